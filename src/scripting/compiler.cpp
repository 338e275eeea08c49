/*
 * Compiles one unit's source text, in either the Pascal or the Basic dialect, into statement and
 * expression nodes stored in a shared Program. compile() splices include files into the token
 * stream, creates the unit's main routine and the outermost scope, then hands control to the
 * dialect's recursive-descent parser. The parser keeps a stack of scopes that hold local
 * variables, constants, types, with-blocks and exception handlers; names it cannot find there
 * become NameRef nodes. A NameRef is bound to a unit-level Symbol at once if one exists, and
 * otherwise goes onto the shared pending list for later binding. Declarations become global
 * Symbols while only the outermost scope is open, and local entries otherwise. Every error throws
 * a ScriptError that carries the token's line and column.
 */
#include "scripting/compiler.h"

namespace vkp::script {

static const int kMaxNesting = 500;  // nested statements and expressions; bounds the parser's stack

// Raises the shared nesting counter on construction. pascalType, pascalStmt, pascalExpr and
// pascalFactor each create a Depth on entry, so every level of recursion counts. Going past the
// limit throws through error(), so the object is never fully constructed.
Compiler::Depth::Depth(Compiler& cc) : c(cc) {
  if (++c.depth_ > kMaxNesting) c.error(QStringLiteral("Program nested too deeply"));
}

// pending gathers every NameRef that resolve, pascalTry or constEval could not bind to a symbol in
// this unit's scope; it belongs to the caller and outlives this compiler.
Compiler::Compiler(Runtime& rt, Program& prog, int unit, std::vector<NameRef*>& pending)
    : rt_(rt), prog_(prog), unit_(unit), pending_(pending) {}

// The unit's tokens with the files of its {$I} directives spliced in where
// they stand (nested up to 16 deep).
std::vector<Token> Compiler::tokenizeWithIncludes(const QString& text, const QString& name, int depth) {
  // The lexer records each include directive together with the index of the token that follows it
  // in 'before'.
  Lexer lx(text, lang_, name);
  std::vector<Token> toks = lx.tokenize();
  // When there are no directives, the token list is returned as is, with no copy into a second
  // vector.
  if (lx.includes.empty()) return toks;
  std::vector<Token> out;
  size_t k = 0;
  for (size_t i = 0; i < toks.size(); i++) {
    // k moves through the includes in source order. Every include whose 'before' equals i is
    // spliced in ahead of token i. For example, with tokens [a, b, End] and one include before
    // index 1, the result is a, <included tokens>, b, End.
    for (; k < lx.includes.size() && lx.includes[k].before == i; k++) {
      const auto& inc = lx.includes[k];
      // This token exists only to carry the directive's position, so that errors about the include
      // point at the directive.
      Token at;
      at.line = inc.line;
      at.col = inc.col;
      // depth is 0 for the unit itself and rises by one per nested include, so includes reach at
      // most 16 levels below the unit.
      if (depth >= 16) errorAt(QStringLiteral("Include files nested too deeply"), at);
      QString body;
      if (!rt_.engine->readIncludeFile(inc.name, body)) errorAt(QStringLiteral("Include file not found: '%1'").arg(inc.name), at);
      // The included text is tokenized with the unit's current dialect and is named by its file
      // name, which is the name a lexer built for its tokens receives.
      std::vector<Token> sub = tokenizeWithIncludes(body, inc.name, depth + 1);
      // Each included file's own End token is removed, so that only the outer unit's End ends the
      // stream.
      if (!sub.empty() && sub.back().kind == Tok::End) sub.pop_back();
      out.insert(out.end(), sub.begin(), sub.end());
    }
    out.push_back(toks[i]);
  }
  return out;
}

void Compiler::compile(const UnitSource& src) {
  unitName_ = src.name;
  // lang_ has to be set before tokenizing, because tokenizeWithIncludes builds its Lexer with it.
  lang_ = src.lang;
  toks_ = tokenizeWithIncludes(src.text, src.name, 0);
  pos_ = 0;
  // main_ is the address of the routine just appended. It is also listed in prog_.mains, so every
  // compiled unit adds one main routine.
  prog_.routines.emplace_back();
  main_ = &prog_.routines.back();
  main_->name = QStringLiteral("main");
  main_->unit = unit_;
  main_->level = 0;
  prog_.mains.push_back(main_);
  // This outermost scope has level 0 and belongs to main_. The test scopes_.size() == 1 used by
  // declareVar, declareConst, pascalTypes and pascalRoutine means "at unit level".
  Scope s;
  s.routine = main_;
  s.level = 0;
  scopes_.push_back(s);
  if (lang_ == Language::Pascal) pascalUnit();
  else basicUnit();
  // A unit with no executable part still gets an empty body, so main_ never has a null body after
  // compile.
  if (!main_->body) main_->body = emptyBlock(cur());
}

// ------------------------------------------------------------ tokens

bool Compiler::acceptKw(const char* kw) {
  // The token is consumed only on a match, so callers can try several keywords in a row without
  // moving pos_.
  if (isKw(kw)) {
    pos_++;
    return true;
  }
  return false;
}

bool Compiler::acceptOp(const char* op) {
  if (isOp(op)) {
    pos_++;
    return true;
  }
  return false;
}

// Turns a token into text for error messages. Literals and line or file ends get a generic
// description; identifiers and operators are quoted, so the identifier foo shows as 'foo'.
static QString describe(const Token& t) {
  switch (t.kind) {
    case Tok::End: return QStringLiteral("end of file");
    case Tok::Newline: return QStringLiteral("end of line");
    case Tok::Str: return QStringLiteral("string constant");
    case Tok::Int:
    case Tok::Float: return QStringLiteral("number");
    default: return QLatin1Char('\'') + t.text + QLatin1Char('\'');
  }
}

void Compiler::expectKw(const char* kw) {
  if (!acceptKw(kw)) error(QStringLiteral("'%1' expected but %2 found").arg(QLatin1String(kw), describe(cur())));
}

void Compiler::expectOp(const char* op) {
  if (!acceptOp(op)) error(QStringLiteral("'%1' expected but %2 found").arg(QLatin1String(op), describe(cur())));
}

// The kind is checked before indexing. error() throws, so pos_ advances only when an identifier is
// actually returned. Reserved words are not rejected here.
QString Compiler::expectIdent() {
  if (cur().kind != Tok::Ident) error(QStringLiteral("Identifier expected but %1 found").arg(describe(cur())));
  return toks_[pos_++].text;
}

void Compiler::error(const QString& msg) const { errorAt(msg, cur()); }

// Never returns. compileError is set so that constEval can tell these errors from run-time errors
// raised while it evaluates, and rethrow them unchanged.
void Compiler::errorAt(const QString& msg, const Token& t) const {
  ScriptError e(QStringLiteral("ECompileError"), msg);
  e.compileError = true;
  e.unitName = unitName_;
  e.line = t.line;
  e.col = t.col;
  throw e;
}

bool Compiler::isReserved(const QString& low) const {
  // The argument must already be lowercased. Which table is used depends on lang_, and both tables
  // are built once, on the first call.
  static const QSet<QString> pascal = {
      "begin", "end", "if", "then", "else", "case", "of", "for", "to", "downto", "do", "while", "repeat", "until",
      "try", "except", "finally", "raise", "with", "var", "const", "type", "procedure", "function", "program",
      "uses", "div", "mod", "and", "or", "xor", "not", "shl", "shr", "in", "is", "as", "array", "record",
      "class", "implementation", "interface", "initialization", "finalization", "on", "otherwise",
      "constructor", "destructor", "inherited"};
  static const QSet<QString> basic = {
      "dim", "sub", "function", "end", "if", "then", "else", "elseif", "for", "to", "step", "next", "each",
      "do", "loop", "while", "wend", "until", "select", "case", "exit", "try", "catch", "finally", "and", "or",
      "not", "xor", "mod", "const", "byval", "byref", "as", "is", "andalso", "orelse", "redim", "return"};
  return lang_ == Language::Pascal ? pascal.contains(low) : basic.contains(low);
}

// ------------------------------------------------------------ scopes

int Compiler::level() const {
  // The level of the nearest scope that is not a with-scope, or 0 when there is none.
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
    if (!it->isWith) return it->level;
  return 0;
}

// Skips with-scopes and scopes whose routine is null, such as exception-handler scopes. Slots
// allocated inside those scopes therefore land in the frame of the routine that encloses them, and
// main_ is the fallback.
RoutineDef* Compiler::routine() const {
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
    if (it->routine && !it->isWith) return it->routine;
  return main_;
}

// Post-increment returns the old count: with nslots at 3, the new slot is 3 and nslots becomes 4.
// With temporaries, handler variables and locals all take their slots from here.
int Compiler::newSlot() { return routine()->nslots++; }

// The arena takes ownership of the node, and the returned raw pointer stays valid for as long as
// the arena holds it. The node is stamped with the operator token's position and this unit's
// index.
Expr* Compiler::binary(const Token& t, Op op, Expr* a, Expr* b) {
  std::unique_ptr<BinaryNode> n = makeBinary(op, a, b);
  n->line = t.line;
  n->col = t.col;
  n->unit = unit_;
  BinaryNode* r = n.get();
  prog_.arena.push_back(std::move(n));
  return r;
}

// A variable declared at the current level becomes a LocalVar0; otherwise a LocalVar records how
// many levels up it lives. For example, a variable declared at level 1 and read inside a routine
// at level 3 gets depth 2.
LocalVar* Compiler::localNode(int slot, int lvl, const TypeDesc* type, const Token& t) {
  LocalVar* v = level() == lvl ? node<LocalVar0>(t) : node<LocalVar>(t);
  v->slot = slot;
  v->depth = level() - lvl;
  v->type = type;
  return v;
}

// Searches the scopes from fromScope (by default the innermost) outward and builds the node that
// fits the first match: a local variable, a constant literal, a call to a nested routine, or a
// class member. When nothing matches, it returns a NameRef bound to this unit's symbol or queued
// on pending_.
Expr* Compiler::resolve(const QString& low, const QString& shown, const Token& t, int fromScope) {
  if (fromScope < 0) fromScope = int(scopes_.size()) - 1;
  for (int i = fromScope; i >= 0; --i) {
    Scope& s = scopes_[size_t(i)];
    // Inside "with", any name could be a member of the object, so the decision is put off until
    // run time. The WithIdent holds the object's temporary and the result of resolving the name in
    // the outer scopes as its fallback.
    if (s.isWith) {
      auto* w = node<WithIdent>(t);
      w->obj = localNode(s.withSlot, s.level, nullptr, t);
      w->name = low;
      w->fallback = resolve(low, shown, t, i - 1);
      // If the outer lookup produced an unbound name, it is marked optional, because at run time
      // the name may turn out to be a member of the with object instead.
      if (auto* nr = dynamic_cast<NameRef*>(w->fallback)) nr->optional = true;
      return w;
    }
    auto it = s.syms.find(low);
    // A scope that belongs to a class also looks up fields and methods through classMember before
    // the search moves outward.
    if (it == s.syms.end()) {
      if (s.cls)
        if (Expr* m = classMember(s, low, shown, t)) return m;
      continue;
    }
    const LocalSym& ls = it.value();
    switch (ls.k) {
      case LocalSym::Var: return localNode(ls.slot, s.level, ls.type, t);
      case LocalSym::Const: return node<Literal>(t, ls.cval);
      case LocalSym::Routine: {
        auto* c = node<LocalCall>(t);
        c->routine = ls.routine;
        c->callerLevel = level();
        return c;
      }
      // errorAt throws, so this case never falls through to the next scope.
      case LocalSym::Type: errorAt(QStringLiteral("Type '%1' used as a value").arg(shown), t);
    }
  }
  auto* n = node<NameRef>(t);
  n->name = low;
  n->callerLevel = level();
  // Only this unit's own scope is checked at this point. Globals of other units and builtins are
  // bound later from pending_; constEval binds them sooner.
  if (Symbol* s = prog_.unitScopes[size_t(unit_)].value(low)) n->sym = s;
  else pending_.push_back(n);
  return n;
}

Expr* Compiler::resolveCall(Expr* callee, std::vector<Expr*> args, const Token& t) {
  methodArgs(callee, args, t);
  // A call to a nested routine reuses the LocalCall node that resolve already created, and only
  // adds its arguments.
  if (auto* lc = dynamic_cast<LocalCall*>(callee)) {
    lc->args = std::move(args);
    return lc;
  }
  if (auto* nr = dynamic_cast<NameRef*>(callee)) {
    auto* c = node<CallNode>(t);
    c->target = nr;
    c->args = std::move(args);
    return c;
  }
  if (auto* w = dynamic_cast<WithIdent*>(callee)) {
    // The arguments are copied here, before being moved into the fallback call on the next lines.
    // Reversing the order would leave this node with an empty list.
    w->args = args;
    w->hasArgs = true;
    w->fallback = resolveCall(w->fallback, std::move(args), t);
    return w;
  }
  // base.name(args) becomes a MethodCall that copies the member's name and its cached static
  // class. The MemberNode itself is not kept in the result.
  if (auto* m = dynamic_cast<MemberNode*>(callee)) {
    auto* c = node<MethodCall>(t);
    c->base = m->base;
    c->name = m->name;
    c->shown = m->shown;
    c->cache.staticCls = m->cache.staticCls;
    c->args = std::move(args);
    return c;
  }
  // Any other expression, such as an indexed element or the result of a call, is called as a
  // value.
  auto* c = node<CallValue>(t);
  c->callee = callee;
  c->args = std::move(args);
  return c;
}

// Adds a name to this unit's symbol table. Declaring the same name again is an error, except when
// the existing symbol is a routine with no body yet (a forward declaration); that symbol is
// returned so that its body can be attached.
Symbol* Compiler::declareGlobal(const QString& low, const QString& shown, Symbol::Kind kind, const Token& t) {
  auto& scope = prog_.unitScopes[size_t(unit_)];
  if (Symbol* old = scope.value(low)) {
    if (old->kind == Symbol::Routine && kind == Symbol::Routine && old->routine && !old->routine->body) return old;
    errorAt(QStringLiteral("Identifier redeclared: '%1'").arg(shown), t);
  }
  prog_.symbols.emplace_back();
  Symbol* s = &prog_.symbols.back();
  s->kind = kind;
  s->name = shown;
  s->unit = unit_;
  scope.insert(low, s);
  // The program-wide table keeps the first unit that declared a name; a later unit's symbol of the
  // same name stays in that unit's own scope only.
  if (!prog_.globals.contains(low)) prog_.globals.insert(low, s);
  return s;
}

void Compiler::declareVar(const QString& low, const QString& shown, const TypeDesc* type, const Token& t, Expr* init) {
  // A Variant type is stored as null, which this compiler treats as "untyped, holds any value".
  if (type && type->kind == TK::Variant) type = nullptr;
  // A global's initial value is computed now and stored in its Symbol, so an initializer at unit
  // level must be a constant expression.
  if (level() == 0 && scopes_.size() == 1) {
    Symbol* s = declareGlobal(low, shown, Symbol::Var, t);
    s->type = type;
    s->value = defaultValue(type);
    if (init) {
      Value v = constEval(init, t);
      coerceInPlace(v, type);
      s->value = v;
    }
    return;
  }
  // Locals may shadow outer names, but only one declaration of a name is allowed per scope.
  Scope& sc = scopes_.back();
  if (sc.syms.contains(low)) errorAt(QStringLiteral("Identifier redeclared: '%1'").arg(shown), t);
  LocalSym ls;
  ls.k = LocalSym::Var;
  ls.slot = newSlot();
  ls.type = type;
  sc.syms.insert(low, ls);
  // A local's initializer is also folded to a constant. It is turned into an assignment to the
  // slot and collected in pendingInits_; pascalUnit puts whatever is left there at the front of
  // the main body.
  if (init) {
    // Initialised locals are set on entry: record the value as a constant init.
    Value v = constEval(init, t);
    coerceInPlace(v, type);
    auto* lit = node<Literal>(t, v);
    auto* target = localNode(ls.slot, level(), type, t);
    auto* a = node<Assign>(t);
    a->target = target;
    a->value = lit;
    // A slot gets an entry in inits when it has a type or an initializer; an untyped local with no
    // initializer gets none.
    routine()->inits.emplace_back(ls.slot, type);
    pendingInits_.push_back(a);
  } else if (type) {
    routine()->inits.emplace_back(ls.slot, type);
  }
}

// Unlike declareVar, only the scope count decides whether a constant is global. This path also
// receives enumeration names, declared by pascalType.
void Compiler::declareConst(const QString& low, const QString& shown, Value v, const Token& t) {
  if (scopes_.size() == 1) {
    Symbol* s = declareGlobal(low, shown, Symbol::Const, t);
    s->value = std::move(v);
    return;
  }
  Scope& sc = scopes_.back();
  if (sc.syms.contains(low)) errorAt(QStringLiteral("Identifier redeclared: '%1'").arg(shown), t);
  LocalSym ls;
  ls.k = LocalSym::Const;
  ls.cval = std::move(v);
  sc.syms.insert(low, ls);
}

// Search order: type entries in the local scopes from innermost out, this unit's type or class
// symbols, program-wide type symbols, types registered with the runtime, and finally the runtime's
// classes. Returns null when the name is found in none of them.
const TypeDesc* Compiler::findType(const QString& low) const {
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
    // Entries of other kinds are passed over, so a local variable does not hide an outer type of
    // the same name.
    auto f = it->syms.find(low);
    if (f != it->syms.end() && f->k == LocalSym::Type) return f->type;
  }
  if (Symbol* s = prog_.unitScopes[size_t(unit_)].value(low)) {
    if (s->kind == Symbol::Type) return s->type;
    if (s->kind == Symbol::Class) {
      // A fresh Object TypeDesc is appended on every lookup, so two lookups of the same class
      // yield different pointers that refer to the same class.
      auto* td = &const_cast<Program&>(prog_).types.emplace_back();
      td->kind = TK::Object;
      td->cls = s->cls;
      return td;
    }
  }
  if (Symbol* s = prog_.globals.value(low)) {
    if (s->kind == Symbol::Type) return s->type;
  }
  // A host class known only to the runtime maps to the shared generic Object type, without a link
  // to the class.
  if (auto t = rt_.typeNames.value(low)) return t;
  if (rt_.classMap.contains(low)) return rt_.typeOf(TK::Object);
  return nullptr;
}

