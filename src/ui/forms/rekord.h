#pragma once
// TfRekord: the record window, a modal dialog that shows a plug-in form
// ("form" element) with OK and Cancel, its fields built by its own
// TKelVCLCreatorForms and its events run by a script host of its own.
//
// Threads: the dialog lives on the GUI thread; its host on the thread that
// calls Execute (the core thread in the server, where every host lives).
// Execute builds the window through blocking calls to the GUI thread, then
// waits in an event loop of its own thread, where the form's events and the
// window's hooks run, until the dialog closes. The GUI never waits for it.
#include "scripting/host/formmodel.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;

namespace vkp {

class TKelVCLCreatorForms;
class TKelVCLInterpreter;

class TfRekord : public QDialog {
    Q_OBJECT
public:
    explicit TfRekord(QWidget *lFrom);
    ~TfRekord() override;

    // Shows lFormInfo modally over lFrom for the host SenderInterpreter (may
    // be null) and returns QDialog::Accepted or Rejected when it closes; -1
    // when nothing could be built (no element). Call on the host's thread.
    // lPrepare, when given, runs on the GUI thread with the built window
    // before it is shown.
    static int Execute(QWidget *lFrom, TKelVCLInterpreter *SenderInterpreter, const TFormInfo &lFormInfo,
                       const QString &lDefault, const std::function<void(TfRekord &)> &lPrepare = {});

    // Builds the window from lFormInfo (GUI thread): window attributes, the
    // panels and buttons, the fields, attached to lOwnHost whose thread holds
    // lHostThreadObject. False when the form info has no element.
    bool CreateForm(QWidget *Sender, TKelVCLInterpreter *lOwnHost, const TFormInfo &lFormInfo, const QString &lDefault,
                    QObject *lHostThreadObject);
    // Each field without a "default" takes its current value as default; a
    // field whose value differs from its default gets the default.
    void ApplyDefaults();

    TKelVCLCreatorForms *CreatorForms() const { return fCreatorForms; }
    bool LoadedCorrectly() const { return fLoadedCorrectly; }
    QString Default() const { return fDefault; }

    QLabel *panelTop = nullptr;
    QWidget *panelHome = nullptr;
    QWidget *panelBottom = nullptr;
    QPushButton *btnCancel = nullptr;
    QPushButton *btnOK = nullptr;

public Q_SLOTS:
    // Escape (GlobalKeyDown), the title bar's close and Cancel all end the
    // window the way Cancel does: "fonbtncancelclick" first, which may keep it
    // open by answering "false".
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    void ButtonClicked(bool lOK);

    QWidget *fFrom;
    TFormInfo fFormInfo;
    TKelVCLCreatorForms *fCreatorForms = nullptr;
    TKelVCLInterpreter *fInterpreter = nullptr; // its own host, owned by Execute
    QString fDefault;
    bool fLoadedCorrectly = false;
    bool fWaitingForHook = false;
};

} // namespace vkp
