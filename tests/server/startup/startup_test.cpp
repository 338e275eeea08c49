// Start-up: folders and files beside the executable, the single-instance
// guard, the queue database and its repair, and the server process started
// through it.
#include "foundation/database/keldatabase.h"
#include "foundation/utils/codepage.h"
#include "intake/queuestore.h"
#include "service/configstore.h"
#include "server/startup.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <sys/file.h>
#include <unistd.h>

using namespace vkp;

namespace {

// Every folder the start-up could reach goes into one temporary folder.
void app() { vkp::test::startupEnvDir(); }
// Returns the shared environment folder, so expected paths can be built under it.
QString envDir() { return vkp::test::startupEnvDir(); }

// Writes one value into a settings store, whichever writing interface it offers.
template <typename S>
void storeText(S &s, const QString &name, const QString &value)
{
    // The requires-expression chooses at compile time: WriteString if the store offers it,
    // otherwise setValue followed by sync, so the value is on disk before a server process started
    // later reads that key.
    if constexpr (requires { s.WriteString(name, value); }) {
        s.WriteString(name, value);
    } else {
        s.setValue(name, value);
        s.sync();
    }
}

// The ASSERT only returns from writeFile; the calling test carries on, and an open failure is
// still reported with the path.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// The temporary folder plays the executable's folder, and prog() adds the trailing slash the
// expected paths use.
struct StartupTest : ::testing::Test {
    QTemporaryDir program;
    void SetUp() override { app(); }
    QString prog() const { return program.path() + QLatin1Char('/'); }
    // An empty override leaves the choice of data folder to the folder rules; any other value is
    // passed through as the data folder option.
    TStartupState settle(const QString &dataDir = QString())
    {
        TStartupOptions o;
        o.ProgramFolder = program.path();
        o.DataDirOverride = dataDir;
        return SettleFolders(o);
    }
};

} // namespace

TEST_F(StartupTest, FolderRules)
{
    // Default shared data folder, below the environment folder.
    const QString common = envDir() + QStringLiteral("/common/VKP Printer/");
    {
        SCOPED_TRACE("defaults");
        const TStartupState s = settle();
        EXPECT_EQ(s.ProgramFolder, prog());
        EXPECT_EQ(s.DataFolder, common);
        EXPECT_TRUE(QFileInfo(s.DataFolder).isDir());
        EXPECT_TRUE(s.OnlyOne);
        EXPECT_TRUE(s.KeySuffix.isEmpty());
        // With no installation id, the queue database name is "database-" plus an empty id, that
        // is, "database-.db".
        EXPECT_EQ(s.QueueDatabaseFile(), common + QStringLiteral("database-.db"));
    }
    {
        SCOPED_TRACE("portable");
        // The spaces and CRLF are trimmed, so the key suffix is "_B". The data folder moves beside
        // the program, and OnlyOne turns false.
        writeFile(prog() + QStringLiteral("local.txt"), " _B \r\n");
        const TStartupState s = settle();
        EXPECT_EQ(s.DataFolder, prog() + QStringLiteral("VKP Printer/"));
        EXPECT_EQ(s.KeySuffix, QStringLiteral("_B"));
        EXPECT_FALSE(s.OnlyOne);
    }
    {
        SCOPED_TRACE("init.ini over local.txt");
        // local.txt stays in place here. init.ini sets OnlyOne back to true, takes the data folder
        // from pathdb with a slash added, and names the database with id K2, while the key suffix
        // still comes from local.txt.
        writeFile(prog() + QStringLiteral("init.ini"),
                  "[config]\r\nonlyone=1\r\npathdb=" + program.filePath(QStringLiteral("db")).toUtf8() +
                      "\r\ninstallid=K2\r\n");
        const TStartupState s = settle();
        EXPECT_TRUE(s.OnlyOne);
        EXPECT_EQ(s.DataFolder, prog() + QStringLiteral("db/"));
        EXPECT_EQ(s.QueueDatabaseFile(), prog() + QStringLiteral("db/database-K2.db"));
        EXPECT_EQ(s.KeySuffix, QStringLiteral("_B"));
    }
    {
        SCOPED_TRACE("an identifier that is not a plain name is ignored");
        // "../x" is rejected as an id; with no onlyone entry left, OnlyOne again comes from
        // local.txt.
        writeFile(prog() + QStringLiteral("init.ini"), "[config]\r\ninstallid=../x\r\n");
        EXPECT_TRUE(settle().InstallationId.isEmpty());
        EXPECT_FALSE(settle().OnlyOne); // from local.txt
    }
    {
        SCOPED_TRACE("--data-dir wins");
        // The override is used over both files, with a trailing slash added.
        const TStartupState s = settle(program.filePath(QStringLiteral("run")));
        EXPECT_EQ(s.DataFolder, prog() + QStringLiteral("run/"));
    }
}

