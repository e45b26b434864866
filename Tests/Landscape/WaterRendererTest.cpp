// The water grids of a water script: blocks read with their defaults, a
// block that cannot be built refused with the next one read, the grid cut
// into patches (a table of sizes), the patch tree walked for what a camera
// sees against a test of every patch, the static and per-frame buffers,
// the animated renderer's flip-book, and the fatal script errors.
#include "DataRootTest.h"
#include "LandscapeFixtures.h"
#include "TestLogCapture.h"

#include "Core/TextScript.h"
#include "Landscape/WaterRenderer.h"
#include "RenderSystem/RenderableBuffer.h"
#include "World/Camera.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace Vask;

// A script of the given lines.
struct WaterScriptText {
    // The pointers are taken from the member lines, not from the parameter, which is empty after
    // the move. They point into the strings of this very object, so lines must not change or be
    // moved once they are taken.
    explicit WaterScriptText(std::vector<std::string> text) : lines(std::move(text))
    {
        for (const std::string& line : lines)
            pointers.push_back(line.c_str());
        loaded = script.SetLines(pointers.data(), static_cast<uint32_t>(pointers.size()));
    }
    std::vector<std::string> lines;
    std::vector<const char*> pointers;
    TextScript script;
    bool loaded = false;
};

// A point as its three numbers, to compare.
std::vector<float> WaterPoint(const Vec3& p)
{
    return {p.x, p.y, p.z};
}

// Wraps the keys in the name and braces of one block, one script line to an entry, so a test can
// join several blocks into one script or leave a single key out.
std::vector<std::string> SectorBlock(const std::vector<std::string>& keys)
{
    std::vector<std::string> block{"waterSector", "{"};
    block.insert(block.end(), keys.begin(), keys.end());
    block.push_back("}");
    return block;
}

