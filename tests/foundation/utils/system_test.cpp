/*
 * Exercises the system helpers: folder lookups and their environment-variable overrides, the
 * executable's version text, the computer name, the tick counter, the named global lock flags, and
 * the config-store readers that fall back to a caller's default. The folder and lock tests change
 * process-wide state (environment variables, lock flags), so each one resets that state before it
 * ends and leaves nothing for a later test to trip over.
 */
#include "foundation/utils/configstore.h"
#include "foundation/utils/exception.h"
#include "foundation/utils/kelsystem.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace vkp;

namespace {

TEST(SystemServices, FoldersFollowTheirOverrides)
{
    // Both the temp and program folders are returned with a trailing separator, so callers can
    // append a file name directly.
    EXPECT_TRUE(GetTempDir().endsWith(u'/'));
    EXPECT_TRUE(GetProgramDir().endsWith(u'/'));
    EXPECT_TRUE(QDir(GetProgramDir()).exists());

    // The override for the shared application folder is given with a trailing slash on purpose, to
    // show that it is stripped.
    qputenv("VKP_COMMON_APPDATA", "/srv/shared/");
    qputenv("VKP_DOCUMENTS_DIR", "/home/op/Dokumenty");
    EXPECT_EQ(GetAppDir(), QStringLiteral("/srv/shared"));
    EXPECT_EQ(GetMyDocumentsDir(), QStringLiteral("/home/op/Dokumenty"));
    // Both overrides are removed so that later tests see the normal lookup again.
    qunsetenv("VKP_COMMON_APPDATA");
    qunsetenv("VKP_DOCUMENTS_DIR");
    // Without an override the folder is still found, and it has no trailing slash, unlike the temp
    // and program folders.
    EXPECT_FALSE(GetAppDir().isEmpty());
    EXPECT_FALSE(GetAppDir().endsWith(u'/'));
}

TEST(SystemServices, VersionAndNames)
{
    // The full form has four dot-separated parts, and the short form is the beginning of it,
    // followed by a dot.
    const QString full = ExeVersion(false);
    EXPECT_EQ(full.count(u'.'), 3) << full.toStdString();
    EXPECT_TRUE(full.startsWith(ExeVersion(true) + u'.'));
    // A file that cannot be read gives all-zero versions in both forms, not an error.
    EXPECT_EQ(ExeVersion(true, QStringLiteral("/nonexistent/app")), QStringLiteral("0.0"));
    EXPECT_EQ(ExeVersion(false, QStringLiteral("/nonexistent/app")), QStringLiteral("0.0.0.0"));
    EXPECT_FALSE(GetComputerName().isEmpty());
    EXPECT_EQ(setCursor(5), 0);
    // The subtraction is unsigned, so the check also holds if the counter wraps between the two
    // reads.
    const auto t0 = GetTickCount();
    EXPECT_LT(GetTickCount() - t0, 10000u);
}

TEST(SystemServices, GlobalLockFlags)
{
    // The lock flags work as follows: -1 only queries, 1 sets and 0 clears. Names ignore case, so
    // "Druk" and "DRUK" are the same flag.
    EXPECT_FALSE(GlobalLock(QStringLiteral("Druk"), -1));
    EXPECT_TRUE(GlobalLock(QStringLiteral("Druk"), 1));
    EXPECT_TRUE(GlobalLock(QStringLiteral("DRUK"), -1));
    EXPECT_FALSE(GlobalLock(QStringLiteral("inny"), -1));
    // Clearing returns false here. The final query shows that the flag is really gone, so no later
    // test inherits it.
    EXPECT_FALSE(GlobalLock(QStringLiteral("druk"), 0));
    EXPECT_FALSE(GlobalLock(QStringLiteral("Druk"), -1));
}

TEST(SystemServices, StoreReadsFallBackToDefaults)
{
    // An in-memory store, so the test touches no real settings.
    TMemoryConfigStore reg;
    reg.WriteInteger(QStringLiteral("PrinterPort"), 7361);
    reg.WriteString(QStringLiteral("Name"), QStringLiteral("Kasa 1"));
    reg.WriteString(QStringLiteral("Broken"), QStringLiteral("abc"));
    reg.WriteBool(QStringLiteral("AutoBreakError"), true);
    reg.WriteInteger(QStringLiteral("Zero"), 0);

    // Value names are matched regardless of case.
    EXPECT_EQ(ReadIntFromReg(reg, QStringLiteral("printerport"), 1), 7361);
    EXPECT_EQ(ReadIntFromReg(reg, QStringLiteral("Missing"), 1), 1);
    // Text that does not parse as an integer gives the default; it does not throw.
    EXPECT_EQ(ReadIntFromReg(reg, QStringLiteral("Broken"), 1), 1);
    EXPECT_TRUE(ReadBoolFromReg(reg, QStringLiteral("AutoBreakError"), false));
    // A stored integer 0 reads as false, even though the default is true.
    EXPECT_FALSE(ReadBoolFromReg(reg, QStringLiteral("Zero"), true));
    EXPECT_TRUE(ReadBoolFromReg(reg, QStringLiteral("Missing"), true));
    EXPECT_EQ(ReadStringFromReg(reg, QStringLiteral("NAME"), QString()), QStringLiteral("Kasa 1"));
    EXPECT_EQ(ReadStringFromReg(reg, QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));
    // Deletion also ignores case: deleting "name" removes "Name".
    reg.DeleteValue(QStringLiteral("name"));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("Name")));
}

} // namespace
