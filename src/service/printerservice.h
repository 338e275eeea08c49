#pragma once
// One printer of the server: its facade and driver, its serial port, its
// device lock, the document its clients hold open, its idle release, its error
// lock and its queue run. Every printer of the configuration has one
// (THomeService::Printers); "main" always exists.
//
// Threads and locks (see docs/architecture.md):
// - Once the server runs (THomeService::StartThread) the object lives on a
//   thread of its own with an event loop. Its timers (the idle release), its
//   first connection and its queue runs happen there, so a slow or silent
//   device delays nothing but its own work.
// - DeviceLock() serialises every use of the facade, of the open-document
//   fields and of the printer's fields of the configuration: a client's
//   command holds it on the client's thread, a queue print on whichever thread
//   prints. It is recursive so that work done under it (hooks, scripts) may
//   run commands of its own. No tick ever waits for it.
// - Each printer uses its own connection to the queue database, so that one
//   printer's transaction never takes in another printer's statements.
#include "foundation/utils/currency.h"
#include "printer/kelprinter.h"
#include "printer/transport/serialport.h"
#include "service/configuration.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QThread;
class QTimer;

namespace vkp {

class IConfigStore;
class TKelDatabase;
class THomeService;

// The queue printer as the core sees it (the intake area provides it).
class IQueuePrinter {
public:
    virtual ~IQueuePrinter() = default;
    // Prints one stored document; true when it was printed.
    virtual bool PrintReceiptsFromQuee(const QString &ID, bool lNoTest) = 0;
    // The queue run: documents printed, or -1 when the device could not be connected.
    virtual int QueeTest(int ID, const QString &inLP) = 0;
};

// Stops the timers of lObject on its thread, hands it back to the calling
// thread and ends lThread (the core and the printers at exit).
void EndObjectThread(QObject &lObject, QThread *&lThread);

// The answer of a printer that is offline.
inline const QString kOfflineText = QStringLiteral("Drukarka nie odpowiada; ponowne łączenie trwa w tle.");

class TPrinterService : public QObject {
    Q_OBJECT
public:
    TPrinterService(THomeService &lHome, const QString &lId);
    ~TPrinterService() override;

    QString Id() const { return fId; }
    bool IsMain() const;
    THomeService &Home() const { return fHome; }

    // --- logs: every line names the printer ------------------------------------------------
    void Logs(const QString &S);
    void PrinterLogs(const QString &S);
    void LogsRemoveLast(const QString &S);
    // "[id] ": the start of this printer's log lines.
    QString LogTag() const { return fLogTag; }

    // --- configuration: the server's with this printer's section over it -------------------
    void LoadConfig(const IConfigStore *lStore);
    TConfig Config() const;
    template <typename F> auto ReadConfig(F &&lRead) const
    {
        std::lock_guard<std::mutex> g(fConfigMutex);
        return lRead(fConfig);
    }
    // Changes the fields (the device fields only under DeviceLock()); the main
    // printer's change the server's too.
    void UpdateConfig(const std::function<void(TConfig &)> &lChange);
    // This printer's fields alone.
    void UpdateOwnConfig(const std::function<void(TConfig &)> &lChange);
    // Writes the five device values to this printer's section (main: unsectioned).
    bool SavePrinterSettings();

    // --- the device -------------------------------------------------------------------------
    using TDeviceLock = std::recursive_mutex;
    TDeviceLock &DeviceLock() { return fDeviceLock; }
    // Connects with the configured settings unless connected; true when connected afterwards.
    // lQuiet leaves out the log lines of a failed attempt (the background reconnect).
    bool ConnectToPrinter(bool lQuiet = false);

    // Offline: the device stopped answering within its time-outs. Until a
    // reconnect, tried in the background at a steady pace on the printer's
    // thread, succeeds, commands for it fail at once (without waiting for
    // the device lock) and queue runs leave its documents waiting. Set by
    // NoteDeviceSilence, called under the device lock after device work.
    std::atomic<bool> Offline{false};
    void NoteDeviceSilence();
    // One reconnect attempt; never waits for the device lock.
    void TimerReconnectTimer();
    // Seconds between reconnect attempts.
    static constexpr int kReconnectSeconds = 3;
    // Disconnects (errors ignored), logs "Drukarka: Rozłączono." and returns true.
    bool DisconnectFromPrinter();
    // The idle countdown: every user of the device sets it to 10.
    std::atomic<int> AutoDisconnectCountdown{0};
    void RestartCountdown() { AutoDisconnectCountdown = 10; }
    // One tick of the idle release (its timer calls it every second while enabled).
    void TimerDisconnectTimer();
    bool TimerDisconnectEnabled() const;
    // Switches the idle release's timer (on the printer's thread).
    void ApplyAutoDisconnect(bool lOn);

