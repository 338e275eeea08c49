/*
 * Serves the REST API over HTTP or HTTPS with cpp-httplib. Start opens a cloned queue connection
 * and configures the server. It then binds one handler per entry of ApiRoutes and starts a
 * listener thread and a change-watcher thread. Every request passes route's wrapper, which checks
 * access, caps requests in flight and turns exceptions into problems. Document posts are stored in
 * the queue and polled until they finish or the wait ends. Device actions run through the command
 * language, and keyed answers are stored for replay. The watcher publishes printer and document
 * changes to fEvents, which /events streams read.
 */
#include "api/apiserver.h"

#include "api/apidocument.h"
#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"
#include "foundation/utils/exception.h"
#include "intake/commandlanguage.h"
#include "intake/queuestore.h"
#include "service/homeservice.h"
#include "service/loginguard.h"
#include "service/printerservice.h"

#include <httplib.h>

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <chrono>

namespace vkp {

namespace {

const std::string kJson = "application/json";
// Every error answer uses this content type, so a client can tell a problem body from a normal one
// by the header alone.
const std::string kProblemJson = "application/problem+json";
const QString kApiTag = QStringLiteral("API: ");

std::string utf8(const QString &s) { return s.toStdString(); }
QString qs(const std::string &s) { return QString::fromStdString(s); }

// The body is always compact JSON, and the status is set before the content.
void sendJson(httplib::Response &lRes, int lStatus, const QJsonObject &lBody)
{
    lRes.status = lStatus;
    lRes.set_content(QJsonDocument(lBody).toJson(QJsonDocument::Compact).toStdString(), kJson);
}

// Statuses not listed fall back by class. For example, 418 gives "Client Error" and 504 gives
// "Server Error".
QString statusTitle(int lStatus)
{
    switch (lStatus) {
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 410: return QStringLiteral("Gone");
    case 413: return QStringLiteral("Payload Too Large");
    case 422: return QStringLiteral("Unprocessable Content");
    case 429: return QStringLiteral("Too Many Requests");
    case 409: return QStringLiteral("Conflict");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    default: return lStatus >= 500 ? QStringLiteral("Server Error") : QStringLiteral("Client Error");
    }
}

// An RFC 9457 problem with the stable code of docs/api.md.
void sendProblem(httplib::Response &lRes, int lStatus, const QString &lCode, const QString &lDetail,
                 const QString &lField = QString())
{
    // The type ends with the stable code, so a client may match either field. The field is added
    // only when given, to name the parameter or header at fault.
    QJsonObject o;
    o.insert(QStringLiteral("type"), QStringLiteral("https://vkpprinter.invalid/problems/") + lCode);
    o.insert(QStringLiteral("title"), statusTitle(lStatus));
    o.insert(QStringLiteral("status"), lStatus);
    o.insert(QStringLiteral("code"), lCode);
    o.insert(QStringLiteral("detail"), lDetail);
    if (!lField.isEmpty())
        o.insert(QStringLiteral("field"), lField);
    lRes.status = lStatus;
    lRes.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), kProblemJson);
}

bool loopback(const std::string &lAddress)
{
    // An address that QHostAddress cannot parse is null and not loopback, so it is refused.
    QHostAddress a(qs(lAddress));
    return a.isLoopback();
}

// "{id}" -> a regular expression group of one path segment.
std::string pattern(const char *lPath)
{
    QString p = QStringLiteral("/api/v1") + QLatin1String(lPath);
    static const QRegularExpression param(QStringLiteral("\\{[^}]+\\}"));
    // Dots are escaped so that "/openapi.json" matches only a literal dot. For example,
    // "/printers/{id}/status" becomes "/api/v1/printers/([^/]+)/status".
    p.replace(QLatin1Char('.'), QStringLiteral("\\."));
    p.replace(param, QStringLiteral("([^/]+)"));
    return utf8(p);
}

QString segment(const httplib::Request &lReq, int lIndex)
{
    // Capture group 1 is the first {…} segment of the route. It is percent-decoded, so "a%20b"
    // becomes "a b".
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(lReq.matches[lIndex].str()));
}

} // namespace

const QList<TApiRoute> &ApiRoutes()
{
    // Start binds handlers to this list by index. Inserting or reordering an entry shifts every
    // later handler, so both lists must change together.
    static const QList<TApiRoute> routes = {
        {"GET", "/printers"},
        {"GET", "/printers/{id}"},
        {"GET", "/printers/{id}/status"},
        {"POST", "/printers/{id}/receipts"},
        {"POST", "/printers/{id}/invoices"},
        {"GET", "/documents"},
        {"GET", "/documents/{docId}"},
        {"GET", "/openapi.json"},
        {"POST", "/printers/{id}/reports/daily"},
        {"POST", "/printers/{id}/cash"},
        {"POST", "/printers/{id}/drawer"},
        {"GET", "/printers/{id}/clock"},
        {"GET", "/events"},
    };
    return routes;
}

// The guard logs through the home service with the API tag. The lambda holds lHome by reference,
// so the home service must outlive this server.
TApiServer::TApiServer(THomeService &lHome, QList<TApiToken> lTokens)
    : fHome(lHome), fTokens(std::move(lTokens)),
      fGuard(std::make_unique<TLoginGuard>([&lHome](const QString &s) { lHome.Logs(kApiTag + s); }))
{
}

// Stop is safe to repeat, so a destructor after an explicit Stop only finds nothing left to join.
TApiServer::~TApiServer() { Stop(); }

