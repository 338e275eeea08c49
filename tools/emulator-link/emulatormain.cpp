/*
 * Parses the command line that every emulator shares, configures the given emulator, starts its
 * line, then answers control lines from standard input until a signal arrives. An option with a
 * control name becomes a queued "name value" control line sent through Control, and an "ERR" reply
 * ends the run with exit code 2. An option without one becomes a closure that runs after all
 * control lines and before the line starts. SIGINT and SIGTERM are blocked first and taken only by
 * sigwait in this thread; "quit" reaches the same path by sending SIGTERM to the process.
 */
#include "emulatormain.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace vkp {

int RunEmulator(TEmulatorLink &lEmulator, const QStringList &lArgs, const TEmulatorProgram &lProgram)
{
    // Signals are taken by sigwait below, not by any thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // The mask must be set before the reader thread and the emulator's serving thread are created,
    // because new threads inherit it. A thread without the mask could take the signal with default
    // handling and end the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    const auto usage = [&lProgram] { std::fprintf(stderr, "%s", lProgram.usage); };
    // The common options come first and the program's own are appended. find_if takes the first
    // match, so a program option that reuses a common option's name is never reached.
    std::vector<TEmulatorOption> options = {
        {QStringLiteral("--rates"), QStringLiteral("rates")},
        {QStringLiteral("--header"), QStringLiteral("header")},
        {QStringLiteral("--answer-delay"), QStringLiteral("answerdelay")},
    };
    options.insert(options.end(), lProgram.options.begin(), lProgram.options.end());

    bool tcp = false;
    int port = 0;
    QString host = QStringLiteral("127.0.0.1");
    QStringList controls;
    std::vector<std::function<void()>> applies;
    // Starts at 1 to skip the program name. next() moves i past the value; when the value is
    // missing it prints usage and exits with code 2 straight away.
    for (int i = 1; i < lArgs.size(); ++i) {
        const QString a = lArgs.at(i);
        auto next = [&]() -> QString {
            if (i + 1 >= lArgs.size()) {
                usage();
                std::exit(2);
            }
            return lArgs.at(++i);
        };
        const auto option = std::find_if(options.begin(), options.end(), [&a](const TEmulatorOption &o) { return o.name == a; });
        if (option != options.end()) {
            const QString value = next();
            if (!option->control.isEmpty())
                controls << option->control + QLatin1Char(' ') + value;
            else
                applies.push_back([apply = option->apply, value] { apply(value); });
        } else if (a == QLatin1String("--pty")) {
            // The last of --pty and --tcp on the line decides the mode.
            tcp = false;
        } else if (a == QLatin1String("--tcp")) {
            tcp = true;
            // A port that is not a number converts to 0, which asks for an ephemeral port.
            port = next().toInt();
        } else if (a == QLatin1String("--host")) {
            host = next();
        } else if (a == QLatin1String("--journal")) {
            lEmulator.SetJournalFile(next());
        } else if (a == QLatin1String("--verbose")) {
            lEmulator.SetVerbose(true);
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    // All control lines run before any apply closure, whatever their order on the command line,
    // and the first ERR stops the run.
    for (const QString &c : controls) {
        const QString r = lEmulator.Control(c);
        if (r.startsWith(QLatin1String("ERR"))) {
            std::fprintf(stderr, "%s\n", qPrintable(r));
            return 2;
        }
    }
    for (const auto &apply : applies)
        apply();
    try {
        if (tcp) {
            const int p = lEmulator.StartTcp(port, host);
            // The bound port is printed, so with --tcp 0 this line is how the caller learns which
            // port was chosen.
            std::printf("TCP %s:%d\n", qPrintable(host), p);
        } else {
            std::printf("PTY %s\n", qPrintable(lEmulator.StartPty()));
        }
        std::fflush(stdout);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", lProgram.name, e.what());
        return 1;
    }

    // The reader is detached. At the end of input it simply returns while the main thread keeps
    // waiting for a signal, and nothing joins it on exit.
    std::thread reader([&lEmulator] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString l = QString::fromLocal8Bit(line.c_str()).trimmed();
            if (l.isEmpty())
                continue;
            // Answers OK before raising SIGTERM so the caller sees the reply before the line is
            // stopped.
            if (l == QLatin1String("quit")) {
                std::printf("OK\n");
                std::fflush(stdout);
                ::kill(::getpid(), SIGTERM);
                return;
            }
            std::printf("%s\n", qPrintable(lEmulator.Control(l)));
            std::fflush(stdout);
        }
    });
    reader.detach();

    int sig = 0;
    // Returns only for SIGINT or SIGTERM, the two signals in the blocked set, and the emulator's
    // line is stopped afterwards.
    sigwait(&set, &sig);
    lEmulator.Stop();
    return 0;
}

} // namespace vkp
