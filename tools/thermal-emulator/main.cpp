// thermal-emulator: a Thermal-protocol fiscal printer on a pseudo-terminal or a TCP port.
//
//   thermal-emulator [--pty | --tcp PORT] [--host ADDR] [--dialect thermal|innova|novitus]
//                    [--journal FILE] [--rates r1,...,r7] [--header TEXT]
//                    [--answer-delay MS] [--verbose]
//
// Prints one line naming where it listens ("PTY /dev/pts/N" or
// "TCP 127.0.0.1:PORT"), then reads control lines from standard input (see
// TThermalEmulator::Control) and answers each with one line. "quit", SIGINT or
// SIGTERM ends it; at the end of standard input it keeps serving until a signal comes.
#include "thermalemulator.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: thermal-emulator [--pty | --tcp PORT] [--host ADDR] [--dialect thermal|innova|novitus]\n"
                 "                        [--journal FILE] [--rates r1,...,r7] [--header TEXT]\n"
                 "                        [--answer-delay MS] [--verbose]\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();

    // Signals are taken by sigwait below, not by any thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    vkp::TThermalEmulator emu;
    bool tcp = false;
    int port = 0;
    QString host = QStringLiteral("127.0.0.1");
    QStringList controls;
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i);
        auto next = [&]() -> QString {
            if (i + 1 >= args.size()) {
                usage();
                std::exit(2);
            }
            return args.at(++i);
        };
        if (a == QLatin1String("--pty"))
            tcp = false;
        else if (a == QLatin1String("--tcp")) {
            tcp = true;
            port = next().toInt();
        } else if (a == QLatin1String("--host"))
            host = next();
        else if (a == QLatin1String("--dialect"))
            controls << QStringLiteral("dialect ") + next();
        else if (a == QLatin1String("--journal"))
            emu.SetJournalFile(next());
        else if (a == QLatin1String("--rates"))
            controls << QStringLiteral("rates ") + next();
        else if (a == QLatin1String("--header"))
            controls << QStringLiteral("header ") + next();
        else if (a == QLatin1String("--answer-delay"))
            controls << QStringLiteral("answerdelay ") + next();
        else if (a == QLatin1String("--verbose"))
            emu.SetVerbose(true);
        else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    for (const QString &c : controls) {
        const QString r = emu.Control(c);
        if (r.startsWith(QLatin1String("ERR"))) {
            std::fprintf(stderr, "%s\n", qPrintable(r));
            return 2;
        }
    }
    try {
        if (tcp) {
            const int p = emu.StartTcp(port, host);
            std::printf("TCP %s:%d\n", qPrintable(host), p);
        } else {
            std::printf("PTY %s\n", qPrintable(emu.StartPty()));
        }
        std::fflush(stdout);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "thermal-emulator: %s\n", e.what());
        return 1;
    }

    std::thread reader([&emu] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString l = QString::fromLocal8Bit(line.c_str()).trimmed();
            if (l.isEmpty())
                continue;
            if (l == QLatin1String("quit")) {
                std::printf("OK\n");
                std::fflush(stdout);
                ::kill(::getpid(), SIGTERM);
                return;
            }
            std::printf("%s\n", qPrintable(emu.Control(l)));
            std::fflush(stdout);
        }
    });
    reader.detach();

    int sig = 0;
    sigwait(&set, &sig);
    emu.Stop();
    return 0;
}
