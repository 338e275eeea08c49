/*
 * Tests the row writer that the database hands out for a table: Execute with 0 or -1 inserts and
 * returns the new id, while a positive id updates that row and returns the id. Values are
 * converted by the kind given with them, or by the column's own type when none is given: text is
 * trimmed and cut, numbers and dates are normalised, and blobs come from bytes, files or base64.
 * Quotes and SQL-like text stay data, and malformed table or column names throw. Further tests
 * cover SetValue, the unique row key column, encrypted columns, blob updates and the creation
 * stamp kept on update.
 */
#include "dbfixture.h"

#include "foundation/database/kelencrypt.h"

#include <QFile>

#include <sqlite3.h>

using namespace vkp;

// Each test starts from the fixture's receipts table widened by three columns of the date, double
// and int kinds, so every conversion below has a column to land in.
class RowWriterTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // The column list joins entries with '@', each written as name;kind;; as in the fixture's
        // other tables.
        ASSERT_TRUE(db->AlterTable(QStringLiteral("vkp_receipts"), kReceipts + QStringLiteral("@pday;date;;@pprice;double;;@ptime;int;;")));
    }
    // The caller owns the writer returned by InsertUpdateRow; wrapping it here frees it at the end
    // of each test.
    std::unique_ptr<TKelInsertUpdateRow> writer() { return std::unique_ptr<TKelInsertUpdateRow>(db->InsertUpdateRow(QStringLiteral("vkp_receipts"))); }
};

// On an empty table the first insert gets id 1. The statement passes null for id so the database
// assigns the key, quotes the datetime and varchar values, and writes ints bare.
TEST_F(RowWriterTest, InsertStatementAndNewId)
{
    auto w = writer();
    w->AddL(QStringLiteral("pstatus"), QStringLiteral("int"), 0);
    w->AddL(QStringLiteral("ptype"), QStringLiteral("int"), 1);
    w->AddS(QStringLiteral("pdate"), QStringLiteral("datetime"), QStringLiteral("2018-05-15 10:20:30"));
    w->AddS(QStringLiteral("pnodoc"), QStringLiteral("varchar"), QStringLiteral("FV 1/2018"));
    EXPECT_EQ(w->Execute(0), 1);
    EXPECT_EQ(w->Query(), QStringLiteral("INSERT INTO vkp_receipts (id,pstatus,ptype,pdate,pnodoc) values "
                                         "(null,0,1,'2018-05-15 10:20:30','FV 1/2018')"));
    // The same writer keeps its values, so a second insert with -1 repeats the row under id 2.
    EXPECT_EQ(w->Execute(-1), 2); // -1 also inserts
}

// The writer doubles single quotes when it builds the statement, so O'Neil is written as
// 'O''Neil'.
TEST_F(RowWriterTest, QuotesAreDataNeverSql)
{
    auto w = writer();
    w->AddL(QStringLiteral("pstatus"), QStringLiteral("int"), 0);
    w->AddS(QStringLiteral("pnodoc"), QStringLiteral("varchar"), QStringLiteral("O'Neil"));
    const qint64 id = w->Execute(0);
    ASSERT_EQ(id, 1);
    EXPECT_TRUE(w->Query().endsWith(QStringLiteral("values (null,0,'O''Neil')")));
    // Update takes the path of a positive id. The writer returns the id it was given even though
    // no row 5 exists, and it reuses the same values.
    EXPECT_EQ(w->Execute(5), 5);
    EXPECT_EQ(w->Query(), QStringLiteral("UPDATE vkp_receipts SET pstatus=0,pnodoc='O''Neil' WHERE id=5"));

    // Text shaped like a closing quote plus a DELETE is stored verbatim. The row count of 2 below
    // shows that no second statement ran.
    const QString nasty = QStringLiteral("x'); DELETE FROM vkp_receipts; --");
    auto w2 = writer();
    w2->AddS(QStringLiteral("pnodoc"), QStringLiteral("varchar"), nasty);
    w2->AddS(QStringLiteral("ptype"), QStringLiteral("int"), QStringLiteral("1; DROP TABLE vkp_receipts"));
    w2->AddX(QStringLiteral("pnote"), QStringLiteral("int"), QStringLiteral("other"), QStringLiteral("1'); DROP TABLE x; --"));
    const qint64 id2 = w2->Execute(0);
    ASSERT_EQ(id2, 2);
    std::unique_ptr<TKelTable> t(db->GetRow(QStringLiteral("SELECT * FROM vkp_receipts WHERE id=2")));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->GetFieldValueS(QStringLiteral("pnodoc")), nasty);
    EXPECT_EQ(t->GetFieldValueL(QStringLiteral("ptype")), 0); // not a whole number: 0
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT count(*) FROM vkp_receipts")), 2);

    // A table name carrying extra SQL is not rejected when the writer is made, only when Execute
    // builds the statement.
    auto bad = std::unique_ptr<TKelInsertUpdateRow>(db->InsertUpdateRow(QStringLiteral("vkp_receipts (x) --")));
    bad->AddL(QStringLiteral("pstatus"), QStringLiteral("int"), 1);
    EXPECT_THROW(bad->Execute(0), Exception);
    auto badCol = writer();
    // A column name holding '=' and a comment throws on the update path as well.
    badCol->AddL(QStringLiteral("pstatus=1 --"), QStringLiteral("int"), 1);
    EXPECT_THROW(badCol->Execute(1), Exception);
}

