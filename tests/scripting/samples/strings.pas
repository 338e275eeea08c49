program Strings;
{$mode delphi}
uses SysUtils, StrUtils;
var
  s, t: string;
  i, n: Integer;
  c: Char;
begin
  s := 'Hello, World';
  WriteLn(Length(s), ' ', s[1], s[Length(s)], ' ', Copy(s, 8, 5));
  s[1] := 'J';
  WriteLn(s);
  t := '';
  for i := Length(s) downto 1 do
    t := t + s[i];
  WriteLn(t);
  WriteLn(Pos('o', s), ' ', Pos('xyz', s), ' ', PosEx('o', s, 6));
  Delete(s, 6, 7);
  WriteLn('[', s, ']');
  Insert(' there', s, 6);
  WriteLn('[', s, ']');
  WriteLn(UpperCase(s), ' ', LowerCase(s));
  WriteLn('[', Trim('  a b  '), '][', TrimLeft('  x'), '][', TrimRight('y  '), ']');
  WriteLn(StringReplace('a-b-c', '-', '+', [rfReplaceAll]), ' ', StringReplace('a-b-c', '-', '+', []));
  WriteLn(StringReplace('Abc abc', 'ABC', 'x', [rfReplaceAll, rfIgnoreCase]));
  n := 0;
  for c in 'banana' do
    if c = 'a' then Inc(n);
  WriteLn('a count: ', n);
  c := 'A';
  WriteLn(Ord(c), ' ', Chr(66), ' ', Succ(c), ' ', c + 'x');
  WriteLn(QuotedStr('it''s'), ' ', 'tab'#9'end', ' ', #65#66);
  WriteLn(StringOfChar('*', 5), ' ', LeftStr('abcdef', 2), ' ', RightStr('abcdef', 2), ' ', ReverseString('abc'));
  WriteLn(CompareText('abc', 'ABC'), ' ', SameText('x', 'X'), ' ', 'abc' < 'abd', ' ', 'B' > 'a');
  s := 'x';
  for i := 1 to 3 do s := s + IntToStr(i);
  WriteLn(s, ' ', Length(s));
  WriteLn(Copy('abc', 0, 2), '|', Copy('abc', 3, 10), '|', Copy('abc', 5, 1), '|');
  WriteLn(IntToStr(Length('')), ' ', UpperCase('zażółć'));
end.
