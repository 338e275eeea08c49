// Times a 10-item receipt printed through the emulated Posnet printer, on a
// pseudo-terminal and over TCP, and sets it beside the waits the protocol
// itself prescribes for the same commands (serial: 4 purge reads of 5 ms and
// 20 ms after the write; TCP: 10 ms wait and 20 ms read of the stale-answer
// purge, 15 ms after the write, 5 ms after the answer). What is left is the
// driver's own cost plus the emulator's answering time.
//
// With "faults" it also times, on each link and with the driver's own answer
// waits, how long a lost answer costs: a receipt's end whose answer is lost (the
// receipt printed), whose command is lost (not printed, cancelled) and after
// which the device stays silent (outcome unknown), and a status query to a
// silent device: the time until the driver's call returns with the outcome.
//
//   bench_posnet [receipts-per-link] [faults]     (default 5)
#include "posnetemulator.h"
#include "printer/posnet/kelprinterposnet.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace vkp;

namespace {

struct Result {
    double msPerReceipt = 0; // mean
    double bestMs = 0;
    double medianMs = 0;
    int commandsPerReceipt = 0;
};

Result run(TKelPrinterPosnet &drv, int receipts)
{
    int commands = 0;
    drv.LogEvent = [&](const void *, const QString &s) {
        if (s.startsWith(QLatin1String("<-")))
            ++commands;
    };
    QElapsedTimer t;
    t.start();
    std::vector<double> times;
    for (int r = 0; r < receipts; ++r) {
        QElapsedTimer one;
        one.start();
        drv.TransactionStart(QString());
        double total = 0;
        for (int i = 0; i < 10; ++i) {
            const double price = 1.25 + i;
            drv.TransactionLine(QStringLiteral("Towar numer %1").arg(i + 1), 2, price, 2 * price,
                                i % 2 ? QStringLiteral("A") : QStringLiteral("8"), i + 1, QString(), QString(), 0,
                                QString(), 0, {});
            total += 2 * price;
        }
        drv.TransactionEnd(total, 200, 0, 0, QString(), true, QString(), QString(), 0, {});
        times.push_back(static_cast<double>(one.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    Result res;
    res.msPerReceipt = static_cast<double>(t.elapsed()) / receipts;
    res.commandsPerReceipt = commands / receipts;
    res.bestMs = times.front();
    res.medianMs = times[times.size() / 2];
    drv.LogEvent = nullptr;
    return res;
}

void report(const char *link, const Result &r, int waitPerCommand)
{
    const double waits = static_cast<double>(r.commandsPerReceipt) * waitPerCommand;
    std::printf("%-4s %2d commands; mandated waits %6.1f ms; receipt best %6.1f / median %6.1f / mean %6.1f ms; "
                "beyond the waits (median) %5.1f ms = %.2f ms/command\n",
                link, r.commandsPerReceipt, waits, r.bestMs, r.medianMs, r.msPerReceipt, r.medianMs - waits,
                (r.medianMs - waits) / r.commandsPerReceipt);
}

// Times TransactionEnd of a one-line receipt under an emulator fault.
void timeLostEnd(TKelPrinterPosnet &drv, TPosnetEmulator &emu, const char *link, const char *what,
                 const char *fault)
{
    emu.Control(QStringLiteral("clear"));
    drv.TransactionStart(QString());
    drv.TransactionLine(QStringLiteral("Chleb"), 1, 4.5, 4.5, QStringLiteral("A"), 1, QString(), QString(), 0,
                        QString(), 0, {});
    emu.Control(QLatin1String(fault));
    QString outcome = QStringLiteral("printed (true)");
    QElapsedTimer t;
    t.start();
    try {
        drv.TransactionEnd(4.5, 0, 0, 0, QString(), true, QString(), QString(), 0, {});
    } catch (const Exception &e) {
        outcome = e.message();
    }
    std::printf("%-4s %-40s %-16s %7.1f s  %s\n", link, what, fault, t.elapsed() / 1000.0, qPrintable(outcome));
    emu.Control(QStringLiteral("clear"));
}

void timeFaults(TKelPrinterPosnet &drv, TPosnetEmulator &emu, const char *link)
{
    timeLostEnd(drv, emu, link, "end's answer lost", "silence trend");
    timeLostEnd(drv, emu, link, "end lost on its way", "lose trend");
    timeLostEnd(drv, emu, link, "end printed, then the device silent", "hang trend 120");
    emu.Control(QStringLiteral("mute 120"));
    QElapsedTimer t;
    t.start();
    int status = 0;
    try {
        drv.GetStatus(status);
    } catch (const Exception &) {
    }
    std::printf("%-4s %-40s %-16s %7.1f s\n", link, "status query to a silent device", "mute 120",
                t.elapsed() / 1000.0);
    emu.Control(QStringLiteral("clear"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int receipts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool faults = argc > 2 && std::strcmp(argv[2], "faults") == 0;
    std::printf("10-item receipt (trinit, 10 x trline, trpayment x2, scnt, trend), %d receipts per link\n", receipts);

    {
        TPosnetEmulator emu;
        const QString path = emu.StartPty();
        TKelPrinterPosnet drv;
        if (!drv.Connect(path, true)) {
            std::fprintf(stderr, "serial connect failed: %s\n", qPrintable(drv.LastErrorStr()));
            return 1;
        }
        report("pty", run(drv, receipts), 4 * 5 + 20);
        if (faults)
            timeFaults(drv, emu, "pty");
    }
    {
        TPosnetEmulator emu;
        const int port = emu.StartTcp(0);
        TKelPrinterPosnet drv;
        if (!drv.ConnectLAN(QStringLiteral("127.0.0.1"), port, true)) {
            std::fprintf(stderr, "TCP connect failed: %s\n", qPrintable(drv.LastErrorStr()));
            return 1;
        }
        report("tcp", run(drv, receipts), 10 + 20 + 15 + 5);
        if (faults)
            timeFaults(drv, emu, "tcp");
    }
    return 0;
}