const TypeDesc* Compiler::newType(TK kind) {
  TypeDesc* t = &prog_.types.emplace_back();
  t->kind = kind;
  return t;
}

// Folds an expression to a Value at compile time by evaluating it with a context that has no
// frame. Run-time failures are reported as "Constant expression expected" at token t; compile
// errors and a stop request pass through unchanged.
Value Compiler::constEval(Expr* e, const Token& t) {
  // Names in constant expressions must be known now: bind them eagerly.
  for (NameRef* n : pending_) {
    // Every pending name is tried in turn against this unit, the program-wide globals and the
    // builtins, so constants declared in other units can be used in constant expressions.
    if (n->sym) continue;
    if (Symbol* s = prog_.unitScopes[size_t(unit_)].value(n->name)) n->sym = s;
    else if (Symbol* g = prog_.globals.value(n->name)) n->sym = g;
    else if (Symbol* b = rt_.builtins.value(n->name)) n->sym = b;
  }
  std::function<void(Expr*)> check;
  try {
    Ctx c{rt_, nullptr};
    // A bare name that is still unbound is reported as undeclared. Unbound names deeper inside an
    // expression fail during evaluation and are reported by the catch below.
    if (auto* nr = dynamic_cast<NameRef*>(e); nr && !nr->sym)
      errorAt(QStringLiteral("Undeclared identifier: '%1'").arg(nr->name), t);
    return e->eval(c);
  } catch (ScriptError& err) {
    // ScriptErrors that come from errorAt keep their own message and position.
    if (err.compileError) throw;
    errorAt(QStringLiteral("Constant expression expected: %1").arg(err.message), t);
  } catch (ScriptStopped&) {
    throw;
  }
}

