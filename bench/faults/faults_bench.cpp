// Device faults with two printers: "main" (simulated) and "bar" (a Posnet
// emulator on a pseudo-terminal). Measures, with bar's device made silent:
//   - the first command on bar (it meets the silence and pays the driver's waits),
//   - the next commands of another client of bar (answered while bar is offline),
//   - a receipt on main meanwhile, beside one without any fault,
//   - from the device answering again to bar's waiting document printed.
//   faults_bench [rounds]
#include "foundation/database/keldatabase.h"
#include "intake/commandlanguage.h"
#include "intake/queueprinter.h"
#include "intake/queuestore.h"
#include "posnetemulator.h"
#include "service/homeservice.h"
#include "service/printerconfig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vkp;

namespace {

// Connection stub handed to RunServerCMD: it keeps only the last line sent to it, so after each
// command fLast holds that command's answer. The ids 1, 2 and 3 set till, first and second apart
// as separate connections.
struct Client : ITCPConnection {
    explicit Client(quint64 lId) : fId(lId) {}
    quint64 ConnectionId() const override { return fId; }
    void SendLine(const QString &lS) override { fLast = lS; }
    quint64 fId;
    QString fLast;
};

// Takes its vector by value so that sorting leaves the caller's samples untouched. For an even
// count it returns the upper middle value: {5,1,3,2} sorts to {1,2,3,5} and index 2 gives 3. An
// empty vector gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // An argument that is not a number makes atoi return 0, which is raised to 1 round; with no
    // argument there are 3 rounds.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir dir;
    TPosnetEmulator emu;
    emu.SetJournalFile(dir.filePath(QStringLiteral("journal.txt")));
    // The emulator's pseudo-terminal path becomes bar's PrinterPort below, so bar's Posnet driver
    // talks to this in-process emulator.
    const QString pty = emu.StartPty();
    TMemoryConfigStore store;
    // These keys configure main as the Simulate driver, with no pause between commands and an
    // empty server password.
    store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
    store.setValue(QStringLiteral("CommandPause"), 0);
    store.setValue(QStringLiteral("ServerPass"), QString());
    QStringList errors;
    AddPrinter(store, QStringLiteral("bar"), {QStringLiteral("PrinterProtocol=Posnet"), QStringLiteral("PrinterPort=") + pty},
               errors);
    THomeService home(&store);
    home.setDataFolder(dir.path() + QLatin1Char('/'));
    std::unique_ptr<TKelDatabase> db(
        TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("queue.db")), QString(), TKelSQLiteDurability::DurableWal));
    queue::CreateTables(*db);
    home.setKelDB(std::move(db));
    // The queue tables are created and the database is handed to the service before the queue
    // printer is attached and the configurations are loaded.
    AttachQueuePrinter(home);
    home.LoadConfigs();
    home.StartThread();
    TPrinterService &bar = *home.Printer(QStringLiteral("bar"));

    Client till{1}, first{2}, second{3};
    auto run = [&home](Client &c, const QString &l) {
        RunServerCMD(home, static_cast<ITCPConnection *>(&c), l);
        return c.fLast;
    };
    auto timed = [](auto &&f) {
        QElapsedTimer t;
        t.start();
        f();
        return double(t.nsecsElapsed()) / 1e6;
    };
    auto receipt = [&](Client &c) {
        run(c, QStringLiteral("#RECEIPT#"));
        run(c, QStringLiteral("#ITEM#Chleb#1#2.50#A"));
        return run(c, QStringLiteral("#COMMIT#2.50#2.50"));
    };
    // Both clients choose bar; till selects no printer, so its receipts are the ones reported
    // below as main's.
    run(first, QStringLiteral("#USEPRINTER#bar"));
    run(second, QStringLiteral("#USEPRINTER#bar"));
    receipt(first); // bar connected and printing
    receipt(till);

    std::vector<double> firstMs, offlineMs, mainQuietMs, mainFaultMs, backMs;
    for (int r = 0; r < rounds; ++r) {
        mainQuietMs.push_back(timed([&] { receipt(till); }));
        // Silences the emulator for the rest of the round; the "clear" at the end of the round
        // lifts it.
        emu.Control(QStringLiteral("mute 3600"));
        firstMs.push_back(timed([&] { run(first, QStringLiteral("#INTRANSACTION")); }));
        // Two commands of the second client are timed together, after the first client has already
        // met the silence.
        offlineMs.push_back(timed([&] {
            run(second, QStringLiteral("#HELLO"));
            run(second, QStringLiteral("#INTRANSACTION"));
        }));
        mainFaultMs.push_back(timed([&] { receipt(till); }));
        TKelDatabase &q = *home.KelDB();
        // Writes a ready bar receipt (pstatus 1) and its one item straight into the queue while
        // the device is still silent, so the document waits until the device answers again.
        q.ExecSQLParams(QStringLiteral("INSERT INTO vkp_receipts (pstatus, ptype, preturned, ptotal, pcash, pprinter) "
                                       "VALUES (1, 0, 0, 2.5, 2.5, 'bar')"),
                        {});
        // The highest id is taken as the id of the row just inserted; the item row and the wait
        // below both use it.
        const qint64 id = q.GetValueI(QStringLiteral("SELECT MAX(id) FROM vkp_receipts"), 0);
        q.ExecSQLParams(QStringLiteral("INSERT INTO vkp_receipts_pr (idr, pname, pquantity, pprice, ptotal, prate) "
                                       "VALUES (?, 'Wino', 1, 2.5, 2.5, 'A')"),
                        {TKelBoundValue(QVariant(id))});
        emu.Control(QStringLiteral("clear"));
        backMs.push_back(timed([&] {
            // Polls every 20 ms until the queue marks the receipt with status 3, so backMs has a
            // resolution of about 20 ms.
            while (q.GetValueI(QStringLiteral("SELECT pstatus FROM vkp_receipts WHERE id=") + QString::number(id), 0) != 3)
                QThread::msleep(20);
        }));
        // Checked after the waiting document has printed; it only prints a warning and does not
        // change the figures.
        if (bar.Offline)
            std::fprintf(stderr, "bar still offline after round %d\n", r + 1);
    }
    home.StopThread();
    std::printf("rounds: %d (medians, ms)\n", rounds);
    std::printf("first command on the silent printer:        %9.1f\n", median(firstMs));
    std::printf("HELLO + device command of another client:    %9.3f\n", median(offlineMs));
    std::printf("receipt on main, no fault:                  %9.1f\n", median(mainQuietMs));
    std::printf("receipt on main while bar is silent:        %9.1f\n", median(mainFaultMs));
    std::printf("device answers -> waiting document printed: %9.1f\n", median(backMs));
    return 0;
}
