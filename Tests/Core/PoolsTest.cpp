// Record pools: blocks of records with a free stack, and one-array item pools.
#include "Core/BlockPool.h"
#include "Core/ItemArray.h"

#include <gtest/gtest.h>

#include <set>

namespace {

struct Record {
    int value = 7;  // constructed with the block
};

TEST(BlockPoolTest, GrowsOneBlockAtATimeAndReusesReturnedRecords)
{
    Vask::BlockPool<Record> pool(4);
    EXPECT_EQ(pool.BlockCount(), 0);

    std::set<Record*> taken;
    for (int i = 0; i < 6; ++i) {
        Record* record = pool.Take();
        EXPECT_EQ(record->value, 7);
        record->value = i;
        taken.insert(record);
    }
    EXPECT_EQ(taken.size(), 6u);
    EXPECT_EQ(pool.BlockCount(), 2);
    EXPECT_EQ(pool.FreeCount(), 2);

    // A returned record comes back as it was left, before any fresh one.
    Record* back = *taken.begin();
    back->value = 42;
    pool.Return(back);
    Record* again = pool.Take();
    EXPECT_EQ(again, back);
    EXPECT_EQ(again->value, 42);

    pool.Clear();
    EXPECT_EQ(pool.BlockCount(), 0);
    EXPECT_EQ(pool.FreeCount(), 0);
    EXPECT_EQ(pool.Take()->value, 7);
}

TEST(ItemArrayTest, HandsOutEachItemOnceAndChecksReleases)
{
    Vask::ItemArray<Record> items;
    items.Init(3);
    Record* a = items.Take();
    Record* b = items.Take();
    Record* c = items.Take();
    EXPECT_EQ(items.Take(), nullptr);
    EXPECT_TRUE(items.Contains(a) && items.Contains(b) && items.Contains(c));
    items.Release(b);
    EXPECT_EQ(items.Take(), b);

    Record outside;
    EXPECT_FALSE(items.Contains(&outside));
    EXPECT_EXIT(items.Release(&outside), ::testing::ExitedWithCode(255),
                "\\(DWORD\\)p >= m_dwStartAddress && \\(DWORD\\)p < m_dwEndAddress");
}

}  // namespace
