/*
 * Drives a fiscal printer over a tab-separated text protocol, either on a serial port or over TCP.
 * A command is built with Cmd, framed by SendCommand (STX, CP1250 body ending in TAB, '#', four
 * hex CRC digits, ETX) and exchanged by Exchange. ParseAnswer splits the answer into fLastResult,
 * which GetField reads by two-letter prefix, and sets fLastErrorCode, which most public methods
 * turn into an exception through raiseOnError. A document opens with TransactionStart or
 * TransactionStartInvoice, which set fInTransaction to 1 or 2, takes lines and ends in
 * TransactionEnd. TransactionEnd reads the document counters before "trend", so that settleLostEnd
 * can later tell whether a document whose answer was lost actually printed.
 */
#include "printer/posnet/kelprinterposnet.h"

#include "foundation/utils/codepage.h"
#include "foundation/utils/kelfmutils.h"
#include "printer/kelprinter.h"
#include "printer/transport/serialport.h"
#include "printer/transport/tcpclient.h"

#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace vkp {

namespace {

// Frame delimiters and the field separator; TAB also ends every command body, and a TAB inside
// text would start a new field.
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char TAB = 0x09;

// A zero or negative wait returns at once, so computed waits such as fDelay / 4 never block when
// they come out at zero or below.
void sleepMs(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

// A facade day count as the device's yyyy-MM-dd date, with the time of day dropped; used for
// report ranges.
QString dateText(double d) { return DaysToDateTime(d).date().toString(QStringLiteral("yyyy-MM-dd")); }

// The application-wide date-time text: the time left out at exactly midnight.
QString dateTimeText(const QDateTime &t)
{
    if (t.time() == QTime(0, 0))
        return t.date().toString(QStringLiteral("yyyy-MM-dd"));
    return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Two decimals as the facade rounds money, read back as a number.
double Round2(double x) { return CorrectD2S(x, 2).toDouble(); }

// A number text or def.
int toIntOr(const QString &s, int def)
{
    // An empty or non-numeric text gives def, e.g. "12" gives 12, while "" or "abc" gives def;
    // answer fields are read through this so a missing value falls back to the caller's choice.
    bool ok = false;
    const int v = s.toInt(&ok);
    return ok ? v : def;
}

// One device error code with its Polish message; DecodeErrorCode searches the table from the top
// and stops at the first match.
struct ErrorText {
    int code;
    const char *text;
};

// Codes not listed fall back to kUnknownError. 9988 is also the code the driver itself sets for an
// answer that is missing or unreadable (SendCommand, ParseAnswer).
const ErrorText kErrors[] = {
    {1, "Nierozpoznana komenda"},
    {2, "Brak obowiązkowego pola"},
    {3, "Błąd konwersji pola (np.: przesłana została wartość z przecinkiem w polu którego wartość przesyła się w częściach setnych np.: 12,34 zamiast 1234, lubprzekroczony zakres danych)"},
    {4, "Błędny token"},
    {5, "Zła suma kontrolna"},
    {6, "Puste pole (kolejno dwa tabulatory)"},
    {7, "Niewłaściwa długość nazwy rozkazu"},
    {8, "Niewłaściwa długość tokena"},
    {9, "Niewłaściwa długość sumy kontrolnej"},
    {10, "Niewłaściwa długość pola danych"},
    {11, "Zapełniony bufor odbiorczy"},
    {12, "Nie można wykonać rozkazu w  trybie natychmiastowym"},
    {13, "Nie znaleziono rozkazu o podanym tokenie"},
    {14, "Zapełniona kolejka wejściowa"},
    {15, "Błąd budowy ramki"},
    {30, "Błąd nietypowy - rezygnacja, przerwanie funkcji"},
    {50, "Błąd wykonywania operacji przez kasę."},
    {51, "Błąd wykonywania operacji przez kasę."},
    {52, "Błąd wykonywania operacji przez kasę."},
    {53, "Błąd wykonywania operacji przez kasę."},
    {54, "Błąd wykonywania operacji przez kasę."},
    {55, "Błąd wykonywania operacji przez kasę."},
    {56, "Błąd wykonywania operacji przez kasę."},
    {323, "Funkcja zablokowana w konfiguracji"},
    {360, "Znaleziono zworę serwisową"},
    {361, "Nie znaleziono zwory"},
    {364, "Błędne hasło w sensie niezgodności z poprawnością składniową"},
    {365, "Błędne hasło w sensie niezgodności z tym z bazy"},
    {382, "Próba wykonania raportu zerowego"},
    {383, "Brak raportu dobowego."},
    {384, "Brak rekordu w pamięci."},
    {400, "Błędna wartość"},
    {404, "Wprowadzono nieprawidłowy kod kontrolny"},
    {460, "Błąd zegara w trybie fiskalnym"},
    {461, "Błąd zegara w trybie niefiskalnym"},
    {480, "Drukarka już autoryzowana, bezterminowo"},
    {481, "Nie rozpoczęto jeszcze autoryzacji"},
    {482, "Kod już wprowadzony"},
    {483, "Próba wprowadzenia błędnych wartości"},
    {484, "Minął czas pracy kasy, sprzedaż zablokowana"},
    {485, "Błędny kod autoryzacji"},
    {486, "Blokada autoryzacji. Wprowadź kod z klawiatury."},
    {487, "Użyto już maksymalnej liczby kodów"},
    {500, "Przepełnienie statystyki minimalnej"},
    {501, "Przepełnienie statystyki maksymalnej"},
    {502, "Przepełnienie stanu kasy"},
    {503, "Wartość stanu kasy po wypłacie staje się ujemna (przyjmuje się stan zerowy kasy)"},
    {700, "Błędny adres IP"},
    {701, "Błąd numeru tonu"},
    {702, "Błąd długości impulsu szuflady"},
    {703, "Błąd stawki VAT"},
    {705, "Błąd czasu uśpienia"},
    {706, "Błąd czasu wyłączenia"},
    {713, "Błędne parametry konfiguracji"},
    {714, "Błędna wartość kontrastu wyświetlacza"},
    {715, "Błędna wartość podświetlenia wyświetlacza"},
    {716, "Błędna wartość czasu zaniku podświetlenia"},
    {717, "Za długa linia nagłówka albo stopki"},
    {718, "Błędna konfiguracja komunikacji"},
    {719, "Błędna konfiguracja protokołu kom."},
    {720, "Błędny identyfikator portu"},
    {721, "Błędny numer tekstu reklamowego"},
    {722, "Podany czas wychodzi poza wymagany zakres"},
    {723, "Podana data/czas niepoprawne"},
    {724, "Inna godzina w różnicach czasowych 0<=>23"},
    {726, "Błędna zawartość tekstu w linii wyświetlacza"},
    {727, "Błędna wartość dla przewijania na wyświetlaczu"},
    {728, "Błędna konfiguracja portu"},
    {729, "Błędna konfiguracja monitora transakcji"},
    {730, "Port zajęty przez komputer"},
    {731, "Port zajęty przez TCP/IP"},
    {732, "Port zajęty przez monitor"},
    {733, "Port zajęty"},
    {738, "Nieprawidłowa konfiguracja Ethernetu"},
    {739, "Nieprawidłowy typ wyświetlacza"},
    {740, "Dla tego typu wyświetlacza nie można ustawić czasu zaniku podświetlenia"},
    {741, "Wartość czasu spoza zakresu"},
    {820, "Negatywny wynik testu"},
    {821, "Brak testowanej opcji w konfiguracji"},
    {857, "Brak pamięci na inicjalizację bazy drukarkowej"},
    {1000, "Błąd fatalny modułu fiskalnego."},
    {1001, "Wypięta pamięć fiskalna"},
    {1002, "Błąd zapisu"},
    {1003, "Błąd nie ujęty w specyfikacji bios"},
    {1004, "Błędne sumy kontrolne"},
    {1005, "Błąd w pierwszym bloku kontrolnym"},
    {1006, "Błąd w drugim bloku kontrolnym"},
    {1007, "Błędny id rekordu"},
    {1008, "Błąd inicjalizacji adresu startowego"},
    {1009, "Adres startowy zainicjalizowany"},
    {1010, "Numer unikatowy już zapisany"},
    {1011, "Brak numeru w trybie fiskalnym"},
    {1012, "Błąd zapisu numeru unikatowego"},
    {1013, "Przepełnienie numerów unikatowych"},
    {1014, "Błędny język w numerze unikatowym"},
    {1015, "Więcej niż jeden NIP"},
    {1016, "Drukarka w trybie do odczytu bez rekordu fiskalizacji"},
    {1017, "Przekroczono liczbę zerowań RAM"},
    {1018, "Przekroczono liczbę raportów dobowych"},
    {1019, "Błąd weryfikacji numeru unikatowego"},
    {1020, "Błąd weryfikacji statystyk z RD."},
    {1021, "Błąd odczytu danych z NVR do weryfikacji FM"},
    {1022, "Błąd zapisu danych z NVR do weryfikacji FM"},
    {1023, "Pamięć fiskalna jest mała"},
    {1024, "Nie zainicjalizowany obszar danych w pamięci fiskalnej"},
    {1025, "Błędny format numeru unikatowego"},
    {1026, "Za dużo błędnych bloków w FM"},
    {1027, "Błąd oznaczenia błędnego bloku"},
    {1028, "Rekord w pamięci fiskalnej nie istnieje - obszar pusty"},
    {1029, "Rekord w pamięci fiskalnej z datą późniejszą od poprzedniego"},
    {1030, "Błąd odczytu skrótu raportu dobowego."},
    {1031, "Błąd zapisu skrótu raportu dobowego."},
    {1032, "Błąd odczytu informacji o weryfikacji skrótu raportu dobowego."},
    {1033, "Błąd zapisu informacji o weryfikacji skrótu raportu dobowego."},
    {1034, "Błąd odczytu etykiety nośnika."},
    {1035, "Błąd zapisu etykiety nośnika."},
    {1036, "Niezgodność danych kopii elektonicznej."},
    {1037, "Błędne dane w obszarze bitów faktur, brak ciągłości, zaplątany gdzieś bit lub podobne"},
    {1038, "Błąd w obszarze faktur. Obszar nie jest pusty."},
    {1039, "Brak miejsca na nowe faktury"},
    {1040, "Suma faktur z raportów dobowych jest większa od licznika faktur"},
    {1041, "Błąd w obszarze ID modułu kopii."},
    {1042, "Błąd zapisu ID modułu kopii."},
    {1043, "Obszar ID modułu kopii zapełniony."},
    {1950, "Przekroczony zakres totalizerów paragonu."},
    {1951, "Wpłata formą płatności przekracza max. wpłatę."},
    {1952, "Suma form płatności przekracza max. wpłatę."},
    {1953, "Formy płatności pokrywają już do zapłaty."},
    {1954, "Wpłata reszty przekracza max. wpłatę."},
    {1955, "Przekroczony zakres total."},
    {1956, "Przekroczony zakres total."},
    {1957, "Przekroczony maksymalny zakres paragonu."},
    {1958, "Przekroczony zakres wartości opakowań."},
    {1959, "Przekroczony zakres wartości opakowań przy stornowaniu."},
    {1961, "Wpłata reszty zbyt duża"},
    {1962, "Wpłata formą płatności wartości 0"},
    {1980, "Przekroczony zakres kwoty bazowej rabatu/narzutu"},
    {1981, "Przekroczony zakres kwoty po rabacie / narzucie"},
    {1982, "Błąd obliczania rabatu/narzutu"},
    {1983, "Wartość bazowa ujemna lub równa 0"},
    {1984, "Wartość rabatu/narzutu zerowa"},
    {1985, "Wartość po rabacie ujemna lub równa 0"},
    {1990, "Niedozwolone stornowanie towaru.Błędny stan transakcji."},
    {1991, "Niedozwolony rabat/narzut.Błędny stan transakcji."},
    {2000, "Błąd pola VAT."},
    {2002, "Brak nagłówka"},
    {2003, "Zaprogramowany nagłówek"},
    {2004, "Brak aktywnych stawek VAT."},
    {2005, "Brak trybu transakcji."},
    {2006, "Błąd pola cena (cena <= 0)"},
    {2007, "Błąd pola ilość (ilość <= 0)"},
    {2008, "Błąd kwoty total"},
    {2009, "Błąd kwoty total, równa zero"},
    {2010, "Przekroczony zakres totalizerów dobowych."},
    {2021, "Próba ponownego ustawienia zegara."},
    {2022, "Zbyt duża różnica dat"},
    {2023, "Różnica większa niż godzina w trybie użytkownika w trybie fiskalnym."},
    {2024, "Zły format daty (np. 13 miesiąc)"},
    {2025, "Data wcześniejsza od ostatniego zapisu do modułu"},
    {2026, "Błąd zegara."},
    {2027, "Przekroczono maksymalną liczbę zmian stawek VAT"},
    {2028, "Próba zdefiniowana identycznych stawek VAT"},
    {2029, "Błędne wartości stawek VAT"},
    {2030, "Próba zdefiniowania stawek VAT wszystkich nieaktywnych"},
    {2031, "Błąd pola NIP."},
    {2032, "Błąd numeru unikatowego pamięci fiskalnej."},
    {2033, "Urządzenie w trybie fiskalnym"},
    {2034, "Urządzenie w trybie niefiskalnym."},
    {2035, "Niezerowe totalizery."},
    {2036, "Urządzenie w stanie tylko do odczytu."},
    {2037, "Urządzenie nie jest w stanie tylko do odczytu."},
    {2038, "Urządzenie w trybie transakcji."},
    {2039, "Zerowe totalizery."},
    {2040, "Błąd obliczeń walut, przepełnienie przy mnożeniu lub dzieleniu."},
    {2041, "Próba zakończenia pozytywnego paragonu z wartością 0"},
    {2042, "Błędy format daty początkowej"},
    {2043, "Błędy format daty końcowej"},
    {2044, "Próba wykonania raportu miesięcznego w danym miesiącu"},
    {2045, "Data początkowa późniejsza od bieżącej daty"},
    {2046, "Data końcowa wcześniejsza od daty fiskalizacji"},
    {2047, "Numer początkowy lub końcowy równy zero"},
    {2048, "Numer początkowy większy od numeru końcowego"},
    {2049, "Numer raportu zbyt duży"},
    {2050, "Data początkowa późniejsza od daty końcowej"},
    {2051, "Brak pamięci w buforze tekstów."},
    {2052, "Brak pamięci w buforze transakcji"},
    {2054, "Formy płatności nie pokrywają kwoty do zapłaty lub reszty"},
    {2055, "Błędna linia"},
    {2056, "Tekst pusty"},
    {2057, "Przekroczony rozmiar lub przekroczona liczba znaków formatujących"},
    {2058, "Błędna liczba linii."},
    {2060, "Błędny stan transakcji"},
    {2062, "Jest wydrukowana część jakiegoś dokumentu"},
    {2063, "Błąd parametru"},
    {2064, "Brak rozpoczęcia wydruku lub transakcji."},
    {2067, "Błąd ustawień konfiguracyjnych wydruków / drukark"},
    {2070, "Data przeglądu wcześniejsza od systemowej"},
    {2101, "Zapełnienie bazy"},
    {2102, "Stawka nieaktywna"},
    {2103, "Nieprawidłowa stawka VAT"},
    {2104, "Błąd nazwy"},
    {2105, "Błąd przypisania stawki"},
    {2106, "Towar zablokowany"},
    {2107, "Nie znaleziono w bazie drukarkowej"},
    {2200, "Błąd autoryzacji"},
    {2501, "Błędny identyfikator raportu"},
    {2502, "Błędny identyfikator linii raportu"},
    {2503, "Błędny identyfikator nagłówka raportu"},
    {2504, "Zbyt mało parametrów raportu"},
    {2505, "Raport nie rozpoczęty"},
    {2506, "Raport rozpoczęty"},
    {2507, "Błędny identyfikator komendy"},
    {2521, "Raport już rozpoczęty"},
    {2522, "Błędna stawka VAT"},
    {2523, "Błędna stawka VAT"},
    {2532, "Błędna liczba kopii faktur"},
    {2533, "Pusty numer faktury"},
    {2600, "Błędny typ rabatu/narzutu"},
    {2601, "Wartość rabatu/narzutu spoza zakresu"},
    {2701, "Błąd identyfikatora stawki podatkowej."},
    {2702, "Błędny identyfikator dodatkowej stopki."},
    {2703, "Przekroczona liczba dodatkowych stopek."},
    {2704, "Zbyt słaby akumulator."},
    {2705, "Błędny identyfikator typu formy płatności."},
    {2710, "Usługa o podanym identyfikatorze nie jest uruchomiona"},
    {2801, "Błąd weryfikacji wartości rabatu/narzutu"},
    {2802, "Błąd weryfikacji wartości linii sprzedaży"},
    {2803, "Błąd weryfikacji wartości opakowania"},
    {2804, "Błąd weryfikacji wartości formy płatności"},
    {2805, "Błąd weryfikacji wartości fiskalnej"},
    {2806, "Błąd weryfikacji wartości opakowań dodatnich"},
    {2807, "Błąd weryfikacji wartości opakowań ujemnych"},
    {2808, "Błąd weryfikacji wartości wpłaconych form płatności"},
    {2809, "Błąd weryfikacji wartości reszt"},
    {2851, "Błąd stornowania, błędna ilość"},
    {2852, "Błąd stornowania, błędna wartość"},
    {2900, "Stan kopii elektronicznej nie pozwala na wydrukowanie tego dokumentu"},
    {2901, "Brak nośnika lub operacja na nośniku trwa"},
    {2903, "Pamięć podręczna kopii elektronicznej zawiera zbyt dużą ilość danych."},
    {2911, "Brak pliku na nośniku."},
    {2913, "Nieprawidłowy wynik testu."},
    {3051, "Nie można zmienić 2 raz waluty ewidencyjnej po RD."},
    {3052, "Próba ustawienia już ustawionej waluty"},
    {3053, "Błędna nazwa waluty."},
    {3054, "Automatyczna zmiana waluty."},
    {3055, "Błędna wartość przelicznika kursu."},
    {3056, "Przekroczono maksymalną liczbę zmian walut."},
    {3080, "Próba zdefiniowania stawek VAT ze starą datą."},
    {3084, "Automatyczna zmiana stawek VAT."},
    {3085, "Brak pola daty."},
    {9988, "Brak odpowiedzi z drukarki"},
};

// The message for any code absent from kErrors; DecodeErrorCode still appends the number.
const char kUnknownError[] = "Niewykryty kod błędu. (Przyczyną błędu może być nieprawidłowo podana stawka VAT "
                             "lub przekroczony limit dozwolonej ilości znaków w polu Nazwa.)";

// A multi-line text field (buyer, header, footer, comment): its line breaks
// (CR, LF) stay the device's line separators, every other control character
// becomes a blank as in ScrubDeviceText.
QString ScrubDeviceLines(const QString &lText)
{
    QString lOut = lText;
    for (QChar &c : lOut) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            continue;
        // C0 controls other than CR and LF, DEL and the C1 range 0x80–0x9F become blanks, so a
        // stray TAB can no longer split the field. For example "a\tb\nc" becomes "a b\nc".
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            c = QLatin1Char(' ');
    }
    return lOut;
}

// Builds a command text: mnemonic, then TAB + name + value per field. `f` is
// for values the driver formats itself (numbers, dates, flags); `t` for text
// that comes from outside (names, comments, codes), scrubbed by ScrubDeviceText.
struct Cmd {
    // The command built so far; FormLine appends raw extra fields to it directly.
    QString text;
    explicit Cmd(const char *mnemonic) : text(QLatin1String(mnemonic)) {}
    Cmd &f(const char *name, const QString &value)
    {
        // The two-letter field name goes straight before its value with no separator, e.g. f("vt",
        // "2") appends TAB "vt2".
        text += QLatin1Char(TAB) + QLatin1String(name) + value;
        return *this;
    }
    Cmd &f(const char *name, qint64 value) { return f(name, QString::number(value)); }
    // Outside text goes through ScrubDeviceText before it is added, so it cannot carry a TAB or
    // other control byte into the frame.
    Cmd &t(const char *name, const QString &value) { return f(name, ScrubDeviceText(value)); }
    // A multi-line text: line breaks kept (see ScrubDeviceLines).
    Cmd &lines(const char *name, const QString &value) { return f(name, ScrubDeviceLines(value)); }
    // Lets a Cmd be passed wherever command() takes a QString.
    operator QString() const { return text; }
};

// The device's boolean field values: "1" for true, "0" for false.
QString flagText(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }

} // namespace

// ---------------------------------------------------------------------------------------------

int TKelPrinterPosnetStawki::slot(int i) const
{
    // Maps slot index 0..6 to the rate fields PTU_A..PTU_G; an index outside that range gives 0.
    const int v[7] = {PTU_A, PTU_B, PTU_C, PTU_D, PTU_E, PTU_F, PTU_G};
    return i >= 0 && i < 7 ? v[i] : 0;
}

void TKelPrinterPosnetStawki::setSlot(int i, int v)
{
    // Writes outside 0..6 are ignored.
    int *p[7] = {&PTU_A, &PTU_B, &PTU_C, &PTU_D, &PTU_E, &PTU_F, &PTU_G};
    if (i >= 0 && i < 7)
        *p[i] = v;
}

// fDelay of 200 ms sets the port-drain times used later: 2 * fDelay after error 14, fDelay / 4
// after a cancel or between counter tries, and fDelay / 2 after counters. The port comes from
// DriverSerialPort, given the owner's port and fOwnSerial.
TKelPrinterPosnet::TKelPrinterPosnet(ISerialPort *lOwnerSerial)
{
    fDelay = 200;
    fSerial = DriverSerialPort(lOwnerSerial, fOwnSerial);
}

TKelPrinterPosnet::~TKelPrinterPosnet()
{
    // Disconnect may throw from the transport, and an exception must not leave a destructor.
    try {
        Disconnect();
    } catch (...) {
    }
}

// --- protocol --------------------------------------------------------------------------------

quint16 TKelPrinterPosnet::Crc16(const QByteArray &lData)
{
    // CRC-16 with polynomial 0x1021, initial value 0, most significant bit first and no final XOR
    // (the XModem form). It is computed over the CP1250 command body, including its trailing TAB.
    quint16 crc = 0;
    for (const char ch : lData) {
        crc ^= static_cast<quint16>(static_cast<quint8>(ch)) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? static_cast<quint16>((crc << 1) ^ 0x1021) : static_cast<quint16>(crc << 1);
    }
    return crc;
}

QString TKelPrinterPosnet::CheckSum(const QByteArray &lData)
{
    // Four uppercase hex digits, zero-padded; e.g. a CRC of 0xA3 gives "00A3".
    return QStringLiteral("%1").arg(Crc16(lData), 4, 16, QLatin1Char('0')).toUpper();
}

// Log text of a frame: printable ASCII is shown as is, and STX, ETX and TAB are named. Any other
// byte, including a space or a CP1250 letter, becomes '$' and two uppercase hex digits, e.g. a
// space is "$20 ".
QString TKelPrinterPosnet::DumpFrame(const QByteArray &lFrame)
{
    QString out;
    out.reserve(lFrame.size() + 16);
    for (const char ch : lFrame) {
        const auto b = static_cast<quint8>(ch);
        if (b >= 33 && b <= 126)
            out += QLatin1Char(static_cast<char>(b));
        else if (b == 0x02)
            out += QStringLiteral(" STX ");
        else if (b == 0x03)
            out += QStringLiteral(" ETX ");
        else if (b == 0x09)
            out += QStringLiteral(" TAB ");
        else
            out += QStringLiteral("$%1 ").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

// Picks the answer wait by mnemonic class from fAnswerTimes: short queries, printing commands,
// reports, and command for everything else such as trline or trinit. Matching is exact and
// case-sensitive.
int TKelPrinterPosnet::AnswerTime(const QString &lMnemonic) const
{
    static const QStringList queries = {
        QStringLiteral("sid"),    QStringLiteral("scomm"),  QStringLiteral("scnt"),       QStringLiteral("sprn"),
        QStringLiteral("rtcget"), QStringLiteral("vatget"), QStringLiteral("hdrget"),     QStringLiteral("ftrinfoget"),
        QStringLiteral("dbchkplu")};
    static const QStringList prints = {
        QStringLiteral("trend"),  QStringLiteral("trftrend"),     QStringLiteral("nfbill"),  QStringLiteral("cash"),
        QStringLiteral("stocash"), QStringLiteral("cashstaterep"), QStringLiteral("formend"), QStringLiteral("vatset")};
    static const QStringList reports = {QStringLiteral("dailyrep"), QStringLiteral("monthlyrep"),
                                        QStringLiteral("periodicrepbydates")};
    if (queries.contains(lMnemonic))
        return fAnswerTimes.query;
    if (prints.contains(lMnemonic))
        return fAnswerTimes.print;
    if (reports.contains(lMnemonic))
        return fAnswerTimes.report;
    return fAnswerTimes.command;
}

// Clears the last error, frames the command and exchanges it. lLimit caps the bytes read. An
// lAnswerMs of zero or less takes the wait from AnswerTime, applied to the text before the first
// TAB (the mnemonic).
QByteArray TKelPrinterPosnet::SendCommand(const QString &lCommand, int lLimit, int lAnswerMs)
{
    fLastErrorCode = 0;
    fLastErrorStr.clear();
    // An empty command sends nothing and returns an empty answer with no error set.
    if (lCommand.isEmpty())
        return {};
    QByteArray cmd = toCp1250(lCommand);
    // The body always ends in TAB, so "sprn" goes out as "sprn" TAB; the CRC below covers that TAB
    // too.
    if (!cmd.endsWith(TAB))
        cmd += TAB;
    QByteArray frame;
    // Frame: STX, body, '#', four CRC digits, ETX — seven bytes beyond the body, hence the
    // reserve.
    frame.reserve(cmd.size() + 7);
    frame += STX;
    frame += cmd;
    frame += '#';
    frame += CheckSum(cmd).toLatin1();
    frame += ETX;
    if (lAnswerMs <= 0)
        lAnswerMs = AnswerTime(lCommand.section(QLatin1Char(TAB), 0, 0));
    // After an answer that never came, a short question first: while the device
    // stays silent the command is not sent and fails at once, so a dead device
    // costs each later command one short wait instead of its whole one, and a
    // command is never sent into silence only to be lost.
    if (fSilent && !fProbing && lLimit > 0) {
        // fProbing stops the nested "sprn" from probing again; the probe's own Exchange resets
        // fSilent from whether it got an answer.
        fProbing = true;
        SendCommand(QStringLiteral("sprn"), 999, fAnswerTimes.probe);
        fProbing = false;
        fLastErrorStr.clear();
        if (fSilent) {
            WriteLog(QStringLiteral("Drukarka nie odpowiada; nie wysłano: ") + DumpFrame(frame));
            // 9988 is the no-answer code. fUnsent tells TransactionEnd that the end never went
            // out, so it cancels instead of trying to settle.
            fLastErrorCode = 9988;
            fUnsent = true;
            return {};
        }
        // The probe answered: its state is cleared so the real command starts with no error.
        fLastErrorCode = 0;
    }
    fUnsent = false;
    return Exchange(frame, lLimit, lAnswerMs);
}

// Sends one frame and gathers the answer while holding the TExchangeTurn on fLockPrinter. A
// std::exception from the transport is handed to transportFailure, whose result becomes the
// answer. When lLimit is above zero, an empty answer marks the device silent for SendCommand's
// next probe.
QByteArray TKelPrinterPosnet::Exchange(const QByteArray &lFrame, int lLimit, int lAnswerMs)
{
    const TExchangeTurn turn(fLockPrinter, 10);

    QByteArray answer;
    try {
        WriteLog(QStringLiteral("<-") + DumpFrame(lFrame));
        if (fTCPClient) {
            TTcpClient &tcp = *fTCPClient;
            // Drop a stale answer left from an earlier exchange.
            if (tcp.InputBufferIsEmpty())
                tcp.WaitForData(10);
            // Reads and discards up to an ETX with a 20 ms wait, so a frame left from an earlier
            // exchange is not taken as this answer.
            tcp.ReadLn(ETX, 20, lLimit);
            tcp.Write(lFrame);
            sleepMs(15);
            // On TCP, an lLimit of zero or less sends without reading anything, and fSilent keeps
            // its value.
            if (lLimit <= 0) {
                sleepMs(10);
                return {};
            }
            // Read passes of up to 200 ms until a whole answer is in or the wait is over.
            const QDeadlineTimer deadline(std::max(lAnswerMs, 1));
            // The deadline is at least 1 ms, so even a zero wait allows one pass.
            for (;;) {
                if (tcp.InputBufferIsEmpty())
                    tcp.WaitForData(10);
                // Each pass waits for the time left, bounded to 1..200 ms: 3000 ms left gives 200,
                // and 40 ms left gives 40.
                const int pass = static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 200));
                QByteArray line = tcp.ReadLn(ETX, pass, lLimit);
                // An ETX is appended to each non-empty read, so the collected answer keeps its
                // frame ends for the break test below and for queryCounters.
                if (!line.isEmpty())
                    line += ETX;
                answer += line;
                sleepMs(5);
                // A whole frame ends the wait, unless more has already arrived behind
                // it (a device may send a stale frame first; the serial path takes
                // everything that has arrived too).
                if ((answer.size() >= 3 && answer.startsWith(STX) && answer.endsWith(ETX)
                     && (line.isEmpty() || tcp.InputBufferIsEmpty()))
                    || answer.size() >= lLimit || deadline.hasExpired())
                    break;
                // Together with the 5 ms above, a pass that ends without a whole frame pauses 10
                // ms before reading again.
                sleepMs(5);
            }
        } else {
            ISerialPort &port = *fSerial;
            // Drains whatever is waiting on the port four times, 5 ms apart, so a late answer to
            // an earlier command is not read as this one's.
            for (int i = 0; i < 4; ++i) {
                port.readAvailable();
                sleepMs(5);
            }
            port.write(lFrame);
            sleepMs(20);
            const QDeadlineTimer deadline(std::max(lAnswerMs, 1));
            // First wait: for at least 8 bytes, for at most 1 s of the deadline; whatever has
            // arrived is then read.
            port.waitForBytes(8, static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 1000)));
            answer = port.readAvailable();
            // Bytes before the first STX are cut. An answer with no STX is left whole and then
            // fails ParseAnswer's frame checks.
            auto dropBeforeStx = [&answer] {
                const qsizetype at = answer.indexOf(STX);
                if (at > 0)
                    answer.remove(0, at);
            };
            dropBeforeStx();
            // Waits of up to 150 ms for more until the answer's ETX is in or the wait
            // is over; a failed read (a line going away) is tried again after 10 ms.
            while (!answer.contains(ETX) && !deadline.hasExpired()) {
                // A read failure inside this loop does not end the exchange; the loop keeps trying
                // until ETX arrives or the deadline passes.
                try {
                    port.waitForBytes(1, static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 150)));
                    answer += port.readAvailable();
                } catch (const Exception &) {
                    sleepMs(10);
                }
            }
            dropBeforeStx();
        }
        if (!answer.isEmpty())
            WriteLog(QStringLiteral("->") + DumpFrame(answer));
    } catch (const std::exception &e) {
        answer = transportFailure(e);
    }
    // fSilent follows only exchanges that expected an answer.
    if (lLimit > 0)
        fSilent = answer.isEmpty();
    return answer;
}

