#pragma once
// The contract every device driver offers the printer facade.
//
// A driver overrides the operations its device has; every operation it does not
// override answers with the unsupported-code text, so the facade's table of
// "which device can do what" is simply which methods each driver implements.
// Failures are reported by throwing vkp::Exception with the text to show
// (optionally "#E<code>#<message>") or by returning false.
#include "foundation/utils/currency.h"
#include "foundation/utils/exception.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace vkp {

class ISerialPort;

// Callback receiving a driver's or the facade's log lines.
using TLogEvent = std::function<void(const void *Sender, const QString &S)>;
using TPSLogEvent = TLogEvent;

// The six serial settings read from "vkpprinter.ini", section "Settings".
struct TCOMSettings {
    int f_BoutRate = 0; // 0: apply none of the six, keep the port's own configuration
    int f_Parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int f_StopBits = 0; // 1 one, 2 two, 3 one and a half; other: leave
    int f_ByteSize = 0; // data bits
    int f_RSMode = 0;   // 1 RS-485 on, other: off
    int f_Stream = 0;   // 0 none, 1 XON/XOFF, 2 RTS/CTS; other: leave
};

inline const QString kUnsupportedText = QStringLiteral("900#Kod nieobsługiwany przez ten model drukarki.");
inline const QString kUnsupportedProtocolText = QStringLiteral("Wybrany protokół jest nieobsługiwany.");
// The failure of a document's end when its answer was lost and the device could
// not be asked afterwards whether it printed: the document may have printed or
// not. Whoever sent it must not print it again blindly; the device's last
// printout (or its counters, once it answers) tells.
constexpr int kOutcomeUnknownCode = 9990;
inline const QString kOutcomeUnknownText =
    QStringLiteral("#E9990#Nie można ustalić, czy dokument został wydrukowany; sprawdź ostatni wydruk drukarki.");

// Every text field a driver puts into a device frame (item, buyer and discount
// names, header and footer lines, comments, cashier names) goes through this first:
// each control character (below U+0020, and U+007F..U+009F) becomes a blank. A
// control byte from a client's line, a job file or an XML job could otherwise add
// a field (TAB), end a frame early (ETX, ESC, DLE) or start a new one (STX).
// Replacing rather than refusing keeps a sale printable when a name was merely
// pasted with a tab or a line break in it; the same rule holds for every driver.
inline QString ScrubDeviceText(const QString &lText)
{
    QString lOut = lText;
    for (QChar &c : lOut) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            c = QLatin1Char(' ');
    }
    return lOut;
}

class TKelPrinterDriver {
public:
    virtual ~TKelPrinterDriver() = default;

    // --- identity and connection -------------------------------------------------
    // Name the facade's `Protocol` reports for this driver ("Simulate", "Posnet", ...).
    virtual QString ProtocolName() const = 0;
    virtual bool Connect(const QString &lCOM, bool autoDisconnect) = 0;
    // LAN connection; only the LAN-capable drivers override it.
    virtual bool ConnectLAN(const QString &lIP, int lPort, bool autoDisconnect);
    virtual void Disconnect() = 0;
    // May involve a round trip to the device, hence not const.
    virtual bool Connected() = 0;
    // The last answer awaited never came: the device has gone silent. Drivers
    // that cannot tell answer false.
    virtual bool Silent() const { return false; }
    virtual QString COM() const = 0;
    virtual QString Version() const = 0;
    virtual int LastErrorCode() const { return fLastErrorCode; }
    virtual QString LastErrorStr() const { return fLastErrorStr; }
    virtual QString DecodeErrorCode(int lCode);
    virtual bool CheckOptions(const QString &lOpt) = 0;

    // Paced drivers keep a delay; the rest ignore it.
    virtual void setDelay(int ms) { fDelay = ms; }
    int Delay() const { return fDelay; }
    // Drivers that take serial settings store them for the next Connect.
    virtual void setCOMSettings(const TCOMSettings &lSettings) { fCOMSettings = lSettings; }

    QString LogFile;
    TPSLogEvent LogEvent;

