/*
 * Shows a labelled combo box whose item data holds each printer's id, with an empty id for the
 * optional "all" entry. The initial choice is made by id, falling back to the main printer. Index
 * changes are re-emitted as printerChanged with the new id, and Printer() resolves the current id
 * through the home service.
 */
#include "ui/printerpicker.h"

#include "service/homeservice.h"
#include "service/printerservice.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

namespace vkp {

TPrinterPicker::TPrinterPicker(THomeService &lHome, bool lWithAll, const QString &lInitial, QWidget *parent)
    : QWidget(parent), fHome(lHome)
{
    setObjectName(QStringLiteral("pkPrinter"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    Label = new QLabel(QStringLiteral("&Drukarka:"), this);
    Combo = new QComboBox(this);
    Combo->setObjectName(QStringLiteral("cbPrinter"));
    Combo->setMinimumWidth(120);
    Label->setBuddy(Combo);
    row->addWidget(Label);
    row->addWidget(Combo);
    const QList<TPrinterService *> printers = fHome.Printers();
    fSeveral = printers.size() > 1;
    if (lWithAll)
        Combo->addItem(QStringLiteral("Wszystkie"), QString());
    for (TPrinterService *p : printers)
        Combo->addItem(p->Id(), p->Id());
    // An empty or unknown lInitial selects the main printer. This happens before the signal is
    // connected, so construction emits no printerChanged.
    if (!setPrinterId(lInitial.isEmpty() ? fHome.Main().Id() : lInitial))
        setPrinterId(fHome.Main().Id());
    connect(Combo, &QComboBox::currentIndexChanged, this, [this] { Q_EMIT printerChanged(PrinterId()); });
    if (!fSeveral)
        hide();
}

QString TPrinterPicker::PrinterId() const { return Combo->currentData().toString(); }

TPrinterService *TPrinterPicker::Printer() const
{
    const QString id = PrinterId();
    // The empty id of the "all" entry gives nullptr without asking the service.
    return id.isEmpty() ? nullptr : fHome.Printer(id);
}

bool TPrinterPicker::setPrinterId(const QString &lId)
{
    for (int i = 0; i < Combo->count(); ++i)
        if (Combo->itemData(i).toString().compare(lId, Qt::CaseInsensitive) == 0) {
            Combo->setCurrentIndex(i);
            return true;
        }
    return false;
}

} // namespace vkp
