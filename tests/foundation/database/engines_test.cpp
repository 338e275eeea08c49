// One table of cases run on every engine: SQLite files, PostgreSQL and MariaDB
// servers started once for this program in temporary folders, and Firebird
// database files opened by its embedded engine.
#include "dbservers.h"

#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace vkp;

namespace {

// Servers of this program, started on first use and stopped at exit.
struct EngineServers {
    // Null after a failed start, so later cases skip with the saved reason instead of trying
    // again.
    std::unique_ptr<test::PostgresServer> pg;
    std::unique_ptr<test::MariaDBServer> my;
    // Failure reasons from start(), reused for every later case of the same engine.
    QString pgWhy, myWhy;
    // Each server is started at most once per program run, the first time a case asks for it.
    bool pgTried = false, myTried = false;
    // Holds the SQLite and Firebird database files and Firebird's lock folder.
    QTemporaryDir files;
};

EngineServers &servers()
{
    // Created on the first call and never deleted, so it is not destroyed with other statics at
    // exit; StopServers stops the servers instead.
    static EngineServers *s = new EngineServers();
    return *s;
}

class StopServers : public ::testing::Environment {
public:
    // GoogleTest calls this once after every test has run. Resetting the pointers runs the server
    // destructors, which stop the servers and remove their folders.
    void TearDown() override
    {
        servers().pg.reset();
        servers().my.reset();
    }
};

// Shared by the SQLite and Firebird branches so no two opens reuse a file name. For example, the
// first SQLite case gets e1.db and a Firebird case after it gets e2.fdb.
int gFileNo = 0;

// A connection to the engine; nullptr with `why` when it cannot run here.
TKelDatabase *openEngine(const QString &engine, QString &why)
{
    EngineServers &s = servers();
    // SQLite and Firebird need no server and get a new file on each call. The caller owns whatever
    // connection is returned.
    if (engine == QLatin1String("sqlite"))
        return TKelDatabase::CreateSQLite(s.files.filePath(QStringLiteral("e%1.db").arg(++gFileNo)));
    if (engine == QLatin1String("postgresql")) {
        // The start is attempted only here, so a run that never asks for PostgreSQL never starts
        // it. The outcome, good or bad, is reused by every later call.
        if (!s.pgTried) {
            s.pgTried = true;
            s.pg = std::make_unique<test::PostgresServer>();
            if (!s.pg->start(s.pgWhy))
                s.pg.reset();
        }
        if (!s.pg) {
            why = s.pgWhy;
            return nullptr;
        }
        // Each call opens a new connection to the same server and database, so tables made by
        // earlier cases are still there; EngineTest::SetUp drops them.
        return TKelDatabase::CreateRemote(QStringLiteral("PostgreSQL"), QStringLiteral("127.0.0.1"), s.pg->port,
                                          s.pg->login, s.pg->password, s.pg->database);
    }
    if (engine == QLatin1String("mariadb")) {
        if (!s.myTried) {
            s.myTried = true;
            s.my = std::make_unique<test::MariaDBServer>();
            if (!s.my->start(s.myWhy))
                s.my.reset();
        }
        if (!s.my) {
            why = s.myWhy;
            return nullptr;
        }
        // MariaDB follows the same flow with its own flag, reason and server object.
        return TKelDatabase::CreateRemote(QStringLiteral("MariaDB"), QStringLiteral("127.0.0.1"), s.my->port, s.my->login,
                                          s.my->password, s.my->database);
    }
    if (engine == QLatin1String("firebird")) {
        // The embedded engine: a fresh database file per case, lock files in
        // this program's folder.
        static const bool lockSet = qputenv("FIREBIRD_LOCK", QFile::encodeName(s.files.filePath(QStringLiteral("fblock"))));
        (void)lockSet;
        // FIREBIRD_LOCK names the embedded engine's lock folder. The static initializer above runs
        // only on the first pass, before the first CreateFirebird, so every Firebird connection of
        // this program shares that folder.
        return TKelDatabase::CreateFirebird(s.files.filePath(QStringLiteral("e%1.fdb").arg(++gFileNo)));
    }
    why = QStringLiteral("unknown engine");
    return nullptr;
}

// Definition text as AlterTable reads it: entries joined by '@', each holding a column name, its
// type and further fields separated by ';'. The table gets an id key in front, so this text yields
// seven columns.
const QString kItems = QStringLiteral("name;varchar;;@qty;int;;@price;double;;@note;text;;@made;datetime;;@data;blob;;");

class EngineTest : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override
    {
        QString why;
        try {
            // openEngine may throw when a connection is refused by a running server, and that
            // counts as a failure. A null result with a reason skips the case instead.
            db.reset(openEngine(GetParam(), why));
        } catch (const std::exception &e) {
            // FAIL() returns from SetUp, and GoogleTest then does not run the test body.
            FAIL() << "connect to " << GetParam().toStdString() << " failed: " << e.what();
        }
        if (!db)
            GTEST_SKIP() << GetParam().toStdString() << " server cannot start here: " << why.toStdString();
        // Log lines go to log, which ClonesAWorkerConnection reads.
        db->setOnLogEvent([this](TKelDatabase *, const QString &s, int) { log << s; });
        // Server databases keep their tables between cases, so every name a case may create is
        // dropped first. v_items comes first because, as RenamedTableKeepsRowsKeyAndCounter shows,
        // a table that a view depends on cannot be dropped on Firebird.
        for (const char *t : {"v_items", "items", "items2", "items3", "child", "parent", "tmp_items"})
            drop(QString::fromLatin1(t));
    }

    void drop(const QString &name)
    {
        // Each kind is tried on its own and any error is swallowed. A name may be a table, a view
        // or nothing, and an engine may reject the statement meant for the other kind.
        try {
            db->ExecSQLInline(QStringLiteral("@DROP VIEW IF EXISTS ") + name);
        } catch (const std::exception &) {
        }
        try {
            db->ExecSQLInline(QStringLiteral("@DROP TABLE IF EXISTS ") + name);
        } catch (const std::exception &) {
        }
        // As elsewhere in these tests, ClearBuffers follows DDL run by hand before the structure
        // is queried again.
        db->ClearBuffers();
    }

