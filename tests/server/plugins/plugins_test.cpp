// The plug-in machinery on the real core: discovery order, registration of
// forms and menus, the sample plug-in's cron job, menu routine and status
// hook (queue printer on a simulated device), a broken plug-in beside it,
// alerts and the timed-call intervals.
#include "server/plugins.h"

#include "intake/queueprinter/queue_fixture.h"
#include "scripting/host/kelvclinterpreter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vkp;
using namespace vkp::test;

namespace {

// Creates the parent folders first; a failed open ends only this helper through ASSERT_TRUE, not
// the calling test, and the QFile destructor closes the file.
void writeFile(const QString &lPath, const QByteArray &lText)
{
    QDir().mkpath(QFileInfo(lPath).absolutePath());
    QFile f(lPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(lPath);
    f.write(lText);
}

// Copies the sample plug-in into <program>/plugins/<folder>.
void installSample(const QString &lProgram, const QString &lFolder = QStringLiteral("sample"))
{
    // Only top-level files are copied, and ASSERT_TRUE returns from this helper at the first
    // failed copy, leaving the rest uncopied.
    const QDir src(QStringLiteral(VKP_SOURCE_DIR "/examples/plugins/sample"));
    const QString dst = lProgram + QStringLiteral("/plugins/") + lFolder;
    QDir().mkpath(dst);
    for (const QString &f : src.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(src.filePath(f), dst + QLatin1Char('/') + f));
}

// A core with a queue on a simulated device, and a program folder.
struct PluginsTest : ::testing::Test, QueueCore {
    QTemporaryDir program;
    // A fixed time handed to the plug-ins through Clock; cases move it forward to make timed calls
    // due.
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(10, 0, 0));
    TPlugins *plugins = nullptr;

    TPlugins &start()
    {
        // The third argument names a branding file in the program folder, which most cases never
        // write.
        plugins = AttachPlugins(*home, program.path(), program.filePath(QStringLiteral("vkpprinter.xml")));
        // Clock is set before Start so that the first timed-call times are computed from now,
        // which the sample case checks as now plus five seconds.
        plugins->Clock = [this] { return now; };
        plugins->Start();
        return *plugins;
    }
    QStringList mainLog() { return home->EventLog().mainPane().lines(); }
    // Counts the main-pane lines that contain lText, so a line holding it twice counts once.
    int logged(const QString &lText)
    {
        int n = 0;
        for (const QString &l : mainLog())
            n += l.contains(lText) ? 1 : 0;
        return n;
    }
    // Returns the first plug-in whose Module matches exactly, as a pointer into the list owned by
    // plugins, or nullptr.
    TPluginsInfo *byModule(const QString &lModule)
    {
        for (const auto &p : plugins->Plugins())
            if (p->Module == lModule)
                return p.get();
        return nullptr;
    }
};

} // namespace

