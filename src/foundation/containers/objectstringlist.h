/*
 * Stores caption/object pairs in one vector and owns each object. Delete, Remove, Clear and the
 * destructor free the object, while Extract and setItem hand it back without freeing it. In sorted
 * mode, lookups and inserts use a case-insensitive binary search; unsorted, Add appends and
 * lookups scan from the front. IndexOf remembers the caption and index it found so Next can step
 * through the entries that follow with the same caption.
 */
#pragma once
// An owning, caption-keyed list: captions are kept sorted (case-insensitive,
// duplicates allowed), each with one object the list owns.
#include <QString>
#include <QVector>

#include <algorithm>
#include <memory>
#include <utility>

namespace vkp {

template <typename T>
class TObjectStringList {
public:
    TObjectStringList() = default;
    // Copying is refused because two lists would then delete the same objects.
    TObjectStringList(const TObjectStringList &) = delete;
    TObjectStringList &operator=(const TObjectStringList &) = delete;
    ~TObjectStringList() { Clear(); }

    // Inserts at the sorted place; a caption already present goes before the
    // existing entries, so find/IndexOf give the newest. Takes ownership of O.
    int Add(const QString &lCaption, T *O)
    {
        // lowerBound gives the first entry not less than the caption. For example, with captions
        // a, b, b, c, adding B returns 1 and lands ahead of both b entries.
        int i = fSorted ? lowerBound(lCaption) : int(fList.size());
        fList.insert(i, Entry{lCaption, O});
        return i;
    }

    T *find(const QString &lCaption) const
    {
        int i = firstIndex(lCaption);
        return i < 0 ? nullptr : fList[i].object;
    }

    int IndexOf(const QString &lCaption)
    {
        int i = firstIndex(lCaption);
        fLastFindIndexOf = lCaption;
        fLastFindIndexOfIndex = i;
        return i;
    }

    int IndexOf(const T *O) const
    {
        for (int i = 0; i < fList.size(); ++i)
            if (fList[i].object == O)
                return i;
        return -1;
    }

    bool ContainsKey(const QString &lCaption) const { return firstIndex(lCaption) >= 0; }

    // The next entry with exactly the remembered caption (see IndexOf).
    int Next(int lK = -1, const QString &lS = QString())
    {
        if (lK >= 0)
            fLastFindIndexOfIndex = lK;
        if (!lS.isEmpty())
            fLastFindIndexOf = lS;
        if (fLastFindIndexOfIndex < 0 || fLastFindIndexOf.isEmpty())
            return -1;
        ++fLastFindIndexOfIndex;
        // Next compares captions exactly and case-sensitively, unlike the lookups. It moves the
        // remembered index forward even when the match then fails.
        if (fLastFindIndexOfIndex < fList.size() && fList[fLastFindIndexOfIndex].caption == fLastFindIndexOf)
            return fLastFindIndexOfIndex;
        return -1;
    }

    int Count() const { return int(fList.size()); }

    void Clear()
    {
        // The list is emptied before any object is deleted, so code reached from a destructor
        // finds no entry pointing at a freed object.
        auto old = std::exchange(fList, {});
        for (auto &e : old)
            delete e.object;
    }

    void Delete(int i)
    {
        if (i < 0 || i >= fList.size())
            return;
        T *o = fList[i].object;
        // The entry leaves the list before its object is freed.
        fList.removeAt(i);
        delete o;
    }
    void Delete(const T *O) { Delete(IndexOf(O)); }
    void Remove(const QString &lCaption) { Delete(firstIndex(lCaption)); }

    // Gives up ownership of the entry's object and removes the entry.
    T *Extract(int i)
    {
        if (i < 0 || i >= fList.size())
            return nullptr;
        T *o = fList[i].object;
        fList.removeAt(i);
        return o;
    }

    T *getItem(int i) const { return (i >= 0 && i < fList.size()) ? fList[i].object : nullptr; }
    // Replaces the object without freeing the old one (it passes back to the caller).
    void setItem(int i, T *O)
    {
        if (i >= 0 && i < fList.size())
            fList[i].object = O;
    }
    QString getCaptionItem(int i) const { return (i >= 0 && i < fList.size()) ? fList[i].caption : QString(); }
    void setCaptionItem(int i, const QString &S)
    {
        // The entry keeps its index. In sorted mode, later binary searches assume the captions are
        // still in order.
        if (i >= 0 && i < fList.size())
            fList[i].caption = S;
    }
    // nullptr for a missing caption.
    T *getValueItem(const QString &lCaption) const { return find(lCaption); }
    void setValueItem(const QString &lCaption, T *O)
    {
        int i = firstIndex(lCaption);
        if (i < 0)
            Add(lCaption, O);
        else
            fList[i].object = O;
    }

    bool Sorted() const { return fSorted; }
    void setSorted(bool s)
    {
        if (s && !fSorted) {
            // stable_sort keeps equal captions in their current relative order. Turning sorting
            // off leaves the order as it is.
            std::stable_sort(fList.begin(), fList.end(), [](const Entry &a, const Entry &b) {
                return QString::compare(a.caption, b.caption, Qt::CaseInsensitive) < 0;
            });
        }
        fSorted = s;
    }

private:
    struct Entry {
        QString caption;
        T *object = nullptr;
    };

    int lowerBound(const QString &c) const
    {
        int lo = 0, hi = int(fList.size());
        while (lo < hi) {
            // With 4 entries the first probe is index 2. lo ends at the first caption not less
            // than c, or at Count when every caption is less.
            int mid = (lo + hi) / 2;
            if (QString::compare(fList[mid].caption, c, Qt::CaseInsensitive) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    int firstIndex(const QString &c) const
    {
        if (fSorted) {
            int i = lowerBound(c);
            // Only the lowerBound position is checked, which is the first of any run of equal
            // captions.
            return (i < fList.size() && QString::compare(fList[i].caption, c, Qt::CaseInsensitive) == 0) ? i : -1;
        }
        for (int i = 0; i < fList.size(); ++i)
            if (QString::compare(fList[i].caption, c, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }

    QVector<Entry> fList;
    bool fSorted = true;
    QString fLastFindIndexOf;
    int fLastFindIndexOfIndex = -1;
};

} // namespace vkp
