/*
 * Tests the containers and the random number generator through their visible results: capacities,
 * element order, head and tail links, and the numbers a seed gives. Item and OwnedItem carry their
 * own links, so the tests can read them directly after each list operation. OwnedItem also reports
 * its destruction, which lets one test check both the order of freeing and that a node is unlinked
 * before it dies.
 */
#include "Core/Containers.h"
#include "Core/Random.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Vask::GrowArray;
using Vask::IntrusiveList;

struct Item {
    void* m_pVtable = nullptr;  // the node's own first word
    Item* m_pNext = nullptr;
    Item* m_pPrev = nullptr;
    int value = 0;
};

// Follows m_pNext only, so a matching result says nothing about the m_pPrev links.
std::vector<int> Walk(const IntrusiveList<Item>& list)
{
    std::vector<int> values;
    for (Item* it = list.Head(); it; it = it->m_pNext)
        values.push_back(it->value);
    return values;
}

TEST(GrowArray, GrowsByItsStepOnlyWhenFull)
{
    Vask::PtrArray array(8);
    std::vector<int> capacities;
    int dummy = 0;
    for (int i = 0; i < 20; ++i) {
        // Read before the Add, so capacities[i] belongs to an array holding i elements: still 8
        // with eight held, 16 once the ninth is in.
        capacities.push_back(array.Capacity());
        array.Add(&dummy);
    }
    EXPECT_EQ(capacities[0], 0);
    EXPECT_EQ(capacities[1], 8);
    EXPECT_EQ(capacities[8], 8);
    EXPECT_EQ(capacities[9], 16);
    EXPECT_EQ(capacities[17], 24);
    EXPECT_EQ(array.Count(), 20);
}

TEST(GrowArray, RemoveKeepsOrderAndStringsSurviveGrowth)
{
    Vask::StringArray names(2);
    const char* texts[] = {"a", "a very long name that certainly lives on the heap", "c", "d"};
    for (const char* t : texts)
        names.Add(t);
    names.RemoveAt(1);
    ASSERT_EQ(names.Count(), 3);
    EXPECT_STREQ(names[0], "a");
    EXPECT_STREQ(names[1], "c");
    EXPECT_STREQ(names[2], "d");
}

// A node that notes, as it goes, what its list still held.
struct OwnedItem {
    OwnedItem(int v, const void* l, std::vector<int>* g) : value(v), list(l), gone(g) {}
    ~OwnedItem();
    OwnedItem* m_pNext = nullptr;
    OwnedItem* m_pPrev = nullptr;
    int value;
    const void* list;
    std::vector<int>* gone;
};

using OwnedItems = Vask::OwningList<OwnedItem>;

// Defined after the alias because the walk needs the finished list type, which is also why the
// node keeps its list as const void*. The list must still be alive when a node dies.
OwnedItem::~OwnedItem()
{
    for (const OwnedItem* it = static_cast<const OwnedItems*>(list)->Head(); it; it = it->m_pNext)
        EXPECT_NE(it, this) << "node " << value << " still listed in its destructor";
    gone->push_back(value);
}

TEST(OwningList, FreesItsNodesFromTheHeadEachUnlinkedFirst)
{
    // Declared outside the block because the nodes still write to it while the list is being
    // destroyed.
    std::vector<int> gone;
    {
        OwnedItems list;
        for (int v = 1; v <= 4; ++v)
            list.PushBack(std::make_unique<OwnedItem>(v, &list, &gone));
        list.PushFront(std::make_unique<OwnedItem>(0, &list, &gone));

        // The list holds 0, 1, 2, 3, 4 here, so this is node 1. With it released and tail 4
        // erased, nodes 0, 2 and 3 are left for the list's destructor.
        OwnedItem* second = list.Head()->m_pNext;
        std::unique_ptr<OwnedItem> taken = list.Release(second);  // handed over, alive
        EXPECT_EQ(taken->value, 1);
        EXPECT_EQ(taken->m_pNext, nullptr);
        EXPECT_TRUE(gone.empty());
        list.Erase(list.Tail());
        EXPECT_EQ(gone, std::vector<int>{4});
        taken.reset();
        EXPECT_EQ(gone, (std::vector<int>{4, 1}));
    }
    EXPECT_EQ(gone, (std::vector<int>{4, 1, 0, 2, 3}));
}

TEST(IntrusiveList, LinkOperations)
{
    Item a{nullptr, nullptr, nullptr, 1}, b{nullptr, nullptr, nullptr, 2}, c{nullptr, nullptr, nullptr, 3};
    IntrusiveList<Item> list;
    list.PushBack(&a);
    list.PushBack(&b);
    list.Remove(&a);  // head of a two-node list
    EXPECT_EQ(list.Head(), &b);
    EXPECT_EQ(list.Tail(), &b);
    EXPECT_EQ(b.m_pPrev, nullptr);
    EXPECT_EQ(a.m_pNext, nullptr);

    list.InsertBefore(&b, &a);  // before the head: new head
    EXPECT_EQ(list.Head(), &a);
    // c lands between a and b, hence 1, 3, 2; the removals below then take the tail, the head and
    // the last node.
    list.InsertAfter(&a, &c);
    EXPECT_EQ(Walk(list), (std::vector<int>{1, 3, 2}));
    list.Remove(&b);
    list.Remove(&a);
    list.Remove(&c);  // the only node
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.Tail(), nullptr);
}

TEST(NamedList, FindIgnoresCaseAndRemoveFrees)
{
    Vask::NamedList list;
    int payload = 0;
    list.Add("First", &payload);
    Vask::NamedList::Node* second = list.Add("Second", nullptr);
    EXPECT_EQ(list.Find("first")->m_pPayload, &payload);
    EXPECT_EQ(list.Find("SECOND"), second);
    list.Remove(second);
    EXPECT_EQ(list.Find("second"), nullptr);
    EXPECT_EQ(list.Tail(), list.Head());
}

TEST(Random, ClassicFifteenBitSequence)
{
    Vask::SeedRandom(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int value : expected)
        EXPECT_EQ(Vask::Random(), value);
    // From here only the range is checked, starting from the largest 32-bit seed.
    Vask::SeedRandom(0xFFFFFFFFu);
    for (int i = 0; i < 1000; ++i) {
        int r = Vask::Random();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, Vask::RANDOM_MAX);
    }
}

}  // namespace
