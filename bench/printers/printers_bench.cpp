// Several printers in one server, measured from outside as clients see it.
//
//   printers_bench [--server PATH] [--seconds S] [--device simulate|posnet|both]
//                  [--answer-delay MS] [--idle N]
//
// 1. Receipts per second through TCP with 1, 2 and 8 printers: a fresh
//    vkpprinter (headless, "CommandPause" 0, no password) with main and the
//    further printers added by `vkpprinter --add-printer`; one client per
//    printer (#USEPRINTER#ID), each on a thread of its own, printing one-item
//    receipts back to back (#RECEIPT, #ITEM, #COMMIT, every answer checked:
//    "+OK" means the receipt printed) for S seconds. Devices: the Simulate
//    driver (no device time at all: the server's own cost) and/or one Posnet
//    emulator per printer over TCP in this process (the device's framing,
//    check values and answers; --answer-delay adds device time to every answer).
// 2. Memory and threads per printer: the server's resident memory and threads
//    (/proc/PID/status) with 1 printer and with N (32) on the Simulate driver,
//    idle after start and after one receipt on every printer; the growth per
//    printer added.
#include "posnetemulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time on the steady clock, in fractional milliseconds.
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Opens a loopback TCP connection and returns -1 if the connect fails. TCP_NODELAY sends each
// short command line at once instead of holding it back to merge with later writes.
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

// One answer line (without its LF) within the time-out; empty on failure.
std::string readAnswer(int fd, int timeoutMs = 30000)
{
    // Reads one byte per recv, so it never consumes bytes past the LF that belong to the next
    // answer.
    std::string line;
    char c = 0;
    const auto t0 = Clock::now();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The time left is recomputed before every byte, so the limit covers the whole line: after
        // 29990 of 30000 ms the next poll waits at most 10 ms.
        const int left = timeoutMs - static_cast<int>(msSince(t0));
        // A time-out or a poll error returns an empty string, even if part of a line was already
        // read.
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            return std::string();
        // When the peer closes (recv returns 0) or recv fails, the partial line read so far is
        // returned.
        if (::recv(fd, &c, 1, 0) != 1)
            return line;
        if (c == '\n')
            return line;
        line += c;
    }
}

