// Internal: the compiled tree, symbols, types and the run-time state.
#pragma once

#include "scripting/engine.h"

#include <QSet>
#include <memory>

namespace vkp::script {

enum class TK : uint8_t {
  Variant, Integer, Int64, Byte, Word, Cardinal, SmallInt, ShortInt,
  Double, Currency, Boolean, Char, String, DateTime,
  Object, StaticArray, DynArray, Record, Routine,
};

struct RecordType {
  QString name;
  QStringList fields;  // lower-case
  std::vector<const struct TypeDesc*> types;
  int indexOf(const QString& lower) const { return fields.indexOf(lower); }
};

struct TypeDesc {
  TK kind = TK::Variant;
  int64_t low = 0, high = -1;  // static arrays; enumerations and subranges (ordinal)
  bool ordinal = false;        // an enumeration or subrange: low..high are its bounds
  const TypeDesc* elem = nullptr;
  const RecordType* rec = nullptr;
  const ClassInfo* cls = nullptr;
  QString name;
};

Value defaultValue(const TypeDesc* t);
// Narrows/converts a value for storage in a variable of type t.
void coerceInPlace(Value& v, const TypeDesc* t);
Value copyForAssign(const Value& v, const TypeDesc* t);
inline void coerceFast(Value& v, const TypeDesc* t) {
  if (!t) {
    if (v.t == VT::Record || v.t == VT::Array) v = copyForAssign(v, nullptr);
    return;
  }
  if (v.t == VT::Int) {
    if (t->kind == TK::Int64 || (t->kind == TK::Integer && v.i == int64_t(int32_t(v.i)))) return;
  } else if ((v.t == VT::String && t->kind == TK::String) || (v.t == VT::Double && t->kind == TK::Double)) {
    return;
  }
  coerceInPlace(v, t);
}  // value semantics of static arrays/records

struct Ctx;
struct Frame {
  Value* slots = nullptr;
  Frame* outer = nullptr;
};

enum class Flow { Normal, Break, Continue, Exit };

struct Node {
  int line = 0;
  int col = 0;
  int unit = 0;
  virtual ~Node() = default;
};

struct Expr : Node {
  virtual Value eval(Ctx& c) = 0;
  virtual bool evalBool(Ctx& c);
  virtual bool isLValue() const { return false; }
  virtual Value* addr(Ctx&) { return nullptr; }  // storage when addressable
  virtual void assign(Ctx& c, Value v);
  virtual const TypeDesc* staticType() const { return nullptr; }
};

struct Stmt : Node {
  virtual Flow exec(Ctx& c) = 0;
};

struct HostFunction {
  QString name;
  HostFn fn;
  int minArgs = 0, maxArgs = 0;
  uint32_t byRef = 0;
};

struct ParamDef {
  QString name;
  bool byRef = false;
  bool isConst = false;
  const TypeDesc* type = nullptr;
  Expr* defVal = nullptr;
};

struct RoutineDef {
  QString name;
  int unit = 0;
  int level = 1;  // 0 main block, 1 global routine, 2+ nested
  std::vector<ParamDef> params;
  bool isFunction = false;
  const TypeDesc* resultType = nullptr;
  int resultSlot = -1;
  int nslots = 0;
  std::vector<std::pair<int, const TypeDesc*>> inits;  // typed locals to initialise
  // Filled when linking: scalar defaults copied on entry, arrays/records built fresh.
  std::vector<std::pair<int, Value>> scalarInits;
  std::vector<std::pair<int, const TypeDesc*>> heapInits;
  int minArgCount = 0;
  bool simpleArgs = false;  // all parameters by value without defaults
  std::vector<const TypeDesc*> paramTypes;
  Stmt* body = nullptr;
  RoutineDef* nextOverload = nullptr;  // the next routine of the same name ("overload")
  bool overload = false;
  const struct ScriptClass* ownerClass = nullptr;  // methods: params[0] is Self
  int line = 0, col = 0;
  int minArgs() const {
    int n = 0;
    for (auto& p : params) if (!p.defVal) n++;
    return n;
  }
};

// ------------------------------------------------------------ script classes
//
// A class declared in a script, shared by both languages. A parser builds one
// with the ClassModel calls of the compiler (beginClass, addField, addMethod,
// addProperty, endClass) and compiles method bodies with a method scope; the
// tree then holds these shapes:
//
//   ScriptClass    the declaration: its runtime ClassInfo (name, parent, members
//                  by lower-case name; ClassInfo::script points back here), the
//                  nearest host ancestor that builds the object (TObject when the
//                  script names no host class), and every field's type, the
//                  ancestors' fields first, so a field has one index in all
//                  subclasses (Object::fields[index]).
//   ScriptMember   what a Member of such a class does (Member::script): a field
//                  (Property kind), a method, constructor, destructor or class
//                  method (a RoutineDef whose params[0] is Self and ownerClass is
//                  the class), or a property reading/writing a field or calling a
//                  getter/setter method (indexed: the index parameters first).
//                  An override is a Member of the same name in the subclass;
//                  calls look members up on the object's class, so virtual
//                  methods dispatch dynamically, while a call whose receiver has
//                  a declared class binds a non-virtual method statically.
//   FieldNode      Self's field inside a method (nodes.h), by index.
//   InheritedCall  "inherited Name(args)": the ancestor's member, bound at
//                  compile time, called on Self without dispatch.
//
// Members are also callable through the ClassBuilder-style callables of Member
// (get/set/iget/iset/method/ctor), so host code, default properties, "with"
// and for-in see script classes as they see host classes.
struct ScriptMember {
  enum Kind { Field, Method, Constructor, Destructor, ClassMethod, Property };
  Kind kind = Field;
  int field = -1;                       // Field
  RoutineDef* routine = nullptr;        // methods
  bool isVirtual = false;               // virtual, dynamic or override
  bool isAbstract = false;
  int readField = -1, writeField = -1;  // Property
  const RoutineDef* read = nullptr;
  const RoutineDef* write = nullptr;
  int indexCount = 0;                   // indexed property
};

struct ScriptClass {
  ClassInfo* info = nullptr;
  const ScriptClass* parent = nullptr;   // null when the parent is a host class
  const ClassInfo* hostBase = nullptr;   // the nearest host ancestor: builds the object
  std::vector<const TypeDesc*> fieldTypes;
  std::deque<ScriptMember> members;
  bool declared = false;                 // false while only forward-declared ("TFoo = class;")
  Object** liveHead = nullptr;           // the declaring program's list of live objects
  int line = 0, col = 0;
};

struct Symbol {
  enum Kind { Unresolved, Var, Const, Routine, HostFunc, Class, Type };
  Kind kind = Unresolved;
  QString name;
  Value value;  // variable storage, constant value, global object
  const TypeDesc* type = nullptr;
  RoutineDef* routine = nullptr;
  const HostFunction* func = nullptr;
  const ClassInfo* cls = nullptr;
  int unit = -1;
};

struct UnitSource {
  QString name;
  QString text;
  Language lang;
};

struct Program {
  std::vector<std::unique_ptr<Node>> arena;
  std::deque<Symbol> symbols;
  std::deque<TypeDesc> types;
  std::deque<RecordType> records;
  std::deque<RoutineDef> routines;
  std::deque<ClassInfo> scriptClasses;
  std::deque<ScriptClass> classDefs;
  std::vector<QHash<QString, Symbol*>> unitScopes;  // per unit
  QHash<QString, Symbol*> globals;                  // first declaration wins
  std::vector<RoutineDef*> mains;                   // main block per unit
  Object* liveObjects = nullptr;                    // objects of the classes declared here
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();
  template <class T, class... A>
  T* make(A&&... a) {
    auto p = std::make_unique<T>(std::forward<A>(a)...);
    T* r = p.get();
    arena.push_back(std::move(p));
    return r;
  }
};

class ValueStack {
 public:
  struct Mark { size_t chunk, used; };
  Value* alloc(int n, Mark& m) {
    m = {chunk_, used_};
    if (cur_ && used_ + size_t(n) <= curSize_) {
      Value* p = cur_ + used_;
      used_ += size_t(n);
      return p;
    }
    return allocSlow(n);
  }
  void release(Value* p, int n, const Mark& m) {
    for (int i = 0; i < n; i++) {
      if (p[i].t >= VT::String) p[i] = Value();
      else p[i].t = VT::Empty;
    }
    used_ = m.used;
    if (m.chunk != chunk_) {
      chunk_ = m.chunk;
      cur_ = chunks_[chunk_].get();
      curSize_ = sizes_[chunk_];
    }
  }

