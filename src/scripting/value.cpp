/*
 * Implements the script Value: how its text is stored, its conversions between kinds, and its
 * ordering and equality rules. Strings live in reference-counted StrObj blocks. Their allocations
 * are recycled through a per-thread free list, and mutableStr copies a shared block before it is
 * written. Each toX conversion turns numbers and text into the requested kind and throws
 * EVariantTypeCastError when it cannot. compareValues ranks the numeric kinds and compares at the
 * widest kind involved. equalValues adds identity comparison for reference kinds and lenient
 * text-versus-number equality.
 */
#include "scripting/value.h"

#include "scripting/ast.h"
#include "scripting/datetime.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vkp::script {

namespace {
// A per-thread free list threaded through the freed blocks; at most kPoolMax
// blocks are kept. The head and count are trivially destructible, so they stay
// usable while the thread's other objects are torn down. PoolDrain, armed when
// the first block is kept, hands the kept blocks back when the thread ends
// (engines often live on worker threads that end before the process does) and
// then closes the list: later frees go straight to the heap.
constexpr int kPoolMax = 1024;
thread_local void* poolHead = nullptr;
thread_local int poolCount = 0;

struct PoolDrain {
  bool armed = false;
  ~PoolDrain() {
    while (poolHead) {
      void* p = poolHead;
      poolHead = *static_cast<void**>(p);
      ::operator delete(p);
    }
    // Setting the count to the limit makes the check in operator delete fail from now on, so
    // blocks freed during later thread teardown bypass the emptied list.
    poolCount = kPoolMax;
  }
};
thread_local PoolDrain poolDrain;
}  // namespace

void* StrObj::operator new(size_t n) {
  // Only allocations of exactly sizeof(StrObj) come from the list, matching the size check in
  // operator delete, so a larger derived object never receives a recycled block.
  if (n == sizeof(StrObj) && poolHead) {
    void* p = poolHead;
    poolHead = *static_cast<void**>(p);
    poolCount--;
    return p;
  }
  return ::operator new(n);
}

void StrObj::operator delete(void* p, size_t n) {
  if (n == sizeof(StrObj) && poolCount < kPoolMax) {
    if (!poolHead) poolDrain.armed = true;  // registers the drain at thread end
    *static_cast<void**>(p) = poolHead;
    poolHead = p;
    poolCount++;
    return;
  }
  ::operator delete(p);
}

namespace {
const QString& emptyString() {
  static const QString e;
  return e;
}
}  // namespace

// Empty text allocates no StrObj; str() then falls back to the shared empty QString.
Value::Value(const QString& s) : t(VT::String), i(0) {
  if (!s.isEmpty()) {
    h = new StrObj(s);
    h->refs = 1;
  }
}
Value::Value(QString&& s) : t(VT::String), i(0) {
  if (!s.isEmpty()) {
    h = new StrObj(std::move(s));
    h->refs = 1;
  }
}
// Reference kinds take a share of the object's count; a null pointer is stored as is and later
// reads as nil.
Value::Value(Object* o) : t(VT::Object), i(0) {
  h = o;
  if (o) o->refs++;
}
Value::Value(ArrayObj* a) : t(VT::Array), i(0) {
  h = a;
  if (a) a->refs++;
}
Value::Value(RecordObj* r) : t(VT::Record), i(0) {
  h = r;
  if (r) r->refs++;
}

// Currency is stored as a 64-bit count of ten-thousandths: 1.23456 scales to 12345.6 and rounds to
// 12346. The overflow check also rejects NaN, because the negated comparison is true for it.
Value Value::currency(double x) {
  double s = x * 10000.0;
  if (!(std::fabs(s) < 9.2e18)) throw ScriptError(QStringLiteral("EOverflow"), QStringLiteral("Floating point overflow"));
  return currencyRaw(int64_t(std::nearbyint(s)));
}

const QString& Value::str() const {
  if (t == VT::String && h) return static_cast<StrObj*>(h)->s;
  return emptyString();
}

