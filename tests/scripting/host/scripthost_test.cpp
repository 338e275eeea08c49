// The script host on the real service object, a real SQLite file, a real
// HTTP peer (the exchange emulator on loopback) and real files: loading from
// files, protected files, XML and strings; code strings; the host functions
// by group; the database library; the registry on the configuration store.
#include "scripting/host/kelvclinterpreter.h"

#include "exchangeemulator.h"
#include "foundation/crypto/kelcrypto.h"
#include "foundation/database/keldatabase.h"
#include "foundation/utils/codepage.h"
#include "foundation/utils/configstore.h"
#include "foundation/xml/xmldocument.h"
#include "intake/httpexchange.h"
#include "intake/queuestore.h"
#include "service/homeservice.h"
#include "service/printerconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace vkp;
using script::Value;

namespace {

// Static storage for the application's arguments: QCoreApplication keeps a reference to argc and
// the argv pointers, so they must outlive it, which locals in app() would not.
int argc = 1;
char arg0[] = "scripthost_tests";
char *argv[] = {arg0, nullptr};
// Makes sure a Qt application object exists before any test touches Qt classes that need one.
void app()
{
    // The static is set on the first call only. An application made elsewhere in the process is
    // reused, so at most one is ever created here, and it is never deleted.
    static QCoreApplication *a = QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    (void)a;
}

// A form with two fields; "kwota" has a label, "opis" has none.
class TTestForm : public IScriptForm {
public:
    // Only these two names count as fields. The Forms script asks for 'KWOTA' in capitals and
    // still expects 12.50, although lookups in this hash are case-sensitive.
    QHash<QString, QString> values{{"kwota", "12.50"}, {"opis", "x"}};
    // IsEnabled reads this through value(), so a name never set answers false.
    QHash<QString, bool> enabled{{"kwota", true}, {"opis", true}};
    // The text of the one label the form has, the label of "kwota". The Forms script replaces it
    // with "Suma:".
    QString label = QStringLiteral("Kwota:");
    // Records SetVisible and SetRemove in call order. The test expects exactly "visible opis" then
    // "remove opis".
    QStringList calls;
    // The form offers no objects or controls, so both lookups answer a null script value.
    Value FindObject(const QString &) override { return Value::null(); }
    Value FindObjectControl(const QString &) override { return Value::null(); }
    bool FieldExists(const QString &n) override { return values.contains(n); }
    // An unknown field gives back the caller's default. In the Forms script, GetValue('brak',
    // 'def') yields "def".
    QString GetValue(const QString &n, const QString &d) override { return values.value(n, d); }
    void SetValue(const QString &n, const QString &v) override
    {
        // Writes to unknown names are dropped, so the form never gains fields.
        if (values.contains(n))
            values[n] = v;
    }
    // Success is reported only for "kwota". SetLabel('opis', ...) gives False and
    // SetLabel('kwota', ...) gives True, which the script joins into "FalseTrue".
    bool SetLabel(const QString &n, const QString &t) override
    {
        if (n != QLatin1String("kwota"))
            return false;
        label = t;
        return true;
    }
    // Unlike SetValue, this stores any name, known or not.
    void SetEnabled(const QString &n, bool on) override { enabled[n] = on; }
    bool IsEnabled(const QString &n) override { return enabled.value(n); }
    // Only the call is recorded. The visibility flag is ignored.
    void SetVisible(const QString &n, bool) override { calls << QStringLiteral("visible ") + n; }
    void SetRemove(const QString &n) override { calls << QStringLiteral("remove ") + n; }
};

// Each test gets a fresh temporary folder, an in-memory configuration store and a service built on
// that store.
class ScriptHostTest : public ::testing::Test {
protected:
    // Runs app() first, because the service and the hosts below rely on a Qt application.
    void SetUp() override
    {
        app();
        // Without a usable temporary folder none of the file-based steps can run, so the test
        // stops here.
        ASSERT_TRUE(dir.isValid());
        // The data folder is given with a trailing slash, the same form as the base folder the
        // tests pass to ScripterLoadFromFile.
        home.setDataFolder(dir.path() + QLatin1Char('/'));
    }
    // Writes the bytes under the given name in the temporary folder and returns the full path. A
    // failed open is recorded as a test failure, but the name is still returned.
    QString write(const QString &name, const QByteArray &text)
    {
        // The file is closed when f goes out of scope at the end of the function. The content is
        // therefore complete on disk before any caller reads it.
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }
    // Snapshot of the service's main log pane, read again on each call.
    QStringList mainLog() { return home.EventLog().mainPane().lines(); }
    // Shown errors go to the main log, with the "Skrypt: " mark.
    bool shown(QString text)
    {
        // Line breaks in the searched text become their two-character escapes, so a multi-line
        // message can be matched against the one-line form the log keeps. For example,
        // "bad\r\nCode: Fails" is searched as bad\r\nCode: Fails written with literal backslashes.
        text.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
        // A substring of any single line is enough. The search never spans two lines.
        for (const QString &l : mainLog())
            if (l.contains(text))
                return true;
        return false;
    }
    // Members are built in declaration order, so store exists before home takes its address.
    // Destruction runs in reverse: home goes first, and the folder and its files are removed last.
    QTemporaryDir dir;
    TMemoryConfigStore store;
    THomeService home{&store};
};

} // namespace

