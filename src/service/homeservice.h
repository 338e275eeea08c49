#pragma once
// The service core: everything the main window holds for the service, free of
// widgets. It owns the printers (one TPrinterService each, "main" first), the
// two logs, the configuration fields, the authorised list of the command
// server, the server-wide queue lock and (through a small interface) the
// command server.
//
// Threads and locks (see docs/architecture.md):
// - The object lives on its own thread with an event loop (StartThread); its
//   timers fire there. The window, when there is one, only shows the object and
//   sends it requests through queued calls.
// - Each printer has its device lock (TPrinterService::DeviceLock): every
//   command execution and every queue print for that printer holds it while it
//   uses its facade, its open document or its fields of the configuration.
//   The members below that name a single device (fPrinter, DeviceLock(),
//   ConnectToPrinter(), DocumentOwner, ...) are the main printer's, for the
//   callers that know only one.
// - The processing locks are atomics that any thread may read; a command waits
//   for the queue locks before it takes the device lock.
// - The logs, the authorised list and the configuration copy have their own
//   small locks and may be used from any thread.
#include "foundation/utils/currency.h"
#include "printer/kelprinter.h"
#include "printer/transport/serialport.h"
#include "service/configuration.h"
#include "service/eventlogs.h"
#include "service/loginguard.h"
#include "service/printerservice.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;
class QTimer;

namespace vkp {

class TKelDatabase;

// Service switches of the branding file: a false one keeps that service off
// for the whole run.
struct TServiceSwitches {
    bool TCPServer = true;  // "tcpserver": started at start-up, start/stop action shown
    bool FolderLook = true; // "folderlook": the folder watch
    bool FTPLook = true;    // "ftplook": the FTP watch
    bool HTTPLook = true;   // "httplook": the HTTP exchange
};

// The command server as the core sees it. The intake area provides the real
// one; the core starts, stops and asks it, always from the core's thread.
class ITCPServerControl {
public:
    virtual ~ITCPServerControl() = default;
    // Listens on all local addresses; false with the platform's error text.
    virtual bool Start(quint16 lPort, QString &lError) = 0;
    // Disconnects every connection, then stops listening.
    virtual void Stop() = 0;
    virtual bool Listening() const = 0;
    virtual int ConnectionCount() const = 0;
    // The port actually listened on (useful when 0 was asked for).
    virtual quint16 Port() const = 0;
};

class THomeService : public QObject {
    Q_OBJECT

    // Declared first: the printers and the members that refer to the main one
    // are made from them.
    IConfigStore *fStore;
    mutable std::mutex fConfigMutex;
    TConfig fConfig;
    EventLogs fLogs;
    std::vector<std::unique_ptr<TPrinterService>> fPrinters; // "main" first; fixed once the server runs
    TPrinterService *fMainPrinter;

public:
    // lStore must outlive the object; nullptr keeps every value at its default.
    explicit THomeService(IConfigStore *lStore, QObject *parent = nullptr);
    ~THomeService() override;

    // --- set-up (before StartThread) ---------------------------------------------------
    void setDataFolder(const QString &lFolder);
    QString DataFolder() const;
    void setDeveloperMode(bool on);
    bool DeveloperMode() const;
    // Folder where uploads of the command server are written: the folder set
    // here (embedding code, tests), else "UploadFolder", else "uploads" in the
    // data folder. The server creates it when it starts.
    void setUploadFolder(const QString &lFolder);
    QString UploadFolder() const;
    // Application name (the branding file may replace "VKP Printer").
    void setApplicationName(const QString &lName);
    QString ApplicationName() const;
    // Set once before the start; read by the ticks and the start.
    TServiceSwitches Switches;
    // The version reported by "HELLO" and the start line ("a.b.c.d").
    static QString VersionFull();
    static QString VersionShort();

    // --- logs ---------------------------------------------------------------------------
    EventLogs &EventLog() { return fLogs; }
    void Logs(const QString &S) { fLogs.Logs(S); }
    void LogsFull(const QString &S) { fLogs.LogsFull(S); }
    void LogsRemoveLast(const QString &S) { fLogs.LogsRemoveLast(S); }
    void PrinterLogs(const QString &S) { fLogs.PrinterLogs(S); }

