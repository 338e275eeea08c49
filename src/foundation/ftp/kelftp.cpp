/*
 * Runs FTP and SFTP file and folder operations through one libcurl easy handle, owned by Curl and
 * kept between requests. Each operation builds a TOp, which resets the handle and sets the options
 * every request shares. Its perform runs the request and turns any failure into an Exception,
 * dropping the connection for the error codes in connectionLost. The current folder is tracked on
 * the client side in fCurrent as a normalised absolute path, and each path argument is made
 * absolute before it goes into a URL or a server command. Connect must succeed first, because
 * requireConnection throws in every operation that reaches the server.
 */
#include "foundation/ftp/kelftp.h"

#include "foundation/ftp/knownhosts.h"
#include "foundation/utils/exception.h"
#include "foundation/utils/kelfmutils.h"
#include "foundation/utils/kelsystem.h"
#include "foundation/utils/keltextfiles.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace vkp {

namespace {

// Listings larger than this are cut off (a hostile server could send without end).
constexpr qint64 kMaxListing = 16 * 1024 * 1024;

// call_once makes curl_global_init run once per process, however many clients are built or on
// which threads.
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// True for any character below 0x20 or for DEL. Such characters inside a path or name would be
// sent within server command lines and URLs, so they are checked before anything is built.
bool hasControl(const QString &s)
{
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// The message shows the path with each control character turned into "?", so the error text stays
// on one printable line.
void refuseControl(const QString &s)
{
    if (hasControl(s))
        throw Exception(QStringLiteral("Niedozwolony znak sterujący w ścieżce: ") +
                        QString(s).replace(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")), QStringLiteral("?")));
}

// "/a/./b/../c" -> "/a/c"; always absolute, no trailing "/" (but "/").
QString normalise(const QString &lPath)
{
    // Example: "/a/./b/../c" splits into a . b .. c, out goes a, a b, a, a c, giving "/a/c". A
    // ".." at the root is dropped ("/../x" gives "/x"), and an input with no parts gives "/".
    QStringList out;
    for (const QString &p : lPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (p == QLatin1String("."))
            continue;
        if (p == QLatin1String("..")) {
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out << p;
    }
    return QLatin1Char('/') + out.join(QLatin1Char('/'));
}

// Backslashes become slashes, so "dir\file" is split and joined exactly like "dir/file".
QString slashes(QString s) { return s.replace(QLatin1Char('\\'), QLatin1Char('/')); }

QString encodedPath(const QString &lAbs)
{
    // Each segment is percent-encoded on its own, so "/" stays a separator while a space, "#" or
    // "?" inside a name is escaped. The result has no leading slash: "/a b/c" gives "a%20b/c".
    QStringList parts;
    for (const QString &p : lAbs.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        parts << QString::fromLatin1(QUrl::toPercentEncoding(p));
    return parts.join(QLatin1Char('/'));
}

QString joinPath(const QString &lDir, const QString &lName)
{
    // A slash is added only when lDir lacks one: "/" with "x" gives "/x", and "/a" with "x" gives
    // "/a/x".
    return lDir.endsWith(QLatin1Char('/')) ? lDir + lName : lDir + QLatin1Char('/') + lName;
}

// A path for an SFTP quote command: in double quotes, '"' and '\' escaped.
QString sftpArg(const QString &lAbs)
{
    // Backslashes are doubled before the quotes are escaped, so the backslashes added for quotes
    // are not doubled again. Example: a"b\c becomes "a\"b\\c".
    QString s = lAbs;
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// Errors after which the connection is gone.
bool connectionLost(CURLcode rc)
{
    // perform calls dropConnection for these codes, so every later call fails in requireConnection
    // until Connect runs again.
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_LOGIN_DENIED:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSH:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return true;
    default:
        return false;
    }
}

} // namespace

// A null h means curl_easy_init failed, which Connect checks. Destroying the object closes the
// connection.
struct TKelFTP::Curl {
    CURL *h = nullptr;
    Curl() : h(curl_easy_init()) {}
    ~Curl()
    {
        if (h)
            curl_easy_cleanup(h);
    }
};

// One request on the connection: the options every request shares, and what
// comes back (body, server replies, a refusal of the server's key).
struct TKelFTP::TOp {
    TKelFTP &f;
    CURL *h;
    // curl fills this with its own error text. perform uses it as the last fallback message.
    char err[CURL_ERROR_SIZE] = {0};
    QByteArray body;
    QIODevice *out = nullptr;
    QIODevice *in = nullptr;
    // Bytes counted across every onWrite call of this request, checked against limit.
    qint64 received = 0;
    // Listings are capped at kMaxListing by default. GetFile replaces the cap with fMaxFileSize,
    // and a negative limit disables the check.
    qint64 limit = kMaxListing;
    bool tooBig = false;
    QStringList replies;
    curl_slist *quotes = nullptr;
    // Progress events go to OnStateEvent only when this is set. The constructor sets it for FTP,
    // and quote, listing and login requests clear it again.
    bool events = false;
    bool begun = false;
    // Holds the last reported byte count, so a "work" event is sent only when the count has
    // changed.
    qint64 lastNow = -1;
    // Set by onHostKey when a server key is rejected. perform throws this text before any other
    // reason.
    QString refusal;

    TOp(TKelFTP &ftp, const QString &lUrl) : f(ftp), h(ftp.fCurl->h)
    {
        // The handle is shared by every request, so its options are cleared first; otherwise an
        // option such as CURLOPT_UPLOAD or CURLOPT_NOBODY would carry over. curl_easy_reset keeps
        // the live connection, so there is no new login each time.
        curl_easy_reset(h);
        const QByteArray url = lUrl.toUtf8();
        curl_easy_setopt(h, CURLOPT_URL, url.constData());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, f.fSFTP ? "sftp" : "ftp");
        // libcurl copies string options, so the temporary UTF-8 byte arrays may be freed right
        // after these calls.
        curl_easy_setopt(h, CURLOPT_USERNAME, f.fUser.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, f.fPass.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, err);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(qMax(1, f.fConnectTimeout)));
        curl_easy_setopt(h, CURLOPT_TIMEOUT, long(qMax(1, f.fOperationTimeout)));
        // Progress must be on for onProgress to be called at all. That callback also checks the
        // abort flag, so aborting works even when events is false.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &TOp::onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TOp::onWrite);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &TOp::onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        if (f.fSFTP) {
            // Only password and keyboard-interactive logins are offered over SSH.
            curl_easy_setopt(h, CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
            // The key check runs only when a known-hosts file is named; the
            // decision is ours (onHostKey), the file is the same store.
            curl_easy_setopt(h, CURLOPT_SSH_KNOWNHOSTS, QFile::encodeName(f.knownHostsFile()).constData());
            curl_easy_setopt(h, CURLOPT_SSH_KEYFUNCTION, &TOp::onHostKey);
            curl_easy_setopt(h, CURLOPT_SSH_KEYDATA, this);
        } else {
            // Progress events are turned on only for FTP, so SFTP transfers report no begin or
            // work events.
            events = true;
            // With the "%2F" prefix from dirUrl and fileUrl, SINGLECWD sends one CWD to the whole
            // absolute folder instead of one CWD per segment.
            curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
            curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(qMax(1, f.fOperationTimeout)));
            // Files are moved in binary mode, with no line-ending conversion.
            curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
            // Active mode: "-" lets libcurl choose the local address for the data connection.
            if (!f.fPassive)
                curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
            if (f.fUseTLS) {
                curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
                // TLS 1.2 at most: over TLS 1.3 vsftpd (3.0.x, common on shop
                // servers) answers uploads with "426 Failure reading network
                // stream" after the data connection closes.
                curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2));
                if (!f.fCAFile.isEmpty())
                    curl_easy_setopt(h, CURLOPT_CAINFO, QFile::encodeName(f.fCAFile).constData());
            }
        }
    }
    ~TOp() { curl_slist_free_all(quotes); }

