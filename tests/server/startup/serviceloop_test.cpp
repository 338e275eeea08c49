// The service tick and the cron tick: their schedules, the locks they respect,
// the branding switches and the start switches.
#include "service/homeservice.h"
#include "support/processformats.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

using namespace vkp;

namespace {

// Calls startupEnvDir and discards the path it returns; every LoopTest runs this before it builds
// the service.
void loopApp() { vkp::test::startupEnvDir(); }

// Queue printer that records one entry per QueeTest call and always answers 0, while
// PrintReceiptsFromQuee always returns false, so the cron test can see when the queue run
// happened.
struct CountingQueue : IQueuePrinter {
    QList<int> runs; // cron counter at each run
    // Read once per QueeTest call; when it is unset the run is recorded as 0. The cron test points
    // it at the service's TimerCronTag.
    std::function<int()> tag;
    bool PrintReceiptsFromQuee(const QString &, bool) override { return false; }
    int QueeTest(int, const QString &) override
    {
        runs << (tag ? tag() : 0);
        return 0;
    }
};

// Each list holds the TimerTag (TimerCronTag for imports) at which the matching hook fired, so a
// schedule is checked as a list of tick counts.
struct LoopTest : ::testing::Test {
    QTemporaryDir dir;
    TMemoryConfigStore store;
    std::unique_ptr<THomeService> home;
    QList<int> folder, ftp, connects, notices1, notices2, http, imports;

    void SetUp() override
    {
        loopApp();
        // Both values are stored before LoadConfigs so the loaded configuration sees them; tests
        // that change a value later call LoadConfigs again.
        store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
        store.setValue(QStringLiteral("PrinterCycle"), 15);
        home = std::make_unique<THomeService>(&store);
        home->setDataFolder(dir.path() + QLatin1Char('/'));
        home->LoadConfigs();
        // The hooks capture the raw pointer so they read the tag of this same service; the
        // fixture's unique_ptr keeps it alive for the whole test.
        THomeService *h = home.get();
        home->OnFolderLook = [this, h] { folder << h->TimerTag; };
        home->OnFTPLook = [this, h] { ftp << h->TimerTag; };
        // Notice number 1 goes to notices1; any other number goes to notices2.
        home->OnUpdateNotice = [this, h](int n) { (n == 1 ? notices1 : notices2) << h->TimerTag; };
        // The registration hook is only expected with on set to true; a false call would fail the
        // test inside the tick.
        home->OnMonitorHTTP = [this, h](bool on) { http << h->TimerTag; EXPECT_TRUE(on); };
        home->OnImportAndQuee = [this, h] { imports << h->TimerCronTag; };
    }
    // Runs n service ticks. When a tick turns the printer from disconnected to connected, it
    // records that tick's tag in connects, because the service itself has no connect hook.
    void serviceTicks(int n)
    {
        for (int i = 0; i < n; ++i) {
            const bool wasConnected = home->fPrinter.Connected();
            home->TimerTimer();
            if (!wasConnected && home->fPrinter.Connected())
                connects << home->TimerTag;
        }
    }
};

} // namespace

TEST_F(LoopTest, ServiceTickSchedule)
{
    // 120 ticks stand for 30 s, so one tick is 0.25 s. The connect comes at tick 2, and the
    // auto-disconnect countdown then reads 10.
    serviceTicks(120); // 30 s
    EXPECT_EQ(connects, QList<int>{2});
    EXPECT_EQ(home->AutoDisconnectCountdown, 10);
    // Every 3.75 s from 7.5 s on; every "PrinterCycle" (15 s) for the FTP watch.
    EXPECT_EQ(folder, (QList<int>{30, 45, 60, 75, 90, 105, 120}));
    // 15 s at 0.25 s per tick gives a gap of 60 ticks, hence 60 and 120.
    EXPECT_EQ(ftp, (QList<int>{60, 120}));
    EXPECT_EQ(notices1, (QList<int>{15, 30, 45, 60, 75, 90, 105, 120}));
    // The expected list leaves out 60 and 120, the same ticks on which the FTP watch runs.
    EXPECT_EQ(notices2, (QList<int>{20, 40, 80, 100}));
    EXPECT_TRUE(http.isEmpty()); // the HTTP exchange is off
}

TEST_F(LoopTest, SwitchesAndLocksKeepWorkAway)
{
    store.setValue(QStringLiteral("HTTP"), 1);
    // PrinterCycle 0 with HTTP on. The HTTP registration fires once, at tick 2, the same tick as
    // the connect in the schedule test.
    store.setValue(QStringLiteral("PrinterCycle"), 0); // read as 1: every 4 ticks
    home->LoadConfigs();
    home->Switches.FolderLook = false;
    serviceTicks(24);
    EXPECT_TRUE(folder.isEmpty());
    EXPECT_EQ(ftp, (QList<int>{24}));
    EXPECT_EQ(http, QList<int>{2});

    home->Switches.FTPLook = false;
    // With the queue lock set, ten ticks leave TimerTag at 24, so the tick counter does not
    // advance either.
    home->LockAllQuee = true;
    serviceTicks(10);
    EXPECT_EQ(home->TimerTag, 24); // a queue run in progress: the tick does nothing
    home->LockAllQuee = false;
    // After unlocking, four more ticks add no FTP entry because the FTPLook switch is now off.
    serviceTicks(4);
    EXPECT_EQ(ftp, (QList<int>{24}));
}

