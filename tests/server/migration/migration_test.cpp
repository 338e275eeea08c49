// An installation of the release before printers had ids: the server starts on
// its stored configuration and its queue database (fixture/, made as
// README.md tells) and finds every document and setting in place, all of them
// the main printer's. The device is the Posnet emulator over TCP.
#include "posnetemulator.h"
#include "support/queuefile.h"
#include "support/serverprocess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

namespace {

using vkp::test::freePort;
using vkp::test::rows;

// The read-only source of the configuration and queue database; the test works only on copies of
// them.
const QString kFixture = QStringLiteral(VKP_SOURCE_DIR "/tests/server/migration/fixture/");
// The server password stored in the fixture configuration. It shows that the old secret still
// opens the server and is still stored unchanged after the run.
const QString kPassword = QStringLiteral("Kx9-migracja");

// Each test gets a fresh temporary directory holding copies of the fixture, a device emulator, the
// server process and the server output gathered so far.
struct Migration : ::testing::Test {
    QTemporaryDir dir;
    vkp::TPosnetEmulator device;
    QProcess server;
    // Server output gathered while waiting; checked for operator messages and printed when an
    // assertion fails.
    QByteArray output;
    QString config, queue;
    quint16 serverPort = 0;
    int devicePort = 0;

    void SetUp() override
    {
        // The configuration and queue are copied to paths inside the temporary directory, and
        // every process is started with serverEnvironment(dir), so the run changes only these
        // copies.
        config = dir.filePath(QStringLiteral("cfg/Kelware/VKP Printer.conf"));
        queue = dir.filePath(QStringLiteral("data/database-.db"));
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("cfg/Kelware"))));
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("data"))));
        ASSERT_TRUE(QFile::copy(kFixture + QStringLiteral("vkpprinter.conf"), config));
        ASSERT_TRUE(QFile::copy(kFixture + QStringLiteral("queue.db"), queue));
        // Owner read/write is set so the server can rewrite both files even if the copied source
        // files were read-only.
        QFile::setPermissions(config, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::setPermissions(queue, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        device.SetJournalFile(dir.filePath(QStringLiteral("journal.txt")));
        // Port 0 lets the emulator take any free port. The returned port is handed to the server
        // later through --set PrinterIPPort.
        devicePort = device.StartTcp(0);
        ASSERT_GT(devicePort, 0);
        serverPort = freePort();
    }
    void TearDown() override
    {
        // The server is stopped before the device, so it does not run on without its device.
        vkp::test::stopProcesses({&server});
        device.Stop();
    }

    // A run of the command line that ends by itself: its standard output.
    QString run(const QStringList &lArgs)
    {
        QProcess p;
        p.setProcessEnvironment(vkp::test::serverEnvironment(dir));
        p.start(QStringLiteral(VKPPRINTER_BIN), lArgs);
        // A hung process gives a marker text, so comparisons fail visibly instead of waiting
        // forever.
        if (!p.waitForFinished(30000))
            return QStringLiteral("<no end>");
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    // The stored settings as --list-settings shows them: name -> "value|source".
    QMap<QString, QString> listed()
    {
        QMap<QString, QString> m;
        // Keeps only lines with at least three space-separated fields whose last field is
        // "stored". The first field is the name and the one before the last is the value, e.g.
        // "PrinterCycle 3 stored" becomes PrinterCycle -> "3|stored". Settings from other sources
        // are dropped.
        for (const QString &line : run({QStringLiteral("--list-settings")}).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (f.size() >= 3 && f.last() == QLatin1String("stored"))
                m.insert(f.first(), f.at(f.size() - 2) + QLatin1Char('|') + f.last());
        }
        return m;
    }
    QString client(const QString &lPassword, const QStringList &lLines)
    {
        QProcess c;
        // The client reaches the server on this run's port with the given password, and each entry
        // of lLines is passed as one more argument.
        c.start(QStringLiteral(VKPCLIENT_BIN), QStringList{QStringLiteral("-p"), QString::number(serverPort),
                                                           QStringLiteral("-P"), lPassword} +
                                                   lLines);
        if (!c.waitForFinished(60000))
            return QStringLiteral("<no answer>");
        return QString::fromUtf8(c.readAllStandardOutput()).trimmed();
    }
    bool waitUntil(const std::function<bool()> &lDone, int lMs)
    {
        // The server process and the output buffer are handed over, so output is gathered while
        // the condition is polled for up to lMs milliseconds.
        return vkp::test::waitGathering(server, output, lDone, lMs);
    }
    int printed(const QString &lText) const
    {
        // Counts device documents that contain both the receipt header and lText, so other
        // printouts are not counted.
        int n = 0;
        for (const QString &d : device.Documents())
            if (d.contains(QLatin1String("PARAGON FISKALNY")) && d.contains(lText))
                ++n;
        return n;
    }
};

} // namespace

