/*
 * Connects the database layer to a Firebird engine through its C client API and translates generic
 * SQL into Firebird's dialect. FbDriver holds one attachment, an optional write transaction and a
 * long-lived read-only transaction, and exec routes each statement to one of them. Each statement
 * is prepared through statementFor, run in run and cached in keepStatement. run binds parameters,
 * executes and hands each row to storeRow, which turns every column into a TKelResultSet cell.
 * FbRun defers one exec call to step, and the TKelFirebirdDialect methods rewrite statements,
 * build DDL pieces and read table structure from the system tables.
 */
#include "foundation/database/kelfirebird.h"

#include "foundation/database/kelcache.h"
#include "foundation/database/keldatabase.h"
#include "foundation/database/kelsqltext.h"
#include "foundation/utils/exception.h"

#include <QFileInfo>
#include <QHash>
#include <QVarLengthArray>
#include <QRegularExpression>

#include <cstring>
#include <ibase.h>

namespace vkp {

namespace {

// Collects every message fb_interpret walks out of the status vector and joins them with "; ". It
// falls back to a generic text when the vector yields none.
QString statusText(const ISC_STATUS *status)
{
    QString out;
    char buf[1024];
    const ISC_STATUS *p = status;
    while (fb_interpret(buf, sizeof buf, &p) > 0) {
        if (!out.isEmpty())
            out += QStringLiteral("; ");
        out += QString::fromUtf8(buf);
    }
    return out.isEmpty() ? QStringLiteral("Firebird error") : out;
}

// An XSQLDA with room for n columns.
struct Sqlda {
    // Backing storage for the descriptor, zero-filled; XSQLDA_LENGTH(n) covers the header plus n
    // column entries.
    std::vector<char> mem;
    XSQLDA *da = nullptr;
    explicit Sqlda(int n)
    {
        // At least one entry, so the descriptor is valid even for statements with no columns or
        // parameters. sqln is the capacity, while the engine reports the needed count in sqld.
        n = std::max(n, 1);
        mem.assign(XSQLDA_LENGTH(n), 0);
        da = reinterpret_cast<XSQLDA *>(mem.data());
        da->version = SQLDA_VERSION1;
        da->sqln = short(n);
    }
};

QString timestampText(const ISC_TIMESTAMP &ts)
{
    // tm_year counts from 1900 and tm_mon from 0, hence the adjustments. The result has the
    // «YYYY-MM-DD HH:MM:SS» layout that storeTimestamp slices by position.
    tm t{};
    isc_decode_timestamp(&ts, &t);
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                             t.tm_min, t.tm_sec);
}

class FbDriver;

// A deferred run of one statement. Each step executes it once through the driver with no result
// set, and keeps what a procedure-style statement returns as its insert id.
class FbRun : public TKelDriverRun {
public:
    FbRun(FbDriver *d, const QString &sql, const TKelBoundValues &params) : fD(d), fSql(sql), fParams(params) {}
    bool step(QString &error) override;
    qint64 insertId() const override { return fInsertId; }

private:
    FbDriver *fD;
    QString fSql;
    TKelBoundValues fParams;
    qint64 fInsertId = 0;
};

class FbDriver : public TKelDriver {
public:
    ~FbDriver() override { close(); }

    void open(const TKelDatabasesConnection &c) override
    {
        // Reopening first drops any previous attachment, together with its statements and
        // transactions.
        close();
        const bool embedded = c.fProtocol.toLower() == QLatin1String("firebirdembedded");
        QString path = c.fDatabase;
        // A remote link becomes «host/port:path», using port 3050 unless one is given. Embedded
        // links use the bare file path.
        if (!embedded && !c.fHost.isEmpty())
            path = c.fHost + QLatin1Char('/') + QString::number(c.fPort > 0 ? c.fPort : 3050) + QLatin1Char(':') + path;
        // The embedded engine checks no password; the account is the
        // engine's administrator unless the link names another.
        const QByteArray user = (c.fLogin.isEmpty() ? QStringLiteral("SYSDBA") : c.fLogin).toUtf8();
        const QByteArray pass = c.fPass.toUtf8();
        // A missing embedded file is created first. Single quotes in the path and user are doubled
        // so the CREATE DATABASE literal stays intact. Creation leaves the handle attached, so it
        // is detached here and attached again below with the full parameter block.
        if (embedded && !QFileInfo::exists(path)) {
            QString file = path;
            file.replace(QLatin1Char('\''), QLatin1String("''"));
            QString u = QString::fromUtf8(user);
            u.replace(QLatin1Char('\''), QLatin1String("''"));
            const QByteArray create = (QStringLiteral("CREATE DATABASE '") + file + QStringLiteral("' USER '") + u +
                                       QStringLiteral("' PAGE_SIZE 4096 DEFAULT CHARACTER SET UTF8"))
                                          .toUtf8();
            ISC_STATUS_ARRAY st;
            isc_db_handle db = 0;
            isc_tr_handle tr = 0;
            if (isc_dsql_execute_immediate(st, &db, &tr, 0, create.constData(), SQL_DIALECT_V6, nullptr))
                throw Exception(QStringLiteral("Firebird: ") + statusText(st));
            isc_detach_database(st, &db);
        }
        // Database parameter block: a version byte, then triples of tag, one-byte length and
        // value. Values are cut to 255 bytes because the length field is one byte.
        QByteArray dpb;
        dpb += char(isc_dpb_version1);
        auto add = [&dpb](char tag, const QByteArray &v) {
            dpb += tag;
            dpb += char(v.size());
            dpb += v;
        };
        add(char(isc_dpb_user_name), user.left(255));
        if (!pass.isEmpty())
            add(char(isc_dpb_password), pass.left(255));
        // Asks for a UTF8 connection character set, matching the UTF-8 conversions used for SQL
        // text and values.
        add(char(isc_dpb_lc_ctype), QByteArray("UTF8"));
        const QByteArray p = path.toUtf8();
        ISC_STATUS_ARRAY st;
        if (isc_attach_database(st, short(p.size()), p.constData(), &fDb, short(dpb.size()), dpb.constData())) {
            // Keeps connected() false after a failed attach.
            fDb = 0;
            throw Exception(QStringLiteral("Firebird: ") + statusText(st));
        }
    }

