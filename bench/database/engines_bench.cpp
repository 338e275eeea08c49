// Reads through TKelDatabase beside the engine's own client library running the
// same statements, on SQLite and an embedded Firebird file and on PostgreSQL
// and MariaDB servers started here in temporary folders:
//  - a query of every row ("SELECT *", 10 000 rows by default), every column
//    read as text;
//  - a 1-row lookup by key ("SELECT * ... WHERE id=?", a bound value),
//    repeated (10 000 times by default), every column read as text;
// and, for the server engines, the row writer's inserts in one transaction
// beside the raw client's prepared INSERT. Each read figure is the best of
// three rounds, the layer and the raw client taken in turn.
//
//   database_engines_bench [rows] [lookups] [engines, e.g. "sqlite,firebird"]
#include "foundation/database/dbservers.h"

#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ibase.h>
#include <libpq-fe.h>
#include <memory>
#include <mysql.h>
#include <sqlite3.h>

using namespace vkp;

namespace {

// Column definition string handed to AlterTable for both the layer's table and the raw client's
// insert table, so both have the same columns.
const QString kDef = QStringLiteral("pstatus;int;;@pnodoc;varchar;;@ptotal;double;;@pnote;text;;");

// Every read loop adds its text length here, so the reads have a visible effect and cannot be
// dropped.
std::atomic<qint64> gSink{0}; // keeps the reads of the values from being optimised away

// A zero field means the figure was not measured; print skips the insert line and the whole engine
// on zeros.
struct Figures {
    double layerInsert = 0, rawInsert = 0;                       // rows per second
    double layerQuery = 0, rawQuery = 0, layerLookup = 0, rawLookup = 0; // milliseconds, best of kRounds
};

constexpr int kRounds = 3;

// Returns rows per second for the whole loop including the commit, or 0 when any insert fails.
double layerInserts(TKelDatabase *db, const QString &table, int rows)
{
    db->AlterTable(table, kDef);
    QElapsedTimer t;
    t.start();
    db->BeginTransaction();
    std::unique_ptr<TKelInsertUpdateRow> w(db->InsertUpdateRow(table));
    for (int i = 0; i < rows; ++i) {
        w->Clear();
        w->AddL(QStringLiteral("pstatus"), QStringLiteral("int"), i % 5);
        w->AddS(QStringLiteral("pnodoc"), QStringLiteral("varchar"), QStringLiteral("FV %1/2024 żółć").arg(i));
        w->AddF(QStringLiteral("ptotal"), QStringLiteral("double"), 12.5 + i);
        w->AddS(QStringLiteral("pnote"), QStringLiteral("text"), QStringLiteral("Paragon"));
        if (w->Execute(0) <= 0) {
            std::fprintf(stderr, "insert failed\n");
            return 0;
        }
    }
    db->Commit();
    return rows / (t.nsecsElapsed() / 1e9);
}

// Every column of every row read as text, as a caller that shows or copies them does.
qint64 readAll(TKelTable *r)
{
    qint64 sum = 0;
    const int cols = r->ColCount();
    for (; !r->EOF_(); r->Next())
        for (int i = 0; i < cols; ++i)
            sum += r->GetFields(i).size();
    return sum;
}

double layerQuery(TKelDatabase *db, const QString &table, int rows)
{
    QElapsedTimer t;
    t.start();
    // Timing covers the query, the row count and reading every field, so the figure is the full
    // cost of a read.
    std::unique_ptr<TKelTable> r(db->GetAll(QStringLiteral("SELECT * FROM ") + table));
    const int got = r->RowCount();
    gSink += readAll(r.get());
    const double ms = t.nsecsElapsed() / 1e6;
    // Reported but not treated as failure; the time is still returned.
    if (got != rows)
        std::fprintf(stderr, "query gave %d rows, not %d\n", got, rows);
    return ms;
}

// One row by its key, `lookups` times (keys 1..rows in turn), every column read.
double layerLookups(TKelDatabase *db, const QString &table, int rows, int lookups)
{
    const QString sql = QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE id=?");
    QElapsedTimer t;
    t.start();
    int found = 0;
    // Keys cycle through 1..rows, e.g. rows 10000 and lookups 15000 revisit keys 1..5000; each
    // must find exactly one row, which needs the table's ids to run from 1 to rows.
    for (int k = 0; k < lookups; ++k) {
        std::unique_ptr<TKelTable> r(db->GetTable(sql, 0, 0, {TKelBoundValue(qint64(k % rows + 1))}));
        found += r->RowCount();
        gSink += readAll(r.get());
    }
    const double ms = t.nsecsElapsed() / 1e6;
    if (found != lookups)
        std::fprintf(stderr, "lookups found %d rows, not %d\n", found, lookups);
    return ms;
}

// The smallest of `runs` timings of f (milliseconds), layer and raw taken in turn by the caller.
template <class F> double best(double current, F f)
{
    // The first call sees current 0 and takes ms as it is; later calls keep the smaller time.
    const double ms = f();
    return current <= 0 ? ms : std::min(current, ms);
}

Figures postgres(int rows, int lookups)
{
    Figures f;
    test::PostgresServer s;
    QString why;
    if (!s.start(why)) {
        std::printf("PostgreSQL: server cannot start: %s\n", qPrintable(why));
        return f;
    }
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateRemote(QStringLiteral("PostgreSQL"), QStringLiteral("127.0.0.1"),
                                                               s.port, s.login, s.password, s.database));
    f.layerInsert = layerInserts(db.get(), QStringLiteral("bench"), rows);
    // The raw client writes into its own table so that bench keeps exactly rows rows for the read
    // tests.
    db->AlterTable(QStringLiteral("rawbench"), kDef);

