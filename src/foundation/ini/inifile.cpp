/*
 * Keeps the INI file as a list of lines in fText and answers every read and write by scanning
 * those lines, or through fFastReadCache when FastRead is on. load() turns the file into lines and
 * then builds the cache, and the later writes edit the lines and set fChanges. saveNow() writes
 * the lines back only while fChanges is set, plain through QSaveFile or encrypted through
 * TKelCrypto. The cache and the section list (flastSections) are derived from fText, so every
 * change of whole lines must call forgetSections() and CacheData(), or reads would see stale data.
 */
#include "foundation/ini/inifile.h"

#include "foundation/crypto/kelcrypto.h"
#include "foundation/utils/codepage.h"
#include "foundation/utils/exception.h"
#include "foundation/utils/keltextfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <cstdio>

namespace vkp {

namespace {

inline bool isHeader(const QString &trimmed) { return trimmed.startsWith(u'['); }

inline bool isComment(const QString &trimmed) { return trimmed.startsWith(u'#') || trimmed.startsWith(u';'); }

// The text between the first and the last character of a header line.
inline QString headerName(const QString &trimmed) { return trimmed.mid(1, trimmed.size() - 2).trimmed(); }

// Both parts are trimmed and lowered, so "[ Main ]" with "Key" and "main" with " key" give the
// same key, "[main]:key".
inline QString cacheKey(const QString &section, const QString &name)
{
    return u'[' + section.trimmed().toLower() + QStringLiteral("]:") + name.trimmed().toLower();
}

// A stored line must stay one line: "a\r\nb" is kept as "a#13#10b".
QString escapeValue(QString v)
{
    v.replace(u'\r', QLatin1String("#13"));
    v.replace(u'\n', QLatin1String("#10"));
    return v;
}

QString unescapeValue(QString v)
{
    v.replace(QLatin1String("#13"), QLatin1String("\r"));
    v.replace(QLatin1String("#10"), QLatin1String("\n"));
    return v;
}

// A plain file begins (after blanks, tabs, "#", ";", BEL and byte-order-mark
// bytes) with "["; anything else of 4 bytes or more is an encrypted file.
bool takenAsEncrypted(const QByteArray &bytes)
{
    // Skips the leading bytes that may come before a plain file's first "[" header (BOM bytes,
    // blanks, comment signs, BEL).
    int i = 0;
    while (i < bytes.size()) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == ' ' || b == '\t' || b == '#' || b == ';' || b == 7 || b == 0xEF || b == 0xBB || b == 0xBF)
            ++i;
        else
            break;
    }
    if (i < bytes.size() && bytes[i] == '[')
        return false;
    // With no "[" found, files of fewer than 4 bytes (empty included) count as plain: "ab" is read
    // as text, while "abcd" goes to decryption.
    return bytes.size() >= 4;
}

QString decodeText(const QByteArray &bytes)
{
    // The BOM is removed only for the UTF-8 attempt; the CP1250 fallback gets the untouched bytes.
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = dec.decode(body);
    // Text that is not valid UTF-8, or that decodes to nothing, is read as CP1250 instead.
    if (!dec.hasError() && !text.isEmpty())
        return text;
    return fromCp1250(bytes);
}

QString joinLines(const QStringList &lines)
{
    QString s;
    for (const QString &l : lines) {
        s += l;
        // Every line, the last one included, ends with CR LF.
        s += QLatin1String("\r\n");
    }
    return s;
}

} // namespace

// Encryption is on only when a pass phrase is given and lEncrypt asks for it; an empty pass phrase
// always means a plain file.
TIniFile::TIniFile(const QString &lFileName, const QString &lPass, bool lEncrypt)
    : fFileName(lFileName), fPassword(lPass), fEncrypt(!lPass.isEmpty() && lEncrypt),
      fCrypt(std::make_unique<TKelCrypto>())
{
    load();
}

TIniFile::~TIniFile()
{
    // Nothing may leave the destructor, and saveNow() throws when RaiseSaveFail is on.
    try {
        saveNow(false);
    } catch (...) {
    }
}

