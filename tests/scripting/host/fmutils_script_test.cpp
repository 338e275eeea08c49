// The text, file and validation functions as scripts call them through
// TKelFMUtils: values in and out, a script TStringList filled by FileList,
// byte strings, a zip progress routine, and errors reaching the script.
#include "scripting/host/kelvclinterpreter.h"
#include "hostcases.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

// Readable failures: texts printed as UTF-8.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

using namespace vkp;

namespace {

// Three one-byte files: the '*.txt' mask in Files takes a.txt and b.TXT, so it matches without
// case, and c.xml is left for the zip round trip to find.
TEST(FmUtilsScript, FunctionsAnswerScripts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char *name : {"a.txt", "b.TXT", "c.xml"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    TKelVCLInterpreter h;
    // The script is compiled once and its functions are called one by one below; Steps is script
    // state filled by OnZip, which ZIPFolder gets as its progress routine with '!' passed back in
    // Obj.
    h.ScripterLoadFromCode(QStringLiteral(R"(
uses KelFMUtils;
var Steps: string;
procedure OnZip(Archive: string; Position, Max: Integer; Obj: string);
begin
  Steps := Steps + IntToStr(Position) + '/' + IntToStr(Max) + Obj + ' ';
end;
function Valid: string;
begin
  Result := BoolToStr(TKelFMUtils.RegEXPAutp('#NIP#', 'PL 526-025-09-95', 'PL')) +
            BoolToStr(TKelFMUtils.RegEXPAutp('#PESEL#', '44051401358')) +
            BoolToStr(TKelFMUtils.RegEXPAutp('^\d+$', '123')) +
            BoolToStr(TKelFMUtils.isEmail('jan@x.pl')) + BoolToStr(TKelFMUtils.isPhone('+48 600'));
end;
function Words: string;
begin
  Result := TKelFMUtils.waluta_slownie(2.02) + '|' + TKelFMUtils.waluta_slownie(2.02, 'PLN', True) + '|' +
            TKelFMUtils.MSL(5, 'plik', 'pliki', 'plików');
end;
function Colors: string;
begin
  Result := IntToStr(TKelFMUtils.StrToColor('#FF0000')) + ' ' + TKelFMUtils.ColorToRGBColor(TKelFMUtils.StrToColor('clRed'));
end;
function Crypt: string;
begin
  Result := TKelFMUtils.SimpleDecrypt(TKelFMUtils.SimpleCrypt('zażółć', 'k'), 'k') + '|' +
            TKelFMUtils.SimpleDecryptH(TKelFMUtils.SimpleCryptH('gęś', 'p'), 'p') + '|' +
            TKelFMUtils.SimpleEncodeHexStr(TKelFMUtils.SimpleCrypt('abc', 'k'));
end;
function Files(Path: string): string;
var L: TStringList;
begin
  L := TStringList.Create;
  L.Add('stale');
  TKelFMUtils.FileList(L, Path, '*.txt');
  Result := IntToStr(L.Count) + ' ' + ExtractFileName(L[0]) + ' ' + ExtractFileName(L[1]);
  L.Free;
end;
function Zip(Path: string): string;
begin
  Steps := '';
  TKelFMUtils.ZIPFolder(Path + '/out.zip', Path, False, @OnZip, '!');
  TKelFMUtils.UnzipFile(Path + '/out.zip', Path + '/back');
  Result := Steps + BoolToStr(TKelFMUtils.FileExists(Path + '/back/c.xml'));
end;
function BadColor: string;
begin
  try
    TKelFMUtils.StrToColor('nocolour');
    Result := 'no error';
  except
    Result := 'error';
  end;
end;
)"));
    ASSERT_TRUE(h.CompileAndRun(true));
    // Calls a script function by name and gives its result as text; args default to none.
    auto call = [&h](const char *f, std::vector<script::Value> args = {}) {
        return h.RunFunctionIfExists(QString::fromLatin1(f), std::move(args)).toString();
    };
    // Valid: the NIP check with 'PL' passes, the PESEL check gives 0, and the regular expression,
    // e-mail and phone checks pass.
    EXPECT_EQ(call("Valid"), QStringLiteral("-10-1-1-1")); // BoolToStr writes True as -1
    // waluta_slownie with True writes the grosze as 02/100 instead of words; MSL picks the third
    // form for 5.
    EXPECT_EQ(call("Words"), QStringLiteral("dwa złote dwa grosze|dwa złote 02/100|plików"));
    // '#FF0000' gives 255, so red is the lowest byte; 'clRed' comes back as the same colour
    // written #ff0000 in lower case.
    EXPECT_EQ(call("Colors"), QStringLiteral("255 #ff0000"));
    // The first two parts round-trip Polish letters through each cipher pair; the hex of 'abc'
    // under key 'k' pins the exact bytes, so any change to SimpleCrypt shows here.
    EXPECT_EQ(call("Crypt"), QStringLiteral("zażółć|gęś|2633660A0908"));
    // 'stale' is gone and only two names remain, so FileList replaces the list's lines rather than
    // adding to them.
    EXPECT_EQ(call("Files", {script::Value(dir.path())}), QStringLiteral("2 a.txt b.TXT"));
    // OnZip runs three times, positions 0, 1 and 2 against Max 2, each with '!' from Obj; the
    // final -1 is c.xml found after unzipping into back.
    EXPECT_EQ(call("Zip", {script::Value(dir.path())}), QStringLiteral("0/2! 1/2! 2/2! -1"));
    // An unknown colour name raises an exception, which the script's own try/except catches.
    EXPECT_EQ(call("BadColor"), QStringLiteral("error"));
}

// The functions with var/out arguments write back into the script's
// variables; the stream functions take and hand out script streams.
TEST(FmUtilsScript, VarOutAndStreamFunctions)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TKelVCLInterpreter h;
    // DecodeSymbols, worked: '0042' under #4L# gives N = '42' without leading zeros, #M# and #Y#
    // give 11 and 2023, and D, which the pattern doesn't use, comes back empty; '42' is not four
    // digits, so the second call is False and clears N.
    h.ScripterLoadFromCode(QStringLiteral(R"(
uses KelFMUtils;
function VarOut: string;
var N, Y, M, D, S1, S2: string; A, R, G, B: Integer; ok: Boolean;
begin
  N := 'old'; D := 'old';
  ok := TKelFMUtils.DecodeSymbols('FV/0042/11/2023', 'FV/#4L#/#M#/#Y#', N, Y, M, D);
  Result := BoolToStr(ok) + ' ' + N + ' ' + Y + ' ' + M + ' [' + D + ']';
  ok := TKelFMUtils.DecodeSymbols('FV/42/11/2023', 'FV/#4L#/#M#/#Y#', N, Y, M, D);
  Result := Result + ' ' + BoolToStr(ok) + ' [' + N + ']';
  S1 := 'Długa 5 m. 7'; S2 := '';
  TKelFMUtils.ExplodeStreetData(S1, S2);
  Result := Result + ' ' + S1 + '|' + S2;
  TKelFMUtils.ColorToRGB($80102030, A, R, G, B);
  Result := Result + Format(' %d,%d,%d,%d', [A, R, G, B]);
  A := -1;
  TKelFMUtils.ColorToRGB($00302010, R, G, B);
  Result := Result + Format(' %d,%d,%d,%d', [A, R, G, B]);
end;
function Streams(Path: string): string;
var M, Back: TMemoryStream; L: TStringList;
begin
  M := TMemoryStream.Create;
  M.Write(Chr($EF) + Chr($BB) + Chr($BF), 3);
  M.WriteString('zażółć');
  M.Position := 2;
  Result := TKelFMUtils.ReadTextStream(M) + ' ' + IntToStr(M.Position);
  Result := Result + ' ' + BoolToStr(TKelFMUtils.SaveStreamToFile(M, Path + '/s.txt')) + ' ' + IntToStr(TKelFMUtils.FileSize(Path + '/s.txt'));
  M.Clear;
  M.Write(TKelFMUtils.SimpleCrypt('tajne', 'k'));
  Back := TKelFMUtils.SimpleDecrypt(M, 'k');
  Result := Result + ' ' + Back.ReadString(100) + ' ' + BoolToStr(TKelFMUtils.SimpleDecrypt(M, 'x') = nil);
  Back := TKelFMUtils.Base64Stream(TKelFMUtils.StreamToBase64(M));
  Result := Result + ' ' + BoolToStr(Back.Size = M.Size) + ' ' + IntToStr(Back.Position);
  L := TStringList.Create;
  L.Add('stale');
  TKelFMUtils.LoadLinesFromFile(Path + '/s.txt', L);
  Result := Result + ' ' + IntToStr(L.Count) + ':' + L[0];
  try
    TKelFMUtils.ReadTextStream(L);
  except
    on E: Exception do Result := Result + ' ' + E.ClassName;
  end;
end;
)"));
    ASSERT_TRUE(h.CompileAndRun(true));
    // ColorToRGB, worked: the four-out form reads $80102030 from the top byte down, A 128, R 16, G
    // 32, B 48; the three-out form reads $00302010 from the bottom byte up, R 16, G 32, B 48,
    // leaving A at -1. ExplodeStreetData keeps 'Długa' in S1 and moves '5 m. 7' to S2.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("VarOut"), {}).toString(),
              QStringLiteral("-1 42 2023 11 [] 0 [] Długa|5 m. 7 128,16,32,48 -1,16,32,48"));
    // Streams, worked: the BOM's 3 bytes plus 10 for 'zażółć' make 13; ReadTextStream skips the
    // BOM and gives the whole text though Position is 2, leaving Position at 2, and
    // SaveStreamToFile writes all 13. A wrong key makes SimpleDecrypt give nil, the Base64 copy
    // has M's size at position 0, LoadLinesFromFile drops 'stale' and the BOM, and a string list
    // passed as a stream raises EInvalidCast.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Streams"), {script::Value(dir.path())}).toString(),
              QStringLiteral("zażółć 2 -1 13 tajne -1 -1 0 1:zażółć EInvalidCast"));
}

// Each row is the body of a function that sets Result, with L and L2 two
// fresh string lists, P a temporary folder (with a trailing separator) and
// J(L) a list's lines joined by "|"; beside it the text it must give.
const vkp::test::THostCase kListAndNumberCases[] = {
    {"CorrectDDS2S drops the trailing zeros", "Result := TKelFMUtils.CorrectDDS2S('12,500', 3) + ' ' + TKelFMUtils.CorrectDDS2S('abc', 2)", "12.5 0"},
    {"CleanDDInt writes four decimals at most", "Result := TKelFMUtils.CleanDDInt(2.5) + ' ' + TKelFMUtils.CleanDDInt(3) + ' ' + TKelFMUtils.CleanDDInt(0.12345)", "2.5 3 0.1235"},
    {"TestDDValue compares at four decimals",
     "Result := BoolToStr(TKelFMUtils.TestDDValue(1.00001, 1.00004, '=', 0), True) + BoolToStr(TKelFMUtils.TestDDValue(1, 2, '=>', 0), True) + "
     "BoolToStr(TKelFMUtils.TestDDValue(2, 1, '>', 0), True) + BoolToStr(TKelFMUtils.TestDDValue(1, 1, '<>'), True)",
     "TrueFalseTrueFalse"},
    {"Random counts lMax values from lMin", "Result := IntToStr(TKelFMUtils.Random(0, 1)) + ' ' + IntToStr(TKelFMUtils.Random(7, 0))", "0 7"},
    {"MinS, MinL and MinD", "Result := FloatToStr(TKelFMUtils.MinS(2.5, 1.5)) + ' ' + IntToStr(TKelFMUtils.MinL(-3, 2)) + ' ' + FloatToStr(TKelFMUtils.MinD(0.2, 0.1))", "1.5 -3 0.1"},
    {"BigInt adds and compares digit texts of any length",
     "Result := TKelFMUtils.BigInt('ADD', '99999999999999999999', '1') + ' ' + TKelFMUtils.BigInt('<', '9', '10') + TKelFMUtils.BigInt('>=', '007', '7') + "
     "'[' + TKelFMUtils.BigInt('mul', '2', '3') + ']'",
     "100000000000000000000 11[]"},
    {"ExplodeStr fills the list, with or without empty parts",
     "L.Add('old'); TKelFMUtils.ExplodeStr(L, 'a;b;;c;', ';', False); Result := J(L); TKelFMUtils.ExplodeStr(L, 'a;b;;c;', ';', True); Result := Result + ' ' + J(L)",
     "a|b|c a|b||c"},
    {"ExplodeStr1 is ExplodeStr", "TKelFMUtils.ExplodeStr1(L, '#a', '#', True); Result := IntToStr(L.Count) + J(L)", "2|a"},
    {"ExplodeStr pair form appends keys and values side by side",
     "L.Add('k0'); L2.Add('v0'); TKelFMUtils.ExplodeStr(L, L2, 'a=1;B=2;c', ';', '=', True, False, False); Result := J(L) + ' ' + J(L2) + ' ';"
     "L.Clear; L2.Clear; TKelFMUtils.ExplodeStr(L, L2, 'x=''a;b'';y=2', ';', '=', False, True, True); Result := Result + J(L) + ' ' + J(L2)",
     "k0|a|b|c v0|1|2| x|y a;b|2"},
    {"ExplodeStrExt splits a CSV line with doubled quotes",
     "TKelFMUtils.ExplodeStrExt(L, '1;\"Mleko \"\"2%\"\"\";5,00', ';', True, '\"', True); Result := J(L);"
     "TKelFMUtils.ExplodeStrExt(L, 'x, y', '@all+space@', False, '', False); Result := Result + ' ' + J(L)",
     "1|Mleko \"2%\"|5,00 x|y"},
    {"FindValueInL finds a trimmed key=value line",
     "L.Add('a=1'); L.Add(' B = 2 '); L.Add('=3'); Result := TKelFMUtils.FindValueInL('b', L, 'd') + TKelFMUtils.FindValueInL('', L, 'd') + "
     "TKelFMUtils.FindValueInL('c', L, 'd') + TKelFMUtils.FindValueInL('a', nil, 'n')",
     "2ddn"},
    {"FindValueInLL looks a name up in one list and answers from the other",
     "L.Add('x'); L.Add('y'); L2.Add('1'); L2.Add('2'); Result := TKelFMUtils.FindValueInLL('Y', L, L2, 'd') + TKelFMUtils.FindValueInLL('z', L, L2, 'd') + "
     "TKelFMUtils.FindValueInLL('x', L, nil, 'n')",
     "2dn"},
    {"ClearStringList frees the lines' objects and empties the list",
     "O := TStringList.Create; O.Add('x'); L.AddObject('a', O); L.AddObject('b', nil); TKelFMUtils.ClearStringList(L); Result := IntToStr(L.Count) + St(O)",
     "0F"},
    {"ReplaceString1 makes one pass, ReplaceString repeats",
     "Result := TKelFMUtils.ReplaceString1('&amp;amp;', '&AMP;', '&') + ' ' + TKelFMUtils.ReplaceString('&amp;amp;', '&amp;', '&')", "&amp; &"},
    {"StringToItem and ItemToString keep line breaks on one line",
     "Result := TKelFMUtils.StringToItem('a' + #13#10 + 'b'); Result := Result + ' ' + IntToStr(Length(TKelFMUtils.ItemToString('a#13#10B')))", "a#13#10b 4"},
    {"URLExtractFilePath and URLExtractFileExt",
     "Result := TKelFMUtils.URLExtractFilePath('http://x/a/b.txt?q=1') + ' ' + TKelFMUtils.URLExtractFileExt('http://x/a/b.txt?q=1.z') + ' [' + "
     "TKelFMUtils.URLExtractFilePath('b.txt') + TKelFMUtils.URLExtractFileExt('http://x/a/b') + ']'",
     "http://x/a/ .txt []"},
    {"CFAbsoluteTime texts count from 2001-01-01",
     "Result := TKelFMUtils.CFAbsoluteTimeToDateStr(0) + ' ' + TKelFMUtils.CFAbsoluteTimeToDateTimeStr(86400 + 3600)", "2001-01-01 2001-01-02 01:00:00"},
    {"LoadLinesFromFileExt reads without a password and leaves the list otherwise",
     "TKelFMUtils.SaveTextToUTF8File('r1' + #13#10 + 'r2', P + 'l.txt'); L.Add('old');"
     "TKelFMUtils.LoadLinesFromFileExt(P + 'none.txt', L, ''); Result := J(L); TKelFMUtils.LoadLinesFromFileExt(P + 'l.txt', L, 'tajne'); Result := Result + ' ' + J(L);"
     "Result := Result + ' ' + J(TKelFMUtils.LoadLinesFromFileExt(P + 'l.txt', L, ''))",
     "old old r1|r2"},
    {"setCursor does nothing", "Result := IntToStr(TKelFMUtils.setCursor(-11))", "0"},
    {"Without a window the folder picker is cancelled and Open opens nothing",
     "D := '/start'; Result := BoolToStr(TKelFMUtils.SelectDirectory(nil, 'Folder', D), True) + ' ' + D; TKelFMUtils.Execute('/bin/true'); TKelFMUtils.OpenURL('http://x')",
     "False /start"},
    {"A list argument that is not a string list is an error",
     "try TKelFMUtils.ExplodeStr(nil, 'a', ';', False); except on E: Exception do Result := E.ClassName + ': ' + E.Message; end", "EConvertError: TStringList expected"},
};

// Worked from the table: CorrectDDS2S reads '12,500' as 12.5 and unreadable text as 0; CleanDDInt
// rounds 0.12345 to 0.1235; BigInt carries 99999999999999999999 + 1 into 21 digits, compares by
// value so '9' < '10' and '007' >= '7' both give 1, and gives an empty text for an unknown
// operation such as 'mul'.
TEST(FmUtilsScript, ListNumberAndServiceFunctions)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // ExplodeStr, worked: 'old' is replaced, empty parts are dropped unless the last argument is
    // True, and even then the trailing ';' adds no empty line, so 'a;b;;c;' gives a|b||c; the pair
    // form instead appends after k0 and v0, and a key without '=' gets an empty value.
    vkp::test::THostCaseFrame frame;
    // J joins a list with '|' to keep expected texts short; St gives 'F' when reading Count
    // raises, which is how the ClearStringList row shows that O was freed ("0F").
    frame.Prelude = QStringLiteral(R"(
uses KelFMUtils;
function J(L: TStringList): string;
var i: Integer;
begin
  Result := '';
  for i := 0 to L.Count - 1 do
  begin
    if i > 0 then Result := Result + '|';
    Result := Result + L[i];
  end;
end;
function St(o: TStringList): string; begin try Result := IntToStr(o.Count) except Result := 'F' end; end;
)");
    // D is the var argument for SelectDirectory, which without a window leaves '/start' unchanged;
    // O is the list ClearStringList must free.
    frame.Locals = QStringLiteral("L, L2, O: TStringList; D: string;");
    frame.Setup = QStringLiteral("L := TStringList.Create; L2 := TStringList.Create;");
    // ExplodeStrExt, worked: inside a quoted field a doubled quote stands for one, giving Mleko
    // "2%"; ItemToString turns 'a#13#10B' back into four characters, a, CR, LF and B.
    frame.Teardown = QStringLiteral("L.Free; L2.Free;");
    // FindValueInL, worked: keys and values are trimmed and matched without case, so 'b' finds ' B
    // = 2 ' and gives 2; an empty key does not find '=3', and a nil list gives the default.
    TKelVCLInterpreter h;
    // ReplaceString1 makes one case-blind pass, turning '&amp;amp;' into '&amp;'; ReplaceString
    // repeats until '&amp;' no longer occurs, ending at '&'.
    vkp::test::runHostCases(h, kListAndNumberCases, frame, dir.path() + QLatin1Char('/'));
    // Execute and OpenURL without a window: each is logged, nothing is started.
    const QStringList &m = h.Window().Messages;
    EXPECT_TRUE(m.contains(QStringLiteral("Skrypt: Nie otwarto (praca bez okna): /bin/true"))) << m.join('\n').toStdString();
    EXPECT_TRUE(m.contains(QStringLiteral("Skrypt: Nie otwarto (praca bez okna): http://x"))) << m.join('\n').toStdString();
}