    const QByteArray conninfo = QStringLiteral("host=127.0.0.1 port=%1 user=%2 password=%3 dbname=%4")
                                    .arg(s.port)
                                    .arg(s.login, s.password, s.database)
                                    .toUtf8();
    PGconn *c = PQconnectdb(conninfo.constData());
    QElapsedTimer t;
    t.start();
    PQclear(PQexec(c, "BEGIN"));
    for (int i = 0; i < rows; ++i) {
        // Values go as text parameters; 17 significant digits carry the double without loss.
        const QByteArray a = QByteArray::number(i % 5), b = QStringLiteral("FV %1/2024 żółć").arg(i).toUtf8(),
                         d = QByteArray::number(12.5 + i, 'g', 17), e = "Paragon";
        const char *v[] = {a.constData(), b.constData(), d.constData(), e.constData()};
        PGresult *r = PQexecParams(c, "INSERT INTO rawbench (pstatus,pnodoc,ptotal,pnote) values ($1,$2,$3,$4) RETURNING id", 4,
                                   nullptr, v, nullptr, nullptr, 0);
        PQclear(r);
    }
    PQclear(PQexec(c, "COMMIT"));
    f.rawInsert = rows / (t.nsecsElapsed() / 1e9);

    // Reads the layer-written bench table so both sides read the same rows, converting each field
    // from UTF-8 with its length as the layer does.
    auto rawQuery = [&] {
        QElapsedTimer q;
        q.start();
        PGresult *r = PQexec(c, "SELECT * FROM bench");
        qint64 sum = 0;
        for (int j = 0; j < PQntuples(r); ++j)
            for (int i = 0; i < PQnfields(r); ++i)
                sum += QString::fromUtf8(PQgetvalue(r, j, i), PQgetlength(r, j, i)).size();
        PQclear(r);
        gSink += sum;
        return q.nsecsElapsed() / 1e6;
    };
    // Prepared once, outside any timing, so the raw lookups measure only execution and reading.
    PQclear(PQprepare(c, "lookup", "SELECT * FROM bench WHERE id=$1", 1, nullptr));
    auto rawLookups = [&] {
        QElapsedTimer q;
        q.start();
        qint64 sum = 0;
        for (int k = 0; k < lookups; ++k) {
            const QByteArray key = QByteArray::number(k % rows + 1);
            const char *v[] = {key.constData()};
            PGresult *r = PQexecPrepared(c, "lookup", 1, v, nullptr, nullptr, 0);
            for (int j = 0; j < PQntuples(r); ++j)
                for (int i = 0; i < PQnfields(r); ++i)
                    sum += QString::fromUtf8(PQgetvalue(r, j, i), PQgetlength(r, j, i)).size();
            PQclear(r);
        }
        gSink += sum;
        return q.nsecsElapsed() / 1e6;
    };
    // Untimed warm-up of both paths; the rounds then alternate layer and raw so that neither
    // always runs on warmer caches.
    layerQuery(db.get(), QStringLiteral("bench"), rows); // first reads after the writes (hint bits, caches)
    rawQuery();
    for (int round = 0; round < kRounds; ++round) {
        f.layerQuery = best(f.layerQuery, [&] { return layerQuery(db.get(), QStringLiteral("bench"), rows); });
        f.rawQuery = best(f.rawQuery, rawQuery);
        f.layerLookup = best(f.layerLookup, [&] { return layerLookups(db.get(), QStringLiteral("bench"), rows, lookups); });
        f.rawLookup = best(f.rawLookup, rawLookups);
    }
    PQfinish(c);
    return f;
}

