/*
 * Runs the application's SQL on an SQLite file through the sqlite3 C library, and holds the SQLite
 * dialect's SQL rewriting, the shared quote escaping and the factory that picks a dialect by
 * protocol name. SQLiteDriver owns the connection and a cache of prepared statements keyed by SQL
 * text: a single most recent "hot" slot plus a hash of up to 48 more. Both query and SQLiteRun
 * follow the same order: take a cached statement or prepare one, bind with bindAll, step, then
 * either give the statement back to the cache or finalize it with drop. Buffers of bound text must
 * outlive the statement until that reset or finalize. Column names and kinds of cached statements
 * are kept in fShapes and checked against the engine on each reuse.
 */
#include "foundation/database/kelsqlite.h"

#include "foundation/database/kelfirebird.h"
#include "foundation/database/kelmariadb.h"
#include "foundation/database/kelpostgres.h"

#include "foundation/database/dbhelpers.h"
#include "foundation/database/kelcache.h"
#include "foundation/database/keldatabase.h"
#include "foundation/utils/exception.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QThread>
#include <QVarLengthArray>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <vector>
#include <utility>

namespace vkp {

QString sqliteQuoteName(const QString &name)
{
    QString n = name;
    n.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

namespace {

// The connection's latest error message, decoded from UTF-8.
QString errText(sqlite3 *db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

// Matches substrings of the upper-cased declared type in a fixed order, so the first hit wins:
// "BIGINT" is Integer, "DOUBLE PRECISION" is Float, "LONGTEXT" is Memo and "VARCHAR(20)" falls
// through to Other.
TKelColumnKind kindOfDecl(const char *decl, int storage)
{
    if (decl) {
        const QByteArray d = QByteArray(decl).toUpper();
        if (d.contains("INT"))
            return TKelColumnKind::Integer;
        if (d.contains("CURRENCY") || d.contains("MONEY"))
            return TKelColumnKind::Currency;
        if (d.contains("DOUBLE") || d.contains("FLOAT") || d.contains("REAL") || d.contains("DECIMAL") ||
            d.contains("NUMERIC"))
            return TKelColumnKind::Float;
        if (d.contains("BLOB") || d.contains("BINARY"))
            return TKelColumnKind::Blob;
        if (d.contains("TEXT") || d.contains("CLOB"))
            return TKelColumnKind::Memo;
        return TKelColumnKind::Other;
    }
    // With no declared type, as for an expression column, the storage class of one value decides;
    // text and NULL both give Other.
    switch (storage) {
    case SQLITE_INTEGER: return TKelColumnKind::Integer;
    case SQLITE_FLOAT: return TKelColumnKind::Float;
    case SQLITE_BLOB: return TKelColumnKind::Blob;
    default: return TKelColumnKind::Other;
    }
}

// UTF-8 of a text with no surrogate pairs (and no lone surrogates), appended
// to `out`, which has room for it; false (nothing written) for any other text.
bool appendPlainUtf8(const QString &s, std::vector<char> &out)
{
    // Each UTF-16 unit outside the surrogate range takes at most 3 bytes of UTF-8, so three bytes
    // per unit is an upper bound.
    const size_t start = out.size();
    out.resize(start + size_t(s.size()) * 3); // within the room kept: no reallocation
    char *o = out.data() + start;
    for (const QChar ch : s) {
        const char16_t c = ch.unicode();
        // Example: U+00E9 takes the two-byte branch and becomes 0xC3 0xA9.
        if (c < 0x80) {
            *o++ = char(c);
        } else if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Drops any bytes already written for this text, so the caller can bind it another
            // way.
            out.resize(start);
            return false;
        } else {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
    }
    // Cuts off the unused part of the three-bytes-per-unit estimate.
    out.resize(size_t(o - out.data()));
    return true;
}

// Binds the values. Plain texts go as UTF-8 written into `texts`, which the
// caller keeps until the statement is reset or finalized (the engine reads
// them in place); other texts and bytes are copied by the engine.
int bindAll(sqlite3_stmt *st, const TKelBoundValues &params, std::vector<char> &texts)
{
    // Only as many values are bound as both the statement and the list have: extra values are
    // ignored, and markers with no value stay unbound.
    const int n = std::min(sqlite3_bind_parameter_count(st), int(params.size()));
    // The kind of each value is read once (a variant answers it through a call).
    int kindsHere[16];
    std::vector<int> kindsMore;
    int *kinds = kindsHere;
    // More than 16 values get a heap array instead of the stack one.
    if (n > 16) {
        kindsMore.resize(size_t(n));
        kinds = kindsMore.data();
    }
    // Sums three bytes per UTF-16 unit of each text value; texts of 10 and 4 units reserve 42
    // bytes.
    size_t room = 0;
    for (int i = 0; i < n; ++i) {
        const QVariant &v = params[i].value;
        kinds[i] = v.isNull() ? QMetaType::UnknownType : v.typeId(); // a null or invalid value binds NULL
        if (kinds[i] == QMetaType::QString)
            room += size_t(static_cast<const QString *>(v.constData())->size()) * 3;
    }
    // Discards the previous call's texts. Callers only bind after the statement that read those
    // texts has been reset or finalized.
    texts.clear();
    texts.reserve(room); // no growth below: the bound pointers stay valid
    for (int i = 0; i < n; ++i) {
        const QVariant &v = params[i].value;
        int rc = SQLITE_OK;
        if (kinds[i] == QMetaType::UnknownType) {
            rc = sqlite3_bind_null(st, i + 1);
        } else {
            switch (kinds[i]) {
            // A LongLong or Double is read straight from the variant's storage. Int, UInt and Bool
            // are converted, so true binds 1.
            case QMetaType::LongLong:
                rc = sqlite3_bind_int64(st, i + 1, *static_cast<const qlonglong *>(v.constData()));
                break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Bool:
                rc = sqlite3_bind_int64(st, i + 1, v.toLongLong());
                break;
            case QMetaType::Double:
                rc = sqlite3_bind_double(st, i + 1, *static_cast<const double *>(v.constData()));
                break;
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                // SQLITE_TRANSIENT makes the engine copy the bytes before `b` goes out of scope at
                // the end of this case.
                rc = sqlite3_bind_blob64(st, i + 1, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
                break;
            }
            case QMetaType::QString: {
                const size_t at = texts.size();
                // SQLITE_STATIC makes the engine read the bytes in place. The pointer stays valid
                // because `texts` was reserved before the loop and never grows past that
                // reservation.
                if (appendPlainUtf8(*static_cast<const QString *>(v.constData()), texts)) {
                    rc = sqlite3_bind_text64(st, i + 1, texts.data() + at, sqlite3_uint64(texts.size() - at),
                                             SQLITE_STATIC, SQLITE_UTF8);
                    break;
                }
                // A text with surrogates was left unwritten by appendPlainUtf8 and is bound by the
                // default case instead.
                [[fallthrough]];
            }
            // Covers texts with surrogates and every other variant type, bound as its toString
            // text in UTF-8 and copied by the engine.
            default: {
                const QByteArray u = v.toString().toUtf8();
                rc = sqlite3_bind_text64(st, i + 1, u.constData(), sqlite3_uint64(u.size()), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
            }
            }
        }
        // The first failing bind stops the loop, and later values stay unbound.
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

class SQLiteDriver;

// Runs a text that may hold several statements by preparing one at a time from fOffset. The cache
// is tried once, before the first statement. A statement stopped by a busy file is kept so the
// next step resumes it.
class SQLiteRun : public TKelDriverRun {
public:
    SQLiteRun(SQLiteDriver *d, const QString &sql, const TKelBoundValues &params);
    ~SQLiteRun() override;
    bool step(QString &error) override;
    qint64 insertId() const override { return fInsertId; }

private:
    // fOffset is the byte offset in fSql of the statement to prepare next, and fNext is where the
    // text after the current statement starts.
    SQLiteDriver *fD;
    QString fText;
    QByteArray fSql; // UTF-8 of fText, made when a statement must be prepared
    TKelBoundValues fParams;
    bool fTriedCache = false;
    bool fAllDone = false;
    int fOffset = 0;
    int fNext = 0;
    sqlite3_stmt *fSt = nullptr;
    std::vector<char> fTexts; // texts bound to fSt, read by the engine in place
    bool fWhole = false; // fSt covers the whole text (may go back to the cache)
    // Whether no transaction was open when the run was created; the destructor uses it to decide
    // on a rollback.
    bool fWasAutocommit = true;
    qint64 fInsertId = 0;
};

// Owns one sqlite3 connection and its statement cache; SQLiteRun reaches fDb and the cache methods
// directly.
class SQLiteDriver : public TKelDriver {
public:
    ~SQLiteDriver() override { close(); }

    // Only an empty key or "@inline" is accepted; any other key throws before a file is touched.
    // The file is created if missing and opened read-write with the full mutex.
    void open(const TKelDatabasesConnection &c) override
    {
        close();
        const QString key = c.fPass;
        if (!key.isEmpty() && key != QLatin1String("@inline"))
            throw Exception(QStringLiteral("Szyfrowanie plików SQLite nie jest dostępne w tej wersji programu."));
        const QByteArray path = c.fDatabase.toUtf8();
        int rc = sqlite3_open_v2(path.constData(), &fDb,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // sqlite3_open_v2 can hand back a handle even when it fails. The message is taken from
            // that handle before close releases it.
            QString msg = fDb ? errText(fDb) : QStringLiteral("unable to open database file");
            close();
            throw Exception(msg);
        }
        // Turns off extended codes so the results compare equal to plain codes such as
        // SQLITE_BUSY.
        sqlite3_extended_result_codes(fDb, 0);
        // The handler receives this driver, so close has to release the connection before the
        // driver goes away, as the destructor does.
        sqlite3_busy_handler(fDb, &SQLiteDriver::busyHandler, this);
        sqlite3_exec(fDb, "PRAGMA read_uncommitted=1; PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
        // A path that is not a database shows only at the first read.
        char *err = nullptr;
        rc = sqlite3_exec(fDb, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &err);
        // SQLITE_BUSY is tolerated: a locked file is still a database.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
            QString msg = err ? QString::fromUtf8(err) : errText(fDb);
            sqlite3_free(err);
            close();
            throw Exception(msg);
        }
        sqlite3_free(err);
    }

    // Finalizes the cached and hot statements before closing the handle. fShapes is cleared
    // because its keys are the addresses of the statements just finalized.
    void close() override
    {
        for (sqlite3_stmt *st : std::as_const(fCache))
            sqlite3_finalize(st);
        fCache.clear();
        if (fHot)
            sqlite3_finalize(std::exchange(fHot, nullptr));
        fHotText.clear();
        fShapes.clear();
        if (fDb) {
            sqlite3_close_v2(fDb);
            fDb = nullptr;
        }
    }

    bool connected() const override { return fDb != nullptr; }

    std::unique_ptr<TKelDriverRun> prepareRun(const QString &sql, const TKelBoundValues &params) override
    {
        return std::make_unique<SQLiteRun>(this, sql, params);
    }

    bool query(const QString &sql, const TKelBoundValues &params, TKelResultSet &out, QString &error) override
    {
        // Cleared first, so every failure returns an empty result.
        out.clear();
        if (!fDb) {
            error = QStringLiteral("not connected");
            return false;
        }
        // A query text met before runs its kept statement again; a new one is
        // prepared and kept when it is one whole statement.
        sqlite3_stmt *st = takeCached(sql);
        // A cached statement was one whole statement when it was stored, so it may be kept again.
        bool keep = st != nullptr;
        int rc;
        if (!st) {
            const QByteArray u = sql.toUtf8();
            const char *tail = nullptr;
            rc = sqlite3_prepare_v2(fDb, u.constData(), int(u.size()), &st, &tail);
            if (rc != SQLITE_OK) {
                error = errText(fDb);
                sqlite3_finalize(st);
                return false;
            }
            // A successful prepare with no statement means the text held only blanks or comments.
            if (!st)
                return true; // empty text
            // Kept only when the rest after the first statement is blank. "SELECT 1;" is kept,
            // while for "SELECT 1; SELECT 2" only the first statement runs and it is finalized
            // afterwards.
            keep = !tail || QByteArray::fromRawData(tail, u.constData() + u.size() - tail).trimmed().isEmpty();
        }
        // Declared here so the bound texts live until giveBack resets the statement or drop
        // finalizes it.
        std::vector<char> texts; // the bound texts, until the statement is reset below
        if (bindAll(st, params, texts) != SQLITE_OK) {
            error = errText(fDb);
            drop(st);
            return false;
        }
        // The columns are read after the first step: a kept statement whose
        // table changed since is prepared again by that step. The names and
        // kinds of a kept statement are made once and checked each time.
        rc = sqlite3_step(st);
        // The column count is taken after the first step, because that step may re-prepare a
        // cached statement.
        const int n = sqlite3_column_count(st);
        // For a statement that is not kept, the shape lives in fScratch and is overwritten by the
        // next shapeOf call, so it is copied into `out` right away.
        const Shape &shape = shapeOf(st, n, keep);
        out.columns = shape.columns;
        out.kinds = shape.kinds;
        out.setWidth(n);
        // Columns with a declared type already have their kind. Other columns take the kind of
        // their first non-NULL value, so count(*) becomes Integer on the first row.
        QVarLengthArray<bool, 32> kindKnown(n);
        for (int i = 0; i < n; ++i)
            kindKnown[i] = shape.decls[i].has_value();
        for (; rc == SQLITE_ROW; rc = sqlite3_step(st)) {
            out.addRow();
            for (int i = 0; i < n; ++i) {
                const int t = sqlite3_column_type(st, i);
                switch (t) {
                // `size` adds 8 bytes per number and the byte length of each text or blob; NULL
                // adds nothing.
                case SQLITE_INTEGER: out.setInt(i, qint64(sqlite3_column_int64(st, i))); out.size += 8; break;
                case SQLITE_FLOAT: out.setFloat(i, sqlite3_column_double(st, i)); out.size += 8; break;
                case SQLITE_TEXT: {
                    // The engine's pointer holds only until the next step on this statement, so
                    // the text is handed over within the same row.
                    const char *p = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
                    const int len = sqlite3_column_bytes(st, i);
                    out.setText(i, p, len);
                    out.size += len;
                    break;
                }
                case SQLITE_BLOB: {
                    const char *p = static_cast<const char *>(sqlite3_column_blob(st, i));
                    const int len = sqlite3_column_bytes(st, i);
                    out.setBytes(i, p, len);
                    out.size += len;
                    break;
                }
                default: break;
                }
                if (!kindKnown[i] && t != SQLITE_NULL) {
                    out.kinds[i] = kindOfDecl(nullptr, t);
                    kindKnown[i] = true;
                }
            }
        }
        // Any other end code, including SQLITE_BUSY, finalizes the statement even if it was cached
        // and clears the rows already read.
        if (rc != SQLITE_DONE) {
            error = errText(fDb);
            drop(st);
            out.clear();
            return false;
        }
        // A kept statement becomes the hot one; the others are finalized.
        if (keep)
            giveBack(sql, st);
        else
            drop(st);
        return true;
    }

    // Column names and kinds of a statement as the engine describes them now.
    struct Shape {
        QList<QByteArray> names;
        QList<std::optional<QByteArray>> decls;
        QStringList columns;
        QVector<TKelColumnKind> kinds;
    };

    // Returns the stored shape while the engine still reports the same names and declared types;
    // otherwise it rebuilds the shape from the engine. With remember false, the result is valid
    // only until the next call.
    const Shape &shapeOf(sqlite3_stmt *st, int n, bool remember)
    {
        // A difference in any name, in whether a declared type exists, or in its text means the
        // stored shape is stale.
        auto same = [st, n](const Shape &s) {
            if (s.names.size() != n)
                return false;
            for (int i = 0; i < n; ++i) {
                const char *name = sqlite3_column_name(st, i), *decl = sqlite3_column_decltype(st, i);
                if (!name || s.names[i] != name || s.decls[i].has_value() != (decl != nullptr) ||
                    (decl && *s.decls[i] != decl))
                    return false;
            }
            return true;
        };
        auto it = fShapes.find(st);
        if (it != fShapes.end() && same(*it))
            return *it;
        Shape s;
        for (int i = 0; i < n; ++i) {
            const char *name = sqlite3_column_name(st, i), *decl = sqlite3_column_decltype(st, i);
            s.names << QByteArray(name);
            s.columns << QString::fromUtf8(name);
            s.decls << (decl ? std::optional<QByteArray>(QByteArray(decl)) : std::nullopt);
            // A column with no declared type starts as Other, and query refines its kind from its
            // values.
            s.kinds << (decl ? kindOfDecl(decl, SQLITE_NULL) : TKelColumnKind::Other);
        }
        if (!remember) {
            fScratch = std::move(s);
            return fScratch;
        }
        // insert replaces a stale entry for the same statement.
        return *fShapes.insert(st, std::move(s));
    }

    // The shape is removed together with the statement, so a later statement at the same address
    // does not match a stale entry.
    void drop(sqlite3_stmt *st)
    {
        fShapes.remove(st);
        sqlite3_finalize(st);
    }

    // Autocommit off means an explicit transaction is open.
    bool inTransaction() const override { return fDb && sqlite3_get_autocommit(fDb) == 0; }
    qint64 lastInsertRowId() const override { return fDb ? sqlite3_last_insert_rowid(fDb) : 0; }

    QStringList tableNames(QString &error) override
    {
        return firstColumn(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"), error);
    }

    // A negative time-out is clamped to 0, so the busy handler then gives up at once.
    void setBusyTimeout(int ms) override { fBusyTimeout = std::max(0, ms); }
    void setBusyWait(std::function<void(int)> wait) override { fWait = std::move(wait); }

    // The engine's wait on a locked file: pauses of growing length up to the
    // time-out; each pause goes through fWait.
    static int busyHandler(void *self, int count)
    {
        auto *d = static_cast<SQLiteDriver *>(self);
        // Count 0 is the first call of a new wait and restarts the timer.
        if (count == 0)
            d->fBusyTimer.start();
        const qint64 spent = d->fBusyTimer.elapsed();
        // Returning 0 makes the engine give up with SQLITE_BUSY.
        if (spent >= d->fBusyTimeout)
            return 0;
        // Counts of 11 and above reuse the last pause, and each pause is cut to the time left.
        // With a 10000 ms time-out and 9990 ms spent at count 12, the pause is 10 ms instead of
        // 100.
        static const int steps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
        int pause = steps[std::min<int>(count, int(std::size(steps)) - 1)];
        pause = int(std::min<qint64>(pause, d->fBusyTimeout - spent));
        if (d->fWait)
            d->fWait(pause);
        else
            QThread::msleep(pause);
        return 1;
    }

    // Prepared statements kept by text for reuse (the row writer repeats the
    // same few). The one given back last waits in its own place, found by a
    // comparison of texts (usually the same shared text) without hashing.
    sqlite3_stmt *takeCached(const QString &sql)
    {
        // QString copies share data, so equal pointers and sizes identify the same text without
        // comparing characters; the full comparison catches equal texts with separate storage.
        if (fHot && ((fHotText.constData() == sql.constData() && fHotText.size() == sql.size()) || fHotText == sql)) {
            sqlite3_stmt *st = fHot;
            fHot = nullptr;
            return st;
        }
        // take removes the entry, so a statement is in use by one caller at a time; an unknown
        // text gives nullptr.
        return fCache.isEmpty() ? nullptr : fCache.take(sql);
    }
    // Reset and cleared bindings let the next user bind fresh values, and the engine stops reading
    // the caller's text buffer.
    void giveBack(const QString &sql, sqlite3_stmt *st)
    {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        // A hot statement of another text moves to the hash. A hot statement of the same text,
        // which happens when two runs of one text overlap, moves there too, and keep finalizes it
        // if the hash already holds that text.
        if (fHot && fHotText != sql)
            keep(fHotText, fHot);
        else if (fHot)
            keep(sql, std::exchange(fHot, nullptr)); // a second one of the same text
        fHot = st;
        // The string is assigned only when it does not already share data with `sql`.
        if (fHotText.constData() != sql.constData() || fHotText.size() != sql.size())
            fHotText = sql;
    }
    void keep(const QString &sql, sqlite3_stmt *st)
    {
        // The hash holds at most 48 statements and one per text; a statement beyond that is
        // finalized instead.
        if (fCache.size() >= 48 || fCache.contains(sql)) {
            drop(st);
            return;
        }
        fCache.insert(sql, st);
    }

    // Public so SQLiteRun can use the connection.
    sqlite3 *fDb = nullptr;

private:
    QHash<QString, sqlite3_stmt *> fCache;
    sqlite3_stmt *fHot = nullptr;
    QString fHotText;
    QHash<sqlite3_stmt *, Shape> fShapes; // of the kept statements
    Shape fScratch;
    // Busy time-out in milliseconds.
    int fBusyTimeout = 10000;
    QElapsedTimer fBusyTimer;
    std::function<void(int)> fWait;
};

SQLiteRun::SQLiteRun(SQLiteDriver *d, const QString &sql, const TKelBoundValues &params)
    : fD(d), fText(sql), fParams(params)
{
    // Records whether a transaction was already open, before any statement of this run executes.
    fWasAutocommit = d->fDb ? sqlite3_get_autocommit(d->fDb) != 0 : true;
}

SQLiteRun::~SQLiteRun()
{
    // fSt is set only when a step stopped on a busy file or the run was left before its end;
    // otherwise there is nothing to release.
    if (!fSt)
        return;
    sqlite3 *db = fD->fDb;
    fD->drop(fSt);
    // A statement given up while its own commit was pending must not leave a
    // half-done write open for the next statement to commit.
    if (db && fWasAutocommit && sqlite3_get_autocommit(db) == 0)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Runs every remaining statement to its end and returns true when none is left. On failure it
// returns false with the engine's message. Calling it again after any failure other than busy
// prepares the failed statement again.
bool SQLiteRun::step(QString &error)
{
    sqlite3 *db = fD->fDb;
    if (!db) {
        error = QStringLiteral("not connected");
        return false;
    }
    for (;;) {
        if (!fSt) {
            if (fAllDone)
                return true;
            // A cached statement covers the whole text, so finishing it ends the run.
            if (!fTriedCache) {
                fTriedCache = true;
                fSt = fD->takeCached(fText);
                fWhole = fSt != nullptr;
            }
            if (!fSt) {
                // The UTF-8 copy is made only once a statement actually has to be prepared.
                if (fSql.isNull())
                    fSql = fText.toUtf8();
                // The offset has passed the end of the text: every statement has run.
                if (fOffset >= fSql.size())
                    return true;
                const char *tail = nullptr;
                int rc = sqlite3_prepare_v2(db, fSql.constData() + fOffset, int(fSql.size() - fOffset), &fSt, &tail);
                if (rc != SQLITE_OK) {
                    error = errText(db);
                    fD->drop(fSt);
                    fSt = nullptr;
                    return false;
                }
                // For "INSERT ...; DELETE ..." the tail points just after the first ";", where the
                // next prepare starts.
                fNext = tail ? int(tail - fSql.constData()) : int(fSql.size());
                // Cacheable only when the first statement is the whole text, e.g. "UPDATE t SET
                // a=1;  ". It is then given back under the full text.
                fWhole = fOffset == 0 && QByteArray::fromRawData(fSql.constData() + fNext, fSql.size() - fNext)
                                             .trimmed()
                                             .isEmpty();
                if (!fSt) { // only blanks or a comment
                    fOffset = fNext;
                    continue;
                }
            }
            // Every statement of a multi-statement text gets the same values, each starting from
            // marker 1.
            if (bindAll(fSt, fParams, fTexts) != SQLITE_OK) {
                error = errText(db);
                fD->drop(fSt);
                fSt = nullptr;
                return false;
            }
        }
        int rc;
        // Result rows are stepped over and discarded.
        while ((rc = sqlite3_step(fSt)) == SQLITE_ROW) {
        }
        if (rc == SQLITE_DONE) {
            // After a writing statement that reported changes, fInsertId takes the connection's
            // last inserted rowid. Other statements leave it unchanged.
            if (sqlite3_stmt_readonly(fSt) == 0 && sqlite3_changes(db) > 0)
                fInsertId = sqlite3_last_insert_rowid(db);
            if (fWhole) {
                fD->giveBack(fText, fSt);
                fSt = nullptr;
                fAllDone = true;
                return true;
            }
            // Part of a longer text: it is finalized and the next statement starts at fNext.
            fD->drop(fSt);
            fSt = nullptr;
            fOffset = fNext;
            continue;
        }
        error = errText(db);
        if (rc == SQLITE_BUSY)
            return false; // kept: the next step resumes exactly where it stopped
        // fOffset stays on the failed statement.
        fD->drop(fSt);
        fSt = nullptr;
        return false;
    }
}

} // namespace

std::unique_ptr<TKelDriver> TKelSQLiteDialect::createDriver() const { return std::make_unique<SQLiteDriver>(); }

QString TKelSQLiteDialect::translate(const QString &sql, const QString &kind, int count, int offset) const
{
    if (kind == QLatin1String("describe") || kind == QLatin1String("desc")) {
        QString rest = sql.mid(sql.indexOf(QRegularExpression(QStringLiteral("\\s"))) + 1).trimmed();
        // With no whitespace, mid(0) would return the whole text, so the argument is cleared and
        // the parentheses stay empty.
        if (sql.indexOf(QRegularExpression(QStringLiteral("\\s"))) < 0)
            rest.clear();
        return QStringLiteral("PRAGMA table_info (") + rest + QLatin1Char(')');
    }
    // Only the exact text "show tables", in any letter case, is rewritten.
    if (sql.size() == 11 && sql.compare(QLatin1String("show tables"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("SELECT name FROM sqlite_master");
    // A LIMIT is appended to a select only when " limit " is not found after the first character.
    // Count 20 with offset 40 gives " LIMIT 40,20", and count 20 with offset 0 gives " LIMIT 20".
    if (kind == QLatin1String("select") && count + offset > 0) {
        const int pos = sql.toLower().indexOf(QLatin1String(" limit "));
        if (pos <= 0) {
            if (offset < 1 || count < 1)
                return sql + QStringLiteral(" LIMIT ") + QString::number(count);
            return sql + QStringLiteral(" LIMIT ") + QString::number(offset) + QLatin1Char(',') + QString::number(count);
        }
    }
    return sql;
}

QString TKelSQLiteDialect::timeLast(qint64 seconds) const
{
    // Puts in parentheses the number that dbh::toUnix gives for the current time, less `seconds`.
    return QLatin1Char('(') + QString::number(dbh::toUnix(QDateTime::currentDateTime()) - seconds) + QLatin1Char(')');
}

// A plain number from dbh::toUnix, unlike the now() of the PostgreSQL dialect.
QString TKelSQLiteDialect::timeStampNow() const { return QString::number(dbh::toUnix(QDateTime::currentDateTime())); }

// f[1] is the type, f[2] the length and f[3] the default. "varchar(40)" with no length in f[2]
// gives "VARCHAR(40)", and varchar with no length anywhere gives "VARCHAR(150)". The length is
// used only for varchar.
QString TKelSQLiteDialect::columnTypeSQL(const QStringList &f, bool doubleAsDecimal) const
{
    QString type = f.value(1).toLower().trimmed();
    QString len = f.value(2).trimmed();
    const int p = type.indexOf(QLatin1Char('('));
    if (p >= 0) {
        if (len.isEmpty()) {
            len = type.mid(p + 1);
            if (len.endsWith(QLatin1Char(')')))
                len.chop(1);
        }
        type = type.left(p).trimmed();
    }
    if (len.isEmpty())
        len = QStringLiteral("150");
    QString out;
    if (type == QLatin1String("varchar"))
        out = QStringLiteral("varchar(") + len + QLatin1Char(')');
    else if (type == QLatin1String("longblob"))
        out = QStringLiteral("blob");
    else if (type == QLatin1String("longtext"))
        out = QStringLiteral("text");
    else if (doubleAsDecimal && (type == QLatin1String("float") || type == QLatin1String("double")))
        out = QStringLiteral("decimal(10,4)");
    else if (type == QLatin1String("float"))
        out = QStringLiteral("double");
    else
        out = type;
    // Upper-cased before the default is added, so the default keeps its own case.
    out = out.toUpper();
    QString def = f.value(3);
    if (!def.isEmpty()) {
        if (def == QLatin1String("1899-12-30"))
            def = QStringLiteral("1900-12-30");
        static const QStringList quoted = {QStringLiteral("varchar"), QStringLiteral("blob"), QStringLiteral("longblob"),
                                           QStringLiteral("text"),    QStringLiteral("date"), QStringLiteral("datetime")};
        static const QRegularExpression plain(QStringLiteral("^(-?[0-9]+(\\.[0-9]+)?|null|current_timestamp|current_date|current_time)$"),
                                              QRegularExpression::CaseInsensitiveOption);
        // The comparison uses the source type, not the rewritten one. An int with default "0"
        // gives " default 0", a varchar with default "0" gives " default '0'", and an int with
        // default "abc" is quoted too.
        if (quoted.contains(type) || !plain.match(def).hasMatch())
            out += QStringLiteral(" default '") + addSlashes(def) + QLatin1Char('\'');
        else
            out += QStringLiteral(" default ") + def;
    }
    return out;
}

// A key with a comma gives no clause. A single key gives its column definition, with a trailing
// comma so the other columns can follow.
QString TKelSQLiteDialect::keyClause(const QString &key) const
{
    if (key.contains(QLatin1Char(',')))
        return QString();
    return key + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT,");
}

bool TKelSQLiteDialect::analyseTable(const QString &table, const QueryFn &q, TKelTableInfoCache &info) const
{
    TKelResultSet rs;
    if (!q(QStringLiteral("PRAGMA table_info(") + sqliteQuoteName(table) + QLatin1Char(')'), rs))
        return false;
    if (rs.isEmpty())
        return false;
    info.fTable = table.toLower();
    int pkCount = 0;
    QString pk;
    // cid, name, type, notnull, dflt_value, pk
    for (int r = 0; r < rs.rowCount(); ++r) {
        const QString name = rs.value(r, 1).toString().toLower();
        QString type = rs.value(r, 2).toString();
        if (type.trimmed().isEmpty())
            type = QStringLiteral("varchar");
        info.addField(name, NormalizeType(type.section(QLatin1Char(' '), 0, 0)));
        if (rs.value(r, 5).toLongLong() > 0) {
            ++pkCount;
            pk = name;
        }
    }
    // Set only for exactly one key column; a composite key leaves fPrimaryKey unset.
    if (pkCount == 1)
        info.fPrimaryKey = pk;
    TKelResultSet fk;
    if (q(QStringLiteral("PRAGMA foreign_key_list(") + sqliteQuoteName(table) + QLatin1Char(')'), fk)) {
        // id, seq, table, from, to, ...
        for (int r = 0; r < fk.rowCount(); ++r) {
            const QString from = fk.value(r, 3).toString().toLower();
            if (!info.fForegins.contains(from))
                info.fForegins << from;
        }
    }
    return true;
}

// Doubles single quotes, so it's becomes it''s.
QString TKelDialect::addSlashes(const QString &s) const
{
    QString t = s;
    t.replace(QLatin1Char('\''), QLatin1String("''"));
    return t;
}

// Matches exact lower-case names, with "interbase" mapped to Firebird. Any other name gives
// nullptr, which callers have to check.
std::unique_ptr<TKelDialect> TKelDialect::forProtocol(const QString &dbProtocol)
{
    if (dbProtocol == QLatin1String("sqlite"))
        return std::make_unique<TKelSQLiteDialect>();
    if (dbProtocol == QLatin1String("postgresql"))
        return std::make_unique<TKelPostgreSQLDialect>();
    if (dbProtocol == QLatin1String("mysql"))
        return std::make_unique<TKelMySQLDialect>();
    if (dbProtocol == QLatin1String("firebird") || dbProtocol == QLatin1String("interbase"))
        return std::make_unique<TKelFirebirdDialect>();
    return nullptr;
}

} // namespace vkp
