// Classes declared in scripts: the class model both parsers build (fields,
// methods, properties, virtual methods), the Pascal class declaration, method
// bodies with their class scope, and "inherited".
#include "scripting/compiler.h"

namespace vkp::script {

namespace {

const int kMaxClassDepth = 200;

// Adds a member record to the class's own storage and makes it findable by its lowercased name, so
// lookups ignore case. The map keeps the address of the stored element, not a copy.
Member& newMember(ScriptClass* c, const QString& name, Member::Kind kind, const ScriptMember* sm) {
  Member& m = c->info->storage.emplace_back();
  m.name = name;
  m.kind = kind;
  m.owner = c->info;
  m.script = sm;
  c->info->members.insert(name.toLower(), &m);
  return m;
}

}  // namespace

// ------------------------------------------------------------ the class model

const ClassInfo* Compiler::classByName(const QString& low) const {
  // Expects a lowercased name. The current unit is searched first, then globals, then the host
  // runtime's classes, so a script class hides a host class of the same name.
  if (Symbol* s = prog_.unitScopes[size_t(unit_)].value(low); s && s->kind == Symbol::Class) return s->cls;
  if (Symbol* s = prog_.globals.value(low); s && s->kind == Symbol::Class) return s->cls;
  return rt_.classMap.value(low);
}

// Makes a new descriptor on every call; two calls for the same class give two distinct
// descriptors.
const TypeDesc* Compiler::classType(const ClassInfo* ci) {
  TypeDesc* td = &prog_.types.emplace_back();
  td->kind = TK::Object;
  td->cls = ci;
  td->name = ci->name;
  return td;
}

ScriptClass* Compiler::beginClass(const QString& name, const QString& parentName, const Token& t, bool forwardOnly) {
  // Only the unit's outermost scope may declare classes.
  if (scopes_.size() != 1) errorAt(QStringLiteral("Classes can only be declared at the top level of a unit"), t);
  const QString low = name.toLower();
  ScriptClass* sc = nullptr;
  Symbol* existing = prog_.unitScopes[size_t(unit_)].value(low);
  // Reuses the class left by an earlier "TFoo = class;" only when that class is not complete yet
  // and this declaration has a body. Any other case declares a new global symbol.
  if (existing && existing->kind == Symbol::Class && existing->cls->script && !existing->cls->script->declared && !forwardOnly) {
    sc = const_cast<ScriptClass*>(existing->cls->script);  // completes "TFoo = class;"
  } else {
    Symbol* s = declareGlobal(low, name, Symbol::Class, t);
    ClassInfo* ci = &prog_.scriptClasses.emplace_back();
    sc = &prog_.classDefs.emplace_back();
    ci->name = name;
    ci->script = sc;
    sc->info = ci;
    sc->liveHead = &prog_.liveObjects;
    s->cls = ci;
  }
  sc->line = t.line;
  sc->col = t.col;
  ClassInfo* ci = sc->info;
  // When no parent is named, the host TObject class becomes the parent.
  const ClassInfo* parent = rt_.classMap.value(QStringLiteral("tobject"));
  if (!parentName.isEmpty()) {
    parent = classByName(parentName.toLower());
    if (!parent) errorAt(QStringLiteral("Undeclared class: '%1'").arg(parentName), t);
    // Rejects cycles such as "TFoo = class(TFoo)" after a forward declaration, where the parent
    // lookup returns this same class.
    if (parent == ci || parent->inheritsFrom(ci)) errorAt(QStringLiteral("Class '%1' cannot derive from itself").arg(name), t);
    // An incomplete parent has no final field list yet, and its list is copied below.
    if (parent->script && !parent->script->declared)
      errorAt(QStringLiteral("Class '%1' is not yet completely defined").arg(parentName), t);
    // Each class copies its ancestors' field list: a bounded depth keeps hostile chains small.
    int depth = 0;
    // Counts the parent and all of its ancestors. With TObject, TA and TB = class(TA), deriving
    // from TB gives a depth of 3.
    for (const ClassInfo* p = parent; p; p = p->parent) depth++;
    if (depth >= kMaxClassDepth) errorAt(QStringLiteral("Class hierarchy too deep (more than %1 levels)").arg(kMaxClassDepth), t);
  }
  ci->parent = parent;
  ci->eventCount = parent ? parent->eventCount : 0;
  // Links to the parent's script definition only when the parent is a script class. hostBase is
  // then the nearest host ancestor: TB = class(TA) with TA = class(TObject) gets TObject through
  // TA.
  sc->parent = parent && parent->script ? parent->script : nullptr;
  sc->hostBase = sc->parent ? sc->parent->hostBase : parent;
  // New fields are added after the inherited ones, so inherited fields keep their slot numbers.
  // With a parent of 3 fields, the first new field gets index 3.
  sc->fieldTypes = sc->parent ? sc->parent->fieldTypes : std::vector<const TypeDesc*>();
  return sc;
}

int Compiler::addField(ScriptClass* c, const QString& name, const TypeDesc* type, const Token& t) {
  // Only this class's own members are checked, not those of its ancestors.
  if (c->info->members.contains(name.toLower())) errorAt(QStringLiteral("Duplicate identifier '%1'").arg(name), t);
  int index = int(c->fieldTypes.size());
  // A Variant field is stored with a null type, the same form methodForBody treats as Variant.
  c->fieldTypes.push_back(type && type->kind == TK::Variant ? nullptr : type);
  ScriptMember& sm = c->members.emplace_back();
  sm.kind = ScriptMember::Field;
  sm.field = index;
  // To code outside the class a field is seen as a property, and its script member holds the slot
  // index.
  newMember(c, name, Member::Property, &sm);
  return index;
}

RoutineDef* Compiler::addMethod(ScriptClass* c, const QString& name, ScriptMember::Kind kind, const Token& t) {
  // A second method of the same name in the class is an overload (both must say so: methodDirectives).
  RoutineDef* first = nullptr;
  // A name that is already used is allowed again only when it is a method of the same kind. The
  // new routine then joins that method's overload chain.
  if (const Member* old = c->info->members.value(name.toLower())) {
    if (!old->script || !old->script->routine || old->script->kind != kind)
      errorAt(QStringLiteral("Duplicate identifier '%1'").arg(name), t);
    first = old->script->routine;
  }
  RoutineDef* r = &prog_.routines.emplace_back();
  // The name is "Class.Method". methodDirectives and inheritedCall read the method part after the
  // first dot.
  r->name = c->info->name + QLatin1Char('.') + name;
  r->unit = unit_;
  r->level = 1;
  r->line = t.line;
  r->col = t.col;
  r->ownerClass = c;
  ParamDef self;
  self.name = QStringLiteral("Self");
  // Parameter 0 is always Self. A class method's Self has no type, so classMember never gives it
  // direct field access.
  self.type = kind == ScriptMember::ClassMethod ? nullptr : classType(c->info);
  r->params.push_back(self);
  // A later overload is added to the end of the first routine's chain and gets no member record of
  // its own. endClass later widens the member's argument range to cover it.
  if (first) {
    RoutineDef* last = first;
    while (last->nextOverload) last = last->nextOverload;
    last->nextOverload = r;
    return r;
  }
  ScriptMember& sm = c->members.emplace_back();
  sm.kind = kind;
  sm.routine = r;
  Member::Kind mk = kind == ScriptMember::Constructor   ? Member::Constructor
                    : kind == ScriptMember::ClassMethod ? Member::ClassMethod
                                                        : Member::Method;
  newMember(c, name, mk, &sm);
  return r;
}

void Compiler::methodDirectives(ScriptClass* c, RoutineDef* r, bool isVirtual, bool isOverride, bool isAbstract,
                                const Token& t, bool isOverload) {
  // Looks up the member by the part after the dot, so every overload reaches the shared record
  // that names the first routine.
  QString shown = r->name.mid(r->name.indexOf(QLatin1Char('.')) + 1);
  const Member* m = c->info->members.value(shown.toLower());
  auto* sm = const_cast<ScriptMember*>(m->script);
  r->overload = isOverload;
  // A routine that is not first in its chain needs both its own "overload" and the first routine's
  // "overload".
  if (sm->routine != r && (!isOverload || !sm->routine->overload))
    errorAt(QStringLiteral("Duplicate identifier '%1' (overloaded methods need \"overload\")").arg(shown), t);
  // These flags belong to the shared member record, so the directives of the last overload
  // processed replace earlier ones.
  sm->isVirtual = isVirtual || isOverride;
  sm->isAbstract = isAbstract;
  if (isOverride) {
    const Member* base = c->info->parent ? c->info->parent->find(shown.toLower()) : nullptr;
    // A script ancestor method must be virtual. A host ancestor is accepted when it is a method or
    // a constructor.
    bool ok = base && (base->script ? base->script->isVirtual : (base->kind == Member::Method || base->kind == Member::Constructor));
    if (!ok) errorAt(QStringLiteral("There is no method in an ancestor class to be overridden: '%1'").arg(r->name), t);
  }
  if (isAbstract) {
    // An abstract method gets a placeholder body and the same slot layout routineBody would give
    // it: parameters, then the result slot.
    auto* body = node<AbstractBody>(t);
    body->name = r->name;
    r->body = body;
    r->nslots = int(r->params.size());
    if (r->isFunction) r->resultSlot = r->nslots++;
  }
}

void Compiler::addProperty(ScriptClass* c, const QString& name, const QString& readName, const QString& writeName,
                           int indexCount, bool isDefault, const Token& t) {
  if (c->info->members.contains(name.toLower())) errorAt(QStringLiteral("Duplicate identifier '%1'").arg(name), t);
  if (readName.isEmpty() && writeName.isEmpty()) errorAt(QStringLiteral("Property '%1' needs read or write").arg(name), t);
  ScriptMember& sm = c->members.emplace_back();
  sm.kind = ScriptMember::Property;
  sm.indexCount = indexCount;
  // Accessors are looked up through ancestors too and must be script members. An indexed property
  // needs methods. A getter is a function with indexCount parameters after Self, and a setter is a
  // procedure with one more. For Items[i]: GetItem has 2 parameters counting Self, SetItem has 3.
  auto bind = [&](const QString& accessor, bool reading) {
    const Member* am = c->info->find(accessor.toLower());
    if (!am || !am->script) errorAt(QStringLiteral("Undeclared identifier: '%1'").arg(accessor), t);
    const ScriptMember* a = am->script;
    if (a->kind == ScriptMember::Field) {
      if (indexCount) errorAt(QStringLiteral("Indexed property '%1' needs access methods").arg(name), t);
      (reading ? sm.readField : sm.writeField) = a->field;
      return;
    }
    if (a->kind != ScriptMember::Method) errorAt(QStringLiteral("Invalid property access '%1'").arg(accessor), t);
    const RoutineDef* r = a->routine;
    int want = indexCount + (reading ? 0 : 1);
    if (int(r->params.size()) - 1 != want || r->isFunction != reading)
      errorAt(QStringLiteral("Property '%1': '%2' has the wrong parameters for a %3").arg(name, accessor,
                                                                                     reading ? QStringLiteral("getter") : QStringLiteral("setter")),
              t);
    (reading ? sm.read : sm.write) = r;
  };
  if (!readName.isEmpty()) bind(readName, true);
  if (!writeName.isEmpty()) bind(writeName, false);
  Member& m = newMember(c, name, indexCount ? Member::IndexedProperty : Member::Property, &sm);
  m.minArgs = m.maxArgs = indexCount;
  if (isDefault) {
    if (!indexCount) errorAt(QStringLiteral("Only an indexed property can be the default property"), t);
    // Only indexed properties qualify; a later default property replaces an earlier one.
    c->info->defaultProperty = &m;
  }
}

// For each member, the argument range covers every overload and leaves out Self. With (a, b = 1)
// and an overload (x), maxArgs is 2 and minArgs is 1, if minArgs() counts only parameters without
// defaults. Only the first routine's by-ref parameters are recorded, one bit per parameter, for
// the first 32.
void Compiler::endClass(ScriptClass* c) {
  for (Member& m : c->info->storage) {
    if (!m.script) continue;
    if (const RoutineDef* r = m.script->routine) {
      m.maxArgs = int(r->params.size()) - 1;
      m.minArgs = std::max(0, r->minArgs() - 1);
      for (const RoutineDef* o = r->nextOverload; o; o = o->nextOverload) {
        m.maxArgs = std::max(m.maxArgs, int(o->params.size()) - 1);
        m.minArgs = std::min(m.minArgs, std::max(0, o->minArgs() - 1));
      }
      m.byRefMask = 0;
      for (size_t i = 1; i < r->params.size() && i <= 32; i++)
        if (r->params[i].byRef) m.byRefMask |= 1u << (i - 1);
    }
    bindScriptCallables(m);
  }
  // Subclasses may use this class as a parent only after this flag is set, and checkForwardClasses
  // depends on it as well.
  c->declared = true;
}

void Compiler::checkForwardClasses() {
  for (const ScriptClass& sc : prog_.classDefs) {
    if (sc.declared) continue;
    // The error points at the position beginClass recorded for the forward declaration.
    Token t;
    t.line = sc.line;
    t.col = sc.col;
    errorAt(QStringLiteral("Forward class declaration not resolved: '%1'").arg(sc.info->name), t);
  }
}

RoutineDef* Compiler::methodForBody(const QString& className, const QString& methodName, const Token& t,
                                    const RoutineDef* header) {
  const ClassInfo* ci = classByName(className.toLower());
  if (!ci || !ci->script) errorAt(QStringLiteral("Undeclared class: '%1'").arg(className), t);
  // Only the named class's own members are searched, not those of its ancestors.
  const Member* m = ci->members.value(methodName.toLower());
  if (!m || !m->script || !m->script->routine)
    errorAt(QStringLiteral("Method '%1' is not declared in class %2").arg(methodName, ci->name), t);
  RoutineDef* r = m->script->routine;
  if (r->nextOverload) {
    // The overload whose parameters the header repeats (count and kinds).
    RoutineDef* match = nullptr;
    for (RoutineDef* o = r; o && !match; o = o->nextOverload) {
      // Skips overloads that already have a body, which includes abstract ones. The header has no
      // Self, so each of its parameters is compared one position later.
      if (o->body || header->params.size() + 1 != o->params.size()) continue;
      bool same = true;
      for (size_t i = 0; i < header->params.size() && same; i++) {
        const TypeDesc* a = header->params[i].type;
        const TypeDesc* b = o->params[i + 1].type;
        // A null type counts as Variant. Parameters match by type kind and by-ref mode, so (x:
        // Integer) matches Foo(a: Integer) and not Foo(s: String). The first match wins.
        same = (a ? a->kind : TK::Variant) == (b ? b->kind : TK::Variant) && header->params[i].byRef == o->params[i + 1].byRef;
      }
      if (same) match = o;
    }
    if (!match) errorAt(QStringLiteral("No overload of '%1' is declared with these parameters").arg(r->name), t);
    return match;
  }
  if (m->script->isAbstract) errorAt(QStringLiteral("Abstract method '%1' cannot have a body").arg(r->name), t);
  if (r->body) errorAt(QStringLiteral("Method '%1' already has a body").arg(r->name), t);
  return r;
}

// ------------------------------------------------------------ method scopes

const Compiler::Scope* Compiler::methodScope() const {
  // The nearest enclosing scope with a class is found, so routines nested inside a method also see
  // Self and its members.
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
    if (it->cls) return &*it;
  return nullptr;
}

Expr* Compiler::selfNode(const Token& t) {
  const Scope* s = methodScope();
  if (!s) errorAt(QStringLiteral("Undeclared identifier: 'Self'"), t);
  // Self is slot 0 at the method's own level, even when it is read from a nested routine.
  return localNode(0, s->level, s->routine->params[0].type, t);
}

// A name inside a method that is none of its locals: a member of its class.
Expr* Compiler::classMember(const Scope& s, const QString& low, const QString& shown, const Token& t) {
  // Searches ancestors as well. A null result lets the caller go on to outer names.
  const Member* m = s.cls->info->find(low);
  if (!m) return nullptr;
  Expr* self = localNode(0, s.level, s.routine->params[0].type, t);
  // Fields, and properties that read a field and write it or nothing, are read in place.
  const ScriptMember* sm = m->script;
  int field = -1;
  bool readOnly = false;
  if (sm && sm->kind == ScriptMember::Field) {
    field = sm->field;
  } else if (sm && sm->kind == ScriptMember::Property && !sm->indexCount && sm->readField >= 0 &&
             (sm->writeField == sm->readField || (sm->writeField < 0 && !sm->write))) {
    field = sm->readField;
    readOnly = sm->writeField < 0;
  }
  if (field >= 0 && s.routine->params[0].type) {
    auto* f = node<FieldNode>(t);
    f->self = self;
    // Records whether the access happens in the method itself or in a routine nested inside it.
    f->selfHere = level() == s.level;
    f->readOnly = readOnly;
    f->index = field;
    f->type = s.cls->fieldTypes[size_t(f->index)];
    f->shown = shown;
    return f;
  }
  auto* mn = node<MemberNode>(t);
  mn->base = self;
  mn->name = low;
  mn->shown = shown;
  // The static class lets methodArgs find the member's routine later.
  mn->cache.staticCls = s.cls->info;
  return mn;
}

Expr* Compiler::inheritedCall(const QString& name, bool named, std::vector<Expr*> args, bool hasArgs, const Token& t) {
  const Scope* ms = methodScope();
  if (!ms) errorAt(QStringLiteral("'inherited' can only be used in a method"), t);
  const RoutineDef* cur = ms->routine;
  // A bare "inherited" uses the current method's own name.
  QString low = named ? name.toLower() : cur->name.mid(cur->name.indexOf(QLatin1Char('.')) + 1).toLower();
  const ClassInfo* parent = ms->cls->info->parent;
  auto* ic = node<InheritedCall>(t);
  ic->self = localNode(0, ms->level, cur->params[0].type, t);
  // Only the parent chain is searched. For a bare "inherited", a missing ancestor method is not an
  // error.
  ic->m = parent ? parent->find(low) : nullptr;
  if (named && !ic->m) errorAt(QStringLiteral("Undeclared identifier: '%1'").arg(name), t);
  if (named) {
    ic->args = std::move(args);
  } else {
    // The ancestor's method of the same name with this method's arguments.
    size_t n = cur->params.size() - 1;
    // Forwards parameters 1..n in order. For a host ancestor, n is cut to its maxArgs:
    // Create(AOwner, AFlag) over a host Create that takes 1 argument forwards only AOwner.
    if (ic->m && !ic->m->script && ic->m->maxArgs >= 0) n = std::min(n, size_t(ic->m->maxArgs));
    for (size_t i = 1; i <= n; i++) ic->args.push_back(localNode(int(i), ms->level, cur->params[i].type, t));
  }
  (void)hasArgs;
  return ic;
}

// The slots, scope and body of a routine; methods see Self and the members of their class.
void Compiler::routineBody(RoutineDef* r, const ScriptClass* cls, const Token& t) {
  // Slots hold the parameters, with Self at 0 for methods, then Result. Declarations parsed later
  // add locals after these.
  r->nslots = int(r->params.size());
  r->inits.clear();
  if (r->isFunction) {
    r->resultSlot = r->nslots++;
    if (r->resultType) r->inits.emplace_back(r->resultSlot, r->resultType);
  }
  Scope s;
  s.routine = r;
  s.level = r->level;
  s.cls = cls;
  for (size_t i = 0; i < r->params.size(); i++) {
    LocalSym ls;
    ls.k = LocalSym::Var;
    ls.slot = int(i);
    ls.type = r->params[i].type;
    QString pl = r->params[i].name.toLower();
    // A parameter named "self" in a method clashes with the implicit Self.
    if (s.syms.contains(pl)) errorAt(QStringLiteral("Identifier redeclared: '%1'").arg(r->params[i].name), t);
    s.syms.insert(pl, ls);
  }
  if (r->isFunction) {
    LocalSym ls;
    ls.k = LocalSym::Var;
    ls.slot = r->resultSlot;
    ls.type = r->resultType;
    s.syms.insert(QStringLiteral("result"), ls);
  }
  // Initializers are gathered per body and saved around this one, so a nested routine's
  // initializers do not mix with the enclosing routine's.
  auto savedInits = std::move(pendingInits_);
  pendingInits_.clear();
  scopes_.push_back(s);
  {
    Depth d(*this);
    pascalDecls(false);
    expectKw("begin");
    Block* body = pascalStmtList({"end"});
    expectKw("end");
    // Initializers from the declarations go first, so they run before the first statement.
    if (!pendingInits_.empty()) body->stmts.insert(body->stmts.begin(), pendingInits_.begin(), pendingInits_.end());
    // A body with a single statement is stored without its block.
    r->body = body->stmts.size() == 1 ? body->stmts[0] : body;
  }
  scopes_.pop_back();
  pendingInits_ = std::move(savedInits);
}

// ------------------------------------------------------------ Pascal

// After "Name = class": the parent list, then the members up to "end"; a bare
// "class;" is a forward declaration, "class(TParent);" a class without members.
void Compiler::pascalClass(const QString& name, const Token& t) {
  QString parentName;
  bool parens = false;
  // The names after the parent are parsed and dropped.
  if (acceptOp("(")) {
    parens = true;
    parentName = expectIdent();
    while (acceptOp(",")) expectIdent();  // interfaces
    expectOp(")");
  }
  if (isOp(";")) {
    // "class;" is a forward declaration and stays incomplete. "class(TParent);" is completed at
    // once.
    ScriptClass* sc = beginClass(name, parentName, t, !parens);
    if (parens) endClass(sc);
    return;
  }
  ScriptClass* sc = beginClass(name, parentName, t, false);
  auto isWord = [&](int k, const char* w) { return at(k).kind == Tok::Ident && at(k).low == QLatin1String(w); };
  while (!isKw("end")) {
    if (cur().kind == Tok::End) error(QStringLiteral("'end' expected"));
    // Visibility sections and "var" do not change anything here.
    if (acceptKw("private") || acceptKw("protected") || acceptKw("public") || acceptKw("published") ||
        acceptKw("strict") || acceptKw("automated") || acceptKw("var"))
      continue;
    const Token mt = cur();
    bool classMethod = false;
    // Only "class procedure" and "class function" are accepted. Other uses of "class" reach the
    // error below.
    if (isKw("class") && (isWord(1, "procedure") || isWord(1, "function"))) {
      pos_++;
      classMethod = true;
    }
    if (isKw("class") || isKw("const") || isKw("type"))
      error(QStringLiteral("%1 sections in classes are not supported").arg(cur().text));
    if (isKw("procedure") || isKw("function") || isKw("constructor") || isKw("destructor")) {
      QString word = cur().low;
      pos_++;
      const Token nt = cur();
      QString mname = expectIdent();
      ScriptMember::Kind kind = word == QLatin1String("constructor") ? ScriptMember::Constructor
                                : word == QLatin1String("destructor") ? ScriptMember::Destructor
                                : classMethod                         ? ScriptMember::ClassMethod
                                                                      : ScriptMember::Method;
      RoutineDef* r = addMethod(sc, mname, kind, nt);
      r->isFunction = word == QLatin1String("function");
      pascalParams(r);
      if (r->isFunction) {
        expectOp(":");
        r->resultType = pascalType();
        // A Variant result type is stored as null.
        if (r->resultType && r->resultType->kind == TK::Variant) r->resultType = nullptr;
      }
      expectOp(";");
      bool isVirtual = false, isOverride = false, isAbstract = false, isOverload = false;
      // Every directive must be followed by ';'. The listed calling-convention and other words are
      // accepted and ignored. The message number is parsed and dropped.
      for (;;) {
        if (acceptKw("virtual") || acceptKw("dynamic")) isVirtual = true;
        else if (acceptKw("override")) isOverride = true;
        else if (acceptKw("abstract")) isAbstract = true;
        else if (acceptKw("overload")) isOverload = true;
        else if (acceptKw("reintroduce") || acceptKw("static") || acceptKw("inline") ||
                 acceptKw("stdcall") || acceptKw("register") || acceptKw("cdecl") || acceptKw("final")) {
        } else if (acceptKw("message")) pascalExpr();
        else break;
        expectOp(";");
      }
      methodDirectives(sc, r, isVirtual, isOverride, isAbstract, nt, isOverload);
      continue;
    }
    if (acceptKw("property")) {
      const Token pt = cur();
      QString pname = expectIdent();
      int indexCount = 0;
      // Only the names of index parameters are counted; their const/var modifiers and types are
      // parsed and dropped.
      if (acceptOp("[")) {
        for (;;) {
          if (!acceptKw("const")) acceptKw("var");
          for (;;) {
            expectIdent();
            indexCount++;
            if (!acceptOp(",")) break;
          }
          expectOp(":");
          pascalType();
          if (acceptOp("]")) break;
          expectOp(";");
        }
      }
      if (!acceptOp(":")) {  // "property Name;" only changes the visibility of an inherited property
        expectOp(";");
        continue;
      }
      pascalType();
      QString readName, writeName;
      for (;;) {
        if (acceptKw("read")) readName = expectIdent();
        else if (acceptKw("write")) writeName = expectIdent();
        else if (acceptKw("stored") || acceptKw("default")) pascalExpr();
        else if (acceptKw("nodefault")) {
        } else if (isKw("index")) error(QStringLiteral("Property index specifiers are not supported"));
        else break;
      }
      expectOp(";");
      bool isDefault = false;
      // "default;" after the ';' marks the default property. A "default <value>" before the ';' is
      // a stored-value specifier, parsed above.
      if (isKw("default") && at(1).kind == Tok::Op && at(1).text == QLatin1String(";")) {
        pos_ += 2;
        isDefault = true;
      }
      addProperty(sc, pname, readName, writeName, indexCount, isDefault, pt);
      continue;
    }
    if (cur().kind != Tok::Ident || isReserved(cur().low))
      error(QStringLiteral("'end' expected but %1 found").arg(cur().kind == Tok::Op ? QLatin1Char('\'') + cur().text + QLatin1Char('\'') : cur().text));
    std::vector<std::pair<QString, Token>> names;
    for (;;) {
      Token ft = cur();
      names.emplace_back(expectIdent(), ft);
      if (!acceptOp(",")) break;
    }
    expectOp(":");
    const TypeDesc* type = pascalType();
    expectOp(";");
    // Every name in the list becomes its own field with the same type.
    for (auto& [n, ft] : names) addField(sc, n, type, ft);
  }
  expectKw("end");
  endClass(sc);
}

// "procedure TFoo.Bar(...)": the body of a declared method. The parameter
// list may be repeated (its names are used) or left out.
void Compiler::pascalMethodImpl(const QString& className, bool isFunction, bool, const QString&, const Token& t) {
  const Token nt = cur();
  QString mname = expectIdent();
  RoutineDef tmp;
  const bool hasParams = isOp("(");
  // Parameters are read into a temporary routine. The declared routine keeps its own types and
  // takes only the repeated names.
  pascalParams(&tmp);
  // For an overloaded method, the repeated parameters choose the overload.
  RoutineDef* r = methodForBody(className, mname, nt, &tmp);  // overloads repeat their parameters
  if (r->isFunction != isFunction) errorAt(QStringLiteral("Declaration of '%1' differs from previous declaration").arg(r->name), t);
  if (hasParams) {
    if (tmp.params.size() + 1 != r->params.size())
      errorAt(QStringLiteral("Declaration of '%1' differs from previous declaration").arg(r->name), t);
    for (size_t i = 0; i < tmp.params.size(); i++) r->params[i + 1].name = tmp.params[i].name;
  }
  // A repeated result type is parsed and not compared.
  if (acceptOp(":")) pascalType();
  expectOp(";");
  while (acceptKw("overload") || acceptKw("inline") || acceptKw("stdcall") || acceptKw("register") || acceptKw("cdecl"))
    expectOp(";");
  routineBody(r, r->ownerClass, t);
  expectOp(";");
}

// Turns a member access into a method reference that keeps the same object, name and static class.
Expr* Compiler::methodRef(MemberNode* m, const Token& t) {
  auto* r = node<MethodRefExpr>(t);
  r->base = m->base;
  r->name = m->name;
  r->shown = m->shown;
  r->cache.staticCls = m->cache.staticCls;
  return r;
}

void Compiler::methodArgs(Expr* callee, std::vector<Expr*>& args, const Token& t) {
  const RoutineDef* r = nullptr;
  size_t skip = 0;  // Self
  // The target routine is found only for local calls, global routines without overloads, and
  // members of a known static class. Members skip Self and use their first overload.
  if (auto* lc = dynamic_cast<LocalCall*>(callee)) {
    r = lc->routine;
  } else if (auto* nr = dynamic_cast<NameRef*>(callee)) {
    if (nr->sym && nr->sym->kind == Symbol::Routine && !nr->sym->routine->nextOverload) r = nr->sym->routine;
  } else if (auto* mn = dynamic_cast<MemberNode*>(callee); mn && mn->cache.staticCls) {
    const Member* m = mn->cache.staticCls->find(mn->name);
    if (m && m->script && m->script->routine) {
      r = m->script->routine;
      skip = 1;
    }
  }
  if (!r) return;
  for (size_t i = 0; i < args.size() && i + skip < r->params.size(); i++) {
    const TypeDesc* pt = r->params[i + skip].type;
    // An argument given to a parameter of routine type, such as a bare "Obj.Handler", becomes a
    // method reference instead of a call.
    if (pt && pt->kind == TK::Routine)
      if (auto* mn = dynamic_cast<MemberNode*>(args[i])) args[i] = methodRef(mn, t);
  }
}

Expr* Compiler::pascalInherited(const Token& t) {
  QString name;
  bool named = false, hasArgs = false;
  std::vector<Expr*> args;
  // "inherited" followed by a name is the named form, and its arguments are optional. Anything
  // else, such as ';', gives the bare form.
  if (cur().kind == Tok::Ident && !isReserved(cur().low)) {
    named = true;
    name = expectIdent();
    if (acceptOp("(")) {
      args = pascalArgs(")", false);
      hasArgs = true;
    }
  }
  // Runs through postfix parsing, so a member access or an index can follow the call.
  return pascalPostfix(inheritedCall(name, named, std::move(args), hasArgs, t));
}

}  // namespace vkp::script