    // --- receipts and invoices ---------------------------------------------------
    virtual bool TransactionStart(const QString &lBarCode);
    virtual bool TransactionStartInvoice(const QString &lNumerFaktury, const QString &lNIP,
                                         const QString &lNabywca, const QString &lTerminPlatnosci,
                                         const QString &lFormaPlatnosci, const QString &lOdbiorca,
                                         const QString &lNadawca);
    virtual bool TransactionCancel();
    virtual bool TransactionLine(const QString &lNazwa, double lIlosc, double lCena, double lWartosc,
                                 const QString &lVAT, int LP, const QString &lJednostka,
                                 const QString &lPKWiU, int lRabatNarzut, const QString &lNazwaRabatu,
                                 int lRabatNarzutProc, Currency lRabatNarzutWartosc);
    virtual bool InvoiceComments(const QString &lKomentarz);
    virtual bool TransactionEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO,
                                const QString &lWplataON, bool lZakonczTransakcje,
                                const QString &sKodKasy, const QString &lRabatNazwa, int lRabatProc,
                                Currency lRabatKwota);
    virtual bool LineAfterTransaction(int lID, const QString &lS);
    virtual bool EndLinesAfterTransaction();
    virtual bool InTransaction();
    virtual bool CheckTransactionItem(const QString &lNazwa, const QString &lVAT, bool &lBlokada);

    // --- cash ----------------------------------------------------------------------
    virtual bool CashIn(Currency lKwota);
    virtual bool CashOut(Currency lKwota);
    virtual bool CashBack(Currency lKwota);
    virtual bool Cash(Currency &lKwota);

    // --- reports -------------------------------------------------------------------
    virtual bool ReportCash();
    virtual bool ReportComm();
    virtual bool ReportDay();
    // The dated daily report; devices are asked for their date-less report.
    virtual bool ReportDay(double D);
    virtual bool ReportMonthly(double D);
    virtual bool ReportDayNoFiscal();
    virtual bool ReportByDate(int lSkrocony, double D1, double D2);
    virtual bool InFiscalization();

    // --- forms and copies ------------------------------------------------------------
    virtual bool FormStart(int fn, int fh);
    virtual bool FormLine(const QString &s1, int fn, int fl);
    virtual bool FormEnd(int fn);
    virtual bool ReceiptCopy(bool lB);

    // --- device --------------------------------------------------------------------
    virtual bool Feed(int lLinie);
    virtual bool OpenDrawer();
    virtual bool PaperFeed();
    virtual bool Beep();
    virtual double GetDateTime();
    virtual bool SetDateTime(double D);
    virtual qint64 LastDocNumber(bool lDay);
    virtual QString LastDocIDN();
    virtual bool GetVAT(QStringList &L);
    virtual bool SetVAT(const QStringList &L);
    virtual bool GetStatus(int &S);
    virtual bool GetHeader(QString &S);
    virtual bool SetHeader(const QString &S);
    virtual bool GetFooter(QString &S);
    virtual bool SetFooter(const QString &S);
    virtual bool ChangeProtocolTo(const QString &lProtocol);

    // --- cash-register records -------------------------------------------------------
    virtual bool SetContext(const QString &lS);
    virtual bool GetPLUMaxLen(int &Len);
    virtual bool GetPLU(const QString &lNumber, QStringList &lList);
    virtual bool SetPLU(const QString &lNumber, QStringList &lList);
    virtual bool DelPLU(const QString &lNumber);
    virtual bool GetUSER(const QString &lNumber, QStringList &lList);
    virtual bool SetUSER(const QString &lNumber, QStringList &lList);
    virtual bool DelUSER(const QString &lNumber);
    virtual bool GetGROUP(const QString &lNumber, QStringList &lList);
    virtual bool SetGROUP(const QString &lNumber, QStringList &lList);
    virtual bool DelGROUP(const QString &lNumber);

protected:
    [[noreturn]] static void Unsupported();
    // Sends a line to LogEvent and, when LogFile is set and writesLogFile(), appends
    // it to that file prefixed with the date and time and ":".
    void WriteLog(const QString &lS);
    virtual bool writesLogFile() const { return true; }

    // Opens lPort; false with the platform's reason as the last error text.
    bool openSerial(ISerialPort &lPort);
    // Applies fCOMSettings to lPort and logs them in one "DevConf:" line. A
    // setting the platform refuses raises vkp::Exception.
    void applyCOMSettings(ISerialPort &lPort);
    // The answer of an exchange the transport broke off: "###ERROR:<reason>" in
    // Windows-1250, with code 998 and that text as the last error.
    QByteArray transportFailure(const std::exception &lError);

    // One exchange with the device at a time: waits for the one under way up to
    // lWaits times 100 ms, then goes ahead anyway; the turn ends with this object.
    class TExchangeTurn {
    public:
        TExchangeTurn(bool &lBusy, int lWaits);
        ~TExchangeTurn() { fBusy = false; }
        TExchangeTurn(const TExchangeTurn &) = delete;
        TExchangeTurn &operator=(const TExchangeTurn &) = delete;

    private:
        bool &fBusy;
    };

    int fLastErrorCode = 0;
    QString fLastErrorStr;
    int fDelay = 0;
    TCOMSettings fCOMSettings;
};

// The VAT-rate text convention shared by the drivers: "a".."g" / "ptua".."ptug"
// select slots 0..6; "zw..." the exempt rate; anything else is a whole percentage.
struct VatRateSpec {
    enum Kind { Slot, Exempt, Percent } kind = Percent;
    int value = 0; // slot index (0..6) or percentage
};
VatRateSpec ParseVatRate(const QString &lVAT);
QString UnsupportedVatRateText(const QString &lVAT);
// The rate text of an item as a sender wrote it, checked before it is stored
// or printed: a slot letter ("A".."G", "ptua".."ptug"), the exempt rate
// ("zw..."), or a whole percentage up to 100 ("23", "23.00", "8,0"). lRate
// gets the text as the drivers read it; false for anything else ("23%",
// "VAT 23", "8.5", an empty text), which a driver would read as another rate.
bool ReadVatText(const QString &lVAT, QString &lRate);

// The date arguments of the driver operations (days since 1899-12-30, the
// fraction the time of day) as the serial drivers read and set device clocks:
// the day by floor, the time rounded to the millisecond.
QDateTime DaysToDateTime(double lDays);
double DateTimeToDays(const QDateTime &lTime);

} // namespace vkp
