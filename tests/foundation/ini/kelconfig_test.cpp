/*
 * Checks TKelConfig, which keeps section/name/value entries in a ce_config table of a TKelDatabase
 * and reads them back as text, integers or booleans, with a default for anything missing or
 * unreadable. Opening with true as the second argument walks the CandidateNames list until a file
 * opens, and each such open raises the "licznik" value of section "global". When no candidate
 * opens, KelDB is null, reads return defaults and writes return false. CreateDB works on a
 * database the caller owns.
 */
#include "foundation/ini/kelconfig.h"

#include "foundation/database/keldatabase.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace vkp;

TEST(KelConfig, ValuesRoundTrip)
{
    QTemporaryDir dir;
    TKelConfig c(dir.filePath("config.db"));
    ASSERT_NE(c.KelDB(), nullptr);
    EXPECT_EQ(c.FileName(), dir.filePath("config.db"));
    EXPECT_EQ(c.GetValue("Sec", "Name", "def"), "def");
    EXPECT_TRUE(c.SetValue("Sec", "Name", "v1"));
    EXPECT_TRUE(c.SetValue("sec", "NAME", "v2")); // the same entry: updated, not added
    EXPECT_EQ(c.GetValue("SEC", "name", "def"), "v2");
    // One row after two writes, and it holds "sec/name" although the name was written as "Name"
    // and then "NAME", so keys are matched and stored without regard to case.
    EXPECT_EQ(c.KelDB()->GetValueI("SELECT COUNT(*) FROM ce_config"), 1);
    EXPECT_EQ(c.KelDB()->GetValueS("SELECT section || '/' || name FROM ce_config"), "sec/name");

    c.SetValue("n", "i", 42);
    EXPECT_EQ(c.GetValue("n", "i", 0), 42);
    // Text that is not a whole number, such as "x1", reads through the int overload as the
    // default, just like a missing key.
    c.SetValue("n", "bad", "x1");
    EXPECT_EQ(c.GetValue("n", "bad", 7), 7);
    EXPECT_EQ(c.GetValue("n", "none", 7), 7);
    c.SetValue("b", "t", true);
    c.SetValue("b", "f", false);
    EXPECT_TRUE(c.GetValue("b", "t", false));
    EXPECT_FALSE(c.GetValue("b", "f", true));
    EXPECT_TRUE(c.GetValue("b", "none", true));
    EXPECT_FALSE(c.GetValue("b", "none", false));

    // Quotes in sections, names and values are data, not SQL.
    EXPECT_TRUE(c.SetValue("o'brien", "it's", "a'b"));
    EXPECT_EQ(c.GetValue("O'Brien", "IT'S", ""), "a'b");
}

TEST(KelConfig, FallsBackToNumberedFilesAndCounts)
{
    EXPECT_EQ(TKelConfig::CandidateNames("/d/config.db"),
              QStringList({"/d/config.db", "/d/config1.db", "/d/config2.db", "/d/config3.db", "/d/config4.db",
                           "/d/config5.db"}));
    EXPECT_EQ(TKelConfig::CandidateNames("/d.x/cfg").last(), "/d.x/cfg5");

    QTemporaryDir dir;
    // A folder in the way of the first two names.
    ASSERT_TRUE(QDir(dir.path()).mkdir("config.db"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("config1.db"));
    {
        // Both earlier names are folders, so the object settles on config2.db and this first open
        // leaves the counter at 1; the reopen below reuses that file and sees 2.
        TKelConfig c(dir.filePath("config.db"), true);
        EXPECT_EQ(c.FileName(), dir.filePath("config2.db"));
        EXPECT_EQ(c.GetValue("global", "licznik", 0), 1);
    }
    {
        TKelConfig c(dir.filePath("config.db"), true);
        EXPECT_EQ(c.GetValue("global", "licznik", 0), 2);
    }

    TKelConfig none(dir.filePath("no/such/dir/config.db"), true);
    EXPECT_EQ(none.KelDB(), nullptr);
    EXPECT_EQ(none.GetValue("a", "b", "def"), "def");
    EXPECT_EQ(none.GetValue("a", "b", 3), 3);
    EXPECT_FALSE(none.SetValue("a", "b", "v"));
}

TEST(KelConfig, UsesTheCallersDatabase)
{
    QTemporaryDir dir;
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(dir.filePath("own.db")));
    {
        std::unique_ptr<TKelConfig> c(TKelConfig::CreateDB(db.get()));
        EXPECT_EQ(c->KelDB(), db.get());
        EXPECT_TRUE(c->SetValue("s", "n", "v"));
    }
    // Still open after the configuration object is gone.
    EXPECT_EQ(db->GetValueS("SELECT value FROM ce_config WHERE section='s'"), "v");
}
