program Integers;
{$mode delphi}
uses SysUtils;
var
  i, j: Integer;
  b: Byte;
  w: Word;
  big: Int64;
  c: Cardinal;
begin
  WriteLn(7 div 2, ' ', -7 div 2, ' ', 7 div -2, ' ', -7 div -2);
  WriteLn(7 mod 3, ' ', -7 mod 3, ' ', 7 mod -3, ' ', -7 mod -3);
  i := MaxInt;
  i := i + 1;
  WriteLn('wrapped: ', i);
  i := -2147483647 - 1;
  i := i - 1;
  WriteLn('wrapped down: ', i);
  b := 250;
  b := b + 10;
  WriteLn('byte: ', b);
  w := 0;
  w := w - 1;
  WriteLn('word: ', w);
  big := 2147483647;
  big := big * 4;
  WriteLn('int64: ', big);
  c := 4294967295;
  c := c + 2;
  WriteLn('cardinal: ', c);
  WriteLn(1 shl 10, ' ', 1024 shr 3, ' ', $FF and $0F, ' ', $F0 or $0F, ' ', 5 xor 3, ' ', not 0);
  WriteLn(10 / 4:0:2, ' ', 10 div 4, ' ', Abs(-5), ' ', Sqr(7));
  j := 0;
  for i := 1 to 100 do
    j := j + i * i;
  WriteLn('sum of squares: ', j);
  try
    j := 0;
    i := 10 div j;
    WriteLn('not reached ', i);
  except
    on E: EDivByZero do WriteLn('caught: ', E.ClassName);
  end;
  WriteLn(Odd(3), ' ', Odd(4), ' ', Succ(9), ' ', Pred(0));
  WriteLn(IntToHex(48879, 4), ' ', IntToStr(-42), ' ', StrToInt('123') + 1);
end.
