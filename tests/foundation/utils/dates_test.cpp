/*
 * Checks the date helpers built on TDateTime, a double counting days from 1899-12-30 with the time
 * of day as its fraction. It covers encoding, conversions to and from QDateTime, Unix,
 * CFAbsoluteTime and Julian days, the process text format, and recognisers for many date and time
 * spellings. It also covers keyword moments with Polish names, interval texts and wording relative
 * to a given now. Bad or out-of-range input gives 0, "00:00:00", an empty text or an unchanged
 * text instead of failing, and a randomized run checks that anything recognised writes back to
 * itself.
 */
#include "foundation/utils/keldates.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTimeZone>

#include <cmath>

using namespace vkp;

namespace {

QString U(const char *s) { return QString::fromUtf8(s); }

TEST(Dates, DayCountsAndQDateTimeRoundTrip)
{
    // An impossible date such as 30 February also encodes to 0, so day zero doubles as the failure
    // value.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_EQ(EncodeDate(1970, 1, 1), kUnixDateDelta);
    EXPECT_EQ(EncodeDate(2018, 2, 30), 0); // no such day
    // Before day zero the fraction extends away from zero too: the day before at 06:00 is -1 -
    // 0.25 = -1.25, not -0.75.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    // 2018-05-15 is day 43235, and noon adds 0.5.
    EXPECT_DOUBLE_EQ(EncodeDateTime(2018, 5, 15, 12, 0, 0, 0), 43235.5);

    // Years 1 and 9999, a leap day and a negative value each convert to TDateTime and back to the
    // millisecond.
    const QDateTime moments[] = {
        QDateTime(QDate(2018, 5, 15), QTime(9, 5, 7, 123)),  QDateTime(QDate(1899, 12, 29), QTime(6, 0)),
        QDateTime(QDate(1, 1, 1), QTime(0, 0)),               QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)),
        QDateTime(QDate(2040, 2, 29), QTime(23, 59, 59, 59)), QDateTime(QDate(1970, 1, 1), QTime(0, 0)),
    };
    for (const QDateTime &m : moments) {
        const TDateTime d = QDateTimeToDateTime(m);
        EXPECT_EQ(DateTimeToQDateTime(d), m) << m.toString(Qt::ISODateWithMs).toStdString();
    }
    EXPECT_EQ(QDateTimeToDateTime(QDateTime()), 0);
    // Out of range and not-a-number values decode as the day zero, never crash.
    EXPECT_EQ(DateTimeToStr(1e300), U("1899-12-30"));
    EXPECT_EQ(DateTimeToStr(std::nan("")), U("1899-12-30"));
}