// One row gets a value of each kind. Each value is then read back, and an update checks that
// columns left out keep their values.
TEST_F(RowWriterTest, RoundTripOfEveryType)
{
    const QByteArray bytes("\x00\x01\xff\xfe binary", 11);
    auto w = writer();
    w->AddL(QStringLiteral("pstatus"), QStringLiteral("int"), 7);
    w->AddF(QStringLiteral("ptotal"), QStringLiteral("double"), 12.5);
    // GetValue returns the value as held (12.5), while the built statement prints the double with
    // six decimals, as checked below.
    EXPECT_EQ(w->GetValue(QStringLiteral("ptotal"), QString()), QStringLiteral("12.5"));
    // A currency value with a comma and a suffix is read as 2.675 and comes back as 2.68.
    w->AddX(QStringLiteral("pprice"), QStringLiteral("double"), QStringLiteral("currency"), QStringLiteral("2,675 zł"));
    // The varchar kind trims the surrounding blanks; the text kind keeps the CRLF unchanged.
    w->AddS(QStringLiteral("pnodoc"), QStringLiteral("varchar"), QStringLiteral("  Zażółć gęślą jaźń  "));
    w->AddS(QStringLiteral("pnote"), QStringLiteral("text"), QStringLiteral("line1\r\nline2"));
    // The day-first date 15.05.2018 is stored in ISO form, and the short time 9:5 becomes
    // 09:05:00.
    w->AddS(QStringLiteral("pday"), QStringLiteral("date"), QStringLiteral("15.05.2018"));
    w->AddS(QStringLiteral("pdate"), QStringLiteral("datetime"), QStringLiteral("2018-05-15 9:5"));
    // A datetime given for an int column is stored as seconds since 1970-01-01 00:00:00, so one
    // day later gives 86400.
    w->AddX(QStringLiteral("ptime"), QStringLiteral("int"), QStringLiteral("datetime"), QStringLiteral("1970-01-02 00:00:00"));
    // The blob keeps NUL and high bytes exactly; all 11 bytes are compared on the way back.
    w->AddBlob(QStringLiteral("pdata"), bytes);
    const qint64 id = w->Execute(0);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(w->Query().contains(QStringLiteral("12.500000")));

    std::unique_ptr<TKelTable> t(db->GetRow(QStringLiteral("SELECT * FROM vkp_receipts WHERE id=%1").arg(id)));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->GetFieldValueL(QStringLiteral("pstatus")), 7);
    EXPECT_DOUBLE_EQ(t->GetFieldValueD(QStringLiteral("ptotal")), 12.5);
    EXPECT_DOUBLE_EQ(t->GetFieldValueD(QStringLiteral("pprice")), 2.68);
    EXPECT_EQ(t->GetFieldValueS(QStringLiteral("pnodoc")), QStringLiteral("Zażółć gęślą jaźń"));
    EXPECT_EQ(t->GetFieldValueS(QStringLiteral("pnote")), QStringLiteral("line1\r\nline2"));
    EXPECT_EQ(t->GetFieldValueS(QStringLiteral("pday")), QStringLiteral("2018-05-15"));
    EXPECT_EQ(t->GetFieldValueS(QStringLiteral("pdate")), QStringLiteral("2018-05-15 09:05:00"));
    EXPECT_EQ(t->GetFieldValueL(QStringLiteral("ptime")), 86400);
    EXPECT_EQ(t->GetFieldValueAS(QStringLiteral("pdata")), bytes);
    // Column indexes follow the table layout. This assert checks that index 6 is pdata before the
    // index-based blob calls rely on it.
    ASSERT_EQ(t->GetColumnName(6), QStringLiteral("pdata"));
    // The base64 form of a blob is prefixed with the %base64% marker, the same marker that
    // UpdateBlobSQL accepts as input further down.
    EXPECT_EQ(t->FieldAsBlobBase64(6), QStringLiteral("%base64%") + QString::fromLatin1(bytes.toBase64()));
    EXPECT_EQ(t->GetColumnType(6), QStringLiteral("blob"));

    // Update every column and read back.
    auto u = writer();
    u->AddL(QStringLiteral("pstatus"), QStringLiteral("int"), 3);
    u->AddF(QStringLiteral("ptotal"), QStringLiteral("double"), 0.1);
    // The @NULL value stores NULL, and an empty date also stores nothing. Both read back as empty
    // strings.
    u->AddS(QStringLiteral("pnodoc"), QStringLiteral("varchar"), QStringLiteral("@NULL"));
    u->AddS(QStringLiteral("pday"), QStringLiteral("date"), QString());
    // A datetime given as bare digits is taken as epoch seconds: 1526379630 reads back as
    // 2018-05-15 10:20:30.
    u->AddS(QStringLiteral("pdate"), QStringLiteral("datetime"), QStringLiteral("1526379630"));
    u->AddBlob(QStringLiteral("pdata"), QByteArray("new"));
    EXPECT_EQ(u->Execute(id), id);
    t.reset(db->GetRow(QStringLiteral("SELECT * FROM vkp_receipts WHERE id=%1").arg(id)));
    EXPECT_EQ(t->GetFieldValueL(QStringLiteral("pstatus")), 3);
    EXPECT_DOUBLE_EQ(t->GetFieldValueD(QStringLiteral("ptotal")), 0.1);
    EXPECT_EQ(t->GetFieldValueS(QStringLiteral("pnodoc")), QString());
    EXPECT_EQ(t->GetFieldValueS(QStringLiteral("pday")), QString());
    EXPECT_EQ(t->GetFieldValueS(QStringLiteral("pdate")), QStringLiteral("2018-05-15 10:20:30"));
    EXPECT_EQ(t->GetFieldValueAS(QStringLiteral("pdata")), QByteArray("new"));
    EXPECT_EQ(t->GetFieldValueS(QStringLiteral("pnote")), QStringLiteral("line1\r\nline2")); // untouched
}

