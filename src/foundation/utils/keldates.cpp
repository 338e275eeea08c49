/*
 * Implements the system's date type: a TDateTime is turned into calendar parts and back through
 * QDate Julian day numbers counted from 1899-12-30. Most formatters call decode (DecodeDateTime)
 * and pad the parts, and TryStrToDateTime is the single strict parser of the process format. The
 * detect* recognisers rewrite loose date and time texts into that format before parsing them.
 * Keyword lookups, Unix, ISO 8601, Julian and Apple-reference conversions, and interval texts are
 * built on top of these. No function keeps state apart from the cached epoch day and the constant
 * tables.
 */
#include "foundation/utils/keldates.h"

#include "foundation/utils/kelfmutils.h"
#include "foundation/utils/textprivate.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <cmath>

namespace vkp {

using detail::trimBlanks;

namespace {

// 24 * 60 * 60 * 1000 milliseconds.
constexpr std::int64_t kMSecsPerDay = 86400000;
// 0001-01-01 and 10000-01-01 as day counts: the range the dates may take.
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;

// The TDateTime day number is the Julian day minus this one, so 1970-01-01 gives 25569. It is
// computed once on first use.
qint64 epochJulianDay()
{
    static const qint64 jd = QDate(1899, 12, 30).toJulianDay();
    return jd;
}

// Seconds stop at 59, so a leap second is refused.
bool validTime(int h, int n, int s, int ms)
{
    return h >= 0 && h < 24 && n >= 0 && n < 60 && s >= 0 && s < 60 && ms >= 0 && ms < 1000;
}

// Only 0 to 9 get a leading zero; 123 stays "123" and -5 stays "-5".
QString pad2(qint64 v)
{
    if (v >= 0 && v < 10)
        return QLatin1Char('0') + QString::number(v);
    return QString::number(v);
}

// rightJustified pads but never cuts: 12 gives "0012", and 12345 stays whole.
QString pad4(int v) { return QString::number(v).rightJustified(4, u'0'); }

// A whole number, 0 when unreadable.
qint64 wholeOrZero(const QString &s)
{
    // Values outside the 32-bit range also count as unreadable.
    long long v = 0;
    return detail::readWhole(s, v, INT32_MIN, INT32_MAX) ? v : 0;
}

bool isDateSep(QChar c) { return c == u'-' || c == u'.' || c == u'/'; }

// Takes a three-letter month abbreviation in any letter case and gives two digits ("maj" gives
// "05"). An unknown name comes back lowercased, so the date built from it later fails to parse.
QString monthNumber(const QString &mon, bool polish)
{
    static const char16_t *const kPolish[] = {u"sty", u"lut", u"mar", u"kwi", u"maj", u"cze",
                                              u"lip", u"sie", u"wrz", u"paz", u"lis", u"gru"};
    static const char16_t *const kEnglish[] = {u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
                                               u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};
    const QString m = mon.toLower();
    const auto *names = polish ? kPolish : kEnglish;
    for (int i = 0; i < 12; ++i)
        if (m == QStringView(names[i]))
            return pad2(i + 1);
    if (polish && m == u"paź")
        return QStringLiteral("10");
    return m;
}

const char16_t *const kMonthNames[] = {u"Styczeń", u"Luty",     u"Marzec",   u"Kwiecień",
                                       u"Maj",     u"Czerwiec", u"Lipiec",   u"Sierpień",
                                       u"Wrzesień", u"Październik", u"Listopad", u"Grudzień"};
// Indexed by the day of the week from Sunday = 0.
const char16_t *const kDayNames[] = {u"Niedziela", u"Poniedziałek", u"Wtorek", u"Środa",
                                     u"Czwartek",  u"Piątek",       u"Sobota"};
const char16_t *const kDayShortNames[] = {u"Nie", u"Pon", u"Wto", u"Śro", u"Czw", u"Pią", u"Sob"};
// Lowercase forms for dateToFriendlyString; same Sunday-first order.
const char16_t *const kWeekdaysLower[] = {u"niedziela", u"poniedziałek", u"wtorek", u"środa",
                                          u"czwartek",  u"piątek",       u"sobota"};

// Filled in DecodeDateTime's order: year, month, day, hour, minute, second, millisecond.
struct Parts {
    int y, m, d, h, n, s, ms;
};

Parts decode(TDateTime D)
{
    Parts p{};
    DecodeDateTime(D, p.y, p.m, p.d, p.h, p.n, p.s, p.ms);
    return p;
}

// QDate counts Monday as 1 and Sunday as 7; % 7 turns Sunday into 0 to match the name tables.
int sundayBasedDay(const Parts &p) { return QDate(p.y, p.m, p.d).dayOfWeek() % 7; }

// The last argument is milliseconds, so this end lies 941 ms before midnight.
TDateTime endOfDay(int y, int m, int d) { return EncodeDateTime(y, m, d, 23, 59, 59, 59); }

// 9.2e18 stays below the int64 limit (about 9.223e18), so the cast cannot overflow. NaN and
// infinities also give 0.
std::int64_t toInt64OrZero(double r)
{
    if (!std::isfinite(r) || r >= 9.2e18 || r <= -9.2e18)
        return 0;
    return static_cast<std::int64_t>(r);
}

} // namespace

// ---- building and taking apart --------------------------------------------

TDateTime EncodeDate(int Year, int Month, int Day)
{
    // A refused date gives 0, the same value as 1899-12-30 itself.
    if (Year < 1 || Year > 9999)
        return 0;
    const QDate d(Year, Month, Day);
    if (!d.isValid())
        return 0;
    return static_cast<double>(d.toJulianDay() - epochJulianDay());
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec)
{
    if (!validTime(Hour, Min, Sec, MSec))
        return 0;
    // Example: 12:00:00.000 is 43200000 / 86400000 = 0.5. The largest total, 86399999, still fits
    // an int.
    return static_cast<double>(((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec) / kMSecsPerDay;
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec)
{
    if (Year < 1 || Year > 9999 || !QDate(Year, Month, Day).isValid() || !validTime(Hour, Min, Sec, MSec))
        return 0;
    const double days = EncodeDate(Year, Month, Day);
    const double time = EncodeTime(Hour, Min, Sec, MSec);
    // Before the epoch the day is negative, but the time still counts forwards. 1899-12-29 06:00
    // is therefore -1 - 0.25 = -1.25.
    return days >= 0 ? days + time : days - time;
}

void DecodeDateTime(TDateTime D, int &Year, int &Month, int &Day, int &Hour, int &Min, int &Sec, int &MSec)
{
    // Out-of-range and non-finite values decode as day 0.
    if (!std::isfinite(D) || D < kMinDateTime || D >= kMaxDateTime)
        D = 0;
    // Rounding to whole milliseconds absorbs the double's error. Division truncates toward zero,
    // and the time is taken from the absolute remainder. For -1.25: total is -108000000, so days
    // is -1 and ms is 21600000, which decodes as 06:00. -0.25 gives days 0 and decodes like 0.25.
    const auto total = static_cast<std::int64_t>(std::nearbyint(D * kMSecsPerDay));
    const std::int64_t days = total / kMSecsPerDay;
    std::int64_t ms = (total < 0 ? -total : total) % kMSecsPerDay;
    QDate date = QDate::fromJulianDay(epochJulianDay() + days);
    if (date.year() > 9999) // the last millisecond of 9999-12-31 rounded up
        date = QDate(9999, 12, 31), ms = kMSecsPerDay - 1;
    date.getDate(&Year, &Month, &Day);
    Hour = static_cast<int>(ms / 3600000);
    Min = static_cast<int>(ms / 60000 % 60);
    Sec = static_cast<int>(ms / 1000 % 60);
    MSec = static_cast<int>(ms % 1000);
}

// Truncating toward zero matches the forward-counting fraction: -1.25 gives -1, which is
// 1899-12-29 00:00.
TDateTime DateOf(TDateTime D) { return std::isfinite(D) ? std::trunc(D) : 0; }

QDateTime DateTimeToQDateTime(TDateTime D)
{
    const Parts p = decode(D);
    // The decoded parts are taken as local wall-clock time.
    return QDateTime(QDate(p.y, p.m, p.d), QTime(p.h, p.n, p.s, p.ms), Qt::LocalTime);
}

TDateTime QDateTimeToDateTime(const QDateTime &D)
{
    if (!D.isValid())
        return 0;
    // A UTC or offset value is first moved to the local clock, since TDateTime holds local time.
    const QDateTime l = D.toLocalTime();
    const QDate d = l.date();
    const QTime t = l.time();
    return EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

TDateTime Now() { return QDateTimeToDateTime(QDateTime::currentDateTime()); }

// ---- process-format texts --------------------------------------------------

QString DateToStr(TDateTime D)
{
    const Parts p = decode(D);
    return pad4(p.y) + u'-' + pad2(p.m) + u'-' + pad2(p.d);
}

QString TimeToStr(TDateTime D)
{
    const Parts p = decode(D);
    return pad2(p.h) + u':' + pad2(p.n) + u':' + pad2(p.s);
}

QString DateTimeToStr(TDateTime D)
{
    const Parts p = decode(D);
    QString r = pad4(p.y) + u'-' + pad2(p.m) + u'-' + pad2(p.d);
    // The time is left out only when the milliseconds are zero as well, so 00:00:00.500 still
    // prints "00:00:00".
    if (p.h || p.n || p.s || p.ms)
        r += u' ' + pad2(p.h) + u':' + pad2(p.n) + u':' + pad2(p.s);
    return r;
}

// A hand-written parser. The lambdas share the cursor i and move it only over what they accept.
bool TryStrToDateTime(const QString &S, TDateTime &Value)
{
    const QString s = trimBlanks(S);
    qsizetype i = 0;
    // Reads up to maxDigits digits. It fails on fewer than minDigits, or when another digit
    // follows, so "20180-…" is refused instead of being split.
    auto number = [&](int minDigits, int maxDigits, int &out) {
        int n = 0, v = 0;
        while (i < s.size() && n < maxDigits && s.at(i) >= u'0' && s.at(i) <= u'9') {
            v = v * 10 + (s.at(i).unicode() - u'0');
            ++i, ++n;
        }
        out = v;
        return n >= minDigits && !(i < s.size() && s.at(i) >= u'0' && s.at(i) <= u'9');
    };
    auto expect = [&](char16_t c) {
        if (i < s.size() && s.at(i) == c) {
            ++i;
            return true;
        }
        return false;
    };
    int y = 0, m = 0, d = 0, h = 0, n = 0, sec = 0;
    // The year must have exactly four digits; month and day may have one or two, so "2018-5-1" is
    // accepted.
    if (!number(4, 4, y) || !expect(u'-') || !number(1, 2, m) || !expect(u'-') || !number(1, 2, d))
        return false;
    // After the date, one or more blanks and h:m (optionally :s) may follow; anything left over
    // fails. "2018-05-15 9:05" gives 09:05:00.
    if (i < s.size()) {
        if (!expect(u' '))
            return false;
        while (i < s.size() && s.at(i) == u' ')
            ++i;
        if (!number(1, 2, h) || !expect(u':') || !number(1, 2, n))
            return false;
        // Once a second colon is seen, the seconds must follow it.
        if (expect(u':') && !number(1, 2, sec))
            return false;
        if (i != s.size())
            return false;
    }
    // Year 0000 passes the digit check and is refused here. The day is checked against its month,
    // so Feb 30 fails.
    if (y < 1 || !QDate(y, m, d).isValid() || !validTime(h, n, sec, 0))
        return false;
    Value = EncodeDateTime(y, m, d, h, n, sec, 0);
    return true;
}

TDateTime StrToDateTimeDef(const QString &S, TDateTime Def)
{
    TDateTime v = 0;
    // Value is written only on success, so v is used only when the parse went through.
    return TryStrToDateTime(S, v) ? v : Def;
}

// ---- conversions -----------------------------------------------------------

std::int64_t DateTimeToUnix(TDateTime ConvDate)
{
    // Example: 25570.5 gives 1.5 days, which is 129600 seconds.
    return toInt64OrZero(std::nearbyint((ConvDate - kUnixDateDelta) * 86400.0));
}

TDateTime UnixToDateTime(std::int64_t USec) { return static_cast<double>(USec) / 86400.0 + kUnixDateDelta; }

// The form is chosen by the text's length and by where two equal separators (- . /) stand. The
// digits themselves are checked only later, by TryStrToDateTime.
QString detectDateStr(const QString &S)
{
    const QString s = trimBlanks(S);
    const qsizetype len = s.size();
    auto sepAt = [&](int a, int b) { // 1-based positions, equal separators
        return len >= b && s.at(a - 1) == s.at(b - 1) && isDateSep(s.at(a - 1));
    };
    // dd.mm.yy: a year above 39 is given 19, otherwise 20, so "15-05-18" gives "2018-05-15" and
    // "01.01.45" gives "1945-01-01". Without those separators, yyyymmdd is assumed: "20180515".
    if (len == 8) {
        if (sepAt(3, 6)) {
            const QString yy = s.mid(6, 2);
            const QString cc = wholeOrZero(yy) > 39 ? QStringLiteral("19") : QStringLiteral("20");
            return cc + yy + u'-' + s.mid(3, 2) + u'-' + s.mid(0, 2);
        }
        return s.mid(0, 4) + u'-' + s.mid(4, 2) + u'-' + s.mid(6, 2);
    }
    if (len == 10 && sepAt(3, 6))
        return s.mid(6, 4) + u'-' + s.mid(3, 2) + u'-' + s.mid(0, 2);
    // Anything after the first ten characters is dropped: "2018/05/15xyz" gives "2018-05-15".
    if (len >= 10 && sepAt(5, 8))
        return s.mid(0, 4) + u'-' + s.mid(5, 2) + u'-' + s.mid(8, 2);
    // A one-digit day with a Polish month: "5-maj-2018" gives "2018-05-05".
    if (len == 10 && sepAt(2, 6))
        return s.mid(6, 4) + u'-' + monthNumber(s.mid(2, 3), true) + QStringLiteral("-0") + s.mid(0, 1);
    if (len == 11 && sepAt(3, 7))
        return s.mid(7, 4) + u'-' + monthNumber(s.mid(3, 3), true) + u'-' + s.mid(0, 2);
    // English two-digit-year forms always get century 20: "15-may-18" and "may-15-18" both give
    // "2018-05-15".
    if (len == 9 && sepAt(3, 7))
        return QStringLiteral("20") + s.mid(7, 2) + u'-' + monthNumber(s.mid(3, 3), false) + u'-' + s.mid(0, 2);
    if (len == 9 && sepAt(4, 7))
        return QStringLiteral("20") + s.mid(7, 2) + u'-' + monthNumber(s.mid(0, 3), false) + u'-' + s.mid(4, 2);
    return s;
}

QString detectTimeStr(const QString &S)
{
    QString s = trimBlanks(S);
    if (s.isEmpty())
        return QStringLiteral("00:00:00");
    // Cutting at the first '.' drops fractions, and cutting at '+' drops a zone suffix.
    qsizetype cut = s.indexOf(u'.');
    if (cut >= 0)
        s.truncate(cut);
    cut = s.indexOf(u'+');
    if (cut >= 0)
        s.truncate(cut);
    // Empty parts are skipped, so "9::5" counts as two parts and gives "09:05:00". Unreadable
    // parts become "00".
    const QStringList parts = s.split(u':', Qt::SkipEmptyParts);
    auto part = [&](int i) { return pad2(wholeOrZero(parts.at(i))); };
    switch (parts.size()) {
    case 3:
        return part(0) + u':' + part(1) + u':' + part(2);
    case 2:
        return part(0) + u':' + part(1) + QStringLiteral(":00");
    case 1:
        return part(0) + QStringLiteral(":00:00");
    default:
        // Also reached with no parts at all: ".5" is cut to nothing and gives an empty text.
        return QString();
    }
}

QString detectDateTimeStr(const QString &S)
{
    const QString s = trimBlanks(S);
    // The split happens at the first blank, or else at 'T'. A text without one keeps the time
    // 00:00:00, so "15.05.2018" gives "2018-05-15 00:00:00".
    qsizetype at = s.indexOf(u' ');
    if (at < 0)
        at = s.indexOf(u'T');
    QString date = s, time = QStringLiteral("00:00:00");
    if (at > 0) {
        date = s.left(at);
        time = s.mid(at + 1);
    }
    return detectDateStr(date) + u' ' + detectTimeStr(time);
}

TDateTime detectDate(const QString &S) { return StrToDateTimeDef(detectDateStr(S), 0); }

TDateTime detectDateTime(const QString &S) { return StrToDateTimeDef(detectDateTimeStr(S), 0); }

TDateTime getDate(const QString &S, TDateTime D)
{
    // A base of 0 or less means the current moment, so the epoch day itself cannot be used as a
    // base.
    if (D <= 0 || !std::isfinite(D))
        D = Now();
    const QString k = S.toLower();
    const Parts p = decode(D);
    const int lastDay = QDate(p.y, p.m, 1).daysInMonth();
    if (k == u"daystart" || k == u"todaystart")
        return EncodeDate(p.y, p.m, p.d);
    if (k == u"dayend" || k == u"todayend")
        return endOfDay(p.y, p.m, p.d);
    // Subtracting a whole day keeps the time-of-day fraction.
    if (k == u"yesterdaystart")
        return EncodeDate(p.y, p.m, p.d) - 1;
    if (k == u"yesterdayend")
        return endOfDay(p.y, p.m, p.d) - 1;
    if (k == u"monthstart")
        return EncodeDate(p.y, p.m, 1);
    if (k == u"monthend")
        return endOfDay(p.y, p.m, lastDay);
    if (k == u"yearstart")
        return EncodeDate(p.y, 1, 1);
    if (k == u"yearend")
        return endOfDay(p.y, 12, 31);
    // N is cut out between "month" and the suffix: "month3end" gives "3", and "month12start" gives
    // "12". A sign or a value outside 1 to 12 is refused.
    if (k.startsWith(u"month") && (k.endsWith(u"start") || k.endsWith(u"end"))) {
        const bool start = k.endsWith(u"start");
        const QString num = k.mid(5, k.size() - 5 - (start ? 5 : 3));
        long long n = 0;
        if (detail::readWhole(num, n, 1, 12) && n >= 1 && num.at(0) != u'+' && num.at(0) != u'-') {
            const int m = static_cast<int>(n);
            return start ? EncodeDate(p.y, m, 1) : endOfDay(p.y, m, QDate(p.y, m, 1).daysInMonth());
        }
    }
    // An unknown keyword gives the base, which is the current moment when D was 0 or less.
    return D;
}

QString getDateS(const QString &S, TDateTime D)
{
    if (D <= 0 || !std::isfinite(D))
        D = Now();
    const QString k = S.toLower();
    const Parts p = decode(D);
    if (k == u"monthname")
        return QString::fromUtf16(kMonthNames[p.m - 1]);
    if (k == u"dayname")
        return QString::fromUtf16(kDayNames[sundayBasedDay(p)]);
    if (k == u"dayshortname")
        return QString::fromUtf16(kDayShortNames[sundayBasedDay(p)]);
    if (k == u"year")
        return QString::number(p.y);
    if (k == u"month")
        return QString::number(p.m);
    if (k == u"day")
        return QString::number(p.d);
    if (k == u"hour")
        return QString::number(p.h);
    if (k == u"minute")
        return QString::number(p.n);
    if (k == u"second")
        return QString::number(p.s);
    // Monday gives 2.
    if (k == u"dayweek")
        return QString::number(sundayBasedDay(p) + 1);
    if (k == u"monthyear")
        return QString::fromUtf16(kMonthNames[p.m - 1]) + u' ' + QString::number(p.y);
    // Example: 2018-05-15 09:05:00 gives "20180515090500".
    if (k == u"datetimestr")
        return pad4(p.y) + pad2(p.m) + pad2(p.d) + pad2(p.h) + pad2(p.n) + pad2(p.s);
    // An unknown keyword ends up as getDate's unchanged base, written as date-time text.
    return DateTimeToStr(getDate(S, D));
}

QString DateTimeToIso8601(TDateTime Value)
{
    const QDateTime dt = DateTimeToQDateTime(Value);
    // This is the local offset at that moment, so daylight saving shows. 7200 gives "+02:00", and
    // -12600 gives "-03:30".
    const int offset = dt.offsetFromUtc();
    const int a = offset < 0 ? -offset : offset;
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') + pad2(a / 3600) +
           u':' + pad2(a / 60 % 60);
}

TDateTime DateTimeFromIso8601(const QString &Value)
{
    const QString s = trimBlanks(Value);
    // The form with milliseconds is tried first, then plain ISO 8601.
    QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(s, Qt::ISODate);
    return dt.isValid() ? QDateTimeToDateTime(dt) : 0;
}

TDateTime julianDayToDateTime(double Value)
{
    if (Value == 0 || !std::isfinite(Value))
        return 0;
    // 2415018.5 is the Julian date of 1899-12-30 00:00, so 2440587.5 gives 25569 (1970-01-01).
    const double r = Value - 2415018.5;
    if (r < kMinDateTime || r >= kMaxDateTime)
        return 0;
    return r;
}

QString julianDayToDateTimeS(double Value) { return DateTimeToStr(julianDayToDateTime(Value)); }

// 978307200 is the number of seconds from 1970-01-01 to 2001-01-01 (11323 days). The result is
// rounded to whole seconds.
std::int64_t CFAbsoluteTimeToUnix(double D) { return toInt64OrZero(std::nearbyint(D + 978307200.0)); }
TDateTime CFAbsoluteTimeToDateTime(double D) { return UnixToDateTime(CFAbsoluteTimeToUnix(D)); }
QString CFAbsoluteTimeToDateTimeStr(double D) { return DateTimeToStr(CFAbsoluteTimeToDateTime(D)); }
QString CFAbsoluteTimeToDateStr(double D) { return DateToStr(CFAbsoluteTimeToDateTime(D)); }

QString intToTimeStr(std::int64_t timeS)
{
    // Hours may exceed 24: 90061 gives "25:01:01".
    return pad2(timeS / 3600) + u':' + pad2(timeS % 3600 / 60) + u':' + pad2(timeS % 60);
}

std::int64_t timeStrToInt(const QString &timeS)
{
    const QString s = trimBlanks(timeS);
    if (s.isEmpty())
        return 0;
    const QStringList parts = ExplodeStr(s, QStringLiteral(":"), true);
    if (parts.size() > 3)
        return 0;
    // Parts are weighted from the left as hours, minutes and seconds: "1:30" gives 5400.
    static const int kUnit[] = {3600, 60, 1};
    std::int64_t r = 0;
    for (qsizetype i = 0; i < parts.size(); ++i)
        r += wholeOrZero(parts.at(i)) * kUnit[i];
    return r;
}

double timeStrToFloat(const QString &timeS)
{
    // Two characters are read at each of positions 0, 3, 6 and 9: "01:02:03.45" gives 3723.45.
    // Missing positions count as 0.
    auto at = [&](int pos) { return static_cast<double>(wholeOrZero(timeS.mid(pos, 2))); };
    return at(0) * 3600 + at(3) * 60 + at(6) + at(9) / 100.0;
}

TDateTime timeStrToOleTime(const QString &timeS)
{
    // "12:00:00" gives 43200 / 86400 = 0.5 days.
    const double secs = timeS.size() == 8 ? static_cast<double>(timeStrToInt(timeS)) : timeStrToFloat(timeS);
    return secs / 86400.0;
}

QString timeIntervalToStr(double timeInterval, bool withMS)
{
    // Centiseconds are truncated toward zero, and the sign is kept apart so pad2 sees positive
    // values. -61.239 gives "-00:01:01", followed by ":23" with withMS.
    std::int64_t cs = toInt64OrZero(std::trunc(timeInterval * 100.0));
    QString sign;
    if (cs < 0) {
        sign = QStringLiteral("-");
        cs = -cs;
    }
    QString r = sign + pad2(cs / 360000) + u':' + pad2(cs / 6000 % 60) + u':' + pad2(cs / 100 % 60);
    if (withMS)
        r += u':' + pad2(cs % 100);
    return r;
}

QString oleTimeIntervalToStr(TDateTime timeInterval, bool withMS)
{
    return timeIntervalToStr(timeInterval * 86400.0, withMS);
}

int DaysBetween(TDateTime Start, TDateTime Stop)
{
    // The result is positive when Start is later. Both are first rounded to whole seconds, then
    // whole days are truncated toward zero, so 1.9 days gives 1.
    return static_cast<int>((DateTimeToUnix(Start) - DateTimeToUnix(Stop)) / 86400);
}

int DaysInMonth(TDateTime D)
{
    const Parts p = decode(D);
    return QDate(p.y, p.m, 1).daysInMonth();
}

int AgeCalc(TDateTime D1, TDateTime D2)
{
    // The order of the arguments does not matter. A year is dropped while the later month/day is
    // still before the earlier one: 2000-05-15 to 2018-05-14 gives 17.
    if (D1 > D2)
        std::swap(D1, D2);
    const Parts a = decode(D1), b = decode(D2);
    int years = b.y - a.y;
    if (b.m < a.m || (b.m == a.m && b.d < a.d))
        --years;
    return years;
}

QString dateToFriendlyString(TDateTime ds) { return dateToFriendlyString(ds, Now()); }

QString dateToFriendlyString(TDateTime ds, TDateTime now)
{
    const Parts d = decode(ds), n = decode(now);
    // The time is added only when the hour or the minute is nonzero.
    const QString time = (d.h || d.n) ? QStringLiteral(", ") + pad2(d.h) + u':' + pad2(d.n) : QString();
    if (d.y == n.y && d.m == n.m && d.d == n.d)
        return QStringLiteral("dziś") + time;
    if (d.y == n.y && d.m == n.m && d.d == n.d - 1)
        return QStringLiteral("wczoraj") + time;
    // Reached only for moments later than now and within 604800 seconds (seven days).
    if (ds > now && (ds - now) * 86400.0 < 604800.0)
        return QString::fromUtf16(kWeekdaysLower[sundayBasedDay(d)]) + time;
    return DateTimeToStr(ds);
}

} // namespace vkp
