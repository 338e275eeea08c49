/*
 * Builds and runs the program's main window. It holds action buttons and menus for manual printer
 * operations, a table with each printer's state, log pages, a status bar and a tray icon. Printer
 * and core work is posted with OnCore to the thread of the THomeService object, and results come
 * back through PostToWindow, which drops them if the window is gone. A manual operation goes
 * through RunDeviceOperation, which sets busy, then Connected, which asks for an amount and runs
 * the operation, then Finished, which clears busy and shows the outcome. The printer table and the
 * option checks each keep at most one request in flight, and a flag asks for one more request when
 * notices arrive meanwhile.
 */
#include "ui/home.h"

#include "foundation/utils/keldates.h"
#include "foundation/utils/kelfmutils.h"
#include "intake/queuestore.h"
#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"
#include "service/homeservice.h"
#include "service/printerservice.h"
#include "ui/about.h"
#include "ui/logview.h"
#include "ui/manualdoc.h"
#include "ui/messagebox.h"
#include "ui/plugins.h"
#include "ui/printerpicker.h"
#include "ui/programming.h"
#include "ui/registry.h"
#include "ui/settings.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

namespace vkp {

namespace {

// The fixed client area. The constructor adds the heights of the printer panel and the menu bar to
// it.
constexpr int kClientWidth = 742;
constexpr int kClientHeight = 441;
// Height of the log tabs while the button panel is shown; without the buttons, the tabs stretch
// instead.
constexpr int kLogPagesHeight = 102;
// The printer list shows this many printers without scrolling.
constexpr int kPrinterRowsShown = 4;
// Row and header height. The table is this height times the rows shown, plus one row for the
// header, plus the frame.
constexpr int kPrinterRowHeight = 20;
// Milliseconds between timed refreshes of the printer table.
constexpr int kPrintersInterval = 2000;

// Runs g on the window's thread with the window, unless it is gone by then.
// Posted through the application object, which outlives every window, so a
// window destroyed in between is only ever seen as a null QPointer.
void PostToWindow(const QPointer<TfHome> &lWindow, std::function<void(TfHome &)> g)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [lWindow, g = std::move(g)] {
            if (lWindow)
                g(*lWindow);
        },
        Qt::QueuedConnection);
}

// Drawn at run time: a 32 x 32 rounded blue square with a white bold letter on a transparent
// background.
QIcon ProgramIcon()
{
    QPixmap p(32, 32);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0x1f, 0x5f, 0xa8));
    g.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    g.setPen(Qt::white);
    g.setFont(QFont(QStringLiteral("Tahoma"), 15, QFont::Bold));
    g.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("V"));
    return QIcon(p);
}

// A button of a group: 200 x 25, bound to its action (enabled, visible and,
// without a caption of its own, the action's caption).
QPushButton *ActionButton(QAction *lAction, const QString &lCaption, QWidget *parent)
{
    auto *b = new QPushButton(lCaption.isEmpty() ? lAction->text() : lCaption, parent);
    b->setFixedSize(200, 25);
    b->setFocusPolicy(Qt::TabFocus);
    QObject::connect(b, &QPushButton::clicked, lAction, &QAction::trigger);
    // own is true when the caller gave a caption; that caption is then kept when the action's text
    // changes later.
    auto sync = [b, lAction, own = !lCaption.isEmpty()] {
        b->setEnabled(lAction->isEnabled());
        b->setVisible(lAction->isVisible());
        if (!own)
            b->setText(lAction->text());
    };
    QObject::connect(lAction, &QAction::changed, b, sync);
    // Run once so the button starts out in the action's current state.
    sync();
    return b;
}

// Moves every colour of every group and role by lHue degrees, and adds lSat to the saturation,
// clamped to 0..255. Example: a hue of 350 with lHue 20 becomes 10.
QPalette ShiftedPalette(QPalette lPalette, int lHue, int lSat)
{
    for (int g = 0; g < QPalette::NColorGroups; ++g)
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto group = static_cast<QPalette::ColorGroup>(g);
            const auto role = static_cast<QPalette::ColorRole>(r);
            QColor c = lPalette.color(group, role);
            int h, s, v, a;
            c.getHsv(&h, &s, &v, &a);
            if (h < 0)
                h = 0; // grey: the saturation change gives it a colour
            // The double modulo keeps negative shifts in range. Example: h 10 with lHue -30 gives
            // ((-20 % 360) + 360) % 360 = 340.
            h = ((h + lHue) % 360 + 360) % 360;
            s = std::clamp(s + lSat, 0, 255);
            c.setHsv(h, s, v, a);
            lPalette.setColor(group, role, c);
        }
    return lPalette;
}

} // namespace

// --- construction ------------------------------------------------------------------------------

