/*
 * Maps printer ids onto sections of one configuration store and edits them from the command line.
 * Two name lists sort the printer settings into a section's own ones and the shared ones.
 * TPrinterConfigStore uses them to send each read or write to "Printer-<ID>/<Name>", to main's
 * plain name, or nowhere, and LoadPrinterConfig runs the ordinary LoadConfig through that view.
 * AddPrinter, RemovePrinter and AddPrinterRunValue check their input with checkPair and
 * FindPrinterId before writing section values and the comma-separated id list.
 */
#include "service/printerconfig.h"

#include <QSet>

namespace vkp {

namespace {

// The section's own values: what identifies the device and what feeds it.
const QStringList &ownSettings()
{
    // Built once on first use; every lookup through inList ignores letter case.
    static const QStringList names = {
        QStringLiteral("PrinterProtocol"), QStringLiteral("PrinterPort"), QStringLiteral("PrinterIP"),
        QStringLiteral("PrinterIPPort"),   QStringLiteral("PrinterInterface"), QStringLiteral("LookFolder"),
        QStringLiteral("Folder"),          QStringLiteral("FTP"),         QStringLiteral("FTPHost"),
        QStringLiteral("FTPUser"),         QStringLiteral("FTPPass"),     QStringLiteral("FTPFolder"),
        QStringLiteral("HTTP"),            QStringLiteral("HTTPURL"),
    };
    return names;
}

// Device switches a section may set; missing, they are main's.
const QStringList &sharedSettings()
{
    static const QStringList names = {
        QStringLiteral("PrinterCycle"),      QStringLiteral("PrinterDelay"),      QStringLiteral("AutoDisconnect"),
        QStringLiteral("CommandPause"),      QStringLiteral("DocumentTimeout"),   QStringLiteral("AutoBreakError"),
        QStringLiteral("FTPPort"),           QStringLiteral("FTPPassive"),        QStringLiteral("FTPAutoDisconnect"),
        QStringLiteral("FTPTLS"),            QStringLiteral("FTPCAFile"),         QStringLiteral("FTPConnectTimeout"),
        QStringLiteral("FTPTimeout"),        QStringLiteral("FTPMaxFileSize"),
    };
    return names;
}

bool inList(const QStringList &l, const QString &n) { return l.contains(n, Qt::CaseInsensitive); }

// For example, "PrinterA, ,main,printera,x y" gives only "PrinterA". The empty part is skipped,
// "main" is dropped because StoredPrinterIds always puts it first, "printera" repeats an id in
// other case, and "x y" is not a valid id.
QStringList splitIds(const QString &lText)
{
    QStringList out;
    for (const QString &part : lText.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString id = part.trimmed();
        if (ValidPrinterId(id) && !IsMainPrinter(id) && !inList(out, id))
            out << id;
    }
    return out;
}

} // namespace

bool ValidPrinterId(const QString &lId)
{
    // Only ASCII letters and digits pass; any other character, accented letters included, fails
    // the whole id.
    if (lId.isEmpty() || lId.size() > 32)
        return false;
    for (QChar c : lId) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                        u == '_';
        if (!ok)
            return false;
    }
    return true;
}

// An empty id counts as main, so an unnamed printer uses the unsectioned values.
bool IsMainPrinter(const QString &lId) { return lId.isEmpty() || lId.compare(kMainPrinterId, Qt::CaseInsensitive) == 0; }

QString PrinterValueName(const QString &lId, const QString &lName)
{
    // The id is not checked here: ("A", "PrinterIP") gives "Printer-A/PrinterIP".
    return QStringLiteral("Printer-") + lId + QLatin1Char('/') + lName;
}

bool IsPrinterSetting(const QString &lName) { return inList(ownSettings(), lName) || inList(sharedSettings(), lName); }
bool IsPrinterOwnSetting(const QString &lName) { return inList(ownSettings(), lName); }

QStringList PrinterSettingNames()
{
    QStringList out;
    // The names are taken as the table spells them and in its order, not as the name lists spell
    // them.
    for (const TConfigValue &v : ConfigValues())
        if (IsPrinterSetting(QLatin1String(v.name)))
            out << QLatin1String(v.name);
    return out;
}

QStringList StoredPrinterIds(const IConfigStore &lStore)
{
    return QStringList{kMainPrinterId} + splitIds(lStore.ReadString(kPrintersValue, QString()));
}

