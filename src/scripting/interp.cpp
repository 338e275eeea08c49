// The tree walker: evaluation of expressions and execution of statements.
#include "scripting/nodes.h"

#include "scripting/library.h"

#include <cmath>
#include <cstdio>

namespace vkp::script {

namespace {

// Reports a script-level error of the given exception class; it is marked noreturn, so callers use
// it in place of a return and rely on rt.raise leaving by throwing.
[[noreturn]] void fail(Runtime& rt, const char* cls, const QString& msg) { rt.raise(QLatin1String(cls), msg); }

// Returns the object that a member access needs, or raises. A nil reference (an Object with no
// handle, Empty or Null) gives EAccessViolation; any other kind gives EScriptError naming the type
// that was found.
Object* needObject(Runtime& rt, const Value& v, const QString& member) {
  if (v.t == VT::Object && v.h) return v.obj();
  if (v.t == VT::Object || v.t == VT::Empty || v.t == VT::Null)
    fail(rt, "EAccessViolation", QStringLiteral("Access violation: '%1' used on a nil object").arg(member));
  fail(rt, "EScriptError", QStringLiteral("Object expected before '%1' (found %2)").arg(member, QLatin1String(v.typeName())));
}

// Up to six Values are placement-constructed in the aligned byte array and destroyed by hand;
// seven or more live in the vector. For example, a call with 4 arguments uses small and one with 8
// uses big. p always points at the first argument and n holds the count. Copying is deleted
// because p may point into this object's own array.
struct ArgBuf {  // arguments of a host call: on the stack up to six, constructed only as needed
  alignas(Value) unsigned char small[6 * sizeof(Value)];
  std::vector<Value> big;
  Value* p;
  int n;
  explicit ArgBuf(int count) : n(count) {
    if (count > 6) {
      big.resize(size_t(count));
      p = big.data();
    } else {
      p = reinterpret_cast<Value*>(small);
      for (int i = 0; i < count; i++) new (p + i) Value();
    }
  }
  // Only the stack case destroys its Values by hand; in the other case the vector destroys its
  // own.
  ~ArgBuf() {
    if (n <= 6)
      for (int i = 0; i < n; i++) p[i].~Value();
  }
  ArgBuf(const ArgBuf&) = delete;
  ArgBuf& operator=(const ArgBuf&) = delete;
};

// Evaluates the argument expressions left to right into out, which must already hold n constructed
// Values, such as ArgBuf::p.
void evalArgs(Ctx& c, Expr* const* args, int n, Value* out) {
  for (int i = 0; i < n; i++) out[i] = args[i]->eval(c);
}

// The var arguments of a host routine go back to the script's variables. An
// argument that is no variable (a value) takes nothing back: host routines
// overloaded with and without var arguments (TKelFMDictionary.Get) share one
// mask.
void writeBack(Ctx& c, Expr* const* args, int n, uint32_t mask, Value* vals) {
  // An empty mask means the routine has no var arguments, which is the common case, so the
  // arguments are not walked.
  if (!mask) return;
  // Bit i of the mask stands for argument i, so only the first 32 arguments can be written back.
  // Each value is moved out of vals, so the caller must not read it afterwards.
  for (int i = 0; i < n && i < 32; i++)
    if ((mask & (1u << i)) && args[i]->isLValue()) args[i]->assign(c, std::move(vals[i]));
}

// Runs a host callback and turns any std::exception it throws into a script "Exception" whose
// message is what(). Script errors and stop requests are rethrown unchanged, so their class and
// position survive.
template <class F>
Value guardHost(Runtime& rt, F&& f) {
  try {
    return f();
  } catch (ScriptError&) {
    throw;
  } catch (ScriptStopped&) {
    throw;
  } catch (std::exception& e) {
    rt.raise(QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()));
  }
}

// Declared ahead because cloneRecord and cloneArray call each other for nested records and arrays.
ArrayObj* cloneArray(const ArrayObj* a);

// Deep-copies a record. Each field goes through copyForAssign, so nested records and static arrays
// get their own copies, while the record type pointer is shared.
RecordObj* cloneRecord(const RecordObj* r) {
  auto* n = new RecordObj;
  n->type = r->type;
  n->fields.reserve(r->fields.size());
  for (auto& f : r->fields) n->fields.push_back(copyForAssign(f, nullptr));
  return n;
}

// Copies the bounds, the element type and the items. Nested arrays and records go through
// copyForAssign with the element type, so elements of a dynamic-array element type stay shared
// while all others are cloned. Scalar items are copied as values.
ArrayObj* cloneArray(const ArrayObj* a) {
  auto* n = new ArrayObj;
  n->low = a->low;
  n->elem = a->elem;
  n->items.reserve(a->items.size());
  for (auto& v : a->items) n->items.push_back(v.t == VT::Array || v.t == VT::Record ? copyForAssign(v, a->elem) : v);
  return n;
}

// Errors raised while a statement evaluates its own expressions get its position.
template <class F>
inline auto located(const Node* n, Runtime& rt, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (ScriptError& e) {
    annotate(e, n, rt);
    throw;
  }
}

// Storage that stays put while a routine runs: frame slots and global variables.
inline bool stableStorage(Expr* e) { return dynamic_cast<LocalVar*>(e) || dynamic_cast<NameRef*>(e); }

// Throws ScriptStopped rather than a ScriptError, so a script's except handlers cannot catch a
// stop request; only the catch-all path of a finally block sees it on the way out.
inline void checkStopInline(Runtime& rt) {
  if (rt.engine->stopRequested()) throw ScriptStopped();
}

}  // namespace

// ------------------------------------------------------------ types

Value defaultValue(const TypeDesc* t) {
  // A missing type means an untyped Variant, which starts as Empty.
  if (!t) return Value();
  switch (t->kind) {
    case TK::Variant: return Value();
    // Every integer kind starts as Int 0. The width is applied later, when coerceInPlace stores a
    // value.
    case TK::Integer: case TK::Int64: case TK::Byte: case TK::Word: case TK::Cardinal: case TK::SmallInt:
    case TK::ShortInt: return Value(int64_t(0));
    case TK::Double: return Value(0.0);
    case TK::Currency: return Value::currencyRaw(0);
    case TK::Boolean: return Value(false);
    case TK::Char: return Value::chr(0);
    case TK::String: return Value(QString());
    case TK::DateTime: return Value::date(0);
    // Object variables start as nil, which is a VT::Object value with no handle.
    case TK::Object: return Value(static_cast<Object*>(nullptr));
    case TK::Routine: return Value();
    // Builds high-low+1 default elements; for example, low 1 and high 3 give 3 items indexed 1..3.
    // A negative count reserves nothing and the loop does not run, which leaves an empty array.
    case TK::StaticArray: {
      auto* a = new ArrayObj;
      a->low = t->low;
      a->elem = t->elem;
      int64_t n = t->high - t->low + 1;
      a->items.reserve(size_t(std::max<int64_t>(n, 0)));
      // Each element gets its own default, so nested arrays and records are distinct objects
      // rather than shared ones.
      for (int64_t k = 0; k < n; k++) a->items.push_back(defaultValue(t->elem));
      return Value(a);
    }
    // A dynamic array starts empty but not nil. It keeps its element type so that stored values
    // can be coerced later.
    case TK::DynArray: {
      auto* a = new ArrayObj;
      a->elem = t->elem;
      return Value(a);
    }
    case TK::Record: {
      auto* r = new RecordObj;
      r->type = t->rec;
      // A record gets one default per entry of rec->types, in declaration order; fields are later
      // found by that position.
      for (auto* ft : t->rec->types) r->fields.push_back(defaultValue(ft));
      return Value(r);
    }
  }
  // Reached only when kind holds a value the switch does not list.
  return Value();
}

// Converts v in place to the storage form of type t; this is used whenever a value is stored into
// a typed place, and a null t leaves v alone. Integer kinds are narrowed by truncating casts, not
// by range checks. Composite values are copied so that the target does not share storage with the
// source.
void coerceInPlace(Value& v, const TypeDesc* t) {
  if (!t) return;
  switch (t->kind) {
    case TK::Variant:
      // A Variant slot takes arrays and records by value, so later changes made through the source
      // do not show in the copy.
      if (v.t == VT::Array || v.t == VT::Record) v = copyForAssign(v, t);
      return;
    case TK::Integer:
      // A Char becomes its code first, so the truncation below applies to that code; for example,
      // 'A' becomes 65.
      if (v.t == VT::Char) v = Value(int64_t(v.i));  // Integer(c) style narrowing
      // Keeps the low 32 bits as a signed value: 4294967301 becomes 5, and 2147483648 becomes
      // -2147483648.
      v = Value(int64_t(int32_t(v.t == VT::Int ? v.i : v.toInt())));
      return;
    case TK::Int64:
      if (v.t != VT::Int) v = Value(v.toInt());
      return;
    // Wraps to the target width: 300 as Byte becomes 44, -1 as Word becomes 65535, and 40000 as
    // SmallInt becomes -25536.
    case TK::Byte: v = Value(int64_t(uint8_t(v.t == VT::Int ? v.i : v.toInt()))); return;
    case TK::Word: v = Value(int64_t(uint16_t(v.t == VT::Int ? v.i : v.toInt()))); return;
    case TK::Cardinal: v = Value(int64_t(uint32_t(v.t == VT::Int ? v.i : v.toInt()))); return;
    case TK::SmallInt: v = Value(int64_t(int16_t(v.t == VT::Int ? v.i : v.toInt()))); return;
    case TK::ShortInt: v = Value(int64_t(int8_t(v.t == VT::Int ? v.i : v.toInt()))); return;
    case TK::Double:
      if (v.t != VT::Double) v = Value(v.toDouble());
      return;
    case TK::Currency:
      if (v.t != VT::Currency) v = Value::currencyRaw(v.toCurrencyRaw());
      return;
    case TK::Boolean:
      if (v.t != VT::Bool) v = Value(v.toBool());
      return;
    case TK::Char:
      if (v.t == VT::Char) return;
      if (v.t == VT::String) {
        const QString& s = v.str();
        // A one-character text becomes that character and an empty text becomes character 0. A
        // longer text has no Char form, so 'AB' raises a conversion error.
        if (s.size() > 1) throwConvert(v, "Char");
        v = Value::chr(s.isEmpty() ? 0 : s[0].unicode());
        return;
      }
      if (v.t == VT::Int) {
        // An integer becomes the character with that code, truncated to 16 bits.
        v = Value::chr(char16_t(v.i));
        return;
      }
      // Other kinds, such as doubles and Booleans, have no Char form here.
      throwConvert(v, "Char");
    case TK::String:
      if (v.t != VT::String) v = Value(v.toString());
      return;
    case TK::DateTime:
      if (v.t == VT::Date) return;
      if (v.t == VT::String) {
        double d;
        // Text is first read as a date or time and then as a plain number; the assignment raises
        // only when both readings fail.
        if (!parseDateTime(v.str(), d, true, true)) {
          if (!parseFloat(v.str(), d)) throwConvert(v, "Date");
        }
        v = Value::date(d);
        return;
      }
      // Any other kind becomes a date through its double value.
      v = Value::date(v.toDouble());
      return;
    case TK::Object:
      // Empty and Null become a nil object, so a later member access reports a nil object. Other
      // values are kept as they are, with no class check.
      if (v.t == VT::Empty || v.t == VT::Null) v = Value(static_cast<Object*>(nullptr));
      return;
    case TK::StaticArray:
    case TK::Record:
      if (v.t == VT::Array || v.t == VT::Record) v = copyForAssign(v, t);
      return;
    case TK::DynArray:
      // A nil or missing dynamic array is replaced by a fresh empty one of type t, so a dynamic
      // array variable always holds an array. A non-nil array stays shared.
      if (v.t == VT::Empty || v.t == VT::Null || (v.t == VT::Object && !v.h) || (v.t == VT::Array && !v.h)) v = defaultValue(t);
      return;
    case TK::Routine: return;
  }
}

// Gives assignment its value semantics. Records always get a deep copy, and so do arrays unless
// the target type is a dynamic array, which is shared by reference. Every other value, including a
// nil record or array, is returned as it is.
Value copyForAssign(const Value& v, const TypeDesc* t) {
  if (v.t == VT::Record && v.h) return Value(cloneRecord(v.rec()));
  if (v.t == VT::Array && v.h && !(t && t->kind == TK::DynArray)) return Value(cloneArray(v.arr()));
  return v;
}

// ------------------------------------------------------------ errors