TfHome::TfHome(THomeService &lHome, const TSetup &lSetup, QWidget *parent)
    : QMainWindow(parent), fHome(lHome), fSetup(lSetup)
{
    // An empty program folder falls back to the executable's folder. The manual lookup and the
    // About window read it.
    if (fSetup.ProgramFolder.isEmpty())
        fSetup.ProgramFolder = QCoreApplication::applicationDirPath();
    setObjectName(QStringLiteral("fHome"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    // There is no maximize button; together with the fixed size set below, this means the window
    // cannot be resized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(ApplicationName() + QStringLiteral(" v") + THomeService::VersionShort());
    setWindowIcon(ProgramIcon());
    // Both hooks are public and can be replaced. Clock supplies the current time for the monthly
    // report date.
    OpenDocument = [](const QUrl &u) { QDesktopServices::openUrl(u); };
    Clock = [] { return QDateTime::currentDateTime(); };

    // The order matters. The menus and panels use the actions, and ApplyLayoutSwitches, called at
    // the end of CreatePanels, needs both the menus and the panels. CreateTray takes the window
    // icon set above.
    CreateActions();
    CreateMenus();
    CreatePanels();
    CreateTray();
    ApplyLook();

    // The core's notices come from any thread; they are handled here.
    connect(&fHome, &THomeService::serverStatusChanged, this, &TfHome::RefreshStatus, Qt::QueuedConnection);
    // Queued, so the visibility change runs on this window's thread even when the service signals
    // from another thread.
    connect(&fHome, &THomeService::resumeEntryVisibleChanged, mnResumePool, &QAction::setVisible,
            Qt::QueuedConnection);
    // Every printer's notices: a connection attempt or a change of its error
    // lock shows in the list; the chosen printer's options are asked again.
    for (TPrinterService *p : fHome.Printers()) {
        connect(
            p, &TPrinterService::optionsChanged, this,
            [this, p] {
                if (p == &ChosenPrinter())
                    CheckOptions();
                RefreshPrinters();
            },
            Qt::QueuedConnection);
        connect(p, &TPrinterService::resumeEntryVisibleChanged, this, &TfHome::RefreshPrinters, Qt::QueuedConnection);
    }
    connect(
        &fHome, &THomeService::serverError, this, [this](const QString &e) { ShowMessageError(e); },
        Qt::QueuedConnection);
    connect(&fHome, &THomeService::message, this, &TfHome::CoreMessage, Qt::QueuedConnection);
    // Tells the service that a message window exists; the destructor withdraws this.
    fHome.setMessageWindow(true);

    // The window's client area is 742 x 441 below the menu bar and the printer list above the logs, and fixed.
    setFixedSize(kClientWidth, kClientHeight + panelPrinters->sizeHint().height() + menuBar()->sizeHint().height());
    // Centres the window on the screen's available area.
    if (QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());

    RefreshStatus();
    // Starts from fHome.LockAfterError; later changes arrive through resumeEntryVisibleChanged.
    mnResumePool->setVisible(fHome.LockAfterError);
    // The device actions stay off until the device has told its options.
    UpdateDeviceActions();
    CheckOptions();
    // Polls every 2000 ms, in addition to the refreshes triggered by notices. RefreshPrinters
    // merges calls that overlap.
    fPrintersTimer = new QTimer(this);
    fPrintersTimer->setInterval(kPrintersInterval);
    connect(fPrintersTimer, &QTimer::timeout, this, &TfHome::RefreshPrinters);
    fPrintersTimer->start();
    RefreshPrinters();
}

TfHome::~TfHome()
{
    // If the window is destroyed during an operation, the override cursor that setBusy pushed is
    // popped here.
    fHome.setMessageWindow(false);
    if (fBusy)
        QApplication::restoreOverrideCursor();
}

QString TfHome::ApplicationName() const
{
    return fSetup.Branding.Name.isEmpty() ? QStringLiteral("VKP Printer") : fSetup.Branding.Name;
}

void TfHome::Bind(QAction *lAction, void (TfHome::*lSlot)())
{
    connect(lAction, &QAction::triggered, this, lSlot);
}

void TfHome::CreateActions()
{
    // make creates, names and registers each action. An empty key sequence leaves the action
    // without a shortcut.
    auto make = [this](const char *name, const QString &caption, const QKeySequence &key = {}) {
        auto *a = new QAction(caption, this);
        a->setObjectName(QLatin1String(name));
        // The main window's own keys: never taken from another window of the
        // program (F5 in a web message must not print a daily report).
        if (!key.isEmpty())
            a->setShortcut(key);
        addAction(a); // shortcuts work without a menu or button showing the action
        return a;
    };
    acIssuingReceipt = make("acIssuingReceipt", QStringLiteral("Wystaw paragon"), QKeySequence(Qt::Key_F2));
    acIssuingInvoice = make("acIssuingInvoice", QStringLiteral("Wystaw fakturę"), QKeySequence(Qt::Key_F3));
    acDailyReportNoFiscal =
        make("acDailyReportNoFiscal", QStringLiteral("Raport podglądowy"), QKeySequence(Qt::Key_F4));
    acDailyReport = make("acDailyReport", QStringLiteral("Raport dobowy"), QKeySequence(Qt::Key_F5));
    acMonthlyReport = make("acMonthlyReport", QStringLiteral("Raport miesięczny"), QKeySequence(Qt::Key_F6));
    acCash = make("acCash", QStringLiteral("Stan kasy"));
    acCashIn = make("acCashIn", QStringLiteral("Kasa przyjmie"));
    acCashOut = make("acCashOut", QStringLiteral("Kasa wyda"));
    acCashBack = make("acCashBack", QStringLiteral("Zwrot towaru"));
    acDrawer = make("acDrawer", QStringLiteral("Otwórz szufladę"));
    acLastParagonID = make("acLastParagonID", QStringLiteral("Numer ostatniego paragonu"));
    acDateTime = make("acDateTime", QStringLiteral("Data i godzina"));
    acProgramming = make("acProgramming", QStringLiteral("Programowanie drukarki"));
    acRegistry = make("acRegistry", QStringLiteral("Rejestr dokumentów"));
    acSettings = make("acSettings", QStringLiteral("Ustawienia"));
    acStartStopServer = make("acStartStopServer", QStringLiteral("Uruchom serwer"));
    acRestore = make("acRestore", QStringLiteral("Przywróć program"));
    acManual = make("acManual", QStringLiteral("Podręcznik użytkownika"));
    acAbout = make("acAbout", QStringLiteral("O programie"));
    acEnd = make("acEnd", QStringLiteral("Zakończ"), QKeySequence(Qt::ALT | Qt::Key_F4));
    // mnResumePool is not made through make, so it has no shortcut and is not added to the
    // window's own action list. It starts hidden.
    mnResumePool = new QAction(QStringLiteral("Wznów przetwarzanie"), this);
    mnResumePool->setObjectName(QStringLiteral("mnResumePool"));
    mnResumePool->setVisible(false);
    mnHomePage = new QAction(QStringLiteral("Strona domowa"), this);
    mnHomePage->setObjectName(QStringLiteral("mnHomePage"));

    // Each device action calls RunDeviceOperation with its operation; the switch in Connected
    // decides what the operation does.
    auto op = [this](QAction *a, TDeviceOperation o) {
        connect(a, &QAction::triggered, this, [this, o] { RunDeviceOperation(o); });
    };
    op(acCash, TDeviceOperation::Cash);
    op(acCashIn, TDeviceOperation::CashIn);
    op(acCashOut, TDeviceOperation::CashOut);
    op(acCashBack, TDeviceOperation::CashBack);
    op(acDrawer, TDeviceOperation::Drawer);
    op(acDailyReportNoFiscal, TDeviceOperation::DailyReportNoFiscal);
    op(acDailyReport, TDeviceOperation::DailyReport);
    op(acMonthlyReport, TDeviceOperation::MonthlyReport);
    op(acLastParagonID, TDeviceOperation::LastParagonID);
    op(acDateTime, TDeviceOperation::DateTime);
    // Their windows come with later versions.
    connect(acIssuingReceipt, &QAction::triggered, this, [this] { IssueDocument(1); });
    connect(acIssuingInvoice, &QAction::triggered, this, [this] { IssueDocument(2); });
    Bind(acRegistry, &TfHome::acRegistryExecute);
    Bind(acSettings, &TfHome::acSettingsExecute);
    Bind(acProgramming, &TfHome::acProgrammingExecute);
    Bind(acStartStopServer, &TfHome::acStartStopServerExecute);
    Bind(acRestore, &TfHome::acRestoreExecute);
    Bind(acManual, &TfHome::acManualExecute);
    Bind(acAbout, &TfHome::acAboutExecute);
    // End closes the window, which goes through closeEvent and its closing signal.
    connect(acEnd, &QAction::triggered, this, &QWidget::close);
    Bind(mnResumePool, &TfHome::mnResumePoolClick);
    Bind(mnHomePage, &TfHome::URLClick);

    // The manual entry is shown only if the manual file exists in the program folder when the
    // window is built.
    acManual->setVisible(QFileInfo::exists(QDir(fSetup.ProgramFolder).filePath(ManualFileName())));
    // The server start/stop entry appears only when the branding enables the TCP server switch.
    acStartStopServer->setVisible(fSetup.Branding.Switches.TCPServer);
}

const QList<QPair<QString, QAction *TfHome::*>> &TfHome::OptionActions()
{
    // Maps each option name asked of the device to the action it enables. CheckOptions asks every
    // name, and UpdateDeviceActions enables each action from the answers. Actions not in this
    // table are never disabled by the options.
    static const QList<QPair<QString, QAction *TfHome::*>> table = {
        {QStringLiteral("invoice"), &TfHome::acIssuingInvoice},
        {QStringLiteral("receipt"), &TfHome::acIssuingReceipt},
        {QStringLiteral("reportcash"), &TfHome::acCash},
        {QStringLiteral("cashin"), &TfHome::acCashIn},
        {QStringLiteral("cashout"), &TfHome::acCashOut},
        {QStringLiteral("cashback"), &TfHome::acCashBack},
        {QStringLiteral("drawer"), &TfHome::acDrawer},
        {QStringLiteral("reportday"), &TfHome::acDailyReport},
        {QStringLiteral("reportdaynofiscal"), &TfHome::acDailyReportNoFiscal},
        {QStringLiteral("reportmonth"), &TfHome::acMonthlyReport},
        {QStringLiteral("getlastdocid"), &TfHome::acLastParagonID},
        {QStringLiteral("getdatetime"), &TfHome::acDateTime},
        {QStringLiteral("programming"), &TfHome::acProgramming},
    };
    return table;
}

void TfHome::CreateMenus()
{
    QMenuBar *bar = menuBar();
    auto menu = [bar](const char *name, const QString &caption) {
        QMenu *m = bar->addMenu(caption);
        m->setObjectName(QLatin1String(name));
        return m;
    };
    mnServer = menu("mnServer", QStringLiteral("Serwer"));
    mnServer->addAction(acStartStopServer);
    mnServer->addSeparator();
    mnServer->addAction(acRegistry);
    mnServer->addSeparator();
    mnServer->addAction(acSettings);
    mnServer->addSeparator();
    mnServer->addAction(mnResumePool);
    mnServer->addSeparator();
    mnServer->addAction(acEnd);

    mnDocuments = menu("mnDocuments", QStringLiteral("Dokumenty"));
    mnDocuments->addAction(acIssuingReceipt);
    mnDocuments->addAction(acIssuingInvoice);

    mnCash = menu("mnCash", QStringLiteral("Kasa"));
    mnCash->addAction(acCash);
    mnCash->addAction(acCashIn);
    mnCash->addAction(acCashOut);
    mnCash->addAction(acCashBack);
    mnCash->addSeparator();
    mnCash->addAction(acDrawer);

    mnReports = menu("mnReports", QStringLiteral("Raporty"));
    mnReports->addAction(acDailyReport);
    mnReports->addAction(acDailyReportNoFiscal);
    mnReports->addAction(acMonthlyReport);

    mnOther = menu("mnOther", QStringLiteral("Inne"));
    mnOther->addAction(acLastParagonID);
    mnOther->addAction(acDateTime);
    mnOther->addSeparator();
    mnOther->addAction(acProgramming);

    mnHelp = menu("mnHelp", QStringLiteral("Pomoc"));
    mnHelp->addAction(mnHomePage);
    mnHelp->addSeparator();
    mnHelp->addAction(acManual);
    mnHelp->addSeparator();
    mnHelp->addAction(acAbout);
}

void TfHome::CreatePanels()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // panelTop is added with stretch 1, so spare height goes to the buttons while the log pages
    // keep their fixed height.
    panelTop = new QWidget(central);
    panelTop->setObjectName(QStringLiteral("panelTop"));
    auto *groups = new QHBoxLayout(panelTop);
    groups->setContentsMargins(8, 8, 8, 8);
    groups->setSpacing(8);
    // group builds a box 230 wide holding buttons 200 wide; a null action in the list inserts a
    // separator line instead of a button.
    auto group = [this, groups](const char *name, const QString &caption,
                                const QList<QPair<QAction *, QString>> &buttons) {
        auto *g = new QGroupBox(caption, panelTop);
        g->setObjectName(QLatin1String(name));
        g->setFixedWidth(230);
        auto *v = new QVBoxLayout(g);
        v->setSpacing(4);
        v->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        for (const auto &[action, caption] : buttons) {
            if (!action) {
                auto *line = new QFrame(g);
                line->setFrameShape(QFrame::HLine);
                line->setFrameShadow(QFrame::Sunken);
                line->setFixedWidth(200);
                v->addWidget(line, 0, Qt::AlignHCenter);
                continue;
            }
            v->addWidget(ActionButton(action, caption, g), 0, Qt::AlignHCenter);
        }
        groups->addWidget(g);
        return g;
    };
    // The captions with keys in brackets are fixed, so ActionButton keeps them when the action's
    // text changes. The others follow the action.
    gbBasic = group("gbBasic", QStringLiteral(" Podstawowe "),
                    {{acIssuingReceipt, QStringLiteral("Wystaw paragon [F2]")},
                     {acIssuingInvoice, QStringLiteral("Wystaw fakturę [F3]")},
                     {nullptr, QString()},
                     {acLastParagonID, QString()},
                     {acDateTime, QString()}});
    gbCash = group("gbCash", QStringLiteral(" Kasa "),
                   {{acCash, QString()}, {acCashIn, QString()}, {acCashOut, QString()}, {acCashBack, QString()},
                    {acDrawer, QString()}});
    gbReports = group("gbReports", QStringLiteral(" Raporty "),
                      {{acDailyReportNoFiscal, QStringLiteral("Raport podglądowy [F4]")},
                       {acDailyReport, QStringLiteral("Raport dobowy [F5]")},
                       {acMonthlyReport, QStringLiteral("Raport miesięczny [F6]")}});
    groups->addStretch(1);
    layout->addWidget(panelTop, 1);
    CreatePrinterPanel(central);
    layout->addWidget(panelPrinters);

    pgHome = new QTabWidget(central);
    pgHome->setObjectName(QStringLiteral("pgHome"));
    // The tab pages start without a parent; addTab gives them to pgHome.
    tsLogs = new QWidget;
    tsLogs->setObjectName(QStringLiteral("tsLogs"));
    mLogs = new TLogView(fHome.EventLog().mainPane(), tsLogs);
    mLogs->setObjectName(QStringLiteral("mLogs"));
    tsPrinterLogs = new QWidget;
    tsPrinterLogs->setObjectName(QStringLiteral("tsPrinterLogs"));
    mPrinterLogs = new TLogView(fHome.EventLog().devicePane(), tsPrinterLogs);
    mPrinterLogs->setObjectName(QStringLiteral("mPrinterLogs"));
    for (auto [page, memo] : {std::pair<QWidget *, TLogView *>{tsLogs, mLogs}, {tsPrinterLogs, mPrinterLogs}}) {
        auto *l = new QVBoxLayout(page);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(memo);
    }
    pgHome->addTab(tsLogs, QStringLiteral("Logi"));
    pgHome->addTab(tsPrinterLogs, QStringLiteral("Printer Logs"));
    // The printer log tab, index 1, is shown only in developer mode.
    pgHome->setTabVisible(1, fHome.DeveloperMode());
    pgHome->setCurrentWidget(tsLogs);
    layout->addWidget(pgHome);
    setCentralWidget(central);

    // Three status bar panels: server state, connection count and an empty filler. RefreshStatus
    // fills the first two.
    StatusServer = new QLabel;
    StatusServer->setFixedWidth(150);
    StatusServer->setAlignment(Qt::AlignCenter);
    StatusConnections = new QLabel;
    StatusConnections->setFixedWidth(80);
    StatusConnections->setAlignment(Qt::AlignCenter);
    StatusEmpty = new QLabel;
    StatusEmpty->setFixedWidth(50);
    for (QLabel *l : {StatusServer, StatusConnections, StatusEmpty}) {
        l->setFrameShape(QFrame::StyledPanel);
        l->setFrameShadow(QFrame::Sunken);
        statusBar()->addWidget(l);
    }
    statusBar()->setSizeGripEnabled(false);
    // Runs here once at build time, and again each time the Settings dialog closes.
    ApplyLayoutSwitches();
}

void TfHome::ApplyLayoutSwitches()
{
    // The buttons need both the global GUI switch and the branding's Home switch; the log pages
    // depend on the branding alone.
    const bool gui = fHome.Config().lGlobalGUI;
    const bool buttons = gui && fSetup.Branding.Home;
    const bool logs = fSetup.Branding.Logs;
    panelTop->setVisible(buttons);
    // Without the buttons there are no manual operations to direct.
    pkPrinter->setVisible(buttons && pkPrinter->Several());
    pgHome->setVisible(logs);
    // The log pages keep their height below the buttons and fill the window without them.
    if (buttons) {
        pgHome->setFixedHeight(kLogPagesHeight);
    } else {
        pgHome->setMinimumHeight(0);
        pgHome->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    // The cast guards against a central widget without a vertical layout. Without buttons, the log
    // pages receive all the spare height.
    if (auto *l = qobject_cast<QVBoxLayout *>(centralWidget() ? centralWidget()->layout() : nullptr))
        l->setStretchFactor(pgHome, buttons ? 0 : 1);
    // The Server and Help menus stay visible regardless of the GUI switch; only the operation
    // menus follow it.
    for (QMenu *m : {mnDocuments, mnCash, mnReports, mnOther})
        m->menuAction()->setVisible(gui);
}

void TfHome::CreateTray()
{
    PopupTray = new QMenu(this);
    PopupTray->setObjectName(QStringLiteral("PopupTray"));
    PopupTray->addAction(acRestore);
    PopupTray->addSeparator();
    PopupTray->addAction(acEnd);
    // The tray icon is created even when no system tray exists; fTrayAvailable decides whether it
    // is ever shown.
    TrayIcon = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setToolTip(windowTitle());
    TrayIcon->setContextMenu(PopupTray);
    // Only a double click restores the window; other activations do nothing here.
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick)
            acRestoreExecute();
    });
    // Checked once at construction, and not read again afterwards.
    fTrayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
}

