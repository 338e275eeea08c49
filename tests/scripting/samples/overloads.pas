program over;
{ Overloaded routines chosen by argument count and kind. }
uses SysUtils;

function Describe(a: Integer): string; overload;
begin
  Result := 'integer ' + IntToStr(a);
end;

function Describe(const a: string): string; overload;
begin
  Result := 'string ' + a;
end;

function Describe(a: Double): string; overload;
begin
  Result := 'real ' + FloatToStr(a);
end;

function Describe(a, b: Integer): string; overload;
begin
  Result := 'pair ' + IntToStr(a + b);
end;

function Describe: string; overload;
begin
  Result := 'nothing';
end;

procedure Show(b: Boolean); overload;
begin
  WriteLn('bool ', b);
end;

procedure Show(c: Char); overload;
begin
  WriteLn('char ', c);
end;

var
  i: Integer;
  s: string;
  d: Double;
begin
  i := 7;
  s := 'abc';
  d := 2.5;
  WriteLn(Describe(i));
  WriteLn(Describe(s));
  WriteLn(Describe(d));
  WriteLn(Describe(3, 4));
  WriteLn(Describe);
  WriteLn(Describe(42));
  WriteLn(Describe('x'));
  WriteLn(Describe(1.25));
  Show(True);
  Show('z');
end.
