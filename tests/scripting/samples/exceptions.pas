program Exceptions;
{$mode delphi}
uses SysUtils;
type
  EMyError = class(Exception);
var
  Log: string;

procedure Inner(n: Integer);
begin
  Log := Log + 'inner;';
  if n > 2 then
    raise EMyError.Create('too big: ' + IntToStr(n));
  Log := Log + 'inner-ok;';
end;

procedure Middle(n: Integer);
begin
  try
    Inner(n);
  finally
    Log := Log + 'middle-finally;';
  end;
  Log := Log + 'middle-after;';
end;

function Safe(n: Integer): string;
begin
  Result := 'ok';
  try
    Middle(n);
  except
    on E: EMyError do
      Result := 'my:' + E.Message;
    on E: Exception do
      Result := 'other:' + E.Message;
  end;
end;

function WithExit: Integer;
begin
  Result := 1;
  try
    Result := 2;
    Exit;
  finally
    Log := Log + 'exit-finally;';
  end;
  Result := 3;
end;

procedure Reraise;
begin
  try
    raise Exception.Create('first');
  except
    on E: Exception do
    begin
      Log := Log + 'handled-' + E.Message + ';';
      raise;
    end;
  end;
end;

var
  k: Integer;
begin
  WriteLn(Safe(1));
  WriteLn(Log);
  Log := '';
  WriteLn(Safe(5));
  WriteLn(Log);
  Log := '';
  WriteLn(WithExit, ' ', Log);
  Log := '';
  try
    Reraise;
  except
    on E: Exception do WriteLn('outer got ', E.Message, ' after ', Log);
  end;
  try
    try
      k := StrToInt('abc');
      WriteLn(k);
    finally
      WriteLn('finally runs');
    end;
  except
    on E: EConvertError do WriteLn('convert error caught');
  end;
  try
    raise EMyError.CreateFmt('code %d', [42]);
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message, ' ', E is EMyError);
  end;
  for k := 1 to 5 do
  begin
    try
      if k = 2 then Continue;
      if k = 4 then Break;
      Write(k, ' ');
    finally
      Write('f', k, ' ');
    end;
  end;
  WriteLn;
end.
