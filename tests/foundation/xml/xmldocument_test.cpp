/*
 * Checks TXMLDocument and its IXMLNode and IXMLNodeList handles through their public calls. A
 * document gets its text from LoadFromCode or LoadFromFile and parses it only when activated, or
 * again when text is loaded while it is active. DocumentElement, DE and RootElement then give the
 * handles the tests walk. Reading is lenient: element names come back in lower case, lookups
 * ignore case, broken markup still yields a tree, and values are spans into the document text that
 * are cleaned when read. Handles outlive a reparse or their document, a missing node answers every
 * call with a neutral value, and nesting past MaxDepth makes activation throw.
 */
#include "foundation/xml/xmldocument.h"

#include "foundation/utils/codepage.h"
#include "foundation/utils/exception.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace vkp;

namespace {

// Keeps the document alive beside the element the test looks at.
struct Parsed {
    TXMLDocument doc;
    // Loads the text and then activates it; loading alone leaves DocumentElement null, as
    // ActiveFlagAndDepthLimit shows.
    explicit Parsed(const QString &code)
    {
        doc.LoadFromCode(code);
        doc.setActive(true);
    }
    // Calls DocumentElement on each use rather than keeping a handle.
    IXMLNode de() const { return doc.DocumentElement(); }
};

} // namespace

TEST(XmlDocument, ReadsElementsAttributesAndText)
{
    Parsed p(QStringLiteral("<Receipt Nr='5'><Item>A &amp; B</Item></Receipt>"));
    IXMLNode r = p.de();
    ASSERT_TRUE(r);
    // NodeName gives the element name in lower case ("Receipt" becomes "receipt"), while getAttr
    // finds "Nr" under any case of its name.
    EXPECT_EQ(r.NodeName(), "receipt");
    EXPECT_EQ(r.getAttr("NR", QString()), "5");
    EXPECT_EQ(r.getAttr("nr", QString()), "5");
    // An absent attribute returns the given default unchanged.
    EXPECT_EQ(r.getAttr("ns", QString("none")), "none");
    // Names beyond ASCII fold as Qt folds them.
    Parsed q(QString::fromUtf8("<r Ćma='1' \u212Aod='2'/>"));
    EXPECT_EQ(q.de().getAttr(QString::fromUtf8("ćMA"), QString()), "1");
    // The name written with U+212A is found by the ASCII spelling KOD, so the lookup folds case
    // and does not compare code units.
    EXPECT_EQ(q.de().getAttr(QStringLiteral("KOD"), QString()), "2");
    // FindNode matches child names in any case, getText decodes the &amp; entity, and the node
    // reports both its parent and the document that owns it.
    IXMLNode item = r.FindNode("ITEM");
    ASSERT_TRUE(item);
    EXPECT_EQ(item.getText(), "A & B");
    EXPECT_EQ(item.ParentNode(), r);
    EXPECT_EQ(item.Document(), &p.doc);
}

TEST(XmlDocument, TextOfElements)
{
    // An element with children gives its inner markup verbatim as text, comments included; CDATA
    // is unwrapped but entities inside it are still decoded and the result trimmed, so " &amp; "
    // gives "&".
    struct Case {
        // Decimal references decode, while &#0;, the hex form &#x41; and a number too large stay
        // as written; LT, GT and quot match in any case, &apos; stays, and decoding runs once, so
        // &amp;lt; ends as &lt;.
        const char *code;
        // Blanks and line breaks around the text are trimmed, a stray closing tag ends the text at
        // "1", an unclosed element keeps its text to the end, and [[ ]] is left alone in element
        // text.
        const char *text; // of the document element
    } cases[] = {
        {"<a><b>x</b><b>y</b></a>", "<b>x</b><b>y</b>"},
        {"<a><![CDATA[1 < 2]]></a>", "1 < 2"},
        {"<a><![CDATA[ &amp; ]]></a>", "&"},
        {"<a>&#65;&#66;</a>", "AB"},
        {"<a>&#0;&#x41;&#322;</a>", "&#0;&#x41;\u0142"},
        {"<a>&#99999999999;</a>", "&#99999999999;"},
        {"<a>&LT;b&GT; &quot;q&quot; &apos;</a>", "<b> \"q\" &apos;"},
        {"<a>&amp;lt;</a>", "&lt;"},
        {"<a>  padded \r\n</a>", "padded"},
        {"<a>1</b>2</a>", "1"},
        {"<a x='1' y='2' z/>", ""},
        {"<a>unclosed text", "unclosed text"},
        {"<a>x<!-- <b>no</b> -->y</a>", "x<!-- <b>no</b> -->y"},
        {"<a>[[kept]]</a>", "[[kept]]"},
    };
    for (const Case &c : cases) {
        Parsed p(QString::fromUtf8(c.code));
        EXPECT_EQ(p.de().getText(), QString::fromUtf8(c.text)) << c.code;
    }
}

