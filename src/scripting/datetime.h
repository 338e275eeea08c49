// Date and time arithmetic on day numbers (days since 1899-12-30, the
// fraction being the time of day), and the text formats of the library.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace vkp::script {

struct FormatSettings {
  QString shortDateFormat = QStringLiteral("yyyy-mm-dd");
  QString longTimeFormat = QStringLiteral("hh:nn:ss");
  QChar dateSeparator = QLatin1Char('-');
  QChar timeSeparator = QLatin1Char(':');
  QChar decimalSeparator = QLatin1Char('.');
  QStringList shortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  QStringList longMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                                "July",    "August",   "September", "October", "November", "December"};
  QStringList shortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  QStringList longDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
};

bool isLeapYear(int y);
int daysInMonth(int y, int m);
bool tryEncodeDate(int y, int m, int d, double& out);
bool tryEncodeTime(int h, int n, int s, int ms, double& out);
void decodeDate(double dt, int& y, int& m, int& d);
void decodeTime(double dt, int& h, int& n, int& s, int& ms);
int dayOfWeek(double dt);  // 1 = Sunday .. 7 = Saturday
double nowDateTime();
QString formatDateTime(const QString& fmt, double dt, const FormatSettings& fs);
// Reads a date, a time or both as written by the formats above.
bool parseDateTime(const QString& text, double& out, bool wantDate, bool wantTime);

}  // namespace vkp::script
