/*
 * Shows the program's settings dialog, with a "Start" tab for autostart, sampling cycle, TCP
 * server, watched folder, FTP and HTTP, and a "Drukarka" tab for the printer link. The constructor
 * builds every widget, then LoadConfigs fills them from a snapshot of THomeService::Config(). The
 * printer tests and SaveConfigs copy widget values into lambdas queued with OnCore; these take the
 * device lock and act on the shared printer, then PostToWindow returns the result to Done or
 * accept. The FTP test runs on its own QThread instead. fBusy, set through setBusy, makes each
 * handler return at once while earlier work is still running.
 */
#include "ui/settings.h"

#include "foundation/ftp/kelftp.h"
#include "intake/httpexchange.h"
#include "printer/drivers.h"
#include "service/homeservice.h"
#include "ui/corecall.h"
#include "ui/messagebox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSaveFile>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>
#include <mutex>

namespace vkp {

namespace {

// A number typed into a digits-only field; not a number: lDefault.
int Number(const QLineEdit *e, int lDefault)
{
    // ok starts false and toInt sets it, so empty or non-numeric text gives lDefault. For example,
    // "  8080 " gives 8080 and "" gives lDefault.
    bool ok = false;
    const int v = e->text().trimmed().toInt(&ok);
    return ok ? v : lDefault;
}

// The Exec line of a desktop entry: the program quoted, then "/min".
QString AutostartCommand(const QString &lExecutable)
{
    // Backslashes are escaped first, so the backslashes added for quotes, backticks and dollars
    // are not doubled again. For example, /opt/a$b becomes "/opt/a\$b" /min.
    QString q = lExecutable;
    q.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    q.replace(QLatin1String("\""), QLatin1String("\\\""));
    q.replace(QLatin1String("`"), QLatin1String("\\`"));
    q.replace(QLatin1String("$"), QLatin1String("\\$"));
    return QLatin1Char('"') + q + QStringLiteral("\" /min");
}

// Returns the trimmed value of the first line starting with "Exec=", or an empty string when the
// file cannot be opened or has no such line. Lines are split on '\n' only, and trimmed() drops a
// trailing '\r'. SaveConfigs compares this value with the command it would write.
QString AutostartExec(const QString &lFile)
{
    QFile f(lFile);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5)).trimmed();
    return QString();
}

// Rich-text help for the printer tab, kept as UTF-8 bytes and converted with QString::fromUtf8
// where the label is made.
const char *const kHelp =
    "Krok 1.<br><br>Wybierz protokół komunikacyjny związany z Twoją drukarką fiskalną. Zwróć uwagę, że większość "
    "drukarek fiskalnych, różnych producentów, poprawnie obsługuje protokół Thermal.<br><br>Krok 2.<br><br>Wybierz "
    "port COM, do którego podłączona jest drukarka fiskalna lub podaj jej adres IP i port, jeśli została podłączona "
    "do sieci lokalnej. <br><br><b>Uwagi:</b><br>Program automatycznie wykrywa wszystkie dostępne porty COM w "
    "systemie Windows w momencie uruchomienia.<br><br><b>Zalecamy</b> użycie protokołu Posnet oraz połączenia LAN "
    "[w przypadku drukarek, które obsługują te parametry).";

// Plain help text for the HTTP group, also converted from UTF-8.
const char *const kHTTPHelp =
    "Wprowadź adres URL do skryptu wymiany informacji. Program będzie automatycznie wywoływał owy adres URL w celu "
    "pobrania listy paragonów do wydrukowania. Na ten adres wysyłane będą raporty z wykonania tego zadania. Format "
    "tego pliku oraz wszystkie niezbędne informacje znajdziesz w dokumentacji programisty.";

} // namespace

// Falls back to ~/.config when XDG_CONFIG_HOME is unset or empty. The suffix gives each key suffix
// its own entry, e.g. suffix "2" gives <home>/.config/autostart/VKPPrinter2.desktop.
QString TfSettings::AutostartFile(const QString &lKeySuffix)
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart/VKPPrinter") + lKeySuffix + QStringLiteral(".desktop");
}

