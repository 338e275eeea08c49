// The command server under many held connections, measured from outside as a
// client sees it.
//
// For each N (16, 64, 256 by default) a fresh vkpprinter is started headless
// on the simulated device ("CommandPause" 0, no password, "MaxConnections" N),
// and then:
//   1. connect + "#HELLO" + close, 200 times one after another: the cost of a
//      short-lived connection (the floor for the next step);
//   2. N connections are opened and kept open, each served one "#HELLO"
//      before the next is opened: the time to a first answer per held
//      connection (mean and worst) while more and more are already open;
//   3. the server's threads and resident memory before and after step 2, and
//      the growth per idle connection;
//   4. the command mix of tcp_bench ("#HELLO", "#CASH", "#INTRANSACTION" in
//      turn, every answer checked) on 16 of the held connections at once;
//   5. one connection more than "MaxConnections": its answer (the refusal
//      line) and how long it took;
//   6. a burst: once the held connections are closed, N connects back to
//      back (as a flood or many tills starting at once would), then "#HELLO"
//      on each: the time per connect, the slowest connect, and the time per
//      connection until every one was answered.
//
//   tcpload_bench [--server PATH] [--seconds S] [N ...]
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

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

// Reads one answer line (up to LF) within the time-out; empty on failure.
std::string readAnswer(int fd, int timeoutMs = 10000)
{
    std::string line;
    char c = 0;
    const auto t0 = Clock::now();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int left = timeoutMs - static_cast<int>(msSince(t0));
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            return std::string();
        if (::recv(fd, &c, 1, 0) != 1)
            return line.empty() ? std::string() : line;
        if (c == '\n')
            return line;
        line += c;
    }
}

