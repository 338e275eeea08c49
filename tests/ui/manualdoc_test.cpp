// Manual receipt and invoice entry on the simulated device: the grid's
// recalculation, the checks before printing, and documents printed through
// the buffered facade into the queue (their rows checked there).
#include "dialog_fixture.h"
#include "printer/simulate/kelprintersimulate.h"
#include "foundation/database/keltable.h"
#include "foundation/utils/exception.h"
#include "foundation/utils/kelfmutils.h"
#include "ui/manualdoc.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

using namespace vkp;
using vkp::test::answer;
using vkp::test::ModalAnswers;

namespace {

// The simulator without split payments.
class SingleTender : public TKelPrinterSimulate {
public:
    // Reports the "multiplepayments" option as unsupported and passes every other option to the
    // simulator, so the window sees a device that takes only one form of payment.
    bool CheckOptions(const QString &o) override
    {
        return o != QLatin1String("multiplepayments") && TKelPrinterSimulate::CheckOptions(o);
    }
};

// The simulator with its paper running out at the second document.
class PaperOutAtSecond : public TKelPrinterSimulate {
public:
    // Counts every transaction start, the first one included. The second start throws the
    // paper-out exception before it reaches the simulator; every other start goes through as
    // usual.
    bool TransactionStart(const QString &lBarCode) override
    {
        if (++starts == 2)
            throw Exception(QStringLiteral("Brak papieru"));
        return TKelPrinterSimulate::TransactionStart(lBarCode);
    }
    // Public so that the test can still read the count through its raw pointer after the printer
    // has taken ownership of the driver.
    int starts = 0;
};

// Each test gets a started dialog core and at most one open window. Calling open() again replaces
// the window, which lets the looped tests start every case on a fresh document.
struct ManualDocTest : ::testing::Test {
    vkp::test::DialogCore core;
    std::unique_ptr<TfInvoice> window;

    void SetUp() override { core.start(); }
    // Destroys the window explicitly at the end of each test, while the core it was built on still
    // exists.
    void TearDown() override { window.reset(); }

