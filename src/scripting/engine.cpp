/*
 * Registers the host's classes, constants and functions in a shared Runtime, loads units, compiles
 * them into one Program and runs it. Classes keep their own members in a per-class table and
 * resolve names by walking up the parent chain. Each name is a builtin Symbol keyed by its
 * lower-case name, and compiled code links to these symbols. compile() must succeed before run(),
 * call() or the global accessors find anything, and run() compiles first when needed. Every entry
 * from the host goes through TopLevel, which clears the stop flag only when no script is already
 * running.
 */
#include "scripting/engine.h"

#include "scripting/compiler.h"
#include "scripting/nodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>

namespace vkp::script {

// ------------------------------------------------------------ errors

QString ScriptError::toString() const {
  // The position prefix is added only when a line is known; an empty unit name prints as "script",
  // e.g. "script(12:5): message".
  QString where;
  if (line > 0) where = QStringLiteral("%1(%2:%3): ").arg(unitName.isEmpty() ? QStringLiteral("script") : unitName).arg(line).arg(col);
  return where + message;
}

const char* ScriptError::what() const noexcept {
  // The text is stored in a mutable member so the returned pointer stays valid until the next call
  // to what() or the error's destruction.
  whatText = toString().toStdString();
  return whatText.c_str();
}

// ------------------------------------------------------------ classes

bool ClassInfo::inheritsFrom(const ClassInfo* other) const {
  // The walk starts at this class, so a class counts as inheriting from itself.
  for (const ClassInfo* c = this; c; c = c->parent)
    if (c == other) return true;
  return false;
}

// Own members are searched before the parents', so a member redeclared in a descendant hides the
// inherited one; the caller must pass a lower-case name.
const Member* ClassInfo::find(const QString& lowerName) const {
  for (const ClassInfo* c = this; c; c = c->parent) {
    auto it = c->members.find(lowerName);
    if (it != c->members.end()) return it.value();
  }
  return nullptr;
}

// Returns the default property of the nearest class in the chain that declares one.
const Member* ClassInfo::defaultProp() const {
  for (const ClassInfo* c = this; c; c = c->parent)
    if (c->defaultProperty) return c->defaultProperty;
  return nullptr;
}

Member& ClassBuilder::add(const QString& name, Member::Kind kind) {
  // Each Member is stored in a deque, so earlier members keep their addresses when one is added;
  // the hash and defaultProperty hold those addresses. Adding a name twice makes the hash point at
  // the newer member.
  Member& m = cls_->storage.emplace_back();
  m.name = name;
  m.kind = kind;
  m.owner = cls_;
  cls_->members.insert(name.toLower(), &m);
  return m;
}

ClassBuilder& ClassBuilder::constructor(CtorFn fn, int minArgs, int maxArgs, const QString& name) {
  Member& m = add(name, Member::Constructor);
  m.ctor = std::move(fn);
  m.minArgs = minArgs;
  m.maxArgs = maxArgs;
  return *this;
}

ClassBuilder& ClassBuilder::method(const QString& name, MethodFn fn, int minArgs, int maxArgs, uint32_t byRefMask) {
  Member& m = add(name, Member::Method);
  m.method = std::move(fn);
  m.minArgs = minArgs;
  m.maxArgs = maxArgs;
  m.byRefMask = byRefMask;
  return *this;
}

ClassBuilder& ClassBuilder::classMethod(const QString& name, MethodFn fn, int minArgs, int maxArgs) {
  Member& m = add(name, Member::ClassMethod);
  m.method = std::move(fn);
  m.minArgs = minArgs;
  m.maxArgs = maxArgs;
  return *this;
}

ClassBuilder& ClassBuilder::property(const QString& name, GetterFn get, SetterFn set) {
  Member& m = add(name, Member::Property);
  m.get = std::move(get);
  m.set = std::move(set);
  return *this;
}

ClassBuilder& ClassBuilder::indexedProperty(const QString& name, IndexedGetterFn get, IndexedSetterFn set, bool isDefault,
                                            int indexCount) {
  Member& m = add(name, Member::IndexedProperty);
  m.iget = std::move(get);
  m.iset = std::move(set);
  // The index count goes in both bounds, so an indexed access must give exactly that many indices.
  m.minArgs = indexCount;
  m.maxArgs = indexCount;
  // A later default property replaces an earlier one of the same class.
  if (isDefault) cls_->defaultProperty = &m;
  return *this;
}

ClassBuilder& ClassBuilder::event(const QString& name) {
  Member& m = add(name, Member::Event);
  // registerClass seeds eventCount with the parent's count, so indices continue across the chain:
  // with two inherited events, the first own event gets index 2.
  m.eventIndex = cls_->eventCount++;
  return *this;
}

// ------------------------------------------------------------ host

void ScriptHost::writeOutput(const QString& text) {
  output += text;
  // Past kMaxOutput, the oldest text is cut so that kMaxOutput/2 characters remain: at 4 Mi + 10
  // characters, 2 Mi + 10 are removed.
  if (output.size() > kMaxOutput) output.remove(0, output.size() - kMaxOutput / 2);  // keep the recent half
}
void ScriptHost::showMessage(const QString& text) { log(QStringLiteral("ShowMessage: ") + text); }
int ScriptHost::messageDlg(const QString& text, int, int buttons) {
  log(QStringLiteral("MessageDlg: ") + text);
  // mbYes=1, mbNo=2, mbOK=4, mbCancel=8; answers mrOk=1, mrCancel=2, mrYes=6, mrNo=7
  if (buttons & 4) return 1;
  if (buttons & 1) return 6;
  if (buttons & 8) return 2;
  if (buttons & 2) return 7;
  return 1;
}
bool ScriptHost::inputQuery(const QString& caption, const QString& prompt, QString& value) {
  // The headless host leaves the value as it is and answers as if the user had accepted it.
  log(QStringLiteral("InputQuery: %1 / %2 -> %3").arg(caption, prompt, value));
  return true;
}
void ScriptHost::log(const QString& line) {
  logLines << line;
  // The oldest half is dropped: at 2001 lines, 1000 are removed and 1001 remain.
  if (logLines.size() > kMaxLogLines) logLines.erase(logLines.begin(), logLines.begin() + kMaxLogLines / 2);
}

// ------------------------------------------------------------ engine

Engine::Engine() : defaultHost_(std::make_unique<ScriptHost>()), host_(defaultHost_.get()), rt_(std::make_unique<Runtime>()) {
  rt_->engine = this;
  // Several spellings map to one kind; each name is lower-case because lookups lower-case the name
  // first.
  static const std::pair<const char*, TK> types[] = {
      {"variant", TK::Variant},     {"olevariant", TK::Variant},  {"integer", TK::Integer},   {"longint", TK::Integer},
      {"int64", TK::Int64},         {"uint64", TK::Int64},        {"nativeint", TK::Int64},   {"byte", TK::Byte},
      {"word", TK::Word},           {"cardinal", TK::Cardinal},   {"longword", TK::Cardinal}, {"dword", TK::Cardinal},
      {"smallint", TK::SmallInt},   {"shortint", TK::ShortInt},   {"double", TK::Double},     {"real", TK::Double},
      {"single", TK::Double},       {"extended", TK::Double},     {"currency", TK::Currency}, {"boolean", TK::Boolean},
      {"bool", TK::Boolean},        {"char", TK::Char},           {"widechar", TK::Char},     {"ansichar", TK::Char},
      {"string", TK::String},       {"ansistring", TK::String},   {"widestring", TK::String}, {"unicodestring", TK::String},
      {"shortstring", TK::String},  {"tdatetime", TK::DateTime},  {"tdate", TK::DateTime},    {"ttime", TK::DateTime},
      {"tobject", TK::Object},      {"pointer", TK::Variant},     {"textfile", TK::Object},   {"text", TK::Object},
      {"tnotifyevent", TK::Routine}, {"long", TK::Integer},       {"short", TK::SmallInt},    {"date", TK::DateTime},
  };
  // One TypeDesc is made for each kind value from 0 up to Routine, and kindTypes is indexed by
  // int(kind).
  for (int k = 0; k <= int(TK::Routine); k++) {
    TypeDesc& td = rt_->builtinTypes.emplace_back();
    td.kind = TK(k);
    rt_->kindTypes[k] = &td;
  }
  // Each name becomes both a type name and a builtin Type symbol that points at the shared
  // TypeDesc of its kind.
  for (auto& [name, kind] : types) {
    QString n = QString::fromLatin1(name);
    rt_->typeNames.insert(n, rt_->kindTypes[int(kind)]);
    Symbol& s = rt_->builtinStore.emplace_back();
    s.kind = Symbol::Type;
    s.name = n;
    s.type = rt_->kindTypes[int(kind)];
    rt_->builtins.insert(n, &s);
  }
  // These names are accepted in uses clauses without loading anything.
  for (const char* lib : {"system", "sysutils", "classes", "math", "strutils", "dateutils", "variants", "windows",
                          "messages", "dialogs", "forms", "controls", "graphics", "stdctrls", "extctrls", "comctrls",
                          "menus", "buttons", "registry", "inifiles", "shellapi", "types", "fileutil", "contnrs"})
    rt_->libraryNames.insert(QString::fromLatin1(lib));
  registerStandardLibrary();
}

Engine::~Engine() {
  // Globals may hold objects whose release calls back into the engine.
  rt_->prog.reset();
}

// A null host switches back to the headless default, so host_ is never null.
void Engine::setHost(ScriptHost* host) { host_ = host ? host : defaultHost_.get(); }
ScriptHost& Engine::host() { return *host_; }

// An existing symbol of the same lower-case name is reused, and every field is cleared. A
// redefinition therefore replaces the old kind and value fully, and the new spelling is kept for
// messages.
static Symbol* builtinSymbol(Runtime& rt, const QString& name) {
  QString low = name.toLower();
  Symbol* s = rt.builtins.value(low);
  if (!s) {
    s = &rt.builtinStore.emplace_back();
    rt.builtins.insert(low, s);
  }
  s->name = name;
  s->routine = nullptr;
  s->func = nullptr;
  s->cls = nullptr;
  s->type = nullptr;
  s->value = Value();
  return s;
}

void Engine::defineConstant(const QString& name, const Value& v) {
  Symbol* s = builtinSymbol(*rt_, name);
  s->kind = Symbol::Const;
  s->value = v;
}

void Engine::defineObject(const QString& name, Object* obj) {
  Symbol* s = builtinSymbol(*rt_, name);
  s->kind = Symbol::Const;
  s->value = Value(obj);
}

void Engine::defineFunction(const QString& name, HostFn fn, int minArgs, int maxArgs, uint32_t byRefMask) {
  HostFunction& f = rt_->funcs.emplace_back();
  f.name = name;
  f.fn = std::move(fn);
  f.minArgs = minArgs;
  f.maxArgs = maxArgs;
  f.byRef = byRefMask;
  Symbol* s = builtinSymbol(*rt_, name);
  s->kind = Symbol::HostFunc;
  s->func = &f;
}

ClassBuilder Engine::registerClass(const QString& name, const QString& parentName) {
  QString low = name.toLower();
  ClassInfo* c = rt_->classMap.value(low);
  if (!c) {
    c = &rt_->classes.emplace_back();
    rt_->classMap.insert(low, c);
  }
  c->name = name;
  // An empty parent means TObject, except for TObject itself. The parent must already be
  // registered, or the class gets no parent; e.g. registerClass("TFoo") gets tobject as parent.
  QString p = parentName.isEmpty() && low != QLatin1String("tobject") ? QStringLiteral("tobject") : parentName.toLower();
  c->parent = p.isEmpty() ? nullptr : rt_->classMap.value(p);
  // Re-registering a class resets its event count to the parent's.
  c->eventCount = c->parent ? c->parent->eventCount : 0;
  Symbol* s = builtinSymbol(*rt_, name);
  s->kind = Symbol::Class;
  s->cls = c;
  return ClassBuilder(*this, c);
}

const ClassInfo* Engine::findClass(const QString& name) const { return rt_->classMap.value(name.toLower()); }

void Engine::addLibraryName(const QString& name) { rt_->libraryNames.insert(name.toLower()); }

void Engine::setLibraryHandler(std::function<bool(Engine&, const QString&)> handler) { libraryHandler_ = std::move(handler); }

void Engine::setUnitSearchPath(const QStringList& folders) { unitPath_ = folders; }

// Resolution order: known library names, units already loaded (by name or by file base name), the
// library handler, then files in the search path.
bool Engine::resolveUses(const QString& name) {
  QString low = name.toLower();
  if (rt_->libraryNames.contains(low)) return true;
  for (auto& s : rt_->sources)
    if (s.name.toLower() == low || QFileInfo(s.name).completeBaseName().toLower() == low) return true;
  if (libraryHandler_ && libraryHandler_(*this, name)) {
    // A name the handler accepted is remembered, so a later uses clause for it does not call the
    // handler again.
    rt_->libraryNames.insert(low);
    return true;
  }
  // A unit name is a plain identifier (dots allowed), never a path.
  for (QChar c : name)
    if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.'))) return false;
  // Folders are tried in order and, within each folder, the extensions .pas, .psc and .vbs in that
  // order; the first file that opens is taken.
  for (const QString& dir : unitPath_) {
    for (const char* ext : {".pas", ".psc", ".vbs"}) {
      QFile f(QDir(dir).filePath(name + QLatin1String(ext)));
      if (!f.open(QIODevice::ReadOnly)) continue;
      QByteArray raw = f.readAll();
      // A UTF-8 byte order mark is stripped before decoding.
      if (raw.startsWith("\xEF\xBB\xBF")) raw.remove(0, 3);
      UnitSource u;
      u.name = name;
      u.text = QString::fromUtf8(raw);
      u.lang = QLatin1String(ext) == QLatin1String(".vbs") ? Language::Basic : Language::Pascal;
      // The new unit is appended to sources, and compile()'s loop reaches it because that loop
      // reads the size on each pass.
      rt_->sources.push_back(u);
      return true;
    }
  }
  return false;
}

bool Engine::readIncludeFile(const QString& name, QString& text) const {
  if (name.isEmpty() || name.split(QRegularExpression(QStringLiteral("[/\\\\]"))).contains(QStringLiteral(".."))) return false;
  QStringList candidates;
  // An absolute name is tried alone; a relative name is tried in each search folder in turn.
  if (QDir::isAbsolutePath(name)) candidates << name;
  else
    for (const QString& dir : unitPath_) candidates << QDir(dir).filePath(name);
  for (const QString& path : candidates) {
    QFile f(path);
    // Directories and files that will not open are skipped.
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) continue;
    QByteArray raw = f.readAll();
    if (raw.startsWith("\xEF\xBB\xBF")) raw.remove(0, 3);
    text = QString::fromUtf8(raw);
    return true;
  }
  return false;
}