    void setQuotes(const QStringList &lCommands)
    {
        // Each command is appended to the list, which libcurl runs in order after login and before
        // the transfer. The list stays alive until ~TOp frees it.
        for (const QString &c : lCommands)
            quotes = curl_slist_append(quotes, c.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_QUOTE, quotes);
    }

    void perform()
    {
        // The "end" event is sent whether or not the request failed, but only if a "begin" was
        // sent. The error cases that follow are checked in this order: host-key refusal, size
        // limit, abort, the FTP reply, then libcurl's text.
        const CURLcode rc = curl_easy_perform(h);
        if (begun && f.OnStateEvent)
            f.OnStateEvent(&f, QStringLiteral("end"), QString(), 0, 0);
        if (rc == CURLE_OK)
            return;
        if (connectionLost(rc))
            f.dropConnection();
        if (!refusal.isEmpty())
            throw Exception(refusal);
        if (tooBig || rc == CURLE_FILESIZE_EXCEEDED)
            throw Exception(QStringLiteral("Plik na serwerze jest większy niż dopuszczalne %1 bajtów.").arg(limit));
        if (rc == CURLE_ABORTED_BY_CALLBACK)
            throw Exception(QStringLiteral("Przerwano połączenie z serwerem."));
        // The server's own reply says best what went wrong (FTP).
        if (!f.fSFTP && !replies.isEmpty() && replies.last().left(3).toInt() >= 400)
            throw Exception(replies.last());
        throw Exception(err[0] ? QString::fromUtf8(err) : QString::fromUtf8(curl_easy_strerror(rc)));
    }

