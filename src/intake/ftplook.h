#pragma once
// Job files in a folder of an FTP or SFTP server.
//
// A pass connects (protocol "auto": SFTP on ports 22 and 1022), lists the
// folder, turns "<base>.xml" orders into "<base>.in" on the server, runs each
// complete "<base>.in" with the job runner shared with the local folder watch
// (renamed to "<base>.pr" first, answers written back as "<base>.out"), and
// disconnects when "FTPAutoDisconnect" is on.
//
// Each printer whose section turns "FTP" on has its own watch (main: the
// unsectioned values); a folder that a printer before it (main first) watches
// already is left to that printer.
//
// Threads: main's service tick only asks for a pass (StartPass); the pass runs
// on the watch's own thread ("vkp-ftp"), so transfers never hold up the core
// thread. Another printer's passes run on that printer's thread, driven by its
// intake tick (TPrinterIntakeTick). Command lines run under the device lock like any other source. A
// pass never overlaps another one; a tick that comes while one runs is
// dropped. Every network operation is bounded by "FTPConnectTimeout" and
// "FTPTimeout"; closing the service aborts a running transfer.
//
// Remote names are only ever used on the server: files are read into
// temporary files of our own, and a name holding "/", "\" or a control
// character is never taken from a listing.
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include "service/configuration.h"

#include <atomic>
#include <memory>

class QThread;

namespace vkp {

class THomeService;
class TJobRunner;
class TPrinterService;
class TKelFTP;

class TFtpWatch : public QObject {
    Q_OBJECT
public:
    // The watch of lHome's main printer.
    explicit TFtpWatch(THomeService &lHome, QObject *parent = nullptr);
    // The watch of a printer: its section's FTP folder, its jobs run on it.
    explicit TFtpWatch(TPrinterService &lPrinter, QObject *parent = nullptr);
    ~TFtpWatch() override;

    // One pass on the calling thread; returns at once while another pass runs.
    void FtpLook();
    // Asks for a pass on the watch's thread (the service tick's hook).
    void StartPass();
    // Aborts a running transfer, waits for the pass to end, closes the connection.
    void Stop();
    // Aborts a running transfer and stops the passes (any thread; the pass's own
    // thread closes the connection when the watch goes).
    void Abort() { fAbort = true; fAborted = true; }
    // Whether a client is kept (connected) between passes.
    bool HasClient() const { return fFTP != nullptr; }

Q_SIGNALS:
    // A pass has ended (on the thread that ran it).
    void passDone();

private:
    void pass();
    void release();
    bool ensureConnected();
    // Runs one job; false when the pass has to end.
    bool runJob(const QString &lName, QSet<QString> &lNames);
    void convertOrder(const QString &lName, QSet<QString> &lNames);
    void fail(const QString &lMessage);
    // The printer before this one with the same server folder (nullptr: none).
    TPrinterService *watchedBefore(const TConfig &lConfig) const;

    TPrinterService &fPrinter;
    THomeService &fHome;
    TJobRunner &fRunner;
    std::unique_ptr<TKelFTP> fFTP;
    QString fSettings; // what the client was connected with
    QSet<QString> fTooBig; // names already reported as too large
    QHash<QString, QString> fOrderNotes; // orders not converted, with the reason logged
    QString fSharedNoted; // the folder last reported as another printer's
    std::atomic<bool> fInPass{false};
    std::atomic<bool> fAbort{false};
    std::atomic<bool> fAborted{false}; // no more passes (the exit)
    QThread *fThread = nullptr;
    QObject *fWorker = nullptr; // lives on fThread
};

// Creates the FTP watches of lHome (call before StartThread): main's (owned by
// lHome, on the service tick) and one for every other printer whose section
// turns "FTP" on (owned by that printer, on its intake tick). Returns main's.
TFtpWatch *AttachFtpWatch(THomeService &lHome);
// The FTP watch of a printer (nullptr: none).
TFtpWatch *FtpWatchOf(TPrinterService &lPrinter);

} // namespace vkp
