/*
 * Runs SQL on MySQL or MariaDB servers through the MariaDB C client and builds this dialect's SQL
 * fragments. MyDriver owns one MYSQL handle and a cache of prepared statements keyed by SQL text.
 * exec sends statements without values as text through execText, and statements with values
 * through statement, MyParams and fetchStatement. Both paths turn each returned value into a
 * TKelResultSet cell through kindOf and storeCell. A client error that signals a dropped link sets
 * fLost, and ensureLink reconnects once before the next statement. MyRun steps a statement through
 * the same exec without fetching rows.
 */
#include "foundation/database/kelmariadb.h"

#include "foundation/database/dbhelpers.h"
#include "foundation/database/kelcache.h"
#include "foundation/database/keldatabase.h"
#include "foundation/database/kelsqltext.h"
#include "foundation/utils/exception.h"

#include <QHash>

#include <mysql.h>
#include <errmsg.h>

namespace vkp {

namespace {

// Character set number that, together with a long field type, marks a column as holding bytes
// rather than text (see isBinary).
constexpr unsigned kBinaryCharset = 63;

bool isIntType(enum_field_types t)
{
    return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_LONGLONG ||
           t == MYSQL_TYPE_INT24 || t == MYSQL_TYPE_YEAR;
}

bool isFloatType(enum_field_types t)
{
    return t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE || t == MYSQL_TYPE_DECIMAL || t == MYSQL_TYPE_NEWDECIMAL;
}

// Covers both the blob family and the string types, so isBinary and the fetch buffer sizing treat
// long text and long binary columns alike.
bool isLongType(enum_field_types t)
{
    return t == MYSQL_TYPE_BLOB || t == MYSQL_TYPE_TINY_BLOB || t == MYSQL_TYPE_MEDIUM_BLOB || t == MYSQL_TYPE_LONG_BLOB ||
           t == MYSQL_TYPE_STRING || t == MYSQL_TYPE_VAR_STRING || t == MYSQL_TYPE_VARCHAR || t == MYSQL_TYPE_JSON ||
           t == MYSQL_TYPE_GEOMETRY;
}

bool isBinary(const MYSQL_FIELD &f) { return f.charsetnr == kBinaryCharset && isLongType(f.type); }

// Order matters: a blob type with the binary character set is caught as Blob before the blob-type
// test below, so only text blobs become Memo. Binary string types also become Blob, while
// non-binary CHAR and VARCHAR fall to Other.
TKelColumnKind kindOf(const MYSQL_FIELD &f)
{
    if (isIntType(f.type))
        return TKelColumnKind::Integer;
    if (isFloatType(f.type))
        return TKelColumnKind::Float;
    if (isBinary(f))
        return TKelColumnKind::Blob;
    if (f.type == MYSQL_TYPE_BLOB || f.type == MYSQL_TYPE_MEDIUM_BLOB || f.type == MYSQL_TYPE_LONG_BLOB ||
        f.type == MYSQL_TYPE_TINY_BLOB)
        return TKelColumnKind::Memo;
    return TKelColumnKind::Other;
}

// Stores one value of a result row; a null stays a null cell. With
// `inPlace` the texts stay where the client holds them (a stored result kept
// alive with the rows); otherwise they are copied.
void storeCell(TKelResultSet &out, int col, const MYSQL_FIELD &f, const char *p, unsigned long len, bool inPlace)
{
    // Returning without calling a setter is how an SQL NULL is recorded.
    if (!p)
        return;
    const qsizetype n = qsizetype(len);
    // Chooses between pointing at the client's bytes and copying them; only Text, IntText and
    // FloatText pass through here, and binary values never do.
    auto text = [&](TKelCell::Type t) {
        if (inPlace)
            out.setInPlace(col, t, p, n);
        else if (t == TKelCell::Text)
            out.setText(col, p, n);
        else if (t == TKelCell::IntText)
            out.setIntText(col, p, n);
        else
            out.setFloatText(col, p, n);
    };
    // Integer text that dbh::plainWholeText accepts keeps its text form; any other text of an
    // integer column is converted now with dbh::wholeOf. Float columns follow the same pattern.
    if (isIntType(f.type) && dbh::plainWholeText(p, n))
        text(TKelCell::IntText);
    else if (isIntType(f.type))
        out.setInt(col, dbh::wholeOf(p, n));
    else if (isFloatType(f.type) && dbh::plainDecimalText(p, n))
        text(TKelCell::FloatText);
    else if (isFloatType(f.type))
        out.setFloat(col, dbh::doubleOf(p, n));
    else if (isBinary(f))
        out.setBytes(col, p, n);
    else
        text(TKelCell::Text);
}

// For the three dropped-link codes the message is made to mention a lost connection, and the
// prefix is added only when the server's own text lacks that phrase.
QString lostText(unsigned code, const QString &msg)
{
    if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_CONNECTION_ERROR)
        return msg.contains(QLatin1String("Lost connection"), Qt::CaseInsensitive)
                   ? msg
                   : QStringLiteral("Lost connection to the database server: ") + msg;
    return msg;
}

// Values bound to a prepared statement; the bytes live as long as this.
struct MyParams {
    QVector<MYSQL_BIND> binds;
    QVector<QByteArray> data;
    QVector<long long> ints;
    QVector<double> doubles;
    QVector<my_bool> nulls;

