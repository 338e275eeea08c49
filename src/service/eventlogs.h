#pragma once
// The two running logs of the server: the main log and the device log. Each is
// a pane of at most 1000 entries (a model the window shows) and a daily file in
// the data folder ("logsA-"/"logsB-" + date + ".txt", Windows-1250, CR LF).
//
// Every operation may be called from any thread. One lock covers the pane
// update and the file append, so entries keep the order in which they were
// made and lines never interleave in a file.
#include <QObject>
#include <QString>
#include <QStringList>

#include <QDate>
#include <QFile>

#include <deque>
#include <memory>
#include <functional>
#include <mutex>

namespace vkp {

class LogPane : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxEntries = 1000;

    QStringList lines() const;
    int count() const;

Q_SIGNALS:
    // Emitted from the writer's thread; connect with a queued connection in windows.
    void appended(const QString &line);
    void removed(int index);

private:
    friend class EventLogs;
    void append(const QString &line); // caller holds the logs' lock
    bool removeLastContaining(const QString &text);

    mutable std::mutex fMutex;
    std::deque<QString> fLines;
};

class EventLogs : public QObject {
    Q_OBJECT
public:
    explicit EventLogs(QObject *parent = nullptr);

    void setDataFolder(const QString &lFolder);
    QString dataFolder() const;
    void setDeveloperMode(bool on);
    bool developerMode() const;
    // Replaces the clock (tests); returns local date-time now.
    void setClock(std::function<QDateTime()> clock);

    void Logs(const QString &S);
    void LogsFull(const QString &S);
    void LogsRemoveLast(const QString &S);
    void PrinterLogs(const QString &S);

    LogPane &mainPane() { return fMain; }
    LogPane &devicePane() { return fDevice; }

    // The text of an entry as the logs keep it: control characters become
    // visible escapes ("\r" as "\\r", others as "\\xNN"), so nothing logged -
    // an item name, a file name, a peer's bytes - can start a line of its own.
    static QString Visible(const QString &S);

    // The daily file name for a log kind ('A' main, 'B' device) at a date.
    static QString fileName(char kind, const QDate &date);

private:
    void write(LogPane &pane, char kind, bool toFile, const QString &S);
    void appendToFile(char kind, const QDate &date, const QByteArray &line);

    // The day's file of each log stays open between entries (every entry is
    // written straight through, unbuffered); it is reopened when the day, the
    // folder or the file itself changes.
    struct OpenFile {
        std::unique_ptr<QFile> file;
        QString path;
        QDate date;           // the day the path was made for
        qint64 checkedAt = 0; // ms since epoch of the last existence check
    };
    OpenFile fFiles[2];
    // The text of the last second formatted, reused while the second lasts.
    qint64 fStampSecs = -1;
    QString fStamp;
    QDate fStampDate;          // the local date of fStampSecs (system clock)
    bool fSystemClock = true;  // fClock is the system's (no test clock set)
    std::mutex fWriteMutex;
    LogPane fMain;
    LogPane fDevice;
    QString fDataFolder;
    bool fDeveloperMode = false;
    std::function<QDateTime()> fClock;
};

} // namespace vkp
