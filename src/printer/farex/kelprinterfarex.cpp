/*
 * Drives a Farex fiscal printer through the maker library's function table, which is resolved when
 * Connect runs. Every device operation goes through command(), which needs a loaded library and an
 * open port, refills a fresh answer buffer, records the command name and raises the library's
 * P0/P1 message when P0 is negative. Most operations first call SoftwareStatus, which parses the
 * fixed-position answer into cached fields (clock, last receipt number, open-receipt flag) that
 * the caller then checks. A receipt runs TransactionStart, then TransactionLine once per item
 * (adding to the running total fSuma), then TransactionEnd. A failure inside a line or the end
 * cancels the receipt before the error is raised again.
 */
#include "printer/farex/kelprinterfarex.h"

#include "foundation/utils/codepage.h"
#include "foundation/utils/keldates.h"

#include <QDate>
#include <QThread>

#include <algorithm>

namespace vkp {

namespace {

// Messages of P0 -6 (fiscal memory and chips), by P1 1..7.
const char *const kMemoryMessages[] = {
    "cannot be reached to the fiscal memory",
    "fiscal memory serial no. is damaged",
    "cannot be written to the fiscal memory",
    "SRAM cannot be deleted(chip problem)",
    "SRAM data loss(battery voltage loss)",
    "SRAM writing and reading error(chip problem)",
    "microprocessor ROM checksum error (software is damaged)",
};

// Messages of P0 -4 (refused commands), by P1 1..89.
const char *const kCommandMessages[] = {
    "operation code is wrong",
    "message length is not as expected",
    "there are some wrong characters in the message",
    "message checksum is wrong",
    "operation sequence is wrong",
    "there is not any logo programmed",
    "fiscal memory is full, sale and Z report printing is prohibited",
    "printer buffer is full",
    "this operation cannot be performed unless print buffer is blank",
    "in logo programming message, line no. is not between 1-5",
    "in tax rate programming message, tax type is not between 1-12",
    "in time programming message, there are some non-numeric characters",
    "in time programming message, hour is not between 0-23",
    "in time programming message, minute is not between 0-59",
    "in time programming message, second is not between 0-59",
    "in sale amount data(qq.qqq), there some non-numeric characters",
    "in sale amount data(qq.qqq), dot is not in expected place",
    "in sale price data, there are some non-numeric characters",
    "sale tax type is not between 1-12",
    "tax rate which is expected to sale is not programmed",
    "daily endorsement is above 12 digits",
    "drawer total is above 12 digits",
    "total which is asked to be returned is above sale",
    "in discount rate, there are some non-numeric characters",
    "discount parameter is not between 0-1",
    "payment parameter is not between 0-1",
    "in payment total, there are some non-numeric characters",
    "there is no money in the drawer, payment is not permitted anymore",
    "in total entered to drawer, there are some non-numeric characters",
    "in total paid out from drawer, there are some non-numeric characters",
    "total which is expected to be paid out from drawer is more than total in drawer",
    "there are some non-numeric characters in fiscal memory report data",
    "nnnn > mmmm in fiscal memory report data",
    "nnnn is not found for fiscal memory report",
    "mmmm is not found for fiscal memory report",
    "there are some non-numeric characters in fiscal/monthly report data",
    "fiscal/monthly report date 1 cannot be found",
    "fiscal/monthly report date 2 cannot be found",
    "monthly report dates are not within the same month or d1 > d2",
    "this operation can be done only after RAM reset pin is short circuit",
    "in date programming message, there are some non-numeric characters",
    "in date programming message, month is greater than 12",
    "in date programming message, day is greater than 31",
    "fiscal memory dump address is not legal",
    "invoice parameter isn't between 0-1",
    "invoice receipt no. or total or total VAT data error",
    "over 3 save(postponed) records",
    "48",
    "49",
    "over 100 different PLU sale records in one receipt",
    "fiscal code & number are illegal",
    "fiscal code & number are not blank in fiscal memory",
    "ECR is already in fiscal mode",
    "ECR is already in user mode",
    "cannot be written to the fiscal memory",
    "Fiscal error(RESET PIN was shorted)",
    "57",
    "58",
    "59",
    "factory/user FLAG VALUE(0xFF/0x5A) ERROR",
    "Non-Fiscal/Fiscal Flag Value(0xFF/0x5A) Error",
    "check Eprom ID code ('PECR') error",
    "Device check error",
    "set clerk error",
    "cashier login error",
    "cashier NO. error",
    "service Password error",
    "ram checksum error",
    "tax id & format are illegal",
    "set tax rate count exceeded",
    "in tax rate message, ther are some non-numeric characters",
    "force to print Z report in 24 hours",
    "in time programming message,time changed exceed + / - 1 hour",
    "in date programming message,date changed earlier than last date in the fiscal memory",
    "Ecr in super mode, operation error",
    "in package price data, there are some non-numeric characters",
    "over 100 different PLU with package",
    "enter package price different with price in package record",
    "Recovery operation count exceeded",
    "Recovery(count + datetime) cannot be written to the fiscal memory",
    "sram dump address is not legal",
    "This operation only can be in service mode",
    "83",
    "tax id & format are not blank in fiscal memory",
    "85",
    "the change of tax rate doesnot fit the vate law",
    "the count of change tax rate over 5",
    "nand flash error",
    "plu in nand flash full",
};
// Ties the table sizes to the ranges LibraryMessage checks before indexing with P1 - 1, so adding
// or removing a message without changing those ranges fails the build.
static_assert(std::size(kCommandMessages) == 89);
static_assert(std::size(kMemoryMessages) == 7);

// Size of the answer buffer command() allocates; it is also the in-length handed to the library,
// which writes back the real answer length.
constexpr int kAnswerSize = 1024;

// Digits with their leading zeros removed, as a number (0 when none).
qint64 numberOf(const QString &lText)
{
    // Leading zeros parse away, so "000123" gives 123; blanks or any non-digit text make the
    // conversion fail and give 0.
    bool ok = false;
    const qint64 v = lText.trimmed().toLongLong(&ok, 10);
    return ok ? v : 0;
}

// True only when all count bytes from 0-based index from are 0xFF; an answer too short to hold
// them gives false.
bool allFF(const QByteArray &a, int from, int count)
{
    if (a.size() < from + count)
        return false;
    for (int i = from; i < from + count; ++i)
        if (static_cast<unsigned char>(a.at(i)) != 0xFF)
            return false;
    return true;
}

// 1-based position and length, as the answers are laid out.
QString field(const QByteArray &a, int lPos, int lLen) { return QString::fromLatin1(a.mid(lPos - 1, lLen)); }

} // namespace

// Nothing is loaded here; an empty path makes loadLibrary use the path configured for "Farex".
TKelPrinterFarex::TKelPrinterFarex(const QString &lLibraryPath) : fLibraryPath(lLibraryPath) {}

TKelPrinterFarex::~TKelPrinterFarex()
{
    // Any exception from Disconnect is swallowed so destruction never throws.
    try {
        Disconnect();
    } catch (...) {
    }
}

// --- texts ------------------------------------------------------------------------------

QString TKelPrinterFarex::LibraryMessage(int lP0, int lP1)
{
    // P0 picks the group and P1 the message within it. For example, P0 -4 with P1 5 gives
    // "operation sequence is wrong". Any other pair gives an empty text.
    if (lP0 == -1 || lP0 == -2)
        return QStringLiteral("Comm Port not Opened ");
    if (lP0 == -3)
        return QStringLiteral("Time Out");
    if (lP0 == -5 && lP1 == 1)
        return QStringLiteral("Printer error, printer is busy.");
    if (lP0 == -6 && lP1 >= 1 && lP1 <= 7)
        return QLatin1String(kMemoryMessages[lP1 - 1]);
    if (lP0 == -4 && lP1 >= 1 && lP1 <= 89)
        return QLatin1String(kCommandMessages[lP1 - 1]);
    return QString();
}

// Texts for the driver's own codes passed to raise(); 200 marks a status or rate answer that is
// too short or does not start with "O0". Other codes give an empty text.
QString TKelPrinterFarex::ErrorText(int lCode)
{
    switch (lCode) {
    case 101: return QStringLiteral("Paragon niezamknięty");
    case 104: return QStringLiteral("Nieznana stawka VAT");
    case 105: return QStringLiteral("Paragon jest już otwarty");
    case 106: return QStringLiteral("Nazwa towaru nie może być pusta");
    case 107:
        return QStringLiteral("Drukarka obsługuje tylko jedną z płatności: Gotówka/Karta. "
                              "Nie można użyć obu płatności jednocześnie.");
    case 108: return QStringLiteral("Wpłata nie może być mniejsza niż wartość paragonu");
    case 200: return QStringLiteral("Błąd drukarki: Drukarka zwróciła nieprawidłowe dane. Spróbuj ponownie");
    default: return QString();
    }
}

// Each letter is replaced by the one at the same index in the second string, so both strings must
// keep the same length and order. For example, "Żółć" becomes "Zolc".
QString TKelPrinterFarex::PlainLetters(const QString &lText)
{
    static const QString from = QStringLiteral("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ");
    static const QString to = QStringLiteral("acelnoszzACELNOSZZ");
    QString out = lText;
    for (QChar &c : out) {
        const int i = from.indexOf(c);
        if (i >= 0)
            c = to.at(i);
    }
    return out;
}

QString TKelPrinterFarex::RateText(const QString &lVAT)
{
    // Whole percent (the part before "." or ","), 0 when not a number.
    const VatRateSpec spec = ParseVatRate(lVAT);
    // For example, "23" gives 2300, shown as "2300", and "5" gives "0500"; anything that is not a
    // percentage gives "0000". This is the form TransactionLine looks for among the device's
    // rates.
    const int percent = spec.kind == VatRateSpec::Percent ? spec.value : 0;
    return QString::number(percent * 100).rightJustified(4, QLatin1Char('0'));
}

// --- library calls ------------------------------------------------------------------------

void TKelPrinterFarex::loadLibrary()
{
    // Functions resolve into a local table that is stored only when every one succeeds. On failure
    // the table is cleared, so api() keeps refusing; the message is recorded and logged before the
    // exception is passed on.
    const QString path = fLibraryPath.isEmpty() ? MakerLibraryPath(QStringLiteral("Farex")) : fLibraryPath;
    try {
        fLibrary.Load(path);
        Api api;
// One assignment per entry of VKP_FPRNUSER_FUNCTIONS; #name is the symbol looked up, so each
// entry's name must match the library's export.
#define VKP_RESOLVE(ret, name, params) api.name = reinterpret_cast<decltype(api.name)>(fLibrary.Resolve(#name));
        VKP_FPRNUSER_FUNCTIONS(VKP_RESOLVE)
#undef VKP_RESOLVE
        fApi = api;
    } catch (const Exception &e) {
        fApi = Api();
        fLastErrorStr = e.message();
        WriteLog(e.message());
        throw;
    }
}

const TKelPrinterFarex::Api &TKelPrinterFarex::api() const
{
    // A null cmSoftwareStatus marks an unloaded table. Calls made before Connect, or after a
    // failed open, raise the same text as library codes P0 -1 and -2.
    if (!fApi.cmSoftwareStatus || !fConnected)
        throw Exception(QStringLiteral("Comm Port not Opened "));
    return fApi;
}

template <typename F>
void TKelPrinterFarex::command(const char *lName, F &&lCall)
{
    const Api &a = api();
    // A fresh zeroed buffer on every call keeps answer() from showing bytes of an earlier answer.
    // fLastCommand is set even when the call fails, and the status methods consult it.
    fBuffer = QByteArray(kAnswerSize, '\0');
    fBufLen = kAnswerSize;
    fResult = lCall(a, fBuffer.data(), &fBufLen);
    fLastCommand = QLatin1String(lName);
    WriteLog(QLatin1String(lName));
    if (fResult.P0 < 0)
        raiseDevice();
}

QByteArray TKelPrinterFarex::answer() const
{
    // The reported length is clamped into the buffer, so a negative length gives an empty answer
    // and 2000 gives 1024 bytes.
    return fBuffer.left(std::clamp<qint32>(fBufLen, 0, static_cast<qint32>(fBuffer.size())));
}

void TKelPrinterFarex::raise(int lCode)
{
    // The driver code becomes LastErrorCode; a code with no text in ErrorText throws an empty
    // message.
    fLastErrorCode = lCode;
    fLastErrorStr = ErrorText(lCode);
    throw Exception(fLastErrorStr);
}

void TKelPrinterFarex::raiseDevice()
{
    // Every library failure records LastErrorCode 1 and keeps P1 only in the text. For example, P0
    // -4 with P1 20 ends in "Kod - 20, Treść: tax rate which is expected to sale is not
    // programmed".
    fLastErrorCode = 1;
    fLastErrorStr = QStringLiteral("Błąd drukari fiskalnej: Kod - ") + QString::number(fResult.P1) +
                    QStringLiteral(", Treść: ") + LibraryMessage(fResult.P0, fResult.P1);
    throw Exception(fLastErrorStr);
}

void TKelPrinterFarex::cancelAndRaise(const Exception &e)
{
    // Code and text are saved first, because TransactionCancel runs SoftwareStatus and command,
    // whose failures overwrite both. Errors from the cancel are dropped, and the original error is
    // restored and thrown, so a 107 raised inside TransactionEnd still reports 107.
    const int code = fLastErrorCode;
    const QString text = e.message();
    try {
        TransactionCancel();
    } catch (...) {
    }
    fLastErrorCode = code;
    fLastErrorStr = text;
    throw Exception(text);
}

// --- status --------------------------------------------------------------------------------

bool TKelPrinterFarex::softwareStatusOnce()
{
    // When the previous command was a software status request, a hardware status request is sent
    // first, so two software status requests never go out back to back. The result reports whether
    // the answer holds at least 10 bytes.
    if (fLastCommand == QLatin1String("cmSoftwareStatus"))
        command("cmHardwareStatus", [](const Api &a, char *b, qint32 *l) { return a.cmHardwareStatus(b, l); });
    command("cmSoftwareStatus", [](const Api &a, char *b, qint32 *l) { return a.cmSoftwareStatus(b, l); });
    return answer().size() >= 10;
}

void TKelPrinterFarex::SoftwareStatus()
{
    // A short first answer gets one more try. After that, anything not longer than 47 bytes or not
    // starting with "O0" raises 200.
    if (!softwareStatusOnce())
        softwareStatusOnce();
    const QByteArray a = answer();
    if (a.size() <= 47 || !a.startsWith("O0"))
        raise(200);
    // field() positions are 1-based. The date comes from positions 7-10, 5-6 and 3-4, and the time
    // from 11-16 in two-digit pieces; the receipt number is 17-22 and the amount due 23-34.
    flastPrinterDateTime = EncodeDateTime(field(a, 7, 4).toInt(), field(a, 5, 2).toInt(), field(a, 3, 2).toInt(),
                                          field(a, 11, 2).toInt(), field(a, 13, 2).toInt(), field(a, 15, 2).toInt(), 0);
    flastPrinterParagonID = numberOf(field(a, 17, 6));
    flastPrinterNaleznosc = numberOf(field(a, 23, 12));
    // at() indexes are 0-based, so index 34 is position 35. Each flag is set only when its byte is
    // the character '1'.
    flastPrinterOpenParagon = a.at(34) == '1';
    flastPrinterPlatnoscRozpoczeta = a.at(35) == '1';
    flastPrinterTrybFabryczny = a.at(37) == '1';
    flastPrinterBufor = numberOf(field(a, 41, 3));
    flastPrinterName = QStringLiteral("Farex v") + field(a, 44, 4);
}

void TKelPrinterFarex::HardwareStatus()
{
    // Mirrors softwareStatusOnce: a software status request goes first when the last command was
    // hardware status. The length check of more than 61 bytes guarantees that indexes 60 and 61
    // exist.
    if (fLastCommand == QLatin1String("cmHardwareStatus"))
        command("cmSoftwareStatus", [](const Api &a, char *b, qint32 *l) { return a.cmSoftwareStatus(b, l); });
    command("cmHardwareStatus", [](const Api &a, char *b, qint32 *l) { return a.cmHardwareStatus(b, l); });
    const QByteArray a = answer();
    if (a.size() <= 61 || !a.startsWith("O0"))
        raise(200);
    const QString unknown = QStringLiteral("Nieznany");
    // mid() offsets are 0-based here, unlike field(); a field whose bytes are all 0xFF reads as
    // "Nieznany", and any other is decoded from Windows-1250.
    fLastPrinterUniqueCode = allFF(a, 2, 3) ? unknown : fromCp1250(a.mid(2, 3));
    fLastPrinterUniqueNumber = allFF(a, 5, 8) ? unknown : fromCp1250(a.mid(5, 8));
    fLastPrinterNIP = allFF(a, 13, 10) ? unknown : fromCp1250(a.mid(13, 8));
    // The two bytes are shown as uppercase hex pairs; for example, 0x0A and 0x1F give "0A1F".
    fLastPrinterIDFormat = QStringLiteral("%1%2")
                               .arg(static_cast<unsigned char>(a.at(23)), 2, 16, QLatin1Char('0'))
                               .arg(static_cast<unsigned char>(a.at(24)), 2, 16, QLatin1Char('0'))
                               .toUpper();
    // Fiscal mode is read when the byte at index 25 is '0'.
    flastPrinterTrybFiskalny = a.at(25) == '0';
    fLastPrinterParagonyWykonane = numberOf(field(a, 33, 4));
    fLastPrinterParagonyPozostale = numberOf(field(a, 37, 4));
    // Two characters joined with a dot; for example, '1' and '2' give "1.2V".
    fLastPrinterVoltage = QString(QLatin1Char(a.at(60))) + QLatin1Char('.') + QLatin1Char(a.at(61)) + QLatin1Char('V');
}

void TKelPrinterFarex::readRates()
{
    command("cmUploadTaxRate", [](const Api &a, char *b, qint32 *l) { return a.cmUploadTaxRate(b, l); });
    const QByteArray a = answer();
    if (a.size() <= 26 || !a.startsWith("O0"))
        raise(200);
    fStawkiVAT.clear();
    // Slot i is the four characters at position 3 + 4i: slot 0 at 3-6 and slot 6 at 27-30.
    // TransactionLine matches RateText values against these entries, and GetVAT reads them as
    // hundredths of a percent.
    for (int i = 0; i < 7; ++i) {
        fStawkiVAT << field(a, 3 + 4 * i, 4);
        WriteLog(QStringLiteral("  VatRate #") + QString::number(i) + QLatin1Char('=') + fStawkiVAT.last());
    }
}

// Reads fresh status and raises 101 while the device holds an open receipt; cash operations and
// reports call it before sending their command.
void TKelPrinterFarex::refuseWhenOpen()
{
    SoftwareStatus();
    if (flastPrinterOpenParagon)
        raise(101);
}

// --- connection --------------------------------------------------------------------------

bool TKelPrinterFarex::Connect(const QString &lCOM, bool)
{
    // Closes any earlier port first. fCom is stored in uppercase, but the port goes to the library
    // as the trimmed original text at 9600 baud, with one retry. A failed library load raises,
    // while a failed open returns false.
    Disconnect();
    fVersion = QStringLiteral("1.0");
    fLastErrorCode = 0;
    fLastErrorStr.clear();
    fCom = lCOM.toUpper();
    loadLibrary();
    const QByteArray port = MakerBytes(lCOM.trimmed());
    qint32 r = fApi.OpenFPrn(port.constData(), 9600);
    if (r != 0)
        r = fApi.OpenFPrn(port.constData(), 9600);
    fConnected = r == 0;
    WriteLog(QStringLiteral("openFPrn:") + fCom);
    if (!fConnected) {
        WriteLog(QStringLiteral("  OpenFPrn: ") + QString::number(r));
        return false;
    }
    // Once the port is open, the status name becomes the version, a receipt left open on the
    // device is cancelled, and the rates are read. Any of these steps can still raise.
    SoftwareStatus();
    fVersion = flastPrinterName;
    WriteLog(QStringLiteral("  Name:") + fVersion);
    WriteLog(QStringLiteral("  Date:") + DateTimeToStr(flastPrinterDateTime));
    if (flastPrinterOpenParagon)
        TransactionCancel();
    readRates();
    return fConnected;
}

void TKelPrinterFarex::Disconnect()
{
    fCom.clear();
    fVersion.clear();
    fLastErrorCode = 0;
    fLastErrorStr.clear();
    // CloseFPrn is called only for an open port with a resolved table, so a repeated call just
    // clears the fields. The library stays loaded.
    if (fConnected && fApi.CloseFPrn) {
        fApi.CloseFPrn();
        WriteLog(QStringLiteral("closeFPrn"));
    }
    fConnected = false;
}

bool TKelPrinterFarex::CheckOptions(const QString &lOpt)
{
    static const QStringList kOptions = {
        QStringLiteral("receipt"),       QStringLiteral("printerdevice"), QStringLiteral("intransaction"),
        QStringLiteral("connected"),     QStringLiteral("item"),          QStringLiteral("roolback"),
        QStringLiteral("commit"),        QStringLiteral("reportcash"),    QStringLiteral("cashin"),
        QStringLiteral("cashout"),       QStringLiteral("cashback"),      QStringLiteral("drawer"),
        QStringLiteral("reportday"),     QStringLiteral("reportdaynofiscal"), QStringLiteral("reportmonth"),
        QStringLiteral("getlastdocid"),  QStringLiteral("getdatetime")};
    // The match ignores case, so "ReportDay" is accepted as "reportday".
    return kOptions.contains(lOpt.toLower());
}

// --- receipts ------------------------------------------------------------------------------

bool TKelPrinterFarex::TransactionStart(const QString &lBarCode)
{
    // Sends no device command. It raises 105 when the device already has a receipt open, and keeps
    // the bar code for TransactionEnd's system number.
    SoftwareStatus();
    if (flastPrinterOpenParagon)
        raise(105);
    fBarCode = lBarCode;
    fSuma = Currency();
    return true;
}

bool TKelPrinterFarex::TransactionLine(const QString &lNazwa, double lIlosc, double lCena, double,
                                       const QString &lVAT, int, const QString &, const QString &, int,
                                       const QString &, int, Currency)
{
    SoftwareStatus();
    // The name is scrubbed, cut to 32 characters and trimmed; an empty result raises 106 before
    // anything reaches the device.
    const QString name = ScrubDeviceText(lNazwa).left(32).trimmed();
    if (name.isEmpty())
        raise(106);
    // A letter names the slot itself; a percentage is looked up among the device's rates.
    const VatRateSpec spec = ParseVatRate(lVAT);
    // A slot value counts from 0, so slot 0 becomes rate 1, and a slot beyond the rates read gives
    // 0. A percentage is looked up instead, so "23" becomes "2300" and, if that is the third
    // entry, rate 3. A miss makes indexOf give -1, so index 0 raises 104.
    int index = spec.kind == VatRateSpec::Slot && spec.value < fStawkiVAT.size() ? spec.value + 1 : 0;
    if (spec.kind != VatRateSpec::Slot)
        index = fStawkiVAT.indexOf(RateText(lVAT)) + 1;
    if (index <= 0)
        raise(104);
    // The device receives the rate number as two digits, "01" through "07".
    const QByteArray rate = QString::number(index).rightJustified(2, QLatin1Char('0')).toLatin1();
    const QByteArray plain = MakerBytes(PlainLetters(name).trimmed().left(32));
    // Every item is sold in the device's own unit text.
    const QByteArray unit = MakerBytes(QStringLiteral("szt."));
    try {
        // The value, item number, unit, PKWiU and discount arguments are ignored; the three zero
        // integers are always passed as they stand.
        command("cmSaleItem", [&](const Api &a, char *b, qint32 *l) {
            return a.cmSaleItem(lIlosc, unit.constData(), lCena, rate.constData(), plain.constData(), 0, 0, 0, b, l);
        });
    } catch (const Exception &e) {
        cancelAndRaise(e);
    }
    // The running total uses price times quantity, not lWartosc. For example, 2 × 3.50 adds 7.00,
    // which TransactionEnd then checks the payment against.
    fSuma = fSuma + Currency::fromDouble(lCena * lIlosc);
    QThread::msleep(100);
    return true;
}

bool TKelPrinterFarex::TransactionEnd(double, double lWplataG, double lWplataK, double, const QString &, bool,
                                      const QString &, const QString &, int, Currency)
{
    SoftwareStatus();
    try {
        if (!fBarCode.isEmpty()) {
            // The bar code is scrubbed, reduced to plain letters, cut to 16 characters and padded
            // with spaces to exactly 16.
            const QString number = PlainLetters(ScrubDeviceText(fBarCode)).left(16).trimmed().leftJustified(16, QLatin1Char(' '));
            const QByteArray bytes = MakerBytes(number);
            command("cmSetSysNum", [&](const Api &a, char *b, qint32 *l) { return a.cmSetSysNum(bytes.constData(), b, l); });
        }
        // Only one of cash or card may be given (otherwise 107), and it must cover fSuma
        // (otherwise 108). With neither given, cash equal to fSuma is paid. For example, a total
        // of 7.00 with cash 10 sends payment kind 0 for 10, while cash 5 raises 108 and cancels
        // the receipt.
        double cash = lWplataG, card = lWplataK;
        if (cash > 0 && card > 0)
            raise(107);
        if ((cash > 0 && fSuma > Currency::fromDouble(cash)) || (card > 0 && fSuma > Currency::fromDouble(card)))
            raise(108);
        if (cash == 0 && card == 0)
            cash = fSuma.toDouble();
        if (cash > 0)
            command("cmPayment", [&](const Api &a, char *b, qint32 *l) { return a.cmPayment(0, "", cash, b, l); });
        if (card > 0)
            command("cmPayment", [&](const Api &a, char *b, qint32 *l) { return a.cmPayment(1, "VISA", card, b, l); });
    } catch (const Exception &e) {
        cancelAndRaise(e);
    }
    return true;
}

bool TKelPrinterFarex::TransactionCancel()
{
    // The cancel command is sent only when the device reports an open receipt; otherwise this
    // returns true without a device command.
    SoftwareStatus();
    if (flastPrinterOpenParagon)
        command("cmReceiptCancel", [](const Api &a, char *b, qint32 *l) { return a.cmReceiptCancel("", b, l); });
    return true;
}

bool TKelPrinterFarex::InTransaction()
{
    // Asks the device each time rather than keeping a local flag.
    SoftwareStatus();
    return flastPrinterOpenParagon;
}

bool TKelPrinterFarex::InFiscalization()
{
    // Reads hardware status because the fiscal-mode byte appears only in that answer.
    HardwareStatus();
    return flastPrinterTrybFiskalny;
}

// --- cash and reports -------------------------------------------------------------------------

bool TKelPrinterFarex::CashIn(Currency lKwota)
{
    refuseWhenOpen();
    // Amounts go to the library as doubles in złoty.
    const double v = lKwota.toDouble();
    command("cmReceiveCash", [&](const Api &a, char *b, qint32 *l) { return a.cmReceiveCash(v, b, l); });
    return true;
}

bool TKelPrinterFarex::CashOut(Currency lKwota)
{
    refuseWhenOpen();
    const double v = lKwota.toDouble();
    command("cmPaidOut", [&](const Api &a, char *b, qint32 *l) { return a.cmPaidOut(v, b, l); });
    return true;
}

// Sends the same paid-out command as CashOut.
bool TKelPrinterFarex::CashBack(Currency lKwota) { return CashOut(lKwota); }

bool TKelPrinterFarex::ReportCash()
{
    refuseWhenOpen();
    command("cmCashInDrawer", [](const Api &a, char *b, qint32 *l) { return a.cmCashInDrawer(b, l); });
    return true;
}

bool TKelPrinterFarex::ReportDay()
{
    refuseWhenOpen();
    command("cmZReport", [](const Api &a, char *b, qint32 *l) { return a.cmZReport(b, l); });
    return true;
}

// The date argument is ignored, so this prints the same daily report as ReportDay().
bool TKelPrinterFarex::ReportDay(double) { return ReportDay(); }

bool TKelPrinterFarex::ReportDayNoFiscal()
{
    refuseWhenOpen();
    // Mode 1 is passed to the X report unchanged.
    command("cmXReport", [](const Api &a, char *b, qint32 *l) { return a.cmXReport(1, b, l); });
    return true;
}

bool TKelPrinterFarex::ReportMonthly(double D)
{
    refuseWhenOpen();
    // Only the month and year of D are used, with mode 1.
    const QDate d = DateTimeToQDateTime(D).date();
    command("cmMemReportMonthly",
            [&](const Api &a, char *b, qint32 *l) { return a.cmMemReportMonthly(1, d.month(), d.year(), b, l); });
    return true;
}

bool TKelPrinterFarex::ReportByDate(int lSkrocony, double D1, double D2)
{
    refuseWhenOpen();
    // Each date is split into day, month and year, and lSkrocony goes to the library unchanged as
    // the short flag.
    const QDate x = DateTimeToQDateTime(D1).date();
    const QDate y = DateTimeToQDateTime(D2).date();
    command("cmMemReportByDate", [&](const Api &a, char *b, qint32 *l) {
        return a.cmMemReportByDate(lSkrocony, x.day(), x.month(), x.year(), y.day(), y.month(), y.year(), b, l);
    });
    return true;
}

// --- device ------------------------------------------------------------------------------------

bool TKelPrinterFarex::OpenDrawer()
{
    // Reads status first but does not refuse while a receipt is open.
    SoftwareStatus();
    command("cmOpenDrawer", [](const Api &a, char *b, qint32 *l) { return a.cmOpenDrawer(b, l); });
    return true;
}

double TKelPrinterFarex::GetDateTime()
{
    SoftwareStatus();
    return flastPrinterDateTime;
}

qint64 TKelPrinterFarex::LastDocNumber(bool)
{
    // lDay is ignored; the number comes from status positions 17-22.
    SoftwareStatus();
    return flastPrinterParagonID;
}

QString TKelPrinterFarex::LastDocIDN()
{
    SoftwareStatus();
    // The device's receipt number is joined with today's date from the computer clock, not from
    // the printer. For example, receipt 123 gives "123/" followed by that date text.
    return QString::number(flastPrinterParagonID) + QLatin1Char('/') + DateToStr(QDateTimeToDateTime(QDateTime::currentDateTime()));
}

bool TKelPrinterFarex::GetVAT(QStringList &L)
{
    // Appends to L without clearing it and sends no device command, so it reflects the rates read
    // at Connect. For example, "2300" gives "23.00", and an unreadable entry gives "0.00".
    for (const QString &s : fStawkiVAT) {
        bool ok = false;
        const int v = s.trimmed().toInt(&ok);
        L << (ok ? QString::asprintf("%.2f", v / 100.0) : QStringLiteral("0.00"));
    }
    return true;
}

} // namespace vkp
