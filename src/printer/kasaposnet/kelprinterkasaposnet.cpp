/*
 * Drives a Posnet cash register over a serial port or TCP, using the binary frames of
 * kasaposnetframe. A command passes through SendCommand, which numbers and frames it, then
 * Exchange, which writes it and reads until a whole frame or the deadline. ParseAnswer then
 * decodes the result into fLastErrorCode and fLastResult, and raiseOnError throws the decoded
 * message. Those two members hold only the latest command's result, so each method reads fields
 * right after its own command. finishConnect reads the model, which sets the PLU name lengths, and
 * the VAT rate list that vatSlot and GetPLU look up.
 */
#include "printer/kasaposnet/kelprinterkasaposnet.h"

#include "foundation/utils/codepage.h"
#include "foundation/utils/keldates.h"
#include "printer/transport/serialport.h"
#include "printer/transport/tcpclient.h"

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <cmath>

namespace vkp {

using namespace kasaposnet;

namespace {

// One counter for every frame the process sends, whichever driver sends it.
std::atomic<quint32> gFrameCounter{0};

// Only positive values pause; 0 or a negative value returns at once.
void sleepMs(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

// A one-character text gets a leading zero, so "5" becomes "05"; empty or longer texts stay as
// they are.
QString pad2(const QString &s) { return s.size() == 1 ? QLatin1Char('0') + s : s; }

struct ErrorText {
    int code;
    const char *text;
};

// DecodeErrorCode searches this list; any code not listed gets a generic text.
const ErrorText kErrors[] = {
    {10, "Błąd nietypowy, rezygnacja, przerwanie funkcji"},
    {50, "Błąd wykonania operacji przez kasę"},
    {51, "Błąd wykonania operacji przez kasę"},
    {52, "Błąd wykonania operacji przez kasę"},
    {53, "Błąd wykonania operacji przez kasę"},
    {54, "Błąd wykonania operacji przez kasę"},
    {55, "Błąd wykonania operacji przez kasę"},
    {56, "Błąd wykonania operacji przez kasę"},
    {300, "Karta rabatowa nieważna"},
    {301, "Błędna karta"},
    {302, "Karta rabatowa niedostępna w konfiguracji"},
    {305, "Nieznany kod błędu karty rabatowej"},
    {306, "Niezaprogramowany rabat na kasie"},
    {320, "Brak uprawnień kasjera do wykonania operacji"},
    {321, "Statystyki grup nieaktywne"},
    {323, "Funkcja zablokowana w konfiguracji"},
    {324, "Zablokowane podmenu"},
    {910, "Nazwa nie jest unikalna"},
    {911, "Nie znaleziono określonego opakowania"},
    {912, "Nie znaleziono określonej grupy towarowej"},
    {913, "Nie znaleziono określonego rabatu"},
    {914, "Nie znaleziono określonej jednostki miary"},
    {915, "Nieprawidłowa nazwa"},
    {916, "Nieprawidłowa wartość"},
    {917, "Nieprawidłowy identyfikator bazy"},
    {918, "Nieprawidłowe hasło"},
    {919, "Hasło nie jest unikalne"},
    {920, "Kod kreskowy nie jest unikalny"},
    {921, "Nieprawidłowy kod kreskowy"},
    {922, "Próba umieszczenia zestawu w zestawie"},
    {923, "Nieunikalny numer PLU w zestawie"},
    {924, "Nieprawidłowy identyfikator stawki VAT"},
    {925, "Niepoprawna wartość progu w rabacie progresywnym"},
    {926, "Niepoprawna cena"},
    {927, "PLU jest już w notatniku"},
    {928, "Notatnik jest zapełniony"},
    {929, "Błędny symbol waluty"},
    {930, "Błędny kurs waluty"},
    {942, "Próba zmiany predefiniowanej formy płatności na niegotówkową"},
    {943, "Próba kasowania zalogowanego użytkownika"},
    {944, "Niedozwolona operacja na rekordzie z niezerową statystyką"},
    {945, "Pusta nazwa rekordu"},
    {946, "Zbyt dużo elementów w zestawie"},
    {947, "Błędny typ formy płatności"},
    {948, "Nie wydrukowano operacji programowania (Raport komunikacji)"},
    {949, "Nie wydrukowano zmiany nazwy"},
    {950, "Nie wydrukowano zmiany stawki"},
    {951, "Nie wydrukowano operacji drukowania"},
    {2000, "Błąd pola VAT"},
    {2002, "Brak nagłówka"},
    {2003, "Zaprogramowany nagłówek"},
    {2004, "Brak aktywnych stawek VAT"},
    {2005, "Brak trybu transakcji"},
    {2021, "Próba ponownego ustawienia zegara"},
    {2022, "Zbyt duża różnica dat"},
    {2023, "Różnica większa niż godzina w trybie użytkownika w trybie fiskalnym"},
    {2024, "Zły format daty"},
    {2025, "Data wcześniejsza od ostatniego zapisu modułu"},
    {2026, "Błąd zegara"},
    {2027, "Przekroczono maksymalną liczbę zmian stawek VAT"},
    {2028, "Próba zdefiniowania identycznych stawek VAT"},
    {2029, "Błędne wartości stawek VAT"},
    {2030, "Próba zdefiniowania stawek VAT wszystkich nieaktywnych"},
    {2032, "Błąd numeru unikatowego pamięci fiskalnej"},
    {2033, "Urządzenie w trybie fiskalnym"},
    {2034, "Urządzenie w trybie niefiskalnym"},
    {2035, "Niezerowe totalizery"},
    {3001, "Brakujące dane"},
    {3002, "Nieoczekiwane dane"},
    {3003, "Nieoczekiwany znak"},
    {3004, "Nieoczekiwany STX"},
    {3005, "Nieoczekiwany ETX"},
    {3006, "Błąd CRC"},
    {3007, "Błędna długość ramki"},
    {3008, "Nieznane polecenie"},
    {3009, "Przepełnienie bufora"},
    {3010, "Błędny parametr"},
    {3011, "Nieznany typ danych"},
    {3012, "Za dużo parametrów"},
    {3013, "Za mało parametrów"},
    {3014, "Nieznany stan protokołu"},
    {3015, "Timeout"},
    {3017, "Za dużo pól"},
    {3018, "Brak dostępu do zasobów - operacja zdalna zablokowana"},
    {6666, "Zbyt długi łańcuch"},
    {6667, "Zbyt duża wartość BCD4"},
    {6668, "Niewłaściwa ilość argumentów dla danego polecenia"},
    {6669, "Błąd pola BCD"},
};

// Command codes.
enum : int {
    cmdTime = 14,
    cmdDate = 15,
    cmdSetClock = 16,
    cmdHeader = 18,
    cmdVat = 20,
    cmdInfo = 501,
    cmdReportDay = 1165,
    cmdReportComm = 1171,
    cmdPluSet = 2100,
    cmdPluGet = 2110,
    cmdPluDel = 2140,
    cmdUserSet = 2500,
    cmdUserGet = 2510,
    cmdUserDel = 2540,
    cmdGroupSet = 2800,
    cmdGroupGet = 2810,
    cmdGroupDel = 2840,
};

// The programming contexts by name.
struct Context {
    const char *name;
    int code;
};
// SetContext compares the upper-cased name with these and sends the matching code as a command.
const Context kContexts[] = {
    {"PLU", 2000}, {"USER", 2001}, {"MU", 2002}, {"PACK", 2003}, {"GROUP", 2004}, {"PAYFORM", 2005},
};

// This is the largest value a V field and the frame's length field can carry. number() also uses
// it as the upper bound for record numbers.
constexpr int kMaxV = 0xFFFF;
constexpr qint64 kMaxPriceGrosze = 99999999; // eight BCD digits

} // namespace

TKelPrinterKasaPosnet::TKelPrinterKasaPosnet(ISerialPort *lOwnerSerial)
{
    // fDelay also sets how long ClearBuffer drains after an answer with code 14: 2 × 200 = 400 ms.
    fDelay = 200;
    fSerial = DriverSerialPort(lOwnerSerial, fOwnSerial);
}

TKelPrinterKasaPosnet::~TKelPrinterKasaPosnet()
{
    // Disconnect can throw from the transport, and a destructor must not let an exception out.
    try {
        Disconnect();
    } catch (...) {
    }
}

// Reads the counter the next frame will use, without taking it.
quint32 TKelPrinterKasaPosnet::PeekFrameCounter() { return gFrameCounter.load(); }

// Example: 3006 gives "Błąd CRC Kod:3006"; a code not in kErrors gives the generic text followed
// by " Kod:" and the number.
QString TKelPrinterKasaPosnet::DecodeErrorCode(int lCode)
{
    QString text = QStringLiteral("Nierozpoznany kod błędu. ");
    for (const ErrorText &e : kErrors) {
        if (e.code == lCode) {
            text = QString::fromUtf8(e.text);
            break;
        }
    }
    return text + QStringLiteral(" Kod:") + QString::number(lCode);
}

bool TKelPrinterKasaPosnet::CheckOptions(const QString &lOpt)
{
    // Matching ignores case, and only these three option names report true.
    const QString o = lOpt.toLower();
    return o == QLatin1String("cashdevice") || o == QLatin1String("connected") || o == QLatin1String("getdatetime");
}

// --- protocol ------------------------------------------------------------------------------

QByteArray TKelPrinterKasaPosnet::SendCommand(int lCode, const TKasaFields &lFields)
{
    // Clearing the error first means ParseAnswer sees only this command's failure.
    fLastResult.clear();
    fLastErrorCode = 0;
    fLastErrorStr.clear();
    // Example: a payload of 65520 bytes would need a length of 65536, which does not fit in 16
    // bits. The empty answer with code 3007 makes ParseAnswer return false without decoding.
    if (lFields.Bytes().size() + kRequestOverhead > kMaxV) {
        // The length field cannot say it: refused here, never sent with a wrapped length.
        fLastErrorCode = 3007;
        return {};
    }
    // fetch_add gives every frame a distinct counter, even across drivers and threads, and wraps
    // after 2^32 frames.
    const quint32 counter = gFrameCounter.fetch_add(1);
    // Day and communication reports wait with the report timeout; every other command uses the
    // command timeout.
    const bool report = lCode == cmdReportDay || lCode == cmdReportComm;
    return Exchange(EncodeRequest(counter, static_cast<quint16>(lCode), lFields),
                    report ? fAnswerTimes.report : fAnswerTimes.command);
}

QByteArray TKelPrinterKasaPosnet::Exchange(const QByteArray &lFrame, int lAnswerMs)
{
    const TExchangeTurn turn(fLockPrinter, 10);

    // Drops whatever precedes the first frame's start.
    auto dropBeforeStart = [](QByteArray &a) {
        // Bytes before the frame's start are cut, so kMaxAnswer limits the answer itself and each
        // scan begins at the frame.
        const TFrameScan s = ScanFrame(a);
        if (s.status == TFrameScan::NoStart)
            a.clear();
        else if (s.begin > 0)
            a.remove(0, s.begin);
    };
    // True when the bytes end with a whole frame (or can never become one).
    auto finished = [](const QByteArray &a) {
        // Walks frame by frame. The answer is finished when the last complete frame ends exactly
        // at the buffer's end, or when a stuffing error means waiting cannot help. Trailing bytes
        // that start no frame, or start an unfinished one, keep the answer unfinished.
        qsizetype from = 0;
        for (;;) {
            const TFrameScan s = ScanFrame(a, from);
            if (s.status == TFrameScan::BadStuffing)
                return true;
            if (s.status != TFrameScan::Complete)
                return false;
            if (s.end >= a.size())
                return true;
            from = s.end;
        }
    };

    QByteArray answer;
    try {
        WriteLog(QStringLiteral("<-") + DumpFrame(lFrame));
        if (fTCPClient) {
            TTcpClient &tcp = *fTCPClient;
            // A stale answer left from an earlier exchange is dropped.
            if (tcp.InputBufferIsEmpty())
                tcp.WaitForData(10);
            if (!tcp.InputBufferIsEmpty())
                tcp.ReadAvailable(0);
            tcp.Write(lFrame);
            sleepMs(20);
            const QDeadlineTimer deadline(std::max(lAnswerMs, 1));
            // Binary answers: read bytes until the DLE ETX that closes the frame, so a
            // 0x03 or a byte above 127 inside a field is kept as it is.
            while (!deadline.hasExpired()) {
                if (tcp.InputBufferIsEmpty())
                    tcp.WaitForData(10);
                // Each read waits at least 1 ms and at most 200 ms, and never past the deadline.
                answer += tcp.ReadAvailable(static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 200)));
                dropBeforeStart(answer);
                if (answer.size() > kMaxAnswer)
                    break;
                if (finished(answer)) {
                    // A frame is complete; take what has arrived right behind it too.
                    if (tcp.InputBufferIsEmpty())
                        break;
                    continue;
                }
                sleepMs(5);
            }
        } else {
            ISerialPort &port = *fSerial;
            // Four reads 10 ms apart drain stale serial input before the frame is written.
            for (int i = 0; i < 4; ++i) {
                port.readAvailable();
                sleepMs(10);
            }
            port.write(lFrame);
            sleepMs(50);
            const QDeadlineTimer deadline(std::max(lAnswerMs, 1));
            // The first wait asks for 8 bytes for at most one second, within the deadline; the
            // loop below then waits up to 150 ms per batch.
            port.waitForBytes(8, static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 1000)));
            answer = port.readAvailable();
            dropBeforeStart(answer);
            while (!finished(answer) && answer.size() <= kMaxAnswer && !deadline.hasExpired()) {
                port.waitForBytes(1, static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 150)));
                answer += port.readAvailable();
                dropBeforeStart(answer);
            }
        }
        // An answer beyond the limit is not read as a frame, whatever its end holds.
        if (answer.size() > kMaxAnswer)
            answer.truncate(kMaxAnswer);
        if (!answer.isEmpty())
            WriteLog(QStringLiteral("->") + DumpFrame(answer));
    } catch (const std::exception &e) {
        // Transport exceptions do not leave this method; transportFailure supplies the answer
        // instead.
        answer = transportFailure(e);
    }
    return answer;
}

