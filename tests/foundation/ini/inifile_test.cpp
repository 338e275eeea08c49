/*
 * Checks TIniFile against files written and read byte by byte: lookups with and without the read
 * cache, typed values, where written entries land, and that a file is saved only when something
 * changed. A file whose first meaningful character is not "[" is taken as encrypted and never
 * overwritten. With a pass phrase the file is encrypted through TKelCrypto, and a wrong one leaves
 * it untouched. Pending changes are saved when a TIniFile is destroyed, so most checks read the
 * file after the object's block ends.
 */
#include "foundation/ini/inifile.h"

#include "foundation/crypto/kelcrypto.h"
#include "foundation/utils/codepage.h"
#include "foundation/utils/exception.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vkp;

namespace {

// Each test gets a fresh temporary folder; write and read bypass TIniFile so tests can set and
// inspect exact bytes, with read giving "<missing>" for an absent file.
class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString path(const QString &name = QStringLiteral("t.ini")) const { return dir.filePath(name); }

    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("t.ini")) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path(name);
    }

    QByteArray read(const QString &name = QStringLiteral("t.ini")) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

} // namespace

TEST_F(IniFileTest, ReadsValuesWithAndWithoutTheCache)
{
    // The second [debug] section repeats logdb with 8, and the lines starting with ";" and "#" are
    // comments.
    write("[Debug]\r\nLogDB = 1 \r\n; note=x\r\n#skip=1\r\npaymentvariant=2\n[Other]\nlogdb=9\n[debug]\nextra=e\nlogdb=8\n");
    for (bool fast : {true, false}) {
        TIniFile ini(path());
        ini.setFastRead(fast);
        // Section and key names match ignoring case and surrounding blanks, and "1 " is read
        // trimmed as "1"; in the repeated section logdb still comes from the first, while extra,
        // found only in the second, is still found.
        EXPECT_EQ(ini.ReadString("debug", "logdb", "0"), "1") << fast;
        EXPECT_EQ(ini.ReadString(" DEBUG ", " LogDb ", "0"), "1") << fast;
        EXPECT_EQ(ini.ReadInteger("Debug", "PaymentVariant", 0), 2) << fast;
        EXPECT_EQ(ini.ReadString("other", "logdb", ""), "9") << fast;
        EXPECT_EQ(ini.ReadString("debug", "extra", ""), "e") << fast; // a second section of the same name
        EXPECT_EQ(ini.ReadString("debug", "note", "d"), "d") << fast;
        EXPECT_EQ(ini.ReadString("debug", "#skip", "d"), "d") << fast;
        EXPECT_EQ(ini.ReadString("none", "logdb", "d"), "d") << fast;
        // Reading alone changes nothing.
        EXPECT_FALSE(ini.IncorectPassword());
        EXPECT_FALSE(ini.Changed());
    }
}

TEST_F(IniFileTest, TypedValues)
{
    TIniFile ini(path());
    ini.WriteBool("s", "t", true);
    ini.WriteBool("s", "f", false);
    ini.WriteInteger("s", "i", -42);
    ini.WriteFloat("s", "d", 12.5);
    // Each new key goes first in its section, so Text lists them in reverse order of writing; true
    // is stored as -1 and false as 0.
    EXPECT_EQ(ini.Text(), QStringList({"[s]", "d=12.5", "i=-42", "f=0", "t=-1"}));
    EXPECT_EQ(ini.ReadInteger("s", "i", 0), -42);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("s", "d", 0), 12.5);

    struct Case {
        const char *value;
        bool expected;
    } bools[] = {{"-1", true}, {"yes", true},  {"TRUE", true}, {"2", true},   {"0.5", true}, {"no", false},
                 {"0", false}, {"false", false}, {"", false},   {"abc", false}, {"1", true}};
    for (const Case &c : bools) {
        ini.WriteString("b", "v", QString::fromLatin1(c.value));
        EXPECT_EQ(ini.ReadBool("b", "v", !c.expected), c.expected) << c.value;
    }
    EXPECT_TRUE(ini.ReadBool("b", "missing", true));
    ini.WriteString("n", "bad", "12x");
    // A value that is not wholly a number gives the default, and ReadFloat does not accept a
    // decimal comma.
    EXPECT_EQ(ini.ReadInteger("n", "bad", 7), 7);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("n", "bad", 1.5), 1.5);
    ini.WriteString("n", "comma", "1,5");
    EXPECT_DOUBLE_EQ(ini.ReadFloat("n", "comma", 2.5), 2.5);
}

