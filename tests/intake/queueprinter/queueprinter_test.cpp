/*
 * Exercises the queue printer through THomeService in three ways: PrintReceiptsFromQuee for a
 * single stored document, QueeTest for a run over the queue with its XML report, and the #RECEIPT,
 * #ITEM and #COMMIT commands, whose buffered document is printed on commit. Each test gets a fresh
 * QueueCore, attaches a PrintingDriver and writes rows. It then checks the pstatus stored per
 * document (3 printed, 4 in hand, 10, 11 and 12 for a refused start, item and close), the calls
 * the driver recorded and the main log. Faults come from the driver's fail fields or its onStart
 * hook. SendReport and fOnReceiptStatus are replaced by lambdas that record what a run hands out.
 */
#include "intake/commandlanguage.h"
#include "queue_fixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vkp;
using namespace vkp::test;

namespace {

// Each test gets its own temporary folder, database and service.
struct QueuePrinterTest : ::testing::Test, QueueCore {};

// 7 + 2.99 = 9.99, the total and cash most tests pass to addDocument.
std::vector<Item> twoItems()
{
    return {{QStringLiteral("Chleb"), 2, 3.5, 7}, {QStringLiteral("Mleko"), 1, 2.99, 2.99}};
}

} // namespace

TEST_F(QueuePrinterTest, PrintsAQueuedReceiptAndRecordsTheOutcome)
{
    PrintingDriver &d = attach();
    const qint64 id = addDocument(twoItems(), 9.99, 9.99, [](TKelInsertUpdateRow &w) {
        w.AddS(QStringLiteral("pbarcode"), QStringLiteral("varchar"), QStringLiteral("590"));
    });
    int statusAtStart = -1;
    // onStart runs inside TransactionStart, so this reads the state stored at the moment the
    // device receives the document.
    d.onStart = [&] { statusAtStart = status(id); };
    const bool buffersBefore = home->fPrinter.BuffersReceipts();

    EXPECT_TRUE(home->PrintReceiptsFromQuee(QString::number(id), false));

    EXPECT_EQ(statusAtStart, 4); // committed before the device heard of the document
    EXPECT_EQ(status(id), 3);
    // The driver's counter starts at 100, so the first printed document gets 101.
    EXPECT_EQ(value(id, QStringLiteral("prnodoc")), QStringLiteral("101"));
    const QString idn = value(id, QStringLiteral("pridn"));
    EXPECT_FALSE(idn.isEmpty());
    // After a successful print, pinfo holds the same identifier as pridn.
    EXPECT_EQ(value(id, QStringLiteral("pinfo")), idn);
    // The stored print date is replaced by the time of printing.
    EXPECT_NE(value(id, QStringLiteral("pprintdate")), QStringLiteral("2018-05-15 10:00:00"));
    EXPECT_EQ(d.starts, QStringList{QStringLiteral("590")});
    EXPECT_EQ(d.printedLines, QStringList({QStringLiteral("Chleb"), QStringLiteral("Mleko")}));
    ASSERT_EQ(d.ends.size(), 1u);
    EXPECT_DOUBLE_EQ(d.ends[0].total, 9.99);
    EXPECT_DOUBLE_EQ(d.ends[0].cash, 9.99);
    // Simulate gets no trailing lines, so the close finishes the document at once.
    EXPECT_TRUE(d.ends[0].closeAtOnce);
    // No pdrawer value was stored, so the drawer stays shut.
    EXPECT_EQ(d.drawers, 0);
    // Buffering and the lock are as they were.
    EXPECT_EQ(home->fPrinter.BuffersReceipts(), buffersBefore);
    EXPECT_FALSE(home->LockPrintingFromQuee);

    const QStringList l = log();
    // The start entry carries the document id and THomeService::VersionFull().
    EXPECT_TRUE(l.contains(QStringLiteral("  LOW-SEND-START:%1:VKP Printer v%2").arg(id).arg(THomeService::VersionFull())))
        << l.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(l.contains(QStringLiteral("  LOW-SEND-STATUS:1")));
    EXPECT_EQ(l.last(), QStringLiteral("LOW-END"));
}

