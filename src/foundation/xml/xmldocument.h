#pragma once
// The program's own tolerant XML reader.
//
// A TXMLDocument keeps the document text and builds, when activated, a tree of
// elements with their attributes. Nodes keep positions into the text; element
// texts and attribute values are cut from it only when read. The reader does
// not validate and does not match closing tags by name: unclosed elements end
// at the end of the text, a stray closing tag ends the element being scanned,
// text outside tags is reached only through the element's content span.
//
// IXMLNode and IXMLNodeList are handles. A handle may be empty ("missing
// node"): every operation on an empty handle is safe and answers a neutral
// value (empty text, the given default, 0, an empty handle), so chains such as
// `doc.DE().FindNode("a").FindNode("b").getAttr("x", "")` never crash.
// A handle keeps the parsed tree it points into alive, so it stays valid even
// after its document was deactivated, re-parsed or destroyed (it then shows the
// tree it was taken from, and Document() answers nullptr).
//
// Limits: nesting deeper than TXMLDocument::MaxDepth elements makes parsing
// fail with a vkp::Exception; nothing else in the text makes it fail.
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>

namespace vkp {

class TXMLDocument;
class IXMLNodeList;

namespace xmldetail {
struct Node;
struct NodeList;
struct Tree;
} // namespace xmldetail

class IXMLNode {
public:
    IXMLNode() = default;
    IXMLNode(std::nullptr_t) {}

    // --- identity ---
    bool isNull() const { return !fNode; }
    bool Assigned() const { return bool(fNode); }
    explicit operator bool() const { return bool(fNode); }
    // Lets pointer-style code (`node->getAttr(...)`) work on the handle, empty or not.
    const IXMLNode *operator->() const { return this; }
    friend bool operator==(const IXMLNode &a, const IXMLNode &b) { return a.fNode == b.fNode; }
    friend bool operator==(const IXMLNode &a, std::nullptr_t) { return !a.fNode; }

    // --- names and structure ---
    // Element name in lower case, or an attribute's name as written.
    QString NodeName() const;
    QString LocalName() const { return NodeName(); }
    QString Name() const { return NodeName(); }
    void setName(const QString &lName) const;
    bool IsAttribute() const;
    IXMLNodeList ChildNodes() const;
    IXMLNodeList AttributeNodes() const;
    IXMLNode ParentNode() const;
    // The document the node belongs to; nullptr for an empty handle or once the
    // document has let go of this tree.
    TXMLDocument *Document() const;
    // Position of the content (element) or value (attribute) in the document
    // text, and its length.
    int SpanStart() const;
    int SpanLength() const;

    // --- text ---
    // A text given with setText; otherwise the content span without the closing
    // tag, trimmed, with CDATA markers or entities resolved.
    QString getText() const;
    QString Text() const { return getText(); }
    QString NodeValue() const { return getText(); }
    // Kept in memory only; the document text does not change.
    void setText(const QString &T) const;
    // The text after its first ">" and before its last "<".
    QString getSubText() const;
    QString SubText() const { return getSubText(); }

    // --- attributes (names compared without regard to case) ---
    QString getAttr(const QString &Index, const QString &Def) const;
    QString getAttr(const QString &Index, const char *Def) const { return getAttr(Index, QString::fromUtf8(Def)); }
    int getAttr(const QString &Index, int Def) const;
    // "1", "true", "yes", "tak" (any case) give true, anything else false.
    bool getAttr(const QString &Index, bool Def) const;
    // "." as decimal mark; 0 when present but unreadable.
    double getAttr(const QString &Index, double Def) const;
    // Empty also for an attribute written without "=" (its value is its name).
    QString getAttrN(const QString &Index) const;
    QString getAttrNI(int i) const;
    QString getAttrNM(int i) const;
    int getAttrCount() const;
    int AttributesCount() const { return getAttrCount(); }

    // --- siblings ---
    IXMLNode NextSibling() const;
    IXMLNode PreviousSibling() const;
    // Next / previous sibling of the same name.
    IXMLNode Next() const;
    IXMLNode Previous() const;
    IXMLNode First() const;
    IXMLNode Last() const;
    // 1 + the number of same-name siblings from this one on (this included).
    int NextCount() const;
    // Number of same-name siblings, this one included.
    int RowCount() const;

