// The window with the sample plug-in: the menu entries and their clicks (run
// on the core's thread), the home page in place of the button panel, alerts
// shown one at a time by the 2 s timer, and the window functions.
#include "service/configstore.h"
#include "service/homeservice.h"
#include "server/plugins.h"
#include "ui/forms/kelvclcreatorforms.h"
#include "ui/home.h"
#include "ui/messagebox.h"
#include "ui/plugins.h"
#include "ui/ui_fixture.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vkp;
using vkp::test::ModalAnswers;

namespace {

// The fixture copies the sample plug-in into a temporary program folder and keeps the
// configuration in memory. start() then builds the core, the plug-ins and the window. dir is the
// data folder; program is the program folder that holds "plugins".
struct PluginsWindowTest : ::testing::Test {
    QTemporaryDir dir, program;
    TMemoryConfigStore store;
    std::unique_ptr<THomeService> home;
    std::unique_ptr<TfHome> window;
    TPlugins *plugins = nullptr;
    TPluginsView *view = nullptr;

    void SetUp() override
    {
        vkp::test::ensureApp();
        // Written to the store before start(), so that THomeService reads them when LoadConfigs
        // runs.
        store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
        store.setValue(QStringLiteral("AutoStartServer"), 0);
        store.setValue(QStringLiteral("AutoDisconnect"), 0);
        // VKP_SOURCE_DIR is a build macro pointing at the source tree; the sample's files are
        // copied into "plugins/sample" under the program folder.
        const QDir src(QStringLiteral(VKP_SOURCE_DIR "/examples/plugins/sample"));
        QDir().mkpath(program.filePath(QStringLiteral("plugins/sample")));
        for (const QString &f : src.entryList(QDir::Files))
            QFile::copy(src.filePath(f), program.filePath(QStringLiteral("plugins/sample/") + f));
    }
    void TearDown() override
    {
        // The window was built on *home, so it goes first. The core's thread is stopped before the
        // service itself is destroyed.
        window.reset();
        if (home)
            home->StopThread();
        home.reset();
    }
    // The core on its own thread with the sample loaded and the window built from it.
    void start()
    {
        home = std::make_unique<THomeService>(&store);
        // The data folder is passed with a trailing slash.
        home->setDataFolder(dir.path() + QLatin1Char('/'));
        home->LoadConfigs();
        // Attaches the plug-ins found under the program folder, so addPlugin must have run before
        // this.
        plugins = AttachPlugins(*home, program.path(), QString());
        TfHome::TSetup setup;
        setup.ProgramFolder = program.path();
        window = std::make_unique<TfHome>(*home, setup);
        view = new TPluginsView(*window, *plugins);
        // The spies are made before the thread starts and the plug-ins are started, so neither
        // signal can be missed.
        QSignalSpy menus(view, &TPluginsView::menusBuilt);
        QSignalSpy page(view, &TPluginsView::homePageBuilt);
        home->StartThread();
        // Queued, so Start runs in the event loop of the thread that owns plugins, not inside this
        // call.
        QMetaObject::invokeMethod(plugins, &TPlugins::Start, Qt::QueuedConnection);
        window->show();
        ASSERT_TRUE(menus.wait(10000));
        // The home page may already have been built while waiting for the menus, so the count is
        // checked before waiting again.
        ASSERT_TRUE(page.count() > 0 || page.wait(10000));
    }
    // A further plug-in (a folder of its own under "plugins") with this script.
    void addPlugin(const QString &lName, const QString &lScript)
    {
        // Tests call this before start(), because the plug-ins are read when they are attached
        // there.
        QDir().mkpath(program.filePath(QStringLiteral("plugins/") + lName));
        QFile f(program.filePath(QStringLiteral("plugins/%1/%1.xml").arg(lName)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script is wrapped in CDATA, so "<", "&" and quotes in the Pascal code need no XML
        // escaping.
        f.write(QStringLiteral("<plugin name=\"%1\"><script><![CDATA[%2]]></script></plugin>").arg(lName, lScript).toUtf8());
    }
    // Calls a routine of the plug-in lModule on the core's thread without
    // waiting for it (it may wait for a dialog the test answers).
    void post(const QString &lModule, const QString &lRoutine)
    {
        // The pointer and strings are captured by value, because the lambda runs later on another
        // thread.
        TPlugins *p = plugins;
        // invokeMethod returns at once. The test's event loop stays free to answer any dialog the
        // routine opens.
        QMetaObject::invokeMethod(
            plugins,
            [p, lModule, lRoutine] {
                // Runs the routine in every plug-in whose Module matches. RunFunctionIfExists does
                // nothing if the routine is absent.
                for (const auto &info : p->Plugins())
                    if (info->Module == lModule)
                        info->Interpreter->RunFunctionIfExists(lRoutine);
            },
            Qt::QueuedConnection);
    }
    bool logShows(const QString &lText)
    {
        // Succeeds when any line of the event log's main pane contains the text as a substring.
        for (const QString &l : home->EventLog().mainPane().lines())
            if (l.contains(lText))
                return true;
        return false;
    }
    QAction *entry(QMenu *lMenu, const QString &lText)
    {
        // Returns the first entry whose text matches exactly, or null.
        for (QAction *a : lMenu->actions())
            if (a->text() == lText)
                return a;
        return nullptr;
    }
    QMenu *topMenu(const QString &lTitle)
    {
        // Looks up a menu-bar entry by its exact title and returns its submenu, or null.
        for (QAction *a : window->menuBar()->actions())
            if (a->text() == lTitle)
                return a->menu();
        return nullptr;
    }
};

} // namespace

TEST_F(PluginsWindowTest, MenuEntriesAreCreatedAndTheirClickRunsTheRoutine)
{
    start();
    // A new top-level menu, last in the bar, with its two entries.
    ASSERT_EQ(window->menuBar()->actions().last()->text(), QStringLiteral("Przykład"));
    QMenu *sample = topMenu(QStringLiteral("Przykład"));
    ASSERT_NE(sample, nullptr);
    ASSERT_EQ(sample->actions().size(), 2);
    // An entry added to the window's own "Kasa" menu (named mnCash), after its entries.
    EXPECT_EQ(window->mnCash->actions().last()->text(), QStringLiteral("Stan z plug-inu"));
    // The view records four plug-in menus in all.
    EXPECT_EQ(view->PluginMenus().size(), 4);

    // The click is posted to the core: the routine gets the lowered argument.
    entry(sample, QStringLiteral("Powitanie"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("Sample: hello operator")), 5000);
    window->mnCash->actions().last()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("Sample: hello kasa")), 5000);
}