    // The type number picks the document: 1 opens the receipt variant (receipt title, invoice
    // group hidden) and 2 the invoice variant (invoice title, invoice group visible).
    TfInvoice &open(int type)
    {
        window = std::make_unique<TfInvoice>(*core.home, type);
        window->CopyPause = 50;
        window->show();
        return *window;
    }
    // Types a cell and finishes its edit.
    void type(int r, int c, const QString &text)
    {
        // Appends rows until row r exists, so a test can type into a row that the grid has not
        // added yet.
        while (window->gList->rowCount() <= r)
            window->AddRow();
        window->gList->item(r, c)->setText(text);
        // Setting the text alone does not start recalculation; calling the edit-done handler does
        // what finishing a real edit would do.
        window->gListEditCellDone(r, c);
    }
    // The quantity is typed last because finishing the quantity of the last row appends a new row.
    // The rate is typed only when one is given, otherwise the row keeps its default rate.
    void item(int r, const QString &name, const QString &price, const QString &qty, const QString &rate = QString())
    {
        type(r, TfInvoice::ColName, name);
        type(r, TfInvoice::ColPrice, price);
        if (!rate.isEmpty())
            type(r, TfInvoice::ColVAT, rate);
        type(r, TfInvoice::ColQuantity, qty);
    }
    // Returns an empty string for a cell that has no item yet, instead of dereferencing a null
    // item.
    QString cell(int r, int c) { return window->gList->item(r, c) ? window->gList->item(r, c)->text() : QString(); }
    void print()
    {
        // The spy is created before the click because printing may emit printFinished before
        // btnPrintClick returns. In that case the spy already holds the signal and the code does
        // not wait.
        QSignalSpy done(window.get(), &TfInvoice::printFinished);
        window->btnPrintClick();
        if (done.isEmpty()) {
            // The ASSERT only ends this helper. The calling test goes on and fails on its own
            // checks if nothing was printed within 15 seconds.
            ASSERT_TRUE(done.wait(15000));
        }
    }
    // Every printed copy adds one row to vkp_receipts, so this count is the number of documents
    // sent to the queue.
    qint64 documents() { return core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts")); }
    // Fills every invoice field that the checks need except the payment form and due date, which
    // already have values. The invoice-check test spoils one field after this call.
    void fillInvoice()
    {
        window->mDocNumber->setText(QStringLiteral("FV/7/2024"));
        window->mBuyer->setPlainText(QStringLiteral("Hurtownia Zbyszko sp. z o.o.\nul. Długa 5, Łódź"));
        window->mNIP->setText(QStringLiteral("123-456-32-18"));
    }
};

} // namespace

TEST_F(ManualDocTest, RecalculationFillsTheRowAndChangeFollowsTheAmounts)
{
    // A receipt window opens with one empty row.
    open(1);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Wystaw paragon"));
    EXPECT_EQ(window->btnPrint->text(), QStringLiteral("Drukuj paragon [F10]"));
    EXPECT_FALSE(window->gbInvoice->isVisible());
    type(0, TfInvoice::ColName, QStringLiteral("Chleb"));
    // "4,5" with a decimal comma becomes "4.50". The empty quantity defaults to 1, which gives the
    // value 1 × 4.50 = 4.50.
    type(0, TfInvoice::ColPrice, QStringLiteral("4,5"));
    EXPECT_EQ(cell(0, TfInvoice::ColLP), QStringLiteral("1"));
    EXPECT_EQ(cell(0, TfInvoice::ColQuantity), QStringLiteral("1"));
    EXPECT_EQ(cell(0, TfInvoice::ColPrice), QStringLiteral("4.50"));
    EXPECT_EQ(cell(0, TfInvoice::ColValue), QStringLiteral("4.50"));
    EXPECT_EQ(cell(0, TfInvoice::ColVAT), QStringLiteral("23"));
    EXPECT_EQ(window->eSuma->text(), QStringLiteral("4.50"));
    // The card amount is "0": the cash amount follows the total.
    EXPECT_EQ(window->mPrice1->text(), QStringLiteral("4.50"));
    EXPECT_EQ(window->eReszta->text(), QStringLiteral("---"));
    // With 10 paid in cash against a total of 4.50, the change is 10 − 4.50 = 5.50. While the
    // payment is equal to the total, the change shows "---" instead.
    window->mPrice1->setText(QStringLiteral("10"));
    EXPECT_EQ(window->eReszta->text(), QStringLiteral("5.50"));

    // Finishing the quantity of the last row adds a row.
    EXPECT_EQ(window->gList->rowCount(), 1);
    // Finishing the quantity 3 on the only row gives 3 × 4.50 = 13.50 and appends the second row.
    type(0, TfInvoice::ColQuantity, QStringLiteral("3"));
    EXPECT_EQ(window->gList->rowCount(), 2);
    EXPECT_EQ(cell(0, TfInvoice::ColValue), QStringLiteral("13.50"));
    EXPECT_EQ(window->eSuma->text(), QStringLiteral("13.50"));

    // Deleting works only while more than one row is left.
    window->gList->selectRow(1);
    window->DeleteSelectedRows();
    EXPECT_EQ(window->gList->rowCount(), 1);
    window->gList->selectRow(0);
    // Row 0 is the only row left, so deleting it is refused and its contents stay.
    window->DeleteSelectedRows();
    EXPECT_EQ(window->gList->rowCount(), 1);
    EXPECT_EQ(cell(0, TfInvoice::ColName), QStringLiteral("Chleb"));
}

TEST(ManualDocCalculator, KeysComputeLeftToRightAndKeepTheValueOnErrors)
{
    const struct {
        double start;
        const char *keys;
        const char *display;
        double result;
    } cases[] = {
        {0, "12+3*2=", "30", 30},        // left to right, as a pocket calculator
        {4.5, "*3=", "13.5", 13.5},      // starts from the field's amount
        {0, "1,5+2.25=", "3.75", 3.75},  // comma or point as the decimal mark
        {0, "1..5", "1.5", 1.5},         // a second mark is ignored
        {200, "+10%=", "220", 220},      // percent of the first operand
        {50, "*10%=", "5", 5},
        {7, "+-2=", "5", 5},             // a second operation replaces the first
        {0, "123\b\b", "1", 1},          // Backspace
        {5, "C", "0", 0},
        {0, "12~", "-12", -12},          // sign change
        {3, "+2", "2", 5},               // the result ends a pending operation
        {10, "/0=", "Błąd", 10},         // division by zero keeps the value
        {10, "/0=C7", "7", 7},           // clear after the error
        {10, "/0=+1=", "11", 11},        // the next key goes on from the kept value
        {0, "x ", "0", 0},               // other characters are ignored
    };
    for (const auto &c : cases) {
        // A fresh calculator for each case, so no state carries over from one row of the table to
        // the next.
        TCalculator calc;
        calc.Reset(c.start);
        const QString keys = QString::fromLatin1(c.keys);
        for (const QChar k : keys)
            calc.Key(k);
        // Streaming the key sequence into the failure message tells which case broke.
        EXPECT_EQ(calc.Display(), QString::fromUtf8(c.display)) << c.keys;
        EXPECT_DOUBLE_EQ(calc.Result(), c.result) << c.keys;
    }
}

TEST_F(ManualDocTest, TabMovesThroughTheCellsAndFromTheLastCellAddsARow)
{
    open(1);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    TItemGrid *g = window->gList;
    auto at = [g](int r, int c) { return g->currentIndex().row() == r && g->currentIndex().column() == c; };
    auto editor = [g] { return qobject_cast<QLineEdit *>(QApplication::focusWidget()); };

    // Typing the rate of the only row and leaving it with Tab: the rate is kept,
    // a second row is added and its name is being edited.
    type(0, TfInvoice::ColName, QStringLiteral("Chleb"));
    type(0, TfInvoice::ColPrice, QStringLiteral("4.50"));
    // Opens the VAT cell's editor directly, so the keys below go to a real line edit inside the
    // grid.
    g->setFocus();
    g->setCurrentCell(0, TfInvoice::ColVAT);
    g->editItem(g->item(0, TfInvoice::ColVAT));
    ASSERT_TRUE(editor());
    // Selecting all first makes "8" replace the default rate 23 instead of being appended to it.
    editor()->selectAll();
    QTest::keyClicks(editor(), QStringLiteral("8"));
    QTest::keyClick(editor(), Qt::Key_Tab);
    QCoreApplication::processEvents();
    EXPECT_EQ(g->rowCount(), 2);
    EXPECT_TRUE(at(1, TfInvoice::ColName));
    EXPECT_EQ(cell(0, TfInvoice::ColVAT), QStringLiteral("8"));
    ASSERT_TRUE(editor());
    EXPECT_TRUE(g->isAncestorOf(editor()));
    // The total is still the 4.50 of row 0: the new row has no price yet.
    EXPECT_EQ(window->eSuma->text(), QStringLiteral("4.50"));

    // Shift+Tab from a name goes back to the rate of the row before, never to the row number.
    QTest::keyClick(editor(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCoreApplication::processEvents();
    EXPECT_TRUE(at(0, TfInvoice::ColVAT));
    EXPECT_EQ(g->rowCount(), 2);
    // Tab from the last cell of a row that is not the last moves into the next row's name.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCoreApplication::processEvents();
    EXPECT_TRUE(at(1, TfInvoice::ColName));
    EXPECT_EQ(g->rowCount(), 2);

    // Tab from the quantity of the last row also adds a row and moves into its name.
    QTest::keyClicks(editor(), QStringLiteral("Mleko"));
    QTest::keyClick(editor(), Qt::Key_Tab);
    QTest::keyClicks(editor(), QStringLiteral("3"));
    QTest::keyClick(editor(), Qt::Key_Tab);
    ASSERT_TRUE(at(1, TfInvoice::ColQuantity));
    QTest::keyClicks(editor(), QStringLiteral("2"));
    // Tab from the last row's quantity commits 2 × 3 = 6.00, which makes the total 4.50 + 6.00 =
    // 10.50, and adds row 2. The events are processed twice before the grid is checked.
    QTest::keyClick(editor(), Qt::Key_Tab);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(g->rowCount(), 3);
    EXPECT_TRUE(at(2, TfInvoice::ColName));
    EXPECT_EQ(cell(1, TfInvoice::ColValue), QStringLiteral("6.00"));
    EXPECT_EQ(window->eSuma->text(), QStringLiteral("10.50"));
}

TEST_F(ManualDocTest, MoneyFieldsAndPricesHaveACalculatorDropDown)
{
    open(1);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    item(0, QStringLiteral("Chleb"), QStringLiteral("4.50"), QStringLiteral("1"));
    ASSERT_EQ(window->mPrice1->text(), QStringLiteral("4.50"));

    // Alt+Down opens it on the field's amount; Enter puts the result in with two decimals.
    window->mPrice1->setFocus();
    // The popup starts from the field's amount, 4.50, shown as "4.5".
    QTest::keyClick(window->mPrice1, Qt::Key_Down, Qt::AltModifier);
    TCalcPopup *popup = window->mPrice1->Popup();
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->Display->text(), QStringLiteral("4.5"));
    // Left to right, 4.5 × 2 = 9 and 9 + 0.333 = 9.333. Enter writes 9.33, and the change becomes
    // 9.33 − 4.50 = 4.83.
    QTest::keyClicks(popup, QStringLiteral("*2+0,333"));
    QTest::keyClick(popup, Qt::Key_Return);
    QCoreApplication::processEvents();
    // Popup() returns null once the popup has closed.
    EXPECT_FALSE(window->mPrice1->Popup());
    EXPECT_EQ(window->mPrice1->text(), QStringLiteral("9.33"));
    EXPECT_EQ(window->eReszta->text(), QStringLiteral("4.83"));

    // Escape closes it without a change; the button opens it too.
    QAction *button = window->mPrice2->findChild<QAction *>(QStringLiteral("calculatorButton"));
    ASSERT_TRUE(button);
    button->trigger();
    popup = window->mPrice2->Popup();
    ASSERT_TRUE(popup);
    QTest::keyClicks(popup, QStringLiteral("5"));
    QTest::keyClick(popup, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->mPrice2->Popup());
    EXPECT_EQ(window->mPrice2->text(), QStringLiteral("0"));
    // A division by zero is not put into the field.
    button->trigger();
    popup = window->mPrice2->Popup();
    ASSERT_TRUE(popup);
    // Enter on the error display leaves the popup open and the field unchanged. Escape is what
    // closes it afterwards.
    QTest::keyClicks(popup, QStringLiteral("1/0="));
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_EQ(popup->Display->text(), QStringLiteral("Błąd"));
    EXPECT_EQ(window->mPrice2->text(), QStringLiteral("0"));
    QTest::keyClick(popup, Qt::Key_Escape);
    QCoreApplication::processEvents();

    // The price cell's editor has it as well; its result finishes the edit and recalculates.
    window->activateWindow(); // the offscreen platform leaves no window active after a popup
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    TItemGrid *g = window->gList;
    g->setFocus();
    g->setCurrentCell(0, TfInvoice::ColPrice);
    g->editItem(g->item(0, TfInvoice::ColPrice));
    // The price editor must itself be a TCalcEdit. If it is not, the failure message names the
    // class of the focused widget.
    auto *calc = qobject_cast<TCalcEdit *>(QApplication::focusWidget());
    ASSERT_TRUE(calc) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    // F4 opens the popup just as Alt+Down did on the cash field.
    QTest::keyClick(calc, Qt::Key_F4);
    popup = calc->Popup();
    ASSERT_TRUE(popup);
    QCoreApplication::processEvents();
    EXPECT_TRUE(g->isAncestorOf(calc)) << "the editor stays open while the calculator is shown";
    QTest::keyClicks(popup, QStringLiteral("+1,5"));
    // The keypad Enter takes the same path as Return: 4.50 + 1.5 = 6.00, and with quantity 1 the
    // row value and the total both become 6.00.
    QTest::keyClick(popup, Qt::Key_Enter);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(cell(0, TfInvoice::ColPrice), QStringLiteral("6.00"));
    EXPECT_EQ(cell(0, TfInvoice::ColValue), QStringLiteral("6.00"));
    EXPECT_EQ(window->eSuma->text(), QStringLiteral("6.00"));
}

TEST_F(ManualDocTest, ReceiptOfThreeItemsWithChangeIsPrintedAndTheWindowCleared)
{
    open(1);
    // The rows give 2 × 4.50 = 9.00, 1 × 3.20 = 3.20 and 0.5 × 29.90 = 14.95, for a total of
    // 27.15. The second row gets the rate "A" instead of the default 23.
    item(0, QStringLiteral("Chleb"), QStringLiteral("4.50"), QStringLiteral("2"));
    item(1, QStringLiteral("Mleko 2%"), QStringLiteral("3,2"), QStringLiteral("1"), QStringLiteral("A"));
    item(2, QStringLiteral("Ser żółty"), QStringLiteral("29.90"), QStringLiteral("0,5"));
    EXPECT_EQ(window->eSuma->text(), QStringLiteral("27.15"));
    window->mPrice1->setText(QStringLiteral("50"));
    // 50 paid in cash against 27.15 leaves 22.85 in change.
    EXPECT_EQ(window->eReszta->text(), QStringLiteral("22.85"));
    // Created before printing so that any modal box would be answered and counted. The test
    // expects the count to stay at zero.
    ModalAnswers answers;
    print();
    EXPECT_EQ(answers.answered(), 0) << "success shows nothing";

    ASSERT_EQ(documents(), 1);
    // core.count reads a single number from each query. With one row this gives that row's pstatus
    // and ptype, and the receipt is expected to have ptype 0.
    EXPECT_EQ(core.count(QStringLiteral("SELECT pstatus FROM vkp_receipts")), 3);
    EXPECT_EQ(core.count(QStringLiteral("SELECT ptype FROM vkp_receipts")), 0);
    // Amounts are compared as rounded hundredths, so floating-point noise in the stored values
    // does not matter.
    EXPECT_EQ(core.count(QStringLiteral("SELECT ROUND(ptotal*100) FROM vkp_receipts")), 2715);
    EXPECT_EQ(core.count(QStringLiteral("SELECT ROUND(pcash*100) FROM vkp_receipts")), 5000);
    // The device lock is held while the test reads the tables directly, until the end of the test.
    std::lock_guard<THomeService::TDeviceLock> g(core.home->DeviceLock());
    std::unique_ptr<TKelTable> t(core.db().GetTable(
        QStringLiteral("SELECT pname, pquantity, pprice, ptotal, prate FROM vkp_receipts_pr ORDER BY id")));
    QStringList items;
    // Each row is joined as name|quantity to 3 places|price|value to 2 places|rate, giving one
    // string per printed item.
    for (; !t->Eof(); t->Next())
        items << t->FieldAsString(0) + QLatin1Char('|') + CorrectD2S(t->FieldAsDouble(1), 3) + QLatin1Char('|') +
                     CorrectD2S(t->FieldAsDouble(2), 2) + QLatin1Char('|') + CorrectD2S(t->FieldAsDouble(3), 2) +
                     QLatin1Char('|') + t->FieldAsString(4);
    EXPECT_EQ(items, (QStringList{QStringLiteral("Chleb|2.000|4.50|9.00|23"), QStringLiteral("Mleko 2%|1.000|3.20|3.20|A"),
                                  QStringLiteral("Ser żółty|0.500|29.90|14.95|23")}));
    // Cleared for the next document.
    EXPECT_EQ(window->gList->rowCount(), 1);
    EXPECT_TRUE(cell(0, TfInvoice::ColName).isEmpty());
    EXPECT_EQ(window->eSuma->text(), QStringLiteral("0.00"));
    EXPECT_EQ(window->mPrice1->text(), QStringLiteral("0"));
}

TEST_F(ManualDocTest, InvoiceWithBuyerDataIsPrintedInTwoCopies)
{
    open(2);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Wystaw fakturę"));
    EXPECT_TRUE(window->gbInvoice->isVisible());
    item(0, QStringLiteral("Usługa serwisowa"), QStringLiteral("123"), QStringLiteral("1"));
    fillInvoice();
    window->mPaymentForm->setCurrentText(QStringLiteral("Przelew"));
    window->mPaymentDate->setCurrentText(QStringLiteral("7 dni"));
    window->mComments->setPlainText(QStringLiteral("Dziękujemy"));
    // The copy count 2 makes one press of the print button produce two documents.
    window->mCount->setValue(2);
    print();
    ASSERT_EQ(documents(), 2);
    // Both copies are stored as invoices (ptype 1) with pstatus 3.
    EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE ptype=1 AND pstatus=3")), 2);
    std::lock_guard<THomeService::TDeviceLock> g(core.home->DeviceLock());
    // Both copies share the same invoice data, so the first row is enough to check the fields.
    std::unique_ptr<TKelTable> t(core.db().GetTable(
        QStringLiteral("SELECT pnodoc, pnip, pbuyer, ppaymentform, ppaymentdate FROM vkp_receipts ORDER BY id")));
    ASSERT_FALSE(t->Eof());
    EXPECT_EQ(t->FieldAsString(0), QStringLiteral("FV/7/2024"));
    EXPECT_EQ(t->FieldAsString(1), QStringLiteral("123-456-32-18"));
    EXPECT_TRUE(t->FieldAsString(2).startsWith(QStringLiteral("Hurtownia Zbyszko"))) << qPrintable(t->FieldAsString(2));
    EXPECT_EQ(t->FieldAsString(3), QStringLiteral("Przelew"));
    EXPECT_EQ(t->FieldAsString(4), QStringLiteral("7 dni"));
    // Printing clears the invoice fields as well as the grid.
    EXPECT_TRUE(window->mNIP->text().isEmpty());
}

TEST_F(ManualDocTest, BadInputIsRefusedWithItsMessageAndNothingIsSent)
{
    struct Case {
        const char *name;
        std::function<void(ManualDocTest &)> prepare;
        const char *message;
    } cases[] = {
        {"total zero", [](ManualDocTest &) {}, "Wartość dokumentu musi być dodatnia!"},
        {"non-numeric price", [](ManualDocTest &t) { t.item(0, QStringLiteral("Chleb"), QStringLiteral("abc"), QStringLiteral("1")); },
         "Wartość dokumentu musi być dodatnia!"},
        {"cash below the total",
         [](ManualDocTest &t) {
             t.item(0, QStringLiteral("Chleb"), QStringLiteral("5"), QStringLiteral("1"));
             // Card 1 plus cash 2 makes 3 paid against a total of 5, so the payment is too low.
             t.window->mPrice2->setText(QStringLiteral("1"));
             t.window->mPrice1->setText(QStringLiteral("2"));
         },
         "Wpłacona kasa nie może być mniejsza od wartości dokumentu."},
        {"non-numeric cash",
         [](ManualDocTest &t) {
             t.item(0, QStringLiteral("Chleb"), QStringLiteral("5"), QStringLiteral("1"));
             t.window->mPrice1->setText(QStringLiteral("pięć"));
         },
         "Wpłacona kasa nie może być mniejsza od wartości dokumentu."},
        {"negative quantity",
         [](ManualDocTest &t) {
             // The positive first row keeps the total at 2 × 5 − 1 = 9, so the total check passes
             // and the per-row check reports row 2, counting from 1.
             t.item(0, QStringLiteral("Chleb"), QStringLiteral("5"), QStringLiteral("2"));
             t.item(1, QStringLiteral("Zwrot"), QStringLiteral("1"), QStringLiteral("-1"));
         },
         "Pozycja 2: podaj nazwę, stawkę VAT, dodatnią cenę i dodatnią ilość."},
        {"empty name",
         [](ManualDocTest &t) {
             t.item(0, QStringLiteral("Chleb"), QStringLiteral("5"), QStringLiteral("1"));
             t.item(1, QString(), QStringLiteral("2"), QStringLiteral("1"));
         },
         "Pozycja 2: podaj nazwę, stawkę VAT, dodatnią cenę i dodatnią ilość."},
    };
    // Each case opens a new receipt window, prepares it and presses print. The first modal box is
    // answered, and its text is captured.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(1);
        c.prepare(*this);
        ModalAnswers answers;
        QString text;
        answers.then(answer(&text));
        print();
        EXPECT_EQ(text, QString::fromUtf8(c.message));
        // A refused document never reaches the queue.
        EXPECT_EQ(documents(), 0);
    }
}

TEST_F(ManualDocTest, InvoiceFieldsAreCheckedInOrderAndAWrongNipIsRefused)
{
    struct Case {
        const char *field;
        std::function<void(TfInvoice &)> spoil;
        const char *message;
    } cases[] = {
        {"number", [](TfInvoice &w) { w.mDocNumber->clear(); }, "Numer dokumentu nie może być pusty."},
        {"form", [](TfInvoice &w) { w.mPaymentForm->setCurrentText(QString()); }, "Forma płatności nie może być pusta."},
        {"due", [](TfInvoice &w) { w.mPaymentDate->setCurrentText(QString()); }, "Termin płatności nie może być pusty."},
        {"buyer", [](TfInvoice &w) { w.mBuyer->clear(); }, "Dane nabywcy nie mogą być puste."},
        {"nip", [](TfInvoice &w) { w.mNIP->clear(); }, "Numer NIP nie może być pusty."},
        {"wrong nip", [](TfInvoice &w) { w.mNIP->setText(QStringLiteral("PL 123-456-32-19")); }, "Numer NIP jest nieprawidłowy."},
        {"two empty: the first wins",
         [](TfInvoice &w) {
             w.mBuyer->clear();
             w.mNIP->clear();
         },
         "Dane nabywcy nie mogą być puste."},
    };
    // Each case starts from a complete invoice and spoils just one field, or two fields in the
    // last case. This checks each field's own message, and checks the order in which the fields
    // are tested.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        open(2);
        item(0, QStringLiteral("Towar"), QStringLiteral("10"), QStringLiteral("1"));
        fillInvoice();
        c.spoil(*window);
        ModalAnswers answers;
        QString text;
        answers.then(answer(&text));
        print();
        EXPECT_EQ(text, QString::fromUtf8(c.message));
        EXPECT_EQ(documents(), 0);
        // A refused invoice keeps its rows, so the user can correct the field and print again.
        EXPECT_EQ(cell(0, TfInvoice::ColName), QStringLiteral("Towar"));
    }
}

