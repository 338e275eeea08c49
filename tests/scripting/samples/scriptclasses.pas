program scriptclasses;
{ Script classes: fields, virtual methods and inherited, constructors and
  destructors, properties on fields and methods, an indexed default property. }
uses SysUtils;

type
  TAnimal = class
  private
    FName: string;
    FLegs: Integer;
    function GetTitle: string;
    procedure SetLegs(Value: Integer);
  public
    constructor Create(const AName: string; ALegs: Integer);
    destructor Destroy; override;
    function Sound: string; virtual;
    function Describe: string; virtual;
    function Kind: string;
    property Name: string read FName write FName;
    property Legs: Integer read FLegs write SetLegs;
    property Title: string read GetTitle;
  end;

  TDog = class(TAnimal)
  private
    FTricks: Integer;
  public
    constructor Create(const AName: string);
    destructor Destroy; override;
    function Sound: string; override;
    function Describe: string; override;
    function Kind: string;
    procedure Learn;
    property Tricks: Integer read FTricks;
  end;

  TPuppy = class(TDog)
  public
    function Sound: string; override;
  end;

  TShape = class
  public
    function Area: Double; virtual; abstract;
    function Report: string;
  end;

  TSquare = class(TShape)
  private
    FSide: Double;
  public
    constructor Create(ASide: Double);
    function Area: Double; override;
  end;

  TBag = class
  private
    FItems: array of string;
    FCount: Integer;
    function GetItem(Index: Integer): string;
    procedure SetItem(Index: Integer; const Value: string);
  public
    procedure Add(const S: string);
    property Count: Integer read FCount;
    property Items[Index: Integer]: string read GetItem write SetItem; default;
  end;

constructor TAnimal.Create(const AName: string; ALegs: Integer);
begin
  inherited Create;
  FName := AName;
  FLegs := ALegs;
end;

destructor TAnimal.Destroy;
begin
  WriteLn('TAnimal.Destroy ', FName);
  inherited Destroy;
end;

function TAnimal.GetTitle: string;
begin
  Result := UpperCase(FName);
end;

procedure TAnimal.SetLegs(Value: Integer);
begin
  if Value < 0 then Value := 0;
  FLegs := Value;
end;

function TAnimal.Sound: string;
begin
  Result := '...';
end;

function TAnimal.Describe: string;
begin
  Result := Name + ' (' + IntToStr(Legs) + ' legs) says ' + Sound;
end;

function TAnimal.Kind: string;
begin
  Result := 'animal';
end;

constructor TDog.Create(const AName: string);
begin
  inherited Create(AName, 4);
  FTricks := 0;
end;

destructor TDog.Destroy;
begin
  WriteLn('TDog.Destroy ', Name, ' knew ', FTricks, ' tricks');
  inherited;
end;

function TDog.Sound: string;
begin
  Result := 'Woof';
end;

function TDog.Describe: string;
begin
  Result := inherited Describe + ', tricks: ' + IntToStr(FTricks);
end;

function TDog.Kind: string;
begin
  Result := 'dog';
end;

procedure TDog.Learn;
begin
  Inc(FTricks);
end;

function TPuppy.Sound: string;
begin
  Result := 'Yip (' + inherited Sound + ')';
end;

function TShape.Report: string;
begin
  Result := ClassName + ' ' + FormatFloat('0.00', Area);
end;

constructor TSquare.Create(ASide: Double);
begin
  FSide := ASide;
end;

function TSquare.Area: Double;
begin
  Result := FSide * FSide;
end;

function TBag.GetItem(Index: Integer): string;
begin
  if (Index < 0) or (Index >= FCount) then
    raise Exception.CreateFmt('Index %d out of bounds', [Index]);
  Result := FItems[Index];
end;

procedure TBag.SetItem(Index: Integer; const Value: string);
begin
  FItems[Index] := Value;
end;

procedure TBag.Add(const S: string);
begin
  if FCount = Length(FItems) then SetLength(FItems, FCount * 2 + 1);
  FItems[FCount] := S;
  FCount := FCount + 1;
end;

var
  a: TAnimal;
  d: TDog;
  shape: TShape;
  bag: TBag;
  i: Integer;
begin
  a := TAnimal.Create('Cat', 4);
  WriteLn(a.Describe);
  a.Legs := -3;
  WriteLn(a.Title, ' ', a.Legs, ' ', a.Kind);
  a.Free;

  d := TDog.Create('Rex');
  d.Learn;
  d.Learn;
  WriteLn(d.Describe);
  a := d;
  WriteLn(a.Sound, ' ', a.Kind, ' ', d.Kind, ' ', d.Tricks);
  a.Free;

  a := TPuppy.Create('Bit');
  WriteLn(a.Describe);
  WriteLn(a is TDog, ' ', a is TPuppy, ' ', (a as TDog).Tricks, ' ', a.ClassName);
  FreeAndNil(a);
  WriteLn(Assigned(a));

  shape := TSquare.Create(1.5);
  WriteLn(shape.Report);
  shape.Free;
  shape := TShape.Create;
  try
    shape.Report;
  except
    on E: Exception do WriteLn('abstract call raised');
  end;
  shape.Free;

  bag := TBag.Create;
  for i := 1 to 5 do bag.Add('item' + IntToStr(i));
  bag[2] := 'middle';
  for i := 0 to bag.Count - 1 do Write(bag[i], ' ');
  WriteLn;
  WriteLn(bag.Items[4]);
  try
    WriteLn(bag[7]);
  except
    on E: Exception do WriteLn(E.Message);
  end;
  bag.Free;
end.
