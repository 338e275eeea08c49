/*
 * Helper functions for the thermal protocol's byte level. They compute the check text of a body
 * and wrap a body between ESC "P" and ESC "\", strip that frame and the command letters from an
 * answer, and spell bytes out for logs. They also unpack the slash-separated device information
 * into TKelPrinertThermalStan23, turn error codes into texts, and produce the device's text bytes
 * and rounded number texts. Nothing keeps state between calls apart from the constant tables.
 */
#include "printer/thermal/thermalprotocol.h"

#include "foundation/utils/codepage.h"
#include "foundation/utils/kelfmutils.h"

#include <QStringList>

#include <cmath>
#include <cstdio>

namespace vkp::thermal {

// XOR of every body byte, starting from 0xFF, so an empty body gives 0xFF. Example: body "A"
// (0x41) gives 0xFF ^ 0x41 = 0xBE.
quint8 CheckByte(const QByteArray &lBody)
{
    quint8 c = 0xFF;
    for (const char ch : lBody)
        c ^= static_cast<quint8>(ch);
    return c;
}

// Two uppercase hex digits, high nibble first; the check byte 0xBE becomes "BE".
QByteArray CheckText(const QByteArray &lBody)
{
    static const char hex[] = "0123456789ABCDEF";
    const quint8 c = CheckByte(lBody);
    QByteArray out(2, '0');
    out[0] = hex[c >> 4];
    out[1] = hex[c & 0x0F];
    return out;
}

// Only exact matches are sent without the check text; any other body, even one of these with extra
// characters, gets one.
bool SentWithoutCheck(const QByteArray &lBody)
{
    return lBody == "#v" || lBody == "#n" || lBody == "1$d";
}

// Returns the first '$' or '#' together with the character after it, so "1#e" gives "#e" and
// "23#s" gives "#s". A marker in the last position is skipped because it has no following
// character; a body without any marker gives an empty array.
QByteArray CommandOf(const QByteArray &lBody)
{
    for (qsizetype i = 0; i + 1 < lBody.size(); ++i) {
        if (lBody.at(i) == '$' || lBody.at(i) == '#')
            return lBody.mid(i, 2);
    }
    return {};
}

// The two bytes of the opening pair, the two of the closing pair and the two check characters make
// up the six reserved bytes beyond the body.
QByteArray Frame(const QByteArray &lBody, bool lWithCheck)
{
    QByteArray f;
    f.reserve(lBody.size() + 6);
    f += ESC;
    f += 'P';
    f += lBody;
    if (lWithCheck)
        f += CheckText(lBody);
    f += ESC;
    f += '\\';
    return f;
}

// Printable ASCII from 33 to 126 is copied as is. Six control bytes get names. Every other byte,
// including the space (32), is written as "$", two hex digits and a space; 0x20 becomes "$20 ".
QString Readable(const QByteArray &lBytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(lBytes.size() * 2);
    for (const char ch : lBytes) {
        const auto b = static_cast<quint8>(ch);
        if (b >= 33 && b <= 126)
            out += QLatin1Char(static_cast<char>(b));
        else if (b == 0x05)
            out += QLatin1String(" ENQ ");
        else if (b == 0x07)
            out += QLatin1String(" BEL ");
        else if (b == 0x0D)
            out += QLatin1String(" CR ");
        else if (b == 0x10)
            out += QLatin1String(" DLE ");
        else if (b == 0x18)
            out += QLatin1String(" CAN) ");
        else if (b == 0x1B)
            out += QLatin1String(" ESC ");
        else {
            out += QLatin1Char('$');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0x0F]);
            out += QLatin1Char(' ');
        }
    }
    return out;
}

// The answer must be at least four bytes long and must start with ESC "P" and end with ESC "\";
// otherwise there is no result. The inner text then loses everything up to and including the
// character after the first '#' (or, when there is no '#', after the first '$'); with neither it
// loses one byte. Example: inner "1#X12/34" has '#' at 1, so 3 bytes go and "12/34" remains.
std::optional<QByteArray> ParseAnswer(const QByteArray &lAnswer)
{
    if (lAnswer.size() < 4 || !lAnswer.startsWith("\x1bP") || !lAnswer.endsWith("\x1b\\"))
        return std::nullopt;
    QByteArray text = lAnswer.mid(2, lAnswer.size() - 4);
    qsizetype at = text.indexOf('#');
    if (at < 0)
        at = text.indexOf('$');
    if (at >= 0)
        text.remove(0, std::min<qsizetype>(at + 2, text.size()));
    else if (!text.isEmpty())
        text.remove(0, 1);
    return text;
}

