program classrefs;
{ Class references: constructors called through a "class of" variable,
  ClassName, is/as, class methods, forward class declarations, Self, and
  exception classes with fields of their own. }
uses SysUtils;

type
  TNode = class;

  TVisitor = class
  public
    Count: Integer;
    procedure Visit(N: TNode); virtual;
  end;

  TNode = class
  private
    FValue: Integer;
    FNext: TNode;
  public
    constructor Create(AValue: Integer); virtual;
    function Label_: string; virtual;
    procedure Accept(V: TVisitor);
    function Append(AValue: Integer): TNode;
    class function Describe: string;
    property Next: TNode read FNext;
    property Value: Integer read FValue;
  end;

  TNodeClass = class of TNode;

  TBigNode = class(TNode)
  public
    constructor Create(AValue: Integer); override;
    function Label_: string; override;
  end;

  ECheckFailed = class(Exception)
  public
    Code: Integer;
    constructor Create(const Msg: string; ACode: Integer);
  end;

procedure TVisitor.Visit(N: TNode);
begin
  Count := Count + 1;
  Write(N.Label_, ' ');
end;

constructor TNode.Create(AValue: Integer);
begin
  FValue := AValue;
end;

function TNode.Label_: string;
begin
  Result := 'n' + IntToStr(FValue);
end;

procedure TNode.Accept(V: TVisitor);
begin
  V.Visit(Self);
  if FNext <> nil then FNext.Accept(V);
end;

function TNode.Append(AValue: Integer): TNode;
var cls: TNodeClass;
begin
  if AValue > 10 then cls := TBigNode else cls := TNode;
  FNext := cls.Create(AValue);
  Result := FNext;
end;

class function TNode.Describe: string;
begin
  Result := 'class ' + ClassName;
end;

constructor TBigNode.Create(AValue: Integer);
begin
  inherited Create(AValue * 100);
end;

function TBigNode.Label_: string;
begin
  Result := 'BIG' + IntToStr(FValue);
end;

constructor ECheckFailed.Create(const Msg: string; ACode: Integer);
begin
  inherited Create(Msg);
  Code := ACode;
end;

function Make(C: TNodeClass; V: Integer): TNode;
begin
  Result := C.Create(V);
end;

procedure Check(Ok: Boolean; Code: Integer);
begin
  if not Ok then raise ECheckFailed.Create('check ' + IntToStr(Code) + ' failed', Code);
end;

var
  head, n: TNode;
  v: TVisitor;
  c: TNodeClass;
  total: Integer;
begin
  head := TNode.Create(1);
  head.Append(2).Append(30).Append(4);
  v := TVisitor.Create;
  head.Accept(v);
  WriteLn('/ ', v.Count);

  c := TBigNode;
  n := Make(c, 7);
  WriteLn(n.ClassName, ' ', n.Label_, ' ', n is TBigNode, ' ', c.ClassName, ' ', TBigNode.Describe, ' ', n.Describe);
  c := TNode;
  n := Make(c, 7);
  WriteLn(n.ClassName, ' ', n.Label_, ' ', n is TBigNode);

  total := 0;
  n := head;
  while n <> nil do
  begin
    total := total + n.Value;
    n := n.Next;
  end;
  WriteLn('total ', total);

  try
    Check(total > 0, 1);
    Check(total < 100, 2);
    WriteLn('not reached');
  except
    on E: ECheckFailed do WriteLn(E.ClassName, ': ', E.Message, ' code ', E.Code);
  end;
  try
    Check(False, 3);
  except
    on E: Exception do
      if E is ECheckFailed then WriteLn('caught as Exception, code ', (E as ECheckFailed).Code);
  end;
end.