    // n is the statement's own parameter count, so extra values in params are ignored and missing
    // ones are bound as NULL. Every vector is resized before any pointer into it is taken, so the
    // buffer and is_null pointers stay valid for the bind.
    explicit MyParams(const TKelBoundValues &params, int n)
    {
        binds.resize(n);
        data.resize(n);
        ints.resize(n);
        doubles.resize(n);
        nulls.resize(n);
        // Zeroing leaves length and is_null as null pointers in the non-null branches, so the
        // client takes buffer_length as the size and treats the value as not null.
        memset(binds.data(), 0, sizeof(MYSQL_BIND) * size_t(n));
        for (int i = 0; i < n; ++i) {
            MYSQL_BIND &b = binds[i];
            const QVariant v = i < params.size() ? params[i].value : QVariant();
            if (v.isNull() || !v.isValid()) {
                nulls[i] = 1;
                b.buffer_type = MYSQL_TYPE_NULL;
                b.is_null = &nulls[i];
                continue;
            }
            switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            // A bool is sent as 0 or 1 in a 64-bit integer.
            case QMetaType::Bool:
                ints[i] = v.toLongLong();
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &ints[i];
                break;
            case QMetaType::Double:
                doubles[i] = v.toDouble();
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &doubles[i];
                break;
            case QMetaType::QByteArray:
                data[i] = v.toByteArray();
                b.buffer_type = MYSQL_TYPE_BLOB;
                b.buffer = data[i].data();
                b.buffer_length = static_cast<unsigned long>(data[i].size());
                break;
            // Any other type is sent as its QString text in UTF-8.
            default:
                data[i] = v.toString().toUtf8();
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = data[i].data();
                b.buffer_length = static_cast<unsigned long>(data[i].size());
            }
        }
    }
};

class MyDriver;

// Holds a raw pointer to its driver, so the driver has to outlive the run. step reuses exec with
// no result set and records only the insert id.
class MyRun : public TKelStatementRun {
public:
    MyRun(MyDriver *d, const QString &sql, const TKelBoundValues &params) : TKelStatementRun(sql, params), fD(d) {}
    bool step(QString &error) override;

private:
    MyDriver *fD;
};

class MyDriver : public TKelDriver {
public:
    ~MyDriver() override { close(); }

    void open(const TKelDatabasesConnection &c) override
    {
        // Any earlier connection and its cached statements are released before the new description
        // is stored.
        close();
        fDesc = c;
        connectNow();
    }

