#include "service/eventlogs.h"

#include "foundation/utils/codepage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace vkp {

QStringList LogPane::lines() const
{
    std::lock_guard<std::mutex> g(fMutex);
    QStringList out;
    out.reserve(static_cast<qsizetype>(fLines.size()));
    for (const QString &l : fLines)
        out << l;
    return out;
}

int LogPane::count() const
{
    std::lock_guard<std::mutex> g(fMutex);
    return static_cast<int>(fLines.size());
}

void LogPane::append(const QString &line)
{
    bool trimmed = false;
    {
        std::lock_guard<std::mutex> g(fMutex);
        fLines.push_back(line);
        if (fLines.size() > kMaxEntries) {
            fLines.pop_front();
            trimmed = true;
        }
    }
    Q_EMIT appended(line);
    if (trimmed)
        Q_EMIT removed(0);
}

bool LogPane::removeLastContaining(const QString &text)
{
    int index = -1;
    {
        std::lock_guard<std::mutex> g(fMutex);
        for (int i = static_cast<int>(fLines.size()) - 1; i >= 0; --i) {
            if (fLines[static_cast<size_t>(i)].contains(text)) {
                fLines.erase(fLines.begin() + i);
                index = i;
                break;
            }
        }
    }
    if (index < 0)
        return false;
    Q_EMIT removed(index);
    return true;
}

EventLogs::EventLogs(QObject *parent) : QObject(parent), fClock([] { return QDateTime::currentDateTime(); }) {}

void EventLogs::setDataFolder(const QString &lFolder)
{
    std::lock_guard<std::mutex> g(fWriteMutex);
    fDataFolder = lFolder;
}

QString EventLogs::dataFolder() const { return fDataFolder; }

void EventLogs::setDeveloperMode(bool on)
{
    std::lock_guard<std::mutex> g(fWriteMutex);
    fDeveloperMode = on;
}

bool EventLogs::developerMode() const { return fDeveloperMode; }

void EventLogs::setClock(std::function<QDateTime()> clock)
{
    std::lock_guard<std::mutex> g(fWriteMutex);
    fClock = std::move(clock);
}

QString EventLogs::fileName(char kind, const QDate &date)
{
    return QStringLiteral("logs") + QLatin1Char(kind) + QLatin1Char('-') + date.toString(QStringLiteral("yyyy-MM-dd"))
           + QStringLiteral(".txt");
}

void EventLogs::write(LogPane &pane, char kind, bool toFile, const QString &S)
{
    std::lock_guard<std::mutex> g(fWriteMutex);
    const QDateTime now = fClock();
    const QString entry = now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral(": ") + S;
    pane.append(entry);
    if (!toFile || fDataFolder.isEmpty())
        return;
    // Opened and closed per entry; any failure leaves the entry in the pane only.
    QFile f(QDir(fDataFolder).filePath(fileName(kind, now.date())));
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(toCp1250(entry) + "\r\n");
}

void EventLogs::Logs(const QString &S) { write(fMain, 'A', true, S); }

void EventLogs::LogsFull(const QString &S)
{
    if (fDeveloperMode)
        Logs(S);
}

void EventLogs::LogsRemoveLast(const QString &S)
{
    std::lock_guard<std::mutex> g(fWriteMutex);
    fMain.removeLastContaining(S);
}

void EventLogs::PrinterLogs(const QString &S) { write(fDevice, 'B', fDeveloperMode, S); }

} // namespace vkp
