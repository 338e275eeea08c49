#pragma once
// Driver for fiscal printers speaking the Thermal protocol, and for Innova
// printers in its compatibility mode ("innova": a receipt ended without a cash
// register code sends "000"). Serial line only. The protocol itself lives in
// TKelThermalFamily; this class adds the header, the protocol switch and its
// list of capabilities.
#include "printer/thermal/kelthermalfamily.h"

namespace vkp {

class TKelPrinterThermal : public TKelThermalFamily {
public:
    explicit TKelPrinterThermal(ISerialPort *lOwnerSerial = nullptr) : TKelThermalFamily(lOwnerSerial) {}

    // "thermal" (the default) or "innova".
    QString TrybZgodnosci() const { return fTrybZgodnosci; }
    void setTrybZgodnosci(const QString &lMode) { fTrybZgodnosci = lMode.toLower(); }

    QString ProtocolName() const override;
    bool CheckOptions(const QString &lOpt) override;
    bool GetHeader(QString &S) override;
    bool SetHeader(const QString &S) override;
    bool ChangeProtocolTo(const QString &lProtocol) override;

protected:
    QString defaultCashRegisterCode() const override;

private:
    QString fTrybZgodnosci = QStringLiteral("thermal");
};

} // namespace vkp