TEST(PluginDiscovery, SystemFoldersFirstThenOrdinalAtFoldersSkippedXmlBeforeVkp)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("plugins"));
    for (const char *f : {"b/one.vkp", "b/two.xml", "a/z.xml", "Bsystem/s.xml", "System/k.xml", "@off/x.xml",
                          "c/readme.txt", "c/A.XML"})
        writeFile(root + QLatin1Char('/') + QString::fromLatin1(f), "<plugin/>");

    // Apart from "System", folders sort by ordinal code units, so '@' and capital letters come
    // before lower case: "@off" and "Bsystem" both precede "a".
    const QStringList folders = TPlugins::OrderedFolders(root);
    QStringList names;
    for (const QString &f : folders)
        names << QFileInfo(f).fileName();
    // "System" is case-sensitive: "Bsystem" sorts among the others.
    EXPECT_EQ(names, QStringList({"System", "@off", "Bsystem", "a", "b", "c"}));

    QStringList files;
    // "@off" is listed as a folder but gives no file, "readme.txt" is left out, ".XML" matches
    // regardless of case, and in "b" the .xml file comes before the .vkp one although "one" sorts
    // before "two".
    for (const QString &f : TPlugins::FindPluginFiles(root))
        files << f.mid(root.size() + 1);
    EXPECT_EQ(files, QStringList({"System/k.xml", "Bsystem/s.xml", "a/z.xml", "b/two.xml", "b/one.vkp", "c/A.XML"}));

    // A root that does not exist gives an empty list.
    EXPECT_TRUE(TPlugins::FindPluginFiles(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

// Units are accepted in Polish and English, singular or plural; "5 minut" gives 300 seconds, so
// Next becomes 10:05. "3 days" stays enabled but keeps Next, while a bare number, zero, a
// negative, a non-number or a leading space disables the entry.
TEST(CronSetNext, IntervalForms)
{
    const QDateTime now(QDate(2026, 3, 2), QTime(10, 0, 0));
    const QDateTime before(QDate(2026, 3, 1), QTime(8, 0, 0));
    struct Case {
        const char *text;
        bool enabled;
        qint64 seconds; // -1: Next kept
    } cases[] = {
        {"10 sekund", true, 10},  {"1 second", true, 1},      {"5 minut", true, 300},   {"15 minutes", true, 900},
        {"2 godz", true, 7200},   {"3 hours", true, 10800},   {"3 days", true, -1},     {"5", false, -1},
        {"0 minut", false, -1},   {"-2 minut", false, -1},    {"x minut", false, -1},   {" 5 minut", false, -1},
        {"2 godzin", true, 7200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TCronListItem item;
        item.TimeStr = QString::fromUtf8(c.text);
        // Next is preset to an older time so that a case which leaves Next untouched can be told
        // apart from one that sets it.
        item.Next = before;
        item.SetNext(now);
        EXPECT_EQ(item.isEnabled, c.enabled);
        EXPECT_EQ(item.Next, c.seconds < 0 ? before : now.addSecs(c.seconds));
    }
    // A new entry whose unit is unknown is due at every tick.
    TCronListItem fresh;
    fresh.TimeStr = QStringLiteral("3 days");
    // Next is never assigned here, since SetNext keeps it for the unknown unit.
    fresh.SetNext(now);
    EXPECT_TRUE(fresh.Due(now));
}

TEST_F(PluginsTest, RegistersFormsAndMenusOfADescription)
{
    // Form names: the caption "Home" becomes "homepage", a plain name gets the lowercased module
    // as a prefix ("shop.edit"), and a name that already holds a dot is kept as written.
    writeFile(program.filePath(QStringLiteral("plugins/shop/shop.xml")), R"(<plugin name="Shop">
  <script>begin end.</script>
  <forms><form caption="Home"/><form name="edit"/><form name="other.view"/></forms>
  <menu>
    <item name="mnCash"><item caption="Kasa sklepu" onclick="DoIt:ABC"/></item>
    <item caption="Sklep" visible="false"><item caption="A"/><item caption="B" onclick="x"/></item>
  </menu>
</plugin>)");
    // Neither a file whose root element is not plugin nor the empty file below adds an entry,
    // which is why exactly one plug-in is expected.
    writeFile(program.filePath(QStringLiteral("plugins/shop/notaplugin.xml")), "<other name=\"X\"/>");
    writeFile(program.filePath(QStringLiteral("plugins/shop/broken.xml")), "");

    start();
    ASSERT_EQ(plugins->Plugins().size(), 1u);
    EXPECT_EQ(plugins->Plugins()[0]->Module, QStringLiteral("Shop"));
    EXPECT_EQ(plugins->FormNames(), QStringList({"homepage", "shop.edit", "other.view"}));
    TFormInfo f;
    // The lookup ignores case, so "Shop.Edit" finds "shop.edit", but it needs the prefix, so the
    // bare "edit" below is not found.
    ASSERT_TRUE(plugins->FindForm(QStringLiteral("Shop.Edit"), f));
    EXPECT_EQ(f.Module, QStringLiteral("Shop"));
    EXPECT_EQ(f.E.NodeName(), QStringLiteral("form"));
    EXPECT_FALSE(plugins->FindForm(QStringLiteral("edit"), f));
    EXPECT_EQ(plugins->HomePlugin(), 0);

    // Headless: no menus, one line each for the views and the menu.
    EXPECT_TRUE(plugins->Menus().isEmpty());
    // Each section gets one line, even though the menu has two top entries.
    EXPECT_EQ(logged(QStringLiteral("Plugin: Shop: widoki pominięte (praca bez okna).")), 1);
    EXPECT_EQ(logged(QStringLiteral("Plugin: Shop: menu pominięte (praca bez okna).")), 1);
}

TEST_F(PluginsTest, MenuDescriptionsKeptForAWindow)
{
    installSample(program.path());
    // The branding path is empty, and the window is set before Start so that the menu descriptions
    // are kept instead of skipped.
    plugins = AttachPlugins(*home, program.path(), QString());
    plugins->setWindow(std::make_shared<IScriptWindow>());
    plugins->Start();
    const QList<TPluginMenu> menus = plugins->Menus();
    ASSERT_EQ(menus.size(), 1);
    ASSERT_EQ(menus[0].Items.size(), 2);
    const TPluginMenuNode &top = menus[0].Items[0];
    EXPECT_EQ(top.Caption, QStringLiteral("Przykład"));
    ASSERT_EQ(top.Children.size(), 2);
    EXPECT_EQ(top.Children[0].OnClick, QStringLiteral("Hello:Operator"));
    EXPECT_EQ(menus[0].Items[1].Name, QStringLiteral("mnCash"));
    EXPECT_EQ(logged(QStringLiteral("pominięte")), 0);
}

TEST_F(PluginsTest, SampleCronMenuHooksAndClosing)
{
    installSample(program.path());
    start();
    TPluginsInfo *sample = byModule(QStringLiteral("Sample"));
    ASSERT_NE(sample, nullptr);
    ASSERT_FALSE(sample->Disabled) << qPrintable(mainLog().join(QLatin1Char('\n')));
    EXPECT_EQ(logged(QStringLiteral("Sample: załadowano")), 1);
    ASSERT_EQ(plugins->Cron().size(), 1u);
    // The sample registers one timed call at load, with Next five seconds after the clock's time.
    EXPECT_EQ(plugins->Cron()[0]->Next, now.addSecs(5));

    // Not due yet, then due: one call, the next one five seconds on.
    plugins->CronTick();
    EXPECT_EQ(logged(QStringLiteral("Sample: cron")), 0);
    now = now.addSecs(5);
    plugins->CronTick();
    // The second tick at the same time finds Next already moved five seconds on, so the call runs
    // once; the number in the logged line counts the calls.
    plugins->CronTick();
    EXPECT_EQ(logged(QStringLiteral("Sample: cron 1")), 1);
    EXPECT_EQ(logged(QStringLiteral("Sample: cron")), 1);
    EXPECT_EQ(plugins->Cron()[0]->Next, now.addSecs(5));
    // The core's cron tick reaches it.
    now = now.addSecs(6);
    // Six more seconds passes the new Next, so the core's own timer handler runs the call a second
    // time.
    home->TimerCronTimer();
    EXPECT_EQ(logged(QStringLiteral("Sample: cron 2")), 1);

    // A menu entry's text runs lowered; an entry without plug-in is refused.
    plugins->RunMenuCode(0, QStringLiteral("  Hello:Operator "));
    EXPECT_EQ(logged(QStringLiteral("Sample: hello operator")), 1);
    // Blank text logs nothing, so the single refusal counted below comes from index -1.
    plugins->RunMenuCode(0, QStringLiteral("   "));
    plugins->RunMenuCode(-1, QStringLiteral("Hello:X"));
    EXPECT_EQ(logged(QStringLiteral("Brak podpiętego pluginu!")), 1);
    plugins->RunMenuCode(0, QStringLiteral("NoSuchRoutine"));
    EXPECT_EQ(logged(QStringLiteral("Nierozpoznana instrukcja: nosuchroutine")), 1);

    // Exit: the cron tick stops, then "foncloseform", once.
    home->Close();
    home->Close();
    EXPECT_EQ(logged(QStringLiteral("Sample: zamknięcie")), 1);
}

// A printed document reaches the hook as 1 and a failed one as its state negated; a state of 10
// would give "Z2=-10;".
TEST_F(PluginsTest, StatusHookGetsThePrintedAndTheFailedDocument)
{
    installSample(program.path());
    start();
    PrintingDriver &d = attach();
    // Each document holds one item and carries loc as its plocid, which is the id the hook
    // reports.
    auto add = [&](const char *loc) {
        return addDocument({{QStringLiteral("Chleb"), 1, 3.5, 3.5}}, 3.5, 3.5, [loc](TKelInsertUpdateRow &w) {
            w.AddS(QStringLiteral("plocid"), QStringLiteral("varchar"), QString::fromLatin1(loc));
        });
    };
    const qint64 good = add("Z1");
    const qint64 bad = add("Z2");
    EXPECT_EQ(home->QueeTest(int(good), QStringLiteral("LP1")), 1);
    // With failStart set, the second print fails: QueeTest returns 0 and the stored state is 10 or
    // more.
    d.failStart = true;
    EXPECT_EQ(home->QueeTest(int(bad), QStringLiteral("LP2")), 0);
    const int badState = status(bad);
    EXPECT_GE(badState, 10);

    // The hook's record is read back by running PrintedDocuments in the home page's interpreter.
    TKelVCLInterpreter *h = plugins->HomeHost();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->RunFunctionIfExists(QStringLiteral("PrintedDocuments")).toString(),
              QStringLiteral("Z1=1;Z2=%1;").arg(-badState));
}

// A plug-in that imports documents from a source of its own hands them to
// the server: the receipt is stored and printed, and the home page's status
// hook gets the sender's id.
TEST_F(PluginsTest, PluginImportsAReceiptThatPrintsAndReachesTheStatusHook)
{
    installSample(program.path());
    writeFile(program.filePath(QStringLiteral("plugins/shop/shop.xml")), R"(<plugin name="Shop"><script><![CDATA[
function Import(Doc: string): string;
var LP: Integer;
begin
  Result := Home.parseXMLCode(Doc, LP, True, 'LP-SHOP');
  Result := Result + ' ' + IntToStr(LP);
end;
]]></script></plugin>)");
    start();
    PrintingDriver &d = attach();
    TPluginsInfo *shop = byModule(QStringLiteral("Shop"));
    ASSERT_NE(shop, nullptr);
    ASSERT_FALSE(shop->Disabled) << qPrintable(mainLog().join(QLatin1Char('\n')));
    const QString doc = QStringLiteral("<root><receipts><receipt id=\"S-17\" total=\"7.00\">"
                                       "<item name=\"Mleko\" price=\"3.50\" quantity=\"2\" vatrate=\"A\"/>"
                                       "</receipt></receipts></root>");
    EXPECT_EQ(shop->Interpreter->RunFunctionIfExists(QStringLiteral("Import"), {script::Value(doc)}).toString(),
              QStringLiteral("0#Połączenie nawiązano poprawnie. 1"));
    EXPECT_EQ(d.printedLines, QStringList({QStringLiteral("Mleko")}));
    // The stored state is 3 for the printed receipt, while the hook below is told 1.
    EXPECT_EQ(db().GetValueI(QStringLiteral("SELECT pstatus FROM vkp_receipts WHERE plocid = 'S-17'"), -1), 3);
    TKelVCLInterpreter *h = plugins->HomeHost();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->RunFunctionIfExists(QStringLiteral("PrintedDocuments")).toString(), QStringLiteral("S-17=1;"));
    // The same document again is neither stored nor printed twice.
    EXPECT_EQ(shop->Interpreter->RunFunctionIfExists(QStringLiteral("Import"), {script::Value(doc)}).toString(),
              QStringLiteral("0#Połączenie nawiązano poprawnie. 0"));
    EXPECT_EQ(d.printedLines.size(), 1);
}

