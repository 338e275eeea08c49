#pragma once
// The JSON API server (docs/api.md): HTTP/1.1 or HTTPS on "ApiAddress":"ApiPort",
// cpp-httplib underneath (docs/architecture.md says why).
//
// Threads: one listening thread and a pool of kWorkers request threads, all
// the API's own. A request never runs on the core's or a printer's thread and
// never takes a device lock: a new document is written to the queue on the
// API's own database connection (one transaction, see apidocument.h) and the
// printer's queue run is requested (TPrinterService::RequestQueueRun, posted
// to the printer's thread), so the printer's queue printer prints it under its
// device lock like every other queued document. A request waiting for the
// outcome polls the document's row.
//
// Events (GET /events): a watcher thread of the API looks every kWatchMs at
// the printers' link states (atomics of the printer services) and, on the
// API's own queue connection, at the new documents and at the states of the
// documents not yet printed or failed (by their ids); what changed is
// published to an api::TApiEvents. Each stream writes on its own request
// thread (a chunked answer), at most kMaxStreams at once. Nothing of this
// takes a device lock or runs on a printer's or the core's thread.
//
// Access: with tokens stored, every request needs "Authorization: Bearer
// TOKEN"; a wrong one goes through the per-address back-off of passwords
// (TLoginGuard, "PasswordFailDelay"/"PasswordFailMaxDelay"). With none stored,
// only loopback clients are served.
#include "api/apievents.h"
#include "api/apitokens.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <QHash>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace vkp {

class IConfigStore;
class THomeService;
class TKelDatabase;
class TLoginGuard;
struct TConfig;

// One route: its method and its path below /api/v1 ("/printers/{id}").
struct TApiRoute {
    const char *method;
    const char *path;
};
// Every route the server answers; the OpenAPI description lists the same.
const QList<TApiRoute> &ApiRoutes();
// The OpenAPI description served at /api/v1/openapi.json.
QByteArray OpenApiDocument();

class TApiServer {
public:
    static constexpr int kWorkers = 24;
    // Requests handled at once; one more is answered 503.
    static constexpr int kMaxInFlight = 16;
    static constexpr size_t kMaxBody = 1024 * 1024;
    static constexpr int kDefaultWait = 30, kMaxWait = 120;
    // Milliseconds between two looks at a waited-for document's row.
    static constexpr int kPollMs = 10;
    // Event streams open at once (each holds a request thread); how often the
    // watcher looks for changes; how long a quiet stream waits for a comment line.
    static constexpr int kMaxStreams = 4;
    static constexpr int kWatchMs = 200;
    static constexpr int kKeepAliveMs = 15000;

    TApiServer(THomeService &lHome, QList<TApiToken> lTokens);
    ~TApiServer();
    // Binds and starts serving; false with lError when it cannot.
    bool Start(const TConfig &lConfig, QString &lError);
    // Stops listening, ends the requests in progress and joins the threads.
    void Stop();
    int Port() const { return fPort; }
    bool Tls() const { return fTls; }

private:
    using Handler = void (TApiServer::*)(const httplib::Request &, httplib::Response &);
    void route(const TApiRoute &lRoute, Handler lHandler);
    bool admit(const httplib::Request &lReq, httplib::Response &lRes);

    void getPrinters(const httplib::Request &, httplib::Response &);
    void getPrinter(const httplib::Request &, httplib::Response &);
    void getPrinterStatus(const httplib::Request &, httplib::Response &);
    void postReceipt(const httplib::Request &, httplib::Response &);
    void postInvoice(const httplib::Request &, httplib::Response &);
    void getDocument(const httplib::Request &, httplib::Response &);
    void getDocuments(const httplib::Request &, httplib::Response &);
    void getOpenApi(const httplib::Request &, httplib::Response &);
    void postDailyReport(const httplib::Request &, httplib::Response &);
    void postCash(const httplib::Request &, httplib::Response &);
    void postDrawer(const httplib::Request &, httplib::Response &);
    void getClock(const httplib::Request &, httplib::Response &);
    void getEvents(const httplib::Request &, httplib::Response &);
    // The watcher thread: publishes what changed since its last look.
    void watchChanges();
    void lookForChanges();
    // Runs one command line on the printer through the command language (its
    // checks, its device lock) as a source of the API's own; with a request
    // key, at most once (ClaimAction).
    void deviceAction(const httplib::Request &lReq, httplib::Response &lRes, const QString &lLine, bool lKeyed,
                      const QString &lAnswerField = QString());
    void postDocument(const httplib::Request &, httplib::Response &, bool lInvoice);
    QJsonObject printerJson(const QString &lId, bool lStatus);

    THomeService &fHome;
    QList<TApiToken> fTokens;
    std::unique_ptr<TLoginGuard> fGuard;
    std::unique_ptr<httplib::Server> fServer;
    std::thread fThread;
    std::mutex fDBMutex; // the API's queue connection, one statement sequence at a time
    std::unique_ptr<TKelDatabase> fDB;
    std::atomic<int> fInFlight{0};
    std::atomic<bool> fStopping{false};
    std::mutex fStopMutex;
    api::TApiEvents fEvents;
    std::atomic<int> fStreams{0};
    std::thread fWatcher;
    std::mutex fWatchMutex;
    std::condition_variable fWatchWake;
    // The watcher's own state (its thread only): printers' last states, the
    // highest document id seen, the unfinished documents' queue states.
    bool fPrimed = false;
    QHash<QString, QString> fPrinterStates;
    qint64 fLastSeenId = 0;
    QHash<qint64, int> fUnfinished;
    QString fWatchError;
    int fPort = 0;
    bool fTls = false;
    int fFailDelay = 1000, fFailMaxDelay = 60000;
};

// Starts the API when "ApiPort" is not 0, with the tokens of lStore; logs
// where it listens (or why it does not) and the access rule. nullptr when off
// or refused.
std::unique_ptr<TApiServer> StartApiServer(THomeService &lHome, const IConfigStore &lStore);

} // namespace vkp
