/*
 * Emulates a cash register that speaks a framed binary protocol. onBytes collects incoming bytes
 * and cuts them into frames with ScanFrame. handleRequest then validates each frame and dispatches
 * its code through kCommands to a cmd* handler, which reads or changes the register state: clock
 * offset, header, VAT rates, goods, users, groups, context and report counters. send encodes the
 * answer, distorts it according to the faults queued through Control, and passes the bytes to
 * writeAnswer. One recursive mutex guards all state and is released before sending. Successful
 * programming changes accumulate in fPending until a communication report journals them, and every
 * successful changing command rewrites the dump file.
 */
#include "kasaposnetemulator.h"

#include "foundation/utils/codepage.h"

#include <QSaveFile>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vkp {

using namespace kasaposnet;

namespace {

// An incomplete frame that grows past this size is discarded and answered with 3009.
constexpr int kMaxInput = 64 * 1024;
constexpr int kPluCapacity = 9999;
constexpr int kUserCapacity = 32;
constexpr int kGroupCapacity = 99;
// kExempt and kUnused lie above any percentage in hundredths. They mark an exempt slot and an
// unprogrammed slot, and Control writes them for "zw" and "-".
constexpr int kExempt = 65534;
constexpr int kUnused = 65535;
// A clock step the register takes in fiscal mode: one hour, with a minute's grace
// for the time between reading the clock and setting it.
constexpr qint64 kMaxStepSecs = 3600 + 60;

// Formats grosze as whole units and two-digit hundredths: 12345 gives "123.45" and 5 gives "0.05".
QString money(qint64 grosze)
{
    return QStringLiteral("%1.%2").arg(grosze / 100).arg(grosze % 100, 2, 10, QLatin1Char('0'));
}

// Backslashes are escaped first, so the escapes added afterwards are not doubled. This keeps every
// dump entry on one line, with tabs free to act as separators.
QString shown(const QByteArray &bytes)
{
    QString s = fromCp1250(bytes);
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    s.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    s.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    s.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return s;
}

// toInt gives 0 for text that is not a number, so malformed numbers act as 0 in the handlers.
int num(const TKasaField &f) { return f.text.toInt(); }

// Every nibble must be a decimal digit: 0x12 passes and 0x1A fails.
bool validBcd(const QByteArray &raw)
{
    for (const char ch : raw) {
        const auto b = static_cast<quint8>(ch);
        if ((b >> 4) > 9 || (b & 0x0F) > 9)
            return false;
    }
    return true;
}

// Names the programming context opened by codes 2000..2005; 0 and any other code show as "-".
const char *contextName(int code)
{
    switch (code) {
    case 2000: return "PLU";
    case 2001: return "USER";
    case 2002: return "MU";
    case 2003: return "PACK";
    case 2004: return "GROUP";
    case 2005: return "PAYFORM";
    default: return "-";
    }
}

} // namespace

// Each entry holds the request code, the expected field type letters in order, the handler, and
// whether a successful run changes state and so rewrites the dump. The six context codes share one
// handler. Codes not listed are answered with 3008.
const TKasaPosnetEmulator::Command TKasaPosnetEmulator::kCommands[] = {
    {14, "", &TKasaPosnetEmulator::cmdTime, false},
    {15, "", &TKasaPosnetEmulator::cmdDate, false},
    {16, "BBBBBV", &TKasaPosnetEmulator::cmdSetClock, true},
    {18, "", &TKasaPosnetEmulator::cmdHeader, false},
    {20, "", &TKasaPosnetEmulator::cmdVat, false},
    {501, "", &TKasaPosnetEmulator::cmdInfo, false},
    {1165, "", &TKasaPosnetEmulator::cmdReportDay, true},
    {1171, "", &TKasaPosnetEmulator::cmdReportComm, true},
    {2000, "BB", &TKasaPosnetEmulator::cmdContext, true},
    {2001, "BB", &TKasaPosnetEmulator::cmdContext, true},
    {2002, "BB", &TKasaPosnetEmulator::cmdContext, true},
    {2003, "BB", &TKasaPosnetEmulator::cmdContext, true},
    {2004, "BB", &TKasaPosnetEmulator::cmdContext, true},
    {2005, "BB", &TKasaPosnetEmulator::cmdContext, true},
    {2100, "VSSNNBBBBBBBBBBB", &TKasaPosnetEmulator::cmdPluSet, true},
    {2110, "VB", &TKasaPosnetEmulator::cmdPluGet, false},
    {2140, "VBB", &TKasaPosnetEmulator::cmdPluDel, true},
    {2500, "VSSSSVBBBB", &TKasaPosnetEmulator::cmdUserSet, true},
    {2510, "V", &TKasaPosnetEmulator::cmdUserGet, false},
    {2540, "VB", &TKasaPosnetEmulator::cmdUserDel, true},
    {2800, "VSBB", &TKasaPosnetEmulator::cmdGroupSet, true},
    {2810, "V", &TKasaPosnetEmulator::cmdGroupGet, false},
    {2840, "VBB", &TKasaPosnetEmulator::cmdGroupDel, true},
};

