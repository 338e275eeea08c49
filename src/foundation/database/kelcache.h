#pragma once
// The two caches of a database object: table structures (key column, columns,
// canonical types, foreign-key columns) and query results kept by query text.
#include "foundation/containers/objectstringlist.h"
#include "foundation/database/keldriver.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

namespace vkp {

class TKelDatabase;

// "INTEGER" -> "int", "VARCHAR(150)" -> "varchar(150)", "FLOAT" -> "double", ...
QString NormalizeType(const QString &type);

class TKelTableInfoCache {
public:
    QString fTable;
    QStringList fFields;   // lower case
    QStringList fForegins; // lower case
    QStringList fTypes;    // canonical, parallel to fFields
    QString fPrimaryKey = QStringLiteral("id");

    void addField(const QString &name, const QString &canonicalType);
    QString FieldTypeByName(const QString &lName) const;
    QString FieldTypeByIndex(int k) const;
    bool FieldExists(const QString &lName) const;
    bool isForegin(const QString &lName) const;
    QString PrimaryKey() const { return fPrimaryKey; }
    TKelTableInfoCache *Clone() const { return new TKelTableInfoCache(*this); }

private:
    QHash<QString, int> fIndex; // lower-cased name -> index
    mutable QString fLastAsked; // the last name FieldExists was asked for, and its answer
    mutable bool fLastAnswer = false;
};

class TKelTablesInfoCache {
public:
    TKelTableInfoCache *FindTable(const QString &lTable) const;
    // Analyses the table and files a new entry; nullptr when analysing failed.
    TKelTableInfoCache *AddTable(const QString &lTable, TKelDatabase *lKelDB);
    void Clear() { fTables.Clear(); }
    void Assign(const TKelTablesInfoCache &lData);
    int Count() const { return fTables.Count(); }

private:
    TObjectStringList<TKelTableInfoCache> fTables;
};

// One cached query result. The rows are shared, so a result table made from
// the cache stays valid when the entry is dropped.
class TKelQueryCache {
public:
    TKelQueryCache(const QString &query, std::shared_ptr<const TKelResultSet> rows);
    int ID() const { return fID; }
    QString Table() const { return fTable; }
    QString Query() const { return fQuery; }
    qint64 Size() const { return fRows ? fRows->size : 0; }
    QStringList Columns() const { return fRows ? fRows->columns : QStringList(); }
    std::shared_ptr<const TKelResultSet> Rows() const { return fRows; }

    // Cursor over the cached rows.
    int Cursor() const { return fCursor; }
    void setCursor(int c) { fCursor = c; }
    void First() { fCursor = 0; }
    void Last() { fCursor = RecordCount() - 1; }
    void Next() { ++fCursor; }
    void Prior() { --fCursor; }
    bool EOF_() const { return fCursor >= RecordCount(); }
    bool BOF() const { return fCursor <= 0; }
    int FieldCount() const { return fRows ? int(fRows->columns.size()) : 0; }
    int RecordCount() const { return fRows ? fRows->rowCount() : 0; }
    int FindField(const QString &FieldName) const;

private:
    std::shared_ptr<const TKelResultSet> fRows;
    int fCursor = 0;
    int fID = 0;
    QString fTable;
    QString fQuery;
};

class TKelQueriesCache {
public:
    TKelQueryCache *FindQuery(const QString &SQL) const;
    TKelQueryCache *AddQueryResults(const QString &SQL, std::shared_ptr<const TKelResultSet> rows);
    void ClearCacheTable(const QString &lTable);
    void Delete(int i) { fQueries.Delete(i); }
    bool DeleteID(int id);
    int Count() const { return fQueries.Count(); }
    void Clear() { fQueries.Clear(); }
    TObjectStringList<TKelQueryCache> &Queries() { return fQueries; }

private:
    TObjectStringList<TKelQueryCache> fQueries;
};

// The word after the first " from " of a query, lower case ("" when none).
QString tableOfQuery(const QString &sql);

} // namespace vkp