// Every widget is built before LoadConfigs runs, so every field exists when it is filled. The
// branding switches are applied only after loading.
TfSettings::TfSettings(THomeService &lHome, const TBranding &lBranding, const QString &lKeySuffix, QWidget *parent)
    : QDialog(parent), fHome(lHome), fBranding(lBranding), fKeySuffix(lKeySuffix)
{
    setObjectName(QStringLiteral("fSettings"));
    setWindowTitle(QStringLiteral("Ustawienia"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(826, 487);
    // Kept for SaveConfigs, which quotes it into the autostart entry's Exec line.
    Executable = QCoreApplication::applicationFilePath();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    Naglowek = new QLabel(QStringLiteral("Ustawienia"), this);
    Naglowek->setObjectName(QStringLiteral("Naglowek"));
    Naglowek->setFont(QFont(QStringLiteral("Tahoma"), 14, QFont::Bold));
    Naglowek->setContentsMargins(12, 10, 12, 10);
    Naglowek->setAutoFillBackground(true);
    Naglowek->setBackgroundRole(QPalette::Base);
    layout->addWidget(Naglowek);

    pgMain = new QTabWidget(this);
    pgMain->setObjectName(QStringLiteral("pgMain"));
    auto *pages = new QHBoxLayout;
    pages->setContentsMargins(8, 8, 8, 0);
    pages->addWidget(pgMain);
    layout->addLayout(pages, 1);

    // One validator, owned by the dialog, is shared by all digit fields. It accepts at most nine
    // digits, so any accepted value fits in an int, and it also accepts empty text, which Number
    // maps to its default.
    const auto digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), this);
    auto check = [](const QString &caption, const char *name, QWidget *parent) {
        auto *c = new QCheckBox(caption, parent);
        c->setObjectName(QLatin1String(name));
        return c;
    };
    // The two flags default to false, so edit(name, parent) gives a plain, visible-text field.
    auto edit = [digits](const char *name, QWidget *parent, bool lDigits = false, bool lMasked = false) {
        auto *e = new QLineEdit(parent);
        e->setObjectName(QLatin1String(name));
        if (lDigits)
            e->setValidator(digits);
        if (lMasked)
            e->setEchoMode(QLineEdit::Password);
        return e;
    };
    auto button = [](const QString &caption, const char *name, QWidget *parent) {
        auto *b = new QPushButton(caption, parent);
        b->setObjectName(QLatin1String(name));
        // With auto-default off, these buttons do not become the dialog's default when focused, so
        // Enter in a line edit does not trigger a test or save.
        b->setAutoDefault(false);
        return b;
    };

    // --- page "Start" ---
    auto *start = new QWidget;
    start->setObjectName(QStringLiteral("tsStart"));
    pgMain->addTab(start, QStringLiteral("Start"));
    auto *sg = new QGridLayout(start);
    cbOpcAutoStart = check(QStringLiteral("&Uruchamiaj program wraz ze startem systemu"), "cbOpcAutoStart", start);
    sg->addWidget(cbOpcAutoStart, 0, 0, 1, 2);

    auto *gbCycle = new QGroupBox(QStringLiteral(" &Częstotliwość próbkowania "), start);
    auto *cf = new QFormLayout(gbCycle);
    edOpcCykl = new QSpinBox(gbCycle);
    edOpcCykl->setObjectName(QStringLiteral("edOpcCykl"));
    // The lower bound of 1 keeps the stored sampling cycle from ever being zero or negative.
    edOpcCykl->setRange(1, INT_MAX);
    cf->addRow(QStringLiteral("C&ykl próbkowania (sek):"), edOpcCykl);
    sg->addWidget(gbCycle, 1, 0);

    gbTCP = new QGroupBox(QStringLiteral(" Serwer &TCP "), start);
    gbTCP->setObjectName(QStringLiteral("gbTCP"));
    auto *tf = new QFormLayout(gbTCP);
    cbOpcAutoStartServer = check(QStringLiteral("U&ruchamiaj serwer TCP"), "cbOpcAutoStartServer", gbTCP);
    edOpcPort = edit("edOpcPort", gbTCP, true);
    edOpcPort->setAlignment(Qt::AlignCenter);
    edOpcPass = edit("edOpcPass", gbTCP, false, true);
    edOpcPass->setAlignment(Qt::AlignCenter);
    tf->addRow(cbOpcAutoStartServer);
    tf->addRow(QStringLiteral("&Nasłuchuj na porcie:"), edOpcPort);
    tf->addRow(QStringLiteral("&Hasło:"), edOpcPass);
    sg->addWidget(gbTCP, 2, 0);

    gbFolder = new QGroupBox(QStringLiteral(" &Folder online  "), start);
    gbFolder->setObjectName(QStringLiteral("gbFolder"));
    auto *ff = new QFormLayout(gbFolder);
    cbOpcLookFolder = check(QStringLiteral("&Obserwuj folder"), "cbOpcLookFolder", gbFolder);
    edOpcFolder = edit("edOpcFolder", gbFolder);
    edOpcFolder->setMaxLength(255);
    btnFolder = button(QStringLiteral("..."), "btnFolder", gbFolder);
    btnFolder->setFixedWidth(28);
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(edOpcFolder);
    folderRow->addWidget(btnFolder);
    ff->addRow(cbOpcLookFolder);
    auto *folderLabel = new QLabel(QStringLiteral("&Wskaż folder:"), gbFolder);
    folderLabel->setBuddy(edOpcFolder);
    ff->addRow(folderLabel, folderRow);
    sg->addWidget(gbFolder, 3, 0);
    // A cancelled dialog returns an empty string and leaves the field unchanged. The chosen path
    // is cut to the field's 255-character limit.
    connect(btnFolder, &QPushButton::clicked, this, [this] {
        const QString d = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Wskaż folder"), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
        if (!d.isEmpty())
            edOpcFolder->setText(QDir::toNativeSeparators(d).left(255));
    });

    gbFTP = new QGroupBox(QStringLiteral(" Folder FTP/SFTP "), start);
    gbFTP->setObjectName(QStringLiteral("gbFTP"));
    auto *pf = new QFormLayout(gbFTP);
    cbOpcFTP = check(QStringLiteral("O&bserwuj folder FTP/SFTP"), "cbOpcFTP", gbFTP);
    eFTPHost = edit("eFTPHost", gbFTP);
    eFTPPort = edit("eFTPPort", gbFTP, true);
    // Placeholder until LoadConfigs writes the stored FTP port.
    eFTPPort->setText(QStringLiteral("21"));
    eFTPUser = edit("eFTPUser", gbFTP);
    eFTPPass = edit("eFTPPass", gbFTP, false, true);
    eFTPFolder = edit("eFTPFolder", gbFTP);
    cbOpcFTPPassive = check(QStringLiteral("Tryb pasyw&ny"), "cbOpcFTPPassive", gbFTP);
    cbOpcFTPAutoRozlaczanie = check(QStringLiteral("Autorozłączanie"), "cbOpcFTPAutoRozlaczanie", gbFTP);
    btnFTPTest = button(QStringLiteral("Przetestu&j połączenie"), "btnFTPTest", gbFTP);
    pf->addRow(cbOpcFTP);
    pf->addRow(QStringLiteral("Ho&st:"), eFTPHost);
    pf->addRow(QStringLiteral("Por&t:"), eFTPPort);
    pf->addRow(QStringLiteral("&Nazwa użytkownika:"), eFTPUser);
    pf->addRow(QStringLiteral("H&asło:"), eFTPPass);
    pf->addRow(QStringLiteral("Fo&lder:"), eFTPFolder);
    auto *ftpChecks = new QHBoxLayout;
    ftpChecks->addWidget(cbOpcFTPPassive);
    ftpChecks->addWidget(cbOpcFTPAutoRozlaczanie);
    ftpChecks->addStretch(1);
    ftpChecks->addWidget(btnFTPTest);
    pf->addRow(ftpChecks);
    // FTP spans rows 0 to 2 of the right column and HTTP spans rows 3 and 4. Row 4 stretches,
    // taking the spare height.
    sg->addWidget(gbFTP, 0, 1, 3, 1);

    gbHTTP = new QGroupBox(QStringLiteral(" HTTP/HTTPS "), start);
    gbHTTP->setObjectName(QStringLiteral("gbHTTP"));
    auto *hf = new QFormLayout(gbHTTP);
    cbOpcHTTP = check(QStringLiteral("Sprawdzaj adres URL"), "cbOpcHTTP", gbHTTP);
    eHTTPURL = edit("eHTTPURL", gbHTTP);
    auto *httpHelp = new QLabel(QString::fromUtf8(kHTTPHelp), gbHTTP);
    httpHelp->setWordWrap(true);
    QFont small = httpHelp->font();
    small.setPointSize(7);
    httpHelp->setFont(small);
    hf->addRow(cbOpcHTTP);
    hf->addRow(QStringLiteral("Adres &URL:"), eHTTPURL);
    hf->addRow(httpHelp);
    sg->addWidget(gbHTTP, 3, 1, 2, 1);
    sg->setRowStretch(4, 1);

    // --- page "Drukarka" ---
    auto *printer = new QWidget;
    printer->setObjectName(QStringLiteral("tsPrinter"));
    pgMain->addTab(printer, QStringLiteral("Drukarka"));
    auto *pg = new QHBoxLayout(printer);
    auto *left = new QVBoxLayout;
    auto *protoRow = new QFormLayout;
    cbProtocol = new QComboBox(printer);
    cbProtocol->setObjectName(QStringLiteral("cbProtocol"));
    // The empty first entry, then the supported protocols (fixed when the facade is made).
    cbProtocol->addItem(QString());
    // The supported protocols come as one CRLF-separated string, and empty parts are dropped. The
    // empty entry at index 0 means no protocol, which btnTestClick rejects.
    for (const QString &p : fHome.fPrinter.getSupportedProtocols().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        cbProtocol->addItem(p);
    protoRow->addRow(QStringLiteral("Protokół:"), cbProtocol);
    left->addLayout(protoRow);
    PC = new QTabWidget(printer);
    PC->setObjectName(QStringLiteral("PC"));
    auto *com = new QWidget;
    auto *comf = new QFormLayout(com);
    cbPort = new QComboBox(com);
    cbPort->setObjectName(QStringLiteral("cbPort"));
    cbPort->addItem(QString());
    // The port list is read once, when the dialog is made. LoadConfigs may append a stored port
    // that is not listed.
    cbPort->addItems(AvailablePortNames());
    edOpcDelay = new QSpinBox(com);
    edOpcDelay->setObjectName(QStringLiteral("edOpcDelay"));
    edOpcDelay->setRange(0, INT_MAX);
    comf->addRow(QStringLiteral("Port COM:"), cbPort);
    comf->addRow(QStringLiteral("Wielkość opóźnień (ms):"), edOpcDelay);
    auto *lan = new QWidget;
    auto *lanf = new QFormLayout(lan);
    cIP = edit("cIP", lan);
    cIP->setAlignment(Qt::AlignCenter);
    cPort = edit("cPort", lan, true);
    // Placeholder until LoadConfigs writes the stored device port.
    cPort->setText(QStringLiteral("0"));
    lanf->addRow(QStringLiteral("&Adres IP:"), cIP);
    lanf->addRow(QStringLiteral("&Port:"), cPort);
    PC->addTab(com, QStringLiteral("COM/USB"));
    PC->addTab(lan, QStringLiteral("LAN"));
    left->addWidget(PC);
    cbAutoDisconnect = check(QStringLiteral("Autotomatyczne rozłączanie połączenia"), "cbAutoDisconnect", printer);
    cbAutoBreak = check(QStringLiteral("Przerwij przetwarzanie paragonów po wystąpieniu błędu"), "cbAutoBreak", printer);
    left->addWidget(cbAutoDisconnect);
    left->addWidget(cbAutoBreak);
    btnTest = button(QStringLiteral("Przetestuj ustawienia"), "btnTest", printer);
    btnTestParagon = button(QStringLiteral("Wydrukuj paragon testowy (1 gr)"), "btnTestParagon", printer);
    auto *tests = new QHBoxLayout;
    tests->addWidget(btnTest);
    tests->addWidget(btnTestParagon);
    left->addLayout(tests);
    left->addStretch(1);
    pg->addLayout(left, 1);
    auto *help = new QGroupBox(QStringLiteral(" Pomoc "), printer);
    auto *hl = new QVBoxLayout(help);
    auto *helpText = new QLabel(QString::fromUtf8(kHelp), help);
    helpText->setTextFormat(Qt::RichText);
    helpText->setWordWrap(true);
    helpText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    hl->addWidget(helpText);
    pg->addWidget(help, 1);

    // --- buttons ---
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 8, 8, 0);
    bottom->addStretch(1);
    btnCancel = button(QStringLiteral("&Anuluj"), "btnCancel", this);
    btnSave = button(QStringLiteral("&Zapisz"), "btnSave", this);
    // Cancel is never disabled by setBusy, so the dialog can be closed while a test runs.
    for (QPushButton *b : {btnCancel, btnSave}) {
        b->setMinimumWidth(90);
        bottom->addWidget(b);
    }
    layout->addLayout(bottom);

    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnSave, &QPushButton::clicked, this, &TfSettings::SaveConfigs);
    connect(btnTest, &QPushButton::clicked, this, &TfSettings::btnTestClick);
    connect(btnTestParagon, &QPushButton::clicked, this, &TfSettings::btnTestParagonClick);
    connect(btnFTPTest, &QPushButton::clicked, this, &TfSettings::btnFTPTestClick);
    // Each listed toggle re-runs ApplyEnabling, so dependent fields follow their checkbox.
    connect(cbOpcAutoStartServer, &QCheckBox::toggled, this, &TfSettings::ApplyEnabling);
    for (QCheckBox *c : {cbOpcLookFolder, cbOpcFTP, cbOpcFTPPassive, cbOpcFTPAutoRozlaczanie, cbOpcHTTP})
        connect(c, &QCheckBox::toggled, this, &TfSettings::ApplyEnabling);
    // These use clicked, not toggled, so the setChecked calls in LoadConfigs never reach the
    // running program. The handler reads only the auto-disconnect box.
    for (QCheckBox *c : {cbAutoDisconnect, cbAutoBreak})
        connect(c, &QCheckBox::clicked, this, &TfSettings::AutoDisconnectClicked);
    // activated fires only on a user choice, not on setCurrentIndex in LoadConfigs, which sets the
    // LAN tab's visibility itself.
    connect(cbProtocol, &QComboBox::activated, this, &TfSettings::ProtocolChosen);

    pgMain->setCurrentIndex(0);
    PC->setCurrentIndex(0);
    LoadConfigs();
    // Hidden groups are still loaded and saved; branding only decides what the user sees.
    gbTCP->setVisible(fBranding.Switches.TCPServer);
    gbFolder->setVisible(fBranding.Switches.FolderLook);
    gbFTP->setVisible(fBranding.Switches.FTPLook);
    gbHTTP->setVisible(fBranding.Switches.HTTPLook);
}