    static int onProgress(void *p, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
    {
        auto *op = static_cast<TOp *>(p);
        // A nonzero return stops the transfer with CURLE_ABORTED_BY_CALLBACK. connectionLost
        // counts that code, so an abort also drops the connection.
        if (op->f.fAbort && op->f.fAbort->load())
            return 1;
        if (!op->events || !op->f.OnStateEvent)
            return 0;
        // The larger of the two directions is taken, so the same events serve uploads and
        // downloads. No event is sent until either the total or the count is nonzero.
        const qint64 total = qMax<qint64>(dltotal, ultotal), now = qMax<qint64>(dlnow, ulnow);
        if (total <= 0 && now <= 0)
            return 0;
        if (!op->begun) {
            op->begun = true;
            // The total seen at the first event is kept in fmemMaxWork, and every later "work"
            // event reports it as the maximum.
            op->f.fmemMaxWork = total;
            op->f.OnStateEvent(&op->f, QStringLiteral("begin"), QString(), total, 0);
        }
        if (now != op->lastNow) {
            op->lastNow = now;
            op->f.OnStateEvent(&op->f, QStringLiteral("work"), QString(), now, op->f.fmemMaxWork);
        }
        return 0;
    }

    static size_t onWrite(char *data, size_t size, size_t n, void *p)
    {
        auto *op = static_cast<TOp *>(p);
        // Example: with a limit of 100 and two chunks of 60, the second chunk makes received 120,
        // which sets tooBig. Returning 0 tells curl the write failed, and perform then reports the
        // size message.
        const qint64 len = qint64(size * n);
        op->received += len;
        if (op->limit >= 0 && op->received > op->limit) {
            op->tooBig = true;
            return 0;
        }
        // A short write to the output device also returns 0, which aborts the transfer.
        if (op->out)
            return op->out->write(data, len) == len ? size_t(len) : 0;
        op->body.append(data, len);
        return size_t(len);
    }

    static size_t onRead(char *data, size_t size, size_t n, void *p)
    {
        auto *op = static_cast<TOp *>(p);
        // A read error aborts the upload. A read of 0 bytes tells curl the upload is complete.
        const qint64 got = op->in->read(data, qint64(size * n));
        return got < 0 ? CURL_READFUNC_ABORT : size_t(got);
    }

    static size_t onHeader(char *data, size_t size, size_t n, void *p)
    {
        auto *op = static_cast<TOp *>(p);
        // Each FTP reply line arrives here, and perform reads the last one. Blank lines are
        // skipped.
        const QString line = QString::fromUtf8(data, qsizetype(size * n)).trimmed();
        if (!line.isEmpty())
            op->replies << line;
        return size * n;
    }

    static int onHostKey(CURL *, const curl_khkey *, const curl_khkey *found, enum curl_khmatch, void *p)
    {
        auto *op = static_cast<TOp *>(p);
        TKelFTP &f = op->f;
        // libcurl gives the found key either as raw bytes with a length, or, when len is 0, as a
        // null-terminated base64 string.
        const QByteArray key = found->len > 0 ? QByteArray(found->key, qsizetype(found->len))
                                              : QByteArray::fromBase64(QByteArray(found->key));
        const QString name = TKnownHosts::EntryName(f.fHost, f.fPort);
        // Without a data folder there is nowhere to keep keys, so every server key is rejected.
        if (f.fDataFTP.isEmpty()) {
            op->refusal = QStringLiteral("Brak folderu kluczy serwerów SFTP; połączenie z ") + name +
                          QStringLiteral(" odrzucone.");
            return CURLKHSTAT_REJECT;
        }
        const TKnownHosts store(f.knownHostsFile());
        QByteArray known;
        // A stored key must match byte for byte. An unknown host has its key stored and is
        // accepted; a different key is rejected, and both fingerprints go to the log.
        if (store.Find(name, known)) {
            if (known == key)
                return CURLKHSTAT_FINE;
            op->refusal = QStringLiteral("Klucz serwera SFTP ") + name + QStringLiteral(" (") +
                          TKnownHosts::KeyType(key) + QLatin1Char(' ') + TKnownHosts::Fingerprint(key) +
                          QStringLiteral(") jest inny niż zapisany (") + TKnownHosts::KeyType(known) + QLatin1Char(' ') +
                          TKnownHosts::Fingerprint(known) + QStringLiteral(") w ") + f.knownHostsFile() +
                          QStringLiteral(" - połączenie odrzucone.");
            if (f.OnLog)
                f.OnLog(op->refusal);
            return CURLKHSTAT_REJECT;
        }
        QString error;
        if (!store.Add(name, key, error)) {
            op->refusal = QStringLiteral("Nie można zapisać klucza serwera SFTP ") + name + QStringLiteral(" w ") +
                          f.knownHostsFile() + QStringLiteral(": ") + error;
            return CURLKHSTAT_REJECT;
        }
        if (f.OnLog)
            f.OnLog(QStringLiteral("Zapisano klucz nowego serwera SFTP ") + name + QStringLiteral(": ") +
                    TKnownHosts::KeyType(key) + QLatin1Char(' ') + TKnownHosts::Fingerprint(key));
        return CURLKHSTAT_FINE;
    }
};

// Only sets up libcurl globally; no connection is made until Connect.
TKelFTP::TKelFTP() { globalInit(); }

TKelFTP::~TKelFTP() { Disconnect(); }

QString TKelFTP::knownHostsFile() const { return joinPath(fDataFTP, QStringLiteral("known_hosts")); }

// Unlike Disconnect, this sends no status event. Later calls fail in requireConnection.
void TKelFTP::dropConnection()
{
    fConnected = false;
    fCurl.reset();
}

QString TKelFTP::absolute(const QString &lPath) const
{
    // Relative paths are resolved against fCurrent: with fCurrent "/a", the path "b/../c" gives
    // "/a/c".
    const QString p = slashes(lPath);
    refuseControl(p);
    return normalise(p.startsWith(QLatin1Char('/')) ? p : joinPath(fCurrent, p));
}

QString TKelFTP::baseUrl() const
{
    // An IPv6 literal is put in brackets, so "::1" becomes "[::1]".
    const QString host = fHost.contains(QLatin1Char(':')) ? QLatin1Char('[') + fHost + QLatin1Char(']') : fHost;
    return (fSFTP ? QStringLiteral("sftp://") : QStringLiteral("ftp://")) + host + QLatin1Char(':') +
           QString::number(fPort);
}

// FTP: "%2F" makes the path absolute (a single CWD to it); SFTP paths are absolute as they are.
QString TKelFTP::dirUrl(const QString &lAbsDir) const
{
    const QString enc = encodedPath(lAbsDir);
    if (fSFTP)
        return baseUrl() + QLatin1Char('/') + enc + (enc.isEmpty() ? QString() : QStringLiteral("/"));
    return baseUrl() + QStringLiteral("/%2F") + enc + (enc.isEmpty() ? QString() : QStringLiteral("/"));
}

QString TKelFTP::fileUrl(const QString &lAbsFile) const
{
    return baseUrl() + (fSFTP ? QStringLiteral("/") : QStringLiteral("/%2F")) + encodedPath(lAbsFile);
}

void TKelFTP::requireConnection()
{
    if (!fCurl || !fConnected)
        throw Exception(QStringLiteral("Brak połączenia z serwerem FTP."));
}

// Server commands on absolute paths, run from the root folder.
void TKelFTP::quote(const QStringList &lCommands)
{
    // NOBODY means only the quote commands run, and no listing is fetched.
    requireConnection();
    TOp op(*this, dirUrl(QStringLiteral("/")));
    curl_easy_setopt(op.h, CURLOPT_NOBODY, 1L);
    op.events = false;
    op.setQuotes(lCommands);
    op.perform();
}

// Whether a directory can be entered (FTP: CWD to it; SFTP: it can be listed).
bool TKelFTP::dirReachable(const QString &lAbsDir)
{
    requireConnection();
    TOp op(*this, dirUrl(lAbsDir));
    op.events = false;
    if (!fSFTP)
        curl_easy_setopt(op.h, CURLOPT_NOBODY, 1L);
    // A failure that dropped the connection is rethrown, so a return of false means the connection
    // is still up.
    try {
        op.perform();
    } catch (const Exception &) {
        if (!fConnected)
            throw;
        return false;
    }
    return true;
}

// The name part of a file argument, joined to its directory; names that are
// empty, "." or ".." are refused.
QString TKelFTP::filePath(const QString &lFile) const
{
    // Example: "a/b/.." has the name "..", so it is refused here, where absolute alone would turn
    // it into the folder "/a".
    const QString p = slashes(lFile);
    const QString name = URLExtractFileName(p);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        throw Exception(QStringLiteral("Nieprawidłowa nazwa pliku: ") + lFile);
    return absolute(p);
}

bool TKelFTP::Connect(const QString &lProtocol, const QString &lHost, int lPort, const QString &lUser,
                      const QString &lPass, const QString &lFolder, bool lPassive)
{
    // An empty protocol means auto. The folder is made absolute with no trailing slash before it
    // is checked.
    QString protocol = lProtocol.trimmed().toLower();
    if (protocol.isEmpty())
        protocol = QStringLiteral("auto");
    QString folder = slashes(lFolder.trimmed());
    if (!folder.startsWith(QLatin1Char('/')))
        folder.prepend(QLatin1Char('/'));
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    refuseControl(folder);
    // A host containing "/", "@", "?", "#" or a space is refused, since any of these would change
    // how the URL built in baseUrl is read.
    if (hasControl(lHost) || hasControl(lUser) || lHost.contains(QLatin1Char('/')) || lHost.contains(QLatin1Char('@')) ||
        lHost.contains(QLatin1Char('?')) || lHost.contains(QLatin1Char('#')) || lHost.contains(QLatin1Char(' ')))
        throw Exception(QStringLiteral("Nieprawidłowa nazwa serwera: ") + lHost);

    // A port of 0 or less matches the default port of the current protocol. If the host, user and
    // port are the same, SFTP returns false at once; FTP makes and enters the folder without
    // logging in again.
    if (Connected()) {
        const bool same = lHost == fHost && lUser == fUser &&
                          (lPort == fPort || (lPort <= 0 && fPort == (fSFTP ? 22 : 21)));
        if (same && fSFTP)
            return false;
        if (same) {
            if (folder != QLatin1String("/") && !dirReachable(folder))
                ForceDirectories(folder);
            try {
                ChangeDir(folder);
            } catch (const Exception &) {
            }
            fStartDir = fCurrent;
            return true;
        }
        Disconnect();
    }

    if (protocol == QLatin1String("auto"))
        protocol = (lPort == 22 || lPort == 1022) ? QStringLiteral("sftp") : QStringLiteral("ftp");
    int port = lPort;
    if (port <= 0 && protocol == QLatin1String("ftp"))
        port = 21;
    if (port <= 0 && protocol == QLatin1String("sftp"))
        port = 22;
    if (protocol != QLatin1String("ftp") && protocol != QLatin1String("sftp"))
        throw Exception(QStringLiteral("Nierozpoznany protokół!"));
    if (port <= 0 || port > 65535)
        throw Exception(QStringLiteral("Nieprawidłowy numer portu!"));

    fSFTP = protocol == QLatin1String("sftp");
    fHost = lHost.trimmed();
    fPort = port;
    fUser = lUser;
    fPass = lPass;
    fPassive = lPassive;
    fCurl = std::make_unique<Curl>();
    if (!fCurl->h) {
        fCurl.reset();
        throw Exception(QStringLiteral("Nie można utworzyć klienta FTP."));
    }
    // Set before the login request, because the ForceDirectories and ChangeDir calls below go
    // through requireConnection.
    fConnected = true;
    fCurrent = QStringLiteral("/");
    try {
        // Logs in and enters the root folder.
        TOp op(*this, dirUrl(fCurrent));
        op.events = false;
        curl_easy_setopt(op.h, CURLOPT_NOBODY, 1L);
        op.perform();
    } catch (...) {
        dropConnection();
        throw;
    }
    if (OnStateEvent && !fSFTP)
        OnStateEvent(this, QStringLiteral("status"), QStringLiteral("Connected."), 0, 0);
    // A failure to create the folder is passed on to the caller. A ChangeDir failure is swallowed
    // while the connection stays up, which leaves fCurrent at "/".
    if (folder != QLatin1String("/"))
        ForceDirectories(folder);
    try {
        ChangeDir(folder);
    } catch (const Exception &) {
        if (!fConnected)
            throw;
    }
    fStartDir = fCurrent;
    return true;
}

bool TKelFTP::Connected() const { return fConnected && fCurl; }

void TKelFTP::Disconnect()
{
    // The status event is sent only when the client was connected, so the destructor calling this
    // after a Disconnect sends no second event.
    const bool was = fConnected;
    fConnected = false;
    fCurl.reset(); // closes the connection (QUIT / SSH disconnect), time-outs still apply
    if (was && OnStateEvent && !fSFTP)
        OnStateEvent(this, QStringLiteral("status"), QStringLiteral("Disconnected."), 0, 0);
}

int TKelFTP::ChangeDir(const QString &lDir)
{
    const QString target = absolute(lDir);
    // Over SFTP the folder is not checked on the server; fCurrent is simply set.
    if (!fSFTP && !dirReachable(target))
        throw Exception(QStringLiteral("Nie można wejść do folderu ") + target);
    fCurrent = target;
    return 0;
}

int TKelFTP::ChangeDirUp()
{
    // Works on the client only, with no server request. At "/" the folder stays "/".
    fCurrent = normalise(joinPath(fCurrent, QStringLiteral("..")));
    return 0;
}

QString TKelFTP::CurrentDir() { return fCurrent; }

int TKelFTP::CreateFolder(const QString &lDir)
{
    const QString target = absolute(lDir);
    quote({fSFTP ? QStringLiteral("mkdir ") + sftpArg(target) : QStringLiteral("MKD ") + target});
    return 0;
}

int TKelFTP::ForceDirectories(const QString &lDir)
{
    const QString target = absolute(lDir);
    // Example: for "/a/b/c" it tries "/a", then "/a/b", then "/a/b/c". A failed create is ignored
    // when that folder can be entered, as when it already exists.
    if (dirReachable(target))
        return 0;
    QString at = QStringLiteral("/");
    for (const QString &part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        at = joinPath(at, part);
        try {
            CreateFolder(at);
        } catch (const Exception &) {
            if (!fConnected || !dirReachable(at))
                throw;
        }
    }
    return 0;
}

int TKelFTP::DeleteDir(const QString &lDir)
{
    const QString target = absolute(lDir);
    quote({fSFTP ? QStringLiteral("rmdir ") + sftpArg(target) : QStringLiteral("RMD ") + target});
    return 0;
}

int TKelFTP::DeleteFile(const QString &lFile)
{
    const QString target = filePath(lFile);
    quote({fSFTP ? QStringLiteral("rm ") + sftpArg(target) : QStringLiteral("DELE ") + target});
    return 0;
}

int TKelFTP::RenameFile(const QString &lFile, const QString &lNFile)
{
    const QString from = filePath(lFile), to = filePath(lNFile);
    if (fSFTP)
        quote({QStringLiteral("rename ") + sftpArg(from) + QLatin1Char(' ') + sftpArg(to)});
    else
        quote({QStringLiteral("RNFR ") + from, QStringLiteral("RNTO ") + to});
    return 0;
}

int TKelFTP::RenameDirectory(const QString &lFileOld, const QString &lFileNew)
{
    // The old path's last part is the folder being renamed, and only the last part of the new name
    // is used, so the folder stays in its parent: "/x/old" with "y/new" gives "/x/new".
    const QString from = filePath(lFileOld);
    const QString dir = URLExtractFilePath(from);
    return RenameFile(from, joinPath(dir, URLExtractFileName(slashes(lFileNew))));
}

void TKelFTP::ListFolder(const QString &lDir)
{
    // Results are cleared first. On failure fItems stays empty and fLastListError holds the
    // message, so FileExists and DirectoryExists then return false.
    fItems.clear();
    fLastSFTPFile.clear();
    fLastListError.clear();
    QByteArray listing;
    try {
        requireConnection();
        TOp op(*this, dirUrl(absolute(lDir)));
        op.events = false;
        op.perform();
        listing = op.body;
    } catch (const Exception &e) {
        fLastListError = e.message();
        return; // the folder looks empty
    }
    for (const QString &line : SplitTextLines(QString::fromUtf8(listing))) {
        TFileInfo info;
        if (!ParseListLine(line, info))
            continue; // a line of an unknown form
        // A name that could reach outside the folder is never listed.
        if (info.name.contains(QLatin1Char('/')) || info.name.contains(QLatin1Char('\\')) || hasControl(info.name))
            continue;
        // fLastSFTPFile keeps every SFTP entry as "d" or "f" followed by the name. fItems skips
        // "." and folders whose names begin with ".", while FTP skips every name that begins with
        // ".".
        if (fSFTP) {
            const QString record = (info.isdir ? QStringLiteral("d") : QStringLiteral("f")) + info.name;
            fLastSFTPFile << record;
            if (record.startsWith(QLatin1String("d.")) || info.name == QLatin1String("."))
                continue;
        } else if (info.name.startsWith(QLatin1Char('.'))) {
            continue;
        }
        fItems.push_back(info);
    }
}

QStringList &TKelFTP::ListFiles(QStringList &L)
{
    // Appends to L without clearing it.
    ListFolder(fCurrent);
    for (const TFileInfo &i : fItems)
        L << i.name;
    return L;
}

bool TKelFTP::FileExists(const QString &lFile)
{
    const QString path = filePath(lFile);
    // The parent folder is listed and the exact name is matched among non-folders. A listing error
    // counts as not found.
    ListFolder(URLExtractFilePath(path));
    const QString name = URLExtractFileName(path);
    for (const TFileInfo &i : fItems)
        if (!i.isdir && i.name == name)
            return true;
    return false;
}

bool TKelFTP::DirectoryExists(const QString &lFile)
{
    const QString path = filePath(lFile);
    ListFolder(URLExtractFilePath(path));
    const QString name = URLExtractFileName(path);
    for (const TFileInfo &i : fItems)
        if (i.isdir && i.name == name)
            return true;
    return false;
}

int TKelFTP::SendFile(const QString &lFile, const QString &dFile)
{
    QFile in(lFile);
    if (!in.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Nie można otworzyć pliku ") + lFile + QStringLiteral(": ") + in.errorString());
    sendDevice(in, filePath(dFile));
    return 0;
}

void TKelFTP::sendDevice(QIODevice &lIn, const QString &lAbsFile)
{
    requireConnection();
    TOp op(*this, fileUrl(lAbsFile));
    op.in = &lIn;
    curl_easy_setopt(op.h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(op.h, CURLOPT_READFUNCTION, &TOp::onRead);
    curl_easy_setopt(op.h, CURLOPT_READDATA, &op);
    // The upload size is given in advance from the device's size.
    curl_easy_setopt(op.h, CURLOPT_INFILESIZE_LARGE, curl_off_t(lIn.size()));
    op.perform();
}

int TKelFTP::GetFile(const QString &dFile, const QString &lFile)
{
    const QString path = filePath(dFile);
    requireConnection();
    // QSaveFile writes to a temporary file and replaces lFile only on commit, so a failed download
    // leaves any existing file unchanged.
    QSaveFile out(lFile);
    if (!out.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("Nie można zapisać pliku ") + lFile + QStringLiteral(": ") + out.errorString());
    TOp op(*this, fileUrl(path));
    op.out = &out;
    op.limit = fMaxFileSize;
    // Besides the running count in onWrite, curl's own limit can refuse a file whose size the
    // server announces in advance.
    if (fMaxFileSize >= 0)
        curl_easy_setopt(op.h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(fMaxFileSize));
    try {
        op.perform();
    } catch (...) {
        out.cancelWriting();
        throw;
    }
    if (!out.commit())
        throw Exception(QStringLiteral("Nie można zapisać pliku ") + lFile + QStringLiteral(": ") + out.errorString());
    return 0;
}

QStringList &TKelFTP::LoadLinesFromFile(const QString &lName, QStringList &L)
{
    // If the remote file is missing, L is returned unchanged.
    if (!FileExists(lName))
        return L;
    QTemporaryFile tmp(GetTempDir() + QStringLiteral("inftptemp-XXXXXX.txt"));
    if (!tmp.open())
        throw Exception(QStringLiteral("Nie można utworzyć pliku tymczasowego: ") + tmp.errorString());
    // Closed so GetFile can write it by name. The QTemporaryFile still deletes the file when it
    // goes out of scope.
    tmp.close();
    GetFile(lName, tmp.fileName());
    vkp::LoadLinesFromFile(tmp.fileName(), L);
    return L;
}

bool TKelFTP::SaveLinesToFile(const QString &lName, const QStringList &L)
{
    // The bytes start with a UTF-8 byte-order mark, and each line, the last one included, ends in
    // CRLF.
    QByteArray bytes("\xEF\xBB\xBF");
    for (const QString &l : L)
        bytes += l.toUtf8() + "\r\n";
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    sendDevice(in, filePath(lName));
    return true;
}

int TKelFTP::Noop()
{
    // Over SFTP nothing is sent.
    if (!fSFTP)
        quote({QStringLiteral("NOOP")});
    return 0;
}

} // namespace vkp