TEST_F(ScriptHostTest, ScriptFileReachesHomeConstantsAndItsOwnPlace)
{
    // The main block only runs when the script is run, not when it is just compiled. Its log line
    // proves that CompileAndRun(true) ran it.
    write(QStringLiteral("plugin.pas"), R"(
var Seen: string;
function Info: string;
begin
  Result := _FILESELF + '|' + _DIRSELF + '|' + IntToStr(ID_YES) + IntToStr(MB_YESNOCANCEL) + IntToStr(MT_ERROR) + '|' + CRegKey;
end;
function Answer: string;
begin
  Result := SystemCMD('#HELLO#');
end;
begin
  Home.Logs('plugin started in ' + Home.DataFolder);
  Seen := 'ran';
end.
)");
    TKelVCLInterpreter h(&home);
    // The script file is named relative to the base folder, which carries a trailing slash.
    ASSERT_TRUE(h.ScripterLoadFromFile(QStringLiteral("plugin.pas"), dir.path() + QLatin1Char('/')));
    // On failure the main log is printed, since compile and run errors are reported there.
    ASSERT_TRUE(h.CompileAndRun(true)) << mainLog().join('\n').toStdString();
    // The main block's Home.Logs line reached the service's main log, with the data folder inside
    // it.
    EXPECT_TRUE(shown(QStringLiteral("plugin started in ") + dir.path())) << mainLog().join(QLatin1Char('\n')).toStdString();
    const QString file = dir.filePath(QStringLiteral("plugin.pas"));
    // The host reports the full path of the file it loaded, not the name it was given.
    EXPECT_EQ(h.FileName(), file);
    // _FILESELF is the file's full path and _DIRSELF its folder with a trailing slash. The three
    // constants are joined without separators: 6, 3 and 1 give 631.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Info")).toString(),
              file + QLatin1Char('|') + dir.path() + QStringLiteral("/|631|Software\\Kelware\\VKP Printer"));
    // SystemCMD answers in the "+OK#..." form. Only the start of the hello answer is fixed.
    EXPECT_TRUE(h.RunFunctionIfExists(QStringLiteral("Answer")).toString().startsWith(QLatin1String("+OK#VKP Printer")));
    // Every live host is listed, the current one included.
    EXPECT_TRUE(TKelVCLInterpreter::Hosts().contains(&h));
    {
        // A host made without a service still joins the list while it lives, making two.
        TKelVCLInterpreter other;
        EXPECT_EQ(TKelVCLInterpreter::Hosts().size(), 2);
    }
    // Destroying the inner host takes it off the list, leaving only h.
    EXPECT_EQ(TKelVCLInterpreter::Hosts(), QList<TKelVCLInterpreter *>{&h});
}

TEST_F(ScriptHostTest, LoadingErrorsAndCodeStrings)
{
    write(QStringLiteral("calls.pas"), R"(
var Log: string;
procedure Go(a, b: string); begin Log := Log + 'Go(' + a + ',' + b + ')'; end;
procedure Five(a, b, c, d, e: string); begin Log := Log + a + b + c + d + e; end;
procedure Plain; begin Log := Log + 'plain'; end;
function GetLog: string; begin Result := Log; end;
procedure Nothing; begin end;
function Fails: Integer; begin raise Exception.Create('bad'); end;
)");
    TKelVCLInterpreter h(&home);
    // A bracketed file is loaded and compiled (not run) before the call.
    h.RunCode(QStringLiteral("  [") + dir.filePath(QStringLiteral("calls.pas")) + QStringLiteral("] Go:1:2 "));
    // Six arguments go to a five-parameter procedure. The log shows "abcde", so the extra argument
    // is dropped.
    h.RunCode(QStringLiteral("Five:a:b:c:d:e:f"));
    h.RunCode(QStringLiteral("Plain"));
    // The log holds all three calls in the order they were made. This shows that the bracketed
    // file stayed loaded for the later calls.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("GetLog")).toString(), QStringLiteral("Go(1,2)abcdeplain"));
    // Missing routines: a message for RunCode, "@#@#$" without one for functions.
    h.RunCode(QStringLiteral("Missing:1"));
    // An unknown routine called through RunCode is reported in the main log.
    EXPECT_TRUE(shown(QStringLiteral("Nierozpoznana instrukcja: Missing")));
    // The log size is recorded to prove that the next two misses add no message.
    const int before = mainLog().size();
    // A routine that does not exist answers the "@#@#$" marker.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("NoSuchRoutine")).toString(), QStringLiteral("@#@#$"));
    // A procedure has no result, so it also answers the marker. This is indistinguishable from a
    // missing routine.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Nothing")).toString(), QStringLiteral("@#@#$"));
    EXPECT_EQ(mainLog().size(), before);
    // A script exception also answers the marker, but unlike a miss it is logged with the message
    // and the routine's name.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Fails")).toString(), QStringLiteral("@#@#$"));
    EXPECT_TRUE(shown(QStringLiteral("bad\r\nCode: Fails")));
    // Errors of RunCode reach the caller.
    EXPECT_THROW(h.RunCode(QStringLiteral("Fails")), script::ScriptError);
    // A missing file.
    EXPECT_FALSE(h.ScripterLoadFromFile(QStringLiteral("none.pas"), dir.path() + QLatin1Char('/')));
    // The missing-file message names the full path, built from the base folder and the file name.
    EXPECT_TRUE(shown(QStringLiteral("Scripter Error - Nie odnaleziono pliku ") + dir.path() + QStringLiteral("/none.pas")));

    // Compile and run errors name the file; an unknown unit is a compile error with its position.
    struct Case {
        const char *file, *text, *expected;
    };
    const Case cases[] = {
        {"nounit.pas", "uses SysUtils,\n  NoSuchUnit;\nbegin end.", "CodeCompileError:\r\nnounit.pas(2:3): "},
        {"run.pas", "begin\n  raise Exception.Create('boom');\nend.", "CodeRunError:\r\nrun.pas(2:3): boom\r\nFile: run.pas"},
    };
    // Each case gets its own host, so one file's failure cannot leak into the next.
    for (const Case &c : cases) {
        // The host is built on the shared service, so its error messages land in the fixture's
        // main log, where shown() looks for them.
        TKelVCLInterpreter k(&home);
        write(QString::fromLatin1(c.file), c.text);
        ASSERT_TRUE(k.ScripterLoadFromFile(QString::fromLatin1(c.file), dir.path() + QLatin1Char('/')));
        // Both compile errors and run errors make CompileAndRun report false.
        EXPECT_FALSE(k.CompileAndRun(true));
        EXPECT_TRUE(shown(QString::fromUtf8(c.expected))) << c.file << "\n" << mainLog().join('\n').toStdString();
    }
    // The compiler's wording after the position is not fixed by the test. Only the unit name and
    // the file line are checked, on their own.
    EXPECT_TRUE(shown(QStringLiteral("NoSuchUnit")));
    EXPECT_TRUE(shown(QStringLiteral("File: nounit.pas")));
}

