program StringListDemo;
{$mode delphi}
uses SysUtils, Classes;
var
  sl: TStringList;
  i: Integer;
begin
  sl := TStringList.Create;
  try
    sl.Add('pear');
    sl.Add('apple');
    sl.Add('fig');
    sl.Add('banana');
    WriteLn(sl.Count, ' ', sl[0], ' ', sl.Strings[3]);
    sl.Sort;
    for i := 0 to sl.Count - 1 do Write(sl[i], ' ');
    WriteLn;
    WriteLn(sl.IndexOf('FIG'), ' ', sl.IndexOf('kiwi'));
    sl.Delete(0);
    sl.Insert(0, 'cherry');
    WriteLn(sl.CommaText);
    sl.Clear;
    sl.Add('name=Jan');
    sl.Add('city=Warszawa');
    WriteLn(sl.Values['city'], ' ', sl.Names[0], ' ', sl.IndexOfName('city'));
    sl.Values['name'] := 'Anna';
    WriteLn(sl[0]);
    sl.CommaText := 'one,"two words",three';
    WriteLn(sl.Count, ' ', sl[1]);
    sl.Sorted := True;
    sl.Add('alpha');
    WriteLn(sl.CommaText);
  finally
    sl.Free;
  end;
end.
