/*
 * Supplies the base driver that every device driver extends. Each device operation defaults to
 * throwing the unsupported-code text, so a driver overrides only what its device has. Shared
 * helpers log to the callback and to a Windows-1250 file, open a serial port and configure it from
 * the stored fCOMSettings, and turn transport exceptions into an error answer plus
 * fLastErrorCode/fLastErrorStr. A busy flag lets only one exchange run at a time. Free functions
 * parse VAT-rate texts and convert day numbers to and from QDateTime.
 */
#include "printer/kelprinterdriver.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <cmath>

#include "foundation/utils/codepage.h"
#include "printer/transport/serialport.h"

namespace vkp {

// Declared noreturn, so the bool-returning stubs below compile without a return statement.
void TKelPrinterDriver::Unsupported() { throw Exception(kUnsupportedText); }

void TKelPrinterDriver::WriteLog(const QString &lS)
{
    // The callback gets every line, even when there is no LogFile or file writing is switched off.
    if (LogEvent)
        LogEvent(this, lS);
    // A driver can stop file output by overriding writesLogFile while the LogEvent callback keeps
    // receiving lines.
    if (LogFile.isEmpty() || !writesLogFile())
        return;
    QFile f(LogFile);
    // The file is reopened in append mode for each line; if it cannot be opened, the line is
    // dropped without an error.
    if (f.open(QIODevice::Append)) {
        // Each line is "yyyy-MM-dd hh:mm:ss:" plus the text plus CRLF, written as Windows-1250
        // bytes.
        const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                             + QLatin1Char(':') + lS + QStringLiteral("\r\n");
        f.write(toCp1250(line));
    }
}

bool TKelPrinterDriver::openSerial(ISerialPort &lPort)
{
    // Only vkp::Exception is turned into false with its message kept as the last error; any other
    // exception type propagates to the caller.
    try {
        lPort.setActive(true);
        return true;
    } catch (const Exception &e) {
        fLastErrorStr = e.message();
        return false;
    }
}

void TKelPrinterDriver::applyCOMSettings(ISerialPort &lPort)
{
    const TCOMSettings &s = fCOMSettings;
    lPort.setBaudRate(s.f_BoutRate);
    // A code outside the listed ones leaves the port's current parity unchanged; the stop-bit,
    // data-bit and flow-control switches behave the same way.
    switch (s.f_Parity) {
    case 0: lPort.setParity(ISerialPort::Parity::None); break;
    case 1: lPort.setParity(ISerialPort::Parity::Odd); break;
    case 2: lPort.setParity(ISerialPort::Parity::Even); break;
    case 3: lPort.setParity(ISerialPort::Parity::Mark); break;
    case 4: lPort.setParity(ISerialPort::Parity::Space); break;
    default: break;
    }
    switch (s.f_StopBits) {
    case 1: lPort.setStopBits(ISerialPort::StopBits::One); break;
    case 2: lPort.setStopBits(ISerialPort::StopBits::Two); break;
    case 3: lPort.setStopBits(ISerialPort::StopBits::OneAndHalf); break;
    default: break;
    }
    if (s.f_ByteSize >= 5 && s.f_ByteSize <= 8)
        lPort.setDataBits(s.f_ByteSize);
    // RS-485 is always written: any value other than 1 switches it off.
    lPort.setRS485(s.f_RSMode == 1);
    switch (s.f_Stream) {
    case 0: lPort.setFlowControl(ISerialPort::FlowControl::None); break;
    case 1: lPort.setFlowControl(ISerialPort::FlowControl::XonXoff); break;
    case 2: lPort.setFlowControl(ISerialPort::FlowControl::Hardware); break;
    default: break;
    }
    // Written only after every setter succeeded; a setter that throws skips the log line.
    WriteLog(QStringLiteral("DevConf:BoutRate=%1,Parity=%2,=StopBits=%3,=ByteSize=%4,RSMode=%5,Stream=%6")
                 .arg(s.f_BoutRate)
                 .arg(s.f_Parity)
                 .arg(s.f_StopBits)
                 .arg(s.f_ByteSize)
                 .arg(s.f_RSMode)
                 .arg(s.f_Stream));
}

QByteArray TKelPrinterDriver::transportFailure(const std::exception &lError)
{
    // A vkp::Exception contributes its own message; any other exception contributes what() read as
    // UTF-8.
    const auto *ke = dynamic_cast<const Exception *>(&lError);
    const QString msg = QStringLiteral("###ERROR:") + (ke ? ke->message() : QString::fromUtf8(lError.what()));
    fLastErrorCode = 998;
    fLastErrorStr = msg;
    // The caller can hand these bytes on in place of the device's answer, so a broken exchange
    // reads like an error reply.
    return toCp1250(msg);
}

// Polls the flag every 100 ms up to lWaits times. For example, lWaits 30 waits at most about 3 s,
// and 0 does not wait. It then sets the flag even if the other exchange still holds it, and the
// destructor clears it.
TKelPrinterDriver::TExchangeTurn::TExchangeTurn(bool &lBusy, int lWaits) : fBusy(lBusy)
{
    for (int i = 0; i < lWaits && fBusy; ++i)
        QThread::msleep(100);
    fBusy = true;
}

// LAN requests fail with the protocol text, not with the "900#" unsupported code the stubs below
// use.
bool TKelPrinterDriver::ConnectLAN(const QString &, int, bool) { throw Exception(kUnsupportedProtocolText); }
// The code is shown only as its number, e.g. 998 becomes "998".
QString TKelPrinterDriver::DecodeErrorCode(int lCode) { return QString::number(lCode); }

bool TKelPrinterDriver::TransactionStart(const QString &) { Unsupported(); }
bool TKelPrinterDriver::TransactionStartInvoice(const QString &, const QString &, const QString &,
                                                const QString &, const QString &, const QString &,
                                                const QString &) { Unsupported(); }
bool TKelPrinterDriver::TransactionCancel() { Unsupported(); }
bool TKelPrinterDriver::TransactionLine(const QString &, double, double, double, const QString &, int,
                                        const QString &, const QString &, int, const QString &, int,
                                        Currency) { Unsupported(); }
bool TKelPrinterDriver::InvoiceComments(const QString &) { Unsupported(); }
bool TKelPrinterDriver::TransactionEnd(double, double, double, double, const QString &, bool,
                                       const QString &, const QString &, int, Currency) { Unsupported(); }
bool TKelPrinterDriver::LineAfterTransaction(int, const QString &) { Unsupported(); }
bool TKelPrinterDriver::EndLinesAfterTransaction() { Unsupported(); }
bool TKelPrinterDriver::InTransaction() { Unsupported(); }
bool TKelPrinterDriver::CheckTransactionItem(const QString &, const QString &, bool &) { Unsupported(); }
bool TKelPrinterDriver::CashIn(Currency) { Unsupported(); }
bool TKelPrinterDriver::CashOut(Currency) { Unsupported(); }
bool TKelPrinterDriver::CashBack(Currency) { Unsupported(); }
bool TKelPrinterDriver::Cash(Currency &) { Unsupported(); }
bool TKelPrinterDriver::ReportCash() { Unsupported(); }
bool TKelPrinterDriver::ReportComm() { Unsupported(); }
bool TKelPrinterDriver::ReportDay() { Unsupported(); }
bool TKelPrinterDriver::ReportDay(double) { Unsupported(); }
bool TKelPrinterDriver::ReportMonthly(double) { Unsupported(); }
bool TKelPrinterDriver::ReportDayNoFiscal() { Unsupported(); }
bool TKelPrinterDriver::ReportByDate(int, double, double) { Unsupported(); }
bool TKelPrinterDriver::InFiscalization() { Unsupported(); }
bool TKelPrinterDriver::FormStart(int, int) { Unsupported(); }
bool TKelPrinterDriver::FormLine(const QString &, int, int) { Unsupported(); }
bool TKelPrinterDriver::FormEnd(int) { Unsupported(); }
bool TKelPrinterDriver::ReceiptCopy(bool) { Unsupported(); }
bool TKelPrinterDriver::Feed(int) { Unsupported(); }
bool TKelPrinterDriver::OpenDrawer() { Unsupported(); }
bool TKelPrinterDriver::PaperFeed() { Unsupported(); }
bool TKelPrinterDriver::Beep() { Unsupported(); }
double TKelPrinterDriver::GetDateTime() { Unsupported(); }
bool TKelPrinterDriver::SetDateTime(double) { Unsupported(); }
qint64 TKelPrinterDriver::LastDocNumber(bool) { Unsupported(); }
QString TKelPrinterDriver::LastDocIDN() { Unsupported(); }
bool TKelPrinterDriver::GetVAT(QStringList &) { Unsupported(); }
bool TKelPrinterDriver::SetVAT(const QStringList &) { Unsupported(); }
bool TKelPrinterDriver::GetStatus(int &) { Unsupported(); }
bool TKelPrinterDriver::GetHeader(QString &) { Unsupported(); }
bool TKelPrinterDriver::SetHeader(const QString &) { Unsupported(); }
bool TKelPrinterDriver::GetFooter(QString &) { Unsupported(); }
bool TKelPrinterDriver::SetFooter(const QString &) { Unsupported(); }
bool TKelPrinterDriver::ChangeProtocolTo(const QString &) { Unsupported(); }
bool TKelPrinterDriver::SetContext(const QString &) { Unsupported(); }
bool TKelPrinterDriver::GetPLUMaxLen(int &) { Unsupported(); }
bool TKelPrinterDriver::GetPLU(const QString &, QStringList &) { Unsupported(); }
bool TKelPrinterDriver::SetPLU(const QString &, QStringList &) { Unsupported(); }
bool TKelPrinterDriver::DelPLU(const QString &) { Unsupported(); }
bool TKelPrinterDriver::GetUSER(const QString &, QStringList &) { Unsupported(); }
bool TKelPrinterDriver::SetUSER(const QString &, QStringList &) { Unsupported(); }
bool TKelPrinterDriver::DelUSER(const QString &) { Unsupported(); }
bool TKelPrinterDriver::GetGROUP(const QString &, QStringList &) { Unsupported(); }
bool TKelPrinterDriver::SetGROUP(const QString &, QStringList &) { Unsupported(); }
bool TKelPrinterDriver::DelGROUP(const QString &) { Unsupported(); }

// Slots are compared on the lowercased text, so "PTUC" gives Slot 2. A trimmed text starting "zw"
// is Exempt. Otherwise the part before the first '.' or ',' is read as an integer: "23,00" gives
// Percent 23 and "8.5" gives Percent 8. Text that is not a number, such as "23%", gives Percent 0.
VatRateSpec ParseVatRate(const QString &lVAT)
{
    const QString v = lVAT.toLower();
    static const char *const slots[] = {"a", "b", "c", "d", "e", "f", "g"};
    for (int i = 0; i < 7; ++i) {
        if (v == QLatin1String(slots[i]) || v == QStringLiteral("ptu") + QLatin1String(slots[i]))
            return {VatRateSpec::Slot, i};
    }
    QString t = v.trimmed();
    if (t.startsWith(QLatin1String("zw")))
        return {VatRateSpec::Exempt, 0};
    int cut = t.indexOf(QRegularExpression(QStringLiteral("[.,]")));
    if (cut >= 0)
        t.truncate(cut);
    bool ok = false;
    int p = t.toInt(&ok, 10);
    return {VatRateSpec::Percent, ok ? p : 0};
}

// The text is trimmed first, and slot letters and "zw" match in any case. The percent pattern
// accepts only zero decimals, and the rate is capped at 100: "8,0" is accepted as "8,0", while
// "150" and "8.5" return false. On false, lRate is left untouched.
bool ReadVatText(const QString &lVAT, QString &lRate)
{
    const QString t = lVAT.trimmed();
    static const QRegularExpression slot(QStringLiteral("^(?:ptu)?[a-g]$"), QRegularExpression::CaseInsensitiveOption);
    // Whole percentages only: the drivers read the part before the decimal
    // mark, so "8.5" would print at 8 %.
    static const QRegularExpression percent(QStringLiteral("^(\\d{1,3})(?:[.,]0{1,4})?$"));
    if (slot.match(t).hasMatch() || t.startsWith(QLatin1String("zw"), Qt::CaseInsensitive)) {
        lRate = t;
        return true;
    }
    const QRegularExpressionMatch m = percent.match(t);
    if (!m.hasMatch() || m.captured(1).toInt() > 100)
        return false;
    lRate = t;
    return true;
}

QDateTime DaysToDateTime(double lDays)
{
    // floor keeps negative values on the right day: -0.25 gives day -1 (1899-12-29), and the
    // fraction 0.75 becomes 18:00.
    const qint64 days = static_cast<qint64>(std::floor(lDays));
    const qint64 ms = std::llround((lDays - static_cast<double>(days)) * 86400000.0);
    // 1.5 becomes 1899-12-31 12:00 in local time; the fraction is rounded to whole milliseconds.
    return QDateTime(QDate(1899, 12, 30).addDays(days), QTime(0, 0)).addMSecs(ms);
}

double DateTimeToDays(const QDateTime &lTime)
{
    const qint64 days = QDate(1899, 12, 30).daysTo(lTime.date());
    // The inverse of DaysToDateTime: 1899-12-31 12:00 gives 1 + 43200000/86400000 = 1.5.
    return static_cast<double>(days) + lTime.time().msecsSinceStartOfDay() / 86400000.0;
}

QString UnsupportedVatRateText(const QString &lVAT)
{
    // The rate is lowercased in the message, e.g. "PTUH" appears as "ptuh".
    return QStringLiteral("Drukarka nie obsługuje tej stawki VAT: ") + lVAT.toLower();
}

} // namespace vkp
