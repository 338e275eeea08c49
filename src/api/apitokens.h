#pragma once
// Access tokens of the JSON API. A token is 32 random bytes (base64url) shown
// once when it is made; the store keeps only its name, a random salt and
// SHA-256(salt + token), in the value "ApiTokens" ("name:salt:hash" entries
// separated by ";"). The server reads them at its start.
#include <QList>
#include <QString>
#include <QStringList>

namespace vkp {

class IConfigStore;

struct TApiToken {
    QString name, salt, hash;
};

QList<TApiToken> LoadApiTokens(const IConfigStore &lStore);
// A token name: 1..64 letters, digits, "-", "_" or ".".
bool ValidTokenName(const QString &lName);
// Makes and stores a token under lName; false (lError set) for a bad or taken name.
bool AddApiToken(IConfigStore &lStore, const QString &lName, QString &lToken, QString &lError);
bool RemoveApiToken(IConfigStore &lStore, const QString &lName, QString &lError);
// The name of the stored token lPresented matches (compared in constant time), or empty.
QString MatchApiToken(const QList<TApiToken> &lTokens, const QString &lPresented);

} // namespace vkp
