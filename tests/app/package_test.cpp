// The Debian package: cpack on this build folder makes the .deb, whose
// contents are listed, whose unit systemd accepts, and whose own server
// (extracted from it) starts without a window and answers a client that came
// in the same package.
#include "support/serverprocess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Checks the built .deb from outside. A suite-wide fixture finds the one vkpprinter_*.deb in
// VKP_PACKAGE_DIR and extracts it with dpkg-deb -x into a temporary root, and it records any
// problem in a shared failure string instead of failing there. Each case's SetUp then turns that
// string into a skip (when it begins with "skip:") or a fatal failure, so the case bodies only run
// against a good extraction. The run helper drives every external tool (dpkg-deb, systemd-analyze,
// the packaged client), and root maps a packaged absolute path to its extracted copy.
struct Outcome {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Starts the program and closes stdin at once, so a tool that reads input sees end of file. If the
// program never starts, the result keeps code -1 and empty output. A run that lasts past lWaitMs
// is killed, and a crash or kill also yields -1, so callers can compare code with 0 without
// checking how the process ended.
Outcome run(const QString &lProgram, const QStringList &lArgs, const QString &lWorkDir = QString(), int lWaitMs = 120000)
{
    QProcess p;
    if (!lWorkDir.isEmpty())
        p.setWorkingDirectory(lWorkDir);
    p.start(lProgram, lArgs);
    Outcome r;
    if (!p.waitForStarted(5000))
        return r;
    p.closeWriteChannel();
    // After a kill it waits a little longer, so the process is reaped and its buffered output can
    // still be read below.
    if (!p.waitForFinished(lWaitMs))
        p.kill();
    p.waitForFinished(2000);
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The package the fixture made (tests/app/makepackage.cmake), extracted once
// per case into a folder of its own.
struct Package : ::testing::Test {
    // A raw pointer owned by the suite, so the extraction outlives the single cases; deleting the
    // QTemporaryDir in TearDownTestSuite removes the whole extracted tree.
    static inline QTemporaryDir *dir = nullptr;
    static inline QString deb;
    // Empty means the suite setup succeeded. Otherwise it holds a message, and a "skip:" prefix
    // marks a missing host tool rather than a broken package.
    static inline QString failure;

    static void SetUpTestSuite()
    {
        // Created before any check, so TearDownTestSuite has a folder to delete even after the
        // early returns below.
        dir = new QTemporaryDir;
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty()) {
            failure = QStringLiteral("skip: dpkg-deb missing");
            return;
        }
        const QDir out(QStringLiteral(VKP_PACKAGE_DIR));
        const QStringList debs = out.entryList({QStringLiteral("vkpprinter_*.deb")}, QDir::Files);
        // Exactly one matching file is required. Zero or several matches stop every case instead
        // of guessing which package to test.
        if (debs.size() != 1) {
            failure = QStringLiteral("no single package in ") + out.path();
            return;
        }
        deb = out.filePath(debs.first());
        // Extracts the contents under <tmp>/root, so /usr/bin/vkpprinter in the package becomes
        // <tmp>/root/usr/bin/vkpprinter.
        const Outcome x = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, dir->filePath(QStringLiteral("root"))});
        if (x.code != 0)
            failure = QStringLiteral("dpkg-deb -x failed: ") + QString::fromUtf8(x.err);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override
    {
        // GTEST_SKIP leaves SetUp, and the test body is then not run.
        if (failure.startsWith(QLatin1String("skip:")))
            GTEST_SKIP() << failure.toStdString();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    // lPath must start with "/", because it is appended to "root" with no separator;
    // "/usr/bin/vkpclient" gives <tmp>/root/usr/bin/vkpclient.
    static QString root(const QString &lPath) { return dir->filePath(QStringLiteral("root") + lPath); }
};

} // namespace