TEST(XmlDocument, AttributesAsWritten)
{
    Parsed p(QStringLiteral("<a x='1' y=\"2\" z Mixed = \"v\" q='it''s' e=\"\" w=\"a b>c\" u=[[b]]/>"));
    IXMLNode a = p.de();
    // Attributes are not counted as children: FieldCount counts child elements only, and this
    // self-closed element has empty text.
    EXPECT_EQ(a.FieldCount(), 0);
    EXPECT_EQ(a.getText(), "");
    QStringList names;
    // getAttrNM gives each name as written and in document order, including names that carry no
    // value.
    for (int i = 0; i < a.getAttrCount(); ++i)
        names << a.getAttrNM(i);
    // Blanks around "=" split the attribute: "Mixed" stands alone, the "=" part
    // is dropped and the quoted value becomes an attribute of its own.
    EXPECT_EQ(names, QStringList({"x", "y", "z", "Mixed", "\"v\"", "q", "e", "w", "u"}));
    // An attribute written without a value answers getAttr with its own name, so "mixed" gives
    // "Mixed" as written, while getAttrN gives it an empty value; an empty quoted value is
    // returned as it is and not replaced by the default.
    EXPECT_EQ(a.getAttr("z", QString("def")), "z");
    EXPECT_EQ(a.getAttrN("z"), "");
    EXPECT_EQ(a.getAttrN("x"), "1");
    EXPECT_EQ(a.getAttr("mixed", QString()), "Mixed");
    // Doubled quotes are not collapsed, so 'it''s' reads back as it''s; a quoted value may hold
    // blanks and ">", and [[b]] in an attribute turns into <b>.
    EXPECT_EQ(a.getAttr("q", QString()), "it''s");
    EXPECT_EQ(a.getAttr("e", QString("def")), "");
    EXPECT_EQ(a.getAttr("w", QString()), "a b>c");
    EXPECT_EQ(a.getAttr("u", QString()), "<b>");
    EXPECT_EQ(a.getAttr("missing", QString("def")), "def");
    // getAttrNI reads a value by position, so index 1 is y; an index out of range on either side
    // gives an empty string.
    EXPECT_EQ(a.getAttrNI(1), "2");
    EXPECT_EQ(a.getAttrNI(99), "");
    EXPECT_EQ(a.getAttrNM(-1), "");
    // The value is a span of the document text, not a copy.
    IXMLNode x = a.AttributeNodes().FindNode("X");
    // Through AttributeNodes an attribute is a node whose SpanStart and SpanLength locate its
    // value inside XML(), here the single character 1.
    EXPECT_TRUE(x.IsAttribute());
    EXPECT_EQ(p.doc.XML().mid(x.SpanStart(), x.SpanLength()), "1");
}

