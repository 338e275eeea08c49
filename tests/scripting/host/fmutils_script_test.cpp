// The text, file and validation functions as scripts call them through
// TKelFMUtils: values in and out, a script TStringList filled by FileList,
// byte strings, a zip progress routine, and errors reaching the script.
#include "scripting/host/kelvclinterpreter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Readable failures: texts printed as UTF-8.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

using namespace vkp;

namespace {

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
    auto call = [&h](const char *f, std::vector<script::Value> args = {}) {
        return h.RunFunctionIfExists(QString::fromLatin1(f), std::move(args)).toString();
    };
    EXPECT_EQ(call("Valid"), QStringLiteral("-10-1-1-1")); // BoolToStr writes True as -1
    EXPECT_EQ(call("Words"), QStringLiteral("dwa złote dwa grosze|dwa złote 02/100|plików"));
    EXPECT_EQ(call("Colors"), QStringLiteral("255 #ff0000"));
    EXPECT_EQ(call("Crypt"), QStringLiteral("zażółć|gęś|2633660A0908"));
    EXPECT_EQ(call("Files", {script::Value(dir.path())}), QStringLiteral("2 a.txt b.TXT"));
    EXPECT_EQ(call("Zip", {script::Value(dir.path())}), QStringLiteral("0/2! 1/2! 2/2! -1"));
    EXPECT_EQ(call("BadColor"), QStringLiteral("error"));
}

// The functions with var/out arguments write back into the script's
// variables; the stream functions take and hand out script streams.
TEST(FmUtilsScript, VarOutAndStreamFunctions)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TKelVCLInterpreter h;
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
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("VarOut"), {}).toString(),
              QStringLiteral("-1 42 2023 11 [] 0 [] Długa|5 m. 7 128,16,32,48 -1,16,32,48"));
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Streams"), {script::Value(dir.path())}).toString(),
              QStringLiteral("zażółć 2 -1 13 tajne -1 -1 0 1:zażółć EInvalidCast"));
}

} // namespace
