program Arrays;
{$mode delphi}{$R+}
uses SysUtils;
type
  TPoint = record
    X, Y: Integer;
    Name: string;
  end;
const
  Primes: array[0..4] of Integer = (2, 3, 5, 7, 11);
var
  a: array[1..5] of Integer;
  b: array of string;
  m: array[0..2, 0..2] of Integer;
  p, q: TPoint;
  i, j, sum: Integer;
  c: array[1..3] of Integer;

function Total(const v: array of Integer): Integer;
var k: Integer;
begin
  Result := 0;
  for k := Low(v) to High(v) do Result := Result + v[k];
end;

begin
  for i := 1 to 5 do a[i] := i * i;
  WriteLn(a[1], ' ', a[5], ' ', Low(a), ' ', High(a));
  SetLength(b, 3);
  b[0] := 'x'; b[1] := 'y'; b[2] := 'z';
  WriteLn(Length(b), ' ', b[0] + b[1] + b[2]);
  SetLength(b, 4);
  WriteLn(Length(b), ' [', b[3], ']');
  for i := 0 to 2 do
    for j := 0 to 2 do
      m[i, j] := i * 3 + j;
  WriteLn(m[1, 2], ' ', m[2][0]);
  sum := 0;
  for i := Low(Primes) to High(Primes) do sum := sum + Primes[i];
  WriteLn('primes: ', sum);
  WriteLn('total: ', Total(Primes));
  p.X := 1; p.Y := 2; p.Name := 'p';
  q := p;
  q.X := 100;
  WriteLn(p.X, ' ', q.X, ' ', q.Name);
  with p do
  begin
    X := X + 5;
    Name := Name + '!';
  end;
  WriteLn(p.X, ' ', p.Name);
  c[1] := 1; c[2] := 2; c[3] := 3;
  a[1] := c[3];
  WriteLn(a[1]);
  try
    i := 6;
    a[i] := 1;
  except
    on E: ERangeError do WriteLn('range error');
  end;
end.
