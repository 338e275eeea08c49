/*
 * Tests the buffered mode of TKelPrinter, in which a printer with a queue database attached and no
 * driver writes each document into the database instead of the device. Start inserts a
 * vkp_receipts row with pstatus 0 and makes its id the transaction id. Item lines go to
 * vkp_receipts_pr and after-lines to vkp_lines_pr. The closing call sets pstatus 1, clears the
 * transaction id and hands the id to QueuePrinter, whose answer becomes its own. The fixture
 * records every Log line and every id handed over, so each test can check the rows, the log and
 * the queue hand-over together.
 */
#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"
#include "intake/queuestore.h"
#include "printer/kelprinter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace vkp;

namespace {

// Each test gets a fresh SQLite file in its own temporary directory and a printer with no driver,
// so buffering is what every transaction call meets first.
struct BufferedFixture : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<TKelDatabase> db;
    QStringList log;
    TKelPrinter printer;
    QStringList queued; // ids handed to the queue printer
    // Returned by the QueuePrinter recorder; TransactionEnd passes it on as its own answer.
    bool queueAnswer = true;

    void SetUp() override
    {
        // The path-only form of CreateSQLite; the durability is left to its defaults.
        db.reset(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("q.db"))));
        queue::CreateTables(*db);
        // Collects the printer's result lines, such as "Drukarka: TransactionStart(Buffer:7) -
        // SUCCESS", so tests can check their count, order and text.
        printer.Log = [this](const void *, const QString &s) { log << s; };
        // The printer keeps only a raw pointer. db is declared before printer, so it is destroyed
        // after it and outlives every printer call.
        printer.setKelDB(db.get());
        // Checks that the hand-over asks for a tested print and happens only after the document is
        // closed, then records the id.
        printer.QueuePrinter = [this](const QString &id, bool noTest) {
            EXPECT_FALSE(noTest);
            EXPECT_EQ(printer.TransactionID(), 0); // closed before it is handed over
            queued << id;
            return queueAnswer;
        };
    }
    // Stops later printer output from reaching this fixture's list.
    void TearDown() override { printer.Log = nullptr; }
    // -99 is returned when the query yields no row, so a missing row cannot pass for a count or
    // status of 0.
    qint64 value(const QString &sql) { return db->GetValueI(sql, -99); }
};

} // namespace

TEST_F(BufferedFixture, ReceiptOfTwoItemsIsQueuedAndHandedToThePrinter)
{
    ASSERT_TRUE(printer.TransactionStart(QStringLiteral("590123")));
    const qint64 id = printer.TransactionID();
    ASSERT_GT(id, 0);
    // An open document has pstatus 0, so no queue run picks it up yet.
    EXPECT_EQ(value(QStringLiteral("SELECT pstatus FROM vkp_receipts WHERE id=%1").arg(id)), 0);
    EXPECT_TRUE(printer.TransactionLine(QStringLiteral("Chleb"), 2, 3.5, 7, QStringLiteral("A"), 1));
    EXPECT_TRUE(printer.TransactionLine(QStringLiteral("Mleko"), 1, 2.99, 2.99, QStringLiteral("B"), 2));
    EXPECT_TRUE(printer.InTransaction()); // no driver, but a buffered document is open
    // Closing sets pstatus 1 and hands id 7, for example, to the queue as the string "7".
    EXPECT_TRUE(printer.TransactionEnd(9.99, 10, 0));
    EXPECT_EQ(printer.TransactionID(), 0);
    EXPECT_EQ(queued, QStringList({QString::number(id)}));
    EXPECT_EQ(value(QStringLiteral("SELECT pstatus FROM vkp_receipts WHERE id=%1").arg(id)), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts_pr WHERE idr=%1").arg(id)), 2);
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT pbarcode FROM vkp_receipts WHERE id=%1").arg(id)), QStringLiteral("590123"));
    // Five lines: the start, two item lines, InTransaction and the end.
    ASSERT_EQ(log.size(), 5); // with the line of InTransaction
    EXPECT_EQ(log[0], QStringLiteral("Drukarka: TransactionStart(Buffer:%1) - SUCCESS").arg(id));
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("Drukarka: TransactionLine(Buffer:%1:").arg(id)));
    // Numbers are logged with two decimals: quantity 2, price 3.5 and total 7 give
    // "2.00:3.50:7.00".
    EXPECT_TRUE(log[1].endsWith(QStringLiteral(":Chleb:2.00:3.50:7.00) - SUCCESS"))) << log[1].toStdString();
    EXPECT_EQ(log[3], QStringLiteral("Drukarka: InTransaction - SUCCESS"));
    EXPECT_EQ(log[4], QStringLiteral("Drukarka: TransactionEnd(Buffer:%1) - SUCCESS").arg(id));
}