bool TApiServer::Start(const TConfig &lConfig, QString &lError)
{
    // The delays are copied once for admit and the Retry-After header. Their unit is milliseconds,
    // as the division by 1000 in admit shows.
    fFailDelay = lConfig.lGlobalPasswordFailDelay;
    fFailMaxDelay = lConfig.lGlobalPasswordFailMaxDelay;
    // With no queue database, fDB stays empty. Document posts then answer no-queue, and document
    // lists come back empty.
    if (TKelDatabase *queue = fHome.Main().KelDB()) {
        // The cloned connection is used by both request threads and the watcher, always under
        // fDBMutex.
        fDB.reset(queue->CloneDB(nullptr, QStringLiteral("api")));
        if (!fDB) {
            lError = QStringLiteral("nie udało się otworzyć połączenia z bazą kolejki");
            return false;
        }
        try {
            api::CreateApiTables(*fDB);
            // Old idempotency keys are removed at each start. The count is logged only when some
            // were removed.
            if (const int n = api::ForgetOldKeys(*fDB, lConfig.lGlobalApiIdempotencyDays); n > 0)
                fHome.Logs(kApiTag + QStringLiteral("zapomniano klucze żądań starsze niż %1 dni: %2.")
                                         .arg(lConfig.lGlobalApiIdempotencyDays)
                                         .arg(n));
        } catch (const std::exception &e) {
            lError = ExceptionText(e);
            return false;
        }
    }
    const QString cert = lConfig.lGlobalApiCertFile.trimmed(), key = lConfig.lGlobalApiKeyFile.trimmed();
    // A certificate without a key, or the reverse, is an error rather than a quiet fall back to
    // plain HTTP.
    if (cert.isEmpty() != key.isEmpty()) {
        lError = QStringLiteral("HTTPS wymaga obu plików: ApiCertFile i ApiKeyFile");
        return false;
    }
    if (!cert.isEmpty()) {
        auto tls = std::make_unique<httplib::SSLServer>(cert.toLocal8Bit().constData(), key.toLocal8Bit().constData());
        if (!tls->is_valid()) {
            lError = QStringLiteral("nie można odczytać certyfikatu lub klucza (ApiCertFile, ApiKeyFile)");
            return false;
        }
        fServer = std::move(tls);
        fTls = true;
    } else {
        fServer = std::make_unique<httplib::Server>();
    }
    // Each connection is handled on a pool thread. A long document wait or an open event stream
    // occupies one thread for its whole duration.
    fServer->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    fServer->set_tcp_nodelay(true);
    // Larger bodies are refused by the library with 413, which the error handler below turns into
    // a problem.
    fServer->set_payload_max_length(kMaxBody);
    fServer->set_read_timeout(30, 0);
    fServer->set_keep_alive_timeout(30);
    // A till keeps one connection for its shift (the library's default ends it after 5 requests).
    fServer->set_keep_alive_max_count(10000);

    // The indices must follow the order of ApiRoutes.
    route(ApiRoutes()[0], &TApiServer::getPrinters);
    route(ApiRoutes()[1], &TApiServer::getPrinter);
    route(ApiRoutes()[2], &TApiServer::getPrinterStatus);
    route(ApiRoutes()[3], &TApiServer::postReceipt);
    route(ApiRoutes()[4], &TApiServer::postInvoice);
    route(ApiRoutes()[5], &TApiServer::getDocuments);
    route(ApiRoutes()[6], &TApiServer::getDocument);
    route(ApiRoutes()[7], &TApiServer::getOpenApi);
    route(ApiRoutes()[8], &TApiServer::postDailyReport);
    route(ApiRoutes()[9], &TApiServer::postCash);
    route(ApiRoutes()[10], &TApiServer::postDrawer);
    route(ApiRoutes()[11], &TApiServer::getClock);
    route(ApiRoutes()[12], &TApiServer::getEvents);
    // The handler only fills an empty body, so a problem a handler already wrote is kept. It
    // covers unmatched paths (404), oversized bodies (413) and other library-level errors.
    fServer->set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (!res.body.empty())
            return;
        if (res.status == 404)
            sendProblem(res, 404, QStringLiteral("not-found"), QStringLiteral("no such resource"));
        else if (res.status == 413)
            sendProblem(res, 413, QStringLiteral("too-large"),
                        QStringLiteral("the body is larger than %1 bytes").arg(kMaxBody));
        else if (res.status >= 400)
            sendProblem(res, res.status, QStringLiteral("bad-request"), statusTitle(res.status));
    });

    QString address = lConfig.lGlobalApiAddress.trimmed();
    if (address.isEmpty() || address == QLatin1String("*"))
        address = QStringLiteral("0.0.0.0");
    else if (address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        address = QStringLiteral("127.0.0.1");
    if (QHostAddress(address).isNull()) {
        lError = QStringLiteral("niepoprawny adres (ApiAddress): ") + address;
        return false;
    }
    // An IPv6 literal needs the AF_INET6 family, or binding to it fails.
    if (QHostAddress(address).protocol() == QAbstractSocket::IPv6Protocol)
        fServer->set_address_family(AF_INET6);
    if (!fServer->bind_to_port(utf8(address), lConfig.lGlobalApiPort)) {
        lError = QStringLiteral("nie można nasłuchiwać na %1:%2").arg(address).arg(lConfig.lGlobalApiPort);
        return false;
    }
    // The port is recorded only after binding succeeded, so Port() reflects a listening server.
    fPort = lConfig.lGlobalApiPort;
    // Both threads start last, after every step that can fail. A failed Start therefore leaves
    // nothing for Stop to join.
    fThread = std::thread([this] { fServer->listen_after_bind(); });
    fWatcher = std::thread([this] { watchChanges(); });
    return true;
}

// The mutex serializes the two callers. The second finds the threads no longer joinable and the
// streams already closed. The order matters: the watcher is joined first so it publishes no more,
// Close ends every Take wait so stream threads return, and only then does stopping and joining the
// server not hang.
void TApiServer::Stop()
{
    // The core's closing and the end of main both stop the server, on two threads.
    std::lock_guard<std::mutex> g(fStopMutex);
    {
        std::lock_guard<std::mutex> w(fWatchMutex);
        fStopping = true;
    }
    fWatchWake.notify_all();
    if (fWatcher.joinable())
        fWatcher.join();
    // Open event streams end now, so the request threads can be joined.
    fEvents.Close();
    if (fServer)
        fServer->stop();
    if (fThread.joinable())
        fThread.join();
}

