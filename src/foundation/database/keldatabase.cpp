/*
 * Implements the database object: connection descriptions, statement locking, statement and query
 * running, schema building, cached table lists and structures, transactions, connection checks,
 * SQLite file upkeep and timing statistics. Write statements go through execInternal, which
 * expands date macros, lets the dialect translate the text and reuses the prepared form of a
 * repeated row write. It then runs the statement under a StatementLock, retries when the file is
 * locked, and clears cached query results of the table it touched. Queries go through GetUniTable,
 * which builds a TKelTable. Dialects that use the process-wide lock serialise their statements
 * across the whole process and keep per-side counters of open transactions. TestZConnection
 * decides after each failure whether to retry, reconnect or throw, and Ping and the keep-alive
 * timer use the same rules.
 */
#include "foundation/database/keldatabase.h"

#include "foundation/database/dbhelpers.h"
#include "foundation/database/kelencrypt.h"
#include "foundation/database/keltable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace vkp {

// ---------------------------------------------------------------------------
// Process-wide state
namespace {

// Guards gRegistry. Connect appends each object that opened without throwing, and the destructor
// removes it before anything else is torn down.
std::mutex gRegistryLock;
QList<TKelDatabase *> gRegistry;

// Taken by every statement of a dialect whose usesGlobalLock() is true, so only one such statement
// runs at a time in the process. It is recursive because one thread may nest a StatementLock
// inside a SetBlock, or one statement inside another's trigger.
std::recursive_timed_mutex gGlobalLock;

// Count open transactions of objects made with no thread (main) and with a thread (worker).
// BeginTransaction waits on the other side's counter. Releases set the own side's counter to 0
// rather than decrementing it.
std::atomic<int> gSQLiteTransMain{0};
std::atomic<int> gSQLiteTransWorker{0};
// Milliseconds since the epoch when LockRunThreads was called, or 0. LockedRunThreads treats a
// stamp older than 80 s as released.
std::atomic<qint64> gRunThreadsStamp{0};

// 2001 polls of 5 ms.
constexpr auto kLockWait = std::chrono::milliseconds(10005);

// How many times this thread holds the process-wide statement lock.
thread_local int tGlobalDepth = 0;

// Levels of the process-wide statement lock that this thread's StatementLocks
// (and SetBlocks) count as held but could not take back after a busy pause;
// their release must not unlock a mutex this thread does not own.
thread_local int tGlobalLost = 0;

// A pause of the engine's wait on a locked file: the process-wide statement
// lock is let go meanwhile, so the connection of this process that holds the
// file's lock can finish (otherwise both would wait for each other). It is
// taken back with the same bounded wait as a StatementLock; a level that stays
// busy is given up and counted in tGlobalLost (the statement goes on without it,
// as a StatementLock does). Answers false when a level was given up.
bool busyPause(int ms)
{
    // The depth is copied first because a failed retake below lowers tGlobalDepth while the loop
    // still needs the old count.
    const int depth = tGlobalDepth;
    // Every recursive level must be released, or the other thread's try_lock_for would still fail.
    for (int i = 0; i < depth; ++i)
        gGlobalLock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // Example: depth 2, and the second retake (i = 1) times out. Then tGlobalLost grows by 1 and
    // tGlobalDepth drops to 1. One level is really held and one is only counted, so the two later
    // releases unlock once and consume one lost level.
    for (int i = 0; i < depth; ++i) {
        if (!gGlobalLock.try_lock_for(kLockWait)) {
            tGlobalLost += depth - i;
            tGlobalDepth -= depth - i;
            return false;
        }
    }
    // True only when every level was taken back.
    return true;
}

// Releases one level that a StatementLock or SetBlock took.
void releaseGlobalLevel()
{
    // Lost levels are consumed before any unlock, so a thread never unlocks the recursive mutex
    // more times than it really locked it.
    if (tGlobalLost > 0) {
        --tGlobalLost;
        return;
    }
    --tGlobalDepth;
    gGlobalLock.unlock();
}

// Zero or negative pauses return at once; the lock retry pause may be configured as 0.
void sleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Stops at the first blank or "(", without trimming: "count(*)" gives "count", and a text starting
// with a blank gives "".
QString firstWord(const QString &s)
{
    int i = 0;
    while (i < s.size() && !s.at(i).isSpace() && s.at(i) != QLatin1Char('('))
        ++i;
    return s.left(i);
}

// The word after a keyword, up to the next blank (or "(").
QString wordAfter(const QString &sql, int pos, bool wholeRestWhenNoBlank)
{
    // With wholeRestWhenNoBlank false, a word that runs to the end of the text gives "": "update
    // items" gives "" but "update items set a=1" gives "items". execInternal passes true only for
    // "delete from", whose table may end the statement.
    const QStringView rest = QStringView(sql).mid(pos).trimmed();
    int i = 0;
    while (i < rest.size() && !rest.at(i).isSpace() && rest.at(i) != QLatin1Char('('))
        ++i;
    if (i >= rest.size() && !wholeRestWhenNoBlank)
        return QString();
    return rest.left(i).toString();
}

// The first word of a statement in lower case, without a leading "@"; the
// common "select" is answered without building a text.
QString statementKind(const QString &sql)
{
    // The six letters are compared with an ASCII case fold (c | 0x20); any non-ASCII character
    // stops the match, and the general path below handles it.
    static const char16_t select[] = u"select";
    qsizetype i = sql.startsWith(QLatin1Char('@')) ? 1 : 0, k = 0;
    for (; k < 6 && i + k < sql.size(); ++k) {
        const char16_t c = sql.at(i + k).unicode();
        if (c >= 0x80 || (c | 0x20) != select[k])
            break;
    }
    // The match counts only when the text ends or a blank or "(" follows, so "SELECT(1)" is
    // "select" but "selected" falls through to firstWord and gives "selected".
    if (k == 6 && (i + k == sql.size() || sql.at(i + k).isSpace() || sql.at(i + k) == QLatin1Char('(')))
        return QStringLiteral("select");
    QString kind = firstWord(sql).toLower();
    if (kind.startsWith(QLatin1Char('@')))
        kind.remove(0, 1);
    return kind;
}

// The parameter is taken by value because QString::replace changes its object in place.
QString replaceCI(QString s, const QString &from, const QString &to)
{
    return s.replace(from, to, Qt::CaseInsensitive);
}

} // namespace

// ---------------------------------------------------------------------------
// TKelDatabasesConnection

TKelDatabasesConnection::TKelDatabasesConnection(const QString &lProtocol, const QString &lDatabase, const QString &lPass)
    : fProtocol(lProtocol), fPass(lPass), fDatabase(lDatabase)
{
    // Both constructors end here, so every description is trimmed and has its dialect word set,
    // however it was made.
    Normalize();
}

TKelDatabasesConnection::TKelDatabasesConnection(const QString &lProtocol, const QString &lHost, int lPort,
                                                 const QString &lLogin, const QString &lPass,
                                                 const QString &lDatabase, const QString &lHostTunnel)
    : fProtocol(lProtocol), fHost(lHost), fHostTunnel(lHostTunnel), fLogin(lLogin), fPass(lPass),
      fDatabase(lDatabase), fPort(lPort)
{
    Normalize();
}

// Unlike QString::trimmed, this removes every character at or below a blank, control characters
// included.
static QString trimCtl(const QString &s)
{
    int b = 0, e = int(s.size());
    while (b < e && s.at(b) <= QLatin1Char(' '))
        ++b;
    while (e > b && s.at(e - 1) <= QLatin1Char(' '))
        --e;
    return s.mid(b, e - b);
}

// Resets the MySQL table type, the character set and the direct SQLite flag on every call, so
// values set before Normalize are overwritten.
void TKelDatabasesConnection::Normalize()
{
    fSQLiteDirect = true;
    fMySQLTableType = QStringLiteral("InnoDB");
    fMySQLCodeChars = QStringLiteral("utf8");
    for (QString *s : {&fProtocol, &fDatabase, &fLogin, &fPass, &fHost, &fHostTunnel, &fSSHHost, &fSSHUser, &fSSHPass,
                       &fFTPHost, &fFTPUser, &fFTPPass})
        *s = trimCtl(*s);
    fDBProtocol = fProtocol.toLower();
    // The first prefix that matches wins. "mariadb-10" becomes "mysql", "iblite" becomes
    // "interbase", and "firebirdembedded" becomes "firebird". A protocol that matches none stays
    // as its lower-case text and is looked up as is by TKelDialect::forProtocol.
    static const char *prefixes[][2] = {{"firebird", "firebird"}, {"interbase", "interbase"}, {"oracle", "oracle"},
                                        {"sqlite", "sqlite"},     {"mssql", "mssql"},         {"mariadb", "mysql"},
                                        {"iblite", "interbase"},  {"ibtogo", "interbase"}};
    // Kept because fDBProtocol has already been rewritten; the embedded Firebird test below must
    // see the original protocol name.
    const QString lowProt = fDBProtocol;
    for (auto &p : prefixes)
        if (fDBProtocol.startsWith(QLatin1String(p[0]))) {
            fDBProtocol = QLatin1String(p[1]);
            break;
        }
    // For a file database given only a host, the host text is taken as the file path: ("sqlite",
    // host "data.db", database "") becomes database "data.db" with an empty host.
    if ((fDBProtocol == QLatin1String("sqlite") || lowProt == QLatin1String("firebirdembedded")) && !fHost.isEmpty() &&
        fDatabase.isEmpty()) {
        fDatabase = fHost;
        fHost.clear();
    }
    fDBName = fDatabase;
    // Zero or negative ports get the standard SSH (22) and FTP (21) ports.
    if (fSSHPort <= 0)
        fSSHPort = 22;
    if (fFTPPort <= 0)
        fFTPPort = 21;
}

// Joins 21 fields with "@#". CreateCon reads back only the first seven: protocol, database, login,
// password, host, port and tunnel.
QString TKelDatabasesConnection::Link() const
{
    QStringList f{fProtocol, fDatabase, fLogin, fPass, fHost, QString::number(fPort), fHostTunnel, fCloudKey, fDBTitle,
                  fSSHHost, QString::number(fSSHPort), fSSHUser, fSSHPass, fFTPHost, QString::number(fFTPPort), fFTPUser,
                  fFTPPass, fFTPFolder, fSSLKey, fSSLCert, fSSLCaCert};
    return f.join(QStringLiteral("@#"));
}

