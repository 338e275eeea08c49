/*
 * Tests the home window against a core service that reads its settings from an in-memory store and
 * drives either a fake device or the simulator. The fixture builds things in a fixed order: SetUp
 * fills the store, core() creates and loads the service (optionally with a command server and its
 * own thread), fake() attaches a driver under the device lock, and open() builds the window over
 * that service. Modal windows are answered by handlers queued in ModalAnswers before the action
 * that opens them. Results from the core's thread are awaited through signal spies or polling.
 * Teardown frees the window before stopping and freeing the service.
 */
#include "foundation/utils/exception.h"
#include "foundation/utils/keldates.h"
#include "intake/tcpserver.h"
#include "printer/simulate/kelprintersimulate.h"
#include "service/configstore.h"
#include "service/homeservice.h"
#include "ui/about.h"
#include "ui/home.h"
#include "ui/logview.h"
#include "ui/messagebox.h"
#include "fake_device.h"
#include "ui_fixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace vkp;
using vkp::test::FakeDevice;
using vkp::test::kAllOptions;
using vkp::test::ModalAnswers;

namespace {

// Holds one service and one window per test. The temporary folder is both the data folder and the
// default program folder, so files the window looks for are created there.
struct HomeWindowTest : ::testing::Test {
    QTemporaryDir dir;
    TMemoryConfigStore store;
    std::unique_ptr<THomeService> home;
    std::unique_ptr<TfHome> window;
    // Non-owning: the driver is moved into the service's printer, so this pointer is valid only
    // while that driver stays attached.
    FakeDevice *device = nullptr;

    void SetUp() override
    {
        vkp::test::ensureApp();
        // Settings are written before core() because LoadConfigs reads them when the service is
        // built.
        store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
        store.setValue(QStringLiteral("ServerPort"), 0);
        store.setValue(QStringLiteral("AutoStartServer"), 0);
        store.setValue(QStringLiteral("CommandPause"), 0);
        store.setValue(QStringLiteral("AutoDisconnect"), 0);
    }
    void TearDown() override
    {
        // The window goes first because it refers to the service, and the thread is stopped before
        // the service it runs is freed.
        window.reset();
        if (home)
            home->StopThread();
        home.reset();
    }
    // The core; with lThread it runs on its own thread with its ticks (the
    // simulator connects at the second one), otherwise it stays on this thread
    // and is never started.
    THomeService &core(bool lThread, bool lServer = false)
    {
        home = std::make_unique<THomeService>(&store);
        home->setDataFolder(dir.path() + QLatin1Char('/'));
        // Loads the values SetUp and the test put in the store, so any store change must come
        // before this call.
        home->LoadConfigs();
        if (lServer)
            AttachCommandServer(*home);
        if (lThread)
            home->StartThread();
        return *home;
    }
    FakeDevice &fake(const QStringList &lOptions = kAllOptions)
    {
        auto d = std::make_unique<FakeDevice>(lOptions);
        device = d.get();
        // The driver is swapped under the device lock because the core's thread may be using the
        // printer at the same time.
        std::lock_guard<THomeService::TDeviceLock> g(home->DeviceLock());
        home->fPrinter.AttachDriver(std::move(d));
        return *device;
    }
    TfHome &open(TfHome::TSetup lSetup = {})
    {
        // An empty program folder falls back to the temporary folder, where tests create the
        // manual and licence files.
        if (lSetup.ProgramFolder.isEmpty())
            lSetup.ProgramFolder = dir.path();
        window = std::make_unique<TfHome>(*home, lSetup);
        return *window;
    }
    // Waits for the options of the device to reach the actions.
    void settle()
    {
        // The spy is created before CheckOptions so that a signal emitted during the call is still
        // caught.
        QSignalSpy spy(window.get(), &TfHome::optionsApplied);
        window->CheckOptions();
        ASSERT_TRUE(spy.wait(5000));
    }
    // Runs an action and waits for its device operation to end.
    void run(QAction *a)
    {
        // The spy comes first for the same reason, and the longer wait covers operations that open
        // modal boxes before reaching the device.
        QSignalSpy spy(window.get(), &TfHome::deviceOperationFinished);
        a->trigger();
        ASSERT_TRUE(spy.wait(10000)) << qPrintable(a->objectName());
    }
    bool logShows(const QString &text)
    {
        // Log lines arrive from the core asynchronously, so the page is polled for up to five
        // seconds.
        return QTest::qWaitFor([&] { return window->mLogs->toPlainText().contains(text); }, 5000);
    }
};

// Answers the amount box with a text, or cancels it.
ModalAnswers::Handler amount(const QString &text, bool accept = true, QString *title = nullptr)
{
    // Checks the box is the amount prompt with an empty field, records its title if asked, then
    // types the answer and accepts or rejects it.
    return [=](QWidget *w) {
        auto *box = qobject_cast<QInputDialog *>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->labelText(), QStringLiteral("Kwota"));
        EXPECT_TRUE(box->textValue().isEmpty());
        if (title)
            *title = box->windowTitle();
        box->setTextValue(text);
        if (accept)
            box->accept();
        else
            box->reject();
    };
}

