#include "thermalemulator.h"

#include "foundation/utils/codepage.h"
#include "printer/thermal/thermalprotocol.h"

#include <QDateTime>

#include <termios.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vkp {

using namespace thermal;

namespace {

// Rate slot values are in hundredths of a percent, so these two values sit just above any real
// rate: 10000 marks an exempt slot and 10100 an inactive one.
constexpr int kInactive = 10100;
constexpr int kExempt = 10000;
// Upper bound on the bytes collected inside one frame; onBytes discards anything longer.
constexpr qsizetype kMaxFrame = 64 * 1024;

// Formats grosze as a decimal amount with exactly two fraction digits, e.g. -1205 → a = 1205 →
// "-12.05", and 7 → "0.07".
QString money(qint64 grosze)
{
    const qint64 a = grosze < 0 ? -grosze : grosze;
    return QStringLiteral("%1%2.%3")
        .arg(grosze < 0 ? QStringLiteral("-") : QString())
        .arg(a / 100)
        .arg(a % 100, 2, 10, QLatin1Char('0'));
}

QString padLine(const QString &left, const QString &right, int width = 40)
{
    // The gap is at least one space, so over-long text still keeps the two parts apart, e.g. "SUMA
    // PLN" and "12.30" get 40 − 8 − 5 = 27 spaces.
    const int gap = std::max(1, width - static_cast<int>(left.size()) - static_cast<int>(right.size()));
    return left + QString(gap, QLatin1Char(' ')) + right;
}

// A decimal amount text ("12.30") in grosze; false when it is not one.
bool amount(const QByteArray &s, qint64 &out)
{
    // Parsing as a double and rounding to the nearest grosz means "12.30" → 1230 and "0.125" → 13;
    // values above 1e12 in magnitude are refused so the llround result stays in range.
    bool ok = false;
    const double v = s.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::fabs(v) > 1e12)
        return false;
    out = std::llround(v * 100.0);
    return true;
}

// Mazovia item name bytes back to text (the other bytes as Windows-1250).
QString fromMazovia(const QByteArray &b)
{
    // Each byte listed in kMap becomes its paired character; the search is linear over this fixed
    // table.
    static const struct {
        quint8 from;
        char16_t to;
    } kMap[] = {
        {0x86, u'ą'}, {0x8D, u'ć'}, {0x91, u'ę'}, {0x92, u'ł'}, {0xA4, u'ń'}, {0xA2, u'ó'},
        {0x9E, u'ś'}, {0xA6, u'ź'}, {0xA7, u'ż'}, {0x8F, u'Ą'}, {0x95, u'Ć'}, {0x90, u'Ę'},
        {0x9C, u'Ł'}, {0xA5, u'Ń'}, {0xA3, u'Ó'}, {0x98, u'Ś'}, {0xA0, u'Ź'}, {0xA1, u'Ż'},
    };
    QString out;
    for (const char c : b) {
        const auto u = static_cast<quint8>(c);
        bool mapped = false;
        for (const auto &m : kMap) {
            if (m.from == u) {
                out += QChar(m.to);
                mapped = true;
                break;
            }
        }
        // An unmapped byte is converted alone, so multi-byte sequences are never formed.
        if (!mapped)
            out += fromCp1250(QByteArray(1, c));
    }
    return out;
}

// A device refusal carried out of the command handlers.
struct Refusal {
    // The code is stored in fLastError by handleFrame and reported later; it is not sent back with
    // the refused command.
    int code;
};

} // namespace

// Default device state: four active rates, an exempt fifth slot and the last two slots inactive,
// plus a four-line header.
TThermalEmulator::TThermalEmulator()
    : fRates{2300, 800, 500, 0, kExempt, kInactive, kInactive},
      fHeader(QStringLiteral("SKLEP TESTOWY\nul. Próżna 1\n00-001 Warszawa\nNIP 525-000-00-00"))
{
}

TThermalEmulator::~TThermalEmulator()
{
    // Serving is stopped here, while this object's members still exist.
    Stop();
}

// --- transport ------------------------------------------------------------------------------

void TThermalEmulator::resetInput()
{
    // Called when input must start over; both the partial frame and the in-frame flag are reset,
    // so the next byte is read as if none came before.
    fInput.clear();
    fInFrame = false;
}

