// Number formatting of the library: Format, FormatFloat and fixed notation.
// Fixed notation rounds the 15-significant-digit decimal form of a double
// half away from zero, so 2.675 gives "2.68" as Pascal programs expect.
#include "scripting/library.h"

#include <cmath>
#include <cstdio>

namespace vkp::script {

// Copies the engine's short date format, long time format and decimal separator into a fresh
// FormatSettings.
FormatSettings formatSettings(const Engine& e) {
  FormatSettings fs;
  fs.shortDateFormat = e.shortDateFormat;
  fs.longTimeFormat = e.longTimeFormat;
  fs.decimalSeparator = e.decimalSeparator;
  return fs;
}

// Puts a comma before each full group of three digits counted from the right, so "1234567" becomes
// "1,234,567". It expects digits only; callers add the sign afterwards.
static QString groupThousands(const QString& intPart) {
  QString out;
  int n = intPart.size();
  for (int i = 0; i < n; i++) {
    out += intPart[i];
    int left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out += QLatin1Char(',');
  }
  return out;
}

QString formatFixed(double v, int decimals, bool thousands, int sig) {
  if (std::isnan(v)) return QStringLiteral("NAN");
  if (std::isinf(v)) return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  // decimals is clamped to 0..18; the sign is handled separately and added at the end.
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  // Negative zero does not count as negative.
  bool neg = std::signbit(v) && v != 0;
  double a = std::fabs(v);
  QString intPart, fracPart;
  // From 1e15 upward, printf's exact expansion of the binary value is used as it is, with no
  // decimal rounding step.
  if (a >= 1e15) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, a);
    QString s = QString::fromLatin1(buf);
    int dot = s.indexOf(QLatin1Char('.'));
    intPart = dot < 0 ? s : s.left(dot);
    fracPart = dot < 0 ? QString() : s.mid(dot + 1);
  } else {
    char buf[64];
    // Below 1e15 the value is printed with sig significant digits. The lead digit and the sig-1
    // digits after the point go into digits, and exp is read after the 'e'. For example, 0.125
    // with sig 17 gives digits "12500000000000000" and exp -1.
    std::snprintf(buf, sizeof buf, "%.*e", sig - 1, a);  // d.ddd...e+XX
    QByteArray digits;
    digits.append(buf[0]);
    digits.append(buf + 2, sig - 1);
    int exp = std::atoi(std::strchr(buf, 'e') + 1);
    // value = 0.D * 10^(exp+1); keep exp+1+decimals digits
    int intDigits = exp + 1;
    int keep = intDigits + decimals;
    // The value lies wholly below the last kept place, so it becomes zero. For example, 0.0004
    // with 2 decimals has exp -4 and keep -1, giving "0.00".
    if (keep < 0) {
      digits = "0";
      intDigits = 1;
    } else if (keep < sig) {
      bool up = digits[keep] >= '5';
      digits.truncate(keep);
      // The carry turns trailing 9s into 0s. If every digit was 9, a leading 1 is added and the
      // integer part widens. For example, 9.996 with 2 decimals: "999" becomes "1000" with
      // intDigits 2, giving "10.00".
      if (up) {
        int k = keep - 1;
        while (k >= 0 && digits[k] == '9') {
          digits[k] = '0';
          k--;
        }
        if (k >= 0) digits[k] = char(digits[k] + 1);
        else {
          digits.prepend('1');
          intDigits++;
        }
      }
      // keep 0 without a round-up empties digits; 0.004 with 2 decimals lands here and prints
      // "0.00".
      if (digits.isEmpty()) {
        digits = "0";
      }
    }
    // assemble
    QString d = QString::fromLatin1(digits);
    // A value below 1 has -intDigits zeros between the point and its digits. For example, 0.006
    // with 2 decimals rounds to digits "1" with intDigits -1, giving "0.01".
    if (intDigits <= 0) {
      intPart = QStringLiteral("0");
      fracPart = QString(-intDigits, QLatin1Char('0')) + d;
    } else {
      if (d.size() < intDigits) d += QString(intDigits - d.size(), QLatin1Char('0'));
      intPart = d.left(intDigits);
      fracPart = d.mid(intDigits);
    }
    // The fraction is padded or cut to exactly decimals characters.
    if (fracPart.size() < decimals) fracPart += QString(decimals - fracPart.size(), QLatin1Char('0'));
    fracPart.truncate(decimals);
    while (intPart.size() > 1 && intPart[0] == QLatin1Char('0')) intPart.remove(0, 1);
  }
  if (thousands) intPart = groupThousands(intPart);
  QString out = intPart;
  if (decimals > 0) out += QLatin1Char('.') + fracPart;
  // A result made only of zero digits gets no minus sign, so -0.001 with 2 decimals prints "0.00".
  bool allZero = true;
  for (QChar c : out)
    if (c.isDigit() && c != QLatin1Char('0')) allZero = false;
  if (neg && !allZero) out.prepend(QLatin1Char('-'));
  return out;
}