// A status report from another thread is not applied at once; it runs only when the core thread
// processes its events, so T1 appears only after processEvents.
TEST_F(PluginsTest, StatusHookFromAnotherThreadRunsOnTheCoreThread)
{
    installSample(program.path());
    start();
    std::thread([this] { plugins->ReceiptStatus(QStringLiteral("LP"), QStringLiteral("T1"), 1, QString()); }).join();
    TKelVCLInterpreter *h = plugins->HomeHost();
    EXPECT_FALSE(h->RunFunctionIfExists(QStringLiteral("PrintedDocuments")).toString().contains(QLatin1String("T1")));
    QCoreApplication::processEvents();
    EXPECT_EQ(h->RunFunctionIfExists(QStringLiteral("PrintedDocuments")).toString(), QStringLiteral("T1=1;"));
}

TEST_F(PluginsTest, BrokenPluginIsDisabledWhileTheSampleWorks)
{
    installSample(program.path());
    // Compiles? No: line 4 has an error. Loaded before the sample ("a" < "sample").
    writeFile(program.filePath(QStringLiteral("plugins/a/bad.xml")),
              "<plugin name=\"Bad\"><script src=\"bad.pas\"/></plugin>");
    // The error is on the fifth line of bad.pas, "x := ;", so the error text is expected to name
    // that line and the .pas file's path.
    writeFile(program.filePath(QStringLiteral("plugins/a/bad.pas")), "procedure Tick;\nbegin\nend;\nbegin\n  x := ;\nend.\n");
    // Registers a timed call, then raises while loading.
    writeFile(program.filePath(QStringLiteral("plugins/b/raises.xml")), R"(<plugin name="Raises"><script>
procedure Tick;
begin
  Home.Logs('Raises: tick');
end;
begin
  RegisterCron('Tick', '1 sekund');
  raise Exception.Create('nie tym razem');
end.
</script><menu><item caption="Nie"/></menu></plugin>)");

    start();
    TPluginsInfo *bad = byModule(QStringLiteral("Bad"));
    TPluginsInfo *raises = byModule(QStringLiteral("Raises"));
    TPluginsInfo *sample = byModule(QStringLiteral("Sample"));
    ASSERT_TRUE(bad && raises && sample);
    EXPECT_TRUE(bad->Disabled);
    EXPECT_TRUE(bad->Error.contains(program.filePath(QStringLiteral("plugins/a/bad.pas")))) << qPrintable(bad->Error);
    EXPECT_TRUE(bad->Error.contains(QStringLiteral("linia 5"))) << qPrintable(bad->Error);
    // One line for each disabled plug-in: Bad and Raises.
    EXPECT_EQ(logged(QStringLiteral("plugin wyłączony do końca pracy")), 2);
    EXPECT_TRUE(raises->Disabled);
    EXPECT_TRUE(raises->Error.contains(QStringLiteral("nie tym razem"))) << qPrintable(raises->Error);
    EXPECT_FALSE(sample->Disabled);

    // Ten seconds passes the sample's Next of now plus five, so the sample's call runs once, while
    // the call Raises registered before raising never runs.
    now = now.addSecs(10);
    plugins->CronTick();
    EXPECT_EQ(logged(QStringLiteral("Raises: tick")), 0);
    EXPECT_EQ(logged(QStringLiteral("Sample: cron 1")), 1);
    // Bad's index is its position in Plugins(). Menu code for a disabled plug-in does nothing, not
    // even the unknown-instruction message, although bad.pas defines Tick.
    plugins->RunMenuCode(int(std::find_if(plugins->Plugins().begin(), plugins->Plugins().end(),
                                          [](const auto &p) { return p->Module == QLatin1String("Bad"); }) -
                             plugins->Plugins().begin()),
                         QStringLiteral("Tick"));
    EXPECT_EQ(logged(QStringLiteral("Nierozpoznana")), 0);
}