bool TThermalEmulator::lineSpeedOk() const
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    // Speed checking is active only after a "baud" control line and only on a pseudo-terminal;
    // over TCP, or when tcgetattr fails, every byte is accepted.
    if (fBaud <= 0 || ptyMaster() < 0)
        return true;
    // The master of a pseudo-terminal reports the line settings its slave was given.
    termios t{};
    if (::tcgetattr(ptyMaster(), &t) != 0)
        return true;
    static const struct {
        speed_t s;
        int baud;
    } speeds[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
                  {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    const speed_t s = ::cfgetospeed(&t);
    for (const auto &e : speeds) {
        if (e.s == s)
            return e.baud == fBaud;
    }
    // A speed outside the table counts as a mismatch, so bytes are dropped just as for a wrong
    // baud rate.
    return false;
}

void TThermalEmulator::onBytes(const QByteArray &lData)
{
    // When the speed does not match, the whole chunk is discarded, as a line with wrong settings
    // would garble it.
    if (!lineSpeedOk())
        return;
    for (const char c : lData) {
        // Outside a frame, an ESC followed directly by 'P' opens a frame; any other byte resets
        // the ESC lookahead, and ENQ, DLE or BEL are answered on the spot.
        if (!fInFrame) {
            if (c == ESC) {
                fInput = QByteArray(1, c);
            } else if (c == 'P' && fInput == QByteArray(1, ESC)) {
                fInput.clear();
                fInFrame = true;
            } else {
                fInput.clear();
                if (c == ENQ || c == DLE || c == BEL)
                    handleStatus(c);
            }
            continue;
        }
        fInput += c;
        if (fInput.endsWith("\x1b\\")) {
            const QByteArray frame = fInput.left(fInput.size() - 2);
            fInput.clear();
            fInFrame = false;
            handleFrame(frame);
        } else if (fInput.size() > kMaxFrame) {
            // A frame that never ends: dropped, and refused as a buffer overflow.
            fInput.clear();
            fInFrame = false;
            // The lock is taken here because onBytes itself runs without it, and fAccepted and
            // fLastError are also read by ENQ, "#n" and Control.
            std::lock_guard<std::recursive_mutex> lock(fMutex);
            fAccepted = false;
            fLastError = 24;
        }
    }
}

// Picks the first queued fault of the given kind, in insertion order, whose cmd is "*", equals the
// command key, or is a prefix of the whole frame body, so a fault can also target a command with
// particular parameters. The fault is copied to lOut before its count drops; times 0 never
// expires, and a count reaching zero removes the fault. Callers must hold fMutex.
bool TThermalEmulator::takeFault(const QByteArray &lKey, const QByteArray &lBody, FaultKind lKind, Fault *lOut)
{
    for (auto it = fFaults.begin(); it != fFaults.end(); ++it) {
        if (it->kind != lKind)
            continue;
        if (it->cmd != "*" && it->cmd != lKey && !(lBody.size() >= it->cmd.size() && lBody.startsWith(it->cmd)))
            continue;
        *lOut = *it;
        if (it->times > 0 && --it->times == 0)
            fFaults.erase(it);
        return true;
    }
    return false;
}

void TThermalEmulator::handleStatus(char lByte)
{
    QByteArray key;
    QByteArray out;
    {
        std::lock_guard<std::recursive_mutex> lock(fMutex);
        // The ENQ answer is one byte built as 0x60 with the fiscal, open-transaction and
        // last-command-accepted flags ORed in.
        if (lByte == ENQ) {
            key = "enq";
            fReceived << "ENQ";
            out = QByteArray(1, static_cast<char>(0x60 | (fFiscal ? kEnqFiscal : 0)
                                                  | (fTransaction ? kEnqTransaction : 0)
                                                  | (fAccepted ? kEnqAccepted : 0)));
        } else if (lByte == DLE) {
            key = "dle";
            fReceived << "DLE";
            // The DLE answer carries only the low two bits set by the "dle" control line.
            out = QByteArray(1, static_cast<char>(0x74 | (fDleBits & 0x03)));
        } else {
            // BEL is only counted (shown by "state"); it gets no answer, and no fault is consumed
            // for it.
            fReceived << "BEL";
            ++fBeeps;
            return;
        }
    }
    if (fVerbose)
        std::fprintf(stderr, "<- %s\n", key.constData());
    // Status answers go out unframed but still pass through answer, so faults aimed at "enq" or
    // "dle" apply to them.
    answer(key, key, out, false);
}

void TThermalEmulator::handleFrame(const QByteArray &lFrame)
{
    if (fVerbose)
        std::fprintf(stderr, "<- %s\n", qPrintable(Readable(lFrame)));
    QByteArray body = lFrame;
    bool checkOk = true;
    // Unless SentWithoutCheck says the frame carries no check, the last two bytes are the check
    // and must equal CheckText of the rest; a frame shorter than two bytes fails the check.
    if (!SentWithoutCheck(body)) {
        if (body.size() < 2) {
            checkOk = false;
        } else {
            const QByteArray check = body.right(2);
            body.chop(2);
            checkOk = check == CheckText(body);
        }
    }
    const QByteArray key = CommandOf(body);
    QByteArray params, data;
    // Everything before the first occurrence of the two-character key is the ';'-separated
    // parameter text and everything after it is data, e.g. "1;3$h…" gives params "1;3".
    const qsizetype at = key.isEmpty() ? -1 : body.indexOf(key);
    if (at >= 0) {
        params = body.left(at);
        data = body.mid(at + 2);
    }
    QByteArray reply;
    {
        std::lock_guard<std::recursive_mutex> lock(fMutex);
        // The body is recorded even when it is refused, so Received shows what actually arrived.
        fReceived << body;
        Fault f;
        try {
            // Refusal order: a bad check or a "badcheck" fault first (code 2), then an "error"
            // fault with its own code, then an unrecognised key (254); only then is the command
            // executed.
            if (!checkOk || takeFault(key, body, FaultKind::BadCheck, &f))
                throw Refusal{2};
            if (takeFault(key, body, FaultKind::Error, &f))
                throw Refusal{f.arg};
            if (key.isEmpty())
                throw Refusal{254};
            reply = execute(key, params, data);
            // "#n" does not clear the error state, so it can report the error of the command
            // before it.
            if (key != "#n") {
                fAccepted = true;
                fLastError = 0;
            }
        } catch (const Refusal &r) {
            fAccepted = false;
            fLastError = r.code;
            reply.clear();
        }
    }
    // Only commands with a reply text are answered; an empty reply, from a refusal or a command
    // without an answer, sends nothing.
    if (!reply.isEmpty())
        answer(key.isEmpty() ? QByteArray("?") : key, body, reply, true);
    else {
        // Commands without an answer may still be hit by an answer fault (an unexpected reply).
        std::lock_guard<std::recursive_mutex> lock(fMutex);
        Fault f;
        // Here only a garbage fault is honoured, so junk can arrive where no answer was expected.
        if (takeFault(key, body, FaultKind::Garbage, &f)) {
            QByteArray junk;
            for (int i = 0; i < f.arg; ++i)
                junk += static_cast<char>('A' + (i * 7) % 26);
            writeOut(junk);
        }
    }
}

void TThermalEmulator::answer(const QByteArray &lKey, const QByteArray &lRequest, const QByteArray &lBody, bool lFramed)
{
    Fault f;
    int delay = 0;
    int splitGap = -1;
    QByteArray garbage;
    bool partial = false;
    bool endless = false;
    {
        std::lock_guard<std::recursive_mutex> lock(fMutex);
        // A silence fault returns before any other fault is taken, so delay, split and similar
        // faults for the same command stay queued for a later answer.
        if (takeFault(lKey, lRequest, FaultKind::Silence, &f))
            return;
        // The global answer delay and a delay fault add up, e.g. answerdelay 100 plus "delay *
        // 500" gives 600 ms.
        delay = fAnswerDelay;
        if (takeFault(lKey, lRequest, FaultKind::Delay, &f))
            delay += f.arg;
        if (takeFault(lKey, lRequest, FaultKind::Split, &f))
            splitGap = f.arg;
        if (takeFault(lKey, lRequest, FaultKind::Garbage, &f)) {
            for (int i = 0; i < f.arg; ++i)
                garbage += static_cast<char>('A' + (i * 7) % 26);
        }
        partial = takeFault(lKey, lRequest, FaultKind::Partial, &f);
        endless = takeFault(lKey, lRequest, FaultKind::Endless, &f);
    }
    QByteArray out = garbage;
    // An endless answer opens a frame and sends 4000 digits with no terminator, replacing the real
    // reply; any garbage still goes first.
    if (endless) {
        out += "\x1bP" + QByteArray(4000, '9');
    } else if (lFramed) {
        QByteArray framed = "\x1bP" + lBody + "\x1b\\";
        // A partial answer loses its second half, terminator included, e.g. a 10-byte frame keeps
        // its first 5 bytes.
        if (partial)
            framed.chop(framed.size() / 2);
        out += framed;
    } else {
        out += lBody;
    }
    if (fVerbose)
        std::fprintf(stderr, "-> %s\n", qPrintable(Readable(out)));
    writeAnswer(out, delay, splitGap);
}

// --- documents ----------------------------------------------------------------------------------

QString TThermalEmulator::rateText(int slot) const
{
    // Rates are shown with two decimals, e.g. 2300 → "23.00"; exempt and inactive slots show as
    // 100.00 and 101.00.
    const int r = fRates[slot];
    if (r == kExempt)
        return QStringLiteral("100.00");
    if (r == kInactive)
        return QStringLiteral("101.00");
    return QStringLiteral("%1.%2").arg(r / 100).arg(r % 100, 2, 10, QLatin1Char('0'));
}

QString TThermalEmulator::documentHead(const QString &lTitle) const
{
    // The device clock is the host clock shifted by the offset that "$c" stores, so it keeps
    // running after being set.
    const QDateTime now = QDateTime::currentDateTime().addSecs(fClockOffsetSecs);
    QString out = fHeader + QLatin1Char('\n');
    // The number shown is the one the document will get, because print increments fDocumentNo only
    // afterwards.
    out += padLine(now.toString(QStringLiteral("yyyy-MM-dd hh:mm")), QStringLiteral("nr wydr. %1").arg(fDocumentNo + 1))
           + QLatin1Char('\n');
    out += lTitle + QLatin1Char('\n');
    out += QString(40, QLatin1Char('-')) + QLatin1Char('\n');
    return out;
}

void TThermalEmulator::print(const QString &lDocument)
{
    // Each printed document, cancelled receipts included, advances the document number; the 40 '='
    // characters separate documents in the journal.
    ++fDocumentNo;
    fDocuments << lDocument;
    appendJournal(lDocument + QString(40, QLatin1Char('=')) + QLatin1Char('\n'));
}

qint64 TThermalEmulator::itemsTotal() const
{
    qint64 t = 0;
    // Each line counts gross minus discount; a markup is stored as a negative discount and so adds
    // to the total.
    for (const Item &i : fItems)
        t += i.gross - i.discount;
    return t;
}

// The ended receipt, with the lines given after it.
void TThermalEmulator::finishReceipt()
{
    QString doc = fPending;
    for (const QString &l : fAfterLines)
        doc += l + QLatin1Char('\n');
    print(doc);
    fPending.clear();
    fAfterLines.clear();
    fAfter = false;
}

// --- commands ------------------------------------------------------------------------------------

QByteArray TThermalEmulator::execute(const QByteArray &lKey, const QByteArray &lParams, const QByteArray &lData)
{
    const QList<QByteArray> p = lParams.split(';');
    // A missing parameter reads as 0, which selects the default case in most commands.
    auto param = [&p](int i) { return i < p.size() ? p.at(i).toInt() : 0; };
    const bool novitus = fDialect == Dialect::Novitus;
    const QDateTime now = QDateTime::currentDateTime().addSecs(fClockOffsetSecs);

    if (lKey == "#v") {
        static const char *const names[] = {"THERMAL EMU", "INNOVA EMU", "NOVITUS EMU"};
        return QByteArray("1#V") + names[static_cast<int>(fDialect)] + "/2.04";
    }
    if (lKey == "#n")
        return "1#N" + QByteArray::number(fLastError);
    if (lKey == "#e")
        return {};
    if (lKey == "#s") {
        // Parameter 50 reports the document number and date; 23 reports fiscal mode, the seven
        // rates, receipt number, rate totals and cash; anything else is refused.
        if (param(0) == 50)
            return "1#S" + QByteArray::number(fDocumentNo) + '/' + now.toString(QStringLiteral("yyyy-MM-dd")).toLatin1() + '/';
        if (param(0) != 23)
            throw Refusal{3};
        QByteArray s = QByteArray("1#S") + (fFiscal ? "1" : "0") + ";0;0;0;0;0;0;0;0/";
        for (int i = 0; i < 7; ++i)
            s += rateText(i).toLatin1() + '/';
        s += QByteArray::number(fReceiptNo) + '/';
        for (int i = 0; i < 7; ++i)
            s += money(fTotals[i]).toLatin1() + '/';
        s += money(fCash).toLatin1() + "/ABC12345678/";
        return s;
    }
    if (lKey == "$h") {
        if (fTransaction)
            throw Refusal{95};
        // Starting a new receipt while the previous one still waits for after-lines prints that
        // one first.
        if (fAfter)
            finishReceipt();
        fTransaction = true;
        fItems.clear();
        fBarCode.clear();
        // With parameter 1 equal to 3, the first CR-separated data field is the bar code printed
        // on the receipt.
        if (param(1) == 3)
            fBarCode = fromCp1250(lData.split(CR).value(0));
        return {};
    }
    if (lKey == "$l") {
        if (!fTransaction)
            throw Refusal{21};
        // Data is name, quantity, then "slot/price/gross[/discount/discount name]" separated by
        // CR; e.g. "2 szt" as quantity is read as 2 from the text before the space and printed as
        // given.
        const QList<QByteArray> parts = lData.split(CR);
        if (parts.size() < 3)
            throw Refusal{3};
        Item it;
        it.rawName = parts.at(0);
        if (it.rawName.trimmed().isEmpty() || it.rawName.size() > 40)
            throw Refusal{16};
        it.name = fromMazovia(it.rawName);
        QByteArray qtyText = parts.at(1).trimmed();
        if (qtyText.isEmpty() || qtyText.size() > 20)
            throw Refusal{17};
        it.qty = fromCp1250(qtyText);
        bool ok = false;
        const double qty = qtyText.split(' ').value(0).toDouble(&ok);
        if (!ok || qty <= 0)
            throw Refusal{17};
        const QList<QByteArray> f = parts.mid(2).join(CR).split('/');
        if (f.size() < 3 || f.at(0).size() != 1)
            throw Refusal{18};
        // The rate letter A–G selects slot 0–6; the slot must be active and the name must not be
        // on the "block" list.
        it.slot = f.at(0).at(0) - 'A';
        if (it.slot < 0 || it.slot > 6 || fRates[it.slot] == kInactive)
            throw Refusal{18};
        if (fBlocked.contains(it.name))
            throw Refusal{18};
        if (!amount(f.at(1), it.price) || it.price <= 0)
            throw Refusal{19};
        // Gross must match quantity × price within one grosz, e.g. qty 2, price 1.50 → 300, so a
        // gross of 3.00 or 3.01 passes and 3.05 is refused.
        if (!amount(f.at(2), it.gross) || std::llabs(std::llround(qty * static_cast<double>(it.price)) - it.gross) > 1)
            throw Refusal{20};
        // Parameter 1 selects the line discount: 1 and 3 take an amount, 2 and 4 a percentage in
        // hundredths (10.00 on 300 → 1000 → 30 grosze), and 3 and 4 turn it into a markup by
        // negating it.
        const int kind = param(1);
        if (kind > 0) {
            qint64 v = 0;
            if (!amount(f.value(3), v) || v < 0)
                throw Refusal{20};
            if (kind == 1 || kind == 3)
                it.discount = v;
            else
                it.discount = std::llround(static_cast<double>(it.gross) * static_cast<double>(v) / 10000.0);
            if (kind >= 3)
                it.discount = -it.discount;
            it.discountName = fromCp1250(f.value(4));
            // A discount may not bring the line below zero.
            if (it.gross - it.discount < 0)
                throw Refusal{22};
        }
        fItems.push_back(it);
        return {};
    }
    if (lKey == "$g") {
        const QList<QByteArray> parts = lData.split(CR);
        const QString name = fromMazovia(parts.value(0));
        // The slot letter is validated just as for a sale line; the answer is "2" for a blocked
        // name and "1" otherwise.
        const int slot = parts.value(1).isEmpty() ? -1 : parts.value(1).at(0) - 'A';
        if (slot < 0 || slot > 6 || fRates[slot] == kInactive)
            throw Refusal{18};
        return "1#G" + QByteArray(fBlocked.contains(name) ? "2" : "1") + '/';
    }
    if (lKey == "$e" || lKey == "$x" || lKey == "$y") {
        if (lKey == "$e" && param(0) == 0) {
            // Cancel.
            if (!fTransaction)
                throw Refusal{21};
            // Cancellation prints the lines as entered under a cancelled mark; it adds nothing to
            // the rate totals and the receipt number stays unchanged.
            QString doc = documentHead(QStringLiteral("PARAGON FISKALNY"));
            for (const Item &i : fItems)
                doc += padLine(i.name, money(i.gross)) + QLatin1Char('\n');
            doc += QStringLiteral("*** ANULOWANY ***\n");
            print(doc);
            fTransaction = false;
            fItems.clear();
            return {};
        }
        if (!fTransaction)
            throw Refusal{29};
        const QList<QByteArray> lines = lData.split(CR);
        // The amounts sit in the last CR-separated line as '/'-separated fields whose positions
        // differ between "$e", "$x" and "$y".
        const QList<QByteArray> f = lines.last().split('/');
        qint64 total = 0, disc = 0, cash = 0, paidOther = 0;
        int pc = 0, kind = 0;
        QStringList forms;
        if (lKey == "$e") {
            pc = param(3);
            kind = param(4);
            const QByteArray code = lines.value(0);
            if (fDialect == Dialect::Innova && code.isEmpty())
                throw Refusal{25};
            // The code in the first data line is limited to three bytes, and Dialect::Innova also
            // requires it to be present.
            if (code.size() > 3)
                throw Refusal{25};
            if (!amount(f.value(0), cash) || !amount(f.value(1), total))
                throw Refusal{26};
            if (kind != 0 && !amount(f.value(2), disc))
                throw Refusal{27};
        } else if (lKey == "$x") {
            pc = param(1);
            kind = param(3);
            qint64 card = 0;
            if (!amount(f.value(0), total) || !amount(f.value(2), cash) || !amount(f.value(3), card))
                throw Refusal{26};
            if (kind != 0 && !amount(f.value(1), disc))
                throw Refusal{27};
            if (card > 0)
                forms << QStringLiteral("Karta ") + money(card);
            paidOther = card;
        } else {
            pc = param(1);
            kind = param(4);
            const int n = param(8);
            if (!amount(f.value(0), total) || !amount(f.value(3), cash))
                throw Refusal{26};
            if (kind != 0 && !amount(f.value(2), disc))
                throw Refusal{27};
            for (int i = 0; i < n; ++i) {
                qint64 a = 0;
                if (!amount(f.value(4 + i), a))
                    throw Refusal{26};
                forms << fromCp1250(lines.value(3 + i)) + QLatin1Char(' ') + money(a);
                paidOther += a;
            }
        }
        // With kind 1, a discount under one złoty is a fraction of the item total, e.g. "0.10" →
        // 10 → 5000 × 10 / 100 = 500 grosze.
        if (kind == 1 && disc > 0 && disc < 100) // a fraction: 0.10 is 10 %
            disc = std::llround(static_cast<double>(itemsTotal()) * static_cast<double>(disc) / 100.0);
        const qint64 items = itemsTotal();
        // The total may be sent either before or after the bill discount: with items 5000 and disc
        // 500, totals 5000 and 4500 both give due 4500, and any other total is refused.
        if (total != items && total != items - disc)
            throw Refusal{27};
        const qint64 due = total == items ? items - disc : total;
        // Only "$x" and "$y" check that cash plus the other forms cover the amount due.
        if (lKey != "$e" && cash + paidOther < due)
            throw Refusal{26};
        QString doc = documentHead(QStringLiteral("PARAGON FISKALNY"));
        if (!fBarCode.isEmpty())
            doc += QStringLiteral("Kod: ") + fBarCode + QLatin1Char('\n');
        qint64 perRate[7] = {0, 0, 0, 0, 0, 0, 0};
        for (const Item &i : fItems) {
            doc += i.name + QLatin1Char('\n');
            doc += padLine(QStringLiteral("  %1 x %2").arg(i.qty, money(i.price)),
                           money(i.gross) + QLatin1Char(' ') + QChar(u'A' + i.slot))
                   + QLatin1Char('\n');
            if (i.discount != 0)
                doc += padLine(QStringLiteral("  %1 %2").arg(i.discount > 0 ? QStringLiteral("Rabat") : QStringLiteral("Narzut"),
                                                            i.discountName),
                               money(-i.discount))
                       + QLatin1Char('\n');
            // Per-rate sums include line discounts but not the bill discount; they also feed the
            // running totals reported by "#s" and "#r".
            perRate[i.slot] += i.gross - i.discount;
        }
        doc += QString(40, QLatin1Char('-')) + QLatin1Char('\n');
        for (int s = 0; s < 7; ++s) {
            if (perRate[s] != 0)
                doc += padLine(QStringLiteral("Sprzed. opod. PTU %1 %2%").arg(QChar(u'A' + s)).arg(rateText(s)),
                               money(perRate[s]))
                       + QLatin1Char('\n');
            fTotals[s] += perRate[s];
        }
        if (disc != 0)
            doc += padLine(QStringLiteral("Rabat"), money(-disc)) + QLatin1Char('\n');
        doc += padLine(QStringLiteral("SUMA PLN"), money(due)) + QLatin1Char('\n');
        if (cash > 0)
            doc += padLine(QStringLiteral("Gotówka"), money(cash)) + QLatin1Char('\n');
        for (const QString &fm : forms)
            doc += fm + QLatin1Char('\n');
        // Change is shown only when cash was given, e.g. due 4500, card 2000, cash 3000 → change
        // 500.
        const qint64 change = cash + paidOther - due;
        if (change > 0 && cash > 0)
            doc += padLine(QStringLiteral("Reszta"), money(change)) + QLatin1Char('\n');
        ++fReceiptNo;
        doc += QStringLiteral("#%1 %2\n").arg(fReceiptNo).arg(novitus ? QStringLiteral("NOVITUS") : QStringLiteral("PARAGON"));
        // Only the cash that stays in the drawer is added: in the example above, min(3000, 4500 −
        // 2000) = 2500.
        fCash += std::min(cash, due > paidOther ? due - paidOther : 0);
        fTransaction = false;
        fItems.clear();
        fPending = doc;
        fAfterLines.clear();
        fAfter = true;
        // Payment code 3 keeps the receipt open for after-lines given by "$z"; any other code
        // prints it at once.
        if (pc != 3)
            finishReceipt();
        return {};
    }
    if (lKey == "$z") {
        if (!fAfter)
            throw Refusal{21};
        // Parameter 28 ends the after-lines and prints the receipt; anything else adds one line of
        // at most 40 bytes, without its trailing CR.
        if (param(0) == 28) {
            finishReceipt();
            return {};
        }
        QByteArray line = lData;
        if (line.endsWith(CR))
            line.chop(1);
        if (line.size() > 40)
            throw Refusal{25};
        fAfterLines << fromCp1250(line);
        return {};
    }
    if (lKey == "#i" || lKey == "#d" || lKey == "#z") {
        qint64 v = 0;
        // The amount is the first '/'-separated data field; "#i" adds it to the drawer up to a
        // 9999999999 grosz ceiling, while "#d" and "#z" take it out and may not exceed the cash
        // present.
        if (!amount(lData.split('/').value(0), v) || v < 0)
            throw Refusal{34};
        if (lKey == "#i") {
            if (fCash + v > 9999999999LL)
                throw Refusal{31};
            fCash += v;
        } else {
            if (v > fCash)
                throw Refusal{32};
            fCash -= v;
        }
        const QString title = lKey == "#i" ? QStringLiteral("WPŁATA DO KASY")
                              : lKey == "#d" ? QStringLiteral("WYPŁATA Z KASY")
                                             : QStringLiteral("ZWROT GOTÓWKI");
        print(documentHead(title) + padLine(QStringLiteral("Kwota"), money(v)) + QLatin1Char('\n'));
        return {};
    }
    if (lKey == "#t") {
        print(documentHead(QStringLiteral("STAN KASY")) + padLine(QStringLiteral("Gotówka w kasie"), money(fCash))
              + QLatin1Char('\n'));
        return {};
    }
    if (lKey == "#r") {
        if (fTransaction)
            throw Refusal{21};
        QString doc = documentHead(QStringLiteral("RAPORT DOBOWY FISKALNY"));
        // The date comes from parameters 1–3 as two-digit year, month and day; the rate totals are
        // printed but not reset.
        doc += QStringLiteral("Data: 20%1-%2-%3\n").arg(param(1), 2, 10, QLatin1Char('0')).arg(param(2), 2, 10, QLatin1Char('0')).arg(param(3), 2, 10, QLatin1Char('0'));
        for (int s = 0; s < 7; ++s)
            doc += padLine(QStringLiteral("PTU %1").arg(QChar(u'A' + s)), money(fTotals[s])) + QLatin1Char('\n');
        print(doc);
        return {};
    }
    if (lKey == "#o") {
        // Parameter 6 equal to 6 picks the monthly title and equal to 1 marks the report as short;
        // the six date parameters are printed unpadded.
        print(documentHead(param(6) == 6 ? QStringLiteral("RAPORT MIESIĘCZNY") : QStringLiteral("RAPORT OKRESOWY"))
              + QStringLiteral("Od 20%1-%2-%3 do 20%4-%5-%6%7\n")
                    .arg(param(0)).arg(param(1)).arg(param(2)).arg(param(3)).arg(param(4)).arg(param(5))
                    .arg(param(6) == 1 ? QStringLiteral(" (skrócony)") : QString()));
        return {};
    }
    if (lKey == "#l")
        return {};
    if (lKey == "$d")
        return {};
    if (lKey == "#c")
        return "1#C" + now.toString(QStringLiteral("yy;M;d;h;m;s")).toLatin1();
    if (lKey == "$c") {
        // A date or time that does not exist is refused; otherwise only the offset from the host
        // clock is stored.
        const QDateTime t(QDate(2000 + param(0), param(1), param(2)), QTime(param(3), param(4), param(5)));
        if (!t.isValid())
            throw Refusal{5};
        fClockOffsetSecs = QDateTime::currentDateTime().secsTo(t);
        return {};
    }
    if (lKey == "$p") {
        if (fTransaction)
            throw Refusal{21};
        const QList<QByteArray> r = lData.split('/');
        // Parameter 0 gives how many '/'-separated rates follow (1–7); each is a percentage read
        // as hundredths, 100.00 maps to exempt, and slots beyond the count become inactive.
        const int count = param(0);
        if (count < 1 || count > 7 || r.size() < count)
            throw Refusal{11};
        int next[7];
        for (int i = 0; i < 7; ++i)
            next[i] = kInactive;
        for (int i = 0; i < count; ++i) {
            qint64 v = 0;
            if (!amount(r.at(i), v) || v < 0 || v > 10100)
                throw Refusal{11};
            next[i] = v == 10000 ? kExempt : static_cast<int>(v);
        }
        // Sending exactly the current rates is refused, so a rate change always changes something
        // and prints its report.
        if (std::equal(next, next + 7, fRates))
            throw Refusal{11};
        std::copy(next, next + 7, fRates);
        QString doc = documentHead(QStringLiteral("ZMIANA STAWEK PTU"));
        for (int i = 0; i < 7; ++i)
            doc += QStringLiteral("PTU %1 %2\n").arg(QChar(u'A' + i)).arg(rateText(i));
        print(doc);
        return {};
    }
    if (lKey == "#u") {
        if (novitus)
            throw Refusal{254};
        QString h = fHeader;
        // The header travels with CR between lines, matching the CR-separated fields used
        // elsewhere in the protocol.
        h.replace(QLatin1Char('\n'), QLatin1Char('\r'));
        return "1#U" + toCp1250(h);
    }
    if (lKey == "$f") {
        if (novitus)
            throw Refusal{254};
        QByteArray t = lData;
        if (t.endsWith(FF))
            t.chop(1);
        // A trailing FF ends the header text; an empty header or one longer than 500 bytes is
        // refused.
        if (t.trimmed().isEmpty() || t.size() > 500)
            throw Refusal{12};
        fHeader = fromCp1250(t);
        return {};
    }
    if (lKey == "#A") {
        if (novitus)
            throw Refusal{254};
        return {};
    }
    // Any key not handled above is refused with code 254, as an empty key is in handleFrame.
    throw Refusal{254};
}

// --- control -------------------------------------------------------------------------------------

void TThermalEmulator::SetDialect(Dialect lDialect)
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    fDialect = lDialect;
}