void TfHome::ApplyLook()
{
    // The branding file's "skin" names a look: the first whose lower-case name
    // equals the text or begins with it and a blank.
    QString style;
    const QString wanted = fSetup.Branding.Skin.toLower();
    if (!wanted.isEmpty())
        for (const QString &k : QStyleFactory::keys()) {
            const QString name = k.toLower();
            // Example: the skin "windows" matches the key "Windows", or "Windows Vista" if that
            // key comes first, but not "WindowsVista".
            if (name == wanted || name.startsWith(wanted + QLatin1Char(' '))) {
                style = k;
                break;
            }
        }
    // With no match, Fusion is used when it is available; otherwise the current style stays.
    if (style.isEmpty() && QStyleFactory::keys().contains(QStringLiteral("Fusion")))
        style = QStringLiteral("Fusion");
    // setStyle is skipped when the style already matches, ignoring case.
    if (!style.isEmpty() && QApplication::style()->name().compare(style, Qt::CaseInsensitive) != 0)
        QApplication::setStyle(style);
    // The palette is shifted from the style's standard palette rather than the current one, so
    // repeated calls do not add up.
    if (fSetup.Branding.Hue != 0 || fSetup.Branding.Sat != 0)
        QApplication::setPalette(
            ShiftedPalette(QApplication::style()->standardPalette(), fSetup.Branding.Hue, fSetup.Branding.Sat));
}