TEST(XmlDocument, TypedAttributes)
{
    Parsed p(QStringLiteral("<a i='42' neg=' -7 ' bad='4x' t1='1' t2='TRUE' t3='Tak' t4='yes' f1='-1' f2='on' "
                            "d1='12.5' d2='12,5' big='99999999999' ent='&lt;&amp;'/>"));
    IXMLNode a = p.de();
    // The int overload trims blanks, so " -7 " gives -7, and falls back to the default for text
    // that is not a whole number or does not fit in an int, such as 4x or 99999999999.
    EXPECT_EQ(a.getAttr("i", 0), 42);
    EXPECT_EQ(a.getAttr("neg", 0), -7);
    EXPECT_EQ(a.getAttr("bad", 5), 5);
    EXPECT_EQ(a.getAttr("big", 5), 5);
    EXPECT_EQ(a.getAttr("none", 9), 9);
    // The bool overload reads 1, TRUE, Tak and yes as true and other present values, -1 and on
    // among them, as false; only a missing attribute gives the default.
    for (const char *t : {"t1", "t2", "t3", "t4"})
        EXPECT_TRUE(a.getAttr(QString::fromLatin1(t), false)) << t;
    for (const char *f : {"f1", "f2"})
        EXPECT_FALSE(a.getAttr(QString::fromLatin1(f), true)) << f;
    EXPECT_TRUE(a.getAttr("none", true));
    // A dot decimal is read, but 12,5 gives 0.0 rather than the default 1.0, unlike the int
    // overload's fallback.
    EXPECT_DOUBLE_EQ(a.getAttr("d1", 1.0), 12.5);
    EXPECT_DOUBLE_EQ(a.getAttr("d2", 1.0), 0.0);
    EXPECT_DOUBLE_EQ(a.getAttr("none", 1.5), 1.5);
    // The string overload decodes entities in the value.
    EXPECT_EQ(a.getAttr("ent", QString()), "<&");
}

TEST(XmlDocument, SiblingsAndCounts)
{
    Parsed p(QStringLiteral("<a><b>x</b><c/><b>y</b><b>z</b></a>"));
    IXMLNode b1 = p.de().FirstChild();
    // Next and Previous move to the nearest sibling with the same name, passing over c, while
    // NextSibling and PreviousSibling step to the adjacent element of any name.
    IXMLNode b2 = b1.Next();
    ASSERT_TRUE(b2);
    EXPECT_EQ(b2.getText(), "y");
    EXPECT_EQ(b1.NextSibling().NodeName(), "c");
    EXPECT_EQ(b2.PreviousSibling().NodeName(), "c");
    EXPECT_EQ(b2.Previous(), b1);
    EXPECT_FALSE(b1.Previous());
    EXPECT_FALSE(b1.PreviousSibling());
    EXPECT_FALSE(b2.Next().Next());
    // RowCount counts the siblings that share the node's name, so both b handles see 3 and the
    // single c sees 1.
    EXPECT_EQ(b1.RowCount(), 3);
    EXPECT_EQ(b2.RowCount(), 3);
    EXPECT_EQ(b1.NextCount(), 4);
    EXPECT_EQ(b2.Next().NextCount(), 2);
    EXPECT_EQ(b2.First(), b1);
    EXPECT_EQ(b1.Last().getText(), "z");
    EXPECT_EQ(p.de().FindNode("c").RowCount(), 1);

    // GetFieldNames replaces the list's contents, so "stale" does not survive, and lists every
    // child element name in order with duplicates kept.
    QStringList names{"stale"};
    p.de().GetFieldNames(names);
    EXPECT_EQ(names, QStringList({"b", "c", "b", "b"}));
    EXPECT_EQ(p.de().FieldCount(), 4);
    // FindField gives the position of the first child with the name in any case, or -1;
    // FindFieldByIndex past the last child gives a null handle.
    EXPECT_EQ(p.de().FindField("C"), 1);
    EXPECT_EQ(p.de().FindField("d"), -1);
    EXPECT_EQ(p.de().FindFieldByIndex(3).getText(), "z");
    EXPECT_FALSE(p.de().FindFieldByIndex(4));
}