// Starts with a three-line header and rates of 23%, 8%, 5% and 0%, one exempt slot and two unused
// slots.
TKasaPosnetEmulator::TKasaPosnetEmulator()
    : fHeader{QStringLiteral("SKLEP TESTOWY"), QStringLiteral("ul. Próżna 1"), QStringLiteral("00-001 Warszawa")},
      fRates{2300, 800, 500, 0, kExempt, kUnused, kUnused}
{
    // User 1 exists from the start, and cmdUserDel refuses to remove it with 943.
    User first;
    first.texts[0] = "KIEROWNIK";
    first.v5 = 0xFFFF;
    fUsers.insert(1, first); // the cashier logged in on the register
}

TKasaPosnetEmulator::~TKasaPosnetEmulator()
{
    Stop();
}

// The maximum PLU name length in bytes for a model code. Models not listed allow 23.
int TKasaPosnetEmulator::NameLimit(int lModel)
{
    switch (lModel) {
    case 24: case 28: return 40;
    case 1: case 2: case 7: return 24;
    case 5: case 10: return 16;
    default: return 23;
    }
}

// --- transport ------------------------------------------------------------------------------

void TKasaPosnetEmulator::resetInput()
{
    // Drops a partly received frame, so the next bytes are scanned from scratch.
    fInput.clear();
}

// Each pass handles the frame at the front of the buffer. Without a start marker everything is
// dropped. Bytes before the start are discarded, and an incomplete frame waits for more data.
void TKasaPosnetEmulator::onBytes(const QByteArray &lData)
{
    fInput += lData;
    for (;;) {
        const TFrameScan s = ScanFrame(fInput);
        if (s.status == TFrameScan::NoStart) {
            fInput.clear();
            return;
        }
        // After this removal, the scan's offsets are relative to the old buffer, which is why the
        // code below subtracts s.begin.
        if (s.begin > 0)
            fInput.remove(0, s.begin);
        if (s.status == TFrameScan::Incomplete) {
            // Only the oversize case answers; a short tail otherwise just waits.
            if (fInput.size() > kMaxInput) {
                fInput.clear();
                send(0, 0, Reply{3009, {}});
            }
            return;
        }
        if (s.status == TFrameScan::BadStuffing) {
            // When the byte after the lone DLE is STX, everything before that DLE is removed, so
            // the DLE STX begins the next frame. Otherwise the removal runs through the offending
            // byte. Either way, an error answer follows and scanning continues.
            const qsizetype bad = s.end - s.begin; // the byte after the lone DLE
            const bool newFrame = fInput.at(bad) == STX;
            // A DLE STX inside a frame starts a new one: the broken-off frame is dropped.
            fInput.remove(0, newFrame ? bad - 1 : bad + 1);
            {
                std::lock_guard<std::recursive_mutex> lock(fMutex);
                fCommands << QStringLiteral("? undoubled DLE");
            }
            send(0, 0, Reply{newFrame ? 3004 : 3003, {}});
            continue;
        }
        const qsizetype len = s.end - s.begin;
        const QByteArray raw = fInput.left(len);
        // The frame is removed before it is handled, so the loop can go on to any further frames
        // already buffered.
        fInput.remove(0, len);
        handleRequest(s.body, raw);
    }
}