    // --- configuration --------------------------------------------------------------------
    // Reads the store into the fields and every printer's; each printer applies
    // its "AutoDisconnect" to its idle release.
    void LoadConfigs();
    // Writes the main printer's five device values to the store.
    bool SavePrinterSettings();
    // A copy of the fields (safe from any thread).
    TConfig Config() const;
    // One reading of the configuration without copying all of it (a command
    // reads a setting or two; the whole copy costs more than the command).
    template <typename F> auto ReadConfig(F &&lRead) const
    {
        std::lock_guard<std::mutex> g(fConfigMutex);
        return lRead(fConfig);
    }
    // Changes the fields, the main printer's as well (the device fields only
    // under DeviceLock()).
    void UpdateConfig(const std::function<void(TConfig &)> &lChange);
    IConfigStore *ConfigStore() const { return fStore; }

    // --- the printers ------------------------------------------------------------------------
    TPrinterService &Main() const { return *fMainPrinter; }
    // The printer of this id (letter case ignored); nullptr when there is none.
    TPrinterService *Printer(const QString &lId) const;
    // Every printer, "main" first.
    QList<TPrinterService *> Printers() const;
    // Makes a printer service for every printer of the store that has none yet
    // (before the start; later additions wait for the next start).
    void LoadPrinters();
    // The printer a command connection uses ("main" until it chooses one).
    TPrinterService &ConnectionPrinter(quint64 lConnection) const;
    void SetConnectionPrinter(quint64 lConnection, const QString &lId);

    // --- the main printer, for callers that know one device --------------------------------------
    using TDeviceLock = TPrinterService::TDeviceLock;
    TDeviceLock &DeviceLock() { return fMainPrinter->DeviceLock(); }
    bool ConnectToPrinter() { return fMainPrinter->ConnectToPrinter(); }
    bool DisconnectFromPrinter() { return fMainPrinter->DisconnectFromPrinter(); }
    std::atomic<int> &AutoDisconnectCountdown;
    void RestartCountdown() { fMainPrinter->RestartCountdown(); }
    void TimerDisconnectTimer() { fMainPrinter->TimerDisconnectTimer(); }
    bool TimerDisconnectEnabled() const { return fMainPrinter->TimerDisconnectEnabled(); }

    // Receipts go through the queue database (`fLogDB`); a facade buffers only
    // once a queue database is attached to it. Applies to every printer.
    bool LogDB() const { return fLogDB; }
    void setLogDB(bool on);
    void ApplyLogDB();

    // The open document of the main printer (TPrinterService has the same for each).
    // The receipt or invoice open through the command language belongs to the
    // source that opened it (a connection, a job file, ...; 0: none) until it is
    // closed, cancelled or its source ends; `DocumentItems` counts its accepted
    // items. Each source keeps its own running total of the items (`lastTotal`).
    // All guarded by the printer's device lock.
    quint64 &DocumentOwner;
    int &DocumentItems;
    QHash<quint64, Currency> &LastTotals;
    QHash<quint64, qint64> &LastDocuments;
    QString &DocumentOwnerName;
    qint64 &DocumentActivity;
    static qint64 SteadyMs();
    // Cancels every printer's open document left idle longer than
    // "DocumentTimeout"; true when one was cancelled. Never waits for a device.
    bool ExpireAbandonedDocument();
    std::atomic<bool> &IdleReleased;

    // --- the queue ------------------------------------------------------------------------------
    // Takes the queue database: the main printer uses it, every other printer a
    // connection of its own to the same file.
    void setKelDB(std::unique_ptr<TKelDatabase> lDB);
    TKelDatabase *KelDB() const { return fKelDB.get(); }
    // The main printer's queue printer.
    void setQueuePrinter(std::unique_ptr<IQueuePrinter> lPrinter) { fMainPrinter->setQueuePrinter(std::move(lPrinter)); }
    IQueuePrinter *QueuePrinter() const { return fMainPrinter->QueuePrinter(); }
    bool PrintReceiptsFromQuee(const QString &ID, bool lNoTest) { return fMainPrinter->PrintReceiptsFromQuee(ID, lNoTest); }
    int QueeTest(int ID, const QString &inLP = QString()) { return fMainPrinter->QueeTest(ID, inLP); }
    // Makes the queue printer of a printer that joins after the queue was set up.
    std::function<void(TPrinterService &)> OnPrinterAdded;

