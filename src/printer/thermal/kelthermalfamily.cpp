/*
 * Speaks the Thermal serial protocol shared by this printer family. Exchange frames, writes and
 * reads each body, and SendBody follows every body with an ENQ probe, fetching an error code with
 * "#n" when the accepted bit is missing. Query parses the answer text and command throws on error,
 * both built on SendBody. Connect opens the port, probes ENQ with fallbacks from RS-485 and to
 * 19200 baud, then reads status, the rate table in fStan23 and the version. The receipt, cash,
 * report and clock methods turn their arguments into bodies, and VatLetter maps rates to the slot
 * letters A to G.
 */
#include "printer/thermal/kelthermalfamily.h"

#include "foundation/utils/codepage.h"
#include "printer/transport/serialport.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <cmath>
#include <functional>

namespace vkp {

using namespace thermal;

namespace {

// Pass limit for every frame other than a lone ENQ or DLE, long enough for a device that is still
// printing.
constexpr int kMaxPasses = 190;
// A status byte (ENQ, DLE) is the device's immediate answer, given while it
// prints too: a device that lets 15 passes go by without it has gone silent,
// and the whole 190 passes (38 s at the usual 200 ms) would hold its printer.
constexpr int kStatusPasses = 15;

int maxPassesFor(const QByteArray &lFrame)
{
    // Only a single-byte frame gets the short limit; a longer frame that starts with ENQ or DLE
    // gets the full one.
    return lFrame.size() == 1 && (lFrame.at(0) == ENQ || lFrame.at(0) == DLE) ? kStatusPasses : kMaxPasses;
}
constexpr qsizetype kMaxAnswer = 64 * 1024; // an answer that never ends is cut here

// "yy;mm;dd" of a date, the year counted from 2000.
QByteArray dateFields(const QDate &d)
{
    // Fields carry no leading zeros: year 2007 gives 7 and month 3 gives 3.
    return QByteArray::number(d.year() - 2000) + ';' + QByteArray::number(d.month()) + ';'
           + QByteArray::number(d.day());
}

// Besides ending in ESC "\", the buffer must hold more than four bytes, so a bare terminator does
// not end a query.
bool frameEnds(const QByteArray &a) { return a.size() > 4 && a.endsWith("\x1b\\"); }

} // namespace

TKelThermalFamily::TKelThermalFamily(ISerialPort *lOwnerSerial)
{
    // Milliseconds per wait pass; Exchange also derives its count of drain reads before each write
    // from this value.
    fDelay = 200;
    fSerial = DriverSerialPort(lOwnerSerial, fOwnSerial);
}

TKelThermalFamily::~TKelThermalFamily()
{
    // A destructor must not throw, so any failure while closing the port is swallowed.
    try {
        Disconnect();
    } catch (...) {
    }
}

void TKelThermalFamily::pause(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

// Ordinary text fields are scrubbed and encoded as code page 1250, while item names go through
// NameBytes and ToMazovia instead.
QByteArray TKelThermalFamily::fieldBytes(const QString &lText) { return toCp1250(ScrubDeviceText(lText)); }

QByteArray TKelThermalFamily::NameBytes(const QString &lName) const
{
    // Line breaks go (the device would start a new field); other control characters become blanks.
    QString n = lName;
    n.remove(QLatin1Char('\r'));
    n.remove(QLatin1Char('\n'));
    return ToMazovia(ScrubDeviceText(n));
}

QString TKelThermalFamily::Number(double lValue, int lDecimals) const { return NudgedNumber(lValue, lDecimals); }

// --- exchange ------------------------------------------------------------------------------------

QByteArray TKelThermalFamily::Exchange(const QByteArray &lFrame, int lExpected)
{
    const TExchangeTurn turn(fLockPrinter, 15);

    WriteLog(QStringLiteral("<-") + Readable(lFrame) + QStringLiteral(" [") + QString::number(lExpected)
             + QLatin1Char(']'));
    // With no port, the frame is still logged and an empty answer comes back, which callers treat
    // as a silent device.
    if (!fSerial)
        return {};
    QByteArray answer;
    QByteArray lastRead;
    int passes = 0;
    try {
        // Whatever a late answer left behind would be read as this one's.
        const int drains = (fDelay + 49) / 50;
        for (int i = 0; i < drains; ++i) {
            fSerial->readAvailable();
            pause(5);
        }
        fSerial->write(lFrame);
        // An expectation of zero or less sends the frame and takes only what is already buffered;
        // passes stays 0, so the timeout log below never fires for it.
        if (lExpected <= 0) {
            answer = fSerial->readAvailable();
            lastRead = answer;
        } else {
            // A zero or negative delay would make every pass instant, so 50 ms is used instead.
            const int wait = fDelay > 0 ? fDelay : 50;
            const int maxPasses = maxPassesFor(lFrame);
            while (passes < maxPasses) {
                ++passes;
                lastRead.clear();
                if (lExpected == 1) {
                    fSerial->waitForBytes(1, wait);
                    lastRead = fSerial->readAvailable();
                } else {
                    // A query's answer ends with ESC "\": the pass ends with it rather
                    // than after the whole wait.
                    QElapsedTimer t;
                    t.start();
                    for (;;) {
                        // The time left shrinks with each read, so a pass never outlasts wait even
                        // when bytes arrive slowly.
                        const int left = wait - static_cast<int>(t.elapsed());
                        if (left <= 0)
                            break;
                        fSerial->waitForBytes(1, left);
                        const QByteArray got = fSerial->readAvailable();
                        lastRead += got;
                        if (frameEnds(answer + lastRead))
                            break;
                    }
                }
                // Bytes beyond kMaxAnswer from the last read are dropped.
                if (answer.size() < kMaxAnswer)
                    answer += lastRead.left(kMaxAnswer - answer.size());
                // Queries ask for 999 bytes, so in practice they stop on the terminator or the
                // cap, while short answers stop on their byte count.
                if (frameEnds(answer) || answer.size() >= lExpected || answer.size() >= kMaxAnswer)
                    break;
            }
        }
    } catch (const Exception &e) {
        // A port error ends the exchange without propagating: it is logged, and whatever arrived
        // so far is returned.
        WriteLog(QStringLiteral("Error:") + e.message());
    }
    // This log is written only when the pass limit ran out with neither a terminator nor the
    // expected byte count.
    if (passes >= maxPassesFor(lFrame) && !frameEnds(answer) && answer.size() < lExpected) {
        WriteLog(QStringLiteral("Waiting: Step=%1, Delay=%2, Result=%3 [%4]")
                     .arg(passes)
                     .arg(fDelay)
                     .arg(Readable(answer))
                     .arg(lExpected));
    }
    if (!answer.isEmpty())
        WriteLog(QStringLiteral("->") + Readable(logsLastReadOnly() ? lastRead : answer));
    return answer;
}

quint8 TKelThermalFamily::AskENQ()
{
    beforeStatus();
    const QByteArray a = Exchange(QByteArray(1, ENQ), 1);
    // fSilent records whether this probe got an answer; on silence the previous fStatus_ENQ stays
    // in place and 0 is returned.
    fSilent = a.isEmpty();
    if (a.isEmpty())
        return 0;
    fStatus_ENQ = static_cast<quint8>(a.at(0));
    return fStatus_ENQ;
}

quint8 TKelThermalFamily::AskDLE()
{
    beforeStatus();
    // Works like AskENQ but keeps fStatus_DLE and leaves fSilent untouched.
    const QByteArray a = Exchange(QByteArray(1, DLE), 1);
    if (a.isEmpty())
        return 0;
    fStatus_DLE = static_cast<quint8>(a.at(0));
    return fStatus_DLE;
}

QByteArray TKelThermalFamily::SendBody(const QByteArray &lBody, int lExpected)
{
    // Errors are reset first, so the code left after the call describes this body only.
    fLastErrorCode = 0;
    fLastErrorStr.clear();
    // SentWithoutCheck decides per body whether the frame carries a check, and this also changes
    // how a missing error code is treated below.
    const bool withCheck = !SentWithoutCheck(lBody);
    const QByteArray answer = Exchange(Frame(lBody, withCheck), lExpected);
    if (CommandOf(lBody) == "$l")
        afterItemLine();
    // No ENQ byte at all counts as "not taken": a silent device is an error, not a success.
    const quint8 enq = AskENQ();
    if (!(enq & kEnqAccepted)) {
        int code = 0;
        // The error query goes straight through Exchange, unchecked, so it does not recurse into
        // SendBody; a non-numeric answer counts as 254.
        if (const auto t = ParseAnswer(Exchange(Frame("#n", false), 999))) {
            bool ok = false;
            code = QString::fromLatin1(*t).trimmed().toInt(&ok);
            if (!ok)
                code = 254;
        }
        // A refused checked body with no error code still fails with 254, while an unchecked one
        // with no code is left as a success.
        if (code == 0 && withCheck)
            code = 254;
        fLastErrorCode = code;
        if (code > 0)
            fLastErrorStr = DecodeErrorCode(code);
    }
    return answer;
}

QString TKelThermalFamily::Query(const QByteArray &lBody)
{
    const QByteArray answer = SendBody(lBody, 999);
    // A failed query yields an empty string; callers that need the failure call raiseOnError
    // themselves.
    if (fLastErrorCode > 0)
        return {};
    const auto t = ParseAnswer(answer);
    // ParseAnswer gives nothing for a malformed frame, which also becomes an empty string.
    return t ? fromCp1250(*t) : QString();
}

void TKelThermalFamily::command(const QByteArray &lBody)
{
    SendBody(lBody);
    raiseOnError();
}

void TKelThermalFamily::raiseOnError()
{
    // Only positive codes throw, and the message comes from DecodeErrorCode rather than from
    // fLastErrorStr.
    if (fLastErrorCode > 0)
        throw Exception(DecodeErrorCode(fLastErrorCode));
}

bool TKelThermalFamily::ReadStan23()
{
    const QString t = Query("23#s");
    // After an error or an empty answer, fStan23 keeps its previous contents.
    if (t.isEmpty())
        return false;
    ParseStan23(t, fStan23);
    return true;
}

// --- connection ------------------------------------------------------------------------------------

void TKelThermalFamily::applyDefaultLine()
{
    // The default line is 9600 baud, 8 data bits, no parity and one stop bit, with RS-485 switched
    // on.
    fSerial->setBaudRate(9600);
    fSerial->setParity(ISerialPort::Parity::None);
    fSerial->setStopBits(ISerialPort::StopBits::One);
    fSerial->setDataBits(8);
    fSerial->setRS485(true);
}

bool TKelThermalFamily::openPort()
{
    if (openSerial(*fSerial))
        return true;
    // Code 1 marks a port that could not be opened or configured.
    fLastErrorCode = 1;
    return false;
}

bool TKelThermalFamily::Connect(const QString &lCOM, bool autoDisconnect)
{
    // Connected() sends an ENQ, so even this shortcut talks to the device; with autoDisconnect set
    // the port is always reopened.
    if (!autoDisconnect && Connected())
        return true;
    Disconnect();
    fLastErrorCode = 0;
    fLastErrorStr.clear();
    fCOM = lCOM;
    fSerial->selectPort(lCOM);

    const TCOMSettings &s = fCOMSettings;
    try {
        // A configured baud rate of zero or less selects the default line; otherwise the stored
        // COM settings are applied.
        if (s.f_BoutRate <= 0)
            applyDefaultLine();
        else
            applyCOMSettings(*fSerial);
    } catch (const Exception &e) {
        fLastErrorCode = 1;
        fLastErrorStr = e.message();
        return false;
    }

    bool opened = openPort();
    // Opening is retried without RS-485 only for the default line, and only when
    // retriesWithoutRS485 allows it.
    if (!opened && s.f_BoutRate <= 0 && retriesWithoutRS485()) {
        // A port that cannot do RS-485 refuses it at opening; the start-up would
        // switch it off after a silent ENQ anyway, so it does that now.
        WriteLog(QStringLiteral("DevConf-RS485:") + fLastErrorStr);
        fSerial->setRS485(false);
        fLastErrorCode = 0;
        fLastErrorStr.clear();
        opened = openPort();
    }
    if (!opened)
        return false;
    WriteLog(QStringLiteral("Connect:") + fCOM);

    // Closes the port, applies one line change and reopens it; a failure inside the change is
    // reported as code 1.
    auto reopen = [this](const std::function<void()> &change) {
        fSerial->setActive(false);
        try {
            change();
        } catch (const Exception &e) {
            fLastErrorCode = 1;
            fLastErrorStr = e.message();
            return false;
        }
        return openPort();
    };

    // The probe order is: as opened, then without RS-485 if allowed, then at 19200 baud. The last
    // step changes the baud even when COM settings were configured.
    quint8 enq = AskENQ();
    if (enq == 0 && retriesWithoutRS485()) {
        if (!reopen([this] { fSerial->setRS485(false); }))
            return false;
        enq = AskENQ();
    }
    if (enq == 0) {
        if (!reopen([this] { fSerial->setBaudRate(19200); }))
            return false;
    }
    // The device is probed once more in every case, so a first-try success still costs a second
    // ENQ; any error code left by earlier steps also ends the connection here.
    enq = AskENQ();
    if (enq == 0 || fLastErrorCode > 0) {
        Disconnect();
        return false;
    }

    SendBody("1#e");
    // The "1#e" answer and the DLE probe stop the connection only when checksStartupErrors says
    // so.
    if (checksStartupErrors() && fLastErrorCode > 0) {
        Disconnect();
        return false;
    }
    const quint8 dle = AskDLE();
    if (checksStartupErrors() && fLastErrorCode > 0) {
        Disconnect();
        return false;
    }
    ReadStan23();
    // fStatus_ENQ here comes from the probe after the "23#s" query, and a receipt left open on the
    // device is cancelled with the same body TransactionCancel uses.
    if (fStatus_ENQ & kEnqTransaction)
        SendBody("0;0;0$e");
    int deviceFault = 0;
    if (dle & kDleMechanism)
        deviceFault = 300;
    // The paper bit is tested second, so with both bits set the code is 301.
    if (dle & kDlePaper)
        deviceFault = 301;

    const QString v = Query("#v");
    // The version answer must contain a slash: "AB/1.02" becomes "AB v1.02", and an answer without
    // one drops the connection.
    const qsizetype slash = v.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        Disconnect();
        return false;
    }
    fVersion = v.left(slash) + QStringLiteral(" v") + v.mid(slash + 1);
    // A mechanism fault or a paper shortage does not stop the connection; it is left to read.
    if (deviceFault > 0) {
        fLastErrorCode = deviceFault;
        fLastErrorStr = DecodeErrorCode(deviceFault);
    }
    return true;
}

void TKelThermalFamily::Disconnect()
{
    if (fSerial && fSerial->isActive())
        fSerial->setActive(false);
    fLockPrinter = false;
}

bool TKelThermalFamily::Connected()
{
    if (!fSerial || !fSerial->isActive())
        return false;
    // An active port is not enough: the device must also answer ENQ, and a silent one is
    // disconnected.
    if (AskENQ() == 0) {
        Disconnect();
        return false;
    }
    return true;
}

// --- receipts ---------------------------------------------------------------------------------------

QChar TKelThermalFamily::VatLetter(const QString &lVAT, bool lByName) const
{
    const QString v = lVAT.toLower();
    if (lByName) {
        const VatRateSpec spec = ParseVatRate(v);
        // When looking up by name, a slot reference understood by ParseVatRate picks its letter
        // directly, so slot 0 gives A.
        if (spec.kind == VatRateSpec::Slot)
            return QChar(u'A' + spec.value);
    }
    // Otherwise the whole-number rate is matched against the seven stored rates, with "zw"
    // standing for 100: if rate(1) is 8, "8" gives B. A rate with no match throws.
    const int r = v.trimmed().startsWith(QLatin1String("zw")) ? 100 : WholePart(v);
    for (int i = 0; i < 7; ++i) {
        if (fStan23.rate(i) == r)
            return QChar(u'A' + i);
    }
    throw Exception(UnsupportedVatRateText(lVAT));
}

bool TKelThermalFamily::TransactionStart(const QString &lBarCode)
{
    // The rate table is loaded when its first rate is still zero, so VatLetter has rates to match.
    if (fStan23.PTU_A == 0)
        ReadStan23();
    // Item numbering restarts at 1 for each receipt; TransactionLine uses it when LP is -1.
    fLP = 1;
    QString code = ScrubDeviceText(lBarCode);
    // A code that starts with "#" skips the normalising below and is sent as given.
    if (!code.isEmpty() && !code.startsWith(QLatin1Char('#'))) {
        // Short codes are zero-padded to three characters, so "7" becomes "007".
        while (code.size() < 3)
            code.prepend(QLatin1Char('0'));
        bool digitsOnly = true;
        for (const QChar c : code)
            digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        // All-digit codes are cut to 30 characters, while other codes longer than 13 are dropped,
        // leaving the receipt without a code.
        if (digitsOnly)
            code.truncate(30);
        else if (code.size() > 13)
            code.clear();
        if (!code.isEmpty())
            code = QStringLiteral("##") + code + QLatin1Char('#');
    }
    QByteArray body;
    if (code.isEmpty())
        body = "0$h";
    else
        body = "0;3$h" + toCp1250(code) + CR + 'A' + CR + 'B' + CR;
    SendBody(body);
    if (fLastErrorCode > 0)
        throw Exception(QStringLiteral("#E%1#").arg(fLastErrorCode) + DecodeErrorCode(fLastErrorCode));
    return true;
}

bool TKelThermalFamily::TransactionCancel()
{
    // The cancel is sent only when the device reports an open receipt; with none open the call
    // succeeds without sending anything.
    if (AskENQ() & kEnqTransaction)
        command("0;0;0$e");
    return true;
}

bool TKelThermalFamily::TransactionLine(const QString &lNazwa, double lIlosc, double lCena, double,
                                        const QString &lVAT, int LP, const QString &lJednostka, const QString &,
                                        int lRabatNarzut, const QString &lNazwaRabatu, int lRabatNarzutProc,
                                        Currency lRabatNarzutWartosc)
{
    const QChar letter = VatLetter(lVAT, true);
    // LP of -1 takes the running counter; only the low byte is sent, so 300 goes out as 44.
    const int lp = LP == -1 ? fLP : LP;
    QString qty = TrimQuantity(Number(lIlosc, 4));
    const QString unit = ScrubDeviceText(lJednostka);
    if (!unit.isEmpty()) {
        // A unit needs a decimal point before it, so a trimmed quantity "2" with unit "kg" is sent
        // as "2. kg"; the unit is cut to four characters.
        if (!qty.contains(QLatin1Char('.')))
            qty += QLatin1Char('.');
        qty += QLatin1Char(' ') + unit.left(4);
    }
    const double amount = lRabatNarzutWartosc.toDouble();
    int kind = 0;
    double disc = 0;
    // lRabatNarzut 1 gives kind 1 for an amount or 2 for a percent, and lRabatNarzut 2 gives kinds
    // 3 and 4. An amount wins over a percent, and zero values send no discount.
    if (lRabatNarzut == 1 && amount > 0) {
        kind = 1;
        disc = amount;
    } else if (lRabatNarzut == 1 && lRabatNarzutProc > 0) {
        kind = 2;
        disc = lRabatNarzutProc;
    } else if (lRabatNarzut == 2 && amount > 0) {
        kind = 3;
        disc = amount;
    } else if (lRabatNarzut == 2 && lRabatNarzutProc > 0) {
        kind = 4;
        disc = lRabatNarzutProc;
    }
    QByteArray body = QByteArray::number(lp & 0xFF);
    if (kind > 0) {
        body += ';' + QByteArray::number(kind);
        if (!lNazwaRabatu.isEmpty())
            body += ";16";
    }
    // The name is limited to 40 bytes after encoding, and the line value sent is price times
    // quantity: 3 at 1.50 gives 4.50.
    body += "$l" + NameBytes(lNazwa).left(40) + CR + fieldBytes(qty) + CR + QByteArray(1, letter.toLatin1()) + '/'
            + Number(lCena, 2).toLatin1() + '/' + Number(lCena * lIlosc, 2).toLatin1() + '/';
    if (kind > 0)
        body += Number(disc, 2).toLatin1() + '/' + fieldBytes(lNazwaRabatu.left(20));
    SendBody(body);
    // The counter advances before the error check, so a refused line still uses up its number.
    ++fLP;
    raiseOnError();
    return true;
}

TKelThermalFamily::Payments TKelThermalFamily::settle(double lTotal, double lWplataG, double lWplataK,
                                                      double lWplataO)
{
    Payments p{lTotal, lWplataG, lWplataK, lWplataO};
    // With no positive payment at all, the whole total is taken as cash.
    if (p.cash <= 0 && p.card <= 0 && p.other <= 0) {
        p.cash = lTotal;
        p.card = 0;
        p.other = 0;
    }
    // Cash covers a short payment: total 100, cash 30 and card 50 give cash 50. A payment with no
    // cash is not adjusted.
    if (p.cash > 0 && p.cash + p.card + p.other < lTotal)
        p.cash = lTotal - p.card - p.other;
    return p;
}

namespace {
// The receipt discount of the card and multi-payment bodies: kind and value text.
std::pair<int, QByteArray> receiptDiscount(const TKelThermalFamily &d, int lRabatProc, Currency lRabatKwota)
{
    // A percent of at least 1 wins and is sent as a fraction, so 10 becomes "0.10"; an amount
    // gives kind 3, and neither gives kind 0 with "0.0".
    if (lRabatProc >= 1)
        return {1, d.Number(lRabatProc / 100.0, 2).toLatin1()};
    if (lRabatKwota.toDouble() > 0)
        return {3, d.Number(lRabatKwota.toDouble(), 2).toLatin1()};
    return {0, QByteArray("0.0")};
}
} // namespace

QByteArray TKelThermalFamily::plainEndBody(const Payments &p, int lPc, const QString &lCode, bool lWithCode,
                                           int lRabatProc, Currency lRabatKwota) const
{
    int kind = 0;
    QByteArray disc;
    // Here the amount is checked before the percent, the reverse of receiptDiscount, and kind 0
    // adds no discount field.
    if (lRabatKwota.toDouble() > 0) {
        kind = 3;
        disc = Number(lRabatKwota.toDouble(), 2).toLatin1();
    } else if (lRabatProc > 0) {
        kind = 1;
        disc = Number(lRabatProc / 100.0, 2).toLatin1();
    }
    // lPc is 0 to close the transaction or 3 to keep it open, as TransactionEnd chooses.
    QByteArray body = "1;0;0;" + QByteArray::number(lPc) + ';' + QByteArray::number(kind) + "$e";
    if (lWithCode)
        body += fieldBytes(lCode);
    body += CR + Number(p.cash, 2).toLatin1() + '/' + Number(p.total, 2).toLatin1() + '/';
    if (kind > 0)
        body += disc + '/';
    return body;
}

QByteArray TKelThermalFamily::cardEndBody(const Payments &p, int lPc, int lRabatProc, Currency lRabatKwota) const
{
    const auto [kind, disc] = receiptDiscount(*this, lRabatProc, lRabatKwota);
    // Change is taken over cash and card: total 80, cash 50 and card 40 give 10.00.
    const double change = p.cash + p.card - p.total;
    QByteArray body = "0;" + QByteArray::number(lPc) + ";0;" + QByteArray::number(kind) + ';'
                      + (p.cash > 0 ? "1" : "0") + ';' + (p.card > 0 ? "1" : "0") + ";0;0;0;0;0$x";
    body += QByteArray(6, CR);
    body += QByteArray("Karta") + CR + "Czek" + CR + "Bon" + CR;
    body += Number(p.total, 2).toLatin1() + '/' + disc + '/' + Number(p.cash, 2).toLatin1() + '/'
            + Number(p.card, 2).toLatin1() + '/' + "0.00/0.00/0.0/0.0/" + Number(change, 2).toLatin1() + '/';
    return body;
}

QByteArray TKelThermalFamily::multiEndBody(const Payments &p, int lPc, const QString &lWplataOS, int lRabatProc,
                                           Currency lRabatKwota) const
{
    const auto [kind, disc] = receiptDiscount(*this, lRabatProc, lRabatKwota);
    // The change is rounded with the nudge in every dialect.
    const double change = NudgedNumber(p.cash + p.card + p.other - p.total, 2).toDouble();
    QList<QByteArray> codes, names, amounts;
    // A card payment goes out as code 1 named "VISA", and another payment as code 4, named by
    // lWplataOS or else "PRZELEW"; their count goes into the header.
    if (p.card > 0) {
        codes << "1";
        names << "VISA";
        amounts << Number(p.card, 2).toLatin1();
    }
    if (p.other > 0) {
        codes << "4";
        names << (lWplataOS.isEmpty() ? QByteArray("PRZELEW") : fieldBytes(lWplataOS));
        amounts << Number(p.other, 2).toLatin1();
    }
    // The given amount is the change when there is any, else the cash: total 100 with cash 20,
    // card 50 and other 40 gives change and given of 10.00.
    const QByteArray given = Number(change > 0 ? change : p.cash, 2).toLatin1();
    QByteArray body = "0;" + QByteArray::number(lPc) + ";0;" + (change > 0 ? "1" : "0") + ';'
                      + QByteArray::number(kind) + ";0;0;0;" + QByteArray::number(codes.size()) + ";0;"
                      + (p.cash > 0 ? "1" : "0") + ';' + codes.join(';') + "$y";
    body += QByteArray(3, CR) + names.join(CR) + CR;
    body += Number(p.total, 2).toLatin1() + '/' + given + '/' + disc + '/' + Number(p.cash, 2).toLatin1() + '/'
            + amounts.join('/') + '/' + Number(change, 2).toLatin1() + '/';
    return body;
}

bool TKelThermalFamily::TransactionEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO,
                                       const QString &lWplataOS, bool lZakonczTransakcje, const QString &sKodKasy,
                                       const QString &, int lRabatProc, Currency lRabatKwota)
{
    const Payments p = settle(lTotal, lWplataG, lWplataK, lWplataO);
    const int pc = lZakonczTransakcje ? 0 : 3;
    // Any other payment selects the multi-payment body; otherwise no card selects the plain body
    // with a cash register code, and a card selects the card body.
    if (p.other > 0) {
        command(multiEndBody(p, pc, lWplataOS, lRabatProc, lRabatKwota));
    } else if (p.card <= 0) {
        // The code is at most three characters, and an empty one falls back to
        // defaultCashRegisterCode.
        QString code = ScrubDeviceText(sKodKasy).left(3);
        if (code.isEmpty())
            code = defaultCashRegisterCode();
        command(plainEndBody(p, pc, code, true, lRabatProc, lRabatKwota));
    } else {
        command(cardEndBody(p, pc, lRabatProc, lRabatKwota));
    }
    return true;
}

