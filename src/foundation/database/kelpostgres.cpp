#include "foundation/database/kelpostgres.h"

#include "foundation/database/dbhelpers.h"
#include "foundation/database/kelcache.h"
#include "foundation/database/keldatabase.h"
#include "foundation/database/kelsqltext.h"
#include "foundation/utils/exception.h"

#include <QRegularExpression>

#include <libpq-fe.h>

namespace vkp {

namespace {

// Type numbers of the server's built-in types.
enum : Oid { kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
             kMoney = 790, kNumeric = 1700, kText = 25 };

TKelColumnKind kindOf(Oid t)
{
    switch (t) {
    case kBool:
    case kInt8:
    case kInt2:
    case kInt4:
    case kOid: return TKelColumnKind::Integer;
    case kFloat4:
    case kFloat8:
    case kNumeric: return TKelColumnKind::Float;
    case kMoney: return TKelColumnKind::Currency;
    case kBytea: return TKelColumnKind::Blob;
    case kText: return TKelColumnKind::Memo;
    default: return TKelColumnKind::Other;
    }
}

QString cleanError(const char *msg)
{
    QString s = QString::fromUtf8(msg).trimmed();
    if (s.startsWith(QLatin1String("ERROR:")))
        s = s.mid(6).trimmed();
    // Only the first line (the detail lines may repeat the statement).
    const int nl = int(s.indexOf(QLatin1Char('\n')));
    return nl > 0 ? s.left(nl).trimmed() : s;
}

void ignoreNotice(void *, const char *) {}

// Parameters in the form PQexecParams takes; the bytes live as long as this.
struct PgParams {
    QVector<QByteArray> data;
    QVector<const char *> values;
    QVector<int> lengths, formats;
    QVector<Oid> types;

    explicit PgParams(const TKelBoundValues &params)
    {
        const int n = int(params.size());
        data.resize(n);
        values.resize(n);
        lengths.resize(n);
        formats.resize(n);
        types.resize(n);
        for (int i = 0; i < n; ++i) {
            const QVariant &v = params[i].value;
            types[i] = 0;
            formats[i] = 0;
            if (v.isNull() || !v.isValid()) {
                values[i] = nullptr;
                lengths[i] = 0;
                continue;
            }
            switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::Bool: data[i] = QByteArray::number(v.toLongLong()); break;
            case QMetaType::Double: data[i] = QByteArray::number(v.toDouble(), 'g', 17); break;
            case QMetaType::QByteArray:
                data[i] = v.toByteArray();
                types[i] = kBytea;
                formats[i] = 1;
                break;
            default: data[i] = v.toString().toUtf8();
            }
            values[i] = data[i].constData();
            lengths[i] = int(data[i].size());
        }
    }
};

QVariant cellOf(const PGresult *r, int row, int col, Oid type)
{
    if (PQgetisnull(r, row, col))
        return QVariant();
    const char *p = PQgetvalue(r, row, col);
    const int len = PQgetlength(r, row, col);
    switch (type) {
    case kBool: return qint64(p[0] == 't' ? 1 : 0);
    case kInt8:
    case kInt2:
    case kInt4:
    case kOid: return QByteArray::fromRawData(p, len).toLongLong();
    case kFloat4:
    case kFloat8:
    case kNumeric: return QByteArray::fromRawData(p, len).toDouble();
    case kBytea: {
        size_t n = 0;
        unsigned char *b = PQunescapeBytea(reinterpret_cast<const unsigned char *>(p), &n);
        QByteArray out(reinterpret_cast<const char *>(b), qsizetype(n));
        PQfreemem(b);
        return out;
    }
    default: return QString::fromUtf8(p, len);
    }
}

class PgDriver;

class PgRun : public TKelStatementRun {
public:
    PgRun(PgDriver *d, const QString &sql, const TKelBoundValues &params) : TKelStatementRun(sql, params), fD(d) {}
    bool step(QString &error) override;

private:
    PgDriver *fD;
};

class PgDriver : public TKelDriver {
public:
    ~PgDriver() override { close(); }

    void open(const TKelDatabasesConnection &c) override
    {
        close();
        fDesc = c;
        connectNow();
    }

