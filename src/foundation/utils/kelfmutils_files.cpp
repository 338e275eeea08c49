/*
 * Wraps Qt file, folder and stream calls into the functions declared in the header. Failures
 * become vkp::Exception through fileError, carrying a Polish message, the name in native form and
 * a reason. All reading goes through readWhole, which opens a closed device and rewinds a
 * random-access one, so every stream function sees the data from its start. All writing goes
 * through writeFile, which replaces the target by way of QSaveFile. Folder functions first strip
 * trailing separators with folder, and listing and bulk deleting share masks, matches and filesOf.
 */
#include "foundation/utils/kelfmutils_files.h"

#include "foundation/utils/codepage.h"
#include "foundation/utils/exception.h"
#include "foundation/utils/kelfmutils_text.h"
#include "foundation/utils/kelsystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace vkp {

namespace {

// Never returns: it builds `what "name": reason` with the name in the platform's separators and
// throws it.
[[noreturn]] void fileError(const QString &what, const QString &name, const QString &reason)
{
    throw Exception(QStringLiteral("%1 \"%2\": %3").arg(what, QDir::toNativeSeparators(name), reason));
}

// QSaveFile writes to a temporary file and replaces name only on commit, so a failed write leaves
// the old file in place. The direct-write fallback writes straight into name where no temporary
// file can be made beside it. A short write counts as failure.
void writeFile(const QString &name, const QByteArray &bytes)
{
    QSaveFile f(name);
    f.setDirectWriteFallback(true);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        fileError(QStringLiteral("Nie można zapisać pliku"), name, f.errorString());
}

QByteArray readWhole(QIODevice &d)
{
    // A device that is already open keeps its mode; a closed one is opened read-only, and a
    // failure throws.
    if (!d.isOpen() && !d.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Nie można odczytać strumienia: %1").arg(d.errorString()));
    // Random-access devices are rewound, so the caller's position does not matter; a sequential
    // device cannot seek and is read from where it stands.
    if (!d.isSequential())
        d.seek(0);
    return d.readAll();
}

// The folder argument without a trailing "/" or "\" (a root stays itself).
QString folder(const QString &s)
{
    QString f = s;
    // The size > 1 bound keeps a lone "/" from becoming empty; "a/b//" gives "a/b".
    while (f.size() > 1 && (f.endsWith(u'/') || f.endsWith(u'\\')))
        f.chop(1);
    return f;
}

// The masks of Maska ("*.txt;*.xml") as expressions matching a whole name in any case.
QList<QRegularExpression> masks(const QString &Maska)
{
    QList<QRegularExpression> r;
    // Empty pieces are skipped and each mask is trimmed, so "*.TXT; *.xml;" gives two expressions.
    for (QString m : Maska.split(u';', Qt::SkipEmptyParts)) {
        m = m.trimmed();
        // A bare "*.*" would match only names with a dot; as "*" it matches every name.
        if (m == QLatin1String("*.*"))
            m = QStringLiteral("*");
        r << QRegularExpression(QRegularExpression::wildcardToRegularExpression(m),
                                QRegularExpression::CaseInsensitiveOption);
    }
    // A Maska with no masks at all (empty, or only semicolons) matches every name.
    if (r.isEmpty())
        r << QRegularExpression(QStringLiteral(".*"), QRegularExpression::DotMatchesEverythingOption);
    return r;
}

bool matches(const QList<QRegularExpression> &m, const QString &name)
{
    for (const QRegularExpression &re : m)
        if (re.match(name).hasMatch())
            return true;
    return false;
}

// The files of the folder (top level, sorted by name) matching Maska.
QFileInfoList filesOf(const QString &path, const QString &Maska)
{
    QFileInfoList r;
    const auto m = masks(Maska);
    // Hidden and system entries are requested too, and the isFile check drops those that are not
    // regular files. A missing folder gives an empty list.
    for (const QFileInfo &fi : QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        if (fi.isFile() && matches(m, fi.fileName()))
            r << fi;
    return r;
}

void copyTree(const QString &src, const QString &dst)
{
    // mkpath also succeeds when dst already exists, so copying into an existing folder merges into
    // it.
    if (!QDir().mkpath(dst))
        fileError(QStringLiteral("Nie można utworzyć folderu"), dst, QStringLiteral("mkpath"));
    const QFileInfoList entries =
        QDir(src).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &fi : entries) {
        const QString target = dst + u'/' + fi.fileName();
        if (fi.isDir()) {
            // A link to a folder is skipped altogether, neither copied nor recreated, so a link
            // back to an ancestor cannot make the recursion loop.
            if (!fi.isSymLink())
                copyTree(fi.filePath(), target);
            continue;
        }
        if (!fi.isFile())
            continue;
        // QFile::copy refuses an existing target, so a file already in dst is removed first.
        if (QFileInfo::exists(target) && !QFile::remove(target))
            fileError(QStringLiteral("Nie można zastąpić pliku"), target, QStringLiteral("remove"));
        QFile in(fi.filePath());
        if (!in.copy(target))
            fileError(QStringLiteral("Nie można skopiować pliku"), fi.filePath(), in.errorString());
    }
}

} // namespace

// ---- streams ----------------------------------------------------------------------

QString ReadTextStream(QIODevice &AStream)
{
    const QByteArray b = readWhole(AStream);
    if (b.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(b.mid(3));
    // The division by two drops an odd last byte; the mark itself is skipped before decoding in
    // every branch.
    if (b.startsWith("\xFF\xFE"))
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(b.constData() + 2), (b.size() - 2) / 2);
    // Big-endian units are assembled by hand, high byte first; the i + 1 bound drops an odd last
    // byte.
    if (b.startsWith("\xFE\xFF")) {
        QString s;
        for (qsizetype i = 2; i + 1 < b.size(); i += 2)
            s += QChar(char16_t((uchar(b[i]) << 8) | uchar(b[i + 1])));
        return s;
    }
    return fromCp1250(b);
}

// Returns true whenever it returns at all, because read and write failures throw instead.
bool SaveStreamToFile(QIODevice &AStream, const QString &lFileName)
{
    writeFile(lFileName, readWhole(AStream));
    return true;
}

bool StreamBytesToFile(const QByteArray &lIn, const QString &lFileName)
{
    writeFile(lFileName, lIn);
    return true;
}

bool StringBytesToFile(const QString &lIn, const QString &lFileName)
{
    QByteArray b;
    b.reserve(lIn.size());
    // Characters up to U+00FF become that single byte, so a byte string held as Latin-1 text is
    // written unchanged; only wider characters go through toCp1250.
    for (QChar c : lIn)
        b += c.unicode() <= 0xFF ? QByteArray(1, char(c.unicode())) : toCp1250(QString(c));
    writeFile(lFileName, b);
    return true;
}

// ---- scrambling ----------------------------------------------------------------------

QByteArray SimpleCrypt(const QByteArray &S, const QByteArray &P)
{
    // sum wraps, and only its low 8 bits are stored. For S "AB" and an empty P the result is the
    // byte 0x83, then "2", "f", "AB".
    unsigned sum = 0;
    QByteArray body = S;
    for (qsizetype i = 0; i < S.size(); ++i) {
        sum += uchar(S[i]);
        if (!P.isEmpty())
            body[i] = char(uchar(S[i]) ^ uchar(P[i % P.size()]));
    }
    return QByteArray(1, char(sum & 0xFF)) + QByteArray::number(S.size()) + 'f' + body;
}

// Reads up to ten digits after the sum byte and requires "f" right after them. It then checks that
// the stated length equals the rest and that the sum of the unscrambled bytes matches the first
// byte. Tracing the "AB" example gives digits "2", length 2, sum 0x83, so the body is returned.
QByteArray SimpleDecrypt(const QByteArray &S, const QByteArray &P)
{
    // The form: sum byte, 1 to 10 decimal digits, "f", the bytes.
    qsizetype i = 1;
    while (i < S.size() && i <= 10 && S[i] >= '0' && S[i] <= '9')
        ++i;
    const bool formed = S.size() >= 3 && i > 1 && i < S.size() && S[i] == 'f';
    // Input not in this form comes back unchanged only when there is no password; with a password
    // the result is empty.
    if (!formed)
        return P.isEmpty() ? S : QByteArray();
    const qint64 length = S.mid(1, i - 1).toLongLong();
    QByteArray body = S.mid(i + 1);
    if (length != body.size())
        return QByteArray();
    unsigned sum = 0;
    // The XOR is undone before adding because SimpleCrypt summed the plain bytes.
    for (qsizetype k = 0; k < body.size(); ++k) {
        if (!P.isEmpty())
            body[k] = char(uchar(body[k]) ^ uchar(P[k % P.size()]));
        sum += uchar(body[k]);
    }
    if ((sum & 0xFF) != uchar(S[0]))
        return QByteArray();
    return body;
}

QString SimpleCryptH(const QString &S, const QString &P)
{
    return SimpleEncodeHexStr(SimpleCrypt(TextToByteString(S), TextToByteString(P)));
}

QString SimpleDecryptH(const QString &S, const QString &P)
{
    return ByteStringToText(SimpleDecrypt(SimpleDecodeHexBytes(S), TextToByteString(P)));
}

std::unique_ptr<QBuffer> SimpleDecrypt(QIODevice &sSource, const QByteArray &P)
{
    const QByteArray plain = SimpleDecrypt(readWhole(sSource), P);
    // An empty result counts as failure, so a scrambled empty input ("0f" with sum 0) also gives
    // nullptr. The buffer is returned open at position 0.
    if (plain.isEmpty())
        return nullptr;
    auto b = std::make_unique<QBuffer>();
    b->setData(plain);
    b->open(QIODevice::ReadWrite);
    return b;
}

// ---- files and folders ---------------------------------------------------------------

std::int64_t FileSize(const QString &aFile)
{
    QFile f(aFile);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.size();
}

bool FileExists(const QString &aFile) { return QFileInfo(aFile).isFile(); }

bool DirectoryExists(const QString &aDirectory) { return QFileInfo(folder(aDirectory)).isDir(); }

bool FileDelete(const QString &aFile)
{
    const QFileInfo fi(aFile);
    // exists() is false for a link whose target is gone, and isSymLink keeps such a link from
    // being reported as deleted while it remains.
    if (!fi.exists() && !fi.isSymLink())
        return true;
    return QFile::remove(aFile);
}

bool FileCopy(const QString &aSource, const QString &aDestination)
{
    if (!QFileInfo(aSource).isFile())
        return false;
    return QFile::copy(aSource, aDestination); // refuses an existing target
}

void FileList(QStringList &L, const QString &lPath, const QString &Maska)
{
    // L is cleared before the check, so a missing folder leaves it empty rather than unchanged.
    L.clear();
    const QString path = folder(lPath);
    if (!QFileInfo(path).isDir())
        return;
    for (const QFileInfo &fi : filesOf(path, Maska))
        L << fi.absoluteFilePath();
}

void DirectoryList(QStringList &L, const QString &lPath, bool lFullPath)
{
    L.clear();
    const QString path = folder(lPath);
    if (!QFileInfo(path).isDir())
        return;
    for (const QFileInfo &fi :
         QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
        L << (lFullPath ? fi.absoluteFilePath() : fi.fileName());
}

void CreateDirectory(const QString &aDirectory)
{
    const QString d = folder(aDirectory);
    if (QFileInfo(d).isDir())
        return;
    // On failure the reason separates a file standing at that name from other failures.
    if (!QDir().mkpath(d))
        fileError(QStringLiteral("Nie można utworzyć folderu"), d,
                  QFileInfo::exists(d) ? QStringLiteral("istnieje plik o tej nazwie") : QStringLiteral("brak dostępu"));
}

void CopyDirectory(const QString &aSource, const QString &aDest)
{
    const QString src = folder(aSource), dst = folder(aDest);
    if (!QFileInfo(src).isDir())
        return;
    // The source is resolved through links, and the target is made absolute because it may not
    // exist yet. The added "/" keeps "a/bc" from counting as inside "a/b".
    const QString srcAbs = QFileInfo(src).canonicalFilePath();
    const QString dstAbs = QFileInfo(dst).absoluteFilePath();
    if (dstAbs == srcAbs || dstAbs.startsWith(srcAbs + u'/'))
        fileError(QStringLiteral("Nie można skopiować folderu"), src, QStringLiteral("cel leży wewnątrz źródła"));
    copyTree(src, dst);
}

void MoveDirectory(const QString &aSource, const QString &aDest)
{
    const QString src = folder(aSource), dst = folder(aDest);
    if (!QFileInfo(src).isDir())
        return;
    if (QFileInfo::exists(dst))
        fileError(QStringLiteral("Nie można przenieść folderu"), src, QStringLiteral("cel już istnieje"));
    if (QDir().rename(src, dst))
        return;
    // Reached when rename fails. A copy error throws before anything is removed.
    CopyDirectory(src, dst); // another file system
    if (!QDir(src).removeRecursively())
        fileError(QStringLiteral("Nie można usunąć folderu"), src, QStringLiteral("brak dostępu"));
}

void DeleteDirectory(const QString &aDirectory, bool lRecursive)
{
    const QString d = folder(aDirectory);
    const QFileInfo fi(d);
    if (!fi.isDir())
        return;
    // isDir is also true for a link to a folder; removing the link as a file leaves its target
    // untouched.
    if (fi.isSymLink()) { // the link goes, never what it points to
        if (!QFile::remove(d))
            fileError(QStringLiteral("Nie można usunąć folderu"), d, QStringLiteral("brak dostępu"));
        return;
    }
    const bool ok = lRecursive ? QDir(d).removeRecursively() : QDir().rmdir(d);
    if (!ok)
        fileError(QStringLiteral("Nie można usunąć folderu"), d,
                  lRecursive ? QStringLiteral("brak dostępu") : QStringLiteral("folder nie jest pusty"));
}

// The third argument is unused. Remove failures are dropped, and a missing folder yields no files.
void DeleteFromFolder(const QString &F, const QString &Maska, int)
{
    for (const QFileInfo &fi : filesOf(folder(F), Maska))
        QFile::remove(fi.filePath());
}

QString PathToHomeFolder()
{
    // Only a vkp::Exception from GetMyDocumentsDir becomes an empty path; any other exception
    // passes through.
    try {
        return GetMyDocumentsDir();
    } catch (const Exception &) {
        return QString();
    }
}

} // namespace vkp