    std::unique_ptr<TKelTable> rows(const QString &sql, int a = 0, int b = 0)
    {
        // With b = 0, a limits the row count; with b > 0, a rows are skipped and b rows returned.
        // In QueriesLimitsAndTheQueryCache, (3) gives three rows and (4, 3) gives qty 5, 6 and 7.
        return std::unique_ptr<TKelTable>(db->GetTable(sql, a, b));
    }

    qint64 addItem(const QString &name, qint64 qty, double price = 1.5, const QString &note = QString())
    {
        // Execute(0) inserts and answers the new key. A non-zero id updates that row instead and
        // answers the same id, as RowWriterStoresEveryValueAsGiven checks.
        std::unique_ptr<TKelInsertUpdateRow> r(db->InsertUpdateRow(QStringLiteral("items")));
        r->AddS(QStringLiteral("name"), QStringLiteral("varchar"), name);
        r->AddL(QStringLiteral("qty"), QStringLiteral("int"), qty);
        r->AddF(QStringLiteral("price"), QStringLiteral("double"), price);
        // A null note leaves the column out of the write. An empty but non-null string is still
        // written, as in the "negative" case.
        if (!note.isNull())
            r->AddS(QStringLiteral("note"), QStringLiteral("text"), note);
        return r->Execute(0);
    }

    // Every engine but SQLite counts as a server here, Firebird included.
    bool server() const { return GetParam() != QLatin1String("sqlite"); }

    std::unique_ptr<TKelDatabase> db;
    QStringList log;
};

TEST_P(EngineTest, CreatesAndExtendsATableFromDefinitionText)
{
    // On a missing table AlterTable creates it, with an id primary key before the listed columns.
    ASSERT_TRUE(db->AlterTable(QStringLiteral("items"), kItems));
    EXPECT_TRUE(db->TableExists(QStringLiteral("items")));
    EXPECT_EQ(db->Fields(QStringLiteral("items")),
              (QStringList{"id", "name", "qty", "price", "note", "made", "data"}));
    EXPECT_EQ(db->PrimaryKeyForTable(QStringLiteral("items")), QStringLiteral("id"));
    EXPECT_EQ(db->FieldType(QStringLiteral("qty"), QStringLiteral("items")), QStringLiteral("int"));
    // Only the start of the type is compared, so a length after "varchar" does not matter.
    EXPECT_TRUE(db->FieldType(QStringLiteral("name"), QStringLiteral("items")).startsWith(QLatin1String("varchar")));
    // The same text again changes nothing; one more entry adds exactly that column.
    ASSERT_TRUE(db->AlterTable(QStringLiteral("items"), kItems));
    // extra is a varchar of size 20 with default "abc" and a trailing 1, which asks for an index
    // in AlterTableAddsForeignKeysAndMissingIndexes. The row added below takes the default.
    ASSERT_TRUE(db->AlterTable(QStringLiteral("items"), kItems + QStringLiteral("@extra;varchar;20;abc;1")));
    EXPECT_EQ(db->Fields(QStringLiteral("items")).size(), 8);
    EXPECT_EQ(db->Fields(QStringLiteral("items")).last(), QStringLiteral("extra"));
    addItem(QStringLiteral("a"), 1);
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT extra FROM items")), QStringLiteral("abc"));
    // Names that are not identifiers never reach the engine.
    EXPECT_THROW(db->CreateTable(QStringLiteral("bad;name"), kItems), std::exception);
    EXPECT_THROW(db->AlterTable(QStringLiteral("items"), QStringLiteral("x y;int;;")), std::exception);
    // "show tables" and "describe" in the engine's own form.
    std::unique_ptr<TKelTable> t(db->GetRows(QStringLiteral("show tables")));
    QStringList names;
    // t may be null. Names are trimmed and lowered, so padded or upper-case catalog names still
    // match.
    for (; t && !t->EOF_(); t->Next())
        names << t->GetFields(0).trimmed().toLower();
    EXPECT_TRUE(names.contains(QStringLiteral("items"))) << names.join(QLatin1Char(',')).toStdString();
    std::unique_ptr<TKelTable> d(db->GetRows(QStringLiteral("describe items")));
    ASSERT_TRUE(d);
    // One row per column: eight after extra was added.
    EXPECT_EQ(d->RowCount(), 8);
}