void TApiServer::route(const TApiRoute &lRoute, Handler lHandler)
{
    // Every route runs through this wrapper, in this order: access, then the in-flight cap, then
    // the handler with exceptions caught.
    auto handler = [this, lHandler](const httplib::Request &req, httplib::Response &res) {
        // Access first: a request that is not let in never takes one of the
        // places below (wrong tokens cannot crowd out the clients that have one).
        if (!admit(req, res))
            return;
        // Requests in flight are counted; one beyond the limit is turned away at once.
        struct Count {
            // Count decrements on every way out of the lambda, including the 503 below and a
            // thrown exception. This keeps the in-flight number from drifting.
            std::atomic<int> &n;
            ~Count() { --n; }
        } count{fInFlight};
        // The counter is incremented before the test. For example, with kMaxInFlight requests
        // running, the next one reads one more than the limit and gets 503 with Retry-After 1.
        // Count still undoes its increment.
        if (++fInFlight > kMaxInFlight) {
            res.set_header("Retry-After", "1");
            sendProblem(res, 503, QStringLiteral("busy"), QStringLiteral("too many requests in progress"));
            return;
        }
        // An exception from any handler is logged and answered as 500 with its text. A handler
        // that wrote part of a response has it replaced.
        try {
            (this->*lHandler)(req, res);
        } catch (const std::exception &e) {
            fHome.Logs(kApiTag + QStringLiteral("błąd obsługi żądania: ") + ExceptionText(e));
            sendProblem(res, 500, QStringLiteral("internal"), ExceptionText(e));
        }
    };
    // Only GET and POST appear in ApiRoutes, so anything that is not GET is registered as POST.
    if (qstrcmp(lRoute.method, "GET") == 0)
        fServer->Get(pattern(lRoute.path), handler);
    else
        fServer->Post(pattern(lRoute.path), handler);
}

bool TApiServer::admit(const httplib::Request &lReq, httplib::Response &lRes)
{
    // With no stored tokens, only requests from this machine are served, and the Authorization
    // header is ignored.
    if (fTokens.isEmpty()) {
        if (loopback(lReq.remote_addr))
            return true;
        sendProblem(lRes, 403, QStringLiteral("forbidden"),
                    QStringLiteral("no access token is stored: only this machine is served"));
        return false;
    }
    const QString address = qs(lReq.remote_addr);
    const std::string header = lReq.get_header_value("Authorization");
    const QString given = qs(header);
    // The scheme is matched case-insensitively. A missing or non-Bearer header is not recorded
    // with the guard, because only a wrong token counts as a failure.
    if (!given.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive)) {
        lRes.set_header("WWW-Authenticate", "Bearer");
        sendProblem(lRes, 401, QStringLiteral("unauthorized"), QStringLiteral("an \"Authorization: Bearer\" token is needed"));
        return false;
    }
    // The guard is asked before the token is compared. A negative value blocks the address
    // outright, and a positive value is a delay slept on this request thread.
    const qint64 wait = fGuard->Admit(address, fFailDelay, fFailMaxDelay);
    if (wait < 0) {
        // The value is the maximum delay in whole seconds, at least 1. For example, 2500 gives 2
        // and 500 gives 1.
        lRes.set_header("Retry-After", std::to_string(std::max(1, fFailMaxDelay / 1000)));
        sendProblem(lRes, 429, QStringLiteral("too-many-failures"),
                    QStringLiteral("too many wrong tokens from this address; try later"));
        return false;
    }
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    // mid(7) skips "Bearer " and its space. Surrounding blanks of the token are trimmed.
    if (MatchApiToken(fTokens, given.mid(7).trimmed()).isEmpty()) {
        fGuard->Failed(address, fFailDelay, fFailMaxDelay);
        lRes.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        sendProblem(lRes, 401, QStringLiteral("unauthorized"), QStringLiteral("the token is not valid"));
        return false;
    }
    // A right token clears the address's record with the guard.
    fGuard->Succeeded(address);
    return true;
}

QJsonObject TApiServer::printerJson(const QString &lId, bool lStatus)
{
    // An unknown id gives an empty object. Callers treat isEmpty as 404.
    TPrinterService *p = fHome.Printer(lId);
    if (!p)
        return {};
    const TConfig cfg = p->Config();
    QJsonObject o;
    o.insert(QStringLiteral("id"), p->Id());
    o.insert(QStringLiteral("main"), p->IsMain());
    o.insert(QStringLiteral("protocol"), cfg.lGlobalPrinterProtocol);
    // Interface 1 is reported as LAN with "ip:port" as the port. Any other value is reported as
    // serial with the configured port name.
    o.insert(QStringLiteral("interface"), cfg.lGlobalPrinterInterface == 1 ? QStringLiteral("lan") : QStringLiteral("serial"));
    o.insert(QStringLiteral("port"), cfg.lGlobalPrinterInterface == 1
                                         ? cfg.lGlobalPrinterIP + QLatin1Char(':') + QString::number(cfg.lGlobalPrinterIPPort)
                                         : cfg.lGlobalPrinterPort);
    if (!lStatus)
        return o;
    // The facade's last known state; the device itself is not asked, so the
    // answer never waits for a printer at work.
    o.insert(QStringLiteral("connected"), p->fPrinter.LinkUp() && !p->Offline);
    o.insert(QStringLiteral("offline"), p->Offline.load());
    o.insert(QStringLiteral("lockedAfterError"), p->LockAfterError.load());
    o.insert(QStringLiteral("queueRunning"), p->QueueRunning.load());
    // All four names are always present with zero as the default. Each row's pstatus is mapped
    // through StateName, and the counts are summed because several statuses may map to one name.
    QJsonObject counts{{QStringLiteral("queued"), 0}, {QStringLiteral("printing"), 0},
                       {QStringLiteral("printed"), 0}, {QStringLiteral("failed"), 0}};
    // Without a queue database, every count stays zero.
    if (fDB) {
        std::lock_guard<std::mutex> g(fDBMutex);
        std::unique_ptr<TKelTable> t(fDB->GetTable(
            QStringLiteral("SELECT pstatus, COUNT(*) AS n FROM vkp_receipts WHERE (ptype=0 OR ptype=1) AND ") +
                queue::PrinterCondition() + QStringLiteral(" GROUP BY pstatus"),
            0, 0, {TKelBoundValue(QVariant(p->Id()))}));
        for (; !t->Eof(); t->Next()) {
            const QString state = api::StateName(int(t->GetIntFieldByName(QStringLiteral("pstatus"))));
            counts.insert(state, counts.value(state).toInt() + int(t->GetIntFieldByName(QStringLiteral("n"))));
        }
    }
    o.insert(QStringLiteral("documents"), counts);
    return o;
}

