// The real server (headless, simulated device) against the exchange emulator
// program: documents handed out are printed and each outcome reported once; a
// hanging exchange script neither stops the command server nor the exit.
#include "exchangeemulator.h"
#include "support/serverprocess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

using namespace vkp;

namespace {

using vkp::test::freePort;

QByteArray document(const QStringList &lIds)
{
    QString r = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><receipts>\n");
    for (const QString &id : lIds)
        r += QStringLiteral("<receipt id=\"%1\" total=\"7.50\"><item name=\"Bułka\" price=\"0.75\" quantity=\"10\" "
                            "vatrate=\"A\"/></receipt>\n")
                 .arg(id);
    return (r + QStringLiteral("</receipts></root>\n")).toUtf8();
}

struct ExchangeEndToEnd : ::testing::Test {
    QTemporaryDir dir;
    QProcess emulator, server;
    quint16 emulatorPort = 0, serverPort = 0;
    QByteArray output;

    QString path(const char *lName) const { return dir.filePath(QLatin1String(lName)); }

    void startEmulator(const QStringList &lArgs)
    {
        emulator.start(QStringLiteral(EMULATOR_BIN),
                       QStringList{QStringLiteral("--journal"), path("journal.jsonl"), QStringLiteral("--port-file"),
                                   path("port")} +
                           lArgs);
        ASSERT_TRUE(emulator.waitForStarted(5000));
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(path("port")); }, 10000));
        QFile f(path("port"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        emulatorPort = quint16(f.readAll().trimmed().toUInt());
        ASSERT_GT(emulatorPort, 0);
    }
    void startServer(const QStringList &lSettings)
    {
        serverPort = freePort();
        QStringList args{QStringLiteral("--headless"), QStringLiteral("--data-dir"), path("data")};
        for (const QString &s : QStringList{QStringLiteral("PrinterProtocol=Simulate"),
                                            QStringLiteral("ServerPort=%1").arg(serverPort),
                                            QStringLiteral("CommandPause=0"), QStringLiteral("HTTP=1"),
                                            QStringLiteral("HTTPURL=127.0.0.1:%1/exchange.php").arg(emulatorPort),
                                            QStringLiteral("PrinterCycle=1")} +
                                    lSettings)
            args << QStringLiteral("--set") << s;
        server.setProcessEnvironment(vkp::test::serverEnvironment(dir));
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(QStringLiteral(VKPPRINTER_BIN), args);
        ASSERT_TRUE(server.waitForStarted(5000));
    }
    void TearDown() override { vkp::test::stopProcesses({&server, &emulator}); }
    bool waitUntil(const std::function<bool()> &lDone, int lMs)
    {
        return vkp::test::waitGathering(server, output, lDone, lMs);
    }
    QList<TExchangeRequest> journal(const QString &lCmd) const
    {
        QList<TExchangeRequest> out;
        for (const TExchangeRequest &r : TExchangeEmulator::ReadJournal(path("journal.jsonl")))
            if (r.field(QStringLiteral("cmd")) == lCmd)
                out << r;
        return out;
    }
};

} // namespace

TEST_F(ExchangeEndToEnd, HandedOutDocumentsArePrintedAndEachOutcomeReportedOnce)
{
    QDir().mkpath(path("docs"));
    for (const auto &[name, ids] : {std::pair{"a.xml", QStringList{"W1", "W2"}}, std::pair{"b.xml", QStringList{"W3"}}}) {
        QFile f(QDir(path("docs")).filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(document(ids));
    }
    startEmulator({QStringLiteral("--documents"), path("docs")});
    startServer({});

    // Every outcome reported, then a few more cycles that must not report again.
    const QRegularExpression printed(QStringLiteral("status=\"1\" id=\"(W\\d)\""));
    auto reported = [&] {
        QStringList ids;
        for (const TExchangeRequest &r : journal(QStringLiteral("results"))) {
            auto it = printed.globalMatch(r.field(QStringLiteral("results")));
            while (it.hasNext())
                ids << it.next().captured(1);
        }
        return ids;
    };
    ASSERT_TRUE(waitUntil([&] { return reported().size() >= 3; }, 90000)) << output.constData();
    const int gets = int(journal(QStringLiteral("getreceipts")).size());
    ASSERT_TRUE(waitUntil([&] { return journal(QStringLiteral("getreceipts")).size() >= gets + 3; }, 30000))
        << output.constData();

    QStringList ids = reported();
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"W1", "W2", "W3"})) << output.constData();
    for (const TExchangeRequest &r : journal(QStringLiteral("getreceipts")))
        EXPECT_EQ(r.userAgent, QStringLiteral("VKPPrinter"));
    output += server.readAll();
    EXPECT_TRUE(output.contains(QStringLiteral("POST http://127.0.0.1:%1/exchange.php [cmd:getreceipts]")
                                    .arg(emulatorPort)
                                    .toUtf8()))
        << output.constData();
    EXPECT_TRUE(output.contains(QStringLiteral("OK:2#Zaimportowano 2 dokumentów.").toUtf8())) << output.constData();
    EXPECT_EQ(output.count("LOW-END"), 3) << output.constData();
}