bool TKelPrinterKasaPosnet::ParseAnswer(const QByteArray &lAnswer, QByteArray *lRest)
{
    fLastResult.clear();
    if (lRest)
        lRest->clear();
    // An error set before decoding, such as SendCommand's 3007, is kept as it is and nothing is
    // decoded.
    if (fLastErrorCode > 0)
        return false;
    const TKasaAnswer a = DecodeAnswer(lAnswer);
    if (lRest)
        *lRest = a.rest;
    fLastErrorCode = a.errorCode;
    fLastResult = a.fields;
    // After an answer with code 14, the input is drained for 2 × fDelay ms so that leftover bytes
    // do not end up in the next answer.
    if (fLastErrorCode == 14)
        ClearBuffer(2 * fDelay);
    return fLastErrorCode == 0;
}

void TKelPrinterKasaPosnet::ClearBuffer(int lTimeout)
{
    // Drains in 10 ms steps, so 400 ms gives 40 reads; a transport Exception ends the loop early.
    while (lTimeout > 0) {
        try {
            if (fTCPClient) {
                if (!fTCPClient->InputBufferIsEmpty())
                    fTCPClient->ReadAvailable(0);
            } else {
                fSerial->readAvailable();
            }
        } catch (const Exception &) {
            break;
        }
        sleepMs(10);
        lTimeout -= 10;
    }
}