    void close() override
    {
        ISC_STATUS_ARRAY st;
        // Statements are freed and both transactions ended before detaching. The reader is
        // committed and the write transaction rolled back, so no uncommitted change survives
        // close.
        forgetStatements();
        endReader();
        if (fTr) {
            isc_rollback_transaction(st, &fTr);
            fTr = 0;
        }
        if (fDb) {
            isc_detach_database(st, &fDb);
            fDb = 0;
        }
        fExplicit = false;
    }

    bool connected() const override { return fDb != 0; }

    // Starts the write transaction unless one is already open. It is read-committed with record
    // versions, and waits on lock conflicts.
    bool startTr(QString &error)
    {
        if (fTr)
            return true;
        static char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait};
        ISC_STATUS_ARRAY st;
        if (isc_start_transaction(st, &fTr, 1, &fDb, short(sizeof tpb), tpb)) {
            error = statusText(st);
            fTr = 0;
            return false;
        }
        return true;
    }

    bool endTr(bool commit, QString &error)
    {
        if (!fTr)
            return true;
        ISC_STATUS_ARRAY st;
        const bool bad = commit ? isc_commit_transaction(st, &fTr) : isc_rollback_transaction(st, &fTr);
        if (bad) {
            error = statusText(st);
            // A failed commit (Firebird reports DDL errors there) leaves the
            // transaction open: roll it back, so that no later statement runs
            // in it unseen and the failed change is never committed with them.
            if (commit) {
                ISC_STATUS_ARRAY st2;
                isc_rollback_transaction(st2, &fTr);
            }
            // The handle is cleared on every path, so the next startTr opens a fresh transaction.
            fTr = 0;
            return false;
        }
        fTr = 0;
        return true;
    }

    // Creates a blob under the given transaction and writes it in segments of at most 32000 bytes,
    // since a segment length is an unsigned short. id receives the blob id to bind, and an empty
    // array gives an empty blob.
    bool writeBlob(const QByteArray &bytes, isc_tr_handle &tr, ISC_QUAD &id, QString &error)
    {
        ISC_STATUS_ARRAY st;
        isc_blob_handle b = 0;
        if (isc_create_blob2(st, &fDb, &tr, &b, &id, 0, nullptr)) {
            error = statusText(st);
            return false;
        }
        for (qsizetype off = 0; off < bytes.size(); off += 32000) {
            const qsizetype n = std::min<qsizetype>(32000, bytes.size() - off);
            if (isc_put_segment(st, &b, static_cast<unsigned short>(n), bytes.constData() + off)) {
                error = statusText(st);
                // A failed segment discards the partly written blob.
                isc_cancel_blob(st, &b);
                return false;
            }
        }
        if (isc_close_blob(st, &b)) {
            error = statusText(st);
            return false;
        }
        return true;
    }

    // Reads a whole blob one segment at a time. isc_segment marks a segment larger than the
    // buffer, so reading goes on; any other nonzero status stops the loop. If the blob cannot be
    // opened, the result is an empty array with error set.
    QByteArray readBlob(ISC_QUAD id, isc_tr_handle &tr, QString &error)
    {
        ISC_STATUS_ARRAY st;
        isc_blob_handle b = 0;
        QByteArray out;
        if (isc_open_blob2(st, &fDb, &tr, &b, &id, 0, nullptr)) {
            error = statusText(st);
            return out;
        }
        char buf[32000];
        for (;;) {
            unsigned short got = 0;
            const ISC_STATUS r = isc_get_segment(st, &b, &got, sizeof buf, buf);
            if (r != 0 && r != isc_segment)
                break;
            out.append(buf, got);
        }
        isc_close_blob(st, &b);
        return out;
    }

