#include "intake/tcpserver.h"

#include "foundation/utils/codepage.h"
#include "intake/commandlanguage.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <thread>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#define VKP_SHUT_RDWR SD_BOTH
#define VKP_SHUT_WR SD_SEND
#else
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#define VKP_SHUT_RDWR SHUT_RDWR
#define VKP_SHUT_WR SHUT_WR
#endif

namespace vkp {

namespace {

// Connections waiting to be accepted (the system caps it at somaxconn).
constexpr int kListenBacklog = 4096;
// Handler threads kept waiting for the next connection.
constexpr int kSpareHandlers = 1;

// Connection numbers are never reused within a run: a login belongs to one connection only.
std::atomic<quint64> gNextConnectionId{1};

QString addressText(const QHostAddress &a)
{
    bool v4 = false;
    const quint32 ip4 = a.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip4).toString() : a.toString();
}

// A connection's socket as its handler uses it: blocking (the waits are the
// socket's own time-outs), no delay before small answers, keep-alive probes.
bool prepareSocket(qintptr descriptor)
{
    const int one = 1;
#ifdef Q_OS_WIN
    u_long blocking = 0;
    if (::ioctlsocket(descriptor, FIONBIO, &blocking) != 0)
        return false;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    ::setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char *>(&one), sizeof one);
#else
    const int fd = static_cast<int>(descriptor);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return false;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
#endif
    return true;
}

// The peer's (or the local) address of a connected socket.
QHostAddress socketAddress(qintptr descriptor, bool peerSide)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    auto *sa = reinterpret_cast<sockaddr *>(&a);
    const int r = peerSide ? ::getpeername(static_cast<int>(descriptor), sa, &len)
                           : ::getsockname(static_cast<int>(descriptor), sa, &len);
    return r == 0 ? QHostAddress(sa) : QHostAddress();
}

QString stamp()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("->") + now.toString(QStringLiteral("hh:mm:ss"));
}

// Lines are UTF-8; a line that is not is read in the system code page.
QString decodeLine(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8(bytes);
    if (utf8.hasError())
        return fromCp1250(bytes);
    return s;
}

QString printable(QString s)
{
    for (QChar &c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    return s;
}

// Requests of an invalid kind on one connection: each is answered, but only a
// few a second are logged (the rest counted into the next line), and a
// connection that sends nothing else for kLimit requests in a row is closed.
struct TInvalidRequests {
    static constexpr int kLimit = 64;
    static constexpr int kLinesPerSecond = 3;
    int inRow = 0;
    qint64 second = -1;
    int loggedThisSecond = 0;
    int unlogged = 0;

    void request(THomeService &lHome, unsigned char lKind)
    {
        ++inRow;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (now != second) {
            second = now;
            loggedThisSecond = 0;
        }
        if (loggedThisSecond >= kLinesPerSecond) {
            ++unlogged;
            return;
        }
        ++loggedThisSecond;
        QString line = QStringLiteral("Serwer: Incorrect CMD(") + QString::number(lKind) + QLatin1Char(')');
        if (unlogged > 0)
            line += QStringLiteral(" (i %1 wcześniejszych niezapisanych)").arg(unlogged);
        unlogged = 0;
        lHome.Logs(line);
    }
};

// Why a connection ends early; logged, then the connection is closed.
struct Ended {
    QString reason; // empty: the peer closed or the server stopped
};

} // namespace

// A connection's socket is read and written directly, not through
// QTcpSocket: a request is taken by one blocking read, its time-out kept on
// the socket, so a command costs the system calls an echo costs (read,
// write) plus its own; waiting through the socket classes cost a poll and a
// size query more on every request.
struct TCommandServer::Connection final : ITCPConnection {
    quint64 id = 0;
    qintptr descriptor = -1;
    std::mutex mutex; // guards `open` against the server's stop
    bool open = true;
    int readTimeoutMs = 30000;
    int idleTimeoutMs = -1;
    int maxLine = 64 * 1024;
    qint64 maxUpload = 0;

