#pragma once
// The operator window `TfHome` over the service core.
//
// The window shows the core (its two logs, the command server's state, the
// resume entry) and sends it requests; it never touches the device itself.
// Manual device operations run on the core's thread under its device lock:
// the window asks the core to connect, asks the operator for an amount when
// the operation needs one, then has the core run the operation and shows the
// outcome. While one runs the window is busy: the device actions are disabled
// and a second request is refused, but the window keeps painting and the rest
// of it works.
//
// Every operator command is an action (`ac...`); buttons and menu items are
// bound to the actions, so enabling or hiding an action acts on both.
//
// Several printers: a list below the buttons shows every printer's state (its
// connection, open document, last error, queue counts and error lock with its
// own "Wznów przetwarzanie"), read on the core's thread every two seconds and
// after each printer's notices without ever waiting for a busy device. The
// manual operations, the programming dialog, the registry and the manual
// documents go to the printer chosen above the list ("main" at first).
#include "foundation/utils/currency.h"
#include "server/startup.h"

#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <QQueue>
#include <QUrl>

#include <functional>

class QAction;
class QDialog;
class QGroupBox;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTabWidget;
class QTableWidget;
class QTimer;

namespace vkp {

class THomeService;
class TLogView;
class TPrinterPicker;
class TPrinterService;

// How the window starts.
struct THomeSetup {
    QString ProgramFolder; // the manual and the licence files (default: the executable's folder)
    TBranding Branding;
    bool StartMinimized = false; // "/min"
    QString KeySuffix;           // of the configuration key (names the start-with-the-session entry)
};

class TfHome : public QMainWindow {
    Q_OBJECT
public:
    using TSetup = THomeSetup;

    // The manual operations on the device.
    enum class TDeviceOperation {
        Cash,
        CashIn,
        CashOut,
        CashBack,
        Drawer,
        DailyReportNoFiscal,
        DailyReport,
        MonthlyReport,
        LastParagonID,
        DateTime,
    };

    // One printer's state as the list shows it.
    struct TPrinterState {
        QString id, protocol, address;
        bool known = false; // read under the printer's device lock (else it was busy)
        bool connected = false, document = false, locked = false;
        bool offline = false; // the device stopped answering; reconnecting in the background
        QString lastError;
        int entering = 0, queued = 0, printing = 0, printed = 0, failed = 0;
    };
    enum PrinterColumn {
        PcId,
        PcProtocol,
        PcAddress,
        PcConnection,
        PcDocument,
        PcWaiting,
        PcPrinted,
        PcFailed,
        PcLastError,
        PcLock,
        PrinterColumnCount
    };

    explicit TfHome(THomeService &lHome, const TSetup &lSetup = {}, QWidget *parent = nullptr);
    ~TfHome() override;

    THomeService &Home() const { return fHome; }
    const TSetup &Setup() const { return fSetup; }
    // Shows the window, or with "/min" puts it straight into the notification area.
    void Start();
    QString ApplicationName() const;

    // --- actions --------------------------------------------------------------------
    QAction *acIssuingReceipt, *acIssuingInvoice, *acDailyReportNoFiscal, *acDailyReport, *acMonthlyReport;
    QAction *acCash, *acCashIn, *acCashOut, *acCashBack, *acDrawer, *acLastParagonID, *acDateTime;
    QAction *acProgramming, *acRegistry, *acSettings, *acStartStopServer, *acRestore, *acManual, *acAbout, *acEnd;
    QAction *mnResumePool, *mnHomePage;
    // The device option that enables each device-dependent action.
    static const QList<QPair<QString, QAction *TfHome::*>> &OptionActions();

    // --- controls ---------------------------------------------------------------------
    QWidget *panelTop;
    QGroupBox *gbBasic, *gbCash, *gbReports;
    QTabWidget *pgHome;
    QWidget *tsLogs, *tsPrinterLogs;
    TLogView *mLogs, *mPrinterLogs;
    QLabel *StatusServer, *StatusConnections, *StatusEmpty;
    QMenu *mnServer, *mnDocuments, *mnCash, *mnReports, *mnOther, *mnHelp;
    QSystemTrayIcon *TrayIcon;
    QMenu *PopupTray;
    QWidget *panelPrinters = nullptr;
    TPrinterPicker *pkPrinter = nullptr;
    QTableWidget *gPrinters = nullptr;

    // The printer of the manual operations and dialogs.
    TPrinterService &ChosenPrinter() const;
    // Asks the core for every printer's state (one request on its way at a time).
    void RefreshPrinters();
    // The shown states, in the list's order.
    const QList<TPrinterState> &PrinterStates() const { return fPrinterStates; }

