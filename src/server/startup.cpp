/*
 * Prepares the process before the core exists and then sets the core up. SettleFolders derives the
 * program, data, temp and documents folders from defaults, "local.txt", "init.ini" and the
 * options. PrepareStart runs it, then the write test, then the single-instance lock, and reads
 * "developer.txt" and the branding file only after the lock succeeds. CreateService hands that
 * state to the core: the queue database with one recovery attempt, the queue printer, the
 * configuration and each printer's serial settings. TInstanceLock keeps one descriptor open for
 * the whole run, and its shared flock marks a running instance.
 */
#include "server/startup.h"

#include "foundation/database/keldatabase.h"
#include "foundation/ini/inifile.h"
#include "foundation/utils/keltextfiles.h"
#include "foundation/xml/xmldocument.h"
#include "intake/queueprinter.h"
#include "intake/queuestore.h"
#include "server/startupfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vkp {

namespace {

// An empty path stays empty rather than becoming the root "/".
QString withSlash(QString s)
{
    if (!s.isEmpty() && !s.endsWith(QLatin1Char('/')))
        s += QLatin1Char('/');
    return s;
}

// A folder that does not exist yet counts as writable when its parent is a writable folder, since
// SettleFolders creates it with mkpath.
bool folderWritable(const QString &lFolder)
{
    QFileInfo fi(lFolder);
    if (fi.exists())
        return fi.isDir() && fi.isWritable();
    QFileInfo parent(fi.absolutePath());
    return parent.isDir() && parent.isWritable();
}

QString defaultDataFolder()
{
    // For example, with the variable unset and "/var/lib/VKP Printer" not writable by this user,
    // the result is the user's data folder plus "VKP Printer".
    QString common = qEnvironmentVariable("VKP_COMMON_APPDATA");
    if (common.isEmpty())
        common = QStringLiteral("/var/lib");
    const QString shared = QDir(common).filePath(QStringLiteral("VKP Printer"));
    if (folderWritable(shared))
        return shared;
    return QDir(startupfolders::UserDataDir()).filePath(QStringLiteral("VKP Printer"));
}

// Only "false" (trimmed, any case) is false, so an empty element or "0" reads as true.
bool isTrue(const QString &s) { return s.trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) != 0; }

// For example, " 12 " gives 12, while "12px" or an empty text gives 0.
int intOrZero(const QString &s)
{
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    return ok ? v : 0;
}