// Alerts sent from another thread are queued, and each timer run handles one. Info and error
// alerts go to the log, the unknown kind 7 leaves no line, and an open request is only logged.
TEST_F(PluginsTest, AlertsAreHandledOneATickAndGoToTheLogWithoutAWindow)
{
    start();
    EXPECT_TRUE(plugins->AlertsTimerActive());
    std::thread([this] {
        plugins->SendMessageAlert(nullptr, TPlugins::AlertInfo, QStringLiteral("Pierwszy"));
        plugins->SendMessageAlert(nullptr, TPlugins::AlertError, QStringLiteral("Drugi"));
        plugins->SendMessageAlert(nullptr, 7, QStringLiteral("Bez akcji"));
        plugins->SendMessageAlert(nullptr, TPlugins::AlertOpen, QStringLiteral("https://example.invalid/"));
    }).join();
    EXPECT_EQ(plugins->AlertCount(), 4);
    const QStringList expected = {QStringLiteral("Komunikat: Pierwszy"), QStringLiteral("Komunikat: Drugi"), QString(),
                                  QStringLiteral("otwarcie pominięte (praca bez okna): https://example.invalid/")};
    for (int i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const qsizetype before = mainLog().size();
        plugins->AlertsTimerTimer();
        EXPECT_EQ(plugins->AlertCount(), 3 - i);
        EXPECT_TRUE(plugins->AlertsTimerActive());
        const QStringList after = mainLog().mid(before);
        if (expected[i].isEmpty()) {
            EXPECT_TRUE(after.isEmpty()) << qPrintable(after.join('\n'));
        } else {
            ASSERT_EQ(after.size(), 1);
            EXPECT_TRUE(after[0].contains(expected[i])) << qPrintable(after[0]);
        }
    }
    // AlertsTimerTag counts timer runs, including one that finds the queue empty: four after the
    // four alerts, five after the next run.
    EXPECT_EQ(plugins->AlertsTimerTag(), 4);
    plugins->AlertsTimerTimer(); // an empty queue: nothing
    EXPECT_EQ(plugins->AlertsTimerTag(), 5);

    plugins->SendMessageAlert(nullptr, TPlugins::AlertTerminate, QString());
    plugins->AlertsTimerTimer();
    EXPECT_TRUE(home->CloseRequested());
}

