// Internal: turns the tokens of one unit into the shared tree. Names of
// locals are bound to frame slots here; global names are bound at link time
// so that routines may call routines of later units.
#pragma once

#include "scripting/lexer.h"
#include "scripting/nodes.h"

namespace vkp::script {

Op relOp(const Token& t, Language lang);  // Op::Plus when t is no comparison

class Compiler {
 public:
  Compiler(Runtime& rt, Program& prog, int unit, std::vector<NameRef*>& pending);
  void compile(const UnitSource& src);

 private:
  std::vector<Token> tokenizeWithIncludes(const QString& text, const QString& name, int depth);
  struct LocalSym {
    enum K { Var, Const, Routine, Type } k = Var;
    int slot = 0;
    const TypeDesc* type = nullptr;
    Value cval;
    RoutineDef* routine = nullptr;
  };
  struct Scope {
    RoutineDef* routine = nullptr;
    int level = 0;
    bool isWith = false;
    int withSlot = 0;
    const ScriptClass* cls = nullptr;  // a method's scope: the members of its class come after its locals
    QHash<QString, LocalSym> syms;
  };
  struct Depth {
    Compiler& c;
    explicit Depth(Compiler& cc);
    ~Depth() { c.depth_--; }
  };

  // tokens
  const Token& cur() const { return toks_[pos_]; }
  const Token& at(int k) const { return toks_[std::min(pos_ + size_t(k), toks_.size() - 1)]; }
  bool isKw(const char* kw) const { return cur().kind == Tok::Ident && cur().low == QLatin1String(kw); }
  bool isOp(const char* op) const { return cur().kind == Tok::Op && cur().text == QLatin1String(op); }
  bool acceptKw(const char* kw);
  bool acceptOp(const char* op);
  void expectKw(const char* kw);
  void expectOp(const char* op);
  QString expectIdent();
  [[noreturn]] void error(const QString& msg) const;
  [[noreturn]] void errorAt(const QString& msg, const Token& t) const;
  template <class T>
  T* node(const Token& t) {
    T* n = prog_.make<T>();
    n->line = t.line;
    n->col = t.col;
    n->unit = unit_;
    return n;
  }
  template <class T, class A>
  T* node(const Token& t, A a) {
    T* n = prog_.make<T>(a);
    n->line = t.line;
    n->col = t.col;
    n->unit = unit_;
    return n;
  }
  bool isReserved(const QString& low) const;

  // scopes and symbols
  int level() const;
  RoutineDef* routine() const;
  int newSlot();
  LocalVar* localNode(int slot, int lvl, const TypeDesc* type, const Token& t);
  Expr* binary(const Token& t, Op op, Expr* a, Expr* b);
  Expr* resolve(const QString& low, const QString& shown, const Token& t, int fromScope = -1);
  Expr* resolveCall(Expr* callee, std::vector<Expr*> args, const Token& t);
  Symbol* declareGlobal(const QString& low, const QString& shown, Symbol::Kind kind, const Token& t);
  void declareVar(const QString& low, const QString& shown, const TypeDesc* type, const Token& t, Expr* init = nullptr);
  void declareConst(const QString& low, const QString& shown, Value v, const Token& t);
  const TypeDesc* findType(const QString& low) const;
  const TypeDesc* newType(TK kind);
  Value constEval(Expr* e, const Token& t);
  Expr* resultVar(const Token& t);  // Result of the innermost function
  Stmt* makeAssign(Expr* target, Expr* value, const Token& t);
  Block* emptyBlock(const Token& t) { return node<Block>(t); }

