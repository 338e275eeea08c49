#pragma once
// Field encryption of database columns: marked «table:column» values are
// stored as the marker "@#$VKP$#@" followed by the encrypted text.
#include "foundation/crypto/kelcrypto.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vkp {

class TKelDatabase;

class TKelEncrypt {
public:
    static constexpr const char *Marker = "@#$VKP$#@";

    explicit TKelEncrypt(TKelDatabase *B) : fKelDB(B) {}
    void Add(const QString &lTableName, const QString &lFieldName);
    bool FieldEncrypted(const QString &lTableName, const QString &lFieldName) const;
    QString Encrypt(const QString &S) const;
    // A value without the marker comes back unchanged; a failed check gives the marker.
    QString Decrypt(const QString &S) const;
    QByteArray EncryptAnsi(const QByteArray &S) const;
    QByteArray DecryptAnsi(const QByteArray &S) const;
    bool Empty() const { return fLista.isEmpty(); }

private:
    QString pass() const;
    QStringList fLista;
    TKelDatabase *fKelDB;
    TKelCrypto fCrypt;
};

} // namespace vkp
