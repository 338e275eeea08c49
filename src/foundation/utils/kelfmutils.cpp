/*
 * Converts amount and number texts to doubles and back under one rounding rule, and splits,
 * searches and rewrites delimited text. Reading goes through readDecimal: CorrectS2D first tries a
 * fast path for plain decimals and otherwise cleans the text, then hands the value to CorrectD2D.
 * CorrectD2D nudges the value with roundCorrectAt, writes it with writeFixed and reads that text
 * back. The text and currency forms use the same writeFixed output, with currencyText regrouping
 * it. The splitters share the quote scan of findSeparator or run their own. The only state outside
 * a call is the static regular expression and Qt's global random generator.
 */
#include "foundation/utils/kelfmutils.h"

#include "foundation/utils/textprivate.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace vkp {

using detail::trimBlanks;

namespace {

// Decimals written at most; a double has no more than 17-18 meaningful digits,
// and an unbounded precision argument must not become an unbounded text.
constexpr int kMaxWrittenDecimals = 18;

// Widest text IntToStrFill pads to.
constexpr int kMaxFillWidth = 65536;

// Worked values: 3 gives 3 decimals, -100 gives 0, and 0 or any other negative gives 2.
int resolveDecimals(int Dokladnosc)
{
    if (Dokladnosc > 0)
        return Dokladnosc;
    if (Dokladnosc == -100)
        return 0;
    return 2;
}

// Unlike resolveDecimals, -100 gets no special case here and falls to 2 like every other value
// that is not positive.
int resolveCurrencyDecimals(int Dokladnosc) { return Dokladnosc > 0 ? Dokladnosc : 2; }

double pow10i(int p)
{
    // Every power of ten up to 1e22 is exactly representable as a double, so the table gives exact
    // scales where std::pow might not.
    static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (p >= 0 && p <= 22)
        return kExact[p];
    return std::pow(10.0, p);
}

// The nudge of RoundCorrect at an already resolved number of decimals p.
double roundCorrectAt(double T, int p)
{
    if (!std::isfinite(T))
        return 0;
    // Worked case: T = 2.675, p = 2 gives x near 267.5, so f is 0.5 or just below it. f * 100000
    // rounds to 50000, so T becomes 2.676, which writeFixed writes as "2.68". A negative T gives a
    // negative f and g, so it never reaches the nudge.
    const double x = T * pow10i(p);
    if (!std::isfinite(x))
        return 0;
    const double f = x - std::trunc(x);
    // Judging at five digits lets a fraction of 0.499995 count as a half, giving 49999.5, which
    // ties to 50000. A fraction of 0.499994 gives 49999 and is left alone.
    const double g = std::nearbyint(f * 100000.0); // ties to even
    if (!std::isfinite(g))
        return 0;
    if (g >= 50000) {
        // The added amount is one tenth of the last kept decimal, 0.001 for p = 2. It can push the
        // value across the half at p + 1 digits, but only when the fraction was already judged to
        // be a half or more.
        const double r = T + 1.0 / pow10i(p + 1);
        return std::isfinite(r) ? r : 0;
    }
    return T;
}

// Room for the longest fixed text: 309 whole digits, a carry, the mark,
// 18 decimals and the sign.
constexpr int kFixedBufSize = 400;

// Writes v in fixed-point form with exactly p decimals: the decimal expansion
// of v to 18 significant digits, rounded half away from zero at p decimals.
// Returns the length written to out.
int writeFixed(double v, int p, char *out)
{
    if (!std::isfinite(v))
        v = 0;
    if (p < 0)
        p = 0;
    if (p > kMaxWrittenDecimals)
        p = kMaxWrittenDecimals;

    char sci[48];
    // With precision 17 the scientific form has one digit before the point and 17 after, for 18
    // significant digits. For example, 2.676 is written as "2.67600000000000016e+00".
    const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, 17);
    const bool neg = sci[0] == '-';
    const char *s = sci + (neg ? 1 : 0);
    // s = "d.ddddddddddddddddde[+-]XX": 18 significant digits.
    char digits[18];
    // The digit before the point plus the 17 after it are gathered, with the point at s[1]
    // skipped.
    digits[0] = s[0];
    std::memcpy(digits + 1, s + 2, 17);
    int exp = 0;
    // s[19] is the 'e' and s[20] the exponent sign. from_chars does not accept a leading '+', so
    // it is stepped over, while a '-' is kept so the exponent reads as negative.
    std::from_chars(s[20] == '+' ? s + 21 : s + 20, res.ptr, exp);
    // The value is 0.d1d2...d18 * 10^(exp + 1); keep the digits down to p decimals.
    const int keep = exp + 1 + p;

