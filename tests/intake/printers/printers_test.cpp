// Several printers in one server: each command source reaches the printer it
// chose and only that one, each queue takes only its printer's documents, and
// a printer whose device goes silent answers at once, keeps its documents
// waiting and prints them once the device answers again, while the other
// printer goes on printing. The second printer is a Posnet emulator on a
// pseudo-terminal; the main printer is simulated.
#include "foundation/database/keldatabase.h"
#include "intake/commandlanguage.h"
#include "intake/queueprinter.h"
#include "intake/queuestore.h"
#include "posnetemulator.h"
#include "thermalemulator.h"
#include "service/homeservice.h"
#include "service/printerconfig.h"
#include "support/devicelink.h"
#include "support/qttest.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>

using namespace vkp;

namespace {

[[maybe_unused]] auto *const kQtEnv = ::testing::AddGlobalTestEnvironment(new test::QtEnvironment("printers_tests"));

struct Client : ITCPConnection {
    explicit Client(quint64 lId) : fId(lId) {}
    quint64 ConnectionId() const override { return fId; }
    void SendLine(const QString &lS) override { fLast = lS; }
    QString PeerAddress() const override { return QStringLiteral("127.0.0.1"); }
    quint64 fId;
    QString fLast;
};

struct TwoPrinters : ::testing::Test {
    QTemporaryDir dir;
    TPosnetEmulator emu;
    TMemoryConfigStore store;
    std::unique_ptr<THomeService> home;
    Client till{1}, bar{2}, other{3};

    void SetUp() override
    {
        emu.SetJournalFile(dir.filePath(QStringLiteral("bar-journal.txt")));
        const QString pty = emu.StartPty();
        store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
        store.setValue(QStringLiteral("CommandPause"), 0);
        store.setValue(QStringLiteral("ServerPass"), QString());
        QStringList errors;
        ASSERT_TRUE(AddPrinter(store, QStringLiteral("bar"),
                               {QStringLiteral("PrinterProtocol=Posnet"), QStringLiteral("PrinterPort=") + pty},
                               errors))
            << qPrintable(errors.join(QLatin1Char('\n')));
        home = std::make_unique<THomeService>(&store);
        home->setDataFolder(dir.path() + QLatin1Char('/'));
        std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("queue.db")), QString(),
                                                                    TKelSQLiteDurability::DurableWal));
        queue::CreateTables(*db);
        home->setKelDB(std::move(db));
        AttachQueuePrinter(*home);
        home->LoadConfigs();
        ASSERT_NE(home->Printer(QStringLiteral("BAR")), nullptr);
        home->StartThread();
    }
    void TearDown() override
    {
        home->StopThread();
        home.reset();
    }
    TPrinterService &barPrinter() { return *home->Printer(QStringLiteral("bar")); }

    QString run(Client &c, const QString &lLine)
    {
        RunServerCMD(*home, static_cast<ITCPConnection *>(&c), lLine);
        return c.fLast;
    }
    // One receipt of one item; the answer to its close.
    QString receipt(Client &c, const QString &lName)
    {
        EXPECT_TRUE(run(c, QStringLiteral("#RECEIPT#")).startsWith(QLatin1String("+OK")));
        EXPECT_TRUE(run(c, QStringLiteral("#ITEM#") + lName + QStringLiteral("#1#2.50#A")).startsWith(QLatin1String("+OK")));
        return run(c, QStringLiteral("#COMMIT#2.50#2.50"));
    }
    QString column(qint64 lId, const char *lName)
    {
        return home->KelDB()->GetValueS(QStringLiteral("SELECT ") + QLatin1String(lName) +
                                        QStringLiteral(" FROM vkp_receipts WHERE id=") + QString::number(lId));
    }
    qint64 lastId() { return home->KelDB()->GetValueI(QStringLiteral("SELECT MAX(id) FROM vkp_receipts"), 0); }
    QString journal() const { return test::fileText(emu.JournalFile()); }
    QString mainLog() const { return home->EventLog().mainPane().lines().join(QLatin1Char('\n')); }
    // Stores a document waiting for bar's queue, as an XML job leaves one.
    qint64 waitingDocument(const QString &lName)
    {
        TKelDatabase &db = *home->KelDB();
        db.ExecSQLParams(QStringLiteral("INSERT INTO vkp_receipts (pstatus, ptype, preturned, ptotal, pcash, pprinter) "
                                        "VALUES (1, 0, 0, 2.5, 2.5, 'bar')"),
                         {});
        const qint64 id = lastId();
        db.ExecSQLParams(QStringLiteral("INSERT INTO vkp_receipts_pr (idr, pname, pquantity, pprice, ptotal, prate) "
                                        "VALUES (?, ?, 1, 2.5, 2.5, 'A')"),
                         {TKelBoundValue(QVariant(id)), TKelBoundValue(QVariant(lName))});
        return id;
    }
};

