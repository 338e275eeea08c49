#pragma once
// The seam between TKelDatabase and one SQL engine. A dialect answers with SQL
// text (limits, column types, literals, key clauses); a driver runs statements
// and queries. SQLite is built here on its C library; a server engine slots in
// by adding one TKelDialect and one TKelDriver and naming them in
// TKelDialect::forProtocol.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vkp {

class TKelDatabasesConnection;
class TKelTableInfoCache;

// The kinds of a result column, as the reads of TKelTable need them.
enum class TKelColumnKind { Integer, Float, Currency, Blob, Memo, Other };

// One value bound into a statement: a null, a whole number, a double, a text or
// bytes. `decimals` >= 0 renders a double with that many decimals in the
// statement text shown in the log.
struct TKelBoundValue {
    QVariant value;
    int decimals = -1;
    TKelBoundValue() = default;
    TKelBoundValue(QVariant v, int d = -1) : value(std::move(v)), decimals(d) {}
};
using TKelBoundValues = QVector<TKelBoundValue>;

// One value of a query result: a null, a whole number, a double, or text
// (UTF-8) or bytes kept in the result's byte store. A number an engine gave
// as text that reads back as the same text (IntText, FloatText: see
// dbh::plainWholeText, dbh::plainDecimalText) is kept as that text.
struct TKelCell {
    enum Type : quint8 { Null, Int, Float, Text, Bytes, IntText, FloatText };
    Type type = Null;
    bool inPlace = false; // the bytes are the engine's own (`at`), kept alive by the result
    quint32 len = 0;      // bytes of a text or bytes value (every engine's values are smaller)
    union {
        qint64 i = 0;
        double d;
        qint64 off;     // of a text or bytes value in the byte store
        const char *at; // of a value held in place
    };
};

// A complete query result: every row fetched when the query ran. The cells
// sit in one array (row after row) and the text and bytes of all values in
// one byte store, or where the engine's client keeps them for the whole
// result (PostgreSQL, MariaDB: that result is kept alive with this one), so
// filling it makes no allocation per row or per value; values are turned
// into QString/QVariant only when they are read.
class TKelResultSet {
public:
    QStringList columns;
    QVector<TKelColumnKind> kinds;
    qint64 size = 0; // characters/bytes of all values, for the query cache

    int rowCount() const { return fRows; }
    int columnCount() const { return int(columns.size()); }
    bool isEmpty() const { return fRows == 0; }
    // nullptr outside the result.
    const TKelCell *cell(int row, int col) const
    {
        if (row < 0 || row >= fRows || col < 0 || col >= fWidth)
            return nullptr;
        return &fCells[size_t(row) * size_t(fWidth) + size_t(col)];
    }
    // The stored bytes of a text or bytes cell (never null, so an empty text reads as "", not as a null text).
    const char *data(const TKelCell &c) const
    {
        static const char empty = 0;
        if (c.len == 0)
            return &empty;
        return c.inPlace ? c.at : fBytes.data() + c.off;
    }
    // The value as a variant: null QVariant, qint64, double, QString or QByteArray.
    QVariant value(int row, int col) const
    {
        const TKelCell *c = cell(row, col);
        if (!c)
            return QVariant();
        switch (c->type) {
        case TKelCell::Int: return c->i;
        case TKelCell::Float: return c->d;
        case TKelCell::Text: return QString::fromUtf8(data(*c), qsizetype(c->len));
        case TKelCell::Bytes: return QByteArray(data(*c), qsizetype(c->len));
        case TKelCell::IntText: return QByteArray::fromRawData(data(*c), qsizetype(c->len)).toLongLong();
        case TKelCell::FloatText: return QByteArray::fromRawData(data(*c), qsizetype(c->len)).toDouble();
        default: return QVariant();
        }
    }

