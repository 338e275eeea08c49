program Lists;
{$mode delphi}
uses SysUtils, Classes, Contnrs;
type
  TItem = class
    Name: string;
    constructor Create(const AName: string);
    destructor Destroy; override;
  end;
var
  Log: string;

constructor TItem.Create(const AName: string);
begin
  Name := AName;
end;

destructor TItem.Destroy;
begin
  Log := Log + Name + ' ';
  inherited;
end;

function ByName(A, B: Pointer): Integer;
begin
  Result := CompareStr(TItem(A).Name, TItem(B).Name);
end;

function ByLength(List: TStringList; I1, I2: Integer): Integer;
begin
  Result := Length(List[I1]) - Length(List[I2]);
  if Result = 0 then Result := CompareStr(List[I1], List[I2]);
end;

function Names(L: TList): string;
var
  i: Integer;
begin
  Result := '';
  for i := 0 to L.Count - 1 do Result := Result + TItem(L[i]).Name + ',';
end;

var
  L: TList;
  O: TObjectList;
  SL: TStringList;
  a, b, c: TItem;
  i: Integer;
begin
  a := TItem.Create('a');
  b := TItem.Create('b');
  c := TItem.Create('c');
  L := TList.Create;
  L.Add(c);
  L.Add(a);
  L.Insert(1, b);
  WriteLn(L.Count, ' ', Names(L), ' ', L.IndexOf(a), ' ', TItem(L.First).Name, TItem(L.Last).Name);
  L.Sort(@ByName);
  WriteLn(Names(L));
  L.Exchange(0, 2);
  L.Move(0, 1);
  WriteLn(Names(L));
  L.Remove(b);
  WriteLn(Names(L), ' ', L.IndexOf(b));
  L.Free;
  WriteLn('[', Log, ']');

  O := TObjectList.Create;
  O.Add(a);
  O.Add(b);
  O.Add(c);
  O.Add(TItem.Create('d'));
  O.Delete(0);
  WriteLn('[', Log, ']');
  O.Remove(c);
  WriteLn('[', Log, ']');
  O.Extract(b);
  WriteLn('[', Log, '] ', O.Count, ' ', TItem(O[0]).Name, ' ', O.OwnsObjects);
  O.Free;
  WriteLn('[', Log, ']');
  b.Free;
  WriteLn('[', Log, ']');

  SL := TStringList.Create;
  SL.CommaText := 'ccc,a,bb,dd,e';
  SL.CustomSort(@ByLength);
  WriteLn(SL.CommaText);
  SL.Clear;
  SL.Sorted := True;
  SL.Duplicates := dupIgnore;
  SL.Add('pear');
  SL.Add('apple');
  SL.Add('pear');
  WriteLn(SL.Count, ' ', SL.CommaText);
  SL.Sorted := False;
  SL.AddObject('x=1', TItem.Create('obj'));
  SL.Add('y=2');
  WriteLn(SL.IndexOfName('y'), ' ', SL.Values['x'], ' ', TItem(SL.Objects[2]).Name, ' ', SL.IndexOfObject(SL.Objects[2]));
  SL.Objects[2].Free;
  SL.Free;
  WriteLn('[', Log, ']');

  try
    raise EConvertError.Create('outer');
  except
    try
      StrToInt('x');
    except
      WriteLn(ExceptObject.ClassName);
    end;
    WriteLn(ExceptObject.ClassName, ' ', Exception(ExceptObject).Message);
  end;
  WriteLn(ExceptObject = nil);
  for i := 1 to 2 do Write(i);
  WriteLn;
end.
