#pragma once
// A fiscal printer speaking the Thermal protocol, in software, in one of three
// dialects: "thermal", "innova" (a receipt's end must carry a cash register
// code) or "novitus" (no header programming, no protocol switch). It serves one
// pseudo-terminal or one TCP port, answers ENQ and DLE with status bytes, frames
// ESC "P" ... ESC "\" with their check byte, keeps what a printer keeps (VAT
// rates, header, clock, the open receipt, cash, counters, totals, the last
// error for "#n") and writes every printed document as plain text to a journal.
//
// Faults can be injected per command (see Control): refusals with a code, a
// wrong check byte as if the line had damaged the frame, silence, late, split
// or cut-off answers, garbage before an answer, an answer that never ends,
// mechanism and paper bits in the DLE byte, a line speed it insists on.
//
// The line is served by TEmulatorLink (a thread of its own); every public call
// is thread-safe.
#include "emulatorlink.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

namespace vkp {

class TThermalEmulator : public TEmulatorLink {
public:
    enum class Dialect { Thermal, Innova, Novitus };

    TThermalEmulator();
    ~TThermalEmulator() override;

    // One control line; answers "OK", a value, or "ERR <reason>". A <cmd> is a
    // command's letter pair ("$l", "#s"), a body's beginning ("50#s"), "enq",
    // "dle", "bel" or "*" for everything. Lines:
    //   error <cmd> <code> [times]      refuse the command with the code
    //   badcheck <cmd> [times]          refuse it as a frame with a wrong check byte (2)
    //   silence <cmd> [times]           no answer (the command is still carried out)
    //   delay <cmd> <ms> [times]        answer after ms
    //   split <cmd> [gap-ms] [times]    answer in two pieces
    //   garbage <cmd> [bytes] [times]   junk before the answer
    //   partial <cmd> [times]           an answer cut off before its end
    //   endless <cmd> [times]           an answer that never ends (bytes without ESC "\")
    //   clear                           drop pending faults
    //   dle <bits>                      DLE bits: 1 mechanism error, 2 paper out
    //   baud <rate|0>                   answer only at this line speed (pseudo-terminal)
    //   dialect <thermal|innova|novitus>
    //   rates <r1,...,r7>               percent, "zw" (exempt) or "-" (inactive)
    //   header <text>                   "|" between lines
    //   fiscal <0|1>, block <name>, answerdelay <ms>, counters <receipt> <document>
    //   cash, state                     show the drawer, a summary
    // times: how many matching commands the fault hits (default 1, 0 = every one).
    QString Control(const QString &lLine) override;

    void SetDialect(Dialect lDialect);
    QStringList Documents() const;
    // Every frame body received (check byte removed), and "ENQ", "DLE", "BEL" for the status bytes.
    QList<QByteArray> Received() const;
    // The received bodies whose command is lKey ("$l", "#s", "enq"), or that begin with it.
    QList<QByteArray> Received(const QByteArray &lKey) const;
    void ClearReceived();

private:
    enum class FaultKind { Error, BadCheck, Silence, Delay, Split, Garbage, Partial, Endless };
    struct Fault {
        QByteArray cmd;
        FaultKind kind;
        int arg = 0;
        int times = 1;
    };
    struct Item {
        QString name;
        QByteArray rawName;
        QString qty;
        int slot = 0;
        qint64 price = 0; // grosze
        qint64 gross = 0;
        qint64 discount = 0; // grosze taken off (negative: mark-up)
        QString discountName;
    };

    void onBytes(const QByteArray &lData) override;
    void resetInput() override;
    void handleStatus(char lByte);
    void handleFrame(const QByteArray &lFrame);
    // Carries out a command; answers the answer text (without framing) or nothing.
    QByteArray execute(const QByteArray &lKey, const QByteArray &lParams, const QByteArray &lData);
    void answer(const QByteArray &lKey, const QByteArray &lRequest, const QByteArray &lBody, bool lFramed);
    bool takeFault(const QByteArray &lKey, const QByteArray &lBody, FaultKind lKind, Fault *lOut);
    bool lineSpeedOk() const;
    void print(const QString &lDocument);
    QString documentHead(const QString &lTitle) const;
    void finishReceipt();
    qint64 itemsTotal() const;
    QString rateText(int slot) const;

    QByteArray fInput; // received, not yet a whole frame
    bool fInFrame = false;

    std::deque<Fault> fFaults;
    QList<QByteArray> fReceived;
    QStringList fDocuments;

    // Device state.
    Dialect fDialect = Dialect::Thermal;
    int fRates[7];            // hundredths of a percent; 10000 exempt, 10100 inactive
    qint64 fTotals[7] = {0, 0, 0, 0, 0, 0, 0};
    QString fHeader;
    qint64 fClockOffsetSecs = 0;
    bool fFiscal = true;
    bool fAccepted = true;
    int fLastError = 0;
    int fDleBits = 0;
    int fBaud = 0;
    int fAnswerDelay = 0;
    QStringList fBlocked;
    qint64 fCash = 0;
    qint64 fReceiptNo = 0;  // PAR_NUM of "23#s"
    qint64 fDocumentNo = 0; // the "50#s" number
    int fBeeps = 0;

    // The open receipt; fAfter: ended, waiting for its lines after the transaction.
    bool fTransaction = false;
    bool fAfter = false;
    std::vector<Item> fItems;
    QString fBarCode;
    QString fPending;
    QStringList fAfterLines;
};

} // namespace vkp
