// The operator windows with two printers: the window's list of printers, and
// the printer chosen for the manual operations, the registry, the programming
// dialog and the manual documents.
#include "dialog_fixture.h"
#include "fake_device.h"
#include "posnetemulator.h"
#include "service/printerconfig.h"
#include "service/printerservice.h"
#include "ui/home.h"
#include "ui/manualdoc.h"
#include "ui/printerpicker.h"
#include "ui/programming.h"
#include "ui/registry.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace vkp;
using vkp::test::answer;
using vkp::test::FakeDevice;
using vkp::test::kAllOptions;
using vkp::test::ModalAnswers;

namespace {

// A core with the printers "main" and "bar", both simulated, sharing one queue.
struct TwoPrinters : ::testing::Test {
    vkp::test::DialogCore core;

    // AddPrinter runs inside the configuration callback, before the core starts, so the home
    // service is built with both printers; the size check fails the fixture if "bar" was not
    // added.
    void SetUp() override
    {
        core.start([](TMemoryConfigStore &s) {
            QStringList errors;
            ASSERT_TRUE(AddPrinter(s, QStringLiteral("bar"), {QStringLiteral("PrinterProtocol=Simulate")}, errors))
                << qPrintable(errors.join(QLatin1Char('\n')));
        });
        ASSERT_EQ(core.home->Printers().size(), 2);
        // Every printer except main gets its queue printer's fPause set to 0; main's queue printer
        // keeps whatever it was started with.
        for (TPrinterService *p : core.home->Printers())
            if (p != main())
                QueuePrinterOf(*p)->fPause = 0;
    }
    // main is the home service's own printer; bar is looked up by its id among the configured
    // printers.
    TPrinterService *main() const { return &core.home->Main(); }
    TPrinterService *bar() const { return core.home->Printer(QStringLiteral("bar")); }

    // Gives printer p a FakeDevice that reports every option (kAllOptions). AttachDriver takes the
    // unique_ptr, so the printer owns the device, and the returned reference stays valid only
    // while that driver stays attached. The device lock keeps a running operation on p from seeing
    // the driver change halfway.
    FakeDevice &fake(TPrinterService *p)
    {
        auto d = std::make_unique<FakeDevice>(kAllOptions);
        FakeDevice &ref = *d;
        std::lock_guard<TPrinterService::TDeviceLock> g(p->DeviceLock());
        p->fPrinter.AttachDriver(std::move(d));
        return ref;
    }
    // A document stored straight into the queue for printer lPrinter.
    qint64 insert(const QString &lPrinter, int lStatus, double lTotal, const QString &lInfo = QString())
    {
        // Both printers share this database. The home device lock serializes the insert and the
        // MAX(id) read, so the id returned is the row just written. The date is fixed, and pcash
        // equals the total.
        std::lock_guard<THomeService::TDeviceLock> g(core.home->DeviceLock());
        core.db().ExecSQLParams(
            QStringLiteral("INSERT INTO vkp_receipts (pstatus, ptype, pdate, ptotal, pcash, pinfo, pprinter) "
                           "VALUES (?,0,'2024-05-06 10:11:12',?,?,?,?)"),
            {TKelBoundValue(QVariant(lStatus)), TKelBoundValue(QVariant(lTotal)), TKelBoundValue(QVariant(lTotal)),
             TKelBoundValue(QVariant(lInfo)), TKelBoundValue(QVariant(lPrinter))});
        return core.db().GetValueI(QStringLiteral("SELECT MAX(id) FROM vkp_receipts"));
    }
    // A receipt of one item printed by lPrinter through its buffered facade.
    qint64 printedReceipt(TPrinterService *lPrinter)
    {
        // Held for the whole receipt so that nothing else on this printer interleaves with the
        // three transaction calls.
        std::lock_guard<TPrinterService::TDeviceLock> g(lPrinter->DeviceLock());
        EXPECT_TRUE(lPrinter->ConnectToPrinter());
        TKelPrinter &p = lPrinter->fPrinter;
        EXPECT_TRUE(p.TransactionStart(QString()));
        EXPECT_TRUE(p.TransactionLine(QStringLiteral("Chleb"), 1, 4.5, 4.5, QStringLiteral("A"), -1));
        EXPECT_TRUE(p.TransactionEnd(4.5, 4.5, 0));
        // Read through lPrinter's own database handle after TransactionEnd, the highest id is the
        // receipt the facade stored.
        return lPrinter->KelDB()->GetValueI(QStringLiteral("SELECT MAX(id) FROM vkp_receipts"));
    }
    // Receipts closed on the device, as the log names them: "[id] ...".
    qsizetype printedBy(const QString &lId)
    {
        // QStringList::filter matches substrings, so for lId "bar" it counts every main-pane line
        // containing "[bar] Drukarka: TransactionEnd - SUCCESS"; main's lines carry "[main]" and
        // are not counted.
        return core.home->EventLog()
            .mainPane()
            .lines()
            .filter(QLatin1Char('[') + lId + QStringLiteral("] Drukarka: TransactionEnd - SUCCESS"))
            .size();
    }
};

// --- the main window --------------------------------------------------------------------------------

struct TwoPrintersHome : TwoPrinters {
    // Created by open(); TearDown destroys it before the fixture's core goes away.
    std::unique_ptr<TfHome> window;