    void connectNow()
    {
        const QByteArray host = fDesc.fHost.isEmpty() ? QByteArray("127.0.0.1") : fDesc.fHost.toUtf8();
        const QByteArray port = QByteArray::number(fDesc.fPort > 0 ? fDesc.fPort : 5432);
        const QByteArray user = fDesc.fLogin.toUtf8(), pass = fDesc.fPass.toUtf8(), db = fDesc.fDatabase.toUtf8();
        QVector<const char *> keys{"host", "port", "user", "password", "dbname", "connect_timeout", "client_encoding",
                                   "application_name"};
        QVector<QByteArray> vals{host, port, user, pass, db, "15", "UTF8", "vkpprinter"};
        // TLS when the link names a CA certificate: the server is verified
        // against it ("!" asks for encryption without checking the server).
        if (!fDesc.fSSLCaCert.isEmpty()) {
            keys << "sslmode";
            if (fDesc.fSSLCaCert == QLatin1String("!")) {
                vals << "require";
            } else {
                vals << "verify-ca";
                keys << "sslrootcert";
                vals << fDesc.fSSLCaCert.toUtf8();
                if (!fDesc.fSSLCert.isEmpty()) {
                    keys << "sslcert" << "sslkey";
                    vals << fDesc.fSSLCert.toUtf8() << fDesc.fSSLKey.toUtf8();
                }
            }
        } else {
            keys << "sslmode";
            vals << "prefer";
        }
        QVector<const char *> v;
        for (const auto &b : std::as_const(vals))
            v << b.constData();
        keys << nullptr;
        v << nullptr;
        fConn = PQconnectdbParams(keys.constData(), v.constData(), 0);
        if (!fConn || PQstatus(fConn) != CONNECTION_OK) {
            const QString msg = fConn ? cleanError(PQerrorMessage(fConn)) : QStringLiteral("out of memory");
            close();
            throw Exception(QStringLiteral("PostgreSQL: ") + msg);
        }
        PQsetNoticeProcessor(fConn, &ignoreNotice, nullptr);
        PGresult *r = PQexec(fConn, "SET CLIENT_ENCODING TO 'UTF8'");
        PQclear(r);
    }

    void close() override
    {
        if (fConn) {
            PQfinish(fConn);
            fConn = nullptr;
        }
    }

    bool connected() const override { return fConn != nullptr; }

    // A connection the server dropped is made again once before the next
    // statement (never inside a transaction: that one is lost either way).
    bool ensureLink(QString &error)
    {
        if (!fConn) {
            error = QStringLiteral("not connected");
            return false;
        }
        if (PQstatus(fConn) == CONNECTION_OK)
            return true;
        PQreset(fConn);
        if (PQstatus(fConn) == CONNECTION_OK) {
            PQsetNoticeProcessor(fConn, &ignoreNotice, nullptr);
            return true;
        }
        error = QStringLiteral("Lost connection to the database server: ") + cleanError(PQerrorMessage(fConn));
        return false;
    }

    // Runs one statement; the result is the caller's (nullptr with `error` on failure).
    PGresult *exec(const QString &sql, const TKelBoundValues &params, QString &error)
    {
        if (!ensureLink(error))
            return nullptr;
        PGresult *r;
        if (params.isEmpty()) {
            r = PQexec(fConn, sql.toUtf8().constData());
        } else {
            int count = 0;
            const QByteArray text = numberPlaceholders(sql, count).toUtf8();
            PgParams p(params);
            r = PQexecParams(fConn, text.constData(), int(std::min<qsizetype>(count, params.size())), p.types.constData(),
                             p.values.constData(), p.lengths.constData(), p.formats.constData(), 0);
        }
        const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY)
            return r;
        error = cleanError(r ? PQresultErrorMessage(r) : PQerrorMessage(fConn));
        if (error.isEmpty())
            error = cleanError(PQerrorMessage(fConn));
        if (PQstatus(fConn) != CONNECTION_OK)
            error = QStringLiteral("Lost connection to the database server: ") + error;
        PQclear(r);
        return nullptr;
    }

    std::unique_ptr<TKelDriverRun> prepareRun(const QString &sql, const TKelBoundValues &params) override
    {
        return std::make_unique<PgRun>(this, sql, params);
    }

