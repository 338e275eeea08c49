/*
 * Implements a lenient XML reader. TXMLDocument holds the text; on activation, parse() builds a
 * Tree whose scan records each element's lower-cased name, its attributes and the span of its
 * content in the text, without decoding anything. Text and attribute values are cut from those
 * spans and cleaned only when read (elementText, attrValue), unless setText stored a replacement.
 * IXMLNode and IXMLNodeList are handles holding aliasing shared_ptrs that keep the whole Tree
 * alive while pointing at one Node or NodeList, so a handle outlives a reload or the destruction
 * of its document. Editing moves or copies nodes between lists, and every node stays in the tree's
 * deque until the tree dies.
 */
#include "foundation/xml/xmldocument.h"

#include "foundation/utils/codepage.h"
#include "foundation/utils/exception.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringView>

#include <deque>
#include <vector>

namespace vkp {

namespace xmldetail {

// items holds the child or attribute nodes in order; parent is the owning node, and attributes
// tells which of its two lists this is, which appendToList copies into each node added.
struct NodeList {
    std::vector<Node *> items;
    Node *parent = nullptr;
    bool attributes = false;
};

// For an element, start and len span its content from just after the opening tag through the end
// of the closing tag; for an attribute they span the value without its quotes.
struct Node {
    Tree *tree = nullptr;
    QString name;
    int start = 0;      // content (element) or value (attribute) position in the text
    int len = 0;        // its length
    Node *parent = nullptr;
    Node *next = nullptr;
    Node *prev = nullptr;
    bool attribute = false;
    bool hasText = false; // a text was given with setText
    QString text;
    NodeList children;
    NodeList attrs;
};

// The parsed form of one document text. Nodes live in the arena until the tree
// dies, so a node removed from its list never leaves a dangling handle.
struct Tree {
    // A copy of the text taken at parse time, so a later LoadFromCode does not move the spans of
    // existing handles.
    QString code;
    // A deque keeps node addresses stable as nodes are added, which every raw Node pointer here
    // relies on.
    std::deque<Node> nodes;
    // release() clears this, so a handle that outlives its document gets nullptr from Document().
    TXMLDocument *doc = nullptr;
    Node *root = nullptr;