    void TearDown() override { window.reset(); }
    TfHome &open()
    {
        TfHome::TSetup setup;
        setup.ProgramFolder = core.dir.path();
        window = std::make_unique<TfHome>(*core.home, setup);
        window->show();
        return *window;
    }
    // Waits until the window has applied the options of printer lId. When lId is already chosen,
    // setting it again need not change anything, so CheckOptions is called instead to produce
    // optionsApplied. The spy exists before either call, so a signal emitted at once is not
    // missed.
    void choose(const QString &lId)
    {
        QSignalSpy applied(window.get(), &TfHome::optionsApplied);
        if (window->ChosenPrinter().Id() == lId)
            window->CheckOptions();
        else
            ASSERT_TRUE(window->pkPrinter->setPrinterId(lId));
        ASSERT_TRUE(applied.wait(5000));
        EXPECT_EQ(window->ChosenPrinter().Id(), lId);
    }
    // Triggers one manual action and waits for deviceOperationFinished; if the wait times out, the
    // action's objectName names the case that failed.
    void run(QAction *a)
    {
        QSignalSpy spy(window.get(), &TfHome::deviceOperationFinished);
        a->trigger();
        ASSERT_TRUE(spy.wait(10000)) << qPrintable(a->objectName());
    }
    // RefreshPrinters reports through printersRefreshed, and the tests read gPrinters only after
    // that signal arrives.
    void refresh()
    {
        QSignalSpy spy(window.get(), &TfHome::printersRefreshed);
        window->RefreshPrinters();
        ASSERT_TRUE(spy.wait(5000));
    }
    QString cell(int r, int c) { return window->gPrinters->item(r, c)->text(); }
};

// Each case chooses a printer and runs one action. Only that printer's fake may gain a record, and
// the other fake's records and reportCash must stay as they were snapshotted.
TEST_F(TwoPrintersHome, ManualOperationsReachOnlyTheChosenPrintersFacade)
{
    FakeDevice &onMain = fake(main());
    FakeDevice &onBar = fake(bar());
    TfHome &w = open();
    ASSERT_TRUE(w.pkPrinter->isVisible());
    EXPECT_EQ(w.ChosenPrinter().Id(), QStringLiteral("main")); // the default

    // action is a pointer to a TfHome member, so w.*c.action gives this window's QAction. call is
    // the record the chosen fake must end with; an empty call means the case is checked through
    // the fake's reportCash counter instead.
    struct Case {
        const char *printer;
        QAction *TfHome::*action;
        const char *amount; // the amount box's answer, or none
        QString call;
    } cases[] = {
        {"bar", &TfHome::acMonthlyReport, nullptr, QStringLiteral("ReportMonthly:0")},
        {"bar", &TfHome::acCashIn, "12,50", QStringLiteral("CashIn:125000")},
        {"main", &TfHome::acCashOut, "3", QStringLiteral("CashOut:30000")},
        {"bar", &TfHome::acCash, nullptr, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.call + QLatin1Char(' ') + QLatin1String(c.printer)));
        choose(QLatin1String(c.printer));
        const bool toBar = QLatin1String(c.printer) == QLatin1String("bar");
        FakeDevice &chosen = toBar ? onBar : onMain;
        FakeDevice &other = toBar ? onMain : onBar;
        // The snapshots are taken after choose() and before the action, so anything done while
        // choosing the printer is not counted.
        const QStringList otherBefore = other.recorded();
        const int otherCash = other.reportCash, chosenCash = chosen.reportCash;
        const qsizetype chosenBefore = chosen.recorded().size();
        ModalAnswers answers;
        // Actions with an amount ask for it through a QInputDialog, which the queued answer fills
        // and accepts. The expected records hold the amount times 10000: "12,50" gives
        // CashIn:125000 and "3" gives CashOut:30000.
        if (c.amount)
            answers.then([amount = QString::fromLatin1(c.amount)](QWidget *box) {
                auto *input = qobject_cast<QInputDialog *>(box);
                ASSERT_NE(input, nullptr);
                input->setTextValue(amount);
                input->accept();
            });
        ASSERT_TRUE((w.*c.action)->isEnabled());
        run(w.*c.action);
        // For acCash, the check is that reportCash rose by exactly one.
        if (c.call.isEmpty()) {
            EXPECT_EQ(chosen.reportCash, chosenCash + 1);
        } else {
            // Exactly one new record, and it is this case's call.
            ASSERT_EQ(chosen.recorded().size(), chosenBefore + 1);
            EXPECT_EQ(chosen.recorded().last(), c.call);
        }
        // The unchosen printer's fake must end exactly as it began, with the same record list and
        // the same reportCash.
        EXPECT_EQ(other.recorded(), otherBefore);
        EXPECT_EQ(other.reportCash, otherCash);
    }
}

