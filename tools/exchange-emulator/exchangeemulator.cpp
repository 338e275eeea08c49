/*
 * An HTTP or HTTPS test server that records every request, hands out queued documents, answers
 * other posts from a scripted list, serves registered files and can inject faults. Start binds,
 * listens and runs acceptLoop on its own thread. Each accepted connection gets a detached thread
 * running serve, which reads one request, records it in fRequests and optionally as one JSON line
 * in a journal file, picks a fault, and writes one response marked Connection: close. fMutex
 * guards the queues, fault settings, counters and the set of open descriptors. Stop joins the
 * accept thread, shuts the open sockets, and waits for the active count to reach zero before it
 * frees the TLS context.
 */
#include "exchangeemulator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <csignal>
#include <cstring>

namespace vkp {

namespace {

// A connection whose head has not ended after more than 64 KiB of buffered bytes is closed without
// an answer.
constexpr qsizetype kMaxHead = 64 * 1024;
// A Content-Length above this, or below zero, gets a 413 answer.
constexpr qsizetype kMaxBody = 256 * 1024 * 1024;

// One accepted connection, plain or TLS.
struct TConn {
    int fd = -1;
    SSL *ssl = nullptr;

    // End of stream, timeout and error all become -1, so callers treat a closed peer and a failure
    // alike. The buffers passed in are at most 16 KiB, so the int cast for SSL_read holds.
    qsizetype read(char *buf, qsizetype n)
    {
        if (ssl) {
            const int r = SSL_read(ssl, buf, int(n));
            return r > 0 ? r : -1;
        }
        const ssize_t r = ::recv(fd, buf, size_t(n), 0);
        return r > 0 ? qsizetype(r) : -1;
    }
    // Loops until every byte is sent. MSG_NOSIGNAL turns a vanished peer into an error return
    // instead of SIGPIPE. A false result can follow a partial send.
    bool write(const QByteArray &data)
    {
        qsizetype off = 0;
        while (off < data.size()) {
            qsizetype w;
            if (ssl) {
                const int r = SSL_write(ssl, data.constData() + off, int(data.size() - off));
                w = r > 0 ? r : -1;
            } else {
                const ssize_t r = ::send(fd, data.constData() + off, size_t(data.size() - off), MSG_NOSIGNAL);
                w = r > 0 ? qsizetype(r) : -1;
            }
            if (w < 0)
                return false;
            off += w;
        }
        return true;
    }
};

QString headerValue(const QList<QByteArray> &lLines, const char *lName)
{
    // The first case-insensitive match wins. Trimming also removes the '\r' left by splitting on
    // '\n'; for example "Content-Length: 42\r" gives "42". A missing header gives an empty string.
    for (const QByteArray &l : lLines) {
        const qsizetype colon = l.indexOf(':');
        if (colon > 0 && l.left(colon).trimmed().compare(lName, Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(l.mid(colon + 1).trimmed());
    }
    return QString();
}

// A parameter of a header value: name="value" or name=value.
QString headerParam(const QString &lValue, const QString &lName)
{
    // Example: with 'multipart/form-data; boundary="abc"' and the name "boundary", the first piece
    // has no '=' and is skipped, and the second piece gives abc without its quotes.
    for (const QString &piece : lValue.split(QLatin1Char(';'))) {
        const QString p = piece.trimmed();
        const qsizetype eq = p.indexOf(QLatin1Char('='));
        if (eq > 0 && p.left(eq).trimmed().compare(lName, Qt::CaseInsensitive) == 0) {
            QString v = p.mid(eq + 1).trimmed();
            if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
                v = v.mid(1, v.size() - 2);
            return v;
        }
    }
    return QString();
}

// Walks the delimiters in order. Example: with boundary B, "--B\r\n<headers>\r\n\r\nget\r\n--B--"
// gives one part with value "get". pos then lands on the "--B" before the closing "--", and the
// loop stops there. A part whose next delimiter is missing is dropped.
QList<TExchangePart> parseMultipart(const QByteArray &lBody, const QByteArray &lBoundary)
{
    QList<TExchangePart> out;
    const QByteArray delim = "--" + lBoundary;
    qsizetype pos = lBody.indexOf(delim);
    while (pos >= 0) {
        pos += delim.size();
        if (lBody.mid(pos, 2) == "--")
            break; // the closing delimiter
        if (lBody.mid(pos, 2) == "\r\n")
            pos += 2;
        const qsizetype headEnd = lBody.indexOf("\r\n\r\n", pos);
        if (headEnd < 0)
            break;
        const qsizetype next = lBody.indexOf("\r\n" + delim, headEnd + 4);
        if (next < 0)
            break;
        // Splitting on '\n' leaves a trailing '\r' on each line, which headerValue trims away.
        const QList<QByteArray> heads = lBody.mid(pos, headEnd - pos).split('\n');
        TExchangePart part;
        part.name = headerParam(headerValue(heads, "Content-Disposition"), QStringLiteral("name"));
        part.contentType = headerValue(heads, "Content-Type");
        part.transferEncoding = headerValue(heads, "Content-Transfer-Encoding");
        // The value is read as UTF-8 whatever its transfer encoding; the encoding is only kept in
        // transferEncoding.
        part.value = QString::fromUtf8(lBody.mid(headEnd + 4, next - headEnd - 4));
        out << part;
        pos = next + 2;
    }
    return out;
}

QString faultName(TFault f)
{
    // These lowercase names are what FaultFromName matches against, so the two directions stay in
    // step.
    switch (f) {
    case TFault::None: return QStringLiteral("none");
    case TFault::Hang: return QStringLiteral("hang");
    case TFault::Html: return QStringLiteral("html");
    case TFault::Empty: return QStringLiteral("empty");
    case TFault::Cut: return QStringLiteral("cut");
    case TFault::Huge: return QStringLiteral("huge");
    case TFault::Error500: return QStringLiteral("error500");
    case TFault::Notice: return QStringLiteral("notice");
    case TFault::Truncate: return QStringLiteral("truncate");
    }
    return QString();
}

} // namespace

// --- recorded requests -----------------------------------------------------------------------

QString TExchangeRequest::field(const QString &lName) const
{
    // The first part with the name wins. A missing field and an empty one both give an empty
    // string; hasField tells them apart.
    for (const TExchangePart &p : fields)
        if (p.name == lName)
            return p.value;
    return QString();
}

bool TExchangeRequest::hasField(const QString &lName) const
{
    for (const TExchangePart &p : fields)
        if (p.name == lName)
            return true;
    return false;
}

QByteArray TExchangeRequest::toJson() const
{
    QJsonObject o;
    o[QStringLiteral("seq")] = seq;
    o[QStringLiteral("time")] = time;
    o[QStringLiteral("method")] = method;
    o[QStringLiteral("path")] = path;
    o[QStringLiteral("user_agent")] = userAgent;
    o[QStringLiteral("accept")] = accept;
    o[QStringLiteral("cookie")] = cookie;
    o[QStringLiteral("content_type")] = contentType;
    QJsonArray a;
    for (const TExchangePart &p : fields) {
        QJsonObject f;
        f[QStringLiteral("name")] = p.name;
        f[QStringLiteral("value")] = p.value;
        f[QStringLiteral("type")] = p.contentType;
        f[QStringLiteral("encoding")] = p.transferEncoding;
        a.append(f);
    }
    o[QStringLiteral("fields")] = a;
    // Compact output keeps one request on a single line. serve appends the newline, and
    // ReadJournal relies on one request per line.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

TExchangeRequest TExchangeRequest::fromJson(const QByteArray &lLine)
{
    // Missing keys become 0 or empty strings, and a line that is not a JSON object gives a request
    // holding only defaults.
    const QJsonObject o = QJsonDocument::fromJson(lLine).object();
    TExchangeRequest r;
    r.seq = o.value(QStringLiteral("seq")).toInt();
    r.time = o.value(QStringLiteral("time")).toString();
    r.method = o.value(QStringLiteral("method")).toString();
    r.path = o.value(QStringLiteral("path")).toString();
    r.userAgent = o.value(QStringLiteral("user_agent")).toString();
    r.accept = o.value(QStringLiteral("accept")).toString();
    r.cookie = o.value(QStringLiteral("cookie")).toString();
    r.contentType = o.value(QStringLiteral("content_type")).toString();
    for (const QJsonValue &v : o.value(QStringLiteral("fields")).toArray()) {
        const QJsonObject f = v.toObject();
        r.fields << TExchangePart{f.value(QStringLiteral("name")).toString(), f.value(QStringLiteral("value")).toString(),
                                  f.value(QStringLiteral("type")).toString(),
                                  f.value(QStringLiteral("encoding")).toString()};
    }
    return r;
}

// --- the server --------------------------------------------------------------------------------

TExchangeEmulator::TExchangeEmulator() = default;

// Stopping here ensures no detached serve thread still uses this object once it is destroyed.
TExchangeEmulator::~TExchangeEmulator() { Stop(); }

void TExchangeEmulator::SetTls(const QString &lCertFile, const QString &lKeyFile)
{
    // These only take effect in Start, which turns on TLS when fCertFile is not empty; setting
    // them afterwards changes nothing for the running server.
    fCertFile = lCertFile;
    fKeyFile = lKeyFile;
}

QString TExchangeEmulator::Url(const QString &lPath) const
{
    // Uses the host and the bound port that Start stored, so after Start with port 0 this shows
    // the port actually chosen.
    return (Tls() ? QStringLiteral("https://") : QStringLiteral("http://")) + fHost + QLatin1Char(':') +
           QString::number(fPort) + lPath;
}

bool TExchangeEmulator::Start(QString &lError, quint16 lPort, const QString &lHost)
{
    // OpenSSL writes to the socket without MSG_NOSIGNAL (a close_notify or an
    // alert to a client that has already gone): that must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The TLS context is built before the socket, so a bad certificate or key returns before
    // anything listens.
    if (!fCertFile.isEmpty()) {
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, QFile::encodeName(fCertFile).constData()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, QFile::encodeName(fKeyFile).constData(), SSL_FILETYPE_PEM) != 1) {
            lError = QStringLiteral("cannot load the certificate or key: ") + fCertFile + QStringLiteral(", ") + fKeyFile;
            if (ctx)
                SSL_CTX_free(ctx);
            return false;
        }
        fSslCtx = ctx;
    }
    fHost = lHost;
    fListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(lPort);
    if (::inet_pton(AF_INET, lHost.toLatin1().constData(), &a.sin_addr) != 1) {
        lError = QStringLiteral("not an IPv4 address: ") + lHost;
        ::close(fListenFd);
        fListenFd = -1;
        return false;
    }
    // A backlog of 64 lets bursts of clients queue while acceptLoop wakes up.
    if (::bind(fListenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fListenFd, 64) != 0) {
        lError = QStringLiteral("cannot listen on %1:%2: %3").arg(lHost).arg(lPort).arg(QString::fromLocal8Bit(strerror(errno)));
        ::close(fListenFd);
        fListenFd = -1;
        return false;
    }
    socklen_t len = sizeof a;
    ::getsockname(fListenFd, reinterpret_cast<sockaddr *>(&a), &len);
    // The real port is read back after bind, which matters when lPort was 0.
    fPort = ntohs(a.sin_port);
    // Cleared before the thread starts so acceptLoop runs. This also lets Start follow an earlier
    // Stop.
    fStopping = false;
    fAcceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void TExchangeEmulator::Stop()
{
    // The order matters. The accept thread is joined first and notices the flag within its 100 ms
    // poll. Open sockets are shut down rather than closed to wake any blocked read or write, since
    // finish in each serve thread still owns and closes them. The context is freed only when no
    // serve thread can use it. Without a Start, the join is skipped and the wait ends at once.
    fStopping = true;
    if (fAcceptThread.joinable())
        fAcceptThread.join();
    if (fListenFd >= 0) {
        ::close(fListenFd);
        fListenFd = -1;
    }
    {
        std::lock_guard<std::mutex> g(fMutex);
        for (int fd : fOpenFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    {
        std::unique_lock<std::mutex> g(fMutex);
        fActiveDone.wait(g, [this] { return fActive == 0; });
    }
    if (fSslCtx) {
        SSL_CTX_free(static_cast<SSL_CTX *>(fSslCtx));
        fSslCtx = nullptr;
    }
}

void TExchangeEmulator::acceptLoop()
{
    while (!fStopping) {
        pollfd p{fListenFd, POLLIN, 0};
        // The 100 ms timeout makes the loop check fStopping even when no client arrives.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(fListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> g(fMutex);
            // The descriptor is registered and counted before its thread starts, so Stop both
            // shuts it down and waits for it.
            fOpenFds.insert(fd);
            ++fActive;
        }
        // Detached: Stop waits for the count of running ones to reach 0.
        std::thread([this, fd] {
            serve(fd);
            std::lock_guard<std::mutex> g(fMutex);
            // The decrement and notify happen under fMutex, so Stop's wait cannot miss the last
            // thread ending.
            if (--fActive == 0)
                fActiveDone.notify_all();
        }).detach();
    }
}

void TExchangeEmulator::serve(int lFd)
{
    TConn c;
    c.fd = lFd;
    // A 30 s receive timeout makes an idle client's read fail, so the thread does not wait forever
    // for a head or body.
    timeval tv{30, 0};
    ::setsockopt(lFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool clean = false; // the exchange ended as it should: say goodbye over TLS
    // The descriptor is removed from fOpenFds and closed in one critical section. Stop's shutdown
    // loop, which also runs under fMutex, therefore only sees descriptors still owned by a live
    // connection.
    auto finish = [&] {
        if (c.ssl) {
            if (clean)
                SSL_shutdown(c.ssl);
            SSL_free(c.ssl);
        }
        std::lock_guard<std::mutex> g(fMutex);
        fOpenFds.erase(lFd);
        ::close(lFd);
    };
    if (fSslCtx) {
        c.ssl = SSL_new(static_cast<SSL_CTX *>(fSslCtx));
        SSL_set_fd(c.ssl, lFd);
        // The handle is freed and nulled first, so finish does not free it a second time.
        if (SSL_accept(c.ssl) != 1) {
            // A client that refused our certificate ends here.
            SSL_free(c.ssl);
            c.ssl = nullptr;
            finish();
            return;
        }
    }

    // The head, then the body by Content-Length.
    QByteArray data;
    char buf[16384];
    qsizetype headEnd = -1;
    while ((headEnd = data.indexOf("\r\n\r\n")) < 0) {
        if (data.size() > kMaxHead || fStopping) {
            finish();
            return;
        }
        const qsizetype n = c.read(buf, sizeof buf);
        if (n <= 0) {
            finish();
            return;
        }
        data.append(buf, n);
    }
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    bool ok = false;
    // Without a valid Content-Length, ok stays false. The body is then just what arrived with the
    // head, and nothing more is read.
    const qsizetype length = headerValue(lines, "Content-Length").toLongLong(&ok);
    if (ok && (length < 0 || length > kMaxBody)) {
        c.write("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        finish();
        return;
    }
    QByteArray body = data.mid(headEnd + 4);
    // A body cut short by the peer or by the timeout is recorded as it arrived.
    while (ok && body.size() < length && !fStopping) {
        const qsizetype n = c.read(buf, sizeof buf);
        if (n <= 0)
            break;
        body.append(buf, n);
    }

    TExchangeRequest r;
    r.time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    r.method = QString::fromLatin1(requestLine.value(0));
    r.path = QString::fromUtf8(requestLine.value(1));
    r.userAgent = headerValue(lines, "User-Agent");
    r.accept = headerValue(lines, "Accept");
    r.cookie = headerValue(lines, "Cookie");
    r.contentType = headerValue(lines, "Content-Type");
    // Only multipart and urlencoded bodies fill fields; any other content type leaves them empty,
    // so field("cmd") is empty.
    if (r.contentType.startsWith(QLatin1String("multipart/form-data"), Qt::CaseInsensitive))
        r.fields = parseMultipart(body, headerParam(r.contentType, QStringLiteral("boundary")).toUtf8());
    else if (r.contentType.startsWith(QLatin1String("application/x-www-form-urlencoded"), Qt::CaseInsensitive)) {
        const QUrlQuery q(QString::fromUtf8(body));
        for (const auto &item : q.queryItems(QUrl::FullyDecoded))
            r.fields << TExchangePart{item.first, item.second, QString(), QString()};
    }

    TFault fault = TFault::None;
    QString journal;
    {
        std::lock_guard<std::mutex> g(fMutex);
        // The sequence number is taken under the lock, so numbers are unique and follow the order
        // of recording.
        r.seq = ++fSeq;
        fRequests << r;
        journal = fJournal;
        // Paths under /r/ never take a fault. A positive count limits the fault to that many
        // requests: after SetFault(Html, 2), two requests get Html and the third gets none. A
        // count of 0 or less leaves the fault on.
        if (fFault != TFault::None && !r.path.startsWith(QLatin1String("/r/"))) {
            fault = fFault;
            if (fFaultCount > 0 && --fFaultCount == 0)
                fFault = TFault::None;
        }
    }
    // The path is copied under the lock and the line appended outside it, one JSON line per
    // request.
    if (!journal.isEmpty()) {
        QFile f(journal);
        if (f.open(QIODevice::Append))
            f.write(r.toJson() + '\n');
    }

    // Waits in 20 ms steps so Stop can cut the answer delay short.
    for (int waited = 0; waited < fDelayMs && !fStopping; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    if (fault == TFault::Hang) {
        // Never answers; ends when the client gives up or the emulator stops.
        while (!fStopping) {
            pollfd p{lFd, POLLIN, 0};
            // A MSG_PEEK that returns 0 means the peer has closed, and the byte stays unread.
            // Incoming data alone does not end the hang.
            if (::poll(&p, 1, 50) > 0 && ((p.revents & (POLLHUP | POLLERR)) || ::recv(lFd, buf, 1, MSG_PEEK) <= 0))
                break;
        }
        finish();
        return;
    }

    int status = 200;
    QByteArray extra;
    QByteArray answer;
    // Sends a Content-Length of fHugeBytes and then that many 'x' bytes in 16 KiB pieces. clean
    // stays false, so no TLS close_notify is sent.
    if (fault == TFault::Huge) {
        const qint64 total = fHugeBytes;
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n"
                          "Content-Length: " +
                          QByteArray::number(total) + "\r\n\r\n";
        if (c.write(head)) {
            const QByteArray chunk = QByteArray(16384, 'x');
            for (qint64 sent = 0; sent < total && !fStopping;) {
                const QByteArray piece = chunk.left(qsizetype(qMin<qint64>(chunk.size(), total - sent)));
                if (!c.write(piece))
                    break;
                sent += piece.size();
            }
        }
        finish();
        return;
    }
    if (fault == TFault::Cut) {
        // Declares 100000 bytes but sends only a short fragment and then closes, so the client
        // sees a truncated body.
        c.write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: 100000\r\n\r\n"
                "<root><receipts><receipt id=\"CUT\"");
        finish();
        return;
    }
    // Registered files are served only when no fault applies. The query is stripped for the
    // lookup, so "/f/a.bin?x=1" finds "/f/a.bin".
    if (fault == TFault::None && r.method == QLatin1String("GET")) {
        QByteArray file;
        bool found = false;
        {
            std::lock_guard<std::mutex> g(fMutex);
            const QString path = r.path.section(QLatin1Char('?'), 0, 0);
            found = fFiles.contains(path);
            file = fFiles.value(path);
        }
        if (found) {
            const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                    QByteArray::number(file.size()) + "\r\nConnection: close\r\n\r\n";
            bool sent = c.write(head);
            for (qsizetype off = 0; sent && off < file.size() && !fStopping; off += 16384) {
                // The pause comes between chunks, not before the first one.
                if (off > 0)
                    for (int waited = 0; waited < fFileChunkDelayMs && !fStopping; waited += 10)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                sent = c.write(file.mid(off, 16384));
            }
            // Counts as clean only when every chunk was written.
            clean = sent;
            finish();
            return;
        }
    }
    answer = answerFor(r, fault, status, extra);
    // answerFor only produces 200, 307 or 500, so these three reasons cover every answer.
    const QByteArray reason = status == 200 ? "OK" : status == 307 ? "Temporary Redirect" : "Internal Server Error";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    head += fault == TFault::Html ? "Content-Type: text/html; charset=utf-8\r\n" : "Content-Type: text/xml; charset=utf-8\r\n";
    // Holds Location and Set-Cookie for a redirect and is empty otherwise.
    head += extra;
    head += "Content-Length: " + QByteArray::number(answer.size()) + "\r\nConnection: close\r\n\r\n";
    clean = c.write(head + answer);
    finish();
}

QByteArray TExchangeEmulator::answerFor(const TExchangeRequest &r, TFault lFault, int &lStatus, QByteArray &lExtra)
{
    // Example: "/r/exchange" redirects to "/exchange" with a session cookie and an empty body.
    if (r.path.startsWith(QLatin1String("/r/"))) {
        lStatus = 307;
        lExtra = "Location: " + r.path.mid(2).toUtf8() + "\r\nSet-Cookie: vkpsession=1; Path=/\r\n";
        return QByteArray();
    }
    // Html, Empty and Error500 answer with fixed bodies. Any other fault falls through to the
    // normal answer.
    switch (lFault) {
    case TFault::Html:
        return "<html><head><title>Error</title></head><body><h1>Service unavailable</h1></body></html>";
    case TFault::Empty:
        return QByteArray();
    case TFault::Error500:
        lStatus = 500;
        return "error";
    default:
        break;
    }
    std::lock_guard<std::mutex> g(fMutex);
    const QString cmd = r.field(QStringLiteral("cmd"));
    // A document request is any GET, cmd=getreceipts, or a post carrying the import field. With
    // the queue empty it gets the idle answer.
    if (r.method == QLatin1String("GET") || cmd == QLatin1String("getreceipts") ||
        (!fImportField.isEmpty() && r.hasField(fImportField))) {
        if (fDocuments.isEmpty())
            return fIdleAnswer.toUtf8();
        // The first half of the first document is returned and the document stays queued, so the
        // next request gets it again.
        if (lFault == TFault::Truncate) // the script died: the document is still to be handed out
            return fDocuments.first().left(fDocuments.first().size() / 2);
        if (lFault == TFault::Notice)
            return "<br />\n<b>Notice</b>:  Undefined index: shop in <b>/var/www/exchange.php</b> on line "
                   "<b>12</b><br />\n" +
                   fDocuments.takeFirst();
        return fDocuments.takeFirst();
    }
    // Each other request takes the next scripted answer, and the last one repeats: ["a","b"]
    // answers a, b, b, and so on. An empty list answers an empty body.
    const QString a = fResultsAnswers.value(qMin(fResultsIndex, int(fResultsAnswers.size()) - 1));
    if (fResultsIndex < fResultsAnswers.size())
        ++fResultsIndex;
    return a.toUtf8();
}

// --- set-up and inspection ----------------------------------------------------------------------

void TExchangeEmulator::SetDocuments(const QStringList &lDocuments)
{
    std::lock_guard<std::mutex> g(fMutex);
    // Replaces the whole queue; AddDocument and the other adders append to it instead.
    fDocuments.clear();
    for (const QString &d : lDocuments)
        fDocuments << d.toUtf8();
}

void TExchangeEmulator::AddDocument(const QString &lDocument)
{
    std::lock_guard<std::mutex> g(fMutex);
    fDocuments << lDocument.toUtf8();
}

void TExchangeEmulator::AddDocumentBytes(const QByteArray &lDocument)
{
    std::lock_guard<std::mutex> g(fMutex);
    fDocuments << lDocument;
}

// A directory contributes its *.xml files sorted by name. All files are read before the lock, so
// one unreadable file returns false and adds none of them.
bool TExchangeEmulator::AddDocumentsFrom(const QString &lPath)
{
    QStringList files;
    const QFileInfo info(lPath);
    if (info.isDir()) {
        const QDir d(lPath);
        for (const QString &n : d.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name))
            files << d.filePath(n);
    } else {
        files << lPath;
    }
    QList<QByteArray> texts;
    for (const QString &f : files) {
        QFile file(f);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        texts << file.readAll();
    }
    std::lock_guard<std::mutex> g(fMutex);
    fDocuments << texts;
    return true;
}

int TExchangeEmulator::DocumentsLeft() const
{
    std::lock_guard<std::mutex> g(fMutex);
    return int(fDocuments.size());
}

void TExchangeEmulator::SetIdleAnswer(const QString &lAnswer)
{
    std::lock_guard<std::mutex> g(fMutex);
    fIdleAnswer = lAnswer;
}

void TExchangeEmulator::SetImportField(const QString &lName)
{
    std::lock_guard<std::mutex> g(fMutex);
    fImportField = lName;
}

void TExchangeEmulator::SetResultsAnswers(const QStringList &lAnswers)
{
    std::lock_guard<std::mutex> g(fMutex);
    // An empty list falls back to a single "ok". The index restarts, so the next post gets the
    // first answer.
    fResultsAnswers = lAnswers.isEmpty() ? QStringList{QStringLiteral("ok")} : lAnswers;
    fResultsIndex = 0;
}

void TExchangeEmulator::SetFault(TFault lFault, int lCount)
{
    std::lock_guard<std::mutex> g(fMutex);
    fFault = lFault;
    fFaultCount = lCount;
}

void TExchangeEmulator::SetFile(const QString &lPath, const QByteArray &lContent)
{
    std::lock_guard<std::mutex> g(fMutex);
    // Registering the same path again replaces its content.
    fFiles.insert(lPath, lContent);
}

void TExchangeEmulator::SetJournalFile(const QString &lPath)
{
    std::lock_guard<std::mutex> g(fMutex);
    fJournal = lPath;
}

QList<TExchangeRequest> TExchangeEmulator::Requests() const
{
    std::lock_guard<std::mutex> g(fMutex);
    return fRequests;
}

QList<TExchangeRequest> TExchangeEmulator::Requests(const QString &lCmd) const
{
    QList<TExchangeRequest> out;
    // Takes a copy under the lock and filters it outside, so requests recorded meanwhile are not
    // included.
    for (const TExchangeRequest &r : Requests())
        if (r.field(QStringLiteral("cmd")) == lCmd)
            out << r;
    return out;
}

void TExchangeEmulator::ClearRequests()
{
    std::lock_guard<std::mutex> g(fMutex);
    fRequests.clear();
}

int TExchangeEmulator::RequestCount() const
{
    std::lock_guard<std::mutex> g(fMutex);
    return int(fRequests.size());
}

TFault TExchangeEmulator::FaultFromName(const QString &lName, bool *ok)
{
    // Matching is case-insensitive because lName is lowered. An unknown name gives None with *ok
    // false, and ok may be null.
    for (TFault f : {TFault::None, TFault::Hang, TFault::Html, TFault::Empty, TFault::Cut, TFault::Huge,
                     TFault::Error500, TFault::Notice, TFault::Truncate})
        if (faultName(f) == lName.toLower()) {
            if (ok)
                *ok = true;
            return f;
        }
    if (ok)
        *ok = false;
    return TFault::None;
}

QList<TExchangeRequest> TExchangeEmulator::ReadJournal(const QString &lPath)
{
    // A file that cannot be opened gives an empty list, and blank lines are skipped.
    QList<TExchangeRequest> out;
    QFile f(lPath);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (!line.isEmpty())
            out << TExchangeRequest::fromJson(line);
    }
    return out;
}

} // namespace vkp
