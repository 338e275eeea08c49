/*
 * Declares the MySQL/MariaDB dialect. The driver and the larger members are defined in
 * kelmariadb.cpp, while the inline members here return fixed SQL texts or flags.
 */
#pragma once
// MySQL/MariaDB engine and dialect under TKelDatabase, on the MariaDB client
// library. Statements with values run as prepared statements with every value
// bound; statements without values go as text.
#include "foundation/database/keldriver.h"

namespace vkp {

class TKelMySQLDialect : public TKelDialect {
public:
    QString word() const override { return QStringLiteral("mysql"); }
    std::unique_ptr<TKelDriver> createDriver() const override;
    QString translate(const QString &sql, const QString &kind, int count, int offset) const override;
    QString addSlashes(const QString &s) const override;
    QString timeLast(qint64 seconds) const override;
    QString timeStampNow() const override { return QStringLiteral("now()"); }
    QString columnTypeSQL(const QStringList &fields, bool doubleAsDecimal) const override;
    QString keyClause(const QString &key) const override;
    // Appended to CREATE TABLE: InnoDB storage with utf8 and utf8_polish_ci as the table defaults.
    QString tableOptions() const override
    {
        return QStringLiteral(" ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_polish_ci");
    }
    bool analyseTable(const QString &table, const QueryFn &q, TKelTableInfoCache &info) const override;
    QString beginSQL() const override { return QStringLiteral("START TRANSACTION"); }
    QString viewListSQL() const override
    {
        return QStringLiteral("SELECT TABLE_NAME FROM information_schema.VIEWS WHERE TABLE_SCHEMA=DATABASE()");
    }
    bool isServer() const override { return true; }
    // Returns an empty text for any table and key, so this dialect supplies no expression for the
    // key value.
    QString insertKeyValue(const QString &, const QString &) const override { return QString(); }
    QString createTriggerSQL(const QString &table, const QString &name, const QString &body) const override;
    QStringList counterSQL(const QString &table, qint64 value) const override;
    // Saves the current check setting in @OLD_FOREIGN_KEY_CHECKS before turning checks off.
    // foreignKeysOnSQL restores from that session variable, so both statements have to run on the
    // same connection.
    QString foreignKeysOffSQL() const override
    {
        return QStringLiteral("/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */");
    }
    QString foreignKeysOnSQL() const override
    {
        return QStringLiteral("/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */");
    }
    bool keepsBackQuotes() const override { return true; }
};

} // namespace vkp
