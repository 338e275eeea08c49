#pragma once
// Dates and times of the whole system.
//
// A TDateTime is a count of days since 1899-12-30 00:00 as a double, the
// fraction being the time of day on the local clock (before 1899-12-30 the
// fraction still counts forwards: -1.25 is 1899-12-29 06:00). Unix times are
// whole seconds since 1970-01-01 00:00 on the same local clock, with no
// time-zone conversion, held in 64 bits so that dates past 2038 survive.
//
// The process formats: dates "yyyy-MM-dd", times "hh:nn:ss", a date-time as the
// two joined by a blank with the time left out at exactly midnight.
// Nothing here throws; unreadable texts give 0 (or the stated default).
#include <QDateTime>
#include <QString>

#include <cstdint>

namespace vkp {

using TDateTime = double;

// Days from 1899-12-30 to 1970-01-01.
inline constexpr double kUnixDateDelta = 25569.0;

// ---- building and taking apart --------------------------------------------

// 0 when the parts do not name a valid moment (years 1 to 9999).
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec);
// A value outside years 1 to 9999 (or not finite) decodes as 1899-12-30 00:00.
void DecodeDateTime(TDateTime D, int &Year, int &Month, int &Day, int &Hour, int &Min, int &Sec, int &MSec);
// The day of D at 00:00 (D truncated toward zero).
TDateTime DateOf(TDateTime D);

// Local QDateTime <-> TDateTime (an invalid QDateTime gives 0).
QDateTime DateTimeToQDateTime(TDateTime D);
TDateTime QDateTimeToDateTime(const QDateTime &D);
TDateTime Now();

// ---- process-format texts --------------------------------------------------

QString DateToStr(TDateTime D);     // yyyy-MM-dd
QString TimeToStr(TDateTime D);     // hh:nn:ss
QString DateTimeToStr(TDateTime D); // yyyy-MM-dd hh:nn:ss, the time left out at midnight
// "yyyy-MM-dd", optionally followed by a blank and h:m or h:m:s.
bool TryStrToDateTime(const QString &S, TDateTime &Value);
TDateTime StrToDateTimeDef(const QString &S, TDateTime Def);

// ---- conversions -----------------------------------------------------------

// (ConvDate - 25569) * 86400 rounded, ties to even; 0 for a value out of range.
std::int64_t DateTimeToUnix(TDateTime ConvDate);
TDateTime UnixToDateTime(std::int64_t USec);

// The recogniser of dates written in many forms ("15.05.2018", "2018/05/15",
// "20180515", "15-05-18", "15-maj-2018", "15-may-18", "may-15-18"), written
// yyyy-mm-dd; the trimmed text when no form fits.
QString detectDateStr(const QString &S);
// hh:mm:ss from "h", "h:m" or "h:m:s" (fractions and a "+zone" dropped);
// "00:00:00" for an empty text, empty for more than three parts.
QString detectTimeStr(const QString &S);
// detectDateStr(date part) + " " + detectTimeStr(time part), split at the first blank or "T".
QString detectDateTimeStr(const QString &S);
TDateTime detectDate(const QString &S);
TDateTime detectDateTime(const QString &S);

// Keywords "daystart", "dayend", "todaystart", "todayend", "yesterdaystart",
// "yesterdayend", "monthstart", "monthend", "yearstart", "yearend",
// "month<N>start", "month<N>end" relative to D (D <= 0: now); others give D.
// A day ends at 23:59:59.059.
TDateTime getDate(const QString &S, TDateTime D);
// "monthname", "dayname", "dayshortname", "year", "month", "day", "hour",
// "minute", "second", "dayweek" (1 = Sunday), "monthyear", "datetimestr"
// (14 digits); anything else: getDate(S, D) as date-time text.
QString getDateS(const QString &S, TDateTime D);

// XML Schema dateTime with the local offset ("2018-05-15T09:05:00.000+02:00"), and back
// (converted to local time; 0 when unreadable).
QString DateTimeToIso8601(TDateTime Value);
TDateTime DateTimeFromIso8601(const QString &Value);

// Julian date -> TDateTime; 0 for 0 or for a value outside years 1 to 9999.
TDateTime julianDayToDateTime(double Value);
QString julianDayToDateTimeS(double Value);

// Seconds since 2001-01-01 (Apple reference date) -> Unix time and dates.
std::int64_t CFAbsoluteTimeToUnix(double D);
TDateTime CFAbsoluteTimeToDateTime(double D);
QString CFAbsoluteTimeToDateTimeStr(double D);
QString CFAbsoluteTimeToDateStr(double D);

// Seconds as hh:mm:ss (hours not limited to 24).
QString intToTimeStr(std::int64_t timeS);
// "h", "h:m" or "h:m:s" in seconds; unreadable parts 0; empty or more than three parts 0.
std::int64_t timeStrToInt(const QString &timeS);
// Fixed positions hh:mm:ss.cc in seconds.
double timeStrToFloat(const QString &timeS);
// An 8-character text by timeStrToInt, others by timeStrToFloat, in days.
TDateTime timeStrToOleTime(const QString &timeS);
// Seconds as hh:mm:ss, with withMS followed by ":" and the hundredths.
QString timeIntervalToStr(double timeInterval, bool withMS);
QString oleTimeIntervalToStr(TDateTime timeInterval, bool withMS);

// (DateTimeToUnix(Start) - DateTimeToUnix(Stop)) / 86400, truncated.
int DaysBetween(TDateTime Start, TDateTime Stop);
int DaysInMonth(TDateTime D);
// Full years from the earlier to the later date.
int AgeCalc(TDateTime D1, TDateTime D2);

// "dziś, 09:05", "wczoraj", a weekday name for the coming week, else DateTimeToStr.
QString dateToFriendlyString(TDateTime ds);
QString dateToFriendlyString(TDateTime ds, TDateTime now);

} // namespace vkp