// These checks cover per-value limits and defaults, plus the failures that must leave the table
// untouched.
TEST_F(RowWriterTest, ValueRules)
{
    auto w = writer();
    // A varchar with no length is cut to 253 characters; varchar(10) cuts the same column to 10.
    w->AddS(QStringLiteral("pnodoc"), QStringLiteral("varchar"), QString(300, QLatin1Char('x')));
    EXPECT_EQ(w->GetValue(QStringLiteral("pnodoc"), QString()).size(), 253);
    w->AddS(QStringLiteral("pnodoc"), QStringLiteral("varchar(10)"), QString(300, QLatin1Char('y')));
    EXPECT_EQ(w->GetValue(QStringLiteral("pnodoc"), QString()), QString(10, QLatin1Char('y')));
    EXPECT_EQ(w->Count(), 1); // same name: updated in place
    // An empty int becomes 0.
    w->AddS(QStringLiteral("pstatus"), QStringLiteral("int"), QString());
    EXPECT_EQ(w->GetValue(QStringLiteral("pstatus"), QStringLiteral("?")), QStringLiteral("0"));
    // An empty datetime becomes NULL in the statement. Because pdate was added last, the text ends
    // in ",NULL)".
    w->AddS(QStringLiteral("pdate"), QStringLiteral("datetime"), QString());
    // With the final argument true, the writer checks the name against the table, and an unknown
    // column is dropped rather than sent.
    w->Add(QStringLiteral("nosuchcolumn"), QStringLiteral("int"), QStringLiteral("1"), true); // verified: skipped
    EXPECT_FALSE(w->FieldExists(QStringLiteral("nosuchcolumn")));
    const qint64 id = w->Execute(0);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(w->Query().contains(QStringLiteral(",NULL)")));
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT pdate FROM vkp_receipts WHERE id=%1").arg(id), QStringLiteral("x")),
              QString());

    auto bad = writer();
    // A date that cannot be parsed throws, and nothing is stored: the count stays at the one row
    // inserted above.
    bad->AddS(QStringLiteral("pday"), QStringLiteral("date"), QStringLiteral("not a date"));
    EXPECT_THROW(bad->Execute(0), Exception);
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT count(*) FROM vkp_receipts")), 1);

    auto empty = writer();
    // A writer with no values returns -1 instead of throwing.
    EXPECT_EQ(empty->Execute(0), -1);
}

