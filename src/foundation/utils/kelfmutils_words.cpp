/*
 * Spells whole numbers and money amounts in Polish and English words. A number is split into
 * groups of three digits, lowest first, in a seven-slot array that holds any 64-bit magnitude.
 * Each group is spelled by plGroup or enGroup and followed by its scale word, highest group first.
 * MSL picks the Polish plural form both for scale words and for counted currency units.
 * waluta_slownie looks up a Currency by name to get the nouns and grammatical genders for the
 * whole and minor parts.
 */
#include "foundation/utils/kelfmutils_words.h"

#include "foundation/utils/kelfmutils.h"

#include <QStringList>

#include <cmath>

namespace vkp {

namespace {

// Gender of the counted noun; in plGroup it changes only the units word.
enum class Gender { Masculine, Feminine, Neuter };

const char *const kPlUnits[] = {"",      "jeden",  "dwa",     "trzy",  "cztery",
                                "pięć",  "sześć",  "siedem",  "osiem", "dziewięć"};
const char *const kPlTeens[] = {"dziesięć",    "jedenaście",   "dwanaście",     "trzynaście",  "czternaście",
                                "piętnaście",  "szesnaście",   "siedemnaście",  "osiemnaście", "dziewiętnaście"};
const char *const kPlTens[] = {"",              "",              "dwadzieścia", "trzydzieści",
                               "czterdzieści",  "pięćdziesiąt", "sześćdziesiąt", "siedemdziesiąt",
                               "osiemdziesiąt", "dziewięćdziesiąt"};
const char *const kPlHundreds[] = {"",         "sto",       "dwieście", "trzysta",  "czterysta",
                                   "pięćset",  "sześćset",  "siedemset", "osiemset", "dziewięćset"};
// Scale words by power of a thousand: singular, 2-4 form, other form.
const char *const kPlScales[][3] = {{"", "", ""},
                                    {"tysiąc", "tysiące", "tysięcy"},
                                    {"milion", "miliony", "milionów"},
                                    {"miliard", "miliardy", "miliardów"},
                                    {"bilion", "biliony", "bilionów"},
                                    {"biliard", "biliardy", "biliardów"},
                                    {"trylion", "tryliony", "trylionów"}};

// Covers 0..19, so enGroup indexes teens directly and kEnOnes[n / 100] names the hundreds digit.
const char *const kEnOnes[] = {"",        "one",     "two",       "three",    "four",
                               "five",    "six",     "seven",     "eight",    "nine",
                               "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                               "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
const char *const kEnTens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
const char *const kEnScales[] = {"", "thousand", "million", "billion", "trillion", "quadrillion", "quintillion"};

// Decodes the UTF-8 literals of the tables above, which hold Polish letters.
QString u8(const char *s) { return QString::fromUtf8(s); }

// |L| without overflow for the smallest 64-bit value.
std::uint64_t magnitude(std::int64_t L) { return L < 0 ? 0 - std::uint64_t(L) : std::uint64_t(L); }

// One to three digits in Polish words; units of the last group follow the
// gender of the counted noun ("jedna", "dwie" for feminine, "jedno" neuter).
QString plGroup(unsigned n, Gender g)
{
    QStringList w;
    if (n / 100)
        w << u8(kPlHundreds[n / 100]);
    const unsigned rest = n % 100;
    // 10..19 take a single teen word with no separate unit, e.g. 115 -> "sto piętnaście".
    if (rest >= 10 && rest < 20) {
        w << u8(kPlTeens[rest - 10]);
    } else {
        if (rest / 10)
            w << u8(kPlTens[rest / 10]);
        const unsigned u = rest % 10;
        // "jedna"/"jedno" apply only when the whole group is 1, so 21 stays "dwadzieścia jeden" in
        // every gender; "dwie" applies to any unit 2, e.g. 22 feminine -> "dwadzieścia dwie".
        if (u == 1 && n == 1 && g == Gender::Feminine)
            w << QStringLiteral("jedna");
        else if (u == 1 && n == 1 && g == Gender::Neuter)
            w << QStringLiteral("jedno");
        else if (u == 2 && g == Gender::Feminine)
            w << QStringLiteral("dwie");
        else if (u)
            w << u8(kPlUnits[u]);
    }
    // A group of 0 gives an empty list and so an empty string, which is what pl_trimpl returns for
    // 0.
    return w.join(u' ');
}

// The gender applies only to the lowest group; every higher group counts a masculine scale word.
QString plWords(std::uint64_t n, Gender g)
{
    if (n == 0)
        return QStringLiteral("zero");
    QStringList parts;
    unsigned groups[7] = {};
    // Lowest group first: 1 234 567 gives {567, 234, 1}; seven slots reach 1000^6, enough for the
    // largest 64-bit value.
    for (int i = 0; n; ++i, n /= 1000)
        groups[i] = unsigned(n % 1000);
    for (int i = 6; i >= 0; --i) {
        const unsigned v = groups[i];
        // Zero groups are skipped, so 1 000 005 reads "milion pięć" with no word for the empty
        // thousands.
        if (!v)
            continue;
        if (i == 0) {
            parts << plGroup(v, g);
        } else if (v == 1) {
            parts << u8(kPlScales[i][0]);
        } else {
            parts << plGroup(v, Gender::Masculine)
                  << MSL(v, u8(kPlScales[i][0]), u8(kPlScales[i][1]), u8(kPlScales[i][2]));
        }
    }
    return parts.join(u' ');
}

// One group 0..999 in English: 105 -> "one hundred five" (no "and"), 40 -> "forty", 42 ->
// "forty-two", 0 -> empty.
QString enGroup(unsigned n)
{
    QStringList w;
    if (n / 100)
        w << QString::fromLatin1(kEnOnes[n / 100]) << QStringLiteral("hundred");
    const unsigned rest = n % 100;
    if (rest >= 20)
        w << (rest % 10 ? QStringLiteral("%1-%2").arg(QLatin1String(kEnTens[rest / 10]), QLatin1String(kEnOnes[rest % 10]))
                        : QString::fromLatin1(kEnTens[rest / 10]));
    else if (rest)
        w << QString::fromLatin1(kEnOnes[rest]);
    return w.join(u' ');
}

// names are the lower-case keys findCurrency matches, ended by nullptr; major and minor hold the
// three Polish forms in MSL's order (one, 2-4, other), each with the gender its count words take.
struct Currency {
    const char *names[8]; // code and Polish names that select it (lower case)
    const char *major[3];
    Gender majorGender;
    const char *minor[3];
    Gender minorGender;
};

const Currency kCurrencies[] = {
    {{"pln", "zł", "zl", "złoty", "złote", "złotych", "zloty", nullptr},
     {"złoty", "złote", "złotych"}, Gender::Masculine, {"grosz", "grosze", "groszy"}, Gender::Masculine},
    {{"eur", "euro", "€", nullptr}, {"euro", "euro", "euro"}, Gender::Neuter, {"cent", "centy", "centów"}, Gender::Masculine},
    {{"usd", "dolar", "dolary", "dolarów", "$", nullptr},
     {"dolar", "dolary", "dolarów"}, Gender::Masculine, {"cent", "centy", "centów"}, Gender::Masculine},
    {{"gbp", "funt", "funty", "funtów", "£", nullptr},
     {"funt", "funty", "funtów"}, Gender::Masculine, {"pens", "pensy", "pensów"}, Gender::Masculine},
    {{"chf", "frank", "franki", "franków", nullptr},
     {"frank", "franki", "franków"}, Gender::Masculine, {"centym", "centymy", "centymów"}, Gender::Masculine},
    {{"rub", "rubel", "ruble", "rubli", "rubl", nullptr},
     {"rubel", "ruble", "rubli"}, Gender::Masculine, {"kopiejka", "kopiejki", "kopiejek"}, Gender::Feminine},
    {{"nok", "dkk", "sek", "korona", "korony", "koron", nullptr},
     {"korona", "korony", "koron"}, Gender::Feminine, {"øre", "øre", "øre"}, Gender::Neuter},
};

// An empty name selects the first entry (PLN); no match gives nullptr, which waluta_slownie
// handles by writing the given text.
const Currency *findCurrency(const QString &name)
{
    const QString key = name.trimmed().toLower();
    if (key.isEmpty())
        return &kCurrencies[0];
    for (const Currency &c : kCurrencies)
        for (const char *const *n = c.names; *n; ++n)
            if (key == u8(*n))
                return &c;
    return nullptr;
}

// Count words plus the matching noun form, e.g. 5 with the grosz forms -> "pięć groszy"; 0 gives
// "zero" and the third form.
QString counted(std::uint64_t n, const char *const forms[3], Gender g)
{
    return plWords(n, g) + u' ' + MSL(std::int64_t(n), u8(forms[0]), u8(forms[1]), u8(forms[2]));
}

} // namespace

// 1 is the only value taking a, so 21 and 101 take b, while 22 and 102 take c; 12-14 and 112 take
// b.
QString MSL(std::int64_t l, const QString &a, const QString &c, const QString &b)
{
    const std::uint64_t n = magnitude(l);
    if (n == 1)
        return a;
    const unsigned last = unsigned(n % 10), lastTwo = unsigned(n % 100);
    if (last >= 2 && last <= 4 && !(lastTwo >= 12 && lastTwo <= 14))
        return c;
    return b;
}

// Masculine throughout; the sign becomes a word, and magnitude keeps the smallest 64-bit value
// spelled as 2^63.
QString pl_slownie(std::int64_t L)
{
    const QString w = plWords(magnitude(L), Gender::Masculine);
    return L < 0 ? QStringLiteral("minus ") + w : w;
}

// Same grouping as plWords, but a group of 1 is spelled before its scale too: 1 200 -> "one
// thousand two hundred".
QString en_slownie(std::int64_t L)
{
    std::uint64_t n = magnitude(L);
    if (n == 0)
        return QStringLiteral("zero");
    QStringList parts;
    unsigned groups[7] = {};
    for (int i = 0; n; ++i, n /= 1000)
        groups[i] = unsigned(n % 1000);
    for (int i = 6; i >= 0; --i)
        if (groups[i]) {
            parts << enGroup(groups[i]);
            if (i)
                parts << QString::fromLatin1(kEnScales[i]);
        }
    const QString w = parts.join(u' ');
    return L < 0 ? QStringLiteral("minus ") + w : w;
}

QString pl_trimpl(std::int64_t L) { return plGroup(unsigned(magnitude(L) % 1000), Gender::Masculine); }

// The minor part is written in words.
QString waluta_slownie(double lKwota, const QString &lWaluta) { return waluta_slownie(lKwota, lWaluta, false); }

QString waluta_slownie(double lKwota, const QString &lWaluta, bool lGroszeCyfrowo)
{
    // NaN, infinities and amounts of 9.2e18 or more become 0, keeping the conversion to an
    // unsigned 64-bit whole part in range.
    if (!std::isfinite(lKwota) || std::fabs(lKwota) >= 9.2e18)
        lKwota = 0;
    const bool negative = lKwota < 0;
    const double a = std::fabs(lKwota);
    std::uint64_t whole = 0;
    unsigned minor = 0;
    // Below 10^15 the amount is taken in hundredths and split: 123.45 -> 12345 -> whole 123, minor
    // 45. Larger amounts are truncated and the minor part stays 0.
    if (a < 1e15) {
        const auto cents = std::uint64_t(std::llround(CorrectD2D(a, 2) * 100));
        whole = cents / 100;
        minor = unsigned(cents % 100);
    } else {
        whole = std::uint64_t(a);
    }
    const Currency *c = findCurrency(lWaluta);
    const QString minorDigits = QStringLiteral("%1/100").arg(minor, 2, 10, QLatin1Char('0'));
    QString r;
    if (c) {
        // 123.45 PLN -> "sto dwadzieścia trzy złote czterdzieści pięć groszy"; with lGroszeCyfrowo
        // the minor part becomes "45/100".
        r = counted(whole, c->major, c->majorGender) + u' ' +
            (lGroszeCyfrowo ? minorDigits : counted(minor, c->minor, c->minorGender));
    } else {
        // Unknown currency: masculine words for the whole part, the trimmed text as given, then
        // digits in every case, e.g. "sto XYZ 05/100".
        r = plWords(whole, Gender::Masculine) + u' ' + lWaluta.trimmed() + u' ' + minorDigits;
    }
    // "minus" is added only when whole or minor is nonzero after rounding, so an amount rounding
    // to zero never reads as negative.
    return negative && (whole || minor) ? QStringLiteral("minus ") + r : r;
}

} // namespace vkp
