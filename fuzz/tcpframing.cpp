// The TCP framing as a client sends it: the input is written as the whole byte
// stream of one connection to a running command server (0x01 command lines,
// 0x02 uploads with their name and size lines, anything else), then the
// connection is half-closed and the answers read to the end. Inputs that could
// name SETPRINTER or CONNECT are left out (they open device files).
#include "fuzzcore.h"
#include "intake/tcpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace vkp;

namespace {

struct Server {
    fuzz::Core core;
    quint16 port = 0;
    Server()
    {
        core.store.setValue(QStringLiteral("AutoStartServer"), 1);
        core.store.setValue(QStringLiteral("ReadTimeout"), 2);
        core.home->LoadConfigs();
        AttachCommandServer(*core.home);
        core.home->StartThread();
        for (int i = 0; i < 500 && !core.home->ServerListening(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        port = core.home->TCPServer()->Port();
    }
};

bool opensDevices(const QByteArray &in)
{
    const QString u = QString::fromUtf8(in).toUpper();
    const QByteArray a = in.toUpper();
    for (const char *w : {"SETPRINTER", "CONNECT"})
        if (u.contains(QLatin1String(w)) || a.contains(w))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Server server;
    const QByteArray in = fuzz::bytes(data, size);
    if (server.port == 0 || opensDevices(in))
        return 0;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        qsizetype sent = 0;
        while (sent < in.size()) {
            const ssize_t n = ::send(s, in.constData() + sent, size_t(in.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        ::shutdown(s, SHUT_WR);
        char buf[4096];
        pollfd p{s, POLLIN, 0};
        while (::poll(&p, 1, 5000) > 0 && ::recv(s, buf, sizeof buf, 0) > 0) {
        }
    }
    ::close(s);
    return 0;
}
