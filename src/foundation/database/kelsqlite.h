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
};

// Quotes a name for SQLite ("a""b").
QString sqliteQuoteName(const QString &name);

} // namespace vkp