    char n[kFixedBufSize]; // the digits of round(|v| * 10^p), one spare place in front
    char *d = n + 1;
    int len;
    if (keep > 0) {
        len = keep;
        // Past the 18 known digits the value is filled with zeros. For example, 1e20 with p = 2
        // keeps 23 digits.
        const int copied = keep < 18 ? keep : 18;
        std::memcpy(d, digits, static_cast<size_t>(copied));
        std::memset(d + copied, '0', static_cast<size_t>(keep - copied));
        // Rounding half away from zero looks only at the first dropped digit. In the 2.676 case
        // that digit is '6', so "267" becomes "268".
        if (keep < 18 && digits[keep] >= '5') {
            int i = keep - 1;
            while (i >= 0 && d[i] == '9')
                d[i--] = '0';
            if (i >= 0) {
                ++d[i];
            } else {
                // A carry through all nines, as in "999" becoming "000", takes the spare place in
                // front of n, giving "1000".
                --d;
                d[0] = '1';
                ++len;
            }
        }
    } else {
        // A keep of 0 means |v| lies just under 10^-p. It rounds to one unit when its first digit
        // is 5 or more: 0.005 with p = 2 gives "1", which is written as "0.01". A keep below 0
        // always gives 0.
        d[0] = (keep == 0 && digits[0] >= '5') ? '1' : '0';
        len = 1;
    }
    // Left padding ensures a whole digit before the decimals: "1" with p = 2 becomes "001", which
    // is written as "0.01".
    if (len <= p) { // at least one whole digit
        const int pad = p + 1 - len;
        std::memmove(d + pad, d, static_cast<size_t>(len));
        std::memset(d, '0', static_cast<size_t>(pad));
        len += pad;
    }
    const int intLen = len - p;
    int lead = 0;
    // Leading zeros of the whole part are dropped, but at least one whole digit stays.
    while (lead + 1 < intLen && d[lead] == '0')
        ++lead;
    // The sign is written only when a nonzero digit survives. So -0.001 with p = 2, and -0.0, both
    // come out as "0.00".
    bool nonZero = false;
    for (int i = 0; i < len && !nonZero; ++i)
        nonZero = d[i] != '0';

    char *o = out;
    if (neg && nonZero) // no "-0.00"
        *o++ = '-';
    std::memcpy(o, d + lead, static_cast<size_t>(intLen - lead));
    o += intLen - lead;
    if (p > 0) {
        *o++ = '.';
        std::memcpy(o, d + intLen, static_cast<size_t>(p));
        o += p;
    }
    return static_cast<int>(o - out);
}

QString fixedText(double v, int p)
{
    // writeFixed emits only digits, '-' and '.', so Latin-1 is enough to turn the bytes into text.
    char buf[kFixedBufSize];
    const int len = writeFixed(v, p, buf);
    return QString::fromLatin1(buf, len);
}