// Reads the message window's body (without the two closing breaks) and presses OK.
ModalAnswers::Handler message(QString *text)
{
    return [text](QWidget *w) {
        // BodyHTML ends with two line breaks of four characters each, so chopped(8) leaves only
        // the message text; a plain QMessageBox is read as is, and any other window fails the
        // test.
        if (auto *box = qobject_cast<TfMessageBox *>(w)) {
            *text = box->BodyHTML().chopped(8);
            box->btnOK->click();
        } else if (auto *plain = qobject_cast<QMessageBox *>(w)) {
            *text = plain->text();
            plain->accept();
        } else {
            ADD_FAILURE() << "unexpected window " << qPrintable(w->objectName());
        }
    };
}

} // namespace

// --- pure parts ----------------------------------------------------------------------------------

TEST(HomeWindowRules, AmountTextsAndWhatIsSent)
{
    // The count is the amount times 10000: "12,5" gives 125000, and "12,555" rounds half up at two
    // decimals to 12,56, giving 125600. Blank text is not sent at all, while non-numeric text is
    // sent as 0.
    struct Case {
        const char *text;
        bool sent;
        qint64 count;
    } cases[] = {
        {"12,5", true, 125000}, {"12.5", true, 125000}, {" 12,50 zł ", true, 125000},
        {"12,555", true, 125600}, // read at two decimals, half up
        {"abc", true, 0},         // not a number: 0 is sent
        {"", false, 0},          {"   ", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Starting at -1 shows whether ParseAmount wrote the value; the value is checked only when
        // something is sent.
        Currency a = Currency::fromCount(-1);
        EXPECT_EQ(TfHome::ParseAmount(QString::fromUtf8(c.text), a), c.sent);
        if (c.sent) {
            EXPECT_EQ(a.count, c.count);
        }
    }
}

// The same day and time one month earlier: 31 March 2018 becomes 28 February because February has
// no 31st that year, and 10 January 2020 crosses back into December 2019.
TEST(HomeWindowRules, MonthlyReportAsksForTheSameMomentOneMonthBefore)
{
    struct Case {
        QDateTime now, expected;
    } cases[] = {
        {QDateTime(QDate(2018, 3, 15), QTime(10, 0)), QDateTime(QDate(2018, 2, 15), QTime(10, 0))},
        {QDateTime(QDate(2018, 3, 31), QTime(8, 30)), QDateTime(QDate(2018, 2, 28), QTime(8, 30))},
        {QDateTime(QDate(2020, 1, 10), QTime(0, 0)), QDateTime(QDate(2019, 12, 10), QTime(0, 0))},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DateTimeToQDateTime(TfHome::MonthlyReportDate(c.now)), c.expected) << qPrintable(c.now.toString());
}

// --- the window ------------------------------------------------------------------------------------

TEST_F(HomeWindowTest, ActionsCaptionsShortcutsMenusAndButtons)
{
    // The service is never started here, so no device connects and only the window's fixed layout
    // is checked.
    core(false);
    TfHome &w = open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("VKP Printer v") + THomeService::VersionShort());
    // Width 742 with equal minimum and maximum sizes means the window cannot be resized.
    EXPECT_EQ(w.width(), 742);
    EXPECT_EQ(w.minimumSize(), w.maximumSize());

    struct Case {
        QAction *action;
        const char *caption;
        QKeySequence key;
    } cases[] = {
        {w.acIssuingReceipt, "Wystaw paragon", QKeySequence(Qt::Key_F2)},
        {w.acIssuingInvoice, "Wystaw fakturę", QKeySequence(Qt::Key_F3)},
        {w.acDailyReportNoFiscal, "Raport podglądowy", QKeySequence(Qt::Key_F4)},
        {w.acDailyReport, "Raport dobowy", QKeySequence(Qt::Key_F5)},
        {w.acMonthlyReport, "Raport miesięczny", QKeySequence(Qt::Key_F6)},
        {w.acCash, "Stan kasy", {}},
        {w.acCashIn, "Kasa przyjmie", {}},
        {w.acCashOut, "Kasa wyda", {}},
        {w.acCashBack, "Zwrot towaru", {}},
        {w.acDrawer, "Otwórz szufladę", {}},
        {w.acLastParagonID, "Numer ostatniego paragonu", {}},
        {w.acDateTime, "Data i godzina", {}},
        {w.acProgramming, "Programowanie drukarki", {}},
        {w.acRegistry, "Rejestr dokumentów", {}},
        {w.acSettings, "Ustawienia", {}},
        {w.acStartStopServer, "Uruchom serwer", {}},
        {w.acRestore, "Przywróć program", {}},
        {w.acManual, "Podręcznik użytkownika", {}},
        {w.acAbout, "O programie", {}},
        {w.acEnd, "Zakończ", QKeySequence(Qt::ALT | Qt::Key_F4)},
    };
    // Actions without a key are compared with an empty QKeySequence, so a stray shortcut on them
    // fails.
    for (const Case &c : cases) {
        EXPECT_EQ(c.action->text(), QString::fromUtf8(c.caption));
        EXPECT_EQ(c.action->shortcut(), c.key) << c.caption;
    }

    // Renders a menu as its captions joined by '|' with '-' for each separator, so order and
    // grouping are compared in one string.
    auto items = [](QMenu *m) {
        QStringList out;
        for (QAction *a : m->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out.join(QLatin1Char('|'));
    };
    QStringList menus;
    for (QAction *a : w.menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus.join(QLatin1Char('|')), QStringLiteral("Serwer|Dokumenty|Kasa|Raporty|Inne|Pomoc"));
    EXPECT_EQ(items(w.mnServer),
              QStringLiteral("Uruchom serwer|-|Rejestr dokumentów|-|Ustawienia|-|Wznów przetwarzanie|-|Zakończ"));
    EXPECT_EQ(items(w.mnCash), QStringLiteral("Stan kasy|Kasa przyjmie|Kasa wyda|Zwrot towaru|-|Otwórz szufladę"));
    EXPECT_EQ(items(w.mnReports), QStringLiteral("Raport dobowy|Raport podglądowy|Raport miesięczny"));
    EXPECT_EQ(items(w.mnOther), QStringLiteral("Numer ostatniego paragonu|Data i godzina|-|Programowanie drukarki"));
    EXPECT_EQ(items(w.mnHelp), QStringLiteral("Strona domowa|-|Podręcznik użytkownika|-|O programie"));
    EXPECT_EQ(items(w.PopupTray), QStringLiteral("Przywróć program|-|Zakończ"));
    // The resume entry stays hidden until the core reports a lock after an error.
    EXPECT_FALSE(w.mnResumePool->isVisible());

    // Buttons are listed in findChildren order and prefixed by the group title, whose padding
    // spaces are part of the expected text.
    auto buttons = [](QGroupBox *g) {
        QStringList out;
        for (QPushButton *b : g->findChildren<QPushButton *>())
            out << b->text();
        return g->title() + QLatin1Char('=') + out.join(QLatin1Char('|'));
    };
    EXPECT_EQ(buttons(w.gbBasic), QStringLiteral(" Podstawowe =Wystaw paragon [F2]|Wystaw fakturę [F3]|"
                                                 "Numer ostatniego paragonu|Data i godzina"));
    EXPECT_EQ(buttons(w.gbCash), QStringLiteral(" Kasa =Stan kasy|Kasa przyjmie|Kasa wyda|Zwrot towaru|Otwórz szufladę"));
    EXPECT_EQ(buttons(w.gbReports),
              QStringLiteral(" Raporty =Raport podglądowy [F4]|Raport dobowy [F5]|Raport miesięczny [F6]"));

    // The device log's page is for developers only; the manual's action needs its file.
    EXPECT_EQ(w.pgHome->tabText(0), QStringLiteral("Logi"));
    // Tab 1 is the device log page, hidden in this setup.
    EXPECT_FALSE(w.pgHome->isTabVisible(1));
    // No manual file exists in the temporary folder, so the manual action stays hidden.
    EXPECT_FALSE(w.acManual->isVisible());
}

TEST_F(HomeWindowTest, DeviceOptionsEnableTheirActionsAndButtons)
{
    // With no driver attached, no option is answered, so every action listed by OptionActions must
    // be off.
    core(false);
    // Not connected: every device action is off.
    {
        TfHome &w = open();
        settle();
        // OptionActions pairs each option name with a pointer to an action member, so w.*member
        // reaches that action in this window.
        for (const auto &[name, member] : TfHome::OptionActions())
            EXPECT_FALSE((w.*member)->isEnabled()) << qPrintable(name);
        // The first window is dropped so the next one reads its options from the newly attached
        // fake.
        window.reset();
    }
    fake({QStringLiteral("cashin"), QStringLiteral("reportday"), QStringLiteral("invoice")});
    TfHome &w = open();
    settle();
    for (const auto &[name, member] : TfHome::OptionActions()) {
        const bool on = name == QLatin1String("cashin") || name == QLatin1String("reportday") ||
                        name == QLatin1String("invoice");
        EXPECT_EQ((w.*member)->isEnabled(), on) << qPrintable(name);
    }
    // Buttons follow their actions.
    for (QPushButton *b : w.gbCash->findChildren<QPushButton *>())
        EXPECT_EQ(b->isEnabled(), b->text() == QLatin1String("Kasa przyjmie")) << qPrintable(b->text());
    // Actions that never depend on the device stay on.
    EXPECT_TRUE(w.acSettings->isEnabled());
    EXPECT_TRUE(w.acAbout->isEnabled());
}

// Every connection attempt (each queue print among them) tells the window to
// look at the options; the device is asked once per connection, not each time.
TEST_F(HomeWindowTest, DeviceOptionsAreAskedOncePerConnection)
{
    core(false);
    FakeDevice &first = fake({QStringLiteral("cashin")});
    TfHome &w = open();
    settle();
    // On the first connection the device is asked once for each entry of OptionActions.
    const int perConnection = int(TfHome::OptionActions().size());
    EXPECT_EQ(first.optionAsks, perConnection);
    for (int i = 0; i < 3; ++i) {
        // Reconnecting to the same driver reuses the kept answers, so the count must stay the same
        // after three rounds.
        home->ConnectToPrinter();
        settle();
    }
    EXPECT_EQ(first.optionAsks, perConnection);
    EXPECT_TRUE(w.acCashIn->isEnabled());
    // Another connection: asked again, and its answers replace the kept ones.
    FakeDevice &second = fake({QStringLiteral("reportday")});
    settle();
    EXPECT_EQ(second.optionAsks, perConnection);
    EXPECT_FALSE(w.acCashIn->isEnabled());
    EXPECT_TRUE(w.acDailyReport->isEnabled());
}

TEST_F(HomeWindowTest, AmountBoxSendsParsedAmountsAndNothingWhenEmptyOrCancelled)
{
    core(false);
    FakeDevice &d = fake();
    TfHome &w = open();
    settle();
    struct Case {
        QAction *action;
        const char *title, *text;
        bool accept;
        const char *sent; // "" when nothing is sent
    } cases[] = {
        {w.acCashIn, "Wpłata kasy", "12,5", true, "CashIn:125000"},
        {w.acCashIn, "Wpłata kasy", "12.5", true, "CashIn:125000"},
        {w.acCashOut, "Wpłata wyda", "7", true, "CashOut:70000"},
        {w.acCashBack, "Zwrit kasy", "x", true, "CashBack:0"},
        {w.acCashIn, "Wpłata kasy", "   ", true, ""},
        {w.acCashIn, "Wpłata kasy", "50", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.title) + " " + c.text);
        // Setting the countdown to 3 lets the test tell a sent operation, which resets it to 10,
        // from one that sends nothing and leaves it at 3.
        home->AutoDisconnectCountdown = 3;
        // Counting the calls before each run keeps every case independent of the previous ones.
        const int before = d.recorded().size();
        QString title;
        ModalAnswers answers;
        // The handler is queued before run() because the amount box is modal and opens inside the
        // triggered action.
        answers.then(amount(QString::fromUtf8(c.text), c.accept, &title));
        run(c.action);
        EXPECT_EQ(title, QString::fromUtf8(c.title));
        const QStringList calls = d.recorded();
        // An empty expected string means a blank or cancelled box must not reach the device.
        if (*c.sent) {
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.last(), QLatin1String(c.sent));
            EXPECT_EQ(home->AutoDisconnectCountdown.load(), 10);
        } else {
            EXPECT_EQ(calls.size(), before);
            EXPECT_EQ(home->AutoDisconnectCountdown.load(), 3); // untouched
        }
        EXPECT_FALSE(w.Busy());
    }
}