TEST_F(QueuePrinterTest, DuplicatesAreRefusedUnlessReprintedExplicitly)
{
    PrintingDriver &d = attach();
    const qint64 printed = addDocument(twoItems(), 9.99, 9.99);
    ASSERT_TRUE(home->PrintReceiptsFromQuee(QString::number(printed), false));
    // State 4 stands for a document an earlier run had in hand, as after a crash.
    const qint64 leftInPrinting = addDocument(twoItems(), 9.99, 9.99, [](TKelInsertUpdateRow &w) {
        w.AddL(QStringLiteral("pstatus"), QStringLiteral("int"), 4);
    });

    for (const qint64 id : {printed, leftInPrinting}) {
        SCOPED_TRACE(id);
        const size_t before = d.ends.size();
        // States 3 and 4 both count as already printed. Without the reprint flag, they are
        // refused.
        EXPECT_FALSE(home->PrintReceiptsFromQuee(QString::number(id), false));
        EXPECT_EQ(log().last(), QStringLiteral("  LOW-SEND-STATUS: FAIL! DUPLICATED"));
        EXPECT_EQ(d.ends.size(), before);
        // before is 1 in both passes, which equals starts only if neither refusal reached
        // TransactionStart.
        EXPECT_TRUE(d.starts.size() == int(before)); // the device never heard of it
    }
    // The registry's "Drukuj ponownie".
    EXPECT_TRUE(home->PrintReceiptsFromQuee(QString::number(printed), true));
    EXPECT_EQ(d.ends.size(), 2u);
    EXPECT_EQ(status(printed), 3);
    EXPECT_EQ(value(printed, QStringLiteral("prnodoc")), QStringLiteral("102"));
}

// A document with an item the device cannot print as stored is never printed
// short of it: it fails before the device hears of it, with the item named.
TEST_F(QueuePrinterTest, AnUnprintableItemFailsTheWholeDocumentBeforeItStarts)
{
    PrintingDriver &d = attach();
    // Each bad item sits second, between two good ones. The log shows name, rate, price, quantity
    // and value to two decimals; for example, quantity 0 with price 1.5 gives
    // "Zero:A:1.50:0.00:1.50". The cases are zero quantity, empty name, empty rate, negative price
    // and a rate written as "23%".
    const std::pair<Item, const char *> cases[] = {
        {{QStringLiteral("Zero"), 0, 1.5, 1.5}, "  LOW-ITEM-CANCEL (Zero:A:1.50:0.00:1.50)"},
        {{QString(), 1, 1, 1}, "  LOW-ITEM-CANCEL (:A:1.00:1.00:1.00)"},
        {{QStringLiteral("Bez stawki"), 1, 1, 1, QString()}, "  LOW-ITEM-CANCEL (Bez stawki::1.00:1.00:1.00)"},
        {{QStringLiteral("Ujemna"), 1, -2, 2}, "  LOW-ITEM-CANCEL (Ujemna:A:-2.00:1.00:2.00)"},
        {{QStringLiteral("Procent"), 1, 2, 2, QStringLiteral("23%")}, "  LOW-ITEM-CANCEL (Procent:23%:2.00:1.00:2.00)"},
    };
    for (const auto &[bad, line] : cases) {
        const qint64 id = addDocument({{QStringLiteral("Chleb"), 2, 3.5, 7}, bad, {QStringLiteral("Mleko"), 1, 2.99, 2.99}},
                                      9.99, 9.99);
        EXPECT_FALSE(home->PrintReceiptsFromQuee(QString::number(id), false)) << line;
        EXPECT_TRUE(log().contains(QString::fromUtf8(line))) << line;
        EXPECT_EQ(status(id), queue::StatusItemError) << line;
        // The bad item is the second one, and pinfo starts with its position, 2.
        EXPECT_TRUE(value(id, QStringLiteral("pinfo")).startsWith(QStringLiteral("Pozycja 2"))) << line;
    }
    // Across all five documents, no start and no item reached the device.
    EXPECT_TRUE(d.starts.isEmpty());
    EXPECT_TRUE(d.printedLines.isEmpty());
}

