// A second connection holding the write lock: the layer retries, then reports
// the failure; a write that got through after a retry is stored exactly once.
#include "dbfixture.h"

#include <sqlite3.h>

#include <thread>

using namespace vkp;

namespace {

// A raw connection of another "process" holding a lock on the file.
class Holder {
public:
    Holder(const QString &path, const char *begin)
    {
        sqlite3_open(path.toUtf8().constData(), &fDb);
        char *err = nullptr;
        EXPECT_EQ(sqlite3_exec(fDb, begin, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
    }
    void release() { sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr); }
    ~Holder()
    {
        release();
        sqlite3_close(fDb);
    }

private:
    sqlite3 *fDb = nullptr;
};

} // namespace

class LockTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        db->CreateTable(QStringLiteral("t"), QStringLiteral("a;int;;@b;varchar;;"));
        db->setBusyTimeout(5);
        db->setLockRetryPause(5);
        log.clear();
    }
};

TEST_F(LockTest, WriteRetriesThenFailsWithMinusOne)
{
    Holder h(path, "BEGIN IMMEDIATE");
    EXPECT_EQ(db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (1)")), -1);
    EXPECT_EQ(errorLines(), 21);
    EXPECT_TRUE(log.last().endsWith(QStringLiteral("[database is locked]")));

    std::unique_ptr<TKelInsertUpdateRow> w(db->InsertUpdateRow(QStringLiteral("t")));
    w->AddL(QStringLiteral("a"), QStringLiteral("int"), 2);
    EXPECT_EQ(w->Execute(0), -1);
    EXPECT_EQ(w->Execute(1), -1); // an update that could not run is not reported as done
    h.release();
    EXPECT_EQ(w->Execute(0), 1);
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT count(*) FROM t")), 1);
}

TEST_F(LockTest, WriteThatGetsThroughOnARetryIsStoredOnce)
{
    db->setLockRetryPause(50);
    auto h = std::make_unique<Holder>(path, "BEGIN IMMEDIATE");
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        h->release();
    });
    const int id = db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (7)"));
    releaser.join();
    EXPECT_EQ(id, 1);
    EXPECT_GE(errorLines(), 1);
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT count(*) FROM t WHERE a=7")), 1);
}

TEST_F(LockTest, CommitBlockedByAReaderIsRetriedNotDoubled)
{
    db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (1)"));
    // A reader's shared lock lets our write start but not commit (rollback journal).
    auto h = std::make_unique<Holder>(path, "BEGIN; SELECT count(*) FROM t;");
    db->setLockRetryPause(50);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        h->release();
    });
    EXPECT_EQ(db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (2)")), 2);
    releaser.join();
    EXPECT_FALSE(db->InTransaction());
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT count(*) FROM t")), 2);
}

TEST_F(LockTest, ReadOfAnExclusivelyLockedFileFailsLoudly)
{
    db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (1)"));
    db->setLockRetryPause(0);
    Holder h(path, "BEGIN EXCLUSIVE; INSERT INTO t (a) VALUES (5);");
    EXPECT_THROW(db->GetTable(QStringLiteral("SELECT * FROM t")), Exception);
    EXPECT_THROW(db->RowExists(QStringLiteral("t"), QStringLiteral("a=1")), Exception);
}

TEST_F(LockTest, BeginTransactionWaitsForTheLockThenReports)
{
    Holder h(path, "BEGIN IMMEDIATE");
    EXPECT_THROW(db->BeginTransaction(), Exception);
    EXPECT_FALSE(TKelDatabase::InSQLiteTransaction());
    h.release();
    EXPECT_TRUE(db->BeginTransaction());
    EXPECT_TRUE(db->Commit());
}
