// kasaposnet-emulator: a Posnet fiscal cash register on a pseudo-terminal or a TCP port.
//
//   kasaposnet-emulator [--pty | --tcp PORT] [--host ADDR] [--journal FILE] [--dump FILE]
//                       [--clock "yyyy-MM-dd hh:mm:ss"] [--model N] [--rates r1,...,r7]
//                       [--header TEXT] [--answer-delay MS] [--verbose]
//
// Prints one line naming where it listens ("PTY /dev/pts/N" or
// "TCP 127.0.0.1:PORT"), then reads control lines from standard input (see
// TKasaPosnetEmulator::Control) and answers each with one line. "quit", SIGINT
// or SIGTERM ends it; at the end of standard input it keeps serving until a
// signal comes.
#include "kasaposnetemulator.h"

#include "emulatormain.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    vkp::TKasaPosnetEmulator emu;
    const vkp::TEmulatorProgram program{
        "kasaposnet-emulator",
        "usage: kasaposnet-emulator [--pty | --tcp PORT] [--host ADDR] [--journal FILE] [--dump FILE]\n"
        "                           [--clock \"yyyy-MM-dd hh:mm:ss\"] [--model N] [--rates r1,...,r7]\n"
        "                           [--header TEXT] [--answer-delay MS] [--verbose]\n",
        {{QStringLiteral("--clock"), QStringLiteral("clock")},
         {QStringLiteral("--model"), QStringLiteral("model")},
         {QStringLiteral("--dump"), QString(), [&emu](const QString &lPath) { emu.SetDumpFile(lPath); }}}};
    return vkp::RunEmulator(emu, app.arguments(), program);
}
