/*
 * Emulates a Posnet fiscal printer: bytes from the client are cut into STX…ETX frames, each frame
 * is checked for its "#XXXX" CRC trailer, decoded from CP1250 and split on tabs into a mnemonic
 * and two-letter fields. execute then runs the command against the device state (transaction state
 * fTs, items, payments, counters, cash, rates, header) and produces either an answer or a Refusal
 * code. Control lines queue faults that handleFrame and send consume per mnemonic, so a test can
 * make the next answer late, split, corrupt, missing or extra. Every state change happens under
 * fMutex; send re-takes the lock only to pick its faults and writes outside it.
 */
#include "posnetemulator.h"

#include "foundation/utils/codepage.h"

#include <QDateTime>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vkp {

namespace {

// Frame start and end bytes, and the field separator inside a frame.
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char TAB = 0x09;
// Rate sentinels in hundredths of a percent, the same unit as real rates (2300 is 23.00%): kExempt
// marks a tax-free slot and kInactive a disabled one. vatset accepts 0..kExempt or exactly
// kInactive.
constexpr int kInactive = 10100;
constexpr int kExempt = 10000;
// Cap on buffered bytes while waiting for an ETX; past it the buffer is dropped and ERR ?11 is
// answered.
constexpr int kMaxInput = 64 * 1024;

// Formats grosze as złoty with two decimals and the sign in front. For example, -1234 gives
// "-12.34" and 5 gives "0.05".
QString money(qint64 grosze)
{
    const qint64 a = grosze < 0 ? -grosze : grosze;
    return QStringLiteral("%1%2.%3").arg(grosze < 0 ? QStringLiteral("-") : QString()).arg(a / 100).arg(a % 100, 2, 10, QLatin1Char('0'));
}

// Puts right at the end of a line of width characters. For example, "SUMA PLN" (8) and "12.34" (5)
// get 27 spaces, 40 in all; when they don't fit, a single space keeps them apart.
QString padLine(const QString &left, const QString &right, int width = 40)
{
    const int gap = std::max(1, width - static_cast<int>(left.size()) - static_cast<int>(right.size()));
    return left + QString(gap, QLatin1Char(' ')) + right;
}

// The value of field lName among the fields, or null when missing.
QString field(const QStringList &f, const char *name)
{
    // The first field that starts with the name wins, so a repeated field yields its first value.
    for (const QString &s : f) {
        if (s.startsWith(QLatin1String(name)) && s.size() >= 2)
            return s.mid(2);
    }
    return QString();
}

// Only tests the prefix, so a field with the name but no value still counts as present; need
// relies on this to tell "missing" (refusal 2) from "unreadable" (refusal 3).
bool has(const QStringList &f, const char *name)
{
    for (const QString &s : f) {
        if (s.startsWith(QLatin1String(name)))
            return true;
    }
    return false;
}

// Whole numbers only. "12.5" or "" fail, which callers turn into a refusal.
bool toNum(const QString &s, qint64 &out)
{
    bool ok = false;
    out = s.toLongLong(&ok);
    return ok;
}

// A device-level refusal carried out of the command handlers.
struct Refusal {
    int code;
};

} // namespace

// Default rates: slots A–D 23%, 8%, 5%, 0%; E exempt; F and G inactive.
TPosnetEmulator::TPosnetEmulator()
    : fRates{2300, 800, 500, 0, kExempt, kInactive, kInactive},
      fHeader(QStringLiteral("SKLEP TESTOWY\nul. Próżna 1\n00-001 Warszawa\nNIP 525-000-00-00"))
{
}

TPosnetEmulator::~TPosnetEmulator()
{
    Stop();
}

// CRC-16 with polynomial 0x1021, initial value 0 and no final XOR, processed MSB first through a
// 256-entry table built on the first call. handleFrame checks incoming frames with it and send
// uses it to frame answers.
quint16 TPosnetEmulator::Crc(const QByteArray &lData)
{
    static quint16 table[256];
    static bool made = false;
    if (!made) {
        for (int i = 0; i < 256; ++i) {
            quint16 c = static_cast<quint16>(i << 8);
            for (int b = 0; b < 8; ++b)
                c = (c & 0x8000) ? static_cast<quint16>((c << 1) ^ 0x1021) : static_cast<quint16>(c << 1);
            table[i] = c;
        }
        made = true;
    }
    quint16 crc = 0;
    for (const char ch : lData)
        crc = static_cast<quint16>((crc << 8) ^ table[((crc >> 8) ^ static_cast<quint8>(ch)) & 0xFF]);
    return crc;
}

void TPosnetEmulator::resetInput()
{
    fInput.clear();
}

// Appends the new bytes and then extracts every complete frame in the buffer. Bytes before an STX
// are discarded, and an STX with no ETX yet is kept for the next call. For example, "zz\x02abc"
// leaves "\x02abc" buffered.
void TPosnetEmulator::onBytes(const QByteArray &lData)
{
    fInput += lData;
    for (;;) {
        const qsizetype s = fInput.indexOf(STX);
        // With no STX at all, nothing in the buffer can ever start a frame, so all of it is thrown
        // away.
        if (s < 0) {
            fInput.clear();
            return;
        }
        if (s > 0)
            fInput.remove(0, s);
        const qsizetype e = fInput.indexOf(ETX);
        if (e < 0) {
            if (fInput.size() > kMaxInput) {
                fInput.clear();
                send(QByteArrayLiteral("ERR\t?11\t"), QStringLiteral("ERR"));
            }
            return;
        }
        // A new STX before the ETX: the earlier frame was broken off.
        const qsizetype s2 = fInput.indexOf(STX, 1);
        if (s2 > 0 && s2 < e) {
            fInput.remove(0, s2);
            continue;
        }
        // The body excludes both STX and ETX; the frame is removed before handling, so a nested
        // call path cannot see it twice.
        const QByteArray body = fInput.mid(1, e - 1);
        fInput.remove(0, e + 1);
        handleFrame(body);
    }
}

