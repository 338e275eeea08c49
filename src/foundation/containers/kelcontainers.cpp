/*
 * Keeps each dictionary as three parallel string lists: keys, values stored through StringToItem,
 * and IDs as decimal text. Every add, delete and clear changes all three lists, so one index names
 * the same entry in each. The table holds its rows as shared dictionaries and hands out raw
 * pointers that stay valid while the row is held.
 */
#include "foundation/containers/kelcontainers.h"

#include "foundation/utils/kelfmutils.h"

namespace vkp {

int TKelFMDictionary::IndexOf(const QString &Key) const
{
    for (int i = 0; i < fA.size(); ++i)
        if (QString::compare(fA[i], Key, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Keys are stored lower-cased. A key already present in any case keeps its place and its ID, and
// only its value is replaced, without the quote correction that new entries get. With the
// correction on, a new value that starts with a single quote has every single quote turned into a
// double quote, so 'a' becomes "a".
int TKelFMDictionary::AddExt(const QString &Key, const QString &Value, int ID)
{
    const QString k = Key.toLower();
    const int i = IndexOf(k);
    if (i >= 0) {
        fB[i] = StringToItem(Value);
        return i;
    }
    QString v = Value;
    if (fCorrectValue && v.startsWith(QLatin1Char('\'')))
        v.replace(QLatin1Char('\''), QLatin1Char('"'));
    fA << k;
    fB << StringToItem(v);
    fC << QString::number(ID);
    return int(fA.size()) - 1;
}

QString TKelFMDictionary::Get(const QString &Key, const QString &Value) const
{
    const int i = IndexOf(Key);
    return i < 0 ? Value : ItemToString(fB[i]);
}

bool TKelFMDictionary::Get(const QString &Key, QString &Value, int &ID) const
{
    const int i = IndexOf(Key);
    if (i < 0) {
        ID = -1;
        return false;
    }
    Value = ItemToString(fB[i]);
    bool ok = false;
    // An ID that does not parse as an integer reads back as -1, the same value Add stores by
    // default.
    ID = fC[i].toInt(&ok);
    if (!ok)
        ID = -1;
    return true;
}

void TKelFMDictionary::Delete(const QString &Key) { Delete(IndexOf(Key.toLower())); }

void TKelFMDictionary::Delete(int KeyI)
{
    if (KeyI < 0 || KeyI >= fA.size())
        return;
    fA.removeAt(KeyI);
    fB.removeAt(KeyI);
    fC.removeAt(KeyI);
}

void TKelFMDictionary::Clear()
{
    fA.clear();
    fB.clear();
    fC.clear();
}

TKelFMDictionary *TKelFMDataTable::Add()
{
    // Each new row takes the table's current correction setting. Changing the setting later leaves
    // existing rows as they are.
    auto d = std::make_shared<TKelFMDictionary>();
    d->setCorrectValue(fCorrectValue);
    fItems.append(d);
    return d.get();
}

TKelFMDictionary *TKelFMDataTable::AddItem(const QString &lName, const QString &lValue)
{
    TKelFMDictionary *d = Add();
    d->Add(lName, lValue);
    return d;
}

void TKelFMDataTable::Delete(int KeyI)
{
    if (KeyI >= 0 && KeyI < fItems.size())
        fItems.removeAt(KeyI);
}

// An index outside the table gives an empty string, not Default. Default only covers a missing key
// in an existing row.
QString TKelFMDataTable::FindValue(int KeyI, const QString &Key, const QString &Default) const
{
    if (KeyI < 0 || KeyI >= fItems.size())
        return QString();
    return fItems[KeyI]->Get(Key, Default);
}

TKelFMDictionary *TKelFMDataTable::getItem(int I) const
{
    return (I >= 0 && I < fItems.size()) ? fItems[I].get() : nullptr;
}

} // namespace vkp
