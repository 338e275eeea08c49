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
#include <QWidget>

#include <functional>
#include <optional>

namespace vkp {

class TScriptWindow : public IScriptWindow {
public:
    explicit TScriptWindow(QWidget *lWindow) : fWindow(lWindow) {}

    // The registered form of that lower-case name, or nothing.
    std::function<std::optional<TFormInfo>(const QString &lName)> FindForm;

    void ShowMessageError(const QString &lText) override;
    void ShowMessageInfo(const QString &lText) override;
    void ShowForm(TKelVCLInterpreter &lHost, const QString &lFormName, const script::Value &lDefault) override;

    // The answer of the last record window (QDialog::Accepted, Rejected, -1
    // when none was shown).
    int LastFormResult() const { return fLastFormResult; }

private:
    QPointer<QWidget> fWindow;
    int fLastFormResult = -1;
};

} // namespace vkp
