// TKelFMUtils for scripts, second half: the functions that read or fill a
// script's string lists (splitting, look-ups, text files), the small number
// functions, and those that reach the host: the registry reads on the
// configuration store, the desktop's "open" action and the folder picker
// (through the window), and the delayed calls of the script.
#include "foundation/utils/configstore.h"
#include "foundation/utils/keldates.h"
#include "foundation/utils/kelfmutils.h"
#include "foundation/utils/kelsystem.h"
#include "foundation/utils/keltextfiles.h"
#include "scripting/host/hostobjects.h"
#include "scripting/nodes.h"
#include "service/homeservice.h"

namespace vkp::scripthost {

namespace {

const script::ClassInfo *stringListClass(Engine &en, const Value &v)
{
    Object *o = v.obj();
    const script::ClassInfo *sl = en.findClass(QStringLiteral("TStringList"));
    if (!o || !sl || !o->classInfo->inheritsFrom(sl))
        en.raise(QStringLiteral("EConvertError"), QStringLiteral("TStringList expected"));
    return o->classInfo;
}

Value member(Engine &en, const Value &list, const char *name, std::vector<Value> args = {})
{
    Object *o = list.obj();
    const script::Member *m = o->classInfo->find(QString::fromLatin1(name));
    if (m->kind == script::Member::Property)
        return m->get(en, o);
    if (m->kind == script::Member::IndexedProperty)
        return m->iget(en, o, Args(args.data(), args.size()));
    return m->method(en, o, Args(args.data(), args.size()));
}

void appendLines(Engine &en, const Value &L, const QStringList &lines)
{
    stringListClass(en, L);
    for (const QString &line : lines)
        member(en, L, "add", {Value(line)});
}

void clearList(Engine &en, const Value &L)
{
    stringListClass(en, L);
    member(en, L, "clear");
}

// The registry object's open key as the configuration store and the value's
// full name; false when no key is open or there is no store.
bool registryValue(TKelVCLInterpreter &H, const Value &lReg, const Value &lName, IConfigStore *&lStore, QString &lFull)
{
    auto *r = as<TRegistryObject>(lReg);
    lStore = H.Home() ? H.Home()->ConfigStore() : nullptr;
    if (!r || !r->Open || !lStore)
        return false;
    lFull = r->CurrentPath.isEmpty() ? S(lName) : r->CurrentPath + QLatin1Char('/') + S(lName);
    return true;
}

} // namespace

// ------------------------------------------------------------ delayed calls

TDelayedCalls::~TDelayedCalls() { Clear(); }

void TDelayedCalls::Add(const Value &lRoutine, int lTime, int lCount)
{
    fCalls.push_back(TCall{lRoutine, lCount, new QTimer()});
    TCall *c = &fCalls.back();
    c->Timer->setInterval(std::max(1, lTime));
    QObject::connect(c->Timer, &QTimer::timeout, c->Timer, [this, c] { Fire(c); });
    c->Timer->start();
}

void TDelayedCalls::Clear()
{
    for (TCall &c : fCalls)
        drop(c);
    fCalls.clear();
}

void TDelayedCalls::drop(TCall &c)
{
    if (!c.Timer)
        return;
    c.Timer->stop();
    QObject::disconnect(c.Timer, nullptr, nullptr, nullptr);
    c.Timer->deleteLater();
    c.Timer = nullptr;
}

void TDelayedCalls::Fire(TCall *c)
{
    Engine &en = fHost.Scripter();
    // While a script of this host runs (a modal form waits in its own event
    // loop) the call waits for the next tick: it is neither lost nor nested.
    if (en.runtime().depth > 0)
        return;
    const Value routine = c->Routine;
    if (--c->Count <= 0) {
        drop(*c);
        fCalls.remove_if([c](const TCall &x) { return &x == c; });
    }
    try {
        en.callRoutine(routine, {});
    } catch (const script::ScriptError &e) {
        // A failing call does not stop the others; it is logged.
        fHost.Logs(QStringLiteral("Skrypt: RunDelayed: ") + e.toString());
    }
}

void RegisterUtilsHost(TKelVCLInterpreter &H, script::ClassBuilder &c)
{
    auto lines = [](Engine &en, const Value &L) { return StringListLines(en, L); };
    const std::vector<TUtilFn> table = {
        // Amounts and numbers.
        {"CorrectDDS2S", 1, 2, [](Engine &, Object *, Args a) { return Value(CorrectDDS2S(S(a[0]), a.size() > 1 ? int(a[1].toInt()) : 0)); }},
        {"CleanDDInt", 1, 1, [](Engine &, Object *, Args a) { return Value(CleanDDInt(a[0].toDouble())); }},
        {"TestDDValue", 3, 4,
         [](Engine &, Object *, Args a) { return Value(TestDDValue(a[0].toDouble(), a[1].toDouble(), S(a[2]))); }},
        {"Random", 2, 2, [](Engine &, Object *, Args a) { return Value(int64_t(Random(int(a[0].toInt()), int(a[1].toInt())))); }},
        {"MinS", 2, 2, [](Engine &, Object *, Args a) { return Value(double(MinS(float(a[0].toDouble()), float(a[1].toDouble())))); }},
        {"MinL", 2, 2, [](Engine &, Object *, Args a) { return Value(int64_t(MinL(int(a[0].toInt()), int(a[1].toInt())))); }},
        {"MinD", 2, 2, [](Engine &, Object *, Args a) { return Value(MinD(a[0].toDouble(), a[1].toDouble())); }},
        {"BigInt", 3, 3, [](Engine &, Object *, Args a) { return Value(BigInt(S(a[0]), S(a[1]), S(a[2]))); }},
        // Splitting into script string lists: ExplodeStr(T, S, SP, AddEmpty) fills T;
        // the pair form ExplodeStr(T1, T2, S, SP1, SP2, LowerKey, ParamCudz,
        // TrimParamCudz) appends keys to T1 and values to T2.
        {"ExplodeStr", 4, 8, [](Engine &en, Object *, Args a) {
             if (a.size() == 4) {
                 QStringList T;
                 ExplodeStr(T, S(a[1]), S(a[2]), a[3].toBool());
                 clearList(en, a[0]);
                 appendLines(en, a[0], T);
                 return Value();
             }
             if (a.size() != 8)
                 en.raise(QStringLiteral("EConvertError"), QStringLiteral("ExplodeStr: 4 or 8 arguments expected"));
             stringListClass(en, a[0]);
             stringListClass(en, a[1]);
             QStringList T1, T2;
             ExplodeStr(T1, T2, S(a[2]), S(a[3]), S(a[4]), a[5].toBool(), a[6].toBool(), a[7].toBool());
             appendLines(en, a[0], T1);
             appendLines(en, a[1], T2);
             return Value();
         }},
        {"ExplodeStr1", 4, 4, [](Engine &en, Object *, Args a) {
             QStringList T;
             ExplodeStr1(T, S(a[1]), S(a[2]), a[3].toBool());
             clearList(en, a[0]);
             appendLines(en, a[0], T);
             return Value();
         }},
        {"ExplodeStrExt", 6, 6, [](Engine &en, Object *, Args a) {
             QStringList T;
             ExplodeStrExt(T, S(a[1]), S(a[2]), a[3].toBool(), S(a[4]), a[5].toBool());
             clearList(en, a[0]);
             appendLines(en, a[0], T);
             return Value();
         }},
        {"FindValueInL", 3, 3, [lines](Engine &en, Object *, Args a) {
             return a[1].isNil() ? Value(S(a[2])) : Value(FindValueInL(S(a[0]), lines(en, a[1]), S(a[2])));
         }},
        {"FindValueInLL", 4, 4, [lines](Engine &en, Object *, Args a) {
             if (a[1].isNil() || a[2].isNil())
                 return Value(S(a[3]));
             const QStringList L1 = lines(en, a[1]), L2 = lines(en, a[2]);
             return Value(FindValueInLL(S(a[0]), &L1, &L2, S(a[3])));
         }},
        // ClearStringList(L): frees the objects on L's lines, then clears L.
        {"ClearStringList", 1, 1, [](Engine &en, Object *, Args a) {
             if (a[0].isNil())
                 return Value();
             stringListClass(en, a[0]);
             const int64_t n = member(en, a[0], "count").toInt();
             for (int64_t i = 0; i < n; ++i) {
                 const Value o = member(en, a[0], "objects", {Value(i)});
                 if (o.obj())
                     en.freeObject(o.obj());
             }
             clearList(en, a[0]);
             return Value();
         }},
        {"ReplaceString1", 3, 3, [](Engine &, Object *, Args a) { return Value(ReplaceString1(S(a[0]), S(a[1]), S(a[2]))); }},
        {"StringToItem", 1, 1, [](Engine &, Object *, Args a) { return Value(StringToItem(S(a[0]))); }},
        {"ItemToString", 1, 1, [](Engine &, Object *, Args a) { return Value(ItemToString(S(a[0]))); }},
        {"URLExtractFilePath", 1, 1, [](Engine &, Object *, Args a) { return Value(URLExtractFilePath(S(a[0]))); }},
        {"URLExtractFileExt", 1, 1, [](Engine &, Object *, Args a) { return Value(URLExtractFileExt(S(a[0]))); }},
        // Dates.
        {"CFAbsoluteTimeToDateTimeStr", 1, 1, [](Engine &, Object *, Args a) { return Value(CFAbsoluteTimeToDateTimeStr(a[0].toDouble())); }},
        {"CFAbsoluteTimeToDateStr", 1, 1, [](Engine &, Object *, Args a) { return Value(CFAbsoluteTimeToDateStr(a[0].toDouble())); }},
        // LoadLinesFromFileExt(nFile, L, lPassword): L filled and returned; a
        // missing file, or a password, leaves L as it was.
        {"LoadLinesFromFileExt", 3, 3, [lines](Engine &en, Object *, Args a) {
             const QStringList before = lines(en, a[1]);
             QStringList after = before;
             LoadLinesFromFileExt(S(a[0]), after, S(a[2]));
             if (after != before) {
                 clearList(en, a[1]);
                 appendLines(en, a[1], after);
             }
             return a[1];
         }},
        // The system.
        {"setCursor", 1, 1, [](Engine &, Object *, Args a) { return Value(int64_t(setCursor(std::int16_t(a[0].toInt())))); }},
        {"Execute", 1, 1, [&H](Engine &, Object *, Args a) { H.Window().ShellOpen(S(a[0]), true); return Value(); }},
        {"Open", 1, 1, [&H](Engine &, Object *, Args a) { H.Window().ShellOpen(S(a[0]), false); return Value(); }},
        {"OpenURL", 1, 1, [&H](Engine &, Object *, Args a) { H.Window().ShellOpen(S(a[0]), false); return Value(); }},
        // SelectDirectory(Form, ATitle, var ADir): the folder picker of the window.
        {"SelectDirectory", 3, 3, [&H](Engine &, Object *, Args a) {
             QString dir = S(a[2]);
             const bool ok = H.Window().SelectDirectory(S(a[1]), dir);
             if (ok)
                 a[2] = Value(dir);
             return Value(ok);
         }, 0x4},
        {"ReadIntFromReg", 3, 3, [&H](Engine &, Object *, Args a) {
             IConfigStore *s;
             QString name;
             const int def = int(a[2].toInt());
             return Value(int64_t(registryValue(H, a[0], a[1], s, name) ? ReadIntFromReg(*s, name, def) : def));
         }},
        {"ReadBoolFromReg", 3, 3, [&H](Engine &, Object *, Args a) {
             IConfigStore *s;
             QString name;
             const bool def = a[2].toBool();
             return Value(registryValue(H, a[0], a[1], s, name) ? ReadBoolFromReg(*s, name, def) : def);
         }},
        {"ReadStringFromReg", 3, 3, [&H](Engine &, Object *, Args a) {
             IConfigStore *s;
             QString name;
             return Value(registryValue(H, a[0], a[1], s, name) ? ReadStringFromReg(*s, name, S(a[2])) : S(a[2]));
         }},
        // RunDelayed(P, sTime, lCount, lOwner): the routine P runs sTime ms
        // later on the host's thread, lCount times (every sTime ms); lOwner
        // takes no part. ClearProcedureList: the pending calls never run.
        {"RunDelayed", 2, 4, [&H](Engine &en, Object *, Args a) {
             if (a[0].t != script::VT::Routine && !script::isBoundMethod(a[0]))
                 en.raise(QStringLiteral("EConvertError"), QStringLiteral("RunDelayed: a procedure expected"));
             H.DelayedCalls().Add(a[0], int(a[1].toInt()), a.size() > 2 ? int(a[2].toInt()) : 1);
             return Value();
         }},
        {"ClearProcedureList", 0, 0, [&H](Engine &, Object *, Args) {
             H.DelayedCalls().Clear();
             return Value();
         }},
    };
    AddUtilFunctions(c, table);
}

QStringList StringListLines(Engine &en, const Value &L)
{
    stringListClass(en, L);
    QStringList r;
    const int64_t n = member(en, L, "count").toInt();
    for (int64_t i = 0; i < n; ++i)
        r << member(en, L, "strings", {Value(i)}).toString();
    return r;
}

void AddUtilFunctions(script::ClassBuilder &c, const std::vector<TUtilFn> &lTable)
{
    for (const TUtilFn &f : lTable) {
        const QString name = QString::fromLatin1(f.name);
        c.classMethod(name, f.fn, f.minArgs, f.maxArgs);
        if (f.byRef)
            c.info()->members.value(name.toLower())->byRefMask = f.byRef;
    }
}

} // namespace vkp::scripthost