void Engine::clear() {
  rt_->replaceProgram(nullptr);
  rt_->sources.clear();
  compiled_ = false;
}

void Engine::addUnit(const QString& source, Language lang, const QString& unitName) {
  UnitSource u;
  // An unnamed unit is numbered by its position: the third unit added becomes "Unit3".
  u.name = unitName.isEmpty() ? QStringLiteral("Unit%1").arg(rt_->sources.size() + 1) : unitName;
  u.text = source;
  u.lang = lang;
  rt_->sources.push_back(u);
  compiled_ = false;
}

int Engine::unitCount() const { return int(rt_->sources.size()); }

bool Engine::compile() {
  compiled_ = false;
  lastError_ = ScriptError();
  // The new Program is built on the side and installed only on success, so a failed compile leaves
  // the earlier program in place but marks the engine uncompiled.
  auto prog = std::make_unique<Program>();
  std::vector<NameRef*> pending;
  try {
    // Units named in uses clauses may be appended while compiling.
    for (size_t u = 0; u < rt_->sources.size(); u++) {
      // unitScopes is resized before and after each unit, since compiling a uses clause can append
      // further units to sources.
      prog->unitScopes.resize(rt_->sources.size());
      Compiler c(*rt_, *prog, int(u), pending);
      UnitSource src = rt_->sources[u];
      c.compile(src);
      prog->unitScopes.resize(rt_->sources.size());
    }
    // Link: names of later units, routines declared further on, the library.
    for (NameRef* n : pending) {
      // Names already bound to a real symbol during compilation are skipped.
      if (n->sym && n->sym->kind != Symbol::Unresolved) continue;
      // Lookup order: the unit's own scope, then program globals, then builtins; a unit's names
      // hide globals, and globals hide library names.
      Symbol* s = prog->unitScopes[size_t(n->unit)].value(n->name);
      if (!s) s = prog->globals.value(n->name);
      if (!s) s = rt_->builtins.value(n->name);
      // An optional name that is found nowhere is bound to one shared symbol of kind Unresolved.
      if (!s && n->optional) {
        static Symbol unresolved;  // never written: kind stays Unresolved
        n->sym = &unresolved;
        continue;
      }
      if (!s) {
        ScriptError e(QStringLiteral("ECompileError"), QStringLiteral("Undeclared identifier: '%1'").arg(n->name));
        e.compileError = true;
        annotate(e, n, *rt_);
        throw e;
      }
      n->sym = s;
    }
    for (auto& r : prog->routines) {
      // Per-routine call data is derived only after linking, once every parameter and local type
      // is known.
      r.minArgCount = r.minArgs();
      r.simpleArgs = true;
      r.paramTypes.clear();
      for (auto& p : r.params) {
        r.paramTypes.push_back(p.type);
        // A routine has simple arguments only if no parameter is by reference, has a default value
        // or lacks a type.
        if (p.byRef || p.defVal || !p.type) r.simpleArgs = false;
      }
      r.scalarInits.clear();
      r.heapInits.clear();
      for (auto& [slot, type] : r.inits) {
        // Arrays and records go to heapInits; every other slot gets its default value computed
        // once here.
        if (type->kind == TK::StaticArray || type->kind == TK::DynArray || type->kind == TK::Record) r.heapInits.emplace_back(slot, type);
        else r.scalarInits.emplace_back(slot, defaultValue(type));
      }
      // A routine still without a body after all units are compiled was declared forward and never
      // defined.
      if (!r.body) {
        ScriptError e(QStringLiteral("ECompileError"), QStringLiteral("Unsatisfied forward declaration: '%1'").arg(r.name));
        e.compileError = true;
        e.line = r.line;
        e.col = r.col;
        e.unitName = rt_->sources[size_t(r.unit)].name;
        throw e;
      }
    }
  } catch (ScriptError& e) {
    // Any error raised while compiling, from any unit, is marked as a compile error.
    e.compileError = true;
    lastError_ = e;
    return false;
  } catch (std::bad_alloc&) {
    lastError_ = ScriptError(QStringLiteral("ECompileError"), QStringLiteral("Out of memory while compiling"));
    lastError_.compileError = true;
    return false;
  }
  rt_->replaceProgram(std::move(prog));
  compiled_ = true;
  return true;
}