// --- device information -----------------------------------------------------------------

int TKelPrinertThermalStan23::rate(int i) const
{
    // Indexes 0 to 6 map to the seven rate fields in order; any other index reads 0.
    const int v[7] = {PTU_A, PTU_B, PTU_C, PTU_D, PTU_E, PTU_F, PTU_G};
    return i >= 0 && i < 7 ? v[i] : 0;
}

void TKelPrinertThermalStan23::setRate(int i, int v)
{
    // An index outside 0 to 6 is ignored, so the fields stay as they were.
    int *p[7] = {&PTU_A, &PTU_B, &PTU_C, &PTU_D, &PTU_E, &PTU_F, &PTU_G};
    if (i >= 0 && i < 7)
        *p[i] = v;
}

void TKelPrinertThermalStan23::setTotal(int i, double v)
{
    // The same index range and behaviour as setRate, for the seven totals.
    double *p[7] = {&TOT_A, &TOT_B, &TOT_C, &TOT_D, &TOT_E, &TOT_F, &TOT_G};
    if (i >= 0 && i < 7)
        *p[i] = v;
}

// Keeps the digits before the first '.' or ',' after trimming: " 23.00" gives 23 and "7,5" gives
// 7. Text that does not parse as an integer, including an empty field, gives 0.
int WholePart(const QString &lField)
{
    QString t = lField.trimmed();
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t.at(i) == QLatin1Char('.') || t.at(i) == QLatin1Char(',')) {
            t.truncate(i);
            break;
        }
    }
    bool ok = false;
    const int v = t.toInt(&ok);
    return ok ? v : 0;
}

namespace {
double decimalField(const QString &s)
{
    bool ok = false;
    const double v = s.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0;
}
} // namespace

// Fields are split on '/', and field 0 holds up to nine ';'-separated flags. Flags that are absent
// keep their earlier values, and so do rates, which are never cleared here.
void ParseStan23(const QString &lText, TKelPrinertThermalStan23 &lInfo)
{
    const QStringList f = lText.split(QLatin1Char('/'));
    const qsizetype count = f.size();
    auto at = [&f](qsizetype i) { return i >= 0 && i < f.size() ? f.at(i) : QString(); };

    const QStringList flags = at(0).split(QLatin1Char(';'));
    int *flagFields[9] = {&lInfo.Pe, &lInfo.Pm, &lInfo.Pt,  &lInfo.Px, &lInfo.Ps,
                          &lInfo.Pz, &lInfo.Py, &lInfo.Pmm, &lInfo.Pd};
    for (int i = 0; i < 9 && i < flags.size(); ++i)
        *flagFields[i] = WholePart(flags.at(i));

    int n = 0; // leading fields from f1 on that hold a "." (the rates)
    while (n < 7 && 1 + n < count && f.at(1 + n).contains(QLatin1Char('.')))
        ++n;

    // Only the counter, the totals, CACH and SERIAL are reset, so fields missing from a short
    // answer read as zero or empty here.
    lInfo.PAR_NUM = 0;
    for (int i = 0; i < 7; ++i)
        lInfo.setTotal(i, 0);
    lInfo.CACH = 0;
    lInfo.SERIAL.clear();

    // The first rate is read from field 1 whenever it exists, even without a '.'. Rate k (2 to 7)
    // is read only when n reaches k and the field exists.
    qsizetype idx = 1;
    if (count > 1)
        lInfo.setRate(0, WholePart(at(idx++)));
    for (int k = 2; k <= 7; ++k) {
        if (n >= k && count > k)
            lInfo.setRate(k - 1, WholePart(at(idx++)));
    }
    // With n of 1 or less, PAR_NUM sits in field 2; otherwise it sits in the field after the last
    // rate. The count limits below stay fixed whatever n is. Example with n = 4 and 18 fields:
    // rates in f1 to f4, PAR_NUM f5, TOT_A f6, TOT_B to TOT_D f7 to f9, CACH f10, SERIAL f11.
    const qsizetype c = n <= 1 ? 2 : idx;
    if (count > 8)
        lInfo.PAR_NUM = WholePart(at(c));
    idx = c + 1;
    if (count > 9)
        lInfo.TOT_A = decimalField(at(idx++));
    for (int k = 2; k <= 7; ++k) {
        if (n >= k && count > 8 + k)
            lInfo.setTotal(k - 1, decimalField(at(idx++)));
    }
    if (count > 16)
        lInfo.CACH = decimalField(at(idx));
    if (count > 17)
        lInfo.SERIAL = at(idx + 1);
}

