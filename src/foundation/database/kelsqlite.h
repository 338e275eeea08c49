#pragma once
// SQLite engine and dialect under TKelDatabase, on the sqlite3 C library.
#include "foundation/database/keldriver.h"

namespace vkp {

class TKelSQLiteDialect : public TKelDialect {
public:
    QString word() const override { return QStringLiteral("sqlite"); }
    std::unique_ptr<TKelDriver> createDriver() const override;
    QString translate(const QString &sql, const QString &kind, int count, int offset) const override;
    QString timeLast(qint64 seconds) const override;
    QString timeStampNow() const override;
    QString columnTypeSQL(const QStringList &fields, bool doubleAsDecimal) const override;
    QString keyClause(const QString &key) const override;
    bool usesGlobalLock() const override { return true; }
    bool analyseTable(const QString &table, const QueryFn &q, TKelTableInfoCache &info) const override;
    // IMMEDIATE takes the write lock now, so a later write of the transaction
    // cannot fail half-way on a lock held by another writer.
    QString beginSQL() const override { return QStringLiteral("BEGIN IMMEDIATE"); }
    QString viewListSQL() const override { return QStringLiteral("SELECT name FROM sqlite_master WHERE type ='view'"); }
    QStringList createViewSQL(const QString &name, const QString &select) const override
    {
        return {QStringLiteral("CREATE VIEW IF NOT EXISTS ") + name + QStringLiteral(" AS ") + select};
    }
    QString createTriggerSQL(const QString &table, const QString &name, const QString &body) const override
    {
        return QStringLiteral("CREATE TRIGGER del_") + name + QStringLiteral(" BEFORE DELETE ON ") + table +
               QStringLiteral("\r\nFOR EACH ROW\r\nBEGIN\r\n") + body + QStringLiteral(";\r\nEND;");
    }
    QString foreignKeysOffSQL() const override { return QStringLiteral("PRAGMA foreign_keys = OFF"); }
    QString foreignKeysOnSQL() const override { return QStringLiteral("PRAGMA foreign_keys = ON"); }
};

// Quotes a name for SQLite ("a""b").
QString sqliteQuoteName(const QString &name);

} // namespace vkp
