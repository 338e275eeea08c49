// Language rules where scripts go wrong, compile and run-time errors with
// their positions, and the guards against hostile input.
#include "scripting/engine.h"
#include "support/scriptcases.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace vkp::script;
using namespace vkp::script::test;

// Each case pairs a name, a source and the exact text the run must print; a failing run is
// expected as "ERROR: test(line:col): message".
TEST(Language, PascalCases) {
  static const Case cases[] = {
      {"case-insensitive names", "var Counter: Integer; begin COUNTER := 2; counter := Counter + 1; writeln(CoUnTeR); end.", "3\n"},
      {"untyped variables are variants", "var a, b; begin a := '12'; b := 3; WriteLn(a + b); a := 'x'; WriteLn(a + b); end.", "15\nx3\n"},
      {"statements without begin/end", "WriteLn('a'); WriteLn('b');", "a\nb\n"},
      {"string case", "var s: string; begin s := 'pear'; case s of 'apple', 'pear': WriteLn('fruit'); else WriteLn('?'); end; end.", "fruit\n"},
      {"exit with value", "function F(x: Integer): Integer; begin if x > 0 then Exit(x * 2); Result := -1; end; begin WriteLn(F(4), ' ', F(0)); end.", "8 -1\n"},
      {"integer overflow wraps in Integer", "var i: Integer; begin i := 2147483647; Inc(i); WriteLn(i); end.", "-2147483648\n"},
      {"int64 keeps range", "var i: Int64; begin i := 2147483647; Inc(i); WriteLn(i); end.", "2147483648\n"},
      {"division gives a real", "var d: Double; begin d := 7 / 2; WriteLn(d:0:1, ' ', 7 div 2); end.", "3.5 3\n"},
      {"banker's rounding", "begin WriteLn(Round(0.5), Round(1.5), Round(2.5), Round(-2.5), Round(3.5)); end.", "022-24\n"},
      {"short-circuit and/or", "var n: Integer; function T(v: Boolean): Boolean; begin Inc(n); Result := v; end;"
                               " begin n := 0; if T(False) and T(True) then ; if T(True) or T(True) then ; WriteLn(n); end.", "2\n"},
      {"bitwise on integers", "begin WriteLn(6 and 3, ' ', 6 or 3, ' ', 6 xor 3, ' ', not 5); end.", "2 7 5 -6\n"},
      {"var parameter aliasing", "var g: Integer; procedure P(var x: Integer); begin x := x + 1; g := g * 10; x := x + 1; end;"
                                 " begin g := 1; P(g); WriteLn(g); end.", "21\n"},
      {"const and default parameters", "function F(const s: string; n: Integer = 3): string; begin Result := Copy(s, 1, n); end;"
                                       " begin WriteLn(F('abcdef'), F('abcdef', 1)); end.", "abca\n"},
      {"with on an object", "var sl: TStringList; begin sl := TStringList.Create; with sl do begin Add('x'); Add('y'); WriteLn(Count, Text = 'x'#13#10'y'#13#10); end; end.", "2TRUE\n"},
      {"is and as", "var o: TObject; begin o := TStringList.Create; WriteLn(o is TStringList, ' ', o is Exception, ' ', (o as TStringList).Count); end.", "TRUE FALSE 0\n"},
      {"nil and Assigned", "var o: TStringList; begin WriteLn(Assigned(o), ' ', o = nil); o := TStringList.Create; WriteLn(Assigned(o)); o.Free; o.Free; end.", "FALSE TRUE\nTRUE\n"},
      {"FreeAndNil", "var o: TStringList; begin o := TStringList.Create; FreeAndNil(o); WriteLn(Assigned(o)); end.", "FALSE\n"},
      {"currency arithmetic", "var c: Currency; begin c := 0.1; c := c + 0.2; WriteLn(CurrToStr(c), ' ', c = 0.3, ' ', CurrToStr(c * 3)); end.", "0.3 TRUE 0.9\n"},
      {"variants", "var v; begin WriteLn(VarType(v), VarIsNull(Null), VarType(1), VarType('s'), VarType(1.5), VarType(True)); v := VarArrayCreate([0, 2], varVariant);"
                   " v[1] := 'b'; WriteLn(VarArrayHighBound(v, 1), v[1]); v := VarArrayOf([1, 'a']); WriteLn(v[0], v[1]); end.", "0TRUE3258511\n2b\n1a\n"},
      {"Format errors raise", "begin try WriteLn(Format('%d', ['x'])); except on E: EConvertError do WriteLn('bad format'); end; end.", "bad format\n"},
      {"dates", "var d: TDateTime; y, m, dd: Word; begin d := EncodeDate(2024, 2, 28); d := IncDay(d, 2); DecodeDate(d, y, m, dd);"
                " WriteLn(y, '-', m, '-', dd, ' ', DayOfWeek(d), ' ', FormatDateTime('yyyy-mm-dd hh:nn', d + EncodeTime(13, 5, 0, 0)), ' ', DateToStr(d)); end.",
       "2024-3-1 6 2024-03-01 13:05 2024-03-01\n"},
      {"IncDay by minus one keeps the time", "var d: TDateTime; begin d := EncodeDate(2024, 3, 1) + EncodeTime(10, 30, 0, 0); WriteLn(FormatDateTime('yyyy-mm-dd hh:nn', IncDay(d, -1))); end.",
       "2024-02-29 10:30\n"},
      {"procedural events from script", "var n: Integer; procedure Changed(Sender: TObject); begin Inc(n); end;"
                                        " var sl: TStringList; begin sl := TStringList.Create; sl.OnChange := Changed; sl.Add('a'); sl.Add('b');"
                                        " sl.OnChange := nil; sl.Add('c'); WriteLn(n); end.", "2\n"},
      {"headless dialogs answer defaults", "var s: string; begin ShowMessage('hi'); WriteLn(MessageDlg('Sure?', mtConfirmation, [mbYes, mbNo], 0) = mrYes);"
                                            " s := 'def'; WriteLn(InputQuery('c', 'p', s), s, InputBox('c', 'p', 'x')); end.", "TRUE\nTRUEdefx\n"},
      {"nested routines see outer locals", "function Sum(n: Integer): Integer; var acc: Integer; procedure Step(k: Integer); begin acc := acc + k; if k > 1 then Step(k - 1); end;"
                                           " begin acc := 0; Step(n); Result := acc; end; begin WriteLn(Sum(10)); end.", "55\n"},
      {"string index assignment", "var s: string; begin s := 'abc'; s[2] := 'X'; WriteLn(s); end.", "aXc\n"},
      {"repeat until with break", "var i: Integer; begin i := 0; repeat Inc(i); if i = 3 then Break; until i > 10; WriteLn(i); end.", "3\n"},
      {"procedural variables and sets", "type TF = function(x: Integer): Integer; var f: TF; s: set of Char;"
                                        " function Twice(x: Integer): Integer; begin Result := x * 2; end;"
                                        " function Apply(g: TF; v: Integer): Integer; begin Result := g(v); end;"
                                        " begin f := Twice; WriteLn(f(5), ' ', Apply(@Twice, 7)); s := ['a', 'b']; Include(s, 'c'); Exclude(s, 'a');"
                                        " WriteLn('a' in s, ' ', 'c' in s); end.", "10 14\nFALSE TRUE\n"},
      {"var argument of an array element survives a resize", "var a: array of Integer; procedure P(var x: Integer); begin SetLength(a, 0); x := 7; end;"
                                                             " begin SetLength(a, 3); P(a[1]); WriteLn(Length(a)); end.", "ERROR: test(1:114): Range check error: index 1 outside 0..-1"},
      {"utf-8 byte texts", "var b: string; begin b := UTF8Encode('zł'); WriteLn(Length(b), ' ', UTF8Decode(b) = 'zł', ' ', FormatCurr('0.00', 2.5)); end.",
       "3 TRUE 2.50\n"},
      {"halt ends the script without an error", "begin WriteLn('a'); Halt; WriteLn('b'); end.", "a\n"},
      {"string compare is case-sensitive", "begin WriteLn('a' = 'A', ' ', SameText('a', 'A')); end.", "FALSE TRUE\n"},
  };
  runCases(cases);
}