// --- printers ------------------------------------------------------------------------------------

void TfHome::CreatePrinterPanel(QWidget *lParent)
{
    panelPrinters = new QWidget(lParent);
    panelPrinters->setObjectName(QStringLiteral("panelPrinters"));
    auto *v = new QVBoxLayout(panelPrinters);
    v->setContentsMargins(8, 0, 8, 6);
    v->setSpacing(4);
    // pkPrinter chooses which printer the manual operations use; its change signal resets the
    // options through PrinterChosen.
    pkPrinter = new TPrinterPicker(fHome, false, QString(), panelPrinters);
    pkPrinter->Label->setText(QStringLiteral("&Drukarka operacji ręcznych:"));
    auto *pick = new QHBoxLayout;
    pick->addWidget(pkPrinter);
    pick->addStretch(1);
    v->addLayout(pick);
    connect(pkPrinter, &TPrinterPicker::printerChanged, this, &TfHome::PrinterChosen);

    gPrinters = new QTableWidget(0, PrinterColumnCount, panelPrinters);
    gPrinters->setObjectName(QStringLiteral("gPrinters"));
    gPrinters->setHorizontalHeaderLabels({QStringLiteral("Drukarka"), QStringLiteral("Protokół"),
                                          QStringLiteral("Port / adres"), QStringLiteral("Połączenie"),
                                          QStringLiteral("Dokument"), QStringLiteral("Kolejka"),
                                          QStringLiteral("Wydrukowane"), QStringLiteral("Błędy"),
                                          QStringLiteral("Ostatni błąd"), QStringLiteral("Przetwarzanie")});
    gPrinters->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gPrinters->setSelectionMode(QAbstractItemView::NoSelection);
    gPrinters->setFocusPolicy(Qt::NoFocus);
    gPrinters->verticalHeader()->hide();
    gPrinters->verticalHeader()->setDefaultSectionSize(kPrinterRowHeight);
    gPrinters->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    gPrinters->setWordWrap(false);
    gPrinters->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QHeaderView *h = gPrinters->horizontalHeader();
    h->setFixedHeight(kPrinterRowHeight);
    // Column widths in pixels, in the order of the header labels; the last-error column then
    // stretches to fill the rest.
    const int widths[PrinterColumnCount] = {56, 58, 110, 70, 60, 48, 84, 40, 80, 120};
    for (int c = 0; c < PrinterColumnCount; ++c) {
        h->resizeSection(c, widths[c]);
        h->setSectionResizeMode(c, QHeaderView::Fixed);
    }
    h->setSectionResizeMode(PcLastError, QHeaderView::Stretch);
    const QList<TPrinterService *> printers = fHome.Printers();
    gPrinters->setRowCount(int(printers.size()));
    // One row per printer, in the order of fHome.Printers. fPrinterStates keeps the same order,
    // and ApplyPrinterStates matches rows by id.
    for (int r = 0; r < printers.size(); ++r) {
        TPrinterState st;
        st.id = printers.at(r)->Id();
        fPrinterStates << st;
        for (int c = 0; c < PrinterColumnCount; ++c) {
            auto *item = new QTableWidgetItem(c == PcId ? st.id : QString());
            item->setTextAlignment(c == PcLastError || c == PcAddress ? int(Qt::AlignLeft | Qt::AlignVCenter)
                                                                       : int(Qt::AlignCenter));
            gPrinters->setItem(r, c, item);
        }
    }
    // Example: six printers show 4 rows, so the height is 20 * 5 plus the frame. Fewer printers
    // make the table smaller, and none leaves only the header.
    const int shown = std::min<int>(int(printers.size()), kPrinterRowsShown);
    gPrinters->setFixedHeight(kPrinterRowHeight * (shown + 1) + 2 * gPrinters->frameWidth());
    v->addWidget(gPrinters);
}

