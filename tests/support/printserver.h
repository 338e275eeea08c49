#pragma once
// The real server (headless, a child process) printing on the Posnet emulator
// over TCP, watching a job folder of the test's own. The emulator lives in the
// test and outlasts restarts of the server, so its journal counts what was
// printed across them. Needs VKPPRINTER_BIN (and VKPCLIENT_BIN for client()).
#include "posnetemulator.h"
#include "support/serverprocess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace vkp::test {

struct PrintServer : ::testing::Test {
    QTemporaryDir dir;
    TPosnetEmulator device;
    QProcess server;
    QByteArray output; // everything the server wrote, over all its runs
    QString jobs;      // the watched folder
    quint16 serverPort = 0;
    int devicePort = 0;

    void SetUp() override
    {
        device.SetJournalFile(dir.filePath(QStringLiteral("journal.txt")));
        devicePort = device.StartTcp(0);
        ASSERT_GT(devicePort, 0);
        jobs = dir.filePath(QStringLiteral("jobs"));
        QDir().mkpath(jobs);
        serverPort = freePort();
    }
    void TearDown() override
    {
        stopServer();
        device.Stop();
    }

    // Starts the server with these settings on top of the device's, the
    // folder's and the port's (and these further arguments).
    void startServer(const QStringList &lSettings = {}, const QStringList &lArguments = {})
    {
        QStringList args{QStringLiteral("--headless"), QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data"))};
        const QStringList settings{QStringLiteral("PrinterProtocol=Posnet"),
                                   QStringLiteral("PrinterInterface=1"),
                                   QStringLiteral("PrinterIP=127.0.0.1"),
                                   QStringLiteral("PrinterIPPort=%1").arg(devicePort),
                                   QStringLiteral("ServerPort=%1").arg(serverPort),
                                   QStringLiteral("ServerPass=secret"),
                                   QStringLiteral("CommandPause=0"),
                                   QStringLiteral("LookFolder=1"),
                                   QStringLiteral("Folder=") + jobs};
        for (const QString &s : settings + lSettings)
            args << QStringLiteral("--set") << s;
        server.setProcessEnvironment(serverEnvironment(dir));
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(QStringLiteral(VKPPRINTER_BIN), args + lArguments);
        ASSERT_TRUE(server.waitForStarted(5000));
    }
    void stopServer()
    {
        stopProcesses({&server});
        output += server.readAll();
    }

    bool waitUntil(const std::function<bool()> &lDone, int lMs) { return waitGathering(server, output, lDone, lMs); }
    // Waits lMs whatever happens, gathering the output.
    void idle(int lMs)
    {
        waitUntil([] { return false; }, lMs);
    }

    QString job(const QString &lName) const { return QDir(jobs).filePath(lName); }
    bool exists(const QString &lName) const { return QFile::exists(job(lName)); }
    // Written beside the folder, then moved in, as a shop's program hands a file over.
    void drop(const QString &lName, const QByteArray &lText)
    {
        const QString tmp = dir.filePath(lName);
        QFile f(tmp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lText);
        f.close();
        ASSERT_TRUE(QFile::rename(tmp, job(lName)));
    }
    QByteArray read(const QString &lName) const
    {
        QFile f(job(lName));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Receipts the device printed (not cancelled) holding lText.
    int printed(const QString &lText) const
    {
        int n = 0;
        for (const QString &d : device.Documents())
            if (d.contains(QLatin1String("PARAGON FISKALNY")) && !d.contains(QLatin1String("ANULOWANY")) &&
                d.contains(lText))
                ++n;
        return n;
    }
    // Documents the device printed whose title line holds lTitle.
    int documents(const QString &lTitle) const
    {
        int n = 0;
        for (const QString &d : device.Documents())
            if (d.contains(lTitle))
                ++n;
        return n;
    }
    QString journal() const { return device.Documents().join(QStringLiteral("\n")); }

#ifdef VKPCLIENT_BIN
    // The command-line client's answers to these lines (logged in).
    QString client(const QStringList &lLines)
    {
        QProcess c;
        c.start(QStringLiteral(VKPCLIENT_BIN),
                QStringList{QStringLiteral("--port"), QString::number(serverPort), QStringLiteral("--password"),
                            QStringLiteral("secret")} +
                    lLines);
        if (!c.waitForFinished(60000))
            return QStringLiteral("<no answer>");
        return QString::fromUtf8(c.readAllStandardOutput());
    }
#endif
};

} // namespace vkp::test
