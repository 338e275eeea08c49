#pragma once
// The table of device drivers the facade can create, keyed by lower-cased protocol name.
#include "printer/kelprinterdriver.h"

#include <memory>

namespace vkp {

struct DriverEntry {
    const char *names[2];  // protocol names that select this driver (lower case)
    bool lan;              // has a LAN connection (ConnectLAN)
    bool paced;            // takes the facade's Delay
    bool serialSettings;   // takes the six settings of "vkpprinter.ini"
    // Creates the driver; the serial port is shared and not owned (may be null).
    std::unique_ptr<TKelPrinterDriver> (*create)(ISerialPort *lSerial, const QString &lProtocol);
};

// The entry whose names contain lProtocol (already lower-cased), or null.
const DriverEntry *FindDriver(const QString &lProtocol);

// Serial port names the platform reports, in the form the configuration uses.
QStringList AvailablePortNames();

} // namespace vkp
