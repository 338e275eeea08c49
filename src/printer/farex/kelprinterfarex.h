#pragma once
// Driver for Farex fiscal printers, driven through the maker's library
// (fprnuser), which owns the serial protocol.
//
// Unlike the other drivers this one keeps the open receipt's running sum
// itself, checks the payment against it, refuses cash and card together, and
// learns the device's state only from two status calls whose answers are
// fixed-position texts. Every command answers a TReturnValues; P0 < 0 is a
// device error explained by the table of (P0, P1) messages.
#include "foundation/utils/currency.h"
#include "printer/farex/fprnuser.h"
#include "printer/kelprinterdriver.h"
#include "printer/makerlib/makerlibrary.h"

#include <QByteArray>
#include <QStringList>

namespace vkp {

class TKelPrinterFarex : public TKelPrinterDriver {
public:
    // lLibraryPath empty: the library configured for "Farex".
    explicit TKelPrinterFarex(const QString &lLibraryPath = QString());
    ~TKelPrinterFarex() override;
    TKelPrinterFarex(const TKelPrinterFarex &) = delete;
    TKelPrinterFarex &operator=(const TKelPrinterFarex &) = delete;

    // --- connection ------------------------------------------------------------
    QString ProtocolName() const override { return QStringLiteral("Farex"); }
    bool Connect(const QString &lCOM, bool autoDisconnect) override;
    void Disconnect() override;
    bool Connected() override { return fConnected; }
    QString COM() const override { return fCom; }
    QString Version() const override { return fVersion; }
    bool CheckOptions(const QString &lOpt) override;

    // --- receipts --------------------------------------------------------------------
    bool TransactionStart(const QString &lBarCode) override;
    bool TransactionLine(const QString &lNazwa, double lIlosc, double lCena, double lWartosc,
                         const QString &lVAT, int LP, const QString &lJednostka, const QString &lPKWiU,
                         int lRabatNarzut, const QString &lNazwaRabatu, int lRabatNarzutProc,
                         Currency lRabatNarzutWartosc) override;
    bool TransactionEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO,
                        const QString &lWplataON, bool lZakonczTransakcje, const QString &sKodKasy,
                        const QString &lRabatNazwa, int lRabatProc, Currency lRabatKwota) override;
    bool TransactionCancel() override;
    bool InTransaction() override;
    bool InFiscalization() override;

    // --- cash and reports --------------------------------------------------------------
    bool CashIn(Currency lKwota) override;
    bool CashOut(Currency lKwota) override;
    bool CashBack(Currency lKwota) override;
    bool ReportCash() override;
    bool ReportDay() override;
    bool ReportDay(double D) override;
    bool ReportDayNoFiscal() override;
    bool ReportMonthly(double D) override;
    bool ReportByDate(int lSkrocony, double D1, double D2) override;

    // --- device ----------------------------------------------------------------------------
    bool OpenDrawer() override;
    double GetDateTime() override;
    qint64 LastDocNumber(bool lDay) override;
    QString LastDocIDN() override;
    bool GetVAT(QStringList &L) override;
    // The library reports no printer status of its own: always "no fault".
    bool GetStatus(int &S) override
    {
        S = 0;
        return true;
    }

    // --- state read from the device (for the operator and tests) ------------------------
    Currency Suma() const { return fSuma; }
    const QStringList &StawkiVAT() const { return fStawkiVAT; }
    QString LastCommand() const { return fLastCommand; }
    QString PrinterName() const { return flastPrinterName; }
    bool PrinterOpenParagon() const { return flastPrinterOpenParagon; }
    qint64 PrinterNaleznosc() const { return flastPrinterNaleznosc; }
    QString PrinterNIP() const { return fLastPrinterNIP; }
    QString PrinterUniqueCode() const { return fLastPrinterUniqueCode; }
    QString PrinterIDFormat() const { return fLastPrinterIDFormat; }
    QString PrinterVoltage() const { return fLastPrinterVoltage; }
    qint64 PrinterParagonyWykonane() const { return fLastPrinterParagonyWykonane; }
    qint64 PrinterParagonyPozostale() const { return fLastPrinterParagonyPozostale; }
    bool PrinterTrybFiskalny() const { return flastPrinterTrybFiskalny; }

    // --- texts and encodings ---------------------------------------------------------------
    // The text of a driver error code (101..200) or of the device error (code 1).
    static QString ErrorText(int lCode);
    // The library's message for a failed command's P0 and P1; empty when none.
    static QString LibraryMessage(int lP0, int lP1);
    // Polish letters replaced by plain ones (ą -> a, Ż -> Z, ...).
    static QString PlainLetters(const QString &lText);
    // The device's 4-digit rate text for lVAT ("23" -> "2300", "5" -> "0500").
    static QString RateText(const QString &lVAT);

    void SoftwareStatus();
    void HardwareStatus();

private:
    struct Api {
        VKP_FPRNUSER_FUNCTIONS(VKP_MAKERLIB_POINTER)
    };

    void loadLibrary();
    const Api &api() const;
    // One library command: a fresh 1024-byte answer area, the result kept, the
    // command's name logged. A P0 below 0 raises the device error.
    template <typename F>
    void command(const char *lName, F &&lCall);
    QByteArray answer() const;
    [[noreturn]] void raise(int lCode);
    [[noreturn]] void raiseDevice();
    // Sets the error, cancels the open receipt (its own failure ignored), raises.
    [[noreturn]] void cancelAndRaise(const Exception &e);
    void refuseWhenOpen();
    void readRates();
    bool softwareStatusOnce();

    QString fLibraryPath;
    TMakerLibrary fLibrary;
    Api fApi;

    QString fCom;
    QString fVersion = QStringLiteral("1.0");
    bool fConnected = false;
    QByteArray fBuffer;
    qint32 fBufLen = 0;
    TReturnValues fResult{};
    QString flastPrinterName;
    double flastPrinterDateTime = 0;
    qint64 flastPrinterParagonID = 0;
    qint64 flastPrinterNaleznosc = 0;
    qint64 flastPrinterBufor = 0;
    bool flastPrinterOpenParagon = false;
    bool flastPrinterPlatnoscRozpoczeta = false;
    bool flastPrinterTrybFabryczny = false;
    bool flastPrinterTrybFiskalny = false;
    QString fLastPrinterUniqueCode, fLastPrinterUniqueNumber, fLastPrinterNIP, fLastPrinterIDFormat;
    qint64 fLastPrinterParagonyWykonane = 0, fLastPrinterParagonyPozostale = 0;
    QString fLastPrinterVoltage;
    QString fLastCommand;
    QStringList fStawkiVAT;
    QString fBarCode;
    Currency fSuma;
};

} // namespace vkp