// The first matching check decides the error: unsplittable frame 3007, CRC 3006, length mismatch
// 3007, unreadable fields 3001, unknown type letter 3011, field count unlike the declared one
// 6668, injected error, unknown code 3008, then too few 3013 or too many 3012 fields, a wrong type
// 3010, and bad BCD 6669.
void TKasaPosnetEmulator::handleRequest(const QByteArray &lBody, const QByteArray &lRaw)
{
    if (fVerbose)
        std::fprintf(stderr, "<- %s\n", qPrintable(DumpFrame(lRaw)));
    TKasaRequest req;
    bool crcOk = false;
    const bool whole = SplitRequest(lBody, req, crcOk);
    Reply reply;
    Fields fields;
    qsizetype stop = 0;
    // The fields that ReadFields filled are logged even when reading failed partway.
    const bool fieldsWhole = whole && ReadFields(req.payload, 0xFFFF, fields, &stop);
    QString logged = QString::number(req.code);
    for (const TKasaField &f : fields)
        logged += QStringLiteral(" ") + QLatin1Char(f.type) + f.text;
    std::unique_lock<std::recursive_mutex> lock(fMutex);
    fLastRaw = lRaw;
    fCommands << (whole ? logged : QStringLiteral("? short frame"));
    // Lets cmdContext learn which of codes 2000..2005 invoked it.
    fCurrentCode = req.code;
    const Command *cmd = nullptr;
    for (const Command &c : kCommands) {
        if (c.code == req.code)
            cmd = &c;
    }
    // An injected error only replaces answers to frames that pass every frame check.
    Fault fault;
    if (!whole)
        reply.error = 3007;
    else if (!crcOk)
        reply.error = 3006;
    else if (req.length != req.payload.size() + kRequestOverhead)
        reply.error = 3007;
    else if (!fieldsWhole)
        reply.error = 3001;
    else if (stop < req.payload.size())
        reply.error = 3011; // a type letter the register does not know
    else if (req.declaredCount != fields.size())
        reply.error = 6668;
    else if (takeFault(req.code, FaultKind::Error, &fault))
        reply.error = fault.arg;
    else if (!cmd)
        reply.error = 3008;
    else {
        // The handler table lists one type letter per expected field, so the string length is the
        // field count.
        const qsizetype want = static_cast<qsizetype>(qstrlen(cmd->types));
        if (fields.size() < want)
            reply.error = 3013;
        else if (fields.size() > want)
            reply.error = 3012;
        for (qsizetype i = 0; reply.error == 0 && i < want; ++i) {
            if (fields.at(i).type != cmd->types[i])
                reply.error = 3010;
            else if (fields.at(i).type == 'N' && !validBcd(fields.at(i).raw))
                reply.error = 6669;
        }
        if (reply.error == 0) {
            // Handlers run with the mutex held and may freely read and change the state.
            reply = (this->*(cmd->run))(fields);
            if (cmd->changes && reply.error == 0)
                writeDump();
        }
    }
    // send takes the mutex again only while it picks faults, so writing the answer happens outside
    // the lock.
    lock.unlock();
    send(req.code, req.counter, reply);
}

// Picks the first fault of this kind whose code matches or is "*", in the order the faults were
// added. A times value of 0 never runs out. Otherwise each use counts down, and the entry is
// removed on the use that reaches zero: times 2 matches twice and then disappears.
bool TKasaPosnetEmulator::takeFault(int lCode, FaultKind lKind, Fault *lOut)
{
    const QString code = QString::number(lCode);
    for (auto it = fFaults.begin(); it != fFaults.end(); ++it) {
        if (it->kind != lKind || (it->code != QLatin1String("*") && it->code != code))
            continue;
        *lOut = *it;
        // Erasing here is safe because the loop returns at once.
        if (it->times > 0 && --it->times == 0)
            fFaults.erase(it);
        return true;
    }
    return false;
}

