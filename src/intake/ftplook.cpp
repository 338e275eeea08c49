/*
 * Watches a folder on an FTP server for job files and runs them on a printer, the FTP counterpart
 * of the folder watch. Each pass connects when needed, lists the folder, turns whole ".xml" orders
 * into ".in" jobs and runs complete ".in" jobs in name order through the printer's TJobRunner,
 * renaming each to ".pr" before it runs and writing its answers to ".out". Main's watch runs its
 * passes on its own worker thread through StartPass; the other printers' watches call FtpLook from
 * their printer's intake tick. The atomic fInPass keeps passes from overlapping, and fAbort,
 * handed to the FTP client, cuts off a running transfer at shutdown.
 */
#include "intake/ftplook.h"

#include "foundation/ftp/kelftp.h"
#include "foundation/utils/exception.h"
#include "foundation/utils/kelsystem.h"
#include "intake/documentcheck.h"
#include "intake/folderlook.h"
#include "intake/jobrunner.h"
#include "intake/printertick.h"
#include "service/homeservice.h"

#include <QFile>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>

namespace vkp {

namespace {

constexpr int kErrorIcon = 16;

// The project's Exception carries its own message; any other std::exception falls back to what(),
// read as UTF-8.
QString errorText(const std::exception &e)
{
    if (const auto *ke = dynamic_cast<const Exception *>(&e))
        return ke->message();
    return QString::fromUtf8(e.what());
}

// The name must be longer than the extension, so a file called just ".in" has no empty base and is
// not taken; the match ignores case, so "A.IN" counts as a job.
bool hasExt(const QString &lName, const QString &lExt)
{
    return lName.size() > lExt.size() && lName.endsWith(lExt, Qt::CaseInsensitive);
}

// The job runner's name for this intake (its log tag too).
const QString kFtpSource = QStringLiteral("FTPFile");

// Raised for the transfer errors that end the pass after their own log line.
struct PassEnd {};

} // namespace

TFtpWatch::TFtpWatch(THomeService &lHome, QObject *parent) : TFtpWatch(lHome.Main(), parent) {}

TFtpWatch::TFtpWatch(TPrinterService &lPrinter, QObject *parent)
    : QObject(parent), fPrinter(lPrinter), fHome(lPrinter.Home()), fRunner(TJobRunner::Of(lPrinter))
{
}

TFtpWatch::~TFtpWatch() { Stop(); }

// Used by main's watch: the worker thread and its QObject are made on the first call and kept, and
// each call queues one FtpLook onto that thread.
void TFtpWatch::StartPass()
{
    if (fInPass)
        return; // the running pass is still at work; the next tick asks again
    if (!fThread) {
        fThread = new QThread();
        fThread->setObjectName(QStringLiteral("vkp-ftp"));
        fWorker = new QObject();
        fWorker->moveToThread(fThread);
        QObject::connect(fThread, &QThread::finished, fWorker, &QObject::deleteLater);
        fThread->start();
    }
    fAbort = false;
    // The flag is cleared before the pass is queued, so a pass that follows an earlier Stop is not
    // aborted at its first transfer.
    QMetaObject::invokeMethod(fWorker, [this] { FtpLook(); }, Qt::QueuedConnection);
}

// Waits for the worker thread to finish, so a pass queued or running there is over before the
// thread is deleted.
void TFtpWatch::Stop()
{
    fAbort = true;
    if (fThread) {
        fThread->quit();
        fThread->wait();
        delete fThread;
        fThread = nullptr;
        fWorker = nullptr;
    }
    // No pass runs any more (a pass on another caller's thread ends at its
    // next transfer, which the flag aborts).
    if (!fInPass)
        release();
}

void TFtpWatch::release()
{
    if (fFTP) {
        fFTP->Disconnect();
        fFTP.reset();
    }
}

void TFtpWatch::FtpLook()
{
    if (fAborted)
        return;
    bool idle = false;
    // Only the caller that turns fInPass from false to true runs the pass; a tick arriving while
    // the worker still runs one returns here at once.
    if (!fInPass.compare_exchange_strong(idle, true))
        return;
    try {
        pass();
    } catch (...) {
        fRunner.Log(QStringLiteral("FTP: Error msg=Nieoczekiwany błąd"));
        release();
    }
    fInPass = false;
    Q_EMIT passDone();
}

// Disconnects but keeps the client object; ensureConnected then finds it not connected and
// connects again with the same settings.
void TFtpWatch::fail(const QString &lMessage)
{
    fRunner.Log(QStringLiteral("FTP: Error msg=") + lMessage);
    if (fFTP)
        fFTP->Disconnect();
}

bool TFtpWatch::ensureConnected()
{
    const TConfig cfg = fPrinter.Config();
    // Settings changed since the connection was made: connect anew.
    const QString settings = QStringList{cfg.lGlobalFTPHost, QString::number(cfg.lGlobalFTPPort), cfg.lGlobalFTPUser,
                                         cfg.lGlobalFTPPass, cfg.lGlobalFTPFolder,
                                         QString::number(cfg.lGlobalFTPPassive), QString::number(cfg.lGlobalFTPTLS),
                                         cfg.lGlobalFTPCAFile}
                                 .join(QChar(0));
    if (fFTP && settings != fSettings)
        release();
    if (!fFTP) {
        fFTP = std::make_unique<TKelFTP>();
        fFTP->setDataFTP(fHome.DataFolder());
        fFTP->setAbortFlag(&fAbort);
        fFTP->OnLog = [this](const QString &l) { fRunner.Log(QStringLiteral("FTP: ") + l); };
    }
    // Timeouts, size limit and TLS are set on every pass, so a change to them takes effect without
    // a new connection.
    fFTP->setConnectTimeout(cfg.lGlobalFTPConnectTimeout);
    fFTP->setOperationTimeout(cfg.lGlobalFTPTimeout);
    fFTP->setMaxFileSize(cfg.lGlobalFTPMaxFileSize);
    fFTP->setUseTLS(cfg.lGlobalFTPTLS);
    fFTP->setCAFile(cfg.lGlobalFTPCAFile);
    if (fFTP->Connected())
        return true;
    fRunner.Log(QStringLiteral("FTP: Łączenie z serwerem ") + cfg.lGlobalFTPHost + QStringLiteral("..."));
    try {
        fFTP->Connect(QStringLiteral("auto"), cfg.lGlobalFTPHost.trimmed(), cfg.lGlobalFTPPort, cfg.lGlobalFTPUser,
                      cfg.lGlobalFTPPass, cfg.lGlobalFTPFolder, cfg.lGlobalFTPPassive);
    } catch (const std::exception &e) {
        fRunner.Log(QStringLiteral("FTP: Error msg=") + errorText(e));
        release();
        return false;
    }
    // Stored only after a successful connect; a failed connect leaves no client, and the next pass
    // tries again.
    fSettings = settings;
    fRunner.Log(QStringLiteral("FTP: Połączono."));
    return true;
}

void TFtpWatch::pass()
{
    const TConfig cfg = fPrinter.Config();
    // No pass while FTP is off, the host is blank, the FTP switch is off or processing is locked
    // after an error.
    if (!cfg.lGlobalFTP || cfg.lGlobalFTPHost.trimmed().isEmpty() || !fHome.Switches.FTPLook || fPrinter.LockAfterError)
        return;
    if (TPrinterService *other = watchedBefore(cfg)) {
        // Two watches on one server folder would race for its jobs: the first printer keeps it.
        const QString folder = cfg.lGlobalFTPHost.trimmed() + QLatin1Char('/') + cfg.lGlobalFTPFolder;
        // The shared folder is logged once, when it first becomes shared; clearing fSharedNoted
        // below makes it logged again if it is shared once more later.
        if (fSharedNoted != folder)
            fRunner.Log(QStringLiteral("FTP: folder ") + folder + QStringLiteral(" obsługuje już drukarka ") +
                        other->Id() + QStringLiteral("; ta drukarka go nie obserwuje."));
        fSharedNoted = folder;
        return;
    }
    fSharedNoted.clear();
    if (!ensureConnected())
        return;

    try {
        QStringList names;
        fFTP->ListFiles(names);
        if (!fFTP->LastListError().isEmpty())
            throw Exception(fFTP->LastListError());
        // Sizes as listed: a file over the limit is never taken.
        QSet<QString> present;
        // present holds every listed name, folders and oversized files too, so convertOrder still
        // sees an existing ".in", ".pr" or ".out" even when that file is too big to take.
        for (const TFileInfo &i : fFTP->Items()) {
            present.insert(i.name);
            if (!i.isdir && i.size > cfg.lGlobalFTPMaxFileSize && !fTooBig.contains(i.name)) {
                fTooBig.insert(i.name);
                fRunner.Log(QStringLiteral("FTP: Plik ") + i.name + QStringLiteral(" ma %1 bajtów, więcej niż dopuszczalne %2 (FTPMaxFileSize) - pominięty.")
                                                                   .arg(i.size)
                                                                   .arg(cfg.lGlobalFTPMaxFileSize));
            }
        }
        QStringList files;
        for (const TFileInfo &i : fFTP->Items())
            if (!i.isdir && i.size <= cfg.lGlobalFTPMaxFileSize)
                files << i.name;
        // Case-insensitive order, with ties broken by code units so the order is fixed: "A.in"
        // runs before "a.in". Since ".in" sorts before ".xml", the job made from "x.xml" is not in
        // this list and runs in the next pass.
        std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
            const int c = QString::compare(a, b, Qt::CaseInsensitive);
            return c != 0 ? c < 0 : a < b;
        });
        fPrinter.RestartCountdown();