// Without a cloud key, the text shows the protocol, the host when set and the file name after the
// last "/" or "\". When the path has neither, k is -1 and the whole path is used.
QString TKelDatabasesConnection::descPath() const
{
    if (!fCloudKey.isEmpty())
        return QStringLiteral("Cloud:") + fDBTitle;
    QString p = fProtocol.toLower() == QLatin1String("firebirdembedded") ? QStringLiteral("Firebird (Embeded)") : fProtocol;
    QString s = QStringLiteral("Database: ") + p + QStringLiteral("::");
    if (!fHost.isEmpty())
        s += fHost + QLatin1Char('/');
    QString file = fDatabase;
    int k = std::max(file.lastIndexOf(QLatin1Char('/')), file.lastIndexOf(QLatin1Char('\\')));
    s += file.mid(k + 1);
    if (!fHostTunnel.isEmpty())
        s += QStringLiteral(" (Tunnel)");
    if (!fSSHHost.isEmpty())
        s += QStringLiteral(" (SSHTunnel)");
    return s;
}

// Accepts three forms. A text with no "#" is a file path: ".fdb" opens as embedded Firebird and
// anything else as SQLite. A text with "@#" at position 1 or later uses Link's order. Any other
// text is split on "#" as protocol#host#port#login#password#database#tunnel. For example,
// "mysql#srv#3306#u#p#shop" gives host "srv", port 3306 and database "shop". Returns nullptr for
// an empty or blank link.
TKelDatabasesConnection *TKelDatabasesConnection::CreateCon(const QString &lLink)
{
    const QString link = lLink.trimmed();
    if (link.isEmpty())
        return nullptr;
    if (!link.contains(QLatin1Char('#'))) {
        const bool fdb = link.toLower().endsWith(QLatin1String(".fdb"));
        return new TKelDatabasesConnection(fdb ? QStringLiteral("firebirdembedded") : QStringLiteral("sqlite"), link,
                                           QString());
    }
    QStringList parts;
    QString protocol, database, login, pass, host, tunnel;
    int port = 0;
    // A link that starts with "@#" has it at index 0, so it is parsed by the single "#" rule.
    if (link.indexOf(QLatin1String("@#")) >= 1) {
        parts = link.split(QStringLiteral("@#"));
        // Missing fields are padded with empty texts, and a port that is not a number becomes 0
        // through toInt.
        while (parts.size() < 7)
            parts << QString();
        protocol = parts[0];
        database = parts[1];
        login = parts[2];
        pass = parts[3];
        host = parts[4];
        port = parts[5].trimmed().toInt();
        tunnel = parts[6];
    } else {
        parts = link.split(QLatin1Char('#'));
        while (parts.size() < 7)
            parts << QString();
        protocol = parts[0];
        host = parts[1];
        port = parts[2].trimmed().toInt();
        login = parts[3];
        pass = parts[4];
        database = parts[5];
        tunnel = parts[6];
    }
    return new TKelDatabasesConnection(protocol, host, port, login, pass, database, tunnel);
}

// ---------------------------------------------------------------------------
// Statement lock

// `holder` names what takes the lock where it is taken; it is not recorded
// (nothing read it back, and keeping it cost two more locks per statement).
TKelDatabase::StatementLock::StatementLock(TKelDatabase *db, const QString &holder) : fDB(db)
{
    // Only the per-object lock and, for global-lock dialects, the process-wide lock are taken.
    Q_UNUSED(holder);
    if (db->fThreadLockGlobal) {
        // try_lock first avoids a timed wait when the lock is free. If the bounded wait of about
        // 10 s also fails, fGlobal stays false: the statement runs without the lock and the
        // destructor releases nothing.
        fGlobal = gGlobalLock.try_lock() || gGlobalLock.try_lock_for(kLockWait);
        if (fGlobal)
            ++tGlobalDepth;
    }
    // fOwn records whether this object's lock was really taken, so the destructor unlocks only
    // what it holds.
    fOwn = db->fThreadLock.try_lock() || db->fThreadLock.try_lock_for(kLockWait);
}

TKelDatabase::StatementLock::~StatementLock()
{
    // Released in the reverse order of taking. The global level goes through releaseGlobalLevel so
    // that levels lost in a busy pause are consumed instead of unlocked.
    if (fOwn)
        fDB->fThreadLock.unlock();
    if (fGlobal)
        releaseGlobalLevel();
}

void TKelDatabase::SetBlock(bool lStan)
{
    // Each call pushes what it really took, and SetBlock(false) pops the newest entry. Nested
    // blocks therefore release in last-in, first-out order, each with its own success flags.
    if (lStan) {
        // There is no try_lock fast path here, unlike StatementLock; try_lock_for returns at once
        // when the lock is free anyway.
        const bool g = fThreadLockGlobal && gGlobalLock.try_lock_for(kLockWait);
        if (g)
            ++tGlobalDepth;
        const bool o = fThreadLock.try_lock_for(kLockWait);
        fBlocks.push_back({g, o});
    } else if (!fBlocks.empty()) {
        // Releases what the matching SetBlock(true) took; an unmatched call does nothing.
        const auto b = fBlocks.back();
        fBlocks.pop_back();
        if (b.second)
            fThreadLock.unlock();
        if (b.first)
            releaseGlobalLevel();
    }
}

// ---------------------------------------------------------------------------
// Construction

TKelDatabase::TKelDatabase() = default;

TKelDatabase *TKelDatabase::EmptyDB()
{
    // One object shared by the whole process. The default constructor never calls Connect, so it
    // has no driver or caches, and it is never deleted.
    static TKelDatabase *empty = new TKelDatabase();
    return empty;
}

TKelDatabase::TKelDatabase(const TKelDatabasesConnection &uCDB, bool lReconnectIfFail, QThread *lThread)
{
    fInThread = lThread != nullptr;
    fFromThread = lThread;
    // The caller's reconnect choice holds only during the first Connect. Afterwards
    // TestZConnection always reconnects instead of throwing.
    fReconnectIfFail = lReconnectIfFail;
    Connect(uCDB);
    fReconnectIfFail = true;
}

TKelDatabase *TKelDatabase::CreateSQLite(const QString &fDB, const QString &fPass, TKelSQLiteDurability lDurability)
{
    // The password "@inline" is treated as no password.
    TKelDatabasesConnection c(QStringLiteral("sqlite"), fDB, fPass == QLatin1String("@inline") ? QString() : fPass);
    auto *db = new TKelDatabase(c, true, nullptr);
    if (lDurability == TKelSQLiteDurability::DurableWal) {
        try {
            db->ExecSQLInline(QStringLiteral("@PRAGMA journal_mode=WAL"));
        } catch (...) {
            delete db;
            throw;
        }
    }
    return db;
}

TKelDatabase *TKelDatabase::CreateByLinkText(const QString &lLink)
{
    // CreateCon returns nullptr only for an empty link, which is reported here as an exception
    // rather than a null result.
    std::unique_ptr<TKelDatabasesConnection> c(TKelDatabasesConnection::CreateCon(lLink));
    if (!c)
        throw Exception(QStringLiteral("Brak opisu połączenia z bazą danych."));
    return new TKelDatabase(*c, true, nullptr);
}

void TKelDatabase::Connect(const TKelDatabasesConnection &c)
{
    // Calling Connect again resets every cache and flag, so nothing prepared or cached for the
    // former connection is reused.
    fPrepIn.clear();
    fCurrencyPresision = 2;
    fThreadLockGlobal = false;
    fCDB = std::make_unique<TKelDatabasesConnection>(c);
    fTablesCache = std::make_unique<TKelTablesInfoCache>();
    fQueriesCache = std::make_unique<TKelQueriesCache>();
    fFieldPass = QStringLiteral("Tq_4mWzRd");
    fConnectionEncrypted.clear();
    fConnectionDirect = true;
    fConnectionDLL.clear();
    fCanSumCountSQL = true;

    // The busy-wait callback is set before open, so waits on a locked file during opening also
    // release the process-wide lock. fThreadLockGlobal is set only after open returns, so
    // statements never use the global lock for a connection that failed to open.
    auto openWith = [this](const TKelDatabasesConnection &desc) {
        fDialect = TKelDialect::forProtocol(desc.fDBProtocol);
        if (!fDialect)
            throw Exception(QStringLiteral("Brak obsługi bazy danych typu \"%1\" w tej wersji programu.").arg(desc.fProtocol));
        fDriver = fDialect->createDriver();
        fDriver->setBusyWait([this](int ms) {
            if (!busyPause(ms))
                WriteLog(QStringLiteral("***ERROR: the process-wide statement lock stayed busy after a wait on a "
                                        "locked file; the statement goes on without it"),
                         0);
        });
        fDriver->open(desc);
        fThreadLockGlobal = fDialect->usesGlobalLock();
    };
    try {
        openWith(*fCDB);
    } catch (const std::exception &) {
        fDriver.reset();
        const QString mirror = fCDB->fLocalMirror;
        if (mirror.isEmpty() || !QFileInfo::exists(mirror))
            throw;
        TKelDatabasesConnection m(QStringLiteral("sqlite"), mirror, QString());
        m.fLocalMirror = mirror;
        *fCDB = m;
        fIsLocalMirror = true;
        openWith(*fCDB);
        // The mirror opens with a 5000 ms busy timeout. An error from opening the mirror is not
        // caught and leaves Connect.
        fDriver->setBusyTimeout(5000);
    }
    // Also raised by each reconnect in TestZConnection, so it counts every opening of the
    // connection.
    ++fCountSQLConnect;
    // Field encryption exists only for an open connection; EncryptText and DecryptText pass text
    // through unchanged without it.
    if (fDriver && fDriver->connected()) {
        fCrypt = std::make_unique<TKelEncrypt>(this);
        if (fDialect->isServer())
            fConnectionEncrypted = fDriver->encryption();
    }
    // Registration is reached only when no exception left the open steps above.
    std::lock_guard g(gRegistryLock);
    gRegistry.append(this);
}

TKelDatabase::~TKelDatabase()
{
    {
        // Removed from the registry first, so no other thread finds this object in the registry
        // while it is being destroyed.
        std::lock_guard g(gRegistryLock);
        gRegistry.removeAll(this);
    }
    detachClones();
    // A transaction counted for this object is released by setting its side's counter to 0.
    if (fSideCounted) {
        (fInThread ? gSQLiteTransWorker : gSQLiteTransMain) = 0;
        fSideCounted = false;
    }
    fKeepAliveTimer.reset();
    if (fDriver) {
        // The close waits for this object's statement lock, so it does not run during a statement
        // another thread runs on the same object.
        StatementLock l(this, QStringLiteral("Disconnect"));
        fDriver->close();
    }
}

