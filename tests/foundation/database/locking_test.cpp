// A second connection holding the write lock: the layer retries, then reports
// the failure; a write that got through after a retry is stored exactly once.
#include "dbfixture.h"

#include <sqlite3.h>

#include <QElapsedTimer>

#include <atomic>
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
    db->setLockRetryPause(150);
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
    db->setLockRetryPause(150);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        h->release();
    });
    EXPECT_EQ(db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (2)")), 2);
    releaser.join();
    EXPECT_GE(errorLines(), 1); // the commit did meet the lock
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

// Two connections of this process: one keeps a transaction open for a while,
// the other writes meanwhile. Neither may stall the other for the whole lock
// time-out, and no row is lost or doubled.
TEST(InProcessLockTest, TwoConnectionsTwoThreadsLoseNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("q.db"));
    std::unique_ptr<TKelDatabase> a(TKelDatabase::CreateSQLite(path, QString(), TKelSQLiteDurability::DurableWal));
    a->CreateTable(QStringLiteral("t"), QStringLiteral("who;int;;@n;int;;"));
    std::unique_ptr<TKelDatabase> b(TKelDatabase::CreateSQLite(path));

    QElapsedTimer t;
    t.start();
    std::atomic<int> failures{0};
    std::thread worker([&] {
        for (int i = 0; i < 40; ++i) {
            std::unique_ptr<TKelInsertUpdateRow> w(b->InsertUpdateRow(QStringLiteral("t")));
            w->AddL(QStringLiteral("who"), QStringLiteral("int"), 2);
            w->AddL(QStringLiteral("n"), QStringLiteral("int"), i);
            if (w->Execute(0) <= 0)
                ++failures;
        }
    });
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(a->BeginTransaction());
        for (int i = 0; i < 10; ++i)
            a->ExecSQLParams(QStringLiteral("INSERT INTO t (who, n) VALUES (1, ?)"), {TKelBoundValue(round * 10 + i)});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(a->Commit());
    }
    worker.join();
    EXPECT_EQ(failures, 0);
    // Not a speed check: when the waiting connection keeps the process-wide
    // statement lock, each round stalls for the whole lock wait (about 40 s in all).
    EXPECT_LT(t.elapsed(), 25000);
    EXPECT_EQ(a->GetValueI(QStringLiteral("SELECT count(*) FROM t WHERE who=1")), 40);
    EXPECT_EQ(a->GetValueI(QStringLiteral("SELECT count(DISTINCT n) FROM t WHERE who=2")), 40);
    EXPECT_EQ(a->GetValueI(QStringLiteral("SELECT count(*) FROM t WHERE who=2")), 40);
}

TEST_F(LockTest, UnmatchedSetBlockReleaseIsHarmless)
{
    db->SetBlock(false);
    db->SetBlock(true);
    db->SetBlock(true);
    db->SetBlock(false);
    db->SetBlock(false);
    db->SetBlock(false);
    EXPECT_EQ(db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (1)")), 1);
}

// A statement waiting on a file another process locked lets the process-wide
// statement lock go during each pause. When another thread holds that lock for
// longer than the lock wait meanwhile, the statement goes on without it (and
// says so in the log); its release must then not unlock a mutex this thread
// does not own (the thread build reports such an unlock), and the lock stays
// usable for everyone afterwards.
TEST_F(LockTest, BusyPauseThatCannotRetakeTheGlobalLockGivesItUpCleanly)
{
    std::unique_ptr<TKelDatabase> other(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("other.db"))));
    db->setBusyTimeout(60000);
    auto h = std::make_unique<Holder>(path, "BEGIN IMMEDIATE");
    std::atomic<int> result{0};
    std::thread waiter([&] { result = db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (7)")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the waiter is in its busy pauses
    other->SetBlock(true);                                       // takes the process-wide lock between two pauses
    h.reset();                                                   // the file is free; the waiter needs the lock back
    waiter.join();                                               // after the lock wait (about 10 s)
    other->SetBlock(false);
    EXPECT_GT(result, 0);
    EXPECT_EQ(log.filter(QStringLiteral("statement lock stayed busy")).size(), 1);
    // The lock is healthy: another thread's statement and this thread's both run.
    std::thread([&] { result = db->ExecSQL(QStringLiteral("INSERT INTO t (a) VALUES (8)")); }).join();
    EXPECT_GT(result, 0);
    EXPECT_EQ(other->ExecSQL(QStringLiteral("CREATE TABLE u (x int)")), 0);
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT count(*) FROM t")), 2);
}
