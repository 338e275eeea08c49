// docs/configuration.md and the code's table of settings must not drift apart:
// every setting has its row there with the code's type, range and default, and
// every row names a setting the code knows.
#include "service/configuration.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QRegularExpression>

using namespace vkp;

namespace {

// One documented row: the trimmed type cell, the default cell after unquoting, and its 1-based
// line number for failure messages.
struct DocRow {
    QString type;
    QString defaultText;
    int line = 0;
};

// The rows whose first cell is a quoted name: | "Name" | type | default | ...
QMultiMap<QString, DocRow> readDocument(const QString &lPath)
{
    QFile f(lPath);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << lPath.toStdString();
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // Matches a line that starts with a pipe, has a quoted name in its first cell and two more
    // cells. Anything after the fourth pipe is ignored, and lines without a quoted first cell are
    // skipped.
    static const QRegularExpression row(QString::fromLatin1(R"re(^\|\s*"([^"]+)"\s*\|([^|]*)\|([^|]*)\|)re"));
    QMultiMap<QString, DocRow> out;
    for (int i = 0; i < lines.size(); ++i) {
        const auto m = row.match(lines[i]);
        if (!m.hasMatch())
            continue;
        QString def = m.captured(3).trimmed();
        // The word empty stands for an empty default, and one pair of surrounding quotes is
        // stripped, so a cell holding "7" compares as 7.
        if (def == QLatin1String("empty"))
            def.clear();
        else if (def.size() >= 2 && def.startsWith(QLatin1Char('"')) && def.endsWith(QLatin1Char('"')))
            def = def.mid(1, def.size() - 2);
        // A multimap keeps duplicate names, which lets the test demand exactly one row per
        // setting.
        out.insert(m.captured(1), DocRow{m.captured(2).trimmed(), def, i + 1});
    }
    return out;
}

// Builds the type cell the document must hold: the type name, then the range after a space if
// there is one, then ", secret" for secret values.
QString expectedType(const TConfigValue &v)
{
    QString t = ConfigTypeName(v.type);
    const QString range = ConfigRangeText(v);
    if (!range.isEmpty())
        t += QLatin1Char(' ') + range;
    if (v.secret)
        t += QStringLiteral(", secret");
    return t;
}

} // namespace

TEST(ConfigDocument, EverySettingHasItsRowAndEveryRowASetting)
{
    const QMultiMap<QString, DocRow> doc = readDocument(QStringLiteral(VKP_SOURCE_DIR "/docs/configuration.md"));
    ASSERT_FALSE(doc.isEmpty());
    const TConfig defaults;
    for (const TConfigValue &v : ConfigValues()) {
        const QString name = QLatin1String(v.name);
        SCOPED_TRACE(name.toStdString());
        const QList<DocRow> rows = doc.values(name);
        // Both a missing row and a second row for the same setting fail here.
        ASSERT_EQ(rows.size(), 1) << "docs/configuration.md needs exactly one row for this setting";
        EXPECT_EQ(rows[0].type.toStdString(), expectedType(v).toStdString()) << "line " << rows[0].line;
        EXPECT_EQ(rows[0].defaultText.toStdString(), ConfigValueText(defaults, name).toStdString())
            << "line " << rows[0].line;
    }
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        // FindConfigValue may find a setting under another spelling, so the key is also compared
        // with the table's own name.
        const TConfigValue *v = FindConfigValue(it.key());
        EXPECT_TRUE(v && it.key() == QLatin1String(v->name))
            << "docs/configuration.md line " << it->line << " names \"" << it.key().toStdString()
            << "\", which the code's table does not have (or spells differently)";
    }
}
