/*
 * Checks the amount helpers. CorrectD2S writes a double as fixed text with "." and no grouping.
 * CorrectS2D and its string variants read texts with "," or "." and an optional trailing unit.
 * D2Currency and S2Currency write space-grouped text with ",", and smaller helpers cover whole
 * numbers, comparisons, padding, random numbers, decimal-string arithmetic and byte sizes.
 * RoundCorrect supplies the nudge that makes stored halves round up; one randomized test compares
 * CorrectD2S with printf of the nudged value, and another checks that any text reads to an amount
 * that survives a write and a reread.
 */
#include "foundation/utils/kelfmutils.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cmath>
#include <limits>

using namespace vkp;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One writing row; the rows show dokladnosc 0 and -7 giving two decimals, -100 giving none, and 30
// cut to 18 digits after the point.
struct D2SCase {
    double value;
    int dokladnosc;
    const char *text;
};

// Writing amounts: the nudge for stored values just below a half (2.675 and
// 1.005 are held below it, 2.345 above it), the
// precision argument, and the fixed form without grouping or "-0".
const D2SCase kD2S[] = {
    {2.675, 2, "2.68"},       {2.674, 2, "2.67"},     {2.345, 2, "2.35"},
    {-2.345, 2, "-2.35"},     {-2.675, 2, "-2.67"},   {1.005, 2, "1.01"},
    {-1.005, 2, "-1.00"},     {0.125, 2, "0.13"},     {99.995, 2, "100.00"},
    {5, 0, "5.00"},           {5, -100, "5"},         {7.5, -100, "8"},
    {0.5, -100, "1"},         {2.4996, -100, "2"},    {5, -7, "5.00"},
    {0, 0, "0.00"},           {-0.001, 2, "0.00"},    {1234567.891, 2, "1234567.89"},
    {-1234.5, 2, "-1234.50"}, {123.456, 4, "123.4560"}, {1e20, 2, "100000000000000000000.00"},
    {1.5, 30, "1.500000000000000000"}, {kNaN, 2, "0.00"}, {kInf, 2, "0.00"},
    // Held as 6972800357.03523349761..., whose 18 digits end in ...3350: up.
    {6972800357.0352335, 6, "6972800357.035234"},
    {-kInf, -100, "0"},
};

TEST(Amounts, CorrectD2SWritesRoundedFixedText)
{
    // A result that rounds to zero loses its sign, as -0.001 gives "0.00". -2.675 gives "-2.67"
    // because the nudge is skipped for negative values, while -2.345 is already held just beyond
    // its half.
    for (const auto &c : kD2S)
        EXPECT_EQ(CorrectD2S(c.value, c.dokladnosc), QString::fromUtf8(c.text))
            << c.value << " with " << c.dokladnosc;
}

TEST(Amounts, RoundCorrectNudgesOnlyNonNegativeHalves)
{
    // The nudge is one unit of the next decimal: 0.001 at two places and 0.1 when p is 0. A value
    // not at a half, like 2.674, is returned as it is.
    EXPECT_DOUBLE_EQ(RoundCorrect(2.345, 2), 2.345 + 0.001);
    EXPECT_DOUBLE_EQ(RoundCorrect(2.675, 2), 2.675 + 0.001);
    EXPECT_EQ(RoundCorrect(-2.345, 2), -2.345);
    EXPECT_EQ(RoundCorrect(2.674, 2), 2.674);
    EXPECT_DOUBLE_EQ(RoundCorrect(7.5, -100), 7.6);  // p = 0
    EXPECT_DOUBLE_EQ(RoundCorrect(0.125, 0), 0.126); // 0 means the default of 2
    EXPECT_EQ(RoundCorrect(kNaN, 2), 0);
    EXPECT_EQ(RoundCorrect(1e300, 20), 0); // overflow at 20 decimals
}

struct S2DCase {
    const char *text;
    int dokladnosc;
    double value;
};

