/*
 * Runs the service core. It owns the printer services (main printer first), the logs, a locked
 * copy of the configuration, the authorised connections and the command server, and it forwards
 * single-device calls to the main printer. The constructor binds reference members to the main
 * printer's fields, and LoadConfigs and LoadPrinters fill in the printers before the start.
 * StartThread starts the printers' threads, moves the core onto its own thread and runs Start
 * there, which starts the server and the two ticks. Close, StopThread and the destructor take
 * things down in the reverse order, ending with the queue database.
 */
#include "service/homeservice.h"

#include "foundation/database/keldatabase.h"
#include "foundation/utils/keldates.h"
#include "service/printerconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace vkp {

// The main printer is made in the initializer list before the reference members bind to its
// fields, which works because fPrinters and fMainPrinter are declared ahead of them. Both timers
// are only made and wired here; Start starts them.
THomeService::THomeService(IConfigStore *lStore, QObject *parent)
    : QObject(parent), fStore(lStore), fMainPrinter(addPrinter(kMainPrinterId)),
      AutoDisconnectCountdown(fMainPrinter->AutoDisconnectCountdown), DocumentOwner(fMainPrinter->DocumentOwner),
      DocumentItems(fMainPrinter->DocumentItems), LastTotals(fMainPrinter->LastTotals),
      LastDocuments(fMainPrinter->LastDocuments), DocumentOwnerName(fMainPrinter->DocumentOwnerName),
      DocumentActivity(fMainPrinter->DocumentActivity), IdleReleased(fMainPrinter->IdleReleased),
      LockPrintingFromQuee(fMainPrinter->LockPrintingFromQuee), LockAfterError(fMainPrinter->LockAfterError),
      fPrinter(fMainPrinter->fPrinter)
{
    // The service loop (serviceloop.cpp): both ticks start with the core.
    Timer = new QTimer(this);
    Timer->setInterval(5);
    connect(Timer, &QTimer::timeout, this, &THomeService::TimerTimer);
    TimerCron = new QTimer(this);
    TimerCron->setInterval(1000);
    connect(TimerCron, &QTimer::timeout, this, &THomeService::TimerCronTimer);
}

THomeService::~THomeService()
{
    StopThread();
    // Close runs here only when Start ran without StartThread, since StopThread already closes a
    // threaded core.
    if (fStarted && !fClosed)
        Close();
    if (OnRelease)
        OnRelease();
    // The server's handlers use the printers; they end before anything else goes.
    fTCPServer.reset();
    // The printers' threads end and their queue printers and facades let go of
    // the queue database before it goes.
    for (auto &p : fPrinters)
        p->StopThread();
    for (auto &p : fPrinters)
        p->ReleaseAttached();
    // The printers let go of their queue printers and database handles before fKelDB is freed,
    // because the main printer borrows that object and the others own clones of it.
    for (auto &p : fPrinters) {
        p->setQueuePrinter(nullptr);
        p->setKelDB(nullptr, false);
    }
    fKelDB.reset();
    fPrinters.clear();
}

// --- the printers ----------------------------------------------------------------------------

TPrinterService *THomeService::addPrinter(const QString &lId)
{
    auto p = std::make_unique<TPrinterService>(*this, lId);
    TPrinterService *raw = p.get();
    fPrinters.push_back(std::move(p));
    // Only the first printer, the main one, relays these signals; with DirectConnection they are
    // re-emitted on whatever thread the printer emits them from.
    if (fPrinters.size() == 1) {
        // The window and the single-device callers follow the main printer.
        connect(raw, &TPrinterService::optionsChanged, this, &THomeService::optionsChanged, Qt::DirectConnection);
        connect(raw, &TPrinterService::resumeEntryVisibleChanged, this, &THomeService::resumeEntryVisibleChanged,
                Qt::DirectConnection);
    }
    return raw;
}

TPrinterService *THomeService::Printer(const QString &lId) const
{
    // An empty id means the main printer; otherwise ids are compared without regard to letter
    // case.
    if (lId.isEmpty())
        return fMainPrinter;
    for (const auto &p : fPrinters)
        if (p->Id().compare(lId, Qt::CaseInsensitive) == 0)
            return p.get();
    return nullptr;
}

QList<TPrinterService *> THomeService::Printers() const
{
    QList<TPrinterService *> out;
    for (const auto &p : fPrinters)
        out << p.get();
    return out;
}

