#pragma once
// TKelConfig: a small section/name/value store in the SQLite table
// "ce_config", either in a database file of its own or in a database the
// caller already has. Sections and names are kept in lower case. Without a
// database (no file could be opened) reads give their defaults and writes do
// nothing. Values are always bound as parameters, never pasted into SQL.
#include <QString>

namespace vkp {

class TKelDatabase;

class TKelConfig {
public:
    static const char *const TableName;       // "ce_config"
    static const char *const TableDefinition; // its table-definition text

    // Opens (creating when missing) the SQLite file lFileName; when that fails,
    // the same name with "1" to "5" before the extension, the first that opens
    // wins. With fTestSave the counter "global"/"licznik" is increased once, and
    // a file where that write fails counts as failed too.
    TKelConfig(const QString &lFileName, bool fTestSave = false);
    // Uses a database the caller owns (and keeps owning); brings the table up to date.
    static TKelConfig *CreateDB(TKelDatabase *lKelDB);
    ~TKelConfig();
    TKelConfig(const TKelConfig &) = delete;
    TKelConfig &operator=(const TKelConfig &) = delete;

    QString GetValue(const QString &S, const QString &N, const QString &D) const;
    QString GetValue(const QString &S, const QString &N, const char *D) const { return GetValue(S, N, QString::fromUtf8(D)); }
    int GetValue(const QString &S, const QString &N, int D) const;
    bool GetValue(const QString &S, const QString &N, bool D) const;
    // False when there is no database or the write failed.
    bool SetValue(const QString &S, const QString &N, const QString &V);
    bool SetValue(const QString &S, const QString &N, const char *V) { return SetValue(S, N, QString::fromUtf8(V)); }
    bool SetValue(const QString &S, const QString &N, int V);
    bool SetValue(const QString &S, const QString &N, bool V);

    TKelDatabase *KelDB() const { return fKelDB; }
    // The file actually opened (empty for CreateDB or when none opened).
    QString FileName() const { return fFileName; }

    QString Value1() const { return fVal1; }
    void setValue1(const QString &v) { fVal1 = v; }
    QString Value2() const { return fVal2; }
    void setValue2(const QString &v) { fVal2 = v; }
    QString Value3() const { return fVal3; }
    void setValue3(const QString &v) { fVal3 = v; }
    bool Check1() const { return fChk1; }
    void setCheck1(bool v) { fChk1 = v; }
    bool Check2() const { return fChk2; }
    void setCheck2(bool v) { fChk2 = v; }
    bool Check3() const { return fChk3; }
    void setCheck3(bool v) { fChk3 = v; }

    // The names tried by the constructor, in order.
    static QStringList CandidateNames(const QString &lFileName);

private:
    TKelConfig() = default;
    bool open(const QString &lName, bool fTestSave);

    TKelDatabase *fKelDB = nullptr;
    bool fKelDBCreated = false;
    QString fFileName;
    QString fVal1, fVal2, fVal3;
    bool fChk1 = false, fChk2 = false, fChk3 = false;
};

} // namespace vkp
