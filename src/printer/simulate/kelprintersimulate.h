/*
 * Declares the simulated driver on top of TKelPrinterDriver. Connection details are answered
 * straight from plain members rather than from a device, and a private helper pairs each log line
 * with its return value.
 */
#pragma once
// A device that prints nothing: logs every operation, keeps a cash balance and
// whether a receipt is open, and answers at once.
#include "printer/kelprinterdriver.h"

namespace vkp {

class TKelPrinterSimulate : public TKelPrinterDriver {
public:
    QString ProtocolName() const override { return QStringLiteral("Simulate"); }
    bool Connect(const QString &lCOM, bool autoDisconnect) override;
    void Disconnect() override;
    // Reports the flag set by Connect and cleared by Disconnect; no device is probed.
    bool Connected() override { return fConnected; }
    QString COM() const override { return fCom; }
    QString Version() const override { return fVersion; }
    bool CheckOptions(const QString &lOpt) override;

    bool TransactionStart(const QString &lBarCode) override;
    bool TransactionStartInvoice(const QString &, const QString &, const QString &, const QString &,
                                 const QString &, const QString &, const QString &) override;
    bool TransactionLine(const QString &lNazwa, double lIlosc, double lCena, double lWartosc,
                         const QString &lVAT, int LP, const QString &, const QString &, int,
                         const QString &, int, Currency) override;
    bool TransactionEnd(double lTotal, double lWplataG, double lWplataK, double, const QString &, bool,
                        const QString &, const QString &, int, Currency) override;
    bool TransactionCancel() override;
    bool InTransaction() override;
    bool CheckTransactionItem(const QString &lNazwa, const QString &lVAT, bool &lBlokada) override;
    bool CashIn(Currency lKwota) override;
    bool CashOut(Currency lKwota) override;
    bool CashBack(Currency lKwota) override;
    bool Cash(Currency &lKwota) override;
    bool ReportCash() override;
    bool ReportDay() override;
    bool ReportDay(double D) override;
    bool ReportMonthly(double D) override;
    bool ReportDayNoFiscal() override;
    bool ReportByDate(int lSkrocony, double D1, double D2) override;
    bool InFiscalization() override;
    bool Feed(int lLinie) override;
    bool OpenDrawer() override;
    bool PaperFeed() override;
    bool Beep() override;
    double GetDateTime() override;
    bool SetDateTime(double D) override;
    qint64 LastDocNumber(bool lDay) override;
    QString LastDocIDN() override;
    bool GetVAT(QStringList &L) override;
    // The simulated device never reports a fault; no log line of its own.
    bool GetStatus(int &S) override { S = 0; return true; }

    // Read-only view of the balance built up by CashIn, CashOut and CashBack, in whole units as a
    // double.
    double CashBalance() const { return fCach; }

protected:
    // This driver answers false to the base class's log-file question.
    bool writesLogFile() const override { return false; }

private:
    // Logs line and returns result; result defaults to true, so a plain success needs no second
    // argument.
    bool logged(const char *line, bool result = true);

    // Cash balance in currency units; Cash rounds it to a count of ten-thousandths.
    double fCach = 0;
    // Answered by LastDocNumber and LastDocIDN; it starts at zero.
    qint64 fLastDocNumber = 0;
    // Set by TransactionStart or TransactionStartInvoice, and cleared by TransactionEnd and
    // TransactionCancel.
    bool fInTransaction = false;
    QString fCom;
    QString fVersion;
    bool fConnected = false;
};

} // namespace vkp