// Builds each size directly with BuildGrid and checks the cut along both axes. 24 cells is the
// regular patch, and a remainder of 12 or more becomes a patch of its own, as 36 gives 24 and 12.
// A smaller remainder joins the patch before it, so 30 stays one patch of 30 and 35 is the widest
// a patch gets.
TEST(WaterGridLayout, SectorsAreCutIntoPatchesOfAtMost24CellsWithTheRemainderRule)
{
    struct Case {
        int32_t width, length;
        std::vector<int32_t> columns, rows;  // cells of each patch
    };
    // The pair 35 and 36 sits on both sides of the remainder limit, 1 x 1 is the smallest grid,
    // and 48 x 48 is the one size here that yields full 24 x 24 patches.
    const Case cases[] = {
        {30, 10, {30}, {10}},          {40, 10, {24, 16}, {10}}, {48, 48, {24, 24}, {24, 24}},
        {1, 1, {1}, {1}},              {35, 2, {35}, {2}},       {36, 2, {24, 12}, {2}},
        {60, 23, {24, 24, 12}, {23}},      {10, 30, {10}, {30}},     {72, 5, {24, 24, 24}, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.length));
        WaterRenderer renderer;
        WaterGrid grid;
        // The two cell sizes differ, so a mix-up of width and length would move the corners
        // checked below.
        grid.UnitWidth = 2.0f;
        grid.UnitHeight = 3.0f;
        grid.SectorPosY = 7.0f;
        ASSERT_TRUE(renderer.BuildGrid(&grid, -10.0f, 20.0f, c.width, c.length));
        ASSERT_EQ(grid.patchColumns, static_cast<int32_t>(c.columns.size()));
        ASSERT_EQ(grid.patchRows, static_cast<int32_t>(c.rows.size()));
        // x and z follow the near corner of the patch being checked. They advance by the cells of
        // the patches passed, since patches can differ in size and a fixed step would miss the
        // corner after a short one.
        float z = 20.0f;
        for (int32_t j = 0; j < grid.patchRows; ++j) {
            float x = -10.0f;
            for (int32_t i = 0; i < grid.patchColumns; ++i) {
                // Patches are stored row by row, with the column running fastest.
                const WaterPatch& patch = grid.patches[static_cast<size_t>(j * grid.patchColumns + i)];
                EXPECT_EQ(patch.columns, c.columns[static_cast<size_t>(i)]);
                EXPECT_EQ(patch.rows, c.rows[static_cast<size_t>(j)]);
                EXPECT_EQ(patch.vertexCount, (patch.columns + 1) * (patch.rows + 1));
                EXPECT_EQ(patch.triangleCount, patch.columns * patch.rows * 2);
                // Full patches all point at the one index list the grid owns, while a patch of any
                // other size has a list of its own. That is why the comparison is by address and
                // not by content.
                const bool full = patch.columns == 24 && patch.rows == 24;
                EXPECT_EQ(patch.indices == grid.sharedIndices.get(), full);
                // The first and last vertices at the patch's corners.
                EXPECT_EQ(WaterPoint(patch.positions[0]), WaterPoint(Vec3{x, 7.0f, z}));
                EXPECT_EQ(WaterPoint(patch.positions[static_cast<size_t>(patch.vertexCount - 1)]),
                          WaterPoint(Vec3{x + 2.0f * static_cast<float>(patch.columns), 7.0f,
                                          z + 3.0f * static_cast<float>(patch.rows)}));
                // The water is flat at height 7, so its box would have no thickness; it is widened
                // by 1 below and above.
                EXPECT_EQ(patch.box.min.y, 6.0f);
                EXPECT_EQ(patch.box.max.y, 8.0f);
                // Every index within the patch's vertices.
                for (int32_t k = 0; k < patch.triangleCount * 3; ++k)
                    ASSERT_LT(patch.indices[k], patch.vertexCount);
                x += 2.0f * static_cast<float>(patch.columns);
            }
            z += 3.0f * static_cast<float>(c.rows[static_cast<size_t>(j)]);
        }
        // A full patch has 24 * 24 * 2 = 1152 triangles. A grid without full patches has no shared
        // list, and its count stays 0.
        EXPECT_EQ(grid.sharedTriangles, c.width == 48 ? 1152 : 0);
    }

    // One cell: four vertices, two triangles turned like every cell's.
    WaterRenderer renderer;
    WaterGrid grid;
    ASSERT_TRUE(renderer.BuildGrid(&grid, 0.0f, 0.0f, 1, 1));
    const WaterPatch& cell = grid.patches[0];
    // Vertices 0 and 1 lie on the near row and 2 and 3 on the next one. Both triangles turn the
    // same way round, so culling treats the two halves of a cell alike.
    const uint16_t expected[6] = {2, 1, 0, 2, 3, 1};
    for (int32_t k = 0; k < 6; ++k)
        EXPECT_EQ(cell.indices[k], expected[k]);
    // Texture coordinates are stored as pairs, so entries 6 and 7 are u and v of vertex 3. One
    // cell at the default tile size of 0.2 gives 0.2 in both.
    EXPECT_FLOAT_EQ(cell.texCoords[6], 0.2f) << "u of the far corner";
    EXPECT_FLOAT_EQ(cell.texCoords[7], 0.2f);
}

class WaterGridTest : public LandscapeTest::DataRootTest {
protected:
    void SetUp() override
    {
        DataRootTest::SetUp();
        root->SetPathAlias("vshaders", "Shaders\\VS\\");
        root->SetPathAlias("pshaders", "Shaders\\PS\\");
    }
};

