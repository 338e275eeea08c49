/*
 * Stands in for a fiscal printer without touching any port: each call writes a CMD- line through
 * WriteLog and answers from a few fields. Connect and Disconnect set or clear the port name,
 * version and connected flag. The receipt calls track only whether a receipt is open: a second
 * start fails with code 100, and a line or end outside a receipt fails with code 101. The cash
 * calls keep a running balance. The date, document and VAT queries answer from the host clock, the
 * stored document number and two fixed rates.
 */
#include "printer/simulate/kelprintersimulate.h"

#include <QDate>
#include <QDateTime>

#include <cmath>

namespace vkp {

namespace {
// Days since 1899-12-30 with the time of day as the fraction, local time.
double nowAsDays()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Whole days come from the local calendar date, and the time of day adds the fraction, so noon
    // on the day after the base date gives 1.5.
    const qint64 days = QDate(1899, 12, 30).daysTo(now.date());
    // 86400000 is the number of milliseconds in a day, which turns the time of day into a fraction
    // between 0 and 1.
    return static_cast<double>(days) + now.time().msecsSinceStartOfDay() / 86400000.0;
}
} // namespace

// Logs the Latin-1 text and hands back result, so the one-line methods below can log and answer in
// a single expression.
bool TKelPrinterSimulate::logged(const char *line, bool result)
{
    WriteLog(QString::fromLatin1(line));
    return result;
}

bool TKelPrinterSimulate::Connect(const QString &lCOM, bool)
{
    // The port name is stored upper-cased, and connecting always succeeds with a fixed version
    // text and cleared error state.
    fCom = lCOM.toUpper();
    WriteLog(QStringLiteral("CMD-Connect:") + fCom);
    fConnected = true;
    fVersion = QStringLiteral("Simulate 1.0");
    fLastErrorCode = 0;
    fLastErrorStr.clear();
    return true;
}

void TKelPrinterSimulate::Disconnect()
{
    WriteLog(QStringLiteral("CMD-Disconnect"));
    fCom.clear();
    fVersion.clear();
    fLastErrorCode = 0;
    fConnected = false;
}

// Reports every option as supported except "cachdevice"; the comparison is case-sensitive.
bool TKelPrinterSimulate::CheckOptions(const QString &lOpt) { return lOpt != QLatin1String("cachdevice"); }

bool TKelPrinterSimulate::TransactionStart(const QString &)
{
    WriteLog(QStringLiteral("CMD-TransactionStart"));
    // Only one receipt can be open at a time; a second start leaves the open one in place and
    // fails with code 100.
    if (fInTransaction) {
        fLastErrorCode = 100;
        return false;
    }
    fInTransaction = true;
    return true;
}

bool TKelPrinterSimulate::TransactionStartInvoice(const QString &, const QString &, const QString &,
                                                  const QString &, const QString &, const QString &,
                                                  const QString &)
{
    WriteLog(QStringLiteral("CMD-TransactionStartInvoice"));
    if (fInTransaction) {
        fLastErrorCode = 100;
        return false;
    }
    fInTransaction = true;
    return true;
}

bool TKelPrinterSimulate::TransactionLine(const QString &, double, double, double, const QString &, int,
                                          const QString &, const QString &, int, const QString &, int,
                                          Currency)
{
    WriteLog(QStringLiteral("CMD-TransactionLine"));
    // A line outside a receipt fails with code 101; inside one it is only logged, and nothing
    // about the item is kept.
    if (!fInTransaction) {
        fLastErrorCode = 101;
        return false;
    }
    return true;
}

bool TKelPrinterSimulate::TransactionEnd(double, double, double, double, const QString &, bool,
                                         const QString &, const QString &, int, Currency)
{
    WriteLog(QStringLiteral("CMD-TransactionEnd"));
    if (!fInTransaction) {
        fLastErrorCode = 101;
        return false;
    }
    fInTransaction = false;
    return true;
}

bool TKelPrinterSimulate::TransactionCancel()
{
    // Closes the receipt whether or not one is open, so cancelling always succeeds.
    fInTransaction = false;
    return logged("CMD-TransactionCancel");
}

