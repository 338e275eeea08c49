// Libraries "KelFMCrypt", "KelFMXMLReader" and "KelFMUtils", and the
// standard classes TRegistry (on the configuration store) and TIniFile (on
// the foundation's INI files).
#include "foundation/crypto/kelcrypto.h"
#include "foundation/ini/inifile.h"
#include "foundation/utils/configstore.h"
#include "foundation/utils/keldates.h"
#include "foundation/utils/kelfmutils.h"
#include "foundation/utils/kelfmutils_files.h"
#include "foundation/utils/kelfmutils_text.h"
#include "foundation/utils/kelfmutils_valid.h"
#include "foundation/utils/kelfmutils_words.h"
#include "foundation/utils/kelzip.h"
#include "foundation/utils/kelsystem.h"
#include "foundation/utils/keltextfiles.h"
#include "foundation/xml/xmlbuffers.h"
#include "foundation/xml/xmldocument.h"
#include "scripting/host/hostobjects.h"
#include "scripting/lib_streams.h"
#include "service/homeservice.h"

#include <QBuffer>

namespace vkp::scripthost {

namespace {

// Declared here because GetFieldNames in registerXML fills a script list with it, and the
// definition comes further down, among the KelFMUtils helpers.
void fillStringList(Engine &en, const Value &L, const QStringList &lines);

// ------------------------------------------------------------ KelFMCrypt

void registerCrypto(Engine &e)
{
    // The script object for TKelCrypto. It holds its own TKelCrypto by value, so each script
    // instance has separate state that ends with the object.
    struct TCryptoObject : Object {
        using Object::Object;
        TKelCrypto fCrypt;
    };
    // Casts without a check. It is used only by methods of the TKelCrypto class registered below,
    // whose constructor always builds a TCryptoObject. It returns a const reference, so every call
    // goes through const members.
    auto c = [](Object *o) -> const TKelCrypto & { return static_cast<TCryptoObject *>(o)->fCrypt; };
    // Reads an optional trailing string argument. When the script passed fewer than i+1 arguments,
    // it gives an empty string. For example, EncryptText with two arguments calls opt(a, 2) and
    // passes an empty third string.
    auto opt = [](Args a, size_t i) { return a.size() > i ? S(a[i]) : QString(); };
    // Instance methods take 2 to 4 arguments; the last is always optional and is filled by opt.
    // MD5, SHA1 and SHA1File are class methods that need no instance.
    e.registerClass(QStringLiteral("TKelCrypto"))
        .constructor([](Engine &, const script::ClassInfo *ci, Args) -> Object * { return new TCryptoObject(ci); })
        .method(QStringLiteral("EncryptText"), [c, opt](Engine &, Object *o, Args a) { return Value(c(o).EncryptText(S(a[0]), S(a[1]), opt(a, 2))); }, 2, 3)
        .method(QStringLiteral("DecryptText"), [c, opt](Engine &, Object *o, Args a) { return Value(c(o).DecryptText(S(a[0]), S(a[1]), opt(a, 2))); }, 2, 3)
        .method(QStringLiteral("EncryptTextToFile"),
                [c, opt](Engine &, Object *o, Args a) {
                    // The call has no result for scripts, so the wrapper returns an empty Value.
                    c(o).EncryptTextToFile(S(a[0]), S(a[1]), S(a[2]), opt(a, 3));
                    // An empty Value is the script's "no result".
                    return Value();
                }, 3, 4)
        .method(QStringLiteral("DecryptTextFromFile"),
                [c, opt](Engine &, Object *o, Args a) { return Value(c(o).DecryptTextFromFile(S(a[0]), S(a[1]), opt(a, 2))); }, 2, 3)
        .method(QStringLiteral("EncryptFile"),
                [c, opt](Engine &, Object *o, Args a) {
                    // Like EncryptTextToFile, the wrapper discards any outcome and gives the
                    // script no result.
                    c(o).EncryptFile(S(a[0]), S(a[1]), S(a[2]), opt(a, 3));
                    // An empty Value is the script's "no result".
                    return Value();
                }, 3, 4)
        .method(QStringLiteral("DecryptFile"),
                [c, opt](Engine &, Object *o, Args a) { return Value(c(o).DecryptFile(S(a[0]), S(a[1]), S(a[2]), opt(a, 3))); }, 3, 4)
        .method(QStringLiteral("HashText"),
                [c, opt](Engine &, Object *o, Args a) { return Value(c(o).HashText(S(a[0]), opt(a, 1), a.size() > 2 && a[2].toBool())); }, 1, 3)
        .method(QStringLiteral("HashFile"), [c, opt](Engine &, Object *o, Args a) { return Value(c(o).HashFile(S(a[0]), opt(a, 1))); }, 1, 2)
        .classMethod(QStringLiteral("MD5"), [](Engine &, Object *, Args a) { return Value(TKelCrypto::MD5(S(a[0]))); }, 1, 1)
        .classMethod(QStringLiteral("SHA1"), [](Engine &, Object *, Args a) { return Value(TKelCrypto::SHA1(S(a[0]))); }, 1, 1)
        .classMethod(QStringLiteral("SHA1File"), [](Engine &, Object *, Args a) { return Value(TKelCrypto::SHA1File(S(a[0]))); }, 1, 1);
}

// ------------------------------------------------------------ KelFMXMLReader

// A document of the script's own, or one shared with a pool (TXMLBuffers).
class TXMLDocumentObject : public Object {
public:
    // With no document given, it creates a fresh empty TXMLDocument of its own. wrapDoc passes the
    // pool's shared pointer instead, so the script object and the pool then share one document.
    explicit TXMLDocumentObject(const script::ClassInfo *c, std::shared_ptr<TXMLDocument> d = std::make_shared<TXMLDocument>())
        : Object(c), fDoc(std::move(d))
    {
    }
    // Shared ownership: the document lives as long as the last holder, either a script wrapper or
    // a pool entry or buffer that refers to it.
    std::shared_ptr<TXMLDocument> fDoc;
};

// Script wrapper owning a TXMLBuffers pool by value; the pool lambda below reaches it through a
// cast.
class TXMLBuffersObject : public Object {
public:
    using Object::Object;
    // The pool of parsed documents. ParseXMLFile and ParseXMLCode hand out shared pointers into
    // it.
    TXMLBuffers fBuffers;
};

// Script wrapper owning a single TXMLBuffer by value.
class TXMLBufferObject : public Object {
public:
    using Object::Object;
    // The fXML field of this buffer is a document pointer that the XML property reads and writes.
    TXMLBuffer fBuffer;
};

// Nodes and lists keep the document object they came from alive.
class TXMLNodeObject : public Object {
public:
    // The doc pointer is the object that produced the node: a TXMLDocumentObject, or the owner
    // inherited from a parent node. Every node and list reached from this node passes the same
    // owner on.
    TXMLNodeObject(const script::ClassInfo *c, IXMLNode n, Object *doc) : Object(c), fNode(std::move(n)), fDoc(doc) {}
    // The node handle. A null handle never reaches a wrapper, because wrapNode returns nil for it.
    IXMLNode fNode;
    // Held as a script pointer, so the owning document object outlives every node wrapper taken
    // from it.
    script::Ptr<Object> fDoc;
};

class TXMLNodeListObject : public Object {
public:
    // Like TXMLNodeObject, the list carries the owner document so that nodes taken from it get the
    // same owner.
    TXMLNodeListObject(const script::ClassInfo *c, IXMLNodeList l, Object *doc) : Object(c), fList(std::move(l)), fDoc(doc) {}
    // The list handle. Indexing and searching go through IXMLNodeList.
    IXMLNodeList fList;
    // The owner document, passed on to every node that Nodes, GetNode or FindNode return.
    script::Ptr<Object> fDoc;
};

// Registers IXMLNode, IXMLNodeList, TXMLBuffers, TXMLBuffer and TXMLDocument. Node and list
// wrappers are only made through wrapNode and wrapList, so each carries an owner document.
void registerXML(Engine &e)
{
    // Unchecked cast, used only in methods of IXMLNode, whose objects are built by wrapNode.
    auto node = [](Object *o) -> const IXMLNode & { return static_cast<TXMLNodeObject *>(o)->fNode; };
    // Unchecked cast, used only in IXMLNodeList methods, whose objects come from wrapList.
    auto list = [](Object *o) -> const IXMLNodeList & { return static_cast<TXMLNodeListObject *>(o)->fList; };
    // Dereferences the shared document. TXMLDocumentObject always starts with a document, because
    // its constructor defaults to make_shared.
    auto doc = [](Object *o) -> TXMLDocument & { return *static_cast<TXMLDocumentObject *>(o)->fDoc; };
    // A missing node is nil in scripts.
    auto wrapNode = [](Engine &en, const IXMLNode &n, Object *owner) -> Value {
        // A null handle, such as a missing child or a failed FindNode, becomes nil, so scripts can
        // test the result with Assigned or against nil.
        if (!n)
            return nil();
        // Each call makes a new wrapper. Reading FirstChild twice gives two distinct script
        // objects over the same node.
        return Value(new TXMLNodeObject(en.findClass(QStringLiteral("IXMLNode")), n, owner));
    };
    // Unlike wrapNode, it always gives a list object, even for an empty list; scripts check Count
    // instead.
    auto wrapList = [](Engine &en, const IXMLNodeList &l, Object *owner) -> Value {
        // The list class is looked up by name each time. The owner is stored so that nodes taken
        // from the list keep the document alive.
        return Value(new TXMLNodeListObject(en.findClass(QStringLiteral("IXMLNodeList")), l, owner));
    };
    // The owner recorded in a node wrapper. Every navigation result inherits it, so a chain such
    // as DE.FirstChild.NextSibling all refers to the same document object.
    auto docOf = [](Object *o) { return static_cast<TXMLNodeObject *>(o)->fDoc.get(); };

    // NodeName, LocalName and Name all read NodeName(). Text and NodeValue both read getText().
    // Text and Name also have setters.
    e.registerClass(QStringLiteral("IXMLNode"))
        .property(QStringLiteral("NodeName"), [node](Engine &, Object *o) { return Value(node(o).NodeName()); })
        .property(QStringLiteral("LocalName"), [node](Engine &, Object *o) { return Value(node(o).NodeName()); })
        .property(QStringLiteral("Text"), [node](Engine &, Object *o) { return Value(node(o).getText()); },
                  [node](Engine &, Object *o, const Value &v) { node(o).setText(S(v)); })
        .property(QStringLiteral("NodeValue"), [node](Engine &, Object *o) { return Value(node(o).getText()); })
        .property(QStringLiteral("AttributesCount"), [node](Engine &, Object *o) { return Value(node(o).getAttrCount()); })
        .property(QStringLiteral("ChildNodes"), [node, wrapList, docOf](Engine &en, Object *o) { return wrapList(en, node(o).ChildNodes(), docOf(o)); })
        .property(QStringLiteral("ParentNode"), [node, wrapNode, docOf](Engine &en, Object *o) { return wrapNode(en, node(o).ParentNode(), docOf(o)); })
        .property(QStringLiteral("NextSibling"), [node, wrapNode, docOf](Engine &en, Object *o) { return wrapNode(en, node(o).NextSibling(), docOf(o)); })
        .property(QStringLiteral("PreviousSibling"),
                  [node, wrapNode, docOf](Engine &en, Object *o) { return wrapNode(en, node(o).PreviousSibling(), docOf(o)); })
        .property(QStringLiteral("FirstChild"), [node, wrapNode, docOf](Engine &en, Object *o) { return wrapNode(en, node(o).FirstChild(), docOf(o)); })
        .method(QStringLiteral("getAttr"),
                [node](Engine &, Object *o, Args a) { return Value(node(o).getAttr(S(a[0]), a.size() > 1 ? S(a[1]) : QString())); }, 1, 2)
        .method(QStringLiteral("getAttrN"), [node](Engine &, Object *o, Args a) { return Value(node(o).getAttrN(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("getText"), [node](Engine &, Object *o, Args) { return Value(node(o).getText()); })
        .method(QStringLiteral("getSubText"), [node](Engine &, Object *o, Args) { return Value(node(o).getSubText()); })
        .method(QStringLiteral("FindNode"),
                [node, wrapNode, docOf](Engine &en, Object *o, Args a) {
                    // Three arguments select the three-string FindNode. One or two select the
                    // one-string form, so a second argument alone is ignored.
                    return wrapNode(en, a.size() == 3 ? node(o).FindNode(S(a[0]), S(a[1]), S(a[2])) : node(o).FindNode(S(a[0])), docOf(o));
                }, 1, 3)
        .method(QStringLiteral("GetElementValue"),
                [node](Engine &, Object *o, Args a) { return Value(node(o).GetElementValue(S(a[0]), a.size() > 1 ? S(a[1]) : QString())); }, 1, 2)
        .method(QStringLiteral("FieldCount"), [node](Engine &, Object *o, Args) { return Value(node(o).FieldCount()); })
        .property(QStringLiteral("Name"), [node](Engine &, Object *o) { return Value(node(o).NodeName()); },
                  [node](Engine &, Object *o, const Value &v) { node(o).setName(S(v)); })
        .property(QStringLiteral("SubText"), [node](Engine &, Object *o) { return Value(node(o).getSubText()); })
        .property(QStringLiteral("AttributeNodes"),
                  [node, wrapList, docOf](Engine &en, Object *o) { return wrapList(en, node(o).AttributeNodes(), docOf(o)); })
        // The siblings of the same name, and their number.
        .method(QStringLiteral("Next"), [node, wrapNode, docOf](Engine &en, Object *o, Args) { return wrapNode(en, node(o).Next(), docOf(o)); })
        .method(QStringLiteral("Previous"),
                [node, wrapNode, docOf](Engine &en, Object *o, Args) { return wrapNode(en, node(o).Previous(), docOf(o)); })
        .method(QStringLiteral("First"), [node, wrapNode, docOf](Engine &en, Object *o, Args) { return wrapNode(en, node(o).First(), docOf(o)); })
        .method(QStringLiteral("Last"), [node, wrapNode, docOf](Engine &en, Object *o, Args) { return wrapNode(en, node(o).Last(), docOf(o)); })
        .method(QStringLiteral("NextCount"), [node](Engine &, Object *o, Args) { return Value(node(o).NextCount()); })
        .method(QStringLiteral("RowCount"), [node](Engine &, Object *o, Args) { return Value(node(o).RowCount()); })
        .method(QStringLiteral("FindNodeS"),
                [node, wrapNode, docOf](Engine &en, Object *o, Args a) { return wrapNode(en, node(o).FindNodeS(S(a[0])), docOf(o)); }, 1, 1)
        .method(QStringLiteral("getAttrNI"), [node](Engine &, Object *o, Args a) { return Value(node(o).getAttrNI(int(a[0].toInt()))); }, 1, 1)
        .method(QStringLiteral("getAttrNM"), [node](Engine &, Object *o, Args a) { return Value(node(o).getAttrNM(int(a[0].toInt()))); }, 1, 1)
        .method(QStringLiteral("getAttrCount"), [node](Engine &, Object *o, Args) { return Value(node(o).getAttrCount()); })
        .method(QStringLiteral("GetElementValueI"),
                [node](Engine &, Object *o, Args a) { return Value(node(o).GetElementValueI(S(a[0]), a.size() > 1 ? int(a[1].toInt()) : 0)); }, 1, 2)
        .method(QStringLiteral("GetNodeElementValue"),
                [node](Engine &, Object *o, Args a) {
                    // The fourth argument, the default, is optional; with three arguments an empty
                    // string is passed.
                    return Value(node(o).GetNodeElementValue(S(a[0]), S(a[1]), S(a[2]), a.size() > 3 ? S(a[3]) : QString()));
                }, 3, 4)
        .method(QStringLiteral("GetNodeElementAttrValue"),
                [node](Engine &, Object *o, Args a) {
                    // Finds the node with the three-string FindNode, then reads attribute a[3]
                    // from it.
                    const IXMLNode n = node(o).FindNode(S(a[0]), S(a[1]), S(a[2]));
                    // The default is a[4] when given, otherwise an empty string.
                    const QString def = a.size() > 4 ? S(a[4]) : QString();
                    // A missing node also yields the default, so the script gets the same result
                    // for an absent node as for an absent attribute.
                    return Value(n ? n.getAttr(S(a[3]), def) : def);
                }, 4, 5)
        .method(QStringLiteral("FindField"), [node](Engine &, Object *o, Args a) { return Value(node(o).FindField(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("FindFieldByIndex"),
                [node, wrapNode, docOf](Engine &en, Object *o, Args a) { return wrapNode(en, node(o).FindFieldByIndex(int(a[0].toInt())), docOf(o)); }, 1, 1)
        .method(QStringLiteral("GetFieldNames"),
                [node](Engine &en, Object *o, Args a) {
                    // The names are collected here and then copied into the script's list.
                    QStringList names;
                    // Gets the field names from the node.
                    node(o).GetFieldNames(names);
                    // fillStringList clears a[0] first and raises EConvertError unless it is a
                    // TStringList, so the list ends up holding exactly these names.
                    fillStringList(en, a[0], names);
                    return Value();
                }, 1, 1)
        // XML2Node(S): the element of S parsed in a document of its own.
        .classMethod(QStringLiteral("XML2Node"),
                     [wrapNode](Engine &en, Object *, Args a) {
                         // A new document object, made outside any pool, to hold the parsed text.
                         auto *d = new TXMLDocumentObject(en.findClass(QStringLiteral("TXMLDocument")));
                         // Holds the new object as a script value while it is loaded. Once it is
                         // passed as owner, the node wrapper keeps it alive through fDoc.
                         Value keep(d);
                         // Parses the script's text into the new document.
                         d->fDoc->LoadFromCode(S(a[0]));
                         // Activates the document before DocumentElement is read.
                         d->fDoc->setActive(true);
                         // When the text has no root element, wrapNode gives nil.
                         return wrapNode(en, d->fDoc->DocumentElement(), d);
                     }, 1, 1);

    // Count and GetCount both give the size of the list. Nodes is an indexed read-only property,
    // and GetNode is the same look-up as a method.
    e.registerClass(QStringLiteral("IXMLNodeList"))
        .property(QStringLiteral("Count"), [list](Engine &, Object *o) { return Value(list(o).Count()); })
        .indexedProperty(QStringLiteral("Nodes"),
                         [list, wrapNode](Engine &en, Object *o, Args a) {
                             // Nodes[i] wraps the i-th node with the list's owner document; a null
                             // handle for that index gives nil.
                             return wrapNode(en, list(o).GetNode(int(a[0].toInt())), static_cast<TXMLNodeListObject *>(o)->fDoc.get());
                         }, nullptr, true)
        .method(QStringLiteral("FindNode"),
                [list, wrapNode](Engine &en, Object *o, Args a) {
                    // The list handle, used by both FindNode forms.
                    const IXMLNodeList &l = list(o);
                    // As with IXMLNode.FindNode, three arguments use the three-string search and
                    // one or two use the name-only search. The result carries the list's owner.
                    return wrapNode(en, a.size() == 3 ? l.FindNode(S(a[0]), S(a[1]), S(a[2])) : l.FindNode(S(a[0])),
                                    static_cast<TXMLNodeListObject *>(o)->fDoc.get());
                }, 1, 3)
        .method(QStringLiteral("GetNode"),
                [list, wrapNode](Engine &en, Object *o, Args a) {
                    // The method form of Nodes[i], with the same owner and nil handling.
                    return wrapNode(en, list(o).GetNode(int(a[0].toInt())), static_cast<TXMLNodeListObject *>(o)->fDoc.get());
                }, 1, 1)
        .method(QStringLiteral("FindNodeIndex"), [list](Engine &, Object *o, Args a) { return Value(list(o).FindNodeIndex(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("GetCount"), [list](Engine &, Object *o, Args) { return Value(list(o).Count()); });

    // The pool of parsed files and texts.
    auto wrapDoc = [](Engine &en, const TXMLDocumentPtr &d) -> Value {
        // A null document pointer, such as a failed parse in the pool, becomes nil for the script.
        if (!d)
            return nil();
        // The wrapper shares the pool's document rather than copying it. Changes made through the
        // script object are seen by the pool entry.
        return Value(new TXMLDocumentObject(en.findClass(QStringLiteral("TXMLDocument")), d));
    };
    // Unchecked cast, used only in TXMLBuffers methods, whose constructor builds a
    // TXMLBuffersObject.
    auto pool = [](Object *o) -> TXMLBuffers & { return static_cast<TXMLBuffersObject *>(o)->fBuffers; };
    // Unlike the unchecked casts above, this checks with dynamic_cast, because its argument is any
    // script value.
    auto nodeOf = [](Engine &en, const Value &v) -> IXMLNode {
        // nil, or an object of another class, gives a null pointer here.
        auto *n = dynamic_cast<TXMLNodeObject *>(v.obj());
        // Raises EConvertError for anything that is not a wrapped XML node, including nil.
        if (!n)
            en.raise(QStringLiteral("EConvertError"), QStringLiteral("IXMLNode expected"));
        // The handle is returned by value, so the caller keeps a copy.
        return n->fNode;
    };
    // ParseXMLFile accepts up to three arguments but passes only the file name. ParseXMLCode takes
    // a second, optional flag that defaults to false.
    e.registerClass(QStringLiteral("TXMLBuffers"))
        .constructor([](Engine &, const script::ClassInfo *ci, Args) -> Object * { return new TXMLBuffersObject(ci); })
        .method(QStringLiteral("ParseXMLFile"), [pool, wrapDoc](Engine &en, Object *o, Args a) { return wrapDoc(en, pool(o).ParseXMLFile(S(a[0]))); }, 1, 3)
        .method(QStringLiteral("ParseXMLCode"),
                [pool, wrapDoc](Engine &en, Object *o, Args a) { return wrapDoc(en, pool(o).ParseXMLCode(S(a[0]), a.size() > 1 && a[1].toBool())); }, 1, 2)
        .method(QStringLiteral("Clear"), [pool](Engine &, Object *o, Args) { pool(o).Clear(); return Value(); })
        .property(QStringLiteral("Count"), [pool](Engine &, Object *o) { return Value(pool(o).Count()); })
        .property(QStringLiteral("SecureKey"), [pool](Engine &, Object *o) { return Value(pool(o).SecureKey()); },
                  [pool](Engine &, Object *o, const Value &v) { pool(o).setSecureKey(S(v)); })
        .classMethod(QStringLiteral("GetUniParam"),
                     [](Engine &en, Object *, Args a) {
                         // The document is optional: nil gives a null pointer, which is passed on
                         // as is.
                         auto *d = dynamic_cast<TXMLDocumentObject *>(a[0].obj());
                         // Only a non-nil value of the wrong class is refused. nil falls through
                         // with a null document.
                         if (!a[0].isNil() && !d)
                             en.raise(QStringLiteral("EConvertError"), QStringLiteral("TXMLDocument expected"));
                         // Passes the raw pointer to the pool's static GetUniParam. The shared
                         // pointer stays owned by the wrapper during the call.
                         return Value(TXMLBuffers::GetUniParam(d ? d->fDoc.get() : nullptr, S(a[1]), S(a[2])));
                     }, 3, 3)
        // GetAttr(D, P, Def): a number for a numeric default, else a text.
        .classMethod(QStringLiteral("GetAttr"),
                     [nodeOf](Engine &en, Object *, Args a) {
                         // Raises EConvertError before any look-up when a[0] is not an IXMLNode
                         // wrapper.
                         const IXMLNode n = nodeOf(en, a[0]);
                         // Only a value typed Int picks the numeric overload. GetAttr(N, 'w', 5)
                         // returns a number, while GetAttr(N, 'w', '5') or a float default such as
                         // 5.0 goes to the text overload.
                         if (a[2].t == script::VT::Int)
                             return Value(TXMLBuffers::GetAttr(n, S(a[1]), int(a[2].i)));
                         // The text overload, for every non-Int default.
                         return Value(TXMLBuffers::GetAttr(n, S(a[1]), S(a[2])));
                     }, 3, 3)
        .classMethod(QStringLiteral("CleanParam"),
                     [](Engine &, Object *, Args a) { return Value(TXMLBuffers::CleanParam(S(a[0]), a.size() > 1 && a[1].toBool())); }, 1, 2);

    // Unchecked cast, used only in TXMLBuffer methods, whose constructor builds a
    // TXMLBufferObject.
    auto buffer = [](Object *o) -> TXMLBuffer & { return static_cast<TXMLBufferObject *>(o)->fBuffer; };
    e.registerClass(QStringLiteral("TXMLBuffer"))
        .constructor([](Engine &, const script::ClassInfo *ci, Args) -> Object * { return new TXMLBufferObject(ci); })
        .property(QStringLiteral("XML"), [buffer, wrapDoc](Engine &en, Object *o) { return wrapDoc(en, buffer(o).fXML); },
                  [buffer](Engine &, Object *o, const Value &v) {
                      // Any value that is not a document wrapper, nil included, gives a null
                      // pointer.
                      auto *d = dynamic_cast<TXMLDocumentObject *>(v.obj());
                      // Assigning nil or a non-document clears fXML. A document is shared, not
                      // copied, so the buffer and the script wrapper refer to the same
                      // TXMLDocument.
                      buffer(o).fXML = d ? d->fDoc : nullptr;
                  })
        .property(QStringLiteral("FileName"), [buffer](Engine &, Object *o) { return Value(buffer(o).fFileName); },
                  [buffer](Engine &, Object *o, const Value &v) { buffer(o).fFileName = S(v); })
        .property(QStringLiteral("DateMod"), [buffer](Engine &, Object *o) {
            // An invalid modification time is reported as date 0 instead of a converted value.
            return buffer(o).fDateMod.isValid() ? Value::date(QDateTimeToDateTime(buffer(o).fDateMod)) : Value::date(0);
        });

    // The constructor accepts one optional argument, which it ignores; it always starts with an
    // empty document. DocumentElement and DE are the same, and both pass this object as the owner
    // of the nodes.
    e.registerClass(QStringLiteral("TXMLDocument"))
        .constructor([](Engine &, const script::ClassInfo *ci, Args) -> Object * { return new TXMLDocumentObject(ci); }, 0, 1)
        .method(QStringLiteral("LoadFromFile"), [doc](Engine &, Object *o, Args a) { doc(o).LoadFromFile(S(a[0])); return Value(); }, 1, 1)
        .method(QStringLiteral("LoadFromCode"), [doc](Engine &, Object *o, Args a) { doc(o).LoadFromCode(S(a[0])); return Value(); }, 1, 1)
        .method(QStringLiteral("SaveToFile"), [doc](Engine &, Object *o, Args a) { return Value(doc(o).SaveToFile(S(a[0]))); }, 1, 1)
        .property(QStringLiteral("XML"), [doc](Engine &, Object *o) { return Value(doc(o).XML()); },
                  [doc](Engine &, Object *o, const Value &v) { doc(o).setXML(S(v)); })
        .property(QStringLiteral("FileName"), [doc](Engine &, Object *o) { return Value(doc(o).FileName()); },
                  [doc](Engine &, Object *o, const Value &v) { doc(o).setFileName(S(v)); })
        .property(QStringLiteral("Active"), [doc](Engine &, Object *o) { return Value(doc(o).Active()); },
                  [doc](Engine &, Object *o, const Value &v) { doc(o).setActive(v.toBool()); })
        .property(QStringLiteral("DocumentElement"), [doc, wrapNode](Engine &en, Object *o) { return wrapNode(en, doc(o).DocumentElement(), o); })
        .property(QStringLiteral("DE"), [doc, wrapNode](Engine &en, Object *o) { return wrapNode(en, doc(o).DocumentElement(), o); });
}

// ------------------------------------------------------------ KelFMUtils

QString opt(Args a, size_t i, const QString &def = QString()) { return a.size() > i ? S(a[i]) : def; }
// Integer counterpart of opt. An absent argument gives def; for example, optInt(a, 1, 0) with one
// argument gives 0.
int optInt(Args a, size_t i, int def) { return a.size() > i ? int(a[i].toInt()) : def; }

// Fills the script's TStringList L (cleared first) with the lines.
void fillStringList(Engine &en, const Value &L, const QStringList &lines)
{
    // The script value that should be a TStringList.
    Object *o = L.obj();
    // The TStringList class is looked up by name, so subclasses of it are accepted too.
    const script::ClassInfo *sl = en.findClass(QStringLiteral("TStringList"));
    // Refuses nil, a non-object, or an object outside the TStringList family, before anything is
    // changed.
    if (!o || !sl || !o->classInfo->inheritsFrom(sl))
        en.raise(QStringLiteral("EConvertError"), QStringLiteral("TStringList expected"));
    // Members are found by lower-case name, as the class stores them.
    const script::Member *clear = o->classInfo->find(QStringLiteral("clear"));
    // The add method is looked up once and reused for every line.
    const script::Member *add = o->classInfo->find(QStringLiteral("add"));
    // Clearing first means the list holds only the new lines; earlier lines and their objects are
    // dropped.
    clear->method(en, o, {});
    // Lines are added in order, one add call each, so indexes match the QStringList.
    for (const QString &line : lines) {
        // Each line becomes a script string value, passed as the single argument of add.
        Value v(line);
        // Calls the script list's add with that one argument.
        add->method(en, o, Args(&v, 1));
    }
}

// A read-only device over the whole of a script stream.
struct TStreamBytes {
    // The whole stream is copied in at construction, so later writes to the script stream are not
    // seen here.
    QByteArray bytes;
    // It must be declared after bytes, since it points at them and members are built in
    // declaration order. Copying the struct would leave the copy's buffer pointing at the
    // original's bytes.
    QBuffer buffer;
    // asStream checks that the value is a script stream, and streamBytes reads all of it.
    TStreamBytes(Engine &en, const Value &v) : bytes(script::streamBytes(en, script::asStream(en, v)))
    {
        // Points the buffer at the member array rather than at a copy of it.
        buffer.setBuffer(&bytes);
        // Read-only, so the foundation readers cannot change the bytes.
        buffer.open(QIODevice::ReadOnly);
    }
};

// Loads lines into the script's TStringList L and returns L; L is refilled
// only when the lines changed (a missing file leaves it, with its objects).
Value loadLinesInto(Engine &en, const Value &L, const std::function<void(QStringList &)> &load)
{
    // Reading the current lines also checks that L is a TStringList before the file is touched.
    const QStringList before = StringListLines(en, L);
    // The loader gets a copy. A loader that leaves it untouched, such as for a missing file,
    // yields an equal list.
    QStringList after = before;
    // Fills or replaces the copy's lines.
    load(after);
    // Refilling only on a change keeps the objects attached to the lines. A refill would clear
    // them along with the text.
    if (after != before)
        fillStringList(en, L, after);
    // Returns L itself, so a script can chain the call.
    return L;
}

// The functions with var/out arguments and the stream functions.
const std::vector<TUtilFn> &varAndStreamFunctions()
{
    // Built once, on first use, and kept for the life of the program. AddUtilFunctions may be
    // called for several engines with the same table.
    static const std::vector<TUtilFn> table = {
        // DecodeSymbols(A, Format, out N, Y, M, D): true when A fits the template.
        {"DecodeSymbols", 6, 6, [](Engine &, Object *, Args a) {
             // Output holders for the four out parameters.
             QString n, y, m, d;
             // The result says whether the first argument matched the template in the second.
             const bool ok = DecodeSymbols(S(a[0]), S(a[1]), n, y, m, d);
             // Writing a[2] to a[5] reaches the script's variables, because mask 0x3C (binary
             // 111100) marks arguments 2 to 5 as by-reference.
             a[2] = Value(n);
             a[3] = Value(y);
             a[4] = Value(m);
             a[5] = Value(d);
             // The out values are written even when the match fails.
             return Value(ok);
         }, 0x3C},
        {"ExplodeStreetData", 2, 2, [](Engine &, Object *, Args a) {
             // Both arguments are read in and written back. Mask 0x3 (binary 11) makes arguments 0
             // and 1 by-reference.
             QString s1 = S(a[0]), s2 = S(a[1]);
             // Splits the street data, changing both strings in place.
             ExplodeStreetData(s1, s2);
             // Copies the split text back to the script's first variable.
             a[0] = Value(s1);
             // Copies the split text back to the script's second variable.
             a[1] = Value(s2);
             // The results reach the script only through the two variables.
             return Value();
         }, 0x3},
        // ColorToRGB(Color, out A, R, G, B) of an alpha colour, ColorToRGB(Color, out R, G, B) of a window colour.
        {"ColorToRGB", 4, 5, [](Engine &, Object *, Args a) {
             // All four channels start at 0, so any channel the conversion does not write comes
             // back as 0.
             std::uint8_t A = 0, R = 0, G = 0, B = 0;
             // Five arguments select the alpha-colour form with an extra A channel. Four select
             // the window-colour form. Mask 0x1E (binary 11110) makes arguments 1 to 4
             // by-reference.
             if (a.size() == 5) {
                 // The integer is read as an alpha colour, giving A, R, G and B.
                 ColorToRGB(TAlphaColor(a[0].toInt()), A, R, G, B);
                 // A goes to argument 1, and R, G and B to arguments 2 to 4.
                 a[1] = Value(int64_t(A));
                 a[2] = Value(int64_t(R));
                 a[3] = Value(int64_t(G));
                 a[4] = Value(int64_t(B));
             } else {
                 // With four arguments, the integer is read as a window colour, giving R, G and B
                 // only.
                 ColorToRGB(TColor(a[0].toInt()), R, G, B);
                 // R, G and B go to arguments 1 to 3; no alpha is written.
                 a[1] = Value(int64_t(R));
                 a[2] = Value(int64_t(G));
                 a[3] = Value(int64_t(B));
             }
             // The channels reach the script only through the variables.
             return Value();
         }, 0x1E},
        {"ReadTextStream", 1, 1, [](Engine &en, Object *, Args a) {
             // Copies the whole stream into memory and opens a read-only device over it.
             TStreamBytes s(en, a[0]);
             // Reads the text from the in-memory copy; the script stream is left untouched.
             return Value(ReadTextStream(s.buffer));
         }},
        {"SaveStreamToFile", 2, 2, [](Engine &en, Object *, Args a) {
             // The whole stream is copied before it is saved.
             TStreamBytes s(en, a[0]);
             // Returns the result of saving the copy to the file named by the second argument.
             return Value(SaveStreamToFile(s.buffer, S(a[1])));
         }},
        // SimpleDecrypt(S, P) of byte strings, or SimpleDecrypt(Stream, P): a new
        // TMemoryStream, nil when the result is empty.
        {"SimpleDecrypt", 2, 2, [](Engine &en, Object *, Args a) -> Value {
             // A non-object first argument takes the byte-string path. Each character is one byte
             // both ways, and the result is returned as text.
             if (a[0].t != script::VT::Object)
                 return Value(ByteStringToText(SimpleDecrypt(TextToByteString(S(a[0])), TextToByteString(S(a[1])))));
             // An object takes the stream path; TStreamBytes raises unless it is a stream.
             TStreamBytes s(en, a[0]);
             // A null buffer means an empty result.
             std::unique_ptr<QBuffer> out = SimpleDecrypt(s.buffer, TextToByteString(S(a[1])));
             // An empty result gives nil, not an empty stream.
             if (!out)
                 return Value(static_cast<Object *>(nullptr));
             // A new TMemoryStream is made from the buffer's data; the script owns it.
             return Value(script::newMemoryStream(en, out->data()));
         }},
        {"StreamToBase64", 1, 1, [](Engine &en, Object *, Args a) { return Value(StreamToBase64(TStreamBytes(en, a[0]).bytes)); }},
        {"Base64Stream", 1, 1, [](Engine &en, Object *, Args a) { return Value(script::newMemoryStream(en, Base64Stream(S(a[0])))); }},
        {"Base64StreamToFile", 2, 2, [](Engine &, Object *, Args a) { return Value(Base64StreamToFile(S(a[0]), S(a[1]))); }},
        {"Base64StreamBytesToFile", 2, 2,
         [](Engine &, Object *, Args a) { return Value(Base64StreamBytesToFile(TextToByteString(S(a[0])), S(a[1]))); }},
        // Dates, text files and system services.
        {"AgeCalc", 2, 2, [](Engine &, Object *, Args a) { return Value(int64_t(AgeCalc(a[0].toDouble(), a[1].toDouble()))); }},
        {"DaysInMonth", 1, 1, [](Engine &, Object *, Args a) { return Value(int64_t(DaysInMonth(a[0].toDouble()))); }},
        {"CFAbsoluteTimeToUnix", 1, 1, [](Engine &, Object *, Args a) { return Value(int64_t(CFAbsoluteTimeToUnix(a[0].toDouble()))); }},
        {"CFAbsoluteTimeToDateTime", 1, 1, [](Engine &, Object *, Args a) { return Value::date(CFAbsoluteTimeToDateTime(a[0].toDouble())); }},
        {"julianDayToDateTime", 1, 1, [](Engine &, Object *, Args a) { return Value::date(julianDayToDateTime(a[0].toDouble())); }},
        {"julianDayToDateTimeS", 1, 1, [](Engine &, Object *, Args a) { return Value(julianDayToDateTimeS(a[0].toDouble())); }},
        {"detectDateStr", 1, 1, [](Engine &, Object *, Args a) { return Value(detectDateStr(S(a[0]))); }},
        {"detectTimeStr", 1, 1, [](Engine &, Object *, Args a) { return Value(detectTimeStr(S(a[0]))); }},
        {"detectDateTimeStr", 1, 1, [](Engine &, Object *, Args a) { return Value(detectDateTimeStr(S(a[0]))); }},
        {"detectDate", 1, 1, [](Engine &, Object *, Args a) { return Value::date(detectDate(S(a[0]))); }},
        {"detectDateTime", 1, 1, [](Engine &, Object *, Args a) { return Value::date(detectDateTime(S(a[0]))); }},
        {"getDate", 1, 2, [](Engine &, Object *, Args a) { return Value::date(getDate(S(a[0]), a.size() > 1 ? a[1].toDouble() : 0)); }},
        {"getDateS", 1, 2, [](Engine &, Object *, Args a) { return Value(getDateS(S(a[0]), a.size() > 1 ? a[1].toDouble() : 0)); }},
        {"intToTimeStr", 1, 1, [](Engine &, Object *, Args a) { return Value(intToTimeStr(a[0].toInt())); }},
        {"timeStrToInt", 1, 1, [](Engine &, Object *, Args a) { return Value(int64_t(timeStrToInt(S(a[0])))); }},
        {"timeStrToFloat", 1, 1, [](Engine &, Object *, Args a) { return Value(timeStrToFloat(S(a[0]))); }},
        {"timeStrToOleTime", 1, 1, [](Engine &, Object *, Args a) { return Value::date(timeStrToOleTime(S(a[0]))); }},
        {"timeIntervalToStr", 1, 2, [](Engine &, Object *, Args a) { return Value(timeIntervalToStr(a[0].toDouble(), a.size() > 1 && a[1].toBool())); }},
        {"oleTimeIntervalToStr", 1, 2,
         [](Engine &, Object *, Args a) { return Value(oleTimeIntervalToStr(a[0].toDouble(), a.size() > 1 && a[1].toBool())); }},
        {"dateToFriendlyString", 1, 1, [](Engine &, Object *, Args a) { return Value(dateToFriendlyString(a[0].toDouble())); }},
        {"FileMayBeUTF8", 1, 1, [](Engine &, Object *, Args a) { return Value(FileMayBeUTF8(S(a[0]))); }},
        // A missing file leaves the list as it was.
        {"LoadLinesFromFile", 2, 2, [](Engine &en, Object *, Args a) {
             // The lambda holds a by reference. That is fine, because loadLinesInto calls it
             // before the function returns.
             return loadLinesInto(en, a[1], [&a](QStringList &l) { LoadLinesFromFile(S(a[0]), l); });
         }},
        {"LoadLinesFromFileConvert", 3, 3, [](Engine &en, Object *, Args a) {
             // The third argument, passed to LoadLinesFromFileConvert, goes with the file name. As
             // with LoadLinesFromFile, an unchanged result leaves L and its objects as they were.
             return loadLinesInto(en, a[1], [&a](QStringList &l) { LoadLinesFromFileConvert(S(a[0]), l, S(a[2])); });
         }},
        {"LoadTextFromFileExt", 2, 2, [](Engine &, Object *, Args a) { return Value(LoadTextFromFileExt(S(a[0]), S(a[1]))); }},
        {"SaveTextToFile", 3, 3, [](Engine &, Object *, Args a) { return Value(SaveTextToFile(S(a[0]), S(a[1]), S(a[2]))); }},
        {"SaveTextToUTF8FileExt", 3, 3, [](Engine &, Object *, Args a) { return Value(SaveTextToUTF8FileExt(S(a[0]), S(a[1]), S(a[2]))); }},
        {"GetAppDir", 0, 0, [](Engine &, Object *, Args) { return Value(GetAppDir()); }},
        {"GetMyDocumentsDir", 0, 0, [](Engine &, Object *, Args) { return Value(GetMyDocumentsDir()); }},
        {"GetTickCount", 0, 0, [](Engine &, Object *, Args) { return Value(int64_t(GetTickCount())); }},
        {"ExeVersion", 1, 2, [](Engine &, Object *, Args a) { return Value(ExeVersion(a[0].toBool(), opt(a, 1))); }},
        {"GlobalLock", 2, 2, [](Engine &, Object *, Args a) { return Value(GlobalLock(S(a[0]), int(a[1].toInt()))); }},
    };
    // The function returns a reference to the static table, so its entries are not copied.
    return table;
}

// The plain functions, with no by-reference arguments and no host state; every entry takes and
// returns values only.
const std::vector<TUtilFn> &utilFunctions()
{
    // Built once, on first use, like the table in varAndStreamFunctions.
    static const std::vector<TUtilFn> table = {
        // Amounts and text splitting.
        {"CorrectS2D", 1, 2, [](Engine &, Object *, Args a) { return Value(CorrectS2D(S(a[0]), optInt(a, 1, 0))); }},
        {"CorrectD2D", 1, 2, [](Engine &, Object *, Args a) { return Value(CorrectD2D(a[0].toDouble(), optInt(a, 1, 0))); }},
        {"CorrectD2S", 1, 2, [](Engine &, Object *, Args a) { return Value(CorrectD2S(a[0].toDouble(), optInt(a, 1, 0))); }},
        {"CorrectS2S", 1, 2, [](Engine &, Object *, Args a) { return Value(CorrectS2S(S(a[0]), optInt(a, 1, 0))); }},
        {"CorrectDS2S", 1, 2, [](Engine &, Object *, Args a) { return Value(CorrectDS2S(S(a[0]), optInt(a, 1, 0))); }},
        {"RoundCorrect", 1, 2, [](Engine &, Object *, Args a) { return Value(RoundCorrect(a[0].toDouble(), optInt(a, 1, 0))); }},
        {"CleanInt", 1, 1, [](Engine &, Object *, Args a) { return Value(CleanInt(S(a[0]))); }},
        {"CorrectIS2S", 1, 1, [](Engine &, Object *, Args a) { return Value(CorrectIS2S(S(a[0]))); }},
        {"S2I", 1, 2, [](Engine &, Object *, Args a) { return Value(S2I(S(a[0]), optInt(a, 1, 0))); }},
        {"S2Currency", 1, 4, [](Engine &, Object *, Args a) { return Value(S2Currency(S(a[0]), optInt(a, 1, 0), opt(a, 2), opt(a, 3))); }},
        {"D2Currency", 1, 4, [](Engine &, Object *, Args a) { return Value(D2Currency(a[0].toDouble(), optInt(a, 1, 0), opt(a, 2), opt(a, 3))); }},
        {"StrFormat", 2, 2, [](Engine &, Object *, Args a) { return Value(StrFormat(S(a[0]), S(a[1]))); }},
        {"IntToStrFill", 3, 3, [](Engine &, Object *, Args a) { return Value(IntToStrFill(a[0].toInt(), int(a[1].toInt()), S(a[2]))); }},
        {"BoolToStr", 1, 1, [](Engine &, Object *, Args a) { return Value(BoolToStr(a[0].toBool())); }},
        {"SizeToStr", 1, 1, [](Engine &, Object *, Args a) { return Value(SizeToStr(a[0].toInt())); }},
        {"ExtractFromString", 3, 3, [](Engine &, Object *, Args a) { return Value(ExtractFromString(S(a[0]), int(a[1].toInt()), S(a[2]))); }},
        {"ExtractFromStringExt", 4, 4,
         [](Engine &, Object *, Args a) { return Value(ExtractFromStringExt(S(a[0]), int(a[1].toInt()), S(a[2]), S(a[3]))); }},
        {"ReplaceString", 3, 3, [](Engine &, Object *, Args a) { return Value(ReplaceString(S(a[0]), S(a[1]), S(a[2]))); }},
        {"TrimQuotes", 1, 1, [](Engine &, Object *, Args a) { return Value(TrimQuotes(S(a[0]))); }},
        {"NL2BR", 1, 1, [](Engine &, Object *, Args a) { return Value(NL2BR(S(a[0]))); }},
        {"URLExtractFileName", 1, 1, [](Engine &, Object *, Args a) { return Value(URLExtractFileName(S(a[0]))); }},
        {"ExtractFileNameNoExt", 1, 1, [](Engine &, Object *, Args a) { return Value(ExtractFileNameNoExt(S(a[0]))); }},
        // Dates.
        {"DateTimeToUnix", 1, 1, [](Engine &, Object *, Args a) { return Value(int64_t(DateTimeToUnix(a[0].toDouble()))); }},
        {"UnixToDateTime", 1, 1, [](Engine &, Object *, Args a) { return Value::date(UnixToDateTime(a[0].toInt())); }},
        {"DateTimeToIso8601", 1, 1, [](Engine &, Object *, Args a) { return Value(DateTimeToIso8601(a[0].toDouble())); }},
        {"DateTimeFromIso8601", 1, 1, [](Engine &, Object *, Args a) { return Value::date(DateTimeFromIso8601(S(a[0]))); }},
        {"DaysBetween", 2, 2, [](Engine &, Object *, Args a) { return Value(DaysBetween(a[0].toDouble(), a[1].toDouble())); }},
        // Text files and system services.
        {"LoadTextFromFile", 1, 1, [](Engine &, Object *, Args a) { return Value(LoadTextFromFile(S(a[0]))); }},
        {"SaveTextToUTF8File", 2, 2, [](Engine &, Object *, Args a) { return Value(SaveTextToUTF8File(S(a[0]), S(a[1]))); }},
        {"FileToBase64", 1, 1, [](Engine &, Object *, Args a) { return Value(FileToBase64(S(a[0]))); }},
        {"Base64Str", 1, 1, [](Engine &, Object *, Args a) { return Value(Base64Str(S(a[0]))); }},
        {"Base64StrEnc", 1, 1, [](Engine &, Object *, Args a) { return Value(Base64StrEnc(S(a[0]))); }},
        {"GetTempDir", 0, 0, [](Engine &, Object *, Args) { return Value(GetTempDir()); }},
        {"GetComputerName", 0, 0, [](Engine &, Object *, Args) { return Value(GetComputerName()); }},
        // Text.
        {"TrimChars", 2, 2, [](Engine &, Object *, Args a) { return Value(TrimChars(S(a[0]), S(a[1]))); }},
        {"TrimNL", 1, 1, [](Engine &, Object *, Args a) { return Value(TrimNL(S(a[0]))); }},
        {"TrimNewLines", 1, 1, [](Engine &, Object *, Args a) { return Value(TrimNewLines(S(a[0]))); }},
        {"TXT2XMLValue", 1, 1, [](Engine &, Object *, Args a) { return Value(TXT2XMLValue(S(a[0]))); }},
        {"StrCut", 2, 3, [](Engine &, Object *, Args a) { return Value(StrCut(S(a[0]), int(a[1].toInt()), optInt(a, 2, 0))); }},
        {"Pos", 2, 2, [](Engine &, Object *, Args a) { return Value(Pos(S(a[0]), S(a[1]))); }},
        {"PosFrom", 3, 3, [](Engine &, Object *, Args a) { return Value(PosFrom(S(a[0]), S(a[1]), int(a[2].toInt()))); }},
        {"LastPos", 2, 2, [](Engine &, Object *, Args a) { return Value(LastPos(S(a[0]), S(a[1]))); }},
        {"TextBetween", 3, 3, [](Engine &, Object *, Args a) { return Value(TextBetween(S(a[0]), S(a[1]), S(a[2]))); }},
        {"ExplodeEmail", 2, 2, [](Engine &, Object *, Args a) { return Value(ExplodeEmail(S(a[0]), a[1].toBool())); }},
        {"ClearHTML", 1, 1, [](Engine &, Object *, Args a) { return Value(ClearHTML(S(a[0]))); }},
        {"GetPlainFromHTML", 1, 1, [](Engine &, Object *, Args a) { return Value(GetPlainFromHTML(S(a[0]))); }},
        {"GetPlainFromHTMLExt", 2, 2, [](Engine &, Object *, Args a) { return Value(GetPlainFromHTMLExt(S(a[0]), a[1].toBool())); }},
        {"SimpleEncodeHexStr", 1, 1, [](Engine &, Object *, Args a) { return Value(SimpleEncodeHexStr(S(a[0]))); }},
        {"SimpleDecodeHexStr", 1, 1, [](Engine &, Object *, Args a) { return Value(SimpleDecodeHexStr(S(a[0]))); }},
        {"HexToStr", 1, 1, [](Engine &, Object *, Args a) { return Value(QString(HexToStr(S(a[0])))); }},
        {"SimpleEncodeSpcChars", 1, 1, [](Engine &, Object *, Args a) { return Value(SimpleEncodeSpcChars(S(a[0]))); }},
        {"SimpleDecodeSpcChars", 1, 1, [](Engine &, Object *, Args a) { return Value(SimpleDecodeSpcChars(S(a[0]))); }},
        {"SDecryptText", 3, 3, [](Engine &, Object *, Args a) { return Value(SDecryptText(S(a[0]), int(a[1].toInt()), S(a[2]))); }},
        {"MSL", 4, 4, [](Engine &, Object *, Args a) { return Value(MSL(a[0].toInt(), S(a[1]), S(a[2]), S(a[3]))); }},
        {"pl_slownie", 1, 1, [](Engine &, Object *, Args a) { return Value(pl_slownie(a[0].toInt())); }},
        {"en_slownie", 1, 1, [](Engine &, Object *, Args a) { return Value(en_slownie(a[0].toInt())); }},
        {"pl_trimpl", 1, 1, [](Engine &, Object *, Args a) { return Value(pl_trimpl(a[0].toInt())); }},
        {"waluta_slownie", 1, 3,
         [](Engine &, Object *, Args a) { return Value(waluta_slownie(a[0].toDouble(), opt(a, 1, QStringLiteral("PLN")), a.size() > 2 && a[2].toBool())); }},
        {"StrToUpper", 1, 1, [](Engine &, Object *, Args a) { return Value(StrToUpper(S(a[0]))); }},
        {"StrToLower", 1, 1, [](Engine &, Object *, Args a) { return Value(StrToLower(S(a[0]))); }},
        {"ISO8852ToUTF", 1, 1, [](Engine &, Object *, Args a) { return Value(ISO8852ToUTF(S(a[0]))); }},
        {"UTFtoISO8852", 1, 1, [](Engine &, Object *, Args a) { return Value(UTFtoISO8852(S(a[0]))); }},
        {"CP1250ToUTF", 1, 1, [](Engine &, Object *, Args a) { return Value(CP1250ToUTF(S(a[0]))); }},
        {"UTF2NOPL", 1, 1, [](Engine &, Object *, Args a) { return Value(UTF2NOPL(S(a[0]))); }},
        {"isDigits", 1, 1, [](Engine &, Object *, Args a) { return Value(isDigits(S(a[0]))); }},
        {"isHex", 1, 1, [](Engine &, Object *, Args a) { return Value(isHex(S(a[0]))); }},
        {"isAlpha", 1, 1, [](Engine &, Object *, Args a) { return Value(isAlpha(S(a[0]))); }},
        {"isLetters", 1, 1, [](Engine &, Object *, Args a) { return Value(isLetters(S(a[0]))); }},
        {"isIdentifier", 1, 1, [](Engine &, Object *, Args a) { return Value(isIdentifier(S(a[0]))); }},
        {"isPhone", 1, 1, [](Engine &, Object *, Args a) { return Value(isPhone(S(a[0]))); }},
        {"isEmail", 1, 1, [](Engine &, Object *, Args a) { return Value(isEmail(S(a[0]))); }},
        {"CleanField", 2, 2, [](Engine &, Object *, Args a) { return Value(CleanField(S(a[0]), S(a[1]))); }},
        {"toIdentifier", 1, 2, [](Engine &, Object *, Args a) { return Value(toIdentifier(S(a[0]), optInt(a, 1, 0))); }},
        {"CorrectIdentName", 1, 1, [](Engine &, Object *, Args a) { return Value(CorrectIdentName(S(a[0]))); }},
        {"IN2S", 1, 1, [](Engine &, Object *, Args a) { return Value(IN2S(a[0].toInt())); }},
        {"IN2S2", 2, 2, [](Engine &, Object *, Args a) { return Value(IN2S2(a[0].toInt(), S(a[1]))); }},
        {"GIDREL", 1, 1, [](Engine &, Object *, Args a) { return Value(GIDREL(a[0].toInt())); }},
        {"GIDRELS", 1, 1, [](Engine &, Object *, Args a) { return Value(GIDRELS(S(a[0]))); }},
        {"RandKey", 2, 2, [](Engine &, Object *, Args a) { return Value(RandKey(int(a[0].toInt()), S(a[1]))); }},
        {"EncodeSymbols", 4, 4, [](Engine &, Object *, Args a) { return Value(EncodeSymbols(S(a[0]), S(a[1]), S(a[2]), S(a[3]))); }},
        {"EncodeSymbols2", 1, 1, [](Engine &, Object *, Args a) { return Value(EncodeSymbols2(S(a[0]))); }},
        {"DecodeSymbols2", 2, 2, [](Engine &, Object *, Args a) { return Value(DecodeSymbols2(S(a[0]), S(a[1]))); }},
        {"friendlyAddress", 7, 7,
         [](Engine &, Object *, Args a) { return Value(friendlyAddress(int(a[0].toInt()), S(a[1]), S(a[2]), S(a[3]), S(a[4]), S(a[5]), S(a[6]))); }},
        {"ExplodeStreetDataS1", 1, 1, [](Engine &, Object *, Args a) { return Value(ExplodeStreetDataS1(S(a[0]))); }},
        {"ExplodeStreetDataS2", 1, 1, [](Engine &, Object *, Args a) { return Value(ExplodeStreetDataS2(S(a[0]))); }},
        {"URLEncode", 1, 1, [](Engine &, Object *, Args a) { return Value(URLEncode(S(a[0]))); }},
        {"URLDecode", 1, 1, [](Engine &, Object *, Args a) { return Value(URLDecode(S(a[0]))); }},
        {"URLAddParams", 2, 2, [](Engine &, Object *, Args a) { return Value(URLAddParams(S(a[0]), S(a[1]))); }},
        // Byte strings (one character per byte) and files.
        {"SimpleCrypt", 2, 2,
         [](Engine &, Object *, Args a) { return Value(QString::fromLatin1(SimpleCrypt(TextToByteString(S(a[0])), TextToByteString(S(a[1]))))); }},
        {"SimpleCryptH", 2, 2, [](Engine &, Object *, Args a) { return Value(SimpleCryptH(S(a[0]), S(a[1]))); }},
        {"SimpleDecryptH", 2, 2, [](Engine &, Object *, Args a) { return Value(SimpleDecryptH(S(a[0]), S(a[1]))); }},
        {"StringBytesToFile", 2, 2, [](Engine &, Object *, Args a) { return Value(StringBytesToFile(S(a[0]), S(a[1]))); }},
        {"StreamBytesToFile", 2, 2, [](Engine &, Object *, Args a) { return Value(StreamBytesToFile(TextToByteString(S(a[0])), S(a[1]))); }},
        {"FileSize", 1, 1, [](Engine &, Object *, Args a) { return Value(int64_t(vkp::FileSize(S(a[0])))); }},
        {"FileExists", 1, 1, [](Engine &, Object *, Args a) { return Value(vkp::FileExists(S(a[0]))); }},
        {"DirectoryExists", 1, 1, [](Engine &, Object *, Args a) { return Value(vkp::DirectoryExists(S(a[0]))); }},
        {"FileDelete", 1, 1, [](Engine &, Object *, Args a) { return Value(FileDelete(S(a[0]))); }},
        {"FileCopy", 2, 2, [](Engine &, Object *, Args a) { return Value(FileCopy(S(a[0]), S(a[1]))); }},
        {"FileList", 3, 3, [](Engine &en, Object *, Args a) {
             // The file names are collected here before the script list is filled.
             QStringList l;
             // a[1] and a[2] are passed to FileList; a[0] is the target list.
             FileList(l, S(a[1]), S(a[2]));
             // fillStringList clears a[0] first, so the list holds only this listing.
             fillStringList(en, a[0], l);
             // The listing reaches the script only through a[0].
             return Value();
         }},
        {"DirectoryList", 2, 3, [](Engine &en, Object *, Args a) {
             // The directory names are collected here.
             QStringList l;
             // The optional third flag defaults to false when absent.
             DirectoryList(l, S(a[1]), a.size() > 2 && a[2].toBool());
             // The script list is cleared and refilled with the directory names.
             fillStringList(en, a[0], l);
             // The names reach the script only through a[0].
             return Value();
         }},
        {"CreateDirectory", 1, 1, [](Engine &, Object *, Args a) { vkp::CreateDirectory(S(a[0])); return Value(); }},
        {"CopyDirectory", 2, 2, [](Engine &, Object *, Args a) { CopyDirectory(S(a[0]), S(a[1])); return Value(); }},
        {"MoveDirectory", 2, 2, [](Engine &, Object *, Args a) { MoveDirectory(S(a[0]), S(a[1])); return Value(); }},
        {"DeleteDirectory", 1, 2, [](Engine &, Object *, Args a) { DeleteDirectory(S(a[0]), a.size() > 1 && a[1].toBool()); return Value(); }},
        {"DeleteFromFolder", 2, 3, [](Engine &, Object *, Args a) { DeleteFromFolder(S(a[0]), S(a[1]), optInt(a, 2, 0)); return Value(); }},
        // ZIPFolder(aFile, aPath, lInFolder, lEvent, lObject): lEvent is a script
        // routine called (archive, Position, Max, lObject) after each file.
        {"ZIPFolder", 2, 5, [](Engine &en, Object *, Args a) {
             // An empty handler unless a routine is given, so ZIPFolder then runs without progress
             // callbacks.
             TZipProgressEvent ev;
             // Only a plain script routine is taken as the handler. Any other fourth argument is
             // ignored and the folder is zipped without progress calls.
             if (a.size() > 3 && a[3].t == script::VT::Routine) {
                 // Copies of the routine and of the optional fifth argument are kept for the
                 // callback. The fifth argument is nil when absent.
                 const Value routine = a[3], object = a.size() > 4 ? a[4] : Value();
                 // Holds the engine by reference, so the handler may only run while the engine
                 // lives. The trailing void pointer is ignored, and the script's own object is
                 // passed instead.
                 ev = [&en, routine, object](const QString &file, int pos, int max, void *) {
                     // Each progress call passes four values: the archive name, the position, the
                     // maximum, and the script's object.
                     en.callRoutine(routine, {Value(file), Value(pos), Value(max), object});
                 };
             }
             // Called with an empty handler when no routine was given.
             ZIPFolder(S(a[0]), S(a[1]), a.size() > 2 && a[2].toBool(), ev);
             // The script gets no result from ZIPFolder.
             return Value();
         }},
        {"UnzipFile", 2, 2, [](Engine &, Object *, Args a) { UnzipFile(S(a[0]), S(a[1])); return Value(); }},
        {"PathToHomeFolder", 0, 0, [](Engine &, Object *, Args) { return Value(PathToHomeFolder()); }},
        // Validation, colours, geography.
        {"RegEXPAutp", 2, 3,
         [](Engine &, Object *, Args a) { return Value(RegEXPAutp(S(a[0]), S(a[1]), opt(a, 2, QStringLiteral("PL")))); }},
        {"StrToColor", 1, 1, [](Engine &, Object *, Args a) { return Value(int64_t(StrToColor(S(a[0])))); }},
        {"StrToColorOld", 1, 1, [](Engine &, Object *, Args a) { return Value(int64_t(StrToColorOld(S(a[0])))); }},
        {"RGBToColor", 3, 4, [](Engine &, Object *, Args a) {
             // Each channel is cut to 8 bits, so 256 becomes 0 and 300 becomes 44.
             auto b = [&a](size_t i) { return std::uint8_t(a[i].toInt()); };
             // Four arguments choose the four-channel RGBToColor; three choose the three-channel
             // form. The colour comes back as an integer.
             return a.size() > 3 ? Value(int64_t(RGBToColor(b(0), b(1), b(2), b(3)))) : Value(int64_t(RGBToColor(b(0), b(1), b(2))));
         }},
        {"ChangeColor", 2, 2, [](Engine &, Object *, Args a) { return Value(int64_t(ChangeColor(TColor(a[0].toInt()), int(a[1].toInt())))); }},
        {"ChangeAlphaColor", 2, 2,
         [](Engine &, Object *, Args a) { return Value(int64_t(ChangeAlphaColor(TAlphaColor(a[0].toInt()), int(a[1].toInt())))); }},
        {"ChangeAlpha", 2, 2,
         [](Engine &, Object *, Args a) { return Value(int64_t(ChangeAlpha(TAlphaColor(a[0].toInt()), std::uint8_t(a[1].toInt())))); }},
        {"ColorToRGBColor", 1, 1, [](Engine &, Object *, Args a) { return Value(ColorToRGBColor(TAlphaColor(a[0].toInt()))); }},
        {"DistanceBetweenTwoPoint", 4, 4,
         [](Engine &, Object *, Args a) { return Value(DistanceBetweenTwoPoint(a[0].toDouble(), a[1].toDouble(), a[2].toDouble(), a[3].toDouble())); }},
    };
    // The function returns the static table by reference.
    return table;
}

// Everything is registered as class methods of TKelFMUtils, so scripts call them on the class
// without an instance.
void registerUtils(TKelVCLInterpreter &H)
{
    // Creates TKelFMUtils on the host's script engine.
    auto c = H.Scripter().registerClass(QStringLiteral("TKelFMUtils"));
    // The plain functions go in first.
    AddUtilFunctions(c, utilFunctions());
    // The var/out and stream functions come next; their by-reference masks are set on the members
    // as they are added.
    AddUtilFunctions(c, varAndStreamFunctions());
    // Last come the functions that need the host: delayed calls, the registry reads and the
    // window's actions.
    RegisterUtilsHost(H, c);
}

// ------------------------------------------------------------ TRegistry

// Scripts reach the program's own key (CRegKey under HKEY_CURRENT_USER) and
// its subkeys, which are the configuration store; subkey values are stored
// as "subkey/name". Other keys do not exist for scripts.
const QString kRegKey = QStringLiteral("Software\\Kelware\\VKP Printer");

// Registry access maps onto the configuration store. A TRegistryObject holds RootKey, Open and
// CurrentPath. Reads on a closed key return defaults, while writes raise.
void registerRegistry(TKelVCLInterpreter &H)
{
    // The host's script engine, on which TRegistry is registered.
    Engine &e = H.Scripter();
    // Unchecked cast, used only in TRegistry methods, whose constructor builds a TRegistryObject.
    auto reg = [](Object *o) -> TRegistryObject & { return *static_cast<TRegistryObject *>(o); };
    // Looked up on every call, so a store that appears later is picked up. It is nullptr when the
    // host has no home service.
    auto store = [&H]() -> IConfigStore * { return H.Home() ? H.Home()->ConfigStore() : nullptr; };
    // Joins the open subkey path and the value name. With path "A/B" and name "X" it gives
    // "A/B/X"; with an empty path it gives "X".
    auto name = [reg](Object *o, const Value &n) {
        const QString p = reg(o).CurrentPath;
        return p.isEmpty() ? S(n) : p + QLatin1Char('/') + S(n);
    };
    // The store behind an open key, or an ERegistryException for writes.
    auto open = [reg, store](Engine &en, Object *o, bool write) -> IConfigStore * {
        // A closed key behaves like a missing store.
        IConfigStore *s = reg(o).Open ? store() : nullptr;
        // Only writes raise. Reads check for nullptr and return their defaults.
        if (!s && write)
            en.raise(QStringLiteral("ERegistryException"), QStringLiteral("Failed to set data: no key is open"));
        // The caller must handle nullptr for reads; for writes, the raise happens before any use.
        return s;
    };
    // Shared by OpenKey and OpenKeyReadOnly. Neither can create keys, and OpenKey's optional
    // second argument is ignored.
    auto openKey = [reg, store](Engine &, Object *o, Args a) {
                    // Forward slashes are made into backslashes, so either separator can be used.
                    QString k = S(a[0]).replace(QLatin1Char('/'), QLatin1Char('\\'));
                    // Strips every leading backslash.
                    while (k.startsWith(QLatin1Char('\\')))
                        k.remove(0, 1);
                    // Strips every trailing backslash, so a key written with separators at both
                    // ends matches the same key.
                    while (k.endsWith(QLatin1Char('\\')))
                        k.chop(1);
                    // Reference into the script object. The fields set below persist between
                    // calls.
                    TRegistryObject &r = reg(o);
                    // The match ignores case. The prefix test needs a backslash after kRegKey, so
                    // a longer sibling name that only begins with the same text does not match.
                    const bool own = k.compare(kRegKey, Qt::CaseInsensitive) == 0 ||
                                     k.startsWith(kRegKey + QLatin1Char('\\'), Qt::CaseInsensitive);
                    // Refused for a foreign key, a root key other than the current user's, or no
                    // store.
                    if (!own || r.RootKey != QLatin1String("HKEY_CURRENT_USER") || !store()) {
                        // A refused open closes any key that was open before. CurrentPath keeps
                        // its old text, but nothing reads it while Open is false.
                        r.Open = false;
                        // Returns false to the script; no exception is raised.
                        return Value(false);
                    }
                    // Drops kRegKey and the backslash after it, then uses forward slashes. kRegKey
                    // followed by \A\B gives "A/B". For kRegKey alone, mid past the end gives an
                    // empty path.
                    r.CurrentPath = k.mid(kRegKey.size() + 1).replace(QLatin1Char('\\'), QLatin1Char('/'));
                    // From here on, ValueExists, the Read and Write methods and DeleteValue reach
                    // the store.
                    r.Open = true;
                    // Returns true to the script when the key is open.
                    return Value(true);
                };
    e.registerClass(QStringLiteral("TRegistry"))
        .constructor([](Engine &, const script::ClassInfo *ci, Args) -> Object * { return new TRegistryObject(ci); }, 0, 1)
        .property(QStringLiteral("CurrentPath"), [reg](Engine &, Object *o) { return Value(reg(o).CurrentPath); })
        .method(QStringLiteral("OpenKey"), openKey, 1, 2)
        .method(QStringLiteral("OpenKeyReadOnly"), openKey, 1, 1)
        .method(QStringLiteral("CloseKey"), [reg](Engine &, Object *o, Args) {
            // After this, reads return defaults and writes raise ERegistryException.
            reg(o).Open = false;
            // The path is cleared, so a later open starts from kRegKey.
            reg(o).CurrentPath.clear();
            return Value();
        })
        .method(QStringLiteral("KeyExists"), [](Engine &, Object *, Args a) {
            // Only leading backslashes are stripped. Forward slashes are not converted here,
            // unlike in openKey.
            QString k = S(a[0]);
            while (k.startsWith(QLatin1Char('\\')))
                k.remove(0, 1);
            // A prefix test alone: any path starting with kRegKey counts as existing, whether or
            // not the store holds such a subkey. The store itself is not consulted.
            return Value(k.startsWith(kRegKey, Qt::CaseInsensitive));
        }, 1, 1)
        .method(QStringLiteral("ValueExists"), [open, name](Engine &en, Object *o, Args a) {
            // Passing false means a closed key gives nullptr instead of raising.
            IConfigStore *s = open(en, o, false);
            // A closed key or a missing store gives false.
            return Value(s && s->ValueExists(name(o, a[0])));
        }, 1, 1)
        .method(QStringLiteral("ReadString"), [open, name](Engine &en, Object *o, Args a) {
            // The value name is joined to the open subkey path before the look-up.
            IConfigStore *s = open(en, o, false);
            // A missing value or a closed key gives an empty string.
            return Value(s ? s->ReadString(name(o, a[0]), QString()) : QString());
        }, 1, 1)
        .method(QStringLiteral("ReadInteger"), [open, name](Engine &en, Object *o, Args a) {
            // Same look-up as ReadString, with an integer result.
            IConfigStore *s = open(en, o, false);
            // A missing value or a closed key gives 0.
            return Value(s ? s->ReadInteger(name(o, a[0]), 0) : 0);
        }, 1, 1)
        .method(QStringLiteral("ReadBool"), [open, name](Engine &en, Object *o, Args a) {
            // Same look-up, with a boolean result.
            IConfigStore *s = open(en, o, false);
            // A missing value or a closed key gives false.
            return Value(s && s->ReadBool(name(o, a[0]), false));
        }, 1, 1)
        .method(QStringLiteral("WriteString"), [open, name](Engine &en, Object *o, Args a) {
            // open raises before the dereference when no key is open, so the pointer is never null
            // here.
            open(en, o, true)->WriteString(name(o, a[0]), S(a[1]));
            return Value();
        }, 2, 2)
        .method(QStringLiteral("WriteInteger"), [open, name](Engine &en, Object *o, Args a) {
            // The script value is converted to int before it is stored.
            open(en, o, true)->WriteInteger(name(o, a[0]), int(a[1].toInt()));
            return Value();
        }, 2, 2)
        .method(QStringLiteral("WriteBool"), [open, name](Engine &en, Object *o, Args a) {
            // The script value is converted to bool before it is stored.
            open(en, o, true)->WriteBool(name(o, a[0]), a[1].toBool());
            return Value();
        }, 2, 2)
        .method(QStringLiteral("DeleteValue"), [open, name](Engine &en, Object *o, Args a) {
            // Treated as a write: a closed key raises instead of returning false.
            IConfigStore *s = open(en, o, true);
            // Existence is read before the delete, because the result reports whether there was
            // anything to remove.
            const bool had = s->ValueExists(name(o, a[0]));
            // Called even when the value is absent.
            s->DeleteValue(name(o, a[0]));
            // True only when the value existed before the call.
            return Value(had);
        }, 1, 1);
}

// ------------------------------------------------------------ TIniFile

class TIniObject : public Object {
public:
    // Each script TIniFile owns its own TIniFile, opened on the file name given to the
    // constructor.
    TIniObject(const script::ClassInfo *c, const QString &file) : Object(c), fIni(std::make_unique<TIniFile>(file, QString(), false)) {}
    // Once fIni is reset, every later method call raises through the ini lambda.
    void release() override { fIni.reset(); } // Free writes the file
    // Null once release has run; the ini lambda checks this.
    std::unique_ptr<TIniFile> fIni;
};

// Every TIniFile method reads through the ini lambda, so a freed object raises instead of touching
// a null pointer.
void registerIni(Engine &e)
{
    // Takes the engine so that it can raise.
    auto ini = [](Engine &en, Object *o) -> TIniFile & {
        // Unchecked cast, used only in TIniFile methods, whose constructor builds a TIniObject.
        auto *i = static_cast<TIniObject *>(o);
        // True only after release has reset the pointer.
        if (!i->fIni)
            en.raise(QStringLiteral("EAccessViolation"), QStringLiteral("TIniFile used after Free"));
        // Returns the file owned by the object.
        return *i->fIni;
    };
    // The constructor needs exactly one argument, the file name.
    e.registerClass(QStringLiteral("TIniFile"))
        .constructor([](Engine &, const script::ClassInfo *ci, Args a) -> Object * { return new TIniObject(ci, S(a[0])); }, 1, 1)
        .method(QStringLiteral("ReadString"), [ini](Engine &en, Object *o, Args a) { return Value(ini(en, o).ReadString(S(a[0]), S(a[1]), S(a[2]))); }, 3, 3)
        .method(QStringLiteral("ReadInteger"),
                [ini](Engine &en, Object *o, Args a) { return Value(ini(en, o).ReadInteger(S(a[0]), S(a[1]), int(a[2].toInt()))); }, 3, 3)
        .method(QStringLiteral("ReadFloat"), [ini](Engine &en, Object *o, Args a) { return Value(ini(en, o).ReadFloat(S(a[0]), S(a[1]), a[2].toDouble())); }, 3, 3)
        .method(QStringLiteral("ReadBool"), [ini](Engine &en, Object *o, Args a) { return Value(ini(en, o).ReadBool(S(a[0]), S(a[1]), a[2].toBool())); }, 3, 3)
        .method(QStringLiteral("WriteString"), [ini](Engine &en, Object *o, Args a) { ini(en, o).WriteString(S(a[0]), S(a[1]), S(a[2])); return Value(); }, 3, 3)
        .method(QStringLiteral("WriteInteger"),
                [ini](Engine &en, Object *o, Args a) { ini(en, o).WriteInteger(S(a[0]), S(a[1]), int(a[2].toInt())); return Value(); }, 3, 3)
        .method(QStringLiteral("WriteFloat"), [ini](Engine &en, Object *o, Args a) { ini(en, o).WriteFloat(S(a[0]), S(a[1]), a[2].toDouble()); return Value(); }, 3, 3)
        .method(QStringLiteral("WriteBool"), [ini](Engine &en, Object *o, Args a) { ini(en, o).WriteBool(S(a[0]), S(a[1]), a[2].toBool()); return Value(); }, 3, 3)
        .method(QStringLiteral("EraseSection"), [ini](Engine &en, Object *o, Args a) { ini(en, o).EraseSection(S(a[0])); return Value(); }, 1, 1)
        .method(QStringLiteral("SectionExists"), [ini](Engine &en, Object *o, Args a) { return Value(ini(en, o).SectionExists(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("ValueExists"), [ini](Engine &en, Object *o, Args a) {
            // Takes a section and a key name, and returns whether that value is present in the
            // file.
            return Value(ini(en, o).ValueExists(S(a[0]), S(a[1])));
        }, 2, 2)
        .method(QStringLiteral("UpdateFile"), [ini](Engine &en, Object *o, Args) { ini(en, o).UpdateFile(); return Value(); });
}

} // namespace

// Public entry point; the crypto class needs only the engine.
void RegisterCrypt(TKelVCLInterpreter &H) { registerCrypto(H.Scripter()); }
// Public entry point; the XML classes need only the engine.
void RegisterXMLReader(TKelVCLInterpreter &H) { registerXML(H.Scripter()); }
// Needs the whole host, since RegisterUtilsHost reaches the window, the configuration store and
// the delayed calls.
void RegisterUtils(TKelVCLInterpreter &H) { registerUtils(H); }
// Registers both classes together; TRegistry needs the host for the store, TIniFile only the
// engine.
void RegisterRegistryAndIni(TKelVCLInterpreter &H)
{
    // TRegistry is registered first.
    registerRegistry(H);
    // TIniFile needs only the script engine.
    registerIni(H.Scripter());
}

} // namespace vkp::scripthost
