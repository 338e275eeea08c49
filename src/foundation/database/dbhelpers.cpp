#include "foundation/database/dbhelpers.h"

#include "foundation/utils/kelfmutils.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdio>

namespace vkp::dbh {

QString correctIS2S(const QString &s) { return CorrectIS2S(s); }
double roundCorrect(double v, int p) { return RoundCorrect(v, p); }
double correctD2D(double v, int p) { return CorrectD2D(v, p); }
QString correctDS2S(const QString &s, int p) { return CorrectDS2S(s, p); }

double toDouble(const QString &s, bool *ok)
{
    bool k = false;
    double v = s.trimmed().toDouble(&k);
    if (ok)
        *ok = k;
    return k ? v : 0.0;
}

qint64 s2i(const QString &s, qint64 def)
{
    QString t = s.trimmed();
    int b = t.indexOf(QLatin1Char(' '));
    if (b >= 0)
        t = t.left(b);
    bool ok = false;
    qint64 v = t.toLongLong(&ok);
    return ok ? v : def;
}

static bool isSep(QChar c) { return c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('/'); }

QString detectDateStr(const QString &in)
{
    QString s = in.trimmed();
    const int n = int(s.size());
    auto at = [&](int pos1) { return s.at(pos1 - 1); };
    if (n == 8 && at(3) == at(6) && isSep(at(3))) {
        int yy = s.mid(6, 2).toInt();
        QString cc = yy > 39 ? QStringLiteral("19") : QStringLiteral("20");
        return cc + s.mid(6, 2) + QLatin1Char('-') + s.mid(3, 2) + QLatin1Char('-') + s.left(2);
    }
    if (n == 8)
        return s.left(4) + QLatin1Char('-') + s.mid(4, 2) + QLatin1Char('-') + s.mid(6, 2);
    if (n == 10 && at(3) == at(6) && isSep(at(3)))
        return s.mid(6, 4) + QLatin1Char('-') + s.mid(3, 2) + QLatin1Char('-') + s.left(2);
    if (n >= 10 && at(5) == at(8) && isSep(at(5)))
        return s.left(4) + QLatin1Char('-') + s.mid(5, 2) + QLatin1Char('-') + s.mid(8, 2);
    return s;
}

QString detectTimeStr(const QString &in)
{
    QString s = in.trimmed();
    if (s.isEmpty())
        return QStringLiteral("00:00:00");
    int d = s.indexOf(QLatin1Char('.'));
    if (d >= 0)
        s = s.left(d);
    int p = s.indexOf(QLatin1Char('+'));
    if (p >= 0)
        s = s.left(p);
    const QStringList parts = s.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() > 3)
        return QString();
    QStringList out;
    for (int i = 0; i < 3; ++i) {
        int v = 0;
        if (i < parts.size()) {
            QString part = parts[i];
            while (!part.isEmpty() && !part.back().isDigit())
                part.chop(1); // "00Z"
            v = part.toInt();
        }
        out << QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
    }
    return out.join(QLatin1Char(':'));
}

QString detectDateTimeStr(const QString &in)
{
    QString s = in.trimmed();
    int sep = s.indexOf(QLatin1Char(' '));
    if (sep < 0)
        sep = s.indexOf(QLatin1Char('T'));
    QString d = s, t;
    if (sep >= 1) {
        d = s.left(sep);
        t = s.mid(sep + 1);
    }
    return detectDateStr(d) + QLatin1Char(' ') + detectTimeStr(t);
}

QDateTime parseDateTime(const QString &in)
{
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[ T](\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:\\.(\\d{1,3})\\d*)?)?)?$"));
    auto m = re.match(in.trimmed());
    if (!m.hasMatch())
        return {};
    QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!d.isValid())
        return {};
    QTime t(0, 0);
    if (m.lastCapturedIndex() >= 5 && !m.captured(4).isEmpty()) {
        t = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                  m.captured(7).isEmpty() ? 0 : m.captured(7).leftJustified(3, QLatin1Char('0')).toInt());
        if (!t.isValid())
            return {};
    }
    return QDateTime(d, t);
}

QString dateText(const QDateTime &d) { return d.date().toString(QStringLiteral("yyyy-MM-dd")); }

QString dateTimeText(const QDateTime &d)
{
    if (d.time() == QTime(0, 0))
        return dateText(d);
    return d.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

double toDelphiDate(const QDateTime &d)
{
    if (!d.isValid())
        return 0;
    static const QDate base(1899, 12, 30);
    return double(base.daysTo(d.date())) + d.time().msecsSinceStartOfDay() / 86400000.0;
}

QDateTime fromDelphiDate(double v)
{
    static const QDate base(1899, 12, 30);
    double days = std::floor(v);
    qint64 ms = qint64(std::llround((v - days) * 86400000.0));
    if (ms >= 86400000)
        ms = 86399999;
    return QDateTime(base.addDays(qint64(days)), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

qint64 toUnix(const QDateTime &d)
{
    return QDateTime(d.date(), d.time(), Qt::UTC).toSecsSinceEpoch();
}

QDateTime fromUnix(qint64 secs)
{
    const QDateTime u = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
    return QDateTime(u.date(), u.time());
}

bool isTrueWord(const QString &s)
{
    const QString t = s.toLower();
    return t == QLatin1String("1") || t == QLatin1String("yes") || t == QLatin1String("true") ||
           t == QLatin1String("ok") || t == QLatin1String("tak");
}

} // namespace vkp::dbh
