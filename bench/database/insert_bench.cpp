// Inserts per second through TKelInsertUpdateRow against the same rows written
// with raw sqlite3 prepared statements, on files with the same durability
// (WAL, synchronous=FULL). Three runs: every row committed on its own (as the
// queue writes), all rows in one transaction (layer overhead laid bare), and
// the same rows in one transaction through ExecSQLParams (one statement text
// with bound values, without the row writer's per-value type rules).
//
//   database_bench [rows-autocommit] [rows-in-transaction] [dir]
#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <memory>

using namespace vkp;

namespace {

// The same column list that viaRaw creates by hand, with an id column added on both sides.
const char *kDef = "pstatus;int;;@ptype;int;;@pdate;datetime;;@pnodoc;varchar;;@ptotal;double;;@pnote;text;;";

// Removes the database file and its WAL, shared-memory and journal files, so every run starts from
// an empty file.
QString fresh(const QString &dir, const char *name)
{
    const QString p = dir + QLatin1Char('/') + QLatin1String(name);
    for (const char *ext : {"", "-wal", "-shm", "-journal"})
        QFile::remove(p + QLatin1String(ext));
    return p;
}

// With oneTransaction false each Execute commits on its own, so every row pays a durable commit.
double viaLayer(const QString &path, int rows, bool oneTransaction)
{
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(path, QString(), TKelSQLiteDurability::DurableWal));
    db->AlterTable(QStringLiteral("vkp_receipts"), QString::fromLatin1(kDef));
    QElapsedTimer t;
    t.start();
    if (oneTransaction)
        db->BeginTransaction();
    std::unique_ptr<TKelInsertUpdateRow> w(db->InsertUpdateRow(QStringLiteral("vkp_receipts")));
    for (int i = 0; i < rows; ++i) {
        w->Clear();
        w->AddL(QStringLiteral("pstatus"), QStringLiteral("int"), 0);
        w->AddL(QStringLiteral("ptype"), QStringLiteral("int"), 1);
        w->AddS(QStringLiteral("pdate"), QStringLiteral("datetime"), QStringLiteral("2018-05-15 10:20:30"));
        w->AddS(QStringLiteral("pnodoc"), QStringLiteral("varchar"), QStringLiteral("FV %1/2018").arg(i));
        w->AddF(QStringLiteral("ptotal"), QStringLiteral("double"), 12.5 + i);
        w->AddS(QStringLiteral("pnote"), QStringLiteral("text"), QStringLiteral("Paragon"));
        if (w->Execute(0) <= 0) {
            std::fprintf(stderr, "insert failed\n");
            return 0;
        }
    }
    if (oneTransaction)
        db->Commit();
    const double s = t.nsecsElapsed() / 1e9;
    // Checks after the clock stops that every row landed, so the check is not counted in the rate.
    if (db->GetValueI(QStringLiteral("SELECT count(*) FROM vkp_receipts")) != rows)
        std::fprintf(stderr, "row count mismatch\n");
    return rows / s;
}

// The same rows through TKelDatabase::ExecSQLParams: one statement text with
// its values bound, as a caller that writes rows itself does.
double viaStatement(const QString &path, int rows)
{
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(path, QString(), TKelSQLiteDurability::DurableWal));
    db->AlterTable(QStringLiteral("vkp_receipts"), QString::fromLatin1(kDef));
    const QString sql = QStringLiteral(
        "INSERT INTO vkp_receipts (id,pstatus,ptype,pdate,pnodoc,ptotal,pnote) values (null,?,?,?,?,?,?)");
    QElapsedTimer t;
    t.start();
    db->BeginTransaction();
    for (int i = 0; i < rows; ++i) {
        // A new value list per row, since the bound values change with i.
        const TKelBoundValues values{TKelBoundValue(qint64(0)), TKelBoundValue(qint64(1)),
                                     TKelBoundValue(QStringLiteral("2018-05-15 10:20:30")),
                                     TKelBoundValue(QStringLiteral("FV %1/2018").arg(i)), TKelBoundValue(12.5 + i),
                                     TKelBoundValue(QStringLiteral("Paragon"))};
        if (db->ExecSQLParams(sql, values) <= 0) {
            std::fprintf(stderr, "insert failed\n");
            return 0;
        }
    }
    db->Commit();
    const double s = t.nsecsElapsed() / 1e9;
    if (db->GetValueI(QStringLiteral("SELECT count(*) FROM vkp_receipts")) != rows)
        std::fprintf(stderr, "row count mismatch\n");
    return rows / s;
}

