#pragma once
// The shared toolbox for amounts, numbers and text splitting.
//
// Every amount and quantity of a receipt, an invoice or a queue row passes
// through CorrectS2D (text -> number) and CorrectD2S (number -> text) under one
// rounding rule: the value is nudged by RoundCorrect and then written with p
// decimals, rounded half away from zero on its 18-significant-digit decimal
// expansion. The process-wide formats are fixed: "." as decimal mark, no
// grouping. All functions are pure, never throw and may run on any thread.
//
// The precision argument `Dokladnosc` resolves to a number of decimals p:
//   CorrectS2D/D2D/D2S/S2S, RoundCorrect: > 0 -> itself, -100 -> 0, else 2.
//   CorrectDS2S/DDS2S, S2Currency, D2Currency: > 0 -> itself, else 2.
// More than 18 decimals are never written (a larger p writes 18).
#include <QString>
#include <QStringList>

#include <cstdint>

namespace vkp {

// ---- amounts and numbers ---------------------------------------------------

// T nudged upwards by 10^-(p+1) when its fraction at p decimals is at least a
// half (judged at five digits), so that a stored value just below a half
// (2.675 is held as 2.67499...) is written rounded up. Negatives are never
// nudged. Non-finite input or overflow gives 0.
double RoundCorrect(double T, int Dokladnosc);

// The amount text read and rounded to p decimals; 0 for anything unreadable.
// Comma or point as mark, blanks and trailing units ignored ("12,50 zł" = 12.5).
double CorrectS2D(const QString &A, int Dokladnosc);
// Whether A is a plain decimal as people and programs write an amount: an
// optional sign, digits (thousands may be grouped by single blanks in threes),
// "." or "," as the decimal mark followed by at most lMaxDecimals digits other
// than trailing zeros (any number when negative), optionally a currency word
// after it ("12,50 zł").
// Exponents ("1e3"), two kinds of marks ("1,299.00") and other groupings
// ("1 5") are not plain decimals.
bool IsPlainDecimal(const QString &A, int lMaxDecimals = -1);
// The value a fiscal device gives a line of lQuantity at lPrice: the exact
// product of the price in grosze and the quantity in thousandths, rounded
// once, half away from zero, to whole grosze (1.99 x 0.505 = 1.00495 -> 1.00).
double LineValue(double lPrice, double lQuantity);
// A rounded to p decimals (half up for non-negative values).
double CorrectD2D(double A, int Dokladnosc);
// A written with exactly p decimals: CorrectD2S(2.675, 2) = "2.68", (5, 0) = "5.00", (5, -100) = "5".
QString CorrectD2S(double A, int Dokladnosc);
// CorrectD2S(CorrectS2D(A, Dokladnosc), Dokladnosc).
QString CorrectS2S(const QString &A, int Dokladnosc);
// The amount text read and written back with p decimals; "0.00" for anything unreadable.
// Leading and trailing non-numeric characters are dropped ("zł 12,5" -> "12.50").
QString CorrectDS2S(const QString &S, int Dokladnosc);
// CleanInt(CorrectDS2S(S, Dokladnosc)).
QString CorrectDDS2S(const QString &S, int Dokladnosc);
// A number text without trailing decimal zeros: "12.500" -> "12.5", "12.00" -> "12".
QString CleanInt(const QString &S1);
// CleanInt(CorrectD2S(S1, 4)): 2.5 -> "2.5", 3 -> "3".
QString CleanDDInt(double S1);
// The whole-number text of A (blanks removed); "0" for empty, "null" or not a whole number.
QString CorrectIS2S(const QString &A);
// S trimmed and cut before its first blank, read as a whole number; Def when that fails.
int S2I(const QString &S, int Def);
// lC2 + CorrectS2D(A) written with "," as mark and the whole part grouped by blanks + lC1.
QString S2Currency(const QString &A, int Dokladnosc, const QString &lC1, const QString &lC2);
// lC2 + A (nudged by RoundCorrect) as a currency text + lC1: (1234.5, 2, " zł", "") = "1 234,50 zł".
QString D2Currency(double A, int Dokladnosc, const QString &lC1, const QString &lC2);
// T "currency": S2Currency(S, 0, "", ""); "iban": a 26-character S in groups 2,4,4,4,4,4,4; else S.
QString StrFormat(const QString &S, const QString &T);
// D1 compared with D2 at four decimals by S (">=", "<=", "=", "<", ">", "<>"); other S gives false.
bool TestDDValue(double D1, double D2, const QString &S, unsigned char C = 0);
// The decimal text of L with C put in front until it is at least F characters
// long (F is capped at 65536): (7, 3, "0") = "007".
QString IntToStrFill(std::int64_t L, int F, const QString &C);
// lMin + a uniform whole number from 0 to lMax - 1; lMax <= 0 gives lMin.
int Random(int lMin, int lMax);
float MinS(float A, float B);
int MinL(int A, int B);
double MinD(double A, double B);
// Arbitrary-length non-negative decimal digit texts: cmd "add" gives the sum;
// "=", "!=", "<>", "<", "<=", ">", ">=" give "1" or "0"; other cmd (or digit
// texts that are not digits, for "add") give an empty text.
QString BigInt(const QString &cmd, const QString &S1, const QString &S2);
// "1" or "0".
QString BoolToStr(bool A);
// "512 B", "1.50 KB", "2.00 MB", "1.00 GB" (1024-based).
QString SizeToStr(std::int64_t K);

// ---- splitting and replacing ----------------------------------------------

// T cleared and filled with the parts of S between occurrences of SP. Empty
// parts only with AddEmpty, a trailing empty part never; empty SP gives S whole.
void ExplodeStr(QStringList &T, const QString &S, const QString &SP, bool AddEmpty);
void ExplodeStr1(QStringList &T, const QString &S, const QString &SP, bool AddEmpty);
// The same, returned.
QStringList ExplodeStr(const QString &S, const QString &SP, bool AddEmpty);

// Pair form for "key=value;key=value" texts: keys appended to T1, values to T2
// (index-aligned, neither list cleared). SP1 "#NL#" splits at any line break.
// ParamCudz: separators inside '...' or "..." do not count; with TrimParamCudz
// keys and values lose their enclosing quotes.
void ExplodeStr(QStringList &T1, QStringList &T2, const QString &S, const QString &SP1,
                const QString &SP2, bool LowerKey, bool ParamCudz, bool TrimParamCudz);

// Quote-aware splitting of field lists such as CSV lines. SP "@all@" means
// "," or ";", "@all+space@" also a blank. Quote "@all@" means " or '.
void ExplodeStrExt(QStringList &T, const QString &S, const QString &SP, bool AddEmpty,
                   const QString &Quote, bool TrimQuote);

// Part Index (from 0) of S split at Sep (empty parts kept); Def when out of range or empty.
QString ExtractFromStringExt(const QString &S, int Index, const QString &Sep, const QString &Def);
QString ExtractFromString(const QString &S, int Index, const QString &Sep);

// The trimmed value of the first "key=value" line of L whose lower-cased,
// trimmed key equals lName; lDefault when none.
QString FindValueInL(const QString &lName, const QStringList &L, const QString &lDefault);
// L2's line at the index of lName in L1 (any case); lDefault when a list is
// missing, lName is not in L1 or L2 is shorter.
QString FindValueInLL(const QString &lName, const QStringList *L1, const QStringList *L2,
                      const QString &lDefault);

// Every fromS (any case) replaced by toS, repeated until nothing changes.
QString ReplaceString(const QString &S, const QString &fromS, const QString &toS);
// One pass of the same replacement.
QString ReplaceString1(const QString &S, const QString &fromS, const QString &toS);
// S without its enclosing quotes when it begins and ends with the same quote character.
QString TrimQuotes(const QString &S);
// CR LF, LF and CR each replaced by "<br />".
QString NL2BR(const QString &S);
// CR <-> "#13", LF <-> "#10", so a value fits on one line of a list.
QString StringToItem(const QString &S);
QString ItemToString(const QString &S);
// The part after the last "/" or "\" (S when none).
QString URLExtractFileName(const QString &S);
// The part up to and including the last "/" or "\" (empty when none).
QString URLExtractFilePath(const QString &S);
// ".ext" of the file name of S with any "?query" cut off (empty when none).
QString URLExtractFileExt(const QString &S);
// The file name of S without its extension.
QString ExtractFileNameNoExt(const QString &S);

} // namespace vkp
