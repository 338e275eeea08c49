#pragma once
// A Posnet fiscal printer in software: it speaks the Posnet text protocol
// (STX, command, TAB-separated fields, "#", CRC-16/XMODEM in hex, ETX) on one
// pseudo-terminal or one TCP port, keeps the state a printer keeps (VAT rates,
// header, footer, clock, the open document, cash, document counters) and writes
// every printed document as plain text to a journal file.
//
// Faults can be injected per command (see Control): error answers, silence,
// delays, answers split into pieces, garbage before an answer, short or
// oversized answers, an extra frame before the answer; a command lost on its
// way, a connection dropped instead of the answer, a device that goes silent
// for a while (after a given command or at once).
//
// The line is served by TEmulatorLink (a thread of its own); every public call
// is thread-safe.
#include "emulatorlink.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace vkp {

class TPosnetEmulator : public TEmulatorLink {
public:
    TPosnetEmulator();
    ~TPosnetEmulator() override;

    // One control line; answers "OK", a value, or "ERR <reason>". Lines:
    //   error <cmd|*> <code> [times]      answer "ERR<TAB>?<code>"
    //   cmderror <cmd|*> <code> [times]   answer "<cmd><TAB>?<code>"
    //   silence <cmd|*> [times]           no answer at all
    //   delay <cmd|*> <ms> [times]        answer after ms
    //   split <cmd|*> [gap-ms] [times]    answer in two pieces, gap between
    //   garbage <cmd|*> [bytes] [times]   that many junk bytes before the answer
    //   short <cmd|*> [times]             a 4-byte answer (STX, "??", ETX)
    //   oversize <cmd|*> <bytes> [times]  the answer padded with a field that long
    //   extraframe <cmd|*> <text> [times] one more frame (text, "|" for TAB) first
    //   badcrc <cmd|*> [times]            the answer with a wrong check value
    //   lose <cmd|*> [times]              the command never arrives: not executed, not answered
    //   drop <cmd|*> [times]              executed, then the TCP connection is closed
    //                                     instead of the answer (no answer on a pseudo-terminal)
    //   hang <cmd|*> <seconds> [times]    executed, not answered, and then nothing received
    //                                     is executed or answered for that long
    //   mute <seconds>                    from now on nothing received is executed or
    //                                     answered for that long (0 ends it)
    //   clear                             drop all pending faults, end a silence
    //   status <n>                        printer status reported by "sprn"
    //   rates <r1,...,r7>                 VAT rates: percent, "zw" or "-" (inactive)
    //   header <text>                     header lines, "|" between lines
    //   fiscal <0|1>                      fiscal mode
    //   maxtotal <grosze>                 receipt totalizer limit (1950 above it)
    //   block <name>                      goods name reported blocked by "dbchkplu"
    //   counters <bn> <hn> <fn> <rd>      set the document counters
    //   answerdelay <ms>                  delay before every answer
    //   cash                              the cash in the drawer (grosze)
    //   state                             a one-line summary (ignored: frames not
    //                                     taken while lost or silent)
    // times: how many matching commands the fault hits (default 1, 0 = every one).
    QString Control(const QString &lLine) override;

    // Every document printed so far, as written to the journal.
    QStringList Documents() const;
    // Every command text received (without TAB at the end), oldest first.
    QStringList Commands() const;
    // The commands received whose mnemonic is lMnemonic.
    QStringList Commands(const QString &lMnemonic) const;
    void ClearCommands();

    static quint16 Crc(const QByteArray &lData);

private:
    enum class FaultKind {
        Error, CmdError, Silence, Delay, Split, Garbage, Short, Oversize, ExtraFrame, BadCrc, Lose, Drop, Hang
    };
    struct Fault {
        QString cmd; // "*" for any
        FaultKind kind;
        int arg = 0; // the fault's number (for hang: milliseconds)
        QByteArray data;
        int times = 1; // 0: forever
    };
    struct Item {
        QString name;
        int slot = 0;
        qint64 price = 0;  // grosze
        double qty = 1;
        QString unit;
        qint64 value = 0;  // grosze, after the line discount
        qint64 discount = 0;
        QString discountName;
    };
    struct Payment {
        int type = 0;
        qint64 amount = 0;
        QString name;
        bool change = false;
    };

    void onBytes(const QByteArray &lData) override;
    void resetInput() override;
    void handleFrame(const QByteArray &lBody);
    // Executes a command; answers the answer's command text (ending with TAB).
    QByteArray execute(const QString &lMnemonic, const QStringList &lFields, const QString &lText);
    void send(const QByteArray &lText, const QString &lMnemonic);
    bool takeFault(const QString &lMnemonic, FaultKind lKind, Fault *lOut);
    QString rateText(int slot) const;
    QString rateLetterLine(int slot) const;
    void print(const QString &lDocument);
    QString documentHead(const QString &lTitle);
    void resetDocument();
    qint64 documentTotal() const;

    QByteArray fInput; // received, not yet a whole frame
    // While this has not expired, frames are neither executed nor answered.
    std::chrono::steady_clock::time_point fMutedUntil{};
    int fIgnored = 0; // frames lost or received while silent

    std::deque<Fault> fFaults;
    QStringList fCommands;
    QStringList fDocuments;

    // Device state.
    int fRates[7];          // hundredths of a percent; 10000 exempt, 10100 inactive
    QString fHeader;
    QString fFooter;
    qint64 fClockOffsetSecs = 0;
    bool fFiscal = true;
    int fStatus = 0;
    int fAnswerDelay = 0;
    qint64 fMaxTotal = 99999999;
    QStringList fBlocked;
    qint64 fCash = 0;
    qint64 fBN = 0, fHN = 0, fFN = 0, fRD = 0;
    int fDrawerOpened = 0;
    QString fLastReceipt;

    // The open document: 0 none, 1 receipt, 2 invoice, 3 receipt ended with lines after it.
    int fTs = 0;
    std::vector<Item> fItems;
    std::vector<Payment> fPayments;
    qint64 fBillDiscount = 0;
    QString fBillDiscountName;
    QString fBarCode;
    QStringList fInvoice; // nb, ni, na, pd, pt, sc, ss
    QStringList fComments;
    QString fPending;     // receipt text waiting for its lines after the transaction
    QStringList fAfterLines;
    QString fForm;
};

} // namespace vkp