    // --- processing locks ------------------------------------------------------------------------
    // The server-wide queue lock (every printer's queue stops while it is set).
    std::atomic<bool> LockAllQuee{false};
    // The main printer's queue print and error lock.
    std::atomic<bool> &LockPrintingFromQuee;
    std::atomic<bool> &LockAfterError;
    bool QueueBusy() const { return fMainPrinter->QueueBusy(); }
    // "Wznów przetwarzanie": clears the main printer's LockAfterError and hides the menu entry.
    void mnResumePoolClick() { fMainPrinter->mnResumePoolClick(); }
    // Sets the main printer's LockAfterError and shows the menu entry (job-file intake).
    void SetLockAfterError() { fMainPrinter->SetLockAfterError(); }

    // --- operator messages ---------------------------------------------------------------------------
    // Any thread may call it. With a window attached (setMessageWindow) the
    // message goes out through the signal `message` and the window shows it on
    // its own thread; without one it is written to the main log.
    void ShowMessage(const QString &lText, const QString &lTitle = QString(), int lIkony = 0);
    void setMessageWindow(bool on) { fMessageWindow = on; }
    bool MessageWindow() const { return fMessageWindow; }

    // --- the authorised list of the command server -------------------------------------------------
    // A connection is known by a number that is never reused within a run.
    bool IsAuthorized(quint64 lConnection) const;
    void Authorize(quint64 lConnection);
    void RemoveAuthorized(quint64 lConnection);
    // Password tries over the network, spaced and logged per peer address.
    TLoginGuard &LoginGuard() { return fLoginGuard; }

    // --- the command server -------------------------------------------------------------------
    void setTCPServer(std::unique_ptr<ITCPServerControl> lServer);
    ITCPServerControl *TCPServer() const { return fTCPServer.get(); }
    // Start and stop as the start/stop action does (core thread).
    bool StartServer();
    void StopServer();
    void acStartStopServerExecute();
    bool ServerListening() const;
    // The status display: action text, first and second panel.
    QString ServerActionText() const;
    QString ServerStatusText() const;
    QString ServerConnectionsText() const;
    // Asks the window to refresh the status display (any thread).
    void RefreshStatus();

    // --- run and exit -----------------------------------------------------------------------
    // Moves the object onto a thread of its own and starts it there: the log
    // line of the start, TimerDisconnect, and the server when "AutoStartServer".
    void StartThread();
    // The start steps on the calling thread (tests, or a caller that owns the loop).
    void Start();
    // Exit in order (timers, server, device) on the core thread; emits closed().
    // Any thread may ask; the steps run on the core's thread.
    void RequestClose();
    void Close();
    bool Closed() const { return fClosed; }
    // Ends the core thread after Close (the owner's last call).
    void StopThread();

    // True once an exit was asked for; long runs stop between documents.
    bool CloseRequested() const { return fCloseRequested; }

    // --- the service loop (serviceloop.cpp) --------------------------------------------------
    // Command-line arguments of the process (start switches "/min", "/autostart").
    void setStartArguments(const QStringList &lArgs) { fStartArguments = lArgs; }
    // One service tick (`Timer`: 5 ms until the first tick, then 250 ms).
    void TimerTimer();
    // One cron tick (`TimerCron`, every second).
    void TimerCronTimer();
    // Ticks since start (the `Tag` of Timer).
    std::atomic<int> TimerTag{0};
    bool TimerEnabled() const;
    bool TimerCronEnabled() const;
    // "/min" was given: the window starts hidden in the notification area.
    bool StartMinimized() const { return fStartMinimized; }
    // Whether the computer has a network connection to the outside (a
    // non-loopback interface that is up and running).
    static bool IsConnect();
    // Writes the start-with-the-session entry that starts lExecutable with
    // "/min": an XDG autostart file "VKPPrinter.desktop" in
    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart). False when the
    // folder or the file cannot be written.
    static bool WriteAutostartEntry(const QString &lExecutable);
    static QString AutostartEntryFile();
    // The process-wide number and date formats: "." as decimal mark, no
    // grouping, C collation of numbers in the C library as well. Set once at
    // start, on the main thread before any other thread runs (PrepareStart):
    // QLocale::setDefault and setlocale are not safe while other threads read
    // the formats. No setting feeds them, so a settings change needs no call.
    static void ApplyProcessFormats();