Figures mariadb(int rows, int lookups)
{
    Figures f;
    test::MariaDBServer s;
    QString why;
    if (!s.start(why)) {
        std::printf("MariaDB: server cannot start: %s\n", qPrintable(why));
        return f;
    }
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateRemote(QStringLiteral("MariaDB"), QStringLiteral("127.0.0.1"), s.port,
                                                               s.login, s.password, s.database));
    f.layerInsert = layerInserts(db.get(), QStringLiteral("bench"), rows);
    db->AlterTable(QStringLiteral("rawbench"), kDef);

    MYSQL *m = mysql_init(nullptr);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Compression is set before connecting because client options apply at connect time.
    const my_bool compress = 1;
    mysql_optionsv(m, MYSQL_OPT_COMPRESS, &compress); // as the layer's connection
    mysql_real_connect(m, "127.0.0.1", s.login.toUtf8().constData(), s.password.toUtf8().constData(),
                       s.database.toUtf8().constData(), s.port, nullptr, 0);
    MYSQL_STMT *st = mysql_stmt_init(m);
    const char *sql = "INSERT INTO rawbench (pstatus,pnodoc,ptotal,pnote) values (?,?,?,?)";
    // Prepared once before the clock starts; each row rebinds the parameters because a, b, d and e
    // are fresh loop locals with new addresses every pass.
    mysql_stmt_prepare(st, sql, static_cast<unsigned long>(strlen(sql)));
    QElapsedTimer t;
    t.start();
    mysql_query(m, "START TRANSACTION");
    for (int i = 0; i < rows; ++i) {
        long long a = i % 5;
        double d = 12.5 + i;
        QByteArray b = QStringLiteral("FV %1/2024 żółć").arg(i).toUtf8(), e = "Paragon";
        MYSQL_BIND bind[4];
        memset(bind, 0, sizeof bind);
        bind[0].buffer_type = MYSQL_TYPE_LONGLONG;
        bind[0].buffer = &a;
        bind[1].buffer_type = MYSQL_TYPE_STRING;
        bind[1].buffer = b.data();
        bind[1].buffer_length = static_cast<unsigned long>(b.size());
        bind[2].buffer_type = MYSQL_TYPE_DOUBLE;
        bind[2].buffer = &d;
        bind[3].buffer_type = MYSQL_TYPE_STRING;
        bind[3].buffer = e.data();
        bind[3].buffer_length = static_cast<unsigned long>(e.size());
        mysql_stmt_bind_param(st, bind);
        mysql_stmt_execute(st);
    }
    mysql_query(m, "COMMIT");
    f.rawInsert = rows / (t.nsecsElapsed() / 1e9);
    mysql_stmt_close(st);

    // mysql_store_result pulls the whole result to the client before rows are read, and
    // mysql_fetch_lengths gives each field's byte length for the UTF-8 conversion.
    auto rawQuery = [&] {
        QElapsedTimer q;
        q.start();
        mysql_query(m, "SELECT * FROM bench");
        MYSQL_RES *r = mysql_store_result(m);
        qint64 sum = 0;
        const unsigned n = mysql_num_fields(r);
        while (MYSQL_ROW row = mysql_fetch_row(r)) {
            const unsigned long *len = mysql_fetch_lengths(r);
            for (unsigned i = 0; i < n; ++i)
                sum += QString::fromUtf8(row[i], qsizetype(len[i])).size();
        }
        mysql_free_result(r);
        gSink += sum;
        return q.nsecsElapsed() / 1e6;
    };
    // The lookup as a prepared statement whose columns are fetched as text.
    MYSQL_STMT *lk = mysql_stmt_init(m);
    const char *lsql = "SELECT * FROM bench WHERE id=?";
    mysql_stmt_prepare(lk, lsql, static_cast<unsigned long>(strlen(lsql)));
    // Result columns come from the prepared statement's metadata; each gets a 256-byte text buffer
    // with its own length and null flag.
    const unsigned ncols = mysql_stmt_field_count(lk);
    std::vector<MYSQL_BIND> out(ncols);
    std::vector<std::vector<char>> bufs(ncols, std::vector<char>(256));
    std::vector<unsigned long> lens(ncols);
    std::vector<my_bool> nulls(ncols);
    memset(out.data(), 0, sizeof(MYSQL_BIND) * ncols);
    for (unsigned i = 0; i < ncols; ++i) {
        out[i].buffer_type = MYSQL_TYPE_STRING;
        out[i].buffer = bufs[i].data();
        out[i].buffer_length = 256;
        out[i].length = &lens[i];
        out[i].is_null = &nulls[i];
    }
    auto rawLookups = [&] {
        QElapsedTimer q;
        q.start();
        qint64 sum = 0;
        for (int k = 0; k < lookups; ++k) {
            long long key = k % rows + 1;
            MYSQL_BIND in;
            memset(&in, 0, sizeof in);
            in.buffer_type = MYSQL_TYPE_LONGLONG;
            in.buffer = &key;
            mysql_stmt_bind_param(lk, &in);
            mysql_stmt_execute(lk);
            // Result buffers are bound after execute, then rows are fetched until mysql_stmt_fetch
            // returns non-zero; NULL columns are skipped.
            mysql_stmt_bind_result(lk, out.data());
            while (mysql_stmt_fetch(lk) == 0)
                for (unsigned i = 0; i < ncols; ++i)
                    if (!nulls[i])
                        sum += QString::fromUtf8(bufs[i].data(), qsizetype(lens[i])).size();
            // Frees the result so the statement can be executed again with the next key.
            mysql_stmt_free_result(lk);
        }
        gSink += sum;
        return q.nsecsElapsed() / 1e6;
    };
    layerQuery(db.get(), QStringLiteral("bench"), rows); // first reads after the writes (caches)
    rawQuery();
    for (int round = 0; round < kRounds; ++round) {
        f.layerQuery = best(f.layerQuery, [&] { return layerQuery(db.get(), QStringLiteral("bench"), rows); });
        f.rawQuery = best(f.rawQuery, rawQuery);
        f.layerLookup = best(f.layerLookup, [&] { return layerLookups(db.get(), QStringLiteral("bench"), rows, lookups); });
        f.rawLookup = best(f.rawLookup, rawLookups);
    }
    mysql_stmt_close(lk);
    mysql_close(m);
    return f;
}

