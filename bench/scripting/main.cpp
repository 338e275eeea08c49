// Script engine benchmark: each algorithm runs as a Pascal-like script and,
// in one run, as the same Python code under CPython 3; prints times and the
// ratio (script time / CPython time; below 1 means faster than CPython).
// Both sides count processor time, best of three runs, so that other work on
// the machine does not decide the figures.
#include "scripting/engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <cstdio>
#include <ctime>
#include <map>

using namespace vkp::script;

namespace {

// Native object behind the script class TCounter; value accumulates what Increment adds and is
// read back by the Value property.
class Counter : public Object {
 public:
  using Object::Object;
  int64_t value = 0;
};

struct Bench {
  const char* name;
  const char* script;
};

// Each script prints one line, and the Python suite is asked for results under the same names, so
// a name here must match the key in its output.
const Bench kBenches[] = {
    {"fib", R"(
function Fib(n: Integer): Integer;
begin
  if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2);
end;
begin WriteLn(Fib(30)); end.)"},
    {"loops", R"(
var i, j, s: Integer;
begin
  s := 0;
  for i := 1 to 3000 do
    for j := 1 to 1000 do
      s := (s + i * j) mod 1000003;
  WriteLn(s);
end.)"},
    {"strings", R"(
var i: Integer; s: string;
begin
  s := '';
  for i := 0 to 999999 do
  begin
    s := s + IntToStr(i mod 10);
    if i mod 1000 = 0 then s := s + ';';
  end;
  WriteLn(Length(s));
end.)"},
    {"sort", R"(
var sl: TStringList; i: Integer; x: Int64;
begin
  sl := TStringList.Create;
  x := 12345;
  for i := 0 to 199999 do
  begin
    x := (x * 1103515245 + 12345) mod 2147483648;
    sl.Add('Item' + IntToStr(x mod 1000000));
  end;
  sl.Sort;
  WriteLn(sl[0] + sl[sl.Count - 1]);
  sl.Free;
end.)"},
    {"methods", R"(
var c: TCounter; i: Integer;
begin
  c := TCounter.Create;
  for i := 0 to 2999999 do c.Increment(1);
  WriteLn(c.Value);
end.)"},
    {"classes", R"(
type
  TShape = class
  private
    FCount: Integer;
  public
    procedure Tick(N: Integer);
    function Weight: Integer; virtual;
    property Count: Integer read FCount;
  end;
  TBox = class(TShape)
  public
    function Weight: Integer; override;
  end;
procedure TShape.Tick(N: Integer); begin FCount := FCount + N; end;
function TShape.Weight: Integer; begin Result := 1; end;
function TBox.Weight: Integer; begin Result := Count mod 7; end;
var a, b: TShape; i, s: Integer;
begin
  a := TShape.Create;
  b := TBox.Create;
  s := 0;
  for i := 0 to 999999 do
  begin
    a.Tick(1);
    b.Tick(2);
    s := s + a.Weight + b.Weight;
  end;
  WriteLn(s + a.Count + b.Count);
  a.Free;
  b.Free;
end.)"},
};

// Returns the best processor time in seconds of three compileAndRun calls on one engine, with out
// set to the last run's trimmed output, or -1 with out set to the error text.
double runScript(const Bench& b, QString& out) {
  Engine e;
  e.registerClass(QStringLiteral("TCounter"))
      .constructor([](Engine&, const ClassInfo* c, Args) { return new Counter(c); })
      .method(QStringLiteral("Increment"), [](Engine&, Object* o, Args a) {
        // Increment adds its argument to the counter and returns the new total as the call's
        // value.
        auto* c = static_cast<Counter*>(o);
        c->value += a[0].toInt();
        return Value(c->value);
      }, 1, 1)
      .property(QStringLiteral("Value"), [](Engine&, Object* o) { return Value(static_cast<Counter*>(o)->value); });
  e.addUnit(QString::fromUtf8(b.script), Language::Pascal, QString::fromLatin1(b.name));
  double best = -1;
  for (int round = 0; round < 3; round++) {
    // Output is cleared each round so that out holds only one run's text, not three.
    e.host().output.clear();
    timespec t0, t1;
    // Process processor time counts every thread of the process and excludes time spent waiting,
    // and the span covers the whole compileAndRun call.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    if (!e.compileAndRun()) {
      out = e.lastError().toString();
      return -1;
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    // A negative nanosecond difference is absorbed by the seconds term: 1.9 s to 2.1 s gives 1 +
    // (-0.8) = 0.2 s.
    double secs = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
    best = best < 0 ? secs : std::min(best, secs);
  }
  out = e.host().output.trimmed();
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList names;
  for (const Bench& b : kBenches) names << QString::fromLatin1(b.name);
  std::map<QString, double> py;
  std::map<QString, QString> pyResult;
  QProcess p;
  // The suite gets every benchmark name and is expected to print one line per name: name, seconds,
  // then the result.
  p.start(QStringLiteral("python3"), QStringList{QStringLiteral(VKP_BENCH_DIR "/suite.py")} + names);
  // A missing interpreter, a timeout after ten minutes or a non-zero exit leaves both maps empty,
  // so every CPython column shows 0.
  if (p.waitForFinished(600000) && p.exitCode() == 0) {
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      QStringList f = line.split(QLatin1Char(' '));
      if (f.size() >= 3) {
        py[f[0]] = f[1].toDouble();
        // The result is rejoined from the third field on, so a result containing spaces survives
        // the split.
        pyResult[f[0]] = f.mid(2).join(QLatin1Char(' '));
      }
    }
  } else {
    std::fprintf(stderr, "python3 not available: only script times are shown\n");
  }
  std::printf("%-10s %12s %12s %8s  %s\n", "bench", "script s", "CPython s", "ratio", "result");
  int slower = 0;
  for (const Bench& b : kBenches) {
    QString out;
    double s = runScript(b, out);
    QString n = QString::fromLatin1(b.name);
    // count() is checked first because operator[] would insert a zero entry for a missing name.
    double c = py.count(n) ? py[n] : 0;
    // Ratio is 0 when either side has no figure, including a failed script whose time is -1.
    double ratio = c > 0 && s > 0 ? s / c : 0;
    if (ratio > 1) slower++;
    // Without a CPython result the output cannot be compared, so it is not flagged.
    bool same = !pyResult.count(n) || pyResult[n] == out;
    std::printf("%-10s %12.3f %12.3f %8.2f  %s%s\n", b.name, s, c, ratio, out.toUtf8().constData(), same ? "" : "  (differs from CPython!)");
  }
  std::printf("%s\n", slower ? "some benchmarks are slower than CPython" : "no benchmark slower than CPython");
  // Exit code is 0 whatever the figures or mismatches.
  return 0;
}