void TIniFile::load()
{
    if (!fFileName.isEmpty() && QFileInfo(fFileName).isFile()) {
        QFile f(fFileName);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.readAll();
            f.close();
            // Five zero bytes mark the file as corrupted; fText stays empty and nothing is saved
            // until a write sets fChanges.
            if (bytes.size() >= 5 && bytes.left(5) == QByteArray(5, '\0')) {
                fCorrupted = true;
            } else if (takenAsEncrypted(bytes) || (!fPassword.isEmpty() && decrypts())) {
                const QString text = decrypted();
                if (text == QLatin1String(TKelCrypto::BadPass)) {
                    // fText stays empty, and the flag stops saveNow() from ever overwriting a file
                    // it could not read.
                    fIncorectPassword = true;
                } else {
                    fText = SplitTextLines(text);
                    // An encrypted file opened without encryption is rewritten plain at once, and
                    // a plain file opened with encryption is rewritten encrypted at once.
                    if (!fEncrypt) {
                        fChanges = true;
                        saveNow(false);
                    }
                }
            } else {
                fText = SplitTextLines(decodeText(bytes));
                if (fEncrypt) {
                    fChanges = true;
                    saveNow(false);
                }
            }
        }
    }
    // Runs on every path, so the cache matches fText even when nothing was read.
    CacheData();
}

QString TIniFile::decrypted() const
{
    try {
        // Any exception from decryption is turned into the BadPass text, so callers compare
        // against one value.
        return fCrypt->DecryptTextFromFile(fFileName, fPassword);
    } catch (const std::exception &) {
        return QString::fromLatin1(TKelCrypto::BadPass);
    }
}

// An encrypted file may happen to begin with "[" (its first bytes are random):
// with a pass phrase at hand, the check of the decrypted text decides.
bool TIniFile::decrypts() const { return decrypted() != QLatin1String(TKelCrypto::BadPass); }

QString TIniFile::lookup(const QString &Section, const QString &Name, bool *found) const
{
    *found = false;
    // The cache holds escaped values, so both paths unescape before returning.
    if (fFastRead) {
        auto it = fFastReadCache.constFind(cacheKey(Section, Name));
        if (it == fFastReadCache.constEnd())
            return QString();
        *found = true;
        return unescapeValue(it.value());
    }
    const QString lsec = Section.trimmed().toLower();
    const QString lname = Name.trimmed().toLower();
    // An empty section name matches the lines before the first header, which start out "in
    // section".
    bool inSection = lsec.isEmpty();
    for (const QString &line : fText) {
        const QString t = line.trimmed();
        if (isHeader(t)) {
            // Each header switches the match on or off, so later sections of the same name are
            // searched as well.
            inSection = headerName(t).toLower() == lsec;
            continue;
        }
        if (!inSection || isComment(t))
            continue;
        const int eq = int(t.indexOf(u'='));
        if (eq < 0 || t.left(eq).trimmed().toLower() != lname)
            continue;
        *found = true;
        // The first matching entry wins.
        return unescapeValue(t.mid(eq + 1).trimmed());
    }
    return QString();
}

QString TIniFile::ReadString(const QString &Section, const QString &Name, const QString &Default) const
{
    bool found = false;
    QString v = lookup(Section, Name, &found);
    return found ? v : Default;
}

int TIniFile::ReadInteger(const QString &Section, const QString &Name, int Default) const
{
    bool found = false;
    const QString v = lookup(Section, Name, &found);
    bool ok = false;
    // Only base 10 is accepted, so "0x10" or "12a" give the default.
    const int r = v.trimmed().toInt(&ok, 10);
    return found && ok ? r : Default;
}

double TIniFile::ReadFloat(const QString &Section, const QString &Name, double Default) const
{
    bool found = false;
    const QString v = lookup(Section, Name, &found);
    bool ok = false;
    const double r = v.trimmed().toDouble(&ok);
    return found && ok ? r : Default;
}

bool TIniFile::ReadBool(const QString &Section, const QString &Name, bool Default) const
{
    bool found = false;
    const QString v = lookup(Section, Name, &found).trimmed().toLower();
    if (!found)
        return Default;
    // A found but empty value is false, not the default.
    if (v.isEmpty() || v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("0"))
        return false;
    if (v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("-1"))
        return true;
    bool ok = false;
    const double d = v.toDouble(&ok);
    // Any other number decides by being non-zero ("2" is true, "0.0" false), and words that are
    // not numbers are false.
    return ok && d != 0.0;
}

