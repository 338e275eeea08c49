/*
 * Checks the key/value containers from kelcontainers.h. TKelFMDictionary stores keys in lower case
 * and matches them without regard to case. TKelFMDataTable is a list of such dictionaries, filled
 * from single items or from any table-like object. The expectations fix the defaults returned for
 * missing keys, how line breaks and apostrophes in values are stored, and that bad indexes are
 * ignored.
 */
#include "foundation/containers/kelcontainers.h"

#include <gtest/gtest.h>

using namespace vkp;

TEST(DictionaryTest, KeysValuesAndIds)
{
    TKelFMDictionary d;
    d.Add(QStringLiteral("Name"), QStringLiteral("x"));
    EXPECT_EQ(d.Get(QStringLiteral("NAME"), QStringLiteral("d")), QStringLiteral("x"));
    EXPECT_EQ(d.Get(QStringLiteral("missing"), QStringLiteral("d")), QStringLiteral("d"));
    // The key is stored as "name", which is why "NAME" found it above.
    EXPECT_EQ(d.GetKey(0), QStringLiteral("name"));

    d.Add(QStringLiteral("multi"), QStringLiteral("a\r\nb"));
    // CR and LF are stored as #13#10 in the raw value, and Get turns them back into line breaks.
    EXPECT_EQ(d.GetValue(1), QStringLiteral("a#13#10b")); // stored on one line
    EXPECT_EQ(d.Get(QStringLiteral("multi"), QString()), QStringLiteral("a\r\nb"));

    d.AddExt(QStringLiteral("k"), QStringLiteral("v"), 5);
    // A second AddExt with the same key in another case replaces the value but keeps the first id,
    // 5. It returns 2, which is k's position after name and multi.
    EXPECT_EQ(d.AddExt(QStringLiteral("K"), QStringLiteral("w"), 9), 2);
    QString v;
    int id = 0;
    EXPECT_TRUE(d.Get(QStringLiteral("k"), v, id));
    EXPECT_EQ(v, QStringLiteral("w"));
    EXPECT_EQ(id, 5);
    v = QStringLiteral("unchanged");
    // On a miss the value is left as it was and id is set to -1.
    EXPECT_FALSE(d.Get(QStringLiteral("none"), v, id));
    EXPECT_EQ(id, -1);
    EXPECT_EQ(v, QStringLiteral("unchanged"));
    EXPECT_TRUE(d.Get(QStringLiteral("name"), v, id));
    // Keys added with Add have id -1.
    EXPECT_EQ(id, -1);

    d.Delete(QStringLiteral("NAME"));
    d.Delete(QStringLiteral("none"));
    d.Delete(42);
    // Deleting an unknown key or an out-of-range index does nothing, so only "name" goes and multi
    // and k remain.
    EXPECT_EQ(d.Count(), 2);
    d.Clear();
    EXPECT_EQ(d.Count(), 0);
}

TEST(DictionaryTest, CorrectValueTurnsApostrophesIntoQuotes)
{
    TKelFMDictionary d;
    // With correctValue, a value wrapped in apostrophes gets double quotes instead, while an
    // apostrophe inside a value is kept.
    d.setCorrectValue(true);
    d.Add(QStringLiteral("k"), QStringLiteral("'a'"));
    d.Add(QStringLiteral("m"), QStringLiteral("b'c"));
    EXPECT_EQ(d.Get(QStringLiteral("k"), QString()), QStringLiteral("\"a\""));
    EXPECT_EQ(d.Get(QStringLiteral("m"), QString()), QStringLiteral("b'c"));
}

namespace {
// Gives AddRow two columns, Name = Chleb and Total = 12.50, through ColCount, GetColumnName and
// GetFields.
struct FakeTable {
    int ColCount() const { return 2; }
    QString GetColumnName(int i) const { return i ? QStringLiteral("Total") : QStringLiteral("Name"); }
    QString GetFields(int i) const { return i ? QStringLiteral("12.50") : QStringLiteral("Chleb"); }
};
} // namespace

TEST(DataTableTest, RowsAndLookups)
{
    TKelFMDataTable t;
    t.setCorrectValue(true);
    // The table's correctValue setting also applies to AddItem, so 'q' is stored as "q".
    t.AddItem(QStringLiteral("k"), QStringLiteral("'q'"));
    FakeTable ft;
    TKelFMDictionary *row = t.AddRow(&ft);
    ASSERT_TRUE(row);
    // A null source adds no row and returns null.
    EXPECT_EQ(t.AddRow(static_cast<FakeTable *>(nullptr)), nullptr);
    EXPECT_EQ(t.Count(), 2);
    EXPECT_EQ(t.FindValue(0, QStringLiteral("K"), QStringLiteral("d")), QStringLiteral("\"q\""));
    EXPECT_EQ(t.FindValue(1, QStringLiteral("total"), QStringLiteral("d")), QStringLiteral("12.50"));
    EXPECT_EQ(t.FindValue(1, QStringLiteral("x"), QStringLiteral("d")), QStringLiteral("d"));
    // An out-of-range row gives an empty string, not the default.
    EXPECT_EQ(t.FindValue(7, QStringLiteral("k"), QStringLiteral("d")), QString());
    EXPECT_EQ(t.getItem(7), nullptr);
    t.Delete(7);
    // Delete(7) is ignored, and Delete(0) removes the AddItem row, so the AddRow dictionary moves
    // to index 0.
    t.Delete(0);
    EXPECT_EQ(t.Count(), 1);
    EXPECT_EQ(t.getItem(0), row);
    t.Clear();
    EXPECT_EQ(t.Count(), 0);
}
