#pragma once
// The printer facade: the one object through which the application drives the
// fiscal device. It holds at most one driver, dispatches every fiscal operation
// to it, turns failures into one error text and writes one result line per
// operation.
#include "printer/kelprinterdriver.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace vkp {

class TKelDatabase;
class TKelPrinterSimulate;
class TKelPrinterPosnet;

class TKelPrinter {
public:
    TKelPrinter();
    ~TKelPrinter();
    TKelPrinter(const TKelPrinter &) = delete;
    TKelPrinter &operator=(const TKelPrinter &) = delete;

    // --- set-up ----------------------------------------------------------------
    void LoadSettings(const QString &lFile);
    const TCOMSettings &COMSettings() const { return fCOMSettings; }
    int Delay() const { return fDelay; }
    void setDelay(int lDelay);
    ISerialPort *Serial() const { return fSerial; }
    void setSerial(ISerialPort *lSerial) { fSerial = lSerial; }
    TKelDatabase *KelDB() const { return fKelDB; }
    void setKelDB(TKelDatabase *lDB) { fKelDB = lDB; }
    bool BuffersReceipts() const { return fBuffers; }
    void setBuffersReceipts(bool b) { fBuffers = b; }
    // The printer id its buffered documents are stored under in the queue.
    QString QueuePrinterId() const { return fQueuePrinterId; }
    void setQueuePrinterId(const QString &lId) { fQueuePrinterId = lId; }
    qint64 TransactionID() const { return fTransactionID; }
    bool RaiseError() const { return fRaiseError; }
    void setRaiseError(bool b) { fRaiseError = b; }
    TLogEvent Log;
    TLogEvent LowLog;

    // The queue printer of the buffered path: (document id as text, lNoTest) -> printed.
    std::function<bool(const QString &lID, bool lNoTest)> QueuePrinter;

    // --- errors ------------------------------------------------------------------
    QString LastErrorStr() const;
    // The error text as kept, with its "#E<code>#" mark (LastErrorStr drops the "#E").
    QString RawLastErrorStr() const { return lLastErrorStr; }
    void setLastErrorStr(const QString &s) { lLastErrorStr = s; }
    int LastErrorCode() const;
    bool isLastError() const { return !lLastErrorStr.isEmpty(); }

    // --- connection ----------------------------------------------------------------
    bool Connect(int lInterface, const QString &lProtocol, const QString &lCom, const QString &lIP,
                 int lIPPort);
    bool Connected();
    // The held driver says its device stopped answering (see TKelPrinterDriver::Silent).
    bool DeviceSilent() const { return fDriver && fDriver->Silent(); }
    // The last connect succeeded and nothing disconnected since; asks the
    // device nothing (a status display may read it as often as it likes).
    bool LinkUp() const { return fLinkUp; }
    bool Disconnect();
    QString getSupportedProtocols() const;
    QString getComList() const;
    QString COM() const;
    QString Protocol() const;
    QString GetVersionName() const;
    QString GetVATRates();
    bool CheckOptions(const QString &lOpt);
    // Changes with every connect, disconnect and driver change: answers read
    // from the device (its options) hold while it stays the same.
    quint64 ConnectionSerial() const { return fConnectionSerial; }
    TKelPrinterDriver *Driver() const { return fDriver.get(); }
    // Holds an already connected driver object (device emulations, tests).
    void AttachDriver(std::unique_ptr<TKelPrinterDriver> lDriver);
    TKelPrinterSimulate *PrintSimulate() const;
    TKelPrinterPosnet *PrintPosnet() const;

    // --- class operations ------------------------------------------------------------
    static double RoundCorrect(double t, int Dokladnosc);
    static QString CorrectD2S(double A, int Dokladnosc);
    // The text of a device status fault S (> 0) reported before an item line.
    static QString StatusText(int S);