bool TKelPrinterKasaPosnet::command(int lCode, const TKasaFields &lFields)
{
    return ParseAnswer(SendCommand(lCode, lFields));
}

void TKelPrinterKasaPosnet::raiseOnError()
{
    if (fLastErrorCode > 0)
        throw Exception(DecodeErrorCode(fLastErrorCode));
}

// An index out of range gives an empty text, so a short answer reads as empty fields instead of
// failing.
QString TKelPrinterKasaPosnet::field(int i) const
{
    return i >= 0 && i < fLastResult.size() ? fLastResult.at(i) : QString();
}

QString TKelPrinterKasaPosnet::item(const QStringList &l, int i)
{
    return i >= 0 && i < l.size() ? l.at(i) : QString();
}

int TKelPrinterKasaPosnet::number(const QString &lText, int lMax)
{
    // Blank text counts as 0.
    const QString t = lText.trimmed();
    if (t.isEmpty())
        return 0;
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    if (!ok)
        throw Exception(QStringLiteral("'%1' nie jest poprawną liczbą całkowitą").arg(lText));
    // A wrapped number would name another record: refused instead.
    if (v < 0 || v > lMax)
        throw Exception(DecodeErrorCode(3010));
    return static_cast<int>(v);
}

// The text is scrubbed for the device and converted to Windows-1250, the encoding S fields are
// read in.
QByteArray TKelPrinterKasaPosnet::text(const QString &lText) { return toCp1250(ScrubDeviceText(lText)); }