TEST(XmlDocument, FindByAttributeAndElementValues)
{
    Parsed p(QStringLiteral("<r><f name='a' v='1'>one</f><f name='' v='2'>two</f><f name='b' v='3'>3x</f>"
                            "<n>17</n></r>"));
    IXMLNode r = p.de();
    // The three-argument FindNode matches the element name, an attribute name and its value, with
    // both names compared in any case.
    EXPECT_EQ(r.FindNode("F", "NAME", "b").getText(), "3x");
    EXPECT_FALSE(r.FindNode("f", "name", ""));        // an empty value never matches
    EXPECT_EQ(r.FindNode("f", "", "x").getText(), "one"); // no attribute given: by name only
    // GetElementValue gives the text of the named child or the default; GetElementValueI also
    // gives the default when the child's text, "one" for the first f, is not a number.
    EXPECT_EQ(r.GetElementValue("n", "d"), "17");
    EXPECT_EQ(r.GetElementValue("m", "d"), "d");
    EXPECT_EQ(r.GetElementValueI("n", 0), 17);
    EXPECT_EQ(r.GetElementValueI("f", -1), -1);
    // GetNodeElementValue finds a child by attribute value and returns its text, and
    // GetNodeElementAttrValue returns one of its attributes; either gives the default when the
    // element or the attribute is missing.
    EXPECT_EQ(r.GetNodeElementValue("f", "name", "a", "d"), "one");
    EXPECT_EQ(r.GetNodeElementValue("f", "name", "zz", "d"), "d");
    EXPECT_EQ(r.GetNodeElementAttrValue("f", "name", "b", "V", "d"), "3");
    EXPECT_EQ(r.GetNodeElementAttrValue("f", "name", "b", "w", "d"), "d");
    EXPECT_EQ(r.GetNodeElementAttrValue("f", "name", "q", "v", "d"), "d");
    // The list searches the same way, and FindNodeIndex gives 3 because n is the fourth child;
    // GetNode outside 0 to Count-1 gives a null handle.
    IXMLNodeList list = r.ChildNodes();
    EXPECT_EQ(list.FindNode("F", "v", "2").getAttr("v", 0), 2);
    EXPECT_EQ(list.FindNodeIndex("N"), 3);
    EXPECT_EQ(list.FindNodeIndex("x"), -1);
    EXPECT_FALSE(list.GetNode(-1));
    EXPECT_FALSE(list.GetNode(4));
}

TEST(XmlDocument, SubText)
{
    // a is the document element, and c and d follow it as siblings at the top level.
    Parsed p(QStringLiteral("<a><b>inner</b></a><c>plain</c><d>&gt;x</d>"));
    // For a, which has a child element, getSubText returns the child's text; for c, which has
    // none, it returns its own text.
    EXPECT_EQ(p.de().getSubText(), "inner");
    EXPECT_EQ(p.de().NextSibling().getSubText(), "plain");
    // A ">" at the very beginning does not count as the end of a tag.
    EXPECT_EQ(p.de().NextSibling().NextSibling().getSubText(), ">x");
}

TEST(XmlDocument, ToleratesMalformedMarkup)
{
    // No case throws. For example, "<a><b></x></y><c/>" gives "a b / c": the first closing tag
    // ends b, the second ends a, and c becomes a's sibling. An unterminated quote ends the markup
    // before any element exists, and the doctype shows up as the name "!doctype".
    struct Case {
        const char *code;
        const char *shape; // names of the elements in document order, "/" going up a level
    } cases[] = {
        {"<?xml version='1.0' encoding='UTF-8'?><root/>", "root"},
        {"<a><b><c>unclosed", "a b c"},
        {"<a>1</b><c/></a>", "a c"},                  // the stray closing tag ends "a"
        {"<a><b></x></y><c/>", "a b / c"},            // closing tags end whatever is open
        {"text <a/> more text <b/>", "a b"},
        {"<a><!-- <x/> --><y/></a>", "a y"},
        {"<a><![CDATA[<x/>]]><y/></a>", "a y"},
        {"<!DOCTYPE a><a/>", "!doctype a"},
        {"<a title='x > y' t2=\"it's\"><b/></a>", "a b"},
        {"<a x='never closed><b/></a>", ""},         // an unterminated tag ends the markup
        {"<a><!-- never closed <b/>", "a"},
        {"<a><![CDATA[never closed <b/>", "a"},
        {"<a\n\tx='1'\n><B\n/></a>", "a b"},
        {"< a ><  /a>", "a"},
        {"", ""},
        {"no markup at all", ""},
    };
    for (const Case &c : cases) {
        Parsed p(QString::fromUtf8(c.code));
        // Flatten the tree into the "shape" notation.
        QStringList out;
        // Writes each name, descends into children, and writes "/" after a subtree only when a
        // sibling follows it.
        std::function<void(IXMLNode, int)> walk = [&](IXMLNode n, int depth) {
            for (; n; n = n.NextSibling()) {
                out << n.NodeName();
                if (n.FirstChild())
                    walk(n.FirstChild(), depth + 1);
                if (n.FirstChild() && n.NextSibling())
                    out << "/";
            }
        };
        // RootElement sits above the document element, so starting from its first child visits
        // every top-level element, such as both elements in "text <a/> more text <b/>".
        walk(p.doc.RootElement().FirstChild(), 0);
        // Only "/" between siblings where the previous one had children.
        EXPECT_EQ(out.join(' '), QString::fromUtf8(c.shape)) << c.code;
    }
}

