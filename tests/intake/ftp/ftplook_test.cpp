// The FTP watch against a real vsftpd: orders converted on the server, jobs
// run and answered there, the connection's life, and servers that refuse or
// stall.
#include "intake/commands/intake_fixture.h"
#include "intake/ftplook.h"
#include "intake/jobrunner.h"
#include "service/printerconfig.h"
#include "support/fileservers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QThread>
#include <QRegularExpression>
#include <QTcpServer>

using namespace vkp;
using namespace vkp::test;

namespace {

// A core, a local vsftpd holding a jobs folder, and the main printer's FTP settings pointed at it.
// The watch is created unattached, and the tests run its passes directly with FtpLook.
struct FtpWatch : ::testing::Test {
    CoreFixture core;
    Vsftpd server;
    std::unique_ptr<TFtpWatch> watch;

    void SetUp() override
    {
        core.attach();
        // The whole test is skipped where vsftpd cannot run.
        if (!server.start())
            GTEST_SKIP() << "vsftpd cannot run here: " << server.reason.toStdString();
        QDir().mkpath(server.local(QStringLiteral("jobs")));
        server.give();
        configure(server.port, server.user.password);
        // Created last, once the FTP settings are in place.
        watch = std::make_unique<TFtpWatch>(*core.home);
    }
    // Rewrites the main printer's FTP settings. Tests call it again to switch to a wrong password,
    // another port or a kept connection.
    void configure(int port, const QString &password, bool autoDisconnect = true)
    {
        core.home->UpdateConfig([&](TConfig &c) {
            c.lGlobalFTP = true;
            c.lGlobalFTPHost = QStringLiteral("127.0.0.1");
            c.lGlobalFTPPort = port;
            c.lGlobalFTPUser = server.user.name;
            c.lGlobalFTPPass = password;
            c.lGlobalFTPFolder = QStringLiteral("/jobs");
            c.lGlobalFTPPassive = true;
            c.lGlobalFTPAutoRozlaczanie = autoDisconnect;
            c.lGlobalFTPConnectTimeout = 8; // a refused login is answered after a delay
            c.lGlobalFTPTimeout = 10;
        });
    }
    void put(const QString &name, const QByteArray &bytes)
    {
        QFile f(server.local(QStringLiteral("jobs/") + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        server.give();
    }
    bool onServer(const QString &name) const { return QFileInfo::exists(server.local(QStringLiteral("jobs/") + name)); }
    // A leading byte order mark is dropped and the text is split on CR LF with empty parts
    // skipped. A missing file gives the single line <missing>, so comparisons fail with a readable
    // value.
    QStringList serverLines(const QString &name) const
    {
        QFile f(server.local(QStringLiteral("jobs/") + name));
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("<missing>")};
        QString text = QString::fromUtf8(f.readAll());
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    // The watch's log lines since the mark.
    QStringList ftpLog() const { return core.logTexts().mid(mark).filter(QRegularExpression(QStringLiteral("^FTP"))); }
    void markLog() { mark = core.logTexts().size(); }
    // The count of log lines at the last markLog; zero means the whole log.
    qsizetype mark = 0;
};

const QByteArray kOrder = "<?xml version=\"1.0\"?><eform><order>"
                          "<orderItem quantity=\"2\" price=\"10\">Chleb żytni</orderItem>"
                          "</order></eform>";

} // namespace

// One pass converts the XML orders into .in jobs on the server without running them. A later pass,
// started from the service tick on the watch's own thread, runs and answers them.
TEST_F(FtpWatch, OrderBecomesAJobThatALaterPassRunsAndAnswers)
{
    put(QStringLiteral("order.xml"), kOrder);
    put(QStringLiteral("shop.csv"), "Nr_zamowienia;Data_zamowienia;Id_produktu;Nazwa_produktu\r\n1;2;3;x\r\n");
    // In the encoding its declaration names; and one cut off, which waits.
    put(QStringLiteral("latin2.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><eform><order><orderItem "
                                      "quantity=\"1\" price=\"10\">\xAF\xF3\xB3\xE6</orderItem></order></eform>");
    // Cut off inside an element: it is logged as incomplete, and no job is made from it.
    put(QStringLiteral("cut.xml"), "<?xml version=\"1.0\"?><eform><order><orderItem quantity=\"1\" price=\"10\">X");

    watch->FtpLook();
    // Index 2 is the item line, after #ROLLBACK and #RECEIPT, as in the order.in listing below.
    EXPECT_EQ(serverLines(QStringLiteral("latin2.in")).value(2), QStringLiteral("#ITEM#Żółć#12.30#1.0000#23#12.30"));
    EXPECT_FALSE(onServer(QStringLiteral("cut.in")));
    EXPECT_EQ(ftpLog().filter(QStringLiteral("FTP: cut.xml: zamówienie niekompletne")).size(), 1);
    ASSERT_TRUE(onServer(QStringLiteral("order.in")));
    EXPECT_EQ(serverLines(QStringLiteral("order.in")),
              QStringList({QStringLiteral("#ROLLBACK"), QStringLiteral("#RECEIPT"),
                           QStringLiteral("#ITEM#Chleb żytni#12.30#2.0000#23#24.60"), QStringLiteral("#COMMIT"),
                           QStringLiteral("#CLEARRESULT"), QStringLiteral("#GETLASTDOCID"), QStringLiteral("#EXECUTE")}));
    EXPECT_TRUE(core.driver->lines.empty()) << "the job runs in a later pass";

    // The later pass comes from the service tick and runs on the watch's thread.
    auto *attached = AttachFtpWatch(*core.home);
    // Atomics, because the watch's thread sets them while the test thread polls them.
    std::atomic<bool> done{false};
    std::atomic<bool> elsewhere{false};
    // DirectConnection runs the lambda on the thread that emits passDone, so the thread check sees
    // the emitting thread.
    QObject::connect(attached, &TFtpWatch::passDone, attached, [&] {
        elsewhere = QThread::currentThread() != QCoreApplication::instance()->thread();
        done = true;
    }, Qt::DirectConnection);
    // OnFTPLook returns without waiting for the pass; the loop below waits up to 30 s for
    // passDone.
    core.home->OnFTPLook();
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 30000)
        QThread::msleep(20);
    ASSERT_TRUE(done);
    EXPECT_TRUE(elsewhere) << "the pass runs on the watch's thread";
    EXPECT_FALSE(onServer(QStringLiteral("order.in")));
    EXPECT_TRUE(onServer(QStringLiteral("order.pr")));
    EXPECT_TRUE(onServer(QStringLiteral("order.xml")));
    EXPECT_EQ(serverLines(QStringLiteral("order.out")), QStringList({QStringLiteral("+OK#17")}));
    ASSERT_EQ(core.driver->lines.size(), 2u); // latin2.in, then order.in
    EXPECT_EQ(core.driver->lines[1].name, QStringLiteral("Chleb żytni"));
    EXPECT_TRUE(ftpLog().contains(QStringLiteral("FTPFile[order.in]:#ITEM#Chleb żytni#12.30#2.0000#23#24.60")));
    EXPECT_TRUE(TJobRunner::Of(*core.home).Analysed(QStringLiteral("order.in")));

    // The CSV order is not taken from the server; nothing runs twice.
    watch->FtpLook();
    EXPECT_FALSE(onServer(QStringLiteral("shop.in")));
    EXPECT_EQ(core.driver->lines.size(), 2u);
    EXPECT_FALSE(onServer(QStringLiteral("cut.in")));
    // The attached watch is stopped before the fixture is torn down.
    attached->Stop();
}

TEST_F(FtpWatch, EachPassConnectsAndDisconnectsWhenAskedToElseKeepsTheConnection)
{
    // The log lines one connecting pass writes: connecting, connected and disconnected.
    const QStringList onePass = {QStringLiteral("FTP: Łączenie z serwerem 127.0.0.1..."), QStringLiteral("FTP: Połączono."),
                                 QStringLiteral("FTP: Rozłączono.")};
    watch->FtpLook();
    watch->FtpLook();
    // With auto-disconnect on, each of the two passes logs all three lines, and no client is left.
    EXPECT_EQ(ftpLog(), onePass + onePass);
    EXPECT_FALSE(watch->HasClient());

    markLog();
    // With autoDisconnect false, the first pass connects and keeps its client. The second pass
    // reuses it, so only the first two lines appear.
    configure(server.port, server.user.password, false);
    watch->FtpLook();
    watch->FtpLook();
    EXPECT_EQ(ftpLog(), onePass.mid(0, 2));
    EXPECT_TRUE(watch->HasClient());
}

TEST_F(FtpWatch, RefusedOrStalledServerIsLoggedAtEveryPassAndTouchesNothingLocally)
{
    QTcpServer silent; // accepts connections, never greets
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    struct Case {
        const char *what;
        int port;
        QString password;
        QString error;
    };
    // A real server that refuses the login, and the silent listener that never greets.
    const Case cases[] = {
        {"wrong password", server.port, QStringLiteral("wrong"), QStringLiteral("FTP: Error msg=530 Login incorrect.")},
        {"stalled server", silent.serverPort(), server.user.password, QStringLiteral("FTP: Error msg=")},
    };
    // This job must stay untouched on the server while the login fails.
    put(QStringLiteral("a.in"), "#CASHIN#1\r\n#EXECUTE\r\n");
    // The data folder, but for the daily log files.
    auto localFiles = [this] {
        // The negative lookahead keeps every entry whose name does not begin with logs.
        return QDir(core.dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).filter(QRegularExpression(QStringLiteral("^(?!logs)")));
    };
    const QStringList localBefore = localFiles();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        markLog();
        configure(c.port, c.password);
        // Only the silent server gets a 1-second connect limit; the wrong-password case keeps the
        // longer one set by configure.
        if (c.port != server.port)
            core.home->UpdateConfig([](TConfig &cfg) { cfg.lGlobalFTPConnectTimeout = 1; });
        watch->FtpLook();
        watch->FtpLook();
        const QStringList errors = ftpLog().filter(QStringLiteral("FTP: Error msg="));
        // Each of the two passes logs its own error.
        ASSERT_EQ(errors.size(), 2);
        EXPECT_TRUE(errors[0].startsWith(c.error)) << errors[0].toStdString();
        EXPECT_FALSE(ftpLog().join(QLatin1Char('\n')).contains(c.password)) << "the password never reaches the log";
        EXPECT_FALSE(watch->HasClient());
    }
    // Nothing new in the data folder, the job is still on the server, and no cash-in reached the
    // driver.
    EXPECT_EQ(localFiles(), localBefore);
    EXPECT_TRUE(onServer(QStringLiteral("a.in")));
    EXPECT_EQ(core.driver->cashIn, Currency());
}

TEST_F(FtpWatch, FailedJobWithAutoBreakGoesBackAndLargeFilesAreSkipped)
{
    // AutoBreak on, and a 1024-byte size limit that big.in is over.
    core.home->UpdateConfig([](TConfig &c) {
        c.lGlobalAutoBreak = true;
        c.lGlobalFTPMaxFileSize = 1024;
    });
    // The job stops at its second line, #BEEP, after the first cash-in, and a.out holds two answer
    // lines.
    put(QStringLiteral("a.in"), "#CASHIN#5\r\n#BEEP\r\n#CASHIN#6\r\n#EXECUTE\r\n");
    put(QStringLiteral("b.in"), "#CASHIN#7\r\n#EXECUTE\r\n");
    // 2000 semicolons put the file over the 1024-byte limit.
    put(QStringLiteral("big.in"), QByteArray(2000, ';') + "\r\n#EXECUTE\r\n");

    watch->FtpLook();
    // The failure leaves the core locked, and a.in stays on the server as .in.
    EXPECT_TRUE(core.home->LockAfterError);
    EXPECT_TRUE(onServer(QStringLiteral("a.in")));
    EXPECT_FALSE(onServer(QStringLiteral("a.pr")));
    EXPECT_EQ(serverLines(QStringLiteral("a.out")).size(), 2);
    EXPECT_TRUE(onServer(QStringLiteral("b.in"))) << "no further job runs after the break";
    EXPECT_EQ(core.driver->cashIn, Currency::fromDouble(5));

    // Resumed with the cause still there: the job goes on at its failed line
    // (not from its first) and stops there again.
    core.home->mnResumePoolClick();
    watch->FtpLook();
    EXPECT_TRUE(core.home->LockAfterError);
    EXPECT_TRUE(onServer(QStringLiteral("a.in")));
    EXPECT_EQ(serverLines(QStringLiteral("a.out")).size(), 2);
    EXPECT_EQ(core.driver->cashIn, Currency::fromDouble(5));
    EXPECT_EQ(ftpLog().filter(QStringLiteral("FTPFile[a.in]: wznowienie od wiersza 2")).size(), 1);

    // The shop replaced the job: a new job of that name; then the others run.
    put(QStringLiteral("a.in"), "#CASHIN#6\r\n#EXECUTE\r\n");
    core.home->mnResumePoolClick();
    watch->FtpLook();
    watch->FtpLook();
    EXPECT_TRUE(onServer(QStringLiteral("a.pr")));
    EXPECT_TRUE(onServer(QStringLiteral("b.pr")));
    EXPECT_EQ(core.driver->cashIn, Currency::fromDouble(7));
    EXPECT_TRUE(onServer(QStringLiteral("big.in")));
    EXPECT_EQ(ftpLog().filter(QStringLiteral("big.in")).size(), 1) << "the large file is reported once";
}

// A second printer with an FTP folder of its own in its section: its jobs run
// on its device; a folder an earlier printer (main) watches is left to it.
TEST_F(FtpWatch, SecondPrinterRunsTheJobsOfItsOwnFolder)
{
    QDir().mkpath(server.local(QStringLiteral("bar")));
    server.give();
    struct Case {
        const char *folder;
        bool own;
    } cases[] = {{"/bar", true}, {"/jobs", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        // A fresh core for each case, so one case's printer section and watches do not carry into
        // the next.
        CoreFixture fx;
        fx.attach();
        fx.store.setValue(QStringLiteral("FTPPassive"), 1);
        QStringList errors;
        // Adds a printer section bar with its own simulated device and FTP settings pointed at the
        // same server and user.
        ASSERT_TRUE(AddPrinter(fx.store, QStringLiteral("bar"),
                               {QStringLiteral("PrinterProtocol=Simulate"), QStringLiteral("FTP=1"),
                                QStringLiteral("FTPHost=127.0.0.1"), QStringLiteral("FTPPort=%1").arg(server.port),
                                QStringLiteral("FTPUser=") + server.user.name,
                                QStringLiteral("FTPPass=") + server.user.password,
                                QStringLiteral("FTPFolder=") + QString::fromLatin1(c.folder)},
                               errors))
            << errors.join(QLatin1Char('\n')).toStdString();
        // Reloads the configuration so the bar section becomes a printer.
        fx.home->LoadConfigs();
        // Main watches /jobs with the same server and user.
        fx.home->UpdateConfig([&](TConfig &t) {
            t.lGlobalFTP = true;
            t.lGlobalFTPHost = QStringLiteral("127.0.0.1");
            t.lGlobalFTPPort = server.port;
            t.lGlobalFTPUser = server.user.name;
            t.lGlobalFTPPass = server.user.password;
            t.lGlobalFTPFolder = QStringLiteral("/jobs");
        });
        TPrinterService *bar = fx.home->Printer(QStringLiteral("bar"));
        ASSERT_NE(bar, nullptr);
        // bar gets its own recording driver, attached under its device lock, so its lines can be
        // told apart from main's in fx.driver.
        auto d = std::make_unique<RecordingDriver>();
        RecordingDriver *barDriver = d.get();
        {
            std::lock_guard<TPrinterService::TDeviceLock> device(bar->DeviceLock());
            bar->fPrinter.AttachDriver(std::move(d));
        }
        TFtpWatch *mainWatch = AttachFtpWatch(*fx.home);
        // The watch that belongs to bar; it must be a different object from main's.
        TFtpWatch *barWatch = FtpWatchOf(*bar);
        ASSERT_NE(barWatch, nullptr);
        ASSERT_NE(barWatch, mainWatch);

        // The folder without its leading slash, plus a slash: /bar gives bar/, the path under the
        // server's local root.
        const QString dir = QString::fromLatin1(c.folder).mid(1) + QLatin1Char('/');
        {
            QFile f(server.local(dir + QStringLiteral("a.in")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("#RECEIPT\r\n#ITEM#Bread#2.50#2\r\n#COMMIT\r\n#EXECUTE\r\n");
        }
        server.give();
        // Only bar's watch runs a pass; main's watch is attached but not run here.
        barWatch->FtpLook();
        const QString log = fx.logTexts().join(QLatin1Char('\n'));
        if (c.own) {
            EXPECT_TRUE(QFileInfo::exists(server.local(dir + QStringLiteral("a.out")))) << log.toStdString();
            ASSERT_EQ(barDriver->lines.size(), 1u);
            EXPECT_EQ(barDriver->lines[0].name, QStringLiteral("Bread"));
            EXPECT_TRUE(fx.driver->lines.empty());
            EXPECT_TRUE(log.contains(QStringLiteral("[bar] FTPFile[a.in]:#RECEIPT"))) << log.toStdString();
            // bar's pass put no files into main's jobs folder.
            EXPECT_TRUE(QDir(server.local(QStringLiteral("jobs"))).entryList(QDir::Files).isEmpty());
        } else {
            EXPECT_TRUE(QFileInfo::exists(server.local(dir + QStringLiteral("a.in"))));
            EXPECT_TRUE(barDriver->lines.empty());
            EXPECT_TRUE(log.contains(QStringLiteral("obsługuje już drukarka main"))) << log.toStdString();
            // Removes the job left in /jobs.
            QFile::remove(server.local(dir + QStringLiteral("a.in")));
        }
        // Stops main's watch before fx goes out of scope at the end of the iteration.
        mainWatch->Stop();
    }
}