        for (const QString &name : files) {
            // A false runJob ends the pass; so does a lock set by a stopped job.
            if (fAbort || fHome.CloseRequested())
                break;
            if (hasExt(name, QStringLiteral(".xml")))
                convertOrder(name, present);
            else if (hasExt(name, QStringLiteral(".in")) && !runJob(name, present))
                break;
            if (fPrinter.LockAfterError)
                break;
        }
    } catch (const PassEnd &) {
        // logged where it happened
    } catch (const std::exception &e) {
        fRunner.Log(QStringLiteral("FTP: Error msg=") + errorText(e));
        release();
    }

    // With automatic disconnect on, the connection is closed after every pass and opened again by
    // the next one.
    if (cfg.lGlobalFTPAutoRozlaczanie && fFTP && fFTP->Connected()) {
        fRunner.Log(QStringLiteral("FTP: Rozłączono."));
        release();
    }
    if (fPrinter.LockAfterError)
        fHome.ShowMessage(fPrinter.IsMain() ? kFolderLookBreakMessage
                                            : QStringLiteral("Drukarka ") + fPrinter.Id() + QStringLiteral(": ") +
                                                  kFolderLookBreakMessage,
                          QString(), kErrorIcon);
}

void TFtpWatch::convertOrder(const QString &lName, QSet<QString> &lNames)
{
    // "order7.xml" gives base "order7".
    const QString base = lName.left(lName.size() - 4);
    const QString inName = base + QStringLiteral(".in");
    // Converted before (the job waits, runs or has run): never again.
    if (lNames.contains(inName) || lNames.contains(base + QStringLiteral(".out")) ||
        lNames.contains(base + QStringLiteral(".pr")))
        return;
    QStringList lines, job;
    {
        // Read as bytes: the XML declaration names the encoding.
        QTemporaryFile tmp(GetTempDir() + QStringLiteral("inftporder-XXXXXX.xml"));
        if (!tmp.open())
            throw Exception(QStringLiteral("Nie można utworzyć pliku tymczasowego: ") + tmp.errorString());
        tmp.close();
        fFTP->GetFile(lName, tmp.fileName());
        QFile f(tmp.fileName());
        if (f.open(QIODevice::ReadOnly))
            lines << DecodeXmlBytes(f.readAll());
    }
    QString why;
    TOrderProblem problem = TOrderProblem::None;
    if (!ConvertXML2IN(lines, job, &why, &problem)) {
        // Said once for as long as the reason stays the same.
        if (fOrderNotes.value(lName) != why)
            fRunner.Log(QStringLiteral("FTP: ") + lName +
                        (problem == TOrderProblem::Incomplete ? QStringLiteral(": zamówienie niekompletne, czeka (")
                         : problem == TOrderProblem::NotAnOrder ? QStringLiteral(": pominięty, to nie jest zamówienie (")
                                                                 : QStringLiteral(": zamówienie odrzucone (")) +
                        why + QLatin1Char(')'));
        fOrderNotes.insert(lName, why);
        return;
    }
    fOrderNotes.remove(lName);
    fFTP->SaveLinesToFile(inName, job);
    // The new ".in" is recorded so the same pass does not convert the order again.
    lNames.insert(inName);
    fRunner.Log(QStringLiteral("FTP: ") + lName + QStringLiteral(" -> ") + inName);
}

