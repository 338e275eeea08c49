#pragma once
// Job files in a watched folder.
//
// A job file "<base>.in" holds command lines; it is taken once it contains
// "#EXECUTE", renamed to "<base>.pr" before its first command runs, and its
// answers are written to "<base>.out". Orders exported by shops as "<base>.xml"
// (an "eform" document) or "<base>.csv" are first turned into "<base>.in",
// once whole (see ConvertXML2IN, ConvertCSV2IN). A job that meets another
// source's document ("+ERR#100") goes back to ".in" without answers and is
// tried again a few seconds later; one stopped with "AutoBreakError" goes back
// to ".in" too; both go on after their last completed document (TJobRunner).
// A new file of a name used before is a new job.
//
// Every file a job reads or writes lies in the watched folder: names come from
// the folder's own listing, links are never followed, and files the watch
// writes appear whole (written under a temporary name, then renamed).
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;
class QTimer;

namespace vkp {

class THomeService;
class TJobRunner;
class TPrinterService;

// The operator's message after a job stopped the processing ("AutoBreakError").
inline const QString kFolderLookBreakMessage = QStringLiteral(
    "Wystąpił problem podczas drukowania paragonu. \r\nPrzetwarzanie zostało wyłączone. Aby je wznowić "
    "wybierz z menu <b>Serwer</b> opcję <b>Wznów przetwarzanie</b>.");

// Why an order file was not turned into a job.
enum class TOrderProblem {
    None,
    NotAnOrder, // another kind of file
    Incomplete, // not whole yet (cut XML, a short CSV record, an open quote): left for a later pass
    Refused,    // whole, but an item or a field cannot be printed as written
};

// An "eform" order as job lines; false (lOut untouched) when the text is not
// such an order, is not a whole XML document or holds no item.
//
// Field values never change field or line boundaries of the job: in item
// names "#" is dropped and line breaks become blanks (the name is printed as
// the shop wrote it); an item that cannot be printed as written (no name, a
// quantity or price that is not a plain decimal above zero) refuses the whole
// order. *lWhy says why in words, *lProblem of which kind.
bool ConvertXML2IN(const QStringList &lSource, QStringList &lOut, QString *lWhy = nullptr,
                   TOrderProblem *lProblem = nullptr);
// A CSV order as job lines; false (lOut untouched) when the header is not an
// order's, a record is incomplete (not the header's number of fields, an open
// quote) or no item line follows it, or as above (the VAT rate must be one
// the drivers read).
bool ConvertCSV2IN(const QStringList &lSource, QStringList &lOut, QString *lWhy = nullptr,
                   TOrderProblem *lProblem = nullptr);

class TFolderWatch : public QObject {
    Q_OBJECT
public:
    // The watch of lHome's main printer.
    explicit TFolderWatch(THomeService &lHome, QObject *parent = nullptr);
    // The watch of a printer: its section's folder, its jobs run on it.
    explicit TFolderWatch(TPrinterService &lPrinter, QObject *parent = nullptr);
    ~TFolderWatch() override;

    // One pass over the watched folder (the printer's "LookFolder", "Folder",
    // "AutoBreakError"). A folder that a printer before this one (main first)
    // watches already is left to that printer, so no folder has two watches.
    void FolderLook();
    TPrinterService &Printer() const { return fPrinter; }

    // Names of the jobs whose command lines have begun to run in this process
    // (lower case). The list is the job runner's, shared with the FTP watch.
    QSet<QString> FileNamesAnalised() const;

    // An order file is converted only once it has been seen unchanged (size
    // and time stamp) for this long, so that an order still being written or
    // copied is not printed in part; 0 converts at once.
    void setSettleMs(int lMs) { fSettleMs = lMs; }
    int SettleMs() const { return fSettleMs; }

    // How long the jobs wait after one met another source's document.
    void setHeldPauseMs(int lMs) { fHeldPauseMs = lMs; }

    // Besides the periodic passes, a pass follows soon after the folder
    // changes (on by default; the watcher starts with the first pass).
    void setWatchChanges(bool on);
    bool WatchChanges() const { return fWatchChanges; }

Q_SIGNALS:
    // A pass has ended (tests and the window use it).
    void passDone();

private:
    struct Listing;
    void pass(const QString &lFolder);
    void convertOrders(const QString &lFolder, Listing &lListing, const QString &lExt,
                       bool (*lConvert)(const QStringList &, QStringList &, QString *, TOrderProblem *));
    // Runs one job; false when the pass has to end (device or processing lock).
    bool runJob(const QString &lFolder, const QString &lName);
    // Whether the order file has stayed as it is for the settle time.
    bool orderSettled(const QString &lPath);
    void watchFolder(const QString &lFolder);
    void stopWatching();
    void folderChanged();
    // The printer before this one that watches lFolder too (nullptr: none).
    TPrinterService *watchedBefore(const QString &lFolder) const;

    TPrinterService &fPrinter;
    THomeService &fHome;
    TJobRunner &fRunner;
    int fSettleMs = 2000;
    int fHeldPauseMs = 3000;
    bool fWatchChanges = true;
    bool fInPass = false;
    bool fSettling = false; // an order was left for later in the last pass
    struct TSeen {
        qint64 size = -1;
        QDateTime modified;
        qint64 since = 0; // fClock time it was first seen so
    };
    QHash<QString, TSeen> fOrdersSeen;
    QSet<QString> fOrdersVisited; // in this pass
    QHash<QString, TSeen> fOrdersRefused; // refused orders as they were when refused
    QElapsedTimer fClock;
    qint64 fHeldUntil = 0; // fClock time until which the jobs wait after one was held
    QFileSystemWatcher *fWatcher = nullptr;
    QString fWatchedFolder;
    QTimer *fSoon = nullptr;
    QString fSharedNoted; // the folder last reported as another printer's
};

// Creates the folder watches of lHome (call before StartThread): main's (owned
// by lHome, on the service tick) and one for every other printer whose section
// turns its folder on (owned by that printer, on its thread and its intake
// tick). Returns main's watch.
TFolderWatch *AttachFolderWatch(THomeService &lHome);
// The folder watch of a printer (nullptr: none).
TFolderWatch *FolderWatchOf(TPrinterService &lPrinter);

// A folder as two watches compare it: its canonical path when it exists.
QString FolderIdentity(const QString &lFolder);

} // namespace vkp
