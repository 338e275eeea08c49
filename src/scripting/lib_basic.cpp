// Functions Basic-like scripts expect (VBScript names) over the same values.
#include "scripting/library.h"

#include <QRandomGenerator>
#include <cmath>

namespace vkp::script {

namespace {

// Thin wrapper over defineFunction: mn and mx bound the argument count (-1 for mx means no upper
// limit), and byRef is a bit mask of the arguments the function may assign back to.
void def(Engine& e, const char* name, int mn, int mx, HostFn fn, uint32_t byRef = 0) {
  e.defineFunction(QString::fromLatin1(name), std::move(fn), mn, mx, byRef);
}

// Builds one level of a ReDim for dims[k] and recurses for the levels after it. Each bound is the
// highest index, so hi = -1 gives an empty level and hi = 2 gives 3 slots; dims (2, 1) yield 3
// arrays of 2 elements each.
Value redimArray(Engine& en, const Value& old, bool preserve, Args dims, size_t k) {
  int64_t hi = dims[k].toInt();
  // The bound is checked before any allocation, which keeps a huge request from resizing the
  // vector.
  if (hi < -1 || hi > 100000000) en.raise(QStringLiteral("ERangeError"), QStringLiteral("Array bounds out of range"));
  auto* a = new ArrayObj;
  // The new array is wrapped in a Value at once, so it is already held by a Value while the rest
  // of the level is built.
  Value out(a);
  const ArrayObj* o = old.arr();
  a->items.resize(size_t(hi + 1));
  for (size_t i = 0; i < a->items.size(); i++) {
    // With Preserve, the old element at the same index is carried over, or passed down as the
    // source for the next level; slots beyond the old size, or all slots without Preserve, start
    // empty.
    Value prev = preserve && o && i < o->items.size() ? o->items[i] : Value();
    a->items[i] = k + 1 < dims.size() ? redimArray(en, prev, preserve, dims, k + 1) : prev;
  }
  return out;
}

}  // namespace

void registerBasicLibrary(Engine& e) {
  // Arguments are (old array, preserve flag, bound, bound, ...); subspan(2) leaves only the
  // bounds.
  def(e, "__redim", 3, -1, [](Engine& en, Args a) { return redimArray(en, a[0], a[1].toBool(), a.subspan(2), 0); });
  def(e, "Len", 1, 1, [](Engine&, Args a) {
    // For an array the element count is returned rather than the length of its text.
    if (const ArrayObj* arr = a[0].arr()) return Value(int64_t(arr->items.size()));
    return Value(int64_t(a[0].toString().size()));
  });
  // A negative count is clamped to 0 and gives an empty string; a count beyond the length returns
  // the whole string.
  def(e, "Left", 2, 2, [](Engine&, Args a) { return Value(a[0].toString().left(int(std::max<int64_t>(a[1].toInt(), 0)))); });
  def(e, "Right", 2, 2, [](Engine&, Args a) { return Value(a[0].toString().right(int(std::max<int64_t>(a[1].toInt(), 0)))); });
  def(e, "Mid", 2, 3, [](Engine&, Args a) {
    QString s = a[0].toString();
    // Positions are 1-based and a start below 1 counts as 1. Mid("Hello", 2, 3) becomes s.mid(1,
    // 3) = "ell".
    int64_t from = std::max<int64_t>(a[1].toInt(), 1);
    int64_t n = a.size() > 2 ? a[2].toInt() : s.size();
    // A start past the end, or a zero or negative length, gives an empty string.
    if (from > s.size() || n <= 0) return Value(QString());
    return Value(s.mid(int(from - 1), int(std::min<int64_t>(n, s.size()))));
  });
  def(e, "UCase", 1, 1, [](Engine&, Args a) { return Value(a[0].toString().toUpper()); });
  def(e, "LCase", 1, 1, [](Engine&, Args a) { return Value(a[0].toString().toLower()); });
  def(e, "LTrim", 1, 1, [](Engine&, Args a) {
    QString s = a[0].toString();
    int i = 0;
    while (i < s.size() && s[i] == QLatin1Char(' ')) i++;
    return Value(s.mid(i));
  });
  def(e, "RTrim", 1, 1, [](Engine&, Args a) {
    QString s = a[0].toString();
    int i = s.size();
    while (i > 0 && s[i - 1] == QLatin1Char(' ')) i--;
    return Value(s.left(i));
  });
  def(e, "InStr", 2, 4, [](Engine&, Args a) {
    // InStr([start,] haystack, needle [, compare])
    int64_t start = 1;
    size_t k = 0;
    // With three or four arguments, the first is the 1-based start and the haystack and needle
    // shift by one. Only the four-argument form reads a compare mode, where 1 (vbTextCompare)
    // ignores case.
    if (a.size() >= 3 || (a.size() == 3 && a[0].t == VT::Int)) {
      start = a[0].toInt();
      k = 1;
    }
    QString hay = a[k].toString(), needle = a[k + 1].toString();
    bool text = a.size() == 4 && a[3].toInt() == 1;
    int r = hay.indexOf(needle, int(std::max<int64_t>(start, 1) - 1), text ? Qt::CaseInsensitive : Qt::CaseSensitive);
    // indexOf gives -1 when the needle is absent, so the result is 0 for not found and 1-based
    // otherwise.
    return Value(int64_t(r + 1));
  });
  // Same 1-based result as InStr, searching from the end; 0 when not found.
  def(e, "InStrRev", 2, 2, [](Engine&, Args a) { return Value(int64_t(a[0].toString().lastIndexOf(a[1].toString()) + 1)); });
  def(e, "Replace", 3, 3, [](Engine&, Args a) {
    QString s = a[0].toString(), f = a[1].toString();
    // An empty search string returns the text unchanged.
    if (f.isEmpty()) return Value(s);
    return Value(s.replace(f, a[2].toString()));
  });
  def(e, "Split", 1, 2, [](Engine&, Args a) {
    QString s = a[0].toString(), d = a.size() > 1 ? a[1].toString() : QStringLiteral(" ");
    auto* arr = new ArrayObj;
    Value out(arr);
    // An empty delimiter gives a one-element array holding the whole string. The default delimiter
    // is a single space, and adjacent delimiters produce empty elements.
    if (d.isEmpty()) arr->items.push_back(Value(s));
    else
      for (const QString& part : s.split(d)) arr->items.push_back(Value(part));
    return out;
  });
  def(e, "Join", 1, 2, [](Engine&, Args a) {
    QString d = a.size() > 1 ? a[1].toString() : QStringLiteral(" ");
    QStringList parts;
    // A value that is not an array joins nothing and gives an empty string.
    if (const ArrayObj* arr = a[0].arr())
      for (auto& v : arr->items) parts << v.toString();
    return Value(parts.join(d));
  });
  def(e, "Array", 0, -1, [](Engine&, Args a) {
    auto* arr = new ArrayObj;
    arr->items.assign(a.begin(), a.end());
    return Value(arr);
  });
  def(e, "UBound", 1, 2, [](Engine&, Args a) {
    const ArrayObj* arr = a[0].arr();
    // A dimension argument d walks d-1 levels down through the first element of each level; an
    // empty level or a non-array yields -1.
    for (int64_t d = 1; arr && a.size() > 1 && d < a[1].toInt(); d++) arr = arr->items.empty() ? nullptr : arr->items[0].arr();
    // The upper bound is low + count - 1, so an empty array with low 0 gives -1.
    return Value(arr ? arr->low + int64_t(arr->items.size()) - 1 : int64_t(-1));
  });
  def(e, "LBound", 1, 2, [](Engine&, Args a) {
    const ArrayObj* arr = a[0].arr();
    // The dimension argument is ignored; a non-array gives 0.
    return Value(arr ? arr->low : int64_t(0));
  });
  def(e, "Asc", 1, 1, [](Engine&, Args a) {
    QString s = a[0].toString();
    // Returns the UTF-16 code unit of the first character, and 0 for an empty string.
    return Value(int64_t(s.isEmpty() ? 0 : s[0].unicode()));
  });
  // The count is clamped to the range 0..100000000 before the string is built.
  def(e, "Space", 1, 1, [](Engine&, Args a) { return Value(QString(int(std::clamp<int64_t>(a[0].toInt(), 0, 100000000)), QLatin1Char(' '))); });
  def(e, "StrReverse", 1, 1, [](Engine&, Args a) {
    QString s = a[0].toString();
    std::reverse(s.begin(), s.end());
    return Value(s);
  });
  def(e, "CStr", 1, 1, [](Engine&, Args a) { return Value(a[0].toString()); });
  def(e, "CInt", 1, 1, [](Engine&, Args a) { return Value(a[0].toInt()); });
  def(e, "CLng", 1, 1, [](Engine&, Args a) { return Value(a[0].toInt()); });
  def(e, "CDbl", 1, 1, [](Engine&, Args a) { return Value(a[0].toDouble()); });
  def(e, "CSng", 1, 1, [](Engine&, Args a) { return Value(a[0].toDouble()); });
  // Goes through the raw currency form, so the value becomes a currency rather than a double.
  def(e, "CCur", 1, 1, [](Engine&, Args a) { return Value::currencyRaw(a[0].toCurrencyRaw()); });
  def(e, "CBool", 1, 1, [](Engine&, Args a) { return Value(a[0].toBool()); });
  def(e, "CDate", 1, 1, [](Engine& en, Args a) {
    double d;
    if (a[0].t == VT::String) {
      // Only string arguments are parsed; a string that does not parse raises EConvertError.
      if (!parseDateTime(a[0].str(), d, true, true)) en.raise(QStringLiteral("EConvertError"), QStringLiteral("'%1' is not a valid date").arg(a[0].str()));
      return Value::date(d);
    }
    return Value::date(a[0].toDouble());
  });
  def(e, "Val", 1, 1, [](Engine&, Args a) {
    QString s = a[0].toString().trimmed();
    int k = 0;
    while (k < s.size() && (s[k].isDigit() || s[k] == QLatin1Char('.') || (k == 0 && (s[k] == QLatin1Char('-') || s[k] == QLatin1Char('+'))))) k++;
    double d;
    // A prefix that parseFloat rejects gives 0.0 instead of an error.
    return parseFloat(s.left(k), d) ? Value(d) : Value(0.0);
  });
  def(e, "IsNumeric", 1, 1, [](Engine&, Args a) {
    if (a[0].isNumeric()) return Value(true);
    double d;
    // Numeric values count at once; text counts only when the whole string parses as a float.
    return Value(a[0].isText() && parseFloat(a[0].toString(), d));
  });
  def(e, "IsDate", 1, 1, [](Engine&, Args a) {
    double d;
    return Value(a[0].t == VT::Date || (a[0].isText() && parseDateTime(a[0].toString(), d, true, true)));
  });
  def(e, "IsNull", 1, 1, [](Engine&, Args a) { return Value(a[0].t == VT::Null); });
  def(e, "IsEmpty", 1, 1, [](Engine&, Args a) { return Value(a[0].t == VT::Empty); });
  def(e, "IsArray", 1, 1, [](Engine&, Args a) { return Value(a[0].t == VT::Array); });
  def(e, "IsObject", 1, 1, [](Engine&, Args a) { return Value(a[0].t == VT::Object); });
  def(e, "Sgn", 1, 1, [](Engine&, Args a) {
    double d = a[0].toDouble();
    return Value(int64_t(d > 0 ? 1 : d < 0 ? -1 : 0));
  });
  // The optional argument is accepted but does not change the result; each call draws a fresh
  // value in [0, 1).
  def(e, "Rnd", 0, 1, [](Engine&, Args) { return Value(QRandomGenerator::global()->generateDouble()); });
  def(e, "Year", 1, 1, [](Engine&, Args a) {
    int y, m, d;
    decodeDate(a[0].toDouble(), y, m, d);
    return Value(int64_t(y));
  });
  def(e, "Month", 1, 1, [](Engine&, Args a) {
    int y, m, d;
    decodeDate(a[0].toDouble(), y, m, d);
    return Value(int64_t(m));
  });
  def(e, "Day", 1, 1, [](Engine&, Args a) {
    int y, m, d;
    decodeDate(a[0].toDouble(), y, m, d);
    return Value(int64_t(d));
  });
  def(e, "Weekday", 1, 1, [](Engine&, Args a) { return Value(int64_t(dayOfWeek(a[0].toDouble()))); });
  def(e, "DateSerial", 3, 3, [](Engine& en, Args a) {
    double r;
    if (!tryEncodeDate(int(a[0].toInt()), int(a[1].toInt()), int(a[2].toInt()), r)) en.raise(QStringLiteral("EConvertError"), QStringLiteral("Invalid date"));
    return Value::date(r);
  });
  def(e, "TimeSerial", 3, 3, [](Engine& en, Args a) {
    double r;
    if (!tryEncodeTime(int(a[0].toInt()), int(a[1].toInt()), int(a[2].toInt()), 0, r)) en.raise(QStringLiteral("EConvertError"), QStringLiteral("Invalid time"));
    return Value::date(r);
  });
  def(e, "MsgBox", 1, 3, [](Engine& en, Args a) {
    int style = a.size() > 1 ? int(a[1].toInt()) : 0;
    // The low three bits of the style hold the button set; the higher bits are ignored.
    int buttons = style & 7;  // vbOKOnly 0, vbOKCancel 1, vbYesNoCancel 3, vbYesNo 4
    // The OK-only case shows a plain message and always returns 1, the value of vbOK.
    if (buttons == 0) {
      en.host().showMessage(a[0].toString());
      return Value(int64_t(1));
    }
    // Each of the values 1, 3 and 4 maps to its own button mask for messageDlg, and any other
    // nonzero value falls back to mask 4; the dialog's answer is returned as is.
    int mask = buttons == 1 ? (4 | 8) : buttons == 3 ? (1 | 2 | 8) : buttons == 4 ? (1 | 2) : 4;
    return Value(int64_t(en.host().messageDlg(a[0].toString(), 3, mask)));
  });
  static const char* vb[][2] = {{"vbOKOnly", "0"}, {"vbOKCancel", "1"}, {"vbYesNoCancel", "3"}, {"vbYesNo", "4"},
                                {"vbOK", "1"},     {"vbCancel", "2"},   {"vbYes", "6"},         {"vbNo", "7"},
                                {"vbBinaryCompare", "0"}, {"vbTextCompare", "1"}};
  // Each constant value is stored as text in the table and parsed to a 64-bit integer at
  // registration.
  for (auto& c : vb) e.defineConstant(QString::fromLatin1(c[0]), Value(int64_t(QByteArray(c[1]).toLongLong())));
}

}  // namespace vkp::script
