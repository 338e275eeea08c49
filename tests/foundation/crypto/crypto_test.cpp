/*
 * Tests TKelCrypto's hashing, text encryption and file encryption by comparing its output with
 * published digests, with QCryptographicHash run over hand-built bytes, and with its own inverse
 * operations. Hash and cipher words that are not supported must raise fixed message texts.
 * Decrypting with a wrong password is expected to give the marker "@@", or false for files, rather
 * than an exception. The file tests run inside a QTemporaryDir, which is deleted at the end of
 * each test, and use the two helpers below to see the raw bytes on disk.
 */
#include "foundation/crypto/kelcrypto.h"
#include "foundation/utils/exception.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vkp;

namespace {

// Returns the whole contents of fn, so tests can look at ciphertext and decrypted output byte for
// byte.
QByteArray readAll(const QString &fn)
{
    QFile f(fn);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// ASSERT_TRUE is allowed here because the helper returns void; if the open fails, a fatal failure
// is recorded and the helper returns without writing.
void writeAll(const QString &fn, const QByteArray &b)
{
    QFile f(fn);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(b);
}

} // namespace

// Each row holds an algorithm word, an input text and the expected uppercase hex digest. Passing
// true selects the code-page bytes, which for these ASCII inputs are the plain ASCII bytes the
// published vectors are defined over.
TEST(CryptoHashTest, PublishedVectors)
{
    const struct {
        const char *word, *text, *digest;
    } cases[] = {
        {"sha1", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"sha1", "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"sha1", "The quick brown fox jumps over the lazy dog", "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12"},
        {"md5", "abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"md5", "", "D41D8CD98F00B204E9800998ECF8427E"},
        {"md5", "The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
        {"sha256", "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"sha512", "abc", "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
                          "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F"},
    };
    // The streamed word and text name the failing row, because one loop covers all eight cases.
    for (const auto &c : cases)
        EXPECT_EQ(TKelCrypto::GHashText(QString::fromUtf8(c.text), QString::fromUtf8(c.word), true),
                  QString::fromUtf8(c.digest))
            << c.word << " " << c.text;
    // The SHA1 and MD5 shortcuts must give the same uppercase hex as the word-based call for the
    // same input.
    EXPECT_EQ(TKelCrypto::SHA1(QStringLiteral("abc")), QStringLiteral("A9993E364706816ABA3E25717850C26C9CD0D89D"));
    EXPECT_EQ(TKelCrypto::MD5(QStringLiteral("abc")), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    // MD4 is checked only when HashAvailable reports it, so a build without it still passes.
    if (TKelCrypto::HashAvailable(QStringLiteral("md4")))
        EXPECT_EQ(TKelCrypto::GHashText(QStringLiteral("abc"), QStringLiteral("md4"), true),
                  QStringLiteral("A448017AAF21D8525FC10AE87AA6729D"));
}

// The false flag hashes the string's UTF-16 bytes and the true flag hashes its single-byte
// code-page encoding; each result is compared with Qt's hash of the matching bytes.
TEST(CryptoHashTest, TextBytesUtf16OrCodePage)
{
    const QString s = QStringLiteral("Zażółć");
    QByteArray utf16;
    // This builds little-endian UTF-16 by appending the low byte and then the high byte of each
    // QChar; for example 'Z' (0x005A) becomes 5A 00.
    for (QChar c : s) {
        utf16.append(char(c.unicode() & 0xff));
        utf16.append(char(c.unicode() >> 8));
    }
    TKelCrypto k;
    EXPECT_EQ(k.HashText(s, QStringLiteral("sha1"), false),
              QString::fromLatin1(QCryptographicHash::hash(utf16, QCryptographicHash::Sha1).toHex().toUpper()));
    // Windows-1250: ż = 0xBF, ó = 0xF3, ł = 0xB3, ć = 0xE6.
    EXPECT_EQ(k.HashText(s, QStringLiteral("md5"), true),
              QString::fromLatin1(QCryptographicHash::hash(QByteArray("Za\xBF\xF3\xB3\xE6"), QCryptographicHash::Md5)
                                      .toHex()
                                      .toUpper()));
    EXPECT_EQ(k.HashText(s), k.HashText(s, QStringLiteral("sha1"))); // empty word: SHA-1
}

// Both a made-up word and real algorithm names this class does not support must raise the same
// exact message text.
TEST(CryptoHashTest, UnknownWordsRaiseThePolishTexts)
{
    TKelCrypto k;
    for (const char *w : {"nope", "tiger", "haval", "ripemd128"}) {
        // If no exception is thrown, ADD_FAILURE records it and the loop goes on, so every word
        // gets checked.
        try {
            k.HashText(QStringLiteral("x"), QString::fromUtf8(w));
            ADD_FAILURE() << w;
        } catch (const Exception &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Nieznany algorytm hash.")) << w;
        }
    }
    for (const char *w : {"nope", "twofish", "serpent", "cast256", "tea"}) {
        try {
            k.EncryptText(QStringLiteral("x"), QStringLiteral("p"), QString::fromUtf8(w));
            ADD_FAILURE() << w;
        } catch (const Exception &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Nieznany algorytm szyfrowania.")) << w;
        }
        // Decrypting with an unknown word throws, whereas a known word with a wrong password
        // returns "@@" (see the cipher test).
        EXPECT_THROW(k.DecryptText(QStringLiteral("AAAA"), QStringLiteral("p"), QString::fromUtf8(w)), Exception);
    }
}

TEST(CryptoCipherTest, TextRoundTripForEveryAvailableCipher)
{
    TKelCrypto k;
    // The text mixes Polish diacritics, CRLF and a euro sign, so non-Latin-1 characters and line
    // endings must survive the round trip.
    const QString text = QStringLiteral("Paragon nr 12/2018: Zażółć gęślą jaźń\r\n€ 12.50");
    int available = 0;
    // CipherWords may list words this build cannot use; those are skipped and not counted in
    // available.
    for (const QString &w : TKelCrypto::CipherWords()) {
        if (!TKelCrypto::CipherAvailable(w))
            continue;
        ++available;
        const QString enc = k.EncryptText(text, QStringLiteral("hasło"), w);
        EXPECT_FALSE(enc.contains(QStringLiteral("Paragon"))) << w.toStdString();
        EXPECT_EQ(k.DecryptText(enc, QStringLiteral("hasło"), w), text) << w.toStdString();
        // The wrong password differs from the right one by a single letter (l for ł); decryption
        // gives the "@@" marker, not an exception.
        EXPECT_EQ(k.DecryptText(enc, QStringLiteral("haslo"), w), QStringLiteral("@@")) << w.toStdString();
    }
    EXPECT_GE(available, 3); // at least rijndael, 3des and the default blowfish
    // An empty word stands for the default cipher and is reported as available.
    EXPECT_TRUE(TKelCrypto::CipherAvailable(QString()));
    // Input that is not valid base64, and empty input, both decrypt to "@@".
    EXPECT_EQ(k.DecryptText(QStringLiteral("not base64 !!"), QStringLiteral("p")), QStringLiteral("@@"));
    EXPECT_EQ(k.DecryptText(QString(), QStringLiteral("p")), QStringLiteral("@@"));
    // The static TextCrypt returns empty output for empty text, and it round-trips through
    // TextDecrypt with the same password and word.
    EXPECT_EQ(TKelCrypto::TextCrypt(QString(), QStringLiteral("p")), QString());
    EXPECT_EQ(TKelCrypto::TextDecrypt(TKelCrypto::TextCrypt(QStringLiteral("a"), QStringLiteral("p"), QStringLiteral("rijndael")),
                                      QStringLiteral("p"), QStringLiteral("rijndael")),
              QStringLiteral("a"));
}

TEST(CryptoFileTest, TextFileAndFileRoundTrips)
{
    QTemporaryDir dir;
    TKelCrypto k;
    const QString tf = dir.filePath(QStringLiteral("t.enc"));
    // No cipher word is given, so the default cipher is used; the file must not show the plain
    // text.
    k.EncryptTextToFile(QStringLiteral("<xml>ąę</xml>"), tf, QStringLiteral("p"));
    EXPECT_FALSE(readAll(tf).contains("xml"));
    EXPECT_EQ(k.DecryptTextFromFile(tf, QStringLiteral("p")), QStringLiteral("<xml>ąę</xml>"));
    EXPECT_EQ(k.DecryptTextFromFile(tf, QStringLiteral("q")), QStringLiteral("@@"));

    // The explicit length 11 keeps the embedded NUL byte; without it, the literal would stop at
    // "binary". Repeated 1000 times, this gives 11000 bytes.
    const QByteArray plain = QByteArray("binary\0data", 11).repeated(1000);
    const QString a = dir.filePath(QStringLiteral("a.bin")), b = dir.filePath(QStringLiteral("b.bin")),
                  c = dir.filePath(QStringLiteral("c.bin"));
    writeAll(a, plain);
    k.EncryptFile(a, b, QStringLiteral("p"), QStringLiteral("rijndael"));
    const QByteArray enc = readAll(b);
    // The first 20 bytes of the encrypted file are the raw SHA-1 digest of the plaintext, which is
    // the size of a SHA-1 digest.
    EXPECT_EQ(enc.left(20), QCryptographicHash::hash(plain, QCryptographicHash::Sha1));
    EXPECT_TRUE(k.DecryptFile(b, c, QStringLiteral("p"), QStringLiteral("rijndael")));
    EXPECT_EQ(readAll(c), plain);
    // A wrong password makes DecryptFile return false. c, written by the successful decrypt above,
    // no longer exists afterwards, so a failed decrypt leaves no output file.
    EXPECT_FALSE(k.DecryptFile(b, c, QStringLiteral("wrong"), QStringLiteral("rijndael")));
    EXPECT_FALSE(QFile::exists(c));

    // Same input and output: replaced in place.
    k.EncryptFile(a, a, QStringLiteral("p"));
    EXPECT_NE(readAll(a), plain);
    // Encrypting a file onto itself goes through a file named with a ".new" suffix, which must be
    // gone once the call returns.
    EXPECT_FALSE(QFile::exists(a + QStringLiteral(".new")));
    EXPECT_TRUE(k.DecryptFile(a, c, QStringLiteral("p")));
    EXPECT_EQ(readAll(c), plain);
    // SHA1File gives the same uppercase hex as hashing the file's bytes directly.
    EXPECT_EQ(TKelCrypto::SHA1File(c), QString::fromLatin1(QCryptographicHash::hash(plain, QCryptographicHash::Sha1).toHex().toUpper()));

    // A missing input file raises an Exception in both EncryptFile and HashFile; neither returns a
    // result.
    EXPECT_THROW(k.EncryptFile(dir.filePath(QStringLiteral("missing")), b, QStringLiteral("p")), Exception);
    EXPECT_THROW(k.HashFile(dir.filePath(QStringLiteral("missing"))), Exception);
}
