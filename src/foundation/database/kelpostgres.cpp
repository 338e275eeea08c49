/*
 * Runs SQL on PostgreSQL through libpq and builds this dialect's SQL fragments. PgDriver owns one
 * PGconn. exec sends statements without values through PQexec and statements with values through
 * execPrepared. execPrepared prepares each statement once under a generated name and keeps it in
 * fPrepared. A structure change, a stale-statement error, a reset or the size cap clears that map.
 * query turns a successful PGresult into a TKelResultSet through kindOf and storeCell, and keeps
 * the result alive so text cells can point into it.
 */
#include "foundation/database/kelpostgres.h"

#include "foundation/database/dbhelpers.h"
#include "foundation/database/kelcache.h"
#include "foundation/database/keldatabase.h"
#include "foundation/database/kelsqltext.h"
#include "foundation/utils/exception.h"

#include <QHash>
#include <QRegularExpression>
#include <QVarLengthArray>

#include <libpq-fe.h>

namespace vkp {

namespace {

// Type numbers of the server's built-in types.
enum : Oid { kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
             kMoney = 790, kNumeric = 1700, kText = 25 };

// bool counts as Integer because storeCell stores it as 1 or 0. text is Memo, and any type not
// listed here, such as varchar, is Other.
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

// Drops a leading "ERROR:" and everything from the first newline on: "ERROR:  relation x does not
// exist\nLINE 1: ..." gives "relation x does not exist".
QString cleanError(const char *msg)
{
    QString s = QString::fromUtf8(msg).trimmed();
    if (s.startsWith(QLatin1String("ERROR:")))
        s = s.mid(6).trimmed();
    // Only the first line (the detail lines may repeat the statement).
    const int nl = int(s.indexOf(QLatin1Char('\n')));
    return nl > 0 ? s.left(nl).trimmed() : s;
}

// Notice processor that discards every server notice.
void ignoreNotice(void *, const char *) {}

// Parameters in the form PQexecParams takes; the bytes live as long as this.
struct PgParams {
    QVector<QByteArray> data;
    QVector<const char *> values;
    QVector<int> lengths, formats;
    QVector<Oid> types;

    // Type 0 leaves each parameter's type to the server. Only byte arrays are declared as bytea
    // and sent in binary format (format 1). Numbers go as text: a bool true becomes "1", and a
    // double is written with 17 significant digits.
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
            // A null value pointer is how the prepared call receives SQL NULL.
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
            // Pointers are taken once data[i] is final, and data is not resized afterwards, so
            // they stay valid while this object lives.
            values[i] = data[i].constData();
            lengths[i] = int(data[i].size());
        }
    }
};

// Stores one value of a result row; a null stays a null cell. Texts (and
// numbers kept as their text) stay where the result holds them.
void storeCell(TKelResultSet &out, const PGresult *r, int row, int col, Oid type)
{
    if (PQgetisnull(r, row, col))
        return;
    const char *p = PQgetvalue(r, row, col);
    const int len = PQgetlength(r, row, col);
    switch (type) {
    // Text results give a boolean as t or f.
    case kBool: out.setInt(col, p[0] == 't' ? 1 : 0); break;
    case kInt8:
    case kInt2:
    case kInt4:
    case kOid:
        if (dbh::plainWholeText(p, len))
            out.setInPlace(col, TKelCell::IntText, p, len);
        else
            out.setInt(col, dbh::wholeOf(p, len));
        break;
    case kFloat4:
    case kFloat8:
    case kNumeric:
        if (dbh::plainDecimalText(p, len))
            out.setInPlace(col, TKelCell::FloatText, p, len);
        else
            out.setFloat(col, dbh::doubleOf(p, len));
        break;
    // bytea arrives as escaped text and is unescaped into a copy, so unlike the other cells it
    // never points into the result.
    case kBytea: {
        size_t n = 0;
        unsigned char *b = PQunescapeBytea(reinterpret_cast<const unsigned char *>(p), &n);
        out.setBytes(col, reinterpret_cast<const char *>(b), qsizetype(n));
        PQfreemem(b);
        break;
    }
    default: out.setInPlace(col, TKelCell::Text, p, len);
    }
}