TEST_F(StartupTest, UnwritableSharedFolderFallsBackToTheUsersFolder)
{
    const QByteArray saved = qgetenv("VKP_COMMON_APPDATA");
    writeFile(program.filePath(QStringLiteral("plainfile")), "x");
    // The shared folder is set below a plain file, so it can never be created, and the users' data
    // folder under the environment folder is used instead.
    qputenv("VKP_COMMON_APPDATA", program.filePath(QStringLiteral("plainfile/below")).toUtf8());
    const TStartupState s = settle();
    qputenv("VKP_COMMON_APPDATA", saved);
    EXPECT_EQ(s.DataFolder, envDir() + QStringLiteral("/data/VKP Printer/"));
}

TEST_F(StartupTest, WriteTestAndItsMessage)
{
    const QString data = prog() + QStringLiteral("ok/");
    QDir().mkpath(data);
    writeFile(data + QStringLiteral("save.text"), "old");
    // An existing save.text is replaced by an empty file that is left in the folder.
    EXPECT_TRUE(WriteTest(data));
    EXPECT_EQ(QFileInfo(data + QStringLiteral("save.text")).size(), 0); // a new empty file stays

    // A data folder below a plain file can be neither made nor written.
    writeFile(prog() + QStringLiteral("file"), "x");
    TStartupOptions o;
    o.ProgramFolder = program.path();
    o.DataDirOverride = prog() + QStringLiteral("file/data");
    TStartupState s;
    TInstanceLock lock;
    QString message;
    // PrepareStart fails, and the message names the folder it could not write, with a trailing
    // slash, between CRLF-separated lines.
    EXPECT_FALSE(PrepareStart(o, s, lock, message));
    EXPECT_EQ(message, QStringLiteral("Brak uprawnień do zapisywania w folderze: \r\n     ") + prog() +
                           QStringLiteral("file/data/\r\nProgram zostanie zamknięty!"));
}

TEST_F(StartupTest, InstanceLockSeesAnotherHolder)
{
    const QString data = prog();
    bool existed = true;
    auto first = std::make_unique<TInstanceLock>();
    // The first holder reports that no other holder existed. With the default environment, the
    // lock file lies in the environment folder and its name carries no uid.
    ASSERT_TRUE(first->Acquire(data, existed));
    EXPECT_FALSE(existed);
    EXPECT_EQ(TInstanceLock::LockFile(data), envDir() + QStringLiteral("/N:VKPPrinter:Kelware:.lock"));
    {
        TInstanceLock second;
        // A second lock on the same folder is still acquired but reports existed; it is released
        // at the end of the block, before the first lock.
        ASSERT_TRUE(second.Acquire(data, existed));
        EXPECT_TRUE(existed);
    }
    first.reset();
    TInstanceLock third;
    // Once both earlier holders are gone, a new lock again reports that none existed.
    ASSERT_TRUE(third.Acquire(data, existed));
    EXPECT_FALSE(existed);
}