TEST_P(EngineTest, RowWriterStoresEveryValueAsGiven)
{
    ASSERT_TRUE(db->AlterTable(QStringLiteral("items"), kItems));
    struct Case {
        const char *what;
        QString name;
        qint64 qty;
        double price;
        QString note;
    };
    // Quotes, a statement separator, a comment marker and a backslash. They must come back
    // unchanged with the items table still there.
    const QString hostile = QStringLiteral("x'); DROP TABLE items; -- \"q\" \\ ; ?");
    // 2147483647 is the largest 32-bit int. The "negative" note is an empty but non-null string,
    // so it is written rather than left out.
    const Case cases[] = {
        {"Polish text", QStringLiteral("Zażółć gęślą jaźń ŁÓDŹ"), 7, 12.34, QStringLiteral("żółw")},
        {"quotes and semicolon", hostile, 1, 0.5, hostile},
        {"large numbers", QStringLiteral("big"), 2147483647, 9876543210.12, QStringLiteral("n")},
        {"negative", QStringLiteral("neg"), -42, -0.01, QStringLiteral("")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 id = addItem(c.name, c.qty, c.price, c.note);
        ASSERT_GT(id, 0);
        // The values for the ? marks are passed as a list of TKelBoundValue, and GetRow answers
        // null when no row matches.
        std::unique_ptr<TKelTable> r(db->GetRow(QStringLiteral("SELECT * FROM items WHERE id=?"), {TKelBoundValue(id)}));
        ASSERT_TRUE(r);
        // The expected name is cut to 150 characters and trimmed before comparing, the same way
        // the stored value is.
        EXPECT_EQ(r->GetFieldByName(QStringLiteral("name")), c.name.left(150).trimmed());
        EXPECT_EQ(r->GetIntFieldByName(QStringLiteral("qty")), c.qty);
        EXPECT_DOUBLE_EQ(r->GetFloatFieldByName(QStringLiteral("price")), c.price);
        EXPECT_EQ(r->GetFieldByName(QStringLiteral("note")), c.note.trimmed());
    }
    EXPECT_TRUE(db->TableExists(QStringLiteral("items")));
    // One row per case.
    EXPECT_EQ(db->CountSQL(QStringLiteral("SELECT count(*) FROM items")), 4);
    // NULL, an update through the writer, a date and binary bytes.
    std::unique_ptr<TKelInsertUpdateRow> w(db->InsertUpdateRow(QStringLiteral("items")));
    // The text "@NULL" stores an SQL NULL, as the count below shows.
    w->AddS(QStringLiteral("name"), QStringLiteral("varchar"), QStringLiteral("@NULL"));
    w->AddDT(QStringLiteral("made"), QStringLiteral("datetime"), QDateTime(QDate(2024, 2, 29), QTime(13, 14, 15)));
    QByteArray bytes;
    // Every byte value from 0 to 255 once, so any change in the blob's round trip shows up.
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    w->AddBlob(QStringLiteral("data"), bytes);
    const qint64 id = w->Execute(0);
    ASSERT_GT(id, 0);
    EXPECT_EQ(db->CountSQL(QStringLiteral("SELECT count(*) FROM items WHERE name IS NULL")), 1);
    // Only the start is compared, so any text an engine appends after the seconds is ignored.
    EXPECT_TRUE(db->GetValueS(QStringLiteral("SELECT made FROM items WHERE id=?"), QString(), {TKelBoundValue(id)})
                    .startsWith(QLatin1String("2024-02-29 13:14:15")));
    std::unique_ptr<TKelTable> b(db->GetRow(QStringLiteral("SELECT data FROM items WHERE id=?"), {TKelBoundValue(id)}));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->FieldAsBlob(0), bytes);
    std::unique_ptr<TKelInsertUpdateRow> u(db->InsertUpdateRow(QStringLiteral("items")));
    u->AddS(QStringLiteral("name"), QStringLiteral("varchar"), hostile);
    // A non-zero argument updates the row with that key and answers the key.
    EXPECT_EQ(u->Execute(id), id);
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT name FROM items WHERE id=?"), QString(), {TKelBoundValue(id)}),
              hostile.trimmed());
}

TEST_P(EngineTest, QueriesLimitsAndTheQueryCache)
{
    ASSERT_TRUE(db->AlterTable(QStringLiteral("items"), kItems));
    for (int i = 1; i <= 10; ++i)
        addItem(QStringLiteral("n%1").arg(i), i);
    // Three rows, since b is 0.
    EXPECT_EQ(rows(QStringLiteral("SELECT * FROM items ORDER BY id"), 3)->RowCount(), 3);
    // Skip four and take three, giving the rows with qty 5, 6 and 7.
    auto page = rows(QStringLiteral("SELECT qty FROM items ORDER BY id"), 4, 3);
    ASSERT_EQ(page->RowCount(), 3);
    EXPECT_EQ(page->FieldAsInteger(0), 5);
    // The "limit 2,3" written into the SQL works on every engine: skip 2 and take 3, so the first
    // qty is 3.
    auto written = rows(QStringLiteral("SELECT qty FROM items ORDER BY id limit 2,3"));
    ASSERT_EQ(written->RowCount(), 3);
    EXPECT_EQ(written->FieldAsInteger(0), 3);
    // No row matches, so the given default "d" comes back.
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT name FROM items WHERE 1=0"), QStringLiteral("d")), QStringLiteral("d"));
    // 1 + 2 + ... + 10 = 55.
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT sum(qty) FROM items")), 55);
    EXPECT_FALSE(db->GetRow(QStringLiteral("SELECT * FROM items WHERE qty > 100")));
    EXPECT_TRUE(db->RowExists(QStringLiteral("items"), QStringLiteral("qty=?"), {TKelBoundValue(qint64(3))}));

    const auto before = db->CountSQLSelectCache();
    // The temporary is destroyed at once. This call only fills the cache, which the last argument
    // asks GetUniTable to use.
    std::unique_ptr<TKelTable>(db->GetUniTable(QStringLiteral("SELECT count(*) FROM items"), 0, 0, true));
    std::unique_ptr<TKelTable> hit(db->GetUniTable(QStringLiteral("SELECT count(*) FROM items"), 0, 0, true));
    EXPECT_TRUE(hit->FromCache());
    // Two identical queries add a single cache entry.
    EXPECT_EQ(db->CountSQLSelectCache(), before + 1);
    addItem(QStringLiteral("n11"), 11); // a write to the table drops its cached results
    // The ten rows plus n11 give 11, read from the engine because the cached entry was dropped.
    std::unique_ptr<TKelTable> fresh(db->GetUniTable(QStringLiteral("SELECT count(*) FROM items"), 0, 0, true));
    EXPECT_FALSE(fresh->FromCache());
    EXPECT_EQ(fresh->FieldAsInteger(0), 11);
}

