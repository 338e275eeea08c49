/*
 * Keeps the two in-memory log panes and their daily text files. Each entry passes through write,
 * which, under one writer mutex, puts a per-second timestamp in front, escapes control characters
 * with Visible, appends the result to a LogPane and, when asked and a data folder is set, encodes
 * it with toCp1250 and appends it with CR LF to that kind's file. LogPane guards its deque with a
 * mutex of its own, so window threads can copy it, and it emits its signals after that mutex is
 * released. Open files are cached per kind and dropped whenever the data folder changes.
 */
#include "service/eventlogs.h"

#include "foundation/utils/codepage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace vkp {

// Copies the entries under the pane's lock, so a reader on another thread gets a consistent
// snapshot while writers keep appending.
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
    // The pane holds at most kMaxEntries lines, so the 1001st append drops the oldest. The signals
    // go out after the lock is released, appended first and then removed(0), so a listener briefly
    // sees kMaxEntries + 1 rows.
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
        // Searches from the newest entry backwards and erases only the first match. Its index is
        // reported so a model can drop that row; when no entry contains text it returns false and
        // emits nothing.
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
    // Closing both cached files makes the next write of each kind reopen in the new folder instead
    // of carrying on in the old one.
    for (OpenFile &of : fFiles)
        of.file.reset();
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
    fSystemClock = false;
    // Resetting fStampSecs forces the next write to format a fresh stamp from the new clock, even
    // when that clock reports the same second.
    fStampSecs = -1;
}

namespace {

// These are the characters Visible escapes: C0 controls, DEL, NEL (0x85) and the Unicode line and
// paragraph separators.
bool needsEscape(char16_t u) { return u < 0x20 || u == 0x7f || u == 0x85 || u == 0x2028 || u == 0x2029; }

} // namespace

QString EventLogs::Visible(const QString &S)
{
    qsizetype i = 0;
    while (i < S.size() && !needsEscape(S.at(i).unicode()))
        ++i;
    if (i == S.size())
        return S;
    QString out = S.left(i);
    out.reserve(S.size() + 8);
    for (; i < S.size(); ++i) {
        const char16_t u = S.at(i).unicode();
        if (!needsEscape(u))
            out += S.at(i);
        else if (u == u'\r')
            out += QLatin1String("\\r");
        else if (u == u'\n')
            out += QLatin1String("\\n");
        else if (u == u'\t')
            out += QLatin1String("\\t");
        else
            out += (u < 0x100 ? QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'))
                              : QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0')));
    }
    return out;
}

// Kind 'A' gives logsA-yyyy-MM-dd.txt; with the date in year-month-day order, the files sort by
// day.
QString EventLogs::fileName(char kind, const QDate &date)
{
    return QStringLiteral("logs") + QLatin1Char(kind) + QLatin1Char('-') + date.toString(QStringLiteral("yyyy-MM-dd"))
           + QStringLiteral(".txt");
}

void EventLogs::write(LogPane &pane, char kind, bool toFile, const QString &S)
{
    std::lock_guard<std::mutex> g(fWriteMutex);
    // The local time of the stamp is worked out once a second: a local time
    // asks the C library for the time zone, which reads the zone file's
    // status from the disk each time (two system calls per entry before).
    QDate date;
    if (fSystemClock) {
        const qint64 secs = QDateTime::currentMSecsSinceEpoch() / 1000;
        if (secs != fStampSecs) {
            const QDateTime now = QDateTime::fromSecsSinceEpoch(secs);
            fStampSecs = secs;
            fStamp = now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral(": ");
            fStampDate = now.date();
        }
        // fStampDate is only kept on the system-clock path; a test clock gives the date from each
        // of its own readings.
        date = fStampDate;
    } else {
        const QDateTime now = fClock();
        const qint64 secs = now.toSecsSinceEpoch();
        if (secs != fStampSecs) {
            fStampSecs = secs;
            fStamp = now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral(": ");
        }
        date = now.date();
    }
    // The stamp ends in ": ", so an entry reads "yyyy-MM-dd hh:mm:ss: text".
    const QString entry = fStamp + Visible(S);
    pane.append(entry);
    // Entries not meant for a file, or written before a data folder is set, stay in the pane only.
    if (!toFile || fDataFolder.isEmpty())
        return;
    appendToFile(kind, date, toCp1250(entry) + "\r\n");
}

void EventLogs::appendToFile(char kind, const QDate &date, const QByteArray &line)
{
    // Any failure leaves the entry in the pane only.
    OpenFile &of = fFiles[kind == 'A' ? 0 : 1];
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // A slot with no file, or a file made for another day, reopens; the first entry dated a new
    // day starts that day's file.
    bool reopen = !of.file || of.date != date;
    // A file removed or moved away by someone else is created anew within a second.
    if (!reopen && nowMs - of.checkedAt >= 1000) {
        of.checkedAt = nowMs;
        reopen = !QFile::exists(of.path);
    }
    if (reopen) {
        const QString path = QDir(fDataFolder).filePath(fileName(kind, date));
        of.file = std::make_unique<QFile>(path);
        of.path = path;
        of.date = date;
        of.checkedAt = nowMs;
        // Append keeps the day's earlier entries, and Unbuffered hands each line straight to the
        // system. If the open fails the slot stays empty, so the next entry tries to open again.
        if (!of.file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            of.file.reset();
            return;
        }
    }
    if (of.file->write(line) != line.size())
        of.file.reset(); // try a fresh open with the next entry
}

void EventLogs::Logs(const QString &S) { write(fMain, 'A', true, S); }

// Developer-only detail reaches the main log and its file only while developer mode is on.
void EventLogs::LogsFull(const QString &S)
{
    if (fDeveloperMode)
        Logs(S);
}

// Takes the writer lock, so a removal cannot land between another entry's pane append and its file
// write.
void EventLogs::LogsRemoveLast(const QString &S)
{
    std::lock_guard<std::mutex> g(fWriteMutex);
    fMain.removeLastContaining(S);
}

// Device entries always reach the device pane, but they reach its file only in developer mode.
void EventLogs::PrinterLogs(const QString &S) { write(fDevice, 'B', fDeveloperMode, S); }

} // namespace vkp
