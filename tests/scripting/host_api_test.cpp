// The host-binding API: a C++ class with a constructor, methods, properties,
// an indexed default property and an event, used from scripts; calls by
// name; errors crossing between host and script; several units.
#include "scripting/engine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace vkp::script;

namespace {

// Host-side object whose state lives in plain C++ members. value is the number the script sees as
// Value. history records the value after each Increment, and its size and entries back Count and
// History.
class Counter : public Object {
 public:
  using Object::Object;
  int64_t value = 0;
  QString name;
  std::vector<int64_t> history;
};

// Plain downcast used by every binding below; it is only valid for objects built as Counter, which
// the registered constructor and the tests guarantee.
Counter& C(Object* o) { return *static_cast<Counter*>(o); }

// Registers TCounter with a constructor taking 0 or 1 arguments, methods, read/write and read-only
// properties, a default indexed property and the OnChange event. Each engine in these tests calls
// it before adding script text that names TCounter.
void registerCounter(Engine& e) {
  e.registerClass(QStringLiteral("TCounter"))
      .constructor([](Engine&, const ClassInfo* c, Args a) {
        auto* o = new Counter(c);
        // The optional first argument is the start value; without it the counter starts at 0.
        if (!a.empty()) o->value = a[0].toInt();
        return o;
      }, 0, 1)
      .method(QStringLiteral("Increment"), [](Engine& en, Object* o, Args a) {
        // Adds 1, or the given amount, and records the new value before firing OnChange. Because
        // the record comes first, a handler reading Count or History already sees the change.
        C(o).value += a.empty() ? 1 : a[0].toInt();
        C(o).history.push_back(C(o).value);
        // The event gets the sender and the new value, matching the script handler's (Sender,
        // NewValue) parameters.
        en.fireEvent(o, QStringLiteral("OnChange"), {Value(o), Value(C(o).value)});
        return Value(C(o).value);
      }, 0, 1)
      .method(QStringLiteral("Fail"), [](Engine&, Object*, Args) -> Value { throw std::runtime_error("device busy"); })
      .method(QStringLiteral("Split"), [](Engine&, Object* o, Args a) {  // var arguments are written back
        // Both parameters are marked var by the mask 0b11, so these assignments reach the script's
        // variables. A value of 9 gives 0 and 9, printed as "0/9".
        a[0] = Value(C(o).value / 10);
        a[1] = Value(C(o).value % 10);
        return Value::null();
      }, 2, 2, 0b11)
      .property(QStringLiteral("Value"), [](Engine&, Object* o) { return Value(C(o).value); },
                [](Engine&, Object* o, const Value& v) { C(o).value = v.toInt(); })
      .property(QStringLiteral("Name"), [](Engine&, Object* o) { return Value(C(o).name); },
                [](Engine&, Object* o, const Value& v) { C(o).name = v.toString(); })
      .property(QStringLiteral("Count"), [](Engine&, Object* o) { return Value(int64_t(C(o).history.size())); })
      .indexedProperty(QStringLiteral("History"), [](Engine& en, Object* o, Args a) {
        int64_t i = a[0].toInt();
        // Indexes outside 0..size-1 raise ERangeError inside the script, where an except block can
        // catch it. For example, History[5] with two entries is caught as " range".
        if (i < 0 || i >= int64_t(C(o).history.size())) en.raise(QStringLiteral("ERangeError"), QStringLiteral("History index out of range"));
        // The setter is nullptr, so History is read-only, and the final true makes it the default
        // property; this is why c[0] in the script reads History[0].
        return Value(C(o).history[size_t(i)]);
      }, nullptr, true)
      .event(QStringLiteral("OnChange"));
}

}  // namespace

