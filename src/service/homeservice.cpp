#include "service/homeservice.h"

#include "foundation/database/keldatabase.h"
#include "foundation/utils/keldates.h"
#include "printer/makerlib/makerlibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace vkp {

THomeService::THomeService(IConfigStore *lStore, QObject *parent)
    : QObject(parent), fStore(lStore), fSerialPort(std::make_unique<TSerialPort>())
{
    fPrinter.Log = [this](const void *, const QString &S) { fLogs.Logs(S); };
    fPrinter.LowLog = [this](const void *, const QString &S) { fLogs.PrinterLogs(S); };
    fPrinter.setRaiseError(false);
    // One serial port for every serial driver; it is opened by the driver that
    // connects, always under the device lock.
    fPrinter.setSerial(fSerialPort.get());
    ApplyLogDB();

    TimerDisconnect = new QTimer(this);
    TimerDisconnect->setObjectName(QStringLiteral("TimerDisconnect")); // the settings dialog switches it
    TimerDisconnect->setInterval(1000);
    connect(TimerDisconnect, &QTimer::timeout, this, &THomeService::TimerDisconnectTimer);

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
    if (fStarted && !fClosed)
        Close();
    if (OnRelease)
        OnRelease();
    // The server's handlers use this object; they end before anything else goes.
    fTCPServer.reset();
    // The queue printer and the facade use the queue database: they let go first.
    fQueuePrinter.reset();
    fPrinter.QueuePrinter = nullptr;
    fPrinter.setKelDB(nullptr);
    fKelDB.reset();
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
        const QStringList parts = VersionFull().split(QLatin1Char('.'));
        return parts[0] + QLatin1Char('.') + parts[1];
    }();
    return shortVersion;
}

// --- configuration ----------------------------------------------------------------------

void THomeService::LoadConfigs()
{
    TConfig cfg;
    if (fStore)
        cfg = LoadConfig(*fStore, [this](const QString &S) { Logs(S); });
    {
        std::lock_guard<std::mutex> g(fConfigMutex);
        fConfig = cfg;
    }
    // "AutoDisconnect" is the enabled state of TimerDisconnect; once running,
    // the timer is switched on its own thread.
    if (fStarted)
        QMetaObject::invokeMethod(this, [this, on = cfg.lGlobalAutoDisconnect] {
            if (on)
                TimerDisconnect->start();
            else
                TimerDisconnect->stop();
        });
}

bool THomeService::SavePrinterSettings()
{
    if (!fStore)
        return false;
    vkp::SavePrinterSettings(*fStore, Config());
    return true;
}

TConfig THomeService::Config() const
{
    std::lock_guard<std::mutex> g(fConfigMutex);
    return fConfig;
}

void THomeService::UpdateConfig(const std::function<void(TConfig &)> &lChange)
{
    std::lock_guard<std::mutex> g(fConfigMutex);
    lChange(fConfig);
}

// --- the device ----------------------------------------------------------------------------

