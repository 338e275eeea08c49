/*
 * Converts between calendar values and Delphi-style date-time doubles, where the whole part counts
 * days from 1899-12-30 and the fraction is the time of day, and formats and parses them as text.
 * Encoding checks its ranges, then turns a civil date into a day number through daysFromCivil.
 * Decoding first splits a double into a whole day and milliseconds with msOfDay, then rebuilds the
 * calendar date with civilFromDays. formatDateTime walks a format string and calls itself for
 * composite specifiers, while parseDateTime reads numeric dates and h:n[:s[.z]] times.
 */
#include "scripting/datetime.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cmath>

namespace vkp::script {

// Gregorian rule: 1900 is not a leap year and 2000 is.
bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returning 0 for a bad month makes the day check in tryEncodeDate fail for every day.
  if (m < 1 || m > 12) return 0;
  return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// Days from 0001-01-01 to y-m-d (proleptic Gregorian).
static int64_t daysFromCivil(int64_t y, int m, int d) {
  // Counts years from March, so January and February belong to the previous year and the leap day
  // falls at the end. Example 2000-03-01: era 5, yoe 0, doy 0, result 5*146097 - 719468 = 11017.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Month offset from March: for May, (153*2+2)/5 = 61, which is March plus April, then d-1 is
  // added.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;  // days since 1970-01-01
}

static void civilFromDays(int64_t z, int& y, int& m, int& d) {
  // Shifts the count so that it starts at 0000-03-01, the start of a 400-year era, which undoes
  // the constant added at the end of daysFromCivil.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = int(yoe + era * 400 + (m <= 2));
}

// Subtracting this from a day count since 1970 gives a Delphi day: 2000-03-01 is 11017 + 25569 =
// 36586.
static const int64_t kDelphiEpoch = -25569;  // 1899-12-30 in days since 1970-01-01

bool tryEncodeDate(int y, int m, int d, double& out) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return false;
  out = double(daysFromCivil(y, m, d) - kDelphiEpoch);
  return true;
}

bool tryEncodeTime(int h, int n, int s, int ms, double& out) {
  if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
  // The time becomes a fraction of 86,400,000 ms: 12:00:00.000 gives 0.5 and 06:00 gives 0.25.
  out = (h * 3600000.0 + n * 60000.0 + s * 1000.0 + ms) / 86400000.0;
  return true;
}

// Splits the value into a day truncated toward zero and milliseconds taken from the absolute
// fraction, so -1.25 is day -1 at 06:00. When rounding reaches a full day, as with 0.9999999999,
// the day moves one step away from zero and the milliseconds restart at 0.
static int64_t msOfDay(double dt, int64_t& day) {
  // Time parts of negative dates count from the start of their day, as in Delphi.
  double ip = std::trunc(dt);
  double frac = std::fabs(dt - ip);
  int64_t ms = int64_t(std::llround(frac * 86400000.0));
  day = int64_t(ip);
  if (ms >= 86400000) {
    ms -= 86400000;
    day += dt >= 0 ? 1 : -1;
  }
  return ms;
}

void decodeDate(double dt, int& y, int& m, int& d) {
  int64_t day;
  msOfDay(dt, day);
  civilFromDays(day + kDelphiEpoch, y, m, d);
}

void decodeTime(double dt, int& h, int& n, int& s, int& ms) {
  int64_t day;
  int64_t t = msOfDay(dt, day);
  h = int(t / 3600000);
  n = int(t / 60000 % 60);
  s = int(t / 1000 % 60);
  ms = int(t % 1000);
}

int dayOfWeek(double dt) {
  int64_t day;
  msOfDay(dt, day);
  // Makes negative days positive modulo 7; the result is 1 for Sunday through 7 for Saturday, with
  // day 0 giving 7.
  int w = int(((day % 7) + 7) % 7);  // 1899-12-30 (day 0) was a Saturday
  return w == 0 ? 7 : w;
}

