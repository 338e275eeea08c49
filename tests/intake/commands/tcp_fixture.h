/*
 * Builds a core with its settings store and starts the command server on a loopback port, and
 * provides a blocking QTcpSocket client for the tests. Server::start writes the defaults, then any
 * per-test values, and calls AttachCommandServer before starting the core's thread. When the
 * configuration starts the server automatically, start reads the port it actually got back from
 * the server. Client::cmd wraps each request in a 0x01 lead byte and a newline, then reads one
 * answer line and strips the same lead byte and the CR LF ending. The wait helpers poll with short
 * sleeps up to a time limit.
 */
#pragma once
// A command server on a loopback port over a core with a recording device, and
// a blocking client that speaks the request and answer framing.
#include "intake/tcpserver.h"
#include "intake_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <chrono>
#include <thread>

namespace vkp::test {

struct Client {
    QTcpSocket s;
    bool open(quint16 port)
    {
        s.connectToHost(QStringLiteral("127.0.0.1"), port);
        // Blocks for up to three seconds; false means nothing accepted on that port, which the
        // stop test relies on after the server stops listening.
        return s.waitForConnected(3000);
    }
    void send(const QByteArray &b)
    {
        s.write(b);
        // A single waitForBytesWritten may flush only part of the buffer, so this loops until the
        // buffer is empty or a wait times out.
        while (s.bytesToWrite() > 0 && s.waitForBytesWritten(3000)) {
        }
    }
    // One raw answer line with its framing, or empty after the time-out.
    QByteArray raw(int ms = 3000)
    {
        QElapsedTimer t;
        t.start();
        // The deadline is checked on each pass as well as passed to waitForReadyRead, so bytes
        // trickling in without a newline still end the wait (worst case close to twice ms, when a
        // wait starts just before the limit).
        while (!s.canReadLine())
            if (t.elapsed() > ms || !s.waitForReadyRead(ms))
                return {};
        return s.readLine();
    }
    QString cmd(const QString &c)
    {
        send(QByteArray("\x01") + c.toUtf8() + "\n");
        QByteArray a = raw();
        // A reply missing either end of the framing comes back as a hex dump, so the failing
        // expectation shows the raw bytes.
        if (!a.startsWith('\x01') || !a.endsWith("\r\n"))
            return QStringLiteral("<bad frame: %1>").arg(QString::fromLatin1(a.toHex()));
        // Drops the one lead byte and the two-byte CR LF: a six-byte answer 0x01 "+OK" CR LF gives
        // mid(1, 3) = "+OK".
        return QString::fromUtf8(a.mid(1, a.size() - 3));
    }
    // Whether the server closes the connection within ms.
    bool closedByServer(int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            // Checked before waiting, so a socket that is already closed returns at once.
            if (s.state() == QAbstractSocket::UnconnectedState)
                return true;
            s.waitForReadyRead(100);
            // Discards any answer sent before the close, such as a refusal line, so unread data
            // does not pile up while waiting.
            s.readAll();
        }
        return s.state() == QAbstractSocket::UnconnectedState;
    }
};

struct Server : ::testing::Test {
    std::unique_ptr<CoreFixture> core;
    QTemporaryDir uploads;
    quint16 port = 0;

    void SetUp() override { start({}); }
    void start(const QMap<QString, QVariant> &values)
    {
        core = std::make_unique<CoreFixture>();
        // Port 0 lets the server take any free port; the real one is read back below.
        core->store.setValue(QStringLiteral("ServerPort"), 0);
        core->store.setValue(QStringLiteral("AutoDisconnect"), 0);
        // Uploads go where the setting says; the server creates the folder.
        core->store.setValue(QStringLiteral("UploadFolder"), QDir(uploads.path()).filePath(QStringLiteral("in")));
        // Applied after the defaults, so a test's map can override ServerPort, AutoDisconnect or
        // UploadFolder.
        for (auto it = values.begin(); it != values.end(); ++it)
            core->store.setValue(it.key(), it.value());
        core->home->LoadConfigs();
        core->home->setUploadFolder(QString());
        AttachCommandServer(*core->home);
        core->home->StartThread();
        // With AutoStartServer 0, as in the port-in-use test, nothing is listening yet and port
        // stays 0.
        if (core->home->Config().lGlobalAutoStartServer) {
            // An ASSERT in this helper only returns from start; the test is marked failed but
            // keeps running.
            ASSERT_TRUE(core->home->ServerListening());
            port = core->home->TCPServer()->Port();
        }
    }
    void TearDown() override
    {
        // The core's thread is stopped first, and only then is the core released.
        core->home->StopThread();
        core.reset();
    }
    bool waitForLog(const QString &text, int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            // filter matches substrings, so text can be the start of a longer log line.
            if (core->logTexts().filter(text).size() > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int connections() const { return core->home->TCPServer()->ConnectionCount(); }
    bool waitForConnections(int n)
    {
        QElapsedTimer t;
        t.start();
        // Polls every 5 ms for up to 5 s. The last comparison reads the count again, so a count
        // reached right at the deadline still passes.
        while (connections() != n && t.elapsed() < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return connections() == n;
    }
    // Built from the running version, so the expected greeting follows VersionShort.
    QString hello() const { return QStringLiteral("+OK#VKP Printer v") + THomeService::VersionShort(); }
};


} // namespace vkp::test