void annotate(ScriptError& e, const Node* n, Runtime& rt) {
  // Keeps the first position that was recorded. Errors pass outward through nested statements and
  // Blocks, so this is the innermost node that saw the error. A null node leaves the error without
  // a position.
  if (e.line > 0 || !n) return;
  e.line = n->line;
  e.col = n->col;
  // The unit index is checked against the loaded sources, so a node with a negative unit gets a
  // line and column but no unit name.
  if (n->unit >= 0 && n->unit < int(rt.sources.size())) e.unitName = rt.sources[size_t(n->unit)].name;
}

// Default truth test for any expression; subclasses override it to avoid building a Value.
bool Expr::evalBool(Ctx& c) {
  Value v = eval(c);
  if (v.t == VT::Bool) return v.b;
  return v.toBool();
}

// Default for every expression that is not a place, such as literals and plain calls; assignable
// nodes override it.
void Expr::assign(Ctx& c, Value) { fail(c.rt, "EScriptError", QStringLiteral("Left side cannot be assigned to")); }

// ------------------------------------------------------------ calls

void Runtime::callLimits(const RoutineDef* r) {
  // Reached from the call paths only after a cheap pre-check. It checks for a stop first, then
  // raises EStackOverflow once depth reaches the engine's limit, naming the routine being entered.
  checkStopInline(*this);
  if (depth >= engine->maxCallDepth())
    raise(QStringLiteral("EStackOverflow"),
          QStringLiteral("Stack overflow: more than %1 nested calls (in %2)").arg(engine->maxCallDepth()).arg(r->name));
}

// Calls a script routine with unevaluated argument expressions. It checks the limits and the
// argument count, takes nslots slots from the value stack, and fills in parameters, defaults and
// locals. It then links the frame to its lexical parent and runs the body. A function yields its
// result slot; a procedure yields Null.
Value Runtime::invoke(const RoutineDef* r, Expr* const* args, int nargs, int callerLevel, Ctx& c, const Value* self) {
  // depthLimit is a cached copy of the engine's limit, refreshed by invokeValues, so the common
  // call tests two fields and enters callLimits only near the limit or when a stop is pending.
  if (depth >= depthLimit || engine->stopRequested()) callLimits(r);
  // A constant expression (a default value) may name a routine whose body is
  // still being read.
  if (!r->body) [[unlikely]]
    raise(QStringLiteral("EScriptError"), QStringLiteral("'%1' cannot be called here").arg(r->name));
  const int np = int(r->params.size());
  const int off = self ? 1 : 0;  // a method's Self takes the first slot
  // The counts include Self for methods, so the message subtracts it again. For example, a method
  // with Self and two parameters called with three arguments reports "3 given, 2 expected".
  if (nargs + off > np || nargs + off < r->minArgCount)
    raise(QStringLiteral("EScriptError"),
          QStringLiteral("Wrong number of arguments for %1: %2 given, %3 expected").arg(r->name).arg(nargs).arg(np - off));
  ValueStack::Mark mark;
  // Slots come from the value stack under a mark, so nested calls reuse the same memory in
  // last-in, first-out order.
  Value* slots = stack.alloc(r->nslots, mark);
  depth++;
  // Releases the slots and restores depth on every exit, including exceptions thrown by argument
  // evaluation or by the body.
  struct Guard {
    Runtime& rt;
    Value* s;
    int n;
    ValueStack::Mark m;
    ~Guard() {
      rt.stack.release(s, n, m);
      rt.depth--;
    }
  } guard{*this, slots, r->nslots, mark};
  if (self) slots[0] = *self;
  // Fast path for routines marked simpleArgs when every parameter gets an argument. No defaults
  // are evaluated and no write-back is needed; each argument is evaluated straight into its slot.
  if (r->simpleArgs && nargs + off == np) {
    for (int i = 0; i < nargs; i++) {
      slots[i + off] = args[i]->eval(c);
      coerceFast(slots[i + off], r->paramTypes[size_t(i + off)]);
    }
    // Scalar locals get their prepared initial values. Heap-typed locals get fresh defaults on
    // each call, so separate calls never share them.
    for (auto& [slot, v] : r->scalarInits) slots[slot] = v;
    for (auto& [slot, type] : r->heapInits) slots[slot] = defaultValue(type);
    Frame f;
    f.slots = slots;
    // Routines at level 2 or deeper reach enclosing locals through outer. The caller's frame is
    // walked up callerLevel - level + 1 times. callerLevel 1 with level 2 gives 0 hops, which is
    // the caller's own frame; callerLevel 2 with level 2 gives 1 hop, which is the caller's outer
    // frame.
    if (r->level >= 2) {
      Frame* o = c.fp;
      for (int hops = callerLevel - r->level + 1; hops > 0 && o; --hops) o = o->outer;
      f.outer = o;
    }
    Ctx cc{*this, &f};
    // The body's flow value is dropped: an Exit unwinds the statements up to here and goes no
    // further.
    r->body->exec(cc);
    // The result is moved out before Guard releases the slots.
    return r->isFunction ? std::move(slots[r->resultSlot]) : Value::null();
  }
  // wb holds one bit per argument whose value must be copied back into the caller's place after
  // the body has run.
  uint32_t wb = 0;
  for (int i = 0; i < nargs; i++) {
    const ParamDef& p = r->params[size_t(i + off)];
    Value& slot = slots[i + off];
    if (p.byRef) {
      // Variables are passed by address; elements and fields are copied in and
      // out, so that the callee resizing their container cannot leave a dangling reference.
      Value* a = stableStorage(args[i]) ? args[i]->addr(c) : nullptr;
      // The slot becomes a reference to the caller's own Value, so reads and writes in the callee
      // go straight to the variable.
      if (a) {
        slot = Value::reference(a);
      } else {
        // The value is copied in. If the argument is assignable, its bit is set so the final value
        // is assigned back after the body. Non-assignable arguments such as literals keep no
        // changes, and only the first 32 arguments can be written back.
        slot = args[i]->eval(c);
        if (args[i]->isLValue() && i < 32) wb |= 1u << i;
      }
    } else {
      slot = args[i]->eval(c);
      // Typed parameters are coerced. Untyped ones receive records, and arrays not declared const,
      // as copies, so the callee cannot change the caller's data; a const array is passed shared.
      if (p.type) coerceFast(slot, p.type);
      else if (slot.t == VT::Record || (slot.t == VT::Array && !p.isConst)) slot = copyForAssign(slot, nullptr);
    }
  }
  // Missing trailing arguments take their parameter's default expression, which is evaluated in
  // the caller's context and coerced like an argument.
  for (int i = nargs + off; i < np; i++) {
    slots[i] = r->params[size_t(i)].defVal->eval(c);
    coerceInPlace(slots[i], r->params[size_t(i)].type);
  }
  for (auto& [slot, v] : r->scalarInits) slots[slot] = v;
  for (auto& [slot, type] : r->heapInits) slots[slot] = defaultValue(type);
  Frame f;
  f.slots = slots;
  if (r->level >= 2) {
    Frame* o = c.fp;
    for (int hops = callerLevel - r->level + 1; hops > 0 && o; --hops) o = o->outer;
    f.outer = o;
  }
  Ctx cc{*this, &f};
  r->body->exec(cc);
  // The result is moved out first. Write-back then moves each copied-in argument from its slot
  // into the caller's place.
  Value result = r->isFunction ? std::move(slots[r->resultSlot]) : Value::null();
  if (wb)
    for (int i = 0; i < nargs; i++)
      if (wb & (1u << i)) args[i]->assign(c, std::move(slots[i + off]));
  return result;
}

// Calls a script routine with values that are already evaluated, as callValueWith does for routine
// values. A var parameter refers straight into args, so its changes show up in that array. Default
// values are evaluated with no frame, and no outer frame is linked.
Value Runtime::invokeValues(const RoutineDef* r, Value* args, int nargs, const Value* self) {
  // Refreshes the cached limit that invoke tests before its fuller check.
  depthLimit = engine->maxCallDepth();
  if (depth >= depthLimit || engine->stopRequested()) callLimits(r);
  const int np = int(r->params.size());
  const int off = self ? 1 : 0;
  if (nargs + off > np || nargs + off < r->minArgCount)
    raise(QStringLiteral("EScriptError"),
          QStringLiteral("Wrong number of arguments for %1: %2 given, %3 expected").arg(r->name).arg(nargs).arg(np - off));
  ValueStack::Mark mark;
  Value* slots = stack.alloc(r->nslots, mark);
  depth++;
  struct Guard {
    Runtime& rt;
    Value* s;
    int n;
    ValueStack::Mark m;
    ~Guard() {
      rt.stack.release(s, n, m);
      rt.depth--;
    }
  } guard{*this, slots, r->nslots, mark};
  Ctx none{*this, nullptr};
  if (self) slots[0] = *self;
  for (int i = 0; i < nargs; i++) {
    const ParamDef& p = r->params[size_t(i + off)];
    if (p.byRef) {
      slots[i + off] = Value::reference(&args[i]);
    } else {
      slots[i + off] = args[i];
      // By-value arguments are coerced to the parameter type; an untyped parameter keeps the value
      // as given, sharing any array or record.
      coerceInPlace(slots[i + off], p.type);
    }
  }
  for (int i = nargs + off; i < np; i++) {
    slots[i] = r->params[size_t(i)].defVal->eval(none);
    coerceInPlace(slots[i], r->params[size_t(i)].type);
  }
  for (auto& [slot, v] : r->scalarInits) slots[slot] = v;
  for (auto& [slot, type] : r->heapInits) slots[slot] = defaultValue(type);
  Frame f;
  f.slots = slots;
  Ctx cc{*this, &f};
  r->body->exec(cc);
  return r->isFunction ? std::move(slots[r->resultSlot]) : Value::null();
}

// Checks the host function's argument range, where a negative maxArgs means no upper bound. It
// evaluates all arguments into a buffer, calls the function under guardHost, then copies var
// arguments back using the function's byRef mask.
Value Runtime::callHost(const HostFunction* f, Expr* const* args, int nargs, Ctx& c) {
  if (nargs < f->minArgs || (f->maxArgs >= 0 && nargs > f->maxArgs))
    raise(QStringLiteral("EScriptError"), QStringLiteral("Wrong number of arguments for %1").arg(f->name));
  ArgBuf buf(nargs);
  evalArgs(c, args, nargs, buf.p);
  Value r = guardHost(*this, [&] { return f->fn(*engine, Args(buf.p, size_t(nargs))); });
  writeBack(c, args, nargs, f->byRef, buf.p);
  return r;
}

// Same flow for a host class member. self is a class reference for constructors and class methods,
// and an object otherwise.
Value Runtime::callMember(Ctx& c, const Value& self, const Member* m, Expr* const* args, int nargs) {
  if (nargs < m->minArgs || (m->maxArgs >= 0 && nargs > m->maxArgs))
    raise(QStringLiteral("EScriptError"), QStringLiteral("Wrong number of arguments for %1").arg(m->name));
  ArgBuf buf(nargs);
  evalArgs(c, args, nargs, buf.p);
  Args a(buf.p, size_t(nargs));
  Value r = guardHost(*this, [&]() -> Value {
    switch (m->kind) {
      case Member::Constructor: {
        Value o(m->ctor(*engine, self.cls, a));
        // When a host constructor builds an object whose class comes from a script, the script
        // class's fields are set up here.
        if (self.cls->script && !m->script && o.obj()) initScriptFields(o.obj(), self.cls->script);
        return o;
      }
      // A class method may be called on a class reference, in which case it gets a null object.
      case Member::ClassMethod: return m->method(*engine, self.t == VT::Object ? self.obj() : nullptr, a);
      case Member::IndexedProperty: return m->iget(*engine, self.obj(), a);
      default: return m->method(*engine, self.obj(), a);
    }
  });
  writeBack(c, args, nargs, m->byRefMask, buf.p);
  return r;
}

// ------------------------------------------------------------ members

static const Member* findCached(MemberCache& cache, const ClassInfo* cls, const QString& name) {
  // A hit needs the same class and a found member, so a name missing on a class is looked up again
  // on every access.
  if (cache.cls == cls && cache.m) return cache.m;
  const Member* m = cls->find(name);
  // When the cache carries a static class, a script member found by name is passed to
  // staticBinding with that class, the runtime class and the name, and its answer is what gets
  // cached.
  if (cache.staticCls && m && m->script) m = staticBinding(cache.staticCls, cls, m, name);
  cache.cls = cls;
  cache.m = m;
  return m;
}

// Returns the index of name in the record's type, cached per record type. A missing field raises
// using the name as written (shown).
static int recordField(Runtime& rt, MemberCache& cache, const RecordObj* r, const QString& name, const QString& shown) {
  if (cache.rec != r->type) {
    cache.rec = r->type;
    cache.field = r->type->indexOf(name);
  }
  if (cache.field < 0) fail(rt, "EScriptError", QStringLiteral("Record has no field '%1'").arg(shown));
  return cache.field;
}

