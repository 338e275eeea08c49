#pragma once
// SQL text shared by the server dialects: column types, defaults, limits.
#include <QString>
#include <QStringList>

#include <functional>

namespace vkp::sqltext {

enum class Engine { MySQL, PostgreSQL, Firebird };

// The column type text of one definition entry (fields padded to four) with its default.
QString columnType(Engine e, const QStringList &fields, bool doubleAsDecimal, const std::function<QString(const QString &)> &quote);

// "select ... limit a,b" (at a position after 1): {true, a, b}.
struct LimitClause {
    bool found = false;
    int start = 0;  // index of the blank before "limit"
    int end = 0;    // index after the clause
    qint64 offset = 0, count = 0;
};
LimitClause findLimit(const QString &sql);

// The rows a caller asks of a select that names no limit (no " limit " after
// its first character) when count + offset is above 0: " LIMIT count" when
// either is below 1, else the engine's form of both from `both`. Any other
// select comes back unchanged.
QString appendLimit(const QString &sql, int count, int offset, const std::function<QString(int count, int offset)> &both);

// The word after "describe"/"desc" (the table named), "" when none.
QString describedTable(const QString &sql);

// "alter table t <verb> c ..." split into its parts (lower-case verb); false when the text is not one.
struct AlterParts {
    QString table, verb, column, rest;
};
bool splitAlter(const QString &sql, AlterParts &out);

} // namespace vkp::sqltext
