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

#include "emulatormain.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    vkp::TThermalEmulator emu;
    const vkp::TEmulatorProgram program{
        "thermal-emulator",
        "usage: thermal-emulator [--pty | --tcp PORT] [--host ADDR] [--dialect thermal|innova|novitus]\n"
        "                        [--journal FILE] [--rates r1,...,r7] [--header TEXT]\n"
        "                        [--answer-delay MS] [--verbose]\n",
        {{QStringLiteral("--dialect"), QStringLiteral("dialect")}}};
    return vkp::RunEmulator(emu, app.arguments(), program);
}