// Basic dialect rules: & concatenates, ByVal copies, ByRef aliases, loops and Exit, objects and
// Nothing, Try/Catch matching by class, compound assignment and line continuation.
TEST(Language, BasicCases) {
  static const Case cases[] = {
      {"concatenation and arithmetic", "Dim a\na = 5\nWriteLn \"a=\" & a + 1\n", "a=6\n"},
      {"byval and byref", "Sub P(ByVal a, ByRef b)\n a = a + 1\n b = b + 1\nEnd Sub\nDim x, y\nx = 1 : y = 1\nP x, y\nWriteLn x & \",\" & y\n", "1,2\n"},
      {"exit function and return", "Function F(n)\n If n > 2 Then\n  Return n * 10\n End If\n F = -1\n Exit Function\n F = 99\nEnd Function\nWriteLn F(3) & \" \" & F(1)\n", "30 -1\n"},
      {"for step down", "Dim s, i\ns = \"\"\nFor i = 5 To 1 Step -2\n s = s & i\nNext i\nWriteLn s\n", "531\n"},
      {"exit for", "Dim i\nFor i = 1 To 10\n If i = 4 Then Exit For\nNext\nWriteLn i\n", "4\n"},
      {"objects with New and Is Nothing", "Dim sl\nSet sl = New TStringList\nsl.Add \"a\"\nWriteLn sl.Count & \" \" & (sl Is Nothing)\nsl = Nothing\nWriteLn sl Is Nothing\n", "1 False\nTRUE\n"},
      {"catch by class", "Try\n Throw New EConvertError(\"bad\")\nCatch e As EDivByZero\n WriteLn \"div\"\nCatch e As Exception\n WriteLn \"any \" & e.Message\nEnd Try\n", "any bad\n"},
      {"compound assignment", "Dim s\ns = \"a\"\ns &= \"b\"\nDim n\nn = 2\nn += 3\nWriteLn s & n\n", "ab5\n"},
      {"dim as new", "Dim sl As New TStringList\nsl.Add \"x\"\nWriteLn sl.Count\n", "1\n"},
      {"line continuation and comments", "Dim a ' a comment\na = 1 + _\n  2\nRem another comment\nWriteLn a\n", "3\n"},
  };
  runCases(cases, Language::Basic);
}