void TfSettings::LoadConfigs()
{
    // The checkbox reflects whether the entry file exists, not a stored value, so deleting the
    // file outside the program unchecks it next time.
    cbOpcAutoStart->setChecked(QFileInfo::exists(AutostartFile(fKeySuffix)));
    const TConfig c = fHome.Config();
    edOpcCykl->setValue(c.lGlobalCycle);
    cbOpcAutoStartServer->setChecked(c.lGlobalAutoStartServer);
    edOpcPort->setText(QString::number(c.lGlobalServerPort));
    edOpcPass->setText(c.lGlobalServerPass.trimmed());
    cbOpcLookFolder->setChecked(c.lGlobalLookFolder);
    edOpcFolder->setText(c.lGlobalFolder.trimmed());
    cbOpcFTP->setChecked(c.lGlobalFTP);
    eFTPHost->setText(c.lGlobalFTPHost);
    eFTPPort->setText(QString::number(c.lGlobalFTPPort));
    eFTPUser->setText(c.lGlobalFTPUser);
    eFTPPass->setText(c.lGlobalFTPPass);
    eFTPFolder->setText(c.lGlobalFTPFolder);
    cbOpcFTPPassive->setChecked(c.lGlobalFTPPassive);
    cbOpcFTPAutoRozlaczanie->setChecked(c.lGlobalFTPAutoRozlaczanie);
    cbOpcHTTP->setChecked(c.lGlobalHTTP);
    eHTTPURL->setText(c.lGlobalHTTPURL.trimmed());
    // findText gives -1 for a stored protocol missing from the list, and std::max turns that into
    // 0, the empty entry. For example, a stored "Foo" that is not supported shows as empty.
    cbProtocol->setCurrentIndex(std::max(0, cbProtocol->findText(c.lGlobalPrinterProtocol)));
    // A configured port the system does not list now (a device path, an adapter
    // not plugged in) is kept, so that saving other values does not drop it.
    if (!c.lGlobalPrinterPort.isEmpty() && cbPort->findText(c.lGlobalPrinterPort) < 0)
        cbPort->addItem(c.lGlobalPrinterPort);
    cbPort->setCurrentIndex(std::max(0, cbPort->findText(c.lGlobalPrinterPort)));
    edOpcDelay->setValue(c.lGlobalDelay);
    cIP->setText(c.lGlobalPrinterIP.trimmed());
    cPort->setText(QString::number(c.lGlobalPrinterIPPort));
    cbAutoDisconnect->setChecked(fHome.TimerDisconnectEnabled());
    cbAutoBreak->setChecked(c.lGlobalAutoBreak);
    // The LAN tab is offered only for Posnet, compared case-insensitively. For other protocols the
    // current tab stays COM, as set in the constructor, whatever interface is stored.
    const bool lanShown = cbProtocol->currentText().toLower() == QLatin1String("posnet");
    PC->setTabVisible(1, lanShown);
    if (lanShown)
        PC->setCurrentIndex(c.lGlobalPrinterInterface == 1 ? 1 : 0);
    // setChecked emits toggled only when the state changes, so enabling is applied explicitly once
    // after loading.
    ApplyEnabling();
}

