/*
 * Checks EventLogs, which keeps a main pane capped at 1000 lines, a device pane, and daily files
 * named by EventLogs::fileName from a kind letter and a date. The fixture points the logs at a
 * temporary folder and replaces the clock with the settable now, so every stamp and file name is
 * fixed and a test can move time forward. File lines end with CRLF and are encoded in
 * Windows-1250, and pane lines carry the same "yyyy-MM-dd hh:mm:ss: " stamp. Tests also cover
 * developer-mode gating, removal from the pane only, recreating a deleted file, concurrent writers
 * and escaping of control characters.
 */
#include "service/eventlogs.h"

#include "foundation/utils/codepage.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <thread>
#include <vector>

using namespace vkp;

namespace {

struct LogsFixture : ::testing::Test {
    QTemporaryDir dir;
    EventLogs logs;
    // A fixed time for the clock. Tests assign a new value to cross midnight.
    QDateTime now{QDate(2018, 5, 15), QTime(12, 0, 0)};
    void SetUp() override
    {
        logs.setDataFolder(dir.path());
        // The lambda captures this, so each call of the clock reads the current value of now.
        logs.setClock([this] { return now; });
    }
    // Returns the whole daily file, or empty bytes when it cannot be opened, so a missing file and
    // an empty one look the same.
    QByteArray file(char kind, const QDate &d) const
    {
        QFile f(QDir(dir.path()).filePath(EventLogs::fileName(kind, d)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace

// With 1005 entries the pane drops the five oldest (0 to 4) and starts at 5, while the file keeps
// all 1005 lines.
TEST_F(LogsFixture, PaneKeepsTheLast1000EntriesAndTheFileAll)
{
    for (int i = 0; i < 1005; ++i)
        logs.Logs(QStringLiteral("Serwer: %1").arg(i));
    const QStringList pane = logs.mainPane().lines();
    ASSERT_EQ(pane.size(), 1000);
    EXPECT_EQ(pane.first(), QStringLiteral("2018-05-15 12:00:00: Serwer: 5"));
    EXPECT_EQ(pane.last(), QStringLiteral("2018-05-15 12:00:00: Serwer: 1004"));
    EXPECT_EQ(file('A', now.date()).count("\r\n"), 1005);
}

TEST_F(LogsFixture, PolishLettersReachTheFileInWindows1250)
{
    const QString text = QStringLiteral("Drukarka: Łączenie do drukarki źćż");
    logs.Logs(text);
    EXPECT_EQ(logs.mainPane().lines().last(), QStringLiteral("2018-05-15 12:00:00: ") + text);
    EXPECT_EQ(file('A', now.date()), toCp1250(QStringLiteral("2018-05-15 12:00:00: ") + text) + "\r\n");
}

TEST_F(LogsFixture, RemoveLastRemovesOnlyTheNewestMatch)
{
    logs.Logs(QStringLiteral("Drukarka: pierwsza"));
    logs.Logs(QStringLiteral("Serwer: x"));
    logs.Logs(QStringLiteral("Drukarka: druga"));
    logs.Logs(QStringLiteral("Serwer: y"));
    // The newest line matching the prefix, "druga", leaves the pane, which leaves three lines. A
    // text with no match changes nothing.
    logs.LogsRemoveLast(QStringLiteral("Drukarka:"));
    const QStringList pane = logs.mainPane().lines();
    ASSERT_EQ(pane.size(), 3);
    EXPECT_TRUE(pane[0].endsWith(QStringLiteral("pierwsza")));
    EXPECT_TRUE(pane[2].endsWith(QStringLiteral("Serwer: y")));
    logs.LogsRemoveLast(QStringLiteral("nothing like this"));
    EXPECT_EQ(logs.mainPane().count(), 3);
    EXPECT_EQ(file('A', now.date()).count("\r\n"), 4); // the file keeps everything
}

TEST_F(LogsFixture, DeviceLogAndVerboseTracesNeedDeveloperMode)
{
    logs.PrinterLogs(QStringLiteral("CMD-Beep"));
    logs.LogsFull(QStringLiteral("HTTP: trace"));
    // Without developer mode the device entry reaches only its pane, and the verbose trace goes
    // nowhere.
    EXPECT_EQ(logs.devicePane().count(), 1);
    EXPECT_EQ(logs.mainPane().count(), 0);
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath(EventLogs::fileName('B', now.date()))));

    logs.setDeveloperMode(true);
    logs.PrinterLogs(QStringLiteral("CMD-Beep"));
    logs.LogsFull(QStringLiteral("HTTP: trace"));
    EXPECT_EQ(file('B', now.date()).count("\r\n"), 1);
    EXPECT_EQ(logs.mainPane().count(), 1);
}

TEST_F(LogsFixture, EntryAfterMidnightGoesToTheNewDaysFile)
{
    now = QDateTime(QDate(2018, 5, 15), QTime(23, 59, 59));
    logs.Logs(QStringLiteral("a"));
    now = QDateTime(QDate(2018, 5, 16), QTime(0, 0, 1));
    logs.Logs(QStringLiteral("b"));
    EXPECT_TRUE(file('A', QDate(2018, 5, 15)).endsWith("a\r\n"));
    EXPECT_TRUE(file('A', QDate(2018, 5, 16)).endsWith("b\r\n"));
}

TEST_F(LogsFixture, DailyFileRemovedWhileRunningIsCreatedAnew)
{
    logs.Logs(QStringLiteral("first"));
    const QString path = QDir(dir.path()).filePath(EventLogs::fileName('A', now.date()));
    ASSERT_TRUE(QFile::remove(path));
    QThread::msleep(1100); // the file's presence is looked at once a second
    logs.Logs(QStringLiteral("second"));
    EXPECT_EQ(file('A', now.date()), "2018-05-15 12:00:00: second\r\n");
}

TEST_F(LogsFixture, MissingFolderKeepsThePaneEntry)
{
    logs.setDataFolder(dir.filePath(QStringLiteral("does/not/exist")));
    logs.Logs(QStringLiteral("Serwer: ok"));
    EXPECT_EQ(logs.mainPane().count(), 1);
}

// Four threads write 200 lines each, every one ending in 50 x's, so any interleaving would break
// some line's ending. 800 whole lines are expected.
TEST_F(LogsFixture, ConcurrentWritersNeverInterleaveLines)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i)
                logs.Logs(QStringLiteral("T%1-%2-").arg(t).arg(i) + QString(50, QLatin1Char('x')));
        });
    }
    for (auto &th : threads)
        th.join();
    const QList<QByteArray> lines = file('A', now.date()).split('\n');
    int count = 0;
    for (const QByteArray &l : lines) {
        if (l.isEmpty())
            continue;
        ++count;
        EXPECT_TRUE(l.endsWith(QByteArray(50, 'x') + "\r")) << l.constData();
    }
    EXPECT_EQ(count, 800);
    // Per-thread order is kept in the pane.
    int last[4] = {-1, -1, -1, -1};
    for (const QString &l : logs.mainPane().lines()) {
        // mid(21) skips the 21-character stamp "2018-05-15 12:00:00: ", leaving "T<t>-<i>-xxx…".
        // Splitting on '-' then gives the thread and the index.
        const QStringList parts = l.mid(21).split(QLatin1Char('-'));
        const int t = parts[0].mid(1).toInt();
        const int i = parts[1].toInt();
        EXPECT_GT(i, last[t]);
        last[t] = i;
    }
}