// The refused block stands between two good ones, so the test shows that reading goes on after it
// and that ParseScript still succeeds.
TEST_F(WaterGridTest, AScriptsBlocksAreReadWithTheirDefaultsAndABadOneIsSkipped)
{
    std::vector<std::string> lines{"// two grids and a bad one between them"};
    for (const auto& block :
         {SectorBlock({"SectorPosX = 10", "SectorPosZ = -20", "SectorWidth = 3", "SectorLength = 2"}),
          SectorBlock({"SectorPosX = 0", "SectorPosZ = 0", "SectorWidth = 0", "SectorLength = 2"}),
          SectorBlock({"SectorPosX = 1", "SectorPosZ = 2", "SectorWidth = 30", "SectorLength = 30",
                       "SectorPosY = 4.5", "UnitWidth = 5", "UnitHeight = 6", "TileWidth = 0.5",
                       "TileHeight = 0.25", "Flags = static; OPTIMIZE"})})
        lines.insert(lines.end(), block.begin(), block.end());
    WaterScriptText text(lines);
    ASSERT_TRUE(text.loaded);
    WaterRenderer renderer;
    ASSERT_TRUE(renderer.ParseScript(&text.script, nullptr));
    EXPECT_TRUE(capture->log.Contains("WARNING: Water sector of 0 x 2 cells of 50 x 50 refused"))
        << capture->log.Text();
    // Blocks are numbered from one in this message, so the bad middle one is 2.
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to load water sector 2, <"));
    // The refused block leaves no gap: the third block of the script becomes grid 1.
    ASSERT_EQ(renderer.GetGridCount(), 2);
    WaterGrid* first = renderer.GetGrid(0);
    EXPECT_EQ(first->UnitWidth, 50.0f);
    EXPECT_EQ(first->TileHeight, 0.2f);
    EXPECT_EQ(first->SectorPosY, 0.0f);
    EXPECT_EQ(first->flags, 0u);
    EXPECT_EQ(WaterPoint(first->patches[0].positions[0]), WaterPoint(Vec3{10, 0, -20}));
    // 3 x 2 cells have 4 * 3 = 12 vertices, so 11 is the last one. It lies at x = 10 + 3 * 50 =
    // 160 and z = -20 + 2 * 50 = 80, with the default units of 50.
    EXPECT_EQ(WaterPoint(first->patches[0].positions[11]), WaterPoint(Vec3{160, 0, 80}));
    WaterGrid* second = renderer.GetGrid(1);
    // Had OPTIMIZE been read as a flag here, the program would have ended, as the test of the
    // fatal errors shows. The lower-case word static is accepted.
    EXPECT_EQ(second->flags, WATER_GRID_STATIC) << "the word in a separator's place is not read";
    EXPECT_EQ(second->UnitHeight, 6.0f);
    EXPECT_EQ(WaterPoint(second->patches[0].positions[0]), WaterPoint(Vec3{1, 4.5f, 2}));
    // Entry 2 is u of vertex 1, one cell along x, so it equals TileWidth. TileHeight is 0.25 here,
    // which keeps the two apart.
    EXPECT_FLOAT_EQ(second->patches[0].texCoords[2], 0.5f);
    ASSERT_NE(second->staticBuffer, nullptr) << "a static grid gets its buffer";

    // Without blocks, and without a file.
    WaterScriptText empty({"// nothing", "otherBlock", "{", "}"});
    EXPECT_FALSE(renderer.ParseScript(&empty.script, nullptr));
    EXPECT_TRUE(capture->log.Contains("WARNING: No water sectors defined in script <"));
    EXPECT_EQ(renderer.GetGridCount(), 2) << "the old grids stay";
    EXPECT_FALSE(renderer.LoadScript("Levels\\Demo\\none.vask"));
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to parser water script <Levels\\Demo\\none.vask>"));
}

