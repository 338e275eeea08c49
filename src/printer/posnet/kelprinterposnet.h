#pragma once
// Driver for Posnet fiscal printers speaking the Posnet text protocol, over a
// serial line (the shared port) or TCP.
//
// Every command is one frame: STX, the mnemonic and TAB-separated fields (each
// a two-letter name followed by its value, the text always ending with a TAB),
// "#", the CRC-16/XMODEM of the command text as four upper-case hex digits, ETX.
// Answers have the same shape; a device error comes back as "ERR" or as a first
// field "?<code>". Texts travel as Windows-1250 bytes.
#include "printer/kelprinterdriver.h"

#include <QByteArray>
#include <QStringList>

#include <memory>

namespace vkp {

class TTcpClient;

// The device's seven VAT rates in hundredths of a percent (integer part only):
// 23 % is 2300, the exempt slot 10000. PTU_A 0 means "not read yet".
struct TKelPrinterPosnetStawki {
    int PTU_A = 0, PTU_B = 0, PTU_C = 0, PTU_D = 0, PTU_E = 0, PTU_F = 0, PTU_G = 0;
    int slot(int i) const;
    void setSlot(int i, int v);
};

// How long the driver waits for the device's answer to one command, by the kind
// of command, in milliseconds. A device answers a query or an item line within
// tens of milliseconds; commands that print (a document's end, a copy, cash in or
// out) answer once the printing is done, a second or two; reports print longer
// still. Each limit is a few times that, so a lost answer costs a bounded time
// and a slow but working device is never cut short.
struct TPosnetAnswerTimes {
    int query = 2000;     // identity, state, counters, clock, rates, header and footer reads, goods check
    int command = 5000;   // item lines, payments, discounts, document start and cancel, settings, feed, drawer
    int print = 15000;    // a receipt's or invoice's end, the lines after it, a copy, cash in/out, form end, rates
    int report = 120000;  // daily, monthly and period reports
    // After a lost or unreadable answer to a document's end: how long the device
    // is asked (reconnecting when the link is gone) whether it printed.
    int recovery = 10000;
    // A device that let an answer go by without a byte is asked "sprn" with this
    // wait before each later command; the command is sent only once it answers.
    int probe = 500;
};

class TKelPrinterPosnet : public TKelPrinterDriver {
public:
    // lOwnerSerial is shared and not owned; with none the driver makes its own port.
    explicit TKelPrinterPosnet(ISerialPort *lOwnerSerial = nullptr);
    ~TKelPrinterPosnet() override;
    TKelPrinterPosnet(const TKelPrinterPosnet &) = delete;
    TKelPrinterPosnet &operator=(const TKelPrinterPosnet &) = delete;

    // --- connection ------------------------------------------------------------
    QString ProtocolName() const override { return QStringLiteral("Posnet"); }
    bool Connect(const QString &lCOM, bool autoDisconnect) override;
    bool ConnectLAN(const QString &lIP, int lPort, bool autoDisconnect) override;
    void Disconnect() override;
    bool Connected() override;
    QString COM() const override { return fCOM; }
    QString Version() const override { return fVersion; }
    const TKelPrinterPosnetStawki &Stawki() const { return fStawki; }
    bool CheckOptions(const QString &lOpt) override;
    QString DecodeErrorCode(int lCode) override;
    void setCOMSettings(const TCOMSettings &lSettings) override { fCOMSettings = lSettings; }
    ISerialPort *Serial() const { return fSerial; }

    // --- receipts and invoices -------------------------------------------------------
    bool TransactionStart(const QString &lBarCode) override;
    bool TransactionStartInvoice(const QString &lNumerFaktury, const QString &lNIP, const QString &lNabywca,
                                 const QString &lTerminPlatnosci, const QString &lFormaPlatnosci,
                                 const QString &lOdbiorca, const QString &lNadawca) override;
    bool TransactionLine(const QString &lNazwa, double lIlosc, double lCena, double lWartosc,
                         const QString &lVAT, int LP, const QString &lJednostka, const QString &lPKWiU,
                         int lRabatNarzut, const QString &lNazwaRabatu, int lRabatNarzutProc,
                         Currency lRabatNarzutWartosc) override;
    bool InvoiceComments(const QString &lKomentarz) override;
    bool TransactionEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO,
                        const QString &lWplataON, bool lZakonczTransakcje, const QString &sKodKasy,
                        const QString &lRabatNazwa, int lRabatProc, Currency lRabatKwota) override;
    bool TransactionCancel() override;
    bool LineAfterTransaction(int lID, const QString &lS) override;
    bool EndLinesAfterTransaction() override;
    bool InTransaction() override;
    bool CheckTransactionItem(const QString &lNazwa, const QString &lVAT, bool &lBlokada) override;

    // --- cash and reports ----------------------------------------------------------------
    bool CashIn(Currency lKwota) override;
    bool CashOut(Currency lKwota) override;
    bool CashBack(Currency lKwota) override;
    bool Cash(Currency &lKwota) override;
    bool ReportCash() override;
    bool ReportDay() override;
    bool ReportDay(double D) override;
    bool ReportMonthly(double D) override;
    bool ReportByDate(int lSkrocony, double D1, double D2) override;
    bool InFiscalization() override { return fFiscalizationMode; }

