#pragma once
// The printer programming dialog `TfProgramming`: the device's receipt header
// and footer, its VAT rate table and its clock, read and written; and the
// switch of a device between its Posnet and Thermal protocols.
//
// Every button is one request to the core: on the core's thread, under the
// device lock, it connects the device when needed and runs the facade's
// operations; the outcome comes back to the window, which shows it. While a
// request is on its way the buttons are off and the window keeps painting.
//
// The dialog works on one printer at a time, chosen below the pages (with
// several printers); choosing another reads its values as the dialog's
// opening does.
#include <QDateTime>
#include <QDialog>
#include <QStringList>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace vkp {

class THomeService;
class TPrinterPicker;
class TPrinterService;

class TfProgramming : public QDialog {
    Q_OBJECT
public:
    enum class TOperation {
        Open, // the three reads and the clock, as the dialog opens
        HeaderGet,
        FooterGet,
        VATGet,
        HeaderSet,
        FooterSet,
        VATSet,
        SetDate,
        ToThermal,
        ToPosnet,
    };

    // lPrinter: the printer chosen at first (empty: "main").
    explicit TfProgramming(THomeService &lHome, QWidget *parent = nullptr, const QString &lPrinter = QString());
    // The chosen printer.
    TPrinterService &Printer() const;

    // Starts an operation; false when one is still on its way or a check of
    // the typed text refused it (its message shown).
    bool Run(TOperation lOperation);
    bool Busy() const { return fBusy; }

    // The computer's clock (a seam for tests).
    std::function<QDateTime()> Clock;

    QLabel *Naglowek, *lTime;
    QTabWidget *pgMain;
    QPlainTextEdit *mHeader, *mFooter, *mPTU;
    QPushButton *btnHeaderGet, *btnHeaderSet, *btnFooterGet, *btnFooterSet, *btnGetPTU, *btnSetPTU, *btnSetDate;
    QPushButton *btnChangeProtocol1, *btnChangeProtocol2, *btnOK;
    TPrinterPicker *pkPrinter;

Q_SIGNALS:
    // An operation's outcome was shown (its messages closed).
    void operationFinished();

protected:
    void showEvent(QShowEvent *e) override;

private:
    // One read of the device.
    struct TRead {
        bool done = false;
        bool ok = false;
        QString text;
        QStringList list;
        QString error;
    };
    struct TOutcome {
        bool connected = false;
        bool writeDone = false;
        bool writeOk = false;
        QString writeError;
        TRead header, footer, vat, time;
    };
    void Apply(TOperation lOperation, const TOutcome &lOutcome);
    void ApplyRead(const TRead &lRead, QPlainTextEdit *lMemo);
    void setBusy(bool on);
    void PlainProblem(const QString &lError);

    THomeService &fHome;
    bool fBusy = false;
    bool fOpened = false;
};

} // namespace vkp
