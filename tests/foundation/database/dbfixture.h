/*
 * Gives each test a new SQLite database file in its own temporary folder, and collects every log
 * line the connection reports into a list. SetUp must run before table() or errorLines() are used.
 * table() hands the caller ownership of its result, and errorLines() counts the log lines
 * containing "***ERROR".
 */
#pragma once
#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A fresh SQLite file per test, with the log lines collected.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("queue.db"));
        db.reset(vkp::TKelDatabase::CreateSQLite(path));
        db->setOnLogEvent([this](vkp::TKelDatabase *, const QString &s, int) { log << s; });
    }

    std::unique_ptr<vkp::TKelTable> table(const QString &sql, int a = 0, int b = 0)
    {
        return std::unique_ptr<vkp::TKelTable>(db->GetTable(sql, a, b));
    }

    int errorLines() const { return int(log.filter(QStringLiteral("***ERROR")).size()); }

    // Declared before db, so the database is destroyed before its folder is removed.
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<vkp::TKelDatabase> db;
    QStringList log;
};

// The queue tables' definitions as the program declares them.
inline const QString kReceipts = QStringLiteral(
    "pstatus;int;;@ptype;int;;@pdate;datetime;;@pnodoc;varchar;;@ptotal;double;;@pdata;BLOB;;@pnote;text;;");