Figures sqlite(int rows, int lookups)
{
    Figures f;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.db"));
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(file, QString(), TKelSQLiteDurability::DurableWal));
    // Its rate is dropped, so SQLite prints no insert line; the rows only fill the table that the
    // reads use.
    layerInserts(db.get(), QStringLiteral("bench"), rows); // the one-transaction insert has its own bench

    sqlite3 *c = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &c, SQLITE_OPEN_READWRITE, nullptr);
    if (qEnvironmentVariableIsSet("RAWPRAGMAS"))
        sqlite3_exec(c, "PRAGMA read_uncommitted=1; PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    // sqlite3_column_text makes every column, numbers included, into text, matching the layer's
    // read of every field as text.
    auto readRow = [](sqlite3_stmt *st) {
        qint64 sum = 0;
        const int n = sqlite3_column_count(st);
        for (int i = 0; i < n; ++i) {
            const char *p = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
            sum += QString::fromUtf8(p, sqlite3_column_bytes(st, i)).size();
        }
        return sum;
    };
    auto rawQuery = [&] {
        QElapsedTimer q;
        q.start();
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(c, "SELECT * FROM bench", -1, &st, nullptr);
        qint64 sum = 0;
        while (sqlite3_step(st) == SQLITE_ROW)
            sum += readRow(st);
        sqlite3_finalize(st);
        gSink += sum;
        return q.nsecsElapsed() / 1e6;
    };
    sqlite3_stmt *lk = nullptr;
    // Prepared once; each lookup binds the key, steps until no row is left, and resets so the
    // statement can be reused.
    sqlite3_prepare_v2(c, "SELECT * FROM bench WHERE id=?", -1, &lk, nullptr);
    auto rawLookups = [&] {
        QElapsedTimer q;
        q.start();
        qint64 sum = 0;
        for (int k = 0; k < lookups; ++k) {
            sqlite3_bind_int64(lk, 1, k % rows + 1);
            while (sqlite3_step(lk) == SQLITE_ROW)
                sum += readRow(lk);
            sqlite3_reset(lk);
        }
        gSink += sum;
        return q.nsecsElapsed() / 1e6;
    };
    layerQuery(db.get(), QStringLiteral("bench"), rows);
    rawQuery();
    for (int round = 0; round < kRounds; ++round) {
        f.layerQuery = best(f.layerQuery, [&] { return layerQuery(db.get(), QStringLiteral("bench"), rows); });
        f.rawQuery = best(f.rawQuery, rawQuery);
        f.layerLookup = best(f.layerLookup, [&] { return layerLookups(db.get(), QStringLiteral("bench"), rows, lookups); });
        f.rawLookup = best(f.rawLookup, rawLookups);
    }
    sqlite3_finalize(lk);
    sqlite3_close(c);
    return f;
}