// --- errors ----------------------------------------------------------------------------------

namespace {
// One entry of the error table: the device code and its UTF-8 text.
struct ErrorText {
    int code;
    const char *text;
};

// Searched linearly; the codes are not contiguous, and a code that appears in no entry has no text
// of its own.
const ErrorText kErrors[] = {
    {1, "Nie zainicjowany zegar RTC"},
    {2, "Błąd bajtu kontrolnego"},
    {3, "Zła ilość parametrów"},
    {4, "Błąd danych"},
    {5, "Błąd wykonania (zapisu) do zegara RTC lub błąd odczytu zegara RTC"},
    {6, "Błąd odczytu totalizerów, błąd operacji z pamięcią fiskalną"},
    {7, "Data wcześniejsza od daty ostatniego zapisu w pamięci fiskalnej (wykonanie raportu dobowego lub "
        "programowanie stawek PTU niemożliwe !)"},
    {8, "Błąd operacji – niezerowe totalizery !"},
    {9, "Błąd operacji I/O (np. nie usunięta zwora serwisowa)/Błąd operacji I/O (nie przesłana baza towarowa z "
        "aplikacji)"},
    {11, "Zła ilość wartości PTU, błąd liczby lub próba zdefiniowania takich samych stawek, jakie są w pamięci "
         "fiskalnej drukarki"},
    {12, "Próba przesłania nagłówka z numerem NIP/Błędny nagłówek, zbyt długi lub pusty (zawiera np. same "
         "spacje)./Błędny format NIP (przy fiskalizacji)./Brak nagłówka przy programowaniu stawek PTU"},
    {13, "Próba fiskalizacji  urządzenia w trybie fiskalnym"},
    {14, "Błędny format NIP przy próbie fiskalizacji"},
    {16, "Błędna nazwa (pusta lub za długa)"},
    {17, "Błędne oznaczenie ilości (puste lub za długie)"},
    {18, "Błędne oznaczenie stawki PTU (lub brak),  próba sprzedaży w stawce nieaktywnej lub próba sprzedaży towaru "
         "zablokowanego. Prawdopdobnie produkt był już wcześniej drukowany w innej stawce PTU."},
    {19, "Błąd wartości CENA (syntaktyka, zakres, brak lub zakończenie transakcji z rabatem/ narzutem "
         "przekraczającym sprzedaż minimalną/ maksymalną)"},
    {20, "Błąd wartości BRUTTO lub RABAT (syntaktyka, zakres lub brak)/Błąd niespełnienia warunku  ilość x cena  = "
         "brutto/Przy rabacie kwotowym uwzględnienie  rabatu nie może  prowadzić do ujemnego wyniku, niespełnienie "
         "powyższego daje błąd #20"},
    {21, "Sekwencja odebrana przez drukarkę przy wyłączonym trybie transakcji,"},
    {22, "Błąd operacji STORNO (np. próba  wykonania jej w trybie ‘blokowym’ OFF-LINE, lub w wyniku wykonania tej "
         "operacji suma w danej grupie podatkowej wychodzi ujemna) lub błąd operacji z rabatem np. wartość towaru po "
         "uwzględnieniu rabatu wychodzi ujemna. Występuje również przy storno opakowania"},
    {23, "Błędna liczba rekordów (linii) paragonu"},
    {24, "Przepełnienie bufora drukarki"},
    {25, "Błędny kod terminala/ kasjera (zła długość lub format) lub błędna treść dodatkowych linii"},
    {26, "Błąd kwoty WPŁATA (syntaktyka; jeżeli różnica WPŁATA-TOTAL <0 to napisy ‘gotówka’, ‘reszta’ nie będą "
         "drukowane !), ‘PRZYJĘCIE’  przesłana w LBTRXEND nie jest zgodna z sumą wartości otrzymanych w sekwencjach "
         "LBDSPDEP"},
    {27, "Błędna suma całkowita TOTAL lub błędna kwota RABAT"},
    {28, "Przepełnienie totalizera (max. 100.000.000,00  dla jednej grupy podatkowej)"},
    {29, "Żądanie zakończenia (pozytywnego !) trybu transakcji, w momencie kiedy nie został on jeszcze włączony"},
    {30, "Błąd kwoty WPŁATA (syntaktyka)"},
    {31, "Nadmiar dodawania (przekroczenie zakresu gotówki w kasie)"},
    {32, "Wartość po odjęciu staje się ujemna (przyjmuje się wówczas stan zerowy kasy !)"},
    {33, "Błąd napisu <zmiana> lub <kasjer> lub <numer> lub <kaucja> (np. za długi lub zawierający błędne znaki)"},
    {34, "Błąd jednej z kwot lub pozostałych napisów"},
    {35, "Zerowy stan totalizerów"},
    {36, "Już istnieje zapis o tej dacie"},
    {37, "Operacja przerwana z klawiatury (przed rozpoczęciem drukowania)"},
    {38, "Błąd nazwy"},
    {39, "Błąd oznaczenia PTU"},
    {40, "Brak nagłówka w pamięci RAM/2. Ten błąd pojawia się także w przypadku wystąpienia błędu blokującego tryb "
         "fiskalny"},
    {41, "Błąd napisu <numer_kasy> (za długi lub zawierający błędne znaki)"},
    {42, "Błąd napisu <numer_kasjera>"},
    {43, "Błąd napisu <numer_par>"},
    {44, "Błąd napisu <kontrahent>"},
    {45, "Błąd napisu <terminal>"},
    {46, "Błąd napisu <nazwa_karty>"},
    {47, "Błąd napisu <numer_karty>"},
    {48, "Błąd napisu <data_m>"},
    {49, "Błąd napisu <data_r>"},
    {50, "Błąd napisu <kod_autoryz>"},
    {51, "Błąd wartości <kwota>"},
    {82, "Przekroczna liczba programowania kodów autoryzacyjnych przez RS/2. Niedozwolony rozkaz w sekwencji $z"},
    {83, "Zła wartość kaucji przesłanej w $z"},
    {90, "Operacja tylko z kaucjami – nie można wysłać towarów"},
    {91, "Była wysłana forma płatności – nie można wysłać towarów"},
    {92, "Przepełnienie bazy towarowej"},
    {93, "Błąd anulowania formy płatności"},
    {94, "Przekroczenie maksymalnej kwoty sprzedaży"},
    {95, "Próba ponownego rozpoczęcia transakcji (drukarka w trybie transakcji)"},
    {96, "Przekroczony limit czasu na wydruk paragonu (20 minut)"},
    {97, "Blokada sprzedaży z powodu słabego akumulatora"},
    {98, "Blokada sprzedaży z powodu założonej zwory serwisowej"},
    {254, "Rozkaz nie został rozpoznany"},
    {300, "Błąd mechaniczny sterownika"},
    {301, "Brak papieru lub rozładowany akumulator"},
};

// Used by DecodeErrorCode for any code missing from kErrors.
const char kUnknownError[] = "Niewykryty kod błędu. (Przyczyną błędu może być nieprawidłowo podana stawka VAT lub "
                             "przekroczony limit dozwolonej ilości znaków w polu Nazwa.)";
} // namespace

