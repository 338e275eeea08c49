program Control;
{$mode delphi}
uses SysUtils;
var
  calls: Integer;

function Check(v: Boolean): Boolean;
begin
  Inc(calls);
  Result := v;
end;

function Describe(n: Integer): string;
begin
  case n of
    0: Result := 'zero';
    1, 2, 3: Result := 'small';
    4..9: Result := 'medium';
  else
    Result := 'large';
  end;
end;

function Kind(c: Char): string;
begin
  case c of
    'a', 'e', 'i', 'o', 'u': Result := 'vowel';
    '0'..'9': Result := 'digit';
  else
    Result := 'other';
  end;
end;

var
  i, n: Integer;
  c: Char;
  s: string;
begin
  calls := 0;
  if Check(False) and Check(True) then WriteLn('no');
  if Check(True) or Check(False) then WriteLn('short-circuit ok');
  WriteLn('calls: ', calls);
  WriteLn(Describe(0), ' ', Describe(2), ' ', Describe(7), ' ', Describe(100));
  WriteLn(Kind('e'), ' ', Kind('7'), ' ', Kind('x'));
  s := '';
  for i := 10 downto 1 do
  begin
    if i mod 2 = 0 then Continue;
    if i < 4 then Break;
    s := s + IntToStr(i) + ',';
  end;
  WriteLn(s);
  n := 0;
  while n < 100 do n := n * 2 + 1;
  WriteLn(n);
  n := 0;
  repeat
    Inc(n, 3);
  until n > 10;
  WriteLn(n);
  s := '';
  for c := 'a' to 'e' do s := s + c;
  WriteLn(s);
  if (n > 5) and not (n > 100) then WriteLn('in range') else WriteLn('out');
  n := 3;
  if n in [1, 3, 5..7] then WriteLn('in set');
  if not (n in [4..9]) then WriteLn('not in set');
  i := 0;
  n := 0;
  while True do
  begin
    Inc(i);
    if i > 1000 then Break;
    if i mod 7 <> 0 then Continue;
    n := n + i;
  end;
  WriteLn(n);
end.