// The list carries only each printer's configuration summary, so it queries no device state and no
// database.
void TApiServer::getPrinters(const httplib::Request &, httplib::Response &res)
{
    QJsonArray list;
    for (TPrinterService *p : fHome.Printers())
        list.append(printerJson(p->Id(), false));
    sendJson(res, 200, {{QStringLiteral("printers"), list}});
}

void TApiServer::getPrinter(const httplib::Request &req, httplib::Response &res)
{
    // The id is taken from the path, so the same decoded segment is echoed in the 404 detail.
    const QJsonObject o = printerJson(segment(req, 1), false);
    if (o.isEmpty())
        return sendProblem(res, 404, QStringLiteral("printer-not-found"), QStringLiteral("no printer ") + segment(req, 1));
    sendJson(res, 200, o);
}

void TApiServer::getPrinterStatus(const httplib::Request &req, httplib::Response &res)
{
    const QJsonObject o = printerJson(segment(req, 1), true);
    if (o.isEmpty())
        return sendProblem(res, 404, QStringLiteral("printer-not-found"), QStringLiteral("no printer ") + segment(req, 1));
    sendJson(res, 200, o);
}

void TApiServer::postReceipt(const httplib::Request &req, httplib::Response &res) { postDocument(req, res, false); }
void TApiServer::postInvoice(const httplib::Request &req, httplib::Response &res) { postDocument(req, res, true); }

