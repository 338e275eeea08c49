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

} // namespace