TEST_F(QueuePrinterTest, RefusedStepsGiveTheirFailureStates)
{
    struct Case {
        const char *what;
        std::function<void(PrintingDriver &)> fault;
        bool items;
        int state;
        const char *info; // part of pinfo
    };
    // Each case gives a description, the fault set on the driver, whether items are stored, the
    // expected state and a piece of pinfo. The no-items case expects 10 and an empty piece, which
    // any pinfo contains.
    const Case cases[] = {
        {"start refused", [](PrintingDriver &d) { d.failStart = true; }, true, 10, "Brak papieru"},
        {"no items", [](PrintingDriver &) {}, false, 10, ""},
        {"second item refused", [](PrintingDriver &d) { d.failLineAt = 2; }, true, 11, "Błędna stawka VAT"},
        {"close refused", [](PrintingDriver &d) { d.failEnd = true; }, true, 12, "Błąd sumy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh driver per case, so fail fields from the case before do not carry over.
        PrintingDriver &d = attach();
        c.fault(d);
        const qint64 id = addDocument(c.items ? twoItems() : std::vector<Item>{}, 9.99, 9.99);
        EXPECT_FALSE(home->PrintReceiptsFromQuee(QString::number(id), false));
        EXPECT_EQ(status(id), c.state);
        const QString info = value(id, QStringLiteral("pinfo"));
        EXPECT_TRUE(info.contains(QString::fromUtf8(c.info))) << info.toStdString();
        // The device's document is cancelled; one without items never reaches the device.
        EXPECT_EQ(d.cancels >= 1, c.items);
        // The facade keeps the error text it had before the cancel.
        EXPECT_EQ(home->fPrinter.LastErrorStr(), info);
        // After each failure the lock is released, buffering is back on and no document is left
        // open on the device.
        EXPECT_FALSE(home->LockPrintingFromQuee);
        EXPECT_TRUE(home->fPrinter.BuffersReceipts());
        EXPECT_FALSE(d.InTransaction());
    }
}

TEST_F(QueuePrinterTest, NothingChangesWhileTheDeviceIsBusyOrAbsent)
{
    const qint64 id = addDocument(twoItems(), 9.99, 9.99);
    // No device configured that could be connected.
    store.setValue(QStringLiteral("PrinterProtocol"), QString());
    // The empty protocol takes effect only after the configs are reloaded.
    home->LoadConfigs();
    EXPECT_FALSE(home->PrintReceiptsFromQuee(QString::number(id), false));
    EXPECT_EQ(status(id), 1);
    // -1 is a run's answer when no device can be used; a run refused for a held lock answers 0.
    EXPECT_EQ(home->QueeTest(0), -1);

    PrintingDriver &d = attach();
    // A lock held elsewhere makes the print refuse.
    home->LockPrintingFromQuee = true;
    EXPECT_FALSE(home->PrintReceiptsFromQuee(QString::number(id), false));
    home->LockPrintingFromQuee = false;
    // Opens a document on the driver directly, bypassing the service, so the device is busy.
    d.TransactionStart(QString()); // a document open on the device
    EXPECT_FALSE(home->PrintReceiptsFromQuee(QString::number(id), false));
    // In all three refusals the document stays in state 1 and no close reached the device.
    EXPECT_EQ(status(id), 1);
    EXPECT_EQ(d.ends.size(), 0u);

    // An id with no row is refused, and so is a text that would match every row if it were spliced
    // into SQL.
    EXPECT_FALSE(home->PrintReceiptsFromQuee(QStringLiteral("999"), false));
    EXPECT_FALSE(home->PrintReceiptsFromQuee(QStringLiteral("1 OR 1=1"), false));
}

TEST_F(QueuePrinterTest, PaymentVariantMovesTheOtherPaymentIntoCash)
{
    // The total of 8 is paid as 5 cash and 3 other ("Bon"). Variant 1 sends cash 8 and other 0;
    // variant 0 sends the stored amounts.
    for (const int variant : {0, 1}) {
        SCOPED_TRACE(variant);
        PrintingDriver &d = attach();
        qp->fPaymentsVariant = variant;
        const qint64 id = addDocument(twoItems(), 8, 5, [](TKelInsertUpdateRow &w) {
            w.AddF(QStringLiteral("pother"), QStringLiteral("double"), 3);
            w.AddS(QStringLiteral("pothers"), QStringLiteral("varchar"), QStringLiteral("Bon"));
        });
        ASSERT_TRUE(home->PrintReceiptsFromQuee(QString::number(id), false));
        ASSERT_EQ(d.ends.size(), 1u);
        EXPECT_DOUBLE_EQ(d.ends[0].cash, variant == 1 ? 8.0 : 5.0);
        EXPECT_DOUBLE_EQ(d.ends[0].other, variant == 1 ? 0.0 : 3.0);
        // Only variant 1 logs the variant entry.
        EXPECT_EQ(log().contains(QStringLiteral("  LOW-SEND-VARIANT:1")), variant == 1);
    }
    // The sum is rounded to whole grosze, never nudged past them: 0.00 + 0.29 is 0.29.
    {
        PrintingDriver &d = attach();
        qp->fPaymentsVariant = 1;
        // Nothing is paid in cash and 0.29 is paid in other, so variant 1 must send cash 0.29
        // exactly.
        const qint64 id = addDocument(twoItems(), 0.29, 0, [](TKelInsertUpdateRow &w) {
            w.AddF(QStringLiteral("pother"), QStringLiteral("double"), 0.29);
        });
        ASSERT_TRUE(home->PrintReceiptsFromQuee(QString::number(id), false));
        ASSERT_EQ(d.ends.size(), 1u);
        EXPECT_DOUBLE_EQ(d.ends[0].cash, 0.29);
        EXPECT_DOUBLE_EQ(d.ends[0].other, 0.0);
    }
    // Developer mode traces the close with the amounts it sends.
    home->setDeveloperMode(true);
    attach();
    const qint64 id = addDocument(twoItems(), 8, 5, [](TKelInsertUpdateRow &w) {
        w.AddF(QStringLiteral("pother"), QStringLiteral("double"), 3);
        w.AddF(QStringLiteral("pvisa"), QStringLiteral("double"), 0.5);
        w.AddS(QStringLiteral("pothers"), QStringLiteral("varchar"), QStringLiteral("Bon"));
    });
    ASSERT_TRUE(home->PrintReceiptsFromQuee(QString::number(id), false));
    // fPaymentsVariant is still 1 from the block above, so cash is 5 + 3 = 8.00, card 0.50 and
    // other 0.00, with the name Bon. The first 8.00 is the total.
    EXPECT_TRUE(log().contains(QStringLiteral("  LOW-SEND-TRANSACTIONEND:%1:8.00:8.00:0.50:0.00:Bon").arg(id)));
}

TEST_F(QueuePrinterTest, TrailingLinesOnlyOnDevicesThatPrintThem)
{
    struct Case {
        const char *protocol;
        int variant;
        bool printed;
    };
    // Only the non-simulated protocol with variant 0 prints trailing lines; variant 1 suppresses
    // them on the same protocol.
    for (const Case &c : {Case{"Simulate", 0, false}, Case{"Posnet", 0, true}, Case{"Posnet", 1, false}}) {
        SCOPED_TRACE(std::string(c.protocol) + " variant " + std::to_string(c.variant));
        PrintingDriver &d = attach();
        d.protocol = QString::fromLatin1(c.protocol);
        qp->fPaymentsVariant = c.variant;
        const qint64 id = addDocument(twoItems(), 9.99, 9.99, [](TKelInsertUpdateRow &w) {
            w.AddL(QStringLiteral("pdrawer"), QStringLiteral("int"), 1);
        });
        addLine(id, QStringLiteral("25"), QStringLiteral("Symbol: A1"));
        // The lid "x" is not a number and reaches the device as 0, while "25" keeps its value.
        addLine(id, QStringLiteral("x"), QStringLiteral("Dziękujemy"));
        ASSERT_TRUE(home->PrintReceiptsFromQuee(QString::number(id), false));
        ASSERT_EQ(d.ends.size(), 1u);
        // When trailing lines print, the close leaves the document open for them, and
        // EndLinesAfterTransaction finishes it once.
        EXPECT_EQ(d.ends[0].closeAtOnce, !c.printed);
        if (c.printed) {
            EXPECT_EQ(d.afterLines, QStringList({QStringLiteral("25|Symbol: A1"), QStringLiteral("0|Dziękujemy")}));
            EXPECT_EQ(d.endLines, 1);
        } else {
            EXPECT_TRUE(d.afterLines.isEmpty());
        }
        // pdrawer 1 opens the drawer once in every case, whether or not trailing lines print.
        EXPECT_EQ(d.drawers, 1);
    }
}

TEST_F(QueuePrinterTest, InvoiceStartsWithItsBuyerAndComment)
{
    PrintingDriver &d = attach();
    const qint64 id = addDocument(twoItems(), 9.99, 9.99, [](TKelInsertUpdateRow &w) {
        // ptype 1 makes the document an invoice, with its number, buyer tax number and comment.
        w.AddL(QStringLiteral("ptype"), QStringLiteral("int"), 1);
        w.AddS(QStringLiteral("pnodoc"), QStringLiteral("varchar"), QStringLiteral("FV/1"));
        w.AddS(QStringLiteral("pnip"), QStringLiteral("varchar"), QStringLiteral("5260250274"));
        w.AddS(QStringLiteral("pcomm"), QStringLiteral("varchar"), QStringLiteral("uwaga"));
    });
    EXPECT_TRUE(home->PrintReceiptsFromQuee(QString::number(id), false));
    EXPECT_TRUE(d.starts.isEmpty()); // not started as a receipt
    EXPECT_EQ(status(id), 3);
    // The simulator has no comments; the call is made and its refusal does not stop the invoice.
    EXPECT_FALSE(log().filter(QStringLiteral("Drukarka: InvoiceComments")).isEmpty());
}

// --- the queue run and its report ---------------------------------------------------------

TEST(QueueReport, TextIsExactAndValuesAreEscaped)
{
    // A printed outcome and a failed one, whose plocid holds XML-special characters and whose
    // pinfo holds CR LF.
    TQueueOutcome ok;
    ok.pstatus = 3;
    ok.plocid = QStringLiteral("A1");
    ok.pridn = QStringLiteral("X");
    ok.pprintdate = QStringLiteral("2018-05-15 10:00:00");
    TQueueOutcome failed = ok;
    failed.pstatus = 11;
    failed.plocid = QStringLiteral("A\"2<&>");
    failed.pridn = QString();
    failed.pinfo = QStringLiteral("11#Błąd\r\nx");
    // State 3 is reported as 1 and 11 as -11. The quote, <, & and > become entities, and CR LF
    // becomes &#13;&#10;. errorstr appears only for the failed outcome, and every line ends with
    // \r\n.
    EXPECT_EQ(TQueuePrinter::StatusReport({ok, failed}),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<root>\r\n"
                             "  <receipt status=\"1\" id=\"A1\" idreceipt=\"X\" date=\"2018-05-15 10:00:00\"  />\r\n"
                             "  <receipt status=\"-11\" id=\"A&quot;2&lt;&amp;&gt;\" idreceipt=\"\" "
                             "date=\"2018-05-15 10:00:00\" errorstr=\"11#Błąd&#13;&#10;x\"  />\r\n"
                             "</root>\r\n"));
    TQueueOutcome waiting = ok;
    waiting.pstatus = 0;
    // State 0 is reported as 0 and state 4 as -4, and state 4 does not count as failed.
    EXPECT_EQ(waiting.ReportStatus(), 0);
    waiting.pstatus = 4;
    EXPECT_EQ(waiting.ReportStatus(), -4);
    EXPECT_FALSE(waiting.Failed());
}