// These errors are fatal, unlike a sector of zero cells, which is refused with a warning.
TEST_F(WaterGridTest, MissingKeysSyntaxErrorsAndTheOptimizeFlagEndTheProgram)
{
    struct Case {
        std::vector<std::string> keys;
        const char* message;
    };
    // Each entry has one thing wrong: a required key left out, a key without its equals sign, or
    // the OPTIMIZE flag.
    const Case cases[] = {
        {{"SectorPosZ = 0", "SectorWidth = 3", "SectorLength = 2"}, "SectorPosX not defined for watersector"},
        {{"SectorPosX = 0", "SectorWidth = 3", "SectorLength = 2"}, "SectorPosZ not defined for watersector"},
        {{"SectorPosX = 0", "SectorPosZ = 0", "SectorLength = 2"}, "SectorWidth not defined for watersector"},
        {{"SectorPosX = 0", "SectorPosZ = 0", "SectorWidth = 3", "SectorLength = 2", "UnitWidth 5"},
         "Syntax error in UnitWidth token"},
        {{"SectorPosX = 0", "SectorPosZ = 0", "SectorWidth = 3", "SectorLength = 2", "Flags = OPTIMIZE"},
         "Assertion failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        WaterScriptText text(SectorBlock(c.keys));
        // The statement runs in a child process, so the exit does not end the test program. The
        // message is matched against the child's stderr, which is why the log is sent there first.
        EXPECT_EXIT(
            {
                VaskTest::LogToStderr();
                WaterRenderer().ParseScript(&text.script, nullptr);
            },
            ::testing::ExitedWithCode(255), c.message);
    }
}

TEST_F(WaterGridTest, TheTreeFindsThePatchesTheCameraSeesAndTheBuffersHoldThem)
{
    // 5 x 3 patches of 24 x 24 cells (10 units each) on the ground.
    WaterRenderer renderer;
    WaterScriptText text(SectorBlock({"SectorPosX = 0", "SectorPosZ = 0", "SectorWidth = 120", "SectorLength = 72",
                                      "UnitWidth = 10", "UnitHeight = 10"}));
    ASSERT_TRUE(renderer.ParseScript(&text.script, nullptr));
    WaterGrid* grid = renderer.GetGrid(0);
    // 120 / 24 = 5 columns and 72 / 24 = 3 rows, with no remainder, so all 15 patches are full and
    // share one index list.
    ASSERT_EQ(grid->patches.size(), 15u);
    // Levels 3 x 2, 2 x 1 and the root.
    ASSERT_EQ(grid->nodes.size(), 9u);
    // Nodes are stored from the root down, so 0 is the root and the bottom level of 3 x 2 nodes
    // takes entries 3 to 8.
    EXPECT_EQ(grid->nodes[0].parent, nullptr);
    EXPECT_EQ(grid->nodes[0].childCount, 2);
    // A bottom node covers up to 2 x 2 patches. With 5 columns and 3 rows the last node is left
    // with column 4 and row 2, a single patch.
    EXPECT_EQ(grid->nodes[8].patchCount, 1) << "the bottom corner node holds the last patch alone";

    Camera camera;
    struct Look {
        const char* what;
        Vec3 eye, forward;
    };
    // The grid covers x from 0 to 1200 and z from 0 to 720. The looks go from a view of the whole
    // grid to one that sees nothing, which exercises the empty result too.
    const Look looks[] = {
        {"over the whole grid", {600, 2000, 360}, {0, -1, 0}},
        {"along the near edge", {-50, 20, 100}, {1, -0.1f, 0}},
        {"down at one corner", {1150, 200, 650}, {0, -1, 0}},
        {"away from it", {600, 50, -100}, {0, 0, -1}},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.what);
        // Looking straight down, the usual up vector along y would be parallel to the view
        // direction and give no valid view, so z is taken as up.
        LandscapeTest::Aim(camera, look.eye, look.forward, look.forward.y == -1 ? Vec3{0, 0, 1} : Vec3{0, 1, 0},
                           5000.0f);
        // The expected set comes from testing the box of every patch without the tree, so a branch
        // the walk wrongly skips or keeps shows up as a difference.
        std::set<const WaterPatch*> expected;
        int32_t vertices = 0;
        for (const WaterPatch& patch : grid->patches)
            if (camera.IsBoxVisible(patch.box, nullptr)) {
                expected.insert(&patch);
                vertices += patch.vertexCount;
            }
        RenderableBuffer* buffer = renderer.GetVisibleBuffer(&camera, grid);
        // A set ignores the order of the walk, and it would also hide a patch listed twice. The
        // vertex total below catches that, since a repeated patch would add its 625 vertices
        // again.
        std::set<const WaterPatch*> found;
        for (int32_t i = 0; i < renderer.GetVisibleCount(); ++i)
            found.insert(renderer.GetVisible(i));
        EXPECT_EQ(found, expected);
        EXPECT_EQ(renderer.GetVertexTotal(), vertices);
        // The total does not grow with the number of patches: 1152 triangles of 3 indices are
        // counted once, however many patches use them.
        EXPECT_EQ(renderer.GetIndexTotal(), expected.empty() ? 0 : 1152 * 3) << "one shared list for them all";
        // With nothing in view there is no buffer at all, so a caller has to check for null before
        // drawing.
        EXPECT_EQ(buffer != nullptr, !expected.empty());
        // The walk keeps its place in the nodes themselves. Each cursor has to be back at -1
        // afterwards, so that the next look starts from the same state.
        for (const WaterPatchNode& node : grid->nodes)
            EXPECT_EQ(node.cursor, -1);
        if (buffer) {
            EXPECT_EQ(buffer->m_iVertexCount, vertices);
            EXPECT_EQ(buffer->m_iIndexCount, 1152 * 3);
        }
    }
}

