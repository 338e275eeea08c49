#include "service/printerservice.h"

#include "foundation/database/keldatabase.h"
#include "foundation/utils/keldates.h"
#include "printer/makerlib/makerlibrary.h"
#include "service/homeservice.h"
#include "service/printerconfig.h"

#include <QThread>
#include <QTimer>

namespace vkp {

TPrinterService::TPrinterService(THomeService &lHome, const QString &lId)
    : fHome(lHome), fId(lId), fLogTag(QLatin1Char('[') + lId + QStringLiteral("] ")),
      fSerialPort(std::make_unique<TSerialPort>())
{
    setObjectName(QStringLiteral("printer-") + lId);
    fPrinter.Log = [this](const void *, const QString &S) { Logs(S); };
    fPrinter.LowLog = [this](const void *, const QString &S) { PrinterLogs(S); };
    fPrinter.setRaiseError(false);
    // One serial port for every serial driver of this printer; it is opened by
    // the driver that connects, always under the device lock.
    fPrinter.setSerial(fSerialPort.get());
    fPrinter.setQueuePrinterId(lId);
    ApplyLogDB();

    TimerDisconnect = new QTimer(this);
    TimerDisconnect->setObjectName(QStringLiteral("TimerDisconnect")); // the settings dialog switches it
    TimerDisconnect->setInterval(1000);
    connect(TimerDisconnect, &QTimer::timeout, this, &TPrinterService::TimerDisconnectTimer);
    TimerReconnect = new QTimer(this);
    TimerReconnect->setInterval(kReconnectSeconds * 1000);
    connect(TimerReconnect, &QTimer::timeout, this, &TPrinterService::TimerReconnectTimer);
}

TPrinterService::~TPrinterService()
{
    StopThread();
    // The queue printer and the facade use the queue connection: they let go first.
    fQueuePrinter.reset();
    fPrinter.QueuePrinter = nullptr;
    fPrinter.setKelDB(nullptr);
    fOwnedDB.reset();
}

bool TPrinterService::IsMain() const { return IsMainPrinter(fId); }

// --- logs ---------------------------------------------------------------------------------

void TPrinterService::Logs(const QString &S) { fHome.EventLog().Logs(fLogTag + S); }
void TPrinterService::PrinterLogs(const QString &S) { fHome.EventLog().PrinterLogs(fLogTag + S); }
void TPrinterService::LogsRemoveLast(const QString &S) { fHome.EventLog().LogsRemoveLast(fLogTag + S); }

// --- configuration ----------------------------------------------------------------------------

void TPrinterService::LoadConfig(const IConfigStore *lStore)
{
    TConfig cfg;
    if (lStore)
        cfg = LoadPrinterConfig(*lStore, fId, [this](const QString &S) { Logs(S); });
    {
        std::lock_guard<std::mutex> g(fConfigMutex);
        fConfig = cfg;
    }
    if (fStarted)
        ApplyAutoDisconnect(cfg.lGlobalAutoDisconnect);
}

TConfig TPrinterService::Config() const
{
    std::lock_guard<std::mutex> g(fConfigMutex);
    return fConfig;
}

void TPrinterService::UpdateConfig(const std::function<void(TConfig &)> &lChange)
{
    // The main printer's fields are the server's as well: both change.
    if (IsMain()) {
        fHome.UpdateConfig(lChange);
        return;
    }
    UpdateOwnConfig(lChange);
}

void TPrinterService::UpdateOwnConfig(const std::function<void(TConfig &)> &lChange)
{
    std::lock_guard<std::mutex> g(fConfigMutex);
    lChange(fConfig);
}

bool TPrinterService::SavePrinterSettings()
{
    IConfigStore *store = fHome.ConfigStore();
    if (!store)
        return false;
    TPrinterConfigStore view(*store, fId);
    vkp::SavePrinterSettings(view, Config());
    return true;
}

// --- the device ------------------------------------------------------------------------------

bool TPrinterService::ConnectToPrinter(bool lQuiet)
{
    std::lock_guard<TDeviceLock> device(fDeviceLock);
    const TConfig c = Config();
    bool connected = fPrinter.Connected();
    // The check met a device that no longer answers: no connection is tried
    // here (it would hold the device for the driver's whole waits); the
    // printer goes offline and the background reconnect takes over.
    if (!connected && fPrinter.DeviceSilent()) {
        NoteDeviceSilence();
        fPrinter.setLastErrorStr(kOfflineText);
        return false;
    }
    const bool lan = c.lGlobalPrinterInterface != 0;
    const bool simulate = c.lGlobalPrinterProtocol.compare(QLatin1String("Simulate"), Qt::CaseInsensitive) == 0;
    const bool ready = lan ? (!c.lGlobalPrinterIP.isEmpty() && c.lGlobalPrinterIPPort > 0)
                           : ((!c.lGlobalPrinterPort.isEmpty() && !c.lGlobalPrinterProtocol.isEmpty()) || simulate);
    QString error;
    if (!connected && ready) {
        // The background reconnect logs only its outcome.
        if (!lQuiet && !lan)
            Logs(QStringLiteral("Drukarka: Łączenie do drukarki na porcie ") + c.lGlobalPrinterPort +
                 QStringLiteral(", protokół: ") + c.lGlobalPrinterProtocol + QStringLiteral("..."));
        else if (!lQuiet)
            Logs(QStringLiteral("Drukarka: Łączenie do drukarki  ") + c.lGlobalPrinterIP + QLatin1Char(':') +
                 QString::number(c.lGlobalPrinterIPPort) + QStringLiteral(" protokół: ") +
                 c.lGlobalPrinterProtocol + QStringLiteral("..."));
        fPrinter.setDelay(c.lGlobalDelay);
        SetMakerLibraryPath(QStringLiteral("Elzab"), c.lGlobalElzabLibrary);
        SetMakerLibraryPath(QStringLiteral("Farex"), c.lGlobalFarexLibrary);
        const bool ok = fPrinter.Connect(c.lGlobalPrinterInterface, c.lGlobalPrinterProtocol, c.lGlobalPrinterPort,
                                         c.lGlobalPrinterIP, c.lGlobalPrinterIPPort);
        if (ok) {
            if (!lQuiet)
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
            if (IsMain())
                fHome.TimerCronTag = 0;
            IdleReleased = false;
        } else {
            // The text as kept: a "#E<code>#" failure keeps its own code.
            error = fPrinter.RawLastErrorStr();
            if (!lQuiet)
                Logs(QStringLiteral("Drukarka: Błąd! Nie udało się nawiązać połączenia!"));
        }
    }
    connected = fPrinter.Connected();
    // Asking for the state clears the facade's error text; the caller answers with it.
    if (!error.isEmpty())
        fPrinter.setLastErrorStr(error);
    Q_EMIT optionsChanged();
    return connected;
}

void TPrinterService::NoteDeviceSilence()
{
    if (Offline || !fPrinter.DeviceSilent())
        return;
    Offline = true;
    Logs(QStringLiteral("Drukarka: Urządzenie nie odpowiada; komendy są odrzucane, ponowne łączenie co %1 s w tle.")
             .arg(kReconnectSeconds));
    QMetaObject::invokeMethod(this, [this] {
        if (!fHome.CloseRequested())
            TimerReconnect->start();
    });
}

void TPrinterService::TimerReconnectTimer()
{
    if (!Offline || fHome.CloseRequested()) {
        TimerReconnect->stop();
        return;
    }
    // Commands do not wait for the lock while the printer is offline; when it
    // is taken anyway (an operation that began before), try next time.
    std::unique_lock<TDeviceLock> device(fDeviceLock, std::try_to_lock);
    if (!device.owns_lock())
        return;
    try {
        fPrinter.Disconnect();
    } catch (...) {
    }
    if (!ConnectToPrinter(true) || fPrinter.DeviceSilent())
        return;
    Offline = false;
    TimerReconnect->stop();
    Logs(QStringLiteral("Drukarka: Urządzenie znów odpowiada."));
    RestartCountdown();
    device.unlock();
    // The documents that waited print now.
    RequestQueueRun();
}

bool TPrinterService::DisconnectFromPrinter()
{
    std::lock_guard<TDeviceLock> device(fDeviceLock);
    try {
        fPrinter.Disconnect();
    } catch (...) {
    }
    Logs(QStringLiteral("Drukarka: Rozłączono."));
    return true;
}

void TPrinterService::TimerDisconnectTimer()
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

bool TPrinterService::TimerDisconnectEnabled() const { return TimerDisconnect->isActive(); }

void TPrinterService::ApplyAutoDisconnect(bool lOn)
{
    QMetaObject::invokeMethod(this, [this, lOn] {
        if (lOn)
            TimerDisconnect->start();
        else
            TimerDisconnect->stop();
    });
}

bool TPrinterService::ExpireAbandonedDocument()
{
    const int limit = Config().lGlobalDocumentTimeout;
    if (limit <= 0)
        return false;
    std::unique_lock<TDeviceLock> device(fDeviceLock, std::try_to_lock);
    if (!device.owns_lock() || DocumentOwner == 0 ||
        THomeService::SteadyMs() - DocumentActivity < qint64(limit) * 1000)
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

void TPrinterService::setLogDB(bool on)
{
    std::lock_guard<TDeviceLock> device(fDeviceLock);
    fLogDB = on;
    ApplyLogDB();
}

void TPrinterService::ApplyLogDB()
{
    std::lock_guard<TDeviceLock> device(fDeviceLock);
    // Without a queue database there is nothing to buffer into: documents go
    // straight to the device until the queue is attached.
    fPrinter.setBuffersReceipts(fLogDB && fPrinter.KelDB() != nullptr);
}

// --- the queue -------------------------------------------------------------------------------

void TPrinterService::setKelDB(TKelDatabase *lDB, bool lOwned)
{
    std::lock_guard<TDeviceLock> device(fDeviceLock);
    fPrinter.setKelDB(lDB);
    std::unique_ptr<TKelDatabase> old = std::move(fOwnedDB);
    fKelDB = lDB;
    if (lOwned)
        fOwnedDB.reset(lDB);
    ApplyLogDB();
}

void TPrinterService::setQueuePrinter(std::unique_ptr<IQueuePrinter> lPrinter)
{
    std::lock_guard<TDeviceLock> device(fDeviceLock);
    fQueuePrinter = std::move(lPrinter);
    if (fQueuePrinter)
        fPrinter.QueuePrinter = [this](const QString &lID, bool lNoTest) { return PrintReceiptsFromQuee(lID, lNoTest); };
    else
        fPrinter.QueuePrinter = nullptr;
}

bool TPrinterService::PrintReceiptsFromQuee(const QString &ID, bool lNoTest)
{
    return fQueuePrinter ? fQueuePrinter->PrintReceiptsFromQuee(ID, lNoTest) : false;
}

int TPrinterService::QueeTest(int ID, const QString &inLP)
{
    return fQueuePrinter ? fQueuePrinter->QueeTest(ID, inLP) : -1;
}

void TPrinterService::RequestQueueRun()
{
    if (!fThread) {
        QueeTest(0, QString());
        return;
    }
    if (fQueueRunPending.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this] {
        fQueueRunPending = false;
        if (!fHome.CloseRequested())
            QueeTest(0, QString());
    });
}

void TPrinterService::RequestConnect()
{
    if (!fThread) {
        ConnectToPrinter();
        RestartCountdown();
        return;
    }
    QMetaObject::invokeMethod(this, [this] {
        if (fHome.CloseRequested())
            return;
        ConnectToPrinter();
        RestartCountdown();
    });
}

// --- processing locks --------------------------------------------------------------------------

bool TPrinterService::QueueBusy() const { return fHome.LockAllQuee || LockPrintingFromQuee; }

void TPrinterService::mnResumePoolClick()
{
    LockAfterError = false;
    Q_EMIT resumeEntryVisibleChanged(false);
}

void TPrinterService::SetLockAfterError()
{
    LockAfterError = true;
    Q_EMIT resumeEntryVisibleChanged(true);
}

// --- thread ----------------------------------------------------------------------------------

void TPrinterService::StartThread()
{
    if (fThread)
        return;
    fThread = new QThread;
    fThread->setObjectName(QStringLiteral("vkp-p-") + fId.left(9));
    moveToThread(fThread);
    fThread->start();
    QMetaObject::invokeMethod(this, &TPrinterService::Start, Qt::BlockingQueuedConnection);
}

void TPrinterService::Start()
{
    if (fStarted.exchange(true))
        return;
    if (Config().lGlobalAutoDisconnect)
        TimerDisconnect->start();
}

void TPrinterService::StopThread()
{
    if (!fThread) {
        for (QTimer *t : findChildren<QTimer *>())
            t->stop();
    } else {
        EndObjectThread(*this, fThread);
    }
    fStarted = false;
}

void TPrinterService::ReleaseAttached()
{
    const QObjectList attached = children();
    for (QObject *c : attached)
        if (c != TimerDisconnect && c != TimerReconnect)
            delete c;
}

void EndObjectThread(QObject &lObject, QThread *&lThread)
{
    // Hand the object back to the caller's thread before its own thread ends.
    // Timers still running (its own and whatever else was attached to it) are
    // stopped first, on their own thread: moving a running timer makes Qt post
    // a call to re-register it on the target thread, and that call is never
    // delivered once the caller's event loop has ended, so its timer list
    // would be lost.
    QThread *target = QThread::currentThread();
    QObject *object = &lObject;
    QMetaObject::invokeMethod(
        object,
        [object, target] {
            for (QTimer *t : object->findChildren<QTimer *>())
                t->stop();
            object->moveToThread(target);
        },
        Qt::BlockingQueuedConnection);
    lThread->quit();
    lThread->wait();
    delete lThread;
    lThread = nullptr;
}

} // namespace vkp
