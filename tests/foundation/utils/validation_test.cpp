#include "foundation/utils/exception.h"
#include "foundation/utils/kelfmutils_valid.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

// Readable failures: texts printed as UTF-8.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

using namespace vkp;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

struct ValidCase {
    const char *kind;
    const char *value;
    bool valid;
};

// Check digits of the Polish numbers, ISBN-10 and IBAN, the removal of
// separators and letters, foreign numbers and the empty value.
const ValidCase kNumbers[] = {
    // NIP: weights 6 5 7 2 3 4 5 6 7, sum mod 11 mod 10.
    {"#NIP#", "5260250995", true},
    {"#NIP#", "526-025-09-95", true},
    {"#nip#", "PL 111-111-11-11", true},
    {"#NIP#", "pl5260250995", true},      // upper-cased before the prefix test
    {"#NIP#", "5260250994", false},       // wrong check digit
    {"#NIP#", "7790000008", true},
    {"#NIP#", "1000000160", true},        // remainder 10 counts as check digit 0
    {"#NIP#", "123", false},              // too short
    {"#NIP#", "52602509951", false},      // too long
    {"#NIP#", "DE123", true},             // a foreign number is not checked
    {"#NIP#", "  ", true},                // empty once trimmed
    {"#NIP#", "PL", true},                // nothing left after the letters
    {"#NIP#", "52602509.5", false},       // a non-digit is never a valid digit
    // REGON (9 digits): weights 8 9 2 3 4 5 6 7.
    {"#REGON#", "123456785", true},
    {"#REGON#", "012345675", true},
    {"#REGON#", "123-456-785", true},
    {"#REGON#", "REGON 123456785", true},
    {"#REGON#", "123456784", false},
    {"#REGON#", "12345678512345", false}, // the 14-digit form is not a 9-digit REGON
    {"#REGON#", "12345678", false},
    // PESEL: weights 1 3 7 9 1 3 7 9 1 3 1, sum divisible by 10.
    {"#PESEL#", "44051401359", true},
    {"#PESEL#", "02210500006", true},
    {"#PESEL#", "440514-01359", true},
    {"#PESEL#", "44051401358", false},
    {"#PESEL#", "4405140135", false},
    {"#PESEL#", "4405140135x9", true},    // letters are dropped first
    {"#PESEL#", "0221050000;", false},    // ';' is not a digit
    // ISBN-10: weights 10..2, r = sum mod 11: X for 1, 0 for 0, else 11 - r.
    {"#ISBN#", "0-306-40615-2", true},
    {"#ISBN#", "0306406153", false},
    {"#ISBN#", "123456789X", true},
    {"#ISBN#", "1234567890", false},
    {"#ISBN#", "2000000010", true},       // sum divisible by 11: check digit 0
    {"#ISBN#", "978-0306406157", false},  // ISBN-13 is not read
    // IBAN: "PL" put in front of 26 digits, mod 97 = 1.
    {"#IBAN#", "PL61 1090 1014 0000 0712 1981 2874", true},
    {"#IBAN#", "61 1090 1014 0000 0712 1981 2874", true},
    {"#IBAN#", "pl61-1090-1014-0000-0712-1981-2874", true},
    {"#IBAN#", "PL61 1090 1014 0000 0712 1981 2875", false},
    {"#IBAN#", "1090 1014", false},
    // Every kind accepts the empty value.
    {"#NIP#", "", true}, {"#REGON#", "", true}, {"#PESEL#", "", true}, {"#ISBN#", "", true},
    {"#IBAN#", "", true}, {"#EMAIL#", "", true}, {"#PHONE#", "", true}, {"[0-9]+", "", true},
};

TEST(Validation, CheckDigitsOfNumbers)
{
    for (const auto &c : kNumbers)
        EXPECT_EQ(RegEXPAutp(u(c.kind), u(c.value), QStringLiteral("PL")), c.valid) << c.kind << " " << c.value;
}

TEST(Validation, OtherCountriesAcceptAnyNumber)
{
    for (const char *kind : {"#NIP#", "#PESEL#", "#REGON#"})
        EXPECT_TRUE(RegEXPAutp(u(kind), QStringLiteral("123"), QStringLiteral("DE"))) << kind;
    EXPECT_FALSE(RegEXPAutp(QStringLiteral("#ISBN#"), QStringLiteral("123"), QStringLiteral("DE")));
}

TEST(Validation, IbanWithAForeignCharacterIsAConversionError)
{
    EXPECT_THROW(RegEXPAutp(QStringLiteral("#IBAN#"), QStringLiteral("PL611090101400000712198128.4"),
                            QStringLiteral("PL")),
                 Exception);
}

