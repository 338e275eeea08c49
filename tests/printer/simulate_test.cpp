/*
 * Tests the simulated printer, which does no I/O. It reports each operation as a "CMD-..." line
 * through its LogEvent callback and keeps receipt and cash state in memory. The fixture installs
 * the callback before connecting, so the connect line is the first entry captured. Each test then
 * covers one area: connection, the receipt state machine, the cash balance, VAT rates, options and
 * document identifiers. It checks return values, error codes or the captured log.
 */
#include "printer/simulate/kelprintersimulate.h"

#include <gtest/gtest.h>

#include <QDate>

using namespace vkp;

// Each test gets a fresh simulator and an empty log. SetUp must assign LogEvent before Connect, or
// the "CMD-Connect" entry would never reach the log.
struct SimulatorFixture : ::testing::Test {
    TKelPrinterSimulate sim;
    QStringList log;
    void SetUp() override
    {
        sim.LogEvent = [this](const void *, const QString &s) { log << s; };
        // The port is passed in lower case, and the test below expects the simulator to report it
        // upper-cased as "COM3".
        sim.Connect(QStringLiteral("com3"), true);
    }
};

TEST_F(SimulatorFixture, ConnectAndDisconnect)
{
    EXPECT_TRUE(sim.Connected());
    EXPECT_EQ(sim.COM(), QStringLiteral("COM3"));
    EXPECT_EQ(sim.Version(), QStringLiteral("Simulate 1.0"));
    EXPECT_EQ(log.first(), QStringLiteral("CMD-Connect:COM3"));
    // Disconnect clears the port and the version string as well as the connected flag.
    sim.Disconnect();
    EXPECT_FALSE(sim.Connected());
    EXPECT_TRUE(sim.COM().isEmpty());
    EXPECT_TRUE(sim.Version().isEmpty());
    EXPECT_EQ(log.last(), QStringLiteral("CMD-Disconnect"));
}

TEST_F(SimulatorFixture, ReceiptStateMachine)
{
    // Before any TransactionStart, line and end calls are refused and set error code 101 instead
    // of being accepted.
    EXPECT_FALSE(sim.TransactionLine({}, 1, 1, 1, {}, 1, {}, {}, 0, {}, 0, {}));
    EXPECT_EQ(sim.LastErrorCode(), 101);
    EXPECT_FALSE(sim.TransactionEnd(1, 1, 0, 0, {}, true, {}, {}, 0, {}));
    EXPECT_EQ(sim.LastErrorCode(), 101);

    EXPECT_TRUE(sim.TransactionStart({}));
    // A second start while a receipt is open fails with code 100, and an invoice start is refused
    // too. The open receipt survives both refusals, as InTransaction shows next.
    EXPECT_FALSE(sim.TransactionStart({}));
    EXPECT_EQ(sim.LastErrorCode(), 100);
    EXPECT_FALSE(sim.TransactionStartInvoice({}, {}, {}, {}, {}, {}, {}));
    EXPECT_TRUE(sim.InTransaction());
    EXPECT_TRUE(sim.TransactionLine({}, 1, 1, 1, {}, 1, {}, {}, 0, {}, 0, {}));
    EXPECT_TRUE(sim.TransactionEnd(1, 1, 0, 0, {}, true, {}, {}, 0, {}));
    EXPECT_FALSE(sim.InTransaction());
    EXPECT_TRUE(sim.TransactionStart({}));
    EXPECT_TRUE(sim.TransactionCancel());
    EXPECT_FALSE(sim.InTransaction());
    // The later successful calls leave no error text behind from the earlier refusals.
    EXPECT_TRUE(sim.LastErrorStr().isEmpty());
}

TEST_F(SimulatorFixture, CashBalance)
{
    // Amounts are integer counts. 1000000 in and 305000 out leaves 695000. CashBack then takes
    // 95000 more, giving 600000, so it lowers the balance just as CashOut does.
    sim.CashIn(Currency::fromCount(1000000));
    sim.CashOut(Currency::fromCount(305000));
    Currency c;
    EXPECT_TRUE(sim.Cash(c));
    EXPECT_EQ(c.count, 695000);
    sim.CashBack(Currency::fromCount(95000));
    sim.Cash(c);
    EXPECT_EQ(c.count, 600000);
}

TEST_F(SimulatorFixture, VatRatesAreAppended)
{
    // GetVAT appends rather than replaces. The existing "x" stays first, followed by the two rates
    // the simulator reports.
    QStringList l{QStringLiteral("x")};
    EXPECT_TRUE(sim.GetVAT(l));
    EXPECT_EQ(l, QStringList({QStringLiteral("x"), QStringLiteral("23.00"), QStringLiteral("7.00")}));
}

TEST_F(SimulatorFixture, OptionsAndDocumentIdentifier)
{
    EXPECT_TRUE(sim.CheckOptions(QStringLiteral("cashdevice")));
    // Option names must match exactly, so a misspelt name yields false.
    EXPECT_FALSE(sim.CheckOptions(QStringLiteral("cachdevice")));
    EXPECT_EQ(sim.LastDocNumber(true), 0);
    // With no document issued, the identifier is "0/", today's date in yyyy-MM-dd form, then "/0".
    EXPECT_EQ(sim.LastDocIDN(), QStringLiteral("0/") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("/0"));
}

TEST_F(SimulatorFixture, EveryOperationLogsItsLine)
{
    log.clear();
    // The flag starts true so that the test proves CheckTransactionItem actively clears it.
    bool blokada = true;
    sim.CheckTransactionItem({}, {}, blokada);
    EXPECT_FALSE(blokada);
    sim.ReportCash();
    sim.ReportDay();
    sim.ReportDay(1.0);
    sim.ReportMonthly(1.0);
    sim.ReportDayNoFiscal();
    sim.ReportByDate(0, 1, 2);
    sim.InFiscalization();
    sim.Feed(3);
    sim.OpenDrawer();
    sim.PaperFeed();
    sim.Beep();
    sim.SetDateTime(1);
    // The log names do not always mirror the method names. ReportCash logs "CMD-CashReport",
    // ReportDayNoFiscal logs "CMD-ReportPogladowy", ReportByDate logs "CMD-ReportByDay" and
    // PaperFeed logs "CMD-PapFeed". Both ReportDay overloads log the same line.
    EXPECT_EQ(log, QStringList({"CMD-CheckTransactionItem", "CMD-CashReport", "CMD-ReportDay", "CMD-ReportDay",
                                "CMD-ReportMonthly", "CMD-ReportPogladowy", "CMD-ReportByDay", "CMD-InFiscalization",
                                "CMD-Feed", "CMD-OpenDrawer", "CMD-PapFeed", "CMD-Beep", "CMD-SetDateTime"}));
    // GetDateTime counts days from 1899-12-30, the OLE Automation date origin. The one-day
    // tolerance covers the time-of-day fraction and a midnight rollover during the test.
    const double now = sim.GetDateTime();
    EXPECT_NEAR(now, QDate(1899, 12, 30).daysTo(QDate::currentDate()), 1.0);
}