TPrinterService &TfHome::ChosenPrinter() const
{
    TPrinterService *p = pkPrinter ? pkPrinter->Printer() : nullptr;
    // Falls back to the main printer when there is no picker or no printer chosen, so the result
    // is never null.
    return p ? *p : fHome.Main();
}

void TfHome::PrinterChosen()
{
    // The actions follow the new printer's options once it has told them.
    fOptions.clear();
    fOptionsKnown = false;
    UpdateDeviceActions();
    CheckOptions();
}

void TfHome::RefreshPrinters()
{
    // Only one read runs at a time. A call during a read only sets fPrintersAgain, and
    // ApplyPrinterStates starts one more read when the current one arrives. Any number of calls in
    // between therefore give a single extra read.
    if (fPrintersPending) {
        fPrintersAgain = true;
        return;
    }
    fPrintersPending = true;
    QPointer<TfHome> self(this);
    // The printer list is copied on the window's thread and read on the core thread.
    const QList<TPrinterService *> printers = fHome.Printers();
    OnCore([self, printers] {
        QList<TPrinterState> states;
        for (TPrinterService *p : printers) {
            TPrinterState st;
            st.id = p->Id();
            p->ReadConfig([&st](const TConfig &c) {
                st.protocol = c.lGlobalPrinterProtocol;
                // Shows the IP address and port joined by a colon when the interface value is
                // nonzero; otherwise it shows the port setting.
                st.address = c.lGlobalPrinterInterface != 0
                                 ? c.lGlobalPrinterIP + QLatin1Char(':') + QString::number(c.lGlobalPrinterIPPort)
                                 : c.lGlobalPrinterPort;
            });
            st.locked = p->LockAfterError;
            st.offline = p->Offline;
            // A printer at work is not waited for: its row keeps what was read before.
            std::unique_lock<TPrinterService::TDeviceLock> device(p->DeviceLock(), std::try_to_lock);
            // If the device lock is held elsewhere, known stays false and the counts stay zero.
            // ApplyPrinterStates then keeps the row's previous values.
            if (device.owns_lock()) {
                st.known = true;
                st.connected = p->fPrinter.LinkUp();
                // A document counts as open when some owner holds the printer or the device
                // reports a transaction.
                st.document = p->DocumentOwner != 0 || p->fPrinter.TransactionID() > 0;
                st.lastError = p->fPrinter.LastErrorStr();
                try {
                    if (TKelDatabase *db = p->KelDB()) {
                        // One grouped query counts the printer's queue rows per status, with the
                        // printer id as the bound value.
                        std::unique_ptr<TKelTable> t(db->GetTable(
                            QStringLiteral("SELECT pstatus, COUNT(*) FROM vkp_receipts WHERE ") +
                                queue::PrinterCondition() + QStringLiteral(" GROUP BY pstatus"),
                            0, 0, {TKelBoundValue(QVariant(st.id))}));
                        while (t && !t->Eof()) {
                            // pstatus is read as text and trimmed before conversion, and text that
                            // is not a number gives 0.
                            const int status = t->FieldAsString(0).trimmed().toInt();
                            const int n = int(t->FieldAsInteger(1));
                            switch (status) {
                            case queue::StatusEntering:
                                st.entering += n;
                                break;
                            case queue::StatusQueued:
                                st.queued += n;
                                break;
                            case queue::StatusPrinting:
                                st.printing += n;
                                break;
                            case queue::StatusPrinted:
                                st.printed += n;
                                break;
                            default:
                                // Every status at or above StatusStartError counts as failed;
                                // other unlisted statuses are not counted at all.
                                if (status >= queue::StatusStartError)
                                    st.failed += n;
                                break;
                            }
                            t->Next();
                        }
                    }
                } catch (const std::exception &) {
                    // A queue that cannot be read shows no counts.
                }
            }
            states << st;
        }
        // The states travel back to the window's thread; a window closed in the meantime drops
        // them.
        PostToWindow(self, [states](TfHome &w) { w.ApplyPrinterStates(states); });
    });
}