QString formatScientific(double v, int precision, int minExpDigits) {
  // precision is the count of significant digits, clamped to 1..18. The exponent is rebuilt with
  // an explicit sign and zero-padded to minExpDigits. For example, 12345 with precision 3 and 3
  // exponent digits gives "1.23E+004".
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.*E", precision - 1, v);
  QString s = QString::fromLatin1(buf);
  int e = s.indexOf(QLatin1Char('E'));
  QString mant = s.left(e);
  int ex = s.mid(e + 1).toInt();
  return mant + QLatin1Char('E') + (ex < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
         QString::number(std::abs(ex)).rightJustified(minExpDigits, QLatin1Char('0'));
}

static QString generalFloat(double v, int precision) {
  // A precision outside 1..15 falls back to floatToStr. Otherwise %g is used with its exponent
  // rewritten in upper case, unpadded and without '+': 1e20 becomes "1E20" and 1e-5 becomes
  // "1E-5".
  if (precision <= 0 || precision > 15) return floatToStr(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", precision, v);
  QString s = QString::fromLatin1(buf);
  int e = s.indexOf(QLatin1Char('e'));
  if (e < 0) return s;
  return s.left(e) + QLatin1Char('E') + QString::number(s.mid(e + 1).toInt());
}

QString delphiFormat(Engine& en, const QString& fmt, const Value& argsV) {
  std::vector<Value> args;
  // An array argument supplies its items in order; any other non-empty value is taken as a single
  // argument.
  if (const ArrayObj* a = argsV.arr()) args = a->items;
  else if (!argsV.isEmpty()) args.push_back(argsV);
  QString out;
  int argIndex = 0;
  const int n = fmt.size();
  // Raises EConvertError that names the offending directive text.
  auto bad = [&](const QString& spec) {
    en.raise(QStringLiteral("EConvertError"), QStringLiteral("Format '%1' invalid or incompatible with argument").arg(spec));
  };
  for (int i = 0; i < n; i++) {
    QChar c = fmt[i];
    if (c != QLatin1Char('%')) {
      out += c;
      continue;
    }
    int start = i;
    // "%%" writes one percent sign and takes no argument.
    if (i + 1 < n && fmt[i + 1] == QLatin1Char('%')) {
      out += QLatin1Char('%');
      i++;
      continue;
    }
    i++;
    // A '*' takes the number from the next argument. Digits accumulate but are capped at 100000,
    // so a long digit run cannot overflow int. The return value tells whether any number was
    // present.
    auto readNum = [&](int& val) -> bool {
      if (i < n && fmt[i] == QLatin1Char('*')) {
        i++;
        if (argIndex >= int(args.size())) bad(fmt.mid(start, i - start));
        val = int(args[size_t(argIndex++)].toInt());
        return true;
      }
      bool any = false;
      val = 0;
      while (i < n && fmt[i].isDigit()) {
        val = std::min(val * 10 + (fmt[i].unicode() - '0'), 100000);
        i++;
        any = true;
      }
      return any;
    };
    int num = 0;
    bool have = readNum(num);
    // A number followed by ':' is a zero-based argument index, and later directives continue from
    // the index after it. For example, "%1:s %0:s" with ["a","b"] gives "b a".
    if (have && i < n && fmt[i] == QLatin1Char(':')) {
      argIndex = num;
      i++;
      have = false;
    }
    bool left = false;
    if (i < n && fmt[i] == QLatin1Char('-')) {
      left = true;
      i++;
    }
    int width = -1, prec = -1;
    // The directive grammar is %[index:][-][width][.prec]type. "%5d" reads its width in the first
    // readNum; "%-5d" reads it after the '-'.
    if (have) width = num;
    else if (readNum(num)) width = num;
    if (i < n && fmt[i] == QLatin1Char('.')) {
      i++;
      // A '.' with no digits after it means precision 0.
      if (!readNum(prec)) prec = 0;
    }
    // A format that ends in the middle of a directive is rejected.
    if (i >= n) bad(fmt.mid(start));
    QChar type = fmt[i].toLower();
    QString spec = fmt.mid(start, i - start + 1);
    if (argIndex >= int(args.size())) bad(spec);
    const Value& v = args[size_t(argIndex++)];
    QString s;
    switch (type.unicode()) {
      case 'd':
      case 'u': {
        // Accepts Int, Bool, and strings that parseInteger accepts. Precision is the minimum digit
        // count, with zeros going after the sign: -42 with "%.5d" gives "-00042".
        if (v.t != VT::Int && v.t != VT::Bool) {
          if (v.t == VT::String) {
            int64_t r;
            if (!parseInteger(v.str(), r)) bad(spec);
          } else {
            bad(spec);
          }
        }
        int64_t x = v.toInt();
        // 'u' reads a negative value as 32-bit unsigned, so -1 prints 4294967295.
        if (type == QLatin1Char('u') && x < 0) x = int64_t(uint32_t(x));
        bool neg = x < 0;
        // The magnitude is taken in unsigned arithmetic so that INT64_MIN negates without
        // overflow.
        s = QString::number(neg ? uint64_t(0) - uint64_t(x) : uint64_t(x));
        if (prec > s.size()) s = s.rightJustified(prec, QLatin1Char('0'));
        if (neg) s.prepend(QLatin1Char('-'));
        break;
      }
      case 'x': {
        if (v.t != VT::Int) bad(spec);
        // Negatives that fit in 32 bits print as 32-bit hex, so -1 gives "FFFFFFFF". Values below
        // INT32_MIN print all 16 digits of the 64-bit pattern.
        s = QString::number(uint64_t(v.i), 16).toUpper();
        if (v.i < 0 && v.i >= INT32_MIN) s = QString::number(uint32_t(v.i), 16).toUpper();
        if (prec > s.size()) s = s.rightJustified(prec, QLatin1Char('0'));
        break;
      }
      case 'f':
      case 'n':
      case 'm':
      case 'e':
      case 'g': {
        if (!v.isNumeric() && v.t != VT::String) bad(spec);
        double x = v.toDouble();
        if (type == QLatin1Char('f')) s = formatFixed(x, prec < 0 ? 2 : prec, false, 17);
        else if (type == QLatin1Char('n')) s = formatFixed(x, prec < 0 ? 2 : prec, true, 17);
        else if (type == QLatin1Char('m')) s = formatFixed(x, prec < 0 ? 2 : prec, true, 17) + QStringLiteral(" zł");
        else if (type == QLatin1Char('e')) s = formatScientific(x, prec < 0 ? 15 : prec);
        else s = generalFloat(x, prec < 0 ? 15 : prec);
        break;
      }
      case 's': {
        // Objects and arrays are rejected. Precision caps the length, so "%.3s" of "abcdef" gives
        // "abc".
        if (v.t == VT::Object || v.t == VT::Array) bad(spec);
        s = v.toString();
        if (prec >= 0 && prec < s.size()) s.truncate(prec);
        break;
      }
      // 'p' prints the handle in upper-case hex, at least 8 digits wide.
      case 'p': s = QString::number(quintptr(v.h), 16).toUpper().rightJustified(8, QLatin1Char('0')); break;
      default: bad(spec);
    }
    // Width pads with spaces and never truncates: 42 with "%5d" gives "   42", and with "%-5d" it
    // gives "42   ".
    if (width > s.size()) s = left ? s.leftJustified(width, QLatin1Char(' ')) : s.rightJustified(width, QLatin1Char(' '));
    out += s;
  }
  return out;
}

// FormatFloat: sections "pos;neg;zero", digits '0' and '#', '.', ',', "E+00", quoted text.
QString formatFloatPattern(const QString& patternIn, double v) {
  // Splits on ';' outside quotes. Quote characters stay in the section text so that the
  // placeholder scan below can treat quoted parts as literal.
  QStringList sections;
  {
    QString cur;
    QChar quote;
    for (QChar c : patternIn) {
      if (!quote.isNull()) {
        cur += c;
        if (c == quote) quote = QChar();
        continue;
      }
      if (c == QLatin1Char('"') || c == QLatin1Char('\'')) quote = c;
      if (c == QLatin1Char(';')) {
        sections << cur;
        cur.clear();
        continue;
      }
      cur += c;
    }
    sections << cur;
  }
  QString pattern = sections[0];
  bool useAbs = false;
  // A negative value uses a non-empty second section and prints its absolute value, since that
  // section spells its own sign. For example, "#,##0.00;(#,##0.00)" with -1234.5 gives
  // "(1,234.50)". A zero value takes a non-empty third section.
  if (v < 0 && sections.size() > 1 && !sections[1].isEmpty()) {
    pattern = sections[1];
    useAbs = true;
  }
  if (v == 0 && sections.size() > 2 && !sections[2].isEmpty()) pattern = sections[2];
  // An empty chosen section falls back to floatToStr.
  if (pattern.isEmpty()) return floatToStr(v);
  // Analyse the digit placeholders.
  int intZeros = 0, decZeros = 0, decHashes = 0;
  bool inDec = false, thousands = false, sci = false;
  int sciDigits = 0;
  bool sciPlus = false;
  QString prefix, suffix;
  bool seenDigit = false, afterDigits = false;
  int expPos = -1;
  for (int i = 0; i < pattern.size(); i++) {
    QChar c = pattern[i];
    // Quoted text is literal. It goes to the prefix before the first placeholder and to the suffix
    // after it, and an unclosed quote runs to the end of the pattern.
    if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      int k = pattern.indexOf(c, i + 1);
      if (k < 0) k = pattern.size();
      QString lit = pattern.mid(i + 1, k - i - 1);
      (seenDigit ? suffix : prefix) += lit;
      i = k;
      continue;
    }
    // "E+" or "E-" starts the exponent, and the zeros after it count its digits. '+' forces a sign
    // on positive exponents. Everything after the exponent lands in the suffix.
    if ((c == QLatin1Char('E') || c == QLatin1Char('e')) && i + 1 < pattern.size() &&
        (pattern[i + 1] == QLatin1Char('+') || pattern[i + 1] == QLatin1Char('-'))) {
      sci = true;
      sciPlus = pattern[i + 1] == QLatin1Char('+');
      expPos = i;
      int k = i + 2;
      while (k < pattern.size() && pattern[k] == QLatin1Char('0')) {
        sciDigits++;
        k++;
      }
      i = k - 1;
      afterDigits = true;
      continue;
    }
    // Placeholders that come after the exponent or after trailing text are copied literally into
    // the suffix.
    if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
      if (afterDigits) {
        suffix += c;
        continue;
      }
      seenDigit = true;
      if (inDec) {
        if (c == QLatin1Char('0')) decZeros = decHashes + decZeros + 1, decHashes = 0;
        else decHashes++;
      } else if (c == QLatin1Char('0')) {
        intZeros++;
      }
      continue;
    }
    // Only the first '.' starts the decimals; any later '.' is literal text.
    if (c == QLatin1Char('.') && !inDec && !afterDigits) {
      inDec = true;
      seenDigit = true;
      continue;
    }
    // A ',' anywhere before the trailing text turns on grouping; its position does not matter.
    if (c == QLatin1Char(',') && !afterDigits) {
      thousands = true;
      continue;
    }
    if (seenDigit) {
      afterDigits = true;
      suffix += c;
    } else {
      prefix += c;
    }
  }
  (void)expPos;
  double x = useAbs ? std::fabs(v) : v;
  int maxDec = decZeros + decHashes;
  QString body;
  if (sci) {
    // The significant digits are the integer zeros (at least 1) plus every decimal place. Optional
    // decimal zeros are then trimmed down to decZeros. For example, "0.0#E-0" with 1500 gives
    // "1.50E+3", which becomes "1.5E3".
    int prec = std::max(1, intZeros) + maxDec;
    QString s = formatScientific(std::fabs(x), prec, std::max(1, sciDigits));
    int e = s.indexOf(QLatin1Char('E'));
    QString mant = s.left(e), ex = s.mid(e + 1);
    if (!sciPlus && ex.startsWith(QLatin1Char('+'))) ex.remove(0, 1);
    if (maxDec > decZeros && mant.contains(QLatin1Char('.'))) {
      while (mant.endsWith(QLatin1Char('0')) && mant.size() - mant.indexOf(QLatin1Char('.')) - 1 > decZeros) mant.chop(1);
      if (mant.endsWith(QLatin1Char('.'))) mant.chop(1);
    }
    body = (x < 0 ? QStringLiteral("-") : QString()) + mant + QLatin1Char('E') + ex;
  } else {
    // Rounds to every decimal place, then trims optional trailing zeros down to decZeros. For
    // example, "0.##" with 2.5 gives "2.50" and then "2.5".
    QString s = formatFixed(std::fabs(x), maxDec, false, 17);
    QString ip = s, fp;
    int dot = s.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
      ip = s.left(dot);
      fp = s.mid(dot + 1);
    }
    while (fp.size() > decZeros && fp.endsWith(QLatin1Char('0'))) fp.chop(1);
    // A lone zero integer part is dropped when the pattern has no integer '0', so "#.##" with 0.5
    // gives ".5". A body that ends up empty becomes "0".
    if (ip == QLatin1String("0") && intZeros == 0) ip.clear();
    if (ip.size() < intZeros) ip = ip.rightJustified(intZeros, QLatin1Char('0'));
    if (thousands) ip = groupThousands(ip);
    body = ip;
    if (!fp.isEmpty()) body += QLatin1Char('.') + fp;
    if (body.isEmpty()) body = QStringLiteral("0");
    bool zero = true;
    for (QChar c : body)
      if (c.isDigit() && c != QLatin1Char('0')) zero = false;
    // A minus sign is added only when x is still negative, meaning no negative section was used,
    // and only when some digit is nonzero.
    if (x < 0 && !zero) body.prepend(QLatin1Char('-'));
  }
  return prefix + body + suffix;
}

}  // namespace vkp::script