    // The open document (see THomeService for the rules); guarded by DeviceLock().
    quint64 DocumentOwner = 0;
    int DocumentItems = 0;
    QHash<quint64, Currency> LastTotals;
    QHash<quint64, qint64> LastDocuments;
    QString DocumentOwnerName;
    qint64 DocumentActivity = 0;
    // Cancels the open document left idle longer than "DocumentTimeout"; never
    // waits for the device lock. True when one was cancelled.
    bool ExpireAbandonedDocument();
    // The device was released by the idle countdown (not by a request).
    std::atomic<bool> IdleReleased{false};
    // The cron counter of this printer's queue runs; a new connection sets it to 0.
    std::atomic<int> TimerCronTag{0};

    // Buffering of receipts into the queue (the server's "logdb" switch and a
    // queue database attached).
    void setLogDB(bool on);
    void ApplyLogDB();

    // --- the queue --------------------------------------------------------------------------
    // This printer's connection to the queue database (owned by the core for
    // main, by this object for the others).
    void setKelDB(TKelDatabase *lDB, bool lOwned);
    TKelDatabase *KelDB() const { return fKelDB; }
    void setQueuePrinter(std::unique_ptr<IQueuePrinter> lPrinter);
    IQueuePrinter *QueuePrinter() const { return fQueuePrinter.get(); }
    bool PrintReceiptsFromQuee(const QString &ID, bool lNoTest);
    int QueeTest(int ID, const QString &inLP = QString());
    // A queue run on the printer's thread, never waiting for it; runs at once
    // when the printer has no thread of its own. One waits at most.
    void RequestQueueRun();
    // The first connection of the run, the same way.
    void RequestConnect();

    // --- processing locks -------------------------------------------------------------------
    std::atomic<bool> LockPrintingFromQuee{false};
    // A queue run of this printer is in progress (one at a time).
    std::atomic<bool> QueueRunning{false};
    std::atomic<bool> LockAfterError{false};
    // The server-wide queue lock or this printer's queue print.
    bool QueueBusy() const;
    void mnResumePoolClick();
    void SetLockAfterError();

    // --- thread -----------------------------------------------------------------------------
    // Moves the object onto a thread of its own and starts its timers there.
    void StartThread();
    // Starts the timers on the calling thread (a printer without a thread).
    void Start();
    // Stops the timers and hands the object back to the calling thread.
    void StopThread();
    bool HasThread() const { return fThread != nullptr; }
    // Frees what other areas attached to the printer (its intakes), while the
    // queue database and the facade they use still exist (the core's exit).
    void ReleaseAttached();

Q_SIGNALS:
    void optionsChanged();
    void resumeEntryVisibleChanged(bool lVisible);

private:
    THomeService &fHome;
    const QString fId;
    const QString fLogTag;
    mutable std::mutex fConfigMutex;
    TConfig fConfig;
    TDeviceLock fDeviceLock;
    bool fLogDB = true;
    TKelDatabase *fKelDB = nullptr;
    std::unique_ptr<TKelDatabase> fOwnedDB;
    std::unique_ptr<IQueuePrinter> fQueuePrinter;
    QTimer *TimerDisconnect = nullptr;
    QTimer *TimerReconnect = nullptr;
    QThread *fThread = nullptr;
    std::atomic<bool> fQueueRunPending{false};
    std::atomic<bool> fStarted{false};
    // Declared last, so destroyed first: the facade logs through this object
    // until it goes, and uses the serial port until then.
    std::unique_ptr<ISerialPort> fSerialPort;

public:
    // The facade; use it only while holding DeviceLock().
    TKelPrinter fPrinter;
};

} // namespace vkp