// The class of a failed statement's state code ("0A000": a prepared
// statement's result changed; "26000": no such prepared statement).
bool preparedStale(const PGresult *r)
{
    // A null result gives false.
    const char *state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return state && (qstrcmp(state, "0A000") == 0 || qstrcmp(state, "26000") == 0);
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

    // Keywords and values are built as parallel arrays, each ended by a null entry. v points into
    // vals, which lives until PQconnectdbParams returns.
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
                // A client certificate and key are only sent together, and only in verify-ca mode.
                if (!fDesc.fSSLCert.isEmpty()) {
                    keys << "sslcert" << "sslkey";
                    vals << fDesc.fSSLCert.toUtf8() << fDesc.fSSLKey.toUtf8();
                }
            }
        } else {
            // Without a CA certificate, prefer uses TLS when the server offers it and a plain
            // connection otherwise.
            keys << "sslmode";
            vals << "prefer";
        }
        QVector<const char *> v;
        for (const auto &b : std::as_const(vals))
            v << b.constData();
        keys << nullptr;
        v << nullptr;
        // With 0 for expand_dbname, the database name is taken literally rather than read as a
        // connection string.
        fConn = PQconnectdbParams(keys.constData(), v.constData(), 0);
        if (!fConn || PQstatus(fConn) != CONNECTION_OK) {
            // The message is read before close() frees the connection that owns it.
            const QString msg = fConn ? cleanError(PQerrorMessage(fConn)) : QStringLiteral("out of memory");
            close();
            throw Exception(QStringLiteral("PostgreSQL: ") + msg);
        }
        PQsetNoticeProcessor(fConn, &ignoreNotice, nullptr);
        // The encoding is set again, and the result of that statement is discarded.
        PGresult *r = PQexec(fConn, "SET CLIENT_ENCODING TO 'UTF8'");
        PQclear(r);
    }

    // fPrepared is cleared without DEALLOCATE because PQfinish ends the session.
    void close() override
    {
        fPrepared.clear();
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
        // PQreset reconnects with the original parameters; afterwards the notice processor is set
        // again.
        PQreset(fConn);
        fPrepared.clear(); // a new session has none of them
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
            // Parameters that are given but empty never reach this path.
            r = PQexec(fConn, sql.toUtf8().constData());
            // A change of structure by this connection: the kept statements
            // are made again when next used, so none meets a changed table.
            if (!fPrepared.isEmpty() && changesStructure(sql))
                forgetPrepared();
        } else {
            PgParams p(params);
            r = execPrepared(sql, params, p);
            // Only an idle transaction status allows the retry, so each call runs the statement at
            // most twice.
            if (PQresultStatus(r) == PGRES_FATAL_ERROR && preparedStale(r) &&
                PQtransactionStatus(fConn) == PQTRANS_IDLE) {
                // Outside a transaction nothing was lost: made again, run once more.
                PQclear(r);
                forgetPrepared();
                r = execPrepared(sql, params, p);
            }
        }
        // A null result counts as a fatal error.
        const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY)
            return r;
        if (preparedStale(r))
            forgetPrepared();
        // The result's message is preferred, and the connection's message is used when that one is
        // missing or empty. A broken connection also gets the lost-connection prefix.
        error = cleanError(r ? PQresultErrorMessage(r) : PQerrorMessage(fConn));
        if (error.isEmpty())
            error = cleanError(PQerrorMessage(fConn));
        if (PQstatus(fConn) != CONNECTION_OK)
            error = QStringLiteral("Lost connection to the database server: ") + error;
        // Failed results are freed here; a successful result has to be released by the caller with
        // PQclear.
        PQclear(r);
        return nullptr;
    }

    // Statements with values are prepared once per text (and kinds of value)
    // and kept on the server under a name of their own.
    PGresult *execPrepared(const QString &sql, const TKelBoundValues &params, const PgParams &p)
    {
        // The key is the SQL text, plus a separator and the full type list only when some value
        // has a type; with three values and bytea second it is sql + \x01 + "0,17,0,". Statements
        // whose values all have type 0 share one entry per text.
        QString key = sql;
        for (const Oid t : p.types)
            if (t != 0) {
                key += QLatin1Char('\x01');
                for (const Oid u : p.types)
                    key += QString::number(u) + QLatin1Char(',');
                break;
            }
        auto it = fPrepared.constFind(key);
        if (it == fPrepared.constEnd()) {
            int count = 0;
            // numberPlaceholders gives the text sent to the server and reports how many
            // placeholders it counted. The declared count is capped at the number of values given.
            const QByteArray text = numberPlaceholders(sql, count).toUtf8();
            Prepared s;
            // fPreparedNo is never reset, so every generated name is new for the life of the
            // driver, across resets and forgetPrepared as well.
            s.name = "kel_" + QByteArray::number(++fPreparedNo);
            s.count = int(std::min<qsizetype>(count, params.size()));
            PGresult *r = PQprepare(fConn, s.name.constData(), text.constData(), s.count, p.types.constData());
            // A failed prepare is returned unchanged for exec to report, and nothing is recorded.
            if (PQresultStatus(r) != PGRES_COMMAND_OK)
                return r;
            PQclear(r);
            // When the map already holds kKeptStatements entries, forgetPrepared empties it before
            // the new key is recorded.
            if (fPrepared.size() >= kKeptStatements)
                forgetPrepared();
            it = fPrepared.insert(key, s);
        }
        return PQexecPrepared(fConn, it->name.constData(), it->count, p.values.constData(), p.lengths.constData(),
                              p.formats.constData(), 0);
    }

    // Clears the map and, on a live link, deallocates every prepared statement of the session. On
    // a dead link only the map is cleared.
    void forgetPrepared()
    {
        if (fPrepared.isEmpty())
            return;
        fPrepared.clear();
        if (fConn && PQstatus(fConn) == CONNECTION_OK)
            PQclear(PQexec(fConn, "DEALLOCATE ALL"));
    }

    // Checks only the start of the trimmed text, ignoring case: "  ALTER TABLE t ..." matches, a
    // SELECT does not.
    static bool changesStructure(const QString &sql)
    {
        const QString t = sql.trimmed();
        for (const char *w : {"alter", "drop", "create", "comment", "rename", "truncate", "discard", "deallocate"})
            if (t.startsWith(QLatin1String(w), Qt::CaseInsensitive))
                return true;
        return false;
    }

    std::unique_ptr<TKelDriverRun> prepareRun(const QString &sql, const TKelBoundValues &params) override
    {
        return std::make_unique<PgRun>(this, sql, params);
    }

    // Column types are read once into a local array, so each cell is decoded by its column's type.
    bool query(const QString &sql, const TKelBoundValues &params, TKelResultSet &out, QString &error) override
    {
        out.clear();
        PGresult *r = exec(sql, params, error);
        if (!r)
            return false;
        const int cols = PQnfields(r), rows = PQntuples(r);
        QVarLengthArray<Oid, 32> types(cols);
        out.kinds.resize(cols);
        for (int i = 0; i < cols; ++i) {
            out.columns << QString::fromUtf8(PQfname(r, i));
            types[i] = PQftype(r, i);
            out.kinds[i] = kindOf(types[i]);
        }
        out.setWidth(cols);
        out.reserveRows(rows);
        for (int j = 0; j < rows; ++j) {
            out.addRow();
            for (int i = 0; i < cols; ++i) {
                storeCell(out, r, j, i, types[i]);
                out.size += PQgetlength(r, j, i);
            }
        }
        out.keep(std::shared_ptr<PGresult>(r, PQclear)); // the texts are read where it holds them
        return true;
    }

    bool inTransaction() const override
    {
        // Any non-idle status counts, including a failed transaction that still waits for
        // ROLLBACK.
        return fConn && PQstatus(fConn) == CONNECTION_OK && PQtransactionStatus(fConn) != PQTRANS_IDLE;
    }

    // The last value a sequence gave in this session; 0 when none did. Inside
    // a transaction a savepoint keeps a failed ask from breaking it.
    qint64 lastInsertRowId() const override
    {
        if (!fConn || PQstatus(fConn) != CONNECTION_OK)
            return 0;
        // The savepoint is taken only in an open, healthy transaction. lastval() fails when no
        // sequence value was taken in this session; the rollback to the savepoint then undoes that
        // failure, and 0 is returned.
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

    // Lists only the base tables of the public schema, sorted by name.
    QStringList tableNames(QString &error) override
    {
        return firstColumn(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema='public' "
                                          "AND table_type='BASE TABLE' ORDER BY table_name"),
                           error);
    }

    void setBusyTimeout(int) override {}

    // Empty without TLS; "TLS" when the cipher name cannot be read.
    QString encryption() const override
    {
        if (!fConn || !PQsslInUse(fConn))
            return QString();
        const char *c = PQsslAttribute(fConn, "cipher");
        return c ? QString::fromUtf8(c) : QStringLiteral("TLS");
    }

    PGconn *fConn = nullptr;