void THomeService::LoadPrinters()
{
    if (!fStore)
        return;
    // Ids that already have a service are skipped, so a repeated call adds only new printers.
    // After the start a new id is only logged, because fPrinters must stay fixed while the server
    // runs.
    for (const QString &id : StoredPrinterIds(*fStore)) {
        if (Printer(id))
            continue;
        if (fStarted) {
            Logs(QStringLiteral("Aplikacja: Drukarka ") + id + QStringLiteral(" zacznie pracę po ponownym uruchomieniu."));
            continue;
        }
        TPrinterService *p = addPrinter(id);
        p->LoadConfig(fStore);
        p->setLogDB(fLogDB);
        // Each added printer gets its own connection to the queue file. A failed clone is logged,
        // and the printer is still handed nullptr marked as owned.
        if (fKelDB) {
            TKelDatabase *own = fKelDB->CloneDB(nullptr, QStringLiteral("printer ") + id);
            if (!own)
                Logs(QStringLiteral("Aplikacja: Drukarka ") + id + QStringLiteral(": nie udało się połączyć z bazą danych kolejki."));
            p->setKelDB(own, true);
        }
        if (OnPrinterAdded)
            OnPrinterAdded(*p);
    }
}

TPrinterService &THomeService::ConnectionPrinter(quint64 lConnection) const
{
    QString id;
    {
        // fAuthMutex is held only for the map read. A connection with no entry, or whose printer
        // is not found, falls back to the main printer.
        std::lock_guard<std::mutex> g(fAuthMutex);
        id = fConnectionPrinters.value(lConnection);
    }
    TPrinterService *p = id.isEmpty() ? nullptr : Printer(id);
    return p ? *p : *fMainPrinter;
}

void THomeService::SetConnectionPrinter(quint64 lConnection, const QString &lId)
{
    std::lock_guard<std::mutex> g(fAuthMutex);
    // Choosing the main printer erases the entry, so the map holds only connections that picked
    // another printer.
    if (IsMainPrinter(lId))
        fConnectionPrinters.remove(lConnection);
    else
        fConnectionPrinters.insert(lConnection, lId);
}

// --- set-up --------------------------------------------------------------------------

void THomeService::setDataFolder(const QString &lFolder) { fLogs.setDataFolder(lFolder); }
QString THomeService::DataFolder() const { return fLogs.dataFolder(); }
void THomeService::setDeveloperMode(bool on) { fLogs.setDeveloperMode(on); }
bool THomeService::DeveloperMode() const { return fLogs.developerMode(); }

void THomeService::setUploadFolder(const QString &lFolder)
{
    std::lock_guard<std::mutex> g(fConfigMutex);
    fUploadFolder = lFolder;
}

QString THomeService::UploadFolder() const
{
    {
        std::lock_guard<std::mutex> g(fConfigMutex);
        if (!fUploadFolder.isEmpty())
            return fUploadFolder;
        // A blank or whitespace-only setting counts as unset, and a set value is returned trimmed.
        if (!fConfig.lGlobalUploadFolder.trimmed().isEmpty())
            return fConfig.lGlobalUploadFolder.trimmed();
    }
    // Never the working directory, which depends on how the process was started.
    return QDir(DataFolder()).filePath(QStringLiteral("uploads"));
}

void THomeService::setApplicationName(const QString &lName)
{
    std::lock_guard<std::mutex> g(fConfigMutex);
    fApplicationName = lName;
}

QString THomeService::ApplicationName() const
{
    std::lock_guard<std::mutex> g(fConfigMutex);
    return fApplicationName;
}

QString THomeService::VersionFull()
{
    QStringList parts = QStringLiteral(VKP_VERSION).split(QLatin1Char('.'));
    while (parts.size() < 4)
        parts << QStringLiteral("0");
    return parts.mid(0, 4).join(QLatin1Char('.'));
}

QString THomeService::VersionShort()
{
    // Fixed at build time; every "#HELLO" answers with it.
    static const QString shortVersion = [] {
        // VersionFull always has four parts, so parts[1] exists.
        const QStringList parts = VersionFull().split(QLatin1Char('.'));
        return parts[0] + QLatin1Char('.') + parts[1];
    }();
    return shortVersion;
}

// --- configuration ----------------------------------------------------------------------