TEST_F(BufferedFixture, EveryBufferedStepLeavesTheDatabaseSyncedInFull)
{
    const auto synchronous = [this] { return value(QStringLiteral("PRAGMA synchronous")); };
    printer.TransactionStart(QString());
    EXPECT_EQ(synchronous(), 2);
    printer.TransactionLine(QStringLiteral("x"), 1, 1, 1, QStringLiteral("A"), 1);
    EXPECT_EQ(synchronous(), 2);
    // The last argument false leaves the document open for after-lines.
    printer.TransactionEnd(1, 1, 0, 0, QString(), false);
    printer.LineAfterTransaction(1, QStringLiteral("l"));
    EXPECT_EQ(synchronous(), 2);
    printer.EndLinesAfterTransaction();
    EXPECT_EQ(synchronous(), 2);
}

TEST_F(BufferedFixture, QueuePrinterFailureIsTheAnswer)
{
    queueAnswer = false;
    printer.TransactionStart(QString());
    printer.TransactionLine(QStringLiteral("x"), 1, 1, 1, QStringLiteral("A"), 1);
    EXPECT_FALSE(printer.TransactionEnd(1, 1, 0));
}

// With TransactionEnd(..., false) nothing is queued and pstatus stays 0 until
// EndLinesAfterTransaction closes it.
TEST_F(BufferedFixture, LinesAfterTheTransactionKeepTheDocumentOpenUntilTheirEnd)
{
    printer.TransactionStart(QString());
    const qint64 id = printer.TransactionID();
    printer.TransactionLine(QStringLiteral("x"), 1, 1, 1, QStringLiteral("A"), 1);
    EXPECT_TRUE(printer.TransactionEnd(1, 1, 0, 0, QString(), false));
    EXPECT_EQ(value(QStringLiteral("SELECT pstatus FROM vkp_receipts WHERE id=%1").arg(id)), 0);
    EXPECT_TRUE(queued.isEmpty());
    EXPECT_TRUE(printer.LineAfterTransaction(25, QStringLiteral("Symbol: A1")));
    EXPECT_TRUE(printer.LineAfterTransaction(3, QStringLiteral("Dziękujemy")));
    const int linesBefore = log.size();
    EXPECT_TRUE(printer.EndLinesAfterTransaction());
    EXPECT_EQ(log.size(), linesBefore); // no result line of its own
    EXPECT_EQ(value(QStringLiteral("SELECT pstatus FROM vkp_receipts WHERE id=%1").arg(id)), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM vkp_lines_pr WHERE idr=%1").arg(id)), 2);
    // Rows come back in insertion order, so the first after-line's id, 25, is read.
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT lid FROM vkp_lines_pr WHERE idr=%1 ORDER BY id").arg(id)), QStringLiteral("25"));
    EXPECT_EQ(queued.size(), 1);
}

TEST_F(BufferedFixture, InvoiceColumnsAndComment)
{
    // The invoice form stores ptype 1, and its number, tax id and second person in their own
    // columns.
    printer.TransactionStartInvoice(QStringLiteral("FV/1/2018"), QStringLiteral("5260250274"), QStringLiteral("Firma"),
                                    QStringLiteral("7 dni"), QStringLiteral("przelew"), QStringLiteral("Jan"), QStringLiteral("Ewa"));
    const qint64 id = printer.TransactionID();
    EXPECT_TRUE(printer.InvoiceComments(QStringLiteral("uwaga")));
    std::unique_ptr<TKelTable> t(db->GetTable(QStringLiteral("SELECT * FROM vkp_receipts WHERE id=%1").arg(id)));
    EXPECT_EQ(t->GetIntFieldByName(QStringLiteral("ptype")), 1);
    EXPECT_EQ(t->GetFieldByName(QStringLiteral("pnodoc")), QStringLiteral("FV/1/2018"));
    EXPECT_EQ(t->GetFieldByName(QStringLiteral("pnip")), QStringLiteral("5260250274"));
    EXPECT_EQ(t->GetFieldByName(QStringLiteral("pperson2")), QStringLiteral("Ewa"));
    EXPECT_EQ(t->GetFieldByName(QStringLiteral("pcomm")), QStringLiteral("uwaga"));
}

// Cancel works even after an end without final close, deleting rows from all three tables and
// clearing the id.
TEST_F(BufferedFixture, CancelDeletesTheDocumentEverywhere)
{
    printer.TransactionStart(QString());
    const qint64 id = printer.TransactionID();
    printer.TransactionLine(QStringLiteral("x"), 1, 1, 1, QStringLiteral("A"), 1);
    printer.TransactionEnd(1, 1, 0, 0, QString(), false);
    printer.LineAfterTransaction(1, QStringLiteral("l"));
    EXPECT_TRUE(printer.TransactionCancel());
    EXPECT_EQ(log.last(), QStringLiteral("Drukarka: TransactionCancel(Buffer:%1) - SUCCESS").arg(id));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts")), 0);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts_pr")), 0);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM vkp_lines_pr")), 0);
    EXPECT_EQ(printer.TransactionID(), 0);
}

