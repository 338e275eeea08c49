/*
 * Runs one HTTP or HTTPS request per Execute on libcurl and fills a THttpResponse with outcome,
 * status, headers, body, final URL and cookies. Execute drives a private multi handle in a polling
 * loop so that Cancel, from another thread, can set fCancelled and wake the poll through fWake
 * under fMutex. The body and header callbacks share a TTransfer with that loop, which applies the
 * size cap and an optional caller sink; after the loop the outcome is chosen from these flags and
 * curl's result. THttpCall runs Execute on a thread of its own and posts the response to a
 * QObject's event loop; MaskUrlForLog hides passwords and secret-looking query values.
 */
#include "foundation/http/httpclient.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

namespace vkp {

namespace {

// curl_global_init is process-wide and must not run concurrently, so it runs once however many
// clients are built.
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one transfer share.
struct TTransfer {
    const THttpRequest *request = nullptr;
    THttpResponse *response = nullptr;
    bool tooLarge = false;
    bool sinkFailed = false;
    qint64 received = 0;
    // Kept so onBody can ask curl for the announced content length.
    CURL *easy = nullptr;
    // Encoded path handed to OpenSSL; it lives as long as the transfer because onSslContext reads
    // it during the handshake.
    QByteArray caFile;
};

size_t onBody(char *ptr, size_t size, size_t nmemb, void *userdata)
{
    auto *t = static_cast<TTransfer *>(userdata);
    const size_t n = size * nmemb;
    const qint64 cap = t->request->maxResponseBytes;
    // Checked before anything is stored, so the body never passes the cap; e.g. cap 1000, 900
    // received and a 200-byte chunk: 1100 > 1000 stops the transfer.
    if (cap > 0 && t->received + qint64(n) > cap) {
        t->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    // With a sink the data goes to the caller and response.body stays empty.
    if (t->request->onBodyData) {
        if (!t->request->onBodyData(ptr, qint64(n))) {
            t->sinkFailed = true;
            return 0;
        }
    } else {
        t->response->body.append(ptr, qsizetype(n));
    }
    t->received += qint64(n);
    if (t->request->onProgress) {
        // total stays -1 when the length was not announced.
        curl_off_t total = -1;
        if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) != CURLE_OK)
            total = -1;
        t->request->onProgress(t->received, qint64(total));
    }
    return n;
}

size_t onHeader(char *ptr, size_t size, size_t nmemb, void *userdata)
{
    auto *t = static_cast<TTransfer *>(userdata);
    const size_t n = size * nmemb;
    const QByteArray line = QByteArray(ptr, qsizetype(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer (after a redirect or a 100 Continue): its headers replace the last ones.
        t->response->headers.clear();
        // "HTTP/1.1 404 Not Found": the reason is what follows the second blank.
        const qsizetype first = line.indexOf(' ');
        const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        // e.g. "HTTP/1.1 404 Not Found" gives "Not Found"; a line with only one blank, such as
        // "HTTP/2 200", gives an empty reason.
        t->response->reason = second < 0 ? QByteArray() : line.mid(second + 1);
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        // Headers are kept in order, duplicates included; the blank line that ends them has no
        // colon and is skipped.
        t->response->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return n;
}

// Adds the certificates of the request's CA file to those curl loaded from the
// system's store.
CURLcode onSslContext(CURL *, void *sslctx, void *userdata)
{
    auto *t = static_cast<TTransfer *>(userdata);
    // Called by curl while it sets up the TLS context; failing to load the file fails the
    // handshake with CURLE_SSL_CACERT_BADFILE.
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslctx));
    if (!store || X509_STORE_load_file(store, t->caFile.constData()) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

// Secret-looking names of form fields, query items and parameters.
bool looksSecret(const QString &lName)
{
    static const char *const words[] = {"pass", "hasl", "hasł", "token", "secret", "key", "auth", "sign", "pin", "pwd"};
    // A substring match on the lower-cased name, so "api_key" or "Password2" count, as does any
    // name merely containing "pin".
    const QString n = lName.trimmed().toLower();
    for (const char *w : words)
        if (n.contains(QString::fromUtf8(w)))
            return true;
    return false;
}

} // namespace

THttpFormField THttpFormField::Text(const QString &lName, const QString &lValue)
{
    THttpFormField f;
    f.name = lName;
    f.value = lValue.toUtf8();
    // Marks the part as UTF-8 text sent without transfer encoding.
    f.contentType = "text/plain; charset=utf-8";
    f.transferEncoding = "8bit";
    return f;
}

QString THttpResponse::failureText() const
{
    // When completed() is false the transport error is the failure; otherwise only status 0,
    // negative or 400 and up is one, e.g. "HTTP 404 Not Found".
    if (!completed())
        return error;
    if (status >= 400 || status <= 0)
        return QStringLiteral("HTTP %1 %2").arg(status).arg(QString::fromLatin1(reason)).trimmed();
    return QString();
}

QByteArray THttpResponse::header(const QByteArray &lName) const
{
    // Case-insensitive and first match wins; a missing header gives an empty array.
    for (const auto &h : headers)
        if (h.first.compare(lName, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

THttpClient::THttpClient() { globalInit(); }

THttpClient::~THttpClient() = default;

void THttpClient::Cancel()
{
    fCancelled = true;
    // fWake is read under the same lock Execute holds when it clears fWake before freeing the
    // multi handle, so the handle woken here is never one already freed.
    std::lock_guard<std::mutex> g(fMutex);
    if (fWake)
        curl_multi_wakeup(static_cast<CURLM *>(fWake));
}

THttpResponse THttpClient::Execute(const THttpRequest &lRequest)
{
    THttpResponse response;
    TTransfer transfer;
    transfer.request = &lRequest;
    transfer.response = &response;

    // Execute does not reset fCancelled, so once it is set every later call on this client returns
    // at once.
    if (fCancelled) {
        response.outcome = THttpResponse::Outcome::Cancelled;
        response.error = QStringLiteral("Żądanie przerwano.");
        return response;
    }
    if (!lRequest.caFile.isEmpty()) {
        const QFileInfo ca(lRequest.caFile);
        // Checked up front so a missing or unreadable CA file fails with its name instead of a TLS
        // error during the handshake.
        if (!ca.isFile() || !ca.isReadable()) {
            response.error = QStringLiteral("Nie można odczytać pliku certyfikatów CA: ") + lRequest.caFile;
            return response;
        }
        transfer.caFile = QFile::encodeName(ca.absoluteFilePath());
    }

    CURL *easy = curl_easy_init();
    CURLM *multi = curl_multi_init();
    if (!easy || !multi) {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        response.error = QStringLiteral("Nie udało się przygotować klienta HTTP.");
        return response;
    }
    transfer.easy = easy;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist *headers = nullptr;
    curl_mime *mime = nullptr;

    const QByteArray url = lRequest.url.toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    // Only HTTP and HTTPS are allowed, for redirects as well, so a Location header cannot switch
    // to another scheme.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // No signals, as needed when curl runs off the main thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, lRequest.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(lRequest.maxRedirects));
    // Negative timeouts are clamped to 0, which curl reads as its default for connecting and as no
    // limit for the whole transfer.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(0, lRequest.connectTimeoutMs)));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(qMax(0, lRequest.totalTimeoutMs)));
    // Lets curl refuse early when the server announces a larger size; onBody still enforces the
    // cap when no length is announced.
    if (lRequest.maxResponseBytes > 0)
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(lRequest.maxResponseBytes));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    if (!lRequest.userAgent.isEmpty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, lRequest.userAgent.constData());
    if (!lRequest.acceptEncoding.isEmpty())
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, lRequest.acceptEncoding.constData());
    // An empty proxy string turns proxies off, including any set by environment variables.
    if (!lRequest.useProxy)
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    if (lRequest.acceptCookies)
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""); // the cookie engine, in memory only
    if (!lRequest.cookies.isEmpty())
        curl_easy_setopt(easy, CURLOPT_COOKIE, lRequest.cookies.constData());
    // With verifyTls off neither the certificate chain nor the host name is checked.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, lRequest.verifyTls ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, lRequest.verifyTls ? 2L : 0L);
    if (!transfer.caFile.isEmpty()) {
        // A store of this transfer's own, so the added certificates are never cached for others.
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &transfer);
    }

    // Headers; "Expect:" keeps curl from waiting for a 100 Continue before large bodies.
    headers = curl_slist_append(headers, "Expect:");
    for (const auto &h : lRequest.headers)
        headers = curl_slist_append(headers, (h.first + ": " + h.second).constData());

    // Only POST sends a body; every other method is sent as GET.
    if (lRequest.method.compare("POST", Qt::CaseInsensitive) == 0) {
        if (!lRequest.form.isEmpty()) {
            mime = curl_mime_init(easy);
            for (const THttpFormField &f : lRequest.form) {
                curl_mimepart *part = curl_mime_addpart(mime);
                // curl copies names, data, types and file names into the part, so the temporary
                // UTF-8 arrays may go right after each call.
                curl_mime_name(part, f.name.toUtf8().constData());
                curl_mime_data(part, f.value.constData(), size_t(f.value.size()));
                if (!f.contentType.isEmpty())
                    curl_mime_type(part, f.contentType.constData());
                if (!f.transferEncoding.isEmpty())
                    curl_mime_encoder(part, f.transferEncoding.constData());
                if (!f.fileName.isEmpty())
                    curl_mime_filename(part, f.fileName.toUtf8().constData());
            }
            curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
        } else {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(lRequest.body.size()));
            // COPYPOSTFIELDS makes curl keep its own copy of the body, sized by the option set
            // just before, which must come first for bodies holding zero bytes.
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, lRequest.body.constData());
            headers = curl_slist_append(headers, ("Content-Type: " + lRequest.bodyType).constData());
        }
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    curl_multi_add_handle(multi, easy);
    {
        std::lock_guard<std::mutex> g(fMutex);
        // Published for Cancel only while the loop runs.
        fWake = multi;
    }
    CURLcode code = CURLE_OK;
    bool done = false;
    bool cancelled = false;
    while (!done) {
        if (fCancelled) {
            cancelled = true;
            break;
        }
        int running = 0;
        // An error of the multi handle itself ends the loop and is reported as CURLE_FAILED_INIT.
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        // Drains every queued message; the one easy handle yields a single DONE carrying the
        // transfer's result.
        while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                code = msg->data.result;
                done = true;
            }
        }
        // Waits at most 200 ms for socket activity, so fCancelled is checked again at least that
        // often even when no wakeup arrives.
        if (!done && running > 0)
            curl_multi_poll(multi, nullptr, 0, 200, nullptr);
        else if (!done && running == 0)
            done = true; // ended without a message (should not happen)
    }
    {
        std::lock_guard<std::mutex> g(fMutex);
        // Withdrawn before the handles are freed so a later Cancel cannot wake a destroyed handle.
        fWake = nullptr;
    }

    if (cancelled) {
        response.outcome = THttpResponse::Outcome::Cancelled;
        response.error = QStringLiteral("Żądanie przerwano.");
    } else if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        response.outcome = THttpResponse::Outcome::TooLarge;
        response.error = QStringLiteral("Odpowiedź serwera przekracza %1 bajtów.").arg(lRequest.maxResponseBytes);
    } else if (transfer.sinkFailed) {
        response.outcome = THttpResponse::Outcome::Failed;
        response.error = QStringLiteral("Nie udało się zapisać pobieranych danych.");
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        response.outcome = THttpResponse::Outcome::TimedOut;
        response.error = errbuf[0] ? QString::fromUtf8(errbuf) : QString::fromUtf8(curl_easy_strerror(code));
    } else if (code != CURLE_OK) {
        response.outcome = THttpResponse::Outcome::Failed;
        response.error = errbuf[0] ? QString::fromUtf8(errbuf) : QString::fromUtf8(curl_easy_strerror(code));
    } else {
        response.outcome = THttpResponse::Outcome::Ok;
    }
    // A transfer that is not Ok never returns part of a body; a sink may still have received some
    // of it.
    if (response.outcome != THttpResponse::Outcome::Ok)
        response.body.clear(); // nothing half
    // Status, final URL and cookies are read whatever the outcome, e.g. the status of a response
    // cut off for size.
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = int(status);
    char *effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.effectiveUrl = QString::fromUtf8(effective);
    curl_slist *cookies = nullptr;
    // The cookie engine's cookies, one curl cookie line each; the list is freed here because curl
    // hands over a copy.
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &cookies) == CURLE_OK) {
        for (curl_slist *c = cookies; c; c = c->next)
            response.cookies << QString::fromUtf8(c->data);
        curl_slist_free_all(cookies);
    }

    // The easy handle leaves the multi handle before either is cleaned up; the form and header
    // list are freed last, once no handle refers to them.
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_mime_free(mime);
    curl_slist_free_all(headers);
    return response;
}