TEST_P(EngineTest, ViewsAndDeleteTriggers)
{
    ASSERT_TRUE(db->AlterTable(QStringLiteral("items"), kItems));
    addItem(QStringLiteral("cheap"), 1, 1.0);
    addItem(QStringLiteral("dear"), 1, 100.0);
    // Only "dear" has a price above 50.
    ASSERT_TRUE(db->CreateView(QStringLiteral("v_items"), QStringLiteral("SELECT id, name FROM items WHERE price > 50")));
    EXPECT_TRUE(db->ViewExists(QStringLiteral("v_items")));
    EXPECT_FALSE(db->TableExists(QStringLiteral("v_items")));
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT name FROM v_items")), QStringLiteral("dear"));
    EXPECT_THROW(db->CreateView(QStringLiteral("v x"), QStringLiteral("SELECT 1")), std::exception);

    // child gets three rows: two with pid 1 and one with pid 2.
    ASSERT_TRUE(db->AlterTable(QStringLiteral("child"), QStringLiteral("pid;int;;@txt;varchar;;")));
    for (qint64 pid : {1, 1, 2}) {
        std::unique_ptr<TKelInsertUpdateRow> r(db->InsertUpdateRow(QStringLiteral("child")));
        r->AddL(QStringLiteral("pid"), QStringLiteral("int"), pid);
        ASSERT_GT(r->Execute(0), 0);
    }
    // :OLDID: stands for the deleted row's id in the trigger body. Deleting item 1 removes its two
    // children and leaves one row.
    const bool made = db->CreateTrigger(QStringLiteral("items"), QStringLiteral("items"),
                                        QStringLiteral("DELETE FROM child WHERE pid=:OLDID:"));
    if (GetParam() == QLatin1String("postgresql") || GetParam() == QLatin1String("firebird")) {
        EXPECT_FALSE(made); // no delete triggers in these dialects
        return;
    }
    ASSERT_TRUE(made);
    db->ExecSQL(QStringLiteral("DELETE FROM items WHERE id=1"));
    EXPECT_EQ(db->CountSQL(QStringLiteral("SELECT count(*) FROM child")), 1);
}

TEST_P(EngineTest, CounterCopiesEmptyAndRename)
{
    ASSERT_TRUE(db->AlterTable(QStringLiteral("items"), kItems));
    // a is the only row, so SetCounterTable with -1, which takes the next key from the keys
    // present, answers a + 1.
    const qint64 a = addItem(QStringLiteral("Źródło 'a'"), 3, 2.5, QStringLiteral("uwaga"));
    // Counter: the next key the engine gives.
    EXPECT_EQ(db->SetCounterTable(QStringLiteral("items"), -1), a + 1);
    if (server()) {
        // On server engines the counter can also be set, and the next insert then takes key 100.
        EXPECT_EQ(db->SetCounterTable(QStringLiteral("items"), 100), 100);
        EXPECT_EQ(addItem(QStringLiteral("b"), 1), 100);
    }
    // A copy of a row with one column changed; the original stays.
    const qint64 dup = db->DuplicateRowExt(QStringLiteral("items"), a, QStringLiteral("qty=9"));
    ASSERT_GT(dup, 0);
    // The third argument of DuplicateRowExt is an assignment applied to the copy; name and note
    // come over as they were.
    std::unique_ptr<TKelTable> r(db->GetRow(QStringLiteral("SELECT * FROM items WHERE id=?"), {TKelBoundValue(dup)}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetFieldByName(QStringLiteral("name")), QStringLiteral("Źródło 'a'"));
    EXPECT_EQ(r->GetIntFieldByName(QStringLiteral("qty")), 9);
    EXPECT_EQ(r->GetFieldByName(QStringLiteral("note")), QStringLiteral("uwaga"));
    // A missing source row gives 0, not an exception.
    EXPECT_EQ(db->DuplicateRow(QStringLiteral("items"), 99999), 0);
    // A row copied into another table: only the listed columns.
    ASSERT_TRUE(db->AlterTable(QStringLiteral("items2"), QStringLiteral("name;varchar;;@qty;int;;@other;int;;")));
    // Only the listed name column is copied, so qty does not bring the source's 3 along.
    const qint64 c = db->CopyRow(QStringLiteral("items"), a, QStringLiteral("items2"), QStringLiteral("name"));
    ASSERT_GT(c, 0);
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT name FROM items2")), QStringLiteral("Źródło 'a'"));
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT qty FROM items2"), -1), 0);
    // Delete by id and by condition, row by row inside a transaction.
    db->setDeleteByRow(true);
    // DeleteRow's second argument is either a key as text or a condition starting with "where".
    EXPECT_TRUE(db->DeleteRow(QStringLiteral("items"), QString::number(dup)));
    // On server engines this removes "b", which has key 100. SQLite has no such row and the call
    // still answers true. Either way only a is left.
    EXPECT_TRUE(db->DeleteRow(QStringLiteral("items"), QStringLiteral("where qty = 1")));
    EXPECT_EQ(db->CountSQL(QStringLiteral("SELECT count(*) FROM items")), 1);
    // Empty and rename.
    EXPECT_FALSE(db->EmptyTable(QStringLiteral("items2"), false));
    EXPECT_TRUE(db->EmptyTable(QStringLiteral("items2"), true));
    EXPECT_TRUE(db->EmptyTable(QStringLiteral("nosuchtable"), false));
    EXPECT_FALSE(db->RenameTable(QStringLiteral("items"), QStringLiteral("items2"))); // target exists
    EXPECT_TRUE(db->RenameTable(QStringLiteral("items2"), QStringLiteral("items3")));
    EXPECT_FALSE(db->TableExists(QStringLiteral("items2")));
    EXPECT_TRUE(db->TableExists(QStringLiteral("items3")));
    EXPECT_FALSE(db->RenameTable(QStringLiteral("nosuch"), QStringLiteral("other")));
}

// A renamed table keeps its rows, key, indexes and the next key value (on
// Firebird, which renames no tables, through a copy under the new name).
TEST_P(EngineTest, RenamedTableKeepsRowsKeyAndCounter)
{
    // extra is a 120-character varchar with default "abc" and the index flag, so the renamed table
    // must keep its size, default and one index.
    ASSERT_TRUE(db->AlterTable(QStringLiteral("items"), kItems + QStringLiteral("@extra;varchar;120;abc;1")));
    addItem(QStringLiteral("Źródło"), 3, 2.5, QStringLiteral("uwaga"));
    const qint64 second = addItem(QStringLiteral("drugi"), 4);
    // Exactly the declared 120 characters, so a shorter column after the rename would not hold it.
    const QString longText(120, QLatin1Char('x'));
    db->ExecSQLParams(QStringLiteral("UPDATE items SET extra=? WHERE id=?"),
                      {TKelBoundValue(longText), TKelBoundValue(second)});
    if (GetParam() == QLatin1String("firebird")) {
        // A table a view depends on cannot be dropped: the copy goes, the table stays as it was.
        ASSERT_TRUE(db->CreateView(QStringLiteral("v_items"), QStringLiteral("SELECT name FROM items")));
        // Firebird renames by copying and then dropping. The view blocks the drop of items, so
        // RenameTable throws, the copy items3 is removed again and items keeps its two rows.
        EXPECT_ANY_THROW(db->RenameTable(QStringLiteral("items"), QStringLiteral("items3")));
        db->ClearBuffers();
        EXPECT_FALSE(db->TableExists(QStringLiteral("items3")));
        EXPECT_EQ(db->CountSQL(QStringLiteral("SELECT count(*) FROM items")), 2);
        db->ExecSQL(QStringLiteral("DROP VIEW v_items"));
        // Inside an open transaction the copy could not take the rows: refused before anything changes.
        ASSERT_TRUE(db->BeginTransaction());
        EXPECT_ANY_THROW(db->RenameTable(QStringLiteral("items"), QStringLiteral("items3")));
        // Ends the transaction so the rename below runs outside one.
        db->Rollback();
    }
    ASSERT_TRUE(db->RenameTable(QStringLiteral("items"), QStringLiteral("items3")));
    EXPECT_FALSE(db->TableExists(QStringLiteral("items")));
    ASSERT_TRUE(db->TableExists(QStringLiteral("items3")));
    EXPECT_EQ(db->Fields(QStringLiteral("items3")),
              (QStringList{"id", "name", "qty", "price", "note", "made", "data", "extra"}));
    EXPECT_EQ(db->PrimaryKeyForTable(QStringLiteral("items3")), QStringLiteral("id"));
    EXPECT_EQ(db->CountSQL(QStringLiteral("SELECT count(*) FROM items3")), 2);
    std::unique_ptr<TKelTable> r(db->GetRow(QStringLiteral("SELECT * FROM items3 ORDER BY id")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetFieldByName(QStringLiteral("name")), QStringLiteral("Źródło"));
    EXPECT_EQ(r->GetFieldByName(QStringLiteral("note")), QStringLiteral("uwaga"));
    EXPECT_DOUBLE_EQ(r->GetFloatFieldByName(QStringLiteral("price")), 2.5);
    EXPECT_EQ(r->GetFieldByName(QStringLiteral("extra")), QStringLiteral("abc"));
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT extra FROM items3 WHERE id=?"), QString(), {TKelBoundValue(second)}),
              longText);
    // Counts user-made indexes only, leaving out names starting with RDB$. The single one comes
    // from extra's index flag.
    if (GetParam() == QLatin1String("firebird"))
        EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$RELATION_NAME='ITEMS3' AND "
                                               "RDB$INDEX_NAME NOT STARTING WITH 'RDB$'")),
                  1);
    // New rows go on from the old key.
    {
        std::unique_ptr<TKelInsertUpdateRow> w(db->InsertUpdateRow(QStringLiteral("items3")));
        w->AddS(QStringLiteral("name"), QStringLiteral("varchar"), QStringLiteral("trzeci"));
        // Keys 1 and 2 were used, so the renamed table's counter gives 3.
        EXPECT_EQ(w->Execute(0), second + 1);
    }
    // The old name is free again.
    ASSERT_TRUE(db->AlterTable(QStringLiteral("items"), kItems));
    // A new items table starts its keys at 1, apart from items3.
    EXPECT_EQ(addItem(QStringLiteral("nowy"), 1), 1);
}

