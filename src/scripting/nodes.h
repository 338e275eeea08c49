// Internal: node kinds of the compiled tree.
#pragma once

#include "scripting/ast.h"

namespace vkp::script {

// ---------------------------------------------------------------- values
struct Literal : Expr {
  Value v;
  explicit Literal(Value x) : v(std::move(x)) {}
  Value eval(Ctx&) override { return v; }
};

struct LocalVar : Expr {
  int depth = 0, slot = 0;
  const TypeDesc* type = nullptr;
  Value* ptr(Ctx& c) {
    Frame* f = c.fp;
    for (int d = depth; d > 0; --d) f = f->outer;
    Value* p = &f->slots[slot];
    return p->t == VT::Ref ? p->ref : p;
  }
  Value eval(Ctx& c) override { return *ptr(c); }
  bool isLValue() const override { return true; }
  Value* addr(Ctx& c) override { return ptr(c); }
  void assign(Ctx& c, Value v) override;
  const TypeDesc* staticType() const override { return type; }
};

struct LocalVar0 final : LocalVar {  // a local of the routine itself (no static link to follow)
  Value* ptr0(Ctx& c) {
    Value* p = &c.fp->slots[slot];
    return p->t == VT::Ref ? p->ref : p;
  }
  Value eval(Ctx& c) override { return *ptr0(c); }
  Value* addr(Ctx& c) override { return ptr0(c); }
  void assign(Ctx& c, Value v) override;
};

// A global name bound when all units are linked: variable, constant,
// routine, host function, class or type.
struct NameRef : Expr {
  QString name;  // lower case
  Symbol* sym = nullptr;
  int callerLevel = 0;
  bool optional = false;  // the outer meaning of a name inside "with": may stay unknown
  Value eval(Ctx& c) override;
  bool isLValue() const override { return true; }
  Value* addr(Ctx&) override { return sym && sym->kind == Symbol::Var ? &sym->value : nullptr; }
  void assign(Ctx& c, Value v) override;
  const TypeDesc* staticType() const override { return sym && sym->kind == Symbol::Var ? sym->type : nullptr; }
};

struct RoutineRefExpr : Expr {  // @Proc, or a nested routine used as a value
  NameRef* name = nullptr;
  RoutineDef* local = nullptr;
  Value eval(Ctx& c) override;
};

struct CallNode : Expr {  // Name(args) on a global name
  NameRef* target = nullptr;
  std::vector<Expr*> args;
  const RoutineDef* chosen = nullptr;  // the routine of an overload chain, picked on the first call
  Value eval(Ctx& c) override;
};

struct LocalCall : Expr {  // a nested routine
  RoutineDef* routine = nullptr;
  std::vector<Expr*> args;
  int callerLevel = 0;
  Value eval(Ctx& c) override;
};

struct CallValue : Expr {  // v(args): a routine value, or an array in Basic
  Expr* callee = nullptr;
  std::vector<Expr*> args;
  Value eval(Ctx& c) override;
  bool isLValue() const override { return true; }
  void assign(Ctx& c, Value v) override;
  Value* addr(Ctx& c) override;
};

struct MemberCache {
  const ClassInfo* staticCls = nullptr;  // the receiver's declared script class: binds non-virtual methods
  const ClassInfo* cls = nullptr;
  const Member* m = nullptr;
  const RecordType* rec = nullptr;
  int field = -1;
};

struct MemberNode : Expr {  // base.Name
  Expr* base = nullptr;
  QString name;  // lower case
  QString shown;
  MemberCache cache;
  const Member* lookup(const ClassInfo* cls);
  Value eval(Ctx& c) override;
  bool isLValue() const override { return true; }
  Value* addr(Ctx& c) override;
  void assign(Ctx& c, Value v) override;
};

struct MethodCall : Expr {  // base.Name(args)
  Expr* base = nullptr;
  QString name, shown;
  std::vector<Expr*> args;
  MemberCache cache;
  Value eval(Ctx& c) override;
  bool isLValue() const override { return true; }
  void assign(Ctx& c, Value v) override;  // indexed property with ( ) in Basic
};

struct IndexNode : Expr {  // base[i, j]
  Expr* base = nullptr;
  std::vector<Expr*> idx;
  Value eval(Ctx& c) override;
  bool isLValue() const override { return true; }
  Value* addr(Ctx& c) override;
  void assign(Ctx& c, Value v) override;
};

struct WithIdent : Expr {  // a name inside "with X do": a member of X, else the outer meaning
  LocalVar* obj = nullptr;
  QString name;
  std::vector<Expr*> args;
  bool hasArgs = false;
  Expr* fallback = nullptr;
  MemberCache cache;
  const Member* member(Ctx& c, Value& self, int& field);
  Value eval(Ctx& c) override;
  bool isLValue() const override { return true; }
  Value* addr(Ctx& c) override;
  void assign(Ctx& c, Value v) override;
};

struct FieldNode : Expr {  // a field of Self inside a method (or a property reading it)
  Expr* self = nullptr;
  bool selfHere = false;  // Self is slot 0 of the running frame (not an outer routine's)
  bool readOnly = false;  // a property without write access
  int index = 0;
  const TypeDesc* type = nullptr;
  QString shown;
  Value* slot(Ctx& c) {
    Value* s = selfHere ? &c.fp->slots[0] : self->addr(c);
    Object* o = s ? s->obj() : nullptr;
    if (o && size_t(index) < o->fields.size()) [[likely]] return &o->fields[size_t(index)];
    return missing(c, o);
  }
  [[noreturn]] Value* missing(Ctx& c, Object* o);
  Value eval(Ctx& c) override { return *slot(c); }
  bool isLValue() const override { return !readOnly; }
  Value* addr(Ctx& c) override { return slot(c); }
  void assign(Ctx& c, Value v) override;
  const TypeDesc* staticType() const override { return type; }
};

// Obj.Method as a value (a "procedure of object"): the method bound to its
// object, for events and procedural variables; anything else is evaluated.
struct MethodRefExpr : Expr {
  Expr* base = nullptr;
  QString name, shown;
  MemberCache cache;
  Value eval(Ctx& c) override;
};

struct BoundMethod final : Object {
  BoundMethod(const RoutineDef* r, Value s);
  const RoutineDef* routine;
  Value self;
};
inline bool isBoundMethod(const Value& v) { return v.t == VT::Object && v.h && dynamic_cast<BoundMethod*>(v.obj()); }
Value callBoundMethod(Runtime& rt, const Value& method, Value* args, int nargs);
bool holdsRoutine(const Member* m);  // a script field or property of a procedural type

struct InheritedCall : Expr {  // inherited Name(args): the ancestor's member on Self, without dispatch
  Expr* self = nullptr;
  const Member* m = nullptr;  // null: no ancestor has the member, the call does nothing
  std::vector<Expr*> args;
  Value eval(Ctx& c) override;
};

enum class Op : uint8_t {
  Add, Sub, Mul, Div, IntDiv, Mod, Shl, Shr, And, Or, Xor, Eq, Ne, Lt, Le, Gt, Ge,
  Concat, Pow, In, Is, As, Neg, Not, Plus,
};

struct BinaryNode : Expr {
  Op op;
  Expr* a = nullptr;
  Expr* b = nullptr;
  explicit BinaryNode(Op o) : op(o) {}
  Value eval(Ctx& c) override;
  bool evalBool(Ctx& c) override;
};

// Arithmetic and comparisons with the integer case decided without a switch.
std::unique_ptr<BinaryNode> makeBinary(Op op, Expr* a, Expr* b);

struct UnaryNode : Expr {
  Op op;
  Expr* a = nullptr;
  explicit UnaryNode(Op o) : op(o) {}
  Value eval(Ctx& c) override;
};

struct SetLiteral : Expr {  // [a, b, c..d]; also an open array argument
  std::vector<std::pair<Expr*, Expr*>> items;  // second set for ranges
  Value eval(Ctx& c) override;
  bool contains(Ctx& c, const Value& v);
};

struct FormatArg : Expr {  // Write(x:10:2)
  Expr* v = nullptr;
  Expr* width = nullptr;
  Expr* decimals = nullptr;
  Value eval(Ctx& c) override;
};

// ---------------------------------------------------------------- statements
struct Block : Stmt {
  std::vector<Stmt*> stmts;
  Flow exec(Ctx& c) override;
};

struct ExprStmt : Stmt {
  Expr* e = nullptr;
  Flow exec(Ctx& c) override;
};

struct Assign : Stmt {
  Expr* target = nullptr;
  Expr* value = nullptr;
  Expr* routineCandidate = nullptr;  // a bare routine name, for event properties
  struct LocalVar0* localTarget = nullptr;  // set when the target is a local of the routine
  Flow exec(Ctx& c) override;
  Flow run(Ctx& c);
};

struct AppendAssign : Stmt {  // s := s + x
  Expr* target = nullptr;
  Expr* value = nullptr;
  Flow exec(Ctx& c) override;
  Flow run(Ctx& c);
};

struct CompoundAssign : Stmt {  // Basic x += y
  Expr* target = nullptr;
  Expr* value = nullptr;
  Op op = Op::Add;
  Flow exec(Ctx& c) override;
};

struct IfStmt : Stmt {
  Expr* cond = nullptr;
  Stmt* then = nullptr;
  Stmt* otherwise = nullptr;
  Flow exec(Ctx& c) override;
};

struct WhileStmt : Stmt {
  Expr* cond = nullptr;
  Stmt* body = nullptr;
  bool until = false;     // Do Until
  bool postTest = false;  // repeat / Loop While
  bool repeatUntil = false;  // Pascal repeat..until: stop when true
  Flow exec(Ctx& c) override;
};

struct ForStmt : Stmt {
  Expr* var = nullptr;
  Expr* from = nullptr;
  Expr* to = nullptr;
  Expr* step = nullptr;
  bool down = false;
  Stmt* body = nullptr;
  Flow exec(Ctx& c) override;
};

struct ForEachStmt : Stmt {
  Expr* var = nullptr;
  Expr* coll = nullptr;
  Stmt* body = nullptr;
  Flow exec(Ctx& c) override;
};

struct CaseLabel {
  Expr* lo = nullptr;
  Expr* hi = nullptr;
  Op cmp = Op::Eq;  // Basic "Case Is > 5"
};
struct CaseStmt : Stmt {
  Expr* sel = nullptr;
  std::vector<std::pair<std::vector<CaseLabel>, Stmt*>> branches;
  Stmt* otherwise = nullptr;
  Flow exec(Ctx& c) override;
};

struct JumpStmt : Stmt {
  Flow flow;
  Expr* value = nullptr;  // exit(value)
  LocalVar* result = nullptr;
  explicit JumpStmt(Flow f) : flow(f) {}
  Flow exec(Ctx& c) override;
};

struct Handler {
  const ClassInfo* cls = nullptr;  // null: any exception
  NameRef* clsName = nullptr;      // script-declared class, bound at link
  LocalVar* var = nullptr;
  Stmt* body = nullptr;
};
struct TryStmt : Stmt {
  Stmt* body = nullptr;
  std::vector<Handler> handlers;
  Stmt* exceptBlock = nullptr;  // "except stmts end" or the else part
  Stmt* finallyBlock = nullptr;
  bool hasExcept = false;
  Flow exec(Ctx& c) override;
};

struct RaiseStmt : Stmt {
  Expr* e = nullptr;  // null: re-raise
  Flow exec(Ctx& c) override;
};

struct WithStmt : Stmt {
  LocalVar* temp = nullptr;
  Expr* obj = nullptr;
  Stmt* body = nullptr;
  Flow exec(Ctx& c) override;
};

struct AbstractBody : Stmt {  // the body of an abstract method
  QString name;
  Flow exec(Ctx& c) override;
};

// Script classes (interp_classes.cpp).
Value callScriptMember(Ctx& c, const Value& self, const Member* m, Expr* const* args, int nargs);
void setScriptMember(Ctx& c, Object* o, const Member* m, Value v);
void initScriptFields(Object* o, const ScriptClass* sc);
const Member* staticBinding(const ClassInfo* staticCls, const ClassInfo* cls, const Member* found, const QString& name);
void bindScriptCallables(Member& m);  // the host-side callables of a script member

// Shared by the nodes and the library.
// skip: hidden leading parameters (a method's Self); args null: by count only.
const RoutineDef* pickOverload(const RoutineDef* first, Expr* const* args, int n, int skip = 0);
// The routine of a script method for these arguments (one of its overloads).
inline const RoutineDef* methodFor(const ScriptMember* sm, Expr* const* args, int n) {
  return sm->routine->nextOverload ? pickOverload(sm->routine, args, n, 1) : sm->routine;
}
Value arith(Op op, const Value& a, const Value& b);
Value indexValue(Ctx& c, const Value& base, const Value* idx, int n);
Value getMember(Ctx& c, const Value& self, const QString& lowerName, const QString& shown, MemberCache& cache,
                Expr* const* args, int nargs, bool called);
void setMember(Ctx& c, Value& self, const QString& lowerName, const QString& shown, MemberCache& cache, Value v);
void annotate(ScriptError& e, const Node* n, Runtime& rt);
QString formatWriteArg(const Value& v, int width, int decimals);

}  // namespace vkp::script
