/*
 * Checks the text helpers with exact expected outputs. Most calls sit in one table whose rows pair
 * a label, a deferred call and the UTF-8 text expected; Functions runs every row and names the
 * failing one. Separate tests cover results that are not plain texts or need several steps. These
 * include 1-based positions, single hex characters, encode and decode round trips, random keys,
 * symbol decoding into parts, and street splitting in place.
 */
#include "foundation/utils/kelfmutils_text.h"

#include <gtest/gtest.h>

#include <functional>

// Readable failures: texts printed as UTF-8.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

using namespace vkp;

namespace {

// Decodes this source's UTF-8 literals, so Polish letters in the table become the intended
// characters.
QString u(const char *s) { return QString::fromUtf8(s); }

// The call is held as std::function so it runs inside the test body. A throwing row then fails
// only this test, not the building of the table.
struct TextCase {
    const char *what;
    std::function<QString()> run;
    const char *expected;
};

// One row per function and edge: the call and the exact text it gives.
const TextCase kText[] = {
    {"TrimChars any case", [] { return TrimChars(u(" aXbxc "), u("x")); }, "abc"},
    {"TrimChars then trims", [] { return TrimChars(u("-- a --"), u("-")); }, "a"},
    {"TrimNL", [] { return TrimNL(u(" a\r\n\r\nb  \rc\n")); }, "a b c"},
    {"TrimNewLines one pass", [] { return TrimNewLines(u("a\r\nb    c")); }, "a b  c"},
    {"TrimNewLines trims", [] { return TrimNewLines(u("\r\n a \n")); }, "a"},
    {"TXT2XMLValue order", [] { return TXT2XMLValue(u("a<b>&c&amp;")); }, "a&lt;b&gt;&amp;c&amp;amp;"},
    {"StrCut longer", [] { return StrCut(u("abcdef"), 3, 0); }, "abc..."},
    {"StrCut equal", [] { return StrCut(u("abc"), 3, 0); }, "abc"},
    {"StrCut negative", [] { return StrCut(u("abc"), -1, 0); }, "..."},
    {"TextBetween", [] { return TextBetween(u("a[b]c"), u("["), u("]")); }, "b"},
    {"TextBetween first from, next to", [] { return TextBetween(u("x]a[b]c[d]"), u("["), u("]")); }, "b"},
    {"TextBetween no end", [] { return TextBetween(u("a[b"), u("["), u("]")); }, ""},
    {"TextBetween no start", [] { return TextBetween(u("ab]"), u("["), u("]")); }, ""},
    {"ExplodeEmail address", [] { return ExplodeEmail(u("Jan Kowalski <jan@x.pl>"), true); }, "jan@x.pl"},
    {"ExplodeEmail name", [] { return ExplodeEmail(u(" Jan Kowalski <jan@x.pl>"), false); }, "Jan Kowalski"},
    {"ExplodeEmail list", [] { return ExplodeEmail(u("Jan <jan@x.pl, ewa@x.pl>"), true); }, "jan@x.pl"},
    {"ExplodeEmail unclosed", [] { return ExplodeEmail(u("Jan < jan@x.pl "), true); }, "jan@x.pl"},
    {"ExplodeEmail plain", [] { return ExplodeEmail(u("  jan@x.pl "), false); }, "jan@x.pl"},
    {"ClearHTML", [] { return ClearHTML(u("<html><BODY class=\"a\">\n Hi <b>x</b> </BODY></html>")); }, "Hi <b>x</b>"},
    {"ClearHTML no close", [] { return ClearHTML(u(" <body>Hi ")); }, "<body>Hi"},
    {"ClearHTML mixed case not found", [] { return ClearHTML(u("<Body>x</Body>")); }, "<Body>x</Body>"},
    {"GetPlainFromHTML",
     [] { return GetPlainFromHTML(u("<html><head><title>T</title><style>p{}</style></head>"
                                    "<body><p>Ala  ma\n\tkota</p><div>a&lt;b&gt; &amp; &quot;c&quot;&nbsp;&#261;</div>x<br/>y<BR>z</body>")); },
     "Ala ma kota\r\na<b> & \"c\" ą\r\nx\r\ny\r\nz"},
    {"GetPlainFromHTMLExt keeps white space", [] { return GetPlainFromHTMLExt(u("a  <i>b</i>\n c"), true); }, "a  b\n c"},
    {"GetPlainFromHTML comments and unknown entity", [] { return GetPlainFromHTML(u("a<!-- <p> -->b &copy; &#xff;")); }, "ab &copy; ÿ"},
    {"SimpleEncodeHexStr", [] { return SimpleEncodeHexStr(u("Az\x01")); }, "417A01"},
    {"SimpleEncodeHexStr Latin-1", [] { return SimpleEncodeHexStr(u("É")); }, "C9"},
    {"SimpleEncodeHexStr Polish as UTF-8", [] { return SimpleEncodeHexStr(u("ą")); }, "C485"},
    {"SimpleDecodeHexStr", [] { return SimpleDecodeHexStr(u("417a01")); }, "Az\x01"},
    {"SimpleDecodeHexStr Latin-1", [] { return SimpleDecodeHexStr(u("C9")); }, "É"},
    {"SimpleDecodeHexStr UTF-8", [] { return SimpleDecodeHexStr(u("C485")); }, "ą"},
    {"HexToStr 2", [] { return QString(HexToStr(u("41"))); }, "A"},
    {"HexToStr 4", [] { return QString(HexToStr(u("0105"))); }, "ą"},
    {"SimpleEncodeSpcChars", [] { return SimpleEncodeSpcChars(u("a b_ą")); }, "%SPCENCODE%a#0020b_#0105"},
    {"SimpleEncodeSpcChars nothing", [] { return SimpleEncodeSpcChars(u("ab_1")); }, "ab_1"},
    {"SimpleDecodeSpcChars", [] { return SimpleDecodeSpcChars(u("%SPCENCODE%a#0020b_#0105")); }, "a b_ą"},
    {"SimpleDecodeSpcChars no prefix", [] { return SimpleDecodeSpcChars(u("a#0020b")); }, "a#0020b"},
    {"SDecryptText", [] { return SDecryptText(u("ENC:4342"), 2, u("ENC:")); }, "A@"},
    {"SDecryptText no prefix", [] { return SDecryptText(u("4342"), 2, u("ENC:")); }, "4342"},
    {"StrToUpper", [] { return StrToUpper(u("zażółć gęślą jaźń")); }, "ZAŻÓŁĆ GĘŚLĄ JAŹŃ"},
    {"StrToLower", [] { return StrToLower(u("ZAŻÓŁĆ")); }, "zażółć"},
    {"ISO8852ToUTF", [] { return ISO8852ToUTF(u("±¶Ľˇ¦¬ ęół")); }, "ąśźĄŚŹ ęół"},
    {"UTFtoISO8852", [] { return UTFtoISO8852(u("ąśźĄŚŹ ęół")); }, "±¶Ľˇ¦¬ ęół"},
    {"CP1250ToUTF", [] { return CP1250ToUTF(u("šĽ\xc2\x9c\xc2\x8c\xc2\x9f\xc2\x8f ęół")); }, "ąĄśŚźŹ ęół"},
    {"UTF2NOPL", [] { return UTF2NOPL(u("Zażółć gęślą jaźń ĄĆĘŁŃÓŚŹŻ")); }, "Zazolc gesla jazn ACELNOSZZ"},
    {"toIdentifier 0", [] { return toIdentifier(u(" Zażółć  gęś-lą!\r\n1 "), 0); }, "Zażółćgęślą1"},
    {"toIdentifier 1", [] { return toIdentifier(u(" Zażółć  gęś-lą!\r\n1 "), 1); }, "Zażółć_gęś_lą__1"},
    {"toIdentifier 2", [] { return toIdentifier(u(" Zażółć  gęś-lą!\r\n1 "), 2); }, "Zazolc_ges_la__1"},
    {"toIdentifier 3", [] { return toIdentifier(u(" (Zażółć  gęś-lą!)\r\n1 ?"), 3); }, "Zazolc_ges-la!_1"},
    {"CorrectIdentName", [] { return CorrectIdentName(u("a-b ć_9")); }, "ab_9"},
    {"IN2S", [] { return IN2S(5); }, " = 5"},
    {"IN2S none", [] { return IN2S(0); }, " is NULL"},
    {"IN2S2", [] { return IN2S2(7, u("id_kl")); }, "id_kl = 7"},
    {"IN2S2 none", [] { return IN2S2(-1, u("id_kl")); }, "(id_kl is NULL OR id_kl=0)"},
    {"GIDREL", [] { return GIDREL(12); }, "12"},
    {"GIDREL none", [] { return GIDREL(0); }, "NULL"},
    {"GIDRELS", [] { return GIDRELS(u(" 9000000000 ")); }, "9000000000"},
    {"GIDRELS unreadable", [] { return GIDRELS(u("12a")); }, "NULL"},
    {"EncodeSymbols", [] { return EncodeSymbols(u("15"), u("2023"), u("3"), u("7")); }, "20230300700000015"},
    {"EncodeSymbols no day", [] { return EncodeSymbols(u("15"), u("2023"), u("12"), u("0")); }, "20231200000015"},
    {"EncodeSymbols bad year", [] { return EncodeSymbols(u("1"), u("rok"), u("1"), u("")); }, "20140100000001"},
    {"EncodeSymbols no number", [] { return EncodeSymbols(u("0"), u("2023"), u("1"), u("1")); }, ""},
    {"EncodeSymbols2", [] { return EncodeSymbols2(u("15;2023;3;7")); }, "20230300700000015"},
    {"DecodeSymbols2", [] { return DecodeSymbols2(u("FV/15/03/2023"), u("FV/#L#/#M#/#Y#")); }, "20230300000015"},
    {"DecodeSymbols2 any case", [] { return DecodeSymbols2(u("fv 7-23-1-5"), u("FV #L#-#y#-#m#-#d#")); },
     "20230100500000007"},
    {"DecodeSymbols2 series", [] { return DecodeSymbols2(u("PAR/ABC/000042/2024"), u("PAR/#U#/#6L#/#Y#")); },
     "20240000000042"},
    {"DecodeSymbols2 no fit", [] { return DecodeSymbols2(u("FV/15/2023"), u("FV/#L#/#M#/#Y#")); }, ""},
    {"friendlyAddress one line",
     [] { return friendlyAddress(0, u("00-950"), u(""), u("Warszawa"), u("Długa"), u("5/7"), u("Polska")); },
     "Długa 5/7, 00-950 Warszawa"},
    {"friendlyAddress lines",
     [] { return friendlyAddress(1, u("10-100"), u("Olsztyn"), u("Olsztyn"), u("Nowa"), u("1"), u("Niemcy")); },
     "Nowa 1\r\n10-100 Olsztyn\r\nNiemcy"},
    {"friendlyAddress village",
     [] { return friendlyAddress(0, u("11-015"), u("Olsztynek"), u("Waplewo"), u(""), u("12"), u("POLSKA")); },
     "Waplewo 12, 11-015 Olsztynek"},
    {"ExplodeStreetDataS1", [] { return ExplodeStreetDataS1(u("Aleja 3 Maja 12 m. 4")); }, "Aleja 3 Maja"},
    {"ExplodeStreetDataS2", [] { return ExplodeStreetDataS2(u("Aleja 3 Maja 12 m. 4")); }, "12 m. 4"},
    {"ExplodeStreetDataS2 number only", [] { return ExplodeStreetDataS2(u("Długa 5/7")); }, "5/7"},
    {"ExplodeStreetDataS2 none", [] { return ExplodeStreetDataS2(u("Rynek")); }, ""},
    {"ExplodeStreetDataS1 leading number kept", [] { return ExplodeStreetDataS1(u("1 Maja")); }, "1 Maja"},
    {"URLEncode trims after replacing", [] { return URLEncode(u(" a b ")); }, "%20a%20b%20"},
    {"URLDecode", [] { return URLDecode(u("a%20b%2C")); }, "a b%2C"},
    {"URLAddParams", [] { return URLAddParams(u("http://x/a"), u("b=1")); }, "http://x/a?b=1"},
    {"URLAddParams more", [] { return URLAddParams(u("http://x/a?b=1"), u("c=2")); }, "http://x/a?b=1&c=2"},
};

// In the table, TXT2XMLValue escapes an existing "&amp;" once more, and TrimNewLines squeezes
// spaces in one pass, so four spaces shrink only to two. IN2S treats 0 as NULL, and GIDRELS
// accepts 9000000000, beyond 32 bits.
TEST(FmText, Functions)
{
    // EncodeSymbols rows trace as "2023" + "03" + "007" + "00000015": year, month, day padded to 3
    // digits, number padded to 8. Day "0" drops the day part, giving 14 digits, and a zero number
    // gives empty text. DecodeSymbols2 matches the literal parts and the field tags ignoring case.
    for (const auto &c : kText)
        EXPECT_EQ(c.run(), u(c.expected)) << c.what;
}

TEST(FmText, Positions)
{
    // Positions are 1-based, with 0 for no match; an empty needle also gives 0.
    EXPECT_EQ(Pos(u("b"), u("abcb")), 2);
    EXPECT_EQ(Pos(u("x"), u("abc")), 0);
    EXPECT_EQ(Pos(u(""), u("abc")), 0);
    EXPECT_EQ(PosFrom(u("b"), u("abcb"), 1), 2); // 0-based start, 1-based result
    // Starting at 0-based index 2 skips the 'b' at 1-based position 2 and finds the one at 4.
    EXPECT_EQ(PosFrom(u("b"), u("abcb"), 2), 4);
    // A start past the end gives 0.
    EXPECT_EQ(PosFrom(u("b"), u("abcb"), 9), 0);
    EXPECT_EQ(LastPos(u("b"), u("abcb")), 4);
    EXPECT_EQ(LastPos(u("x"), u("abcb")), 0);
}

TEST(FmText, HexToStrOfAnOddLengthIsCodeZero)
{
    // "041" has an odd length and "zz" is not hex; both give code 0 instead of failing.
    EXPECT_EQ(HexToStr(u("041")).unicode(), 0);
    EXPECT_EQ(HexToStr(u("zz")).unicode(), 0);
}

TEST(FmText, EncodedFormsRoundTrip)
{
    // The samples include the empty text, a control character, a character below 256, and an emoji
    // that takes two UTF-16 units in QString.
    const QString samples[] = {u(""), u("abc"), u("zażółć 123 !@#"), u("\x01\xc3\xbf"), u("😀 ą")};
    for (const QString &s : samples) {
        EXPECT_EQ(SimpleDecodeHexStr(SimpleEncodeHexStr(s)), s) << s.toStdString();
        EXPECT_EQ(SimpleDecodeSpcChars(SimpleEncodeSpcChars(s)), s) << s.toStdString();
        EXPECT_EQ(ByteStringToText(TextToByteString(s)), s) << s.toStdString();
    }
}

TEST(FmText, RandKeyDrawsEveryCharacter)
{
    // A zero length and an empty alphabet both give a null string.
    EXPECT_EQ(RandKey(0, u("ab")), QString());
    EXPECT_EQ(RandKey(5, u("")), QString());
    // A one-character alphabet fixes the result, so it can be compared exactly.
    EXPECT_EQ(RandKey(4, u("x")), u("xxxx"));
    const QString k = RandKey(400, u("ab"));
    EXPECT_EQ(k.size(), 400);
    EXPECT_TRUE(k.contains(u'a'));
    // Drawing 'a' all 400 times has probability 2^-400 for an even draw, so a missing 'b' points
    // to the code rather than chance.
    EXPECT_TRUE(k.contains(u'b')); // the last character is drawn too
    EXPECT_FALSE(k.contains(u'c'));
}

TEST(FmText, DecodeSymbolsGivesTheParts)
{
    // n starts as "x" so a decode must be seen to overwrite it.
    QString n = u("x"), y, m, d;
    // #4L# needs four digits; "0042" fits, and the leading zeros are dropped from the number.
    ASSERT_TRUE(DecodeSymbols(u("FV/0042/11/2023"), u("FV/#4L#/#M#/#Y#"), n, y, m, d));
    EXPECT_EQ(n, u("42"));
    EXPECT_EQ(y, u("2023"));
    EXPECT_EQ(m, u("11"));
    // The pattern has no day field, so d comes back empty.
    EXPECT_EQ(d, QString());
    // Two digits where four are required do not fit, and n is cleared even though decoding failed.
    EXPECT_FALSE(DecodeSymbols(u("FV/42/11/2023"), u("FV/#4L#/#M#/#Y#"), n, y, m, d));
    EXPECT_EQ(n, QString());
    // Characters that mean something in expressions are matched as written.
    EXPECT_TRUE(DecodeSymbols(u("A.(1)*"), u("A.(#L#)*"), n, y, m, d));
    // '.' in the pattern matches only a literal dot, so "X" does not fit.
    EXPECT_FALSE(DecodeSymbols(u("AX(1)*"), u("A.(#L#)*"), n, y, m, d));
}

TEST(FmText, ExplodeStreetDataKeepsAGivenNumber)
{
    QString s1 = u("Długa 5"), s2 = u("7");
    // s2 already holds a number, so s1 keeps its trailing "5".
    ExplodeStreetData(s1, s2);
    EXPECT_EQ(s1, u("Długa 5"));
    EXPECT_EQ(s2, u("7"));
    s2.clear();
    // With s2 empty, the trailing number moves from s1 into s2.
    ExplodeStreetData(s1, s2);
    EXPECT_EQ(s1, u("Długa"));
    EXPECT_EQ(s2, u("5"));
}

} // namespace
