// The intakes of a second printer: its own job folder and HTTP exchange feed
// its own simulated device and its own queue rows; main's folder, device and
// error lock stay out of it; two printers never watch one folder.
#include "intake/folderlook.h"
#include "intake/httpexchange.h"
#include "intake/jobrunner.h"
#include "intake/printertick.h"
#include "service/printerconfig.h"

#include "foundation/utils/codepage.h"

#include "exchangeemulator.h"
#include "intake/queueprinter/queue_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>

using namespace vkp;
using namespace vkp::test;

namespace {

// Tests that a second printer, "bar", added beside main, gets its own folder watch and HTTP
// exchange, prints on its own simulated driver and tags queue rows with its id, while main's
// folder, driver and error lock stay apart. The fixture gives main a watched temporary folder, and
// addBar adds bar's section, reloads the configs, attaches the core and gives bar a fresh driver.
// Tests drive intakes either by calling FolderLook directly or through bar's intake tick. They
// then check output files, printed lines, the core driver's starts and SQL columns of the receipt
// and job tables.
const QByteArray kReceiptJob = "#RECEIPT\r\n#ITEM#Bread#2.50#2\r\n#COMMIT\r\n#EXECUTE\r\n";

// bar comes from core.home after the reload; barDriver points at the driver whose ownership addBar
// moves into bar->fPrinter, so it stays readable for checks after the move.
struct SecondPrinter : ::testing::Test {
    QueueCore core;
    QTemporaryDir mainJobs, barJobs;
    TPrinterService *bar = nullptr;
    PrintingDriver *barDriver = nullptr;

    void SetUp() override
    {
        // Main's section watches mainJobs, so each test can compare main's folder with bar's.
        core.store.setValue(QStringLiteral("LookFolder"), 1);
        core.store.setValue(QStringLiteral("Folder"), mainJobs.path());
        core.store.setValue(QStringLiteral("AutoBreakError"), 0);
    }
    // Adds printer "bar" with these values of its section, as --add-printer does.
    void addBar(const QStringList &lPairs)
    {
        QStringList errors;
        // The Simulate protocol pair comes first and the caller's pairs follow it; an ASSERT
        // failing here returns only from addBar, not from the calling test.
        ASSERT_TRUE(AddPrinter(core.store, QStringLiteral("bar"), QStringList{QStringLiteral("PrinterProtocol=Simulate")} + lPairs,
                               errors))
            << errors.join(QLatin1Char('\n')).toStdString();
        // The reload must come before Printer("bar"), since the new section only becomes a printer
        // object through LoadConfigs.
        core.home->LoadConfigs();
        bar = core.home->Printer(QStringLiteral("bar"));
        ASSERT_NE(bar, nullptr);
        core.attach();
        auto d = std::make_unique<PrintingDriver>();
        barDriver = d.get();
        // The driver is connected before it is handed over, and barDriver keeps a raw pointer for
        // the later checks of printed lines.
        barDriver->Connect(QStringLiteral("COM2"), false);
        // bar's device lock is held while the driver is swapped in and is released at the end of
        // the scope.
        std::lock_guard<TPrinterService::TDeviceLock> device(bar->DeviceLock());
        bar->fPrinter.AttachDriver(std::move(d));
    }
    static void write(const QTemporaryDir &lDir, const QString &lName, const QByteArray &lText)
    {
        QFile f(lDir.filePath(lName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lText);
    }
    static QByteArray read(const QTemporaryDir &lDir, const QString &lName)
    {
        QFile f(lDir.filePath(lName));
        // A file that cannot be opened reads as "<missing>", so a failed expectation shows that
        // marker instead of an empty array.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // QDir built from a path sorts by name, which the exact list comparisons below rely on.
    static QStringList files(const QTemporaryDir &lDir) { return QDir(lDir.path()).entryList(QDir::Files); }
    QStringList column(const QString &lSql)
    {
        QStringList out;
        // Each row's first field is collected as a string; an empty result gives an empty list,
        // and the table is freed by the unique_ptr.
        std::unique_ptr<TKelTable> t(core.db().GetTable(lSql));
        for (; !t->Eof(); t->Next())
            out << t->FieldAsString(0);
        return out;
    }
    // The printer's intake tick, as its thread's timer runs it, up to tick lUpTo.
    void tickUpTo(int lUpTo)
    {
        // Tick is called until Count reaches lUpTo; if the count is already there, no tick runs.
        TPrinterIntakeTick &tick = TPrinterIntakeTick::Of(*bar);
        while (tick.Count() < lUpTo)
            tick.Tick();
    }
    QString logText() const { return core.log().join(QLatin1Char('\n')); }
};

} // namespace

TEST_F(SecondPrinter, JobOfItsFolderPrintsOnItsDeviceAndQueueRowsCarryItsId)
{
    addBar({QStringLiteral("LookFolder=1"), QStringLiteral("Folder=") + barJobs.path()});
    TFolderWatch *mainWatch = AttachFolderWatch(*core.home);
    TFolderWatch *barWatch = FolderWatchOf(*bar);
    ASSERT_NE(barWatch, nullptr);
    ASSERT_NE(barWatch, mainWatch);
    // The watch reached through Main() is the one AttachFolderWatch made, so the home's watch
    // belongs to main.
    EXPECT_EQ(FolderWatchOf(core.home->Main()), mainWatch);
    // With no settle time and no change watching, files are handled only by the explicit passes
    // and ticks below.
    barWatch->setSettleMs(0);
    barWatch->setWatchChanges(false);
    mainWatch->setWatchChanges(false);

    write(barJobs, QStringLiteral("a.in"), kReceiptJob);
    // The printer's own tick makes the pass (the 30th tick: after the 20th, every 15th).
    tickUpTo(30);
    // Main's pass also runs, to show that it neither takes bar's file nor prints anything; the
    // empty mainJobs folder and the empty core.driver starts confirm this.
    mainWatch->FolderLook();

    // The four-line receipt job answers with three +OK lines.
    EXPECT_EQ(read(barJobs, QStringLiteral("a.out")), QByteArray("+OK\r\n+OK\r\n+OK\r\n")) << logText().toStdString();
    EXPECT_EQ(barDriver->printedLines, QStringList{QStringLiteral("Bread")});
    EXPECT_TRUE(core.driver->starts.isEmpty());
    EXPECT_EQ(column(QStringLiteral("SELECT pprinter FROM vkp_receipts")), QStringList{QStringLiteral("bar")});
    // The job source is the intake name followed by "@" and the printer id.
    EXPECT_EQ(column(QStringLiteral("SELECT psource FROM vkp_jobs")), QStringList{QStringLiteral("File@bar")});
    EXPECT_TRUE(files(mainJobs).isEmpty()) << files(mainJobs).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("[bar] File[a.in]:#RECEIPT"))) << logText().toStdString();