TEST(Language, CompileErrorsCarryPosition) {
  struct ErrCase {
    const char* src;
    const char* message;
    int line, col;
  };
  static const ErrCase cases[] = {
      {"begin\n  x := 1;\nend.", "Undeclared identifier: 'x'", 2, 3},
      {"var a: Integer;\nbegin\n  a := 1\n  a := 2;\nend.", "';' expected", 4, 3},
      {"begin\n  WriteLn('abc);\nend.", "Unterminated string", 2, 11},
      {"begin\n  if True then\n", "Expression expected but end of file found", 3, 1},
      {"procedure P;\nbegin\n  Break;\nend;\nbegin end.", "Break outside a loop", 3, 3},
      {"uses NoSuchUnit;\nbegin end.", "Unit 'NoSuchUnit' not found", 1, 6},
      {"procedure X; forward;\nbegin end.", "Unsatisfied forward declaration", 1, 11},
      {"begin\n  { never closed\nend.", "Unterminated comment", 2, 3},
      {"begin\n  a ? b;\nend.", "Illegal character '?'", 2, 5},
  };
  for (const ErrCase& c : cases) {
    SCOPED_TRACE(c.src);
    Engine e;
    // A fresh engine per case, with a unit name, so unitName can be checked and no earlier error
    // is left over.
    e.addUnit(QString::fromUtf8(c.src), Language::Pascal, QStringLiteral("u1.pas"));
    ASSERT_FALSE(e.compile());
    const ScriptError& err = e.lastError();
    EXPECT_TRUE(err.compileError);
    EXPECT_TRUE(err.message.contains(QString::fromUtf8(c.message))) << err.message.toStdString();
    EXPECT_EQ(err.unitName, QStringLiteral("u1.pas"));
    EXPECT_EQ(err.line, c.line);
    EXPECT_EQ(err.col, c.col);
  }
}

