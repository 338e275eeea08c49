/*
 * Drives THomeService over a TMemoryConfigStore whose protocol is set to Simulate, with its data
 * folder inside a temporary folder. make() builds the service, sets the folder and loads the
 * configs, so a test can seed the store before calling it. Tests read the main log pane through
 * texts(), which drops the stamp and the main printer's tag. They check printer connection, the
 * idle disconnect countdown and its device lock, the server status texts using FakeServer, and
 * that closing stops the server before the printer disconnects.
 */
#include "service/homeservice.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>

#include <thread>

using namespace vkp;

namespace {

// QCoreApplication needs argc and argv to stay valid for its whole life, hence these globals.
int gArgc = 1;
char gArg0[] = "service_tests";
char *gArgv[] = {gArg0, nullptr};
void app()
{
    if (!QCoreApplication::instance())
        new QCoreApplication(gArgc, gArgv); // lives as long as the test program
}

struct HomeFixture : ::testing::Test {
    QTemporaryDir dir;
    TMemoryConfigStore store;
    std::unique_ptr<THomeService> home;

    void SetUp() override
    {
        app();
        store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
    }
    THomeService &make()
    {
        // home is declared after store, so it is destroyed first and never outlives the store it
        // reads.
        home = std::make_unique<THomeService>(&store);
        home->setDataFolder(dir.path() + QLatin1Char('/'));
        // LoadConfigs reads the store as the test left it, so values set before make() take
        // effect.
        home->LoadConfigs();
        return *home;
    }
    QStringList mainLog() { return home->EventLog().mainPane().lines(); }
    // Log entries without their date-time stamp.
    QStringList texts()
    {
        QStringList out;
        for (const QString &l : mainLog()) {
            // The first ": " ends the stamp, because the time part has colons without spaces. For
            // example, "2018-05-15 12:00:00: Serwer: x" gives "Serwer: x".
            QString text = l.mid(l.indexOf(QLatin1String(": ")) + 2);
            // The main printer's lines carry its tag; the tests read the text after it.
            if (text.startsWith(QLatin1String("[main] ")))
                text = text.mid(7);
            out << text;
        }
        return out;
    }
};

// A server stand-in that records the order of the exit steps.
struct FakeServer : ITCPServerControl {
    bool listening = false;
    // Start always succeeds and only flips listening.
    bool Start(quint16, QString &) override { return listening = true; }
    void Stop() override { listening = false; }
    bool Listening() const override { return listening; }
    // A fixed count of 2, so the connections text can be told apart from the default "0".
    int ConnectionCount() const override { return 2; }
    quint16 Port() const override { return 1; }
};

} // namespace