    // Each node's two lists point back at it, and only the attribute list is marked as one.
    Node *newNode()
    {
        Node &n = nodes.emplace_back();
        n.tree = this;
        n.children.parent = &n;
        n.attrs.parent = &n;
        n.attrs.attributes = true;
        return &n;
    }
};

} // namespace xmldetail

using xmldetail::Node;
using xmldetail::NodeList;
using xmldetail::Tree;

namespace {

// Control characters and the space count as blank; Unicode spaces above U+0020 do not.
inline bool isBlank(QChar c) { return c.unicode() <= ' '; }

void appendToList(NodeList &l, Node *n)
{
    n->parent = l.parent;
    n->attribute = l.attributes;
    n->next = nullptr;
    n->prev = nullptr;
    // Only children get sibling links; attributes are never chained, so NextSibling on an
    // attribute is empty.
    if (!l.attributes && !l.items.empty()) {
        Node *last = l.items.back();
        last->next = n;
        n->prev = last;
    }
    l.items.push_back(n);
}

void detach(Node *n)
{
    if (!n->parent)
        return;
    // The attribute flag picks which of the parent's two lists holds the node; a node without a
    // parent is left as it is.
    NodeList &l = n->attribute ? n->parent->attrs : n->parent->children;
    for (auto it = l.items.begin(); it != l.items.end(); ++it) {
        if (*it == n) {
            l.items.erase(it);
            break;
        }
    }
    if (n->prev)
        n->prev->next = n->next;
    if (n->next)
        n->next->prev = n->prev;
    n->prev = n->next = nullptr;
    n->parent = nullptr;
}

QString rawValue(const Node *n)
{
    if (n->hasText)
        return n->text;
    return n->tree->code.mid(n->start, n->len);
}

// Markers are removed wherever they occur, so several CDATA sections join into one text.
QString removeCData(QString s)
{
    s.remove(QStringLiteral("<![CDATA["), Qt::CaseInsensitive);
    s.remove(QStringLiteral("]]>"), Qt::CaseInsensitive);
    return s;
}

// "&#" + decimal number + ";" -> that character; numbers below 1 and numbers
// that name no character are left as written.
QString decodeNumericRefs(const QString &s)
{
    // A text without "&#" is returned as it is, without building a copy.
    if (!s.contains(QLatin1String("&#")))
        return s;
    QString r;
    r.reserve(s.size());
    const int n = int(s.size());
    int i = 0;
    while (i < n) {
        if (s[i] == u'&' && i + 1 < n && s[i + 1] == u'#') {
            int j = i + 2;
            qint64 v = 0;
            bool overflow = false;
            // Only ASCII digits are read, because isDigit also accepts digits of other scripts.
            while (j < n && s[j].isDigit() && s[j].unicode() < 128) {
                v = v * 10 + (s[j].unicode() - '0');
                // Values past 0x10FFFF are clamped, so a long digit run cannot overflow v, and the
                // reference is then copied as written.
                if (v > 0x10FFFF)
                    overflow = true, v = 0x110000;
                ++j;
            }
            // "&#65;" gives "A"; "&#0;", "&#;", "&#55296;" (a surrogate) and "&#65" without ";"
            // are copied unchanged.
            if (j > i + 2 && j < n && s[j] == u';' && !overflow && v >= 1
                && !(v >= 0xD800 && v <= 0xDFFF)) {
                char32_t cp = char32_t(v);
                r += QString::fromUcs4(&cp, 1);
                i = j + 1;
                continue;
            }
        }
        r += s[i];
        ++i;
    }
    return r;
}

QString elementText(const Node *n)
{
    if (n->hasText)
        return n->text;
    QString s = n->tree->code.mid(n->start, n->len);
    if (!n->attribute) {
        // An element's span ends with its closing tag, so cutting at the last "<" drops that tag;
        // the markup of any child elements stays in the text.
        int lt = int(s.lastIndexOf(u'<'));
        if (lt >= 0)
            s.truncate(lt);
    }
    s = s.trimmed();
    // A CDATA text skips numeric decoding, so "&#65;" stays literal inside it; otherwise decoding
    // runs after entity cleaning, so "&amp;#65;" gives "A".
    if (s.startsWith(QLatin1String("<![CDATA[")))
        return XMLCleanParam(removeCData(s), false);
    return decodeNumericRefs(XMLCleanParam(s, false));
}

// Two names of the same length equal without regard to case. ASCII letters
// are folded here; a name with any other character is left to Qt's folding
// (some non-ASCII letters fold to ASCII ones).
bool sameNameFolded(const QString &a, const QString &b)
{
    // The caller has checked that both names have the same length, so y is read within b.
    const QChar *x = a.constData(), *y = b.constData();
    for (qsizetype i = 0, n = a.size(); i < n; ++i) {
        char16_t c = x[i].unicode(), d = y[i].unicode();
        if (c >= 0x80 || d >= 0x80)
            return QString::compare(a, b, Qt::CaseInsensitive) == 0;
        if (c >= u'A' && c <= u'Z')
            c += 0x20;
        if (d >= u'A' && d <= u'Z')
            d += 0x20;
        if (c != d)
            return false; // all before are ASCII too: Qt's folding compares these two the same way
    }
    return true;
}

Node *findAttr(const Node *n, const QString &name)
{
    // Names of another length never match (the comparison folds case one
    // character for one), so most are passed without comparing.
    for (Node *a : n->attrs.items)
        if (a->name.size() == name.size() && sameNameFolded(a->name, name))
            return a;
    return nullptr;
}

// lowerName must already be lower-case, to match the names scan stored; the first match in
// document order wins.
Node *findChild(const Node *n, const QString &lowerName)
{
    for (Node *c : n->children.items)
        if (c->name == lowerName)
            return c;
    return nullptr;
}

QString attrValue(const Node *a)
{
    // Most values have nothing to clean (no entity, no "[[" or "]]", no blank
    // at either end): taken as they are, without the passes of XMLCleanParam.
    if (!a->hasText) {
        // A view into the tree's text avoids a copy when the value is returned unchanged.
        const QStringView v = QStringView(a->tree->code).mid(a->start, a->len);
        bool plain = !v.isEmpty() && !v.front().isSpace() && !v.back().isSpace();
        for (qsizetype i = 0; plain && i < v.size(); ++i) {
            const QChar c = v.at(i);
            // A "&" (a possible entity) or a doubled "[" or "]" (which the attribute cleaning
            // turns into "<" or ">") sends the value through the full cleaning, as do an empty
            // value and blank ends.
            plain = c != u'&' && !((c == u'[' || c == u']') && i + 1 < v.size() && v.at(i + 1) == c);
        }
        if (plain)
            return v.toString();
    }
    return XMLCleanParam(rawValue(a), true);
}

Node *findChildWithAttr(const Node *n, const QString &S, const QString &N, const QString &W)
{
    const QString lower = S.toLower();
    // Without an attribute name, the first child named S is taken.
    if (N.isEmpty())
        return findChild(n, lower);
    for (Node *c : n->children.items) {
        if (c->name != lower)
            continue;
        if (Node *a = findAttr(c, N)) {
            QString v = attrValue(a);
            // An empty W never matches, so an attribute with an empty value cannot select a child.
            if (!v.isEmpty() && v == W)
                return c;
        }
    }
    return nullptr;
}

// Blanks around the number are trimmed; out stays unchanged when the text is not a base-10 int, so
// the caller's default survives.
bool readInt(const QString &s, int &out)
{
    bool ok = false;
    int v = s.trimmed().toInt(&ok, 10);
    if (ok)
        out = v;
    return ok;
}

// Copies a node of another tree (and its subtree) into `tree` under `parent`,
// keeping the texts it shows.
Node *copyInto(Tree *tree, const Node *src, NodeList &target)
{
    struct Item {
        const Node *src;
        NodeList *target;
    };
    Node *first = nullptr;
    // An explicit work list replaces recursion; children are pushed in reverse, so they are popped
    // and appended in their original order.
    std::vector<Item> work{{src, &target}};
    while (!work.empty()) {
        Item it = work.back();
        work.pop_back();
        Node *d = tree->newNode();
        d->name = it.src->name;
        // Copies store their text, because their spans would point into the other tree's code.
        d->hasText = true;
        // Element text is copied already cleaned, since elementText returns stored text as it is;
        // attribute values are copied raw, since attrValue cleans them when read.
        d->text = it.src->attribute ? rawValue(it.src) : elementText(it.src);
        appendToList(*it.target, d);
        if (!first)
            first = d;
        for (const Node *a : it.src->attrs.items) {
            Node *da = tree->newNode();
            da->name = a->name;
            da->hasText = true;
            da->text = rawValue(a);
            appendToList(d->attrs, da);
        }
        for (auto c = it.src->children.items.rbegin(); c != it.src->children.items.rend(); ++c)
            work.push_back({*c, &d->children});
    }
    return first;
}

// ---- the scanner -----------------------------------------------------------

void parseAttributes(Tree &t, Node *e, int a, int b)
{
    const QChar *c = t.code.constData();
    int i = a;
    // Each token runs to the next blank outside quotes, so a="x y" stays one token, while a = "x"
    // splits into three.
    while (i < b) {
        while (i < b && isBlank(c[i]))
            ++i;
        if (i >= b)
            break;
        const int ps = i;
        QChar quote;
        while (i < b) {
            QChar ch = c[i];
            if (!quote.isNull()) {
                if (ch == quote)
                    quote = QChar();
            } else if (ch == u'"' || ch == u'\'') {
                quote = ch;
            } else if (isBlank(ch)) {
                break;
            }
            ++i;
        }
        const int pe = i;
        int eq = -1;
        for (int k = ps; k < pe; ++k)
            if (c[k] == u'=') {
                eq = k;
                break;
            }
        if (eq == ps)
            continue; // nothing before "="
        Node *at = t.newNode();
        // A token without "=" becomes an attribute whose value is its own text: "checked" reads as
        // "checked".
        if (eq < 0) {
            at->name = QString(c + ps, pe - ps);
            at->start = ps;
            at->len = pe - ps;
        } else {
            at->name = QString(c + ps, eq - ps);
            int vs = eq + 1, ve = pe;
            // Quotes are stripped only when the value starts and ends with the same quote; an
            // unclosed a="x keeps its quote.
            if (ve - vs >= 2 && c[vs] == c[ve - 1] && (c[vs] == u'"' || c[vs] == u'\'')) {
                ++vs;
                --ve;
            }
            at->start = vs;
            at->len = ve - vs;
        }
        appendToList(e->attrs, at);
    }
}

void scan(Tree &t)
{
    const QString &code = t.code;
    const QChar *c = code.constData();
    const int len = int(code.size());
    // The stack holds the open elements with the root at the bottom; a new element joins the top
    // one's children.
    std::vector<Node *> stack{t.root};
    int p = 0;
    while (p < len) {
        const int q = int(code.indexOf(u'<', p));
        if (q < 0)
            break;
        const QStringView rest(c + q, len - q);
        // CDATA sections and comments are skipped whole, so a "<" inside them opens no tag; an
        // unterminated one ends the scan.
        if (rest.startsWith(u"<![CDATA[")) {
            int e = int(code.indexOf(QLatin1String("]]>"), q + 9));
            if (e < 0)
                break;
            p = e + 3;
            continue;
        }
        if (rest.startsWith(u"<!-")) {
            int e = int(code.indexOf(QLatin1String("-->"), q + 3));
            if (e < 0)
                break;
            p = e + 3;
            continue;
        }
        // For a processing instruction such as "<?xml ...?>", only its "<" is passed; the next
        // search for "<" jumps over the rest.
        if (q + 1 < len && c[q + 1] == u'?') {
            p = q + 1;
            continue;
        }
        // The tag ends at the next ">" outside quotes.
        int gt = -1;
        QChar quote;
        for (int i = q + 1; i < len; ++i) {
            QChar ch = c[i];
            if (!quote.isNull()) {
                if (ch == quote)
                    quote = QChar();
            } else if (ch == u'"' || ch == u'\'') {
                quote = ch;
            } else if (ch == u'>') {
                gt = i;
                break;
            }
        }
        if (gt < 0)
            break; // an unterminated tag: the rest is not markup
        // A "/" just before ">" marks an empty element, which is never pushed and keeps len 0.
        const bool selfClosing = gt - 1 > q && c[gt - 1] == u'/';
        const int tagEnd = selfClosing ? gt - 1 : gt;
        int ns = q + 1;
        while (ns < tagEnd && isBlank(c[ns]))
            ++ns;
        int ne = ns;
        while (ne < tagEnd && !isBlank(c[ne]))
            ++ne;
        if (ne > ns && c[ns] == u'/') {
            // A closing tag ends the element being scanned, whatever its name.
            if (stack.size() <= 1)
                break;
            Node *top = stack.back();
            // The span includes the closing tag: for "<a>xy</a>", start is 3 and len becomes 6,
            // the length of "xy</a>".
            top->len = gt + 1 - top->start;
            stack.pop_back();
            p = gt + 1;
            continue;
        }
        // stack.size() counts the root, so elements may nest MaxDepth deep; an opening tag one
        // level deeper raises.
        if (int(stack.size()) > TXMLDocument::MaxDepth)
            throw Exception(QStringLiteral("Elementy XML są zagnieżdżone głębiej niż %1 poziomów (pozycja %2).")
                                .arg(TXMLDocument::MaxDepth)
                                .arg(q));
        Node *e = t.newNode();
        // Names are lower-cased here, which is why child lookups lower-case the name they search
        // for.
        e->name = QString(c + ns, ne - ns).toLower();
        appendToList(stack.back()->children, e);
        // Attributes are read between the end of the name and the end of the tag, excluding a
        // self-closing "/".
        parseAttributes(t, e, ne, tagEnd);
        e->start = gt + 1;
        e->len = 0;
        if (!selfClosing)
            stack.push_back(e);
        p = gt + 1;
    }
    // Elements still open end at the end of the text.
    for (size_t i = 1; i < stack.size(); ++i)
        stack[i]->len = len - stack[i]->start;
}

QString readTextFile(const QString &lFileName)
{
    QFile f(lFileName);
    // An unreadable file gives an empty text, not an error.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = f.readAll();
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    // Stateless decoding reports invalid UTF-8 through hasError instead of failing.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = dec.decode(body);
    if (!dec.hasError()) {
        // Line ends are unified to CR LF: CR LF and lone CR become LF first, then each LF becomes
        // CR LF.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(u'\r', u'\n');
        text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
        text = text.trimmed();
        if (!text.isEmpty())
            return text;
    }
    // Invalid UTF-8, or a text that trims to nothing, is decoded by fromCp1250 from the original
    // bytes, byte-order mark included, without unifying line ends.
    return fromCp1250(bytes);
}

} // namespace

QString XMLCleanParam(const QString &lS, bool lAttr)
{
    QString s = lS;
    // The replacements run in this order, so "&amp;lt;" becomes "&lt;", not "<".
    if (s.contains(u'&')) {
        s.replace(QLatin1String("&lt;"), QLatin1String("<"), Qt::CaseInsensitive);
        s.replace(QLatin1String("&rt;"), QLatin1String(">"), Qt::CaseInsensitive);
        s.replace(QLatin1String("&gt;"), QLatin1String(">"), Qt::CaseInsensitive);
        s.replace(QLatin1String("&amp;"), QLatin1String("&"), Qt::CaseInsensitive);
        s.replace(QLatin1String("&nbsp;"), QLatin1String(" "), Qt::CaseInsensitive);
        s.replace(QLatin1String("&quot;"), QLatin1String("\""), Qt::CaseInsensitive);
    }
    if (lAttr) {
        // For attributes, "[[" and "]]" stand for "<" and ">": "[[b]]" reads as "<b>".
        s.replace(QLatin1String("[["), QLatin1String("<"));
        s.replace(QLatin1String("]]"), QLatin1String(">"));
    }
    return s.trimmed();
}

// ---- IXMLNode --------------------------------------------------------------

QString IXMLNode::NodeName() const { return fNode ? fNode->name : QString(); }

void IXMLNode::setName(const QString &lName) const
{
    if (fNode)
        fNode->name = lName;
}

bool IXMLNode::IsAttribute() const { return fNode && fNode->attribute; }

IXMLNodeList IXMLNode::ChildNodes() const
{
    if (!fNode)
        return IXMLNodeList();
    // The list pointer aliases the node's shared_ptr, so a list handle keeps the whole tree alive.
    return IXMLNodeList(std::shared_ptr<NodeList>(fNode, &fNode->children));
}

IXMLNodeList IXMLNode::AttributeNodes() const
{
    if (!fNode)
        return IXMLNodeList();
    return IXMLNodeList(std::shared_ptr<NodeList>(fNode, &fNode->attrs));
}

// Wraps a raw node in a handle that shares this handle's ownership of the tree, or gives an empty
// handle for nullptr.
#define VKP_NODE(ptr) ((ptr) ? IXMLNode(std::shared_ptr<Node>(fNode, (ptr))) : IXMLNode())

IXMLNode IXMLNode::ParentNode() const { return fNode ? VKP_NODE(fNode->parent) : IXMLNode(); }

TXMLDocument *IXMLNode::Document() const { return fNode ? fNode->tree->doc : nullptr; }

int IXMLNode::SpanStart() const { return fNode ? fNode->start : 0; }
int IXMLNode::SpanLength() const { return fNode ? fNode->len : 0; }

QString IXMLNode::getText() const { return fNode ? elementText(fNode.get()) : QString(); }

// Once a text is set, an element returns it as stored, without span cutting, CDATA removal or
// cleaning; attributes are still cleaned by attrValue.
void IXMLNode::setText(const QString &T) const
{
    if (fNode) {
        fNode->hasText = true;
        fNode->text = T;
    }
}

QString IXMLNode::getSubText() const
{
    QString s = getText();
    // Cuts between the first ">" and the last "<": the text "<b>x</b>" gives "x"; a ">" at
    // position 0 is not cut.
    int gt = int(s.indexOf(u'>'));
    if (gt >= 1)
        s = s.mid(gt + 1);
    int lt = int(s.lastIndexOf(u'<'));
    if (lt >= 0)
        s.truncate(lt);
    return s;
}

QString IXMLNode::getAttr(const QString &Index, const QString &Def) const
{
    if (!fNode)
        return Def;
    // Attribute names match without regard to case, while element names were lower-cased at scan.
    Node *a = findAttr(fNode.get(), Index);
    return a ? attrValue(a) : Def;
}

int IXMLNode::getAttr(const QString &Index, int Def) const
{
    if (!fNode)
        return Def;
    Node *a = findAttr(fNode.get(), Index);
    int v = Def;
    if (a && readInt(attrValue(a), v))
        return v;
    return Def;
}

bool IXMLNode::getAttr(const QString &Index, bool Def) const
{
    if (!fNode)
        return Def;
    Node *a = findAttr(fNode.get(), Index);
    if (!a)
        return Def;
    const QString v = attrValue(a).toLower();
    // Only "1", "true", "yes" and "tak" (any case) are true; any other value that is present gives
    // false, not Def.
    return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes")
        || v == QLatin1String("tak");
}

double IXMLNode::getAttr(const QString &Index, double Def) const
{
    if (!fNode)
        return Def;
    Node *a = findAttr(fNode.get(), Index);
    if (!a)
        return Def;
    bool ok = false;
    double v = attrValue(a).toDouble(&ok);
    return ok ? v : 0.0;
}

QString IXMLNode::getAttrN(const QString &Index) const
{
    QString v = getAttr(Index, QString());
    // An attribute whose value merely repeats its name, as a bare token such as "checked" gives,
    // reads as empty.
    return QString::compare(v, Index, Qt::CaseInsensitive) == 0 ? QString() : v;
}

QString IXMLNode::getAttrNI(int i) const
{
    // Indexes follow the order of the attributes in the tag.
    if (!fNode || i < 0 || i >= int(fNode->attrs.items.size()))
        return QString();
    return attrValue(fNode->attrs.items[size_t(i)]);
}

QString IXMLNode::getAttrNM(int i) const
{
    if (!fNode || i < 0 || i >= int(fNode->attrs.items.size()))
        return QString();
    return fNode->attrs.items[size_t(i)]->name;
}

int IXMLNode::getAttrCount() const { return fNode ? int(fNode->attrs.items.size()) : 0; }

IXMLNode IXMLNode::NextSibling() const { return fNode ? VKP_NODE(fNode->next) : IXMLNode(); }
IXMLNode IXMLNode::PreviousSibling() const { return fNode ? VKP_NODE(fNode->prev) : IXMLNode(); }

IXMLNode IXMLNode::Next() const
{
    if (!fNode)
        return IXMLNode();
    // Steps over siblings to the next one with the same name, so repeated rows of one name can be
    // walked in turn.
    for (Node *n = fNode->next; n; n = n->next)
        if (n->name == fNode->name)
            return VKP_NODE(n);
    return IXMLNode();
}

IXMLNode IXMLNode::Previous() const
{
    if (!fNode)
        return IXMLNode();
    for (Node *n = fNode->prev; n; n = n->prev)
        if (n->name == fNode->name)
            return VKP_NODE(n);
    return IXMLNode();
}

IXMLNode IXMLNode::First() const
{
    if (!fNode)
        return IXMLNode();
    // Walks back to the earliest sibling with the same name, or gives the node itself when there
    // is none.
    Node *r = fNode.get();
    for (Node *n = fNode->prev; n; n = n->prev)
        if (n->name == fNode->name)
            r = n;
    return VKP_NODE(r);
}

IXMLNode IXMLNode::Last() const
{
    if (!fNode)
        return IXMLNode();
    Node *r = fNode.get();
    for (Node *n = fNode->next; n; n = n->next)
        if (n->name == fNode->name)
            r = n;
    return VKP_NODE(r);
}

int IXMLNode::NextCount() const
{
    if (!fNode)
        return 0;
    int r = 2;
    for (Node *n = fNode->next; n; n = n->next)
        if (n->name == fNode->name)
            ++r;
    return r;
}

int IXMLNode::RowCount() const
{
    // Counts the same-named siblings on both sides, plus the node itself.
    if (!fNode)
        return 0;
    int r = 1;
    for (Node *n = fNode->next; n; n = n->next)
        if (n->name == fNode->name)
            ++r;
    for (Node *n = fNode->prev; n; n = n->prev)
        if (n->name == fNode->name)
            ++r;
    return r;
}

IXMLNode IXMLNode::FirstChild() const
{
    if (!fNode || fNode->children.items.empty())
        return IXMLNode();
    return VKP_NODE(fNode->children.items.front());
}

IXMLNode IXMLNode::FindNode(const QString &S) const
{
    // S is lower-cased to match the scanned names, and the first such child in order is returned.
    return fNode ? VKP_NODE(findChild(fNode.get(), S.toLower())) : IXMLNode();
}

IXMLNode IXMLNode::FindNode(const QString &S, const QString &N, const QString &W) const
{
    return fNode ? VKP_NODE(findChildWithAttr(fNode.get(), S, N, W)) : IXMLNode();
}

QString IXMLNode::GetElementValue(const QString &S, const QString &lDef) const
{
    IXMLNode n = FindNode(S);
    return n ? n.getText() : lDef;
}

int IXMLNode::GetElementValueI(const QString &S, int lDef) const
{
    IXMLNode n = FindNode(S);
    int v = lDef;
    if (n && readInt(n.getText(), v))
        return v;
    return lDef;
}

QString IXMLNode::GetNodeElementValue(const QString &S, const QString &N, const QString &W,
                                      const QString &lDef) const
{
    IXMLNode n = FindNode(S, N, W);
    return n ? n.getText() : lDef;
}

QString IXMLNode::GetNodeElementAttrValue(const QString &S, const QString &N, const QString &W,
                                          const QString &lAttr, const QString &lDef) const
{
    // When FindNode finds nothing, the empty handle's getAttr gives lDef.
    return FindNode(S, N, W).getAttr(lAttr, lDef);
}

void IXMLNode::GetFieldNames(QStringList &L) const
{
    L.clear();
    if (!fNode)
        return;
    for (Node *c : fNode->children.items)
        L.append(c->name);
}

int IXMLNode::FieldCount() const { return fNode ? int(fNode->children.items.size()) : 0; }

int IXMLNode::FindField(const QString &S) const
{
    if (!fNode)
        return -1;
    const QString lower = S.toLower();
    const auto &items = fNode->children.items;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]->name == lower)
            return int(i);
    return -1;
}

