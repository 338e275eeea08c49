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

// The word after "describe"/"desc" (the table named), "" when none.
QString describedTable(const QString &sql);

// "alter table t <verb> c ..." split into its parts (lower-case verb); false when the text is not one.
struct AlterParts {
    QString table, verb, column, rest;
};
bool splitAlter(const QString &sql, AlterParts &out);

} // namespace vkp::sqltext
