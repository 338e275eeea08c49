#pragma once
// Internal to the script host: small helpers shared by the binding files.
#include "scripting/host/kelvclinterpreter.h"

#include <QTimer>

#include <list>

namespace vkp {
class TKelDatabase;
class TKelTable;
}

namespace vkp::scripthost {

using script::Args;
using script::Engine;
using script::Object;
using script::Value;

inline QString S(const Value &v) { return v.toString(); }
inline Value nil() { return Value(static_cast<Object *>(nullptr)); }

// The object of class T behind a script value, or null.
template <class T>
T *as(const Value &v)
{
    Object *o = v.obj();
    return o ? dynamic_cast<T *>(o) : nullptr;
}

// A registry object of the scripts (TRegistry); "SetRootKey" changes its root.
class TRegistryObject : public Object {
public:
    using Object::Object;
    QString RootKey = QStringLiteral("HKEY_CURRENT_USER");
    QString CurrentPath; // the open key, without a leading separator
    bool Open = false;
};

// The service's queue database as a script object (not owned).
Value WrapServiceDatabase(TKelVCLInterpreter &H, TKelDatabase *lDB);

// The query result behind a script TKelTable, or null.
TKelTable *TableOf(const Value &lTable);
// TKelFMUniItem, TKelFMDictionary and TKelFMDataTable (lib_containers.cpp).
void RegisterContainers(TKelVCLInterpreter &H);
// A new script TKelFMDictionary holding the pairs in order.
Value NewDictionary(Engine &en, const QList<QPair<QString, QString>> &lPairs);

// One class function of TKelFMUtils.
struct TUtilFn {
    const char *name;
    int minArgs, maxArgs;
    script::MethodFn fn;
    std::uint32_t byRef = 0; // bit n: argument n is a var/out argument
};
void AddUtilFunctions(script::ClassBuilder &c, const std::vector<TUtilFn> &lTable);
// The TKelFMUtils functions that fill or read script string lists and those
// that reach the host (lib_fmutils.cpp).
void RegisterUtilsHost(TKelVCLInterpreter &H, script::ClassBuilder &c);
// The lines of a script TStringList; EConvertError when L is not one.
QStringList StringListLines(Engine &en, const Value &L);

// The delayed calls of one host's scripts (TKelFMUtils.RunDelayed): a routine
// run after a delay, a number of times. Their timers belong to the host's
// thread, so the routines run there, from its event loop; the host clears
// them before its engine goes.
class TDelayedCalls {
public:
    explicit TDelayedCalls(TKelVCLInterpreter &H) : fHost(H) {}
    ~TDelayedCalls();
    TDelayedCalls(const TDelayedCalls &) = delete;
    TDelayedCalls &operator=(const TDelayedCalls &) = delete;
    // lRoutine runs every lTime ms (at least 1), lCount times (once for 1 or less).
    void Add(const Value &lRoutine, int lTime, int lCount);
    // The pending calls never run.
    void Clear();
    int Count() const { return int(fCalls.size()); }

private:
    struct TCall {
        Value Routine;
        int Count = 1;
        QTimer *Timer = nullptr;
    };
    static void drop(TCall &c);
    void Fire(TCall *c);
    TKelVCLInterpreter &fHost;
    std::list<TCall> fCalls;
};

} // namespace vkp::scripthost
