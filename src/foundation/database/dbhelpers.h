#pragma once
// Number and date conversions the database layer needs for SQL literals and
// typed reads. Private to the database area: they follow the program's fixed
// formats (decimal point ".", dates "yyyy-MM-dd", times "hh:mm:ss", local clock).
#include <QDateTime>
#include <QString>

namespace vkp::dbh {

// Whole-number text: blanks removed, empty or "null" -> "0", not a whole number -> "0".
QString correctIS2S(const QString &s);
// Amount text written with p decimals (p <= 0 means 2); "0.00" when unreadable.
QString correctDS2S(const QString &s, int p);
// The rounding of amounts: half up after a nudge in the next decimal place.
double roundCorrect(double v, int p);
double correctD2D(double v, int p);
// A number an engine gave as text, read as QByteArray::toLongLong/toDouble
// read it (0 when unreadable), the plain forms without their general parser.
qint64 wholeOf(const char *p, qsizetype n);
double doubleOf(const char *p, qsizetype n);
// A whole number written as QString::number writes what it reads: "-" only
// before a non-zero number, no leading zeros, at most 18 digits.
bool plainWholeText(const char *p, qsizetype n);
// A decimal written as numberG15 writes what it reads: "-" only before a
// non-zero value, no leading zeros, no trailing zeros after the point, no
// exponent, at most 15 significant digits, at most 15 whole digits, and a
// value below 1 starting within the first four decimals.
bool plainDecimalText(const char *p, qsizetype n);
// QString::number(v, 'g', 15), made without its slow path for most values.
QString numberG15(double v);
// S trimmed, cut before its first blank, read as a whole number; def when that fails.
qint64 s2i(const QString &s, qint64 def);
// Text read as a number with "." as decimal mark; ok=false when unreadable.
double toDouble(const QString &s, bool *ok = nullptr);

// Date recognition of outside texts ("15.05.2018" -> "2018-05-15"), the shared recogniser.
QString detectDateStr(const QString &s);
QString detectTimeStr(const QString &s);
QString detectDateTimeStr(const QString &s);

// Process formats: "yyyy-MM-dd" with an optional " hh:mm[:ss]". Invalid when unreadable.
QDateTime parseDateTime(const QString &s);
bool parseDateTime(const QString &s, QDate &date, QTime &time);
// "yyyy-MM-dd hh:mm:ss"; the time part left out at exactly midnight.
QString dateTimeText(const QDateTime &d);
QString dateText(const QDateTime &d);
QString dateText(const QDate &d);
QString dateTimeText(const QDate &d, const QTime &t);
// Days since 1899-12-30 (fraction = time of day, local time), as callers of the
// program keep dates.
double toDelphiDate(const QDateTime &d);
QDateTime fromDelphiDate(double v);

// Unix seconds on the local clock (no time-zone shift), as the program keeps them.
qint64 toUnix(const QDateTime &d);
QDateTime fromUnix(qint64 secs);

// Lower case; the text itself (no copy) when it has no upper-case letter.
QString lower(const QString &s);

bool isTrueWord(const QString &s); // "1", "yes", "true", "ok", "tak" (any case)

} // namespace vkp::dbh
