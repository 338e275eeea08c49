/*
 * Builds a THomeService from an in-memory config store and a temporary data folder. It hands the
 * service a SQLite queue database made by queue::CreateTables and attaches the queue printer with
 * its pause set to zero. Tests call attach() to plug in a PrintingDriver, which records the bar
 * codes it starts, the item names, closes, cancels, trailing lines and drawer openings. The driver
 * throws device-style errors when its fail fields are set. addDocument and addLine write queue
 * rows directly, while value, status and log read back the stored outcome and the main event log.
 */
#pragma once
// A core with a queue database, the queue printer and a simulated device that
// records what it printed and refuses steps on demand.
#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"
#include "intake/queueprinter.h"
#include "intake/queuestore.h"
#include "printer/simulate/kelprintersimulate.h"
#include "service/homeservice.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace vkp::test {

// The static argc and argv outlive the application object, as QCoreApplication requires.
inline void ensureQueueApp()
{
    static int argc = 1;
    static char arg0[] = "queueprinter_tests";
    static char *argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives as long as the test program
}

// A simulator whose overrides record each call in public fields. Start, item, close and cancel
// then forward to TKelPrinterSimulate, while trailing lines, their end and the drawer are only
// recorded and answer true.
class PrintingDriver : public TKelPrinterSimulate {
public:
    // One successful TransactionEnd call. The brace initialiser in TransactionEnd fills the fields
    // in declaration order, so code comes from sKodKasy and closeAtOnce from lZakoncz.
    struct End {
        double total = 0, cash = 0, card = 0, other = 0;
        QString otherName, code;
        bool closeAtOnce = false;
    };

    QString protocol = QStringLiteral("Simulate");
    bool failStart = false;
    // A value of 0 never matches, because lineNo reaches 1 at the first item.
    int failLineAt = 0; // 1-based item number the device refuses
    bool failEnd = false;
    QString failEndText; // the device's failure of the close, when not the default one
    // Each refused cancel uses up one; once this reaches 0, cancels succeed and are counted in
    // cancels.
    int failCancels = 0; // cancels that meet a silent device
    // Runs after the bar code is recorded and before the item counter resets. This lets a test
    // read the database or change fail fields at the moment a document reaches the device.
    std::function<void()> onStart;

    QStringList printedLines, afterLines;
    std::vector<End> ends;
    int cancels = 0, drawers = 0, endLines = 0;
    // LastDocNumber increments before returning, so the first printed document gets 101 and the
    // next 102.
    qint64 docNumber = 100;

    QString ProtocolName() const override { return protocol; }
    bool TransactionStart(const QString &lBarCode) override
    {
        // The throw comes before the bar code is recorded, so a refused start leaves starts
        // unchanged.
        if (failStart)
            throw Exception(QStringLiteral("#E10#Brak papieru"));
        starts << lBarCode;
        if (onStart)
            onStart();
        // The count restarts for each document, so failLineAt refers to an item within the current
        // document.
        lineNo = 0;
        return TKelPrinterSimulate::TransactionStart(lBarCode);
    }
    bool TransactionLine(const QString &lNazwa, double lIlosc, double lCena, double lWartosc, const QString &lVAT,
                         int LP, const QString &a, const QString &b, int c, const QString &d, int e,
                         Currency f) override
    {
        // The pre-increment numbers the first item 1: with failLineAt = 2, the first item prints
        // and the second throws.
        if (++lineNo == failLineAt)
            throw Exception(QStringLiteral("#E11#Błędna stawka VAT"));
        printedLines << lNazwa;
        return TKelPrinterSimulate::TransactionLine(lNazwa, lIlosc, lCena, lWartosc, lVAT, LP, a, b, c, d, e, f);
    }
    bool TransactionEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO, const QString &lWplataON,
                        bool lZakoncz, const QString &sKodKasy, const QString &g, int h, Currency i) override
    {
        // A non-empty failEndText replaces the default error text of the refused close.
        if (failEnd)
            throw Exception(failEndText.isEmpty() ? QStringLiteral("#E12#Błąd sumy") : failEndText);
        // Recorded only when the close is not refused, so ends.size() counts successful closes.
        ends.push_back({lTotal, lWplataG, lWplataK, lWplataO, lWplataON, sKodKasy, lZakoncz});
        return TKelPrinterSimulate::TransactionEnd(lTotal, lWplataG, lWplataK, lWplataO, lWplataON, lZakoncz,
                                                   sKodKasy, g, h, i);
    }
    bool TransactionCancel() override
    {
        if (failCancels > 0) {
            --failCancels;
            throw Exception(QStringLiteral("#E9988#Brak odpowiedzi z drukarki"));
        }
        ++cancels;
        return TKelPrinterSimulate::TransactionCancel();
    }
    bool LineAfterTransaction(int lID, const QString &lS) override
    {
        // Stored as "id|text", so a test compares one string per trailing line.
        afterLines << QString::number(lID) + QLatin1Char('|') + lS;
        return true;
    }
    bool EndLinesAfterTransaction() override
    {
        ++endLines;
        return true;
    }
    bool OpenDrawer() override
    {
        ++drawers;
        return true;
    }
    qint64 LastDocNumber(bool) override { return ++docNumber; }

    // Bar codes passed to TransactionStart that were not refused, in call order.
    QStringList starts;
    int lineNo = 0;
};

// One row of vkp_receipts_pr. The rate defaults to "A", so a four-value initialiser keeps "A",
// while a fifth value, even an empty QString, replaces it.
struct Item {
    QString name;
    double quantity, price, value;
    QString rate = QStringLiteral("A");
};