// Fills fLastResult and sets fLastErrorCode from the answer. If an error is already set (e.g. 9988
// from an unsent command), it fails at once with fLastResult empty. With lRaw, the frame checks
// are skipped for a body already stripped of STX, ETX and the '#' plus CRC, as queryCounters
// passes it.
bool TKelPrinterPosnet::ParseAnswer(const QByteArray &lAnswer, bool lRaw, QString *lText)
{
    fLastResult.clear();
    if (fLastErrorCode > 0)
        return false;
    QByteArray body = lAnswer;
    bool result = true;
    if (!lRaw) {
        // Fewer than 8 bytes cannot hold STX, at least one body byte, '#', four CRC digits and
        // ETX, so such an answer is reported as 9988.
        if (body.size() < 8 || !body.startsWith(STX) || !body.endsWith(ETX)) {
            fLastErrorCode = 9988;
            result = false;
        } else {
            body = body.mid(1, body.size() - 2);
            // With STX and ETX gone, the last five bytes must be '#' and the CRC digits; otherwise
            // false is returned with no error code.
            if (body.at(body.size() - 5) != '#')
                return false;
            body.chop(5);
        }
    }
    if (result) {
        const QString text = fromCp1250(body);
        // Fields are TAB-separated. The body's trailing TAB would make a last empty field, which
        // is dropped: "sid\tnmX\tvr1\t" gives sid, nmX, vr1.
        fLastResult = text.split(QLatin1Char(TAB));
        if (!fLastResult.isEmpty() && text.endsWith(QLatin1Char(TAB)))
            fLastResult.removeLast();
        // Two error forms are recognised: "ERR" followed by "?code", or any mnemonic whose first
        // field is "?code". E.g. "trline\t?2006" sets 2006, and "ERR\tx" leaves 255.
        if (fLastResult.size() >= 2) {
            if (fLastResult.at(0) == QLatin1String("ERR")) {
                fLastErrorCode = 255;
                if (fLastResult.at(1).startsWith(QLatin1Char('?')))
                    fLastErrorCode = toIntOr(fLastResult.at(1).mid(1), 255);
                fLastResult.clear();
                result = false;
            } else if (fLastResult.at(1).startsWith(QLatin1Char('?'))) {
                fLastErrorCode = toIntOr(fLastResult.at(1).mid(1), 255);
                fLastResult.clear();
                result = false;
            }
        }
        if (result && lText)
            *lText = text;
    }
    // Error 14 (full input queue) drains the port for twice fDelay, 400 ms at the default.
    if (fLastErrorCode == 14)
        ClearBuffer(2 * fDelay);
    return result;
}

