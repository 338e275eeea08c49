/*
 * Checks the text-file helpers: reading lines and whole texts with encoding detection, the UTF-8
 * guess, missing-file behaviour, saving in a chosen charset, and Base64 conversion between files,
 * streams and strings. A fixture supplies a private temporary folder plus small write and read
 * helpers, so each test works only on files it created itself.
 */
#include "foundation/utils/codepage.h"
#include "foundation/utils/exception.h"
#include "foundation/utils/keltextfiles.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

using namespace vkp;

namespace {

// Three CRLF-separated lines with no final break. The Polish letters make every single-byte code
// page encode the text differently, so a wrong guess shows up as a mismatch.
const QString kPolish = QStringLiteral("Zażółć gęślą jaźń\r\nŁÓDŹ, Śląsk; ćma\r\nkoniec");
const QStringList kPolishLines = {QStringLiteral("Zażółć gęślą jaźń"), QStringLiteral("ŁÓDŹ, Śląsk; ćma"),
                                  QStringLiteral("koniec")};

// Every test gets a fresh QTemporaryDir, which deletes itself and its files when the fixture is
// destroyed.
class TextFiles : public ::testing::Test {
protected:
    QString path(const QString &name) const { return fDir.filePath(name); }
    // EXPECT rather than ASSERT, so a failed open is reported and the test carries on. The path is
    // returned even if nothing was written.
    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path(name);
    }
    QByteArray read(const QString &file) const
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        return f.readAll();
    }

    QTemporaryDir fDir;
};

// Writes a byte-order mark first, so that the reader can detect both UTF-16 and its byte order.
QByteArray utf16(const QString &s, QStringEncoder::Encoding e)
{
    QStringEncoder enc(e, QStringEncoder::Flag::WriteBom);
    return enc(s);
}

TEST_F(TextFiles, PolishTextIsReadRightInEveryEncoding)
{
    struct Case {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"utf8-bom", QByteArray("\xEF\xBB\xBF") + kPolish.toUtf8()},
        {"utf8", kPolish.toUtf8()},
        {"utf16le", utf16(kPolish, QStringEncoder::Utf16LE)},
        {"utf16be", utf16(kPolish, QStringEncoder::Utf16BE)},
        {"cp1250", toCp1250(kPolish)},
        {"cp1250-lf", toCp1250(QString(kPolish).replace(QStringLiteral("\r\n"), QStringLiteral("\n")))},
    };
    // Every encoding must give the same three lines through each of the three loaders.
    for (const auto &c : cases) {
        const QString file = write(QString::fromLatin1(c.name), c.bytes);
        // The list starts with a stale entry, to prove that loading replaces the list's contents
        // rather than appending to them.
        QStringList l = {QStringLiteral("stale")};
        LoadLinesFromFile(file, l);
        EXPECT_EQ(l, kPolishLines) << c.name;
        // The charset words that mean "detect" change nothing.
        EXPECT_EQ(LoadLinesFromFileConvert(file, QStringLiteral(" UTF-8 ")), kPolishLines) << c.name;
        // The whole-text loader rejoins the lines with CRLF and adds a final CRLF, even though the
        // input has none.
        EXPECT_EQ(LoadTextFromFile(file), kPolishLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    }
    // Code page 852 and ISO-8859-2 are read only when named.
    const QString f852 = write(QStringLiteral("cp852"), toCodePage(kPolish, "CP852"));
    // Names with a different spelling, "IBM852" and "iso88592", still select the right code page.
    EXPECT_EQ(LoadLinesFromFileConvert(f852, QStringLiteral("IBM852")), kPolishLines);
    const QString fIso = write(QStringLiteral("iso"), toCodePage(kPolish, "ISO-8859-2"));
    EXPECT_EQ(LoadLinesFromFileConvert(fIso, QStringLiteral("iso88592")), kPolishLines);
}