TEST(Dates, ProcessFormatTexts)
{
    // The time is written only when it is not midnight.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2018, 5, 15)), U("2018-05-15"));
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2018, 5, 15, 9, 5, 7, 0)), U("2018-05-15 09:05:07"));
    EXPECT_EQ(DateToStr(EncodeDateTime(2018, 5, 15, 9, 5, 7, 0)), U("2018-05-15"));
    EXPECT_EQ(TimeToStr(EncodeDateTime(2018, 5, 15, 9, 5, 7, 0)), U("09:05:07"));

    struct Case {
        const char *text;
        bool ok;
        TDateTime value;
    } cases[] = {
        {"2018-05-15", true, EncodeDate(2018, 5, 15)},
        {"2018-05-15 09:05", true, EncodeDateTime(2018, 5, 15, 9, 5, 0, 0)},
        {" 2018-5-1 9:05:07 ", true, EncodeDateTime(2018, 5, 1, 9, 5, 7, 0)},
        {"2018-05-15 25:00", false, 0},
        {"2018-02-30", false, 0},
        {"15.05.2018", false, 0},
        {"2018-05-15x", false, 0},
        {"2018-05-15 09", false, 0},
        {"", false, 0},
    };
    // v starts at -1 so a success must overwrite it. Accepted texts may have outer spaces,
    // unpadded fields and no seconds, while hours alone, impossible parts, other orders and
    // trailing text fail.
    for (const auto &c : cases) {
        TDateTime v = -1;
        EXPECT_EQ(TryStrToDateTime(U(c.text), v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(StrToDateTimeDef(U("nonsense"), 7), 7);
}

TEST(Dates, UnixAndOtherEpochs)
{
    EXPECT_EQ(DateTimeToUnix(EncodeDate(1970, 1, 1)), 0);
    EXPECT_EQ(UnixToDateTime(86400), EncodeDate(1970, 1, 2));
    EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2050, 1, 1, 0, 0, 0, 0)), 2524608000LL); // past 2038
    EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1526375107)), 1526375107);
    EXPECT_EQ(DateTimeToUnix(std::nan("")), 0);

    // CFAbsoluteTime counts seconds from 2001-01-01, which is 978307200 seconds after the Unix
    // epoch; the text forms drop fractional seconds.
    EXPECT_EQ(CFAbsoluteTimeToUnix(0), 978307200);
    EXPECT_EQ(CFAbsoluteTimeToDateStr(86400), U("2001-01-02"));
    EXPECT_EQ(CFAbsoluteTimeToDateTimeStr(3600.4), U("2001-01-01 01:00:00"));

    // Julian day 2415018.5 is the midnight starting 1899-12-30, and a whole Julian day number
    // falls at noon; values outside the supported range give 0.
    EXPECT_EQ(julianDayToDateTime(2415018.5), 0);
    EXPECT_EQ(julianDayToDateTime(2458253.5), EncodeDate(2018, 5, 15));
    EXPECT_EQ(julianDayToDateTimeS(2458254.0), U("2018-05-15 12:00:00"));
    EXPECT_EQ(julianDayToDateTime(0), 0);
    EXPECT_EQ(julianDayToDateTime(1e12), 0);

    // DaysBetween is signed and counts whole days, so the extra half day leaves -14. AgeCalc
    // counts full years and accepts the two dates in either order.
    EXPECT_EQ(DaysBetween(EncodeDate(2018, 5, 15), EncodeDate(2018, 5, 1)), 14);
    EXPECT_EQ(DaysBetween(EncodeDate(2018, 5, 1), EncodeDateTime(2018, 5, 15, 12, 0, 0, 0)), -14);
    EXPECT_EQ(DaysInMonth(EncodeDate(2024, 2, 10)), 29);
    EXPECT_EQ(DaysInMonth(EncodeDate(2023, 2, 10)), 28);
    EXPECT_EQ(AgeCalc(EncodeDate(2000, 5, 15), EncodeDate(2018, 5, 14)), 17);
    EXPECT_EQ(AgeCalc(EncodeDate(2018, 5, 15), EncodeDate(2000, 5, 15)), 18);
}

TEST(Dates, Iso8601CarriesTheLocalOffset)
{
    const TDateTime d = EncodeDateTime(2018, 5, 15, 9, 5, 7, 250);
    const QString text = DateTimeToIso8601(d);
    ASSERT_TRUE(text.startsWith(U("2018-05-15T09:05:07.250"))) << text.toStdString();
    // 29 characters: the 23 of date, time and milliseconds, then a signed hh:mm offset.
    ASSERT_EQ(text.size(), 29) << text.toStdString();
    EXPECT_TRUE(text.at(23) == u'+' || text.at(23) == u'-');
    EXPECT_EQ(DateTimeFromIso8601(text), d);
    // Without an offset the text reads as local time; "Z" reads as UTC and converts to the local
    // value.
    EXPECT_EQ(DateTimeFromIso8601(U("2018-05-15T09:05:07")), EncodeDateTime(2018, 5, 15, 9, 5, 7, 0));
    const QDateTime utc(QDate(2018, 5, 15), QTime(9, 5, 7), QTimeZone::utc());
    EXPECT_EQ(DateTimeFromIso8601(U("2018-05-15T09:05:07Z")), QDateTimeToDateTime(utc));
    EXPECT_EQ(DateTimeFromIso8601(U("yesterday")), 0);
}