TEST_F(HomeWindowTest, UnreachableDeviceStopsBeforeTheAmountBox)
{
    // An empty protocol leaves no device to reach, so the operation must end before any amount box
    // appears.
    store.setValue(QStringLiteral("PrinterProtocol"), QString());
    core(false);
    TfHome &w = open();
    settle();
    ModalAnswers answers;
    // Any window that opens fails the test.
    answers.then([](QWidget *m) { ADD_FAILURE() << "a window opened: " << qPrintable(m->objectName()); });
    QSignalSpy done(&w, &TfHome::deviceOperationFinished);
    w.RunDeviceOperation(TfHome::TDeviceOperation::CashIn);
    ASSERT_TRUE(done.wait(5000));
    // A short extra wait lets a late box show up before the answers are counted.
    QTest::qWait(20);
    EXPECT_EQ(answers.answered(), 0);
    EXPECT_FALSE(w.Busy());
}

TEST_F(HomeWindowTest, MonthlyReportAndFailureMessage)
{
    core(false);
    FakeDevice &d = fake();
    TfHome &w = open();
    settle();
    // A fixed clock pins the report date: 15 March 2018 10:00 must ask for 15 February 2018 10:00.
    w.Clock = [] { return QDateTime(QDate(2018, 3, 15), QTime(10, 0)); };
    // F6 in the window.
    w.show();
    w.activateWindow();
    // F6 is a window shortcut, so the window has to be shown and active for the key to reach it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QSignalSpy done(&w, &TfHome::deviceOperationFinished);
    QTest::keyClick(&w, Qt::Key_F6);
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(DateTimeToQDateTime(d.monthly), QDateTime(QDate(2018, 2, 15), QTime(10, 0)));

    // A failed operation: a plain box with the facade's error text.
    QString text;
    ModalAnswers answers;
    answers.then(message(&text));
    // The daily report fails on the fake, and the window shows a plain box with a fixed first line
    // followed by the failure text.
    run(w.acDailyReport);
    EXPECT_EQ(text, QStringLiteral("Wystąpił problem.\nBrak papieru"));
}