    // --- children ---
    IXMLNode FirstChild() const;
    IXMLNode FindNode(const QString &S) const;
    IXMLNode FindNodeS(const QString &S) const { return FindNode(S); }
    // First child named S whose attribute N is exactly W (and not empty).
    IXMLNode FindNode(const QString &S, const QString &N, const QString &W) const;
    QString GetElementValue(const QString &S, const QString &lDef) const;
    int GetElementValueI(const QString &S, int lDef) const;
    QString GetNodeElementValue(const QString &S, const QString &N, const QString &W, const QString &lDef) const;
    QString GetNodeElementAttrValue(const QString &S, const QString &N, const QString &W, const QString &lAttr,
                                    const QString &lDef) const;
    void GetFieldNames(QStringList &L) const;
    int FieldCount() const;
    int FindField(const QString &S) const;
    IXMLNode FindFieldByIndex(int I) const;

    // Parses S in a document of its own and returns its document element; the
    // parsed tree lives as long as a handle into it does. Empty when S has no
    // element; raises like TXMLDocument::setActive.
    static IXMLNode XML2Node(const QString &S);

private:
    friend class IXMLNodeList;
    friend class TXMLDocument;
    explicit IXMLNode(std::shared_ptr<xmldetail::Node> n) : fNode(std::move(n)) {}
    std::shared_ptr<xmldetail::Node> fNode;
};

class IXMLNodeList {
public:
    IXMLNodeList() = default;

    bool isNull() const { return !fList; }
    int GetCount() const;
    int Count() const { return GetCount(); }
    // Empty outside 0 .. Count - 1.
    IXMLNode GetNode(int Index) const;
    IXMLNode FindNodeByIndex(int I) const { return GetNode(I); }
    IXMLNode operator[](int Index) const { return GetNode(Index); }
    // First node whose name equals S, letter case ignored.
    IXMLNode FindNode(const QString &S) const;
    IXMLNode FindNode(const QString &S, const QString &N, const QString &W) const;
    // Index of the first node named exactly the lower-cased S, -1 when none.
    int FindNodeIndex(const QString &S) const;
    // Appends M. A node of this tree moves here from its old place (a node is
    // never added under itself); a node of another tree is copied with its
    // texts and attributes. Returns the appended node.
    IXMLNode Add(const IXMLNode &M) const;
    // Appends and returns a new empty node (an attribute in an attribute list).
    IXMLNode Add() const;
    void Clear() const;

private:
    friend class IXMLNode;
    explicit IXMLNodeList(std::shared_ptr<xmldetail::NodeList> l) : fList(std::move(l)) {}
    std::shared_ptr<xmldetail::NodeList> fList;
};

class TXMLDocument {
public:
    // Deepest element nesting the parser accepts.
    static constexpr int MaxDepth = 256;

    TXMLDocument();
    ~TXMLDocument();
    TXMLDocument(const TXMLDocument &) = delete;
    TXMLDocument &operator=(const TXMLDocument &) = delete;

    // Sets FileName and reads the file: UTF-8 (a byte-order mark skipped) with
    // its lines joined by CR LF and the whole trimmed; when that is not valid
    // UTF-8 or gives nothing, Windows-1250 as it is. A missing file gives an
    // empty text. An active document is parsed again.
    void LoadFromFile(const QString &lFileName);
    // Sets the text; an active document is parsed again.
    void LoadFromCode(const QString &lCode);
    // Writes the document text (not the tree) as UTF-8 with a byte-order mark,
    // replacing the file only once it is written whole. False on failure.
    bool SaveToFile(const QString &lFileName) const;

    bool Active() const { return fActive; }
    // true: loads FileName when there is no text, then parses (raises
    // vkp::Exception only past MaxDepth, leaving the document inactive);
    // false: lets go of the tree.
    void setActive(bool lActive);

    QString FileName() const { return fFileName; }
    void setFileName(const QString &lFileName) { fFileName = lFileName; }
    QString XML() const { return fCode; }
    void setXML(const QString &lCode) { LoadFromCode(lCode); }

    // The first top-level element; empty when inactive or when there is none.
    IXMLNode DocumentElement() const;
    IXMLNode DE() const { return DocumentElement(); }
    // The unnamed node whose children are the top-level elements.
    IXMLNode RootElement() const;

private:
    void parse();
    void release();

    QString fFileName;
    QString fCode;
    bool fActive = false;
    std::shared_ptr<xmldetail::Tree> fTree;
};

// The entity clean-up shared by the reader and its callers: "&lt;", "&rt;",
// "&gt;", "&amp;", "&nbsp;", "&quot;" (any case, in that order), for
// attributes also "[[" -> "<" and "]]" -> ">"; then trimmed.
QString XMLCleanParam(const QString &lS, bool lAttr);

} // namespace vkp
