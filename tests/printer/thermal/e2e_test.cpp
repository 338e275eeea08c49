// The whole road on a Thermal-protocol printer: vkpclient -> vkpprinter
// (headless) -> Thermal or Novitus driver -> the emulator program on a
// pseudo-terminal; and an XML job document fetched from the exchange emulator,
// stored in the queue and printed from it. The emulator's journal shows both.
#include "support/serverprocess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

namespace {

using vkp::test::freePort;

// Shared by the Thermal and Novitus runs: the emulator, exchange and server processes, the
// temporary folder every path lives in, and output, the server's merged text, which each wait
// gathers and the failure messages print.
struct ThermalEndToEnd : ::testing::TestWithParam<const char *> {
    QTemporaryDir dir;
    QProcess printer, exchange, server;
    QByteArray output;

    QString path(const char *lName) const { return dir.filePath(QLatin1String(lName)); }
    // Stops in the reverse of the start order: the server first, then the exchange and the printer
    // emulator.
    void TearDown() override { vkp::test::stopProcesses({&server, &exchange, &printer}); }
    // Hands the server and output to waitGathering, so the server's text keeps being gathered
    // while waiting up to lMs milliseconds for lDone.
    bool waitUntil(const std::function<bool()> &lDone, int lMs)
    {
        return vkp::test::waitGathering(server, output, lDone, lMs);
    }
    // Read afresh on each call; until the emulator has created the file it gives an empty text, so
    // the contains() waits below just go on waiting.
    QString journal() const
    {
        QFile f(path("journal.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

// The name generator makes the parameter the test-name suffix, so the two runs show as .../Thermal
// and .../Novitus.
INSTANTIATE_TEST_SUITE_P(Protocols, ThermalEndToEnd, ::testing::Values("Thermal", "Novitus"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace

TEST_P(ThermalEndToEnd, ClientReceiptAndQueuedXmlJobReachTheJournal)
{
    const QString protocol = QLatin1String(GetParam());
    // The device.
    printer.start(QStringLiteral(THERMAL_EMULATOR_BIN),
                  {QStringLiteral("--pty"), QStringLiteral("--dialect"), protocol.toLower(), QStringLiteral("--journal"),
                   path("journal.txt")});
    ASSERT_TRUE(printer.waitForStarted(5000));
    // The emulator's first line names its pseudo-terminal as "PTY <path>"; mid(4) drops the
    // four-character prefix, so "PTY /dev/pts/3" gives "/dev/pts/3", which the server gets as
    // PrinterPort.
    ASSERT_TRUE(printer.waitForReadyRead(5000));
    const QString first = QString::fromLocal8Bit(printer.readLine()).trimmed();
    ASSERT_TRUE(first.startsWith(QLatin1String("PTY "))) << qPrintable(first);
    const QString pty = first.mid(4);

    // The XML job document the exchange hands out.
    QDir().mkpath(path("docs"));
    {
        QFile f(QDir(path("docs")).filePath(QStringLiteral("a.xml")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One item, 10 × 0.75 = 7.50, matching the receipt total and the "SUMA PLN +7.50" line
        // checked at the end.
        f.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><receipts>\n"
                "<receipt id=\"X1\" total=\"7.50\"><item name=\"Bułka kajzerka\" price=\"0.75\" quantity=\"10\" "
                "vatrate=\"A\"/></receipt>\n</receipts></root>\n");
    }
    exchange.start(QStringLiteral(EXCHANGE_EMULATOR_BIN),
                   {QStringLiteral("--documents"), path("docs"), QStringLiteral("--port-file"), path("port")});
    ASSERT_TRUE(exchange.waitForStarted(5000));
    // The exchange writes its port into this file, so the file appearing is the readiness signal
    // and its trimmed text is the port used in HTTPURL.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path("port")); }, 10000));
    QFile pf(path("port"));
    ASSERT_TRUE(pf.open(QIODevice::ReadOnly));
    const QString exchangePort = QString::fromLatin1(pf.readAll().trimmed());

    // The server.
    const quint16 port = freePort();
    // Each setting goes as its own --set Key=Value pair; PrinterPort is the emulator's
    // pseudo-terminal and HTTPURL points at the exchange emulator's port.
    QStringList args{QStringLiteral("--headless"), QStringLiteral("--data-dir"), path("data")};
    for (const QString &s : {QStringLiteral("PrinterProtocol=") + protocol, QStringLiteral("PrinterInterface=0"),
                             QStringLiteral("PrinterPort=") + pty, QStringLiteral("PrinterDelay=20"),
                             QStringLiteral("ServerPort=%1").arg(port), QStringLiteral("CommandPause=0"),
                             QStringLiteral("HTTP=1"),
                             QStringLiteral("HTTPURL=127.0.0.1:%1/exchange.php").arg(exchangePort),
                             QStringLiteral("PrinterCycle=1")})
        args << QStringLiteral("--set") << s;
    server.setProcessEnvironment(vkp::test::serverEnvironment(dir));
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(VKPPRINTER_BIN), args);
    ASSERT_TRUE(server.waitForStarted(5000));
    // The server counts as ready once its merged output holds this text; on timeout the output
    // gathered so far is printed.
    ASSERT_TRUE(waitUntil([&] { return output.contains("Nawiązano połączenie"); }, 30000)) << output.constData();

    // A receipt sent by the client.
    QProcess client;
    // Two items, 4.50 × 1 + 3.20 × 2 = 10.90, committed with 20, so the change 20 − 10.90 = 9.10
    // is what the journal must show below.
    client.start(QStringLiteral(VKPCLIENT_BIN),
                 {QStringLiteral("-p"), QString::number(port), QStringLiteral("-P"), QStringLiteral("Ravlon7Teq"),
                  QStringLiteral("#RECEIPT"), QStringLiteral("#ITEM#Chleb żytni#4.50#1#A"),
                  QStringLiteral("#ITEM#Mleko#3.20#2#B"), QStringLiteral("#COMMIT#10.90#20")});
    ASSERT_TRUE(client.waitForFinished(60000));
    const QStringList answers = QString::fromUtf8(client.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(answers, QStringList(4, QStringLiteral("+OK"))) << output.constData();
    // Mleko is the client receipt's last item, so its line in the journal marks that whole receipt
    // as written.
    ASSERT_TRUE(waitUntil([&] { return journal().contains(QStringLiteral("Mleko")); }, 30000))
        << output.constData() << qPrintable(journal());

    // The queued XML job, fetched by the exchange and printed from the queue.
    ASSERT_TRUE(waitUntil([&] { return journal().contains(QStringLiteral("Bułka kajzerka")); }, 120000))
        << output.constData() << qPrintable(journal());
    const QString j = journal();
    // Exactly two receipt headers: one for the client receipt and one for the queued job, neither
    // written twice.
    EXPECT_EQ(j.count(QStringLiteral("PARAGON FISKALNY")), 2) << qPrintable(j);
    EXPECT_TRUE(j.contains(QStringLiteral("Chleb żytni")));
    // " +" accepts any padding between label and amount, and "\n" makes the amount end the line,
    // so 10.90 cannot match inside a longer number.
    EXPECT_TRUE(j.contains(QRegularExpression(QStringLiteral("SUMA PLN +10.90\n")))) << qPrintable(j);
    EXPECT_TRUE(j.contains(QRegularExpression(QStringLiteral("Reszta +9.10\n")))) << qPrintable(j);
    EXPECT_TRUE(j.contains(QRegularExpression(QStringLiteral("SUMA PLN +7.50\n")))) << qPrintable(j);
}