// Reads a member on a record, a class reference or an object, or calls it when arguments are
// given. A record field is indexed when there are arguments. Class references allow constructors,
// class methods, script members and the built-ins ClassName and ClassParent. name is compared with
// lower-case spellings, while shown goes into messages.
Value getMember(Ctx& c, const Value& self, const QString& name, const QString& shown, MemberCache& cache,
                Expr* const* args, int nargs, bool called) {
  Runtime& rt = c.rt;
  if (self.t == VT::Record) {
    RecordObj* r = self.rec();
    int f = recordField(rt, cache, r, name, shown);
    if (nargs) {
      ArgBuf buf(nargs);
      evalArgs(c, args, nargs, buf.p);
      return indexValue(c, r->fields[size_t(f)], buf.p, nargs);
    }
    return r->fields[size_t(f)];
  }
  if (self.t == VT::Class) {
    const Member* m = findCached(cache, self.cls, name);
    // The built-ins are tried when the class has no such member, or only a host instance method by
    // that name, which cannot run without an object.
    if (!m || (m->kind == Member::Method && !m->script)) {
      if (name == QLatin1String("classname")) return Value(self.cls->name);
      // ClassParent of a class without a parent is nil.
      if (name == QLatin1String("classparent")) return self.cls->parent ? Value::classRef(self.cls->parent) : Value(static_cast<Object*>(nullptr));
      if (!m) fail(rt, "EScriptError", QStringLiteral("Class %1 has no member '%2'").arg(self.cls->name, shown));
    }
    if (m->script) return callScriptMember(c, self, m, args, nargs);
    // Host instance members, such as properties and methods, cannot run on a class reference.
    if (m->kind != Member::Constructor && m->kind != Member::ClassMethod)
      fail(rt, "EScriptError", QStringLiteral("'%1' of class %2 needs an object").arg(shown, self.cls->name));
    return rt.callMember(c, self, m, args, nargs);
  }
  if (self.t == VT::Object && !self.h && name == QLatin1String("free")) return Value::null();  // Free is nil-safe
  Object* o = needObject(rt, self, shown);
  const Member* m = findCached(cache, o->classInfo, name);
  if (!m) {
    if (name == QLatin1String("classtype")) return Value::classRef(o->classInfo);
    if (name == QLatin1String("classparent"))
      return o->classInfo->parent ? Value::classRef(o->classInfo->parent) : Value(static_cast<Object*>(nullptr));
    fail(rt, "EScriptError", QStringLiteral("Class %1 has no member '%2'").arg(o->classInfo->name, shown));
  }
  // A freed object still answers Free and ClassName, so freeing twice and naming a freed object's
  // class both work; every other member raises EAccessViolation.
  if (o->freed && name != QLatin1String("free") && name != QLatin1String("classname"))
    fail(rt, "EAccessViolation", QStringLiteral("Access violation: object of class %1 used after Free").arg(o->classInfo->name));
  if (m->script) return callScriptMember(c, self, m, args, nargs);
  // Freeing an object of a script class goes to the engine rather than to the host method, so the
  // script's destructor runs.
  if (o->classInfo->script && m->kind == Member::Method && (name == QLatin1String("free") || name == QLatin1String("destroy"))) {
    rt.engine->freeObject(o);  // runs the script class's destructor
    return Value::null();
  }
  switch (m->kind) {
    case Member::Property: {
      // A property read with arguments indexes the property's value; for example, obj.Items[2]
      // indexes whatever Items returns.
      Value v = guardHost(rt, [&] { return m->get(*rt.engine, o); });
      if (nargs) {
        ArgBuf buf(nargs);
        evalArgs(c, args, nargs, buf.p);
        return indexValue(c, v, buf.p, nargs);
      }
      return v;
    }
    case Member::IndexedProperty:
      if (!nargs) fail(rt, "EScriptError", QStringLiteral("Property '%1' needs an index").arg(shown));
      return rt.callMember(c, self, m, args, nargs);
    // Reading an event gives the stored handler, or Empty when none is set.
    case Member::Event: return o->handler(m);
    case Member::Constructor:
      fail(rt, "EScriptError", QStringLiteral("Constructor '%1' called on an object").arg(shown));
    default: (void)called; return rt.callMember(c, self, m, args, nargs);
  }
}

// Stores v into a record field, a script member, an event or a host property with a setter. A
// record field first coerces v to the field's declared type.
void setMember(Ctx& c, Value& self, const QString& name, const QString& shown, MemberCache& cache, Value v) {
  Runtime& rt = c.rt;
  if (self.t == VT::Record) {
    RecordObj* r = self.rec();
    int f = recordField(rt, cache, r, name, shown);
    coerceInPlace(v, r->type->types[size_t(f)]);
    r->fields[size_t(f)] = std::move(v);
    return;
  }
  Object* o = needObject(rt, self, shown);
  const Member* m = findCached(cache, o->classInfo, name);
  if (!m) fail(rt, "EScriptError", QStringLiteral("Class %1 has no member '%2'").arg(o->classInfo->name, shown));
  if (m->script) {
    setScriptMember(c, o, m, std::move(v));
    return;
  }
  if (m->kind == Member::Event) {
    // An event accepts a routine, a bound method, or nil, which clears it. eventHandlers grows on
    // demand up to the event's index; for example, index 3 on an empty list gives four entries.
    const bool handler = v.t == VT::Routine || isBoundMethod(v);
    if (!handler && !v.isNil()) fail(rt, "EScriptError", QStringLiteral("Event '%1' needs a routine").arg(shown));
    if (o->eventHandlers.size() <= size_t(m->eventIndex)) o->eventHandlers.resize(size_t(m->eventIndex) + 1);
    o->eventHandlers[size_t(m->eventIndex)] = handler ? v : Value();
    return;
  }
  // Only host properties that have a setter are writable; methods, indexed properties and
  // read-only properties raise.
  if (m->kind != Member::Property || !m->set)
    fail(rt, "EScriptError", QStringLiteral("Property '%1' of class %2 cannot be assigned").arg(shown, o->classInfo->name));
  guardHost(rt, [&] {
    m->set(*rt.engine, o, v);
    return Value();
  });
}

// Resolves name on cls through this node's own cache, so IndexNode and Assign share the cache with
// this node's reads.
const Member* MemberNode::lookup(const ClassInfo* cls) { return findCached(cache, cls, name); }

// Reads base.name. Script members already cached for the object's class are handled first without
// going through getMember.
Value MemberNode::eval(Ctx& c) {
  Value b = base->eval(c);
  if (b.t == VT::Object && b.h) {  // a script method or field met before on this class
    const Object* o = b.obj();
    if (o->classInfo == cache.cls && cache.m && cache.m->script && !o->freed) {
      const ScriptMember* sm = cache.m->script;
      // A cached script method is called with no arguments, with Self in the first slot and 1 as
      // the caller level.
      if (sm->kind == ScriptMember::Method) return c.rt.invoke(methodFor(sm, nullptr, 0), nullptr, 0, 1, c, &b);
      // A field is read straight from the object's field vector when its index is in range;
      // otherwise getMember handles it.
      if (sm->kind == ScriptMember::Field && size_t(sm->field) < o->fields.size()) return o->fields[size_t(sm->field)];
    }
  }
  return getMember(c, b, name, shown, cache, nullptr, 0, false);
}

// Returns the address of base.name for in-place updates. This is a record field when the base
// itself has an address, or a field of a live script object. Null means there is no such storage,
// so callers must read and assign instead.
Value* MemberNode::addr(Ctx& c) {
  Value* b = base->addr(c);
  if (b && b->t == VT::Record) {
    int f = recordField(c.rt, cache, b->rec(), name, shown);
    return &b->rec()->fields[size_t(f)];
  }
  // A field of a script object: the object keeps it in place (obj.Rec.X := 1, obj.Arr[i] := v).
  Value o = b ? *b : base->eval(c);
  if (Object* ob = o.obj(); ob && ob->classInfo->script && !ob->freed) {
    const Member* m = findCached(cache, ob->classInfo, name);
    if (m && m->script && m->script->kind == ScriptMember::Field && size_t(m->script->field) < ob->fields.size())
      return &ob->fields[size_t(m->script->field)];
  }
  return nullptr;
}

void MemberNode::assign(Ctx& c, Value v) {
  // With an addressable base, the setter works on the stored value itself, so writes reach the
  // variable.
  if (Value* b = base->addr(c)) {
    setMember(c, *b, name, shown, cache, std::move(v));
    return;
  }
  Value b = base->eval(c);
  // A record reached without an address is refused rather than written.
  if (b.t == VT::Record) fail(c.rt, "EScriptError", QStringLiteral("Left side cannot be assigned to"));
  setMember(c, b, name, shown, cache, std::move(v));
}

// Calls base.name(args). Cached script methods go straight to invoke; every other member goes
// through getMember with called set.
Value MethodCall::eval(Ctx& c) {
  Value b = base->eval(c);
  // A script method met before on an object of the same class: straight to the call.
  if (b.t == VT::Object && b.h) {
    const Object* o = b.obj();
    // methodFor is asked for the routine matching these arguments on each call; the cache only
    // shows that the member is a script method.
    if (o->classInfo == cache.cls && cache.m && cache.m->script && cache.m->script->kind == ScriptMember::Method && !o->freed)
      return c.rt.invoke(methodFor(cache.m->script, args.data(), int(args.size())), args.data(), int(args.size()), 1, c, &b);
  }
  return getMember(c, b, name, shown, cache, args.data(), int(args.size()), true);
}

// Lets obj.Prop(i) := v write an indexed property that has a setter; every other call form on the
// left side raises.
void MethodCall::assign(Ctx& c, Value v) {
  Value b = base->eval(c);
  Object* o = needObject(c.rt, b, shown);
  const Member* m = findCached(cache, o->classInfo, name);
  if (m && m->kind == Member::IndexedProperty && m->iset) {
    int n = int(args.size());
    ArgBuf buf(n);
    evalArgs(c, args.data(), n, buf.p);
    guardHost(c.rt, [&] {
      m->iset(*c.rt.engine, o, Args(buf.p, size_t(n)), v);
      return Value();
    });
    return;
  }
  fail(c.rt, "EScriptError", QStringLiteral("Left side cannot be assigned to"));
}

// Returns the handler slot of event, or Empty when the index is negative or past the stored list.
Value Object::handler(const Member* event) const {
  if (event->eventIndex >= 0 && size_t(event->eventIndex) < eventHandlers.size()) return eventHandlers[size_t(event->eventIndex)];
  return Value();
}

// ------------------------------------------------------------ indexing

static int64_t checkedIndex(Runtime& rt, const ArrayObj* a, const Value& i) {
  // Ordinal indexes: characters by their code, Boolean as 0 and 1.
  const int64_t ord = i.t == VT::Int || i.t == VT::Char ? i.i : i.t == VT::Bool ? int64_t(i.b) : i.toInt();
  // Position in items after the lower bound; for example, low 1 and index 3 give 2.
  int64_t k = ord - a->low;
  // An index out of range raises ERangeError with the bounds: with low 1 and three items, index 4
  // gives "index 4 outside 1..3". For an empty array, the reported high bound lies below the low
  // one.
  if (k < 0 || k >= int64_t(a->items.size()))
    fail(rt, "ERangeError", QStringLiteral("Range check error: index %1 outside %2..%3")
                                .arg(k + a->low).arg(a->low).arg(a->low + int64_t(a->items.size()) - 1));
  return k;
}

// Reads base[idx...] for arrays, texts and objects with a default property. Arrays take one level
// per index recursively, so m[1,2] reads m[1] and then indexes that by 2. Texts use only the first
// index, and objects pass all of them to the getter.
Value indexValue(Ctx& c, const Value& base, const Value* idx, int n) {
  Runtime& rt = c.rt;
  if (base.t == VT::Array) {
    const ArrayObj* a = base.arr();
    // An array value without a handle counts as empty.
    if (!a) fail(rt, "ERangeError", QStringLiteral("Range check error: array is empty"));
    const Value& v = a->items[size_t(checkedIndex(rt, a, idx[0]))];
    if (n > 1) return indexValue(c, v, idx + 1, n - 1);
    return v;
  }
  if (base.isText()) {
    QString s = base.toString();
    int64_t k = idx[0].toInt();
    // Texts are indexed from 1, so 'abc'[1] is 'a', while [0] and [4] raise.
    if (k < 1 || k > s.size())
      fail(rt, "ERangeError", QStringLiteral("Range check error: character %1 of a text of length %2").arg(k).arg(s.size()));
    return Value::chr(s[int(k - 1)].unicode());
  }
  if (base.t == VT::Object) {
    Object* o = needObject(rt, base, QStringLiteral("[]"));
    const Member* m = o->classInfo->defaultProp();
    if (!m) fail(rt, "EScriptError", QStringLiteral("Class %1 has no default property").arg(o->classInfo->name));
    std::vector<Value> a(idx, idx + n);
    return guardHost(rt, [&] { return m->iget(*rt.engine, o, Args(a.data(), a.size())); });
  }
  fail(rt, "EScriptError", QStringLiteral("Array type required (found %1)").arg(QLatin1String(base.typeName())));
}