bool TKelThermalFamily::InTransaction()
{
    AskENQ();
    // The answer comes from fStatus_ENQ, so a silent device reports the status from the last
    // answered probe.
    return fStatus_ENQ & kEnqTransaction;
}

bool TKelThermalFamily::InFiscalization()
{
    AskENQ();
    return fStatus_ENQ & kEnqFiscal;
}

bool TKelThermalFamily::CheckTransactionItem(const QString &lNazwa, const QString &lVAT, bool &lBlokada)
{
    // The slot letter is looked up by rate only, never by slot name.
    const QChar letter = VatLetter(lVAT, false);
    const QString t = Query("$g" + NameBytes(lNazwa).left(40) + CR + letter.toLatin1() + '/');
    raiseOnError();
    bool ok = false;
    // The first '/'-separated field is the item state: only 1 means not blocked, and an unreadable
    // field counts as 255, which is blocked.
    int state = t.section(QLatin1Char('/'), 0, 0).trimmed().toInt(&ok);
    if (!ok)
        state = 255;
    lBlokada = state != 1;
    return true;
}

bool TKelThermalFamily::LineAfterTransaction(int lID, const QString &lS)
{
    // The text is cut to 25 characters before encoding.
    command("20;" + QByteArray::number(lID) + "$z" + fieldBytes(lS.left(25)) + CR);
    return true;
}