TEST_F(HomeWindowTest, OneDeviceOperationAtATimeAndTheWindowStaysResponsive)
{
    // The core runs on its own thread here, so the held device blocks that thread and not the
    // test's.
    core(true);
    FakeDevice &d = fake();
    // With hold set, the cash report is expected to stay in progress until release() is called.
    d.hold = true;
    TfHome &w = open();
    settle();
    ASSERT_TRUE(w.acCash->isEnabled());
    QSignalSpy finished(&w, &TfHome::deviceOperationFinished);
    w.acCash->trigger();
    // Busy is already set when trigger returns, before the device is reached.
    EXPECT_TRUE(w.Busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.reportCash == 1; }, 5000));
    // The device is busy on the core's thread; the window's own events still run.
    int ticks = 0;
    // A timer ticking at least three times proves the window's event loop keeps running while the
    // device is held.
    QTimer t;
    QObject::connect(&t, &QTimer::timeout, [&] { ++ticks; });
    t.start(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
    // While an operation runs, the device actions are disabled.
    EXPECT_FALSE(w.acCash->isEnabled());
    EXPECT_FALSE(w.acDailyReport->isEnabled());
    QPushButton *button = nullptr;
    for (QPushButton *b : w.gbCash->findChildren<QPushButton *>())
        if (b->text() == QLatin1String("Stan kasy"))
            button = b;
    ASSERT_NE(button, nullptr);
    // Three more attempts while busy (a disabled button, a direct call and another action) must
    // not start a second operation.
    button->click();                                              // disabled: nothing
    w.RunDeviceOperation(TfHome::TDeviceOperation::Cash);         // refused while busy
    w.acDrawer->trigger();
    d.release();
    ASSERT_TRUE(finished.wait(5000));
    // A short wait after the first finish lets any queued second operation show up in the counts
    // below.
    QTest::qWait(50);
    EXPECT_EQ(d.reportCash, 1);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(w.Busy());
    EXPECT_TRUE(w.acCash->isEnabled());
}