// Returns the result slot of the innermost function scope above level 0. With-scopes and scopes
// without a routine are skipped; the return is null when no such function encloses the code.
Expr* Compiler::resultVar(const Token& t) {
  for (int i = int(scopes_.size()) - 1; i >= 0; --i) {
    const Scope& s = scopes_[size_t(i)];
    if (s.isWith || !s.routine || s.level == 0) continue;
    if (s.routine->isFunction) return localNode(s.routine->resultSlot, s.level, s.routine->resultType, t);
  }
  return nullptr;
}

// Decides whether two lvalue nodes name the same storage, so that an append can be recognised.
// Locals match on slot and depth, fields on index and base, and names on name and node class. All
// other pairs, such as two indexed elements, compare as different.
static bool sameVar(Expr* a, Expr* b) {
  auto* la = dynamic_cast<LocalVar*>(a);
  auto* lb = dynamic_cast<LocalVar*>(b);
  if (la && lb) return la->slot == lb->slot && la->depth == lb->depth;
  auto* fa = dynamic_cast<FieldNode*>(a);
  auto* fb = dynamic_cast<FieldNode*>(b);
  if (fa && fb) return fa->index == fb->index && sameVar(fa->self, fb->self);
  auto* na = dynamic_cast<NameRef*>(a);
  auto* nb = dynamic_cast<NameRef*>(b);
  if (na && nb) return na->name == nb->name && typeid(*na) == typeid(*nb);
  return false;
}

// Builds an assignment after checking that the left side is assignable.
Stmt* Compiler::makeAssign(Expr* target, Expr* value, const Token& t) {
  if (!target->isLValue()) errorAt(QStringLiteral("Left side cannot be assigned to"), t);
  // "x := x + y" on a local, a global name or a field becomes an AppendAssign that only evaluates
  // y. For example, s := s + 'x' appends 'x' to s.
  if (auto* b = dynamic_cast<BinaryNode*>(value); b && b->op == Op::Add && sameVar(b->a, target) &&
                                                  (dynamic_cast<LocalVar*>(target) || dynamic_cast<NameRef*>(target) ||
                                                   dynamic_cast<FieldNode*>(target))) {
    auto* s = node<AppendAssign>(t);
    s->target = target;
    s->value = b->b;
    return s;
  }
  // A routine assigned to a procedural variable is a reference, not a call.
  if (const TypeDesc* tt = target->staticType(); tt && tt->kind == TK::Routine) {
    if (auto* mn = dynamic_cast<MemberNode*>(value)) {
      value = methodRef(mn, t);
    } else if (auto* nr = dynamic_cast<NameRef*>(value)) {
      auto* r = node<RoutineRefExpr>(t);
      r->name = nr;
      value = r;
    } else if (auto* lc = dynamic_cast<LocalCall*>(value); lc && lc->args.empty()) {
      auto* r = node<RoutineRefExpr>(t);
      r->local = lc->routine;
      value = r;
    }
  }
  auto* a = node<Assign>(t);
  a->target = target;
  a->value = value;
  // localTarget is non-null only when the target is a variable of the current level.
  a->localTarget = dynamic_cast<LocalVar0*>(target);
  // A member target's type is known only at run time, so a routine-reference form of the value is
  // prepared in case the member turns out to be procedural.
  if (dynamic_cast<MemberNode*>(target)) {
    if (auto* mn = dynamic_cast<MemberNode*>(value)) {
      a->routineCandidate = methodRef(mn, t);
    } else if (auto* nr = dynamic_cast<NameRef*>(value)) {
      auto* r = node<RoutineRefExpr>(t);
      r->name = nr;
      a->routineCandidate = r;
    } else if (auto* lc = dynamic_cast<LocalCall*>(value); lc && lc->args.empty()) {
      auto* r = node<RoutineRefExpr>(t);
      r->local = lc->routine;
      a->routineCandidate = r;
    }
  }
  return a;
}

// ============================================================ Pascal

void Compiler::pascalUnit() {
  // The optional header comes first. A unit header replaces unitName_, which error messages then
  // report.
  if (acceptKw("program")) {
    expectIdent();
    expectOp(";");
  } else if (acceptKw("unit")) {
    unitName_ = expectIdent();
    expectOp(";");
  }
  // Interface, implementation, uses and declaration sections may appear in any order and any
  // number of times. The loop ends at the first token that starts none of them.
  for (;;) {
    if (acceptKw("interface")) {
      inInterface_ = true;
      continue;
    }
    if (acceptKw("implementation")) {
      inInterface_ = false;
      continue;
    }
    if (isKw("uses")) {
      pos_++;
      for (;;) {
        const Token& t = cur();
        QString name = expectIdent();
        while (acceptOp(".")) name += QLatin1Char('.') + expectIdent();
        // The optional "in" clause has to be a string constant; the unit is then looked up by its
        // dotted name alone.
        if (acceptKw("in")) {
          if (cur().kind != Tok::Str) error(QStringLiteral("File name expected"));
          pos_++;
        }
        // The error is placed at the first token of the unit's name.
        if (!rt_.engine->resolveUses(name)) errorAt(QStringLiteral("Unit '%1' not found").arg(name), t);
        if (!acceptOp(",")) break;
      }
      expectOp(";");
      continue;
    }
    if (isKw("const") || isKw("var") || isKw("type") || isKw("procedure") || isKw("function") ||
        isKw("threadvar") || isKw("resourcestring") || isKw("constructor") || isKw("destructor") || isKw("class")) {
      pascalDecls(true);
      continue;
    }
    break;
  }
  Block* body = nullptr;
  const Token& start = cur();
  // The main part has one of these forms: begin..end, initialization..[finalization..]end, a bare
  // "end.", or statements with no begin at all.
  if (acceptKw("begin")) {
    body = pascalStmtList({"end"});
    expectKw("end");
    acceptOp(".");
  } else if (acceptKw("initialization")) {
    body = pascalStmtList({"end", "finalization"});
    if (acceptKw("finalization")) pascalStmtList({"end"});
    expectKw("end");
    acceptOp(".");
  } else if (isKw("end") && at(1).kind == Tok::Op && at(1).text == QLatin1String(".")) {
    pos_ += 2;
  } else if (cur().kind != Tok::End) {
    body = pascalStmtList({});  // statements without begin..end
    if (cur().kind != Tok::End) error(QStringLiteral("Statement expected but %1 found").arg(describe(cur())));
  }
  if (cur().kind != Tok::End && !(cur().kind == Tok::Ident && cur().low == QLatin1String("end")))
    if (cur().kind != Tok::End) error(QStringLiteral("Unexpected %1 after the end of the program").arg(describe(cur())));
  // Assignments that initialise locals run before the unit's own statements, and the list is
  // cleared after they are moved.
  if (body) {
    if (!pendingInits_.empty()) {
      body->stmts.insert(body->stmts.begin(), pendingInits_.begin(), pendingInits_.end());
      pendingInits_.clear();
    }
    main_->body = body;
  }
  (void)start;
}