// Silence sends nothing and Drop disconnects the client, and both return before any other fault is
// consumed. The remaining kinds each use up one matching entry per answer and can combine.
void TKasaPosnetEmulator::send(int lCode, quint32 lCounter, const Reply &lReply)
{
    Fault f;
    int delay = 0;
    int splitGap = -1;
    int garbage = 0;
    int oversize = 0;
    bool extra = false, badCrc = false, badStuff = false, truncate = false;
    {
        std::lock_guard<std::recursive_mutex> lock(fMutex);
        if (takeFault(lCode, FaultKind::Silence, &f))
            return;
        if (takeFault(lCode, FaultKind::Drop, &f)) {
            dropClient();
            return;
        }
        delay = fAnswerDelay;
        if (takeFault(lCode, FaultKind::Delay, &f))
            delay += f.arg;
        if (takeFault(lCode, FaultKind::Split, &f))
            splitGap = f.arg;
        if (takeFault(lCode, FaultKind::Garbage, &f))
            garbage = f.arg;
        extra = takeFault(lCode, FaultKind::ExtraFrame, &f);
        badCrc = takeFault(lCode, FaultKind::BadCrc, &f);
        badStuff = takeFault(lCode, FaultKind::BadStuff, &f);
        truncate = takeFault(lCode, FaultKind::Truncate, &f);
        if (takeFault(lCode, FaultKind::Oversize, &f))
            oversize = f.arg;
    }
    // An error answer has status 0 and four L fields, with the error code in the second.
    TKasaFields fields = lReply.fields;
    int status = 1;
    if (lReply.error) {
        status = 0;
        fields = TKasaFields().L(0).L(lReply.error).L(0).L(0);
    }
    // The oversize field is appended to error answers too.
    if (oversize > 0)
        fields.S(QByteArray(oversize, 'X'));
    QByteArray frame = EncodeAnswer(static_cast<quint16>(lCode), lCounter, status, fields);
    // The encoded frame is scanned back into its body. badCrc XORs the byte two before the end of
    // the body with 0x5A, and the body is then restuffed, so the frame stays well formed apart
    // from the damage.
    if (badCrc || badStuff) {
        TFrameScan scan = ScanFrame(frame);
        QByteArray body = scan.body;
        if (badCrc)
            body[body.size() - 2] = static_cast<char>(body.at(body.size() - 2) ^ 0x5A);
        QByteArray stuffed = Stuff(body);
        if (badStuff) {
            // A lone DLE followed by a plain byte, at a byte boundary in the middle.
            qsizetype at = 0;
            // Steps over DLE pairs, so the insertion point never splits an escaped DLE. It ends at
            // the first pair boundary at or past the middle.
            while (at < stuffed.size() / 2)
                at += stuffed.at(at) == DLE ? 2 : 1;
            stuffed.insert(at, QByteArray(1, DLE) + 'X');
        }
        frame = QByteArray(1, DLE) + STX + stuffed + DLE + ETX;
    }
    // Cuts the last four bytes off the frame.
    if (truncate)
        frame.chop(4);
    QByteArray out;
    // The filler is deterministic: 'A', 'H', 'O', 'V', then 'C' because 28 mod 26 is 2.
    for (int i = 0; i < garbage; ++i)
        out += static_cast<char>('A' + (i * 7) % 26);
    // A success frame for the same code, with the counter one lower, is sent before the real
    // answer.
    if (extra)
        out += EncodeAnswer(static_cast<quint16>(lCode), lCounter - 1, 1, TKasaFields().V(0));
    const qsizetype frameAt = out.size();
    out += frame;
    if (fVerbose)
        std::fprintf(stderr, "-> %s\n", qPrintable(DumpFrame(out)));
    // A split answer is cut right after the first 0x03 inside the frame: a reader
    // that takes any 0x03 for the end of the answer stops there.
    const qsizetype etx = out.indexOf(ETX, frameAt + 2);
    writeAnswer(out, delay, splitGap, etx < 0 ? -1 : etx + 1);
}

// --- control -----------------------------------------------------------------------------------

