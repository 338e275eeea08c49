/*
 * Tests the file and archive helpers against real files on disk. Each FmFiles test works in its
 * own temporary folder: put writes the inputs and get reads the results back, so outcomes are
 * checked on disk and not only through return values. The archive tests also open archives
 * directly through libzip, both to list what ZIPFolder wrote and to build hostile archives that
 * UnzipFile must refuse. Failures raised by the helpers are expected as vkp Exception.
 */
#include "foundation/utils/exception.h"
#include "foundation/utils/kelfmutils_files.h"
#include "foundation/utils/kelzip.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <zip.h>

// Readable failures: texts printed as UTF-8.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

using namespace vkp;

namespace {

// Decodes this source's UTF-8 literals, so Polish letters in expected texts become the intended
// characters.
QString u(const char *s) { return QString::fromUtf8(s); }

void put(const QString &path, const QByteArray &bytes)
{
    // Parent folders are made first, so a nested path such as "data/sub/deeper/r.bin" needs only
    // one call.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A fatal assertion in a helper returns only from the helper; the failure is still recorded
    // against the calling test.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray get(const QString &path)
{
    QFile f(path);
    // A missing file yields a marker that no expected content equals, so it cannot pass as an
    // empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class FmFiles : public ::testing::Test {
protected:
    // The folder and everything in it are removed when the fixture is destroyed, so every test
    // starts empty.
    QTemporaryDir tmp;
    QString p(const QString &rel) const { return tmp.filePath(rel); }
};

// The label shown on failure, the raw stream bytes, and the UTF-8 text they must decode to.
struct StreamCase {
    const char *what;
    QByteArray bytes;
    const char *text;
};

TEST_F(FmFiles, ReadTextStreamTakesTheByteOrderMark)
{
    // Each marked row carries the same two letters in a different encoding; only the unmarked row
    // relies on the fallback encoding.
    const StreamCase cases[] = {
        {"UTF-8 mark", QByteArray("\xEF\xBB\xBFz\xC4\x85"), "zą"},
        {"UTF-16 LE mark", QByteArray("\xFF\xFEz\x00\x05\x01", 6), "zą"},
        {"UTF-16 BE mark", QByteArray("\xFE\xFF\x00z\x01\x05", 6), "zą"},
        {"no mark: Windows-1250", QByteArray("z\xB9"), "zą"},
        {"empty", QByteArray(), ""},
    };
    for (const auto &c : cases) {
        QBuffer b;
        b.setData(c.bytes);
        b.open(QIODevice::ReadOnly);
        b.seek(b.size()); // read from the start wherever the stream stands
        EXPECT_EQ(ReadTextStream(b), u(c.text)) << c.what;
    }
}

TEST_F(FmFiles, StreamsAndBytesToFiles)
{
    QBuffer b;
    b.setData("stream data");
    b.open(QIODevice::ReadOnly);
    b.seek(3);
    // The stream stands at offset 3, yet the whole content is expected in the file, so saving
    // starts from the beginning.
    EXPECT_TRUE(SaveStreamToFile(b, p("s.bin")));
    EXPECT_EQ(get(p("s.bin")), QByteArray("stream data"));
    // The file written above is replaced, and the explicit length keeps the leading zero byte.
    EXPECT_TRUE(StreamBytesToFile(QByteArray("\x00\x01", 2), p("s.bin")));
    EXPECT_EQ(get(p("s.bin")), QByteArray("\x00\x01", 2));
    // Byte strings held in text come out byte for byte; other characters in Windows-1250.
    EXPECT_TRUE(StringBytesToFile(u("\x01\xc3\xbf\xc4\x85"), p("t.bin")));
    EXPECT_EQ(get(p("t.bin")), QByteArray("\x01\xFF\xB9"));
    // A missing parent folder is reported by an exception, not by a false result.
    EXPECT_THROW(StreamBytesToFile("x", p("missing/dir/x.bin")), Exception);
}

TEST_F(FmFiles, ScramblingRoundTripsAndRefusesDamage)
{
    const QByteArray crypt = SimpleCrypt("abc", "k");
    // Sum of the plain bytes (294 mod 256 = 38), the length, "f", the scrambled bytes.
    EXPECT_EQ(crypt, QByteArray("\x26" "3f") + QByteArray("\x0a\x09\x08"));
    // The expected scrambled bytes 0x0A 0x09 0x08 are 'a', 'b' and 'c' (0x61 to 0x63), each XORed
    // with 'k' (0x6B); the same password restores them.
    EXPECT_EQ(SimpleDecrypt(crypt, "k"), QByteArray("abc"));
    // With an empty password the header is still written and the body bytes stay as they were.
    EXPECT_EQ(SimpleCrypt("abc", ""), QByteArray("\x26" "3fabc"));

    struct Case {
        const char *what;
        QByteArray in, password, out;
    };
    // The appended byte makes the stored length disagree with the body.
    QByteArray longer = crypt;
    longer.append('x');
    QByteArray badSum = crypt;
    // Raising the first byte by one breaks only the stored sum, leaving the length and body
    // intact.
    badSum[0] = char(badSum[0] + 1);
    // Every refused input yields an empty array. Input without the header passes through only when
    // no password is given, and a headed input with no password just loses its header.
    const Case cases[] = {
        {"wrong password", crypt, "q", ""},
        {"length differs", longer, "k", ""},
        {"sum differs", badSum, "k", ""},
        {"no form, password", "plain", "k", ""},
        {"no form, no password", "plain", "", "plain"},
        {"form, no password", QByteArray("\x26" "3fabc"), "", "abc"},
        {"empty", "", "k", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SimpleDecrypt(c.in, c.password), c.out) << c.what;

    // The empty text, Polish letters and characters below 256 must all survive the hex form.
    for (const QString &text : {u(""), u("zażółć gęślą jaźń"), u("\x01\xc3\xbf")}) {
        const QString h = SimpleCryptH(text, u("hasło"));
        // The hex form may hold only digits and upper-case A to F.
        EXPECT_TRUE(std::all_of(h.begin(), h.end(), [](QChar c) { return c.isDigit() || (c >= u'A' && c <= u'F'); }));
        EXPECT_EQ(SimpleDecryptH(h, u("hasło")), text);
    }

    QBuffer in;
    in.setData(crypt);
    in.open(QIODevice::ReadOnly);
    // The stream overload returns an object that tests false on failure and otherwise holds the
    // plain bytes.
    auto out = SimpleDecrypt(in, QByteArray("k"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->data(), QByteArray("abc"));
    EXPECT_FALSE(SimpleDecrypt(in, QByteArray("q"))); // empty result: no stream
}

TEST_F(FmFiles, FileFunctions)
{
    put(p("a.txt"), "12345");
    EXPECT_EQ(FileSize(p("a.txt")), 5);
    // A missing file gives size 0, not an error.
    EXPECT_EQ(FileSize(p("none.txt")), 0);
    EXPECT_TRUE(FileExists(p("a.txt")));
    // FileExists is false for a folder and DirectoryExists is false for a file, so each one checks
    // the kind of entry.
    EXPECT_FALSE(FileExists(tmp.path()));
    EXPECT_TRUE(DirectoryExists(tmp.path() + u'/'));
    EXPECT_FALSE(DirectoryExists(p("a.txt")));

    // Copying fails when the source is missing.
    EXPECT_FALSE(FileCopy(p("none.txt"), p("b.txt")));
    EXPECT_TRUE(FileCopy(p("a.txt"), p("b.txt")));
    put(p("c.txt"), "old");
    EXPECT_FALSE(FileCopy(p("a.txt"), p("c.txt"))); // never overwrites
    EXPECT_EQ(get(p("c.txt")), QByteArray("old"));

    // Deleting a file that is not there counts as success.
    EXPECT_TRUE(FileDelete(p("none.txt")));
    EXPECT_TRUE(FileDelete(p("b.txt")));
    EXPECT_FALSE(FileExists(p("b.txt")));
    // Only checks that some home path is found, since its value depends on the machine.
    EXPECT_FALSE(PathToHomeFolder().isNull());
}

TEST_F(FmFiles, ListsByMask)
{
    // Two files differ only in the case of their extension, one has no extension, and one sits in
    // a subfolder.
    for (const char *f : {"a.txt", "B.TXT", "c.xml", "noext", "sub/d.txt"})
        put(p(u(f)), "x");
    struct Case {
        const char *mask;
        QStringList names;
    };
    // Both "*.*" and the empty mask also match "noext", and ';' joins several masks.
    const Case cases[] = {
        {"*.txt", {"B.TXT", "a.txt"}},
        {"*.*", {"B.TXT", "a.txt", "c.xml", "noext"}},
        {"", {"B.TXT", "a.txt", "c.xml", "noext"}},
        {"*.txt;*.xml", {"B.TXT", "a.txt", "c.xml"}},
        {"?.xml", {"c.xml"}},
        {"*.csv", {}},
    };
    for (const auto &c : cases) {
        // The stale entry must vanish, so FileList replaces the list instead of appending to it.
        QStringList L = {u("stale")};
        FileList(L, tmp.path() + u'/', u(c.mask));
        QStringList expected;
        for (const QString &n : c.names)
            expected << QDir(tmp.path()).absoluteFilePath(n);
        EXPECT_EQ(L, expected) << c.mask;
    }
    QStringList L = {u("stale")};
    // A missing folder gives an empty list and still clears old entries.
    FileList(L, p("nowhere"), u("*"));
    EXPECT_TRUE(L.isEmpty());

    put(p("sub2/e.txt"), "x");
    // Without the flag only folder names come back; with it, absolute paths.
    DirectoryList(L, tmp.path(), false);
    EXPECT_EQ(L, (QStringList{u("sub"), u("sub2")}));
    DirectoryList(L, tmp.path(), true);
    EXPECT_EQ(L, (QStringList{QDir(tmp.path()).absoluteFilePath(u("sub")), QDir(tmp.path()).absoluteFilePath(u("sub2"))}));

    // "*.TXT" removes both "a.txt" and "B.TXT", so deletion ignores case too.
    DeleteFromFolder(tmp.path(), u("*.TXT"));
    FileList(L, tmp.path(), u("*"));
    EXPECT_EQ(L, (QStringList{p("c.xml"), p("noext")}));
    EXPECT_TRUE(FileExists(p("sub/d.txt"))); // top level only
}

TEST_F(FmFiles, FolderOperations)
{
    // Intermediate levels are created, and a trailing separator is accepted.
    CreateDirectory(p("x/y/z/"));
    EXPECT_TRUE(DirectoryExists(p("x/y/z")));
    CreateDirectory(p("x/y/z")); // already there: nothing happens
    put(p("x/a.txt"), "A");
    put(p("x/y/b.txt"), "B");

    // A source ending in a backslash must be accepted; the copy keeps nested files and the empty
    // folder z.
    CopyDirectory(p("x\\"), p("copy"));
    EXPECT_EQ(get(p("copy/a.txt")), QByteArray("A"));
    EXPECT_EQ(get(p("copy/y/b.txt")), QByteArray("B"));
    EXPECT_TRUE(DirectoryExists(p("copy/y/z")));
    // Copying a folder into a place inside itself is refused.
    EXPECT_THROW(CopyDirectory(p("x"), p("x/y/inner")), Exception);
    // A missing source is skipped silently and no target is created.
    CopyDirectory(p("missing"), p("copy2")); // nothing to copy
    EXPECT_FALSE(DirectoryExists(p("copy2")));

    MoveDirectory(p("copy"), p("moved"));
    EXPECT_FALSE(DirectoryExists(p("copy")));
    EXPECT_EQ(get(p("moved/y/b.txt")), QByteArray("B"));
    // Moving onto an existing folder throws.
    EXPECT_THROW(MoveDirectory(p("moved"), p("x")), Exception);

    // Without recursion, only an empty folder can be removed.
    EXPECT_THROW(DeleteDirectory(p("moved"), false), Exception); // not empty
    DeleteDirectory(p("moved/y/z"), false);
    EXPECT_FALSE(DirectoryExists(p("moved/y/z")));

    // A recursive delete removes a link to a folder outside, never what it points to.
    put(p("outside/keep.txt"), "K");
    // On Unix, QFile::link makes a symbolic link. The test stops if no link is made, because the
    // check below would then prove nothing.
    ASSERT_TRUE(QFile::link(p("outside"), p("moved/link")));
    DeleteDirectory(p("moved/"), true);
    EXPECT_FALSE(DirectoryExists(p("moved")));
    EXPECT_EQ(get(p("outside/keep.txt")), QByteArray("K"));
    DeleteDirectory(p("moved"), true); // gone already: nothing happens
}

// Returns entry names in stored order and tags any entry not compressed with deflate, so tests can
// check names and compression together.
QStringList entryNames(const QString &archive)
{
    QStringList r;
    int err = 0;
    zip_t *za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    // A single marker entry makes the comparison fail with a readable value when libzip cannot
    // open the file.
    if (!za)
        return {u("<cannot open>")};
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        r << QString::fromUtf8(st.name) + (st.comp_method == ZIP_CM_DEFLATE ? u("") : u(" (stored)"));
    }
    // The archive was only read, so it is closed without writing anything back.
    zip_discard(za);
    return r;
}

TEST_F(FmFiles, ZipRoundTrip)
{
    // 200 KiB of random bytes from seed 7, so every run packs the same data. fillRange counts
    // 32-bit words, hence size / 4, which is 51200.
    QByteArray random(200 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    put(p("data/a.txt"), QByteArray(10000, 'a'));
    put(p("data/sub/x.txt"), u("zażółć").toUtf8());
    put(p("data/sub/deeper/r.bin"), random);
    put(p("data/.hidden"), "h");
    // A file that is not an archive already holds the target name; it must be replaced, not
    // opened.
    put(p("out.zip"), "an old archive, not a zip");

    std::vector<std::pair<int, int>> events;
    int tag = 0;
    // With the third argument true, entry names keep the prefix "data/"; the last argument reaches
    // the callback unchanged.
    ZIPFolder(p("out.zip"), p("data/"), true,
              [&](const QString &archive, int pos, int max, void *obj) {
                  EXPECT_EQ(archive, p("out.zip"));
                  EXPECT_EQ(obj, &tag);
                  events.emplace_back(pos, max);
              },
              &tag);
    // Entries come in name order, the hidden file included, and none has the " (stored)" tag, so
    // all four were deflated.
    EXPECT_EQ(entryNames(p("out.zip")),
              (QStringList{u("data/.hidden"), u("data/a.txt"), u("data/sub/deeper/r.bin"), u("data/sub/x.txt")}));
    // Four files give four events, at positions 0 to 3, each with a maximum of 3.
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    EXPECT_LT(FileSize(p("out.zip")), 10000 + 200 * 1024); // the "a"s were deflated

    // Unpacking recreates the "data" prefix under the target and restores the random bytes
    // exactly.
    UnzipFile(p("out.zip"), p("unpacked"));
    EXPECT_EQ(get(p("unpacked/data/a.txt")), QByteArray(10000, 'a'));
    EXPECT_EQ(get(p("unpacked/data/sub/x.txt")), u("zażółć").toUtf8());
    EXPECT_EQ(get(p("unpacked/data/sub/deeper/r.bin")), random);

    // Without the flag, names are relative to the packed folder.
    ZIPFolder(p("flat.zip"), p("data/sub"), false);
    EXPECT_EQ(entryNames(p("flat.zip")), (QStringList{u("deeper/r.bin"), u("x.txt")}));
    put(p("again/x.txt"), "old");
    UnzipFile(p("flat.zip"), p("again"));
    EXPECT_EQ(get(p("again/x.txt")), u("zażółć").toUtf8()); // replaced

    // An event that fails stops the archive; its error reaches the caller.
    EXPECT_THROW(ZIPFolder(p("stopped.zip"), p("data"), false,
                           [](const QString &, int pos, int, void *) {
                               if (pos == 1)
                                   throw Exception(QStringLiteral("stop"));
                           }),
                 Exception);
    // The stopped run leaves no partial archive behind.
    EXPECT_FALSE(FileExists(p("stopped.zip")));
    EXPECT_THROW(ZIPFolder(p("none.zip"), p("missing"), false), Exception);
    EXPECT_THROW(UnzipFile(p("data/a.txt"), p("bad")), Exception); // not an archive
    EXPECT_THROW(UnzipFile(p("missing.zip"), p("bad")), Exception);
}

TEST_F(FmFiles, UnzipRefusesEntriesOutsideTheTarget)
{
    // Each name tries to leave the target: through "..", through ".." after a real folder, through
    // an absolute path, and through a backslash separator.
    for (const char *name : {"../evil.txt", "ok/../../evil.txt", "/tmp/evil.txt", "..\\evil.txt"}) {
        const QString archive = p("evil.zip");
        // ZIP_CREATE would otherwise reopen the previous round's archive, so the file is removed
        // first.
        QFile::remove(archive);
        int err = 0;
        zip_t *za = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE, &err);
        ASSERT_TRUE(za);
        // The static buffers outlive zip_close, which is when libzip reads each source's data.
        static const char good[] = "good", bad[] = "evil";
        // The harmless entry goes first, so the check below shows that every name is vetted before
        // anything is written.
        zip_file_add(za, "good.txt", zip_source_buffer(za, good, 4, 0), 0);
        zip_file_add(za, name, zip_source_buffer(za, bad, 4, 0), 0);
        ASSERT_EQ(zip_close(za), 0) << name;

        EXPECT_THROW(UnzipFile(archive, p("target/inner")), Exception) << name;
        EXPECT_FALSE(FileExists(p("target/inner/good.txt"))) << name; // nothing written
        // This is where "../evil.txt" would land when unpacked into target/inner.
        EXPECT_FALSE(FileExists(p("target/evil.txt"))) << name;
    }
}

} // namespace
