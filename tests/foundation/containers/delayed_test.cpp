#include "foundation/containers/keldelayed.h"
#include "foundation/utils/exception.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace vkp;

namespace {

QCoreApplication *app()
{
    static int argc = 1;
    static char name[] = "delayed_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *a = new QCoreApplication(argc, argv);
    return a;
}

// Runs the event loop for ms milliseconds.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class DelayedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        TKelFMDelayed::Startup();
        ASSERT_TRUE(TKelFMDelayed::Instance());
    }
    void TearDown() override
    {
        TKelFMDelayed::Instance()->Clear();
        spin(20);
    }
};

} // namespace

TEST_F(DelayedTest, SingleCallRunsOnceAfterTheDelay)
{
    int calls = 0;
    QElapsedTimer t;
    t.start();
    qint64 at = 0;
    RunDelayed([&] { ++calls; at = t.elapsed(); }, 50, 1);
    spin(20);
    EXPECT_EQ(calls, 0);
    spin(150);
    EXPECT_EQ(calls, 1);
    EXPECT_GE(at, 50);
}

TEST_F(DelayedTest, OwnerDestroyedOrClearedBeforeTheDelayCancels)
{
    int calls = 0;
    auto *owner = new QObject;
    RunDelayed([&] { ++calls; }, 40, 1, owner);
    spin(5);
    delete owner;
    RunDelayed([&] { ++calls; }, 40, 1);
    RunDelayed([&] { ++calls; }, 40, 1);
    spin(5);
    ClearProcedureList();
    // A later call clears the flag for itself only.
    RunDelayed([&] { calls += 10; }, 40, 1);
    spin(150);
    EXPECT_EQ(calls, 10);
}

TEST_F(DelayedTest, VariableInstanceIsClearedWhenTheCallEnds)
{
    QObject owner;
    TOCallWithDelay *pending = nullptr;
    bool ran = false;
    new TOCallWithDelay(&owner, &pending, 20, [&] { ran = true; });
    EXPECT_NE(pending, nullptr);
    spin(100);
    EXPECT_TRUE(ran);
    EXPECT_EQ(pending, nullptr);
    EXPECT_THROW(TOCallWithDelay x(&owner), Exception);
    EXPECT_THROW(TOCallWithDelay(&owner, nullptr, 1, TKelFMProcedure()), Exception);
}

TEST_F(DelayedTest, RepeatedCallsRunTheirCountAndSurviveErrors)
{
    int a = 0, b = 0, once = 0;
    RunDelayed([&] { ++a; throw std::runtime_error("boom"); }, 30, 3);
    RunDelayed([&] { ++b; }, 20, 2);
    RunDelayed([&] { ++once; }, 10, 0);
    spin(40);
    EXPECT_EQ(once, 1);
    EXPECT_GE(a, 1);
    spin(400);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(TKelFMDelayed::Instance()->Count(), 0);
}

TEST_F(DelayedTest, MethodOfAnObjectIsNotCalledOnceTheObjectIsGone)
{
    struct Target : QObject {
        int n = 0;
        void hit() { ++n; }
    };
    auto *t = new Target;
    int *counter = &t->n;
    (void)counter;
    RunDelayed(t, &Target::hit, 10, 5);
    spin(60);
    const int before = t->n;
    EXPECT_GE(before, 1);
    delete t;
    spin(100); // must not touch the deleted object
    SUCCEED();
}

TEST_F(DelayedTest, CallsFromAWorkerThreadRunOnTheLoopThread)
{
    std::atomic<bool> onMain{false};
    std::atomic<int> calls{0};
    QThread *mainThread = QThread::currentThread();
    std::thread worker([&] {
        RunDelayed([&] { onMain = QThread::currentThread() == mainThread; ++calls; }, 10, 1);
        RunDelayed([&] { ++calls; }, 10, 2);
    });
    worker.join();
    spin(200);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(onMain);
}

TEST_F(DelayedTest, ClearInsideACallStopsTheWalk)
{
    int later = 0;
    RunDelayed([&] { ++later; }, 10, 5);
    RunDelayed([] { TKelFMDelayed::Instance()->Clear(); }, 10, 1);
    RunDelayed([] { ClearProcedureList(); }, 10, 0);
    spin(100);
    EXPECT_LE(later, 1);
    EXPECT_EQ(TKelFMDelayed::Instance()->Count(), 0);
}
