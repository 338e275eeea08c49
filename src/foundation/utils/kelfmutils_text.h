#pragma once
// Small text transformations: trimming, cutting, searching, HTML to plain
// text, hexadecimal and escaped forms, Polish letters and code-page repairs,
// identifiers, SQL fragments for optional references, document keys, address
// lines and URL pieces.
//
// Positions are 1-based and 0 means "not found" unless a comment says
// otherwise; "trimmed" drops characters up to and including the blank at both
// ends; "any case" compares without regard to letter case. All functions are
// pure, never throw and may run on any thread.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace vkp {

// S with every occurrence of each character of chars (any case) removed, trimmed.
QString TrimChars(const QString &S, const QString &chars);
// CR LF, CR and LF turned into blanks, trimmed, runs of blanks reduced to one.
QString TrimNL(const QString &S);
// CR and LF turned into blanks, trimmed, every pair of blanks replaced by one
// in a single pass (four blanks become two), trimmed.
QString TrimNewLines(const QString &S);
// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;".
QString TXT2XMLValue(const QString &S);
// S when not longer than maxL, else its first maxL characters + "..."; lType takes no part.
QString StrCut(const QString &S, int maxL, int lType = 0);

// First position of lFind in lText; first position at or after the 0-based
// index lFrom; last position. 0 when not found or lFind is empty.
int Pos(const QString &lFind, const QString &lText);
int PosFrom(const QString &lFind, const QString &lText, int lFrom);
int LastPos(const QString &lFind, const QString &lText);
// The text after the first lFrom up to the next lTo; empty when either is missing.
QString TextBetween(const QString &lText, const QString &lFrom, const QString &lTo);
// "Name <address>": with lEmail the address (after "<", up to ">", then up to
// the first ","), else the name (before "<"); trimmed. S trimmed when it holds no "<".
QString ExplodeEmail(const QString &S, bool lEmail);
// The part between the opening body tag's end and the closing body tag
// ("<body"/"<BODY", "</body"/"</BODY"), trimmed; S trimmed when a tag is missing.
QString ClearHTML(const QString &S);
// The plain text of HTML: tags dropped; "br" and the closing "div" and "p" tags
// become CR LF; "title" and "style" contents dropped; runs of blanks, tabs and
// line breaks of the source become one blank unless lWhiteSpace; "&nbsp;",
// "&lt;", "&gt;", "&amp;", "&quot;" and "&#N;" (also "&#xH;") decoded.
QString GetPlainFromHTMLExt(const QString &S, bool lWhiteSpace);
QString GetPlainFromHTML(const QString &S);

// Byte strings held in text, as scripts hand them over: a text made only of
// characters up to U+00FF is one byte per character, any other text is its
// UTF-8 bytes. Back: bytes that are valid UTF-8 holding a character above
// U+00FF are read as UTF-8, anything else one character per byte.
QByteArray TextToByteString(const QString &S);
QString ByteStringToText(const QByteArray &S);

// Each byte as two upper-case hexadecimal digits, and back (pairs that are not
// hexadecimal digits are skipped).
QString SimpleEncodeHexStr(const QByteArray &S);
QByteArray SimpleDecodeHexBytes(const QString &S);
// Text forms, through TextToByteString/ByteStringToText ("AÉ" -> "41C9").
QString SimpleEncodeHexStr(const QString &S);
QString SimpleDecodeHexStr(const QString &S);
// The character whose code is the 2- or 4-digit hexadecimal Value; code 0 for
// any other length or a non-hexadecimal Value.
QChar HexToStr(const QString &Value);
// Every character other than ASCII letters, digits and "_" written "#" + four
// upper-case hexadecimal digits of its code, the whole prefixed "%SPCENCODE%"
// when anything was written so; decoding undoes it and leaves texts without
// the prefix unchanged.
QString SimpleEncodeSpcChars(const QString &S);
QString SimpleDecodeSpcChars(const QString &S);
// S unchanged unless it begins with Prefix; otherwise the rest read as
// two-hexadecimal-digit codes, each XOR Key giving one character.
QString SDecryptText(const QString &S, int Key, const QString &Prefix);