// A writer filled row after row (Clear between rows) keeps what it learnt of
// the kinds given and its statement text; each row must still be written
// exactly as a fresh writer writes it, whatever the kinds and values.
TEST_F(RowWriterTest, AWriterUsedRowAfterRowWritesWhatAFreshOneWrites)
{
    struct Value {
        const char *name, *type, *value;
    };
    // The same column comes back under different kinds and lengths (varchar, varchar(10),
    // VARCHAR), with blank, padded, overflowing and exponent numbers. Anything the reused writer
    // carried over from an earlier row would then show as a difference.
    const std::vector<std::vector<Value>> rows = {
        {{"pnodoc", "varchar", "  FV 1  "}, {"pstatus", "int", "007"}, {"ptotal", "double", "12.5"}},
        {{"pnodoc", "varchar(10)", "  kept blanks and cut  "}, {"pstatus", "int", " 5 "}, {"ptotal", "double", "0.30000000000000004"}},
        {{"pnodoc", "VARCHAR", " upper kind "}, {"pstatus", "int", ""}, {"ptotal", "double", "2.675"}},
        {{"pnote", "text", "  a note  "}, {"pdate", "datetime", "2018-05-15 10:20:30"}, {"ptotal", "double", "1e-7"}},
        {{"pnote", "string", "  string is varchar  "}, {"pdate", "datetime", "2018-05-15 00:00:00"}, {"ptotal", "double", "-0"}},
        {{"pnodoc", "varchar", "@NULL"}, {"pdate", "datetime", "15.05.2018 10:20"}, {"ptotal", "double", "123456789.1234567"}},
        {{"pday", "date", "2018-05-15"}, {"pstatus", "int", "-3"}, {"ptotal", "double", ""}},
        {{"pnodoc", "varchar", "  FV 2  "}, {"pstatus", "int", "12345678901234567890"}, {"ptotal", "double", "-7.25"}},
        {{"pnodoc", "varchar(10)", "  again  "}, {"pstatus", "int", "0"}, {"ptotal", "double", "100"}},
    };
    // One writer serves every row, while a fresh writer is made per row as the reference.
    auto reused = writer();
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(r);
        auto fresh = writer();
        // Clear runs before each row's values are added, so the reused writer starts every row
        // empty, as a fresh one does.
        reused->Clear();
        for (const Value &v : rows[r]) {
            fresh->AddS(QLatin1String(v.name), QLatin1String(v.type), QString::fromUtf8(v.value));
            reused->AddS(QLatin1String(v.name), QLatin1String(v.type), QString::fromUtf8(v.value));
        }
        for (const Value &v : rows[r])
            EXPECT_EQ(reused->GetValue(QLatin1String(v.name), QStringLiteral("?")),
                      fresh->GetValue(QLatin1String(v.name), QStringLiteral("?")));
        // The fresh writer inserts first, so the reused writer's row must get the next id, a+1.
        const qint64 a = fresh->Execute(0), b = reused->Execute(0);
        ASSERT_GT(a, 0);
        ASSERT_EQ(b, a + 1);
        // Both inserts pass null for id, so the whole statement text can be compared.
        EXPECT_EQ(reused->Query(), fresh->Query());
        std::unique_ptr<TKelTable> x(db->GetRow(QStringLiteral("SELECT * FROM vkp_receipts WHERE id=?"), {TKelBoundValue(a)}));
        std::unique_ptr<TKelTable> y(db->GetRow(QStringLiteral("SELECT * FROM vkp_receipts WHERE id=?"), {TKelBoundValue(b)}));
        ASSERT_TRUE(x && y);
        // Column 0 is the key and differs by design (a versus a+1), so only the rest are compared.
        for (int c = 1; c < x->ColCount(); ++c) // all but the key
            EXPECT_EQ(y->GetFields(c), x->GetFields(c)) << qPrintable(x->GetColumnName(c));
    }
}