TEST_F(HomeWindowTest, SimulatorOperationsWriteTheirResultsIntoTheLogPage)
{
    // The simulator connects on a service tick, so the actions become enabled only after that.
    core(true);
    TfHome &w = open();
    // The service tick connects the simulator; the options then enable the actions.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.acCash->isEnabled(); }, 5000));
    EXPECT_TRUE(logShows(QStringLiteral("Drukarka: Nawiązano połączenie")));

    run(w.acCash);
    EXPECT_TRUE(logShows(QStringLiteral("Drukarka: CachReport - SUCCESS")));

    ModalAnswers answers;
    answers.then(amount(QStringLiteral("12,5")));
    run(w.acCashIn);
    EXPECT_TRUE(logShows(QStringLiteral("Drukarka: CashIn: 12.50 - SUCCESS")));
    {
        std::lock_guard<THomeService::TDeviceLock> g(home->DeviceLock());
        // The simulator is read under the device lock because the core's thread uses the printer;
        // the entered 12,5 must appear as a balance of 12.5.
        ASSERT_NE(home->fPrinter.PrintSimulate(), nullptr);
        EXPECT_DOUBLE_EQ(home->fPrinter.PrintSimulate()->CashBalance(), 12.5);
    }

    run(w.acDailyReport);
    EXPECT_TRUE(logShows(QStringLiteral("Drukarka: ReportDaily - SUCCESS")));

    QString text;
    answers.then(message(&text));
    run(w.acDateTime);
    // Only the prefix is compared because the value comes from the simulator's clock.
    EXPECT_TRUE(text.startsWith(QLatin1String("Data i godzina: 20"))) << qPrintable(text);
    answers.then(message(&text));
    run(w.acLastParagonID);
    EXPECT_TRUE(text.startsWith(QLatin1String("Numer ostatniego paragonu: "))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QLatin1String(", Identyfikator: "))) << qPrintable(text);
}

