// The Basic-like language: same tree, same runtime, VB-style syntax.
#include "scripting/compiler.h"

namespace vkp::script {

// True where a statement may end, and also before an Else or ElseIf keyword; basicStmt uses it to
// tell a paren-less call with arguments ("Print x") from a bare name, so in a single-line "If c
// Then Foo Else Bar" Else is not read as an argument.
bool Compiler::basicStmtBoundary() const {
  return cur().kind == Tok::Newline || cur().kind == Tok::End || isOp(":") ||
         (cur().kind == Tok::Ident && (cur().low == QLatin1String("else") || cur().low == QLatin1String("elseif")));
}

// Unlike basicStmtBoundary, Else does not count here: only a newline, the end of input or a ':'
// separator.
bool Compiler::basicEndOfStmt() const { return cur().kind == Tok::Newline || cur().kind == Tok::End || isOp(":"); }

// Skips any run of blank lines and ':' separators, so empty statements between real ones produce
// nothing.
void Compiler::basicNewlines() {
  while (cur().kind == Tok::Newline || isOp(":")) pos_++;
}

// End of input and Else are left unconsumed: the unit loop stops on End, and a single-line If
// still has to see its Else.
void Compiler::basicEndStmt() {
  if (cur().kind == Tok::End || isKw("else")) return;
  // Exactly one separator is consumed; further blank lines are left for basicNewlines.
  if (cur().kind == Tok::Newline || isOp(":")) {
    pos_++;
    return;
  }
  // Identifiers and operators are quoted by their text; any other token, such as a number or
  // string, is named only as "a value".
  error(QStringLiteral("End of statement expected but %1 found").arg(cur().kind == Tok::Ident || cur().kind == Tok::Op
                                                                          ? QLatin1Char('\'') + cur().text + QLatin1Char('\'')
                                                                          : QStringLiteral("a value")));
}

// Declares a name on first use only when it is unknown everywhere: in every open scope's locals,
// in the members of any scope's class, in the unit's scope, among globals and among host builtins.
// Returns true when it declared; the new variable gets no type.
bool Compiler::implicitVar(const QString& low, const QString& shown, const Token& t) {
  for (auto& s : scopes_)
    if (s.syms.contains(low) || (s.cls && s.cls->info->find(low))) return false;
  if (prog_.unitScopes[size_t(unit_)].contains(low) || prog_.globals.contains(low) || rt_.builtins.contains(low)) return false;
  declareVar(low, shown, nullptr, t);
  return true;
}

void Compiler::basicUnit() {
  // Statements outside any Sub, Function or Class become the main routine's body.
  Block* body = node<Block>(cur());
  for (;;) {
    basicNewlines();
    if (cur().kind == Tok::End) break;
    // Public and Private are read and dropped, in that order only; "Private Public" leaves Public
    // for basicStmt.
    acceptKw("public");
    acceptKw("private");
    if (acceptKw("sub")) {
      basicRoutine(false);
      continue;
    }
    if (acceptKw("function")) {
      basicRoutine(true);
      continue;
    }
    if (acceptKw("class")) {
      basicClass();
      continue;
    }
    // Imports, Uses and Option lines have no effect: every token up to the end of the statement is
    // skipped.
    if (acceptKw("imports") || acceptKw("uses")) {
      while (!basicEndOfStmt()) pos_++;
      continue;
    }
    if (acceptKw("option")) {
      while (!basicEndOfStmt()) pos_++;
      continue;
    }
    Stmt* s = basicStmt();
    if (s) body->stmts.push_back(s);
  }
  // Non-literal Dim initializers queued by basicDim go to the front of the main body, so they run
  // before every other top-level statement, even ones written above the Dim. For "x = 1 : Dim y =
  // x + 1", y is set from x before x = 1 runs.
  if (!pendingInits_.empty()) {
    body->stmts.insert(body->stmts.begin(), pendingInits_.begin(), pendingInits_.end());
    pendingInits_.clear();
  }
  main_->body = body;
}

// A null result means untyped to callers: no As clause, As New (left to basicDim), Variant,
// Object, or a name that findType does not know or that has the Variant kind.
const TypeDesc* Compiler::basicAsType() {
  if (!acceptKw("as")) return nullptr;
  if (isKw("new")) return nullptr;  // Dim x As New Class: handled by basicDim
  QString name = expectIdent();
  while (acceptOp(".")) name = expectIdent();
  QString low = name.toLower();
  if (low == QLatin1String("variant") || low == QLatin1String("object")) return nullptr;
  // Basic names without a kind of their own map onto the runtime's kinds: Long to Integer, Single
  // to Double, Date to DateTime.
  if (low == QLatin1String("long")) return rt_.typeOf(TK::Integer);
  if (low == QLatin1String("single")) return rt_.typeOf(TK::Double);
  if (low == QLatin1String("date")) return rt_.typeOf(TK::DateTime);
  const TypeDesc* t = findType(low);
  return t && t->kind != TK::Variant ? t : nullptr;
}

// Handles one Dim or Const line with any number of comma-separated names; nothing is returned
// because declarations produce no statement, only queued initializers.
void Compiler::basicDim(bool isConst) {
  for (;;) {
    const Token t = cur();
    QString name = expectIdent();
    QString low = name.toLower();
    if (isConst) {
      // The As type of a constant is parsed and ignored; the value must fold at compile time.
      basicAsType();
      expectOp("=");
      Value v = constEval(basicExpr(), t);
      declareConst(low, name, v, t);
    } else if (acceptOp("(")) {
      std::vector<int64_t> dims;
      if (!acceptOp(")")) {
        for (;;) {
          const Token bt = cur();
          // Each bound is an upper bound over a lower bound of 0, so "Dim a(3)" holds four
          // elements; -1 gives an empty array, and anything below -1 or above 100000000 is
          // refused.
          int64_t hi = constEval(basicExpr(), bt).toInt();
          if (hi < -1 || hi > 100000000) errorAt(QStringLiteral("Array bounds out of range"), bt);
          dims.push_back(hi);
          if (!acceptOp(",")) break;
        }
        expectOp(")");
      }
      const TypeDesc* elem = basicAsType();
      const TypeDesc* td;
      // Empty parentheses, "Dim a()", declare a dynamic array.
      if (dims.empty()) {
        TypeDesc* a = &prog_.types.emplace_back();
        a->kind = TK::DynArray;
        a->elem = elem;
        td = a;
      } else {
        const TypeDesc* e = elem;
        // Dimensions are wrapped from the last inward, so "Dim a(3, 4)" becomes an array 0..3
        // whose elements are arrays 0..4 of the element type.
        for (auto it = dims.rbegin(); it != dims.rend(); ++it) {
          TypeDesc* a = &prog_.types.emplace_back();
          a->kind = TK::StaticArray;
          a->low = 0;
          a->high = *it;
          a->elem = e;
          e = a;
        }
        td = e;
      }
      declareVar(low, name, td, t);
    } else {
      Expr* init = nullptr;
      // "As New" is seen by peeking one token past As; the variable then gets no declared type and
      // is initialized by calling Create on the class.
      if (isKw("as") && at(1).kind == Tok::Ident && at(1).low == QLatin1String("new")) {
        pos_ += 2;
        const Token ct = cur();
        QString cls = expectIdent();
        auto* m = node<MethodCall>(ct);
        m->base = resolve(cls.toLower(), cls, ct);
        m->name = QStringLiteral("create");
        m->shown = QStringLiteral("Create");
        if (acceptOp("(")) m->args = basicArgs();
        init = m;
      }
      const TypeDesc* type = init ? nullptr : basicAsType();
      if (!init && acceptOp("=")) init = basicExpr();
      // A literal initializer is handed to declareVar as the starting value; anything else becomes
      // an assignment queued in pendingInits_, which basicUnit or basicRoutine puts at the start
      // of the enclosing body.
      if (init && !dynamic_cast<Literal*>(init)) {
        declareVar(low, name, type, t);
        Expr* target = resolve(low, name, t);
        Stmt* a = makeAssign(target, init, t);
        pendingInits_.push_back(a);
      } else {
        declareVar(low, name, type, t, init);
      }
    }
    if (!acceptOp(",")) break;
  }
}

void Compiler::basicRoutine(bool isFunction) {
  const Token t = cur();
  QString name = expectIdent();
  QString low = name.toLower();
  // Any open scope besides the outermost one counts as nesting, so a Sub or Function inside
  // another is refused.
  if (scopes_.size() != 1) errorAt(QStringLiteral("Nested Sub or Function"), t);
  Symbol* sym = declareGlobal(low, name, Symbol::Routine, t);
  RoutineDef* r = &prog_.routines.emplace_back();
  sym->routine = r;
  r->name = name;
  r->unit = unit_;
  r->level = 1;
  r->isFunction = isFunction;
  r->line = t.line;
  r->col = t.col;
  basicParams(r);
  if (isFunction) {
    // An empty pair of parentheses after the parameter list is accepted and ignored before the As
    // clause.
    if (acceptOp("(")) expectOp(")");
    r->resultType = basicAsType();
  }
  basicEndStmt();
  // Parameters take slots 0..n-1 in order and a Function's result takes the next one: for
  // "Function F(a, b)", a is 0, b is 1 and the result 2.
  r->nslots = int(r->params.size());
  if (isFunction) {
    r->resultSlot = r->nslots++;
    // Only a typed result gets an entry in inits, which pairs the slot with its type.
    if (r->resultType) r->inits.emplace_back(r->resultSlot, r->resultType);
  }
  Scope s;
  s.routine = r;
  s.level = 1;
  // Parameter names are entered lower case, as every other name is looked up.
  for (size_t i = 0; i < r->params.size(); i++) {
    LocalSym ls;
    ls.slot = int(i);
    ls.type = r->params[i].type;
    s.syms.insert(r->params[i].name.toLower(), ls);
  }
  scopes_.push_back(s);
  // The unit's queued initializers are set aside so Dims inside this body queue their own, which
  // land at the start of the routine's body; the unit's queue is restored afterwards.
  auto saved = std::move(pendingInits_);
  pendingInits_.clear();
  Block* body = basicBlock({"end"});
  expectKw("end");
  if (isFunction) expectKw("function");
  else expectKw("sub");
  basicEndStmt();
  if (!pendingInits_.empty()) body->stmts.insert(body->stmts.begin(), pendingInits_.begin(), pendingInits_.end());
  pendingInits_ = std::move(saved);
  r->body = body;
  scopes_.pop_back();
}

// Parameters are ByRef unless ByVal is given.
void Compiler::basicParams(RoutineDef* r) {
  if (acceptOp("(")) {
    if (!acceptOp(")")) {
      for (;;) {
        ParamDef p;
        p.byRef = true;
        // Optional and ParamArray are read only so they do not break the parse; they change
        // nothing in the ParamDef and are recognized only in the order Optional, ByVal/ByRef,
        // ParamArray.
        acceptKw("optional");
        if (acceptKw("byval")) p.byRef = false;
        else if (acceptKw("byref")) p.byRef = true;
        acceptKw("paramarray");
        p.name = expectIdent();
        // Parentheses after a parameter name, as in "x()", are accepted and dropped.
        if (acceptOp("(")) expectOp(")");
        p.type = basicAsType();
        // A default value must fold to a constant; it is stored as a Literal node in defVal.
        if (acceptOp("=")) {
          const Token dt = cur();
          p.defVal = node<Literal>(dt, constEval(basicExpr(), dt));
        }
        r->params.push_back(p);
        if (!acceptOp(",")) break;
      }
      expectOp(")");
    }
  }
}

// Reads statements until one of the ender keywords or the end of input, without consuming the
// ender; the caller then expects it, which is where a missing End is reported.
Block* Compiler::basicBlock(std::initializer_list<const char*> enders) {
  Block* b = node<Block>(cur());
  for (;;) {
    basicNewlines();
    if (cur().kind == Tok::End) return b;
    for (const char* e : enders)
      if (isKw(e)) return b;
    Stmt* s = basicStmt();
    if (s) b->stmts.push_back(s);
  }
}

Stmt* Compiler::basicStmt() {
  Depth d(*this);
  const Token t = cur();
  if (t.kind == Tok::Ident) {
    const QString& k = t.low;
    // Dim, Private, Public and Static all start a declaration, Static exactly like Dim; a
    // following Dim or Const is optional, so "Private Const X = 1" and "Static n As Integer" both
    // work.
    if (k == QLatin1String("dim") || k == QLatin1String("private") || k == QLatin1String("public") ||
        k == QLatin1String("static")) {
      pos_++;
      acceptKw("dim");
      if (acceptKw("const")) basicDim(true);
      else basicDim(false);
      basicEndStmt();
      return nullptr;
    }
    if (k == QLatin1String("const")) {
      pos_++;
      basicDim(true);
      basicEndStmt();
      return nullptr;
    }
    // "ReDim [Preserve] a(bounds)" becomes "a = __redim(a, preserve, bounds...)", a call to a name
    // left in pending_ to be bound at link time; the array name is declared on first use.
    if (k == QLatin1String("redim")) {
      pos_++;
      bool preserve = acceptKw("preserve");
      for (;;) {
        const Token nt = cur();
        QString name = expectIdent();
        implicitVar(name.toLower(), name, nt);
        Expr* target = resolve(name.toLower(), name, nt);
        expectOp("(");
        auto* call = node<CallNode>(nt);
        auto* fn = node<NameRef>(nt);
        fn->name = QStringLiteral("__redim");
        pending_.push_back(fn);
        call->target = fn;
        call->args.push_back(target);
        call->args.push_back(node<Literal>(nt, Value(preserve)));
        for (;;) {
          call->args.push_back(basicExpr());
          if (!acceptOp(",")) break;
        }
        expectOp(")");
        // A trailing As type is parsed and discarded.
        basicAsType();
        auto* a = node<Assign>(nt);
        a->target = target;
        a->value = call;
        // Only one array per ReDim: a comma after the first is an error.
        if (!acceptOp(",")) {
          basicEndStmt();
          return a;
        }
        error(QStringLiteral("One array per ReDim"));
      }
    }
    if (k == QLatin1String("if")) return basicIf();
    if (k == QLatin1String("for")) return basicFor();
    if (k == QLatin1String("do")) return basicDo();
    // While...Wend, or While...End While; loopDepth_ counts the enclosing loops so Exit and
    // Continue can check they are inside one.
    if (k == QLatin1String("while")) {
      pos_++;
      auto* s = node<WhileStmt>(t);
      s->cond = basicExpr();
      basicEndStmt();
      loopDepth_++;
      s->body = basicBlock({"wend", "end"});
      loopDepth_--;
      if (!acceptKw("wend")) {
        expectKw("end");
        expectKw("while");
      }
      basicEndStmt();
      return s;
    }
    if (k == QLatin1String("select")) return basicSelect();
    if (k == QLatin1String("with")) {
      // With obj ... End With: ".Name" inside is a member of obj (bare names
      // are looked up on obj first, as in the Pascal-like language).
      pos_++;
      Expr* obj = basicExpr();
      basicEndStmt();
      // The With scope gets a fresh slot in the current frame; while the body is parsed, ".Name"
      // refers to it, and at run time WithStmt stores the object there.
      Scope w;
      w.isWith = true;
      w.withSlot = newSlot();
      w.level = level();
      w.routine = routine();
      scopes_.push_back(w);
      Block* body = basicBlock({"end"});
      scopes_.pop_back();
      expectKw("end");
      expectKw("with");
      basicEndStmt();
      auto* ws = node<WithStmt>(t);
      ws->temp = localNode(w.withSlot, w.level, nullptr, t);
      ws->obj = obj;
      ws->body = body;
      return ws;
    }
    if (k == QLatin1String("try")) return basicTry();
    if (k == QLatin1String("exit")) {
      pos_++;
      Stmt* s;
      // Exit Sub and Exit Function leave the routine; Exit For, Exit Do and Exit While all become
      // the same Break flow, with no record of which loop kind was named.
      if (acceptKw("sub") || acceptKw("function")) s = node<JumpStmt>(t, Flow::Exit);
      else if (acceptKw("for") || acceptKw("do") || acceptKw("while")) {
        if (!loopDepth_) errorAt(QStringLiteral("Exit outside a loop"), t);
        s = node<JumpStmt>(t, Flow::Break);
      } else error(QStringLiteral("Sub, Function, For, Do or While expected after Exit"));
      basicEndStmt();
      return s;
    }
    if (k == QLatin1String("continue")) {
      pos_++;
      // An optional loop keyword after Continue, as in "Continue For", is skipped unchecked.
      if (cur().kind == Tok::Ident && !basicEndOfStmt()) pos_++;
      if (!loopDepth_) errorAt(QStringLiteral("Continue outside a loop"), t);
      basicEndStmt();
      return node<JumpStmt>(t, Flow::Continue);
    }
    if (k == QLatin1String("return")) {
      pos_++;
      auto* s = node<JumpStmt>(t, Flow::Exit);
      // A bare Return leaves the routine; Return with a value also needs the Function's result
      // variable, so the value can be stored before leaving.
      if (!basicEndOfStmt()) {
        s->value = basicExpr();
        s->result = dynamic_cast<LocalVar*>(resultVar(t));
        if (!s->result) errorAt(QStringLiteral("Return with a value outside a Function"), t);
      }
      basicEndStmt();
      return s;
    }
    if (k == QLatin1String("throw") || k == QLatin1String("raise")) {
      pos_++;
      auto* s = node<RaiseStmt>(t);
      // Throw or Raise with nothing after it builds a RaiseStmt with no expression, a re-raise.
      if (!basicEndOfStmt()) s->e = basicExpr();
      basicEndStmt();
      return s;
    }
    if (k == QLatin1String("call")) {
      pos_++;
      auto* s = node<ExprStmt>(t);
      // Call takes one postfix expression, so in "Call Foo(1, 2)" the parentheses are the call's
      // argument list.
      s->e = basicPostfix(nullptr);
      basicEndStmt();
      return s;
    }
    // Set and Let are dropped: "Set x = y" is parsed as "x = y".
    if (k == QLatin1String("set") || k == QLatin1String("let")) pos_++;
    if (isReserved(cur().low) && cur().kind == Tok::Ident)
      error(QStringLiteral("Statement expected but '%1' found").arg(cur().text));
  }
  const Token st = cur();
  // Assignment to the function's own name sets its result.
  if (st.kind == Tok::Ident && at(1).kind == Tok::Op && at(1).text == QLatin1String("=")) {
    RoutineDef* r = routine();
    if (r && r->isFunction && r->name.mid(r->name.lastIndexOf(QLatin1Char('.')) + 1).toLower() == st.low) {
      pos_ += 2;
      Expr* target = localNode(r->resultSlot, 1, r->resultType, st);
      Stmt* s = makeAssign(target, basicExpr(), st);
      basicEndStmt();
      return s;
    }
    // Any other "x = ..." with an unknown x declares x on the spot; targets such as "x.y = 1"
    // never reach here since the token after x is not "=".
    implicitVar(st.low, st.text, st);
  }
  Expr* lhs = basicPostfix(nullptr);
  if (acceptOp("=")) {
    // A global array indexed with parentheses parses as a call; it is rebuilt as an IndexNode with
    // the same target and arguments so it can be assigned.
    if (auto* cn = dynamic_cast<CallNode*>(lhs)) {  // a(i) = x on a global array
      auto* ix = node<IndexNode>(st);
      ix->base = cn->target;
      ix->idx = cn->args;
      lhs = ix;
    }
    Stmt* s = makeAssign(lhs, basicExpr(), st);
    basicEndStmt();
    return s;
  }
  static const char* compound[] = {"+=", "-=", "*=", "/=", "&="};
  for (const char* op : compound) {
    if (isOp(op)) {
      pos_++;
      auto* s = node<CompoundAssign>(st);
      s->target = lhs;
      s->value = basicExpr();
      // The operator is picked by the first character: "+=" Add, "-=" Sub, "*=" Mul, "/=" Div and
      // "&=" Concat.
      s->op = op[0] == '+' ? Op::Add : op[0] == '-' ? Op::Sub : op[0] == '*' ? Op::Mul : op[0] == '/' ? Op::Div : Op::Concat;
      basicEndStmt();
      return s;
    }
  }
  // A call without parentheses: Name arg1, arg2
  if (!basicStmtBoundary()) {
    // "Print x, y" parses x and y as arguments and hands them with the name to resolveCall; a name
    // alone, as in "Refresh", is left as parsed.
    std::vector<Expr*> args;
    for (;;) {
      args.push_back(basicExpr());
      if (!acceptOp(",")) break;
    }
    lhs = resolveCall(lhs, std::move(args), st);
  }
  auto* s = node<ExprStmt>(st);
  s->e = lhs;
  // ElseIf is left for basicIf, since basicEndStmt would reject it; Else it already leaves alone.
  if (!isKw("else") && !isKw("elseif")) basicEndStmt();
  return s;
}

Stmt* Compiler::basicIf() {
  const Token t = cur();
  pos_++;
  auto* s = node<IfStmt>(t);
  s->cond = basicExpr();
  expectKw("then");
  // Anything after Then on the same line, or a ':' right after Then, selects the single-line form;
  // a newline after Then selects the block form.
  if (!basicEndOfStmt() || isOp(":")) {
    // single-line If: statements up to the end of the line, optional Else part
    acceptOp(":");
    bool lineDone = false;
    // Each statement consumes its own line end through basicEndStmt, so a Newline just behind pos_
    // means the line is finished and lineDone stops the Then or Else part there.
    auto lineStmts = [&](Block* b) {
      while (!lineDone && cur().kind != Tok::Newline && cur().kind != Tok::End && !isKw("else")) {
        Stmt* st = basicStmt();
        if (st) b->stmts.push_back(st);
        if (pos_ > 0 && toks_[pos_ - 1].kind == Tok::Newline) lineDone = true;
      }
    };
    Block* thenB = node<Block>(cur());
    lineStmts(thenB);
    s->then = thenB;
    if (!lineDone && acceptKw("else")) {
      Block* elseB = node<Block>(cur());
      lineStmts(elseB);
      s->otherwise = elseB;
    }
    // A trailing "End If" on the same line is accepted; the newline is consumed here only when no
    // statement took it.
    if (!lineDone) {
      if (acceptKw("end")) expectKw("if");
      if (cur().kind == Tok::Newline) pos_++;
    }
    return s;
  }
  basicEndStmt();
  // Each ElseIf, and each "Else If", becomes a new IfStmt hung on the otherwise of the previous
  // one, so the whole chain closes with a single End If.
  s->then = basicBlock({"elseif", "else", "end"});
  IfStmt* last = s;
  for (;;) {
    const Token et = cur();
    if (acceptKw("elseif")) {
      auto* e = node<IfStmt>(et);
      e->cond = basicExpr();
      expectKw("then");
      basicEndStmt();
      e->then = basicBlock({"elseif", "else", "end"});
      last->otherwise = e;
      last = e;
      continue;
    }
    if (acceptKw("else")) {
      if (acceptKw("if")) {  // "Else If" on one line
        auto* e = node<IfStmt>(et);
        e->cond = basicExpr();
        expectKw("then");
        basicEndStmt();
        e->then = basicBlock({"elseif", "else", "end"});
        last->otherwise = e;
        last = e;
        continue;
      }
      basicEndStmt();
      // A plain Else takes the rest up to End and ends the chain.
      last->otherwise = basicBlock({"end"});
    }
    break;
  }
  expectKw("end");
  expectKw("if");
  basicEndStmt();
  return s;
}

Stmt* Compiler::basicFor() {
  const Token t = cur();
  pos_++;
  // "For Each var [As T] In coll ... Next [var]": the As type is discarded, and a name after Next
  // is skipped without checking that it matches.
  if (acceptKw("each")) {
    const Token vt = cur();
    QString name = expectIdent();
    basicAsType();
    implicitVar(name.toLower(), name, vt);
    auto* s = node<ForEachStmt>(t);
    s->var = resolve(name.toLower(), name, vt);
    expectKw("in");
    s->coll = basicExpr();
    basicEndStmt();
    loopDepth_++;
    s->body = basicBlock({"next"});
    loopDepth_--;
    expectKw("next");
    if (cur().kind == Tok::Ident) pos_++;
    basicEndStmt();
    return s;
  }
  const Token vt = cur();
  QString name = expectIdent();
  basicAsType();
  // The loop variable is declared on first use before being resolved, so "For i = 1 To 10" works
  // without a Dim.
  implicitVar(name.toLower(), name, vt);
  auto* s = node<ForStmt>(t);
  s->var = resolve(name.toLower(), name, vt);
  expectOp("=");
  s->from = basicExpr();
  expectKw("to");
  s->to = basicExpr();
  // Without Step, step stays null; down is never set by this parser.
  if (acceptKw("step")) s->step = basicExpr();
  basicEndStmt();
  loopDepth_++;
  s->body = basicBlock({"next"});
  loopDepth_--;
  expectKw("next");
  if (cur().kind == Tok::Ident) pos_++;
  basicEndStmt();
  return s;
}

Stmt* Compiler::basicDo() {
  const Token t = cur();
  pos_++;
  auto* s = node<WhileStmt>(t);
  // Do While and Do Until test before each pass; with neither, a condition may follow Loop instead
  // and is tested after each pass.
  if (acceptKw("while")) s->cond = basicExpr();
  else if (acceptKw("until")) {
    s->until = true;
    s->cond = basicExpr();
  }
  basicEndStmt();
  loopDepth_++;
  s->body = basicBlock({"loop"});
  loopDepth_--;
  expectKw("loop");
  // The Loop condition is read only when Do had none; "Do While a ... Loop Until b" fails at Until
  // with an end-of-statement error.
  if (!s->cond) {
    s->postTest = true;
    if (acceptKw("while")) s->cond = basicExpr();
    else if (acceptKw("until")) {
      s->until = true;
      s->cond = basicExpr();
    } else {
      // A bare Do...Loop gets a constant true condition, so only Exit, another jump or an
      // exception ends it.
      s->cond = node<Literal>(t, Value(true));
    }
  }
  basicEndStmt();
  return s;
}

Stmt* Compiler::basicSelect() {
  const Token t = cur();
  pos_++;
  // Case after Select is optional, so "Select x" is accepted as well as "Select Case x".
  acceptKw("case");
  auto* s = node<CaseStmt>(t);
  s->sel = basicExpr();
  basicEndStmt();
  basicNewlines();
  while (acceptKw("case")) {
    // Case Else must be the last branch: it ends the loop, and End Select must follow its block.
    if (acceptKw("else")) {
      basicEndStmt();
      s->otherwise = basicBlock({"end"});
      break;
    }
    std::vector<CaseLabel> labels;
    for (;;) {
      CaseLabel l;
      // "Case Is > 5" compares the selector with the given operator; relOp returns Plus for
      // anything that is not a comparison, which is refused.
      if (acceptKw("is")) {
        Op op = relOp(cur(), Language::Basic);
        if (op == Op::Plus) error(QStringLiteral("Comparison expected after Is"));
        pos_++;
        l.cmp = op;
        l.lo = basicExpr();
      } else {
        l.lo = basicExpr();
        // "Case 1 To 5" is a range with lo and hi; labels joined by commas share one branch, as in
        // "Case 1, 3, 5 To 9".
        if (acceptKw("to")) l.hi = basicExpr();
      }
      labels.push_back(l);
      if (!acceptOp(",")) break;
    }
    basicEndStmt();
    Block* body = basicBlock({"case", "end"});
    s->branches.emplace_back(std::move(labels), body);
  }
  expectKw("end");
  expectKw("select");
  basicEndStmt();
  return s;
}

Stmt* Compiler::basicTry() {
  const Token t = cur();
  pos_++;
  basicEndStmt();
  auto* inner = node<TryStmt>(t);
  inner->body = basicBlock({"catch", "finally", "end"});
  bool hasCatch = false;
  while (isKw("catch")) {
    const Token ct = cur();
    pos_++;
    hasCatch = true;
    Handler h;
    QString varName;
    // "Catch" alone catches anything; "Catch e" names the exception; "Catch e As T" also restricts
    // it to class T; When is never taken as the variable name.
    if (cur().kind == Tok::Ident && !basicEndOfStmt() && !isKw("when")) {
      varName = expectIdent();
      if (acceptKw("as")) {
        const Token nt = cur();
        auto* cn = node<NameRef>(nt);
        cn->name = expectIdent().toLower();
        // A class already declared in this unit binds now; otherwise the name waits in pending_ to
        // be bound when units are linked.
        if (Symbol* sym = prog_.unitScopes[size_t(unit_)].value(cn->name)) cn->sym = sym;
        else pending_.push_back(cn);
        h.clsName = cn;
      }
    }
    basicEndStmt();
    if (!varName.isEmpty()) {
      // The catch variable gets a fresh slot in a scope pushed only for this handler's body, so
      // the name is not visible in other handlers or after End Try.
      int slot = newSlot();
      Scope hs;
      hs.level = level();
      LocalSym ls;
      ls.slot = slot;
      hs.syms.insert(varName.toLower(), ls);
      scopes_.push_back(hs);
      h.var = localNode(slot, level(), nullptr, ct);
      h.body = basicBlock({"catch", "finally", "end"});
      scopes_.pop_back();
    } else {
      h.body = basicBlock({"catch", "finally", "end"});
    }
    inner->handlers.push_back(h);
  }
  inner->hasExcept = hasCatch;
  Stmt* result = inner;
  // With Finally, an outer TryStmt holds the finally block; its body is the whole inner TryStmt
  // when there are Catch clauses, else just the protected block.
  if (acceptKw("finally")) {
    basicEndStmt();
    auto* outer = node<TryStmt>(t);
    outer->body = hasCatch ? static_cast<Stmt*>(inner) : inner->body;
    outer->finallyBlock = basicBlock({"end"});
    result = outer;
  } else if (!hasCatch) {
    error(QStringLiteral("Catch or Finally expected"));
  }
  expectKw("end");
  expectKw("try");
  basicEndStmt();
  return result;
}

// ------------------------------------------------------------ expressions

Expr* Compiler::basicExpr() {
  Depth d(*this);
  // Level 0 is the loosest-binding operator level.
  return basicBinary(0);
}

// Levels, loosest first: 0 Or/OrElse/Xor, 1 And/AndAlso, 2 prefix Not, 3 comparisons and Is, 4 &,
// 5 + and -, 6 Mod, 7 \, 8 * and /, 9 unary and ^. Each binary level is left-associative: "a - b -
// c" is (a - b) - c.
Expr* Compiler::basicBinary(int prec) {
  if (prec == 2) {
    const Token t = cur();
    // Not sits below the comparisons, so "Not a = b" is Not (a = b); it recurses on its own level,
    // allowing "Not Not x".
    if (acceptKw("not")) {
      auto* u = node<UnaryNode>(t, Op::Not);
      Depth d(*this);
      u->a = basicBinary(2);
      return u;
    }
    return basicBinary(3);
  }
  if (prec >= 9) return basicUnary();
  Expr* a = basicBinary(prec + 1);
  for (;;) {
    const Token t = cur();
    // Plus marks "no operator of this level here", which ends the loop.
    Op op = Op::Plus;
    switch (prec) {
      case 0:
        // OrElse and AndAlso produce the same Or and And nodes as Or and And.
        if (isKw("or") || isKw("orelse")) op = Op::Or;
        else if (isKw("xor")) op = Op::Xor;
        break;
      case 1:
        if (isKw("and") || isKw("andalso")) op = Op::And;
        break;
      case 3:
        op = relOp(t, Language::Basic);
        // Is compares with Eq; for "Is Not" this line consumes Is and the shared pos_++ below
        // consumes Not, giving Ne, as in "obj Is Not Nothing".
        if (isKw("is")) op = Op::Eq;  // object identity: obj Is Nothing
        if (op == Op::Eq && isKw("is") && at(1).kind == Tok::Ident && at(1).low == QLatin1String("not")) {
          pos_++;
          op = Op::Ne;
        }
        break;
      case 4:
        if (isOp("&")) op = Op::Concat;
        break;
      case 5:
        if (isOp("+")) op = Op::Add;
        else if (isOp("-")) op = Op::Sub;
        break;
      case 6:
        if (isKw("mod")) op = Op::Mod;
        break;
      case 7:
        if (isOp("\\")) op = Op::IntDiv;
        break;
      case 8:
        if (isOp("*")) op = Op::Mul;
        else if (isOp("/")) op = Op::Div;
        break;
      default: break;
    }
    if (op == Op::Plus) return a;
    pos_++;
    Depth d(*this);
    a = binary(t, op, a, basicBinary(prec + 1));
  }
}

Expr* Compiler::basicUnary() {
  const Token t = cur();
  if (acceptOp("-")) {
    Depth d(*this);
    Expr* a = basicUnary();
    if (auto* lit = dynamic_cast<Literal*>(a)) {
      // A negated numeric literal folds to a literal; the integer case negates through uint64_t so
      // the lowest int64 value wraps instead of overflowing as a signed negation would.
      if (lit->v.t == VT::Int) return node<Literal>(t, Value(int64_t(0 - uint64_t(lit->v.i))));
      if (lit->v.t == VT::Double) return node<Literal>(t, Value(-lit->v.d));
    }
    auto* u = node<UnaryNode>(t, Op::Neg);
    u->a = a;
    return u;
  }
  // Unary plus is dropped.
  if (acceptOp("+")) return basicUnary();
  Expr* a = basicPostfix(nullptr);
  // ^ takes a unary operand on its right, so it is right-associative and allows a sign: "2 ^ 3 ^
  // 2" is 2 ^ 9 and "2 ^ -1" parses. A leading minus applies after it: "-2 ^ 2" is -(2 ^ 2) = -4,
  // not folded because its operand is a Pow node.
  if (isOp("^")) {
    const Token pt = cur();
    pos_++;
    auto* b = node<BinaryNode>(pt, Op::Pow);
    b->a = a;
    Depth d(*this);
    b->b = basicUnary();
    return b;
  }
  return a;
}

// Called with "(" already consumed; "()" gives an empty list.
std::vector<Expr*> Compiler::basicArgs() {
  std::vector<Expr*> args;
  if (acceptOp(")")) return args;
  for (;;) {
    args.push_back(basicExpr());
    if (!acceptOp(",")) break;
  }
  expectOp(")");
  return args;
}

// With e null a primary is parsed first; member access, calls and indexing are then applied to e
// from left to right.
Expr* Compiler::basicPostfix(Expr* e) {
  Depth d(*this);
  if (!e) {
    const Token t = cur();
    switch (t.kind) {
      case Tok::Int: pos_++; e = node<Literal>(t, Value(t.ival)); break;
      case Tok::Float: pos_++; e = node<Literal>(t, Value(t.fval)); break;
      case Tok::Str: pos_++; e = node<Literal>(t, Value(t.text)); break;
      case Tok::Op:
        if (acceptOp("(")) {
          e = basicExpr();
          expectOp(")");
          break;
        }
        // A leading "." refers to the innermost open With, found by searching scopes_ from the
        // end.
        if (isOp(".")) {  // ".Name" inside With: the member of the innermost With object
          for (auto it = scopes_.rbegin(); it != scopes_.rend() && !e; ++it)
            if (it->isWith) e = localNode(it->withSlot, it->level, nullptr, t);
          if (!e) error(QStringLiteral("'.' outside a With block"));
          pos_++;
          const Token nt = cur();
          QString name = expectIdent();
          auto* m = node<MemberNode>(nt);
          m->base = e;
          m->name = name.toLower();
          m->shown = name;
          e = m;
          break;
        }
        error(QStringLiteral("Expression expected but '%1' found").arg(t.text));
      case Tok::Ident: {
        const QString& k = t.low;
        pos_++;
        if (k == QLatin1String("true") || k == QLatin1String("false")) {
          e = node<Literal>(t, Value(k == QLatin1String("true")));
        } else if (k == QLatin1String("nothing") || k == QLatin1String("nil")) {
          // Nothing and Nil are a null object; Null and Empty are two distinct values,
          // Value::null() and a default Value.
          e = node<Literal>(t, Value(static_cast<Object*>(nullptr)));
        } else if (k == QLatin1String("null")) {
          e = node<Literal>(t, Value::null());
        } else if (k == QLatin1String("empty")) {
          e = node<Literal>(t, Value());
        } else if (k == QLatin1String("new")) {
          const Token ct = cur();
          QString cls = expectIdent();
          Expr* c = resolve(cls.toLower(), cls, ct);
          auto* m = node<MethodCall>(ct);
          m->base = c;
          m->name = QStringLiteral("create");
          m->shown = QStringLiteral("Create");
          if (acceptOp("(")) m->args = basicArgs();
          e = m;
        } else if (k == QLatin1String("mybase")) {
          // MyBase.Name[(args)]: the ancestor's member on Me, without dispatch.
          expectOp(".");
          QString name = expectIdent();
          // "MyBase.New" maps to Create; hasArgs tells "MyBase.Foo" from "MyBase.Foo()".
          if (name.compare(QLatin1String("new"), Qt::CaseInsensitive) == 0) name = QStringLiteral("Create");
          std::vector<Expr*> args;
          bool hasArgs = false;
          if (acceptOp("(")) {
            args = basicArgs();
            hasArgs = true;
          }
          e = inheritedCall(name, true, std::move(args), hasArgs, t);
        } else if (k == QLatin1String("addressof")) {
          const Token nt = cur();
          QString name = expectIdent();
          Expr* r = resolve(name.toLower(), name, nt);
          auto* rr = node<RoutineRefExpr>(t);
          // AddressOf accepts only a name that resolves to a NameRef; anything else is an error.
          if (auto* nr = dynamic_cast<NameRef*>(r)) rr->name = nr;
          else error(QStringLiteral("Routine name expected"));
          e = rr;
        } else {
          if (isReserved(k)) errorAt(QStringLiteral("Expression expected but '%1' found").arg(t.text), t);
          e = resolve(k, t.text, t);
        }
        break;
      }
      default: error(QStringLiteral("Expression expected but end of line found"));
    }
  }
  // Inside With, a "." after a blank begins a member of the With object
  // ("WriteLn .Count"), not a member of what stands before it.
  bool inWith = false;
  // True when any open scope is a With, even one of an outer level.
  for (const Scope& s : scopes_) inWith = inWith || s.isWith;
  for (;;) {
    const Token t = cur();
    // Inside With, a '.' with a blank before it starts a new With member instead of continuing the
    // chain, so "WriteLn .Count" passes .Count as an argument; outside With, "a .b" still reads as
    // a member of a.
    if (isOp(".") && !(inWith && t.spaceBefore)) {
      pos_++;
      const Token nt = cur();
      QString name = expectIdent();
      auto* m = node<MemberNode>(nt);
      m->base = e;
      m->name = name.toLower();
      m->shown = name;
      e = m;
      continue;
    }
    if (isOp("(") ) {
      pos_++;
      // Parentheses after any expression go through resolveCall with the parsed arguments.
      e = resolveCall(e, basicArgs(), t);
      continue;
    }
    // Square brackets always build an IndexNode, with commas separating indices as in "m[i, j]".
    if (isOp("[")) {
      pos_++;
      auto* ix = node<IndexNode>(t);
      ix->base = e;
      for (;;) {
        ix->idx.push_back(basicExpr());
        if (!acceptOp(",")) break;
      }
      expectOp("]");
      e = ix;
      continue;
    }
    return e;
  }
}

}  // namespace vkp::script
