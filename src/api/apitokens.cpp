/*
 * Keeps the JSON API's access tokens in the one configuration value and checks presented tokens
 * against them. Adding and removing each load the whole list, change it in memory and write it
 * back whole through save, which deletes the value once no token is left. A token itself is never
 * stored: each entry holds a random salt and the hex SHA-256 of salt followed by token, so
 * matching rehashes the presented text with every entry's salt. Loading silently drops malformed
 * entries.
 */
#include "api/apitokens.h"

#include "service/configstore.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace vkp {

namespace {

const QString kTokensValue = QStringLiteral("ApiTokens");

QString hashOf(const QString &lSalt, const QString &lToken)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((lSalt + lToken).toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString randomText(int lBytes)
{
    QByteArray b(lBytes, '\0');
    // Fills the buffer as 32-bit words; the sizes used here, 32 and 16 bytes, are whole words,
    // giving 43 and 22 base64url characters without padding.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(b.data()),
                                         reinterpret_cast<quint32 *>(b.data() + lBytes));
    return QString::fromLatin1(b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void save(IConfigStore &lStore, const QList<TApiToken> &lTokens)
{
    QStringList entries;
    for (const TApiToken &t : lTokens)
        entries << t.name + QLatin1Char(':') + t.salt + QLatin1Char(':') + t.hash;
    if (entries.isEmpty())
        lStore.DeleteValue(kTokensValue);
    else
        lStore.WriteString(kTokensValue, entries.join(QLatin1Char(';')));
}

} // namespace

QList<TApiToken> LoadApiTokens(const IConfigStore &lStore)
{
    QList<TApiToken> tokens;
    for (const QString &entry : lStore.ReadString(kTokensValue, QString()).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        // A SHA-256 hex digest is 64 characters; names pass ValidTokenName and salts are
        // base64url, so neither can contain ":" or ";".
        if (parts.size() == 3 && ValidTokenName(parts[0]) && parts[2].size() == 64)
            tokens.append({parts[0], parts[1], parts[2]});
    }
    return tokens;
}

bool ValidTokenName(const QString &lName)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return re.match(lName).hasMatch();
}

bool AddApiToken(IConfigStore &lStore, const QString &lName, QString &lToken, QString &lError)
{
    if (!ValidTokenName(lName)) {
        lError = QStringLiteral("a token name is 1 to 64 letters, digits, \"-\", \"_\" or \".\"");
        return false;
    }
    QList<TApiToken> tokens = LoadApiTokens(lStore);
    for (const TApiToken &t : tokens)
        if (t.name.compare(lName, Qt::CaseInsensitive) == 0) {
            lError = QStringLiteral("a token named %1 exists (remove it first)").arg(t.name);
            return false;
        }
    lToken = randomText(32);
    const QString salt = randomText(16);
    tokens.append({lName, salt, hashOf(salt, lToken)});
    save(lStore, tokens);
    return true;
}

bool RemoveApiToken(IConfigStore &lStore, const QString &lName, QString &lError)
{
    QList<TApiToken> tokens = LoadApiTokens(lStore);
    const qsizetype before = tokens.size();
    // Removes every entry matching the name in any letter case.
    tokens.removeIf([&](const TApiToken &t) { return t.name.compare(lName, Qt::CaseInsensitive) == 0; });
    if (tokens.size() == before) {
        lError = QStringLiteral("no token named %1").arg(lName);
        return false;
    }
    save(lStore, tokens);
    return true;
}

QString MatchApiToken(const QList<TApiToken> &lTokens, const QString &lPresented)
{
    QString found;
    for (const TApiToken &t : lTokens) {
        const QByteArray a = hashOf(t.salt, lPresented).toLatin1(), b = t.hash.toLatin1();
        // Every stored token is compared in full, so the time tells nothing.
        unsigned char diff = a.size() == b.size() ? 0 : 1;
        for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
            diff |= static_cast<unsigned char>(a[i] ^ b[i]);
        // The first matching token in stored order gives the name, but the loop still runs over
        // all of them.
        if (diff == 0 && found.isEmpty())
            found = t.name;
    }
    return found;
}

} // namespace vkp
