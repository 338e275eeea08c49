// The script engine: compiles units written in the Pascal-like or the
// Basic-like script language into one tree and runs them. The host binds its
// own constants, objects, functions and classes through tables of callables.
#pragma once

#include "scripting/value.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vkp::script {

class Engine;
struct ScriptClass;
struct ScriptMember;
using Args = std::span<Value>;

enum class Language { Pascal, Basic };

// A compile or run-time error. Run-time errors raised by scripts carry the
// exception object; both kinds carry the unit name, line and column.
struct ScriptError : std::exception {
  QString message;
  QString className = QStringLiteral("Exception");
  QString unitName;
  int line = 0;
  int col = 0;
  bool compileError = false;
  Value exception;  // the script's exception object (run-time errors)

  ScriptError() = default;
  ScriptError(QString cls, QString msg) : message(std::move(msg)), className(std::move(cls)) {}
  QString toString() const;  // "Unit(12:5): message"
  const char* what() const noexcept override;

 private:
  mutable std::string whatText;
};

// Thrown through a running script when the host stops it; scripts cannot catch it.
struct ScriptStopped : std::exception {
  const char* what() const noexcept override { return "Script stopped"; }
};
// Halt: the script ends early, without an error.
struct ScriptHalt : ScriptStopped {};

using HostFn = std::function<Value(Engine&, Args)>;
using MethodFn = std::function<Value(Engine&, Object*, Args)>;
using GetterFn = std::function<Value(Engine&, Object*)>;
using SetterFn = std::function<void(Engine&, Object*, const Value&)>;
using IndexedGetterFn = std::function<Value(Engine&, Object*, Args)>;
using IndexedSetterFn = std::function<void(Engine&, Object*, Args, const Value&)>;
using CtorFn = std::function<Object*(Engine&, const ClassInfo*, Args)>;

struct Member {
  enum Kind { Method, Property, IndexedProperty, Event, Constructor, ClassMethod };
  QString name;
  Kind kind = Method;
  int minArgs = 0;
  int maxArgs = 0;
  uint32_t byRefMask = 0;  // bit n: argument n is a var argument (written back)
  MethodFn method;         // Method, ClassMethod (self is null)
  CtorFn ctor;             // Constructor
  GetterFn get;
  SetterFn set;
  IndexedGetterFn iget;
  IndexedSetterFn iset;
  int eventIndex = -1;
  const ClassInfo* owner = nullptr;
  const ScriptMember* script = nullptr;  // set for members declared by a script class
};

struct ClassInfo {
  QString name;
  const ClassInfo* parent = nullptr;
  QHash<QString, Member*> members;  // lower-case names, own members only
  std::deque<Member> storage;
  const Member* defaultProperty = nullptr;
  int eventCount = 0;  // including the parents'
  const ScriptClass* script = nullptr;  // set for classes declared by a script

  bool inheritsFrom(const ClassInfo* other) const;
  const Member* find(const QString& lowerName) const;
  const Member* defaultProp() const;
};

// Base of every object a script can hold. Host classes derive from it (or
// wrap their own objects in a subclass). Lifetime is by reference count;
// Free only marks the object freed and lets it release its resources.
class Object : public HeapObj {
 public:
  explicit Object(const ClassInfo* c) : classInfo(c) {}
  const ClassInfo* classInfo;
  bool freed = false;
  bool destroying = false;  // a script destructor runs
  std::vector<Value> eventHandlers;
  std::vector<Value> fields;  // fields declared by script classes (the ancestors' first)
  virtual void release() {}  // called once by Free
  // A script class deriving from this class ran an inherited host constructor:
  // take over the state that constructor built in `built` (a fresh object).
  virtual void adopt(Object& built) { (void)built; }
  ~Object() override { unlinkLive(); }

  Value handler(const Member* event) const;

