#pragma once
// Validation of field values (Polish tax, statistical and personal numbers,
// ISBN, IBAN, e-mail addresses, phone numbers, regular expressions), character
// class tests, field cleaning, colours and the distance between two points.
//
// Regular expressions run on PCRE2 (Perl syntax, case-sensitive, found
// anywhere in the text) with a match limit, a depth limit and a heap limit, so
// a pathological pattern ends with an error instead of freezing the caller.
// All functions are pure and may run on any thread.
#include <QString>

#include <cstdint>

namespace vkp {

using TAlphaColor = std::uint32_t; // AARRGGBB, alpha in the highest byte
using TColor = std::int32_t;       // 00BBGGRR; negative values are system colours

// Whether the regular expression lPattern (Perl syntax, case-sensitive) is
// found anywhere in S. A pattern that does not compile or a search that passes
// the match limits raises vkp::Exception naming the pattern.
bool RegExpFind(const QString &lPattern, const QString &S);

// Whether S is a valid value of the kind A: one of the names "#NIP#",
// "#ISBN#", "#IBAN#", "#REGON#", "#PESEL#", "#EMAIL#", "#PHONE#" (any case),
// or else a regular expression used as written. An empty S is valid for every
// kind. For a country other than "PL" NIP, REGON and PESEL accept any value.
// The number kinds need digits where digits are weighed (a non-digit there
// makes the value invalid). "#IBAN#" raises vkp::Exception (a conversion
// error) when the cleaned text holds a character that is neither a letter nor
// a digit.
bool RegEXPAutp(const QString &A, const QString &S, const QString &lCountry);

// S cleaned by CleanField ("phone"/"email"), not empty, and accepted by
// RegEXPAutp with "#PHONE#"/"#EMAIL#" and "PL". A phone number needs "+" and a
// digit ("+48600100200"); an e-mail address name@domain.tld.
bool isPhone(const QString &S);
bool isEmail(const QString &S);

// S not empty and made only of: digits; hexadecimal digits, "#" and "$";
// ASCII letters and digits; ASCII letters; letters, digits and "_" with no
// digit first. isAlpha and isLetters also take the Polish letters as they look
// when Windows-1250 bytes were read one character per byte (U+00A3, U+00A5,
// U+00AF, U+00B3, U+00B9, U+00BF, U+00C6, U+00CA, U+00D1, U+00D3, U+00E6,
// U+00EA, U+00F1, U+00F3).
bool isDigits(const QString &S);
bool isHex(const QString &S);
bool isAlpha(const QString &S);
bool isLetters(const QString &S);
bool isIdentifier(const QString &S);

// S trimmed, line breaks turned into blanks and double blanks reduced, then by
// the kind T (any case): "nip" keeps ASCII letters and digits, upper-cased;
// "iban" drops "-" and blanks, upper-cased; "phone" drops "-", blanks, ".",
// "(" and ")", upper-cased; "filename" writes Polish letters plain, a blank as
// "_", "/" as "-" and keeps only ASCII letters, digits and "()-.[]_" (a result
// made only of dots becomes "_", so it never names a folder); any other kind
// leaves the text as it is. The result is trimmed.
QString CleanField(const QString &S, const QString &T);

// ---- colours ----------------------------------------------------------------

// A colour from its text, lower-cased first: "orange"/"clorange" = $FFFFB900;
// empty = $FF0000FF; "#AARRGGBB"/"$AARRGGBB"; "#RRGGBB"/"$RRGGBB" in the
// window-system layout (RR + GG<<8 + BB<<16, alpha 0); "RRGGBB" (six hex
// digits) = $FFRRGGBB; a whole number (decimal, or hex after "$") by its low
// 32 bits; else a colour name ("red", "clred", "clared"). An unknown name
// raises vkp::Exception (a conversion error).
TAlphaColor StrToColor(const QString &S);
// The low 24 bits of StrToColor(S).
TColor StrToColorOld(const QString &S);

void ColorToRGB(TAlphaColor Color, std::uint8_t &A, std::uint8_t &R, std::uint8_t &G, std::uint8_t &B);
void ColorToRGB(TColor Color, std::uint8_t &R, std::uint8_t &G, std::uint8_t &B);
TAlphaColor RGBToColor(std::uint8_t A, std::uint8_t R, std::uint8_t G, std::uint8_t B);
TColor RGBToColor(std::uint8_t R, std::uint8_t G, std::uint8_t B);
// Skok added to each of R, G and B, each kept within 0..255; a negative Kolor
// (a system colour) is returned unchanged.
TColor ChangeColor(TColor Kolor, int Skok);
// The same on an alpha colour; alpha kept.
TAlphaColor ChangeAlphaColor(TAlphaColor Kolor, int Skok);
// The alpha byte replaced.
TAlphaColor ChangeAlpha(TAlphaColor Kolor, std::uint8_t lAlpha);
// "#rrggbb" in lower case; the alpha byte dropped.
QString ColorToRGBColor(TAlphaColor C);

// ---- geography ---------------------------------------------------------------

// The great-circle distance in metres between two points in degrees: the
// central angle (spherical law of cosines) in degrees x 60 x 1853.159616
// (one nautical mile per minute of arc); 0 when both points are equal.
double DistanceBetweenTwoPoint(double Lat1, double Long1, double Lat2, double Long2);

} // namespace vkp
