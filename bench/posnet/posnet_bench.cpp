// Times a 10-item receipt printed through the emulated Posnet printer, on a
// pseudo-terminal and over TCP, and sets it beside the waits the protocol
// itself prescribes for the same commands (serial: 4 purge reads of 5 ms and
// 20 ms after the write; TCP: 10 ms wait and 20 ms read of the stale-answer
// purge, 15 ms after the write, 5 ms after the answer). What is left is the
// driver's own cost plus the emulator's answering time.
//
//   bench_posnet [receipts-per-link]     (default 5)
#include "posnetemulator.h"
#include "printer/posnet/kelprinterposnet.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int receipts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("10-item receipt (trinit, 10 x trline, trpayment x2, trend), %d receipts per link\n", receipts);

    {
        TPosnetEmulator emu;
        const QString path = emu.StartPty();
        TKelPrinterPosnet drv;
        if (!drv.Connect(path, true)) {
            std::fprintf(stderr, "serial connect failed: %s\n", qPrintable(drv.LastErrorStr()));
            return 1;
        }
        report("pty", run(drv, receipts), 4 * 5 + 20);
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
    }
    return 0;
}