    QByteArray in;        // bytes received, from inPos on not taken yet
    qsizetype inPos = 0;
    QByteArray out;       // answer bytes the system has not taken yet
    bool broken = false;  // a write failed: the peer is gone
    int receiveTimeout = -2; // the time-out set on the socket (ms, -1: none; -2: not set yet)

    QString peer; // the peer's address, set before the first request
    quint64 ConnectionId() const override { return id; }
    QString PeerAddress() const override { return peer; }

    int fd() const { return static_cast<int>(descriptor); }
    qint64 available() const { return in.size() - inPos; }

    void SendLine(const QString &lS) override
    {
        out.reserve(out.size() + lS.size() + 3);
        out.append('\x01');
        out.append(lS.toUtf8());
        out.append("\r\n", 2);
        // Push what the system takes now; the rest is waited for once the
        // command has released the device.
        push();
    }

    // Sends what the system takes without waiting.
    void push()
    {
        while (!out.isEmpty() && !broken) {
#ifdef Q_OS_WIN
            const int n = ::send(descriptor, out.constData(), int(out.size()), 0);
            if (n > 0) {
                out.remove(0, n);
                continue;
            }
            if (WSAGetLastError() == WSAEWOULDBLOCK)
                return;
#else
            const ssize_t n = ::send(fd(), out.constData(), size_t(out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                out.remove(0, qsizetype(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
#endif
            broken = true; // the peer is gone: what is left is never read
            out.clear();
        }
    }

    void drain()
    {
        while (!out.isEmpty() || broken) {
            if (broken)
                throw Ended{QString()};
#ifdef Q_OS_WIN
            WSAPOLLFD p{descriptor, POLLWRNORM, 0};
            const int r = ::WSAPoll(&p, 1, readTimeoutMs);
#else
            pollfd p{fd(), POLLOUT, 0};
            const int r = ::poll(&p, 1, readTimeoutMs);
            if (r < 0 && errno == EINTR)
                continue;
#endif
            if (r == 0)
                throw Ended{QStringLiteral("klient nie odbiera odpowiedzi")};
            if (r < 0)
                throw Ended{QString()};
            push();
        }
    }

    void setReceiveTimeout(int ms)
    {
        if (ms == receiveTimeout)
            return;
        receiveTimeout = ms;
#ifdef Q_OS_WIN
        const DWORD t = ms < 0 ? 0 : DWORD(std::max(ms, 1));
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&t), sizeof t);
#else
        timeval tv{}; // zero: no time-out
        if (ms >= 0) {
            const int m = std::max(ms, 1);
            tv.tv_sec = m / 1000;
            tv.tv_usec = (m % 1000) * 1000;
        }
        ::setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
    }

    // Waits for more bytes (at most timeoutMs; -1: no limit) and adds them to `in`.
    void waitData(int timeoutMs)
    {
        if (inPos == in.size()) {
            in.resize(0);
            inPos = 0;
        } else if (inPos >= 64 * 1024) {
            in.remove(0, inPos);
            inPos = 0;
        }
        setReceiveTimeout(timeoutMs);
        constexpr qsizetype kChunk = 16 * 1024;
        const qsizetype had = in.size();
        in.resize(had + kChunk);
        for (;;) {
#ifdef Q_OS_WIN
            const int n = ::recv(descriptor, in.data() + had, int(kChunk), 0);
            const bool timedOut = n < 0 && WSAGetLastError() == WSAETIMEDOUT;
            const bool again = false;
#else
            const ssize_t n = ::recv(fd(), in.data() + had, size_t(kChunk), 0);
            const bool timedOut = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            const bool again = n < 0 && errno == EINTR;
#endif
            if (n > 0) {
                in.resize(had + qsizetype(n));
                return;
            }
            if (again)
                continue;
            in.resize(had);
            throw Ended{timedOut ? QStringLiteral("przekroczono czas oczekiwania") : QString()};
        }
    }

    // The kind byte of the next request (the idle time-out applies).
    char readKind()
    {
        while (available() == 0)
            waitData(idleTimeoutMs);
        return in.at(inPos++);
    }

    QByteArray readLine()
    {
        qsizetype nl;
        while ((nl = in.indexOf('\n', inPos)) < 0) {
            if (available() > maxLine)
                throw Ended{QStringLiteral("za długa linia")};
            waitData(readTimeoutMs);
        }
        QByteArray line = in.mid(inPos, nl + 1 - inPos);
        inPos = nl + 1;
        if (line.size() > maxLine + 1)
            throw Ended{QStringLiteral("za długa linia")};
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    }

    // Up to `max` received bytes, waiting (the read time-out) when none are there.
    QByteArray take(qint64 max)
    {
        if (available() == 0)
            waitData(readTimeoutMs);
        const qsizetype n = qsizetype(std::min<qint64>(max, available()));
        QByteArray chunk = in.mid(inPos, n);
        inPos += n;
        return chunk;
    }
};

TCommandServer::TCommandServer(THomeService &lHome, QObject *parent) : QTcpServer(parent), fHome(lHome)
{
    connect(this, &QTcpServer::acceptError, this,
            [this](QAbstractSocket::SocketError) { fHome.Logs(QStringLiteral("Serwer: Status:") + errorString()); });
}

TCommandServer::~TCommandServer()
{
    Stop();
}

bool TCommandServer::Start(quint16 lPort, QString &lError)
{
    if (fListening)
        return true;
    fStopping = false;
    {
        std::lock_guard<std::mutex> g(fMutex);
        fQuit = false;
    }
    QHostAddress address;
    if (!ListenAddress(fHome.Config().lGlobalServerAddress, address)) {
        lError = QStringLiteral("Niepoprawny adres serwera (ServerAddress): ") + printable(fHome.Config().lGlobalServerAddress);
        return false;
    }
    // A burst of connects queues in the system's backlog while the handlers
    // start; Qt's default of 50 drops SYNs beyond it, and each dropped one
    // costs its client a retransmission second.
    setListenBacklogSize(kListenBacklog);
    fMaxConnections = std::max(1, fHome.Config().lGlobalMaxConnections);
    fRefused = 0;
    if (!listen(address, lPort)) {
        lError = errorString();
        return false;
    }
    fPort = serverPort();
    fListening = true;
    const QString folder = fHome.UploadFolder();
    if (!QDir().mkpath(folder))
        fHome.Logs(QStringLiteral("Serwer: Nie można utworzyć folderu plików: ") + folder);
    if (fHome.Config().lGlobalServerPass.isEmpty())
        fHome.Logs(QStringLiteral("Serwer: Hasło serwera jest puste - komendy są przyjmowane bez logowania z ") +
                   (address == QHostAddress::Any ? QStringLiteral("każdego adresu")
                                                 : QStringLiteral("adresu ") + address.toString()));
    return true;
}

void TCommandServer::Stop()
{
    fStopping = true;
    {
        // Disconnect every connection first; their handlers end on their own.
        std::lock_guard<std::mutex> g(fMutex);
        for (auto &[id, conn] : fConnections) {
            std::lock_guard<std::mutex> cg(conn->mutex);
            if (conn->open)
                ::shutdown(static_cast<int>(conn->descriptor), VKP_SHUT_RDWR);
        }
    }
    {
        std::unique_lock<std::mutex> g(fMutex);
        // Waiting handler threads end too.
        fQuit = true;
        fWork.notify_all();
        fAllGone.wait(g, [this] { return fRunning == 0 && fThreads == 0; });
    }
    if (isListening())
        close();
    fListening = false;
}

int TCommandServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> g(fMutex);
    return static_cast<int>(fConnections.size());
}

bool TCommandServer::ListenAddress(const QString &lText, QHostAddress &lAddress)
{
    const QString t = lText.trimmed();
    if (t.isEmpty() || t == QLatin1String("*")) {
        lAddress = QHostAddress::Any;
        return true;
    }
    if (t.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        lAddress = QHostAddress::LocalHost;
        return true;
    }
    return lAddress.setAddress(t);
}

bool TCommandServer::SafeUploadName(const QString &lName)
{
    if (lName.isEmpty() || lName == QLatin1String(".") || lName == QLatin1String(".."))
        return false;
    for (QChar c : lName)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20 ||
            c.unicode() == 0x7f)
            return false;
    return true;
}