struct FormCase {
    const char *text;
    bool email;
    bool phone;
};

// E-mail and phone forms through isEmail/isPhone (cleaning first). A phone
// number needs a "+" and a digit somewhere in the cleaned text.
const FormCase kForms[] = {
    {"jan.kowalski@example.pl", true, false},
    {"  biuro-1@sklep.com.pl \r\n", true, false},
    {"Jan <jan@example.pl>", true, false},      // found inside the text
    {"a_b@c-d.co.uk", true, false},
    {"jan@localhost", false, false},            // no dot in the domain
    {"@example.pl", false, false},
    {"jan.example.pl", false, false},
    {"", false, false},
    {"+48 600 100 200", false, true},
    {"+48 (22) 123-45-67", false, true},
    {"tel. +48 600", false, true},
    {"600 100 200", false, false},              // no international prefix
    {"+ 48", false, true},                      // the blank is cleaned away
    {"+", false, false},
    {"\n", false, false},
};

TEST(Validation, EmailAndPhoneForms)
{
    for (const auto &c : kForms) {
        EXPECT_EQ(isEmail(u(c.text)), c.email) << c.text;
        EXPECT_EQ(isPhone(u(c.text)), c.phone) << c.text;
    }
}

TEST(Validation, RegularExpressionsAreFoundAnywhereAsWritten)
{
    const QString pl = QStringLiteral("PL");
    EXPECT_TRUE(RegEXPAutp(QStringLiteral("#PHONE#"), QStringLiteral("tel. +48 600"), pl));
    EXPECT_FALSE(RegEXPAutp(QStringLiteral("[0-9]+"), QStringLiteral("abc"), pl));
    EXPECT_TRUE(RegEXPAutp(QStringLiteral("[0-9]+"), QStringLiteral("abc1"), pl));
    EXPECT_TRUE(RegEXPAutp(QStringLiteral("^\\d{2}-\\d{3}$"), QStringLiteral("00-950"), pl));
    // The expression keeps its case: \d is a digit class, not \D.
    EXPECT_FALSE(RegEXPAutp(QStringLiteral("^\\d+$"), QStringLiteral("abc"), pl));
    EXPECT_FALSE(RegEXPAutp(QStringLiteral("abc"), QStringLiteral("ABC"), pl));
    EXPECT_TRUE(RegEXPAutp(u("^[a-ząćęłńóśźż]+$"), u("zażółć"), pl));
}

TEST(Validation, BadOrRunawayExpressionsFailWithAnError)
{
    EXPECT_THROW(RegExpFind(QStringLiteral("(unclosed"), QStringLiteral("x")), Exception);
    // Catastrophic backtracking stops at the match limit instead of running for ages.
    try {
        RegExpFind(QStringLiteral("^(a+)+$"), QString(40, u'a') + u'b');
        ADD_FAILURE() << "the limit was not reached";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("(a+)+")));
    }
    // Invalid UTF-16 in the text is no error.
    EXPECT_FALSE(RegExpFind(QStringLiteral("x"), QString(QChar(0xD800))));
}

struct ClassCase {
    const char *text;
    bool digits, hex, alpha, letters, ident;
};

const ClassCase kClasses[] = {
    {"0123", true, true, true, false, false},
    {"", false, false, false, false, false},
    {"#FFa0$", false, true, false, false, false},
    {"abc", false, true, true, true, true},
    {"abc1", false, true, true, false, true},
    {"_a1", false, false, false, false, true},
    {"1a", false, true, true, false, false},
    {"a b", false, false, false, false, false},
    {"\xc2\xb3\xc2\xb9", false, false, true, true, false},  // "ł" "ą" as Windows-1250 bytes read one per character
    {"łą", false, false, false, false, true},              // real Polish letters are letters, but not "alpha"
    {"٣", false, false, false, false, false},              // Arabic-Indic digit is not a digit
};

TEST(Validation, CharacterClasses)
{
    for (const auto &c : kClasses) {
        const QString s = u(c.text);
        EXPECT_EQ(isDigits(s), c.digits) << c.text;
        EXPECT_EQ(isHex(s), c.hex) << c.text;
        EXPECT_EQ(isAlpha(s), c.alpha) << c.text;
        EXPECT_EQ(isLetters(s), c.letters) << c.text;
        EXPECT_EQ(isIdentifier(s), c.ident) << c.text;
    }
}

struct CleanCase {
    const char *text, *kind, *result;
};

