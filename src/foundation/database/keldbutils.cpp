// The helpers of TKelDatabase the program itself does not call (plug-in scripts
// do): server connections, clones, views, triggers, row copies, counters, the
// SQLite table rebuild.
#include "foundation/database/keldatabase.h"

#include "foundation/database/dbhelpers.h"
#include "foundation/database/kelencrypt.h"
#include "foundation/database/kelsqltext.h"
#include "foundation/database/keltable.h"

#include <QRegularExpression>

namespace vkp {

namespace {

// Guards the fInheritedFrom and fClones links between a database and its clones. CloneDB and
// detachClones always take it; AddEncryptedField takes it only when asked to.
std::mutex gCloneLock; // parent/clone links

// Splits on commas or semicolons, trims each piece and lowercases it, dropping empty ones; e.g. "
// A, b;;c " gives a, b, c. The lowercasing matters because copyRowInto compares these names with
// lowercased column names.
QStringList nameList(const QString &s)
{
    QStringList out;
    for (const QString &p : s.split(QRegularExpression(QStringLiteral("[,;]")), Qt::SkipEmptyParts))
        if (!p.trimmed().isEmpty())
            out << p.trimmed().toLower();
    return out;
}

// Parses the trimmed text as a 64-bit integer into n and reports success; e.g. " 12" gives true
// and 12, while "id=12" gives false.
bool isWholeNumber(const QString &s, qint64 &n)
{
    bool ok = false;
    n = s.trimmed().toLongLong(&ok);
    return ok;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

TKelDatabase *TKelDatabase::CreateRemote(const QString &lProtocol, const QString &lHost, int lPort, const QString &lLogin,
                                         const QString &lPass, const QString &lDB, const QString &lHostTunnel,
                                         const QString &lSSHHost, int lSSHPort, const QString &lSSHUser,
                                         const QString &lSSHPass)
{
    // Fills the connection, then sets the SSH fields, with the SSH port falling back to 22 when it
    // is zero or negative. Normalize runs before the tunnel checks, so they see the normalized
    // values. Either kind of tunnel raises an exception before any database object is built.
    TKelDatabasesConnection c(lProtocol, lHost, lPort, lLogin, lPass, lDB, lHostTunnel);
    c.fSSHHost = lSSHHost;
    c.fSSHPort = lSSHPort > 0 ? lSSHPort : 22;
    c.fSSHUser = lSSHUser;
    c.fSSHPass = lSSHPass;
    c.Normalize();
    if (!c.fSSHHost.isEmpty())
        throw Exception(QStringLiteral("Połączenie z bazą danych przez tunel SSH nie jest dostępne w tej wersji programu."));
    if (!c.fHostTunnel.isEmpty())
        throw Exception(QStringLiteral("Połączenie z bazą danych przez tunel HTTP nie jest dostępne w tej wersji programu."));
    return new TKelDatabase(c, true, nullptr);
}

TKelDatabase *TKelDatabase::CreateFirebird(const QString &fDB)
{
    // Opens an embedded Firebird database, passing fDB as the second constructor argument and an
    // empty third one; the object is built with reconnection on and no source thread.
    TKelDatabasesConnection c(QStringLiteral("firebirdembedded"), fDB, QString());
    return new TKelDatabase(c, true, nullptr);
}

QStringList TKelDatabase::Protocols()
{
    // A fixed list of nine protocol display names.
    return {QStringLiteral("MySQL"),      QStringLiteral("MariaDB"),   QStringLiteral("MSSQL"),
            QStringLiteral("Firebird"),   QStringLiteral("Interbase"), QStringLiteral("PostgreSQL"),
            QStringLiteral("SQLite"),     QStringLiteral("DBF"),       QStringLiteral("VKP")};
}

// Two connections match when their Link strings are equal. If both links are SQLite ones, only
// fDatabase is compared, so links that differ in other parts still match. Without a connection of
// its own, the result is false.
bool TKelDatabase::Check(const TKelDatabasesConnection &uCDB) const
{
    if (!fCDB)
        return false;
    const QString a = fCDB->Link(), b = uCDB.Link();
    if (a.startsWith(QLatin1String("sqlite@"), Qt::CaseInsensitive) &&
        b.startsWith(QLatin1String("sqlite@"), Qt::CaseInsensitive))
        return fCDB->fDatabase == uCDB.fDatabase;
    return a == b;
}

bool TKelDatabase::CheckLink(const QString &lLink) const
{
    // CreateCon may return null for a link it cannot read, and then the result is false; the
    // unique_ptr frees the temporary connection either way.
    std::unique_ptr<TKelDatabasesConnection> c(TKelDatabasesConnection::CreateCon(lLink));
    return c && Check(*c);
}

// Returns null when there is no connection, or when construction throws; the exception is logged,
// not rethrown. On success the parent's settings are copied onto the clone, and under gCloneLock
// the two are linked both ways, so detachClones can later undo the link from either side.
TKelDatabase *TKelDatabase::CloneDB(QThread *fromThread, const QString &lDesc, bool lReconnectIfFail)
{
    if (!fCDB || !isConnected())
        return nullptr;
    TKelDatabase *c = nullptr;
    try {
        c = new TKelDatabase(*fCDB, lReconnectIfFail, fromThread);
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("***ERROR: CloneDB [") + QString::fromUtf8(e.what()) + QLatin1Char(']'), 0);
        return nullptr;
    }
    c->fReconnectIfFail = lReconnectIfFail;
    c->fOnLog = fOnLog;
    c->fOnTrigger = fOnTrigger;
    c->fFieldPass = fFieldPass;
    c->fExtraField1 = fExtraField1;
    c->fDBUniQ = fDBUniQ;
    c->fDeleteByRow = fDeleteByRow;
    c->fDoubleAsDecimal = fDoubleAsDecimal;
    c->fCurrencyPresision = fCurrencyPresision;
    c->fDesc = lDesc;
    // The clone starts with a copy of the parent's table-structure cache instead of an empty one.
    c->fTablesCache->Assign(*fTablesCache);
    // The lock covers only the two link updates; settings and cache are copied before it is taken.
    std::lock_guard g(gCloneLock);
    c->fInheritedFrom = this;
    fClones.append(c);
    return c;
}

// A clone whose parent goes away keeps working on its own caches; a parent
// whose clone goes away forgets it.
void TKelDatabase::detachClones()
{
    // Under the lock, every clone of this object loses its parent pointer and the list is emptied.
    // This object then leaves its own parent's list, so afterwards neither side holds a pointer to
    // the other.
    std::lock_guard g(gCloneLock);
    for (TKelDatabase *c : std::as_const(fClones))
        c->fInheritedFrom = nullptr;
    fClones.clear();
    if (fInheritedFrom)
        fInheritedFrom->fClones.removeAll(this);
    fInheritedFrom = nullptr;
}

// ---------------------------------------------------------------------------
// Views, triggers, tables

void TKelDatabase::runAll(const QStringList &statements)
{
    // Runs the statements in order. The first negative result from execInternal stops the loop
    // with a "database is locked" exception, and statements already run stay applied.
    for (const QString &s : statements)
        if (execInternal(s, {}, false, 0) < 0)
            throw Exception(QStringLiteral("database is locked"));
}

// Returns false only when disconnected; a bad name or a failed statement raises. Buffers are
// cleared after success so cached structures are read again.
bool TKelDatabase::CreateView(const QString &lViewName, const QString &lSQL)
{
    if (!isConnected())
        return false;
    CheckIdentifier(lViewName);
    runAll(fDialect->createViewSQL(lViewName, lSQL));
    ClearBuffers();
    return true;
}

bool TKelDatabase::CreateTrigger(const QString &Table, const QString &Name, const QString &Query)
{
    if (!isConnected())
        return false;
    CheckIdentifier(Table);
    CheckIdentifier(Name);
    QString body = Query;
    // The :oldid: placeholder is replaced in any letter case; e.g. "DELETE FROM x WHERE
    // pid=:OldId:" becomes "DELETE FROM x WHERE pid=OLD.id".
    body.replace(QStringLiteral(":oldid:"), QStringLiteral("OLD.id"), Qt::CaseInsensitive);
    const QString sql = fDialect->createTriggerSQL(Table, Name, body);
    // An empty text from the dialect means it offers no trigger form; nothing is run and the
    // result is false.
    if (sql.isEmpty())
        return false;
    try {
        // Run as one statement: the trigger's body holds its own ";".
        ExecSQLInline(sql);
    } catch (const std::exception &e) {
        // A failure is logged with the SQL text and turned into a false result instead of an
        // exception.
        WriteLog(QStringLiteral("***ERROR: ") + sql + QStringLiteral(" [") + QString::fromUtf8(e.what()) + QLatin1Char(']'), 0);
        return false;
    }
    return true;
}

// Returns true when disconnected or when the table does not exist. With Empty false nothing is
// deleted, and the call only reports whether the table already has zero rows.
bool TKelDatabase::EmptyTable(const QString &TableName, bool Empty)
{
    if (!isConnected() || !TableExists(TableName))
        return true;
    CheckIdentifier(TableName);
    if (Empty)
        ExecSQL(QStringLiteral("DELETE FROM ") + TableName);
    // The result comes from a fresh count, so it is false if rows remain after the delete.
    return GetValueI(QStringLiteral("SELECT count(*) FROM ") + TableName, 0) == 0;
}

// False when disconnected, when the old table is missing, or when the new name is taken. On
// Firebird the rebuild below reports failure by exception rather than by a false result.
bool TKelDatabase::RenameTable(const QString &OldName, const QString &NewName)
{
    if (!isConnected() || !TableExists(OldName) || TableExists(NewName))
        return false;
    CheckIdentifier(OldName);
    CheckIdentifier(NewName);
    // Names are trimmed only for the Firebird path; other engines get them as passed.
    if (fDialect->word() == QLatin1String("firebird")) {
        RenameFirebirdTable(OldName.trimmed(), NewName.trimmed());
        ClearBuffers();
        return true;
    }
    // A negative result from execInternal gives false and leaves the caches untouched.
    if (execInternal(QStringLiteral("ALTER TABLE ") + OldName + QStringLiteral(" RENAME TO ") + NewName, {}, false, 0) < 0)
        return false;
    ClearBuffers();
    return true;
}

namespace {

// A Firebird column type from its RDB$FIELDS entry.
QString firebirdType(int type, int sub, int scale, int precision, int chars)
{
    // Integer types 7, 8 and 16 with a negative scale become NUMERIC, or DECIMAL when sub is 2,
    // with precision defaulting to 18 and the scale negated; e.g. (8, 2, -2, 9, 0) gives
    // DECIMAL(9,2). Other codes map one to one, and CHAR/VARCHAR get a length of at least 1. An
    // unknown code gives an empty string, which the caller treats as unsupported.
    if (scale < 0 && (type == 7 || type == 8 || type == 16))
        return (sub == 2 ? QStringLiteral("DECIMAL(") : QStringLiteral("NUMERIC(")) +
               QString::number(precision > 0 ? precision : 18) + QLatin1Char(',') + QString::number(-scale) +
               QLatin1Char(')');
    switch (type) {
    case 7: return QStringLiteral("SMALLINT");
    case 8: return QStringLiteral("INTEGER");
    case 16: return QStringLiteral("BIGINT");
    case 10: return QStringLiteral("FLOAT");
    case 27: return QStringLiteral("DOUBLE PRECISION");
    case 12: return QStringLiteral("DATE");
    case 13: return QStringLiteral("TIME");
    case 35: return QStringLiteral("TIMESTAMP");
    case 23: return QStringLiteral("BOOLEAN");
    case 14: return QStringLiteral("CHAR(") + QString::number(chars > 0 ? chars : 1) + QLatin1Char(')');
    case 37: return QStringLiteral("VARCHAR(") + QString::number(chars > 0 ? chars : 1) + QLatin1Char(')');
    case 261: return sub == 1 ? QStringLiteral("BLOB SUB_TYPE TEXT") : QStringLiteral("BLOB SUB_TYPE BINARY");
    default: return QString();
    }
}

} // namespace

// Firebird has no statement that renames a table (its system tables are read
// only), so the table is made again under the new name with the same columns,
// key and indexes, the rows are copied and the old table is dropped; the key
// generator moves with its value. Until the old table is dropped a failure
// removes the copy and leaves the old table as it was.
void TKelDatabase::RenameFirebirdTable(const QString &lOld, const QString &lNew)
{
    // Inside an open transaction the new table could not take the rows before its commit.
    if (InTransaction())
        throw Exception(QStringLiteral("Firebird: tabeli \"%1\" nie można przemianować w otwartej transakcji.").arg(lOld));
    // The catalogue lookups bind the uppercased old name, since Firebird stores unquoted
    // identifiers in upper case in its RDB$ tables; the generator names are built from these
    // uppercased forms too.
    const QString oldU = lOld.toUpper(), newU = lNew.toUpper();
    const TKelBoundValues oldParam{TKelBoundValue(oldU)};
    // Runs a catalogue query with the old name bound to its "?". It throws when no table object
    // comes back, so each block below can use t without a null check.
    auto rows = [this, &oldParam](const QString &sql) {
        std::unique_ptr<TKelTable> t(GetUniTable(sql, 0, 0, false, oldParam));
        if (!t)
            throw Exception(QStringLiteral("Firebird: nie można odczytać opisu tabeli."));
        return t;
    };
    QStringList columns, definitions;
    {
        // Columns come in position order. Each definition is the quoted name, the mapped type, the
        // stored default text, and NOT NULL when the null flag is 1. Quoting keeps the exact name
        // read from the catalogue.
        auto t = rows(QStringLiteral(
            "SELECT TRIM(r.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, COALESCE(f.RDB$FIELD_SUB_TYPE, 0), COALESCE(f.RDB$FIELD_SCALE, 0), "
            "COALESCE(f.RDB$FIELD_PRECISION, 0), COALESCE(f.RDB$CHARACTER_LENGTH, 0), "
            "COALESCE(r.RDB$NULL_FLAG, 0), CAST(r.RDB$DEFAULT_SOURCE AS VARCHAR(8000)) FROM RDB$RELATION_FIELDS r JOIN RDB$FIELDS f ON "
            "f.RDB$FIELD_NAME = r.RDB$FIELD_SOURCE WHERE r.RDB$RELATION_NAME = ? ORDER BY r.RDB$FIELD_POSITION"));
        for (; !t->EOF_(); t->Next()) {
            const QString col = t->GetFields(0).trimmed();
            const QString type = firebirdType(t->GetFields(1).toInt(), t->GetFields(2).toInt(), t->GetFields(3).toInt(),
                                              t->GetFields(4).toInt(), t->GetFields(5).toInt());
            // An unmapped type stops the rename before anything has been created.
            if (type.isEmpty())
                throw Exception(QStringLiteral("Firebird: nieobsługiwany typ kolumny \"%1\" tabeli \"%2\".").arg(col, lOld));
            QString d = QLatin1Char('"') + col + QStringLiteral("\" ") + type;
            const QString def = t->GetFields(7).trimmed();
            if (!def.isEmpty())
                d += QLatin1Char(' ') + def;
            if (t->GetFields(6).toInt() == 1)
                d += QStringLiteral(" NOT NULL");
            columns << QLatin1Char('"') + col + QLatin1Char('"');
            definitions << d;
        }
    }
    // No columns means the catalogue knows no such table, so nothing is created.
    if (columns.isEmpty())
        throw Exception(QStringLiteral("Firebird: brak kolumn tabeli \"%1\".").arg(lOld));
    QStringList key;
    {
        // The primary key's columns, in segment order, become the PRIMARY KEY clause of the copy.
        auto t = rows(QStringLiteral(
            "SELECT TRIM(s.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS c JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = "
            "c.RDB$INDEX_NAME WHERE c.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' AND c.RDB$RELATION_NAME = ? ORDER BY "
            "s.RDB$FIELD_POSITION"));
        for (; !t->EOF_(); t->Next())
            key << QLatin1Char('"') + t->GetFields(0).trimmed() + QLatin1Char('"');
    }
    // The table's own indexes (not those of its constraints), made again on the copy.
    QStringList indexes;
    {
        // Rows are sorted by index name and then by position, so one pass can group the segments:
        // flush emits the previous index whenever the name changes, and once more after the loop.
        // E.g. rows (IX_A,c1), (IX_A,c2), (IX_B,c3) give two statements, IX_A on ("c1","c2") and
        // IX_B on ("c3").
        auto t = rows(QStringLiteral(
            "SELECT TRIM(i.RDB$INDEX_NAME), COALESCE(i.RDB$UNIQUE_FLAG, 0), COALESCE(i.RDB$INDEX_TYPE, 0), "
            "TRIM(s.RDB$FIELD_NAME) FROM RDB$INDICES i JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = i.RDB$INDEX_NAME "
            "WHERE i.RDB$RELATION_NAME = ? AND COALESCE(i.RDB$SYSTEM_FLAG, 0) = 0 AND NOT EXISTS (SELECT 1 FROM "
            "RDB$RELATION_CONSTRAINTS c WHERE c.RDB$INDEX_NAME = i.RDB$INDEX_NAME) ORDER BY i.RDB$INDEX_NAME, "
            "s.RDB$FIELD_POSITION"));
        QString current, head;
        QStringList cols;
        auto flush = [&] {
            if (!current.isEmpty())
                indexes << head + cols.join(QLatin1Char(',')) + QLatin1Char(')');
        };
        for (; !t->EOF_(); t->Next()) {
            const QString name = t->GetFields(0).trimmed();
            if (name != current) {
                flush();
                current = name;
                cols.clear();
                // A unique flag of 1 adds UNIQUE, and an index type of 1 adds DESCENDING. The
                // index keeps its old name, which is free again only after the old table has been
                // dropped.
                head = QStringLiteral("CREATE ") + (t->GetFields(1).toInt() == 1 ? QStringLiteral("UNIQUE ") : QString()) +
                       (t->GetFields(2).toInt() == 1 ? QStringLiteral("DESCENDING ") : QString()) + QStringLiteral("INDEX \"") +
                       name + QStringLiteral("\" ON ") + lNew + QStringLiteral(" (");
            }
            cols << QLatin1Char('"') + t->GetFields(3).trimmed() + QLatin1Char('"');
        }
        flush();
    }
    // The key generator is found by the <TABLE>_ID_SEQ naming rule, and it is moved only when a
    // generator of that name exists.
    const QString oldSeq = oldU + QStringLiteral("_ID_SEQ"), newSeq = newU + QStringLiteral("_ID_SEQ");
    const bool hasSeq =
        GetValueI(QStringLiteral("SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = ?"), 0,
                  {TKelBoundValue(oldSeq)}) > 0;

    QString create = QStringLiteral("CREATE TABLE ") + lNew + QStringLiteral(" (") + definitions.join(QLatin1Char(','));
    if (!key.isEmpty())
        create += QStringLiteral(", PRIMARY KEY(") + key.join(QLatin1Char(',')) + QLatin1Char(')');
    create += QLatin1Char(')');
    ExecSQLInline(create);
    // Only the copy and the drop are guarded. If either fails, the new table is dropped (a failure
    // there is ignored) and the first exception is rethrown, so the old table survives.
    try {
        ExecSQLInline(QStringLiteral("INSERT INTO ") + lNew + QStringLiteral(" (") + columns.join(QLatin1Char(',')) +
                      QStringLiteral(") SELECT ") + columns.join(QLatin1Char(',')) + QStringLiteral(" FROM ") + lOld);
        ExecSQLInline(QStringLiteral("DROP TABLE ") + lOld);
    } catch (...) {
        try {
            ExecSQLInline(QStringLiteral("DROP TABLE ") + lNew);
        } catch (const std::exception &) {
        }
        throw;
    }
    // Index failures are ignored: by this point the old table is gone, so the rename stands even
    // when an index could not be made.
    for (const QString &i : std::as_const(indexes)) {
        try {
            ExecSQLInline(i);
        } catch (const std::exception &) {
        }
    }
    if (hasSeq) {
        // GEN_ID with step 0 reads the current value without advancing it. The new generator is
        // set to the same value, so if it stood at 41, the next id taken is 42 as before.
        const qint64 next = GetValueI(QStringLiteral("SELECT GEN_ID(") + oldSeq + QStringLiteral(", 0) FROM RDB$DATABASE"), 0);
        try {
            // If creation fails, SET still runs; a failure in SET escapes after the table has
            // already been renamed.
            ExecSQLInline(QStringLiteral("CREATE GENERATOR ") + newSeq);
        } catch (const std::exception &) {
            // left by an earlier table of that name: set below
        }
        ExecSQLInline(QStringLiteral("SET GENERATOR ") + newSeq + QStringLiteral(" TO ") + QString::number(next));
        try {
            // The old generator is dropped on a best-effort basis.
            ExecSQLInline(QStringLiteral("DROP GENERATOR ") + oldSeq);
        } catch (const std::exception &) {
        }
    }
}

// Each entry is read at positions 0 (column), 4 (index flag "1" or "true") and 5 (referenced
// table, optionally "#mode"), so it needs at least six items. New columns always get a requested
// index. Existing columns get one only on MySQL, and only when none is found. Foreign keys are
// made only for new columns on MySQL.
void TKelDatabase::AlterTableKeys(const QString &lTable, bool lMultiKey, const QList<QStringList> &lEntries,
                                  const QStringList &lAdded)
{
    const bool mysql = fDialect->word() == QLatin1String("mysql");
    QStringList indexes, foreign;
    for (const QStringList &f : lEntries) {
        // Entries with an empty name, and columns the dialect skips, add nothing.
        if (f[0].isEmpty() || fDialect->skipsColumn(f[0]))
            continue;
        const bool isNew = lAdded.contains(f[0]);
        if (f[4] == QLatin1String("1") || f[4] == QLatin1String("true")) {
            // A column already there keeps an index of its own (MySQL only:
            // the other engines are not asked which indexes exist).
            bool missing = isNew;
            if (!isNew && mysql) {
                CheckIdentifier(f[0]);
                // The count uses -1 as its fallback value, and -1 does not count as missing, so no
                // index is made when the query returns nothing.
                missing = GetValueI(QStringLiteral("SELECT COUNT(1) IndexIsThere FROM INFORMATION_SCHEMA.STATISTICS WHERE "
                                                   "index_schema=DATABASE() AND table_name='") +
                                        lTable + QStringLiteral("' AND column_name='") + f[0] + QLatin1Char('\''),
                                    -1) == 0;
            }
            // The index name joins "i", the table and the column; e.g. table orders and column
            // client give iordersclient.
            if (missing)
                indexes << QStringLiteral("CREATE INDEX i") + lTable + f[0] + QStringLiteral(" ON ") + lTable +
                               QStringLiteral(" (") + f[0] + QLatin1Char(')');
        }
        QString ref = f[5].trimmed();
        if (!isNew || !mysql || ref.isEmpty())
            continue;
        QString mode;
        // A "#" at position 1 or later splits off the mode; e.g. "clients#cascade" gives clients
        // and CASCADE. A leading "#" stays in the name and is left for CheckIdentifier to judge.
        const int m = ref.indexOf(QLatin1Char('#'));
        if (m >= 1) {
            mode = ref.mid(m + 1).toUpper();
            ref = ref.left(m);
        }
        CheckIdentifier(ref);
        // ON DELETE SET NULL is used only when the mode is empty or NULL and lMultiKey is false;
        // every other case cascades deletes. Updates always cascade.
        foreign << QStringLiteral("ALTER TABLE ") + lTable + QStringLiteral(" ADD FOREIGN KEY (") + f[0] +
                       QStringLiteral(") REFERENCES ") + ref +
                       ((mode.isEmpty() || mode == QLatin1String("NULL")) && !lMultiKey
                            ? QStringLiteral("(id) ON DELETE SET NULL ON UPDATE CASCADE")
                            : QStringLiteral("(id) ON DELETE CASCADE ON UPDATE CASCADE"));
    }
    // Indexes are made first, with failures ignored; the foreign keys follow.
    for (const QString &i : std::as_const(indexes)) {
        try {
            ExecSQLInline(i);
        } catch (const std::exception &) {
        }
    }
    // A key that cannot be made (no such table, rows that break it) is raised:
    // the caller learns that the table lacks it.
    for (const QString &k : std::as_const(foreign))
        ExecSQLInline(k);
}

// SQLite only. The table's stored CREATE statement is read from sqlite_master, and a missing table
// gives false. The table is renamed to tmp_<table>, made again from that statement, and filled
// with SELECT *, which lines up because both tables come from the same statement and so share
// their column order.
bool TKelDatabase::RebuildTable(const QString &lTable)
{
    if (!isConnected() || fDialect->word() != QLatin1String("sqlite"))
        return false;
    CheckIdentifier(lTable);
    const QString create = GetValueS(QStringLiteral("SELECT sql FROM sqlite_master WHERE type='table' AND name=?"), QString(),
                                     {TKelBoundValue(lTable)});
    if (create.isEmpty())
        return false;
    // A table already named tmp_<table> makes the rename fail, and the whole rebuild is rolled
    // back.
    const QString tmp = QStringLiteral("tmp_") + lTable;
    // Foreign keys stay as they are: no cascade runs on the drop, and the
    // rename does not point other tables' references at the old copy. The
    // four steps run in one transaction (the caller's, or one of their own),
    // so a failure half-way leaves the table as it was. The pragmas cannot
    // change inside a transaction: they are set before it begins.
    const bool own = !InTransaction();
    // Sets fixed values (legacy_alter_table OFF, foreign_keys ON) rather than whatever was set
    // before the call.
    auto restorePragmas = [this] {
        ExecSQLInline(QStringLiteral("@PRAGMA legacy_alter_table = OFF"));
        ExecSQLInline(QStringLiteral("@PRAGMA foreign_keys = ON"));
    };
    if (own) {
        ExecSQLInline(QStringLiteral("@PRAGMA foreign_keys = OFF"));
        ExecSQLInline(QStringLiteral("@PRAGMA legacy_alter_table = ON"));
        if (!BeginTransaction()) {
            restorePragmas();
            throw Exception(QStringLiteral("database is locked"));
        }
    }
    try {
        ExecSQLInline(QStringLiteral("ALTER TABLE ") + lTable + QStringLiteral(" RENAME TO ") + tmp);
        ExecSQLInline(create);
        ExecSQLInline(QStringLiteral("INSERT INTO ") + lTable + QStringLiteral(" SELECT * FROM ") + tmp);
        ExecSQLInline(QStringLiteral("DROP TABLE ") + tmp);
        // A failed commit raises, and the rollback path below handles it.
        if (own && !Commit())
            throw Exception(QStringLiteral("Nie udało się zatwierdzić przebudowy tabeli ") + lTable);
    } catch (...) {
        if (own) {
            try {
                Rollback();
            } catch (const std::exception &) {
                // The first failure is the one reported.
            }
            restorePragmas();
        }
        // Caches are cleared on both the failure and the success path, since the table may have
        // been renamed or made again.
        ClearBuffers();
        throw;
    }
    if (own)
        restorePragmas();
    ClearBuffers();
    return true;
}

// "alter table t drop c", "... modify c <definition>", "... change c d <definition>"
// on SQLite: the table is made again without (or with the new) column and the
// data copied by column name, inside one transaction.
bool TKelDatabase::rebuildForAlter(const QString &sql)
{
    // Any text that is not an ALTER using drop, modify or change gives false with nothing done.
    // Table and column names are lowercased before they are checked and used.
    sqltext::AlterParts a;
    if (!sqltext::splitAlter(sql, a) ||
        (a.verb != QLatin1String("drop") && a.verb != QLatin1String("modify") && a.verb != QLatin1String("change")))
        return false;
    const QString t = a.table.toLower(), c = a.column.toLower();
    CheckIdentifier(t);
    CheckIdentifier(c);
    QString newName = c, newDef = a.rest;
    if (a.verb == QLatin1String("change")) {
        // For change, the rest holds "<new name> <definition>" split at the first whitespace; e.g.
        // "cost decimal(10,2)" gives cost and decimal(10,2). For modify the name stays the same.
        const int sp = int(newDef.indexOf(QRegularExpression(QStringLiteral("\\s"))));
        newName = (sp < 0 ? newDef : newDef.left(sp)).toLower();
        newDef = sp < 0 ? QString() : newDef.mid(sp + 1).trimmed();
        CheckIdentifier(newName);
    }
    // Modify and change need a definition; only drop may come without one.
    if (a.verb != QLatin1String("drop") && newDef.isEmpty())
        throw Exception(QStringLiteral("Brak definicji kolumny w: ") + sql);
    // Buffers are cleared first so TableStructure reads the table's current columns.
    ClearBuffers();
    TKelTableInfoCache *info = TableStructure(t);
    if (!info || !info->FieldExists(c))
        throw Exception(QStringLiteral("Tabela %1 nie ma kolumny %2.").arg(t, c));
    const QString key = info->fPrimaryKey;
    // The temporary table is created keyed on this column, so the key itself cannot be dropped or
    // changed.
    if (c == key)
        throw Exception(QStringLiteral("Kolumny klucza %1 nie można zmienić ani usunąć.").arg(c));
    QStringList from, to;
    // Builds matching source and target lists. The affected column is left out for drop and
    // renamed otherwise; e.g. fields id, a, b with a changed to x give from id,a,b and to id,x,b.
    for (const QString &f : std::as_const(info->fFields)) {
        if (f == c) {
            if (a.verb != QLatin1String("drop")) {
                from << f;
                to << newName;
            }
            continue;
        }
        from << f;
        to << f;
    }
    // The affected column's entry is removed here; for modify and change it comes back through the
    // ADD below, carrying the new definition.
    QString structure;
    for (const QString &entry : GetCreateStructure(t).split(QLatin1Char('@'), Qt::SkipEmptyParts))
        if (entry.section(QLatin1Char(';'), 0, 0) != c)
            structure += entry + QLatin1Char('@');
    const QString tmp = QStringLiteral("tmp_") + t;
    const bool own = !InTransaction();
    if (own) {
        ExecSQLInline(QStringLiteral("@PRAGMA foreign_keys = OFF"));
        if (!BeginTransaction()) {
            ExecSQLInline(QStringLiteral("@PRAGMA foreign_keys = ON"));
            throw Exception(QStringLiteral("database is locked"));
        }
    }
    try {
        // A leftover tmp_<table> from an earlier run is dropped first.
        ExecSQLInline(QStringLiteral("DROP TABLE IF EXISTS ") + tmp);
        // The "table#key" form passes the key column's name along with the table name, as
        // InsertUpdateRow gets it too.
        CreateTable(tmp + QLatin1Char('#') + key, structure);
        if (a.verb != QLatin1String("drop"))
            ExecSQLInline(QStringLiteral("ALTER TABLE ") + tmp + QStringLiteral(" ADD ") + newName + QLatin1Char(' ') + newDef);
        ExecSQLInline(QStringLiteral("INSERT INTO ") + tmp + QStringLiteral(" (") + to.join(QLatin1Char(',')) +
                      QStringLiteral(") SELECT ") + from.join(QLatin1Char(',')) + QStringLiteral(" FROM ") + t);
        // The old table is dropped and the copy takes its name. Unlike RebuildTable,
        // legacy_alter_table is not set here.
        ExecSQLInline(QStringLiteral("DROP TABLE ") + t);
        ExecSQLInline(QStringLiteral("ALTER TABLE ") + tmp + QStringLiteral(" RENAME TO ") + t);
        if (own)
            Commit();
    } catch (...) {
        if (own) {
            Rollback();
            ExecSQLInline(QStringLiteral("@PRAGMA foreign_keys = ON"));
        }
        ClearBuffers();
        throw;
    }
    if (own)
        ExecSQLInline(QStringLiteral("@PRAGMA foreign_keys = ON"));
    ClearBuffers();
    return true;
}

// One entry per column except id, with the type cut at its first space and fixed 250 and 0 fields.
// E.g. id plus name "varchar(40) not null" gives "name;varchar(40);250;;0;@". Gives an empty
// string when the structure is unknown.
QString TKelDatabase::GetCreateStructure(const QString &fTableName)
{
    TKelTableInfoCache *info = TableStructure(fTableName);
    if (!info)
        return QString();
    QString out;
    for (int i = 0; i < info->fFields.size(); ++i) {
        const QString &f = info->fFields[i];
        if (f == QLatin1String("id"))
            continue;
        out += f + QLatin1Char(';') + info->fTypes.value(i).section(QLatin1Char(' '), 0, 0) + QStringLiteral(";250;;0;@");
    }
    return out;
}

// Without a connection or an id column, nothing runs and Value comes back unchanged. A negative
// Value means one past the highest id; e.g. max(id) 57 gives 58. The dialect's statements then run
// in order.
qint64 TKelDatabase::SetCounterTable(const QString &fTableName, qint64 Value)
{
    if (!isConnected() || !FieldExists(QStringLiteral("id"), fTableName))
        return Value;
    CheckIdentifier(fTableName);
    if (Value < 0)
        Value = GetValueI(QStringLiteral("SELECT max(id) FROM ") + fTableName, 0) + 1;
    for (const QString &s : fDialect->counterSQL(fTableName, Value))
        ExecSQLInline(s);
    return Value;
}

// A whole number of zero or more is taken as an id and bound as a parameter; e.g. "5" deletes id
// 5, while "-3" is treated as a condition. Any other text is SQL written by the caller, with or
// without a leading "where ".
bool TKelDatabase::DeleteRow(const QString &fTableName, const QString &IDorWHERE)
{
    if (!isConnected())
        return false;
    CheckIdentifier(fTableName);
    qint64 id = 0;
    if (isWholeNumber(IDorWHERE, id) && id >= 0) {
        ExecSQLParams(QStringLiteral("DELETE FROM ") + fTableName + QStringLiteral(" WHERE id=?"), {TKelBoundValue(id)});
        return true;
    }
    // A condition is SQL text of the caller (as in a WHERE clause it writes).
    QString cond = IDorWHERE.trimmed();
    // The check needs "where" followed by a space; e.g. "WHERE x=1" is kept as it is, and "x=1"
    // gets " WHERE " put in front.
    const bool hasWhere = cond.startsWith(QLatin1String("where "), Qt::CaseInsensitive);
    const QString whereText = hasWhere ? QLatin1Char(' ') + cond : QStringLiteral(" WHERE ") + cond;
    if (!fDeleteByRow) {
        ExecSQL(QStringLiteral("DELETE FROM ") + fTableName + whereText);
        return true;
    }
    // With fDeleteByRow, ids are collected first and each row is deleted on its own through
    // ExecSQLParamsId, in a transaction (this call's own when none is open) that is rolled back if
    // any delete throws.
    std::unique_ptr<TKelTable> t(GetRows(QStringLiteral("SELECT id FROM ") + fTableName + whereText));
    QList<qint64> ids;
    for (; t && !t->EOF_(); t->Next())
        ids << t->FieldAsInteger(0);
    const bool own = !InTransaction();
    if (own)
        BeginTransaction();
    try {
        for (qint64 i : std::as_const(ids))
            ExecSQLParamsId(QStringLiteral("DELETE FROM ") + fTableName + QStringLiteral(" WHERE id=?"), {TKelBoundValue(i)}, i);
    } catch (...) {
        if (own)
            Rollback();
        throw;
    }
    if (own)
        Commit();
    return true;
}

// ---------------------------------------------------------------------------
// Row copies

qint64 TKelDatabase::copyRowInto(TKelTable *T, const QString &target, const QStringList &only, const QStringList &skip,
                                 bool withKey, const QString &changes)
{
    // Copies T's current row into target. Gives 0 when there is no row, the structure is unknown,
    // or the insert yields no positive id. Columns are skipped when they are the key (unless
    // withKey), vkpuniq, in skip, outside a non-empty only list, or absent from the target.
    if (!T || T->EOF_())
        return 0;
    CheckIdentifier(target);
    TKelTableInfoCache *info = TableStructure(target);
    if (!info)
        return 0;
    QStringList changed;
    QList<QPair<QString, QString>> assignments;
    // changes holds "col=value" pairs split by ";"; e.g. "Name=Copy;x;=y" yields name=Copy only,
    // since "x" has no "=" and "=y" has an empty name. A named column is taken from here instead
    // of from the source.
    for (const QString &pair : changes.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int e = int(pair.indexOf(QLatin1Char('=')));
        if (e <= 0)
            continue;
        const QString n = pair.left(e).trimmed().toLower();
        changed << n;
        assignments << qMakePair(n, pair.mid(e + 1));
    }
    std::unique_ptr<TKelInsertUpdateRow> row(InsertUpdateRow(target + QLatin1Char('#') + info->fPrimaryKey));
    for (int i = 0; i < T->ColCount(); ++i) {
        const QString n = T->GetColumnName(i).toLower();
        if (n == info->fPrimaryKey && !withKey)
            continue;
        if (n == QLatin1String("vkpuniq") || changed.contains(n) || skip.contains(n) ||
            (!only.isEmpty() && !only.contains(n)) || !info->FieldExists(n))
            continue;
        QString type = info->FieldTypeByName(n);
        // varchar(-1) is handled like a blob, so it goes through AddBlob.
        if (type == QLatin1String("varchar(-1)"))
            type = QStringLiteral("blob");
        const QString base = type.section(QLatin1Char('('), 0, 0);
        if (base == QLatin1String("blob") || base == QLatin1String("longblob") || base == QLatin1String("bytea"))
            row->AddBlob(n, T->FieldAsBlob(i));
        else
            row->Add(n, type, T->GetFields(i).isNull() ? QString() : T->GetFields(i));
    }
    // Assignments naming a column the target lacks are dropped.
    for (const auto &a : std::as_const(assignments))
        if (info->FieldExists(a.first))
            row->Add(a.first, info->FieldTypeByName(a.first), a.second);
    const qint64 id = row->Execute(0);
    return id > 0 ? id : 0;
}

// The row with the given id is copied into the same table with its key column left out. Changes
// come from lChanges in the format copyRowInto reads.
qint64 TKelDatabase::DuplicateRowExt(const QString &fTableName, qint64 ID, const QString &lChanges)
{
    if (!isConnected() || !TableExists(fTableName))
        return 0;
    CheckIdentifier(fTableName);
    std::unique_ptr<TKelTable> t(GetTable(QStringLiteral("SELECT * FROM ") + fTableName + QStringLiteral(" WHERE id=?"), 1, 0,
                                          {TKelBoundValue(ID)}));
    return copyRowInto(t.get(), fTableName, {}, {}, false, lChanges);
}

// Only the source table's name is checked here; copyRowInto checks fDescTable. The column lists
// are parsed by nameList, and the key is never copied.
qint64 TKelDatabase::CopyRow(const QString &fTableName, qint64 ID, const QString &fDescTable, const QString &fCols,
                             const QString &fPomin)
{
    if (!isConnected() || !TableExists(fTableName) || !TableExists(fDescTable))
        return 0;
    CheckIdentifier(fTableName);
    std::unique_ptr<TKelTable> t(GetTable(QStringLiteral("SELECT * FROM ") + fTableName + QStringLiteral(" WHERE id=?"), 1, 0,
                                          {TKelBoundValue(ID)}));
    return copyRowInto(t.get(), fDescTable, nameList(fCols), nameList(fPomin), false, QString());
}

// Uses T's current row as it stands; fWithID also copies the key value.
qint64 TKelDatabase::CopyRowData(TKelTable *T, const QString &fDescTable, const QString &fCols, const QString &fPomin,
                                 bool fWithID)
{
    if (!isConnected() || !TableExists(fDescTable))
        return 0;
    return copyRowInto(T, fDescTable, nameList(fCols), nameList(fPomin), fWithID, QString());
}

// ---------------------------------------------------------------------------
// Small helpers

bool TKelDatabase::ForeginKeysDisabled()
{
    // True only when the dialect has such a statement and it ran; dialects without one give false
    // with nothing run. ForeginKeysRestore works the same way.
    if (!isConnected() || fDialect->foreignKeysOffSQL().isEmpty())
        return false;
    ExecSQLInline(fDialect->foreignKeysOffSQL());
    return true;
}

bool TKelDatabase::ForeginKeysRestore()
{
    if (!isConnected() || fDialect->foreignKeysOnSQL().isEmpty())
        return false;
    ExecSQLInline(fDialect->foreignKeysOnSQL());
    return true;
}

// With rozeslij, the field is also added to the parent's list. lock chooses whether gCloneLock is
// taken here; std::mutex is not recursive, so a caller already holding it must pass false. The
// result is false on every path.
bool TKelDatabase::AddEncryptedField(const QString &lTableName, const QString &lFieldName, bool rozeslij, bool lock)
{
    if (fCrypt)
        fCrypt->Add(lTableName, lFieldName);
    if (rozeslij) {
        std::unique_lock g(gCloneLock, std::defer_lock);
        if (lock)
            g.lock();
        if (fInheritedFrom && fInheritedFrom->fCrypt)
            fInheritedFrom->fCrypt->Add(lTableName, lFieldName);
    }
    return false;
}

// Picks columns of exactly seven characters that start with 'b' and have '_' at index 3, each
// preceded by a comma and the prefix; e.g. "bab_xyz" with prefix "t." gives ",t.bab_xyz". The
// result is empty when none match.
QString TKelDatabase::AddFieldsWithPrefix(const QString &lTable, const QString &lPrefix)
{
    QString out;
    for (const QString &f : Fields(lTable))
        if (f.size() == 7 && f.startsWith(QLatin1Char('b')) && f.at(3) == QLatin1Char('_'))
            out += QLatin1Char(',') + lPrefix + f;
    return out;
}

} // namespace vkp
