#pragma once
// Manual receipt and invoice entry `TfInvoice`: the operator types the items
// into a grid (recalculated after every finished cell), the payment and, for an
// invoice, the buyer; the document is printed through the facade in one or
// several identical copies.
//
// The checks that need the device (its connection, its payment options, a
// document already open in the facade) and the printing itself are requests
// to the core's thread; the window shows a busy state meanwhile and never
// waits for the device.
//
// The document goes to the printer chosen beside the copies (with several
// printers; "main" at first): the checks and the printing ask that printer.
#include <QDialog>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QTableWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QGroupBox;

namespace vkp {

class THomeService;
class TPrinterPicker;
class TPrinterService;

// The pocket calculator behind a money field: digits, a decimal mark (point or
// comma), the four operations applied left to right, "=", percent of the
// pending operand, sign change, Backspace and clear. Division by zero shows
// "Błąd" and leaves the value as it was before the operation.
class TCalculator {
public:
    // Starts from a value (the field's amount).
    void Reset(double lValue);
    // One key: '0'..'9', '.', ',', '+', '-', '*', '/', '=', '%', '~' (sign),
    // '\b' (Backspace), 'C' (clear). Other characters are ignored; false for them.
    bool Key(QChar lKey);
    // Ends a pending operation as "=" does; the value to put into the field.
    double Result();
    QString Display() const;
    bool Error() const { return fError; }

private:
    double Entry() const;
    void Apply();

    double fAccumulator = 0;
    QChar fPending;        // the operation waiting for its second operand
    QString fEntry;        // the number being typed
    bool fTyping = false;  // fEntry holds a number typed after the last operation
    bool fError = false;
};

// The calculator's drop-down under a money field: the display and the keys;
// typing works as on the buttons, Enter or "OK" puts the result into the
// field, Escape or a click outside closes it without a change.
class TCalcPopup : public QFrame {
    Q_OBJECT
public:
    explicit TCalcPopup(QLineEdit *lEdit);
    TCalculator Calculator;
    QLabel *Display;

Q_SIGNALS:
    void accepted(double lValue);

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    void Press(QChar lKey);
    void Accept();
};

// A money field: a line edit with a calculator drop-down (the button at its
// right, Alt+Down or F4). The result is written with two decimals.
class TCalcEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TCalcEdit(QWidget *parent = nullptr);
    // Opens the drop-down below the field, starting from the field's amount.
    void DropDown();
    // The open drop-down, or null.
    TCalcPopup *Popup() const { return fPopup; }

Q_SIGNALS:
    // The calculator's result was put into the field.
    void calculated();

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    QPointer<TCalcPopup> fPopup;
};

// The item grid: Tab moves between the editable cells (the row number is never
// entered) and Tab from the last cell adds a row and moves into its name.
class TItemGrid : public QTableWidget {
    Q_OBJECT
public:
    using QTableWidget::QTableWidget;
    // Adds an item row at the end (set by the window).
    std::function<void()> OnAddRow;

protected:
    QModelIndex moveCursor(CursorAction lAction, Qt::KeyboardModifiers lModifiers) override;
};

class TfInvoice : public QDialog {
    Q_OBJECT
public:
    enum Column { ColLP, ColName, ColPrice, ColQuantity, ColValue, ColVAT, ColumnCount };

    // lType: 1 receipt, 2 invoice. lPrinter: the printer chosen at first (empty: "main").
    TfInvoice(THomeService &lHome, int lType, QWidget *parent = nullptr, const QString &lPrinter = QString());
    // The chosen printer.
    TPrinterService &Printer() const;
    ~TfInvoice() override;

    int nType() const { return fType; }
    // The recalculation after an edit of cell (lRow, lColumn) was finished.
    void gListEditCellDone(int lRow, int lColumn);
    // The change display from the amounts and the total.
    void mPrice1Change();
    void AddRow();
    void DeleteSelectedRows();
    // Prints the document (F10); the outcome ends with `printFinished`.
    void btnPrintClick();
    bool Busy() const { return fBusy; }
    // One empty item row, amounts 0, totals "0.00", the invoice fields empty.
    void ClearWindow();

    // Milliseconds between copies.
    int CopyPause = 500;

    QLabel *Naglowek;
    TItemGrid *gList;
    QPushButton *btnAdd, *btnDel, *btnPrint, *btnClose;
    TCalcEdit *mPrice1, *mPrice2;
    QLabel *eSuma, *eReszta;
    QGroupBox *gbInvoice, *gbComments;
    QLineEdit *mDocNumber, *mNIP;
    QComboBox *mPaymentForm, *mPaymentDate;
    QPlainTextEdit *mBuyer, *mComments;
    QSpinBox *mCount;
    TPrinterPicker *pkPrinter;

Q_SIGNALS:
    // A print request ended (refused, failed or printed; messages closed).
    void printFinished();

private:
    struct TItem {
        QString name, rate;
        double quantity = 0, price = 0, value = 0;
    };
    struct TDocument {
        bool invoice = false;
        QString number, nip, buyer, due, form, comment;
        QList<TItem> items;
        double total = 0, cash = 0, card = 0;
        int copies = 1;
    };
    // The device's answers that the checks before printing need.
    struct TDeviceState {
        TPrinterService *printer = nullptr; // the printer asked (and to print on)
        bool connected = false;
        bool multiplePayments = false;
        bool documentOpen = false;
    };
    // The recalculation; lCashFollows: the cash amount follows the total while the card amount is "0".
    void Recalculate(int lRow, int lColumn, bool lCashFollows);
    void Checked(const TDeviceState &lState);
    void Printed(const QString &lError, bool lPlain);
    bool CollectItems(QList<TItem> &lItems);
    void setBusy(bool on);
    void ShowError(const QString &lText);
    void EditCell(int lRow, int lColumn);
    void SetCell(int lRow, int lColumn, const QString &lText);
    QString Cell(int lRow, int lColumn) const;

    THomeService &fHome;
    int fType;
    bool Lock = false;
    bool fBusy = false;
};

} // namespace vkp