// An empty name returns the first field, the answer's mnemonic, which callers compare with the
// command they sent before reading other fields. Otherwise the first later field whose first two
// characters equal the trimmed name gives the rest; e.g. name "nm" on field "nmX" gives "X".
QString TKelPrinterPosnet::GetField(const QString &lName, const QString &lDefault) const
{
    if (fLastResult.isEmpty())
        return lDefault;
    if (lName.isEmpty())
        return fLastResult.at(0);
    const QString name = lName.trimmed();
    for (int i = 1; i < fLastResult.size(); ++i) {
        if (fLastResult.at(i).left(2) == name)
            return fLastResult.at(i).mid(2);
    }
    return lDefault;
}

// Reads and discards the serial port every 10 ms for lTimeout ms, stopping early on a read
// failure; e.g. 50 ms gives five reads.
void TKelPrinterPosnet::ClearBuffer(int lTimeout)
{
    while (lTimeout > 0) {
        try {
            fSerial->readAvailable();
        } catch (const Exception &) {
            break;
        }
        sleepMs(10);
        lTimeout -= 10;
    }
}

// Send, then parse. The result is true only for a framed answer with no device or transport error,
// and the answer's fields are then in fLastResult.
bool TKelPrinterPosnet::command(const QString &lCommand, int lLimit, int lAnswerMs)
{
    return ParseAnswer(SendCommand(lCommand, lLimit, lAnswerMs), false);
}