int flockFile(const QString &lPath, int lOp)
{
    // The file is created with mode 0600, and O_NOFOLLOW refuses a symbolic link in place of the
    // file.
    const int fd = ::open(QFile::encodeName(lPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    int rc;
    // flock is retried when a signal interrupts it. On success the open descriptor holds the lock,
    // and closing it releases the lock.
    do {
        rc = ::flock(fd, lOp);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A folder only this user can write: owned by the user, closed to the group
// and to others.
bool privateFolder(const QString &lFolder)
{
    // An unset XDG_RUNTIME_DIR gives an empty path, which never counts as private.
    if (lFolder.isEmpty())
        return false;
    const QFileInfo fi(lFolder);
    // The owner must be the real user id, and both the group and the others write bits must be
    // clear.
    return fi.isDir() && fi.ownerId() == ::getuid() &&
           !(fi.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

} // namespace

// --- single instance -------------------------------------------------------------------

QString TInstanceLock::LockFile(const QString &lDataFolder)
{
    // The user's runtime folder: one instance per user session, as the named
    // mutex was per session. Without one (or when it is open to others), the
    // data folder: one instance per installation. Never a shared folder,
    // where another local user could take the name first.
    const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (privateFolder(dir))
        return QDir(dir).filePath(kInstanceLockName + QStringLiteral(".lock"));
    return QDir(lDataFolder).filePath(kInstanceLockName + QStringLiteral(".lock"));
}

TInstanceLock::~TInstanceLock()
{
    // Closing the descriptor drops the shared flock, so a later start no longer sees this
    // instance.
    if (fFd >= 0)
        ::close(fFd);
}

bool TInstanceLock::Acquire(const QString &lDataFolder, bool &lExisted)
{
    lExisted = false;
    // A second call keeps the lock already held and reports no other instance.
    if (fFd >= 0)
        return true;
    const QString file = LockFile(lDataFolder);
    // The guard makes "is anybody there?" and "I am here" one step for every
    // starting instance.
    const int guard = flockFile(file + QStringLiteral(".guard"), LOCK_EX);
    // Without the guard no lock is taken and Acquire fails. The guard is held until the close
    // below, which serialises the probe-and-convert sequence between instances starting together.
    if (guard < 0)
        return false;
    fFd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fFd >= 0;
    if (ok) {
        // The non-blocking exclusive try fails whenever another process holds its shared lock,
        // which is how a running instance is detected.
        if (::flock(fFd, LOCK_EX | LOCK_NB) != 0)
            lExisted = true;
        // The lock is turned into a shared one, so that later instances can also hold it when
        // OnlyOne is off, while their own exclusive try still fails.
        ok = ::flock(fFd, LOCK_SH) == 0;
    }
    ::close(guard);
    return ok;
}

// --- folders and files ------------------------------------------------------------------

TStartupState SettleFolders(const TStartupOptions &lOptions)
{
    TStartupState s;
    s.ProgramFolder = withSlash(lOptions.ProgramFolder.isEmpty() ? startupfolders::ProgramDir() : lOptions.ProgramFolder);
    s.DataFolder = defaultDataFolder();
    s.TempFolder = startupfolders::TempDir();
    s.DocumentsFolder = withSlash(startupfolders::DocumentsDir());
    s.OnlyOne = true;

    // "local.txt" makes the installation portable: the data folder moves beside the program,
    // several instances are allowed, and the file's trimmed text becomes the key suffix.
    const QString local = s.ProgramFolder + QStringLiteral("local.txt");
    if (QFileInfo::exists(local)) {
        s.Portable = true;
        s.DataFolder = s.ProgramFolder + QStringLiteral("VKP Printer");
        s.OnlyOne = false;
        s.KeySuffix = LoadTextFromFile(local).trimmed();
    }
    const QString init = s.ProgramFolder + QStringLiteral("init.ini");
    if (QFileInfo::exists(init)) {
        TIniFile ini(init);
        ini.setReadOnly(true);
        // The default is the data folder chosen so far. A relative pathdb is resolved against the
        // program folder, so "data" with "/opt/vkp/" gives "/opt/vkp/data", while an absolute path
        // is kept as it is.
        QString path = ini.ReadString(QStringLiteral("config"), QStringLiteral("pathdb"), s.DataFolder).trimmed();
        if (path.isEmpty())
            path = s.DataFolder;
        s.DataFolder = QDir(s.ProgramFolder).absoluteFilePath(path);
        // The default is the value chosen so far, so "onlyone" can restore the single-instance
        // rule for a portable installation.
        s.OnlyOne = ini.ReadBool(QStringLiteral("config"), QStringLiteral("onlyone"), s.OnlyOne);
        const QString id = ini.ReadString(QStringLiteral("config"), QStringLiteral("installid"), QString()).trimmed();
        // An id that is not 1 to 64 of these characters leaves InstallationId empty, and the queue
        // file is then "database-.db".
        static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
        if (safe.match(id).hasMatch())
            s.InstallationId = id;
    }
    // Applied after the files so that it beats them both. A relative value is taken from the
    // current working folder.
    if (!lOptions.DataDirOverride.isEmpty())
        s.DataFolder = QDir(lOptions.DataDirOverride).absolutePath();
    // The flag lets an empty suffix replace the one read from "local.txt".
    if (lOptions.HasKeySuffixOverride)
        s.KeySuffix = lOptions.KeySuffixOverride;

    QDir().mkpath(s.DataFolder); // errors show in the write test
    // cleanPath drops the trailing slash and resolves "..", and then exactly one slash is added,
    // so "/opt/vkp/../data/" becomes "/opt/data/".
    s.DataFolder = withSlash(QDir::cleanPath(s.DataFolder));
    return s;
}

bool WriteTest(const QString &lDataFolder)
{
    const QString file = lDataFolder + QStringLiteral("save.text");
    // exists() is false for a dangling link, so isSymLink catches a link left under the name as
    // well.
    if (QFileInfo::exists(file) || QFileInfo(file).isSymLink()) {
        if (!QFile::remove(file))
            return false;
    }
    if (QFileInfo::exists(file))
        return false;
    QFile f(file);
    // NewOnly fails when the name exists again by now, so the test only passes for a file this
    // call created itself.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    f.close();
    return true;
}

TBranding ReadBranding(const QString &lFile)
{
    TBranding b;
    // A missing or unreadable file returns the defaults with Loaded false.
    if (!QFileInfo::exists(lFile))
        return b;
    TXMLDocument doc;
    try {
        doc.LoadFromFile(lFile);
        doc.setActive(true);
    } catch (const std::exception &) {
        return b;
    }
    const IXMLNode root = doc.DE();
    if (root.isNull())
        return b;
    // Loaded is set as soon as a root element exists, even when none of the elements below are
    // present.
    b.Loaded = true;
    // Each element present sets its value; a missing one keeps the default.
    auto read = [&](const char *name, auto &&apply) {
        const IXMLNode n = root.FindNode(QLatin1String(name));
        if (!n.isNull())
            apply(n.getText().trimmed());
    };
    auto setText = [&](const char *name, QString &field) { read(name, [&](const QString &v) { field = v; }); };
    auto setFlag = [&](const char *name, bool &field) { read(name, [&](const QString &v) { field = isTrue(v); }); };
    auto setInt = [&](const char *name, int &field) { read(name, [&](const QString &v) { field = intOrZero(v); }); };
    // Unlike setText, an empty "name" keeps the default name.
    read("name", [&](const QString &v) {
        if (!v.isEmpty())
            b.Name = v;
    });
    setText("www", b.WWW);
    setText("producent", b.Producent);
    setText("skin", b.Skin);
    // Flags go through isTrue, so an empty element switches its flag on.
    setFlag("logs", b.Logs);
    setFlag("home", b.Home);
    setFlag("tcpserver", b.Switches.TCPServer);
    setFlag("folderlook", b.Switches.FolderLook);
    setFlag("ftplook", b.Switches.FTPLook);
    setFlag("httplook", b.Switches.HTTPLook);
    setInt("hue", b.Hue);
    setInt("sat", b.Sat);
    return b;
}

void ReadProgramFiles(TStartupState &lState)
{
    const QString developer = lState.ProgramFolder + QStringLiteral("developer.txt");
    lState.DeveloperMode = QFileInfo::exists(developer);
    // Both values are reset on every call, so only "developer.txt" can change them.
    lState.LogDB = true;
    lState.PaymentsVariant = 0;
    if (lState.DeveloperMode) {
        TIniFile ini(developer);
        ini.setReadOnly(true);
        // Only the exact text "1", untrimmed, keeps database logging on.
        lState.LogDB = ini.ReadString(QStringLiteral("debug"), QStringLiteral("logdb"), QStringLiteral("1")) ==
                       QLatin1String("1");
        lState.PaymentsVariant =
            intOrZero(ini.ReadString(QStringLiteral("debug"), QStringLiteral("paymentvariant"), QStringLiteral("0")));
    }
    // The branding file is read whether or not developer mode is on.
    lState.Branding = ReadBranding(lState.ProgramFolder + QStringLiteral("vkpprinter.xml"));
}

bool PrepareStart(const TStartupOptions &lOptions, TStartupState &lState, TInstanceLock &lLock, QString &lMessage)
{
    // 1: random generator and the process-wide formats.
    QRandomGenerator::global()->generate();
    THomeService::ApplyProcessFormats();
    // 2-5: folders.
    lState = SettleFolders(lOptions);
    // 6: the write test.
    if (!WriteTest(lState.DataFolder)) {
        lMessage = QStringLiteral("Brak uprawnień do zapisywania w folderze: \r\n     ") + lState.DataFolder +
                   QStringLiteral("\r\nProgram zostanie zamknięty!");
        return false;
    }
    // 7: a downloaded installer is not started from here: nothing can check
    // it yet, so it is left for the operator (and logged by the service).
    lState.UpdateWaiting = QFileInfo::exists(lState.DataFolder + QStringLiteral("update/SetupVKPPrinter.exe"));
    // 8: a leftover of an earlier hand-off goes; then the single-instance guard.
    QFile::remove(lState.DataFolder + QStringLiteral("update/SetupVKPPrinterRun.exe"));
    bool existed = false;
    // Failing to take the lock ends the start with the lock file's path in the message.
    if (!lLock.Acquire(lState.DataFolder, existed)) {
        lMessage = QStringLiteral("Nie można utworzyć blokady jednej instancji: ") + TInstanceLock::LockFile(lState.DataFolder);
        return false;
    }
    // With OnlyOne off the start goes on even though another instance runs, and it still holds its
    // own shared lock.
    if (existed && lState.OnlyOne) {
        lMessage = kAlreadyRunningText;
        return false;
    }
    ReadProgramFiles(lState);
    return true;
}

// --- the queue database ---------------------------------------------------------------------

bool OpenQueueDatabase(THomeService &lHome, const QString &lFile, QString &lMessage)
{
    // There are at most two attempts: the first opens the file as found, and the second a fresh
    // file made after the damaged one is put aside.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        std::unique_ptr<TKelDatabase> db;
        try {
            db.reset(TKelDatabase::CreateSQLite(lFile, QString(), TKelSQLiteDurability::DurableWal));
            queue::CreateTables(*db);
            // The core takes ownership of the database only once the tables are ready.
            lHome.setKelDB(std::move(db));
            return true;
        } catch (const std::exception &e) {
            // The library's own exception type gives its message text, and any other exception
            // gives what().
            const auto *ke = dynamic_cast<const Exception *>(&e);
            lMessage = ke ? ke->message() : QString::fromUtf8(e.what());
        }
        // The database is closed before its file is copied or deleted.
        db.reset();
        lHome.Logs(QStringLiteral("Aplikacja: Nie udało się przygotować bazy danych kolejki: ") + lMessage);
        // After the second failure, or when there is no file to put aside, a further retry is not
        // made.
        if (attempt == 2 || !QFileInfo::exists(lFile))
            break;
        // Keep the damaged file (with its write-ahead log) under the first free
        // backup name, never overwriting one; only then start a fresh file.
        QString backup;
        // For example, when "database-.db-1.backup" or its "-wal" companion exists, "-2" is tried
        // next, so an earlier backup is never overwritten.
        for (int n = 1;; ++n) {
            backup = lFile + QLatin1Char('-') + QString::number(n) + QStringLiteral(".backup");
            if (!QFileInfo::exists(backup) && !QFileInfo::exists(backup + QStringLiteral("-wal")))
                break;
        }
        // A failed copy stops before anything is deleted, and the damaged file stays in place.
        if (!QFile::copy(lFile, backup)) {
            lMessage = QStringLiteral("Nie udało się zapisać kopii uszkodzonej bazy danych: ") + backup;
            break;
        }
        const QString wal = lFile + QStringLiteral("-wal");
        if (QFileInfo::exists(wal) && !QFile::copy(wal, backup + QStringLiteral("-wal"))) {
            lMessage = QStringLiteral("Nie udało się zapisać kopii uszkodzonej bazy danych: ") + backup +
                       QStringLiteral("-wal");
            break;
        }
        // The log and shared-memory files are removed so that the fresh database does not pick
        // them up; only the main file's removal is checked.
        QFile::remove(wal);
        QFile::remove(lFile + QStringLiteral("-shm"));
        if (!QFile::remove(lFile)) {
            lMessage = QStringLiteral("Nie udało się usunąć uszkodzonej bazy danych: ") + lFile;
            break;
        }
        lHome.Logs(QStringLiteral("Aplikacja: Uszkodzoną bazę danych kolejki zapisano jako ") + backup);
    }
    // Reached after either failure path; the file name is put in front of the last reason.
    lMessage = QStringLiteral("Nie udało się przygotować bazy danych kolejki ") + lFile + QStringLiteral(": ") + lMessage;
    return false;
}

bool CreateService(THomeService &lHome, const TStartupState &lState, QString &lMessage)
{
    // The data folder is set before anything is logged.
    lHome.setDataFolder(lState.DataFolder);
    // Developer mode and its switches.
    lHome.setDeveloperMode(lState.DeveloperMode);
    // Branding: the name and the service switches.
    lHome.setApplicationName(lState.Branding.Name);
    lHome.Switches = lState.Branding.Switches;
    if (lState.UpdateWaiting)
        lHome.Logs(QStringLiteral("Aplikacja: W folderze update czeka instalator aktualizacji; nie został "
                                  "uruchomiony."));
    // The queue database.
    if (!OpenQueueDatabase(lHome, lState.QueueDatabaseFile(), lMessage))
        return false;
    // The facade: buffering by "logdb", the queue printer at its buffered close,
    // the serial settings beside the executable.
    TQueuePrinter *printer = AttachQueuePrinter(lHome);
    // The payments variant from "developer.txt" goes to the queue printer.
    printer->fPaymentsVariant = lState.PaymentsVariant;
    lHome.setLogDB(lState.LogDB);
    // The configuration, which makes a printer service for every printer of
    // the store (each gets its queue connection and queue printer as it joins).
    lHome.LoadConfigs();
    for (TPrinterService *p : lHome.Printers()) {
        // Each printer's device lock is held while its serial settings are loaded.
        std::lock_guard<TPrinterService::TDeviceLock> device(p->DeviceLock());
        p->fPrinter.LoadSettings(lState.ProgramFolder + QStringLiteral("vkpprinter.ini"));
    }
    return true;
}

} // namespace vkp
