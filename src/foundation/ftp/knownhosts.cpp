/*
 * Reads and appends the OpenSSH-style known-hosts file named by fFile, and derives from a raw key
 * blob the two texts an entry and a log line need: its type name and its SHA-256 fingerprint. Find
 * rescans the file on every call, so a key written by Add is seen by the next lookup. Add rewrites
 * the whole file through QSaveFile, so a failed write leaves the earlier contents in place.
 */
#include "foundation/ftp/knownhosts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

namespace vkp {

QString TKnownHosts::EntryName(const QString &lHost, int lPort)
{
    // Port 22 is stored bare, as OpenSSH writes it; any other port is bracketed, e.g. host h on
    // 2222 gives "[h]:2222".
    if (lPort == 22)
        return lHost;
    return QLatin1Char('[') + lHost + QStringLiteral("]:") + QString::number(lPort);
}

QString TKnownHosts::KeyType(const QByteArray &lKey)
{
    if (lKey.size() < 4)
        return QStringLiteral("unknown");
    // The blob opens with a 4-byte big-endian length and then the type name; a length of zero,
    // above 64 or past the blob's end gives "unknown" instead of reading out of range.
    const quint32 len = qFromBigEndian<quint32>(lKey.constData());
    if (len == 0 || len > 64 || qsizetype(len) > lKey.size() - 4)
        return QStringLiteral("unknown");
    return QString::fromLatin1(lKey.mid(4, len));
}

bool TKnownHosts::Find(const QString &lName, QByteArray &lKey) const
{
    QFile f(fFile);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    while (!f.atEnd()) {
        // simplified() collapses runs of blanks so the fields split on single spaces; lines with
        // fewer than three fields and comment lines are skipped, and the first line with a
        // matching name wins.
        const QList<QByteArray> parts = f.readLine().simplified().split(' ');
        if (parts.size() < 3 || parts[0].startsWith('#'))
            continue;
        if (QString::fromUtf8(parts[0]) == lName) {
            lKey = QByteArray::fromBase64(parts[2]);
            return true;
        }
    }
    return false;
}

bool TKnownHosts::Add(const QString &lName, const QByteArray &lKey, QString &lError) const
{
    QByteArray old;
    {
        QFile f(fFile);
        if (f.exists()) {
            if (!f.open(QIODevice::ReadOnly)) {
                lError = f.errorString();
                return false;
            }
            old = f.readAll();
        }
    }
    // Puts the new entry on a line of its own when the file ended without a newline.
    if (!old.isEmpty() && !old.endsWith('\n'))
        old += '\n';
    QDir().mkpath(QFileInfo(fFile).absolutePath());
    QSaveFile out(fFile);
    if (!out.open(QIODevice::WriteOnly)) {
        lError = out.errorString();
        return false;
    }
    out.write(old + lName.toUtf8() + ' ' + KeyType(lKey).toLatin1() + ' ' + lKey.toBase64() + '\n');
    // commit() replaces the file only when every write succeeded.
    if (!out.commit()) {
        lError = out.errorString();
        return false;
    }
    return true;
}

QString TKnownHosts::Fingerprint(const QByteArray &lKey)
{
    QByteArray b64 = QCryptographicHash::hash(lKey, QCryptographicHash::Sha256).toBase64();
    // The trailing '=' padding is dropped to match the form ssh-keygen prints.
    while (b64.endsWith('='))
        b64.chop(1);
    return QStringLiteral("SHA256:") + QString::fromLatin1(b64);
}

} // namespace vkp
