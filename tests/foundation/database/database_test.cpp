/*
 * Exercises the database layer through the DbTest fixture's connection db. It covers turning the
 * table-definition text (entries split by '@', fields by ';') into SQL, creating, altering and
 * rebuilding tables, and running statements with their counters, macros and result codes. It also
 * covers reading rows through TKelTable, the "[cache]" query cache, flat transactions, trigger
 * callbacks, parsing connection link texts, and SQLite file checks. The fixture's log collects the
 * statement text actually sent, and several tests read it to see how limits and transactions were
 * rewritten. The dbh number helpers are checked against Qt's own number formatting.
 */
#include "dbfixture.h"
#include "pgfailingpeer.h"

#include "foundation/database/dbhelpers.h"
#include "foundation/database/kelcache.h"

#include <QFile>

using namespace vkp;

// ---- table-definition text -------------------------------------------------

TEST_F(DbTest, ColumnTypesFromDefinitionEntries)
{
    // Each entry is name;type;size;default. varchar with no size becomes VARCHAR(150); a size in
    // parentheses or in the third field wins. float maps to DOUBLE, longblob to BLOB and longtext
    // to TEXT. A numeric default stays bare. A text default is quoted with its quote doubled, so
    // x'y becomes 'x''y'. A default that is not a plain number, such as 1)or(1, is quoted too.
    const struct {
        const char *entry;
        const char *sql;
    } cases[] = {
        {"pnodoc;varchar;;", "VARCHAR(150)"},
        {"pnodoc;varchar(40);;", "VARCHAR(40)"},
        {"pnodoc;varchar;20;", "VARCHAR(20)"},
        {"ptotal;double;;", "DOUBLE"},
        {"ptotal;float;;", "DOUBLE"},
        {"pdata;BLOB;;", "BLOB"},
        {"pdata;longblob;;", "BLOB"},
        {"pnote;longtext;;", "TEXT"},
        {"pdate;datetime;;", "DATETIME"},
        {"pstatus;int;;5", "INT default 5"},
        {"pname;varchar;;x'y", "VARCHAR(150) default 'x''y'"},
        {"pday;date;;1899-12-30", "DATE default '1900-12-30'"},
        {"pn;int;;1)or(1", "INT default '1)or(1'"},
    };
    for (const auto &c : cases) {
        // The whole entry is lowercased before splitting, so BLOB matches the same way as blob;
        // defaults are lowercased as well.
        QStringList f = QString::fromUtf8(c.entry).toLower().split(QLatin1Char(';'));
        EXPECT_EQ(db->ColumnTypeSQL(f), QString::fromUtf8(c.sql)) << c.entry;
    }
}

TEST_F(DbTest, CreateTableTextKeyIndexesAndReferences)
{
    QStringList idx;
    // The name "ID" is lowercased, and the key column always becomes INTEGER PRIMARY KEY
    // AUTOINCREMENT. Empty entries from "@@" and the trailing '@' are skipped. A fifth field of 1
    // or true asks for an index. In this form the indexes are named "i", then the table, then a
    // running count: it10 for x and it11 for y.
    EXPECT_EQ(db->CreateTableSQL(QStringLiteral("T1"), QStringLiteral("ID;int;;@x;int;;;1@@y;varchar;;;true@"), false, &idx),
              QStringLiteral("CREATE TABLE t1 (id INTEGER PRIMARY KEY AUTOINCREMENT,x INT,y VARCHAR(150))"));
    EXPECT_EQ(idx, (QStringList{QStringLiteral("CREATE INDEX it10 ON t1 (x)"), QStringLiteral("CREATE INDEX it11 ON t1 (y)")}));

    // A sixth field names the referenced table, and the key it references is that table's id. The
    // "#delete" suffix picks ON DELETE CASCADE instead of SET NULL. The foreign key clauses come
    // after all the columns.
    EXPECT_EQ(db->CreateTableSQL(QStringLiteral("orders"), QStringLiteral("cust;int;;;;customers@own;int;;;;owners#delete"), false),
              QStringLiteral("CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT,cust INT,own INT,"
                             "FOREIGN KEY (cust) REFERENCES customers(id) ON DELETE SET NULL ON UPDATE CASCADE,"
                             "FOREIGN KEY (own) REFERENCES owners(id) ON DELETE CASCADE ON UPDATE CASCADE)"));
    // "r#rid" names table r with key column rid, and the true flag adds TEMPORARY.
    EXPECT_EQ(db->CreateTableSQL(QStringLiteral("r#rid"), QStringLiteral("a;int;;"), true),
              QStringLiteral("CREATE TEMPORARY TABLE r (rid INTEGER PRIMARY KEY AUTOINCREMENT,a INT)"));
}