void TApiServer::postDocument(const httplib::Request &req, httplib::Response &res, bool lInvoice)
{
    // Checks run in order: the printer, the queue, the wait, then the key. The first failing one
    // answers.
    TPrinterService *printer = fHome.Printer(segment(req, 1));
    if (!printer)
        return sendProblem(res, 404, QStringLiteral("printer-not-found"), QStringLiteral("no printer ") + segment(req, 1));
    if (!fDB)
        return sendProblem(res, 503, QStringLiteral("no-queue"), QStringLiteral("the server has no document queue"));
    // The wait is in seconds, 0..kMaxWait. With Prefer: respond-async it is forced to 0, so the
    // answer comes at once, as 202 unless the document is already final.
    int wait = kDefaultWait;
    if (req.has_param("wait")) {
        bool ok = false;
        wait = qs(req.get_param_value("wait")).toInt(&ok);
        if (!ok || wait < 0 || wait > kMaxWait)
            return sendProblem(res, 400, QStringLiteral("validation"),
                               QStringLiteral("must be a whole number of seconds 0..%1").arg(kMaxWait), QStringLiteral("wait"));
    }
    if (qs(req.get_header_value("Prefer")).contains(QLatin1String("respond-async"), Qt::CaseInsensitive))
        wait = 0;
    const QString key = qs(req.get_header_value("Idempotency-Key"));
    // A present header must be a valid key. An absent one leaves key empty, and the request is
    // stored without a key.
    if (req.has_header("Idempotency-Key") && !api::ValidRequestKey(key))
        return sendProblem(res, 400, QStringLiteral("validation"),
                           QStringLiteral("must be 1 to %1 visible characters").arg(api::kMaxKeyLength),
                           QStringLiteral("Idempotency-Key"));
    const QByteArray body = QByteArray::fromStdString(req.body);
    // The hash covers the printer id and the document kind as well as the body. The same body sent
    // to another printer, or as an invoice instead of a receipt, counts as a different request for
    // the same key.
    const QString hash = api::BodyHash(printer->Id() + (lInvoice ? QStringLiteral("/invoice") : QStringLiteral("/receipt")), body);

    api::TStoreResult stored;
    {
        // The lock is held across lookup, parsing and storing. Two requests with the same key
        // therefore cannot both store a document.
        std::lock_guard<std::mutex> g(fDBMutex);
        // A key seen before answers its document, before the body is read again.
        if (!key.isEmpty())
            if (const qint64 known = api::DocumentByKey(*fDB, key); known > 0) {
                stored = api::StoreDocument(*fDB, printer->Id(), api::TApiDocument(), key, hash);
            }
        if (!stored.earlier) {
            api::TApiDocument doc;
            api::TApiProblem problem;
            // A parse failure answers with the problem's own status and code. The detail is
            // prefixed by the field name, or by "the body" when no field is named.
            if (!api::ReadDocument(body, lInvoice, doc, problem))
                return sendProblem(res, problem.status, problem.code, problem.field.isEmpty() ? QStringLiteral("the body ") + problem.text
                                                                                               : problem.field + QLatin1Char(' ') + problem.text,
                                   problem.field);
            stored = api::StoreDocument(*fDB, printer->Id(), doc, key, hash);
        }
    }
    // A conflict means the key was stored with a different hash, that is, a different body,
    // printer or kind.
    if (stored.conflict)
        return sendProblem(res, 422, QStringLiteral("idempotency-conflict"),
                           QStringLiteral("the Idempotency-Key was used with another request body"), QStringLiteral("Idempotency-Key"));
    // A replay only marks the header and waits like a first request. The queue is not asked to run
    // again, because its document was already queued.
    if (stored.earlier)
        res.set_header("Idempotent-Replayed", "true");
    else
        printer->RequestQueueRun();

    // Waits for the outcome, polling the document's row.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
    QJsonObject doc;
    // The row is re-read every kPollMs under the database lock. The loop leaves on a final state,
    // on server stop or at the deadline. With wait=0 it reads once and breaks, because the
    // deadline has already passed.
    for (;;) {
        {
            std::lock_guard<std::mutex> g(fDBMutex);
            doc = api::DocumentJson(*fDB, stored.id);
        }
        // A row removed while waiting, for example by the operator, answers 410 instead of a stale
        // document.
        if (doc.isEmpty())
            return sendProblem(res, 410, QStringLiteral("gone"), QStringLiteral("the document was removed from the queue"));
        if (api::FinalState(doc.value(QStringLiteral("queueState")).toInt()) || fStopping ||
            std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    // Location is always set. The status is 201 when the document reached a final state and 202
    // while it is still in the queue.
    res.set_header("Location", "/api/v1/documents/" + std::to_string(stored.id));
    sendJson(res, api::FinalState(doc.value(QStringLiteral("queueState")).toInt()) ? 201 : 202, doc);
}

void TApiServer::getDocument(const httplib::Request &req, httplib::Response &res)
{
    bool ok = false;
    // A non-numeric id leaves ok false, so it skips the database and answers 404.
    const qint64 id = segment(req, 1).toLongLong(&ok);
    QJsonObject doc;
    if (ok && fDB) {
        std::lock_guard<std::mutex> g(fDBMutex);
        doc = api::DocumentJson(*fDB, id);
    }
    // A row whose JSON has no type is answered as not found, the same as a missing row.
    if (doc.isEmpty() || doc.value(QStringLiteral("type")).toString().isEmpty())
        return sendProblem(res, 404, QStringLiteral("document-not-found"), QStringLiteral("no document ") + segment(req, 1));
    sendJson(res, 200, doc);
}

void TApiServer::getDocuments(const httplib::Request &req, httplib::Response &res)
{
    // Without a queue database the list is simply empty, not an error.
    if (!fDB)
        return sendJson(res, 200, {{QStringLiteral("documents"), QJsonArray()}});
    // Each filter adds an AND condition and one bound value, in the same order, so the
    // placeholders and params stay aligned.
    QString where = QStringLiteral("(ptype=0 OR ptype=1)");
    TKelBoundValues params;
    if (req.has_param("requestId")) {
        where += QStringLiteral(" AND id IN (SELECT pidr FROM vkp_api_requests WHERE pkey=?)");
        params.append(TKelBoundValue(QVariant(qs(req.get_param_value("requestId")))));
    }
    if (req.has_param("reference")) {
        where += QStringLiteral(" AND plocid=?");
        params.append(TKelBoundValue(QVariant(qs(req.get_param_value("reference")))));
    }
    if (req.has_param("printer")) {
        where += QStringLiteral(" AND ") + queue::PrinterCondition();
        params.append(TKelBoundValue(QVariant(qs(req.get_param_value("printer")))));
    }
    if (req.has_param("state")) {
        // Unknown state names give an empty condition and a 400. The status ranges are the same
        // ones the state names stand for elsewhere in the API.
        static const QHash<QString, QString> states = {{QStringLiteral("queued"), QStringLiteral("pstatus IN (0,1)")},
                                                       {QStringLiteral("printing"), QStringLiteral("pstatus=4")},
                                                       {QStringLiteral("printed"), QStringLiteral("pstatus=3")},
                                                       {QStringLiteral("failed"), QStringLiteral("pstatus>=10")}};
        const QString condition = states.value(qs(req.get_param_value("state")));
        if (condition.isEmpty())
            return sendProblem(res, 400, QStringLiteral("validation"),
                               QStringLiteral("state must be queued, printing, printed or failed"), QStringLiteral("state"));
        where += QStringLiteral(" AND ") + condition;
    }
    // "from" and "to": days ("2026-12-01") or moments ("2026-12-01T08:00:00"), both inclusive.
    for (const char *name : {"from", "to"}) {
        if (!req.has_param(name))
            continue;
        const QString text = qs(req.get_param_value(name));
        const bool from = qstrcmp(name, "from") == 0;
        // (A plain day also reads as a moment, its midnight: it is tried first.)
        const QDate day = QDate::fromString(text, Qt::ISODate);
        QDateTime moment;
        if (day.isValid())
            moment = from ? day.startOfDay() : day.addDays(1).startOfDay();
        else if ((moment = QDateTime::fromString(text, Qt::ISODate)).isValid() && !from)
            moment = moment.addSecs(1);
        if (!moment.isValid())
            return sendProblem(res, 400, QStringLiteral("validation"),
                               QLatin1String(name) + QStringLiteral(" must be a date (2026-12-01) or a date and time (2026-12-01T08:00:00)"),
                               QLatin1String(name));
        where += from ? QStringLiteral(" AND pdate>=?") : QStringLiteral(" AND pdate<?");
        // The bound value is text in this format.
        params.append(TKelBoundValue(QVariant(moment.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))));
    }
    if (req.has_param("before")) {
        bool ok = false;
        // "before" is an exclusive id cursor, as produced by "next" below.
        const qint64 before = qs(req.get_param_value("before")).toLongLong(&ok);
        if (!ok)
            return sendProblem(res, 400, QStringLiteral("validation"), QStringLiteral("must be a document id"),
                               QStringLiteral("before"));
        where += QStringLiteral(" AND id<?");
        params.append(TKelBoundValue(QVariant(before)));
    }
    // Pages are newest first. For example, 100 rows ending at id 4521 give next "before=4521". A
    // last page of exactly 100 rows still gets a next link, which then returns an empty list.
    constexpr int kPage = 100;
    QJsonArray list;
    {
        std::lock_guard<std::mutex> g(fDBMutex);
        std::unique_ptr<TKelTable> t(fDB->GetTable(QStringLiteral("SELECT id FROM vkp_receipts WHERE ") + where +
                                                       QStringLiteral(" ORDER BY id DESC LIMIT %1").arg(kPage),
                                                   0, 0, params));
        // Each row's JSON is built under the same lock, so one page is read against one state of
        // the queue.
        for (; !t->Eof(); t->Next())
            list.append(api::DocumentJson(*fDB, t->GetIntFieldByName(QStringLiteral("id"))));
    }
    QJsonObject o{{QStringLiteral("documents"), list}};
    // The next page: the documents older than the last one shown.
    if (list.size() == kPage)
        o.insert(QStringLiteral("next"), QStringLiteral("before=%1").arg(list.last().toObject().value(QStringLiteral("id")).toInteger()));
    sendJson(res, 200, o);
}

void TApiServer::postDailyReport(const httplib::Request &req, httplib::Response &res)
{
    // Keyed, so a retry with the same Idempotency-Key replays the stored answer instead of
    // printing another report.
    deviceAction(req, res, QStringLiteral("#REPORTDAY"), true);
}

void TApiServer::postCash(const httplib::Request &req, httplib::Response &res)
{
    bool in = true;
    double amount = 0;
    api::TApiProblem problem;
    // The body chooses the direction and the amount. The command is "#CASHIN#" or "#CASHOUT#"
    // followed by the amount as text.
    if (!api::ReadCashBody(QByteArray::fromStdString(req.body), in, amount, problem))
        return sendProblem(res, problem.status, problem.code,
                           (problem.field.isEmpty() ? QStringLiteral("the body") : problem.field) + QLatin1Char(' ') + problem.text,
                           problem.field);
    deviceAction(req, res, (in ? QStringLiteral("#CASHIN#") : QStringLiteral("#CASHOUT#")) + api::AmountText(amount), true);
}

void TApiServer::postDrawer(const httplib::Request &req, httplib::Response &res)
{
    deviceAction(req, res, QStringLiteral("#DRAWER"), true);
}

void TApiServer::getClock(const httplib::Request &req, httplib::Response &res)
{
    // A GET is not keyed. The text after the first '#' of the "+OK" answer becomes the "clock"
    // field.
    deviceAction(req, res, QStringLiteral("#GETDATETIME"), false, QStringLiteral("clock"));
}

void TApiServer::deviceAction(const httplib::Request &lReq, httplib::Response &lRes, const QString &lLine, bool lKeyed,
                              const QString &lAnswerField)
{
    TPrinterService *printer = fHome.Printer(segment(lReq, 1));
    if (!printer)
        return sendProblem(lRes, 404, QStringLiteral("printer-not-found"), QStringLiteral("no printer ") + segment(lReq, 1));
    // For actions that are not keyed, the header is ignored entirely, even when it is malformed.
    const QString key = lKeyed ? qs(lReq.get_header_value("Idempotency-Key")) : QString();
    if (lKeyed && lReq.has_header("Idempotency-Key") && !api::ValidRequestKey(key))
        return sendProblem(lRes, 400, QStringLiteral("validation"),
                           QStringLiteral("must be 1 to %1 visible characters").arg(api::kMaxKeyLength),
                           QStringLiteral("Idempotency-Key"));
    // The device first (before a key is taken, so a retry may run the action
    // once the device is back): an offline printer is not waited for.
    if (printer->Offline || !printer->ConnectToPrinter(true))
        return sendProblem(lRes, 503, QStringLiteral("device-offline"),
                           printer->Offline ? kOfflineText : QStringLiteral("the printer cannot be connected"));
    if (!key.isEmpty()) {
        if (!fDB)
            return sendProblem(lRes, 503, QStringLiteral("no-queue"), QStringLiteral("the server has no queue database for request keys"));
        api::TActionClaim claim;
        {
            std::lock_guard<std::mutex> g(fDBMutex);
            // The claim hash covers the printer, the command line and the body. The same key with
            // another amount or printer is a conflict.
            claim = api::ClaimAction(*fDB, key, api::BodyHash(printer->Id() + QLatin1Char(' ') + lLine, QByteArray::fromStdString(lReq.body)));
        }
        if (claim.conflict)
            return sendProblem(lRes, 422, QStringLiteral("idempotency-conflict"),
                               QStringLiteral("the Idempotency-Key was used with another request"), QStringLiteral("Idempotency-Key"));
        if (!claim.claimed) {
            // A stored answer is "status body", for example "200 {…}", which replays status 200
            // with that body. With no space, or a space first, no answer was stored: the request
            // is still running or it died, so 409 is given rather than a second run.
            const qsizetype space = claim.answer.indexOf(' ');
            if (space <= 0)
                return sendProblem(lRes, 409, QStringLiteral("outcome-unknown"),
                                   QStringLiteral("a request with this key is running or its outcome was never known; "
                                                  "it is not run again: check the device"));
            lRes.set_header("Idempotent-Replayed", "true");
            lRes.status = claim.answer.left(space).toInt();
            lRes.set_content(claim.answer.mid(space + 1).toStdString(),
                             lRes.status < 300 ? kJson : kProblemJson);
            return;
        }
    }
    // The command language's own checks, device lock and answer; a list of
    // lines is a source of its own, ended (anything it left open cancelled) at once.
    QStringList answers;
    // The reply target collects the answer lines, and only the first one is used.
    RunServerCMD(*printer, TReplyTarget(&answers), lLine);
    EndCommandSource(fHome, CommandSource(TReplyTarget(&answers)));
    const QString answer = answers.value(0);
    if (answer.startsWith(QLatin1String("+OK"))) {
        QJsonObject o{{QStringLiteral("printer"), printer->Id()}, {QStringLiteral("result"), QStringLiteral("ok")}};
        if (!lAnswerField.isEmpty())
            o.insert(lAnswerField, answer.section(QLatin1Char('#'), 1));
        sendJson(lRes, 200, o);
    } else {
        // "+ERR#code#text": the device's or the command language's refusal.
        // (Some refusals carry no code: "+ERR#text".)
        QString code = answer.section(QLatin1Char('#'), 1, 1), text = answer.section(QLatin1Char('#'), 2);
        bool numeric = false;
        // For example, "+ERR#12#paper" gives code "12" and text "paper". "+ERR#no paper" has a
        // non-numeric code, so the code is cleared and the text becomes "no paper".
        code.toInt(&numeric);
        if (!numeric) {
            code.clear();
            text = answer.section(QLatin1Char('#'), 1);
        }
        // Offline is either the printer's flag or the command language's offline text. Offline
        // gives 503 device-offline, and anything else gives 502 device-error. An empty text falls
        // back to the whole answer.
        const bool offline = printer->Offline || text == kOfflineText;
        sendProblem(lRes, offline ? 503 : 502, offline ? QStringLiteral("device-offline") : QStringLiteral("device-error"),
                    text.isEmpty() ? answer : text);
        // The problem just written is read back and extended with deviceCode and deviceText, so
        // both fields appear in the body that is stored below.
        QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(lRes.body)).object();
        o.insert(QStringLiteral("deviceCode"), code);
        o.insert(QStringLiteral("deviceText"), text);
        lRes.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), kProblemJson);
    }
    // The answer is stored whatever the outcome, including refusals. A retry with the key then
    // replays it instead of running the action again.
    if (!key.isEmpty()) {
        std::lock_guard<std::mutex> g(fDBMutex);
        api::StoreActionAnswer(*fDB, key, lRes.status, QByteArray::fromStdString(lRes.body));
    }
}

