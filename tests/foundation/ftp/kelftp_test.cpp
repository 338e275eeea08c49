// The FTP client against real servers: vsftpd (plain and explicit TLS) and
// OpenSSH's sshd (SFTP), each started by the test on a free loopback port.
#include "foundation/ftp/kelftp.h"
#include "foundation/utils/exception.h"
#include "support/fileservers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

using namespace vkp;
using namespace vkp::test;

namespace {

// Runs f and returns the message of the Exception it throws, or "<nothing raised>" when f returns
// normally. The tests read startsWith('<') as "nothing was raised", so they rely on real messages
// never starting with '<'. Exceptions of other types are not caught here and reach gtest.
QString raised(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.message();
    }
    return QStringLiteral("<nothing raised>");
}

// Returns "<missing>" for a file that cannot be opened, so a byte comparison fails visibly instead
// of matching an empty array.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Ftp and Ftps both run vsftpd and pass "ftp" to Connect; Ftps differs only by the client's TLS
// and CA settings made in SetUp.
enum class Kind { Ftp, Ftps, Sftp };

// Gives the last part of each instantiated test's name, such as .../ftps.
std::string kindName(const ::testing::TestParamInfo<Kind> &i)
{
    return i.param == Kind::Ftp ? "ftp" : i.param == Kind::Ftps ? "ftps" : "sftp";
}

// Each test gets its own freshly started server and client; if the server cannot start, SetUp
// skips the test and its body never runs.
struct RemoteFolder : ::testing::TestWithParam<Kind> {
    // Held through the FileServer base so the tests reach port, user, local(), remote() and give()
    // the same way for both servers.
    std::unique_ptr<FileServer> server;
    // The client's own data folder, new for each test; the SftpKeys test shows the known_hosts
    // store is written there, so recorded host keys do not carry over between tests.
    QTemporaryDir data; // DataFTP
    TKelFTP ftp;
    QStringList keyLog;

    void SetUp() override
    {
        if (GetParam() == Kind::Sftp) {
            auto s = std::make_unique<Sshd>();
            const bool ok = s->start();
            // The server is moved into the member before the skip check because s is empty after
            // the move, and the skip message reads reason through server.
            server = std::move(s);
            if (!ok)
                GTEST_SKIP() << "sshd cannot run here: " << server->reason.toStdString();
        } else {
            auto s = std::make_unique<Vsftpd>();
            const bool ok = s->start(GetParam() == Kind::Ftps);
            // TLS is switched on only when the server came up in TLS mode, and the client gets the
            // CA file that server reports.
            if (ok && GetParam() == Kind::Ftps) {
                ftp.setUseTLS(true);
                ftp.setCAFile(s->caFile());
            }
            server = std::move(s);
            if (!ok)
                GTEST_SKIP() << "vsftpd cannot run here: " << server->reason.toStdString();
        }
        // Reached only when the server started, since GTEST_SKIP returns from SetUp.
        ftp.setDataFTP(data.path());
        ftp.setConnectTimeout(5);
        ftp.setOperationTimeout(20);
        ftp.OnLog = [this](const QString &l) { keyLog << l; };
    }
    // Ftps still maps to "ftp": TLS is a client setting, and ProtocolAndPortRules shows "ftps" is
    // refused as a protocol.
    QString protocol() const { return GetParam() == Kind::Sftp ? QStringLiteral("sftp") : QStringLiteral("ftp"); }
    // A null password (the default) means the server's real one; an empty but non-null string is
    // sent as given.
    bool connect(const QString &folder, const QString &password = QString())
    {
        return ftp.Connect(protocol(), QStringLiteral("127.0.0.1"), server->port, server->user.name,
                           password.isNull() ? server->user.password : password, folder, true);
    }
};

} // namespace

// The folder is given Windows-style with a trailing backslash; Connect must create each missing
// part on disk (checked through local()) and end in the normalized remote path, which also becomes
// StartDir.
TEST_P(RemoteFolder, ConnectCreatesAndEntersTheFolder)
{
    // "\" turned into "/", the trailing one dropped, each missing part created.
    const QString folder = server->remote(QStringLiteral("data/in/jobs")).replace(QLatin1Char('/'), QLatin1Char('\\')) +
                           QLatin1Char('\\');
    ASSERT_TRUE(connect(folder));
    EXPECT_TRUE(ftp.Connected());
    EXPECT_TRUE(QFileInfo(server->local(QStringLiteral("data/in/jobs"))).isDir());
    EXPECT_EQ(ftp.CurrentDir(), server->remote(QStringLiteral("data/in/jobs")));
    EXPECT_EQ(ftp.StartDir(), ftp.CurrentDir());

    // An existing folder is entered as it is.
    ftp.Disconnect();
    EXPECT_FALSE(ftp.Connected());
    ASSERT_TRUE(connect(server->remote(QStringLiteral("data/in"))));
    EXPECT_EQ(ftp.CurrentDir(), server->remote(QStringLiteral("data/in")));
}