QString TKasaPosnetEmulator::Control(const QString &lLine)
{
    // The verb is matched case-insensitively. rest keeps the original spacing after the first
    // word, which clock and header need.
    const QStringList w = lLine.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.isEmpty())
        return QStringLiteral("ERR empty");
    const QString verb = w.at(0).toLower();
    const QString rest = lLine.trimmed().mid(w.at(0).size()).trimmed();
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    auto numArg = [&w](int i, int def) { return wordNumber(w, i, def); };
    // hasArg means a number follows the code. argNeeded makes that number mandatory. def is the
    // value used when an optional number is absent: 30 for split and 16 for garbage.
    static const struct {
        const char *verb;
        FaultKind kind;
        bool hasArg;   // a number before "times"
        bool argNeeded;
        int def;
    } faults[] = {
        {"error", FaultKind::Error, true, true, 0},       {"silence", FaultKind::Silence, false, false, 0},
        {"badcrc", FaultKind::BadCrc, false, false, 0},   {"badstuff", FaultKind::BadStuff, false, false, 0},
        {"truncate", FaultKind::Truncate, false, false, 0}, {"oversize", FaultKind::Oversize, true, true, 0},
        {"delay", FaultKind::Delay, true, true, 0},       {"split", FaultKind::Split, true, false, 30},
        {"garbage", FaultKind::Garbage, true, false, 16}, {"extraframe", FaultKind::ExtraFrame, false, false, 0},
        {"drop", FaultKind::Drop, false, false, 0},
    };
    for (const auto &d : faults) {
        if (verb != QLatin1String(d.verb))
            continue;
        if (w.size() < 2 || (d.argNeeded && w.size() < 3))
            return QStringLiteral("ERR usage: %1 <code|*>%2 [times]").arg(verb, d.hasArg ? QStringLiteral(" <n>") : QString());
        Fault f;
        f.code = w.at(1);
        f.kind = d.kind;
        // The fault's code is kept as text, so "*" or any request number is stored as written.
        f.arg = d.hasArg ? numArg(2, d.def) : 0;
        // Negative counts become 0, which takeFault treats as never running out.
        f.times = std::max(0, numArg(2 + (d.hasArg ? 1 : 0), 1));
        fFaults.push_back(f);
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("clear")) {
        fFaults.clear();
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("clock")) {
        const QDateTime t = QDateTime::fromString(rest, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!t.isValid())
            return QStringLiteral("ERR usage: clock yyyy-MM-dd hh:mm:ss");
        // The clock is stored as an offset from the host clock so that it keeps running. The dump
        // is rewritten because it includes the clock.
        fClockOffsetMs = QDateTime::currentDateTime().msecsTo(t);
        writeDump();
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("model")) {
        bool ok = false;
        const int m = w.value(1).toInt(&ok);
        if (!ok || m < 0 || m > 0xFFFF)
            return QStringLiteral("ERR usage: model <n>");
        fModel = m;
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("version")) {
        fVersion = rest;
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("header")) {
        // Header lines are separated by '|'; an empty rest clears the header.
        fHeader = rest.isEmpty() ? QStringList() : rest.split(QLatin1Char('|'));
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("rates")) {
        const QStringList r = w.value(1).split(QLatin1Char(','));
        if (r.size() != 7)
            return QStringLiteral("ERR usage: rates r1,r2,r3,r4,r5,r6,r7");
        int rates[7];
        for (int i = 0; i < 7; ++i) {
            const QString v = r.at(i).trimmed().toLower();
            bool ok = true;
            if (v == QLatin1String("zw"))
                rates[i] = kExempt;
            else if (v == QLatin1String("-"))
                rates[i] = kUnused;
            else
                rates[i] = static_cast<int>(v.toDouble(&ok) * 100 + 0.5);
            // One bad entry rejects the whole list and leaves fRates unchanged, because the copy
            // happens only after all seven pass.
            if (!ok || rates[i] < 0 || rates[i] > kUnused)
                return QStringLiteral("ERR bad rate: ") + v;
        }
        std::copy(rates, rates + 7, fRates);
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("fiscal")) {
        // In fiscal mode, cmdSetClock limits each step to kMaxStepSecs, and cmdInfo reports the
        // mode.
        fFiscal = numArg(1, 1) != 0;
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("strict")) {
        // When strict is set, checkContext refuses programming commands outside their matching
        // context.
        fStrict = numArg(1, 1) != 0;
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("answerdelay")) {
        // A base delay added to every answer, before any Delay fault.
        fAnswerDelay = std::max(0, numArg(1, 0));
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("dump"))
        return Dump().trimmed().replace(QLatin1Char('\n'), QStringLiteral(" ; "));
    if (verb == QLatin1String("state")) {
        return QStringLiteral("clock=%1 context=%2 plu=%3 user=%4 group=%5 daily=%6 comm=%7 pending=%8 faults=%9")
            .arg(now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QLatin1String(contextName(fContext)))
            .arg(fPlu.size()).arg(fUsers.size()).arg(fGroups.size()).arg(fDaily).arg(fComm).arg(fPending.size())
            .arg(fFaults.size());
    }
    return QStringLiteral("ERR unknown control: ") + verb;
}

// The dump is written immediately, so the file reflects the current state even before any change.
void TKasaPosnetEmulator::SetDumpFile(const QString &lPath)
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    fDumpFile = lPath;
    writeDump();
}