bool TKelThermalFamily::EndLinesAfterTransaction()
{
    // Closes the block of lines written by LineAfterTransaction.
    command("28;0$z");
    return true;
}

// --- cash and reports ------------------------------------------------------------------------------

bool TKelThermalFamily::CashIn(Currency lKwota)
{
    // Amounts are sent with two decimals and a trailing '/'.
    command("0#i" + Number(lKwota.toDouble(), 2).toLatin1() + '/');
    return true;
}

bool TKelThermalFamily::CashOut(Currency lKwota)
{
    command("0#d" + Number(lKwota.toDouble(), 2).toLatin1() + '/');
    return true;
}

bool TKelThermalFamily::CashBack(Currency lKwota)
{
    command("0#z" + Number(lKwota.toDouble(), 2).toLatin1() + '/');
    return true;
}

bool TKelThermalFamily::Cash(Currency &)
{
    // Sends the same body as ReportCash.
    command("0#t");
    return true;
}

bool TKelThermalFamily::ReportCash()
{
    command("0#t");
    return true;
}

// Today's date passes through the day-count form, taking the same path as a date given by the
// caller.
bool TKelThermalFamily::ReportDay() { return ReportDay(DateTimeToDays(QDateTime::currentDateTime())); }

bool TKelThermalFamily::ReportDay(double D)
{
    command("1;" + dateFields(DaysToDateTime(D).date()) + "#r");
    return true;
}