// A constant expression is evaluated while the unit is read; a name in it that
// is not declared (inside a call or an operation, not only on its own) is a
// compile error, never an evaluation through an unbound name.
TEST(Language, UndeclaredNamesInConstantExpressions) {
  struct Case {
    const char* src;
    Language lang;
    const char* message;
  };
  static const Case cases[] = {
      {"const N = Foo(2) + 1;\nbegin end.", Language::Pascal, "Undeclared identifier: 'Foo'"},
      {"const N = 1 + Bar;\nbegin end.", Language::Pascal, "Undeclared identifier: 'Bar'"},
      {"var a: array[0..Foo(1)] of Integer;\nbegin end.", Language::Pascal, "Undeclared identifier: 'Foo'"},
      {"Dim a(Foo(Foo(1)))\n", Language::Basic, "Undeclared identifier: 'Foo'"},
      {"Dim a, b(f(x) x * 0)\n", Language::Basic, "Undeclared identifier"},
      // The routine is declared, but its body is what is being read.
      {"Sub F(x = F)\nEnd Sub\n", Language::Basic, "'F' cannot be called here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    Engine e;
    e.addUnit(QString::fromUtf8(c.src), c.lang);
    ASSERT_FALSE(e.compile());
    EXPECT_TRUE(e.lastError().compileError);
    EXPECT_TRUE(e.lastError().message.contains(QString::fromUtf8(c.message), Qt::CaseInsensitive))
        << e.lastError().message.toStdString();
  }
}

TEST(Language, RunTimeErrorsCarryPositionAndCrossRoutines) {
  Engine e;
  e.addUnit(QStringLiteral("procedure Deep(n: Integer);\nbegin\n  if n = 0 then\n    WriteLn(10 div n)\n  else\n    Deep(n - 1);\nend;\n"
                           "begin\n  Deep(3);\nend."),
            Language::Pascal, QStringLiteral("rt.pas"));
  ASSERT_FALSE(e.compileAndRun());
  const ScriptError& err = e.lastError();
  EXPECT_FALSE(err.compileError);
  EXPECT_EQ(err.className, QStringLiteral("EDivByZero"));
  EXPECT_EQ(err.message, QStringLiteral("Division by zero"));
  EXPECT_EQ(err.unitName, QStringLiteral("rt.pas"));
  EXPECT_EQ(err.line, 4);
  EXPECT_EQ(err.col, 5);

  // A string index outside the text is a range error, not a crash.
  EXPECT_TRUE(run(QStringLiteral("var s: string; begin s := 'ab'; WriteLn(s[3]); end.")).contains(QLatin1String("Range check error")));
  // Member access on nil is a script error.
  EXPECT_TRUE(run(QStringLiteral("var sl: TStringList; begin WriteLn(sl.Count); end.")).contains(QLatin1String("Access violation")));
}

// Inputs built to exhaust the parser or the memory must end in a script error, and ordinary large
// code must still run.
TEST(Language, HostileInputIsRejectedCleanly) {
  // Deep nesting: a compile error, not a stack overflow.
  QString deep = QStringLiteral("begin WriteLn(") + QString(100000, QLatin1Char('(')) + QStringLiteral("1") +
                 QString(100000, QLatin1Char(')')) + QStringLiteral("); end.");
  EXPECT_TRUE(run(deep).contains(QLatin1String("nested too deeply")));
  QString deepBegin = QString(50000, QChar()).fill(QLatin1Char(' '));
  deepBegin = QStringLiteral("begin ").repeated(50000);
  EXPECT_TRUE(run(deepBegin).contains(QLatin1String("nested too deeply")));
  // 5000 nested If blocks hit the same depth limit in the Basic parser.
  QString deepBasic = QStringLiteral("If 1 Then\n").repeated(5000);
  EXPECT_TRUE(run(deepBasic, Language::Basic).contains(QLatin1String("nested too deeply")));
  // A long else-if chain is ordinary code, not hostile nesting.
  QString chain = QStringLiteral("var n: Integer; begin n := 150; ");
  // 200 chained else-if statements must still run and pick branch 150.
  for (int k = 0; k < 200; k++) chain += QStringLiteral("if n = %1 then WriteLn('hit %1') else ").arg(k);
  chain += QStringLiteral("WriteLn('none'); end.");
  EXPECT_EQ(run(chain), QStringLiteral("hit 150\n"));
  // Truncated texts at every length of a small program never crash.
  QString prog = QStringLiteral("program P; var i: Integer; s: string; begin for i := 1 to 3 do begin s := s + IntToStr(i); "
                                "try if i = 2 then raise Exception.Create('x'); except on E: Exception do s := s + E.Message; end; end; WriteLn(s); end.");
  // Every prefix of the program, from empty to one character short, is compiled and run. The
  // results are ignored: the only demand is that none of them crashes the test process.
  for (int n = 0; n < prog.size(); n++) {
    Engine e;
    e.addUnit(prog.left(n), Language::Pascal);
    e.compileAndRun();
  }
  EXPECT_EQ(run(prog), QStringLiteral("12x3\n"));
  QString basicProg = QStringLiteral("Dim i, s\nFor i = 1 To 3\n  If i = 2 Then\n    s = s & \"x\"\n  Else\n    s = s & i\n  End If\nNext\n"
                                     "Select Case s\n  Case \"1x3\"\n    WriteLn \"ok\"\nEnd Select\nTry\n  Throw New Exception(\"e\")\nCatch e\nEnd Try\n");
  for (int n = 0; n < basicProg.size(); n++) {
    Engine e;
    e.addUnit(basicProg.left(n), Language::Basic);
    e.compileAndRun();
  }
  EXPECT_EQ(run(basicProg, Language::Basic), QStringLiteral("ok\n"));
  // Runaway memory use is an error, not an abort.
  EXPECT_TRUE(run(QStringLiteral("var s: string; begin s := DupeString('abc', 1000000000); end.")).contains(QLatin1String("Out of memory")));
  // An enormous but flat script compiles.
  QString big = QStringLiteral("var n: Integer;\nbegin\n") + QStringLiteral("n := n + 1;\n").repeated(100000) + QStringLiteral("WriteLn(n);\nend.");
  EXPECT_EQ(run(big), QStringLiteral("100000\n"));
}

TEST(Language, RecursionDepthIsBounded) {
  Engine e;
  // F calls itself without end. Reaching the call-depth limit raises EStackOverflow in the main
  // block, and G shows the same error caught as an ordinary exception.
  e.addUnit(QStringLiteral("function F(n: Integer): Integer; begin Result := F(n + 1); end;\n"
                           "function G: string; begin try F(0); except on E: Exception do Result := E.ClassName; end; end;\n"
                           "begin F(0); end."),
            Language::Pascal);
  ASSERT_FALSE(e.compileAndRun());
  EXPECT_EQ(e.lastError().className, QStringLiteral("EStackOverflow"));
  EXPECT_TRUE(e.lastError().message.contains(QLatin1String("nested calls")));
  // The engine stays usable, and scripts can catch the error.
  EXPECT_EQ(e.call(QStringLiteral("G")).toString(), QStringLiteral("EStackOverflow"));
}

// stop() is called from a second thread after 100 ms; run() must return false with EScriptStopped
// while the loop never ends by itself.
TEST(Language, RunawayScriptCanBeStopped) {
  Engine e;
  e.addUnit(QStringLiteral("var i: Integer; begin while True do Inc(i); end."), Language::Pascal);
  ASSERT_TRUE(e.compile());
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    e.stop();
  });
  bool ok = e.run();
  stopper.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(e.lastError().className, QStringLiteral("EScriptStopped"));
  // try..except in the script cannot swallow the stop; finally blocks still run.
  Engine e2;
  // The except block must not catch the stop, so "swallowed" never prints, but the finally block
  // still runs and prints "cleanup".
  e2.addUnit(QStringLiteral("var n: Integer; begin try try while True do Inc(n); except WriteLn('swallowed'); end; finally WriteLn('cleanup'); end; end."),
             Language::Pascal);
  ASSERT_TRUE(e2.compile());
  std::thread stopper2([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    e2.stop();
  });
  EXPECT_FALSE(e2.run());
  stopper2.join();
  EXPECT_EQ(e2.host().output, QStringLiteral("cleanup\n"));
}

TEST(Language, TextFilesRoundTrip) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QString path = dir.filePath(QStringLiteral("t.txt"));
  // Rewrite writes two lines, Append adds "third" without a line end, and reading then finds 3
  // lines including the unterminated last one. Reset on a missing file raises EInOutError, which
  // the script catches.
  QString src = QStringLiteral(
                    "var F: TextFile; s, all: string; n: Integer;\n"
                    "begin\n"
                    "  AssignFile(F, '%1'); Rewrite(F); WriteLn(F, 'first ', 1); WriteLn(F, 'zażółć'); CloseFile(F);\n"
                    "  Append(F); Write(F, 'third'); CloseFile(F);\n"
                    "  Reset(F); n := 0; all := '';\n"
                    "  while not Eof(F) do begin ReadLn(F, s); Inc(n); all := all + s + '|'; end;\n"
                    "  CloseFile(F); WriteLn(n, ' ', all);\n"
                    "  AssignFile(F, '%1.missing');\n"
                    "  try Reset(F); except on E: EInOutError do WriteLn('missing'); end;\n"
                    "end.")
                    .arg(path);
  EXPECT_EQ(run(src), QStringLiteral("3 first 1|zażółć|third|\nmissing\n"));
}