double nowDateTime() {
  QDateTime now = QDateTime::currentDateTime();
  QDate d = now.date();
  QTime t = now.time();
  double dd = 0, tt = 0;
  // A date outside years 1..9999 leaves dd at 0.
  tryEncodeDate(d.year(), d.month(), d.day(), dd);
  tryEncodeTime(t.hour(), t.minute(), t.second(), t.msec(), tt);
  return dd + tt;
}

QString formatDateTime(const QString& fmtIn, double dt, const FormatSettings& fs) {
  int y, m, d, h, n, s, ms;
  decodeDate(dt, y, m, d);
  decodeTime(dt, h, n, s, ms);
  QString out;
  // An empty format falls back to "c", the short date plus the long time.
  QString fmt = fmtIn.isEmpty() ? QStringLiteral("c") : fmtIn;
  // Is an am/pm marker present? Then hours are written on a 12-hour clock.
  bool twelve = fmt.contains(QLatin1String("am/pm"), Qt::CaseInsensitive) ||
                fmt.contains(QLatin1String("a/p"), Qt::CaseInsensitive);
  bool lastWasHour = false;
  int i = 0, len = fmt.size();
  // Gives the length of the run of the current letter, ignoring case, starting at i.
  auto count = [&](QChar c) {
    int k = i;
    while (k < len && fmt[k].toLower() == c.toLower()) k++;
    return k - i;
  };
  auto num = [](int v, int w) { return QString::number(v).rightJustified(w, QLatin1Char('0')); };
  while (i < len) {
    QChar c = fmt[i];
    QChar lc = c.toLower();
    if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      // A quoted literal is copied without its quotes; when the closing quote is missing, the rest
      // of the format is copied.
      int k = fmt.indexOf(c, i + 1);
      if (k < 0) k = len;
      out += fmt.mid(i + 1, k - i - 1);
      i = k + 1;
      continue;
    }
    if (lc == QLatin1Char('c')) {
      out += formatDateTime(fs.shortDateFormat, dt, fs);
      // The time is appended only when it is not exactly midnight.
      if (h || n || s || ms) out += QLatin1Char(' ') + formatDateTime(fs.longTimeFormat, dt, fs);
      i++;
      continue;
    }
    if (lc == QLatin1Char('y')) {
      int k = count(c);
      // One or two y's give the last two digits; three or more give four digits.
      out += k <= 2 ? num(y % 100, 2) : num(y, 4);
      i += k;
      continue;
    }
    if (lc == QLatin1Char('m')) {
      int k = count(c);
      // An m run of one or two letters right after an h gives minutes, so "hh:mm" shows minutes
      // and "mm/dd" shows the month. Only m and n clear the flag.
      if (lastWasHour && k <= 2) {
        out += k == 1 ? QString::number(n) : num(n, 2);
      } else if (k == 1) out += QString::number(m);
      else if (k == 2) out += num(m, 2);
      else if (k == 3) out += fs.shortMonthNames.value(m - 1);
      else out += fs.longMonthNames.value(m - 1);
      i += k;
      lastWasHour = false;
      continue;
    }
    if (lc == QLatin1Char('d')) {
      int k = count(c);
      int w = dayOfWeek(dt);
      if (k == 1) out += QString::number(d);
      else if (k == 2) out += num(d, 2);
      else if (k == 3) out += fs.shortDayNames.value(w - 1);
      else if (k == 4) out += fs.longDayNames.value(w - 1);
      else if (k == 5) out += formatDateTime(fs.shortDateFormat, dt, fs);
      else out += formatDateTime(QStringLiteral("dddd, mmmm d, yyyy"), dt, fs);
      i += k;
      continue;
    }
    if (lc == QLatin1Char('h')) {
      int k = count(c);
      int hh = h;
      if (twelve) {
        // Hour 0 becomes 12 and hour 13 becomes 1.
        hh = h % 12;
        if (hh == 0) hh = 12;
      }
      out += k == 1 ? QString::number(hh) : num(hh, 2);
      i += k;
      lastWasHour = true;
      continue;
    }
    if (lc == QLatin1Char('n')) {
      int k = count(c);
      out += k == 1 ? QString::number(n) : num(n, 2);
      i += k;
      lastWasHour = false;
      continue;
    }
    if (lc == QLatin1Char('s')) {
      int k = count(c);
      out += k == 1 ? QString::number(s) : num(s, 2);
      i += k;
      continue;
    }
    if (lc == QLatin1Char('z')) {
      int k = count(c);
      // With fewer than three z's the milliseconds are not padded.
      out += k >= 3 ? num(ms, 3) : QString::number(ms);
      i += k;
      continue;
    }
    if (lc == QLatin1Char('t')) {
      int k = count(c);
      // One t gives hours:minutes, and two or more give the long time format.
      out += formatDateTime(k == 1 ? QStringLiteral("hh:nn") : fs.longTimeFormat, dt, fs);
      i += k;
      continue;
    }
    if (lc == QLatin1Char('a')) {
      if (fmt.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
        QString v = h < 12 ? QStringLiteral("am") : QStringLiteral("pm");
        // The case of the first letter sets the case of the output: "AM/PM" writes PM and "am/pm"
        // writes pm. An 'a' that starts neither marker is copied as it is.
        out += c.isUpper() ? v.toUpper() : v;
        i += 5;
        continue;
      }
      if (fmt.mid(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
        QString v = h < 12 ? QStringLiteral("a") : QStringLiteral("p");
        out += c.isUpper() ? v.toUpper() : v;
        i += 3;
        continue;
      }
    }
    if (c == QLatin1Char('/')) {
      out += fs.dateSeparator;
      i++;
      continue;
    }
    if (c == QLatin1Char(':')) {
      out += fs.timeSeparator;
      i++;
      continue;
    }
    out += c;
    i++;
  }
  return out;
}