void TfHome::ApplyPrinterStates(const QList<TPrinterState> &lStates)
{
    fPrintersPending = false;
    for (const TPrinterState &in : lStates) {
        int r = 0;
        // Rows are matched by printer id, not by position; an id with no row is skipped.
        while (r < fPrinterStates.size() && fPrinterStates.at(r).id != in.id)
            ++r;
        if (r >= fPrinterStates.size() || r >= gPrinters->rowCount())
            continue;
        TPrinterState &st = fPrinterStates[r];
        const bool wasKnown = st.known;
        TPrinterState kept = st;
        st = in;
        if (!in.known && wasKnown) {
            // Busy now: the last counts and error stay.
            st.document = kept.document;
            st.lastError = kept.lastError;
            st.entering = kept.entering;
            st.queued = kept.queued;
            st.printing = kept.printing;
            st.printed = kept.printed;
            st.failed = kept.failed;
            st.known = true;
            st.connected = true; // a device at work is connected or connecting
        }
        // Each cell's tooltip repeats its text unless a separate tip is given.
        auto set = [this, r](int c, const QString &text, const QString &tip = QString()) {
            QTableWidgetItem *item = gPrinters->item(r, c);
            item->setText(text);
            item->setToolTip(tip.isEmpty() ? text : tip);
        };
        // busy comes from the incoming state, so the connection column says busy even though
        // st.known was set to true above.
        const bool busy = !in.known;
        set(PcProtocol, st.protocol);
        set(PcAddress, st.address);
        set(PcConnection, st.offline ? QStringLiteral("Nie odpowiada")
                          : busy     ? QStringLiteral("Zajęta")
                                     : (st.connected ? QStringLiteral("Połączona") : QStringLiteral("Rozłączona")));
        set(PcDocument, st.known ? (st.document ? QStringLiteral("Otwarty") : QStringLiteral("Brak")) : QString());
        // The waiting count is entering plus queued plus printing; for example 1, 3 and 1 show 5,
        // with the split given in the tooltip.
        const int waiting = st.entering + st.queued + st.printing;
        set(PcWaiting, st.known ? QString::number(waiting) : QString(),
            QStringLiteral("Wprowadzane: %1, w kolejce: %2, w trakcie wydruku: %3")
                .arg(st.entering)
                .arg(st.queued)
                .arg(st.printing));
        set(PcPrinted, st.known ? QString::number(st.printed) : QString());
        set(PcFailed, st.known ? QString::number(st.failed) : QString());
        set(PcLastError, st.lastError);
        set(PcLock, st.locked ? QString() : QStringLiteral("Działa"));
        // The button is there only while the printer is locked (the view shows every cell widget).
        if (st.locked && !gPrinters->cellWidget(r, PcLock)) {
            auto *resume = new QPushButton(QStringLiteral("Wznów przetwarzanie"));
            resume->setObjectName(QStringLiteral("btnResume"));
            resume->setFocusPolicy(Qt::TabFocus);
            // The button captures the printer's id rather than its row.
            connect(resume, &QPushButton::clicked, this, [this, id = st.id] { ResumePrinter(id); });
            gPrinters->setCellWidget(r, PcLock, resume);
        } else if (!st.locked && gPrinters->cellWidget(r, PcLock)) {
            gPrinters->removeCellWidget(r, PcLock);
        }
    }
    // Emitted once per applied read, before any repeat read starts.
    Q_EMIT printersRefreshed();
    if (fPrintersAgain) {
        fPrintersAgain = false;
        RefreshPrinters();
    }
}

// --- status and options ----------------------------------------------------------------------

void TfHome::RefreshStatus()
{
    // The texts come from the service. This runs at build time and on each serverStatusChanged.
    StatusServer->setText(fHome.ServerStatusText());
    StatusConnections->setText(fHome.ServerConnectionsText());
    acStartStopServer->setText(fHome.ServerActionText());
}

// Posts f to the thread of the fHome object without waiting; results reach the window only through
// PostToWindow.
void TfHome::OnCore(std::function<void()> f) { QMetaObject::invokeMethod(&fHome, std::move(f), Qt::QueuedConnection); }

void TfHome::CheckOptions()
{
    // Every connection attempt (each queue print among them) sends a notice;
    // notices that come while a request is on its way make one more request.
    if (fOptionsPending) {
        fOptionsAgain = true;
        return;
    }
    fOptionsPending = true;
    QStringList names;
    for (const auto &p : OptionActions())
        names << p.first;
    QPointer<TfHome> self(this);
    // The printer is fixed at the time of the request; ApplyOptions compares it with whichever
    // printer is chosen by then.
    TPrinterService *dev = &ChosenPrinter();
    // Each option is a device round trip on some devices: they are asked once
    // per connection, and the answers kept until the connection changes.
    const quint64 known = fOptionsKnown ? fOptionsSerial : ~quint64(0);
    OnCore([self, dev, names, known] {
        QHash<QString, bool> options;
        quint64 serial;
        {
            // The serial and all the option queries are read under one device lock, so they all
            // belong to the same connection.
            std::lock_guard<TPrinterService::TDeviceLock> device(dev->DeviceLock());
            serial = dev->fPrinter.ConnectionSerial();
            if (serial != known)
                for (const QString &n : names)
                    options.insert(n, dev->fPrinter.CheckOptions(n));
        }
        const bool fresh = serial != known;
        PostToWindow(self, [dev, options, serial, fresh](TfHome &w) {
            // When nothing was asked, the window's fOptions are passed back as they are when the
            // result is delivered.
            w.ApplyOptions(dev, fresh ? options : w.fOptions, serial);
        });
    });
}

void TfHome::ApplyOptions(TPrinterService *lPrinter, const QHash<QString, bool> &lOptions, quint64 lSerial)
{
    fOptionsPending = false;
    if (lPrinter != &ChosenPrinter()) {
        // Another printer was chosen meanwhile: its options are asked for.
        fOptionsAgain = false;
        // Clearing fOptionsKnown forces a full ask for the newly chosen printer.
        fOptionsKnown = false;
        CheckOptions();
        return;
    }
    fOptions = lOptions;
    fOptionsSerial = lSerial;
    fOptionsKnown = true;
    UpdateDeviceActions();
    Q_EMIT optionsApplied();
    if (fOptionsAgain) {
        fOptionsAgain = false;
        CheckOptions();
    }
}

void TfHome::UpdateDeviceActions()
{
    // An action is enabled only when its option answered true and no operation is running; a
    // missing answer counts as false.
    for (const auto &[name, member] : OptionActions())
        (this->*member)->setEnabled(fOptions.value(name, false) && !fBusy);
}

void TfHome::setBusy(bool on)
{
    // A repeated call with the same value does nothing, so the override cursor is pushed once and
    // popped once.
    if (fBusy == on)
        return;
    fBusy = on;
    if (on)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
    UpdateDeviceActions();
}

// --- manual device operations ------------------------------------------------------------------

bool TfHome::ParseAmount(const QString &lText, Currency &lAmount)
{
    // Blank text is refused and leaves lAmount unchanged; any other text is converted with
    // CorrectS2D.
    const QString t = lText.trimmed();
    if (t.isEmpty())
        return false;
    lAmount = Currency::fromDouble(CorrectS2D(t, 0));
    return true;
}

// One month before lNow: 15 March gives 15 February, and 31 March gives the last day of February,
// as QDateTime::addMonths does.
double TfHome::MonthlyReportDate(const QDateTime &lNow) { return QDateTimeToDateTime(lNow.addMonths(-1)); }