    // Builds a fresh handle from fDesc and throws after closing when the connect fails, leaving
    // fMy null. ensureLink also uses this to reconnect.
    void connectNow()
    {
        fMy = mysql_init(nullptr);
        if (!fMy)
            throw Exception(QStringLiteral("MySQL: out of memory"));
        // The same 15-second limit applies to connecting, reading and writing.
        const unsigned timeout = 15;
        mysql_optionsv(fMy, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        mysql_optionsv(fMy, MYSQL_OPT_READ_TIMEOUT, &timeout);
        mysql_optionsv(fMy, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
        // Asks for utf8mb4 so that text matches the toUtf8/fromUtf8 conversions used throughout
        // the driver.
        mysql_optionsv(fMy, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        const my_bool compress = 1;
        mysql_optionsv(fMy, MYSQL_OPT_COMPRESS, &compress);
        // TLS when the link names a CA certificate: the server is verified
        // against it ("!" asks for encryption without checking the server).
        const QByteArray ca = fDesc.fSSLCaCert.toUtf8(), cert = fDesc.fSSLCert.toUtf8(), key = fDesc.fSSLKey.toUtf8(),
                         cipher = fDesc.fSSLChipherList.toUtf8();
        if (!ca.isEmpty()) {
            const my_bool on = 1;
            mysql_optionsv(fMy, MYSQL_OPT_SSL_ENFORCE, &on);
            // With "!" only encryption is enforced. Otherwise the key, certificate, CA file and
            // cipher list are passed, with an empty key, certificate or cipher list passed as
            // nullptr.
            if (ca != "!") {
                mysql_ssl_set(fMy, key.isEmpty() ? nullptr : key.constData(), cert.isEmpty() ? nullptr : cert.constData(),
                              ca.constData(), nullptr, cipher.isEmpty() ? nullptr : cipher.constData());
                mysql_optionsv(fMy, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
            }
        }
        const QByteArray host = fDesc.fHost.isEmpty() ? QByteArray("127.0.0.1") : fDesc.fHost.toUtf8();
        const QByteArray user = fDesc.fLogin.toUtf8(), pass = fDesc.fPass.toUtf8(), db = fDesc.fDatabase.toUtf8();
        if (!mysql_real_connect(fMy, host.constData(), user.constData(), pass.constData(),
                                db.isEmpty() ? nullptr : db.constData(), unsigned(fDesc.fPort > 0 ? fDesc.fPort : 3306),
                                nullptr, 0)) {
            // The message is copied before close() frees the handle that owns it.
            const QString msg = QString::fromUtf8(mysql_error(fMy));
            close();
            throw Exception(QStringLiteral("MySQL: ") + msg);
        }
        // Housekeeping, never logged; a server that refuses them still works.
        mysql_query(fMy, "SET SESSION binlog_format = 'MIXED'");
        // When the server reports a limit under 64 MiB (67108864 bytes), the global limit is
        // raised. If that fails for a reason other than access denied, 32 MiB is tried instead. A
        // 0 from readMaxPacket skips all of this.
        fMaxPacket = readMaxPacket();
        if (fMaxPacket > 0 && fMaxPacket < 67108864) {
            if (mysql_query(fMy, "SET GLOBAL max_allowed_packet = 67108864") != 0 &&
                !QByteArray(mysql_error(fMy)).toLower().contains("access denied"))
                mysql_query(fMy, "SET GLOBAL max_allowed_packet = 33554432");
        }
        // Reached only after a successful connect, so a reconnect made by ensureLink clears the
        // lost flag here.
        fLost = false;
    }

    // Reads the Value column (index 1) of the SHOW VARIABLES row. A failed query, a missing row or
    // a NULL value gives 0.
    qint64 readMaxPacket()
    {
        qint64 v = 0;
        if (mysql_query(fMy, "SHOW VARIABLES LIKE 'max_allowed_packet'") != 0)
            return 0;
        if (MYSQL_RES *r = mysql_store_result(fMy)) {
            if (MYSQL_ROW row = mysql_fetch_row(r))
                v = row[1] ? QByteArray(row[1]).toLongLong() : 0;
            mysql_free_result(r);
        }
        return v;
    }

    // Statements are closed before the connection they belong to, and the cache is emptied so a
    // later connect starts without stale handles. fLost is left as it is.
    void close() override
    {
        for (MYSQL_STMT *st : std::as_const(fCache))
            mysql_stmt_close(st);
        fCache.clear();
        if (fMy) {
            mysql_close(fMy);
            fMy = nullptr;
        }
    }

    bool connected() const override { return fMy != nullptr; }

    // A connection the server dropped is made again once before the next statement.
    bool ensureLink(QString &error)
    {
        // No handle and no lost flag is a plain error. A live handle is used as it is. A lost link
        // is closed and reconnected once per call.
        if (!fMy && !fLost) {
            error = QStringLiteral("not connected");
            return false;
        }
        if (!fLost)
            return true;
        close();
        try {
            connectNow();
        } catch (const std::exception &e) {
            error = QStringLiteral("Lost connection to the database server: ") + QString::fromUtf8(e.what());
            // The link stays marked lost, so the next statement tries to reconnect again instead
            // of reporting "not connected".
            fMy = nullptr;
            fLost = true;
            return false;
        }
        return true;
    }

    // Every client error passes through here, so any of the three dropped-link codes marks the
    // link lost for ensureLink.
    QString failed(unsigned code, const char *msg)
    {
        if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_CONNECTION_ERROR)
            fLost = true;
        return lostText(code, QString::fromUtf8(msg));
    }

    // Returns the cached statement for the exact SQL text or prepares a new one. On a prepare
    // failure the error goes through failed and the half-made handle is closed.
    MYSQL_STMT *statement(const QString &sql, QString &error)
    {
        if (MYSQL_STMT *st = fCache.value(sql))
            return st;
        MYSQL_STMT *st = mysql_stmt_init(fMy);
        const QByteArray u = sql.toUtf8();
        if (!st || mysql_stmt_prepare(st, u.constData(), static_cast<unsigned long>(u.size())) != 0) {
            error = st ? failed(mysql_stmt_errno(st), mysql_stmt_error(st)) : QStringLiteral("out of memory");
            if (st)
                mysql_stmt_close(st);
            return nullptr;
        }
        // Once 48 statements are cached, all of them are closed and the cache restarts with only
        // the new one.
        if (fCache.size() >= 48) {
            for (MYSQL_STMT *old : std::as_const(fCache))
                mysql_stmt_close(old);
            fCache.clear();
        }
        fCache.insert(sql, st);
        return st;
    }

    // Used after a failure, so the next call with the same text prepares the statement afresh.
    void dropStatement(const QString &sql)
    {
        if (MYSQL_STMT *st = fCache.take(sql))
            mysql_stmt_close(st);
    }

    // Runs one statement. With `out` the rows are fetched into it.
    bool exec(const QString &sql, const TKelBoundValues &params, TKelResultSet *out, qint64 &insertId, QString &error)
    {
        if (!ensureLink(error))
            return false;
        // Without values the text protocol is used, whatever the SQL contains.
        if (params.isEmpty())
            return execText(sql, out, insertId, error);
        MYSQL_STMT *st = statement(sql, error);
        if (!st)
            return false;
        const int n = int(mysql_stmt_param_count(st));
        MyParams p(params, n);
        // Binding is skipped when the statement has no placeholders. A bind or execute failure
        // drops the cached statement.
        if ((n > 0 && mysql_stmt_bind_param(st, p.binds.data()) != 0) || mysql_stmt_execute(st) != 0) {
            error = failed(mysql_stmt_errno(st), mysql_stmt_error(st));
            dropStatement(sql);
            return false;
        }
        insertId = qint64(mysql_stmt_insert_id(st));
        // No metadata means the statement returns no rows (an INSERT, for example), so there is
        // nothing to fetch.
        MYSQL_RES *meta = mysql_stmt_result_metadata(st);
        if (!meta)
            return true;
        // The metadata and the stored rows are freed whatever the outcome; a fetch failure also
        // drops the statement.
        const bool ok = fetchStatement(st, meta, out, error);
        mysql_free_result(meta);
        mysql_stmt_free_result(st);
        if (!ok)
            dropStatement(sql);
        return ok;
    }

    bool execText(const QString &sql, TKelResultSet *out, qint64 &insertId, QString &error)
    {
        const QByteArray u = sql.toUtf8();
        if (mysql_real_query(fMy, u.constData(), static_cast<unsigned long>(u.size())) != 0) {
            error = failed(mysql_errno(fMy), mysql_error(fMy));
            return false;
        }
        MYSQL_RES *r = mysql_store_result(fMy);
        // A null result is an error only when the statement should have produced columns.
        // Otherwise it was a statement without rows, and its insert id is recorded.
        if (!r) {
            if (mysql_field_count(fMy) != 0) {
                error = failed(mysql_errno(fMy), mysql_error(fMy));
                return false;
            }
            insertId = qint64(mysql_insert_id(fMy));
            return true;
        }
        if (out) {
            const unsigned cols = mysql_num_fields(r);
            const MYSQL_FIELD *f = mysql_fetch_fields(r);
            out->kinds.resize(static_cast<int>(cols));
            for (unsigned i = 0; i < cols; ++i) {
                out->columns << QString::fromUtf8(f[i].name);
                out->kinds[int(i)] = kindOf(f[i]);
            }
            out->setWidth(int(cols));
            out->reserveRows(qsizetype(mysql_num_rows(r)));
            while (MYSQL_ROW row = mysql_fetch_row(r)) {
                const unsigned long *len = mysql_fetch_lengths(r);
                out->addRow();
                for (unsigned i = 0; i < cols; ++i) {
                    storeCell(*out, int(i), f[i], row[i], len[i], true);
                    // size adds the raw byte length of every value; a NULL adds 0.
                    out->size += qint64(len[i]);
                }
            }
            out->keep(std::shared_ptr<MYSQL_RES>(r, mysql_free_result)); // the texts are read where it holds them
            return true;
        }
        // Without out the result is still stored and then freed, so no unread rows remain on the
        // connection.
        mysql_free_result(r);
        return true;
    }

    // Stores the whole result on the client, binds one text or byte buffer per column and copies
    // each row into out. When out is null, the rows are still fetched and then discarded.
    bool fetchStatement(MYSQL_STMT *st, MYSQL_RES *meta, TKelResultSet *out, QString &error)
    {
        // Makes mysql_stmt_store_result fill max_length, which sizes the buffers of the long
        // columns below.
        const my_bool update = 1;
        mysql_stmt_attr_set(st, STMT_ATTR_UPDATE_MAX_LENGTH, &update);
        if (mysql_stmt_store_result(st) != 0) {
            error = failed(mysql_stmt_errno(st), mysql_stmt_error(st));
            return false;
        }
        const unsigned cols = mysql_num_fields(meta);
        const MYSQL_FIELD *f = mysql_fetch_fields(meta);
        QVector<MYSQL_BIND> binds(static_cast<int>(cols));
        QVector<QByteArray> bufs(static_cast<int>(cols));
        QVector<unsigned long> lens(static_cast<int>(cols));
        QVector<my_bool> nulls(static_cast<int>(cols)), errs(static_cast<int>(cols));
        memset(binds.data(), 0, sizeof(MYSQL_BIND) * cols);
        if (out) {
            out->kinds.resize(static_cast<int>(cols));
            for (unsigned i = 0; i < cols; ++i) {
                out->columns << QString::fromUtf8(f[i].name);
                out->kinds[int(i)] = kindOf(f[i]);
            }
        }
        for (unsigned i = 0; i < cols; ++i) {
            // Long types get exactly their longest stored value; other types get their declared
            // length but at least 64 bytes, and one byte is added. For example, a column declared
            // with length 11 gets 64 + 1 = 65 bytes.
            const unsigned long size = isLongType(f[i].type) ? f[i].max_length : std::max<unsigned long>(f[i].length, 64);
            bufs[int(i)].resize(qsizetype(size) + 1);
            MYSQL_BIND &b = binds[int(i)];
            // Only binary columns are fetched as BLOB. The client turns every other column,
            // numbers included, into text, which storeCell then parses again.
            b.buffer_type = isBinary(f[i]) ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
            b.buffer = bufs[int(i)].data();
            b.buffer_length = static_cast<unsigned long>(bufs[int(i)].size());
            b.length = &lens[int(i)];
            b.is_null = &nulls[int(i)];
            b.error = &errs[int(i)];
        }
        if (cols > 0 && mysql_stmt_bind_result(st, binds.data()) != 0) {
            error = failed(mysql_stmt_errno(st), mysql_stmt_error(st));
            return false;
        }
        if (out)
            out->setWidth(int(cols));
        QByteArray whole;
        for (;;) {
            const int rc = mysql_stmt_fetch(st);
            if (rc == MYSQL_NO_DATA)
                break;
            // A return of 1 is an error. MYSQL_DATA_TRUNCATED is not treated as one; the length
            // check below handles it per column.
            if (rc == 1) {
                error = failed(mysql_stmt_errno(st), mysql_stmt_error(st));
                return false;
            }
            if (!out)
                continue;
            out->addRow();
            for (unsigned i = 0; i < cols; ++i) {
                if (nulls[int(i)])
                    continue;
                const char *cell = bufs[int(i)].constData();
                unsigned long n = lens[int(i)];
                if (n > binds[int(i)].buffer_length) { // truncated: read the whole value
                    // whole is reused across cells and rows: it is resized to the reported length
                    // plus one, and the column is read again from offset 0.
                    whole.resize(qsizetype(n) + 1);
                    MYSQL_BIND b = binds[int(i)];
                    b.buffer = whole.data();
                    b.buffer_length = static_cast<unsigned long>(whole.size());
                    mysql_stmt_fetch_column(st, &b, i, 0);
                    cell = whole.constData();
                }
                // Copied (inPlace false) because the next fetch overwrites these buffers.
                storeCell(*out, int(i), f[i], cell, n, false);
                out->size += qint64(n);
            }
        }
        return true;
    }

    std::unique_ptr<TKelDriverRun> prepareRun(const QString &sql, const TKelBoundValues &params) override
    {
        return std::make_unique<MyRun>(this, sql, params);
    }

    // out is cleared first, so after a failure it holds no old rows.
    bool query(const QString &sql, const TKelBoundValues &params, TKelResultSet &out, QString &error) override
    {
        out.clear();
        qint64 id = 0;
        return exec(sql, params, &out, id, error);
    }

    // Reads the status flags from the server's last reply. A closed or lost link reports no
    // transaction.
    bool inTransaction() const override
    {
        if (!fMy || fLost)
            return false;
        unsigned int status = 0;
        mariadb_get_infov(fMy, MARIADB_CONNECTION_SERVER_STATUS, &status);
        return (status & SERVER_STATUS_IN_TRANS) != 0;
    }

    qint64 lastInsertRowId() const override { return fMy ? qint64(mysql_insert_id(fMy)) : 0; }

    // Lists only the base tables of the current schema, without views, sorted by name.
    QStringList tableNames(QString &error) override
    {
        return firstColumn(QStringLiteral("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA=DATABASE() "
                                          "AND TABLE_TYPE='BASE TABLE' ORDER BY TABLE_NAME"),
                           error);
    }

    // There is no busy wait to set for this engine, so the call does nothing.
    void setBusyTimeout(int) override {}

    QString encryption() const override
    {
        const char *c = fMy ? mysql_get_ssl_cipher(fMy) : nullptr;
        return c ? QString::fromUtf8(c) : QString();
    }

    MYSQL *fMy = nullptr;

private:
    TKelDatabasesConnection fDesc;
    // Prepared statements keyed by exact SQL text. They are owned here and closed by close, by
    // dropStatement or when the cache is cleared at 48.
    QHash<QString, MYSQL_STMT *> fCache;
    qint64 fMaxPacket = 0;
    // Set by failed on a dropped-link error and cleared by a successful connectNow.
    bool fLost = false;
};

bool MyRun::step(QString &error) { return fD->exec(fSql, fParams, nullptr, fInsertId, error); }

} // namespace

std::unique_ptr<TKelDriver> TKelMySQLDialect::createDriver() const { return std::make_unique<MyDriver>(); }

// Backslashes are doubled and single quotes are doubled, so it's becomes it''s and each backslash
// becomes two.
QString TKelMySQLDialect::addSlashes(const QString &s) const
{
    QString t = s;
    t.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    t.replace(QLatin1Char('\''), QLatin1String("''"));
    return t;
}

// For desc, the first five characters (the word and its space) are replaced, so "desc orders"
// gives "DESCRIBE orders". Kinds other than select pass unchanged, and selects get the LIMIT
// offset,count form: count 10 with offset 20 builds " LIMIT 20,10".
QString TKelMySQLDialect::translate(const QString &sql, const QString &kind, int count, int offset) const
{
    if (kind == QLatin1String("desc"))
        return QStringLiteral("DESCRIBE ") + sql.mid(5).trimmed();
    if (kind != QLatin1String("select"))
        return sql;
    return sqltext::appendLimit(sql, count, offset, [](int c, int o) {
        return QStringLiteral(" LIMIT ") + QString::number(o) + QLatin1Char(',') + QString::number(c);
    });
}

// 3600 gives (DATE_ADD(now(),INTERVAL -3600 SECOND)), the moment one hour before now.
QString TKelMySQLDialect::timeLast(qint64 seconds) const
{
    return QStringLiteral("(DATE_ADD(now(),INTERVAL -") + QString::number(seconds) + QStringLiteral(" SECOND))");
}

QString TKelMySQLDialect::columnTypeSQL(const QStringList &fields, bool doubleAsDecimal) const
{
    return sqltext::columnType(sqltext::Engine::MySQL, fields, doubleAsDecimal,
                               [this](const QString &s) { return quoteText(s); });
}

// A comma means a composite key, for which only the constraint is written. A single name also gets
// its column definition, so id gives "id INT NOT NULL AUTO_INCREMENT,PRIMARY KEY(id),". The
// trailing comma is part of the result.
QString TKelMySQLDialect::keyClause(const QString &key) const
{
    if (key.contains(QLatin1Char(',')))
        return QStringLiteral("PRIMARY KEY(") + key + QStringLiteral("),");
    return key + QStringLiteral(" INT NOT NULL AUTO_INCREMENT,PRIMARY KEY(") + key + QStringLiteral("),");
}

bool TKelMySQLDialect::analyseTable(const QString &table, const QueryFn &q, TKelTableInfoCache &info) const
{
    // The name is checked before it is placed between back quotes in SHOW COLUMNS.
    if (!TKelDatabase::IsIdentifier(table))
        return false;
    TKelResultSet rs;
    if (!q(QStringLiteral("SHOW COLUMNS FROM `") + table + QLatin1Char('`'), rs) || rs.isEmpty())
        return false;
    info.fTable = table.toLower();
    int pkCount = 0;
    QString pk;
    // Field, Type, Null, Key, Default, Extra
    for (int r = 0; r < rs.rowCount(); ++r) {
        const QString name = rs.value(r, 0).toString().toLower();
        QString type = rs.value(r, 1).toString().toLower();
        // Only the text before the first space is kept, and any int, bigint, tinyint or smallint
        // form becomes plain int; "bigint(20) unsigned" gives int.
        const int sp = int(type.indexOf(QLatin1Char(' ')));
        if (sp > 0)
            type = type.left(sp); // "int(11) unsigned"
        if (type.startsWith(QLatin1String("int")) || type.startsWith(QLatin1String("bigint")) ||
            type.startsWith(QLatin1String("tinyint")) || type.startsWith(QLatin1String("smallint")))
            type = QStringLiteral("int");
        info.addField(name, NormalizeType(type));
        // The primary key is recorded only when exactly one column is marked PRI; a composite key
        // leaves fPrimaryKey untouched.
        if (rs.value(r, 3).toString() == QLatin1String("PRI")) {
            ++pkCount;
            pk = name;
        }
    }
    if (pkCount == 1)
        info.fPrimaryKey = pk;
    TKelResultSet fk;
    // A failed foreign-key query is ignored, and the table still counts as analysed.
    if (q(QStringLiteral("SELECT COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA=DATABASE() AND "
                         "REFERENCED_TABLE_NAME IS NOT NULL AND TABLE_NAME=") +
              quoteText(table),
          fk))
        for (int r = 0; r < fk.rowCount(); ++r)
            info.fForegins << fk.value(r, 0).toString().toLower();
    return true;
}

// Builds a BEFORE DELETE trigger named del_ plus name. body goes between BEGIN and END, and a
// semicolon is appended after it.
QString TKelMySQLDialect::createTriggerSQL(const QString &table, const QString &name, const QString &body) const
{
    return QStringLiteral("CREATE TRIGGER del_") + name + QStringLiteral(" BEFORE DELETE ON ") + table +
           QStringLiteral("\r\nFOR EACH ROW BEGIN \r\n") + body + QStringLiteral(";\r\nEND\r\n");
}

// Sets the table's AUTO_INCREMENT counter to value itself.
QStringList TKelMySQLDialect::counterSQL(const QString &table, qint64 value) const
{
    return {QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" AUTO_INCREMENT=") + QString::number(value)};
}

} // namespace vkp