// Copy-on-write: a non-string is converted first. A missing block is created, and a block shared
// with other Values is duplicated before the caller may modify it.
QString& Value::mutableStr() {
  if (t != VT::String) {
    *this = Value(toString());
  }
  if (!h) {
    h = new StrObj(QString());
    h->refs = 1;
  } else if (h->refs > 1) {
    auto* n = new StrObj(static_cast<StrObj*>(h)->s);
    n->refs = 1;
    h->refs--;
    h = n;
  }
  return static_cast<StrObj*>(h)->s;
}

const char* Value::typeName() const {
  switch (t) {
    case VT::Empty: return "Empty";
    case VT::Null: return "Null";
    case VT::Bool: return "Boolean";
    case VT::Int: return "Int64";
    case VT::Double: return "Double";
    case VT::Currency: return "Currency";
    case VT::Date: return "Date";
    case VT::Char: return "Char";
    case VT::Class: return "Class";
    case VT::Routine: return "Routine";
    case VT::Ref: return "Reference";
    case VT::String: return "String";
    case VT::Array: return "Array";
    case VT::Record: return "Record";
    case VT::Object: return "Object";
  }
  return "?";
}

void throwConvert(const Value& v, const char* target) {
  throw ScriptError(QStringLiteral("EVariantTypeCastError"),
                    QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                        .arg(QLatin1String(v.typeName()), QLatin1String(target)));
}

QString lower(const QString& s) { return s.toLower(); }