// Reads an ASCII decimal number: optional sign, digits with at most one ".",
// optional exponent, nothing else.
bool readDecimal(const char *b, const char *e, double &out)
{
    // The grammar is checked by hand before from_chars runs. With chars_format::general,
    // from_chars would also take "inf" and "nan" and would stop quietly before trailing
    // characters.
    const char *i = b;
    if (i < e && (*i == '+' || *i == '-'))
        ++i;
    size_t mant = 0;
    while (i < e && *i >= '0' && *i <= '9')
        ++i, ++mant;
    if (i < e && *i == '.') {
        ++i;
        while (i < e && *i >= '0' && *i <= '9')
            ++i, ++mant;
    }
    // Rejects texts with no mantissa digit, such as "", "-" or ".".
    if (mant == 0)
        return false;
    if (i < e && (*i == 'e' || *i == 'E')) {
        ++i;
        if (i < e && (*i == '+' || *i == '-'))
            ++i;
        size_t ed = 0;
        while (i < e && *i >= '0' && *i <= '9')
            ++i, ++ed;
        if (ed == 0)
            return false;
    }
    if (i != e)
        return false;
    // from_chars does not accept a leading '+', so the sign is skipped once the grammar has
    // passed.
    if (*b == '+')
        ++b;
    double v = 0;
    auto r = std::from_chars(b, e, v, std::chars_format::general);
    // An overflowing exponent, such as "1e999", fails here as out of range or non-finite.
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool readDecimal(const std::string &t, double &out) { return readDecimal(t.data(), t.data() + t.size(), out); }

bool isNumericChar(QChar c)
{
    const char16_t u = c.unicode();
    // '+' is not counted as numeric, so the callers that trim with this function strip a leading
    // '+'.
    return u == u',' || u == u'-' || u == u'.' || (u >= u'0' && u <= u'9');
}

bool isQuoteChar(QChar c) { return c == u'"' || c == u'\''; }

// A number with p decimals, "," as mark and the whole part grouped by threes with blanks.
QString currencyText(double v, int p)
{
    char buf[kFixedBufSize];
    std::string t(buf, static_cast<size_t>(writeFixed(v, p, buf)));
    std::string sign;
    if (!t.empty() && t[0] == '-') {
        sign = "-";
        t.erase(0, 1);
    }
    const size_t dot = t.find('.');
    std::string whole = t.substr(0, dot);
    std::string frac = dot == std::string::npos ? std::string() : t.substr(dot + 1);
    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
        // Blanks go before each group of three counted from the right. For 1234.50, the whole part
        // "1234" gets a blank after position 0 and becomes "1 234", giving "1 234,50".
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped += ' ';
        grouped += whole[i];
    }
    std::string out = sign + grouped;
    if (!frac.empty())
        out += "," + frac;
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

// Position of sep in s at or after from; with quoteAware, occurrences between a
// quote character and the next same quote character are passed over (no quote
// is open at from). An empty sep is never found.
qsizetype findSeparator(const QString &s, const QString &sep, bool quoteAware, qsizetype from = 0)
{
    // Without this check an empty sep would match at from.
    if (sep.isEmpty())
        return -1;
    if (!quoteAware)
        return s.indexOf(sep, from);
    QChar open;
    bool inQuote = false;
    for (qsizetype i = from; i < s.size(); ++i) {
        const QChar c = s.at(i);
        // A quote is closed only by the same character, so a '"' inside '...' has no effect. A
        // quote still open at the end hides the rest of the text, and -1 is returned.
        if (inQuote) {
            if (c == open)
                inQuote = false;
            continue;
        }
        // sep is tested before the quote check, so a sep that begins with a quote character still
        // matches outside quotes.
        if (QStringView(s).sliced(i).startsWith(sep))
            return i;
        if (isQuoteChar(c)) {
            inQuote = true;
            open = c;
        }
    }
    return -1;
}

} // namespace

// ---- amounts and numbers ---------------------------------------------------

double RoundCorrect(double T, int Dokladnosc) { return roundCorrectAt(T, resolveDecimals(Dokladnosc)); }

// Example: 2.675 with p = 2 is nudged to 2.676, then written as "2.68".
QString CorrectD2S(double A, int Dokladnosc)
{
    const int p = resolveDecimals(Dokladnosc);
    return fixedText(roundCorrectAt(A, p), p);
}

double CorrectD2D(double A, int Dokladnosc)
{
    const int p = resolveDecimals(Dokladnosc);
    // A value that is already the nearest double to a decimal m / 10^p (m
    // whole, below 10^15) is kept as it is: the nudge leaves it, its fixed
    // text is that decimal and reading the text back gives the value again.
    if (p <= 15 && A != 0) {
        const double scale = pow10i(p);
        const double x = A * scale;
        // Example: 12.5 with p = 2 gives x = 1250, which is whole, and 1250 / 100 == 12.5, so 12.5
        // is returned as is. The value 2.675 fails the whole-number test, so it is nudged, written
        // as "2.68" and read back as 2.68.
        if (std::fabs(x) < 1e15 && x == std::trunc(x) && x / scale == A)
            return A;
    }
    char buf[kFixedBufSize];
    const int len = writeFixed(roundCorrectAt(A, p), p, buf);
    double v = 0;
    if (!readDecimal(buf, buf + len, v))
        return 0;
    return v;
}