    // Main's folder stays main's.
    write(mainJobs, QStringLiteral("m.in"), "#CASHIN#10\r\n#EXECUTE\r\n");
    mainWatch->FolderLook();
    EXPECT_EQ(read(mainJobs, QStringLiteral("m.out")), QByteArray("+OK\r\n"));
    // After bar's pass, its folder holds a.out and a.pr and no longer holds a.in.
    EXPECT_EQ(files(barJobs), (QStringList{QStringLiteral("a.out"), QStringLiteral("a.pr")}));
}

TEST_F(SecondPrinter, FolderWatchedByAnEarlierPrinterIsLeftToIt)
{
    // The same folder written another way: the first printer (main) keeps it.
    addBar({QStringLiteral("LookFolder=1"), QStringLiteral("Folder=") + mainJobs.path() + QStringLiteral("/./")});
    TFolderWatch *mainWatch = AttachFolderWatch(*core.home);
    mainWatch->setWatchChanges(false);
    TFolderWatch *barWatch = FolderWatchOf(*bar);
    ASSERT_NE(barWatch, nullptr);
    barWatch->setWatchChanges(false);

    write(mainJobs, QStringLiteral("a.in"), kReceiptJob);
    // bar's pass leaves a.in untouched and logs that main already serves the folder.
    barWatch->FolderLook();
    EXPECT_EQ(files(mainJobs), QStringList{QStringLiteral("a.in")});
    EXPECT_TRUE(logText().contains(QStringLiteral("[bar] FolderLook: folder"))) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("obsługuje już drukarka main")));

    // Main's own pass then handles the file, so the receipt row carries main and bar's driver
    // prints nothing.
    mainWatch->FolderLook();
    EXPECT_EQ(read(mainJobs, QStringLiteral("a.out")), QByteArray("+OK\r\n+OK\r\n+OK\r\n"));
    EXPECT_TRUE(barDriver->printedLines.isEmpty());
    EXPECT_EQ(column(QStringLiteral("SELECT pprinter FROM vkp_receipts")), QStringList{QStringLiteral("main")});
}