private:
    // The server-side name and the parameter count it was prepared with.
    struct Prepared {
        QByteArray name;
        int count = 0;
    };
    static constexpr int kKeptStatements = 64;
    TKelDatabasesConnection fDesc;
    QHash<QString, Prepared> fPrepared;
    int fPreparedNo = 0;
};

// When the result has rows and its first column is a 16-, 32- or 64-bit integer, the first column
// of the last row becomes the insert id; for example, INSERT ... RETURNING id with one row gives
// that id. Otherwise fInsertId keeps its value.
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

// Column names are compared trimmed and lower-cased.
QString columnNameOf(const QVariant &v) { return v.toString().trimmed().toLower(); }

} // namespace

std::unique_ptr<TKelDriver> TKelPostgreSQLDialect::createDriver() const { return std::make_unique<PgDriver>(); }

// Only single quotes are doubled (it's becomes it''s); backslashes are left as they are.
QString TKelPostgreSQLDialect::addSlashes(const QString &s) const
{
    QString t = s;
    t.replace(QLatin1Char('\''), QLatin1String("''"));
    return t;
}

QString TKelPostgreSQLDialect::translate(const QString &sql, const QString &kind, int count, int offset) const
{
    // Matches the whole text "show tables" exactly, in any letter case.
    if (sql.size() == 11 && sql.compare(QLatin1String("show tables"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema='public' AND "
                              "table_type='BASE TABLE'");
    // describe and desc take the table name from sqltext::describedTable, lower-case it and list
    // that table's columns from INFORMATION_SCHEMA.COLUMNS.
    if (kind == QLatin1String("describe") || kind == QLatin1String("desc"))
        return QStringLiteral("select column_name, data_type,character_maximum_length from INFORMATION_SCHEMA.COLUMNS "
                              "where table_name = ") +
               quoteText(sqltext::describedTable(sql).toLower());
    if (kind != QLatin1String("select"))
        return sql;
    // A LIMIT already written in the statement is replaced in place by LIMIT count OFFSET offset.
    // Only when there is none are count and offset appended: 10 and 20 build " LIMIT 10 OFFSET
    // 20".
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
    // 3600 gives (now()-interval '3600 seconds'), the moment one hour before now.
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
    // SERIAL gives a single key column its own sequence; a composite key gets only the constraint,
    // with a trailing comma in both cases.
    return key + QStringLiteral(" SERIAL,PRIMARY KEY(") + key + QStringLiteral("),");
}

bool TKelPostgreSQLDialect::analyseTable(const QString &table, const QueryFn &q, TKelTableInfoCache &info) const
{
    // The lower-cased name is quoted as a string literal, so it appears as a value in the WHERE
    // clauses and never as an identifier.
    const QString t = quoteText(table.toLower());
    TKelResultSet rs;
    if (!q(QStringLiteral("SELECT column_name, data_type, character_maximum_length FROM information_schema.columns "
                          "WHERE table_schema='public' AND table_name=") +
               t + QStringLiteral(" ORDER BY ordinal_position"),
           rs) ||
        rs.isEmpty())
        return false;
    info.fTable = table.toLower();
    for (int r = 0; r < rs.rowCount(); ++r) {
        // Server type names are mapped to this code's names, so "timestamp without time zone"
        // becomes datetime. A maximum length is then appended: character with length 10 gives
        // char(10).
        QString type = rs.value(r, 1).toString().toLower();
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
        const qint64 len = rs.value(r, 2).toLongLong();
        // A length of 0 or less appends nothing.
        if (len > 0)
            type += QLatin1Char('(') + QString::number(len) + QLatin1Char(')');
        info.addField(columnNameOf(rs.value(r, 0)), NormalizeType(type));
    }
    TKelResultSet pk;
    // The primary key is recorded only when exactly one key column comes back.
    if (q(QStringLiteral("SELECT k.column_name FROM information_schema.table_constraints c JOIN "
                         "information_schema.key_column_usage k ON k.constraint_name=c.constraint_name AND "
                         "k.table_schema=c.table_schema WHERE c.table_schema='public' AND c.constraint_type='PRIMARY KEY' "
                         "AND c.table_name=") +
              t,
          pk) &&
        pk.rowCount() == 1)
        info.fPrimaryKey = columnNameOf(pk.value(0, 0));
    TKelResultSet fk;
    // A failed foreign-key query is ignored, and the table still counts as analysed.
    if (q(QStringLiteral("SELECT k.column_name FROM information_schema.table_constraints c JOIN "
                         "information_schema.key_column_usage k ON k.constraint_name=c.constraint_name AND "
                         "k.table_schema=c.table_schema WHERE c.table_schema='public' AND c.constraint_type='FOREIGN KEY' "
                         "AND c.table_name=") +
              t,
          fk))
        for (int r = 0; r < fk.rowCount(); ++r)
            info.fForegins << columnNameOf(fk.value(r, 0));
    return true;
}

QStringList TKelPostgreSQLDialect::counterSQL(const QString &table, qint64 value) const
{
    // Uses the sequence behind the table's id column. false as the third argument makes value
    // itself the next number handed out.
    return {QStringLiteral("SELECT setval(pg_get_serial_sequence(") + quoteText(table) + QStringLiteral(", 'id'), ") +
            QString::number(value) + QStringLiteral(", false)")};
}

QStringList TKelPostgreSQLDialect::rewriteAlter(const QString &sql, bool &handled) const
{
    handled = false;
    sqltext::AlterParts a;
    // Only an ALTER that sqltext::splitAlter accepts with the verb modify is rewritten. Anything
    // else leaves handled false and returns an empty list.
    if (!sqltext::splitAlter(sql, a) || a.verb != QLatin1String("modify"))
        return {};
    handled = true;
    // The rewrite keeps the table, the column and the rest of the clause: ALTER TABLE t ALTER
    // COLUMN c type followed by rest.
    return {QStringLiteral("ALTER TABLE ") + a.table + QStringLiteral(" ALTER COLUMN ") + a.column + QStringLiteral(" type ") +
            a.rest};
}

} // namespace vkp