double CorrectS2D(const QString &A, int Dokladnosc)
{
    if (A.isEmpty() || A == u"null" || A == u"-")
        return 0;
    // A plain decimal ("-12.50": digits with at most one "." between digits)
    // is read as it stands; the cleaning below would leave it unchanged.
    if (A.size() <= 40) {
        char plain[40];
        qsizetype i = 0, digitsBefore = 0, digitsAfter = 0;
        bool dot = false, ok = true;
        // The scan stops at the first rejected character. '-' is allowed only at index 0, and '.'
        // only once and only after a digit. So plain[] is complete only when ok survives the whole
        // text.
        for (; i < A.size() && ok; ++i) {
            const char16_t c = A.at(i).unicode();
            if (c >= u'0' && c <= u'9')
                ++(dot ? digitsAfter : digitsBefore);
            else if (c == u'.' && !dot && digitsBefore > 0)
                dot = true;
            else if (!(c == u'-' && i == 0))
                ok = false;
            plain[i] = char(c);
        }
        // Texts such as "12.", ".5" or "-" miss the fast path and go on to the cleaning below.
        if (ok && digitsBefore > 0 && (!dot || digitsAfter > 0)) {
            double v = 0;
            if (!readDecimal(plain, plain + A.size(), v))
                return 0;
            return CorrectD2D(v, Dokladnosc);
        }
    }
    QString t = trimBlanks(A);
    qsizetype end = t.size();
    // Trailing units are cut off here: in "12,50 zł", the blank, 'z' and 'ł' are not numeric, so
    // only "12,50" remains. Leading text is not cut.
    while (end > 0 && !isNumericChar(t.at(end - 1)))
        --end;
    // Blanks dropped, "," as ".", and the text trimmed; anything outside ASCII
    // cannot be part of a number.
    std::string a;
    a.reserve(static_cast<size_t>(end));
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = t.at(i).unicode();
        if (c == u' ')
            continue;
        // A non-ASCII character left before the cut, such as in "zł 12", makes the whole text read
        // as 0.
        if (c > 0x7F)
            return 0;
        // Every ',' becomes '.'. So "1,299.00" ends up with two marks, readDecimal rejects it, and
        // the result is 0.
        a += c == u',' ? '.' : static_cast<char>(c);
    }
    size_t b = 0, e = a.size();
    // After the spaces are dropped, other control characters and tabs at the ends are trimmed as
    // well.
    while (b < e && static_cast<unsigned char>(a[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(a[e - 1]) <= 0x20)
        --e;
    double v = 0;
    if (!readDecimal(a.substr(b, e - b), v))
        return 0;
    return CorrectD2D(v, Dokladnosc);
}

bool IsPlainDecimal(const QString &A, int lMaxDecimals)
{
    static const QRegularExpression re(QStringLiteral(
        "^\\s*[+-]?(?:\\d{1,3}(?: \\d{3})+|\\d+)(?:[.,](\\d+))?(?:\\s*\\p{L}+\\.?)?\\s*$"));
    const QRegularExpressionMatch m = re.match(A);
    if (!m.hasMatch())
        return false;
    // A negative lMaxDecimals puts no limit on the decimals, so only the shape of the text is
    // checked.
    if (lMaxDecimals < 0)
        return true;
    // Trailing zeros add nothing: "2.0000" has no decimal a device cannot take.
    QStringView decimals = m.capturedView(1);
    // Example: "2.5000" with lMaxDecimals 1 is chopped to "5", which passes.
    while (decimals.endsWith(u'0'))
        decimals.chop(1);
    return decimals.size() <= lMaxDecimals;
}

double LineValue(double lPrice, double lQuantity)
{
    // Each factor is rounded to whole grosze or thousandths first, so a stored 1.99 that sits
    // slightly off still counts as 199 grosze.
    const long double grosze = std::llround(static_cast<long double>(lPrice) * 100.0L);
    const long double thousandths = std::llround(static_cast<long double>(lQuantity) * 1000.0L);
    // grosze x thousandths is the value in units of 10^-5; half a grosz is 500 of them.
    const long double units = grosze * thousandths;
    // Negative values are rounded on their magnitude and the sign is restored afterwards. For 0.01
    // x 0.5, the units are 500, and (500 + 500) / 1000 = 1 gives 0.01. The negative mirror gives
    // -0.01.
    const long double whole = units >= 0 ? std::floor((units + 500.0L) / 1000.0L) : -std::floor((-units + 500.0L) / 1000.0L);
    return static_cast<double>(whole / 100.0L);
}

QString CorrectS2S(const QString &A, int Dokladnosc) { return CorrectD2S(CorrectS2D(A, Dokladnosc), Dokladnosc); }

QString CorrectDS2S(const QString &S, int Dokladnosc)
{
    const int p = resolveCurrencyDecimals(Dokladnosc);
    // Empty or "null" input reads as "0" and is written as "0.00" at two decimals.
    QString t = (S.isEmpty() || S == u"null") ? QStringLiteral("0") : S;
    t.remove(u' ');
    t.replace(u',', u'.');
    qsizetype b = 0, e = t.size();
    // Non-numeric characters are trimmed from both ends, so a currency word before or after the
    // number is dropped. Characters between numeric ones are left for readDecimal to judge.
    while (b < e && !isNumericChar(t.at(b)))
        ++b;
    while (e > b && !isNumericChar(t.at(e - 1)))
        --e;
    // What is left holds numeric characters only, hence plain ASCII.
    double v = 0;
    if (!readDecimal(t.mid(b, e - b).toStdString(), v))
        return QStringLiteral("0.00");
    // The value is nudged and written directly, without the exact-decimal shortcut of CorrectD2D.
    return fixedText(roundCorrectAt(v, p), p);
}

QString CorrectDDS2S(const QString &S, int Dokladnosc) { return CleanInt(CorrectDS2S(S, Dokladnosc)); }

QString CleanInt(const QString &S1)
{
    QString s = S1;
    s.replace(u',', u'.');
    // Zeros are stripped only when a mark exists after the first character, so "100" keeps its
    // zeros.
    if (s.indexOf(u'.') >= 1) {
        qsizetype e = s.size();
        // Trailing zeros and blanks are dropped together, then a bare mark is removed: "12.00"
        // becomes "12." and then "12".
        while (e > 0 && (s.at(e - 1) == u'0' || s.at(e - 1) == u' '))
            --e;
        s.truncate(e);
        if (s.endsWith(u'.'))
            s.chop(1);
    }
    if (s.isEmpty())
        return QStringLiteral("0");
    return s;
}

QString CleanDDInt(double S1) { return CleanInt(CorrectD2S(S1, 4)); }

QString CorrectIS2S(const QString &A)
{
    QString t = A;
    t.remove(u' ');
    if (t.isEmpty() || t == u"null")
        return QStringLiteral("0");
    long long v = 0;
    if (!detail::readWhole(t, v, INT64_MIN, INT64_MAX))
        return QStringLiteral("0");
    return QString::number(v);
}

int S2I(const QString &S, int Def)
{
    QString t = trimBlanks(S);
    // Only the first word is read, so "12 pcs" reads as 12.
    const qsizetype blank = t.indexOf(u' ');
    if (blank >= 0)
        t.truncate(blank);
    int v = 0;
    return detail::readInt(t, v) ? v : Def;
}

QString S2Currency(const QString &A, int Dokladnosc, const QString &lC1, const QString &lC2)
{
    // The text is read at resolveDecimals precision but written at the currency precision. For
    // example, A = "12.5" with Dokladnosc -100 is read as 13 and written as "13,00".
    return lC2 + currencyText(CorrectS2D(A, Dokladnosc), resolveCurrencyDecimals(Dokladnosc)) + lC1;
}

QString D2Currency(double A, int Dokladnosc, const QString &lC1, const QString &lC2)
{
    const int p = resolveCurrencyDecimals(Dokladnosc);
    return lC2 + currencyText(roundCorrectAt(A, p), p) + lC1;
}

QString StrFormat(const QString &S, const QString &T)
{
    const QString kind = T.toLower();
    // Dokladnosc 0 resolves to two decimals here.
    if (kind == u"currency")
        return S2Currency(S, 0, QString(), QString());
    // A 26-character text splits as 2 + 6 x 4 characters, and a blank goes before each group of
    // four.
    if (kind == u"iban" && S.size() == 26) {
        QString out = S.left(2);
        for (int i = 2; i < 26; i += 4)
            out += u' ' + S.mid(i, 4);
        return out;
    }
    return S;
}

bool TestDDValue(double D1, double D2, const QString &S, unsigned char)
{
    // Both values are scaled to ten-thousandths and rounded before comparing, so 0.1 + 0.2 and 0.3
    // compare as equal.
    const double a = std::nearbyint(D1 * 10000.0);
    const double b = std::nearbyint(D2 * 10000.0);
    if (S == u">=")
        return a >= b;
    if (S == u"<=")
        return a <= b;
    if (S == u"=")
        return a == b;
    if (S == u"<")
        return a < b;
    if (S == u">")
        return a > b;
    if (S == u"<>")
        return a != b;
    return false;
}

QString IntToStrFill(std::int64_t L, int F, const QString &C)
{
    QString s = QString::number(static_cast<qlonglong>(L));
    if (C.isEmpty())
        return s;
    F = std::min(F, kMaxFillWidth);
    // C is prepended whole, so a C longer than one character can overshoot F: (7, 4, "ab") gives
    // "abab7".
    while (s.size() < F)
        s.prepend(C);
    return s;
}

int Random(int lMin, int lMax)
{
    if (lMax <= 0)
        return lMin;
    // bounded() returns a value in [0, lMax). The sum is formed in 64 bits.
    const qint64 r = qint64(lMin) + QRandomGenerator::global()->bounded(static_cast<quint32>(lMax));
    return static_cast<int>(r);
}

float MinS(float A, float B) { return A < B ? A : B; }
int MinL(int A, int B) { return A < B ? A : B; }
double MinD(double A, double B) { return A < B ? A : B; }

QString BigInt(const QString &cmd, const QString &S1, const QString &S2)
{
    // Both texts are left-padded with '0' to the same length, so for digit texts a plain string
    // comparison orders them by value.
    const qsizetype len = std::max(S1.size(), S2.size());
    const QString a = S1.rightJustified(len, u'0');
    const QString b = S2.rightJustified(len, u'0');
    const QString c = cmd.toLower();
    if (c == u"add") {
        // The sum is one place longer than the inputs to hold a final carry. For example, "999" +
        // "1" is padded to "001" and gives "1000".
        QString sum(len + 1, u'0');
        int carry = 0;
        for (qsizetype i = len - 1; i >= 0; --i) {
            const int da = a.at(i).unicode() - u'0';
            const int db = b.at(i).unicode() - u'0';
            // Any non-digit character, including a sign, makes "add" return an empty text.
            if (da < 0 || da > 9 || db < 0 || db > 9)
                return QString();
            const int d = da + db + carry;
            sum[i + 1] = QChar(u'0' + d % 10);
            carry = d / 10;
        }
        sum[0] = QChar(u'0' + carry);
        qsizetype lead = 0;
        // Leading zeros are stripped, but one digit always stays, so "0" + "0" gives "0".
        while (lead + 1 < sum.size() && sum.at(lead) == u'0')
            ++lead;
        return sum.mid(lead);
    }
    const int cmp = QString::compare(a, b, Qt::CaseSensitive);
    bool r;
    if (c == u"=")
        r = cmp == 0;
    else if (c == u"!=" || c == u"<>")
        r = cmp != 0;
    else if (c == u"<")
        r = cmp < 0;
    else if (c == u"<=")
        r = cmp <= 0;
    else if (c == u">")
        r = cmp > 0;
    else if (c == u">=")
        r = cmp >= 0;
    else
        return QString();
    return r ? QStringLiteral("1") : QStringLiteral("0");
}

QString BoolToStr(bool A) { return A ? QStringLiteral("1") : QStringLiteral("0"); }

QString SizeToStr(std::int64_t K)
{
    constexpr double kKB = 1024.0, kMB = kKB * 1024.0, kGB = kMB * 1024.0;
    // Sizes below 1024 are exact byte counts. Larger ones get two decimals: 1536 gives "1.50 KB".
    if (K < 1024)
        return QString::number(static_cast<qlonglong>(K)) + QStringLiteral(" B");
    const double k = static_cast<double>(K);
    if (k < kMB)
        return QString::asprintf("%.2f KB", k / kKB);
    if (k < kGB)
        return QString::asprintf("%.2f MB", k / kMB);
    return QString::asprintf("%.2f GB", k / kGB);
}

// ---- splitting and replacing ----------------------------------------------

void ExplodeStr(QStringList &T, const QString &S, const QString &SP, bool AddEmpty)
{
    T.clear();
    if (S.isEmpty())
        return;
    if (SP.isEmpty()) {
        T.append(S);
        return;
    }
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = S.indexOf(SP, from);
        if (at < 0)
            break;
        // Example: "a;;b;" split at ";" gives "a", "b", and with AddEmpty also the "" between the
        // two separators. The trailing empty part is never added.
        if (at > from || AddEmpty)
            T.append(S.mid(from, at - from));
        from = at + SP.size();
    }
    if (from < S.size())
        T.append(S.mid(from));
}