TEST_F(DbTest, DefinitionWithForeignNamesIsRefused)
{
    // Refused names include one containing a space and semicolon, one with a parenthesis, one with
    // a leading digit, and an empty one.
    for (const char *name : {"t; drop table x", "t(a", "1t", ""})
        EXPECT_THROW(db->CreateTable(QString::fromUtf8(name), QStringLiteral("a;int;;")), Exception) << name;
    EXPECT_THROW(db->CreateTable(QStringLiteral("t"), QStringLiteral("a b;int;;")), Exception);
    EXPECT_THROW(db->CreateTable(QStringLiteral("t"), QStringLiteral("a;int);drop table x;--;;")), Exception);
    // None of the refused calls may leave a table behind, so the check has to happen before
    // anything is created.
    EXPECT_FALSE(db->TableExists(QStringLiteral("t")));
}

TEST_F(DbTest, AlterTableCreatesThenAddsMissingColumnsKeepingRows)
{
    // The table does not exist yet, so AlterTable creates it from kReceipts.
    ASSERT_TRUE(db->AlterTable(QStringLiteral("vkp_receipts"), kReceipts));
    QStringList names, types;
    db->TableInfo(QStringLiteral("vkp_receipts"), names, types);
    EXPECT_EQ(names, (QStringList{"id", "pstatus", "ptype", "pdate", "pnodoc", "ptotal", "pdata", "pnote"}));
    // Types are compared as the engine reports them, lowercased, with the varchar size shown.
    EXPECT_EQ(types, (QStringList{"int", "int", "int", "datetime", "varchar(150)", "double", "blob", "text"}));
    EXPECT_EQ(db->PrimaryKeyForTable(QStringLiteral("vkp_receipts")), QStringLiteral("id"));

    db->ExecSQL(QStringLiteral("INSERT INTO vkp_receipts (pstatus, pnodoc) VALUES (3, 'FV 1')"));
    db->ExecSQL(QStringLiteral("INSERT INTO vkp_receipts (pstatus, pnodoc) VALUES (4, 'FV 2')"));

    // The same text again changes nothing.
    ASSERT_TRUE(db->AlterTable(QStringLiteral("vkp_receipts"), kReceipts));
    EXPECT_EQ(db->Fields(QStringLiteral("vkp_receipts")).size(), 8);

    // One more entry: exactly that column is added at the end; rows stay.
    ASSERT_TRUE(db->AlterTable(QStringLiteral("vkp_receipts"), kReceipts + QStringLiteral("@pfiscal;varchar;40;;1")));
    db->TableInfo(QStringLiteral("vkp_receipts"), names, types);
    EXPECT_EQ(names.size(), 9);
    EXPECT_EQ(names.last(), QStringLiteral("pfiscal"));
    EXPECT_EQ(types.last(), QStringLiteral("varchar(40)"));
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT count(*) FROM vkp_receipts")), 2);
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT pnodoc FROM vkp_receipts WHERE pstatus=4")), QStringLiteral("FV 2"));
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT name FROM sqlite_master WHERE type='index'")),
              QStringLiteral("ivkp_receiptspfiscal"));

    // The key entry is skipped; the key is always the table's own.
    ASSERT_TRUE(db->AlterTable(QStringLiteral("other"), QStringLiteral("id;varchar;;@a;int;;")));
    EXPECT_EQ(db->FieldType(QStringLiteral("id"), QStringLiteral("other")), QStringLiteral("int"));
}

// ---- statements --------------------------------------------------------------

TEST_F(DbTest, ExecSQLResultsAndErrors)
{
    db->CreateTable(QStringLiteral("t"), QStringLiteral("a;int;;@b;varchar;;"));
    // For an INSERT, ExecSQL returns the new row id (1, then 2). For the UPDATE it returns 0 even
    // though a row changed, so the result is not a count of changed rows.
    EXPECT_EQ(db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (1)")), 1);
    EXPECT_EQ(db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (2)")), 2);
    EXPECT_EQ(db->LastInsertID(), 2);
    EXPECT_EQ(db->ExecSQL(QStringLiteral("UPDATE t SET a=5 WHERE id=1")), 0);
    EXPECT_EQ(db->LastTable(), QStringLiteral("t"));
    const int before = int(db->CountSQLAll());
    // A statement that is only a comment returns 0, is not counted in CountSQLAll, and deletes
    // nothing.
    EXPECT_EQ(db->ExecSQL(QStringLiteral("-- DELETE FROM t")), 0);
    EXPECT_EQ(db->CountSQLAll(), quint32(before));
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT count(*) FROM t")), 2);
    // On an engine error the exception message carries the engine's own text. The failed statement
    // is not counted as an insert in the counters checked below.
    try {
        db->ExecSQL(QStringLiteral("INSRT INTO t VALUES (1)"));
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("syntax error"))) << e.message().toStdString();
    }
    EXPECT_EQ(db->CountSQLInsert(), 2u);
    EXPECT_EQ(db->CountSQLUpdate(), 1u);
}