// RunDelayed runs a routine later on the host's thread, a number of times;
// ClearProcedureList drops the pending calls.
TEST(FmUtilsScript, DelayedCalls)
{
    // QTimer and QEventLoop need an application object; argc and argv are static because
    // QCoreApplication keeps references to them for its whole life, and the instance is made only
    // if none exists and stays for the rest of the process.
    static int argc = 1;
    static char arg0[] = "scripthost_tests";
    static char *argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    TKelVCLInterpreter h;
    h.ScripterLoadFromCode(QStringLiteral(R"(
var Ticks, Once: Integer;
procedure Tick; begin Ticks := Ticks + 1; end;
procedure One; begin Once := Once + 1; end;
procedure Fail; begin raise Exception.Create('delayed failure'); end;
procedure Start;
begin
  TKelFMUtils.RunDelayed(@Tick, 5, 3, nil);
  TKelFMUtils.RunDelayed(@One, 5, 1, nil);
  TKelFMUtils.RunDelayed(@Fail, 5, 1, nil);
end;
function Counts: string; begin Result := IntToStr(Ticks) + ' ' + IntToStr(Once); end;
procedure Later; begin TKelFMUtils.RunDelayed(@Tick, 5, 5, nil); TKelFMUtils.ClearProcedureList; end;
)"));
    ASSERT_TRUE(h.CompileAndRun(true));
    // Start schedules Tick three times and One and Fail once each, all with 5 as the delay
    // argument.
    h.RunFunctionIfExists(QStringLiteral("Start"));
    // Spins a local event loop for ms milliseconds so the scheduled calls get to run on this
    // thread.
    auto wait = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // Waits at most 500 × 10 ms = 5 s for the counters to reach 3 and 1.
    for (int i = 0; i < 500 && h.RunFunctionIfExists(QStringLiteral("Counts")).toString() != QLatin1String("3 1"); ++i)
        wait(10);
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Counts")).toString(), QStringLiteral("3 1"));
    // Fail's exception reaches the host window's messages and does not keep the other scheduled
    // calls from running.
    EXPECT_TRUE(h.Window().Messages.join('\n').contains(QStringLiteral("delayed failure")));
    // Later schedules five more Ticks and clears the pending list at once, so after 100 ms of
    // event processing Ticks is still 3.
    h.RunFunctionIfExists(QStringLiteral("Later"));
    wait(100);
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Counts")).toString(), QStringLiteral("3 1"));
}

} // namespace
