/*
 * Finds the program's standard folders, reports its version and host name, hands paths to the
 * desktop opener, and offers a monotonic tick count, configuration readers with defaults and named
 * process-wide flags. Folder lookups try an environment variable first, then the Qt standard
 * location, and settle the trailing separator: the application and documents folders drop it, the
 * temporary and program folders gain one.
 */
#include "foundation/utils/kelsystem.h"

#include "foundation/utils/exception.h"
#include "foundation/utils/kelfmutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>

#include <time.h>

#ifndef VKP_VERSION
#define VKP_VERSION "0.0.0"
#endif

namespace vkp {

namespace {

QString withoutTrailingSeparator(QString p)
{
    // Keeps a lone "/" so the filesystem root never shrinks to an empty string.
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

QString withTrailingSeparator(const QString &p) { return p.endsWith(u'/') ? p : p + u'/'; }

[[noreturn]] void folderUnknown() { throw Exception(QStringLiteral("Could not determine My Documents path")); }

// Resolved through the Linux /proc link of the current process; empty when it cannot be resolved.
QString runningProgram() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); }

QString versionText(bool SHORT, QString version)
{
    QStringList parts = version.split(u'.', Qt::SkipEmptyParts);
    while (parts.size() < 4)
        parts << QStringLiteral("0");
    return SHORT ? parts.mid(0, 2).join(u'.') : parts.mid(0, 4).join(u'.');
}

// Detached: the caller never waits for the opener, and its start result is not checked.
void openWithDesktop(const QString &S) { QProcess::startDetached(QStringLiteral("xdg-open"), {S}); }

} // namespace

QString GetAppDir()
{
    QString dir = qEnvironmentVariable("VKP_COMMON_APPDATA");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dir.isEmpty())
        folderUnknown();
    return withoutTrailingSeparator(dir);
}

QString GetMyDocumentsDir()
{
    QString dir = qEnvironmentVariable("VKP_DOCUMENTS_DIR");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty())
        folderUnknown();
    return withoutTrailingSeparator(dir);
}

QString GetTempDir()
{
    const QString dir = QDir::tempPath();
    return dir.isEmpty() ? QString() : withTrailingSeparator(dir);
}

QString GetProgramDir()
{
    const QString exe = runningProgram();
    return exe.isEmpty() ? QString() : withTrailingSeparator(QFileInfo(exe).path());
}

QString ExeVersion(bool SHORT, const QString &App)
{
    // Both paths are canonical, so links and relative names of the running program still match.
    if (App.isEmpty() || QFileInfo(App).canonicalFilePath() == runningProgram())
        return versionText(SHORT, QStringLiteral(VKP_VERSION));
    return versionText(SHORT, QString());
}

QString GetComputerName()
{
    QString name = QSysInfo::machineHostName();
    if (name.isEmpty())
        name = qEnvironmentVariable("COMPUTERNAME");
    if (name.isEmpty())
        name = QStringLiteral("WIN") + QString::number(Random(100, 999));
    return name;
}

void Execute(const QString &S)
{
    const QFileInfo fi(S);
    if (fi.isFile() && fi.isExecutable())
        QProcess::startDetached(S, {});
    else
        openWithDesktop(S);
}

void Open(const QString &S) { openWithDesktop(S); }
void OpenURL(const QString &S) { openWithDesktop(S); }

std::uint32_t GetTickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds are built in 64 bits and then truncated, so the result wraps about every 49.7
    // days.
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

std::int16_t setCursor(std::int16_t) { return 0; }

int ReadIntFromReg(const IConfigStore &Reg, const QString &Name, int Def)
{
    return Reg.ValueExists(Name) ? Reg.ReadInteger(Name, Def) : Def;
}

bool ReadBoolFromReg(const IConfigStore &Reg, const QString &Name, bool Def)
{
    // Any stored nonzero integer reads as true; Def goes to the store as 1 or 0.
    return Reg.ValueExists(Name) ? Reg.ReadInteger(Name, Def ? 1 : 0) != 0 : Def;
}

QString ReadStringFromReg(const IConfigStore &Reg, const QString &Name, const QString &Def)
{
    return Reg.ValueExists(Name) ? Reg.ReadString(Name, Def) : Def;
}

bool GlobalLock(const QString &N, int V)
{
    // Function-local statics are built once in a thread-safe way; the mutex guards every access to
    // the flag table.
    static QMutex mutex;
    static QHash<QString, bool> flags;
    const QString name = N.toLower();
    QMutexLocker lock(&mutex);
    if (V == -1)
        return flags.value(name, false);
    if (V == 1) {
        flags.insert(name, true);
        return true;
    }
    flags.remove(name);
    return false;
}

} // namespace vkp