// MariaDB: AlterTable gives new columns their foreign keys and gives indexed
// columns that lack an index one, once.
TEST_P(EngineTest, AlterTableAddsForeignKeysAndMissingIndexes)
{
    if (GetParam() != QLatin1String("mariadb"))
        GTEST_SKIP() << "foreign keys are added to existing tables on MySQL and MariaDB";
    ASSERT_TRUE(db->AlterTable(QStringLiteral("parent"), QStringLiteral("name;varchar;;")));
    ASSERT_TRUE(db->AlterTable(QStringLiteral("child"), QStringLiteral("name;varchar;;")));
    // Counts index entries on one column of child in the current database; %1 is the column name.
    const QString indexes = QStringLiteral("SELECT COUNT(1) FROM INFORMATION_SCHEMA.STATISTICS WHERE index_schema=DATABASE() "
                                           "AND table_name='child' AND column_name='%1'");
    // Answers the delete rule of child's foreign key to parent on the given column.
    auto rule = [this](const char *column) {
        return db->GetValueS(QStringLiteral(
            "SELECT r.DELETE_RULE FROM INFORMATION_SCHEMA.REFERENTIAL_CONSTRAINTS r JOIN INFORMATION_SCHEMA.KEY_COLUMN_USAGE k "
            "ON k.CONSTRAINT_NAME=r.CONSTRAINT_NAME AND k.CONSTRAINT_SCHEMA=r.CONSTRAINT_SCHEMA WHERE k.TABLE_SCHEMA=DATABASE() "
            "AND k.TABLE_NAME='child' AND k.REFERENCED_TABLE_NAME='parent' AND k.COLUMN_NAME='") +
                             QLatin1String(column) + QLatin1Char('\''));
    };
    EXPECT_EQ(db->GetValueI(indexes.arg(QStringLiteral("name")), -1), 0);
    // name has the index flag. parent_id refers to parent and gets SET NULL on delete. owner_id
    // has the index flag and refers to parent with "#cascade", which gives CASCADE.
    const QString def = QStringLiteral("name;varchar;;;1@parent_id;int;;;;parent@owner_id;int;;;1;parent#cascade");
    ASSERT_TRUE(db->AlterTable(QStringLiteral("child"), def));
    EXPECT_EQ(rule("parent_id"), QStringLiteral("SET NULL"));
    EXPECT_EQ(rule("owner_id"), QStringLiteral("CASCADE"));
    EXPECT_EQ(db->GetValueI(indexes.arg(QStringLiteral("name")), -1), 1);
    EXPECT_EQ(db->GetValueI(indexes.arg(QStringLiteral("owner_id")), -1), 1);
    // The keys work: the parent's deletion empties one reference and takes the other row along.
    db->ExecSQL(QStringLiteral("INSERT INTO parent (name) VALUES ('p')"));
    // Key of the single parent row just inserted.
    const qint64 p = db->GetValueI(QStringLiteral("SELECT max(id) FROM parent"));
    db->ExecSQLParams(QStringLiteral("INSERT INTO child (name, parent_id) VALUES ('a', ?)"), {TKelBoundValue(p)});
    db->ExecSQLParams(QStringLiteral("INSERT INTO child (name, owner_id) VALUES ('b', ?)"), {TKelBoundValue(p)});
    // No parent with id 999 exists, so the foreign key rejects the row.
    EXPECT_ANY_THROW(db->ExecSQL(QStringLiteral("INSERT INTO child (name, parent_id) VALUES ('c', 999)")));
    // Deleting the parent removes 'b' through CASCADE and sets parent_id of 'a' to NULL, leaving
    // one row.
    db->ExecSQLParams(QStringLiteral("DELETE FROM parent WHERE id=?"), {TKelBoundValue(p)});
    EXPECT_EQ(db->CountSQL(QStringLiteral("SELECT count(*) FROM child")), 1);
    EXPECT_EQ(db->CountSQL(QStringLiteral("SELECT count(*) FROM child WHERE name='a' AND parent_id IS NULL")), 1);
    // The same text again adds nothing; an index dropped by hand is made again.
    ASSERT_TRUE(db->AlterTable(QStringLiteral("child"), def));
    EXPECT_EQ(db->GetValueI(indexes.arg(QStringLiteral("name")), -1), 1);
    // Still two constraints after the repeated run, one for each referring column.
    EXPECT_EQ(db->CountSQL(QStringLiteral("SELECT COUNT(*) FROM INFORMATION_SCHEMA.REFERENTIAL_CONSTRAINTS WHERE "
                                          "CONSTRAINT_SCHEMA=DATABASE() AND TABLE_NAME='child'")),
              2);
    // ichildname is the index AlterTable made for child's name column. The next run finds it
    // missing and makes it again.
    db->ExecSQL(QStringLiteral("DROP INDEX ichildname ON child"));
    ASSERT_TRUE(db->AlterTable(QStringLiteral("child"), def));
    EXPECT_EQ(db->GetValueI(indexes.arg(QStringLiteral("name")), -1), 1);
    // A key to a missing table is an error; the column itself is there.
    EXPECT_THROW(db->AlterTable(QStringLiteral("child"), def + QStringLiteral("@other_id;int;;;;nosuchtable")),
                 std::exception);
    EXPECT_TRUE(db->FieldExists(QStringLiteral("other_id"), QStringLiteral("child")));
}

