/*
 * Produces the settings listing and stores settings for the headless commands. ListSettings loads
 * the configuration through an overlay of run values on top of the stored ones and collects the
 * loader's report lines. It then builds one row per table entry from that result and from a
 * default-constructed TConfig. FormatSettings pads those rows into columns. StoreSettings checks
 * every pair before writing anything, then reports each change against the values loaded just
 * before writing. Secret values pass through shown() in every output.
 */
#include "service/settingscommands.h"

#include "service/configstore.h"

namespace vkp {

namespace {

// Builds the Type column from the type name, then the range text when there is one, then ",
// secret" when the entry is secret.
QString typeText(const TConfigValue &v)
{
    QString t = ConfigTypeName(v.type);
    const QString range = ConfigRangeText(v);
    if (!range.isEmpty())
        t += QLatin1Char(' ') + range;
    if (v.secret)
        t += QStringLiteral(", secret");
    return t;
}

// Masks only non-empty secrets, so an unset secret still shows as empty (and as "" after
// quotedIfEmpty). This keeps an unset secret distinguishable from a set one.
QString shown(const TConfigValue &v, const QString &lText)
{
    if (v.secret && !lText.isEmpty())
        return QStringLiteral("***");
    return lText;
}

// Makes an empty value visible as "" so it cannot be mistaken for a missing column or change text.
QString quotedIfEmpty(const QString &s) { return s.isEmpty() ? QStringLiteral("\"\"") : s; }

} // namespace

QList<TSettingLine> ListSettings(const IConfigStore &lStored, const QMap<QString, QString> &lRunValues)
{
    // The overlay never writes to lStored here: nothing is saved through it.
    TOverlayConfigStore run(const_cast<IConfigStore &>(lStored), lRunValues);
    // Collects each line the loader reports about a value it could not use; each row searches
    // these lines for its own name.
    QStringList unusable;
    const TConfig inForce = LoadConfig(run, [&](const QString &line) { unusable << line; });
    // Supplies the Default column: a TConfig built with no store holds only the defaults.
    const TConfig defaults;
    // Run names are lowered so a "--set" name given in any case matches the table name. Only the
    // presence of a key is tested.
    QMap<QString, bool> runNames;
    for (auto it = lRunValues.begin(); it != lRunValues.end(); ++it)
        runNames.insert(it.key().toLower(), true);

    QList<TSettingLine> out;
    for (const TConfigValue &v : ConfigValues()) {
        const QString name = QLatin1String(v.name);
        TSettingLine line;
        line.Name = name;
        line.Type = typeText(v);
        line.Default = shown(v, ConfigValueText(defaults, name));
        line.Value = shown(v, ConfigValueText(inForce, name));
        // A run value outranks a stored one. "default" is used only when neither the run values
        // nor the store hold the name, so only such rows are never marked unusable.
        const bool fromRun = runNames.contains(name.toLower());
        if (!fromRun && !lStored.ValueExists(name))
            line.Source = QStringLiteral("default");
        else {
            line.Source = fromRun ? QStringLiteral("--set") : QStringLiteral("stored");
            // The load report names a value it could not use (quoted, never its content).
            if (!unusable.filter(QLatin1Char('"') + name + QLatin1Char('"')).isEmpty())
                line.Source += QStringLiteral(", unusable");
        }
        out << line;
    }
    return out;
}

QString FormatSettings(const QList<TSettingLine> &lLines)
{
    // The heading goes through the same width pass as the data, so each column is at least as wide
    // as its heading.
    TSettingLine head{QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Default"), QStringLiteral("Value"),
                      QStringLiteral("Source")};
    QList<TSettingLine> rows{head};
    for (const TSettingLine &l : lLines)
        rows << TSettingLine{l.Name, l.Type, quotedIfEmpty(l.Default), quotedIfEmpty(l.Value), l.Source};
    // Holds widths for the first four columns only; Source is last and is left unpadded.
    qsizetype w[4] = {0, 0, 0, 0};
    for (const TSettingLine &r : rows) {
        w[0] = std::max(w[0], r.Name.size());
        w[1] = std::max(w[1], r.Type.size());
        w[2] = std::max(w[2], r.Default.size());
        w[3] = std::max(w[3], r.Value.size());
    }
    QString out;
    // Pads each cell to its column's widest entry plus two spaces. For example, if the longest
    // name has 10 characters, every Name cell becomes 12 characters wide.
    for (const TSettingLine &r : rows)
        out += r.Name.leftJustified(w[0] + 2) + r.Type.leftJustified(w[1] + 2) + r.Default.leftJustified(w[2] + 2) +
               r.Value.leftJustified(w[3] + 2) + r.Source + QLatin1Char('\n');
    return out;
}

bool StoreSettings(IConfigStore &lStore, const QStringList &lPairs, QStringList &lChanges, QStringList &lErrors)
{
    // A pair that passed its check: the table entry and the text CheckConfigValue produced. These
    // are kept until every pair has been checked.
    struct Good {
        const TConfigValue *value;
        QString text;
    };
    QList<Good> good;
    lErrors.clear();
    lChanges.clear();
    for (const QString &pair : lPairs) {
        // Splits on the first '=', so a value may contain '=': "A=b=c" gives name "A" and value
        // "b=c". The name is trimmed but the value is passed on as given.
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq < 0) {
            // Quotes at most the first 64 characters of the pair, followed by "..." when it is
            // longer.
            lErrors << QStringLiteral("\"%1\": no \"=\" (write Name=Value)").arg(pair.size() > 64 ? pair.left(64) + QStringLiteral("...") : pair);
            continue;
        }
        const QString name = pair.left(eq).trimmed();
        const TConfigValue *v = FindConfigValue(name);
        if (!v) {
            lErrors << QStringLiteral("\"%1\": unknown setting (see --list-settings)").arg(name);
            continue;
        }
        QString stored, why;
        // On success, stored receives the text that will be written; on failure, why receives the
        // reason shown to the user.
        if (!CheckConfigValue(*v, pair.mid(eq + 1), stored, why)) {
            QString what = QStringLiteral("\"%1\": %2").arg(QLatin1String(v->name), why);
            // Echoes the given value only for non-secret settings, so a refused secret never
            // appears in the error text.
            if (!v->secret)
                what += QStringLiteral(" (given: %1)").arg(quotedIfEmpty(pair.mid(eq + 1)));
            lErrors << what;
            continue;
        }
        good << Good{v, stored};
    }
    // All or nothing: any refused pair means nothing is written and lChanges stays empty.
    if (!lErrors.isEmpty())
        return false;