    // A prepared statement kept for its text: the handle, the described
    // output with its buffers, the described input (restored before each
    // binding) and the kind of statement.
    struct Statement {
        isc_stmt_handle h = 0;
        // Room for 20 output columns at first; statementFor enlarges it when a statement has more.
        Sqlda out{20};
        // One input slot at first, grown in the same way.
        Sqlda in{1};
        // Copy of the described input entries. run overwrites type, length and data pointer while
        // binding, and restores them from here on every call.
        std::vector<XSQLVAR> inDescribed;
        // One buffer per output column, pointed to by that column's sqldata, with its null
        // indicator in outNull at the same index.
        std::vector<std::vector<char>> outBuf;
        std::vector<short> outNull;
        int type = 0;
    };

    // Frees the engine handle and then the object; a null pointer is ignored.
    void dropStatement(Statement *s)
    {
        if (!s)
            return;
        ISC_STATUS_ARRAY x;
        if (s->h)
            isc_dsql_free_statement(x, &s->h, DSQL_drop);
        delete s;
    }

    // Frees every kept statement, so that this attachment holds none on a
    // table whose structure is about to change.
    void forgetStatements()
    {
        for (Statement *s : std::as_const(fCache))
            dropStatement(s);
        fCache.clear();
    }

    // The statement for a text: the kept one, or one prepared now under `tr`.
    Statement *statementFor(const QString &sqlIn, isc_tr_handle *tr, QString &error)
    {
        // A kept statement is taken out of the cache while in use, so a forgetStatements during
        // its run cannot free it. keepStatement puts it back afterwards.
        if (Statement *s = fCache.take(sqlIn))
            return s;
        ISC_STATUS_ARRAY st;
        auto *s = new Statement;
        if (isc_dsql_allocate_statement(st, &fDb, &s->h)) {
            error = statusText(st);
            delete s;
            return nullptr;
        }
        const QByteArray sql = sqlIn.toUtf8();
        if (isc_dsql_prepare(st, tr, &s->h, 0, sql.constData(), SQL_DIALECT_V6, s->out.da)) {
            error = statusText(st);
            dropStatement(s);
            return nullptr;
        }
        // The first describe fills only sqln entries. When sqld reports more, the descriptor is
        // enlarged and described again; for example, a 25-column select first reports sqld 25
        // against sqln 20.
        if (s->out.da->sqld > s->out.da->sqln) {
            s->out = Sqlda(s->out.da->sqld);
            isc_dsql_describe(st, &s->h, SQLDA_VERSION1, s->out.da);
        }
        // Input parameters are described the same way, starting from one slot.
        isc_dsql_describe_bind(st, &s->h, SQLDA_VERSION1, s->in.da);
        if (s->in.da->sqld > s->in.da->sqln) {
            s->in = Sqlda(s->in.da->sqld);
            isc_dsql_describe_bind(st, &s->h, SQLDA_VERSION1, s->in.da);
        }
        s->inDescribed.assign(s->in.da->sqlvar, s->in.da->sqlvar + std::max<short>(s->in.da->sqld, 0));
        const int nOut = s->out.da->sqld;
        s->outBuf.resize(size_t(std::max(nOut, 0)));
        s->outNull.assign(size_t(std::max(nOut, 0)), 0);
        for (int i = 0; i < nOut; ++i) {
            XSQLVAR &v = s->out.da->sqlvar[i];
            // VARYING data carries a 2-byte length ahead of the text, and every buffer gets at
            // least 8 bytes plus one. For example, a VARYING column with sqllen 3 needs 5, which
            // is raised to 8, giving 9 bytes.
            int size = v.sqllen;
            if ((v.sqltype & ~1) == SQL_VARYING)
                size += 2;
            s->outBuf[size_t(i)].assign(size_t(std::max(size, 8) + 1), 0);
            v.sqldata = s->outBuf[size_t(i)].data();
            v.sqlind = &s->outNull[size_t(i)];
        }
        // The kind of statement: a query is fetched; an INSERT ... RETURNING gives one row.
        char item = isc_info_sql_stmt_type, info[16];
        isc_dsql_sql_info(st, &s->h, 1, &item, sizeof info, info);
        // The info reply is the item tag, a 2-byte little-endian length, then a value of that
        // length, and isc_vax_integer decodes both. An unexpected reply leaves type 0, which
        // keepStatement does not keep.
        s->type = info[0] == isc_info_sql_stmt_type ? isc_vax_integer(info + 3, short(isc_vax_integer(info + 1, 2))) : 0;
        return s;
    }

    // Keeps a statement for its text when it reads or writes rows; others
    // (structure changes, transaction control) are dropped.
    void keepStatement(const QString &sql, Statement *s)
    {
        const bool rows = s->type == isc_info_sql_stmt_select || s->type == isc_info_sql_stmt_insert ||
                          s->type == isc_info_sql_stmt_update || s->type == isc_info_sql_stmt_delete ||
                          s->type == isc_info_sql_stmt_exec_procedure;
        // If the text is already cached, the incoming statement is dropped and the cached one
        // stays.
        if (!rows || fCache.contains(sql)) {
            dropStatement(s);
            return;
        }
        // When the cache reaches 48 entries, it is emptied as a whole rather than trimmed, and
        // then the new statement goes in.
        if (fCache.size() >= kKeptStatements)
            forgetStatements();
        fCache.insert(sql, s);
    }

