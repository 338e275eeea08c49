#pragma once
// TKelDatabase: the one way to a relational database. SQL text in, result
// tables out, a row writer for inserts and updates, tables declared by the
// table-definition text ("name;type;len;default;index;reference@..."), with
// retries on a locked file, a flat transaction model, a statement lock shared
// by all database objects of the process, structure and query caches, a log
// event and a trigger event around every write.
//
// Values from outside never become SQL text: the row writer binds them as
// parameters, the literal helpers quote them, and names of tables and columns
// built into statements are checked as identifiers.
#include "foundation/database/kelcache.h"
#include "foundation/database/keldriver.h"
#include "foundation/utils/exception.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QTimer;

namespace vkp {

class TKelDatabase;
class TKelTable;
class TKelInsertUpdateRow;
class TKelEncrypt;

class TKelDatabasesConnection {
public:
    QString fDBProtocol, fProtocol, fHost, fHostTunnel, fCloudKey, fDBTitle, fLogin, fPass, fDBName, fDatabase;
    int fPort = 0;
    QString fSSLCaCert, fSSLCert, fSSLChipherList, fSSLKey, fLocalMirror, fSSHHost;
    int fSSHPort = 22;
    QString fSSHUser, fSSHPass, fFTPHost;
    int fFTPPort = 21;
    QString fFTPUser, fFTPPass, fFTPFolder;
    bool fSQLiteDirect = true;
    QString fMySQLTableType = QStringLiteral("InnoDB");
    QString fMySQLCodeChars = QStringLiteral("utf8");

    TKelDatabasesConnection() { Normalize(); }
    TKelDatabasesConnection(const QString &lProtocol, const QString &lDatabase, const QString &lPass);
    TKelDatabasesConnection(const QString &lProtocol, const QString &lHost, int lPort, const QString &lLogin,
                            const QString &lPass, const QString &lDatabase, const QString &lHostTunnel);

    void Normalize();
    QString Link() const;
    QString descPath() const;

    QString Database() const { return fDatabase; }
    void setDatabase(const QString &d) { fDatabase = d; fDBName = d; }
    QString Protocol() const { return fProtocol; }
    QString Host() const { return fHost; }
    int Port() const { return fPort; }

    // Link text (or a plain file path) to a new description; nullptr when unreadable.
    static TKelDatabasesConnection *CreateCon(const QString &lLink);
};

using TKelDBEventLog = std::function<void(TKelDatabase *KelDB, const QString &S, int Licznik)>;
using TKelDBTrigger = std::function<QString(TKelDatabase *KelDB, int lOperacja, const QString &lTable, int lID,
                                            const QString &lIDName, bool lBefore, bool lBroadcast)>;

// How an SQLite file keeps committed writes.
enum class TKelSQLiteDurability {
    Default,    // the file's own journal mode, synchronous=FULL
    DurableWal, // journal_mode=WAL, synchronous=FULL: every commit is synced to disk
                // before it returns, so it survives a power cut; readers never block the writer
};

class TKelDatabase {
public:
    // Trigger operation codes.
    enum { opOther = 1, opUpdate = 2, opDelete = 3, opInsert = 4, opAlter = 5, opCreate = 6, opDrop = 7,
           opBegin = 8, opCommit = 9, opRollback = 10 };

    // All constructors connect; a failed connect raises vkp::Exception with the driver's text.
    static TKelDatabase *CreateSQLite(const QString &fDB, const QString &fPass = QString(),
                                      TKelSQLiteDurability lDurability = TKelSQLiteDurability::Default);
    TKelDatabase(const TKelDatabasesConnection &uCDB, bool lReconnectIfFail = true, QThread *lThread = nullptr);
    // A link that names no database, or whose connect fails, raises
    // vkp::Exception with the reason.
    static TKelDatabase *CreateByLinkText(const QString &lLink);
    ~TKelDatabase();
    TKelDatabase(const TKelDatabase &) = delete;
    TKelDatabase &operator=(const TKelDatabase &) = delete;

