// The real executables: vkpprinter serving, vkpclient talking to it.
#include "foundation/database/keldatabase.h"
#include "support/serverprocess.h"
#include "tcp_fixture.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

using vkp::test::freePort;

// Each test gets a fresh temporary folder and its own vkpprinter process on a newly chosen port.
// SetUp must succeed before client() is used, because client() reads port and needs a listening
// server.
struct EndToEnd : ::testing::Test {
    QTemporaryDir dir;
    QProcess server;
    quint16 port = 0;

    void SetUp() override
    {
        // The server's working directory is kept apart from "data", so the upload test can check
        // that nothing lands in the working folder.
        QDir(dir.path()).mkpath(QStringLiteral("work"));
        port = freePort();
        server.setProcessEnvironment(vkp::test::serverEnvironment(dir));
        server.setWorkingDirectory(dir.filePath(QStringLiteral("work")));
        // Runs with the Simulate protocol, the chosen port and CommandPause set to 0. The first
        // test checks that these run-time --set values are not written to the settings file.
        server.start(QStringLiteral(VKPPRINTER_BIN),
                     {QStringLiteral("--headless"), QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data")),
                      QStringLiteral("--set"), QStringLiteral("PrinterProtocol=Simulate"), QStringLiteral("--set"),
                      QStringLiteral("ServerPort=%1").arg(port), QStringLiteral("--set"), QStringLiteral("CommandPause=0")});
        ASSERT_TRUE(server.waitForStarted(5000));
        // Collects standard error until the readiness text appears. The loop also ends once
        // waitForReadyRead gives up after 5 s with no new output, so the assert below can show
        // whatever was read.
        QByteArray err;
        while (!err.contains("listening on port") && server.waitForReadyRead(5000))
            err += server.readAllStandardError();
        // Streaming err into the failure message shows the server's own startup output when it
        // never reports listening.
        ASSERT_TRUE(err.contains("listening on port")) << err.constData();
    }
    void TearDown() override
    {
        // The state check skips shutdown for a server that already exited, such as after #CLOSE.
        // It tries terminate first and kills only if the process outlives 5 s; the last wait
        // collects the killed process.
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(5000))
                server.kill();
            server.waitForFinished(2000);
        }
    }
    // code stays -1 when the client process did not exit normally. out holds the non-empty lines
    // of its standard output.
    struct Run {
        int code = -1;
        QStringList out;
    };
    // VKP_PASSWORD is set only for a non-null password; otherwise the client inherits the
    // environment unchanged. "-p port" always comes first, before the caller's arguments.
    Run client(const QStringList &args, const QByteArray &input = {}, const QString &password = QString())
    {
        QProcess p;
        if (!password.isNull()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VKP_PASSWORD"), password);
            p.setProcessEnvironment(env);
        }
        p.start(QStringLiteral(VKPCLIENT_BIN), QStringList{QStringLiteral("-p"), QString::number(port)} + args);
        p.waitForStarted(5000);
        // Closing the write channel gives the client end of input, so commands read from standard
        // input stop there. With no input it sees an empty stream at once.
        p.write(input);
        p.closeWriteChannel();
        // Whether the 20 s wait succeeded is not checked; the exit status and output are read as
        // they stand.
        p.waitForFinished(20000);
        Run r;
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return r;
    }
};

} // namespace

