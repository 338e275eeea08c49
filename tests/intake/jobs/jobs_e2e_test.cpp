// The real server on the simulated device watching a real folder.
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

struct WatchedFolder : ::testing::Test {
    QTemporaryDir dir;
    QString jobs;
    QProcess server;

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
        ASSERT_TRUE(server.waitForStarted(5000));
    }
    void TearDown() override
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(5000))
                server.kill();
            server.waitForFinished(2000);
        }
    }
    void drop(const QString &name, const QByteArray &text)
    {
        // Written beside, then moved in: as a shop's program should hand a file over.
        const QString tmp = dir.filePath(name);
        QFile f(tmp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        ASSERT_TRUE(QFile::rename(tmp, QDir(jobs).filePath(name)));
    }
    // Waits for the file; the milliseconds it took, or -1.
    qint64 waitFor(const QString &name, int ms)
    {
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
    QByteArray read(const QString &name)
    {
        QFile f(QDir(jobs).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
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
    const QList<QByteArray> job = read(QStringLiteral("c.pr")).split('\n');
    ASSERT_GE(job.size(), 3);
    EXPECT_EQ(job[2], QByteArray("#ITEM#Chleb#12.30#2.0000#23#24.60\r"));
    EXPECT_TRUE(read(QStringLiteral("c.out")).startsWith("+OK#"));
    output += server.readAll();
    EXPECT_TRUE(output.contains("File[b.in]:#CASHIN#10")) << output.constData();
}