TEST_F(HomeWindowTest, StatusBarFollowsTheServerAndItsClients)
{
    // Both the thread and the command server, so the server can be started from the window and
    // accept clients.
    core(true, true);
    TfHome &w = open();
    EXPECT_EQ(w.StatusServer->text(), QStringLiteral("Serwer wyłączony"));
    EXPECT_EQ(w.StatusConnections->text(), QStringLiteral("0"));
    w.acStartStopServer->trigger();
    // Starting the server is asynchronous, so the status label is polled until it changes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.StatusServer->text() == QLatin1String("Serwer uruchomiony"); }, 5000));
    EXPECT_EQ(w.acStartStopServer->text(), QStringLiteral("Wyłącz serwer"));

    // Two plain sockets connected to the server's port must be counted as two connections.
    QTcpSocket a, b;
    for (QTcpSocket *s : {&a, &b}) {
        s->connectToHost(QHostAddress::LocalHost, home->TCPServer()->Port());
        ASSERT_TRUE(s->waitForConnected(5000));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.StatusConnections->text() == QLatin1String("2"); }, 5000));

    w.acStartStopServer->trigger();
    // Stopping the server resets the connection count to 0; if it fails, the event log is printed
    // to help diagnose.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.StatusServer->text() == QStringLiteral("Serwer wyłączony"); }, 5000))
        << qPrintable(home->EventLog().mainPane().lines().join(QLatin1Char('\n')));
    EXPECT_EQ(w.StatusConnections->text(), QStringLiteral("0"));
    EXPECT_EQ(w.acStartStopServer->text(), QStringLiteral("Uruchom serwer"));
}

TEST_F(HomeWindowTest, ReceiptOverTcpShowsInTheLogWhileTheWindowWorks)
{
    core(true, true);
    TfHome &w = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.acCash->isEnabled(); }, 5000));
    w.acStartStopServer->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->ServerListening(); }, 5000));
    const quint16 port = home->TCPServer()->Port();

    // The client runs on its own thread with blocking socket calls, so the test's event loop stays
    // free to serve the window and the timer.
    std::atomic<bool> done{false};
    QStringList answers;
    std::thread client([&] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(5000))
            for (const char *line : {"#PASSWORD#Ravlon7Teq", "#RECEIPT", "#ITEM#Chleb#3,50#2#A", "#COMMIT"}) {
                s.write(QByteArray("\x01") + line + "\n");
                s.waitForBytesWritten(5000);
                while (!s.canReadLine() && s.waitForReadyRead(5000)) {
                }
                // The framing byte and whitespace are stripped so each answer compares as plain
                // text.
                answers << QString::fromUtf8(s.readLine()).remove(QLatin1Char('\x01')).trimmed();
            }
        done = true;
    });
    int ticks = 0;
    QTimer t;
    QObject::connect(&t, &QTimer::timeout, [&] { ++ticks; });
    t.start(5);
    // The result is kept and the thread joined before asserting, because leaving a joinable
    // std::thread to be destroyed would call std::terminate.
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 10000);
    client.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(answers.join(QLatin1Char(' ')), QStringLiteral("+OK +OK +OK +OK"))
        << qPrintable(answers.join(QLatin1Char(' '))) << "\n" << qPrintable(home->EventLog().mainPane().lines().join(QLatin1Char('\n')));
    EXPECT_TRUE(logShows(QStringLiteral("Drukarka: TransactionEnd - SUCCESS")));
    // At least one timer tick shows the window kept processing events while the receipt went
    // through.
    EXPECT_GT(ticks, 0);
}