TEST_F(Package, HoldsTheProgramsTheEmulatorsTheUnitAndTheDocuments)
{
    const Outcome r = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    QStringList listed;
    for (const QByteArray &line : r.out.split('\n')) {
        // The listing writes each path as "./usr/..." after a space. Skipping two characters from
        // that space keeps the leading slash, and lines without " ./", such as the trailing empty
        // line, are ignored.
        const qsizetype at = line.indexOf(" ./");
        if (at >= 0)
            listed << QString::fromUtf8(line.mid(at + 2)); // "/usr/bin/vkpprinter"
    }
    const char *expected[] = {
        "/usr/bin/vkpprinter",
        "/usr/bin/vkpclient",
        "/usr/bin/vkpscript",
        "/usr/libexec/vkpprinter/posnet-emulator",
        "/usr/libexec/vkpprinter/thermal-emulator",
        "/usr/libexec/vkpprinter/kasaposnet-emulator",
        "/usr/libexec/vkpprinter/exchange-emulator",
        "/usr/libexec/vkpprinter/update-emulator",
        "/usr/libexec/vkpprinter/libelzab-emulator.so",
        "/usr/libexec/vkpprinter/libfarex-emulator.so",
        "/usr/lib/systemd/system/vkpprinter.service",
        "/usr/share/doc/vkpprinter/README.md",
        "/usr/share/doc/vkpprinter/configuration.md",
    };
    // Each expected path must appear exactly as written, and the full listing is printed on a
    // failure.
    for (const char *path : expected)
        EXPECT_TRUE(listed.contains(QString::fromLatin1(path))) << path << "\n" << r.out.constData();
    // Programs are executable; nothing lands outside the package's own places.
    EXPECT_TRUE(QFileInfo(root(QStringLiteral("/usr/bin/vkpprinter"))).isExecutable());
    // Any listed path that is not under /usr/ fails here, for example one under /etc or /var.
    for (const QString &path : listed)
        EXPECT_TRUE(path.startsWith(QLatin1String("/usr/"))) << path.toStdString();

    // The maintainer scripts that make the system user come along, and the
    // package names its libraries.
    const Outcome info = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-I"), deb});
    // These are plain substring checks on the control information printed by dpkg-deb -I.
    EXPECT_TRUE(info.out.contains("postinst")) << info.out.constData();
    EXPECT_TRUE(info.out.contains("Depends:")) << info.out.constData();
    EXPECT_TRUE(info.out.contains("libqt6core6")) << info.out.constData();
}

TEST_F(Package, SystemdAcceptsTheUnit)
{
    // The test is skipped, not failed, on hosts without this systemd tool.
    if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty())
        GTEST_SKIP() << "systemd-analyze missing";
    QFile unit(root(QStringLiteral("/usr/lib/systemd/system/vkpprinter.service")));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    QByteArray text = unit.readAll();
    // Each required line is checked on its own, so every missing one is reported.
    for (const char *line : {"User=vkpprinter", "Restart=on-failure", "StateDirectory=vkpprinter",
                             "ExecStart=/usr/bin/vkpprinter --headless --data-dir /var/lib/vkpprinter",
                             "StandardOutput=journal"})
        EXPECT_TRUE(text.contains(line)) << line;
    // verify checks that the program exists: point it at the extracted one.
    text.replace("ExecStart=/usr/bin/vkpprinter", "ExecStart=" + root(QStringLiteral("/usr/bin/vkpprinter")).toUtf8());
    // The copy keeps the name vkpprinter.service, which is what the message filter below looks
    // for.
    QFile copy(dir->filePath(QStringLiteral("vkpprinter.service")));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(text);
    copy.close();
    const Outcome r = run(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), copy.fileName()});
    // Warnings about the host (no sysinit.target in a container) are not the unit's.
    QByteArray complaints;
    // Only lines that name this unit count. Lines that mention sysinit.target or contain "Failed
    // to create" are dropped as well.
    for (const QByteArray &l : (r.out + r.err).split('\n'))
        if (l.contains("vkpprinter.service:") && !l.contains("sysinit.target") && !l.contains("Failed to create"))
            complaints += l + '\n';
    EXPECT_TRUE(complaints.isEmpty()) << complaints.constData();
}

TEST_F(Package, ExtractedServerStartsHeadlessAndAnswersHello)
{
    // Kept apart from the suite's extraction, so the server's data folder is thrown away with this
    // case.
    QTemporaryDir work;
    const quint16 port = vkp::test::freePort();
    QProcess server;
    // Runs the extracted server with its settings given only on the command line, including the
    // port chosen just above.
    server.setProcessEnvironment(vkp::test::serverEnvironment(work));
    server.start(root(QStringLiteral("/usr/bin/vkpprinter")),
                 {QStringLiteral("--headless"), QStringLiteral("--data-dir"), work.filePath(QStringLiteral("data")),
                  QStringLiteral("--set"), QStringLiteral("PrinterProtocol=Simulate"), QStringLiteral("--set"),
                  QStringLiteral("ServerPort=%1").arg(port)});
    ASSERT_TRUE(server.waitForStarted(5000));
    QByteArray err;
    // Reads stderr until the readiness line appears. The loop ends early if nothing arrives for
    // ten seconds or the process exits, and the assertion then prints everything that was read.
    while (!err.contains("listening on port") && server.waitForReadyRead(10000))
        err += server.readAllStandardError();
    ASSERT_TRUE(err.contains("listening on port")) << err.constData();

    // The packaged client sends #HELLO to that port and has 20 s to finish. It must exit 0 with a
    // reply starting +OK#VKP Printer v.
    const Outcome r = run(root(QStringLiteral("/usr/bin/vkpclient")),
                      {QStringLiteral("-p"), QString::number(port), QStringLiteral("#HELLO")}, QString(), 20000);
    // The server is asked to stop first and is killed if it still runs after 5 s; the last wait
    // reaps it.
    server.terminate();
    if (!server.waitForFinished(5000))
        server.kill();
    server.waitForFinished(2000);
    EXPECT_EQ(r.code, 0) << r.err.constData();
    EXPECT_TRUE(r.out.startsWith("+OK#VKP Printer v")) << r.out.constData();
}