TEST(XmlDocument, ContentSpansPointIntoTheText)
{
    const QString code = QStringLiteral("<a><b>xy</b>tail</a>");
    Parsed p(code);
    IXMLNode a = p.de();
    IXMLNode b = a.FirstChild();
    // A span starts just after the opening tag and runs through the closing tag, so b's covers
    // "xy</b>" and a's covers everything after "<a>".
    EXPECT_EQ(code.mid(b.SpanStart(), b.SpanLength()), "xy</b>");
    EXPECT_EQ(code.mid(a.SpanStart(), a.SpanLength()), "<b>xy</b>tail</a>");
}

TEST(XmlDocument, MissingNodesGiveNeutralValues)
{
    Parsed p(QStringLiteral("<a/>"));
    // FindNode on a null handle gives another null handle, so a chain of lookups needs no check
    // between steps.
    IXMLNode none = p.de().FindNode("nothing").FindNode("deeper");
    EXPECT_FALSE(none);
    EXPECT_TRUE(none == nullptr);
    // Going through -> on a null handle still gives an empty text.
    EXPECT_EQ(none->getText(), "");
    EXPECT_EQ(none.NodeName(), "");
    EXPECT_EQ(none.getAttr("x", QString("d")), "d");
    EXPECT_EQ(none.getAttr("x", 7), 7);
    EXPECT_TRUE(none.getAttr("x", true));
    EXPECT_DOUBLE_EQ(none.getAttr("x", 2.5), 2.5);
    EXPECT_EQ(none.getAttrN("x"), "");
    EXPECT_EQ(none.getAttrCount(), 0);
    EXPECT_EQ(none.RowCount(), 0);
    EXPECT_EQ(none.NextCount(), 0);
    EXPECT_EQ(none.FieldCount(), 0);
    EXPECT_EQ(none.FindField("x"), -1);
    EXPECT_EQ(none.GetElementValue("x", "d"), "d");
    EXPECT_EQ(none.GetElementValueI("x", 3), 3);
    EXPECT_EQ(none.GetNodeElementAttrValue("a", "b", "c", "d", "def"), "def");
    EXPECT_EQ(none.Document(), nullptr);
    EXPECT_EQ(none.ChildNodes().Count(), 0);
    // Add on the child list of a null handle gives a null handle, and setText, setName and Clear
    // are accepted on null handles.
    EXPECT_FALSE(none.ChildNodes().Add());
    none.setText("ignored");
    none.setName("ignored");
    none.ChildNodes().Clear();
    EXPECT_FALSE(none.Next() || none.Previous() || none.First() || none.Last() || none.FirstChild()
                 || none.ParentNode() || none.NextSibling() || none.PreviousSibling());
    QStringList L{"x"};
    // GetFieldNames empties the list even when the node is null.
    none.GetFieldNames(L);
    EXPECT_TRUE(L.isEmpty());

    // A document that was never loaded or activated has no document element, and DE gives a null
    // handle whose lookups fall back to defaults.
    TXMLDocument inactive;
    EXPECT_FALSE(inactive.DocumentElement());
    EXPECT_EQ(inactive.DE().FindNode("a").getText(), "");
}

