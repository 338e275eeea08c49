#include "service/configuration.h"

#include <limits>
#include <variant>

namespace vkp {

namespace {

using IntField = int TConfig::*;
using BoolField = bool TConfig::*;
using TextField = QString TConfig::*;

struct Binding {
    TConfigValue value;
    std::variant<IntField, BoolField, TextField> field;
    int min = std::numeric_limits<int>::min();
    int max = std::numeric_limits<int>::max();
};

constexpr int kIntMax = std::numeric_limits<int>::max();

const QList<Binding> &bindings()
{
    using T = TConfigType;
    static const QList<Binding> table = {
        {{"ServerPort", T::Integer, false, false}, &TConfig::lGlobalServerPort, 0, 65535},
        {{"PrinterCycle", T::Integer, false, false}, &TConfig::lGlobalCycle},
        {{"PrinterDelay", T::Integer, false, false}, &TConfig::lGlobalDelay, 0, kIntMax},
        {{"AutoStartServer", T::Flag, false, false}, &TConfig::lGlobalAutoStartServer},
        {{"PrinterProtocol", T::Text, false, false}, &TConfig::lGlobalPrinterProtocol},
        {{"PrinterPort", T::Text, false, false}, &TConfig::lGlobalPrinterPort},
        {{"PrinterIP", T::Text, false, false}, &TConfig::lGlobalPrinterIP},
        {{"PrinterIPPort", T::Integer, false, false}, &TConfig::lGlobalPrinterIPPort, 0, 65535},
        {{"PrinterInterface", T::Integer, false, false}, &TConfig::lGlobalPrinterInterface},
        {{"ServerPass", T::Text, true, false}, &TConfig::lGlobalServerPass},
        {{"LookFolder", T::Flag, false, false}, &TConfig::lGlobalLookFolder},
        {{"Folder", T::Text, false, false}, &TConfig::lGlobalFolder},
        {{"FTP", T::Flag, false, false}, &TConfig::lGlobalFTP},
        {{"FTPHost", T::Text, false, false}, &TConfig::lGlobalFTPHost},
        {{"FTPPort", T::Integer, false, false}, &TConfig::lGlobalFTPPort, 0, 65535},
        {{"FTPUser", T::Text, false, false}, &TConfig::lGlobalFTPUser},
        {{"FTPPass", T::Text, true, false}, &TConfig::lGlobalFTPPass},
        {{"FTPFolder", T::Text, false, false}, &TConfig::lGlobalFTPFolder},
        {{"FTPPassive", T::Flag, false, false}, &TConfig::lGlobalFTPPassive},
        {{"FTPAutoDisconnect", T::Flag, false, false}, &TConfig::lGlobalFTPAutoRozlaczanie},
        {{"AutoBreakError", T::Flag, false, false}, &TConfig::lGlobalAutoBreak},
        {{"HTTP", T::Flag, false, false}, &TConfig::lGlobalHTTP},
        {{"HTTPURL", T::Text, false, false}, &TConfig::lGlobalHTTPURL},
        {{"AutoDisconnect", T::Flag, false, false}, &TConfig::lGlobalAutoDisconnect},
        {{"GUI", T::Flag, false, true}, &TConfig::lGlobalGUI},
        {{"CommandPause", T::Integer, false, false}, &TConfig::lGlobalCommandPause, 0, 60000},
        {{"MaxLineLength", T::Integer, false, false}, &TConfig::lGlobalMaxLineLength, 256, kIntMax},
        {{"MaxUploadSize", T::Integer, false, false}, &TConfig::lGlobalMaxUploadSize, 0, kIntMax},
        {{"ReadTimeout", T::Integer, false, false}, &TConfig::lGlobalReadTimeout, 1, 86400},
        {{"IdleTimeout", T::Integer, false, false}, &TConfig::lGlobalIdleTimeout, 0, kIntMax},
    };
    return table;
}

bool readInteger(const QVariant &v, int &out)
{
    bool ok = false;
    qlonglong n = 0;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        n = v.toLongLong(&ok);
        break;
    case QMetaType::QString:
    case QMetaType::QByteArray:
        n = v.toString().trimmed().toLongLong(&ok, 10);
        break;
    default:
        return false;
    }
    if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(n);
    return true;
}

bool readFlag(const QVariant &v, bool &out)
{
    if (v.typeId() == QMetaType::Bool) {
        out = v.toBool();
        return true;
    }
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true")) {
            out = true;
            return true;
        }
        if (s == QLatin1String("false")) {
            out = false;
            return true;
        }
    }
    int n = 0;
    if (!readInteger(v, n))
        return false;
    out = n != 0;
    return true;
}