// A job stopped on one printer ("AutoBreakError") locks that printer's
// intakes only, and a resume of it clears only its stop.
TEST_F(SecondPrinter, StoppedJobLocksOnlyItsPrinter)
{
    addBar({QStringLiteral("LookFolder=1"), QStringLiteral("Folder=") + barJobs.path()});
    // Two stopped rows (pstate 3, with a pfailed text) from two intakes of bar exist before the
    // watch is attached; right after the attach, only bar's LockAfterError is set.
    for (const char *source : {"File@bar", "FTPFile@bar"}) {
        TKelInsertUpdateRow w(&core.db(), queue::kJobsTable);
        w.AddS(QStringLiteral("pname"), QStringLiteral("varchar"), QStringLiteral("a.in"));
        w.AddS(QStringLiteral("psource"), QStringLiteral("varchar"), QString::fromLatin1(source));
        w.AddL(QStringLiteral("pstate"), QStringLiteral("int"), 3);
        w.AddS(QStringLiteral("pfailed"), QStringLiteral("varchar"), QStringLiteral("wiersz 2"));
        // Execute must report at least one row written.
        ASSERT_GT(w.Execute(0), 0);
    }
    TFolderWatch *mainWatch = AttachFolderWatch(*core.home);
    mainWatch->setWatchChanges(false);
    EXPECT_TRUE(bar->LockAfterError);
    EXPECT_FALSE(core.home->LockAfterError);

    // Main's folder goes on; bar's waits.
    write(mainJobs, QStringLiteral("m.in"), "#CASHIN#10\r\n#EXECUTE\r\n");
    write(barJobs, QStringLiteral("b.in"), "#CASHIN#10\r\n#EXECUTE\r\n");
    mainWatch->FolderLook();
    FolderWatchOf(*bar)->FolderLook();
    EXPECT_EQ(read(mainJobs, QStringLiteral("m.out")), QByteArray("+OK\r\n"));
    // bar's locked pass leaves b.in as it was, with no output file.
    EXPECT_EQ(files(barJobs), QStringList{QStringLiteral("b.in")});

    // Main's resume leaves bar's stop; bar's own clears it.
    ResumeStoppedJobs(*core.home, QStringLiteral("test"));
    // Both of bar's rows stay at state 3 after main's resume; ORDER BY id keeps the list order
    // stable.
    EXPECT_EQ(column(QStringLiteral("SELECT pstate FROM vkp_jobs WHERE psource LIKE '%@bar' ORDER BY id")), (QStringList{QStringLiteral("3"), QStringLiteral("3")}));
    EXPECT_TRUE(bar->LockAfterError);
    ResumeStoppedJobs(*bar, QStringLiteral("test"));
    EXPECT_FALSE(bar->LockAfterError);
    EXPECT_EQ(column(QStringLiteral("SELECT pstate FROM vkp_jobs WHERE psource LIKE '%@bar' ORDER BY id")), (QStringList{QStringLiteral("4"), QStringLiteral("4")}));
    // Once bar's lock is cleared, its pass handles b.in.
    FolderWatchOf(*bar)->FolderLook();
    EXPECT_EQ(read(barJobs, QStringLiteral("b.out")), QByteArray("+OK\r\n"));
}

