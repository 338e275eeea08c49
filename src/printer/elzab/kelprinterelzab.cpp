/*
 * Drives an Elzab fiscal device through the maker's dynamic library. Connect loads the library,
 * resolves each listed function into an Api table, opens the numbered port, and reads the device
 * name and the seven VAT rates that RateNumber later matches item rates against. Most device calls
 * go through api(), which throws while the table is unloaded, and through check(), which records
 * the result code and turns a nonzero code into an Exception with the library's message. A
 * document is opened by TransactionStart or TransactionStartInvoice, filled by TransactionLine,
 * then paid and optionally closed by TransactionEnd. Scale converts amounts to the library's
 * integer units.
 */
#include "printer/elzab/kelprinterelzab.h"

#include "foundation/utils/keldates.h"
#include "foundation/utils/kelfmutils.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QThread>

#include <cmath>
#include <limits>

namespace vkp {

namespace {

// A library text buffer, zero-filled, with a zero after its last byte for safety.
struct TextBuffer {
    char data[VKP_MAKERLIB_TEXT_SIZE + 1] = {};
    QString text() const { return MakerText(data, VKP_MAKERLIB_TEXT_SIZE); }
};

// Whole-percent part of a rate text times 100 ("23,5" -> 2300); 0 when not a number.
int rateHundredths(const QString &lText)
{
    QString t = lText.trimmed();
    // Only the part before the first dot or comma counts, so "8.0" gives 800 and "7,99" gives 700;
    // the fraction is dropped, not rounded.
    const int cut = t.indexOf(QRegularExpression(QStringLiteral("[.,]")));
    if (cut >= 0)
        t.truncate(cut);
    bool ok = false;
    const int p = t.toInt(&ok, 10);
    return ok ? p * 100 : 0;
}

// The exempt rate as the library reports it: 100 % in hundredths.
constexpr int kExemptRate = 10000;

} // namespace

TKelPrinterElzab::TKelPrinterElzab(const QString &lLibraryPath)
    : fLibraryPath(lLibraryPath), fVersion(QStringLiteral("0"))
{
    // These placeholders stay until readVAT replaces them. Before that, only a 0 % rate or a slot
    // number resolves in RateNumber, because "0" matches 0 hundredths.
    for (int i = 0; i < 7; ++i)
        fStawkiVAT << QStringLiteral("0");
}

TKelPrinterElzab::~TKelPrinterElzab()
{
    // Any exception is swallowed so that destruction never throws.
    try {
        Disconnect();
    } catch (...) {
    }
}

void TKelPrinterElzab::loadLibrary()
{
    // An empty path means the library configured for the Elzab maker.
    const QString path = fLibraryPath.isEmpty() ? MakerLibraryPath(QStringLiteral("Elzab")) : fLibraryPath;
    try {
        fLibrary.Load(path);
        Api api;
// The table is filled in a local first and assigned only after every name resolves. If an
// exception is raised part way, the handler clears fApi, so it is never left half set.
#define VKP_RESOLVE(ret, name, params) api.name = reinterpret_cast<decltype(api.name)>(fLibrary.Resolve(#name));
        VKP_ELZABDR_FUNCTIONS(VKP_RESOLVE)
#undef VKP_RESOLVE
        fApi = api;
    } catch (const Exception &e) {
        // Clearing the table makes api() refuse later calls, and it reports this load error
        // through fLastErrorStr.
        fApi = Api();
        fLastErrorStr = e.message();
        WriteLog(e.message());
        throw;
    }
}

const TKelPrinterElzab::Api &TKelPrinterElzab::api() const
{
    // ReceiptBegin serves as the marker that the table was loaded.
    if (!fApi.ReceiptBegin)
        throw Exception(fLastErrorStr.isEmpty()
                            ? QStringLiteral("Biblioteka drukarki Elzab nie jest załadowana (brak połączenia).")
                            : fLastErrorStr);
    return fApi;
}

void TKelPrinterElzab::check(qint32 lResult)
{
    // The code is stored even on success, so fLastErrorCode always reflects the latest checked
    // call.
    fLastErrorCode = lResult;
    if (lResult != 0)
        throw Exception(DecodeErrorCode(lResult));
}

QString TKelPrinterElzab::DecodeErrorCode(int lCode)
{
    QString message;
    // Without the library only the numeric part remains; for example, code 5 gives " Kod:5".
    if (fApi.pErrMessage) {
        TextBuffer buf;
        fApi.pErrMessage(lCode, buf.data);
        message = buf.text();
    }
    return message + QStringLiteral(" Kod:") + QString::number(lCode);
}

// --- connection ----------------------------------------------------------------------

bool TKelPrinterElzab::Connect(const QString &lCOM, bool autoDisconnect)
{
    // A connected driver is reused unless the caller asks for a fresh connection.
    if (fConnected && !autoDisconnect)
        return true;
    try {
        // Any earlier session is closed first, and its failure must not stop the new attempt.
        Disconnect();
    } catch (...) {
    }
    fVersion = QStringLiteral("0");
    fLastErrorCode = 0;
    fLastErrorStr.clear();
    fInTransaction = false;
    fCOM = lCOM;

    // Load errors propagate as exceptions, unlike the port errors below, which return false.
    loadLibrary();

    TextBuffer version;
    fApi.pDllVersion(version.data);
    fVersion = version.text();
    WriteLog(QStringLiteral("DLL Version:") + fVersion);
    fApi.ClearDebugMode();

    // "COM3" -> 3: the library opens ports by number.
    bool ok = false;
    // mid(3) drops the first three characters without checking them, so "COM12" gives 12. A name
    // with nothing numeric after those three characters is refused.
    const int port = lCOM.mid(3).trimmed().toInt(&ok, 10);
    if (!ok)
        throw Exception(QStringLiteral("Nieprawidłowy port drukarki Elzab: \"%1\" (oczekiwano COM i numeru portu).")
                            .arg(lCOM));
    // The port opens at 9600 baud with a timeout of 5. A failing first attempt gets one retry
    // after a 200 ms pause and a debug-mode reset.
    qint32 r = fApi.CommunicationInit(port, 9600, 5);
    if (r != 0) {
        QThread::msleep(200);
        fApi.ClearDebugMode();
        r = fApi.CommunicationInit(port, 9600, 5);
    }
    fLastErrorCode = r;
    if (r != 0) {
        WriteLog(QStringLiteral("CommunicationInit:") + DecodeErrorCode(r));
        return false;
    }

    WriteLog(QStringLiteral("Connect:") + lCOM);
    TextBuffer name;
    r = fApi.pDeviceName(name.data);
    fLastErrorCode = r;
    if (r != 0) {
        WriteLog(QStringLiteral("pDeviceName:") + DecodeErrorCode(r));
        return false;
    }
    // fVersion now holds the device name, which CheckOptions compares to decide whether invoices
    // are offered.
    fVersion = name.text();
    WriteLog(QStringLiteral("  Name:") + fVersion);

    WriteLog(QStringLiteral("  Date:") + DateTimeToStr(GetDateTime()));

    // The rate table is loaded before fConnected is set, so a failure here leaves the driver
    // marked unconnected.
    readVAT();
    fConnected = true;
    return true;
}

void TKelPrinterElzab::Disconnect()
{
    // The flags are cleared before the library call, so disconnecting works even when the library
    // was never loaded.
    fConnected = false;
    fInTransaction = false;
    if (fApi.CommunicationEnd)
        fLastErrorCode = fApi.CommunicationEnd();
}

bool TKelPrinterElzab::CheckOptions(const QString &lOpt)
{
    static const QStringList kOptions = {
        QStringLiteral("receipt"),      QStringLiteral("printerdevice"), QStringLiteral("intransaction"),
        QStringLiteral("connected"),    QStringLiteral("item"),          QStringLiteral("roolback"),
        QStringLiteral("commit"),       QStringLiteral("drawer"),        QStringLiteral("reportday"),
        QStringLiteral("reportmonth"),  QStringLiteral("linesafter"),    QStringLiteral("getlastdocid"),
        QStringLiteral("getdatetime"),  QStringLiteral("programming"),   QStringLiteral("multiplepayments")};
    const QString o = lOpt.toLower();
    // Invoices are offered only when the device name reads "mera efv" in any case. All other
    // options come from the fixed list, compared in lower case.
    if (o == QLatin1String("invoice"))
        return fVersion.toLower() == QLatin1String("mera efv");
    return kOptions.contains(o);
}

// --- encodings -----------------------------------------------------------------------------

qint32 TKelPrinterElzab::Scale(double x, int lFactor)
{
    // The scaled value passes through CorrectD2D at two decimals and is then truncated toward
    // zero. A price of 12.345 (1234.5 hundredths) becomes 1234, and a quantity of 2.5 becomes
    // 25000 ten-thousandths.
    const double v = x * lFactor;
    // One unit of headroom for the rounding step.
    constexpr double kMax = static_cast<double>(std::numeric_limits<qint32>::max()) - 1.0;
    // NaN, infinity and anything beyond about ±2147483646 are refused. The message prints the
    // unscaled value with 2 decimals for amounts and 4 for quantities.
    if (!std::isfinite(v) || std::fabs(v) > kMax)
        throw Exception(QStringLiteral("Wartość %1 przekracza zakres biblioteki drukarki.")
                            .arg(CorrectD2S(x, lFactor == 100 ? 2 : 4)));
    return static_cast<qint32>(std::trunc(CorrectD2D(v, 2)));
}

int TKelPrinterElzab::RateNumber(const QString &lVAT) const
{
    // A slot designation maps straight to its 1-based number. Otherwise the percentage is looked
    // up among the device's rates: "23" becomes 2300 and matches the first slot holding 2300.
    // Negative (inactive) slots are skipped, and if two slots hold the same rate the first one
    // wins.
    const VatRateSpec spec = ParseVatRate(lVAT);
    if (spec.kind == VatRateSpec::Slot)
        return spec.value + 1;
    const int r = spec.kind == VatRateSpec::Exempt ? kExemptRate : spec.value * 100;
    for (int i = 0; i < fStawkiVAT.size() && i < 7; ++i) {
        bool ok = false;
        const int v = fStawkiVAT.at(i).toInt(&ok);
        if (ok && v >= 0 && v == r)
            return i + 1;
    }
    throw Exception(UnsupportedVatRateText(lVAT));
}

double TKelPrinterElzab::ParseClock(const QString &lText)
{
    // The clock text gets a "20" century prefix, ';' becomes a space and '.' becomes '-', giving
    // the form TryStrToDateTime parses.
    QString t = QStringLiteral("20") + lText.trimmed();
    t.replace(QLatin1Char(';'), QLatin1Char(' '));
    t.replace(QLatin1Char('.'), QLatin1Char('-'));
    TDateTime d = 0;
    if (!TryStrToDateTime(t, d))
        throw Exception(QStringLiteral("Nieprawidłowa data i godzina z drukarki: \"%1\".").arg(lText));
    return d;
}

// --- receipts and invoices ---------------------------------------------------------------------

bool TKelPrinterElzab::TransactionStart(const QString &)
{
    // Leftover payments and lines are erased first. Their results are not checked; only
    // ReceiptBegin's result is.
    api().ErasePayments();
    api().EraseLines();
    check(api().ReceiptBegin());
    fInTransaction = true;
    return true;
}

bool TKelPrinterElzab::TransactionStartInvoice(const QString &lNumerFaktury, const QString &lNIP,
                                               const QString &lNabywca, const QString &, const QString &,
                                               const QString &, const QString &)
{
    // Line feeds are dropped and the buyer text is split on carriage returns, skipping empty
    // lines. For example, "Firma\r\nul. X" gives two lines. Padding to ten guarantees the six
    // lines read below exist; any lines past the sixth are not sent.
    QString buyer = lNabywca;
    buyer.remove(QLatin1Char('\n'));
    QStringList lines;
    for (const QString &l : buyer.split(QLatin1Char('\r')))
        if (!l.isEmpty())
            lines << l;
    while (lines.size() < 10)
        lines << QString();
    QByteArray b[6];
    for (int i = 0; i < 6; ++i)
        b[i] = MakerBytes(lines.at(i));
    // These byte arrays must live until the call returns, because the library receives pointers
    // into them.
    const QByteArray number = MakerBytes(lNumerFaktury);
    const QByteArray nip = MakerBytes(lNIP);
    check(api().pInvoiceBegin(number.constData(), b[0].constData(), b[1].constData(), b[2].constData(),
                             b[3].constData(), b[4].constData(), b[5].constData(), nip.constData()));
    fInTransaction = true;
    return true;
}

bool TKelPrinterElzab::TransactionCancel()
{
    // Without a loaded library there is nothing to cancel, yet the flag is still cleared. No
    // results are checked, so cancelling never throws.
    if (fApi.ReceiptCancel) {
        fApi.ReceiptCancel();
        fApi.ErasePayments();
        fApi.EraseLines();
    }
    fInTransaction = false;
    return true;
}

bool TKelPrinterElzab::TransactionLine(const QString &lNazwa, double lIlosc, double lCena, double,
                                       const QString &lVAT, int, const QString &, const QString &,
                                       int, const QString &, int, Currency)
{
    // The rate is resolved first, so an unknown rate throws before anything is sent.
    const int rate = RateNumber(lVAT);
    // Two items at 2.50 become a quantity of 20000 (four decimals, as declared in the call) and a
    // price of 250.
    const qint32 quantity = Scale(lIlosc, 10000);
    const qint32 price = Scale(lCena, 100);
    const QByteArray name = MakerBytes(lNazwa);
    // Every item is sold in the device's own unit text.
    const QByteArray unit = MakerBytes(QStringLiteral("szt."));
    qint32 result = 0;
    check(api().pReceiptItem(1, name.constData(), rate, 0, quantity, 4, unit.constData(), price, &result));
    return true;
}

bool TKelPrinterElzab::TransactionEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO,
                                      const QString &lWplataON, bool lZakonczTransakcje, const QString &,
                                      const QString &, int, Currency)
{
    double cash = lWplataG, card = lWplataK, other = lWplataO;
    // With no payment given, the whole total is taken as cash. When cash is given but all payments
    // fall short, cash is raised to cover the total: total 12.30 with cash 10 and nothing else
    // makes cash 12.30. With no cash, no raise happens.
    if (cash <= 0 && card <= 0 && other <= 0) {
        cash = lTotal;
        card = 0;
        other = 0;
    }
    if (cash > 0 && lTotal > cash + card + other)
        cash = lTotal - card - other;
    const qint32 sTotal = Scale(lTotal, 100);
    const qint32 sCash = Scale(cash, 100);
    const qint32 sCard = Scale(card, 100);
    const qint32 sOther = Scale(other, 100);
    // Change is computed in 64 bits from the scaled amounts. A total of 12.30 paid with 20.00 cash
    // gives 2000 − 1230 = 770.
    const qint64 change = qint64(sCash) + sCard + sOther - sTotal;
    if (change > std::numeric_limits<qint32>::max() || change < std::numeric_limits<qint32>::min())
        throw Exception(QStringLiteral("Wartość %1 przekracza zakres biblioteki drukarki.")
                            .arg(CorrectD2S(change / 100.0, 2)));
    // The flag drops before payments are sent, so a failing payment leaves it cleared.
    fInTransaction = false;

    struct Payment {
        qint32 amount;
        QString name;
    };
    QList<Payment> payments;
    // Only nonzero payments are sent, numbered from 1, and each one carries the same change. An
    // other-payment without a name, or named "@", is left out.
    if (sCash != 0)
        payments.append({sCash, QStringLiteral("Gotowka")});
    if (sCard != 0)
        payments.append({sCard, QStringLiteral("Karta VISA")});
    if (sOther != 0 && !lWplataON.isEmpty() && lWplataON != QLatin1String("@"))
        payments.append({sOther, lWplataON});
    int number = 0;
    for (const Payment &p : payments) {
        const QByteArray name = MakerBytes(p.name);
        check(api().pSendPayment(++number, name.constData(), p.amount, static_cast<qint32>(change)));
    }
    // Without lZakonczTransakcje the document stays open for LineAfterTransaction;
    // EndLinesAfterTransaction then closes it.
    if (lZakonczTransakcje)
        check(api().ReceiptEnd(0));
    return true;
}