void ExplodeStr1(QStringList &T, const QString &S, const QString &SP, bool AddEmpty) { ExplodeStr(T, S, SP, AddEmpty); }

QStringList ExplodeStr(const QString &S, const QString &SP, bool AddEmpty)
{
    QStringList t;
    ExplodeStr(t, S, SP, AddEmpty);
    return t;
}

void ExplodeStr(QStringList &T1, QStringList &T2, const QString &S, const QString &SP1,
                const QString &SP2, bool LowerKey, bool ParamCudz, bool TrimParamCudz)
{
    QString rest = S;
    QString sep1 = SP1;
    // CR LF is converted before single CR and LF so that it counts as one break. Every break
    // becomes the single mark character, which then serves as the separator.
    if (sep1 == u"#NL#") {
        const QChar mark(0x02D9);
        rest.replace(QStringLiteral("\r\n"), QString(mark));
        rest.replace(u'\r', mark);
        rest.replace(u'\n', mark);
        sep1 = QString(mark);
    }
    // Empty items are skipped. An item without SP2 becomes a key with an empty value. An item that
    // has SP2 but an empty key before it is dropped entirely.
    auto addItem = [&](const QString &item) {
        if (item.isEmpty())
            return;
        QString key, value;
        const qsizetype at = findSeparator(item, SP2, ParamCudz);
        if (at < 0) {
            key = item;
        } else {
            key = item.left(at);
            value = item.mid(at + SP2.size());
            if (key.isEmpty())
                return;
        }
        if (LowerKey)
            key = key.toLower();
        if (ParamCudz && TrimParamCudz) {
            // Quotes are trimmed after any lower-casing. Because of ParamCudz, a separator inside
            // the quotes did not split the item.
            key = TrimQuotes(key);
            value = TrimQuotes(value);
        }
        T1.append(key);
        T2.append(value);
    };
    // An empty separator never matches, so the whole text is one item.
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = findSeparator(rest, sep1, ParamCudz, from);
        if (at < 0)
            break;
        addItem(rest.mid(from, at - from));
        from = at + sep1.size();
    }
    // The text after the last separator is always offered as a final item, and addItem drops it
    // when empty.
    addItem(rest.mid(from));
}