int TKelPrinterKasaPosnet::vatSlot(const QString &lRate) const
{
    // "23.00" is cut to "23" before matching, and the match ignores case, so "zw" finds "ZW". An
    // empty or unknown rate gives slot 0.
    const QString rate = lRate.trimmed().section(QLatin1Char('.'), 0, 0);
    if (rate.isEmpty())
        return 0;
    for (int i = 0; i < fStawkiVAT.size(); ++i) {
        if (fStawkiVAT.at(i).compare(rate, Qt::CaseInsensitive) == 0)
            return i;
    }
    return 0;
}

// --- connection --------------------------------------------------------------------------------

bool TKelPrinterKasaPosnet::Connect(const QString &lCOM, bool autoDisconnect)
{
    // Without autoDisconnect an open connection is kept as it is; with it, the connection is
    // always closed and reopened.
    if (!autoDisconnect && Connected())
        return true;
    Disconnect();
    fLastErrorCode = 0;
    fLastErrorStr.clear();
    fCOM = lCOM;
    fSerial->selectPort(lCOM);
    if (!openSerial(*fSerial)) {
        fLastErrorCode = 1;
        return false;
    }
    return finishConnect();
}

bool TKelPrinterKasaPosnet::ConnectLAN(const QString &lIP, int lPort, bool autoDisconnect)
{
    if (!autoDisconnect && Connected())
        return true;
    Disconnect();
    fLastErrorCode = 0;
    fLastErrorStr.clear();
    // An existing client object is reused; on failure it is destroyed, so Connected() falls back
    // to the serial port.
    if (!fTCPClient)
        fTCPClient = std::make_unique<TTcpClient>();
    fTCPClient->Host = lIP;
    fTCPClient->Port = lPort;
    try {
        fTCPClient->Connect();
    } catch (const Exception &e) {
        fLastErrorCode = 1;
        fLastErrorStr = e.message();
        fTCPClient.reset();
        return false;
    }
    return finishConnect();
}