QString TKasaPosnetEmulator::Dump() const
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    QString out;
    out += QStringLiteral("CLOCK ") + now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('\n');
    out += QStringLiteral("MODEL %1 %2\n").arg(fModel).arg(fVersion);
    out += QStringLiteral("CONTEXT %1\n").arg(QLatin1String(contextName(fContext)));
    out += QStringLiteral("REPORTS daily %1 comm %2 pending %3\n").arg(fDaily).arg(fComm).arg(fPending.size());
    for (auto it = fPlu.cbegin(); it != fPlu.cend(); ++it) {
        const Plu &p = it.value();
        out += QStringLiteral("PLU %1\t%2\t%3\t%4\t%5\t%6\n")
                   .arg(it.key()).arg(shown(p.name), shown(p.code)).arg(p.vat).arg(money(p.price)).arg(p.attr);
    }
    for (auto it = fUsers.cbegin(); it != fUsers.cend(); ++it) {
        const User &u = it.value();
        out += QStringLiteral("USER %1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\n")
                   .arg(it.key())
                   .arg(shown(u.texts[0]), shown(u.texts[1]), shown(u.texts[2]), shown(u.texts[3]))
                   .arg(u.v5).arg(u.b6).arg(u.b7);
    }
    for (auto it = fGroups.cbegin(); it != fGroups.cend(); ++it)
        out += QStringLiteral("GROUP %1\t%2\n").arg(it.key()).arg(shown(it.value()));
    return out;
}

QStringList TKasaPosnetEmulator::Commands() const
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    return fCommands;
}

// Filters on the first word of each logged entry, so "? ..." entries never match any code.
QStringList TKasaPosnetEmulator::Commands(int lCode) const
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    QStringList out;
    const QString code = QString::number(lCode);
    for (const QString &c : fCommands) {
        if (c.section(QLatin1Char(' '), 0, 0) == code)
            out << c;
    }
    return out;
}

void TKasaPosnetEmulator::ClearCommands()
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    fCommands.clear();
}

QByteArray TKasaPosnetEmulator::LastRawRequest() const
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    return fLastRaw;
}

QDateTime TKasaPosnetEmulator::Clock() const
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    return now();
}

// Host time shifted by the stored offset.
QDateTime TKasaPosnetEmulator::now() const { return QDateTime::currentDateTime().addMSecs(fClockOffsetMs); }

void TKasaPosnetEmulator::journal(const QString &lText)
{
    appendJournal(now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') + lText + QLatin1Char('\n'));
}

// QSaveFile commits by replacing the file as a whole. When opening fails, this write is skipped.
void TKasaPosnetEmulator::writeDump()
{
    if (fDumpFile.isEmpty())
        return;
    QSaveFile f(fDumpFile);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(Dump().toUtf8());
        f.commit();
    }
}

// --- commands ---------------------------------------------------------------------------------------

TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdTime(const Fields &)
{
    const QTime t = now().time();
    Reply r;
    r.fields.B(t.hour()).B(t.minute()).B(t.second());
    return r;
}

TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdDate(const Fields &)
{
    const QDate d = now().date();
    Reply r;
    r.fields.B(d.day()).B(d.month()).V(d.year());
    return r;
}