TEST_P(RemoteFolder, FilesAreWrittenListedRenamedReadAndDeleted)
{
    ASSERT_TRUE(connect(server->remote(QStringLiteral("data"))));
    const QStringList polish = {QStringLiteral("#ITEM#Żółta gęś#2.50#2"), QStringLiteral("zażółć gęślą jaźń"),
                                QStringLiteral("#EXECUTE")};
    // The expected bytes are a UTF-8 byte-order mark, then each line followed by CRLF, the last
    // one too.
    ASSERT_TRUE(ftp.SaveLinesToFile(QStringLiteral("a.in"), polish));
    EXPECT_EQ(fileBytes(server->local(QStringLiteral("data/a.in"))),
              QByteArray("\xEF\xBB\xBF") + polish.join(QStringLiteral("\r\n")).toUtf8() + "\r\n");

    // A file in Windows-1250 is read as such.
    {
        QFile f(server->local(QStringLiteral("data/cp.in")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Pi\xB3ka\r\n\xAF\xF3\xB3w\r\n"); // "Piłka", "Żółw"
    }
    // Called after each change made directly on the server's disk, before the client looks at it.
    server->give();
    QStringList lines;
    // The two reads show how encodings are told apart: the file with a byte-order mark comes back
    // as UTF-8, the one without is decoded as Windows-1250.
    ftp.LoadLinesFromFile(QStringLiteral("cp.in"), lines);
    EXPECT_EQ(lines, QStringList({QStringLiteral("Piłka"), QStringLiteral("Żółw")}));
    ftp.LoadLinesFromFile(QStringLiteral("a.in"), lines);
    EXPECT_EQ(lines, polish);

    // A missing file leaves the list as it was.
    ftp.LoadLinesFromFile(QStringLiteral("missing.in"), lines);
    EXPECT_EQ(lines, polish);

    ASSERT_TRUE(QDir().mkpath(server->local(QStringLiteral("data/sub dir"))));
    server->give();
    QStringList names;
    // ListFiles yields bare names, directories included; they are sorted because the server's
    // order is not fixed.
    ftp.ListFiles(names);
    names.sort();
    EXPECT_EQ(names, QStringList({QStringLiteral("a.in"), QStringLiteral("cp.in"), QStringLiteral("sub dir")}));
    EXPECT_TRUE(ftp.FileExists(QStringLiteral("a.in")));
    // FileExists is false for a directory, where DirectoryExists is true.
    EXPECT_FALSE(ftp.FileExists(QStringLiteral("sub dir")));
    EXPECT_TRUE(ftp.DirectoryExists(QStringLiteral("sub dir")));
    EXPECT_FALSE(ftp.FileExists(QStringLiteral("A.IN"))) << "names are compared exactly";

    ftp.RenameFile(QStringLiteral("a.in"), QStringLiteral("a.pr"));
    EXPECT_FALSE(ftp.FileExists(QStringLiteral("a.in")));
    EXPECT_TRUE(ftp.FileExists(QStringLiteral("a.pr")));

    // A directory part is entered for the operation and left afterwards.
    ftp.SaveLinesToFile(QStringLiteral("sub dir\\b.out"), {QStringLiteral("+OK")});
    EXPECT_TRUE(QFileInfo::exists(server->local(QStringLiteral("data/sub dir/b.out"))));
    EXPECT_TRUE(ftp.FileExists(QStringLiteral("sub dir/b.out")));
    EXPECT_EQ(ftp.CurrentDir(), server->remote(QStringLiteral("data")));

    ftp.DeleteFile(QStringLiteral("a.pr"));
    EXPECT_FALSE(QFileInfo::exists(server->local(QStringLiteral("data/a.pr"))));
    // Deleting the same file a second time must raise.
    EXPECT_FALSE(raised([&] { ftp.DeleteFile(QStringLiteral("a.pr")); }).startsWith(QLatin1Char('<')));
}

TEST_P(RemoteFolder, ForceDirectoriesCreatesEachPartAndComesBack)
{
    ASSERT_TRUE(connect(server->remote(QStringLiteral("data"))));
    ASSERT_TRUE(QDir().mkpath(server->local(QStringLiteral("data/x"))));
    server->give();
    // Only y and z are missing; x already exists, so an existing part is entered rather than
    // created again, and the current folder ends where it began.
    ftp.ForceDirectories(QStringLiteral("x/y/z"));
    EXPECT_TRUE(QFileInfo(server->local(QStringLiteral("data/x/y/z"))).isDir());
    EXPECT_EQ(ftp.CurrentDir(), server->remote(QStringLiteral("data")));
    EXPECT_TRUE(ftp.DirectoryExists(QStringLiteral("x/y")));

    // ChangeDir takes a relative path, and ChangeDirUp goes one level up.
    ftp.ChangeDir(QStringLiteral("x/y"));
    EXPECT_EQ(ftp.CurrentDir(), server->remote(QStringLiteral("data/x/y")));
    ftp.ChangeDirUp();
    EXPECT_EQ(ftp.CurrentDir(), server->remote(QStringLiteral("data/x")));

    // A part that can be neither created nor entered: a file stands there.
    QFile(server->local(QStringLiteral("data/blocked"))).open(QIODevice::WriteOnly);
    ftp.ChangeDir(server->remote(QStringLiteral("data")));
    // ForceDirectories must raise rather than stop silently.
    EXPECT_FALSE(raised([&] { ftp.ForceDirectories(QStringLiteral("blocked/inside")); }).startsWith(QLatin1Char('<')));
}

TEST_P(RemoteFolder, WrongPasswordRaisesTheServersMessage)
{
    // SFTP reports an authentication failure text, FTP the server's reply beginning with code 530;
    // either way the password must not appear in the message and the client ends disconnected.
    const QString message = raised([&] { connect(QStringLiteral("/"), QStringLiteral("wrong-password")); });
    if (GetParam() == Kind::Sftp)
        EXPECT_TRUE(message.contains(QLatin1String("Authentication failure"), Qt::CaseInsensitive)) << message.toStdString();
    else
        EXPECT_TRUE(message.startsWith(QLatin1String("530 "))) << message.toStdString();
    EXPECT_FALSE(message.contains(QLatin1String("wrong-password")));
    EXPECT_FALSE(ftp.Connected());
}

TEST_P(RemoteFolder, NamesThatCouldSmuggleCommandsAreRefusedAndLimitsHold)
{
    ASSERT_TRUE(connect(server->remote(QStringLiteral("data"))));
    ftp.SaveLinesToFile(QStringLiteral("keep.in"), {QStringLiteral("x")});
    ftp.SaveLinesToFile(QStringLiteral("a"), {QStringLiteral("x")});
    // The file "a" exists so that sending the name up to the CR would delete it, and keep.in so
    // that sending it whole would run the second DELE; both files surviving shows the name was
    // refused before anything reached the server.
    const QString message = raised([&] { ftp.DeleteFile(QStringLiteral("a\r\nDELE keep.in")); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Niedozwolony znak sterujący"))) << message.toStdString();
    EXPECT_TRUE(QFileInfo::exists(server->local(QStringLiteral("data/keep.in"))));
    EXPECT_TRUE(QFileInfo::exists(server->local(QStringLiteral("data/a"))));

    // A download larger than the limit is refused and leaves no local file.
    QTemporaryDir local;
    {
        QFile f(server->local(QStringLiteral("data/big.in")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'x'));
    }
    server->give();
    // 4096 is below the 5000-byte file, so the error names the limit and no partial local file is
    // left.
    ftp.setMaxFileSize(4096);
    EXPECT_TRUE(raised([&] { ftp.GetFile(QStringLiteral("big.in"), local.filePath(QStringLiteral("big"))); })
                    .contains(QLatin1String("4096")));
    EXPECT_FALSE(QFileInfo::exists(local.filePath(QStringLiteral("big"))));
    // A limit equal to the file size is allowed.
    ftp.setMaxFileSize(5000);
    ftp.GetFile(QStringLiteral("big.in"), local.filePath(QStringLiteral("big")));
    EXPECT_EQ(QFileInfo(local.filePath(QStringLiteral("big"))).size(), 5000);
}

TEST_P(RemoteFolder, TransfersReportTheirProgress)
{
    ASSERT_TRUE(connect(server->remote(QStringLiteral("data"))));
    QTemporaryDir local;
    const QString big = local.filePath(QStringLiteral("big"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300000, 'x'));
    }
    struct Event {
        QString cmd;
        qint64 p2, p3;
    };
    std::vector<Event> events;
    // "status" events are left out so that the recorded sequence is begin, work..., end.
    ftp.OnStateEvent = [&](TKelFTP *, const QString &cmd, const QString &, qint64 p2, qint64 p3) {
        if (cmd != QLatin1String("status"))
            events.push_back({cmd, p2, p3});
    };
    ftp.SendFile(big, QStringLiteral("big.bin"));
    EXPECT_EQ(QFileInfo(server->local(QStringLiteral("data/big.bin"))).size(), 300000);
    // SFTP sends no event other than "status".
    if (GetParam() == Kind::Sftp) {
        EXPECT_TRUE(events.empty()) << "progress is reported for FTP only";
        return;
    }
    // In FTP, begin carries the total size in p2, the last work event reports 300000 of 300000 in
    // p2 and p3, and end comes last.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().cmd, QStringLiteral("begin"));
    EXPECT_EQ(events.front().p2, 300000);
    EXPECT_EQ(events[events.size() - 2].cmd, QStringLiteral("work"));
    EXPECT_EQ(events[events.size() - 2].p2, 300000);
    EXPECT_EQ(events[events.size() - 2].p3, 300000);
    EXPECT_EQ(events.back().cmd, QStringLiteral("end"));
}

// Runs every RemoteFolder test once per server kind.
INSTANTIATE_TEST_SUITE_P(Servers, RemoteFolder, ::testing::Values(Kind::Ftp, Kind::Ftps, Kind::Sftp), kindName);

// --- SFTP server keys -------------------------------------------------------------------------------

TEST(SftpKeys, UnknownKeyIsRecordedThenAcceptedAndAChangedKeyRefused)
{
    // Each connect builds a new client on the same data folder, so only the known_hosts file links
    // one connection to the next.
    Sshd server;
    if (!server.start())
        GTEST_SKIP() << "sshd cannot run here: " << server.reason.toStdString();
    QTemporaryDir data;
    const QString store = data.filePath(QStringLiteral("known_hosts"));
    auto connect = [&](QStringList &log) {
        TKelFTP ftp;
        ftp.setDataFTP(data.path());
        ftp.OnLog = [&log](const QString &l) { log << l; };
        return ftp.Connect(QStringLiteral("sftp"), QStringLiteral("127.0.0.1"), server.port, server.user.name,
                           server.user.password, QStringLiteral("/"), true);
    };

    QStringList log;
    ASSERT_TRUE(connect(log));
    const QByteArray stored = fileBytes(store);
    const QString name = QStringLiteral("[127.0.0.1]:%1").arg(server.port);
    EXPECT_TRUE(stored.startsWith((name + QStringLiteral(" ssh-ed25519 AAAA")).toUtf8())) << stored.toStdString();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("Zapisano klucz nowego serwera SFTP ") + name));

    // A second connection with the key already stored logs nothing and leaves the file byte for
    // byte the same.
    log.clear();
    ASSERT_TRUE(connect(log));
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(fileBytes(store), stored);

    // After the server gets a new key, connecting raises; the message names the host, is also sent
    // once to OnLog, and the stored key stays.
    ASSERT_TRUE(server.restartWithNewKey()) << server.reason.toStdString();
    const QString message = raised([&] { connect(log); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Klucz serwera SFTP ") + name)) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("jest inny niż zapisany")));
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0], message);
    EXPECT_EQ(fileBytes(store), stored) << "a refused key is not stored";
}

// --- rules that need no server ---------------------------------------------------------------------

TEST(FtpConnect, ProtocolAndPortRules)
{
    struct Case {
        const char *protocol;
        int port;
        const char *error;
    };
    // "ftps" is refused as a protocol since TLS is set with setUseTLS instead, and 70000 lies
    // beyond the 16-bit port range.
    const Case cases[] = {
        {"ftps", 21, "Nierozpoznany protokół!"},
        {"http", 0, "Nierozpoznany protokół!"},
        {"ftp", 70000, "Nieprawidłowy numer portu!"},
    };
    for (const Case &c : cases) {
        TKelFTP ftp;
        EXPECT_EQ(raised([&] {
                      ftp.Connect(QString::fromUtf8(c.protocol), QStringLiteral("127.0.0.1"), c.port,
                                  QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("/"), true);
                  }),
                  QString::fromUtf8(c.error))
            << c.protocol;
    }
}

TEST(FtpConnect, StalledServerIsDroppedAfterTheTimeOut)
{
    // Listens, but never answers: the kernel completes the connection, no greeting follows.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // Both protocols must give up within the short timeouts (1 and 2) and raise, leaving the
    // client disconnected.
    for (const char *protocol : {"ftp", "sftp"}) {
        TKelFTP ftp;
        QTemporaryDir data;
        ftp.setDataFTP(data.path());
        ftp.setConnectTimeout(1);
        ftp.setOperationTimeout(2);
        const QString message = raised([&] {
            ftp.Connect(QString::fromLatin1(protocol), QStringLiteral("127.0.0.1"), silent.serverPort(),
                        QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("/"), true);
        });
        EXPECT_FALSE(message.startsWith(QLatin1Char('<'))) << protocol;
        EXPECT_FALSE(ftp.Connected());
    }
}
