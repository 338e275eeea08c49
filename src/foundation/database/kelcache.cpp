/*
 * Caches the column layouts of tables and the results of queries, keyed by lower-cased table names
 * and lower-cased, trimmed SQL. NormalizeType reduces engine type names to one vocabulary, keeping
 * a length suffix. AddTable fills a table entry through the dialect's analyseTable, which runs its
 * queries back through runQuery. AddQueryResults stores a copy of a result set with lower-cased
 * column names. Each entry is tied to the first word after " from ", so ClearCacheTable can drop
 * the entries of a changed table.
 */
#include "foundation/database/kelcache.h"

#include "foundation/database/dbhelpers.h"
#include "foundation/database/keldatabase.h"

#include <atomic>

namespace vkp {

QString NormalizeType(const QString &typeIn)
{
    QString type = typeIn.trimmed();
    QString len;
    // Example: "VARCHAR(50)" gives type "varchar" and len "50", so the result is "varchar(50)".
    // Without a ')' the rest of the text is taken as the length.
    const int p = type.indexOf(QLatin1Char('('));
    if (p >= 0) {
        len = type.mid(p + 1);
        const int e = len.lastIndexOf(QLatin1Char(')'));
        if (e >= 0)
            len = len.left(e);
        len = len.trimmed();
        type = type.left(p).trimmed();
    }
    type = dbh::lower(type);
    if (type.startsWith(QLatin1String("int")) || type == QLatin1String("long"))
        type = QStringLiteral("int");
    else if (type == QLatin1String("float"))
        type = QStringLiteral("double");
    else if (type == QLatin1String("timestamp without time zone"))
        type = QStringLiteral("timestamp");
    else if (type == QLatin1String("character varying") || type == QLatin1String("varying"))
        type = QStringLiteral("varchar");
    else if (type == QLatin1String("smalldatetime"))
        type = QStringLiteral("date");
    else if (type == QLatin1String("clob") || type == QLatin1String("bytea"))
        type = QStringLiteral("blob");
    // A length of "0" is dropped: "char(0)" becomes "char".
    if (!len.isEmpty() && len != QLatin1String("0"))
        type += QLatin1Char('(') + len + QLatin1Char(')');
    return type;
}

void TKelTableInfoCache::addField(const QString &name, const QString &canonicalType)
{
    const QString n = dbh::lower(name);
    // A new field can change the answer for the remembered name, so the FieldExists memo is reset.
    fLastAsked.clear();
    // The index maps to the position before the append. A duplicate name points at its latest
    // position, while fFields keeps both copies.
    fIndex.insert(n, int(fFields.size()));
    fFields << n;
    fTypes << canonicalType;
}

QString TKelTableInfoCache::FieldTypeByName(const QString &lName) const
{
    // When fFields has names but no index, the lookup is a linear search. An unknown name gives an
    // empty string.
    if (fIndex.isEmpty() && !fFields.isEmpty()) {
        int i = fFields.indexOf(dbh::lower(lName));
        return i < 0 ? QString() : fTypes.value(i);
    }
    auto it = fIndex.constFind(dbh::lower(lName));
    return it == fIndex.cend() ? QString() : fTypes.value(*it);
}

QString TKelTableInfoCache::FieldTypeByIndex(int k) const { return fTypes.value(k); }

bool TKelTableInfoCache::FieldExists(const QString &lName) const
{
    // The row writer asks for the same name (the key) row after row: the
    // last answer is kept, since hashing a text costs more than comparing it.
    if (!fLastAsked.isNull() && lName == fLastAsked)
        return fLastAnswer;
    const bool yes = fIndex.isEmpty() ? fFields.contains(dbh::lower(lName)) : fIndex.contains(dbh::lower(lName));
    // A null fLastAsked means nothing is remembered, so a null name is stored as an empty non-null
    // text. The memo compares the raw name, so "ID" and "id" are remembered separately.
    fLastAsked = lName.isNull() ? QStringLiteral("") : lName;
    fLastAnswer = yes;
    return yes;
}

bool TKelTableInfoCache::isForegin(const QString &lName) const { return fForegins.contains(dbh::lower(lName)); }

TKelTableInfoCache *TKelTablesInfoCache::FindTable(const QString &lTable) const { return fTables.find(dbh::lower(lTable)); }

TKelTableInfoCache *TKelTablesInfoCache::AddTable(const QString &lTable, TKelDatabase *lKelDB)
{
    // Without a database, a dialect or a connection, nothing is cached and the caller gets
    // nullptr.
    if (!lKelDB || !lKelDB->Dialect() || !lKelDB->isConnected())
        return nullptr;
    auto info = std::make_unique<TKelTableInfoCache>();
    auto q = [lKelDB](const QString &sql, TKelResultSet &out) {
        QString err;
        // The error text from runQuery is not passed on; only the success flag is.
        return lKelDB->runQuery(sql, {}, out, err);
    };
    try {
        if (!lKelDB->Dialect()->analyseTable(lTable, q, *info))
            return nullptr;
    } catch (...) {
        return nullptr;
    }
    // The unique_ptr frees the info on every failure path and throws. Only a filled info is
    // released into fTables.
    TKelTableInfoCache *p = info.release();
    fTables.Add(dbh::lower(lTable), p);
    return p;
}

void TKelTablesInfoCache::Assign(const TKelTablesInfoCache &lData)
{
    // The old entries are cleared first, then each source entry is copied with Clone under its own
    // caption.
    Clear();
    for (int i = 0; i < lData.fTables.Count(); ++i)
        fTables.Add(lData.fTables.getCaptionItem(i), lData.fTables.getItem(i)->Clone());
}

QString tableOfQuery(const QString &sql)
{
    const QString low = dbh::lower(sql);
    const int p = low.indexOf(QLatin1String(" from "));
    // " from " must have spaces on both sides and must not start the text. "from" followed by a
    // line break gives an empty table name.
    if (p < 1)
        return QString();
    QString rest = low.mid(p + 6).trimmed();
    int e = 0;
    // Example: "select * from Orders o where ..." gives "orders". The word stops at a blank, a
    // control character, ';' or ')'.
    while (e < rest.size() && !rest.at(e).isSpace() && rest.at(e) > QLatin1Char(' ') && rest.at(e) != QLatin1Char(';') &&
           rest.at(e) != QLatin1Char(')'))
        ++e;
    return rest.left(e);
}

// The counter is atomic, so entries made on different threads still get distinct IDs.
static std::atomic<int> gQueryCacheId{0};

TKelQueryCache::TKelQueryCache(const QString &query, std::shared_ptr<const TKelResultSet> rows)
    : fRows(std::move(rows)), fID(gQueryCacheId++), fTable(tableOfQuery(query)), fQuery(query.trimmed())
{
}

int TKelQueryCache::FindField(const QString &FieldName) const
{
    // Columns were lowered in AddQueryResults, so lowering the asked name makes the match
    // case-insensitive.
    return fRows ? int(fRows->columns.indexOf(dbh::lower(FieldName))) : -1;
}

TKelQueryCache *TKelQueriesCache::FindQuery(const QString &SQL) const { return fQueries.find(dbh::lower(SQL.trimmed())); }

TKelQueryCache *TKelQueriesCache::AddQueryResults(const QString &SQL, std::shared_ptr<const TKelResultSet> rows)
{
    // The copy keeps the caller's result set with its original column case.
    auto lowered = std::make_shared<TKelResultSet>(*rows);
    for (auto &c : lowered->columns)
        c = dbh::lower(c);
    auto *e = new TKelQueryCache(SQL, std::move(lowered));
    // The key uses the same lower-casing and trimming as FindQuery, so both find the same entry.
    fQueries.Add(dbh::lower(SQL.trimmed()), e);
    return e;
}

void TKelQueriesCache::ClearCacheTable(const QString &lTable)
{
    const QString t = dbh::lower(lTable);
    // The loop runs backwards so that deleting an entry does not shift the entries not yet
    // checked.
    for (int i = fQueries.Count() - 1; i >= 0; --i)
        if (fQueries.getItem(i)->Table() == t)
            fQueries.Delete(i);
}

bool TKelQueriesCache::DeleteID(int id)
{
    // Only the first entry with the ID is deleted; false means no entry had it.
    for (int i = 0; i < fQueries.Count(); ++i)
        if (fQueries.getItem(i)->ID() == id) {
            fQueries.Delete(i);
            return true;
        }
    return false;
}

} // namespace vkp