TEST_F(QueuePrinterTest, RunPrintsWaitingDocumentsAndReportsXmlOutcomesOnce)
{
    PrintingDriver &d = attach();
    d.failLineAt = 0;
    // plocid and plocidstep 1 mark a document whose outcome goes into the report. The plain
    // document has neither.
    auto fromXml = [](const char *locid) {
        return [locid](TKelInsertUpdateRow &w) {
            w.AddS(QStringLiteral("plocid"), QStringLiteral("varchar"), QString::fromLatin1(locid));
            w.AddL(QStringLiteral("plocidstep"), QStringLiteral("int"), 1);
        };
    };
    const qint64 a1 = addDocument(twoItems(), 9.99, 9.99, fromXml("A1"));
    const qint64 a2 = addDocument(twoItems(), 9.99, 9.99, fromXml("A2"));
    const qint64 plain = addDocument(twoItems(), 9.99, 9.99); // from a command: printed, not reported
    const qint64 entering = addDocument(twoItems(), 9.99, 9.99, [](TKelInsertUpdateRow &w) {
        // State 0 is a document still being entered, which the run leaves alone.
        w.AddL(QStringLiteral("pstatus"), QStringLiteral("int"), 0);
    });
    // The second document is refused at its second item.
    d.onStart = [&] { d.failLineAt = (d.starts.size() == 2) ? 2 : 0; };
    QStringList sent;
    bool accept = false;
    // The return value says whether the report was accepted; it starts as not accepted.
    qp->SendReport = [&](const QString &r) {
        sent << r;
        return accept;
    };

    // a1 and plain are printed, a2 fails at its second item, and the state-0 document is skipped.
    EXPECT_EQ(home->QueeTest(0), 2);
    EXPECT_EQ(status(a1), 3);
    EXPECT_EQ(status(a2), 11);
    EXPECT_EQ(status(plain), 3);
    EXPECT_EQ(status(entering), 0);
    EXPECT_FALSE(home->LockAllQuee);
    // One report holds both marked documents; plain is left out.
    ASSERT_EQ(sent.size(), 1);
    const QString idn = value(a1, QStringLiteral("pridn"));
    const QString when = value(a1, QStringLiteral("pprintdate"));
    // a2 never printed, so it keeps its stored date and has an empty idreceipt.
    EXPECT_EQ(sent[0], QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<root>\r\n"
                                      "  <receipt status=\"1\" id=\"A1\" idreceipt=\"%1\" date=\"%2\"  />\r\n"
                                      "  <receipt status=\"-11\" id=\"A2\" idreceipt=\"\" date=\"2018-05-15 10:00:00\" "
                                      "errorstr=\"11#Błędna stawka VAT\"  />\r\n"
                                      "</root>\r\n")
                          .arg(idn, when));

    // Not accepted: reported again by the next run; accepted: confirmed, then silent.
    EXPECT_EQ(home->QueeTest(0), 0);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1], sent[0]);
    accept = true;
    home->QueeTest(0);
    // Acceptance marks the reported documents with preturned 1. plain was never reported and stays
    // 0.
    EXPECT_EQ(value(a1, QStringLiteral("preturned")), QStringLiteral("1"));
    EXPECT_EQ(value(a2, QStringLiteral("preturned")), QStringLiteral("1"));
    EXPECT_EQ(value(plain, QStringLiteral("preturned")), QStringLiteral("0"));
    home->QueeTest(0);
    // The run after acceptance sends nothing, so the count stays at three.
    EXPECT_EQ(sent.size(), 3);
}

