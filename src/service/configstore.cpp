#include "service/configstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vkp {

namespace {
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

TSettingsConfigStore::TSettingsConfigStore(const QString &lKeySuffix)
    : fSettings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QStringLiteral("Kelware"),
                                            QStringLiteral("VKP Printer") + lKeySuffix))
{
}

TSettingsConfigStore::TSettingsConfigStore(std::unique_ptr<QSettings> lSettings) : fSettings(std::move(lSettings)) {}

std::unique_ptr<TSettingsConfigStore> TSettingsConfigStore::fromFile(const QString &lFile)
{
    return std::unique_ptr<TSettingsConfigStore>(
        new TSettingsConfigStore(std::make_unique<QSettings>(lFile, QSettings::IniFormat)));
}

TSettingsConfigStore::~TSettingsConfigStore() = default;

QVariant TSettingsConfigStore::value(const QString &lName) const
{
    std::lock_guard<std::mutex> g(fMutex);
    return fSettings->value(lName);
}

void TSettingsConfigStore::setValue(const QString &lName, const QVariant &lValue)
{
    std::lock_guard<std::mutex> g(fMutex);
    fSettings->setValue(lName, lValue);
}

void TSettingsConfigStore::restrictFile()
{
#ifdef Q_OS_WIN
    // The registry keeps its own access rules; only files are restricted here.
    if (fSettings->format() == QSettings::NativeFormat)
        return;
#endif
    const QString file = fSettings->fileName();
    if (file.isEmpty() || !QFileInfo(file).isAbsolute())
        return;
    QDir().mkpath(QFileInfo(file).absolutePath());
#ifndef Q_OS_WIN
    // Create the file owner-only before anything is written into it, so the
    // passwords are never readable by others, not even for a moment.
    const QByteArray path = QFile::encodeName(file);
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::fchmod(fd, S_IRUSR | S_IWUSR);
        ::close(fd);
    }
#else
    QFile::setPermissions(file, kOwnerOnly);
#endif
}

bool TSettingsConfigStore::sync()
{
    std::lock_guard<std::mutex> g(fMutex);
    restrictFile();
    fSettings->sync();
    // The file may have been replaced by a new one while saving.
    const QString file = fSettings->fileName();
    if (QFileInfo::exists(file))
        QFile::setPermissions(file, kOwnerOnly);
    return fSettings->status() == QSettings::NoError;
}

QString TSettingsConfigStore::location() const
{
    std::lock_guard<std::mutex> g(fMutex);
    return fSettings->fileName();
}

// --- overlay -------------------------------------------------------------------------

TOverlayConfigStore::TOverlayConfigStore(IConfigStore &lBase, QMap<QString, QString> lValues)
    : fBase(lBase), fValues(std::move(lValues))
{
}

QVariant TOverlayConfigStore::value(const QString &lName) const
{
    auto it = fValues.constFind(lName);
    if (it != fValues.constEnd())
        return *it;
    return fBase.value(lName);
}

void TOverlayConfigStore::setValue(const QString &lName, const QVariant &lValue)
{
    auto it = fValues.find(lName);
    if (it != fValues.end()) {
        // Writing back the run's own value is not a change: it stays unwritten.
        if (lValue.toString() == *it)
            return;
        // A real change replaces the run value and is stored.
        fValues.erase(it);
    }
    fBase.setValue(lName, lValue);
}

bool TOverlayConfigStore::sync() { return fBase.sync(); }

// --- memory ----------------------------------------------------------------------------

QVariant TMemoryConfigStore::value(const QString &lName) const
{
    std::lock_guard<std::mutex> g(fMutex);
    return fValues.value(lName);
}

void TMemoryConfigStore::setValue(const QString &lName, const QVariant &lValue)
{
    std::lock_guard<std::mutex> g(fMutex);
    fValues.insert(lName, lValue);
}

} // namespace vkp
