program Routines;
{$mode delphi}
uses SysUtils;

procedure Swap(var a, b: Integer);
var t: Integer;
begin
  t := a; a := b; b := t;
end;

function Fact(n: Integer): Int64;
begin
  if n <= 1 then Fact := 1
  else Fact := n * Fact(n - 1);
end;

function Fib(n: Integer): Integer;
begin
  if n < 2 then Result := n
  else Result := Fib(n - 1) + Fib(n - 2);
end;

function Greet(const Name: string; Times: Integer = 2): string;
var i: Integer;
begin
  Result := '';
  for i := 1 to Times do Result := Result + 'Hi ' + Name + '! ';
end;

function Outer(x: Integer): Integer;
var acc: Integer;
  procedure Add(n: Integer);
  begin
    acc := acc + n * x;
  end;
  function Twice(n: Integer): Integer;
  begin
    Add(n);
    Result := n * 2;
  end;
begin
  acc := 0;
  Add(1);
  Add(Twice(3));
  Result := acc;
end;

procedure Later; forward;

procedure Caller;
begin
  Later;
end;

procedure Later;
begin
  WriteLn('later called');
end;

procedure Fill(var s: string; n: Integer);
begin
  while Length(s) < n do s := s + '.';
end;

var
  a, b: Integer;
  s: string;
  arr: array[1..3] of Integer;
begin
  a := 1; b := 2;
  Swap(a, b);
  WriteLn(a, ' ', b);
  arr[1] := 10; arr[3] := 30;
  Swap(arr[1], arr[3]);
  WriteLn(arr[1], ' ', arr[3]);
  WriteLn(Fact(20));
  WriteLn(Fib(20));
  WriteLn(Greet('Ann'));
  WriteLn(Greet('Bob', 1));
  WriteLn(Outer(10));
  Caller;
  s := 'ab';
  Fill(s, 5);
  WriteLn(s);
  WRITELN(uppercase('case'), ' ', FIB(10), ' ', fib(11));
end.