  // Script classes, shared by both parsers (compiler_classes.cpp). A parser
  // calls beginClass, then addField/addMethod/addProperty for the members in
  // order, then endClass; method bodies are compiled with routineBody(r, cls).
  ScriptClass* beginClass(const QString& name, const QString& parentName, const Token& t, bool forwardOnly);
  int addField(ScriptClass* c, const QString& name, const TypeDesc* type, const Token& t);
  // A method's routine with Self as params[0]; the caller adds the other parameters.
  RoutineDef* addMethod(ScriptClass* c, const QString& name, ScriptMember::Kind kind, const Token& t);
  // Directives of a declared method: virtual/override/abstract; checks override.
  // isOverload: the method said "overload" (a second method of its name needs it on both).
  void methodDirectives(ScriptClass* c, RoutineDef* r, bool isVirtual, bool isOverride, bool isAbstract, const Token& t,
                        bool isOverload = false);
  void addProperty(ScriptClass* c, const QString& name, const QString& readName, const QString& writeName,
                   int indexCount, bool isDefault, const Token& t);
  void endClass(ScriptClass* c);
  void checkForwardClasses();  // every "TFoo = class;" got its declaration
  // The declared method of "TFoo.Bar" whose body follows; raises when there is none.
  // header: the parameters the body's heading gives, which pick among overloads.
  RoutineDef* methodForBody(const QString& className, const QString& methodName, const Token& t,
                            const RoutineDef* header);
  const ClassInfo* classByName(const QString& low) const;
  const TypeDesc* classType(const ClassInfo* ci);
  Expr* classMember(const Scope& s, const QString& low, const QString& shown, const Token& t);
  Expr* selfNode(const Token& t);  // Self of the innermost method
  // "inherited" [Name] [(args)]; without a name: the current method with its own arguments.
  Expr* inheritedCall(const QString& name, bool named, std::vector<Expr*> args, bool hasArgs, const Token& t);
  const Scope* methodScope() const;
  void routineBody(RoutineDef* r, const ScriptClass* cls, const Token& t);
  void pascalClass(const QString& name, const Token& t);
  void pascalMethodImpl(const QString& className, bool isFunction, bool isClassMethod, const QString& kindWord, const Token& t);
  Expr* pascalInherited(const Token& t);
  Expr* methodRef(MemberNode* m, const Token& t);  // Obj.Method used as a value
  // Obj.Method given for a procedural parameter of a routine known here is passed as a method, not called.
  void methodArgs(Expr* callee, std::vector<Expr*>& args, const Token& t);

  // Pascal
  void pascalUnit();
  void pascalDecls(bool topLevel);
  void pascalConsts();
  void pascalVars();
  void pascalTypes();
  void pascalRoutine(bool isFunction, bool interfaceOnly);
  void pascalParams(RoutineDef* r);
  const TypeDesc* pascalType();
  // "lo..hi" of constants: an ordinal type of the bounds' kind (Integer, Char, Boolean).
  const TypeDesc* subrangeType();
  // The type of a variable visible here (local or global); null when the name is no variable.
  const TypeDesc* variableType(const QString& low, bool& isVar) const;
  Block* pascalStmtList(std::initializer_list<const char*> enders);
  Stmt* pascalStmt();
  Stmt* pascalTry();
  Stmt* pascalCase();
  Stmt* pascalFor();
  Expr* pascalExpr();
  Expr* pascalSimple();
  Expr* pascalTerm();
  Expr* pascalFactor();
  bool typeIntrinsic(const QString& fn, const QString& typeName, Value& out) const;
  Expr* pascalPostfix(Expr* e, bool allowCallParens = true);
  std::vector<Expr*> pascalArgs(const char* close, bool writeArgs);

  // Basic
  void basicUnit();
  void basicNewlines();
  bool basicEndOfStmt() const;
  void basicEndStmt();
  Block* basicBlock(std::initializer_list<const char*> enders);
  Stmt* basicStmt();
  void basicDim(bool isConst);
  void basicRoutine(bool isFunction);
  void basicParams(RoutineDef* r);  // "(a, ByVal b As T = 1, ...)" when present
  void basicClass();                // after "Class": members up to "End Class" (parse_basic_classes.cpp)
  void basicMethodBody(RoutineDef* r, const ScriptClass* cls, const char* endWord);
  const TypeDesc* basicAsType();
  Stmt* basicIf();
  Stmt* basicFor();
  Stmt* basicDo();
  Stmt* basicSelect();
  Stmt* basicTry();
  Expr* basicExpr();
  Expr* basicBinary(int prec);
  Expr* basicUnary();
  Expr* basicPostfix(Expr* e);
  std::vector<Expr*> basicArgs();
  bool basicStmtBoundary() const;

  Runtime& rt_;
  Program& prog_;
  int unit_;
  std::vector<NameRef*>& pending_;
  QString unitName_;
  Language lang_ = Language::Pascal;
  std::vector<Token> toks_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::vector<Scope> scopes_;
  RoutineDef* main_ = nullptr;
  bool inInterface_ = false;
  int loopDepth_ = 0;
  std::vector<Stmt*> pendingInits_;  // initialised locals, set at the start of the body
  bool implicitVar(const QString& low, const QString& shown, const Token& t);
};

}  // namespace vkp::script