    // One snapshot is taken before any write, so each "old" is the value from before this call.
    // With "A=1" and "A=2" over a stored 0, both lines read "0 -> ..." and 2 is the value left
    // stored.
    const TConfig before = LoadConfig(lStore);
    for (const Good &g : good) {
        const QString name = QLatin1String(g.value->name);
        const QString old = ConfigValueText(before, name);
        // Read before the write, so an unchanged value written for the first time can be reported
        // as ", now stored".
        const bool wasStored = lStore.ValueExists(name);
        // Text entries are written as strings; every other type is written as an integer via toInt
        // on the checked text.
        if (g.value->type == TConfigType::Text)
            lStore.WriteString(name, g.text);
        else
            lStore.WriteInteger(name, g.text.toInt());
        // Compares the value in force with the checked text, so re-storing the current value
        // reports "unchanged" rather than "x -> x".
        if (old == g.text)
            lChanges << QStringLiteral("%1: unchanged (%2)%3")
                            .arg(name, quotedIfEmpty(shown(*g.value, g.text)),
                                 wasStored ? QString() : QStringLiteral(", now stored"));
        else
            lChanges << QStringLiteral("%1: %2 -> %3")
                            .arg(name, quotedIfEmpty(shown(*g.value, old)), quotedIfEmpty(shown(*g.value, g.text)));
    }
    return true;
}

} // namespace vkp
