/*
 * Checks TXMLBuffers, a pool of parsed XML documents keyed by file. The tests cover how a bare
 * name becomes a file name, reading an encrypted .vkp copy with the pool's key when the .xml file
 * is missing, reusing a pooled document until its file gets newer, the error text for a failed
 * parse, and the GetUniParam and GetAttr helpers. Documents are shared pointers: the pool holds
 * one reference and callers may hold more, so a document outlives Clear.
 */
#include "foundation/xml/xmlbuffers.h"

#include "foundation/crypto/kelcrypto.h"
#include "foundation/utils/exception.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vkp;

namespace {

// Each test gets its own temporary folder and an empty pool.
class XmlPool : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TXMLBuffers pool;

    // Writes the file as UTF-8. When ageSeconds is given, its modification time is moved back by
    // that many seconds, so that a later rewrite counts as newer.
    QString write(const QString &name, const QString &text, int ageSeconds = 0)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
        f.close();
        if (ageSeconds) {
            // setFileTime needs an open file, so the file is reopened after the write.
            EXPECT_TRUE(f.open(QIODevice::ReadWrite));
            f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
        }
        return path;
    }
};

} // namespace

TEST_F(XmlPool, FileNamesAndFallbackToEncryptedForm)
{
    // A name with no extension gets ".xml". A dot in a folder name does not count as an extension.
    EXPECT_EQ(TXMLBuffers::XMLFileName("C:\\jobs\\x"), "C:\\jobs\\x.xml");
    EXPECT_EQ(TXMLBuffers::XMLFileName("C:\\jobs.d\\x"), "C:\\jobs.d\\x.xml");
    // ".xml" and ".vkp" names are kept as they are. Any other ending, even a bare trailing dot,
    // gets ".xml" appended.
    EXPECT_EQ(TXMLBuffers::XMLFileName("/a/form.xml"), "/a/form.xml");
    EXPECT_EQ(TXMLBuffers::XMLFileName("/a/form.vkp"), "/a/form.vkp");
    EXPECT_EQ(TXMLBuffers::XMLFileName("/a/form.html"), "/a/form.html.xml");
    EXPECT_EQ(TXMLBuffers::XMLFileName("/a/form."), "/a/form..xml");

    // A missing file or an empty name gives nullptr rather than throwing.
    EXPECT_EQ(pool.ParseXMLFile(dir.filePath("none")), nullptr);
    EXPECT_EQ(pool.ParseXMLFile(QString()), nullptr);

    write("plain.xml", "<a v='1'/>");
    // The bare name resolves to plain.xml, and FileName reports the resolved path.
    TXMLDocumentPtr d = pool.ParseXMLFile(dir.filePath("plain"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->Active());
    EXPECT_EQ(d->DE().getAttr("v", 0), 1);
    EXPECT_EQ(d->FileName(), dir.filePath("plain.xml"));

    // x.xml is missing: x.vkp, encrypted with the pool's key, is read instead.
    TKelCrypto crypt;
    // The encrypted text has blanks around it, and XML() returns it trimmed.
    crypt.EncryptTextToFile(QStringLiteral("  <secret k='tajne'/>  "), dir.filePath("x.vkp"), QStringLiteral("key"));
    pool.setSecureKey(QStringLiteral("key"));
    TXMLDocumentPtr s = pool.ParseXMLFile(dir.filePath("x"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->XML(), "<secret k='tajne'/>");
    EXPECT_EQ(s->DE().getAttr("k", QString()), "tajne");

    TXMLBuffers other;
    other.setSecureKey(QStringLiteral("wrong"));
    // With the wrong key the encrypted copy yields nullptr, and nothing is added to the pool.
    EXPECT_EQ(other.ParseXMLFile(dir.filePath("x.xml")), nullptr);
    EXPECT_EQ(other.Count(), 0);
}

TEST_F(XmlPool, ParsesAgainOnlyWhenTheFileChanged)
{
    // Backdated by a minute so that the rewrite further down has a later time.
    const QString path = write("f.xml", "<a>1</a>", 60);
    TXMLDocumentPtr first = pool.ParseXMLFile(path);
    ASSERT_TRUE(first);
    IXMLNode oldNode = first->DE();
    // While the file is unchanged, the same pooled pointer comes back.
    EXPECT_EQ(pool.ParseXMLFile(path), first);
    EXPECT_EQ(pool.ParseXMLFile(path)->DE(), oldNode); // the same tree: not parsed again
    EXPECT_EQ(pool.Count(), 1);

    write("f.xml", "<a>22</a>"); // newer
    TXMLDocumentPtr again = pool.ParseXMLFile(path);
    // A node obtained before the reparse keeps its old tree and old text.
    EXPECT_EQ(again, first); // the pooled document is parsed again in place
    EXPECT_EQ(again->DE().getText(), "22");
    EXPECT_EQ(oldNode.getText(), "1"); // a node taken before stays readable
    EXPECT_EQ(pool.Count(), 1);

    // Clear drops only the pool's references.
    pool.Clear();
    EXPECT_EQ(pool.Count(), 0);
    EXPECT_EQ(first->DE().getText(), "22"); // the caller's reference survives Clear
    TXMLDocumentPtr fresh = pool.ParseXMLFile(path);
    // After Clear the path is parsed into a new document.
    EXPECT_NE(fresh, first);
}

TEST_F(XmlPool, ParseFailuresRaiseTheFileName)
{
    // Nesting deeper than TXMLDocument::MaxDepth makes parsing fail.
    const QString deep = QString(QStringLiteral("<e>")).repeated(TXMLDocument::MaxDepth + 5);
    const QString path = write("deep.xml", deep);
    try {
        pool.ParseXMLFile(path);
        FAIL() << "no exception";
    } catch (const Exception &e) {
        // For a file, the message includes the path in brackets, followed by two CRLFs.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Nieprawidłowy format pliku XML. [") + path + "]\r\n\r\n"))
            << e.message().toStdString();
    }
    // A document that fails to parse is not kept in the pool.
    EXPECT_EQ(pool.Count(), 0);
    try {
        pool.ParseXMLCode(deep, true);
        FAIL() << "no exception";
    } catch (const Exception &e) {
        // Parsing code has no path, so the message goes straight to the two CRLFs.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Nieprawidłowy format pliku XML.\r\n\r\n")));
    }
    EXPECT_EQ(pool.Count(), 0);
    // Malformed but not too deep: no failure.
    EXPECT_NO_THROW(pool.ParseXMLCode(QStringLiteral("<a><b></c>"), false));
}

TEST_F(XmlPool, ParseCodeAndInlinePool)
{
    // The second argument decides whether the parsed document joins the pool.
    TXMLDocumentPtr own = pool.ParseXMLCode(QStringLiteral("<a/>"), false);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->Active());
    EXPECT_EQ(pool.Count(), 0);
    TXMLDocumentPtr pooled = pool.ParseXMLCode(QStringLiteral("<b/>"), true);
    EXPECT_EQ(pooled->DE().NodeName(), "b");
    EXPECT_EQ(pool.Count(), 1);
}

// For GetUniParam, the first <param> with a given name wins, "a" gives 1. Only direct children are
// searched, so "nested" is not found. Names are case-sensitive. Text content is trimmed and
// entities are decoded, and CDATA content is read. A value attribute, even an empty one, overrides
// text. A missing name gives the default.
TEST(XmlParams, GetUniParam)
{
    TXMLBuffers pool;
    TXMLDocumentPtr d = pool.ParseXMLCode(QStringLiteral(
        "<cfg><x><param name='nested' value='no'/></x>"
        "<param name='a' value='1'/><param name='a' value='2'/>"
        "<param name='t'>  text &amp; more </param>"
        "<param name='c' value=' &lt;![CDATA[v]]&gt; '/>"
        "<param name='cd'><![CDATA[<b>]]></param>"
        "<param name='both' value=''>ignored</param>"
        "<param name='Case' value='x'/></cfg>"));
    struct Case {
        const char *name;
        const char *value;
    } cases[] = {
        {"a", "1"},          {"t", "text & more"}, {"cd", "<b>"}, {"both", ""},
        {"case", "def"},     {"nested", "def"},    {"", "def"},   {"none", "def"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TXMLBuffers::GetUniParam(d, QString::fromLatin1(c.name), "def"), QString::fromUtf8(c.value))
            << c.name;
    // A null document gives the default.
    EXPECT_EQ(TXMLBuffers::GetUniParam(nullptr, "a", "def"), "def");
    // "]]" is an attribute escape for ">", so only the opening marker is left to remove.
    EXPECT_EQ(TXMLBuffers::GetUniParam(d, "c", "def"), "v>>");
}

TEST(XmlParams, GetAttr)
{
    IXMLNode n = IXMLNode::XML2Node(QStringLiteral("<a i='12' bad='x' s='&amp;amp;lt;'/>"));
    EXPECT_EQ(TXMLBuffers::GetAttr(n, "i", 5), 12);
    // Text that is not numeric gives the default rather than throwing.
    EXPECT_EQ(TXMLBuffers::GetAttr(n, "bad", 5), 5);
    EXPECT_EQ(TXMLBuffers::GetAttr(n, "none", 5), 5);
    // A default-constructed, empty node also gives the default.
    EXPECT_EQ(TXMLBuffers::GetAttr(IXMLNode(), "i", 5), 5);
    EXPECT_EQ(TXMLBuffers::GetAttr(n, "s", QString("d")), "&lt;"); // cleaned twice
    // String defaults are trimmed too.
    EXPECT_EQ(TXMLBuffers::GetAttr(n, "none", QString(" d ")), "d");
}
