#pragma once
// TIniFile: the library's own INI file. The whole file is kept as lines in
// memory; sections and names match without regard to letter case; the file is
// written back (UTF-8 without byte-order mark, CR LF line ends) only when a
// line changed, and optionally kept encrypted with a pass phrase.
//
// A plain file begins, after optional blanks, tabs, "#", ";", the byte 7 and
// byte-order-mark bytes, with "["; any file of 4 bytes or more that does not is
// taken as encrypted. A file that cannot be decrypted (IncorectPassword) or
// whose first 5 bytes are zero (Corrupted) is never overwritten by accident:
// the first is never saved, the second only after something was written.
//
// Line breaks inside values are stored as "#13" (CR) and "#10" (LF);
// booleans are written "-1" / "0".
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

namespace vkp {

class TKelCrypto;

class TIniFile {
public:
    // Loads the file. Encrypt = (lPass not empty) and lEncrypt; a plain file
    // opened for encryption is written back encrypted at once, an encrypted one
    // opened without it is written back plain at once.
    explicit TIniFile(const QString &lFileName, const QString &lPass = QString(), bool lEncrypt = true);
    // Saves pending changes (errors are not raised from here).
    ~TIniFile();
    TIniFile(const TIniFile &) = delete;
    TIniFile &operator=(const TIniFile &) = delete;

    QString ReadString(const QString &Section, const QString &Name, const QString &Default) const;
    int ReadInteger(const QString &Section, const QString &Name, int Default) const;
    // "." as decimal mark.
    double ReadFloat(const QString &Section, const QString &Name, double Default) const;
    // "false", "no", "0", "" -> false; "true", "yes", "-1" -> true; other
    // numbers: non-zero is true; other words false.
    bool ReadBool(const QString &Section, const QString &Name, bool Default) const;

    void WriteString(const QString &Section, const QString &Name, const QString &W);
    void WriteInteger(const QString &Section, const QString &Name, int W);
    void WriteFloat(const QString &Section, const QString &Name, double W);
    void WriteBool(const QString &Section, const QString &Name, bool W);

    // Removes every section of that name with all its lines.
    void EraseSection(const QString &lSection);
    // Section names in file order (L is cleared first).
    void ReadSections(QStringList &L) const;
    // Every trimmed line of the first section of that name, empty ones included.
    void ReadSection(const QString &Section, QStringList &L) const;
    // The trimmed names of the entries of the first section of that name.
    void ReadFields(const QString &Section, QStringList &L) const;
    bool SectionExists(const QString &Section) const;
    // Whether the reads find an entry of that name (whatever its value, empty included).
    bool ValueExists(const QString &Section, const QString &Name) const;
    int SectionsCount() const;
    // Rebuilds the key cache (when FastRead is on).
    void CacheData();
    // Removes all lines.
    void Clear();

    void UpdateFile() { SaveFile(); }
    // Saves when something changed (and the file is not read-only, its pass
    // phrase was right and it has a name). A given name or pass phrase replaces
    // the current one first and counts as a change. True when the file was
    // written. A failure raises vkp::Exception when RaiseSaveFail is set.
    bool SaveFile(const QString &lFileName = QString(), const QString &lPass = QString());

    bool FastRead() const { return fFastRead; }
    void setFastRead(bool lOn);
    bool Encrypt() const { return fEncrypt; }
    // Off: the file is saved plain at once (even when read-only); on: at the next save.
    void setEncrypt(bool lOn);
    QString newPassword() const { return fPassword; }
    void setNewPassword(const QString &lPass);
    bool ReadOnly() const { return fReadOnly; }
    void setReadOnly(bool lOn) { fReadOnly = lOn; }
    bool RaiseSaveFail() const { return fRaiseSaveFail; }
    void setRaiseSaveFail(bool lOn) { fRaiseSaveFail = lOn; }
    bool IncorectPassword() const { return fIncorectPassword; }
    bool Corrupted() const { return fCorrupted; }
    // Whether the lines differ from the file.
    bool Changed() const { return fChanges; }
    QStringList lastSections() const;
    const QStringList &Text() const { return fText; }
    // Replaces all lines.
    void setText(const QStringList &lLines);
    QString FileName() const { return fFileName; }

private:
    void load();
    bool saveNow(bool ignoreReadOnly);
    QString decrypted() const;
    bool decrypts() const;
    QString lookup(const QString &Section, const QString &Name, bool *found) const;
    void forgetSections() { fSectionsValid = false; }

    QString fFileName;
    QStringList fText;
    bool fIncorectPassword = false;
    QString fPassword;
    bool fChanges = false;
    bool fCorrupted = false;
    mutable QStringList flastSections;
    mutable bool fSectionsValid = false;
    bool fFastRead = true;
    QHash<QString, QString> fFastReadCache; // "[section]:name" (lower case) -> raw value
    bool fReadOnly = false;
    bool fEncrypt = false;
    bool fRaiseSaveFail = false;
    std::unique_ptr<TKelCrypto> fCrypt;
};

} // namespace vkp