    // Reads run outside an explicit transaction go through one read-only,
    // read-committed transaction kept open: each sees every commit made
    // before it, and none has a commit of its own to wait for.
    bool startReader(QString &error)
    {
        if (fReadTr)
            return true;
        static char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait};
        ISC_STATUS_ARRAY st;
        if (isc_start_transaction(st, &fReadTr, 1, &fDb, short(sizeof tpb), tpb)) {
            error = statusText(st);
            fReadTr = 0;
            return false;
        }
        return true;
    }

    // Commits the read transaction and rolls it back if the commit fails; the handle is cleared
    // either way.
    void endReader()
    {
        if (!fReadTr)
            return;
        ISC_STATUS_ARRAY st;
        if (isc_commit_transaction(st, &fReadTr))
            isc_rollback_transaction(st, &fReadTr);
        fReadTr = 0;
    }

    // Runs one statement inside the open transaction (or one of its own).
    bool exec(const QString &sqlIn, const TKelBoundValues &params, TKelResultSet *out, qint64 &insertId, QString &error)
    {
        if (!fDb) {
            error = QStringLiteral("not connected");
            return false;
        }
        // Only the first blank-separated word is compared, so «COMMIT WORK» ends the transaction
        // too.
        const QString word = sqlIn.trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
        if (word == QLatin1String("BEGIN") || word == QLatin1String("COMMIT") || word == QLatin1String("ROLLBACK")) {
            if (word == QLatin1String("BEGIN")) {
                if (!startTr(error))
                    return false;
                // BEGIN on a transaction that is already open only marks it explicit.
                fExplicit = true;
                return true;
            }
            // COMMIT and ROLLBACK clear the explicit flag even when no transaction is open, which
            // endTr then treats as success.
            fExplicit = false;
            return endTr(word == QLatin1String("COMMIT"), error);
        }
        Statement *s = nullptr;
        // With no write transaction, the statement is first prepared under the reader, so selects
        // run there without any commit.
        if (!fTr) {
            if (!startReader(error))
                return false;
            s = statementFor(sqlIn, &fReadTr, error);
            if (!s)
                return false;
            if (s->type == isc_info_sql_stmt_select) {
                const bool ok = run(s, fReadTr, params, out, insertId, error);
                // The statement is kept on success and on any failure other than a read-only
                // refusal, which is what the engine reports when the query tried to write.
                if (ok || !error.contains(QLatin1String("read-only"), Qt::CaseInsensitive)) {
                    keepStatement(sqlIn, s);
                    return ok;
                }
                // A query that writes (a procedure, a generator) runs in a
                // transaction of its own below.
                error.clear();
                // Rows stored before the refusal are dropped so the rerun starts from an empty
                // set.
                if (out)
                    out->clear();
            }
        }
        // own means this call opened the write transaction and must end it: commit on success,
        // rollback on failure. Inside a BEGIN, fTr is already set and nothing is ended here.
        const bool own = !fTr;
        if (!startTr(error)) {
            // A prepared select goes back to the cache even when no write transaction can start.
            if (s)
                keepStatement(sqlIn, s);
            return false;
        }
        // A statement prepared under the reader is reused in the write transaction; only
        // statements not yet prepared are prepared under fTr.
        if (!s)
            s = statementFor(sqlIn, &fTr, error);
        bool ok = false;
        if (s) {
            // A structure change needs the table free: no kept statement and
            // no reading transaction of this attachment may still hold it.
            if (s->type == isc_info_sql_stmt_ddl) {
                forgetStatements();
                endReader();
            }
            ok = run(s, fTr, params, out, insertId, error);
            keepStatement(sqlIn, s);
        }
        if (own) {
            QString e2;
            // A failed commit after a successful run turns the call into a failure with the
            // commit's error. A failed rollback after a failed run keeps the run's error.
            if (!endTr(ok, e2) && ok) {
                error = e2;
                return false;
            }
        }
        return ok;
    }

    // Binds params to the statement's inputs by position and executes it in tr. Any result is
    // stored into out, or converted and discarded when out is null.
    bool run(Statement *s, isc_tr_handle &tr, const TKelBoundValues &params, TKelResultSet *out, qint64 &insertId,
             QString &error)
    {
        ISC_STATUS_ARRAY st;
        // Input values.
        XSQLDA *inDa = s->in.da;
        const int nIn = inDa->sqld;
        // Restores the described inputs, undoing the previous call's binding.
        std::copy(s->inDescribed.begin(), s->inDescribed.end(), inDa->sqlvar);
        const qsizetype n = std::max(nIn, 0);
        // Per-call value storage that the descriptor points into. It must outlive the execute
        // calls below, which is why it lives in this function.
        QVarLengthArray<QByteArray, 8> inData(n);
        QVarLengthArray<short, 8> inNull(n);
        QVarLengthArray<qint64, 8> inInt(n);
        QVarLengthArray<double, 8> inDbl(n);
        QVarLengthArray<ISC_QUAD, 8> inBlob(n);
        for (int i = 0; i < nIn; ++i) {
            XSQLVAR &v = inDa->sqlvar[i];
            // Missing trailing parameters bind as NULL through the invalid kNoValue.
            const QVariant &val = i < params.size() ? params[i].value : kNoValue;
            inNull[i] = 0;
            v.sqlind = &inNull[i];
            const bool blobCol = (v.sqltype & ~1) == SQL_BLOB;
            if (val.isNull() || !val.isValid()) {
                inNull[i] = -1;
                v.sqltype = short(v.sqltype | 1);
                continue;
            }
            // Every bound input is marked nullable so that its indicator, 0 here, is read.
            v.sqltype = short(v.sqltype | 1);
            // For blob columns, the value is first written as a blob in the same transaction, and
            // its id is what gets bound. Byte arrays are written as they are, anything else as
            // UTF-8.
            if (blobCol) {
                const QByteArray bytes = val.typeId() == QMetaType::QByteArray ? val.toByteArray() : val.toString().toUtf8();
                if (!writeBlob(bytes, tr, inBlob[i], error))
                    return false;
                v.sqldata = reinterpret_cast<ISC_SCHAR *>(&inBlob[i]);
                continue;
            }
            // Non-blob values are rebound with their own type instead of the described one.
            // Integers and booleans go as 64-bit, doubles as double and everything else as text,
            // leaving the engine to convert to the column type.
            switch (val.typeId()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::Bool:
                inInt[i] = val.toLongLong();
                v.sqltype = SQL_INT64 + 1;
                v.sqlscale = 0;
                v.sqllen = sizeof(qint64);
                v.sqldata = reinterpret_cast<ISC_SCHAR *>(&inInt[i]);
                break;
            case QMetaType::Double:
                inDbl[i] = val.toDouble();
                v.sqltype = SQL_DOUBLE + 1;
                v.sqlscale = 0;
                v.sqllen = sizeof(double);
                v.sqldata = reinterpret_cast<ISC_SCHAR *>(&inDbl[i]);
                break;
            default: {
                inData[i] = val.typeId() == QMetaType::QByteArray ? val.toByteArray() : val.toString().toUtf8();
                v.sqltype = SQL_TEXT + 1;
                v.sqlsubtype = 0;
                // Text length is capped at 32765 bytes, so a 40000-byte value is bound as its
                // first 32765 bytes.
                v.sqllen = short(std::min<qsizetype>(inData[i].size(), 32765));
                v.sqldata = inData[i].data();
            }
            }
        }
        XSQLDA *outDa = s->out.da;
        const int nOut = outDa->sqld;
        XSQLDA *in = nIn > 0 ? inDa : nullptr;
        // Procedure-style statements return their single row straight from execute2, without a
        // cursor.
        if (s->type == isc_info_sql_stmt_exec_procedure) {
            if (isc_dsql_execute2(st, &tr, &s->h, SQLDA_VERSION1, in, nOut > 0 ? outDa : nullptr)) {
                error = statusText(st);
                return false;
            }
            if (nOut > 0) {
                TKelResultSet one;
                TKelResultSet &rs = out ? *out : one;
                describe(outDa, rs);
                storeRow(outDa, tr, rs, error);
                // The first column of the returned row becomes insertId. It is taken directly when
                // stored as an integer and converted otherwise; a NULL leaves it unchanged.
                const TKelCell *c = rs.cell(rs.rowCount() - 1, 0);
                if (c && c->type == TKelCell::Int)
                    insertId = c->i;
                else if (c && c->type != TKelCell::Null)
                    insertId = rs.value(rs.rowCount() - 1, 0).toLongLong();
            }
            return true;
        }
        if (isc_dsql_execute(st, &tr, &s->h, SQLDA_VERSION1, in)) {
            error = statusText(st);
            return false;
        }
        // Only selects have a cursor to fetch; other statements are done after execute.
        if (s->type != isc_info_sql_stmt_select && s->type != isc_info_sql_stmt_select_for_upd)
            return true;
        if (out)
            describe(outDa, *out);
        ISC_STATUS r;
        TKelResultSet skipped;
        // Fetch returns 0 for each row and 100 at the end; any other value is an error. Without
        // out, each row is still converted into a scratch set cleared every time, so blobs are
        // read but not kept.
        while ((r = isc_dsql_fetch(st, &s->h, SQLDA_VERSION1, outDa)) == 0) {
            if (out) {
                storeRow(outDa, tr, *out, error);
            } else {
                skipped.clear();
                describe(outDa, skipped);
                storeRow(outDa, tr, skipped, error);
            }
        }
        const bool ok = r == 100;
        if (!ok)
            error = statusText(st);
        ISC_STATUS_ARRAY x;
        isc_dsql_free_statement(x, &s->h, DSQL_close); // the cursor, so the statement can run again
        return ok;
    }

    // Fills names and kinds only when the set has no columns yet. Names are the aliases, trimmed
    // and lowercased. Scaled integers count as Float and text blobs (subtype 1) as Memo.
    static void describe(XSQLDA *da, TKelResultSet &out)
    {
        if (!out.columns.isEmpty())
            return;
        for (int i = 0; i < da->sqld; ++i) {
            const XSQLVAR &v = da->sqlvar[i];
            out.columns << QString::fromUtf8(v.aliasname, v.aliasname_length).trimmed().toLower();
            TKelColumnKind k = TKelColumnKind::Other;
            switch (v.sqltype & ~1) {
            case SQL_SHORT:
            case SQL_LONG:
            case SQL_INT64: k = v.sqlscale < 0 ? TKelColumnKind::Float : TKelColumnKind::Integer; break;
            case SQL_BOOLEAN: k = TKelColumnKind::Integer; break;
            case SQL_FLOAT:
            case SQL_DOUBLE: k = TKelColumnKind::Float; break;
            case SQL_BLOB: k = v.sqlsubtype == 1 ? TKelColumnKind::Memo : TKelColumnKind::Blob; break;
            default: break;
            }
            out.kinds << k;
        }
        out.setWidth(da->sqld);
    }

    // A text as the engine gave it, blanks at either end removed (CHAR pads with blanks).
    static void storeTrimmed(TKelResultSet &out, int col, const char *d, int len)
    {
        // Trims ASCII space and the controls from tab through carriage return at both ends, so «
        // abc   » stores «abc».
        int b = 0, e = len;
        while (b < e && (d[b] == ' ' || (d[b] >= '\t' && d[b] <= '\r')))
            ++b;
        while (e > b && (d[e - 1] == ' ' || (d[e - 1] >= '\t' && d[e - 1] <= '\r')))
            --e;
        // When a remaining end byte is non-ASCII, the slice is decoded and trimmed again as
        // Unicode.
        if ((b < e && (static_cast<unsigned char>(d[b]) >= 0x80 || static_cast<unsigned char>(d[e - 1]) >= 0x80))) {
            // Other blanks (no-break space and friends) go as QString::trimmed takes them.
            const QByteArray u = QString::fromUtf8(d + b, e - b).trimmed().toUtf8();
            out.setText(col, u.constData(), u.size());
            return;
        }
        out.setText(col, d + b, e - b);
    }

    static void storeTimestamp(TKelResultSet &out, int col, const ISC_TIMESTAMP &ts, int from, int count)
    {
        // Slices the «YYYY-MM-DD HH:MM:SS» text: date columns take the first 10 characters, time
        // columns take from position 11 to the end, and timestamps keep all of it.
        const QByteArray t = timestampText(ts).toLatin1().mid(from, count);
        out.setText(col, t.constData(), t.size());
    }

    // Appends one row and sets its cells column by column; a NULL column leaves its cell unset.
    // size adds 8 per column, or the byte length of a binary blob, and the total is added to
    // out.size.
    void storeRow(XSQLDA *da, isc_tr_handle &tr, TKelResultSet &out, QString &error)
    {
        out.addRow();
        qint64 size = 0;
        for (int i = 0; i < da->sqld; ++i) {
            const XSQLVAR &v = da->sqlvar[i];
            if ((v.sqltype & 1) && *v.sqlind < 0) {
                size += 8;
                continue;
            }
            const char *d = v.sqldata;
            // Scaled integers become floats: a negative scale divides by ten once per step, so
            // 12345 with scale -2 gives 123.45.
            auto scaled = [&](qint64 n) {
                if (v.sqlscale >= 0) {
                    out.setInt(i, n);
                    return;
                }
                double x = double(n);
                for (int s = v.sqlscale; s < 0; ++s)
                    x /= 10.0;
                out.setFloat(i, x);
            };
            qint64 bytes = 8;
            switch (v.sqltype & ~1) {
            case SQL_TEXT: storeTrimmed(out, i, d, v.sqllen); break;
            case SQL_VARYING: {
                short len;
                // The 2-byte length prefix comes first, and the text follows it.
                memcpy(&len, d, 2);
                out.setText(i, d + 2, len);
                break;
            }
            case SQL_SHORT: { short n; memcpy(&n, d, 2); scaled(n); break; }
            case SQL_LONG: { ISC_LONG n; memcpy(&n, d, 4); scaled(n); break; }
            case SQL_INT64: { ISC_INT64 n; memcpy(&n, d, 8); scaled(n); break; }
            case SQL_BOOLEAN: out.setInt(i, d[0] ? 1 : 0); break;
            case SQL_FLOAT: { float f; memcpy(&f, d, 4); out.setFloat(i, double(f)); break; }
            case SQL_DOUBLE: { double f; memcpy(&f, d, 8); out.setFloat(i, f); break; }
            case SQL_TIMESTAMP: { ISC_TIMESTAMP ts; memcpy(&ts, d, sizeof ts); storeTimestamp(out, i, ts, 0, -1); break; }
            case SQL_TYPE_DATE: {
                // Date-only and time-only values are placed into a zeroed timestamp so the shared
                // formatter can run; the unused half is then cut off.
                ISC_TIMESTAMP ts{};
                memcpy(&ts.timestamp_date, d, sizeof(ISC_DATE));
                storeTimestamp(out, i, ts, 0, 10);
                break;
            }
            case SQL_TYPE_TIME: {
                ISC_TIMESTAMP ts{};
                memcpy(&ts.timestamp_time, d, sizeof(ISC_TIME));
                storeTimestamp(out, i, ts, 11, -1);
                break;
            }
            case SQL_BLOB: {
                ISC_QUAD id;
                memcpy(&id, d, sizeof id);
                // The blob is read under the statement's transaction. Text blobs are stored as
                // text and binary ones as bytes.
                const QByteArray b = readBlob(id, tr, error);
                if (v.sqlsubtype == 1) {
                    out.setText(i, b.constData(), b.size());
                } else {
                    out.setBytes(i, b.constData(), b.size());
                    bytes = b.size();
                }
                break;
            }
            // Any other type is stored as its raw buffer bytes, taken as text.
            default: out.setText(i, d, v.sqllen);
            }
            size += bytes;
        }
        out.size += size;
    }

    // Execution is deferred: the run holds its own copies of the text and parameters and calls
    // exec on each step.
    std::unique_ptr<TKelDriverRun> prepareRun(const QString &sql, const TKelBoundValues &params) override
    {
        return std::make_unique<FbRun>(this, sql, params);
    }

    bool query(const QString &sql, const TKelBoundValues &params, TKelResultSet &out, QString &error) override
    {
        // The result set is cleared first, so rows from an earlier query never mix in.
        out.clear();
        qint64 id = 0;
        return exec(sql, params, &out, id, error);
    }

    // True only between a BEGIN and its COMMIT or ROLLBACK; transactions opened for a single
    // statement do not count.
    bool inTransaction() const override { return fDb && fExplicit && fTr; }
    // Insert ids come from FbRun::insertId, not from here.
    qint64 lastInsertRowId() const override { return 0; }

    QStringList tableNames(QString &error) override
    {
        TKelResultSet rs;
        QStringList names;
        // User tables only: the system flag excludes engine tables and a null view BLR excludes
        // views. Names are trimmed of CHAR padding and lowercased.
        if (query(QStringLiteral("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 AND "
                                 "RDB$VIEW_BLR IS NULL ORDER BY 1"),
                  {}, rs, error))
            for (int r = 0; r < rs.rowCount(); ++r)
                names << rs.value(r, 0).toString().trimmed().toLower();
        return names;
    }

    // Has no effect here; lock waits follow the transactions' wait mode.
    void setBusyTimeout(int) override {}