// Evaluates base[idx]. When base is a member of an object and that member is an indexed property,
// the indexes go straight to the property getter, as in obj.Items[i]. Otherwise the member value
// is fetched first and then indexed.
Value IndexNode::eval(Ctx& c) {
  int n = int(idx.size());
  ArgBuf buf(n);
  if (auto* mb = dynamic_cast<MemberNode*>(base)) {
    Value self = mb->base->eval(c);
    if (self.t == VT::Object && self.h) {
      const Member* m = mb->lookup(self.obj()->classInfo);
      if (m && m->kind == Member::IndexedProperty) return c.rt.callMember(c, self, m, idx.data(), n);
    }
    Value b = getMember(c, self, mb->name, mb->shown, mb->cache, nullptr, 0, false);
    evalArgs(c, idx.data(), n, buf.p);
    return indexValue(c, b, buf.p, n);
  }
  Value b = base->eval(c);
  // A single index on an array skips the argument buffer.
  if (b.t == VT::Array && n == 1) {
    Value i = idx[0]->eval(c);
    const ArrayObj* a = b.arr();
    if (!a) fail(c.rt, "ERangeError", QStringLiteral("Range check error: array is empty"));
    return a->items[size_t(checkedIndex(c.rt, a, i))];
  }
  evalArgs(c, idx.data(), n, buf.p);
  return indexValue(c, b, buf.p, n);
}

// Returns the address of an array element for in-place updates, walking one array level per index.
// It returns null when a member base has no storage or when any level is not an array.
Value* IndexNode::addr(Ctx& c) {
  if (dynamic_cast<MemberNode*>(base) && !base->addr(c)) return nullptr;
  Value b = base->eval(c);
  Value* cur = nullptr;
  ArrayObj* a = b.arr();
  for (size_t k = 0; k < idx.size(); k++) {
    if (!a) return nullptr;
    Value i = idx[k]->eval(c);
    cur = &a->items[size_t(checkedIndex(c.rt, a, i))];
    a = k + 1 < idx.size() ? cur->arr() : nullptr;
  }
  return cur;
}

// Handles base[idx] := v in this order: an indexed property of a member base, arrays, texts, and
// finally objects with a writable default property.
void IndexNode::assign(Ctx& c, Value v) {
  int n = int(idx.size());
  ArgBuf buf(n);
  if (auto* mb = dynamic_cast<MemberNode*>(base)) {
    Value self = mb->base->eval(c);
    if (self.t == VT::Object && self.h) {
      const Member* m = mb->lookup(self.obj()->classInfo);
      if (m && m->kind == Member::IndexedProperty) {
        if (!m->iset) fail(c.rt, "EScriptError", QStringLiteral("Property '%1' cannot be assigned").arg(mb->shown));
        evalArgs(c, idx.data(), n, buf.p);
        Object* o = self.obj();
        guardHost(c.rt, [&] {
          m->iset(*c.rt.engine, o, Args(buf.p, size_t(n)), v);
          return Value();
        });
        return;
      }
    }
  }
  Value b = base->eval(c);
  if (b.t == VT::Array) {
    // Intermediate levels are read as values that still refer to the same ArrayObj, so the store
    // into the last level changes the array held by the outer ones.
    Value cur = b;
    for (int k = 0; k + 1 < n; k++) {
      ArrayObj* a = cur.arr();
      if (!a) fail(c.rt, "ERangeError", QStringLiteral("Range check error: array is empty"));
      Value next = a->items[size_t(checkedIndex(c.rt, a, idx[size_t(k)]->eval(c)))];
      cur = next;
    }
    ArrayObj* a = cur.arr();
    if (!a) fail(c.rt, "ERangeError", QStringLiteral("Range check error: array is empty"));
    int64_t k = checkedIndex(c.rt, a, idx[size_t(n - 1)]->eval(c));
    // The stored value is coerced to the array's element type, so a Byte array wraps 300 to 44.
    coerceInPlace(v, a->elem);
    a->items[size_t(k)] = std::move(v);
    return;
  }
  // A text or an empty variable takes exactly one character; for example, with s = 'abc', s[2] :=
  // 'x' gives 'axc'.
  if (b.isText() || b.t == VT::Empty) {
    Value i = idx[0]->eval(c);
    int64_t k = i.toInt();
    QString ch = v.toString();
    if (ch.size() != 1) fail(c.rt, "EScriptError", QStringLiteral("A single character expected"));
    Value* p = base->addr(c);
    // When the base is stored as a string, the character is replaced in place; otherwise a new
    // text is built and assigned back through base.
    if (p && p->t == VT::String) {
      QString& s = p->mutableStr();
      if (k < 1 || k > s.size()) fail(c.rt, "ERangeError", QStringLiteral("Range check error: character %1 of a text of length %2").arg(k).arg(s.size()));
      s[int(k - 1)] = ch[0];
      return;
    }
    QString s = b.toString();
    if (k < 1 || k > s.size()) fail(c.rt, "ERangeError", QStringLiteral("Range check error: character %1 of a text of length %2").arg(k).arg(s.size()));
    s[int(k - 1)] = ch[0];
    base->assign(c, Value(s));
    return;
  }
  if (b.t == VT::Object) {
    Object* o = needObject(c.rt, b, QStringLiteral("[]"));
    const Member* m = o->classInfo->defaultProp();
    if (!m || !m->iset) fail(c.rt, "EScriptError", QStringLiteral("Class %1 has no writable default property").arg(o->classInfo->name));
    evalArgs(c, idx.data(), n, buf.p);
    guardHost(c.rt, [&] {
      m->iset(*c.rt.engine, o, Args(buf.p, size_t(n)), v);
      return Value();
    });
    return;
  }
  fail(c.rt, "EScriptError", QStringLiteral("Array type required"));
}

// ------------------------------------------------------------ names

void LocalVar::assign(Ctx& c, Value v) {
  // Coerces to the variable's declared type before the store, so the slot always holds the
  // declared kind.
  Value* p = ptr(c);
  coerceFast(v, type);
  *p = std::move(v);
}

// Same store through ptr0, with the same coercion.
void LocalVar0::assign(Ctx& c, Value v) {
  Value* p = ptr0(c);
  coerceFast(v, type);
  *p = std::move(v);
}

// Sets are arrays of their members: union, difference and intersection keep
// the order of first appearance; comparisons are by membership.
static bool setHas(const ArrayObj* s, const Value& v) {
  // Linear search using equalValues, so each set operation compares every member of one set with
  // every member of the other.
  for (auto& x : s->items)
    if (equalValues(x, v)) return true;
  return false;
}

// For example, [1,2] + [2,3] gives [1,2,3], [1,2] - [2,3] gives [1], and [1,2] * [2,3] gives [2].
// Duplicates in a appear once, and keep owns out from its creation.
static Value setArith(Op op, const ArrayObj* a, const ArrayObj* b) {
  auto* out = new ArrayObj;
  Value keep(out);
  for (auto& v : a->items) {
    const bool inB = setHas(b, v);
    if ((op == Op::Add || (op == Op::Sub && !inB) || (op == Op::Mul && inB)) && !setHas(out, v)) out->items.push_back(v);
  }
  if (op == Op::Add)
    for (auto& v : b->items)
      if (!setHas(out, v)) out->items.push_back(v);
  return keep;
}

// True when every member of a is also in b; an empty a is a subset of anything.
static bool subset(const ArrayObj* a, const ArrayObj* b) {
  for (auto& v : a->items)
    if (!setHas(b, v)) return false;
  return true;
}

// True when both operands are sets and op is a set comparison; r gets the answer.
static bool setCompare(Op op, const Value& x, const Value& y, bool& r) {
  // If either operand has no array handle, this is not a set comparison. Lt and Gt are not set
  // operations here and fall through to ordinary comparison.
  const ArrayObj* a = x.arr();
  const ArrayObj* b = y.arr();
  if (!a || !b) return false;
  switch (op) {
    case Op::Eq: r = subset(a, b) && subset(b, a); return true;
    case Op::Ne: r = !(subset(a, b) && subset(b, a)); return true;
    case Op::Le: r = subset(a, b); return true;
    case Op::Ge: r = subset(b, a); return true;
    default: return false;
  }
}

namespace {

template <Op O>
inline bool intOp(int64_t p, int64_t q, Value& out) {
  // Add, Sub and Mul go through uint64_t, so overflow wraps instead of being undefined:
  // 9223372036854775807 + 1 gives -9223372036854775808.
  if constexpr (O == Op::Add) out = Value(int64_t(uint64_t(p) + uint64_t(q)));
  else if constexpr (O == Op::Sub) out = Value(int64_t(uint64_t(p) - uint64_t(q)));
  else if constexpr (O == Op::Mul) out = Value(int64_t(uint64_t(p) * uint64_t(q)));
  else if constexpr (O == Op::IntDiv) {
    // Divisors of 0 and -1 are refused so the caller falls back to arith, which raises on 0 and
    // negates with wrapping for -1.
    if (q == 0 || q == -1) return false;
    out = Value(p / q);
  } else if constexpr (O == Op::Mod) {
    if (q == 0 || q == -1) return false;
    out = Value(p % q);
  } else if constexpr (O == Op::Eq) out = Value(p == q);
  else if constexpr (O == Op::Ne) out = Value(p != q);
  else if constexpr (O == Op::Lt) out = Value(p < q);
  else if constexpr (O == Op::Le) out = Value(p <= q);
  else if constexpr (O == Op::Gt) out = Value(p > q);
  else if constexpr (O == Op::Ge) out = Value(p >= q);
  return true;
}

template <Op O>
constexpr bool isCompare() {
  return O == Op::Eq || O == Op::Ne || O == Op::Lt || O == Op::Le || O == Op::Gt || O == Op::Ge;
}

template <Op O>
inline bool cmpResult(int r) {
  if constexpr (O == Op::Lt) return r < 0;
  else if constexpr (O == Op::Le) return r <= 0;
  else if constexpr (O == Op::Gt) return r > 0;
  else return r >= 0;
}

// Compares two values for operator O: integers directly, sets by membership, and everything else
// through equalValues or compareValues.
template <Op O>
inline bool boolOf(Ctx&, const Value& x, const Value& y) {
  if (x.t == VT::Int && y.t == VT::Int) {
    Value r;
    intOp<O>(x.i, y.i, r);
    return r.b;
  }
  if (bool r; x.t == VT::Array && setCompare(O, x, y, r)) return r;
  if constexpr (O == Op::Eq) return equalValues(x, y);
  else if constexpr (O == Op::Ne) return !equalValues(x, y);
  else return cmpResult<O>(compareValues(x, y));
}

// Operands that are locals of the running routine, or global variables, are read in place.
inline const Value& load(Ctx& c, Expr* e, int slot, Value& tmp) {
  // A local slot may hold a reference for a var parameter; the reference is followed.
  if (slot >= 0) {
    const Value* p = &c.fp->slots[slot];
    return p->t == VT::Ref ? *p->ref : *p;
  }
  // -2 marks a global name; a bound variable is read from its symbol without copying.
  if (slot == -2) {
    Symbol* sym = static_cast<NameRef*>(e)->sym;
    if (sym && sym->kind == Symbol::Var) return sym->value; // unbound: eval() tells
  }
  // Anything else is evaluated into tmp, which must outlive the reference returned.
  tmp = e->eval(c);
  return tmp;
}

inline int localSlot(Expr* e) {  // slot number, -2 for a global name, -1 otherwise
  if (auto* l = dynamic_cast<LocalVar0*>(e)) return l->slot;
  if (dynamic_cast<NameRef*>(e)) return -2;
  return -1;
}

template <Op O>
inline bool intCmp(int64_t p, int64_t q) {
  if constexpr (O == Op::Eq) return p == q;
  else if constexpr (O == Op::Ne) return p != q;
  else if constexpr (O == Op::Lt) return p < q;
  else if constexpr (O == Op::Le) return p <= q;
  else if constexpr (O == Op::Gt) return p > q;
  else return p >= q;
}

// An integer operand read without copying: a local slot or nothing.
inline const Value* localInt(Ctx& c, int slot) {
  if (slot < 0) return nullptr;  // globals take the load() path
  const Value* p = &c.fp->slots[slot];
  if (p->t == VT::Ref) p = p->ref;
  // Only an Int behind the slot is returned, so callers can use p->i without checking the type.
  return p->t == VT::Int ? p : nullptr;
}

template <Op O>
struct BinT final : BinaryNode {
  // The slot of each operand as localSlot gives it: a slot number, -2 for a global name, or -1
  // otherwise.
  int sa = -1, sb = -1;
  BinT() : BinaryNode(O) {}
  Value eval(Ctx& c) override {
    Value ta, tb;
    const Value& x = load(c, a, sa, ta);
    const Value& y = load(c, b, sb, tb);
    if (x.t == VT::Int && y.t == VT::Int) {
      Value r;
      if (intOp<O>(x.i, y.i, r)) return r;
    }
    return arith(O, x, y);
  }
  bool evalBool(Ctx& c) override {
    if constexpr (isCompare<O>()) {
      Value ta, tb;
      const Value& x = load(c, a, sa, ta);
      const Value& y = load(c, b, sb, tb);
      if (x.t == VT::Int && y.t == VT::Int) return intCmp<O>(x.i, y.i);
      return boolOf<O>(c, x, y);
    } else {
      Value v = eval(c);
      return v.t == VT::Bool ? v.b : v.toBool();
    }
  }
};

template <Op O>
struct BinConstT final : BinaryNode {  // right operand is an integer constant
  // k holds the constant as an integer, and kv holds the same constant as a Value for the arith
  // fallback.
  int64_t k = 0;
  Value kv;
  int sa = -1;
  BinConstT() : BinaryNode(O) {}
  Value eval(Ctx& c) override {
    // Add and Sub on a local Int are done right here with wrapping; other operators go through
    // intOp.
    if (const Value* p = localInt(c, sa)) {
      if constexpr (O == Op::Add) return Value(int64_t(uint64_t(p->i) + uint64_t(k)));
      else if constexpr (O == Op::Sub) return Value(int64_t(uint64_t(p->i) - uint64_t(k)));
    }
    Value ta;
    const Value& x = load(c, a, sa, ta);
    if (x.t == VT::Int) {
      Value r;
      if (intOp<O>(x.i, k, r)) return r;
    }
    return arith(O, x, kv);
  }
  bool evalBool(Ctx& c) override {
    if constexpr (isCompare<O>()) {
      if (const Value* p = localInt(c, sa)) return intCmp<O>(p->i, k);
      Value ta;
      const Value& x = load(c, a, sa, ta);
      if (x.t == VT::Int) return intCmp<O>(x.i, k);
      return boolOf<O>(c, x, kv);
    } else {
      Value v = eval(c);
      return v.t == VT::Bool ? v.b : v.toBool();
    }
  }
};

// Uses BinConstT when the right operand is an integer literal, as in i + 1 or i < 10, and BinT
// otherwise. A literal on the left does not get the constant form.
template <Op O>
std::unique_ptr<BinaryNode> make2(Expr* a, Expr* b) {
  auto* lit = dynamic_cast<Literal*>(b);
  if (lit && lit->v.t == VT::Int) {
    auto n = std::make_unique<BinConstT<O>>();
    n->k = lit->v.i;
    n->kv = lit->v;
    n->sa = localSlot(a);
    return n;
  }
  auto n = std::make_unique<BinT<O>>();
  n->sa = localSlot(a);
  n->sb = localSlot(b);
  return n;
}

}  // namespace