bool TKelPrinterElzab::LineAfterTransaction(int lID, const QString &lS)
{
    const QByteArray text = MakerBytes(lS);
    qint32 result = 0;
    // Line id 25 is sent as 12; all other ids pass unchanged.
    check(api().pFillLines(lID == 25 ? 12 : lID, text.constData(), &result));
    return true;
}

bool TKelPrinterElzab::EndLinesAfterTransaction()
{
    check(api().ReceiptEnd(0));
    return true;
}

// --- reports and device ----------------------------------------------------------------------------

bool TKelPrinterElzab::ReportDay()
{
    check(api().DailyReport(1));
    return true;
}

bool TKelPrinterElzab::ReportDay(double) { return ReportDay(); }

bool TKelPrinterElzab::ReportMonthly(double D)
{
    // Only the year and month of D reach the device.
    const QDate d = DateTimeToQDateTime(D).date();
    check(api().MonthlyReport(1, d.year(), d.month()));
    return true;
}

bool TKelPrinterElzab::ReportByDate(int, double D1, double D2)
{
    const QDate a = DateTimeToQDateTime(D1).date();
    const QDate b = DateTimeToQDateTime(D2).date();
    // Only the calendar dates of D1 and D2 are sent; their times and the int argument are ignored.
    check(api().PeriodReport(0, a.year(), a.month(), a.day(), b.year(), b.month(), b.day()));
    return true;
}