bool TKelDatabase::isConnected() const { return fDriver && fDriver->connected(); }
bool TKelDatabase::ConnectionActive(bool) const { return isConnected(); }

// Does nothing when there is no driver.
void TKelDatabase::setBusyTimeout(int ms)
{
    if (fDriver)
        fDriver->setBusyTimeout(ms);
}

// ---------------------------------------------------------------------------
// SQL preparation and logging

QString TKelDatabase::PrepareSQL(const QString &sqlIn, const QString &kind, int count, int offset) const
{
    // Cheap scan first: every macro starts with "_e" or "_n" in any case, so the replacements
    // below run only when such a pair exists. For example, "where name_e" triggers the scan, but
    // "where a_b" does not.
    QString sql = sqlIn;
    // Macros all begin "_e" or "_n" (any case); most statements have none.
    bool macro = false;
    for (qsizetype i = sql.indexOf(QLatin1Char('_')); i >= 0 && i + 1 < sql.size() && !macro;
         i = sql.indexOf(QLatin1Char('_'), i + 1)) {
        const char16_t c = sql.at(i + 1).unicode() | 0x20;
        macro = c == u'e' || c == u'n';
    }
    if (macro) {
        sql = replaceCI(sql, QStringLiteral("_empty_date_"), QStringLiteral("NULL"));
        sql = replaceCI(sql, QStringLiteral("_empty_datetime_"), QStringLiteral("NULL"));
        // One "_now_date" test covers both time macros. The current time is read once, so
        // "_now_datetime_" and "_now_date_" in one statement show the same instant.
        if (sql.contains(QLatin1String("_now_date"), Qt::CaseInsensitive)) {
            const QDateTime now = QDateTime::currentDateTime();
            sql = replaceCI(sql, QStringLiteral("_now_datetime_"), addDateTime(now));
            sql = replaceCI(sql, QStringLiteral("_now_date_"), addDate(now));
        }
    }
    // The dialect gets the statement kind, the row count and the offset, so limits are written in
    // its own form. Without a dialect only the macros are expanded.
    if (fDialect)
        sql = fDialect->translate(sql, kind, count, offset);
    return sql;
}

void TKelDatabase::WriteLog(const QString &s, int ms)
{
    if (!fOnLog)
        return;
    fOnLog(this, fInheritedFrom ? QStringLiteral(" /* THREAD */ ") + s : s, ms);
}

void TKelDatabase::timeStatement(qint64 ms)
{
    // fLastQueryMs also feeds the keep-alive timer and LastQueryDateTime. Durations are stored as
    // 32-bit values, and only objects with fCanSumCountSQL add to the averages.
    fLastQueryMs = QDateTime::currentMSecsSinceEpoch();
    fLastQueryTime = quint32(ms);
    if (fCanSumCountSQL) {
        fCountSQLTime += quint32(ms);
        ++fCountSQLTimeCnt;
    }
}

QString TKelDatabase::LastQuery() const
{
    QString sql;
    TKelBoundValues params;
    {
        // The text and parameters are copied under the lock and rendered outside it, so another
        // thread's rememberStatement waits only for the copy.
        std::lock_guard g(fLastLock);
        sql = flastQuery;
        params = flastParams;
    }
    if (params.isEmpty())
        return sql;
    return renderStatement(sql, params, fDialect.get());
}

void TKelDatabase::rememberStatement(const QString &sql, const TKelBoundValues &params)
{
    std::lock_guard g(fLastLock);
    // When the same shared text is passed again, as with a row writer's repeated statement, the
    // assignment is skipped; parameters are always replaced.
    if (flastQuery.constData() != sql.constData() || flastQuery.size() != sql.size())
        flastQuery = sql; // a text used again (a row writer's) is mostly the one kept
    flastParams = params;
}

QDateTime TKelDatabase::LastQueryDateTime() const
{
    // Gives an invalid QDateTime until a statement or ping has set the stamp.
    return fLastQueryMs ? QDateTime::fromMSecsSinceEpoch(fLastQueryMs) : QDateTime();
}

// ---------------------------------------------------------------------------
// Statements

int TKelDatabase::ExecSQL(const QString &SQL) { return execInternal(SQL, {}, false, 0); }

int TKelDatabase::ExecSQLParams(const QString &SQL, const TKelBoundValues &params)
{
    return execInternal(SQL, params, false, 0);
}

// Returns 0 for a successful non-insert and for a skipped statement (not connected, a "-- "
// comment or a broken transaction). It returns the new key for an insert and -1 for failure or a
// trigger veto. knownId marks id as the row key given by the caller instead of one parsed from the
// WHERE text.
int TKelDatabase::execInternal(QString sql, const TKelBoundValues &params, bool knownId, qint64 id)
{
    if (!isConnected())
        return 0;
    int code = opOther;
    QString table;
    // Pointer identity is tried before the full comparison. fPrepIn is null after Connect, so
    // nothing is reused from an earlier connection. Only update, delete and insert are ever
    // stored, so the kind counters below need only those three cases.
    if (!fPrepIn.isNull() && ((sql.constData() == fPrepIn.constData() && sql.size() == fPrepIn.size()) || sql == fPrepIn)) {
        // The same text as the last write (the row writer's, row after row):
        // its prepared form, kind and table are those found then.
        sql = fPrepOut;
        code = fPrepCode;
        table = fPrepTable;
        if (fCanSumCountSQL) {
            ++fCountSQL;
            ++(code == opUpdate ? fCountSQLUpdate : code == opDelete ? fCountSQLDelete : fCountSQLInsert);
        }
    } else {
        const QString in = sql;
        // An empty kind is passed because writes take no row limit.
        sql = PrepareSQL(sql.trimmed(), QString(), 0, 0);
        // A statement the dialect turned into a "-- " comment is skipped without being counted or
        // run.
        if (sql.startsWith(QLatin1String("-- ")))
            return 0;
        if (fCanSumCountSQL)
            ++fCountSQL;
        // An alias, not a lower-case copy: each test below compares without regard to case.
        const QString &low = sql; // compared without regard to case below
        if (low.startsWith(QLatin1String("update"), Qt::CaseInsensitive)) {
            code = opUpdate;
            // Example: "UPDATE items SET a=1" gives table "items", and "delete from items" gives
            // "items" because its word may end the statement. The table chooses the trigger key
            // and the cache entries cleared.
            table = wordAfter(sql, 6, false);
            if (fCanSumCountSQL)
                ++fCountSQLUpdate;
        } else if (low.startsWith(QLatin1String("delete from"), Qt::CaseInsensitive)) {
            code = opDelete;
            table = wordAfter(sql, 11, true);
            if (fCanSumCountSQL)
                ++fCountSQLDelete;
        } else if (low.startsWith(QLatin1String("insert into"), Qt::CaseInsensitive)) {
            code = opInsert;
            table = wordAfter(sql, 11, false);
            if (fCanSumCountSQL)
                ++fCountSQLInsert;
        } else if (low.startsWith(QLatin1String("alter table"), Qt::CaseInsensitive)) {
            code = opAlter;
            table = wordAfter(sql, 11, false);
        } else if (low.startsWith(QLatin1String("create table"), Qt::CaseInsensitive)) {
            code = opCreate;
            table = wordAfter(sql, 12, false);
        } else if (low.startsWith(QLatin1String("drop table"), Qt::CaseInsensitive)) {
            code = opDrop;
            table = wordAfter(sql, 10, false);
        }
        // A plain row write is kept for the next call; a text with a macro of the
        // current time is prepared anew each time.
        if (code >= opUpdate && code <= opInsert && !table.startsWith(QLatin1Char('`')) &&
            !in.contains(QLatin1String("_now_"), Qt::CaseInsensitive)) {
            fPrepIn = in;
            fPrepOut = sql;
            fPrepCode = code;
            fPrepTable = table;
        }
    }
    // A pending Start() opens the transaction on the first statement that gets this far.
    if (fAutoStart) {
        BeginTransaction();
        fAutoStart = false;
    }
    // Set after the connection was lost inside a transaction. Every statement is skipped until
    // Commit or Rollback clears it.
    if (fTransactionBreak)
        return 0;
    // "`order`" gives table "order" for triggers and caches. The quotes are also taken out of the
    // statement unless the dialect keeps them.
    if (table.startsWith(QLatin1Char('`')) && table.endsWith(QLatin1Char('`')) && table.size() >= 2) {
        table = table.mid(1, table.size() - 2);
        if (!fDialect->keepsBackQuotes())
            sql.replace(QLatin1Char('`') + table + QLatin1Char('`'), table);
    }
    fLastTable = table;
    if (code == opAlter) {
        // Column changes the engine does not take as written: SQLite rebuilds
        // the table, other dialects get their own form. The statement as
        // written is then not run.
        if (fDialect->word() == QLatin1String("sqlite")) {
            // When the SQLite rebuild handles the change, the statement as written is not run and
            // 0 is returned.
            if (rebuildForAlter(sql))
                return 0;
        } else {
            bool handled = false;
            const QStringList forms = fDialect->rewriteAlter(sql, handled);
            if (handled) {
                // Each rewritten form runs through this method again with its own locking and
                // retries; the first failing form ends the change with -1. The caches are cleared
                // because the table structure changed.
                for (const QString &f : forms)
                    if (execInternal(f, {}, false, 0) < 0)
                        return -1;
                ClearBuffers();
                return 0;
            }
        }
    }
    QString keyName = QStringLiteral("id");
    // The key column is looked up only when a trigger will see it, because the lookup may analyse
    // the table structure.
    if (fOnTrigger && code >= opUpdate && code <= opInsert)
        keyName = PrimaryKeyForTable(table);
    rememberStatement(sql, params);
    // A before-trigger answering "false" vetoes the statement, and nothing is run.
    if (fOnTrigger && RunTrigger(sql, code, keyName, knownId ? id : 0, table, true, knownId) == QLatin1String("false"))
        return -1;

    qint64 result = -1;
    // Prepared once and reused for lock retries; only other errors prepare it again.
    auto run = fDriver->prepareRun(sql, params);
    for (int j = 1;; ++j) {
        QElapsedTimer t;
        t.start();
        QString err;
        bool ok;
        {
            // Each lock is held only for one step, so other threads can run their statements
            // between retries; the timing includes the wait for the lock.
            StatementLock lock(this, sql);
            ok = run->step(err);
        }
        const qint64 ms = t.elapsed();
        timeStatement(ms);
        if (ok) {
            if (fOnLog)
                WriteLog(LastQuery(), int(ms));
            // When the driver reports no key (below 1), the key is asked for separately.
            if (code == opInsert) {
                result = run->insertId();
                if (result < 1)
                    result = GetLastInsertRowID();
            } else {
                result = 0;
            }
            fLastInsertID = result;
            // Cached query results of the written table are dropped so later cached reads see the
            // change.
            if (fQueriesCache && fQueriesCache->Count() > 0 && code >= opUpdate && code <= opInsert)
                fQueriesCache->ClearCacheTable(table);
            if (fOnTrigger)
                RunTrigger(sql, code, keyName, code == opInsert ? result : (knownId ? id : 0), table, false, knownId);
            break;
        }
        result = -1;
        WriteLog(QStringLiteral("***ERROR: ") + LastQuery() + QStringLiteral(" [") + err + QLatin1Char(']'), 0);
        // A locked file is retried up to 20 times: the loop gives up when the 21st attempt fails.
        // Each pause is fLockRetryPause, but at least 2 s for worker objects; with a pause of 100
        // ms a worker waits 2000 ms each time.
        if (err == QLatin1String("database is locked")) {
            if (j > 20)
                break;
            sleepMs(fInThread ? std::max(fLockRetryPause, 2000) : fLockRetryPause);
        } else {
            // For other errors, TestZConnection decides. When it answers true the statement is
            // prepared again and retried. When it answers false, after a reconnect or a lost
            // connection, the loop stops with -1. An exception from it leaves this method.
            run.reset();
            if (!TestZConnection(err))
                break;
            run = fDriver->prepareRun(sql, params);
        }
        if (fTransactionBreak)
            break;
    }
    // The 64-bit key is narrowed to int.
    return int(result);
}

