#include "service/configstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vkp {

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// A stored value as text: an INI file splits an unquoted text at its commas
// (joined back here); other kinds than text and numbers have no text.
bool valueText(const QVariant &v, QString &out)
{
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        out = v.toString();
        return true;
    case QMetaType::QStringList:
        out = v.toStringList().join(QLatin1Char(','));
        return true;
    default:
        return false;
    }
}

} // namespace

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

QString TSettingsConfigStore::key(const QString &Name) const
{
    if (fSettings->contains(Name))
        return Name;
    // A section's value ("Section/Name"): the section and the name are each
    // found without regard to letter case.
    const int slash = Name.indexOf(QLatin1Char('/'));
    if (slash > 0) {
        const QString group = Name.left(slash), name = Name.mid(slash + 1);
        for (const QString &g : fSettings->childGroups()) {
            if (g.compare(group, Qt::CaseInsensitive) != 0)
                continue;
            fSettings->beginGroup(g);
            const QStringList keys = fSettings->childKeys();
            fSettings->endGroup();
            for (const QString &k : keys)
                if (k.compare(name, Qt::CaseInsensitive) == 0)
                    return g + QLatin1Char('/') + k;
        }
        return QString();
    }
    for (const QString &k : fSettings->childKeys())
        if (k.compare(Name, Qt::CaseInsensitive) == 0)
            return k;
    return QString();
}

bool TSettingsConfigStore::ValueExists(const QString &Name) const
{
    std::lock_guard<std::mutex> g(fMutex);
    return !key(Name).isEmpty();
}

int TSettingsConfigStore::ReadInteger(const QString &Name, int Def) const
{
    const QString text = ReadString(Name, QString());
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : Def;
}

QString TSettingsConfigStore::ReadString(const QString &Name, const QString &Def) const
{
    std::lock_guard<std::mutex> g(fMutex);
    const QString k = key(Name);
    if (k.isEmpty())
        return Def;
    QString out;
    // A value edited by hand to hold a line break is not taken either.
    return valueText(fSettings->value(k), out) && StorableText(out) ? out : Def;
}

bool TSettingsConfigStore::StorableText(const QString &lText)
{
    for (QChar c : lText)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.unicode() == 0x85 || c.unicode() == 0x2028 ||
            c.unicode() == 0x2029)
            return false;
    return true;
}

void TSettingsConfigStore::write(const QString &Name, const QVariant &Value)
{
    if (Value.typeId() == QMetaType::QString && !StorableText(Value.toString()))
        return; // refused: a stored value is one line of plain text
    std::lock_guard<std::mutex> g(fMutex);
    QString k = key(Name);
    fSettings->setValue(k.isEmpty() ? Name : k, Value);
    restrictFile();
    fSettings->sync();
    // The file may have been replaced by a new one while saving.
    const QString file = fSettings->fileName();
    if (QFileInfo::exists(file))
        QFile::setPermissions(file, kOwnerOnly);
    if (fSettings->status() != QSettings::NoError)
        fOk = false;
}

void TSettingsConfigStore::WriteInteger(const QString &Name, int Value) { write(Name, Value); }
void TSettingsConfigStore::WriteString(const QString &Name, const QString &Value) { write(Name, Value); }

void TSettingsConfigStore::DeleteValue(const QString &Name)
{
    std::lock_guard<std::mutex> g(fMutex);
    const QString k = key(Name);
    if (k.isEmpty())
        return;
    fSettings->remove(k);
    fSettings->sync();
}

bool TSettingsConfigStore::ok() const
{
    std::lock_guard<std::mutex> g(fMutex);
    return fOk;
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

QString TSettingsConfigStore::location() const
{
    std::lock_guard<std::mutex> g(fMutex);
    return fSettings->fileName();
}

// --- overlay -------------------------------------------------------------------------

TOverlayConfigStore::TOverlayConfigStore(IConfigStore &lBase, const QMap<QString, QString> &lValues) : fBase(lBase)
{
    for (auto it = lValues.begin(); it != lValues.end(); ++it)
        fValues.insert(it.key().toLower(), it.value());
}

bool TOverlayConfigStore::overlaid(const QString &Name, QString *lValue) const
{
    std::lock_guard<std::mutex> g(fMutex);
    auto it = fValues.constFind(Name.toLower());
    if (it == fValues.constEnd())
        return false;
    if (lValue)
        *lValue = *it;
    return true;
}

bool TOverlayConfigStore::ValueExists(const QString &Name) const
{
    return overlaid(Name) || fBase.ValueExists(Name);
}

int TOverlayConfigStore::ReadInteger(const QString &Name, int Def) const
{
    QString text;
    if (!overlaid(Name, &text))
        return fBase.ReadInteger(Name, Def);
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : Def;
}

QString TOverlayConfigStore::ReadString(const QString &Name, const QString &Def) const
{
    QString text;
    return overlaid(Name, &text) ? text : fBase.ReadString(Name, Def);
}

bool TOverlayConfigStore::keepRunValue(const QString &Name, const QString &lText, bool lInteger)
{
    std::lock_guard<std::mutex> g(fMutex);
    auto it = fValues.find(Name.toLower());
    if (it == fValues.end())
        return false;
    // The run's value as it was read ("05" is 5, blanks around do not count)
    // is the run's value written back, not a change.
    bool ok = false;
    if (*it == lText || it->trimmed() == lText.trimmed() ||
        (lInteger && it->trimmed().toInt(&ok, 10) == lText.toInt() && ok))
        return true;
    // A real change replaces the run value and is stored.
    fValues.erase(it);
    return false;
}

void TOverlayConfigStore::WriteInteger(const QString &Name, int Value)
{
    if (!keepRunValue(Name, QString::number(Value), true))
        fBase.WriteInteger(Name, Value);
}

void TOverlayConfigStore::WriteString(const QString &Name, const QString &Value)
{
    if (!keepRunValue(Name, Value, false))
        fBase.WriteString(Name, Value);
}

void TOverlayConfigStore::DeleteValue(const QString &Name)
{
    {
        std::lock_guard<std::mutex> g(fMutex);
        fValues.remove(Name.toLower());
    }
    fBase.DeleteValue(Name);
}

} // namespace vkp