TEST_F(Migration, DocumentsAndSettingsOfTheReleaseBeforePrintersAreInPlace)
{
    // The configuration as the release before wrote it.
    const QMap<QString, QString> before = listed();
    // The listing shows ServerPass and FTPPass as "***", while the raw file checked later still
    // holds the real values. So the masking happens only in the listing.
    const QMap<QString, QString> expected{
        {QStringLiteral("ServerPort"), QStringLiteral("7399")},
        {QStringLiteral("PrinterCycle"), QStringLiteral("3")},
        {QStringLiteral("PrinterDelay"), QStringLiteral("40")},
        {QStringLiteral("PrinterProtocol"), QStringLiteral("Posnet")},
        {QStringLiteral("PrinterIP"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("PrinterIPPort"), QStringLiteral("6001")},
        {QStringLiteral("PrinterInterface"), QStringLiteral("1")},
        {QStringLiteral("ServerPass"), QStringLiteral("***")},
        {QStringLiteral("LookFolder"), QStringLiteral("0")},
        {QStringLiteral("Folder"), QStringLiteral("/srv/vkp/jobs")},
        {QStringLiteral("FTPHost"), QStringLiteral("ftp.example.org")},
        {QStringLiteral("FTPPort"), QStringLiteral("2121")},
        {QStringLiteral("FTPUser"), QStringLiteral("sklep")},
        {QStringLiteral("FTPPass"), QStringLiteral("***")},
        {QStringLiteral("FTPFolder"), QStringLiteral("/out")},
        {QStringLiteral("FTPPassive"), QStringLiteral("1")},
        {QStringLiteral("AutoBreakError"), QStringLiteral("0")},
        {QStringLiteral("HTTPURL"), QStringLiteral("example.org/exchange.php")},
        {QStringLiteral("AutoDisconnect"), QStringLiteral("0")},
        {QStringLiteral("CommandPause"), QStringLiteral("0")},
        {QStringLiteral("DocumentTimeout"), QStringLiteral("120")},
        {QStringLiteral("IdleTimeout"), QStringLiteral("600")},
        {QStringLiteral("ServerAddress"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("MaxConnections"), QStringLiteral("16")},
        {QStringLiteral("UpdateURL"), QStringLiteral("https://updates.example.org/api")},
    };
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(before.value(it.key()), it.value() + QStringLiteral("|stored")) << qPrintable(it.key());
    // Equal sizes mean no stored setting was added beyond the old release's own.
    EXPECT_EQ(before.size(), expected.size());
    EXPECT_EQ(run({QStringLiteral("--get"), QStringLiteral("PrinterCycle")}).trimmed(), QStringLiteral("3"));
    // Before the server has ever run, the old settings already appear as a single printer named
    // main at the stored address and port 6001.
    EXPECT_EQ(run({QStringLiteral("--list-printers")}), QStringLiteral("main\tPosnet\tlan\t127.0.0.1:6001\n"));
    // Raw key/value snapshot of the file itself, compared key by key after the run.
    QSettings stored(config, QSettings::IniFormat);
    QMap<QString, QString> storedBefore;
    for (const QString &k : stored.allKeys())
        storedBefore.insert(k, stored.value(k).toString());

    // Snapshot of the queue before the server touches it. The size assertions make sure the
    // fixture is the expected one: 6 documents, 7 items, 3 lines.
    const QStringList documentsBefore =
        rows(queue, QStringLiteral("SELECT id, ptype, pstatus, ptotal, pinfo, plocid FROM vkp_receipts ORDER BY id"));
    const QStringList itemsBefore = rows(queue, QStringLiteral("SELECT * FROM vkp_receipts_pr ORDER BY id"));
    const QStringList linesBefore = rows(queue, QStringLiteral("SELECT * FROM vkp_lines_pr ORDER BY id"));
    ASSERT_EQ(documentsBefore.size(), 6) << qPrintable(documentsBefore.join(QLatin1Char('\n')));
    ASSERT_EQ(itemsBefore.size(), 7);
    ASSERT_EQ(linesBefore.size(), 3);

    // The server on it: only the device's port and the server's port are this run's.
    server.setProcessEnvironment(vkp::test::serverEnvironment(dir));
    // Merged channels put stdout and stderr into one stream, so one buffer holds every server
    // message.
    server.setProcessChannelMode(QProcess::MergedChannels);
    // The two ports are overridden with --set for this run only. The later check that listed()
    // equals the earlier listing shows they are not written back, since 7399 and 6001 stay stored.
    server.start(QStringLiteral(VKPPRINTER_BIN),
                 {QStringLiteral("--headless"), QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data")),
                  QStringLiteral("--set"), QStringLiteral("PrinterIPPort=%1").arg(devicePort), QStringLiteral("--set"),
                  QStringLiteral("ServerPort=%1").arg(serverPort)});
    ASSERT_TRUE(server.waitForStarted(5000));

    // The waiting document prints, once, on the main printer's device.
    ASSERT_TRUE(waitUntil([&] { return printed(QStringLiteral("Woda mineralna")) > 0; }, 60000))
        << output.constData();
    // The stored password still opens the server, and the queue is main's.
    EXPECT_EQ(client(kPassword, {QStringLiteral("#USEPRINTER")}), QStringLiteral("+OK#main")) << output.constData();
    // Three more queue cycles: nothing prints again.
    waitUntil([] { return false; }, 10000);
    // The wait above never ends early, so the server has had 10 more seconds in which it could
    // have printed the same document again.
    EXPECT_EQ(printed(QStringLiteral("Woda mineralna")), 1);
    EXPECT_EQ(printed(QStringLiteral("Sok jabłkowy")), 1);
    // These items belong to documents that were already finished or failed in the fixture, so none
    // of them may be printed.
    for (const char *done : {"Chleb żytni", "Kawa ziarnista", "Drogi towar", "Jabłka"})
        EXPECT_EQ(printed(QString::fromUtf8(done)), 0) << done;
    // Only one document reached the device, and both items above were counted once, so both sit on
    // that same receipt.
    EXPECT_EQ(device.Documents().size(), 1) << qPrintable(device.Documents().join(QLatin1Char('\n')));
    // The document whose print was never confirmed is named for the operator.
    EXPECT_TRUE(output.contains("(stan 4; sprawdź ostatnie wydruki drukarki i rozlicz je w rejestrze): 5"))
        << output.constData();
    // Output still buffered when the server stops is appended, so failure messages after this
    // point are complete.
    vkp::test::stopProcesses({&server});
    output += server.readAll();

    // Every document is there with its state and reason, the waiting one
    // printed; every one is the main printer's; items and lines unchanged.
    const QStringList expectedDocuments{
        QStringLiteral("1|0|3|10.9||"),
        QStringLiteral("2|0|3|32.99||"),
        QStringLiteral("3|2|3|||"),
        QStringLiteral("4|0|11|999.0|Przekroczony zakres totalizerów paragonu. Kod:1950|"),
        QStringLiteral("5|0|4|3.6|9990#Nie można ustalić, czy dokument został wydrukowany; sprawdź ostatni wydruk "
                       "drukarki.|"),
        QStringLiteral("6|0|3|16.43||SKLEP-17"),
    };
    // Each row is id|ptype|pstatus|ptotal|pinfo|plocid. pinfo is blanked for documents in state 3
    // only, so the comparison ignores their text but keeps the error reasons of documents 4 (state
    // 11) and 5 (state 4).
    const QStringList after = rows(queue, QStringLiteral("SELECT id, ptype, pstatus, ptotal, "
                                                         "CASE WHEN pstatus=3 THEN '' ELSE pinfo END, plocid FROM vkp_receipts "
                                                         "ORDER BY id"));
    EXPECT_EQ(after, expectedDocuments);
    // A single distinct value means the run gave every old document, whatever its state, the
    // printer main.
    EXPECT_EQ(rows(queue, QStringLiteral("SELECT DISTINCT pprinter FROM vkp_receipts")), QStringList{QStringLiteral("main")});
    // Items and lines must be unchanged after the run.
    EXPECT_EQ(rows(queue, QStringLiteral("SELECT * FROM vkp_receipts_pr ORDER BY id")), itemsBefore);
    EXPECT_EQ(rows(queue, QStringLiteral("SELECT * FROM vkp_lines_pr ORDER BY id")), linesBefore);

    // Every stored setting unchanged, the secrets too; still only main.
    EXPECT_EQ(listed(), before);
    // Only keys present before are checked, and each must keep its old raw value.
    QSettings storedAfter(config, QSettings::IniFormat);
    for (auto it = storedBefore.begin(); it != storedBefore.end(); ++it)
        EXPECT_EQ(storedAfter.value(it.key()).toString(), it.value()) << qPrintable(it.key());
    // The real secrets are still in the file as they were, not replaced by the "***" mask the
    // listing shows.
    EXPECT_EQ(storedAfter.value(QStringLiteral("ServerPass")).toString(), kPassword);
    EXPECT_EQ(storedAfter.value(QStringLiteral("FTPPass")).toString(), QStringLiteral("Ft-sekret"));
    // The run added no printer.
    EXPECT_EQ(run({QStringLiteral("--list-printers")}), QStringLiteral("main\tPosnet\tlan\t127.0.0.1:6001\n"));
}