// The password comes from -P and the commands from the arguments. The two item prices use a
// decimal comma ("2,50") and a point ("3.20").
TEST_F(EndToEnd, ClientLogsInAndPrintsAReceipt)
{
    const Run r = client({QStringLiteral("-P"), QStringLiteral("Ravlon7Teq"), QStringLiteral("#CONNECT"),
                          QStringLiteral("#RECEIPT"), QStringLiteral("#ITEM#Chleb żytni#2,50#2"),
                          QStringLiteral("#ITEM#Mleko#3.20#1#B"), QStringLiteral("#COMMIT#0#20")});
    EXPECT_EQ(r.code, 0);
    // Five commands give five "+OK" lines, one per command in order.
    EXPECT_EQ(r.out, QStringList(5, QStringLiteral("+OK")));
    // The day's log file has the receipt.
    QFile log(QDir(dir.filePath(QStringLiteral("data")))
                  .filePath(QStringLiteral("logsA-") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                            QStringLiteral(".txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("TransactionEnd - SUCCESS"));
    // The run's own settings were not stored.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("cfg/Kelware/VKP Printer.conf"))));
}

// The input has five lines, one of them blank. The four expected answers show that the blank line
// leaves no line in r.out.
TEST_F(EndToEnd, ClientExitStatusFollowsTheAnswers)
{
    // Commands from standard input; the password from the environment.
    Run r = client({}, "#HELLO\n\n#COMLIST\n#FOO\n#DATE\n", QStringLiteral("Ravlon7Teq"));
    // A single +ERR answer among successful ones is enough for exit code 1.
    EXPECT_EQ(r.code, 1);
    ASSERT_EQ(r.out.size(), 4);
    EXPECT_TRUE(r.out[0].startsWith(QLatin1String("+OK#VKP Printer v")));
    EXPECT_TRUE(r.out[1].startsWith(QLatin1String("+OK#"))); // logged in
    EXPECT_EQ(r.out[2], QStringLiteral("+ERR#1#Nierozponana komenda: FOO"));
    EXPECT_TRUE(r.out[3].startsWith(QLatin1String("+OK#")));
    r = client({QStringLiteral("-P"), QStringLiteral("zle"), QStringLiteral("#HELLO")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, QStringList{QStringLiteral("+ERR#4#Niepoprawne hasło!")});
    // The test expects this later --port to win over the "-p" that client() adds first. It points
    // at a port with nothing listening, and code 2 separates a failed connection from an error
    // answer.
    r = client({QStringLiteral("--port"), QString::number(freePort()), QStringLiteral("#HELLO")});
    EXPECT_EQ(r.code, 2);
}

// One server serves all four client runs in order. The last one, #CLOSE, ends the server itself,
// so TearDown then finds it not running.
TEST_F(EndToEnd, UploadNeedsTheLoginAndLandsInTheDataFolderAndCloseEndsTheServer)
{
    QFile f(dir.filePath(QStringLiteral("payload.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("abc");
    f.close();
    // An accepted upload gets a "TEMP-" prefix inside data/uploads.
    const QString uploaded = dir.filePath(QStringLiteral("data/uploads/TEMP-payload.txt"));
    Run r = client({QStringLiteral("--upload"), f.fileName(), QStringLiteral("#HELLO")});
    // Exit code 0 without a login: the refused upload does not count, only the answer to #HELLO
    // does.
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(QFile::exists(uploaded)); // no login
    r = client({QStringLiteral("-P"), QStringLiteral("Ravlon7Teq"), QStringLiteral("--upload"), f.fileName(),
                QStringLiteral("#HELLO")});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(QFile::exists(uploaded));
    // Never the working folder of the process.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("work/TEMP-payload.txt"))));
    // The "../x" upload name must reach neither the data folder through the parent step nor a
    // literal "TEMP-../x" path.
    r = client({QStringLiteral("-P"), QStringLiteral("Ravlon7Teq"), QStringLiteral("--upload"), f.fileName(),
                QStringLiteral("--upload-name"), QStringLiteral("../x"), QStringLiteral("#HELLO")});
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("data/x"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("data/uploads/TEMP-../x"))));

    r = client({QStringLiteral("-P"), QStringLiteral("Ravlon7Teq"), QStringLiteral("#CLOSE")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, QStringList{QStringLiteral("+OK")});
    // After #CLOSE the server process must finish by itself within 10 s, with a normal exit and
    // code 0.
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    const QByteArray out = server.readAllStandardOutput();
    // On shutdown, the server-stopped message must come before the printer-disconnected one in
    // standard output.
    EXPECT_LT(out.indexOf("Serwer: Zatrzymano"), out.indexOf("Drukarka: Rozłączono."));
}

// A cashier begins a receipt at once after the start (before the service has
// connected the device), then the customer hesitates longer than the idle
// release of the device: the receipt still prints whole, with both items.
TEST_F(EndToEnd, ReceiptSurvivesTheIdleReleaseOfTheDevice)
{
    // A raw TCP client, unlike the client executable, keeps one connection and one open receipt
    // across the long wait for the device release.
    vkp::test::Client till;
    ASSERT_TRUE(till.open(port));
    EXPECT_EQ(till.cmd(QStringLiteral("#PASSWORD#Ravlon7Teq")), QStringLiteral("+OK"));
    EXPECT_EQ(till.cmd(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    EXPECT_EQ(till.cmd(QStringLiteral("#ITEM#Chleb#2.50#1#A")), QStringLiteral("+OK"));
    QByteArray out;
    const auto released = [&] { return out.contains("Drukarka: Rozłączono."); };
    // The released lambda reads out by reference, the same buffer passed in, so it sees each batch
    // of server output as it is added.
    ASSERT_TRUE(vkp::test::waitGathering(server, out, released, 25000)) << out.constData();
    EXPECT_EQ(till.cmd(QStringLiteral("#ITEM#Mleko#3.20#1#B")), QStringLiteral("+OK"));
    EXPECT_EQ(till.cmd(QStringLiteral("#COMMIT")), QStringLiteral("+OK"));
    // The result is not asserted; if "LOW-END" never arrives, the checks below fail and show out.
    vkp::test::waitGathering(server, out, [&] { return out.contains("LOW-END"); }, 5000);

    // Both items reached the device in the one document, after the release.
    const qsizetype start = out.indexOf("LOW-SEND-START:");
    ASSERT_GT(start, out.indexOf("Drukarka: Rozłączono.")) << out.constData();
    // The slice runs from the first send start to the next "LOW-END", so both items must fall
    // within that one document.
    const QByteArray print = out.mid(start, out.indexOf("LOW-END", start) - start);
    EXPECT_EQ(print.count("TransactionLine - SUCCESS"), 2) << print.constData();
    EXPECT_TRUE(print.contains("TransactionEnd - SUCCESS")) << print.constData();
    EXPECT_FALSE(out.contains("Anulowano dokument")) << out.constData();
    EXPECT_FALSE(out.contains("TransactionLine - FAIL")) << out.constData();

    // The queue holds it printed, with its two items, and nothing half-entered.
    const QStringList files = QDir(dir.filePath(QStringLiteral("data"))).entryList({QStringLiteral("database-*.db")});
    ASSERT_EQ(files.size(), 1);
    std::unique_ptr<vkp::TKelDatabase> db(
        vkp::TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("data/") + files[0])));
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE ptype=0 AND pstatus=3"), -1), 1);
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE pstatus<>3"), -1), 0);
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts_pr"), -1), 2);
}

// --version and --help need neither a display nor a free port.
TEST(EndToEndOptions, VersionAndHelpAnswerWithoutADisplay)
{
    // Removing DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM leaves no graphical platform to find.
    // Both options must still exit with 0 and print to standard output.
    for (const QString &option : {QStringLiteral("--version"), QStringLiteral("--help")}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VKPPRINTER_BIN), {option});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 0) << option.toStdString();
        const QByteArray out = p.readAllStandardOutput();
        EXPECT_TRUE(option == QLatin1String("--version") ? out.startsWith("vkpprinter ") : out.contains("--data-dir"))
            << out.constData();
    }
}