// The dialogs of a plug-in are shown over the window and the operator's
// answer decides what the script gets.
TEST_F(PluginsWindowTest, ScriptDialogsAreShownAndAnswered)
{
    // Each routine logs what its dialog returned, so the test reads each answer from the event log
    // rather than from the script.
    addPlugin(QStringLiteral("dialogs"), QStringLiteral(R"(
procedure Ask; begin Home.Logs('dlg ' + IntToStr(MessageDlg('Zapisać zmiany?', mtConfirmation, [mbYes, mbNo, mbCancel], 0))); end;
procedure Box; begin Home.Logs('box ' + IntToStr(Home.MyMessageBox('Treść <b>x</b>', 'Tytuł', 4, '', False))); end;
procedure Show; begin Home.Logs('show ' + IntToStr(Home.MyShowMessage('Gotowe'))); end;
procedure Input;
var s: string;
begin
  s := 'stare';
  Home.Logs('input ' + BoolToStr(InputQuery('Nazwa', 'Podaj nazwę', s), True) + ' ' + s);
end;
procedure OpenFile(Dir: string);
begin
  OpenDialog.Filter := 'Pliki tekstowe|*.txt|Wszystkie|*.*';
  OpenDialog.InitialDir := Dir;
  if OpenDialog.Execute then Home.Logs('open ' + ExtractFileName(OpenDialog.FileName)) else Home.Logs('open cancelled');
end;
procedure SaveFile;
begin
  SaveDialog.DefaultExt := 'csv';
  SaveDialog.FileName := 'raport';
  if SaveDialog.Execute then Home.Logs('save ' + ExtractFileName(SaveDialog.FileName)) else Home.Logs('save cancelled');
end;
procedure Folder;
var D: string;
begin
  D := '';
  Home.Logs('folder ' + BoolToStr(TKelFMUtils.SelectDirectory(nil, 'Folder', D), True) + ' ' + ExtractFileName(D));
end;
)"));
    // An empty file in the data folder, for the open dialog to select.
    QFile doc(dir.filePath(QStringLiteral("dane.txt")));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.close();
    // A subfolder for the folder picker to return.
    QDir().mkpath(dir.filePath(QStringLiteral("eksport")));
    start();
    ModalAnswers answers;
    // Each callback records what it saw here, and the check after the log line compares it.
    QString seen;
    // MessageDlg: the confirmation with the three buttons asked for; No is pressed.
    answers.then([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        ASSERT_NE(box, nullptr);
        // The prompt text and the button count, expected to be the three buttons the script asked
        // for.
        seen = box->text() + QLatin1Char('|') + QString::number(box->buttons().size());
        // No makes MessageDlg return 7, which is logged as "dlg 7".
        box->button(QMessageBox::No)->click();
    });
    post(QStringLiteral("dialogs"), QStringLiteral("Ask"));
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("dlg 7")), 10000);
    EXPECT_EQ(seen, QStringLiteral("Zapisać zmiany?|3"));

    // Home.MyMessageBox: the program's message window with Yes and No, the body as text.
    answers.then([&](QWidget *w) {
        auto *box = qobject_cast<TfMessageBox *>(w);
        ASSERT_NE(box, nullptr);
        // MyMessageBox was called with False, so the plain body is the literal text, markup
        // included.
        seen = box->windowTitle() + QLatin1Char('|') + box->BodyPlainText().trimmed();
        // The value 4 gives only Yes and No, matching the message-window test's table.
        EXPECT_TRUE(box->btnYes->isVisible() && box->btnNo->isVisible() && !box->btnOK->isVisible());
        box->btnYes->click();
    });
    post(QStringLiteral("dialogs"), QStringLiteral("Box"));
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("box 6")), 10000);
    EXPECT_EQ(seen, QStringLiteral("Tytuł|Treść <b>x</b>"));
    answers.then([&](QWidget *w) {
        auto *box = qobject_cast<TfMessageBox *>(w);
        ASSERT_NE(box, nullptr);
        seen = box->windowTitle();
        box->btnOK->click();
    });
    post(QStringLiteral("dialogs"), QStringLiteral("Show"));
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("show 1")), 10000);
    // MyShowMessage has no title of its own and shows "Uwaga!".
    EXPECT_EQ(seen, QStringLiteral("Uwaga!"));

    // InputQuery: the operator's text comes back; Cancel keeps the old one.
    answers.then([&](QWidget *w) {
        auto *d = qobject_cast<QInputDialog *>(w);
        ASSERT_NE(d, nullptr);
        // The field starts with the script's current value of s, "stare".
        seen = d->windowTitle() + QLatin1Char('|') + d->labelText() + QLatin1Char('|') + d->textValue();
        d->setTextValue(QStringLiteral("nowa"));
        d->accept();
    });
    post(QStringLiteral("dialogs"), QStringLiteral("Input"));
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("input True nowa")), 10000);
    EXPECT_EQ(seen, QStringLiteral("Nazwa|Podaj nazwę|stare"));
    // Rejecting makes InputQuery return False and leaves s unchanged.
    answers.then([](QWidget *w) { qobject_cast<QDialog *>(w)->reject(); });
    post(QStringLiteral("dialogs"), QStringLiteral("Input"));
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("input False stare")), 10000);

    // OpenDialog: in the folder and with the filter the script set.
    answers.then([&](QWidget *w) {
        auto *d = qobject_cast<QFileDialog *>(w);
        ASSERT_NE(d, nullptr);
        // The script's "label|pattern" pairs become "Pliki tekstowe (*.txt)" and "Wszystkie
        // (*.*)". The final 1 means the dialog is in open mode.
        seen = d->nameFilters().join(QLatin1Char(';')) + QLatin1Char('|') + QString::number(d->acceptMode() == QFileDialog::AcceptOpen);
        // Canonical paths are compared, so symlinks or different spellings of the temporary folder
        // do not matter.
        EXPECT_EQ(QDir(d->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
        d->selectFile(doc.fileName());
        static_cast<QDialog *>(d)->accept();
    });
    TPlugins *p = plugins;
    const QString folder = dir.path();
    // OpenFile takes the folder as an argument, which post() cannot pass, so the call is queued
    // here with script::Value.
    QMetaObject::invokeMethod(
        plugins,
        [p, folder] {
            for (const auto &info : p->Plugins())
                if (info->Module == QLatin1String("dialogs"))
                    info->Interpreter->RunFunctionIfExists(QStringLiteral("OpenFile"), {script::Value(folder)});
        },
        Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("open dane.txt")), 10000);
    EXPECT_EQ(seen, QStringLiteral("Pliki tekstowe (*.txt);Wszystkie (*.*)|1"));

    // SaveDialog: the default extension is added to the name the operator gives.
    answers.then([&](QWidget *w) {
        auto *d = qobject_cast<QFileDialog *>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        // Overwrite confirmation is left on.
        EXPECT_FALSE(d->testOption(QFileDialog::DontConfirmOverwrite));
        d->setDirectory(dir.path());
        // A name with no extension: the script's DefaultExt turns it into "zestawienie.csv".
        d->selectFile(QStringLiteral("zestawienie"));
        static_cast<QDialog *>(d)->accept();
    });
    post(QStringLiteral("dialogs"), QStringLiteral("SaveFile"));
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("save zestawienie.csv")), 10000);

    // SelectDirectory: the folder picker.
    answers.then([&](QWidget *w) {
        auto *d = qobject_cast<QFileDialog *>(w);
        ASSERT_NE(d, nullptr);
        // SelectDirectory opens a file dialog in folder mode.
        EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
        d->setDirectory(dir.path());
        d->selectFile(dir.filePath(QStringLiteral("eksport")));
        static_cast<QDialog *>(d)->accept();
    });
    post(QStringLiteral("dialogs"), QStringLiteral("Folder"));
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("folder True eksport")), 10000);
    // Eight dialogs were answered: Ask, Box and Show, Input twice, then open, save and folder.
    EXPECT_EQ(answers.answered(), 8);
}