// With an empty kind, the column's declared type drives the conversion.
TEST_F(RowWriterTest, TypesFromTheTableAndSetValue)
{
    auto w = writer();
    // The comma decimal "3,5" going into a double column is stored as 3.5.
    w->Add(QStringLiteral("ptotal"), QString(), QStringLiteral("3,5"));
    w->Add(QStringLiteral("pnodoc"), QString(), QStringLiteral("  A  "));
    const qint64 id = w->Execute(0);
    std::unique_ptr<TKelTable> t(db->GetRow(QStringLiteral("SELECT ptotal, pnodoc FROM vkp_receipts WHERE id=%1").arg(id)));
    ASSERT_TRUE(t);
    EXPECT_DOUBLE_EQ(t->GetFieldValueD(QStringLiteral("ptotal")), 3.5);
    EXPECT_EQ(t->GetFieldValueS(QStringLiteral("pnodoc")), QStringLiteral("  A  ")); // only a given text type trims

    ASSERT_TRUE(db->AlterTable(QStringLiteral("settings"), QStringLiteral("name;varchar;;@value;varchar;;")));
    // SetValue inserts when no row has name equal to the given key and returns its id. A key with
    // a quote must match on the second call.
    const int first = db->SetValue(QStringLiteral("settings"), QStringLiteral("value"), QStringLiteral("1"),
                                   QStringLiteral("name"), QStringLiteral("it's"));
    EXPECT_GT(first, 0);
    // The second call finds that row and updates it, returning the same id, so the table still
    // holds one row.
    EXPECT_EQ(db->SetValue(QStringLiteral("settings"), QStringLiteral("value"), QStringLiteral("2"), QStringLiteral("name"),
                           QStringLiteral("it's")),
              first);
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT value FROM settings WHERE name='it''s'")), QStringLiteral("2"));
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT count(*) FROM settings")), 1);
}

// When a table has a vkpuniq column, an insert fills it without being asked.
TEST_F(RowWriterTest, UniqueRowKeyWhenTheTableHasOne)
{
    ASSERT_TRUE(db->AlterTable(QStringLiteral("docs"), QStringLiteral("a;int;;@vkpuniq;varchar;;")));
    db->setDBUniQ(QStringLiteral("INST1"));
    std::unique_ptr<TKelInsertUpdateRow> w(db->InsertUpdateRow(QStringLiteral("docs")));
    w->AddL(QStringLiteral("a"), QStringLiteral("int"), 1);
    // The value holds three parts split by '@': 40 upper-case characters, then the instance name
    // set with setDBUniQ.
    ASSERT_GT(w->Execute(0), 0);
    const QString u = db->GetValueS(QStringLiteral("SELECT vkpuniq FROM docs"));
    const QStringList parts = u.split(QLatin1Char('@'));
    ASSERT_EQ(parts.size(), 3) << u.toStdString();
    EXPECT_EQ(parts[0].size(), 40);
    EXPECT_EQ(parts[0], parts[0].toUpper());
    EXPECT_EQ(parts[1], QStringLiteral("INST1"));
}