void Compiler::pascalDecls(bool topLevel) {
  for (;;) {
    // Handles declaration sections one after another. It returns at the first token that begins
    // none of them and leaves that token for the caller.
    if (acceptKw("const") || acceptKw("resourcestring")) pascalConsts();
    else if (acceptKw("var") || acceptKw("threadvar")) pascalVars();
    else if (acceptKw("type")) pascalTypes();
    else if (acceptKw("procedure")) pascalRoutine(false, inInterface_);
    else if (acceptKw("function")) pascalRoutine(true, inInterface_);
    else if (isKw("constructor") || isKw("destructor") ||
             (isKw("class") && at(1).kind == Tok::Ident && (at(1).low == QLatin1String("procedure") || at(1).low == QLatin1String("function")))) {
      // In "class procedure" and "class function", the word class is skipped so that the next test
      // reads the routine keyword. For a constructor or destructor isFunction stays false.
      if (isKw("class")) pos_++;
      bool isFunction = isKw("function");
      pos_++;
      const Token t = cur();
      QString cls = expectIdent();
      expectOp(".");
      pascalMethodImpl(cls, isFunction, false, QString(), t);
    }
    else if (topLevel && (isKw("uses") || isKw("implementation") || isKw("interface"))) return;
    else return;
  }
}

// Each constant is folded at once, so it can be used in later constant expressions.
void Compiler::pascalConsts() {
  while (cur().kind == Tok::Ident && !isReserved(cur().low)) {
    const Token& t = cur();
    QString name = expectIdent();
    const TypeDesc* type = nullptr;
    if (acceptOp(":")) type = pascalType();
    expectOp("=");
    Expr* e;
    // A typed static array constant is written as a parenthesized list. It is parsed as a
    // SetLiteral, which evaluates to an array.
    if (type && (type->kind == TK::StaticArray) && isOp("(")) {
      // typed array constant: (a, b, c)
      pos_++;
      auto* set = node<SetLiteral>(t);
      for (;;) {
        set->items.emplace_back(pascalExpr(), nullptr);
        if (!acceptOp(",")) break;
      }
      expectOp(")");
      e = set;
    } else {
      e = pascalExpr();
    }
    Value v = constEval(e, t);
    if (type) {
      // The folded array takes the declared low bound and element type, and each item is coerced.
      // For example, const A: array[1..3] of Integer = (1, 2, 3) gives an array with low bound 1.
      if (type->kind == TK::StaticArray && v.arr()) {
        v.arr()->low = type->low;
        v.arr()->elem = type->elem;
        for (auto& item : v.arr()->items) coerceInPlace(item, type->elem);
      } else {
        coerceInPlace(v, type);
      }
    }
    // Names are stored lowercased for case-insensitive lookup, while the original spelling is kept
    // for messages.
    declareConst(name.toLower(), name, v, t);
    expectOp(";");
  }
}

void Compiler::pascalVars() {
  while (cur().kind == Tok::Ident && !isReserved(cur().low)) {
    std::vector<std::pair<QString, Token>> names;
    for (;;) {
      Token t = cur();
      names.emplace_back(expectIdent(), t);
      if (!acceptOp(",")) break;
    }
    const TypeDesc* type = nullptr;
    if (acceptOp(":")) type = pascalType();
    Expr* init = nullptr;
    // The initializer is parsed once but declared for each name. In "var a, b: Integer = 5", both
    // variables start at 5.
    if (acceptOp("=")) init = pascalExpr();
    expectOp(";");
    for (auto& [n, t] : names) declareVar(n.toLower(), n, type, t, init);
  }
}

void Compiler::pascalTypes() {
  while (cur().kind == Tok::Ident && !isReserved(cur().low)) {
    const Token& t = cur();
    QString name = expectIdent();
    QString low = name.toLower();
    expectOp("=");
    // "class" not followed by "of" opens a class declaration; "class of X" goes on to pascalType
    // as a class-reference type.
    if (isKw("class") && !(at(1).kind == Tok::Ident && at(1).low == QLatin1String("of"))) {
      pos_++;
      pascalClass(name, t);
      expectOp(";");
      continue;
    }
    const TypeDesc* td = pascalType();
    // A type is global only while the outermost scope is open. Otherwise it lives in the current
    // scope, where findType sees it before any global.
    if (scopes_.size() == 1) {
      Symbol* s = declareGlobal(low, name, Symbol::Type, t);
      s->type = td;
    } else {
      LocalSym ls;
      ls.k = LocalSym::Type;
      ls.type = td;
      scopes_.back().syms.insert(low, ls);
    }
    expectOp(";");
  }
  checkForwardClasses();
}

// Parses a type expression. Forms that this compiler does not model, such as class references,
// sets, pointers and unknown names, all map to Variant, which means "any value".
const TypeDesc* Compiler::pascalType() {
  Depth d(*this);
  const Token& t = cur();
  // Reading "class of" needs two tokens of lookahead, so it has to be tested before "class" is
  // taken as anything else.
  if (isKw("class") && at(1).kind == Tok::Ident && at(1).low == QLatin1String("of")) {  // class reference
    pos_ += 2;
    expectIdent();
    return rt_.typeOf(TK::Variant);
  }
  if (acceptKw("array")) {
    // Static array with one or more dimensions, each written as a range, an ordinal type name or a
    // count.
    if (acceptOp("[")) {
      std::vector<std::pair<int64_t, int64_t>> dims;
      for (;;) {
        const Token& bt = cur();
        // array[TDay], array[Char], array[Boolean], array[Byte]: the type's range.
        if (bt.kind == Tok::Ident && at(1).kind == Tok::Op && (at(1).text == QLatin1String("]") || at(1).text == QLatin1String(","))) {
          Value l, h;
          if (typeIntrinsic(QStringLiteral("low"), bt.low, l) && typeIntrinsic(QStringLiteral("high"), bt.low, h) &&
              l.t != VT::Double) {
            // ord maps a Char to its code and a Boolean to 0 or 1, so array[Boolean] gets the
            // bounds 0..1.
            auto ord = [](const Value& v) { return v.t == VT::Char ? v.i : v.t == VT::Bool ? int64_t(v.b) : v.toInt(); };
            const int64_t lo = ord(l), hi = ord(h);
            // hi - lo must stay below 100,000,000, which caps a dimension at 100,000,000 elements
            // and rejects reversed bounds.
            if (hi - lo >= 100000000 || hi < lo) errorAt(QStringLiteral("Array bounds out of range"), bt);
            pos_++;
            dims.emplace_back(lo, hi);
            if (!acceptOp(",")) break;
            continue;
          }
        }
        Value lo = constEval(pascalSimple(), bt);
        if (acceptOp("..")) {
          Value hi = constEval(pascalSimple(), bt);
          int64_t l = lo.t == VT::Char ? lo.i : lo.toInt();
          int64_t h = hi.t == VT::Char ? hi.i : hi.toInt();
          if (h - l >= 100000000 || h < l) errorAt(QStringLiteral("Array bounds out of range"), bt);
          dims.emplace_back(l, h);
        } else {  // array[TypeName] of byte, or array[10] meaning 0..9
          // A single number n means n elements starting at 0, so array[10] gives 0..9; n must lie
          // between 1 and 100,000,000.
          int64_t n = lo.toInt();
          if (n <= 0 || n > 100000000) errorAt(QStringLiteral("Array bounds out of range"), bt);
          dims.emplace_back(0, n - 1);
        }
        if (!acceptOp(",")) break;
      }
      expectOp("]");
      expectKw("of");
      const TypeDesc* elem = pascalType();
      // The dimensions are wrapped from the last one inward. array[1..2, 0..3] of T becomes an
      // array over 1..2 whose elements are arrays over 0..3 of T.
      for (auto it = dims.rbegin(); it != dims.rend(); ++it) {
        TypeDesc* a = &prog_.types.emplace_back();
        a->kind = TK::StaticArray;
        a->low = it->first;
        a->high = it->second;
        a->elem = elem;
        elem = a;
      }
      return elem;
    }
    // Without brackets the type is a dynamic array.
    expectKw("of");
    TypeDesc* a = &prog_.types.emplace_back();
    a->kind = TK::DynArray;
    // "array of const" and arrays of Variant get a null element type, which allows any element.
    if (acceptKw("const")) a->elem = nullptr;
    else a->elem = pascalType();
    if (a->elem && a->elem->kind == TK::Variant) a->elem = nullptr;
    return a;
  }
  // The record's field names are stored lowercased, and a Variant field type is stored as null.
  // Fields are separated by ';', and a ';' before "end" is allowed.
  if (acceptKw("record")) {
    RecordType* rt = &prog_.records.emplace_back();
    while (!isKw("end")) {
      if (cur().kind == Tok::End) error(QStringLiteral("'end' expected"));
      QStringList names;
      for (;;) {
        names << expectIdent().toLower();
        if (!acceptOp(",")) break;
      }
      expectOp(":");
      const TypeDesc* ft = pascalType();
      for (auto& n : names) {
        rt->fields << n;
        rt->types.push_back(ft && ft->kind == TK::Variant ? nullptr : ft);
      }
      // Without a ';', the next token has to be "end".
      if (!acceptOp(";")) break;
    }
    expectKw("end");
    TypeDesc* td = &prog_.types.emplace_back();
    td->kind = TK::Record;
    td->rec = rt;
    return td;
  }
  if (acceptKw("set")) {
    expectKw("of");
    pascalType();
    return rt_.typeOf(TK::Variant);
  }
  // A procedural type: the parameter list is skipped by counting parentheses, and the result type
  // and "of object" are read. Every procedural type maps to the one generic Routine type.
  if (acceptKw("procedure") || acceptKw("function")) {
    if (acceptOp("(")) {
      int depth = 1;
      while (depth && cur().kind != Tok::End) {
        if (isOp("(")) depth++;
        if (isOp(")")) depth--;
        pos_++;
      }
    }
    if (acceptOp(":")) pascalType();
    if (acceptKw("of")) expectKw("object");
    return rt_.typeOf(TK::Routine);
  }
  // For example, (Red, Green, Blue) declares Red = 0, Green = 1 and Blue = 2 in the current scope
  // and gives an ordinal Integer type over 0..2.
  if (acceptOp("(")) {  // enumeration: its names become constants 0, 1, ...
    int64_t n = 0;
    for (;;) {
      const Token& et = cur();
      QString en = expectIdent();
      declareConst(en.toLower(), en, Value(n++), et);
      if (!acceptOp(",")) break;
    }
    expectOp(")");
    TypeDesc* td = &prog_.types.emplace_back();
    td->kind = TK::Integer;
    td->ordinal = true;
    td->low = 0;
    td->high = n - 1;
    return td;
  }
  if (acceptOp("^")) {
    expectIdent();
    return rt_.typeOf(TK::Variant);
  }
  // A type that starts with a number, a minus sign or a string literal is a subrange such as 1..10
  // or 'a'..'z'.
  if (cur().kind == Tok::Int || isOp("-") || cur().kind == Tok::Str) return subrangeType();
  // The position is saved so that a constant name that starts a subrange can be read again as part
  // of it.
  const size_t nameAt = pos_;
  QString name = expectIdent();
  while (acceptOp(".")) name = expectIdent();  // System.Integer
  QString low = name.toLower();
  // The declared length of string[N] is parsed but does not affect the type.
  if (low == QLatin1String("string") && acceptOp("[")) {
    pascalExpr();
    expectOp("]");
  }
  if (isOp("..")) {  // subrange starting with a constant name
    pos_ = nameAt;
    return subrangeType();
  }
  // Known type names resolve through findType; anything else falls through to Variant below.
  if (const TypeDesc* td = findType(low)) return td;
  // Unknown type names (host types not registered here) hold any value.
  (void)t;
  return rt_.typeOf(TK::Variant);
}