// Expects "<command>#<4 hex digits>": at least six bytes with '#' fifth from the end, so
// "sid\t#1A2B" splits into "sid\t" and "1A2B". The CRC is compared case-insensitively against the
// uppercase hex of Crc(command).
void TPosnetEmulator::handleFrame(const QByteArray &lBody)
{
    if (fVerbose)
        std::fprintf(stderr, "<- %s\n", lBody.toPercentEncoding(" \t#").constData());
    if (lBody.size() < 6 || lBody.at(lBody.size() - 5) != '#') {
        // Framing and CRC errors are answered with mnemonic "ERR", so faults aimed at "ERR" or "*"
        // apply to these answers as well.
        send(QByteArrayLiteral("ERR\t?15\t"), QStringLiteral("ERR"));
        return;
    }
    const QByteArray cmd = lBody.left(lBody.size() - 5);
    const QByteArray crc = lBody.right(4);
    const QString expected = QStringLiteral("%1").arg(Crc(cmd), 4, 16, QLatin1Char('0')).toUpper();
    if (QString::fromLatin1(crc).toUpper() != expected) {
        send(QByteArrayLiteral("ERR\t?5\t"), QStringLiteral("ERR"));
        return;
    }
    const QString text = fromCp1250(cmd);
    QStringList parts = text.split(QLatin1Char(TAB));
    // Commands end with a tab, which would leave an empty last part; dropping it keeps parts to
    // the real fields.
    if (text.endsWith(QLatin1Char(TAB)))
        parts.removeLast();
    const QString mnemonic = parts.isEmpty() ? QString() : parts.takeFirst();
    QByteArray answer;
    {
        std::lock_guard<std::recursive_mutex> lock(fMutex);
        Fault f;
        // A lost frame or one arriving while muted is counted but neither logged in fCommands nor
        // answered, so the client sees a timeout.
        if (std::chrono::steady_clock::now() < fMutedUntil || takeFault(mnemonic, FaultKind::Lose, &f)) {
            ++fIgnored;
            if (fVerbose)
                std::fprintf(stderr, "   (not taken)\n");
            return;
        }
        // Logged without the trailing tab; Commands(mnemonic) relies on this form to match
        // "mnemonic" or "mnemonic\t…".
        QString logged = text;
        if (logged.endsWith(QLatin1Char(TAB)))
            logged.chop(1);
        fCommands << logged;
        // Injected errors take precedence over execution, and the command is not executed at all,
        // so device state stays unchanged.
        if (takeFault(mnemonic, FaultKind::Error, &f)) {
            answer = "ERR\t?" + QByteArray::number(f.arg) + "\t";
        } else if (takeFault(mnemonic, FaultKind::CmdError, &f)) {
            answer = toCp1250(mnemonic) + "\t?" + QByteArray::number(f.arg) + "\t";
        } else {
            try {
                answer = execute(mnemonic, parts, text);
            } catch (const Refusal &r) {
                answer = toCp1250(mnemonic) + "\t?" + QByteArray::number(r.code) + "\t";
            }
        }
    }
    // Sent after the lock is released; send takes it again only to pick its faults.
    send(answer, mnemonic);
}

// Finds the first queued fault of this kind whose cmd is the mnemonic or "*", copies it out and
// counts down its uses. A fault with times 0 is never decremented or removed, so it fires on every
// match until "clear".
bool TPosnetEmulator::takeFault(const QString &lMnemonic, FaultKind lKind, Fault *lOut)
{
    for (auto it = fFaults.begin(); it != fFaults.end(); ++it) {
        if (it->kind != lKind || (it->cmd != QLatin1String("*") && it->cmd != lMnemonic))
            continue;
        *lOut = *it;
        if (it->times > 0 && --it->times == 0)
            fFaults.erase(it);
        return true;
    }
    return false;
}