// Expected result traced: Create(5), then Increment gives 6 and Increment(3) gives 9, so Log is
// "6;9;", c[0] is 6 and History[1] is 9. Split of 9 gives 0/9, HostTwice(LIMIT) is 20 and
// Shared.Value is 42.
TEST(HostApi, ScriptUsesRegisteredClass) {
  Engine e;
  registerCounter(e);
  auto* shared = new Counter(e.findClass(QStringLiteral("TCounter")));
  shared->value = 42;
  // The host-built object becomes the global Shared, so the script can read it and attach a
  // handler without creating it.
  e.defineObject(QStringLiteral("Shared"), shared);
  e.defineConstant(QStringLiteral("LIMIT"), Value(int64_t(10)));
  e.defineFunction(QStringLiteral("HostTwice"), [](Engine&, Args a) { return Value(a[0].toInt() * 2); }, 1, 1);
  // Calls a script routine by name from inside a host function. An exception raised there passes
  // through the host and reaches the script's except block as EConvertError.
  e.defineFunction(QStringLiteral("CallBack"), [](Engine& en, Args a) { return en.call(a[0].toString(), {a[1]}); }, 2, 2);
  e.addUnit(QStringLiteral(R"(
var Log: string;

procedure Changed(Sender: TObject; NewValue: Integer);
begin
  Log := Log + IntToStr(NewValue) + ';';
end;

function Boom(x: Integer): Integer;
begin
  raise EConvertError.Create('boom ' + IntToStr(x));
end;

function Run: string;
var c: TCounter; hi, lo: Integer;
begin
  c := TCounter.Create(5);
  c.OnChange := Changed;
  c.Increment;
  c.Increment(3);
  c.Name := 'abc';
  c.Split(hi, lo);
  Result := c.Name + ' ' + IntToStr(c.Value) + ' ' + IntToStr(c[0]) + ' ' + IntToStr(c.History[1]) + ' ' + Log +
    ' ' + IntToStr(hi) + '/' + IntToStr(lo);
  try
    c.Fail;
  except
    on E: Exception do Result := Result + ' host:' + E.Message;
  end;
  try
    CallBack('Boom', 7);
  except
    on E: EConvertError do Result := Result + ' script:' + E.Message;
  end;
  try
    WriteLn(c.History[5]);
  except
    on E: ERangeError do Result := Result + ' range';
  end;
  Result := Result + ' ' + IntToStr(HostTwice(LIMIT)) + ' ' + IntToStr(Shared.Value);
  Shared.OnChange := Changed;
  c.Free;
end;
)"),
            Language::Pascal, QStringLiteral("host.pas"));
  ASSERT_TRUE(e.compileAndRun()) << e.lastError().toString().toStdString();
  // Routine lookup ignores case: "run" finds Run.
  EXPECT_TRUE(e.functionExists(QStringLiteral("run")));
  EXPECT_FALSE(e.functionExists(QStringLiteral("Missing")));
  Value r = e.call(QStringLiteral("Run"));
  EXPECT_EQ(r.toString(), QStringLiteral("abc 9 6 9 6;9; 0/9 host:device busy script:boom 7 range 20 42"));
  // The host fires the event the script assigned to its own object.
  e.fireEvent(shared, QStringLiteral("OnChange"), {Value(shared), Value(int64_t(77))});
  EXPECT_TRUE(e.call(QStringLiteral("Run")).toString().contains(QLatin1String("77;")));
  // Unknown members are a clear error.
  Engine e2;
  registerCounter(e2);
  // Assigning a member the class does not have fails, and the failure text names the member.
  e2.addUnit(QStringLiteral("var c: TCounter; begin c := TCounter.Create; c.Nope := 1; end."), Language::Pascal);
  ASSERT_FALSE(e2.compileAndRun());
  EXPECT_TRUE(e2.lastError().message.contains(QLatin1String("has no member 'Nope'")));
  // A read-only property cannot be assigned.
  Engine e3;
  registerCounter(e3);
  // Count has only a getter, so assigning it fails.
  e3.addUnit(QStringLiteral("var c: TCounter; begin c := TCounter.Create; c.Count := 1; end."), Language::Pascal);
  ASSERT_FALSE(e3.compileAndRun());
  EXPECT_TRUE(e3.lastError().message.contains(QLatin1String("cannot be assigned")));
}

