// Values of the script engine: one tagged 16-byte cell shared by both script
// languages. Scalars live inline; texts, arrays, records and objects are
// reference-counted heap cells (single-threaded: one engine runs on one thread).
#pragma once

#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

namespace vkp::script {

enum class VT : uint8_t {
  Empty,     // unassigned variant
  Null,
  Bool,
  Int,       // 64-bit integer; typed variables narrow on assignment
  Double,
  Currency,  // 64-bit fixed point, four decimals
  Date,      // days since 1899-12-30
  Char,      // one UTF-16 code unit
  Class,     // a class reference (TStringList in TStringList.Create)
  Routine,   // a script routine used as a value (event handlers)
  Ref,       // internal: a by-reference parameter slot
  String,    // heap kinds from here on
  Array,
  Record,
  Object,
};

struct HeapObj {
  int refs = 0;
  virtual ~HeapObj() = default;
};

struct StrObj final : HeapObj {
  QString s;
  explicit StrObj(QString v) : s(std::move(v)) {}
  // Text cells come and go on every string operation: keep a few for reuse.
  static void* operator new(size_t n);
  static void operator delete(void* p, size_t n);
};

struct ClassInfo;
struct RoutineDef;
class Object;
struct ArrayObj;
struct RecordObj;

class Value {
 public:
  VT t = VT::Empty;
  union {
    bool b;
    int64_t i;
    double d;
    HeapObj* h;
    Value* ref;
    const ClassInfo* cls;
    const RoutineDef* rt;
  };

  Value() : i(0) {}
  Value(bool v) : t(VT::Bool), i(0) { b = v; }
  Value(int v) : t(VT::Int), i(v) {}
  Value(int64_t v) : t(VT::Int), i(v) {}
  Value(double v) : t(VT::Double), d(v) {}
  Value(const QString& s);
  Value(QString&& s);
  Value(const char* s) : Value(QString::fromUtf8(s)) {}
  Value(Object* o);
  Value(ArrayObj* a);
  Value(RecordObj* r);

  static Value null() { Value v; v.t = VT::Null; return v; }
  static Value currencyRaw(int64_t scaled) { Value v; v.t = VT::Currency; v.i = scaled; return v; }
  static Value currency(double x);
  static Value date(double x) { Value v; v.t = VT::Date; v.d = x; return v; }
  static Value chr(char16_t c) { Value v; v.t = VT::Char; v.i = c; return v; }
  static Value classRef(const ClassInfo* c) { Value v; v.t = VT::Class; v.cls = c; return v; }
  static Value routine(const RoutineDef* r) { Value v; v.t = VT::Routine; v.rt = r; return v; }
  static Value reference(Value* p) { Value v; v.t = VT::Ref; v.ref = p; return v; }

  Value(const Value& o) : t(o.t), i(o.i) {
    if (t >= VT::String && h) h->refs++;
  }
  Value(Value&& o) noexcept : t(o.t), i(o.i) { o.t = VT::Empty; o.i = 0; }
  Value& operator=(const Value& o) {
    if (o.t >= VT::String && o.h) o.h->refs++;
    release();
    t = o.t;
    i = o.i;
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      release();
      t = o.t;
      i = o.i;
      o.t = VT::Empty;
      o.i = 0;
    }
    return *this;
  }
  ~Value() { release(); }

  bool isEmpty() const { return t == VT::Empty; }
  bool isNull() const { return t == VT::Null; }
  bool isNumeric() const { return t == VT::Int || t == VT::Double || t == VT::Currency || t == VT::Date; }
  bool isText() const { return t == VT::String || t == VT::Char; }
  bool isObject() const { return t == VT::Object; }
  bool isNil() const { return (t == VT::Object && !h) || t == VT::Empty || t == VT::Null; }

  // Conversions with the variant rules of the script languages; a failure
  // throws a script EConvertError / EVariantError.
  int64_t toInt() const;
  double toDouble() const;
  bool toBool() const;
  QString toString() const;
  int64_t toCurrencyRaw() const;

  // Direct access, valid only for the matching kind.
  const QString& str() const;
  QString& mutableStr();  // detaches a shared text cell
  Object* obj() const { return t == VT::Object ? reinterpret_cast<Object*>(h) : nullptr; }
  ArrayObj* arr() const { return t == VT::Array ? reinterpret_cast<ArrayObj*>(h) : nullptr; }
  RecordObj* rec() const { return t == VT::Record ? reinterpret_cast<RecordObj*>(h) : nullptr; }

  const char* typeName() const;

 private:
  void release() {
    if (t >= VT::String && h && --h->refs == 0) delete h;
  }
};

struct ArrayObj final : HeapObj {
  std::vector<Value> items;
  int64_t low = 0;
  const struct TypeDesc* elem = nullptr;  // element type for SetLength / narrowing
};

struct RecordType;
struct RecordObj final : HeapObj {
  const RecordType* type = nullptr;
  std::vector<Value> fields;
};

// Conversion helpers shared by the runtime and the library.
QString floatToStr(double v);                       // Delphi FloatToStr (15 significant digits)
QString currencyToStr(int64_t scaled);
bool parseInteger(const QString& s, int64_t& out);  // StrToInt rules, '$' hex accepted
bool parseFloat(const QString& s, double& out);     // StrToFloat rules, '.' decimal mark
int64_t roundBankers(double v);                     // Round of Delphi: halves go to even
QString dateTimeToStr(double dt);

// Variant comparison: <0, 0, >0. Unordered pairs (e.g. object vs number) throw.
int compareValues(const Value& a, const Value& b);
bool equalValues(const Value& a, const Value& b);

}  // namespace vkp::script