bool sendAll(int fd, const std::string &s)
{
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

const std::string kHello = "\x01#HELLO\n";

bool hello(int fd)
{
    return sendAll(fd, kHello) && readAnswer(fd).rfind("\x01+OK#VKP Printer", 0) == 0;
}

// Threads and resident memory (KiB) of a process.
struct ProcStat {
    long threads = 0;
    long rssKiB = 0;
};

ProcStat procStat(qint64 pid)
{
    ProcStat s;
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return s;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            s.threads = line.mid(8).trimmed().toLong();
        else if (line.startsWith("VmRSS:"))
            s.rssKiB = line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return s;
}

// A headless server of its own: private configuration, lock and data folder.
struct Server {
    QTemporaryDir dir;
    QProcess process;
    int port = 0;

    bool start(const QString &program, int maxConnections)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("cfg")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(dir.filePath(QStringLiteral("stdout.txt")));
        QDir(dir.path()).mkpath(QStringLiteral("data"));
        process.start(program, {QStringLiteral("--headless"), QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data")),
                                QStringLiteral("--set"), QStringLiteral("ServerPort=0"),
                                QStringLiteral("--set"), QStringLiteral("CommandPause=0"),
                                QStringLiteral("--set"), QStringLiteral("PrinterProtocol=Simulate"),
                                QStringLiteral("--set"), QStringLiteral("ServerPass="),
                                QStringLiteral("--set"), QStringLiteral("AutoDisconnect=0"),
                                QStringLiteral("--set"), QStringLiteral("MaxConnections=%1").arg(maxConnections)});
        if (!process.waitForStarted(10000))
            return false;
        QByteArray err;
        const auto t0 = Clock::now();
        while (msSince(t0) < 15000) {
            process.waitForReadyRead(200);
            err += process.readAllStandardError();
            const qsizetype at = err.indexOf("listening on port ");
            if (at >= 0 && err.indexOf('\n', at) > at) {
                port = err.mid(at + 18, err.indexOf('\n', at) - at - 18).trimmed().toInt();
                return port > 0;
            }
            if (process.state() != QProcess::Running)
                break;
        }
        std::fprintf(stderr, "the server did not start: %s\n", err.constData());
        return false;
    }

    ~Server()
    {
        if (process.state() == QProcess::Running) {
            process.terminate();
            if (!process.waitForFinished(20000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
};

struct MixResult {
    double perSecond = 0;
    long answers = 0;
    long bad = 0;
};

// The command mix on the given connections, one client thread each.
MixResult commandMix(const std::vector<int> &fds, double seconds)
{
    const std::vector<std::string> lines = {kHello, "\x01#CASH\n", "\x01#INTRANSACTION\n"};
    const std::vector<std::string> answers = {"\x01+OK#VKP Printer v", "\x01+OK#0.00\r", "\x01+OK#0\r"};
    std::atomic<long> total{0}, bad{0};
    std::atomic<bool> go{false};
    Clock::time_point end;
    std::vector<std::thread> threads;
    for (int fd : fds)
        threads.emplace_back([&, fd] {
            while (!go)
                std::this_thread::yield();
            long mine = 0;
            for (size_t i = 0; Clock::now() < end; ++i) {
                if (!sendAll(fd, lines[i % lines.size()])) {
                    ++bad;
                    break;
                }
                const std::string a = readAnswer(fd) + "\n";
                if (a.compare(0, answers[i % answers.size()].size(), answers[i % answers.size()]) != 0)
                    ++bad;
                ++mine;
            }
            total += mine;
        });
    const auto start = Clock::now();
    end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go = true;
    for (auto &t : threads)
        t.join();
    MixResult r;
    r.answers = total;
    r.bad = bad;
    r.perSecond = total / std::chrono::duration<double>(Clock::now() - start).count();
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString program = QStringLiteral(VKP_BINARY_DIR "/src/app/vkpprinter");
    double seconds = 3.0;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--server") == 0 && i + 1 < argc)
            program = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (std::atoi(argv[i]) > 0)
            counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty())
        counts = {16, 64, 256};

    std::printf("%6s %10s %10s %10s %12s %14s %12s %8s %8s %8s %8s  %s\n", "held", "short ms", "held ms", "held max",
                "mix ans/s", "threads", "RSS MiB", "KiB/conn", "burst c", "burst cx", "burst ms",
                "one more than the cap");
    int failures = 0;
    for (int n : counts) {
        Server server;
        if (!server.start(program, n))
            return 2;
        const qint64 pid = server.process.processId();
        QThread::msleep(300); // the start's own work settles

        // 1. Short-lived connections.
        constexpr int kShort = 200;
        auto t0 = Clock::now();
        for (int i = 0; i < kShort; ++i) {
            const int fd = connectTo(server.port);
            if (fd < 0 || !hello(fd))
                ++failures;
            if (fd >= 0)
                ::close(fd);
        }
        const double shortMs = msSince(t0) / kShort;
        QThread::msleep(300); // their handlers end
        const ProcStat before = procStat(pid);

        // 2. Held connections, each answered once before the next.
        std::vector<int> held;
        double worst = 0;
        t0 = Clock::now();
        for (int i = 0; i < n; ++i) {
            const auto c0 = Clock::now();
            const int fd = connectTo(server.port);
            if (fd < 0 || !hello(fd)) {
                ++failures;
                std::fprintf(stderr, "held connection %d was not served\n", i + 1);
                if (fd >= 0)
                    ::close(fd);
                break;
            }
            worst = std::max(worst, msSince(c0));
            held.push_back(fd);
        }
        const double heldMs = msSince(t0) / std::max<size_t>(1, held.size());
        QThread::msleep(300);
        const ProcStat after = procStat(pid);

        // 4. The command mix on 16 of them.
        const std::vector<int> mixFds(held.begin(), held.begin() + std::min<size_t>(16, held.size()));
        const MixResult mix = commandMix(mixFds, seconds);
        failures += mix.bad;

        // 5. One more than the cap.
        std::string refusal;
        t0 = Clock::now();
        const int extra = connectTo(server.port);
        if (extra >= 0) {
            refusal = readAnswer(extra, 5000);
            ::close(extra);
        }
        const double refusalMs = msSince(t0);
        if (!refusal.empty() && refusal.front() == '\x01')
            refusal.erase(0, 1);
        while (!refusal.empty() && (refusal.back() == '\r' || refusal.back() == '\n'))
            refusal.pop_back();

        for (int fd : held)
            ::close(fd);

        // 6. A burst: N connects back to back, then "#HELLO" on each, once
        //    the server has let the held ones go.
        for (int waited = 0; procStat(pid).threads > before.threads && waited < 10000; waited += 20)
            QThread::msleep(20);
        std::vector<int> burst;
        double burstWorst = 0;
        t0 = Clock::now();
        for (int i = 0; i < n; ++i) {
            const auto c0 = Clock::now();
            const int fd = connectTo(server.port);
            burstWorst = std::max(burstWorst, msSince(c0));
            if (fd < 0) {
                ++failures;
                continue;
            }
            burst.push_back(fd);
        }
        const double burstConnectMs = msSince(t0) / n;
        for (int fd : burst)
            sendAll(fd, kHello);
        int burstServed = 0;
        for (int fd : burst)
            burstServed += readAnswer(fd).rfind("\x01+OK#VKP Printer", 0) == 0;
        const double burstMs = msSince(t0) / n;
        failures += n - burstServed;
        for (int fd : burst)
            ::close(fd);

        const double perConnKiB = held.empty() ? 0 : double(after.rssKiB - before.rssKiB) / held.size();
        std::printf("%6zu %10.2f %10.2f %10.2f %12.0f %6ld -> %-5ld %5.1f -> %-5.1f %8.1f %8.2f %8.2f %8.2f  %s (%.1f ms)\n",
                    held.size(), shortMs, heldMs, worst, mix.perSecond, before.threads, after.threads,
                    before.rssKiB / 1024.0, after.rssKiB / 1024.0, perConnKiB, burstConnectMs, burstWorst, burstMs,
                    refusal.empty() ? "(no answer)" : refusal.c_str(), refusalMs);
        std::fflush(stdout);
    }
    std::printf("short ms: connect + #HELLO + close; held ms: connect + first #HELLO answer per held connection "
                "(mean, and the worst one); mix: #HELLO/#CASH/#INTRANSACTION on 16 held connections for %.0f s; "
                "threads and RSS of the server before and after opening the held connections; burst: N connects "
                "back to back (c: ms per connect, cx: the slowest connect), then #HELLO on each (ms per connection "
                "until all were answered)\n",
                seconds);
    if (failures)
        std::printf("failures (unserved connections or wrong answers): %d\n", failures);
    return failures == 0 ? 0 : 1;
}
