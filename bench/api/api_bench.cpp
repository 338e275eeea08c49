// A 5-item receipt over the JSON API and over the TCP command language on the
// simulated device, 1 and 16 clients, keep-alive; see README.md.
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Binds port 0 so the system picks an unused loopback port, then returns that number; the listener
// is destroyed on return, which frees the port for the child server to bind.
quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Turns off Nagle batching so each small request or command line leaves at once instead of
    // waiting to be merged with later writes.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Loops because send may accept only part of the buffer; returns false on any error or zero-byte
// send, and MSG_NOSIGNAL makes a closed peer give an error rather than SIGPIPE.
bool sendAll(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Reads until lDone(buffer) says how many bytes make one answer (0: not yet).
template <typename F> std::string readAnswer(int fd, std::string &buf, F lDone)
{
    // buf carries bytes between calls: anything received past one answer stays in it and is used
    // first by the next call on the same connection.
    char chunk[8192];
    for (;;) {
        if (const size_t n = lDone(buf); n > 0) {
            std::string out = buf.substr(0, n);
            buf.erase(0, n);
            return out;
        }
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        // Connection closed or failed before a whole answer arrived: the empty string is what
        // callers treat as failure.
        if (got <= 0)
            return std::string();
        buf.append(chunk, size_t(got));
    }
}

// Five rows of name, unit price and VAT letter, shared by both clients; the prices add up to the
// 33.18 total that the command client commits.
const char *kItems[5][3] = {{"Chleb", "4.50", "A"}, {"Maslo", "7.99", "A"}, {"Mleko", "3.29", "B"},
                            {"Ser", "12.40", "B"}, {"Jablka", "5.00", "C"}};

// One client of the JSON API: lCount receipts on one keep-alive connection.
bool apiClient(int port, int lCount)
{
    // The body is built once and the same request bytes are reused for every receipt on the
    // connection.
    std::string body = "{\"items\":[";
    for (int i = 0; i < 5; ++i)
        body += std::string(i ? "," : "") + "{\"name\":\"" + kItems[i][0] + "\",\"unitPrice\":\"" + kItems[i][1] +
                "\",\"vat\":\"" + kItems[i][2] + "\"}";
    body += "],\"payments\":[{\"type\":\"cash\",\"amount\":\"50\"}]}";
    const std::string request = "POST /api/v1/printers/main/receipts HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    int fd = connectTo(port);
    if (fd < 0)
        return false;
    std::string buf;
    bool ok = true;
    for (int i = 0; i < lCount && ok; ++i) {
        // Reconnects when the previous answer carried "Connection: close" and the socket was
        // dropped.
        if (fd < 0)
            fd = connectTo(port);
        ok = sendAll(fd, request);
        // One answer is the header block plus Content-Length body bytes; e.g. headers ending at
        // offset 100 with Content-Length 20 need 100 + 4 + 20 = 124 buffered bytes, and 16 skips
        // the "Content-Length: " text; a missing header counts as an empty body.
        const std::string answer = readAnswer(fd, buf, [](const std::string &b) -> size_t {
            const size_t end = b.find("\r\n\r\n");
            if (end == std::string::npos)
                return 0;
            const size_t cl = b.find("Content-Length: ");
            const size_t length = cl < end ? std::stoul(b.substr(cl + 16)) : 0;
            return b.size() >= end + 4 + length ? end + 4 + length : 0;
        });
        // Success needs a 201 status line and the word "printed" in the answer; a failure stops
        // the loop at the next check.
        ok = ok && answer.rfind("HTTP/1.1 201", 0) == 0 && answer.find("\"printed\"") != std::string::npos;
        if (answer.find("Connection: close") != std::string::npos) {
            ::close(fd); // the server ends the connection after this answer
            fd = -1;
            buf.clear();
        }
    }
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// One client of the command language: lCount receipts on one connection.
bool tcpClient(int port, int lCount)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return false;
    std::string buf;
    // Sends one command framed by a leading \x01 byte and a trailing newline, then reads up to and
    // including the next CRLF as the reply; an empty string means a send or read failure.
    auto line = [&](const std::string &l) {
        if (!sendAll(fd, "\x01" + l + "\n"))
            return std::string();
        return readAnswer(fd, buf, [](const std::string &b) -> size_t {
            const size_t n = b.find("\r\n");
            return n == std::string::npos ? 0 : n + 2;
        });
    };
    // Logs in once per connection; every command after it, the login included, must answer with
    // "+OK".
    bool ok = line("#PASSWORD#Ravlon7Teq").find("+OK") != std::string::npos;
    for (int i = 0; i < lCount && ok; ++i) {
        ok = line("#RECEIPT").find("+OK") != std::string::npos;
        for (int k = 0; k < 5 && ok; ++k)
            ok = line(std::string("#ITEM#") + kItems[k][0] + "#" + kItems[k][1] + "#1#" + kItems[k][2]).find("+OK") !=
                 std::string::npos;
        // Commits a total of 33.18 (the sum of the five prices, quantity 1 each) with 50 paid.
        ok = ok && line("#COMMIT#33.18#50").find("+OK") != std::string::npos;
    }
    ::close(fd);
    return ok;
}

// Result of one timed run; ok stays false when the server does not start or any client fails.
struct Run {
    double seconds = 0;
    int receipts = 0;
    bool ok = false;
};

// Starts a fresh server on two free ports with its config and runtime folders in a temporary
// folder, times lClients threads each sending lPerClient receipts over one path, then stops the
// server.
Run measure(const QString &lServer, bool lApi, int lClients, int lPerClient)
{
    QTemporaryDir dir;
    const quint16 tcp = freePort(), api = freePort();
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("cfg")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    server.setProcessEnvironment(env);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setReadChannel(QProcess::StandardError);
    server.start(lServer, {QStringLiteral("--headless"), QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data")),
                           QStringLiteral("--set"), QStringLiteral("PrinterProtocol=Simulate"), QStringLiteral("--set"),
                           QStringLiteral("ServerPort=%1").arg(tcp), QStringLiteral("--set"),
                           QStringLiteral("ApiPort=%1").arg(api), QStringLiteral("--set"), QStringLiteral("CommandPause=0")});
    QByteArray err;
    // Collects stderr until the "api listening" line appears, waiting at most 10 s for each new
    // chunk; both paths wait for this same line.
    while (!err.contains("api listening") && server.waitForReadyRead(10000))
        err += server.readAllStandardError();
    Run r;
    if (!err.contains("api listening")) {
        std::fprintf(stderr, "the server did not start: %s\n", err.constData());
        server.kill();
        server.waitForFinished(5000);
        return r;
    }
    // One receipt first, so that the device is connected before the clock starts.
    lApi ? apiClient(api, 1) : tcpClient(tcp, 1);
    // Counts failed clients across threads; the threads capture the loop's variables by reference,
    // which holds because every thread is joined before measure returns.
    std::atomic<int> failed{0};
    const auto t0 = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < lClients; ++c)
        clients.emplace_back([&] {
            if (!(lApi ? apiClient(api, lPerClient) : tcpClient(tcp, lPerClient)))
                ++failed;
        });
    for (std::thread &t : clients)
        t.join();
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // The planned count, not the number that succeeded; a failed run is only shown by ok.
    r.receipts = lClients * lPerClient;
    r.ok = failed == 0;
    // Asks the server to exit and kills it if it has not finished after 10 s, so the next run can
    // start clean.
    server.terminate();
    if (!server.waitForFinished(10000))
        server.kill();
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QString serverPath = QStringLiteral(VKP_BINARY_DIR "/src/app/vkpprinter");
    int receipts = 64;
    // Arguments are read in name/value pairs; a trailing name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--server") == 0)
            serverPath = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strcmp(argv[i], "--receipts") == 0)
            receipts = std::max(16, std::atoi(argv[i + 1]));
    }
    std::printf("%-5s %7s %8s %8s %10s %12s\n", "path", "clients", "receipts", "seconds", "receipts/s", "ms/receipt");
    for (const int clients : {1, 16}) {
        double perReceipt[2] = {0, 0};
        // tcp runs before api for each client count; bool api indexes perReceipt, so [0] is tcp
        // and [1] is api.
        for (const bool api : {false, true}) {
            const Run r = measure(serverPath, api, clients, receipts / clients);
            perReceipt[api] = r.seconds * 1000.0 / std::max(1, r.receipts);
            std::printf("%-5s %7d %8d %8.2f %10.1f %12.2f%s\n", api ? "api" : "tcp", clients, r.receipts, r.seconds,
                        r.receipts / std::max(r.seconds, 1e-9), perReceipt[api], r.ok ? "" : "  (FAILED)");
        }
        // Cost ratio per receipt; above 1 means the JSON API is slower than the command language.
        std::printf("api/tcp with %d client(s): %.2f\n", clients, perReceipt[1] / std::max(perReceipt[0], 1e-9));
    }
    return 0;
}