int TKelDatabase::ExecSQLParamsId(const QString &SQL, const TKelBoundValues &params, qint64 id)
{
    return execInternal(SQL, params, true, id);
}

int TKelDatabase::ExecSQLInline(const QString &SQL)
{
    // Runs the text as given: no macro expansion, dialect translation, counters, triggers, cache
    // clearing or retries. A leading "@" keeps it out of the log, and a driver error is thrown
    // with the driver's message.
    if (!isConnected())
        return 0;
    QString sql = SQL.trimmed();
    bool log = true;
    if (sql.startsWith(QLatin1Char('@'))) {
        sql.remove(0, 1);
        log = false;
    }
    rememberStatement(sql, {});
    QElapsedTimer t;
    t.start();
    auto run = fDriver->prepareRun(sql, {});
    QString err;
    bool ok;
    {
        StatementLock lock(this, sql);
        ok = run->step(err);
    }
    // The prepared statement is released before the error is thrown or the success logged.
    run.reset();
    if (!ok)
        throw Exception(err);
    if (log)
        WriteLog(sql, int(t.elapsed()));
    return 0;
}

QString TKelDatabase::RunTrigger(const QString &sql, int code, const QString &keyName, qint64 id, const QString &table,
                                 bool before, bool knownId)
{
    if (!fOnTrigger)
        return QString();
    // For update and delete without a known id, the key is read from " where key=value": "update t
    // set a=1 where id=42 and b=2" with key "id" gives 42. The condition must start with the key
    // and "=" with no blank between, so "id = 42" gives 0. The value ends at a blank or a carriage
    // return.
    if ((code == opUpdate || code == opDelete) && !knownId) {
        id = 0;
        const int w = sql.indexOf(QLatin1String(" where "), 0, Qt::CaseInsensitive);
        if (w >= 0) {
            const QString cond = sql.mid(w + 7).trimmed();
            if (cond.startsWith(keyName + QLatin1Char('='), Qt::CaseInsensitive)) {
                QString v = cond.mid(keyName.size() + 1);
                int e = 0;
                while (e < v.size() && v.at(e) != QLatin1Char(' ') && v.at(e) != QLatin1Char('\r'))
                    ++e;
                id = dbh::s2i(v.left(e).trimmed(), 0);
            }
        }
    }
    // The 64-bit id is narrowed to int for the hook, whose answer is returned as text.
    return fOnTrigger(this, code, table, int(id), keyName, before, true);
}

// ---------------------------------------------------------------------------
// Queries

bool TKelDatabase::runQuery(const QString &sql, const TKelBoundValues &params, TKelResultSet &out, QString &error)
{
    // Runs a statement directly through the driver with no preparation, caching or logging; the
    // only local error text is "not connected".
    if (!isConnected()) {
        error = QStringLiteral("not connected");
        return false;
    }
    StatementLock lock(this, sql.left(200));
    return fDriver->query(sql, params, out, error);
}

void TKelDatabase::countSelect(bool fromCache)
{
    // Cache hits have their own counter and are not added to the total number of statements.
    if (!fCanSumCountSQL)
        return;
    if (fromCache) {
        ++fCountSQLSelectCache;
    } else {
        ++fCountSQL;
        ++fCountSQLSelect;
    }
}

TKelTable *TKelDatabase::GetUniTable(const QString &SQL, int LimitA, int LimitB, bool lCache,
                                     const TKelBoundValues &params)
{
    // Without a connection the result is an empty table, not nullptr, so callers can read EOF_ at
    // once.
    if (!isConnected())
        return new TKelTable(this);
    QString sql = SQL.trimmed();
    // A single limit is a row count: (5, 0) becomes count 5, offset 0.
    if (LimitA > 0 && LimitB <= 0) {
        LimitB = LimitA;
        LimitA = 0;
    }
    // A "[cache]" prefix is removed and asks for a cached result even when lCache was false.
    if (sql.startsWith(QLatin1String("[cache]"))) {
        sql = sql.mid(7).trimmed();
        lCache = true;
    }
    QString kind = statementKind(sql);
    static const QStringList writing = {QStringLiteral("insert"), QStringLiteral("update"), QStringLiteral("delete"),
                                        QStringLiteral("alter"),  QStringLiteral("drop"),   QStringLiteral("grant")};
    // Writes sent here are run by execInternal, and the answer is nullptr, so callers must check
    // for null.
    if (writing.contains(kind)) {
        execInternal(sql, params, false, 0);
        return nullptr;
    }
    sql = PrepareSQL(sql, kind, LimitB, LimitA);
    // Each nonempty SubQueryN is prepared with its own first word as kind and put in place of
    // "%subqueryN%". A key absent from the statement leaves the text unchanged.
    const QString *subs[] = {&SubQuery1, &SubQuery2, &SubQuery3, &SubQuery4};
    for (int i = 0; i < 4; ++i) {
        if (subs[i]->isEmpty())
            continue;
        const QString key = QStringLiteral("%subquery%1%").arg(i + 1);
        if (sql.contains(key))
            sql.replace(key, PrepareSQL(subs[i]->trimmed(), firstWord(subs[i]->trimmed()).toLower(), 0, 0));
    }
    rememberStatement(sql, params);
    QElapsedTimer t;
    t.start();
    // The table runs the query or takes the rows from the query cache; only a real run is timed
    // and logged.
    auto *table = new TKelTable(this, sql, lCache, params);
    if (!table->FromCache()) {
        const qint64 ms = t.elapsed();
        timeStatement(ms);
        if (fOnLog)
            WriteLog(LastQuery() + (lCache ? QStringLiteral(" /* [CACHED] */") : QString()), int(ms));
    }
    return table;
}

TKelTable *TKelDatabase::GetTable(const QString &SQL, int LimitA, int LimitB, const TKelBoundValues &params)
{
    return GetUniTable(SQL, LimitA, LimitB, false, params);
}

TKelTable *TKelDatabase::GetRow(const QString &SQL, const TKelBoundValues &params)
{
    // Limited to one row; any other count, including zero, gives nullptr and frees the table.
    TKelTable *t = GetUniTable(SQL, 1, 0, false, params);
    if (t && t->RowCount() != 1) {
        delete t;
        return nullptr;
    }
    return t;
}

TKelTable *TKelDatabase::GetTableInline(const QString &SQL)
{
    // Runs without PrepareSQL or the query cache. A leading "@" keeps it out of the log.
    if (!isConnected())
        return new TKelTable(this);
    QString sql = SQL.trimmed();
    QString kind = firstWord(sql).toLower();
    bool log = true;
    if (kind.startsWith(QLatin1Char('@'))) {
        kind.remove(0, 1);
        sql.remove(0, 1);
        log = false;
    }
    static const QStringList writing = {QStringLiteral("insert"), QStringLiteral("update"), QStringLiteral("delete"),
                                        QStringLiteral("alter"),  QStringLiteral("drop"),   QStringLiteral("create")};
    if (writing.contains(kind)) {
        // The "@" is put back when logging is off, so ExecSQLInline also leaves the statement
        // unlogged.
        ExecSQLInline(log ? sql : QLatin1Char('@') + sql);
        return nullptr;
    }
    rememberStatement(sql, {});
    QElapsedTimer t;
    t.start();
    auto *table = new TKelTable(this, sql, false);
    timeStatement(t.elapsed());
    if (log)
        WriteLog(sql, int(t.elapsed()));
    return table;
}

TKelTable *TKelDatabase::GetRowInline(const QString &SQL)
{
    // Any result other than exactly one row gives nullptr.
    TKelTable *t = GetTableInline(SQL);
    if (t && t->RowCount() != 1) {
        delete t;
        return nullptr;
    }
    return t;
}

QString TKelDatabase::GetValue(const QString &SQL, const QString &Def, int NrField, const TKelBoundValues &params)
{
    std::unique_ptr<TKelTable> t(GetTable(SQL, 1, 0, params));
    // Def comes back for a write statement (nullptr), for no row, and for a field number outside
    // the row's columns.
    if (!t || t->EOF_() || NrField < 0 || NrField >= t->ColCount())
        return Def;
    return t->GetFields(NrField);
}

QString TKelDatabase::GetValueS(const QString &SQL, const QString &Def, const TKelBoundValues &params)
{
    return GetValue(SQL, Def, 0, params);
}

QByteArray TKelDatabase::GetAnsiValue(const QString &SQL, const QByteArray &Def, int NrField)
{
    // Same rules as GetValue, but returns the field's bytes; this path takes no bound parameters.
    std::unique_ptr<TKelTable> t(GetTable(SQL, 1, 0));
    if (!t || t->EOF_() || NrField < 0 || NrField >= t->ColCount())
        return Def;
    return t->GetAnsiFields(NrField);
}