const CleanCase kClean[] = {
    {" pl 526-025-09-95 ", "NIP", "PL5260250995"},
    {"PL61 1090-1014 0000", "iban", "PL61109010140000"},
    {" +48 (22) 123-45.67 ", "phone", "+48221234567"},
    {"Faktura 1/2024 Zażółć.pdf", "filename", "Faktura_1-2024_Zazolc.pdf"},
    {"..", "filename", "_"},
    {"../../etc/passwd", "filename", "..-..-etc-passwd"},
    {"a\\b:c*d", "filename", "abcd"},
    {"  jan \r\n  kowalski  ", "email", "jan kowalski"},
    {"x", "", "x"},
};

TEST(Validation, CleanField)
{
    for (const auto &c : kClean)
        EXPECT_EQ(CleanField(u(c.text), u(c.kind)), u(c.result)) << c.text << " as " << c.kind;
}

struct ColorCase {
    const char *text;
    TAlphaColor color;
};

const ColorCase kColors[] = {
    {"#FF0000", 0x000000FFu},   // window-system layout, alpha 0
    {"$00FF00", 0x0000FF00u},
    {"FF0000", 0xFFFF0000u},    // six digits alone: opaque RRGGBB
    {"#80112233", 0x80112233u},
    {"$FF112233", 0xFF112233u},
    {"", 0xFF0000FFu},
    {"orange", 0xFFFFB900u},
    {"clOrange", 0xFFFFB900u},
    {"red", 0xFFFF0000u},
    {"clRed", 0xFFFF0000u},
    {"claRed", 0xFFFF0000u},
    {"clAqua", 0xFF00FFFFu},    // "cla" + "qua" is no name; "cl" + "aqua" is
    {"claAqua", 0xFF00FFFFu},
    {"WhiteSmoke", 0xFFF5F5F5u},
    {"clMoneyGreen", 0xFFC0DCC0u},
    {"255", 0x000000FFu},
    {"-1", 0xFFFFFFFFu},
    {"$FF", 0x000000FFu},
    {"4294967296", 0u},         // low 32 bits
    {"123456", 0xFF123456u},    // six hexadecimal digits come before numbers
};

TEST(Colors, StrToColorReadsCodesNumbersAndNames)
{
    for (const auto &c : kColors)
        EXPECT_EQ(StrToColor(u(c.text)), c.color) << c.text;
    EXPECT_EQ(StrToColorOld(QStringLiteral("FF8000")), 0xFF8000);
    EXPECT_THROW(StrToColor(QStringLiteral("notacolour")), Exception);
    EXPECT_THROW(StrToColor(QStringLiteral("#12345")), Exception);
}

TEST(Colors, ChannelsAndChanges)
{
    std::uint8_t a, r, g, b;
    ColorToRGB(TAlphaColor(0x80112233u), a, r, g, b);
    EXPECT_EQ((std::array<int, 4>{a, r, g, b}), (std::array<int, 4>{0x80, 0x11, 0x22, 0x33}));
    ColorToRGB(TColor(0x332211), r, g, b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{0x11, 0x22, 0x33}));
    EXPECT_EQ(RGBToColor(0x80, 0x11, 0x22, 0x33), 0x80112233u);
    EXPECT_EQ(RGBToColor(0x11, 0x22, 0x33), 0x332211);
    EXPECT_EQ(ChangeColor(0x10F005, 20), 0x24FF19);
    EXPECT_EQ(ChangeColor(0x10F005, -20), 0x00DC00);
    EXPECT_EQ(ChangeColor(-16, 20), -16); // a system colour
    EXPECT_EQ(ChangeAlphaColor(0x8010F005u, 20), 0x8024FF19u);
    EXPECT_EQ(ChangeAlpha(0x80112233u, 0xFF), 0xFF112233u);
    EXPECT_EQ(ColorToRGBColor(0x80AB0C0Du), QStringLiteral("#ab0c0d"));
}

TEST(Geography, DistanceBetweenTwoPoints)
{
    EXPECT_EQ(DistanceBetweenTwoPoint(52.23, 21.01, 52.23, 21.01), 0);
    // One degree along the equator is 60 nautical miles.
    EXPECT_NEAR(DistanceBetweenTwoPoint(0, 0, 0, 1), 60 * 1853.159616, 1e-6);
    // Warsaw - Cracow, about 252 km.
    EXPECT_NEAR(DistanceBetweenTwoPoint(52.2297, 21.0122, 50.0647, 19.9450), 252e3, 2e3);
    // Nearly equal points never give NaN.
    EXPECT_FALSE(std::isnan(DistanceBetweenTwoPoint(52.2297, 21.0122, 52.2297, 21.01220000001)));
}

} // namespace