IXMLNode IXMLNode::FindFieldByIndex(int I) const { return ChildNodes().GetNode(I); }

IXMLNode IXMLNode::XML2Node(const QString &S)
{
    // The returned handle shares ownership of the parsed tree, so it stays valid after d is
    // destroyed; its Document() then gives nullptr.
    TXMLDocument d;
    d.LoadFromCode(S);
    d.setActive(true);
    return d.DocumentElement();
}

#undef VKP_NODE

// ---- IXMLNodeList ----------------------------------------------------------

#define VKP_LNODE(ptr) ((ptr) ? IXMLNode(std::shared_ptr<Node>(fList, (ptr))) : IXMLNode())

int IXMLNodeList::GetCount() const { return fList ? int(fList->items.size()) : 0; }

IXMLNode IXMLNodeList::GetNode(int Index) const
{
    if (!fList || Index < 0 || Index >= int(fList->items.size()))
        return IXMLNode();
    return VKP_LNODE(fList->items[size_t(Index)]);
}

IXMLNode IXMLNodeList::FindNode(const QString &S) const
{
    if (!fList)
        return IXMLNode();
    for (Node *n : fList->items)
        if (QString::compare(n->name, S, Qt::CaseInsensitive) == 0)
            return VKP_LNODE(n);
    return IXMLNode();
}