bool TFtpWatch::runJob(const QString &lName, QSet<QString> &lNames)
{
    // "job.in" gives base "job"; logName is the name the job runner knows the job by.
    const QString base = lName.left(lName.size() - 3);
    const QString prName = base + QStringLiteral(".pr");
    const QString logName = base + QStringLiteral(".in");

    QStringList lines;
    try {
        fFTP->LoadLinesFromFile(lName, lines);
    } catch (const std::exception &e) {
        fail(errorText(e));
        throw PassEnd();
    }
    // Not yet holding "#EXECUTE": the job is left as ".in" and the pass goes on to the next file.
    if (!TJobRunner::IsComplete(lines))
        return true; // still being written

    if (!fPrinter.ConnectToPrinter()) {
        fRunner.Log(QStringLiteral("FTP: Error - Dostępne pliki wydruków, lecz brak połączenia z drukarką fiskalną (x1)."));
        return false;
    }

    // Taken before its first command: a job cut off stays ".pr" and never runs twice.
    try {
        // An old ".pr" of the same base is deleted first so the rename can take its name; an ".in"
        // still present after the rename is deleted so the job is not taken twice.
        if (fFTP->FileExists(prName))
            fFTP->DeleteFile(prName);
        fFTP->RenameFile(lName, prName);
        if (fFTP->FileExists(lName))
            fFTP->DeleteFile(lName);
    } catch (const std::exception &e) {
        fail(errorText(e));
        throw PassEnd();
    }
    lNames.remove(lName);
    lNames.insert(prName);

    fRunner.AddAnalysed(lName);
    fPrinter.RestartCountdown();
    // If the printer is lost here, the job stays ".pr" and the pass ends.
    if (!fPrinter.ConnectToPrinter()) {
        fRunner.Log(QStringLiteral("FTP: Error - Dostępne pliki wydruków, lecz brak połączenia z drukarką fiskalną (x2)."));
        return false;
    }
    fPrinter.RestartCountdown();

    const TJobRunner::TResult r =
        fRunner.Run(logName, kFtpSource, lines, kFtpSource, [this] { fPrinter.RestartCountdown(); });
    // Ending the pass leaves the wait until the next tick before the job is tried again.
    if (r.held) {
        // Another source's document held the device: back to ".in" without
        // answers; the next pass goes on from its last completed document.
        try {
            fFTP->RenameFile(prName, lName);
        } catch (const std::exception &e) {
            fail(errorText(e));
            throw PassEnd();
        }
        fRunner.PutBack(logName, kFtpSource, r);
        return false;
    }
    const bool stop = r.stopped && fPrinter.Config().lGlobalAutoBreak;
    // Only a stop while AutoBreak is on locks processing; the job goes back to ".in" with its
    // progress kept, yet its answers so far are still written to ".out".
    if (stop) {
        fRunner.PutBack(logName, kFtpSource, r);
        fPrinter.SetLockAfterError();
        // Outside the try: a failed rename reaches pass's std::exception handler, which logs it
        // and drops the connection.
        fFTP->RenameFile(prName, lName);
        lNames.remove(prName);
        lNames.insert(lName);
    }
    try {
        fFTP->SaveLinesToFile(base + QStringLiteral(".out"), r.answers);
    } catch (const std::exception &e) {
        fail(errorText(e));
        throw PassEnd();
    }
    if (!stop)
        fRunner.Finished(logName, kFtpSource);
    lNames.insert(base + QStringLiteral(".out"));
    return true;
}