// The TCP port and password follow the server checkbox, and the folder field and its browse button
// follow the folder checkbox.
void TfSettings::ApplyEnabling()
{
    edOpcPort->setEnabled(cbOpcAutoStartServer->isChecked());
    edOpcPass->setEnabled(cbOpcAutoStartServer->isChecked());
    edOpcFolder->setEnabled(cbOpcLookFolder->isChecked());
    btnFolder->setEnabled(cbOpcLookFolder->isChecked());
}

// Returns to the COM tab on every protocol choice, so a hidden LAN tab never stays current. For
// example, leaving Posnet while on LAN shows COM.
void TfSettings::ProtocolChosen()
{
    PC->setCurrentIndex(0);
    PC->setTabVisible(1, cbProtocol->currentText().toLower() == QLatin1String("posnet"));
}

// Reads the checkbox on the window's thread and passes a plain bool to the core's lambda, so no
// widget is touched there.
void TfSettings::AutoDisconnectClicked()
{
    // At once, for the running program; stored only by "&Zapisz".
    const bool on = cbAutoDisconnect->isChecked();
    THomeService *home = &fHome;
    // The dialog edits the main printer's values: its idle release switches.
    OnCore(fHome, [home, on] { home->Main().ApplyAutoDisconnect(on); });
}

