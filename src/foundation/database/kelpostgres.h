#pragma once
// PostgreSQL engine and dialect under TKelDatabase, on libpq. Every value goes
// to the server as a parameter of PQexecParams ("?" markers become "$n").
#include "foundation/database/keldriver.h"

namespace vkp {

class TKelPostgreSQLDialect : public TKelDialect {
public:
    QString word() const override { return QStringLiteral("postgresql"); }
    std::unique_ptr<TKelDriver> createDriver() const override;
    QString translate(const QString &sql, const QString &kind, int count, int offset) const override;
    // Only "'" is doubled: the server keeps backslashes as written
    // (standard_conforming_strings), so doubling them would change the text.
    QString addSlashes(const QString &s) const override;
    QString timeLast(qint64 seconds) const override;
    QString timeStampNow() const override { return QStringLiteral("now()"); }
    QString likeCmd() const override { return QStringLiteral("ILIKE"); }
    QString columnTypeSQL(const QStringList &fields, bool doubleAsDecimal) const override;
    QString keyClause(const QString &key) const override;
    bool writesForeignKeys() const override { return false; }
    bool analyseTable(const QString &table, const QueryFn &q, TKelTableInfoCache &info) const override;
    QString viewListSQL() const override
    {
        return QStringLiteral("SELECT table_name FROM information_schema.views WHERE table_schema='public'");
    }
    bool isServer() const override { return true; }
    QString insertKeyValue(const QString &, const QString &) const override { return QString(); }
    QString insertReturning(const QString &key) const override { return QStringLiteral(" RETURNING ") + key; }
    QStringList counterSQL(const QString &table, qint64 value) const override;
    QStringList rewriteAlter(const QString &sql, bool &handled) const override;
};

} // namespace vkp