// The kind of a subrange comes from its lower bound: a character or one-character string gives
// Char, a Boolean gives Boolean, anything else gives Integer. For example, 'a'..'z' gives a Char
// type with bounds 97..122.
const TypeDesc* Compiler::subrangeType() {
  const Token& bt = cur();
  const Value lo = constEval(pascalSimple(), bt);
  expectOp("..");
  const Value hi = constEval(pascalSimple(), bt);
  TypeDesc* td = &prog_.types.emplace_back();
  td->ordinal = true;
  if (lo.t == VT::Char || (lo.t == VT::String && lo.str().size() == 1)) {
    td->kind = TK::Char;
    td->low = lo.t == VT::Char ? lo.i : lo.str()[0].unicode();
    td->high = hi.t == VT::Char ? hi.i : hi.isText() && hi.str().size() == 1 ? hi.str()[0].unicode() : hi.toInt();
  } else if (lo.t == VT::Bool) {
    td->kind = TK::Boolean;
    td->low = lo.b ? 1 : 0;
    td->high = hi.toBool() ? 1 : 0;
  } else {
    td->kind = TK::Integer;
    td->low = lo.toInt();
    td->high = hi.toInt();
  }
  // Empty ranges are rejected, but a single-value range such as 5..5 is accepted.
  if (td->high < td->low) errorAt(QStringLiteral("Lower bound is greater than the upper bound"), bt);
  return td;
}

const TypeDesc* Compiler::variableType(const QString& low, bool& isVar) const {
  isVar = false;
  // The nearest declaration of the name decides. A variable sets isVar and returns its type, which
  // may be null; any other kind returns null with isVar false, so an inner constant hides an outer
  // variable.
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
    auto f = it->syms.find(low);
    if (f == it->syms.end()) continue;
    isVar = f->k == LocalSym::Var;
    return isVar ? f->type : nullptr;
  }
  // The unit's own symbol comes first, then the program-wide one; the first non-null symbol
  // decides the result.
  for (Symbol* s : {prog_.unitScopes[size_t(unit_)].value(low), prog_.globals.value(low)}) {
    if (!s) continue;
    isVar = s->kind == Symbol::Var;
    return isVar ? s->type : nullptr;
  }
  return nullptr;
}

// Parameters come in groups that share a mode, type and default, such as "var a, b: Integer". Both
// "()" and a missing list mean no parameters.
void Compiler::pascalParams(RoutineDef* r) {
  if (!acceptOp("(")) return;
  if (acceptOp(")")) return;
  for (;;) {
    bool byRef = false, isConst = false;
    if (acceptKw("var") || acceptKw("out")) byRef = true;
    else if (acceptKw("const")) isConst = true;
    QStringList names;
    for (;;) {
      names << expectIdent();
      if (!acceptOp(",")) break;
    }
    const TypeDesc* type = nullptr;
    if (acceptOp(":")) {
      // "array of T" in a parameter is an open array and is left untyped, so any array can be
      // passed.
      if (isKw("array") && at(1).kind == Tok::Ident && at(1).low == QLatin1String("of")) {
        pos_ += 2;
        if (!acceptKw("const")) pascalType();
        type = nullptr;  // open arrays take any array
      } else {
        type = pascalType();
      }
    }
    if (type && type->kind == TK::Variant) type = nullptr;
    Expr* def = nullptr;
    // A default value is folded to a constant once and the same Literal node is shared by every
    // name in the group.
    if (acceptOp("=")) {
      const Token& dt = cur();
      def = node<Literal>(dt, constEval(pascalExpr(), dt));
    }
    for (auto& n : names) {
      ParamDef p;
      p.name = n;
      p.byRef = byRef;
      p.isConst = isConst;
      // const parameters of static array or record type are left untyped, while other modes keep
      // such types.
      p.type = (type && (type->kind == TK::StaticArray || type->kind == TK::Record) && isConst) ? nullptr : type;
      p.defVal = def;
      r->params.push_back(p);
    }
    if (acceptOp(")")) break;
    expectOp(";");
  }
}

// Declares or defines a Pascal procedure or function. A name of the form Class.Name is a method
// body and goes to pascalMethodImpl, except in an interface section.
void Compiler::pascalRoutine(bool isFunction, bool interfaceOnly) {
  const Token& t = cur();
  QString name = expectIdent();
  if (acceptOp(".")) {
    if (!interfaceOnly) pascalMethodImpl(name, isFunction, false, QString(), t);
    return;
  }
  QString low = name.toLower();
  const bool global = scopes_.size() == 1;
  RoutineDef* r = nullptr;
  RoutineDef* overloadOf = nullptr;  // set when this declaration adds to an existing routine
  if (global) {
    Symbol* existing = prog_.unitScopes[size_t(unit_)].value(low);
    // A global name that already has a routine with a body can only be extended by an overload;
    // the new routine is linked into its chain further down.
    if (existing && existing->kind == Symbol::Routine && existing->routine && existing->routine->body) {
      overloadOf = existing->routine;
      r = &prog_.routines.emplace_back();
    } else {
      Symbol* s = declareGlobal(low, name, Symbol::Routine, t);
      // declareGlobal returns the existing symbol of a forward declaration. Its RoutineDef is
      // reused and its parameters are cleared, so the defining declaration's list replaces them.
      if (!s->routine) {
        r = &prog_.routines.emplace_back();
        s->routine = r;
      } else {
        r = s->routine;
        r->params.clear();
      }
    }
  } else {
    r = &prog_.routines.emplace_back();
    Scope& sc = scopes_.back();
    auto it = sc.syms.find(low);
    // A nested forward declaration is completed in the same way. Any other existing name in the
    // scope is an error.
    if (it != sc.syms.end() && it->k == LocalSym::Routine && !it->routine->body) {
      r = it->routine;
      r->params.clear();
    } else {
      if (it != sc.syms.end()) errorAt(QStringLiteral("Identifier redeclared: '%1'").arg(name), t);
      LocalSym ls;
      ls.k = LocalSym::Routine;
      ls.routine = r;
      sc.syms.insert(low, ls);
    }
  }
  r->name = name;
  r->unit = unit_;
  // The routine's frame is one level deeper than the scope that declares it, which is what
  // localNode's depth arithmetic relies on.
  r->level = level() + 1;
  r->isFunction = isFunction;
  r->line = t.line;
  r->col = t.col;
  pascalParams(r);
  if (isFunction) {
    if (acceptOp(":")) r->resultType = pascalType();
    if (r->resultType && r->resultType->kind == TK::Variant) r->resultType = nullptr;
  }
  expectOp(";");
  // Declarations in an interface section act as forward declarations: only the header is read
  // here.
  bool forward = interfaceOnly;
  // Directives follow the header in any order, each ending with ';'. Calling-convention and inline
  // directives are accepted and ignored.
  for (;;) {
    if (acceptKw("forward")) forward = true;
    else if (acceptKw("overload")) r->overload = true;
    else if (acceptKw("stdcall") || acceptKw("register") || acceptKw("cdecl") || acceptKw("inline")) {
    } else break;
    expectOp(";");
  }
  // The chain is singly linked through nextOverload, and the new routine is added at its end.
  if (overloadOf) {
    // Both declarations must say "overload"; the new one joins the chain.
    if (!r->overload || !overloadOf->overload) errorAt(QStringLiteral("Identifier redeclared: '%1'").arg(name), t);
    if (forward) error(QStringLiteral("Forward declarations of overloaded routines are not supported"));
    RoutineDef* last = overloadOf;
    while (last->nextOverload) last = last->nextOverload;
    last->nextOverload = r;
  }
  if (forward) return;
  routineBody(r, nullptr, t);
  expectOp(";");
}

