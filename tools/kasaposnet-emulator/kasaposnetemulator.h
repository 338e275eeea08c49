#pragma once
// A Posnet fiscal cash register in software: it speaks the register's binary
// protocol (DLE STX, counter, length, field count, command code, typed fields,
// CRC-16, DLE ETX, every DLE doubled) on one pseudo-terminal or one TCP port,
// keeps what a register keeps for the server (its clock, identity, header, VAT
// rates, the PLU, USER and GROUP databases, the programming context, report
// counters) and writes every report and clock change to a journal file. The
// databases and the clock can be dumped as text (Dump, and a dump file rewritten
// after every change), so a test can compare what was programmed with what the
// register holds.
//
// Faults can be injected per command code (see Control): refusals, silence, a
// wrong CRC, an undoubled DLE, a truncated or oversized answer, delays, answers in
// two pieces, junk or a stale frame before the answer, a dropped connection.
//
// The line is served by TEmulatorLink (a thread of its own); every public call
// is thread-safe.
#include "emulatorlink.h"
#include "printer/kasaposnet/kasaposnetframe.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <deque>

namespace vkp {

class TKasaPosnetEmulator : public TEmulatorLink {
public:
    TKasaPosnetEmulator();
    ~TKasaPosnetEmulator() override;

    // One control line; answers "OK", a value, or "ERR <reason>". Faults (code: a
    // command code or "*"; times: how many matching commands it hits, default 1,
    // 0 = every one):
    //   error <code|*> <errcode> [times]  refuse: status 0 with the error code
    //   silence <code|*> [times]          no answer at all
    //   badcrc <code|*> [times]           the answer with a wrong CRC
    //   badstuff <code|*> [times]         the answer with one DLE left undoubled
    //   truncate <code|*> [times]         the answer without its last 4 bytes
    //   oversize <code|*> <bytes> [times] the answer with one more text field that long
    //   delay <code|*> <ms> [times]       answer after ms
    //   split <code|*> [gap-ms] [times]   answer in two pieces (cut after its first 0x03
    //                                     data byte when it has one, else in the middle)
    //   garbage <code|*> [bytes] [times]  junk bytes before the answer
    //   extraframe <code|*> [times]       a stale answer frame before the answer
    //   drop <code|*> [times]             close the TCP connection instead of answering
    //   clear                             drop all pending faults
    // Register settings:
    //   clock <yyyy-MM-dd hh:mm:ss>       set the clock (it keeps running)
    //   model <n>                         model code reported by command 501
    //   version <text>                    version text reported by command 501
    //   header <line|line|...>            header lines ("header" alone: none)
    //   rates <r1,...,r7>                 VAT rates: percent, "zw" or "-" (unused)
    //   fiscal <0|1>                      fiscal mode (clock steps above one hour refused)
    //   strict <0|1>                      programming needs the matching context (default 1)
    //   answerdelay <ms>                  delay before every answer
    //   dump                              the dump, lines joined by " ; "
    //   state                             a one-line summary
    QString Control(const QString &lLine) override;

    // A file rewritten with Dump() after every change of the clock or a database.
    void SetDumpFile(const QString &lPath);
    // The clock, identity, context, report counters and every record, one per line:
    //   CLOCK yyyy-MM-dd hh:mm:ss / MODEL <n> <version> / CONTEXT <name or ->
    //   REPORTS daily <n> comm <n> pending <n>
    //   PLU <n> TAB name TAB code TAB vat slot TAB price TAB attribute
    //   USER <n> TAB name TAB text2 TAB text3 TAB text4 TAB v5 TAB b6 TAB b7
    //   GROUP <n> TAB name
    // (a record's number follows its kind after one blank; TAB and line breaks in
    // texts are written as \t and \n).
    QString Dump() const;
    // Every request received, decoded: the code, then per field a blank, its type
    // letter and its value ("2100 V1 SChleb S590 N499 ...").
    QStringList Commands() const;
    QStringList Commands(int lCode) const;
    void ClearCommands();
    // The last request frame exactly as received (DLEs doubled).
    QByteArray LastRawRequest() const;
    QDateTime Clock() const;

    // Longest name of a goods record for a model code.
    static int NameLimit(int lModel);

private:
    enum class FaultKind { Error, Silence, BadCrc, BadStuff, Truncate, Oversize, Delay, Split, Garbage, ExtraFrame, Drop };
    struct Fault {
        QString code; // "*" for any
        FaultKind kind;
        int arg = 0;
        int times = 1; // 0: forever
    };
    struct Plu {
        QByteArray name, code;
        qint64 price = 0, extra = 0;
        int b5 = 0, b6 = 0, b7 = 0, attr = 0, vat = 0;
    };
    struct User {
        QByteArray texts[4];
        int v5 = 0, b6 = 0, b7 = 0;
    };
    // A command the register knows: code, field types, handler.
    struct Reply {
        int error = 0; // a refusal's code; 0: good
        kasaposnet::TKasaFields fields;
    };
    using Fields = QList<kasaposnet::TKasaField>;
    struct Command {
        int code;
        const char *types;
        Reply (TKasaPosnetEmulator::*run)(const Fields &);
        bool changes; // rewrites the dump file
    };
    static const Command kCommands[];

    void onBytes(const QByteArray &lData) override;
    void resetInput() override;
    void handleRequest(const QByteArray &lBody, const QByteArray &lRaw);
    void send(int lCode, quint32 lCounter, const Reply &lReply);
    bool takeFault(int lCode, FaultKind lKind, Fault *lOut);
    void journal(const QString &lText);
    void writeDump();
    QDateTime now() const;
    int contextOf(int lCode) const;
    Reply checkContext(int lContext);

    Reply cmdTime(const Fields &);
    Reply cmdDate(const Fields &);
    Reply cmdSetClock(const Fields &);
    Reply cmdHeader(const Fields &);
    Reply cmdVat(const Fields &);
    Reply cmdInfo(const Fields &);
    Reply cmdReportDay(const Fields &);
    Reply cmdReportComm(const Fields &);
    Reply cmdContext(const Fields &);
    Reply cmdPluSet(const Fields &);
    Reply cmdPluGet(const Fields &);
    Reply cmdPluDel(const Fields &);
    Reply cmdUserSet(const Fields &);
    Reply cmdUserGet(const Fields &);
    Reply cmdUserDel(const Fields &);
    Reply cmdGroupSet(const Fields &);
    Reply cmdGroupGet(const Fields &);
    Reply cmdGroupDel(const Fields &);

    QByteArray fInput; // received, not yet a whole frame
    int fCurrentCode = 0; // the command being executed (for its refusals' log)

    std::deque<Fault> fFaults;
    QStringList fCommands;
    QByteArray fLastRaw;
    QString fDumpFile;

    // Register state.
    qint64 fClockOffsetMs = 0;
    int fModel = 28;
    QString fVersion = QStringLiteral("POSNET KASA EMULATOR 1.00");
    QStringList fHeader;
    int fRates[7];            // hundredths of a percent; 65534 exempt, 65535 unused
    bool fFiscal = true;
    bool fStrict = true;
    int fAnswerDelay = 0;
    int fContext = 0;         // 2000..2005, 0: none
    int fDaily = 0, fComm = 0;
    QStringList fPending;     // programming operations not yet in a communication report
    QMap<int, Plu> fPlu;
    QMap<int, User> fUsers;
    QMap<int, QByteArray> fGroups;
};

} // namespace vkp
