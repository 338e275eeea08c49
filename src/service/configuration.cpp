/*
 * Maps each named setting onto a field of TConfig of integer, flag or text kind, with an optional
 * integer range, in one table that drives loading, saving, checking and display. LoadConfig starts
 * from TConfig's defaults, reads each stored value as text and parses it by the field's kind,
 * keeping the default and reporting only the name when the text cannot be used. SaveConfig and
 * SavePrinterSettings write fields back through writeValue, which skips read-only entries.
 * CheckConfigValue applies the same parsing and ranges to text before it is stored, and
 * ConfigRangeText and ConfigValueText render a binding's range and current value.
 */
#include "service/configuration.h"

#include <algorithm>
#include <limits>
#include <variant>

namespace vkp {

namespace {

using IntField = int TConfig::*;
using BoolField = bool TConfig::*;
using TextField = QString TConfig::*;

// One setting: its public description and a pointer to the TConfig member it fills. The variant's
// alternative decides how the text is parsed and which store write is used. min and max bound
// integers only; an int limit means that side is open.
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
    // Built once on first use. Its order is the order of ConfigValues, of loading and of saving.
    // An entry without min and max, such as PrinterCycle, takes any int.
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
        {{"ElzabLibrary", T::Text, false, false}, &TConfig::lGlobalElzabLibrary},
        {{"FarexLibrary", T::Text, false, false}, &TConfig::lGlobalFarexLibrary},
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
        {{"FTPTLS", T::Flag, false, false}, &TConfig::lGlobalFTPTLS},
        {{"FTPCAFile", T::Text, false, false}, &TConfig::lGlobalFTPCAFile},
        {{"FTPConnectTimeout", T::Integer, false, false}, &TConfig::lGlobalFTPConnectTimeout, 1, 3600},
        {{"FTPTimeout", T::Integer, false, false}, &TConfig::lGlobalFTPTimeout, 1, 86400},
        {{"FTPMaxFileSize", T::Integer, false, false}, &TConfig::lGlobalFTPMaxFileSize, 1024, kIntMax},
        {{"AutoBreakError", T::Flag, false, false}, &TConfig::lGlobalAutoBreak},
        {{"HTTP", T::Flag, false, false}, &TConfig::lGlobalHTTP},
        {{"HTTPURL", T::Text, false, false}, &TConfig::lGlobalHTTPURL},
        {{"AutoDisconnect", T::Flag, false, false}, &TConfig::lGlobalAutoDisconnect},
        {{"GUI", T::Flag, false, true}, &TConfig::lGlobalGUI},
        {{"CommandPause", T::Integer, false, false}, &TConfig::lGlobalCommandPause, 0, 60000},
        {{"DocumentTimeout", T::Integer, false, false}, &TConfig::lGlobalDocumentTimeout, 0, 86400},
        {{"MaxLineLength", T::Integer, false, false}, &TConfig::lGlobalMaxLineLength, 256, kIntMax},
        {{"MaxUploadSize", T::Integer, false, false}, &TConfig::lGlobalMaxUploadSize, 0, kIntMax},
        {{"ReadTimeout", T::Integer, false, false}, &TConfig::lGlobalReadTimeout, 1, 86400},
        {{"IdleTimeout", T::Integer, false, false}, &TConfig::lGlobalIdleTimeout, 0, kIntMax},
        {{"PasswordFailDelay", T::Integer, false, false}, &TConfig::lGlobalPasswordFailDelay, 0, 60000},
        {{"PasswordFailMaxDelay", T::Integer, false, false}, &TConfig::lGlobalPasswordFailMaxDelay, 0, 3600000},
        {{"ServerAddress", T::Text, false, false}, &TConfig::lGlobalServerAddress},
        {{"UploadFolder", T::Text, false, false}, &TConfig::lGlobalUploadFolder},
        {{"MaxUploadFolderSize", T::Integer, false, false}, &TConfig::lGlobalMaxUploadFolderSize, 0, 1048576},
        {{"HTTPConnectTimeout", T::Integer, false, false}, &TConfig::lGlobalHTTPConnectTimeout, 1, 3600},
        {{"HTTPTimeout", T::Integer, false, false}, &TConfig::lGlobalHTTPTimeout, 1, 86400},
        {{"HTTPCAFile", T::Text, false, false}, &TConfig::lGlobalHTTPCAFile},
        {{"HTTPMaxAnswerSize", T::Integer, false, false}, &TConfig::lGlobalHTTPMaxAnswerSize, 1024, kIntMax},
        {{"MaxConnections", T::Integer, false, false}, &TConfig::lGlobalMaxConnections, 1, 100000},
        {{"SecureKey", T::Text, true, false}, &TConfig::lGlobalSecureKey},
        {{"UpdateURL", T::Text, false, false}, &TConfig::lGlobalUpdateURL},
        {{"ApiPort", T::Integer, false, false}, &TConfig::lGlobalApiPort, 0, 65535},
        {{"ApiAddress", T::Text, false, false}, &TConfig::lGlobalApiAddress},
        {{"ApiCertFile", T::Text, false, false}, &TConfig::lGlobalApiCertFile},
        {{"ApiKeyFile", T::Text, false, false}, &TConfig::lGlobalApiKeyFile},
        {{"ApiIdempotencyDays", T::Integer, false, false}, &TConfig::lGlobalApiIdempotencyDays, 1, 3650},
    };
    return table;
}

