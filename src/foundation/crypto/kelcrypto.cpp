/*
 * Encrypts, decrypts and hashes bytes, text and files through OpenSSL's EVP interface, choosing
 * algorithms by short words mapped to OpenSSL names. The legacy and default providers are loaded
 * once, before the first fetch. Keys come from a pass phrase by repeated SHA-1 over its UTF-16LE
 * bytes, and each encryption puts a fresh random IV before the cipher text. Text carries the
 * 40-character SHA-1 hex of itself in front, and encrypted files carry the 20-byte SHA-1 of the
 * plain bytes, so a wrong pass phrase can be detected. An unknown algorithm word raises an
 * Exception, while a wrong pass phrase gives BadPass or false.
 */
#include "foundation/crypto/kelcrypto.h"

#include "foundation/utils/codepage.h"
#include "foundation/utils/exception.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace vkp {

namespace {

const QString kUnknownCipher = QStringLiteral("Nieznany algorytm szyfrowania.");
const QString kUnknownHash = QStringLiteral("Nieznany algorytm hash.");

void loadProviders()
{
    static std::once_flag once;
    // call_once keeps concurrent first callers from loading the providers twice.
    std::call_once(once, [] {
        // The older ciphers (Blowfish, CAST, DES, RC2, RC4, IDEA) and MD4 live in
        // the legacy provider; the default one must then be loaded explicitly.
        static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        static OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
        // Let go of them at exit, before the library's own clean-up runs.
        std::atexit([] {
            if (legacy)
                OSSL_PROVIDER_unload(legacy);
            if (deflt)
                OSSL_PROVIDER_unload(deflt);
        });
    });
}

const char *cipherName(const QString &word)
{
    // An empty word selects DefaultCipher. Matching is exact and case-sensitive, and a word with
    // no mapping gives nullptr, which fetchCipher turns into an Exception.
    const QString w = word.isEmpty() ? QLatin1String(TKelCrypto::DefaultCipher) : word;
    static const struct { const char *word, *name; } map[] = {
        {"blowfish", "BF-CBC"},   {"cast128", "CAST5-CBC"}, {"des", "DES-CBC"},   {"3des", "DES-EDE3-CBC"},
        {"idea", "IDEA-CBC"},     {"rc2", "RC2-CBC"},       {"rc4", "RC4"},       {"rc5", "RC5-CBC"},
        {"rijndael", "AES-256-CBC"},
    };
    for (const auto &m : map)
        if (w == QLatin1String(m.word))
            return m.name;
    return nullptr;
}

const char *hashName(const QString &word)
{
    const QString w = word.isEmpty() ? QLatin1String(TKelCrypto::DefaultHash) : word;
    static const struct { const char *word, *name; } map[] = {
        {"sha1", "SHA1"}, {"sha256", "SHA256"}, {"sha384", "SHA384"}, {"sha512", "SHA512"},
        {"md4", "MD4"},   {"md5", "MD5"},       {"ripemd160", "RIPEMD160"},
    };
    for (const auto &m : map)
        if (w == QLatin1String(m.word))
            return m.name;
    return nullptr;
}

// These deleters let unique_ptr free each OpenSSL object on every path, including when an
// Exception leaves the function.
struct CipherDel { void operator()(EVP_CIPHER *c) const { EVP_CIPHER_free(c); } };
struct MdDel { void operator()(EVP_MD *m) const { EVP_MD_free(m); } };
struct CtxDel { void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); } };
struct MdCtxDel { void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); } };

std::unique_ptr<EVP_CIPHER, CipherDel> fetchCipher(const QString &word)
{
    loadProviders();
    const char *n = cipherName(word);
    // The fetch also fails when a name is mapped but no loaded provider offers it.
    EVP_CIPHER *c = n ? EVP_CIPHER_fetch(nullptr, n, nullptr) : nullptr;
    if (!c)
        throw Exception(kUnknownCipher);
    return std::unique_ptr<EVP_CIPHER, CipherDel>(c);
}

std::unique_ptr<EVP_MD, MdDel> fetchHash(const QString &word)
{
    loadProviders();
    const char *n = hashName(word);
    EVP_MD *m = n ? EVP_MD_fetch(nullptr, n, nullptr) : nullptr;
    if (!m)
        throw Exception(kUnknownHash);
    return std::unique_ptr<EVP_MD, MdDel>(m);
}