void TIniFile::WriteString(const QString &Section, const QString &Name, const QString &W)
{
    const QString value = escapeValue(W);
    const QString lsec = Section.trimmed().toLower();
    const QString lname = Name.trimmed().toLower();
    // The name is written as given, untrimmed; only the search for it is trimmed and lowered.
    const QString newLine = Name + u'=' + value;

    // The first section of that name: its header line (-1: the lines before
    // any header, for the unnamed section).
    int header = -2;
    if (lsec.isEmpty()) {
        header = -1;
    } else {
        for (int i = 0; i < fText.size(); ++i) {
            const QString t = fText[i].trimmed();
            if (isHeader(t) && headerName(t).toLower() == lsec) {
                header = i;
                break;
            }
        }
    }

    bool changed = false;
    if (header == -2) {
        // A missing section is added at the end, and since a header was added the section list is
        // invalidated.
        fText.append(u'[' + Section + u']');
        fText.append(newLine);
        forgetSections();
        changed = true;
    } else {
        int entry = -1;
        for (int i = header + 1; i < fText.size(); ++i) {
            const QString t = fText[i].trimmed();
            if (isHeader(t))
                break;
            if (isComment(t))
                continue;
            const int eq = int(t.indexOf(u'='));
            if (eq >= 0 && t.left(eq).trimmed().toLower() == lname) {
                entry = i;
                break;
            }
        }
        if (entry < 0) {
            // A new entry goes right under the header, before any existing entries.
            fText.insert(header + 1, newLine);
            changed = true;
        } else {
            const QString t = fText[entry].trimmed();
            // Values are compared trimmed, so writing "x " over "x" counts as no change and keeps
            // the old line.
            if (t.mid(t.indexOf(u'=') + 1).trimmed() != value.trimmed()) {
                fText[entry] = newLine;
                changed = true;
            }
        }
    }
    // The cache is updated even when the line was not changed, and holds the escaped, trimmed
    // value as CacheData() would.
    if (fFastRead)
        fFastReadCache.insert(cacheKey(Section, Name), value.trimmed());
    if (changed)
        fChanges = true;
}

void TIniFile::WriteInteger(const QString &Section, const QString &Name, int W)
{
    WriteString(Section, Name, QString::number(W));
}

void TIniFile::WriteFloat(const QString &Section, const QString &Name, double W)
{
    // Fifteen significant digits, so 0.1 comes back as 0.1 and not as 0.1000000000000000055.
    WriteString(Section, Name, QString::number(W, 'g', 15));
}

void TIniFile::WriteBool(const QString &Section, const QString &Name, bool W)
{
    // -1 for true; ReadBool() reads both "-1" and "true" as true.
    WriteString(Section, Name, W ? QStringLiteral("-1") : QStringLiteral("0"));
}

void TIniFile::EraseSection(const QString &lSection)
{
    const QString lsec = lSection.trimmed().toLower();
    QStringList kept;
    kept.reserve(fText.size());
    bool erasing = false, erased = false;
    for (const QString &line : std::as_const(fText)) {
        const QString t = line.trimmed();
        // Each header restarts the decision, so every section of that name is dropped up to the
        // next header, while the lines before the first header are kept.
        if (isHeader(t))
            erasing = headerName(t).toLower() == lsec;
        if (erasing)
            erased = true;
        else
            kept.append(line);
    }
    if (!erased)
        return;
    fText = kept;
    fChanges = true;
    forgetSections();
    CacheData();
}

QStringList TIniFile::lastSections() const
{
    // The list is rebuilt on the first call after forgetSections(), then reused.
    if (!fSectionsValid) {
        flastSections.clear();
        for (const QString &line : fText) {
            const QString t = line.trimmed();
            if (isHeader(t))
                flastSections.append(headerName(t));
        }
        fSectionsValid = true;
    }
    return flastSections;
}

void TIniFile::ReadSections(QStringList &L) const { L = lastSections(); }

void TIniFile::ReadSection(const QString &Section, QStringList &L) const
{
    L.clear();
    const QString lsec = Section.trimmed().toLower();
    int i = 0;
    // When the section is missing, i ends at fText.size(), the second loop does not run and L
    // stays empty.
    for (; i < fText.size(); ++i) {
        const QString t = fText[i].trimmed();
        if (isHeader(t) && headerName(t).toLower() == lsec)
            break;
    }
    for (++i; i < fText.size(); ++i) {
        const QString t = fText[i].trimmed();
        if (isHeader(t))
            break;
        // Comments and blank lines are included; ReadFields() filters them.
        L.append(t);
    }
}

void TIniFile::ReadFields(const QString &Section, QStringList &L) const
{
    QStringList lines;
    ReadSection(Section, lines);
    L.clear();
    for (const QString &t : std::as_const(lines)) {
        const int eq = int(t.indexOf(u'='));
        // Comment lines are skipped even when they hold "=".
        if (eq >= 0 && !isComment(t))
            L.append(t.left(eq).trimmed());
    }
}

