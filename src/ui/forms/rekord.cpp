/*
 * TfRekord is a modal "Ustawienia" dialog: a caption strip on top, a field area built from a form
 * element by TKelVCLCreatorForms, and an OK/Cancel row at the bottom. Execute drives the whole
 * life of one window. It gives the window a host of its own and builds the window on the GUI
 * thread through blocking RunOnGui calls. It then runs the create and show hooks, waits in a local
 * event loop until the dialog finishes, and runs the close hook. OK and Cancel go through
 * ButtonClicked, which validates the fields and lets the host's hook decide whether the window
 * closes.
 */
#include "ui/forms/rekord.h"

#include "scripting/host/kelvclinterpreter.h"
#include "ui/forms/formobjects.h"
#include "ui/forms/guicall.h"
#include "ui/forms/kelvclcreatorforms.h"
#include "ui/messagebox.h"
#include "ui/plugins.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vkp {

namespace {
constexpr int kDefaultWidth = 460;
constexpr int kDefaultHeight = 380;

// Only the text "false", in any case and with any surrounding spaces, counts; every other hook
// result, including no routine at all, lets the window close.
bool isFalse(const script::Value &v) { return v.toString().trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) == 0; }
} // namespace

TfRekord::TfRekord(QWidget *lFrom) : QDialog(lFrom), fFrom(lFrom)
{
    setObjectName(QStringLiteral("fRekord"));
    setWindowTitle(QStringLiteral("Ustawienia"));
    setModal(true);
    resize(kDefaultWidth, kDefaultHeight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    panelTop = new QLabel(QStringLiteral("Rekord"), this);
    panelTop->setObjectName(QStringLiteral("panelTop"));
    QFont f = panelTop->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    panelTop->setFont(f);
    panelTop->setContentsMargins(10, 8, 10, 8);
    panelTop->setAutoFillBackground(true);
    panelTop->setBackgroundRole(QPalette::Base);
    column->addWidget(panelTop);

    panelHome = new QWidget(this);
    panelHome->setObjectName(QStringLiteral("panelHome"));
    // Stretch factor 1 gives the field area all the height the caption and the button row leave
    // free.
    column->addWidget(panelHome, 1);

    panelBottom = new QWidget(this);
    panelBottom->setObjectName(QStringLiteral("panelBottom"));
    auto *row = new QHBoxLayout(panelBottom);
    row->setContentsMargins(10, 6, 10, 8);
    row->addStretch(1);
    btnCancel = new QPushButton(QStringLiteral("&Anuluj"), panelBottom);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnOK = new QPushButton(QStringLiteral("&OK"), panelBottom);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    row->addWidget(btnCancel);
    row->addWidget(btnOK);
    column->addWidget(panelBottom);

    // Both buttons go through ButtonClicked so that validation and the script hooks apply to each
    // of them.
    connect(btnOK, &QPushButton::clicked, this, [this] { ButtonClicked(true); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { ButtonClicked(false); });
}

TfRekord::~TfRekord()
{
    // The creator goes first: its fields' controls are children of this window.
    delete fCreatorForms;
}

bool TfRekord::CreateForm(QWidget *Sender, TKelVCLInterpreter *lOwnHost, const TFormInfo &lFormInfo,
                          const QString &lDefault, QObject *lHostThreadObject)
{
    const IXMLNode E = lFormInfo.E;
    if (!E)
        return false;
    fFrom = Sender;
    fFormInfo = lFormInfo;
    fInterpreter = lOwnHost;
    // The element's own defaults come first and the caller's are appended after a ';', e.g. "a=1"
    // and "b=2" give "a=1;b=2".
    fDefault = E.getAttr(QStringLiteral("default"), QString()) + QLatin1Char(';') + lDefault;
    // A missing width or height keeps the current size, which is 460x380 on a fresh window.
    resize(E.getAttr(QStringLiteral("width"), width()), E.getAttr(QStringLiteral("height"), height()));
    const QString caption = E.getAttr(QStringLiteral("caption"), windowTitle());
    setWindowTitle(caption);
    panelTop->setText(caption);
    const QString border = E.getAttr(QStringLiteral("borderstyle"), QString()).toLower();
    Qt::WindowFlags flags = windowFlags();
    // "single" fixes the window at the size just applied; an unknown borderstyle leaves the frame
    // flags unchanged.
    if (border == QLatin1String("single"))
        setFixedSize(size());
    else if (border == QLatin1String("none"))
        flags |= Qt::FramelessWindowHint;
    else if (border == QLatin1String("toolwin") || border == QLatin1String("sizetoolwin"))
        flags |= Qt::Tool;
    if (E.getAttr(QStringLiteral("topmost"), false))
        flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    panelTop->setVisible(E.getAttr(QStringLiteral("paneltop"), true));
    panelBottom->setVisible(E.getAttr(QStringLiteral("panelbottom"), true));
    btnOK->setVisible(E.getAttr(QStringLiteral("btnokvisible"), true));
    btnCancel->setVisible(E.getAttr(QStringLiteral("btncancelvisible"), true));
    btnOK->setText(E.getAttr(QStringLiteral("btnoktext"), btnOK->text()));
    btnCancel->setText(E.getAttr(QStringLiteral("btncanceltext"), btnCancel->text()));

    // A repeated CreateForm replaces the previous creator, together with its field registry,
    // before building anew.
    delete fCreatorForms;
    fCreatorForms = new TKelVCLCreatorForms(this);
    fCreatorForms->setKelDB(nullptr);
    layout()->activate(); // the field area gets its size before fields are placed in it
    fCreatorForms->BuildForm(E, panelHome, lOwnHost, lHostThreadObject);
    // Build problems do not make this false; they are only reported through the creator's
    // Errors().
    fLoadedCorrectly = true;
    return true;
}

// For every field whose value can be read: with no "default" attribute, the current value becomes
// the field's default; with one, the control is reset when it differs (default "5", control
// showing "7" becomes "5"). Fields without a readable value are skipped.
void TfRekord::ApplyDefaults()
{
    if (!fCreatorForms)
        return;
    for (const auto &f : fCreatorForms->Fields()) {
        QString value;
        if (!fCreatorForms->GetValue(f.get(), value))
            continue;
        if (!formmodel::Attr(f->fXMLElement, QStringLiteral("default")))
            f->fDefault = value;
        else if (value != f->fDefault)
            fCreatorForms->SetValue(f.get(), f->fDefault);
    }
}

void TfRekord::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        // Only Escape with no modifiers is handled here; with any modifier, and for every other
        // key, QDialog's handling applies.
        int key = 27;
        GlobalKeyDown(this, key); // closes the window: reject()
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TfRekord::reject()
{
    // Closing by Escape or by the title bar then also runs the cancel hook instead of bypassing
    // it.
    if (fInterpreter && fCreatorForms)
        ButtonClicked(false);
    else
        QDialog::reject();
}

void TfRekord::ButtonClicked(bool lOK)
{
    // While a hook's answer is pending, further clicks are dropped, so the window cannot close
    // twice.
    if (fWaitingForHook)
        return;
    if (lOK && fCreatorForms) {
        QString message;
        // On OK the first invalid field blocks closing: the operator sees its message and the
        // focus moves to that field.
        if (TFieldItem *bad = fCreatorForms->ValidateAll(message)) {
            ShowMessageError(this, PlainToHtml(message));
            fCreatorForms->SetFocus(bad);
            return;
        }
    }
    if (!fInterpreter) {
        lOK ? accept() : QDialog::reject();
        return;
    }
    // The hook runs on the host's thread; its answer closes the window (or
    // not) back here. Meanwhile the window stays usable but will not close twice.
    fWaitingForHook = true;
    // The window may be gone before the host answers; the QPointers let the answer find that out,
    // and the gate keeps the script objects' route to the creator.
    QPointer<TfRekord> self(this);
    QPointer<QObject> button(lOK ? btnOK : btnCancel);
    std::shared_ptr<TFormGate> gate = fCreatorForms->Gate();
    fCreatorForms->PostToHost([self, button, gate, lOK](TKelVCLInterpreter &h) {
        const script::Value r = h.RunFunctionIfExists(lOK ? QStringLiteral("fonbtnokclick") : QStringLiteral("fonbtncancelclick"),
                                                      {WrapControlObject(h.Scripter(), gate, button)});
        const bool stay = isFalse(r);
        // The answer is queued to the application object, which lives on the GUI thread, so accept
        // and reject run there. The wait flag is cleared even when the hook keeps the window open.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, lOK, stay] {
                if (!self)
                    return;
                self->fWaitingForHook = false;
                if (!stay)
                    lOK ? self->accept() : self->QDialog::reject();
            },
            Qt::QueuedConnection);
    });
}