TEST_F(LoopTest, HttpRegistrationRespectsTheBranding)
{
    store.setValue(QStringLiteral("HTTP"), 1);
    home->LoadConfigs();
    // The branding switch outranks the stored HTTP=1 setting.
    home->Switches.HTTPLook = false;
    serviceTicks(3);
    EXPECT_TRUE(http.isEmpty());
}

TEST_F(LoopTest, CronTickRunsTheQueueAndTheImport)
{
    auto q = std::make_unique<CountingQueue>();
    CountingQueue *queue = q.get();
    queue->tag = [this] { return home->TimerCronTag.load(); };
    // The service takes ownership of the queue printer; the raw pointer is kept only to read runs
    // afterwards.
    home->setQueuePrinter(std::move(q));
    int interval = 20;
    // The interval is read through this function, so changes to the local variable take effect on
    // the next cron ticks.
    home->HTTPImportInterval = [&] { return interval; };
    for (int i = 0; i < 130; ++i)
        home->TimerCronTimer();
    EXPECT_EQ(queue->runs, (QList<int>{15, 60, 120}));
    EXPECT_EQ(imports, (QList<int>{20, 40, 45, 60, 80, 100, 120}));

    // Not registered, or disabled by the branding: no import.
    imports.clear();
    // An interval of 0 (not registered) and, after that, the HTTPLook switch turned off both keep
    // the import from running during 20 ticks each.
    interval = 0;
    for (int i = 0; i < 20; ++i)
        home->TimerCronTimer();
    interval = 10;
    home->Switches.HTTPLook = false;
    for (int i = 0; i < 20; ++i)
        home->TimerCronTimer();
    EXPECT_TRUE(imports.isEmpty());

    // A cron tick under the queue lock leaves TimerCronTag unchanged.
    home->LockAllQuee = true;
    const int before = home->TimerCronTag;
    home->TimerCronTimer();
    EXPECT_EQ(home->TimerCronTag, before);
}

// The process-wide formats are set once at start, before the other threads
// run; the ticks never set them again while those threads read them.
TEST_F(LoopTest, TicksLeaveTheProcessFormatsAlone)
{
    // The mark captures the process formats when it is built; Intact compares them again after
    // both kinds of tick.
    test::ProcessFormatsMark mark;
    serviceTicks(3);
    for (int i = 0; i < 3; ++i)
        home->TimerCronTimer();
    EXPECT_TRUE(mark.Intact());
}

TEST_F(LoopTest, TicksSwitchTheirTimerOffWhileTheyRun)
{
    // Start enables both timers; the hooks then record whether each timer was still enabled while
    // its own tick ran.
    home->Start();
    ASSERT_TRUE(home->TimerEnabled());
    ASSERT_TRUE(home->TimerCronEnabled());
    bool serviceOnInside = true, cronOnInside = true;
    home->OnServiceTick = [&] { serviceOnInside = home->TimerEnabled(); };
    home->OnCronTick = [&] { cronOnInside = home->TimerCronEnabled(); };
    home->TimerTimer();
    home->TimerCronTimer();
    EXPECT_FALSE(serviceOnInside);
    EXPECT_FALSE(cronOnInside);
    EXPECT_TRUE(home->TimerEnabled());
    EXPECT_TRUE(home->TimerCronEnabled());
    // A hook that fails still leaves the timer running.
    home->OnServiceTick = [] { throw std::runtime_error("hook"); };
    EXPECT_THROW(home->TimerTimer(), std::runtime_error);
    EXPECT_TRUE(home->TimerEnabled());
    home->Close();
    EXPECT_FALSE(home->TimerEnabled());
    EXPECT_FALSE(home->TimerCronEnabled());
}

TEST_F(LoopTest, StartSwitches)
{
    // XDG_CONFIG_HOME is pointed into the temporary folder so the autostart entry lands there, and
    // it is restored at the end of the test.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("cfg")).toUtf8());
    // The switches are given as "/MIN" and "/AutoStart", yet the Exec line that is written carries
    // the quoted executable path followed by a lowercase "/min".
    home->setStartArguments({QStringLiteral("/MIN"), QStringLiteral("/AutoStart")});
    home->TimerTimer();
    EXPECT_TRUE(home->StartMinimized());
    QFile entry(dir.filePath(QStringLiteral("cfg/autostart/VKPPrinter.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") + QCoreApplication::applicationFilePath() +
                              QStringLiteral("\" /min\n")))
        << text.toStdString();

    // The switches are read at the first tick only; "/min" alone writes nothing.
    THomeService other(&store);
    other.setStartArguments({QStringLiteral("/min")});
    // The entry is removed first so that any write by the second service would show up.
    entry.remove();
    other.TimerTimer();
    EXPECT_TRUE(other.StartMinimized());
    EXPECT_FALSE(entry.exists());
    // An empty saved value is taken to mean the variable was unset.
    if (saved.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
}