void ExplodeStrExt(QStringList &T, const QString &S, const QString &SP, bool AddEmpty,
                   const QString &Quote, bool TrimQuote)
{
    T.clear();
    bool anySep = false;
    QString sepChars;
    if (SP == u"@all@") {
        anySep = true;
        sepChars = QStringLiteral(",;");
    } else if (SP == u"@all+space@") {
        anySep = true;
        sepChars = QStringLiteral(",; ");
    }
    const bool literal = !anySep;
    const bool anyQuote = Quote == u"@all@";
    // Only the first character of Quote is used as the quote character.
    const QChar quoteChar = (!anyQuote && !Quote.isEmpty()) ? Quote.at(0) : QChar();
    const bool quoting = anyQuote || !Quote.isEmpty();

    auto addPart = [&](QString part) {
        if (part.isEmpty()) {
            if (AddEmpty)
                T.append(part);
            return;
        }
        if (TrimQuote && part.size() >= 1) {
            const QChar first = part.front();
            const bool opens = anyQuote ? isQuoteChar(first) : (quoting && first == quoteChar);
            // Matching quotes at both ends are stripped. A part that is a single quote character
            // becomes empty.
            if (opens && part.back() == first)
                part = part.size() >= 2 ? part.mid(1, part.size() - 2) : QString();
            part = trimBlanks(part);
        }
        // As in CSV, a doubled quote character inside a field stands for one quote: "a""b" becomes
        // a"b after the quotes are stripped.
        if (literal && !anyQuote && quoting) {
            const QString one(quoteChar);
            part.replace(one + one, one);
        }
        // A part emptied by trimming is still added when AddEmpty is set.
        if (!part.isEmpty() || AddEmpty)
            T.append(part);
    };

    // A literal empty separator would match everywhere: the text is one field.
    if (literal && SP.isEmpty()) {
        if (!S.isEmpty())
            addPart(trimBlanks(S));
        return;
    }
    QString s = S;
    if (!s.isEmpty()) {
        if (literal) {
            // A separator is appended so that the loop closes the last field. A text that already
            // ends with a separator therefore gets no empty last field.
            if (!s.endsWith(SP))
                s += SP;
        } else if (!sepChars.contains(s.back())) {
            s += u';';
        }
    }

    // Fields end only at separators outside quotes, so text after an unclosed quote reaches the
    // end of the loop with the quote still open.
    qsizetype start = 0; // the rest of s begins here
    qsizetype i = 0;
    QChar open;
    bool inQuote = false;
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (quoting) {
            if (anyQuote) {
                if (inQuote) {
                    if (c == open)
                        inQuote = false;
                    ++i;
                    continue;
                }
                if (isQuoteChar(c)) {
                    inQuote = true;
                    open = c;
                    ++i;
                    continue;
                }
            } else if (c == quoteChar) {
                // With a single quote character the state simply toggles, so a doubled quote
                // inside a field closes and reopens the quote.
                inQuote = !inQuote;
                ++i;
                continue;
            } else if (inQuote) {
                ++i;
                continue;
            }
        }
        qsizetype sepLen = 0;
        if (literal) {
            if (QStringView(s).sliced(i).startsWith(SP))
                sepLen = SP.size();
        } else if (sepChars.contains(c)) {
            sepLen = 1;
        }
        if (sepLen == 0) {
            ++i;
            continue;
        }
        addPart(trimBlanks(s.mid(start, i - start)));
        start = i + sepLen;
        if (!literal) {
            // In the any-separator modes, blanks after a separator are skipped. With
            // "@all+space@", "a , b" gives "a", "b", plus an empty middle field when AddEmpty is
            // set.
            while (start < s.size() && s.at(start).unicode() <= 0x20)
                ++start;
            qsizetype e = s.size();
            while (e > start && s.at(e - 1).unicode() <= 0x20)
                --e;
            s.truncate(e);
        }
        i = start;
    }
    // With "@all+space@" a trailing blank closes the text but is trimmed away
    // with the rest; the last field is still a field.
    if (!inQuote && start < s.size())
        addPart(trimBlanks(s.mid(start)));
}

