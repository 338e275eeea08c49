// The real server on the simulated device watching a real folder.
#include "foundation/database/keldatabase.h"
#include "support/serverprocess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

namespace {

using vkp::test::freePort;

// Each test gets a fresh temporary directory with a jobs folder that the server under test
// watches. Every job handed in and every answer read back goes through that folder.
struct WatchedFolder : ::testing::Test {
    // The directory is removed with all its contents when the fixture is destroyed, which happens
    // after TearDown has stopped the server that writes into it.
    QTemporaryDir dir;
    QString jobs;
    QProcess server;

    // The jobs folder is created before the server starts, so it already exists when LookFolder=1
    // and Folder point the server at it. The port comes from freePort, so runs side by side do not
    // collide. CommandPause=0 keeps commands from being slowed down. MergedChannels puts stderr
    // into the same stream, so the output printed on a failed assert holds everything the server
    // said.
    void SetUp() override
    {
        jobs = dir.filePath(QStringLiteral("jobs"));
        QDir().mkpath(jobs);
        server.setProcessEnvironment(vkp::test::serverEnvironment(dir));
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(QStringLiteral(VKPPRINTER_BIN),
                     {QStringLiteral("--headless"), QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data")),
                      QStringLiteral("--set"), QStringLiteral("PrinterProtocol=Simulate"), QStringLiteral("--set"),
                      QStringLiteral("ServerPort=%1").arg(freePort()), QStringLiteral("--set"),
                      QStringLiteral("CommandPause=0"), QStringLiteral("--set"), QStringLiteral("LookFolder=1"),
                      QStringLiteral("--set"), QStringLiteral("Folder=") + jobs, QStringLiteral("--set"),
                      QStringLiteral("AutoBreakError=0")});
        // This checks only that the process launched, not that the server is ready. That is why
        // the first waitFor in a test allows a long time.
        ASSERT_TRUE(server.waitForStarted(5000));
    }
    // terminate asks the server to stop, and kill is used only if it is still running after 5
    // seconds. The last wait reaps a killed process, so the QProcess is not destroyed while the
    // child still runs.
    void TearDown() override
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(5000))
                server.kill();
            server.waitForFinished(2000);
        }
    }
    // An ASSERT_ failing inside this void helper leaves only the helper, not the test. The test
    // goes on and fails later when no answer file appears.
    void drop(const QString &name, const QByteArray &text)
    {
        // Written beside, then moved in: as a shop's program should hand a file over.
        const QString tmp = dir.filePath(name);
        QFile f(tmp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        // The temporary file and the jobs folder sit in the same directory tree, so the move is a
        // rename and the watcher never sees a half-written job.
        ASSERT_TRUE(QFile::rename(tmp, QDir(jobs).filePath(name)));
    }
    // Waits for the file; the milliseconds it took, or -1.
    qint64 waitFor(const QString &name, int ms)
    {
        // Each pass blocks in waitForReadyRead for at most 50 ms, which doubles as the polling
        // sleep. readAll then drains the server's pipe into output, which keeps the pipe from
        // filling and keeps the log for failure messages. A file that appears after three passes
        // returns about 150.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (QFileInfo::exists(QDir(jobs).filePath(name)))
                return t.elapsed();
            server.waitForReadyRead(50);
            output += server.readAll();
        }
        return -1;
    }
    // A file that cannot be opened reads as an empty array, so a missing answer shows up as a
    // mismatch in EXPECT_EQ and not as a crash.
    QByteArray read(const QString &name)
    {
        QFile f(QDir(jobs).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // This holds everything the server has printed so far, gathered by waitFor and by the tests
    // themselves.
    QByteArray output;
};

} // namespace

TEST_F(WatchedFolder, DroppedJobsAndOrdersAreAnswered)
{
    const QByteArray receipt = "#RECEIPT\r\n#ITEM#Bread#2.50#2\r\n#COMMIT\r\n#EXECUTE\r\n";
    drop(QStringLiteral("a.in"), receipt);
    // The first pass comes some seconds after the start.
    ASSERT_GE(waitFor(QStringLiteral("a.out"), 20000), 0) << output.constData();
    EXPECT_EQ(read(QStringLiteral("a.out")), QByteArray("+OK\r\n+OK\r\n+OK\r\n"));
    // The .pr file keeps the job text byte for byte, and the .in file is gone once the job has
    // been taken.
    EXPECT_EQ(read(QStringLiteral("a.pr")), receipt);
    EXPECT_FALSE(QFileInfo::exists(QDir(jobs).filePath(QStringLiteral("a.in"))));

    // From then on, files are answered within a few seconds.
    drop(QStringLiteral("b.in"), "#CASHIN#10\r\n#EXECUTE\r\n");
    const qint64 took = waitFor(QStringLiteral("b.out"), 8000);
    ASSERT_GE(took, 0) << output.constData();
    EXPECT_EQ(read(QStringLiteral("b.out")), QByteArray("+OK\r\n"));

    drop(QStringLiteral("c.xml"),
         "<?xml version=\"1.0\"?><eform><order><orderItem quantity=\"2\" price=\"10\">Chleb</orderItem></order></eform>");
    ASSERT_GE(waitFor(QStringLiteral("c.out"), 10000), 0) << output.constData();
    // Splitting on '\n' leaves the '\r' of each CRLF at the end of every part, which is why the
    // expected item line ends in '\r'. Its last field, 24.60, is 12.30 × 2.
    const QList<QByteArray> job = read(QStringLiteral("c.pr")).split('\n');
    ASSERT_GE(job.size(), 3);
    EXPECT_EQ(job[2], QByteArray("#ITEM#Chleb#12.30#2.0000#23#24.60\r"));
    EXPECT_TRUE(read(QStringLiteral("c.out")).startsWith("+OK#"));
    // The remaining output is drained before the log is searched for the line about b.in.
    output += server.readAll();
    EXPECT_TRUE(output.contains("File[b.in]:#CASHIN#10")) << output.constData();
}

