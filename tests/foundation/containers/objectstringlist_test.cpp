/*
 * Checks TObjectStringList, a list of captions paired with owned object pointers and kept sorted
 * without regard to case. Item counts live instances. That shows Delete, Remove and Clear destroy
 * what they drop, setItem hands the old object back, and the list destroys the rest when it goes
 * out of scope. IndexOf remembers its search, and Next then moves on only to the following entry
 * whose caption matches exactly.
 */
#include "foundation/containers/objectstringlist.h"

#include <gtest/gtest.h>

using namespace vkp;

namespace {
// Counts live objects so ownership faults show.
struct Item {
    // Counts the Item objects alive across all tests; both tests expect it back at 0.
    static int alive;
    int v;
    explicit Item(int x) : v(x) { ++alive; }
    ~Item() { --alive; }
};
int Item::alive = 0;
} // namespace

TEST(ObjectStringListTest, SortedCaseInsensitiveNewestFirstAndOwning)
{
    {
        TObjectStringList<Item> l;
        l.Add(QStringLiteral("b"), new Item(1));
        l.Add(QStringLiteral("a"), new Item(2));
        l.Add(QStringLiteral("A"), new Item(3)); // same caption: goes before the existing one
        l.Add(QStringLiteral("c"), new Item(4));
        ASSERT_EQ(l.Count(), 4);
        // The sorted order is "A"(3), "a"(2), "b"(1), "c"(4).
        EXPECT_EQ(l.getCaptionItem(0), QStringLiteral("A"));
        // find ignores case and returns the first match, the newest "A".
        EXPECT_EQ(l.find(QStringLiteral("a"))->v, 3);
        EXPECT_EQ(l.find(QStringLiteral("B"))->v, 1);
        EXPECT_EQ(l.find(QStringLiteral("x")), nullptr);
        EXPECT_TRUE(l.ContainsKey(QStringLiteral("C")));

        // IndexOf then Next visits further entries with exactly that caption.
        EXPECT_EQ(l.IndexOf(QStringLiteral("a")), 0);
        EXPECT_EQ(l.Next(), 1); // entry 1 is exactly "a"
        EXPECT_EQ(l.IndexOf(QStringLiteral("A")), 0);
        EXPECT_EQ(l.Next(), -1); // entry 1 is "a", not exactly "A"
        // The order becomes "A"(5), "A"(3), "a", "b", "c", with the newest A first.
        l.Add(QStringLiteral("A"), new Item(5));
        EXPECT_EQ(l.IndexOf(QStringLiteral("A")), 0);
        EXPECT_EQ(l.Next(), 1);
        EXPECT_EQ(l.Next(), -1);

        // Bad indexes and unknown captions are ignored, so all 5 remain.
        l.Delete(-1);
        l.Delete(99);
        l.Remove(QStringLiteral("missing"));
        EXPECT_EQ(l.Count(), 5);
        // Removing by caption deletes the object, taking the live count from 5 to 4.
        l.Remove(QStringLiteral("b"));
        EXPECT_EQ(Item::alive, 4);
        Item *c = l.find(QStringLiteral("c"));
        // Deleting by pointer destroys the object too, and searching for the pointer afterwards
        // gives -1.
        l.Delete(c);
        EXPECT_EQ(Item::alive, 3);
        EXPECT_EQ(l.IndexOf(c), -1);

        // setItem gives the old object back to the caller.
        Item *old = l.getItem(0);
        l.setItem(0, new Item(9));
        // The test must delete the old object itself, or Item::alive would not return to 0.
        delete old;
        l.setValueItem(QStringLiteral("new"), new Item(10));
        EXPECT_EQ(l.find(QStringLiteral("NEW"))->v, 10);
    }
    // Leaving the scope destroyed every remaining item.
    EXPECT_EQ(Item::alive, 0);
}

TEST(ObjectStringListTest, NextAfterIndexOfWalksDuplicates)
{
    TObjectStringList<Item> l;
    for (int i = 0; i < 3; ++i)
        l.Add(QStringLiteral("k"), new Item(i));
    l.Add(QStringLiteral("K2"), new Item(7));
    int seen = 0;
    // IndexOf starts at the first "k", and Next steps through the other two, stopping before "K2".
    for (int i = l.IndexOf(QStringLiteral("k")); i >= 0; i = l.Next())
        ++seen;
    EXPECT_EQ(seen, 3);
    // With a start index and a caption, Next searches onward from that index: from 0, the next
    // exact "k" is 1.
    EXPECT_EQ(l.Next(0, QStringLiteral("k")), 1);
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(Item::alive, 0);
}