IXMLNode IXMLNodeList::FindNode(const QString &S, const QString &N, const QString &W) const
{
    if (!fList)
        return IXMLNode();
    if (N.isEmpty())
        return FindNode(S);
    for (Node *n : fList->items) {
        if (QString::compare(n->name, S, Qt::CaseInsensitive) != 0)
            continue;
        if (Node *a = findAttr(n, N)) {
            QString v = attrValue(a);
            if (!v.isEmpty() && v == W)
                return VKP_LNODE(n);
        }
    }
    return IXMLNode();
}

int IXMLNodeList::FindNodeIndex(const QString &S) const
{
    if (!fList)
        return -1;
    const QString lower = S.toLower();
    for (size_t i = 0; i < fList->items.size(); ++i)
        if (fList->items[i]->name == lower)
            return int(i);
    return -1;
}

IXMLNode IXMLNodeList::Add(const IXMLNode &M) const
{
    if (!fList || !M.fNode)
        return IXMLNode();
    Node *m = M.fNode.get();
    Tree *tree = fList->parent->tree;
    // A node from another tree is deep-copied into this list, and the source stays where it is.
    if (m->tree != tree)
        return VKP_LNODE(copyInto(tree, m, *fList));
    // Never under itself: that would make the tree a loop.
    for (Node *p = fList->parent; p; p = p->parent)
        if (p == m)
            return IXMLNode();
    // A node of the same tree is moved: it is taken from its old list first, so it is never in two
    // lists.
    detach(m);
    appendToList(*fList, m);
    return VKP_LNODE(m);
}

