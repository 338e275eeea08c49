#pragma once
// Conversions between Unicode text and the 8-bit code pages the system speaks:
// Windows-1250 ("the system code page") for device texts, logs and result files.
#include <QByteArray>
#include <QString>

namespace vkp {

// Unicode -> Windows-1250; characters the code page lacks become '?'.
QByteArray toCp1250(const QString &text);
// Windows-1250 -> Unicode; never fails.
QString fromCp1250(const QByteArray &bytes);

// Generic form for any code page iconv knows ("CP852", "CP1250", ...).
QByteArray toCodePage(const QString &text, const char *codePage);
QString fromCodePage(const QByteArray &bytes, const char *codePage);

} // namespace vkp