void TKelPrinterPosnet::raiseOnError()
{
    if (fLastErrorCode > 0)
        throw Exception(DecodeErrorCode(fLastErrorCode));
}

// A failed payment or end of a receipt: the receipt is cancelled, then the
// failure that caused it is raised.
void TKelPrinterPosnet::cancelAndRaise()
{
    // The code is saved first because TransactionCancel runs its own command, which resets it. A
    // failing cancel is swallowed, so the original error is the one thrown.
    const int code = fLastErrorCode;
    try {
        TransactionCancel();
    } catch (const Exception &) {
    }
    fLastErrorCode = code;
    throw Exception(DecodeErrorCode(code));
}

// "1", "t" or "T" are true; everything else, including an empty field, is false.
bool TKelPrinterPosnet::flag(const QString &v)
{
    return v == QLatin1String("1") || v == QLatin1String("t") || v == QLatin1String("T");
}

// 2006 gives its table text followed by " Kod:2006"; a code not in the table, such as 42, gives
// the unknown-code text followed by " Kod:42".
QString TKelPrinterPosnet::DecodeErrorCode(int lCode)
{
    QString text = QString::fromUtf8(kUnknownError);
    for (const ErrorText &e : kErrors) {
        if (e.code == lCode) {
            text = QString::fromUtf8(e.text);
            break;
        }
    }
    return text + QStringLiteral(" Kod:") + QString::number(lCode);
}

// --- field encodings -----------------------------------------------------------------------------

QString TKelPrinterPosnet::AmountText(double lValue)
{
    // Four decimals (ties to even), then whole grosze truncated toward zero.
    double tenThousandths = std::nearbyint(lValue * 10000.0);
    // NaN or infinity becomes 0.
    if (!std::isfinite(tenThousandths))
        tenThousandths = 0;
    // Far beyond any device's range; kept representable (the device refuses it).
    tenThousandths = std::clamp(tenThousandths, -9.0e18, 9.0e18);
    // Results are in grosze: 12.349 becomes 123490 ten-thousandths, then "1234". Rounding to four
    // places first stops a value stored as 12.3399999 from losing a grosz, and the integer
    // division truncates toward zero, so -1.005 gives "-100".
    const auto c = static_cast<qint64>(tenThousandths);
    return QString::number(c / 100);
}

// Three decimals, then trailing zeros and a bare point are removed: 2.5 gives "2.5", 3.0 gives
// "3", and -0.0004 becomes "-0.000", then "-0", then "0".
QString TKelPrinterPosnet::QuantityText(double lValue)
{
    QString s = QString::number(lValue, 'f', 3);
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    if (s == QLatin1String("-0"))
        s = QStringLiteral("0");
    return s;
}