// Applies transport faults to one answer. Silence, Hang and Drop end here with nothing written,
// checked in that order. The others combine: a delay on top of fAnswerDelay, a split, garbage
// bytes, an extra frame, a broken frame, a corrupted CRC and an oversized field.
void TPosnetEmulator::send(const QByteArray &lText, const QString &lMnemonic)
{
    Fault f;
    int delay = 0;
    int splitGap = -1;
    QByteArray garbage;
    QByteArray extra;
    bool shortAnswer = false;
    bool badCrc = false;
    int oversize = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(fMutex);
        if (takeFault(lMnemonic, FaultKind::Silence, &f))
            return;
        if (takeFault(lMnemonic, FaultKind::Hang, &f)) {
            // Besides withholding this answer, it mutes the device: handleFrame ignores every
            // frame until the time runs out.
            fMutedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(f.arg);
            return;
        }
        if (takeFault(lMnemonic, FaultKind::Drop, &f)) {
            dropClient();
            return;
        }
        delay = fAnswerDelay;
        if (takeFault(lMnemonic, FaultKind::Delay, &f))
            delay += f.arg;
        if (takeFault(lMnemonic, FaultKind::Split, &f))
            splitGap = f.arg;
        if (takeFault(lMnemonic, FaultKind::Garbage, &f)) {
            // Deterministic filler: i = 0, 1, 2 give 'A', 'H', 'O'.
            for (int i = 0; i < f.arg; ++i)
                garbage += static_cast<char>('A' + (i * 7) % 26);
        }
        if (takeFault(lMnemonic, FaultKind::ExtraFrame, &f))
            extra = f.data;
        shortAnswer = takeFault(lMnemonic, FaultKind::Short, &f);
        badCrc = takeFault(lMnemonic, FaultKind::BadCrc, &f);
        if (takeFault(lMnemonic, FaultKind::Oversize, &f))
            oversize = f.arg;
    }
    // Builds STX text '#' CRC ETX. With a badcrc fault the CRC is XORed with a nonzero constant,
    // so the trailer is well formed but never matches the body.
    auto frame = [badCrc](QByteArray text) {
        const quint16 crc = static_cast<quint16>(Crc(text) ^ (badCrc ? 0x5A5A : 0));
        return QByteArray(1, STX) + text + '#' + QByteArray::number(crc, 16).rightJustified(4, '0').toUpper() + ETX;
    };
    QByteArray text = lText;
    // The oversize field is added before framing, so its CRC is correct and only its length is the
    // fault.
    if (oversize > 0)
        text += "xx" + QByteArray(oversize, 'X') + TAB;
    // Order on the wire: garbage, then the extra frame, then the real or shortened answer. The
    // extra frame precedes the real one, so a client reading one frame gets the wrong answer
    // first.
    QByteArray out = garbage;
    if (!extra.isEmpty())
        out += frame(extra);
    out += shortAnswer ? QByteArray("\x02??\x03") : frame(text);
    if (fVerbose)
        std::fprintf(stderr, "-> %s\n", out.toPercentEncoding(" \t#").constData());
    writeAnswer(out, delay, splitGap);
}

// --- control ---------------------------------------------------------------------------------

QString TPosnetEmulator::Control(const QString &lLine)
{
    // Control words are split on spaces, so values that need tabs or newlines use '|' instead
    // (extraframe, header).
    const QStringList w = lLine.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.isEmpty())
        return QStringLiteral("ERR empty");
    const QString verb = w.at(0).toLower();
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    auto num = [&w](int i, int def) { return wordNumber(w, i, def); };
    static const struct {
        const char *verb;
        FaultKind kind;
        // For error, cmderror, delay and oversize the number is mandatory. Split and garbage fall
        // back to def: "garbage *" gives arg 16 and times 1, while "split trline 50 3" gives a 50
        // gap for the next three trline answers.
        int args; // numeric arguments before "times"
        int def;
    } faults[] = {
        {"error", FaultKind::Error, 1, 0},     {"cmderror", FaultKind::CmdError, 1, 0},
        {"silence", FaultKind::Silence, 0, 0}, {"delay", FaultKind::Delay, 1, 0},
        {"split", FaultKind::Split, 1, 30},    {"garbage", FaultKind::Garbage, 1, 16},
        {"short", FaultKind::Short, 0, 0},     {"oversize", FaultKind::Oversize, 1, 2000},
        {"badcrc", FaultKind::BadCrc, 0, 0},   {"lose", FaultKind::Lose, 0, 0},
        {"drop", FaultKind::Drop, 0, 0},
    };
    for (const auto &d : faults) {
        if (verb != QLatin1String(d.verb))
            continue;
        if (w.size() < 2 || (d.args > 0 && (d.kind == FaultKind::Error || d.kind == FaultKind::CmdError ||
                                            d.kind == FaultKind::Delay || d.kind == FaultKind::Oversize) &&
                                 w.size() < 3))
            return QStringLiteral("ERR usage: %1 <cmd|*>%2 [times]").arg(verb, d.args ? QStringLiteral(" <n>") : QString());
        Fault f;
        f.cmd = w.at(1);
        f.kind = d.kind;
        f.arg = d.args ? num(2, d.def) : 0;
        // A times of 0, or a negative one clamped to 0, makes the fault permanent (see takeFault).
        f.times = std::max(0, num(2 + d.args, 1));
        fFaults.push_back(f);
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("extraframe")) {
        if (w.size() < 3)
            return QStringLiteral("ERR usage: extraframe <cmd|*> <text> [times]");
        Fault f;
        f.cmd = w.at(1);
        f.kind = FaultKind::ExtraFrame;
        QString t = w.at(2);
        // The text becomes the body of a separately framed answer, with its own correct CRC, sent
        // before the real one.
        t.replace(QLatin1Char('|'), QLatin1Char(TAB));
        f.data = toCp1250(t);
        f.times = std::max(0, num(3, 1));
        fFaults.push_back(f);
        return QStringLiteral("OK");
    }
    // Seconds, fractions allowed ("1.5"), as milliseconds; -1 when unreadable.
    auto seconds = [&w](int i) {
        bool good = false;
        const double v = w.value(i).toDouble(&good);
        // For example, "1.5" gives 1500; negatives, values over a day and non-numbers give -1.
        return good && v >= 0 && v <= 86400 ? static_cast<int>(std::lround(v * 1000)) : -1;
    };
    if (verb == QLatin1String("hang")) {
        const int ms = seconds(2);
        if (w.size() < 3 || ms < 0)
            return QStringLiteral("ERR usage: hang <cmd|*> <seconds> [times]");
        Fault f;
        f.cmd = w.at(1);
        f.kind = FaultKind::Hang;
        f.arg = ms;
        f.times = std::max(0, num(3, 1));
        fFaults.push_back(f);
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("mute")) {
        const int ms = seconds(1);
        if (ms < 0)
            return QStringLiteral("ERR usage: mute <seconds>");
        fMutedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("clear")) {
        fFaults.clear();
        // Resets faults and muting only; counters, cash, documents and the logged commands are
        // kept.
        fMutedUntil = {};
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("status")) {
        // The value reported by sprn as "pr<status>".
        fStatus = num(1, 0);
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("fiscal")) {
        // The flag reported by scomm as fs0 or fs1.
        fFiscal = num(1, 1) != 0;
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("answerdelay")) {
        fAnswerDelay = std::max(0, num(1, 0));
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("maxtotal")) {
        bool ok = false;
        const qint64 v = w.value(1).toLongLong(&ok);
        if (!ok)
            return QStringLiteral("ERR usage: maxtotal <grosze>");
        // Upper limit in grosze that trline checks the running document total against.
        fMaxTotal = v;
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("rates")) {
        if (!readRates(w.value(1), fRates, kExempt, kInactive))
            return QStringLiteral("ERR usage: rates r1,r2,r3,r4,r5,r6,r7");
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("header")) {
        // Cuts the six letters of the verb, whatever their case, from the raw line, so the header
        // keeps its own spaces; '|' becomes a line break.
        QString h = lLine.trimmed().mid(6).trimmed();
        h.replace(QLatin1Char('|'), QLatin1Char('\n'));
        fHeader = h;
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("block")) {
        // Names blocked here are refused by trline and reported by dbchkplu, compared without
        // regard to case.
        fBlocked << lLine.trimmed().mid(5).trimmed();
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("counters")) {
        // Each counter takes its current value as the default, so "counters 5" changes only the
        // receipt counter.
        fBN = num(1, static_cast<int>(fBN));
        fHN = num(2, static_cast<int>(fHN));
        fFN = num(3, static_cast<int>(fFN));
        fRD = num(4, static_cast<int>(fRD));
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("cash"))
        return money(fCash);
    if (verb == QLatin1String("state")) {
        return QStringLiteral("ts=%1 items=%2 cash=%3 bn=%4 hn=%5 fn=%6 rd=%7 documents=%8 faults=%9 ignored=%10")
            .arg(fTs).arg(fItems.size()).arg(money(fCash)).arg(fBN).arg(fHN).arg(fFN).arg(fRD)
            .arg(fDocuments.size()).arg(fFaults.size()).arg(fIgnored);
    }
    return QStringLiteral("ERR unknown control: ") + verb;
}