    // --- fiscal operations -------------------------------------------------------------
    bool TransactionStart(const QString &lBarCode);
    bool TransactionStartInvoice(const QString &lNumerFaktury, const QString &lNIP, const QString &lNabywca,
                                 const QString &lTerminPlatnosci, const QString &lFormaPlatnosci,
                                 const QString &lOdbiorca, const QString &lNadawca);
    bool TransactionCancel();
    bool TransactionLine(const QString &lNazwa, double lIlosc, double lCena, double lWartosc,
                         const QString &lVAT, int LP, const QString &lJednostka = QString(),
                         const QString &lPKWiU = QString(), int lRabatNarzut = 0,
                         const QString &lNazwaRabatu = QString(), int lRabatNarzutProc = 0,
                         Currency lRabatNarzutWartosc = {});
    bool InvoiceComments(const QString &lKomentarz);
    bool TransactionEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO = 0,
                        const QString &lWplataON = QString(), bool lZakonczTransakcje = true,
                        const QString &sKodKasy = QString(), const QString &lRabatNazwa = QString(),
                        int lRabatProc = 0, Currency lRabatKwota = {});
    bool LineAfterTransaction(int lID, const QString &lS);
    bool EndLinesAfterTransaction();
    bool InTransaction();
    bool CheckTransactionItem(const QString &lNazwa, const QString &lVAT, bool &lBlokada);
    // A document this object opened on the device and never saw closed or
    // cancelled (its end's answer was lost, the device went silent) is
    // cancelled; the next direct start does it by itself.
    void CancelStaleDeviceDocument();
    bool CashIn(Currency lKwota);
    bool CashOut(Currency lKwota);
    bool CashBack(Currency lKwota);
    bool Cash(Currency &lKwota);
    bool ReportCash();
    bool ReportComm();
    bool ReportDay();
    bool ReportDay(double D);
    bool ReportMonthly(double D);
    bool ReportDayNoFiscal();
    bool ReportByDate(int lSkrocony, double D1, double D2);
    bool InFiscalization();
    bool Feed(int lLinie);
    bool FormStart(int fn, int fh);
    bool FormLine(const QString &s1, int fn, int fl);
    bool FormEnd(int fn);
    bool ReceiptCopy(bool lB);
    bool OpenDrawer();
    bool PaperFeed();
    bool Beep();
    double GetDateTime();
    bool SetDateTime(double D);
    qint64 LastDocNumber(bool lDay);
    QString LastDocIdn();
    bool GetVAT(QStringList &L);
    bool SetVAT(const QStringList &L);
    bool GetStatusCode(int &S);
    bool GetHeader(QString &S);
    bool SetHeader(const QString &S);
    bool GetFooter(QString &S);
    bool SetFooter(const QString &S);
    bool ChangeProtocolTo(const QString &lProtocol);
    bool SetContext(const QString &lS);
    bool GetPLUMaxLen(int &Len);
    bool GetPLU(const QString &lNumber, QStringList &lList);
    bool SetPLU(const QString &lNumber, QStringList &lList);
    bool DelPLU(const QString &lNumber);
    bool GetUSER(const QString &lNumber, QStringList &lList);
    bool SetUSER(const QString &lNumber, QStringList &lList);
    bool DelUSER(const QString &lNumber);
    bool GetGROUP(const QString &lNumber, QStringList &lList);
    bool SetGROUP(const QString &lNumber, QStringList &lList);
    bool DelGROUP(const QString &lNumber);

    void LogOperation(const QString &lName, bool lSuccess);

private:
    // Runs one driver call under the dispatch rules: error text cleared, failures
    // caught into lLastErrorStr, result line written (when lName is set), and the
    // text re-raised when RaiseError is on. Without a driver it answers lDefault.
    template <typename R, typename F>
    R dispatch(const QString &lName, R lDefault, R lFailure, F &&call, bool (*success)(const R &) = nullptr);
    bool dispatchBool(const QString &lName, const std::function<bool(TKelPrinterDriver &)> &call);
    void raiseIfNeeded();
    void ForwardDriverLog(const void *Sender, const QString &S);

    // The buffered path (receipts written into the queue database). Each returns
    // true when it handled the operation and stored its answer in lResult.
    bool bufferingOn() const;
    bool documentOpen() const { return bufferingOn() && fTransactionID > 0; }
    void keepOrEndDocument();
    bool BufferedStart(const QString &lBarCode, bool &lResult);
    bool BufferedStartInvoice(const QString &lNumerFaktury, const QString &lNIP, const QString &lNabywca,
                              const QString &lTerminPlatnosci, const QString &lFormaPlatnosci,
                              const QString &lOdbiorca, const QString &lNadawca, bool &lResult);
    bool BufferedLine(const QString &lNazwa, double lIlosc, double lCena, double lWartosc,
                      const QString &lVAT, const QString &lJednostka, const QString &lPKWiU,
                      int lRabatNarzut, const QString &lNazwaRabatu, int lRabatNarzutProc,
                      Currency lRabatNarzutWartosc, bool &lResult);
    bool BufferedComments(const QString &lKomentarz, bool &lResult);
    bool BufferedEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO,
                     const QString &lWplataON, bool lZakonczTransakcje, const QString &sKodKasy,
                     const QString &lRabatNazwa, int lRabatProc, Currency lRabatKwota, bool &lResult);
    bool BufferedLineAfter(int lID, const QString &lS, bool &lResult);
    bool BufferedEndLines(bool &lResult);
    bool BufferedCancel(bool &lResult);
    void WriteDailyReportRecord();

    std::unique_ptr<TKelPrinterDriver> fDriver;
    quint64 fConnectionSerial = 0;
    bool fLinkUp = false;
    ISerialPort *fSerial = nullptr;
    TKelDatabase *fKelDB = nullptr;
    bool fBuffers = true;
    QString fQueuePrinterId = QStringLiteral("main");
    qint64 fTransactionID = 0;
    // A document this object opened on the device that is not known closed.
    bool fDeviceDocument = false;
    int fDelay = 0;
    QStringList fSupportedProtocols;
    bool fRaiseError = false;
    QString lLastErrorStr;
    TCOMSettings fCOMSettings;
};

} // namespace vkp