// bar's fake offers only "reportcash". With bar chosen, the daily report is therefore disabled
// while acCash stays enabled. Choosing main again must enable the daily report again, so the
// options follow each new choice.
TEST_F(TwoPrintersHome, ActionsFollowTheChosenPrintersOptions)
{
    fake(main());
    auto d = std::make_unique<FakeDevice>(QStringList{QStringLiteral("reportcash")});
    {
        std::lock_guard<TPrinterService::TDeviceLock> g(bar()->DeviceLock());
        bar()->fPrinter.AttachDriver(std::move(d));
    }
    TfHome &w = open();
    choose(QStringLiteral("main"));
    EXPECT_TRUE(w.acDailyReport->isEnabled());
    choose(QStringLiteral("bar"));
    EXPECT_FALSE(w.acDailyReport->isEnabled());
    EXPECT_TRUE(w.acCash->isEnabled());
    choose(QStringLiteral("main"));
    EXPECT_TRUE(w.acDailyReport->isEnabled());
}

TEST_F(TwoPrintersHome, ListShowsEachPrintersStateCountsAndItsOwnErrorLock)
{
    // Only bar gets a fake device. main has no driver attached, and its row must show
    // "Rozłączona", while bar's row shows "Połączona".
    fake(bar());
    // The expected counts follow from these statuses. main's 1,1,3,10 give 2 waiting, 1 printed
    // and 1 failed. bar's 3,3,4,12 give 1 waiting (the 4), 2 printed and 1 failed.
    for (int status : {1, 1, 3, 10})
        insert(QStringLiteral("main"), status, 1);
    for (int status : {3, 3, 4, 12})
        insert(QStringLiteral("bar"), status, 1);
    {
        std::lock_guard<TPrinterService::TDeviceLock> g(bar()->DeviceLock());
        // The last error is set under bar's device lock, and bar is then locked after error. Its
        // row must show the error text and a lock widget in PcLock, while main's row has no
        // widget.
        bar()->fPrinter.setLastErrorStr(QStringLiteral("Brak papieru"));
    }
    bar()->SetLockAfterError();
    TfHome &w = open();
    refresh();
    ASSERT_EQ(w.gPrinters->rowCount(), 2);
    struct Row {
        const char *id, *connection, *waiting, *printed, *failed, *error;
        bool locked;
    } rows[] = {
        {"main", "Rozłączona", "2", "1", "1", "", false},
        {"bar", "Połączona", "1", "2", "1", "Brak papieru", true},
    };
    for (int r = 0; r < 2; ++r) {
        const Row &e = rows[r];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(cell(r, TfHome::PcId), QLatin1String(e.id));
        EXPECT_EQ(cell(r, TfHome::PcProtocol), QStringLiteral("Simulate"));
        EXPECT_EQ(cell(r, TfHome::PcConnection), QString::fromUtf8(e.connection));
        EXPECT_EQ(cell(r, TfHome::PcDocument), QStringLiteral("Brak"));
        EXPECT_EQ(cell(r, TfHome::PcWaiting), QLatin1String(e.waiting));
        EXPECT_EQ(cell(r, TfHome::PcPrinted), QLatin1String(e.printed));
        EXPECT_EQ(cell(r, TfHome::PcFailed), QLatin1String(e.failed));
        EXPECT_EQ(cell(r, TfHome::PcLastError), QString::fromUtf8(e.error));
        EXPECT_EQ(w.gPrinters->cellWidget(r, TfHome::PcLock) != nullptr, e.locked);
    }
    EXPECT_FALSE(w.mnResumePool->isVisible()); // the menu's entry is main's

    // A printer held by a long operation is not waited for: its row keeps its counts.
    {
        // A second thread takes main's device lock and keeps it until done is set. The held/done
        // handshake makes sure the lock is taken before refresh() and released only after the
        // checks.
        std::mutex m;
        std::condition_variable cv;
        bool held = false, done = false;
        std::thread other([&] {
            std::lock_guard<TPrinterService::TDeviceLock> device(main()->DeviceLock());
            std::unique_lock<std::mutex> g(m);
            held = true;
            cv.notify_all();
            cv.wait(g, [&] { return done; });
        });
        {
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [&] { return held; });
        }
        // refresh() must still finish within its wait instead of blocking on main's lock. main's
        // row shows "Zajęta" and keeps its earlier waiting and failed counts.
        refresh();
        EXPECT_EQ(cell(0, TfHome::PcConnection), QStringLiteral("Zajęta"));
        EXPECT_EQ(cell(0, TfHome::PcWaiting), QStringLiteral("2"));
        EXPECT_EQ(cell(0, TfHome::PcFailed), QStringLiteral("1"));
        {
            std::lock_guard<std::mutex> g(m);
            done = true;
        }
        cv.notify_all();
        // The join has to happen before the thread object is destroyed, since destroying a
        // joinable std::thread calls std::terminate.
        other.join();
    }

    // Resuming bar frees bar only.
    main()->SetLockAfterError();
    // Both printers are now locked, so after this refresh both rows carry a lock button; row 1 is
    // bar.
    refresh();
    // Clicking bar's button resumes bar. The test waits until bar's cell reads "Działa"; after
    // that, bar's widget must be gone, while main must stay locked and keep its button.
    qobject_cast<QPushButton *>(w.gPrinters->cellWidget(1, TfHome::PcLock))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(1, TfHome::PcLock) == QStringLiteral("Działa"); }, 5000));
    EXPECT_FALSE(bar()->LockAfterError);
    EXPECT_TRUE(main()->LockAfterError);
    EXPECT_EQ(w.gPrinters->cellWidget(1, TfHome::PcLock), nullptr);
    EXPECT_NE(w.gPrinters->cellWidget(0, TfHome::PcLock), nullptr);
    EXPECT_EQ(cell(1, TfHome::PcLock), QStringLiteral("Działa"));
}

