program ordinals;
uses SysUtils;
{ High, Low, Succ, Pred, Ord and SizeOf of every ordinal type: enumerations,
  subranges of integers, characters and enumerations, Boolean, Char, the
  integer types; loops over whole ranges; arrays indexed by them; sets of them. }
type
  TDay = (Mon, Tue, Wed, Thu, Fri, Sat, Sun);
  TWorkDay = Mon..Fri;
  TDigit = 0..9;
  TSmall = -5..5;
  TWide = 0..1000;
  TLower = 'a'..'z';
  TDays = set of TDay;
var
  d: TDay;
  w: TWorkDay;
  g: TDigit;
  l: TLower;
  b: Boolean;
  c: WideChar;
  i, n: Integer;
  s: TDays;
  counts: array[TDay] of Integer;
  names: array[Boolean] of string;
  text: string;
begin
  WriteLn(Ord(Low(TDay)), ' ', Ord(High(TDay)), ' ', Ord(Succ(Mon)), ' ', Ord(Pred(Sun)), ' ', SizeOf(TDay));
  n := 0;
  for d := Low(TDay) to High(TDay) do
    n := n * 10 + Ord(d);
  WriteLn(n);
  n := 0;
  for d := High(TDay) downto Low(TDay) do
    n := n + 1;
  WriteLn(n, ' ', Ord(High(d)), ' ', Ord(Low(w)), ' ', Ord(High(w)));
  for w := Low(TWorkDay) to High(TWorkDay) do
    Write(Ord(w), ' ');
  WriteLn;
  WriteLn(Low(TDigit), ' ', High(TDigit), ' ', Low(TSmall), ' ', High(TSmall), ' ', High(g), ' ', SizeOf(TDigit), ' ',
    SizeOf(TSmall), ' ', SizeOf(TWide));
  WriteLn(Low(TLower), High(TLower), ' ', Ord(High(TLower)) - Ord(Low(TLower)) + 1, ' ', Succ(Low(l)), Pred(High(l)));
  text := '';
  for l := Low(TLower) to High(TLower) do
    if Ord(l) mod 5 = 0 then text := text + l;
  WriteLn(text);
  WriteLn(Ord(Low(Boolean)), ' ', Ord(High(Boolean)), ' ', Low(b), ' ', High(b), ' ', Succ(False), ' ', Pred(True));
  n := 0;
  for b := Low(Boolean) to High(Boolean) do
    n := n + 1;
  WriteLn(n);
  WriteLn(Ord(Low(WideChar)), ' ', Ord(High(WideChar)), ' ', Ord(High(c)), ' ', Ord(Succ('A')), ' ', Pred('b'));
  WriteLn(Low(Byte), ' ', High(Byte), ' ', Low(ShortInt), ' ', High(ShortInt), ' ', Low(SmallInt), ' ', High(SmallInt));
  WriteLn(Low(Word), ' ', High(Word), ' ', Low(Integer), ' ', High(Integer), ' ', High(Cardinal));
  WriteLn(Low(Int64), ' ', High(Int64), ' ', Succ(41), ' ', Pred(-41), ' ', High(i));
  for d := Low(TDay) to High(TDay) do
    counts[d] := Ord(d) * Ord(d);
  WriteLn(counts[Mon], ' ', counts[Sun], ' ', Ord(Low(counts)), ' ', Ord(High(counts)), ' ', Length(counts));
  names[False] := 'nie';
  names[True] := 'tak';
  WriteLn(names[1 > 2], ' ', names[2 > 1], ' ', Length(names));
  s := [Mon, Wed..Fri];
  Include(s, Sun);
  Exclude(s, Thu);
  text := '';
  for d := Low(TDay) to High(TDay) do
    if d in s then text := text + IntToStr(Ord(d));
  WriteLn(text, ' ', Sat in s, ' ', Wed in s);
  text := '';
  for d in s do
    text := text + IntToStr(Ord(d));
  WriteLn(text);
end.
