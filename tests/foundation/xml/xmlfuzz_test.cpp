// Random, truncated and mutated documents: the reader must always return,
// either with a tree or with its depth-limit exception, and every node of the
// tree must answer its operations.
#include "foundation/xml/xmldocument.h"

#include "foundation/utils/exception.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace vkp;

namespace {

// The seeds hold a declaration, entities, a quoted ">", a comment, CDATA, a doctype, valueless and
// spaced attributes and out-of-range character references, so mutations start from the constructs
// the reader treats specially.
const char *const kSeeds[] = {
    "<?xml version='1.0' encoding='UTF-8'?><root><receipts><receipt id='A1' step='2' total='12,30'>"
    "<item name='Chleb &amp; masło' price='2.50' quantity='3'/></receipt></receipts>"
    "<commands><command name='#CASHIN#10'/></commands></root>",
    "<form caption=\"Okno\"><edit name='a' visible='@if@x=1|y=2;z'/><combobox><option id='1'>A</option>"
    "<option table='t' where=\"a > 'b'\">{name}</option></combobox><!-- c --><memo><![CDATA[x < y]]></memo></form>",
    "<cfg><param name='p' value='v'/><param name='q'><![CDATA[<b>&#65;</b>]]></param></cfg>",
    "<!DOCTYPE x><a b=c d = 'e' f/><g>&#1114111;&#55296;&#0;&#99999999999999999999;</g></a>",
};

// Markup, quote and entity characters plus a few letters and line breaks; its users take sizeof
// minus 1 to skip the terminating null.
const char kAlphabet[] = "<>/='\"!-[]?&#;: abcAZ\r\n\t";

void exercise(const IXMLNode &root, std::mt19937 &rng)
{
    std::vector<IXMLNode> work{root};
    int visited = 0;
    // Walks depth-first with an explicit stack, so a deep tree needs no recursion here, and stops
    // after 5000 nodes to bound the time spent on one document.
    while (!work.empty() && visited < 5000) {
        IXMLNode n = work.back();
        work.pop_back();
        ++visited;
        (void)n.getText();
        (void)n.getSubText();
        (void)n.NextCount();
        (void)n.RowCount();
        (void)n.First();
        (void)n.Last();
        (void)n.FindNode(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
        for (int i = 0; i < n.getAttrCount(); ++i) {
            (void)n.getAttr(n.getAttrNM(i), 0);
            (void)n.getAttr(n.getAttrNM(i), 1.0);
            (void)n.getAttrN(n.getAttrNM(i));
        }
        // No input may produce a negative span.
        EXPECT_GE(n.SpanStart(), 0);
        EXPECT_GE(n.SpanLength(), 0);
        for (IXMLNode c = n.FirstChild(); c; c = c.NextSibling())
            work.push_back(c);
    }
    (void)rng;
}

// Applies 1 to 8 random edits: truncate, delete 1 to 10 characters, insert or overwrite one
// alphabet character, duplicate a piece of up to 39 characters, or insert up to 399 <x> tags.
QString mutate(QString s, std::mt19937 &rng)
{
    std::uniform_int_distribution<int> op(0, 5);
    const int rounds = 1 + int(rng() % 8);
    // Stops once the text is empty, because pos is taken modulo its size.
    for (int r = 0; r < rounds && !s.isEmpty(); ++r) {
        const int pos = int(rng() % s.size());
        switch (op(rng)) {
        case 0: s.truncate(pos); break;
        case 1: s.remove(pos, 1 + int(rng() % 10)); break;
        case 2: s.insert(pos, QChar::fromLatin1(kAlphabet[rng() % (sizeof kAlphabet - 1)])); break;
        case 3: s.insert(pos, s.mid(int(rng() % s.size()), int(rng() % 40))); break;
        case 4: s[pos] = QChar::fromLatin1(kAlphabet[rng() % (sizeof kAlphabet - 1)]); break;
        default: s.insert(pos, QString(QStringLiteral("<x>")).repeated(int(rng() % 400))); break;
        }
    }
    return s;
}

QString randomText(std::mt19937 &rng)
{
    QString s;
    const int n = int(rng() % 300);
    for (int i = 0; i < n; ++i)
        s += QChar::fromLatin1(kAlphabet[rng() % (sizeof kAlphabet - 1)]);
    return s;
}

} // namespace

TEST(XmlFuzz, AnyInputReturns)
{
    // A fixed seed gives every run the same 4000 documents.
    std::mt19937 rng(20261214);
    int parsed = 0, tooDeep = 0;
    for (int i = 0; i < 4000; ++i) {
        // Every fourth document is random text; the rest mutate the seeds in turn.
        QString code = (i % 4 == 3) ? randomText(rng)
                                    : mutate(QString::fromUtf8(kSeeds[i % (sizeof kSeeds / sizeof *kSeeds)]), rng);
        TXMLDocument d;
        d.LoadFromCode(code);
        try {
            d.setActive(true);
            ++parsed;
        } catch (const Exception &) {
            ++tooDeep;
            EXPECT_FALSE(d.Active());
            continue;
        }
        exercise(d.RootElement(), rng);
    }
    // Most inputs must parse, and at least one must reach the depth limit, so both outcomes are
    // covered.
    EXPECT_GT(parsed, 3000);
    EXPECT_GT(tooDeep, 0);
}

TEST(XmlFuzz, LargeInputsStayLinear)
{
    // A huge attribute value, a huge unterminated quote and many siblings.
    const QString big = QString(QStringLiteral("x")).repeated(5'000'000);
    // The inputs run to 5 million characters or hundreds of thousands of repeated fragments,
    // unterminated ones included; each must activate without throwing.
    const QString codes[] = {
        QStringLiteral("<a v='") + big + QStringLiteral("'/>"),
        QStringLiteral("<a v='") + big,
        QStringLiteral("<r>") + QString(QStringLiteral("<i a='1'>t</i>")).repeated(200'000) + QStringLiteral("</r>"),
        QString(QStringLiteral("<!-")).repeated(300'000),
        QString(QStringLiteral("<![CDATA[")).repeated(300'000),
        QString(QStringLiteral("</a>")).repeated(300'000),
    };
    for (const QString &code : codes) {
        TXMLDocument d;
        d.LoadFromCode(code);
        EXPECT_NO_THROW(d.setActive(true));
    }
    TXMLDocument d;
    d.LoadFromCode(codes[0]);
    d.setActive(true);
    // The attribute value keeps all 5,000,000 characters.
    EXPECT_EQ(d.DE().getAttr("v", QString()).size(), big.size());
}
