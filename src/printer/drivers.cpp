#include "printer/drivers.h"

#include "printer/simulate/kelprintersimulate.h"

#include <QSerialPortInfo>

namespace vkp {

namespace {

std::unique_ptr<TKelPrinterDriver> makeSimulate(ISerialPort *, const QString &)
{
    return std::make_unique<TKelPrinterSimulate>();
}

const DriverEntry kDrivers[] = {
    {{"symulacja", "simulate"}, false, false, false, &makeSimulate},
};

} // namespace

const DriverEntry *FindDriver(const QString &lProtocol)
{
    for (const DriverEntry &e : kDrivers) {
        for (const char *n : e.names) {
            if (n && lProtocol == QLatin1String(n))
                return &e;
        }
    }
    return nullptr;
}

QStringList AvailablePortNames()
{
    QStringList names;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        names << info.portName();
    return names;
}

} // namespace vkp