// Without a private runtime folder the lock lies in the data folder: one
// instance per installation, and a lock file another local user makes in the
// shared temporary folder cannot keep the server from starting.
TEST_F(StartupTest, InstanceLockWithoutARuntimeFolderIsTheDataFolders)
{
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR"), savedTmp = qgetenv("TMPDIR");
    const QString tmp = prog() + QStringLiteral("tmp"), shared = prog() + QStringLiteral("shared");
    QDir().mkpath(tmp);
    QDir().mkpath(shared);
    // The folder is made group- and world-writable, so it is not a private runtime folder; the
    // loop checks that case alongside an unset XDG_RUNTIME_DIR.
    QFile::setPermissions(shared, QFile::permissions(shared) | QFileDevice::WriteGroup | QFileDevice::WriteOther);
    qputenv("TMPDIR", tmp.toUtf8());
    // Another user's holder of the temporary folder's name.
    QFile foreign(tmp + QStringLiteral("/N:VKPPrinter:Kelware:") + QString::number(::getuid()) + QStringLiteral(".lock"));
    ASSERT_TRUE(foreign.open(QIODevice::ReadWrite));
    ASSERT_EQ(::flock(foreign.handle(), LOCK_SH), 0);

    for (const char *runtime : {"", "shared"}) {
        SCOPED_TRACE(runtime);
        if (*runtime)
            qputenv("XDG_RUNTIME_DIR", (prog() + QLatin1String(runtime)).toUtf8());
        else
            qunsetenv("XDG_RUNTIME_DIR");
        TStartupOptions o;
        o.ProgramFolder = program.path();
        o.DataDirOverride = prog() + QStringLiteral("data1");
        TStartupState s;
        TInstanceLock lock;
        QString message;
        EXPECT_TRUE(PrepareStart(o, s, lock, message)) << message.toStdString();
        // The lock file sits in the data folder itself, under a name without a uid.
        EXPECT_EQ(TInstanceLock::LockFile(s.DataFolder), s.DataFolder + QStringLiteral("N:VKPPrinter:Kelware:.lock"));
        // The same installation is refused, another one starts.
        TInstanceLock same, other;
        // A second start on the same data folder is refused with the already-running text, while a
        // different data folder starts.
        EXPECT_FALSE(PrepareStart(o, s, same, message));
        EXPECT_EQ(message, kAlreadyRunningText);
        o.DataDirOverride = prog() + QStringLiteral("data2");
        EXPECT_TRUE(PrepareStart(o, s, other, message)) << message.toStdString();
    }
    // XDG_RUNTIME_DIR is restored even when the saved value is empty; TMPDIR is unset in that
    // case.
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    if (savedTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);
}

TEST_F(StartupTest, DeveloperFileAndBranding)
{
    // Without developer.txt: developer mode off, logdb on, and the default branding name with
    // Loaded false.
    TStartupState s = settle();
    ReadProgramFiles(s);
    EXPECT_FALSE(s.DeveloperMode);
    EXPECT_TRUE(s.LogDB);
    EXPECT_FALSE(s.Branding.Loaded);
    EXPECT_EQ(s.Branding.Name, QStringLiteral("VKP Printer"));

    struct Case {
        const char *developer;
        bool logdb;
        int variant;
    };
    // The same state object is reread in each case. In the second case "logdb=true" is expected to
    // give false and "x" to give variant 0. The third case expects logdb back at true, so each
    // read starts from the defaults; any developer.txt at all turns developer mode on.
    for (const Case &c : {Case{"[debug]\r\nlogdb=0\r\npaymentvariant=1\r\n", false, 1},
                          Case{"[debug]\r\nlogdb=true\r\npaymentvariant=x\r\n", false, 0},
                          Case{"anything", true, 0}}) {
        SCOPED_TRACE(c.developer);
        writeFile(prog() + QStringLiteral("developer.txt"), c.developer);
        ReadProgramFiles(s);
        EXPECT_TRUE(s.DeveloperMode);
        EXPECT_EQ(s.LogDB, c.logdb);
        EXPECT_EQ(s.PaymentsVariant, c.variant);
    }

    // The name is trimmed and "FALSE" counts as false. The missing ftplook tag leaves FTPLook
    // true, the non-numeric hue gives 0, and sat gives 12.
    writeFile(prog() + QStringLiteral("vkpprinter.xml"),
              "<branding><name> Drukarka Sklep </name><tcpserver>false</tcpserver><folderlook>FALSE</folderlook>"
              "<httplook>true</httplook><hue>x</hue><sat>12</sat><www>https://example.org</www></branding>");
    const TBranding b = ReadBranding(prog() + QStringLiteral("vkpprinter.xml"));
    EXPECT_TRUE(b.Loaded);
    EXPECT_EQ(b.Name, QStringLiteral("Drukarka Sklep"));
    EXPECT_FALSE(b.Switches.TCPServer);
    EXPECT_FALSE(b.Switches.FolderLook);
    EXPECT_TRUE(b.Switches.FTPLook);
    EXPECT_TRUE(b.Switches.HTTPLook);
    EXPECT_EQ(b.Hue, 0);
    EXPECT_EQ(b.Sat, 12);
    EXPECT_EQ(b.WWW, QStringLiteral("https://example.org"));

    // An unparsable file still yields the default name.
    writeFile(prog() + QStringLiteral("vkpprinter.xml"), "not xml at all <<<");
    EXPECT_EQ(ReadBranding(prog() + QStringLiteral("vkpprinter.xml")).Name, QStringLiteral("VKP Printer"));
}