    static TKelDatabase *EmptyDB();
    static bool KelDBLoaded(TKelDatabase *KelDB) { return KelDB != nullptr; }
    static QString Version() { return QStringLiteral("VKPDatabases 18.1.20"); }
    static TKelDatabasesConnection *CreateCon(const QString &lLink) { return TKelDatabasesConnection::CreateCon(lLink); }
    // A server database. SSH and HTTP tunnels are not offered by this build:
    // a description asking for one is refused rather than connected directly.
    static TKelDatabase *CreateRemote(const QString &lProtocol, const QString &lHost, int lPort, const QString &lLogin,
                                      const QString &lPass, const QString &lDB, const QString &lHostTunnel = QString(),
                                      const QString &lSSHHost = QString(), int lSSHPort = 22,
                                      const QString &lSSHUser = QString(), const QString &lSSHPass = QString());
    // A Firebird database file opened by the embedded engine (created when missing).
    static TKelDatabase *CreateFirebird(const QString &fDB);
    // Display names of the dialects, as a list or one per line.
    static QStringList Protocols();
    static QString ProtocolsText() { return Protocols().join(QLatin1Char('\n')); }

    // --- statements and queries ---
    int ExecSQL(const QString &SQL);
    // The same with values bound to the "?" (or ":name") parameters of the text.
    int ExecSQLParams(const QString &SQL, const TKelBoundValues &params);
    // The same for a write whose key value is known (given to the trigger event).
    int ExecSQLParamsId(const QString &SQL, const TKelBoundValues &params, qint64 id);
    int ExecSQLInline(const QString &SQL);
    TKelTable *GetUniTable(const QString &SQL, int LimitA, int LimitB, bool lCache,
                           const TKelBoundValues &params = {});
    TKelTable *GetTable(const QString &SQL, int LimitA = 0, int LimitB = 0, const TKelBoundValues &params = {});
    TKelTable *GetAll(const QString &SQL) { return GetUniTable(SQL, 0, 0, false); }
    TKelTable *GetRows(const QString &SQL) { return GetUniTable(SQL, 0, 0, false); }
    TKelTable *GetRow(const QString &SQL, const TKelBoundValues &params = {});
    TKelTable *GetTableInline(const QString &SQL);
    TKelTable *GetRowInline(const QString &SQL);

    QString GetValue(const QString &SQL, const QString &Def, int NrField, const TKelBoundValues &params = {});
    QString GetValueS(const QString &SQL, const QString &Def = QString(), const TKelBoundValues &params = {});
    QByteArray GetAnsiValue(const QString &SQL, const QByteArray &Def, int NrField);
    qint64 GetValueI(const QString &SQL, qint64 Def = 0, const TKelBoundValues &params = {});
    qint64 GetValueL(const QString &SQL, qint64 Def = 0, const TKelBoundValues &params = {}) { return GetValueI(SQL, Def, params); }
    double GetValueD(const QString &SQL, double Def = 0, const TKelBoundValues &params = {});
    double GetValueC(const QString &SQL, double Def = 0, const TKelBoundValues &params = {});
    bool GetValueB(const QString &SQL, bool Def = false, const TKelBoundValues &params = {});
    // Column name -> value text of the first row; empty and ok=false when there is no row.
    QHash<QString, QString> GetValuesDict(const QString &SQL, bool *ok = nullptr);
    qint64 CountSQL(const QString &SQL) { return GetValueI(SQL, 0); }
    double SumSQL(const QString &SQL) { return GetValueD(SQL, 0); }
    bool RowExists(const QString &Table, const QString &Where, const TKelBoundValues &params = {});
    int SetValue(const QString &Tab, const QString &N1, const QString &W1, const QString &N2, const QString &W2);
    qint64 GetLastInsertRowID();
    TKelInsertUpdateRow *InsertUpdateRow(const QString &fTableName);
    // Writes one binary column: from a file when FileName is set, else Bufor
    // ("%base64%..." is decoded first).
    bool UpdateBlobSQL(const QString &Tabela, const QString &Pole, const QString &Where, const QString &FileName,
                       const QByteArray &Bufor, const QString &fType = QString(), const QString &fmType = QString(),
                       bool fUproszczone = false);
    bool UpdateBlobSQLStream(const QString &Tabela, const QString &Pole, const QString &Where, const QByteArray &MS);