// A frame lists at most 256 patches: a grid of 17 x 16 full patches seen
// whole lists the first 256 and says once that it left the others out.
TEST_F(WaterGridTest, AFrameListsAtMost256Patches)
{
    WaterRenderer renderer;
    WaterGrid grid;
    grid.UnitWidth = grid.UnitHeight = 1.0f;
    // 17 * 16 = 272 full patches, 16 more than a frame can list.
    ASSERT_TRUE(renderer.BuildGrid(&grid, 0.0f, 0.0f, 17 * 24, 16 * 24));
    ASSERT_EQ(grid.patches.size(), 272u);
    Camera camera;
    // The camera hangs over the middle of the 408 x 384 grid, high enough to have all of it in
    // view.
    LandscapeTest::Aim(camera, Vec3{204, 2000, 192}, Vec3{0, -1, 0}, Vec3{0, 0, 1}, 5000.0f);
    // The second pass meets the same limit again, which shows that the warning is not repeated
    // every frame.
    for (int i = 0; i < 2; ++i) {
        renderer.CollectVisiblePatches(&camera, &grid);
        EXPECT_EQ(renderer.GetVisibleCount(), WATER_VISIBLE_PATCHES);
    }
    EXPECT_EQ(capture->log.Count("WARNING: More than 256 water patches in view; the others are left out"), 1);
    // Stopping at the limit cuts the walk short, and the cursors must be reset on that path as
    // well.
    for (const WaterPatchNode& node : grid.nodes)
        EXPECT_EQ(node.cursor, -1);
}

// Covers the start frame, the alpha factor and the blocks that are refused. A start frame outside
// the book is wrapped into it, not clamped: 7 of 5 frames becomes 2, and -1 of 8 becomes 7.
TEST_F(WaterGridTest, TheFlipBookStartsWithinItsFramesAndRefusesWhatItCannotShow)
{
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        bool loads;
        float frame;
        uint32_t factor;
    };
    const std::vector<std::string> place{"SectorPosX = 0", "SectorPosZ = 0", "SectorWidth = 2", "SectorLength = 2"};
    // Puts the required keys in front of the given ones, so that a case fails for the reason it
    // names and not for a missing position or size.
    auto with = [&](std::vector<std::string> keys) {
        keys.insert(keys.begin(), place.begin(), place.end());
        return keys;
    };
    // The alpha goes into all four bytes of the factor, cut down to a whole number: 0.5 * 255 =
    // 127.5 gives 0x7F. A negative alpha gives 0xFF, the same as 1.
    const Case cases[] = {
        {"frame 7 of 5 starts at 2",
         with({"NumTextureFrames = 5", "Textures = \"Textures\\Water\\water%02d.dds\"", "AlphaColor = 0.5",
               "CurrentFrame = 7"}),
         true, 2.0f, 0x7F7F7F7Fu},
        {"a negative alpha counts as whole",
         with({"NumTextureFrames = 8", "Textures = \"Textures\\Water\\water%02d.dds\"", "AlphaColor = -0.5",
               "CurrentFrame = -1"}),
         true, 7.0f, 0xFFFFFFFFu},
        {"no frames", with({"NumTextureFrames = 0", "Textures = \"w%d.dds\"", "AlphaColor = 1"}), false, 0, 0},
        {"a pattern that is not one integer conversion",
         with({"NumTextureFrames = 2", "Textures = \"w%s.dds\"", "AlphaColor = 1"}), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WaterScriptText text(SectorBlock(c.keys));
        AnimatedWaterRenderer renderer;
        ASSERT_TRUE(renderer.ParseScript(&text.script, nullptr));
        // ParseScript succeeds even when its one block is refused, so the grid count is what tells
        // the cases apart.
        ASSERT_EQ(renderer.GetGridCount(), c.loads ? 1 : 0) << capture->log.Text();
        if (!c.loads)
            continue;
        // The cast is unchecked. It relies on the animated renderer keeping its own animation data
        // in the extra of each grid it loads.
        auto* animation = static_cast<WaterTextureAnimation*>(renderer.GetGrid(0)->extra.get());
        EXPECT_FLOAT_EQ(animation->currentFrame, c.frame);
        EXPECT_EQ(animation->textureFactor, c.factor);
        // None of the cases sets AnimSpeed, so this is the default of 24 frames a second.
        EXPECT_EQ(animation->animSpeed, 24.0f);
        for (int32_t i = 0; i < animation->frameCount; ++i)
            EXPECT_NE(animation->frames[static_cast<size_t>(i)], nullptr) << i;
    }
    EXPECT_TRUE(capture->log.Contains("WARNING: Water texture name <w%s.dds> must hold one integer conversion"));
    EXPECT_TRUE(capture->log.Contains("WARNING: Water sector of 0 frames at 24 frames a second refused"));

    // A missing Textures key ends the program, whereas a pattern that is present but unusable
    // merely gets its block refused.
    WaterScriptText missing(SectorBlock(with({"NumTextureFrames = 2", "AlphaColor = 1"})));
    EXPECT_EXIT(
        {
            VaskTest::LogToStderr();
            AnimatedWaterRenderer().ParseScript(&missing.script, nullptr);
        },
        ::testing::ExitedWithCode(255), "Textures not defind in water sector");
}