TEST_F(PluginsTest, FillTPLPutsTheDataFolder)
{
    start();
    // Every occurrence, matched regardless of case, is replaced by DataFolder as it stands, with
    // no separator added, so "a/" follows it directly.
    EXPECT_EQ(plugins->FillTPL(QStringLiteral("{PathWrite}a/{pathwrite}")),
              home->DataFolder() + QStringLiteral("a/") + home->DataFolder());
}

// The branding file in the program folder is loaded before the plugins folder and flagged
// Branding, and its form makes it HomePlugin 0 ahead of the sample.
TEST_F(PluginsTest, BrandingFileComesFirstAndItsHomePageTakesTheHooks)
{
    installSample(program.path());
    writeFile(program.filePath(QStringLiteral("vkpprinter.xml")), R"(<plugin name="Brand"><name>Sklep</name>
<script>
procedure fOnTimer(Sender: TObject);
begin
  Home.Logs('Brand: timer ' + Sender.ApplicationName);
end;
begin end.
</script>
<forms><form caption="Sklep"/></forms></plugin>)");
    start();
    ASSERT_EQ(plugins->Plugins().size(), 2u);
    EXPECT_TRUE(plugins->Plugins()[0]->Branding);
    EXPECT_EQ(plugins->Plugins()[0]->Module, QStringLiteral("Brand"));
    EXPECT_EQ(plugins->HomePlugin(), 0);
    // The hooks go to the home page's host only, with the main window.
    plugins->CronTick();
    EXPECT_EQ(logged(QStringLiteral("Brand: timer VKP Printer")), 1);
    // Closing runs the hook of the home host only; Brand defines none, so the sample's closing
    // line never appears.
    home->Close();
    EXPECT_EQ(logged(QStringLiteral("Sample: zamknięcie")), 0);
}