bool TKelPrinterKasaPosnet::finishConnect()
{
    WriteLog(QStringLiteral("Connect:") + fCOM);
    // The info answer needs at least 22 fields, since fields up to index 21 are read below;
    // otherwise the connection is closed.
    if (!command(cmdInfo) || fLastResult.size() <= 21) {
        Disconnect();
        return false;
    }
    QStringList f = fLastResult;
    for (int i : {13, 14, 16, 17, 18})
        f[i] = pad2(f.at(i));
    // Builds year-month-day hour:minute:second from fields 15, 14, 13, 16, 17 and 18 after
    // padding, so day "5" becomes "05". Text that does not parse is logged raw.
    const QString when = f.at(15) + QLatin1Char('-') + f.at(14) + QLatin1Char('-') + f.at(13) + QLatin1Char(' ')
                         + f.at(16) + QLatin1Char(':') + f.at(17) + QLatin1Char(':') + f.at(18);
    const QString model = f.at(0);
    const QString version = f.at(21);
    const bool hasHeader = f.at(5) == QLatin1String("1");
    // fType is the model number from field 0, and GetPLUMaxLen picks the name length by it.
    fType = model.toInt();
    fVersion = version;
    WriteLog(QStringLiteral("  Name:") + fVersion);
    TDateTime d = 0;
    WriteLog(QStringLiteral("  Date:") + (TryStrToDateTime(when, d) ? DateTimeToStr(d) : when));
    if (hasHeader) {
        QString header;
        if (command(cmdHeader)) {
            // Every second field from index 2 is taken as a header line.
            for (int i = 2; i < fLastResult.size(); i += 2)
                header += fLastResult.at(i) + QStringLiteral("\r\n");
        }
        WriteLog(QStringLiteral("  Nagłówek:") + header.trimmed());
    } else {
        WriteLog(QStringLiteral("  BRAK ZAPROGRAMOWANEGO NAGŁÓWKA!!"));
    }
    // A rate's position in the list is its slot number on the register, which vatSlot and GetPLU
    // rely on.
    fStawkiVAT.clear();
    if (command(cmdVat)) {
        for (const QString &v : fLastResult) {
            const int n = v.toInt();
            // 65534 is stored as "ZW" and 65535 as an empty slot. Values up to 100 are kept as
            // they are, and larger ones are divided by 100, so 2300 becomes "23" and 550 becomes
            // "5".
            if (n == 65534)
                fStawkiVAT << QStringLiteral("ZW");
            else if (n == 65535)
                fStawkiVAT << QString();
            else if (n <= 100)
                fStawkiVAT << QString::number(n);
            else
                fStawkiVAT << QString::number(n / 100);
        }
    }
    // SendCommand clears the error before each command, so only a failed VAT read throws here; the
    // connection then stays open.
    raiseOnError();
    return true;
}

