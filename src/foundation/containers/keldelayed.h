#pragma once
// Delayed calls on the core's event loop.
//
// - Repeated calls (TKelFMDelayed): one process-wide object with a 10 ms tick on
//   the event loop of the thread it lives in; each entry runs every `period` ms
//   `count` times (count <= 0: once). A failing call does not stop the others.
// - Single calls (TOCallWithDelay): one object per call, a child of its owner;
//   destroying the owner (or ClearProcedureList) before the time cancels it.
//
// TKelFMDelayed::Startup(loopObject) places the process-wide object in the
// thread of `loopObject` (the service core passes its own object); without it,
// a QCoreApplication starts it on the main thread. Calls made from other
// threads are handed over to that thread.
#include <QObject>
#include <QPointer>

#include <functional>
#include <list>
#include <memory>

class QTimer;

namespace vkp {

using TKelFMProcedure = std::function<void()>;

struct TKelFMProc {
    int fDel = 0;
    int fOrgDel = 0;
    TKelFMProcedure fBProc;
    QPointer<QObject> fContext; // the object whose method this is; gone -> not called
    bool fHasContext = false;
    int fCount = 0;
};

class TKelFMDelayed : public QObject {
public:
    static constexpr int Interval = 10;

    // Creates (or moves) the process-wide object into loopObject's thread
    // (nullptr: the application's main thread, else the calling thread).
    static void Startup(QObject *loopObject = nullptr);
    static void Shutdown();
    static TKelFMDelayed *Instance();

    void Add(TKelFMProcedure lAProc, int lTime, int lCount, QObject *context = nullptr);
    void Clear();
    int Count() const { return int(fList.size()); }

private:
    TKelFMDelayed();
    ~TKelFMDelayed() override;
    void tick();
    void ensureRunning();

    QTimer *fTimer;
    std::list<TKelFMProc> fList;
    int fGeneration = 0;
};

class TOCallWithDelay : public QObject {
public:
    // Schedules one call of aProc after aDelayMS (at least 1) on the event loop
    // of aOwner's thread; the object is aOwner's child. aVarInstance, when given,
    // holds this object while the call is pending and is cleared when it ends.
    TOCallWithDelay(QObject *aOwner, TOCallWithDelay **aVarInstance, int aDelayMS, TKelFMProcedure aProc);
    // The short forms also clear the cancel flag.
    static TOCallWithDelay *Create(QObject *aOwner, int aDelayMS, TKelFMProcedure aProc);
    static TOCallWithDelay *Create(QObject *aOwner, TKelFMProcedure aProc) { return Create(aOwner, 0, std::move(aProc)); }
    // Refused: a delayed call needs its procedure.
    explicit TOCallWithDelay(QObject *aOwner);
    ~TOCallWithDelay() override;

    bool Pending() const { return fTimer != nullptr; }

private:
    void finish();

    TKelFMProcedure fProc;
    QTimer *fTimer = nullptr;
    TOCallWithDelay **fVarInstance = nullptr;
    int fGeneration = 0;
};

// lCount = 1: one single call after sTime ms owned by lOwner (nullptr: the
// process-wide object); any other lCount: a repeated call. Nothing happens
// while the process-wide object does not exist.
void RunDelayed(TKelFMProcedure P, int sTime, int lCount, QObject *lOwner = nullptr);
// A method of an object: not called once the object is gone.
template <typename T>
void RunDelayed(T *obj, void (T::*method)(), int sTime, int lCount, QObject *lOwner = nullptr)
{
    QPointer<QObject> guard(obj);
    RunDelayed([guard, obj, method] { if (guard) (obj->*method)(); }, sTime, lCount, lOwner ? lOwner : obj);
}
// Cancels pending single calls and empties the repeated ones.
void ClearProcedureList();

} // namespace vkp
