// Access control of the command server, over real TCP connections: with a
// password set nothing fiscal, no device command and no upload happens before
// "PASSWORD"; where the server listens and where uploads land.
#include "foundation/database/keldatabase.h"
#include "intake/queuestore.h"
#include "tcp_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QNetworkInterface>

using namespace vkp;
using namespace vkp::test;

namespace {

// The exact reply to a command sent before logging in.
const QString kNoLogin = QStringLiteral("+ERR#3#Brak autoryzacji do wykonywania komend (1)!");
// A login command the server answers with +OK.
const QString kLogin = QStringLiteral("#PASSWORD#Ravlon7Teq");

struct Access : Server {
    // Set by withQueue and owned by core->home; null before that.
    TKelDatabase *db = nullptr;

    // Buffering on: documents go into a queue database (no queue printer, so
    // they stay there); off: straight to the recording device.
    void withQueue()
    {
        // The database is created in the core directory, given the queue tables and handed over to
        // home; db keeps a plain pointer for count.
        std::unique_ptr<TKelDatabase> d(TKelDatabase::CreateSQLite(core->dir.filePath(QStringLiteral("q.db"))));
        queue::CreateTables(*d);
        db = d.get();
        core->home->setKelDB(std::move(d));
        // Once the queue database is set, the printer must report that it buffers receipts.
        ASSERT_TRUE(core->home->fPrinter.BuffersReceipts());
    }
    qint64 count(const char *table)
    {
        // Row count of a table, or -1 when the query gives no value.
        return db->GetValueI(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table), -1);
    }
    QStringList uploadedFiles() const
    {
        // Hidden files are listed too, so an upload saved under a dotted name would also be seen.
        return QDir(core->home->UploadFolder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

} // namespace

TEST_F(Access, NothingFiscalBeforeTheLoginWhetherBufferedOrNot)
{
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered" : "straight to the device");
        if (buffered) {
            // The server is restarted for the buffered round after its upload folder is removed,
            // because the first round left TEMP-c.txt there.
            TearDown();
            QDir(QDir(uploads.path()).filePath(QStringLiteral("in"))).removeRecursively();
            start({});
            withQueue();
        }
        // The driver records what reaches the device, so its empty fields show that the refused
        // commands had no effect.
        RecordingDriver &d = core->attach();
        Client stranger;
        ASSERT_TRUE(stranger.open(port));
        const char *refused[] = {"#RECEIPT",  "#INVOICE#FV/1#123", "#ITEM#Nieautoryzowany#99.99", "#COMMIT",
                                 "#ROLLBACK", "#LINE#1#x",         "#ENDLINES",                   "#CASHIN#10",
                                 "#CASHOUT#5", "#CASH",            "#REPORTDAY",                  "#REPORTCASH",
                                 "#DRAWER",   "#LOGDBOFF",         "#LOGDBON",                    "#RECONNECTPRINTER",
                                 "#DISCONNECT", "#SETPRINTER#COM9#Posnet", "#RESUMEJOBS"};
        // With the lock set, the test can see that the stranger's #RESUMEJOBS leaves it in place.
        core->home->SetLockAfterError();
        for (const char *cmd : refused)
            EXPECT_EQ(stranger.cmd(QString::fromUtf8(cmd)), kNoLogin) << cmd;
        // Two uploads: dropped, nothing written, one log line for the connection.
        stranger.send("\x02" "a.txt\n3\nabc");
        stranger.send("\x02" "b.txt\n2\nxy");
        EXPECT_EQ(stranger.cmd(QStringLiteral("#HELLO")), hello());
        EXPECT_TRUE(uploadedFiles().isEmpty());
        EXPECT_EQ(core->logTexts().filter(QStringLiteral("Serwer: Odrzucono plik bez logowania od 127.0.0.1")).size(), 1);

        EXPECT_TRUE(d.starts.isEmpty());
        EXPECT_TRUE(d.invoice.isEmpty());
        EXPECT_TRUE(d.lines.empty());
        EXPECT_TRUE(d.ends.empty());
        EXPECT_EQ(d.cashIn, Currency{});
        EXPECT_TRUE(d.connected);
        EXPECT_TRUE(core->home->LogDB());
        EXPECT_TRUE(core->home->LockAfterError); // job files stay stopped
        core->home->mnResumePoolClick();
        // The refused #SETPRINTER left the configured printer port empty.
        EXPECT_EQ(core->home->Config().lGlobalPrinterPort, QString());
        if (buffered) {
            EXPECT_EQ(count("vkp_receipts"), 0);
            EXPECT_EQ(count("vkp_receipts_pr"), 0);
        }

        // Another connection's login does not open this one.
        Client till;
        ASSERT_TRUE(till.open(port));
        ASSERT_EQ(till.cmd(kLogin), QStringLiteral("+OK"));
        EXPECT_EQ(stranger.cmd(QStringLiteral("#RECEIPT")), kNoLogin);
        EXPECT_EQ(till.cmd(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
        EXPECT_EQ(till.cmd(QStringLiteral("#ITEM#Chleb#4.50#2")), QStringLiteral("+OK"));
        EXPECT_EQ(stranger.cmd(QStringLiteral("#COMMIT")), kNoLogin);
        // The logged-in client's commit closes the receipt it opened, while the stranger's commit
        // in between was refused.
        EXPECT_EQ(till.cmd(QStringLiteral("#COMMIT#9.00#10")), QStringLiteral("+OK"));
        // An upload from the logged-in client is stored under a TEMP- prefix.
        till.send("\x02" "c.txt\n3\nabc");
        EXPECT_EQ(till.cmd(QStringLiteral("#CASHIN#10")), QStringLiteral("+OK"));
        EXPECT_EQ(uploadedFiles(), QStringList{QStringLiteral("TEMP-c.txt")});
        EXPECT_EQ(d.cashIn, Currency::fromDouble(10));
        if (buffered) {
            EXPECT_EQ(count("vkp_receipts"), 1);
            EXPECT_EQ(count("vkp_receipts_pr"), 1);
        } else {
            ASSERT_EQ(d.lines.size(), 1u);
            EXPECT_EQ(d.lines[0].name, QStringLiteral("Chleb"));
            ASSERT_EQ(d.ends.size(), 1u);
            EXPECT_DOUBLE_EQ(d.ends[0].total, 9.0);
        }
    }
}

TEST_F(Access, UploadsLandInTheUploadFolderWithinItsLimit)
{
    TearDown();
    // The folder limit is 1 MiB, so of two 600 KiB uploads, 1228800 bytes together, only the first
    // fits.
    start({{QStringLiteral("MaxUploadFolderSize"), 1}});
    // The server created the folder the setting names.
    const QString folder = QDir(uploads.path()).filePath(QStringLiteral("in"));
    EXPECT_EQ(core->home->UploadFolder(), folder);
    ASSERT_TRUE(QDir(folder).exists());

    Client c;
    ASSERT_TRUE(c.open(port));
    ASSERT_EQ(c.cmd(kLogin), QStringLiteral("+OK"));
    const QByteArray part(600 * 1024, 'x');
    // An upload is the byte 0x02, the file name, a newline, the byte count, a newline and the
    // bytes.
    c.send("\x02" "first.bin\n" + QByteArray::number(part.size()) + "\n" + part);
    c.send("\x02" "second.bin\n" + QByteArray::number(part.size()) + "\n" + part);
    EXPECT_EQ(c.cmd(QStringLiteral("#HELLO")), hello());
    EXPECT_EQ(uploadedFiles(), QStringList{QStringLiteral("TEMP-first.bin")});
    EXPECT_EQ(QFileInfo(QDir(folder).filePath(QStringLiteral("TEMP-first.bin"))).size(), part.size());
    EXPECT_TRUE(waitForLog(QStringLiteral("Serwer: Odrzucono plik second.bin: folder plików przekroczyłby limit 1 MiB")));
    // Room made by the operator is used again.
    QFile::remove(QDir(folder).filePath(QStringLiteral("TEMP-first.bin")));
    c.send("\x02" "second.bin\n" + QByteArray::number(part.size()) + "\n" + part);
    EXPECT_EQ(c.cmd(QStringLiteral("#HELLO")), hello());
    EXPECT_EQ(uploadedFiles(), QStringList{QStringLiteral("TEMP-second.bin")});
}

TEST_F(Access, ServerAddressKeepsTheServerOnTheLoopback)
{
    TearDown();
    start({{QStringLiteral("ServerAddress"), QStringLiteral("127.0.0.1")}});
    // The server object reached through home must be a QTcpServer bound to the loopback address.
    auto *server = dynamic_cast<QTcpServer *>(core->home->TCPServer());
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    Client local;
    ASSERT_TRUE(local.open(port));
    EXPECT_EQ(local.cmd(QStringLiteral("#HELLO")), hello());
    // Any other address of this machine finds no one listening.
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        // Only IPv4 addresses that are not loopback are tried, and each attempt waits up to 2
        // seconds.
        if (a.isLoopback() || a.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        SCOPED_TRACE(a.toString().toStdString());
        QTcpSocket s;
        s.connectToHost(a, port);
        EXPECT_FALSE(s.waitForConnected(2000));
    }

    // The default is every address; a text that is no address keeps the server stopped.
    const std::pair<const char *, bool> cases[] = {{"", true}, {"*", true}, {"localhost", true}, {"::1", true},
                                                   {"bogus", false}, {"127.0.0.1\r\nX", false}};
    for (const auto &[text, ok] : cases) {
        QHostAddress a;
        EXPECT_EQ(TCommandServer::ListenAddress(QString::fromUtf8(text), a), ok) << text;
    }
    TearDown();
    // With automatic start off, StartServer runs in home's thread through a blocking queued call,
    // which lets the test read its result.
    start({{QStringLiteral("ServerAddress"), QStringLiteral("bogus")}, {QStringLiteral("AutoStartServer"), 0}});
    bool started = true;
    QMetaObject::invokeMethod(core->home.get(), [&] { started = core->home->StartServer(); },
                              Qt::BlockingQueuedConnection);
    EXPECT_FALSE(started);
    EXPECT_TRUE(waitForLog(QStringLiteral("Niepoprawny adres serwera (ServerAddress): bogus")));
}

TEST(AccessOpenMode, AnEmptyPasswordIsAnnouncedOnceAtStart)
{
    // SetUp is empty, so the test starts the server itself with an empty ServerPass; TestBody is
    // overridden because a gtest fixture cannot be created without it.
    struct Fixture : Server {
        void SetUp() override {}
        void TestBody() override {}
    } s;
    s.start({{QStringLiteral("ServerPass"), QString()}});
    EXPECT_TRUE(s.waitForLog(
        QStringLiteral("Serwer: Hasło serwera jest puste - komendy są przyjmowane bez logowania z każdego adresu")));
    s.core->attach();
    Client c;
    ASSERT_TRUE(c.open(s.port));
    // Without a password, a device command gets its +OK reply with no login.
    EXPECT_EQ(c.cmd(QStringLiteral("#CASH")), QStringLiteral("+OK#1234.50"));
    c.send("\x02" "open.txt\n2\nok");
    EXPECT_EQ(c.cmd(QStringLiteral("#HELLO")), s.hello());
    EXPECT_TRUE(QFile::exists(QDir(s.core->home->UploadFolder()).filePath(QStringLiteral("TEMP-open.txt"))));
    // The notice is logged once, at start, and not for each connection.
    EXPECT_EQ(s.core->logTexts().filter(QStringLiteral("bez logowania")).size(), 1);
    // TearDown is called by hand because gtest does not run this fixture.
    s.TearDown();
}