void TKelPrinterKasaPosnet::Disconnect()
{
    if (fTCPClient) {
        fTCPClient->Disconnect();
        fTCPClient.reset();
    } else if (fSerial && fSerial->isActive()) {
        fSerial->setActive(false);
    }
    fLockPrinter = false;
}

bool TKelPrinterKasaPosnet::Connected()
{
    // When a TCP client exists its state decides, even if a serial port is also open.
    if (fTCPClient)
        return fTCPClient->Connected();
    return fSerial && fSerial->isActive();
}

// --- clock and reports ------------------------------------------------------------------------------

QString TKelPrinterKasaPosnet::readDate()
{
    command(cmdDate);
    raiseOnError();
    // The answer holds day, month and year, in that order; any other field count gives an empty
    // text.
    if (fLastResult.size() != 3)
        return {};
    return field(2) + QLatin1Char('-') + pad2(field(1)) + QLatin1Char('-') + pad2(field(0));
}

QString TKelPrinterKasaPosnet::readTime()
{
    command(cmdTime);
    raiseOnError();
    if (fLastResult.size() != 3)
        return {};
    // The answer holds hour, minute and second, in that order.
    return pad2(field(0)) + QLatin1Char(':') + pad2(field(1)) + QLatin1Char(':') + pad2(field(2));
}

double TKelPrinterKasaPosnet::GetDateTime()
{
    fLastErrorCode = 0;
    const QString date = readDate();
    const QString time = readTime();
    // If either part is missing the result is 0, which SetDateTime treats as an unknown time.
    if (date.isEmpty() || time.isEmpty())
        return 0;
    TDateTime d = 0;
    return TryStrToDateTime(date + QLatin1Char(' ') + time, d) ? d : 0;
}