IXMLNode IXMLNodeList::Add() const
{
    if (!fList)
        return IXMLNode();
    // A new node has an empty name and an empty span at position 0, so its text reads empty until
    // setText.
    Node *n = fList->parent->tree->newNode();
    appendToList(*fList, n);
    return VKP_LNODE(n);
}

void IXMLNodeList::Clear() const
{
    if (!fList)
        return;
    // Cleared nodes stay in the tree's arena, so handles to them stay valid but have no parent or
    // siblings.
    for (Node *n : fList->items) {
        n->parent = nullptr;
        n->next = n->prev = nullptr;
    }
    fList->items.clear();
}

#undef VKP_LNODE

// ---- TXMLDocument ----------------------------------------------------------

TXMLDocument::TXMLDocument() = default;

TXMLDocument::~TXMLDocument() { release(); }

void TXMLDocument::release()
{
    if (fTree) {
        // Clearing doc tells surviving handles that the tree no longer belongs to a document.
        fTree->doc = nullptr;
        fTree.reset();
    }
    fActive = false;
}

void TXMLDocument::LoadFromFile(const QString &lFileName)
{
    // The file is read at once; an active document is parsed again, while an inactive one only
    // stores the text until setActive(true).
    fFileName = lFileName;
    fCode = readTextFile(lFileName);
    if (fActive) {
        release();
        setActive(true);
    }
}

