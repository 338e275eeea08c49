/*
 * Drives the document registry window against a core with one printer. Documents reach
 * vkp_receipts either by direct inserts under the home device lock or through the buffered printer
 * facade. The window is then opened, and settle() waits until its background loading ends, that
 * is, until Busy() turns false. Commands are triggered from the menus or the run button, with
 * ModalAnswers queued to answer each confirmation or message box in order; command() waits for
 * commandFinished and for the reload after it. Results are checked in the model's cells, in the
 * queue tables through core.count, in the event log, and in the exported CSV, which parseCsv reads
 * back.
 */
#include "dialog_fixture.h"
#include "ui/registry.h"

#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>

using namespace vkp;
using vkp::test::answer;
using vkp::test::ModalAnswers;

namespace {

struct RegistryTest : ::testing::Test {
    vkp::test::DialogCore core;
    std::unique_ptr<TfRegistry> window;

    void SetUp() override { core.start(); }
    void TearDown() override { window.reset(); }

    // Stores a document directly. lLocId goes into plocid, and the date defaults to one fixed
    // value so the date column is predictable. The lock makes the MAX(id) read return this row.
    qint64 insert(int lType, int lStatus, double lTotal, const QString &lInfo = QString(),
                  const QString &lLocId = QString(), const QString &lDate = QStringLiteral("2024-05-06 10:11:12"))
    {
        std::lock_guard<THomeService::TDeviceLock> g(core.home->DeviceLock());
        core.db().ExecSQLParams(
            QStringLiteral("INSERT INTO vkp_receipts (pstatus, ptype, pdate, ptotal, pcash, pinfo, plocid) VALUES (?,?,?,?,?,?,?)"),
            {TKelBoundValue(QVariant(lStatus)), TKelBoundValue(QVariant(lType)), TKelBoundValue(QVariant(lDate)),
             TKelBoundValue(QVariant(lTotal)), TKelBoundValue(QVariant(lTotal)), TKelBoundValue(QVariant(lInfo)), TKelBoundValue(QVariant(lLocId))});
        return core.db().GetValueI(QStringLiteral("SELECT MAX(id) FROM vkp_receipts"));
    }
    // A receipt of one item through the buffered facade: stored, then printed by the queue printer.
    qint64 printedReceipt()
    {
        // The home lock covers the whole receipt, so afterwards the highest id is this receipt.
        std::lock_guard<THomeService::TDeviceLock> g(core.home->DeviceLock());
        EXPECT_TRUE(core.home->ConnectToPrinter());
        TKelPrinter &p = core.home->fPrinter;
        EXPECT_TRUE(p.TransactionStart(QString()));
        EXPECT_TRUE(p.TransactionLine(QStringLiteral("Chleb"), 1, 4.5, 4.5, QStringLiteral("A"), -1));
        EXPECT_TRUE(p.TransactionEnd(4.5, 4.5, 0));
        return core.db().GetValueI(QStringLiteral("SELECT MAX(id) FROM vkp_receipts"));
    }
    TfRegistry &open()
    {
        window = std::make_unique<TfRegistry>(*core.home);
        window->show();
        settle();
        return *window;
    }
    void settle()
    {
        if (window->Busy()) {
            ASSERT_TRUE(QTest::qWaitFor([this] { return !window->Busy(); }, 10000));
        }
    }
    // Runs a command of the window and waits until it and its refresh are done.
    void command(const std::function<void()> &f)
    {
        QSignalSpy done(window.get(), &TfRegistry::commandFinished);
        f();
        ASSERT_TRUE(done.wait(10000));
        settle();
    }
    // Display text of a model cell; rows() and select() likewise go through the window's model and
    // view.
    QString cell(int r, int c) { return window->Model()->index(r, c).data().toString(); }
    int rows() { return window->Model()->rowCount(); }
    void select(int r) { window->gList->selectRow(r); }
};

// A CSV line as RFC 4180 reads it.
QList<QStringList> parseCsv(const QString &text)
{
    // Fields in quotes may hold commas and line breaks, and a doubled quote inside them stands for
    // one quote. Outside quotes, '\r' is dropped and '\n' ends a record, so a,"b""c" followed by
    // CRLF gives one record [a, b"c].
    QList<QStringList> out;
    QStringList row;
    QString field;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (quoted) {
            if (ch == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += ch;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += ch;
            }
        } else if (ch == QLatin1Char('"')) {
            quoted = true;
        } else if (ch == QLatin1Char(',')) {
            row << field;
            field.clear();
        } else if (ch == QLatin1Char('\r')) {
        } else if (ch == QLatin1Char('\n')) {
            row << field;
            out << row;
            row.clear();
            field.clear();
        } else {
            field += ch;
        }
        any = true;
    }
    // A last record with no line break after it is still kept. Text ending in '\n' leaves row and
    // field empty, so nothing more is added, and empty text gives no records.
    if (any && (!field.isEmpty() || !row.isEmpty())) {
        row << field;
        out << row;
    }
    return out;
}

} // namespace