    // --- filling (drivers) ---
    // Fixes the width of a row (the number of columns) before the first row.
    void setWidth(int n) { fWidth = n; }
    int width() const { return fWidth; }
    void reserveRows(qsizetype n) { fCells.reserve(size_t(n) * size_t(fWidth)); }
    void reserveBytes(qsizetype n) { fBytes.reserve(size_t(n)); }
    // Starts a row of null cells.
    void addRow()
    {
        fCells.resize(fCells.size() + size_t(fWidth));
        ++fRows;
    }
    TKelCell &last(int col) { return fCells[size_t(fRows - 1) * size_t(fWidth) + size_t(col)]; }
    void setInt(int col, qint64 v)
    {
        TKelCell &c = last(col);
        c.type = TKelCell::Int;
        c.i = v;
    }
    void setFloat(int col, double v)
    {
        TKelCell &c = last(col);
        c.type = TKelCell::Float;
        c.d = v;
    }
    void setText(int col, const char *p, qsizetype n) { setStored(col, TKelCell::Text, p, n); }
    void setBytes(int col, const char *p, qsizetype n) { setStored(col, TKelCell::Bytes, p, n); }
    void setIntText(int col, const char *p, qsizetype n) { setStored(col, TKelCell::IntText, p, n); }
    void setFloatText(int col, const char *p, qsizetype n) { setStored(col, TKelCell::FloatText, p, n); }
    // A value left where the engine's client keeps it; `keep` (below) holds that alive.
    void setInPlace(int col, TKelCell::Type t, const char *p, qsizetype n)
    {
        TKelCell &c = last(col);
        c.type = t;
        c.inPlace = true;
        c.at = p;
        c.len = quint32(n);
    }
    // Keeps the engine's result alive as long as this one (and its copies).
    void keep(std::shared_ptr<void> owner) { fKeep = std::move(owner); }
    void clear() { *this = TKelResultSet(); }

private:
    void setStored(int col, TKelCell::Type t, const char *p, qsizetype n)
    {
        TKelCell &c = last(col);
        c.type = t;
        n = std::min<qsizetype>(n, qsizetype(UINT32_MAX));
        c.off = qint64(fBytes.size());
        c.len = quint32(n);
        if (n > 0) {
            if (fBytes.capacity() == 0)
                fBytes.reserve(std::max<size_t>(256, size_t(n)));
            fBytes.insert(fBytes.end(), p, p + n);
        }
    }

    std::vector<TKelCell> fCells;
    std::vector<char> fBytes;
    std::shared_ptr<void> fKeep;
    int fRows = 0;
    int fWidth = 0;
};

// One statement being run through a driver. It survives between attempts so a
// statement interrupted by a busy database is resumed, never run twice.
class TKelDriverRun {
public:
    virtual ~TKelDriverRun() = default;
    // Runs (or resumes) the statement. True on success; false with `error` set.
    virtual bool step(QString &error) = 0;
    // Row id of the last insert of this run (0 when none).
    virtual qint64 insertId() const = 0;
};

// A run of an engine that executes the whole statement in one call: it keeps
// the text and the values for step() and the key the statement gave.
class TKelStatementRun : public TKelDriverRun {
public:
    TKelStatementRun(const QString &sql, const TKelBoundValues &params) : fSql(sql), fParams(params) {}
    qint64 insertId() const override { return fInsertId; }

protected:
    QString fSql;
    TKelBoundValues fParams;
    qint64 fInsertId = 0;
};

class TKelDriver {
public:
    virtual ~TKelDriver() = default;
    // Raises vkp::Exception with the engine's text when the connect fails.
    virtual void open(const TKelDatabasesConnection &c) = 0;
    virtual void close() = 0;
    virtual bool connected() const = 0;
    virtual std::unique_ptr<TKelDriverRun> prepareRun(const QString &sql, const TKelBoundValues &params) = 0;
    // Runs a query and fetches all rows. False with `error` set on failure.
    virtual bool query(const QString &sql, const TKelBoundValues &params, TKelResultSet &out, QString &error) = 0;
    virtual bool inTransaction() const = 0;
    virtual qint64 lastInsertRowId() const = 0;
    virtual QStringList tableNames(QString &error) = 0;
    // How long the engine itself waits on a locked file before reporting it.
    virtual void setBusyTimeout(int ms) = 0;
    // Called for each pause of that wait (milliseconds), so the caller can let
    // other connections of this process run meanwhile. Empty: a plain sleep.
    virtual void setBusyWait(std::function<void(int ms)> wait) { (void)wait; }
    // The TLS cipher of a server connection ("" when plain); for files empty.
    virtual QString encryption() const { return QString(); }

protected:
    // The first column of every row of a query without values (a list of
    // names); empty with `error` set when the query fails.
    QStringList firstColumn(const QString &sql, QString &error)
    {
        TKelResultSet rs;
        QStringList names;
        if (query(sql, {}, rs, error))
            for (int r = 0; r < rs.rowCount(); ++r)
                names << rs.value(r, 0).toString();
        return names;
    }
};