// fBusy is the guard every handler checks first. The four work buttons are disabled together with
// it.
void TfSettings::setBusy(bool on)
{
    fBusy = on;
    for (QPushButton *b : {btnTest, btnTestParagon, btnFTPTest, btnSave})
        b->setEnabled(!on);
    if (on)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// An error takes precedence over info. lPlain shows a plain box with CRLF turned into LF;
// otherwise the shared error or info helpers are used. Validation failures also come here, where
// setBusy(false) has no prior busy state to undo.
void TfSettings::Done(const QString &lError, const QString &lInfo, bool lPlain)
{
    setBusy(false);
    // exec() runs a nested event loop in which the dialog can be destroyed. self tells whether it
    // still exists before testFinished is emitted.
    QPointer<TfSettings> self(this);
    const QString text = lError.isEmpty() ? lInfo : lError;
    if (lPlain && !text.isEmpty()) {
        QPointer<QMessageBox> box = new QMessageBox(QMessageBox::NoIcon, windowTitle(),
                                                    QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")),
                                                    QMessageBox::Ok, this);
        box->exec();
        // box is a QPointer, so if the dialog's destruction already took the box with it, this
        // delete receives null and does nothing.
        delete box;
    } else if (!lError.isEmpty()) {
        ShowMessageError(this, lError);
    } else if (!lInfo.isEmpty()) {
        MyShowMessage(this, lInfo);
    }
    if (self)
        Q_EMIT testFinished();
}

// Checks run in a fixed order: protocol, then the IP and port for LAN (index 1), then a COM port
// for COM (index 0). The "Simulate" protocol needs no COM port.
void TfSettings::btnTestClick()
{
    if (fBusy)
        return;
    const QString protocol = cbProtocol->currentText().trimmed();
    const QString port = cbPort->currentText().trimmed();
    const QString ip = cIP->text().trimmed();
    const QString ipPort = cPort->text().trimmed();
    const int lInterface = PC->currentIndex();
    if (protocol.isEmpty())
        return Done(QStringLiteral("Należy wybrać protokół komunikacyjny."), QString());
    if (lInterface == 1 && ip.isEmpty())
        return Done(QStringLiteral("Należy wprowadzić adres IP drukarki fiskalnej."), QString());
    if (lInterface == 1 && ipPort.isEmpty())
        return Done(QStringLiteral("Należy wprowadzić port, na którym nasłuchuje drukarka fiskalna."), QString());
    if (lInterface == 0 && port.isEmpty() && protocol != QLatin1String("Simulate"))
        return Done(QStringLiteral("Należy wybrać port COM, do którego podłączona jest drukarka fiskalna."), QString());
    const int delay = edOpcDelay->value();
    // Every value is copied here on the window's thread, because the [=] lambda below runs on the
    // core's thread and must not read widgets.
    const int devicePort = Number(cPort, 0);
    setBusy(true);
    QPointer<TfSettings> self(this);
    THomeService *home = &fHome;
    OnCore(fHome, [=] {
        bool ok;
        QString version;
        {
            // The device lock covers disconnect, reconnect, reading the version and
            // RestartCountdown. It is released before posting back, so the window's handling never
            // runs under it.
            std::lock_guard<THomeService::TDeviceLock> device(home->DeviceLock());
            TKelPrinter &p = home->fPrinter;
            // The printer is always dropped and reconnected with the dialog's values, even when it
            // was already connected.
            if (p.Connected())
                p.Disconnect();
            p.setDelay(delay);
            ok = p.Connect(lInterface, protocol, port, ip, devicePort);
            version = p.GetVersionName();
            home->RestartCountdown();
        }
        // Only the bool and the version string are carried back; Done runs on the window through
        // self.
        PostToWindow<TfSettings>(self, [ok, version](TfSettings &w) {
            if (ok)
                w.Done(QString(), QStringLiteral("Połączenie nawiazano poprawnie.\r\nDrukarka: ") + version);
            else
                w.Done(QStringLiteral("Nie udało się nawiązać połączenia z drukarką na wskazanym porcie."), QString());
        });
    });
}

// Uses the printer's current connection and makes no new one, so it needs a prior successful
// connect.
void TfSettings::btnTestParagonClick()
{
    if (fBusy)
        return;
    setBusy(true);
    QPointer<TfSettings> self(this);
    THomeService *home = &fHome;
    OnCore(fHome, [self, home] {
        QString error, info;
        {
            std::lock_guard<THomeService::TDeviceLock> device(home->DeviceLock());
            TKelPrinter &p = home->fPrinter;
            // Called before the connected check, so the countdown restarts even when no receipt is
            // printed.
            home->RestartCountdown();
            if (!p.Connected()) {
                error = QStringLiteral("Drukarka nie jest podłączona.");
            } else if (!p.TransactionStart(QStringLiteral("VKP/1/TEST"))) {
                error = p.LastErrorStr();
            } else if (!p.TransactionLine(QStringLiteral("TestVKP"), 1, 0.01, 0.01, QStringLiteral("23"), -1)) {
                error = p.LastErrorStr() + QStringLiteral("\r\nDokument anulowany!");
                p.TransactionCancel();
            } else if (!p.TransactionEnd(0.01, 0.01, 0, 0, QString(), true, QString(), QStringLiteral("Rabat"), 0, {})) {
                error = p.LastErrorStr() + QStringLiteral("\r\nDokument anulowany!");
                p.TransactionCancel();
            } else {
                info = QStringLiteral("Paragon został wydrukowany. Numer: ") + p.LastDocIdn();
            }
        }
        PostToWindow<TfSettings>(self, [error, info](TfSettings &w) { w.Done(error, info); });
    });
}

// Tests with a fresh TKelFTP, not the watch's connection, so a running FTP watch is not disturbed.
// Timeouts, TLS and the CA file come from the stored config, since the dialog has no fields for
// them.
void TfSettings::btnFTPTestClick()
{
    if (fBusy)
        return;
    const QString host = eFTPHost->text().trimmed();
    // An empty host stops here, shown as a plain information box rather than an error.
    if (host.isEmpty())
        return Done(QString(), QStringLiteral("Wypełnij poprawnie dane dostępowe do serwera FTP!"), true);
    const int port = Number(eFTPPort, 21);
    const QString user = eFTPUser->text(), pass = eFTPPass->text(), folder = eFTPFolder->text().trimmed();
    const bool passive = cbOpcFTPPassive->isChecked();
    const TConfig cfg = fHome.Config();
    const QString dataFolder = fHome.DataFolder();
    setBusy(true);
    QPointer<TfSettings> self(this);
    // Network work off the window's thread, bounded by the FTP time-outs.
    QThread *t = QThread::create([=] {
        QString error;
        {
            TKelFTP ftp;
            ftp.setDataFTP(dataFolder);
            ftp.setConnectTimeout(cfg.lGlobalFTPConnectTimeout);
            ftp.setOperationTimeout(cfg.lGlobalFTPTimeout);
            ftp.setUseTLS(cfg.lGlobalFTPTLS);
            ftp.setCAFile(cfg.lGlobalFTPCAFile);
            // Connect and ChangeDir report failure by throwing. An empty what() is replaced by "?"
            // so that a non-empty error always marks a failure.
            try {
                ftp.Connect(QString(), host, port, user, pass, QString(), passive);
                if (!folder.isEmpty())
                    ftp.ChangeDir(folder);
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
                if (error.isEmpty())
                    error = QStringLiteral("?");
            }
            // Runs on both the success and the failure path, inside the scope, so the FTP object
            // is gone before the result is posted.
            ftp.Disconnect();
        }
        PostToWindow<TfSettings>(self, [error](TfSettings &w) {
            if (error.isEmpty())
                w.Done(QString(), QStringLiteral("Połączenie nawiązano poprawnie."), true);
            else
                w.Done(QStringLiteral("Wystąpił problem z konfiguracją FTP.\r\nError: ") + error, QString(), true);
        });
    });
    // The QThread object deletes itself after its function returns and the thread finishes.
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}

// The autostart entry is handled at once on the window's thread and does not depend on the config
// store. Everything else is applied on the core's thread.
void TfSettings::SaveConfigs()
{
    if (fBusy)
        return;
    // 1. Start with the session.
    const QString entry = AutostartFile(fKeySuffix);
    if (cbOpcAutoStart->isChecked()) {
        const QString exec = AutostartCommand(Executable);
        // The entry is rewritten only when its Exec differs case-insensitively (a missing file
        // reads as empty) and its directory exists or can be made.
        if (AutostartExec(entry).toLower() != exec.toLower() && QDir().mkpath(QFileInfo(entry).absolutePath())) {
            // QSaveFile writes to a temporary file and replaces the entry only on commit, so a
            // failed write keeps the old entry.
            QSaveFile f(entry);
            if (f.open(QIODevice::WriteOnly | QIODevice::Text)) {
                f.write((QStringLiteral("[Desktop Entry]\nType=Application\nName=VKP Printer\nExec=") + exec +
                         QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n"))
                            .toUtf8());
                f.commit();
            }
        }
    } else if (QFileInfo::exists(entry)) {
        QFile::remove(entry);
    }

    // 4. The dialog's values (read here, applied on the core's thread).
    QString folder = edOpcFolder->text().trimmed();
    // Adds a trailing separator unless one is present, e.g. /data/in becomes /data/in/ on Linux.
    // An empty folder stays empty.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QDir::separator();
    // A by-value snapshot of every widget value, so the core's lambda copies it and never reads
    // widgets.
    struct TValues {
        bool autoStartServer, lookFolder, ftp, ftpPassive, ftpAuto, autoBreak, http, autoDisconnect;
        QString protocol, port, folder, pass, ip, ftpHost, ftpUser, ftpPass, ftpFolder, url;
        int serverPort, cycle, delay, ipPort, iface, ftpPort;
    } v{cbOpcAutoStartServer->isChecked(),
        cbOpcLookFolder->isChecked(),
        cbOpcFTP->isChecked(),
        cbOpcFTPPassive->isChecked(),
        cbOpcFTPAutoRozlaczanie->isChecked(),
        cbAutoBreak->isChecked(),
        cbOpcHTTP->isChecked(),
        cbAutoDisconnect->isChecked(),
        cbProtocol->currentText(),
        cbPort->currentText(),
        folder,
        edOpcPass->text(),
        cIP->text(),
        eFTPHost->text(),
        eFTPUser->text(),
        eFTPPass->text(),
        eFTPFolder->text(),
        eHTTPURL->text(),
        Number(edOpcPort, 0),
        edOpcCykl->value(),
        edOpcDelay->value(),
        Number(cPort, 0),
        PC->currentIndex(),
        Number(eFTPPort, 21)};
    // Copied because the core's lambda cannot read fBranding through the window.
    const bool httpSwitch = fBranding.Switches.HTTPLook;
    setBusy(true);
    QPointer<TfSettings> self(this);
    THomeService *home = &fHome;
    OnCore(fHome, [self, home, v, httpSwitch] {
        {
            std::lock_guard<THomeService::TDeviceLock> device(home->DeviceLock());
            IConfigStore *store = home->ConfigStore();
            // With no store, nothing is changed or written, yet the dialog still closes with
            // accept below.
            if (store) {
                // 3. A new port or protocol ends the present connection.
                const TConfig old = home->Config();
                // old is taken before UpdateConfig, so the comparison sees the previous port and
                // protocol.
                if (v.port != old.lGlobalPrinterPort || v.protocol != old.lGlobalPrinterProtocol)
                    home->DisconnectFromPrinter();
                home->UpdateConfig([&v](TConfig &c) {
                    c.lGlobalAutoStartServer = v.autoStartServer;
                    c.lGlobalPrinterProtocol = v.protocol;
                    c.lGlobalPrinterPort = v.port;
                    c.lGlobalServerPort = v.serverPort;
                    c.lGlobalCycle = v.cycle;
                    c.lGlobalDelay = v.delay;
                    c.lGlobalLookFolder = v.lookFolder;
                    c.lGlobalFolder = v.folder;
                    c.lGlobalServerPass = v.pass;
                    c.lGlobalPrinterIP = v.ip;
                    c.lGlobalPrinterIPPort = v.ipPort;
                    c.lGlobalPrinterInterface = v.iface;
                    c.lGlobalFTP = v.ftp;
                    c.lGlobalFTPHost = v.ftpHost;
                    c.lGlobalFTPPort = v.ftpPort;
                    c.lGlobalFTPUser = v.ftpUser;
                    c.lGlobalFTPPass = v.ftpPass;
                    c.lGlobalFTPFolder = v.ftpFolder;
                    c.lGlobalFTPPassive = v.ftpPassive;
                    c.lGlobalFTPAutoRozlaczanie = v.ftpAuto;
                    c.lGlobalAutoBreak = v.autoBreak;
                    c.lGlobalHTTP = v.http;
                    c.lGlobalHTTPURL = v.url;
                    c.lGlobalAutoDisconnect = v.autoDisconnect;
                });
                // The automatic HTTP import follows the new cycle.
                if (THTTPExchange *x = home->findChild<THTTPExchange *>())
                    x->AutoXMLIn.TIME = v.cycle;
                // 5. Written in this order ("GUI" never).
                const TConfig c = home->Config();
                // Names with no config descriptor are skipped. Each value is text from
                // ConfigValueText of the updated config, and integer entries are parsed back with
                // toInt.
                static const char *const order[] = {
                    "ServerPort", "PrinterCycle", "PrinterDelay", "AutoStartServer", "ServerPass", "PrinterProtocol",
                    "PrinterPort", "PrinterIP", "PrinterIPPort", "PrinterInterface", "LookFolder", "Folder",
                    "AutoDisconnect", "FTP", "FTPHost", "FTPPort", "FTPUser", "FTPPass", "FTPFolder", "FTPPassive",
                    "FTPAutoDisconnect", "AutoBreakError", "HTTP", "HTTPURL"};
                for (const char *name : order) {
                    const TConfigValue *value = FindConfigValue(QLatin1String(name));
                    if (!value)
                        continue;
                    const QString text = ConfigValueText(c, QLatin1String(name));
                    if (value->type == TConfigType::Text)
                        store->WriteString(QLatin1String(name), text);
                    else
                        store->WriteInteger(QLatin1String(name), text.toInt());
                }
                // 6. Connected again at once where a device is configured.
                if (!c.lGlobalPrinterPort.isEmpty() ||
                    (!c.lGlobalPrinterProtocol.isEmpty() && !home->fPrinter.Connected()))
                    home->ConnectToPrinter();
            }
        }
        // 7. The FTP watch connects anew by itself when its settings changed.
        if (httpSwitch && home->OnMonitorHTTP)
            home->OnMonitorHTTP(home->Config().lGlobalHTTP);
        // Clears busy, then emits saved before accept closes the dialog, so listeners run while it
        // is still open.
        PostToWindow<TfSettings>(self, [](TfSettings &w) {
            w.setBusy(false);
            Q_EMIT w.saved();
            w.accept();
        });
    });
}

} // namespace vkp
