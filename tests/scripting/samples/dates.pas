program Dates;
{$mode delphi}
uses SysUtils, DateUtils;
var
  d, t: TDateTime;
  y, m, dd, h, n, s, ms: Word;
begin
  d := EncodeDate(2024, 1, 31);
  WriteLn(FormatDateTime('yyyy-mm-dd', d), ' ', DayOfWeek(d), ' ', IsLeapYear(2024), ' ', IsLeapYear(1900));
  WriteLn(FormatDateTime('yyyy-mm-dd', IncMonth(d, 1)), ' ', FormatDateTime('yyyy-mm-dd', IncDay(d, 30)));
  WriteLn(FormatDateTime('dd.mm.yy', IncYear(d, -1)), ' ', DaysBetween(d, EncodeDate(2023, 12, 25)));
  t := EncodeTime(13, 45, 30, 250);
  WriteLn(FormatDateTime('hh:nn:ss.zzz', t), ' ', FormatDateTime('h:n:s', t));
  DecodeDate(d + 1, y, m, dd);
  DecodeTime(d + t, h, n, s, ms);
  WriteLn(y, '/', m, '/', dd, ' ', h, ':', n, ':', s, '.', ms);
  WriteLn(FormatDateTime('yyyy-mm-dd hh:nn', IncHour(d + t, 12)));
  WriteLn(YearOf(d), ' ', MonthOf(d), ' ', DayOf(d), ' ', HourOf(t), ' ', MinuteOf(t));
  WriteLn(Trunc(EncodeDate(2000, 1, 1)), ' ', Trunc(EncodeDate(1899, 12, 30)));
  WriteLn(FormatDateTime('yyyymmdd', StartOfTheMonth(d)), ' ', DaysInMonth(EncodeDate(2023, 2, 10)));
  WriteLn(DateTimeToUnix(EncodeDate(2020, 1, 1)), ' ', FormatDateTime('yyyy-mm-dd', UnixToDateTime(86400 * 365)));
  try
    d := EncodeDate(2023, 2, 29);
    WriteLn('not reached');
  except
    on E: EConvertError do WriteLn('bad date');
  end;
end.