QString ExtractFromStringExt(const QString &S, int Index, const QString &Sep, const QString &Def)
{
    // Empty parts are kept so that indexes count them, but a trailing empty part is never
    // produced. So "a;;c" at index 1 gives Def.
    const QStringList parts = ExplodeStr(S, Sep, true);
    if (Index < 0 || Index >= parts.size() || parts.at(Index).isEmpty())
        return Def;
    return parts.at(Index);
}

QString ExtractFromString(const QString &S, int Index, const QString &Sep)
{
    return ExtractFromStringExt(S, Index, Sep, QString());
}

QString FindValueInL(const QString &lName, const QStringList &L, const QString &lDefault)
{
    for (const QString &line : L) {
        const qsizetype eq = line.indexOf(u'=');
        // Lines without '=' or starting with '=' are skipped.
        if (eq < 1)
            continue;
        // The key is lower-cased but lName is not, so only a lower-case lName can match a key that
        // contains letters.
        if (trimBlanks(line.left(eq).toLower()) == lName)
            return trimBlanks(line.mid(eq + 1));
    }
    return lDefault;
}

QString FindValueInLL(const QString &lName, const QStringList *L1, const QStringList *L2,
                      const QString &lDefault)
{
    if (!L1 || !L2)
        return lDefault;
    for (qsizetype i = 0; i < L1->size(); ++i) {
        if (L1->at(i).compare(lName, Qt::CaseInsensitive) == 0)
            return i < L2->size() ? L2->at(i) : lDefault;
    }
    return lDefault;
}

