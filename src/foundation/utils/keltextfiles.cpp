/*
 * Reads and writes text files in several Polish code pages and converts data to and from Base64.
 * Loading picks a decoder by the charset argument, then by a UTF-16 byte-order mark, then by a
 * UTF-8 plausibility count plus a strict decode, falling back to Windows-1250, and splits the text
 * into lines on CR, LF or CRLF. Saving turns every line end into CRLF, encodes by charset (UTF-8
 * with BOM by default) and writes through QSaveFile. Open and write failures raise vkp::Exception
 * with a Polish message naming the file.
 */
#include "foundation/utils/keltextfiles.h"

#include "foundation/utils/codepage.h"
#include "foundation/utils/exception.h"
#include "foundation/utils/kelsystem.h"
#include "foundation/utils/textprivate.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTemporaryFile>

namespace vkp {

namespace {

[[noreturn]] void cannotOpen(const QString &name, const QString &reason)
{
    throw Exception(QStringLiteral("Nie można otworzyć pliku \"%1\": %2").arg(name, reason));
}

[[noreturn]] void cannotWrite(const QString &name, const QString &reason)
{
    throw Exception(QStringLiteral("Nie można zapisać pliku \"%1\": %2").arg(name, reason));
}

QByteArray readAll(const QString &name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        cannotOpen(name, f.errorString());
    return f.readAll();
}

void writeAll(const QString &name, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file intact; commit also reports an earlier write error.
    QSaveFile f(name);
    if (!f.open(QIODevice::WriteOnly))
        cannotWrite(name, f.errorString());
    f.write(bytes);
    if (!f.commit())
        cannotWrite(name, f.errorString());
}

// Continuation bytes after lead bytes against continuation bytes after ASCII,
// counted within 128-byte blocks (pairs across a block border not looked at).
void countPairs(const QByteArray &bytes, qint64 &good, qint64 &bad)
{
    constexpr qsizetype kBlock = 128;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i + 1 < n; ++i) {
        // With i = 127 the pair (127, 128) straddles two blocks and is skipped, so the counts
        // depend only on each 128-byte block and can be summed chunk by chunk.
        if ((i + 1) % kBlock == 0)
            continue; // i ends a block
        const unsigned char second = p[i + 1];
        if (second < 0x80 || second > 0xBF)
            continue;
        // A lead byte (0xC0 and up) before a continuation byte is what UTF-8 produces; ASCII
        // before one cannot occur in UTF-8. Continuation after continuation counts neither way.
        if (p[i] >= 0xC0)
            ++good;
        else if (p[i] < 0x80)
            ++bad;
    }
}

bool mayBeUtf8(const QByteArray &bytes)
{
    qint64 good = 0, bad = 0;
    countPairs(bytes, good, bad);
    // Ties count as UTF-8, so pure ASCII (0 against 0) is tried as UTF-8.
    return good >= bad;
}

// Strict UTF-8: any invalid byte gives no text at all.
bool decodeUtf8(QByteArray bytes, QString &out)
{
    // The BOM is removed by hand before the strict decode.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = dec(bytes);
    if (dec.hasError())
        return false;
    out = text;
    return true;
}

QString decodeUtf16(const QByteArray &bytes)
{
    // The byte-order mark tells the order; the decoder drops it.
    QStringDecoder dec(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
    return dec(bytes.mid(2));
}

QString stripFileScheme(const QString &name)
{
    // "file:///home/x" names "/home/x" here: only the scheme and the two
    // slashes of the empty host go.
    if (name.startsWith(QLatin1String("file://")))
        return name.mid(7);
    return name;
}

QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray b64 = bytes.toBase64();
    QByteArray out;
    // Room for a CRLF after each full 76-character line plus two spare bytes: 200 Base64
    // characters reserve 200 + 4 + 2.
    out.reserve(b64.size() + b64.size() / 76 * 2 + 2);
    // Lines of 76 characters joined by CRLF with none after the last; 152 characters give two
    // lines and one CRLF.
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        if (i > 0)
            out += "\r\n";
        out += b64.mid(i, 76);
    }
    return out;
}

} // namespace

// CR, LF and CRLF each end a line; a final break adds no empty line, "a\r\n\r\nb" gives "a", "",
// "b", and empty text gives an empty list.
QStringList SplitTextLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

bool FileMayBeUTF8(const QString &FileName)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        cannotOpen(FileName, f.errorString());
    qint64 good = 0, bad = 0;
    for (;;) {
        // 65 536 bytes, a multiple of 128, so chunk borders fall on block borders and the counts
        // match mayBeUtf8 on the whole file; an empty file gives true.
        const QByteArray chunk = f.read(128 * 512); // whole blocks at a time
        if (chunk.isEmpty())
            break;
        countPairs(chunk, good, bad);
    }
    return good >= bad;
}

