#pragma once
// A PostgreSQL wire-protocol peer that lets a client log in (no password) and
// then answers every query with one server error text, as a server in
// trouble does. It listens on a loopback address of its choice (127.0.0.2
// reads as a remote host to the connection code) and counts the queries it
// was sent. After `maxQueries` it closes the connection and stops listening,
// so a client that would retry for ever meets a lost connection instead.
#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace vkp::test {

class PgFailingPeer {
public:
    explicit PgFailingPeer(QByteArray errorText, int maxQueries = 50)
        : fError(std::move(errorText)), fMax(maxQueries)
    {
    }
    ~PgFailingPeer() { stop(); }

    // Listens on `address`; false when the address cannot be bound here.
    bool start(const char *address)
    {
        fListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = 0;
        if (fListen < 0 || ::inet_pton(AF_INET, address, &a.sin_addr) != 1 ||
            ::bind(fListen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fListen, 4) != 0)
            return false;
        socklen_t len = sizeof a;
        ::getsockname(fListen, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        fThread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        fStop = true;
        if (fThread.joinable())
            fThread.join();
        if (fListen >= 0)
            ::close(fListen);
        fListen = -1;
    }

    // The "SELECT 1" queries received so far.
    int pings() const { return fPings.load(); }

    int port = 0;

private:
    bool readAll(int fd, char *p, size_t n)
    {
        while (n > 0) {
            pollfd pf{fd, POLLIN, 0};
            if (fStop)
                return false;
            if (::poll(&pf, 1, 100) <= 0)
                continue;
            const ssize_t r = ::read(fd, p, n);
            if (r <= 0)
                return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }
    static quint32 be32(const char *p)
    {
        return (quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16) | (quint32(quint8(p[2])) << 8) |
               quint32(quint8(p[3]));
    }
    static QByteArray msg(char type, const QByteArray &body)
    {
        QByteArray m(1, type);
        const quint32 n = quint32(body.size() + 4);
        m += char(n >> 24);
        m += char(n >> 16);
        m += char(n >> 8);
        m += char(n);
        return m + body;
    }
    static void send(int fd, const QByteArray &b) { (void)!::write(fd, b.constData(), size_t(b.size())); }

    void serve(int fd)
    {
        // Start-up: encryption requests are refused with 'N', then the start message.
        for (;;) {
            char h[4];
            if (!readAll(fd, h, 4))
                return;
            const quint32 n = be32(h);
            if (n < 8 || n > 10000)
                return;
            QByteArray body(int(n - 4), '\0');
            if (!readAll(fd, body.data(), size_t(body.size())))
                return;
            const quint32 code = be32(body.constData());
            if (code == 80877103 || code == 80877104) {
                send(fd, "N");
                continue;
            }
            break;
        }
        send(fd, msg('R', QByteArray("\0\0\0\0", 4)));
        send(fd, msg('S', QByteArray("server_version\0" "16.0\0", 20)));
        send(fd, msg('S', QByteArray("client_encoding\0" "UTF8\0", 21)));
        send(fd, msg('S', QByteArray("standard_conforming_strings\0" "on\0", 31)));
        send(fd, msg('K', QByteArray("\0\0\0\1\0\0\0\2", 8)));
        send(fd, msg('Z', "I"));
        for (;;) {
            char h[5];
            if (!readAll(fd, h, 5))
                return;
            const quint32 n = be32(h + 1);
            if (n < 4 || n > 1000000)
                return;
            QByteArray body(int(n - 4), '\0');
            if (!readAll(fd, body.data(), size_t(body.size())))
                return;
            if (h[0] == 'X')
                return;
            if (h[0] != 'Q')
                return;
            if (QByteArray(body.constData()).trimmed() == "SELECT 1" && ++fPings >= fMax)
                return;
            send(fd, msg('E', QByteArray("SERROR\0VERROR\0CXX000\0M", 22) + fError + QByteArray("\0\0", 2)));
            send(fd, msg('Z', "I"));
        }
    }

    void run()
    {
        while (!fStop && fPings < fMax) {
            pollfd pf{fListen, POLLIN, 0};
            if (::poll(&pf, 1, 100) <= 0)
                continue;
            const int fd = ::accept(fListen, nullptr, nullptr);
            if (fd < 0)
                continue;
            serve(fd);
            ::close(fd);
        }
        // Nobody is let in any more.
        ::close(fListen);
        fListen = -1;
    }

    QByteArray fError;
    int fMax;
    int fListen = -1;
    std::atomic<bool> fStop{false};
    std::atomic<int> fPings{0};
    std::thread fThread;
};

} // namespace vkp::test
