/*
 * Stores section/name/value triples in the "ce_config" table, in a SQLite file this object opens
 * and owns or in a database the caller passes to CreateDB() and keeps owning. fKelDBCreated
 * records ownership, so the destructor deletes only a database it opened. Sections and names are
 * lowered on every read and write, values keep their case, and a lookup or write error gives the
 * default or false.
 */
#include "foundation/ini/kelconfig.h"

#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"

#include <QFileInfo>
#include <QStringList>

#include <memory>

namespace vkp {

const char *const TKelConfig::TableName = "ce_config";
const char *const TKelConfig::TableDefinition = "section;varchar;200;;0@name;varchar;200;;0@value;varchar;250;;0";

namespace {
const QString kSelectValue = QStringLiteral("SELECT value FROM ce_config WHERE section=? AND name=?");
const QString kSelectId = QStringLiteral("SELECT id FROM ce_config WHERE section=? AND name=?");
} // namespace

QStringList TKelConfig::CandidateNames(const QString &lFileName)
{
    QStringList names{lFileName};
    // Uses the last separator of either kind, so a dot in a folder name does not count as the
    // extension's dot.
    const int sep = int(std::max(lFileName.lastIndexOf(u'/'), lFileName.lastIndexOf(u'\\')));
    int dot = int(lFileName.lastIndexOf(u'.'));
    // With no extension the number is appended: "dir.d/cfg" gives "dir.d/cfg1"; "a\\cfg.db" gives
    // "a\\cfg1.db" through "a\\cfg5.db".
    if (dot <= sep)
        dot = int(lFileName.size());
    for (int i = 1; i <= 5; ++i)
        names << lFileName.left(dot) + QString::number(i) + lFileName.mid(dot);
    return names;
}

TKelConfig::TKelConfig(const QString &lFileName, bool fTestSave)
{
    for (const QString &name : CandidateNames(lFileName))
        if (open(name, fTestSave))
            break;
}

bool TKelConfig::open(const QString &lName, bool fTestSave)
{
    // The handle is released into fKelDB only once the table exists, so every early return frees
    // it.
    std::unique_ptr<TKelDatabase> db;
    try {
        db.reset(TKelDatabase::CreateSQLite(lName));
        const QString table = QString::fromLatin1(TableName);
        if (!db->TableExists(table) && !db->CreateTable(table, QString::fromLatin1(TableDefinition)))
            return false;
    } catch (const std::exception &) {
        return false;
    }
    fKelDB = db.release();
    fKelDBCreated = true;
    fFileName = lName;
    if (fTestSave) {
        const int counter = GetValue(QStringLiteral("global"), QStringLiteral("licznik"), 0);
        // A write that fails undoes the whole open, so the constructor moves on to the next
        // candidate name.
        if (!SetValue(QStringLiteral("global"), QStringLiteral("licznik"), counter + 1)) {
            delete fKelDB;
            fKelDB = nullptr;
            fKelDBCreated = false;
            fFileName.clear();
            return false;
        }
    }
    return true;
}

TKelConfig *TKelConfig::CreateDB(TKelDatabase *lKelDB)
{
    auto *c = new TKelConfig();
    c->fKelDB = lKelDB;
    c->fKelDBCreated = false;
    if (lKelDB) {
        try {
            // Errors are ignored: the object is returned even when the table could not be
            // adjusted.
            lKelDB->AlterTable(QString::fromLatin1(TableName), QString::fromLatin1(TableDefinition));
        } catch (const std::exception &) {
        }
    }
    return c;
}

TKelConfig::~TKelConfig()
{
    if (fKelDBCreated)
        delete fKelDB;
}

QString TKelConfig::GetValue(const QString &S, const QString &N, const QString &D) const
{
    if (!fKelDB)
        return D;
    try {
        return fKelDB->GetValueS(kSelectValue, D, {TKelBoundValue(S.toLower()), TKelBoundValue(N.toLower())});
    } catch (const std::exception &) {
        return D;
    }
}

int TKelConfig::GetValue(const QString &S, const QString &N, int D) const
{
    bool ok = false;
    const int v = GetValue(S, N, QString::number(D)).trimmed().toInt(&ok);
    return ok ? v : D;
}

bool TKelConfig::GetValue(const QString &S, const QString &N, bool D) const
{
    // Only the exact text "1" is true, so a stored "true" or "-1" reads as false.
    return GetValue(S, N, D ? QStringLiteral("1") : QStringLiteral("0")) == QLatin1String("1");
}

bool TKelConfig::SetValue(const QString &S, const QString &N, const QString &V)
{
    if (!fKelDB)
        return false;
    try {
        // The id of the existing row, or 0 when none is found, tells Execute which row to update;
        // -1 from Execute means the write failed.
        const qint64 id = fKelDB->GetValueI(kSelectId, 0, {TKelBoundValue(S.toLower()), TKelBoundValue(N.toLower())});
        std::unique_ptr<TKelInsertUpdateRow> row(fKelDB->InsertUpdateRow(QString::fromLatin1(TableName)));
        if (!row)
            return false;
        row->AddS(QStringLiteral("section"), QStringLiteral("varchar"), S.toLower());
        row->AddS(QStringLiteral("name"), QStringLiteral("varchar"), N.toLower());
        // The value keeps its case, unlike the section and name.
        row->AddS(QStringLiteral("value"), QStringLiteral("varchar"), V);
        return row->Execute(id) != -1;
    } catch (const std::exception &) {
        return false;
    }
}

bool TKelConfig::SetValue(const QString &S, const QString &N, int V) { return SetValue(S, N, QString::number(V)); }

bool TKelConfig::SetValue(const QString &S, const QString &N, bool V)
{
    return SetValue(S, N, V ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace vkp
