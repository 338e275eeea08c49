/*
 * A dialog that reads and writes a printer's header, footer, VAT rates and clock, and switches its
 * protocol. Every button calls Run with an operation. Run checks the input on the GUI thread,
 * disables the controls and hands a job to OnCore. That job locks the device, connects, does the
 * write and the reads it implies into a TOutcome, and posts it back to Apply. Apply re-enables the
 * controls, reports failures and fills the memos. fBusy keeps jobs from overlapping, fOpened makes
 * the first show do a full read and a printer change re-read, and QPointer checks cover a dialog
 * deleted meanwhile.
 */
#include "ui/programming.h"

#include "foundation/utils/codepage.h"
#include "foundation/utils/keldates.h"
#include "service/homeservice.h"
#include "service/printerservice.h"
#include "ui/corecall.h"
#include "ui/messagebox.h"
#include "ui/printerpicker.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

namespace vkp {

namespace {

// Prefixes the problem line. The CRLF is turned into "\n" by PlainProblem but passed unchanged to
// ShowMessageError.
QString Problem(const QString &lError) { return QStringLiteral("Wystąpił problem.\r\n") + lError; }

} // namespace

TfProgramming::TfProgramming(THomeService &lHome, QWidget *parent, const QString &lPrinter)
    : QDialog(parent), fHome(lHome)
{
    setObjectName(QStringLiteral("fProgramming"));
    setWindowTitle(QStringLiteral("Programowanie"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(705, 430);
    // Clock can be replaced. It is read when Run is called, so SetDate writes the time of the
    // click, not the time the device is reached.
    Clock = [] { return QDateTime::currentDateTime(); };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    Naglowek = new QLabel(QStringLiteral("Programowanie"), this);
    Naglowek->setObjectName(QStringLiteral("Naglowek"));
    Naglowek->setFont(QFont(QStringLiteral("Tahoma"), 14, QFont::Bold));
    Naglowek->setContentsMargins(12, 10, 12, 10);
    Naglowek->setAutoFillBackground(true);
    Naglowek->setBackgroundRole(QPalette::Base);
    layout->addWidget(Naglowek);

    pgMain = new QTabWidget(this);
    pgMain->setObjectName(QStringLiteral("pgMain"));
    auto *basic = new QWidget;
    basic->setObjectName(QStringLiteral("tsBasic"));
    auto *advanced = new QWidget;
    advanced->setObjectName(QStringLiteral("tsAdvanced"));
    pgMain->addTab(basic, QStringLiteral("Podstawowe"));
    pgMain->addTab(advanced, QStringLiteral("Zaawansowane"));
    auto *pages = new QHBoxLayout;
    pages->setContentsMargins(8, 8, 8, 0);
    pages->addWidget(pgMain);
    layout->addLayout(pages, 1);

    QFont mono(QStringLiteral("Courier New"), 8);
    mono.setStyleHint(QFont::Monospace);
    auto memo = [&mono](const char *name, QWidget *parent) {
        auto *m = new QPlainTextEdit(parent);
        m->setObjectName(QLatin1String(name));
        m->setFont(mono);
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
        return m;
    };
    auto button = [](const char *name, const QString &caption, QWidget *parent) {
        auto *b = new QPushButton(caption, parent);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        return b;
    };
    // Builds one group box: the memo on top, then Get and Set side by side. It assigns the widgets
    // through the reference parameters.
    auto group = [&](const QString &caption, QPlainTextEdit *&lMemo, const char *memoName, QPushButton *&lGet,
                     const char *getName, QPushButton *&lSet, const char *setName) {
        auto *g = new QGroupBox(caption, basic);
        auto *v = new QVBoxLayout(g);
        lMemo = memo(memoName, g);
        v->addWidget(lMemo, 1);
        auto *row = new QHBoxLayout;
        lGet = button(getName, QStringLiteral("Odczytaj"), g);
        lSet = button(setName, QStringLiteral("Zapisz"), g);
        row->addWidget(lGet);
        row->addWidget(lSet);
        v->addLayout(row);
        return g;
    };
    auto *grid = new QGridLayout(basic);
    grid->addWidget(group(QStringLiteral(" Nagłówek "), mHeader, "mHeader", btnHeaderGet, "btnHeaderGet", btnHeaderSet,
                          "btnHeaderSet"),
                    0, 0);
    grid->addWidget(group(QStringLiteral(" Stopka "), mFooter, "mFooter", btnFooterGet, "btnFooterGet", btnFooterSet,
                          "btnFooterSet"),
                    0, 1);
    QGroupBox *vat =
        group(QStringLiteral(" Stawki VAT "), mPTU, "mPTU", btnGetPTU, "btnGetPTU", btnSetPTU, "btnSetPTU");
    auto *note = new QLabel(QStringLiteral("Stawka 100 - zwolniona; Stawka 101 - nieaktywna"), vat);
    note->setWordWrap(true);
    // The note goes at index 1, between the memo and the button row. The cast relies on group()
    // giving every box a QVBoxLayout.
    static_cast<QVBoxLayout *>(vat->layout())->insertWidget(1, note);
    grid->addWidget(vat, 0, 2);
    auto *clock = new QGroupBox(QStringLiteral("Data i czas"), basic);
    auto *clockRow = new QHBoxLayout(clock);
    clockRow->addWidget(new QLabel(QStringLiteral("Data i czas z drukarki:"), clock));
    lTime = new QLabel(QStringLiteral("---"), clock);
    lTime->setObjectName(QStringLiteral("lTime"));
    QFont bold = font();
    bold.setBold(true);
    lTime->setFont(bold);
    clockRow->addWidget(lTime);
    clockRow->addStretch(1);
    btnSetDate = button("btnSetDate", QStringLiteral("Ustaw datę i czas"), clock);
    clockRow->addWidget(btnSetDate);
    grid->addWidget(clock, 1, 0, 1, 3);
    grid->setRowStretch(0, 1);

    auto *adv = new QVBoxLayout(advanced);
    btnChangeProtocol1 = button("btnChangeProtocol1", QStringLiteral("Zmień protokół drukarki z Posnet na Thermal"), advanced);
    btnChangeProtocol2 = button("btnChangeProtocol2", QStringLiteral("Zmień protokół drukarki z Thermal na Posnet"), advanced);
    for (QPushButton *b : {btnChangeProtocol1, btnChangeProtocol2}) {
        b->setMinimumWidth(320);
        adv->addWidget(b, 0, Qt::AlignLeft);
    }
    adv->addStretch(1);

    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 8, 8, 0);
    pkPrinter = new TPrinterPicker(fHome, false, lPrinter, this);
    bottom->addWidget(pkPrinter);
    bottom->addStretch(1);
    btnOK = button("btnOK", QStringLiteral("&OK"), this);
    btnOK->setMinimumWidth(90);
    bottom->addWidget(btnOK);
    layout->addLayout(bottom);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    const std::pair<QPushButton *, TOperation> actions[] = {
        {btnHeaderGet, TOperation::HeaderGet}, {btnFooterGet, TOperation::FooterGet},
        {btnGetPTU, TOperation::VATGet},       {btnHeaderSet, TOperation::HeaderSet},
        {btnFooterSet, TOperation::FooterSet}, {btnSetPTU, TOperation::VATSet},
        {btnSetDate, TOperation::SetDate},     {btnChangeProtocol1, TOperation::ToThermal},
        {btnChangeProtocol2, TOperation::ToPosnet},
    };
    // op is re-bound in the capture because a structured binding cannot be captured directly
    // before C++20.
    for (const auto &[b, op] : actions)
        connect(b, &QPushButton::clicked, this, [this, op = op] { Run(op); });
    pgMain->setCurrentIndex(0);
    // Another printer: its values replace the shown ones.
    connect(pkPrinter, &TPrinterPicker::printerChanged, this, [this] {
        for (QPlainTextEdit *m : {mHeader, mFooter, mPTU})
            m->clear();
        lTime->setText(QStringLiteral("---"));
        if (fOpened)
            Run(TOperation::Open);
    });
}

TPrinterService &TfProgramming::Printer() const
{
    TPrinterService *p = pkPrinter->Printer();
    // The picker here has no "all" entry, so the fallback to the main printer covers only an
    // unresolved id.
    return p ? *p : fHome.Main();
}

void TfProgramming::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    if (fOpened)
        return;
    // fOpened is set before the timer, so later show events queue no second read.
    fOpened = true;
    // After the window is painted: the reads take device time.
    QTimer::singleShot(0, this, [this] { Run(TOperation::Open); });
}

// btnOK is not in the list, so the dialog can still be closed while a job runs.
void TfProgramming::setBusy(bool on)
{
    fBusy = on;
    for (QPushButton *b : {btnHeaderGet, btnHeaderSet, btnFooterGet, btnFooterSet, btnGetPTU, btnSetPTU, btnSetDate,
                           btnChangeProtocol1, btnChangeProtocol2})
        b->setEnabled(!on);
    pkPrinter->setEnabled(!on);
    if (on)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TfProgramming::PlainProblem(const QString &lError)
{
    QString text = Problem(lError);
    // exec runs a nested event loop during which the box may be destroyed along with this dialog.
    // The QPointer makes the delete a no-op then.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::NoIcon, windowTitle(),
                                                text.replace(QLatin1String("\r\n"), QLatin1String("\n")),
                                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("fProblem"));
    box->exec();
    delete box;
}

bool TfProgramming::Run(TOperation lOperation)
{
    // Returns false when a job is already running or the input is refused, and true once the job
    // is posted. Its result arrives later through Apply.
    if (fBusy)
        return false;
    QString text;
    QStringList lines;
    switch (lOperation) {
    case TOperation::HeaderSet:
        // Trimming makes text of only whitespace count as empty.
        text = mHeader->toPlainText().trimmed();
        if (text.isEmpty()) {
            ShowMessageError(this, QStringLiteral("Treść nagłówka nie może być pusta!"));
            return false;
        }
        break;
    case TOperation::FooterSet:
        text = mFooter->toPlainText().trimmed();
        if (text.isEmpty()) {
            ShowMessageError(this, QStringLiteral("Treść stopki nie może być pusta!"));
            return false;
        }
        break;
    case TOperation::VATSet:
        text = mPTU->toPlainText().trimmed();
        if (text.isEmpty()) {
            ShowMessageError(this, QStringLiteral("Należy wpisać stawki PTU w kolejnych wierszach pola!"));
            return false;
        }
        // The rates go as text in the device's code page: what it cannot hold is lost here.
        lines = fromCp1250(toCp1250(text)).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        break;
    default:
        break;
    }
    // The time is taken on the GUI thread before posting, so the written date does not depend on
    // how long the job waits.
    const double now = QDateTimeToDateTime(Clock());
    setBusy(true);
    QPointer<TfProgramming> self(this);
    // The printer is resolved here, on the GUI thread, and used by pointer on the core thread.
    TPrinterService *dev = &Printer();
    OnCore(fHome, [self, dev, lOperation, text, lines, now] {
        TOutcome o;
        {
            // The lock covers connecting and every exchange. It is released before the result is
            // posted, so the device is free again before the dialog handles the outcome.
            std::lock_guard<TPrinterService::TDeviceLock> device(dev->DeviceLock());
            dev->RestartCountdown();
            o.connected = dev->ConnectToPrinter();
            if (o.connected) {
                TKelPrinter &p = dev->fPrinter;
                // done is set even when a read fails, so Apply knows which parts ran. The error
                // text is taken right after the failing call.
                auto read = [&p](TRead &r, const std::function<bool(TRead &)> &f) {
                    r.done = true;
                    r.ok = f(r);
                    if (!r.ok)
                        r.error = p.LastErrorStr();
                };
                auto header = [&] { read(o.header, [&p](TRead &r) { return p.GetHeader(r.text); }); };
                auto footer = [&] { read(o.footer, [&p](TRead &r) { return p.GetFooter(r.text); }); };
                auto vat = [&] { read(o.vat, [&p](TRead &r) { return p.GetVAT(r.list); }); };
                auto time = [&] {
                    read(o.time, [&p](TRead &r) {
                        const double when = p.GetDateTime();
                        // A date of zero or less counts as a failed read.
                        if (when <= 0)
                            return false;
                        r.text = DateTimeToStr(when);
                        return true;
                    });
                };
                auto write = [&](bool ok) {
                    o.writeDone = true;
                    o.writeOk = ok;
                    if (!ok)
                        o.writeError = p.LastErrorStr();
                };
                // A write is followed by at most one read, and only when the write succeeded;
                // protocol changes read nothing back.
                switch (lOperation) {
                case TOperation::Open:
                    header();
                    footer();
                    vat();
                    time();
                    break;
                case TOperation::HeaderGet:
                    header();
                    break;
                case TOperation::FooterGet:
                    footer();
                    break;
                case TOperation::VATGet:
                    vat();
                    break;
                case TOperation::HeaderSet:
                    write(p.SetHeader(text));
                    if (o.writeOk)
                        footer();
                    break;
                case TOperation::FooterSet:
                    write(p.SetFooter(text));
                    if (o.writeOk)
                        header();
                    break;
                case TOperation::VATSet:
                    write(p.SetVAT(lines));
                    if (o.writeOk)
                        vat();
                    break;
                case TOperation::SetDate:
                    write(p.SetDateTime(now));
                    if (o.writeOk)
                        time();
                    break;
                case TOperation::ToThermal:
                    write(p.ChangeProtocolTo(QStringLiteral("thermal")));
                    break;
                case TOperation::ToPosnet:
                    write(p.ChangeProtocolTo(QStringLiteral("posnet")));
                    break;
                }
            }
        }
        // The outcome is captured by value and delivered through the dialog's QPointer, so a
        // closed dialog receives nothing.
        PostToWindow<TfProgramming>(self, [lOperation, o](TfProgramming &w) { w.Apply(lOperation, o); });
    });
    return true;
}

void TfProgramming::ApplyRead(const TRead &lRead, QPlainTextEdit *lMemo)
{
    // Parts that did not run leave their memo untouched.
    if (!lRead.done)
        return;
    if (!lRead.ok) {
        // A failed read leaves the memo as it was.
        PlainProblem(lRead.error);
        return;
    }
    // VAT rates are shown one per line; CRLF in any text becomes "\n".
    QString text = lMemo == mPTU ? lRead.list.join(QLatin1Char('\n')) : lRead.text;
    lMemo->setPlainText(text.replace(QLatin1String("\r\n"), QLatin1String("\n")));
}

void TfProgramming::Apply(TOperation lOperation, const TOutcome &lOutcome)
{
    // self is checked after each step because the message boxes run nested event loops, during
    // which the dialog may be deleted.
    QPointer<TfProgramming> self(this);
    setBusy(false);
    // Without a connection the log holds the reason; nothing more is done.
    if (lOutcome.connected) {
        const bool isProtocol = lOperation == TOperation::ToThermal || lOperation == TOperation::ToPosnet;
        // After a failed write no reads ran. Protocol changes report through the plain box, other
        // writes through ShowMessageError.
        if (lOutcome.writeDone && !lOutcome.writeOk) {
            if (isProtocol)
                PlainProblem(lOutcome.writeError);
            else
                ShowMessageError(this, Problem(lOutcome.writeError));
        } else {
            ApplyRead(lOutcome.header, mHeader);
            if (self)
                ApplyRead(lOutcome.footer, mFooter);
            if (self)
                ApplyRead(lOutcome.vat, mPTU);
            if (self && lOutcome.time.done)
                lTime->setText(lOutcome.time.ok ? lOutcome.time.text : QStringLiteral("---"));
            QString info;
            switch (lOperation) {
            case TOperation::HeaderSet:
                info = QStringLiteral("Nagłówek został zaprogramowany.");
                break;
            case TOperation::FooterSet:
                info = QStringLiteral("Stopka została zaprogramowana.");
                break;
            case TOperation::VATSet:
                info = QStringLiteral("Stawki PTU zostały zaprogramowane.");
                break;
            case TOperation::SetDate:
                info = QStringLiteral("Data i czas zostały zaktualizowane.");
                break;
            case TOperation::ToThermal:
            case TOperation::ToPosnet:
                info = QStringLiteral("Protokół został zmieniony. Zmień konfigurację programu.");
                break;
            default:
                break;
            }
            // A success message appears only when no write failed; plain reads have none.
            if (self && !info.isEmpty())
                MyShowMessage(this, info);
        }
    }
    // operationFinished is emitted even when there was no connection.
    if (self)
        Q_EMIT operationFinished();
}

} // namespace vkp
