// Two printers in one server, the whole road: the Posnet emulator program is
// "main" (stored with --store), the Thermal emulator program the printer
// "bar" (added with --add-printer), each on its own pseudo-terminal; clients
// print over TCP, choosing the printer with #USEPRINTER. Each emulator's
// journal shows what printed on it.
#include "support/emulatorprocess.h"
#include "support/serverprocess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

namespace {

using vkp::test::freePort;

const QString kPassword = QStringLiteral("Ravlon7Teq");

struct TwoPrinters : ::testing::Test {
    QTemporaryDir dir;
    vkp::test::EmulatorProcess posnet, thermal;
    QProcess server;
    QByteArray output;
    quint16 port = 0;

    QString path(const char *lName) const { return dir.filePath(QLatin1String(lName)); }
    void TearDown() override { vkp::test::stopProcesses({&server, &posnet.process, &thermal.process}); }

    // A run of the command line that ends by itself: its exit code.
    int configure(const QStringList &lArgs)
    {
        QProcess p;
        p.setProcessEnvironment(vkp::test::serverEnvironment(dir));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(VKPPRINTER_BIN), lArgs);
        if (!p.waitForFinished(30000))
            return -1;
        output += p.readAll();
        return p.exitCode();
    }
    void SetUp() override
    {
        ASSERT_TRUE(posnet.start(QStringLiteral(POSNET_EMULATOR_BIN), {}, path("posnet.txt")));
        ASSERT_TRUE(thermal.start(QStringLiteral(THERMAL_EMULATOR_BIN), {}, path("thermal.txt")));
        ASSERT_EQ(configure({QStringLiteral("--store"), QStringLiteral("PrinterProtocol=Posnet"),
                             QStringLiteral("PrinterInterface=0"), QStringLiteral("PrinterPort=") + posnet.pty,
                             QStringLiteral("ServerPass=") + kPassword}),
                  0)
            << output.constData();
        ASSERT_EQ(configure({QStringLiteral("--add-printer"), QStringLiteral("bar"), QStringLiteral("PrinterProtocol=Thermal"),
                             QStringLiteral("PrinterInterface=0"), QStringLiteral("PrinterPort=") + thermal.pty}),
                  0)
            << output.constData();
        port = freePort();
        QStringList args{QStringLiteral("--headless"), QStringLiteral("--data-dir"), path("data")};
        for (const QString &s : {QStringLiteral("ServerPort=%1").arg(port), QStringLiteral("CommandPause=0"),
                                 QStringLiteral("PrinterDelay=20"), QStringLiteral("PrinterCycle=1")})
            args << QStringLiteral("--set") << s;
        server.setProcessEnvironment(vkp::test::serverEnvironment(dir));
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(QStringLiteral(VKPPRINTER_BIN), args);
        ASSERT_TRUE(server.waitForStarted(5000));
        ASSERT_TRUE(waitUntil(
            [&] {
                return output.contains("[main] Drukarka: Nawiązano połączenie") &&
                       output.contains("[bar] Drukarka: Nawiązano połączenie");
            },
            30000))
            << output.constData();
    }
    bool waitUntil(const std::function<bool()> &lDone, int lMs)
    {
        return vkp::test::waitGathering(server, output, lDone, lMs);
    }
    // A client printing lCount receipts of one item each, named lName + number.
    void startClient(QProcess &lClient, const QString &lPrinter, const QString &lName, int lCount)
    {
        QStringList lines;
        if (!lPrinter.isEmpty())
            lines << QStringLiteral("#USEPRINTER#") + lPrinter;
        for (int i = 1; i <= lCount; ++i)
            lines << QStringLiteral("#RECEIPT") << QStringLiteral("#ITEM#%1 %2#2.50#2#A").arg(lName).arg(i)
                  << QStringLiteral("#COMMIT#5.00#10");
        lClient.start(QStringLiteral(VKPCLIENT_BIN), QStringList{QStringLiteral("-p"), QString::number(port),
                                                                 QStringLiteral("-P"), kPassword} +
                                                         lines);
    }
    QStringList answers(QProcess &lClient)
    {
        if (!waitUntil([&] { return lClient.waitForFinished(10) || lClient.state() == QProcess::NotRunning; }, 120000))
            return {QStringLiteral("<no end>")};
        return QString::fromUtf8(lClient.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

int count(const QString &lText, const QString &lWhat) { return static_cast<int>(lText.count(lWhat)); }

} // namespace

TEST_F(TwoPrinters, ReceiptsOfTwoClientsPrintEachOnItsOwnDevice)
{
    const int n = 6;
    QProcess hall, bar;
    startClient(hall, QString(), QStringLiteral("Sala"), n);
    startClient(bar, QStringLiteral("bar"), QStringLiteral("Bar"), n);
    const QStringList hallAnswers = answers(hall);
    const QStringList barAnswers = answers(bar);
    EXPECT_EQ(hallAnswers, QStringList(3 * n, QStringLiteral("+OK"))) << output.constData();
    QStringList expectedBar{QStringLiteral("+OK#bar")};
    expectedBar += QStringList(3 * n, QStringLiteral("+OK"));
    EXPECT_EQ(barAnswers, expectedBar) << output.constData();

    ASSERT_TRUE(waitUntil(
        [&] {
            return count(posnet.journal(), QStringLiteral("PARAGON FISKALNY")) >= n &&
                   count(thermal.journal(), QStringLiteral("PARAGON FISKALNY")) >= n;
        },
        30000))
        << output.constData();
    const QString p = posnet.journal();
    const QString t = thermal.journal();
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(count(p, QStringLiteral("Sala %1\n").arg(i)), 1) << qPrintable(p);
        EXPECT_EQ(count(t, QStringLiteral("Bar %1\n").arg(i)), 1) << qPrintable(t);
    }
    EXPECT_EQ(count(p, QStringLiteral("Bar ")), 0) << qPrintable(p);
    EXPECT_EQ(count(t, QStringLiteral("Sala ")), 0) << qPrintable(t);
    EXPECT_EQ(count(p, QStringLiteral("PARAGON FISKALNY")), n);
    EXPECT_EQ(count(t, QStringLiteral("PARAGON FISKALNY")), n);
}