namespace {
// Outer is true only when no script routine is running. Only then is the stop flag cleared on
// entry and the retired list emptied on exit, so nested calls leave both alone.
struct TopLevel {  // resets the stop flag when the host enters the engine
  Engine& e;
  Runtime& rt;
  bool outer;
  TopLevel(Engine& en, Runtime& r, std::atomic<bool>& stop) : e(en), rt(r), outer(r.depth == 0) {
    if (outer) stop.store(false);
  }
  ~TopLevel() {
    if (outer) rt.retired.clear();
  }
};
}  // namespace

bool Engine::run() {
  lastError_ = ScriptError();
  // Compiles lazily when units changed or were never compiled.
  if (!compiled_ && !compile()) return false;
  TopLevel top(*this, *rt_, stop_);
  try {
    // The main blocks of the units run in order, each without arguments.
    for (RoutineDef* m : rt_->prog->mains) rt_->invokeValues(m, nullptr, 0);
  } catch (ScriptHalt&) {
    return true;
  } catch (ScriptError& e) {
    lastError_ = e;
    return false;
  } catch (ScriptStopped&) {
    lastError_ = ScriptError(QStringLiteral("EScriptStopped"), QStringLiteral("Script stopped"));
    return false;
  } catch (std::bad_alloc&) {
    lastError_ = ScriptError(QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory"));
    return false;
  }
  return true;
}

// Finds only routines among the program globals; before any successful compile there is no
// program, so it returns null.
static Symbol* findRoutine(Runtime& rt, const QString& name) {
  if (!rt.prog) return nullptr;
  Symbol* s = rt.prog->globals.value(name.toLower());
  return s && s->kind == Symbol::Routine ? s : nullptr;
}

bool Engine::functionExists(const QString& name) const { return findRoutine(*rt_, name) != nullptr; }

// Script routines are looked up first; a host function of the same name is used only when no
// script routine exists.
Value Engine::call(const QString& name, std::vector<Value> args) {
  Symbol* s = findRoutine(*rt_, name);
  if (!s) {
    Symbol* b = rt_->builtins.value(name.toLower());
    if (!b || b->kind != Symbol::HostFunc)
      throw ScriptError(QStringLiteral("EScriptError"), QStringLiteral("Routine not found: %1").arg(name));
    const HostFunction* f = b->func;
    const int n = int(args.size());
    // A negative maxArgs means no upper limit: minArgs 1 with maxArgs -1 accepts one or more
    // arguments.
    if (n < f->minArgs || (f->maxArgs >= 0 && n > f->maxArgs))
      throw ScriptError(QStringLiteral("EScriptError"),
                        QStringLiteral("Wrong number of arguments for %1: %2 given").arg(f->name).arg(n));
    // guarded runs with haltIsError false, so Halt here returns Null.
    return guarded([&] { return f->fn(*this, Args(args.data(), args.size())); });
  }
  return guarded([&] { return rt_->invokeValues(s->routine, args.data(), int(args.size())); });
}

// Runs host-entered work and turns everything a script can throw into a
// ScriptError or a value, so no engine-internal exception reaches the host:
// Halt ends a routine called by name early with Null and ends an event
// handler with EScriptHalt; a stop becomes EScriptStopped.
Value Engine::guarded(const std::function<Value()>& work, bool haltIsError) {
  TopLevel top(*this, *rt_, stop_);
  try {
    return work();
  } catch (ScriptHalt&) {
    if (!top.outer) throw;  // inside a running script Halt ends the whole script
    if (haltIsError) throw ScriptError(QStringLiteral("EScriptHalt"), QStringLiteral("Script halted"));
    return Value::null();
  } catch (ScriptStopped&) {
    if (!top.outer) throw;
    throw ScriptError(QStringLiteral("EScriptStopped"), QStringLiteral("Script stopped"));
  } catch (ScriptError&) {
    // ScriptError derives from std::exception, so it is rethrown here unchanged before the generic
    // handler below can wrap it.
    throw;
  } catch (std::bad_alloc&) {
    throw ScriptError(QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory"));
  } catch (std::exception& e) {
    throw ScriptError(QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()));
  }
}

Value Engine::routineValue(const QString& name) const {
  Symbol* s = findRoutine(*rt_, name);
  return s ? Value::routine(s->routine) : Value::null();
}

// Finds only variables among the program globals, and only after a successful compile.
static Symbol* findVar(Runtime& rt, const QString& name) {
  if (!rt.prog) return nullptr;
  Symbol* s = rt.prog->globals.value(name.toLower());
  return s && s->kind == Symbol::Var ? s : nullptr;
}

bool Engine::getGlobal(const QString& name, Value& out) const {
  Symbol* s = findVar(*rt_, name);
  if (!s) return false;
  out = s->value;
  return true;
}

bool Engine::setGlobal(const QString& name, const Value& v) {
  Symbol* s = findVar(*rt_, name);
  if (!s) return false;
  // The value is converted to the variable's declared type before it is stored.
  Value x = v;
  coerceInPlace(x, s->type);
  s->value = std::move(x);
  return true;
}

Value Engine::callRoutine(const Value& routine, std::vector<Value> args) {
  // Accepts a bound method or a plain routine; any other value returns Null without calling
  // anything. Halt in the handler becomes EScriptHalt when the host made the call.
  if (isBoundMethod(routine))
    return guarded([&] { return callBoundMethod(*rt_, routine, args.data(), int(args.size())); }, true);
  if (routine.t != VT::Routine) return Value::null();
  return guarded([&] { return rt_->invokeValues(routine.rt, args.data(), int(args.size())); }, true);
}

Value Engine::fireEvent(Object* obj, const QString& eventName, std::vector<Value> args) {
  // A null object, an unknown name, a member that is not an event, or an unassigned handler each
  // return Null.
  if (!obj) return Value::null();
  const Member* m = obj->classInfo->find(eventName.toLower());
  if (!m || m->kind != Member::Event) return Value::null();
  Value h = obj->handler(m);
  if (h.t != VT::Routine && !isBoundMethod(h)) return Value::null();
  return callRoutine(h, std::move(args));
}

// Only sets the atomic flag; the running script checks it at its next step.
void Engine::stop() { stop_.store(true); }

// Always throws, so the host callable that calls it does not return normally.
void Engine::raise(const QString& className, const QString& message) {
  ScriptError e(className, message);
  throw e;
}

}  // namespace vkp::script
