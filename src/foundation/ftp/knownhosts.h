#pragma once
// The store of SFTP server keys: a text file in OpenSSH's known-hosts form,
// one line "<name> <key type> <key in Base64>" per server, where <name> is
// "[host]:port" (or just "host" for port 22).
#include <QByteArray>
#include <QString>

namespace vkp {

class TKnownHosts {
public:
    explicit TKnownHosts(QString lFile) : fFile(std::move(lFile)) {}
    static QString EntryName(const QString &lHost, int lPort);
    // The key's type name, taken from the key itself ("ssh-ed25519", ...).
    static QString KeyType(const QByteArray &lKey);
    // The stored key of lName; false when there is none.
    bool Find(const QString &lName, QByteArray &lKey) const;
    // Appends the key; false (with the reason) when the file cannot be written.
    bool Add(const QString &lName, const QByteArray &lKey, QString &lError) const;
    // SHA256:<Base64> as ssh-keygen shows a key's fingerprint.
    static QString Fingerprint(const QByteArray &lKey);

private:
    QString fFile;
};

} // namespace vkp