// Parses statements until the end of the file or one of the ender keywords, which is not consumed.
// Stray ';' tokens count as empty statements.
Block* Compiler::pascalStmtList(std::initializer_list<const char*> enders) {
  Block* b = node<Block>(cur());
  auto atEnd = [&] {
    if (cur().kind == Tok::End) return true;
    for (const char* e : enders)
      if (isKw(e)) return true;
    return false;
  };
  while (!atEnd()) {
    if (acceptOp(";")) continue;
    Stmt* s = pascalStmt();
    if (s) b->stmts.push_back(s);
    // A ';' is needed between statements but not before an ender, so "begin a; b end" and "begin
    // a; b; end" are both accepted.
    if (atEnd()) break;
    if (!acceptOp(";")) error(QStringLiteral("';' expected but %1 found").arg(describe(cur())));
  }
  return b;
}

Stmt* Compiler::pascalStmt() {
  // Parses a single statement. Keywords choose the form; otherwise it is an assignment or an
  // expression statement.
  Depth d(*this);
  const Token t = cur();
  if (t.kind == Tok::Ident) {
    const QString& k = t.low;
    if (k == QLatin1String("begin")) {
      pos_++;
      Block* b = pascalStmtList({"end"});
      expectKw("end");
      // A block with one statement is returned as that statement.
      return b->stmts.size() == 1 ? b->stmts[0] : b;  // every statement reports its own position
    }
    if (k == QLatin1String("if")) {
      pos_++;
      auto* s = node<IfStmt>(t);
      s->cond = pascalExpr();
      expectKw("then");
      // Both branches may be empty, as in "if c then else x" or "if c then;".
      if (!isKw("else") && !isOp(";") && !isKw("end")) s->then = pascalStmt();
      if (acceptKw("else")) {
        if (!isOp(";") && !isKw("end")) s->otherwise = pascalStmt();
      }
      return s;
    }
    if (k == QLatin1String("while")) {
      pos_++;
      auto* s = node<WhileStmt>(t);
      s->cond = pascalExpr();
      expectKw("do");
      // loopDepth_ counts the loops that enclose the code being parsed; break and continue are
      // rejected when it is zero.
      loopDepth_++;
      if (!isOp(";") && !isKw("end")) s->body = pascalStmt();
      loopDepth_--;
      return s;
    }
    if (k == QLatin1String("repeat")) {
      pos_++;
      // repeat..until is a loop that tests after its body and runs until the condition becomes
      // true, which the repeatUntil flag marks.
      auto* s = node<WhileStmt>(t);
      s->postTest = true;
      s->repeatUntil = true;
      loopDepth_++;
      s->body = pascalStmtList({"until"});
      loopDepth_--;
      expectKw("until");
      s->cond = pascalExpr();
      return s;
    }
    if (k == QLatin1String("for")) return pascalFor();
    if (k == QLatin1String("case")) return pascalCase();
    if (k == QLatin1String("try")) return pascalTry();
    if (k == QLatin1String("raise")) {
      pos_++;
      auto* s = node<RaiseStmt>(t);
      // A bare "raise" with no expression before a terminator produces a RaiseStmt with no
      // expression.
      if (!isOp(";") && !isKw("end") && !isKw("else") && !isKw("except") && !isKw("finally") && cur().kind != Tok::End) {
        s->e = pascalExpr();
        // The address after "at" is parsed, but the statement does not keep it.
        if (acceptKw("at")) pascalExpr();
      }
      return s;
    }
    if (k == QLatin1String("break") || k == QLatin1String("continue")) {
      pos_++;
      if (!loopDepth_) errorAt(QStringLiteral("%1 outside a loop").arg(t.text), t);
      return node<JumpStmt>(t, k == QLatin1String("break") ? Flow::Break : Flow::Continue);
    }
    if (k == QLatin1String("exit")) {
      pos_++;
      auto* s = node<JumpStmt>(t, Flow::Exit);
      // exit(value) also sets the result of the innermost enclosing function, which it finds
      // through resultVar; "exit()" with nothing inside is a plain exit.
      if (acceptOp("(")) {
        if (!isOp(")")) {
          s->value = pascalExpr();
          s->result = dynamic_cast<LocalVar*>(resultVar(t));
          if (!s->result) errorAt(QStringLiteral("Exit with a value outside a function"), t);
        }
        expectOp(")");
      }
      return s;
    }
    // Each object in "with a, b do" gets its own slot and with-scope, so names in the body are
    // tried against b, then a, then outer scopes.
    if (k == QLatin1String("with")) {
      pos_++;
      std::vector<std::pair<Expr*, int>> objs;
      for (;;) {
        Expr* e = pascalExpr();
        int slot = newSlot();
        objs.emplace_back(e, slot);
        Scope w;
        w.isWith = true;
        w.withSlot = slot;
        w.level = level();
        w.routine = routine();
        scopes_.push_back(w);
        if (!acceptOp(",")) break;
      }
      expectKw("do");
      Stmt* body = (isOp(";") || isKw("end")) ? emptyBlock(t) : pascalStmt();
      // The scopes are popped in reverse and each one wraps the body built so far, so "with a, b
      // do S" becomes WithStmt(a, WithStmt(b, S)).
      for (auto it = objs.rbegin(); it != objs.rend(); ++it) {
        scopes_.pop_back();
        auto* ws = node<WithStmt>(t);
        ws->temp = localNode(it->second, level(), nullptr, t);
        ws->obj = it->first;
        ws->body = body;
        body = ws;
      }
      return body;
    }
    if (k == QLatin1String("inherited")) {
      pos_++;
      Expr* e = pascalInherited(t);
      if (acceptOp(":=")) return makeAssign(e, pascalExpr(), t);
      auto* es = node<ExprStmt>(t);
      es->e = e;
      return es;
    }
    // "result" is allowed through even when the dialect's word list contains it, since it is
    // assigned as a name.
    if (isReserved(k) && k != QLatin1String("result"))
      errorAt(QStringLiteral("Statement expected but '%1' found").arg(t.text), t);
    // Assignment to the function name sets the result.
    if (at(1).kind == Tok::Op && at(1).text == QLatin1String(":=")) {
      // "F := expr" inside function F assigns F's result slot. The search stops at a with-scope or
      // at a scope that declares a name spelled like the statement's first word, since that name
      // hides the function.
      for (int i = int(scopes_.size()) - 1; i >= 0; --i) {
        const Scope& s = scopes_[size_t(i)];
        if (s.isWith) break;
        if (s.routine && s.routine->isFunction && s.level > 0 && s.routine->name.toLower() == k) {
          pos_ += 2;
          Expr* target = localNode(s.routine->resultSlot, s.level, s.routine->resultType, t);
          return makeAssign(target, pascalExpr(), t);
        }
        if (s.syms.contains(k)) break;
      }
    }
  }
  // Anything else starts with a factor, which is either the target of ":=" or an expression used
  // as a statement, such as a call.
  Expr* lhs = pascalFactor();
  if (acceptOp(":=")) {
    const Token& at2 = t;
    return makeAssign(lhs, pascalExpr(), at2);
  }
  // A '=' after a factor at statement level is reported as a missing ":=".
  if (isOp("=")) error(QStringLiteral("':=' expected but '=' found"));
  auto* s = node<ExprStmt>(t);
  s->e = lhs;
  return s;
}

Stmt* Compiler::pascalFor() {
  const Token t = cur();
  pos_++;
  const Token vt = cur();
  QString name = expectIdent();
  // The loop variable is resolved like any other name, so it can be a local, a global or a
  // with-member.
  Expr* var = resolve(name.toLower(), name, vt);
  // "for v in coll do" produces a ForEachStmt; the counting form is handled below.
  if (acceptKw("in")) {
    auto* s = node<ForEachStmt>(t);
    s->var = var;
    s->coll = pascalExpr();
    expectKw("do");
    loopDepth_++;
    // A missing body is stored as null.
    s->body = (isOp(";") || isKw("end")) ? nullptr : pascalStmt();
    loopDepth_--;
    return s;
  }
  auto* s = node<ForStmt>(t);
  s->var = var;
  expectOp(":=");
  s->from = pascalExpr();
  if (acceptKw("downto")) s->down = true;
  else expectKw("to");
  s->to = pascalExpr();
  expectKw("do");
  loopDepth_++;
  s->body = (isOp(";") || isKw("end")) ? nullptr : pascalStmt();
  loopDepth_--;
  return s;
}