TEST_F(SecondPrinter, ExchangeOfItsSectionFeedsItsQueueAndReportsToItsAddress)
{
    TExchangeEmulator emu;
    QString error;
    ASSERT_TRUE(emu.Start(error)) << error.toStdString();
    emu.SetDocuments({QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><root><receipts>"
                                     "<receipt id=\"B1\" step=\"0\" total=\"5.00\"><item name=\"Chleb\" price=\"2.50\" "
                                     "quantity=\"2\" vatrate=\"A\"/></receipt></receipts></root>")});
    emu.SetResultsAnswers({QStringLiteral("ok")});
    // bar's section turns on HTTP at the emulator's address with PrinterCycle=1, and main's
    // section sets no HTTP.
    addBar({QStringLiteral("HTTP=1"), QStringLiteral("HTTPURL=") + emu.Url(), QStringLiteral("PrinterCycle=1")});
    THTTPExchange *mainEx = AttachHTTPExchange(*core.home);
    THTTPExchange *barEx = HTTPExchangeOf(*bar);
    ASSERT_NE(barEx, nullptr);
    ASSERT_NE(barEx, mainEx);
    // bar's section has no LookFolder, so no folder watch is attached to it.
    EXPECT_EQ(FolderWatchOf(*bar), nullptr); // its section has no folder

    // Its tick registers the address (2nd tick) and imports at its interval.
    QSignalSpy done(barEx, &THTTPExchange::cycleDone);
    QSignalSpy reported(barEx, &THTTPExchange::reportDone);
    tickUpTo(4);
    EXPECT_EQ(barEx->AutoXMLIn.URL, emu.Url());
    EXPECT_TRUE(mainEx->AutoXMLIn.URL.isEmpty());
    // The signal may already have fired during the ticks; otherwise the wait allows up to 30 s for
    // the import.
    ASSERT_TRUE(done.count() == 1 || done.wait(30000));
    EXPECT_EQ(done.first().first().toString(), QStringLiteral("1#Zaimportowano 1 dokumentów."));
    ASSERT_TRUE(reported.count() == 1 || reported.wait(30000));

    EXPECT_EQ(barDriver->printedLines, QStringList{QStringLiteral("Chleb")});
    EXPECT_TRUE(core.driver->starts.isEmpty());
    // The three columns are joined into one string per row; "bar/3/1" is the single expected row.
    EXPECT_EQ(column(QStringLiteral("SELECT pprinter || '/' || pstatus || '/' || preturned FROM vkp_receipts")),
              QStringList{QStringLiteral("bar/3/1")});
    const auto results = emu.Requests(QStringLiteral("results"));
    // Exactly one results request reaches the emulator, and it carries the id of receipt B1.
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results[0].field(QStringLiteral("results")).contains(QStringLiteral("id=\"B1\"")));
    EXPECT_TRUE(logText().contains(QStringLiteral("[bar] OK:1#Zaimportowano 1 dokumentów."))) << logText().toStdString();
}

// An address that an earlier printer uses already is not used a second time.
TEST_F(SecondPrinter, ExchangeAddressOfAnEarlierPrinterIsLeftToIt)
{
    // Main is given the same address as bar, so bar's section is the second one claiming it.
    core.store.setValue(QStringLiteral("HTTP"), 1);
    core.store.setValue(QStringLiteral("HTTPURL"), QStringLiteral("http://127.0.0.1:9/exchange.php"));
    addBar({QStringLiteral("HTTP=1"), QStringLiteral("HTTPURL=http://127.0.0.1:9/exchange.php")});
    // Main's monitoring runs first, so main holds the address when bar's monitoring runs.
    AttachHTTPExchange(*core.home)->MonitorHTTP(true);
    THTTPExchange *barEx = HTTPExchangeOf(*bar);
    ASSERT_NE(barEx, nullptr);
    barEx->MonitorHTTP(true);
    EXPECT_TRUE(barEx->AutoXMLIn.URL.isEmpty());
    EXPECT_TRUE(logText().contains(QStringLiteral("obsługuje już drukarka main"))) << logText().toStdString();
}

// Once the printer runs on its own thread, its watch's passes run there too
// (driven by its own tick), never on the thread of the core's ticks.
TEST_F(SecondPrinter, ItsFolderPassesRunOnItsOwnThread)
{
    addBar({QStringLiteral("LookFolder=1"), QStringLiteral("Folder=") + barJobs.path()});
    AttachFolderWatch(*core.home)->setWatchChanges(false);
    TFolderWatch *barWatch = FolderWatchOf(*bar);
    ASSERT_NE(barWatch, nullptr);
    barWatch->setSettleMs(0);
    barWatch->setWatchChanges(false);
    write(barJobs, QStringLiteral("a.in"), kReceiptJob);

    // Atomic because the pass thread writes it while this thread polls it; the direct connection
    // runs the lambda on the emitting thread, so it records where the pass ran.
    std::atomic<QThread *> passThread{nullptr};
    QObject::connect(barWatch, &TFolderWatch::passDone, barWatch, [&] { passThread = QThread::currentThread(); },
                     Qt::DirectConnection);
    bar->StartThread();
    QElapsedTimer t;
    t.start();
    // The loop polls every 20 ms for up to 30 s until a pass has been seen.
    while (!passThread && t.elapsed() < 30000)
        QThread::msleep(20);
    // The thread is stopped before the checks, and afterwards the watch belongs to the test's
    // thread again.
    bar->StopThread();
    ASSERT_NE(passThread.load(), nullptr);
    EXPECT_NE(passThread.load(), QThread::currentThread());
    EXPECT_EQ(read(barJobs, QStringLiteral("a.out")), QByteArray("+OK\r\n+OK\r\n+OK\r\n")) << logText().toStdString();
    EXPECT_EQ(barDriver->printedLines, QStringList{QStringLiteral("Bread")});
    EXPECT_EQ(barWatch->thread(), QThread::currentThread()); // handed back
}
