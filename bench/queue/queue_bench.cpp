// Throughput of the queue path on the simulated device:
//  1. buffered receipts of 10 items per second through RunServerCMD in-process
//     ("CommandPause" 0): RECEIPT, 10 x ITEM, COMMIT, each receipt written to
//     the queue and printed by the queue printer at its close;
//  2. the queue run's documents per second: QueeTest(0) over documents of 10
//     items waiting in state 1.
// Each is measured with the queue printer's device pacing (10 ms twice after
// every item and before each number read, as for real devices) and without it
// (the cost of the server itself). The queue file is durable (WAL,
// synchronous=FULL), so every state change is synced to disk.
//
//   queue_bench [paced-count] [unpaced-count] [dir]
#include "foundation/database/keldatabase.h"
#include "intake/commandlanguage.h"
#include "intake/queueprinter.h"
#include "intake/queuestore.h"
#include "service/homeservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace vkp;

namespace {

struct Bench {
    TMemoryConfigStore store;
    std::unique_ptr<THomeService> home;
    TQueuePrinter *qp = nullptr;

    Bench(const QString &dir, const char *name, int pause)
    {
        const QString file = dir + QLatin1Char('/') + QLatin1String(name);
        for (const char *ext : {"", "-wal", "-shm"})
            QFile::remove(file + QLatin1String(ext));
        store.setValue(QStringLiteral("CommandPause"), 0);
        store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
        store.setValue(QStringLiteral("ServerPass"), QString());
        home = std::make_unique<THomeService>(&store);
        home->setDataFolder(dir + QLatin1Char('/'));
        home->LoadConfigs();
        std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(file, QString(), TKelSQLiteDurability::DurableWal));
        queue::CreateTables(*db);
        home->setKelDB(std::move(db));
        qp = AttachQueuePrinter(*home);
        qp->fPause = pause;
        home->ConnectToPrinter();
    }
};

double receiptsPerSecond(const QString &dir, int count, int pause)
{
    Bench b(dir, "bench-receipts.db", pause);
    TResultCMD r;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) {
        RunServerCMD(*b.home, &r, QStringLiteral("#RECEIPT"));
        for (int j = 0; j < 10; ++j)
            RunServerCMD(*b.home, &r, QStringLiteral("#ITEM#Towar %1#2.50#2#A").arg(j));
        RunServerCMD(*b.home, &r, QStringLiteral("#COMMIT#50#50"));
        if (r.Result != QLatin1String("+OK")) {
            std::fprintf(stderr, "receipt %d: %s\n", i, qPrintable(r.Result));
            return 0;
        }
    }
    const double s = t.nsecsElapsed() / 1e9;
    const qint64 printed = b.home->KelDB()->GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE pstatus=3"));
    if (printed != count)
        std::fprintf(stderr, "only %lld of %d printed\n", static_cast<long long>(printed), count);
    return count / s;
}

double documentsPerSecond(const QString &dir, int count, int pause)
{
    Bench b(dir, "bench-run.db", pause);
    TKelDatabase &db = *b.home->KelDB();
    db.ExecSQL(QStringLiteral("BEGIN"));
    for (int i = 1; i <= count; ++i) {
        db.ExecSQL(QStringLiteral("INSERT INTO vkp_receipts (id, pstatus, ptype, preturned, ptotal, pcash) "
                                  "VALUES (%1, 1, 0, 0, 50, 50)")
                       .arg(i));
        for (int j = 0; j < 10; ++j)
            db.ExecSQL(QStringLiteral("INSERT INTO vkp_receipts_pr (idr, pname, pquantity, pprice, ptotal, prate) "
                                      "VALUES (%1, 'Towar %2', 2, 2.5, 5, 'A')")
                           .arg(i)
                           .arg(j));
    }
    db.ExecSQL(QStringLiteral("COMMIT"));
    QElapsedTimer t;
    t.start();
    const int printed = b.home->QueeTest(0);
    const double s = t.nsecsElapsed() / 1e9;
    if (printed != count)
        std::fprintf(stderr, "only %d of %d printed\n", printed, count);
    return count / s;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int paced = argc > 1 ? std::atoi(argv[1]) : 20;
    const int unpaced = argc > 2 ? std::atoi(argv[2]) : 300;
    QTemporaryDir tmp;
    const QString dir = argc > 3 ? QString::fromLocal8Bit(argv[3]) : tmp.path();
    QDir().mkpath(dir);

    std::printf("queue_bench: simulated device, durable queue file in %s\n", qPrintable(dir));
    std::printf("%-44s %10s %10s\n", "", "paced", "unpaced");
    std::printf("%-44s %10.1f %10.1f\n", "buffered receipts of 10 items per second",
                receiptsPerSecond(dir, paced, 10), receiptsPerSecond(dir, unpaced, 0));
    std::printf("%-44s %10.1f %10.1f\n", "queue run: documents of 10 items per second",
                documentsPerSecond(dir, paced, 10), documentsPerSecond(dir, unpaced, 0));
    return 0;
}