QString FindPrinterId(const IConfigStore &lStore, const QString &lId)
{
    // Returns the stored spelling, so "MAIN" gives "main" and "printera" gives "PrinterA". Later
    // calls then build section names with the case that was stored.
    for (const QString &id : StoredPrinterIds(lStore))
        if (id.compare(lId, Qt::CaseInsensitive) == 0)
            return id;
    return QString();
}

// --- one printer's view ----------------------------------------------------------------

TPrinterConfigStore::TPrinterConfigStore(IConfigStore &lBase, const QString &lId)
    : fBase(lBase), fId(lId), fMain(IsMainPrinter(lId))
{
}

QString TPrinterConfigStore::readName(const QString &Name) const
{
    // The main view, and settings that no section may hold, pass through under their plain name.
    if (fMain || !IsPrinterSetting(Name))
        return Name;
    const QString own = PrinterValueName(fId, Name);
    if (fBase.ValueExists(own))
        return own;
    // A section lacking PrinterIP yields an empty name, so readers fall back to their default. A
    // section lacking PrinterCycle reads main's PrinterCycle instead.
    return IsPrinterOwnSetting(Name) ? QString() : Name;
}

QString TPrinterConfigStore::writeName(const QString &Name) const
{
    // Writes never fall back to main: a shared setting written through a section's view always
    // lands in the section.
    return fMain || !IsPrinterSetting(Name) ? Name : PrinterValueName(fId, Name);
}

bool TPrinterConfigStore::ValueExists(const QString &Name) const
{
    const QString n = readName(Name);
    // An empty name stands for a value this view does not have, whatever the base holds.
    return !n.isEmpty() && fBase.ValueExists(n);
}

int TPrinterConfigStore::ReadInteger(const QString &Name, int Def) const
{
    const QString n = readName(Name);
    return n.isEmpty() ? Def : fBase.ReadInteger(n, Def);
}

QString TPrinterConfigStore::ReadString(const QString &Name, const QString &Def) const
{
    const QString n = readName(Name);
    return n.isEmpty() ? Def : fBase.ReadString(n, Def);
}

void TPrinterConfigStore::WriteInteger(const QString &Name, int Value) { fBase.WriteInteger(writeName(Name), Value); }
void TPrinterConfigStore::WriteString(const QString &Name, const QString &Value)
{
    fBase.WriteString(writeName(Name), Value);
}
void TPrinterConfigStore::DeleteValue(const QString &Name) { fBase.DeleteValue(writeName(Name)); }

TConfig LoadPrinterConfig(const IConfigStore &lStore, const QString &lId,
                          const std::function<void(const QString &)> &lReport)
{
    if (IsMainPrinter(lId))
        return LoadConfig(lStore, lReport);
    // The view only reads; the cast never reaches a write.
    TPrinterConfigStore view(const_cast<IConfigStore &>(lStore), lId);
    return LoadConfig(view, lReport);
}

// --- the command line -------------------------------------------------------------------

namespace {

// Checks one "Name=Value" for a section: the canonical name and the form to store.
bool checkPair(const QString &lPair, QString &lName, QString &lStored, QString &lError)
{
    const int eq = lPair.indexOf(QLatin1Char('='));
    // Rejects both a pair with no '=' and one with an empty name such as "=5".
    if (eq <= 0) {
        lError = lPair + QStringLiteral(": expected Name=Value");
        return false;
    }
    const QString name = lPair.left(eq).trimmed();
    const TConfigValue *v = FindConfigValue(name);
    if (!v) {
        lError = name + QStringLiteral(": unknown setting (see --list-settings)");
        return false;
    }
    // The error lists every name a section accepts, so the user sees the choices at once.
    if (!IsPrinterSetting(name)) {
        lError = name + QStringLiteral(": not a printer setting; printers take ") +
                 PrinterSettingNames().join(QStringLiteral(", "));
        return false;
    }
    QString why;
    if (!CheckConfigValue(*v, lPair.mid(eq + 1), lStored, why)) {
        lError = name + QStringLiteral(": ") + why;
        return false;
    }
    // The name stored is the table's spelling, not the one the user typed.
    lName = QLatin1String(v->name);
    return true;
}

} // namespace

