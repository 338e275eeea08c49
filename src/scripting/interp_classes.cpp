// Running script-declared classes: building objects, calling methods with
// Self, fields, properties, inherited calls and destructors.
#include "scripting/nodes.h"

namespace vkp::script {

namespace {

[[noreturn]] void fail(Runtime& rt, const char* cls, const QString& msg) { rt.raise(QLatin1String(cls), msg); }

Value* fieldOf(Runtime& rt, Object* o, int index, const QString& name) {
  if (!o) fail(rt, "EAccessViolation", QStringLiteral("Access violation: field '%1' of a nil object").arg(name));
  if (size_t(index) >= o->fields.size())
    fail(rt, "EAccessViolation", QStringLiteral("Access violation: object of class %1 used after Free").arg(o->classInfo->name));
  return &o->fields[size_t(index)];
}

const QString& memberName(const Member* m) { return m->name; }

// The object of a script class, built by its nearest host ancestor's
// parameterless constructor, with every field at its type's default.
Object* allocate(Runtime& rt, const ClassInfo* cls) {
  const ScriptClass* sc = cls->script;
  const Member* hc = sc->hostBase->find(QStringLiteral("create"));
  if (!hc || hc->kind != Member::Constructor || hc->minArgs > 0)
    fail(rt, "EScriptError", QStringLiteral("Class %1 cannot be created: %2 has no constructor without arguments")
                                 .arg(cls->name, sc->hostBase->name));
  Object* o = hc->ctor(*rt.engine, cls, Args());
  if (!o) fail(rt, "EScriptError", QStringLiteral("Class %1 cannot be created").arg(cls->name));
  initScriptFields(o, sc);
  return o;
}

Value indexed(Ctx& c, const Value& v, Expr* const* args, int nargs) {
  auto idx = std::vector<Value>(size_t(nargs));
  for (int i = 0; i < nargs; i++) idx[size_t(i)] = args[i]->eval(c);
  return indexValue(c, v, idx.data(), nargs);
}

std::vector<Value> evalAll(Ctx& c, Expr* const* args, int nargs) {
  auto out = std::vector<Value>(size_t(nargs));
  for (int i = 0; i < nargs; i++) out[size_t(i)] = args[i]->eval(c);
  return out;
}

}  // namespace

// Objects that outlive the program declaring their class (held by the host,
// or in reference cycles among themselves) become plain objects of their host
// class without fields: nothing points into the freed program any more, and
// cycles are broken so the objects go when their last holder lets go. Methods
// bound as handlers that the host keeps do nothing from then on.
Program::~Program() {
  std::vector<Value> keep;  // alive while their fields are cleared
  for (Object* o = liveObjects; o; o = o->liveNext()) keep.emplace_back(o);
  for (Value& v : keep) {
    Object* o = v.obj();
    o->unlinkLive();
    if (auto* bm = dynamic_cast<BoundMethod*>(o)) {  // a handler kept by the host: it does nothing now
      bm->routine = nullptr;
      bm->self = Value();
      continue;
    }
    if (o->classInfo->script) o->classInfo = o->classInfo->script->hostBase;
    std::vector<Value> fields;
    fields.swap(o->fields);
  }
}

void initScriptFields(Object* o, const ScriptClass* sc) {
  if (sc->liveHead) o->linkLive(sc->liveHead);
  o->fields.clear();
  o->fields.reserve(sc->fieldTypes.size());
  for (const TypeDesc* t : sc->fieldTypes) o->fields.push_back(defaultValue(t));
}

// A call whose receiver has a declared class binds a non-virtual method of
// that class (a subclass may hide it with a method of the same name).
const Member* staticBinding(const ClassInfo* staticCls, const ClassInfo* cls, const Member* found, const QString& name) {
  if (staticCls == cls || !cls->inheritsFrom(staticCls)) return found;
  const Member* s = staticCls->find(name);
  if (s && s->script && s->script->kind == ScriptMember::Method && !s->script->isVirtual) return s;
  return found;
}

Value callScriptMember(Ctx& c, const Value& self, const Member* m, Expr* const* args, int nargs) {
  Runtime& rt = c.rt;
  const ScriptMember* sm = m->script;
  Object* o = self.obj();
  switch (sm->kind) {
    case ScriptMember::Field: {
      if (self.t == VT::Class) fail(rt, "EScriptError", QStringLiteral("Field '%1' needs an object").arg(memberName(m)));
      Value v = *fieldOf(rt, o, sm->field, m->name);
      return nargs ? indexed(c, v, args, nargs) : v;
    }
    case ScriptMember::Method:
      if (self.t == VT::Class) fail(rt, "EScriptError", QStringLiteral("Method '%1' needs an object").arg(memberName(m)));
      return rt.invoke(methodFor(sm, args, nargs), args, nargs, 1, c, &self);
    case ScriptMember::ClassMethod: {
      Value cls = self.t == VT::Class ? self : Value::classRef(o->classInfo);
      return rt.invoke(methodFor(sm, args, nargs), args, nargs, 1, c, &cls);
    }
    case ScriptMember::Constructor: {
      if (self.t == VT::Class) {
        Value obj(allocate(rt, self.cls));
        rt.invoke(methodFor(sm, args, nargs), args, nargs, 1, c, &obj);
        return obj;
      }
      rt.invoke(methodFor(sm, args, nargs), args, nargs, 1, c, &self);  // on an object: runs as a method
      return self;
    }
    case ScriptMember::Destructor:
      if (self.t == VT::Class) fail(rt, "EScriptError", QStringLiteral("Destructor '%1' needs an object").arg(memberName(m)));
      rt.engine->freeObject(o);
      return Value::null();
    case ScriptMember::Property: {
      if (self.t == VT::Class) fail(rt, "EScriptError", QStringLiteral("Property '%1' needs an object").arg(memberName(m)));
      if (sm->indexCount) {
        if (nargs < sm->indexCount) fail(rt, "EScriptError", QStringLiteral("Property '%1' needs an index").arg(m->name));
        if (!sm->read) fail(rt, "EScriptError", QStringLiteral("Property '%1' cannot be read").arg(m->name));
        return rt.invoke(sm->read, args, nargs, 1, c, &self);
      }
      Value v;
      if (sm->readField >= 0) v = *fieldOf(rt, o, sm->readField, m->name);
      else if (sm->read) v = rt.invoke(sm->read, nullptr, 0, 1, c, &self);
      else fail(rt, "EScriptError", QStringLiteral("Property '%1' cannot be read").arg(m->name));
      return nargs ? indexed(c, v, args, nargs) : v;
    }
  }
  return Value::null();
}

void setScriptMember(Ctx& c, Object* o, const Member* m, Value v) {
  Runtime& rt = c.rt;
  const ScriptMember* sm = m->script;
  const ScriptClass* sc = m->owner->script;
  auto storeField = [&](int index) {
    Value* p = fieldOf(rt, o, index, m->name);
    coerceInPlace(v, sc->fieldTypes[size_t(index)]);
    *p = std::move(v);
  };
  if (sm->kind == ScriptMember::Field) return storeField(sm->field);
  if (sm->kind == ScriptMember::Property && !sm->indexCount) {
    if (sm->writeField >= 0) return storeField(sm->writeField);
    if (sm->write) {
      Value self(o);
      rt.invokeValues(sm->write, &v, 1, &self);
      return;
    }
  }
  fail(rt, "EScriptError", QStringLiteral("Property '%1' of class %2 cannot be assigned").arg(m->name, o->classInfo->name));
}

// The callables host code and the generic paths (default properties, "with",
// for-in, calls with values) use.
void bindScriptCallables(Member& m) {
  const ScriptMember* sm = m.script;
  switch (sm->kind) {
    case ScriptMember::Field:
      m.get = [sm](Engine& e, Object* o) { return *fieldOf(e.runtime(), o, sm->field, QString()); };
      m.set = [&m](Engine& e, Object* o, const Value& v) {
        Ctx c{e.runtime(), nullptr};
        setScriptMember(c, o, &m, v);
      };
      break;
    case ScriptMember::Method:
    case ScriptMember::Destructor:
      m.method = [sm](Engine& e, Object* o, Args a) {
        Value self(o);
        if (sm->kind == ScriptMember::Destructor) {
          e.freeObject(o);
          return Value::null();
        }
        return e.runtime().invokeValues(methodFor(sm, nullptr, int(a.size())), a.data(), int(a.size()), &self);
      };
      break;
    case ScriptMember::ClassMethod:
      m.method = [sm, owner = m.owner](Engine& e, Object* o, Args a) {
        Value cls = Value::classRef(o ? o->classInfo : owner);
        return e.runtime().invokeValues(methodFor(sm, nullptr, int(a.size())), a.data(), int(a.size()), &cls);
      };
      break;
    case ScriptMember::Constructor:
      m.ctor = [sm](Engine& e, const ClassInfo* cls, Args a) -> Object* {
        Value obj(allocate(e.runtime(), cls));
        e.runtime().invokeValues(methodFor(sm, nullptr, int(a.size())), a.data(), int(a.size()), &obj);
        Object* o = obj.obj();
        o->refs++;  // handed to the caller, who wraps it in a Value
        obj = Value();
        o->refs--;
        return o;
      };
      break;
    case ScriptMember::Property:
      if (sm->indexCount) {
        if (sm->read)
          m.iget = [sm](Engine& e, Object* o, Args a) {
            Value self(o);
            return e.runtime().invokeValues(sm->read, a.data(), int(a.size()), &self);
          };
        if (sm->write)
          m.iset = [sm](Engine& e, Object* o, Args a, const Value& v) {
            Value self(o);
            std::vector<Value> all(a.begin(), a.end());
            all.push_back(v);
            e.runtime().invokeValues(sm->write, all.data(), int(all.size()), &self);
          };
        break;
      }
      m.get = [&m, sm](Engine& e, Object* o) {
        if (sm->readField >= 0) return *fieldOf(e.runtime(), o, sm->readField, m.name);
        if (!sm->read) e.raise(QStringLiteral("EScriptError"), QStringLiteral("Property '%1' cannot be read").arg(m.name));
        Value self(o);
        return e.runtime().invokeValues(sm->read, nullptr, 0, &self);
      };
      if (sm->writeField >= 0 || sm->write)
        m.set = [&m](Engine& e, Object* o, const Value& v) {
          Ctx c{e.runtime(), nullptr};
          setScriptMember(c, o, &m, v);
        };
      break;
  }
}

// ------------------------------------------------------------ nodes

Value* FieldNode::missing(Ctx& c, Object* o) {
  fieldOf(c.rt, o, index, shown);  // raises: nil object or freed
  fail(c.rt, "EAccessViolation", QStringLiteral("Access violation: field '%1'").arg(shown));
}

void FieldNode::assign(Ctx& c, Value v) {
  coerceFast(v, type);
  *slot(c) = std::move(v);
}

Value InheritedCall::eval(Ctx& c) {
  if (!m) return Value::null();
  Runtime& rt = c.rt;
  Value s = self->eval(c);
  const int n = int(args.size());
  if (const ScriptMember* sm = m->script) {
    switch (sm->kind) {
      case ScriptMember::Method:
      case ScriptMember::Constructor:
      case ScriptMember::Destructor:  // the ancestor's body only: the Free that started it releases the object
      case ScriptMember::ClassMethod: {
        Value r = rt.invoke(methodFor(sm, args.data(), n), args.data(), n, 1, c, &s);
        return sm->kind == ScriptMember::Constructor ? s : r;
      }
      default: return callScriptMember(c, s, m, args.data(), n);
    }
  }
  Object* o = s.obj();
  switch (m->kind) {
    case Member::Constructor: {
      // A host ancestor's constructor on the object being built: it builds a
      // fresh object whose state the script object takes over.
      if (!o) return s;
      std::vector<Value> a = evalAll(c, args.data(), n);
      if (n < m->minArgs || (m->maxArgs >= 0 && n > m->maxArgs))
        fail(rt, "EScriptError", QStringLiteral("Wrong number of arguments for %1").arg(m->name));
      Value built(m->ctor(*rt.engine, o->classInfo, Args(a.data(), a.size())));
      if (Object* b = built.obj()) o->adopt(*b);
      return s;
    }
    case Member::Method: {
      QString low = m->name.toLower();
      if (low == QLatin1String("destroy") || low == QLatin1String("free")) return Value::null();
      return rt.callMember(c, s, m, args.data(), n);
    }
    case Member::Property: {
      if (!o) fail(rt, "EAccessViolation", QStringLiteral("Access violation: '%1' used on a nil object").arg(m->name));
      Value v = m->get(*rt.engine, o);
      return n ? indexed(c, v, args.data(), n) : v;
    }
    default: return rt.callMember(c, s, m, args.data(), n);
  }
}

namespace {
const ClassInfo* methodClass() {
  static const ClassInfo* info = [] {
    auto* ci = new ClassInfo;  // one for the process, like the engine's static tables
    ci->name = QStringLiteral("TMethod");
    return ci;
  }();
  return info;
}
}  // namespace

BoundMethod::BoundMethod(const RoutineDef* r, Value s) : Object(methodClass()), routine(r), self(std::move(s)) {}

Value callBoundMethod(Runtime& rt, const Value& method, Value* args, int nargs) {
  auto* bm = static_cast<BoundMethod*>(method.obj());
  if (!bm->routine) return Value::null();  // its program was replaced
  Value keep = method;  // the handler may replace itself while it runs
  return rt.invokeValues(bm->routine, args, nargs, &bm->self);
}

bool holdsRoutine(const Member* m) {
  const ScriptMember* sm = m->script;
  const TypeDesc* t = nullptr;
  if (sm->kind == ScriptMember::Field) t = m->owner->script->fieldTypes[size_t(sm->field)];
  else if (sm->kind == ScriptMember::Property && sm->writeField >= 0) t = m->owner->script->fieldTypes[size_t(sm->writeField)];
  else if (sm->kind == ScriptMember::Property && sm->write && sm->write->params.size() == 2) t = sm->write->params[1].type;
  return t && t->kind == TK::Routine;
}

Value MethodRefExpr::eval(Ctx& c) {
  Value b = base->eval(c);
  if (Object* o = b.obj(); o && !o->freed) {
    const Member* m = o->classInfo->find(name);  // a virtual method binds to the object's override
    if (m && m->script && cache.staticCls) m = staticBinding(cache.staticCls, o->classInfo, m, name);
    if (m && m->script && m->script->kind == ScriptMember::Method) {
      auto* bm = new BoundMethod(m->script->routine, b);
      if (const ScriptClass* owner = m->owner->script; owner && owner->liveHead) bm->linkLive(owner->liveHead);
      return Value(bm);
    }
  }
  return getMember(c, b, name, shown, cache, nullptr, 0, false);
}

Flow AbstractBody::exec(Ctx& c) { fail(c.rt, "EAbstractError", QStringLiteral("Abstract method called: %1").arg(name)); }

// ------------------------------------------------------------ Free

void Engine::freeObject(Object* o) {
  if (!o || o->freed) return;
  if (o->classInfo->script && !o->destroying) {
    const Member* d = o->classInfo->find(QStringLiteral("destroy"));
    if (d && d->script && d->script->kind == ScriptMember::Destructor) {
      Value self(o);  // keeps the object alive while its destructor runs
      o->destroying = true;
      struct Reset {
        Object* o;
        ~Reset() { o->destroying = false; }
      } reset{o};
      Ctx c{*rt_, nullptr};
      rt_->invoke(d->script->routine, nullptr, 0, 1, c, &self);
      if (o->freed) return;
      o->freed = true;
      o->release();
      std::vector<Value> fields;
      fields.swap(o->fields);
      return;
    }
  }
  o->freed = true;
  o->release();
  std::vector<Value> fields;  // dropped after the object is marked: a field may lead back to it
  fields.swap(o->fields);
}

}  // namespace vkp::script