bool TCommandServer::RefuseOverCap(qintptr lDescriptor)
{
    // Only this thread adds connections, so the count cannot rise between
    // this test and the handler's start.
    const int cap = fMaxConnections;
    {
        std::lock_guard<std::mutex> g(fMutex);
        if (static_cast<int>(fConnections.size()) < cap) {
            if (fRefused > 1)
                fHome.Logs(QStringLiteral("Serwer: Odrzucono %1 połączeń ponad limit (MaxConnections %2)")
                               .arg(fRefused)
                               .arg(cap));
            fRefused = 0;
            return false;
        }
    }
    static const QByteArray kRefusal = QStringLiteral("\x01+FAIL:Zbyt wiele połączeń\r\n").toUtf8();
    const auto fd = static_cast<int>(lDescriptor);
#ifdef Q_OS_WIN
    ::send(fd, kRefusal.constData(), int(kRefusal.size()), 0);
#else
    // A fresh socket's send buffer is empty: this never waits.
    ::send(fd, kRefusal.constData(), kRefusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
#endif
    if (fRefused++ == 0) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const QString from = ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0
                                 ? addressText(QHostAddress(reinterpret_cast<sockaddr *>(&peer)))
                                 : QStringLiteral("?");
        fHome.Logs(QStringLiteral("Serwer: Osiągnięto limit połączeń (MaxConnections %1), odrzucono połączenie od ")
                       .arg(cap) +
                   from + QStringLiteral("; kolejne odrzucenia są liczone"));
    }
    // The line goes out before the close; reading what the peer already sent
    // keeps the close from turning into a reset that could discard it.
    ::shutdown(fd, VKP_SHUT_WR);
    char sink[512];
#ifdef Q_OS_WIN
    u_long nonBlocking = 1;
    ::ioctlsocket(fd, FIONBIO, &nonBlocking);
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::closesocket(lDescriptor);
#else
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    ::close(fd);
#endif
    return true;
}