bool TKelPrinterSimulate::InTransaction() { return logged("CMD-InTransaction", fInTransaction); }

bool TKelPrinterSimulate::CheckTransactionItem(const QString &, const QString &, bool &lBlokada)
{
    // No item is reported as blocked.
    lBlokada = false;
    return logged("CMD-CheckTransactionItem");
}

bool TKelPrinterSimulate::CashIn(Currency lKwota)
{
    // Currency counts ten-thousandths of a unit, the same scale Cash uses to convert back: a
    // balance of 12.5 plus a count of 25000 gives (125000 + 25000) / 10000 = 15.
    fCach = (fCach * 10000 + static_cast<double>(lKwota.count)) / 10000;
    return logged("CMD-CashIn");
}

bool TKelPrinterSimulate::CashOut(Currency lKwota)
{
    // Paying out subtracts on the same scale, and the balance may go below zero.
    fCach = (fCach * 10000 - static_cast<double>(lKwota.count)) / 10000;
    return logged("CMD-CashOut");
}

bool TKelPrinterSimulate::CashBack(Currency lKwota)
{
    fCach = (fCach * 10000 - static_cast<double>(lKwota.count)) / 10000;
    return logged("CMD-CashBack");
}

bool TKelPrinterSimulate::Cash(Currency &lKwota)
{
    // The balance is scaled back to a count and rounded to the nearest whole count, so 14.99999999
    // reads as a count of 150000.
    lKwota = Currency::fromCount(static_cast<qint64>(std::llround(fCach * 10000)));
    return logged("CMD-Cash");
}

// Each of these reports and device actions only logs and answers true, whatever arguments it is
// given.
bool TKelPrinterSimulate::ReportCash() { return logged("CMD-CashReport"); }
bool TKelPrinterSimulate::ReportDay() { return logged("CMD-ReportDay"); }
bool TKelPrinterSimulate::ReportDay(double) { return logged("CMD-ReportDay"); }
bool TKelPrinterSimulate::ReportMonthly(double) { return logged("CMD-ReportMonthly"); }
bool TKelPrinterSimulate::ReportDayNoFiscal() { return logged("CMD-ReportPogladowy"); }
bool TKelPrinterSimulate::ReportByDate(int, double, double) { return logged("CMD-ReportByDay"); }
bool TKelPrinterSimulate::InFiscalization() { return logged("CMD-InFiscalization"); }
bool TKelPrinterSimulate::Feed(int) { return logged("CMD-Feed"); }
bool TKelPrinterSimulate::OpenDrawer() { return logged("CMD-OpenDrawer"); }
bool TKelPrinterSimulate::PaperFeed() { return logged("CMD-PapFeed"); }
bool TKelPrinterSimulate::Beep() { return logged("CMD-Beep"); }

double TKelPrinterSimulate::GetDateTime()
{
    WriteLog(QStringLiteral("CMD-GetDateTime"));
    // The simulated clock is the host's local time, in the day-count form of nowAsDays.
    return nowAsDays();
}

bool TKelPrinterSimulate::SetDateTime(double) { return logged("CMD-SetDateTime"); }

qint64 TKelPrinterSimulate::LastDocNumber(bool)
{
    WriteLog(QStringLiteral("CMD-LastDocNumber"));
    // Answers the stored number without any device query.
    return fLastDocNumber;
}

QString TKelPrinterSimulate::LastDocIDN()
{
    WriteLog(QStringLiteral("CMD-LastDocIDN"));
    const QString n = QString::number(fLastDocNumber);
    // The identifier has the form number/today as yyyy-MM-dd/number, with the same number on both
    // sides.
    return n + QLatin1Char('/') + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('/') + n;
}

bool TKelPrinterSimulate::GetVAT(QStringList &L)
{
    WriteLog(QStringLiteral("CMD-GetVat"));
    // Appends two fixed rates to L without clearing it, so any earlier entries stay in front.
    L << QStringLiteral("23.00") << QStringLiteral("7.00");
    return true;
}

} // namespace vkp