// The fields arrive as hour, minute, second, day, month, year. An invalid date or time gives 2024.
TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdSetClock(const Fields &f)
{
    const QDate d(num(f.at(5)), num(f.at(4)), num(f.at(3)));
    const QTime t(num(f.at(0)), num(f.at(1)), num(f.at(2)));
    if (!d.isValid() || !t.isValid())
        return Reply{2024, {}};
    const QDateTime target(d, t);
    const QDateTime before = now();
    const qint64 step = before.secsTo(target);
    // In fiscal mode, a step of more than 3660 seconds either way is refused with 2023: 61 minutes
    // ahead passes and 62 minutes ahead fails.
    if (fFiscal && (step > kMaxStepSecs || step < -kMaxStepSecs))
        return Reply{2023, {}};
    // The offset is taken from the host clock, not from the previous offset, so repeated settings
    // do not accumulate.
    fClockOffsetMs = QDateTime::currentDateTime().msecsTo(target);
    journal(QStringLiteral("ZEGAR %1 -> %2").arg(before.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                                 target.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    return {};
}

// Sends the line count, then a B 0 and the CP1250 text for each line.
TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdHeader(const Fields &)
{
    Reply r;
    r.fields.V(static_cast<int>(fHeader.size()));
    for (const QString &line : fHeader)
        r.fields.B(0).S(toCp1250(line));
    return r;
}

// Seven V fields, each a rate in hundredths or one of the two markers.
TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdVat(const Fields &)
{
    Reply r;
    for (const int v : fRates)
        r.fields.V(v);
    return r;
}

// The answer layout is fixed: model, serial number, revisions, mode flags, seven reserved bytes,
// the current date and time, then goods capacity and count and the version text.
TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdInfo(const Fields &)
{
    const QDateTime t = now();
    Reply r;
    r.fields.V(fModel)                                 // 0 model code
        .L(12345678)                                   // 1 unique number
        .V(1)                                          // 2 hardware revision
        .V(0)                                          // 3 firmware build
        .B(fFiscal ? 1 : 0)                            // 4 fiscal mode
        .B(fHeader.isEmpty() ? 0 : 1)                  // 5 header programmed
        .B(0).B(0).B(0).B(0).B(0).B(0).B(0)            // 6..12 reserved
        .B(t.date().day()).B(t.date().month())         // 13, 14
        .V(t.date().year())                            // 15
        .B(t.time().hour()).B(t.time().minute()).B(t.time().second()) // 16..18
        .V(kPluCapacity)                               // 19 goods capacity
        .V(static_cast<int>(fPlu.size()))              // 20 goods programmed
        .S(toCp1250(fVersion));                        // 21 version text
    return r;
}

// Refused with 948 while programming changes are still waiting for a communication report.
TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdReportDay(const Fields &)
{
    if (!fPending.isEmpty())
        return Reply{948, {}};
    ++fDaily;
    journal(QStringLiteral("RAPORT DOBOWY NR %1").arg(fDaily));
    return {};
}

// Journals every pending change under the new report number, then clears the list.
TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdReportComm(const Fields &)
{
    ++fComm;
    QString text = QStringLiteral("RAPORT KOMUNIKACJI NR %1").arg(fComm);
    for (const QString &p : fPending)
        text += QStringLiteral("\n    ") + p;
    journal(text);
    fPending.clear();
    // Clearing the context means strict mode needs a new context command before further
    // programming.
    fContext = 0; // the report closes programming
    return {};
}

// Records the request code as the open context. Any of the six codes replaces the previous one.
TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdContext(const Fields &)
{
    fContext = fCurrentCode;
    return {};
}

// Has an effect only in strict mode, where it returns 917 unless the given context is open.
TKasaPosnetEmulator::Reply TKasaPosnetEmulator::checkContext(int lContext)
{
    if (fStrict && fContext != lContext)
        return Reply{917, {}};
    return {};
}

// All fields are read before any check. The checks then give range 3010, blank name 945, name over
// the model's limit or code over 13 bytes 6666, non-digit code 921, bad VAT slot 924, and a name
// or code used by another number 910 or 920. Reusing a number overwrites its entry.
TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdPluSet(const Fields &f)
{
    if (Reply c = checkContext(2000); c.error)
        return c;
    const int n = num(f.at(0));
    Plu p;
    p.name = f.at(1).raw;
    p.code = f.at(2).raw;
    p.price = f.at(3).text.toLongLong();
    p.extra = f.at(4).text.toLongLong();
    p.b5 = num(f.at(5));
    p.b6 = num(f.at(6));
    p.b7 = num(f.at(7));
    p.attr = num(f.at(8));
    p.vat = num(f.at(9));
    // An empty code is allowed and is never counted as a duplicate.
    if (n < 1 || n > kPluCapacity)
        return Reply{3010, {}};
    if (p.name.trimmed().isEmpty())
        return Reply{945, {}};
    if (p.name.size() > NameLimit(fModel) || p.code.size() > 13)
        return Reply{6666, {}};
    for (const char ch : p.code) {
        if (ch < '0' || ch > '9')
            return Reply{921, {}};
    }
    // Exempt slots are accepted; only slot indexes outside 0..6 and unused slots are refused.
    if (p.vat < 0 || p.vat > 6 || fRates[p.vat] == kUnused)
        return Reply{924, {}};
    for (auto it = fPlu.cbegin(); it != fPlu.cend(); ++it) {
        if (it.key() == n)
            continue;
        if (it.value().name == p.name)
            return Reply{910, {}};
        // The entry with the same number is skipped, so rewriting a PLU under its own name or code
        // is allowed.
        if (!p.code.isEmpty() && it.value().code == p.code)
            return Reply{920, {}};
    }
    fPlu.insert(n, p);
    fPending << QStringLiteral("PLU %1 %2 %3").arg(n).arg(shown(p.name), money(p.price));
    return {};
}

// An unknown number is still answered, with empty texts and zero values in a fixed layout.
TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdPluGet(const Fields &f)
{
    const int n = num(f.at(0));
    Reply r;
    const auto it = fPlu.constFind(n);
    if (it == fPlu.cend()) {
        r.fields.V(n).S({}).S({}).B(0).B(1).B(0).N(0).N(0).B(0).B(0).B(0).B(0).B(0);
        return r;
    }
    const Plu &p = it.value();
    r.fields.V(n).S(p.name).S(p.code).B(0).B(0).B(p.vat).N(p.price).N(p.extra).B(p.b5).B(p.b6).B(p.b7).B(0).B(p.attr);
    return r;
}

TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdPluDel(const Fields &f)
{
    if (Reply c = checkContext(2000); c.error)
        return c;
    const int n = num(f.at(0));
    if (n < 1 || n > kPluCapacity)
        return Reply{3010, {}};
    // Deleting an absent PLU succeeds but adds nothing to the pending list.
    if (fPlu.remove(n))
        fPending << QStringLiteral("PLU %1 usunięty").arg(n);
    return {};
}

// The first text is the name that must be non-blank and unique. Each of the four texts may hold up
// to 40 bytes.
TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdUserSet(const Fields &f)
{
    if (Reply c = checkContext(2001); c.error)
        return c;
    const int n = num(f.at(0));
    if (n < 1 || n > kUserCapacity)
        return Reply{3010, {}};
    User u;
    for (int i = 0; i < 4; ++i)
        u.texts[i] = f.at(1 + i).raw;
    u.v5 = num(f.at(5));
    u.b6 = num(f.at(6));
    u.b7 = num(f.at(7));
    if (u.texts[0].trimmed().isEmpty())
        return Reply{945, {}};
    for (int i = 0; i < 4; ++i) {
        if (u.texts[i].size() > 40)
            return Reply{6666, {}};
    }
    for (auto it = fUsers.cbegin(); it != fUsers.cend(); ++it) {
        if (it.key() != n && it.value().texts[0] == u.texts[0])
            return Reply{910, {}};
    }
    fUsers.insert(n, u);
    fPending << QStringLiteral("USER %1 %2").arg(n).arg(shown(u.texts[0]));
    return {};
}

TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdUserGet(const Fields &f)
{
    const int n = num(f.at(0));
    // An absent number answers with a default User.
    const User u = fUsers.value(n);
    Reply r;
    r.fields.V(n).S(u.texts[0]).S(u.texts[1]).S(u.texts[2]).S(u.texts[3]).V(u.v5).B(u.b6).B(u.b7);
    return r;
}

TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdUserDel(const Fields &f)
{
    if (Reply c = checkContext(2001); c.error)
        return c;
    const int n = num(f.at(0));
    if (n < 1 || n > kUserCapacity)
        return Reply{3010, {}};
    // User 1 is permanent and is refused with 943.
    if (n == 1)
        return Reply{943, {}};
    if (fUsers.remove(n))
        fPending << QStringLiteral("USER %1 usunięty").arg(n);
    return {};
}

// Group names follow the same rules as user names: non-blank, at most 40 bytes, and unique among
// other numbers.
TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdGroupSet(const Fields &f)
{
    if (Reply c = checkContext(2004); c.error)
        return c;
    const int n = num(f.at(0));
    const QByteArray name = f.at(1).raw;
    if (n < 1 || n > kGroupCapacity)
        return Reply{3010, {}};
    if (name.trimmed().isEmpty())
        return Reply{945, {}};
    if (name.size() > 40)
        return Reply{6666, {}};
    for (auto it = fGroups.cbegin(); it != fGroups.cend(); ++it) {
        if (it.key() != n && it.value() == name)
            return Reply{910, {}};
    }
    fGroups.insert(n, name);
    fPending << QStringLiteral("GROUP %1 %2").arg(n).arg(shown(name));
    return {};
}

// An absent group answers with an empty name.
TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdGroupGet(const Fields &f)
{
    const int n = num(f.at(0));
    Reply r;
    r.fields.V(n).S(fGroups.value(n));
    return r;
}

TKasaPosnetEmulator::Reply TKasaPosnetEmulator::cmdGroupDel(const Fields &f)
{
    if (Reply c = checkContext(2004); c.error)
        return c;
    const int n = num(f.at(0));
    if (n < 1 || n > kGroupCapacity)
        return Reply{3010, {}};
    if (fGroups.remove(n))
        fPending << QStringLiteral("GROUP %1 usunięty").arg(n);
    return {};
}

} // namespace vkp