void TfHome::RunDeviceOperation(TDeviceOperation lOperation)
{
    // One device operation at a time; the actions are disabled meanwhile, this
    // also refuses a request that was already on its way.
    if (fBusy)
        return;
    setBusy(true);
    QPointer<TfHome> self(this);
    TPrinterService *dev = &ChosenPrinter();
    OnCore([self, dev, lOperation] {
        // Connecting runs on the core thread; the window stays responsive until Connected arrives.
        const bool connected = dev->ConnectToPrinter();
        PostToWindow(self, [dev, lOperation, connected](TfHome &w) { w.Connected(dev, lOperation, connected); });
    });
}

bool TfHome::AskAmount(const QString &lTitle, QString &lText)
{
    // A QPointer is used because exec runs a nested event loop in which the window, and the box
    // with it, may be destroyed. In that case the amount is refused.
    QPointer<QInputDialog> box = new QInputDialog(this);
    box->setObjectName(QStringLiteral("fAmount"));
    box->setInputMode(QInputDialog::TextInput);
    box->setWindowTitle(lTitle);
    box->setLabelText(QStringLiteral("Kwota"));
    box->setTextValue(QString());
    const bool accepted = box->exec() == QDialog::Accepted;
    if (!box)
        return false;
    lText = box->textValue();
    delete box;
    return accepted;
}

void TfHome::Connected(TPrinterService *lPrinter, TDeviceOperation lOperation, bool lConnected)
{
    if (!lConnected) {
        // The log holds the reason.
        setBusy(false);
        Q_EMIT deviceOperationFinished();
        return;
    }
    Currency amount;
    QString title;
    // Only the three cash movements ask for an amount; a non-empty title is what makes the box
    // appear.
    switch (lOperation) {
    case TDeviceOperation::CashIn:
        title = QStringLiteral("Wpłata kasy");
        break;
    case TDeviceOperation::CashOut:
        title = QStringLiteral("Wpłata wyda");
        break;
    case TDeviceOperation::CashBack:
        title = QStringLiteral("Zwrit kasy");
        break;
    default:
        break;
    }
    if (!title.isEmpty()) {
        QString text;
        // Cancel or a blank amount ends the operation without touching the device; busy is cleared
        // and the finish signal is still emitted.
        if (!AskAmount(title, text) || !ParseAmount(text, amount)) {
            setBusy(false);
            Q_EMIT deviceOperationFinished();
            return;
        }
    }
    // The month date is taken from Clock on the window's thread for every operation, but only the
    // monthly report uses it.
    const double month = MonthlyReportDate(Clock());
    QPointer<TfHome> self(this);
    TPrinterService *dev = lPrinter;
    OnCore([self, dev, lOperation, amount, month] {
        TOutcome out;
        {
            std::lock_guard<TPrinterService::TDeviceLock> device(dev->DeviceLock());
            // The lock covers the reconnect check, the operation and the reading of its error, so
            // nothing else reaches the device in between.
            dev->RestartCountdown();
            TKelPrinter &p = dev->fPrinter;
            // The idle disconnection may have come while the amount box was open.
            if (!p.Connected())
                dev->ConnectToPrinter();
            switch (lOperation) {
            case TDeviceOperation::Cash:
                out.ok = p.ReportCash();
                break;
            case TDeviceOperation::CashIn:
                out.ok = p.CashIn(amount);
                break;
            case TDeviceOperation::CashOut:
                out.ok = p.CashOut(amount);
                break;
            case TDeviceOperation::CashBack:
                out.ok = p.CashBack(amount);
                break;
            case TDeviceOperation::Drawer:
                out.ok = p.OpenDrawer();
                break;
            case TDeviceOperation::DailyReportNoFiscal:
                out.ok = p.ReportDayNoFiscal();
                break;
            case TDeviceOperation::DailyReport:
                out.ok = p.ReportDay();
                break;
            case TDeviceOperation::MonthlyReport:
                out.ok = p.ReportMonthly(month);
                break;
            case TDeviceOperation::LastParagonID: {
                // A negative number means failure, and the device's error text is taken in that
                // case.
                const qint64 number = p.LastDocNumber(false);
                out.ok = number >= 0;
                if (out.ok)
                    out.text = QStringLiteral("Numer ostatniego paragonu: ") + QString::number(number) +
                               QStringLiteral(", Identyfikator: ") + p.LastDocIdn();
                else
                    out.error = p.LastErrorStr();
                break;
            }
            case TDeviceOperation::DateTime: {
                const double when = p.GetDateTime();
                // A date of 0 or less counts as failure.
                out.ok = when > 0;
                if (out.ok)
                    out.text = QStringLiteral("Data i godzina: ") + DateTimeToStr(when);
                break;
            }
            }
            // Operations that only return a flag take the device's last error when they fail.
            if (!out.ok && out.error.isEmpty())
                out.error = p.LastErrorStr();
        }
        PostToWindow(self, [out](TfHome &w) { w.Finished(out); });
    });
}

void TfHome::Finished(const TOutcome &lOutcome)
{
    setBusy(false);
    if (!lOutcome.ok) {
        // The \r\n line breaks are turned into \n before the text goes into the box.
        QString text = QStringLiteral("Wystąpił problem.\r\n") + lOutcome.error;
        // Held by a QPointer, as in AskAmount, because the box may be destroyed during exec;
        // deleting a null pointer does nothing.
        QPointer<QMessageBox> box =
            new QMessageBox(QMessageBox::NoIcon, ApplicationName(), text.replace(QLatin1String("\r\n"), QLatin1String("\n")),
                            QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("fProblem"));
        box->exec();
        delete box;
    } else if (!lOutcome.text.isEmpty()) {
        // A success that carries text, such as the last document number or the date, shows it; any
        // other success shows nothing.
        MyShowMessage(lOutcome.text, QString(), 0);
    }
    Q_EMIT deviceOperationFinished();
}

void TfHome::acProgrammingExecute()
{
    // The window is busy only while connecting; the programming window runs after busy has been
    // cleared again.
    if (fBusy)
        return;
    setBusy(true);
    QPointer<TfHome> self(this);
    TPrinterService *dev = &ChosenPrinter();
    OnCore([self, dev] {
        const bool connected = dev->ConnectToPrinter();
        PostToWindow(self, [dev, connected](TfHome &w) {
            w.setBusy(false);
            if (!connected)
                return;
            QPointer<TfProgramming> programming = new TfProgramming(w.fHome, &w, dev->Id());
            programming->exec();
            delete programming;
        });
    });
}

void TfHome::IssueDocument(int lType)
{
    // Opens modally for the chosen printer; fBusy is not checked here.
    QPointer<TfInvoice> document = new TfInvoice(fHome, lType, this, ChosenPrinter().Id());
    document->exec();
    delete document;
}