// Each UTF-16 code unit is written low byte first, so 'A' becomes 41 00 and keys and hashes do not
// depend on the platform's byte order.
QByteArray utf16le(const QString &s)
{
    QByteArray b;
    b.resize(s.size() * 2);
    for (int i = 0; i < s.size(); ++i) {
        const char16_t u = s.at(i).unicode();
        b[2 * i] = char(u & 0xff);
        b[2 * i + 1] = char(u >> 8);
    }
    return b;
}

QByteArray sha1(const QByteArray &d)
{
    unsigned char out[20];
    unsigned int len = 0;
    EVP_Digest(d.constData(), size_t(d.size()), out, &len, EVP_sha1(), nullptr);
    return QByteArray(reinterpret_cast<const char *>(out), int(len));
}

// The key bytes of a pass phrase (see the header).
QByteArray deriveKey(const QString &pass, int len)
{
    // The bytes are SHA-1(p), then SHA-1(h1 + p), then SHA-1 of everything so far plus p until the
    // key is long enough. A 32-byte AES-256 key takes the first 32 of the 40 bytes from the first
    // two rounds, and a given pass phrase and length always give the same key.
    const QByteArray p = utf16le(pass);
    const QByteArray h1 = sha1(p);
    QByteArray k = h1 + sha1(h1 + p);
    while (k.size() < len)
        k += sha1(k + p);
    QByteArray key = k.left(len);
    // The working buffer is wiped here; callers wipe the returned key after use.
    OPENSSL_cleanse(k.data(), size_t(k.size()));
    return key;
}

// Yields 40 upper-case hex characters, the fixed length that checkedText splits off.
QString checkHex(const QString &s) { return QString::fromLatin1(sha1(utf16le(s)).toHex().toUpper()); }

QByteArray readFile(const QString &fn)
{
    QFile f(fn);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Nie można otworzyć pliku: ") + fn);
    return f.readAll();
}

void writeFile(const QString &fn, const QByteArray &data)
{
    QFile f(fn);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        throw Exception(QStringLiteral("Nie można zapisać pliku: ") + fn);
    f.close();
}

} // namespace

QByteArray TKelCrypto::EncryptBytes(const QByteArray &plain, const QString &Pass, const QString &cipher)
{
    auto c = fetchCipher(cipher);
    const int keyLen = EVP_CIPHER_get_key_length(c.get());
    const int ivLen = EVP_CIPHER_get_iv_length(c.get());
    QByteArray key = deriveKey(Pass, keyLen);
    QByteArray iv(ivLen, '\0');
    if (ivLen > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), ivLen) != 1)
        throw Exception(QStringLiteral("Brak danych losowych do szyfrowania."));
    std::unique_ptr<EVP_CIPHER_CTX, CtxDel> ctx(EVP_CIPHER_CTX_new());
    // The buffer has room for the input plus one block of padding, with a margin.
    QByteArray out(plain.size() + EVP_CIPHER_get_block_size(c.get()) + 16, '\0');
    int n1 = 0, n2 = 0;
    const bool ok =
        EVP_EncryptInit_ex2(ctx.get(), c.get(), reinterpret_cast<const unsigned char *>(key.constData()),
                            ivLen ? reinterpret_cast<const unsigned char *>(iv.constData()) : nullptr, nullptr) == 1 &&
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &n1,
                          reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + n1, &n2) == 1;
    // The key is wiped before any throw so it does not stay in memory on failure.
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    if (!ok)
        throw Exception(kUnknownCipher);
    out.resize(n1 + n2);
    // The output is the IV followed by the cipher text. RC4 has an IV length of 0, so its output
    // carries no IV prefix.
    return iv + out;
}