// Cuts text into lines shorter than lWidth, joined by CR. Each line ends at the last blank or
// control character below index lWidth, or is cut hard at lWidth when no such character lies past
// index 0. The remainder is trimmed. With width 10, "ala ma kota i psa" gives "ala ma", "kota i",
// "psa".
QString TKelPrinterPosnet::WrapText(const QString &lText, int lWidth)
{
    QStringList lines;
    QString rest = lText;
    while (rest.size() >= lWidth) {
        int cut = -1;
        for (int i = lWidth - 1; i >= 0; --i) {
            const QChar c = rest.at(i);
            if (c == QLatin1Char(' ') || c.unicode() < 32) {
                cut = i;
                break;
            }
        }
        if (cut <= 0) {
            lines << rest.left(lWidth);
            rest = rest.mid(lWidth);
        } else {
            lines << rest.left(cut);
            rest = rest.mid(cut + 1);
        }
        rest = rest.trimmed();
    }
    lines << rest;
    return lines.join(QLatin1Char('\r'));
}

// Local clock time in the given Qt format.
QString TKelPrinterPosnet::now(const char *fmt) const
{
    return QDateTime::currentDateTime().toString(QLatin1String(fmt));
}

// --- connection -------------------------------------------------------------------------------------

void TKelPrinterPosnet::pause1s()
{
    // One second in four 250 ms sleeps.
    for (int i = 0; i < 4; ++i)
        sleepMs(250);
}

// Sends "sid". On a "sid" answer, fVersion becomes the nm field, " v" and the vr field; an answer
// with another mnemonic still counts as success and leaves fVersion unchanged.
bool TKelPrinterPosnet::identify()
{
    if (!command(QStringLiteral("sid")))
        return false;
    if (GetField(QString()) == QLatin1String("sid"))
        fVersion = GetField(QStringLiteral("nm")) + QStringLiteral(" v") + GetField(QStringLiteral("vr"));
    return true;
}

// With autoDisconnect false, a link that Connected confirms (which itself sends "rtcget") is kept.
// Otherwise the port is opened up to three times, a second apart, and identified, with one
// close-and-reactivate retry if "sid" fails. Port settings are applied only when a baud rate is
// set.
bool TKelPrinterPosnet::Connect(const QString &lCOM, bool autoDisconnect)
{
    if (!autoDisconnect && Connected())
        return true;
    Disconnect();
    fCOM = lCOM;
    fSerial->selectPort(lCOM);

    bool opened = false;
    try {
        if (fCOMSettings.f_BoutRate > 0)
            applyCOMSettings(*fSerial);
        opened = openSerial(*fSerial);
        if (!opened) {
            pause1s();
            WriteLog(QStringLiteral("DevConf-Reconnect...(1)"));
            opened = openSerial(*fSerial);
        }
        if (!opened) {
            pause1s();
            WriteLog(QStringLiteral("DevConf-Reconnect...(2)"));
            opened = openSerial(*fSerial);
        }
    } catch (const Exception &e) {
        fLastErrorStr = e.message();
        opened = false;
    }
    // fLastErrorCode 1 marks an open failure; fLastErrorStr holds the transport's message when one
    // was thrown.
    if (!opened) {
        fLastErrorCode = 1;
        return false;
    }
    WriteLog(QStringLiteral("Connect:") + fCOM);

    if (!identify()) {
        pause1s();
        Disconnect();
        WriteLog(QStringLiteral("DevConf-Reconnect...(3)"));
        pause1s();
        // The port is reactivated directly, without openSerial's handling.
        fSerial->setActive(true);
        pause1s();
        if (!identify()) {
            Disconnect();
            return false;
        }
    }
    return finishConnect();
}

// Disconnect drops any earlier TCP client, so a fresh one is created on each call; a connect
// failure returns false with code 1 and the transport's message.
bool TKelPrinterPosnet::ConnectLAN(const QString &lIP, int lPort, bool autoDisconnect)
{
    if (!autoDisconnect && Connected())
        return true;
    Disconnect();
    if (!fTCPClient)
        fTCPClient = std::make_unique<TTcpClient>();
    fTCPClient->Host = lIP;
    fTCPClient->Port = lPort;
    try {
        fTCPClient->Connect();
    } catch (const Exception &e) {
        fLastErrorCode = 1;
        fLastErrorStr = e.message();
        return false;
    }
    WriteLog(QStringLiteral("Connect:") + fCOM);
    if (!identify()) {
        Disconnect();
        return false;
    }
    return finishConnect();
}

// Logs the rates, clock and header state, then cancels any transaction left open on the device, so
// a new connection does not begin inside an old receipt. Each step runs only if the previous one
// answered. "sprn" is always sent last, and only its own error is raised by raiseOnError;
// GetHeader and TransactionCancel can also throw.
bool TKelPrinterPosnet::finishConnect()
{
    if (readRates() && command(QStringLiteral("rtcget"))) {
        // The date is taken now because "scomm" replaces fLastResult.
        const QString da = GetField(QString()) == QLatin1String("rtcget") ? GetField(QStringLiteral("da")) : QString();
        if (command(QStringLiteral("scomm"))) {
            if (GetField(QString()) == QLatin1String("scomm"))
                fFiscalizationMode = flag(GetField(QStringLiteral("fs")));
            const bool hasHeader = GetField(QString()) == QLatin1String("scomm") && flag(GetField(QStringLiteral("hr")));
            WriteLog(QStringLiteral("  Name:") + fVersion);
            WriteLog(QStringLiteral("  Date:") + dateTimeText(DaysToDateTime(parseDeviceDate(da))));
            if (hasHeader) {
                QString header;
                GetHeader(header);
                WriteLog(QStringLiteral("  Nagłówek:") + header);
            } else {
                WriteLog(QStringLiteral("  BRAK ZAPROGRAMOWANEGO NAGŁÓWKA!!"));
            }
            // A device error from this cancel propagates out of Connect as an exception.
            TransactionCancel();
        }
    }
    command(QStringLiteral("sprn"));
    raiseOnError();
    return true;
}

// Closes whichever transport is in use and clears the lock flag and the silence mark, so the next
// connection starts without a probe.
void TKelPrinterPosnet::Disconnect()
{
    if (fTCPClient) {
        fTCPClient->Disconnect();
        fTCPClient.reset();
    } else if (fSerial && fSerial->isActive()) {
        fSerial->setActive(false);
    }
    fLockPrinter = false;
    fSilent = false;
}

// A link counts as connected only when it is open and the device answers "rtcget"; on failure the
// link is closed.
bool TKelPrinterPosnet::Connected()
{
    if (fTCPClient) {
        if (!fTCPClient->Connected())
            return false;
    } else if (!fSerial || !fSerial->isActive()) {
        return false;
    }
    bool ok = false;
    try {
        ok = command(QStringLiteral("rtcget"));
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        // A device that let the check go by without a byte stays known as
        // silent after the line is closed, so its printer can tell a dead
        // device from a closed line.
        const bool silent = fSilent;
        Disconnect();
        fSilent = silent;
        return false;
    }
    return true;
}

// Capability words the facade may ask about; matching is exact and case-sensitive.
bool TKelPrinterPosnet::CheckOptions(const QString &lOpt)
{
    static const QStringList words = {
        QStringLiteral("receipt"),      QStringLiteral("invoice"),     QStringLiteral("printerdevice"),
        QStringLiteral("copyparagon"),  QStringLiteral("linesafter"),  QStringLiteral("intransaction"),
        QStringLiteral("connected"),    QStringLiteral("item"),        QStringLiteral("roolback"),
        QStringLiteral("commit"),       QStringLiteral("reportcash"),  QStringLiteral("cashin"),
        QStringLiteral("cashout"),      QStringLiteral("cashback"),    QStringLiteral("drawer"),
        QStringLiteral("reportday"),    QStringLiteral("reportmonth"), QStringLiteral("getlastdocid"),
        QStringLiteral("getdatetime"),  QStringLiteral("programming"), QStringLiteral("multiplepayments")};
    return words.contains(lOpt);
}

// --- rates --------------------------------------------------------------------------------------

bool TKelPrinterPosnet::readRates()
{
    // Keeps the whole-percent part of each field va..vg and stores it times 100: "23.00" gives
    // 2300, "8,00" gives 800, and an empty or non-numeric field gives 0. A failed query leaves the
    // stored rates as they were.
    if (!command(QStringLiteral("vatget")))
        return false;
    if (GetField(QString()) == QLatin1String("vatget")) {
        static const char *const names[7] = {"va", "vb", "vc", "vd", "ve", "vf", "vg"};
        for (int i = 0; i < 7; ++i) {
            QString v = GetField(QLatin1String(names[i]));
            const int cut = v.indexOf(QRegularExpression(QStringLiteral("[.,]")));
            if (cut >= 0)
                v.truncate(cut);
            fStawki.setSlot(i, toIntOr(v.trimmed(), 0) * 100);
        }
    }
    return true;
}

// A Slot kind from ParseVatRate is returned as the index directly. Otherwise the wanted value is
// the percent times 100, or 10000 for exempt, and the first slot holding it wins; the result is -1
// when none matches.
int TKelPrinterPosnet::slotForRate(const QString &lVAT) const
{
    const VatRateSpec rate = ParseVatRate(lVAT);
    if (rate.kind == VatRateSpec::Slot)
        return rate.value;
    const int wanted = rate.kind == VatRateSpec::Exempt ? 10000 : rate.value * 100;
    for (int i = 0; i < 7; ++i) {
        if (fStawki.slot(i) == wanted)
            return i;
    }
    return -1;
}

// --- receipts ------------------------------------------------------------------------------------