bool TKelThermalFamily::ReportByDate(int lSkrocony, double D1, double D2)
{
    // The short flag is 1 only when lSkrocony is exactly 1.
    command(dateFields(DaysToDateTime(D1).date()) + ';' + dateFields(DaysToDateTime(D2).date()) + ';'
            + (lSkrocony == 1 ? "1" : "0") + "#o");
    return true;
}

bool TKelThermalFamily::ReportMonthly(double D)
{
    const QByteArray d = dateFields(DaysToDateTime(D).date());
    // A monthly report uses the date-range body with the same date at both ends and mode 6.
    command(d + ';' + d + ";6#o");
    return true;
}

// --- device -----------------------------------------------------------------------------------------

bool TKelThermalFamily::Feed(int lLinie)
{
    // Only the low byte of the line count is sent, so 260 becomes 4.
    command(QByteArray::number(lLinie & 0xFF) + "#l");
    return true;
}

bool TKelThermalFamily::OpenDrawer()
{
    command("1$d");
    return true;
}

bool TKelThermalFamily::Beep()
{
    // Since no answer is expected, the bell takes no wait passes and no status probe, and device
    // errors are not checked.
    Exchange(QByteArray(1, BEL), 0);
    return true;
}

double TKelThermalFamily::GetDateTime()
{
    const QString t = Query("1#c");
    raiseOnError();
    const QStringList f = t.split(QLatin1Char(';'));
    // The answer needs at least five ';' fields: years since 2000, month, day, hour and minute. A
    // missing, non-numeric or out-of-range field gives 0.
    if (f.size() < 5)
        return 0;
    int v[5];
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        v[i] = f.at(i).trimmed().toInt(&ok);
        if (!ok)
            return 0;
    }
    const QDate d(2000 + v[0], v[1], v[2]);
    // Seconds are not read and are set to zero.
    const QTime tm(v[3], v[4], 0);
    if (!d.isValid() || !tm.isValid())
        return 0;
    return DateTimeToDays(QDateTime(d, tm));
}

