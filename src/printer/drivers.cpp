/*
 * Maps a protocol name from the configuration to the device driver it selects. A fixed table pairs
 * one or two lower-case names with the driver's connection flags, text limits and a maker
 * function, and FindDriver walks it in table order, returning the first row with a matching name.
 * DeviceTextLimits trims and lower-cases the name before the lookup, so callers may pass any case;
 * an unknown name yields all-zero limits. Every maker function has the same signature and ignores
 * the arguments its driver does not use.
 */
#include "printer/drivers.h"

#include "printer/elzab/kelprinterelzab.h"
#include "printer/farex/kelprinterfarex.h"
#include "printer/novitus/kelprinternovitus.h"
#include "printer/kasaposnet/kelprinterkasaposnet.h"
#include "printer/posnet/kelprinterposnet.h"
#include "printer/simulate/kelprintersimulate.h"
#include "printer/thermal/kelprinterthermal.h"
#include "printer/transport/serialport.h"

namespace vkp {

namespace {

std::unique_ptr<TKelPrinterDriver> makeSimulate(ISerialPort *, const QString &)
{
    return std::make_unique<TKelPrinterSimulate>();
}

std::unique_ptr<TKelPrinterDriver> makePosnet(ISerialPort *lSerial, const QString &)
{
    return std::make_unique<TKelPrinterPosnet>(lSerial);
}

std::unique_ptr<TKelPrinterDriver> makeThermal(ISerialPort *lSerial, const QString &lProtocol)
{
    auto d = std::make_unique<TKelPrinterThermal>(lSerial);
    // Only the thermal driver receives the protocol text itself, since both "thermal" and "innova"
    // select this one driver.
    d->setTrybZgodnosci(lProtocol);
    return d;
}

std::unique_ptr<TKelPrinterDriver> makeNovitus(ISerialPort *lSerial, const QString &)
{
    return std::make_unique<TKelPrinterNovitus>(lSerial);
}

// The maker-library drivers load the library configured for their maker.
std::unique_ptr<TKelPrinterDriver> makeElzab(ISerialPort *, const QString &)
{
    return std::make_unique<TKelPrinterElzab>();
}

std::unique_ptr<TKelPrinterDriver> makeFarex(ISerialPort *, const QString &)
{
    return std::make_unique<TKelPrinterFarex>();
}

std::unique_ptr<TKelPrinterDriver> makeKasaPosnet(ISerialPort *lSerial, const QString &)
{
    return std::make_unique<TKelPrinterKasaPosnet>(lSerial);
}

// Each row's limits are {itemName, invoiceNumber, nip}: posnet takes 40-character item names,
// 15-character invoice numbers and 20-character NIPs, while {} leaves all three at 0.
const DriverEntry kDrivers[] = {
    {{"symulacja", "simulate"}, false, false, false, &makeSimulate, {}},
    {{"posnet", nullptr}, true, true, true, &makePosnet, {40, 15, 20}},
    {{"kasa fiskalna: posnet", nullptr}, true, true, false, &makeKasaPosnet, {}},
    {{"elzab", nullptr}, false, false, false, &makeElzab, {}},
    {{"farex", nullptr}, false, false, false, &makeFarex, {}},
    {{"thermal", "innova"}, false, true, true, &makeThermal, {40, 0, 0}},
    {{"novitus", nullptr}, false, true, true, &makeNovitus, {40, 0, 0}},
};

} // namespace

const DriverEntry *FindDriver(const QString &lProtocol)
{
    for (const DriverEntry &e : kDrivers) {
        // A null second name is skipped, so a row with a single name still matches.
        for (const char *n : e.names) {
            if (n && lProtocol == QLatin1String(n))
                return &e;
        }
    }
    return nullptr;
}

TTextLimits DeviceTextLimits(const QString &lProtocol)
{
    const DriverEntry *e = FindDriver(lProtocol.trimmed().toLower());
    return e ? e->limits : TTextLimits{};
}

QStringList AvailablePortNames()
{
    return getComList();
}

} // namespace vkp