// Overloads: both declarations must say so; a plain redeclaration stays an error.
TEST(Language, OverloadsNeedTheDirective) {
  struct Case {
    const char* what;
    const char* source;
  };
  const Case cases[] = {
      {"neither says overload", "procedure P(a: Integer); begin end;\nprocedure P(a: string); begin end;\nbegin end."},
      {"only the second says overload", "procedure P(a: Integer); begin end;\nprocedure P(a: string); overload; begin end;\nbegin end."},
  };
  for (const Case& c : cases) {
    Engine e;
    e.addUnit(QString::fromUtf8(c.source), Language::Pascal, QStringLiteral("o.pas"));
    ASSERT_FALSE(e.compile()) << c.what;
    EXPECT_TRUE(e.lastError().message.contains(QLatin1String("Identifier redeclared: 'P'"))) << c.what;
    EXPECT_EQ(e.lastError().line, 2) << c.what;
  }
}

// {$I file}: the file's text stands where the directive stands, found in the
// unit search path; nesting is bounded and ".." never leaves the folders.
TEST(Language, IncludeDirectives) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto write = [&](const char* name, const char* text) {
    QFile f(dir.filePath(QLatin1String(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  // consts.inc includes more.inc, so nesting works. self.inc includes itself and must stop at the
  // depth limit.
  write("consts.inc", "const Greeting = 'hello';\n{$INCLUDE more.inc}\n");
  write("more.inc", "function Twice(x: Integer): Integer; begin Result := x * 2; end;\n");
  write("self.inc", "{$I self.inc}\n");
  struct Case {
    const char* what;
    const char* source;
    const char* output;  // null: a compile error containing error
    const char* error;
  };
  const Case cases[] = {
      {"nested includes", "{$I consts.inc}\n{$I+}\nbegin WriteLn(Greeting, ' ', Twice(21)); end.", "hello 42\n", nullptr},
      {"missing file", "{$I none.inc}\nbegin end.", nullptr, "Include file not found: 'none.inc'"},
      {"parent folder", "{$I ../consts.inc}\nbegin end.", nullptr, "Include file not found"},
      {"endless recursion", "{$I self.inc}\nbegin end.", nullptr, "nested too deeply"},
  };
  for (const Case& c : cases) {
    Engine e;
    e.setUnitSearchPath({dir.path()});
    e.addUnit(QString::fromUtf8(c.source), Language::Pascal, QStringLiteral("main.pas"));
    if (c.output) {
      ASSERT_TRUE(e.compileAndRun()) << c.what << ": " << e.lastError().toString().toStdString();
      EXPECT_EQ(e.host().output, QString::fromUtf8(c.output)) << c.what;
    } else {
      ASSERT_FALSE(e.compile()) << c.what;
      EXPECT_TRUE(e.lastError().message.contains(QLatin1String(c.error))) << c.what << ": " << e.lastError().toString().toStdString();
    }
  }
}

// ------------------------------------------------------------ script classes

namespace {

// A small class family used by the class cases below.
const char* kCounterUnit = R"(
type
  TCounter = class
  private
    FCount: Integer;
    FLog: string;
    FArr: array of Integer;
    procedure SetCount(V: Integer);
  public
    Rec: record X, Y: Integer; end;
    constructor Create(Start: Integer);
    destructor Destroy; override;
    procedure Add(N: Integer); virtual;
    procedure Take(var Into: Integer);
    function Twice: Integer;
    procedure Forever;
    property Count: Integer read FCount write SetCount;
    property Log: string read FLog;
    property Arr: array of Integer read FArr;
  end;
  TLoud = class(TCounter)
    procedure Add(N: Integer); override;
  end;
constructor TCounter.Create(Start: Integer); begin FCount := Start; SetLength(FArr, 3); end;
destructor TCounter.Destroy; begin WriteLn('bye ', FCount); Free; inherited; end;
procedure TCounter.SetCount(V: Integer); begin FLog := FLog + '[' + IntToStr(V) + ']'; FCount := V; end;
procedure TCounter.Add(N: Integer); begin FCount := FCount + N; end;
procedure TCounter.Take(var Into: Integer); begin Into := FCount; end;
function TCounter.Twice: Integer; begin Result := Count * 2; end;
procedure TCounter.Forever; begin Forever; end;
procedure TLoud.Add(N: Integer); begin inherited Add(N * 10); end;
)";

// Runs one case body after the class unit, so the body can use TCounter and TLoud.
QString runWithCounter(const char* body) {
  return run(QString::fromUtf8(kCounterUnit) + QString::fromUtf8(body));
}

}  // namespace

TEST(ScriptClasses, Behaviour) {
  static const Case cases[] = {
      {"virtual dispatch through a base-typed variable", "var c: TCounter; begin c := TLoud.Create(1); c.Add(2); WriteLn(c.Count); end.", "21\n"},
      {"property setter runs, getter reads the field", "var c: TCounter; begin c := TCounter.Create(0); c.Count := 5; c.Count := c.Count + 1; WriteLn(c.Log, c.Twice); end.",
       "[5][6]12\n"},
      {"var parameter of a method", "var c: TCounter; n: Integer; begin c := TCounter.Create(7); c.Take(n); WriteLn(n); end.", "7\n"},
      {"record and array fields change in place", "var c: TCounter; begin c := TCounter.Create(0); c.Rec.X := 4; c.Arr[1] := 9; WriteLn(c.Rec.X, c.Arr[1], Length(c.Arr)); end.",
       "493\n"},
      {"destructor that frees Self again runs once", "var c: TCounter; begin c := TLoud.Create(3); c.Free; c.Free; WriteLn('done'); end.", "bye 3\ndone\n"},
      {"FreeAndNil runs the destructor", "var c: TCounter; begin c := TCounter.Create(4); FreeAndNil(c); WriteLn(Assigned(c)); end.", "bye 4\nFALSE\n"},
      {"with on a script object", "var c: TCounter; begin c := TCounter.Create(2); with c do begin Add(3); WriteLn(Count, Twice); end; end.", "510\n"},
      {"class reference and ClassType", "var c: TCounter; k: TClass; begin c := TLoud.Create(0); k := c.ClassType; WriteLn(k.ClassName, ' ', c.ClassParent.ClassName); end.",
       "TLoud TCounter\n"},
      {"nil object: Free is safe, a method is an access violation", "var c: TCounter; begin c.Free; c.Add(1); end.",
       "ERROR: test(32:32): Access violation: 'Add' used on a nil object"},
      {"field of a freed object", "var c: TCounter; begin c := TCounter.Create(1); c.Free; WriteLn(c.Twice); end.",
       "ERROR: test(32:57): Access violation: object of class TCounter used after Free"},
      {"read-only property", "var c: TCounter; begin c := TCounter.Create(1); c.Log := 'x'; end.",
       "ERROR: test(32:49): Property 'Log' of class TCounter cannot be assigned"},
      {"a class deriving from a host class overrides a host method",
       "type TUpper = class(TStringList) Added: Integer; function Add(const S: string): Integer; override; end;\n"
       "function TUpper.Add(const S: string): Integer; begin Added := Added + 1; Result := inherited Add(UpperCase(S)); end;\n"
       "var l: TUpper; begin l := TUpper.Create; l.Add('ab'); l.Add('c'); WriteLn(l[0], l[1], l.Count, l.Added, l is TStringList); l.Free; end.",
       "ABC22TRUE\n"},
      {"an exception class with a field of its own",
       "type EMine = class(Exception) Code: Integer; end;\n"
       "var e: EMine; begin try e := EMine.Create('boom'); e.Code := 5; raise e; except on x: EMine do WriteLn(x.Message, x.Code); end; end.",
       "boom5\n"},
      {"overloaded constructors and methods",
       "type TP = class X: Integer; constructor Create; overload; constructor Create(AX: Integer); overload;\n"
       "  function Show(const S: string): string; overload; function Show(N: Integer): string; overload; end;\n"
       "constructor TP.Create; begin X := -1; end;\n"
       "constructor TP.Create(AX: Integer); begin X := AX; end;\n"
       "function TP.Show(const S: string): string; begin Result := 's' + S; end;\n"
       "function TP.Show(N: Integer): string; begin Result := 'n' + IntToStr(N + X); end;\n"
       "var a, b: TP; begin a := TP.Create; b := TP.Create(5); WriteLn(a.X, b.X, a.Show('q'), b.Show(1)); end.",
       "-15sqn6\n"},
      {"a method as the handler of a host event",
       "type TWatch = class N: Integer; L: TStringList; constructor Create; procedure Changed(Sender: TObject); end;\n"
       "constructor TWatch.Create; begin L := TStringList.Create; L.OnChange := Changed; end;\n"
       "procedure TWatch.Changed(Sender: TObject); begin N := N + 1; end;\n"
       "var w: TWatch; begin w := TWatch.Create; w.L.Add('a'); w.L.Add('b'); WriteLn(w.N); end.",
       "2\n"},
  };
  // SCOPED_TRACE tags any mismatch with the case name; the output comparison is exact, including
  // error texts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runWithCounter(c.src).toStdString(), c.out);
  }
}

// Class declaration errors, each expected at the exact line and column of the member or name at
// fault.
TEST(ScriptClasses, CompileErrors) {
  struct ErrCase {
    const char* src;
    const char* message;
    int line, col;
  };
  static const ErrCase cases[] = {
      {"type TA = class\n  procedure P; override;\nend;\nbegin end.", "no method in an ancestor class to be overridden", 2, 13},
      {"type TA = class\n  procedure P;\nend;\nprocedure TA.Q;\nbegin end;\nbegin end.", "Method 'Q' is not declared in class TA", 4, 14},
      {"type TA = class\n  procedure P;\nend;\nbegin end.", "Unsatisfied forward declaration: 'TA.P'", 2, 13},
      {"type TA = class;\n  TB = class end;\nbegin end.", "Forward class declaration not resolved: 'TA'", 1, 6},
      {"type TA = class\n  property X: Integer read FX;\nend;\nbegin end.", "Undeclared identifier: 'FX'", 2, 12},
      {"type TA = class\n  F: Integer;\n  procedure F;\nend;\nbegin end.", "Duplicate identifier 'F'", 3, 13},
      {"procedure P;\nbegin\n  inherited;\nend;\nbegin end.", "'inherited' can only be used in a method", 3, 3},
      {"type TA = class\n  procedure P(a: Integer);\nend;\nprocedure TA.P(a, b: Integer);\nbegin end;\nbegin end.", "differs from previous declaration", 4, 11},
      {"type TA = class\n  procedure P; virtual; abstract;\nend;\nprocedure TA.P;\nbegin end;\nbegin end.", "Abstract method 'TA.P' cannot have a body", 4, 14},
      {"type TA = class(TNoSuch)\nend;\nbegin end.", "Undeclared class: 'TNoSuch'", 1, 6},
      {"type TA = class\n  procedure P;\n  procedure P(a: Integer);\nend;\nbegin end.", "overloaded methods need \"overload\"", 3, 13},
      {"type TA = class\n  procedure P; overload;\n  procedure P(a: Integer); overload;\nend;\nprocedure TA.P(a: string);\nbegin end;\nbegin end.",
       "No overload of 'TA.P' is declared with these parameters", 5, 14},
  };
  for (const ErrCase& c : cases) {
    SCOPED_TRACE(c.src);
    Engine e;
    e.addUnit(QString::fromUtf8(c.src), Language::Pascal, QStringLiteral("u1.pas"));
    ASSERT_FALSE(e.compile());
    const ScriptError& err = e.lastError();
    EXPECT_TRUE(err.message.contains(QString::fromUtf8(c.message))) << err.message.toStdString();
    EXPECT_EQ(err.line, c.line);
    EXPECT_EQ(err.col, c.col);
  }
}

TEST(ScriptClasses, HostileMethodsEndInScriptErrors) {
  // A method calling itself forever, and a constructor that builds its own class.
  EXPECT_TRUE(runWithCounter("var c: TCounter; begin c := TCounter.Create(0); c.Forever; end.").contains(QLatin1String("Stack overflow")));
  // The constructor creates its own class again without end, which must run out as a stack
  // overflow, not crash.
  EXPECT_TRUE(run(QStringLiteral("type TA = class constructor Create; end;\n"
                                 "constructor TA.Create; begin TA.Create; end;\n"
                                 "begin TA.Create; end."))
                  .contains(QLatin1String("Stack overflow")));
  // A hierarchy thousands of classes deep is refused.
  QString chain = QStringLiteral("type C0 = class F0: Integer; end;\n");
  // Builds C0..C2999, each deriving from the one before, so the chain is 3000 classes deep and
  // must be refused.
  for (int i = 1; i < 3000; i++) chain += QStringLiteral("C%1 = class(C%2) F%1: Integer; end;\n").arg(i).arg(i - 1);
  EXPECT_TRUE(run(chain + QStringLiteral("begin end.")).contains(QLatin1String("Class hierarchy too deep")));
  // A method looping forever ends with the host's stop.
  Engine e;
  // The endless loop runs inside a method of a script object; the stop from another thread must
  // still end it with EScriptStopped.
  e.addUnit(QStringLiteral("type TA = class procedure Spin; end;\n"
                           "procedure TA.Spin; var i: Integer; begin while True do Inc(i); end;\n"
                           "begin TA.Create.Spin; end."),
            Language::Pascal);
  ASSERT_TRUE(e.compile());
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    e.stop();
  });
  EXPECT_FALSE(e.run());
  stopper.join();
  EXPECT_EQ(e.lastError().className, QStringLiteral("EScriptStopped"));
}

