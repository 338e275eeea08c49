// Command round trips of the TCP command server against a bare loopback echo
// server, for 1 and for 32 concurrent connections.
//
// The server runs in this process on the simulated device with "CommandPause"
// 0, so what is measured is the server's own cost: framing, the handler
// thread, the executor (and, for a device command, the device lock, the
// facade and its log line). The echo server is the floor: the same client
// loop, the same loopback, a thread per connection that writes back what it
// reads. Every answer is checked; a lost or out-of-order answer is counted.
//
//   tcp_bench [seconds per kind and client count, default 5] [nofiles]
#include "intake/commandlanguage.h"
#include "intake/tcpserver.h"
#include "service/configstore.h"
#include "service/homeservice.h"

#include <QCoreApplication>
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

int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A bare echo server: one thread per connection, writes back what it reads.
struct EchoServer {
    int listenFd = -1;
    int port = 0;
    std::thread acceptor;
    std::vector<std::thread> workers;
    std::atomic<bool> stop{false};

    void start()
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(listenFd, 128);
        socklen_t len = sizeof a;
        ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        acceptor = std::thread([this] {
            for (;;) {
                int fd = ::accept(listenFd, nullptr, nullptr);
                if (fd < 0 || stop)
                    break;
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                workers.emplace_back([fd] {
                    char buf[4096];
                    for (;;) {
                        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                        if (n <= 0)
                            break;
                        if (::send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                            break;
                    }
                    ::close(fd);
                });
            }
        });
    }
    void finish()
    {
        stop = true;
        ::shutdown(listenFd, SHUT_RDWR);
        ::close(listenFd);
        acceptor.join();
        for (auto &w : workers)
            w.join();
    }
};

struct Result {
    double perSecond = 0;
    double microsPerTrip = 0;
    long trips = 0;
    long bad = 0;
};

// Each client sends its lines one after another and checks each answer
// against what that line must give.
Result runClients(int port, int clients, double seconds, const std::vector<std::string> &lines,
                  const std::vector<std::string> &answers)
{
    std::atomic<long> trips{0}, bad{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    Clock::time_point end;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            int fd = connectTo(port);
            if (fd < 0) {
                ++bad;
                return;
            }
            std::string buf;
            char chunk[4096];
            long mine = 0;
            while (!go)
                std::this_thread::yield();
            for (size_t i = 0; Clock::now() < end; ++i) {
                const std::string &line = lines[i % lines.size()];
                if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
                    ++bad;
                    break;
                }
                size_t nl;
                while ((nl = buf.find('\n')) == std::string::npos) {
                    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0)
                        goto done;
                    buf.append(chunk, static_cast<size_t>(n));
                }
                if (buf.compare(0, answers[i % answers.size()].size(), answers[i % answers.size()]) != 0)
                    ++bad;
                buf.erase(0, nl + 1);
                ++mine;
            }
        done:
            trips += mine;
            ::close(fd);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // all connected
    const auto start = Clock::now();
    end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go = true;
    for (auto &t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Result r;
    r.trips = trips;
    r.bad = bad;
    r.perSecond = trips / elapsed;
    r.microsPerTrip = elapsed * 1e6 * clients / std::max(1L, r.trips);
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    // "nofiles": the main log stays in its pane (shows what the daily file costs).
    const bool logFiles = !(argc > 2 && std::strcmp(argv[2], "nofiles") == 0);

    QTemporaryDir dir;
    vkp::TMemoryConfigStore store;
    store.setValue(QStringLiteral("ServerPort"), 0);
    store.setValue(QStringLiteral("CommandPause"), 0);
    store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
    store.setValue(QStringLiteral("ServerPass"), QString()); // no login in the loop
    store.setValue(QStringLiteral("AutoDisconnect"), 0);
    vkp::THomeService home(&store);
    home.setDataFolder(logFiles ? dir.path() + QLatin1Char('/') : QString());
    home.setUploadFolder(dir.path());
    home.LoadConfigs();
    vkp::AttachCommandServer(home);
    home.StartThread();
    if (!home.ServerListening()) {
        std::fprintf(stderr, "the command server did not start\n");
        return 1;
    }
    const int vkpPort = home.TCPServer()->Port();
    {
        std::lock_guard<vkp::THomeService::TDeviceLock> g(home.DeviceLock());
        home.ConnectToPrinter();
    }

    EchoServer echo;
    echo.start();

    const std::string hello = "\x01#HELLO\n";
    const std::string helloAnswer = "\x01+OK#VKP Printer v";
    // Two commands in turn, so that an answer given to the wrong line shows.
    const std::vector<std::string> deviceLines = {"\x01#CASH\n", "\x01#INTRANSACTION\n"};
    const std::vector<std::string> deviceAnswers = {"\x01+OK#0.00\r", "\x01+OK#0\r"};

    // The machine may be shared: each kind runs in several short rounds taken
    // in turn, and the best round of each kind counts.
    constexpr int kRounds = 5;
    std::printf("%-34s %8s %12s %10s %8s\n", "run (best of 5 rounds)", "clients", "trips/s", "us/trip", "bad");
    long totalBad = 0;
    for (int clients : {1, 32}) {
        Result e, h, d;
        auto keepBest = [&](Result &best, const Result &r) {
            totalBad += r.bad;
            if (r.perSecond > best.perSecond)
                best = r;
        };
        for (int round = 0; round < kRounds; ++round) {
            const double t = seconds / kRounds;
            keepBest(e, runClients(echo.port, clients, t, {hello}, {hello.substr(0, hello.size() - 1)}));
            keepBest(h, runClients(vkpPort, clients, t, {hello}, {helloAnswer}));
            keepBest(d, runClients(vkpPort, clients, t, deviceLines, deviceAnswers));
        }
        auto row = [&](const char *name, const Result &r) {
            std::printf("%-34s %8d %12.0f %10.1f %8ld\n", name, clients, r.perSecond, r.microsPerTrip, r.bad);
        };
        row("echo server (floor)", e);
        row("vkpprinter #HELLO", h);
        row("vkpprinter #CASH/#INTRANSACTION", d);
        std::printf("  cost per command / echo round trip: #HELLO %.2fx, device commands %.2fx (target: at most 2x)\n",
                    e.perSecond / h.perSecond, e.perSecond / d.perSecond);
    }
    // The executor alone, without the network: what a line costs inside the server.
    for (const char *line : {"#HELLO", "#INTRANSACTION"}) {
        const int n = 20000;
        QStringList answers;
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) {
            answers.clear();
            vkp::RunServerCMD(home, vkp::TReplyTarget{&answers}, QString::fromLatin1(line));
        }
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
        std::printf("executor alone, %s: %.1f us\n", line, us);
    }
    // What one main-log entry costs (pane + daily file): every device command
    // writes one, under the device lock.
    {
        const int n = 20000;
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i)
            home.Logs(QStringLiteral("Drukarka: Cash: 0.00 - SUCCESS"));
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
        std::printf("one main-log entry: %.1f us (%s)\n", us, logFiles ? "pane and daily file" : "pane only");
    }
    echo.finish();
    home.StopThread();
    std::printf("lost or out-of-order answers (all rounds): %ld\n", totalBad);
    return totalBad == 0 ? 0 : 1;
}
