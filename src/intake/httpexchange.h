#pragma once
// The HTTP exchange: the server calls a remote exchange script at an interval,
// fetches the documents to print as an XML job document, stores them in the
// queue, runs the queue and posts the status report back.
//
//   POST <script>  cmd=getreceipts [+ the registration's parameters]
//        answer: an XML job document (or nothing to do)
//   POST <script>  cmd=results, results=<status report> [+ parameters]
//        answer: "ok", "1" or a text holding "<root>ok</root>" confirms
//
// Every request is a multipart/form-data POST (fields in UTF-8, "8bit"),
// cookies kept for the request, redirects followed, no proxy, Accept
// "text/html, */*", User-Agent "VKPPrinter"; "https://" addresses verify the
// server's certificate and host name (system CA store plus "HTTPCAFile").
// Time-outs and the answer's size cap are settings ("HTTPConnectTimeout",
// "HTTPTimeout", "HTTPMaxAnswerSize").
//
// Threads: main's exchange lives on the core thread; another printer's on that
// printer's thread (read "core thread" below as the exchange's own thread). The automatic cycle
// (ImportAndQuee) and the queue run's reports never wait for the network on
// that thread: each request runs on a thread of its own and its answer comes
// back to the core thread through its event loop, where the document is stored
// and the queue run made. One import cycle at a time (an import or a report
// still in flight makes the next cycle wait its turn); one report at a time.
// Stop() cancels what is in flight. ImportXML, ExportXML and PostXML are the
// blocking forms for callers that want the answer (plug-in scripts): they
// block the calling thread until the request ends (time-outs apply) or Stop().
//
// Values of parameters whose names look secret (password, token, key...) and
// passwords or secret query items in addresses are masked in the log.
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vkp {

class THomeService;
class THttpCall;
class TPrinterService;
class THttpClient;
struct THttpRequest;
struct THttpResponse;

// A registration of an import or export address; an empty URL means "not registered".
struct TAutoXML {
    QString URL;
    QString PARAMS;
    QString FIELD;
    int TIME = 0; // seconds between automatic imports (import registration only)
};

inline const QString kHTTPBadAnswer = QStringLiteral("-2#Nieprawidłowa odpowiedź serwera.");

// The parameter text "name=value;name2=value2": names in lower case; a pair
// without "=" gives an empty value; pairs with an empty name are skipped. With
// lTrim, names and values lose their leading and trailing blanks.
QList<QPair<QString, QString>> ParseParamText(const QString &lParams, bool lTrim);
// The text with the values of secret-looking "name=value" pairs replaced by "***".
QString MaskParamTextForLog(const QString &lText);
// Whether ImportXML takes the argument as an address (otherwise a file name or
// the document itself).
bool IsExchangeAddress(const QString &lArg);
// Whether an answer to a report confirms it: "ok" (any case), "1", or a text
// holding "<root>ok</root>" (any case); blanks around the answer are ignored.
bool ReportConfirmed(const QString &lAnswer);
// An answer's bytes as text: as its XML declaration (or byte-order mark) says;
// without one, UTF-8 when they are valid UTF-8, else Windows-1250.
QString DecodeAnswer(const QByteArray &lBytes);

class THTTPExchange : public QObject {
    Q_OBJECT
public:
    // The exchange of lHome's main printer.
    explicit THTTPExchange(THomeService &lHome, QObject *parent = nullptr);
    // The exchange of a printer: its section's "HTTPURL"; its documents are
    // stored for it and its queue run follows each import.
    explicit THTTPExchange(TPrinterService &lPrinter, QObject *parent = nullptr);
    TPrinterService &Printer() const { return fPrinter; }
    ~THTTPExchange() override;

    TAutoXML AutoXMLIn;
    TAutoXML AutoXMLOut;

    // --- blocking forms (the calling thread waits) ------------------------------------------
    // Fetches (or reads) a document and stores it; "n#Zaimportowano n dokumentów.",
    // "0#...", "-1#" + request error, "-2#Nieprawidłowa odpowiedź serwera." or
    // "-3#" + storage error.
    QString ImportXML(const QString &lURL, const QString &lCMD, const QString &lParams);
    // 1 accepted, 0 not accepted, -1 request failed. On acceptance lConfirm is
    // called when given; without it every outcome not yet reported is marked
    // reported. AutoConfirm has no effect.
    int ExportXML(const QString &lURL, const QString &lCMD, const QString &lParams, const QString &lField,
                  const QString &lValue, bool AutoConfirm, const std::function<void()> &lConfirm = {});
    // The server's answer, or "#ERROR:" + the error when the request fails.
    QString PostXML(const QString &lURL, const QString &lField, const QString &lValue);

    // --- registrations ---------------------------------------------------------------------------
    bool RegisterAutoXML(const QString &lURL, const QString &lCMD, const QString &lParams, int lTime);
    bool RegisterAutoXMLExt(int lInOut, const QString &lURL, const QString &lField, const QString &lValue, int lTime);
    bool UnregisterAutoXML();
    // Applies the configured exchange ("HTTP", "HTTPURL").
    void MonitorHTTP(bool on);
    // The automatic import's interval in seconds (0 when nothing is registered).
    int ImportInterval() const { return AutoXMLIn.URL.isEmpty() ? 0 : AutoXMLIn.TIME; }

    // --- the automatic cycle (returns at once) -----------------------------------------------------
    // One import in the background, then (on the core thread) a queue run.
    // Skipped while the previous cycle's import or report is in flight.
    void ImportAndQuee();
    // Sends a queue run's status report in the background to the export
    // registration, or to the import registration with "cmd" = "results";
    // lConfirm runs on this object's thread when the server confirms. Nothing
    // is sent (and lConfirm never runs) without a registration or while a
    // report is in flight. Any thread may call it.
    void SendReport(const QString &lReport, std::function<void()> lConfirm);
    bool ImportInFlight() const { return bool(fImportCall); }
    bool ReportInFlight() const { return bool(fReportCall); }

    // Cancels every request in flight and refuses new ones.
    void Stop();
    bool Stopped() const { return fStopped; }

Q_SIGNALS:
    // The automatic cycle's import ended (its result) and its queue run was made.
    void cycleDone(const QString &lResult);
    // A background report ended: 1, 0 or -1 as ExportXML.
    void reportDone(int lResult);

private:
    // What ImportXML does before and after the request.
    struct TImportPlan;
    TImportPlan planImport(const QString &lURL, const QString &lCMD, const QString &lParams);
    QString finishImport(const QString &lDocument);
    QString importFailed(const QString &lError);
    struct TExportPlan;
    TExportPlan planExport(const QString &lURL, const QString &lCMD, const QString &lParams, const QString &lField,
                           const QString &lValue);
    int finishExport(const THttpResponse &lResponse, const std::function<void()> &lConfirm);
    THttpRequest request(const QString &lURL, const QList<QPair<QString, QString>> &lFields) const;
    THttpResponse executeBlocking(const THttpRequest &lRequest);
    QString logField(const QString &lName, const QString &lValue) const;
    void importArrived(const THttpResponse &lResponse);
    void markAllReported();
    void log(const QString &S) const;
    void logFull(const QString &S) const;

    TPrinterService &fPrinter;
    THomeService &fHome;
    std::atomic<bool> fStopped{false};
    bool fSkipLogged = false;
    std::unique_ptr<THttpCall> fImportCall;
    std::unique_ptr<THttpCall> fReportCall;
    // The blocking requests running now (any thread), for Stop().
    std::mutex fBlockingMutex;
    QList<THttpClient *> fBlocking;
};

// Creates the exchange of lHome (owned by it; call before StartThread, after
// the queue printer is attached) and joins it to the ticks, the queue
// printer's reports and the exit. Returns the exchange.
// Another printer whose section turns "HTTP" on gets an exchange of its own
// (owned by it, on its thread and intake tick), fed to that printer's queue.
THTTPExchange *AttachHTTPExchange(THomeService &lHome);
// The exchange of a printer (nullptr: none).
THTTPExchange *HTTPExchangeOf(TPrinterService &lPrinter);

} // namespace vkp
