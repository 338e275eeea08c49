// The connection cap of the command server, tried on the real executable as
// clients meet it: "MaxConnections" 4.
#include "support/serverprocess.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>
#include <thread>

namespace {

const QByteArray kRefusal = QStringLiteral("\x01+FAIL:Zbyt wiele połączeń\r\n").toUtf8();

struct Client {
    QTcpSocket s;
    explicit Client(quint16 port)
    {
        s.connectToHost(QStringLiteral("127.0.0.1"), port);
        s.waitForConnected(3000);
    }
    // One raw answer line, or empty when none came (or the server closed).
    QByteArray line(int ms = 3000)
    {
        QElapsedTimer t;
        t.start();
        while (!s.canReadLine() && t.elapsed() < ms)
            if (!s.waitForReadyRead(ms - int(t.elapsed())))
                break;
        return s.canReadLine() ? s.readLine() : QByteArray();
    }
    QByteArray hello()
    {
        s.write("\x01#HELLO\n");
        s.waitForBytesWritten(3000);
        return line();
    }
    bool closedByServer(int ms = 3000)
    {
        QElapsedTimer t;
        t.start();
        while (s.state() != QAbstractSocket::UnconnectedState && t.elapsed() < ms) {
            s.waitForReadyRead(50);
            s.readAll();
        }
        return s.state() == QAbstractSocket::UnconnectedState;
    }
};

bool isHello(const QByteArray &a) { return a.startsWith("\x01+OK#VKP Printer v") && a.endsWith("\r\n"); }

struct Capped : ::testing::Test {
    QTemporaryDir dir;
    QProcess server;
    quint16 port = 0;

    void SetUp() override
    {
        port = vkp::test::freePort();
        server.setProcessEnvironment(vkp::test::serverEnvironment(dir));
        server.setStandardOutputFile(dir.filePath(QStringLiteral("log.txt")));
        server.setReadChannel(QProcess::StandardError);
        server.start(QStringLiteral(VKPPRINTER_BIN),
                     {QStringLiteral("--headless"), QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data")),
                      QStringLiteral("--set"), QStringLiteral("PrinterProtocol=Simulate"), QStringLiteral("--set"),
                      QStringLiteral("ServerPort=%1").arg(port), QStringLiteral("--set"), QStringLiteral("CommandPause=0"),
                      QStringLiteral("--set"), QStringLiteral("MaxConnections=4")});
        ASSERT_TRUE(server.waitForStarted(5000));
        QByteArray err;
        while (!err.contains("listening on port") && server.waitForReadyRead(5000))
            err += server.readAllStandardError();
        ASSERT_TRUE(err.contains("listening on port")) << err.constData();
    }
    void TearDown() override
    {
        server.terminate();
        if (!server.waitForFinished(5000))
            server.kill();
        server.waitForFinished(2000);
    }
    // Main-log lines (headless: standard output) containing text.
    int logLines(const QString &text)
    {
        QFile f(dir.filePath(QStringLiteral("log.txt")));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        return int(QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')).filter(text).size());
    }
};

TEST_F(Capped, FifthConnectionIsRefusedTheOthersGoOnAndAFreedPlaceIsServed)
{
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < 4; ++i) {
        open.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(isHello(open.back()->hello())) << "connection " << i + 1;
    }

    // Three more in a row: each gets the refusal line and is closed; the log
    // names the first one only.
    for (int i = 0; i < 3; ++i) {
        Client extra(port);
        EXPECT_EQ(extra.line(), kRefusal) << "connection " << 5 + i;
        EXPECT_TRUE(extra.closedByServer());
    }
    for (auto &c : open)
        EXPECT_TRUE(isHello(c->hello()));
    EXPECT_EQ(logLines(QStringLiteral("Serwer: Osiągnięto limit połączeń (MaxConnections 4)")), 1);

    // One leaves; its place is served as soon as the server has seen it go.
    open.erase(open.begin());
    QByteArray answer;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        Client next(port);
        answer = next.hello();
        if (answer != kRefusal) {
            open.push_back(std::make_unique<Client>(port)); // a fifth attempt while full again
            EXPECT_EQ(open.back()->line(), kRefusal);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(isHello(answer)) << answer.toStdString();
    // The burst ended with the admitted connection and was counted in one line.
    EXPECT_GE(logLines(QStringLiteral("Serwer: Odrzucono")), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(isHello(open[i]->hello()));
}

} // namespace