// Shows the named dialog without waiting and returns it, parented to this window; an unknown name
// returns null.
QDialog *TfHome::ShowDialog(const QString &lName)
{
    QDialog *d = nullptr;
    if (lName == QLatin1String("settings"))
        d = new TfSettings(fHome, fSetup.Branding, fSetup.KeySuffix, this);
    else if (lName == QLatin1String("registry"))
        d = new TfRegistry(fHome, this, ChosenPrinter().Id());
    else if (lName == QLatin1String("receipt") || lName == QLatin1String("invoice"))
        d = new TfInvoice(fHome, lName == QLatin1String("receipt") ? 1 : 2, this, ChosenPrinter().Id());
    else if (lName == QLatin1String("programming"))
        d = new TfProgramming(fHome, this, ChosenPrinter().Id());
    if (d)
        d->show();
    return d;
}

void TfHome::acSettingsExecute()
{
    QPointer<TfSettings> settings = new TfSettings(fHome, fSetup.Branding, fSetup.KeySuffix, this);
    settings->exec();
    delete settings;
    // Settings can change the layout switches, so they are applied again once the dialog has
    // closed.
    ApplyLayoutSwitches();
}

void TfHome::acRegistryExecute()
{
    QPointer<TfRegistry> registry = new TfRegistry(fHome, this, ChosenPrinter().Id());
    registry->exec();
    delete registry;
}

// --- server, resume, help -----------------------------------------------------------------------

void TfHome::acStartStopServerExecute()
{
    // Starting or stopping runs on the core thread; the status texts then change through
    // serverStatusChanged.
    THomeService *home = &fHome;
    OnCore([home] { home->acStartStopServerExecute(); });
}

void TfHome::mnResumePoolClick()
{
    // The entry is hidden at once, before the core has resumed the main printer.
    mnResumePool->setVisible(false);
    ResumePrinter(fHome.Main().Id());
}

void TfHome::ResumePrinter(const QString &lId)
{
    // An unknown id is ignored.
    TPrinterService *p = fHome.Printer(lId);
    if (!p)
        return;
    if (p->IsMain())
        mnResumePool->setVisible(false);
    QPointer<TfHome> self(this);
    OnCore([self, p] {
        p->mnResumePoolClick();
        // The table is read again after the resume so that the lock column updates.
        PostToWindow(self, [](TfHome &w) { w.RefreshPrinters(); });
    });
}

QUrl TfHome::HomePageAddress(const TBranding &lBranding)
{
    // The branding's WWW text is read as a user would type it; when it is empty, the maker's
    // address is used.
    return lBranding.WWW.isEmpty() ? TfAbout::MakerAddress() : QUrl::fromUserInput(lBranding.WWW);
}

void TfHome::URLClick()
{
    // A status tip set on the menu entry takes precedence over the branding address.
    const QString hint = mnHomePage->statusTip();
    const QUrl url = hint.isEmpty() ? HomePageAddress(fSetup.Branding) : QUrl::fromUserInput(hint);
    if (OpenDocument)
        OpenDocument(url);
}

void TfHome::acManualExecute()
{
    if (OpenDocument)
        OpenDocument(QUrl::fromLocalFile(QDir(fSetup.ProgramFolder).filePath(ManualFileName())));
}

void TfHome::acAboutExecute()
{
    QPointer<TfAbout> about = new TfAbout(ApplicationName(), fSetup.ProgramFolder, fSetup.Branding,
                                          [this](const QUrl &u) {
                                              if (OpenDocument)
                                                  OpenDocument(u);
                                          },
                                          this);
    RegisterCreateWindow(about, ApplicationName(), HomePageAddress(fSetup.Branding).toString());
    about->exec();
    delete about;
}

// --- tray ---------------------------------------------------------------------------------------

void TfHome::ApplicationEventsMinimize()
{
    if (!fTrayAvailable) {
        // Without a notification area the window stays on the task bar.
        if (!isVisible())
            showMinimized();
        return;
    }
    // The window is hidden and marked minimized, so only the tray icon can bring it back.
    hide();
    setWindowState(windowState() | Qt::WindowMinimized);
    TrayIcon->show();
}

void TfHome::acRestoreExecute()
{
    TrayIcon->hide();
    // The minimized flag is cleared before showing, so the window comes back at normal size.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TfHome::changeEvent(QEvent *e)
{
    QMainWindow::changeEvent(e);
    // The work is deferred by a zero timer so the state change can finish first; the state is
    // checked again in case it was undone meanwhile.
    if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && isVisible() &&
        fTrayAvailable)
        QTimer::singleShot(0, this, [this] {
            if (windowState() & Qt::WindowMinimized)
                ApplicationEventsMinimize();
        });
}

void TfHome::Start()
{
    // Without the start-minimized setting the window is shown. Otherwise it goes to the tray when
    // one exists, or to the task bar minimized.
    if (!fSetup.StartMinimized)
        show();
    else if (fTrayAvailable)
        ApplicationEventsMinimize();
    else
        showMinimized();
}

void TfHome::closeEvent(QCloseEvent *e)
{
    // Hides the tray icon, accepts the close and emits closing.
    TrayIcon->hide();
    e->accept();
    Q_EMIT closing();
}

// --- messages -------------------------------------------------------------------------------------

int TfHome::MyMessageBox(const QString &Opis, const QString &Tytul, int Ikony, const QString &TytulOpis, bool HTML)
{
    return vkp::MyMessageBox(this, Opis, Tytul, Ikony, TytulOpis, HTML);
}

int TfHome::MyShowMessage(const QString &Body, const QString &Title, int Icon)
{
    return vkp::MyShowMessage(this, Body, Title, Icon);
}

int TfHome::ShowMessageError(const QString &Body, const QString &Title) { return vkp::ShowMessageError(this, Body, Title); }
int TfHome::ShowMessageInfo(const QString &Body, const QString &Title) { return vkp::ShowMessageInfo(this, Body, Title); }
void TfHome::PokazKomunikat(const QStringList &L) { vkp::PokazKomunikat(this, L); }

void TfHome::CoreMessage(const QString &lTitle, const QString &lText, int lIkony)
{
    // One at a time: a message that comes while one is shown waits for it.
    fCoreMessages.enqueue({lTitle, lText, lIkony});
    if (fShowingCoreMessage)
        return;
    fShowingCoreMessage = true;
    QPointer<TfHome> self(this);
    // Each message box runs a nested loop in which further CoreMessage calls only add to the
    // queue. The QPointer stops the loop if the window is destroyed during a box.
    while (self && !fCoreMessages.isEmpty()) {
        const TCoreMessage m = fCoreMessages.dequeue();
        MyShowMessage(m.text, m.title, m.ikony);
    }
    // fShowingCoreMessage is reset only while the window still exists.
    if (self)
        fShowingCoreMessage = false;
}

} // namespace vkp