bool AddPrinter(IConfigStore &lStore, const QString &lId, const QStringList &lPairs, QStringList &lErrors)
{
    lErrors.clear();
    // Every check runs and errors pile up, so one call reports all problems instead of stopping at
    // the first.
    if (!ValidPrinterId(lId))
        lErrors << lId + QStringLiteral(": a printer id is 1 to 32 letters, digits, '-' or '_'");
    else if (!FindPrinterId(lStore, lId).isEmpty())
        lErrors << lId + QStringLiteral(": that printer exists already");
    QList<std::pair<QString, QString>> values;
    QSet<QString> seen;
    for (const QString &pair : lPairs) {
        QString name, stored, error;
        if (!checkPair(pair, name, stored, error)) {
            lErrors << error;
            continue;
        }
        // Repeats are found ignoring case: "printerip=..." after "PrinterIP=..." is reported as
        // given twice.
        if (seen.contains(name.toLower())) {
            lErrors << name + QStringLiteral(": given twice");
            continue;
        }
        seen.insert(name.toLower());
        values.append({name, stored});
    }
    if (!seen.contains(QStringLiteral("printerprotocol")))
        lErrors << QStringLiteral("PrinterProtocol: a printer needs its protocol");
    if (!lErrors.isEmpty())
        return false;
    // Nothing is written unless every check passed. The section values are written first, then the
    // id is added to the list.
    for (const auto &[name, stored] : values)
        lStore.WriteString(PrinterValueName(lId, name), stored);
    // Re-reading through splitIds also drops invalid or repeated ids already in the list before it
    // is written back.
    QStringList ids = splitIds(lStore.ReadString(kPrintersValue, QString()));
    ids << lId;
    lStore.WriteString(kPrintersValue, ids.join(QLatin1Char(',')));
    return true;
}

bool RemovePrinter(IConfigStore &lStore, const QString &lId, int lWaiting, QString &lError)
{
    if (IsMainPrinter(lId)) {
        lError = QStringLiteral("main: the main printer cannot be removed");
        return false;
    }
    const QString id = FindPrinterId(lStore, lId);
    if (id.isEmpty()) {
        lError = lId + QStringLiteral(": no such printer");
        return false;
    }
    if (lWaiting > 0) {
        lError = id + QStringLiteral(": ") + QString::number(lWaiting) +
                 QStringLiteral(" document(s) of this printer wait in the queue; print or delete them first");
        return false;
    }
    // The id here is the stored spelling from FindPrinterId, so the case-sensitive removeAll
    // matches it.
    QStringList ids = splitIds(lStore.ReadString(kPrintersValue, QString()));
    ids.removeAll(id);
    lStore.WriteString(kPrintersValue, ids.join(QLatin1Char(',')));
    // Deletes every printer setting name in the section, whether it was set or not, so no stray
    // value of that section remains.
    for (const TConfigValue &v : ConfigValues())
        if (IsPrinterSetting(QLatin1String(v.name)))
            lStore.DeleteValue(PrinterValueName(id, QLatin1String(v.name)));
    return true;
}

QStringList ListPrinters(const IConfigStore &lStore)
{
    QStringList out;
    for (const QString &id : StoredPrinterIds(lStore)) {
        const TConfig c = LoadPrinterConfig(lStore, id);
        // A nonzero interface is shown as lan with IP:port; zero is shown as serial with the port
        // name. Empty fields print as "-".
        const bool lan = c.lGlobalPrinterInterface != 0;
        const QString where = lan ? c.lGlobalPrinterIP + QLatin1Char(':') + QString::number(c.lGlobalPrinterIPPort)
                                  : c.lGlobalPrinterPort;
        out << id + QLatin1Char('\t') + (c.lGlobalPrinterProtocol.isEmpty() ? QStringLiteral("-") : c.lGlobalPrinterProtocol) +
                   QLatin1Char('\t') + (lan ? QStringLiteral("lan") : QStringLiteral("serial")) + QLatin1Char('\t') +
                   (where.isEmpty() ? QStringLiteral("-") : where);
    }
    return out;
}

bool AddPrinterRunValue(const IConfigStore &lStore, const QString &lId, const QString &lPair,
                        QMap<QString, QString> &lRunValues, QString &lError)
{
    const QString id = FindPrinterId(lStore, lId);
    if (id.isEmpty()) {
        lError = lId + QStringLiteral(": no such printer (see --list-printers)");
        return false;
    }
    QString name, stored;
    if (!checkPair(lPair, name, stored, lError))
        return false;
    // Main's values keep their plain name, while any other printer's go under its section name, so
    // the run value overrides exactly what that printer reads.
    lRunValues.insert(IsMainPrinter(id) ? name : PrinterValueName(id, name), stored);
    return true;
}

} // namespace vkp