// A queue run reads and writes the queue only under the device lock: every
// statement it makes is checked from another thread, which must find the lock
// taken (a TCP command buffering a document would otherwise race with it).
TEST_F(QueuePrinterTest, RunTouchesTheQueueOnlyUnderTheDeviceLock)
{
    attach();
    for (const char *locid : {"B1", "B2"})
        addDocument(twoItems(), 9.99, 9.99, [locid](TKelInsertUpdateRow &w) {
            w.AddS(QStringLiteral("plocid"), QStringLiteral("varchar"), QString::fromLatin1(locid));
            w.AddL(QStringLiteral("plocidstep"), QStringLiteral("int"), 1);
        });
    QStringList unguarded;
    int statements = 0;
    // Fires for every statement the run makes. The try_lock runs on another thread, since the
    // run's own thread already holds the lock. If the lock is free there, the statement ran
    // unguarded.
    db().setOnLogEvent([&](TKelDatabase *, const QString &sql, int) {
        ++statements;
        bool free = false;
        std::thread([&] {
            free = home->DeviceLock().try_lock();
            if (free)
                home->DeviceLock().unlock();
        }).join();
        if (free)
            unguarded << sql;
    });
    // Accepting the report makes the run's confirming writes pass through the check too.
    qp->SendReport = [](const QString &) { return true; };
    EXPECT_EQ(home->QueeTest(0), 2);
    db().setOnLogEvent({});
    // More than four statements shows the hook saw the run's reads and writes, not an empty run.
    EXPECT_GT(statements, 4);
    EXPECT_TRUE(unguarded.isEmpty()) << qPrintable(unguarded.join(QLatin1Char('\n')));
}