TEST_F(ExchangeEndToEnd, HangingScriptLeavesTheCommandServerAnsweringAndTheExitFree)
{
    startEmulator({QStringLiteral("--fault"), QStringLiteral("hang")});
    startServer({QStringLiteral("HTTPTimeout=600")});
    // The first import is in flight and will not be answered.
    ASSERT_TRUE(waitUntil([&] { return !journal(QStringLiteral("getreceipts")).isEmpty(); }, 90000))
        << output.constData();

    // A new command connection is accepted on the core thread and answered.
    QProcess client;
    client.start(QStringLiteral(VKPCLIENT_BIN), {QStringLiteral("-p"), QString::number(serverPort), QStringLiteral("#HELLO")});
    ASSERT_TRUE(client.waitForFinished(20000));
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_TRUE(client.readAllStandardOutput().startsWith("+OK")) << output.constData();
    // The next cycles are skipped while the request hangs.
    ASSERT_TRUE(waitUntil([&] { return output.contains("Poprzednia wymiana jeszcze trwa"); }, 20000))
        << output.constData();
    EXPECT_EQ(journal(QStringLiteral("getreceipts")).size(), 1);

    // Stopping cancels the request in flight: the server ends long before the time-out.
    server.terminate();
    EXPECT_TRUE(server.waitForFinished(30000)) << output.constData();
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
}

// The README's example run ("--set" values for the exchange) under a stored
// configuration: the stored values are the same, byte for byte, after the run.
TEST_F(ExchangeEndToEnd, ReadmeExampleLeavesTheStoredConfigurationAsItWas)
{
    startEmulator({QStringLiteral("--idle-answer"), QStringLiteral("<root></root>")});
    const QProcessEnvironment env = vkp::test::serverEnvironment(dir);
    serverPort = freePort();
    QProcess store;
    store.setProcessEnvironment(env);
    store.start(QStringLiteral(VKPPRINTER_BIN),
                {QStringLiteral("--data-dir"), path("data"), QStringLiteral("--store"),
                 QStringLiteral("HTTP=0"), QStringLiteral("HTTPURL=https://shop.example/exchange.php"),
                 QStringLiteral("PrinterCycle=30"), QStringLiteral("PrinterProtocol=Posnet"),
                 QStringLiteral("ServerPort=%1").arg(serverPort)});
    ASSERT_TRUE(store.waitForFinished(20000));
    ASSERT_EQ(store.exitCode(), 0) << store.readAllStandardError().constData();
    const QString stored = QDir(env.value(QStringLiteral("XDG_CONFIG_HOME"))).filePath(QStringLiteral("Kelware/VKP Printer.conf"));
    auto bytes = [&] {
        QFile f(stored);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    const QByteArray before = bytes();
    ASSERT_TRUE(before.contains("shop.example")) << before.constData();

    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(VKPPRINTER_BIN),
                 {QStringLiteral("--headless"), QStringLiteral("--data-dir"), path("data"), QStringLiteral("--set"),
                  QStringLiteral("PrinterProtocol=Simulate"), QStringLiteral("--set"), QStringLiteral("HTTP=1"),
                  QStringLiteral("--set"), QStringLiteral("HTTPURL=127.0.0.1:%1/exchange.php").arg(emulatorPort),
                  QStringLiteral("--set"), QStringLiteral("PrinterCycle=5")});
    ASSERT_TRUE(server.waitForStarted(5000));
    // The exchange has started and made its first call with the run's address.
    ASSERT_TRUE(waitUntil([&] { return !journal(QStringLiteral("getreceipts")).isEmpty(); }, 60000))
        << output.constData();
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(30000));
    output += server.readAll();

    EXPECT_EQ(bytes(), before) << output.constData();
}