// Builds the node for a binary operator. Arithmetic and comparison operators get specialised
// nodes; And, Or, Div, Concat, In and the rest use the generic BinaryNode.
std::unique_ptr<BinaryNode> makeBinary(Op op, Expr* a, Expr* b) {
  std::unique_ptr<BinaryNode> n;
  switch (op) {
    case Op::Add: n = make2<Op::Add>(a, b); break;
    case Op::Sub: n = make2<Op::Sub>(a, b); break;
    case Op::Mul: n = make2<Op::Mul>(a, b); break;
    case Op::IntDiv: n = make2<Op::IntDiv>(a, b); break;
    case Op::Mod: n = make2<Op::Mod>(a, b); break;
    case Op::Eq: n = make2<Op::Eq>(a, b); break;
    case Op::Ne: n = make2<Op::Ne>(a, b); break;
    case Op::Lt: n = make2<Op::Lt>(a, b); break;
    case Op::Le: n = make2<Op::Le>(a, b); break;
    case Op::Gt: n = make2<Op::Gt>(a, b); break;
    case Op::Ge: n = make2<Op::Ge>(a, b); break;
    default: n = std::make_unique<BinaryNode>(op); break;
  }
  n->a = a;
  n->b = b;
  return n;
}

// Evaluates a bare name. Variables and constants give their value, a routine name is called with
// no arguments, a host function is called with none, and a class name gives a class reference.
Value NameRef::eval(Ctx& c) {
  // A constant expression is evaluated while the unit is still being read, so
  // a name in it may not be bound yet.
  if (!sym) [[unlikely]]
    fail(c.rt, "EScriptError", QStringLiteral("Undeclared identifier: '%1'").arg(name));
  switch (sym->kind) {
    case Symbol::Var:
    case Symbol::Const: return sym->value;
    case Symbol::Routine:
      return c.rt.invoke(sym->routine->nextOverload ? pickOverload(sym->routine, nullptr, 0) : sym->routine, nullptr, 0,
                         callerLevel, c);
    case Symbol::HostFunc: return c.rt.callHost(sym->func, nullptr, 0, c);
    case Symbol::Class: return Value::classRef(sym->cls);
    case Symbol::Unresolved: fail(c.rt, "EScriptError", QStringLiteral("Undeclared identifier: '%1'").arg(name));
    default: fail(c.rt, "EScriptError", QStringLiteral("'%1' is a type and has no value").arg(sym->name));
  }
}

void NameRef::assign(Ctx& c, Value v) {
  // Only variables accept assignment; constants, routines and types raise. The value is coerced to
  // the declared type before it is stored.
  if (sym->kind != Symbol::Var)
    fail(c.rt, "EScriptError", QStringLiteral("Left side cannot be assigned to ('%1')").arg(sym->name));
  coerceFast(v, sym->type);
  sym->value = std::move(v);
}

// Makes a routine value from a locally bound routine if there is one, otherwise from the named
// script routine; host functions cannot become routine values.
Value RoutineRefExpr::eval(Ctx& c) {
  if (local) return Value::routine(local);
  if (name->sym->kind == Symbol::Routine) return Value::routine(name->sym->routine);
  fail(c.rt, "EScriptError", QStringLiteral("'%1' is not a script routine").arg(name->name));
}

// Calls a value. A routine value goes through invokeValues, so its var parameters refer to the
// buffer's copies, and a bound method goes through callBoundMethod. Any other value is indexed, so
// f(1) on an array reads f[1].
static Value callValueWith(Ctx& c, const Value& callee, Expr* const* args, int n) {
  if (callee.t == VT::Routine) {
    ArgBuf buf(n);
    evalArgs(c, args, n, buf.p);
    return c.rt.invokeValues(callee.rt, buf.p, n);
  }
  if (isBoundMethod(callee)) {
    ArgBuf buf(n);
    evalArgs(c, args, n, buf.p);
    return callBoundMethod(c.rt, callee, buf.p, n);
  }
  ArgBuf buf(n);
  evalArgs(c, args, n, buf.p);
  return indexValue(c, callee, buf.p, n);
}

namespace {

// Kinds of values as overload resolution sees them.
enum class ArgKind { Unknown, Int, Float, Bool, Char, String, Object, Array };

// Static kind of a declared type. Currency and dates count as real numbers; untyped and other
// kinds count as Unknown.
ArgKind kindOfType(const TypeDesc* t) {
  if (!t) return ArgKind::Unknown;
  switch (t->kind) {
    case TK::Integer: case TK::Int64: case TK::Byte: case TK::Word: case TK::Cardinal: case TK::SmallInt:
    case TK::ShortInt: return ArgKind::Int;
    case TK::Double: case TK::Currency: case TK::DateTime: return ArgKind::Float;
    case TK::Boolean: return ArgKind::Bool;
    case TK::Char: return ArgKind::Char;
    case TK::String: return ArgKind::String;
    case TK::Object: return ArgKind::Object;
    case TK::StaticArray: case TK::DynArray: return ArgKind::Array;
    default: return ArgKind::Unknown;
  }
}

// Takes the kind from a literal's value or from the expression's static type; expressions without
// a static type give Unknown.
ArgKind kindOfArg(Expr* e) {
  if (auto* lit = dynamic_cast<Literal*>(e)) {
    switch (lit->v.t) {
      case VT::Int: return ArgKind::Int;
      case VT::Double: case VT::Currency: case VT::Date: return ArgKind::Float;
      case VT::Bool: return ArgKind::Bool;
      case VT::Char: return ArgKind::Char;
      case VT::String: return ArgKind::String;
      default: return ArgKind::Unknown;
    }
  }
  return kindOfType(e->staticType());
}

// 3 exact, 2 widening (integer to real, char to string), 1 unknown, 0 no fit.
int fitScore(ArgKind arg, ArgKind param) {
  // Unknown on either side scores 1, so an untyped argument never rules out an overload. For
  // example, Int to Integer scores 3, Int to Double 2, and String to Integer 0.
  if (arg == ArgKind::Unknown || param == ArgKind::Unknown) return 1;
  if (arg == param) return 3;
  if ((arg == ArgKind::Int && param == ArgKind::Float) || (arg == ArgKind::Char && param == ArgKind::String)) return 2;
  return 0;
}

}  // namespace

// The routine of an overload chain whose parameters fit the arguments best
// (by count, then by the arguments' static kinds); the first on a tie.
const RoutineDef* pickOverload(const RoutineDef* first, Expr* const* args, int n, int skip) {
  const RoutineDef* best = nullptr;
  int bestScore = -1;
  for (const RoutineDef* r = first; r; r = r->nextOverload) {
    // Skips overloads whose parameter count cannot take n arguments; skip counts leading
    // parameters such as Self.
    if (n + skip > int(r->params.size()) || n + skip < r->minArgs()) continue;
    int score = 0;
    for (int i = 0; i < n && score >= 0; i++) {
      // With no argument expressions each parameter scores 1, so the choice is by count alone and
      // the first overload that fits wins.
      int f = args ? fitScore(kindOfArg(args[i]), kindOfType(r->params[size_t(i + skip)].type)) : 1;
      // A single parameter with no fit sets the score to -1, which never beats the starting
      // bestScore. For example, the arguments (1, 'a') score 6 against (Integer, String) and 5
      // against (Double, String).
      score = f == 0 ? -1 : score + f;
    }
    if (score > bestScore) {
      best = r;
      bestScore = score;
    }
  }
  // When no overload fits, the first routine of the chain is used.
  return best ? best : first;
}

// Calls a name with arguments. Script routines are the usual case; host functions, type casts,
// class casts and variables holding callable values are handled by the switch.
Value CallNode::eval(Ctx& c) {
  Symbol* s = target->sym;
  const int n = int(args.size());
  if (!s) [[unlikely]] // not bound yet: a call inside a constant expression
    fail(c.rt, "EScriptError", QStringLiteral("Undeclared identifier: '%1'").arg(target->name));
  if (s->kind == Symbol::Routine) [[likely]] {
    if (s->routine->nextOverload) [[unlikely]] {
      // The overload is chosen once from static kinds and kept in chosen, so every later run of
      // this node calls the same routine.
      if (!chosen) chosen = pickOverload(s->routine, args.data(), n);
      return c.rt.invoke(chosen, args.data(), n, target->callerLevel, c);
    }
    return c.rt.invoke(s->routine, args.data(), n, target->callerLevel, c);
  }
  switch (s->kind) {
    case Symbol::Unresolved: fail(c.rt, "EScriptError", QStringLiteral("Undeclared identifier: '%1'").arg(target->name));
    case Symbol::Routine: return c.rt.invoke(s->routine, args.data(), n, target->callerLevel, c);
    case Symbol::HostFunc: return c.rt.callHost(s->func, args.data(), n, c);
    case Symbol::Type: {
      if (n != 1) fail(c.rt, "EScriptError", QStringLiteral("Type cast needs one argument"));
      Value v = args[0]->eval(c);
      TK k = s->type ? s->type->kind : TK::Variant;
      // Casting a character to a non-text type uses its code, and casting a Boolean to an integer
      // kind gives 1 or 0, so Integer('A') is 65 and Integer(True) is 1. The integer kinds are
      // taken as the range of TK values from Integer to ShortInt.
      if (v.t == VT::Char && k != TK::Char && k != TK::String && k != TK::Variant) v = Value(int64_t(v.i));
      if (v.t == VT::Bool && k >= TK::Integer && k <= TK::ShortInt) v = Value(int64_t(v.b ? 1 : 0));
      coerceInPlace(v, s->type);
      return v;
    }
    case Symbol::Class: {
      if (n != 1) fail(c.rt, "EScriptError", QStringLiteral("Type cast needs one argument"));
      Value v = args[0]->eval(c);
      // Only objects with a handle are checked; nil and non-object values pass through unchanged.
      if (v.t == VT::Object && v.h && !v.obj()->classInfo->inheritsFrom(s->cls))
        fail(c.rt, "EInvalidCast", QStringLiteral("Invalid class typecast"));
      return v;
    }
    default: return callValueWith(c, s->value, args.data(), n);
  }
}

