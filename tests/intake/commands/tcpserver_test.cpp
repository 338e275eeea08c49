/*
 * Tests the command server over loopback sockets, using the Server fixture and the blocking
 * Client. The tests cover request and answer framing and its text encoding, connection counting
 * and its log lines, and a login that is kept per connection. They also cover uploads and their
 * confinement to the upload folder, per-connection limits and time-outs, stopping and restarting
 * the server, and a port already in use. Tests that need other settings build a local subclass of
 * Server, call start with a map and call TearDown themselves, because gtest does not run those
 * objects.
 */
#include "tcp_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>

using namespace vkp;
using namespace vkp::test;


TEST_F(Server, RequestAndAnswerFraming)
{
    Client c;
    ASSERT_TRUE(c.open(port));
    const QByteArray expected = "\x01" + hello().toUtf8() + "\r\n";
    c.send("\x01#HELLO\n");
    EXPECT_EQ(c.raw(), expected);
    // A request may end with a bare LF or with CR LF; either way the answer ends in CR LF.
    c.send("\x01#HELLO\r\n");
    EXPECT_EQ(c.raw(), expected);
    // Requests sent ahead of their answers are served one after another.
    c.send("\x01#HELLO\n\x01" "FOO\n\x05\x01#hello\n");
    EXPECT_EQ(c.raw(), expected);
    EXPECT_EQ(c.raw(), QByteArray("\x01+ERR#1#Nierozponana komenda\r\n"));
    // The stray byte gets its own failure answer, which carries its value. The lower-case #hello
    // after it still gets the greeting, so commands are matched without regard to case.
    EXPECT_EQ(c.raw(), QByteArray("\x01+FAIL:5\r\n"));
    EXPECT_EQ(c.raw(), expected);
    EXPECT_TRUE(waitForLog(QStringLiteral("Serwer: Incorrect CMD(5)")));
    // Polish letters travel as UTF-8 both ways; a line in the system code page is understood too.
    EXPECT_EQ(c.cmd(QStringLiteral("#ŻÓŁW")), QStringLiteral("+ERR#1#Nierozponana komenda: ŻÓŁW"));
    // One byte that is not valid UTF-8 is sent raw; the expectation compares the decoded UTF-8
    // answer.
    c.send(QByteArray("\x01#\xafW\n"));
    EXPECT_EQ(QString::fromUtf8(c.raw()), QStringLiteral("\x01+ERR#1#Nierozponana komenda: ŻW\r\n"));
}