bool parseDateTime(const QString& textIn, double& out, bool wantDate, bool wantTime) {
  QString text = textIn.trimmed();
  double dpart = 0, tpart = 0;
  QString datePart, timePart;
  if (wantDate && wantTime) {
    // When both parts are wanted, the first space separates the date from the time. Without a
    // space, a colon means the text is a time only.
    int sp = text.indexOf(QLatin1Char(' '));
    if (sp < 0) {
      if (text.contains(QLatin1Char(':'))) timePart = text;
      else datePart = text;
    } else {
      datePart = text.left(sp);
      timePart = text.mid(sp + 1).trimmed();
    }
  } else if (wantDate) {
    datePart = text;
  } else {
    timePart = text;
  }
  if (!datePart.isEmpty()) {
    QStringList p = datePart.split(QRegularExpression(QStringLiteral("[-/.]")));
    if (p.size() != 3) return false;
    bool ok1, ok2, ok3;
    int a = p[0].toInt(&ok1), b = p[1].toInt(&ok2), c = p[2].toInt(&ok3);
    if (!ok1 || !ok2 || !ok3) return false;
    // Year first (yyyy-mm-dd) or last (dd.mm.yyyy).
    bool ok = p[0].size() == 4 ? tryEncodeDate(a, b, c, dpart) : tryEncodeDate(c < 100 ? c + 2000 : c, b, a, dpart);
    if (!ok) return false;
  } else if (wantDate && !wantTime) {
    return false;
  }
  if (!timePart.isEmpty()) {
    QStringList p = timePart.split(QLatin1Char(':'));
    if (p.size() < 2 || p.size() > 3) return false;
    bool ok1, ok2, ok3 = true;
    int h = p[0].toInt(&ok1), n = p[1].toInt(&ok2), s = 0, ms = 0;
    if (p.size() == 3) {
      QStringList sp = p[2].split(QLatin1Char('.'));
      s = sp[0].toInt(&ok3);
      // The fraction of a second is read as milliseconds after being padded or cut to three
      // digits: ".5" gives 500 and ".1234" gives 123.
      if (sp.size() > 1) ms = sp[1].leftJustified(3, QLatin1Char('0')).left(3).toInt();
    }
    if (!ok1 || !ok2 || !ok3 || !tryEncodeTime(h, n, s, ms, tpart)) return false;
  } else if (!wantDate) {
    return false;
  }
  out = dpart + tpart;
  return true;
}

}  // namespace vkp::script
