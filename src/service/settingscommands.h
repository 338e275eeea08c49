#pragma once
// The settings as a headless user sees and sets them (vkpprinter
// --list-settings, --get, --store): every value of the configuration table,
// read as the server reads it, and stored only when every given value is good.
#include "service/configuration.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace vkp {

struct TSettingLine {
    QString Name;
    QString Type;    // "integer 0..65535", "flag", "text, secret"
    QString Default; // secrets masked
    QString Value;   // the value in force, secrets masked
    QString Source;  // "default", "stored" or "--set"; ", unusable" added when the server cannot use it as it is
};

// Every value of the table, in table order, as a server started with lRunValues
// ("--set") over lStored would hold it.
QList<TSettingLine> ListSettings(const IConfigStore &lStored, const QMap<QString, QString> &lRunValues = {});
// One line per setting, in aligned columns under a heading; an empty text shows as "".
QString FormatSettings(const QList<TSettingLine> &lLines);

// Checks every "Name=Value" of lPairs as the server would read it; when all are
// good, writes them to lStore and fills lChanges with one line per value
// ("Name: old -> new" or "Name: unchanged", secrets masked). Otherwise writes
// nothing and fills lErrors with one line per refused pair, naming the setting.
bool StoreSettings(IConfigStore &lStore, const QStringList &lPairs, QStringList &lChanges, QStringList &lErrors);

} // namespace vkp