// Host calls into script routines by name: case-insensitive lookup, argument conversion, null
// results, errors with their source position, globals, and argument-count checks.
TEST(HostApi, CallByNameWithArgumentsAndResults) {
  Engine e;
  registerCounter(e);
  e.addUnit(QStringLiteral("function Join(a, b: string; n: Integer): string; begin Result := a + '-' + b + IntToStr(n * 2); end;\n"
                           "procedure Nothing(x); begin end;\n"
                           "function Take(c: TCounter; v): string; begin Result := IntToStr(c.Value) + VarToStr(v); end;\n"
                           "procedure Bump(var n: Integer); begin n := n + 1; end;\n"
                           "function Fails: Integer; begin Result := StrToInt('zz'); end;\n"
                           "var Counter: Integer;"),
            Language::Pascal, QStringLiteral("calls.pas"));
  ASSERT_TRUE(e.compileAndRun());
  // The string "21" is converted for the Integer parameter n, so n * 2 gives 42.
  EXPECT_EQ(e.call(QStringLiteral("JOIN"), {Value("x"), Value("y"), Value("21")}).toString(), QStringLiteral("x-y42"));
  EXPECT_TRUE(e.call(QStringLiteral("Nothing"), {Value(1)}).isNull());
  Ptr<Counter> c(new Counter(e.findClass(QStringLiteral("TCounter"))));
  c->value = 3;
  // A null second argument prints as an empty string through VarToStr, leaving only the counter's
  // 3.
  EXPECT_EQ(e.call(QStringLiteral("Take"), {Value(c.get()), Value::null()}).toString(), QStringLiteral("3"));
  EXPECT_THROW(e.call(QStringLiteral("NoSuchRoutine")), ScriptError);
  // Routines by name, as event handlers are bound.
  Value bump = e.routineValue(QStringLiteral("bump"));
  ASSERT_EQ(bump.t, VT::Routine);
  EXPECT_TRUE(e.routineValue(QStringLiteral("Missing")).isNull());
  std::vector<Value> args{Value(int64_t(41))};
  e.callRoutine(bump, args);
  try {
    e.call(QStringLiteral("Fails"));
    FAIL() << "no error";
  } catch (const ScriptError& err) {
    EXPECT_EQ(err.className, QStringLiteral("EConvertError"));
    EXPECT_EQ(err.message, QStringLiteral("'zz' is not a valid integer value"));
    EXPECT_EQ(err.unitName, QStringLiteral("calls.pas"));
    EXPECT_EQ(err.line, 5);
  }
  Value g;
  // setGlobal finds Counter regardless of case and converts "12" to the declared Integer, so the
  // read-back is VT::Int 12. A routine name is not a global.
  ASSERT_TRUE(e.setGlobal(QStringLiteral("counter"), Value("12")));
  ASSERT_TRUE(e.getGlobal(QStringLiteral("Counter"), g));
  EXPECT_EQ(g.t, VT::Int);
  EXPECT_EQ(g.i, 12);
  EXPECT_FALSE(e.getGlobal(QStringLiteral("Join"), g));
  try {
    // Join takes three parameters, so a single argument is refused before the routine runs.
    e.call(QStringLiteral("Join"), {Value("x")});
    FAIL() << "no error";
  } catch (const ScriptError& err) {
    EXPECT_TRUE(err.message.contains(QLatin1String("Wrong number of arguments")));
  }
}