// The animated grid drawn under a camera looking down at it: its frame
// blended over the background, and a frame that runs backwards stays within
// the frames.
TEST_F(WaterGridTest, TheAnimatedGridIsBlendedAndItsFramesWrapBothWays)
{
    // The grid runs from -20 to 20 on both axes, so its middle lies right below the camera. At
    // -1000 frames a second, 10 ms move the animation 10 frames back, more than the whole book of
    // 8, so the wrap has to cope with more than one turn.
    WaterScriptText text(SectorBlock({"SectorPosX = -20", "SectorPosZ = -20", "SectorWidth = 4", "SectorLength = 4",
                                      "UnitWidth = 10", "UnitHeight = 10", "NumTextureFrames = 8",
                                      "Textures = \"Textures\\Water\\water%02d.dds\"", "AlphaColor = 1",
                                      "AnimSpeed = -1000"}));
    AnimatedWaterRenderer renderer;
    ASSERT_TRUE(renderer.ParseScript(&text.script, nullptr));
    ASSERT_EQ(renderer.GetGridCount(), 1);
    Camera camera;
    LandscapeTest::Aim(camera, Vec3{0, 50, 0}, Vec3{0, -1, 0}, Vec3{0, 0, 1}, 1000.0f);
    auto* animation = static_cast<WaterTextureAnimation*>(renderer.GetGrid(0)->extra.get());
    for (int i = 0; i < 3; ++i) {
        server->BeginScene();
        // The background is cleared to black, so any colour found in the middle pixel must come
        // from the water.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        // The device needs the camera's matrices for drawing, while Render takes the camera itself
        // to find the visible patches. Both must describe the same view.
        server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(camera.m_View.m));
        server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera.m_Projection.m));
        renderer.Render(&camera);
        server->EndScene();
        EXPECT_GE(animation->currentFrame, 0.0f);
        EXPECT_LT(animation->currentFrame, 8.0f);
    }
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_FALSE(pixels.empty());
    // The mask below drops the alpha byte, which could be nonzero even where nothing but the black
    // background is seen.
    const uint32_t middle = Pixel(pixels, WIDTH / 2, HEIGHT / 2);
    EXPECT_NE(middle & 0xFFFFFF, 0u) << "the water's frame over the black";
    // 4 x 4 cells fit into one patch, so a single visible patch is the whole grid.
    EXPECT_EQ(renderer.GetVisibleCount(), 1);
}

}  // namespace