TEST_F(QueuePrinterTest, RunForOneDocumentCallsThePluginHook)
{
    attach();
    const qint64 id = addDocument(twoItems(), 9.99, 9.99, [](TKelInsertUpdateRow &w) {
        w.AddS(QStringLiteral("plocid"), QStringLiteral("varchar"), QStringLiteral("Z9"));
    });
    QStringList calls;
    // The hook receives the second argument of QueeTest, the plocid, the reported status and
    // pinfo.
    qp->fOnReceiptStatus = [&](const QString &lp, const QString &loc, int st, const QString &info) {
        calls << lp + QLatin1Char('|') + loc + QLatin1Char('|') + QString::number(st) + QLatin1Char('|') + info;
    };
    QString report;
    qp->SendReport = [&](const QString &r) {
        report = r;
        return true;
    };
    // A non-zero id limits the run to that document.
    EXPECT_EQ(home->QueeTest(int(id), QStringLiteral("LP7")), 1);
    ASSERT_EQ(calls.size(), 1);
    // State 3 is reported as 1, and info is pinfo, which holds the identifier after a print.
    EXPECT_EQ(calls[0], QStringLiteral("LP7|Z9|1|") + value(id, QStringLiteral("pinfo")));
    EXPECT_TRUE(report.contains(QStringLiteral("status=\"1\" id=\"Z9\"")));
    // A run of all documents never calls the hook.
    home->QueeTest(0, QStringLiteral("LP8"));
    EXPECT_EQ(calls.size(), 1);
}