    // --- schema ---
    bool CreateTable(const QString &lTableName, const QString &fTableBody, bool Temporary = false);
    bool AlterTable(const QString &lTableName, const QString &fTableBody);
    bool TableExists(const QString &TableName);
    bool ViewExists(const QString &TableName);
    QString Tables();
    QString Views();
    QStringList TablesAsArray();
    QString TablesAsString() { return Tables(); }
    QStringList Fields(const QString &fTableName);
    void TableInfo(const QString &T, QStringList &L1, QStringList &L2);
    QString PrimaryKeyForTable(const QString &TableName);
    bool FieldExists(const QString &FieldName, const QString &TableName);
    QString FieldType(const QString &FieldName, const QString &TableName);
    QString FieldTypeExt(const QString &FieldName, const QString &TableName, int &Len);
    bool FieldForegin(const QString &FieldName, const QString &TableName);
    bool ClearBuffers();
    void ClearCachedQuery(int ID);
    // The text of CREATE TABLE for a definition (what CreateTable runs).
    QString CreateTableSQL(const QString &lTableName, const QString &fTableBody, bool Temporary,
                           QStringList *indexStatements = nullptr);
    QString ColumnTypeSQL(const QStringList &entry) const;
    // The structure entry of a table (analysed on first use); nullptr when unknown.
    TKelTableInfoCache *TableStructure(const QString &TableName);

    // --- SQL text helpers ---
    QString AddSlashes(const QString &S) const;
    QString QuoteValue(const QString &S, const QString &fType) const;
    QString addDateTime(const QDateTime &N) const;
    QString addDateTimeS(const QString &N) const;
    QString addDate(const QDateTime &N) const;
    QString addDateS(const QString &N) const;
    QString TimeLast(qint64 TM) const;
    QString addTimeStampS() const;
    QString GetLikeCmd() const;
    // A plain SQL identifier (letters, digits, "_", "$", not starting with a digit).
    static bool IsIdentifier(const QString &S);
    // Raises vkp::Exception unless S is an identifier.
    static void CheckIdentifier(const QString &S);

    // --- utilities ---
    bool Check(const TKelDatabasesConnection &uCDB) const;
    bool CheckLink(const QString &lLink) const;
    // A second connection to the same database for a worker thread; nullptr
    // when this object is not connected or the new connection fails. The clone
    // starts with a copy of the structure cache and keeps its own caches, so
    // threads never share them.
    TKelDatabase *CloneDB(QThread *fromThread, const QString &lDesc, bool lReconnectIfFail = true);
    bool CreateView(const QString &lViewName, const QString &lSQL);
    bool CreateTrigger(const QString &Table, const QString &Name, const QString &Query);
    bool EmptyTable(const QString &TableName, bool Empty);
    bool RenameTable(const QString &OldName, const QString &NewName);
    bool RebuildTable(const QString &lTable);
    QString GetCreateStructure(const QString &fTableName);
    qint64 SetCounterTable(const QString &fTableName, qint64 Value);
    bool DeleteRow(const QString &fTableName, const QString &IDorWHERE);
    qint64 DuplicateRow(const QString &fTableName, qint64 ID) { return DuplicateRowExt(fTableName, ID, QString()); }
    qint64 DuplicateRowExt(const QString &fTableName, qint64 ID, const QString &lChanges);
    // Copies row ID of fTableName (or the current row of T) into fDescTable:
    // fCols lists the columns to copy ("a,b" or "a;b"; empty: all the target
    // has), fPomin the columns to leave out; the key is copied only with fWithID.
    qint64 CopyRow(const QString &fTableName, qint64 ID, const QString &fDescTable, const QString &fCols = QString(),
                   const QString &fPomin = QString());
    qint64 CopyRowData(TKelTable *T, const QString &fDescTable, const QString &fCols = QString(),
                       const QString &fPomin = QString(), bool fWithID = false);
    bool ForeginKeysDisabled();
    bool ForeginKeysRestore();
    QString AddFieldsWithPrefix(const QString &lTable, const QString &lPrefix);
    bool DeleteByRow() const { return fDeleteByRow; }
    void setDeleteByRow(bool b) { fDeleteByRow = b; }
    TKelDatabase *InheritedFrom() const { return fInheritedFrom; }
    QThread *FromThread() const { return fFromThread; }

