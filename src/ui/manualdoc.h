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
#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QGroupBox;

namespace vkp {

class THomeService;

class TfInvoice : public QDialog {
    Q_OBJECT
public:
    enum Column { ColLP, ColName, ColPrice, ColQuantity, ColValue, ColVAT, ColumnCount };

    // lType: 1 receipt, 2 invoice.
    TfInvoice(THomeService &lHome, int lType, QWidget *parent = nullptr);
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
    QTableWidget *gList;
    QPushButton *btnAdd, *btnDel, *btnPrint, *btnClose;
    QLineEdit *mPrice1, *mPrice2;
    QLabel *eSuma, *eReszta;
    QGroupBox *gbInvoice, *gbComments;
    QLineEdit *mDocNumber, *mNIP;
    QComboBox *mPaymentForm, *mPaymentDate;
    QPlainTextEdit *mBuyer, *mComments;
    QSpinBox *mCount;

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