TEST(XmlDocument, SetTextAndBuildingTrees)
{
    Parsed p(QStringLiteral("<a><b>old</b></a>"));
    IXMLNode b = p.de().FindNode("b");
    // setText stores the text exactly, with no decoding or trimming, and XML() keeps the loaded
    // text.
    b.setText(QStringLiteral("  &amp;new "));
    EXPECT_EQ(b.getText(), "  &amp;new "); // a set text is given back as it was set
    EXPECT_EQ(p.doc.XML(), "<a><b>old</b></a>");

    // Add with no argument appends an empty element after the existing children, which setName and
    // setText then fill, so b's next sibling becomes c.
    IXMLNode c = p.de().ChildNodes().Add();
    c.setName("c");
    c.setText("t");
    EXPECT_EQ(p.de().FindNode("c").getText(), "t");
    EXPECT_EQ(b.NextSibling(), c);
    // AttributeNodes().Add makes an attribute node the same way, and getAttr finds it under any
    // case of its name.
    IXMLNode attr = c.AttributeNodes().Add();
    attr.setName("k");
    attr.setText("v");
    EXPECT_TRUE(attr.IsAttribute());
    EXPECT_EQ(c.getAttr("K", QString()), "v");

    // Moving a node within its tree; never under itself.
    EXPECT_FALSE(b.ChildNodes().Add(p.de()));
    EXPECT_FALSE(b.ChildNodes().Add(b));
    // Adding a node from the same tree moves it: c leaves a, b becomes its parent, a keeps one
    // child and b has no sibling left.
    EXPECT_EQ(b.ChildNodes().Add(c), c);
    EXPECT_EQ(p.de().FieldCount(), 1);
    EXPECT_EQ(c.ParentNode(), b);
    EXPECT_FALSE(b.NextSibling());

    // A node of another document is copied with what it shows.
    IXMLNode foreign;
    {
        Parsed other(QStringLiteral("<x k='[[1]]'><y>&amp;</y></x>"));
        // The copy is taken while the other document lives and stays readable after that document
        // goes out of scope, with its values already cleaned: [[1]] as <1> and &amp; as &.
        foreign = p.de().ChildNodes().Add(other.de());
    }
    EXPECT_EQ(foreign.NodeName(), "x");
    EXPECT_EQ(foreign.getAttr("k", QString()), "<1>");
    EXPECT_EQ(foreign.FindNode("y").getText(), "&");
    EXPECT_EQ(foreign.ParentNode(), p.de());

    // Clear detaches the children: a handle kept to one still reads its text but has no parent.
    p.de().ChildNodes().Clear();
    EXPECT_EQ(p.de().FieldCount(), 0);
    EXPECT_EQ(b.getText(), "  &amp;new "); // a removed node stays readable
    EXPECT_FALSE(b.ParentNode());
}

TEST(XmlDocument, HandlesOutliveTheirDocument)
{
    IXMLNode kept;
    {
        TXMLDocument d;
        d.LoadFromCode(QStringLiteral("<a><b v='1'>x</b></a>"));
        d.setActive(true);
        kept = d.DE().FindNode("b");
        d.LoadFromCode(QStringLiteral("<other/>")); // an active document is parsed again
        EXPECT_EQ(d.DE().NodeName(), "other");
        // After the reparse the old handle belongs to no document, yet it keeps its text,
        // attribute and parent even after d is destroyed at the end of the block.
        EXPECT_EQ(kept.Document(), nullptr);
    }
    EXPECT_EQ(kept.getText(), "x");
    EXPECT_EQ(kept.getAttr("v", 0), 1);
    EXPECT_EQ(kept.ParentNode().NodeName(), "a");

    // XML2Node parses a fragment into a standalone node, and text with no element gives a null
    // handle.
    IXMLNode n = IXMLNode::XML2Node(QStringLiteral("<q z='2'><r/></q>"));
    EXPECT_EQ(n.NodeName(), "q");
    EXPECT_EQ(n.getAttr("z", 0), 2);
    EXPECT_TRUE(n.FindNode("r"));
    EXPECT_FALSE(IXMLNode::XML2Node(QStringLiteral("plain text")));
}

TEST(XmlDocument, ActiveFlagAndDepthLimit)
{
    TXMLDocument d;
    EXPECT_FALSE(d.Active());
    d.LoadFromCode(QStringLiteral("<a/>"));
    // Loading does not parse: DE stays null until setActive(true), and setActive(false) drops the
    // tree again.
    EXPECT_FALSE(d.DE());
    d.setActive(true);
    EXPECT_TRUE(d.Active());
    EXPECT_EQ(d.DE().NodeName(), "a");
    d.setActive(false);
    EXPECT_FALSE(d.DE());

    // nested(n) gives n opening tags followed by n closing tags, so nested(2) is <e><e></e></e>.
    auto nested = [](int depth) {
        return QString(QStringLiteral("<e>")).repeated(depth) + QString(QStringLiteral("</e>")).repeated(depth);
    };
    TXMLDocument ok;
    // Exactly MaxDepth levels still parse.
    ok.LoadFromCode(nested(TXMLDocument::MaxDepth));
    EXPECT_NO_THROW(ok.setActive(true));
    EXPECT_TRUE(ok.Active());

    TXMLDocument deep;
    // One more level makes setActive throw Exception and leaves the document inactive with no
    // tree.
    deep.LoadFromCode(nested(TXMLDocument::MaxDepth + 1));
    EXPECT_THROW(deep.setActive(true), Exception);
    EXPECT_FALSE(deep.Active());
    EXPECT_FALSE(deep.DE());

    // Self-closed elements at the limit do not count as nesting further.
    TXMLDocument flat;
    // Self-closed siblings stay at one level, so all 100000 parse and become children of the root
    // element.
    flat.LoadFromCode(QString(QStringLiteral("<e/>")).repeated(100000));
    flat.setActive(true);
    EXPECT_EQ(flat.RootElement().FieldCount(), 100000);
}

