#pragma once
// Numbers and amounts in words (Polish and English) and the Polish plural.
//
// Polish wording: "zero", "jeden" .. "dziewiętnaście", tens and hundreds
// ("dwadzieścia jeden", "sto dwa", "dwieście"), then the scales tysiąc,
// milion, miliard, bilion, biliard, trylion, each in the plural form its
// count takes ("tysiąc", "dwa tysiące", "pięć tysięcy", "dwadzieścia dwa
// tysiące", "sto jeden tysięcy"); a count of one is the scale word alone
// ("tysiąc dwieście"). Negative numbers begin with "minus". English: "zero",
// "twenty-one", "one hundred five", "one thousand two hundred", short scale.
// All functions are pure and may run on any thread.
#include <QString>

#include <cstdint>

namespace vkp {

// The Polish plural form for the number l: a for 1; c for endings 2-4 (not
// 12-14); b for everything else: (1, "plik", "pliki", "plików") = "plik",
// (3, ...) = "pliki", (5, ...) = "plików", (22, ...) = "pliki", (12, ...) =
// "plików". The sign of l is ignored.
QString MSL(std::int64_t l, const QString &a, const QString &c, const QString &b);

// A whole number in Polish / English words.
QString pl_slownie(std::int64_t L);
QString en_slownie(std::int64_t L);
// One group of three digits (0..999, taken from |L| mod 1000) in Polish
// words; empty for 0.
QString pl_trimpl(std::int64_t L);

// An amount in Polish words with its currency, rounded to the minor unit:
// "sto dwadzieścia trzy złote czterdzieści pięć groszy". lWaluta names the
// currency by its code or Polish name (any case): "PLN"/"zł"/"złoty",
// "EUR"/"euro", "USD"/"dolar", "GBP"/"funt", "CHF"/"frank", "RUB"/"rubel",
// "NOK"/"DKK"/"SEK"/"korona"; an empty lWaluta is PLN; any other text is
// written after the whole part as given, with the minor part as digits.
// With lGroszeCyfrowo the minor part is written as digits: "... złote 45/100".
// Amounts beyond 10^15 lose their minor part; non-finite amounts count as 0.
QString waluta_slownie(double lKwota, const QString &lWaluta = QStringLiteral("PLN"));
QString waluta_slownie(double lKwota, const QString &lWaluta, bool lGroszeCyfrowo);

} // namespace vkp