QStringList TThermalEmulator::Documents() const
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    return fDocuments;
}

QList<QByteArray> TThermalEmulator::Received() const
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    return fReceived;
}

QList<QByteArray> TThermalEmulator::Received(const QByteArray &lKey) const
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    QList<QByteArray> out;
    for (const QByteArray &b : fReceived) {
        // A stored body matches by its command key, by starting with lKey, or by equalling lKey
        // upper-cased, so "enq" also finds the recorded "ENQ".
        if (CommandOf(b) == lKey || b.startsWith(lKey) || (lKey.toUpper() == b))
            out << b;
    }
    return out;
}

void TThermalEmulator::ClearReceived()
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    fReceived.clear();
}

QString TThermalEmulator::Control(const QString &lLine)
{
    // Words are split on spaces, and the verb is case-insensitive.
    const QStringList w = lLine.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.isEmpty())
        return QStringLiteral("ERR empty");
    const QString verb = w.at(0).toLower();
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    auto num = [&w](int i, int def) { return wordNumber(w, i, def); };
    // args is the count of numeric arguments before "times", def their default, and required
    // whether that argument must be given, e.g. "delay $l 500 2" → arg 500 for two answers, and
    // "garbage *" → 16 bytes once.
    static const struct {
        const char *verb;
        FaultKind kind;
        int args; // numeric arguments before "times"
        int def;
        bool required;
    } faults[] = {
        {"error", FaultKind::Error, 1, 0, true},      {"badcheck", FaultKind::BadCheck, 0, 0, false},
        {"silence", FaultKind::Silence, 0, 0, false}, {"delay", FaultKind::Delay, 1, 0, true},
        {"split", FaultKind::Split, 1, 30, false},    {"garbage", FaultKind::Garbage, 1, 16, false},
        {"partial", FaultKind::Partial, 0, 0, false}, {"endless", FaultKind::Endless, 0, 0, false},
    };
    for (const auto &d : faults) {
        if (verb != QLatin1String(d.verb))
            continue;
        if (w.size() < 2 || (d.required && w.size() < 3))
            return QStringLiteral("ERR usage: %1 <cmd|*>%2 [times]").arg(verb, d.args ? QStringLiteral(" <n>") : QString());
        Fault f;
        f.cmd = w.at(1).toLatin1();
        // Status faults are stored in lower case because handleStatus looks them up by the keys
        // "enq" and "dle".
        if (f.cmd == "enq" || f.cmd == "dle" || f.cmd == "bel" || f.cmd == "ENQ" || f.cmd == "DLE")
            f.cmd = f.cmd.toLower();
        f.kind = d.kind;
        f.arg = d.args ? num(2, d.def) : 0;
        // A negative count is clamped to 0, which makes the fault hit every matching command.
        f.times = std::max(0, num(2 + d.args, 1));
        fFaults.push_back(f);
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("clear")) {
        fFaults.clear();
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("dle")) {
        fDleBits = num(1, 0);
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("baud")) {
        fBaud = num(1, 0);
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("dialect")) {
        const QString d = w.value(1).toLower();
        if (d == QLatin1String("thermal"))
            fDialect = Dialect::Thermal;
        else if (d == QLatin1String("innova"))
            fDialect = Dialect::Innova;
        else if (d == QLatin1String("novitus"))
            fDialect = Dialect::Novitus;
        else
            return QStringLiteral("ERR usage: dialect thermal|innova|novitus");
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("fiscal")) {
        fFiscal = num(1, 1) != 0;
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("answerdelay")) {
        fAnswerDelay = std::max(0, num(1, 0));
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("rates")) {
        if (!readRates(w.value(1), fRates, kExempt, kInactive))
            return QStringLiteral("ERR usage: rates r1,r2,r3,r4,r5,r6,r7");
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("header")) {
        // The text after the six-letter verb is the header, with "|" separating lines.
        QString h = lLine.trimmed().mid(6).trimmed();
        h.replace(QLatin1Char('|'), QLatin1Char('\n'));
        fHeader = h;
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("block")) {
        fBlocked << lLine.trimmed().mid(5).trimmed();
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("counters")) {
        // Only the receipt and document numbers can be set; an argument that is missing keeps the
        // current value.
        fReceiptNo = num(1, static_cast<int>(fReceiptNo));
        fDocumentNo = num(2, static_cast<int>(fDocumentNo));
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("cash"))
        return money(fCash);
    if (verb == QLatin1String("state")) {
        static const char *const dialects[] = {"thermal", "innova", "novitus"};
        // One line with the dialect, transaction flag, item count, cash, counters, last error, DLE
        // bits, bell count, document count and number of queued faults.
        return QStringLiteral("dialect=%1 transaction=%2 items=%3 cash=%4 receipt=%5 document=%6 error=%7 dle=%8 "
                              "beeps=%9 documents=%10 faults=%11")
            .arg(QLatin1String(dialects[static_cast<int>(fDialect)]))
            .arg(fTransaction ? 1 : 0)
            .arg(fItems.size())
            .arg(money(fCash))
            .arg(fReceiptNo)
            .arg(fDocumentNo)
            .arg(fLastError)
            .arg(fDleBits)
            .arg(fBeeps)
            .arg(fDocuments.size())
            .arg(fFaults.size());
    }
    return QStringLiteral("ERR unknown control: ") + verb;
}

} // namespace vkp
