#pragma once
// TKelTable: a complete query result with typed field reads by index or name.
// TKelInsertUpdateRow: the row writer (one INSERT or UPDATE from typed items).
#include "foundation/database/keldriver.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace vkp {

class TKelDatabase;
class TKelQueryCache;

class TKelTable {
public:
    // Runs the query (already prepared by the database). Raises vkp::Exception
    // for an SQL error or for a database that stayed locked through the retries.
    TKelTable(TKelDatabase *DB, const QString &SQL, bool lCache, const TKelBoundValues &params = {});
    // An empty result (no rows, no columns).
    explicit TKelTable(TKelDatabase *DB);
    ~TKelTable();
    TKelTable(const TKelTable &) = delete;
    TKelTable &operator=(const TKelTable &) = delete;

    QString Query() const { return fQuery; }
    TKelDatabase *DB() const { return fDB; }
    int CacheID() const { return fCacheID; }
    bool FromCache() const { return fFromCache; }
    QString Table() const { return tableName(); }
    qint64 ID() const;
    QString IDName() const;

    bool EOF_() const;
    bool Eof() const { return EOF_(); }
    bool Next();
    bool Previous();
    bool MoveFirst();
    bool MoveLast();
    int ColCount() const;
    int RowCount() const;
    int RecNo() const { return fCursor; }

    QString GetColumnName(int I) const;
    QString GetColumnType(int I) const;
    QString GetColumnTypeByName(const QString &FieldName) const;
    QString GetFields(int I) const;
    QByteArray GetAnsiFields(int I) const;
    // Raises vkp::Exception for a column the result does not have.
    QString GetFieldByName(const QString &FieldName) const;
    QByteArray GetAnsiFieldByName(const QString &FieldName) const;
    double GetFloatFieldByName(const QString &FieldName) const;
    qint64 GetIntFieldByName(const QString &FieldName) const;
    bool FieldExists(const QString &FieldName) const;
    QString FieldByNameIfExists(const QString &FieldName, const QString &Default) const;
    QByteArray FieldByNameIfExistsAnsi(const QString &FieldName, const QByteArray &Default) const;
    QString GetFieldValueS(const QString &name) const { return FieldByNameIfExists(name, QString()); }
    qint64 GetFieldValueL(const QString &name) const;
    double GetFieldValueD(const QString &name) const;
    double GetFieldValueDD(const QString &name) const;
    double GetFieldValueC(const QString &name) const;
    bool GetFieldValueB(const QString &name) const;
    // Days since 1899-12-30, 0 when unreadable.
    double GetFieldValueDT(const QString &name) const;
    double GetFieldValueDTT(const QString &name) const;
    QDateTime GetFieldValueDateTime(const QString &name) const;
    QByteArray GetFieldValueAS(const QString &name) const { return FieldByNameIfExistsAnsi(name, QByteArray()); }
    qint64 FieldAsInteger(int I) const;
    double FieldAsDouble(int I) const;
    QString FieldAsString(int I) const { return GetFields(I); }
    QByteArray FieldAsAnsiString(int I) const { return GetAnsiFields(I); }
    QByteArray FieldAsBlob(int I) const { return GetAnsiFields(I); }
    QString FieldAsBlobBase64(int I) const;
    QString FieldAsBinaryString(int I) const { return FieldAsBlobBase64(I); }
    bool FieldAsStreamFile(int I, const QString &lFileName, bool CorrectBOM = false) const;
    bool FieldByNameAsStreamFile(const QString &FieldName, const QString &lFileName, bool CorrectBOM = false) const;
    QString FieldToFile(const QString &FieldName, const QString &FileName) const;
    void Add(const QString &lName, const QString &lValue);
    QString ConvertToXML(const QString &Add, bool Attachments, const QString &groupName) const;
    QString ConvertToCSV(const QString &lSep) const;
    QString ConvertToText();

private:
    int columnIndex(const QString &name) const; // -1 when absent
    const QString &tableName() const;
    int addedIndex(const QString &lowerName) const;
    QString cellText(int I) const;
    QByteArray cellBytes(int I) const;
    const TKelCell *currentCell(int I) const;
    void clearAdded() { fAddedNames.clear(); fAddedValues.clear(); }

    TKelDatabase *fDB = nullptr;
    std::shared_ptr<const TKelResultSet> fRows;
    QStringList fAddedNames;  // lower case
    QStringList fAddedValues;
    QString fQuery;
    mutable QString fTable;
    mutable bool fTableKnown = false;
    bool fFromCache = false;
    int fCacheID = -1;
    int fCursor = 0;
};