TEST(XmlDocument, FilesInUtf8AndTheSystemCodePage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = QStringLiteral("<a n='zażółć'>gęślą</a>");
    // Stores raw bytes under a name in the temporary directory and returns the full path.
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name);
    };
    // After LoadFromFile, XML() holds the UTF-8 text with the blanks and line breaks around it
    // trimmed and a byte-order mark dropped, and lone LF line ends become CR LF. Bytes from
    // toCp1250 come back as the same Unicode text with their leading blank kept.
    struct Case {
        const char *name;
        QByteArray bytes;
        QString code;
    } cases[] = {
        {"utf8.xml", "\n  " + text.toUtf8() + "\n", text},
        {"bom.xml", "\xEF\xBB\xBF" + text.toUtf8(), text},
        {"lf.xml", "<a>\n1\n</a>\n", QStringLiteral("<a>\r\n1\r\n</a>")},
        {"cp1250.xml", " " + toCp1250(text), " " + text},
    };
    for (const Case &c : cases) {
        TXMLDocument d;
        d.LoadFromFile(write(QString::fromLatin1(c.name), c.bytes));
        EXPECT_EQ(d.XML(), c.code) << c.name;
        EXPECT_EQ(d.FileName(), dir.filePath(QString::fromLatin1(c.name)));
        d.setActive(true);
        // Only the cases whose text holds the accented attribute value check it after parsing.
        if (c.code.contains(QStringLiteral("zażółć"))) {
            EXPECT_EQ(d.DE().getAttr("n", QString()), "zażółć") << c.name;
        }
    }

    // A missing file leaves the text empty, and activating gives no tree without throwing.
    TXMLDocument missing;
    missing.LoadFromFile(dir.filePath("none.xml"));
    missing.setActive(true);
    EXPECT_EQ(missing.XML(), "");
    EXPECT_FALSE(missing.DE());

    // Activation loads the named file when there is no text yet.
    TXMLDocument lazy;
    lazy.setFileName(dir.filePath("utf8.xml"));
    lazy.setActive(true);
    EXPECT_EQ(lazy.DE().getText(), "gęślą");

    // Saving writes the text, not the tree, as UTF-8 with a byte-order mark.
    lazy.DE().setText("ignored");
    const QString out = dir.filePath("out.xml");
    // The leading newline and blanks of utf8.xml are not written back, because XML() was trimmed
    // when the file was loaded.
    ASSERT_TRUE(lazy.SaveToFile(out));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "\xEF\xBB\xBF" + text.toUtf8());
    // A path inside a directory that does not exist makes SaveToFile return false.
    EXPECT_FALSE(lazy.SaveToFile(dir.filePath("no/such/dir/x.xml")));
}

TEST(XmlDocument, CleanParam)
{
    // XMLCleanParam decodes named entities in any case, turns &NBSP; into a plain blank and trims
    // the result; only with attr true does [[ ]] become < >, and &apos; and numeric references
    // stay as written.
    struct Case {
        const char *in;
        bool attr;
        const char *out;
    } cases[] = {
        {"&LT;&rt;&Gt;&amp;&NBSP;&quot;", false, "<>>& \""},
        {" [[b]] ", false, "[[b]]"},
        {" [[b]] ", true, "<b>"},
        {"&amp;quot;", false, "\""}, // "&amp;" comes before "&quot;"
        {"&amp;lt;", false, "&lt;"}, // ... but after "&lt;"
        {"&apos;&#x41;", true, "&apos;&#x41;"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XMLCleanParam(QString::fromUtf8(c.in), c.attr), QString::fromUtf8(c.out)) << c.in;
}