TEST_F(ScriptHostTest, FilesInTheSystemCodePageAndProtectedFiles)
{
    // Not valid UTF-8: read as Windows-1250.
    write(QStringLiteral("cp.pas"), toCp1250(QStringLiteral("function T: string; begin Result := 'zażółć'; end;")));
    TKelVCLInterpreter h(&home);
    // A full path with an empty base folder also loads.
    ASSERT_TRUE(h.ScripterLoadFromFile(dir.filePath(QStringLiteral("cp.pas")), QString()));
    ASSERT_TRUE(h.CompileAndRun(false));
    // The Windows-1250 bytes come back as the same Polish text, so the file's encoding was
    // detected when it was read.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("T")).toString(), QStringLiteral("zażółć"));

    // "secret.pas" does not exist; "secret.vks" holds it encrypted.
    TKelCrypto().EncryptTextToFile(QStringLiteral("function Hidden: string; begin Result := 'hidden'; end;"),
                                   dir.filePath(QStringLiteral("secret.vks")), QStringLiteral("klucz-sklepu"));
    TKelVCLInterpreter right(&home);
    right.setSecureKey(QStringLiteral("klucz-sklepu"));
    // Only secret.vks exists. Asking for secret.pas loads the protected file, decrypted with the
    // host's key.
    ASSERT_TRUE(right.ScripterLoadFromFile(QStringLiteral("secret.pas"), dir.path() + QLatin1Char('/')));
    ASSERT_TRUE(right.CompileAndRun(true));
    EXPECT_EQ(right.RunFunctionIfExists(QStringLiteral("Hidden")).toString(), QStringLiteral("hidden"));
    // The host reports the file actually read, the .vks one.
    EXPECT_EQ(right.FileName(), dir.filePath(QStringLiteral("secret.vks")));

    // The key of the "SecureKey" setting is the host's default.
    home.UpdateConfig([](TConfig &c) { c.lGlobalSecureKey = QStringLiteral("klucz-sklepu"); });
    // No key is set on this host, so the load depends on the global SecureKey setting alone.
    TKelVCLInterpreter configured(&home);
    EXPECT_TRUE(configured.ScripterLoadFromFile(QStringLiteral("secret.pas"), dir.path() + QLatin1Char('/')));
    // The setting is cleared again, so the hosts below get no default key.
    home.UpdateConfig([](TConfig &c) { c.lGlobalSecureKey.clear(); });

    TKelVCLInterpreter wrong(&home);
    // The wrong key makes the protected file unreadable.
    wrong.setSecureKey(QStringLiteral("inny"));
    EXPECT_FALSE(wrong.ScripterLoadFromFile(QStringLiteral("secret.pas"), dir.path() + QLatin1Char('/')));
    // The failure names the .pas that was asked for and says the file was not found. It does not
    // mention the .vks or decryption.
    EXPECT_TRUE(shown(QStringLiteral("Scripter Error - Nie odnaleziono pliku ") + dir.path() + QStringLiteral("/secret.pas")));
    // Neither the right key nor the wrong one may appear in any log line.
    for (const QString &l : mainLog())
        EXPECT_FALSE(l.contains(QLatin1String("klucz-sklepu")) || l.contains(QLatin1String("inny"))) << l.toStdString();
}

TEST_F(ScriptHostTest, ScriptsFromXmlElementsAndStrings)
{
    write(QStringLiteral("part.pas"), "function FromFile: string; begin Result := 'file'; end;");
    TXMLDocument doc;
    // The document is activated before it is loaded.
    doc.setActive(true);
    // Three script elements: inline Pascal, a Pascal file by src, and inline Basic chosen by the
    // type attribute.
    doc.LoadFromCode(QStringLiteral("<plugin name=\"p\"><script>function Inline: string; begin Result := 'inline'; end;</script>"
                                    "<script src=\"part.pas\"/><script type=\"basic\">Function B()\nB = \"basic\"\nEnd Function</script></plugin>"));
    TKelVCLInterpreter h(&home);
    ASSERT_TRUE(doc.DocumentElement());
    // Relative src paths resolve against the base folder.
    h.ScripterLoadFromXML(doc.DocumentElement(), dir.path() + QLatin1Char('/'), true);
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Inline")).toString(), QStringLiteral("inline"));
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("FromFile")).toString(), QStringLiteral("file"));
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("B")).toString(), QStringLiteral("basic"));
    // One unit per script element, three in all.
    EXPECT_EQ(h.Scripter().unitCount(), 3);

    TKelVCLInterpreter s(&home);
    // The language is chosen by the second argument. Without it, the code would be read as
    // Pascal-like.
    s.ScripterLoadFromCode(QStringLiteral("Function Twice(x)\nTwice = x * 2\nEnd Function"), QStringLiteral("basic"));
    ASSERT_TRUE(s.CompileAndRun(false));
    // Arguments travel as script values: 21 times 2 gives 42.
    EXPECT_EQ(s.RunFunctionIfExists(QStringLiteral("Twice"), {Value(21)}).toInt(), 42);
}