bool THomeService::ConnectToPrinter()
{
    std::lock_guard<TDeviceLock> device(fDeviceLock);
    const TConfig c = Config();
    bool connected = fPrinter.Connected();
    const bool lan = c.lGlobalPrinterInterface != 0;
    const bool simulate = c.lGlobalPrinterProtocol.compare(QLatin1String("Simulate"), Qt::CaseInsensitive) == 0;
    const bool ready = lan ? (!c.lGlobalPrinterIP.isEmpty() && c.lGlobalPrinterIPPort > 0)
                           : ((!c.lGlobalPrinterPort.isEmpty() && !c.lGlobalPrinterProtocol.isEmpty()) || simulate);
    QString error;
    if (!connected && ready) {
        if (!lan)
            Logs(QStringLiteral("Drukarka: Łączenie do drukarki na porcie ") + c.lGlobalPrinterPort +
                 QStringLiteral(", protokół: ") + c.lGlobalPrinterProtocol + QStringLiteral("..."));
        else
            Logs(QStringLiteral("Drukarka: Łączenie do drukarki  ") + c.lGlobalPrinterIP + QLatin1Char(':') +
                 QString::number(c.lGlobalPrinterIPPort) + QStringLiteral(" protokół: ") +
                 c.lGlobalPrinterProtocol + QStringLiteral("..."));
        fPrinter.setDelay(c.lGlobalDelay);
        SetMakerLibraryPath(QStringLiteral("Elzab"), c.lGlobalElzabLibrary);
        SetMakerLibraryPath(QStringLiteral("Farex"), c.lGlobalFarexLibrary);
        const bool ok = fPrinter.Connect(c.lGlobalPrinterInterface, c.lGlobalPrinterProtocol, c.lGlobalPrinterPort,
                                         c.lGlobalPrinterIP, c.lGlobalPrinterIPPort);
        if (ok) {
            LogsRemoveLast(QStringLiteral("Drukarka:"));
            if (!lan)
                Logs(QStringLiteral("Drukarka: Nawiązano połączenie na porcie ") + fPrinter.COM() +
                     QStringLiteral(", protokół: ") + fPrinter.Protocol());
            else
                Logs(QStringLiteral("Drukarka: Nawiązano połączenie z ") + c.lGlobalPrinterIP + QLatin1Char(':') +
                     QString::number(c.lGlobalPrinterIPPort) + QStringLiteral(", protokół: ") + fPrinter.Protocol());
            Logs(QStringLiteral("  Name:") + fPrinter.GetVersionName());
            const QDateTime when = DateTimeToQDateTime(fPrinter.GetDateTime());
            Logs(QStringLiteral("  Date:") + when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
            TimerCronTag = 0;
            IdleReleased = false;
        } else {
            // The text as kept: a "#E<code>#" failure keeps its own code.
            error = fPrinter.RawLastErrorStr();
            Logs(QStringLiteral("Drukarka: Błąd! Nie udało się nawiązać połączenia!"));
        }
    }
    connected = fPrinter.Connected();
    // Asking for the state clears the facade's error text; the caller answers with it.
    if (!error.isEmpty())
        fPrinter.setLastErrorStr(error);
    CheckOptions();
    return connected;
}

bool THomeService::DisconnectFromPrinter()
{
    std::lock_guard<TDeviceLock> device(fDeviceLock);
    try {
        fPrinter.Disconnect();
    } catch (...) {
    }
    Logs(QStringLiteral("Drukarka: Rozłączono."));
    // No action update here: the operator's actions keep the options of the
    // last connection, so that a manual operation can connect the device
    // again after the idle disconnection.
    return true;
}

void THomeService::TimerDisconnectTimer()
{
    int c = AutoDisconnectCountdown.load();
    do {
        if (c <= 0)
            return;
    } while (!AutoDisconnectCountdown.compare_exchange_weak(c, c - 1));
    if (c - 1 != 0)
        return;
    // Never wait for the device from a tick: when it is busy, the work that
    // holds it restarts the countdown anyway; otherwise try again next second.
    std::unique_lock<TDeviceLock> device(fDeviceLock, std::try_to_lock);
    if (!device.owns_lock()) {
        int zero = 0;
        AutoDisconnectCountdown.compare_exchange_strong(zero, 1);
        return;
    }
    if (AutoDisconnectCountdown.load() != 0)
        return; // a command has just claimed the device
    // A document open on the device would be cancelled by the release: the
    // device stays while a source has one open. A buffered document does not
    // use the device until its close, so the port is released for other
    // programs as usual, and the close connects again.
    if (DocumentOwner != 0 && !fPrinter.BuffersReceipts()) {
        RestartCountdown();
        return;
    }
    DisconnectFromPrinter();
    IdleReleased = true;
}

qint64 THomeService::SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool THomeService::ExpireAbandonedDocument()
{
    const int limit = Config().lGlobalDocumentTimeout;
    if (limit <= 0)
        return false;
    std::unique_lock<TDeviceLock> device(fDeviceLock, std::try_to_lock);
    if (!device.owns_lock() || DocumentOwner == 0 || SteadyMs() - DocumentActivity < qint64(limit) * 1000)
        return false;
    try {
        fPrinter.TransactionCancel();
    } catch (...) {
    }
    DocumentOwner = 0;
    Logs(QStringLiteral("Serwer: Anulowano dokument porzucony (%1): brak komend przez %2 s")
             .arg(DocumentOwnerName)
             .arg(limit));
    DocumentOwnerName.clear();
    return true;
}

bool THomeService::TimerDisconnectEnabled() const { return TimerDisconnect->isActive(); }

void THomeService::setLogDB(bool on)
{
    std::lock_guard<TDeviceLock> device(fDeviceLock);
    fLogDB = on;
    ApplyLogDB();
}

void THomeService::ApplyLogDB()
{
    std::lock_guard<TDeviceLock> device(fDeviceLock);
    // Without a queue database there is nothing to buffer into: documents go
    // straight to the device until the queue is attached.
    fPrinter.setBuffersReceipts(fLogDB && fPrinter.KelDB() != nullptr);
}

// --- the queue -----------------------------------------------------------------------------

void THomeService::setKelDB(std::unique_ptr<TKelDatabase> lDB)
{
    std::lock_guard<TDeviceLock> device(fDeviceLock);
    fPrinter.setKelDB(lDB.get());
    fKelDB = std::move(lDB);
    ApplyLogDB();
}

void THomeService::setQueuePrinter(std::unique_ptr<IQueuePrinter> lPrinter)
{
    std::lock_guard<TDeviceLock> device(fDeviceLock);
    fQueuePrinter = std::move(lPrinter);
    if (fQueuePrinter)
        fPrinter.QueuePrinter = [this](const QString &lID, bool lNoTest) { return PrintReceiptsFromQuee(lID, lNoTest); };
    else
        fPrinter.QueuePrinter = nullptr;
}

bool THomeService::PrintReceiptsFromQuee(const QString &ID, bool lNoTest)
{
    return fQueuePrinter ? fQueuePrinter->PrintReceiptsFromQuee(ID, lNoTest) : false;
}

int THomeService::QueeTest(int ID, const QString &inLP)
{
    return fQueuePrinter ? fQueuePrinter->QueeTest(ID, inLP) : -1;
}

// --- processing locks ------------------------------------------------------------------------

void THomeService::mnResumePoolClick()
{
    LockAfterError = false;
    Q_EMIT resumeEntryVisibleChanged(false);
}

void THomeService::SetLockAfterError()
{
    LockAfterError = true;
    Q_EMIT resumeEntryVisibleChanged(true);
}

// --- operator messages ------------------------------------------------------------------

void THomeService::ShowMessage(const QString &lText, const QString &lTitle, int lIkony)
{
    if (fMessageWindow) {
        Q_EMIT message(lTitle, lText, lIkony);
        return;
    }
    QString text = lText;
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
    if (fTCPServer->Listening())
        return true;
    QString error;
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
    if (fThread)
        return;
    fThread = new QThread;
    fThread->setObjectName(QStringLiteral("vkp-core"));
    moveToThread(fThread);
    fThread->start();
    QMetaObject::invokeMethod(this, &THomeService::Start, Qt::BlockingQueuedConnection);
}

void THomeService::Start()
{
    if (fStarted.exchange(true))
        return;
    Logs(QStringLiteral("Aplikacja: Uruchomiono. Wersja: ") + VersionFull());
    const TConfig c = Config();
    if (c.lGlobalAutoDisconnect)
        TimerDisconnect->start();
    if (c.lGlobalAutoStartServer && Switches.TCPServer)
        StartServer();
    // The service tick (5 ms until its first tick) and the cron tick.
    Timer->setInterval(5);
    Timer->start();
    TimerCron->start();
}

void THomeService::RequestClose()
{
    fCloseRequested = true;
    QMetaObject::invokeMethod(this, &THomeService::Close, Qt::QueuedConnection);
}

void THomeService::Close()
{
    if (fClosed.exchange(true))
        return;
    fCloseRequested = true;
    // 1: the cron tick, then the plug-ins' closing hook; 2: the service tick.
    TimerCron->stop();
    if (OnClosing)
        OnClosing();
    Timer->stop();
    TimerDisconnect->stop();
    // 3: HTTP requests in flight are cancelled; the FTP client joins here.
    if (OnStopHTTP)
        OnStopHTTP();
    // 4: the command server.
    StopServer();
    // 5: the device.
    DisconnectFromPrinter();
    Q_EMIT closed();
}

void THomeService::StopThread()
{
    if (!fThread)
        return;
    if (!fClosed)
        QMetaObject::invokeMethod(this, &THomeService::Close, Qt::BlockingQueuedConnection);
    // Hand the object back to the caller's thread before its own thread ends.
    // Timers still running (the plug-ins' alert timer and whatever else was
    // attached to the core) are stopped first, on their own thread: moving a
    // running timer makes Qt post a call to re-register it on the target thread,
    // and that call is never delivered once the caller's event loop has ended,
    // so its timer list would be lost.
    QThread *target = QThread::currentThread();
    QMetaObject::invokeMethod(
        this,
        [this, target] {
            for (QTimer *t : findChildren<QTimer *>())
                t->stop();
            moveToThread(target);
        },
        Qt::BlockingQueuedConnection);
    fThread->quit();
    fThread->wait();
    delete fThread;
    fThread = nullptr;
}

} // namespace vkp