bool TKelPrinterElzab::Feed(int lLinie)
{
    check(api().WriteLineFeed(lLinie));
    return true;
}

bool TKelPrinterElzab::OpenDrawer()
{
    check(api().OpenDrawer(1));
    return true;
}

double TKelPrinterElzab::GetDateTime()
{
    TextBuffer buf;
    check(api().pReadClock(buf.data));
    return ParseClock(buf.text());
}

bool TKelPrinterElzab::SetDateTime(double D)
{
    const QTime t = DateTimeToQDateTime(D).time();
    // The device takes only the hour and minute; the date and seconds of D are not set.
    check(api().ChangeTime(t.hour(), t.minute()));
    return true;
}

qint64 TKelPrinterElzab::LastDocNumber(bool)
{
    quint32 n = 0;
    check(api().ReceiptNumber(&n));
    return n;
}

QString TKelPrinterElzab::LastDocIDN()
{
    const qint64 n = LastDocNumber(false);
    // This makes two device calls; document 57 gives "57/" followed by the device's own date.
    return QString::number(n) + QLatin1Char('/') + DateToStr(GetDateTime());
}

void TKelPrinterElzab::readVAT()
{
    qint32 result = 0;
    qint32 r[7] = {};
    // The first out-argument is not read. The seven rates replace the list as integer texts in
    // hundredths, negative for inactive slots.
    check(api().ReadVAT(&result, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6]));
    fStawkiVAT.clear();
    for (qint32 v : r)
        fStawkiVAT << QString::number(v);
}

bool TKelPrinterElzab::GetVAT(QStringList &L)
{
    readVAT();
    for (const QString &s : fStawkiVAT)
        L << QString::asprintf("%.2f", s.toInt() / 100.0);
    return true;
}

bool TKelPrinterElzab::SetVAT(const QStringList &L)
{
    qint32 v[7];
    // Missing entries and exempt markers become 10000, and other entries keep their whole percent.
    // So ["23","8","5"] sends 2300, 800 and 500, followed by four exempt slots.
    for (int i = 0; i < 7; ++i) {
        if (i >= L.size())
            v[i] = kExemptRate;
        else if (ParseVatRate(L.at(i)).kind == VatRateSpec::Exempt)
            v[i] = kExemptRate;
        else
            v[i] = rateHundredths(L.at(i));
    }
    qint32 result = 0;
    check(api().SetVAT(&result, v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
    return true;
}

} // namespace vkp