// Accepts leading blanks, an optional sign, and either decimal digits or hex after "$" or "0x".
// Anything else, including trailing blanks or no digits, returns false.
bool parseInteger(const QString& text, int64_t& out) {
  int n = text.size(), p = 0;
  while (p < n && (text[p] == QLatin1Char(' ') || text[p] == QLatin1Char('\t'))) p++;
  bool neg = false;
  if (p < n && (text[p] == QLatin1Char('-') || text[p] == QLatin1Char('+'))) {
    neg = text[p] == QLatin1Char('-');
    p++;
  }
  int base = 10;
  if (p < n && text[p] == QLatin1Char('$')) {
    base = 16;
    p++;
  } else if (p + 1 < n && text[p] == QLatin1Char('0') && (text[p + 1] == QLatin1Char('x') || text[p + 1] == QLatin1Char('X'))) {
    base = 16;
    p += 2;
  }
  if (p >= n) return false;
  uint64_t acc = 0;
  // A minus sign allows one more unit of magnitude, so "-9223372036854775808" parses, while the
  // same digits without a sign fail.
  const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  for (; p < n; p++) {
    int c = text[p].unicode(), d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // Rejects any digit that would overflow the unsigned accumulator before the sign is applied.
    if (acc > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
    acc = acc * base + d;
    if (base == 10 && acc > limit) return false;
  }
  // Hex is not range-checked against the sign, so "$FFFFFFFFFFFFFFFF" yields -1.
  if (base == 16) {  // hex may fill all 64 bits
    out = int64_t(acc);
    if (neg) out = int64_t(0 - acc);
    return true;
  }
  out = neg ? int64_t(0 - acc) : int64_t(acc);
  return true;
}

// Only digits, signs, "e"/"E" and "." survive the filter, so hex, "inf" and "nan" are rejected
// before strtod sees them.
bool parseFloat(const QString& text, double& out) {
  QString s = text.trimmed();
  if (s.isEmpty()) return false;
  QByteArray b;
  b.reserve(s.size());
  for (QChar ch : s) {
    char16_t c = ch.unicode();
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E' || c == '.') b.append(char(c));
    else return false;
  }
  if (b.contains("..")) return false;
  char* end = nullptr;
  out = std::strtod(b.constData(), &end);
  // strtod must consume the whole text: "1e" stops after "1" and fails. A finite check then
  // rejects "1e999".
  if (end != b.constData() + b.size()) return false;
  return std::isfinite(out);
}

// nearbyint follows the current rounding mode; under the default round-to-nearest-even, 2.5 gives
// 2 and 3.5 gives 4.
int64_t roundBankers(double v) {
  if (!(std::fabs(v) < 9.22e18)) throw ScriptError(QStringLiteral("EInvalidOp"), QStringLiteral("Invalid floating point operation"));
  return int64_t(std::nearbyint(v));
}

// Uses 15 significant digits and rewrites the exponent without "+" or padding: 1e20 prints as
// "1e+20" and becomes "1E20".
QString floatToStr(double v) {
  if (std::isnan(v)) return QStringLiteral("NAN");
  if (std::isinf(v)) return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  if (v == 0) return QStringLiteral("0");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  char* e = std::strchr(buf, 'e');
  if (!e) return QString::fromLatin1(buf);
  QString mant = QString::fromLatin1(buf, int(e - buf));
  int ex = std::atoi(e + 1);
  return mant + QLatin1Char('E') + QString::number(ex);
}

// Splits the magnitude into whole units and four fractional digits and trims trailing zeros:
// -12500 gives "1" and "2500", then "25", then "-1.25".
QString currencyToStr(int64_t c) {
  bool neg = c < 0;
  uint64_t a = neg ? uint64_t(0) - uint64_t(c) : uint64_t(c);
  QString s = QString::number(a / 10000);
  uint64_t frac = a % 10000;
  if (frac) {
    QString f = QString::number(frac).rightJustified(4, QLatin1Char('0'));
    while (f.endsWith(QLatin1Char('0'))) f.chop(1);
    s += QLatin1Char('.') + f;
  }
  return neg ? QLatin1Char('-') + s : s;
}

QString dateTimeToStr(double dt) {
  return formatDateTime(QStringLiteral("c"), dt, FormatSettings());
}

int64_t Value::toInt() const {
  switch (t) {
    case VT::Int: return i;
    case VT::Empty: return 0;
    case VT::Bool: return b ? -1 : 0;
    case VT::Double:
    case VT::Date: return roundBankers(d);
    case VT::Currency: return roundBankers(double(i) / 10000.0);
    case VT::Char: {
      QString s = QString(QChar(char16_t(i)));
      int64_t r;
      if (parseInteger(s, r)) return r;
      throwConvert(*this, "Integer");
    }
    // Integer syntax is tried first so hex and exact 64-bit values survive. Otherwise the text is
    // read as a float and rounded, so "2.5" gives 2.
    case VT::String: {
      int64_t r;
      if (parseInteger(str(), r)) return r;
      double dv;
      if (parseFloat(str(), dv)) return roundBankers(dv);
      throwConvert(*this, "Integer");
    }
    default: throwConvert(*this, "Integer");
  }
}

double Value::toDouble() const {
  switch (t) {
    case VT::Int: return double(i);
    case VT::Double:
    case VT::Date: return d;
    case VT::Empty: return 0;
    case VT::Bool: return b ? -1 : 0;
    case VT::Currency: return double(i) / 10000.0;
    case VT::Char:
    case VT::String: {
      double r;
      if (parseFloat(toString(), r)) return r;
      throwConvert(*this, "Double");
    }
    default: throwConvert(*this, "Double");
  }
}

int64_t Value::toCurrencyRaw() const {
  if (t == VT::Currency) return i;
  // Integers scale directly; every other kind goes through a double and Value::currency, which
  // rounds and checks range.
  if (t == VT::Int) return i * 10000;
  return Value::currency(toDouble()).i;
}

bool Value::toBool() const {
  switch (t) {
    case VT::Bool: return b;
    case VT::Int: return i != 0;
    case VT::Empty: return false;
    case VT::Double:
    case VT::Date: return d != 0;
    case VT::Currency: return i != 0;
    case VT::String: {
      const QString& s = str();
      if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
      if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
      double r;
      if (parseFloat(s, r)) return r != 0;
      throwConvert(*this, "Boolean");
    }
    default: throwConvert(*this, "Boolean");
  }
}

QString Value::toString() const {
  switch (t) {
    case VT::String: return str();
    case VT::Int: return QString::number(i);
    case VT::Empty:
    case VT::Null: return QString();
    case VT::Bool: return b ? QStringLiteral("True") : QStringLiteral("False");
    case VT::Double: return floatToStr(d);
    case VT::Currency: return currencyToStr(i);
    case VT::Date: return dateTimeToStr(d);
    case VT::Char: return QString(QChar(char16_t(i)));
    // A nil object reads as empty text; a live object cannot be converted.
    case VT::Object:
      if (!h) return QString();
      throwConvert(*this, "String");
    default: throwConvert(*this, "String");
  }
}

// Bool shares rank 1 with Int, so a Bool compared with an Int goes through toInt with True as -1.
static int rank(VT t) {  // numeric kinds ordered by width
  switch (t) {
    case VT::Bool:
    case VT::Int: return 1;
    case VT::Currency: return 2;
    case VT::Double:
    case VT::Date: return 3;
    default: return 0;
  }
}

template <class T>
static int cmp3(T a, T b) { return a < b ? -1 : (a > b ? 1 : 0); }

int compareValues(const Value& a, const Value& b) {
  if (a.t == VT::Int && b.t == VT::Int) return cmp3(a.i, b.i);
  // Null sorts below every other kind and equals only Null.
  if (a.t == VT::Null || b.t == VT::Null) {
    if (a.t == b.t) return 0;
    return a.t == VT::Null ? -1 : 1;
  }
  if (a.isText() && b.isText()) {
    if (a.t == VT::Char && b.t == VT::Char) return cmp3(a.i, b.i);
    QString x = a.toString(), y = b.toString();
    int r = QString::compare(x, y, Qt::CaseSensitive);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  int ra = rank(a.t), rb = rank(b.t);
  // Two Bools compare as 0 and 1, so False < True here, unlike the Bool-versus-Int path.
  if (a.t == VT::Bool && b.t == VT::Bool) return cmp3(int(a.b), int(b.b));
  if (ra && rb) {
    if (ra == 1 && rb == 1) return cmp3(a.toInt(), b.toInt());
    // Int or Bool against Currency compares exact ten-thousandth counts, avoiding double rounding;
    // any Double or Date operand forces a double comparison.
    if (ra <= 2 && rb <= 2) return cmp3(a.toCurrencyRaw(), b.toCurrencyRaw());
    return cmp3(a.toDouble(), b.toDouble());
  }
  if (a.t == VT::Empty && b.t == VT::Empty) return 0;
  if (a.t == VT::Empty) return b.isText() ? cmp3(0, int(!b.toString().isEmpty())) : cmp3(0.0, b.toDouble());
  if (b.t == VT::Empty) return -compareValues(b, a);
  // Mixed text and number compare numerically, so "10" > 9 holds. Text that does not parse throws
  // a conversion error.
  if ((ra && b.isText()) || (rb && a.isText())) return cmp3(a.toDouble(), b.toDouble());
  throw ScriptError(QStringLiteral("EVariantError"),
                    QStringLiteral("Invalid variant operation: cannot compare %1 with %2")
                        .arg(QLatin1String(a.typeName()), QLatin1String(b.typeName())));
}

bool equalValues(const Value& a, const Value& b) {
  if (a.t == VT::Int && b.t == VT::Int) return a.i == b.i;
  bool ao = a.t == VT::Object || a.t == VT::Class || a.t == VT::Routine || a.t == VT::Array || a.t == VT::Record;
  bool bo = b.t == VT::Object || b.t == VT::Class || b.t == VT::Routine || b.t == VT::Array || b.t == VT::Record;
  if (ao || bo) {
    auto ptr = [](const Value& v) -> const void* {
      if (v.t == VT::Empty || v.t == VT::Null) return nullptr;
      if (v.t == VT::Class) return v.cls;
      if (v.t == VT::Routine) return v.rt;
      return v.h;
    };
    // Reference kinds are equal only when they are the same object, class or routine. Empty or
    // Null matches a reference only when its handle is null, and any other kind never equals a
    // reference.
    if ((ao || a.t == VT::Empty || a.t == VT::Null) && (bo || b.t == VT::Empty || b.t == VT::Null)) return ptr(a) == ptr(b);
    return false;
  }
  if (a.t == VT::Null || b.t == VT::Null) return a.t == b.t;
  if (a.isText() && b.isText()) {
    if (a.t == VT::Char && b.t == VT::Char) return a.i == b.i;
    if (a.t == VT::String && b.t == VT::String) return a.str() == b.str();
    return a.toString() == b.toString();
  }
  // Text that is not a number makes the pair unequal instead of throwing, so "abc" = 5 is false
  // where compareValues would raise an error.
  if ((a.isText() && rank(b.t)) || (b.isText() && rank(a.t))) {
    const Value& s = a.isText() ? a : b;
    double d;
    if (!parseFloat(s.toString(), d)) return false;
  }
  return compareValues(a, b) == 0;
}

}  // namespace vkp::script