TEST(ScriptClasses, HostCodeSeesScriptMembers) {
  // Host callables of a script class (what the window and the libraries use
  // on objects they are handed): constructor, property, indexed property, method.
  Engine e;
  e.addUnit(QString::fromUtf8(kCounterUnit) + QStringLiteral(R"(
type TList2 = class
  private FData: array[0..3] of string;
    function Get(I: Integer): string;
    procedure Put(I: Integer; const V: string);
  public property Items[I: Integer]: string read Get write Put; default;
end;
function TList2.Get(I: Integer): string; begin Result := FData[I]; end;
procedure TList2.Put(I: Integer; const V: string); begin FData[I] := V + '!'; end;
function Make: TCounter; begin Result := TLoud.Create(1); end;
function MakeList: TList2; begin Result := TList2.Create; end;
begin end.)"),
            Language::Pascal);
  ASSERT_TRUE(e.compileAndRun()) << e.lastError().toString().toStdString();
  Value c = e.call(QStringLiteral("Make"));
  Object* o = c.obj();
  ASSERT_NE(o, nullptr);
  // Member lookup ignores case, so "add" finds Add. Args takes a pointer and a count, here one
  // argument of 2; through TLoud's override, Count becomes 1 + 2 * 10 = 21.
  const Member* add = o->classInfo->find(QStringLiteral("add"));
  Value two(2);
  add->method(e, o, Args(&two, 1));  // TLoud.Add: 1 + 2 * 10
  const Member* count = o->classInfo->find(QStringLiteral("count"));
  EXPECT_EQ(count->get(e, o).toInt(), 21);
  // Setting through the host still runs the script setter SetCount, so Log shows "[5]".
  count->set(e, o, Value(5));
  EXPECT_EQ(o->classInfo->find(QStringLiteral("log"))->get(e, o).toString(), QStringLiteral("[5]"));

  Value list = e.call(QStringLiteral("MakeList"));
  Object* l = list.obj();
  // The default property is Items; the script Put stores V + '!', so writing "b" at index 1 reads
  // back "b!".
  const Member* items = l->classInfo->defaultProp();
  ASSERT_NE(items, nullptr);
  Value idx(1);
  items->iset(e, l, Args(&idx, 1), Value(QStringLiteral("b")));
  EXPECT_EQ(items->iget(e, l, Args(&idx, 1)).toString(), QStringLiteral("b!"));
  // Calls the script constructor with TLoud's class info and 2. The result is a new TLoud with
  // Count 2, held in a Value while it is checked.
  Object* built = o->classInfo->find(QStringLiteral("create"))->ctor(e, o->classInfo, Args(&two, 1));
  Value keep(built);
  EXPECT_EQ(built->classInfo->name, QStringLiteral("TLoud"));
  EXPECT_EQ(built->classInfo->find(QStringLiteral("count"))->get(e, built).toInt(), 2);

  // A method kept as an event handler is called by the host with its object.
  Engine h;
  h.addUnit(QStringLiteral("type TNotify = procedure(Sender: TObject) of object;\n"
                           "TA = class N: Integer; procedure Hit(Sender: TObject); end;\n"
                           "procedure TA.Hit(Sender: TObject); begin N := N + 10; if Sender = nil then Halt; end;\n"
                           "var a: TA; handler: TNotify;\n"
                           "begin a := TA.Create; handler := a.Hit; end."),
            Language::Pascal);
  ASSERT_TRUE(h.compileAndRun()) << h.lastError().toString().toStdString();
  Value handler, a;
  // Both the method pointer and its object are read from script globals after the main block has
  // run.
  ASSERT_TRUE(h.getGlobal(QStringLiteral("handler"), handler));
  ASSERT_TRUE(h.getGlobal(QStringLiteral("a"), a));
  h.callRoutine(handler, {a});
  // Hit added 10 to N, the first and only field of TA.
  EXPECT_EQ(a.obj()->fields[0].toInt(), 10);
  // Halt inside the handler ends the handler with a script error.
  try {
    // A nil Sender makes Hit call Halt, which the host call must see as a ScriptError of class
    // EScriptHalt.
    h.callRoutine(handler, {Value(static_cast<Object*>(nullptr))});
    ADD_FAILURE() << "Halt did not end the handler";
  } catch (const ScriptError& err) {
    EXPECT_EQ(err.className, QStringLiteral("EScriptHalt"));
  }
}

