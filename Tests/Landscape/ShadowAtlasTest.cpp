// The world's shadow atlas on the device: its target, its slots by level
// laid out without overlap, the slots a frame's casters take one level down
// when theirs run out, and its target made again after a lost device.
#include "DataRootTest.h"

#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/TextureAtlas.h"
#include "TerrainWorld/ProjectedShadows.h"
#include "TerrainWorld/TerrainWorld.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace Vask;

// Each test gets its own initialised world with no level loaded. The atlas pointer is borrowed
// from that world and must not be used once TearDown has dropped it, which happens before the base
// class takes its own setup down.
class ShadowAtlas : public LandscapeTest::DataRootTest {
protected:
    void SetUp() override
    {
        DataRootTest::SetUp();
        world = std::make_unique<TerrainWorld>();
        ASSERT_TRUE(world->Init());
        world->m_projectedShadows.CreateShadowTexture();
        atlas = world->m_projectedShadows.GetShadowAtlas();
        ASSERT_NE(atlas, nullptr);
    }
    void TearDown() override
    {
        world.reset();
        DataRootTest::TearDown();
    }

    std::unique_ptr<TerrainWorld> world;
    TextureAtlas* atlas = nullptr;
};

TEST_F(ShadowAtlas, ItsSlotsOfEachLevelTileTheTargetThreeTimesOver)
{
    RenderTarget* target = atlas->GetRenderTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetWidth(), 1024);
    EXPECT_EQ(target->GetColourFormat(), D3DFMT_A8R8G8B8);
    EXPECT_TRUE(atlas->HasThreeChannels());
    EXPECT_EQ(atlas->GetLevelCount(), 10);
    EXPECT_EQ(atlas->GetLowestLevelUsed(), 4);
    EXPECT_EQ(atlas->GetHighestLevelUsed(), 9);

    // Slots per channel, indexed by level, where a slot of level n is 2^n texels square. They add
    // up to 97 and cover 1,024,000 of the 1,048,576 texels of a 1024 square, so one channel can
    // hold them all without overlap. Three channels share the texels, hence three times as many
    // free slots, 291 in all.
    const int32_t cells[10] = {0, 0, 0, 0, 32, 32, 16, 8, 8, 1};
    std::vector<TextureAtlasCell*> taken;
    for (int32_t level = 0; level < 10; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(atlas->GetCellCount(level), cells[level]);
        EXPECT_EQ(atlas->GetFreeCount(level), 3 * cells[level]);
        for (int32_t i = 0; i < 3 * cells[level]; ++i) {
            TextureAtlasCell* cell = atlas->Take(level);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->width, 1 << level);
            EXPECT_EQ(cell->height, 1 << level);
            EXPECT_EQ(cell->tag, 128);
            EXPECT_LE(cell->x + cell->width, 1024);
            EXPECT_LE(cell->y + cell->height, 1024);
            taken.push_back(cell);
        }
    }
    // No two slots of one channel overlap; every channel has them all.
    int32_t perChannel[4] = {};
    for (size_t i = 0; i < taken.size(); ++i) {
        // The channel indexes the array directly. Slots use 1 to 3, so entry 0 has to stay zero.
        ++perChannel[taken[i]->channel];
        for (size_t j = i + 1; j < taken.size(); ++j) {
            const TextureAtlasCell& a = *taken[i];
            const TextureAtlasCell& b = *taken[j];
            if (a.channel != b.channel)
                continue;
            // Two squares are apart when one ends at or before the other's start on either axis.
            // Touching edges count as apart: a slot at x 0 of width 512 and one at x 512 do not
            // overlap.
            const bool apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y ||
                               b.y + b.height <= a.y;
            EXPECT_TRUE(apart) << "level " << int(a.level) << " at " << a.x << "," << a.y << " and level "
                               << int(b.level) << " at " << b.x << "," << b.y;
        }
    }
    EXPECT_EQ(perChannel[0], 0);
    for (int32_t channel = 1; channel <= 3; ++channel)
        EXPECT_EQ(perChannel[channel], 97) << channel;
    atlas->GiveMany(taken.data(), static_cast<int32_t>(taken.size()));
    EXPECT_EQ(atlas->GetFreeCount(9), 3);
}

TEST_F(ShadowAtlas, AFourthLargeCasterTakesASmallerSlotAndTheLastFindNone)
{
    std::vector<TextureAtlasCell*> taken;
    // Level 9 has one slot in each of the three channels, so the fourth request has to step down
    // to level 8.
    for (int i = 0; i < 4; ++i)
        taken.push_back(TakeShadowSlot(*atlas, 9));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(taken[i]->width, 512) << i;
    EXPECT_EQ(taken[3]->width, 256);
    EXPECT_EQ(taken[3]->level, 8);
    // Every slot of every level goes before a caster finds none.
    while (TextureAtlasCell* cell = TakeShadowSlot(*atlas, 9))
        taken.push_back(cell);
    // The count covers the four slots taken first as well, so it proves that stepping down from
    // level 9 reaches every level that has slots.
    EXPECT_EQ(taken.size(), 3u * 97u);
    EXPECT_EQ(TakeShadowSlot(*atlas, 4), nullptr);
    atlas->GiveMany(taken.data(), static_cast<int32_t>(taken.size()));
    EXPECT_EQ(TakeShadowSlot(*atlas, 9)->width, 512);
}

TEST_F(ShadowAtlas, ItsTargetIsMadeAgainAfterALostDevice)
{
    RenderTarget* target = atlas->GetRenderTarget();
    ASSERT_NE(target, nullptr);
    LoseAndRestoreDevice();
    // The same RenderTarget object has to survive, since callers may hold its pointer; only the
    // device surface and texture inside it are made anew.
    EXPECT_EQ(atlas->GetRenderTarget(), target);
    EXPECT_NE(target->GetColourSurface(), nullptr);
    EXPECT_NE(target->GetColourTexture()->GetD3DTexture(), nullptr);
    EXPECT_EQ(atlas->GetFreeCount(9), 3) << "the slots are the atlas's own";
}

}  // namespace