// --- the registry -----------------------------------------------------------------------------------

struct TwoPrintersRegistry : TwoPrinters {
    // Created by open(); TearDown destroys it first.
    std::unique_ptr<TfRegistry> window;

    void TearDown() override { window.reset(); }
    // lPrinter is passed on as the window's initial printer filter, and show() starts the load
    // that settle() waits out.
    TfRegistry &open(const QString &lPrinter = QString())
    {
        window = std::make_unique<TfRegistry>(*core.home, nullptr, lPrinter);
        window->show();
        settle();
        return *window;
    }
    // Returns at once when no load is running; otherwise it waits up to 10 s for the load to end.
    void settle()
    {
        if (window->Busy()) {
            ASSERT_TRUE(QTest::qWaitFor([this] { return !window->Busy(); }, 10000));
        }
    }
    // commandFinished marks the end of the command itself. The list may still be reloading after
    // it, so settle() waits that out too.
    void command(const std::function<void()> &f)
    {
        QSignalSpy done(window.get(), &TfRegistry::commandFinished);
        f();
        ASSERT_TRUE(done.wait(10000));
        settle();
    }
    // Display text of column c for every model row, top row first.
    QStringList column(int c)
    {
        QStringList out;
        for (int r = 0; r < window->Model()->rowCount(); ++r)
            out << window->Model()->index(r, c).data().toString();
        return out;
    }
};

