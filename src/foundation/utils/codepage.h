#pragma once
// Conversions between Unicode text and the 8-bit code pages the system speaks:
// Windows-1250 ("the system code page") for device texts, logs and result files.
#include <QByteArray>
#include <QString>

namespace vkp {

// Unicode -> Windows-1250. A letter the code page lacks is written as the
// nearest letters it has (è and ñ as e and n, æ as ae, the ligatures as their
// letters); only what has no such form becomes '?'.
QByteArray toCp1250(const QString &text);
// The transliteration toCp1250 applies, as Unicode text.
QString TransliterateForCp1250(const QString &text);
// Windows-1250 -> Unicode; never fails.
QString fromCp1250(const QByteArray &bytes);

// Generic form for any code page iconv knows ("CP852", "CP1250", ...).
QByteArray toCodePage(const QString &text, const char *codePage);
QString fromCodePage(const QByteArray &bytes, const char *codePage);

} // namespace vkp
