#pragma once
// The one implementation of the Thermal protocol family on a serial line: the
// exchange with its lock, drain and waits, the status bytes ENQ and DLE, the
// error query "#n", the device information "23#s", every command body. The
// Thermal/Innova driver (TKelPrinterThermal) and the Novitus driver
// (TKelPrinterNovitus, src/printer/novitus/) derive from it and differ only in
// the hooks below (pauses, name and number texts, the end of a receipt, the
// start-up sequence) and in their capability lists.
//
// An exchange writes one frame and reads the answer: for a plain command once,
// without waiting; for a status byte until one byte came or Delay ms passed;
// for a query until a whole frame (ending ESC "\") came, Delay ms per pass and
// at most 190 passes. After every framed command ENQ tells whether the device
// took it; when not, "#n" gives the error code (254 when unreadable).
#include "printer/kelprinterdriver.h"
#include "printer/thermal/thermalprotocol.h"

#include <QByteArray>

#include <memory>

namespace vkp {

using thermal::TKelPrinertThermalStan23;

class TKelThermalFamily : public TKelPrinterDriver {
public:
    // lOwnerSerial is shared and not owned; with none the driver makes its own port.
    explicit TKelThermalFamily(ISerialPort *lOwnerSerial);
    ~TKelThermalFamily() override;
    TKelThermalFamily(const TKelThermalFamily &) = delete;
    TKelThermalFamily &operator=(const TKelThermalFamily &) = delete;

    // --- connection ----------------------------------------------------------------
    bool Connect(const QString &lCOM, bool autoDisconnect) override;
    void Disconnect() override;
    bool Connected() override;
    // The last status byte asked for never came (see TKelPrinterDriver::Silent).
    bool Silent() const override { return fSilent; }
    QString COM() const override { return fCOM; }
    QString Version() const override { return fVersion; }
    QString DecodeErrorCode(int lCode) override { return thermal::DecodeErrorCode(lCode); }
    const TKelPrinertThermalStan23 &Stan23() const { return fStan23; }
    ISerialPort *Serial() const { return fSerial; }
    quint8 StatusENQ() const { return fStatus_ENQ; }
    quint8 StatusDLE() const { return fStatus_DLE; }

    // --- receipts ----------------------------------------------------------------------
    bool TransactionStart(const QString &lBarCode) override;
    bool TransactionCancel() override;
    bool TransactionLine(const QString &lNazwa, double lIlosc, double lCena, double lWartosc,
                         const QString &lVAT, int LP, const QString &lJednostka, const QString &lPKWiU,
                         int lRabatNarzut, const QString &lNazwaRabatu, int lRabatNarzutProc,
                         Currency lRabatNarzutWartosc) override;
    bool TransactionEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO,
                        const QString &lWplataOS, bool lZakonczTransakcje, const QString &sKodKasy,
                        const QString &lRabatNazwa, int lRabatProc, Currency lRabatKwota) override;
    bool InTransaction() override;
    bool InFiscalization() override;
    bool CheckTransactionItem(const QString &lNazwa, const QString &lVAT, bool &lBlokada) override;
    bool LineAfterTransaction(int lID, const QString &lS) override;
    bool EndLinesAfterTransaction() override;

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

    // --- device ------------------------------------------------------------------------------
    bool Feed(int lLinie) override;
    bool PaperFeed() override { return Feed(5); }
    bool OpenDrawer() override;
    bool Beep() override;
    double GetDateTime() override;
    bool SetDateTime(double D) override;
    qint64 LastDocNumber(bool lDay) override;
    QString LastDocIDN() override;
    bool GetVAT(QStringList &L) override;
    bool SetVAT(const QStringList &L) override;
    bool GetStatus(int &lCode) override;

    // --- protocol -----------------------------------------------------------------------------
    // Sends one frame (or an unframed status byte) and collects the answer; lExpected
    // is 0 for plain commands, 1 for ENQ and DLE, 999 for queries.
    QByteArray Exchange(const QByteArray &lFrame, int lExpected);
    // Frames and sends a body (check byte as the protocol wants), asks ENQ and, when
    // the device did not take it, reads the error code. Answers the raw answer.
    QByteArray SendBody(const QByteArray &lBody, int lExpected = 0);
    // SendBody for a query; the parsed answer text, empty when an error is pending or
    // the answer is not a whole frame.
    QString Query(const QByteArray &lBody);
    // The ENQ and DLE bytes; 0 when nothing came (the stored byte then stays).
    quint8 AskENQ();
    quint8 AskDLE();
    // Sends "23#s" and reads the device information; false when nothing readable came.
    bool ReadStan23();
    // The VAT letter for a rate text; raises the unsupported-rate text.
    QChar VatLetter(const QString &lVAT, bool lByName) const;
    // Item name bytes as the dialect sends them.
    virtual QByteArray NameBytes(const QString &lName) const;
    // Amount and quantity texts as the dialect writes them.
    virtual QString Number(double lValue, int lDecimals) const;

protected:
    // --- dialect hooks ----------------------------------------------------------------------
    // Before each ENQ and DLE.
    virtual void beforeStatus() {}
    // After "$l", before its outcome is asked.
    virtual void afterItemLine() {}
    // After the "23#s" or "50#s" of LastDocNumber.
    virtual void afterDocumentQuery() {}
    // The "->" log line shows only the last read (true) or the whole answer.
    virtual bool logsLastReadOnly() const { return false; }
    // The cash register code of the plain end body when none is given.
    virtual QString defaultCashRegisterCode() const { return QString(); }
    // Line settings when none are configured; the RS-485 retry of the start-up.
    virtual void applyDefaultLine();
    virtual bool retriesWithoutRS485() const { return true; }
    // Whether the start-up tests for errors after "1#e", ENQ and DLE.
    virtual bool checksStartupErrors() const { return true; }

    struct Payments {
        double total, cash, card, other;
    };
    // The three end bodies, from settled payments.
    QByteArray plainEndBody(const Payments &p, int lPc, const QString &lCode, bool lWithCode, int lRabatProc,
                            Currency lRabatKwota) const;
    QByteArray cardEndBody(const Payments &p, int lPc, int lRabatProc, Currency lRabatKwota) const;
    QByteArray multiEndBody(const Payments &p, int lPc, const QString &lWplataOS, int lRabatProc,
                            Currency lRabatKwota) const;
    static Payments settle(double lTotal, double lWplataG, double lWplataK, double lWplataO);
    // Sends a body and raises the decoded error when the device refused it.
    void command(const QByteArray &lBody);
    void raiseOnError();
    static void pause(int ms);
    // Text of a non-name field: control characters blanked, Windows-1250 bytes.
    static QByteArray fieldBytes(const QString &lText);
    // Opens the port; code 1 and the reason when it cannot.
    bool openPort();

    ISerialPort *fSerial = nullptr;
    std::unique_ptr<ISerialPort> fOwnSerial;
    QString fCOM;
    QString fVersion;
    TKelPrinertThermalStan23 fStan23;
    int fLP = 0;
    quint8 fStatus_DLE = 0;
    quint8 fStatus_ENQ = 0;
    bool fSilent = false; // the last ENQ went unanswered; kept across the check's disconnect
    bool fLockPrinter = false;
};

} // namespace vkp