// Returns -1 without a form element; otherwise it returns the code the dialog finished with.
int TfRekord::Execute(QWidget *lFrom, TKelVCLInterpreter *SenderInterpreter, const TFormInfo &lFormInfo,
                      const QString &lDefault, const std::function<void(TfRekord &)> &lPrepare)
{
    if (!lFormInfo.E)
        return -1;
    // The window's own host, on this thread, with the caller's key for
    // protected scripts and the caller's service and window.
    auto own = std::make_unique<TKelVCLInterpreter>(SenderInterpreter ? SenderInterpreter->Home() : nullptr,
                                                    SenderInterpreter ? &SenderInterpreter->Window() : nullptr);
    if (SenderInterpreter)
        own->setSecureKey(SenderInterpreter->SecureKey());
    // A "script" child is loaded relative to the form file's folder; without one, the caller's
    // compiled units are copied.
    const IXMLNode script = lFormInfo.E.ChildNodes().FindNode(QStringLiteral("script"));
    if (script) {
        own->ScripterLoadFromXML(script, QFileInfo(lFormInfo.FileName).absolutePath(), true);
    } else if (SenderInterpreter && !SenderInterpreter->Sources().isEmpty()) {
        // A copy of the caller's scripts, compiled but not run: the window's
        // routines with globals of their own.
        for (const TKelVCLInterpreter::TScriptSource &src : SenderInterpreter->Sources())
            own->Scripter().addUnit(src.Text, src.Lang, src.Unit);
        own->CompileAndRun(false);
    }

    // Lives on this thread, so the creator's posted events and hooks run here, inside the loop
    // below.
    QObject hostThread; // events and hooks of the window are posted here
    QPointer<TfRekord> window;
    TKelVCLCreatorForms *creator = nullptr;
    QStringList faults;
    RunOnGui([&] {
        auto *d = new TfRekord(lFrom);
        d->CreateForm(lFrom, own.get(), lFormInfo, lDefault, &hostThread);
        window = d;
        creator = d->fCreatorForms;
        // The build errors are copied out so that they can be logged on the host's thread.
        faults = creator->Errors();
    });
    for (const QString &f : faults)
        own->Logs(QStringLiteral("Formularz ") + lFormInfo.Name + QStringLiteral(": ") + f);
    own->setFormCreator(creator);
    const std::shared_ptr<TFormGate> gate = RunOnGui([&] { return creator->Gate(); });
    const script::Value windowObject = WrapControlObject(own->Scripter(), gate, QPointer<QObject>(window.data()));
    // foncreateform runs before ApplyDefaults. A value it sets on a field without a "default"
    // attribute becomes that field's default, while a field with the attribute is reset to it.
    own->RunFunctionIfExists(QStringLiteral("foncreateform"), {windowObject});
    RunOnGui([&] {
        window->ApplyDefaults();
        if (lPrepare)
            lPrepare(*window);
    });

    // The dialog's end reaches this thread as a queued call (direct when the
    // host lives on the GUI thread); until then this thread's loop runs the
    // window's events and hooks.
    QEventLoop loop;
    // The dialog may finish before loop.exec, e.g. when fonshowform closes it, so the flag is
    // checked first; the result stays Rejected until finished reports one.
    auto closed = std::make_shared<std::pair<bool, int>>(false, int(QDialog::Rejected));
    RunOnGui([&] {
        QObject::connect(window.data(), &QDialog::finished, &hostThread, [closed, &loop](int r) {
            *closed = {true, r};
            loop.quit();
        });
        // open() shows the dialog as modal without blocking, so this thread goes on to run
        // fonshowform.
        window->open();
    });
    own->RunFunctionIfExists(QStringLiteral("fonshowform"), {windowObject});
    if (!closed->first)
        loop.exec();
    const int result = closed->second;
    own->RunFunctionIfExists(QStringLiteral("foncloseform"), {windowObject});
    // The host loses the creator before the window is deleted; the window's destructor then
    // deletes the creator before its own children.
    own->setFormCreator(nullptr);
    RunOnGui([&] { delete window.data(); });
    return result;
}

} // namespace vkp