qint64 TKelDatabase::GetValueI(const QString &SQL, qint64 Def, const TKelBoundValues &params)
{
    const QString v = GetValue(SQL, QString(), 0, params);
    // An empty field and no row both give Def; otherwise dbh::s2i converts the text with Def as
    // its fallback.
    if (v.isEmpty())
        return Def;
    return dbh::s2i(v, Def);
}

double TKelDatabase::GetValueD(const QString &SQL, double Def, const TKelBoundValues &params)
{
    // Def is returned when the text is empty or does not convert.
    const QString v = GetValue(SQL, QString(), 0, params);
    if (v.isEmpty())
        return Def;
    bool ok = false;
    double d = dbh::toDouble(v, &ok);
    return ok ? d : Def;
}

double TKelDatabase::GetValueC(const QString &SQL, double Def, const TKelBoundValues &params)
{
    // Rounds to four decimals: 1.23456 times 10000 is 12345.6, which rounds to 12346, giving
    // 1.2346. Def is rounded the same way.
    return std::round(GetValueD(SQL, Def, params) * 10000.0) / 10000.0;
}

bool TKelDatabase::GetValueB(const QString &SQL, bool Def, const TKelBoundValues &params)
{
    // Any nonempty text is judged by dbh::isTrueWord; Def applies only when the value is empty or
    // missing.
    const QString v = GetValue(SQL, QString(), 0, params);
    if (v.isEmpty())
        return Def;
    return dbh::isTrueWord(v);
}

QHash<QString, QString> TKelDatabase::GetValuesDict(const QString &SQL, bool *ok)
{
    QHash<QString, QString> d;
    std::unique_ptr<TKelTable> t(GetTable(SQL, 1, 0));
    // ok is false when there is no row. Columns with the same name keep the value of the last one.
    if (ok)
        *ok = t && !t->EOF_();
    if (!t || t->EOF_())
        return d;
    for (int i = 0; i < t->ColCount(); ++i)
        d.insert(t->GetColumnName(i), t->GetFields(i));
    return d;
}

bool TKelDatabase::RowExists(const QString &Table, const QString &Where, const TKelBoundValues &params)
{
    if (!isConnected())
        return false;
    QString table = Table, key;
    // "table#column" chooses the column selected; otherwise the table's primary key is used.
    const int h = table.indexOf(QLatin1Char('#'));
    if (h >= 0) {
        key = table.mid(h + 1);
        table = table.left(h);
    } else {
        key = PrimaryKeyForTable(table);
    }
    // Both names must pass the identifier check. Where is added as written, with params bound to
    // its placeholders.
    CheckIdentifier(table);
    CheckIdentifier(key);
    QString sql = QStringLiteral("SELECT ") + key + QStringLiteral(" FROM ") + table;
    if (!Where.trimmed().isEmpty())
        sql += QStringLiteral(" WHERE ") + Where;
    std::unique_ptr<TKelTable> t(GetTable(sql, 1, 0, params));
    return t && !t->EOF_();
}

int TKelDatabase::SetValue(const QString &Tab, const QString &N1, const QString &W1, const QString &N2, const QString &W2)
{
    CheckIdentifier(Tab);
    CheckIdentifier(N2);
    // The id is looked up by the N2 column equal to W2, bound as a parameter. No match gives 0,
    // and Execute gets 0 instead of a key.
    const qint64 id = GetValueI(QStringLiteral("SELECT id FROM ") + Tab + QStringLiteral(" WHERE ") + N2 +
                                    QStringLiteral("=?"),
                                0, {TKelBoundValue(W2)});
    std::unique_ptr<TKelInsertUpdateRow> row(InsertUpdateRow(Tab));
    // Both columns are written as varchar.
    row->AddS(N1, QStringLiteral("varchar"), W1);
    row->AddS(N2, QStringLiteral("varchar"), W2);
    return int(row->Execute(id > 0 ? id : 0));
}

qint64 TKelDatabase::GetLastInsertRowID()
{
    if (!isConnected())
        return 0;
    // Read under the statement lock, so another thread's statement on this object cannot run
    // between the insert and this call.
    StatementLock lock(this, QStringLiteral("GetLastInsertRowID"));
    return fDriver->lastInsertRowId();
}

TKelInsertUpdateRow *TKelDatabase::InsertUpdateRow(const QString &fTableName)
{
    return new TKelInsertUpdateRow(this, fTableName);
}

