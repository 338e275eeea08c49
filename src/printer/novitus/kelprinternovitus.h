#pragma once
// Driver for Novitus fiscal printers: the Thermal protocol of TKelThermalFamily
// with Novitus's departures. Status queries and item lines are paced (20 ms
// pauses), names arriving as UTF-8 bytes are repaired before the Mazovia
// conversion, numbers are rounded on 15 significant digits without the nudge,
// a receipt's end never sends a cash register code and takes the multi-payment
// body whenever lines are to follow, and the start-up neither retries without
// RS-485 nor stops at an error before the version query. No header programming,
// no protocol switch, no cash back or programming in its capability list.
#include "printer/thermal/kelthermalfamily.h"

namespace vkp {

class TKelPrinterNovitus : public TKelThermalFamily {
public:
    explicit TKelPrinterNovitus(ISerialPort *lOwnerSerial = nullptr) : TKelThermalFamily(lOwnerSerial) {}

    QString ProtocolName() const override { return QStringLiteral("Novitus"); }
    bool CheckOptions(const QString &lOpt) override;
    bool TransactionEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO,
                        const QString &lWplataOS, bool lZakonczTransakcje, const QString &sKodKasy,
                        const QString &lRabatNazwa, int lRabatProc, Currency lRabatKwota) override;
    QByteArray NameBytes(const QString &lName) const override;
    QString Number(double lValue, int lDecimals) const override;
    // The name as Novitus sends it before the Mazovia conversion: a text whose
    // Windows-1250 bytes are UTF-8 ("Ĺ‚" for "ł") is read as UTF-8.
    static QString RepairUtf8(const QString &lName);

protected:
    void beforeStatus() override;
    void afterItemLine() override { pause(20); }
    void afterDocumentQuery() override { pause(20); }
    bool logsLastReadOnly() const override { return true; }
    void applyDefaultLine() override;
    bool retriesWithoutRS485() const override { return false; }
    bool checksStartupErrors() const override { return false; }
};

} // namespace vkp
