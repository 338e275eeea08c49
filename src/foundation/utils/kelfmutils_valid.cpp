/*
 * Checks and cleans field values, matches regular expressions, parses and adjusts colours, and
 * measures the distance between two coordinates. RegEXPAutp dispatches on a kind text: checksum
 * checks for NIP, ISBN, IBAN, REGON and PESEL, fixed patterns for e-mail and phone, and otherwise
 * the kind itself as a pattern for RegExpFind. isPhone and isEmail run CleanField first, so
 * separators and line breaks never reach the pattern. TAlphaColor keeps alpha, red, green and blue
 * from the high byte down, while TColor keeps red in the low byte and has no alpha. Invalid
 * numbers, colours and patterns raise Exception rather than returning a result.
 */
#include "foundation/utils/kelfmutils_valid.h"

#include "foundation/utils/exception.h"
#include "foundation/utils/kelfmutils_text.h"
#include "foundation/utils/textprivate.h"

// Must come before pcre2.h so the 16-bit functions are selected; QString's UTF-16 buffer is then
// handed to PCRE2 directly through utf16().
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vkp {

namespace {

// Limits of one search: backtracking steps, nesting depth and heap (KiB).
// Well above what field validation needs, low enough that a catastrophic
// pattern fails within milliseconds.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;
constexpr uint32_t kHeapLimitKiB = 16 * 1024;

// Falls back to the bare code when PCRE2 has no message for it (n not above 0).
QString pcreMessage(int code)
{
    PCRE2_UCHAR buf[256];
    // The buffer size is given in code units, not bytes.
    const int n = pcre2_get_error_message(code, buf, sizeof buf / sizeof buf[0]);
    return n > 0 ? QString(reinterpret_cast<const QChar *>(buf), n) : QString::number(code);
}

[[noreturn]] void conversionError(const QString &S)
{
    throw Exception(QStringLiteral("\"%1\" nie jest poprawną liczbą całkowitą").arg(S));
}

bool isAsciiUpper(QChar c) { return c >= u'A' && c <= u'Z'; }
bool isAsciiLetter(QChar c) { return isAsciiUpper(c) || (c >= u'a' && c <= u'z'); }
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// S with "_", "-" and blanks removed, trimmed.
QString dropSeparators(const QString &S)
{
    QString r;
    r.reserve(S.size());
    for (QChar c : S)
        if (c != u'_' && c != u'-' && c != u' ')
            r += c;
    return detail::trimBlanks(r);
}

// Every character for which test holds turned into a blank.
template <class Test> QString blankOut(QString S, Test test)
{
    for (QChar &c : S)
        if (test(c))
            c = u' ';
    return S;
}

// Whether the first n characters of S are digits and the weighted sum of
// their values by w; false when any of them is not a digit.
bool weightedSum(const QString &S, const int *w, int n, int &sum)
{
    sum = 0;
    // Callers check the length first, because at() requires i to be below the size.
    for (int i = 0; i < n; ++i) {
        if (!isAsciiDigit(S.at(i)))
            return false;
        sum += (S.at(i).unicode() - u'0') * w[i];
    }
    return true;
}

int digitAt(const QString &S, int i) { return S.at(i).unicode() - u'0'; }

bool validNIP(const QString &S, const QString &lCountry)
{
    // Only the exact country "PL" is checked; any other country passes, and so does an empty
    // value.
    if (lCountry != QLatin1String("PL"))
        return true;
    QString s = detail::trimBlanks(S.toUpper());
    if (s.isEmpty())
        return true;
    // A value that starts with neither a digit nor "PL", such as "DE123", counts as a foreign
    // number and passes unchecked.
    if (!isAsciiDigit(s.at(0)) && !s.startsWith(QLatin1String("PL")))
        return true; // a foreign number
    // Upper-case letters such as the "PL" prefix are blanked and then dropped along with the
    // separators; "PL 123-456-32-18" becomes "1234563218", whose weighted sum is 118, and 118 % 11
    // = 8 matches the last digit.
    s = dropSeparators(blankOut(s, isAsciiUpper));
    if (s.isEmpty())
        return true;
    if (s.size() != 10 || !isAsciiDigit(s.at(9)))
        return false;
    static const int w[] = {6, 5, 7, 2, 3, 4, 5, 6, 7};
    int sum = 0;
    // The final % 10 turns a remainder of 10 into a check digit of 0.
    return weightedSum(s, w, 9, sum) && digitAt(s, 9) == sum % 11 % 10;
}

bool validISBN(const QString &S)
{
    const QString s = dropSeparators(S.toUpper());
    if (s.isEmpty())
        return true;
    // Only the 10-character ISBN is accepted; a 13-digit one fails here.
    if (s.size() != 10)
        return false;
    static const int w[] = {10, 9, 8, 7, 6, 5, 4, 3, 2};
    int sum = 0;
    if (!weightedSum(s, w, 9, sum))
        return false;
    // The check digit brings the total to a multiple of 11: "0306406152" gives a sum of 130 and
    // 130 % 11 = 9, so the last digit must be 11 - 9 = 2; a remainder of 1 needs "X" and 0 needs
    // "0".
    const int r = sum % 11;
    const QChar last = s.at(9);
    if (r == 1)
        return last == u'X';
    if (r == 0)
        return last == u'0';
    return isAsciiDigit(last) && digitAt(s, 9) == 11 - r;
}

bool validIBAN(const QString &S)
{
    // Lower-case letters become upper case here; a letter outside A–Z survives and makes the loop
    // below throw instead of returning false.
    QString s = dropSeparators(S).toUpper();
    s = detail::trimBlanks(s);
    if (s.isEmpty())
        return true;
    // 26 characters is a Polish account number without its country code, so "PL" is prepended; any
    // length other than 26 or 28 fails.
    if (s.size() != 26 && s.size() != 28)
        return false;
    if (s.size() == 26)
        s.prepend(QLatin1String("PL"));
    // The country code and check digits move to the end, and the loop then writes every letter as
    // two digits (A = 10 … Z = 35), as the IBAN check requires.
    s = s.mid(4) + s.left(4);
    QString digits;
    for (QChar c : s) {
        if (isAsciiDigit(c))
            digits += c;
        else if (isAsciiUpper(c))
            digits += QString::number(c.unicode() - u'A' + 10);
        else
            conversionError(QString(c));
    }
    // Six digits at a time: c = (c written in decimal, then the next six) mod 97.
    int c = 0;
    // The carried remainder is below 97, so each step parses at most eight digits, which fits in a
    // long long however long the digit string is.
    for (qsizetype i = 0; i < digits.size(); i += 6)
        c = int((QString::number(c) + digits.mid(i, 6)).toLongLong() % 97);
    return c == 1;
}

bool validREGON(const QString &S)
{
    // Only the 9-digit REGON is accepted; the last digit must equal the weighted sum % 11 % 10.
    const QString s = dropSeparators(blankOut(S, isAsciiLetter));
    if (s.isEmpty())
        return true;
    if (s.size() != 9 || !isAsciiDigit(s.at(8)))
        return false;
    static const int w[] = {8, 9, 2, 3, 4, 5, 6, 7};
    int sum = 0;
    return weightedSum(s, w, 8, sum) && digitAt(s, 8) == sum % 11 % 10;
}

bool validPESEL(const QString &S, const QString &lCountry)
{
    if (lCountry != QLatin1String("PL"))
        return true;
    // QChar::isLetter drops any Unicode letter here, whereas validREGON drops ASCII letters only.
    const QString s = dropSeparators(blankOut(S, [](QChar c) { return c.isLetter(); }));
    if (s.isEmpty())
        return true;
    if (s.size() != 11)
        return false;
    static const int w[] = {1, 3, 7, 9, 1, 3, 7, 9, 1, 3, 1};
    int sum = 0;
    // The eleventh weight of 1 folds the check digit into the sum, so a valid number gives a
    // multiple of 10.
    return weightedSum(s, w, 11, sum) && sum % 10 == 0;
}

// RegExpFind does not anchor the pattern, so any part of the text that looks like an address is
// enough.
const QString kEmailExpr = QStringLiteral("[\\w\\d\\-\\.]+@[\\w\\d\\-]+(\\.[\\w\\d\\-]+)+");
// Requires "+" followed by a digit somewhere in the text: "+48123456789" matches, while
// "123456789" fails.
const QString kPhoneExpr = QStringLiteral("(\\+[\\d])+");

// Reduces every double blank to one until none is left.
QString reduceBlanks(QString s)
{
    // The loop is needed because replace does not overlap, so four blanks become two on the first
    // pass.
    while (s.contains(QLatin1String("  ")))
        s.replace(QLatin1String("  "), QLatin1String(" "));
    return s;
}

// A fixed set of fourteen code points below U+0100 that isAlpha and isLetters count as letters
// along with ASCII.
bool isPolishExtra(QChar c)
{
    switch (c.unicode()) {
    case 0xA3: case 0xA5: case 0xAF: case 0xB3: case 0xB9: case 0xBF: case 0xC6:
    case 0xCA: case 0xD1: case 0xD3: case 0xE6: case 0xEA: case 0xF1: case 0xF3:
        return true;
    default:
        return false;
    }
}

template <class Test> bool allOf(const QString &S, Test test)
{
    return !S.isEmpty() && std::all_of(S.begin(), S.end(), test);
}

struct NamedColor {
    const char *name;
    TAlphaColor value;
};

// The standard named colours (sorted by name), with a few names of the
// classic window-system palette.
const NamedColor kColors[] = {
#include "foundation/utils/kelcolornames.inc"
};

// lower_bound needs kColors sorted in QByteArray::compare order; the match is then exact and
// case-sensitive on the Latin-1 bytes.
bool findColor(const QString &name, TAlphaColor &out)
{
    const QByteArray key = name.toLatin1();
    auto it = std::lower_bound(std::begin(kColors), std::end(kColors), key,
                               [](const NamedColor &c, const QByteArray &k) { return k.compare(c.name) > 0; });
    if (it == std::end(kColors) || key != it->name)
        return false;
    out = it->value;
    return true;
}

bool allHex(QStringView s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) {
        return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
}

// Keeps a shifted channel within a byte, so 250 + 10 gives 255 and 5 - 20 gives 0.
std::uint8_t clampByte(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

} // namespace

// The pattern is compiled on every call, and a match anywhere in S counts. A bad pattern, lack of
// memory or a hit on the match, depth or heap limit throws; only a real no-match returns false.
bool RegExpFind(const QString &lPattern, const QString &S)
{
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> re(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(lPattern.utf16()), PCRE2_SIZE(lPattern.size()),
                      PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &err, &errOffset, nullptr),
        &pcre2_code_free);
    if (!re)
        throw Exception(QStringLiteral("Błędne wyrażenie regularne \"%1\" (pozycja %2): %3")
                            .arg(lPattern).arg(errOffset).arg(pcreMessage(err)));
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> ctx(
        pcre2_match_context_create(nullptr), &pcre2_match_context_free);
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(re.get(), nullptr), &pcre2_match_data_free);
    if (!ctx || !md)
        throw Exception(QStringLiteral("Brak pamięci dla wyrażenia regularnego"));
    pcre2_set_match_limit(ctx.get(), kMatchLimit);
    pcre2_set_depth_limit(ctx.get(), kDepthLimit);
    pcre2_set_heap_limit(ctx.get(), kHeapLimitKiB);
    const int rc = pcre2_match(re.get(), reinterpret_cast<PCRE2_SPTR>(S.utf16()), PCRE2_SIZE(S.size()), 0, 0,
                               md.get(), ctx.get());
    if (rc >= 0)
        return true;
    if (rc == PCRE2_ERROR_NOMATCH)
        return false;
    throw Exception(QStringLiteral("Wyrażenie regularne \"%1\" przerwane: %2").arg(lPattern, pcreMessage(rc)));
}

