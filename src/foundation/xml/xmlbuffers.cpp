/*
 * Implements TXMLBuffers, a mutex-guarded pool of parsed XML documents keyed by file name,
 * together with static helpers that read param entries and attributes. ParseXMLFile resolves the
 * name (".xml" first, then ".vkp") and reuses a pooled document while the file's time and size are
 * unchanged. Otherwise it decrypts a ".vkp" text with fCrypt and the secure key and parses the
 * pooled document again in place, dropping the pool entry when decryption or parsing fails.
 * ParseXMLCode parses text into a fresh document and can also add it to the pool under the inline
 * key.
 */
#include "foundation/xml/xmlbuffers.h"

#include "foundation/containers/objectstringlist.h"
#include "foundation/crypto/kelcrypto.h"
#include "foundation/utils/exception.h"

#include <QFileInfo>
#include <QMutexLocker>

namespace vkp {

namespace {

const QString kInline = QStringLiteral("inline");

// Position of the extension's "." in the file-name part of S, -1 when none.
int extensionDot(const QString &S)
{
    // Both separators count, so a dot in a folder name, as in "a.b/file", is not taken as the
    // extension.
    int sep = int(std::max(S.lastIndexOf(u'/'), S.lastIndexOf(u'\\')));
    int dot = int(S.lastIndexOf(u'.'));
    return dot > sep ? dot : -1;
}

QString parseFailure(const QString &head, const QString &reason)
{
    return head + QStringLiteral("\r\n\r\n") + reason;
}

} // namespace

TXMLBuffers::TXMLBuffers()
    : fXMLs(std::make_unique<TObjectStringList<TXMLBuffer>>()), fCrypt(std::make_unique<TKelCrypto>())
{
}

TXMLBuffers::~TXMLBuffers() = default;

void TXMLBuffers::Clear()
{
    QMutexLocker lock(&fLock);
    fXMLs->Clear();
}

int TXMLBuffers::Count() const
{
    QMutexLocker lock(&fLock);
    return fXMLs->Count();
}

QString TXMLBuffers::SecureKey() const
{
    QMutexLocker lock(&fLock);
    return fSecureKey;
}

void TXMLBuffers::setSecureKey(const QString &lKey)
{
    QMutexLocker lock(&fLock);
    fSecureKey = lKey;
}

QString TXMLBuffers::XMLFileName(const QString &lFileName)
{
    const int dot = extensionDot(lFileName);
    // extLen counts the dot: "x.xml" gives 4 and is kept, while "x." gives 1 and "x.json5" gives
    // 6, and both of those get ".xml".
    const int extLen = dot < 0 ? 0 : int(lFileName.size()) - dot; // with the dot
    if (extLen <= 1 || extLen > 4)
        return lFileName + QStringLiteral(".xml");
    return lFileName;
}

TXMLDocumentPtr TXMLBuffers::ParseXMLFile(const QString &lFileName, bool lBuff, bool lRemote)
{
    Q_UNUSED(lBuff);
    Q_UNUSED(lRemote);
    // A blank name gives nullptr without touching the disk or the lock.
    if (lFileName.trimmed().isEmpty())
        return nullptr;
    QString name = XMLFileName(lFileName);
    QFileInfo info(name);
    if (!info.isFile()) {
        const int dot = extensionDot(name);
        // The ".vkp" form replaces the last extension: "a.xml" becomes "a.vkp", and "a.toolong"
        // becomes "a.toolong.xml" and then "a.toolong.vkp".
        name = (dot < 0 ? name : name.left(dot)) + QStringLiteral(".vkp");
        info = QFileInfo(name);
        if (!info.isFile())
            return nullptr;
    }
    // The suffix decides decryption, so a name passed in with ".vkp" is decrypted too.
    const bool encrypted = info.suffix().compare(QLatin1String("vkp"), Qt::CaseInsensitive) == 0;
    const QDateTime modified = info.lastModified();
    const qint64 size = info.size();

    // The lock is held to the end, across decryption and parsing, so two ParseXMLFile calls cannot
    // reparse the same pooled document at once.
    QMutexLocker lock(&fLock);
    TXMLBuffer *buf = nullptr;
    for (int i = 0; i < fXMLs->Count(); ++i) {
        TXMLBuffer *b = fXMLs->getItem(i);
        if (b && b->fFileName == name) {
            buf = b;
            break;
        }
    }
    // A pooled document is reused only while it is active, its stored time is valid and not older
    // than the file's, and its size is the same.
    if (buf && buf->fXML && buf->fXML->Active() && buf->fDateMod.isValid() && buf->fDateMod >= modified
        && buf->fSize == size)
        return buf->fXML;

    QString plain;
    if (encrypted) {
        try {
            plain = fCrypt->DecryptTextFromFile(name, fSecureKey).trimmed();
        } catch (const std::exception &) {
            plain = QString::fromLatin1(TKelCrypto::BadPass);
        }
        if (plain == QLatin1String(TKelCrypto::BadPass)) {
            // A pooled entry for a file that no longer decrypts is dropped, so later calls do not
            // serve its old content.
            if (buf)
                fXMLs->Delete(buf);
            return nullptr;
        }
    }

    if (!buf) {
        buf = new TXMLBuffer;
        buf->fFileName = name;
        buf->fXML = std::make_shared<TXMLDocument>();
        fXMLs->Add(name, buf);
    }
    TXMLDocumentPtr doc = buf->fXML;
    try {
        // Deactivating first makes the Load call store the text only, and setActive(true) then
        // parses it; the same document object is refilled, so callers that hold it see the new
        // content.
        doc->setActive(false);
        if (encrypted) {
            // The document keeps the file's name even though its text came from decryption.
            doc->setFileName(name);
            doc->LoadFromCode(plain);
        } else {
            doc->LoadFromFile(name);
        }
        doc->setActive(true);
    } catch (const Exception &e) {
        fXMLs->Delete(buf);
        throw Exception(parseFailure(QStringLiteral("Nieprawidłowy format pliku XML. [") + name + u']', e.message()));
    } catch (const std::exception &e) {
        fXMLs->Delete(buf);
        throw Exception(parseFailure(QStringLiteral("Nieprawidłowy format pliku XML. [") + name + u']',
                                     QString::fromUtf8(e.what())));
    }
    // Time and size are stored only after a successful parse, so a failure leaves nothing to
    // reuse.
    buf->fDateMod = modified;
    buf->fSize = size;
    return doc;
}

TXMLDocumentPtr TXMLBuffers::ParseXMLCode(const QString &lCode, bool addToPool)
{
    auto doc = std::make_shared<TXMLDocument>();
    try {
        doc->LoadFromCode(lCode);
        doc->setActive(true);
    } catch (const Exception &e) {
        throw Exception(parseFailure(QStringLiteral("Nieprawidłowy format pliku XML."), e.message()));
    } catch (const std::exception &e) {
        throw Exception(parseFailure(QStringLiteral("Nieprawidłowy format pliku XML."), QString::fromUtf8(e.what())));
    }
    // A pooled text keeps an empty fFileName, so ParseXMLFile's lookup never returns it; the pool
    // only keeps it alive until Clear.
    if (addToPool) {
        auto *buf = new TXMLBuffer;
        buf->fXML = doc;
        QMutexLocker lock(&fLock);
        fXMLs->Add(kInline, buf);
    }
    return doc;
}

QString TXMLBuffers::GetUniParam(const TXMLDocument *XML, const QString &Name, const QString &Default)
{
    if (!XML || Name.isEmpty())
        return Default;
    // Only direct children of the document element are searched. Element names were lower-cased by
    // the parser, while the "name" attribute must equal Name exactly.
    const IXMLNodeList params = XML->DocumentElement().ChildNodes();
    for (int i = 0; i < params.Count(); ++i) {
        const IXMLNode p = params.GetNode(i);
        if (p.NodeName() != QLatin1String("param") || p.getAttr(QStringLiteral("name"), QString()) != Name)
            continue;
        // The presence of a "value" attribute, not its content, chooses the source, so value=""
        // gives an empty result rather than the text.
        QString v = p.AttributeNodes().FindNode(QStringLiteral("value"))
                        ? p.getAttr(QStringLiteral("value"), QString())
                        : p.getText();
        // Once the text starts with a marker, both markers are removed wherever they occur.
        if (v.trimmed().startsWith(QLatin1String("<![CDATA["), Qt::CaseInsensitive)) {
            v.remove(QStringLiteral("<![CDATA["), Qt::CaseInsensitive);
            v.remove(QStringLiteral("]]>"), Qt::CaseInsensitive);
        }
        return v;
    }
    return Default;
}

int TXMLBuffers::GetAttr(const IXMLNode &D, const QString &P, int Def)
{
    bool ok = false;
    // The default is passed as text, so a missing attribute parses back to Def; a value such as
    // "12a" also gives Def.
    int v = D.getAttr(P, QString::number(Def)).trimmed().toInt(&ok);
    return ok ? v : Def;
}

QString TXMLBuffers::GetAttr(const IXMLNode &D, const QString &P, const QString &Def)
{
    // The value is cleaned twice (once in getAttr, once here), so "&amp;lt;" ends as "<".
    return XMLCleanParam(D.getAttr(P, Def), true);
}

} // namespace vkp
