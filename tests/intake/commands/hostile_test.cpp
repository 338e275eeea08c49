// A stranger and a misbehaving client on the shop's network, over real TCP:
// another till's open receipt, forged log lines, password guessing from many
// connections, and a flood of invalid requests.
#include "tcp_fixture.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <memory>
#include <vector>

using namespace vkp;
using namespace vkp::test;

namespace {

const QString kLogin = QStringLiteral("#PASSWORD#Ravlon7Teq");
const QString kNoLogin = QStringLiteral("+ERR#3#Brak autoryzacji do wykonywania komend (1)!");

struct Hostile : Server {
    // The day's main log file as its lines.
    QStringList logFile() const
    {
        QFile f(QDir(core->dir.path()).filePath(EventLogs::fileName('A', QDate::currentDate())));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    int logCount(const QString &text) const { return core->logTexts().filter(text).size(); }
};

} // namespace

// Till A has a receipt open. A stranger's lines are refused; another logged-in
// till waits for A's receipt and gives up with code 100; A's receipt prints
// with A's items and A's total only; A's disconnect cancels what it left open.
TEST_F(Hostile, AnotherTillsReceiptIsNeverChanged)
{
    RecordingDriver &d = core->attach();
    Client a, stranger, b;
    ASSERT_TRUE(a.open(port) && stranger.open(port) && b.open(port));
    ASSERT_EQ(a.cmd(kLogin), QStringLiteral("+OK"));
    ASSERT_EQ(b.cmd(kLogin), QStringLiteral("+OK"));
    ASSERT_EQ(a.cmd(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    ASSERT_EQ(a.cmd(QStringLiteral("#ITEM#Chleb#4.50#2")), QStringLiteral("+OK"));

    for (const char *cmd : {"#ITEM#INTRUZ#0.01#1#23#0.01", "#COMMIT#0.01#0.01", "#ROLLBACK", "#LOGDBOFF",
                            "#RECONNECTPRINTER"})
        EXPECT_EQ(stranger.cmd(QString::fromUtf8(cmd)), kNoLogin) << cmd;
    QElapsedTimer t;
    t.start();
    b.send("\x01#ITEM#INTRUZ#0.01#1#23#0.01\n");
    // The answer names who holds the printer.
    EXPECT_TRUE(b.raw(8000).startsWith("\x01+ERR#100#Drukarka w trakcie wydruku! Dokument otwarty przez: połączenie TCP"));
    EXPECT_GE(t.elapsed(), 4900);

    EXPECT_EQ(a.cmd(QStringLiteral("#ITEM#Masło#7.99")), QStringLiteral("+OK"));
    EXPECT_EQ(a.cmd(QStringLiteral("#COMMIT")), QStringLiteral("+OK"));
    ASSERT_EQ(d.lines.size(), 2u);
    EXPECT_EQ(d.lines[0].name, QStringLiteral("Chleb"));
    EXPECT_EQ(d.lines[1].name, QStringLiteral("Masło"));
    ASSERT_EQ(d.ends.size(), 1u);
    EXPECT_DOUBLE_EQ(d.ends[0].total, 16.99);

    // A leaves with a receipt open: it is cancelled, and B goes on at once.
    ASSERT_EQ(a.cmd(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    a.s.disconnectFromHost();
    ASSERT_TRUE(waitForLog(QStringLiteral("Serwer: Anulowano dokument pozostawiony otwarty")));
    t.restart();
    EXPECT_EQ(b.cmd(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    EXPECT_LT(t.elapsed(), 2000);
}

// An item name or a port with a line break never writes a line of its own
// into the daily log, and nothing of it is stored.
TEST_F(Hostile, ForgedLogLinesAreImpossible)
{
    core->attach();
    core->home->setDeveloperMode(true);
    Client c;
    ASSERT_TRUE(c.open(port));
    ASSERT_EQ(c.cmd(kLogin), QStringLiteral("+OK"));
    EXPECT_EQ(c.cmd(QStringLiteral("#ITEM#Chleb\rSerwer: Zatrzymano#1")),
              QStringLiteral("+ERR#1#Niedozwolony znak sterujący w komendzie"));
    EXPECT_EQ(c.cmd(QStringLiteral("#SETPRINTER#COM1\r\rSerwer: Zatrzymano#Posnet")),
              QStringLiteral("+ERR#1#Niedozwolony znak sterujący w komendzie"));
    // Bytes of an unknown request and an upload name reach the log only as escapes.
    c.send("\x02" "a\rSerwer: Zatrzymano\n1\nx");
    EXPECT_EQ(c.cmd(QStringLiteral("#HELLO")), hello());
    ASSERT_TRUE(waitForLog(QStringLiteral("Serwer: Odrzucono plik o niedozwolonej nazwie")));
    const QStringList lines = logFile();
    ASSERT_FALSE(lines.isEmpty());
    const QRegularExpression entry(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: "));
    for (const QString &l : lines) {
        EXPECT_TRUE(entry.match(l).hasMatch()) << l.toStdString();
        EXPECT_FALSE(l.contains(QLatin1Char('\r')) || l.contains(QLatin1Char('\n')));
        EXPECT_FALSE(l.mid(21).startsWith(QLatin1String("Serwer: Zatrzymano"))) << l.toStdString();
    }
    EXPECT_EQ(core->home->Config().lGlobalPrinterPort, QString());
    EXPECT_FALSE(core->store.ValueExists(QStringLiteral("PrinterPort")));
}

// Many connections from one address guessing: the tries are spaced, doubling
// after the first few failures up to the maximum, whatever the number of
// connections; the failures are logged by address in one line, never the
// guesses; the right password still opens a connection once its turn comes.
TEST(HostileLogins, GuessingIsSlowedAndLoggedPerAddress)
{
    struct Fixture : Hostile {
        void SetUp() override {}
        void TestBody() override {}
    } s;
    s.start({{QStringLiteral("PasswordFailDelay"), 100}, {QStringLiteral("PasswordFailMaxDelay"), 800}});
    // One guess per new connection, one after another: the turns of the
    // address are spaced 100, 100, 100, then 200, 400, 800 ms.
    QElapsedTimer t;
    t.start();
    qint64 lastGap = 0, before = 0;
    for (int i = 0; i < 7; ++i) {
        Client g;
        ASSERT_TRUE(g.open(s.port));
        EXPECT_EQ(g.cmd(QStringLiteral("#PASSWORD#zgadywane%1").arg(i)), QStringLiteral("+ERR#4#Niepoprawne hasło!"));
        lastGap = t.elapsed() - before;
        before = t.elapsed();
    }
    EXPECT_GE(t.elapsed(), 1600); // 700 ms without the back-off
    EXPECT_GE(lastGap, 700);
    EXPECT_EQ(s.core->home->LoginGuard().Failures(QStringLiteral("127.0.0.1")), 7);

    // Now many connections at once: one try may take the next turn, the rest
    // are refused without a comparison.
    constexpr int kGuessers = 8;
    std::vector<std::unique_ptr<Client>> guessers;
    for (int i = 0; i < kGuessers; ++i) {
        guessers.push_back(std::make_unique<Client>());
        ASSERT_TRUE(guessers.back()->open(s.port));
    }
    for (int i = 0; i < kGuessers; ++i)
        guessers[i]->send(QStringLiteral("\x01#PASSWORD#zgadywane-r%1\n").arg(i).toUtf8());
    int wrong = 0, throttled = 0;
    for (auto &g : guessers) {
        const QByteArray a = g->raw(20000);
        if (a == QByteArray("\x01+ERR#4#Niepoprawne hasło!\r\n"))
            ++wrong;
        else if (a.startsWith("\x01+ERR#4#Zbyt wiele nieudanych logowań"))
            ++throttled;
        else
            ADD_FAILURE() << a.toStdString();
    }
    EXPECT_LE(wrong, 2);
    EXPECT_EQ(wrong + throttled, kGuessers);
    EXPECT_EQ(s.core->home->LoginGuard().Failures(QStringLiteral("127.0.0.1")), 7 + wrong);

    // The right password from a new connection: accepted when its turn comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1700));
    Client right;
    ASSERT_TRUE(right.open(s.port));
    EXPECT_EQ(right.cmd(kLogin), QStringLiteral("+OK"));
    EXPECT_TRUE(s.waitForLog(QStringLiteral("Serwer: Koniec serii nieudanych logowań z adresu 127.0.0.1")));

    EXPECT_EQ(s.logCount(QStringLiteral("Serwer: Nieudane logowanie z adresu 127.0.0.1")), 1);
    EXPECT_TRUE(s.core->logTexts().filter(QStringLiteral("zgadywane")).isEmpty());
    EXPECT_LE(s.logCount(QStringLiteral("logowa")), 3);
    s.TearDown();
}

// 100,000 bytes of invalid request kinds: each answered until the connection
// is closed for sending nothing else, with a few log lines only.
TEST_F(Hostile, FloodOfInvalidRequestsIsCutShort)
{
    Client flood, bystander;
    ASSERT_TRUE(flood.open(port) && bystander.open(port));
    flood.send(QByteArray(100000, '\x05'));
    EXPECT_TRUE(flood.closedByServer(10000));
    EXPECT_TRUE(waitForLog(QStringLiteral("Serwer: Zamknięto połączenie 127.0.0.1: same niepoprawne żądania (64 z rzędu)")));
    EXPECT_LE(logCount(QStringLiteral("Incorrect CMD")), 2 * 3);
    EXPECT_GE(logCount(QStringLiteral("Incorrect CMD(5)")), 1);
    EXPECT_EQ(bystander.cmd(QStringLiteral("#HELLO")), hello());

    // Invalid requests between good ones are answered and the connection stays.
    Client mixed;
    ASSERT_TRUE(mixed.open(port));
    for (int i = 0; i < 100; ++i) {
        mixed.send("\x07");
        EXPECT_EQ(mixed.raw(), QByteArray("\x01+FAIL:7\r\n"));
        if (i % 10 == 9)
            EXPECT_EQ(mixed.cmd(QStringLiteral("#HELLO")), hello());
    }
    EXPECT_EQ(mixed.cmd(QStringLiteral("#HELLO")), hello());
}