// A second printer added with --add-printer, its own job folder in its
// section: its jobs print on its device (on its own thread and tick), main's
// folder stays untouched and the queue rows carry its id.
TEST(SecondPrinterFolder, JobsOfItsFolderPrintOnIt)
{
    // There is no fixture here, so the directory, the folders and the server are all set up
    // locally. Both job folders are created before any process starts.
    QTemporaryDir dir;
    const QString mainJobs = dir.filePath(QStringLiteral("main-jobs")), barJobs = dir.filePath(QStringLiteral("bar-jobs"));
    const QString data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(mainJobs);
    QDir().mkpath(barJobs);
    {
        QProcess add;
        add.setProcessEnvironment(vkp::test::serverEnvironment(dir));
        add.setProcessChannelMode(QProcess::MergedChannels);
        // --add-printer runs as a separate process that must finish with exit code 0 within 20 s.
        // It writes the bar section into the shared data directory, so the server started next
        // with the same --data-dir picks it up.
        add.start(QStringLiteral(VKPPRINTER_BIN),
                  {QStringLiteral("--data-dir"), data, QStringLiteral("--add-printer"), QStringLiteral("bar"),
                   QStringLiteral("PrinterProtocol=Simulate"), QStringLiteral("LookFolder=1"),
                   QStringLiteral("Folder=") + barJobs});
        ASSERT_TRUE(add.waitForFinished(20000));
        ASSERT_EQ(add.exitCode(), 0) << add.readAll().constData();
    }
    QProcess server;
    server.setProcessEnvironment(vkp::test::serverEnvironment(dir));
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(VKPPRINTER_BIN),
                 {QStringLiteral("--headless"), QStringLiteral("--data-dir"), data, QStringLiteral("--set"),
                  QStringLiteral("PrinterProtocol=Simulate"), QStringLiteral("--set"),
                  QStringLiteral("ServerPort=%1").arg(freePort()), QStringLiteral("--set"), QStringLiteral("CommandPause=0"),
                  QStringLiteral("--set"), QStringLiteral("LookFolder=1"), QStringLiteral("--set"),
                  QStringLiteral("Folder=") + mainJobs});
    ASSERT_TRUE(server.waitForStarted(5000));
    QByteArray output;
    {
        // The job is written outside both folders. The block closes the QFile before the rename,
        // so the whole text is on disk when the file shows up in barJobs.
        QFile f(dir.filePath(QStringLiteral("a.in")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#RECEIPT\r\n#ITEM#Bread#2.50#2\r\n#COMMIT\r\n#EXECUTE\r\n");
    }
    ASSERT_TRUE(QFile::rename(dir.filePath(QStringLiteral("a.in")), QDir(barJobs).filePath(QStringLiteral("a.in"))));
    const bool answered = vkp::test::waitGathering(
        server, output, [&] { return QFileInfo::exists(QDir(barJobs).filePath(QStringLiteral("a.out"))); }, 30000);
    // The server is stopped before any assert on the result, so a failure never leaves a child
    // process behind; this test has no TearDown to do it. The output is drained after the exit so
    // the shutdown messages are included.
    server.terminate();
    if (!server.waitForFinished(10000))
        server.kill();
    output += server.readAll();
    ASSERT_TRUE(answered) << output.constData();
    // The exit hands every printer's watch back in order.
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_FALSE(output.contains("another thread")) << output.constData();

    QFile out(QDir(barJobs).filePath(QStringLiteral("a.out")));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArray("+OK\r\n+OK\r\n+OK\r\n"));
    // An empty main folder shows that bar's job was neither picked up there nor answered there.
    EXPECT_TRUE(QDir(mainJobs).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(output.contains("[bar] File[a.in]:#RECEIPT")) << output.constData();
    // The receipt went through bar's simulated device: printed (state 3) as bar's.
    EXPECT_TRUE(output.contains("[bar] Drukarka: Nawiązano połączenie")) << output.constData();

    // Exactly one database file is expected in the data directory. group_concat joins every row of
    // vkp_receipts, so an extra row or a row from another printer would change the expected
    // "bar/3".
    const QStringList dbs = QDir(data).entryList({QStringLiteral("database-*.db")}, QDir::Files);
    ASSERT_EQ(dbs.size(), 1) << dbs.join(QLatin1Char(' ')).toStdString();
    std::unique_ptr<vkp::TKelDatabase> db(vkp::TKelDatabase::CreateSQLite(QDir(data).filePath(dbs.first())));
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT group_concat(pprinter || '/' || pstatus, ',') FROM vkp_receipts")),
              QStringLiteral("bar/3"));
}