// Status 0 documents are still being entered and stay off the list; every other type and status is
// shown by name, newest first.
TEST_F(RegistryTest, ListShowsEveryTypeAndStateWithItsNameNewestFirst)
{
    // Worked cases: 1234.567 shows as 1234.57, and type 2 shows "---" for its total. A locid is
    // appended as " (RID:R-77)", status 7 reads "Nieznany", and type 9 has no name.
    struct Case {
        int type, status;
        double total;
        const char *info, *locid;
        const char *typeName, *totalText, *statusName, *infoText;
    } cases[] = {
        {0, 1, 12.5, "Zamówienie 7", "", "Paragon", "12.50", "W kolejce", "Zamówienie 7"},
        {1, 3, 1234.567, "Faktura z XML", "R-77", "Faktura", "1234.57", "Wydrukowano", "Faktura z XML (RID:R-77)"},
        {2, 3, 999, "", "", "Raport dobowy", "---", "Wydrukowano", ""},
        {0, 4, 1, "", "", "Paragon", "1.00", "W trakcie wydruku", ""},
        {0, 10, 2, "", "", "Paragon", "2.00", "Błąd", ""},
        {1, 11, 3, "", "", "Faktura", "3.00", "Błąd", ""},
        {0, 12, 4, "", "", "Paragon", "4.00", "Błąd", ""},
        {0, 7, 5, "", "", "Paragon", "5.00", "Nieznany", ""},
        {9, 1, 6, "", "", "", "6.00", "W kolejce", ""},
    };
    insert(0, 0, 77, QStringLiteral("wprowadzany: nie na liście"));
    for (const Case &c : cases)
        insert(c.type, c.status, c.total, QString::fromUtf8(c.info), QString::fromUtf8(c.locid));
    open();
    ASSERT_EQ(rows(), int(std::size(cases)));
    for (int i = 0; i < rows(); ++i) {
        // Newest first: the last inserted is the first row.
        const Case &c = cases[std::size(cases) - 1 - i];
        SCOPED_TRACE(i);
        // Column 0 numbers the rows from 1 in display order.
        EXPECT_EQ(cell(i, 0), QString::number(i + 1));
        EXPECT_EQ(cell(i, 1), QString::fromUtf8(c.typeName));
        EXPECT_EQ(cell(i, 2), QStringLiteral("2024-05-06 10:11:12"));
        EXPECT_EQ(cell(i, 3), QString::fromUtf8(c.totalText));
        EXPECT_EQ(cell(i, 4), QString::fromUtf8(c.statusName));
        EXPECT_EQ(cell(i, 5), QString::fromUtf8(c.infoText));
    }
    EXPECT_EQ(window->Model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Wartość"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Rejestr dokumentów"));
}

// kFullPage+150 rows cross the full load's page boundary. The first open lists only the newest
// 100, Load all then lists every row in order, and a delete reloads the list back to 100.
TEST_F(RegistryTest, NewestHundredThenFullLoadThenBackToHundredAfterADelete)
{
    // More than one page of the full load, so its paging is crossed too.
    const int total = TfRegistry::kFullPage + 150;
    {
        std::lock_guard<THomeService::TDeviceLock> g(core.home->DeviceLock());
        core.db().ExecSQL(QStringLiteral("BEGIN"));
        for (int i = 1; i <= total; ++i)
            core.db().ExecSQL(QStringLiteral("INSERT INTO vkp_receipts (pstatus, ptype, ptotal, pinfo) VALUES (1, 0, ") +
                              QString::number(i) + QStringLiteral(", 'nr ") + QString::number(i) + QStringLiteral("')"));
        core.db().ExecSQL(QStringLiteral("COMMIT"));
    }
    open();
    ASSERT_EQ(rows(), 100);
    // Newest first: row 0 is the last inserted, "nr total", and row 99 is "nr total-99".
    EXPECT_EQ(cell(0, 5), QStringLiteral("nr %1").arg(total));
    EXPECT_EQ(cell(99, 5), QStringLiteral("nr %1").arg(total - 99));

    QSignalSpy refreshed(window.get(), &TfRegistry::listRefreshed);
    window->mnLoadAll->trigger();
    ASSERT_TRUE(refreshed.wait(10000));
    ASSERT_EQ(rows(), total);
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(cell(i, 5), QStringLiteral("nr %1").arg(total - i)) << i; // no row lost or doubled between pages
    EXPECT_EQ(cell(total - 1, 0), QString::number(total));

    ModalAnswers answers;
    answers.then(answer(nullptr, TfMessageBox::mrYes));
    select(5);
    command([this] { window->mnDelete->trigger(); });
    // After the delete the list is back to the newest 100, not the full load.
    EXPECT_EQ(rows(), 100);
    EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts")), total - 1);
}

