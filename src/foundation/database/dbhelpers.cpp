/*
 * Converts numbers and dates between engine text, SQL literal text and Qt values for the database
 * layer. The numeric readers try std::from_chars first and fall back to QByteArray parsing.
 * numberG15 builds 15-significant-digit text by hand or with std::to_chars, and leaves only exact
 * ties to QString::number. The plain*Text checks tell whether a text is already in the form these
 * writers produce. The date helpers parse and write the fixed "yyyy-MM-dd hh:mm:ss" form, and map
 * to day counts from 1899-12-30 and to Unix seconds without a zone shift; several functions only
 * forward to their vkp namesakes.
 */
#include "foundation/database/dbhelpers.h"

#include "foundation/utils/keldates.h"
#include "foundation/utils/kelfmutils.h"


#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vkp::dbh {

QString correctIS2S(const QString &s) { return CorrectIS2S(s); }
double roundCorrect(double v, int p) { return RoundCorrect(v, p); }
double correctD2D(double v, int p) { return CorrectD2D(v, p); }
QString correctDS2S(const QString &s, int p) { return CorrectDS2S(s, p); }

qint64 wholeOf(const char *p, qsizetype n)
{
    qint64 v = 0;
    // from_chars takes only an optional '-' and digits, so "+5", blanks, out-of-range values and
    // empty input all fall through to toLongLong.
    const auto r = std::from_chars(p, p + n, v);
    if (n > 0 && r.ec == std::errc() && r.ptr == p + n)
        return v;
    // fromRawData wraps the bytes without copying them.
    return QByteArray::fromRawData(p, n).toLongLong();
}