// Null when the code is not in the table, so callers can tell known from unknown codes.
const char *ErrorMessage(int lCode)
{
    for (const ErrorText &e : kErrors) {
        if (e.code == lCode)
            return e.text;
    }
    return nullptr;
}

QString DecodeErrorCode(int lCode)
{
    const char *m = ErrorMessage(lCode);
    // The code is always appended, so 254 gives its table text followed by " Kod:254".
    return QString::fromUtf8(m ? m : kUnknownError) + QStringLiteral(" Kod:") + QString::number(lCode);
}

// --- texts and numbers -------------------------------------------------------------------------

QByteArray ToMazovia(const QString &lText)
{
    // Each listed letter becomes one byte from this table. CR and LF are dropped, and every other
    // character goes through toCp1250 in runs.
    static const struct {
        char16_t from;
        quint8 to;
    } kMap[] = {
        {u'ą', 0x86}, {u'ć', 0x8D}, {u'ę', 0x91}, {u'ł', 0x92}, {u'ń', 0xA4}, {u'ó', 0xA2},
        {u'ś', 0x9E}, {u'ź', 0xA6}, {u'ż', 0xA7}, {u'Ą', 0x8F}, {u'Ć', 0x95}, {u'Ę', 0x90},
        {u'Ł', 0x9C}, {u'Ń', 0xA5}, {u'Ó', 0xA3}, {u'Ś', 0x98}, {u'Ź', 0xA0}, {u'Ż', 0xA1},
    };
    QByteArray out;
    out.reserve(lText.size());
    QString rest; // a run of characters without a Mazovia code, converted in one go
    auto flush = [&] {
        if (!rest.isEmpty()) {
            out += toCp1250(rest);
            rest.clear();
        }
    };
    for (const QChar c : lText) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n')
            continue;
        bool mapped = false;
        for (const auto &m : kMap) {
            if (m.from == u) {
                // The pending run is flushed before the mapped byte so that the output keeps the
                // input order.
                flush();
                out += static_cast<char>(m.to);
                mapped = true;
                break;
            }
        }
        if (!mapped)
            rest += c;
    }
    // Converts a run left at the end of the text.
    flush();
    return out;
}