TEST_F(HomeWindowTest, LayoutSwitchesOfTheGuiValueAndTheBrandingFile)
{
    struct Case {
        // gui is the store's GUI value, while logs and home are branding switches.
        bool gui, logs, home;
        bool buttonsShown, logsShown, menusShown;
    } cases[] = {
        {true, true, true, true, true, true},
        {false, true, true, false, true, false},
        {true, false, true, true, false, true},
        {true, true, false, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.gui << c.logs << c.home);
        // The value is set before core() so that LoadConfigs reads it for this case.
        store.setValue(QStringLiteral("GUI"), c.gui ? 1 : 0);
        core(false);
        TfHome::TSetup s;
        s.Branding.Logs = c.logs;
        s.Branding.Home = c.home;
        TfHome &w = open(s);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        EXPECT_EQ(w.panelTop->isVisible(), c.buttonsShown);
        EXPECT_EQ(w.pgHome->isVisible(), c.logsShown);
        for (QMenu *m : {w.mnDocuments, w.mnCash, w.mnReports, w.mnOther})
            EXPECT_EQ(m->menuAction()->isVisible(), c.menusShown);
        // With both parts shown, the log page is 102 pixels tall; with logs hidden, the button
        // panel takes the space and grows past 300.
        if (c.logsShown)
            EXPECT_EQ(w.pgHome->height() == 102, c.buttonsShown) << w.pgHome->height();
        else
            EXPECT_GT(w.panelTop->height(), 300);
        // Window and service are rebuilt for each case because the GUI value and branding are read
        // when they are created.
        window.reset();
        home.reset();
    }
}

TEST_F(HomeWindowTest, MinimiseGoesToTheTrayAndDoubleClickRestores)
{
    core(false);
    TfHome &w = open();
    // Tray availability is set explicitly so the result does not depend on the platform's
    // notification area.
    w.setTrayAvailable(true);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.setWindowState(Qt::WindowMinimized); // the application's minimise event
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 2000));
    EXPECT_TRUE(w.TrayIcon->isVisible());
    EXPECT_TRUE(w.windowState() & Qt::WindowMinimized);

    // The double-click signal is emitted directly; restoring happens synchronously, so no wait is
    // needed.
    Q_EMIT w.TrayIcon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.TrayIcon->isVisible());
    EXPECT_FALSE(w.windowState() & Qt::WindowMinimized);
    window.reset();

    // "/min": straight into the notification area; without one, minimised on the task bar.
    TfHome::TSetup s;
    // With StartMinimized, Start puts the window straight into the tray when one is available.
    s.StartMinimized = true;
    TfHome &m = open(s);
    m.setTrayAvailable(true);
    m.Start();
    EXPECT_FALSE(m.isVisible());
    EXPECT_TRUE(m.TrayIcon->isVisible());
    m.acRestore->trigger();
    EXPECT_TRUE(m.isVisible());
    window.reset();
    TfHome &n = open(s);
    // Without a tray, Start shows the window minimised on the task bar and leaves the icon hidden.
    n.setTrayAvailable(false);
    n.Start();
    EXPECT_TRUE(n.isVisible());
    EXPECT_TRUE(n.windowState() & Qt::WindowMinimized);
    EXPECT_FALSE(n.TrayIcon->isVisible());
}

TEST_F(HomeWindowTest, CoreMessagesFromOtherThreadsAreShownOneByOne)
{
    core(true);
    // Without a window a message goes to the main log.
    std::thread([&] { home->ShowMessage(QStringLiteral("Folder zablokowany"), QStringLiteral("Uwaga"), 16); }).join();
    EXPECT_TRUE(home->EventLog().mainPane().lines().join(QLatin1Char('\n')).contains(
        QStringLiteral("Komunikat: Uwaga - Folder zablokowany")));

    open();
    QStringList seen;
    int openAtOnce = 0;
    ModalAnswers answers;
    // Two handlers, one per message; each counts the visible message boxes to check that they
    // never overlap.
    for (int i = 0; i < 2; ++i)
        answers.then([&](QWidget *w) {
            auto *box = qobject_cast<TfMessageBox *>(w);
            ASSERT_NE(box, nullptr);
            int boxes = 0;
            for (QWidget *t : QApplication::topLevelWidgets())
                boxes += qobject_cast<TfMessageBox *>(t) && t->isVisible();
            openAtOnce = std::max(openAtOnce, boxes);
            seen << box->windowTitle() + QLatin1Char('|') + box->BodyHTML().chopped(8);
            box->btnOK->click();
        });
    std::thread([&] {
        home->ShowMessage(QStringLiteral("Pierwszy"), QStringLiteral("Skrypt"), 16);
        // This call passes no title or flags and is expected to get the title "Uwaga!".
        home->ShowMessage(QStringLiteral("Drugi"));
    }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 5000));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Skrypt|Pierwszy"), QStringLiteral("Uwaga!|Drugi")}));
    // A peak of one open box proves the second message waited until the first was closed.
    EXPECT_EQ(openAtOnce, 1);
}

