/*
 * Keeps a list of «table:column» names whose values are encrypted, and turns values to and from
 * their stored form: the marker followed by text encrypted with the database's field password. The
 * byte variants do the same through code page 1250.
 */
#include "foundation/database/kelencrypt.h"

#include "foundation/database/keldatabase.h"
#include "foundation/utils/codepage.h"

namespace vkp {

QString TKelEncrypt::pass() const { return fKelDB ? fKelDB->FieldPass() : QString(); }

void TKelEncrypt::Add(const QString &lTableName, const QString &lFieldName)
{
    // Keys are lowercased, so «Users»/«Name» and «users»/«name» share one entry, and adding either
    // one again does nothing.
    const QString e = (lTableName + QLatin1Char(':') + lFieldName).toLower();
    if (!fLista.contains(e))
        fLista << e;
}

bool TKelEncrypt::FieldEncrypted(const QString &lTableName, const QString &lFieldName) const
{
    if (fLista.isEmpty())
        return false;
    return fLista.contains((lTableName + QLatin1Char(':') + lFieldName).toLower());
}

QString TKelEncrypt::Encrypt(const QString &S) const
{
    return QLatin1String(Marker) + fCrypt.EncryptText(S, pass());
}

QString TKelEncrypt::Decrypt(const QString &S) const
{
    if (!S.startsWith(QLatin1String(Marker)))
        return S;
    // 9 is the marker's length, so what follows it is the ciphertext.
    const QString plain = fCrypt.DecryptText(S.mid(9), pass());
    return plain == QLatin1String(TKelCrypto::BadPass) ? QLatin1String(Marker) : plain;
}

QByteArray TKelEncrypt::EncryptAnsi(const QByteArray &S) const { return toCp1250(Encrypt(fromCp1250(S))); }

QByteArray TKelEncrypt::DecryptAnsi(const QByteArray &S) const
{
    // Unmarked bytes come back as given, without a round trip through the code page.
    if (!S.startsWith(Marker))
        return S;
    return toCp1250(Decrypt(fromCp1250(S)));
}

} // namespace vkp
