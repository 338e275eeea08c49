// Two printers in one server, the whole road: the Posnet emulator program is
// "main" (stored with --store), the Thermal emulator program the printer
// "bar" (added with --add-printer), each on its own pseudo-terminal; clients
// print over TCP, choosing the printer with #USEPRINTER; main also takes XML
// job documents from the exchange emulator. Each emulator's journal shows
// what printed on it. Cases: two clients at once, one per printer; main's
// device going silent (its no-answer fault) while bar goes on printing.
#include "support/emulatorprocess.h"
#include "support/qttest.h"
#include "support/queuefile.h"
#include "support/serverprocess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QDir>
#include <QElapsedTimer>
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
    QStringList extraSettings; // this fixture's own, for the server run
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
        for (const QString &s : QStringList{QStringLiteral("ServerPort=%1").arg(port), QStringLiteral("CommandPause=0"),
                                            QStringLiteral("PrinterDelay=20"), QStringLiteral("PrinterCycle=1")} +
                                    extraSettings)
            args << QStringLiteral("--set") << s;
        server.setProcessEnvironment(vkp::test::serverEnvironment(dir));
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(QStringLiteral(VKPPRINTER_BIN), args);
        ASSERT_TRUE(server.waitForStarted(5000));
        ASSERT_TRUE(waitUntil(
            [&] {
                // The clock read is the last step of a connect.
                return output.contains("[main]   Date:") && output.contains("[bar]   Date:");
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
    // The answers of one client's lines on a connection of its own (logged in).
    QStringList run(const QStringList &lLines)
    {
        QProcess c;
        c.start(QStringLiteral(VKPCLIENT_BIN),
                QStringList{QStringLiteral("-p"), QString::number(port), QStringLiteral("-P"), kPassword} + lLines);
        return answers(c);
    }
    QStringList answers(QProcess &lClient)
    {
        if (!waitUntil([&] { return lClient.waitForFinished(10) || lClient.state() == QProcess::NotRunning; }, 120000))
            return {QStringLiteral("<no end>")};
        return QString::fromUtf8(lClient.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

int count(const QString &lText, const QString &lWhat) { return static_cast<int>(lText.count(lWhat)); }

// The same two printers; main (the Posnet emulator) takes XML job documents
// from the exchange emulator, started once the case wants them handed out.
struct SilentPrinter : TwoPrinters {
    QProcess exchange;
    quint16 exchangePort = 0;

    void SetUp() override
    {
        exchangePort = freePort();
        extraSettings = {QStringLiteral("HTTP=1"),
                         QStringLiteral("HTTPURL=127.0.0.1:%1/exchange.php").arg(exchangePort),
                         QStringLiteral("AutoDisconnect=0")};
        TwoPrinters::SetUp();
    }
    void TearDown() override
    {
        TwoPrinters::TearDown();
        vkp::test::stopProcesses({&exchange});
    }
    // Hands out one XML job document holding a receipt per name (one item
    // each, 3.00 PLN).
    void startExchange(const QStringList &lNames)
    {
        QDir().mkpath(path("docs"));
        QString receipts;
        int n = 0;
        for (const QString &name : lNames)
            receipts += QStringLiteral("<receipt id=\"X%1\" total=\"3.00\"><item name=\"%2\" price=\"1.50\" "
                                       "quantity=\"2\" vatrate=\"A\"/></receipt>\n")
                            .arg(++n)
                            .arg(name);
        QFile f(QDir(path("docs")).filePath(QStringLiteral("a.xml")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><receipts>\n") + receipts +
                 QStringLiteral("</receipts></root>\n"))
                    .toUtf8());
        f.close();
        exchange.start(QStringLiteral(EXCHANGE_EMULATOR_BIN), {QStringLiteral("--documents"), path("docs"),
                                                               QStringLiteral("--port"), QString::number(exchangePort)});
        ASSERT_TRUE(exchange.waitForStarted(5000));
    }
    // The states of the exchange's documents of a printer.
    QStringList queued(const QString &lPrinter)
    {
        return vkp::test::rows(path("data/database-.db"),
                               QStringLiteral("SELECT pstatus FROM vkp_receipts WHERE pprinter='%1' AND plocid LIKE 'X%' "
                                              "ORDER BY id")
                                   .arg(lPrinter));
    }
};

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

TEST_F(SilentPrinter, TheOtherPrinterKeepsPrintingAndTheSilentOnesDocumentsWaitForItsDevice)
{
    // Main's device stops answering (takes nothing, executes nothing). The
    // first receipt on main finds it out: its sender is told it failed; the
    // printer goes offline and the next one is refused at once.
    ASSERT_EQ(posnet.control(QStringLiteral("mute 600")), QStringLiteral("OK"));
    const QStringList first =
        run({QStringLiteral("#RECEIPT"), QStringLiteral("#ITEM#Sala 0#1.50#2#A"), QStringLiteral("#COMMIT#3.00#5")});
    ASSERT_EQ(first.size(), 3);
    EXPECT_EQ(first.mid(0, 2), QStringList(2, QStringLiteral("+OK")));
    EXPECT_TRUE(first.at(2).startsWith(QLatin1String("+ERR"))) << qPrintable(first.at(2));
    ASSERT_TRUE(waitUntil([&] { return output.contains("[main] Drukarka: Urządzenie nie odpowiada"); }, 20000))
        << output.constData();
    EXPECT_EQ(run({QStringLiteral("#RECEIPT")}).join(QLatin1Char('\n')),
              QStringLiteral("+ERR#2#Drukarka nie odpowiada; ponowne łączenie trwa w tle."));

    // Main's documents come from the exchange and wait in the queue; bar prints
    // all of its receipts meanwhile.
    const QStringList hall{QStringLiteral("Sala X1"), QStringLiteral("Sala X2"), QStringLiteral("Sala X3")};
    startExchange(hall);
    ASSERT_TRUE(waitUntil([&] { return queued(QStringLiteral("main")).size() == hall.size(); }, 30000))
        << output.constData()
        << qPrintable(vkp::test::rows(path("data/database-.db"),
                                      QStringLiteral("SELECT id, pstatus, pprinter, plocid FROM vkp_receipts"))
                          .join(QLatin1Char('\n')));
    const int n = 6;
    QProcess bar;
    QElapsedTimer pace;
    pace.start();
    startClient(bar, QStringLiteral("bar"), QStringLiteral("Bar"), n);
    QStringList expectedBar{QStringLiteral("+OK#bar")};
    expectedBar += QStringList(3 * n, QStringLiteral("+OK"));
    EXPECT_EQ(answers(bar).join(QLatin1Char(' ')), expectedBar.join(QLatin1Char(' '))) << output.constData();
    ::testing::Test::RecordProperty("bar_receipts_ms_while_main_silent", static_cast<int>(pace.elapsed()));
    const QString t = thermal.journal();
    for (int i = 1; i <= n; ++i)
        EXPECT_EQ(count(t, QStringLiteral("Bar %1\n").arg(i)), 1) << qPrintable(t);
    EXPECT_EQ(queued(QStringLiteral("main")).join(QLatin1Char(',')), QStringLiteral("1,1,1")) << output.constData();
    EXPECT_EQ(count(posnet.journal(), QStringLiteral("PARAGON FISKALNY")), 0) << qPrintable(posnet.journal());

    // The device answers again: the background reconnect brings main back and
    // its waiting documents print, each once, on its own device only.
    ASSERT_EQ(posnet.control(QStringLiteral("mute 0")), QStringLiteral("OK"));
    ASSERT_TRUE(waitUntil([&] { return queued(QStringLiteral("main")) == QStringList(hall.size(), QStringLiteral("3")); },
                          60000))
        << output.constData() << qPrintable(queued(QStringLiteral("main")).join(QLatin1Char(',')));
    EXPECT_TRUE(output.contains("[main] Drukarka: Urządzenie znów odpowiada.")) << output.constData();
    waitUntil([] { return false; }, 3000);
    const QString p = posnet.journal();
    for (const QString &name : hall) {
        EXPECT_EQ(count(p, name + QLatin1Char('\n')), 1) << qPrintable(p);
        EXPECT_EQ(count(thermal.journal(), name), 0);
    }
    EXPECT_EQ(count(p, QStringLiteral("PARAGON FISKALNY")), hall.size()) << qPrintable(p);
    EXPECT_EQ(count(p, QStringLiteral("Bar ")), 0);
    // The receipt its sender was told had failed stays failed, never printed.
    EXPECT_EQ(count(p, QStringLiteral("Sala 0")), 0);
    EXPECT_EQ(vkp::test::rows(path("data/database-.db"),
                              QStringLiteral("SELECT pstatus FROM vkp_receipts WHERE pprinter='main' AND COALESCE(plocid,'')=''")),
              QStringList{QStringLiteral("10")});
    EXPECT_EQ(run({QStringLiteral("#CONNECTED")}).join(QLatin1Char('\n')), QStringLiteral("+OK#1"));
}