    // Seams of the ticks for areas that join later; each is called on the
    // core's thread when set.
    // Service tick, counter 2, when IsConnect(): the update check.
    std::function<void()> OnUpdateCheck;
    // Service tick, counter 2, HTTP on and not disabled by the branding: MonitorHTTP(true).
    std::function<void(bool)> OnMonitorHTTP;
    // Service tick, every 15 ticks after the 20th (unless the branding disables it).
    std::function<void()> OnFolderLook;
    // Service tick, every 4 x "PrinterCycle" ticks after the 20th (unless disabled).
    std::function<void()> OnFTPLook;
    // Service tick: update notice 1 (counter a multiple of 15) or 2 (of 20).
    std::function<void(int)> OnUpdateNotice;
    // Cron tick: the automatic HTTP import's interval in seconds (0: none
    // registered) and the import followed by a queue run (ImportAndQuee).
    std::function<int()> HTTPImportInterval;
    std::function<void()> OnImportAndQuee;
    // Exit, before the command server stops: cancels the HTTP requests in flight.
    std::function<void()> OnStopHTTP;
    // Cron tick: the plug-ins' cron entries and timer function.
    std::function<void()> OnPluginCron;
    // Exit, after the cron tick stopped: the plug-ins' closing hook.
    std::function<void()> OnClosing;
    // Destruction, before the command server, the queue and the facade go:
    // the plug-ins' script hosts (which may hold queue objects) are freed.
    std::function<void()> OnRelease;
    // Older general hooks, called at the end of every service / cron tick.
    std::function<void()> OnServiceTick;
    std::function<void()> OnCronTick;

Q_SIGNALS:
    // The device's options may have changed (CheckOptions of the window).
    void optionsChanged();
    void serverStatusChanged();
    // The platform's error when the server could not listen (shown to the operator).
    void serverError(const QString &lError);
    void resumeEntryVisibleChanged(bool lVisible);
    // An operator message (ShowMessage); lIkony is the message window's style.
    void message(const QString &lTitle, const QString &lText, int lIkony);
    void closed();

private:
    void CheckOptions() { Q_EMIT optionsChanged(); }
    TPrinterService *addPrinter(const QString &lId);

    bool fLogDB = true;

public:
    // The main printer's facade; use it only while holding DeviceLock().
    TKelPrinter &fPrinter;
    // The counter of the cron tick; a new connection of the main printer sets it to 0.
    std::atomic<int> TimerCronTag{0};

private:
    mutable std::mutex fAuthMutex;
    QSet<quint64> fAuthorizedList;
    TLoginGuard fLoginGuard{[this](const QString &S) { Logs(S); }};

    std::unique_ptr<ITCPServerControl> fTCPServer;
    QString fUploadFolder;
    QString fApplicationName = QStringLiteral("VKP Printer");
    std::unique_ptr<TKelDatabase> fKelDB;
    QHash<quint64, QString> fConnectionPrinters; // guarded by fAuthMutex
    QStringList fStartArguments;
    bool fStartMinimized = false;
    std::atomic<bool> fCloseRequested{false};
    QTimer *Timer = nullptr;
    QTimer *TimerCron = nullptr;
    QThread *fThread = nullptr;
    std::atomic<bool> fClosed{false};
    std::atomic<bool> fStarted{false};
    std::atomic<bool> fMessageWindow{false};
};

} // namespace vkp
