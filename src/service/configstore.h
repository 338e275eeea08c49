#pragma once
// Where the server's settings live: one key per installation ("Kelware" /
// "VKP Printer" + the key suffix). On Windows this is the registry of the
// current user, elsewhere a file of the user's configuration folder; both are
// reached through QSettings in its native format.
//
// Readers never write: a value is only stored by an explicit setValue + sync.
#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>

class QSettings;

namespace vkp {

class IConfigStore {
public:
    virtual ~IConfigStore() = default;
    // The stored value, or an invalid QVariant when the value does not exist.
    virtual QVariant value(const QString &lName) const = 0;
    virtual void setValue(const QString &lName, const QVariant &lValue) = 0;
    // Writes pending changes; false when the store could not be written.
    virtual bool sync() = 0;
};

// The native store. The file (where there is one) is created readable and
// writable by its owner only, because it holds passwords.
class TSettingsConfigStore : public IConfigStore {
public:
    // Organisation "Kelware", application "VKP Printer" + lKeySuffix.
    explicit TSettingsConfigStore(const QString &lKeySuffix = QString());
    // An INI file at lFile (tests, portable set-ups).
    static std::unique_ptr<TSettingsConfigStore> fromFile(const QString &lFile);
    ~TSettingsConfigStore() override;

    QVariant value(const QString &lName) const override;
    void setValue(const QString &lName, const QVariant &lValue) override;
    bool sync() override;
    // The registry path or the file behind the store.
    QString location() const;

private:
    TSettingsConfigStore(std::unique_ptr<QSettings> lSettings);
    void restrictFile();

    mutable std::mutex fMutex;
    std::unique_ptr<QSettings> fSettings;
};

// Values given for one run (command line "--set Name=Value") laid over another
// store: they are read in place of the stored ones and never written. Saving
// a run value unchanged writes nothing; saving a different value stores it.
class TOverlayConfigStore : public IConfigStore {
public:
    TOverlayConfigStore(IConfigStore &lBase, QMap<QString, QString> lValues);

    QVariant value(const QString &lName) const override;
    void setValue(const QString &lName, const QVariant &lValue) override;
    bool sync() override;

private:
    IConfigStore &fBase;
    QMap<QString, QString> fValues;
};

// An in-memory store (tests and tools).
class TMemoryConfigStore : public IConfigStore {
public:
    QVariant value(const QString &lName) const override;
    void setValue(const QString &lName, const QVariant &lValue) override;
    bool sync() override { ++fSyncs; return true; }
    const QMap<QString, QVariant> &values() const { return fValues; }
    int syncs() const { return fSyncs; }

private:
    mutable std::mutex fMutex;
    QMap<QString, QVariant> fValues;
    int fSyncs = 0;
};

} // namespace vkp