// Checks the UTF-8 guess and what reading does when the guess turns out wrong.
TEST_F(TextFiles, Utf8GuessAndFallbacks)
{
    EXPECT_TRUE(FileMayBeUTF8(write(QStringLiteral("ascii"), "plain ascii text\n")));
    // An empty file counts as possible UTF-8.
    EXPECT_TRUE(FileMayBeUTF8(write(QStringLiteral("empty"), QByteArray())));
    EXPECT_TRUE(FileMayBeUTF8(write(QStringLiteral("u8"), kPolish.toUtf8())));
    EXPECT_FALSE(FileMayBeUTF8(write(QStringLiteral("w"), toCp1250(kPolish))));
    // A missing file makes the guess throw, not return false.
    EXPECT_THROW(FileMayBeUTF8(path(QStringLiteral("missing"))), vkp::Exception);
    // Pairs are judged within 128-byte blocks: a single-byte letter right after
    // an ASCII byte counts against UTF-8, unless the two sit across a block border.
    EXPECT_FALSE(FileMayBeUTF8(write(QStringLiteral("in-block"), QByteArray(127, 'a') + "\xB9")));
    EXPECT_TRUE(FileMayBeUTF8(write(QStringLiteral("on-border"), QByteArray(128, 'a') + "\xB9")));

    // Looks like UTF-8 but is not valid: read in the system code page instead.
    const QByteArray broken = QStringLiteral("żółw").toUtf8() + "\xFF";
    // The expected text is the same bytes decoded as Windows-1250, including the trailing 0xFF.
    EXPECT_EQ(LoadLinesFromFileConvert(write(QStringLiteral("broken"), broken), QString()),
              QStringList{fromCp1250(broken)});

    // Line breaks of every kind; a final break adds no empty line.
    EXPECT_EQ(LoadLinesFromFileConvert(write(QStringLiteral("br"), "a\r\nb\nc\rd\r\n\r\ne\n"), QString()),
              (QStringList{"a", "b", "c", "d", "", "e"}));
}

// A missing file leaves the caller's list untouched and gives an empty text, and neither call
// throws.
TEST_F(TextFiles, MissingFileLeavesTheListAndFileSchemeIsDropped)
{
    QStringList l = {QStringLiteral("keep")};
    LoadLinesFromFileConvert(path(QStringLiteral("nothing.txt")), l, QString());
    EXPECT_EQ(l, QStringList{QStringLiteral("keep")});
    EXPECT_EQ(LoadTextFromFile(path(QStringLiteral("nothing.txt"))), QString());

    const QString file = write(QStringLiteral("x.in"), "#RECEIPT\n");
    EXPECT_EQ(LoadLinesFromFileConvert(QStringLiteral("file://") + file, QString()),
              QStringList{QStringLiteral("#RECEIPT")});
}

