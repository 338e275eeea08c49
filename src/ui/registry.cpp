/*
 * Implements the registry's grid model and its dialog. The model keeps the rows read from
 * `vkp_receipts`, and its static `Header` and `CellText` give the same text to the grid, the CSV
 * file and the printed list. The dialog reads the list page by page on the core's thread, under a
 * device lock; a generation counter throws away pages of an older refresh, and `PageLoaded` keeps
 * asking for the next page during a full load. Each command (queue run, print again, delete one or
 * all) first sets the busy flag, then does its work on the core, then posts back to the window,
 * which reloads the list and calls `Finish`. `Busy` joins the command flag with the loading flag,
 * and `UpdateControls` turns buttons, menu actions and the picker off while either is set.
 */
#include "ui/registry.h"

#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"
#include "foundation/utils/exception.h"
#include "foundation/utils/kelfmutils.h"
#include "intake/queuestore.h"
#include "service/homeservice.h"
#include "service/printerservice.h"
#include "ui/corecall.h"
#include "ui/messagebox.h"
#include "ui/printerpicker.h"

#include <QAction>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QVBoxLayout>

#include <mutex>
#include <vector>

namespace vkp {

// --- the model ------------------------------------------------------------------------------------

int TRegistryModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(fRows.size()); }
// A valid parent would ask for the children of a cell; the table is flat, so both counts are 0
// then.
int TRegistryModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

// Out-of-range columns get an empty string, so a caller may ask for any section.
QString TRegistryModel::Header(int lColumn)
{
    // The names must keep the order of the `Column` enum; the id column's header is empty, which
    // also leaves an empty header field in the CSV file.
    static const char *const names[ColumnCount] = {"LP", "Typ", "Data", "Wartość", "Status", "Opis", "", "Drukarka"};
    return lColumn >= 0 && lColumn < ColumnCount ? QString::fromUtf8(names[lColumn]) : QString();
}

// lIndex is the row's position in the list, not its key: the first row (index 0) shows "1" in LP
// whatever its id.
QString TRegistryModel::CellText(const TRegistryRow &lRow, int lIndex, int lColumn)
{
    switch (lColumn) {
    case ColLP:
        return QString::number(lIndex + 1);
    case ColType:
        return queue::TypeName(lRow.type);
    case ColDate:
        return lRow.date;
    case ColTotal:
        // Daily reports show no value; every other total goes through `CorrectD2S` with 2.
        return lRow.type == queue::TypeDailyReport ? QStringLiteral("---") : CorrectD2S(lRow.total, 2);
    case ColStatus:
        return queue::StatusName(lRow.status);
    case ColPrinter:
        return lRow.printer;
    case ColInfo:
        return lRow.info;
    case ColId:
        return QString::number(lRow.id);
    default:
        return QString();
    }
}

QVariant TRegistryModel::data(const QModelIndex &index, int role) const
{
    // A row past the end (an index kept from before a clear) gets no data instead of reading out
    // of range.
    if (!index.isValid() || index.row() >= fRows.size())
        return {};
    if (role == Qt::DisplayRole)
        return CellText(fRows.at(index.row()), index.row(), index.column());
    // Totals align right, description and id left, every other column centred.
    if (role == Qt::TextAlignmentRole) {
        switch (index.column()) {
        case ColTotal:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        case ColInfo:
        case ColId:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return int(Qt::AlignCenter);
        }
    }
    return {};
}

QVariant TRegistryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return Header(section);
    // Other orientations and roles fall to the base class; the vertical header is hidden anyway.
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TRegistryModel::clear()
{
    beginResetModel();
    fRows.clear();
    // After a full load the list may have held tens of thousands of rows; squeeze gives back that
    // capacity before the next, usually short, load.
    fRows.squeeze();
    endResetModel();
}