TPrinterService *TFtpWatch::watchedBefore(const TConfig &lConfig) const
{
    // Two configurations name the same folder when host (lower case, trimmed), port, user and
    // folder without trailing slashes match: "/jobs/" and "/jobs" are one folder.
    const auto place = [](const TConfig &c) {
        QString folder = c.lGlobalFTPFolder.trimmed();
        while (folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        return QStringList{c.lGlobalFTPHost.trimmed().toLower(), QString::number(c.lGlobalFTPPort),
                            c.lGlobalFTPUser, folder}
            .join(QChar(0));
    };
    const QString mine = place(lConfig);
    for (TPrinterService *p : fHome.Printers()) {
        // Only printers listed before this one count, so the first printer on a folder keeps it.
        if (p == &fPrinter)
            return nullptr;
        const bool same = p->ReadConfig([&](const TConfig &c) {
            return c.lGlobalFTP && !c.lGlobalFTPHost.trimmed().isEmpty() && place(c) == mine;
        });
        if (same)
            return p;
    }
    return nullptr;
}

TFtpWatch *AttachFtpWatch(THomeService &lHome)
{
    auto *w = new TFtpWatch(lHome, &lHome);
    // Main's passes run when the service asks for an FTP look, on the watch's own thread.
    lHome.OnFTPLook = [w] { w->StartPass(); };
    // Exit closes the FTP connection (a running transfer is aborted).
    QObject::connect(&lHome, &THomeService::closed, w, [w] { w->Stop(); }, Qt::DirectConnection);

    // The other printers whose sections turn FTP on: each pass on its printer's
    // thread, at the pace of main's ("PrinterCycle").
    for (TPrinterService *p : lHome.Printers()) {
        if (p->IsMain() || !p->ReadConfig([](const TConfig &c) { return c.lGlobalFTP; }))
            continue;
        auto *pw = new TFtpWatch(*p, p);
        // A stop of its jobs kept from the last run holds it again.
        TJobRunner::Of(*p).CheckAtStart();
        TPrinterIntakeTick::Of(*p).Add([pw, p, &lHome](int n) {
            const int cycle = qMax(1, p->ReadConfig([](const TConfig &c) { return c.lGlobalCycle; }));
            // With PrinterCycle 2 a pass runs at ticks 24, 32, 40 and so on; a cycle below 1 is
            // treated as 1, giving every fourth tick from 24.
            if (n > 20 && n % (4 * cycle) == 0 && lHome.Switches.FTPLook)
                 pw->FtpLook();
        });
        // A transfer in progress is aborted at the exit; the connection closes with the watch.
        QObject::connect(&lHome, &THomeService::closed, pw, [pw] { pw->Abort(); }, Qt::DirectConnection);
    }
    return w;
}

TFtpWatch *FtpWatchOf(TPrinterService &lPrinter)
{
    // Main's watch is a child of the home service and the others are children of their printers,
    // as AttachFtpWatch creates them.
    if (lPrinter.IsMain())
        return lPrinter.Home().findChild<TFtpWatch *>(QString(), Qt::FindDirectChildrenOnly);
    return lPrinter.findChild<TFtpWatch *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace vkp