bool RegEXPAutp(const QString &A, const QString &S, const QString &lCountry)
{
    // Kinds are compared in any case. The checksum kinds are handled before the empty check
    // because they accept an empty value themselves.
    const QString kind = A.toUpper();
    if (kind == QLatin1String("#NIP#"))
        return validNIP(S, lCountry);
    if (kind == QLatin1String("#ISBN#"))
        return validISBN(S);
    if (kind == QLatin1String("#IBAN#"))
        return validIBAN(S);
    // REGON is checked only for the country "PL".
    if (kind == QLatin1String("#REGON#"))
        return lCountry != QLatin1String("PL") || validREGON(S);
    if (kind == QLatin1String("#PESEL#"))
        return validPESEL(S, lCountry);
    // An empty value passes the e-mail, phone and free-pattern kinds.
    if (S.isEmpty())
        return true;
    if (kind == QLatin1String("#EMAIL#"))
        return RegExpFind(kEmailExpr, S);
    if (kind == QLatin1String("#PHONE#"))
        return RegExpFind(kPhoneExpr, S);
    return RegExpFind(A, S);
}

bool isPhone(const QString &S)
{
    // Unlike RegEXPAutp, an empty value after cleaning is not a phone number.
    const QString s = CleanField(S, QStringLiteral("phone"));
    return !s.isEmpty() && RegEXPAutp(QStringLiteral("#PHONE#"), s, QStringLiteral("PL"));
}

