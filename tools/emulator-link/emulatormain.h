#pragma once
// The command line every emulator program shares:
//
//   <program> [--pty | --tcp PORT] [--host ADDR] [--journal FILE] [--rates r1,...,r7]
//             [--header TEXT] [--answer-delay MS] [--verbose] [its own options]
//
// It prints one line naming where it listens ("PTY /dev/pts/N" or
// "TCP 127.0.0.1:PORT"), then reads control lines from standard input and answers
// each with one line (TEmulatorLink::Control). "quit", SIGINT or SIGTERM ends it;
// at the end of standard input it keeps serving until a signal comes.
#include "emulatorlink.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace vkp {

// One option of a single program, taking a value.
struct TEmulatorOption {
    QString name;    // "--dialect"
    QString control; // the control line its value is given to ("dialect"); empty: apply
    std::function<void(const QString &)> apply = {}; // called after the control lines, before serving
};

struct TEmulatorProgram {
    const char *name;  // for error lines: "<name>: <reason>"
    const char *usage; // the whole usage text, written to stderr
    std::vector<TEmulatorOption> options = {};
};

// Runs the program until quit or a signal; answers its exit code (0, 1 when the
// line cannot be served, 2 for a bad command line or a refused option value).
// Blocks SIGINT and SIGTERM in the calling thread before any thread starts.
int RunEmulator(TEmulatorLink &lEmulator, const QStringList &lArgs, const TEmulatorProgram &lProgram);

} // namespace vkp