class TKelInsertRowItem {
public:
    QString fName, fType, fmType, fValue;
    QByteArray fAnsiValue;
    int fLength = -1;
};

class TKelInsertUpdateRow {
public:
    TKelInsertUpdateRow(TKelDatabase *M, const QString &TableName);
    ~TKelInsertUpdateRow();
    TKelInsertUpdateRow(const TKelInsertUpdateRow &) = delete;
    TKelInsertUpdateRow &operator=(const TKelInsertUpdateRow &) = delete;

    void Add(const QString &N, const QString &T, const QString &T2, const QString &V, bool Verify = false,
             const QByteArray &AnsiV = QByteArray());
    void Add(const QString &N, const QString &T, const QString &V, bool Verify = false,
             const QByteArray &AnsiV = QByteArray())
    {
        Add(N, T, QString(), V, Verify, AnsiV);
    }
    void AddS(const QString &N, const QString &T, const QString &V) { Add(N, T, T, V); }
    void AddL(const QString &N, const QString &T, qint64 V) { Add(N, T, T, QString::number(V)); }
    void AddF(const QString &N, const QString &T, double V);
    void AddD(const QString &N, const QString &T, double V) { AddF(N, T, V); }
    void AddC(const QString &N, const QString &T, double V);
    void AddB(const QString &N, const QString &T, bool B) { Add(N, T, T, B ? QStringLiteral("1") : QStringLiteral("0")); }
    void AddDT(const QString &N, const QString &T, const QDateTime &V);
    // Raw bytes for a binary column.
    void AddBlob(const QString &N, const QByteArray &bytes) { Add(N, QStringLiteral("blob"), QStringLiteral("blob"), QString(), false, bytes); }
    void AddX(const QString &N, const QString &T, const QString &T2, const QString &V) { Add(N, T, T2, V); }
    void AddEI(const QString &N, const QString &T, const QString &T2, qint64 V, bool Verify) { Add(N, T, T2, QString::number(V), Verify); }
    void AddED(const QString &N, const QString &T, const QString &T2, double V, bool Verify);
    void AddStandardFields(int IDU);
    void LoadDataFromRow(TKelTable *T, const QString &Template = QString());
    TKelTable *LoadDataFromQueryExt(const QString &Query, const QString &Template = QString());
    void LoadDataFromQuery(const QString &Query, const QString &Template = QString());
    void LoadDataFormQuery(const QString &Query, const QString &Template = QString()) { LoadDataFromQuery(Query, Template); }
    bool FieldExists(const QString &lName) const;
    QString GetValue(const QString &lName, const QString &lDef) const;
    void Clear();
    int Count() const { return int(fLista.size()); }
    const std::vector<std::unique_ptr<TKelInsertRowItem>> &List() const { return fLista; }

    // 0 (or less): insert, returns the new id; an id: update, returns the id.
    // -1 when nothing ran or the write failed (database locked through the retries).
    qint64 Execute(qint64 ID);
    qint64 ExecuteS(const QString &ID);
    // The last statement as text, values written as SQL literals.
    QString Query() const;

private:
    QString buildUpdate(const QString &id, TKelBoundValues &params);
    QString buildInsert(TKelBoundValues &params, bool &keyGenerated);
    TKelBoundValue insertValue(const TKelInsertRowItem &it, bool &skip);

    std::vector<std::unique_ptr<TKelInsertRowItem>> fLista;
    QString fTableName;
    QString fTablePrimaryKey = QStringLiteral("id");
    int fAddIDIndex = -1;
    TKelDatabase *fKelDB = nullptr;
    QString fQuery;
    TKelBoundValues fParams;
    std::vector<std::unique_ptr<TKelInsertRowItem>> fSpare; // items of cleared rows, used again
    struct TypeFlags {
        bool trimmed = false, varchar = false, numeric = false, isInt = false, date = false, dateTime = false,
             blob = false;
    };
    static TypeFlags flagsOf(const QString &T);
    struct TypeMemo {
        QString Tin, T2in; // as given to Add
        QString T, T2;     // as Add reads them
        int length = -1;
        TypeFlags flags;
    };
    std::vector<TypeMemo> fTypeMemo;
    std::vector<std::pair<QString, QString>> fNameMemo; // column names as given to Add, as Add reads them
    QStringList fInsertNames; // the columns the last INSERT text was built for
    QString fInsertSQL;
    bool fInsertKeyGenerated = false;
};

// A statement with "?" parameters written out with SQL literals (for logs).
QString renderStatement(const QString &sql, const TKelBoundValues &params, const TKelDialect *dialect);

} // namespace vkp
