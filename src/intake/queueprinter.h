#pragma once
// The queue printer: prints one stored document through the facade with
// buffering off (`PrintReceiptsFromQuee`) and runs the queue (`QueeTest`):
// every waiting document, then the status report of the outcomes that came
// from an XML source.
//
// Durability: a document is marked printing (state 4) and that write is
// committed before the first device command of the document; a document left
// in state 4 (the process ended in the middle) is never printed again by a
// queue run, only by an explicit reprint. So a document is printed at most
// once unless the operator asks for a copy.
//
// Threads: the printer runs on whichever thread asks (the core's ticks, a
// command closing a buffered receipt) and holds its printer's device lock for
// the whole of one document. Each printer has its own queue printer, which
// takes only that printer's documents.
#include "service/homeservice.h"

#include <QList>
#include <QString>

#include <functional>

namespace vkp {

class TKelTable;

// One line of a status report.
struct TQueueOutcome {
    qint64 id = 0;
    int pstatus = 0;
    QString plocid, pridn, pprintdate, pinfo;
    // 1 for a printed document, otherwise minus its state.
    int ReportStatus() const { return pstatus == 3 ? 1 : -pstatus; }
    bool Failed() const { return pstatus >= 10; }
};

class TQueuePrinter : public IQueuePrinter {
public:
    explicit TQueuePrinter(TPrinterService &lPrinter);

    bool PrintReceiptsFromQuee(const QString &ID, bool lNoTest) override;
    int QueeTest(int ID, const QString &inLP) override;

    // The status report for these outcomes: the XML declaration, "<root>", one
    // "<receipt .../>" line per outcome and "</root>", each line ending CR LF.
    // Values are XML-escaped (&, <, >, " and control characters), so a report
    // stays well-formed whatever a sender or a device put into them; ordinary
    // values come out exactly as stored.
    static QString StatusReport(const QList<TQueueOutcome> &lOutcomes);
    static QString EscapeXML(const QString &S);
    // Reads the outcomes to report: all unreported ones (ID 0) or that one document.
    QList<TQueueOutcome> OutcomesToReport(int ID);

    // 1 selects the payment variant (another payment added to cash).
    int fPaymentsVariant = 0;
    // Milliseconds slept twice after each item and before each of the two
    // number reads at the end (device pacing; 10 by default).
    int fPause = 10;

    // Plug-in hook of a run for one document: (inLP, plocid, status, pinfo)
    // for each reported document ("fOnReceiptStatus" of the script host).
    std::function<void(const QString &inLP, const QString &lLocId, int lStatus, const QString &lInfo)>
        fOnReceiptStatus;
    // Sends a status report to the HTTP exchange (to the export address when
    // one is registered, else to the import address with "results"); true when
    // the server accepted it. Not set, or false: the outcomes stay unreported
    // and go into the next report. The queue printer itself then confirms
    // (`preturned` 1) exactly the reported documents whose outcome is final.
    std::function<bool(const QString &lReport)> SendReport;
    // The same in the background (the HTTP exchange), used in place of
    // SendReport when set: the report is handed over and the run goes on;
    // lConfirm, called later when the server accepted the report, confirms
    // exactly the documents it carried (ConfirmReported).
    std::function<void(const QString &lReport, std::function<void()> lConfirm)> SendReportAsync;
    // Marks the final outcomes of these documents reported (`preturned` 1).
    void ConfirmReported(const QList<qint64> &lIds);
    // Logs the documents whose printing was never confirmed (state 4), as the
    // server starts: they are the operator's to check against the printouts.
    void LogDocumentsInHand();

private:
    bool PrintLocked(const QString &ID, bool lNoTest);
    void MarkFailed(qint64 lID, int lCode);
    // The device could not tell whether the document's close printed: the
    // document keeps state 4 with the reason, nothing is cancelled.
    void KeepOutcomeUnknown(qint64 lID);
    // The first item of the document the device cannot print as stored, in
    // words for the registry (logged as LOW-ITEM-CANCEL); empty when none.
    QString UnprintableItem(TKelTable &lItems);
    // A document refused before the device heard of it: its state and reason.
    void FailUnstarted(qint64 lID, int lCode, const QString &lReason);
    bool SetStatus(qint64 lID, int lStatus);
    void Pause() const;

    TPrinterService &fDev;
    THomeService &fHome;
};

// Creates the queue printer of every printer (and of those that join later),
// hands each to its printer (which installs it as the facade's buffered-close
// callback) and returns the main printer's for further set-up.
TQueuePrinter *AttachQueuePrinter(THomeService &lHome);
// A printer's queue printer, nullptr when none is attached.
TQueuePrinter *QueuePrinterOf(TPrinterService &lPrinter);
// The main printer's.
TQueuePrinter *QueuePrinterOf(THomeService &lHome);

} // namespace vkp