TEST_F(HomeWindowTest, ResumeEntryFollowsTheCoreAndResumes)
{
    core(true);
    TfHome &w = open();
    // The lock is set from another thread, and the window must pick it up and show the resume
    // entry.
    std::thread([&] { home->SetLockAfterError(); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.mnResumePool->isVisible(); }, 5000));
    // Triggering the entry hides it at once, while the core's lock is cleared asynchronously.
    w.mnResumePool->trigger();
    EXPECT_FALSE(w.mnResumePool->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !home->LockAfterError; }, 5000));
}

TEST_F(HomeWindowTest, HelpActionsOpenThroughTheDesktopAndAboutShowsItsFiles)
{
    // An empty manual file is enough to make the manual action visible.
    QFile manual(dir.filePath(TfHome::ManualFileName()));
    ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
    manual.close();
    QFile licence(dir.filePath(QStringLiteral("Licencja.txt")));
    ASSERT_TRUE(licence.open(QIODevice::WriteOnly));
    licence.write("Umowa licencyjna\r\n");
    licence.close();

    core(false);
    TfHome::TSetup s;
    s.Branding.Loaded = true;
    s.Branding.WWW = QStringLiteral("www.example.com");
    // In the producer text, both '|' and the two-character sequence backslash-n become newlines in
    // the About box.
    s.Branding.Producent = QStringLiteral("Firma|ul. Długa 1\\nWarszawa");
    s.Branding.Name = QStringLiteral("Drukarnia");
    TfHome &w = open(s);
    EXPECT_TRUE(w.windowTitle().startsWith(QLatin1String("Drukarnia v")));
    QList<QUrl> opened;
    // OpenDocument is replaced so the URLs are recorded instead of being opened by the desktop.
    w.OpenDocument = [&](const QUrl &u) { opened << u; };
    ASSERT_TRUE(w.acManual->isVisible());
    w.acManual->trigger();
    w.mnHomePage->trigger();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].toLocalFile(), dir.filePath(TfHome::ManualFileName()));
    // The home page URL is built from the branding's WWW value, so its host matches that value.
    EXPECT_EQ(opened[1].host(), QStringLiteral("www.example.com"));

    TfAbout about(w.ApplicationName(), dir.path(), s.Branding, {});
    EXPECT_EQ(about.windowTitle(), QStringLiteral("O programie"));
    EXPECT_EQ(about.Naglowek->text(), QStringLiteral("Drukarnia v") + THomeService::VersionShort());
    EXPECT_EQ(about.lbProducent->text(), QStringLiteral("Firma\nul. Długa 1\nWarszawa"));
    ASSERT_NE(about.mUmowa, nullptr);
    EXPECT_TRUE(about.mUmowa->toPlainText().startsWith(QLatin1String("Umowa licencyjna")));
    // A loaded branding file hides the built-in logo.
    EXPECT_TRUE(about.imgLogo->isHidden()); // hidden with a branding file

    QTemporaryDir empty;
    // Without branding or a licence file there is no licence page, only one page, the default
    // maker text and a visible logo.
    TfAbout plain(QStringLiteral("VKP Printer"), empty.path(), TBranding{}, {});
    EXPECT_EQ(plain.mUmowa, nullptr);
    EXPECT_EQ(plain.pgAbout->count(), 1);
    EXPECT_EQ(plain.lbProducent->text(), TfAbout::MakerText());
    EXPECT_FALSE(plain.imgLogo->isHidden());
}

TEST(LogView, FollowsThePaneUnderWritersOnOtherThreads)
{
    vkp::test::ensureApp();
    EventLogs logs;
    for (int i = 0; i < 10; ++i)
        logs.Logs(QStringLiteral("przed %1").arg(i));
    // The view starts with the pane's current lines.
    TLogView view(logs.mainPane());
    EXPECT_EQ(view.ShownLines(), logs.mainPane().lines());

    // Two writers, more than the pane keeps, and a removal in the middle.
    std::thread a([&] {
        for (int i = 0; i < 700; ++i)
            logs.Logs(QStringLiteral("A %1").arg(i));
    });
    std::thread b([&] {
        for (int i = 0; i < 700; ++i)
            logs.Logs(QStringLiteral("B %1").arg(i));
        // The removal of the last "A " line runs after b's writes, possibly while a is still
        // writing.
        logs.LogsRemoveLast(QStringLiteral("A "));
    });
    a.join();
    b.join();
    // The view follows the pane asynchronously, so it is polled until its lines match; after that,
    // the block count and plain text must agree as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.ShownLines() == logs.mainPane().lines(); }, 5000));
    EXPECT_EQ(view.blockCount(), logs.mainPane().count());
    EXPECT_EQ(view.toPlainText(), logs.mainPane().lines().join(QLatin1Char('\n')));
}