// A routine bound at parse time is called directly, with no symbol or overload lookup.
Value LocalCall::eval(Ctx& c) { return c.rt.invoke(routine, args.data(), int(args.size()), callerLevel, c); }

Value CallValue::eval(Ctx& c) {
  Value v = callee->eval(c);
  return callValueWith(c, v, args.data(), int(args.size()));
}

// Returns an address for f(i) used as an array element, walking one array level per argument; it
// returns null when the callee is not an array.
Value* CallValue::addr(Ctx& c) {
  Value b = callee->eval(c);
  ArrayObj* a = b.arr();
  Value* cur = nullptr;
  for (size_t k = 0; k < args.size(); k++) {
    if (!a) return nullptr;
    cur = &a->items[size_t(checkedIndex(c.rt, a, args[k]->eval(c)))];
    a = k + 1 < args.size() ? cur->arr() : nullptr;
  }
  return cur;
}

// Assignment to a call form: objects write their default property, arrays write through the
// element address, and anything else raises.
void CallValue::assign(Ctx& c, Value v) {
  Value b = callee->eval(c);
  if (b.t == VT::Object) {
    Object* o = needObject(c.rt, b, QStringLiteral("()"));
    const Member* m = o->classInfo->defaultProp();
    if (!m || !m->iset) fail(c.rt, "EScriptError", QStringLiteral("Class %1 has no writable default property").arg(o->classInfo->name));
    int n = int(args.size());
    ArgBuf buf(n);
    evalArgs(c, args.data(), n, buf.p);
    guardHost(c.rt, [&] {
      m->iset(*c.rt.engine, o, Args(buf.p, size_t(n)), v);
      return Value();
    });
    return;
  }
  Value* p = addr(c);
  if (!p) fail(c.rt, "EScriptError", QStringLiteral("Left side cannot be assigned to"));
  *p = std::move(v);
}

// ------------------------------------------------------------ with

const Member* WithIdent::member(Ctx& c, Value& self, int& field) {
  // Evaluates the with-object on every access and reports where name lives. An object member is
  // returned; a record field sets field to its index, or to -1 when there is none; otherwise the
  // result is null and field is -1.
  self = obj->eval(c);
  field = -1;
  if (self.t == VT::Object && self.h) {
    return findCached(cache, self.obj()->classInfo, name);
  }
  if (self.t == VT::Record) {
    if (cache.rec != self.rec()->type) {
      cache.rec = self.rec()->type;
      cache.field = cache.rec->indexOf(name);
    }
    field = cache.field;
  }
  return nullptr;
}

Value WithIdent::eval(Ctx& c) {
  Value self;
  int field;
  const Member* m = member(c, self, field);
  // Members of the with-object win over outer names, record fields come next, and otherwise the
  // name means what it meant outside the with.
  if (m) return getMember(c, self, name, name, cache, args.data(), int(args.size()), hasArgs);
  if (field >= 0) return self.rec()->fields[size_t(field)];
  return fallback->eval(c);
}

Value* WithIdent::addr(Ctx& c) {
  Value self;
  int field;
  const Member* m = member(c, self, field);
  if (m) return nullptr;
  // The field address is taken from the value the with statement stored (obj->ptr), so writes land
  // in the record it holds.
  if (field >= 0) return &obj->ptr(c)->rec()->fields[size_t(field)];
  return fallback->addr(c);
}

void WithIdent::assign(Ctx& c, Value v) {
  Value self;
  int field;
  const Member* m = member(c, self, field);
  if (m) {
    setMember(c, self, name, name, cache, std::move(v));
    return;
  }
  if (field >= 0) {
    coerceInPlace(v, self.rec()->type->types[size_t(field)]);
    obj->ptr(c)->rec()->fields[size_t(field)] = std::move(v);
    return;
  }
  fallback->assign(c, std::move(v));
}

// ------------------------------------------------------------ operators

static inline Value addInts(int64_t a, int64_t b) { return Value(int64_t(uint64_t(a) + uint64_t(b))); }

// Generic binary operator on any two values, used when no fast integer path applies. It throws
// ScriptError without a position, which the enclosing statement adds.
Value arith(Op op, const Value& a, const Value& b) {
  // Decides whether + with text means concatenation. Two texts, or a text with Empty or Null,
  // always join. A text and a number join only when the text is not numeric, so 'a' + 1 gives 'a1'
  // while '2' + 1 goes on to arithmetic and gives 3.
  auto concatOk = [&] {
    if (a.isText() && b.isText()) return true;
    const Value& other = a.isText() ? b : a;
    if (other.t == VT::Empty || other.t == VT::Null) return true;
    const Value& text = a.isText() ? a : b;
    double d;
    return !parseFloat(text.toString(), d);
  };
  // Two arrays are treated as sets: +, - and * combine them, and =, <>, <= and >= compare them.
  if (a.t == VT::Array && b.t == VT::Array) {
    if (op == Op::Add || op == Op::Sub || op == Op::Mul) return setArith(op, a.arr(), b.arr());
    if (bool r; setCompare(op, a, b, r)) return Value(r);
  }
  switch (op) {
    case Op::Concat: return Value(a.toString() + b.toString());
    case Op::Add:
      if ((a.isText() || b.isText()) && concatOk()) return Value(a.toString() + b.toString());
      [[fallthrough]];
    case Op::Sub:
    case Op::Mul: {
      // Null as either operand of arithmetic makes the result Null.
      if (a.t == VT::Null || b.t == VT::Null) return Value::null();
      if (a.isText() || b.isText()) {  // numeric text with a whole number stays whole
        int64_t x, y;
        bool ix = a.t == VT::Int ? (x = a.i, true) : (a.isText() && parseInteger(a.toString().trimmed(), x));
        bool iy = b.t == VT::Int ? (y = b.i, true) : (b.isText() && parseInteger(b.toString().trimmed(), y));
        // For example, '10' * '3' parses as integers and gives Int 30, and ' 7 ' is trimmed first.
        // If either side fails integer parsing, the double path below is used, so '1.5' + 1 gives
        // 2.5.
        if (ix && iy) return arith(op, Value(x), Value(y));
      }
      VT ta = a.t, tb = b.t;
      bool dbl = ta == VT::Double || tb == VT::Double || ta == VT::Date || tb == VT::Date || a.isText() || b.isText();
      if (dbl) {
        double x = a.toDouble(), y = b.toDouble();
        double r = op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y;
        // Exactly one date operand gives a date for + and -. Date minus date, and any product,
        // give plain doubles.
        bool dateRes = (ta == VT::Date) != (tb == VT::Date) && op != Op::Mul;
        return dateRes ? Value::date(r) : Value(r);
      }
      if (ta == VT::Currency || tb == VT::Currency) {
        if (op == Op::Mul) {
          // Currency is stored scaled by 10000, so 1.5 is raw 15000. A product is computed in long
          // double from the unscaled values and converted back through currency(), so 1.5 * 2
          // gives 3.0; the other operand is read as an integer.
          long double x = ta == VT::Currency ? a.i / 10000.0L : (long double)a.toInt();
          long double y = tb == VT::Currency ? b.i / 10000.0L : (long double)b.toInt();
          return Value::currency(double(x * y));
        }
        // Sums and differences stay in raw scaled integers and wrap on overflow.
        int64_t x = a.toCurrencyRaw(), y = b.toCurrencyRaw();
        return Value::currencyRaw(op == Op::Add ? int64_t(uint64_t(x) + uint64_t(y)) : int64_t(uint64_t(x) - uint64_t(y)));
      }
      // Everything else goes through toInt with wrapping arithmetic.
      int64_t x = a.toInt(), y = b.toInt();
      if (op == Op::Add) return addInts(x, y);
      if (op == Op::Sub) return Value(int64_t(uint64_t(x) - uint64_t(y)));
      return Value(int64_t(uint64_t(x) * uint64_t(y)));
    }
    case Op::Div: {
      if (a.t == VT::Null || b.t == VT::Null) return Value::null();
      // A currency divided by an integer stays currency; every other division is done in doubles.
      if (a.t == VT::Currency && (b.t == VT::Int || b.t == VT::Currency) && b.t != VT::Currency) {
        int64_t y = b.toInt();
        if (y == 0) throw ScriptError(QStringLiteral("EZeroDivide"), QStringLiteral("Floating point division by zero"));
        return Value::currency(double(a.i) / 10000.0 / double(y));
      }
      double x = a.toDouble(), y = b.toDouble();
      // 0/0 raises EInvalidOp and x/0 otherwise raises EZeroDivide, so no infinity or NaN reaches
      // the script.
      if (y == 0) {
        if (x == 0) throw ScriptError(QStringLiteral("EInvalidOp"), QStringLiteral("Invalid floating point operation"));
        throw ScriptError(QStringLiteral("EZeroDivide"), QStringLiteral("Floating point division by zero"));
      }
      return Value(x / y);
    }
    case Op::IntDiv:
    case Op::Mod: {
      if (a.t == VT::Null || b.t == VT::Null) return Value::null();
      int64_t x = a.toInt(), y = b.toInt();
      if (y == 0) throw ScriptError(QStringLiteral("EDivByZero"), QStringLiteral("Division by zero"));
      // Division by -1 is done as a wrapping negation, so the minimum Int64 divided by -1 stays
      // the minimum, and any value mod -1 is 0.
      if (y == -1) return op == Op::IntDiv ? Value(int64_t(0 - uint64_t(x))) : Value(int64_t(0));
      return Value(op == Op::IntDiv ? x / y : x % y);
    }
    // The shift count is masked to 0..63, so 1 shl 64 gives 1. shr is a logical shift that fills
    // with zeros, so -1 shr 60 gives 15.
    case Op::Shl: return Value(int64_t(uint64_t(a.toInt()) << (b.toInt() & 63)));
    case Op::Shr: return Value(int64_t(uint64_t(a.toInt()) >> (b.toInt() & 63)));
    case Op::And:
    case Op::Or:
    case Op::Xor: {
      // A Boolean on either side makes these logical operators; otherwise they work on the bits of
      // two integers, so 6 and 3 gives 2.
      if (a.t == VT::Bool || b.t == VT::Bool) {
        bool x = a.toBool(), y = b.toBool();
        return Value(op == Op::And ? (x && y) : op == Op::Or ? (x || y) : (x != y));
      }
      int64_t x = a.toInt(), y = b.toInt();
      return Value(op == Op::And ? (x & y) : op == Op::Or ? (x | y) : (x ^ y));
    }
    case Op::Eq: return Value(equalValues(a, b));
    case Op::Ne: return Value(!equalValues(a, b));
    case Op::Lt: return Value(compareValues(a, b) < 0);
    case Op::Le: return Value(compareValues(a, b) <= 0);
    case Op::Gt: return Value(compareValues(a, b) > 0);
    case Op::Ge: return Value(compareValues(a, b) >= 0);
    case Op::Pow: return Value(std::pow(a.toDouble(), b.toDouble()));
    case Op::In: {
      // in tests array membership with equalValues, or for text whether the right side contains
      // the left; for example, 'b' in 'abc' is true.
      if (const ArrayObj* arr = b.arr()) {
        for (auto& v : arr->items)
          if (equalValues(a, v)) return Value(true);
        return Value(false);
      }
      if (b.isText()) return Value(b.toString().contains(a.toString()));
      throw ScriptError(QStringLiteral("EScriptError"), QStringLiteral("Set or array expected after 'in'"));
    }
    case Op::Is: {
      if (b.t != VT::Class) throw ScriptError(QStringLiteral("EScriptError"), QStringLiteral("Class expected after 'is'"));
      // is gives false for nil and for non-objects rather than raising.
      return Value(a.t == VT::Object && a.h && a.obj()->classInfo->inheritsFrom(b.cls));
    }
    case Op::As: {
      if (b.t != VT::Class) throw ScriptError(QStringLiteral("EScriptError"), QStringLiteral("Class expected after 'as'"));
      // as passes nil through; any other value must be an object of b's class or a subclass.
      if (a.isNil()) return a;
      if (a.t != VT::Object || !a.obj()->classInfo->inheritsFrom(b.cls))
        throw ScriptError(QStringLiteral("EInvalidCast"), QStringLiteral("Invalid class typecast"));
      return a;
    }
    default: break;
  }
  throw ScriptError(QStringLiteral("EScriptError"), QStringLiteral("Invalid operation"));
}

