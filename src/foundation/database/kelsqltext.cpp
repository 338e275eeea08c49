/*
 * Rewrites and inspects SQL text for the server dialects. numberPlaceholders turns each ? marker
 * into a numbered $n marker, leaving quoted text and comments as they are. The sqltext functions
 * map one column definition to an engine's type and default, find or append a row limit, and pull
 * the table and parts out of describe and alter statements. Each function works on the text it is
 * given and keeps no state between calls apart from its static compiled patterns.
 */
#include "foundation/database/kelsqltext.h"

#include "foundation/database/keldriver.h"

#include <QRegularExpression>

namespace vkp {

// count is reset first and ends as the number of markers replaced, so a caller can compare it with
// the values it binds. Example: "a=? and b='?'" gives "a=$1 and b='?'" with count 1.
QString numberPlaceholders(const QString &sql, int &count)
{
    count = 0;
    QString out;
    out.reserve(sql.size() + 16);
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = sql.at(i);
        // A quoted run ends at the next lone quote of the same kind, and a doubled quote is
        // stepped over. An unclosed quote runs to the end of the text: j stops at n, the min
        // clamps the copy to the last character, and i = j ends the loop.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            // Copies the quoted part as it is (a doubled quote stays inside).
            qsizetype j = i + 1;
            while (j < n) {
                if (sql.at(j) == c) {
                    if (j + 1 < n && sql.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out += QStringView(sql).mid(i, std::min(j, n - 1) - i + 1);
            i = j;
            continue;
        }
        // A line comment is copied through its newline, or to the end when it has none, so a ?
        // inside it is never numbered.
        if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            qsizetype j = sql.indexOf(QLatin1Char('\n'), i);
            if (j < 0)
                j = n - 1;
            out += QStringView(sql).mid(i, j - i + 1);
            i = j;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            qsizetype j = sql.indexOf(QLatin1String("*/"), i + 2);
            j = j < 0 ? n - 1 : j + 1;
            out += QStringView(sql).mid(i, j - i + 1);
            i = j;
            continue;
        }
        if (c == QLatin1Char('?')) {
            // Numbering starts at 1, so the third marker becomes $3.
            out += QLatin1Char('$') + QString::number(++count);
            continue;
        }
        out += c;
    }
    return out;
}

namespace sqltext {

// f[1] is the type, f[2] the length and f[3] the default. QStringList::value gives an empty string
// for a missing entry. When f[2] is empty, the length is read from the type's parentheses. For
// example, "VARCHAR(40)" with no length becomes type "varchar" with length "40", and
// "decimal(10,2)" gives the length "10,2".
QString columnType(Engine e, const QStringList &f, bool doubleAsDecimal, const std::function<QString(const QString &)> &quote)
{
    QString type = f.value(1).toLower().trimmed();
    QString len = f.value(2).trimmed();
    const int p = type.indexOf(QLatin1Char('('));
    if (p >= 0) {
        if (len.isEmpty()) {
            len = type.mid(p + 1);
            if (len.endsWith(QLatin1Char(')')))
                len.chop(1);
        }
        type = type.left(p).trimmed();
    }
    // A type with no length anywhere takes 150, so "varchar" with no length becomes varchar(150).
    if (len.isEmpty())
        len = QStringLiteral("150");
    const bool my = e == Engine::MySQL, pg = e == Engine::PostgreSQL, fb = e == Engine::Firebird;
    QString out;
    // doubleAsDecimal is tested before the per-engine float mapping, so it wins for every engine.
    if (doubleAsDecimal && (type == QLatin1String("float") || type == QLatin1String("double")))
        out = QStringLiteral("decimal(10,4)");
    else if (type == QLatin1String("varchar"))
        out = QStringLiteral("varchar(") + len + QLatin1Char(')');
    else if (type == QLatin1String("nvarchar"))
        // PostgreSQL and Firebird have no type of that name.
        out = my ? QStringLiteral("nvarchar(") + len + QLatin1Char(')') : QStringLiteral("varchar(") + len + QLatin1Char(')');
    else if (type == QLatin1String("nchar"))
        out = pg ? QStringLiteral("char(") + len + QLatin1Char(')')
                 : (my ? QStringLiteral("char(") : QStringLiteral("nchar(")) + len + QLatin1Char(')');
    else if (type == QLatin1String("float") || type == QLatin1String("double"))
        // Firebird's FLOAT is single precision and would round amounts.
        out = my ? QStringLiteral("double") : (fb ? QStringLiteral("double precision") : QStringLiteral("float"));
    else if (type == QLatin1String("decimal"))
        // Firebird's plain DECIMAL has no decimal places.
        out = my ? QStringLiteral("decimal(10,4)") : (fb ? QStringLiteral("decimal(18,4)") : QStringLiteral("decimal"));
    else if (type == QLatin1String("uniqueidentifier"))
        out = my ? QStringLiteral("varchar(200)") : type;
    else if (type == QLatin1String("tinyint") || type == QLatin1String("smallint") || type == QLatin1String("numeric") ||
             type == QLatin1String("bit"))
        out = my ? QStringLiteral("int") : type;
    else if (type == QLatin1String("int"))
        out = pg ? QStringLiteral("bigint") : QStringLiteral("int");
    else if (type == QLatin1String("datetime2"))
        out = my ? QStringLiteral("datetime") : type;
    else if (type == QLatin1String("datetime"))
        out = my ? QStringLiteral("datetime") : QStringLiteral("timestamp");
    else if (type == QLatin1String("text") || type == QLatin1String("longtext"))
        // Firebird's text blob, so the text comes back as text.
        out = my ? QStringLiteral("longtext") : (pg ? QStringLiteral("text") : QStringLiteral("blob sub_type text"));
    else if (type == QLatin1String("blob") || type == QLatin1String("longblob"))
        out = my ? QStringLiteral("longblob") : (pg ? QStringLiteral("bytea") : QStringLiteral("blob"));
    else
        out = type;
    // The default is appended after the type. An empty fourth field adds no default clause.
    QString def = f.value(3);
    if (!def.isEmpty()) {
        // A default equal to the first literal is replaced by the second before it is written.
        if (def == QLatin1String("1899-12-30"))
            def = QStringLiteral("1900-12-30");
        static const QStringList quoted = {QStringLiteral("varchar"), QStringLiteral("blob"), QStringLiteral("longblob"),
                                           QStringLiteral("text"),    QStringLiteral("date"), QStringLiteral("datetime")};
        static const QRegularExpression plain(
            QStringLiteral("^(-?[0-9]+(\\.[0-9]+)?|null|current_timestamp|current_date|current_time)$"),
            QRegularExpression::CaseInsensitiveOption);
        // The default is quoted when the type, as given rather than as mapped, is in the list. It
        // is also quoted when the default is not a plain number, null or a current_* word. The
        // quoting is done by the engine's callback. For example, int with "5" gives " default 5",
        // and int with "abc" gives " default " plus the quoted "abc".
        if (quoted.contains(type) || !plain.match(def).hasMatch())
            out += QStringLiteral(" default ") + quote(def);
        else
            out += QStringLiteral(" default ") + def;
    }
    return out;
}

LimitClause findLimit(const QString &sql)
{
    // The first number is read as the offset and the second as the count, as in "limit 20,10".
    // capturedStart() > 1 rejects a match at the very start of the text.
    static const QRegularExpression re(QStringLiteral("\\s+limit\\s+(\\d+)\\s*,\\s*(\\d+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    LimitClause c;
    const auto m = re.match(sql);
    if (m.hasMatch() && m.capturedStart() > 1) {
        c.found = true;
        c.start = int(m.capturedStart());
        c.end = int(m.capturedEnd());
        c.offset = m.captured(1).toLongLong();
        c.count = m.captured(2).toLongLong();
    }
    return c;
}

QString appendLimit(const QString &sql, int count, int offset, const std::function<QString(int count, int offset)> &both)
{
    // A text that already holds " limit " after its first character comes back unchanged. Example:
    // count 10 with offset 20 gives sql + both(10, 20); count 10 with offset 0 gives sql + " LIMIT
    // 10".
    if (sql.indexOf(QLatin1String(" limit "), 0, Qt::CaseInsensitive) > 0 || count + offset <= 0)
        return sql;
    if (offset < 1 || count < 1)
        return sql + QStringLiteral(" LIMIT ") + QString::number(count);
    return sql + both(count, offset);
}

QString describedTable(const QString &sql)
{
    // The table is everything after the first whitespace, trimmed. For example, "describe  `t`;"
    // gives "t".
    const int sp = int(sql.indexOf(QRegularExpression(QStringLiteral("\\s"))));
    if (sp < 0)
        return QString();
    QString t = sql.mid(sp + 1).trimmed();
    if (t.endsWith(QLatin1Char(';')))
        t.chop(1);
    // A leading backtick or double quote makes the first and last characters be dropped.
    if (t.size() >= 2 && (t.startsWith(QLatin1Char('`')) || t.startsWith(QLatin1Char('"'))))
        t = t.mid(1, t.size() - 2);
    return t.trimmed();
}

bool splitAlter(const QString &sql, AlterParts &out)
{
    // The table may be backticked, the word "column" is optional, and the rest may span lines.
    // Example: "ALTER TABLE `t` MODIFY COLUMN qty int;" gives table "t", verb "modify", column
    // "qty" and rest "int".
    static const QRegularExpression re(
        QStringLiteral("^\\s*alter\\s+table\\s+`?([A-Za-z0-9_$]+)`?\\s+(modify|change|drop|add|rename)(\\s+column)?\\s+(.*)$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const auto m = re.match(sql);
    if (!m.hasMatch())
        return false;
    out.table = m.captured(1);
    out.verb = m.captured(2).toLower();
    QString rest = m.captured(4).trimmed();
    if (rest.endsWith(QLatin1Char(';')))
        rest.chop(1);
    int i = 0;
    // The column is the first whitespace-delimited word of the rest; anything after it goes to
    // out.rest.
    while (i < rest.size() && !rest.at(i).isSpace())
        ++i;
    out.column = rest.left(i);
    if (out.column.size() >= 2 && out.column.startsWith(QLatin1Char('`')))
        out.column = out.column.mid(1, out.column.size() - 2);
    out.rest = rest.mid(i).trimmed();
    return true;
}

} // namespace sqltext
} // namespace vkp