// Comma or dot decimals, spaces between groups and a trailing unit are read. A leading unit, mixed
// or repeated separators, inner tabs, doubled signs and exponents past the double range give 0.
// The reading is then rounded with the nudge, so "2,675" becomes 2.68 and "0,0049" becomes 0.
const S2DCase kS2D[] = {
    {"12,50 zł", 2, 12.5}, {"1 234,567", 2, 1234.57}, {"abc", 2, 0},     {"zł 12", 2, 0},
    {"2,675", 2, 2.68},    {"2,345", 2, 2.35},        {"-2,675", 2, -2.67}, {"3", 4, 3},
    {"", 2, 0},            {"null", 2, 0},            {"-", 2, 0},       {"12.50 PLN", 2, 12.5},
    {"PLN 12.50", 2, 0},   {"7,123", 0, 7.12},        {"7,5", -100, 8},  {"1,005", 2, 1.01},
    {"  -5  ", 2, -5},     {"+5", 2, 5},              {".5", 2, 0.5},    {"5.", 2, 5},
    {"1e3", 2, 1000},      {"1.2.3", 2, 0},           {"1,234.56", 2, 0}, {"1e400", 2, 0},
    {"12\t5", 2, 0},       {"--5", 2, 0},             {"0,0049", 2, 0},  {"1,999", 2, 2},
};

TEST(Amounts, CorrectS2DReadsAmountTexts)
{
    for (const auto &c : kS2D)
        EXPECT_EQ(CorrectS2D(QString::fromUtf8(c.text), c.dokladnosc), c.value)
            << '"' << c.text << "\" with " << c.dokladnosc;
    EXPECT_EQ(CorrectS2S(QStringLiteral("2,675 zł"), 2), QStringLiteral("2.68"));
    EXPECT_EQ(CorrectS2S(QStringLiteral("7,5"), -100), QStringLiteral("8"));
}

