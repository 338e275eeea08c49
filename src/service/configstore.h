#pragma once
// Where the server's settings live: one key per installation ("Kelware" /
// "VKP Printer" + the key suffix). On Windows this is the registry of the
// current user, elsewhere a file of the user's configuration folder; both are
// reached through QSettings in its native format. The stores implement the
// settings-store interface of the toolbox (foundation/utils/configstore.h).
//
// Readers never write: a value is only stored by an explicit Write....
#include "foundation/utils/configstore.h"

#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>

class QSettings;

namespace vkp {

// The native store. Each write is saved at once. The file (where there is one)
// is created readable and writable by its owner only, because it holds
// passwords. Value names are found without regard to letter case.
class TSettingsConfigStore : public IConfigStore {
public:
    // Organisation "Kelware", application "VKP Printer" + lKeySuffix.
    explicit TSettingsConfigStore(const QString &lKeySuffix = QString());
    // An INI file at lFile (tests, portable set-ups).
    static std::unique_ptr<TSettingsConfigStore> fromFile(const QString &lFile);
    ~TSettingsConfigStore() override;

    bool ValueExists(const QString &Name) const override;
    int ReadInteger(const QString &Name, int Def) const override;
    QString ReadString(const QString &Name, const QString &Def) const override;
    void WriteInteger(const QString &Name, int Value) override;
    void WriteString(const QString &Name, const QString &Value) override;
    void DeleteValue(const QString &Name) override;

    // Any value, written and saved at once (tests, tools).
    void setValue(const QString &Name, const QVariant &Value) { write(Name, Value); }
    // Whether a text may be stored: no line break or other control character.
    // Other texts are refused by every write (nothing is stored) and, found in
    // the store, read as missing, so a value never spans lines or forges any.
    static bool StorableText(const QString &lText);
    // False once a write could not be saved.
    bool ok() const;
    bool sync() const { return ok(); }
    // The registry path or the file behind the store.
    QString location() const;

private:
    explicit TSettingsConfigStore(std::unique_ptr<QSettings> lSettings);
    QString key(const QString &Name) const; // caller holds fMutex
    void write(const QString &Name, const QVariant &Value);
    void restrictFile();

    mutable std::mutex fMutex;
    std::unique_ptr<QSettings> fSettings;
    bool fOk = true;
};

// Values given for one run (command line "--set Name=Value") laid over another
// store: they are read in place of the stored ones and never written. Saving
// a run value unchanged (as it reads: "05" for 5, blanks around) writes
// nothing; saving a different value (an operator's change) stores it.
class TOverlayConfigStore : public IConfigStore {
public:
    TOverlayConfigStore(IConfigStore &lBase, const QMap<QString, QString> &lValues);

    bool ValueExists(const QString &Name) const override;
    int ReadInteger(const QString &Name, int Def) const override;
    QString ReadString(const QString &Name, const QString &Def) const override;
    void WriteInteger(const QString &Name, int Value) override;
    void WriteString(const QString &Name, const QString &Value) override;
    void DeleteValue(const QString &Name) override;

private:
    bool overlaid(const QString &Name, QString *lValue = nullptr) const;
    // True when the write is the run's own value as it reads (nothing to store).
    bool keepRunValue(const QString &Name, const QString &lText, bool lInteger);

    IConfigStore &fBase;
    mutable std::mutex fMutex;
    QMap<QString, QString> fValues; // lower-case names
};

} // namespace vkp