QStringList TPosnetEmulator::Documents() const
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    return fDocuments;
}

QStringList TPosnetEmulator::Commands() const
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    return fCommands;
}

// Matches a whole mnemonic only: "trline" does not pick up "trlinex…", since the logged text must
// equal it or continue with a tab.
QStringList TPosnetEmulator::Commands(const QString &lMnemonic) const
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    QStringList out;
    for (const QString &c : fCommands) {
        if (c == lMnemonic || c.startsWith(lMnemonic + QLatin1Char(TAB)))
            out << c;
    }
    return out;
}

void TPosnetEmulator::ClearCommands()
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    fCommands.clear();
}

// --- the device --------------------------------------------------------------------------------

QString TPosnetEmulator::rateText(int slot) const
{
    // Hundredths of a percent to text: 2300 gives "23.00".
    return QString::number(fRates[slot] / 100.0, 'f', 2);
}

// Slot index to letter: slot 0 with 2300 gives "A 23.00%"; an exempt slot gives, for example, "E
// zw.".
QString TPosnetEmulator::rateLetterLine(int slot) const
{
    const QChar letter(QLatin1Char(static_cast<char>('A' + slot)));
    if (fRates[slot] == kExempt)
        return QStringLiteral("%1 zw.").arg(letter);
    return QStringLiteral("%1 %2%").arg(letter).arg(rateText(slot));
}

// Header block shared by all printouts. The number shown is fHN + 1 because each caller increments
// fHN before printing the document. The clock includes the offset set by rtcset.
QString TPosnetEmulator::documentHead(const QString &lTitle)
{
    const QDateTime now = QDateTime::currentDateTime().addSecs(fClockOffsetSecs);
    QString out = fHeader + QLatin1Char('\n');
    out += padLine(now.toString(QStringLiteral("yyyy-MM-dd hh:mm")), QStringLiteral("nr wydr. %1").arg(fHN + 1)) + QLatin1Char('\n');
    out += lTitle + QLatin1Char('\n');
    out += QString(40, QLatin1Char('-')) + QLatin1Char('\n');
    return out;
}

// Every printout is kept in fDocuments and appended to the journal with a separator line.
void TPosnetEmulator::print(const QString &lDocument)
{
    fDocuments << lDocument;
    appendJournal(lDocument + QString(40, QLatin1Char('=')) + QLatin1Char('\n'));
}

// Returns to state 0 and drops the open document's contents. fPending, fAfterLines and
// fLastReceipt are left alone, so trend must set state 3 after calling this.
void TPosnetEmulator::resetDocument()
{
    fTs = 0;
    fItems.clear();
    fPayments.clear();
    fBillDiscount = 0;
    fBillDiscountName.clear();
    fBarCode.clear();
    fInvoice.clear();
    fComments.clear();
}

// Item values already include line discounts and surcharges. A bill surcharge is stored as a
// negative fBillDiscount and so raises the total.
qint64 TPosnetEmulator::documentTotal() const
{
    qint64 t = 0;
    for (const Item &i : fItems)
        t += i.value;
    return t - fBillDiscount;
}