bool isEmail(const QString &S)
{
    const QString s = CleanField(S, QStringLiteral("email"));
    return !s.isEmpty() && RegEXPAutp(QStringLiteral("#EMAIL#"), s, QStringLiteral("PL"));
}

bool isDigits(const QString &S) { return allOf(S, isAsciiDigit); }

bool isHex(const QString &S)
{
    return allOf(S, [](QChar c) {
        // "#" and "$" are allowed at any position, not only as a prefix; an empty text gives
        // false.
        return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u'#' || c == u'$';
    });
}

bool isAlpha(const QString &S)
{
    return allOf(S, [](QChar c) { return isAsciiLetter(c) || isAsciiDigit(c) || isPolishExtra(c); });
}

bool isLetters(const QString &S)
{
    return allOf(S, [](QChar c) { return isAsciiLetter(c) || isPolishExtra(c); });
}

bool isIdentifier(const QString &S)
{
    // Any Unicode letter is accepted here, unlike CorrectIdentName, which keeps ASCII only.
    return !S.isEmpty() && !isAsciiDigit(S.at(0)) &&
           allOf(S, [](QChar c) { return c.isLetter() || isAsciiDigit(c) || c == u'_'; });
}

QString CleanField(const QString &S, const QString &T)
{
    QString s = detail::trimBlanks(S);
    // CR LF is replaced before the single CR and LF so that it becomes one blank.
    s.replace(QLatin1String("\r\n"), QLatin1String(" "));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s = reduceBlanks(s);
    // An unknown kind returns the text only trimmed and with its blanks reduced.
    const QString kind = T.toLower();
    QString r;
    if (kind == QLatin1String("nip")) {
        for (QChar c : s)
            if (isAsciiLetter(c) || isAsciiDigit(c))
                r += c;
        r = r.toUpper();
    } else if (kind == QLatin1String("iban")) {
        for (QChar c : s)
            if (c != u'-' && c != u' ')
                r += c;
        r = r.toUpper();
    } else if (kind == QLatin1String("phone")) {
        for (QChar c : s)
            if (c != u'-' && c != u' ' && c != u'.' && c != u'(' && c != u')')
                r += c;
        r = r.toUpper();
    } else if (kind == QLatin1String("filename")) {
        // Example: "Raport 1/2.pdf" becomes "Raport_1-2.pdf"; characters outside the allowed set
        // are dropped.
        for (QChar c : UTF2NOPL(s)) {
            if (c == u' ')
                c = u'_';
            else if (c == u'/')
                c = u'-';
            if (isAsciiLetter(c) || isAsciiDigit(c) || QStringView(u"()-.[]_").contains(c))
                r += c;
        }
        // A name made only of dots, such as "..", becomes "_".
        if (!r.isEmpty() && allOf(r, [](QChar c) { return c == u'.'; }))
            r = QStringLiteral("_");
    } else {
        r = s;
    }
    return detail::trimBlanks(r);
}

