// Times the programming of goods records (PLU) through the emulated cash register,
// over TCP and over a pseudo-terminal, and sets it beside the wire time of the
// same bytes at the serial line's baud rate and beside the waits the driver's
// pacing prescribes (serial: 4 purge reads with 10 ms after each, 50 ms after the
// write; TCP: a 10 ms look for a stale answer, 20 ms after the write).
//
//   bench_kasaposnet [records] [baud]     (default 1000 records, 19200 baud: the
//                                          shared port's configuration)
#include "kasaposnetemulator.h"
#include "foundation/utils/codepage.h"
#include "printer/kasaposnet/kelprinterkasaposnet.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace vkp;
using namespace vkp::kasaposnet;

namespace {

QStringList record(int i)
{
    return {QString(), QStringLiteral("Towar numer %1 żółty").arg(i), QStringLiteral("59%1").arg(i, 11, 10, QLatin1Char('0')),
            i % 2 ? QStringLiteral("23") : QStringLiteral("8"), QStringLiteral("%1.%2").arg(i % 500 + 1).arg(i % 100, 2, 10, QLatin1Char('0')),
            QString(), QString(), QStringLiteral("1")};
}

// The bytes of one exchange as they travel (request and a plain good answer).
qint64 wireBytes(int i, quint32 counter)
{
    const QStringList r = record(i);
    TKasaFields f;
    f.V(i).S(toCp1250(r.at(1))).S(toCp1250(r.at(2))).N(static_cast<qint64>(r.at(4).toDouble() * 100 + 1e-6)).N(0);
    for (int b : {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1})
        f.B(b);
    return EncodeRequest(counter, 2100, f).size() + EncodeAnswer(2100, counter, 1, {}).size();
}

struct Result {
    double seconds = 0;
    qint64 bytes = 0;
    int failures = 0;
};

Result run(TKelPrinterKasaPosnet &drv, int records)
{
    Result res;
    drv.SetContext(QStringLiteral("PLU"));
    QElapsedTimer t;
    t.start();
    for (int i = 1; i <= records; ++i) {
        res.bytes += wireBytes(i, TKelPrinterKasaPosnet::PeekFrameCounter());
        QStringList r = record(i);
        try {
            drv.SetPLU(QString::number(i), r);
        } catch (const Exception &e) {
            if (++res.failures == 1)
                std::fprintf(stderr, "record %d: %s\n", i, qPrintable(e.message()));
        }
    }
    res.seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    return res;
}

void report(const char *link, const Result &r, int records, int baud, double pacingMs)
{
    const double wire = static_cast<double>(r.bytes) * 10.0 / baud; // 8N1: 10 bits a byte
    std::printf("%-4s %d records in %7.2f s = %6.2f ms/record (%d failed); %lld bytes on the wire = %6.2f s at %d baud; "
                "pacing %5.1f ms/record; beyond the pacing %5.2f ms/record\n",
                link, records, r.seconds, r.seconds * 1000 / records, r.failures, static_cast<long long>(r.bytes), wire,
                baud, pacingMs, r.seconds * 1000 / records - pacingMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 9999) : 1000;
    const int baud = argc > 2 ? std::max(300, std::atoi(argv[2])) : 19200;
    std::printf("programming %d goods records (command 2100) through the emulated register\n", records);
    {
        TKasaPosnetEmulator emu;
        const int port = emu.StartTcp(0);
        TKelPrinterKasaPosnet drv;
        if (!drv.ConnectLAN(QStringLiteral("127.0.0.1"), port, true)) {
            std::fprintf(stderr, "TCP connect failed: %s\n", qPrintable(drv.LastErrorStr()));
            return 1;
        }
        report("tcp", run(drv, records), records, baud, 10 + 20);
    }
    {
        TKasaPosnetEmulator emu;
        const QString path = emu.StartPty();
        TKelPrinterKasaPosnet drv;
        if (!drv.Connect(path, true)) {
            std::fprintf(stderr, "serial connect failed: %s\n", qPrintable(drv.LastErrorStr()));
            return 1;
        }
        report("pty", run(drv, records), records, baud, 4 * 10 + 50);
    }
    return 0;
}