bool readInteger(const QString &text, int &out)
{
    bool ok = false;
    // The text is parsed as 64-bit first, so a number beyond int is refused rather than wrapped:
    // "4294967296" parses but exceeds the int maximum and fails. Blanks around the number are
    // dropped.
    const qlonglong n = text.trimmed().toLongLong(&ok, 10);
    if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(n);
    return true;
}

bool readFlag(const QString &text, bool &out)
{
    // Words are read without regard to case, so " TRUE " is read as true. Any other text must be a
    // whole number, and any nonzero number is true: "2" gives true, "0" false, and "yes" fails.
    const QString s = text.trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("false")) {
        out = s == QLatin1String("true");
        return true;
    }
    int n = 0;
    if (!readInteger(s, n))
        return false;
    out = n != 0;
    return true;
}

void writeValue(IConfigStore &lStore, const TConfig &lConfig, const Binding &b)
{
    // Read-only entries such as GUI are loaded but never written back.
    if (b.value.readOnly)
        return;
    const QString name = QLatin1String(b.value.name);
    // Exactly one alternative is held, so each binding causes exactly one write.
    if (auto f = std::get_if<IntField>(&b.field))
        lStore.WriteInteger(name, lConfig.**f);
    else if (auto f = std::get_if<BoolField>(&b.field))
        lStore.WriteBool(name, lConfig.**f);
    else if (auto f = std::get_if<TextField>(&b.field))
        lStore.WriteString(name, lConfig.**f);
}

const Binding *findBinding(const QString &lName)
{
    // Names are compared case-insensitively and the first match wins. An unknown name gives null.
    for (const Binding &b : bindings())
        if (lName.compare(QLatin1String(b.value.name), Qt::CaseInsensitive) == 0)
            return &b;
    return nullptr;
}

// Stands for "no readable text" (a value kept in a form that is not text).
const QString kUnreadable = QStringLiteral("\x01\x02unreadable\x02\x01");

} // namespace

const QList<TConfigValue> &ConfigValues()
{
    // Copied once from the binding table. The pointers FindConfigValue returns point into this
    // static list.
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
        const QString name = QLatin1String(b.value.name);
        // A value that is not stored is skipped without a report; only a stored value that cannot
        // be used is reported.
        if (!lStore.ValueExists(name))
            continue;
        // The sentinel contains control characters, which TSettingsConfigStore never returns as
        // read text. This lets a stored value with no readable text be told apart from a real
        // text, even an empty one.
        const QString text = lStore.ReadString(name, kUnreadable);
        bool ok = text != kUnreadable;
        if (ok) {
            if (auto fi = std::get_if<IntField>(&b.field)) {
                int n = 0;
                // An out-of-range integer keeps its default instead of being clamped: ServerPort
                // "70000" leaves 7361.
                ok = readInteger(text, n) && n >= b.min && n <= b.max;
                if (ok)
                    cfg.**fi = n;
            } else if (auto fb = std::get_if<BoolField>(&b.field)) {
                // readFlag writes the field only on success, so an unreadable flag keeps its
                // default.
                ok = readFlag(text, cfg.**fb);
            } else if (auto ft = std::get_if<TextField>(&b.field)) {
                // Texts are taken as read, without trimming.
                cfg.**ft = text;
            }
        }
        // Only the name goes into the report, never the text, since the value may be a secret.
        if (!ok)
            report(b.value.name, QStringLiteral("jest nieczytelna, przyjęto domyślną."));
    }
    // PrinterCycle has no range in the table, so "0" or "-5" passes the loop and is raised here.
    // For example, a stored "0" is reported and becomes 1.
    if (cfg.lGlobalCycle < 1) {
        report("PrinterCycle", QStringLiteral("jest mniejsza od 1, przyjęto 1."));
        cfg.lGlobalCycle = 1;
    }
    return cfg;
}

void SaveConfig(IConfigStore &lStore, const TConfig &lConfig)
{
    // Every writable binding is written in table order. With TSettingsConfigStore each write is
    // saved as it happens.
    for (const Binding &b : bindings())
        writeValue(lStore, lConfig, b);
}