 private:
  Value* allocSlow(int n);
  std::vector<std::unique_ptr<Value[]>> chunks_;
  std::vector<size_t> sizes_;
  size_t chunk_ = 0, used_ = 0;
  Value* cur_ = nullptr;
  size_t curSize_ = 0;
};

struct Runtime {
  Engine* engine = nullptr;
  // environment (kept across compiles)
  std::deque<Symbol> builtinStore;
  QHash<QString, Symbol*> builtins;
  std::deque<ClassInfo> classes;
  QHash<QString, ClassInfo*> classMap;
  std::deque<HostFunction> funcs;
  QSet<QString> libraryNames;
  std::deque<TypeDesc> builtinTypes;
  QHash<QString, const TypeDesc*> typeNames;
  std::vector<UnitSource> sources;
  // compiled program; programs replaced while a script runs are kept until it returns
  std::unique_ptr<Program> prog;
  std::vector<std::unique_ptr<Program>> retired;
  void replaceProgram(std::unique_ptr<Program> p) {
    if (prog && depth > 0) retired.push_back(std::move(prog));
    prog = std::move(p);
  }
  // execution state
  Frame* fp = nullptr;
  int depth = 0;
  int depthLimit = 1000;  // the engine's limit, refreshed when the host enters
  void callLimits(const RoutineDef* r);  // stop request or too deep: raises
  ValueStack stack;
  std::vector<Value> handling;  // exceptions being handled (for a bare raise)

  const TypeDesc* typeOf(TK k) const { return kindTypes[int(k)]; }
  const TypeDesc* kindTypes[32] = {};

  // self: the object (or class) a method runs on, passed as its hidden first parameter.
  Value invoke(const RoutineDef* r, Expr* const* args, int nargs, int callerLevel, Ctx& c, const Value* self = nullptr);
  Value invokeValues(const RoutineDef* r, Value* args, int nargs, const Value* self = nullptr);
  Value callHost(const HostFunction* f, Expr* const* args, int nargs, Ctx& c);
  Value callMember(Ctx& c, const Value& self, const Member* m, Expr* const* args, int nargs);
  [[noreturn]] void raise(const QString& cls, const QString& msg) { engine->raise(cls, msg); }
  void checkStop() {
    if (engine->stopRequested()) throw ScriptStopped();
  }
};

struct Ctx {
  Runtime& rt;
  Frame* fp;
};

// --- error helpers used across the engine ---------------------------------
[[noreturn]] void throwConvert(const Value& v, const char* target);
QString lower(const QString& s);

}  // namespace vkp::script
