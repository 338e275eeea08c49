/*
 * Runs callbacks later on an event loop in two ways. Repeated entries sit in a list driven by the
 * 10 ms timer of one process-wide object. Single calls each get their own short-lived child object
 * with a one-shot timer. Calls made from other threads are forwarded to the owning object's
 * thread, so the list and the timers are touched only there. ClearProcedureList stops both kinds:
 * it sets a flag and bumps a generation counter that single calls compare against, and it empties
 * the repeated list.
 */
#include "foundation/containers/keldelayed.h"

#include "foundation/utils/exception.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace vkp {

namespace {
std::mutex gInstanceLock;
TKelFMDelayed *gInstance = nullptr;
// Pending single calls do not run while the flag is set, nor after a
// ClearProcedureList that came after they were scheduled.
std::atomic<bool> gCancel{false};
// Each single call records this value when it is created. Creating a new call resets gCancel, but
// that cannot revive a call made before the last ClearProcedureList, because its generation no
// longer matches.
std::atomic<int> gCancelGeneration{0};

// Runs f at once when already on target's thread and otherwise queues it to target's event loop,
// so fList and the timers are only used from their own thread.
void runInThreadOf(QObject *target, std::function<void()> f)
{
    if (QThread::currentThread() == target->thread())
        f();
    else
        QMetaObject::invokeMethod(target, std::move(f), Qt::QueuedConnection);
}
} // namespace

TKelFMDelayed::TKelFMDelayed() : fTimer(new QTimer(this))
{
    fTimer->setInterval(Interval);
    QObject::connect(fTimer, &QTimer::timeout, this, [this] { tick(); });
}

TKelFMDelayed::~TKelFMDelayed() = default;

void TKelFMDelayed::Startup(QObject *loopObject)
{
    QThread *target = loopObject ? loopObject->thread()
                                 : (QCoreApplication::instance() ? QCoreApplication::instance()->thread()
                                                                 : QThread::currentThread());
    std::lock_guard g(gInstanceLock);
    // The instance is kept when it already lives on the target thread. Otherwise the old one is
    // released with deleteLater, since it may belong to another thread, and a new one is made and
    // moved there; moveToThread also moves the timer, which is its child.
    if (gInstance && gInstance->thread() == target)
        return;
    if (gInstance) {
        TKelFMDelayed *old = gInstance;
        gInstance = nullptr;
        old->deleteLater();
    }
    auto *d = new TKelFMDelayed();
    if (d->thread() != target)
        d->moveToThread(target);
    gInstance = d;
}

void TKelFMDelayed::Shutdown()
{
    TKelFMDelayed *d;
    {
        std::lock_guard g(gInstanceLock);
        d = gInstance;
        gInstance = nullptr;
    }
    if (!d)
        return;
    if (QThread::currentThread() == d->thread())
        delete d;
    else
        d->deleteLater();
}

TKelFMDelayed *TKelFMDelayed::Instance()
{
    std::lock_guard g(gInstanceLock);
    return gInstance;
}

void TKelFMDelayed::ensureRunning()
{
    if (!fTimer->isActive() && !fList.empty())
        fTimer->start();
}

void TKelFMDelayed::Add(TKelFMProcedure lAProc, int lTime, int lCount, QObject *context)
{
    TKelFMProc p;
    // lTime is the period in ms, counted down in steps of Interval. For example, lTime 25 becomes
    // 15, then 5, then -5, so the call first runs on the third tick, about 30 ms later.
    p.fDel = p.fOrgDel = lTime;
    p.fBProc = std::move(lAProc);
    p.fContext = context;
    p.fHasContext = context != nullptr;
    p.fCount = lCount;
    runInThreadOf(this, [this, p = std::move(p)]() mutable {
        fList.push_back(std::move(p));
        ensureRunning();
    });
}

void TKelFMDelayed::Clear()
{
    runInThreadOf(this, [this] {
        fList.clear();
        ++fGeneration;
    });
}

