#pragma once
// Printers in the configuration. The unsectioned device settings are the
// printer "main"; every other printer is a section of its own ("Printer-<ID>",
// an INI section or a registry subkey) holding the same setting names, and the
// value "Printers" lists the sections' ids in the order they were added.
//
// A printer's configuration is the server's with its section laid over it:
// - the device and the intakes (protocol, interface, port, address, job folder,
//   FTP folder, HTTP exchange) are the section's own: a value missing from the
//   section takes its default, never main's, so two printers never share a
//   port or a folder by accident;
// - the device switches (pace, idle release, document time-out, ...) take
//   main's value when the section does not set them;
// - every other setting is the server's and cannot be set in a section.
#include "foundation/utils/configstore.h"
#include "service/configuration.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace vkp {

inline const QString kMainPrinterId = QStringLiteral("main");
inline const QString kPrintersValue = QStringLiteral("Printers");

// Letters, digits, '-' and '_', 1 to 32 characters.
bool ValidPrinterId(const QString &lId);
bool IsMainPrinter(const QString &lId);
// "Printer-<ID>/<Name>": the stored name of a section's value.
QString PrinterValueName(const QString &lId, const QString &lName);
// Whether lName may be set in a printer's section, and whether it is the
// section's own (not taken from main when missing).
bool IsPrinterSetting(const QString &lName);
bool IsPrinterOwnSetting(const QString &lName);
// The names that may be set in a section, in the order of the settings table.
QStringList PrinterSettingNames();

// "main" first, then the stored sections' ids (invalid or repeated ids skipped).
QStringList StoredPrinterIds(const IConfigStore &lStore);
// The stored id equal to lId without regard to letter case; empty when none.
QString FindPrinterId(const IConfigStore &lStore, const QString &lId);

// One printer's view of the store: reads and writes go to its section for the
// printer settings and to the store itself for the rest. The view of "main" is
// the store as it is.
class TPrinterConfigStore final : public IConfigStore {
public:
    TPrinterConfigStore(IConfigStore &lBase, const QString &lId);

    bool ValueExists(const QString &Name) const override;
    int ReadInteger(const QString &Name, int Def) const override;
    QString ReadString(const QString &Name, const QString &Def) const override;
    void WriteInteger(const QString &Name, int Value) override;
    void WriteString(const QString &Name, const QString &Value) override;
    void DeleteValue(const QString &Name) override;

private:
    // The name to read: the section's, main's, or none (an own setting the section lacks).
    QString readName(const QString &Name) const;
    QString writeName(const QString &Name) const;

    IConfigStore &fBase;
    QString fId;
    bool fMain;
};

// The configuration printer lId runs with.
TConfig LoadPrinterConfig(const IConfigStore &lStore, const QString &lId,
                          const std::function<void(const QString &)> &lReport = {});

// --- the command line (vkpprinter --add-printer, --remove-printer, --list-printers) ---

// Checks the id and every "Name=Value" (a printer setting, a usable value);
// when all are good, stores the section and adds the id to "Printers".
// Otherwise stores nothing and fills lErrors.
bool AddPrinter(IConfigStore &lStore, const QString &lId, const QStringList &lPairs, QStringList &lErrors);
// Removes a section and its id. lWaiting counts the printer's documents that
// wait in the queue (refused when above 0); "main" is refused.
bool RemovePrinter(IConfigStore &lStore, const QString &lId, int lWaiting, QString &lError);
// One line a printer: id, protocol, interface, port or address.
QStringList ListPrinters(const IConfigStore &lStore);
// Checks "--set-printer ID Name=Value" and adds it to the run's values as the
// section's stored name; false with lError.
bool AddPrinterRunValue(const IConfigStore &lStore, const QString &lId, const QString &lPair,
                        QMap<QString, QString> &lRunValues, QString &lError);

} // namespace vkp
