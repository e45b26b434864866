// The texture atlas: cells per level and channel, take and give order, the
// free stacks reset, and the target made on the device.
#include "RenderTestSupport.h"

#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/TextureAtlas.h"

using namespace Vask;

namespace RenderTest {
namespace {

TEST(TextureAtlasCells, ThreeChannelsHandOutEachRectangleThreeTimes)
{
    auto* atlas = new TextureAtlas();
    EXPECT_EQ(atlas->GetSize(), 1);
    atlas->SetLevelCount(10);
    atlas->SetLevelCells(9, 1);
    atlas->SetCell(9, 0, 0, 0, 512, 512, 7);
    EXPECT_EQ(atlas->GetLowestLevelUsed(), 9);
    EXPECT_EQ(atlas->GetHighestLevelUsed(), 9);
    for (int channel = 3; channel >= 1; --channel) {
        TextureAtlasCell* cell = atlas->Take(9);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->channel, channel);
        EXPECT_EQ(cell->level, 9);
        EXPECT_EQ(cell->width, 512);
        EXPECT_EQ(cell->height, 512);
        EXPECT_EQ(cell->tag, 7);
    }
    EXPECT_EQ(atlas->Take(9), nullptr);
    EXPECT_EQ(atlas->Take(3), nullptr);  // a level without cells
    atlas->Release();
}

TEST(TextureAtlasCells, GiveTakeResetAndRelayout)
{
    auto* atlas = new TextureAtlas();
    atlas->SetLevelCount(10);
    // Level 4: a row of 16x16 cells, one channel copy each of three.
    atlas->SetLevelCells(4, 4);
    for (int i = 0; i < 4; ++i)
        atlas->SetCell(4, i, i * 16, 0, (i + 1) * 16, 16, static_cast<uint8_t>(i));
    atlas->SetLevelCells(8, 2);
    EXPECT_EQ(atlas->GetLowestLevelUsed(), 4);
    EXPECT_EQ(atlas->GetHighestLevelUsed(), 8);

    TextureAtlasCell* a = atlas->Take(4);
    TextureAtlasCell* b = atlas->Take(4);
    EXPECT_EQ(a->channel, 3);
    EXPECT_EQ(a->x, 48);  // the last cell comes out first
    EXPECT_EQ(b->x, 32);
    atlas->Give(a);
    EXPECT_EQ(atlas->Take(4), a);  // a cell given back is the next taken

    // The same count again keeps the cells, their rectangles and the stack.
    atlas->SetLevelCells(4, 4);
    EXPECT_EQ(atlas->GetFreeCount(4), 10);
    EXPECT_EQ(atlas->Take(4)->x, 16);

    TextureAtlasCell* both[] = {a, b};
    atlas->GiveMany(both, 2);
    EXPECT_EQ(atlas->Take(4), b);

    atlas->ResetFree();
    EXPECT_EQ(atlas->GetFreeCount(4), 12);
    EXPECT_EQ(atlas->GetFreeCount(8), 6);
    // Give past a full stack is refused rather than written past it.
    atlas->Give(a);
    EXPECT_EQ(atlas->GetFreeCount(4), 12);

    // Another count lays the level out afresh.
    atlas->SetLevelCells(4, 1);
    EXPECT_EQ(atlas->GetCellCount(4), 1);
    EXPECT_EQ(atlas->GetFreeCount(4), 3);
    EXPECT_EQ(atlas->Take(4)->width, 0);

    // A new level count empties everything.
    atlas->SetLevelCount(2);
    EXPECT_EQ(atlas->GetLowestLevelUsed(), 1000);
    EXPECT_EQ(atlas->GetHighestLevelUsed(), 0);
    EXPECT_EQ(atlas->Take(1), nullptr);
    atlas->Release();
}

class TextureAtlasTest : public RenderServerTest {
protected:
    void SetUp() override
    {
        RenderServerTest::SetUp();
        OpenWindowed();
    }
};

TEST_F(TextureAtlasTest, CreateMakesASquareTargetAndFailureLeavesNone)
{
    auto* atlas = new TextureAtlas();
    ASSERT_TRUE(atlas->Create(64, true, D3DFMT_A8R8G8B8));
    ASSERT_NE(atlas->GetRenderTarget(), nullptr);
    EXPECT_EQ(atlas->GetRenderTarget()->GetWidth(), 64);
    EXPECT_EQ(atlas->GetRenderTarget()->GetHeight(), 64);
    EXPECT_EQ(atlas->GetSize(), 64);

    // A cell's rectangle becomes the viewport that renders into it.
    atlas->SetLevelCount(2);
    atlas->SetLevelCells(1, 4);
    for (int i = 0; i < 4; ++i)
        atlas->SetCell(1, i, (i % 2) * 32, (i / 2) * 32, (i % 2) * 32 + 32, (i / 2) * 32 + 32, 0);
    TextureAtlasCell* cell = atlas->Take(1);
    server->SetRenderTarget(atlas->GetRenderTarget(), true);
    D3DVIEWPORT9 viewport{cell->x, cell->y, cell->width, cell->height, 0.0f, 1.0f};
    EXPECT_EQ(server->GetDevice()->SetViewport(&viewport), D3D_OK);
    D3DVIEWPORT9 back{};
    server->GetDevice()->GetViewport(&back);
    EXPECT_EQ(back.X, 32u);
    EXPECT_EQ(back.Y, 32u);
    EXPECT_EQ(back.Width, 32u);
    server->SetRenderTarget(nullptr, true);

    EXPECT_FALSE(atlas->Create(64, false, static_cast<D3DFORMAT>(12345)));
    EXPECT_EQ(atlas->GetRenderTarget(), nullptr);
    EXPECT_EQ(atlas->GetSize(), 64);
    atlas->Release();
}

}  // namespace
}  // namespace RenderTest