double viaRaw(const QString &path, int rows, bool oneTransaction)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // Same durability as the layer's file: WAL journal and synchronous=FULL, with the table
    // created in the same call.
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                 "CREATE TABLE vkp_receipts (id INTEGER PRIMARY KEY AUTOINCREMENT, pstatus INT, ptype INT, "
                 "pdate DATETIME, pnodoc VARCHAR(150), ptotal DOUBLE, pnote TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO vkp_receipts (id,pstatus,ptype,pdate,pnodoc,ptotal,pnote) values (null,?,?,?,?,?,?)",
                       -1, &st, nullptr);
    QElapsedTimer t;
    t.start();
    if (oneTransaction)
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 0; i < rows; ++i) {
        // The same text work a caller does: number and date texts to UTF-8.
        const QByteArray doc = QStringLiteral("FV %1/2018").arg(i).toUtf8();
        sqlite3_bind_int64(st, 1, 0);
        sqlite3_bind_int64(st, 2, 1);
        sqlite3_bind_text(st, 3, "2018-05-15 10:20:30", -1, SQLITE_STATIC);
        // SQLITE_TRANSIENT makes sqlite copy doc, which is destroyed at the end of each pass; the
        // fixed literals can stay SQLITE_STATIC.
        sqlite3_bind_text(st, 4, doc.constData(), int(doc.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 5, 12.5 + i);
        sqlite3_bind_text(st, 6, "Paragon", -1, SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE) {
            std::fprintf(stderr, "raw insert failed: %s\n", sqlite3_errmsg(db));
            return 0;
        }
        // Reset readies the statement for the next row's bindings.
        sqlite3_reset(st);
        (void)sqlite3_last_insert_rowid(db);
    }
    if (oneTransaction)
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double s = t.nsecsElapsed() / 1e9;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows / s;
}

void report(const char *title, double layer, double raw)
{
    std::printf("%-38s layer %10.0f rows/s   raw %10.0f rows/s   ratio (raw/layer) %.2fx\n", title, layer, raw,
                layer > 0 ? raw / layer : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    const int autoRows = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int txRows = argc > 2 ? std::atoi(argv[2]) : 50000;
    QTemporaryDir tmp;
    // With a folder argument the files go there and the temporary folder is left unused; mkpath
    // creates the folder when it is missing.
    const QString dir = argc > 3 ? QString::fromLocal8Bit(argv[3]) : tmp.path();
    QDir().mkpath(dir);

    // Interleave and repeat to even out disk noise; the best of three counts.
    double bestL = 0, bestR = 0;
    // The values are rates, so the best of three is the largest; raw and layer alternate within
    // each round.
    for (int rep = 0; rep < 3; ++rep) {
        bestR = std::max(bestR, viaRaw(fresh(dir, "raw.db"), autoRows, false));
        bestL = std::max(bestL, viaLayer(fresh(dir, "layer.db"), autoRows, false));
    }
    report("each row its own commit (durable)", bestL, bestR);
    bestL = bestR = 0;
    for (int rep = 0; rep < 3; ++rep) {
        bestR = std::max(bestR, viaRaw(fresh(dir, "raw.db"), txRows, true));
        bestL = std::max(bestL, viaLayer(fresh(dir, "layer.db"), txRows, true));
    }
    report("all rows in one transaction", bestL, bestR);
    bestL = bestR = 0;
    // Compares one-transaction raw inserts against ExecSQLParams on the same number of rows.
    for (int rep = 0; rep < 3; ++rep) {
        bestR = std::max(bestR, viaRaw(fresh(dir, "raw.db"), txRows, true));
        bestL = std::max(bestL, viaStatement(fresh(dir, "layer.db"), txRows));
    }
    report("one transaction, ExecSQLParams", bestL, bestR);
    return 0;
}