bool TKelThermalFamily::SetDateTime(double D)
{
    const QDateTime t = DaysToDateTime(D);
    // Unlike GetDateTime, this also sends the seconds.
    command(dateFields(t.date()) + ';' + QByteArray::number(t.time().hour()) + ';'
            + QByteArray::number(t.time().minute()) + ';' + QByteArray::number(t.time().second()) + "$c");
    return true;
}

qint64 TKelThermalFamily::LastDocNumber(bool lDay)
{
    AskENQ();
    // Each status probe is followed by a 20 ms pause before the next frame.
    pause(20);
    // The day's number comes from the "23#s" record; otherwise "50#s" is queried and its first '/'
    // field is parsed, giving 0 if it is unreadable.
    if (lDay) {
        ReadStan23();
        afterDocumentQuery();
        raiseOnError();
        return fStan23.PAR_NUM;
    }
    const QString t = Query("50#s");
    afterDocumentQuery();
    raiseOnError();
    bool ok = false;
    const qint64 n = t.section(QLatin1Char('/'), 0, 0).trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

QString TKelThermalFamily::LastDocIDN()
{
    AskENQ();
    pause(20);
    ReadStan23();
    raiseOnError();
    pause(20);
    AskENQ();
    pause(20);
    const QString t = Query("50#s");
    raiseOnError();
    bool ok = false;
    qint64 n = t.section(QLatin1Char('/'), 0, 0).trimmed().toLongLong(&ok);
    if (!ok)
        n = 0;
    // The result is the day number, then today's host date as yyyy-MM-dd, then the number from
    // "50#s".
    return QString::number(fStan23.PAR_NUM) + QLatin1Char('/')
           + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('/') + QString::number(n);
}

bool TKelThermalFamily::GetVAT(QStringList &L)
{
    ReadStan23();
    raiseOnError();
    // All seven slots are appended to L with two decimals, without clearing L first.
    for (int i = 0; i < 7; ++i)
        L << QString::number(fStan23.rate(i), 'f', 2);
    return true;
}

bool TKelThermalFamily::SetVAT(const QStringList &L)
{
    // An empty list sends nothing and fails.
    if (L.isEmpty())
        return false;
    QList<QByteArray> rates;
    // At most seven entries are read; commas count as decimal points, and unreadable or non-finite
    // text becomes 0.
    for (int i = 0; i < L.size() && i < 7; ++i) {
        QString t = L.at(i).trimmed();
        t.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        double r = t.toDouble(&ok);
        if (!ok || !std::isfinite(r))
            r = 0;
        // Negative rates are skipped, so the count covers only the kept rates: "23", "8,5", "-1"
        // sends 2 rates as 23.00/8.50/.
        if (r < 0)
            continue;
        rates << QByteArray::number(r, 'f', 2);
    }
    // The body carries today's date ahead of the rates.
    QByteArray body = QByteArray::number(rates.size()) + ';' + dateFields(QDate::currentDate()) + "$p";
    for (const QByteArray &r : rates)
        body += r + '/';
    command(body);
    return true;
}

bool TKelThermalFamily::GetStatus(int &lCode)
{
    AskDLE();
    lCode = 0;
    // A mechanism fault reports 2 and paper reports 5; paper wins when both bits are set.
    if (fStatus_DLE & kDleMechanism)
        lCode = 2;
    if (fStatus_DLE & kDlePaper)
        lCode = 5;
    return true;
}

} // namespace vkp