// Generic evaluation for operators that makeBinary did not specialise. And and Or short-circuit
// when the left side is a Boolean. in against a set literal tests membership without building the
// set.
Value BinaryNode::eval(Ctx& c) {
  switch (op) {
    case Op::And: {
      Value x = a->eval(c);
      if (x.t == VT::Bool) {
        // The right side is not evaluated when the left side decides the result. A non-Boolean
        // left side evaluates both sides and hands them to arith for bitwise work.
        if (!x.b) return Value(false);
        return Value(b->evalBool(c));
      }
      return arith(op, x, b->eval(c));
    }
    case Op::Or: {
      Value x = a->eval(c);
      if (x.t == VT::Bool) {
        if (x.b) return Value(true);
        return Value(b->evalBool(c));
      }
      return arith(op, x, b->eval(c));
    }
    case Op::In:
      if (auto* s = dynamic_cast<SetLiteral*>(b)) return Value(s->contains(c, a->eval(c)));
      break;
    default: break;
  }
  Value x = a->eval(c);
  Value y = b->eval(c);
  // Two Ints take the direct path. Divisors of 0 and -1 break out to arith, which raises or
  // negates with wrapping.
  if (x.t == VT::Int && y.t == VT::Int) {
    int64_t p = x.i, q = y.i;
    switch (op) {
      case Op::Add: return addInts(p, q);
      case Op::Sub: return Value(int64_t(uint64_t(p) - uint64_t(q)));
      case Op::Mul: return Value(int64_t(uint64_t(p) * uint64_t(q)));
      case Op::IntDiv:
        if (q == 0 || q == -1) break;
        return Value(p / q);
      case Op::Mod:
        if (q == 0 || q == -1) break;
        return Value(p % q);
      case Op::Eq: return Value(p == q);
      case Op::Ne: return Value(p != q);
      case Op::Lt: return Value(p < q);
      case Op::Le: return Value(p <= q);
      case Op::Gt: return Value(p > q);
      case Op::Ge: return Value(p >= q);
      case Op::Xor: return Value(p ^ q);
      default: break;
    }
  }
  return arith(op, x, y);
}

// Truth value without building a Value where possible: comparisons of two Ints and And/Or on
// Booleans avoid arith.
bool BinaryNode::evalBool(Ctx& c) {
  switch (op) {
    case Op::Eq: case Op::Ne: case Op::Lt: case Op::Le: case Op::Gt: case Op::Ge: {
      Value x = a->eval(c);
      Value y = b->eval(c);
      if (x.t == VT::Int && y.t == VT::Int) {
        int64_t p = x.i, q = y.i;
        switch (op) {
          case Op::Eq: return p == q;
          case Op::Ne: return p != q;
          case Op::Lt: return p < q;
          case Op::Le: return p <= q;
          case Op::Gt: return p > q;
          default: return p >= q;
        }
      }
      if (bool r; x.t == VT::Array && setCompare(op, x, y, r)) return r;
      if (op == Op::Eq) return equalValues(x, y);
      if (op == Op::Ne) return !equalValues(x, y);
      int r = compareValues(x, y);
      return op == Op::Lt ? r < 0 : op == Op::Le ? r <= 0 : op == Op::Gt ? r > 0 : r >= 0;
    }
    case Op::And: {
      Value x = a->eval(c);
      if (x.t == VT::Bool) return x.b && b->evalBool(c);
      return arith(op, x, b->eval(c)).toBool();
    }
    case Op::Or: {
      Value x = a->eval(c);
      if (x.t == VT::Bool) return x.b || b->evalBool(c);
      return arith(op, x, b->eval(c)).toBool();
    }
    default: {
      Value v = eval(c);
      return v.t == VT::Bool ? v.b : v.toBool();
    }
  }
}

// Neg and Not keep Null. Neg wraps, so the minimum Int64 negates to itself. Not is logical on
// Booleans and bitwise otherwise, so not 0 gives -1. The default case turns text into a number, so
// +'2.5' gives 2.5.
Value UnaryNode::eval(Ctx& c) {
  Value x = a->eval(c);
  switch (op) {
    case Op::Neg:
      if (x.t == VT::Int) return Value(int64_t(0 - uint64_t(x.i)));
      if (x.t == VT::Currency) return Value::currencyRaw(-x.i);
      if (x.t == VT::Null) return x;
      if (x.t == VT::Date) return Value::date(-x.d);
      return Value(-x.toDouble());
    case Op::Not:
      if (x.t == VT::Bool) return Value(!x.b);
      if (x.t == VT::Null) return x;
      return Value(~x.toInt());
    default:
      if (x.isText()) return Value(x.toDouble());
      return x;
  }
}

// Builds the set as an array in item order, and a range adds every value: ['a'..'c'] gives
// 'a','b','c', and [1..3, 7] gives 1,2,3,7. A range whose end is below its start adds nothing; one
// spanning more than a million steps raises.
Value SetLiteral::eval(Ctx& c) {
  auto* arr = new ArrayObj;
  Value out(arr);
  for (auto& [lo, hi] : items) {
    Value a = lo->eval(c);
    if (!hi) {
      arr->items.push_back(std::move(a));
      continue;
    }
    Value b = hi->eval(c);
    bool isChar = a.t == VT::Char;
    int64_t x = isChar ? a.i : a.toInt(), y = b.t == VT::Char ? b.i : b.toInt();
    if (y - x > 1000000) fail(c.rt, "EScriptError", QStringLiteral("Set range too large"));
    for (int64_t k = x; k <= y; k++) arr->items.push_back(isChar ? Value::chr(char16_t(k)) : Value(k));
  }
  return out;
}

// Tests membership without building the set. Single items match by equality and ranges by
// compareValues against both ends, so 5 in [1..10] is true without an array of ten values.
bool SetLiteral::contains(Ctx& c, const Value& v) {
  for (auto& [lo, hi] : items) {
    Value a = lo->eval(c);
    if (!hi) {
      if (equalValues(v, a)) return true;
      continue;
    }
    Value b = hi->eval(c);
    if (compareValues(v, a) >= 0 && compareValues(v, b) <= 0) return true;
  }
  return false;
}

// Formats a value with an optional width and number of decimals. With decimals, numbers go through
// formatFixed; doubles without decimals use the scientific form; Booleans print as TRUE or FALSE.
// The result is right-aligned to width and never truncated.
QString formatWriteArg(const Value& v, int width, int decimals) {
  QString s;
  if (decimals >= 0 && (v.isNumeric())) {
    s = formatFixed(v.toDouble(), decimals);
  } else if (v.t == VT::Double) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.16E", v.d);  // d.dddE+xx -> Pascal's three exponent digits
    QString t = QString::fromLatin1(buf);
    int e = t.indexOf(QLatin1Char('E'));
    QString mant = t.left(e);
    int ex = t.mid(e + 1).toInt();
    // For example, 1.5 prints as " 1.5000000000000000E+000": a space where a minus sign would go,
    // then the exponent sign and three digits.
    s = (v.d < 0 ? QString() : QStringLiteral(" ")) + mant + QLatin1Char('E') + (ex < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
        QString::number(std::abs(ex)).rightJustified(3, QLatin1Char('0'));
  } else if (v.t == VT::Bool) {
    s = v.b ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
  } else {
    s = v.toString();
  }
  if (width > s.size()) s = s.rightJustified(width, QLatin1Char(' '));
  return s;
}

Value FormatArg::eval(Ctx& c) {
  Value x = v->eval(c);
  // A width of 0 and decimals of -1 stand for parts that were not given.
  int w = width ? int(width->eval(c).toInt()) : 0;
  int d = decimals ? int(decimals->eval(c).toInt()) : -1;
  return Value(formatWriteArg(x, w, d));
}

// ------------------------------------------------------------ statements

Flow Block::exec(Ctx& c) {
  size_t i = 0;
  const size_t n = stmts.size();
  // i is declared outside the loop so an error can be tagged with the statement that was running.
  // Any flow other than Normal stops the block and is passed upward.
  try {
    for (; i < n; ++i) {
      Flow f = stmts[i]->exec(c);
      if (f != Flow::Normal) return f;
    }
  } catch (ScriptError& e) {
    annotate(e, stmts[i], c.rt);
    throw;
  }
  return Flow::Normal;
}

Flow ExprStmt::exec(Ctx& c) {
  try {
    // The value is discarded; errors get this statement's position unless an inner node has
    // already set one.
    e->eval(c);
  } catch (ScriptError& err) {
    annotate(err, this, c.rt);
    throw;
  }
  return Flow::Normal;
}

Flow Assign::exec(Ctx& c) {
  try {
    // localTarget is set for a plain local target, which skips run and stores straight into the
    // slot after coercion.
    if (localTarget) {
      Value v = value->eval(c);
      coerceFast(v, localTarget->type);
      *localTarget->ptr0(c) = std::move(v);
      return Flow::Normal;
    }
    return run(c);
  } catch (ScriptError& err) {
    annotate(err, this, c.rt);
    throw;
  }
}

Flow Assign::run(Ctx& c) {
  // When the right side may be a routine name, assigning it to an event or to a script member that
  // holds routines stores the routine value. Otherwise the right side is evaluated, which calls a
  // bare routine name.
  if (routineCandidate) {
    if (auto* mn = dynamic_cast<MemberNode*>(target)) {
      Value b = mn->base->eval(c);
      if (b.t == VT::Object && b.h) {
        const Member* m = mn->lookup(b.obj()->classInfo);
        if (m && (m->kind == Member::Event || (m->script && holdsRoutine(m)))) {
          setMember(c, b, mn->name, mn->shown, mn->cache, routineCandidate->eval(c));
          return Flow::Normal;
        }
      }
    }
  }
  // The value is evaluated before the target is resolved.
  target->assign(c, value->eval(c));
  return Flow::Normal;
}

Flow AppendAssign::exec(Ctx& c) {
  return located(this, c.rt, [&] { return run(c); });
}

// Appends to a string in place when the target has an address; other targets are read, added and
// assigned back.
Flow AppendAssign::run(Ctx& c) {
  Value* p = target->addr(c);
  if (p && p->t == VT::String) {
    Value x = value->eval(c);
    p = target->addr(c);  // the right side may have moved things
    if (p->t == VT::String) {
      if (x.t == VT::String) {
        // An empty right side leaves the target alone, and a Char is appended as one character.
        // Other values go through arith, so appending a number follows the usual rules for +.
        if (!x.str().isEmpty()) p->mutableStr() += x.str();
      } else if (x.t == VT::Char) {
        p->mutableStr() += QChar(char16_t(x.i));
      } else {
        target->assign(c, arith(Op::Add, *p, x));
      }
      return Flow::Normal;
    }
    target->assign(c, arith(Op::Add, *p, x));
    return Flow::Normal;
  }
  Value cur = target->eval(c);
  Value x = value->eval(c);
  // Two Ints add with wrapping. The target is evaluated once to read it and again inside assign,
  // so its subexpressions run twice.
  if (cur.t == VT::Int && x.t == VT::Int) target->assign(c, addInts(cur.i, x.i));
  else target->assign(c, arith(Op::Add, cur, x));
  return Flow::Normal;
}

Flow CompoundAssign::exec(Ctx& c) {
  // Reads the target, combines it with the value by op and assigns the result back; any error
  // raised here gets this statement's position.
  located(this, c.rt, [&] {
    Value cur = target->eval(c);
    target->assign(c, arith(op, cur, value->eval(c)));
  });
  return Flow::Normal;
}

Flow IfStmt::exec(Ctx& c) {
  // Only the condition is located here; errors inside a branch are located by that branch's own
  // statements.
  if (located(this, c.rt, [&] { return cond->evalBool(c); })) return then ? then->exec(c) : Flow::Normal;
  return otherwise ? otherwise->exec(c) : Flow::Normal;
}

