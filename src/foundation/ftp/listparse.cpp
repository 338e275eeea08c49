// Directory listing lines of FTP servers, one row per form a server may send.
#include "foundation/ftp/kelftp.h"
#include "foundation/utils/keldates.h"

#include <QDate>
#include <QRegularExpression>

namespace vkp {

namespace {

// Lower-case abbreviations compared case-insensitively; the index plus one is the month number.
const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

// "May" -> "05"; anything else is kept as it is.
QString monthNumber(const QString &m)
{
    // e.g. "May" matches index 4 and becomes "05" through the zero-padded width of 2; a value that
    // is already "05" matches nothing and is returned unchanged.
    for (int i = 0; i < 12; ++i)
        if (m.compare(QLatin1String(kMonths[i]), Qt::CaseInsensitive) == 0)
            return QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0'));
    return m;
}

// Facts "type=file;size=120;modify=20180515102030; name" (MLSD/MLST).
bool factList(const QString &lLine, TFileInfo &f)
{
    // Both '=' and ';' must occur after the first character, which rejects Unix and DOS lines that
    // lack either.
    if (lLine.indexOf(QLatin1Char('=')) < 1 || lLine.indexOf(QLatin1Char(';')) < 1)
        return false;
    bool named = false;
    for (const QString &part : lLine.split(QLatin1Char(';'))) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        // A part without '=' (or starting with it) is the name; the last such non-blank part wins,
        // so the text after the final ';' is taken.
        if (eq < 1) {
            if (!part.trimmed().isEmpty()) {
                f.name = part.trimmed();
                named = true;
            }
            continue;
        }
        const QString fact = part.left(eq).trimmed().toLower();
        const QString value = part.mid(eq + 1).trimmed();
        if (fact == QLatin1String("type")) {
            const QString v = value.toLower();
            f.isdir = v == QLatin1String("dir") || v == QLatin1String("cdir") || v == QLatin1String("pdir");
        } else if (fact == QLatin1String("modify") && value.size() >= 8) {
            f.timeoryear = value.left(4);
            f.month = value.mid(4, 2);
            f.day = value.mid(6, 2);
            if (value.size() == 14)
                f.dt = EncodeDateTime(value.left(4).toInt(), value.mid(4, 2).toInt(), value.mid(6, 2).toInt(),
                                      value.mid(8, 2).toInt(), value.mid(10, 2).toInt(), value.mid(12, 2).toInt(), 0);
        } else if (fact == QLatin1String("size")) {
            f.size = value.toLongLong();
        } else if (fact == QLatin1String("unix.owner")) {
            f.owner = value;
        } else if (fact == QLatin1String("unix.group")) {
            f.group = value;
        } else if (fact == QLatin1String("unix.mode")) {
            f.permission = value;
        }
    }
    // False when no name part was seen, even if facts were parsed.
    return named;
}

// Windows servers: "05-15-18  10:20AM       <DIR>          My Dir".
bool dosForm(const QString &lLine, TFileInfo &f)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{2})-(\d{2})-(\d{2}|\d{4})\s+(\d{1,2}):(\d{2})\s*([AaPp][Mm])?\s+(<DIR>|\d+)\s+(\S.*)$)"));
    const QRegularExpressionMatch m = re.match(lLine);
    if (!m.hasMatch())
        return false;
    // Two-digit years pivot at 70: "18" gives 2018, "85" gives 1985.
    int year = m.captured(3).toInt();
    if (m.captured(3).size() == 2)
        year += year < 70 ? 2000 : 1900;
    int hour = m.captured(4).toInt();
    const QString ampm = m.captured(6).toUpper();
    // 12-hour clock to 24: 10:20PM gives 22, 12:05AM gives 0; a line without AM or PM keeps its
    // hour as written.
    if (ampm == QLatin1String("PM") && hour < 12)
        hour += 12;
    else if (ampm == QLatin1String("AM") && hour == 12)
        hour = 0;
    f.month = m.captured(1);
    f.day = m.captured(2);
    f.timeoryear = QString::number(year);
    f.isdir = m.captured(7) == QLatin1String("<DIR>");
    // <DIR> rows carry no size, so directories get 0.
    f.size = f.isdir ? 0 : m.captured(7).toLongLong();
    f.name = m.captured(8);
    f.dt = EncodeDateTime(year, f.month.toInt(), f.day.toInt(), hour, m.captured(5).toInt(), 0, 0);
    return true;
}

// "drwxr-xr-x 2 user group 4096 May 15 10:20 My Dir" (ls -l, as FTP servers
// and SFTP long names give it).
bool unixForm(const QString &lLine, TFileInfo &f)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    static const QRegularExpression mode(QStringLiteral("^[-dlbcpsD][-rwxsStTlL]{9}[.+@]?$"));
    const QStringList parts = lLine.trimmed().split(blanks, Qt::SkipEmptyParts);
    // Needs at least nine fields and a first field of a type letter and nine permission letters,
    // optionally followed by '.', '+' or '@'; anything else is not this form.
    if (parts.size() < 9 || !mode.match(parts[0]).hasMatch())
        return false;
    f.permission = parts[0];
    f.isdir = parts[0].startsWith(QLatin1Char('d'));
    f.owner = parts[2];
    f.group = parts[3];
    f.size = parts[4].toLongLong();
    f.month = parts[5];
    f.day = parts[6];
    f.timeoryear = parts[7];
    // Everything from the ninth field on is the name, joined again with single spaces, so a run of
    // blanks inside a name becomes one.
    f.name = parts.mid(8).join(QLatin1Char(' '));
    // A link shows its target: "name -> target".
    if (parts[0].startsWith(QLatin1Char('l'))) {
        const qsizetype arrow = f.name.indexOf(QLatin1String(" -> "));
        if (arrow > 0)
            f.name.truncate(arrow);
    }
    return true;
}

struct TListForm {
    const char *name;
    bool (*parse)(const QString &, TFileInfo &);
};

// Tried in this order; the first form that accepts a line decides it.
const TListForm kListForms[] = {
    {"facts", &factList},
    {"dos", &dosForm},
    {"unix", &unixForm},
};

// The entry's date from the month, day and time-or-year texts.
double entryDate(const TFileInfo &f)
{
    const int month = monthNumber(f.month).toInt();
    const int day = f.day.toInt();
    const QDate today = QDate::currentDate();
    // An "HH:MM" entry omits its year: it is taken as this year unless its month lies after the
    // current month, then as last year; e.g. in March a "Nov" entry falls in last year's November.
    if (f.timeoryear.size() == 5 && f.timeoryear.contains(QLatin1Char(':'))) {
        const int year = today.month() < month ? today.year() - 1 : today.year();
        return EncodeDateTime(year, month, day, f.timeoryear.left(2).toInt(), f.timeoryear.mid(3, 2).toInt(), 0, 0);
    }
    // Otherwise timeoryear holds the year and the time is midnight.
    return EncodeDateTime(f.timeoryear.toInt(), month, day, 0, 0, 0, 0);
}

} // namespace

bool TKelFTP::ParseListLine(const QString &lLine, TFileInfo &lInfo)
{
    for (const TListForm &form : kListForms) {
        TFileInfo f;
        if (!form.parse(lLine, f))
            continue;
        // A form that accepts the line but yields an empty name rejects it outright; later forms
        // are not tried.
        if (f.name.isEmpty())
            return false;
        // dt is still 0 when the form could not build it (Unix lines, facts without all 14
        // digits), so it is derived from the month, day and time-or-year texts.
        if (f.dt == 0)
            f.dt = entryDate(f);
        lInfo = f;
        return true;
    }
    return false;
}

} // namespace vkp