void TCommandServer::incomingConnection(qintptr lDescriptor)
{
    if (fStopping) {
#ifdef Q_OS_WIN
        ::closesocket(lDescriptor);
#else
        ::close(static_cast<int>(lDescriptor));
#endif
        return;
    }
    if (RefuseOverCap(lDescriptor))
        return;
    auto conn = std::make_shared<Connection>();
    conn->id = gNextConnectionId++;
    conn->descriptor = lDescriptor;
    {
        std::lock_guard<std::mutex> g(fMutex);
        fConnections.emplace(conn->id, conn);
        ++fRunning;
    }
    // A waiting handler takes it; threads are started only to keep one spare
    // beyond the queued connections, so starting a thread (the costly part of
    // taking a connection) mostly happens between connections.
    int start = 0;
    bool needed = false;
    {
        std::lock_guard<std::mutex> g(fMutex);
        fQueue.push_back(conn);
        const int have = fIdle + fStarting;
        needed = have < static_cast<int>(fQueue.size());
        start = std::max(0, static_cast<int>(fQueue.size()) + kSpareHandlers - have);
        fStarting += start;
        fThreads += start;
    }
    fWork.notify_one();
    int started = 0;
    try {
        for (; started < start; ++started)
            std::thread([this] { HandlerLoop(); }).detach();
    } catch (const std::exception &e) {
        bool refuse = false;
        {
            std::lock_guard<std::mutex> g(fMutex);
            fStarting -= start - started;
            fThreads -= start - started;
            fAllGone.notify_all();
            // No thread to serve it (the system's limit): this connection only is refused.
            refuse = needed && started == 0 && !fQueue.empty() && fQueue.back() == conn;
            if (refuse) {
                fQueue.pop_back();
                fConnections.erase(conn->id);
                --fRunning;
            }
        }
        if (!refuse)
            return;
#ifdef Q_OS_WIN
        ::closesocket(lDescriptor);
#else
        ::close(static_cast<int>(lDescriptor));
#endif
        fHome.Logs(QStringLiteral("Serwer: Status:") + QString::fromLocal8Bit(e.what()));
    }
}

