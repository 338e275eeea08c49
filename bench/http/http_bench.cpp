// Import speed of the HTTP exchange: one XML document of N receipts of 10
// items fetched from the exchange emulator over loopback and stored in a
// durable queue file (WAL, synchronous=FULL), in receipts stored per second;
// beside it the raw insert rate of the same receipts written straight with
// the queue's row writer (one transaction per receipt: header, 10 items,
// state 1), which is what storing costs without fetching and reading XML.
// Target: the import at least 0.8 of the raw rate. A third figure writes the
// rows the import itself writes (every header column it fills, the symbol
// line, every item column) with the row writer, for the cost of reading XML
// alone.
//
//   http_bench [receipts] [dir]
#include "exchangeemulator.h"
#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"
#include "intake/httpexchange.h"
#include "intake/queueprinter.h"
#include "intake/queuestore.h"
#include "service/homeservice.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace vkp;

namespace {

// One service with a Simulate main printer over a durable SQLite queue file of its own. Each
// benchmark uses a different file name, so no run sees another run's rows.
struct Core {
    TMemoryConfigStore store;
    std::unique_ptr<THomeService> home;

    Core(const QString &dir, const char *name)
    {
        const QString file = dir + QLatin1Char('/') + QLatin1String(name);
        // The empty suffix removes the database itself, and "-wal" and "-shm" remove SQLite's
        // companion files, so every run starts from an empty queue even in a reused folder.
        for (const char *ext : {"", "-wal", "-shm"})
            QFile::remove(file + QLatin1String(ext));
        store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
        home = std::make_unique<THomeService>(&store);
        home->setDataFolder(dir + QLatin1Char('/'));
        home->LoadConfigs();
        // The tables are created before the database is handed to the service and before the queue
        // printer is attached.
        std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(file, QString(), TKelSQLiteDurability::DurableWal));
        queue::CreateTables(*db);
        home->setKelDB(std::move(db));
        AttachQueuePrinter(*home);
    }
    // Counts only receipts in state 1, the state that the import and both raw writers leave each
    // receipt in. A shortfall here is how the callers detect rows that were lost.
    qint64 stored() { return home->KelDB()->GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE pstatus=1")); }
};

// Builds an XML document with ids B0, B1 and so on. Each receipt has ten items of 2.50 x 2 = 5.00,
// so its total of 50.00 and cash of 50.00 match the items.
QString document(int count)
{
    QString r = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><receipts>\n");
    for (int i = 0; i < count; ++i) {
        r += QStringLiteral("<receipt id=\"B%1\" step=\"0\" total=\"50.00\" cash=\"50.00\">\n").arg(i);
        for (int j = 0; j < 10; ++j)
            r += QStringLiteral("  <item name=\"Towar %1\" price=\"2.50\" quantity=\"2\" vatrate=\"A\"/>\n").arg(j);
        r += QStringLiteral("</receipt>\n");
    }
    return r + QStringLiteral("</receipts></root>\n");
}

// Only ImportXML is timed. Starting the emulator, building the document and setting up the queue
// all happen before the timer starts. bytes returns the document's UTF-8 size, and the function
// returns 0 if the emulator fails to start.
double importRate(const QString &dir, int count, qint64 &bytes)
{
    TExchangeEmulator emu;
    QString error;
    if (!emu.Start(error)) {
        std::fprintf(stderr, "emulator: %s\n", qPrintable(error));
        return 0;
    }
    const QString doc = document(count);
    bytes = doc.toUtf8().size();
    emu.SetDocuments({doc});
    Core c(dir, "bench-import.db");
    THTTPExchange ex(*c.home);
    QElapsedTimer t;
    t.start();
    const QString result = ex.ImportXML(emu.Url(), QStringLiteral("getreceipts"), QString());
    const double s = t.nsecsElapsed() / 1e9;
    // A count mismatch is only reported; the rate is still computed from the requested count.
    if (c.stored() != count)
        std::fprintf(stderr, "import: %s, %lld stored\n", qPrintable(result), static_cast<long long>(c.stored()));
    return count / s;
}

// Writes each receipt in one transaction: the header in state 0, its ten items, and then a second
// writer that sets pstatus to 1 for that id. The rate therefore pays one commit per receipt.
double rawRate(const QString &dir, int count)
{
    Core c(dir, "bench-raw.db");
    TKelDatabase &db = *c.home->KelDB();
    // These column type names are passed with every Add* call.
    const QString i = QStringLiteral("int"), v = QStringLiteral("varchar"), d = QStringLiteral("double");
    QElapsedTimer t;
    t.start();
    for (int n = 0; n < count; ++n) {
        db.BeginTransaction();
        TKelInsertUpdateRow w(&db, queue::kReceiptsTable);
        w.AddL(QStringLiteral("pstatus"), i, 0);
        w.AddL(QStringLiteral("preturned"), i, 0);
        w.AddS(QStringLiteral("plocid"), v, QStringLiteral("B%1").arg(n));
        w.AddF(QStringLiteral("ptotal"), d, 50);
        w.AddF(QStringLiteral("pcash"), d, 50);
        // Execute(0) returns the new header's id, which links each item row through idr.
        const qint64 id = w.Execute(0);
        for (int j = 0; j < 10; ++j) {
            TKelInsertUpdateRow p(&db, queue::kItemsTable);
            p.AddL(QStringLiteral("idr"), i, id);
            p.AddS(QStringLiteral("pname"), v, QStringLiteral("Towar %1").arg(j));
            p.AddF(QStringLiteral("pprice"), d, 2.5);
            p.AddF(QStringLiteral("pquantity"), d, 2);
            p.AddF(QStringLiteral("ptotal"), d, 5);
            p.AddS(QStringLiteral("prate"), v, QStringLiteral("A"));
            p.Execute(0);
        }
        TKelInsertUpdateRow s(&db, queue::kReceiptsTable);
        s.AddL(QStringLiteral("pstatus"), i, 1);
        s.Execute(id);
        db.Commit();
    }
    // Elapsed time covers only the write loop, not the opening of the database.
    const double s = t.nsecsElapsed() / 1e9;
    if (c.stored() != count)
        std::fprintf(stderr, "raw: %lld stored\n", static_cast<long long>(c.stored()));
    return count / s;
}

// The rows the import itself writes for each receipt (every header column it
// fills, the symbol line, every item column), straight with the row writer:
// what storing those receipts costs without fetching and reading XML.
double rawSameRowsRate(const QString &dir, int count)
{
    // Differs from rawRate by writing every header column the import fills, one extra row in the
    // lines table, and the full set of item columns, with a single item writer reused for all ten
    // items.
    Core c(dir, "bench-rawfull.db");
    TKelDatabase &db = *c.home->KelDB();
    const QString i = QStringLiteral("int"), v = QStringLiteral("varchar"), d = QStringLiteral("double");
    // The date is formatted once, before the timer starts, so formatting it is not part of the
    // measured cost.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QElapsedTimer t;
    t.start();
    for (int n = 0; n < count; ++n) {
        db.BeginTransaction();
        const QString id = QStringLiteral("B%1").arg(n);
        TKelInsertUpdateRow w(&db, queue::kReceiptsTable);
        w.AddL(QStringLiteral("pstatus"), i, 0);
        w.AddL(QStringLiteral("preturned"), i, 0);
        w.AddL(QStringLiteral("pidxml"), i, 1);
        w.AddL(QStringLiteral("ptype"), i, 0);
        w.AddS(QStringLiteral("pdate"), v, today);
        w.AddS(QStringLiteral("pbarcode"), v, QString());
        w.AddS(QStringLiteral("plocid"), v, id);
        w.AddS(QStringLiteral("plocsymbol"), v, id);
        w.AddL(QStringLiteral("plocidstep"), i, 0);
        w.AddF(QStringLiteral("ptotal"), d, 50);
        w.AddF(QStringLiteral("pvisa"), d, 0);
        w.AddF(QStringLiteral("pcash"), d, 50);
        w.AddF(QStringLiteral("pother"), d, 0);
        w.AddS(QStringLiteral("pothers"), v, QString());
        w.AddF(QStringLiteral("pout"), d, 0);
        w.AddL(QStringLiteral("pdrawer"), i, 0);
        // Each of seven header columns, named "p" plus the field, is given a one-character string
        // holding a single quote.
        for (const char *field : {"nodoc", "nip", "buyer", "paymentdate", "paymentform", "person1", "person2"})
            w.AddS(QLatin1Char('p') + QLatin1String(field), v, QStringLiteral("'"));
        const qint64 rid = w.Execute(0);
        // The symbol line: lid "25" and the receipt's local id, linked to the header by rid.
        TKelInsertUpdateRow l(&db, queue::kLinesTable);
        l.AddL(QStringLiteral("idr"), i, rid);
        l.AddS(QStringLiteral("lid"), v, QStringLiteral("25"));
        l.AddS(QStringLiteral("lstr"), v, id);
        l.Execute(0);
        TKelInsertUpdateRow p(&db, queue::kItemsTable);
        for (int j = 0; j < 10; ++j) {
            // Clear empties the previous item's columns, so that one writer can serve all ten
            // items.
            p.Clear();
            p.AddL(QStringLiteral("idr"), i, rid);
            p.AddS(QStringLiteral("pname"), v, QStringLiteral("Towar %1").arg(j));
            p.AddF(QStringLiteral("pprice"), d, 2.5);
            p.AddF(QStringLiteral("pquantity"), d, 2);
            p.AddF(QStringLiteral("ptotal"), d, 5);
            p.AddS(QStringLiteral("prate"), v, QStringLiteral("A"));
            p.AddS(QStringLiteral("prabatname"), v, QString());
            p.AddL(QStringLiteral("prabat"), i, 0);
            p.AddF(QStringLiteral("prabatvalue"), d, 0);
            p.AddL(QStringLiteral("prabatproc"), i, 0);
            p.Execute(0);
        }
        TKelInsertUpdateRow s(&db, queue::kReceiptsTable);
        s.AddL(QStringLiteral("pstatus"), i, 1);
        s.Execute(rid);
        db.Commit();
    }
    const double secs = t.nsecsElapsed() / 1e9;
    if (c.stored() != count)
        std::fprintf(stderr, "raw (same rows): %lld stored\n", static_cast<long long>(c.stored()));
    return count / secs;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // No bounds are applied: a count of 0 gives rates of 0, and the ratios below then print 0
    // because of their guards.
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    QTemporaryDir tmp;
    // A folder given as the second argument is created if needed and its files are left in place
    // after the run; otherwise a temporary folder is used and removed on exit.
    const QString dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path();
    QDir().mkpath(dir);
    qint64 bytes = 0;
    // The three runs go one after another in the same folder, each on its own file.
    const double raw = rawRate(dir, count);
    const double imported = importRate(dir, count, bytes);
    const double rawSame = rawSameRowsRate(dir, count);
    std::printf("http_bench: %d receipts of 10 items, durable queue file in %s\n", count, qPrintable(dir));
    std::printf("%-52s %10.1f\n", "raw insert: receipts stored per second", raw);
    std::printf("%-52s %10.1f   (document %.1f MB)\n", "HTTP import: receipts stored per second", imported,
                bytes / 1e6);
    // Guards against a raw rate of 0, which occurs when count is 0.
    std::printf("%-52s %10.2f   (target >= 0.80)\n", "import / raw", raw > 0 ? imported / raw : 0.0);
    std::printf("%-52s %10.1f\n", "raw insert of the rows the import writes: per second", rawSame);
    std::printf("%-52s %10.2f\n", "import / raw insert of the same rows", rawSame > 0 ? imported / rawSame : 0.0);
    return 0;
}