TEST_F(TextFiles, SavingInEachCharset)
{
    // The input has LF breaks and no final break. Every saved form has CRLF breaks and ends in
    // CRLF.
    const QString text = QStringLiteral("Zażółć\nŁódź");
    const QString withCrLf = QStringLiteral("Zażółć\r\nŁódź\r\n");
    struct Case {
        const char *charset;
        QByteArray bytes;
    } cases[] = {
        {"", QByteArray("\xEF\xBB\xBF") + withCrLf.toUtf8()},
        {"unknown", QByteArray("\xEF\xBB\xBF") + withCrLf.toUtf8()},
        {"UTF8-NOBOM", withCrLf.toUtf8()},
        {"windows1250", toCp1250(withCrLf)},
        {"cp852", toCodePage(withCrLf, "CP852")},
        {"ISO-8859-2", toCodePage(withCrLf, "ISO-8859-2")},
    };
    // An empty or unknown charset saves UTF-8 with a BOM. "UTF8-NOBOM" drops the BOM, and the
    // code-page names choose single-byte output.
    for (const auto &c : cases) {
        const QString file = path(QStringLiteral("out-") + QString::fromLatin1(c.charset));
        // On success the saver returns the path it wrote.
        EXPECT_EQ(SaveTextToFile(text, file, QString::fromLatin1(c.charset)), file);
        EXPECT_EQ(read(file), c.bytes) << c.charset;
    }

    // An empty file name makes the saver pick a file itself and return its path, which the test
    // removes afterwards.
    const QString tmp = SaveTextToUTF8File(text, QString());
    ASSERT_FALSE(tmp.isEmpty());
    EXPECT_EQ(read(tmp), QByteArray("\xEF\xBB\xBF") + withCrLf.toUtf8());
    QFile::remove(tmp);

    // An unwritable path throws instead of returning an empty result.
    EXPECT_THROW(SaveTextToFile(text, QStringLiteral("/nonexistent-dir/x.txt"), QString()), vkp::Exception);

    // Protected files are not supported: nothing written, nothing read.
    const QString prot = path(QStringLiteral("prot.txt"));
    // A non-empty password makes saving return an empty path without creating the file. With no
    // password, the same call writes normally.
    EXPECT_EQ(SaveTextToUTF8FileExt(text, prot, QStringLiteral("secret")), QString());
    EXPECT_FALSE(QFile::exists(prot));
    EXPECT_EQ(SaveTextToUTF8FileExt(text, prot, QString()), prot);
    EXPECT_EQ(LoadTextFromFileExt(prot, QStringLiteral("secret")), QString());
    // A password on reading likewise gives empty text or leaves the list as it was, while no
    // password reads the file.
    EXPECT_EQ(LoadTextFromFileExt(prot, QString()), withCrLf);
    QStringList l = {QStringLiteral("keep")};
    LoadLinesFromFileExt(prot, l, QStringLiteral("secret"));
    EXPECT_EQ(l, QStringList{QStringLiteral("keep")});
}

// 100 bytes of the pattern i*7, which wraps past 255, so the data holds bytes across the whole
// range.
TEST_F(TextFiles, Base64)
{
    QByteArray bytes;
    for (int i = 0; i < 100; ++i)
        bytes += char(i * 7);
    const QString file = write(QStringLiteral("bin"), bytes);
    // 100 bytes give 34 groups of 4, which is 136 characters. That splits into one full
    // 76-character line, CRLF, and a 60-character remainder, hence two lines.
    const QString b64 = FileToBase64(file);
    const QStringList lines = b64.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].size(), 76);
    EXPECT_EQ(Base64Stream(b64), bytes);

    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    // The buffer is moved to position 50, yet the result equals the whole file's encoding, so
    // StreamToBase64 encodes from the start whatever the current position.
    buf.seek(50);
    EXPECT_EQ(StreamToBase64(buf), b64);
    EXPECT_EQ(StreamToBase64(QByteArray()), QString());

    EXPECT_EQ(Base64Str(StreamToBase64(QStringLiteral("zażółć").toUtf8())), QStringLiteral("zażółć"));
    // Base64StrEnc encodes the text's one-byte code-page form, two bytes for two letters, not its
    // UTF-8 bytes.
    EXPECT_EQ(Base64Stream(Base64StrEnc(QStringLiteral("żó"))), QByteArray("\xBF\xF3"));
    // The size of 5 passes the literal's terminating NUL as well, and decoding ignores it.
    EXPECT_EQ(Base64Stream(QByteArray("YWJj", 5)), QByteArray("abc")); // terminator not read
    EXPECT_EQ(Base64Stream(QByteArray()), QByteArray());

    const QString out = path(QStringLiteral("decoded"));
    EXPECT_TRUE(Base64StreamToFile(b64, out));
    EXPECT_EQ(read(out), bytes);
    const QString none = path(QStringLiteral("none"));
    // Empty input returns false and creates no file.
    EXPECT_FALSE(Base64StreamToFile(QString(), none));
    EXPECT_FALSE(QFile::exists(none));
    // Writing over an existing file replaces its contents entirely.
    EXPECT_TRUE(Base64StreamBytesToFile(QByteArray("YWJj", 5), out));
    EXPECT_EQ(read(out), QByteArray("abc"));
}

} // namespace
