/*
 * Carries script hosts' requests for messages, questions, file and folder pickers, desktop
 * opening, component lookup, menu items and record forms over to the operator window. The widget
 * steps are wrapped in RunOnGui, and the calling thread waits for each result, which is why the
 * lambdas can capture arguments and output parameters by reference. Components, HasComponent and
 * CreateMenuItem all name things through namedComponents, so they agree on which names exist.
 * ShowForm looks the form up with FindForm, hands it to TfRekord::Execute, and stores the dialog's
 * answer in fLastFormResult.
 */
#include "ui/forms/scriptwindow.h"

#include "foundation/utils/kelsystem.h"
#include "ui/forms/formobjects.h"
#include "ui/forms/guicall.h"
#include "ui/forms/rekord.h"
#include "ui/messagebox.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenuBar>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>

namespace vkp {

namespace {

// The script's button bits (1 << mbYes ... 1 << mbYesToAll) with the
// window's buttons and the script's answers (mrOk ... mrYesToAll).
struct TDlgButton {
    // One bit of the script's lButtons mask; each bit and each Button appears in the table once,
    // so the lookup works in both directions.
    int Bit;
    QMessageBox::StandardButton Button;
    // The number MessageDlg returns when this button closes the box.
    int Result;
};
// Example: lButtons 12 sets bits 2 and 3, so the box shows Ok and Cancel; pressing Ok returns 1
// and pressing Cancel returns 2.
const TDlgButton kDlgButtons[] = {
    {1 << 0, QMessageBox::Yes, 6},    {1 << 1, QMessageBox::No, 7},        {1 << 2, QMessageBox::Ok, 1},
    {1 << 3, QMessageBox::Cancel, 2}, {1 << 4, QMessageBox::Abort, 3},     {1 << 5, QMessageBox::Retry, 4},
    {1 << 6, QMessageBox::Ignore, 5}, {1 << 7, QMessageBox::YesAll, 8},   {1 << 8, QMessageBox::NoToAll, 9},
    {1 << 9, QMessageBox::YesToAll, 10},
};

} // namespace

TScriptWindow::TScriptWindow(QWidget *lWindow) : fWindow(lWindow)
{
    // OpenDocument is a public member, so the owner may replace this default; ShellOpen checks
    // that it is set before each call.
    OpenDocument = [](const QUrl &u) { QDesktopServices::openUrl(u); };
}

void TScriptWindow::ShowMessageError(const QString &lText)
{
    // lText is captured by reference, which is valid because the call waits for the GUI thread;
    // the text goes through PlainToHtml before it is shown.
    RunOnGui([this, &lText] { vkp::ShowMessageError(fWindow, PlainToHtml(lText)); });
}

void TScriptWindow::ShowMessageInfo(const QString &lText)
{
    RunOnGui([this, &lText] { vkp::ShowMessageInfo(fWindow, PlainToHtml(lText)); });
}

int TScriptWindow::MessageDlg(const QString &lText, int lType, int lButtons)
{
    return RunOnGui([&]() -> int {
        static const QMessageBox::Icon icons[] = {QMessageBox::Warning, QMessageBox::Critical, QMessageBox::Information,
                                                  QMessageBox::Question, QMessageBox::NoIcon};
        static const char *titles[] = {"Ostrzeżenie", "Błąd", "Informacja", "Potwierdzenie", ""};
        // Any type outside 0..4 falls back to 4, which is a box with no icon and an empty title;
        // the application name then becomes the title.
        const int type = lType >= 0 && lType <= 4 ? lType : 4;
        QMessageBox box(icons[type], QString::fromUtf8(titles[type]), lText, QMessageBox::NoButton, fWindow);
        box.setObjectName(QStringLiteral("fMessageDlg"));
        if (type == 4)
            box.setWindowTitle(QCoreApplication::applicationName());
        // Bits that are not in the table are ignored, and a mask with no known bit still shows Ok,
        // so the box always has a button.
        QMessageBox::StandardButtons buttons;
        for (const TDlgButton &b : kDlgButtons)
            if (lButtons & b.Bit)
                buttons |= b.Button;
        if (!buttons)
            buttons = QMessageBox::Ok;
        box.setStandardButtons(buttons);
        // exec returns the StandardButton that was pressed, which is mapped back through the
        // table; any answer not in the table gives 2.
        const int pressed = box.exec();
        for (const TDlgButton &b : kDlgButtons)
            if (pressed == b.Button)
                return b.Result;
        return 2; // closed without a button: mrCancel
    });
}

int TScriptWindow::MyMessageBox(const QString &Opis, const QString &Tytul, int Ikony, const QString &TytulOpis, bool HTML)
{
    // Runs the shared message box helper on the GUI thread, with the window as parent, and returns
    // its answer unchanged.
    return RunOnGui([&]() -> int { return vkp::MyMessageBox(fWindow, Opis, Tytul, Ikony, TytulOpis, HTML); });
}

bool TScriptWindow::InputQuery(const QString &lCaption, const QString &lPrompt, QString &lValue)
{
    return RunOnGui([&]() -> bool {
        QInputDialog d(fWindow);
        d.setObjectName(QStringLiteral("fInputQuery"));
        d.setInputMode(QInputDialog::TextInput);
        d.setWindowTitle(lCaption);
        d.setLabelText(lPrompt);
        // lValue holds the initial text, and it is overwritten only when the dialog is accepted;
        // after a cancel it keeps its old value.
        d.setTextValue(lValue);
        d.setOkButtonText(QStringLiteral("&OK"));
        d.setCancelButtonText(QStringLiteral("&Anuluj"));
        if (d.exec() != QDialog::Accepted)
            return false;
        lValue = d.textValue();
        return true;
    });
}

QString TScriptWindow::DialogFilter(const QString &lFilter)
{
    // The pieces alternate between caption and patterns. "Text|*.txt;*.log|All|*.*" becomes "Text
    // (*.txt *.log);;All (*.*)". A last caption with no patterns is dropped by the i + 1 bound,
    // and an empty filter gives an empty string, so no name filter is set.
    const QStringList parts = lFilter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts.at(i + 1);
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << parts.at(i).trimmed() + QStringLiteral(" (") + patterns.trimmed() + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

bool TScriptWindow::ExecuteFileDialog(bool lSave, TFileDialog &lDialog)
{
    return RunOnGui([&]() -> bool {
        QFileDialog d(fWindow, lDialog.Title);
        d.setObjectName(QStringLiteral("fFileDialog"));
        // The program's own dialog: the same on every desktop, and offscreen.
        d.setOption(QFileDialog::DontUseNativeDialog);
        d.setAcceptMode(lSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        // Open: an existing file in an existing folder; save: asks before overwriting.
        d.setFileMode(lSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        const QString filter = DialogFilter(lDialog.Filter);
        if (!filter.isEmpty())
            d.setNameFilter(filter);
        // A DefaultExt written with a leading dot, such as ".txt", is passed as "txt", because
        // setDefaultSuffix expects no dot.
        if (!lDialog.DefaultExt.isEmpty())
            d.setDefaultSuffix(lDialog.DefaultExt.startsWith(QLatin1Char('.')) ? lDialog.DefaultExt.mid(1) : lDialog.DefaultExt);
        // The starting folder is InitialDir when it is set, otherwise FileName's folder if that
        // folder exists. FileName's name part is preselected in both cases.
        const QFileInfo current(lDialog.FileName);
        if (!lDialog.InitialDir.isEmpty())
            d.setDirectory(lDialog.InitialDir);
        else if (!lDialog.FileName.isEmpty() && current.dir().exists())
            d.setDirectory(current.absolutePath());
        if (!lDialog.FileName.isEmpty())
            d.selectFile(current.fileName());
        // On cancel, lDialog is left unchanged. On accept, only FileName is written, with the
        // first selected path.
        if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
            return false;
        lDialog.FileName = d.selectedFiles().constFirst();
        return true;
    });
}

bool TScriptWindow::SelectDirectory(const QString &lTitle, QString &lDir)
{
    return RunOnGui([&]() -> bool {
        QFileDialog d(fWindow, lTitle);
        d.setObjectName(QStringLiteral("fSelectDirectory"));
        d.setOption(QFileDialog::DontUseNativeDialog);
        d.setFileMode(QFileDialog::Directory);
        d.setOption(QFileDialog::ShowDirsOnly);
        // A starting folder is used only when it names an existing directory; otherwise the dialog
        // opens in its own default.
        if (!lDir.isEmpty() && QFileInfo(lDir).isDir())
            d.setDirectory(lDir);
        if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
            return false;
        lDir = d.selectedFiles().constFirst();
        return true;
    });
}

void TScriptWindow::ShellOpen(const QString &lTarget, bool lExecute)
{
    // With lExecute set, an executable file is started directly on the calling thread. Anything
    // else, including an executable when lExecute is false, goes to OpenDocument on the GUI
    // thread.
    const QFileInfo file(lTarget);
    if (lExecute && file.isFile() && file.isExecutable()) {
        vkp::Execute(lTarget);
        return;
    }
    RunOnGui([&] {
        if (OpenDocument)
            OpenDocument(file.isAbsolute() ? QUrl::fromLocalFile(lTarget) : QUrl::fromUserInput(lTarget));
    });
}

namespace {

// The window's components by name: the window's own named descendants (the
// first of a name wins) and its menu bar as "MainMenu".
QList<QPair<QString, QPointer<QObject>>> namedComponents(QWidget *lWindow)
{
    QList<QPair<QString, QPointer<QObject>>> r;
    if (!lWindow)
        return r;
    // A name must be a plain identifier, and "qt_" names are skipped as Qt's inner widgets.
    // Uniqueness is checked case-insensitively, so "btnOK" blocks a later "BtnOk".
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    QSet<QString> seen;
    auto add = [&](const QString &lName, QObject *o) {
        const QString key = lName.toLower();
        if (lName.isEmpty() || lName.startsWith(QLatin1String("qt_")) || seen.contains(key) ||
            !identifier.match(lName).hasMatch())
            return;
        seen.insert(key);
        r.append({lName, QPointer<QObject>(o)});
    };
    // MainMenu is added before the children, so it takes the name ahead of any descendant also
    // called MainMenu.
    if (auto *main = qobject_cast<QMainWindow *>(lWindow))
        add(QStringLiteral("MainMenu"), main->menuBar());
    // Only widgets and actions are considered. Other named objects, such as layouts or timers, are
    // passed over.
    for (QObject *o : lWindow->findChildren<QObject *>())
        if (qobject_cast<QWidget *>(o) || qobject_cast<QAction *>(o))
            add(o->objectName(), o);
    return r;
}

} // namespace

QList<QPair<QString, script::Object *>> TScriptWindow::Components(TKelVCLInterpreter &lHost)
{
    // Names and guarded pointers are collected on the GUI thread. The script objects are then made
    // on the caller's thread, and all objects from one call share a single gate.
    const auto found = RunOnGui([this] { return namedComponents(fWindow); });
    auto gate = std::make_shared<TFormGate>();
    QList<QPair<QString, script::Object *>> r;
    for (const auto &c : found)
        r.append({c.first, NewControlObject(lHost.Scripter(), gate, c.second)});
    return r;
}

bool TScriptWindow::HasComponent(const QString &lName)
{
    // The whole name list is rebuilt on each call, with the same filters as Components, so a name
    // Components would skip is reported as absent.
    return RunOnGui([this, &lName] {
        for (const auto &c : namedComponents(fWindow))
            if (c.first.compare(lName, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    });
}

script::Object *TScriptWindow::CreateMenuItem(TKelVCLInterpreter &lHost, const QString &lCaption, const QString &lCode,
                                              const QString &lMenuName, const QString &lItemName)
{
    // Returns null when no component is named lMenuName; nothing is created in that case.
    if (!HasComponent(lMenuName))
        return nullptr;
    // The click runs the code string in the host, on the host's thread; a
    // host that is gone meanwhile is not called.
    QPointer<QObject> hostThread(lHost.ThreadObject());
    // The raw host pointer is dereferenced only when the queued call runs on the thread object's
    // thread.
    TKelVCLInterpreter *host = &lHost;
    QPointer<QObject> item = RunOnGui([&]() -> QObject * {
        if (!fWindow)
            return nullptr;
        auto *a = new QAction(lCaption, fWindow);
        if (!lItemName.isEmpty())
            a->setObjectName(lItemName);
        // The tooltip shows the code string the item runs.
        a->setToolTip(lCode);
        QObject::connect(a, &QAction::triggered, a, [hostThread, host, lCode] {
            if (!hostThread)
                return;
            // The call is queued to the thread object, so the code runs on that object's thread
            // and the GUI click returns at once.
            QMetaObject::invokeMethod(
                hostThread.data(),
                [host, lCode] {
                    try {
                        host->RunCode(lCode);
                    } catch (const script::ScriptError &e) {
                        // Script errors are reported through the host with the failing code
                        // appended; no other exception type is caught here.
                        host->ShowError(e.toString() + QStringLiteral("\r\nCode: ") + lCode);
                    }
                },
                Qt::QueuedConnection);
        });
        return a;
    });
    // Null when the window was already gone before the action could be made.
    if (!item)
        return nullptr;
    return NewControlObject(lHost.Scripter(), std::make_shared<TFormGate>(), item);
}

void TScriptWindow::ShowForm(TKelVCLInterpreter &lHost, const QString &lFormName, const script::Value &lDefault)
{
    // Reset first, so that a missing form or an unset FindForm leaves -1.
    fLastFormResult = -1;
    const std::optional<TFormInfo> info = FindForm ? FindForm(lFormName.toLower()) : std::nullopt;
    if (!info) {
        ShowMessageError(QStringLiteral("Nie odnaleziono definicji widoku: ") + lFormName);
        return;
    }
    // The window pointer is read on the GUI thread; if the window has been destroyed, the owner is
    // null.
    QWidget *owner = RunOnGui([this] { return fWindow.data(); });
    fLastFormResult = TfRekord::Execute(owner, &lHost, *info, lDefault.toString());
}

} // namespace vkp