// Runs one command in the current state and returns the answer text, "<mnemonic>\t" plus any
// "xxvalue\t" fields. Refusals are thrown. fTs is 0 with no document, 1 for a receipt, 2 for an
// invoice, and 3 for a receipt that has ended but awaits trailer lines.
QByteArray TPosnetEmulator::execute(const QString &m, const QStringList &f, const QString &)
{
    auto ok = [&m](const QStringList &fields = {}) {
        QString t = m + QLatin1Char(TAB);
        for (const QString &x : fields)
            t += x + QLatin1Char(TAB);
        return toCp1250(t);
    };
    // A missing field gives refusal 2, and amount adds refusal 3 for a value that is not a whole
    // number.
    auto need = [&f](const char *name) {
        if (!has(f, name))
            throw Refusal{2};
        return field(f, name);
    };
    auto amount = [&](const char *name) {
        qint64 v = 0;
        if (!toNum(need(name), v))
            throw Refusal{3};
        return v;
    };
    auto inDocument = [&] {
        if (fTs != 1 && fTs != 2)
            throw Refusal{2005};
    };
    auto noDocument = [&] {
        if (fTs == 1 || fTs == 2)
            throw Refusal{2038};
    };
    const QDateTime now = QDateTime::currentDateTime().addSecs(fClockOffsetSecs);

    if (m == QLatin1String("sid"))
        return ok({QStringLiteral("nmPOSNET EMULATOR"), QStringLiteral("vr1.01")});
    if (m == QLatin1String("sprn"))
        return ok({QStringLiteral("pr%1").arg(fStatus)});
    if (m == QLatin1String("scomm")) {
        // State 3 is reported as ts1, so the client sees the receipt as still open until trftrend.
        return ok({QStringLiteral("fs%1").arg(fFiscal ? 1 : 0), QStringLiteral("tz0"),
                   QStringLiteral("ts%1").arg(fTs == 3 ? 1 : fTs),
                   QStringLiteral("hr%1").arg(fHeader.isEmpty() ? 0 : 1), QStringLiteral("nu0")});
    }
    if (m == QLatin1String("rtcget"))
        return ok({QStringLiteral("da") + now.toString(QStringLiteral("yyyy-MM-dd,hh:mm"))});
    if (m == QLatin1String("rtcset")) {
        const QString da = need("da");
        // Seconds are optional: "2024-05-01;12:30" is accepted by the second format. Only the
        // offset to the host clock is stored, so the emulated clock keeps running.
        QDateTime t = QDateTime::fromString(da, QStringLiteral("yyyy-MM-dd;hh:mm:ss"));
        if (!t.isValid())
            t = QDateTime::fromString(da, QStringLiteral("yyyy-MM-dd;hh:mm"));
        if (!t.isValid())
            throw Refusal{2024};
        fClockOffsetSecs = QDateTime::currentDateTime().secsTo(t);
        return ok();
    }
    if (m == QLatin1String("vatget")) {
        QStringList out;
        static const char *const names[7] = {"va", "vb", "vc", "vd", "ve", "vf", "vg"};
        // Sentinel slots show their raw value, so an exempt slot reads "100.00" and an inactive
        // one "101.00".
        for (int i = 0; i < 7; ++i)
            out << QLatin1String(names[i]) + rateText(i);
        return ok(out);
    }
    if (m == QLatin1String("vatset")) {
        noDocument();
        static const char *const names[7] = {"va", "vb", "vc", "vd", "ve", "vf", "vg"};
        int rates[7];
        // Changes go to a copy and are committed only after every given field is valid and at
        // least one slot stays active, so a refused vatset leaves the rates untouched. Absent
        // fields keep their old rate; "vb8" sets slot B to 800.
        std::copy(std::begin(fRates), std::end(fRates), rates);
        for (int i = 0; i < 7; ++i) {
            if (!has(f, names[i]))
                continue;
            bool good = false;
            const double v = field(f, names[i]).toDouble(&good);
            const int r = static_cast<int>(std::lround(v * 100));
            if (!good || r < 0 || (r > kExempt && r != kInactive))
                throw Refusal{2029};
            rates[i] = r;
        }
        bool anyActive = false;
        for (int r : rates)
            anyActive = anyActive || r != kInactive;
        if (!anyActive)
            throw Refusal{2030};
        std::copy(std::begin(rates), std::end(rates), fRates);
        QString doc = documentHead(QStringLiteral("ZMIANA STAWEK PTU"));
        for (int i = 0; i < 7; ++i)
            doc += fRates[i] == kInactive ? QStringLiteral("PTU %1 nieaktywna\n").arg(QChar('A' + i))
                                          : QStringLiteral("PTU %1\n").arg(rateLetterLine(i));
        ++fHN;
        print(doc);
        return ok();
    }
    if (m == QLatin1String("hdrget"))
        return ok({QStringLiteral("tx") + fHeader});
    if (m == QLatin1String("hdrset")) {
        noDocument();
        const QString tx = need("tx");
        // Longer headers are refused with 717 and the old header is kept.
        if (tx.size() > 500)
            throw Refusal{717};
        fHeader = tx;
        return ok();
    }
    if (m == QLatin1String("ftrinfoget"))
        return ok({QStringLiteral("tx") + fFooter});
    if (m == QLatin1String("ftrinfoset")) {
        fFooter = need("tx");
        return ok();
    }
    if (m == QLatin1String("trcancel")) {
        // Only an open receipt or invoice produces a cancellation printout. In every state the
        // document is reset to state 0, including the state-3 case, where the pending receipt is
        // then never printed.
        if (fTs == 1 || fTs == 2) {
            QString doc = documentHead(fTs == 2 ? QStringLiteral("FAKTURA VAT") : QStringLiteral("PARAGON FISKALNY"));
            for (const Item &i : fItems)
                doc += padLine(i.name, money(i.value)) + QLatin1Char('\n');
            doc += QStringLiteral("*** ANULOWANY ***\n");
            ++fHN;
            print(doc);
        }
        resetDocument();
        return ok();
    }
    if (m == QLatin1String("trinit")) {
        noDocument();
        // noDocument passes state 3, so this separate check makes a receipt awaiting trailer lines
        // refuse a new one with 2060.
        if (fTs == 3)
            throw Refusal{2060};
        resetDocument();
        fTs = 1;
        return ok();
    }
    if (m == QLatin1String("ftrcfg")) {
        fBarCode = field(f, "bc");
        return ok();
    }
    if (m == QLatin1String("trfvinit")) {
        noDocument();
        const QString nb = need("nb");
        if (nb.trimmed().isEmpty())
            throw Refusal{2533};
        resetDocument();
        fTs = 2;
        // Stored by position: 0 number, 1 ni, 2 na, 3 pd, 4 pt, 5 sc, 6 ss. trend prints positions
        // 0–2.
        fInvoice = {nb, field(f, "ni"), field(f, "na"), field(f, "pd"), field(f, "pt"), field(f, "sc"), field(f, "ss")};
        return ok();
    }
    if (m == QLatin1String("trline")) {
        // Checks run in a fixed order, so the refusal code names the first failing field: name,
        // rate slot (0..6 and active), price > 0, quantity as a number and > 0, then the blocked
        // list.
        inDocument();
        Item it;
        it.name = need("na");
        if (it.name.trimmed().isEmpty())
            throw Refusal{2104};
        qint64 vt = 0;
        if (!toNum(need("vt"), vt) || vt < 0 || vt > 6)
            throw Refusal{2103};
        it.slot = static_cast<int>(vt);
        if (fRates[it.slot] == kInactive)
            throw Refusal{2102};
        it.price = amount("pr");
        if (it.price <= 0)
            throw Refusal{2006};
        bool good = false;
        it.qty = need("il").toDouble(&good);
        if (!good)
            throw Refusal{3};
        if (it.qty <= 0)
            throw Refusal{2007};
        it.unit = field(f, "jm");
        for (const QString &b : fBlocked) {
            if (b.compare(it.name, Qt::CaseInsensitive) == 0)
                throw Refusal{2106};
        }
        // The device multiplies exactly (grosze x thousandths of the quantity)
        // and rounds once, half up, to whole grosze.
        const qint64 thousandths = std::llround(it.qty * 1000.0);
        // For example, price 1999 and quantity 1.5 give 1500 thousandths; (1999·1500 + 500) / 1000
        // = 2999, i.e. 2998.5 rounded up.
        const qint64 gross = (it.price * thousandths + 500) / 1000;
        it.value = gross;
        if (has(f, "rd")) {
            // Only rd "1" is a discount; any other value is a surcharge, stored as a negative
            // discount so that value = gross - discount grows.
            const bool isDiscount = field(f, "rd") == QLatin1String("1");
            qint64 d = 0;
            if (has(f, "rw"))
                d = amount("rw");
            else if (has(f, "rp"))
                d = std::llround(static_cast<double>(gross) * field(f, "rp").toDouble() / 10000.0);
            if (d <= 0)
                throw Refusal{1984};
            // A discount must leave a positive line value; a surcharge has no upper bound.
            if (isDiscount && d >= gross)
                throw Refusal{1985};
            it.discount = isDiscount ? d : -d;
            it.discountName = field(f, "rn");
            it.value = gross - it.discount;
        }
        // The line is rejected before being added, so a refusal leaves the document as it was.
        if (documentTotal() + it.value > fMaxTotal)
            throw Refusal{1950};
        fItems.push_back(it);
        return ok();
    }
    if (m == QLatin1String("trfvcomment")) {
        if (fTs != 2)
            throw Refusal{2005};
        fComments << need("nc");
        return ok();
    }
    if (m == QLatin1String("trdiscntbill")) {
        inDocument();
        // The base already includes earlier bill discounts. Here a missing or other rd counts as a
        // discount and only "0" is a surcharge, unlike trline.
        const qint64 base = documentTotal();
        qint64 d = 0;
        if (has(f, "rw"))
            d = amount("rw");
        else if (has(f, "rp"))
            d = std::llround(static_cast<double>(base) * field(f, "rp").toDouble() / 10000.0);
        if (d <= 0)
            throw Refusal{1984};
        if (d >= base)
            throw Refusal{1985};
        // Amounts accumulate across calls, but the printed name is the last one given.
        fBillDiscount += field(f, "rd") == QLatin1String("0") ? -d : d;
        fBillDiscountName = field(f, "na");
        return ok();
    }
    if (m == QLatin1String("trpayment")) {
        // Payments are taken only on receipts; invoices end without them.
        if (fTs != 1)
            throw Refusal{2005};
        Payment p;
        qint64 ty = 0;
        if (!toNum(need("ty"), ty) || ty < 0 || ty > 9)
            throw Refusal{2705};
        p.type = static_cast<int>(ty);
        p.amount = amount("wa");
        if (p.amount <= 0)
            throw Refusal{1962};
        p.name = field(f, "na");
        // re "1" marks a change line rather than money received; trend checks these against the
        // overpayment.
        p.change = field(f, "re") == QLatin1String("1");
        fPayments.push_back(p);
        return ok();
    }
    if (m == QLatin1String("trend")) {
        inDocument();
        const qint64 total = documentTotal();
        // The optional "to" must equal the computed total exactly. For example, items of 2999 and
        // 1001 with a bill discount of 100 give 3900.
        if (has(f, "to") && amount("to") != total)
            throw Refusal{2008};
        if (total <= 0)
            throw Refusal{2041};
        qint64 paid = 0, change = 0;
        for (const Payment &p : fPayments)
            (p.change ? change : paid) += p.amount;
        // For example, total 1000 paid with 2000 cash passes only with change lines summing to
        // exactly 1000; 900 is refused with 2809. With no payments at all, the whole total counts
        // as cash.
        if (fTs == 1 && !fPayments.empty() && paid < total)
            throw Refusal{2054};
        if (fTs == 1 && change > 0 && paid - total != change)
            throw Refusal{2809};

        const bool invoice = fTs == 2;
        QString doc;
        if (invoice) {
            doc = documentHead(QStringLiteral("FAKTURA VAT nr ") + fInvoice.value(0));
            doc += QStringLiteral("Nabywca:\n") + QString(fInvoice.value(2)).replace(QLatin1Char('\r'), QLatin1Char('\n')) + QLatin1Char('\n');
            if (!fInvoice.value(1).isEmpty())
                doc += QStringLiteral("NIP: ") + fInvoice.value(1) + QLatin1Char('\n');
            doc += QString(40, QLatin1Char('-')) + QLatin1Char('\n');
        } else {
            doc = documentHead(QStringLiteral("PARAGON FISKALNY"));
        }
        qint64 perRate[7] = {0, 0, 0, 0, 0, 0, 0};
        for (const Item &i : fItems) {
            doc += i.name + QLatin1Char('\n');
            const QString qty = QString::number(i.qty, 'g', 10);
            doc += padLine(QStringLiteral("  %1 %2 x %3").arg(qty, i.unit, money(i.price)),
                           money(i.value + i.discount) + QLatin1Char(' ') + QChar('A' + i.slot)) + QLatin1Char('\n');
            if (i.discount != 0) {
                doc += padLine(QStringLiteral("  %1 %2").arg(i.discount > 0 ? QStringLiteral("Rabat") : QStringLiteral("Narzut"), i.discountName),
                               money(-i.discount)) + QLatin1Char('\n');
            }
            // Per-rate sums use line values only; the bill discount is not spread over the rates.
            perRate[i.slot] += i.value;
        }
        for (const QString &c : fComments)
            doc += c + QLatin1Char('\n');
        if (fBillDiscount != 0)
            doc += padLine(QStringLiteral("Rabat ") + fBillDiscountName, money(-fBillDiscount)) + QLatin1Char('\n');
        doc += QString(40, QLatin1Char('-')) + QLatin1Char('\n');
        for (int s = 0; s < 7; ++s) {
            if (perRate[s] == 0)
                continue;
            doc += padLine(QStringLiteral("Sprzedaż opodatkowana ") + QChar('A' + s), money(perRate[s])) + QLatin1Char('\n');
            if (fRates[s] != kExempt) {
                // Tax is taken out of a gross amount: 12300 at rate 2300 gives 12300·2300/12300 =
                // 2300.
                const qint64 tax = std::llround(static_cast<double>(perRate[s]) * fRates[s] / (10000.0 + fRates[s]));
                doc += padLine(QStringLiteral("Kwota PTU ") + rateLetterLine(s), money(tax)) + QLatin1Char('\n');
            }
        }
        doc += padLine(QStringLiteral("SUMA PLN"), money(total)) + QLatin1Char('\n');
        if (!invoice) {
            static const char *const kinds[10] = {"Gotówka", "Karta", "Czek", "Bon", "Kredyt", "Inna", "Inna", "Voucher", "Przelew", "Waluta"};
            qint64 cashIn = 0;
            if (fPayments.empty()) {
                doc += padLine(QStringLiteral("Gotówka"), money(total)) + QLatin1Char('\n');
                cashIn = total;
            }
            for (const Payment &p : fPayments) {
                if (p.change) {
                    doc += padLine(QStringLiteral("Reszta"), money(p.amount)) + QLatin1Char('\n');
                    // Only type 0 (cash) moves the drawer balance: 2000 received and 1000 change
                    // add 1000 to fCash.
                    if (p.type == 0)
                        cashIn -= p.amount;
                } else {
                    const QString name = p.name.isEmpty() ? QString::fromUtf8(kinds[p.type]) : p.name;
                    doc += padLine(name, money(p.amount)) + QLatin1Char('\n');
                    if (p.type == 0)
                        cashIn += p.amount;
                }
            }
            fCash += cashIn;
            ++fBN;
            doc += QStringLiteral("#%1").arg(fBN) + QLatin1Char('\n');
        } else {
            ++fFN;
            doc += QStringLiteral("Faktura nr %1 (%2)").arg(fInvoice.value(0)).arg(fFN) + QLatin1Char('\n');
        }
        if (!fBarCode.isEmpty())
            doc += QStringLiteral("Kod: ") + fBarCode + QLatin1Char('\n');
        if (!fFooter.isEmpty())
            doc += fFooter + QLatin1Char('\n');
        ++fHN;
        // A receipt with fe "0" is held in state 3 so trftrln can add lines before trftrend prints
        // it. fHN and fBN are already counted at this point. Invoices are always printed at once.
        const bool finish = !has(f, "fe") || field(f, "fe") != QLatin1String("0");
        // Called before fTs is set to 3, because resetDocument would otherwise return the state to
        // 0.
        resetDocument();
        if (finish || invoice) {
            print(doc);
            fLastReceipt = doc;
        } else {
            fTs = 3;
            fPending = doc;
            fAfterLines.clear();
        }
        return ok();
    }
    if (m == QLatin1String("trftrln")) {
        if (fTs != 3)
            throw Refusal{2064};
        fAfterLines << need("na");
        return ok();
    }
    if (m == QLatin1String("trftrend")) {
        if (fTs != 3)
            throw Refusal{2064};
        QString doc = fPending;
        for (const QString &l : fAfterLines)
            doc += l + QLatin1Char('\n');
        print(doc);
        fLastReceipt = doc;
        fPending.clear();
        fAfterLines.clear();
        fTs = 0;
        return ok();
    }
    if (m == QLatin1String("dbchkplu")) {
        qint64 vt = 0;
        if (!toNum(need("vt"), vt) || vt < 0 || vt > 6)
            throw Refusal{2103};
        const QString na = need("na");
        // vt is only validated; the answer depends on the blocked list alone.
        bool blocked = false;
        for (const QString &b : fBlocked)
            blocked = blocked || b.compare(na, Qt::CaseInsensitive) == 0;
        return ok({QStringLiteral("vv0"), QStringLiteral("bl%1").arg(blocked ? 1 : 0)});
    }
    if (m == QLatin1String("cash") || m == QLatin1String("stocash")) {
        noDocument();
        const qint64 kw = amount("kw");
        if (kw <= 0)
            throw Refusal{400};
        // stocash always takes money out; cash puts it in only with wp "1". Outflows above the
        // current balance are refused with 503, so fCash cannot go negative here.
        const bool in = m == QLatin1String("cash") && field(f, "wp") == QLatin1String("1");
        if (!in && kw > fCash)
            throw Refusal{503};
        fCash += in ? kw : -kw;
        QString doc = documentHead(m == QLatin1String("stocash") ? QStringLiteral("ZWROT")
                                   : in                          ? QStringLiteral("WPŁATA DO KASY")
                                                                 : QStringLiteral("WYPŁATA Z KASY"));
        doc += padLine(QStringLiteral("Kwota"), money(kw)) + QLatin1Char('\n');
        ++fHN;
        print(doc);
        return ok();
    }
    if (m == QLatin1String("cashstaterep")) {
        QString doc = documentHead(QStringLiteral("STAN KASY"));
        doc += padLine(QStringLiteral("Gotówka"), money(fCash)) + QLatin1Char('\n');
        ++fHN;
        print(doc);
        return ok();
    }
    // fRD is increased before the heading so the report shows its own number; fBN is reported, not
    // reset.
    if (m == QLatin1String("dailyrep")) {
        noDocument();
        if (!QDate::fromString(need("da"), QStringLiteral("yyyy-MM-dd")).isValid())
            throw Refusal{2024};
        ++fRD;
        QString doc = documentHead(QStringLiteral("RAPORT DOBOWY FISKALNY nr %1").arg(fRD));
        doc += padLine(QStringLiteral("Liczba paragonów"), QString::number(fBN)) + QLatin1Char('\n');
        ++fHN;
        print(doc);
        return ok();
    }
    if (m == QLatin1String("monthlyrep")) {
        noDocument();
        const QDate d = QDate::fromString(need("da"), QStringLiteral("yyyy-MM-dd"));
        if (!d.isValid())
            throw Refusal{2042};
        QString doc = documentHead(QStringLiteral("RAPORT MIESIĘCZNY ") + d.toString(QStringLiteral("yyyy-MM")));
        ++fHN;
        print(doc);
        return ok();
    }
    if (m == QLatin1String("periodicrepbydates")) {
        noDocument();
        const QDate a = QDate::fromString(need("fd"), QStringLiteral("yyyy-MM-dd"));
        const QDate b = QDate::fromString(need("td"), QStringLiteral("yyyy-MM-dd"));
        // Each date has its own refusal code, and a reversed range has a third.
        if (!a.isValid())
            throw Refusal{2042};
        if (!b.isValid())
            throw Refusal{2043};
        if (a > b)
            throw Refusal{2050};
        QString doc = documentHead(QStringLiteral("RAPORT OKRESOWY"));
        doc += a.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" - ") + b.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('\n');
        ++fHN;
        print(doc);
        return ok();
    }
    if (m == QLatin1String("papfeed")) {
        qint64 ln = 0;
        // Only validated; nothing is recorded.
        if (!toNum(need("ln"), ln) || ln < 0 || ln > 20)
            throw Refusal{2058};
        return ok();
    }
    if (m == QLatin1String("opendrwr")) {
        ++fDrawerOpened;
        return ok();
    }
    if (m == QLatin1String("nfbill")) {
        // fLastReceipt holds the last printed receipt or invoice, including any trailer lines, and
        // survives resetDocument.
        if (fLastReceipt.isEmpty())
            throw Refusal{384};
        QString doc = QStringLiteral("KOPIA\n") + fLastReceipt;
        ++fHN;
        print(doc);
        return ok();
    }
    if (m == QLatin1String("formstart")) {
        noDocument();
        // fForm is never empty after this, since the head always has lines, and formline and
        // formend use that to tell whether a form is open. fHN is counted only at formend.
        fForm = documentHead(QStringLiteral("WYDRUK NIEFISKALNY (%1)").arg(need("fn")));
        return ok();
    }
    if (m == QLatin1String("formline")) {
        if (fForm.isEmpty())
            throw Refusal{2064};
        fForm += field(f, "s1") + QLatin1Char('\n');
        return ok();
    }
    if (m == QLatin1String("formend")) {
        if (fForm.isEmpty())
            throw Refusal{2064};
        fForm += QStringLiteral("NIEFISKALNY\n");
        ++fHN;
        print(fForm);
        fForm.clear();
        return ok();
    }
    if (m == QLatin1String("scnt")) {
        return ok({QStringLiteral("rd%1").arg(fRD), QStringLiteral("hn%1").arg(fHN), QStringLiteral("bn%1").arg(fBN),
                   QStringLiteral("fn%1").arg(fFN)});
    }
    if (m == QLatin1String("protoswitch"))
        return ok();
    // Any mnemonic not handled above is refused with code 1.
    throw Refusal{1};
}

} // namespace vkp