// The raw Firebird client: one prepared statement, its output described into
// buffers, each column of each row turned into text by its type.
struct FbRaw {
    // Handles start at 0 and are set by the client calls; the destructor releases only those that
    // are non-zero.
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    isc_stmt_handle st = 0;
    std::vector<char> outMem, inMem;
    XSQLDA *out = nullptr, *in = nullptr;
    std::vector<std::vector<char>> bufs;
    std::vector<short> nulls;
    qint64 key = 0;
    short keyNull = 0;

    // Allocates a descriptor with room for n columns inside mem, which owns the memory, so the
    // descriptor is valid only while that vector is not reassigned.
    static XSQLDA *sqlda(std::vector<char> &mem, int n)
    {
        mem.assign(XSQLDA_LENGTH(n), 0);
        auto *d = reinterpret_cast<XSQLDA *>(mem.data());
        d->version = SQLDA_VERSION1;
        d->sqln = short(n);
        return d;
    }

    bool open(const QString &path)
    {
        ISC_STATUS_ARRAY s;
        const QByteArray p = path.toUtf8();
        // Attach parameters: the user name and the UTF8 connection character set, each given as a
        // length byte followed by its characters.
        const char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A',
                            isc_dpb_lc_ctype, 4, 'U', 'T', 'F', '8'};
        if (isc_attach_database(s, short(p.size()), p.constData(), &db, short(sizeof dpb), dpb))
            return false;
        // One read-only, read-committed transaction is started at attach and shared by every later
        // prepare and run.
        static char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait};
        return isc_start_transaction(s, &tr, 1, &db, short(sizeof tpb), tpb) == 0;
    }

    // Drops any earlier statement, prepares sql, points each output column at its own buffer and
    // null indicator, and binds a single input parameter, if any, to key.
    bool prepare(const char *sql)
    {
        ISC_STATUS_ARRAY s;
        if (st)
            isc_dsql_free_statement(s, &st, DSQL_drop);
        st = 0;
        isc_dsql_allocate_statement(s, &db, &st);
        out = sqlda(outMem, 20);
        if (isc_dsql_prepare(s, &tr, &st, 0, sql, SQL_DIALECT_V6, out))
            return false;
        const int n = out->sqld;
        bufs.assign(size_t(n), {});
        nulls.assign(size_t(n), 0);
        for (int i = 0; i < n; ++i) {
            XSQLVAR &v = out->sqlvar[i];
            // Two extra bytes leave room for the 2-byte length that precedes varying text.
            bufs[size_t(i)].resize(size_t(v.sqllen) + 2);
            v.sqldata = bufs[size_t(i)].data();
            v.sqlind = &nulls[size_t(i)];
        }
        in = sqlda(inMem, 1);
        isc_dsql_describe_bind(s, &st, SQLDA_VERSION1, in);
        if (in->sqld > 0) {
            XSQLVAR &v = in->sqlvar[0];
            // SQL_INT64 + 1 sets the nullable bit; the parameter is read from key and keyNull, so
            // callers change raw.key between runs without preparing again.
            v.sqltype = SQL_INT64 + 1;
            v.sqlscale = 0;
            v.sqllen = sizeof key;
            v.sqldata = reinterpret_cast<ISC_SCHAR *>(&key);
            v.sqlind = &keyNull;
        }
        return true;
    }

    // Executes the prepared statement, reads every row with each column made into text, and
    // returns the total text length, or -1 when execution fails.
    qint64 run()
    {
        ISC_STATUS_ARRAY s;
        if (isc_dsql_execute(s, &tr, &st, SQLDA_VERSION1, in->sqld > 0 ? in : nullptr))
            return -1;
        qint64 sum = 0;
        while (isc_dsql_fetch(s, &st, SQLDA_VERSION1, out) == 0) {
            for (int i = 0; i < out->sqld; ++i) {
                const XSQLVAR &v = out->sqlvar[i];
                // An odd sqltype marks a nullable column, and a negative indicator means this
                // value is NULL.
                if ((v.sqltype & 1) && *v.sqlind < 0)
                    continue;
                switch (v.sqltype & ~1) {
                case SQL_VARYING: {
                    short len;
                    memcpy(&len, v.sqldata, 2);
                    sum += QString::fromUtf8(v.sqldata + 2, len).size();
                    break;
                }
                case SQL_TEXT: sum += QString::fromUtf8(v.sqldata, v.sqllen).size(); break;
                case SQL_LONG: { ISC_LONG n; memcpy(&n, v.sqldata, 4); sum += QString::number(n).size(); break; }
                case SQL_INT64: { ISC_INT64 n; memcpy(&n, v.sqldata, 8); sum += QString::number(n).size(); break; }
                case SQL_DOUBLE: { double d; memcpy(&d, v.sqldata, 8); sum += QString::number(d, 'g', 15).size(); break; }
                case SQL_BLOB: {
                    // A text blob: read its segments.
                    ISC_QUAD id;
                    memcpy(&id, v.sqldata, sizeof id);
                    isc_blob_handle b = 0;
                    QByteArray bytes;
                    // Segments are read while the status is 0 or isc_segment (a partly filled
                    // segment); any other status ends the read.
                    if (isc_open_blob2(s, &db, &tr, &b, &id, 0, nullptr) == 0) {
                        char seg[4096];
                        unsigned short got = 0;
                        ISC_STATUS r;
                        while ((r = isc_get_segment(s, &b, &got, sizeof seg, seg)) == 0 || r == isc_segment)
                            bytes.append(seg, got);
                        isc_close_blob(s, &b);
                    }
                    sum += QString::fromUtf8(bytes).size();
                    break;
                }
                default: break;
                }
            }
        }
        // Closes the cursor but keeps the statement, so the next run can execute it again.
        isc_dsql_free_statement(s, &st, DSQL_close);
        return sum;
    }

    ~FbRaw()
    {
        ISC_STATUS_ARRAY s;
        if (st)
            isc_dsql_free_statement(s, &st, DSQL_drop);
        // Commits the read-only transaction before detaching.
        if (tr)
            isc_commit_transaction(s, &tr);
        if (db)
            isc_detach_database(s, &db);
    }
};