TEST_F(ManualDocTest, CashAndCardTogetherNeedADeviceWithSplitPayments)
{
    {
        // Replaces the simulated driver under the device lock, before any window opens. The driver
        // is connected first and then handed over with its ownership.
        std::lock_guard<THomeService::TDeviceLock> g(core.home->DeviceLock());
        auto d = std::make_unique<SingleTender>();
        d->Connect(QString(), false);
        core.home->fPrinter.AttachDriver(std::move(d));
    }
    open(1);
    item(0, QStringLiteral("Chleb"), QStringLiteral("10"), QStringLiteral("1"));
    // Card 4 and cash 6 together cover the total of 10, but splitting the payment is refused on
    // this device.
    window->mPrice2->setText(QStringLiteral("4"));
    window->mPrice1->setText(QStringLiteral("6"));
    ModalAnswers answers;
    QString text;
    answers.then(answer(&text));
    print();
    EXPECT_EQ(text, QStringLiteral("Twoja drukarka pozwala na płatność albo gotówką, albo kartą. Nie można łączyć tych "
                                   "form płatności."));
    EXPECT_EQ(documents(), 0);
    // Card alone is fine.
    window->mPrice1->setText(QStringLiteral("0"));
    window->mPrice2->setText(QStringLiteral("10"));
    print();
    EXPECT_EQ(documents(), 1);
    EXPECT_EQ(core.count(QStringLiteral("SELECT ROUND(pvisa*100) FROM vkp_receipts")), 1000);
}

