#pragma once
// The document registry `TfRegistry`: the documents of the receipt queue,
// newest first, with their state; the queue run, printing again, deleting one
// or every entry, the printed list and the list saved as CSV.
//
// The list is a virtual grid over a model of compact rows. The queue is read
// on the core's thread under the device lock (as every reader of the queue
// does), one page at a time: the first load is the newest 100 documents; the
// full load goes on in pages of `kFullPage` rows, each page a short query by
// key ("id < last id shown"), so a queue of 100 000 documents never holds the
// device lock for long and the window shows rows while the rest still comes.
//
// With several printers the list shows one printer's documents (chosen above
// the grid, or every printer's) with a column naming each document's printer.
// A printer's documents are read and changed through that printer's own
// connection to the queue under its device lock; printing again goes to the
// document's own printer.
#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QString>

class QLabel;
class QMenu;
class QPrinter;
class QPushButton;
class QTableView;
class QAction;

namespace vkp {

class THomeService;
class TKelDatabase;
class TPrinterPicker;
class TPrinterService;

// One document of the list, as read from `vkp_receipts`.
struct TRegistryRow {
    qint64 id = 0;
    int type = 0;
    int status = 1;
    double total = 0;
    QString date;
    QString info; // `pinfo` with the local identifier already appended
    QString printer = QStringLiteral("main");
};

class TRegistryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColLP, ColType, ColDate, ColTotal, ColStatus, ColInfo, ColId, ColPrinter, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void clear();
    void append(const QList<TRegistryRow> &lRows);
    const QList<TRegistryRow> &rows() const { return fRows; }
    // The text of a cell as the grid shows it.
    static QString CellText(const TRegistryRow &lRow, int lIndex, int lColumn);
    static QString Header(int lColumn);

private:
    QList<TRegistryRow> fRows;
};

class TfRegistry : public QDialog {
    Q_OBJECT
public:
    // Rows of the first load; the full load reads pages of kFullPage rows.
    static constexpr int kFirstPage = 100;
    static constexpr int kFullPage = 2000;

    // lPrinter: the printer whose documents show at first (empty: "main").
    explicit TfRegistry(THomeService &lHome, QWidget *parent = nullptr, const QString &lPrinter = QString());
    ~TfRegistry() override;

    // Reads the list again: the newest kFirstPage documents, or every one.
    void RefreshList(bool lAll);
    // One page of the list, newest first: documents with a state above 0, a
    // key below lBefore (0: from the newest) and of printer lPrinter (empty:
    // of every printer). Run it under the device lock.
    static QList<TRegistryRow> LoadPage(TKelDatabase &lDB, qint64 lBefore, int lLimit,
                                        const QString &lPrinter = QString());

    // The grid written as CSV (a header line, then one line per row; fields
    // separated by commas, quoted when they hold a comma, a quote or a line
    // break; UTF-8). Written through a temporary file that replaces the target
    // only when complete. False with lError when the file cannot be written.
    bool SaveCSV(const QString &lFileName, QString &lError) const;
    // The grid as the printed list.
    void PrintList(QPrinter &lPrinter) const;

    // The commands of the grid's menu (tags 0, 1, 2 of the shared handler).
    void PrintAgain();
    void DeleteSelected();
    void DeleteAll();
    void RunQueue();

    TRegistryModel *Model() const { return fModel; }
    // A list load or a command is on its way to the core.
    bool Busy() const { return fBusy || fLoading; }

    QLabel *Naglowek;
    QTableView *gList;
    QPushButton *btnRun, *btnPrint, *btnSave, *btnClose;
    QMenu *PopupMenu;
    QAction *mnPrintAgain, *mnDelete, *mnDeleteAll, *mnLoadAll;
    TPrinterPicker *pkPrinter;

Q_SIGNALS:
    // The list (or the last page of a full load) is shown.
    void listRefreshed();
    // A command of the window ended (its messages closed, its refresh asked for).
    void commandFinished();

private:
    void MenuClick(int lTag);
    void RequestPage(quint64 lGeneration, qint64 lBefore, int lLimit, bool lAll);
    void PageLoaded(quint64 lGeneration, const QList<TRegistryRow> &lRows, const QString &lError, int lLimit,
                    bool lAll);
    // The first selected row; false when no item row is selected.
    bool SelectedRow(TRegistryRow &lRow) const;
    void setBusy(bool on);
    void UpdateControls();
    void btnSaveClick();
    void btnPrintClick();
    void Finish(const QString &lError);

    THomeService &fHome;
    TRegistryModel *fModel;
    quint64 fGeneration = 0;
    QString fFilter; // the printer of the list being shown (empty: every printer)
    bool fBusy = false;
    bool fLoading = false;
};

} // namespace vkp
