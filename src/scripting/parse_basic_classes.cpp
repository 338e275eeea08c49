// Classes in the Basic-like language, built with the same class model as the
// Pascal-like language (compiler_classes.cpp):
//
//   Class TDog [Inherits TAnimal | (TAnimal)]
//     [Inherits TAnimal]
//     Public Name As String, Legs               ' fields (Dim/Public/Private/...)
//     Sub New(AName)                             ' constructor Create
//       MyBase.New(AName)
//     End Sub
//     Public Overrides Function Speak() As String
//       Return "Woof, " & MyBase.Speak()
//     End Function
//     Public MustOverride Sub Draw()             ' abstract: no body
//     Shared Function Kind() ...                 ' class method
//     Sub Destroy() / Sub Finalize()             ' destructor Destroy
//     [Default] Property Item(i) As String       ' Get ... End Get / Set(v) ... End Set
//     Property Count As Integer                  ' without Get/Set: a field behind it
//   End Class
//
// Members are declared first and bodies compiled after "End Class", so a body
// may use members declared below it. Me is Self; MyBase.Name calls the
// ancestor's member without dispatch.
#include "scripting/compiler.h"

namespace vkp::script {

namespace {

struct PendingBody {
  RoutineDef* r;
  size_t pos;
  const char* endWord;
};

}  // namespace

void Compiler::basicClass() {
  const Token t = cur();
  const QString name = expectIdent();
  QString parentName;
  if (acceptOp("(")) {
    parentName = expectIdent();
    expectOp(")");
  } else if (acceptKw("inherits")) {
    parentName = expectIdent();
  }
  basicEndStmt();
  basicNewlines();
  if (parentName.isEmpty() && acceptKw("inherits")) {
    parentName = expectIdent();
    basicEndStmt();
  }
  ScriptClass* sc = beginClass(name, parentName, t, false);
  std::vector<PendingBody> bodies;
  // Skips a body up to "End <endWord>" and remembers where it starts.
  auto skipBody = [&](RoutineDef* r, const char* endWord) {
    bodies.push_back({r, pos_, endWord});
    for (;;) {
      if (cur().kind == Tok::End) error(QStringLiteral("'End %1' expected").arg(QString::fromLatin1(endWord)));
      if (isKw("end") && at(1).kind == Tok::Ident &&
          (at(1).low == QLatin1String(endWord) || at(1).low == QLatin1String("class")))
        break;
      pos_++;
    }
    expectKw("end");
    expectKw(endWord);
    basicEndStmt();
  };
  for (;;) {
    basicNewlines();
    if (cur().kind == Tok::End) error(QStringLiteral("'End Class' expected"));
    if (isKw("end") && at(1).kind == Tok::Ident && at(1).low == QLatin1String("class")) break;
    bool isVirtual = false, isOverride = false, isAbstract = false, isShared = false, isDefault = false;
    for (;;) {
      if (acceptKw("public") || acceptKw("private") || acceptKw("protected") || acceptKw("friend") ||
          acceptKw("notoverridable") || acceptKw("overloads") || acceptKw("readonly") || acceptKw("writeonly")) {
      } else if (acceptKw("overridable") || acceptKw("virtual")) {
        isVirtual = true;
      } else if (acceptKw("overrides")) {
        isOverride = true;
      } else if (acceptKw("mustoverride")) {
        isAbstract = isVirtual = true;
      } else if (acceptKw("shared")) {
        isShared = true;
      } else if (acceptKw("default")) {
        isDefault = true;
      } else {
        break;
      }
    }
    const Token mt = cur();
    if (isKw("sub") || isKw("function")) {
      const bool isFunction = cur().low == QLatin1String("function");
      pos_++;
      const Token nt = cur();
      QString mname = expectIdent();
      ScriptMember::Kind kind = isShared ? ScriptMember::ClassMethod : ScriptMember::Method;
      if (!isFunction && mname.compare(QLatin1String("new"), Qt::CaseInsensitive) == 0) {
        mname = QStringLiteral("Create");
        kind = ScriptMember::Constructor;
      } else if (!isFunction && (mname.compare(QLatin1String("destroy"), Qt::CaseInsensitive) == 0 ||
                                 mname.compare(QLatin1String("finalize"), Qt::CaseInsensitive) == 0)) {
        mname = QStringLiteral("Destroy");
        kind = ScriptMember::Destructor;
      }
      RoutineDef* r = addMethod(sc, mname, kind, nt);
      r->isFunction = isFunction;
      basicParams(r);
      if (isFunction) {
        if (acceptOp("(")) expectOp(")");
        r->resultType = basicAsType();
        if (r->resultType && r->resultType->kind == TK::Variant) r->resultType = nullptr;
      }
      basicEndStmt();
      methodDirectives(sc, r, isVirtual, isOverride, isAbstract, nt);
      if (!isAbstract) skipBody(r, isFunction ? "function" : "sub");
      continue;
    }
    if (acceptKw("property")) {
      const Token pt = cur();
      const QString pname = expectIdent();
      RoutineDef idx;
      basicParams(&idx);
      const TypeDesc* type = basicAsType();
      basicEndStmt();
      basicNewlines();
      const int indexCount = int(idx.params.size());
      if (!isKw("get") && !isKw("set")) {
        // No accessors: the property reads and writes a field of its own.
        if (indexCount) errorAt(QStringLiteral("Indexed property '%1' needs Get or Set").arg(pname), pt);
        const QString field = QLatin1Char('_') + pname;
        addField(sc, field, type, pt);
        addProperty(sc, pname, field, field, 0, false, pt);
        continue;
      }
      QString getter, setter;
      while (isKw("get") || isKw("set")) {
        const Token at0 = cur();
        const bool get = cur().low == QLatin1String("get");
        pos_++;
        RoutineDef* r = addMethod(sc, (get ? QStringLiteral("get_") : QStringLiteral("set_")) + pname, ScriptMember::Method, at0);
        for (const ParamDef& p : idx.params) r->params.push_back(p);
        if (get) {
          r->isFunction = true;
          r->resultType = type && type->kind != TK::Variant ? type : nullptr;
          getter = QStringLiteral("get_") + pname;
        } else {
          RoutineDef value;
          basicParams(&value);
          ParamDef v;
          v.name = QStringLiteral("Value");
          v.type = type;
          if (!value.params.empty()) v = value.params.front();
          v.byRef = false;
          r->params.push_back(v);
          setter = QStringLiteral("set_") + pname;
        }
        basicEndStmt();
        skipBody(r, get ? "get" : "set");
        basicNewlines();
      }
      expectKw("end");
      expectKw("property");
      basicEndStmt();
      addProperty(sc, pname, getter, setter, indexCount, isDefault, pt);
      continue;
    }
    // Fields: [Dim] a [As T], b [As T]
    acceptKw("dim");
    if (cur().kind != Tok::Ident || isReserved(cur().low))
      error(QStringLiteral("'End Class' expected but %1 found").arg(cur().kind == Tok::Newline ? QStringLiteral("end of line") : QLatin1Char('\'') + cur().text + QLatin1Char('\'')));
    for (;;) {
      const Token ft = cur();
      const QString fname = expectIdent();
      const TypeDesc* type = basicAsType();
      if (isKw("as") || isKw("new")) error(QStringLiteral("A field cannot be created with New; set it in Sub New"));
      addField(sc, fname, type, ft);
      if (!acceptOp(",")) break;
    }
    basicEndStmt();
    (void)mt;
  }
  expectKw("end");
  expectKw("class");
  basicEndStmt();
  endClass(sc);
  const size_t after = pos_;
  for (const PendingBody& b : bodies) {
    pos_ = b.pos;
    basicMethodBody(b.r, sc, b.endWord);
  }
  pos_ = after;
}

// A method's body up to "End <endWord>": its parameters (Self also as Me),
// its locals, and the members of its class.
void Compiler::basicMethodBody(RoutineDef* r, const ScriptClass* cls, const char* endWord) {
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
    const QString pl = r->params[i].name.toLower();
    if (s.syms.contains(pl)) errorAt(QStringLiteral("Identifier redeclared: '%1'").arg(r->params[i].name), cur());
    s.syms.insert(pl, ls);
    if (i == 0) s.syms.insert(QStringLiteral("me"), ls);
  }
  auto saved = std::move(pendingInits_);
  pendingInits_.clear();
  scopes_.push_back(s);
  Block* body = basicBlock({"end"});
  expectKw("end");
  expectKw(endWord);
  basicEndStmt();
  if (!pendingInits_.empty()) body->stmts.insert(body->stmts.begin(), pendingInits_.begin(), pendingInits_.end());
  pendingInits_ = std::move(saved);
  r->body = body;
  scopes_.pop_back();
}

}  // namespace vkp::script