// A second start opens a new row; the first stays at pstatus 0 and is neither closed nor queued.
TEST_F(BufferedFixture, SecondStartOpensANewDocumentAndLeavesTheFirst)
{
    printer.TransactionStart(QString());
    const qint64 first = printer.TransactionID();
    printer.TransactionStart(QString());
    EXPECT_GT(printer.TransactionID(), first);
    EXPECT_EQ(value(QStringLiteral("SELECT pstatus FROM vkp_receipts WHERE id=%1").arg(first)), 0);
}

// A buffered document does not need the device: the idle release, the
// service's own connects and an explicit disconnect leave it open, and the
// items after them join the same document.
TEST_F(BufferedFixture, OpenDocumentSurvivesEveryConnectAndDisconnect)
{
    ASSERT_TRUE(printer.TransactionStart(QString()));
    const qint64 id = printer.TransactionID();
    ASSERT_GT(id, 0);
    EXPECT_TRUE(printer.TransactionLine(QStringLiteral("Chleb"), 1, 3.5, 3.5, QStringLiteral("A"), 1));
    // Each step is followed by a check that the id is unchanged and one more buffered line is
    // accepted.
    const std::pair<const char *, std::function<void()>> steps[] = {
        {"disconnect without a device", [&] { printer.Disconnect(); }},
        {"first connect", [&] { printer.Connect(0, QStringLiteral("Simulate"), QStringLiteral("COM1"), QString(), 0); }},
        {"idle disconnect", [&] { printer.Disconnect(); }},
        {"failed connect", [&] { printer.Connect(0, QStringLiteral("nosuchdevice"), QStringLiteral("COM1"), QString(), 0); }},
        {"reconnect", [&] { printer.Connect(0, QStringLiteral("Simulate"), QStringLiteral("COM1"), QString(), 0); }},
        {"attached driver", [&] { printer.AttachDriver(nullptr); }},
    };
    for (const auto &[name, step] : steps) {
        step();
        EXPECT_EQ(printer.TransactionID(), id) << name;
        EXPECT_TRUE(printer.TransactionLine(QStringLiteral("Mleko"), 1, 2.5, 2.5, QStringLiteral("B"), 2)) << name;
    }
    EXPECT_TRUE(printer.TransactionEnd(0, 0, 0));
    EXPECT_EQ(queued, QStringList({QString::number(id)}));
    // One line before the loop and one after each of the six steps: 1 + 6 = 7 lines.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts_pr WHERE idr=%1").arg(id)), 7);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts")), 1);
}

// A start that cannot be stored (the queue file held by another writer) is
// a failure with its reason, never a "started" document with id -1.
TEST_F(BufferedFixture, StartOnALockedDatabaseFailsWithItsReason)
{
    // A 50 ms busy wait and 1 ms retry pause make the start against the lock fail quickly.
    db->setBusyTimeout(50);
    db->setLockRetryPause(1);
    std::unique_ptr<TKelDatabase> other(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("q.db"))));
    // A second connection holding an exclusive transaction keeps the first from writing.
    other->ExecSQL(QStringLiteral("BEGIN EXCLUSIVE"));
    // Both start forms must fail the same way, with a reason and with no id kept.
    for (bool invoice : {false, true}) {
        const bool started = invoice ? printer.TransactionStartInvoice(QStringLiteral("FV/1"), QString(), QString(),
                                                                       QString(), QString(), QString(), QString())
                                     : printer.TransactionStart(QString());
        EXPECT_FALSE(started) << invoice;
        EXPECT_FALSE(printer.LastErrorStr().isEmpty()) << invoice;
        EXPECT_EQ(printer.TransactionID(), 0) << invoice;
        EXPECT_TRUE(log.last().contains(QLatin1String("TransactionStart - FAIL"))) << log.last().toStdString();
    }
    // Once the lock is released, no row was left behind by the failed starts, and a new start
    // succeeds.
    other->ExecSQL(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts")), 0);
    ASSERT_TRUE(printer.TransactionStart(QString()));
    EXPECT_GT(printer.TransactionID(), 0);
}