Stmt* Compiler::pascalCase() {
  const Token t = cur();
  pos_++;
  auto* s = node<CaseStmt>(t);
  s->sel = pascalExpr();
  expectKw("of");
  // Each branch is a list of labels or ranges, a ':' and one statement. Branches are separated by
  // ';', and a missing ';' ends the list.
  while (!isKw("end") && !isKw("else") && !isKw("otherwise")) {
    if (cur().kind == Tok::End) error(QStringLiteral("'end' expected"));
    std::vector<CaseLabel> labels;
    for (;;) {
      CaseLabel l;
      l.lo = pascalExpr();
      if (acceptOp("..")) l.hi = pascalExpr();
      labels.push_back(l);
      if (!acceptOp(",")) break;
    }
    expectOp(":");
    Stmt* body = (isOp(";") || isKw("end") || isKw("else")) ? nullptr : pascalStmt();
    s->branches.emplace_back(std::move(labels), body);
    if (!acceptOp(";")) break;
  }
  // The else or otherwise part is a statement list, unlike a branch body.
  if (acceptKw("else") || acceptKw("otherwise")) s->otherwise = pascalStmtList({"end"});
  expectKw("end");
  return s;
}

Stmt* Compiler::pascalTry() {
  const Token t = cur();
  pos_++;
  auto* s = node<TryStmt>(t);
  // The body ends at "except" or "finally". The finally form returns straight away, with no
  // handlers.
  s->body = pascalStmtList({"except", "finally"});
  if (acceptKw("finally")) {
    s->finallyBlock = pascalStmtList({"end"});
    expectKw("end");
    return s;
  }
  expectKw("except");
  s->hasExcept = true;
  // With "on" clauses each handler names a class and may bind a variable; without them, the whole
  // except part is one catch-all block.
  if (isKw("on")) {
    while (acceptKw("on")) {
      Handler h;
      const Token ht = cur();
      QString first = expectIdent();
      QString cls = first;
      QString varName;
      // "on E: EClass do" binds E; "on EClass do" binds nothing.
      if (acceptOp(":")) {
        varName = first;
        cls = expectIdent();
      }
      const Token ct = cur();
      expectKw("do");
      // The handler's class name is resolved like a global NameRef: it is bound now when this unit
      // declares it, and queued on pending_ otherwise.
      auto* cn = node<NameRef>(ht);
      cn->name = cls.toLower();
      if (Symbol* sym = prog_.unitScopes[size_t(unit_)].value(cn->name)) cn->sym = sym;
      else pending_.push_back(cn);
      h.clsName = cn;
      if (!varName.isEmpty()) {
        // The handler variable gets a slot in the enclosing routine's frame and is visible only
        // while its handler body is parsed.
        int slot = newSlot();
        Scope hs;
        hs.routine = routine();
        hs.level = level();
        LocalSym ls;
        ls.slot = slot;
        hs.syms.insert(varName.toLower(), ls);
        // The handler scope shares the routine's frame.
        hs.routine = nullptr;
        scopes_.push_back(hs);
        h.var = localNode(slot, level(), nullptr, ht);
        h.body = (isOp(";") || isKw("end")) ? emptyBlock(ct) : pascalStmt();
        scopes_.pop_back();
      } else {
        h.body = (isOp(";") || isKw("end")) ? emptyBlock(ct) : pascalStmt();
      }
      s->handlers.push_back(h);
      acceptOp(";");
    }
    // After the on-handlers, an "else" block catches anything that no handler matched.
    if (acceptKw("else")) s->exceptBlock = pascalStmtList({"end"});
  } else {
    s->exceptBlock = pascalStmtList({"end"});
  }
  expectKw("end");
  return s;
}

// Maps a token to a relational operator. Op::Plus is the "not relational" result that pascalExpr
// checks for; "in" and "is" count only in Pascal.
Op relOp(const Token& t, Language lang) {
  if (t.kind == Tok::Op) {
    if (t.text == QLatin1String("=")) return Op::Eq;
    if (t.text == QLatin1String("<>")) return Op::Ne;
    if (t.text == QLatin1String("<")) return Op::Lt;
    if (t.text == QLatin1String("<=")) return Op::Le;
    if (t.text == QLatin1String(">")) return Op::Gt;
    if (t.text == QLatin1String(">=")) return Op::Ge;
  } else if (t.kind == Tok::Ident && lang == Language::Pascal) {
    if (t.low == QLatin1String("in")) return Op::In;
    if (t.low == QLatin1String("is")) return Op::Is;
  }
  return Op::Plus;
}

// Lowest precedence level: relational operators, applied left to right to simple expressions, so
// "a = b = c" parses as (a = b) = c.
Expr* Compiler::pascalExpr() {
  Depth d(*this);
  Expr* a = pascalSimple();
  for (;;) {
    Op op = relOp(cur(), lang_);
    if (op == Op::Plus) return a;
    const Token t = cur();
    pos_++;
    a = binary(t, op, a, pascalSimple());
  }
}

// Additive level: + - or xor, left to right over terms, so a - b + c is (a - b) + c.
Expr* Compiler::pascalSimple() {
  Expr* a = pascalTerm();
  for (;;) {
    const Token t = cur();
    Op op;
    if (isOp("+")) op = Op::Add;
    else if (isOp("-")) op = Op::Sub;
    else if (isKw("or")) op = Op::Or;
    else if (isKw("xor")) op = Op::Xor;
    else return a;
    pos_++;
    a = binary(t, op, a, pascalTerm());
  }
}

// Multiplicative level: * / div mod and shl shr as. Because "and" is here, a + b * c parses as a +
// (b * c) and "x > 0 and y" as x > (0 and y).
Expr* Compiler::pascalTerm() {
  Expr* a = pascalFactor();
  for (;;) {
    const Token t = cur();
    Op op;
    if (isOp("*")) op = Op::Mul;
    else if (isOp("/")) op = Op::Div;
    else if (isKw("div")) op = Op::IntDiv;
    else if (isKw("mod")) op = Op::Mod;
    else if (isKw("and")) op = Op::And;
    else if (isKw("shl")) op = Op::Shl;
    else if (isKw("shr")) op = Op::Shr;
    else if (isKw("as")) op = Op::As;
    else return a;
    pos_++;
    a = binary(t, op, a, pascalFactor());
  }
}

// Reads a comma-separated list up to close. If close comes first, the list is empty and close is
// consumed.
std::vector<Expr*> Compiler::pascalArgs(const char* close, bool writeArgs) {
  std::vector<Expr*> args;
  if (acceptOp(close)) return args;
  for (;;) {
    Expr* e = pascalExpr();
    // In Write, Writeln and Str, "x:w:d" wraps x in a FormatArg with a width and optional
    // decimals.
    if (writeArgs && isOp(":")) {
      const Token t = cur();
      pos_++;
      auto* f = node<FormatArg>(t);
      f->v = e;
      f->width = pascalExpr();
      if (acceptOp(":")) f->decimals = pascalExpr();
      e = f;
    }
    args.push_back(e);
    if (!acceptOp(",")) break;
  }
  expectOp(close);
  return args;
}

