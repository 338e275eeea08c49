#pragma once
// TXMLBuffers: the program's entry point to XML. Parses files into a pool
// (a pooled file is parsed again only when it changed on disk) and texts, and
// reads "param" entries.
//
// Documents are handed out as shared pointers: the pool keeps its own
// reference, and a caller's reference stays valid after Clear() or the pool's
// destruction. A pooled document is shared by every caller that asks for the
// same file, and is parsed again in place when the file changes.
#include "foundation/xml/xmldocument.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <memory>

namespace vkp {

class TKelCrypto;
template <typename T>
class TObjectStringList;

using TXMLDocumentPtr = std::shared_ptr<TXMLDocument>;

class TXMLBuffer {
public:
    TXMLDocumentPtr fXML;
    QString fFileName;
    // The file's last-write time (and size) when it was parsed; invalid for texts.
    QDateTime fDateMod;
    qint64 fSize = -1;
};

class TXMLBuffers {
public:
    TXMLBuffers();
    ~TXMLBuffers();
    TXMLBuffers(const TXMLBuffers &) = delete;
    TXMLBuffers &operator=(const TXMLBuffers &) = delete;

    // Forgets every pooled document (callers' references stay valid).
    void Clear();
    int Count() const;

    // The parsed file from the pool. A name without extension (or with one
    // longer than 4 characters) gets ".xml"; when that file is missing the
    // ".vkp" form (encrypted with SecureKey) is tried. nullptr when neither
    // exists or the ".vkp" file does not decrypt. Raises vkp::Exception
    // "Nieprawidłowy format pliku XML. [name]\r\n\r\n<reason>" when it cannot be
    // parsed. lBuff and lRemote are accepted for callers and change nothing.
    TXMLDocumentPtr ParseXMLFile(const QString &lFileName, bool lBuff = true, bool lRemote = false);
    // The text parsed into a new active document; with addToPool the pool keeps
    // it too (under "inline") until Clear. Raises
    // "Nieprawidłowy format pliku XML.\r\n\r\n<reason>" when it cannot be parsed.
    TXMLDocumentPtr ParseXMLCode(const QString &lCode, bool addToPool = false);

    // The first "param" child of the document element whose "name" is Name:
    // its "value" attribute, else its text; CDATA markers removed. Default when
    // Name is empty or there is no such entry.
    static QString GetUniParam(const TXMLDocument *XML, const QString &Name, const QString &Default);
    static QString GetUniParam(const TXMLDocumentPtr &XML, const QString &Name, const QString &Default)
    {
        return GetUniParam(XML.get(), Name, Default);
    }
    static int GetAttr(const IXMLNode &D, const QString &P, int Def);
    static QString GetAttr(const IXMLNode &D, const QString &P, const QString &Def);
    static QString CleanParam(const QString &lS, bool lAttr) { return XMLCleanParam(lS, lAttr); }

    // The name ParseXMLFile looks for first (".xml" added when needed).
    static QString XMLFileName(const QString &lFileName);

    QString SecureKey() const;
    void setSecureKey(const QString &lKey);

private:
    mutable QMutex fLock;
    std::unique_ptr<TObjectStringList<TXMLBuffer>> fXMLs;
    QString fSecureKey;
    std::unique_ptr<TKelCrypto> fCrypt;
};

} // namespace vkp