private:
    static constexpr int kKeptStatements = 48;
    static inline const QVariant kNoValue;
    isc_db_handle fDb = 0;
    isc_tr_handle fTr = 0;
    isc_tr_handle fReadTr = 0;
    bool fExplicit = false;
    QHash<QString, Statement *> fCache;
};

bool FbRun::step(QString &error) { return fD->exec(fSql, fParams, nullptr, fInsertId, error); }

} // namespace

std::unique_ptr<TKelDriver> TKelFirebirdDialect::createDriver() const { return std::make_unique<FbDriver>(); }

// Rewrites generic SQL for Firebird. show tables and describe become system-table queries, and
// selects get FIRST/SKIP in place of a limit.
QString TKelFirebirdDialect::translate(const QString &sql, const QString &kind, int count, int offset) const
{
    // Exact match only; the size check rules out longer texts before the comparison.
    if (sql.size() == 11 && sql.compare(QLatin1String("show tables"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0");
    if (kind == QLatin1String("describe") || kind == QLatin1String("desc"))
        return QStringLiteral("SELECT r.RDB$FIELD_NAME AS field_name, f.RDB$FIELD_TYPE AS field_type, f.RDB$FIELD_LENGTH AS "
                              "field_length FROM RDB$RELATION_FIELDS r JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = "
                              "r.RDB$FIELD_SOURCE WHERE r.RDB$RELATION_NAME = ") +
               quoteText(sqltext::describedTable(sql).toUpper()) + QStringLiteral(" ORDER BY r.RDB$FIELD_POSITION");
    // Other kinds, and texts shorter than the leading «select», pass through unchanged.
    if (kind != QLatin1String("select") || sql.size() < 6)
        return sql;
    const auto lim = sqltext::findLimit(sql);
    // A limit clause found in the text is cut out, and its count and offset are placed right after
    // the first six characters. With count 5 and offset 0, «select a from t limit 5» becomes a
    // select with FIRST 5 SKIP 0 after «select».
    if (lim.found) {
        const QString rest = sql.left(lim.start) + sql.mid(lim.end);
        return rest.left(6) + QStringLiteral(" FIRST ") + QString::number(lim.count) + QStringLiteral(" SKIP ") +
               QString::number(lim.offset) + QLatin1Char(' ') + rest.mid(6);
    }
    // Otherwise the count and offset arguments apply when the text has no « limit » and their sum
    // is positive. Both positive gives FIRST and SKIP, so count 10 and offset 20 gives «select
    // FIRST 10 SKIP 20 ...»; anything else gives only FIRST count.
    if (sql.indexOf(QLatin1String(" limit "), 0, Qt::CaseInsensitive) <= 0 && count + offset > 0) {
        if (offset < 1 || count < 1)
            return sql.left(6) + QStringLiteral(" FIRST ") + QString::number(count) + QLatin1Char(' ') + sql.mid(6);
        return sql.left(6) + QStringLiteral(" FIRST ") + QString::number(count) + QStringLiteral(" SKIP ") +
               QString::number(offset) + QLatin1Char(' ') + sql.mid(6);
    }
    return sql;
}

QString TKelFirebirdDialect::timeLast(qint64 seconds) const
{
    // Seconds become a fraction of a day subtracted from the current timestamp, so 3600 gives
    // CURRENT_TIMESTAMP-3600/86400.0, one twenty-fourth of a day back.
    return QStringLiteral("(CURRENT_TIMESTAMP-") + QString::number(seconds) + QStringLiteral("/86400.0)");
}

QString TKelFirebirdDialect::columnTypeSQL(const QStringList &fields, bool doubleAsDecimal) const
{
    return sqltext::columnType(sqltext::Engine::Firebird, fields, doubleAsDecimal,
                               [this](const QString &s) { return quoteText(s); });
}

// A comma marks a composite key, which is declared only as a constraint; a single key is also
// declared as an INTEGER NOT NULL column. The trailing comma lets more column text follow.
QString TKelFirebirdDialect::keyClause(const QString &key) const
{
    if (key.contains(QLatin1Char(',')))
        return QStringLiteral("PRIMARY KEY(") + key + QStringLiteral("),");
    return key + QStringLiteral(" INTEGER NOT NULL, PRIMARY KEY(") + key + QStringLiteral("),");
}

// Only single-column keys get a «table_id_seq» generator; composite keys get none.
QStringList TKelFirebirdDialect::afterCreateTable(const QString &table, const QString &key) const
{
    if (key.contains(QLatin1Char(',')))
        return {};
    return {QStringLiteral("CREATE GENERATOR ") + table + QStringLiteral("_id_seq")};
}

bool TKelFirebirdDialect::analyseTable(const QString &table, const QueryFn &q, TKelTableInfoCache &info) const
{
    // The system tables compare names in upper case, so the name is uppercased and quoted.
    const QString t = quoteText(table.toUpper());
    TKelResultSet rs;
    // A failed query, or a table with no columns, gives false and leaves info untouched.
    if (!q(QStringLiteral("SELECT r.RDB$FIELD_NAME, f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, f.RDB$FIELD_SCALE, "
                          "f.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS r JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = "
                          "r.RDB$FIELD_SOURCE WHERE r.RDB$RELATION_NAME = ") +
               t + QStringLiteral(" ORDER BY r.RDB$FIELD_POSITION"),
           rs) ||
        rs.isEmpty())
        return false;
    info.fTable = table.toLower();
    for (int r = 0; r < rs.rowCount(); ++r) {
        const int type = int(rs.value(r, 1).toLongLong()), sub = int(rs.value(r, 2).toLongLong()),
                  scale = int(rs.value(r, 3).toLongLong());
        const qint64 chars = rs.value(r, 4).toLongLong();
        QString name;
        // Maps the system field type codes to generic type names as listed. Scaled integers become
        // decimal, text blobs (subtype 1) become text, and unknown codes become varchar.
        switch (type) {
        case 7:
        case 8:
        case 16: name = scale < 0 ? QStringLiteral("decimal") : QStringLiteral("int"); break;
        case 10:
        case 27: name = QStringLiteral("double"); break;
        case 12: name = QStringLiteral("date"); break;
        case 13: name = QStringLiteral("time"); break;
        case 35: name = QStringLiteral("datetime"); break;
        case 37: name = QStringLiteral("varchar(%1)").arg(chars); break;
        case 14: name = QStringLiteral("char(%1)").arg(chars); break;
        case 261: name = sub == 1 ? QStringLiteral("text") : QStringLiteral("blob"); break;
        case 23: name = QStringLiteral("int"); break;
        default: name = QStringLiteral("varchar");
        }
        info.addField(rs.value(r, 0).toString().trimmed().toLower(), NormalizeType(name));
    }
    TKelResultSet pk;
    // The primary key is recorded only when it has exactly one column; a composite or absent key
    // leaves fPrimaryKey as it was.
    if (q(QStringLiteral("SELECT s.RDB$FIELD_NAME FROM RDB$RELATION_CONSTRAINTS c JOIN RDB$INDEX_SEGMENTS s ON "
                         "s.RDB$INDEX_NAME = c.RDB$INDEX_NAME WHERE c.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' AND "
                         "c.RDB$RELATION_NAME = ") +
              t,
          pk) &&
        pk.rowCount() == 1)
        info.fPrimaryKey = pk.value(0, 0).toString().trimmed().toLower();
    return true;
}

// Only «modify» alters are rewritten, as ALTER COLUMN ... TYPE. For any other alter, handled stays
// false and an empty list comes back.
QStringList TKelFirebirdDialect::rewriteAlter(const QString &sql, bool &handled) const
{
    handled = false;
    sqltext::AlterParts a;
    if (!sqltext::splitAlter(sql, a) || a.verb != QLatin1String("modify"))
        return {};
    handled = true;
    QString type = a.rest;
    // A bare double becomes double precision, while one already followed by precision is left
    // alone.
    type.replace(QRegularExpression(QStringLiteral("\\bdouble\\b(?!\\s+precision)"), QRegularExpression::CaseInsensitiveOption),
                 QStringLiteral("double precision"));
    return {QStringLiteral("ALTER TABLE ") + a.table + QStringLiteral(" ALTER COLUMN ") + a.column + QStringLiteral(" TYPE ") + type};
}

} // namespace vkp