// Statement texts with "?" markers numbered for engines that want "$1", "$2", ...
// ("?" inside quotes, identifiers in double or back quotes and comments is left
// alone). `count` receives the number of markers.
QString numberPlaceholders(const QString &sql, int &count);

// SQL text of one dialect.
class TKelDialect {
public:
    virtual ~TKelDialect() = default;
    virtual QString word() const = 0;
    virtual std::unique_ptr<TKelDriver> createDriver() const = 0;
    // Dialect-specific forms of "show tables", "describe t" and the row limits.
    virtual QString translate(const QString &sql, const QString &kind, int count, int offset) const = 0;
    virtual QString addSlashes(const QString &s) const;
    virtual QString dateLiteral(const QString &text) const { return QLatin1Char('\'') + text + QLatin1Char('\''); }
    virtual QString timeLast(qint64 seconds) const = 0;
    virtual QString timeStampNow() const = 0;
    virtual QString likeCmd() const { return QStringLiteral("LIKE"); }
    // Column type text of one definition entry (fields already padded to four).
    virtual QString columnTypeSQL(const QStringList &fields, bool doubleAsDecimal) const = 0;
    // "<key> INTEGER PRIMARY KEY AUTOINCREMENT," and friends.
    virtual QString keyClause(const QString &key) const = 0;
    virtual QString tableOptions() const { return QString(); }
    virtual bool writesForeignKeys() const { return true; }
    // Global statement lock: engines whose file may be shared by several
    // connections of this process.
    virtual bool usesGlobalLock() const { return false; }
    // Reads the structure of a table through the given query function.
    using QueryFn = std::function<bool(const QString &sql, TKelResultSet &out)>;
    virtual bool analyseTable(const QString &table, const QueryFn &q, TKelTableInfoCache &info) const = 0;

    // A text literal of this dialect ('...' with the dialect's escapes).
    QString quoteText(const QString &s) const { return QLatin1Char('\'') + addSlashes(s) + QLatin1Char('\''); }
    // Starts a transaction.
    virtual QString beginSQL() const { return QStringLiteral("BEGIN"); }
    // The names of the views (one column); empty when the engine has none.
    virtual QString viewListSQL() const { return QString(); }
    // A server reached over the network (remote ping, reconnects).
    virtual bool isServer() const { return false; }
    // The statement a remote ping runs.
    virtual QString pingSQL() const { return QStringLiteral("SELECT 1"); }
    // What the row writer lists for a key it lets the engine make: "null",
    // a sequence call, or "" to leave the key out of the INSERT.
    virtual QString insertKeyValue(const QString &table, const QString &key) const
    {
        (void)table;
        (void)key;
        return QStringLiteral("null");
    }
    // Appended to the row writer's INSERT so the new key comes back as a row.
    virtual QString insertReturning(const QString &key) const
    {
        (void)key;
        return QString();
    }
    // Statements run after CREATE TABLE (sequences the key needs).
    virtual QStringList afterCreateTable(const QString &table, const QString &key) const
    {
        (void)table;
        (void)key;
        return {};
    }
    // Columns this dialect cannot create (reserved words).
    virtual bool skipsColumn(const QString &name) const
    {
        (void)name;
        return false;
    }
    virtual QStringList createViewSQL(const QString &name, const QString &select) const
    {
        return {QStringLiteral("CREATE OR REPLACE VIEW ") + name + QStringLiteral(" AS ") + select};
    }
    // "" when the dialect has no delete triggers here.
    virtual QString createTriggerSQL(const QString &table, const QString &name, const QString &body) const
    {
        (void)table;
        (void)name;
        (void)body;
        return QString();
    }
    // Statements that make `value` the next key of `table`.
    virtual QStringList counterSQL(const QString &table, qint64 value) const
    {
        (void)table;
        (void)value;
        return {};
    }
    virtual QString foreignKeysOffSQL() const { return QString(); }
    virtual QString foreignKeysOnSQL() const { return QString(); }
    // Rewrites an "ALTER TABLE" the engine does not take as written; `handled`
    // false leaves the statement as it is. A rewrite may give several statements.
    virtual QStringList rewriteAlter(const QString &sql, bool &handled) const
    {
        (void)sql;
        handled = false;
        return {};
    }
    // Back quotes around table names are kept (MySQL) or removed.
    virtual bool keepsBackQuotes() const { return false; }

    // The dialect of a protocol word; nullptr when this build has none.
    static std::unique_ptr<TKelDialect> forProtocol(const QString &dbProtocol);
};

} // namespace vkp