bool TKelDatabase::UpdateBlobSQL(const QString &Tabela, const QString &Pole, const QString &Where,
                                 const QString &FileName, const QByteArray &Bufor, const QString &, const QString &,
                                 bool)
{
    if (!isConnected())
        return false;
    QByteArray bytes;
    // Source order: a named file is read whole, a buffer starting "%base64%" is decoded from the
    // eighth byte on, and otherwise the buffer is written as it is. The last three parameters are
    // ignored.
    if (!FileName.isEmpty()) {
        QFile f(FileName);
        if (!f.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Nie można otworzyć pliku: ") + FileName);
        bytes = f.readAll();
    } else if (Bufor.startsWith("%base64%")) {
        bytes = QByteArray::fromBase64(Bufor.mid(8));
    } else {
        bytes = Bufor;
    }
    return writeBlob(Tabela, Pole, Where, bytes);
}

bool TKelDatabase::writeBlob(const QString &Tabela, const QString &Pole, const QString &Where, const QByteArray &bytes)
{
    CheckIdentifier(Tabela);
    CheckIdentifier(Pole);
    // The bytes are bound as the one parameter, and Where is added as written.
    const QString sql = QStringLiteral("UPDATE ") + Tabela + QStringLiteral(" SET ") + Pole + QStringLiteral("=? WHERE ") + Where;
    auto run = fDriver->prepareRun(sql, {TKelBoundValue(bytes)});
    QString err;
    // Only a locked file is retried, up to 20 times with the same pauses as execInternal. Any
    // other error, or the 21st locked attempt, is thrown without TestZConnection.
    for (int j = 1;; ++j) {
        bool ok;
        {
            StatementLock lock(this, sql);
            ok = run->step(err);
        }
        fLastQueryMs = QDateTime::currentMSecsSinceEpoch();
        if (ok)
            break;
        WriteLog(QStringLiteral("***ERROR: ") + sql + QStringLiteral(" [") + err + QLatin1Char(']'), 0);
        if (err != QLatin1String("database is locked") || j > 20)
            throw Exception(err);
        sleepMs(fInThread ? std::max(fLockRetryPause, 2000) : fLockRetryPause);
    }
    // The method returns true whenever it returns; failures are exceptions.
    if (fQueriesCache)
        fQueriesCache->ClearCacheTable(Tabela);
    return true;
}

bool TKelDatabase::UpdateBlobSQLStream(const QString &Tabela, const QString &Pole, const QString &Where, const QByteArray &MS)
{
    if (!isConnected())
        return false;
    const bool ok = writeBlob(Tabela, Pole, Where, MS);
    // The update trigger fires only when Where is just "column = positive number": "id=17" fires
    // with key "id" and id 17, and "id=17 and x=1" fires nothing.
    static const QRegularExpression re(QStringLiteral("^\\s*(\\w+)\\s*=\\s*(\\d+)\\s*$"));
    const auto m = re.match(Where);
    if (ok && fOnTrigger && m.hasMatch() && m.captured(2).toLongLong() > 0)
        fOnTrigger(this, opUpdate, Tabela, m.captured(2).toInt(), m.captured(1), false, true);
    return ok;
}

// ---------------------------------------------------------------------------
// Schema

bool TKelDatabase::IsIdentifier(const QString &S)
{
    // An identifier starts with an ASCII letter or "_"; later characters may also be digits or
    // "$". "a1$" passes, while "1a", "t.x" and "" do not.
    if (S.isEmpty())
        return false;
    for (qsizetype i = 0; i < S.size(); ++i) {
        const char16_t c = S.at(i).unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool digit = (c >= u'0' && c <= u'9') || c == u'$';
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

void TKelDatabase::CheckIdentifier(const QString &S)
{
    // Every table and column name built into SQL text in this file goes through this check first.
    if (!IsIdentifier(S))
        throw Exception(QStringLiteral("Nieprawidłowa nazwa tabeli lub kolumny: \"%1\".").arg(S));
}

static QList<QStringList> parseDefinition(const QString &body)
{
    // The whole body is lower-cased and split into entries at "@" and fields at ";", padded to six
    // fields. Only the name is trimmed. Example: "Name;varchar;50;;1;" gives ["name", "varchar",
    // "50", "", "1", ""]: field 4 asks for an index and field 5 names a referenced table.
    QList<QStringList> out;
    const QStringList entries = body.toLower().split(QLatin1Char('@'), Qt::SkipEmptyParts);
    for (const QString &e : entries) {
        QStringList f = e.split(QLatin1Char(';'));
        while (f.size() < 6)
            f << QString();
        f[0] = f[0].trimmed();
        out << f;
    }
    return out;
}

QString TKelDatabase::ColumnTypeSQL(const QStringList &entry) const
{
    QStringList f = entry;
    while (f.size() < 4)
        f << QString();
    // The type must start with a letter and contain only letters, digits, "_" and blanks, plus an
    // optional bracket of digits, commas and blanks. The length may hold only digits, commas and
    // blanks. "varchar(50)" passes, and a type holding ";" or a quote is thrown out before the
    // dialect builds the type.
    static const QRegularExpression typeRe(QStringLiteral("^[a-z][a-z0-9_ ]*(\\([0-9, ]*\\))?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression lenRe(QStringLiteral("^[0-9, ]*$"));
    if (!typeRe.match(f[1].trimmed()).hasMatch() || !lenRe.match(f[2]).hasMatch())
        throw Exception(QStringLiteral("Nieprawidłowy typ kolumny \"%1\": \"%2\".").arg(f[0], f[1] + QLatin1Char(';') + f[2]));
    return fDialect ? fDialect->columnTypeSQL(f, fDoubleAsDecimal) : QString();
}

QString TKelDatabase::CreateTableSQL(const QString &lTableName, const QString &fTableBody, bool Temporary,
                                     QStringList *indexStatements)
{
    // "name#key" sets the key; "a,b" gives a key of several columns, each checked as an
    // identifier.
    QString name = lTableName.toLower().trimmed();
    QString key = QStringLiteral("id");
    const int h = name.indexOf(QLatin1Char('#'));
    if (h >= 0) {
        key = name.mid(h + 1).trimmed();
        name = name.left(h).trimmed();
    }
    CheckIdentifier(name);
    for (const QString &k : key.split(QLatin1Char(',')))
        CheckIdentifier(k.trimmed());
    const bool multiKey = key.contains(QLatin1Char(','));
    QString sql = QStringLiteral("CREATE ") + (Temporary ? QStringLiteral("TEMPORARY ") : QString()) +
                  QStringLiteral("TABLE ") + name + QStringLiteral(" (");
    sql += fDialect->keyClause(key);
    QStringList foreign;
    int n = 0;
    for (const QStringList &f : parseDefinition(fTableBody)) {
        // Empty names, the key column and columns the dialect skips are left out; the key comes
        // from keyClause instead.
        if (f[0].isEmpty() || f[0] == key || fDialect->skipsColumn(f[0]))
            continue;
        CheckIdentifier(f[0]);
        sql += f[0] + QLatin1Char(' ') + ColumnTypeSQL(f) + QLatin1Char(',');
        // Indexes are numbered only among indexed columns: the first becomes "CREATE INDEX
        // i<table>0 ON <table> (<column>)".
        if (f[4] == QLatin1String("1") || f[4] == QLatin1String("true")) {
            if (indexStatements)
                *indexStatements << QStringLiteral("CREATE INDEX i") + name + QString::number(n) + QStringLiteral(" ON ") +
                                        name + QStringLiteral(" (") + f[0] + QLatin1Char(')');
            ++n;
        }
        QString ref = f[5].trimmed();
        if (!ref.isEmpty() && fDialect->writesForeignKeys()) {
            QString mode;
            const int m = ref.indexOf(QLatin1Char('#'));
            // "clients#cascade" gives ref "clients" and mode "CASCADE". A "#" at the start leaves
            // the text whole, and the identifier check then throws.
            if (m >= 1) {
                mode = ref.mid(m + 1).toUpper();
                ref = ref.left(m);
            }
            CheckIdentifier(ref);
            // Without a mode, or with "NULL", deleting the referenced row sets the column to NULL.
            // Any other mode, or a key of several columns, deletes in cascade. The reference
            // always targets the "id" column.
            if ((mode.isEmpty() || mode == QLatin1String("NULL")) && !multiKey)
                foreign << QStringLiteral("FOREIGN KEY (") + f[0] + QStringLiteral(") REFERENCES ") + ref +
                               QStringLiteral("(id) ON DELETE SET NULL ON UPDATE CASCADE,");
            else
                foreign << QStringLiteral("FOREIGN KEY (") + f[0] + QStringLiteral(") REFERENCES ") + ref +
                               QStringLiteral("(id) ON DELETE CASCADE ON UPDATE CASCADE,");
        }
    }
    sql += foreign.join(QString());
    // Removes the comma after the last column or foreign key.
    if (sql.endsWith(QLatin1Char(',')))
        sql.chop(1);
    sql += QLatin1Char(')') + fDialect->tableOptions();
    return sql;
}

bool TKelDatabase::CreateTable(const QString &lTableName, const QString &fTableBody, bool Temporary)
{
    if (!isConnected())
        return false;
    QStringList indexes;
    const QString sql = CreateTableSQL(lTableName, fTableBody, Temporary, &indexes);
    // Any failure of the CREATE statement is reported with the message "database is locked",
    // whatever the cause.
    if (execInternal(sql, {}, false, 0) < 0)
        throw Exception(QStringLiteral("database is locked"));
    {
        // The name and key are parsed again the same way as in CreateTableSQL, for the dialect's
        // extra statements.
        QString name = lTableName.toLower().trimmed(), key = QStringLiteral("id");
        const int h = int(name.indexOf(QLatin1Char('#')));
        if (h >= 0) {
            key = name.mid(h + 1).trimmed();
            name = name.left(h).trimmed();
        }
        for (const QString &a : fDialect->afterCreateTable(name, key))
            ExecSQLInline(a);
    }
    for (const QString &i : std::as_const(indexes)) {
        // Index statements that fail are ignored, so the table stays created without them.
        try {
            ExecSQLInline(i);
        } catch (const std::exception &) {
        }
    }
    // Clears the cached lists and structures so the new table is found on the next lookup.
    ClearBuffers();
    return true;
}

bool TKelDatabase::AlterTable(const QString &lTableName, const QString &fTableBody)
{
    if (!isConnected())
        return false;
    QString name = lTableName.toLower().trimmed();
    const int h = name.indexOf(QLatin1Char('#'));
    const bool multiKey = h >= 0 && name.mid(h + 1).contains(QLatin1Char(','));
    if (h >= 0)
        name = name.left(h).trimmed();
    CheckIdentifier(name);
    // A table that is missing is created from the whole definition instead.
    if (!TableExists(name))
        return CreateTable(lTableName, fTableBody, false);
    TKelTableInfoCache *info = TableStructure(name);
    QStringList existing = info ? info->fFields : QStringList();
    const QList<QStringList> entries = parseDefinition(fTableBody);
    QStringList added;
    // Only columns absent from the cached structure are added; both sides are lower case. existing
    // grows as columns are added, so a name repeated in the body is added once.
    for (const QStringList &f : entries) {
        if (f[0].isEmpty() || existing.contains(f[0]) || fDialect->skipsColumn(f[0]))
            continue;
        CheckIdentifier(f[0]);
        const QString sql = QStringLiteral("ALTER TABLE ") + name + QStringLiteral(" ADD ") + f[0] + QLatin1Char(' ') + ColumnTypeSQL(f);
        if (execInternal(sql, {}, false, 0) < 0)
            throw Exception(QStringLiteral("database is locked"));
        existing << f[0];
        added << f[0];
    }
    // AlterTableKeys gets the parsed entries and the added names. The caches are cleared even when
    // it throws, as long as a column was added, so later lookups see the new columns.
    try {
        AlterTableKeys(name, multiKey, entries, added);
    } catch (...) {
        if (!added.isEmpty())
            ClearBuffers();
        throw;
    }
    if (!added.isEmpty())
        ClearBuffers();
    return true;
}

void TKelDatabase::loadTableList()
{
    fViewList.clear();
    fTableList.clear();
    if (!isConnected())
        return;
    TKelResultSet rs;
    QString err;
    const QString views = fDialect->viewListSQL();
    // Views come from the dialect's own query, if it has one, and are later kept out of the table
    // list.
    if (!views.isEmpty() && runQuery(views, {}, rs, err))
        for (int r = 0; r < rs.rowCount(); ++r)
            fViewList << rs.value(r, 0).toString().trimmed();
    QStringList names;
    err.clear();
    {
        StatementLock lock(this, QStringLiteral("GetTableNames"));
        names = fDriver->tableNames(err);
    }
    // When the driver's list fails, the error first goes through TestZConnection, whose exception
    // is ignored. The list is then read with "SHOW TABLES", and errors there are also ignored.
    if (!err.isEmpty()) {
        // The engine's own list failed: after the reconnect rules the list is
        // read with "SHOW TABLES" (an ordinary error there is logged, not raised).
        try {
            TestZConnection(err);
        } catch (const std::exception &) {
        }
        names.clear();
        try {
            std::unique_ptr<TKelTable> t(GetRows(QStringLiteral("SHOW TABLES")));
            for (; t && !t->EOF_(); t->Next())
                names << t->GetFields(0).trimmed();
        } catch (const std::exception &) {
        }
    }
    // Backquotes are removed from names, and names that are also views are left out regardless of
    // case.
    for (QString n : std::as_const(names)) {
        n = n.trimmed();
        if (n.startsWith(QLatin1Char('`')) && n.endsWith(QLatin1Char('`')))
            n = n.mid(1, n.size() - 2);
        if (!fViewList.contains(n, Qt::CaseInsensitive))
            fTableList << n;
    }
    // Marked as loaded even when empty or after errors; ClearBuffers resets the mark.
    fListsLoaded = true;
}

bool TKelDatabase::TableExists(const QString &TableName)
{
    if (!isConnected())
        return false;
    // An empty table list is read again on every call, so an empty database queries each time;
    // ViewExists reads only when nothing was loaded.
    if (!fListsLoaded || fTableList.isEmpty())
        loadTableList();
    return fTableList.contains(TableName.trimmed(), Qt::CaseInsensitive);
}

bool TKelDatabase::ViewExists(const QString &TableName)
{
    if (!isConnected())
        return false;
    // Unlike TableExists, an empty view list counts as loaded.
    if (!fListsLoaded)
        loadTableList();
    return fViewList.contains(TableName.trimmed(), Qt::CaseInsensitive);
}

QString TKelDatabase::Tables()
{
    // Each name is followed by ";", including the last.
    QString s;
    for (const QString &t : TablesAsArray())
        s += t + QLatin1Char(';');
    return s;
}

QString TKelDatabase::Views()
{
    if (!fListsLoaded)
        loadTableList();
    QString s;
    for (const QString &t : std::as_const(fViewList))
        s += t + QLatin1Char(';');
    return s;
}

QStringList TKelDatabase::TablesAsArray()
{
    if (!fListsLoaded || fTableList.isEmpty())
        loadTableList();
    return fTableList;
}

TKelTableInfoCache *TKelDatabase::TableStructure(const QString &TableName)
{
    // Returns nullptr without a connection, before Connect has run, or for an empty name.
    if (!fTablesCache || !isConnected() || TableName.isEmpty())
        return nullptr;
    // A one-entry memo on the exact text passed, before trimming, so a repeated lookup costs one
    // comparison.
    if (fLastStructure && TableName == fLastStructureName)
        return fLastStructure;
    QString t = TableName.trimmed();
    // The cache key has its backquotes removed. A table that fails analysis returns nullptr and is
    // not kept in the memo.
    if (t.startsWith(QLatin1Char('`')) && t.endsWith(QLatin1Char('`')))
        t = t.mid(1, t.size() - 2);
    TKelTableInfoCache *c = fTablesCache->FindTable(t);
    if (!c)
        c = fTablesCache->AddTable(t, this);
    fLastStructure = c;
    fLastStructureName = c ? TableName : QString();
    return c;
}

QStringList TKelDatabase::Fields(const QString &fTableName)
{
    TKelTableInfoCache *c = TableStructure(fTableName);
    return c ? c->fFields : QStringList();
}

void TKelDatabase::TableInfo(const QString &T, QStringList &L1, QStringList &L2)
{
    L1.clear();
    L2.clear();
    if (TKelTableInfoCache *c = TableStructure(T)) {
        L1 = c->fFields;
        L2 = c->fTypes;
    }
}

QString TKelDatabase::PrimaryKeyForTable(const QString &TableName)
{
    TKelTableInfoCache *c = TableStructure(TableName);
    // Falls back to "id" when the structure cannot be read.
    return c ? c->fPrimaryKey : QStringLiteral("id");
}

bool TKelDatabase::FieldExists(const QString &FieldName, const QString &TableName)
{
    // Requires the table in the table list, so columns of views count as missing here.
    if (!TableExists(TableName))
        return false;
    QString f = FieldName;
    // A qualified name is cut after its last dot: "o.total" is looked up as "total".
    const int dot = f.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        f = f.mid(dot + 1);
    TKelTableInfoCache *c = TableStructure(TableName);
    return c && c->FieldExists(f);
}

QString TKelDatabase::FieldType(const QString &FieldName, const QString &TableName)
{
    TKelTableInfoCache *c = TableStructure(TableName);
    return c ? c->FieldTypeByName(FieldName) : QString();
}

QString TKelDatabase::FieldTypeExt(const QString &FieldName, const QString &TableName, int &Len)
{
    QString t = FieldType(FieldName, TableName).toLower();
    // "varchar(150)" gives "varchar" with Len 150. "decimal(10,2)" gives "decimal" with Len -1,
    // because "10,2" is not a whole number. A type without a bracket gives Len -1.
    Len = -1;
    const int p = t.indexOf(QLatin1Char('('));
    if (p >= 0) {
        bool ok = false;
        int l = t.mid(p + 1, t.size() - p - 2).toInt(&ok);
        if (ok)
            Len = l;
        t = t.left(p);
    }
    return t;
}

bool TKelDatabase::FieldForegin(const QString &FieldName, const QString &TableName)
{
    TKelTableInfoCache *c = TableStructure(TableName);
    return c && c->isForegin(FieldName);
}

bool TKelDatabase::ClearBuffers()
{
    // False only when Connect has not run, as for EmptyDB. Everything cached is dropped, including
    // the memo, whose pointer would otherwise point into the cleared cache.
    if (!fTablesCache)
        return false;
    fTableList.clear();
    fViewList.clear();
    fListsLoaded = false;
    fLastStructure = nullptr;
    fLastStructureName.clear();
    fTablesCache->Clear();
    fQueriesCache->Clear();
    return true;
}

void TKelDatabase::ClearCachedQuery(int ID)
{
    if (!fQueriesCache)
        return;
    // A negative ID clears every cached query; otherwise only the entry with that ID goes.
    if (ID < 0)
        fQueriesCache->Clear();
    else
        fQueriesCache->DeleteID(ID);
}

// ---------------------------------------------------------------------------
// Literal helpers

QString TKelDatabase::AddSlashes(const QString &S) const
{
    if (fDialect)
        return fDialect->addSlashes(S);
    // Without a dialect, quotes are doubled: "O'Brien" gives "O''Brien".
    QString t = S;
    return t.replace(QLatin1Char('\''), QLatin1String("''"));
}

QString TKelDatabase::QuoteValue(const QString &S, const QString &fType) const
{
    const QString t = fType.toLower();
    // Only varchar, text and blob values are quoted and escaped; every other type is returned as
    // given.
    if (t == QLatin1String("varchar") || t == QLatin1String("text") || t == QLatin1String("blob"))
        return QLatin1Char('\'') + AddSlashes(S) + QLatin1Char('\'');
    return S;
}

QString TKelDatabase::addDateTime(const QDateTime &N) const
{
    // The dialect chooses the literal form; without one the text is put in single quotes.
    const QString t = dbh::dateTimeText(N);
    return fDialect ? fDialect->dateLiteral(t) : QLatin1Char('\'') + t + QLatin1Char('\'');
}

QString TKelDatabase::addDateTimeS(const QString &N) const
{
    const QDateTime d = dbh::parseDateTime(N);
    // A text that does not parse throws instead of writing a wrong literal.
    if (!d.isValid())
        throw Exception(QStringLiteral("Nieprawidłowa data: '%1'").arg(N));
    return addDateTime(d);
}

QString TKelDatabase::addDate(const QDateTime &N) const
{
    const QString t = dbh::dateText(N);
    return fDialect ? fDialect->dateLiteral(t) : QLatin1Char('\'') + t + QLatin1Char('\'');
}

QString TKelDatabase::addDateS(const QString &N) const
{
    // An empty text gives the SQL literal NULL, but addDateTimeS has no such case.
    if (N.isEmpty())
        return QStringLiteral("NULL");
    const QDateTime d = dbh::parseDateTime(N);
    if (!d.isValid())
        throw Exception(QStringLiteral("Nieprawidłowa data: '%1'").arg(N));
    return addDate(d);
}

QString TKelDatabase::TimeLast(qint64 TM) const
{
    // The fallback gives the current Unix time minus TM, in brackets.
    return fDialect ? fDialect->timeLast(TM)
                    : QLatin1Char('(') + QString::number(dbh::toUnix(QDateTime::currentDateTime()) - TM) + QLatin1Char(')');
}

QString TKelDatabase::addTimeStampS() const
{
    return fDialect ? fDialect->timeStampNow() : QString::number(dbh::toUnix(QDateTime::currentDateTime()));
}

QString TKelDatabase::GetLikeCmd() const { return fDialect ? fDialect->likeCmd() : QStringLiteral("LIKE"); }

// ---------------------------------------------------------------------------
// Transactions

bool TKelDatabase::Start()
{
    // Only marks the transaction as pending: execInternal opens it before the first statement, and
    // a Commit or Rollback with nothing run just clears the mark.
    fAutoStart = true;
    return true;
}

bool TKelDatabase::runSimple(const QString &sql, QString &err)
{
    // Prepared outside the lock; only the step holds it.
    auto run = fDriver->prepareRun(sql, {});
    StatementLock lock(this, sql);
    return run->step(err);
}

bool TKelDatabase::BeginTransaction()
{
    if (!fCDB || !isConnected())
        return false;
    // Ping first so a lost server connection is found before BEGIN.
    fAutoStart = false;
    Ping(true);
    if (fThreadLockGlobal) {
        // A main-side object waits for worker transactions and a worker waits for main ones, at
        // most 50 times 100 ms, 5 s in all, and then goes on regardless. Each object adds itself
        // to its side's counter once.
        std::atomic<int> &other = fInThread ? gSQLiteTransMain : gSQLiteTransWorker;
        for (int i = 0; i < 50 && other > 0; ++i)
            sleepMs(100);
        if (fTransactionCount <= 0 && !fSideCounted) {
            ++(fInThread ? gSQLiteTransWorker : gSQLiteTransMain);
            fSideCounted = true;
        }
    }
    // An open driver transaction returns true without BEGIN, a log line or the begin trigger.
    if (fDriver->inTransaction())
        return true;
    QElapsedTimer t;
    t.start();
    for (int j = 1;; ++j) {
        QString err;
        if (runSimple(fDialect->beginSQL(), err))
            break;
        WriteLog(QStringLiteral("***ERROR: StartTransaction [") + err + QLatin1Char(']'), 0);
        // A locked BEGIN is retried up to 20 times. For other errors, TestZConnection answering
        // true tries again, while false or an exception first releases this object's side count.
        if (err == QLatin1String("database is locked") && j <= 20) {
            sleepMs(fInThread ? std::max(fLockRetryPause, 2000) : fLockRetryPause);
            continue;
        }
        bool again = false;
        try {
            again = TestZConnection(err);
        } catch (...) {
            releaseSide();
            throw;
        }
        if (!again) {
            releaseSide();
            return false;
        }
    }
    // fEventLogSystemTrans is 1 only while the start is logged and 2 afterwards.
    fTransactionCount = 1;
    fEventLogSystemTrans = 1;
    WriteLog(QStringLiteral("START TRANSACTION"), int(t.elapsed()));
    fEventLogSystemTrans = 2;
    fTransactionBreak = false;
    if (fOnTrigger)
        fOnTrigger(this, opBegin, QString(), 0, QStringLiteral("id"), false, true);
    return true;
}

void TKelDatabase::releaseSide()
{
    // Sets the side's counter to 0, which also clears counts added by other objects on that side.
    if (fSideCounted) {
        (fInThread ? gSQLiteTransWorker : gSQLiteTransMain) = 0;
        fSideCounted = false;
    }
}

void TKelDatabase::breakTransaction()
{
    // Resets only local state; no ROLLBACK is sent.
    fTransactionCount = 0;
    fEventLogSystemTrans = 0;
    fTransactionBreak = false;
    if (fSideCounted) {
        (fInThread ? gSQLiteTransWorker : gSQLiteTransMain) = 0;
        fSideCounted = false;
    }
}

bool TKelDatabase::Commit()
{
    // After Start with no statement run there is nothing to commit, so the result is true.
    if (fAutoStart) {
        fAutoStart = false;
        if (!isConnected() || !fDriver->inTransaction())
            return true;
    }
    // A broken transaction or a lost connection cannot be committed: the state is reset and false
    // returned.
    if (fTransactionBreak || !isConnected()) {
        breakTransaction();
        return false;
    }
    // The side count is released before COMMIT, so other-side transactions may start even if the
    // commit then fails.
    if (fSideCounted) {
        (fInThread ? gSQLiteTransWorker : gSQLiteTransMain) = 0;
        fSideCounted = false;
    }
    if (!fDriver->inTransaction()) {
        fTransactionCount = 0;
        return true;
    }
    QElapsedTimer t;
    t.start();
    fEventLogSystemTrans = 3;
    // A locked COMMIT is retried every 200 ms; after 20 retries the error is thrown and the
    // transaction stays open. For other errors, TestZConnection true retries and false ends with
    // false.
    for (int j = 1;; ++j) {
        QString err;
        if (runSimple(QStringLiteral("COMMIT"), err))
            break;
        WriteLog(QStringLiteral("***ERROR: COMMIT [") + err + QLatin1Char(']'), 0);
        if (err == QLatin1String("database is locked")) {
            if (j > 20) {
                fEventLogSystemTrans = 0;
                throw Exception(err); // the transaction stays open; the caller decides
            }
            sleepMs(200);
            continue;
        }
        if (!TestZConnection(err)) {
            fEventLogSystemTrans = 0;
            return false;
        }
    }
    fTransactionCount = 0;
    WriteLog(QStringLiteral("COMMIT"), int(t.elapsed()));
    fEventLogSystemTrans = 0;
    if (fOnTrigger)
        fOnTrigger(this, opCommit, QString(), 0, QStringLiteral("id"), false, true);
    return true;
}

bool TKelDatabase::Rollback()
{
    // Discards a pending Start without sending anything.
    if (fAutoStart) {
        fAutoStart = false;
        return true;
    }
    if (isConnected() && !fTransactionBreak) {
        if (fSideCounted) {
            (fInThread ? gSQLiteTransWorker : gSQLiteTransMain) = 0;
            fSideCounted = false;
        }
        if (fDriver->inTransaction()) {
            QElapsedTimer t;
            t.start();
            QString err;
            fEventLogSystemTrans = 3;
            // ROLLBACK is tried once; its failure is logged and thrown.
            const bool ok = runSimple(QStringLiteral("ROLLBACK"), err);
            fEventLogSystemTrans = 0;
            if (!ok) {
                WriteLog(QStringLiteral("***ERROR: ROLLBACK [") + err + QLatin1Char(']'), 0);
                throw Exception(err);
            }
            WriteLog(QStringLiteral("ROLLBACK"), int(t.elapsed()));
            fTransactionCount = 0;
            if (fOnTrigger)
                fOnTrigger(this, opRollback, QString(), 0, QStringLiteral("id"), false, true);
        }
        fTransactionCount = 0;
        return true;
    }
    // Lost or broken transactions only reset local state and answer false.
    breakTransaction();
    return false;
}

bool TKelDatabase::InTransaction() const { return isConnected() && fDriver->inTransaction(); }

// True while any object on either side has counted an open transaction.
bool TKelDatabase::InSQLiteTransaction() { return gSQLiteTransMain + gSQLiteTransWorker > 0; }

void TKelDatabase::LockRunThreads() { gRunThreadsStamp = QDateTime::currentMSecsSinceEpoch(); }
void TKelDatabase::UnlockRunTheads() { gRunThreadsStamp = 0; }
bool TKelDatabase::LockedRunThreads()
{
    const qint64 s = gRunThreadsStamp;
    // The stamp expires after 80 s: a stamp set 81 s ago is cleared here and the answer is false.
    if (s && QDateTime::currentMSecsSinceEpoch() - s > 80000)
        gRunThreadsStamp = 0;
    return gRunThreadsStamp != 0;
}

// ---------------------------------------------------------------------------
// Connection

bool TKelDatabase::Ping(bool resumeConnection)
{
    if (!fDialect || !fDialect->isServer() || !fCDB) {
        fLastQueryMs = QDateTime::currentMSecsSinceEpoch();
        return isConnected();
    }
    const QString host = fCDB->fHost.toLower();
    if (host.isEmpty() || host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
        host.startsWith(QLatin1String("192.168."))) {
        fLastQueryMs = QDateTime::currentMSecsSinceEpoch();
        return isConnected();
    }
    // Without resumeConnection a lost connection is only reported, not asked again.
    if (!isConnected() && !resumeConnection)
        return false;
    // A server that keeps answering "internal server" errors is asked again a
    // few times, a pause apart; after that the connection counts as lost (an
    // open transaction with it), instead of asking for ever.
    constexpr int kPingTries = 3;
    constexpr int kPingPauseMs = 500;
    for (int attempt = 1;; ++attempt) {
        // The stamp is set before the query, so the keep-alive timer does not start another ping
        // while this one waits.
        fLastQueryMs = QDateTime::currentMSecsSinceEpoch();
        TKelResultSet rs;
        QString err;
        bool ok;
        {
            StatementLock lock(this, QStringLiteral("PING"));
            ok = fDriver && fDriver->query(fDialect->pingSQL(), {}, rs, err);
        }
        if (ok)
            return true;
        WriteLog(QStringLiteral("***ERROR: PING [") + err + QLatin1Char(']'), 0);
        try {
            // A reconnect or lost connection (false) and any exception end the ping with false;
            // only an "internal server" answer (true) leads to another try.
            if (!TestZConnection(err))
                return false;
        } catch (const std::exception &) {
            return false;
        }
        if (attempt >= kPingTries) {
            WriteLog(QStringLiteral("**** Lost Connection *** - PING gave up after %1 tries [").arg(kPingTries) + err +
                         QLatin1Char(']'),
                     0);
            if (fTransactionCount > 0) {
                fTransactionBreak = true;
                WriteLog(QStringLiteral("**** TRANSACTION CLOSED *****"), 0);
            }
            return false;
        }
        sleepMs(kPingPauseMs);
    }
}

bool TKelDatabase::TestZConnection(const QString &Msg)
{
    // Returns true when the same statement should be tried again and false after a reconnect or a
    // lost connection; any other message is thrown. Messages are matched in lower case.
    WriteLog(QStringLiteral("***ERROR: ") + LastQuery() + QStringLiteral(" [") + Msg + QLatin1Char(']'), 0);
    const QString m = Msg.toLower();
    if (m.contains(QLatin1String("internal server"))) {
        WriteLog(QStringLiteral("**** Lost Connection *** - ") + Msg, 0);
        return true;
    }
    // An empty message and these driver faults close the driver and break an open transaction.
    // Then they either throw, when reconnecting is off, or open the same description again and
    // answer false. An exception from open is not caught.
    if (m.isEmpty() || m.contains(QLatin1String("out of synch")) || m.contains(QLatin1String("assertion failure")) ||
        m.contains(QLatin1String("net packets")) || m.contains(QLatin1String("received"))) {
        if (fDriver)
            fDriver->close();
        if (fTransactionCount > 0) {
            fTransactionBreak = true;
            WriteLog(QStringLiteral("**** TRANSACTION CLOSED *****"), 0);
        }
        if (!fReconnectIfFail)
            throw Exception(Msg.isEmpty() ? QStringLiteral("Utracono połączenie z bazą danych.") : Msg);
        ++fCountSQLConnect;
        fDriver->open(*fCDB);
        return false;
    }
    // Without a QCoreApplication, every thread counts as the main thread.
    const bool mainThread = !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread();
    // Only objects made without a thread, running on the main thread, treat these messages as a
    // lost connection: the transaction is broken, and false comes back when reconnecting is on.
    // The driver is not reopened here.
    if (!fInThread && mainThread &&
        (m.contains(QLatin1String("lost connection")) || m.contains(QLatin1String("cannot connect")) ||
         m.contains(QLatin1String("shutdown")) || m.contains(QLatin1String("can't connect")))) {
        WriteLog(QStringLiteral("**** Lost Connection *** - ") + Msg, 0);
        if (fTransactionCount > 0) {
            fTransactionBreak = true;
            WriteLog(QStringLiteral("**** TRANSACTION CLOSED *****"), 0);
        }
        if (fReconnectIfFail)
            return false;
    }
    // Every other message, and the lost-connection group when reconnecting is off, becomes an
    // exception with the original text.
    throw Exception(Msg);
}

void TKelDatabase::setKeepAlive(int seconds)
{
    fKeepAlive = seconds;
    // Zero or negative seconds delete the timer.
    if (seconds <= 0) {
        fKeepAliveTimer.reset();
        return;
    }
    // The timer ticks every second and is made once; a new interval takes effect at once because
    // each tick reads fKeepAlive. As a QTimer it needs the event loop of the thread that created
    // it.
    if (!fKeepAliveTimer) {
        fKeepAliveTimer = std::make_unique<QTimer>();
        fKeepAliveTimer->setInterval(1000);
        QObject::connect(fKeepAliveTimer.get(), &QTimer::timeout, [this] { keepAliveTick(); });
        fKeepAliveTimer->start();
    }
}

void TKelDatabase::keepAliveTick()
{
    // Pings only after fKeepAlive seconds without a statement. The timer is stopped meanwhile so
    // ticks do not pile up while Ping retries. Ping(false) does not reopen a lost connection.
    if (QDateTime::currentMSecsSinceEpoch() - fLastQueryMs > qint64(fKeepAlive) * 1000) {
        fKeepAliveTimer->stop();
        Ping(false);
        fKeepAliveTimer->start();
    }
}

// ---------------------------------------------------------------------------
// SQLite file maintenance

int TKelDatabase::SQLiteCheckIntegrity(const QString &lFileName)
{
    // Codes: -1 for a missing file, 1 when the check answers "ok", -2 for any other answer, and -3
    // when opening or the query throws. The temporary object is deleted on every path.
    if (!QFileInfo::exists(lFileName))
        return -1;
    try {
        std::unique_ptr<TKelDatabase> db(CreateSQLite(lFileName));
        const QString v = db->GetValueS(QStringLiteral("PRAGMA integrity_check"), QString());
        return v.toLower() == QLatin1String("ok") ? 1 : -2;
    } catch (const std::exception &) {
        return -3;
    }
}

int TKelDatabase::SQLiteRebuild(const QString &lFileName)
{
    // Codes: -1 for a missing file, -4 when opening throws, -3 when VACUUM throws, and 1 on
    // success.
    if (!QFileInfo::exists(lFileName))
        return -1;
    std::unique_ptr<TKelDatabase> db;
    try {
        db.reset(CreateSQLite(lFileName));
    } catch (const std::exception &) {
        return -4;
    }
    if (!db)
        return -2;
    try {
        db->ExecSQLInline(QStringLiteral("VACUUM"));
    } catch (const std::exception &) {
        return -3;
    }
    return 1;
}

// Always false; no password is changed.
bool TKelDatabase::SQLiteChangePassword(const QString &) { return false; }

// ---------------------------------------------------------------------------
// Field encryption

QString TKelDatabase::EncryptText(const QString &S) { return fCrypt ? fCrypt->Encrypt(S) : S; }
// Without field encryption, text is returned unchanged.
QString TKelDatabase::DecryptText(const QString &S) { return fCrypt ? fCrypt->Decrypt(S) : S; }
bool TKelDatabase::FieldEncrypted(const QString &FieldName, const QString &TableName)
{
    // False when there is no encryption object.
    return fCrypt && fCrypt->FieldEncrypted(TableName, FieldName);
}

// ---------------------------------------------------------------------------
// Statistics

double TKelDatabase::getQueryTimeAvg() const
{
    // The sum is in milliseconds: 30 + 60 + 90 over 3 statements gives 0.06, shown as "0.060 s".
    if (fCountSQLTimeCnt == 0)
        return 0;
    return double(fCountSQLTime) / double(fCountSQLTimeCnt) / 1000.0;
}

QString TKelDatabase::getQueryTimeAvgS() const { return QString::asprintf("%.3f s", getQueryTimeAvg()); }
// The last statement's milliseconds shown as seconds with two decimals: 1234 gives "1.23 s".
QString TKelDatabase::LastQueryTimeS() const { return QString::asprintf("%.2f s", fLastQueryTime / 1000.0); }

} // namespace vkp