bool TKelPrinterPosnet::TransactionStart(const QString &lBarCode)
{
    // fLastDocument 0 marks a receipt for LastDocNumber and LastDocIDN, while 1 marks an invoice.
    // Rates are read when slot A is 0; fInTransaction 1 later selects payment lines and keeps
    // PKWiU out of item lines.
    fLastDocument = 0;
    if (fStawki.PTU_A == 0) {
        readRates();
        raiseOnError();
    }
    if (command(QStringLiteral("trinit"), 180))
        fInTransaction = 1;
    raiseOnError();
    if (!lBarCode.isEmpty())
        command(Cmd("ftrcfg").t("bc", lBarCode.left(30)));
    return true;
}

// Opens an invoice with number, NIP, buyer, payment term and form, each cut to the device's
// length. fInTransaction 2 later adds PKWiU to lines, allows comments and leaves payment lines out
// of the end.
bool TKelPrinterPosnet::TransactionStartInvoice(const QString &lNumerFaktury, const QString &lNIP,
                                                const QString &lNabywca, const QString &lTerminPlatnosci,
                                                const QString &lFormaPlatnosci, const QString &lOdbiorca,
                                                const QString &lNadawca)
{
    fLastDocument = 1;
    if (fStawki.PTU_A == 0) {
        readRates();
        raiseOnError();
    }
    // "@" (or an empty argument, turned into "@") means the field is not sent.
    const QString odbiorca = lOdbiorca.isEmpty() ? QStringLiteral("@") : lOdbiorca;
    const QString nadawca = lNadawca.isEmpty() ? QStringLiteral("@") : lNadawca;
    QString buyer = lNabywca;
    // '|' in the buyer text stands for a line break and CR is dropped. The text is then wrapped to
    // lines under 38 characters, joined by CR, cut to 120 characters and sent with its breaks
    // kept.
    buyer.replace(QLatin1Char('|'), QLatin1Char('\n'));
    buyer.remove(QLatin1Char('\r'));
    Cmd c("trfvinit");
    c.t("nb", lNumerFaktury.left(15))
        .t("ni", lNIP.left(20))
        .lines("na", WrapText(buyer, 38).left(120))
        .t("pd", lTerminPlatnosci.left(16))
        .t("pt", lFormaPlatnosci.left(20));
    if (odbiorca != QLatin1String("@"))
        c.t("sc", odbiorca);
    if (nadawca != QLatin1String("@"))
        c.t("ss", nadawca.left(26));
    if (command(c, 250))
        fInTransaction = 2;
    raiseOnError();
    return true;
}

// The unnamed double and int parameters are ignored. An unknown rate throws before anything is
// sent. The unit defaults to "szt.", and "@" sends no unit. lRabatNarzut 1 sends rd 1 and 2 sends
// rd 0; any other value sends no discount fields at all.
bool TKelPrinterPosnet::TransactionLine(const QString &lNazwa, double lIlosc, double lCena, double,
                                        const QString &lVAT, int, const QString &lJednostka,
                                        const QString &lPKWiU, int lRabatNarzut, const QString &lNazwaRabatu,
                                        int lRabatNarzutProc, Currency lRabatNarzutWartosc)
{
    const int slot = slotForRate(lVAT);
    if (slot < 0)
        throw Exception(UnsupportedVatRateText(lVAT));
    const QString unit = lJednostka.isEmpty() ? QStringLiteral("szt.") : lJednostka;
    Cmd c("trline");
    // The price goes in grosze and the quantity as QuantityText: 2.5 at 3.99 sends pr399 and
    // il2.5.
    c.t("na", lNazwa.left(40)).f("vt", slot).f("pr", AmountText(lCena)).f("il", QuantityText(lIlosc));
    if (unit != QLatin1String("@"))
        c.t("jm", unit.left(4));
    if (fInTransaction == 2)
        c.t("np", lPKWiU.left(34));
    if (lRabatNarzut == 1 || lRabatNarzut == 2) {
        c.f("rd", lRabatNarzut == 1 ? 1 : 0);
        if (!lNazwaRabatu.isEmpty() && lNazwaRabatu != QLatin1String("@"))
            c.t("rn", lNazwaRabatu.left(25));
        if (lRabatNarzutProc > 0)
            c.f("rp", lRabatNarzutProc);
        // rw is sent only for a positive amount; rp and rw both go out when both are set.
        if (lRabatNarzutWartosc.count > 0)
            c.f("rw", AmountText(lRabatNarzutWartosc.toDouble()));
    }
    command(c, 150);
    raiseOnError();
    return true;
}

// Only on an open invoice; otherwise false is returned and nothing is sent. CR is removed and the
// text is cut to 240 characters with its LF breaks kept.
bool TKelPrinterPosnet::InvoiceComments(const QString &lKomentarz)
{
    if (fInTransaction != 2)
        return false;
    QString text = lKomentarz;
    text.remove(QLatin1Char('\r'));
    command(Cmd("trfvcomment").lines("nc", text.left(240)), 200);
    raiseOnError();
    return true;
}

// The ignored QString is the cash register code. Order: bill discount, payment defaults, payment
// lines (receipts only), a counter read, then "trend". The result is true only when the device
// answers "trend"; a device error cancels and throws, and an unclear outcome goes to
// settleLostEnd.
bool TKelPrinterPosnet::TransactionEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO,
                                       const QString &lWplataON, bool lZakonczTransakcje, const QString &,
                                       const QString &lRabatNazwa, int lRabatProc, Currency lRabatKwota)
{
    double total = lTotal;
    double cash = lWplataG;
    double card = lWplataK;
    double other = lWplataO;
    const double discount = lRabatKwota.toDouble();

    // An amount wins over a percent. The percent is in hundredths: lRabatProc 1000 takes 10% off,
    // so 50.00 becomes 45.00.
    if (lRabatProc > 0 || discount > 0) {
        Cmd c("trdiscntbill");
        c.t("na", lRabatNazwa).f("rd", 1);
        if (discount > 0)
            c.f("rw", AmountText(discount));
        else
            c.f("rp", lRabatProc);
        command(c, 200);
        raiseOnError();
        if (discount > 0)
            total -= discount;
        else
            total -= total * lRabatProc / 10000.0;
    }

    // With no payment given, the whole total is taken as cash.
    if (cash <= 0 && card <= 0 && other <= 0) {
        cash = total;
        card = 0;
        other = 0;
    }
    // Short cash is raised to cover the total: total 45.00, card 20.00 and cash 10.00 make cash
    // 25.00. With no cash at all, nothing is adjusted.
    if (cash > 0 && Round2(cash + card + other) < total)
        cash = Round2(total - card - other);

    const bool otherNamed = lWplataON != QLatin1String("@");
    if (fInTransaction == 1) {
        // A payment line that fails cancels the receipt and throws, so no further payment is sent;
        // change true sends re 1.
        auto pay = [&](int type, double amount, const QString &name, bool change) {
            Cmd c("trpayment");
            c.f("ty", type).f("wa", AmountText(amount));
            if (!name.isEmpty() && name != QLatin1String("@"))
                c.t("na", name.left(25));
            c.f("re", flagText(change));
            command(c, 200);
            if (fLastErrorCode > 0)
                cancelAndRaise();
        };
        // The card is named "VISA" unless there is no other payment and a name was passed, which
        // then names the card ("@" sends no name).
        if (card > 0) {
            QString name = QStringLiteral("VISA");
            if (other <= 0 && !lWplataON.isEmpty())
                name = lWplataON;
            pay(2, card, name, false);
        }
        if (cash > 0)
            pay(0, cash, QString(), false);
        // The other payment is sent only when its name is not "@"; an empty name becomes "Inna".
        if (other > 0 && otherNamed)
            pay(6, other, lWplataON.isEmpty() ? QStringLiteral("Inna") : lWplataON, false);
        const double change = Round2(cash + card + other - total);
        // Change goes out as its own cash line only when the other payment is named: total 45.00
        // paid with 50.00 cash gives a 5.00 line.
        if (otherNamed && change > 0)
            pay(0, change, QString(), true);
    }

    Cmd c("trend");
    // A negative total sends no "to" field; paid and change are likewise left out when negative.
    if (total >= 0)
        c.f("to", AmountText(total));
    if (fInTransaction == 1) {
        const double paid = Round2(card + cash + other);
        // Total 45.00 paid with 50.00 cash sends fp5000 and re500.
        const double change = Round2(card + cash + other - total);
        if (paid >= 0)
            c.f("fp", AmountText(paid));
        if (change >= 0)
            c.f("re", AmountText(change));
        c.f("fe", flagText(lZakonczTransakcje));
    }
    // The counter this end raises, read first: should the answer to "trend" be lost,
    // the device's counter says afterwards whether the document printed.
    const bool invoice = fInTransaction == 2 || (fInTransaction == 0 && fLastDocument == 1);
    // Set to -1 when the counters cannot be read, which makes settleLostEnd fall back to the
    // transaction state. "invoice" also covers an end called outside a transaction after an
    // invoice start.
    const qint64 before = queryCounters(AnswerTime(QStringLiteral("scnt"))) ? documentCounter(invoice) : -1;
    const bool answered = command(c);
    // The transaction is taken as ended whatever happened, so a later cancel or start begins from
    // no state.
    fInTransaction = 0;
    // 998 and 9988 leave the outcome open; any other device code cancels and throws.
    const int code = fLastErrorCode;
    // A device error is the device's word, and an end never sent to a silent
    // device is certain too: the document did not close.
    if ((code > 0 && code != 9988 && code != 998) || fUnsent)
        cancelAndRaise();
    // No answer, a transport failure, a frame that cannot be read or the answer of
    // another command: whether the document printed is the device's to say.
    if (!answered || GetField(QString()) != QLatin1String("trend"))
        return settleLostEnd(invoice, before, lZakonczTransakcje, code > 0 ? code : 9988);
    // The device answered "trend" without an error: the document closed.
    return true;
}

