#pragma once
// Process start-up: the folders, the single-instance guard, the files beside
// the executable and the creation of the service (queue database, facade,
// configuration). The exit order is THomeService::Close.
//
// Folders on this platform:
//   program folder  the folder of the executable.
//   data folder     by default "<all-users data>/VKP Printer" when that can be
//                   written, where <all-users data> is $VKP_COMMON_APPDATA or
//                   else /var/lib (an administrator creates "/var/lib/VKP
//                   Printer" for a machine-wide installation); otherwise the
//                   user's data folder ($XDG_DATA_HOME, default
//                   ~/.local/share, + "/VKP Printer"). "local.txt" beside the
//                   executable makes it program folder + "VKP Printer"
//                   (portable), "init.ini" [config] pathdb names it (a relative
//                   path is taken from the program folder), and the option
//                   --data-dir replaces all of these for one run.
//   single instance the lock file "N:VKPPrinter:Kelware:.lock" in
//                   $XDG_RUNTIME_DIR (one instance per user session) when that
//                   is a folder of this user closed to others; otherwise in the
//                   data folder (one instance per installation), never in a
//                   shared folder: every instance holds a shared flock on it
//                   for its whole life; an exclusive try, made under a second
//                   guard lock, tells whether another instance holds it.
//   installation identifier
//                   init.ini [config] installid (letters, digits, "-", "_";
//                   anything else is ignored); the queue database is
//                   "database-" + identifier + ".db" in the data folder.
#include "service/homeservice.h"

#include <QString>

namespace vkp {

// What the branding file "vkpprinter.xml" sets. The service switches are
// applied to the core; the visual ones wait for the window.
struct TBranding {
    bool Loaded = false;
    QString Name = QStringLiteral("VKP Printer");
    QString WWW = QStringLiteral("https://www.kelware.pl");
    QString Producent;
    QString Skin;
    bool Logs = true;
    bool Home = true;
    TServiceSwitches Switches;
    int Hue = 0;
    int Sat = 0;
};

struct TStartupOptions {
    // The folder of the executable (with or without a trailing "/"); empty: the running program's.
    QString ProgramFolder;
    // --data-dir: the data folder for this run, over every other rule.
    QString DataDirOverride;
    // --config-suffix: replaces the key suffix of "local.txt" when set.
    QString KeySuffixOverride;
    bool HasKeySuffixOverride = false;
};

struct TStartupState {
    QString ProgramFolder; // with a trailing "/"
    QString DataFolder;    // with a trailing "/"
    QString TempFolder;
    QString DocumentsFolder;
    QString KeySuffix;
    bool OnlyOne = true;
    bool Portable = false;
    QString InstallationId;
    // "developer.txt": developer mode and its [debug] switches.
    bool DeveloperMode = false;
    bool LogDB = true;
    int PaymentsVariant = 0;
    TBranding Branding;
    // A downloaded installer waits in the data folder; it is never run from here.
    bool UpdateWaiting = false;

    QString QueueDatabaseFile() const { return DataFolder + QStringLiteral("database-") + InstallationId + QStringLiteral(".db"); }
};

// Holds the single-instance lock for the life of the process.
class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock &) = delete;
    TInstanceLock &operator=(const TInstanceLock &) = delete;

    // Opens and holds the lock of the installation whose data folder is
    // lDataFolder; lExisted tells whether another instance held it. False
    // only when the lock file cannot be used at all.
    bool Acquire(const QString &lDataFolder, bool &lExisted);
    static QString LockFile(const QString &lDataFolder);

private:
    int fFd = -1;
};

inline const QString kInstanceLockName = QStringLiteral("N:VKPPrinter:Kelware:");
inline const QString kAlreadyRunningText = QStringLiteral(
    "Aplikacja jest już uruchomiona. Serwer wydruku może być uruchomiony tylko w jednej instancji. Sprawdź, czy "
    "ikona programu nie znajduje się w Zasobniku Windows (tray).");

// Steps of the process start before the service exists: formats, folders,
// "local.txt", "init.ini", the write test, the update hand-off, the
// single-instance guard, "developer.txt" and the branding file. False with
// the message to show when the process must end.
bool PrepareStart(const TStartupOptions &lOptions, TStartupState &lState, TInstanceLock &lLock, QString &lMessage);

// The folder steps alone (no write test, no lock).
TStartupState SettleFolders(const TStartupOptions &lOptions);
// Whether a file can be made in the folder ("save.text" is left in place).
bool WriteTest(const QString &lDataFolder);
// Reads "developer.txt" and "vkpprinter.xml" of the program folder into lState.
void ReadProgramFiles(TStartupState &lState);
TBranding ReadBranding(const QString &lFile);

// Opens (or creates) the queue database, creates or extends its tables and
// attaches it to the core. A file that cannot be prepared is copied to the
// first free "<file>-<n>.backup" and deleted, then a fresh one is made. False
// with lMessage when the second attempt fails too.
bool OpenQueueDatabase(THomeService &lHome, const QString &lFile, QString &lMessage);

// Sets up the service as the main window's creation does: developer mode,
// branding name and switches, queue database, facade (buffering, database,
// queue printer, "vkpprinter.ini"), configuration. The start line and the
// server start follow with THomeService::Start. False with lMessage when the
// queue database cannot be prepared.
bool CreateService(THomeService &lHome, const TStartupState &lState, QString &lMessage);

} // namespace vkp
