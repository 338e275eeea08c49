#pragma once
// The Thermal protocol's pieces that need no device: the frame and its check
// byte, the readable log form, answer parsing, the device information record
// "23#s", the error table, the Mazovia conversion of item names and number
// texts. Shared by the Thermal/Innova and the Novitus drivers, their emulator
// and the fuzz targets; every function here is pure and never throws.
//
// A command frame is ESC "P", the body, the check byte as two upper-case hex
// digits (left out for "#v", "#n" and "1$d"), ESC "\". The check byte is 0xFF
// with every body byte XOR-ed into it. Answers are framed the same way without
// a check byte; their text starts after the command letter pair ("1#X...").
#include <QByteArray>
#include <QString>

#include <optional>

namespace vkp::thermal {

inline constexpr char ENQ = 0x05;
inline constexpr char BEL = 0x07;
inline constexpr char CR = 0x0D;
inline constexpr char DLE = 0x10;
inline constexpr char ESC = 0x1B;
inline constexpr char FF = static_cast<char>(0xFF);

// Bits of the ENQ answer byte.
inline constexpr int kEnqFiscal = 0x01;
inline constexpr int kEnqTransaction = 0x02;
inline constexpr int kEnqAccepted = 0x04;
// Bits of the DLE answer byte.
inline constexpr int kDleMechanism = 0x01;
inline constexpr int kDlePaper = 0x02;

// 0xFF XOR every byte of lBody: "#s" -> 0xAF.
quint8 CheckByte(const QByteArray &lBody);
// The check byte as two upper-case hex digits.
QByteArray CheckText(const QByteArray &lBody);
// Whether the body travels without a check byte ("#v", "#n", "1$d").
bool SentWithoutCheck(const QByteArray &lBody);
// The command letter pair of a body: the first "$" or "#" and the character after it
// ("1;2$l..." -> "$l", "23#s" -> "#s"); empty when there is none.
QByteArray CommandOf(const QByteArray &lBody);
// ESC "P" + body [+ check] + ESC "\".
QByteArray Frame(const QByteArray &lBody, bool lWithCheck);

// The log form of bytes: 33..126 as themselves, ENQ, BEL, CR, DLE, CAN and ESC
// by name, any other byte (blank included) as "$" + two hex digits + " ".
QString Readable(const QByteArray &lBytes);

// The text of an answer: accepted only when it begins with ESC "P" and ends
// with ESC "\" (and is at least that long); the framing is removed, then
// everything up to and including the first "#" and the character after it,
// or, without "#", up to and including the first "$" and one more character,
// or, with neither, the first character. Null for anything else.
std::optional<QByteArray> ParseAnswer(const QByteArray &lAnswer);

// The device information answer of "23#s" (after ParseAnswer).
struct TKelPrinertThermalStan23 {
    int PTU_A = 0, PTU_B = 0, PTU_C = 0, PTU_D = 0, PTU_E = 0, PTU_F = 0, PTU_G = 0;
    int PAR_NUM = 0;
    double TOT_A = 0, TOT_B = 0, TOT_C = 0, TOT_D = 0, TOT_E = 0, TOT_F = 0, TOT_G = 0;
    double CACH = 0;
    QString SERIAL;
    int Pe = 0, Pm = 0, Pt = 0, Px = 0, Ps = 0, Pz = 0, Py = 0, Pmm = 0, Pd = 0;

    int rate(int i) const;
    void setRate(int i, int v);
    void setTotal(int i, double v);
};
// Fills lInfo from the parsed answer: flags and rates where present, the
// counters, totals, cash and serial cleared first and filled where present.
void ParseStan23(const QString &lText, TKelPrinertThermalStan23 &lInfo);
// A rate or counter field: trimmed, cut at the first "." or ",", as an integer (0 when not one).
int WholePart(const QString &lField);

// The message of a device error code + " Kod:" + code; unknown codes get the fallback text.
QString DecodeErrorCode(int lCode);
// The table's message alone, or null for a code the table lacks.
const char *ErrorMessage(int lCode);

// Unicode text -> Windows-1250 bytes with the Polish letters moved to their
// Mazovia codes, CR and LF deleted; other characters as in Windows-1250 ('?'
// where it has none). Each character maps once.
QByteArray ToMazovia(const QString &lText);

// lValue with lDecimals decimals, "." as mark: a non-negative value whose
// fraction at lDecimals is a half or more (judged at five digits) is nudged up
// by 10^-(lDecimals+1) first, so 2.345 gives "2.35".
QString NudgedNumber(double lValue, int lDecimals);
// lValue taken to 15 significant digits, then rounded half away from zero at
// lDecimals decimals: 1.005 gives "1.01", -2.345 gives "-2.35".
QString SignificantNumber(double lValue, int lDecimals);
// A quantity text without trailing zeros, then without a trailing ".": "1.0000" -> "1".
QString TrimQuantity(const QString &lText);

} // namespace vkp::thermal