bool readText(const QVariant &v, QString &out)
{
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        out = v.toString();
        return true;
    case QMetaType::QStringList:
        // An INI file splits an unquoted text at its commas; join it back.
        out = v.toStringList().join(QLatin1Char(','));
        return true;
    default:
        return false;
    }
}

bool writeValue(IConfigStore &lStore, const TConfig &lConfig, const Binding &b)
{
    if (b.value.readOnly)
        return false;
    if (auto f = std::get_if<IntField>(&b.field))
        lStore.setValue(QLatin1String(b.value.name), lConfig.**f);
    else if (auto f = std::get_if<BoolField>(&b.field))
        lStore.setValue(QLatin1String(b.value.name), lConfig.**f ? 1 : 0);
    else if (auto f = std::get_if<TextField>(&b.field))
        lStore.setValue(QLatin1String(b.value.name), lConfig.**f);
    return true;
}

} // namespace

const QList<TConfigValue> &ConfigValues()
{
    static const QList<TConfigValue> values = [] {
        QList<TConfigValue> out;
        for (const Binding &b : bindings())
            out << b.value;
        return out;
    }();
    return values;
}

const TConfigValue *FindConfigValue(const QString &lName)
{
    for (const TConfigValue &v : ConfigValues())
        if (lName.compare(QLatin1String(v.name), Qt::CaseInsensitive) == 0)
            return &v;
    return nullptr;
}

TConfig LoadConfig(const IConfigStore &lStore, const std::function<void(const QString &)> &lReport)
{
    TConfig cfg;
    auto report = [&](const char *name, const QString &what) {
        if (lReport)
            lReport(QStringLiteral("Konfiguracja: wartość \"%1\" %2").arg(QLatin1String(name), what));
    };
    for (const Binding &b : bindings()) {
        const QVariant v = lStore.value(QLatin1String(b.value.name));
        if (!v.isValid())
            continue;
        bool ok = false;
        if (auto f = std::get_if<IntField>(&b.field)) {
            int n = 0;
            ok = readInteger(v, n) && n >= b.min && n <= b.max;
            if (ok)
                cfg.**f = n;
        } else if (auto f = std::get_if<BoolField>(&b.field)) {
            ok = readFlag(v, cfg.**f);
        } else if (auto f = std::get_if<TextField>(&b.field)) {
            ok = readText(v, cfg.**f);
        }
        if (!ok)
            report(b.value.name, QStringLiteral("jest nieczytelna, przyjęto domyślną."));
    }
    if (cfg.lGlobalCycle < 1) {
        report("PrinterCycle", QStringLiteral("jest mniejsza od 1, przyjęto 1."));
        cfg.lGlobalCycle = 1;
    }
    return cfg;
}

bool SaveConfig(IConfigStore &lStore, const TConfig &lConfig)
{
    for (const Binding &b : bindings())
        writeValue(lStore, lConfig, b);
    return lStore.sync();
}

bool SavePrinterSettings(IConfigStore &lStore, const TConfig &lConfig)
{
    static const char *const names[] = {"PrinterProtocol", "PrinterPort", "PrinterIP", "PrinterIPPort",
                                        "PrinterInterface"};
    for (const char *name : names)
        for (const Binding &b : bindings())
            if (qstrcmp(b.value.name, name) == 0)
                writeValue(lStore, lConfig, b);
    return lStore.sync();
}

QString ConfigValueForLog(const QString &lName, const QString &lValue)
{
    const TConfigValue *v = FindConfigValue(lName);
    if (v && v->secret)
        return QStringLiteral("***");
    return lValue;
}

} // namespace vkp
