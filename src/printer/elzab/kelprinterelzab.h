#pragma once
// Driver for Elzab fiscal printers, driven through the maker's library
// (elzabdr), which owns the serial protocol.
//
// The library is loaded when the driver connects, from the path configured for
// "Elzab" (MakerLibraryPath) or the one given to the constructor. Every library
// call answers 0 or an error code; a code becomes an exception carrying the
// library's own message and " Kod:" + code. Amounts go to the library as
// integers in hundredths, quantities in ten-thousandths; texts as Windows-1250
// with control characters blanked.
#include "printer/elzab/elzabdr.h"
#include "printer/kelprinterdriver.h"
#include "printer/makerlib/makerlibrary.h"

#include <QStringList>

namespace vkp {

class TKelPrinterElzab : public TKelPrinterDriver {
public:
    // lLibraryPath empty: the library configured for "Elzab".
    explicit TKelPrinterElzab(const QString &lLibraryPath = QString());
    ~TKelPrinterElzab() override;
    TKelPrinterElzab(const TKelPrinterElzab &) = delete;
    TKelPrinterElzab &operator=(const TKelPrinterElzab &) = delete;

    // --- connection ------------------------------------------------------------
    QString ProtocolName() const override { return QStringLiteral("Elzab"); }
    bool Connect(const QString &lCOM, bool autoDisconnect) override;
    void Disconnect() override;
    bool Connected() override { return fConnected; }
    QString COM() const override { return fCOM; }
    QString Version() const override { return fVersion; }
    QString DecodeErrorCode(int lCode) override;
    bool CheckOptions(const QString &lOpt) override;
    // The seven rates A-G as read from the device, in hundredths of a percent.
    const QStringList &StawkiVAT() const { return fStawkiVAT; }

    // --- receipts and invoices -------------------------------------------------------
    bool TransactionStart(const QString &lBarCode) override;
    bool TransactionStartInvoice(const QString &lNumerFaktury, const QString &lNIP, const QString &lNabywca,
                                 const QString &lTerminPlatnosci, const QString &lFormaPlatnosci,
                                 const QString &lOdbiorca, const QString &lNadawca) override;
    bool TransactionCancel() override;
    bool TransactionLine(const QString &lNazwa, double lIlosc, double lCena, double lWartosc,
                         const QString &lVAT, int LP, const QString &lJednostka, const QString &lPKWiU,
                         int lRabatNarzut, const QString &lNazwaRabatu, int lRabatNarzutProc,
                         Currency lRabatNarzutWartosc) override;
    bool TransactionEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO,
                        const QString &lWplataON, bool lZakonczTransakcje, const QString &sKodKasy,
                        const QString &lRabatNazwa, int lRabatProc, Currency lRabatKwota) override;
    bool LineAfterTransaction(int lID, const QString &lS) override;
    bool EndLinesAfterTransaction() override;
    bool InTransaction() override { return fInTransaction; }
    bool InFiscalization() override { return true; }

    // --- reports and device --------------------------------------------------------------
    bool ReportDay() override;
    bool ReportDay(double D) override;
    bool ReportMonthly(double D) override;
    bool ReportByDate(int lSkrocony, double D1, double D2) override;
    bool Feed(int lLinie) override;
    bool PaperFeed() override { return Feed(1); }
    bool OpenDrawer() override;
    bool Beep() override { return false; }
    double GetDateTime() override;
    bool SetDateTime(double D) override;
    qint64 LastDocNumber(bool lDay) override;
    QString LastDocIDN() override;
    bool GetVAT(QStringList &L) override;
    bool SetVAT(const QStringList &L) override;
    // The library reports no printer status of its own: always "no fault".
    bool GetStatus(int &S) override
    {
        S = 0;
        return true;
    }

    // --- encodings -------------------------------------------------------------------------
    // x * lFactor rounded to two decimals (halves up) and truncated; a value the
    // library's 32-bit integers cannot hold raises instead of wrapping.
    static qint32 Scale(double x, int lFactor);
    // The library's rate number 1..7 for lVAT; raises the unsupported-rate text.
    int RateNumber(const QString &lVAT) const;
    // The library's clock text ("24.05.15;12:30:00") as a date-time; raises when unreadable.
    static double ParseClock(const QString &lText);

private:
    struct Api {
        VKP_ELZABDR_FUNCTIONS(VKP_MAKERLIB_POINTER)
    };

    // Loads the library and resolves every function; raises naming the library
    // and the missing function.
    void loadLibrary();
    // The function table; raises when the library is not loaded.
    const Api &api() const;
    // Stores lResult in LastErrorCode; a non-zero one raises its message.
    void check(qint32 lResult);
    void readVAT();

    QString fLibraryPath;
    TMakerLibrary fLibrary;
    Api fApi;
    QString fCOM;
    QString fVersion;
    QStringList fStawkiVAT;
    bool fConnected = false;
    bool fInTransaction = false;
};

} // namespace vkp