TEST_F(ManualDocTest, AFailureInTheSecondCopyStopsTheRunAndClearsTheWindow)
{
    // A raw pointer is kept so that the start count can be read after the unique_ptr below has
    // given ownership to the printer.
    auto *device = new PaperOutAtSecond;
    {
        std::lock_guard<THomeService::TDeviceLock> g(core.home->DeviceLock());
        device->Connect(QString(), false);
        core.home->fPrinter.AttachDriver(std::unique_ptr<TKelPrinterDriver>(device));
    }
    open(1);
    item(0, QStringLiteral("Chleb"), QStringLiteral("4.50"), QStringLiteral("1"));
    // Three copies are asked for, but the second transaction start throws.
    window->mCount->setValue(3);
    ModalAnswers answers;
    QString text;
    answers.then(answer(&text));
    print();
    EXPECT_TRUE(text.contains(QStringLiteral("Brak papieru"))) << qPrintable(text);
    EXPECT_TRUE(text.endsWith(QStringLiteral("Dokument anulowany!"))) << qPrintable(text);
    // Only two starts were made, so the run stopped at the failing copy and never tried the third.
    EXPECT_EQ(device->starts, 2); // no third copy
    // Only the first copy reached pstatus 3. The window is still cleared, as it is after a
    // successful document.
    EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE pstatus=3")), 1);
    EXPECT_TRUE(cell(0, TfInvoice::ColName).isEmpty());
    EXPECT_EQ(window->eSuma->text(), QStringLiteral("0.00"));
    // Nothing is left open: the next document prints.
    item(0, QStringLiteral("Bułka"), QStringLiteral("1"), QStringLiteral("1"));
    window->mCount->setValue(1);
    print();
    // Only the error box from the first run was answered: the second document printed without
    // showing any message.
    EXPECT_EQ(answers.answered(), 1);
    EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE pstatus=3")), 2);
}