TEST_F(QueuePrinterTest, RunIsRefusedWhileAnotherRunsAndWithoutDevice)
{
    attach();
    const qint64 id = addDocument(twoItems(), 9.99, 9.99);
    home->LockAllQuee = true;
    // A run refused for LockAllQuee answers 0 and leaves the document in state 1.
    EXPECT_EQ(home->QueeTest(0), 0);
    EXPECT_EQ(status(id), 1);
    EXPECT_TRUE(home->LockAllQuee); // not ours to clear
    home->LockAllQuee = false;

    // Disconnects and clears the protocol, so no device can be connected again.
    home->fPrinter.Disconnect();
    store.setValue(QStringLiteral("PrinterProtocol"), QString());
    home->LoadConfigs();
    bool sent = false;
    qp->SendReport = [&](const QString &) { return sent = true; };
    // Without a device the run answers -1 before sending any report.
    EXPECT_EQ(home->QueeTest(0), -1);
    EXPECT_FALSE(sent);
    EXPECT_EQ(status(id), 1);
}

// --- the buffered path through the command language ---------------------------------------

TEST_F(QueuePrinterTest, CommandsQueueTheReceiptAndTheQueuePrinterPrintsIt)
{
    PrintingDriver &d = attach();
    // Buffering is on after attach, so the commands write to the queue instead of the device.
    ASSERT_TRUE(home->fPrinter.BuffersReceipts());
    TResultCMD r;
    ASSERT_TRUE(RunServerCMD(*home, &r, QStringLiteral("#RECEIPT")));
    EXPECT_EQ(r.Result, QStringLiteral("+OK"));
    // TransactionID is the queue row id of the buffered document.
    const qint64 id = home->fPrinter.TransactionID();
    ASSERT_GT(id, 0);
    // The document stays in state 0 while items are still arriving.
    EXPECT_EQ(status(id), 0);
    int statusAtStart = -1;
    d.onStart = [&] { statusAtStart = status(id); };
    // Fields are name, price, quantity and rate, matching the items in twoItems.
    RunServerCMD(*home, &r, QStringLiteral("#ITEM#Chleb#3.50#2#A"));
    RunServerCMD(*home, &r, QStringLiteral("#ITEM#Mleko#2.99#1#A"));
    EXPECT_TRUE(d.printedLines.isEmpty()); // nothing reached the device yet
    // The commit hands the document to the queue printer, which prints it before the command
    // returns.
    ASSERT_TRUE(RunServerCMD(*home, &r, QStringLiteral("#COMMIT#9.99#9.99")));
    EXPECT_EQ(r.Result, QStringLiteral("+OK"));
    EXPECT_EQ(statusAtStart, 4);
    EXPECT_EQ(status(id), 3);
    EXPECT_FALSE(value(id, QStringLiteral("prnodoc")).isEmpty());
    EXPECT_FALSE(value(id, QStringLiteral("pridn")).isEmpty());
    EXPECT_EQ(value(id, QStringLiteral("pinfo")), value(id, QStringLiteral("pridn")));
    EXPECT_EQ(d.printedLines, QStringList({QStringLiteral("Chleb"), QStringLiteral("Mleko")}));
    const QStringList l = log();
    // The facade logs the start and end as Buffer:<id>.
    EXPECT_TRUE(l.contains(QStringLiteral("Drukarka: TransactionStart(Buffer:%1) - SUCCESS").arg(id)));
    EXPECT_TRUE(l.contains(QStringLiteral("Drukarka: TransactionEnd(Buffer:%1) - SUCCESS").arg(id)));
    EXPECT_TRUE(l.contains(QStringLiteral("  LOW-SEND-STATUS:1"))); // complete when handed over
    EXPECT_TRUE(home->fPrinter.BuffersReceipts());
}

TEST_F(QueuePrinterTest, BufferedCloseAnswersTheFailure)
{
    PrintingDriver &d = attach();
    // The device refuses the first item.
    d.failLineAt = 1;
    TResultCMD r;
    RunServerCMD(*home, &r, QStringLiteral("#RECEIPT"));
    const qint64 id = home->fPrinter.TransactionID();
    RunServerCMD(*home, &r, QStringLiteral("#ITEM#Chleb#3.50#2#A"));
    // The commit fails, and its answer carries state 11 with the device's text.
    EXPECT_FALSE(RunServerCMD(*home, &r, QStringLiteral("#COMMIT")));
    EXPECT_EQ(r.Result, QStringLiteral("+ERR#11#Błędna stawka VAT"));
    EXPECT_EQ(status(id), 11);
}