void TXMLDocument::LoadFromCode(const QString &lCode)
{
    fCode = lCode;
    if (fActive) {
        release();
        setActive(true);
    }
}

bool TXMLDocument::SaveToFile(const QString &lFileName) const
{
    QSaveFile f(lFileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Written as UTF-8 with a byte-order mark; QSaveFile replaces the file only on commit, so a
    // failed write leaves the old file in place.
    QByteArray data("\xEF\xBB\xBF");
    data += fCode.toUtf8();
    if (f.write(data) != data.size())
        return false;
    return f.commit();
}

void TXMLDocument::setActive(bool lActive)
{
    if (!lActive) {
        release();
        return;
    }
    // Activating an active document does nothing; to parse again, deactivate first, as the Load
    // methods do.
    if (fActive)
        return;
    // A document with a file name but no text reads the file now.
    if (fCode.isEmpty() && !fFileName.isEmpty())
        fCode = readTextFile(fFileName);
    parse();
}

void TXMLDocument::parse()
{
    auto tree = std::make_shared<Tree>();
    tree->code = fCode;
    tree->root = tree->newNode();
    tree->root->start = 0;
    tree->root->len = int(fCode.size());
    scan(*tree); // raises past MaxDepth; the document stays inactive then
    // fTree and fActive change only after scan returns, so a raise leaves the document inactive.
    tree->doc = this;
    fTree = std::move(tree);
    fActive = true;
}

IXMLNode TXMLDocument::RootElement() const
{
    if (!fTree)
        return IXMLNode();
    // The root is an unnamed node spanning the whole text; the top-level elements are its
    // children.
    return IXMLNode(std::shared_ptr<Node>(fTree, fTree->root));
}

// The first top-level element is taken, so a text with several top-level elements shows only the
// first here.
IXMLNode TXMLDocument::DocumentElement() const { return RootElement().FirstChild(); }

} // namespace vkp
