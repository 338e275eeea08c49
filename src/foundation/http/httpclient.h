#pragma once
// A small HTTP client on libcurl: one request at a time per client, blocking
// the thread that calls Execute, cancellable from any other thread.
//
// What a request can say: GET or POST; a multipart/form-data body built from
// fields (each with its own content type and transfer encoding) or a raw
// body; extra headers; cookies sent with it, and the cookies the server sets
// kept for the rest of the same request (redirects) and handed back; redirects
// followed (http and https only); connect and total time-outs; a cap on the
// answer's size; the answer's progress, and its body handed over piece by
// piece instead of kept (downloads); TLS with the server's certificate and host name verified
// against the system's CA store, plus the certificates of an optional CA file.
// Proxies are used only when the request asks for them.
//
// The client never logs: errors come back as text in the response.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace vkp {

// One part of a multipart/form-data body.
struct THttpFormField {
    QString name;
    QByteArray value;
    // The part's Content-Type; empty: none (a plain form field).
    QByteArray contentType;
    // The part's Content-Transfer-Encoding ("8bit", "binary", "base64", ...); empty: none.
    QByteArray transferEncoding;
    // A file name makes the part a file upload.
    QString fileName;

    // A text field in UTF-8: "text/plain; charset=utf-8", transfer encoding "8bit".
    static THttpFormField Text(const QString &lName, const QString &lValue);
};

struct THttpRequest {
    QByteArray method = "GET"; // "GET" or "POST"
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;
    // A POST sends either the form (multipart/form-data, when any field is
    // given) or body with bodyType.
    QList<THttpFormField> form;
    QByteArray body;
    QByteArray bodyType = "application/x-www-form-urlencoded";
    QByteArray userAgent;
    // Compressed answers accepted and unpacked ("gzip, deflate"); empty: none asked for.
    QByteArray acceptEncoding;
    // Cookies sent with the request ("name=value; name2=value2").
    QByteArray cookies;
    // Cookies the server sets are kept for the redirects of this request.
    bool acceptCookies = true;
    bool followRedirects = true;
    int maxRedirects = 10;
    // Milliseconds; 0 means no limit.
    int connectTimeoutMs = 10000;
    int totalTimeoutMs = 120000;
    // Bytes of the answer's body; 0 means no limit.
    qint64 maxResponseBytes = 32 * 1024 * 1024;
    bool verifyTls = true;
    // PEM file with additional trusted certificates (a private CA).
    QString caFile;
    // Off: no proxy at all, whatever the environment says.
    bool useProxy = false;
    // Called on the transfer's thread as the answer's body arrives: the bytes
    // so far and the announced length (-1 when none was announced).
    std::function<void(qint64 lReceived, qint64 lTotal)> onProgress;
    // When set, the body goes to it piece by piece instead of into the
    // response (a download into a file); false ends the transfer as Failed.
    // maxResponseBytes still counts what went through it.
    std::function<bool(const char *lData, qint64 lSize)> onBodyData;
};

struct THttpResponse {
    enum class Outcome {
        Ok,        // an answer arrived (any status)
        Failed,    // network, TLS or protocol failure
        TimedOut,  // the connect or the total time-out passed
        TooLarge,  // the answer passed maxResponseBytes
        Cancelled, // Cancel() was called
    };
    Outcome outcome = Outcome::Failed;
    int status = 0;           // HTTP status of the last answer
    QByteArray reason;        // its reason phrase ("OK", "Not Found")
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // of the last answer
    QString effectiveUrl;     // after redirects
    QStringList cookies;      // cookies known at the end (Netscape cookie-file lines)
    QString error;            // what went wrong, for the log

    bool completed() const { return outcome == Outcome::Ok; }
    // Completed with a status below 400.
    bool success() const { return completed() && status > 0 && status < 400; }
    // The failure as one text: the error, or the status line for an HTTP error.
    QString failureText() const;
    QByteArray header(const QByteArray &lName) const;
};

class THttpClient {
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient &) = delete;
    THttpClient &operator=(const THttpClient &) = delete;

    // Runs the request on the calling thread and returns when it ends. One
    // request at a time per client.
    THttpResponse Execute(const THttpRequest &lRequest);
    // Makes the running request (or the next one) end at once as Cancelled.
    // Any thread may call it.
    void Cancel();
    bool Cancelled() const { return fCancelled; }

private:
    struct Impl;
    std::atomic<bool> fCancelled{false};
    std::mutex fMutex; // guards fWake
    void *fWake = nullptr; // the multi handle of the running request
};

// A request run on a thread of its own. The result is handed to lDone on the
// thread of lContext (through its event loop). The call must be destroyed
// before lContext (the context owns it, directly or not); a result not yet
// delivered when the context goes is dropped. Cancel() ends the request early (lDone still gets the
// Cancelled response); the destructor cancels and waits for the thread.
class THttpCall {
public:
    THttpCall(const THttpRequest &lRequest, QObject *lContext, std::function<void(const THttpResponse &)> lDone);
    ~THttpCall();
    THttpCall(const THttpCall &) = delete;
    THttpCall &operator=(const THttpCall &) = delete;

    void Cancel() { fClient.Cancel(); }
    // Waits for the request's thread to end (the result may still be on its way).
    void Wait();
    bool Finished() const { return fFinished; }

private:
    THttpClient fClient;
    std::atomic<bool> fFinished{false};
    std::thread fThread;
};

// Whether a field, parameter or query item of this name probably holds a
// secret (password, token, key...): its value is masked in logs.
bool LooksSecretName(const QString &lName);

// The address with a password and the values of secret-looking query items
// replaced by "***" (for logs).
QString MaskUrlForLog(const QString &lUrl);

} // namespace vkp