void TApiServer::getOpenApi(const httplib::Request &, httplib::Response &res)
{
    res.status = 200;
    // The same document is served on every call, with no access difference beyond admit.
    res.set_content(OpenApiDocument().toStdString(), kJson);
}

std::unique_ptr<TApiServer> StartApiServer(THomeService &lHome, const IConfigStore &lStore)
{
    const TConfig cfg = lHome.Config();
    // Port 0 leaves the API off without logging anything.
    if (cfg.lGlobalApiPort == 0)
        return nullptr;
    auto server = std::make_unique<TApiServer>(lHome, LoadApiTokens(lStore));
    QString error;
    const QList<TApiToken> tokens = LoadApiTokens(lStore);
    // A failed start is logged with its reason and gives nullptr. The caller cannot tell this
    // apart from a disabled API.
    if (!server->Start(cfg, error)) {
        lHome.Logs(kApiTag + QStringLiteral("nie uruchomiono: ") + error);
        return nullptr;
    }
    lHome.Logs(kApiTag + QStringLiteral("nasłuch %1 na %2:%3.")
                             .arg(server->Tls() ? QStringLiteral("HTTPS") : QStringLiteral("HTTP"), cfg.lGlobalApiAddress)
                             .arg(server->Port()));
    // Logs the access mode: without tokens, only loopback clients are served (see admit).
    if (tokens.isEmpty())
        lHome.Logs(kApiTag + QStringLiteral("brak tokenów dostępu - obsługiwane są tylko żądania z tego komputera "
                                            "(vkpprinter --add-token NAZWA)."));
    else
        lHome.Logs(kApiTag + QStringLiteral("tokeny dostępu: %1.").arg(tokens.size()));
    return server;
}

} // namespace vkp