// ---- colours ------------------------------------------------------------------

TAlphaColor StrToColor(const QString &S)
{
    QString s = S.toLower();
    if (s == QLatin1String("orange") || s == QLatin1String("clorange"))
        s = QStringLiteral("$ffffb900");
    if (s.isEmpty())
        return 0xFF0000FFu;
    const bool marked = s.startsWith(u'#') || s.startsWith(u'$');
    // Eight hexadecimal digits after "#" or "$" are taken as written, alpha first.
    if (marked && s.size() == 9 && allHex(QStringView(s).mid(1)))
        return TAlphaColor(s.mid(1).toUInt(nullptr, 16));
    if (marked && s.size() == 7 && allHex(QStringView(s).mid(1))) {
        const uint32_t v = s.mid(1).toUInt(nullptr, 16); // RRGGBB
        // Six digits after a marker swap red and blue and leave alpha 0: "#102030" gives 0x302010.
        return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
    }
    // Six bare hexadecimal digits get full alpha: "102030" gives 0xFF102030. This step runs before
    // the decimal step, so "123456" is read as hexadecimal.
    if (s.size() == 6 && allHex(s))
        return 0xFF000000u | s.toUInt(nullptr, 16);
    // A whole number: decimal, or hexadecimal after "$" or "0x".
    bool ok = false;
    qint64 v = 0;
    // At most sixteen hexadecimal digits are parsed, and only the low 32 bits are kept:
    // "$1FF000000" gives 0xFF000000.
    if (s.startsWith(u'$') && s.size() > 1 && s.size() <= 17 && allHex(QStringView(s).mid(1)))
        v = qint64(s.mid(1).toULongLong(&ok, 16));
    else if (s.startsWith(QLatin1String("0x")) && s.size() > 2 && s.size() <= 18 && allHex(QStringView(s).mid(2)))
        v = qint64(s.mid(2).toULongLong(&ok, 16));
    else
        v = s.toLongLong(&ok, 10);
    if (ok)
        return TAlphaColor(quint64(v) & 0xFFFFFFFFu);
    // A name is tried as given, then without a "cla" prefix and then without "cl", so "clred" is
    // found as "red".
    TAlphaColor c = 0;
    if (findColor(s, c))
        return c;
    if (s.startsWith(QLatin1String("cla")) && findColor(s.mid(3), c))
        return c;
    if (s.startsWith(QLatin1String("cl")) && findColor(s.mid(2), c))
        return c;
    throw Exception(QStringLiteral("\"%1\" nie jest poprawnym kolorem").arg(S));
}

