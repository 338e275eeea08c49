/*
 * Checks the number-to-words helpers: choosing among the three Polish plural forms, spelling whole
 * numbers in Polish and English, spelling a single three-digit group, and writing money amounts in
 * words with unit names that depend on the currency. The tests are table-driven, and failures
 * print the number or amount involved.
 */
#include "foundation/utils/kelfmutils_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

// Readable failures: texts printed as UTF-8.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

using namespace vkp;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

struct PluralCase {
    std::int64_t n;
    const char *form;
};

// The expected forms follow this rule: only 1 takes the first form. Numbers ending in 2-4, except
// those ending in 12-14, take the second, for example 22 and 124 but not 12 or 112. All others
// take the third. -2 gives the second form, so the sign does not change the choice.
const PluralCase kPlural[] = {
    {1, "plik"},    {2, "pliki"},   {3, "pliki"},   {4, "pliki"},   {5, "plików"},  {0, "plików"},
    {11, "plików"}, {12, "plików"}, {14, "plików"}, {21, "plików"}, {22, "pliki"},  {101, "plików"},
    {112, "plików"}, {124, "pliki"}, {-2, "pliki"}, {1000001, "plików"},
};

TEST(Words, PolishPlural)
{
    for (const auto &c : kPlural)
        EXPECT_EQ(MSL(c.n, u("plik"), u("pliki"), u("plików")), u(c.form)) << c.n;
}

struct NumberCase {
    std::int64_t n;
    const char *pl;
    const char *en;
};

// Polish drops "jeden" before "tysiąc", "milion" and "miliard", while English keeps "one". English
// joins tens and units with a hyphen and never inserts "and".
const NumberCase kNumbers[] = {
    {0, "zero", "zero"},
    {1, "jeden", "one"},
    {7, "siedem", "seven"},
    {10, "dziesięć", "ten"},
    {11, "jedenaście", "eleven"},
    {15, "piętnaście", "fifteen"},
    {19, "dziewiętnaście", "nineteen"},
    {20, "dwadzieścia", "twenty"},
    {21, "dwadzieścia jeden", "twenty-one"},
    {99, "dziewięćdziesiąt dziewięć", "ninety-nine"},
    {100, "sto", "one hundred"},
    {105, "sto pięć", "one hundred five"},
    {212, "dwieście dwanaście", "two hundred twelve"},
    {999, "dziewięćset dziewięćdziesiąt dziewięć", "nine hundred ninety-nine"},
    {1000, "tysiąc", "one thousand"},
    {1001, "tysiąc jeden", "one thousand one"},
    {2000, "dwa tysiące", "two thousand"},
    {5000, "pięć tysięcy", "five thousand"},
    {12000, "dwanaście tysięcy", "twelve thousand"},
    {22000, "dwadzieścia dwa tysiące", "twenty-two thousand"},
    {101000, "sto jeden tysięcy", "one hundred one thousand"},
    {1234, "tysiąc dwieście trzydzieści cztery", "one thousand two hundred thirty-four"},
    {1000000, "milion", "one million"},
    {2500000, "dwa miliony pięćset tysięcy", "two million five hundred thousand"},
    {5000001, "pięć milionów jeden", "five million one"},
    {1000000000, "miliard", "one billion"},
    {-13, "minus trzynaście", "minus thirteen"},
};

// Besides the table, the test checks both ends of the 64-bit range, whose magnitude at the minimum
// cannot be negated within int64, and expects words rather than a wrapped value.
TEST(Words, WholeNumbers)
{
    for (const auto &c : kNumbers) {
        EXPECT_EQ(pl_slownie(c.n), u(c.pl)) << c.n;
        EXPECT_EQ(en_slownie(c.n), u(c.en)) << c.n;
    }
    // The extremes of 64 bits never overflow.
    EXPECT_TRUE(pl_slownie(std::numeric_limits<std::int64_t>::min()).startsWith(u("minus dziewięć trylionów")));
    EXPECT_TRUE(en_slownie(std::numeric_limits<std::int64_t>::max()).startsWith(u("nine quintillion")));
}

TEST(Words, GroupOfThree)
{
    // Zero gives an empty string, so a group of zeros adds no words to a larger number.
    EXPECT_EQ(pl_trimpl(0), QString());
    EXPECT_EQ(pl_trimpl(345), u("trzysta czterdzieści pięć"));
    // Only the lowest three digits are spelled, so 1345 reads the same as 345.
    EXPECT_EQ(pl_trimpl(1345), u("trzysta czterdzieści pięć"));
}

struct AmountCase {
    double amount;
    const char *currency;
    const char *words;
};

// Currency names ignore case, and an empty name or "zł" means złoty. 2.675 gives 68 grosze, and
// 0.999 rounds to 1.00, carrying into the whole part. A currency with no word forms, such as HUF,
// keeps its code and shows the fraction as NN/100.
const AmountCase kAmounts[] = {
    {0, "PLN", "zero złotych zero groszy"},
    {0.01, "PLN", "zero złotych jeden grosz"},
    {1, "zł", "jeden złoty zero groszy"},
    {2.02, "PLN", "dwa złote dwa grosze"},
    {5.05, "", "pięć złotych pięć groszy"},
    {12.12, "pln", "dwanaście złotych dwanaście groszy"},
    {22.22, "PLN", "dwadzieścia dwa złote dwadzieścia dwa grosze"},
    {123.45, "PLN", "sto dwadzieścia trzy złote czterdzieści pięć groszy"},
    {1000, "PLN", "tysiąc złotych zero groszy"},
    {1000001, "PLN", "milion jeden złotych zero groszy"},
    {2.675, "PLN", "dwa złote sześćdziesiąt osiem groszy"}, // held just below .675, rounded up
    {0.999, "PLN", "jeden złoty zero groszy"},
    {-3.5, "PLN", "minus trzy złote pięćdziesiąt groszy"},
    {1, "EUR", "jedno euro zero centów"},
    {2.01, "euro", "dwa euro jeden cent"},
    {3.03, "USD", "trzy dolary trzy centy"},
    {5, "GBP", "pięć funtów zero pensów"},
    {2.02, "CHF", "dwa franki dwa centymy"},
    {1.02, "RUB", "jeden rubel dwie kopiejki"},
    {1.01, "RUB", "jeden rubel jedna kopiejka"},
    {2, "NOK", "dwie korony zero øre"},
    {21, "SEK", "dwadzieścia jeden koron zero øre"},
    {10.5, "HUF", "dziesięć HUF 50/100"},
};

TEST(Words, AmountsWithCurrency)
{
    for (const auto &c : kAmounts)
        EXPECT_EQ(waluta_slownie(c.amount, u(c.currency)), u(c.words)) << c.amount << " " << c.currency;
    // The third argument writes the fraction as two digits over 100, padding with a zero, as in
    // "00/100".
    EXPECT_EQ(waluta_slownie(123.45, u("PLN"), true), u("sto dwadzieścia trzy złote 45/100"));
    EXPECT_EQ(waluta_slownie(7, u("PLN"), true), u("siedem złotych 00/100"));
    // A NaN amount is spelled as zero in the default currency.
    EXPECT_EQ(waluta_slownie(std::numeric_limits<double>::quiet_NaN()), u("zero złotych zero groszy"));
}

} // namespace
