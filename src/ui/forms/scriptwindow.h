#pragma once
// TScriptWindow: what the operator window offers to script hosts
// (IScriptWindow) for forms and messages. The calls come on the host's thread
// (the core thread); the widget work runs on the GUI thread (RunOnGui).
//
// "ShowForm" looks the form up with FindForm (the registered plug-in forms,
// by lower-case name) and shows it in a record window (TfRekord::Execute).
#include "scripting/host/formmodel.h"
#include "scripting/host/kelvclinterpreter.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace vkp {

class TScriptWindow : public IScriptWindow {
public:
    explicit TScriptWindow(QWidget *lWindow);

    // The registered form of that lower-case name, or nothing.
    std::function<std::optional<TFormInfo>(const QString &lName)> FindForm;
    // The desktop's "open" (GUI thread); by default QDesktopServices.
    std::function<void(const QUrl &)> OpenDocument;

    void ShowMessageError(const QString &lText) override;
    void ShowMessageInfo(const QString &lText) override;
    // The dialogs are shown modally over the window on the GUI thread; the
    // script's thread waits for the operator's answer. Their object names
    // ("fMessageDlg", "fInputQuery", "fFileDialog", "fSelectDirectory") let
    // tests find them.
    int MessageDlg(const QString &lText, int lType, int lButtons) override;
    int MyMessageBox(const QString &Opis, const QString &Tytul, int Ikony, const QString &TytulOpis, bool HTML) override;
    bool InputQuery(const QString &lCaption, const QString &lPrompt, QString &lValue) override;
    bool ExecuteFileDialog(bool lSave, TFileDialog &lDialog) override;
    bool SelectDirectory(const QString &lTitle, QString &lDir) override;
    // A program file is started; anything else goes to OpenDocument.
    void ShellOpen(const QString &lTarget, bool lExecute) override;
    void ShowForm(TKelVCLInterpreter &lHost, const QString &lFormName, const script::Value &lDefault) override;
    // Every named widget, menu and action of the window (the menu bar is
    // "MainMenu"), by its object name; Qt's own inner widgets excluded.
    QList<QPair<QString, script::Object *>> Components(TKelVCLInterpreter &lHost) override;
    bool HasComponent(const QString &lName) override;
    // A menu action owned by the window; its click runs lCode in lHost on the
    // host's thread (posted, not waited for).
    script::Object *CreateMenuItem(TKelVCLInterpreter &lHost, const QString &lCaption, const QString &lCode,
                                   const QString &lMenuName, const QString &lItemName) override;

    // A file dialog's filter as the scripts write it ("Text|*.txt|All|*.*")
    // in the window's form ("Text (*.txt);;All (*.*)").
    static QString DialogFilter(const QString &lFilter);

    // The answer of the last record window (QDialog::Accepted, Rejected, -1
    // when none was shown).
    int LastFormResult() const { return fLastFormResult; }

private:
    QPointer<QWidget> fWindow;
    int fLastFormResult = -1;
};

} // namespace vkp