namespace {
// Live Probe count, raised in the constructor and lowered in the destructor, so the test can see
// when script-held host objects are destroyed.
int gProbesAlive = 0;
struct Probe : Object {
  explicit Probe(const ClassInfo* c) : Object(c) { gProbesAlive++; }
  ~Probe() override { gProbesAlive--; }
};
}  // namespace

TEST(ScriptClasses, ObjectsOutlivingTheirProgram) {
  // Build makes two TNode objects that point at each other, each holding a Probe; running it twice
  // leaves two unreachable cycles with 4 Probes. Make adds a fifth Probe, held by the host's
  // TNode.
  const QString cycle = QStringLiteral(
      "type TNode = class Other: TNode; P: TProbe; end;\n"
      "var keep: TNode;\n"
      "procedure Build; var a, b: TNode; begin a := TNode.Create; b := TNode.Create; a.Other := b; b.Other := a;"
      " a.P := TProbe.Create; b.P := TProbe.Create; end;\n"
      "function Make: TNode; begin Result := TNode.Create; Result.P := TProbe.Create; end;\n"
      "type TNotify = procedure of object; TB = class procedure Ping; end;\n"
      "procedure TB.Ping; begin WriteLn('ping'); end;\n"
      "function Handler: TNotify; begin Result := TB.Create.Ping; end;\n"
      "begin Build; Build; end.");
  {
    Engine e;
    // TProbe is a host class whose constructor builds a Probe, so each script TProbe.Create is
    // counted.
    e.registerClass(QStringLiteral("TProbe")).constructor([](Engine&, const ClassInfo* c, Args) { return new Probe(c); });
    e.addUnit(cycle, Language::Pascal);
    ASSERT_TRUE(e.compileAndRun()) << e.lastError().toString().toStdString();
    EXPECT_EQ(gProbesAlive, 4);  // two cycles the script let go of without Free
    // The host keeps an object and then replaces the program.
    Value held = e.call(QStringLiteral("Make"));
    Value handler = e.call(QStringLiteral("Handler"));
    EXPECT_EQ(held.obj()->classInfo->name, QStringLiteral("TNode"));
    // clear() drops the whole program before a new one is compiled; values the host still holds
    // must stay usable afterwards.
    e.clear();
    e.addUnit(QStringLiteral("begin end."), Language::Pascal);
    ASSERT_TRUE(e.compileAndRun());
    // Its class went with the old program: it is a plain TObject now, without fields.
    EXPECT_EQ(held.obj()->classInfo->name, QStringLiteral("TObject"));
    // Losing its script class empties the object's fields, which releases its Probe too. Together
    // with the broken cycles, this brings the count from 5 to 0.
    EXPECT_TRUE(held.obj()->fields.empty());
    // A method it kept as a handler does nothing now.
    EXPECT_TRUE(e.callRoutine(handler, {}).isNull());
    EXPECT_EQ(gProbesAlive, 0);  // the cycles were broken with the old program
  }
  EXPECT_EQ(gProbesAlive, 0);
}