    bool query(const QString &sql, const TKelBoundValues &params, TKelResultSet &out, QString &error) override
    {
        out = TKelResultSet();
        PGresult *r = exec(sql, params, error);
        if (!r)
            return false;
        const int cols = PQnfields(r), rows = PQntuples(r);
        QVector<Oid> types(cols);
        out.kinds.resize(cols);
        for (int i = 0; i < cols; ++i) {
            out.columns << QString::fromUtf8(PQfname(r, i));
            types[i] = PQftype(r, i);
            out.kinds[i] = kindOf(types[i]);
        }
        out.rows.reserve(rows);
        for (int j = 0; j < rows; ++j) {
            QVector<QVariant> row(cols);
            for (int i = 0; i < cols; ++i) {
                row[i] = cellOf(r, j, i, types[i]);
                out.size += PQgetlength(r, j, i);
            }
            out.rows.append(std::move(row));
        }
        PQclear(r);
        return true;
    }

    bool inTransaction() const override
    {
        return fConn && PQstatus(fConn) == CONNECTION_OK && PQtransactionStatus(fConn) != PQTRANS_IDLE;
    }

    // The last value a sequence gave in this session; 0 when none did. Inside
    // a transaction a savepoint keeps a failed ask from breaking it.
    qint64 lastInsertRowId() const override
    {
        if (!fConn || PQstatus(fConn) != CONNECTION_OK)
            return 0;
        const bool inTx = PQtransactionStatus(fConn) == PQTRANS_INTRANS;
        if (inTx)
            PQclear(PQexec(fConn, "SAVEPOINT kel_lastval"));
        PGresult *r = PQexec(fConn, "SELECT lastval()");
        qint64 id = 0;
        const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        if (ok)
            id = QByteArray(PQgetvalue(r, 0, 0)).toLongLong();
        PQclear(r);
        if (inTx)
            PQclear(PQexec(fConn, ok ? "RELEASE SAVEPOINT kel_lastval" : "ROLLBACK TO SAVEPOINT kel_lastval"));
        return id;
    }

    QStringList tableNames(QString &error) override
    {
        return firstColumn(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema='public' "
                                          "AND table_type='BASE TABLE' ORDER BY table_name"),
                           error);
    }

    void setBusyTimeout(int) override {}

    QString encryption() const override
    {
        if (!fConn || !PQsslInUse(fConn))
            return QString();
        const char *c = PQsslAttribute(fConn, "cipher");
        return c ? QString::fromUtf8(c) : QStringLiteral("TLS");
    }

    PGconn *fConn = nullptr;

private:
    TKelDatabasesConnection fDesc;
};

bool PgRun::step(QString &error)
{
    PGresult *r = fD->exec(fSql, fParams, error);
    if (!r)
        return false;
    // An INSERT ... RETURNING gives the new key as its row.
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0 && !PQgetisnull(r, 0, 0)) {
        const Oid t = PQftype(r, 0);
        if (t == kInt2 || t == kInt4 || t == kInt8)
            fInsertId = QByteArray(PQgetvalue(r, PQntuples(r) - 1, 0)).toLongLong();
    }
    PQclear(r);
    return true;
}

QString columnNameOf(const QVariant &v) { return v.toString().trimmed().toLower(); }

} // namespace

std::unique_ptr<TKelDriver> TKelPostgreSQLDialect::createDriver() const { return std::make_unique<PgDriver>(); }

QString TKelPostgreSQLDialect::addSlashes(const QString &s) const
{
    QString t = s;
    t.replace(QLatin1Char('\''), QLatin1String("''"));
    return t;
}