// The window's components are script objects: a plug-in that names a menu
// loads and changes it; "CreateMenuItem" makes an item that runs its code.
TEST_F(PluginsWindowTest, ComponentsAndMenuItemsOfScripts)
{
    // The main block runs when the plug-in loads and changes the window's own components. MakeItem
    // adds a named item to mnCash and another to the popup menu. A CreateMenuItem naming an
    // unknown menu returns nil, which is logged as True.
    addPlugin(QStringLiteral("components"), QStringLiteral(R"(
var Item: TObject;
procedure Clicked(S: string); begin Home.Logs('clicked ' + S); end;
procedure MakeItem;
begin
  Item := CreateMenuItem('Eksport', 'Clicked:ABC', '', 'mnExport', True);
  mnCash.Add(Item);
  PopupMenu.Items.Add(CreateMenuItem('Z menu podręcznego', 'Clicked:popup', 'PopupMenu', '', False));
  Home.Logs('item ' + Item.Caption + ' ' + Item.Hint + ' ' + IntToStr(PopupMenu.Items.Count) + ' ' +
    BoolToStr(CreateMenuItem('x', 'Clicked', 'NoSuchMenu', '', False) = nil, True));
end;
begin
  mnCash.Caption := 'Kasa fiskalna';
  acDrawer.Visible := False;
  Home.Logs('caption ' + mnCash.Caption + ' ' + BoolToStr(acCash.Enabled, True) + ' ' + MainMenu.Name);
end.
)"));
    start();
    // The main block runs during start(), so its log line confirms that the changes were made.
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("caption Kasa fiskalna")), 10000);
    EXPECT_EQ(window->mnCash->title(), QStringLiteral("Kasa fiskalna"));
    EXPECT_FALSE(window->acDrawer->isVisible());
    post(QStringLiteral("components"), QStringLiteral("MakeItem"));
    // The expected line says the Hint holds the handler string "Clicked:ABC" and the popup menu
    // has one item.
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("item Eksport Clicked:ABC 1 True")), 10000);
    // The action takes the object name given to CreateMenuItem.
    QAction *item = window->findChild<QAction *>(QStringLiteral("mnExport"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(window->mnCash->actions().last(), item);
    item->trigger();
    // The part after the colon reaches Clicked as its argument.
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("clicked ABC")), 10000);
    auto *popup = window->findChild<QMenu *>(QStringLiteral("PopupMenu"));
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(popup->actions().size(), 1);
    popup->actions().first()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("clicked popup")), 10000);
}

