// posnet-emulator: a Posnet fiscal printer on a pseudo-terminal or a TCP port.
//
//   posnet-emulator [--pty | --tcp PORT] [--host ADDR] [--journal FILE]
//                   [--rates r1,...,r7] [--header TEXT] [--answer-delay MS] [--verbose]
//
// Prints one line naming where it listens ("PTY /dev/pts/N" or
// "TCP 127.0.0.1:PORT"), then reads control lines from standard input (see
// TPosnetEmulator::Control: error, silence, delay, split, garbage, short,
// oversize, extraframe, badcrc, lose, drop, hang, mute, clear, status, rates,
// header, ...) and answers each with one line. "quit", SIGINT or SIGTERM ends it; at the end of standard
// input it keeps serving until a signal comes.
#include "posnetemulator.h"

#include "emulatormain.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    vkp::TPosnetEmulator emu;
    const vkp::TEmulatorProgram program{
        "posnet-emulator",
        "usage: posnet-emulator [--pty | --tcp PORT] [--host ADDR] [--journal FILE]\n"
        "                       [--rates r1,...,r7] [--header TEXT] [--answer-delay MS] [--verbose]\n",};
    return vkp::RunEmulator(emu, app.arguments(), program);
}