// The range and size of an ordinal or other named type, as 32-bit Delphi has them.
bool Compiler::typeIntrinsic(const QString& fn, const QString& typeName, Value& out) const {
  // A local or global variable of that name is not a type; High and Low of a
  // variable of an ordinal type are those of its type (other variables, such
  // as arrays and texts, are measured at run time).
  bool isVar = false;
  // When the name is not a variable, a local entry of any other kind under that name also means it
  // is no type; only then is findType consulted.
  const TypeDesc* td = variableType(typeName, isVar);
  if (isVar) {
    if (!td || fn == QLatin1String("sizeof")) return false;
    // The variable's type counts as ordinal when it is flagged ordinal, falls in the
    // Integer..ShortInt kind range, or is Boolean or Char.
    const bool ordinalKind = td->ordinal || (td->kind >= TK::Integer && td->kind <= TK::ShortInt) ||
                             td->kind == TK::Boolean || td->kind == TK::Char;
    if (!ordinalKind) return false;
  } else {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
      if (it->syms.contains(typeName) && it->syms.value(typeName).k != LocalSym::Type) return false;
    td = findType(typeName);
  }
  if (!td) return false;
  if (td->ordinal) {
    if (fn == QLatin1String("sizeof")) {
      // The smallest Delphi storage that holds the range.
      const int64_t lo = td->low, hi = td->high;
      // For example, 0..300 gives 2, -5..100 gives 1 and 0..70000 gives 4. Char subranges always
      // take 2.
      int64_t size = 4;
      if (td->kind == TK::Char) size = 2;
      else if ((lo >= 0 && hi <= 255) || (lo >= -128 && hi <= 127)) size = 1;
      else if ((lo >= 0 && hi <= 65535) || (lo >= -32768 && hi <= 32767)) size = 2;
      out = Value(size);
      return true;
    }
    // High and Low return the bound in the type's own kind, such as a character for Char or a
    // Boolean for Boolean.
    const int64_t v = fn == QLatin1String("high") ? td->high : td->low;
    if (td->kind == TK::Char) out = Value::chr(char16_t(v));
    else if (td->kind == TK::Boolean) out = Value(v != 0);
    else out = Value(v);
    return true;
  }
  struct Range {
    int64_t lo, hi, size;
  };
  Range r{0, 0, 0};
  switch (td->kind) {
    case TK::Integer: r = {INT32_MIN, INT32_MAX, 4}; break;
    case TK::Int64: r = {INT64_MIN, INT64_MAX, 8}; break;
    case TK::Byte: r = {0, 255, 1}; break;
    case TK::Word: r = {0, 65535, 2}; break;
    // UINT32_MAX fits in int64_t, so the upper bound of Cardinal is exact.
    case TK::Cardinal: r = {0, UINT32_MAX, 4}; break;
    case TK::SmallInt: r = {INT16_MIN, INT16_MAX, 2}; break;
    case TK::ShortInt: r = {INT8_MIN, INT8_MAX, 1}; break;
    case TK::Boolean:
      if (fn == QLatin1String("sizeof")) {
        out = Value(int64_t(1));
        return true;
      }
      out = Value(fn == QLatin1String("high"));
      return true;
    case TK::Char:
      if (fn == QLatin1String("sizeof")) {
        out = Value(int64_t(2));
        return true;
      }
      out = Value::chr(fn == QLatin1String("high") ? 0xFFFF : 0);
      return true;
    // Floating and date types have a size but no folded range; the check below sends their High
    // and Low to run time.
    case TK::Double: r = {0, 0, 8}; break;
    case TK::Currency: r = {0, 0, 8}; break;
    case TK::DateTime: r = {0, 0, 8}; break;
    // Static arrays give High and Low from their bounds but have size 0, so their SizeOf is not
    // folded.
    case TK::StaticArray: r = {td->low, td->high, 0}; break;
    // Other types fold only SizeOf: 16 for Variant and 4 for any other kind that reaches here.
    default:
      if (fn != QLatin1String("sizeof")) return false;
      r = {0, 0, td->kind == TK::Variant ? 16 : 4};
      break;
  }
  if (fn == QLatin1String("sizeof")) {
    if (r.size == 0) return false;
    out = Value(r.size);
    return true;
  }
  // Of the 8-byte kinds, only Int64 has a folded range.
  if (r.size == 8 && td->kind != TK::Int64) return false;
  out = Value(fn == QLatin1String("high") ? r.hi : r.lo);
  return true;
}

// Parses a factor: a literal, a parenthesized expression, a set, a unary operator, an address-of,
// a keyword constant, or a name with optional call and postfix parts.
Expr* Compiler::pascalFactor() {
  Depth d(*this);
  const Token t = cur();
  switch (t.kind) {
    case Tok::Int: pos_++; return pascalPostfix(node<Literal>(t, Value(t.ival)));
    case Tok::Float: pos_++; return node<Literal>(t, Value(t.fval));
    case Tok::Str:
      pos_++;
      // A one-character string literal becomes a Char value, so 'a' is a character rather than a
      // string.
      if (t.text.size() == 1) return pascalPostfix(node<Literal>(t, Value::chr(t.text[0].unicode())));
      return pascalPostfix(node<Literal>(t, Value(t.text)));
    case Tok::End: error(QStringLiteral("Expression expected but end of file found"));
    default: break;
  }
  if (t.kind == Tok::Op) {
    if (isOp("(")) {
      pos_++;
      Expr* e = pascalExpr();
      expectOp(")");
      return pascalPostfix(e);
    }
    if (isOp("[")) {
      pos_++;
      auto* s = node<SetLiteral>(t);
      if (!acceptOp("]")) {
        for (;;) {
          Expr* lo = pascalExpr();
          Expr* hi = acceptOp("..") ? pascalExpr() : nullptr;
          s->items.emplace_back(lo, hi);
          if (!acceptOp(",")) break;
        }
        expectOp("]");
      }
      return s;
    }
    if (isOp("-") || isOp("+")) {
      pos_++;
      Expr* a = pascalFactor();
      if (t.text == QLatin1String("+")) return a;
      // Negating a numeric literal is folded into a new literal instead of producing a Neg node.
      if (auto* lit = dynamic_cast<Literal*>(a)) {
        // The negation goes through uint64_t, so negating the smallest int64 wraps rather than
        // overflowing as signed arithmetic.
        if (lit->v.t == VT::Int) return node<Literal>(t, Value(int64_t(0 - uint64_t(lit->v.i))));
        if (lit->v.t == VT::Double) return node<Literal>(t, Value(-lit->v.d));
      }
      auto* u = node<UnaryNode>(t, Op::Neg);
      u->a = a;
      return u;
    }
    // @Name gives a routine reference for a routine and a method reference for a member; for a
    // variable the variable itself is returned.
    if (isOp("@")) {
      pos_++;
      const Token nt = cur();
      QString name = expectIdent();
      Expr* e = resolve(name.toLower(), name, nt);
      if (isOp(".")) e = pascalPostfix(e);
      if (auto* mn = dynamic_cast<MemberNode*>(e)) return methodRef(mn, t);
      auto* r = node<RoutineRefExpr>(t);
      if (auto* nr = dynamic_cast<NameRef*>(e)) r->name = nr;
      else if (auto* lc = dynamic_cast<LocalCall*>(e)) r->local = lc->routine;
      else return e;  // address of a variable: the variable itself
      return r;
    }
    error(QStringLiteral("Expression expected but %1 found").arg(describe(t)));
  }
  // identifiers and keywords
  const QString& k = t.low;
  // High, Low and SizeOf of a type name are constants.
  if ((k == QLatin1String("high") || k == QLatin1String("low") || k == QLatin1String("sizeof")) && at(1).kind == Tok::Op &&
      at(1).text == QLatin1String("(") && at(2).kind == Tok::Ident && at(3).kind == Tok::Op && at(3).text == QLatin1String(")")) {
    // Only the exact form High(T), Low(T) or SizeOf(T) with a single identifier is folded, and
    // only when typeIntrinsic succeeds; otherwise it parses as an ordinary call.
    Value v;
    if (typeIntrinsic(k, at(2).low, v)) {
      pos_ += 4;
      return pascalPostfix(node<Literal>(t, v));
    }
  }
  // "not" binds to a single factor, so "not a = b" parses as (not a) = b.
  if (k == QLatin1String("not")) {
    pos_++;
    auto* u = node<UnaryNode>(t, Op::Not);
    u->a = pascalFactor();
    return u;
  }
  if (k == QLatin1String("nil")) {
    pos_++;
    return node<Literal>(t, Value(static_cast<Object*>(nullptr)));
  }
  if (k == QLatin1String("true") || k == QLatin1String("false")) {
    pos_++;
    return node<Literal>(t, Value(k == QLatin1String("true")));
  }
  if (k == QLatin1String("inherited")) {
    pos_++;
    return pascalInherited(t);
  }
  // Other reserved words cannot begin an expression.
  if (isReserved(k)) error(QStringLiteral("Expression expected but '%1' found").arg(t.text));
  pos_++;
  Expr* e = resolve(k, t.text, t);
  if (isOp("(")) {
    pos_++;
    // Only write, writeln and str accept the width and decimals syntax in their arguments.
    bool writeArgs = k == QLatin1String("write") || k == QLatin1String("writeln") || k == QLatin1String("str");
    e = resolveCall(e, pascalArgs(")", writeArgs), t);
  }
  return pascalPostfix(e);
}

// Applies postfix operators in any sequence: member access, indexing, '^' (accepted and ignored)
// and calls.
Expr* Compiler::pascalPostfix(Expr* e, bool) {
  for (;;) {
    const Token t = cur();
    if (isOp(".")) {
      pos_++;
      const Token nt = cur();
      QString name = expectIdent();
      auto* m = node<MemberNode>(nt);
      m->base = e;
      m->name = name.toLower();
      m->shown = name;
      // When the base's static type is a script class, the class is cached on the member node.
      if (const TypeDesc* st = e->staticType(); st && st->cls && st->cls->script) m->cache.staticCls = st->cls;
      e = m;
      if (isOp("(")) {
        pos_++;
        e = resolveCall(m, pascalArgs(")", false), nt);
      }
      continue;
    }
    if (isOp("[")) {
      pos_++;
      auto* ix = node<IndexNode>(t);
      ix->base = e;
      ix->idx = pascalArgs("]", false);
      // "[]" with no index is rejected; several indexes in one pair of brackets stay in one
      // IndexNode.
      if (ix->idx.empty()) errorAt(QStringLiteral("Index expected"), t);
      e = ix;
      continue;
    }
    if (isOp("^")) {
      pos_++;
      continue;
    }
    // A value followed by '(' is called, for example the result of a call in f(1)(2). Literals are
    // excluded.
    if (isOp("(") && !dynamic_cast<Literal*>(e)) {
      pos_++;
      e = resolveCall(e, pascalArgs(")", false), t);
      continue;
    }
    return e;
  }
}

}  // namespace vkp::script