  // Objects of script classes are listed by the program that declared their
  // class, so that the program can let go of those that outlive it.
  void linkLive(Object** head) {
    unlinkLive();
    liveNext_ = *head;
    if (liveNext_) liveNext_->livePrev_ = &liveNext_;
    livePrev_ = head;
    *head = this;
  }
  void unlinkLive() {
    if (!livePrev_) return;
    *livePrev_ = liveNext_;
    if (liveNext_) liveNext_->livePrev_ = livePrev_;
    liveNext_ = nullptr;
    livePrev_ = nullptr;
  }
  Object* liveNext() const { return liveNext_; }

 private:
  Object* liveNext_ = nullptr;
  Object** livePrev_ = nullptr;
};

template <class T>
struct Ptr {  // keeps an Object alive while C++ holds it
  T* p = nullptr;
  Ptr() = default;
  explicit Ptr(T* o) : p(o) { if (p) p->refs++; }
  Ptr(const Ptr& o) : p(o.p) { if (p) p->refs++; }
  Ptr& operator=(const Ptr& o) { Ptr t(o); std::swap(p, t.p); return *this; }
  ~Ptr() { if (p && --p->refs == 0) delete p; }
  T* operator->() const { return p; }
  T* get() const { return p; }
};

// Fluent, table-driven registration of a host class.
class ClassBuilder {
 public:
  ClassBuilder(Engine& e, ClassInfo* c) : engine_(e), cls_(c) {}
  ClassBuilder& constructor(CtorFn fn, int minArgs = 0, int maxArgs = 0, const QString& name = QStringLiteral("Create"));
  ClassBuilder& method(const QString& name, MethodFn fn, int minArgs = 0, int maxArgs = 0, uint32_t byRefMask = 0);
  ClassBuilder& classMethod(const QString& name, MethodFn fn, int minArgs = 0, int maxArgs = 0);
  ClassBuilder& property(const QString& name, GetterFn get, SetterFn set = nullptr);
  ClassBuilder& indexedProperty(const QString& name, IndexedGetterFn get, IndexedSetterFn set = nullptr,
                                bool isDefault = false, int indexCount = 1);
  ClassBuilder& event(const QString& name);

  // Typed helpers: the callable receives the object cast to T.
  template <class T>
  ClassBuilder& method(const QString& name, std::function<Value(Engine&, T&, Args)> fn, int minArgs = 0,
                       int maxArgs = 0, uint32_t byRefMask = 0) {
    return method(name, MethodFn([fn](Engine& e, Object* o, Args a) { return fn(e, static_cast<T&>(*o), a); }),
                  minArgs, maxArgs, byRefMask);
  }
  ClassInfo* info() const { return cls_; }

 private:
  Member& add(const QString& name, Member::Kind kind);
  Engine& engine_;
  ClassInfo* cls_;
};

// What the engine needs from the program around it: console output and the
// message and input dialogs. The default answers headless: it collects the
// output, logs the dialogs and returns the default answers.
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  virtual void writeOutput(const QString& text);  // Write/WriteLn to the console
  virtual void showMessage(const QString& text);
  // MessageDlg: dlgType 0 warning, 1 error, 2 information, 3 confirmation, 4 custom;
  // buttons: the mb* set bits; returns an mr* result.
  virtual int messageDlg(const QString& text, int dlgType, int buttons);
  virtual bool inputQuery(const QString& caption, const QString& prompt, QString& value);
  virtual void log(const QString& line);

  // Collected console output and log lines; a long-lived engine keeps only
  // the most recent ones.
  QString output;
  QStringList logLines;
  static constexpr qsizetype kMaxOutput = 4 * 1024 * 1024;
  static constexpr qsizetype kMaxLogLines = 2000;
};