    // --- device ----------------------------------------------------------------------------
    bool Feed(int lLinie) override;
    bool PaperFeed() override;
    bool OpenDrawer() override;
    bool Beep() override { return true; }
    bool ReceiptCopy(bool lB) override;
    bool FormStart(int fn, int fh) override;
    bool FormLine(const QString &s1, int fn, int fl) override;
    bool FormEnd(int fn) override;
    double GetDateTime() override;
    bool SetDateTime(double D) override;
    qint64 LastDocNumber(bool lDay) override;
    QString LastDocIDN() override;
    bool GetVAT(QStringList &L) override;
    bool SetVAT(const QStringList &L) override;
    bool GetStatus(int &lCode) override;
    bool GetHeader(QString &S) override;
    bool SetHeader(const QString &S) override;
    bool GetFooter(QString &S) override;
    bool SetFooter(const QString &S) override;
    bool ChangeProtocolTo(const QString &lProtocol) override;

    // --- protocol --------------------------------------------------------------------------
    void setAnswerTimes(const TPosnetAnswerTimes &lTimes) { fAnswerTimes = lTimes; }
    const TPosnetAnswerTimes &AnswerTimes() const { return fAnswerTimes; }
    // The wait for the answer to the command with this mnemonic (its kind's limit).
    int AnswerTime(const QString &lMnemonic) const;
    // Frames the command (a TAB appended when missing), exchanges it and answers the
    // raw answer bytes; transport failures give "###ERROR:..." and code 998.
    // lAnswerMs: how long to wait for the answer; 0 takes AnswerTime of the command.
    QByteArray SendCommand(const QString &lCommand, int lLimit = 999, int lAnswerMs = 0);
    // CRC-16/XMODEM of the bytes as four upper-case hex digits ("123456789" -> "31C3").
    static QString CheckSum(const QByteArray &lData);
    static quint16 Crc16(const QByteArray &lData);
    // Sends a frame and collects the answer with the pacing of the device, waiting
    // at most lAnswerMs for it (plus one read pass).
    QByteArray Exchange(const QByteArray &lFrame, int lLimit, int lAnswerMs);
    // The frame made readable for the log.
    static QString DumpFrame(const QByteArray &lFrame);
    // Checks and splits an answer into LastResult; true for a good answer.
    // lText receives the answer text without STX, ETX and check digits.
    bool ParseAnswer(const QByteArray &lAnswer, bool lRaw, QString *lText = nullptr);
    // A field of the last good answer ("" for the mnemonic).
    QString GetField(const QString &lName, const QString &lDefault = QString()) const;
    // Discards serial input for lTimeout milliseconds (10 ms steps).
    void ClearBuffer(int lTimeout);
    const QStringList &LastResult() const { return fLastResult; }
    int InTransactionState() const { return fInTransaction; }
    // The last answer awaited brought not a byte: later commands are sent only after
    // the device answers a short probe, else they fail at once with 9988.
    bool Silent() const override { return fSilent; }

    // Field encodings.
    static QString AmountText(double lValue);       // grosze: 12.345 -> "1234"
    static QString QuantityText(double lValue);     // 2.5 -> "2.5", 0.1234 -> "0.123"
    static QString WrapText(const QString &lText, int lWidth); // buyer lines joined by CR

private:
    bool command(const QString &lCommand, int lLimit = 999, int lAnswerMs = 0);
    void raiseOnError();
    [[noreturn]] void cancelAndRaise();
    bool readRates();
    bool readCounters();
    // One "scnt" within lWaitMs, more than one frame taken as readCounters does;
    // true with the counters stored.
    bool queryCounters(int lWaitMs);
    // The counter a document's end raises: invoices' for an invoice, else receipts'.
    qint64 documentCounter(bool lInvoice) const { return lInvoice ? fCntFN : fCntBN; }
    // After a lost or unreadable answer to "trend": asks the device whether the
    // document printed (lBefore: its counter read before "trend", -1 unknown).
    // True when it did; raises the failure (after cancelling the document) when it
    // did not, and kOutcomeUnknownText when the device cannot tell.
    bool settleLostEnd(bool lInvoice, qint64 lBefore, bool lFinished, int lCode);
    // Opens the link again when it is gone (TCP closed, serial port failed); best effort.
    void restoreLink(bool lForce);
    void pause1s();
    bool identify();
    bool finishConnect();
    // The device's "da" clock text ("2018-05-15,12:30") as days since 1899-12-30; 0 when unreadable.
    static double parseDeviceDate(const QString &lDa);
    static bool flag(const QString &v);
    int slotForRate(const QString &lVAT) const;
    QString now(const char *fmt) const;

    TPosnetAnswerTimes fAnswerTimes;
    ISerialPort *fSerial = nullptr;
    std::unique_ptr<ISerialPort> fOwnSerial;
    std::unique_ptr<TTcpClient> fTCPClient;
    QString fCOM;
    QString fVersion;
    int fLastDocument = 0;
    QStringList fLastResult;
    TKelPrinterPosnetStawki fStawki;
    bool fFiscalizationMode = false;
    int fInTransaction = 0;
    bool fLockPrinter = false;
    bool fSilent = false;
    bool fProbing = false;
    bool fUnsent = false; // the last command was not sent: the device did not answer the probe
    // Document counters of the last "scnt" answer; -1 before reading.
    qint64 fCntRD = -1, fCntHN = -1, fCntBN = -1, fCntFN = -1;
};

} // namespace vkp