bool TKelPrinterKasaPosnet::SetDateTime(double D)
{
    fLastErrorCode = 0;
    const TDateTime current = GetDateTime();
    if (current <= 0) {
        // Without the register's time the one-hour step cannot be measured; setting
        // a clock from 1899 would be worse than not setting it.
        fLastErrorCode = 9988;
        raiseOnError();
    }
    // Example: with the register at 10:00 and D at 13:00, this call sets 11:00, so reaching 13:00
    // takes three calls.
    std::int64_t target = DateTimeToUnix(D);
    const std::int64_t now = DateTimeToUnix(current);
    // The register takes at most one hour at a time: step towards D.
    if (target - now > 3600)
        target = now + 3600;
    else if (now - target > 3600)
        target = now - 3600;
    int y = 0, mo = 0, dd = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(UnixToDateTime(target), y, mo, dd, h, mi, s, ms);
    TKasaFields f;
    // The fields go as hour, minute, second, day and month as bytes, then the year as V.
    f.B(h).B(mi).B(s).B(dd).B(mo).V(y);
    QByteArray rest;
    ParseAnswer(SendCommand(cmdSetClock, f), &rest);
    // When a second frame arrived with the first, it is decoded too, and its error can still
    // throw.
    if (fLastErrorCode == 0 && !rest.isEmpty())
        ParseAnswer(rest);
    raiseOnError();
    return true;
}

bool TKelPrinterKasaPosnet::ReportDay()
{
    command(cmdReportDay);
    raiseOnError();
    return true;
}

bool TKelPrinterKasaPosnet::ReportComm()
{
    command(cmdReportComm);
    raiseOnError();
    return true;
}

// --- databases -------------------------------------------------------------------------------------------

bool TKelPrinterKasaPosnet::SetContext(const QString &lS)
{
    fLastErrorCode = 0;
    // An unknown name sends nothing and still returns true.
    const QString name = lS.toUpper();
    for (const Context &c : kContexts) {
        if (name == QLatin1String(c.name)) {
            command(c.code, TKasaFields().B(0).B(0));
            raiseOnError();
            break;
        }
    }
    return true;
}

bool TKelPrinterKasaPosnet::GetPLUMaxLen(int &Len)
{
    switch (fType) {
    case 24: case 28: Len = 40; break;
    case 1: case 2: case 7: Len = 24; break;
    case 5: case 10: Len = 16; break;
    // Models not listed get a length of 23.
    default: Len = 23; break;
    }
    return true;
}

bool TKelPrinterKasaPosnet::GetPLU(const QString &lNumber, QStringList &lList)
{
    fLastErrorCode = 0;
    lList.clear();
    command(cmdPluGet, TKasaFields().V(number(lNumber, kMaxV)).B(0));
    raiseOnError();
    // Any field 4 other than "0" leaves lList empty and still returns true.
    if (field(4) != QLatin1String("0"))
        return true;
    QString rate = field(5);
    const int slot = rate.toInt();
    // Field 5 is a slot index. It becomes the rate text when that slot exists and otherwise stays
    // the number.
    if (slot >= 0 && slot < fStawkiVAT.size())
        rate = fStawkiVAT.at(slot);
    const qint64 price = field(6).toLongLong();
    // The price comes in hundredths, so 499 gives "4.99" and 5 gives "0.05". The list holds fields
    // 0, 1 and 2, the rate, the price, then fields 7, 8 and 12.
    lList << field(0) << field(1) << field(2) << rate
          << QStringLiteral("%1.%2").arg(price / 100).arg(price % 100, 2, 10, QLatin1Char('0')) << field(7)
          << field(8) << field(12);
    return true;
}