// With VKP_PLUGIN_SCREENSHOT=<file>: the window with the sample's home page and
// its menu opened, for the documentation (docs/plugin-home.png).
TEST_F(PluginsWindowTest, ScreenshotForTheDocumentation)
{
    // Runs only on request; the image is written to the file the variable names.
    const QString file = qEnvironmentVariable("VKP_PLUGIN_SCREENSHOT");
    if (file.isEmpty())
        GTEST_SKIP() << "VKP_PLUGIN_SCREENSHOT not set";
    start();
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("Sample: strona główna gotowa")), 5000);
    QMenu *sample = topMenu(QStringLiteral("Przykład"));
    ASSERT_NE(sample, nullptr);
    // The menu title's place in the bar is read before the popup opens.
    const QRect entry = window->menuBar()->actionGeometry(sample->menuAction());
    // The window is grabbed first. The popup is a separate top-level window that the grab would
    // not contain, so it is painted onto the shot afterwards.
    QImage shot = window->grab().toImage();
    sample->popup(window->mapToGlobal(QPoint(0, 0)));
    // Gives the popup time to lay out and paint before it is grabbed.
    QTest::qWait(200);
    // The title's bottom-left corner in window coordinates is where the menu hangs in the image.
    const QPoint at = window->menuBar()->mapTo(window.get(), entry.bottomLeft());
    QPainter p(&shot);
    p.drawPixmap(at, sample->grab());
    p.end();
    sample->hide();
    ASSERT_TRUE(shot.save(file, "PNG"));
}