    // --- transactions ---
    bool Start();
    bool BeginTransaction();
    bool Commit();
    bool Rollback();
    bool InTransaction() const;
    static bool InSQLiteTransaction();
    static void LockRunThreads();
    static void UnlockRunTheads();
    static bool LockedRunThreads();
    void SetBlock(bool lStan);

    // --- connection ---
    bool Ping(bool resumeConnection = false);
    bool ConnectionActive(bool lWait = false) const;
    void BreakConnection() {}
    bool TestZConnection(const QString &Msg);
    int KeepAlive() const { return fKeepAlive; }
    void setKeepAlive(int seconds);
    // Milliseconds the engine itself waits on a locked file before reporting it
    // (10000 by default); the layer's retries come on top.
    void setBusyTimeout(int ms);
    // Pause between the layer's retries of a locked database (100 ms on the
    // main side by default; worker objects wait 2000 ms for statements).
    void setLockRetryPause(int ms) { fLockRetryPause = ms; }

    // --- SQLite file maintenance ---
    static int SQLiteCheckIntegrity(const QString &lFileName);
    static int SQLiteRebuild(const QString &lFileName);
    static bool SQLitePasswordSupport() { return false; }
    bool SQLiteChangePassword(const QString &S);

    // --- field encryption ---
    QString EncryptText(const QString &S);
    QString DecryptText(const QString &S);
    bool FieldEncrypted(const QString &FieldName, const QString &TableName);
    // Marks table:column for field encryption; with `rozeslij` also the object
    // this one was cloned from. Answers false, as callers expect.
    bool AddEncryptedField(const QString &lTableName, const QString &lFieldName, bool rozeslij = false, bool lock = true);
    TKelEncrypt *Crypt() const { return fCrypt.get(); }

    // --- statistics ---
    double getQueryTimeAvg() const;
    QString getQueryTimeAvgS() const;
    QString LastQueryTimeS() const;