TEST(Amounts, CorrectDS2SKeepsNumericCoreOrGivesZero)
{
    // Unlike CorrectS2D, CorrectDS2S also skips a leading unit, so "zł 12,5" keeps 12.5, and it
    // writes two decimals for precision 0 or -100; "1.234,56" still gives zero.
    struct Case {
        const char *text;
        int dokladnosc;
        const char *result;
    } cases[] = {
        {"abc", 6, "0.00"},       {"zł 12,5", 6, "12.500000"}, {"1.234,56", 2, "0.00"},
        {"", 2, "0.00"},          {"null", 3, "0.000"},        {"2,675", 0, "2.68"},
        {"-5 zł", -100, "-5.00"}, {"1 000,5", 1, "1000.5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CorrectDS2S(QString::fromUtf8(c.text), c.dokladnosc), QString::fromUtf8(c.result))
            << c.text;
    EXPECT_EQ(CorrectDDS2S(QStringLiteral("12,500"), 3), QStringLiteral("12.5"));
    EXPECT_EQ(CorrectDDS2S(QStringLiteral("x"), 3), QStringLiteral("0"));
}

TEST(Amounts, CleanIntDropsTrailingDecimalZeros)
{
    // CleanInt reads "," as ".", trims outer spaces, and strips zeros after the point and then the
    // point itself. Empty text gives "0", and a missing leading zero, as in ".5", is not added.
    const char *cases[][2] = {
        {"12.500", "12.5"}, {"12.00", "12"}, {"100", "100"}, {".5", ".5"}, {"12,50", "12.5"},
        {"", "0"},          {"0.00", "0"},   {"1.0 ", "1"},  {"-3.10", "-3.1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CleanInt(QString::fromUtf8(c[0])), QString::fromUtf8(c[1])) << c[0];
    EXPECT_EQ(CleanDDInt(2.5), QStringLiteral("2.5"));
    EXPECT_EQ(CleanDDInt(3), QStringLiteral("3"));
    EXPECT_EQ(CleanDDInt(0.1235), QStringLiteral("0.1235"));
}

TEST(Amounts, WholeNumberReaders)
{
    // Inner spaces are dropped and leading zeros lost, while decimals, empty text, "null" and a
    // 20-digit number all give "0".
    EXPECT_EQ(CorrectIS2S(QStringLiteral(" 1 2 ")), QStringLiteral("12"));
    EXPECT_EQ(CorrectIS2S(QStringLiteral("1.5")), QStringLiteral("0"));
    EXPECT_EQ(CorrectIS2S(QString()), QStringLiteral("0"));
    EXPECT_EQ(CorrectIS2S(QStringLiteral("null")), QStringLiteral("0"));
    EXPECT_EQ(CorrectIS2S(QStringLiteral("-007")), QStringLiteral("-7"));
    EXPECT_EQ(CorrectIS2S(QStringLiteral("99999999999999999999")), QStringLiteral("0"));

    // S2I takes a leading whole number and ignores a trailing word. Unreadable, empty and
    // out-of-int-range texts give the default.
    EXPECT_EQ(S2I(QStringLiteral("12 szt"), 0), 12);
    EXPECT_EQ(S2I(QStringLiteral(" 42 "), 0), 42);
    EXPECT_EQ(S2I(QStringLiteral("abc"), -1), -1);
    EXPECT_EQ(S2I(QString(), 5), 5);
    EXPECT_EQ(S2I(QStringLiteral("3000000000"), 1), 1);
    // The minimum is spelled -2147483647 - 1 because the literal 2147483648 does not fit in an
    // int.
    EXPECT_EQ(S2I(QStringLiteral("-2147483648"), 1), -2147483647 - 1);
}

TEST(Amounts, CurrencyTextsAreGroupedWithComma)
{
    // The third argument goes after the amount and the fourth before it, thousands are split by
    // spaces and the decimal mark is ",". Precision 0 means two decimals, so 999.995 is nudged and
    // rounds to "$1 000,00".
    EXPECT_EQ(D2Currency(1234.5, 2, QStringLiteral(" zł"), QString()), QStringLiteral("1 234,50 zł"));
    EXPECT_EQ(D2Currency(-1234.5, 2, QStringLiteral(" zł"), QString()), QStringLiteral("-1 234,50 zł"));
    EXPECT_EQ(D2Currency(1234567.891, 2, QString(), QString()), QStringLiteral("1 234 567,89"));
    EXPECT_EQ(D2Currency(999.995, 0, QString(), QStringLiteral("$")), QStringLiteral("$1 000,00"));
    EXPECT_EQ(D2Currency(12, 3, QString(), QString()), QStringLiteral("12,000"));
    EXPECT_EQ(S2Currency(QStringLiteral("1234,5"), 2, QStringLiteral(" zł"), QString()),
              QStringLiteral("1 234,50 zł"));
    EXPECT_EQ(S2Currency(QStringLiteral("abc"), 2, QString(), QString()), QStringLiteral("0,00"));
    EXPECT_EQ(StrFormat(QStringLiteral("1234.5"), QStringLiteral("Currency")), QStringLiteral("1 234,50"));
    // IBAN splits 26 digits as 2 and then groups of 4; the 10-digit text under "iban" comes back
    // unchanged.
    EXPECT_EQ(StrFormat(QStringLiteral("61109010140000071219812874"), QStringLiteral("IBAN")),
              QStringLiteral("61 1090 1014 0000 0712 1981 2874"));
    EXPECT_EQ(StrFormat(QStringLiteral("6110901014"), QStringLiteral("iban")), QStringLiteral("6110901014"));
    // The shared format stays: amounts are still written with ".".
    EXPECT_EQ(CorrectD2S(1234.5, 2), QStringLiteral("1234.50"));
}

TEST(Amounts, TestDDValueComparesAtFourDecimals)
{
    struct Case {
        double a, b;
        const char *op;
        bool result;
    } cases[] = {
        {1.00001, 1.00004, "=", true}, {1, 2, "=>", false}, {1, 2, "<", true},
        {2, 1, ">=", true},            {1, 1, "<>", false}, {1.0001, 1, ">", true},
        {1, 1.00004, "<=", true},      {1, 2, "", false},
    };
    // Differences below the fourth decimal are ignored, so 1.00001 equals 1.00004 and 1.0001 is
    // greater than 1; an empty operator gives false.
    for (const auto &c : cases)
        EXPECT_EQ(TestDDValue(c.a, c.b, QString::fromUtf8(c.op), 0), c.result) << c.a << c.op << c.b;
}

TEST(Amounts, SmallNumberHelpers)
{
    // The fill text is repeated on the left until the width is met, so "ab" to width 5 gives
    // "abab7". A longer number is kept whole, an empty fill adds nothing, and a huge width stops
    // at 65536 characters.
    EXPECT_EQ(IntToStrFill(7, 3, QStringLiteral("0")), QStringLiteral("007"));
    EXPECT_EQ(IntToStrFill(1234, 3, QStringLiteral("0")), QStringLiteral("1234"));
    EXPECT_EQ(IntToStrFill(7, 5, QStringLiteral("ab")), QStringLiteral("abab7"));
    EXPECT_EQ(IntToStrFill(7, 5, QString()), QStringLiteral("7"));
    EXPECT_EQ(IntToStrFill(7, 2000000000, QStringLiteral("0")).size(), 65536);

    // The second argument is a span above the first: Random(100, 999) stays within 100..1098,
    // Random(0, 1) can only be 0, and a span of zero or less returns the first argument.
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(Random(0, 1), 0);
        const int r = Random(100, 999);
        EXPECT_GE(r, 100);
        EXPECT_LE(r, 1098);
    }
    EXPECT_EQ(Random(5, 0), 5);
    EXPECT_EQ(Random(5, -3), 5);

    // Operands are decimal strings of any length, and the operation name ignores case. Comparisons
    // give "1" or "0" by numeric value whatever the leading zeros, and a non-digit operand or an
    // unknown operation gives an empty string.
    const char *big[][4] = {
        {"add", "999", "1", "1000"}, {"ADD", "0", "00", "0"}, {"add", "1x", "1", ""},
        {"<", "99", "100", "1"},     {">=", "5", "0005", "1"}, {"=", "007", "7", "1"},
        {"!=", "1", "2", "1"},       {"<>", "2", "2", "0"},    {">", "10", "9", "1"},
        {"mul", "2", "2", ""},
    };
    for (const auto &c : big)
        EXPECT_EQ(BigInt(QString::fromUtf8(c[0]), QString::fromUtf8(c[1]), QString::fromUtf8(c[2])),
                  QString::fromUtf8(c[3]))
            << c[1] << ' ' << c[0] << ' ' << c[2];
    EXPECT_EQ(BigInt(QStringLiteral("add"), QString(60, u'9'), QStringLiteral("1")),
              QStringLiteral("1") + QString(60, u'0'));

    // Below 1024 the size is whole bytes; from 1024 up it is divided per unit and shown with two
    // decimals, so 1536 gives 1.50 KB.
    const std::pair<qint64, const char *> sizes[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.00 KB"}, {1536, "1.50 KB"},
        {1048576, "1.00 MB"}, {3LL * 1073741824, "3.00 GB"},
    };
    for (const auto &[k, text] : sizes)
        EXPECT_EQ(SizeToStr(k), QString::fromUtf8(text));
    EXPECT_EQ(BoolToStr(true), QStringLiteral("1"));
    EXPECT_EQ(MinD(1.5, -2), -2);
}

// Where the 18-digit expansion keeps several digits beyond the p-th decimal,
// the writing agrees with the C library's exact fixed-point formatting, across
// magnitudes, signs and carries.
TEST(Amounts, FixedWritingAgreesWithExactFormatting)
{
    // A fixed seed keeps the cases repeatable. p of 0 is passed as -100, since 0 would mean two
    // decimals.
    QRandomGenerator rng(7361);
    for (int i = 0; i < 20000; ++i) {
        const int p = int(rng.bounded(5));
        const double magnitude = std::pow(10.0, int(rng.bounded(9)) - 3);
        double v = (rng.generateDouble() - 0.3) * magnitude;
        if (i % 10 == 0) // values that carry: 9.999..., 99.9996
            v = std::pow(10.0, int(rng.bounded(6))) - 0.4 * std::pow(10.0, -p);
        const double nudged = RoundCorrect(v, p == 0 ? -100 : p);
        const QString ref = QString::asprintf("%.*f", p, nudged);
        QString got = CorrectD2S(v, p == 0 ? -100 : p);
        if (ref.startsWith(u'-') && !got.startsWith(u'-'))
            got.prepend(u'-'); // the C library keeps "-0.00"
        EXPECT_EQ(got, ref) << v << " at " << p;
    }
}

// Any text at all gives a finite amount, and what CorrectD2S writes reads back
// to the same amount.
TEST(Amounts, ArbitraryTextsReadSafelyAndRoundTrip)
{
    QRandomGenerator rng(20261214);
    const QString alphabet = QStringLiteral("0123456789,.- eE+złPLN\t'\"");
    for (int i = 0; i < 4000; ++i) {
        QString s;
        const int len = int(rng.bounded(16));
        if (i % 2 == 0) {
            for (int k = 0; k < len; ++k)
                s += alphabet.at(int(rng.bounded(int(alphabet.size()))));
        } else {
            for (int k = 0; k < len; ++k) // any UTF-16 unit, lone surrogates included
                s += QChar(char16_t(rng.bounded(0x10000)));
        }
        // Every reading is already rounded at d, so writing it at d and reading it again must
        // return the identical double.
        for (int d : {0, 2, 4, -100, 30}) {
            const double v = CorrectS2D(s, d);
            ASSERT_TRUE(std::isfinite(v)) << s.toStdString();
            EXPECT_EQ(CorrectS2D(CorrectD2S(v, d), d), v) << s.toStdString() << " with " << d;
        }
        // These readers only have to return; their results are not checked.
        CorrectDS2S(s, 3);
        CorrectIS2S(s);
        S2I(s, 0);
        CleanInt(s);
        S2Currency(s, 2, QString(), QString());
    }
}

} // namespace

// What the command language takes as an amount or a quantity, and what it refuses.
TEST(Amounts, IsPlainDecimalTakesWhatPeopleWrite)
{
    const struct {
        const char *text;
        int maxDecimals;
        bool plain;
    } cases[] = {
        {"12,50", -1, true},    {"12.50 zł", -1, true},  {"-3", -1, true},       {"1 299,00", -1, true},
        {"12 345 678.9", -1, true}, {"0", -1, true},     {"2.0000", 3, true},    {"0.505", 3, true},
        {"0.5055", 3, false},   {"1e3", -1, false},      {"1E-2", -1, false},    {"1 5", -1, false},
        {"1,299.00", -1, false}, {"12 34", -1, false},   {"", -1, false},        {"abc", -1, false},
        {".5", -1, false},      {"5.", -1, false},       {"0x10", -1, false},    {"--1", -1, false},
    };
    // A trailing unit and space grouping in threes are taken, while exponents, hex, mixed
    // separators and a bare leading or trailing point are refused. maxDecimals -1 sets no limit;
    // with 3, "2.0000" is accepted but "0.5055" refused, so trailing zeros past the limit do not
    // count.
    for (const auto &c : cases)
        EXPECT_EQ(IsPlainDecimal(QString::fromUtf8(c.text), c.maxDecimals), c.plain) << c.text;
}

// A line's value is the exact product rounded once to whole grosze, half up.
TEST(Amounts, LineValueRoundsTheExactProductOnce)
{
    // Worked: 1.99 × 0.505 = 1.00495 gives 1.00, 3.33 × 0.333 = 1.10889 gives 1.11, and 0.01 × 0.5
    // = 0.005 goes up to 0.01.
    const struct {
        double price, quantity, value;
    } cases[] = {
        {1.99, 0.505, 1.00}, {1.00, 0.105, 0.11}, {4.99, 0.125, 0.62}, {2.50, 2, 5.00},
        {0.01, 0.5, 0.01},   {0.01, 0.499, 0.00}, {99999.99, 1000, 99999990.00}, {3.33, 0.333, 1.11},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(LineValue(c.price, c.quantity), c.value) << c.price << " x " << c.quantity;
}