QStringList &LoadLinesFromFileConvert(const QString &nFile, QStringList &L, const QString &lCharset)
{
    // UTF-8 and Windows-1250 names are cleared, so those files go through detection below instead
    // of being forced.
    QString charset = detail::trimBlanks(lCharset.toLower());
    if (charset == u"utf8" || charset == u"utf-8" || charset == u"windows-1250" || charset == u"windows1250" ||
        charset == u"windows")
        charset.clear();
    const QString name = stripFileScheme(nFile);
    // A missing file or an empty name leaves L as it was and raises nothing.
    if (name.isEmpty() || !QFileInfo(name).isFile())
        return L;

    // An explicit code page wins over any byte-order mark.
    if (charset == u"cp852" || charset == u"ibm852") {
        L = SplitTextLines(fromCodePage(readAll(name), "CP852"));
        return L;
    }
    if (charset == u"iso-8859-2" || charset == u"iso8859-2" || charset == u"iso88592") {
        L = SplitTextLines(fromCodePage(readAll(name), "ISO-8859-2"));
        return L;
    }
    const QByteArray bytes = readAll(name);
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        L = SplitTextLines(decodeUtf16(bytes));
        return L;
    }
    QString text;
    // UTF-8 is used only when the pair count favours it, the whole file decodes without error and
    // the text is not blank; otherwise the bytes are read as Windows-1250.
    if (mayBeUtf8(bytes) && decodeUtf8(bytes, text) && !detail::trimBlanks(text).isEmpty()) {
        L = SplitTextLines(text);
        return L;
    }
    L = SplitTextLines(fromCp1250(bytes));
    return L;
}

QStringList LoadLinesFromFileConvert(const QString &nFile, const QString &lCharset)
{
    QStringList l;
    LoadLinesFromFileConvert(nFile, l, lCharset);
    return l;
}

QStringList &LoadLinesFromFile(const QString &nFile, QStringList &L) { return LoadLinesFromFileConvert(nFile, L, QString()); }

// Every line, the last included, ends with CRLF, so the text gains a final line break even when
// the file had none.
QString LoadTextFromFile(const QString &nFile)
{
    const QStringList lines = LoadLinesFromFileConvert(nFile, QString());
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

QString SaveTextToFile(const QString &lContent, const QString &lFileName, const QString &lCharset)
{
    QString name = lFileName;
    if (name.isEmpty()) {
        // An empty name yields a new file "vkp" + six random characters + ".txt" in the temp
        // folder; auto-removal is off, so it survives tmp and its name is returned.
        QTemporaryFile tmp(GetTempDir() + QStringLiteral("vkpXXXXXX.txt"));
        tmp.setAutoRemove(false);
        if (!tmp.open())
            cannotWrite(tmp.fileTemplate(), tmp.errorString());
        name = tmp.fileName();
    }
    QString text;
    // Line ends of any kind become CRLF; a trailing break adds no extra empty line.
    for (const QString &line : SplitTextLines(lContent))
        text += line + QStringLiteral("\r\n");

    const QString charset = detail::trimBlanks(lCharset.toLower());
    QByteArray bytes;
    // Empty, "utf8" and unknown charsets reach the last branch and get a BOM; only
    // "utf8-nobom"/"utf8nobom" leave it out.
    if (charset == u"cp852" || charset == u"ibm852")
        bytes = toCodePage(text, "CP852");
    else if (charset == u"iso-8859-2" || charset == u"iso8859-2" || charset == u"iso88592")
        bytes = toCodePage(text, "ISO-8859-2");
    else if (charset == u"windows-1250" || charset == u"windows1250")
        bytes = toCp1250(text);
    else if (charset == u"utf8-nobom" || charset == u"utf8nobom")
        bytes = text.toUtf8();
    else
        bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    writeAll(name, bytes);
    return name;
}

QString SaveTextToUTF8File(const QString &lContent, const QString &lFileName)
{
    return SaveTextToFile(lContent, lFileName, QString());
}

QString SaveTextToUTF8FileExt(const QString &lContent, const QString &lFileName, const QString &lPassword)
{
    // A non-empty password makes each Ext function do nothing: savers return an empty name,
    // loaders an empty text or L untouched.
    if (!lPassword.isEmpty())
        return QString();
    return SaveTextToUTF8File(lContent, lFileName);
}

QString LoadTextFromFileExt(const QString &nFile, const QString &lPassword)
{
    if (!lPassword.isEmpty())
        return QString();
    return LoadTextFromFile(nFile);
}

QStringList &LoadLinesFromFileExt(const QString &nFile, QStringList &L, const QString &lPassword)
{
    if (!lPassword.isEmpty())
        return L;
    return LoadLinesFromFileConvert(nFile, L, QString());
}

QString FileToBase64(const QString &lIn) { return StreamToBase64(readAll(lIn)); }

QString StreamToBase64(const QByteArray &lIn) { return QString::fromLatin1(base64Lines(lIn)); }

QString StreamToBase64(QIODevice &lIn)
{
    // Random-access devices are rewound, so their whole content is encoded whatever the current
    // position; sequential ones give what remains.
    if (!lIn.isSequential())
        lIn.seek(0);
    return StreamToBase64(lIn.readAll());
}

QByteArray Base64Stream(const QString &lIn) { return QByteArray::fromBase64(lIn.toLatin1()); }

QByteArray Base64Stream(const QByteArray &lIn)
{
    if (lIn.isEmpty())
        return QByteArray();
    return QByteArray::fromBase64(lIn.left(lIn.size() - 1));
}

QString Base64Str(const QString &lIn) { return QString::fromUtf8(Base64Stream(lIn)); }

QString Base64StrEnc(const QString &lIn) { return StreamToBase64(toCp1250(lIn)); }

bool Base64StreamToFile(const QString &lIn, const QString &lFileName)
{
    const QByteArray bytes = Base64Stream(lIn);
    // Nothing is written when decoding yields no bytes, whether the input was empty or held
    // nothing decodable.
    if (bytes.isEmpty())
        return false;
    writeAll(lFileName, bytes);
    return true;
}

bool Base64StreamBytesToFile(const QByteArray &lIn, const QString &lFileName)
{
    const QByteArray bytes = Base64Stream(lIn);
    if (bytes.isEmpty())
        return false;
    writeAll(lFileName, bytes);
    return true;
}

} // namespace vkp
