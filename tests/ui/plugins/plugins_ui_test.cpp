// The window with the sample plug-in: the menu entries and their clicks (run
// on the core's thread), the home page in place of the button panel, alerts
// shown one at a time by the 2 s timer, and the window functions.
#include "service/configstore.h"
#include "service/homeservice.h"
#include "service/plugins.h"
#include "ui/forms/kelvclcreatorforms.h"
#include "ui/home.h"
#include "ui/messagebox.h"
#include "ui/plugins.h"
#include "ui/ui_fixture.h"

#include <QAction>
#include <QDir>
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
        store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
        store.setValue(QStringLiteral("AutoStartServer"), 0);
        store.setValue(QStringLiteral("AutoDisconnect"), 0);
        const QDir src(QStringLiteral(VKP_SOURCE_DIR "/examples/plugins/sample"));
        QDir().mkpath(program.filePath(QStringLiteral("plugins/sample")));
        for (const QString &f : src.entryList(QDir::Files))
            QFile::copy(src.filePath(f), program.filePath(QStringLiteral("plugins/sample/") + f));
    }
    void TearDown() override
    {
        window.reset();
        if (home)
            home->StopThread();
        home.reset();
    }
    // The core on its own thread with the sample loaded and the window built from it.
    void start()
    {
        home = std::make_unique<THomeService>(&store);
        home->setDataFolder(dir.path() + QLatin1Char('/'));
        home->LoadConfigs();
        plugins = AttachPlugins(*home, program.path(), QString());
        TfHome::TSetup setup;
        setup.ProgramFolder = program.path();
        window = std::make_unique<TfHome>(*home, setup);
        view = new TPluginsView(*window, *plugins);
        QSignalSpy menus(view, &TPluginsView::menusBuilt);
        QSignalSpy page(view, &TPluginsView::homePageBuilt);
        home->StartThread();
        QMetaObject::invokeMethod(plugins, &TPlugins::Start, Qt::QueuedConnection);
        window->show();
        ASSERT_TRUE(menus.wait(10000));
        ASSERT_TRUE(page.count() > 0 || page.wait(10000));
    }
    bool logShows(const QString &lText)
    {
        for (const QString &l : home->EventLog().mainPane().lines())
            if (l.contains(lText))
                return true;
        return false;
    }
    QAction *entry(QMenu *lMenu, const QString &lText)
    {
        for (QAction *a : lMenu->actions())
            if (a->text() == lText)
                return a;
        return nullptr;
    }
    QMenu *topMenu(const QString &lTitle)
    {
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
    EXPECT_EQ(view->PluginMenus().size(), 4);

    // The click is posted to the core: the routine gets the lowered argument.
    entry(sample, QStringLiteral("Powitanie"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("Sample: hello operator")), 5000);
    window->mnCash->actions().last()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("Sample: hello kasa")), 5000);
}

// With VKP_PLUGIN_SCREENSHOT=<file>: the window with the sample's home page and
// its menu opened, for the documentation (docs/plugin-home.png).
TEST_F(PluginsWindowTest, ScreenshotForTheDocumentation)
{
    const QString file = qEnvironmentVariable("VKP_PLUGIN_SCREENSHOT");
    if (file.isEmpty())
        GTEST_SKIP() << "VKP_PLUGIN_SCREENSHOT not set";
    start();
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("Sample: strona główna gotowa")), 5000);
    QMenu *sample = topMenu(QStringLiteral("Przykład"));
    ASSERT_NE(sample, nullptr);
    const QRect entry = window->menuBar()->actionGeometry(sample->menuAction());
    QImage shot = window->grab().toImage();
    sample->popup(window->mapToGlobal(QPoint(0, 0)));
    QTest::qWait(200);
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
    EXPECT_FALSE(window->gbBasic->isVisible());
    EXPECT_FALSE(window->gbCash->isVisible());
    EXPECT_FALSE(window->gbReports->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("VKP Printer - przykładowy plug-in"));
    EXPECT_EQ(window->minimumWidth(), 742);
    EXPECT_EQ(window->maximumHeight(), 520);
    bool noteShown = false;
    for (QLineEdit *e : window->panelTop->findChildren<QLineEdit *>())
        noteShown = noteShown || (e->text() == QStringLiteral("Zmiana poranna") && e->isVisible());
    EXPECT_TRUE(noteShown);
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("Sample: strona główna gotowa")), 5000);
    // The page's fields reach the script: its button logs the note.
    ASSERT_NE(view->CreatorForms(), nullptr);
    TFieldItem *save = view->CreatorForms()->FindField(QStringLiteral("save"));
    ASSERT_NE(save, nullptr);
    QMetaObject::invokeMethod(save->fControl, "click");
    QTRY_VERIFY_WITH_TIMEOUT(logShows(QStringLiteral("Sample: notatka Zmiana poranna")), 5000);
}

TEST_F(PluginsWindowTest, AlertsAreShownOneAtATimeByTheTimer)
{
    start();
    std::vector<QString> shown;
    std::vector<int> leftWhenShown;
    ModalAnswers answers;
    for (int i = 0; i < 2; ++i)
        answers.then([&](QWidget *w) {
            auto *box = qobject_cast<TfMessageBox *>(w);
            shown.push_back(box ? box->BodyPlainText().trimmed() : QString());
            leftWhenShown.push_back(plugins->AlertCount());
            box->btnOK->click();
        });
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
    window->OpenDocument = [&](const QUrl &u) { opened << u; };
    QFile doc(dir.filePath(QStringLiteral("raport.txt")));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.close();
    QFile prog(dir.filePath(QStringLiteral("run.sh")));
    ASSERT_TRUE(prog.open(QIODevice::WriteOnly));
    prog.close();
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
        if (c.expected.isEmpty())
            EXPECT_TRUE(opened.isEmpty());
        else
            EXPECT_EQ(opened, QList<QUrl>{c.expected});
    }
}

TEST(PluginWindowFunctions, TemplatesInLabelsAndEscapeCloses)
{
    vkp::test::ensureApp();
    QWidget w;
    auto *a = new QLabel(QStringLiteral("Witaj w {APP}!"), &w);
    auto *b = new QLabel(QStringLiteral("<a href=\"{www}\">{Www}</a>"), &w);
    auto *c = new QLabel(QStringLiteral("bez zmian {x}"), &w);
    RegisterCreateWindow(&w, QStringLiteral("Sklep"), QStringLiteral("https://sklep.example"));
    EXPECT_EQ(a->text(), QStringLiteral("Witaj w Sklep!"));
    EXPECT_EQ(b->text(), QStringLiteral("<a href=\"https://sklep.example\">https://sklep.example</a>"));
    EXPECT_EQ(c->text(), QStringLiteral("bez zmian {x}"));

    w.show();
    int key = 13;
    GlobalKeyDown(&w, key);
    EXPECT_TRUE(w.isVisible());
    key = 27;
    GlobalKeyDown(&w, key);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(key, 27);
}