// Reopens the TCP link, or restarts the serial port, when forced or when it is not open. A failure
// is only logged, so settleLostEnd's loop can try again.
void TKelPrinterPosnet::restoreLink(bool lForce)
{
    try {
        if (fTCPClient) {
            if (lForce || !fTCPClient->Connected()) {
                WriteLog(QStringLiteral("Ponowne połączenie z drukarką ") + fTCPClient->Host + QLatin1Char(':')
                         + QString::number(fTCPClient->Port));
                fTCPClient->Connect();
            }
        } else if (fSerial && (lForce || !fSerial->isActive())) {
            WriteLog(QStringLiteral("Ponowne otwarcie portu ") + fCOM);
            fSerial->setActive(false);
            fSerial->setActive(true);
        }
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("Nieudane ponowne połączenie: ") + QString::fromUtf8(e.what()));
    }
}

// For example, with lBefore 120, an after value of 121 is a success, while 120 cancels and throws
// lCode. Without a counter from before, an open transaction with lFinished set also cancels.
// Anything else throws kOutcomeUnknownText with code 9990.
bool TKelPrinterPosnet::settleLostEnd(bool lInvoice, qint64 lBefore, bool lFinished, int lCode)
{
    const QString kind = lInvoice ? QStringLiteral("faktury") : QStringLiteral("paragonu");
    WriteLog(QStringLiteral("Brak czytelnej odpowiedzi na zakończenie %1 (kod %2); sprawdzam w drukarce, czy został wydrukowany.")
                 .arg(kind).arg(lCode));
    // Ask for the counter (or, when it could not be read before, the transaction
    // state) until the device answers or the recovery time is over; a link that is
    // gone is opened again first.
    const QDeadlineTimer deadline(std::max(fAnswerTimes.recovery, 1));
    qint64 after = -1;
    int state = -1;
    // The first restore is forced only when the end failed with 998; later ones are forced when
    // the last query failed with 998.
    bool linkFailed = lCode == 998;
    for (;;) {
        restoreLink(linkFailed);
        const qint64 left = std::max<qint64>(deadline.remainingTime(), 1);
        // Each query waits its normal "scnt" time, or less near the deadline.
        const int wait = static_cast<int>(std::min<qint64>(left, AnswerTime(QStringLiteral("scnt"))));
        if (lBefore >= 0) {
            if (queryCounters(wait)) {
                after = documentCounter(lInvoice);
                break;
            }
        } else if (command(QStringLiteral("scomm"), 999, wait) && GetField(QString()) == QLatin1String("scomm")) {
            // A "ts" above 0 means a transaction is still open; a missing field reads as 0.
            state = toIntOr(GetField(QStringLiteral("ts")), 0);
            break;
        }
        linkFailed = fLastErrorCode == 998;
        if (deadline.hasExpired())
            break;
        // Tries run at most 250 ms apart, and fewer when the deadline is near.
        sleepMs(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 250)));
    }
    const QString counters = QStringLiteral("licznik przed %1, po %2").arg(lBefore).arg(after);
    if (after >= 0 && lBefore >= 0 && after > lBefore) {
        WriteLog(QStringLiteral("Drukarka wydrukowała dokument (%1); zakończenie %2 udane.").arg(counters, kind));
        fLastErrorCode = 0;
        return true;
    }
    // Not printed: the counter did not move (so "trend" never ran), or, with no
    // counter from before, the document is still open on the device.
    if ((after >= 0 && after == lBefore) || (lBefore < 0 && state > 0 && lFinished)) {
        // cancelAndRaise always throws, so the unknown-outcome path below is reached only when
        // neither the success nor the not-printed case holds.
        WriteLog(QStringLiteral("Drukarka nie wydrukowała dokumentu (%1, transakcja %2); anuluję go.")
                     .arg(counters).arg(state));
        fLastErrorCode = lCode;
        cancelAndRaise();
    }
    WriteLog(QStringLiteral("Nie można ustalić, czy drukarka wydrukowała dokument (%1, transakcja %2).")
                 .arg(counters).arg(state));
    fLastErrorCode = 9990;
    throw Exception(kOutcomeUnknownText);
}

// fInTransaction is cleared whatever the answer. The cancel's error is kept across a fDelay / 4
// drain (50 ms at the default) and then thrown.
bool TKelPrinterPosnet::TransactionCancel()
{
    command(QStringLiteral("trcancel"), 80);
    fInTransaction = 0;
    const int code = fLastErrorCode;
    ClearBuffer(fDelay / 4);
    fLastErrorCode = code;
    raiseOnError();
    return true;
}

// A line after the document body: lID goes as id and the text is cut to 40 characters;
// EndLinesAfterTransaction closes the block with "trftrend".
bool TKelPrinterPosnet::LineAfterTransaction(int lID, const QString &lS)
{
    command(Cmd("trftrln").f("id", lID).t("na", lS.left(40)), 100);
    raiseOnError();
    return true;
}

bool TKelPrinterPosnet::EndLinesAfterTransaction()
{
    command(QStringLiteral("trftrend"), 100);
    raiseOnError();
    return true;
}

// Asks the device rather than reading fInTransaction: a "ts" above 0 means open. Any failure or
// exception reads as not in a transaction.
bool TKelPrinterPosnet::InTransaction()
{
    try {
        if (command(QStringLiteral("scomm")) && GetField(QString()) == QLatin1String("scomm"))
            return toIntOr(GetField(QStringLiteral("ts")), 0) > 0;
    } catch (...) {
    }
    return false;
}

// lBlokada starts true and stays true when the rate is unknown, the command fails or the answer
// lacks a true bl. The rate is parsed here: text starting with "zw" in any case is 10000,
// otherwise the whole-percent part times 100, e.g. "8.5" gives 800.
bool TKelPrinterPosnet::CheckTransactionItem(const QString &lNazwa, const QString &lVAT, bool &lBlokada)
{
    lBlokada = true;
    QString t = lVAT.trimmed();
    int wanted = 0;
    if (t.toLower().startsWith(QLatin1String("zw"))) {
        wanted = 10000;
    } else {
        const int cut = t.indexOf(QRegularExpression(QStringLiteral("[.,]")));
        if (cut >= 0)
            t.truncate(cut);
        wanted = toIntOr(t, 0) * 100;
    }
    int slot = -1;
    for (int i = 0; i < 7 && slot < 0; ++i) {
        if (fStawki.slot(i) == wanted)
            slot = i;
    }
    if (slot < 0)
        throw Exception(QStringLiteral("Drukarka nie obsługuje tej stawki VAT: ") + lVAT);
    command(Cmd("dbchkplu").f("vt", slot).t("na", lNazwa));
    raiseOnError();
    lBlokada = GetField(QString()) == QLatin1String("dbchkplu") && flag(GetField(QStringLiteral("bl")));
    return true;
}

// --- cash and reports -------------------------------------------------------------------------------

bool TKelPrinterPosnet::CashIn(Currency lKwota)
{
    // Amount in grosze; wp 1 pays in, and CashOut sends wp 0.
    command(Cmd("cash").f("kw", AmountText(lKwota.toDouble())).f("wp", 1));
    raiseOnError();
    return true;
}

bool TKelPrinterPosnet::CashOut(Currency lKwota)
{
    command(Cmd("cash").f("kw", AmountText(lKwota.toDouble())).f("wp", 0));
    raiseOnError();
    return true;
}

// Sends the amount in grosze with "stocash"; errors are raised.
bool TKelPrinterPosnet::CashBack(Currency lKwota)
{
    command(Cmd("stocash").f("kw", AmountText(lKwota.toDouble())));
    raiseOnError();
    return true;
}

// Reading the cash state is not offered: false is returned without contacting the device, and the
// argument is left unchanged.
bool TKelPrinterPosnet::Cash(Currency &) { return false; }

bool TKelPrinterPosnet::ReportCash()
{
    command(QStringLiteral("cashstaterep"), 100);
    raiseOnError();
    return true;
}

// Always for the local clock's current date.
bool TKelPrinterPosnet::ReportDay()
{
    command(Cmd("dailyrep").f("da", now("yyyy-MM-dd")), 100);
    raiseOnError();
    return true;
}

// The date argument is ignored; the daily report always carries today's date.
bool TKelPrinterPosnet::ReportDay(double) { return ReportDay(); }

bool TKelPrinterPosnet::ReportMonthly(double D)
{
    command(Cmd("monthlyrep").f("da", dateText(D)), 100);
    raiseOnError();
    return true;
}

// The int argument is ignored; both dates go as yyyy-MM-dd.
bool TKelPrinterPosnet::ReportByDate(int, double D1, double D2)
{
    command(Cmd("periodicrepbydates").f("fd", dateText(D1)).f("td", dateText(D2)), 100);
    raiseOnError();
    return true;
}

// --- device ------------------------------------------------------------------------------------------

bool TKelPrinterPosnet::Feed(int lLinie)
{
    // Only the low byte counts, capped at 20 lines: 5 gives 5, 300 gives 44 and then 20, and 260
    // gives 4.
    command(Cmd("papfeed").f("ln", std::min(lLinie & 0xFF, 20)));
    raiseOnError();
    return true;
}

bool TKelPrinterPosnet::PaperFeed()
{
    command(Cmd("papfeed").f("ln", 1));
    raiseOnError();
    return true;
}

bool TKelPrinterPosnet::OpenDrawer()
{
    command(QStringLiteral("opendrwr"));
    raiseOnError();
    return true;
}

// bn carries the flag as "1" or "0".
bool TKelPrinterPosnet::ReceiptCopy(bool lB)
{
    command(Cmd("nfbill").f("bn", flagText(lB)), 100);
    raiseOnError();
    return true;
}