QString ReplaceString1(const QString &S, const QString &fromS, const QString &toS)
{
    // An empty fromS returns S unchanged, since there is nothing to replace.
    if (fromS.isEmpty())
        return S;
    QString r = S;
    r.replace(fromS, toS, Qt::CaseInsensitive);
    return r;
}

QString ReplaceString(const QString &S, const QString &fromS, const QString &toS)
{
    if (fromS.isEmpty())
        return S;
    // A replacement that contains what it replaces would never settle: one pass.
    if (toS.contains(fromS, Qt::CaseInsensitive))
        return ReplaceString1(S, fromS, toS);
    // Bounded in any case, so that no text can keep a caller busy forever.
    constexpr int kMaxPasses = 10000;
    QString r = S;
    // Each pass can expose a new match. For "aaab" with "ab" replaced by "b", the passes give
    // "aab", then "ab", then "b".
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        if (!r.contains(fromS, Qt::CaseInsensitive))
            break;
        r.replace(fromS, toS, Qt::CaseInsensitive);
    }
    return r;
}

QString TrimQuotes(const QString &S)
{
    // A text that is a lone quote character stays unchanged, since at least two characters are
    // needed.
    if (S.size() >= 2 && isQuoteChar(S.front()) && S.back() == S.front())
        return S.mid(1, S.size() - 2);
    return S;
}

QString NL2BR(const QString &S)
{
    QString r = S;
    // CR LF goes first, so that it turns into one "<br />" rather than two.
    r.replace(QStringLiteral("\r\n"), QStringLiteral("<br />"));
    r.replace(u'\n', QStringLiteral("<br />"));
    r.replace(u'\r', QStringLiteral("<br />"));
    return r;
}

QString StringToItem(const QString &S)
{
    QString r = S;
    r.replace(u'\r', QStringLiteral("#13"));
    r.replace(u'\n', QStringLiteral("#10"));
    return r;
}

QString ItemToString(const QString &S)
{
    QString r = S;
    // A literal "#13" or "#10" in the original text also comes back as CR or LF.
    r.replace(QStringLiteral("#13"), QStringLiteral("\r"), Qt::CaseInsensitive);
    r.replace(QStringLiteral("#10"), QStringLiteral("\n"), Qt::CaseInsensitive);
    return r;
}

namespace {
// Both slash kinds count, and -1 results when neither is present.
qsizetype lastSlash(const QString &S) { return std::max(S.lastIndexOf(u'/'), S.lastIndexOf(u'\\')); }
} // namespace

QString URLExtractFileName(const QString &S)
{
    const qsizetype at = lastSlash(S);
    return at < 0 ? S : S.mid(at + 1);
}

QString URLExtractFilePath(const QString &S)
{
    const qsizetype at = lastSlash(S);
    return at < 0 ? QString() : S.left(at + 1);
}

QString URLExtractFileExt(const QString &S)
{
    QString s = S;
    // The query is cut before the file name is taken, so "a/b.txt?x=1.2" gives ".txt".
    const qsizetype q = s.indexOf(u'?');
    if (q >= 0)
        s.truncate(q);
    const QString name = URLExtractFileName(s);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

QString ExtractFileNameNoExt(const QString &S)
{
    const QString name = URLExtractFileName(S);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Only the last extension is removed: "archive.tar.gz" gives "archive.tar", and ".profile"
    // gives an empty text.
    return dot < 0 ? name : name.left(dot);
}

} // namespace vkp