TEST_F(TwoPrintersRegistry, FiltersByPrinterAndNamesEachDocumentsPrinter)
{
    insert(QStringLiteral("main"), 1, 1, QStringLiteral("m1"));
    insert(QStringLiteral("bar"), 3, 2, QStringLiteral("b1"));
    insert(QString(), 3, 3, QStringLiteral("m2")); // stored before printers had ids: main's
    insert(QStringLiteral("bar"), 10, 4, QStringLiteral("b2"));
    TfRegistry &w = open();
    ASSERT_TRUE(w.pkPrinter->isVisible());
    EXPECT_FALSE(w.gList->isColumnHidden(TRegistryModel::ColPrinter));
    // With no printer given, the filter starts at main.
    EXPECT_EQ(w.pkPrinter->PrinterId(), QStringLiteral("main"));
    // The expected values per filter are listed newest first by id. Under main, the row stored
    // with an empty printer (m2, inserted third) comes before m1, and its printer column reads
    // "main".
    struct Case {
        QString filter;
        QStringList infos, printers;
    } cases[] = {
        {QStringLiteral("main"), {QStringLiteral("m2"), QStringLiteral("m1")},
         {QStringLiteral("main"), QStringLiteral("main")}},
        {QStringLiteral("bar"), {QStringLiteral("b2"), QStringLiteral("b1")},
         {QStringLiteral("bar"), QStringLiteral("bar")}},
        {QString(),
         {QStringLiteral("b2"), QStringLiteral("m2"), QStringLiteral("b1"), QStringLiteral("m1")},
         {QStringLiteral("bar"), QStringLiteral("main"), QStringLiteral("bar"), QStringLiteral("main")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.filter));
        // setPrinterId with the current id may emit nothing, so the test waits for listRefreshed
        // only on a real change; otherwise the wait would time out.
        if (w.pkPrinter->PrinterId() != c.filter) {
            QSignalSpy listed(&w, &TfRegistry::listRefreshed);
            ASSERT_TRUE(w.pkPrinter->setPrinterId(c.filter));
            ASSERT_TRUE(listed.wait(5000));
        }
        settle();
        EXPECT_EQ(column(TRegistryModel::ColInfo), c.infos);
        EXPECT_EQ(column(TRegistryModel::ColPrinter), c.printers);
    }
    // The CSV names each document's printer.
    const QString file = core.dir.filePath(QStringLiteral("lista.csv"));
    // Only the header line is checked: after Opis comes an unnamed column, then "Drukarka" for the
    // printer.
    QString error;
    ASSERT_TRUE(w.SaveCSV(file, error)) << qPrintable(error);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).startsWith(QStringLiteral("LP,Typ,Data,Wartość,Status,Opis,,Drukarka\r\n")));
}