TEST(Dates, RecognisedDateForms)
{
    // Month names are read in Polish or English, in any case, with or without Polish letters.
    // Two-digit years 45 and 99 land in the 1900s, and 39 and 18 in the 2000s, and anything after
    // a date is dropped. Texts it cannot place come back as given, but an unknown month name still
    // has its parts reordered.
    const char *cases[][2] = {
        {"15.05.2018", "2018-05-15"},  {"2018/05/15", "2018-05-15"},     {"20180515", "2018-05-15"},
        {"15-05-18", "2018-05-15"},    {"15-maj-2018", "2018-05-15"},    {"15-may-18", "2018-05-15"},
        {"may-15-18", "2018-05-15"},   {"5-maj-2018", "2018-05-05"},     {"15.05.45", "1945-05-15"},
        {"31/12/99", "1999-12-31"},    {"01.01.39", "2039-01-01"},       {"2018-05-15 12:00", "2018-05-15"},
        {"2018-05-15T12:00:00Z", "2018-05-15"}, {"5 maj 2018", "5 maj 2018"}, {" 15.10.2018 ", "2018-10-15"},
        {"15-PAŹ-2018", "2018-10-15"}, {"15-paz-2018", "2018-10-15"},    {"15-xyz-2018", "2018-xyz-15"},
        {"15-Dec-18", "2018-12-15"},   {"15.05-2018", "15.05-2018"},     {"", ""},
        {"abc", "abc"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(detectDateStr(U(c[0])), U(c[1])) << c[0];
}

TEST(Dates, RecognisedTimesAndDateTimes)
{
    // Missing parts become zero, fractions and offsets are dropped, non-numbers read as 0 and
    // "::5" takes 5 as the hour, but four parts give an empty string.
    const char *times[][2] = {
        {"9:5", "09:05:00"},    {"12:30:15.250", "12:30:15"}, {"12:00:00Z", "12:00:00"},
        {"", "00:00:00"},       {"7", "07:00:00"},            {"10:20:30+02:00", "10:20:30"},
        {"1:2:3:4", ""},        {"x:y", "00:00:00"},          {"::5", "05:00:00"},
    };
    for (const auto &c : times)
        EXPECT_EQ(detectTimeStr(U(c[0])), U(c[1])) << c[0];

    const char *dateTimes[][2] = {
        {"2018-05-15T09:05", "2018-05-15 09:05:00"},
        {"15.05.2018", "2018-05-15 00:00:00"},
        {"15.05.2018 9:5:7", "2018-05-15 09:05:07"},
        {"2018-05-15T10:20:30.5+02:00", "2018-05-15 10:20:30"},
    };
    for (const auto &c : dateTimes)
        EXPECT_EQ(detectDateTimeStr(U(c[0])), U(c[1])) << c[0];

    // When the recognised text is no real date, as with "xyz" for a month or hour 99, the value is
    // 0.
    EXPECT_EQ(detectDate(U("15.05.2018")), EncodeDate(2018, 5, 15));
    EXPECT_EQ(detectDate(U("15-xyz-2018")), 0);
    EXPECT_EQ(detectDateTime(U("15.05.2018 9:5")), EncodeDateTime(2018, 5, 15, 9, 5, 0, 0));
    EXPECT_EQ(detectDateTime(U("15.05.2018 99:00")), 0);
}

TEST(Dates, RecognisersSurviveArbitraryTexts)
{
    QRandomGenerator rng(1812);
    const QString alphabet = U("0123456789-./: T+Zmajpaźdec");
    for (int i = 0; i < 4000; ++i) {
        QString s;
        const int len = int(rng.bounded(14));
        // Even rounds use characters of the date forms and odd rounds any UTF-16 unit; most of the
        // calls below only have to return.
        for (int k = 0; k < len; ++k)
            s += i % 2 ? QChar(char16_t(rng.bounded(0x10000))) : alphabet.at(int(rng.bounded(int(alphabet.size()))));
        detectDateStr(s);
        detectDateTimeStr(s);
        const TDateTime d = detectDateTime(s);
        ASSERT_TRUE(std::isfinite(d));
        if (d != 0) { // whatever is recognised writes back in the process format
            EXPECT_EQ(StrToDateTimeDef(DateTimeToStr(d), -1), d) << s.toStdString();
        }
        timeStrToInt(s);
        timeStrToFloat(s);
        DateTimeFromIso8601(s);
        getDateS(s, 43235.5);
    }
}

TEST(Dates, KeywordMoments)
{
    const TDateTime d = EncodeDateTime(2024, 2, 14, 15, 30, 0, 0);
    // Keys ignore case, ends are 23:59:59 and 59 milliseconds, and month numbers run from 1 to 12;
    // an out-of-range month or an unknown key gives d back unchanged.
    struct Case {
        const char *key;
        TDateTime expected;
    } cases[] = {
        {"daystart", EncodeDate(2024, 2, 14)},
        {"TodayEnd", EncodeDateTime(2024, 2, 14, 23, 59, 59, 59)},
        {"yesterdaystart", EncodeDate(2024, 2, 13)},
        {"yesterdayend", EncodeDateTime(2024, 2, 13, 23, 59, 59, 59)},
        {"monthstart", EncodeDate(2024, 2, 1)},
        {"monthend", EncodeDateTime(2024, 2, 29, 23, 59, 59, 59)},
        {"yearstart", EncodeDate(2024, 1, 1)},
        {"yearend", EncodeDateTime(2024, 12, 31, 23, 59, 59, 59)},
        {"month4end", EncodeDateTime(2024, 4, 30, 23, 59, 59, 59)},
        {"month12start", EncodeDate(2024, 12, 1)},
        {"month13start", d},
        {"month0end", d},
        {"other", d},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(getDate(U(c.key), d), c.expected) << c.key;
    EXPECT_EQ(DateTimeToQDateTime(getDate(U("dayend"), d)).time(), QTime(23, 59, 59, 59));
    EXPECT_GT(getDate(U("daystart"), 0), 40000); // 0 means today

    // Names are Polish and capitalised, and dayweek counts Sunday as 1, so Wednesday gives 4.
    // datetimestr packs yyyyMMddHHmmss, and moment keywords come back in the process format.
    const char *texts[][2] = {
        {"monthname", "Luty"},  {"dayname", "Środa"},   {"dayshortname", "Śro"},
        {"year", "2024"},       {"month", "2"},         {"day", "14"},
        {"hour", "15"},         {"minute", "30"},       {"second", "0"},
        {"dayweek", "4"},       {"monthyear", "Luty 2024"}, {"datetimestr", "20240214153000"},
        {"monthstart", "2024-02-01"}, {"dayend", "2024-02-14 23:59:59"},
    };
    for (const auto &c : texts)
        EXPECT_EQ(getDateS(U(c[0]), d), U(c[1])) << c[0];
    EXPECT_EQ(getDateS(U("dayweek"), EncodeDate(2024, 2, 11)), U("1")); // Sunday
    EXPECT_EQ(getDateS(U("dayname"), EncodeDate(2024, 2, 11)), U("Niedziela"));
}

TEST(Dates, TimeTexts)
{
    // Hours do not wrap at 24. Reading takes parts from the left as hours, minutes and seconds, so
    // "3" is 10800; an unreadable part counts as 0, and four parts give 0.
    EXPECT_EQ(intToTimeStr(3725), U("01:02:05"));
    EXPECT_EQ(intToTimeStr(100 * 3600), U("100:00:00"));
    EXPECT_EQ(timeStrToInt(U("1:02:05")), 3725);
    EXPECT_EQ(timeStrToInt(U(" 2:30 ")), 9000);
    EXPECT_EQ(timeStrToInt(U("3")), 10800);
    EXPECT_EQ(timeStrToInt(U("x:5")), 300);
    EXPECT_EQ(timeStrToInt(U("1:2:3:4")), 0);
    EXPECT_EQ(timeStrToInt(U("")), 0);
    EXPECT_DOUBLE_EQ(timeStrToFloat(U("01:02:05.50")), 3725.5);
    EXPECT_DOUBLE_EQ(timeStrToFloat(U("01:02")), 3720);
    // timeStrToOleTime returns the fraction of a day.
    EXPECT_DOUBLE_EQ(timeStrToOleTime(U("12:00:00")), 0.5);
    EXPECT_DOUBLE_EQ(timeStrToOleTime(U("06:00:00.00")), 0.25);
    EXPECT_EQ(timeIntervalToStr(3725.678, false), U("01:02:05"));
    // The flag appends hundredths, cut rather than rounded, so 3725.678 gives 67.
    // oleTimeIntervalToStr takes days, so 1/24 is one hour.
    EXPECT_EQ(timeIntervalToStr(3725.678, true), U("01:02:05:67"));
    EXPECT_EQ(timeIntervalToStr(1.23, true), U("00:00:01:23"));
    EXPECT_EQ(oleTimeIntervalToStr(1.0 / 24, false), U("01:00:00"));
    EXPECT_EQ(timeIntervalToStr(std::nan(""), true), U("00:00:00:00"));
}

TEST(Dates, FriendlyWording)
{
    // Today is "dziś" and yesterday "wczoraj". A later day up to Sunday of the same week is its
    // weekday name, and anything else is the process format. A non-zero time follows the word as
    // HH:mm.
    const TDateTime now = EncodeDateTime(2024, 2, 14, 12, 0, 0, 0); // a Wednesday
    struct Case {
        TDateTime ds;
        const char *text;
    } cases[] = {
        {EncodeDateTime(2024, 2, 14, 9, 5, 0, 0), "dziś, 09:05"},
        {EncodeDate(2024, 2, 14), "dziś"},
        {EncodeDateTime(2024, 2, 13, 18, 0, 0, 0), "wczoraj, 18:00"},
        {EncodeDateTime(2024, 2, 16, 8, 30, 0, 0), "piątek, 08:30"},
        {EncodeDate(2024, 2, 18), "niedziela"},
        {EncodeDate(2024, 2, 22), "2024-02-22"},
        {EncodeDateTime(2024, 1, 10, 8, 30, 0, 0), "2024-01-10 08:30:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dateToFriendlyString(c.ds, now), U(c.text)) << c.text;
    // The day before the first of a month is not "wczoraj".
    EXPECT_EQ(dateToFriendlyString(EncodeDate(2024, 2, 29), EncodeDateTime(2024, 3, 1, 8, 0, 0, 0)),
              U("2024-02-29"));
}

} // namespace
