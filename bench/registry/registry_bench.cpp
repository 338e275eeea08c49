// Opening the document registry on a large queue (offscreen):
//  1. the query time of the newest page (the first load, 100 rows);
//  2. the registry window opened until its list is shown;
//  3. "full load": every document, page by page, until the last page is shown;
// with the process's resident memory after each step and its peak.
//
//   registry_bench [documents] [dir]
#include "foundation/database/keldatabase.h"
#include "intake/queueprinter.h"
#include "intake/queuestore.h"
#include "service/configstore.h"
#include "service/homeservice.h"
#include "ui/registry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <mutex>

using namespace vkp;

namespace {

// "VmRSS" or "VmHWM" of this process, in MB.
double memoryMB(const char *lField)
{
    // Reads the kernel's per-process status text and returns -1 if it cannot be opened or has no
    // such field. The caller passes the name with its colon, so a line such as "VmRSS:\t  20480
    // kB" is cut one character past the colon, trimmed and split on spaces; "20480" (kB) / 1024
    // gives 20.0 MB.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(lField))
            return line.mid(qstrlen(lField) + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Pumps events until the window is no longer busy, blocking at most 50 ms per pass, and gives up
// after 600000 ms (ten minutes); main returns 1 when this returns false.
bool waitFor(TfRegistry &w)
{
    QElapsedTimer t;
    t.start();
    while (w.Busy() && t.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return !w.Busy();
}

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen is used unless the caller already chose a platform, so the window can be shown
    // without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    QTemporaryDir tmp;
    // A directory given on the command line is kept after the run; only the default temporary one
    // is removed at exit.
    const QString dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path();

    TMemoryConfigStore store;
    store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
    THomeService home(&store);
    home.setDataFolder(dir + QLatin1Char('/'));
    home.LoadConfigs();
    const QString file = dir + QStringLiteral("/registry-bench.db");
    // The database and its WAL and shared-memory side files are deleted so every run starts on an
    // empty queue.
    for (const char *ext : {"", "-wal", "-shm"})
        QFile::remove(file + QLatin1String(ext));
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(file, QString(), TKelSQLiteDurability::DurableWal));
    queue::CreateTables(*db);
    home.setKelDB(std::move(db));

    QElapsedTimer t;
    t.start();
    {
        // All rows go in one transaction under the device lock, so the durable file is synced once
        // at COMMIT rather than once per row.
        std::lock_guard<THomeService::TDeviceLock> g(home.DeviceLock());
        TKelDatabase &d = *home.KelDB();
        d.ExecSQL(QStringLiteral("BEGIN"));
        // Each document gets a mixed pattern: pstatus 10 for every 17th and 3 otherwise, ptype 2
        // for every 50th, 1 for multiples of 3, else 0, and plocid only for odd ids. For i = 51:
        // status 10, ptype 1, plocid "R-51".
        for (int i = 1; i <= count; ++i)
            d.ExecSQLParams(QStringLiteral("INSERT INTO vkp_receipts (pstatus, ptype, pdate, ptotal, pinfo, plocid) "
                                           "VALUES (?, ?, '2024-05-06 10:11:12', ?, ?, ?)"),
                            {TKelBoundValue(QVariant(i % 17 == 0 ? 10 : 3)), TKelBoundValue(QVariant(i % 50 == 0 ? 2 : i % 3 == 0 ? 1 : 0)),
                             TKelBoundValue(QVariant(i * 1.25)),
                             TKelBoundValue(QVariant(QStringLiteral("Zamówienie internetowe nr %1").arg(i))),
                             TKelBoundValue(QVariant(i % 2 ? QStringLiteral("R-%1").arg(i) : QString()))});
        d.ExecSQL(QStringLiteral("COMMIT"));
    }
    std::printf("queue of %d documents written in %.1f s\n", count, t.elapsed() / 1000.0);
    // Baseline resident memory after the queue is written; the later "+" figures are measured from
    // it.
    const double base = memoryMB("VmRSS:");

    double best = 1e9;
    // The lock is taken inside the timed span and released at the end of each pass. A page shorter
    // than kFirstPage, for example when fewer documents were written, ends the run with 1.
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer q;
        q.start();
        std::lock_guard<THomeService::TDeviceLock> g(home.DeviceLock());
        const auto rows = TfRegistry::LoadPage(*home.KelDB(), 0, TfRegistry::kFirstPage);
        best = std::min(best, q.nsecsElapsed() / 1e6);
        if (rows.size() != TfRegistry::kFirstPage)
            return 1;
    }
    std::printf("newest page query (%d rows): %.2f ms (best of 20)\n", TfRegistry::kFirstPage, best);

    t.restart();
    // The timer covers construction, show and the first load until waitFor sees the window idle.
    TfRegistry w(home);
    w.show();
    if (!waitFor(w))
        return 1;
    std::printf("window opened, list of %d rows shown: %.1f ms; RSS %.1f MB (+%.1f MB)\n", w.Model()->rowCount(),
                t.nsecsElapsed() / 1e6, memoryMB("VmRSS:"), memoryMB("VmRSS:") - base);

    t.restart();
    w.RefreshList(true);
    if (!waitFor(w))
        return 1;
    std::printf("full load, %d rows shown: %.1f ms; RSS %.1f MB (+%.1f MB), peak %.1f MB\n", w.Model()->rowCount(),
                t.nsecsElapsed() / 1e6, memoryMB("VmRSS:"), memoryMB("VmRSS:") - base, memoryMB("VmHWM:"));
    // Exit code 0 only when every written document ended up as a row of the model.
    return w.Model()->rowCount() == count ? 0 : 1;
}
