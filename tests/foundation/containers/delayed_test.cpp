/*
 * Exercises the delayed-call queue from keldelayed.h on one process-wide QCoreApplication.
 * RunDelayed queues a callable, or an object's method, with a delay in milliseconds and a repeat
 * count. TKelFMDelayed holds that queue, and queued calls run from the event loop. spin pumps the
 * loop for a fixed time and spinUntil pumps until a condition holds, so each test drives time
 * itself. The fixture starts the queue before every case, then clears it and pumps for 20 ms
 * afterwards.
 */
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

// The application is created once and never deleted, because Qt allows one QCoreApplication per
// process. argc and argv are static because QCoreApplication keeps references to them.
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
    // Each pass handles pending events for at most 5 ms, so the elapsed time is checked often.
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until done() or the time-out.
template <typename F>
bool spinUntil(F done, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // done is checked once more, so a condition met in the last pass still counts after the
    // time-out.
    return done();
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
        // Drops any calls still pending, such as the remaining repeats of a count-5 call, so they
        // cannot run in the next case.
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
    // Delay 300 ms and count 1; at records when the call ran, measured from t.
    RunDelayed([&] { ++calls; at = t.elapsed(); }, 300, 1);
    // One pass of the loop right after queuing must not run the call yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(spinUntil([&] { return calls == 1; }));
    EXPECT_GE(at, 300);
    // Further pumping shows that a count of 1 does not repeat.
    spin(50);
    EXPECT_EQ(calls, 1);
}

TEST_F(DelayedTest, OwnerDestroyedOrClearedBeforeTheDelayCancels)
{
    int calls = 0;
    auto *owner = new QObject;
    RunDelayed([&] { ++calls; }, 200, 1, owner);
    QCoreApplication::processEvents();
    // Deleting the owner before its delay ends must cancel that call.
    delete owner;
    RunDelayed([&] { ++calls; }, 200, 1);
    RunDelayed([&] { ++calls; }, 200, 1);
    QCoreApplication::processEvents();
    // Drops the two ownerless calls queued just before.
    ClearProcedureList();
    // A later call clears the flag for itself only; it comes after the others.
    RunDelayed([&] { calls += 10; }, 400, 1);
    ASSERT_TRUE(spinUntil([&] { return calls >= 10; }));
    spin(50);
    // A total of exactly 10 means none of the three earlier calls ran.
    EXPECT_EQ(calls, 10);
}

TEST_F(DelayedTest, VariableInstanceIsClearedWhenTheCallEnds)
{
    QObject owner;
    TOCallWithDelay *pending = nullptr;
    bool ran = false;
    // The object stores itself in pending and sets it back to null once its call has run; the test
    // never deletes it.
    new TOCallWithDelay(&owner, &pending, 20, [&] { ran = true; });
    EXPECT_NE(pending, nullptr);
    ASSERT_TRUE(spinUntil([&] { return ran && !pending; }));
    EXPECT_EQ(pending, nullptr);
    // Building one with only an owner, or with a null pending pointer and an empty procedure,
    // throws Exception.
    EXPECT_THROW(TOCallWithDelay x(&owner), Exception);
    EXPECT_THROW(TOCallWithDelay(&owner, nullptr, 1, TKelFMProcedure()), Exception);
}

TEST_F(DelayedTest, RepeatedCallsRunTheirCountAndSurviveErrors)
{
    int a = 0, b = 0, once = 0;
    // The first call throws every time but still runs all 3 of its repeats. Count 0 runs the call
    // once, the same as count 1.
    RunDelayed([&] { ++a; throw std::runtime_error("boom"); }, 30, 3);
    RunDelayed([&] { ++b; }, 20, 2);
    RunDelayed([&] { ++once; }, 10, 0);
    ASSERT_TRUE(spinUntil([&] { return a == 3 && b == 2 && once == 1; }));
    spin(150);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(once, 1);
    // Once every count is used up, the queue is empty.
    EXPECT_EQ(TKelFMDelayed::Instance()->Count(), 0);
}

TEST_F(DelayedTest, MethodOfAnObjectIsNotCalledOnceTheObjectIsGone)
{
    struct Target : QObject {
        int n = 0;
        void hit() { ++n; }
    };
    auto *t = new Target;
    // Calls hit every 10 ms up to 5 times. After the first hit the object is deleted, and its
    // remaining repeats must not reach it.
    RunDelayed(t, &Target::hit, 10, 5);
    ASSERT_TRUE(spinUntil([&] { return t->n >= 1; }));
    delete t;
    spin(100); // must not touch the deleted object
    SUCCEED();
}

TEST_F(DelayedTest, CallsFromAWorkerThreadRunOnTheLoopThread)
{
    std::atomic<bool> onMain{false};
    std::atomic<int> calls{0};
    QThread *mainThread = QThread::currentThread();
    // Both calls are queued from a std::thread that has ended before the loop runs. All 1 + 2 = 3
    // calls still run, on the thread that pumps events.
    std::thread worker([&] {
        RunDelayed([&] { onMain = QThread::currentThread() == mainThread; ++calls; }, 10, 1);
        RunDelayed([&] { ++calls; }, 10, 2);
    });
    worker.join();
    ASSERT_TRUE(spinUntil([&] { return calls == 3; }));
    spin(50);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(onMain);
}

TEST_F(DelayedTest, ClearInsideACallStopsTheWalk)
{
    int later = 0;
    RunDelayed([&] { ++later; }, 10, 5);
    // This call clears the queue from inside a call. The count-5 call may run once in the same
    // pass before the clear, so later is at most 1.
    RunDelayed([] { TKelFMDelayed::Instance()->Clear(); }, 10, 1);
    RunDelayed([] { ClearProcedureList(); }, 10, 0);
    spin(100);
    EXPECT_LE(later, 1);
    EXPECT_EQ(TKelFMDelayed::Instance()->Count(), 0);
}
