#pragma once
// TKelCrypto: named hashes and ciphers on OpenSSL's libcrypto, text and file
// encryption with a pass phrase and a SHA-1 check of the plain text.
//
// Byte conventions (this build reads only what it wrote itself):
// - Pass phrase -> key: P = the pass phrase as UTF-16LE; the key is the first
//   L bytes of SHA-1(P) || SHA-1(SHA-1(P) || P), L = the cipher's key length in
//   OpenSSL (AES-256: 32, Blowfish: 16, 3DES: 24, ...). Key bytes are wiped after use.
// - Mode: CBC with PKCS#7 padding for block ciphers (RC4 is a stream cipher),
//   a random IV of one block written before the cipher text.
// - Encrypted text: Base64 (standard alphabet, no line breaks) of
//   IV || cipher(UTF-8 of (40 upper-case hex digits of SHA-1 over the plain
//   text's UTF-16LE units) + plain text)).
// - Encrypted text file: IV || cipher(the same UTF-8 check-prefixed text).
// - Encrypted file: the 20-byte SHA-1 of the plain file || IV || cipher(plain file).
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vkp {

class TKelCrypto {
public:
    static constexpr const char *DefaultCipher = "blowfish";
    static constexpr const char *DefaultHash = "sha1";
    // Returned by the text decryptions when the check fails (wrong pass phrase).
    static constexpr const char *BadPass = "@@";

    // Empty word = the default cipher/hash. Unknown words (or words whose
    // algorithm this build's library lacks) raise vkp::Exception with
    // "Nieznany algorytm szyfrowania." or "Nieznany algorytm hash.".
    QString EncryptText(const QString &S, const QString &Pass, const QString &cipher = QString()) const;
    QString DecryptText(const QString &S, const QString &Pass, const QString &cipher = QString()) const;
    void EncryptTextToFile(const QString &S, const QString &FM, const QString &Pass, const QString &cipher = QString()) const;
    QString DecryptTextFromFile(const QString &FM, const QString &Pass, const QString &cipher = QString()) const;
    void EncryptFile(const QString &FM1, const QString &FM2, const QString &Pass, const QString &cipher = QString()) const;
    bool DecryptFile(const QString &FM1, const QString &FM2, const QString &Pass, const QString &cipher = QString()) const;
    QString HashText(const QString &S, const QString &hash = QString(), bool lConvertToAnsi = false) const;
    QString HashFile(const QString &FM, const QString &hash = QString()) const;
    QByteArray HashFileBytes(const QString &FM, const QString &hash = QString()) const;

    // Bytes in, bytes out (the building blocks of the above).
    static QByteArray EncryptBytes(const QByteArray &plain, const QString &Pass, const QString &cipher);
    // False when the bytes cannot be decrypted with this pass phrase.
    static bool DecryptBytes(const QByteArray &data, const QString &Pass, const QString &cipher, QByteArray &plain);
    static QByteArray HashBytes(const QByteArray &data, const QString &hash);

    static QString GHashText(const QString &S, const QString &Algorithm, bool lConvertToAnsi);
    static QString MD5(const QString &S) { return GHashText(S, QStringLiteral("md5"), true); }
    static QString SHA1(const QString &S) { return GHashText(S, QStringLiteral("sha1"), true); }
    static QString SHA1File(const QString &lFileName);
    static QString TextCrypt(const QString &S, const QString &P, const QString &Algorithm = QString());
    static QString TextDecrypt(const QString &S, const QString &P, const QString &Algorithm = QString());

    static const QStringList &CipherWords();
    static const QStringList &HashWords();
    // Whether this build can use the word.
    static bool CipherAvailable(const QString &word);
    static bool HashAvailable(const QString &word);
};

} // namespace vkp