TEST_F(IniFileTest, WritingPlacesEntriesAndSavesOnlyChanges)
{
    write("[a]\r\nx=1\r\n[b]\r\ny=2\r\n");
    {
        TIniFile ini(path());
        // The value matches after trimming and the names match ignoring case, so this counts as no
        // change.
        ini.WriteString("A", "X", " 1 "); // the same value: nothing changes
        EXPECT_FALSE(ini.Changed());
        ini.WriteString("b", "New", "v");        // first in its section
        ini.WriteString("NewSec", "K", "a\r\nb"); // appended with its section
        ini.WriteString("a", "x", "2");           // replaced as the caller writes the name
        EXPECT_TRUE(ini.Changed());
        EXPECT_EQ(ini.ReadString("newsec", "k", ""), "a\r\nb");
    }
    // The file is written when ini is destroyed: New is first in [b], NewSec is appended at the
    // end, and the CR LF inside the value is stored as #13#10 and decoded back on read in both
    // read modes.
    EXPECT_EQ(read(), "[a]\r\nx=2\r\n[b]\r\nNew=v\r\ny=2\r\n[NewSec]\r\nK=a#13#10b\r\n");
    {
        TIniFile again(path());
        EXPECT_EQ(again.ReadString("newsec", "k", ""), "a\r\nb");
        again.setFastRead(false);
        EXPECT_EQ(again.ReadString("newsec", "k", ""), "a\r\nb");
    }
    // Nothing changed, nothing written.
    QFile::remove(path());
    {
        TIniFile none(path());
        EXPECT_EQ(none.ReadString("a", "x", "d"), "d");
    }
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(IniFileTest, SectionsAndFields)
{
    TIniFile ini(path());
    // A file cannot begin with an entry (it would be taken as encrypted), the lines can.
    ini.setText({"top=1", "[A]", "x=1", "", " ; c=3 ", "y = 2", "[b]", "z=1", "[a]", "w=4"});
    EXPECT_TRUE(ini.Changed());
    // ReadSections replaces the list's contents and keeps each header's own case, so "A" and "a"
    // are listed separately.
    QStringList L{"stale"};
    ini.ReadSections(L);
    EXPECT_EQ(L, QStringList({"A", "b", "a"}));
    EXPECT_EQ(ini.SectionsCount(), 3);
    EXPECT_TRUE(ini.SectionExists("B"));
    EXPECT_FALSE(ini.SectionExists("c"));
    // ReadSection returns the trimmed lines of the first section matching ignoring case, keeping
    // blanks and comments; ReadFields gives only the keys.
    ini.ReadSection("a", L);
    EXPECT_EQ(L, QStringList({"x=1", "", "; c=3", "y = 2"}));
    ini.ReadFields("a", L);
    EXPECT_EQ(L, QStringList({"x", "y"}));
    // Entries above the first header are read with an empty section name.
    EXPECT_EQ(ini.ReadString("", "top", ""), "1");

    // Every section matching "A" ignoring case goes, the later [a] with w=4 too.
    ini.EraseSection("A");
    EXPECT_EQ(ini.Text(), QStringList({"top=1", "[b]", "z=1"}));
    EXPECT_FALSE(ini.SectionExists("a"));
    EXPECT_EQ(ini.ReadString("a", "w", "gone"), "gone");
    ini.WriteString("c", "k", "v");
    EXPECT_TRUE(ini.SectionExists("c"));

    ini.Clear();
    EXPECT_TRUE(ini.Text().isEmpty());
    EXPECT_EQ(ini.SectionsCount(), 0);
    EXPECT_EQ(ini.ReadString("b", "z", "d"), "d");
}

TEST_F(IniFileTest, FilesNotBeginningWithASectionAreTakenAsEncrypted)
{
    // None of these reaches "[" through only the characters allowed before it, so each is taken as
    // encrypted: no text is loaded, SaveFile fails and the bytes stay as they were.
    const QByteArray cases[] = {
        "\r\n[a]\r\nx=1\r\n",
        "; comment\r\n[a]\r\nx=1\r\n",
        "x=1\r\n[a]\r\n",
        "zażółć=1",
    };
    for (const QByteArray &bytes : cases) {
        write(bytes);
        {
            TIniFile ini(path());
            EXPECT_TRUE(ini.IncorectPassword()) << bytes.constData();
            EXPECT_TRUE(ini.Text().isEmpty());
            ini.WriteString("a", "x", "2");
            EXPECT_FALSE(ini.SaveFile());
        }
        EXPECT_EQ(read(), bytes); // never overwritten
    }
    // Allowed before "[": blanks, tabs, "#", ";", BEL and a byte-order mark; short files are plain.
    const QByteArray plain[] = {"\xEF\xBB\xBF \t#;\a[a]\r\nx=1", "[a]", "x=1"};
    for (const QByteArray &bytes : plain) {
        write(bytes);
        TIniFile ini(path());
        EXPECT_FALSE(ini.IncorectPassword()) << bytes.constData();
        EXPECT_FALSE(ini.Text().isEmpty());
    }
}

TEST_F(IniFileTest, EncryptedFiles)
{
    {
        // A pass phrase with the default arguments turns encryption on, and the write is saved
        // encrypted when the object is destroyed.
        TIniFile ini(path(), "secret");
        EXPECT_TRUE(ini.Encrypt());
        ini.WriteString("s", "k", "tajne");
    }
    EXPECT_FALSE(read().contains("tajne"));
    EXPECT_EQ(TKelCrypto().DecryptTextFromFile(path(), "secret"), "[s]\r\nk=tajne\r\n");
    {
        TIniFile ini(path(), "secret");
        EXPECT_EQ(ini.ReadString("s", "k", ""), "tajne");
        // Opening and reading an encrypted file does not count as a change.
        EXPECT_FALSE(ini.Changed());
    }
    const QByteArray encrypted = read();
    {
        // With the wrong pass phrase nothing is read and the write is dropped, so the file keeps
        // its bytes.
        TIniFile wrong(path(), "other");
        EXPECT_TRUE(wrong.IncorectPassword());
        EXPECT_EQ(wrong.ReadString("s", "k", "d"), "d");
        wrong.WriteString("s", "k", "x");
    }
    EXPECT_EQ(read(), encrypted);

    // Opened with the pass phrase but without encryption: written back plain at once.
    {
        TIniFile plain(path(), "secret", false);
        EXPECT_FALSE(plain.Encrypt());
        EXPECT_EQ(read(), "[s]\r\nk=tajne\r\n");
    }
    // A plain file opened for encryption is encrypted at once.
    {
        TIniFile enc(path(), "secret");
        EXPECT_FALSE(read().contains("tajne"));
        // Switching encryption off saves plain at once, even when read-only.
        enc.setReadOnly(true);
        enc.setEncrypt(false);
        EXPECT_EQ(read(), "[s]\r\nk=tajne\r\n");
    }
    // A new pass phrase counts as a change.
    {
        // The previous block left the file plain, so opening it with p1 encrypts it at once;
        // setNewPassword then counts as a change and SaveFile re-encrypts with p2.
        TIniFile ini(path(), "p1");
        ASSERT_FALSE(read().contains("tajne"));
        ini.setNewPassword("p2");
        EXPECT_TRUE(ini.Changed());
        EXPECT_TRUE(ini.SaveFile());
    }
    EXPECT_EQ(TKelCrypto().DecryptTextFromFile(path(), "p2"), "[s]\r\nk=tajne\r\n");
    // The save leaves no file named after the ini with ".tmp~" added.
    EXPECT_FALSE(QFile::exists(path() + ".tmp~"));
}

TEST_F(IniFileTest, EncodingsAndCorruptedFiles)
{
    // The Windows-1250 file is read correctly, and a change saves the whole file as UTF-8 without
    // a byte-order mark, k2 first as new keys go first.
    write(toCp1250(QStringLiteral("[s]\r\nk=gęś\r\n")));
    {
        TIniFile ini(path());
        EXPECT_EQ(ini.ReadString("s", "k", ""), "gęś");
        ini.WriteString("s", "k2", "łódź");
    }
    EXPECT_EQ(read(), QStringLiteral("[s]\r\nk2=łódź\r\nk=gęś\r\n").toUtf8()); // UTF-8, no byte-order mark

    // Five NUL bytes before a valid section mark the file as corrupted: nothing is read, the bytes
    // stay while nothing is written, and a write replaces the contents with only the new entries.
    const QByteArray zeros = QByteArray(5, '\0') + "[s]\r\nk=v\r\n";
    write(zeros);
    {
        TIniFile ini(path());
        EXPECT_TRUE(ini.Corrupted());
        EXPECT_EQ(ini.ReadString("s", "k", "d"), "d");
    }
    EXPECT_EQ(read(), zeros);
    {
        TIniFile ini(path());
        ini.WriteString("s", "k", "new");
    }
    EXPECT_EQ(read(), "[s]\r\nk=new\r\n");
}

TEST_F(IniFileTest, SaveControl)
{
    {
        // A read-only ini never saves: SaveFile fails and no file appears.
        TIniFile ini(path());
        ini.setReadOnly(true);
        ini.WriteString("s", "k", "v");
        EXPECT_FALSE(ini.SaveFile());
    }
    EXPECT_FALSE(QFile::exists(path()));

    // Saving under another name.
    {
        TIniFile ini(path());
        ini.WriteString("s", "k", "v");
        // Saving under another name also makes it the object's file name.
        EXPECT_TRUE(ini.SaveFile(path("other.ini")));
        EXPECT_EQ(ini.FileName(), path("other.ini"));
    }
    EXPECT_EQ(read("other.ini"), "[s]\r\nk=v\r\n");

    // The folder does not exist, so every save there fails.
    const QString bad = dir.filePath("no/such/dir/x.ini");
    TIniFile quiet(bad);
    quiet.WriteString("s", "k", "v");
    EXPECT_FALSE(quiet.SaveFile());
    EXPECT_TRUE(quiet.Changed()); // a failed save keeps the change pending
    TIniFile loud(bad);
    // setRaiseSaveFail makes a failed SaveFile throw Exception instead of returning false.
    loud.setRaiseSaveFail(true);
    loud.WriteString("s", "k", "v");
    EXPECT_THROW(loud.SaveFile(), Exception);
    loud.setRaiseSaveFail(false); // the destructor never raises anyway
}

TEST_F(IniFileTest, EncryptedFileThatHappensToBeginWithABracket)
{
    // Encrypted files begin with random bytes; one beginning with "[" must not
    // be read (and then re-encrypted) as plain text.
    TKelCrypto crypt;
    bool found = false;
    // Encrypts the same text afresh up to 20000 times until one output happens to begin with "[";
    // the test relies on the output changing each time.
    for (int i = 0; i < 20000 && !found; ++i) {
        crypt.EncryptTextToFile(QStringLiteral("[s]\r\nk=v\r\n"), path(), QStringLiteral("pw"));
        found = read().startsWith('[');
    }
    ASSERT_TRUE(found);
    {
        // Given the pass phrase, the file is decrypted despite its first byte, and afterwards it
        // still decrypts to the same text.
        TIniFile ini(path(), "pw");
        EXPECT_FALSE(ini.IncorectPassword());
        EXPECT_EQ(ini.ReadString("s", "k", "d"), "v");
    }
    EXPECT_EQ(crypt.DecryptTextFromFile(path(), "pw"), "[s]\r\nk=v\r\n");
}
