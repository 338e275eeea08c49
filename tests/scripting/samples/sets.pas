program sets;
{ Set arithmetic and comparison, Include/Exclude, High/Low/SizeOf of types. }
var
  a, b, c: set of Byte;
  i: Integer;
  bits: array[1..3] of Integer;

begin
  WriteLn(High(Integer), ' ', Low(Integer));
  WriteLn(High(Byte), ' ', Low(ShortInt), ' ', High(Word), ' ', High(SmallInt), ' ', High(Cardinal));
  WriteLn(SizeOf(Integer), ' ', SizeOf(Int64), ' ', SizeOf(Byte), ' ', SizeOf(Double), ' ', SizeOf(Word));
  WriteLn(High(Boolean), ' ', Low(Boolean), ' ', High(bits), ' ', Low(bits));
  a := [1, 2, 3, 7];
  b := [2, 3, 4];
  c := a + b;
  for i := 0 to 9 do
    if i in c then Write(i, ' ');
  WriteLn;
  c := a - b;
  for i := 0 to 9 do
    if i in c then Write(i, ' ');
  WriteLn;
  c := a * b;
  for i := 0 to 9 do
    if i in c then Write(i, ' ');
  WriteLn;
  WriteLn(a = b, ' ', a <> b, ' ', [2, 3] <= a, ' ', a >= [1, 7], ' ', [2, 3] = [3, 2], ' ', b <= a);
  Include(a, 9);
  Exclude(a, 1);
  for i := 0 to 9 do
    if i in a then Write(i, ' ');
  WriteLn;
  WriteLn(5 in a + b, ' ', 4 in a + b);
end.