TEST_F(HomeFixture, SimulatorConnectsWithoutPortAndLogsTheConnection)
{
    THomeService &h = make();
    EXPECT_TRUE(h.ConnectToPrinter());
    const QStringList t = texts();
    // The attempt line is replaced by the outcome.
    EXPECT_FALSE(t.join(QLatin1Char('\n')).contains(QLatin1String("Łączenie")));
    ASSERT_GE(t.size(), 3);
    EXPECT_EQ(t[0], QStringLiteral("Drukarka: Nawiązano połączenie na porcie , protokół: Simulate"));
    EXPECT_TRUE(t[1].startsWith(QLatin1String("  Name:")));
    EXPECT_TRUE(t[2].contains(QRegularExpression(QStringLiteral("^  Date:\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))));
    // Connected already: nothing more happens.
    const int lines = mainLog().size();
    EXPECT_TRUE(h.ConnectToPrinter());
    EXPECT_EQ(mainLog().size(), lines);
}

TEST_F(HomeFixture, ConnectionReadinessAndFailure)
{
    // LAN without a device port: no attempt, nothing logged.
    store.setValue(QStringLiteral("PrinterInterface"), 1);
    store.setValue(QStringLiteral("PrinterIP"), QStringLiteral("127.0.0.1"));
    THomeService &h = make();
    EXPECT_FALSE(h.ConnectToPrinter());
    EXPECT_TRUE(mainLog().isEmpty());

    // A protocol without LAN: the attempt and the failure are logged, the error kept.
    h.UpdateConfig([](TConfig &c) { c.lGlobalPrinterIPPort = 6666; });
    EXPECT_FALSE(h.ConnectToPrinter());
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("Drukarka: Łączenie do drukarki  127.0.0.1:6666 protokół: Simulate..."),
                                    QStringLiteral("Drukarka: Błąd! Nie udało się nawiązać połączenia!")}));
    // LastErrorStr must stay non-empty after the failed attempt.
    EXPECT_FALSE(h.fPrinter.LastErrorStr().isEmpty());

    // Serial line with a port but no protocol: not ready.
    h.UpdateConfig([](TConfig &c) {
        c.lGlobalPrinterInterface = 0;
        c.lGlobalPrinterProtocol.clear();
        c.lGlobalPrinterPort = QStringLiteral("COM1");
    });
    // The log size is noted so the check can prove the unready attempt added no line.
    const int lines = mainLog().size();
    EXPECT_FALSE(h.ConnectToPrinter());
    EXPECT_EQ(mainLog().size(), lines);
}

TEST_F(HomeFixture, IdleCountdownDisconnectsOnce)
{
    THomeService &h = make();
    ASSERT_TRUE(h.ConnectToPrinter());
    // With a countdown of 2, the first tick leaves the printer connected and the second
    // disconnects it. The later ticks log no second disconnect and keep the countdown at 0.
    h.AutoDisconnectCountdown = 2;
    h.TimerDisconnectTimer();
    EXPECT_TRUE(h.fPrinter.Connected());
    h.TimerDisconnectTimer();
    EXPECT_FALSE(h.fPrinter.Connected());
    for (int i = 0; i < 3; ++i)
        h.TimerDisconnectTimer();
    EXPECT_EQ(texts().filter(QStringLiteral("Drukarka: Rozłączono.")).size(), 1);
    EXPECT_EQ(h.AutoDisconnectCountdown.load(), 0);
}

TEST_F(HomeFixture, IdleTickNeverWaitsForABusyDevice)
{
    THomeService &h = make();
    ASSERT_TRUE(h.ConnectToPrinter());
    h.AutoDisconnectCountdown = 1;
    std::atomic<bool> held{false}, release{false};
    // The worker holds the device lock until release is set, while the main thread spins until
    // held confirms the lock is taken.
    std::thread worker([&] {
        std::lock_guard<THomeService::TDeviceLock> g(h.DeviceLock());
        held = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!held)
        std::this_thread::yield();
    h.TimerDisconnectTimer(); // returns at once
    EXPECT_TRUE(h.fPrinter.Connected());
    // The skipped tick did not use up the countdown.
    EXPECT_EQ(h.AutoDisconnectCountdown.load(), 1);
    release = true;
    worker.join();
    // Once the lock is free, the next tick counts down to 0 and disconnects.
    h.TimerDisconnectTimer();
    EXPECT_FALSE(h.fPrinter.Connected());
}

TEST_F(HomeFixture, AutoDisconnectSettingDrivesTheTimer)
{
    // AutoStartServer is 0, so Start() does not also start a server.
    store.setValue(QStringLiteral("AutoDisconnect"), 0);
    store.setValue(QStringLiteral("AutoStartServer"), 0);
    THomeService &h = make();
    h.Start();
    EXPECT_FALSE(h.TimerDisconnectEnabled());
    store.setValue(QStringLiteral("AutoDisconnect"), 1);
    h.LoadConfigs();
    // Gives any event queued by the reload a chance to run before the timer is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.TimerDisconnectEnabled());
}

TEST_F(HomeFixture, ResumeClearsTheErrorLock)
{
    THomeService &h = make();
    QList<bool> visible;
    // Records each visibility change, which is expected to be shown once on lock and hidden once
    // on resume.
    QObject::connect(&h, &THomeService::resumeEntryVisibleChanged, [&](bool v) { visible << v; });
    h.SetLockAfterError();
    EXPECT_TRUE(h.LockAfterError);
    h.mnResumePoolClick();
    EXPECT_FALSE(h.LockAfterError);
    EXPECT_EQ(visible, (QList<bool>{true, false}));
}

TEST_F(HomeFixture, StatusTextsFollowTheServer)
{
    THomeService &h = make();
    EXPECT_EQ(h.ServerActionText(), QStringLiteral("Uruchom serwer"));
    EXPECT_EQ(h.ServerStatusText(), QStringLiteral("Serwer wyłączony"));
    EXPECT_EQ(h.ServerConnectionsText(), QStringLiteral("0"));
    // With the fake server installed, the action starts it, and the texts follow its listening
    // state and its count of 2.
    h.setTCPServer(std::make_unique<FakeServer>());
    h.acStartStopServerExecute();
    EXPECT_EQ(h.ServerActionText(), QStringLiteral("Wyłącz serwer"));
    EXPECT_EQ(h.ServerStatusText(), QStringLiteral("Serwer uruchomiony"));
    EXPECT_EQ(h.ServerConnectionsText(), QStringLiteral("2"));
    h.acStartStopServerExecute();
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("Serwer: Uruchomiono"), QStringLiteral("Serwer: Zatrzymano")}));
}

TEST_F(HomeFixture, ExitStopsTheServerBeforeTheDevice)
{
    THomeService &h = make();
    h.setTCPServer(std::make_unique<FakeServer>());
    h.StartThread();
    EXPECT_TRUE(h.ServerListening());
    {
        std::lock_guard<THomeService::TDeviceLock> g(h.DeviceLock());
        // The device lock is held only for the connection and is released before the close is
        // requested.
        ASSERT_TRUE(h.ConnectToPrinter());
    }
    QEventLoop loop;
    // A queued connection, so quit is delivered through the event loop. The 5000 ms single shot
    // ends the loop if closed never arrives.
    QObject::connect(&h, &THomeService::closed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    h.RequestClose();
    loop.exec();
    EXPECT_TRUE(h.Closed());
    h.StopThread();
    const QStringList t = texts();
    // The server's stop line must come before the printer's disconnect line.
    const auto stopped = t.indexOf(QStringLiteral("Serwer: Zatrzymano"));
    const auto disconnected = t.indexOf(QStringLiteral("Drukarka: Rozłączono."));
    ASSERT_GE(stopped, 0);
    EXPECT_LT(stopped, disconnected);
    EXPECT_FALSE(h.fPrinter.Connected());
    // The first main-log line is the application start line, written before any printer or server
    // line.
    EXPECT_TRUE(t[0].startsWith(QLatin1String("Aplikacja: Uruchomiono. Wersja: ")));
}