TEST_F(DbTest, MacrosAndDescribe)
{
    db->CreateTable(QStringLiteral("t"), QStringLiteral("d;datetime;;@e;date;;"));
    // _NOW_DATETIME_ and _empty_date_ are expanded before the statement runs. The empty date reads
    // back as an empty string.
    db->ExecSQL(QStringLiteral("INSERT INTO t (d, e) VALUES (_NOW_DATETIME_, _empty_date_)"));
    auto t = table(QStringLiteral("SELECT d, e FROM t"));
    const QDateTime d = QDateTime::fromString(t->GetFields(0), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // A value that parses as a full date-time is accepted, and so is one of 10 characters, which
    // has the length of a date alone.
    EXPECT_TRUE(d.isValid() || t->GetFields(0).size() == 10) << t->GetFields(0).toStdString();
    EXPECT_EQ(t->GetFields(1), QString());

    // "describe t" returns one row per column, here id, d and e, with a name field; the first row
    // describes the key.
    auto desc = table(QStringLiteral("describe t"));
    ASSERT_EQ(desc->RowCount(), 3);
    EXPECT_EQ(desc->GetFieldByName(QStringLiteral("name")), QStringLiteral("id"));
}

// ---- reading ---------------------------------------------------------------

class ReadTest : public DbTest {
protected:
    // Rows n = 1..30 get v = 'v<n>' and f = n + 0.5. One more row has NULL n and v, which makes 31
    // rows; b stays empty in all of them.
    void SetUp() override
    {
        DbTest::SetUp();
        db->CreateTable(QStringLiteral("t"), QStringLiteral("n;int;;@v;varchar;;@f;double;;@b;blob;;"));
        for (int i = 1; i <= 30; ++i)
            db->ExecSQL(QStringLiteral("INSERT INTO t (n, v, f) VALUES (%1, 'v%1', %1.5)").arg(i));
        db->ExecSQL(QStringLiteral("INSERT INTO t (n, v) VALUES (NULL, NULL)"));
    }
};

TEST_F(ReadTest, LimitsAreTranslated)
{
    log.clear();
    // With a zero second argument, the first argument becomes a plain LIMIT count.
    EXPECT_EQ(table(QStringLiteral("SELECT * FROM t"), 10, 0)->RowCount(), 10);
    EXPECT_TRUE(log.last().endsWith(QStringLiteral(" LIMIT 10")));
    // With both arguments, the log shows LIMIT 20,10, which skips 20 rows and takes 10, so the
    // first n read is 21.
    auto t = table(QStringLiteral("SELECT n FROM t ORDER BY id"), 20, 10);
    EXPECT_TRUE(log.last().endsWith(QStringLiteral(" LIMIT 20,10")));
    ASSERT_EQ(t->RowCount(), 10);
    EXPECT_EQ(t->FieldAsInteger(0), 21);
    // A query that already has its own limit keeps it, so 3 rows come back, not 10.
    EXPECT_EQ(table(QStringLiteral("SELECT * FROM t limit 3"), 10, 0)->RowCount(), 3);

    // GetRow appends LIMIT 1 and returns an owned row, or nullptr when nothing matches. Field
    // names are looked up without regard to case ("V").
    std::unique_ptr<TKelTable> row(db->GetRow(QStringLiteral("SELECT * FROM t WHERE n=7")));
    ASSERT_TRUE(row);
    EXPECT_TRUE(log.last().endsWith(QStringLiteral(" LIMIT 1")));
    EXPECT_EQ(row->GetFieldValueS(QStringLiteral("V")), QStringLiteral("v7"));
    EXPECT_EQ(db->GetRow(QStringLiteral("SELECT * FROM t WHERE n=0")), nullptr);
    // n<3 matches two rows (n=1 and n=2), and GetRowInline gives nullptr for it.
    EXPECT_EQ(db->GetRowInline(QStringLiteral("SELECT * FROM t WHERE n<3")), nullptr);
}

TEST_F(ReadTest, NavigationAndTypedReads)
{
    auto t = table(QStringLiteral("SELECT id, n, v, f, b FROM t ORDER BY id"));
    EXPECT_EQ(t->RowCount(), 31);
    EXPECT_EQ(t->ColCount(), 5);
    // Table() reports the table named in the FROM clause, and ID() reads the id of the current
    // row.
    EXPECT_EQ(t->Table(), QStringLiteral("t"));
    EXPECT_EQ(t->ID(), 1);
    EXPECT_EQ(t->GetFieldValueL(QStringLiteral("n")), 1);
    EXPECT_DOUBLE_EQ(t->GetFieldValueD(QStringLiteral("f")), 1.5);
    EXPECT_EQ(t->GetFieldValueS(QStringLiteral("f")), QStringLiteral("1.5"));
    // A missing field reads as 0 through GetFieldValueL, as the given default through
    // FieldByNameIfExists, and throws through GetFieldByName.
    EXPECT_EQ(t->GetFieldValueL(QStringLiteral("missing")), 0);
    EXPECT_EQ(t->FieldByNameIfExists(QStringLiteral("missing"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_THROW(t->GetFieldByName(QStringLiteral("missing")), Exception);
    EXPECT_TRUE(t->Previous()); // no earlier row: stays on the first
    EXPECT_EQ(t->ID(), 1);

    // Add overrides the current row's value for "v", found without regard to case, both by name
    // and by position (column 2).
    t->Add(QStringLiteral("V"), QStringLiteral("added"));
    EXPECT_EQ(t->GetFieldByName(QStringLiteral("v")), QStringLiteral("added"));
    EXPECT_EQ(t->GetFields(2), QStringLiteral("added"));
    // Next and MoveLast return false while a row is still current; Next returns true only once it
    // moves past the last row, as checked below.
    EXPECT_FALSE(t->Next());
    EXPECT_EQ(t->GetFieldByName(QStringLiteral("v")), QStringLiteral("v2")); // moving drops added values

    // After MoveLast, the current row is the one inserted with NULL n and v.
    EXPECT_FALSE(t->MoveLast());
    // NULL in an integer column reads "0", in a text column "".
    EXPECT_EQ(t->GetFieldByName(QStringLiteral("n")), QStringLiteral("0"));
    EXPECT_EQ(t->GetFieldByName(QStringLiteral("v")), QString());
    EXPECT_TRUE(t->Next());
    EXPECT_TRUE(t->EOF_());

    auto empty = table(QStringLiteral("SELECT * FROM t WHERE 1=0"));
    EXPECT_EQ(empty->RowCount(), 0);
    EXPECT_TRUE(empty->EOF_());
}

TEST_F(ReadTest, GetValueFamily)
{
    // GetValueS returns its default when the query yields no row, and GetValueI returns its
    // default when the value is NULL.
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT v FROM t WHERE 1=0"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT v FROM t WHERE n IS NULL"), 42), 42);
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT max(n) FROM t")), 30);
    EXPECT_DOUBLE_EQ(db->GetValueD(QStringLiteral("SELECT f FROM t WHERE n=2")), 2.5);
    // The third argument picks the column by index, so column 1 (v) is read.
    EXPECT_EQ(db->GetValue(QStringLiteral("SELECT n, v FROM t WHERE n=3"), QString(), 1), QStringLiteral("v3"));
    const struct {
        const char *value;
        bool expected;
    } words[] = {{"TAK", true}, {"no", false}, {"1", true}, {"ok", true}, {"yes", true}, {"0", false}};
    // GetValueB reads these words as shown, including "TAK" as true and "ok" as true.
    for (const auto &w : words)
        EXPECT_EQ(db->GetValueB(QStringLiteral("SELECT '%1'").arg(QLatin1String(w.value))), w.expected) << w.value;
    EXPECT_TRUE(db->GetValueB(QStringLiteral("SELECT v FROM t WHERE n IS NULL"), true)); // empty: default
    EXPECT_TRUE(db->RowExists(QStringLiteral("t"), QStringLiteral("n=5")));
    EXPECT_FALSE(db->RowExists(QStringLiteral("t"), QStringLiteral("n=500")));
    // The "?" placeholder is filled from the bound value list.
    EXPECT_TRUE(db->RowExists(QStringLiteral("t"), QStringLiteral("v=?"), {TKelBoundValue(QStringLiteral("v9"))}));
    // A table name carrying extra SQL throws instead of being run.
    EXPECT_THROW(db->RowExists(QStringLiteral("t;--"), QString()), Exception);
    bool ok = false;
    // GetValuesDict maps each column name of the first row to its text and sets ok.
    auto dict = db->GetValuesDict(QStringLiteral("SELECT n, v FROM t WHERE n=4"), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(dict.value(QStringLiteral("v")), QStringLiteral("v4"));
}

TEST_F(ReadTest, QueryCacheUntilTheTableIsWritten)
{
    auto a = table(QStringLiteral("[cache]SELECT count(*) FROM t"));
    EXPECT_FALSE(a->FromCache());
    // The second query differs only in letter case and still hits the cache, so the cache key
    // ignores case.
    auto b = table(QStringLiteral("[cache]select COUNT(*) from t"));
    EXPECT_TRUE(b->FromCache());
    EXPECT_EQ(b->GetFields(0), QStringLiteral("31"));
    EXPECT_EQ(db->CountSQLSelectCache(), 1u);
    // A write to t empties the query cache, which here held only the count entry.
    db->ExecSQL(QStringLiteral("DELETE FROM t WHERE n=1"));
    EXPECT_EQ(db->QueriesCache()->Count(), 0);
    EXPECT_EQ(b->GetFields(0), QStringLiteral("31")); // a table made from the cache stays readable
    // Run again after the write, the query is computed afresh and sees 30 rows.
    auto c = table(QStringLiteral("[cache]SELECT count(*) FROM t"));
    EXPECT_FALSE(c->FromCache());
    EXPECT_EQ(c->GetFields(0), QStringLiteral("30"));
}

// ---- transactions ----------------------------------------------------------

// Reads write numbers as QString::number(v, 'g', 15) does, through a faster
// path; a number an engine gives as text is kept as that text only when it
// reads back unchanged. Exact halves at the 16th digit, -0, exponents and
// values that do not round-trip in 15 digits are where the paths could part.
TEST(NumberTextTest, NumbersAreWrittenAsQtWritesThem)
{
    const double values[] = {0.0, -0.0, 12.5, 0.1 + 0.2, 2.675, 1e15, 1e16, 1e21, 1e-5, 1e-4, 0.0001234,
                             123456789012345.0, 1234567890123456.0, 12389270513907.25, 7605.270751953125,
                             763287067388048.5, 4552543285106005.0, -201254623166298.5, 5e-324,
                             -7.9205483007699099e-310, 2.2250738585072014e-308, 100000.0, 99999999999999.9,
                             1e14, 0.000099,
                             1.7976931348623157e308, qInf(), -qInf(), qQNaN()};
    // Both signs of each value are checked, which also covers -0, -inf and the sign bit of NaN.
    for (const double v : values) {
        EXPECT_EQ(dbh::numberG15(v), QString::number(v, 'g', 15)) << v;
        EXPECT_EQ(dbh::numberG15(-v), QString::number(-v, 'g', 15)) << -v;
    }
    const char *texts[] = {"0", "-0", "0.0", "12.5", "12.50", "-12.5", "007", "0.0001", "0.00001", "100",
                           "1e5", "123456789012345", "1234567890123456", "0.30000000000000004", "999999999999999",
                           "9999999999999.99", "-0.5", ".5", "5.", "+5", "NaN", "Infinity", "-9223372036854775808",
                           "9223372036854775807", "123456789012345678", "1234567890123456789"};
    for (const char *t : texts) {
        const qsizetype n = qsizetype(strlen(t));
        // plainDecimalText is true only when the text is exactly what numberG15 would write for
        // its value, so formatting the parsed double must give the same text back.
        if (dbh::plainDecimalText(t, n))
            EXPECT_EQ(dbh::numberG15(QByteArray(t).toDouble()), QLatin1String(t));
        // In the same way, plainWholeText guards the integer path: QString::number of the parsed
        // value must equal the text.
        if (dbh::plainWholeText(t, n))
            EXPECT_EQ(QString::number(QByteArray(t).toLongLong()), QLatin1String(t));
        bool ok = false;
        const double d = QByteArray(t).toDouble(&ok);
        EXPECT_EQ(dbh::doubleOf(t, n), ok ? d : 0.0) << t;
        EXPECT_EQ(dbh::wholeOf(t, n), QByteArray(t).toLongLong()) << t;
    }
    EXPECT_TRUE(dbh::plainDecimalText("12.5", 4));
    // "12.50" is not plain because formatting drops the trailing zero. Likewise "-0" is not plain,
    // since QString::number of a zero long long gives "0".
    EXPECT_FALSE(dbh::plainDecimalText("12.50", 5));
    EXPECT_TRUE(dbh::plainWholeText("-42", 3));
    EXPECT_FALSE(dbh::plainWholeText("-0", 2));
}

TEST_F(DbTest, FlatTransactions)
{
    db->CreateTable(QStringLiteral("t"), QStringLiteral("a;int;;"));
    ASSERT_TRUE(db->BeginTransaction());
    EXPECT_TRUE(db->InTransaction());
    // InSQLiteTransaction is static and is checked together with the connection's own flag.
    EXPECT_TRUE(TKelDatabase::InSQLiteTransaction());
    EXPECT_TRUE(db->BeginTransaction()); // inside an open one: nothing new
    db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (1)"));
    EXPECT_TRUE(db->Rollback()); // the first end ends it
    EXPECT_FALSE(db->InTransaction());
    EXPECT_FALSE(TKelDatabase::InSQLiteTransaction());
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT count(*) FROM t")), 0);

    // Start arms a transaction without opening one; the first write opens it.
    ASSERT_TRUE(db->Start());
    EXPECT_FALSE(db->InTransaction());
    db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (2)")); // begins the transaction
    EXPECT_TRUE(db->InTransaction());
    db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (3)"));
    EXPECT_TRUE(db->Commit());
    EXPECT_FALSE(db->InTransaction());
    EXPECT_TRUE(db->Commit()); // nothing open: true
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT count(*) FROM t")), 2);
    // The log shows the statements actually sent for begin, commit and rollback.
    EXPECT_TRUE(log.contains(QStringLiteral("START TRANSACTION")));
    EXPECT_TRUE(log.contains(QStringLiteral("COMMIT")));
    EXPECT_TRUE(log.contains(QStringLiteral("ROLLBACK")));

    // A second connection sees only committed rows.
    std::unique_ptr<TKelDatabase> other(TKelDatabase::CreateSQLite(path));
    EXPECT_EQ(other->GetValueI(QStringLiteral("SELECT count(*) FROM t")), 2);
}

// A rebuild copies the rows into a fresh table; when it fails half-way (here
// the log handler raises once the table has been renamed), the table stays
// exactly as it was.
TEST_F(DbTest, RebuildTableIsAllOrNothing)
{
    db->ExecSQL(QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY, v INT)"));
    // child references items with ON DELETE CASCADE, so dropping items while foreign keys are
    // enforced would delete the child row. The count below shows that this did not happen.
    db->ExecSQL(QStringLiteral("CREATE TABLE child (id INTEGER PRIMARY KEY, item INT REFERENCES items(id) ON DELETE CASCADE)"));
    db->ExecSQL(QStringLiteral("INSERT INTO items (v) VALUES (1)"));
    db->ExecSQL(QStringLiteral("INSERT INTO items (v) VALUES (2)"));
    db->ExecSQL(QStringLiteral("INSERT INTO child (item) VALUES (2)"));
    ASSERT_TRUE(db->RebuildTable(QStringLiteral("items")));
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT group_concat(v) FROM items")), QStringLiteral("1,2"));
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT count(*) FROM child")), 1); // no cascade on the drop
    EXPECT_FALSE(db->TableExists(QStringLiteral("tmp_items")));

    // The handler sees each logged statement; it throws on the rename, and the exception
    // propagates out of RebuildTable.
    db->setOnLogEvent([](TKelDatabase *, const QString &s, int) {
        if (s.startsWith(QLatin1String("ALTER TABLE items RENAME")))
            throw Exception(QStringLiteral("stopped after the rename"));
    });
    EXPECT_THROW(db->RebuildTable(QStringLiteral("items")), Exception);
    // The handler is removed so that the checks below can run their statements.
    db->setOnLogEvent(nullptr);
    EXPECT_FALSE(db->InTransaction());
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT group_concat(v) FROM items")), QStringLiteral("1,2"));
    EXPECT_FALSE(db->TableExists(QStringLiteral("tmp_items")));
    // child's stored definition must still reference items(id) after the failed rebuild.
    EXPECT_TRUE(db->GetValueS(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'child'")).contains(QLatin1String("items(id)")));
    // Foreign key enforcement must be on again after the failed rebuild.
    EXPECT_EQ(db->GetValueI(QStringLiteral("PRAGMA foreign_keys")), 1);
}

// ---- events ----------------------------------------------------------------

TEST_F(DbTest, TriggerEventSeesWritesAndCanCancel)
{
    db->CreateTable(QStringLiteral("t"), QStringLiteral("a;int;;"));
    QStringList seen;
    bool cancel = false;
    // The callback gets the operation, the table, the row id, the key column name and whether the
    // call comes before or after the write. A returned "false" on a before-call cancels the
    // statement.
    db->setOnTriggerEvent([&](TKelDatabase *, int op, const QString &table, int id, const QString &key, bool before, bool) {
        seen << QStringLiteral("%1:%2:%3:%4:%5").arg(op).arg(table).arg(id).arg(key).arg(before ? "b" : "a");
        return (cancel && before) ? QStringLiteral("false") : QString();
    });
    EXPECT_EQ(db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (1)")), 1);
    db->ExecSQL(QStringLiteral("UPDATE t SET a=2 WHERE id=1"));
    db->ExecSQL(QStringLiteral("DELETE FROM t WHERE id=1"));
    // The insert, update and delete statements report operations 4, 2 and 3 in turn. The
    // before-insert call has id 0, since no row exists yet.
    EXPECT_EQ(seen, (QStringList{"4:t:0:id:b", "4:t:1:id:a", "2:t:1:id:b", "2:t:1:id:a", "3:t:1:id:b", "3:t:1:id:a"}));
    cancel = true;
    // A cancelled INSERT returns -1 and adds no row.
    EXPECT_EQ(db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (9)")), -1);
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT count(*) FROM t")), 0);
}

// ---- connection descriptions -------------------------------------------------

TEST(ConnectionTest, LinkTextForms)
{
    // Links use '#' or '@#' as separators, and a bare path is classified by its extension. In the
    // MySQL form the host comes first and the database last, while the MariaDB form puts the
    // database first and the host and port last. MariaDB maps to mysql, and IBLite and ibtogo map
    // to interbase.
    const struct {
        const char *link, *dbProtocol, *database, *host;
        int port;
    } cases[] = {
        {"C:\\q\\x.db", "sqlite", "C:\\q\\x.db", "", 0},
        {"sqlite@#C:\\q\\x.db", "sqlite", "C:\\q\\x.db", "", 0},
        {"MySQL#host#3306#u#p#db", "mysql", "db", "host", 3306},
        {"MariaDB@#shop@#u@#p@#srv@#3307", "mysql", "shop", "srv", 3307},
        {"d:\\base.FDB", "firebird", "d:\\base.FDB", "", 0},
        {"IBLite@#C:\\q\\e.ib@#u@#p@#srv@#3050", "interbase", "C:\\q\\e.ib", "srv", 3050},
        {"ibtogo@#d:\\x.ib", "interbase", "d:\\x.ib", "", 0},
        {"sqlite#C:\\q\\y.db", "sqlite", "C:\\q\\y.db", "", 0},
    };
    for (const auto &c : cases) {
        std::unique_ptr<TKelDatabasesConnection> con(TKelDatabasesConnection::CreateCon(QString::fromUtf8(c.link)));
        ASSERT_TRUE(con) << c.link;
        EXPECT_EQ(con->fDBProtocol, QString::fromUtf8(c.dbProtocol)) << c.link;
        EXPECT_EQ(con->fDatabase, QString::fromUtf8(c.database)) << c.link;
        EXPECT_EQ(con->fHost, QString::fromUtf8(c.host)) << c.link;
        EXPECT_EQ(con->fPort, c.port) << c.link;
        // Every parsed connection gets the SSH port 22 and the FTP port 21.
        EXPECT_EQ(con->fSSHPort, 22);
        EXPECT_EQ(con->fFTPPort, 21);
    }
    TKelDatabasesConnection c(QStringLiteral("sqlite"), QStringLiteral("/tmp/a.db"), QString());
    // Link() writes a text that CreateCon parses back to the same database path.
    std::unique_ptr<TKelDatabasesConnection> back(TKelDatabasesConnection::CreateCon(c.Link()));
    EXPECT_EQ(back->fDatabase, QStringLiteral("/tmp/a.db"));
    // descPath shows the protocol and the file name only, not the directory.
    EXPECT_EQ(c.descPath(), QStringLiteral("Database: sqlite::a.db"));
}

// A link that names no database, an engine this build lacks or a server
// that cannot be reached raises with the reason; no half-made object is given.
TEST(ConnectionTest, LinkThatCannotBeOpenedRaisesWithTheReason)
{
    const struct {
        QString link;
        const char *reason;
    } cases[] = {
        {QStringLiteral("  "), "Brak opisu połączenia"},
        {QStringLiteral("Oracle#host#1521#u#p#db"), "Brak obsługi bazy danych typu \"Oracle\""},
        {QStringLiteral("MySQL#127.0.0.1#1#u#secret#db"), "MySQL: "}, // nobody listens on port 1
    };
    // Only the start of the message is compared; the MySQL row then carries the driver's own error
    // text.
    for (const auto &c : cases) {
        QString what;
        try {
            std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateByLinkText(c.link));
            what = QStringLiteral("(no exception)");
        } catch (const Exception &e) {
            what = e.message();
        }
        EXPECT_TRUE(what.startsWith(QString::fromUtf8(c.reason))) << c.link.toStdString() << ": " << what.toStdString();
        // The password from the link must not appear in the error message.
        EXPECT_FALSE(what.contains(QLatin1String("secret"))) << what.toStdString();
    }
    // The TKelDatabase constructor itself throws for an unsupported protocol, not only the
    // link-text factory.
    EXPECT_THROW(TKelDatabase(TKelDatabasesConnection(QStringLiteral("oracle"), QStringLiteral("x"), QString())), Exception);
}

// A remote server that keeps answering "internal server error" gets a few
// more pings, then the connection counts as lost (the peer would answer the
// same for ever; it gives up only after 50 pings).
TEST(ConnectionTest, PingGivesUpOnAServerThatKeepsFailing)
{
    test::PgFailingPeer peer("internal server error");
    if (!peer.start("127.0.0.2"))
        GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateRemote(QStringLiteral("PostgreSQL"), QStringLiteral("127.0.0.2"),
                                                                peer.port, QStringLiteral("u"), QStringLiteral("p"),
                                                                QStringLiteral("d")));
    ASSERT_TRUE(db->ConnectionActive());
    QStringList log;
    db->setOnLogEvent([&log](TKelDatabase *, const QString &s, int) { log << s; });
    // Ping(true) returns false after at most 5 pings, and the last log line reports the lost
    // connection.
    EXPECT_FALSE(db->Ping(true));
    EXPECT_LE(peer.pings(), 5) << log.join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().contains(QLatin1String("Lost Connection"))) << log.join(QLatin1Char('\n')).toStdString();
}

// ---- file maintenance ------------------------------------------------------

TEST_F(DbTest, IntegrityCheckAndRebuild)
{
    db->CreateTable(QStringLiteral("t"), QStringLiteral("a;int;;"));
    // In this test, SQLiteCheckIntegrity returns -1 for a missing file, 1 for the fixture's file
    // and -3 for a file of junk bytes; SQLiteRebuild returns 1 for the fixture's file.
    EXPECT_EQ(TKelDatabase::SQLiteCheckIntegrity(dir.filePath(QStringLiteral("missing.db"))), -1);
    EXPECT_EQ(TKelDatabase::SQLiteCheckIntegrity(path), 1);
    EXPECT_EQ(TKelDatabase::SQLiteRebuild(path), 1);
    const QString junk = dir.filePath(QStringLiteral("junk.db"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 4096 'x' bytes make a file that exists but is not a database.
    f.write(QByteArray(4096, 'x'));
    f.close();
    EXPECT_EQ(TKelDatabase::SQLiteCheckIntegrity(junk), -3);
}

TEST(DurabilityTest, DurableModeUsesWalAndFullSync)
{
    QTemporaryDir dir;
    std::unique_ptr<TKelDatabase> db(
        TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("q.db")), QString(), TKelSQLiteDurability::DurableWal));
    EXPECT_EQ(db->GetValueS(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    // DurableWal sets the WAL journal and synchronous level 2, which is SQLite's FULL setting.
    EXPECT_EQ(db->GetValueI(QStringLiteral("PRAGMA synchronous")), 2);
}

TEST(DurabilityTest, KeyedFileIsRefusedPlainly)
{
    QTemporaryDir dir;
    // A key text such as "secret" makes CreateSQLite throw, while "@inline" opens an active
    // connection.
    EXPECT_THROW(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("q.db")), QStringLiteral("secret")), Exception);
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("q.db")), QStringLiteral("@inline")));
    EXPECT_TRUE(db->ConnectionActive());
}
