// The standard library: strings, conversions, mathematics, variants and
// arrays, dialogs and miscellany.
#include "scripting/library.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <cmath>

namespace vkp::script {

namespace {

using F = HostFn;

// Registers a host function under a Latin-1 name, taking mn to mx arguments; Concat, WriteLn and
// Write pass -1 as the maximum. Bit k of byRef marks argument k as by-reference, so a lambda that
// assigns a[k] writes back to the caller's variable. For example, Insert passes 2 to write its
// second argument, and Val passes 6 to write its second and third.
void def(Engine& e, const char* name, int mn, int mx, F fn, uint32_t byRef = 0) {
  e.defineFunction(QString::fromLatin1(name), std::move(fn), mn, mx, byRef);
}

QString textOf(const Value& v) { return v.toString(); }

// An array object gives its item count. An array-typed value with no array object, or a nil value,
// gives 0. A Char gives 1. Anything else gives the length of its text form, so Length(123) is 3.
int64_t lengthOf(const Value& v) {
  if (const ArrayObj* a = v.arr()) return int64_t(a->items.size());
  if (v.t == VT::Array || v.isNil()) return 0;
  if (v.t == VT::Char) return 1;
  return v.toString().size();
}

// The index is 1-based and clamped up to 1. A non-positive count or an index past the end gives an
// empty string. QString::mid stops at the end of the text, so copyStr("hello", 2, 3) becomes
// mid(1, 3) = "ell". Capping count at the string's size keeps the int conversion in range when the
// default INT32_MAX count is used.
QString copyStr(const QString& s, int64_t index, int64_t count) {
  if (index < 1) index = 1;
  if (count <= 0 || index > s.size()) return QString();
  return s.mid(int(index - 1), int(std::min<int64_t>(count, s.size())));
}

// A set (an array of members) is read member by member: member 0 turns on replace-all and member 1
// turns on ignore-case, matching rfReplaceAll and rfIgnoreCase. A plain integer is read as a
// bitmask instead, with bit 0 for replace-all and bit 1 for ignore-case. Any other type leaves
// both flags false. The ignore-case flag is returned through the reference.
bool replaceAll(const Value& flags, bool& ignoreCase) {
  bool all = false;
  ignoreCase = false;
  auto apply = [&](int64_t f) {
    if (f == 0) all = true;
    if (f == 1) ignoreCase = true;
  };
  if (const ArrayObj* a = flags.arr()) {
    for (auto& v : a->items) apply(v.toInt());
  } else if (flags.t == VT::Int) {
    all = flags.i & 1;
    ignoreCase = flags.i & 2;
  }
  return all;
}

// Wraps the items in a new ArrayObj whose first index is low; the dialog button-set constants and
// VarArrayOf build their arrays here.
Value makeArray(std::vector<Value> items, int64_t low = 0) {
  auto* a = new ArrayObj;
  a->items = std::move(items);
  a->low = low;
  return Value(a);
}

// The negated comparison is also true for NaN, because every comparison with NaN is false. The
// 9.2e18 bound keeps the later cast inside the int64_t range, whose maximum is about 9.22e18.
// Out-of-range or NaN input raises EInvalidOp.
int64_t truncChecked(Engine& e, double d) {
  if (!(std::fabs(d) < 9.2e18)) e.raise(QStringLiteral("EInvalidOp"), QStringLiteral("Invalid floating point operation"));
  return int64_t(std::trunc(d));
}

}  // namespace

// Each definition is made on e. Lambdas that use local helpers such as trimL, strToInt or step
// capture them by value with [=], so the helpers stay valid after this function returns.
void registerSystemLibrary(Engine& e) {
  // ------------------------------------------------------------ constants
  e.defineConstant(QStringLiteral("MaxInt"), Value(int64_t(2147483647)));
  // MaxLongInt carries the same 32-bit maximum as MaxInt, even though Value stores 64-bit
  // integers.
  e.defineConstant(QStringLiteral("MaxLongInt"), Value(int64_t(2147483647)));
  e.defineConstant(QStringLiteral("MaxInt64"), Value(int64_t(INT64_MAX)));
  // Null is built with Value::null() and Unassigned with a default-constructed Value; VarIsNull
  // and VarIsEmpty tell them apart by their type tags.
  e.defineConstant(QStringLiteral("Null"), Value::null());
  e.defineConstant(QStringLiteral("Unassigned"), Value());
  e.defineConstant(QStringLiteral("EmptyStr"), Value(QString()));
  // The line-break constants are CRLF on every platform, while PathDelim follows the host's native
  // separator.
  e.defineConstant(QStringLiteral("sLineBreak"), Value(QStringLiteral("\r\n")));
  e.defineConstant(QStringLiteral("CRLF"), Value(QStringLiteral("\r\n")));
  e.defineConstant(QStringLiteral("vbCrLf"), Value(QStringLiteral("\r\n")));
  e.defineConstant(QStringLiteral("vbCr"), Value(QStringLiteral("\r")));
  e.defineConstant(QStringLiteral("vbLf"), Value(QStringLiteral("\n")));
  e.defineConstant(QStringLiteral("vbTab"), Value(QStringLiteral("\t")));
  e.defineConstant(QStringLiteral("PathDelim"), Value(QString(QDir::separator())));
  // Sets are arrays of member ordinals, so these ordinals are the numbers replaceAll looks for
  // inside a set argument.
  e.defineConstant(QStringLiteral("rfReplaceAll"), Value(int64_t(0)));
  e.defineConstant(QStringLiteral("rfIgnoreCase"), Value(int64_t(1)));
  // The values are decimal text parsed at registration. VarType returns codes from this table; for
  // arrays it returns varArray (8192 = 0x2000) combined with varVariant (12).
  static const char* varNames[][2] = {{"varEmpty", "0"},    {"varNull", "1"},     {"varSmallint", "2"},
                                      {"varInteger", "3"},  {"varSingle", "4"},   {"varDouble", "5"},
                                      {"varCurrency", "6"}, {"varDate", "7"},     {"varOleStr", "8"},
                                      {"varDispatch", "9"}, {"varError", "10"},   {"varBoolean", "11"},
                                      {"varVariant", "12"}, {"varUnknown", "13"}, {"varShortInt", "16"},
                                      {"varByte", "17"},    {"varWord", "18"},    {"varLongWord", "19"},
                                      {"varInt64", "20"},   {"varString", "256"}, {"varUString", "258"},
                                      {"varArray", "8192"}, {"varTypeMask", "4095"}};
  for (auto& vn : varNames) e.defineConstant(QString::fromLatin1(vn[0]), Value(int64_t(QByteArray(vn[1]).toLongLong())));

  // ------------------------------------------------------------ strings
  def(e, "Length", 1, 1, [](Engine&, Args a) { return Value(lengthOf(a[0])); });
  // Arrays are copied item by item starting at a 0-based index, so Copy(['a','b','c'], 1, 2) gives
  // ['b','c']. A negative start is treated as 0, and a missing count copies to the end. The
  // element type is carried over to the new array.
  def(e, "Copy", 2, 3, [](Engine&, Args a) -> Value {
    if (const ArrayObj* arr = a[0].arr()) {
      int64_t from = a[1].toInt(), cnt = a.size() > 2 ? a[2].toInt() : INT64_MAX;
      auto* out = new ArrayObj;
      out->elem = arr->elem;
      for (int64_t k = std::max<int64_t>(from, 0); k < int64_t(arr->items.size()) && cnt > 0; k++, cnt--) out->items.push_back(arr->items[size_t(k)]);
      return Value(out);
    }
    // Strings use 1-based copyStr, and a missing count means the rest of the string.
    return Value(copyStr(textOf(a[0]), a[1].toInt(), a.size() > 2 ? a[2].toInt() : INT32_MAX));
  });
  // The arguments are (substring, text, optional 1-based start). indexOf returns -1 when nothing
  // is found, so adding 1 yields 0. For example, Pos('lo', 'hello') gives indexOf 3, so the result
  // is 4. A start below 1 is clamped to the beginning.
  def(e, "Pos", 2, 3, [](Engine&, Args a) {
    int from = a.size() > 2 ? int(a[2].toInt()) - 1 : 0;
    return Value(int64_t(textOf(a[1]).indexOf(textOf(a[0]), std::max(from, 0)) + 1));
  });
  // Behaves exactly like Pos, including the optional third argument.
  def(e, "PosEx", 2, 3, [](Engine&, Args a) {
    int from = a.size() > 2 ? int(a[2].toInt()) - 1 : 0;
    return Value(int64_t(textOf(a[1]).indexOf(textOf(a[0]), std::max(from, 0)) + 1));
  });
  // Takes no start offset and searches case-sensitively from the beginning.
  def(e, "AnsiPos", 2, 2, [](Engine&, Args a) { return Value(int64_t(textOf(a[1]).indexOf(textOf(a[0])) + 1)); });
  // The arguments are (source, var text, index). The index is clamped to 1..length+1, so an index
  // past the end appends: Insert('X', 'abc', 10) uses at=4 and gives 'abcX'. The result is written
  // back through by-reference argument 1.
  def(e, "Insert", 3, 3, [](Engine&, Args a) {
    QString s = textOf(a[1]);
    int64_t at = std::clamp<int64_t>(a[2].toInt(), 1, s.size() + 1);
    s.insert(int(at - 1), textOf(a[0]));
    a[1] = Value(s);
    return Value::null();
  }, 2);
  // Array deletion uses a 0-based start. The items are removed from a copy, so other holders of
  // the original array object keep all of their items. An out-of-range start or a non-positive
  // count leaves the variable untouched.
  def(e, "Delete", 3, 3, [](Engine&, Args a) {
    if (ArrayObj* arr = a[0].arr()) {
      int64_t from = a[1].toInt(), cnt = a[2].toInt();
      if (from >= 0 && from < int64_t(arr->items.size()) && cnt > 0) {
        auto* copy = new ArrayObj(*arr);
        // The copy constructor also copies the original's refs field; it is reset to 0 because the
        // copy is a new object.
        copy->refs = 0;
        int64_t end = std::min<int64_t>(from + cnt, int64_t(copy->items.size()));
        copy->items.erase(copy->items.begin() + from, copy->items.begin() + end);
        a[0] = Value(copy);
      }
      return Value::null();
    }
    // Strings use a 1-based start, and QString::remove stops at the end of the text. For example,
    // Delete('hello', 2, 2) removes two characters at offset 1 and leaves 'hlo'.
    QString s = textOf(a[0]);
    int64_t from = a[1].toInt(), cnt = a[2].toInt();
    if (from >= 1 && from <= s.size() && cnt > 0) s.remove(int(from - 1), int(std::min<int64_t>(cnt, s.size())));
    a[0] = Value(s);
    return Value::null();
  }, 1);
  // UpperCase/LowerCase change only a..z, as in Delphi; the Ansi forms handle all letters.
  def(e, "UpperCase", 1, 1, [](Engine&, Args a) {
    // Only the 26 ASCII letters are shifted by 32. Letters outside a..z, such as accented ones,
    // pass through unchanged.
    QString s = textOf(a[0]);
    for (QChar& c : s)
      if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    return Value(s);
  });
  def(e, "LowerCase", 1, 1, [](Engine&, Args a) {
    QString s = textOf(a[0]);
    for (QChar& c : s)
      if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    return Value(s);
  });
  // Unlike UpperCase and LowerCase, these use Qt's Unicode case mapping.
  def(e, "AnsiUpperCase", 1, 1, [](Engine&, Args a) { return Value(textOf(a[0]).toUpper()); });
  def(e, "AnsiLowerCase", 1, 1, [](Engine&, Args a) { return Value(textOf(a[0]).toLower()); });
  // The result is a Char when the uppercased text is exactly one character long; otherwise it
  // stays a string.
  def(e, "UpCase", 1, 1, [](Engine&, Args a) {
    QString s = textOf(a[0]).toUpper();
    return s.size() == 1 ? Value::chr(s[0].unicode()) : Value(s);
  });
  // Strips every character whose code is 32 or less, which includes tabs, CR, LF and NUL. Unicode
  // spaces above that code are kept.
  auto trimL = [](const QString& s) {
    int i = 0;
    while (i < s.size() && s[i].unicode() <= ' ') i++;
    return s.mid(i);
  };
  // Mirror of trimL, walking back from the end with the same at-or-below-space test.
  auto trimR = [](const QString& s) {
    int i = s.size();
    while (i > 0 && s[i - 1].unicode() <= ' ') i--;
    return s.left(i);
  };
  def(e, "Trim", 1, 1, [=](Engine&, Args a) { return Value(trimR(trimL(textOf(a[0])))); });
  def(e, "TrimLeft", 1, 1, [=](Engine&, Args a) { return Value(trimL(textOf(a[0]))); });
  def(e, "TrimRight", 1, 1, [=](Engine&, Args a) { return Value(trimR(textOf(a[0]))); });
  // An empty search text returns the input unchanged, so an empty pattern is never matched at
  // every position. Without the replace-all flag, only the first match is found (honouring the
  // case flag) and replaced by position.
  def(e, "StringReplace", 4, 4, [](Engine&, Args a) {
    QString s = textOf(a[0]), from = textOf(a[1]), to = textOf(a[2]);
    bool ic;
    bool all = replaceAll(a[3], ic);
    if (from.isEmpty()) return Value(s);
    Qt::CaseSensitivity cs = ic ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (all) return Value(s.replace(from, to, cs));
    int k = s.indexOf(from, 0, cs);
    if (k >= 0) s.replace(k, from.size(), to);
    return Value(s);
  });
  // With no second argument, an empty Value is passed to delphiFormat as the argument list.
  def(e, "Format", 1, 2, [](Engine& en, Args a) { return Value(delphiFormat(en, textOf(a[0]), a.size() > 1 ? a[1] : Value())); });
  // The texts for 0..255 are built once, on the first call; static local initialisation in C++ is
  // thread-safe, and each return hands out a QString copy of the shared text.
  def(e, "IntToStr", 1, 1, [](Engine&, Args a) {
    // Small numbers are shared texts (QString copies are thread-safe).
    static const std::vector<QString> small = [] {
      std::vector<QString> v;
      for (int k = 0; k < 256; k++) v.push_back(QString::number(k));
      return v;
    }();
    int64_t v = a[0].toInt();
    if (v >= 0 && v < 256) return Value(small[size_t(v)]);
    return Value(QString::number(v));
  });
  def(e, "IntToHex", 1, 2, [](Engine&, Args a) {
    int64_t v = a[0].toInt();
    // Negative values within 32-bit range print as 32-bit two's complement, so -1 gives FFFFFFFF.
    // Smaller negatives print as 64-bit. rightJustified pads with zeros up to the width and never
    // truncates, so a width of 0 or less leaves the digits as they are.
    QString s = QString::number(v < 0 && v >= INT32_MIN ? uint64_t(uint32_t(v)) : uint64_t(v), 16).toUpper();
    int w = a.size() > 1 ? int(a[1].toInt()) : 0;
    return Value(s.rightJustified(w, QLatin1Char('0')));
  });
  // An Int value is returned unparsed. Anything else goes through parseInteger as text, and a
  // parse failure raises EConvertError quoting that text.
  auto strToInt = [](Engine& en, const Value& v) {
    int64_t r;
    if (v.t == VT::Int) return v.i;
    if (!parseInteger(v.toString(), r))
      en.raise(QStringLiteral("EConvertError"), QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
    return r;
  };
  // The 32-bit range is checked after conversion, so an Int argument above 2147483647 also raises
  // EConvertError.
  def(e, "StrToInt", 1, 1, [=](Engine& en, Args a) {
    int64_t r = strToInt(en, a[0]);
    if (r < INT32_MIN || r > INT32_MAX)
      en.raise(QStringLiteral("EConvertError"), QStringLiteral("'%1' is not a valid integer value").arg(a[0].toString()));
    return Value(r);
  });
  def(e, "StrToInt64", 1, 1, [=](Engine& en, Args a) { return Value(strToInt(en, a[0])); });
  // An Int argument is returned unchanged without the 32-bit check. Text outside the 32-bit range,
  // or text that fails to parse, yields the default (the second argument).
  def(e, "StrToIntDef", 2, 2, [](Engine&, Args a) {
    int64_t r;
    if (a[0].t == VT::Int) return a[0];
    return parseInteger(a[0].toString(), r) && r >= INT32_MIN && r <= INT32_MAX ? Value(r) : Value(a[1].toInt());
  });
  // There is no Int shortcut here: every value is parsed from its text form.
  def(e, "StrToInt64Def", 2, 2, [](Engine&, Args a) {
    int64_t r;
    return parseInteger(a[0].toString(), r) ? Value(r) : Value(a[1].toInt());
  });
  // Only a successful parse within the 32-bit range assigns by-reference argument 1; on failure
  // the caller's variable keeps its old value.
  def(e, "TryStrToInt", 2, 2, [](Engine&, Args a) {
    int64_t r;
    if (!parseInteger(a[0].toString(), r) || r < INT32_MIN || r > INT32_MAX) return Value(false);
    a[1] = Value(r);
    return Value(true);
  }, 2);
  def(e, "FloatToStr", 1, 1, [](Engine&, Args a) { return Value(floatToStr(a[0].toDouble())); });
  def(e, "CurrToStr", 1, 1, [](Engine&, Args a) { return Value(currencyToStr(a[0].toCurrencyRaw())); });
  // Numeric values convert directly without passing through text; other values are parsed, and a
  // parse failure raises EConvertError.
  auto strToFloat = [](Engine& en, const Value& v) {
    if (v.isNumeric()) return v.toDouble();
    double d;
    if (!parseFloat(v.toString(), d))
      en.raise(QStringLiteral("EConvertError"), QStringLiteral("'%1' is not a valid floating point value").arg(v.toString()));
    return d;
  };
  def(e, "StrToFloat", 1, 1, [=](Engine& en, Args a) { return Value(strToFloat(en, a[0])); });
  // The text is parsed as a double first and then turned into a currency value.
  def(e, "StrToCurr", 1, 1, [=](Engine& en, Args a) { return Value::currency(strToFloat(en, a[0])); });
  // Unlike strToFloat there is no numeric shortcut: the argument is always parsed from its text,
  // and a parse failure returns the default (the second argument) as a double.
  def(e, "StrToFloatDef", 2, 2, [](Engine&, Args a) {
    double d;
    return parseFloat(a[0].toString(), d) ? Value(d) : Value(a[1].toDouble());
  });
  def(e, "TryStrToFloat", 2, 2, [](Engine&, Args a) {
    double d;
    if (!parseFloat(a[0].toString(), d)) return Value(false);
    a[1] = Value(d);
    return Value(true);
  }, 2);
  // Uses the same pattern formatter as FormatFloat, with the value converted to double.
  def(e, "FormatCurr", 2, 2, [](Engine&, Args a) { return Value(formatFloatPattern(textOf(a[0]), a[1].toDouble())); });
  // Byte texts: one character per byte, as 8-bit strings hold them.
  def(e, "UTF8Encode", 1, 1, [](Engine&, Args a) { return Value(QString::fromLatin1(textOf(a[0]).toUtf8())); });
  // Reverses UTF8Encode: each character is taken as one byte through toLatin1, and the bytes are
  // decoded as UTF-8. For example, 'é' encodes to the two characters 0xC3 0xA9 and decodes back to
  // 'é'.
  def(e, "UTF8Decode", 1, 1, [](Engine&, Args a) { return Value(QString::fromUtf8(textOf(a[0]).toLatin1())); });
  def(e, "FormatFloat", 2, 2, [](Engine&, Args a) { return Value(formatFloatPattern(textOf(a[0]), a[1].toDouble())); });
  // The format codes match the ff constants defined just below. prec is passed only to the
  // exponent form, and any unknown code falls back to FloatToStr.
  def(e, "FloatToStrF", 4, 4, [](Engine&, Args a) {
    double v = a[0].toDouble();
    int fmt = int(a[1].toInt()), prec = int(a[2].toInt()), digits = int(a[3].toInt());
    switch (fmt) {
      case 1: return Value(formatScientific(v, prec, digits));  // ffExponent
      case 2: return Value(formatFixed(v, digits));              // ffFixed
      case 3: return Value(formatFixed(v, digits, true));        // ffNumber
      default: return Value(floatToStr(v));
    }
  });
  // ffGeneral (0) has no case of its own and is handled by the default branch of FloatToStrF.
  e.defineConstant(QStringLiteral("ffGeneral"), Value(int64_t(0)));
  e.defineConstant(QStringLiteral("ffExponent"), Value(int64_t(1)));
  e.defineConstant(QStringLiteral("ffFixed"), Value(int64_t(2)));
  e.defineConstant(QStringLiteral("ffNumber"), Value(int64_t(3)));
  // Embedded quotes are doubled, so it's becomes 'it''s'.
  def(e, "QuotedStr", 1, 1, [](Engine&, Args a) {
    QString s = textOf(a[0]);
    s.replace(QLatin1String("'"), QLatin1String("''"));
    return Value(QLatin1Char('\'') + s + QLatin1Char('\''));
  });
  // Only the first character of the second argument is used as the quote mark; each occurrence of
  // it inside the text is doubled.
  def(e, "AnsiQuotedStr", 2, 2, [](Engine&, Args a) {
    QString s = textOf(a[0]), q = textOf(a[1]).left(1);
    s.replace(q, q + q);
    return Value(q + s + q);
  });
  // The char16_t cast keeps the low 16 bits, so Chr(65601) is the same as Chr(65).
  def(e, "Chr", 1, 1, [](Engine&, Args a) { return Value::chr(char16_t(a[0].toInt())); });
  // Accepts Char, Bool, Int and one-character strings; every other value raises EScriptError.
  def(e, "Ord", 1, 1, [](Engine& en, Args a) -> Value {
    const Value& v = a[0];
    if (v.t == VT::Char) return Value(int64_t(v.i));
    if (v.t == VT::Bool) return Value(int64_t(v.b ? 1 : 0));
    if (v.t == VT::Int) return v;
    if (v.t == VT::String && v.str().size() == 1) return Value(int64_t(v.str()[0].unicode()));
    en.raise(QStringLiteral("EScriptError"), QStringLiteral("Ordinal type required"));
  });
  // Shared by Succ, Pred, Inc and Dec. A Char, or a one-character string, gives a Char that wraps
  // within 16 bits. A Bool becomes true for any non-zero sum, so Pred(True) is False and
  // Succ(True) is True. Doubles and currency raise. Everything else goes through unsigned
  // arithmetic, so MaxInt64 + 1 wraps to INT64_MIN instead of overflowing a signed integer.
  auto step = [](Engine& en, const Value& v, int64_t d) -> Value {
    if (v.t == VT::Char) return Value::chr(char16_t(v.i + d));
    if (v.t == VT::Bool) return Value(bool(int64_t(v.b) + d));
    if (v.t == VT::String && v.str().size() == 1) return Value::chr(char16_t(v.str()[0].unicode() + d));
    if (v.t == VT::Double || v.t == VT::Currency) en.raise(QStringLiteral("EScriptError"), QStringLiteral("Ordinal type required"));
    return Value(int64_t(uint64_t(v.toInt()) + uint64_t(d)));
  };
  def(e, "Succ", 1, 1, [=](Engine& en, Args a) { return step(en, a[0], 1); });
  def(e, "Pred", 1, 1, [=](Engine& en, Args a) { return step(en, a[0], -1); });
  // Steps by-reference argument 0 by the optional amount, which defaults to 1.
  def(e, "Inc", 1, 2, [=](Engine& en, Args a) {
    a[0] = step(en, a[0], a.size() > 1 ? a[1].toInt() : 1);
    return Value::null();
  }, 1);
  def(e, "Dec", 1, 2, [=](Engine& en, Args a) {
    // Dec negates the amount and reuses step.
    a[0] = step(en, a[0], -(a.size() > 1 ? a[1].toInt() : 1));
    return Value::null();
  }, 1);
  // Negative lengths count as 0. Lengths above 200,000,000 raise EOutOfMemory before any memory is
  // allocated.
  def(e, "SetLength", 2, 3, [](Engine& en, Args a) {
    int64_t n = a[1].toInt();
    if (n < 0) n = 0;
    if (n > 200000000) en.raise(QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory"));
    // Any value that is neither a String nor a Char is treated as an array, so an unassigned
    // variable becomes a new array.
    if (a[0].t == VT::Array || (a[0].t != VT::String && a[0].t != VT::Char)) {
      // A new array object is always built, so other holders of the old array keep their contents;
      // the low bound is reset to 0.
      ArrayObj* old = a[0].arr();
      auto* arr = new ArrayObj;
      if (old) {
        arr->elem = old->elem;
        arr->low = 0;
        arr->items = old->items;  // SetLength always leaves a unique copy
      }
      size_t oldN = arr->items.size();
      arr->items.resize(size_t(n));
      // Only slots beyond the old length are filled with the element type's default; shrinking
      // simply drops the tail.
      for (size_t k = oldN; k < size_t(n); k++) arr->items[k] = defaultValue(arr->elem);
      // With a third argument, all n slots are replaced by new rows of m items each (negative m
      // counts as 0). Existing contents are discarded, and the row items are left as
      // default-constructed Values.
      if (a.size() > 2 && n > 0) {  // SetLength(a, n, m): two dimensions
        int64_t m = a[2].toInt();
        for (size_t k = 0; k < size_t(n); k++) {
          auto* row = new ArrayObj;
          row->items.resize(size_t(std::max<int64_t>(m, 0)));
          arr->items[k] = Value(row);
        }
      }
      a[0] = Value(arr);
      return Value::null();
    }
    // Strings grow by padding with spaces: SetLength('ab', 4) gives 'ab  '.
    QString s = textOf(a[0]);
    s.resize(int(n), QLatin1Char(' '));
    a[0] = Value(s);
    return Value::null();
  }, 1);
  // The count is clamped to 0..100,000,000. Only the first character of the text is repeated, and
  // an empty text repeats a space.
  def(e, "StringOfChar", 2, 2, [](Engine&, Args a) {
    QString c = textOf(a[0]);
    return Value(QString(int(std::clamp<int64_t>(a[1].toInt(), 0, 100000000)), c.isEmpty() ? QChar(' ') : c[0]));
  });
  def(e, "DupeString", 2, 2, [](Engine& en, Args a) {
    QString s = textOf(a[0]);
    int64_t n = std::max<int64_t>(a[1].toInt(), 0);
    // Comparing n against limit / length avoids computing n * length, which could overflow. For a
    // 3-character string, up to 66,666,666 repeats are allowed.
    if (n > 0 && s.size() > 0 && n > 200000000 / s.size()) en.raise(QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory"));
    return Value(s.repeated(int(n)));
  });
  def(e, "ReverseString", 1, 1, [](Engine&, Args a) {
    QString s = textOf(a[0]);
    std::reverse(s.begin(), s.end());
    return Value(s);
  });
  // A negative count is treated as 0 and gives an empty string.
  def(e, "LeftStr", 2, 2, [](Engine&, Args a) { return Value(textOf(a[0]).left(int(std::max<int64_t>(a[1].toInt(), 0)))); });
  def(e, "RightStr", 2, 2, [](Engine&, Args a) { return Value(textOf(a[0]).right(int(std::max<int64_t>(a[1].toInt(), 0)))); });
  // MidStr shares copyStr with the string form of Copy, so it uses the same 1-based clamping.
  def(e, "MidStr", 3, 3, [](Engine&, Args a) { return Value(copyStr(textOf(a[0]), a[1].toInt(), a[2].toInt())); });
  // The Ansi and plain forms of each comparison below are defined identically here.
  def(e, "SameText", 2, 2, [](Engine&, Args a) { return Value(textOf(a[0]).compare(textOf(a[1]), Qt::CaseInsensitive) == 0); });
  def(e, "AnsiSameText", 2, 2, [](Engine&, Args a) { return Value(textOf(a[0]).compare(textOf(a[1]), Qt::CaseInsensitive) == 0); });
  def(e, "SameStr", 2, 2, [](Engine&, Args a) { return Value(textOf(a[0]) == textOf(a[1])); });
  // The result is QString::compare's signed value, not necessarily -1, 0 or 1.
  def(e, "CompareText", 2, 2, [](Engine&, Args a) { return Value(int64_t(textOf(a[0]).compare(textOf(a[1]), Qt::CaseInsensitive))); });
  def(e, "AnsiCompareText", 2, 2, [](Engine&, Args a) { return Value(int64_t(textOf(a[0]).compare(textOf(a[1]), Qt::CaseInsensitive))); });
  def(e, "CompareStr", 2, 2, [](Engine&, Args a) { return Value(int64_t(textOf(a[0]).compare(textOf(a[1])))); });
  def(e, "AnsiCompareStr", 2, 2, [](Engine&, Args a) { return Value(int64_t(textOf(a[0]).compare(textOf(a[1])))); });
  // The Contains functions take (text, substring), whereas the Starts and Ends functions below
  // take (substring, text).
  def(e, "ContainsText", 2, 2, [](Engine&, Args a) { return Value(textOf(a[0]).contains(textOf(a[1]), Qt::CaseInsensitive)); });
  def(e, "AnsiContainsText", 2, 2, [](Engine&, Args a) { return Value(textOf(a[0]).contains(textOf(a[1]), Qt::CaseInsensitive)); });
  def(e, "ContainsStr", 2, 2, [](Engine&, Args a) { return Value(textOf(a[0]).contains(textOf(a[1]))); });
  def(e, "StartsText", 2, 2, [](Engine&, Args a) { return Value(textOf(a[1]).startsWith(textOf(a[0]), Qt::CaseInsensitive)); });
  def(e, "EndsText", 2, 2, [](Engine&, Args a) { return Value(textOf(a[1]).endsWith(textOf(a[0]), Qt::CaseInsensitive)); });
  def(e, "AnsiStartsText", 2, 2, [](Engine&, Args a) { return Value(textOf(a[1]).startsWith(textOf(a[0]), Qt::CaseInsensitive)); });
  def(e, "AnsiEndsText", 2, 2, [](Engine&, Args a) { return Value(textOf(a[1]).endsWith(textOf(a[0]), Qt::CaseInsensitive)); });
  def(e, "StartsStr", 2, 2, [](Engine&, Args a) { return Value(textOf(a[1]).startsWith(textOf(a[0]))); });
  def(e, "EndsStr", 2, 2, [](Engine&, Args a) { return Value(textOf(a[1]).endsWith(textOf(a[0]))); });
  // The default form is '-1' or '0'; 'True' or 'False' is returned only when the second argument
  // is true.
  def(e, "BoolToStr", 1, 2, [](Engine&, Args a) {
    bool b = a[0].toBool();
    if (a.size() > 1 && a[1].toBool()) return Value(b ? QStringLiteral("True") : QStringLiteral("False"));
    return Value(b ? QStringLiteral("-1") : QStringLiteral("0"));
  });
  // The text is trimmed first. 'true' or 'false' in any case is accepted, and then any number is
  // accepted with non-zero meaning true, so '0.0' is false and '2' is true. Anything else raises
  // EConvertError.
  def(e, "StrToBool", 1, 1, [](Engine& en, Args a) -> Value {
    QString s = textOf(a[0]).trimmed();
    if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return Value(true);
    if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return Value(false);
    double d;
    if (parseFloat(s, d)) return Value(d != 0);
    en.raise(QStringLiteral("EConvertError"), QStringLiteral("'%1' is not a valid boolean value").arg(s));
  });
  // Scans from the end for any character in the delimiter set and returns its 1-based position, or
  // 0 if none is found. For example, LastDelimiter('.\', 'c:\a.b.txt') finds the dot before 'txt'
  // and gives 7.
  def(e, "LastDelimiter", 2, 2, [](Engine&, Args a) {
    QString d = textOf(a[0]), s = textOf(a[1]);
    for (int i = s.size() - 1; i >= 0; i--)
      if (d.contains(s[i])) return Value(int64_t(i + 1));
    return Value(int64_t(0));
  });
  // Every argument is converted with toString and appended in order.
  def(e, "Concat", 1, -1, [](Engine&, Args a) {
    QString s;
    for (auto& v : a) s += v.toString();
    return Value(s);
  });
  // Formats the value the same way Write does for non-string arguments and stores the text through
  // by-reference argument 1.
  def(e, "Str", 2, 2, [](Engine&, Args a) {
    a[1] = Value(formatWriteArg(a[0], 0, -1));
    return Value::null();
  }, 2);
  // The integer parse is tried first, so '12' stores an Int and '1.5' stores a Double. On failure
  // the value variable is left untouched, and the code variable gets the text length (at least 1).
  // Both outputs are by-reference (mask 6).
  def(e, "Val", 3, 3, [](Engine&, Args a) {
    QString s = textOf(a[0]);
    int64_t i;
    double d;
    if (parseInteger(s, i)) {
      a[1] = Value(i);
      a[2] = Value(int64_t(0));
    } else if (parseFloat(s, d)) {
      a[1] = Value(d);
      a[2] = Value(int64_t(0));
    } else {
      a[2] = Value(int64_t(std::max(1, int(s.size()))));
    }
    return Value::null();
  }, 6);
  def(e, "AdjustLineBreaks", 1, 1, [](Engine&, Args a) {
    QString s = textOf(a[0]);
    // CRLF and lone CR are first normalised to LF, and every LF is then turned into CRLF, so
    // existing CRLFs are not doubled. For example, "a\r\nb\rc" becomes "a\r\nb\r\nc".
    s.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    s.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return Value(s);
  });
  def(e, "WrapText", 2, 2, [](Engine&, Args a) { return Value(textOf(a[0])); });

  // ------------------------------------------------------------ file names
  def(e, "ExtractFileName", 1, 1, [](Engine&, Args a) {
    QString s = textOf(a[0]);
    // The last '/', '\\' or ':' ends the directory part. When none is present, k is -1 and the
    // whole string is the file name, so 'C:file.txt' gives 'file.txt'.
    int k = std::max(s.lastIndexOf(QLatin1Char('/')), std::max(s.lastIndexOf(QLatin1Char('\\')), s.lastIndexOf(QLatin1Char(':'))));
    return Value(s.mid(k + 1));
  });
  def(e, "ExtractFilePath", 1, 1, [](Engine&, Args a) {
    QString s = textOf(a[0]);
    // Uses the same split point as ExtractFileName but keeps the separator, so 'C:file.txt' gives
    // 'C:'.
    int k = std::max(s.lastIndexOf(QLatin1Char('/')), std::max(s.lastIndexOf(QLatin1Char('\\')), s.lastIndexOf(QLatin1Char(':'))));
    return Value(s.left(k + 1));
  });
  def(e, "ExtractFileDir", 1, 1, [](Engine&, Args a) {
    QString s = textOf(a[0]);
    // A drive colon does not count here. A separator at the very start, or no separator at all,
    // gives an empty result, so '/etc' gives '' and 'a/b' gives 'a' without a trailing separator.
    int k = std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
    return Value(k <= 0 ? s.left(std::max(k, 0)) : s.left(k));
  });
  def(e, "ExtractFileExt", 1, 1, [](Engine&, Args a) {
    QString s = textOf(a[0]);
    // The dot must come after the last separator, so 'dir.v1/file' has no extension. Only the last
    // dot counts, and the result includes it: 'a.tar.gz' gives '.gz'.
    int k = s.lastIndexOf(QLatin1Char('.'));
    int sep = std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
    return Value(k > sep ? s.mid(k) : QString());
  });
  def(e, "ChangeFileExt", 2, 2, [](Engine&, Args a) {
    QString s = textOf(a[0]);
    int k = s.lastIndexOf(QLatin1Char('.'));
    // The new extension is appended exactly as given, so it must supply its own dot; a name
    // without an extension simply gets it appended.
    int sep = std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
    return Value((k > sep ? s.left(k) : s) + textOf(a[1]));
  });
  def(e, "IncludeTrailingPathDelimiter", 1, 1, [](Engine&, Args a) {
    QString s = textOf(a[0]);
    // Either slash counts as an existing delimiter; when none is present, the host's native
    // separator is appended.
    if (!s.endsWith(QLatin1Char('/')) && !s.endsWith(QLatin1Char('\\'))) s += QDir::separator();
    return Value(s);
  });
  def(e, "IncludeTrailingBackslash", 1, 1, [](Engine&, Args a) {
    QString s = textOf(a[0]);
    if (!s.endsWith(QLatin1Char('/')) && !s.endsWith(QLatin1Char('\\'))) s += QDir::separator();
    return Value(s);
  });
  def(e, "ExcludeTrailingPathDelimiter", 1, 1, [](Engine&, Args a) {
    QString s = textOf(a[0]);
    while (s.size() > 1 && (s.endsWith(QLatin1Char('/')) || s.endsWith(QLatin1Char('\\')))) s.chop(1);
    return Value(s);
  });
  // isFile and isDir are exclusive, so FileExists is false for a directory and DirectoryExists is
  // false for a plain file.
  def(e, "FileExists", 1, 1, [](Engine&, Args a) { return Value(QFileInfo(textOf(a[0])).isFile()); });
  def(e, "DirectoryExists", 1, 1, [](Engine&, Args a) { return Value(QFileInfo(textOf(a[0])).isDir()); });
  def(e, "DeleteFile", 1, 1, [](Engine&, Args a) { return Value(QFile::remove(textOf(a[0]))); });
  // QFile::rename returns false when the target name already exists.
  def(e, "RenameFile", 2, 2, [](Engine&, Args a) { return Value(QFile::rename(textOf(a[0]), textOf(a[1]))); });
  // mkpath also creates missing parent directories, whereas CreateDir's mkdir creates only the
  // last level.
  def(e, "ForceDirectories", 1, 1, [](Engine&, Args a) { return Value(QDir().mkpath(textOf(a[0]))); });
  def(e, "CreateDir", 1, 1, [](Engine&, Args a) { return Value(QDir().mkdir(textOf(a[0]))); });
  def(e, "GetCurrentDir", 0, 0, [](Engine&, Args) { return Value(QDir::currentPath()); });
  // QFileInfo::size returns 0 for a missing file.
  def(e, "FileSize", 1, 1, [](Engine&, Args a) { return Value(int64_t(QFileInfo(textOf(a[0])).size())); });

  // ------------------------------------------------------------ mathematics
  def(e, "Abs", 1, 1, [](Engine&, Args a) -> Value {
    const Value& v = a[0];
    // Negating through uint64_t avoids signed overflow, so INT64_MIN comes back unchanged.
    if (v.t == VT::Int) return Value(v.i < 0 ? int64_t(0 - uint64_t(v.i)) : v.i);
    // A currency value is negated on its raw integer, without passing through double.
    if (v.t == VT::Currency) return Value::currencyRaw(v.i < 0 ? -v.i : v.i);
    return Value(std::fabs(v.toDouble()));
  });
  // Int values pass through unchanged; all other values go through roundBankers.
  def(e, "Round", 1, 1, [](Engine&, Args a) { return a[0].t == VT::Int ? a[0] : Value(roundBankers(a[0].toDouble())); });
  // Unlike Int and Fix, Trunc returns an integer, and NaN or values beyond the int64 range raise
  // EInvalidOp through truncChecked.
  def(e, "Trunc", 1, 1, [](Engine& en, Args a) { return a[0].t == VT::Int ? a[0] : Value(truncChecked(en, a[0].toDouble())); });
  // The sign is kept, so Frac(-2.5) is -0.5.
  def(e, "Frac", 1, 1, [](Engine&, Args a) {
    double d = a[0].toDouble();
    return Value(d - std::trunc(d));
  });
  // Int and Fix truncate but return a Double.
  def(e, "Int", 1, 1, [](Engine&, Args a) { return Value(std::trunc(a[0].toDouble())); });
  def(e, "Fix", 1, 1, [](Engine&, Args a) { return Value(std::trunc(a[0].toDouble())); });
  // Negative input raises EInvalidOp instead of returning NaN.
  def(e, "Sqrt", 1, 1, [](Engine& en, Args a) {
    double d = a[0].toDouble();
    if (d < 0) en.raise(QStringLiteral("EInvalidOp"), QStringLiteral("Invalid floating point operation"));
    return Value(std::sqrt(d));
  });
  def(e, "Sqr", 1, 1, [](Engine&, Args a) {
    // Integer squares are multiplied as uint64_t, so overflow wraps modulo 2^64 instead of
    // overflowing a signed integer.
    if (a[0].t == VT::Int) return Value(int64_t(uint64_t(a[0].i) * uint64_t(a[0].i)));
    double d = a[0].toDouble();
    return Value(d * d);
  });
  def(e, "Power", 2, 2, [](Engine&, Args a) { return Value(std::pow(a[0].toDouble(), a[1].toDouble())); });
  def(e, "IntPower", 2, 2, [](Engine&, Args a) { return Value(std::pow(a[0].toDouble(), double(a[1].toInt()))); });
  def(e, "Exp", 1, 1, [](Engine&, Args a) { return Value(std::exp(a[0].toDouble())); });
  // Ln raises for zero and negative input, while Log10 and Log2 return whatever the C library
  // produces.
  def(e, "Ln", 1, 1, [](Engine& en, Args a) {
    double d = a[0].toDouble();
    if (d <= 0) en.raise(QStringLiteral("EInvalidOp"), QStringLiteral("Invalid floating point operation"));
    return Value(std::log(d));
  });
  def(e, "Log10", 1, 1, [](Engine&, Args a) { return Value(std::log10(a[0].toDouble())); });
  def(e, "Log2", 1, 1, [](Engine&, Args a) { return Value(std::log2(a[0].toDouble())); });
  def(e, "Sin", 1, 1, [](Engine&, Args a) { return Value(std::sin(a[0].toDouble())); });
  def(e, "Cos", 1, 1, [](Engine&, Args a) { return Value(std::cos(a[0].toDouble())); });
  def(e, "Tan", 1, 1, [](Engine&, Args a) { return Value(std::tan(a[0].toDouble())); });
  def(e, "ArcTan", 1, 1, [](Engine&, Args a) { return Value(std::atan(a[0].toDouble())); });
  def(e, "ArcTan2", 2, 2, [](Engine&, Args a) { return Value(std::atan2(a[0].toDouble(), a[1].toDouble())); });
  def(e, "Pi", 0, 0, [](Engine&, Args) { return Value(M_PI); });
  // Ceil and Floor return integers and raise EInvalidOp through truncChecked for NaN or
  // out-of-range results.
  def(e, "Ceil", 1, 1, [](Engine& en, Args a) { return Value(truncChecked(en, std::ceil(a[0].toDouble()))); });
  def(e, "Floor", 1, 1, [](Engine& en, Args a) { return Value(truncChecked(en, std::floor(a[0].toDouble()))); });
  def(e, "Sign", 1, 1, [](Engine&, Args a) {
    double d = a[0].toDouble();
    // NaN gives 0, because both comparisons are false.
    return Value(int64_t(d > 0 ? 1 : d < 0 ? -1 : 0));
  });
  // In two's complement, bit 0 also marks negative odd numbers, so Odd(-3) is true.
  def(e, "Odd", 1, 1, [](Engine&, Args a) { return Value((a[0].toInt() & 1) != 0); });
  // Min and Max return one of the original values with its type intact; on a tie, the first
  // argument wins.
  def(e, "Min", 2, 2, [](Engine&, Args a) { return compareValues(a[0], a[1]) <= 0 ? a[0] : a[1]; });
  def(e, "Max", 2, 2, [](Engine&, Args a) { return compareValues(a[0], a[1]) >= 0 ? a[0] : a[1]; });
  // Both bounds are inclusive.
  def(e, "InRange", 3, 3, [](Engine&, Args a) { return Value(compareValues(a[0], a[1]) >= 0 && compareValues(a[0], a[2]) <= 0); });
  def(e, "EnsureRange", 3, 3, [](Engine&, Args a) {
    // The lower bound is checked first, so if the bounds are reversed, a value below the first
    // bound returns the first bound.
    if (compareValues(a[0], a[1]) < 0) return a[1];
    if (compareValues(a[0], a[2]) > 0) return a[2];
    return a[0];
  });
  def(e, "RoundTo", 2, 2, [](Engine&, Args a) {
    // The value is scaled by 10^digits, rounded, and scaled back. For example, RoundTo(1234, 2)
    // uses f = 100 and 12.34 rounds to 12, giving 1200.
    double f = std::pow(10.0, double(a[1].toInt()));
    return Value(double(roundBankers(a[0].toDouble() / f)) * f);
  });
  def(e, "SimpleRoundTo", 1, 2, [](Engine&, Args a) {
    // The default of -2 keeps two decimals. Negative digits round through formatFixed text with
    // -digits decimals, which is then parsed back. Positive digits round to a multiple of
    // 10^digits with std::round, so SimpleRoundTo(1250, 2) turns '1250' into 12.5, rounds it to
    // 13, and gives 1300.
    int digits = a.size() > 1 ? int(a[1].toInt()) : -2;
    QString s = formatFixed(a[0].toDouble(), std::max(0, -digits));
    double d = s.toDouble();
    if (digits > 0) {
      double f = std::pow(10.0, digits);
      d = std::round(d / f) * f;
    }
    return Value(d);
  });
  def(e, "Random", 0, 1, [](Engine&, Args a) {
    // With no argument the result is a double in [0, 1). With n, it is an integer in [0, n), and n
    // <= 0 gives 0.
    if (a.size() == 0) return Value(QRandomGenerator::global()->generateDouble());
    int64_t n = a[0].toInt();
    if (n <= 0) return Value(int64_t(0));
    return Value(int64_t(QRandomGenerator::global()->bounded(quint64(n))));
  });
  def(e, "RandomRange", 2, 2, [](Engine&, Args a) {
    // The range is half-open [lo, hi), and reversed bounds are swapped first, so RandomRange(5, 2)
    // yields 2, 3 or 4. Equal bounds return lo.
    int64_t lo = a[0].toInt(), hi = a[1].toInt();
    if (hi < lo) std::swap(lo, hi);
    if (hi == lo) return Value(lo);
    return Value(lo + int64_t(QRandomGenerator::global()->bounded(quint64(hi - lo))));
  });
  def(e, "Randomize", 0, 0, [](Engine&, Args) { return Value::null(); });
  // Hi takes bits 8..15 and Lo bits 0..7, so for $1234 they give $12 and $34.
  def(e, "Hi", 1, 1, [](Engine&, Args a) { return Value(int64_t((a[0].toInt() >> 8) & 0xFF)); });
  def(e, "Lo", 1, 1, [](Engine&, Args a) { return Value(int64_t(a[0].toInt() & 0xFF)); });

  // ------------------------------------------------------------ arrays and variants
  def(e, "High", 1, 1, [](Engine&, Args a) -> Value {
    // For arrays the result is low + count - 1, so an empty array with low 0 gives -1. Text gives
    // its length, since strings are 1-based. Other values give INT32_MAX.
    if (const ArrayObj* arr = a[0].arr()) return Value(arr->low + int64_t(arr->items.size()) - 1);
    if (a[0].isText()) return Value(lengthOf(a[0]));
    // An array-typed value with no array object, or a nil value, behaves like an empty array.
    if (a[0].t == VT::Array || a[0].isNil()) return Value(int64_t(-1));
    return Value(int64_t(INT32_MAX));
  });
  def(e, "Low", 1, 1, [](Engine&, Args a) -> Value {
    if (const ArrayObj* arr = a[0].arr()) return Value(arr->low);
    // Text starts at 1 and every non-array, non-text value at 0.
    if (a[0].isText()) return Value(int64_t(1));
    return Value(int64_t(0));
  });
  // Sets are arrays of their members.
  def(e, "Include", 2, 2, [](Engine&, Args a) {
    // A new array is built on each call, so other holders of the old set are unaffected. A
    // non-array first argument counts as the empty set, and a member already present (by
    // equalValues) is not added again.
    auto* out = new ArrayObj;
    Value keep(out);
    if (const ArrayObj* arr = a[0].arr()) out->items = arr->items;
    bool has = false;
    for (auto& v : out->items)
      if (equalValues(v, a[1])) has = true;
    if (!has) out->items.push_back(a[1]);
    a[0] = keep;
    return Value::null();
  }, 1);
  def(e, "Exclude", 2, 2, [](Engine&, Args a) {
    // Every member equal to the second argument is dropped; the result is always a new array,
    // written back through by-reference argument 0.
    auto* out = new ArrayObj;
    Value keep(out);
    if (const ArrayObj* arr = a[0].arr())
      for (auto& v : arr->items)
        if (!equalValues(v, a[1])) out->items.push_back(v);
    a[0] = keep;
    return Value::null();
  }, 1);
  def(e, "VarArrayCreate", 2, 2, [](Engine& en, Args a) {
    // The bounds argument is a flat list of lo/hi pairs, one pair per dimension, and the type
    // argument is not read. For example, [0,2,1,3] gives three items from index 0, each an array
    // of three items from index 1. hi = lo - 1 gives an empty dimension, and a trailing unpaired
    // bound is ignored.
    const ArrayObj* b = a[0].arr();
    if (!b || b->items.size() < 2) en.raise(QStringLiteral("EVariantError"), QStringLiteral("Invalid array bounds"));
    // Recursion needs a std::function, because a lambda cannot refer to itself by name.
    std::function<Value(size_t)> build = [&](size_t dim) -> Value {
      int64_t lo = b->items[dim * 2].toInt(), hi = b->items[dim * 2 + 1].toInt();
      if (hi < lo - 1 || hi - lo > 100000000) en.raise(QStringLiteral("EVariantError"), QStringLiteral("Invalid array bounds"));
      auto* arr = new ArrayObj;
      arr->low = lo;
      arr->items.resize(size_t(hi - lo + 1));
      if (dim * 2 + 3 < b->items.size())
        for (auto& v : arr->items) v = build(dim + 1);
      return Value(arr);
    };
    return build(0);
  });
  // An array argument is copied into a new array that starts at 0; a scalar becomes a one-element
  // array.
  def(e, "VarArrayOf", 1, 1, [](Engine&, Args a) -> Value {
    if (const ArrayObj* arr = a[0].arr()) return makeArray(arr->items);
    return makeArray({a[0]});
  });
  def(e, "VarArrayHighBound", 2, 2, [](Engine& en, Args a) {
    const ArrayObj* arr = a[0].arr();
    // Dimensions beyond the first are reached by following the first element of each level. A
    // dimension of 1 or less means the outer array, and a broken chain raises EVariantError.
    for (int64_t d = 1; arr && d < a[1].toInt(); d++) arr = arr->items.empty() ? nullptr : arr->items[0].arr();
    if (!arr) en.raise(QStringLiteral("EVariantError"), QStringLiteral("Variant is not an array"));
    return Value(arr->low + int64_t(arr->items.size()) - 1);
  });
  def(e, "VarArrayLowBound", 2, 2, [](Engine& en, Args a) {
    const ArrayObj* arr = a[0].arr();
    for (int64_t d = 1; arr && d < a[1].toInt(); d++) arr = arr->items.empty() ? nullptr : arr->items[0].arr();
    if (!arr) en.raise(QStringLiteral("EVariantError"), QStringLiteral("Variant is not an array"));
    return Value(arr->low);
  });
  def(e, "VarArrayDimCount", 1, 1, [](Engine&, Args a) {
    int64_t n = 0;
    // Depth is counted by following first elements: an empty array counts as 1 and a non-array as
    // 0.
    for (const ArrayObj* arr = a[0].arr(); arr; arr = arr->items.empty() ? nullptr : arr->items[0].arr()) n++;
    return Value(n);
  });
  def(e, "VarIsArray", 1, 1, [](Engine&, Args a) { return Value(a[0].t == VT::Array); });
  def(e, "VarIsNull", 1, 1, [](Engine&, Args a) { return Value(a[0].t == VT::Null); });
  def(e, "VarIsEmpty", 1, 1, [](Engine&, Args a) { return Value(a[0].t == VT::Empty); });
  def(e, "VarIsClear", 1, 1, [](Engine&, Args a) { return Value(a[0].t == VT::Empty); });
  def(e, "VarIsStr", 1, 1, [](Engine&, Args a) { return Value(a[0].isText()); });
  // Bool and Date values do not count as numeric here.
  def(e, "VarIsNumeric", 1, 1, [](Engine&, Args a) { return Value(a[0].t == VT::Int || a[0].t == VT::Double || a[0].t == VT::Currency); });
  def(e, "VarToStr", 1, 1, [](Engine&, Args a) { return Value(a[0].t == VT::Null ? QString() : a[0].toString()); });
  // Both Null and Empty fall back to the default text.
  def(e, "VarToStrDef", 2, 2, [](Engine&, Args a) { return Value(a[0].isNull() || a[0].isEmpty() ? a[1].toString() : a[0].toString()); });
  def(e, "VarType", 1, 1, [](Engine&, Args a) {
    switch (a[0].t) {
      case VT::Empty: return Value(int64_t(0));
      case VT::Null: return Value(int64_t(1));
      // Int is reported as varInteger (3) when it fits in 32 bits, and as varInt64 (20) otherwise.
      case VT::Int: return Value(int64_t(a[0].i >= INT32_MIN && a[0].i <= INT32_MAX ? 3 : 20));
      case VT::Double: return Value(int64_t(5));
      case VT::Currency: return Value(int64_t(6));
      case VT::Date: return Value(int64_t(7));
      case VT::Bool: return Value(int64_t(11));
      case VT::String:
      case VT::Char: return Value(int64_t(258));
      case VT::Array: return Value(int64_t(0x2000 | 12));
      case VT::Object: return Value(int64_t(9));
      default: return Value(int64_t(12));
    }
  });

  // ------------------------------------------------------------ objects and misc
  def(e, "Assigned", 1, 1, [](Engine&, Args a) {
    // An object must be non-null and not freed. Routines and classes always count as assigned, and
    // arrays only when non-empty. Every other value, including strings, gives false.
    const Value& v = a[0];
    if (v.t == VT::Object) return Value(v.h != nullptr && !v.obj()->freed);
    if (v.t == VT::Routine || v.t == VT::Class) return Value(true);
    if (v.t == VT::Array) return Value(v.arr() && !v.arr()->items.empty());
    return Value(false);
  });
  def(e, "FreeAndNil", 1, 1, [](Engine& en, Args a) {
    // The object is freed through the engine, and by-reference argument 0 is then set to a null
    // object reference.
    if (Object* o = a[0].obj()) en.freeObject(o);
    a[0] = Value(static_cast<Object*>(nullptr));
    return Value::null();
  }, 1);
  def(e, "Abort", 0, 0, [](Engine& en, Args) -> Value { en.raise(QStringLiteral("EAbort"), QStringLiteral("Operation aborted")); });
  // The optional exit code is accepted but not read; ScriptHalt is thrown directly instead of
  // being raised as a script exception.
  def(e, "Halt", 0, 1, [](Engine&, Args) -> Value { throw ScriptHalt(); });
  def(e, "Sleep", 1, 1, [](Engine& en, Args a) {
    // The wait is clamped to 10 minutes and slept in slices of up to 50 ms, checking stopRequested
    // between slices, so a stop request ends the wait within one slice.
    int64_t ms = std::clamp<int64_t>(a[0].toInt(), 0, 600000);
    while (ms > 0 && !en.stopRequested()) {
      QThread::msleep(unsigned(std::min<int64_t>(ms, 50)));
      ms -= 50;
    }
    return Value::null();
  });
  def(e, "GetTickCount", 0, 0, [](Engine&, Args) {
    // The static timer starts on the first call, so the ticks count from then, and the timer is
    // shared by every engine in the process.
    static QElapsedTimer t = [] {
      QElapsedTimer x;
      x.start();
      return x;
    }();
    return Value(int64_t(t.elapsed()));
  });
  def(e, "Beep", 0, 0, [](Engine&, Args) { return Value::null(); });
  // The name is passed as UTF-8 bytes; an unset variable gives an empty string.
  def(e, "GetEnvironmentVariable", 1, 1, [](Engine&, Args a) { return Value(qEnvironmentVariable(textOf(a[0]).toUtf8().constData())); });

  // ------------------------------------------------------------ console and dialogs
  auto writeText = [](Engine& en, Args a, bool newline) {
    // If the first argument is an object whose class inherits TextFile, the output goes to that
    // file and the argument is skipped. Strings are appended as they are, and other values go
    // through formatWriteArg. The line ending is a single LF, not sLineBreak.
    QString s;
    size_t first = 0;
    Object* file = nullptr;
    if (a.size() > 0 && a[0].t == VT::Object && a[0].obj() && a[0].obj()->classInfo->inheritsFrom(en.findClass(QStringLiteral("TextFile")))) {
      file = a[0].obj();
      first = 1;
    }
    for (size_t i = first; i < a.size(); i++) s += a[i].t == VT::String ? a[i].str() : formatWriteArg(a[i], 0, -1);
    if (newline) s += QLatin1Char('\n');
    if (file) textFileWrite(en, file, s);
    else en.host().writeOutput(s);
    return Value::null();
  };
  def(e, "WriteLn", 0, -1, [=](Engine& en, Args a) { return writeText(en, a, true); });
  def(e, "Write", 0, -1, [=](Engine& en, Args a) { return writeText(en, a, false); });
  def(e, "ShowMessage", 1, 1, [](Engine& en, Args a) {
    // The host decides how the message is displayed.
    en.host().showMessage(textOf(a[0]));
    return Value::null();
  });
  def(e, "ShowMessageFmt", 2, 2, [](Engine& en, Args a) {
    // The second argument is the argument list passed to delphiFormat.
    en.host().showMessage(delphiFormat(en, textOf(a[0]), a[1]));
    return Value::null();
  });
  // mb values are bit positions that MessageDlg turns into a mask, and mr values are the host's
  // result codes.
  static const char* dlgConsts[][2] = {
      {"mtWarning", "0"}, {"mtError", "1"}, {"mtInformation", "2"}, {"mtConfirmation", "3"}, {"mtCustom", "4"},
      {"mbYes", "0"},     {"mbNo", "1"},    {"mbOK", "2"},          {"mbCancel", "3"},       {"mbAbort", "4"},
      {"mbRetry", "5"},   {"mbIgnore", "6"}, {"mbAll", "7"},        {"mbNoToAll", "8"},      {"mbYesToAll", "9"},
      {"mbHelp", "10"},   {"mrNone", "0"},  {"mrOk", "1"},          {"mrCancel", "2"},       {"mrAbort", "3"},
      {"mrRetry", "4"},   {"mrIgnore", "5"}, {"mrYes", "6"},        {"mrNo", "7"},           {"mrAll", "8"},
      {"mrNoToAll", "9"}, {"mrYesToAll", "10"}};
  for (auto& c : dlgConsts) e.defineConstant(QString::fromLatin1(c[0]), Value(int64_t(QByteArray(c[1]).toLongLong())));
  // These button-set constants are arrays of mb ordinals, because sets are arrays of their
  // members.
  e.defineConstant(QStringLiteral("mbYesNo"), makeArray({Value(int64_t(0)), Value(int64_t(1))}));
  e.defineConstant(QStringLiteral("mbYesNoCancel"), makeArray({Value(int64_t(0)), Value(int64_t(1)), Value(int64_t(3))}));
  e.defineConstant(QStringLiteral("mbOKCancel"), makeArray({Value(int64_t(2)), Value(int64_t(3))}));
  e.defineConstant(QStringLiteral("mbAbortRetryIgnore"), makeArray({Value(int64_t(4)), Value(int64_t(5)), Value(int64_t(6))}));
  // Each member of the button set sets one bit, and a single integer sets one bit, so mbYesNo =
  // [0, 1] gives mask 3. Clamping to 0..20 keeps every shift inside an int. A fourth argument is
  // accepted but not read.
  def(e, "MessageDlg", 3, 4, [](Engine& en, Args a) {
    int mask = 0;
    if (const ArrayObj* arr = a[2].arr()) {
      for (auto& v : arr->items) mask |= 1 << std::clamp<int64_t>(v.toInt(), 0, 20);
    } else {
      mask = 1 << std::clamp<int64_t>(a[2].toInt(), 0, 20);
    }
    return Value(int64_t(en.host().messageDlg(textOf(a[0]), int(a[1].toInt()), mask)));
  });
  def(e, "InputQuery", 3, 3, [](Engine& en, Args a) {
    // The default text is pre-filled. By-reference argument 2 is updated only when the host
    // reports OK.
    QString v = textOf(a[2]);
    bool ok = en.host().inputQuery(textOf(a[0]), textOf(a[1]), v);
    if (ok) a[2] = Value(v);
    return Value(ok);
  }, 4);
  def(e, "InputBox", 3, 3, [](Engine& en, Args a) {
    QString v = textOf(a[2]);
    // On cancel the default is restored, since the host may have changed v; the argument itself is
    // not by-reference.
    if (!en.host().inputQuery(textOf(a[0]), textOf(a[1]), v)) v = textOf(a[2]);
    return Value(v);
  });
}

}  // namespace vkp::script
