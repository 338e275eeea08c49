#include "ui/forms/scriptwindow.h"

#include "ui/forms/guicall.h"
#include "ui/forms/rekord.h"
#include "ui/messagebox.h"

namespace vkp {

void TScriptWindow::ShowMessageError(const QString &lText)
{
    RunOnGui([this, &lText] { vkp::ShowMessageError(fWindow, PlainToHtml(lText)); });
}

void TScriptWindow::ShowMessageInfo(const QString &lText)
{
    RunOnGui([this, &lText] { vkp::ShowMessageInfo(fWindow, PlainToHtml(lText)); });
}

void TScriptWindow::ShowForm(TKelVCLInterpreter &lHost, const QString &lFormName, const script::Value &lDefault)
{
    fLastFormResult = -1;
    const std::optional<TFormInfo> info = FindForm ? FindForm(lFormName.toLower()) : std::nullopt;
    if (!info) {
        ShowMessageError(QStringLiteral("Nie odnaleziono definicji widoku: ") + lFormName);
        return;
    }
    QWidget *owner = RunOnGui([this] { return fWindow.data(); });
    fLastFormResult = TfRekord::Execute(owner, &lHost, *info, lDefault.toString());
}

} // namespace vkp