TEST_P(EngineTest, ColumnChangesKeepTheData)
{
    ASSERT_TRUE(db->AlterTable(QStringLiteral("items"), kItems));
    addItem(QStringLiteral("keep me"), 5, 1.25, QStringLiteral("n1"));
    // Written in MySQL form, the change answers 0 on every engine, and the row must survive it.
    EXPECT_EQ(db->ExecSQL(QStringLiteral("alter table items modify name varchar(300)")), 0);
    // Cleared so that FieldType below reads the changed column rather than what was known before.
    db->ClearBuffers();
    EXPECT_EQ(db->FieldType(QStringLiteral("name"), QStringLiteral("items")), QStringLiteral("varchar(300)"));
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT name FROM items")), QStringLiteral("keep me"));
    EXPECT_EQ(db->ExecSQL(QStringLiteral("alter table items drop note")), 0);
    db->ClearBuffers();
    EXPECT_FALSE(db->FieldExists(QStringLiteral("note"), QStringLiteral("items")));
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT qty FROM items")), 5);
    // New rows still get keys after a rebuild.
    EXPECT_GT(addItem(QStringLiteral("after"), 1), 1);
    // GetCreateStructure gives definition text in the form AlterTable reads, now without note.
    EXPECT_EQ(db->GetCreateStructure(QStringLiteral("items")).count(QLatin1Char('@')), 5);
}

TEST_P(EngineTest, TransactionsCommitAndRollBack)
{
    ASSERT_TRUE(db->AlterTable(QStringLiteral("items"), kItems));
    ASSERT_TRUE(db->BeginTransaction());
    EXPECT_TRUE(db->InTransaction());
    addItem(QStringLiteral("gone"), 1);
    ASSERT_TRUE(db->Rollback());
    EXPECT_FALSE(db->InTransaction());
    EXPECT_EQ(db->CountSQL(QStringLiteral("SELECT count(*) FROM items")), 0);
    ASSERT_TRUE(db->BeginTransaction());
    addItem(QStringLiteral("kept"), 1);
    ASSERT_TRUE(db->Commit());
    EXPECT_EQ(db->CountSQL(QStringLiteral("SELECT count(*) FROM items")), 1);
    // A failing statement raises with the engine's text.
    EXPECT_THROW(db->ExecSQL(QStringLiteral("UPDATE nosuchtable SET x=1")), std::exception);
}

TEST_P(EngineTest, ClonesAWorkerConnection)
{
    ASSERT_TRUE(db->AlterTable(QStringLiteral("items"), kItems));
    addItem(QStringLiteral("a"), 1);
    // A second connection made from db, described as "worker". The caller owns it, and
    // InheritedFrom points back to db while db lives.
    std::unique_ptr<TKelDatabase> clone(db->CloneDB(nullptr, QStringLiteral("worker")));
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->InheritedFrom(), db.get());
    EXPECT_EQ(clone->Desc(), QStringLiteral("worker"));
    EXPECT_EQ(clone->CountSQL(QStringLiteral("SELECT count(*) FROM items")), 1);
    EXPECT_TRUE(log.last().startsWith(QLatin1String(" /* THREAD */ ")));
    db.reset(); // the parent goes first: the clone is detached and still works
    EXPECT_EQ(clone->InheritedFrom(), nullptr);
    EXPECT_TRUE(clone->TableExists(QStringLiteral("items")));
    EXPECT_EQ(clone->CountSQL(QStringLiteral("SELECT count(*) FROM items")), 1);
}

