#include "updateemulator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace vkp {

bool TUpdateEmulator::Start(QString &lError, quint16 lPort, const QString &lHost)
{
    if (!fServer.Start(lError, lPort, lHost))
        return false;
    publish(); // "{base}" is known now
    return true;
}

void TUpdateEmulator::SetAnswer(const QString &lAnswer)
{
    {
        std::lock_guard<std::mutex> g(fMutex);
        fAnswer = lAnswer;
    }
    publish();
}

void TUpdateEmulator::AddInstaller(const QString &lName, const QByteArray &lContent)
{
    {
        std::lock_guard<std::mutex> g(fMutex);
        fInstallers.insert(lName, lContent);
    }
    fServer.SetFile(QStringLiteral("/download/") + lName, lContent);
    publish();
}

bool TUpdateEmulator::AddInstallersFrom(const QString &lPath)
{
    const QFileInfo info(lPath);
    QStringList files;
    if (info.isDir()) {
        const QDir d(lPath);
        for (const QString &n : d.entryList(QDir::Files, QDir::Name))
            files << d.filePath(n);
    } else {
        files << lPath;
    }
    for (const QString &f : files) {
        QFile file(f);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        AddInstaller(QFileInfo(f).fileName(), file.readAll());
    }
    return true;
}

QString TUpdateEmulator::Sha256(const QString &lName) const
{
    std::lock_guard<std::mutex> g(fMutex);
    const auto it = fInstallers.constFind(lName);
    if (it == fInstallers.constEnd())
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(*it, QCryptographicHash::Sha256).toHex());
}

QStringList TUpdateEmulator::Installers() const
{
    std::lock_guard<std::mutex> g(fMutex);
    return fInstallers.keys();
}

QString TUpdateEmulator::ExpandedAnswer() const
{
    QString a;
    {
        std::lock_guard<std::mutex> g(fMutex);
        a = fAnswer;
    }
    a.replace(QStringLiteral("{base}"), fServer.Port() ? Url(QString()) : QString());
    static const QRegularExpression digest(QStringLiteral("\\{sha256:([^}]*)\\}"));
    QString out;
    qsizetype last = 0;
    for (auto it = digest.globalMatch(a); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += a.mid(last, m.capturedStart() - last) + Sha256(m.captured(1));
        last = m.capturedEnd();
    }
    return out + a.mid(last);
}

void TUpdateEmulator::publish()
{
    fServer.SetResultsAnswers({ExpandedAnswer()});
}

} // namespace vkp
