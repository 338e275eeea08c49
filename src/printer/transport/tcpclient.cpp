/*
 * TCP client on a non-blocking POSIX socket with its own receive buffer. Connect resolves Host and
 * Port and tries each address within one ConnectTimeout deadline, keeping the first socket that
 * connects; Disconnect and Connect both clear the buffer and the peer-closed flag. Every read goes
 * through pull, which drains the socket into fBuffer and sets fPeerClosed on end of stream or
 * error. ReadLn, ReadAvailable, WaitForData and InputBufferIsEmpty hand out or inspect that
 * buffer, and Write sends in a loop bounded by ConnectTimeout.
 */
#include "printer/transport/tcpclient.h"

#include "foundation/utils/exception.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vkp {

namespace {
QString notConnectedText() { return QStringLiteral("Brak połączenia z urządzeniem."); }
QString sysError(int e) { return QString::fromLocal8Bit(std::strerror(e)); }
} // namespace

TTcpClient::TTcpClient() = default;

TTcpClient::~TTcpClient() { Disconnect(); }

void TTcpClient::Connect()
{
    // Any earlier connection and its buffered bytes are discarded first.
    Disconnect();
    addrinfo hints{};
    // AF_UNSPEC lets the lookup return both IPv4 and IPv6 addresses.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    // Host is trimmed for the lookup only; messages show it as given.
    const QByteArray host = Host.trimmed().toUtf8();
    const QByteArray port = QByteArray::number(Port);
    const int gai = ::getaddrinfo(host.constData(), port.constData(), &hints, &list);
    if (gai != 0)
        throw Exception(QStringLiteral("Nie można połączyć z %1:%2: %3").arg(Host).arg(Port).arg(QString::fromLocal8Bit(::gai_strerror(gai))));
    // A single deadline covers every address, so a slow first address leaves less time for the
    // rest; 0 or less means 5000 ms.
    QDeadlineTimer deadline(ConnectTimeout > 0 ? ConnectTimeout : 5000);
    int lastError = ECONNREFUSED;
    // The loop ends at the first success, because fFd becomes non-negative.
    for (addrinfo *a = list; a && fFd < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // A non-blocking connect reports EINPROGRESS; writability then signals the outcome, which
        // SO_ERROR gives.
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            rc = ::poll(&p, 1, static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
            if (rc == 1) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                rc = err == 0 ? 0 : -1;
                // Putting the socket error into errno lets the failure branch record it as
                // lastError.
                errno = err;
            } else {
                // A timeout or a failed poll counts as ETIMEDOUT.
                rc = -1;
                errno = ETIMEDOUT;
            }
        }
        if (rc == 0) {
            // TCP_NODELAY sends short commands at once instead of holding them back to be
            // combined.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fFd = fd;
        } else {
            lastError = errno;
            ::close(fd);
        }
    }
    ::freeaddrinfo(list);
    if (fFd < 0)
        throw Exception(QStringLiteral("Nie można połączyć z %1:%2: %3").arg(Host).arg(Port).arg(sysError(lastError)));
    fPeerClosed = false;
    fBuffer.clear();
}

bool TTcpClient::Connected() const
{
    if (fFd < 0 || fPeerClosed)
        return false;
    // A closed or reset connection shows as readable with nothing to read.
    char c = 0;
    // Peeks one byte without consuming it or waiting. 0 means an orderly close, and any error
    // other than EAGAIN, EWOULDBLOCK or EINTR means a reset. The const method does not set
    // fPeerClosed.
    const ssize_t r = ::recv(fFd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return !(r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR));
}

void TTcpClient::Disconnect()
{
    // Called while not connected, it only clears the state.
    if (fFd >= 0)
        ::close(fFd);
    fFd = -1;
    fPeerClosed = false;
    fBuffer.clear();
}

void TTcpClient::pull(int lMs)
{
    if (fFd < 0 || fPeerClosed)
        return;
    pollfd p{fFd, POLLIN, 0};
    if (::poll(&p, 1, std::max(lMs, 0)) <= 0)
        return;
    char buf[4096];
    for (;;) {
        // MSG_DONTWAIT drains everything already received without blocking.
        const ssize_t got = ::recv(fFd, buf, sizeof buf, MSG_DONTWAIT);
        if (got > 0) {
            fBuffer.append(buf, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // End of stream or a hard error marks the peer closed; bytes received earlier stay in
        // fBuffer.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            fPeerClosed = true;
        return;
    }
}

bool TTcpClient::InputBufferIsEmpty()
{
    if (fBuffer.isEmpty())
        pull(0);
    return fBuffer.isEmpty();
}

bool TTcpClient::WaitForData(int lMs)
{
    if (fBuffer.isEmpty())
        pull(lMs);
    return !fBuffer.isEmpty();
}

QByteArray TTcpClient::ReadLn(char lTerminator, int lTimeoutMs, int lMaxLen)
{
    // With a timeout of 0 or less, the first pass finds the deadline expired and returns empty
    // without reading the socket.
    QDeadlineTimer deadline(lTimeoutMs > 0 ? lTimeoutMs : 0);
    for (;;) {
        const qsizetype at = fBuffer.indexOf(lTerminator);
        const qsizetype lineLen = at >= 0 ? at : fBuffer.size();
        // The check also covers a partial line, so with lMaxLen 10, 11 buffered bytes without a
        // terminator raise at once; everything buffered is dropped.
        if (lMaxLen > 0 && lineLen > lMaxLen) {
            fBuffer.clear();
            throw Exception(QStringLiteral("Przekroczona maksymalna długość linii (%1).").arg(lMaxLen));
        }
        if (at >= 0) {
            QByteArray line = fBuffer.left(at);
            // The terminator is removed along with the line.
            fBuffer.remove(0, at + 1);
            return line;
        }
        // Complete lines already buffered are returned before this point, even after the peer has
        // closed.
        if (fFd < 0 || fPeerClosed) {
            // Anything left without a terminator is lost with the connection.
            fBuffer.clear();
            throw Exception(notConnectedText());
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return {};
        pull(static_cast<int>(left));
    }
}

QByteArray TTcpClient::ReadAvailable(int lMs)
{
    if (fBuffer.isEmpty())
        pull(lMs);
    // Buffered bytes are handed out first; the call raises only when nothing is left.
    if (fBuffer.isEmpty() && (fFd < 0 || fPeerClosed))
        throw Exception(notConnectedText());
    QByteArray out;
    out.swap(fBuffer);
    return out;
}

void TTcpClient::Write(const QByteArray &lData)
{
    // A close detected by the peek raises here before anything is sent.
    if (!Connected())
        throw Exception(notConnectedText());
    QDeadlineTimer deadline(ConnectTimeout > 0 ? ConnectTimeout : 5000);
    qsizetype done = 0;
    while (done < lData.size()) {
        const ssize_t w = ::send(fFd, lData.constData() + done, static_cast<size_t>(lData.size() - done),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += w;
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            throw Exception(QStringLiteral("Błąd zapisu: ") + sysError(errno));
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            throw Exception(QStringLiteral("Błąd zapisu: przekroczony czas."));
        // The poll result is ignored; the loop retries the send and checks the deadline again.
        pollfd p{fFd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
}

} // namespace vkp
