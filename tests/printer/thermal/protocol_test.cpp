// The Thermal protocol's pure pieces: frames, check byte, log form, answer
// parsing, device information, error texts, Mazovia names and number texts.
#include "printer/novitus/kelprinternovitus.h"
#include "printer/thermal/thermalprotocol.h"

#include <gtest/gtest.h>

using namespace vkp;
using namespace vkp::thermal;

// Failure messages show QStrings as quoted text and QByteArrays as spaced hex, since frames hold
// control bytes.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray &s, std::ostream *os) { *os << '"' << s.toHex(' ').toStdString() << '"'; }

TEST(ThermalFrame, CheckByteAndFraming)
{
    // The expected values fit a check that starts at 0xFF and XORs in each byte: 0xFF ^ 0x23 ('#')
    // ^ 0x73 ('s') = 0xAF, an empty text leaves FF and 0xFF ^ 0x0F = 0xF0; CheckText writes it as
    // two upper-case hex digits.
    EXPECT_EQ(CheckByte("#s"), 0xAF);
    EXPECT_EQ(CheckText("#s"), QByteArray("AF"));
    EXPECT_EQ(CheckText(""), QByteArray("FF"));
    EXPECT_EQ(CheckText("\x0f"), QByteArray("F0"));
    EXPECT_EQ(Frame("23#s", true), QByteArray("\x1bP23#s" + CheckText("23#s") + "\x1b\\"));
    EXPECT_EQ(Frame("#v", false), QByteArray("\x1bP#v\x1b\\"));
    // Only these exact bodies go without a check: "1$d" with a trailing space already needs one.
    for (const char *b : {"#v", "#n", "1$d"})
        EXPECT_TRUE(SentWithoutCheck(b)) << b;
    for (const char *b : {"#s", "23#s", "0$h", "1$d ", "#u"})
        EXPECT_FALSE(SentWithoutCheck(b)) << b;
    // CommandOf gives the first "#" or "$" with the character after it, so the leading "1;2;16"
    // and the trailing "Name" are left out; with no marker it gives an empty array.
    EXPECT_EQ(CommandOf("1;2;16$lName"), QByteArray("$l"));
    EXPECT_EQ(CommandOf("23#s"), QByteArray("#s"));
    EXPECT_EQ(CommandOf("no command"), QByteArray());
}