Figures firebird(int rows, int lookups)
{
    Figures f;
    QTemporaryDir dir;
    // Puts the embedded engine's lock files in the temporary folder, before the first attach.
    qputenv("FIREBIRD_LOCK", QFile::encodeName(dir.filePath(QStringLiteral("lock"))));
    const QString file = dir.filePath(QStringLiteral("bench.fdb"));
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateFirebird(file));
    f.layerInsert = layerInserts(db.get(), QStringLiteral("bench"), rows);

    FbRaw raw;
    if (!raw.open(file)) {
        std::printf("Firebird: the raw client cannot attach\n");
        return f;
    }
    auto rawQuery = [&] {
        QElapsedTimer q;
        q.start();
        // Prepares on every call, so the raw query time includes the prepare and column
        // description, as the layer's query does.
        raw.prepare("SELECT * FROM bench");
        gSink += raw.run();
        return q.nsecsElapsed() / 1e6;
    };
    auto rawLookups = [&] {
        QElapsedTimer q;
        q.start();
        raw.prepare("SELECT * FROM bench WHERE id=?");
        qint64 sum = 0;
        for (int k = 0; k < lookups; ++k) {
            raw.key = k % rows + 1;
            sum += raw.run();
        }
        gSink += sum;
        return q.nsecsElapsed() / 1e6;
    };
    // Same untimed warm-up and alternating rounds as the server engines.
    layerQuery(db.get(), QStringLiteral("bench"), rows);
    rawQuery();
    for (int round = 0; round < kRounds; ++round) {
        f.layerQuery = best(f.layerQuery, [&] { return layerQuery(db.get(), QStringLiteral("bench"), rows); });
        f.rawQuery = best(f.rawQuery, rawQuery);
        f.layerLookup = best(f.layerLookup, [&] { return layerLookups(db.get(), QStringLiteral("bench"), rows, lookups); });
        f.rawLookup = best(f.rawLookup, rawLookups);
    }
    return f;
}