// A script file whose language setting says Basic is compiled as Basic, also
// when protected; without the setting files stay Pascal-like.
TEST_F(ScriptHostTest, ScriptFilesFollowTheirLanguageSetting)
{
    write(QStringLiteral("b.vbs"), "Function FromBasic()\nFromBasic = \"vb\" & 1\nEnd Function\n");
    TXMLDocument doc;
    doc.setActive(true);
    // The type is written "Basic" here and "basic" elsewhere. Both select the same language.
    doc.LoadFromCode(QStringLiteral("<plugin><script type=\"Basic\" src=\"b.vbs\"/></plugin>"));
    TKelVCLInterpreter h(&home);
    ASSERT_TRUE(h.ScripterLoadFromXML(doc.DocumentElement(), dir.path() + QLatin1Char('/'), true));
    // In Basic, & joins text and a number: "vb" & 1 gives "vb1".
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("FromBasic")).toString(), QStringLiteral("vb1"));

    // Only hb.vks exists on disk.
    TKelCrypto().EncryptTextToFile(QStringLiteral("Function Hidden()\nHidden = \"vks\"\nEnd Function"),
                                   dir.filePath(QStringLiteral("hb.vks")), QStringLiteral("k"));
    TKelVCLInterpreter p(&home);
    p.setSecureKey(QStringLiteral("k"));
    // Asking for hb.vbs falls back to the protected hb.vks, and the third argument makes it
    // compile as Basic.
    ASSERT_TRUE(p.ScripterLoadFromFile(QStringLiteral("hb.vbs"), dir.path() + QLatin1Char('/'), QStringLiteral("basic")));
    ASSERT_TRUE(p.CompileAndRun(false));
    EXPECT_EQ(p.RunFunctionIfExists(QStringLiteral("Hidden")).toString(), QStringLiteral("vks"));

    TKelVCLInterpreter pas(&home);
    // The same Basic file loaded without a language is compiled as Pascal-like and fails.
    ASSERT_TRUE(pas.ScripterLoadFromFile(QStringLiteral("b.vbs"), dir.path() + QLatin1Char('/')));
    EXPECT_FALSE(pas.CompileAndRun(false));
}