bool TKelPrinterKasaPosnet::SetPLU(const QString &lNumber, QStringList &lList)
{
    fLastErrorCode = 0;
    const int n = number(lNumber, kMaxV);
    int maxLen = 0;
    GetPLUMaxLen(maxLen);
    // Reads name from lList position 1, barcode from 2, VAT rate from 3, price from 4 and a number
    // sent as a byte from 7; every other field sent is fixed.
    const QString name = ScrubDeviceText(item(lList, 1)).trimmed().left(maxLen);
    const QString code = ScrubDeviceText(item(lList, 2)).trimmed().left(13);
    const QString priceText = item(lList, 4).trimmed();
    bool ok = false;
    const double price = priceText.toDouble(&ok);
    if (!ok || !std::isfinite(price))
        throw Exception(QStringLiteral("'%1' nie jest poprawną liczbą").arg(priceText));
    // Hundredths, truncated; the nudge keeps 4.99 from becoming 498 in binary floating point.
    const double hundredths = std::floor(price * 100.0 + 1e-6);
    // Example: 4.99 × 100 is just under 499, and with the nudge the floor gives 499. A negative
    // price throws the text for 926.
    if (hundredths < 0)
        throw Exception(DecodeErrorCode(926));
    // Eight BCD digits: a larger price would lose its leading digits on the wire.
    if (hundredths > static_cast<double>(kMaxPriceGrosze))
        throw Exception(DecodeErrorCode(6667));
    // An empty attribute is sent as 1.
    const QString attr = item(lList, 7).trimmed();
    TKasaFields f;
    f.V(n)
        .S(toCp1250(name))
        .S(toCp1250(code))
        .N(static_cast<qint64>(hundredths))
        .N(0)
        .B(0)
        .B(0)
        .B(0)
        .B(number(attr.isEmpty() ? QStringLiteral("1") : attr, kMaxV))
        .B(vatSlot(item(lList, 3)))
        .B(0)
        .B(0)
        .B(0)
        .B(0)
        .B(1)
        .B(1);
    command(cmdPluSet, f);
    raiseOnError();
    return true;
}

bool TKelPrinterKasaPosnet::DelPLU(const QString &lNumber)
{
    fLastErrorCode = 0;
    command(cmdPluDel, TKasaFields().V(number(lNumber, kMaxV)).B(1).B(1));
    raiseOnError();
    return true;
}

bool TKelPrinterKasaPosnet::GetUSER(const QString &lNumber, QStringList &lList)
{
    fLastErrorCode = 0;
    lList.clear();
    command(cmdUserGet, TKasaFields().V(number(lNumber, kMaxV)));
    raiseOnError();
    // Always eight entries, empty where the answer was shorter.
    for (int i = 0; i < 8; ++i)
        lList << field(i);
    return true;
}

bool TKelPrinterKasaPosnet::SetUSER(const QString &lNumber, QStringList &lList)
{
    fLastErrorCode = 0;
    TKasaFields f;
    f.V(number(lNumber, kMaxV));
    for (int i = 1; i <= 4; ++i)
        f.S(text(item(lList, i).trimmed()).trimmed());
    // Item 5 goes as V and items 6 and 7 as bytes, followed by two fixed 1 bytes.
    f.V(number(item(lList, 5), kMaxV)).B(number(item(lList, 6), kMaxV)).B(number(item(lList, 7), kMaxV)).B(1).B(1);
    command(cmdUserSet, f);
    raiseOnError();
    return true;
}

bool TKelPrinterKasaPosnet::DelUSER(const QString &lNumber)
{
    fLastErrorCode = 0;
    command(cmdUserDel, TKasaFields().V(number(lNumber, kMaxV)).B(1));
    raiseOnError();
    return true;
}

bool TKelPrinterKasaPosnet::GetGROUP(const QString &lNumber, QStringList &lList)
{
    fLastErrorCode = 0;
    lList.clear();
    command(cmdGroupGet, TKasaFields().V(number(lNumber, kMaxV)));
    raiseOnError();
    // Always two entries, empty where the answer was shorter.
    lList << field(0) << field(1);
    return true;
}

bool TKelPrinterKasaPosnet::SetGROUP(const QString &lNumber, QStringList &lList)
{
    fLastErrorCode = 0;
    // Sends the group number and item 1 as its name, followed by two fixed 1 bytes.
    command(cmdGroupSet,
            TKasaFields().V(number(lNumber, kMaxV)).S(text(item(lList, 1).trimmed()).trimmed()).B(1).B(1));
    raiseOnError();
    return true;
}

bool TKelPrinterKasaPosnet::DelGROUP(const QString &lNumber)
{
    fLastErrorCode = 0;
    command(cmdGroupDel, TKasaFields().V(number(lNumber, kMaxV)).B(1).B(1));
    raiseOnError();
    return true;
}

} // namespace vkp