// Text from outside (an item name, a file name, a peer's bytes) can never
// start a log line: control characters are shown as escapes.
TEST_F(LogsFixture, ControlCharactersNeverStartALine)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("ITEM:Chleb\r\nSerwer: Zatrzymano"), QStringLiteral("ITEM:Chleb\\r\\nSerwer: Zatrzymano")},
        {QStringLiteral("a\rb\nc\td"), QStringLiteral("a\\rb\\nc\\td")},
        {QString::fromUtf8("x\x01y\x7f"), QStringLiteral("x\\x01y\\x7f")},
        {QStringLiteral("p\u2028q\u0085r"), QStringLiteral("p\\u2028q\\x85r")},
        {QStringLiteral("C:\\dane\\plik.in"), QStringLiteral("C:\\dane\\plik.in")},
    };
    for (const auto &[in, shown] : cases)
        EXPECT_EQ(EventLogs::Visible(in), shown) << in.toStdString();
    logs.Logs(cases[0].first);
    logs.PrinterLogs(cases[0].first);
    const QByteArray text = file('A', now.date());
    // There is only one CRLF in the main file, so the embedded line break was escaped rather than
    // written.
    EXPECT_EQ(text.count("\r\n"), 1);
    EXPECT_FALSE(text.contains("\r\nSerwer"));
    EXPECT_TRUE(logs.mainPane().lines().last().endsWith(QLatin1String("Chleb\\r\\nSerwer: Zatrzymano")));
}