bool TKelCrypto::DecryptBytes(const QByteArray &data, const QString &Pass, const QString &cipher, QByteArray &plain)
{
    auto c = fetchCipher(cipher);
    const int keyLen = EVP_CIPHER_get_key_length(c.get());
    const int ivLen = EVP_CIPHER_get_iv_length(c.get());
    plain.clear();
    // Input shorter than the IV cannot hold one. Otherwise the first ivLen bytes are read back as
    // the IV.
    if (data.size() < ivLen)
        return false;
    QByteArray key = deriveKey(Pass, keyLen);
    std::unique_ptr<EVP_CIPHER_CTX, CtxDel> ctx(EVP_CIPHER_CTX_new());
    QByteArray out(data.size() + EVP_CIPHER_get_block_size(c.get()) + 16, '\0');
    int n1 = 0, n2 = 0;
    const bool ok =
        EVP_DecryptInit_ex2(ctx.get(), c.get(), reinterpret_cast<const unsigned char *>(key.constData()),
                            ivLen ? reinterpret_cast<const unsigned char *>(data.constData()) : nullptr, nullptr) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &n1,
                          reinterpret_cast<const unsigned char *>(data.constData()) + ivLen, int(data.size() - ivLen)) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + n1, &n2) == 1;
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    // With a block cipher, a wrong key usually fails the padding check in the final step and is
    // reported as false, with plain left empty. A stream cipher such as RC4 has no such check, so
    // the SHA-1 prefix or checksum is what catches the wrong key.
    if (!ok)
        return false;
    out.resize(n1 + n2);
    plain = out;
    return true;
}

QByteArray TKelCrypto::HashBytes(const QByteArray &data, const QString &hash)
{
    auto md = fetchHash(hash);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), out, &len, md.get(), nullptr) != 1)
        throw Exception(kUnknownHash);
    return QByteArray(reinterpret_cast<const char *>(out), int(len));
}

QString TKelCrypto::EncryptText(const QString &S, const QString &Pass, const QString &cipher) const
{
    // The hex checksum of S goes in front of S before UTF-8 encoding, and the cipher output is
    // returned as Base64.
    const QByteArray plain = (checkHex(S) + S).toUtf8();
    return QString::fromLatin1(EncryptBytes(plain, Pass, cipher).toBase64());
}

static QString checkedText(const QByteArray &plain)
{
    const QString t = QString::fromUtf8(plain);
    // Fewer than 40 characters, or a prefix that does not match the SHA-1 of the rest, means the
    // pass phrase or the data is wrong.
    if (t.size() < 40)
        return QLatin1String(TKelCrypto::BadPass);
    const QString body = t.mid(40);
    if (t.left(40) != checkHex(body))
        return QLatin1String(TKelCrypto::BadPass);
    return body;
}