void TKelFMDelayed::tick()
{
    fTimer->stop();
    // Walk from the last entry to the first; entries added during a call go to
    // the end and wait for the next tick.
    auto it = fList.end();
    const auto first = fList.begin();
    std::list<TKelFMProc> done;
    if (it != first) {
        // it moves to the previous entry before cur may be erased, so erasing cur never breaks the
        // walk. The call is copied out first because erase destroys the stored function.
        --it;
        for (;;) {
            const bool atFirst = it == fList.begin();
            auto cur = it;
            if (!atFirst)
                --it;
            cur->fDel -= Interval;
            if (cur->fDel <= 0) {
                TKelFMProcedure call = cur->fBProc;
                const bool skip = cur->fHasContext && !cur->fContext;
                // With fCount 3 the entry is rearmed after its first two runs and erased on the
                // third. A count of 0 or less falls below 1 on the first run, so that entry runs
                // once.
                if (--cur->fCount > 0)
                    cur->fDel = cur->fOrgDel;
                else
                    fList.erase(cur);
                if (call && !skip) {
                    const int gen = fGeneration;
                    try {
                        call();
                    } catch (...) {
                        // A failing call does not stop the others.
                    }
                    // A Clear made inside the call empties the list and leaves it pointing at
                    // freed nodes, so the walk must stop here.
                    if (gen != fGeneration)
                        break; // the list was emptied by the call
                }
            }
            if (atFirst)
                break;
        }
    }
    ensureRunning();
}

// ---------------------------------------------------------------------------

TOCallWithDelay::TOCallWithDelay(QObject *aOwner) : QObject(aOwner)
{
    throw Exception(QStringLiteral("Do not use default Create constructor."));
}

TOCallWithDelay::TOCallWithDelay(QObject *aOwner, TOCallWithDelay **aVarInstance, int aDelayMS, TKelFMProcedure aProc)
    : QObject(aOwner), fProc(std::move(aProc)), fVarInstance(aVarInstance), fGeneration(gCancelGeneration)
{
    if (!fProc)
        throw Exception(QStringLiteral("TOCallWithDelay: brak procedury do wywołania."));
    if (fVarInstance)
        *fVarInstance = this;
    fTimer = new QTimer(this);
    fTimer->setSingleShot(true);
    fTimer->setTimerType(Qt::PreciseTimer);
    fTimer->setInterval(std::max(1, aDelayMS));
    QObject::connect(fTimer, &QTimer::timeout, this, [this] { finish(); });
    fTimer->start();
}

TOCallWithDelay *TOCallWithDelay::Create(QObject *aOwner, int aDelayMS, TKelFMProcedure aProc)
{
    gCancel = false;
    return new TOCallWithDelay(aOwner, nullptr, aDelayMS, std::move(aProc));
}

TOCallWithDelay::~TOCallWithDelay()
{
    if (fVarInstance && *fVarInstance == this)
        *fVarInstance = nullptr;
}

void TOCallWithDelay::finish()
{
    // The timer pointer is nulled before the call so Pending reads false while the procedure runs.
    // A cancelled call still ends here and deletes itself.
    if (fTimer && !gCancel && fGeneration == gCancelGeneration) {
        fTimer = nullptr;
        TKelFMProcedure p = std::move(fProc);
        try {
            p();
        } catch (...) {
        }
    }
    fTimer = nullptr;
    deleteLater();
}

// ---------------------------------------------------------------------------

void RunDelayed(TKelFMProcedure P, int sTime, int lCount, QObject *lOwner)
{
    TKelFMDelayed *d = TKelFMDelayed::Instance();
    if (!d || !P)
        return;
    if (lCount != 1) {
        d->Add(std::move(P), sTime, lCount, lOwner);
        return;
    }
    // The owner both parents the call and chooses its thread. The guard drops the call if the
    // owner is destroyed before the queued creation runs.
    QObject *owner = lOwner ? lOwner : d;
    gCancel = false;
    QPointer<QObject> guard(owner);
    runInThreadOf(owner, [guard, owner, sTime, P = std::move(P)]() mutable {
        if (guard)
            new TOCallWithDelay(owner, nullptr, sTime, std::move(P));
    });
}

void ClearProcedureList()
{
    gCancel = true;
    ++gCancelGeneration;
    if (TKelFMDelayed *d = TKelFMDelayed::Instance())
        d->Clear();
}

// Q_COREAPP_STARTUP_FUNCTION runs these once the QCoreApplication exists, and the post routine
// shuts the process-wide object down when the application is destroyed.
static void startDelayed() { TKelFMDelayed::Startup(); }
static void stopDelayed() { TKelFMDelayed::Shutdown(); }
static void registerStop() { qAddPostRoutine(stopDelayed); }
Q_COREAPP_STARTUP_FUNCTION(startDelayed)
Q_COREAPP_STARTUP_FUNCTION(registerStop)

} // namespace vkp
