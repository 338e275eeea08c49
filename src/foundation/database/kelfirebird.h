#pragma once
// Firebird/InterBase engine and dialect under TKelDatabase, on the Firebird
// client library (fbclient). "firebirdembedded" opens a database file through
// the embedded engine (created when missing); "firebird" reaches a server as
// host/port:path. Every value is bound to a "?" parameter.
#include "foundation/database/keldriver.h"

namespace vkp {

class TKelFirebirdDialect : public TKelDialect {
public:
    QString word() const override { return QStringLiteral("firebird"); }
    std::unique_ptr<TKelDriver> createDriver() const override;
    QString translate(const QString &sql, const QString &kind, int count, int offset) const override;
    // Seconds as a fraction of a day: CURRENT_TIMESTAMP minus a number counts days.
    QString timeLast(qint64 seconds) const override;
    QString timeStampNow() const override { return QStringLiteral("CURRENT_TIMESTAMP"); }
    QString columnTypeSQL(const QStringList &fields, bool doubleAsDecimal) const override;
    QString keyClause(const QString &key) const override;
    bool writesForeignKeys() const override { return false; }
    bool analyseTable(const QString &table, const QueryFn &q, TKelTableInfoCache &info) const override;
    QString viewListSQL() const override
    {
        return QStringLiteral("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 AND RDB$VIEW_BLR IS NOT NULL");
    }
    bool isServer() const override { return true; }
    QString pingSQL() const override { return QStringLiteral("SELECT 1 FROM RDB$DATABASE"); }
    QString insertKeyValue(const QString &table, const QString &key) const override
    {
        (void)key;
        return QStringLiteral("(gen_id(") + table + QStringLiteral("_id_seq,1))");
    }
    QString insertReturning(const QString &key) const override { return QStringLiteral(" RETURNING ") + key; }
    QStringList afterCreateTable(const QString &table, const QString &key) const override;
    bool skipsColumn(const QString &name) const override
    {
        return name == QLatin1String("start") || name == QLatin1String("max");
    }
    QStringList createViewSQL(const QString &name, const QString &select) const override
    {
        return {QStringLiteral("CREATE OR ALTER VIEW ") + name + QStringLiteral(" AS ") + select};
    }
    // The generator gives its value + 1 next, so it is set one below.
    QStringList counterSQL(const QString &table, qint64 value) const override
    {
        return {QStringLiteral("SET GENERATOR ") + table + QStringLiteral("_id_seq TO ") + QString::number(value - 1)};
    }
    QStringList rewriteAlter(const QString &sql, bool &handled) const override;
};

} // namespace vkp
