program Numbers;
{$mode delphi}
uses SysUtils, Math;
var
  d: Double;
  x: Integer;
begin
  WriteLn(Round(0.5), ' ', Round(1.5), ' ', Round(2.5), ' ', Round(-0.5), ' ', Round(-1.5), ' ', Round(2.51));
  WriteLn(Trunc(2.9), ' ', Trunc(-2.9), ' ', Ceil(2.1), ' ', Floor(-2.1));
  d := 2.675;
  WriteLn(Format('%.2f', [d]), ' ', FormatFloat('0.00', d), ' ', d:0:2);
  WriteLn(Format('%d|%5d|%-5d|%.3d|%x|%s|%8.3f|%-8s|', [42, 42, 42, 7, 255, 'abc', 3.14159, 'ab']));
  WriteLn(Format('%s has %d items costing %.2f', ['cart', 3, 19.999]));
  WriteLn(Format('%1:s-%0:s', ['a', 'b']), ' ', Format('%%', []));
  WriteLn(FormatFloat('#,##0.00', 1234567.891), ' ', FormatFloat('0.###', 1.5), ' ', FormatFloat('000', 7));
  WriteLn(FloatToStr(0.1 + 0.2), ' ', FloatToStr(1 / 3), ' ', FloatToStr(100), ' ', FloatToStr(1E20), ' ', FloatToStr(-2.5));
  WriteLn(StrToFloat('3.25') * 2:0:1, ' ', StrToIntDef('a1', -1), ' ', StrToIntDef('77', -1));
  WriteLn(Frac(3.75):0:2, ' ', Int(3.75):0:1, ' ', Sqrt(16):0:0, ' ', Power(2, 10):0:0);
  WriteLn(Max(3, 9), ' ', Min(3, 9), ' ', Abs(-2.5):0:1);
  x := Round(10 / 4);
  WriteLn(x);
  WriteLn(1.5:8:3, '|', -1.25:0:1, '|', 0.125:0:2);
  WriteLn(IntToStr(Trunc(1E9)), ' ', 7 / 2:0:3);
  try
    x := StrToInt('12a');
  except
    on E: EConvertError do WriteLn('not a number');
  end;
end.