TEST_F(RegistryTest, DeleteOneRemovesItsRowsFromTheThreeTablesAndDeleteAllEverything)
{
    const qint64 a = printedReceipt();
    const qint64 b = printedReceipt();
    insert(0, 0, 1); // being entered: not listed, but deleted by "all"
    {
        std::lock_guard<THomeService::TDeviceLock> g(core.home->DeviceLock());
        // Extra vkp_lines_pr rows are added for a and b, plus one vkp_xml row, which no delete
        // removes.
        core.db().ExecSQL(QStringLiteral("INSERT INTO vkp_lines_pr (idr, lid, lstr) VALUES (%1, '1', 'x')").arg(a));
        core.db().ExecSQL(QStringLiteral("INSERT INTO vkp_lines_pr (idr, lid, lstr) VALUES (%1, '1', 'y')").arg(b));
        core.db().ExecSQL(QStringLiteral("INSERT INTO vkp_xml (pdata) VALUES ('<a/>')"));
    }
    open();
    ASSERT_EQ(rows(), 2);

    // No changes nothing.
    {
        ModalAnswers answers;
        QString question, title;
        answers.then(answer(&question, TfMessageBox::mrNo, &title));
        select(1); // the older one, a
        // Answering No starts no command, so there is no commandFinished to wait for, and the
        // checks follow at once.
        window->mnDelete->trigger();
        EXPECT_EQ(question, QStringLiteral("Na pewno chcesz usunąć zaznaczony dokument?"));
        EXPECT_EQ(title, QStringLiteral("Usuwanie dokumentu"));
        EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts")), 3);
    }
    {
        ModalAnswers answers;
        answers.then(answer(nullptr, TfMessageBox::mrYes));
        select(1);
        command([this] { window->mnDelete->trigger(); });
        const QString id = QString::number(a);
        EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE id=") + id), 0);
        EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts_pr WHERE idr=") + id), 0);
        EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_lines_pr WHERE idr=") + id), 0);
        EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts_pr WHERE idr=%1").arg(b)), 1);
        ASSERT_EQ(rows(), 1);
        // Column 6 holds the document id.
        EXPECT_EQ(cell(0, 6), QString::number(b));
    }
    {
        ModalAnswers answers;
        QString question;
        answers.then(answer(&question, TfMessageBox::mrNo));
        window->mnDeleteAll->trigger();
        EXPECT_EQ(question, QStringLiteral("Na pewno chcesz usunąć wszystkie dokumenty?"));
        // After the No answer, the list still shows b.
        EXPECT_EQ(rows(), 1);
        answers.then(answer(nullptr, TfMessageBox::mrYes));
        command([this] { window->mnDeleteAll->trigger(); });
    }
    EXPECT_EQ(rows(), 0);
    for (const char *t : {"vkp_receipts", "vkp_receipts_pr", "vkp_lines_pr"})
        EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(t)), 0) << t;
    EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_xml")), 1); // the stored XML stays
}