TEST_F(StartupTest, ServiceFollowsDeveloperFileAndBranding)
{
    writeFile(prog() + QStringLiteral("developer.txt"), "[debug]\r\nlogdb=0\r\n");
    writeFile(prog() + QStringLiteral("vkpprinter.xml"), "<b><name>Sklep</name><ftplook>false</ftplook></b>");
    // The explicit data folder lets the test check that CreateService creates the database file
    // there.
    TStartupState s = settle(program.filePath(QStringLiteral("data")));
    ReadProgramFiles(s);
    TMemoryConfigStore store;
    THomeService home(&store);
    QString message;
    ASSERT_TRUE(CreateService(home, s, message)) << message.toStdString();
    EXPECT_TRUE(home.DeveloperMode());
    EXPECT_EQ(home.ApplicationName(), QStringLiteral("Sklep"));
    EXPECT_FALSE(home.Switches.FTPLook);
    ASSERT_NE(home.KelDB(), nullptr);
    // The service and its printer share one database object, and the queue printer is set on the
    // printer.
    EXPECT_EQ(home.fPrinter.KelDB(), home.KelDB());
    EXPECT_FALSE(home.fPrinter.BuffersReceipts()); // logdb=0: receipts go straight to the device
    EXPECT_TRUE(bool(home.fPrinter.QueuePrinter));
    EXPECT_TRUE(QFileInfo::exists(s.DataFolder + QStringLiteral("database-.db")));
}

// --- the queue database ---------------------------------------------------------------

struct QueueDatabaseTest : StartupTest {
    TMemoryConfigStore store;
    // The queue database lies in the program folder, under the name used for an empty installation
    // id.
    QString file() const { return prog() + QStringLiteral("database-.db"); }
    bool open(THomeService &home, QString &message) { return OpenQueueDatabase(home, file(), message); }
};