    // --- properties ---
    QString Protocol() const { return fCDB ? fCDB->fDBProtocol : QString(); }
    const TKelDatabasesConnection *CDB() const { return fCDB.get(); }
    TKelTablesInfoCache *TablesCache() const { return fTablesCache.get(); }
    TKelQueriesCache *QueriesCache() const { return fQueriesCache.get(); }
    TKelDialect *Dialect() const { return fDialect.get(); }
    bool InThread() const { return fInThread; }
    bool DoubleAsDecimal() const { return fDoubleAsDecimal; }
    void setDoubleAsDecimal(bool b) { fDoubleAsDecimal = b; }
    int CurrencyPresision() const { return fCurrencyPresision; }
    void setCurrencyPresision(int p) { fCurrencyPresision = p; }
    bool IsLocalMirror() const { return fIsLocalMirror; }
    QString LastQuery() const;
    QString LastTable() const { return fLastTable; }
    quint32 LastQueryTime() const { return fLastQueryTime; }
    QDateTime LastQueryDateTime() const;
    quint32 LastLoadRowsTime() const { return fLastLoadRowsTime; }
    void setLastLoadRowsTime(quint32 t) { fLastLoadRowsTime = t; }
    QStringList &TablesInXML() { return fTablesInXML; }
    QString ConnectionEncrypted() const { return fConnectionEncrypted; }
    bool ConnectionDirect() const { return fConnectionDirect; }
    QString ConnectionDLL() const { return fConnectionDLL; }
    int TransactionCount() const { return fTransactionCount; }
    QString FieldPass() const { return fFieldPass; }
    void setFieldPass(const QString &p) { fFieldPass = p; }
    void *ExtraField1() const { return fExtraField1; }
    void setExtraField1(void *p) { fExtraField1 = p; }
    QString Desc() const { return fDesc; }
    void setDesc(const QString &d) { fDesc = d; }
    bool ReconnectIfFail() const { return fReconnectIfFail; }
    void setReconnectIfFail(bool b) { fReconnectIfFail = b; }
    QString DBUniQ() const { return fDBUniQ; }
    void setDBUniQ(const QString &s) { fDBUniQ = s; }
    qint64 LastInsertID() const { return fLastInsertID; }
    quint32 CountSQLAll() const { return fCountSQL; }
    quint32 CountSQLInsert() const { return fCountSQLInsert; }
    quint32 CountSQLUpdate() const { return fCountSQLUpdate; }
    quint32 CountSQLDelete() const { return fCountSQLDelete; }
    quint32 CountSQLSelect() const { return fCountSQLSelect; }
    quint32 CountSQLSelectCache() const { return fCountSQLSelectCache; }
    quint32 CountSQLConnect() const { return fCountSQLConnect; }
    quint32 CountSQLAllTime() const { return fCountSQLTime; }
    quint32 CountSQLTimeCnt() const { return fCountSQLTimeCnt; }
    quint32 CountSQLLoadTime() const { return fCountSQLLoadTime; }
    void setCountSQLLoadTime(quint32 t) { fCountSQLLoadTime = t; }
    bool CanSumCountSQL() const { return fCanSumCountSQL; }
    void setCanSumCountSQL(bool b) { fCanSumCountSQL = b; }
    QString SubQuery1, SubQuery2, SubQuery3, SubQuery4;
    TKelDBEventLog &OnLogEvent() { return fOnLog; }
    void setOnLogEvent(TKelDBEventLog e) { fOnLog = std::move(e); }
    TKelDBTrigger &OnTriggerEvent() { return fOnTrigger; }
    void setOnTriggerEvent(TKelDBTrigger e) { fOnTrigger = std::move(e); }

    // --- used by TKelTable ---
    bool runQuery(const QString &sql, const TKelBoundValues &params, TKelResultSet &out, QString &error);
    void countSelect(bool fromCache);
    int lockRetryPause() const { return fLockRetryPause; }
    bool isConnected() const;
    class StatementLock;

private:
    TKelDatabase(); // the empty object
    void Connect(const TKelDatabasesConnection &c);
    QString PrepareSQL(const QString &sql, const QString &kind, int count, int offset) const;
    int execInternal(QString sql, const TKelBoundValues &params, bool knownId, qint64 id);
    QString RunTrigger(const QString &sql, int code, const QString &keyName, qint64 id, const QString &table,
                       bool before, bool knownId);
    void WriteLog(const QString &s, int ms);
    void loadTableList();
    // After AlterTable added lAdded: their indexes and, on MySQL, their foreign
    // keys and the indexes of indexed columns that lack one.
    void AlterTableKeys(const QString &lTable, bool lMultiKey, const QList<QStringList> &lEntries,
                        const QStringList &lAdded);
    // RenameTable on Firebird, which renames no tables: a copy under the new name.
    void RenameFirebirdTable(const QString &lOld, const QString &lNew);
    void timeStatement(qint64 ms);
    bool beginDriverTransaction(QString &err);
    bool runSimple(const QString &sql, QString &err);
    void breakTransaction();
    void releaseSide();
    bool writeBlob(const QString &Tabela, const QString &Pole, const QString &Where, const QByteArray &bytes);
    void keepAliveTick();
    void rememberStatement(const QString &sql, const TKelBoundValues &params);
    bool rebuildForAlter(const QString &sql);
    void runAll(const QStringList &statements);
    qint64 copyRowInto(TKelTable *T, const QString &target, const QStringList &only, const QStringList &skip,
                       bool withKey, const QString &changes);
    void detachClones();

