// Times a 10-item receipt printed through the emulated Thermal-protocol printer
// on a pseudo-terminal, for the Thermal and the Novitus driver, and sets it
// beside the waits the protocol prescribes for the same exchanges: before every
// write the line is drained for Delay/50 passes of 5 ms; Novitus also pauses
// 3 x 20 ms before each status byte, 20 ms after each item line and 20 ms after
// the end of the receipt. What is left is the driver's own cost plus the
// emulator's answering time and the pseudo-terminal's. A second table times the
// driver's own work per command without any device: body, frame, check byte,
// log form, Mazovia name and answer parsing.
//
//   bench_thermal [receipts] [delay-ms]     (defaults 5 and 200)
#include "printer/novitus/kelprinternovitus.h"
#include "printer/thermal/kelprinterthermal.h"
#include "thermalemulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vkp;

namespace {

struct Result {
    double bestMs = 0, medianMs = 0, meanMs = 0;
    int exchanges = 0, enqs = 0, items = 0, ends = 0;
};

Result run(TKelThermalFamily &drv, int receipts)
{
    Result res;
    int exchanges = 0, enqs = 0;
    drv.LogEvent = [&](const void *, const QString &s) {
        if (s.startsWith(QLatin1String("<-"))) {
            ++exchanges;
            if (s.startsWith(QLatin1String("<- ENQ")) || s.startsWith(QLatin1String("<- DLE")))
                ++enqs;
        }
    };
    std::vector<double> times;
    QElapsedTimer all;
    all.start();
    for (int r = 0; r < receipts; ++r) {
        QElapsedTimer one;
        one.start();
        drv.TransactionStart(QString());
        double total = 0;
        for (int i = 0; i < 10; ++i) {
            const double price = 1.25 + i;
            drv.TransactionLine(QStringLiteral("Towar łódzki numer %1").arg(i + 1), 2, price, 2 * price,
                                i % 2 ? QStringLiteral("A") : QStringLiteral("8"), -1, QString(), QString(), 0,
                                QString(), 0, {});
            total += 2 * price;
        }
        drv.TransactionEnd(total, 200, 0, 0, QString(), true, QStringLiteral("001"), QString(), 0, {});
        times.push_back(static_cast<double>(one.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    res.meanMs = static_cast<double>(all.elapsed()) / receipts;
    res.bestMs = times.front();
    res.medianMs = times[times.size() / 2];
    res.exchanges = exchanges / receipts;
    res.enqs = enqs / receipts;
    res.items = 10;
    res.ends = 1;
    drv.LogEvent = nullptr;
    return res;
}

void report(const char *name, const Result &r, int delay, bool novitus)
{
    const double drain = ((delay + 49) / 50) * 5.0;
    double waits = r.exchanges * drain;
    if (novitus)
        waits += r.enqs * 60.0 + r.items * 20.0 + r.ends * 20.0;
    const int commands = r.exchanges - r.enqs;
    std::printf("%-8s %2d exchanges (%2d commands); mandated waits %6.1f ms; receipt best %6.1f / median %6.1f / "
                "mean %6.1f ms; beyond the waits (median) %5.1f ms = %.2f ms/exchange\n",
                name, r.exchanges, commands, waits, r.bestMs, r.medianMs, r.meanMs, r.medianMs - waits,
                (r.medianMs - waits) / r.exchanges);
}

// The driver's own work per command, no device: what an item line costs to build,
// frame, log and parse an answer for.
void ownCost()
{
    constexpr int n = 20000;
    QElapsedTimer t;
    t.start();
    qsizetype sink = 0;
    for (int i = 0; i < n; ++i) {
        const QByteArray name = thermal::ToMazovia(QStringLiteral("Towar łódzki numer %1").arg(i % 100));
        const QByteArray body = QByteArray::number(i % 256) + "$l" + name + '\r'
                                + thermal::TrimQuantity(thermal::NudgedNumber(2, 4)).toLatin1() + "\rA/"
                                + thermal::NudgedNumber(1.25 + i % 10, 2).toLatin1() + '/'
                                + thermal::NudgedNumber(2.5 + 2 * (i % 10), 2).toLatin1() + '/';
        const QByteArray frame = thermal::Frame(body, true);
        sink += thermal::Readable(frame).size();
        sink += thermal::ParseAnswer("\x1bP1#N0\x1b\\").value_or(QByteArray()).size();
    }
    const double us = static_cast<double>(t.nsecsElapsed()) / 1e3 / n;
    std::printf("driver's own work per item command (body, Mazovia name, numbers, frame, log form, answer): %.2f us "
                "(%lld)\n",
                us, static_cast<long long>(sink % 10));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int receipts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int delay = argc > 2 ? std::max(0, std::atoi(argv[2])) : 200;
    std::printf("10-item receipt ($h, 10 x $l, $e, each followed by ENQ), %d receipts, Delay %d ms, pseudo-terminal\n",
                receipts, delay);
    for (const bool novitus : {false, true}) {
        TThermalEmulator emu;
        emu.SetDialect(novitus ? TThermalEmulator::Dialect::Novitus : TThermalEmulator::Dialect::Thermal);
        const QString path = emu.StartPty();
        std::unique_ptr<TKelThermalFamily> drv;
        if (novitus)
            drv = std::make_unique<TKelPrinterNovitus>();
        else
            drv = std::make_unique<TKelPrinterThermal>();
        drv->setDelay(delay);
        if (!drv->Connect(path, true)) {
            std::fprintf(stderr, "connect failed: %s\n", qPrintable(drv->LastErrorStr()));
            return 1;
        }
        report(novitus ? "novitus" : "thermal", run(*drv, receipts), delay, novitus);
    }
    ownCost();
    return 0;
}