namespace vkp {

namespace {

QString printerState(TPrinterService &p)
{
    // Offline takes precedence over the link state, so an offline printer with a live link is
    // reported as "offline".
    if (p.Offline)
        return QStringLiteral("offline");
    return p.fPrinter.LinkUp() ? QStringLiteral("connected") : QStringLiteral("disconnected");
}

QJsonObject printerEvent(const QString &lId, const QString &lState)
{
    // This payload is shared by the stream's opening lines and by the watcher's printer events.
    return {{QStringLiteral("printer"), lId}, {QStringLiteral("state"), lState}};
}

} // namespace

void TApiServer::watchChanges()
{
    // The lock is released while looking, so Stop can set fStopping meanwhile. The predicate wait
    // returns at once when Stop notifies.
    std::unique_lock<std::mutex> g(fWatchMutex);
    while (!fStopping) {
        g.unlock();
        try {
            lookForChanges();
            fWatchError.clear();
        } catch (const std::exception &e) {
            // Logged once for as long as it lasts; the next look tries again.
            const QString text = ExceptionText(e);
            // An error is logged only when its text differs from the last one. A successful pass
            // clears the text, so the same error is logged again when it comes back.
            if (text != fWatchError)
                fHome.Logs(kApiTag + QStringLiteral("zdarzenia: ") + text);
            fWatchError = text;
        }
        g.lock();
        fWatchWake.wait_for(g, std::chrono::milliseconds(kWatchMs), [this] { return fStopping.load(); });
    }
}

void TApiServer::lookForChanges()
{
    for (TPrinterService *p : fHome.Printers()) {
        const QString state = printerState(*p);
        const auto known = fPrinterStates.constFind(p->Id());
        if (known != fPrinterStates.constEnd() && *known == state)
            continue;
        // A printer first seen after the start (added meanwhile) is news too.
        if (fPrimed)
            fEvents.Publish("printer", printerEvent(p->Id(), state));
        fPrinterStates.insert(p->Id(), state);
    }
    // Without a database, priming is just the printer states.
    if (!fDB) {
        fPrimed = true;
        return;
    }
    auto publish = [this](qint64 lId, const QString &lPrinter, int lStatus) {
        // An empty pprinter is reported as "main".
        fEvents.Publish("document", {{QStringLiteral("id"), lId},
                                     {QStringLiteral("printer"), lPrinter.isEmpty() ? QStringLiteral("main") : lPrinter},
                                     {QStringLiteral("state"), api::StateName(lStatus)},
                                     {QStringLiteral("queueState"), lStatus}});
    };
    // A document's state is news when it changes its name (queued, printing,
    // printed, failed); one still being written (state 0) is not shown yet.
    auto seen = [&](qint64 lId, const QString &lPrinter, int lStatus) {
        // An id not yet tracked reads as -1. For example, a new id seen with a non-entering status
        // is published at once. A move between two statuses with the same state name is not
        // published, but its status is still recorded.
        const int before = fUnfinished.value(lId, -1);
        if (lStatus != queue::StatusEntering &&
            (before <= queue::StatusEntering || api::StateName(before) != api::StateName(lStatus)))
            publish(lId, lPrinter, lStatus);
        // Final documents stop being tracked. Others keep their latest status for the next
        // comparison.
        if (api::FinalState(lStatus))
            fUnfinished.remove(lId);
        else
            fUnfinished.insert(lId, lStatus);
    };
    std::lock_guard<std::mutex> g(fDBMutex);
    if (!fPrimed) {
        // Only ids above this maximum count as new later. Rows at pstatus 3 or at 10 and above are
        // left out, which matches the "printed" and "failed" ranges used elsewhere.
        fLastSeenId = fDB->GetValueI(QStringLiteral("SELECT MAX(id) FROM vkp_receipts"), 0);
        std::unique_ptr<TKelTable> t(fDB->GetTable(
            QStringLiteral("SELECT id, pstatus FROM vkp_receipts WHERE (ptype=0 OR ptype=1) AND pstatus<>3 AND pstatus<10")));
        for (; !t->Eof(); t->Next())
            fUnfinished.insert(t->GetIntFieldByName(QStringLiteral("id")), int(t->GetIntFieldByName(QStringLiteral("pstatus"))));
        fPrimed = true;
        return;
    }
    // The unfinished ones, by their ids (a few at a time); one no longer in
    // the queue (removed by the operator) is forgotten.
    const QList<qint64> ids = fUnfinished.keys();
    // Ids are queried in batches of 200, written into the statement from the integer keys, which
    // keeps each IN list bounded.
    for (qsizetype from = 0; from < ids.size(); from += 200) {
        QStringList part;
        for (qsizetype i = from; i < std::min(ids.size(), from + 200); ++i)
            part << QString::number(ids[i]);
        QSet<qint64> found;
        std::unique_ptr<TKelTable> t(fDB->GetTable(QStringLiteral("SELECT id, pprinter, pstatus FROM vkp_receipts WHERE id IN (") +
                                                   part.join(QLatin1Char(',')) + QLatin1Char(')')));
        for (; !t->Eof(); t->Next()) {
            const qint64 id = t->GetIntFieldByName(QStringLiteral("id"));
            found.insert(id);
            const int status = int(t->GetIntFieldByName(QStringLiteral("pstatus")));
            // Only a changed status reaches seen, so an unchanged document costs no event.
            if (status != fUnfinished.value(id))
                seen(id, t->GetFieldByName(QStringLiteral("pprinter")), status);
        }
        // An id that is no longer in the table is forgotten without an event.
        for (const QString &id : part)
            if (!found.contains(id.toLongLong()))
                fUnfinished.remove(id.toLongLong());
    }
    // The new ones.
    std::unique_ptr<TKelTable> t(fDB->GetTable(
        QStringLiteral("SELECT id, pprinter, pstatus, ptype FROM vkp_receipts WHERE id>? ORDER BY id LIMIT 1000"), 0, 0,
        {TKelBoundValue(QVariant(fLastSeenId))}));
    for (; !t->Eof(); t->Next()) {
        const qint64 id = t->GetIntFieldByName(QStringLiteral("id"));
        // fLastSeenId advances for every row, including types that are not shown, so none of them
        // is read again.
        fLastSeenId = std::max(fLastSeenId, id);
        const int type = int(t->GetIntFieldByName(QStringLiteral("ptype")));
        if (type == queue::TypeReceipt || type == queue::TypeInvoice)
            seen(id, t->GetFieldByName(QStringLiteral("pprinter")), int(t->GetIntFieldByName(QStringLiteral("pstatus"))));
    }
}

void TApiServer::getEvents(const httplib::Request &req, httplib::Response &res)
{
    // The count is raised first and lowered again when over the limit. The matching decrement for
    // an admitted stream is the release callback at the end.
    if (++fStreams > kMaxStreams) {
        --fStreams;
        res.set_header("Retry-After", "5");
        sendProblem(res, 503, QStringLiteral("busy"), QStringLiteral("too many event streams are open"));
        return;
    }
    // Resuming: the events after the client's last one, while they are kept.
    qint64 after = fEvents.Last();
    bool number = false;
    const qint64 last = qs(req.get_header_value("Last-Event-ID")).trimmed().toLongLong(&number);
    if (number && last >= 0 && last < after)
        after = last;
    // The printers' states as they are now open the stream (without numbers).
    QByteArray first = ": vkpprinter events\n\n";
    for (TPrinterService *p : fHome.Printers())
        first += "event: printer\ndata: " +
                 QJsonDocument(printerEvent(p->Id(), printerState(*p))).toJson(QJsonDocument::Compact) + "\n\n";
    // The provider is called once per chunk. Its state lives in shared pointers, so it persists
    // between calls and is shared by copies of the lambda.
    auto next = std::make_shared<qint64>(after);
    auto opening = std::make_shared<QByteArray>(first);
    res.set_header("Cache-Control", "no-cache");
    // Asks proxies that honour this header, such as nginx, not to buffer the stream.
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, next, opening](size_t, httplib::DataSink &sink) {
            QByteArray out;
            if (!opening->isEmpty()) {
                // The first call sends the opening. swap leaves *opening empty, so later calls
                // take events.
                out.swap(*opening);
            } else {
                if (fStopping || fEvents.Closed()) {
                    sink.done();
                    return true;
                }
                bool missed = false;
                // Take waits up to kKeepAliveMs and moves *next past the events it gave.
                for (const QByteArray &e : fEvents.Take(*next, kKeepAliveMs, missed))
                    out += e;
                // The missed marker goes before the events, so the client knows to reload its
                // state before applying them.
                if (missed)
                    out.prepend("event: missed\ndata: {}\n\n");
                // When nothing arrived in time, a comment line keeps the connection visibly alive.
                // When the events were closed meanwhile, the stream ends instead.
                if (out.isEmpty())
                    out = fEvents.Closed() ? QByteArray() : QByteArray(": keep-alive\n\n");
                if (out.isEmpty()) {
                    sink.done();
                    return true;
                }
            }
            // write returns false once the client is gone, and the library then ends the stream.
            return sink.write(out.constData(), size_t(out.size()));
        },
        [this](bool) { --fStreams; });
}

} // namespace vkp