// The alpha byte is dropped, and the other bytes keep their positions without reordering.
TColor StrToColorOld(const QString &S) { return TColor(StrToColor(S) & 0xFFFFFFu); }

void ColorToRGB(TAlphaColor Color, std::uint8_t &A, std::uint8_t &R, std::uint8_t &G, std::uint8_t &B)
{
    A = std::uint8_t(Color >> 24);
    R = std::uint8_t(Color >> 16);
    G = std::uint8_t(Color >> 8);
    B = std::uint8_t(Color);
}

void ColorToRGB(TColor Color, std::uint8_t &R, std::uint8_t &G, std::uint8_t &B)
{
    // TColor keeps red in the low byte and blue in bits 16–23, the reverse of TAlphaColor.
    const auto c = std::uint32_t(Color);
    R = std::uint8_t(c);
    G = std::uint8_t(c >> 8);
    B = std::uint8_t(c >> 16);
}

TAlphaColor RGBToColor(std::uint8_t A, std::uint8_t R, std::uint8_t G, std::uint8_t B)
{
    return (TAlphaColor(A) << 24) | (TAlphaColor(R) << 16) | (TAlphaColor(G) << 8) | B;
}

TColor RGBToColor(std::uint8_t R, std::uint8_t G, std::uint8_t B)
{
    return TColor(R | (std::uint32_t(G) << 8) | (std::uint32_t(B) << 16));
}

TColor ChangeColor(TColor Kolor, int Skok)
{
    // Negative values are returned unchanged.
    if (Kolor < 0)
        return Kolor;
    std::uint8_t r, g, b;
    ColorToRGB(Kolor, r, g, b);
    // Each channel is shifted by the same step and clamped: a step of -20 turns (10, 100, 250)
    // into (0, 80, 230).
    return RGBToColor(clampByte(r + Skok), clampByte(g + Skok), clampByte(b + Skok));
}

TAlphaColor ChangeAlphaColor(TAlphaColor Kolor, int Skok)
{
    std::uint8_t a, r, g, b;
    ColorToRGB(Kolor, a, r, g, b);
    return RGBToColor(a, clampByte(r + Skok), clampByte(g + Skok), clampByte(b + Skok));
}

TAlphaColor ChangeAlpha(TAlphaColor Kolor, std::uint8_t lAlpha)
{
    return (Kolor & 0x00FFFFFFu) | (TAlphaColor(lAlpha) << 24);
}

QString ColorToRGBColor(TAlphaColor C)
{
    // The low 24 bits as six lower-case hexadecimal digits: 0xFF102030 gives "#102030".
    return QStringLiteral("#%1").arg(C & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
}

double DistanceBetweenTwoPoint(double Lat1, double Long1, double Lat2, double Long2)
{
    // Identical points return 0 at once, without going through acos.
    if (Lat1 == Lat2 && Long1 == Long2)
        return 0;
    const double rad = M_PI / 180.0;
    double c = std::sin(Lat1 * rad) * std::sin(Lat2 * rad) +
               std::cos(Lat1 * rad) * std::cos(Lat2 * rad) * std::cos((Long1 - Long2) * rad);
    c = std::clamp(c, -1.0, 1.0); // rounding can step just past 1 for near points
    // acos gives the central angle in radians, converted here to degrees, then to arc minutes (×
    // 60), then × 1853.159616 per minute; one degree along a meridian gives 111189.58.
    return std::acos(c) / rad * 60.0 * 1853.159616;
}

} // namespace vkp