TEST_F(PluginsWindowTest, HomePageReplacesTheButtonPanel)
{
    start();
    // With a home page, the three button panels are hidden.
    EXPECT_FALSE(window->gbBasic->isVisible());
    EXPECT_FALSE(window->gbCash->isVisible());
    EXPECT_FALSE(window->gbReports->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("VKP Printer - przykładowy plug-in"));
    EXPECT_EQ(window->minimumWidth(), 742);
    EXPECT_EQ(window->maximumHeight(), 520);
    bool noteShown = false;
    // The page's note field must be in the top panel, showing its text and visible.
    for (QLineEdit *e : window->panelTop->findChildren<QLineEdit *>())
        noteShown = noteShown || (e->text() == QStringLiteral("Zmiana poranna") && e->isVisible());
    EXPECT_TRUE(noteShown);
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("Sample: strona główna gotowa")), 5000);
    // The page's fields reach the script: its button logs the note.
    ASSERT_NE(view->CreatorForms(), nullptr);
    TFieldItem *save = view->CreatorForms()->FindField(QStringLiteral("save"));
    ASSERT_NE(save, nullptr);
    // The click is invoked by name through the meta-object, so the control's concrete type is not
    // needed.
    QMetaObject::invokeMethod(save->fControl, "click");
    // The page's button handler reads the field's value and logs it.
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("Sample: notatka Zmiana poranna")), 5000);
}

TEST_F(PluginsWindowTest, AlertsAreShownOneAtATimeByTheTimer)
{
    start();
    std::vector<QString> shown;
    std::vector<int> leftWhenShown;
    ModalAnswers answers;
    // Two answers are queued, one for each alert.
    for (int i = 0; i < 2; ++i)
        answers.then([&](QWidget *w) {
            auto *box = qobject_cast<TfMessageBox *>(w);
            // A window of the wrong type records an empty string.
            shown.push_back(box ? box->BodyPlainText().trimmed() : QString());
            // AlertCount at the moment of display shows how many alerts were still waiting.
            leftWhenShown.push_back(plugins->AlertCount());
            box->btnOK->click();
        });
    // Both alerts are queued before any timer tick.
    plugins->SendMessageAlert(nullptr, TPlugins::AlertInfo, QStringLiteral("Pierwszy"));
    plugins->SendMessageAlert(nullptr, TPlugins::AlertError, QStringLiteral("Drugi"));
    QTRY_COMPARE_WITH_TIMEOUT(answers.answered(), 2, 10000);
    EXPECT_EQ(shown, std::vector<QString>({QStringLiteral("Pierwszy"), QStringLiteral("Drugi")}));
    // When the first was shown the second was still queued: one alert a tick.
    EXPECT_EQ(leftWhenShown, std::vector<int>({1, 0}));
    EXPECT_EQ(TPlugins::AlertsInterval, 2000);
}

