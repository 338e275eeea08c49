#pragma once
// The table of device drivers the facade can create, keyed by lower-cased protocol name.
#include "printer/kelprinterdriver.h"

#include <memory>

namespace vkp {

// How many characters of a text field the device takes (0: not known, the
// driver cuts or the device refuses by itself).
struct TTextLimits {
    int itemName = 0;
    int invoiceNumber = 0;
    int nip = 0;
};

struct DriverEntry {
    const char *names[2];  // protocol names that select this driver (lower case)
    bool lan;              // has a LAN connection (ConnectLAN)
    bool paced;            // takes the facade's Delay
    bool serialSettings;   // takes the six settings of "vkpprinter.ini"
    // Creates the driver; the serial port is shared and not owned (may be null).
    std::unique_ptr<TKelPrinterDriver> (*create)(ISerialPort *lSerial, const QString &lProtocol);
    TTextLimits limits;
};

// The entry whose names contain lProtocol (already lower-cased), or null.
const DriverEntry *FindDriver(const QString &lProtocol);
// The text limits of the device a protocol name selects (any case).
TTextLimits DeviceTextLimits(const QString &lProtocol);

// Serial port names the platform reports, in the form the configuration uses.
QStringList AvailablePortNames();

} // namespace vkp