QString TKelPostgreSQLDialect::translate(const QString &sql, const QString &kind, int count, int offset) const
{
    if (sql.size() == 11 && sql.compare(QLatin1String("show tables"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema='public' AND "
                              "table_type='BASE TABLE'");
    if (kind == QLatin1String("describe") || kind == QLatin1String("desc"))
        return QStringLiteral("select column_name, data_type,character_maximum_length from INFORMATION_SCHEMA.COLUMNS "
                              "where table_name = ") +
               quoteText(sqltext::describedTable(sql).toLower());
    if (kind != QLatin1String("select"))
        return sql;
    const auto lim = sqltext::findLimit(sql);
    if (lim.found)
        return sql.left(lim.start) + QStringLiteral(" LIMIT ") + QString::number(lim.count) + QStringLiteral(" OFFSET ") +
               QString::number(lim.offset) + sql.mid(lim.end);
    return sqltext::appendLimit(sql, count, offset, [](int c, int o) {
        return QStringLiteral(" LIMIT ") + QString::number(c) + QStringLiteral(" OFFSET ") + QString::number(o);
    });
}

QString TKelPostgreSQLDialect::timeLast(qint64 seconds) const
{
    return QStringLiteral("(now()-interval '") + QString::number(seconds) + QStringLiteral(" seconds')");
}

QString TKelPostgreSQLDialect::columnTypeSQL(const QStringList &fields, bool doubleAsDecimal) const
{
    return sqltext::columnType(sqltext::Engine::PostgreSQL, fields, doubleAsDecimal,
                               [this](const QString &s) { return quoteText(s); });
}

QString TKelPostgreSQLDialect::keyClause(const QString &key) const
{
    if (key.contains(QLatin1Char(',')))
        return QStringLiteral("PRIMARY KEY(") + key + QStringLiteral("),");
    return key + QStringLiteral(" SERIAL,PRIMARY KEY(") + key + QStringLiteral("),");
}

bool TKelPostgreSQLDialect::analyseTable(const QString &table, const QueryFn &q, TKelTableInfoCache &info) const
{
    const QString t = quoteText(table.toLower());
    TKelResultSet rs;
    if (!q(QStringLiteral("SELECT column_name, data_type, character_maximum_length FROM information_schema.columns "
                          "WHERE table_schema='public' AND table_name=") +
               t + QStringLiteral(" ORDER BY ordinal_position"),
           rs) ||
        rs.rows.isEmpty())
        return false;
    info.fTable = table.toLower();
    for (const auto &r : std::as_const(rs.rows)) {
        QString type = r.value(1).toString().toLower();
        if (type == QLatin1String("integer") || type == QLatin1String("bigint") || type == QLatin1String("smallint"))
            type = QStringLiteral("int");
        else if (type == QLatin1String("double precision") || type == QLatin1String("real"))
            type = QStringLiteral("double");
        else if (type == QLatin1String("numeric"))
            type = QStringLiteral("decimal");
        else if (type.startsWith(QLatin1String("timestamp")))
            type = QStringLiteral("datetime");
        else if (type == QLatin1String("character"))
            type = QStringLiteral("char");
        const qint64 len = r.value(2).toLongLong();
        if (len > 0)
            type += QLatin1Char('(') + QString::number(len) + QLatin1Char(')');
        info.addField(columnNameOf(r.value(0)), NormalizeType(type));
    }
    TKelResultSet pk;
    if (q(QStringLiteral("SELECT k.column_name FROM information_schema.table_constraints c JOIN "
                         "information_schema.key_column_usage k ON k.constraint_name=c.constraint_name AND "
                         "k.table_schema=c.table_schema WHERE c.table_schema='public' AND c.constraint_type='PRIMARY KEY' "
                         "AND c.table_name=") +
              t,
          pk) &&
        pk.rows.size() == 1)
        info.fPrimaryKey = columnNameOf(pk.rows[0].value(0));
    TKelResultSet fk;
    if (q(QStringLiteral("SELECT k.column_name FROM information_schema.table_constraints c JOIN "
                         "information_schema.key_column_usage k ON k.constraint_name=c.constraint_name AND "
                         "k.table_schema=c.table_schema WHERE c.table_schema='public' AND c.constraint_type='FOREIGN KEY' "
                         "AND c.table_name=") +
              t,
          fk))
        for (const auto &r : std::as_const(fk.rows))
            info.fForegins << columnNameOf(r.value(0));
    return true;
}

QStringList TKelPostgreSQLDialect::counterSQL(const QString &table, qint64 value) const
{
    return {QStringLiteral("SELECT setval(pg_get_serial_sequence(") + quoteText(table) + QStringLiteral(", 'id'), ") +
            QString::number(value) + QStringLiteral(", false)")};
}

QStringList TKelPostgreSQLDialect::rewriteAlter(const QString &sql, bool &handled) const
{
    handled = false;
    sqltext::AlterParts a;
    if (!sqltext::splitAlter(sql, a) || a.verb != QLatin1String("modify"))
        return {};
    handled = true;
    return {QStringLiteral("ALTER TABLE ") + a.table + QStringLiteral(" ALTER COLUMN ") + a.column + QStringLiteral(" type ") +
            a.rest};
}

} // namespace vkp