struct Unit;
struct Symbol;
struct Runtime;
class Compiler;

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- environment -----------------------------------------------------
  void setHost(ScriptHost* host);  // not owned; null restores the headless host
  ScriptHost& host();
  void defineConstant(const QString& name, const Value& v);
  void defineObject(const QString& name, Object* obj);
  void defineFunction(const QString& name, HostFn fn, int minArgs, int maxArgs, uint32_t byRefMask = 0);
  ClassBuilder registerClass(const QString& name, const QString& parentName = QString());
  const ClassInfo* findClass(const QString& name) const;
  // Known library names for uses clauses. A name that is neither a library
  // nor a loaded unit goes to the library handler (which may register the
  // library and return true), then to the unit search path: "Name.pas" found
  // in one of the folders is loaded as a further unit. Otherwise the uses
  // clause is a compile error.
  void addLibraryName(const QString& name);
  void setLibraryHandler(std::function<bool(Engine&, const QString& name)> handler);
  void setUnitSearchPath(const QStringList& folders);
  bool resolveUses(const QString& name);  // used by the compiler
  // The text of a {$I name} file: the name as given when absolute, else in
  // the folders of the unit search path; names with ".." are refused.
  bool readIncludeFile(const QString& name, QString& text) const;

  // --- source and compilation -------------------------------------------
  void clear();  // drops all units
  void addUnit(const QString& source, Language lang, const QString& unitName = QString());
  int unitCount() const;
  bool compile();  // compiles all loaded units; false sets lastError()
  bool isCompiled() const { return compiled_; }
  bool run();      // runs the main blocks; false sets lastError()
  bool compileAndRun() { return compile() && run(); }
  const ScriptError& lastError() const { return lastError_; }

  // --- calls from the host ----------------------------------------------
  bool functionExists(const QString& name) const;
  // Calls a script routine; throws ScriptError. A procedure returns Null.
  Value call(const QString& name, std::vector<Value> args = {});
  // A script routine as a value, for binding events by name; Null when absent.
  Value routineValue(const QString& name) const;
  // Global variables of the compiled script; false when there is no such variable.
  bool getGlobal(const QString& name, Value& out) const;
  bool setGlobal(const QString& name, const Value& v);
  // Calls a routine value (an event handler) with the given arguments. Halt
  // or a stop inside the handler ends it with a ScriptError (EScriptHalt,
  // EScriptStopped) when the host called it; inside a running script they
  // end that script as usual.
  Value callRoutine(const Value& routine, std::vector<Value> args);
  // Fires an event of an object; Null when no handler is assigned.
  Value fireEvent(Object* obj, const QString& eventName, std::vector<Value> args = {});

  void stop();  // thread-safe: makes the running script stop at its next step
  bool stopRequested() const { return stop_.load(std::memory_order_relaxed); }
  void setMaxCallDepth(int depth) { maxDepth_ = depth; }
  int maxCallDepth() const { return maxDepth_; }

  // --- helpers for host callables ---------------------------------------
  [[noreturn]] void raise(const QString& className, const QString& message);
  Object* newException(const QString& className, const QString& message);
  // Free of an object: runs the destructor a script class declares, then
  // releases the object's resources and fields. A second Free does nothing.
  void freeObject(Object* o);
  Runtime& runtime() { return *rt_; }

  // Process-wide formats used by the conversions.
  QString shortDateFormat = QStringLiteral("yyyy-mm-dd");
  QString longTimeFormat = QStringLiteral("hh:nn:ss");
  QChar decimalSeparator = QLatin1Char('.');

 private:
  friend class Compiler;
  friend struct Runtime;
  friend class ClassBuilder;
  void registerStandardLibrary();
  Value guarded(const std::function<Value()>& work, bool haltIsError = false);

  std::unique_ptr<ScriptHost> defaultHost_;
  ScriptHost* host_ = nullptr;
  std::unique_ptr<Runtime> rt_;
  std::function<bool(Engine&, const QString&)> libraryHandler_;
  QStringList unitPath_;
  std::atomic<bool> stop_{false};
  int maxDepth_ = 1000;
  bool compiled_ = false;
  ScriptError lastError_;
};

}  // namespace vkp::script