TEST_F(TwoPrintersRegistry, ReprintGoesToTheDocumentsOwnPrinterAndDeleteAllKeepsTheOthers)
{
    // bar's receipt is printed first, then main's; the stored pprinter shows that the facade
    // tagged the first one with bar's id.
    const qint64 onBar = printedReceipt(bar());
    printedReceipt(main());
    EXPECT_EQ(core.db().GetValueS(QStringLiteral("SELECT pprinter FROM vkp_receipts WHERE id=%1").arg(onBar)),
              QStringLiteral("bar"));
    // The list of every printer, the bar document chosen from it: bar prints it again.
    TfRegistry &w = open();
    QSignalSpy listed(&w, &TfRegistry::listRefreshed);
    // An empty id lists every printer's documents. The row is found by its id, so the test does
    // not rely on where the two receipts land.
    w.pkPrinter->setPrinterId(QString());
    ASSERT_TRUE(listed.wait(5000));
    settle();
    int row = -1;
    for (int r = 0; r < w.Model()->rowCount(); ++r)
        if (w.Model()->rows().at(r).id == onBar)
            row = r;
    ASSERT_GE(row, 0);
    w.gList->selectRow(row);
    const qsizetype mainBefore = printedBy(QStringLiteral("main")), barBefore = printedBy(QStringLiteral("bar"));
    {
        ModalAnswers answers;
        QString done;
        // The first answer confirms the reprint question, and the second captures the completion
        // message.
        answers.then(answer(nullptr, TfMessageBox::mrYes));
        answers.then(answer(&done));
        command([&w] { w.mnPrintAgain->trigger(); });
        EXPECT_TRUE(done.startsWith(QStringLiteral("Dokument wydrukowany."))) << qPrintable(done);
    }
    // bar's log gains one more successful end and main's gains none, so the reprint went to the
    // document's own printer.
    EXPECT_EQ(printedBy(QStringLiteral("bar")), barBefore + 1);
    EXPECT_EQ(printedBy(QStringLiteral("main")), mainBefore);

    // "Delete every entry" of bar's list removes bar's documents only.
    QSignalSpy again(&w, &TfRegistry::listRefreshed);
    // Under bar's filter, Delete all names bar in its question and removes bar's documents and
    // their item lines. main's receipt and its lines remain.
    w.pkPrinter->setPrinterId(QStringLiteral("bar"));
    ASSERT_TRUE(again.wait(5000));
    settle();
    {
        ModalAnswers answers;
        QString question;
        answers.then(answer(&question, TfMessageBox::mrYes));
        command([&w] { w.mnDeleteAll->trigger(); });
        EXPECT_EQ(question, QStringLiteral("Na pewno chcesz usunąć wszystkie dokumenty drukarki bar?"));
    }
    EXPECT_EQ(w.Model()->rowCount(), 0);
    EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE pprinter='bar'")), 0);
    EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts_pr WHERE idr=%1").arg(onBar)), 0);
    EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE pprinter='main'")), 1);
    EXPECT_GT(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts_pr")), 0);
}

// --- the programming dialog and the manual documents ---------------------------------------------------

// Two Posnet emulators over TCP, one per printer, each with its own header.
struct TwoEmulators : ::testing::Test {
    // Each printer talks to its own emulator: main's settings go straight into the store, and
    // bar's go through AddPrinter.
    vkp::test::DialogCore core;
    TPosnetEmulator emuMain, emuBar;

    void SetUp() override
    {
        vkp::test::ensureApp();
        // StartTcp(0) returns the port the emulator listens on. ports[0] is main's and ports[1] is
        // bar's, and i also numbers the journal files journal0.txt and journal1.txt.
        int ports[2] = {0, 0};
        int i = 0;
        for (auto [emu, header] : {std::pair{&emuMain, "Sklep Główny"}, std::pair{&emuBar, "Bar Hala"}}) {
            emu->SetJournalFile(core.dir.filePath(QStringLiteral("journal%1.txt").arg(i)));
            ports[i] = emu->StartTcp(0);
            ASSERT_GT(ports[i], 0);
            emu->Control(QStringLiteral("header ") + QString::fromUtf8(header));
            ++i;
        }
        core.start([&ports](TMemoryConfigStore &s) {
            s.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Posnet"));
            s.setValue(QStringLiteral("PrinterInterface"), 1);
            s.setValue(QStringLiteral("PrinterIP"), QStringLiteral("127.0.0.1"));
            s.setValue(QStringLiteral("PrinterIPPort"), ports[0]);
            s.setValue(QStringLiteral("PrinterDelay"), 0);
            QStringList errors;
            ASSERT_TRUE(AddPrinter(s, QStringLiteral("bar"),
                                   {QStringLiteral("PrinterProtocol=Posnet"), QStringLiteral("PrinterInterface=1"),
                                    QStringLiteral("PrinterIP=127.0.0.1"),
                                    QStringLiteral("PrinterIPPort=") + QString::number(ports[1])},
                                   errors))
                << qPrintable(errors.join(QLatin1Char('\n')));
        });
    }
    // Every printer is disconnected under its own device lock before the emulators stop.
    void TearDown() override
    {
        for (TPrinterService *p : core.home->Printers()) {
            std::lock_guard<TPrinterService::TDeviceLock> g(p->DeviceLock());
            p->DisconnectFromPrinter();
        }
        emuMain.Stop();
        emuBar.Stop();
    }
};

// The dialog opens on bar and reads bar's header. Each later change of pkPrinter starts a new
// read, whose end is another operationFinished.
TEST_F(TwoEmulators, ProgrammingReadsAndWritesTheChosenPrinter)
{
    TfProgramming d(*core.home, nullptr, QStringLiteral("bar"));
    QSignalSpy done(&d, &TfProgramming::operationFinished);
    d.show();
    ASSERT_TRUE(d.pkPrinter->isVisible());
    ASSERT_TRUE(done.wait(10000)); // the opening reads
    EXPECT_EQ(d.mHeader->toPlainText(), QStringLiteral("Bar Hala"));

    // Another printer: its values are read.
    d.pkPrinter->setPrinterId(QStringLiteral("main"));
    ASSERT_TRUE(done.wait(10000));
    EXPECT_EQ(d.mHeader->toPlainText(), QStringLiteral("Sklep Główny"));

    // A write goes to the chosen printer only.
    d.pkPrinter->setPrinterId(QStringLiteral("bar"));
    ASSERT_TRUE(done.wait(10000));
    // Both command logs are cleared after the reads, so only the write's commands are counted: one
    // hdrset on bar's emulator and nothing on main's.
    emuMain.ClearCommands();
    emuBar.ClearCommands();
    ModalAnswers answers;
    QString info;
    answers.then(answer(&info));
    d.mHeader->setPlainText(QStringLiteral("Bar Ogród"));
    ASSERT_TRUE(d.Run(TfProgramming::TOperation::HeaderSet));
    ASSERT_TRUE(done.wait(10000));
    EXPECT_EQ(info, QStringLiteral("Nagłówek został zaprogramowany."));
    EXPECT_EQ(emuBar.Commands(QStringLiteral("hdrset")).size(), 1);
    EXPECT_TRUE(emuMain.Commands().isEmpty()) << qPrintable(emuMain.Commands().join('|'));
}

TEST_F(TwoPrinters, ManualReceiptIsBarsDocumentAndPrintsOnBar)
{
    // The invoice dialog opened for bar prints through bar. Its one-line receipt (2 × 3.00 at rate
    // A) must be stored with pprinter 'bar' and status 3, and only bar's log may record a
    // successful end.
    TfInvoice d(*core.home, 1, nullptr, QStringLiteral("bar"));
    d.show();
    EXPECT_EQ(&d.Printer(), bar());
    d.gList->item(0, TfInvoice::ColName)->setText(QStringLiteral("Mleko"));
    d.gList->item(0, TfInvoice::ColPrice)->setText(QStringLiteral("3.00"));
    d.gList->item(0, TfInvoice::ColQuantity)->setText(QStringLiteral("2"));
    d.gList->item(0, TfInvoice::ColVAT)->setText(QStringLiteral("A"));
    // The cells were set on the items directly, so the edit-done handler is invoked by hand for
    // the quantity cell.
    d.gListEditCellDone(0, TfInvoice::ColQuantity);
    QSignalSpy printed(&d, &TfInvoice::printFinished);
    d.btnPrintClick();
    ASSERT_TRUE(printed.wait(10000));
    EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE pprinter='bar' AND pstatus=3")), 1);
    EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE pprinter<>'bar'")), 0);
    EXPECT_EQ(printedBy(QStringLiteral("bar")), 1);
    EXPECT_EQ(printedBy(QStringLiteral("main")), 0);
}

// With one printer nothing is there to choose: the windows look as they always did.
TEST(OnePrinter, SelectorsStayHiddenAndTheRegistryShowsTheWholeQueue)
{
    // core.start() without a callback leaves main as the only printer. isVisibleTo checks
    // visibility relative to each window, so none of them needs to be shown.
    vkp::test::DialogCore core;
    core.start();
    TfRegistry r(*core.home);
    EXPECT_FALSE(r.pkPrinter->isVisibleTo(&r));
    EXPECT_TRUE(r.gList->isColumnHidden(TRegistryModel::ColPrinter));
    TfProgramming p(*core.home);
    EXPECT_FALSE(p.pkPrinter->isVisibleTo(&p));
    TfInvoice i(*core.home, 1);
    EXPECT_FALSE(i.pkPrinter->isVisibleTo(&i));
    TfHome::TSetup setup;
    setup.ProgramFolder = core.dir.path();
    TfHome h(*core.home, setup);
    EXPECT_FALSE(h.pkPrinter->isVisibleTo(&h));
    EXPECT_TRUE(h.gPrinters->isVisibleTo(&h));
    // The printers grid is still shown, with main's single row.
    EXPECT_EQ(h.gPrinters->rowCount(), 1);
}

} // namespace
