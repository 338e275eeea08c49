// Date and time functions of the library.
#include "scripting/library.h"

#include <QDateTime>
#include <cmath>

namespace vkp::script {

namespace {

double dt(const Value& v) {
  if (v.t == VT::String) {
    double d;
    if (parseDateTime(v.str(), d, true, true)) return d;
  }
  return v.toDouble();
}

// mn and mx bound the argument count. byRef is a bit mask of argument positions the callback
// writes back to, e.g. 8 marks index 3 and 14 marks indices 1 to 3, matching the a[i] assignments
// below.
void def(Engine& e, const char* name, int mn, int mx, HostFn fn, uint32_t byRef = 0) {
  e.defineFunction(QString::fromLatin1(name), std::move(fn), mn, mx, byRef);
}

double encodeDate(Engine& e, int64_t y, int64_t m, int64_t d) {
  double r;
  // The range checks run on the 64-bit values before the int casts, so a huge script integer
  // cannot wrap into a valid-looking month or day. tryEncodeDate still rejects impossible days
  // such as 31 April.
  if (y > 9999 || y < 1 || m < 1 || m > 12 || d < 1 || d > 31 || !tryEncodeDate(int(y), int(m), int(d), r))
    e.raise(QStringLiteral("EConvertError"), QStringLiteral("Invalid argument to date encode"));
  return r;
}

double encodeTime(Engine& e, int64_t h, int64_t n, int64_t s, int64_t ms) {
  double r;
  // As with dates, each field is range-checked while still 64-bit. The result is a fraction of a
  // day that EncodeDateTime adds to the date part.
  if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999 || !tryEncodeTime(int(h), int(n), int(s), int(ms), r))
    e.raise(QStringLiteral("EConvertError"), QStringLiteral("Invalid argument to time encode"));
  return r;
}

double incMonths(double d, int64_t months) {
  int y, m, day;
  decodeDate(d, y, m, day);
  // Works in a single month count, e.g. 31 Jan 2023 plus 1 gives 2023*12+0+1 = 24277, so the year
  // is 2023 and the month is 2 (24277%12 = 1, plus 1).
  int64_t total = int64_t(y) * 12 + (m - 1) + months;
  int ny = int(total / 12), nm = int(total % 12) + 1;
  // A target year outside 1..9999 leaves the input unchanged instead of raising.
  if (ny < 1 || ny > 9999) return d;
  // Clamps the day to the target month's length, so the example above lands on 28 Feb.
  int nd = std::min(day, daysInMonth(ny, nm));
  double r;
  tryEncodeDate(ny, nm, nd, r);
  double frac = d - std::trunc(d);
  // Reattaches the original time of day, giving the fraction the sign of the new date so its
  // magnitude is kept.
  return r + (r >= 0 ? std::fabs(frac) : -std::fabs(frac));
}

// Whole units between two moments, as DateUtils counts them (truncated).
int64_t between(double a, double b, double unitsPerDay) { return int64_t(std::trunc(std::fabs(a - b) * unitsPerDay + 1e-9)); }

}  // namespace