QString TKelCrypto::DecryptText(const QString &S, const QString &Pass, const QString &cipher) const
{
    auto decoded = QByteArray::fromBase64Encoding(S.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QByteArray plain;
    if (!decoded || !DecryptBytes(*decoded, Pass, cipher, plain)) {
        // Invalid Base64 never reaches DecryptBytes, which is where an unknown word would raise,
        // so the cipher is fetched here to raise in that case too.
        fetchCipher(cipher); // an unknown word still raises
        return QLatin1String(BadPass);
    }
    return checkedText(plain);
}

void TKelCrypto::EncryptTextToFile(const QString &S, const QString &FM, const QString &Pass, const QString &cipher) const
{
    writeFile(FM, EncryptBytes((checkHex(S) + S).toUtf8(), Pass, cipher));
}

QString TKelCrypto::DecryptTextFromFile(const QString &FM, const QString &Pass, const QString &cipher) const
{
    QByteArray plain;
    if (!DecryptBytes(readFile(FM), Pass, cipher, plain))
        return QLatin1String(BadPass);
    return checkedText(plain);
}

void TKelCrypto::EncryptFile(const QString &FM1, const QString &FM2, const QString &Pass, const QString &cipher) const
{
    const QByteArray plain = readFile(FM1);
    // The file layout is the 20-byte SHA-1 of the plain bytes, then the IV and the cipher text.
    const QByteArray data = sha1(plain) + EncryptBytes(plain, Pass, cipher);
    // When source and target are the same file, the result goes to a .new file first and replaces
    // the original only after it has been written in full.
    if (QFileInfo(FM1).absoluteFilePath() == QFileInfo(FM2).absoluteFilePath()) {
        const QString tmp = FM2 + QStringLiteral(".new");
        writeFile(tmp, data);
        if (!QFile::remove(FM1) || !QFile::rename(tmp, FM2))
            throw Exception(QStringLiteral("Nie można zastąpić pliku: ") + FM2);
        return;
    }
    writeFile(FM2, data);
}

bool TKelCrypto::DecryptFile(const QString &FM1, const QString &FM2, const QString &Pass, const QString &cipher) const
{
    const QByteArray data = readFile(FM1);
    QByteArray plain;
    // Success needs at least the 20-byte checksum, a clean decryption of the rest and a matching
    // SHA-1 of the result. Otherwise any existing FM2 is removed, and an unknown word still
    // raises.
    const bool ok = data.size() >= 20 && DecryptBytes(data.mid(20), Pass, cipher, plain) && sha1(plain) == data.left(20);
    if (!ok) {
        fetchCipher(cipher);
        QFile::remove(FM2);
        return false;
    }
    writeFile(FM2, plain);
    return true;
}

QString TKelCrypto::HashText(const QString &S, const QString &hash, bool lConvertToAnsi) const
{
    // With lConvertToAnsi the bytes come from toCp1250, otherwise from UTF-16LE, so the same text
    // hashes differently in the two modes.
    const QByteArray bytes = lConvertToAnsi ? toCp1250(S) : utf16le(S);
    return QString::fromLatin1(HashBytes(bytes, hash).toHex().toUpper());
}

QString TKelCrypto::HashFile(const QString &FM, const QString &hash) const
{
    return QString::fromLatin1(HashFileBytes(FM, hash).toHex().toUpper());
}

QByteArray TKelCrypto::HashFileBytes(const QString &FM, const QString &hash) const
{
    auto md = fetchHash(hash);
    QFile f(FM);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Nie można otworzyć pliku: ") + FM);
    std::unique_ptr<EVP_MD_CTX, MdCtxDel> ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr);
    while (!f.atEnd()) {
        // Reads 64 KiB (1 << 16 bytes) at a time so a large file is never held in memory whole.
        const QByteArray chunk = f.read(1 << 16);
        EVP_DigestUpdate(ctx.get(), chunk.constData(), size_t(chunk.size()));
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), out, &len);
    return QByteArray(reinterpret_cast<const char *>(out), int(len));
}

QString TKelCrypto::GHashText(const QString &S, const QString &Algorithm, bool lConvertToAnsi)
{
    return TKelCrypto().HashText(S, Algorithm, lConvertToAnsi);
}

QString TKelCrypto::SHA1File(const QString &lFileName) { return TKelCrypto().HashFile(lFileName, QStringLiteral("sha1")); }

QString TKelCrypto::TextCrypt(const QString &S, const QString &P, const QString &Algorithm)
{
    // Empty input gives an empty string without touching the cipher, so even an unknown word does
    // not raise.
    return S.isEmpty() ? QString() : TKelCrypto().EncryptText(S, P, Algorithm);
}

QString TKelCrypto::TextDecrypt(const QString &S, const QString &P, const QString &Algorithm)
{
    return S.isEmpty() ? QString() : TKelCrypto().DecryptText(S, P, Algorithm);
}

const QStringList &TKelCrypto::CipherWords()
{
    static const QStringList w = {"blowfish", "cast128", "cast256", "des",  "3des",     "gost",    "ice",
                                  "thinice",  "ice2",    "idea",    "mars", "misty1",   "rc2",     "rc4",
                                  "rc5",      "rc6",     "rijndael", "serpent", "tea",  "twofish"};
    return w;
}

const QStringList &TKelCrypto::HashWords()
{
    static const QStringList w = {"sha1", "sha256", "sha384", "sha512", "md4",
                                  "md5",  "ripemd128", "ripemd160", "tiger", "haval"};
    return w;
}

bool TKelCrypto::CipherAvailable(const QString &word)
{
    // A word counts as available when it maps to an OpenSSL name and a loaded provider supplies
    // it. The exception from fetchCipher is turned into false.
    try {
        fetchCipher(word);
        return true;
    } catch (const Exception &) {
        return false;
    }
}

bool TKelCrypto::HashAvailable(const QString &word)
{
    try {
        fetchHash(word);
        return true;
    } catch (const Exception &) {
        return false;
    }
}

} // namespace vkp
