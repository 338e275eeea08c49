#pragma once
// The server command language: one executor for every line that a client,
// a job file, an XML job or a script sends. Each line gets exactly one answer
// ("+OK..." or "+ERR#...") delivered to the caller's reply target.
#include <QString>
#include <QStringList>

#include <variant>

namespace vkp {

class THomeService;
class TPrinterService;

// Carries one answer to a script.
struct TResultCMD {
    QString Result;
};

// A client connection of the command server as the executor sees it.
class ITCPConnection {
public:
    virtual ~ITCPConnection() = default;
    // Never reused within a run: the authorised list holds it.
    virtual quint64 ConnectionId() const = 0;
    // Writes one answer line (framing and encoding are the server's).
    virtual void SendLine(const QString &lS) = 0;
    // The peer's address, by which password tries are spaced and logged.
    virtual QString PeerAddress() const { return QString(); }
};

// The four reply targets: none, a connection, a list of lines, a script result.
using TReplyTarget = std::variant<std::monostate, ITCPConnection *, QStringList *, TResultCMD *>;

// Delivers one answer: written to the connection, appended to the list,
// replacing Result, or dropped.
void SendAnswer(const TReplyTarget &H, const QString &lAnswer);

// Executes one command line and sends exactly one answer to H. False only when
// the facade reported a failure (and for the device-status answers of "RECEIPT"
// and "INVOICE"); true for every other answer.
// The line goes to the printer its source chose with "#USEPRINTER" ("main"
// until then).
bool RunServerCMD(THomeService &lHome, const TReplyTarget &H, const QString &Cmd);
// The same for one printer (the intakes of a printer's section).
bool RunServerCMD(TPrinterService &lPrinter, const TReplyTarget &H, const QString &Cmd);

// The source a reply target stands for, the owner of a document it opens: a
// connection by its number, each job file's answer list on its own, the XML
// jobs as one source and the scripts as another.
quint64 CommandSource(const TReplyTarget &H);
// The source is done (its connection closed, its job file ended): a document
// it left open on any printer is cancelled, its running totals and its choice
// of printer forgotten.
void EndCommandSource(THomeService &lHome, quint64 lSource);

// An amount as the command language reads it for the device: false for a
// text that is no number (which would otherwise read as 0), below lMin or
// beyond what a fiscal device holds (99999999.99). An empty text reads as 0.
bool ReadCommandAmount(const QString &lText, int lDecimals, double lMin, double &lValue);

// The argument fields of a command: split at every "#", empty fields kept in
// place, an empty part after a final "#" dropped.
QStringList CommandFields(const QString &lArgs);

} // namespace vkp