void TRegistryModel::append(const QList<TRegistryRow> &lRows)
{
    if (lRows.isEmpty())
        return;
    // The last inserted row is old size + count − 1: 100 rows plus a page of 2000 announces rows
    // 100 to 2099. An empty list returned above, since its last row would come before its first.
    beginInsertRows({}, int(fRows.size()), int(fRows.size() + lRows.size() - 1));
    fRows.append(lRows);
    endInsertRows();
}

// --- the window ---------------------------------------------------------------------------------------

TfRegistry::TfRegistry(THomeService &lHome, QWidget *parent, const QString &lPrinter) : QDialog(parent), fHome(lHome)
{
    setObjectName(QStringLiteral("fRegistry"));
    setWindowTitle(QStringLiteral("Rejestr dokumentów"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    resize(638, 443);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    Naglowek = new QLabel(windowTitle(), this);
    Naglowek->setObjectName(QStringLiteral("Naglowek"));
    Naglowek->setFont(QFont(QStringLiteral("Tahoma"), 14, QFont::Bold));
    Naglowek->setContentsMargins(12, 10, 12, 10);
    Naglowek->setAutoFillBackground(true);
    Naglowek->setBackgroundRole(QPalette::Base);
    layout->addWidget(Naglowek);

    pkPrinter = new TPrinterPicker(fHome, true, lPrinter, this);
    auto *filterBox = new QHBoxLayout;
    filterBox->setContentsMargins(8, 8, 8, 0);
    filterBox->addWidget(pkPrinter);
    filterBox->addStretch(1);
    layout->addLayout(filterBox);

    fModel = new TRegistryModel(this);
    gList = new QTableView(this);
    gList->setObjectName(QStringLiteral("gList"));
    gList->setModel(fModel);
    gList->setSelectionBehavior(QAbstractItemView::SelectRows);
    gList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    gList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gList->verticalHeader()->hide();
    gList->verticalHeader()->setDefaultSectionSize(20);
    gList->setWordWrap(false);
    // Every row is the same height: the view never measures rows it does not show.
    gList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView *h = gList->horizontalHeader();
    // Widths follow the model's column order, not the visual one; the id column is 2 pixels wide,
    // which the minimum section size of 2 below allows.
    const int widths[TRegistryModel::ColumnCount] = {32, 86, 86, 71, 100, 181, 2, 70};
    for (int c = 0; c < TRegistryModel::ColumnCount; ++c)
        h->resizeSection(c, widths[c]);
    h->setSectionResizeMode(TRegistryModel::ColLP, QHeaderView::Fixed);
    h->setSectionResizeMode(TRegistryModel::ColInfo, QHeaderView::Stretch);
    h->setSectionResizeMode(TRegistryModel::ColId, QHeaderView::Fixed);
    h->setMinimumSectionSize(2);
    // The printer before the description, as in the printed list.
    h->moveSection(h->visualIndex(TRegistryModel::ColPrinter), h->visualIndex(TRegistryModel::ColInfo));
    // One printer: every row would name it.
    gList->setColumnHidden(TRegistryModel::ColPrinter, !pkPrinter->Several());
    gList->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *gridBox = new QHBoxLayout;
    gridBox->setContentsMargins(8, 8, 8, 0);
    gridBox->addWidget(gList);
    layout->addLayout(gridBox, 1);

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    mnPrintAgain = PopupMenu->addAction(QStringLiteral("Drukuj ponownie"));
    mnPrintAgain->setObjectName(QStringLiteral("mnPrintAgain"));
    PopupMenu->addSeparator();
    mnDelete = PopupMenu->addAction(QStringLiteral("Usuń wpis z raportu"));
    mnDelete->setObjectName(QStringLiteral("mnDelete"));
    PopupMenu->addSeparator();
    mnDeleteAll = PopupMenu->addAction(QStringLiteral("Usuń wszystkie wpisy"));
    mnDeleteAll->setObjectName(QStringLiteral("mnDeleteAll"));
    PopupMenu->addSeparator();
    mnLoadAll = PopupMenu->addAction(QStringLiteral("Wczytaj pełny rejestr dokumentów"));
    mnLoadAll->setObjectName(QStringLiteral("mnLoadAll"));
    // Each action in the loop takes the next tag: print again 0, delete 1, delete all 2, the
    // values `MenuClick` switches on. The full load has its own handler.
    int tag = 0;
    for (QAction *a : {mnPrintAgain, mnDelete, mnDeleteAll})
        connect(a, &QAction::triggered, this, [this, t = tag++] { MenuClick(t); });
    connect(mnLoadAll, &QAction::triggered, this, [this] { RefreshList(true); });
    connect(gList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenu->popup(gList->viewport()->mapToGlobal(p)); });

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 8, 8, 0);
    auto button = [this, buttons](const char *name, const QString &caption, int width) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setMinimumWidth(width);
        // With autoDefault off no button becomes the dialog's default, so Enter presses none of
        // them.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    btnRun = button("btnRun", QStringLiteral("Przetwórz dokumenty z kolejki"), 190);
    btnPrint = button("btnPrint", QStringLiteral("Drukuj"), 90);
    btnSave = button("btnSave", QStringLiteral("Zapisz"), 90);
    buttons->addStretch(1);
    btnClose = button("btnClose", QStringLiteral("&Zamknij"), 90);
    layout->addLayout(buttons);
    connect(btnRun, &QPushButton::clicked, this, &TfRegistry::RunQueue);
    connect(btnPrint, &QPushButton::clicked, this, &TfRegistry::btnPrintClick);
    connect(btnSave, &QPushButton::clicked, this, &TfRegistry::btnSaveClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    // Choosing another printer reloads only the first page, even after a full load.
    connect(pkPrinter, &TPrinterPicker::printerChanged, this, [this] { RefreshList(false); });

    // The dialog opens with a load on its way, so its controls stay off until the first page
    // arrives.
    RefreshList(false);
}

TfRegistry::~TfRegistry() = default;

QList<TRegistryRow> TfRegistry::LoadPage(TKelDatabase &lDB, qint64 lBefore, int lLimit, const QString &lPrinter)
{
    // Empty or NULL printers read as "main", the same as `TRegistryRow`'s default, so rows from
    // before printers were named still match the picker and `fHome.Printer`.
    QString sql = QStringLiteral(
        "SELECT id, ptype, pdate, ptotal, pstatus, pinfo, plocid, COALESCE(NULLIF(pprinter,''),'main') FROM vkp_receipts "
        "WHERE pstatus>0");
    // Bound values go in the order of their placeholders in the text: the printer's condition
    // before the key's. The limit is put into the text as a number.
    TKelBoundValues params;
    if (!lPrinter.isEmpty()) {
        sql += QStringLiteral(" AND ") + queue::PrinterCondition();
        params.append(TKelBoundValue(QVariant(lPrinter)));
    }
    if (lBefore > 0) {
        sql += QStringLiteral(" AND id<?");
        params.append(TKelBoundValue(QVariant(lBefore)));
    }
    sql += QStringLiteral(" ORDER BY id DESC LIMIT ") + QString::number(lLimit);
    // No table gives an empty page, which `PageLoaded` treats as the end of the list.
    std::unique_ptr<TKelTable> t(lDB.GetTable(sql, 0, 0, params));
    QList<TRegistryRow> rows;
    if (!t)
        return rows;
    rows.reserve(t->RowCount());
    bool ok = false;
    while (!t->Eof()) {
        TRegistryRow r;
        r.id = t->FieldAsInteger(0);
        // A type that is not a number reads as 0, and a status that is not a number reads as 1,
        // the row's defaults.
        r.type = t->FieldAsString(1).trimmed().toInt(&ok);
        if (!ok)
            r.type = 0;
        r.date = t->FieldAsString(2);
        r.total = CorrectS2D(t->FieldAsString(3), 4);
        r.status = t->FieldAsString(4).trimmed().toInt(&ok);
        if (!ok)
            r.status = 1;
        r.info = t->FieldAsString(5);
        // A local id is appended to the description: info "Paragon" with locid "17" shows as
        // "Paragon (RID:17)".
        const QString locid = t->FieldAsString(6);
        if (!locid.isEmpty())
            r.info += QStringLiteral(" (RID:") + locid + QLatin1Char(')');
        r.printer = t->FieldAsString(7);
        rows.append(std::move(r));
        t->Next();
    }
    return rows;
}

void TfRegistry::RefreshList(bool lAll)
{
    // A newer refresh makes the pages of an older one stale.
    const quint64 generation = ++fGeneration;
    // With a single printer the list is the whole queue, as it always was.
    fFilter = pkPrinter->Several() ? pkPrinter->PrinterId() : QString();
    // The grid empties at once; pages of the new load are appended as they come.
    fModel->clear();
    fLoading = true;
    UpdateControls();
    // A key of 0 starts from the newest document.
    RequestPage(generation, 0, lAll ? kFullPage : kFirstPage, lAll);
}

void TfRegistry::RequestPage(quint64 lGeneration, qint64 lBefore, int lLimit, bool lAll)
{
    // The QPointer turns null if the dialog is deleted while the core works; the result is posted
    // through it.
    QPointer<TfRegistry> self(this);
    // One printer's documents through its own connection; every printer's through main's.
    TPrinterService *dev = fFilter.isEmpty() ? &fHome.Main() : fHome.Printer(fFilter);
    // A printer gone from the setup has no service, so its documents are read through main's.
    if (!dev)
        dev = &fHome.Main();
    // The filter is captured by value, so a refresh started later cannot change the query of this
    // one.
    OnCore(fHome, [self, dev, filter = fFilter, lGeneration, lBefore, lLimit, lAll] {
        QList<TRegistryRow> rows;
        QString error;
        try {
            // With no database the page comes back empty with no error. Any exception becomes the
            // error text shown when loading ends.
            std::lock_guard<TPrinterService::TDeviceLock> device(dev->DeviceLock());
            if (TKelDatabase *db = dev->KelDB())
                rows = LoadPage(*db, lBefore, lLimit, filter);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        // Rows are moved into the posted call, so the page is not copied between the threads.
        PostToWindow<TfRegistry>(self, [lGeneration, rows = std::move(rows), error, lLimit, lAll](TfRegistry &w) {
            w.PageLoaded(lGeneration, rows, error, lLimit, lAll);
        });
    });
}

void TfRegistry::PageLoaded(quint64 lGeneration, const QList<TRegistryRow> &lRows, const QString &lError,
                            int lLimit, bool lAll)
{
    // A page of an older refresh is dropped, together with the next page it would have asked for.
    if (lGeneration != fGeneration)
        return;
    fModel->append(lRows);
    // A full page may have more after it. The next query starts below the last key shown, the
    // smallest, since rows come newest first. Example: 4500 documents load as pages of 2000, 2000
    // and 500; the short page ends the load. With exactly 4000, a fourth query returns 0 rows and
    // ends it. A first-page load stops after one page.
    if (lAll && lError.isEmpty() && lRows.size() == lLimit) {
        RequestPage(lGeneration, lRows.last().id, lLimit, lAll);
        return;
    }
    // After an error the rows already appended stay in the grid.
    fLoading = false;
    UpdateControls();
    if (!lError.isEmpty())
        ShowMessageError(this, lError);
    Q_EMIT listRefreshed();
}

bool TfRegistry::SelectedRow(TRegistryRow &lRow) const
{
    // Selected rows come in the order they were selected, so the smallest row number is searched
    // for.
    const QModelIndexList rows = gList->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return false;
    // The first row of the selection in the grid's order.
    int first = rows.first().row();
    for (const QModelIndex &i : rows)
        first = std::min(first, i.row());
    if (first < 0 || first >= fModel->rows().size())
        return false;
    lRow = fModel->rows().at(first);
    return true;
}

void TfRegistry::setBusy(bool on)
{
    fBusy = on;
    UpdateControls();
}

// Close is never turned off, so the window can be closed while a load or command is on its way.
void TfRegistry::UpdateControls()
{
    const bool busy = Busy();
    for (QWidget *w : {static_cast<QWidget *>(btnRun), static_cast<QWidget *>(btnPrint),
                       static_cast<QWidget *>(btnSave)})
        w->setEnabled(!busy);
    for (QAction *a : {mnPrintAgain, mnDelete, mnDeleteAll, mnLoadAll})
        a->setEnabled(!busy);
    pkPrinter->setEnabled(!busy);
}

// The signal comes after the error, if any, has been shown.
void TfRegistry::Finish(const QString &lError)
{
    setBusy(false);
    if (!lError.isEmpty())
        ShowMessageError(this, lError);
    Q_EMIT commandFinished();
}

void TfRegistry::MenuClick(int lTag)
{
    switch (lTag) {
    case 0:
        PrintAgain();
        break;
    case 1:
        DeleteSelected();
        break;
    case 2:
        DeleteAll();
        break;
    default:
        break;
    }
}

// One picked printer runs alone; otherwise every printer runs in turn.
void TfRegistry::RunQueue()
{
    if (Busy())
        return;
    setBusy(true);
    QPointer<TfRegistry> self(this);
    // The chosen printer's queue, or every printer's in turn.
    QList<TPrinterService *> printers;
    if (TPrinterService *p = pkPrinter->Printer())
        printers << p;
    else
        printers = fHome.Printers();
    OnCore(fHome, [self, printers] {
        int n = 0;
        QStringList unreachable;
        for (TPrinterService *p : printers) {
            // A negative count marks a printer that could not be reached; the others' counts are
            // added up.
            const int printed = p->QueeTest(0);
            if (printed < 0)
                unreachable << p->Id();
            else
                n += printed;
        }
        const bool one = printers.size() == 1;
        PostToWindow<TfRegistry>(self, [n, unreachable, one](TfRegistry &w) {
            // Only failures, with no refresh, when the one printer is down or nothing printed at
            // all. Example: three printers, "b" down and 5 printed: the list reloads, "Wydrukowano
            // 5" is shown, then the error naming b.
            if (!unreachable.isEmpty() && (one || n == 0)) {
                w.Finish(one ? QStringLiteral("Brak połączenia z drukarką fiskalną.")
                             : QStringLiteral("Brak połączenia z drukarką fiskalną: ") + unreachable.join(QStringLiteral(", ")));
                return;
            }
            // The command's flag drops before the reload, whose own loading flag keeps the
            // controls off.
            w.setBusy(false);
            if (n > 0) {
                w.RefreshList(false);
                MyShowMessage(&w, QStringLiteral("Wydrukowano ") + QString::number(n) + QStringLiteral(" dokumentów."),
                              QStringLiteral("Wydrukowano dokumenty"));
            }
            w.Finish(unreachable.isEmpty() ? QString()
                                           : QStringLiteral("Brak połączenia z drukarką fiskalną: ") +
                                                 unreachable.join(QStringLiteral(", ")));
        });
    });
}

// Nothing happens while busy or with no row selected. Only the first selected row prints, even
// with several selected.
void TfRegistry::PrintAgain()
{
    TRegistryRow row;
    if (Busy() || !SelectedRow(row))
        return;
    // The document's own printer prints it again.
    TPrinterService *dev = fHome.Printer(row.printer);
    // Unlike deleting, an unknown printer is not replaced by main's; the document goes to its own
    // printer or not at all.
    if (!dev) {
        ShowMessageError(this, QStringLiteral("Nieznana drukarka: ") + row.printer);
        return;
    }
    const qint64 id = row.id;
    // Answering no cancels before anything is sent to the core.
    if (MyMessageBox(this, QStringLiteral("Na pewno chcesz wydrukować ponownie zaznaczony dokument?"),
                     QStringLiteral("Drukowanie dokumentu"), 4 + 32, QString(), true) == TfMessageBox::mrNo)
        return;
    setBusy(true);
    QPointer<TfRegistry> self(this);
    OnCore(fHome, [self, dev, id] {
        bool ok = false;
        QString text;
        {
            // The lock lives in this block, so it is released before the result is posted.
            std::lock_guard<TPrinterService::TDeviceLock> device(dev->DeviceLock());
            dev->RestartCountdown();
            ok = dev->PrintReceiptsFromQuee(QString::number(id), true);
            // On success the text is the new document's number, otherwise the device's error. An
            // empty error falls back to a fixed message.
            text = ok ? dev->fPrinter.LastDocIdn() : dev->fPrinter.LastErrorStr();
        }
        PostToWindow<TfRegistry>(self, [ok, text](TfRegistry &w) {
            w.setBusy(false);
            // The list reloads after either outcome, since the document's state may have changed.
            w.RefreshList(false);
            if (ok) {
                MyShowMessage(&w, QStringLiteral("Dokument wydrukowany. Numer: ") + text, QStringLiteral("Wydrukowano"));
                w.Finish(QString());
            } else {
                w.Finish(text.isEmpty() ? QStringLiteral("Nie udało się wydrukować dokumentu.") : text);
            }
        });
    });
}

void TfRegistry::DeleteSelected()
{
    TRegistryRow row;
    if (Busy() || !SelectedRow(row))
        return;
    const qint64 id = row.id;
    // Under the lock of the printer that may be printing it (a removed printer's: main's).
    TPrinterService *dev = fHome.Printer(row.printer);
    // Unlike printing again, an unknown printer falls back to main's lock and database.
    if (!dev)
        dev = &fHome.Main();
    if (MyMessageBox(this, QStringLiteral("Na pewno chcesz usunąć zaznaczony dokument?"),
                     QStringLiteral("Usuwanie dokumentu"), 4 + 32, QString(), true) == TfMessageBox::mrNo)
        return;
    setBusy(true);
    QPointer<TfRegistry> self(this);
    // With no database nothing is deleted and no error is shown.
    OnCore(fHome, [self, dev, id] {
        QString error;
        try {
            std::lock_guard<TPrinterService::TDeviceLock> device(dev->DeviceLock());
            if (TKelDatabase *db = dev->KelDB())
                queue::DeleteDocument(*db, id);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        PostToWindow<TfRegistry>(self, [error](TfRegistry &w) {
            w.RefreshList(false);
            w.Finish(error);
        });
    });
}

// With a single printer, or with every printer shown, `only` is null and the whole queue is
// deleted.
void TfRegistry::DeleteAll()
{
    if (Busy())
        return;
    // The list's printer's documents, or with every printer shown all of them.
    TPrinterService *only = pkPrinter->Several() ? pkPrinter->Printer() : nullptr;
    const QString question = only ? QStringLiteral("Na pewno chcesz usunąć wszystkie dokumenty drukarki ") + only->Id() +
                                        QLatin1Char('?')
                                  : QStringLiteral("Na pewno chcesz usunąć wszystkie dokumenty?");
    if (MyMessageBox(this, question, QStringLiteral("Usuwanie dokumentów"), 4 + 32, QString(), true) ==
        TfMessageBox::mrNo)
        return;
    setBusy(true);
    QPointer<TfRegistry> self(this);
    // Every printer's lock is taken for the whole queue, one printer's for its own documents. The
    // database is that printer's, or main's for all.
    QList<TPrinterService *> locked = only ? QList<TPrinterService *>{only} : fHome.Printers();
    TPrinterService *dev = only ? only : &fHome.Main();
    OnCore(fHome, [self, locked, dev, only] {
        QString error;
        try {
            // Every printer that may be printing one of them waits meanwhile ("main" first).
            std::vector<std::unique_lock<TPrinterService::TDeviceLock>> devices;
            // unique_lock, not lock_guard, because the vector must move its elements. All locks
            // are released together when the vector goes out of scope, before any error is
            // handled.
            for (TPrinterService *p : locked)
                devices.emplace_back(p->DeviceLock());
            if (TKelDatabase *db = dev->KelDB()) {
                if (only) {
                    const TKelBoundValues id{TKelBoundValue(QVariant(only->Id()))};
                    const QString mine = QStringLiteral("SELECT id FROM vkp_receipts WHERE ") + queue::PrinterCondition();
                    // The child tables go first: their subquery selects through `vkp_receipts`, so
                    // deleting the receipts first would leave their lines with nothing to match.
                    // Each statement has one placeholder, so the same bound id serves all three.
                    for (const char *table : {"vkp_receipts_pr", "vkp_lines_pr"})
                        db->ExecSQLParams(QStringLiteral("DELETE FROM ") + QLatin1String(table) +
                                              QStringLiteral(" WHERE idr IN (") + mine + QLatin1Char(')'),
                                          id);
                    db->ExecSQLParams(QStringLiteral("DELETE FROM vkp_receipts WHERE ") + queue::PrinterCondition(), id);
                } else {
                    // These deletes have no condition, so they also remove rows the list hides
                    // (status 0 or below).
                    for (const char *table : {"vkp_receipts", "vkp_receipts_pr", "vkp_lines_pr"})
                        db->ExecSQL(QStringLiteral("DELETE FROM ") + QLatin1String(table));
                }
            }
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        PostToWindow<TfRegistry>(self, [error](TfRegistry &w) {
            w.RefreshList(false);
            w.Finish(error);
        });
    });
}

// --- CSV and printing ---------------------------------------------------------------------------------

namespace {

// A field is quoted only when it holds a comma, a quote or a line break; inner quotes are doubled,
// so `a,"b"` is written as `"a,""b"""`.
QString CsvField(const QString &s)
{
    if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"')) && !s.contains(QLatin1Char('\n')) &&
        !s.contains(QLatin1Char('\r')))
        return s;
    QString q = s;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

// Columns are written in model order, id column included, with the printer last, unlike the grid's
// visual order. Lines end in CRLF.
bool TfRegistry::SaveCSV(const QString &lFileName, QString &lError) const
{
    QSaveFile f(lFileName);
    if (!f.open(QIODevice::WriteOnly)) {
        lError = QStringLiteral("Nie można zapisać pliku ") + lFileName + QStringLiteral(": ") + f.errorString();
        return false;
    }
    auto line = [&f](const QStringList &fields) {
        QStringList out;
        out.reserve(fields.size());
        for (const QString &s : fields)
            out << CsvField(s);
        // A failed write is not checked here; QSaveFile remembers it and `commit` fails.
        f.write((out.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8());
    };
    QStringList fields;
    for (int c = 0; c < TRegistryModel::ColumnCount; ++c)
        fields << TRegistryModel::Header(c);
    line(fields);
    const QList<TRegistryRow> &rows = fModel->rows();
    for (int r = 0; r < rows.size(); ++r) {
        fields.clear();
        for (int c = 0; c < TRegistryModel::ColumnCount; ++c)
            fields << TRegistryModel::CellText(rows.at(r), r, c);
        line(fields);
    }
    // Only a successful commit replaces the target; otherwise the temporary file is dropped and
    // any old file stays as it was.
    if (!f.commit()) {
        lError = QStringLiteral("Nie można zapisać pliku ") + lFileName + QStringLiteral(": ") + f.errorString();
        return false;
    }
    return true;
}

void TfRegistry::btnSaveClick()
{
    QFileDialog d(this, QStringLiteral("Zapisz"));
    d.setObjectName(QStringLiteral("SaveDialog"));
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setDefaultSuffix(QStringLiteral("csv"));
    d.setNameFilters({QStringLiteral("Pliki CSV (*.csv)"), QStringLiteral("Wszystkie pliki (*.*)")});
    // Overwrite confirmation stays on, so an existing file is only replaced after the user agrees.
    // The csv suffix is added when the typed name has none.
    d.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return;
    QString error;
    if (!SaveCSV(d.selectedFiles().first(), error))
        ShowMessageError(this, error);
}

void TfRegistry::PrintList(QPrinter &lPrinter) const
{
    QPainter p(&lPrinter);
    // When printing cannot start the painter is inactive, and nothing is printed, with no message.
    if (!p.isActive())
        return;
    const QRect page = lPrinter.pageLayout().paintRectPixels(lPrinter.resolution());
    QFont font(QStringLiteral("Tahoma"), 8);
    p.setFont(font);
    // Row height is the font's height plus 4 pixels, leaving 2 above and 2 below the text.
    const int lineHeight = p.fontMetrics().height() + 4;
    // Column widths in the grid's proportions over the page's width (the id column left out).
    // The printed columns: the grid's without the id.
    const int columns[] = {TRegistryModel::ColLP,     TRegistryModel::ColType, TRegistryModel::ColDate,
                           TRegistryModel::ColTotal,  TRegistryModel::ColStatus, TRegistryModel::ColPrinter,
                           TRegistryModel::ColInfo};
    const int widths[] = {32, 86, 86, 71, 100, 70, 181};
    // The sum is 626. Widths are indexed by cell position, so they must follow `columns`, which
    // puts the printer before the description as the grid shows it.
    const int total = 32 + 86 + 86 + 71 + 100 + 70 + 181;
    auto drawLine = [&](int y, const QStringList &cells, bool bold) {
        QFont f = font;
        f.setBold(bold);
        p.setFont(f);
        int x = 0;
        for (int c = 0; c < cells.size(); ++c) {
            // Integer share of the page: on a page 4000 pixels wide, LP gets 4000·32/626 = 204
            // pixels. Each cell keeps 2 pixels of padding on either side.
            const int w = page.width() * widths[c] / total;
            const int align = columns[c] == TRegistryModel::ColTotal  ? Qt::AlignRight
                              : columns[c] == TRegistryModel::ColInfo ? Qt::AlignLeft
                                                             : Qt::AlignHCenter;
            p.drawText(QRect(x + 2, y, w - 4, lineHeight), align | Qt::AlignVCenter, cells.at(c));
            x += w;
        }
    };
    QStringList header;
    for (int c : columns)
        header << TRegistryModel::Header(c);
    int y = 0;
    drawLine(y, header, true);
    y += lineHeight;
    const QList<TRegistryRow> &rows = fModel->rows();
    for (int r = 0; r < rows.size(); ++r) {
        // Before a row that would cross the bottom, a new page starts and the header is drawn
        // again at its top.
        if (y + lineHeight > page.height()) {
            lPrinter.newPage();
            y = 0;
            drawLine(y, header, true);
            y += lineHeight;
        }
        QStringList cells;
        for (int c : columns)
            cells << TRegistryModel::CellText(rows.at(r), r, c);
        drawLine(y, cells, false);
        y += lineHeight;
    }
}

// With no default system printer an error is shown. Otherwise the list goes straight to the
// default printer, with no print dialog.
void TfRegistry::btnPrintClick()
{
    if (QPrinterInfo::defaultPrinter().isNull()) {
        ShowMessageError(this, QStringLiteral("Brak drukarki systemowej."));
        return;
    }
    QPrinter printer(QPrinterInfo::defaultPrinter());
    PrintList(printer);
}

} // namespace vkp