double doubleOf(const char *p, qsizetype n)
{
    // Digits, a sign, a point and an exponent only: both read the nearest double.
    bool plain = n > 0;
    for (qsizetype i = 0; i < n && plain; ++i) {
        const char c = p[i];
        // A '+' is allowed only after the first character, that is in an exponent such as
        // "1.5e+3", because from_chars rejects a leading '+'. Letters such as "inf" or "nan" go to
        // Qt.
        plain = (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'e' || c == 'E' || (c == '+' && i > 0);
    }
    double v = 0;
    if (plain) {
        const auto r = std::from_chars(p, p + n, v);
        if (r.ec == std::errc() && r.ptr == p + n)
            return v;
    }
    return QByteArray::fromRawData(p, n).toDouble();
}

bool plainWholeText(const char *p, qsizetype n)
{
    qsizetype i = n > 0 && p[0] == '-' ? 1 : 0;
    const qsizetype digits = n - i;
    // One to 18 digits always fit in qint64, whose largest value has 19 digits. A leading zero is
    // allowed only in the text "0" itself: "007" and "-0" are rejected.
    if (digits < 1 || digits > 18 || (p[i] == '0' && (digits > 1 || i == 1)))
        return false;
    for (; i < n; ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

bool plainDecimalText(const char *p, qsizetype n)
{
    qsizetype i = n > 0 && p[0] == '-' ? 1 : 0;
    const bool negative = i == 1;
    const qsizetype wholeStart = i;
    while (i < n && p[i] >= '0' && p[i] <= '9')
        ++i;
    const qsizetype whole = i - wholeStart;
    // At least one whole digit is required, so ".5" is rejected and "0.5" passes.
    if (whole < 1 || whole > 15 || (p[wholeStart] == '0' && whole > 1))
        return false;
    const bool zeroWhole = p[wholeStart] == '0';
    if (i == n)
        return !(negative && zeroWhole); // "-0": written "0"
    if (p[i] != '.')
        return false;
    const qsizetype fracStart = ++i;
    while (i < n && p[i] >= '0' && p[i] <= '9')
        ++i;
    const qsizetype frac = i - fracStart;
    // "1." has no fraction digits and "1.50" ends in a zero, so both are rejected.
    if (i != n || frac < 1 || p[n - 1] == '0')
        return false;
    if (!zeroWhole)
        return whole + frac <= 15;
    qsizetype zeros = 0;
    while (zeros < frac && p[fracStart + zeros] == '0')
        ++zeros;
    // Below 1, at most three zeros may follow the point: "0.0001" passes and "0.00001" fails,
    // because 15-digit general format writes 1e-05 with an exponent.
    return zeros <= 3 && frac - zeros <= 15;
}

QString numberG15(double v)
{
    // std::to_chars rounds to 15 digits exactly as QString::number does,
    // except at an exact tie (half way), which it rounds to even where Qt
    // rounds away from zero, and at -0, which Qt writes "0". A value whose
    // 16th digit is a 5 followed by nothing but zeros (as far as 31 digits
    // show) is left to Qt.
    if (v == 0)
        return QStringLiteral("0");
    if (!std::isfinite(v))
        return QString::number(v, 'g', 15);
    char b[48];
    // The common amount: v * 10^k (k at most 6) is a whole number m of at
    // most 15 digits. Then m / 10^k is within a part in 10^16 of v, so it is
    // the 15-digit rounding of v (no tie), written plainly by "%.15g" for v
    // from 0.0001 up, without trailing zeros.
    const double a = std::fabs(v);
    // Example: 2.5 is not whole at k=0, but at k=1 it gives m=25, whole=2, frac=5, one place, so
    // the result is "2.5".
    if (a >= 1e-4 && a < 1e15) {
        static constexpr double kScale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
        static constexpr quint64 kWhole[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
        for (int k = 0; k < 7; ++k) {
            const double m = a * kScale[k];
            // Larger k only makes m larger, so the search stops here.
            if (m >= 1e15)
                break;
            if (m != std::floor(m))
                continue;
            const quint64 n = quint64(m);
            char *end = b + sizeof b, *p = end;
            quint64 frac = n % kWhole[k], whole = n / kWhole[k];
            int places = k;
            // Zeros are dropped from the end of the fraction so that no trailing zeros are
            // written. A fraction that ends with all places dropped is written with no point, e.g.
            // "3".
            for (; places > 0 && frac % 10 == 0; --places)
                frac /= 10;
            for (int i = 0; i < places; ++i, frac /= 10)
                *--p = char('0' + frac % 10);
            if (places > 0)
                *--p = '.';
            do {
                *--p = char('0' + whole % 10);
                whole /= 10;
            } while (whole);
            if (v < 0)
                *--p = '-';
            return QString::fromLatin1(p, end - p);
        }
    }
    // A value whose shortest exact form has at most 15 digits is no tie: the
    // 15-digit rounding of it is that form.
    const auto shortest = std::to_chars(b, b + sizeof b, v);
    // Counts the significant digits of the shortest round-trip form. The sign, the point and
    // leading zeros are skipped, and counting stops at the exponent.
    int digits = 0;
    bool leading = true;
    for (const char *q = b; q < shortest.ptr && *q != 'e'; ++q) {
        if (*q < '0' || *q > '9' || (leading && *q == '0'))
            continue;
        leading = false;
        ++digits;
    }
    if (digits <= 15) {
        const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::general, 15);
        return QString::fromLatin1(b, r.ptr - b);
    }
    // With scientific precision 15 there are 16 significant digits, so e[-1] is the 16th digit. A
    // 5 there can mark a half-way case.
    const auto s = std::to_chars(b, b + sizeof b, v, std::chars_format::scientific, 15);
    const char *e = static_cast<const char *>(std::memchr(b, 'e', size_t(s.ptr - b)));
    if (e && e[-1] == '5') {
        // Precision 30 shows 31 digits. Digits 17 to 31 are then checked for being all zeros,
        // which marks a tie.
        const auto t = std::to_chars(b, b + sizeof b, v, std::chars_format::scientific, 30);
        const char *m = static_cast<const char *>(std::memchr(b, 'e', size_t(t.ptr - b)));
        // After an optional sign, index 0 holds the first digit and index 1 the point, so index 17
        // holds the 17th significant digit.
        const char *p = b + (b[0] == '-' ? 1 : 0) + 17; // "d." and 15 digits: the 17th digit
        bool zeros = true;
        for (; m && p < m; ++p)
            if (*p != '0') {
                zeros = false;
                break;
            }
        if (zeros)
            return QString::number(v, 'g', 15);
    }
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::general, 15);
    return QString::fromLatin1(b, r.ptr - b);
}

double toDouble(const QString &s, bool *ok)
{
    bool k = false;
    double v = s.trimmed().toDouble(&k);
    if (ok)
        *ok = k;
    // A failed read gives 0: "1,5" gives 0 with ok=false.
    return k ? v : 0.0;
}

qint64 s2i(const QString &s, qint64 def)
{
    QString t = s.trimmed();
    // Only the first word is read: "12 szt" gives 12, and "abc" gives def.
    int b = t.indexOf(QLatin1Char(' '));
    if (b >= 0)
        t = t.left(b);
    bool ok = false;
    qint64 v = t.toLongLong(&ok);
    return ok ? v : def;
}

QString detectDateStr(const QString &in) { return vkp::detectDateStr(in); }
QString detectTimeStr(const QString &in) { return vkp::detectTimeStr(in); }

// "yyyy-MM-dd hh:mm:ss" exactly (digits where digits go).
static bool isCanonicalDateTime(const QString &s)
{
    static const char pattern[] = "dddd-dd-dd dd:dd:dd";
    if (s.size() != 19)
        return false;
    for (int i = 0; i < 19; ++i) {
        const QChar c = s.at(i);
        if (pattern[i] == 'd' ? !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) : c != QLatin1Char(pattern[i]))
            return false;
    }
    return true;
}

QString detectDateTimeStr(const QString &in)
{
    // A text already in the 19-character canonical form is returned unchanged, without going
    // through the general recogniser.
    if (isCanonicalDateTime(in))
        return in;
    return vkp::detectDateTimeStr(in);
}

QDateTime parseDateTime(const QString &in)
{
    QDate d;
    QTime t;
    // Gives an invalid QDateTime when the text is not readable.
    if (!parseDateTime(in, d, t))
        return {};
    return QDateTime(d, t);
}

bool parseDateTime(const QString &in, QDate &outDate, QTime &outTime)
{
    // yyyy-M-d[( |T)h:m[:s[.zzz]]]
    const QString s = in.trimmed();
    qsizetype i = 0;
    // Reads up to maxDigits digits at i and advances i. It reports whether any digit was read.
    auto number = [&](int maxDigits, int &out) {
        int n = 0, d = 0;
        while (i < s.size() && d < maxDigits && s.at(i).isDigit()) {
            n = n * 10 + s.at(i).digitValue();
            ++i;
            ++d;
        }
        out = n;
        return d > 0;
    };
    auto expect = [&](QChar c) {
        if (i < s.size() && s.at(i) == c) {
            ++i;
            return true;
        }
        return false;
    };
    int y, mo, d, h = 0, mi = 0, se = 0, ms = 0;
    // The year must have exactly four digits because parsing starts at 0. Month and day may have
    // one or two digits.
    if (!number(4, y) || i != 4 || !expect(QLatin1Char('-')) || !number(2, mo) || !expect(QLatin1Char('-')) ||
        !number(2, d))
        return false;
    if (i < s.size()) {
        if (!expect(QLatin1Char(' ')) && !expect(QLatin1Char('T')))
            return false;
        if (!number(2, h) || !expect(QLatin1Char(':')) || !number(2, mi))
            return false;
        if (expect(QLatin1Char(':'))) {
            if (!number(2, se))
                return false;
            // The fraction is scaled to milliseconds: ".5" gives 500. Digits past the third are
            // skipped without rounding: ".12345" gives 123.
            if (expect(QLatin1Char('.'))) {
                const qsizetype start = i;
                if (!number(3, ms))
                    return false;
                for (qsizetype k = i - start; k < 3; ++k)
                    ms *= 10;
                while (i < s.size() && s.at(i).isDigit())
                    ++i;
            }
        }
        if (i != s.size())
            return false;
    }
    const QDate date(y, mo, d);
    const QTime time(h, mi, se, ms);
    // Impossible values such as month 2, day 30 or hour 25 are rejected here. The output arguments
    // are left untouched on every failure.
    if (!date.isValid() || !time.isValid())
        return false;
    outDate = date;
    outTime = time;
    return true;
}

// Writes exactly two digits, so v must be from 0 to 99.
static void put2(QString &s, int v)
{
    s += QChar(u'0' + v / 10);
    s += QChar(u'0' + v % 10);
}

QString dateText(const QDateTime &d) { return dateText(d.date()); }

QString dateText(const QDate &dt)
{
    QString s;
    s.reserve(19);
    const int y = dt.year();
    // Writes the year as four digits, which covers years 0 to 9999.
    s += QChar(u'0' + (y / 1000) % 10);
    s += QChar(u'0' + (y / 100) % 10);
    put2(s, y % 100);
    s += QLatin1Char('-');
    put2(s, dt.month());
    s += QLatin1Char('-');
    put2(s, dt.day());
    return s;
}

QString dateTimeText(const QDateTime &d) { return dateTimeText(d.date(), d.time()); }

QString dateTimeText(const QDate &d, const QTime &t)
{
    QString s = dateText(d);
    // Only exact midnight, milliseconds included, drops the time. Otherwise milliseconds are
    // dropped, so 00:00:00.500 is written as "00:00:00".
    if (t.hour() == 0 && t.minute() == 0 && t.second() == 0 && t.msec() == 0)
        return s;
    s += QLatin1Char(' ');
    put2(s, t.hour());
    s += QLatin1Char(':');
    put2(s, t.minute());
    s += QLatin1Char(':');
    put2(s, t.second());
    return s;
}

double toDelphiDate(const QDateTime &d)
{
    if (!d.isValid())
        return 0;
    static const QDate base(1899, 12, 30);
    // Example: two days after the base at noon gives 2.5. An invalid value gives 0.
    return double(base.daysTo(d.date())) + d.time().msecsSinceStartOfDay() / 86400000.0;
}

QDateTime fromDelphiDate(double v)
{
    static const QDate base(1899, 12, 30);
    // floor keeps the fraction non-negative: -0.25 gives day -1 at 18:00.
    double days = std::floor(v);
    qint64 ms = qint64(std::llround((v - days) * 86400000.0));
    // Rounding a fraction close to 1 can give a full day (86400000 ms), which is not a valid time
    // of day, so it is clamped to the last millisecond.
    if (ms >= 86400000)
        ms = 86399999;
    return QDateTime(base.addDays(qint64(days)), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

qint64 toUnix(const QDateTime &d)
{
    // The local wall-clock fields are read as UTC, so no time-zone offset enters the count;
    // fromUnix reverses this.
    return QDateTime(d.date(), d.time(), Qt::UTC).toSecsSinceEpoch();
}

QDateTime fromUnix(qint64 secs)
{
    const QDateTime u = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
    return QDateTime(u.date(), u.time());
}

QString lower(const QString &s)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        // Any non-ASCII character also goes to toLower, since the ASCII check cannot judge it.
        // Otherwise the same shared string is returned.
        if ((u >= u'A' && u <= u'Z') || u >= 0x80)
            return s.toLower();
    }
    return s;
}

bool isTrueWord(const QString &s)
{
    // The text is not trimmed, so " yes" is false.
    const QString t = s.toLower();
    return t == QLatin1String("1") || t == QLatin1String("yes") || t == QLatin1String("true") ||
           t == QLatin1String("ok") || t == QLatin1String("tak");
}

} // namespace vkp::dbh