bool TIniFile::SectionExists(const QString &Section) const
{
    // Trimmed and compared without case, as the other lookups do.
    return lastSections().contains(Section.trimmed(), Qt::CaseInsensitive);
}

bool TIniFile::ValueExists(const QString &Section, const QString &Name) const
{
    bool found = false;
    lookup(Section, Name, &found);
    return found;
}

int TIniFile::SectionsCount() const { return int(lastSections().size()); }

void TIniFile::CacheData()
{
    fFastReadCache.clear();
    if (!fFastRead)
        return;
    QString section;
    for (const QString &line : std::as_const(fText)) {
        const QString t = line.trimmed();
        if (isHeader(t)) {
            section = headerName(t);
            continue;
        }
        if (isComment(t))
            continue;
        const int eq = int(t.indexOf(u'='));
        if (eq < 0)
            continue;
        const QString key = cacheKey(section, t.left(eq));
        // Entries of every section with the same name share keys, so the first one in the file
        // wins, which matches what lookup() finds when it scans.
        if (!fFastReadCache.contains(key)) // the first entry wins, as in a scan
            fFastReadCache.insert(key, t.mid(eq + 1).trimmed());
    }
}

void TIniFile::Clear()
{
    if (fText.isEmpty())
        return;
    fText.clear();
    fChanges = true;
    forgetSections();
    // There are no lines left, so an empty cache is what CacheData() would build.
    fFastReadCache.clear();
}

void TIniFile::setText(const QStringList &lLines)
{
    if (lLines == fText)
        return;
    fText = lLines;
    fChanges = true;
    forgetSections();
    CacheData();
}

void TIniFile::setFastRead(bool lOn)
{
    fFastRead = lOn;
    // Turning the cache off also empties it, and turning it on rebuilds it from fText.
    CacheData();
}

void TIniFile::setEncrypt(bool lOn)
{
    if (lOn == fEncrypt)
        return;
    fEncrypt = lOn;
    if (!lOn) {
        fChanges = true;
        // Turning encryption off writes the file plain at once, even when it is read-only; turning
        // it on waits for the next save.
        saveNow(true);
    }
}

void TIniFile::setNewPassword(const QString &lPass)
{
    if (lPass == fPassword)
        return;
    fPassword = lPass;
    fChanges = true;
}

bool TIniFile::SaveFile(const QString &lFileName, const QString &lPass)
{
    if (!lFileName.isEmpty()) {
        fFileName = lFileName;
        fChanges = true;
    }
    // A new name or pass phrase forces a write even when no line changed.
    if (!lPass.isEmpty()) {
        fPassword = lPass;
        fChanges = true;
    }
    return saveNow(false);
}

bool TIniFile::saveNow(bool ignoreReadOnly)
{
    // fChanges stays set when nothing is written, so a later save retries.
    if (!fChanges || (fReadOnly && !ignoreReadOnly) || fIncorectPassword || fFileName.isEmpty())
        return false;
    try {
        // Encryption needs both the flag and a pass phrase; otherwise the file is written plain.
        if (!fPassword.isEmpty() && fEncrypt) {
            // Written beside the file and moved over it, so a failed write
            // leaves the old file whole.
            const QString tmp = fFileName + QStringLiteral(".tmp~");
            fCrypt->EncryptTextToFile(joinLines(fText), tmp, fPassword);
            if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(fFileName).constData()) != 0) {
                QFile::remove(tmp);
                throw Exception(QStringLiteral("Nie można zapisać pliku %1.").arg(fFileName));
            }
        } else {
            QSaveFile f(fFileName);
            if (!f.open(QIODevice::WriteOnly))
                throw Exception(f.errorString());
            const QByteArray data = joinLines(fText).toUtf8();
            // QSaveFile replaces the file only on commit(), so a short write leaves the old file
            // in place.
            if (f.write(data) != data.size() || !f.commit())
                throw Exception(f.errorString());
        }
    } catch (const std::exception &e) {
        // Every failure becomes vkp::Exception when RaiseSaveFail is on; otherwise the result is
        // just false.
        if (fRaiseSaveFail)
            throw Exception(QString::fromUtf8(e.what()));
        return false;
    }
    // Cleared only after a successful write.
    fChanges = false;
    return true;
}

} // namespace vkp