void print(const char *engine, const Figures &f, int rows, int lookups)
{
    // A zero query time means the engine did not run, so nothing is printed for it.
    if (f.layerQuery <= 0)
        return;
    if (f.layerInsert > 0 && f.rawInsert > 0)
        std::printf("%-11s row writer   %9.0f inserts/s   raw client %9.0f/s    (raw/layer %.2f)\n", engine,
                    f.layerInsert, f.rawInsert, f.rawInsert / f.layerInsert);
    // Row and lookup counts are shown in thousands by integer division, e.g. 10000 as 10k and 1500
    // as 1k.
    std::printf("%-11s %5dk-row query   %8.1f ms   raw client %8.1f ms   (layer/raw %.2f)\n", engine, rows / 1000,
                f.layerQuery, f.rawQuery, f.rawQuery > 0 ? f.layerQuery / f.rawQuery : 0.0);
    std::printf("%-11s %5dk lookups     %8.1f ms   raw client %8.1f ms   (layer/raw %.2f)\n", engine, lookups / 1000,
                f.layerLookup, f.rawLookup, f.rawLookup > 0 ? f.layerLookup / f.rawLookup : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Row and lookup counts are at least 100; non-numeric text reads as 0 and so becomes 100.
    const int rows = argc > 1 ? std::max(100, atoi(argv[1])) : 10000;
    const int lookups = argc > 2 ? std::max(100, atoi(argv[2])) : 10000;
    const QString engines = argc > 3 ? QString::fromLatin1(argv[3]).toLower()
                                     : QStringLiteral("sqlite,postgresql,mariadb,firebird");
    std::printf("%d rows written in one transaction; SELECT * of them, and %d 1-row lookups by key\n", rows, lookups);
    // Engines are chosen by substring, so "postgres" and "maria" also match "postgresql" and
    // "mariadb".
    if (engines.contains(QLatin1String("sqlite")))
        print("SQLite", sqlite(rows, lookups), rows, lookups);
    if (engines.contains(QLatin1String("postgres")))
        print("PostgreSQL", postgres(rows, lookups), rows, lookups);
    if (engines.contains(QLatin1String("maria")))
        print("MariaDB", mariadb(rows, lookups), rows, lookups);
    if (engines.contains(QLatin1String("firebird")))
        print("Firebird", firebird(rows, lookups), rows, lookups);
    return 0;
}