// One script exercising a host function of every group.
TEST_F(ScriptHostTest, HostFunctionsByGroup)
{
    TExchangeEmulator emu;
    QString error;
    ASSERT_TRUE(emu.Start(error)) << error.toStdString();
    // The POST answers "posted", while the GET gets the idle answer. Net shows them in that order.
    emu.SetResultsAnswers({QStringLiteral("posted")});
    emu.SetIdleAnswer(QStringLiteral("<root>get</root>"));
    // Declared before h, so the form outlives the host that points to it.
    TTestForm form;
    TKelVCLInterpreter h(&home);
    // The host keeps only a pointer. Form calls reach this object until the pointer is replaced.
    h.setFormCreator(&form);
    h.ScripterLoadFromCode(QStringLiteral(R"(
function Forms: string;
begin
  Result := GetValue('KWOTA', 'd') + ' ' + GetValue('brak', 'def') + ' ' + BoolToStr(SetValue('opis', 'nowy'), True) + ' ' +
    BoolToStr(SetLabel('opis', 'X'), True) + BoolToStr(SetLabel('kwota', 'Suma:'), True) + ' ' +
    BoolToStr(SetEnabled('kwota', False), True) + BoolToStr(IsEnabled('kwota', True), True) + ' ' +
    BoolToStr(SetVisible('opis', False), True) + BoolToStr(SetRemove('opis'), True);
end;
function Amounts: string;
begin
  Result := FloatToStr(CorrectS2D('1 234,5 zł')) + ' ' + CorrectD2S(2.675) + ' ' + FloatToStr(CorrectD2D(2.675)) + ' ' +
    S2Currency('1234.5') + ' ' + D2Currency(1234.5) + ' ' + DateTimeToStr(IncDay(EncodeDate(2024, 3, 1) + EncodeTime(10, 30, 0, 0), -1));
end;
function Registry: string;
var R: TRegistry;
begin
  R := TRegistry.Create;
  Result := BoolToStr(SetRootKey(R, 'hkey_local_machine'), True) + BoolToStr(SetRootKey(R, 'nonsense'), True) +
    BoolToStr(SetRootKey(Home, 'HKEY_USERS'), True) + ' ' + BoolToStr(R.OpenKey(CRegKey, True), True);
  SetRootKey(R, 'HKEY_CURRENT_USER');
  if R.OpenKey('\' + CRegKey + '\Plugins\Demo', True) then
  begin
    R.WriteString('Last', 'zapisane');
    R.WriteInteger('Count', 7);
    Result := Result + ' ' + R.ReadString('Last') + IntToStr(R.ReadInteger('Count'));
    Result := Result + ' ' + IntToStr(TKelFMUtils.ReadIntFromReg(R, 'Count', 1)) + IntToStr(TKelFMUtils.ReadIntFromReg(R, 'None', 3)) +
      BoolToStr(TKelFMUtils.ReadBoolFromReg(R, 'Count', False), True) + TKelFMUtils.ReadStringFromReg(R, 'Last', 'd') +
      TKelFMUtils.ReadStringFromReg(R, 'None', 'd');
  end;
  R.CloseKey;
  Result := Result + ' ' + TKelFMUtils.ReadStringFromReg(R, 'Last', 'closed');
  R.Free;
end;
function Net(Url: string): string;
begin
  Result := HTTPGet(Url) + ' ' + HTTPPost(Url, 'a=1;b=2=3');
end;
function Menus: string;
begin
  if CreateMenuItem('Eksport', 'Go', '', 'mnExport', True) = nil then Result := 'no menu';
  Result := Result + ' ' + IntToStr(RegisterCron('Tick', '60')) + IntToStr(RegisterCron('Other', '5'));
end;
)"));
    ASSERT_TRUE(h.CompileAndRun(false)) << mainLog().join('\n').toStdString();
    // Traced in order: KWOTA gives 12.50 and the unknown field gives its default. SetValue gives
    // True. SetLabel gives False for opis and True for kwota. SetEnabled gives True, then
    // IsEnabled gives False because kwota was just disabled. SetVisible and SetRemove give True.
    // These procedures return nothing on the form, yet the script sees True while a form exists.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Forms")).toString(), QStringLiteral("12.50 def True FalseTrue TrueFalse TrueTrue"));
    EXPECT_EQ(form.values.value("opis"), QStringLiteral("nowy"));
    EXPECT_EQ(form.label, QStringLiteral("Suma:"));
    EXPECT_EQ(form.calls, QStringList({"visible opis", "remove opis"}));
    // CorrectS2D drops the thousands space and the currency text and reads the comma as the
    // decimal point, giving 1234.5. Rounding 2.675 to two places gives 2.68 in both forms. Both
    // currency formats give "1 234,50". One day before 2024-03-01 10:30 is 2024-02-29, a leap day.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Amounts")).toString(),
              QStringLiteral("1234.5 2.68 2.68 1 234,50 1 234,50 2024-02-29 10:30:00"));
    // Traced: lower-case root key True, "nonsense" True, Home as the target False. Opening CRegKey
    // under that root gives False. Under HKEY_CURRENT_USER: zapisane7 is read back. The helper
    // reads give 7, default 3, True for a non-zero integer, zapisane, then default d. After
    // CloseKey the read falls back to "closed".
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Registry")).toString(), QStringLiteral("TrueTrueFalse False zapisane7 73Truezapisaned closed"));
    // The registry key under CRegKey maps onto the configuration store, with the path below it
    // written with slashes.
    EXPECT_EQ(store.ReadString(QStringLiteral("Plugins/Demo/Last"), QString()), QStringLiteral("zapisane"));
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Net"), {Value(emu.Url())}).toString(), QStringLiteral("<root>get</root> posted"));
    const auto reqs = emu.Requests();
    ASSERT_EQ(reqs.size(), 2);
    // The first request is the GET, and it carries a fixed user agent and Accept header.
    EXPECT_EQ(reqs[0].userAgent, QStringLiteral("VKPPrinter"));
    EXPECT_EQ(reqs[0].accept, QStringLiteral("text/html, */*"));
    // The post text is split at ';' into fields, and each field is split at its first '=' only, so
    // b keeps "2=3".
    ASSERT_EQ(reqs[1].fields.size(), 2);
    EXPECT_EQ(reqs[1].field(QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_EQ(reqs[1].field(QStringLiteral("b")), QStringLiteral("2=3"));
    // Each POST is written to the main log with its address.
    EXPECT_TRUE(shown(QStringLiteral("POST ") + emu.Url()));
    // Result starts empty. With no menu created it becomes "no menu". RegisterCron returns 0, then
    // 1, joined after a space.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Menus")).toString(), QStringLiteral("no menu 01"));
    ASSERT_EQ(h.Crons().size(), 2);
    // Crons keep registration order, so the second entry is "Other".
    EXPECT_EQ(h.Crons()[1].Routine, QStringLiteral("Other"));
    // Without a form the form functions answer false or the default.
    h.setFormCreator(nullptr);
    // With no form, reads give the caller's default and every setter or query gives False.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Forms")).toString(), QStringLiteral("d def False FalseFalse FalseFalse FalseFalse"));
    // A failed request reaches the script as an exception.
    emu.SetFault(TFault::Error500);
    // The 500 reply raises inside the script. As an unhandled exception, it turns the call's
    // result into the marker.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Net"), {Value(emu.Url())}).toString(), QStringLiteral("@#@#$"));
    EXPECT_TRUE(shown(QStringLiteral("HTTP 500")));
}

// A script's requests are logged with the address's password and secret
// query values masked, as every other request of the server.
TEST_F(ScriptHostTest, HttpCallsLogAddressesWithoutSecrets)
{
    TExchangeEmulator emu;
    QString error;
    ASSERT_TRUE(emu.Start(error)) << error.toStdString();
    emu.SetIdleAnswer(QStringLiteral("ok"));
    TKelVCLInterpreter h(&home);
    h.ScripterLoadFromCode(QStringLiteral(R"(
function Net(Url: string): string;
begin
  Result := HTTPGet(Url) + HTTPPost(Url, 'a=1') + HTTP.Get(Url);
end;
)"));
    ASSERT_TRUE(h.CompileAndRun(false)) << mainLog().join('\n').toStdString();
    // The password and query are added to the emulator's address. The emulator still answers, and
    // the masking below is checked against them.
    QUrl url(emu.Url());
    url.setUserName(QStringLiteral("shop"));
    url.setPassword(QStringLiteral("s3cret"));
    url.setQuery(QStringLiteral("token=t0ken&shop=7"));
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Net"), {Value(url.toString())}).toString(), QStringLiteral("okokok"));
    // All three calls, including the HTTP object's Get, reached the emulator.
    ASSERT_EQ(emu.Requests().size(), 3);
    // Only the password and the token value become "***". The user name and the other query value
    // stay visible.
    const QString masked = url.toString().replace(QLatin1String("s3cret"), QLatin1String("***")).replace(QLatin1String("t0ken"), QLatin1String("***"));
    EXPECT_TRUE(shown(QStringLiteral("GET ") + masked)) << mainLog().join('\n').toStdString();
    EXPECT_TRUE(shown(QStringLiteral("POST ") + masked)) << mainLog().join('\n').toStdString();
    // Beyond the two checked lines, no log line holds either secret in clear.
    const QString all = mainLog().join(QLatin1Char('\n'));
    EXPECT_FALSE(all.contains(QLatin1String("s3cret")));
    EXPECT_FALSE(all.contains(QLatin1String("t0ken")));
}

TEST_F(ScriptHostTest, DatabaseLibraryWritesAndReadsSQLite)
{
    const QString file = dir.filePath(QStringLiteral("plugin.db"));
    TKelVCLInterpreter h(&home);
    h.ScripterLoadFromCode(QStringLiteral(R"(
uses KelFMDatabases;
var Logged: Integer;
procedure DbLog(Sender: TObject; S: string; Counter: Integer);
begin
  Logged := Logged + 1;
end;
function Work(FileName: string): string;
var DB: TKelDatabase; W: TKelInsertUpdateRow; T: TKelTable; id: Integer;
begin
  DB := TKelDatabase.CreateSQLite(FileName);
  DB.OnLogEvent := DbLog;
  DB.ExecSQL('CREATE TABLE towary (id INTEGER PRIMARY KEY, nazwa varchar(50), cena double)');
  W := DB.InsertUpdateRow('towary');
  W.Add('nazwa', 'varchar', 'Chleb żytni');
  W.AddF('cena', 'double', 4.5);
  id := W.Execute(0);
  W.Clear;
  W.Add('nazwa', 'varchar', 'Masło');
  W.AddF('cena', 'double', 7.25);
  W.Execute(0);
  T := DB.GetTable('SELECT id, nazwa, cena FROM towary ORDER BY id');
  while not T.Eof do
  begin
    Result := Result + T.Fields[0] + ':' + T.FieldByName['nazwa'] + ':' + FloatToStr(T.FloatFieldByName['cena']) + ';';
    T.Next;
  end;
  Result := Result + T.Columns[1] + ' ' + IntToStr(id) + ' ' + DB.GetValueS('SELECT count(*) FROM towary') + ' ' + _WERSJA;
  try
    DB.ExecSQL('SELECT * FROM no_such_table');
  except
    on E: Exception do Result := Result + ' error';
  end;
  T.Free;
  W.Free;
  DB.Free;
end;
function Logs: Integer; begin Result := Logged; end;
)"));
    ASSERT_TRUE(h.CompileAndRun(false)) << mainLog().join('\n').toStdString();
    // Traced: the rows print as id:name:price, with Polish letters intact. Columns[1] is "nazwa".
    // The first insert returned id 1, and the count is 2. _WERSJA follows. The query on a missing
    // table raised, and the except block adds " error".
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Work"), {Value(file)}).toString(),
              QStringLiteral("1:Chleb żytni:4.5;2:Masło:7.25;nazwa 1 2 18.1.20 error")) << mainLog().join('\n').toStdString();
    // The callback counter only grows through DbLog, so a positive count shows the database's log
    // event reached the script.
    EXPECT_GT(h.RunFunctionIfExists(QStringLiteral("Logs")).toInt(), 0);  // the failed statement was logged to the script
    // A separate connection reads row 2 from the file, so the script's inserts were written to
    // disk.
    std::unique_ptr<TKelDatabase> check(TKelDatabase::CreateSQLite(file));
    EXPECT_EQ(check->GetValueS(QStringLiteral("SELECT nazwa FROM towary WHERE id = 2")), QStringLiteral("Masło"));
}

// Without a window every dialog answers as Enter or Cancel would, and the
// question is written to the main log.
TEST_F(ScriptHostTest, HeadlessDialogsAnswerDefaultsAndAreLogged)
{
    TKelVCLInterpreter h(&home);
    h.ScripterLoadFromCode(QStringLiteral(R"(
function Answers: string;
var s: string;
begin
  s := 'old';
  Result := IntToStr(Home.MyMessageBox('Pytanie 1', 'T', 3, '', False)) + IntToStr(Home.MyMessageBox('Pytanie 2', 'T', 1)) +
    IntToStr(Home.MyMessageBox('Pytanie 3', 'T', 4)) + IntToStr(Home.MyMessageBox('Pytanie 4', 'T', 16)) + ' ' +
    IntToStr(Home.MyShowMessage('Komunikat')) + ' ' + IntToStr(MessageDlg('Pytanie 5', mtConfirmation, [mbYes, mbNo], 0)) + ' ' +
    BoolToStr(InputQuery('Nazwa', 'Podaj', s), True) + ' ' + s;
end;
)"));
    ASSERT_TRUE(h.CompileAndRun(false));
    // Traced: the four boxes give 6, 1, 6 and 1 (the message-box flags 3 and 4 give 6, flags 1 and
    // 16 give 1). MyShowMessage gives 1 and MessageDlg gives 6. InputQuery gives False and leaves
    // s as "old".
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Answers")).toString(), QStringLiteral("6161 1 6 False old"));
    // A question with buttons logs the answer it took, and a cancelled input query logs the prompt
    // and title with "anulowano".
    for (const char *text : {"Skrypt: Pytanie 1", "Skrypt: Komunikat", "Skrypt: Pytanie 5 (bez okna: odpowiedź 6)",
                             "Skrypt: Nazwa / Podaj (bez okna: anulowano)"})
        EXPECT_TRUE(shown(QString::fromUtf8(text))) << text;
}

// The exchange offered on Home: an import registration of the script's own,
// one posted field, an import from the exchange script and a document read
// directly, all into the queue of the server.
TEST_F(ScriptHostTest, HomeOffersTheExchangeAndTheJobDocuments)
{
    // The server's queue needs its tables before the exchange imports into it.
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("queue.db"))));
    queue::CreateTables(*db);
    // Ownership of the database passes to the service, which the exchange and the final check both
    // reach through home.
    home.setKelDB(std::move(db));
    THTTPExchange *exchange = AttachHTTPExchange(home);
    TExchangeEmulator emu;
    QString error;
    ASSERT_TRUE(emu.Start(error)) << error.toStdString();
    // A one-receipt document. The placeholder is the receipt id, W1 for the one the emulator
    // serves and W2 for the one the script parses.
    const QString doc = QStringLiteral("<root><receipts><receipt id=\"%1\" total=\"3.50\"><item name=\"Chleb\" price=\"3.50\" "
                                       "quantity=\"1\" vatrate=\"A\"/></receipt></receipts></root>");
    emu.SetDocuments({doc.arg(QStringLiteral("W1"))});
    emu.SetResultsAnswers({QStringLiteral("przyjęto")});
    TKelVCLInterpreter h(&home);
    h.ScripterLoadFromCode(QStringLiteral(R"(
function Exchange(Url, Doc: string): string;
var LP: Integer;
begin
  Result := BoolToStr(Home.RegisterAutoXMLExt(1, 'sklep.example/in.php', 'orders', 'a=1', 30), True) + ' ' +
    Home.PostXML(Url, 'status', 'gotowe') + ' ' + Home.ImportXML(Url, 'getreceipts', 'shop=7') + ' ';
  LP := -1;
  Result := Result + Home.parseXMLCode(Doc, LP, False, '') + ' ' + IntToStr(LP) + ' ';
  Result := Result + Home.parseXMLCode('to nie XML', LP) + ' ' + IntToStr(LP);
end;
)"));
    ASSERT_TRUE(h.CompileAndRun(false));
    // Traced: registration True. The post returns the emulator's answer. The import reports one
    // document. Parsing W2 reports a working connection and sets LP to 1. Text that is not XML
    // gives -2 and resets LP to 0.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Exchange"), {Value(emu.Url()), Value(doc.arg(QStringLiteral("W2")))}).toString(),
              QStringLiteral("True przyjęto 1#Zaimportowano 1 dokumentów. 0#Połączenie nawiązano poprawnie. 1 "
                             "-2#Nieprawidłowa odpowiedź serwera. 0"))
        << mainLog().join('\n').toStdString();
    EXPECT_EQ(exchange->AutoXMLIn.URL, QStringLiteral("http://sklep.example/in.php"));
    EXPECT_EQ(exchange->AutoXMLIn.FIELD, QStringLiteral("orders"));
    EXPECT_EQ(exchange->AutoXMLIn.PARAMS, QStringLiteral("a=1"));
    EXPECT_EQ(exchange->AutoXMLIn.TIME, 30);
    const auto posted = emu.Requests();
    // Registration sends nothing. Only PostXML and ImportXML reach the emulator, in that order.
    ASSERT_EQ(posted.size(), 2);
    EXPECT_EQ(posted[0].field(QStringLiteral("status")), QStringLiteral("gotowe"));
    EXPECT_EQ(posted[1].field(QStringLiteral("shop")), QStringLiteral("7"));
    // The queue holds the imported W1, then the parsed W2.
    EXPECT_EQ(home.KelDB()->GetValueS(QStringLiteral("SELECT group_concat(plocid, ',') FROM vkp_receipts ORDER BY id")),
              QStringLiteral("W1,W2"));

    // Without a server the calls answer as a stopped one and say why.
    TKelVCLInterpreter alone;
    alone.ScripterLoadFromCode(QStringLiteral(R"(
function Exchange: string;
var LP: Integer;
begin
  LP := 5;
  Result := Home.parseXMLCode('<root/>', LP, True, '') + ' ' + IntToStr(LP) + ' ' + Home.PostXML('http://x', 'a', 'b') + ' ' +
    BoolToStr(Home.RegisterAutoXMLExt(1, 'x', 'f', 'v', 1), True);
end;
)"));
    ASSERT_TRUE(alone.CompileAndRun(false));
    // Without a service, parsing answers -1 and sets LP to 0, PostXML answers an "#ERROR:" text,
    // and registration gives False.
    EXPECT_EQ(alone.RunFunctionIfExists(QStringLiteral("Exchange")).toString(),
              QStringLiteral("-1#Brak usługi drukowania (serwer nie działa) 0 #ERROR:Brak usługi drukowania (serwer nie działa) False"));
    // With no service log, the PostXML failure is kept in the host window's message list.
    EXPECT_TRUE(alone.Window().Messages.contains(QStringLiteral("Skrypt: PostXML: Brak usługi drukowania (serwer nie działa)")));
}

// A script's calls go to "main" until it selects another printer; the choice
// is its host's own, and an unknown printer leaves it as it was.
TEST_F(ScriptHostTest, ScriptSelectsThePrinterOfItsCalls)
{
    // A simulated device with no pause and an empty server password lets both printers connect
    // inside the test.
    store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
    store.setValue(QStringLiteral("CommandPause"), 0);
    store.setValue(QStringLiteral("ServerPass"), QString());
    QStringList errors;
    ASSERT_TRUE(AddPrinter(store, QStringLiteral("bar"), {QStringLiteral("PrinterProtocol=Simulate")}, errors));
    home.LoadConfigs();
    TPrinterService *bar = home.Printer(QStringLiteral("bar"));
    ASSERT_NE(bar, nullptr);
    // Set on bar only, so Home.LockAfterError shows which printer the script's calls go to.
    bar->LockAfterError = true;
    ASSERT_TRUE(bar->ConnectToPrinter());
    ASSERT_TRUE(home.ConnectToPrinter());
    TKelVCLInterpreter h(&home);
    h.ScripterLoadFromCode(QStringLiteral(R"(
function Choose: string;
begin
  Result := SystemCMD('#USEPRINTER') + ' ' + BoolToStr(Home.UsePrinter('nie-ma'), True) + ' ' + Home.Printer + ' ' +
    BoolToStr(Home.LockAfterError, True) + ' ';
  Result := Result + BoolToStr(Home.UsePrinter('BAR'), True) + ' ' + Home.Printer + ' ' + SystemCMD('#USEPRINTER') + ' ' +
    BoolToStr(Home.LockAfterError, True) + ' ' + SystemCMD('#CASHIN#5') + ' ';
  Result := Result + SystemCMD('#USEPRINTER#x') + ' ' + SystemCMD('#USEPRINTER#main') + ' ' + Home.Printer;
end;
function Other: string;
begin
  Result := Home.Printer;
end;
)"));
    ASSERT_TRUE(h.CompileAndRun(false));
    // Traced: main is current and the unknown printer is refused, leaving main with its False
    // flag. 'BAR' is accepted regardless of case, which switches to bar with True. The cash-in
    // answers +OK. An unknown name through SystemCMD gives +ERR. Choosing main restores it.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Choose")).toString(),
              QStringLiteral("+OK#main False main False True bar +OK#bar True +OK +ERR#1#Nieznana drukarka: x +OK#main main"))
        << mainLog().join('\n').toStdString();
    // The refusal is written to the main log with the name that was asked for.
    EXPECT_TRUE(shown(QStringLiteral("Skrypt: UsePrinter nie-ma: +ERR#1#Nieznana drukarka: nie-ma")));
    // The cash-in went to bar's device, not to main's.
    EXPECT_TRUE(shown(QStringLiteral("[bar] Drukarka: CashIn: 5.00"))) << mainLog().join('\n').toStdString();
    EXPECT_FALSE(shown(QStringLiteral("[main] Drukarka: CashIn")));

    // Another host's choice is its own.
    h.RunFunctionIfExists(QStringLiteral("Choose"));
    // A second host on the same service.
    TKelVCLInterpreter other(&home);
    other.ScripterLoadFromCode(QStringLiteral("function Other: string; begin Home.UsePrinter('bar'); Result := Home.Printer; end;"));
    ASSERT_TRUE(other.CompileAndRun(false));
    EXPECT_EQ(other.RunFunctionIfExists(QStringLiteral("Other")).toString(), QStringLiteral("bar"));
    // The second host's switch to bar leaves h on main, where its own last Choose call put it.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Other")).toString(), QStringLiteral("main"));
}

// A database that cannot be opened raises in the script, with the reason and
// without the link's password; the script gets no half-made object.
TEST_F(ScriptHostTest, DatabaseThatCannotBeOpenedRaises)
{
    TKelVCLInterpreter h(&home);
    h.ScripterLoadFromCode(QStringLiteral(R"(
uses KelFMDatabases;
function Open(Link: string; ByClassMethod: Boolean): string;
var DB: TKelDatabase;
begin
  Result := 'opened';
  try
    if ByClassMethod then
      DB := TKelDatabase.CreateByLinkText(Link)
    else
      DB := TKelDatabase.Create(Link);
  except
    on E: EDatabaseError do Result := 'EDatabaseError: ' + E.Message;
    on E: Exception do Result := 'other: ' + E.Message;
  end;
end;
)"));
    ASSERT_TRUE(h.CompileAndRun(false)) << mainLog().join('\n').toStdString();
    // Nobody listens on port 1.
    const QString link = QStringLiteral("MySQL#127.0.0.1#1#u#secret#db");
    // Both ways of building the database object must fail the same way.
    for (const bool byClassMethod : {false, true}) {
        const QString r = h.RunFunctionIfExists(QStringLiteral("Open"), {Value(link), Value(byClassMethod)}).toString();
        EXPECT_TRUE(r.startsWith(QStringLiteral("EDatabaseError: Nie można otworzyć bazy danych: MySQL: "))) << r.toStdString();
        // The password from the link must not leak into the error text.
        EXPECT_FALSE(r.contains(QLatin1String("secret"))) << r.toStdString();
    }
    // An empty link fails with a reason of its own, before any connection is tried.
    EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Open"), {Value(QString()), Value(false)}).toString(),
              QStringLiteral("EDatabaseError: Nie można otworzyć bazy danych: Brak opisu połączenia z bazą danych."));
}

// ValueExists answers for an entry whatever its value (empty included), as
// the reads see it: not for a commented-out line or another section's entry.
TEST_F(ScriptHostTest, IniValueExists)
{
    // CRLF lines. [shop] repeats [Shop] in another case, and ";Off=1" is a commented-out line.
    const QString file = write(QStringLiteral("plugin.ini"), "[Shop]\r\nName=Kiosk\r\nEmpty=\r\n;Off=1\r\n"
                                                             "[Other]\r\nTill=2\r\n[shop]\r\nLater=3\r\n");
    TKelVCLInterpreter h(&home);
    h.ScripterLoadFromCode(QStringLiteral(R"(
function Exists(FileName, Section, Name: string): Boolean;
var Ini: TIniFile;
begin
  Ini := TIniFile.Create(FileName);
  try
    Result := Ini.ValueExists(Section, Name);
  finally
    Ini.Free;
  end;
end;
)"));
    ASSERT_TRUE(h.CompileAndRun(false)) << mainLog().join('\n').toStdString();
    // Traced: section and key names match regardless of case. Later is found under "Shop", so the
    // two sections with the same name read as one. An empty value counts. The commented-out line
    // and another section's key do not count.
    const struct {
        const char *section, *name;
        bool exists;
    } cases[] = {
        {"Shop", "Name", true},  {"shop", "NAME", true}, {"Shop", "Empty", true}, {"Shop", "Later", true},
        {"Shop", "Off", false},  {"Shop", "Till", false}, {"Shop", "Missing", false}, {"Nowhere", "Name", false},
        {"Other", "Till", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Exists"), {Value(file), Value(QString::fromUtf8(c.section)),
                                                                  Value(QString::fromUtf8(c.name))})
                      .toBool(),
                  c.exists)
            << c.section << " " << c.name;
}

// The window's message list keeps the newest lines only, so a script that
// reports for weeks does not grow it without end.
TEST_F(ScriptHostTest, MessageListKeepsTheNewestLines)
{
    // Without a service, Home.Logs lines also go to the window's message list.
    TKelVCLInterpreter h; // no service: the log lines go to the list too
    h.ScripterLoadFromCode(QStringLiteral(R"(
procedure Say(Count: Integer);
var i: Integer;
begin
  for i := 1 to Count do
    Home.Logs('m' + IntToStr(i));
  ShowMessage('end');
end;
)"));
    ASSERT_TRUE(h.CompileAndRun(false)) << h.Window().Messages.join('\n').toStdString();
    const int limit = IScriptWindow::kMaxMessages;
    // Writes limit+501 log lines, then the message's lines. This overfills the list by more than
    // 500 lines.
    h.RunFunctionIfExists(QStringLiteral("Say"), {Value(limit + 501)});
    const QStringList &m = h.Window().Messages;
    // The list is trimmed to exactly the limit, dropping the oldest lines first.
    ASSERT_EQ(m.size(), limit);
    EXPECT_EQ(m.first(), QStringLiteral("m504")); // 501 log lines and the message's two lines made room
    // The last log line sits three from the end, since the message's two lines follow it.
    EXPECT_EQ(m[limit - 3], QStringLiteral("m%1").arg(limit + 501));
    EXPECT_EQ(m.last(), QStringLiteral("Skrypt: end"));
}