// Runs pre-test and post-test loops: with postTest the condition is checked after each pass,
// otherwise before it. until inverts the test, so the loop ends when the condition becomes true.
Flow WhileStmt::exec(Ctx& c) {
  Runtime& rt = c.rt;
  for (;;) {
    if (!postTest) {
      bool v = located(this, c.rt, [&] { return cond->evalBool(c); });
      if (until ? v : !v) break;
    }
    // A stop request is checked on every pass, so an endless loop can be interrupted.
    checkStopInline(rt);
    Flow f = body ? body->exec(c) : Flow::Normal;
    // Break ends only this loop, and Exit is passed up to leave the routine; any other flow goes
    // on to the next test.
    if (f == Flow::Break) break;
    if (f == Flow::Exit) return f;
    if (postTest) {
      bool v = located(this, c.rt, [&] { return cond->evalBool(c); });
      // This parses as (repeatUntil || until) ? v : !v, so either flag ends the loop when the
      // condition is true, and neither ends it when the condition is false.
      if (repeatUntil || until ? v : !v) break;
    }
  }
  return Flow::Normal;
}

// Counting loop. Ordinal bounds (Int, Char or Bool) with an integer step run in int64; anything
// else runs in doubles.
Flow ForStmt::exec(Ctx& c) {
  Runtime& rt = c.rt;
  Value a = located(this, rt, [&] { return from->eval(c); });
  Value b = located(this, rt, [&] { return to->eval(c); });
  Value s = step ? located(this, rt, [&] { return step->eval(c); }) : Value(int64_t(down ? -1 : 1));
  const TypeDesc* vt = var->staticType();
  bool isChar = a.t == VT::Char || (vt && vt->kind == TK::Char);
  if ((a.t == VT::Int || a.t == VT::Char || a.t == VT::Bool) && (b.t == VT::Int || b.t == VT::Char || b.t == VT::Bool) && s.t == VT::Int) {
    // Characters count by their code and Booleans as 0 and 1, so a loop from 'a' to 'c' runs i
    // from 97 to 99.
    int64_t i = a.t == VT::Char ? a.i : a.t == VT::Bool ? int64_t(a.b) : a.i;
    int64_t end = b.t == VT::Char ? b.i : b.t == VT::Bool ? int64_t(b.b) : b.i;
    int64_t st = s.i;
    if (st == 0) fail(rt, "EScriptError", QStringLiteral("For loop step is zero"));
    // A local or global counter is written in place; any other counter goes through assign.
    Value* p = stableStorage(var) ? var->addr(c) : nullptr;
    for (;;) {
      if (st > 0 ? i > end : i < end) break;
      if (p) {
        if (isChar) *p = Value::chr(char16_t(i));
        else if (vt && vt->kind != TK::Variant && vt->kind != TK::Int64 && vt->kind != TK::Integer) {
          Value v(i);
          coerceInPlace(v, vt);
          *p = v;
        } else {
          *p = Value(i);
        }
      } else {
        var->assign(c, isChar ? Value::chr(char16_t(i)) : Value(i));
      }
      checkStopInline(rt);
      Flow f = body ? body->exec(c) : Flow::Normal;
      if (f == Flow::Break) break;
      if (f == Flow::Exit) return f;
      // Stopping once i reaches end, before adding the step, keeps i + step from overflowing at
      // the int64 bounds.
      if (i == end) break;
      // Basic lets the body change the counter; Pascal forbids it, so re-reading is harmless.
      Value cur = p ? *p : var->eval(c);
      // For example, 1 to 10 step 3 runs 1, 4, 7 and 10; with step 4 it runs 1, 5 and 9 and ends
      // when 13 passes 10.
      i = (cur.t == VT::Char ? cur.i : cur.toInt()) + st;
    }
    return Flow::Normal;
  }
  // The real counter is re-read and stepped from its stored value. The 1e-12 allowance lets
  // rounding overshoot still run: 0 to 0.3 step 0.1 reaches 0.30000000000000004, which still runs.
  double x = a.toDouble(), end = b.toDouble(), st = s.toDouble();
  if (st == 0) fail(rt, "EScriptError", QStringLiteral("For loop step is zero"));
  var->assign(c, Value(x));
  for (;;) {
    double cur = var->eval(c).toDouble();
    if (st > 0 ? cur > end + 1e-12 : cur < end - 1e-12) break;
    checkStopInline(rt);
    Flow f = body ? body->exec(c) : Flow::Normal;
    if (f == Flow::Break) break;
    if (f == Flow::Exit) return f;
    var->assign(c, Value(var->eval(c).toDouble() + st));
  }
  return Flow::Normal;
}

// Iterates arrays by element, texts by character, and objects that have a Count property and a
// default indexed property by index 0..Count-1. nil runs no passes, and any other value raises.
Flow ForEachStmt::exec(Ctx& c) {
  Value col = located(this, c.rt, [&] { return coll->eval(c); });
  // run returns 0 to go on, 1 for Break and 2 for Exit.
  auto run = [&](Value v) -> int {
    var->assign(c, std::move(v));
    checkStopInline(c.rt);
    Flow f = body ? body->exec(c) : Flow::Normal;
    if (f == Flow::Break) return 1;
    if (f == Flow::Exit) return 2;
    return 0;
  };
  if (const ArrayObj* a = col.arr()) {
    // items.size() is read again on every pass, so a body that grows or shrinks the array changes
    // the number of passes.
    for (size_t i = 0; i < a->items.size(); i++) {
      int r = run(a->items[i]);
      if (r == 1) break;
      if (r == 2) return Flow::Exit;
    }
    return Flow::Normal;
  }
  if (col.isText()) {
    // A copy of the text is iterated, so changing the variable in the body does not change the
    // passes.
    QString s = col.toString();
    for (QChar ch : s) {
      int r = run(Value::chr(ch.unicode()));
      if (r == 1) break;
      if (r == 2) return Flow::Exit;
    }
    return Flow::Normal;
  }
  if (col.t == VT::Object && col.h) {
    Object* o = col.obj();
    const Member* cnt = o->classInfo->find(QStringLiteral("count"));
    const Member* def = o->classInfo->defaultProp();
    if (cnt && def && cnt->get) {
      // Count is read once, before the loop; each element is fetched by index on its pass.
      int64_t n = cnt->get(*c.rt.engine, o).toInt();
      for (int64_t i = 0; i < n; i++) {
        Value idx(i);
        int r = run(def->iget(*c.rt.engine, o, Args(&idx, 1)));
        if (r == 1) break;
        if (r == 2) return Flow::Exit;
      }
      return Flow::Normal;
    }
  }
  if (col.isNil()) return Flow::Normal;
  fail(c.rt, "EScriptError", QStringLiteral("For Each needs an array, a text or a list"));
}

// Branches and their labels are tried in order, and each label is evaluated only when reached; the
// first match runs its branch. Ranges use compareValues on both ends, Eq labels use equalValues,
// and other comparison labels go through arith.
Flow CaseStmt::exec(Ctx& c) {
  Value s = located(this, c.rt, [&] { return sel->eval(c); });
  for (auto& [labels, body] : branches) {
    for (auto& l : labels) {
      Value lo = l.lo->eval(c);
      bool hit;
      if (l.hi) {
        Value hi = l.hi->eval(c);
        hit = compareValues(s, lo) >= 0 && compareValues(s, hi) <= 0;
      } else if (l.cmp == Op::Eq) {
        hit = equalValues(s, lo);
      } else {
        hit = arith(l.cmp, s, lo).toBool();
      }
      if (hit) return body ? body->exec(c) : Flow::Normal;
    }
  }
  return otherwise ? otherwise->exec(c) : Flow::Normal;
}

Flow JumpStmt::exec(Ctx& c) {
  // A jump that carries a value stores it into the result first; the flow value is then returned
  // to unwind the enclosing statements.
  if (value && result) located(this, c.rt, [&] { result->assign(c, value->eval(c)); });
  return flow;
}

Flow TryStmt::exec(Ctx& c) {
  Runtime& rt = c.rt;
  // With a finally block, it runs after the body on both normal and abnormal exit. A non-Normal
  // flow from the finally block replaces the body's flow.
  if (finallyBlock) {
    Flow f;
    try {
      f = body->exec(c);
    } catch (...) {
      finallyBlock->exec(c);
      throw;
    }
    Flow g = finallyBlock->exec(c);
    return g != Flow::Normal ? g : f;
  }
  try {
    return body->exec(c);
  } catch (ScriptError& e) {
    // Errors raised by the interpreter carry only a class name and a message. An exception object
    // is made on the first catch and kept in the error for outer handlers.
    if (e.exception.t != VT::Object || !e.exception.h)
      e.exception = Value(rt.engine->newException(e.className, e.message));
    Object* ex = e.exception.obj();
    Stmt* chosen = nullptr;
    LocalVar* var = nullptr;
    // The first handler whose class matches the exception's class or an ancestor of it wins, and a
    // handler without a class catches everything. A class named in a handler is taken from its
    // symbol when that symbol is bound to a class.
    for (auto& h : handlers) {
      const ClassInfo* cls = h.cls;
      if (h.clsName && h.clsName->sym && h.clsName->sym->kind == Symbol::Class) cls = h.clsName->sym->cls;
      if (!cls || ex->classInfo->inheritsFrom(cls)) {
        chosen = h.body;
        var = h.var;
        break;
      }
    }
    if (!chosen) {
      // With no matching handler and no general except block, the same error is rethrown with its
      // exception object now attached.
      if (!exceptBlock) throw;
      chosen = exceptBlock;
    }
    Value keep = e.exception;
    if (var) var->assign(c, keep);
    // The caught exception is pushed so that a bare raise inside the handler can re-raise it; Pop
    // removes it even when the handler itself raises.
    rt.handling.push_back(keep);
    struct Pop {
      Runtime& rt;
      ~Pop() { rt.handling.pop_back(); }
    } pop{rt};
    return chosen ? chosen->exec(c) : Flow::Normal;
  }
}

// Builds a ScriptError from the raised value. An exception object gives its class name and its
// Message property, or the class name when there is no readable Message. A text becomes a new
// Exception with that message. A bare raise re-raises the exception being handled.
Flow RaiseStmt::exec(Ctx& c) {
  Runtime& rt = c.rt;
  Value v;
  if (!e) {
    if (rt.handling.empty()) fail(rt, "EScriptError", QStringLiteral("Re-raise outside an exception handler"));
    v = rt.handling.back();
  } else {
    v = e->eval(c);
  }
  ScriptError err;
  if (v.t == VT::Object && v.h) {
    Object* o = v.obj();
    err.className = o->classInfo->name;
    const Member* m = o->classInfo->find(QStringLiteral("message"));
    err.message = m && m->get ? m->get(*rt.engine, o).toString() : o->classInfo->name;
    err.exception = v;
  } else if (v.isText()) {
    err.message = v.toString();
    err.exception = Value(rt.engine->newException(QStringLiteral("Exception"), err.message));
  } else {
    fail(rt, "EScriptError", QStringLiteral("Exception object expected after raise"));
  }
  // The position is this raise statement, so the error reports where it was raised.
  annotate(err, this, rt);
  throw err;
}

Flow WithStmt::exec(Ctx& c) {
  // Records are shared cells, so members set through the temporary reach the variable.
  *temp->ptr(c) = located(this, c.rt, [&] { return obj->eval(c); });
  // The body reaches the with-object through temp, so it sees the value evaluated once, just
  // above.
  return body->exec(c);
}

// ------------------------------------------------------------ value stack

Value* ValueStack::allocSlow(int n) {
  // The mark was taken by alloc; move to the next chunk (chunks never move).
  size_t sz = std::max<size_t>(16384, size_t(n));
  // On first use (cur_ null) chunk 0 is taken, and later the next chunk. An existing chunk is
  // reused when it can hold n values and is replaced otherwise; for example, n = 20000 makes a
  // chunk of 20000 values, and n = 10 makes one of 16384.
  size_t next = cur_ ? chunk_ + 1 : 0;
  if (next == chunks_.size()) {
    chunks_.push_back(std::make_unique<Value[]>(sz));
    sizes_.push_back(sz);
  } else if (sizes_[next] < size_t(n)) {
    chunks_[next] = std::make_unique<Value[]>(sz);
    sizes_[next] = sz;
  }
  chunk_ = next;
  cur_ = chunks_[chunk_].get();
  curSize_ = sizes_[chunk_];
  // The new chunk starts with these n values in use. Slots in earlier chunks stay where they are,
  // so pointers into them remain valid.
  used_ = size_t(n);
  return cur_;
}

}  // namespace vkp::script