TEST(ThermalFrame, ReadableLogForm)
{
    // Each case pairs raw bytes with their log form: control bytes become their names between
    // spaces, and a space or a byte above 0x7F becomes "$", two upper-case hex digits and a space.
    const struct {
        QByteArray in;
        QString out;
    } cases[] = {
        {"\x1bP#v\x1b\\", " ESC P#v ESC \\"},
        {"\x05", " ENQ "},
        {"\x10\x07\x18", " DLE  BEL  CAN) "},
        {"a b\r", "a$20 b CR "},
        {"\x86\xff", "$86 $FF "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Readable(c.in), c.out) << c.in.toHex().constData();
}

// ParseAnswer gives no value unless the input starts with ESC P and ends with ESC \; for a good
// frame the payload is what follows the first "#".
TEST(ThermalFrame, AnswerParsing)
{
    const struct {
        QByteArray in;
        std::optional<QByteArray> out;
    } cases[] = {
        {"\x1bP1#VTHERMAL/2.04\x1b\\", QByteArray("THERMAL/2.04")},
        {"\x1bP1#N18\x1b\\", QByteArray("18")},
        {"\x1bP1$g1/\x1b\\", QByteArray("1/")},      // no "#": after the first "$" and one more
        {"\x1bPX12\x1b\\", QByteArray("12")},        // neither: the first character goes
        {"\x1bP#\x1b\\", QByteArray("")},            // "#" last: nothing after it
        {"\x1bP\x1b\\", QByteArray("")},
        {"junk\x1bP1#N18\x1b\\", std::nullopt},     // must begin with the frame
        {"\x1bP1#N18", std::nullopt},               // cut off
        {"\x1bP1#N18\x1b", std::nullopt},
        {"\x1b\\", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseAnswer(c.in), c.out) << c.in.toHex().constData();
}

TEST(ThermalFrame, DeviceInformation)
{
    TKelPrinertThermalStan23 s;
    // Semicolon fields come first: Pe is the first (1), Pt the third (2) and Pd the ninth (3);
    // then seven slash fields of rates read as whole parts, the counter 41, the totals with A
    // 100.50, B 20.00 and E 3.00, the cash 345.67 and the serial.
    ParseStan23(QStringLiteral("1;0;2;0;0;0;0;0;3/23.00/8.00/5.00/0.00/100.00/101.00/101.00/"
                               "41/100.50/20.00/0.00/0.00/3.00/0.00/0.00/345.67/ABC12345678/"),
                s);
    EXPECT_EQ(s.Pe, 1);
    EXPECT_EQ(s.Pt, 2);
    EXPECT_EQ(s.Pd, 3);
    const int rates[7] = {23, 8, 5, 0, 100, 101, 101};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(s.rate(i), rates[i]) << i;
    EXPECT_EQ(s.PAR_NUM, 41);
    EXPECT_DOUBLE_EQ(s.TOT_A, 100.50);
    EXPECT_DOUBLE_EQ(s.TOT_B, 20.00);
    EXPECT_DOUBLE_EQ(s.TOT_E, 3.00);
    EXPECT_DOUBLE_EQ(s.CACH, 345.67);
    EXPECT_EQ(s.SERIAL, QStringLiteral("ABC12345678"));

    // A short or unreadable answer clears the counters and keeps what it lacks.
    ParseStan23(QStringLiteral("x/23,5/abc"), s);
    EXPECT_EQ(s.PTU_A, 23);
    EXPECT_EQ(s.PTU_B, 8); // only one field holds a "." here: no second rate read
    EXPECT_EQ(s.PAR_NUM, 0);
    EXPECT_DOUBLE_EQ(s.CACH, 0);
    EXPECT_TRUE(s.SERIAL.isEmpty());
    EXPECT_EQ(s.Pe, 0);

    // WholePart trims spaces, stops at "." or "," and gives 0 for text with no leading digits, the
    // empty text included.
    for (const auto &[text, whole] : std::initializer_list<std::pair<const char *, int>>{
             {" 23.00 ", 23}, {"7,5", 7}, {"zw", 0}, {"", 0}, {"100", 100}})
        EXPECT_EQ(WholePart(QString::fromLatin1(text)), whole) << text;
}

TEST(ThermalFrame, ErrorTexts)
{
    // Each text ends with " Kod:" and the code itself; ErrorMessage below gives nullptr for a code
    // without its own text, as 15 is.
    EXPECT_EQ(DecodeErrorCode(2), QStringLiteral("Błąd bajtu kontrolnego Kod:2"));
    EXPECT_EQ(DecodeErrorCode(301), QStringLiteral("Brak papieru lub rozładowany akumulator Kod:301"));
    EXPECT_EQ(DecodeErrorCode(10),
              QStringLiteral("Niewykryty kod błędu. (Przyczyną błędu może być nieprawidłowo podana stawka VAT lub "
                             "przekroczony limit dozwolonej ilości znaków w polu Nazwa.) Kod:10"));
    EXPECT_EQ(ErrorMessage(15), nullptr);
    EXPECT_NE(ErrorMessage(254), nullptr);
}

// CR and LF are removed outright: in the "Chleb\r\nżytni" case both bytes vanish and the two words
// join.
TEST(ThermalText, MazoviaNames)
{
    const struct {
        QString in;
        QByteArray out;
    } cases[] = {
        {QStringLiteral("Ąż"), QByteArray("\x8f\xa7")},
        {QStringLiteral("ąćęłńóśźż"), QByteArray("\x86\x8d\x91\x92\xa4\xa2\x9e\xa6\xa7")},
        {QStringLiteral("ĄĆĘŁŃÓŚŹŻ"), QByteArray("\x8f\x95\x90\x9c\xa5\xa3\x98\xa0\xa1")},
        {QStringLiteral("Chleb\r\nżytni"), QByteArray("Chleb\xa7ytni")},
        {QStringLiteral("Ź→Ą"), QByteArray("\xa0?\x8f")}, // each letter once; no code page byte: "?"
        {QStringLiteral("café"), QByteArray("caf\xe9")},  // other letters as Windows-1250
    };
    for (const auto &c : cases)
        EXPECT_EQ(ToMazovia(c.in), c.out) << c.in.toStdString();
}

// Halves round away from zero even where the double is stored just below them: 1.005 still gives
// 1.01, -2.345 gives -2.35 and 999.995 carries into 1000.00; both functions agree on every row.
TEST(ThermalText, NumberTexts)
{
    const struct {
        double v;
        int decimals;
        const char *nudged;
        const char *significant;
    } cases[] = {
        {2.345, 2, "2.35", "2.35"},
        {1.005, 2, "1.01", "1.01"},
        {2.5, 2, "2.50", "2.50"},
        {10, 2, "10.00", "10.00"},
        {1, 4, "1.0000", "1.0000"},
        {0.12345, 4, "0.1235", "0.1235"},
        {999.995, 2, "1000.00", "1000.00"},
        {0.0000001, 2, "0.00", "0.00"},
        {-2.345, 2, "-2.35", "-2.35"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(NudgedNumber(c.v, c.decimals), QString::fromLatin1(c.nudged)) << c.v;
        EXPECT_EQ(SignificantNumber(c.v, c.decimals), QString::fromLatin1(c.significant)) << c.v;
    }
    // A small negative that rounds to zero prints without its sign: -0.001 gives 0.00, not -0.00.
    EXPECT_EQ(SignificantNumber(-0.001, 2), QStringLiteral("0.00"));
    // TrimQuantity drops trailing zeros and then the point if nothing follows it; a text without a
    // point stays as it is.
    EXPECT_EQ(TrimQuantity(QStringLiteral("1.0000")), QStringLiteral("1"));
    EXPECT_EQ(TrimQuantity(QStringLiteral("2.5000")), QStringLiteral("2.5"));
    EXPECT_EQ(TrimQuantity(QStringLiteral("10")), QStringLiteral("10"));
}

TEST(NovitusText, Utf8BytesInNamesAreRepaired)
{
    // "ł" sent as UTF-8 by a program that wrote its bytes as Windows-1250 characters.
    EXPECT_EQ(TKelPrinterNovitus::RepairUtf8(QStringLiteral("Mas\u0139\u201a o")), QStringLiteral("Masł o"));
    // Proper text keeps its letters (a Windows-1250 "ł" is not UTF-8 and is not re-read).
    EXPECT_EQ(TKelPrinterNovitus::RepairUtf8(QStringLiteral("Masło")), QStringLiteral("Masło"));
    EXPECT_EQ(TKelPrinterNovitus::RepairUtf8(QStringLiteral("Chleb")), QStringLiteral("Chleb"));
    // NameBytes repairs first, then encodes: the misread pair and a real ł give the same single
    // byte, and a letter the code page lacks becomes "?".
    TKelPrinterNovitus n;
    EXPECT_EQ(n.NameBytes(QStringLiteral("\u0139\u201a")), QByteArray("\x92"));
    EXPECT_EQ(n.NameBytes(QStringLiteral("ł")), QByteArray("\x92"));
    EXPECT_EQ(n.NameBytes(QStringLiteral("Ж")), QByteArray("?"));
}