void TCommandServer::HandlerLoop()
{
    std::unique_lock<std::mutex> g(fMutex);
    --fStarting;
    for (;;) {
        ++fIdle;
        fWork.wait(g, [this] { return !fQueue.empty() || fQuit; });
        --fIdle;
        if (fQueue.empty())
            break; // stopping
        std::shared_ptr<Connection> conn = std::move(fQueue.front());
        fQueue.pop_front();
        g.unlock();
        Serve(conn);
        conn.reset();
        g.lock();
        // Enough spares wait already: this thread ends.
        if (fQuit || fIdle >= kSpareHandlers)
            break;
    }
    --fThreads;
    fAllGone.notify_all(); // the last use of this object
}

void TCommandServer::Finished(quint64 lId)
{
    {
        std::lock_guard<std::mutex> g(fMutex);
        fConnections.erase(lId);
    }
    // The window reads the new count; then the handler lets the server go.
    fHome.RefreshStatus();
    std::lock_guard<std::mutex> g(fMutex);
    --fRunning;
    fAllGone.notify_all();
}

qint64 TCommandServer::FolderBytes(const QString &lFolder)
{
    qint64 total = 0;
    const QFileInfoList files = QDir(lFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &fi : files)
        total += fi.size();
    return total;
}

void TCommandServer::ReceiveUpload(Connection &conn, const QString &lPeer, bool &lRefusalLogged)
{
    const QString name = decodeLine(conn.readLine());
    const QString sizeText = QString::fromLatin1(conn.readLine()).trimmed();
    bool ok = false;
    const qint64 size = sizeText.toLongLong(&ok, 10);
    if (!ok || size < 0)
        throw Ended{QStringLiteral("niepoprawny rozmiar pliku")};
    if (size > conn.maxUpload)
        throw Ended{QStringLiteral("plik za duży (") + QString::number(size) + QStringLiteral(" B)")};

    // A refused upload is still read to its end, so the next request is read
    // from the right byte; uploads are never answered.
    const TConfig cfg = fHome.Config();
    const QString folder = fHome.UploadFolder();
    bool allowed = true;
    if (!cfg.lGlobalServerPass.isEmpty() && !fHome.IsAuthorized(conn.id)) {
        allowed = false;
        if (!lRefusalLogged)
            fHome.Logs(QStringLiteral("Serwer: Odrzucono plik bez logowania od ") + lPeer);
        lRefusalLogged = true;
    } else if (!SafeUploadName(name)) {
        allowed = false;
        fHome.Logs(QStringLiteral("Serwer: Odrzucono plik o niedozwolonej nazwie: ") + printable(name));
    }

    // Room in the upload folder is reserved for the whole upload, so that
    // uploads running side by side cannot pass the limit together.
    qint64 reserved = 0;
    if (allowed) {
        const qint64 limit = qint64(cfg.lGlobalMaxUploadFolderSize) * 1024 * 1024;
        std::lock_guard<std::mutex> g(fUploadMutex);
        if (FolderBytes(folder) + fUploadReserved + size > limit) {
            allowed = false;
            fHome.Logs(QStringLiteral("Serwer: Odrzucono plik ") + printable(name) +
                       QStringLiteral(": folder plików przekroczyłby limit ") +
                       QString::number(cfg.lGlobalMaxUploadFolderSize) + QStringLiteral(" MiB (MaxUploadFolderSize)"));
        } else {
            reserved = size;
            fUploadReserved += size;
        }
    }
    struct Release {
        TCommandServer &server;
        qint64 bytes;
        ~Release()
        {
            std::lock_guard<std::mutex> g(server.fUploadMutex);
            server.fUploadReserved -= bytes;
        }
    } release{*this, reserved};

    QSaveFile file(QDir(folder).filePath(QStringLiteral("TEMP-") + name));
    bool writing = allowed && file.open(QIODevice::WriteOnly);
    if (allowed && !writing)
        fHome.Logs(QStringLiteral("Serwer: Nie można zapisać pliku: ") + printable(name));
    qint64 left = size;
    while (left > 0) {
        const QByteArray chunk = conn.take(std::min<qint64>(left, 64 * 1024));
        left -= chunk.size();
        if (writing && file.write(chunk) != chunk.size())
            writing = false;
    }
    // Only a complete upload replaces the file.
    if (writing && !file.commit())
        fHome.Logs(QStringLiteral("Serwer: Nie można zapisać pliku: ") + printable(name));
}