TEST_F(TwoPrinters, EachSourcePrintsOnThePrinterItChose)
{
    EXPECT_EQ(run(bar, QStringLiteral("#USEPRINTER#nieznana")), QStringLiteral("+ERR#1#Nieznana drukarka: nieznana"));
    EXPECT_EQ(run(bar, QStringLiteral("#USEPRINTER#BAR")), QStringLiteral("+OK#bar"));
    EXPECT_EQ(run(bar, QStringLiteral("#USEPRINTER")), QStringLiteral("+OK#bar"));
    EXPECT_EQ(run(till, QStringLiteral("#USEPRINTER")), QStringLiteral("+OK#main"));

    EXPECT_TRUE(receipt(bar, QStringLiteral("Piwo")).startsWith(QLatin1String("+OK"))) << qPrintable(bar.fLast);
    const qint64 onBar = lastId();
    EXPECT_TRUE(receipt(till, QStringLiteral("Chleb")).startsWith(QLatin1String("+OK"))) << qPrintable(till.fLast);
    const qint64 onMain = lastId();

    EXPECT_EQ(column(onBar, "pprinter"), QStringLiteral("bar"));
    EXPECT_EQ(column(onMain, "pprinter"), QStringLiteral("main"));
    EXPECT_EQ(column(onBar, "pstatus"), QStringLiteral("3"));
    EXPECT_EQ(column(onMain, "pstatus"), QStringLiteral("3"));
    EXPECT_TRUE(journal().contains(QLatin1String("Piwo")));
    EXPECT_FALSE(journal().contains(QLatin1String("Chleb")));
    // Every device line names its printer.
    EXPECT_TRUE(mainLog().contains(QStringLiteral("[bar] Drukarka: Nawiązano połączenie")));

    // A queue run takes only its own printer's documents; a document is
    // printed only by its own printer.
    const qint64 waiting = waitingDocument(QStringLiteral("Wino"));
    EXPECT_FALSE(home->Main().PrintReceiptsFromQuee(QString::number(waiting), false));
    EXPECT_EQ(home->Main().QueeTest(0), 0);
    EXPECT_EQ(column(waiting, "pstatus"), QStringLiteral("1"));
    EXPECT_EQ(barPrinter().QueeTest(0), 1);
    EXPECT_EQ(column(waiting, "pstatus"), QStringLiteral("3"));
    EXPECT_TRUE(journal().contains(QLatin1String("Wino")));
}

TEST_F(TwoPrinters, ASilentPrinterAnswersAtOnceKeepsItsQueueAndComesBack)
{
    run(bar, QStringLiteral("#USEPRINTER#bar"));
    run(other, QStringLiteral("#USEPRINTER#bar"));
    ASSERT_TRUE(receipt(bar, QStringLiteral("Piwo")).startsWith(QLatin1String("+OK"))) << qPrintable(bar.fLast);

    // The device stops answering: the command that meets the silence fails
    // after the driver's waits and takes the printer offline.
    ASSERT_EQ(emu.Control(QStringLiteral("mute 3600")), QStringLiteral("OK"));
    const QString failed = run(bar, QStringLiteral("#INTRANSACTION"));
    EXPECT_TRUE(failed.startsWith(QLatin1String("+ERR"))) << qPrintable(failed);
    ASSERT_TRUE(barPrinter().Offline) << qPrintable(failed);
    EXPECT_TRUE(mainLog().contains(QStringLiteral("[bar] Drukarka: Urządzenie nie odpowiada")));

    // Another client of the same printer is answered without the device:
    // the greeting, and a device command with the offline answer. A wait
    // behind the device would take the driver's seconds per command.
    const qint64 ms = test::boundedCall(
        5000,
        [&] {
            EXPECT_TRUE(run(other, QStringLiteral("#HELLO")).startsWith(QLatin1String("+OK#VKP Printer")));
            EXPECT_EQ(run(other, QStringLiteral("#INTRANSACTION")), QStringLiteral("+ERR#2#") + kOfflineText);
            EXPECT_EQ(run(other, QStringLiteral("#RECEIPT#")), QStringLiteral("+ERR#2#") + kOfflineText);
            EXPECT_EQ(run(other, QStringLiteral("#CONNECTED")), QStringLiteral("+OK#0"));
        },
        [&] { emu.Control(QStringLiteral("clear")); });
    EXPECT_GE(ms, 0) << "the offline printer's answers waited for the device";

    // The main printer goes on printing meanwhile.
    EXPECT_TRUE(receipt(till, QStringLiteral("Chleb")).startsWith(QLatin1String("+OK"))) << qPrintable(till.fLast);

    // A document for the silent printer waits untouched through queue runs.
    const qint64 waiting = waitingDocument(QStringLiteral("Wino"));
    EXPECT_EQ(barPrinter().QueeTest(0), -1);
    EXPECT_EQ(column(waiting, "pstatus"), QStringLiteral("1"));

    // The device answers again: the background reconnect brings the printer
    // back and its queue prints the waiting document, once.
    ASSERT_EQ(emu.Control(QStringLiteral("clear")), QStringLiteral("OK"));
    for (int i = 0; i < 300 && column(waiting, "pstatus") != QLatin1String("3"); ++i)
        QThread::msleep(100);
    EXPECT_EQ(column(waiting, "pstatus"), QStringLiteral("3"));
    EXPECT_FALSE(barPrinter().Offline);
    EXPECT_EQ(journal().count(QLatin1String("Wino")), 1);
    EXPECT_TRUE(mainLog().contains(QStringLiteral("[bar] Drukarka: Urządzenie znów odpowiada.")));
    EXPECT_TRUE(run(other, QStringLiteral("#INTRANSACTION")).startsWith(QLatin1String("+OK")));
}

