#pragma once
// Text dictionaries and tables of them (records carried by scripts), and the
// small item object hung on the lines of choice lists.
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace vkp {

// Keys lower-cased and unique, found by a linear, case-insensitive search;
// values kept in their one-line form (CR as "#13", LF as "#10").
class TKelFMDictionary {
public:
    int Add(const QString &Key, const QString &Value) { return AddExt(Key, Value, -1); }
    int AddExt(const QString &Key, const QString &Value, int ID);
    QString Get(const QString &Key, const QString &Value) const;
    QString GetItem(const QString &Key, const QString &Value) const { return Get(Key, Value); }
    // False (ID -1, Value unchanged) for a missing key.
    bool Get(const QString &Key, QString &Value, int &ID) const;
    void Delete(const QString &Key);
    void Delete(int KeyI);
    void Clear();
    QString GetKey(int I) const { return fA.value(I); }
    QString GetValue(int I) const { return fB.value(I); } // the stored one-line form
    int Count() const { return int(fA.size()); }
    bool CorrectValue() const { return fCorrectValue; }
    void setCorrectValue(bool b) { fCorrectValue = b; }
    int IndexOf(const QString &Key) const;

private:
    QStringList fA, fB, fC;
    bool fCorrectValue = false;
};

class TKelFMDataTable {
public:
    TKelFMDictionary *Add();
    TKelFMDictionary *AddItem(const QString &lName, const QString &lValue);
    // A row with each column of the current row of a query result (TKelTable).
    template <typename Table>
    TKelFMDictionary *AddRow(Table *T)
    {
        if (!T)
            return nullptr;
        TKelFMDictionary *d = Add();
        for (int i = 0; i < T->ColCount(); ++i)
            d->Add(T->GetColumnName(i), T->GetFields(i));
        return d;
    }
    void Delete(int KeyI);
    QString FindValue(int KeyI, const QString &Key, const QString &Default) const;
    void Clear() { fItems.clear(); }
    TKelFMDictionary *getItem(int I) const;
    // Row I shared with the caller (a script's reference outlives a Delete); null outside the table.
    std::shared_ptr<TKelFMDictionary> getShared(int I) const { return I >= 0 && I < fItems.size() ? fItems[I] : nullptr; }
    int Count() const { return int(fItems.size()); }
    bool CorrectValue() const { return fCorrectValue; }
    void setCorrectValue(bool b) { fCorrectValue = b; }

private:
    bool fCorrectValue = false;
    QVector<std::shared_ptr<TKelFMDictionary>> fItems;
};

class TKelFMUniItem {
public:
    TKelFMUniItem(const QString &lA = QString(), const QString &lB = QString(), const QString &lC = QString())
        : Name(lA), Value(lB), Value2(lC)
    {
    }
    virtual ~TKelFMUniItem() = default;
    QString Name, Value, Value2;
};

} // namespace vkp