// A whole database copied from an SQLite file to the engine and back through
// the structure text and the row copies.
TEST_P(EngineTest, ClonesADatabaseFromSQLiteAndBack)
{
    QTemporaryDir dir;
    // The source is a separate SQLite file in this case's own folder, whatever engine db is.
    std::unique_ptr<TKelDatabase> src(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("src.db"))));
    ASSERT_TRUE(src->AlterTable(QStringLiteral("items"), kItems));
    QStringList names = {QStringLiteral("Zażółć"), QStringLiteral("a'b;c"), QStringLiteral("zwykły")};
    for (int i = 0; i < names.size(); ++i) {
        std::unique_ptr<TKelInsertUpdateRow> r(src->InsertUpdateRow(QStringLiteral("items")));
        r->AddS(QStringLiteral("name"), QStringLiteral("varchar"), names[i]);
        r->AddL(QStringLiteral("qty"), QStringLiteral("int"), 10 * (i + 1));
        r->AddF(QStringLiteral("price"), QStringLiteral("double"), 1.25 * (i + 1));
        r->AddBlob(QStringLiteral("data"), QByteArray("\x00\x01\xff", 3));
        ASSERT_GT(r->Execute(0), 0);
    }
    // Leaves keys 1 and 3, so the copies must keep the keys rather than renumber them.
    src->ExecSQL(QStringLiteral("DELETE FROM items WHERE id=2")); // a gap in the keys

    // Copies every table except SQLite's own sqlite_ tables. The structure goes through
    // GetCreateStructure and AlterTable, then each row through CopyRowData, whose last argument
    // true keeps the source key, as ids 1 and 3 below show. SetCounterTable with -1 then sets the
    // counter from the copied keys.
    auto copy = [](TKelDatabase *from, TKelDatabase *to) {
        for (const QString &t : from->TablesAsArray()) {
            if (t.startsWith(QLatin1String("sqlite_")))
                continue;
            ASSERT_TRUE(to->AlterTable(t, from->GetCreateStructure(t)));
            std::unique_ptr<TKelTable> rows(from->GetAll(QStringLiteral("SELECT * FROM ") + t + QStringLiteral(" ORDER BY id")));
            for (; !rows->EOF_(); rows->Next())
                ASSERT_GT(to->CopyRowData(rows.get(), t, QString(), QString(), true), 0);
            to->SetCounterTable(t, -1);
        }
    };
    copy(src.get(), db.get());
    std::unique_ptr<TKelDatabase> back(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("back.db"))));
    // From the engine back to a new SQLite file, so both directions are checked for every column
    // type.
    copy(db.get(), back.get());
    for (TKelDatabase *d : {db.get(), back.get()}) {
        std::unique_ptr<TKelTable> t(d->GetAll(QStringLiteral("SELECT id, name, qty, price, data FROM items ORDER BY id")));
        ASSERT_EQ(t->RowCount(), 2);
        EXPECT_EQ(t->FieldAsInteger(0), 1);
        EXPECT_EQ(t->GetFields(1), names[0]);
        t->Next();
        EXPECT_EQ(t->FieldAsInteger(0), 3);
        EXPECT_EQ(t->GetFields(1), names[2]);
        EXPECT_EQ(t->FieldAsInteger(2), 30);
        // Row 3 was the third insert: qty 10 × 3 = 30 and price 1.25 × 3 = 3.75.
        EXPECT_DOUBLE_EQ(t->FieldAsDouble(3), 3.75);
        EXPECT_EQ(t->FieldAsBlob(4), QByteArray("\x00\x01\xff", 3));
    }
    // The counter follows the copied keys.
    EXPECT_EQ(addItem(QStringLiteral("next"), 1), 4);
}

// Gives cases names such as Engines/EngineTest.ViewsAndDeleteTriggers/mariadb, which test filters
// can select.
std::string engineName(const ::testing::TestParamInfo<QString> &i) { return i.param.toStdString(); }

// Each EngineTest case runs once per engine. A server that cannot start makes its cases skip
// rather than fail.
INSTANTIATE_TEST_SUITE_P(Engines, EngineTest,
                         ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql"), QStringLiteral("mariadb"),
                                           QStringLiteral("firebird")),
                         engineName);

// Connection failures: clear texts that name the protocol and never the password.
class ServerLinkTest : public ::testing::TestWithParam<QString> {};

TEST_P(ServerLinkTest, WrongPasswordFailsWithoutShowingIt)
{
    QString why;
    // Starting the server through openEngine also fills servers(), whose port the failing
    // connection below reuses.
    std::unique_ptr<TKelDatabase> ok(openEngine(GetParam(), why));
    if (!ok)
        GTEST_SKIP() << GetParam().toStdString() << " server cannot start here: " << why.toStdString();
    const bool pg = GetParam() == QLatin1String("postgresql");
    const quint16 port = pg ? servers().pg->port : servers().my->port;
    const QString secret = QStringLiteral("Sekret-Zle-Haslo-77");
    try {
        // MariaDB is reached here under the name MySQL, and the message must start with that
        // protocol name.
        std::unique_ptr<TKelDatabase> bad(TKelDatabase::CreateRemote(pg ? QStringLiteral("PostgreSQL") : QStringLiteral("MySQL"),
                                                                     QStringLiteral("127.0.0.1"), port,
                                                                     QStringLiteral("vkptest"), secret,
                                                                     pg ? QStringLiteral("postgres") : QStringLiteral("vkptest")));
        // Reached only when CreateRemote returns instead of throwing.
        FAIL() << "connected with a wrong password";
    } catch (const std::exception &e) {
        const QString msg = QString::fromUtf8(e.what());
        EXPECT_FALSE(msg.contains(secret)) << e.what();
        EXPECT_TRUE(msg.startsWith(pg ? QLatin1String("PostgreSQL:") : QLatin1String("MySQL:"))) << e.what();
    }
}