void registerDateLibrary(Engine& e) {
  // The serial's integer part is the day and its fraction is the time of day. Date and Time below
  // split the current moment along that boundary.
  def(e, "Now", 0, 0, [](Engine&, Args) { return Value::date(nowDateTime()); });
  def(e, "Date", 0, 0, [](Engine&, Args) { return Value::date(std::trunc(nowDateTime())); });
  def(e, "Time", 0, 0, [](Engine&, Args) {
    double n = nowDateTime();
    return Value::date(n - std::trunc(n));
  });
  def(e, "EncodeDate", 3, 3, [](Engine& en, Args a) { return Value::date(encodeDate(en, a[0].toInt(), a[1].toInt(), a[2].toInt())); });
  def(e, "EncodeTime", 4, 4, [](Engine& en, Args a) {
    return Value::date(encodeTime(en, a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()));
  });
  def(e, "EncodeDateTime", 7, 7, [](Engine& en, Args a) {
    return Value::date(encodeDate(en, a[0].toInt(), a[1].toInt(), a[2].toInt()) +
                       encodeTime(en, a[3].toInt(), a[4].toInt(), a[5].toInt(), a[6].toInt()));
  });
  // Bit 3 of the by-ref mask lets a[3] receive the date. On failure a[3] is left untouched and
  // only false is returned.
  def(e, "TryEncodeDate", 4, 4, [](Engine&, Args a) {
    double r;
    if (!tryEncodeDate(int(a[0].toInt()), int(a[1].toInt()), int(a[2].toInt()), r)) return Value(false);
    a[3] = Value::date(r);
    return Value(true);
  }, 8);
  def(e, "DecodeDate", 4, 4, [](Engine&, Args a) {
    int y, m, d;
    decodeDate(dt(a[0]), y, m, d);
    a[1] = Value(int64_t(y));
    a[2] = Value(int64_t(m));
    a[3] = Value(int64_t(d));
    return Value::null();
  }, 14);
  def(e, "DecodeTime", 5, 5, [](Engine&, Args a) {
    int h, n, s, ms;
    decodeTime(dt(a[0]), h, n, s, ms);
    a[1] = Value(int64_t(h));
    a[2] = Value(int64_t(n));
    a[3] = Value(int64_t(s));
    a[4] = Value(int64_t(ms));
    return Value::null();
  }, 30);
  // DateTimeToStr passes the format "c" and the other two pass the engine's stored short-date or
  // long-time format. All three take separators and names from formatSettings.
  def(e, "FormatDateTime", 2, 2, [](Engine& en, Args a) { return Value(formatDateTime(a[0].toString(), dt(a[1]), formatSettings(en))); });
  def(e, "DateToStr", 1, 1, [](Engine& en, Args a) { return Value(formatDateTime(en.shortDateFormat, dt(a[0]), formatSettings(en))); });
  def(e, "TimeToStr", 1, 1, [](Engine& en, Args a) { return Value(formatDateTime(en.longTimeFormat, dt(a[0]), formatSettings(en))); });
  def(e, "DateTimeToStr", 1, 1, [](Engine& en, Args a) { return Value(formatDateTime(QStringLiteral("c"), dt(a[0]), formatSettings(en))); });
  // Builds one raising parser per mode. The label only shapes the error, e.g. StrToTime("abc")
  // raises "'abc' is not a valid time".
  auto parser = [](bool wantDate, bool wantTime, const char* what) {
    return [=](Engine& en, Args a) -> Value {
      double d;
      if (!parseDateTime(a[0].toString(), d, wantDate, wantTime))
        en.raise(QStringLiteral("EConvertError"), QStringLiteral("'%1' is not a valid %2").arg(a[0].toString(), QLatin1String(what)));
      return Value::date(d);
    };
  };
  def(e, "StrToDate", 1, 1, parser(true, false, "date"));
  def(e, "StrToTime", 1, 1, parser(false, true, "time"));
  def(e, "StrToDateTime", 1, 1, parser(true, true, "date and time"));
  def(e, "StrToDateDef", 2, 2, [](Engine&, Args a) {
    double d;
    // The fallback goes through dt, so a string default is itself parsed rather than returned as
    // text.
    return parseDateTime(a[0].toString(), d, true, false) ? Value::date(d) : Value::date(dt(a[1]));
  });
  def(e, "StrToDateTimeDef", 2, 2, [](Engine&, Args a) {
    double d;
    return parseDateTime(a[0].toString(), d, true, true) ? Value::date(d) : Value::date(dt(a[1]));
  });
  def(e, "TryStrToDate", 2, 2, [](Engine&, Args a) {
    double d;
    if (!parseDateTime(a[0].toString(), d, true, false)) return Value(false);
    a[1] = Value::date(d);
    return Value(true);
  }, 2);
  // Steps are doubles, so IncHour(x, 6) adds 6/24 = 0.25 day and fractional counts are allowed.
  // IncMonth and IncYear take whole numbers via toInt.
  def(e, "IncDay", 1, 2, [](Engine&, Args a) { return Value::date(dt(a[0]) + (a.size() > 1 ? a[1].toDouble() : 1.0)); });
  def(e, "IncWeek", 1, 2, [](Engine&, Args a) { return Value::date(dt(a[0]) + 7.0 * (a.size() > 1 ? a[1].toDouble() : 1.0)); });
  def(e, "IncHour", 1, 2, [](Engine&, Args a) { return Value::date(dt(a[0]) + (a.size() > 1 ? a[1].toDouble() : 1.0) / 24.0); });
  def(e, "IncMinute", 1, 2, [](Engine&, Args a) { return Value::date(dt(a[0]) + (a.size() > 1 ? a[1].toDouble() : 1.0) / 1440.0); });
  def(e, "IncSecond", 1, 2, [](Engine&, Args a) { return Value::date(dt(a[0]) + (a.size() > 1 ? a[1].toDouble() : 1.0) / 86400.0); });
  def(e, "IncMilliSecond", 1, 2, [](Engine&, Args a) { return Value::date(dt(a[0]) + (a.size() > 1 ? a[1].toDouble() : 1.0) / 86400000.0); });
  def(e, "IncMonth", 1, 2, [](Engine&, Args a) { return Value::date(incMonths(dt(a[0]), a.size() > 1 ? a[1].toInt() : 1)); });
  def(e, "IncYear", 1, 2, [](Engine&, Args a) { return Value::date(incMonths(dt(a[0]), 12 * (a.size() > 1 ? a[1].toInt() : 1))); });
  def(e, "DayOfWeek", 1, 1, [](Engine&, Args a) { return Value(int64_t(dayOfWeek(dt(a[0])))); });
  def(e, "DayOfTheWeek", 1, 1, [](Engine&, Args a) {
    int w = dayOfWeek(dt(a[0]));  // ISO: Monday 1 .. Sunday 7
    // Shifts dayOfWeek's numbering down by one and wraps its 1 to 7, e.g. 2 becomes 1.
    return Value(int64_t(w == 1 ? 7 : w - 1));
  });
  auto part = [](int which) {
    return [=](Engine&, Args a) {
      int y, m, d, h, n, s, ms;
      double v = dt(a[0]);
      decodeDate(v, y, m, d);
      decodeTime(v, h, n, s, ms);
      // The array order matches the indices passed by YearOf through MilliSecondOf. Both halves
      // are decoded on every call, even though only one field is returned.
      int r[] = {y, m, d, h, n, s, ms};
      return Value(int64_t(r[which]));
    };
  };
  def(e, "YearOf", 1, 1, part(0));
  def(e, "MonthOf", 1, 1, part(1));
  def(e, "DayOf", 1, 1, part(2));
  def(e, "HourOf", 1, 1, part(3));
  def(e, "MinuteOf", 1, 1, part(4));
  def(e, "SecondOf", 1, 1, part(5));
  def(e, "MilliSecondOf", 1, 1, part(6));
  def(e, "IsLeapYear", 1, 1, [](Engine&, Args a) { return Value(isLeapYear(int(a[0].toInt()))); });
  def(e, "DaysInAMonth", 2, 2, [](Engine&, Args a) { return Value(int64_t(daysInMonth(int(a[0].toInt()), int(a[1].toInt())))); });
  def(e, "DaysInMonth", 1, 1, [](Engine&, Args a) {
    int y, m, d;
    decodeDate(dt(a[0]), y, m, d);
    return Value(int64_t(daysInMonth(y, m)));
  });
  def(e, "DateOf", 1, 1, [](Engine&, Args a) { return Value::date(std::trunc(dt(a[0]))); });
  def(e, "TimeOf", 1, 1, [](Engine&, Args a) {
    double v = dt(a[0]);
    // fabs keeps the time positive for serials below zero. Time above, which has no fabs, does not
    // do this.
    return Value::date(std::fabs(v - std::trunc(v)));
  });
  def(e, "StartOfTheDay", 1, 1, [](Engine&, Args a) { return Value::date(std::trunc(dt(a[0]))); });
  // Adds one millisecond less than a full day (86,400,000 ms), giving the last representable
  // millisecond before midnight.
  def(e, "EndOfTheDay", 1, 1, [](Engine&, Args a) { return Value::date(std::trunc(dt(a[0])) + 86399999.0 / 86400000.0); });
  def(e, "StartOfTheMonth", 1, 1, [](Engine&, Args a) {
    int y, m, d;
    decodeDate(dt(a[0]), y, m, d);
    double r;
    tryEncodeDate(y, m, 1, r);
    return Value::date(r);
  });
  def(e, "EndOfTheMonth", 1, 1, [](Engine&, Args a) {
    int y, m, d;
    decodeDate(dt(a[0]), y, m, d);
    double r;
    tryEncodeDate(y, m, daysInMonth(y, m), r);
    return Value::date(r + 86399999.0 / 86400000.0);
  });
  // Counts whole units regardless of argument order, e.g. serials 10.0 and 11.5 give 1 day but 36
  // hours. The 1e-9 in between absorbs rounding, so 1.9999999999 days still counts as 2.
  def(e, "DaysBetween", 2, 2, [](Engine&, Args a) { return Value(between(dt(a[0]), dt(a[1]), 1)); });
  def(e, "HoursBetween", 2, 2, [](Engine&, Args a) { return Value(between(dt(a[0]), dt(a[1]), 24)); });
  def(e, "MinutesBetween", 2, 2, [](Engine&, Args a) { return Value(between(dt(a[0]), dt(a[1]), 1440)); });
  def(e, "SecondsBetween", 2, 2, [](Engine&, Args a) { return Value(between(dt(a[0]), dt(a[1]), 86400)); });
  // Unlike the *Between functions, the span keeps its fraction.
  def(e, "DaySpan", 2, 2, [](Engine&, Args a) { return Value(std::fabs(dt(a[0]) - dt(a[1]))); });
  def(e, "CompareDate", 2, 2, [](Engine&, Args a) {
    // Truncation ignores the time of day, so two moments on the same day compare equal.
    double x = std::trunc(dt(a[0])), y = std::trunc(dt(a[1]));
    return Value(int64_t(x < y ? -1 : x > y ? 1 : 0));
  });
  def(e, "CompareDateTime", 2, 2, [](Engine&, Args a) {
    double x = dt(a[0]), y = dt(a[1]);
    return Value(int64_t(x < y ? -1 : x > y ? 1 : 0));
  });
  def(e, "SameDate", 2, 2, [](Engine&, Args a) { return Value(std::trunc(dt(a[0])) == std::trunc(dt(a[1]))); });
  // Shifts the serial by a fixed day offset, then scales to seconds and rounds, e.g. 25570.5 gives
  // 1.5*86400 = 129600.
  def(e, "DateTimeToUnix", 1, 1, [](Engine&, Args a) { return Value(int64_t(std::llround((dt(a[0]) - 25569.0) * 86400.0))); });
  def(e, "UnixToDateTime", 1, 1, [](Engine&, Args a) { return Value::date(a[0].toDouble() / 86400.0 + 25569.0); });
}

}  // namespace vkp::script