// All units of an engine are compiled together. The Pascal First calls Second, which is defined
// only in the Basic unit, and a constant defined by the host before compiling is visible in script
// code.
TEST(HostApi, UnitsShareOneCompile) {
  Engine e;
  e.defineConstant(QStringLiteral("_DIRSELF"), Value(QStringLiteral("/plugins/")));
  e.addUnit(QStringLiteral("function First: string; begin Result := 'first+' + Second; end;\n"
                           "function Dir: string; begin Result := _DIRSELF; end;"),
            Language::Pascal, QStringLiteral("a.pas"));
  e.addUnit(QStringLiteral("Function Second()\n  Second = \"second\"\nEnd Function\n"), Language::Basic, QStringLiteral("b.vbs"));
  ASSERT_TRUE(e.compileAndRun()) << e.lastError().toString().toStdString();
  EXPECT_EQ(e.call(QStringLiteral("First")).toString(), QStringLiteral("first+second"));
  EXPECT_EQ(e.call(QStringLiteral("Dir")).toString(), QStringLiteral("/plugins/"));
  // Code added later becomes a further unit; the next compile covers all text.
  e.addUnit(QStringLiteral("function Third: string; begin Result := First + '+third'; end;"), Language::Pascal);
  // Adding a unit clears the compiled state; compile() alone then rebuilds all units without
  // running a main block.
  EXPECT_FALSE(e.isCompiled());
  ASSERT_TRUE(e.compile());
  EXPECT_EQ(e.call(QStringLiteral("Third")).toString(), QStringLiteral("first+second+third"));
  // A broken unit leaves a compile error naming that unit.
  e.addUnit(QStringLiteral("procedure Bad; begin Undefined; end;"), Language::Pascal, QStringLiteral("bad.pas"));
  ASSERT_FALSE(e.compile());
  // The compile error carries the name of the unit that failed, not the name of the first unit.
  EXPECT_EQ(e.lastError().unitName, QStringLiteral("bad.pas"));
}

TEST(HostApi, UsesClauseFindsLibrariesAndUnitFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile unit(dir.filePath(QStringLiteral("Helpers.pas")));
  ASSERT_TRUE(unit.open(QIODevice::WriteOnly));
  unit.write("unit Helpers;\ninterface\nfunction Twice(x: Integer): Integer;\nimplementation\n"
             "function Twice(x: Integer): Integer;\nbegin\n  Result := x * 2;\nend;\nend.\n");
  unit.close();
  Engine e;
  QStringList asked;
  // The handler sees each uses name the engine does not resolve itself. SysUtils never reaches it,
  // as the expected list shows. It accepts KelFMUtils by defining UtilsVersion and declines
  // Helpers, which is then looked up as a file.
  e.setLibraryHandler([&](Engine& en, const QString& name) {
    asked << name;
    if (name.compare(QLatin1String("KelFMUtils"), Qt::CaseInsensitive) != 0) return false;
    en.defineFunction(QStringLiteral("UtilsVersion"), [](Engine&, Args) { return Value("1.0"); }, 0, 0);
    return true;
  });
  // The search path is tried in order; the missing first folder does not stop the lookup in the
  // second, where Helpers.pas lives.
  e.setUnitSearchPath({QDir::tempPath() + QStringLiteral("/no-such-folder"), dir.path()});
  e.addUnit(QStringLiteral("uses SysUtils, KelFMUtils, Helpers;\nbegin WriteLn(UtilsVersion, ' ', Twice(21)); end."), Language::Pascal,
            QStringLiteral("main.pas"));
  ASSERT_TRUE(e.compileAndRun()) << e.lastError().toString().toStdString();
  EXPECT_EQ(e.host().output, QStringLiteral("1.0 42\n"));
  EXPECT_EQ(asked, QStringList({QStringLiteral("KelFMUtils"), QStringLiteral("Helpers")}));
  // Names that are not identifiers never reach the file system.
  Engine e2;
  e2.setUnitSearchPath({dir.path()});
  e2.addUnit(QStringLiteral("uses Missing;\nbegin end."), Language::Pascal);
  ASSERT_FALSE(e2.compile());
  // Without a library handler and with no matching file in the search path, the uses clause fails
  // to compile with a not-found error naming the unit.
  EXPECT_TRUE(e2.lastError().message.contains(QLatin1String("Unit 'Missing' not found")));
}

TEST(HostApi, RecompilingFromInsideARunningScriptIsSafe) {
  Engine e;
  // Adds a unit and recompiles while the script that called Reload is still on the stack. Go must
  // still finish with its own result, and Extra must be callable afterwards.
  e.defineFunction(QStringLiteral("Reload"), [](Engine& en, Args) {
    en.addUnit(QStringLiteral("function Extra: string; begin Result := 'extra'; end;"), Language::Pascal);
    return Value(en.compile());
  }, 0, 0);
  e.addUnit(QStringLiteral("function Go: string; var ok: Boolean; begin ok := Reload; Result := 'still running ' + BoolToStr(ok, True); end;"),
            Language::Pascal);
  ASSERT_TRUE(e.compileAndRun());
  EXPECT_EQ(e.call(QStringLiteral("Go")).toString(), QStringLiteral("still running True"));
  EXPECT_EQ(e.call(QStringLiteral("Extra")).toString(), QStringLiteral("extra"));
}