QString NudgedNumber(double lValue, int lDecimals)
{
    // A decimal count of zero or less is passed on as -100.
    return CorrectD2S(lValue, lDecimals > 0 ? lDecimals : -100);
}

QString SignificantNumber(double lValue, int lDecimals)
{
    // Rounds on the decimal text of the value, not on its binary form. Non-finite values count as
    // 0 and negative decimal counts as 0.
    if (!std::isfinite(lValue))
        lValue = 0;
    if (lDecimals < 0)
        lDecimals = 0;
    // The 15 significant digits and the exponent of the value.
    char buf[64];
    // Example: 2.675 prints as "2.67500000000000e+00". The digits are "267500000000000" with the
    // point after 1; at 2 decimals the next digit is '5', so "267" becomes "268", giving "2.68".
    std::snprintf(buf, sizeof buf, "%.14e", lValue);
    QByteArray s(buf);
    const bool negative = s.startsWith('-');
    if (negative)
        s.remove(0, 1);
    const qsizetype e = s.indexOf('e');
    const int exponent = s.mid(e + 1).toInt();
    QByteArray digits = s.left(1) + s.mid(2, e - 2); // the point stands after the first digit
    int point = exponent + 1;                        // whole digits
    // Values below 1 get leading zeros so that one whole digit stands before the point. For 0.05
    // (exponent -2), "5..." becomes "005...", and at 1 decimal this rounds to "0.1".
    if (point <= 0) {
        digits.prepend(QByteArray(1 - point, '0'));
        point = 1;
    }
    const qsizetype need = point + lDecimals + 1;
    // Pads with zeros when more decimals are asked for than there are digits, so the digit that
    // decides the rounding always exists.
    if (digits.size() < need)
        digits.append(QByteArray(need - digits.size(), '0'));
    // Half away from zero at lDecimals: the next digit decides.
    const bool up = digits.at(point + lDecimals) >= '5';
    digits.truncate(point + lDecimals);
    if (up) {
        qsizetype i = digits.size() - 1;
        // The carry runs left through the nines; when every kept digit was 9, a leading 1 is added
        // and the point moves. Example: 9.96 at 1 decimal keeps "99", rounds up to "100" and gives
        // "10.0".
        while (i >= 0 && digits.at(i) == '9') {
            digits[i] = '0';
            --i;
        }
        if (i >= 0) {
            digits[i] = static_cast<char>(digits.at(i) + 1);
        } else {
            digits.prepend('1');
            ++point;
        }
    }
    QByteArray whole = digits.left(point);
    // Removes leading zeros from the whole part but keeps one, so "00" becomes "0".
    while (whole.size() > 1 && whole.startsWith('0'))
        whole.remove(0, 1);
    QByteArray out = whole;
    if (lDecimals > 0)
        out += '.' + digits.mid(point);
    bool nonZero = false;
    for (const char c : out)
        nonZero = nonZero || (c >= '1' && c <= '9');
    // The minus sign is added only when a nonzero digit remains, so -0.001 at 2 decimals gives
    // "0.00".
    if (negative && nonZero)
        out.prepend('-');
    return QString::fromLatin1(out);
}

QString TrimQuantity(const QString &lText)
{
    QString s = lText;
    // Zeros are trimmed only when there is a point: "2.500" gives "2.5" and "3.000" gives "3",
    // while "100" stays as it is.
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    return s;
}

} // namespace vkp::thermal