void THomeService::LoadConfigs()
{
    TConfig cfg;
    // Without a store the TConfig defaults stay, and any problems found while loading go to the
    // main log.
    if (fStore)
        cfg = LoadConfig(*fStore, [this](const QString &S) { Logs(S); });
    {
        std::lock_guard<std::mutex> g(fConfigMutex);
        fConfig = cfg;
    }
    // Existing printers load first; LoadPrinters then adds and loads only the new ones, so no
    // printer loads twice.
    for (const auto &p : fPrinters)
        p->LoadConfig(fStore);
    LoadPrinters();
}

bool THomeService::SavePrinterSettings() { return fMainPrinter->SavePrinterSettings(); }

TConfig THomeService::Config() const
{
    std::lock_guard<std::mutex> g(fConfigMutex);
    return fConfig;
}

void THomeService::UpdateConfig(const std::function<void(TConfig &)> &lChange)
{
    {
        std::lock_guard<std::mutex> g(fConfigMutex);
        lChange(fConfig);
    }
    // lChange runs twice, first on the core's fields and then on the main printer's copy, so it
    // must give the same result both times.
    fMainPrinter->UpdateOwnConfig(lChange);
}

// --- the devices ---------------------------------------------------------------------------

qint64 THomeService::SteadyMs()
{
    // steady_clock ignores wall-clock changes, so intervals measured with it stay right across a
    // clock adjustment.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool THomeService::ExpireAbandonedDocument()
{
    bool any = false;
    for (const auto &p : fPrinters)
        any = p->ExpireAbandonedDocument() || any;
    return any;
}

void THomeService::setLogDB(bool on)
{
    // The value is kept so that printers added later by LoadPrinters start with the same setting.
    fLogDB = on;
    for (const auto &p : fPrinters)
        p->setLogDB(on);
}

void THomeService::ApplyLogDB()
{
    for (const auto &p : fPrinters)
        p->ApplyLogDB();
}

// --- the queue -----------------------------------------------------------------------------

void THomeService::setKelDB(std::unique_ptr<TKelDatabase> lDB)
{
    for (const auto &p : fPrinters) {
        if (p.get() == fMainPrinter) {
            // The main printer borrows the database (not owned); every other printer gets an owned
            // clone, and a null lDB leaves them all with nullptr.
            p->setKelDB(lDB.get(), false);
            continue;
        }
        TKelDatabase *own = lDB ? lDB->CloneDB(nullptr, QStringLiteral("printer ") + p->Id()) : nullptr;
        p->setKelDB(own, true);
    }
    // lDB is moved only after the loop, so it still points at the database while the clones are
    // made; any earlier database is freed only after every printer holds the new one.
    fKelDB = std::move(lDB);
}

// --- operator messages ------------------------------------------------------------------

void THomeService::ShowMessage(const QString &lText, const QString &lTitle, int lIkony)
{
    if (fMessageWindow) {
        Q_EMIT message(lTitle, lText, lIkony);
        return;
    }
    QString text = lText;
    // CR LF is replaced before LF, so a Windows line break becomes one space: "a\r\nb" under the
    // title "T" logs as "Komunikat: T - a b".
    text.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    Logs(QStringLiteral("Komunikat: ") + (lTitle.isEmpty() ? QString() : lTitle + QStringLiteral(" - ")) + text);
}

// --- authorised list ----------------------------------------------------------------------------

bool THomeService::IsAuthorized(quint64 lConnection) const
{
    std::lock_guard<std::mutex> g(fAuthMutex);
    return fAuthorizedList.contains(lConnection);
}

void THomeService::Authorize(quint64 lConnection)
{
    std::lock_guard<std::mutex> g(fAuthMutex);
    fAuthorizedList.insert(lConnection);
}

void THomeService::RemoveAuthorized(quint64 lConnection)
{
    std::lock_guard<std::mutex> g(fAuthMutex);
    fAuthorizedList.remove(lConnection);
}

// --- the command server --------------------------------------------------------------------------

void THomeService::setTCPServer(std::unique_ptr<ITCPServerControl> lServer) { fTCPServer = std::move(lServer); }

bool THomeService::StartServer()
{
    if (!fTCPServer)
        return false;
    // Already listening counts as success and logs nothing.
    if (fTCPServer->Listening())
        return true;
    QString error;
    // The configured port is cast to quint16, the width Start takes.
    if (!fTCPServer->Start(static_cast<quint16>(Config().lGlobalServerPort), error)) {
        Logs(QStringLiteral("Serwer: Status:") + error);
        Q_EMIT serverError(error);
        RefreshStatus();
        return false;
    }
    Logs(QStringLiteral("Serwer: Uruchomiono"));
    RefreshStatus();
    return true;
}

void THomeService::StopServer()
{
    if (!fTCPServer || !fTCPServer->Listening())
        return;
    fTCPServer->Stop();
    Logs(QStringLiteral("Serwer: Zatrzymano"));
    RefreshStatus();
}

void THomeService::acStartStopServerExecute()
{
    if (ServerListening())
        StopServer();
    else
        StartServer();
}

bool THomeService::ServerListening() const { return fTCPServer && fTCPServer->Listening(); }

QString THomeService::ServerActionText() const
{
    return ServerListening() ? QStringLiteral("Wyłącz serwer") : QStringLiteral("Uruchom serwer");
}

QString THomeService::ServerStatusText() const
{
    return ServerListening() ? QStringLiteral("Serwer uruchomiony") : QStringLiteral("Serwer wyłączony");
}

QString THomeService::ServerConnectionsText() const
{
    return ServerListening() ? QString::number(fTCPServer->ConnectionCount()) : QStringLiteral("0");
}

void THomeService::RefreshStatus() { Q_EMIT serverStatusChanged(); }

// --- run and exit ----------------------------------------------------------------------------

void THomeService::StartThread()
{
    // Once the core thread exists, a second call does nothing.
    if (fThread)
        return;
    // Each printer on a thread of its own first: the core's start may already
    // ask them for work.
    for (const auto &p : fPrinters)
        p->StartThread();
    fThread = new QThread;
    fThread->setObjectName(QStringLiteral("vkp-core"));
    moveToThread(fThread);
    fThread->start();
    // The call waits until Start has run on the core thread, so the caller returns with the core
    // started; it must not be made from the core thread itself.
    QMetaObject::invokeMethod(this, &THomeService::Start, Qt::BlockingQueuedConnection);
}

void THomeService::Start()
{
    // exchange turns a repeated call into a no-op. Printers without a thread of their own, as when
    // tests call Start directly, start here on this thread.
    if (fStarted.exchange(true))
        return;
    Logs(QStringLiteral("Aplikacja: Uruchomiono. Wersja: ") + VersionFull());
    const TConfig c = Config();
    for (const auto &p : fPrinters)
        if (!p->HasThread())
            p->Start();
    if (c.lGlobalAutoStartServer && Switches.TCPServer)
        StartServer();
    // The service tick (5 ms until its first tick) and the cron tick.
    Timer->setInterval(5);
    // Start runs on the core thread, so the timers are started on the thread that owns them and
    // fire there.
    Timer->start();
    TimerCron->start();
}

void THomeService::RequestClose()
{
    // The flag is set at once, so long runs on other threads see it before the queued Close
    // reaches the core thread.
    fCloseRequested = true;
    QMetaObject::invokeMethod(this, &THomeService::Close, Qt::QueuedConnection);
}

void THomeService::Close()
{
    // exchange lets only the first call run the steps, even when RequestClose and StopThread both
    // ask.
    if (fClosed.exchange(true))
        return;
    fCloseRequested = true;
    // 1: the cron tick, then the plug-ins' closing hook; 2: the service tick.
    TimerCron->stop();
    if (OnClosing)
        OnClosing();
    Timer->stop();
    for (const auto &p : fPrinters)
        p->ApplyAutoDisconnect(false);
    // 3: HTTP requests in flight are cancelled; the FTP client joins here.
    if (OnStopHTTP)
        OnStopHTTP();
    // 4: the command server.
    StopServer();
    // 5: the devices (each waits for its printer's document in hand).
    for (const auto &p : fPrinters)
        p->DisconnectFromPrinter();
    Q_EMIT closed();
}

void THomeService::StopThread()
{
    if (!fThread)
        return;
    // A core that is not closed yet is closed on its own thread first, and this call waits for the
    // steps to finish.
    if (!fClosed)
        QMetaObject::invokeMethod(this, &THomeService::Close, Qt::BlockingQueuedConnection);
    // The plug-ins' alert timer and the other timers attached to the core stop
    // on the core's thread before the object comes back.
    EndObjectThread(*this, fThread);
    // The printers' threads end only after the core's thread has ended, so no tick of the core can
    // reach a printer whose thread has stopped.
    for (const auto &p : fPrinters)
        p->StopThread();
}

} // namespace vkp
