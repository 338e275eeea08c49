{ The sample plug-in's script: a timed job, a menu routine, the home page's
  button and the queue printer's hook. }
var
  Ticks: Integer;
  Printed: string;

{ The timed job: one line in the main log every five seconds. }
procedure CronLine;
begin
  Ticks := Ticks + 1;
  Home.Logs('Sample: cron ' + IntToStr(Ticks));
end;

{ Menu entry "Powitanie": onclick "Hello:Operator" (run in lower case). }
procedure Hello(Who: string);
begin
  Home.Logs('Sample: hello ' + Who);
end;

procedure ShowDetails;
begin
  ShowForm('sample.details', '');
end;

{ The home page's button. }
procedure SaveNote(Sender, Item: TObject);
begin
  Home.Logs('Sample: notatka ' + GetValue('note', ''));
end;

{ Called for each document of a queue check: status 1 printed, otherwise the
  document's state negated. }
procedure fOnReceiptStatus(LP, DocId: string; Status: Integer; Info: string);
begin
  Printed := Printed + DocId + '=' + IntToStr(Status) + ';';
  Home.Logs('Sample: dokument ' + DocId + ' status ' + IntToStr(Status));
end;

function PrintedDocuments: string;
begin
  Result := Printed;
end;

procedure foncreateform(Sender: TObject);
begin
  Home.Logs('Sample: strona główna gotowa');
end;

procedure foncloseform(Sender: TObject);
begin
  Home.Logs('Sample: zamknięcie');
end;

begin
  RegisterCron('CronLine', '5 sekund');
  Home.Logs('Sample: załadowano');
end.