    std::unique_ptr<TKelDatabasesConnection> fCDB;
    std::unique_ptr<TKelDialect> fDialect;
    std::unique_ptr<TKelDriver> fDriver;
    std::unique_ptr<TKelEncrypt> fCrypt;
    std::recursive_timed_mutex fThreadLock;
    bool fThreadLockGlobal = false;
    int fTransactionCount = 0;
    bool fTransactionBreak = false;
    bool fDoubleAsDecimal = false;
    int fCurrencyPresision = 2;
    quint32 fLastQueryTime = 0;
    qint64 fLastQueryMs = 0;
    quint32 fLastLoadRowsTime = 0;
    QString fLastTable;
    qint64 fLastInsertID = 0;
    // The last statement, read by any thread (LastQuery, log lines): guarded by fLastLock.
    mutable std::mutex fLastLock;
    QString flastQuery;
    TKelBoundValues flastParams;
    QStringList fTablesInXML;
    // The last row write's text as given, as prepared, its kind and table (execInternal).
    QString fPrepIn, fPrepOut, fPrepTable;
    int fPrepCode = 0;
    quint32 fCountSQL = 0, fCountSQLInsert = 0, fCountSQLUpdate = 0, fCountSQLDelete = 0, fCountSQLSelect = 0,
            fCountSQLSelectCache = 0, fCountSQLConnect = 0, fCountSQLTime = 0, fCountSQLTimeCnt = 0,
            fCountSQLLoadTime = 0;
    bool fCanSumCountSQL = true;
    int fKeepAlive = 0;
    std::unique_ptr<QTimer> fKeepAliveTimer;
    QStringList fViewList, fTableList;
    bool fListsLoaded = false;
    std::unique_ptr<TKelTablesInfoCache> fTablesCache;
    TKelTableInfoCache *fLastStructure = nullptr; // the last one asked for, by exact name
    QString fLastStructureName;
    std::unique_ptr<TKelQueriesCache> fQueriesCache;
    TKelDBEventLog fOnLog;
    TKelDBTrigger fOnTrigger;
    int fEventLogSystemTrans = 0;
    QString fConnectionEncrypted;
    bool fConnectionDirect = true;
    QString fConnectionDLL;
    void *fExtraField1 = nullptr;
    QString fDesc;
    bool fIsLocalMirror = false;
    bool fInThread = false;
    TKelDatabase *fInheritedFrom = nullptr;
    QThread *fFromThread = nullptr;
    bool fAutoStart = false;
    bool fReconnectIfFail = true;
    QString fFieldPass = QStringLiteral("Tq_4mWzRd");
    QString fDBUniQ;
    int fLockRetryPause = 100;
    bool fSideCounted = false;
    bool fDeleteByRow = false;
    QList<TKelDatabase *> fClones; // guarded by the clone lock (keldbutils.cpp)
    std::vector<std::pair<bool, bool>> fBlocks; // what each SetBlock(true) took: global, own
};

// Takes the statement lock for one driver call (process-wide part for engines
// that use it, then the object's own part). Re-entrant in one thread; a part
// that stays busy for about 10 s is passed without being taken.
class TKelDatabase::StatementLock {
public:
    StatementLock(TKelDatabase *db, const QString &holder);
    ~StatementLock();
    StatementLock(const StatementLock &) = delete;
    StatementLock &operator=(const StatementLock &) = delete;

private:
    TKelDatabase *fDB;
    bool fGlobal = false, fOwn = false;
};

} // namespace vkp