TEST_F(RowWriterTest, EncryptedColumnIsStoredWithMarkerAndReadPlain)
{
    // After AddEncryptedField, writes to that column are encrypted before they reach the file.
    db->AddEncryptedField(QStringLiteral("vkp_receipts"), QStringLiteral("pnote"));
    auto w = writer();
    w->AddS(QStringLiteral("pnote"), QStringLiteral("text"), QStringLiteral("tajne"));
    const qint64 id = w->Execute(0);
    TKelDatabase raw(TKelDatabasesConnection(QStringLiteral("sqlite"), path, QString()));
    {
        // A plain sqlite3 handle, bypassing the layer, shows the stored bytes: the marker followed
        // by text that does not contain the clear value.
        sqlite3 *h = nullptr;
        sqlite3_open(path.toUtf8().constData(), &h);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(h, "SELECT pnote FROM vkp_receipts", -1, &st, nullptr);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        const QString stored = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        sqlite3_close(h);
        EXPECT_TRUE(stored.startsWith(QStringLiteral("@#$VKP$#@"))) << stored.toStdString();
        EXPECT_FALSE(stored.contains(QStringLiteral("tajne")));
    }
    // Reading through the layer decrypts the value back to plain text.
    std::unique_ptr<TKelTable> t(db->GetRow(QStringLiteral("SELECT pnote FROM vkp_receipts WHERE id=%1").arg(id)));
    EXPECT_EQ(t->GetFieldValueS(QStringLiteral("pnote")), QStringLiteral("tajne"));
    std::unique_ptr<TKelTable> r(raw.GetRow(QStringLiteral("SELECT pnote FROM vkp_receipts WHERE id=%1").arg(id)));
    // The raw object decrypts too (same default pass phrase); the stored text is marked.
    EXPECT_EQ(r->GetFieldValueS(QStringLiteral("pnote")), QStringLiteral("tajne"));
    // With a different pass phrase, decryption of the marked value yields only the marker, not the
    // cipher text and not the clear value.
    raw.setFieldPass(QStringLiteral("other"));
    std::unique_ptr<TKelTable> r2(raw.GetRow(QStringLiteral("SELECT pnote FROM vkp_receipts WHERE id=%1").arg(id)));
    EXPECT_EQ(r2->GetFieldValueS(QStringLiteral("pnote")), QStringLiteral("@#$VKP$#@"));
}

// The encryptor returns unmarked text unchanged, which lets plain and encrypted values share a
// column.
TEST_F(DbTest, FieldEncryptionMarker)
{
    TKelEncrypt *e = db->Crypt();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Decrypt(QStringLiteral("plain value")), QStringLiteral("plain value"));
    const QString enc = e->Encrypt(QStringLiteral("Zażółć"));
    EXPECT_TRUE(enc.startsWith(QStringLiteral("@#$VKP$#@")));
    EXPECT_EQ(e->Decrypt(enc), QStringLiteral("Zażółć"));
    EXPECT_EQ(e->DecryptAnsi(e->EncryptAnsi(QByteArray("abc"))), QByteArray("abc"));
    // The pass phrase set on the database applies to the object returned by Crypt() earlier, so
    // the same enc no longer decrypts.
    db->setFieldPass(QStringLiteral("another"));
    EXPECT_EQ(e->Decrypt(enc), QStringLiteral("@#$VKP$#@"));
    // The lookup of encrypted columns ignores case: T/C is registered and then t/c is queried.
    EXPECT_FALSE(e->FieldEncrypted(QStringLiteral("T"), QStringLiteral("c")));
    e->Add(QStringLiteral("T"), QStringLiteral("C"));
    EXPECT_TRUE(e->FieldEncrypted(QStringLiteral("t"), QStringLiteral("c")));
}

