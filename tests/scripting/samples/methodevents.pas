program methodevents;
{ Methods as event handlers: "procedure of object" fields and properties,
  set from inside and outside the class, called through the field. }
uses SysUtils;

type
  TNotify = procedure(Sender: TObject) of object;
  TCompute = function(X: Integer): Integer of object;

  TButton = class
  private
    FOnClick: TNotify;
    FCaption: string;
  public
    constructor Create(const ACaption: string);
    procedure Click;
    property OnClick: TNotify read FOnClick write FOnClick;
    property Caption: string read FCaption;
  end;

  TForm = class
  private
    FClicks: Integer;
    FFactor: Integer;
    FOk, FCancel: TButton;
  public
    constructor Create(AFactor: Integer);
    destructor Destroy; override;
    procedure ButtonClick(Sender: TObject);
    function Scale(X: Integer): Integer; virtual;
    property Clicks: Integer read FClicks;
    property Ok: TButton read FOk;
    property Cancel: TButton read FCancel;
  end;

  TBigForm = class(TForm)
  public
    function Scale(X: Integer): Integer; override;
  end;

constructor TButton.Create(const ACaption: string);
begin
  FCaption := ACaption;
end;

procedure TButton.Click;
begin
  if Assigned(FOnClick) then FOnClick(Self)
  else WriteLn(FCaption, ': no handler');
end;

constructor TForm.Create(AFactor: Integer);
begin
  FFactor := AFactor;
  FOk := TButton.Create('OK');
  FCancel := TButton.Create('Cancel');
  FOk.OnClick := ButtonClick;
end;

destructor TForm.Destroy;
begin
  FOk.Free;
  FCancel.Free;
  inherited;
end;

procedure TForm.ButtonClick(Sender: TObject);
begin
  Inc(FClicks);
  WriteLn('clicked ', (Sender as TButton).Caption, ', clicks: ', FClicks);
end;

function TForm.Scale(X: Integer): Integer;
begin
  Result := X * FFactor;
end;

function TBigForm.Scale(X: Integer): Integer;
begin
  Result := 1000 + inherited Scale(X);
end;

function Apply(F: TCompute; V: Integer): Integer;
begin
  Result := F(V);
end;

var
  f, g: TForm;
  c: TCompute;
begin
  f := TForm.Create(3);
  g := TBigForm.Create(5);
  f.Ok.Click;
  f.Cancel.Click;
  f.Cancel.OnClick := g.ButtonClick;
  f.Cancel.Click;
  f.Ok.Click;
  WriteLn(f.Clicks, ' ', g.Clicks);
  c := f.Scale;
  WriteLn(c(7), ' ', Apply(g.Scale, 2), ' ', Apply(f.Scale, 2));
  f.Ok.OnClick := nil;
  f.Ok.Click;
  f.Free;
  g.Free;
end.