TEST_F(QueueDatabaseTest, OldTablesGainTheirMissingColumnsAndKeepTheirRows)
{
    {
        // The old database is built inside a block so it is closed when the unique_ptr is
        // destroyed, before OpenQueueDatabase opens the same file.
        std::unique_ptr<TKelDatabase> old(TKelDatabase::CreateSQLite(file()));
        // An old-style table without pdrawer, and no vkp_lines_pr table; both are expected after
        // opening, with the two rows kept.
        old->ExecSQL(QStringLiteral("CREATE TABLE vkp_receipts (id INTEGER PRIMARY KEY, pstatus int, ptype int, "
                                    "pinfo varchar)"));
        old->ExecSQL(QStringLiteral("INSERT INTO vkp_receipts (pstatus, ptype, pinfo) VALUES (3, 0, 'x'), (1, 0, 'y')"));
    }
    THomeService home(&store);
    QString message;
    ASSERT_TRUE(open(home, message)) << message.toStdString();
    TKelDatabase &db = *home.KelDB();
    EXPECT_TRUE(db.FieldExists(QStringLiteral("pdrawer"), QStringLiteral("vkp_receipts")));
    EXPECT_TRUE(db.TableExists(QStringLiteral("vkp_lines_pr")));
    EXPECT_EQ(db.GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts")), 2);
    EXPECT_EQ(db.GetValueS(QStringLiteral("SELECT pinfo FROM vkp_receipts WHERE pstatus=1")), QStringLiteral("y"));
    // The opened database runs in WAL mode, and a readable file gets no backup.
    EXPECT_EQ(db.GetValueS(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    EXPECT_FALSE(QFileInfo::exists(file() + QStringLiteral("-1.backup")));
}

TEST_F(QueueDatabaseTest, DamagedFileIsKeptAsBackupAndAFreshQueueIsMade)
{
    // 29 bytes repeated 200 times gives 5800 bytes that cannot be read as a database.
    const QByteArray garbage = QByteArray("this is not a database file, ").repeated(200);
    // Two rounds: the first backup is named -1, and because it is still there the second damaged
    // file goes to -2. The event log names each backup.
    for (const int n : {1, 2}) {
        SCOPED_TRACE(n);
        writeFile(file(), garbage);
        THomeService home(&store);
        home.setDataFolder(prog());
        QString message;
        ASSERT_TRUE(open(home, message)) << message.toStdString();
        const QString backup = file() + QStringLiteral("-%1.backup").arg(n);
        QFile f(backup);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << backup.toStdString();
        EXPECT_EQ(f.readAll(), garbage);
        // The default of -1 tells a failed query apart from the expected empty fresh table.
        EXPECT_EQ(home.KelDB()->GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts"), -1), 0);
        EXPECT_FALSE(home.EventLog().mainPane().lines().filter(QStringLiteral("database-.db-%1.backup").arg(n)).isEmpty());
    }
}

TEST_F(QueueDatabaseTest, SecondFailureEndsWithAMessage)
{
    // A folder in place of the file can be neither opened nor copied.
    QDir().mkpath(file());
    THomeService home(&store);
    QString message;
    EXPECT_FALSE(open(home, message));
    EXPECT_TRUE(message.startsWith(QStringLiteral("Nie udało się przygotować bazy danych kolejki ") + file()))
        << message.toStdString();
    // On failure no database is attached, and the folder is left in place.
    EXPECT_EQ(home.KelDB(), nullptr);
    EXPECT_TRUE(QFileInfo(file()).isDir()); // nothing was deleted
}

// --- the server process ----------------------------------------------------------------

namespace {

// A copy of the server's executable in a folder of its own, so that files can
// be put beside it.
struct ServerProgram {
    QTemporaryDir dir;
    QString exe;
    ServerProgram()
    {
        // The built executable is copied from VKP_BINARY_DIR, and the owner execute bit is added
        // to the copy.
        exe = dir.filePath(QStringLiteral("vkpprinter"));
        QFile::copy(QStringLiteral(VKP_BINARY_DIR "/src/app/vkpprinter"), exe);
        QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    }
    QString folder() const { return dir.path() + QLatin1Char('/'); }
};

struct Server {
    QProcess p;
    quint16 port = 0;
    void start(const ServerProgram &prog, const QStringList &args)
    {
        p.setProgram(prog.exe);
        // Port 0 lets the server take a free port, which it reports on standard error; Simulate
        // protocol and CommandPause=0 keep it off real hardware and pauses.
        p.setArguments(QStringList{QStringLiteral("--headless"), QStringLiteral("--set"),
                                   QStringLiteral("ServerPort=0"), QStringLiteral("--set"),
                                   QStringLiteral("PrinterProtocol=Simulate"), QStringLiteral("--set"),
                                   QStringLiteral("CommandPause=0")} +
                       args);
        p.start();
        p.waitForStarted();
    }
    // Waits for the listening line (or the end of the process).
    bool waitListening()
    {
        QByteArray err;
        for (int i = 0; i < 100; ++i) {
            p.waitForReadyRead(100);
            err += p.readAllStandardError();
            const auto m = QRegularExpression(QStringLiteral("listening on port (\\d+)")).match(QString::fromUtf8(err));
            if (m.hasMatch()) {
                port = quint16(m.captured(1).toUInt());
                return true;
            }
            if (p.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }
    ~Server()
    {
        // A process still running gets terminate, and if it has not finished within 5 s it is
        // killed.
        if (p.state() != QProcess::NotRunning) {
            p.terminate();
            if (!p.waitForFinished(5000)) {
                p.kill();
                p.waitForFinished();
            }
        }
    }
};

QString exchange(QTcpSocket &s, const QString &line)
{
    // A request is sent as a 0x01 byte, the line and a newline.
    s.write("\x01" + line.toUtf8() + "\n");
    s.waitForBytesWritten(1000);
    QByteArray answer;
    // Reading stops at CRLF or after 5 s without data. The answer's first byte is dropped and the
    // rest is trimmed, so "+OK" is compared on its own.
    while (!answer.endsWith("\r\n") && s.waitForReadyRead(5000))
        answer += s.readAll();
    return QString::fromUtf8(answer.mid(1)).trimmed();
}

} // namespace

TEST_F(StartupTest, SecondInstanceIsRefusedUnlessPortable)
{
    ServerProgram prog;
    Server first;
    first.start(prog, {QStringLiteral("--data-dir"), prog.dir.filePath(QStringLiteral("d1"))});
    ASSERT_TRUE(first.waitListening()) << first.p.readAllStandardOutput().toStdString();

    QProcess second;
    // Even with its own data folder, a second headless start is refused with exit code 1 and the
    // "vkpprinter: " prefix on standard error.
    second.start(prog.exe, {QStringLiteral("--headless"), QStringLiteral("--data-dir"), prog.dir.filePath(QStringLiteral("d2"))});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardError()).trimmed(), QStringLiteral("vkpprinter: ") + kAlreadyRunningText);

    // With a window the refusal waits in the message window for the operator
    // (the text still goes to standard error) instead of ending unseen.
    QProcess windowed;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    windowed.setProcessEnvironment(env);
    // The offscreen platform lets a windowed start run here; it must still be alive after 3 s.
    windowed.start(prog.exe, {QStringLiteral("--data-dir"), prog.dir.filePath(QStringLiteral("d3"))});
    ASSERT_TRUE(windowed.waitForStarted());
    EXPECT_FALSE(windowed.waitForFinished(3000)) << "ended without showing the message";
    EXPECT_TRUE(QString::fromUtf8(windowed.readAllStandardError()).contains(QStringLiteral("vkpprinter: ") + kAlreadyRunningText));
    windowed.kill();
    windowed.waitForFinished();

    // Portable: its own data folder beside the executable, its own key, and
    // no refusal.
    writeFile(prog.folder() + QStringLiteral("local.txt"), " _B ");
    {
        // The password is stored under the "_B" key before the start, so a login with it shows
        // that the portable server reads that key.
        TSettingsConfigStore keyB(QStringLiteral("_B"));
        storeText(keyB, QStringLiteral("ServerPass"), QStringLiteral("tylkoB"));
    }
    Server portable;
    portable.start(prog, {});
    ASSERT_TRUE(portable.waitListening()) << portable.p.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(prog.folder() + QStringLiteral("VKP Printer/database-.db")));
    EXPECT_TRUE(QFileInfo::exists(prog.folder() + QStringLiteral("VKP Printer/save.text")));
    // The password of the "_B" key is the one that logs in.
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), portable.port);
    ASSERT_TRUE(s.waitForConnected(5000));
    EXPECT_EQ(exchange(s, QStringLiteral("#PASSWORD#tylkoB")), QStringLiteral("+OK"));
}

TEST_F(StartupTest, ReceiptOverTcpGoesThroughTheQueue)
{
    ServerProgram prog;
    const QString data = prog.dir.filePath(QStringLiteral("data"));
    Server server;
    server.start(prog, {QStringLiteral("--data-dir"), data});
    ASSERT_TRUE(server.waitListening());
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), server.port);
    ASSERT_TRUE(s.waitForConnected(5000));
    // After login, #RECEIPT creates receipt 1 with status 0 before any item is sent.
    EXPECT_EQ(exchange(s, QStringLiteral("#PASSWORD#") + kDefaultServerPass), QStringLiteral("+OK"));
    EXPECT_EQ(exchange(s, QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));

    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(data + QStringLiteral("/database-.db")));
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT pstatus FROM vkp_receipts WHERE id=1"), -1), 0);
    EXPECT_EQ(exchange(s, QStringLiteral("#ITEM#Chleb#3.50#2#A")), QStringLiteral("+OK"));
    EXPECT_EQ(exchange(s, QStringLiteral("#ITEM#Mleko#2.99#1#A")), QStringLiteral("+OK"));
    // After the commit the row has status 3, and its pridn holds today's date; pinfo repeats
    // pridn, prnodoc is "0", and both items are in vkp_receipts_pr.
    EXPECT_EQ(exchange(s, QStringLiteral("#COMMIT#9.99#9.99")), QStringLiteral("+OK"));
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT pstatus FROM vkp_receipts WHERE id=1"), -1), 3);
    const QString idn = db->GetValueS(QStringLiteral("SELECT pridn FROM vkp_receipts WHERE id=1"));
    EXPECT_TRUE(idn.contains(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))) << idn.toStdString();
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT pinfo FROM vkp_receipts WHERE id=1")), idn);
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT prnodoc FROM vkp_receipts WHERE id=1")), QStringLiteral("0"));
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts_pr WHERE idr=1")), 2);

    // The day's log file is named with today's date and decoded from CP1250 before the printer
    // lines are searched.
    QFile logFile(data + QStringLiteral("/logsA-") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                  QStringLiteral(".txt"));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString log = fromCp1250(logFile.readAll());
    for (const char *line : {"Drukarka: TransactionStart(Buffer:1) - SUCCESS", "Drukarka: TransactionEnd(Buffer:1) - SUCCESS",
                             "  LOW-SEND-START:1:VKP Printer v", "  LOW-SEND-STATUS:1", "LOW-END"})
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line << "\n" << log.toStdString();
}

TEST_F(StartupTest, UnpreparableQueueEndsTheProcess)
{
    ServerProgram prog;
    const QString data = prog.dir.filePath(QStringLiteral("data"));
    // A directory in place of the queue database ends the headless process with exit code 2 and
    // the preparation message.
    QDir().mkpath(data + QStringLiteral("/database-.db"));
    QProcess p;
    p.start(prog.exe, {QStringLiteral("--headless"), QStringLiteral("--data-dir"), data});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("Nie udało się przygotować bazy danych kolejki")));
}