void TCommandServer::Serve(const std::shared_ptr<Connection> &conn)
{
    QString peer, local;
    {
        const int fd = conn->fd();
        if (!prepareSocket(conn->descriptor)) {
            {
                std::lock_guard<std::mutex> g(conn->mutex);
                conn->open = false;
            }
#ifdef Q_OS_WIN
            ::closesocket(conn->descriptor);
#else
            ::close(fd);
#endif
            Finished(conn->id);
            return;
        }
        const TConfig cfg = fHome.Config();
        conn->readTimeoutMs = cfg.lGlobalReadTimeout * 1000;
        conn->idleTimeoutMs = cfg.lGlobalIdleTimeout > 0 ? cfg.lGlobalIdleTimeout * 1000 : -1;
        conn->maxLine = cfg.lGlobalMaxLineLength;
        conn->maxUpload = cfg.lGlobalMaxUploadSize;
        peer = addressText(socketAddress(conn->descriptor, true));
        conn->peer = peer;
        local = addressText(socketAddress(conn->descriptor, false));
        fHome.Logs(QStringLiteral("Serwer: Połączono...") + peer + QStringLiteral("  // ") + local +
                   QStringLiteral("  @ ") + stamp());
        fHome.RefreshStatus();

        QString reason;
        bool uploadRefusalLogged = false; // a refused upload without login is logged once
        TInvalidRequests invalid;
        try {
            for (;;) {
                const unsigned char kind = static_cast<unsigned char>(conn->readKind());
                if (kind == 0x01) {
                    invalid.inRow = 0;
                    const QByteArray line = conn->readLine();
                    RunServerCMD(fHome, TReplyTarget{static_cast<ITCPConnection *>(conn.get())}, decodeLine(line));
                } else if (kind == 0x02) {
                    invalid.inRow = 0;
                    ReceiveUpload(*conn, peer, uploadRefusalLogged);
                } else {
                    invalid.request(fHome, kind);
                    conn->SendLine(QStringLiteral("+FAIL:") + QString::number(kind));
                    if (invalid.inRow >= TInvalidRequests::kLimit)
                        throw Ended{QStringLiteral("same niepoprawne żądania (%1 z rzędu)").arg(invalid.inRow)};
                }
                conn->drain();
            }
        } catch (const Ended &e) {
            reason = e.reason;
        } catch (const std::exception &e) {
            reason = QString::fromUtf8(e.what());
        }
        if (!reason.isEmpty())
            fHome.Logs(QStringLiteral("Serwer: Zamknięto połączenie ") + peer + QStringLiteral(": ") + reason);
        {
            std::lock_guard<std::mutex> g(conn->mutex);
            conn->open = false;
        }
        // Closed at once: answers not taken by then are dropped.
#ifdef Q_OS_WIN
        ::closesocket(conn->descriptor);
#else
        ::close(fd);
#endif
    }
    // A document the connection left open is cancelled before anyone else may go on.
    EndCommandSource(fHome, conn->id);
    fHome.RemoveAuthorized(conn->id);
    fHome.Logs(QStringLiteral("Serwer: Rozłączono... ") + peer + QStringLiteral("  // ") + local +
               QStringLiteral("  @ ") + stamp());
    Finished(conn->id); // the last use of this object
}

void AttachCommandServer(THomeService &lHome)
{
    // A child of the core: it moves with it to the core's thread, where the
    // listening socket must live. The core deletes it before anything else.
    auto make = [&lHome] { lHome.setTCPServer(std::make_unique<TCommandServer>(lHome, &lHome)); };
    if (QThread::currentThread() == lHome.thread())
        make();
    else
        QMetaObject::invokeMethod(&lHome, make, Qt::BlockingQueuedConnection);
}

} // namespace vkp