TEST_P(ServerLinkTest, LostConnectionIsMadeAgain)
{
    QString why;
    std::unique_ptr<TKelDatabase> db(openEngine(GetParam(), why));
    if (!db)
        GTEST_SKIP() << GetParam().toStdString() << " server cannot start here: " << why.toStdString();
    // A second connection to the same server, used to end db's session from outside.
    std::unique_ptr<TKelDatabase> admin(openEngine(GetParam(), why));
    QStringList log;
    db->setOnLogEvent([&log](TKelDatabase *, const QString &s, int) { log << s; });
    const bool pg = GetParam() == QLatin1String("postgresql");
    // The server's id for db's own session, which the kill below targets.
    const qint64 me = db->GetValueI(pg ? QStringLiteral("SELECT pg_backend_pid()") : QStringLiteral("SELECT CONNECTION_ID()"));
    ASSERT_GT(me, 0);
    if (pg)
        admin->GetValueS(QStringLiteral("SELECT pg_terminate_backend(?)"), QString(), {TKelBoundValue(me)});
    else
        admin->ExecSQLInline(QStringLiteral("KILL ") + QString::number(me));
    // Gives the server time to close the session before db uses it again.
    QThread::msleep(200);
    // The statement that meets the dropped link fails; the next one runs on a new link.
    int r = 0;
    // The first statement on the dead link may either throw or answer non-zero; both count.
    try {
        r = db->ExecSQL(QStringLiteral("SELECT 1"));
    } catch (const std::exception &) {
        r = -1;
    }
    EXPECT_NE(r, 0);
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT 5")), 5);
    // A different session id shows that a new link was opened.
    EXPECT_NE(db->GetValueI(pg ? QStringLiteral("SELECT pg_backend_pid()") : QStringLiteral("SELECT CONNECTION_ID()")), me);
    // Matches "Lost connection" or "lost connection" in db's log.
    EXPECT_FALSE(log.filter(QStringLiteral("ost connection")).isEmpty()) << log.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerLinkTest,
                         ::testing::Values(QStringLiteral("postgresql"), QStringLiteral("mariadb")), engineName);

TEST(ProtocolTest, EnginesWithoutADriverFailWithTheirName)
{
    // None of these protocols can connect here, and each must fail with a message naming it.
    for (const char *p : {"MSSQL", "Oracle", "DBF", "VKP"}) {
        SCOPED_TRACE(p);
        try {
            std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateRemote(QString::fromLatin1(p), QStringLiteral("127.0.0.1"),
                                                                        1, QStringLiteral("u"), QStringLiteral("pw-x"),
                                                                        QStringLiteral("db")));
            FAIL() << "connected";
        } catch (const std::exception &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromLatin1(p))) << e.what();
        }
    }
    EXPECT_THROW(TKelDatabase::CreateRemote(QStringLiteral("PostgreSQL"), QStringLiteral("10.0.0.1"), 5432,
                                            QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("d"), QString(),
                                            QStringLiteral("ssh.example"), 22, QStringLiteral("u"), QStringLiteral("p")),
                 std::exception);
    // Nine known protocols. ProtocolsText lists them one per line, with PostgreSQL directly before
    // SQLite.
    EXPECT_EQ(TKelDatabase::Protocols().size(), 9);
    EXPECT_TRUE(TKelDatabase::ProtocolsText().contains(QStringLiteral("PostgreSQL\nSQLite")));
}

// "iblite" and "ibtogo" are InterBase variants: the Firebird engine and SQL,
// here on a database file reached without a server.
TEST(ProtocolTest, InterBaseVariantsUseTheFirebirdEngine)
{
    QString why;
    // The Firebird file is made through openEngine. Its path is read from CDB() before this
    // connection is closed, so each variant below is the only one holding the file.
    std::unique_ptr<TKelDatabase> made(openEngine(QStringLiteral("firebird"), why));
    ASSERT_TRUE(made) << why.toStdString();
    ASSERT_TRUE(made->AlterTable(QStringLiteral("items"), kItems));
    for (const char *n : {"a", "b", "c"}) {
        std::unique_ptr<TKelInsertUpdateRow> r(made->InsertUpdateRow(QStringLiteral("items")));
        r->AddS(QStringLiteral("name"), QStringLiteral("varchar"), QString::fromLatin1(n));
        r->Execute(0);
    }
    const QString file = made->CDB()->fDatabase;
    made.reset();
    for (const char *p : {"IBLite", "IBToGo"}) {
        SCOPED_TRACE(p);
        std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateRemote(QString::fromLatin1(p), QString(), 0, QString(),
                                                                    QString(), file));
        ASSERT_TRUE(db);
        EXPECT_EQ(db->CDB()->fDBProtocol, QStringLiteral("interbase"));
        // Firebird's row limit ("FIRST n SKIP m") and its table list.
        std::unique_ptr<TKelTable> t(db->GetTable(QStringLiteral("select name from items order by id"), 1, 1));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->RowCount(), 1);
        EXPECT_EQ(t->GetFields(0), QStringLiteral("b"));
        EXPECT_TRUE(db->TableExists(QStringLiteral("items")));
    }
}

TEST(ProtocolTest, CheckComparesDescriptions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.db"));
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(path));
    // CheckLink accepts the bare path or the same path after a "sqlite@#" prefix. Another file or
    // an empty text answers false.
    EXPECT_TRUE(db->CheckLink(path));
    EXPECT_TRUE(db->CheckLink(QStringLiteral("sqlite@#") + path));
    EXPECT_FALSE(db->CheckLink(dir.filePath(QStringLiteral("b.db"))));
    EXPECT_FALSE(db->CheckLink(QString()));
    // Same database path but another protocol and host, so Check answers false.
    TKelDatabasesConnection other(QStringLiteral("MySQL"), QStringLiteral("h"), 3306, QStringLiteral("u"),
                                  QStringLiteral("p"), path, QString());
    EXPECT_FALSE(db->Check(other));
}

} // namespace

int main(int argc, char **argv)
{
    // The QCoreApplication exists for the whole run, before any QProcess, socket or database
    // object is made. GoogleTest takes ownership of the StopServers environment and calls its
    // TearDown after the last test.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StopServers);
    return RUN_ALL_TESTS();
}
