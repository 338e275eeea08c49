#pragma once
// The printer selector of the operator windows: "Drukarka:" and a list of the
// server's printers ("main" first), for the window's manual operations, the
// registry, the programming dialog and the manual documents. With a single
// printer there is nothing to choose and the selector stays hidden.
//
// The list of printers is fixed once the server runs, so a chosen printer
// (a TPrinterService owned by the core) outlives every window that uses it.
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;

namespace vkp {

class THomeService;
class TPrinterService;

class TPrinterPicker : public QWidget {
    Q_OBJECT
public:
    // lWithAll: a first entry "Wszystkie" (no printer: every printer's documents).
    // lInitial: the printer chosen at first ("main" when empty or unknown).
    TPrinterPicker(THomeService &lHome, bool lWithAll, const QString &lInitial = QString(), QWidget *parent = nullptr);

    // The chosen printer's id; empty for "Wszystkie".
    QString PrinterId() const;
    // The chosen printer; nullptr for "Wszystkie".
    TPrinterService *Printer() const;
    // Chooses a printer by id (case-insensitive; empty: "Wszystkie" when listed); false when unknown.
    bool setPrinterId(const QString &lId);
    // More than one printer: the selector is worth showing.
    bool Several() const { return fSeveral; }

    QLabel *Label;
    QComboBox *Combo;

Q_SIGNALS:
    void printerChanged(const QString &lId);

private:
    THomeService &fHome;
    bool fSeveral = false;
};

} // namespace vkp