// Owns the temporary folder, config store and service for one test. qp and driver are plain
// pointers into objects the service owns.
struct QueueCore {
    QTemporaryDir dir;
    TMemoryConfigStore store;
    std::unique_ptr<THomeService> home;
    TQueuePrinter *qp = nullptr;
    PrintingDriver *driver = nullptr;

    // The store is filled before the service is built and LoadConfigs runs. The database gets its
    // queue tables and is handed to the service before the queue printer is attached.
    QueueCore()
    {
        ensureQueueApp();
        store.setValue(QStringLiteral("CommandPause"), 0);
        store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
        store.setValue(QStringLiteral("ServerPass"), QString());
        home = std::make_unique<THomeService>(&store);
        home->setDataFolder(dir.path() + QLatin1Char('/'));
        home->LoadConfigs();
        std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("database-.db")),
                                                                    QString(), TKelSQLiteDurability::DurableWal));
        queue::CreateTables(*db);
        home->setKelDB(std::move(db));
        qp = AttachQueuePrinter(*home);
        // No pause between documents, so test runs do not wait.
        qp->fPause = 0;
    }
    // Connects the new driver before handing it to the service. Each call replaces the recorded
    // driver pointer, so tests that attach once per case start with fresh counters and fail
    // fields.
    PrintingDriver &attach()
    {
        auto d = std::make_unique<PrintingDriver>();
        driver = d.get();
        driver->Connect(QStringLiteral("COM1"), false);
        home->fPrinter.AttachDriver(std::move(d));
        return *driver;
    }
    // Dereferences without a check; the constructor always hands the service a database.
    TKelDatabase &db() { return *home->KelDB(); }

    // A complete document (state 1 unless given) with its items; returns its id.
    qint64 addDocument(const std::vector<Item> &items, double total, double cash,
                       const std::function<void(TKelInsertUpdateRow &)> &more = {})
    {
        // Defaults are state 1, type 0, preturned 0 and fixed dates. The more callback adds
        // columns after them, which is how tests store state 0 or 4, plocid and payments.
        TKelInsertUpdateRow w(&db(), QStringLiteral("vkp_receipts"));
        w.AddL(QStringLiteral("pstatus"), QStringLiteral("int"), 1);
        w.AddL(QStringLiteral("ptype"), QStringLiteral("int"), 0);
        w.AddL(QStringLiteral("preturned"), QStringLiteral("int"), 0);
        w.AddS(QStringLiteral("pdate"), QStringLiteral("datetime"), QStringLiteral("2018-05-15 09:59:00"));
        w.AddS(QStringLiteral("pprintdate"), QStringLiteral("datetime"), QStringLiteral("2018-05-15 10:00:00"));
        w.AddF(QStringLiteral("ptotal"), QStringLiteral("double"), total);
        w.AddF(QStringLiteral("pcash"), QStringLiteral("double"), cash);
        if (more)
            more(w);
        // The id returned here becomes idr of every item row.
        const qint64 id = w.Execute(0);
        // An empty list writes only the document row, as the no-items case needs.
        for (const Item &it : items) {
            TKelInsertUpdateRow r(&db(), QStringLiteral("vkp_receipts_pr"));
            r.AddL(QStringLiteral("idr"), QStringLiteral("int"), id);
            r.AddS(QStringLiteral("pname"), QStringLiteral("varchar"), it.name);
            r.AddF(QStringLiteral("pquantity"), QStringLiteral("double"), it.quantity);
            r.AddF(QStringLiteral("pprice"), QStringLiteral("double"), it.price);
            r.AddF(QStringLiteral("ptotal"), QStringLiteral("double"), it.value);
            r.AddS(QStringLiteral("prate"), QStringLiteral("varchar"), it.rate);
            r.Execute(0);
        }
        return id;
    }
    void addLine(qint64 id, const QString &lid, const QString &text)
    {
        TKelInsertUpdateRow r(&db(), QStringLiteral("vkp_lines_pr"));
        r.AddL(QStringLiteral("idr"), QStringLiteral("int"), id);
        r.AddS(QStringLiteral("lid"), QStringLiteral("varchar"), lid);
        r.AddS(QStringLiteral("lstr"), QStringLiteral("varchar"), text);
        r.Execute(0);
    }
    QString value(qint64 id, const QString &column)
    {
        // The column name is pasted into the SQL as given, so callers pass only fixed column
        // names.
        return db().GetValueS(QStringLiteral("SELECT ") + column + QStringLiteral(" FROM vkp_receipts WHERE id=") +
                              QString::number(id));
    }
    // toInt() gives 0 for an empty result, for example when no row has that id.
    int status(qint64 id) { return value(id, QStringLiteral("pstatus")).toInt(); }
    // Main log entries without their date-time stamp (and the main printer's tag).
    QStringList log() const
    {
        QStringList out;
        for (const QString &l : home->EventLog().mainPane().lines()) {
            // Keeps the text after the first ": ". For example, "<stamp>: [main] LOW-END" becomes
            // "[main] LOW-END", and the prefix is stripped next.
            QString text = l.mid(l.indexOf(QLatin1String(": ")) + 2);
            // The main printer's lines carry its tag; the tests read the text after it.
            if (text.startsWith(QLatin1String("[main] ")))
                text = text.mid(7);
            out << text;
        }
        return out;
    }
};

} // namespace vkp::test