TEST_F(RegistryTest, PrintAgainReprintsAPrintedDocumentAndTheQueueRunReportsItsCount)
{
    const qint64 id = printedReceipt();
    // core.count returns the query's value, here the stored status; 3 is the printed state.
    ASSERT_EQ(core.count(QStringLiteral("SELECT pstatus FROM vkp_receipts WHERE id=%1").arg(id)), 3);
    open();
    ModalAnswers answers;
    QString question, done, title;
    answers.then(answer(&question, TfMessageBox::mrYes));
    answers.then(answer(&done, TfMessageBox::mrOK, &title));
    select(0);
    const auto ends = [this] {
        return core.home->EventLog().mainPane().lines().filter(QStringLiteral("Drukarka: TransactionEnd - SUCCESS")).size();
    };
    const qsizetype before = ends();
    command([this] { window->mnPrintAgain->trigger(); });
    EXPECT_EQ(question, QStringLiteral("Na pewno chcesz wydrukować ponownie zaznaczony dokument?"));
    EXPECT_TRUE(done.startsWith(QStringLiteral("Dokument wydrukowany. Numer: "))) << qPrintable(done);
    EXPECT_GT(done.size(), QStringLiteral("Dokument wydrukowany. Numer: ").size());
    EXPECT_EQ(title, QStringLiteral("Wydrukowano"));
    EXPECT_EQ(core.count(QStringLiteral("SELECT pstatus FROM vkp_receipts WHERE id=%1").arg(id)), 3);
    EXPECT_EQ(ends(), before + 1); // printed on the device once more

    // Nothing waiting: no message at all.
    command([this] { window->btnRun->click(); });
    // The count is still 2, because a run with nothing waiting shows no message box.
    EXPECT_EQ(answers.answered(), 2);

    // Two waiting documents of one item each are printed by the run.
    for (int i = 0; i < 2; ++i) {
        // Status 1 plus one item line each makes two waiting documents for the run.
        const qint64 q = insert(0, 1, 3.0);
        std::lock_guard<THomeService::TDeviceLock> g(core.home->DeviceLock());
        core.db().ExecSQL(QStringLiteral("INSERT INTO vkp_receipts_pr (idr, pname, pquantity, pprice, ptotal, prate) "
                                         "VALUES (%1, 'Mleko', 1, 3, 3, 'A')")
                              .arg(q));
    }
    QString ran;
    answers.then(answer(&ran, TfMessageBox::mrOK, &title));
    command([this] { window->btnRun->click(); });
    EXPECT_EQ(ran, QStringLiteral("Wydrukowano 2 dokumentów."));
    EXPECT_EQ(title, QStringLiteral("Wydrukowano dokumenty"));
    // The one receipt reprinted earlier plus the 2 printed by the run gives 3 printed documents.
    EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE pstatus=3")), 3);
    EXPECT_EQ(cell(0, 4), QStringLiteral("Wydrukowano"));
}

TEST_F(RegistryTest, CsvParsesBackToTheGridsRowsAndAnUnwritableFolderLeavesNothing)
{
    insert(0, 3, 10, QStringLiteral("zwykły"));
    // Info with a comma, quotes and a line break, and a locid with a comma, must all survive the
    // CSV's quoting.
    insert(1, 1, 20.5, QStringLiteral("przecinek, \"cudzysłów\"\ni nowa linia"), QStringLiteral("R,1"));
    insert(2, 3, 0);
    open();
    const QString file = core.dir.filePath(QStringLiteral("lista.csv"));
    QString error;
    ASSERT_TRUE(window->SaveCSV(file, error)) << qPrintable(error);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QStringList> lines = parseCsv(QString::fromUtf8(f.readAll()));
    // One header line plus one line per row; a quoted line break must not split a record.
    ASSERT_EQ(lines.size(), rows() + 1);
    for (int c = 0; c < TRegistryModel::ColumnCount; ++c)
        EXPECT_EQ(lines[0].value(c), window->Model()->headerData(c, Qt::Horizontal).toString());
    for (int r = 0; r < rows(); ++r) {
        ASSERT_EQ(lines[r + 1].size(), TRegistryModel::ColumnCount) << r;
        for (int c = 0; c < TRegistryModel::ColumnCount; ++c)
            EXPECT_EQ(lines[r + 1][c], cell(r, c)) << r << "," << c;
    }

    // A folder that cannot be written: a clear error and no file, whole or partial.
    QDir(core.dir.path()).mkdir(QStringLiteral("ro"));
    const QString ro = core.dir.filePath(QStringLiteral("ro"));
    // Owner read and execute only, so creating files inside should fail.
    QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString target = ro + QStringLiteral("/lista.csv");
    // When the probe file opens anyway, the permissions do not stop this process, so only the
    // missing-folder target is tried.
    const bool rootCanWrite = QFile(ro + QStringLiteral("/probe")).open(QIODevice::WriteOnly);
    QFile::remove(ro + QStringLiteral("/probe"));
    const QString missing = core.dir.filePath(QStringLiteral("nie-ma/lista.csv"));
    for (const QString &t : rootCanWrite ? QStringList{missing} : QStringList{missing, target}) {
        error.clear();
        EXPECT_FALSE(window->SaveCSV(t, error)) << qPrintable(t);
        EXPECT_TRUE(error.startsWith(QStringLiteral("Nie można zapisać pliku ") + t)) << qPrintable(error);
        EXPECT_FALSE(QFile::exists(t));
        // Neither the target nor any other file, hidden ones included, may be left in its folder.
        EXPECT_TRUE(QDir(QFileInfo(t).path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
