#include "ui/manualdoc.h"

#include "foundation/utils/kelfmutils.h"
#include "foundation/utils/kelfmutils_valid.h"
#include "service/homeservice.h"
#include "ui/corecall.h"
#include "ui/messagebox.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

namespace vkp {

namespace {

// A Polish tax number (10 digits, optionally "PL" and separators) whose check
// digit is wrong. Other forms (a foreign buyer's number) are left to the device.
bool WrongPolishNIP(const QString &lNIP)
{
    QString s = lNIP.trimmed();
    s.remove(QLatin1Char(' '));
    s.remove(QLatin1Char('-'));
    if (s.startsWith(QLatin1String("PL"), Qt::CaseInsensitive))
        s = s.mid(2);
    if (s.isEmpty())
        return false;
    for (const QChar c : s)
        if (!c.isDigit())
            return false;
    return !RegEXPAutp(QStringLiteral("#NIP#"), s, QStringLiteral("PL"));
}

} // namespace

TfInvoice::TfInvoice(THomeService &lHome, int lType, QWidget *parent) : QDialog(parent), fHome(lHome), fType(lType)
{
    setObjectName(QStringLiteral("fInvoice"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    resize(644, 505);
    const bool invoice = fType == 2;
    setWindowTitle(invoice ? QStringLiteral("Wystaw fakturę") : QStringLiteral("Wystaw paragon"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    Naglowek = new QLabel(windowTitle(), this);
    Naglowek->setObjectName(QStringLiteral("Naglowek"));
    Naglowek->setFont(QFont(QStringLiteral("Tahoma"), 14, QFont::Bold));
    Naglowek->setContentsMargins(12, 10, 12, 10);
    Naglowek->setAutoFillBackground(true);
    Naglowek->setBackgroundRole(QPalette::Base);
    layout->addWidget(Naglowek);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(8, 4, 8, 0);
    layout->addLayout(body, 1);
    auto *listLabel = new QLabel(QStringLiteral("&Lista produktów:"), this);
    body->addWidget(listLabel);
    gList = new QTableWidget(0, ColumnCount, this);
    gList->setObjectName(QStringLiteral("gList"));
    listLabel->setBuddy(gList);
    gList->setHorizontalHeaderLabels({QStringLiteral("LP"), QStringLiteral("Nazwa"), QStringLiteral("Cena Brutto"),
                                      QStringLiteral("Ilość"), QStringLiteral("Wartość Brutto"), QStringLiteral("VAT")});
    gList->verticalHeader()->hide();
    gList->verticalHeader()->setDefaultSectionSize(20);
    gList->setSelectionBehavior(QAbstractItemView::SelectRows);
    gList->setEditTriggers(QAbstractItemView::AllEditTriggers);
    gList->setTabKeyNavigation(true);
    const int widths[ColumnCount] = {32, 268, 86, 71, 100, 44};
    for (int c = 0; c < ColumnCount; ++c)
        gList->horizontalHeader()->resizeSection(c, widths[c]);
    gList->horizontalHeader()->setSectionResizeMode(ColLP, QHeaderView::Fixed);
    gList->horizontalHeader()->setSectionResizeMode(ColName, QHeaderView::Stretch);
    body->addWidget(gList, 1);
    // A finished edit of a cell (Enter, Tab, leaving it) recalculates the list.
    connect(gList->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        const QModelIndex i = gList->currentIndex();
        if (i.isValid())
            QTimer::singleShot(0, this, [this, r = i.row(), c = i.column()] { gListEditCellDone(r, c); });
    });

    auto *middle = new QHBoxLayout;
    body->addLayout(middle);
    auto *rowButtons = new QVBoxLayout;
    btnAdd = new QPushButton(QStringLiteral("Dodaj [INS]"), this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnDel = new QPushButton(QStringLiteral("Usuń [CTRL+DEL]"), this);
    btnDel->setObjectName(QStringLiteral("btnDel"));
    for (QPushButton *b : {btnAdd, btnDel}) {
        b->setAutoDefault(false);
        b->setFixedWidth(120);
        rowButtons->addWidget(b);
    }
    rowButtons->addStretch(1);
    middle->addLayout(rowButtons);
    connect(btnAdd, &QPushButton::clicked, this, &TfInvoice::AddRow);
    connect(btnDel, &QPushButton::clicked, this, &TfInvoice::DeleteSelectedRows);

    auto *payment = new QGroupBox(QStringLiteral(" Wpłata "), this);
    auto *pf = new QFormLayout(payment);
    mPrice1 = new QLineEdit(QStringLiteral("0"), payment);
    mPrice1->setObjectName(QStringLiteral("mPrice1"));
    mPrice2 = new QLineEdit(QStringLiteral("0"), payment);
    mPrice2->setObjectName(QStringLiteral("mPrice2"));
    for (QLineEdit *e : {mPrice1, mPrice2}) {
        e->setAlignment(Qt::AlignRight);
        connect(e, &QLineEdit::textChanged, this, &TfInvoice::mPrice1Change);
    }
    pf->addRow(QStringLiteral("&Gotówka [F2]:"), mPrice1);
    pf->addRow(QStringLiteral("&Karta [F3]:"), mPrice2);
    middle->addWidget(payment);

    auto *summary = new QGroupBox(QStringLiteral(" Podsumowanie "), this);
    auto *sf = new QFormLayout(summary);
    eSuma = new QLabel(QStringLiteral("0.00"), summary);
    eSuma->setObjectName(QStringLiteral("eSuma"));
    QFont big = font();
    big.setBold(true);
    big.setPointSize(12);
    eSuma->setFont(big);
    eReszta = new QLabel(QStringLiteral("0.00"), summary);
    eReszta->setObjectName(QStringLiteral("eReszta"));
    eReszta->setFont(big);
    eReszta->setStyleSheet(QStringLiteral("color: blue"));
    sf->addRow(QStringLiteral("Łącznie:"), eSuma);
    sf->addRow(QStringLiteral("Reszta:"), eReszta);
    middle->addWidget(summary);

    auto *lower = new QHBoxLayout;
    body->addLayout(lower);
    gbInvoice = new QGroupBox(QStringLiteral("  Faktura "), this);
    gbInvoice->setObjectName(QStringLiteral("gbInvoice"));
    auto *inf = new QGridLayout(gbInvoice);
    mDocNumber = new QLineEdit(gbInvoice);
    mDocNumber->setObjectName(QStringLiteral("mDocNumber"));
    mPaymentForm = new QComboBox(gbInvoice);
    mPaymentForm->setObjectName(QStringLiteral("mPaymentForm"));
    mPaymentForm->setEditable(true);
    mPaymentForm->addItems({QStringLiteral("Gotówka"), QStringLiteral("Przelew")});
    mPaymentDate = new QComboBox(gbInvoice);
    mPaymentDate->setObjectName(QStringLiteral("mPaymentDate"));
    mPaymentDate->setEditable(true);
    mPaymentDate->addItems({QStringLiteral("Zapłacono"), QStringLiteral("7 dni"), QStringLiteral("31 dni")});
    mBuyer = new QPlainTextEdit(gbInvoice);
    mBuyer->setObjectName(QStringLiteral("mBuyer"));
    mBuyer->setFixedHeight(48);
    mNIP = new QLineEdit(gbInvoice);
    mNIP->setObjectName(QStringLiteral("mNIP"));
    inf->addWidget(new QLabel(QStringLiteral("Numer faktury:")), 0, 0);
    inf->addWidget(mDocNumber, 0, 1);
    inf->addWidget(new QLabel(QStringLiteral("Forma płatności:")), 1, 0);
    inf->addWidget(mPaymentForm, 1, 1);
    inf->addWidget(new QLabel(QStringLiteral("Termin płatności:")), 2, 0);
    inf->addWidget(mPaymentDate, 2, 1);
    inf->addWidget(new QLabel(QStringLiteral("Odbiorca:")), 0, 2);
    inf->addWidget(mBuyer, 0, 3, 2, 1);
    inf->addWidget(new QLabel(QStringLiteral("NIP:")), 2, 2);
    inf->addWidget(mNIP, 2, 3);
    lower->addWidget(gbInvoice, 2);
    gbComments = new QGroupBox(QStringLiteral(" Komentarz "), this);
    gbComments->setObjectName(QStringLiteral("gbComments"));
    auto *cl = new QVBoxLayout(gbComments);
    mComments = new QPlainTextEdit(gbComments);
    mComments->setObjectName(QStringLiteral("mComments"));
    cl->addWidget(mComments);
    lower->addWidget(gbComments, 1);
    // The invoice fields keep their natural height; the item grid takes the rest.
    for (QGroupBox *g : {gbInvoice, gbComments})
        g->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    mComments->setFixedHeight(84);
    for (QComboBox *c : {mPaymentForm, mPaymentDate})
        c->setMinimumWidth(130);
    gbInvoice->setVisible(invoice);
    gbComments->setVisible(invoice);

    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 8, 8, 0);
    bottom->addWidget(new QLabel(QStringLiteral("Ilość:"), this));
    mCount = new QSpinBox(this);
    mCount->setObjectName(QStringLiteral("mCount"));
    mCount->setRange(1, 9999);
    mCount->setValue(1);
    bottom->addWidget(mCount);
    bottom->addStretch(1);
    btnPrint = new QPushButton(invoice ? QStringLiteral("Drukuj fakturę [F10]") : QStringLiteral("Drukuj paragon [F10]"),
                               this);
    btnPrint->setObjectName(QStringLiteral("btnPrint"));
    btnClose = new QPushButton(QStringLiteral("Zamknij"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    for (QPushButton *b : {btnPrint, btnClose}) {
        b->setAutoDefault(false);
        b->setMinimumWidth(120);
        bottom->addWidget(b);
    }
    layout->addLayout(bottom);
    connect(btnPrint, &QPushButton::clicked, this, &TfInvoice::btnPrintClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    if (!invoice)
        resize(width(), height() - gbInvoice->sizeHint().height());

    // The window's keys come before its controls'.
    auto key = [this](const QKeySequence &k, std::function<void()> f) {
        auto *s = new QShortcut(k, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, std::move(f));
    };
    key(QKeySequence(Qt::Key_Insert), [this] { AddRow(); });
    key(QKeySequence(Qt::Key_F2), [this] { mPrice1->setFocus(); mPrice1->selectAll(); });
    key(QKeySequence(Qt::Key_F3), [this] { mPrice2->setFocus(); mPrice2->selectAll(); });
    key(QKeySequence(Qt::Key_F10), [this] { btnPrintClick(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_Delete), [this] { DeleteSelectedRows(); });

    AddRow();
}

TfInvoice::~TfInvoice()
{
    // QDialog's destructor hides the window, which ends an open cell edit; the
    // delegate's closeEditor must not reach this object's members by then.
    disconnect(gList->itemDelegate(), nullptr, this, nullptr);
}

QString TfInvoice::Cell(int lRow, int lColumn) const
{
    const QTableWidgetItem *i = gList->item(lRow, lColumn);
    return i ? i->text() : QString();
}

void TfInvoice::SetCell(int lRow, int lColumn, const QString &lText)
{
    QTableWidgetItem *i = gList->item(lRow, lColumn);
    if (!i) {
        i = new QTableWidgetItem;
        gList->setItem(lRow, lColumn, i);
    }
    if (i->text() != lText)
        i->setText(lText);
}

void TfInvoice::AddRow()
{
    const int r = gList->rowCount();
    gList->insertRow(r);
    for (int c = 0; c < ColumnCount; ++c) {
        auto *i = new QTableWidgetItem;
        if (c == ColLP || c == ColValue)
            i->setFlags(i->flags() & ~Qt::ItemIsEditable);
        if (c == ColPrice || c == ColValue)
            i->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        else if (c == ColQuantity || c == ColVAT)
            i->setTextAlignment(Qt::AlignCenter);
        gList->setItem(r, c, i);
    }
    SetCell(r, ColLP, QString::number(r + 1));
}

void TfInvoice::EditCell(int lRow, int lColumn)
{
    gList->setFocus();
    gList->setCurrentCell(lRow, lColumn);
    if (QTableWidgetItem *i = gList->item(lRow, lColumn))
        gList->editItem(i);
}

void TfInvoice::DeleteSelectedRows()
{
    if (gList->rowCount() <= 1)
        return;
    QList<int> rows;
    for (const QModelIndex &i : gList->selectionModel()->selectedRows())
        rows << i.row();
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int r : rows)
        if (gList->rowCount() > 1)
            gList->removeRow(r);
    Recalculate(-1, -1, true);
}

void TfInvoice::gListEditCellDone(int lRow, int lColumn) { Recalculate(lRow, lColumn, true); }

void TfInvoice::Recalculate(int lRow, int lColumn, bool lCashFollows)
{
    if (Lock)
        return;
    Lock = true;
    double sum = 0;
    const int last = gList->rowCount() - 1;
    for (int r = 0; r <= last; ++r) {
        SetCell(r, ColLP, QString::number(r + 1));
        const double price = CorrectS2D(Cell(r, ColPrice), 0);
        double quantity;
        if (Cell(r, ColQuantity).trimmed().isEmpty()) {
            quantity = 1;
            SetCell(r, ColQuantity, QStringLiteral("1"));
        } else {
            quantity = CorrectS2D(Cell(r, ColQuantity), 3);
        }
        SetCell(r, ColPrice, CorrectD2S(price, 2));
        const double value = CorrectD2D(price * quantity, 2);
        SetCell(r, ColValue, CorrectD2S(value, 2));
        if (Cell(r, ColVAT).trimmed().isEmpty())
            SetCell(r, ColVAT, QStringLiteral("23"));
        sum += value;
    }
    eSuma->setText(CorrectD2S(sum, 2));
    if (lColumn == ColQuantity && lRow == last && last >= 0) {
        AddRow();
        const int r = gList->rowCount() - 1;
        QTimer::singleShot(0, this, [this, r] { EditCell(r, ColName); });
    }
    if (lCashFollows && mPrice2->text() == QLatin1String("0"))
        mPrice1->setText(CorrectD2S(sum, 2));
    Lock = false;
    mPrice1Change();
}

void TfInvoice::mPrice1Change()
{
    const double change =
        CorrectS2D(mPrice1->text(), 2) + CorrectS2D(mPrice2->text(), 2) - CorrectS2D(eSuma->text(), 2);
    eReszta->setText(change <= 0.00001 ? QStringLiteral("---") : CorrectD2S(change, 2));
}

void TfInvoice::ClearWindow()
{
    Lock = true;
    gList->setRowCount(0);
    AddRow();
    mPrice2->setText(QStringLiteral("0"));
    mPrice1->setText(QStringLiteral("0"));
    eSuma->setText(QStringLiteral("0.00"));
    eReszta->setText(QStringLiteral("0.00"));
    mComments->clear();
    mDocNumber->clear();
    mBuyer->clear();
    mNIP->clear();
    Lock = false;
    EditCell(0, ColName);
}

void TfInvoice::setBusy(bool on)
{
    fBusy = on;
    for (QWidget *w : std::initializer_list<QWidget *>{btnPrint, btnAdd, btnDel, gList})
        w->setEnabled(!on);
    if (on)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TfInvoice::ShowError(const QString &lText) { ShowMessageError(this, lText); }

bool TfInvoice::CollectItems(QList<TItem> &lItems)
{
    for (int r = 0; r < gList->rowCount(); ++r) {
        TItem i;
        i.name = Cell(r, ColName).trimmed();
        i.quantity = CorrectS2D(Cell(r, ColQuantity), 3);
        i.price = CorrectS2D(Cell(r, ColPrice), 2);
        i.value = CorrectS2D(Cell(r, ColValue), 2);
        i.rate = Cell(r, ColVAT).trimmed();
        // A row never filled in (no name, no price) is not an item.
        if (i.name.isEmpty() && i.price == 0)
            continue;
        // A row begun but wrong would print a document whose lines do not add up to its total.
        if (i.name.isEmpty() || i.rate.isEmpty() || i.quantity <= 0 || i.price <= 0 || i.value <= 0) {
            ShowError(QStringLiteral("Pozycja ") + QString::number(r + 1) +
                      QStringLiteral(": podaj nazwę, stawkę VAT, dodatnią cenę i dodatnią ilość."));
            EditCell(r, i.name.isEmpty() ? ColName : i.price <= 0 ? ColPrice : i.quantity <= 0 ? ColQuantity : ColVAT);
            return false;
        }
        lItems << i;
    }
    return true;
}

void TfInvoice::btnPrintClick()
{
    if (fBusy)
        return;
    // A cell whose edit is still open counts; the amounts stay as typed.
    if (QWidget *editor = gList->focusWidget(); editor && editor != gList && gList->isAncestorOf(editor))
        gList->setFocus();
    Recalculate(-1, -1, false);
    const double total = CorrectS2D(eSuma->text(), 2);
    if (total <= 0) {
        ShowError(QStringLiteral("Wartość dokumentu musi być dodatnia!"));
        gList->setFocus();
        Q_EMIT printFinished();
        return;
    }
    setBusy(true);
    QPointer<TfInvoice> self(this);
    THomeService *home = &fHome;
    OnCore(fHome, [self, home] {
        TDeviceState s;
        {
            std::lock_guard<THomeService::TDeviceLock> device(home->DeviceLock());
            s.connected = home->ConnectToPrinter();
            if (s.connected) {
                s.multiplePayments = home->fPrinter.CheckOptions(QStringLiteral("multiplepayments"));
                s.documentOpen = home->fPrinter.TransactionID() > 0;
            }
        }
        PostToWindow<TfInvoice>(self, [s](TfInvoice &w) { w.Checked(s); });
    });
}

void TfInvoice::Checked(const TDeviceState &lState)
{
    setBusy(false);
    auto refuse = [this](const QString &lText) {
        ShowError(lText);
        Q_EMIT printFinished();
    };
    if (!lState.connected) {
        Q_EMIT printFinished(); // the log holds the reason
        return;
    }
    TDocument d;
    d.total = CorrectS2D(eSuma->text(), 2);
    d.cash = CorrectS2D(mPrice1->text(), 2);
    d.card = CorrectS2D(mPrice2->text(), 2);
    if (d.cash > 0 && d.card > 0 && !lState.multiplePayments)
        return refuse(QStringLiteral("Twoja drukarka pozwala na płatność albo gotówką, albo kartą. Nie można łączyć tych "
                                     "form płatności."));
    if (d.cash < 0 || d.card < 0 || d.total > d.cash + d.card + 0.00001)
        return refuse(QStringLiteral("Wpłacona kasa nie może być mniejsza od wartości dokumentu."));
    if (lState.documentOpen)
        return refuse(QStringLiteral("Trwa wydruk. Spróbuj za chwilę."));
    d.invoice = fType == 2;
    if (d.invoice) {
        d.number = mDocNumber->text();
        d.form = mPaymentForm->currentText();
        d.due = mPaymentDate->currentText();
        d.buyer = mBuyer->toPlainText();
        d.nip = mNIP->text();
        if (d.number.isEmpty())
            return refuse(QStringLiteral("Numer dokumentu nie może być pusty."));
        if (d.form.isEmpty())
            return refuse(QStringLiteral("Forma płatności nie może być pusta."));
        if (d.due.isEmpty())
            return refuse(QStringLiteral("Termin płatności nie może być pusty."));
        if (d.buyer.isEmpty())
            return refuse(QStringLiteral("Dane nabywcy nie mogą być puste."));
        if (d.nip.isEmpty())
            return refuse(QStringLiteral("Numer NIP nie może być pusty."));
        if (WrongPolishNIP(d.nip))
            return refuse(QStringLiteral("Numer NIP jest nieprawidłowy."));
        if (!mComments->toPlainText().trimmed().isEmpty())
            d.comment = mComments->toPlainText();
    }
    if (!CollectItems(d.items)) {
        Q_EMIT printFinished();
        return;
    }
    d.copies = mCount->value();

    setBusy(true);
    QPointer<TfInvoice> self(this);
    THomeService *home = &fHome;
    const int pause = CopyPause;
    OnCore(fHome, [self, home, d, pause] {
        QString error;
        bool plain = false;
        for (int copy = 1; copy <= d.copies && error.isEmpty(); ++copy) {
            if (copy > 1)
                QThread::msleep(pause);
            std::lock_guard<THomeService::TDeviceLock> device(home->DeviceLock());
            home->RestartCountdown();
            TKelPrinter &p = home->fPrinter;
            if (!p.Connected())
                home->ConnectToPrinter();
            // Another source may have opened a document since the checks.
            if (p.TransactionID() > 0) {
                error = QStringLiteral("Trwa wydruk. Spróbuj za chwilę.");
                break;
            }
            const bool started = d.invoice ? p.TransactionStartInvoice(d.number, d.nip, d.buyer, d.due, d.form,
                                                                       QString(), QString())
                                           : p.TransactionStart(QString());
            if (!started) {
                error = p.LastErrorStr();
                plain = d.invoice;
                break;
            }
            bool ok = true;
            for (const TItem &i : d.items) {
                ok = p.TransactionLine(i.name, i.quantity, i.price, i.value, i.rate, -1);
                if (!ok)
                    break;
            }
            if (ok && !d.comment.isEmpty())
                ok = p.InvoiceComments(d.comment);
            if (ok)
                ok = p.TransactionEnd(d.total, d.cash, d.card, 0, QString(), true, QString(), QStringLiteral("Rabat"),
                                      0, {});
            if (!ok) {
                error = p.LastErrorStr() + QStringLiteral("\r\nDokument anulowany!");
                // Nothing of the failed document stays open in the facade or the device.
                const QString kept = p.LastErrorStr();
                p.TransactionCancel();
                p.setLastErrorStr(kept);
            }
        }
        {
            std::lock_guard<THomeService::TDeviceLock> device(home->DeviceLock());
            home->RestartCountdown();
        }
        PostToWindow<TfInvoice>(self, [error, plain](TfInvoice &w) { w.Printed(error, plain); });
    });
}

void TfInvoice::Printed(const QString &lError, bool lPlain)
{
    setBusy(false);
    QPointer<TfInvoice> self(this);
    if (!lError.isEmpty()) {
        if (lPlain) {
            QPointer<QMessageBox> box = new QMessageBox(QMessageBox::NoIcon, windowTitle(),
                                                        QString(lError).replace(QLatin1String("\r\n"), QLatin1String("\n")),
                                                        QMessageBox::Ok, this);
            box->exec();
            delete box;
        } else {
            ShowError(lError);
        }
    }
    if (!self)
        return;
    ClearWindow();
    Q_EMIT printFinished();
}

} // namespace vkp