// Sends one command line and answers whether its answer begins with lOk.
bool command(int fd, const std::string &lLine, const std::string &lOk = "+OK")
{
    // Frames the line as the server expects, with a leading 0x01 byte and a trailing LF.
    // MSG_NOSIGNAL stops a closed connection from raising SIGPIPE, and a short send counts as
    // failure.
    const std::string s = "\x01" + lLine + "\n";
    if (::send(fd, s.data(), s.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(s.size()))
        return false;
    const std::string a = readAnswer(fd);
    // rfind with start position 0 is a prefix test: the answer must begin with 0x01 followed by
    // lOk.
    return a.rfind("\x01" + lOk, 0) == 0;
}

// Sends three commands and stops at the first one whose answer is not "+OK". Item names repeat
// every 1000 receipts. The item is 2.50 x 2, which matches the 5.00 of the commit.
bool receipt(int fd, long n)
{
    return command(fd, "#RECEIPT") && command(fd, "#ITEM#Towar " + std::to_string(n % 1000) + "#2.50#2#A") &&
           command(fd, "#COMMIT#5.00#10");
}

struct ProcStat {
    long threads = 0;
    long rssKiB = 0;
};

// Reads the Threads and VmRSS lines of the process status file; if the file cannot be opened, both
// stay 0.
ProcStat procStat(qint64 pid)
{
    ProcStat s;
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return s;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // Cuts off the 8-character "Threads:" prefix; for VmRSS it cuts off 6 characters and keeps
        // the first token of a value such as "12345 kB".
        if (line.startsWith("Threads:"))
            s.threads = line.mid(8).trimmed().toLong();
        else if (line.startsWith("VmRSS:"))
            s.rssKiB = line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return s;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    // The first three fields are the 1, 5 and 15 minute load averages; the result is empty if the
    // file cannot be read.
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

// Index 0 is "main" and index i is "p" plus (i+1): 1 gives "p2" and 7 gives "p8".
QString printerId(int i) { return i == 0 ? QStringLiteral("main") : QStringLiteral("p%1").arg(i + 1); }

// A headless server of its own (configuration, lock and data folder) with
// lDevices.size() printers: an empty port means the Simulate driver, another
// a Posnet emulator's TCP port.
struct Server {
    // Holds the configuration, the runtime folder, the data folder and the server's stdout file,
    // all removed when the Server goes away.
    QTemporaryDir dir;
    QProcess process;
    QString program;
    int port = 0;

    // Both the --add-printer runs and the server get this environment, so they read and write the
    // same configuration folder, kept apart from the user's own.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("cfg")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        return env;
    }
    static QStringList deviceSettings(int lDevicePort)
    {
        if (lDevicePort <= 0)
            return {QStringLiteral("PrinterProtocol=Simulate")};
        return {QStringLiteral("PrinterProtocol=Posnet"), QStringLiteral("PrinterInterface=1"),
                QStringLiteral("PrinterIP=127.0.0.1"), QStringLiteral("PrinterIPPort=%1").arg(lDevicePort)};
    }
    // Printers 1 and up are added first, by separate runs of the program that must each exit with
    // 0 within 30 s. Only then does the server start, with main's device settings and the
    // overrides passed through --set.
    bool start(const QString &lProgram, const std::vector<int> &lDevices)
    {
        program = lProgram;
        for (size_t i = 1; i < lDevices.size(); ++i) {
            QProcess add;
            add.setProcessEnvironment(environment());
            add.start(program, QStringList{QStringLiteral("--add-printer"), printerId(static_cast<int>(i))} +
                                   deviceSettings(lDevices[i]));
            if (!add.waitForFinished(30000) || add.exitCode() != 0) {
                std::fprintf(stderr, "--add-printer failed: %s\n", add.readAllStandardError().constData());
                return false;
            }
        }
        QStringList args{QStringLiteral("--headless"), QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data"))};
        for (const QString &s : deviceSettings(lDevices.at(0)) +
                                    QStringList{QStringLiteral("ServerPort=0"), QStringLiteral("CommandPause=0"),
                                                QStringLiteral("ServerPass="), QStringLiteral("AutoDisconnect=0"),
                                                QStringLiteral("PrinterDelay=0")})
            args << QStringLiteral("--set") << s;
        process.setProcessEnvironment(environment());
        // stdout goes to a file so that it cannot fill a pipe; stderr is read below to find the
        // server's port.
        process.setStandardOutputFile(dir.filePath(QStringLiteral("stdout.txt")));
        QDir(dir.path()).mkpath(QStringLiteral("data"));
        process.start(program, args);
        if (!process.waitForStarted(10000))
            return false;
        QByteArray err;
        const auto t0 = Clock::now();
        while (msSince(t0) < 30000) {
            process.waitForReadyRead(200);
            err += process.readAllStandardError();
            // With ServerPort=0, the port is learned from the "listening on port " line. The 18 is
            // that text's length. The code waits for the line's LF so that the number is complete.
            const qsizetype at = err.indexOf("listening on port ");
            if (at >= 0 && err.indexOf('\n', at) > at) {
                port = err.mid(at + 18, err.indexOf('\n', at) - at - 18).trimmed().toInt();
                return port > 0;
            }
            // Stops waiting early if the server has exited; otherwise it gives up after 30 s.
            if (process.state() != QProcess::Running)
                break;
        }
        std::fprintf(stderr, "the server did not start: %s\n", err.constData());
        return false;
    }
    ~Server()
    {
        // Asks the server to stop and allows 20 s, then kills it and waits up to 5 s more.
        if (process.state() == QProcess::Running) {
            process.terminate();
            if (!process.waitForFinished(20000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
};

// A client on each printer for lSeconds; receipts printed per second (all
// clients), and the failures seen.
struct LoadResult {
    double perSecond = 0;
    long receipts = 0;
    long failed = 0;
    // The longest single receipt seen by any client, in milliseconds.
    double worstMs = 0;
};

// Each client connects, selects its printer (the answer must begin "+OK#") and prints one warm-up
// receipt that is not counted. The first client that fails makes the whole result zero.
LoadResult load(int lPort, int lPrinters, double lSeconds)
{
    std::atomic<long> done{0}, failed{0};
    // Each thread writes only its own slot of worst, so these writes need no atomics.
    std::vector<double> worst(lPrinters, 0);
    std::vector<int> fds;
    for (int i = 0; i < lPrinters; ++i) {
        const int fd = connectTo(lPort);
        if (fd < 0 || !command(fd, "#USEPRINTER#" + printerId(i).toStdString(), "+OK#") || !receipt(fd, 0)) {
            std::fprintf(stderr, "client %d: no start\n", i);
            return {};
        }
        fds.push_back(fd);
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // t0 is assigned before go is set, and the threads read it only after they see go, so every
    // thread sees the start time.
    Clock::time_point t0;
    for (int i = 0; i < lPrinters; ++i)
        threads.emplace_back([&, i] {
            // The threads spin until go is set, so all clients start together at t0.
            while (!go.load())
                std::this_thread::yield();
            // Numbering starts at 1 because the warm-up receipt used 0.
            long n = 1;
            // A receipt started before the deadline still finishes after it. The rate therefore
            // divides by the time measured after all threads have joined, not by lSeconds.
            while (msSince(t0) < lSeconds * 1000) {
                const auto r0 = Clock::now();
                if (receipt(fds[i], n++))
                    ++done;
                else
                    ++failed;
                worst[i] = std::max(worst[i], msSince(r0));
            }
        });
    t0 = Clock::now();
    go = true;
    for (auto &t : threads)
        t.join();
    const double ms = msSince(t0);
    for (int fd : fds)
        ::close(fd);
    LoadResult r;
    r.receipts = done.load();
    r.failed = failed.load();
    r.perSecond = r.receipts * 1000.0 / ms;
    for (double w : worst)
        r.worstMs = std::max(r.worstMs, w);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The default server path comes from the VKP_BINARY_DIR build definition; --server replaces
    // it.
    QString program = QStringLiteral(VKP_BINARY_DIR "/src/app/vkpprinter");
    double seconds = 10;
    QString devices = QStringLiteral("both");
    int answerDelay = 0;
    int idle = 32;
    const QStringList args = app.arguments();
    // Each option takes the next argument as its value. A missing value is an empty string, which
    // converts to 0. Any unknown argument prints the usage text and exits with 2.
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i);
        const QString v = args.value(i + 1);
        if (a == QLatin1String("--server"))
            program = v, ++i;
        else if (a == QLatin1String("--seconds"))
            seconds = v.toDouble(), ++i;
        else if (a == QLatin1String("--device"))
            devices = v, ++i;
        else if (a == QLatin1String("--answer-delay"))
            answerDelay = v.toInt(), ++i;
        else if (a == QLatin1String("--idle"))
            idle = v.toInt(), ++i;
        else {
            std::fprintf(stderr, "usage: printers_bench [--server PATH] [--seconds S] [--device simulate|posnet|both] "
                                 "[--answer-delay MS] [--idle N]\n");
            return 2;
        }
    }
    std::printf("processors %d, load average before: %s\n", std::thread::hardware_concurrency(),
                qPrintable(loadAverage()));

    std::printf("\n%-9s %8s %10s %12s %8s %8s %10s %12s\n", "device", "printers", "receipts", "receipts/s", "per prn",
                "failed", "worst ms", "cmds/receipt");
    for (const QString &device : {QStringLiteral("simulate"), QStringLiteral("posnet")}) {
        // Skips the device kinds that --device did not select.
        if (devices != QLatin1String("both") && devices != device)
            continue;
        for (int printers : {1, 2, 8}) {
            std::vector<std::unique_ptr<vkp::TPosnetEmulator>> emulators;
            std::vector<int> ports;
            for (int i = 0; i < printers; ++i) {
                // One emulator per printer. The answer delay is set before StartTcp, and
                // StartTcp(0) returns the port the emulator chose.
                if (device == QLatin1String("posnet")) {
                    emulators.push_back(std::make_unique<vkp::TPosnetEmulator>());
                    if (answerDelay > 0)
                        emulators.back()->Control(QStringLiteral("answerdelay %1").arg(answerDelay));
                    ports.push_back(emulators.back()->StartTcp(0));
                } else {
                    ports.push_back(0);
                }
            }
            Server server;
            if (!server.start(program, ports))
                return 1;
            // Clears the emulators' command lists after the server has started, so the exchanges
            // counted come from the load run.
            for (auto &e : emulators)
                e->ClearCommands();
            const LoadResult r = load(server.port, printers, seconds);
            long exchanges = 0;
            for (auto &e : emulators)
                exchanges += e->Commands().size();
            std::printf("%-9s %8d %10ld %12.1f %8.1f %8ld %10.1f", qPrintable(device), printers, r.receipts,
                        r.perSecond, r.perSecond / printers, r.failed, r.worstMs);
            // The commands-per-receipt column is printed only with emulators, and only when some
            // receipt was counted.
            if (!emulators.empty() && r.receipts > 0)
                std::printf(" %12.1f", double(exchanges) / r.receipts);
            std::printf("\n");
            std::fflush(stdout);
        }
    }

    // Memory and threads per printer.
    std::printf("\n%-22s %8s %8s %10s\n", "server (Simulate)", "printers", "threads", "RSS MiB");
    // Index 0 holds the figures idle after start and index 1 those after one receipt per printer;
    // one and many keep the single-printer and multi-printer servers.
    ProcStat one[2], many[2];
    // First a server with one printer, then one with idle printers (32 by default), all on the
    // Simulate driver.
    for (int count : {1, idle}) {
        Server server;
        if (!server.start(program, std::vector<int>(count, 0)))
            return 1;
        // Waits 2 s for the server to settle before the first sample, and 1 s after the receipts
        // before the second.
        QThread::msleep(2000);
        const ProcStat started = procStat(server.process.processId());
        for (int i = 0; i < count; ++i) {
            const int fd = connectTo(server.port);
            // Each printer gets a fresh connection, a selection and one receipt, and the
            // connection is closed before the next printer.
            if (fd < 0 || !command(fd, "#USEPRINTER#" + printerId(i).toStdString(), "+OK#") || !receipt(fd, 0))
                std::fprintf(stderr, "printer %d: no receipt\n", i);
            ::close(fd);
        }
        QThread::msleep(1000);
        const ProcStat printed = procStat(server.process.processId());
        std::printf("%-22s %8d %8ld %10.1f\n", "idle after start", count, started.threads, started.rssKiB / 1024.0);
        std::printf("%-22s %8d %8ld %10.1f\n", "after one receipt each", count, printed.threads, printed.rssKiB / 1024.0);
        (count == 1 ? one : many)[0] = started;
        (count == 1 ? one : many)[1] = printed;
    }
    // Growth per added printer is the difference divided by (idle - 1). For example, 10 threads
    // with 1 printer and 72 with 32 printers give 62 / 31 = 2.00 threads per printer.
    for (int k = 0; k < 2; ++k)
        std::printf("per printer added (%s): %.2f threads, %.0f KiB\n", k == 0 ? "idle" : "after a receipt",
                    double(many[k].threads - one[k].threads) / (idle - 1),
                    double(many[k].rssKiB - one[k].rssKiB) / (idle - 1));
    std::printf("\nload average after: %s\n", qPrintable(loadAverage()));
    return 0;
}