TEST_F(PluginsWindowTest, OpenTargetAllowsAddressesAndDocumentsOnly)
{
    start();
    QList<QUrl> opened;
    // The opener is replaced by a recorder, so nothing is really opened and every permitted target
    // is captured.
    window->OpenDocument = [&](const QUrl &u) { opened << u; };
    QFile doc(dir.filePath(QStringLiteral("raport.txt")));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.close();
    QFile prog(dir.filePath(QStringLiteral("run.sh")));
    ASSERT_TRUE(prog.open(QIODevice::WriteOnly));
    prog.close();
    // The owner-execute bit makes this file a program, which is refused even though it is a local
    // file.
    prog.setPermissions(prog.permissions() | QFileDevice::ExeOwner);
    struct Case {
        QString target;
        QUrl expected; // empty: refused
    } cases[] = {
        {QStringLiteral("https://www.example.com/a"), QUrl(QStringLiteral("https://www.example.com/a"))},
        {QStringLiteral("mailto:biuro@example.com"), QUrl(QStringLiteral("mailto:biuro@example.com"))},
        {doc.fileName(), QUrl::fromLocalFile(doc.fileName())},
        {prog.fileName(), QUrl()},
        {QStringLiteral("file:///bin/sh"), QUrl()},
        {QStringLiteral("javascript:alert(1)"), QUrl()},
        {QStringLiteral("calc.exe"), QUrl()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        opened.clear();
        view->OpenTarget(c.target);
        // An empty expected URL means nothing may have been recorded.
        if (c.expected.isEmpty())
            EXPECT_TRUE(opened.isEmpty());
        else
            EXPECT_EQ(opened, QList<QUrl>{c.expected});
    }
}

// Every window of the program gets the label templates filled when it is first shown.
TEST_F(PluginsWindowTest, EveryWindowGetsItsTemplatesFilled)
{
    start();
    // A dialog parented to the window; its templates are filled when it is first shown.
    QDialog d(window.get());
    auto *l = new QLabel(QStringLiteral("O {APP}: {www}"), &d);
    d.show();
    // {APP} becomes the application name, and {www} the branding's home-page address.
    EXPECT_EQ(l->text(), QStringLiteral("O ") + window->ApplicationName() + QStringLiteral(": ") +
                             TfHome::HomePageAddress(window->Setup().Branding).toString());
}

TEST(PluginWindowFunctions, TemplatesInLabelsAndEscapeCloses)
{
    vkp::test::ensureApp();
    QWidget w;
    auto *a = new QLabel(QStringLiteral("Witaj w {APP}!"), &w);
    auto *b = new QLabel(QStringLiteral("<a href=\"{www}\">{Www}</a>"), &w);
    auto *c = new QLabel(QStringLiteral("bez zmian {x}"), &w);
    // Fills the templates as soon as it is called, before the widget is shown.
    RegisterCreateWindow(&w, QStringLiteral("Sklep"), QStringLiteral("https://sklep.example"));
    EXPECT_EQ(a->text(), QStringLiteral("Witaj w Sklep!"));
    // {www} and {Www} both become the address given.
    EXPECT_EQ(b->text(), QStringLiteral("<a href=\"https://sklep.example\">https://sklep.example</a>"));
    // An unknown placeholder is left as it is.
    EXPECT_EQ(c->text(), QStringLiteral("bez zmian {x}"));

    w.show();
    // 13 is Enter's code, which leaves the window open.
    int key = 13;
    GlobalKeyDown(&w, key);
    EXPECT_TRUE(w.isVisible());
    key = 27;
    // 27 is Escape's code, which hides the window.
    GlobalKeyDown(&w, key);
    EXPECT_FALSE(w.isVisible());
    // The key passed by reference is left at 27.
    EXPECT_EQ(key, 27);
}