TEST_F(BufferedFixture, WithoutAnOpenDocumentLinesGoToTheDevice)
{
    // The simulated device only logs its commands through LowLog.
    ASSERT_TRUE(printer.Connect(0, QStringLiteral("Simulate"), QStringLiteral("COM1"), QString(), 0));
    QStringList device;
    printer.LowLog = [&](const void *, const QString &s) { device << s; };
    // With no buffered document open, the line goes to the device, which refuses it because no
    // receipt is open there, and nothing is stored.
    EXPECT_FALSE(printer.TransactionLine(QStringLiteral("x"), 1, 1, 1, QStringLiteral("A"), 1)); // no receipt open on the device
    EXPECT_TRUE(device.contains(QStringLiteral("CMD-TransactionLine")));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts_pr")), 0);
    printer.LowLog = nullptr;
}

TEST_F(BufferedFixture, BufferingOffGoesToTheDevice)
{
    // With buffering off and no device attached, the start fails and writes no row.
    printer.setBuffersReceipts(false);
    EXPECT_FALSE(printer.TransactionStart(QString())); // no device
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts")), 0);
}

TEST_F(BufferedFixture, DailyReportRecordIsWrittenWheneverADatabaseIsAttached)
{
    printer.setBuffersReceipts(false);
    ASSERT_TRUE(printer.Connect(0, QStringLiteral("Simulate"), QStringLiteral("COM1"), QString(), 0));
    EXPECT_TRUE(printer.ReportDay());
    // The plain daily report stores one closed record: pstatus 3, ptype 2, not returned.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE pstatus=3 AND ptype=2 AND preturned=0")), 1);
    // The dated form prints but adds no row, so the count stays 1.
    EXPECT_TRUE(printer.ReportDay(45000.0)); // the dated form writes no record
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts")), 1);
}

TEST_F(BufferedFixture, MissingColumnIsAddedAtStartAndRowsKept)
{
    std::unique_ptr<TKelDatabase> old(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("old.db"))));
    // A table with only three columns: CreateTables must add what is missing without dropping the
    // existing row.
    old->ExecSQL(QStringLiteral("CREATE TABLE vkp_receipts (id INTEGER PRIMARY KEY AUTOINCREMENT, pstatus INTEGER, ptype INTEGER)"));
    old->ExecSQL(QStringLiteral("INSERT INTO vkp_receipts (pstatus, ptype) VALUES (3, 0)"));
    queue::CreateTables(*old);
    EXPECT_TRUE(old->FieldExists(QStringLiteral("pdrawer"), QStringLiteral("vkp_receipts")));
    EXPECT_EQ(old->GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE pstatus=3")), 1);
    EXPECT_TRUE(old->TableExists(QStringLiteral("vkp_xml")));
}

TEST_F(BufferedFixture, DuplicateTestAndCodeNames)
{
    // 'A''1' is the SQL spelling of the value A'1.
    db->ExecSQL(QStringLiteral("INSERT INTO vkp_receipts (pstatus, plocid, plocidstep) VALUES (1, 'A''1', 2)"));
    EXPECT_TRUE(queue::DocumentExists(*db, QStringLiteral("A'1"), 2));
    EXPECT_FALSE(queue::DocumentExists(*db, QStringLiteral("A'1"), 3));
    // The quotes are taken as part of the value, so no row matches.
    EXPECT_FALSE(queue::DocumentExists(*db, QStringLiteral("x' OR '1'='1"), 2));
    // Code names: 11 gives "Błąd", an unlisted 7 gives "Nieznany", type 2 gives the daily report's
    // name.
    EXPECT_EQ(queue::StatusName(11), QStringLiteral("Błąd"));
    EXPECT_EQ(queue::StatusName(7), QStringLiteral("Nieznany"));
    EXPECT_EQ(queue::TypeName(2), QStringLiteral("Raport dobowy"));
}
