program Streams;
{$mode delphi}
uses SysUtils, Classes;
var
  S, T: TStringStream;
  M: TMemoryStream;
  F: TFileStream;
begin
  S := TStringStream.Create('hello world');
  WriteLn(S.Size, ' ', S.Position);
  S.Position := 6;
  WriteLn(S.ReadString(5), ' ', S.Position);
  WriteLn(S.Seek(-5, soFromEnd), ' ', S.Seek(2, soFromCurrent), ' ', S.Seek(0, soFromBeginning));
  M := TMemoryStream.Create;
  WriteLn(M.CopyFrom(S, 0), ' ', M.Size, ' ', M.Position);
  M.Position := 0;
  T := TStringStream.Create('');
  WriteLn(T.CopyFrom(M, 5), ' ', T.DataString, ' ', T.Size, ' ', M.Position);
  T.WriteString('!');
  WriteLn(T.DataString, ' ', T.Position);
  T.Position := 0;
  T.WriteString('J');
  WriteLn(T.DataString, ' ', T.Position);
  M.Size := 4;
  WriteLn(M.Size, ' ', M.Position);
  T.Free;
  T := TStringStream.Create('');
  M.SaveToStream(T);
  WriteLn(T.DataString, ' ', T.Size);
  M.Clear;
  WriteLn(M.Size, ' ', M.Position);
  S.Position := 3;
  M.LoadFromStream(S);
  WriteLn(M.Size, ' ', M.Position, ' ', S.Position);
  S.Position := S.Size;
  WriteLn(S.ReadString(3) = '', ' ', S.Position);
  M.Position := 2;
  T.Free;
  T := TStringStream.Create('');
  T.CopyFrom(M, 3);
  WriteLn(T.DataString);
  try
    F := TFileStream.Create('no-such-folder/none.bin', fmOpenRead);
    F.Free;
  except
    on E: EStreamError do WriteLn(E.ClassName);
  end;
  try
    M.Position := 0;
    T.CopyFrom(M, 100);
  except
    on E: EStreamError do WriteLn(E.ClassName);
  end;
  S.Free;
  T.Free;
  M.Free;
end.