// The form methods return command()'s result and do not raise errors.
bool TKelPrinterPosnet::FormStart(int fn, int fh)
{
    return command(Cmd("formstart").f("fn", fn).f("fh", fh), 100);
}

// An optional "[<...>]" block is cut out and sent as raw extra fields after fl, with "#T#" turned
// into TAB. E.g. "Suma [<ab1#T#cd2>] x" sends s1 "Suma  x" (both spaces kept) and then fields ab1
// and cd2.
bool TKelPrinterPosnet::FormLine(const QString &s1, int fn, int fl)
{
    QString text = s1;
    QString extra;
    const int open = text.indexOf(QLatin1String("[<"));
    const int close = open >= 0 ? text.indexOf(QLatin1String(">]"), open + 2) : -1;
    if (open >= 0 && close > open) {
        // Extra fields of a form line are separated by "#T#" only; a raw control
        // byte in them is scrubbed like any other text.
        extra = ScrubDeviceText(text.mid(open + 2, close - open - 2).trimmed());
        extra.replace(QLatin1String("#T#"), QString(QLatin1Char(TAB)));
        text = (text.left(open) + text.mid(close + 2)).trimmed();
    }
    Cmd c("formline");
    c.t("s1", text.left(36)).f("fn", fn).f("fl", fl);
    if (!extra.isEmpty())
        c.text += QLatin1Char(TAB) + extra;
    return command(c, 100);
}

bool TKelPrinterPosnet::FormEnd(int fn) { return command(Cmd("formend").f("fn", fn), 100); }

// Characters 0–9 and 11–15 are taken whatever separator sits between them; a text that then fails
// to parse gives 0.
double TKelPrinterPosnet::parseDeviceDate(const QString &lDa)
{
    // "2018-05-15,12:30" -> "2018-05-15 12:30:00"
    const QString text = lDa.mid(0, 10) + QLatin1Char(' ') + lDa.mid(11, 5) + QStringLiteral(":00");
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return t.isValid() ? DateTimeToDays(t) : 0;
}

// Returns 0 when the answer is not "rtcget".
double TKelPrinterPosnet::GetDateTime()
{
    command(QStringLiteral("rtcget"));
    raiseOnError();
    if (GetField(QString()) != QLatin1String("rtcget"))
        return 0;
    return parseDeviceDate(GetField(QStringLiteral("da")));
}

// Date and time go in one da field joined by ';', as yyyy-MM-dd;hh:mm:ss.
bool TKelPrinterPosnet::SetDateTime(double D)
{
    const QDateTime t = DaysToDateTime(D);
    command(Cmd("rtcset").f("da", t.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(';')
                                      + t.toString(QStringLiteral("hh:mm:ss"))));
    raiseOnError();
    return true;
}

// Sends "scnt" with the given wait and a 999-byte cap, and fills fCntRD, fCntHN, fCntBN and fCntFN
// (0 for a missing or bad field). An answer holding several frames, seen as ETX followed directly
// by STX, is split at ETX; the first part naming "scnt" is parsed raw.
bool TKelPrinterPosnet::queryCounters(int lWaitMs)
{
    const QByteArray answer = SendCommand(QStringLiteral("scnt"), 999, lWaitMs);
    bool ok = false;
    const QByteArray between = QByteArray(1, ETX) + QByteArray(1, STX);
    if (fLastErrorCode == 0 && answer.contains(between)) {
        // More than one frame: take the first that carries the counters.
        bool found = false;
        for (QByteArray part : answer.split(ETX)) {
            if (part.startsWith(STX))
                part.remove(0, 1);
            if (!part.contains("scnt"))
                continue;
            const qsizetype hash = part.lastIndexOf('#');
            // '#' plus four CRC digits at the very end of the part are cut before the raw parse.
            if (hash >= 0 && part.size() - hash == 5)
                part.truncate(hash);
            ok = ParseAnswer(part, true);
            found = true;
            break;
        }
        if (!found)
            ok = ParseAnswer(answer, false);
    } else {
        ok = ParseAnswer(answer, false);
    }
    if (ok && GetField(QString()) == QLatin1String("scnt")) {
        fCntRD = toIntOr(GetField(QStringLiteral("rd"), QStringLiteral("0")), 0);
        fCntHN = toIntOr(GetField(QStringLiteral("hn"), QStringLiteral("0")), 0);
        fCntBN = toIntOr(GetField(QStringLiteral("bn"), QStringLiteral("0")), 0);
        fCntFN = toIntOr(GetField(QStringLiteral("fn"), QStringLiteral("0")), 0);
        return true;
    }
    return false;
}

// Only a missing answer (9988) is retried, with fDelay / 4 between tries. The port is then drained
// for fDelay / 2 with the error code kept.
bool TKelPrinterPosnet::readCounters()
{
    // Up to 10 tries while nothing comes back, all within one query's wait.
    const QDeadlineTimer deadline(std::max(AnswerTime(QStringLiteral("scnt")), 1));
    bool ok = false;
    for (int i = 0; i < 10; ++i) {
        ok = queryCounters(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
        if (ok || fLastErrorCode != 9988 || deadline.hasExpired())
            break;
        sleepMs(fDelay / 4);
    }
    const int code = fLastErrorCode;
    ClearBuffer(fDelay / 2);
    fLastErrorCode = code;
    return ok;
}

// After an invoice start this gives the invoice counter fn; otherwise bn when lDay is set, else
// hn.
qint64 TKelPrinterPosnet::LastDocNumber(bool lDay)
{
    readCounters();
    raiseOnError();
    if (fLastDocument == 1)
        return fCntFN;
    return lDay ? fCntBN : fCntHN;
}

// Document number, today's date and hn joined by '/': bn 15 and hn 230 give "15/<today>/230".
QString TKelPrinterPosnet::LastDocIDN()
{
    readCounters();
    raiseOnError();
    const qint64 doc = fLastDocument == 1 ? fCntFN : fCntBN;
    return QString::number(doc) + QLatin1Char('/') + now("yyyy-MM-dd") + QLatin1Char('/') + QString::number(fCntHN);
}

// Appends to L without clearing it, each slot as a percent with two decimals, e.g. 2300 gives
// "23.00". A failed read leaves the earlier rates.
bool TKelPrinterPosnet::GetVAT(QStringList &L)
{
    readRates();
    for (int i = 0; i < 7; ++i)
        L << QString::number(fStawki.slot(i) / 100.0, 'f', 2);
    return true;
}

// Up to seven values go to va..vg. A non-number sends 0.00 and a negative value leaves its field
// out: "23", "8", "x", "-1" send va23.00, vb8.00, vc0.00 and no vd. Today's date goes as da.
bool TKelPrinterPosnet::SetVAT(const QStringList &L)
{
    if (L.isEmpty())
        return false;
    static const char *const names[7] = {"va", "vb", "vc", "vd", "ve", "vf", "vg"};
    Cmd c("vatset");
    for (int i = 0; i < 7 && i < L.size(); ++i) {
        bool ok = false;
        double v = L.at(i).trimmed().toDouble(&ok);
        if (!ok)
            v = 0;
        if (v < 0)
            continue;
        c.f(names[i], QString::number(v, 'f', 2));
    }
    c.f("da", now("yyyy-MM-dd"));
    command(c);
    raiseOnError();
    return true;
}

// lCode stays -1 when the answer is not "sprn"; a missing pr field gives 0.
bool TKelPrinterPosnet::GetStatus(int &lCode)
{
    lCode = -1;
    command(QStringLiteral("sprn"));
    raiseOnError();
    if (GetField(QString()) == QLatin1String("sprn"))
        lCode = toIntOr(GetField(QStringLiteral("pr"), QStringLiteral("0")), 0);
    return true;
}

// The device's CR line breaks become CRLF; S is left unchanged on another mnemonic.
bool TKelPrinterPosnet::GetHeader(QString &S)
{
    command(QStringLiteral("hdrget"));
    raiseOnError();
    if (GetField(QString()) == QLatin1String("hdrget"))
        S = GetField(QStringLiteral("tx")).replace(QLatin1Char('\r'), QStringLiteral("\r\n"));
    return true;
}

// Cut to 500 characters first; then '|' becomes a line break and CR is dropped.
bool TKelPrinterPosnet::SetHeader(const QString &S)
{
    QString text = S.left(500);
    text.replace(QLatin1Char('|'), QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    command(Cmd("hdrset").lines("tx", text));
    raiseOnError();
    return true;
}

bool TKelPrinterPosnet::GetFooter(QString &S)
{
    command(QStringLiteral("ftrinfoget"));
    raiseOnError();
    if (GetField(QString()) == QLatin1String("ftrinfoget"))
        S = GetField(QStringLiteral("tx")).replace(QLatin1Char('\r'), QStringLiteral("\r\n"));
    return true;
}

// lb 1 is always sent; CR and LF in S are kept as given.
bool TKelPrinterPosnet::SetFooter(const QString &S)
{
    command(Cmd("ftrinfoset").lines("tx", S).f("lb", 1));
    raiseOnError();
    return true;
}

// Only "thermal", in any case, is accepted; anything else throws before anything is sent.
bool TKelPrinterPosnet::ChangeProtocolTo(const QString &lProtocol)
{
    if (lProtocol.toLower() != QLatin1String("thermal"))
        throw Exception(QStringLiteral("Nieobsługiwany protokół komunikacyjny. Dostępne protokoły: Thermal"));
    command(QStringLiteral("protoswitch"), 200);
    raiseOnError();
    return true;
}

// The facade's typed access to a held Posnet driver.
TKelPrinterPosnet *TKelPrinter::PrintPosnet() const { return dynamic_cast<TKelPrinterPosnet *>(Driver()); }

} // namespace vkp
