// The real server, headless on the simulated device, taking a job from an
// SFTP server that the "auto" protocol finds on port 1022.
#include "support/fileservers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

using namespace vkp::test;

// Runs the real executable headless with FTP pointed at a local sshd and waits for the answer file
// to appear on the SFTP side. It then checks the answer, the renames, the log and the saved host
// key.
TEST(FtpEndToEnd, JobDroppedOnAnSftpServerIsPrintedAndAnswered)
{
    Sshd sftp;
    // "auto" means SFTP on ports 22 and 1022 only, so this server needs 1022.
    if (!sftp.start(1022))
        GTEST_SKIP() << "sshd cannot run on port 1022 here: " << sftp.reason.toStdString();
    ASSERT_TRUE(QDir().mkpath(sftp.local(QStringLiteral("jobs"))));
    {
        QFile f(sftp.local(QStringLiteral("jobs/a.in")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#RECEIPT\r\n#ITEM#Chleb żytni#2.50#2\r\n#COMMIT\r\n#EXECUTE\r\n");
    }
    sftp.give();

    // A fresh data folder for each run, so no host key is stored yet and the server logs saving a
    // new one.
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QProcess server;
    server.setProcessEnvironment(serverEnvironment(dir));
    // Standard error is merged into the same channel, so one buffer holds the whole log for the
    // assertions and failure messages.
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(VKPPRINTER_BIN),
                 {QStringLiteral("--headless"), QStringLiteral("--data-dir"), data, QStringLiteral("--set"),
                  QStringLiteral("PrinterProtocol=Simulate"), QStringLiteral("--set"),
                  QStringLiteral("ServerPort=%1").arg(freePort()), QStringLiteral("--set"), QStringLiteral("CommandPause=0"),
                  QStringLiteral("--set"), QStringLiteral("PrinterCycle=1"), QStringLiteral("--set"), QStringLiteral("FTP=1"),
                  QStringLiteral("--set"), QStringLiteral("FTPHost=127.0.0.1"), QStringLiteral("--set"),
                  QStringLiteral("FTPPort=1022"), QStringLiteral("--set"), QStringLiteral("FTPUser=") + sftp.user.name,
                  QStringLiteral("--set"), QStringLiteral("FTPPass=") + sftp.user.password, QStringLiteral("--set"),
                  QStringLiteral("FTPFolder=") + sftp.remote(QStringLiteral("jobs"))});
    ASSERT_TRUE(server.waitForStarted(5000));

    QByteArray output;
    QElapsedTimer t;
    t.start();
    const QString out = sftp.local(QStringLiteral("jobs/a.out"));
    // Polls every 100 ms until a.out appears or 40 s pass, reading output as it arrives.
    while (t.elapsed() < 40000 && !QFileInfo::exists(out)) {
        server.waitForReadyRead(100);
        output += server.readAll();
    }
    // A short pause and a final read pick up log lines written after the answer file.
    QThread::msleep(200);
    output += server.readAll();
    // Asks the process to end, waits up to 10 s, and kills it if it is still running.
    server.terminate();
    if (!server.waitForFinished(10000))
        server.kill();
    output += server.readAll();

    ASSERT_TRUE(QFileInfo::exists(out)) << output.constData();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The answer starts with a UTF-8 byte order mark and holds three +OK lines for the four-line
    // job.
    EXPECT_EQ(f.readAll(), QByteArray("\xEF\xBB\xBF+OK\r\n+OK\r\n+OK\r\n"));
    // The job was renamed to .pr, so no .in is left.
    EXPECT_TRUE(QFileInfo::exists(sftp.local(QStringLiteral("jobs/a.pr"))));
    EXPECT_FALSE(QFileInfo::exists(sftp.local(QStringLiteral("jobs/a.in"))));
    const QString log = QString::fromUtf8(output);
    EXPECT_TRUE(log.contains(QStringLiteral("FTPFile[a.in]:#ITEM#Chleb żytni#2.50#2"))) << output.constData();
    EXPECT_TRUE(log.contains(QStringLiteral("Zapisano klucz nowego serwera SFTP [127.0.0.1]:1022"))) << output.constData();
    EXPECT_FALSE(log.contains(sftp.user.password)) << "the password never reaches the log";
    // The server's key is kept in the data folder.
    QFile known(QDir(data).filePath(QStringLiteral("known_hosts")));
    ASSERT_TRUE(known.open(QIODevice::ReadOnly));
    // The entry uses the bracketed host:port form, because the port is not the default one.
    EXPECT_TRUE(known.readAll().startsWith("[127.0.0.1]:1022 ssh-ed25519 "));
}