    // Asks the core which options the device has and enables the actions by them.
    void CheckOptions();
    // The status bar and the start/stop action from the command server's state.
    void RefreshStatus();
    // Shows or hides the button panel, the log pages and the menus by the
    // "GUI" value and the branding file.
    void ApplyLayoutSwitches();

    // To the notification area, and back.
    void ApplicationEventsMinimize();
    void acRestoreExecute();
    // Whether minimising goes to the notification area (it needs one).
    void setTrayAvailable(bool on) { fTrayAvailable = on; }
    bool TrayAvailable() const { return fTrayAvailable; }

    // Shows one of the dialogs without waiting for it ("settings", "registry",
    // "receipt", "invoice", "programming"): for rendering it (--screenshot).
    // The window owns it; nullptr for another name.
    QDialog *ShowDialog(const QString &lName);

    void RunDeviceOperation(TDeviceOperation lOperation);
    bool Busy() const { return fBusy; }

    // The amount box's answer as the amount to send; false when nothing is to be
    // sent (empty or only blanks). Not a number is 0.
    static bool ParseAmount(const QString &lText, Currency &lAmount);
    // The date passed to the monthly report: one calendar month before lNow.
    static double MonthlyReportDate(const QDateTime &lNow);

    // --- message windows ----------------------------------------------------------------
    int MyMessageBox(const QString &Opis, const QString &Tytul, int Ikony, const QString &TytulOpis, bool HTML);
    int MyShowMessage(const QString &Body, const QString &Title = QString(), int Icon = 0);
    int ShowMessageError(const QString &Body, const QString &Title = QString());
    int ShowMessageInfo(const QString &Body, const QString &Title = QString());
    void PokazKomunikat(const QStringList &L);

    // Seams: the desktop's "open" and the clock.
    std::function<void(const QUrl &)> OpenDocument;
    std::function<QDateTime()> Clock;

    static QUrl HomePageAddress(const TBranding &lBranding);
    static QString ManualFileName() { return QStringLiteral("VKP Printer - Instrukcja użytkownika.pdf"); }

Q_SIGNALS:
    // A manual device operation ended (done, failed or given up).
    void deviceOperationFinished();
    // The device's options were applied to the actions.
    void optionsApplied();
    // The printers' states were read and shown.
    void printersRefreshed();
    // The window is closing: the program ends.
    void closing();

protected:
    void changeEvent(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    struct TOutcome {
        bool ok = false;
        QString error;
        QString text; // the message of the two queries
    };

    void CreateActions();
    void CreateMenus();
    void CreatePanels();
    void CreateTray();
    void ApplyLook();
    void Bind(QAction *lAction, void (TfHome::*lSlot)());
    void ApplyOptions(TPrinterService *lPrinter, const QHash<QString, bool> &lOptions, quint64 lSerial);
    void UpdateDeviceActions();
    void setBusy(bool on);
    void Connected(TPrinterService *lPrinter, TDeviceOperation lOperation, bool lConnected);
    void CreatePrinterPanel(QWidget *lParent);
    void ApplyPrinterStates(const QList<TPrinterState> &lStates);
    void ResumePrinter(const QString &lId);
    void PrinterChosen();
    void Finished(const TOutcome &lOutcome);
    bool AskAmount(const QString &lTitle, QString &lText);
    void CoreMessage(const QString &lTitle, const QString &lText, int lIkony);
    void URLClick();
    void acManualExecute();
    void acAboutExecute();
    void acProgrammingExecute();
    void acRegistryExecute();
    // The manual receipt (1) or invoice (2) window.
    void IssueDocument(int lType);
    void acSettingsExecute();
    void acStartStopServerExecute();
    void mnResumePoolClick();
    // Runs f on the core's thread; then (when given) g on the window's thread,
    // unless the window is gone by then.
    void OnCore(std::function<void()> f);

    THomeService &fHome;
    TSetup fSetup;
    QHash<QString, bool> fOptions;
    bool fBusy = false;
    // One options request on its way at a time; notices meanwhile ask for one more.
    bool fOptionsPending = false;
    bool fOptionsAgain = false;
    // The facade's connection serial the kept options were asked under.
    quint64 fOptionsSerial = 0;
    bool fOptionsKnown = false;
    bool fTrayAvailable = false;
    bool fShowingCoreMessage = false;
    struct TCoreMessage {
        QString title, text;
        int ikony = 0;
    };
    QQueue<TCoreMessage> fCoreMessages;
    QList<TPrinterState> fPrinterStates;
    bool fPrintersPending = false;
    bool fPrintersAgain = false;
    QTimer *fPrintersTimer = nullptr;
};

} // namespace vkp