// Whatever a script does inside a call from the host, the host sees either a
// value or a ScriptError: wrong argument counts on host functions, Halt and a
// stop inside an event handler, a foreign C++ exception from a host function.
TEST(HostApi, CallsFromTheHostOnlyEverThrowScriptErrors) {
  Engine e;
  registerCounter(e);
  // Pair takes exactly two arguments, so both the one-argument and three-argument calls below must
  // fail.
  e.defineFunction(QStringLiteral("Pair"), [](Engine&, Args a) { return Value(a[0].toInt() + a[1].toInt()); }, 2, 2);
  // A plain C++ exception from a host function must reach the host caller as a ScriptError of
  // class Exception, carrying no C++ type.
  e.defineFunction(QStringLiteral("Foreign"), [](Engine&, Args) -> Value { throw std::runtime_error("disk gone"); }, 0, 0);
  // Requests a stop from inside the script; the endless loop after StopMe must end with
  // EScriptStopped.
  e.defineFunction(QStringLiteral("StopMe"), [](Engine& en, Args) { en.stop(); return Value::null(); }, 0, 0);
  e.addUnit(QStringLiteral("procedure Halting(Sender: TObject; v: Integer); begin Halt; end;\n"
                           "procedure Stopping(Sender: TObject; v: Integer); begin StopMe; while True do; end;\n"
                           "function Quit: Integer; begin Result := 1; Halt; end;"),
            Language::Pascal, QStringLiteral("events.pas"));
  ASSERT_TRUE(e.compileAndRun()) << e.lastError().toString().toStdString();
  EXPECT_EQ(e.call(QStringLiteral("Pair"), {Value(2), Value(3)}).toInt(), 5);
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* className;
  };
  Ptr<Counter> c(new Counter(e.findClass(QStringLiteral("TCounter"))));
  std::vector<Case> cases = {
      {"too few arguments for a host function", [&] { e.call(QStringLiteral("Pair"), {Value(1)}); }, "EScriptError"},
      {"too many arguments for a host function", [&] { e.call(QStringLiteral("pair"), {Value(1), Value(2), Value(3)}); }, "EScriptError"},
      {"foreign exception of a host function", [&] { e.call(QStringLiteral("Foreign")); }, "Exception"},
      {"Halt in an event handler", [&] { e.callRoutine(e.routineValue(QStringLiteral("Halting")), {Value(c.get()), Value(1)}); }, "EScriptHalt"},
      {"stop in an event handler", [&] { e.callRoutine(e.routineValue(QStringLiteral("Stopping")), {Value(c.get()), Value(1)}); }, "EScriptStopped"},
      {"Halt in an event fired by the host", [&] {
         // Replaces the object's handler list with a single entry, the way the host wires an
         // event, so fireEvent calls Halting.
         c->eventHandlers.assign(1, e.routineValue(QStringLiteral("Halting")));
         e.fireEvent(c.get(), QStringLiteral("OnChange"), {Value(c.get()), Value(1)});
       }, "EScriptHalt"},
  };
  // Each case must throw a ScriptError of the listed class. No throw, or a throw of any other
  // type, counts as a failure, and the loop continues with the next case.
  for (auto& k : cases) {
    try {
      k.act();
      ADD_FAILURE() << k.what << ": no error";
    } catch (const ScriptError& err) {
      EXPECT_EQ(err.className, QLatin1String(k.className)) << k.what;
    } catch (...) {
      ADD_FAILURE() << k.what << ": an exception other than ScriptError";
    }
  }
  // Halt in a routine called by name ends it without an error; the engine stays usable.
  EXPECT_TRUE(e.call(QStringLiteral("Quit")).isNull());
  EXPECT_EQ(e.call(QStringLiteral("Pair"), {Value(4), Value(4)}).toInt(), 8);
}