TEST_F(RowWriterTest, BinaryColumnsFromBytesFilesAndBase64)
{
    const QString file = dir.filePath(QStringLiteral("att.bin"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("file\0bytes", 10));
    }
    auto w = writer();
    // The @#@% prefix makes the writer store the named file's contents, NUL byte included, rather
    // than the path.
    w->AddS(QStringLiteral("pdata"), QStringLiteral("blob"), QStringLiteral("@#@%") + file);
    const qint64 id = w->Execute(0);
    ASSERT_GT(id, 0);
    const QString where = QStringLiteral("id=%1").arg(id);
    auto blob = [&] {
        std::unique_ptr<TKelTable> t(db->GetRow(QStringLiteral("SELECT pdata FROM vkp_receipts WHERE ") + where));
        return t ? t->GetAnsiFields(0) : QByteArray("<no row>");
    };
    EXPECT_EQ(blob(), QByteArray("file\0bytes", 10));

    // UpdateBlobSQL decodes a value carrying the %base64% marker before storing it.
    EXPECT_TRUE(db->UpdateBlobSQL(QStringLiteral("vkp_receipts"), QStringLiteral("pdata"), where, QString(),
                                  QByteArray("%base64%") + QByteArray("decoded").toBase64()));
    EXPECT_EQ(blob(), QByteArray("decoded"));

    int triggered = 0;
    // The handler counts update events for this row, so the test can check that the stream write
    // reports itself.
    db->setOnTriggerEvent([&](TKelDatabase *, int op, const QString &, int tid, const QString &, bool, bool) {
        if (op == TKelDatabase::opUpdate && tid == id)
            ++triggered;
        return QString();
    });
    // Unlike UpdateBlobSQL, the stream call stores the bytes with no marker decoding and fires the
    // update event once.
    EXPECT_TRUE(db->UpdateBlobSQLStream(QStringLiteral("vkp_receipts"), QStringLiteral("pdata"), where, QByteArray("%base64%raw")));
    EXPECT_EQ(blob(), QByteArray("%base64%raw")); // a stream is stored as it is
    EXPECT_EQ(triggered, 1);

    // A missing source file throws instead of storing an empty blob.
    EXPECT_THROW(db->UpdateBlobSQL(QStringLiteral("vkp_receipts"), QStringLiteral("pdata"), where,
                                   dir.filePath(QStringLiteral("missing.bin")), QByteArray()),
                 Exception);
    // A column argument carrying extra SQL throws.
    EXPECT_THROW(db->UpdateBlobSQL(QStringLiteral("vkp_receipts"), QStringLiteral("pdata=1,pnote"), where, QString(),
                                   QByteArray("x")),
                 Exception);
}

// Both stamp columns are passed on insert and again on update, through the same writer without
// Clear.
TEST_F(RowWriterTest, UpdatesKeepCreationStamps)
{
    ASSERT_TRUE(db->AlterTable(QStringLiteral("vkp_receipts"), QStringLiteral("add_time;datetime;;@modyf_time;datetime;;")));
    auto w = writer();
    w->Add(QStringLiteral("add_time"), QString(), QString(), QStringLiteral("2018-01-01 10:00:00"));
    w->Add(QStringLiteral("modyf_time"), QString(), QString(), QStringLiteral("2018-01-01 10:00:00"));
    const qint64 id = w->Execute(0);
    ASSERT_GT(id, 0);
    // Adding the same names replaces the earlier values, but the update keeps add_time from the
    // insert and only takes the new modyf_time.
    w->Add(QStringLiteral("add_time"), QString(), QString(), QStringLiteral("2019-02-02 11:00:00"));
    w->Add(QStringLiteral("modyf_time"), QString(), QString(), QStringLiteral("2019-02-02 11:00:00"));
    EXPECT_EQ(w->Execute(id), id);
    std::unique_ptr<TKelTable> t(db->GetRow(QStringLiteral("SELECT add_time, modyf_time FROM vkp_receipts WHERE id=%1").arg(id)));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->GetFields(0), QStringLiteral("2018-01-01 10:00:00"));
    EXPECT_EQ(t->GetFields(1), QStringLiteral("2019-02-02 11:00:00"));
}