// --- a request on a thread of its own -------------------------------------------------------

THttpCall::THttpCall(const THttpRequest &lRequest, QObject *lContext,
                     std::function<void(const THttpResponse &)> lDone)
{
    // The owner of the call is the context or owned by it, and destroys the
    // call (so waits for this thread) before the context goes: the context is
    // alive whenever the thread posts to it. A result posted to a context that
    // is destroyed before its event loop delivers it is dropped with it.
    fThread = std::thread([this, lRequest, lContext, done = std::move(lDone)] {
        // Runs on the worker thread; r is captured by value in the posted lambda, so the response
        // outlives this thread.
        const THttpResponse r = fClient.Execute(lRequest);
        fFinished = true;
        // Without a context the result is not delivered, though the thread still finishes.
        if (lContext)
            QMetaObject::invokeMethod(lContext, [done, r] { done(r); }, Qt::QueuedConnection);
    });
}

THttpCall::~THttpCall()
{
    // Cancel first so a running transfer ends within one poll interval, then join before the
    // members the thread uses are destroyed.
    Cancel();
    Wait();
}

void THttpCall::Wait()
{
    // Joining from the worker itself would deadlock, so a call made on that thread returns without
    // joining.
    if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id())
        fThread.join();
}

QString MaskUrlForLog(const QString &lUrl)
{
    QUrl u(lUrl);
    // An invalid URL is returned as it came, unmasked.
    if (!u.isValid())
        return lUrl;
    bool changed = false;
    if (!u.password().isEmpty()) {
        u.setPassword(QStringLiteral("***"));
        changed = true;
    }
    if (u.hasQuery()) {
        QUrlQuery q(u);
        // Decoded items are compared so that percent-encoded names still match; the query is set
        // again only when an item was masked.
        auto items = q.queryItems(QUrl::FullyDecoded);
        bool masked = false;
        for (auto &item : items)
            if (looksSecret(item.first)) {
                item.second = QStringLiteral("***");
                masked = true;
            }
        if (masked) {
            q.setQueryItems(items);
            u.setQuery(q);
            changed = true;
        }
    }
    // Returns the input untouched when nothing was masked, so QUrl never reformats a URL that
    // needs no change.
    return changed ? u.toString() : lUrl;
}

bool LooksSecretName(const QString &lName) { return looksSecret(lName); }

} // namespace vkp