// Case conversion that includes the Polish letters.
QString StrToUpper(const QString &A);
QString StrToLower(const QString &A);
// Repairs of Polish letters in text decoded with the wrong one of ISO-8859-2
// and Windows-1250 (only ą Ą ś Ś ź Ź differ between the two):
//   ISO8852ToUTF: ISO-8859-2 text that was read as Windows-1250 ("±" -> "ą").
//   UTFtoISO8852: the reverse, text as such a reading shows it ("ą" -> "±").
//   CP1250ToUTF:  Windows-1250 text that was read as ISO-8859-2 ("š" -> "ą").
QString ISO8852ToUTF(const QString &A);
QString UTFtoISO8852(const QString &A);
QString CP1250ToUTF(const QString &A);
// ą ć ę ł ń ó ś ź ż (and capitals) replaced by a c e l n o s z z.
QString UTF2NOPL(const QString &A);

// Line breaks turned into blanks, double blanks reduced, trimmed; then per
// character: lVariant 0 keeps only letters, digits and "_"; 1 writes "_" for
// every other character; 2 also writes Polish letters plain; 3 keeps "!", "#",
// "-", ".", "@" too and its result never holds "__" nor begins or ends with "_".
QString toIdentifier(const QString &S, int lVariant);
// S with only ASCII letters, digits and "_" kept.
QString CorrectIdentName(const QString &S);

// SQL fragments for optional references: L > 0 gives " = L" (IN2S2: lName +
// " = L"), otherwise " is NULL" ("(" + lName + " is NULL OR " + lName + "=0)").
// GIDREL gives the number or "NULL"; GIDRELS reads L as a whole number first.
QString IN2S(std::int64_t L);
QString IN2S2(std::int64_t L, const QString &lName);
QString GIDREL(std::int64_t L);
QString GIDRELS(const QString &L);

// L characters drawn at random from S (every character of S may be drawn);
// empty when L <= 0 or S is empty.
QString RandKey(int L, const QString &S);

// A sortable document key: the year (2014 when unreadable), the month in 2
// digits, the day in 3 digits when above 0, the running number lN in 8
// digits, run together; empty when the number is not above 0.
// EncodeSymbols2 takes "number;year;month;day".
QString EncodeSymbols(const QString &lN, const QString &lY, const QString &lM, const QString &lD);
QString EncodeSymbols2(const QString &lN);
// Reads the document number A through the template Format (the whole of A must
// fit): "#Y#" 4-digit year, "#y#" 2-digit year (20yy), "#M#"/"#D#" 2-digit
// month/day, "#m#"/"#d#" month/day in 1 or 2 digits, "#L#" and "#0L#" the
// running number, "#1L#" .. "#6L#" the running number in at least that many
// digits, "#U#" any text (skipped); other text must match as written (any
// case). False, with the outputs empty, when A does not fit.
bool DecodeSymbols(const QString &A, const QString &Format, QString &lOutN, QString &lOutY, QString &lOutM,
                   QString &lOutD);
// EncodeSymbols of what DecodeSymbols read; empty when A does not fit.
QString DecodeSymbols2(const QString &A, const QString &Format);

// An address as one text (V = 0, parts joined by ", ") or lines (V = 1, joined
// by CR LF): street and number (the city and number when there is no street,
// in a place without streets), post code with post town (or city), country
// (left out when empty or "polska", any case). Empty parts are left out.
QString friendlyAddress(int V, const QString &lPostcode, const QString &lPost, const QString &lCity,
                        const QString &lStreet, const QString &lStreetN, const QString &lCountry);
// When S2 is empty, the street line S1 split into street and house number:
// the number starts at the last word (not the first) that begins with a digit,
// or at the word before it when that one begins with a digit and is followed
// by "m.", "m", "lok." or "lok" ("Długa 5 m. 7" -> "Długa", "5 m. 7").
void ExplodeStreetData(QString &S1, QString &S2);
QString ExplodeStreetDataS1(const QString &S);
QString ExplodeStreetDataS2(const QString &S);

// Blanks <-> "%20" only, then trimmed.
QString URLEncode(const QString &S);
QString URLDecode(const QString &S);
// URL + "&" + S when URL holds "?", else URL + "?" + S.
QString URLAddParams(const QString &URL, const QString &S);

} // namespace vkp