// The Thermal protocol's device tells its silence by an unanswered status
// byte: its printer goes offline and comes back the same way.
TEST(ThermalPrinter, AnUnansweredStatusTakesItOfflineAndItsQueueWaits)
{
    QTemporaryDir dir;
    TThermalEmulator emu;
    emu.SetJournalFile(dir.filePath(QStringLiteral("journal.txt")));
    const QString pty = emu.StartPty();
    TMemoryConfigStore store;
    store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Thermal"));
    store.setValue(QStringLiteral("PrinterPort"), pty);
    store.setValue(QStringLiteral("CommandPause"), 0);
    store.setValue(QStringLiteral("ServerPass"), QString());
    THomeService home(&store);
    home.setDataFolder(dir.path() + QLatin1Char('/'));
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("queue.db")), QString(),
                                                                TKelSQLiteDurability::DurableWal));
    queue::CreateTables(*db);
    home.setKelDB(std::move(db));
    AttachQueuePrinter(home);
    home.LoadConfigs();
    home.StartThread();
    Client till{1};
    auto run = [&](const QString &l) {
        RunServerCMD(home, static_cast<ITCPConnection *>(&till), l);
        return till.fLast;
    };
    ASSERT_TRUE(run(QStringLiteral("#CONNECT")).startsWith(QLatin1String("+OK"))) << qPrintable(till.fLast);

    ASSERT_EQ(emu.Control(QStringLiteral("silence * 1000000")), QStringLiteral("OK"));
    EXPECT_TRUE(run(QStringLiteral("#INTRANSACTION")).startsWith(QLatin1String("+ERR")));
    ASSERT_TRUE(home.Main().Offline);
    EXPECT_EQ(run(QStringLiteral("#INTRANSACTION")), QStringLiteral("+ERR#2#") + kOfflineText);

    TKelDatabase &q = *home.KelDB();
    q.ExecSQLParams(QStringLiteral("INSERT INTO vkp_receipts (pstatus, ptype, preturned, ptotal, pcash, pprinter) "
                                   "VALUES (1, 0, 0, 2.5, 2.5, 'main')"),
                    {});
    const qint64 id = q.GetValueI(QStringLiteral("SELECT MAX(id) FROM vkp_receipts"), 0);
    q.ExecSQLParams(QStringLiteral("INSERT INTO vkp_receipts_pr (idr, pname, pquantity, pprice, ptotal, prate) "
                                   "VALUES (?, 'Wino', 1, 2.5, 2.5, 'A')"),
                    {TKelBoundValue(QVariant(id))});
    EXPECT_EQ(home.Main().QueeTest(0), -1);
    auto state = [&] { return q.GetValueI(QStringLiteral("SELECT pstatus FROM vkp_receipts WHERE id=") + QString::number(id), 0); };
    EXPECT_EQ(state(), 1);

    ASSERT_EQ(emu.Control(QStringLiteral("clear")), QStringLiteral("OK"));
    for (int i = 0; i < 300 && state() != 3; ++i)
        QThread::msleep(100);
    EXPECT_EQ(state(), 3);
    EXPECT_FALSE(home.Main().Offline);
    EXPECT_EQ(test::fileText(emu.JournalFile()).count(QLatin1String("Wino")), 1);
    home.StopThread();
}

} // namespace