TEST_F(Server, ConnectAndDisconnectAreLoggedAndCounted)
{
    {
        // Both clients are destroyed at the closing brace, which closes their sockets and lets the
        // count fall to zero.
        Client a, b;
        ASSERT_TRUE(a.open(port));
        ASSERT_TRUE(b.open(port));
        EXPECT_TRUE(waitForConnections(2));
        EXPECT_EQ(core->home->ServerConnectionsText(), QStringLiteral("2"));
        // Each gets the answers to its own lines.
        EXPECT_EQ(a.cmd(QStringLiteral("#PASSWORD#zle")), QStringLiteral("+ERR#4#Niepoprawne hasło!"));
        EXPECT_EQ(b.cmd(QStringLiteral("#HELLO")), hello());
    }
    EXPECT_TRUE(waitForConnections(0));
    ASSERT_TRUE(waitForLog(QStringLiteral("Serwer: Rozłączono... ")));
    // Each line carries the peer address twice and a timestamp. The connect line has no space
    // after the dots and the disconnect line has one, which is why the two patterns differ.
    const QRegularExpression connected(QStringLiteral(
        "^Serwer: Połączono\\.\\.\\.127\\.0\\.0\\.1  // 127\\.0\\.0\\.1  @ \\d{4}-\\d\\d-\\d\\d->\\d\\d:\\d\\d:\\d\\d$"));
    const QRegularExpression disconnected(QStringLiteral(
        "^Serwer: Rozłączono\\.\\.\\. 127\\.0\\.0\\.1  // 127\\.0\\.0\\.1  @ \\d{4}-\\d\\d-\\d\\d->\\d\\d:\\d\\d:\\d\\d$"));
    EXPECT_EQ(core->logTexts().filter(connected).size(), 2);
    EXPECT_TRUE(waitForLog(QStringLiteral("Serwer: Rozłączono")));
    QElapsedTimer t;
    t.start();
    // The two disconnect lines can be logged at different times, so the test waits for both before
    // it counts them.
    while (core->logTexts().filter(disconnected).size() < 2 && t.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(core->logTexts().filter(disconnected).size(), 2);
}

TEST_F(Server, LoginEndsWithTheConnection)
{
    core->attach();
    {
        Client c;
        ASSERT_TRUE(c.open(port));
        EXPECT_EQ(c.cmd(QStringLiteral("#PASSWORD#Ravlon7Teq")), QStringLiteral("+OK"));
        EXPECT_EQ(c.cmd(QStringLiteral("#CASH")), QStringLiteral("+OK#1234.50"));
    }
    // The login belonged to the closed connection, so a new client is refused #CASH with error 3.
    Client again;
    ASSERT_TRUE(again.open(port));
    EXPECT_EQ(again.cmd(QStringLiteral("#CASH")), QStringLiteral("+ERR#3#Brak autoryzacji do wykonywania komend (1)!"));
}

TEST_F(Server, UploadWritesTheFileAndServesTheNextRequest)
{
    const QString folder = core->home->UploadFolder();
    // Uploads are stored under a TEMP- prefix; this stale TEMP-a.txt shows that the upload
    // replaces an existing file.
    QFile old(QDir(folder).filePath(QStringLiteral("TEMP-a.txt")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old content");
    old.close();
    Client c;
    ASSERT_TRUE(c.open(port));
    ASSERT_EQ(c.cmd(QStringLiteral("#PASSWORD#Ravlon7Teq")), QStringLiteral("+OK"));
    // Upload frame: 0x02, the name, a line holding the byte count, then exactly that many raw
    // bytes with no terminator.
    c.send("\x02" "a.txt\n3\nabc");
    // The greeting is answered normally, which shows the server took exactly three bytes and went
    // back to reading requests.
    EXPECT_EQ(c.cmd(QStringLiteral("#HELLO")), hello()); // the upload itself is not answered
    QFile f(QDir(folder).filePath(QStringLiteral("TEMP-a.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("abc"));
    f.close();
    // Binary content with line breaks, and a CR LF after the size.
    c.send(QByteArray("\x02" "b.bin\r\n5\r\n") + QByteArray("\n\x01\x02\r\n", 5));
    EXPECT_EQ(c.cmd(QStringLiteral("#HELLO")), hello());
    QFile b(QDir(folder).filePath(QStringLiteral("TEMP-b.bin")));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), QByteArray("\n\x01\x02\r\n", 5));
}

TEST_F(Server, UploadNamesCannotLeaveTheUploadFolder)
{
    const QString folder = core->home->UploadFolder();
    // This path is in the test folder but outside in. It is sent as an absolute name, and it is
    // also where ../x would land.
    const QString outside = QDir(uploads.path()).filePath(QStringLiteral("x"));
    // Parent references, an absolute path, the bare dot names, an empty name, a subfolder, and the
    // backslash and drive-letter forms.
    const QStringList names = {QStringLiteral("../x"), outside, QStringLiteral(".."), QStringLiteral("."), QString(),
                               QStringLiteral("sub/x"), QStringLiteral("..\\x"), QStringLiteral("C:x")};
    Client c;
    ASSERT_TRUE(c.open(port));
    ASSERT_EQ(c.cmd(QStringLiteral("#PASSWORD#Ravlon7Teq")), QStringLiteral("+OK"));
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        c.send("\x02" + name.toUtf8() + "\n4\ndata");
        // Each rejected upload still consumes its four bytes of data, so the following greeting
        // comes back in step.
        EXPECT_EQ(c.cmd(QStringLiteral("#HELLO")), hello());
    }
    EXPECT_FALSE(QFile::exists(outside));
    EXPECT_FALSE(QFile::exists(QDir(uploads.path()).filePath(QStringLiteral("TEMP-../x"))));
    // Nothing was written anywhere under the test folder.
    EXPECT_TRUE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_EQ(QDir(uploads.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("in")});
    // One rejection line is logged per name, eight in all.
    EXPECT_EQ(core->logTexts().filter(QStringLiteral("Serwer: Odrzucono plik")).size(), names.size());
}

// Each of these ends its own connection; a second client is served throughout.
TEST(ServerLimits, BadInputEndsOnlyThatConnection)
{
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    const QList<Case> cases = {
        {"size not a number", QByteArray("\x02" "a.txt\nabc\nxyz")},
        {"negative size", QByteArray("\x02" "a.txt\n-3\nxyz")},
        {"upload over the limit", QByteArray("\x02" "a.txt\n2000\n")},
        {"line over the limit", QByteArray("\x01#ITEM#") + QByteArray(5000, 'x')},
        {"line over the limit with its end", QByteArray("\x01#ITEM#") + QByteArray(5000, 'x') + "\n"},
        {"upload name over the limit", QByteArray("\x02") + QByteArray(5000, 'n') + "\n1\nx"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The local subclass gives TestBody a body so a fixture can be built for each case. gtest
        // never calls its SetUp; start sets the limits instead.
        struct Fixture : Server {
            void TestBody() override {}
        } s;
        // Limits of 1024 for a line and 1000 for an upload, which the 2000-byte upload and the
        // 5000-byte lines and name exceed.
        s.start({{QStringLiteral("MaxLineLength"), 1024}, {QStringLiteral("MaxUploadSize"), 1000}});
        Client bystander, bad;
        // The bystander connects first and stays open; its greeting after the bad client is closed
        // shows that only that one connection ended.
        ASSERT_TRUE(bystander.open(s.port));
        ASSERT_TRUE(bad.open(s.port));
        bad.send(k.bytes);
        EXPECT_TRUE(bad.closedByServer());
        EXPECT_EQ(bystander.cmd(QStringLiteral("#HELLO")), s.hello());
        EXPECT_TRUE(s.waitForLog(QStringLiteral("Serwer: Zamknięto połączenie")));
        // Called by hand, since gtest does not manage this object; the next case then starts from
        // a stopped core.
        s.TearDown();
    }
}

TEST_F(Server, ClientDroppingMidRequestLeavesTheOthers)
{
    const QString folder = core->home->UploadFolder();
    // This file is what the interrupted upload of k.txt would replace.
    QFile keep(QDir(folder).filePath(QStringLiteral("TEMP-k.txt")));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("keep");
    keep.close();
    Client other;
    ASSERT_TRUE(other.open(port));
    {
        Client a, b;
        ASSERT_TRUE(a.open(port));
        ASSERT_TRUE(b.open(port));
        // A request with no newline, left unfinished.
        a.send("\x01#RECEI");
        // Logs in, then announces 100 bytes but sends only nine before the client is destroyed.
        b.send("\x01#PASSWORD#Ravlon7Teq\n\x02k.txt\n100\nonly part");
        // Three connections: other, a and b.
        EXPECT_TRUE(waitForConnections(3));
    }
    // Once a and b close mid-request, only other is still counted.
    EXPECT_TRUE(waitForConnections(1));
    EXPECT_EQ(other.cmd(QStringLiteral("#HELLO")), hello());
    // A broken upload replaces nothing.
    ASSERT_TRUE(keep.open(QIODevice::ReadOnly));
    EXPECT_EQ(keep.readAll(), QByteArray("keep"));
}

TEST(ServerTimeouts, StalledRequestIsClosedIdleOneIsNot)
{
    struct Fixture : Server {
        void SetUp() override {}
        void TestBody() override {}
    } s;
    s.start({{QStringLiteral("ReadTimeout"), 1}});
    Client idle, stalled;
    ASSERT_TRUE(idle.open(s.port));
    ASSERT_TRUE(stalled.open(s.port));
    // An unfinished request, which starts the read limit; idle has sent nothing.
    stalled.send("\x01#HEL");
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(stalled.closedByServer(5000));
    // The close must take at least 900 ms, so the limit is not applied at once.
    EXPECT_GE(t.elapsed(), 900);
    // A connection between requests has no limit by default.
    EXPECT_EQ(idle.cmd(QStringLiteral("#HELLO")), s.hello());
    s.TearDown();
}

TEST_F(Server, StopDisconnectsTheClientsThenStopsListening)
{
    Client a;
    ASSERT_TRUE(a.open(port));
    EXPECT_EQ(a.cmd(QStringLiteral("#HELLO")), hello());
    // Runs StopServer in the thread of core->home and waits for it to return, so the checks that
    // follow see the stopped state.
    QMetaObject::invokeMethod(core->home.get(), [this] { core->home->StopServer(); }, Qt::BlockingQueuedConnection);
    EXPECT_TRUE(a.closedByServer());
    EXPECT_FALSE(core->home->ServerListening());
    EXPECT_EQ(core->home->ServerStatusText(), QStringLiteral("Serwer wyłączony"));
    EXPECT_TRUE(waitForLog(QStringLiteral("Serwer: Zatrzymano")));
    Client b;
    // Nothing accepts on the old port any more.
    EXPECT_FALSE(b.open(port));
    // And it starts again.
    QMetaObject::invokeMethod(core->home.get(), [this] { core->home->acStartStopServerExecute(); },
                              Qt::BlockingQueuedConnection);
    ASSERT_TRUE(core->home->ServerListening());
    Client c;
    // The port is read again because, with ServerPort 0, the restarted server may listen on a
    // different one.
    ASSERT_TRUE(c.open(core->home->TCPServer()->Port()));
    EXPECT_EQ(c.cmd(QStringLiteral("#HELLO")), hello());
}

TEST_F(Server, PortInUseIsReportedAndTheServerStaysStopped)
{
    // A second core inside the test. The outer fixture's server keeps port busy, and this inner
    // one starts without AutoStartServer.
    struct Fixture : Server {
        void SetUp() override {}
        void TestBody() override {}
    } s;
    s.start({{QStringLiteral("AutoStartServer"), 0}});
    // Points the idle inner core at the port the outer server already holds.
    s.core->home->UpdateConfig([&](TConfig &c) { c.lGlobalServerPort = port; });
    bool started = true;
    // started begins as true, so the test fails too if the queued call never sets it.
    QMetaObject::invokeMethod(s.core->home.get(), [&] { started = s.core->home->StartServer(); },
                              Qt::BlockingQueuedConnection);
    EXPECT_FALSE(started);
    EXPECT_FALSE(s.core->home->ServerListening());
    // The failure is reported in a status log line.
    EXPECT_TRUE(s.waitForLog(QStringLiteral("Serwer: Status:")));
    s.TearDown();
}