void SavePrinterSettings(IConfigStore &lStore, const TConfig &lConfig)
{
    static const char *const names[] = {"PrinterProtocol", "PrinterPort", "PrinterIP", "PrinterIPPort",
                                        "PrinterInterface"};
    // Each listed name is matched exactly against the table, and the writes follow this list's
    // order. A name not in the table writes nothing.
    for (const char *name : names)
        for (const Binding &b : bindings())
            if (qstrcmp(b.value.name, name) == 0)
                writeValue(lStore, lConfig, b);
}

QString ConfigValueForLog(const QString &lName, const QString &lValue)
{
    const TConfigValue *v = FindConfigValue(lName);
    // An unknown name is not masked; its value is returned as given.
    if (v && v->secret)
        return QStringLiteral("***");
    return lValue;
}

QString ConfigTypeName(TConfigType lType)
{
    // Text, and any value not matched above, falls through to "text".
    switch (lType) {
    case TConfigType::Integer:
        return QStringLiteral("integer");
    case TConfigType::Flag:
        return QStringLiteral("flag");
    case TConfigType::Text:
        break;
    }
    return QStringLiteral("text");
}

namespace {

// "PrinterCycle" is read as 1 below 1; a value stored on purpose must be usable as it is.
int storedMinimum(const Binding &b)
{
    // The table gives PrinterCycle no minimum, so 1 is used for checks and range text. std::max
    // keeps a larger table minimum if one is ever set.
    if (qstrcmp(b.value.name, "PrinterCycle") == 0)
        return std::max(b.min, 1);
    return b.min;
}

} // namespace

QString ConfigRangeText(const TConfigValue &lValue)
{
    const Binding *b = findBinding(QLatin1String(lValue.name));
    // Only integer settings known to the table have a range. Flags, texts and unknown names give
    // an empty text.
    if (!b || lValue.type != TConfigType::Integer)
        return QString();
    const int lo = storedMinimum(*b);
    // Examples: ServerPort gives "0..65535", PrinterCycle gives "1..", and PrinterInterface, with
    // no bounds, gives an empty text.
    const bool hasLo = lo != std::numeric_limits<int>::min();
    const bool hasHi = b->max != std::numeric_limits<int>::max();
    if (!hasLo && !hasHi)
        return QString();
    return (hasLo ? QString::number(lo) : QString()) + QStringLiteral("..") +
           (hasHi ? QString::number(b->max) : QString());
}

QString ConfigValueText(const TConfig &lConfig, const QString &lName)
{
    const Binding *b = findBinding(lName);
    if (!b)
        return QString();
    // These forms match what CheckConfigValue hands back for storing.
    if (auto f = std::get_if<IntField>(&b->field))
        return QString::number(lConfig.**f);
    if (auto f = std::get_if<BoolField>(&b->field))
        return lConfig.**f ? QStringLiteral("1") : QStringLiteral("0");
    return lConfig.*std::get<TextField>(b->field);
}

bool CheckConfigValue(const TConfigValue &lValue, const QString &lText, QString &lStored, QString &lWhy)
{
    // The binding is found by lValue's name. Its field kind, not lValue.type, decides the parsing.
    const Binding *b = findBinding(QLatin1String(lValue.name));
    if (!b) {
        lWhy = QStringLiteral("unknown setting");
        return false;
    }
    if (std::holds_alternative<IntField>(b->field)) {
        int n = 0;
        if (!readInteger(lText, n)) {
            lWhy = QStringLiteral("not a whole number");
            return false;
        }
        // storedMinimum makes PrinterCycle "0" fail here, although LoadConfig would read it and
        // raise it to 1. Likewise FTPTimeout "90000" fails with "out of range 1..86400".
        if (n < storedMinimum(*b) || n > b->max) {
            lWhy = QStringLiteral("out of range ") + ConfigRangeText(lValue);
            return false;
        }
        // The number is rendered again from n, so " 05 " is stored as "5".
        lStored = QString::number(n);
        return true;
    }
    if (std::holds_alternative<BoolField>(b->field)) {
        bool on = false;
        if (!readFlag(lText, on)) {
            lWhy = QStringLiteral("not a flag (1/0, true/false)");
            return false;
        }
        // "True" or "7" is stored as "1".
        lStored = on ? QStringLiteral("1") : QStringLiteral("0");
        return true;
    }
    // Texts go into one line of the stored file; a line break or another control character has no place there.
    for (QChar c : lText)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            lWhy = QStringLiteral("contains a control character");
            return false;
        }
    // Texts are kept unchanged and untrimmed; no length limit applies here.
    lStored = lText;
    return true;
}

} // namespace vkp
