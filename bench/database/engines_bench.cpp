// The row writer's inserts per second and a 10 000-row query through
// TKelDatabase on PostgreSQL and MariaDB servers (started here in temporary
// folders) and on an embedded Firebird file, beside the engine's own client
// library running the same statements (PostgreSQL, MariaDB).
//
//   database_engines_bench [rows]
#include "foundation/database/dbservers.h"

#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <libpq-fe.h>
#include <memory>
#include <mysql.h>

using namespace vkp;

namespace {

const QString kDef = QStringLiteral("pstatus;int;;@pnodoc;varchar;;@ptotal;double;;@pnote;text;;");

volatile qint64 gSink = 0; // keeps the reads of the values from being optimised away

struct Figures {
    double layerInsert = 0, rawInsert = 0, layerQuery = 0, rawQuery = 0;
};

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

double layerQuery(TKelDatabase *db, const QString &table, int rows)
{
    QElapsedTimer t;
    t.start();
    std::unique_ptr<TKelTable> r(db->GetAll(QStringLiteral("SELECT * FROM ") + table));
    qint64 sum = 0;
    for (; !r->EOF_(); r->Next())
        sum += r->GetFields(1).size() + r->GetFields(2).size();
    const double ms = t.nsecsElapsed() / 1e6;
    gSink += sum;
    if (r->RowCount() != rows)
        std::fprintf(stderr, "query gave %d rows, not %d\n", r->RowCount(), rows);
    return ms;
}

Figures postgres(int rows)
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
    layerQuery(db.get(), QStringLiteral("bench"), rows); // first read after the writes (hint bits, caches)
    f.layerQuery = layerQuery(db.get(), QStringLiteral("bench"), rows);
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
        const QByteArray a = QByteArray::number(i % 5), b = QStringLiteral("FV %1/2024 żółć").arg(i).toUtf8(),
                         d = QByteArray::number(12.5 + i, 'g', 17), e = "Paragon";
        const char *v[] = {a.constData(), b.constData(), d.constData(), e.constData()};
        PGresult *r = PQexecParams(c, "INSERT INTO rawbench (pstatus,pnodoc,ptotal,pnote) values ($1,$2,$3,$4) RETURNING id", 4,
                                   nullptr, v, nullptr, nullptr, 0);
        PQclear(r);
    }
    PQclear(PQexec(c, "COMMIT"));
    f.rawInsert = rows / (t.nsecsElapsed() / 1e9);
    PQclear(PQexec(c, "SELECT * FROM rawbench")); // first read after the writes, as for the layer
    t.restart();
    PGresult *r = PQexec(c, "SELECT * FROM rawbench");
    qint64 sum = 0;
    for (int j = 0; j < PQntuples(r); ++j)
        for (int i = 0; i < PQnfields(r); ++i)
            sum += QString::fromUtf8(PQgetvalue(r, j, i), PQgetlength(r, j, i)).size();
    PQclear(r);
    f.rawQuery = t.nsecsElapsed() / 1e6;
    gSink += sum;
    PQfinish(c);
    return f;
}

Figures mariadb(int rows)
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
    layerQuery(db.get(), QStringLiteral("bench"), rows); // first read after the writes (hint bits, caches)
    f.layerQuery = layerQuery(db.get(), QStringLiteral("bench"), rows);
    db->AlterTable(QStringLiteral("rawbench"), kDef);

    MYSQL *m = mysql_init(nullptr);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const my_bool compress = 1;
    mysql_optionsv(m, MYSQL_OPT_COMPRESS, &compress); // as the layer's connection
    mysql_real_connect(m, "127.0.0.1", s.login.toUtf8().constData(), s.password.toUtf8().constData(),
                       s.database.toUtf8().constData(), s.port, nullptr, 0);
    MYSQL_STMT *st = mysql_stmt_init(m);
    const char *sql = "INSERT INTO rawbench (pstatus,pnodoc,ptotal,pnote) values (?,?,?,?)";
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
    mysql_query(m, "SELECT * FROM rawbench"); // first read after the writes, as for the layer
    mysql_free_result(mysql_store_result(m));
    t.restart();
    mysql_query(m, "SELECT * FROM rawbench");
    MYSQL_RES *r = mysql_store_result(m);
    qint64 sum = 0;
    const unsigned n = mysql_num_fields(r);
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
        const unsigned long *len = mysql_fetch_lengths(r);
        for (unsigned i = 0; i < n; ++i)
            sum += QString::fromUtf8(row[i], qsizetype(len[i])).size();
    }
    mysql_free_result(r);
    f.rawQuery = t.nsecsElapsed() / 1e6;
    gSink += sum;
    mysql_close(m);
    return f;
}

Figures firebird(int rows)
{
    Figures f;
    QTemporaryDir dir;
    qputenv("FIREBIRD_LOCK", QFile::encodeName(dir.filePath(QStringLiteral("lock"))));
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateFirebird(dir.filePath(QStringLiteral("bench.fdb"))));
    f.layerInsert = layerInserts(db.get(), QStringLiteral("bench"), rows);
    layerQuery(db.get(), QStringLiteral("bench"), rows); // first read after the writes (hint bits, caches)
    f.layerQuery = layerQuery(db.get(), QStringLiteral("bench"), rows);
    return f;
}

void print(const char *engine, const Figures &f)
{
    if (f.layerInsert <= 0)
        return;
    std::printf("%-11s row writer %8.0f inserts/s", engine, f.layerInsert);
    if (f.rawInsert > 0)
        std::printf("  raw client %8.0f/s  (raw/layer %.2f)", f.rawInsert, f.rawInsert / f.layerInsert);
    std::printf("\n%-11s 10k-row query %7.1f ms", "", f.layerQuery);
    if (f.rawQuery > 0)
        std::printf("  raw client %7.1f ms  (layer/raw %.2f)", f.rawQuery, f.layerQuery / f.rawQuery);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(100, atoi(argv[1])) : 10000;
    std::printf("%d rows in one transaction, then SELECT * of them\n", rows);
    print("PostgreSQL", postgres(rows));
    print("MariaDB", mariadb(rows));
    print("Firebird", firebird(rows));
    return 0;
}
