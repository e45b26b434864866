// The vegetation map: its reader over good and damaged files, the values
// it derives for each object, the grid of cells and the box query checked
// against a brute-force table, the shadow boxes, the stamp's wrap, the view
// distance, the detail step and the wind.
#include "VegetationFixtures.h"

#include "Core/Random.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace {

using namespace Vask;
using namespace VegetationTest;

// Builds vegetation maps in memory, reads them and checks what the reader, the grid and the
// settings make of them. Read comes first and fills the objects and instances; InitializeGrid then
// sorts those instances into cells under a tree of nodes and, given a sun, makes the shadow boxes.
// CollectInBox answers from the cells and marks instances with a running stamp, so one that lies
// in several cells is returned once. The wind needs neither map nor grid. Random draws are seeded,
// so a failure can be repeated.
class VegetationMap : public VegetationFixture {};

// The cases read into the same vegetation one after another, so each also shows that a new map
// replaces the one before it.
TEST_F(VegetationMap, ReadsBothVersionsWithTheDepthsOfShadowCastersOnly)
{
    const std::vector<ObjectSpec> objects = {
        {CRATE, "", VEGETATION_CAST_SHADOW | VEGETATION_COLLIDE},
        {CRATE, "", 0},
        // Casts in the file, loses it as an alpha-sorted object: still takes a depth.
        {CRATE, "", VEGETATION_CAST_SHADOW | VEGETATION_ALPHA_SORTED},
    };
    // Objects 0, 1, 2, 0: by the file's flags instances 0, 2 and 3 cast. Three depths are
    // therefore stored, and instance 1 must not use one up, or those after it would shift.
    const std::vector<InstanceSpec> instances = {{0, {1, 0, 2}}, {1, {3, 0, 4}}, {2, {5, 0, 6}}, {0, {7, 0, 8}}};
    struct Case {
        const char* what;
        int32_t version;
        std::vector<float> depths;  // none: no depth block
        // Kept apart from the list, since MapBytes writes the flag byte by whether it is given a
        // list at all, not by the list's length.
        bool withDepths;
        float expected[4];
    };
    const Case cases[] = {
        {"version 262 ends after the instances", 262, {}, false, {0, 0, 0, 0}},
        {"version 263 without depths", 263, {}, false, {0, 0, 0, 0}},
        {"version 263 with a depth per shadow caster of the file; tiny ones dropped", 263, {2.5f, 0.5f, 0.000001f},
         true, {2.5f, 0, 0.5f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Read(MapBytes(objects, instances, c.version, c.withDepths ? &c.depths : nullptr)))
            << capture->log.Text();
        ASSERT_EQ(vegetation.GetInstanceCount(), 4);
        for (int32_t i = 0; i < 4; ++i) {
            const VegetationInstance* instance = vegetation.GetInstance(i);
            EXPECT_EQ(instance->object, instances[static_cast<size_t>(i)].object);
            EXPECT_FLOAT_EQ(instance->groundDepth, c.expected[i]) << i;
            // The stored byte is the default 64; 0.5 shows it is not scaled by 255, which would
            // give about 0.25.
            EXPECT_FLOAT_EQ(instance->parameter, 0.5f);
            EXPECT_EQ(instance->placement.GetTranslation().x, instances[static_cast<size_t>(i)].position.x);
        }
        // Instances 0 and 3. A count carried over from the previous case would be higher.
        EXPECT_EQ(vegetation.GetObject(0)->instanceCount, 2);
    }
}

TEST_F(VegetationMap, DerivesFadeLevelsAndCollisionOfEachObject)
{
    const std::vector<ObjectSpec> objects = {
        {CRATE, DOOR, VEGETATION_COLLIDE | 0x8, 50.0f, 300.0f},  // fade 500, LOD 3000 kept
        {CRATE, DOOR, 0, 0.0f, 100.0f},                          // LOD 1000 raised to 1500
        {CRATE, "", 0, 0.0f, 300.0f},                            // no far model: no LOD
        {PLANK, "", VEGETATION_COLLIDE},                         // no collision model
        {CRATE, "", VEGETATION_COLLIDE | VEGETATION_ALPHA_SORTED},
        {"", "", VEGETATION_COLLIDE},                            // nothing to draw
    };
    // The single instance is there because a map without instances is refused; the checks below
    // concern the objects alone.
    ASSERT_TRUE(Read(MapBytes(objects, {{0, {0, 0, 0}}})));
    const float r = std::sqrt(3.0f * 25.0f);  // half the crate's diagonal

    const VegetationObject* faded = vegetation.GetObject(0);
    // The fade and LOD bits are not in the file's flags: the reader sets them from the distances
    // and the far model.
    EXPECT_EQ(faded->flags, VEGETATION_COLLIDE | VEGETATION_HAS_FADE | VEGETATION_HAS_LOD) << "bit 3 cleared";
    EXPECT_FLOAT_EQ(faded->radius, r);
    EXPECT_FLOAT_EQ(faded->fadeDistanceSq, 250000.0f);
    // An object with a fade distance points at its own fade, one without at the shared global
    // fade, so a change of view distance reaches the latter.
    EXPECT_EQ(faded->fade, &faded->ownFade);
    // The fade runs from 300 to 500 units and is kept in squares: 300 x 300 = 90000, and 250000 -
    // 90000 = 160000 for the range.
    EXPECT_FLOAT_EQ(faded->ownFade.startSq, 90000.0f);
    EXPECT_FLOAT_EQ(faded->ownFade.inverseRange, 1.0f / 160000.0f);
    EXPECT_FLOAT_EQ(faded->lodDistance, 3000.0f);
    // The inner edge of the change of models lies 1.1 radii before the LOD distance: the radius is
    // about 8.66, so 3000 - 9.53 = 2990.47, squared.
    EXPECT_FLOAT_EQ(faded->lodInnerSq, (3000.0f - 1.1f * r) * (3000.0f - 1.1f * r));
    // Opposite slopes of equal size: one model's weight falls as the other's rises.
    EXPECT_FLOAT_EQ(faded->nearCross.inverseRange, -faded->farCross.inverseRange);
    EXPECT_NE(faded->collision, nullptr);

    EXPECT_FLOAT_EQ(vegetation.GetObject(1)->lodDistance, 1500.0f);
    // Compared as a whole, so this also shows that a stored fade of 0 sets no fade bit.
    EXPECT_EQ(vegetation.GetObject(1)->flags, VEGETATION_HAS_LOD);
    EXPECT_EQ(vegetation.GetObject(2)->flags & VEGETATION_HAS_LOD, 0u);
    EXPECT_EQ(vegetation.GetObject(2)->fade, vegetation.GetObject(3)->fade) << "both without a fade";
    EXPECT_EQ(vegetation.GetObject(3)->flags & VEGETATION_COLLIDE, 0u);
    EXPECT_TRUE(capture->log.Contains("WARNING: Vegetation object <"));
    EXPECT_TRUE(capture->log.Contains("CratePlank.smf> doesn't have collision model")) << capture->log.Text();
    // The crate does have a collision model; being alpha-sorted is what takes the flag away.
    EXPECT_EQ(vegetation.GetObject(4)->flags & VEGETATION_COLLIDE, 0u);
    EXPECT_EQ(vegetation.GetObject(4)->fade, &vegetation.GetGlobalFade());
    EXPECT_FALSE(vegetation.GetObject(5)->drawable);
    EXPECT_EQ(vegetation.GetObject(5)->flags & VEGETATION_COLLIDE, 0u);
}

TEST_F(VegetationMap, RefusesDamagedMapsWithoutReadingPastTheirEnd)
{
    const std::vector<ObjectSpec> objects = {{CRATE, "", VEGETATION_COLLIDE}};
    // Read whole first, so that each refusal below is due to its own change. With no depths given,
    // version 263 ends in a flag byte of 0.
    const Bytes good = MapBytes(objects, {{0, {0, 0, 0}}, {0, {20, 0, 0}}}, 263, nullptr);
    ASSERT_TRUE(Read(good));

    // Overwrites bytes in place and keeps the length, so offsets worked out for the good map stay
    // valid.
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.data.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    const size_t names = 4;
    // Tag and name count take 8 bytes. A name takes 2 for its length, then its letters and a
    // terminator: 2 + 5 + 1 = 8 for "first", 2 + 6 + 1 = 9 for "second". The version is thus at
    // byte 25.
    const size_t version = 8 + 8 + 9;
    const size_t objectCount = version + 4;
    // Counted back from the end, which spares adding up the object record: the flag byte, two
    // instance records, then the 4 bytes of the count itself.
    const size_t instanceCount = good.Size() - 1 - 2 * VEGETATION_INSTANCE_BYTES - 4;
    struct Case {
        const char* what;
        Bytes bytes;
        const char* warning;  // null: refused without a word
    };
    // Numbers are little-endian: {8, 1, 0, 0} is 0x108, or 264. The huge counts matter beyond
    // being too large: multiplied by a record's size in 32 bits, 0x7FFFFFFF would overflow, so a
    // size check has to allow for that.
    const Case cases[] = {
        {"another tag", patched(0, {'S', 'G', 'R', 'F'}), "WARNING: Unknown identifier of vegetation map <test.veg>"},
        {"version 264", patched(version, {8, 1, 0, 0}), "WARNING: Invalid store version of vegetatin object"},
        {"no names", patched(names, {0, 0, 0, 0}), nullptr},
        {"names beyond the file", patched(names, {0, 0, 0, 0x40}), nullptr},
        {"no objects", patched(objectCount, {0, 0, 0, 0}), nullptr},
        {"objects beyond the file", patched(objectCount, {0xFF, 0xFF, 0xFF, 0x0F}), nullptr},
        {"no instances", patched(instanceCount, {0, 0, 0, 0}), nullptr},
        {"instances beyond the file", patched(instanceCount, {0xFF, 0xFF, 0xFF, 0x7F}), nullptr},
        {"cut inside an instance", good.Cut(good.Size() - 20), nullptr},
        {"cut before the depth flag", good.Cut(good.Size() - 1), nullptr},
        {"a name longer than the file", patched(8, {0xFF, 0xFF}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so that an earlier warning cannot pass for this one.
        capture->log.lines.clear();
        EXPECT_FALSE(Read(c.bytes));
        // The good map with its two instances was loaded before the first case; a refused read
        // must not leave it standing.
        EXPECT_EQ(vegetation.GetInstanceCount(), 0);
        if (c.warning) {
            EXPECT_TRUE(capture->log.Contains(c.warning)) << capture->log.Text();
        }
    }
}

TEST_F(VegetationMap, LeavesOutInstancesThatNameNoObjectAndCutsLongNames)
{
    // The object number is stored in 16 bits, so -1 is written as 0xFFFF. Both it and 5 lie
    // outside the single object 0.
    Bytes map = MapBytes({{CRATE, "", VEGETATION_COLLIDE}}, {{0, {0, 0, 0}}, {5, {1, 0, 0}}, {-1, {2, 0, 0}}, {0, {3, 0, 0}}});
    ASSERT_TRUE(Read(map));
    ASSERT_EQ(vegetation.GetInstanceCount(), 2);
    // The kept instances close ranks: index 1 is now the fourth record of the file, the one at x =
    // 3.
    EXPECT_EQ(vegetation.GetInstance(1)->placement.GetTranslation().x, 3.0f);
    EXPECT_TRUE(capture->log.Contains("WARNING: 2 instances of vegetation map <test.veg> name no object; left out"));

    // A near model name of 600 characters is cut to 511 (and is no model).
    ObjectSpec longName{std::string(600, 'a'), "", 0};
    // The read has to succeed: the reader must step over the whole stored name even though it
    // keeps a part, or the fields behind it would be taken from the middle of the name. A model
    // that cannot be found does not refuse the map.
    ASSERT_TRUE(Read(MapBytes({longName}, {{0, {0, 0, 0}}})));
    EXPECT_FALSE(vegetation.GetObject(0)->drawable);
}

// ---------------------------------------------------------------------------
// The grid

class VegetationGrid : public VegetationFixture {
protected:
    // The area is centred on the origin, so x and z run from -128 to 128.
    static constexpr float AREA = 256.0f;
    static constexpr int32_t COUNT = 16;  // cells of 16 units

    // Crates (collidable), planks (not) and alpha-sorted crates scattered
    // over the area and a little beyond it, with a seeded draw.
    void Scatter(int32_t n, const Vec3* sun = nullptr)
    {
        SeedRandom(47);
        std::vector<InstanceSpec> instances;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t object = Random() % 3;
            // From -150 to 149, so some instances straddle the edge at 128 and others lie wholly
            // outside.
            const float x = static_cast<float>(Random() % 300) - 150.0f;
            const float z = static_cast<float>(Random() % 300) - 150.0f;
            const float turn = static_cast<float>(Random() % 628) / 100.0f;
            instances.push_back({object, {x, 0, z}, turn});
        }
        const std::vector<ObjectSpec> objects = {{CRATE, "", VEGETATION_COLLIDE | VEGETATION_CAST_SHADOW},
                                                 {PLANK, "", 0},
                                                 {CRATE, "", VEGETATION_ALPHA_SORTED}};
        // The map has to be read before the grid is made, since the grid is filled from its
        // instances. A failed ASSERT returns from this helper, which must be void for that.
        ASSERT_TRUE(Read(MapBytes(objects, instances)));
        ASSERT_TRUE(vegetation.InitializeGrid(AREA, AREA, COUNT, nullptr, sun));
    }

    bool Collides(const VegetationInstance* instance)
    {
        // Asks the loaded object, not the spec, because the reader may have taken the flag away.
        return (vegetation.GetObject(instance->object)->flags & VEGETATION_COLLIDE) != 0;
    }

    // The cell's square in x and z (the cell's own box has the heights of
    // what it holds).
    BoundingBox CellSquare(int32_t c, int32_t r) const
    {
        // 256 / 16 = 16 units a cell: column 0 covers x from -128 to -112, column 15 from 112 to
        // 128.
        const float size = AREA / COUNT;
        const float x = -AREA / 2 + static_cast<float>(c) * size;
        const float z = -AREA / 2 + static_cast<float>(r) * size;
        return BoundingBox{{x, -1e6f, z}, {x + size, 1e6f, z + size}};
    }
};

TEST_F(VegetationGrid, CellsHoldEveryInstanceTheirSquaresTouchAndTheQueryMatchesABruteForceSearch)
{
    Scatter(400);
    // Each cell's lists against the instances whose boxes reach into its
    // square (half-open: a box ending on a border belongs to the cell
    // beyond it); the grid's edge cells also take what reaches past the
    // edge, and nothing wholly outside the grid is held.
    auto reaches = [](float lo, float hi, float from, float to) { return lo < to && hi >= from; };
    for (int32_t r = 0; r < COUNT; ++r)
        for (int32_t c = 0; c < COUNT; ++c) {
            // Multisets, because a set would hide an instance entered twice in the same cell.
            std::multiset<const VegetationInstance*> main, alpha, expectedMain, expectedAlpha;
            const VegetationCell* cell = vegetation.GetCell(c, r);
            main.insert(cell->main.begin(), cell->main.end());
            alpha.insert(cell->alpha.begin(), cell->alpha.end());
            for (int32_t i = 0; i < vegetation.GetInstanceCount(); ++i) {
                const VegetationInstance* instance = vegetation.GetInstance(i);
                const BoundingBox& b = instance->box;
                BoundingBox square = CellSquare(c, r);
                // Widening the outer cells stands for clamping: a box that begins at x = -135 and
                // ends at -125 belongs to column 0.
                if (c == 0) square.min.x = -1e6f;
                if (r == 0) square.min.z = -1e6f;
                if (c == COUNT - 1) square.max.x = 1e6f;
                if (r == COUNT - 1) square.max.z = 1e6f;
                // The last two tests compare with the whole area. Without them the widened edge
                // cells would also expect instances that lie entirely outside.
                if (!reaches(b.min.x, b.max.x, square.min.x, square.max.x) ||
                    !reaches(b.min.z, b.max.z, square.min.z, square.max.z) ||
                    !reaches(b.min.x, b.max.x, -AREA / 2, AREA / 2) || !reaches(b.min.z, b.max.z, -AREA / 2, AREA / 2))
                    continue;
                if (vegetation.GetObject(instance->object)->flags & VEGETATION_ALPHA_SORTED)
                    expectedAlpha.insert(instance);
                else
                    expectedMain.insert(instance);
            }
            ASSERT_EQ(main, expectedMain) << c << ", " << r;
            ASSERT_EQ(alpha, expectedAlpha) << c << ", " << r;
            // The main list is split in two: what does not collide comes first, what does starts
            // at collisionStart. A box query can then begin there and pass over the rest.
            for (int32_t i = 0; i < static_cast<int32_t>(cell->main.size()); ++i)
                EXPECT_EQ(Collides(cell->main[static_cast<size_t>(i)]), i >= cell->collisionStart);
            if (main.empty() && alpha.empty() && cell->shadows.empty()) {
                // An empty cell gets a thin box far below the ground, where a test against the
                // scene's heights will not meet it.
                EXPECT_EQ(cell->box.min.y, -100000.0f);
                EXPECT_EQ(cell->box.max.y, -99999.0f);
            }
        }

    // Query boxes of every size against the brute-force answer: each
    // collidable instance whose box overlaps, once; the grid holds nothing
    // beyond its area.
    auto inGrid = [&](const BoundingBox& b) {
        return reaches(b.min.x, b.max.x, -AREA / 2, AREA / 2) && reaches(b.min.z, b.max.z, -AREA / 2, AREA / 2);
    };
    // A fresh seed makes the queries independent of how many draws the scattering took.
    SeedRandom(11);
    for (int32_t q = 0; q < 300; ++q) {
        const float x = static_cast<float>(Random() % 400) - 200.0f;
        const float z = static_cast<float>(Random() % 400) - 200.0f;
        // Sizes go from 0 to 79, so flat and point-like boxes occur too, and the corners reach
        // past the grid on every side.
        const float w = static_cast<float>(Random() % 80);
        const float l = static_cast<float>(Random() % 80);
        // Boxes 4 units high starting between -10 and 19, while a crate stands from 0 to 10: some
        // pass below or above it, so the height is tested as well.
        const float y = static_cast<float>(Random() % 30) - 10.0f;
        const BoundingBox box{{x, y, z}, {x + w, y + 4.0f, z + l}};
        // Room for more than the 400 instances, so the output cannot fill up and cut an answer
        // short.
        VegetationInstance* found[512];
        const int32_t n = vegetation.CollectInBox(box, found, 512);
        std::multiset<const VegetationInstance*> got(found, found + n), expected;
        for (int32_t i = 0; i < vegetation.GetInstanceCount(); ++i) {
            const VegetationInstance* instance = vegetation.GetInstance(i);
            // The box itself must reach the grid too: an instance on the edge may touch a box that
            // lies wholly outside, and such a query finds nothing.
            if (Collides(instance) && BoxesTouch(instance->box, box) && inGrid(instance->box) && inGrid(box))
                expected.insert(instance);
        }
        ASSERT_EQ(got, expected) << "query " << q;
    }
}

TEST_F(VegetationGrid, AQueryStopsAtItsRoomAndSkipsWhatLiesOutsideTheGrid)
{
    // Three crates side by side across a cell border.
    ASSERT_TRUE(Read(MapBytes({{CRATE, "", VEGETATION_COLLIDE}}, {{0, {-20, 0, 0}}, {0, {0, 0, 0}}, {0, {20, 0, 0}}})));
    ASSERT_TRUE(vegetation.InitializeGrid(AREA, AREA, COUNT, nullptr, nullptr));
    const BoundingBox row{{-40, 0, -10}, {40, 10, 10}};
    VegetationInstance* found[4] = {};
    // That crate covers -5 to 5 in x and z, over the cell borders at 0 in both directions.
    EXPECT_EQ(vegetation.CollectInBox(row, found, 4), 3) << "the middle crate spans four cells, found once";

    const int32_t before = vegetation.GetQueryStamp();
    EXPECT_EQ(vegetation.CollectInBox(BoundingBox{{500, 0, 500}, {600, 10, 600}}, found, 4), 0);
    EXPECT_EQ(vegetation.GetQueryStamp(), before) << "a box beyond the grid advances nothing";
    // A box with a NaN (from a broken computation) finds nothing: its cells
    // are no integers. An infinite side reaches the grid's edge, as a ray
    // without end does.
    const float nan = std::nanf("");
    // NaN fails every ordered comparison, and turning it into an integer is undefined in C++, so
    // it has to be caught before cell numbers are computed. One box has it in the lower corner,
    // the other in the upper.
    for (const BoundingBox& broken : {BoundingBox{{nan, 0, nan}, {40, 10, 10}}, BoundingBox{{-40, 0, -10}, {nan, 10, 10}}}) {
        EXPECT_EQ(vegetation.CollectInBox(broken, found, 4), 0);
        EXPECT_EQ(vegetation.GetQueryStamp(), before);
    }
    const float inf = std::numeric_limits<float>::infinity();
    // An infinite side must be clamped before it becomes a cell number, for the same reason.
    EXPECT_EQ(vegetation.CollectInBox(BoundingBox{{-inf, 0, -10}, {inf, 10, 10}}, found, 4), 3);

    EXPECT_EQ(vegetation.CollectInBox(row, found, 2), 2);
    int32_t unstamped = 0;
    // The comparison adds 1 for each instance whose mark differs from the current stamp.
    for (int32_t i = 0; i < 3; ++i)
        unstamped += vegetation.GetInstance(i)->stamp != vegetation.GetQueryStamp();
    EXPECT_EQ(unstamped, 1) << "the instance that did not fit keeps its old stamp";

    // The stamp wraps before it overflows: every mark back to 0, then 1 again.
    vegetation.SetQueryStamp(INT32_MAX - 1);
    EXPECT_EQ(vegetation.CollectInBox(row, found, 4), 3);
    EXPECT_EQ(vegetation.GetQueryStamp(), 2);
    // One more query after the wrap, to see that counting goes on normally.
    EXPECT_EQ(vegetation.CollectInBox(row, found, 4), 3);
}

TEST_F(VegetationGrid, RefusesAGridItsNodesCannotHalve)
{
    ASSERT_TRUE(Read(MapBytes({{CRATE, "", VEGETATION_COLLIDE}}, {{0, {0, 0, 0}}})));
    // 6 and 12 halve down to 3 and stop there; 0 and 2 are too few; 2048 is a power of two but
    // above what is accepted.
    for (int32_t count : {0, 2, 6, 12, 2048})
        EXPECT_FALSE(vegetation.InitializeGrid(AREA, AREA, count, nullptr, nullptr)) << count;
    EXPECT_FALSE(vegetation.InitializeGrid(0.0f, AREA, 16, nullptr, nullptr));
    VegetationInstance* found[1];
    // After a refusal there is no grid, and a query over the crate's place returns 0 instead of
    // failing.
    EXPECT_EQ(vegetation.CollectInBox(BoundingBox{{-5, 0, -5}, {5, 5, 5}}, found, 1), 0);
    EXPECT_TRUE(capture->log.Contains("WARNING: Vegetation grid of 6 cells over 256 x 256 refused"));

    // Four cells: two by two bottom nodes under one root.
    ASSERT_TRUE(vegetation.InitializeGrid(AREA, AREA, 4, nullptr, nullptr));
    // A bottom node takes 2 x 2 cells, so four cells a side give 4 bottom nodes and the root.
    EXPECT_EQ(vegetation.GetNodeCount(), 5);
    ASSERT_TRUE(vegetation.InitializeGrid(AREA, AREA, 16, nullptr, nullptr));
    // Sixteen cells a side give 8 x 8 = 64 bottom nodes, then 16, 4 and the root: 85. The second
    // grid replaces the first without a new read.
    EXPECT_EQ(vegetation.GetNodeCount(), 1 + 64 + 16 + 4);
    const VegetationNode* root = vegetation.GetRoot();
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(root->bottom, 0);
    EXPECT_EQ(root->box.min.x, -AREA / 2);
    EXPECT_EQ(root->box.max.z, AREA / 2);
}

TEST_F(VegetationGrid, ShadowBoxesReachTheGroundAlongTheSunEvenAtTheHorizon)
{
    struct Case {
        const char* what;
        Vec3 sun;
        float reach;  // how far the box grows beyond the crate along +x
    };
    // The crate is 10 high. At 45 degrees its shadow runs 10 units along x, so the box ends at 5 +
    // 10 = 15. Along the horizon height divided by slope has no finite value, and the reach is
    // held at 1000.
    const Case cases[] = {
        {"a sun at 45 degrees", Normalized(Vec3{1, -1, 0}), 10.0f},
        {"a sun along the horizon", Vec3{1, 0, 0}, 1000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read again for each grid, because InitializeGrid alters the objects: without a sun it
        // removes their shadow flag, as the end of this test shows.
        ASSERT_TRUE(Read(MapBytes({{CRATE, "", VEGETATION_CAST_SHADOW}}, {{0, {0, 0, 0}}})));
        ASSERT_TRUE(vegetation.InitializeGrid(AREA, AREA, COUNT, nullptr, &c.sun));
        ASSERT_EQ(vegetation.GetShadowBoxCount(), 1);
        const VegetationShadowBox* box = vegetation.GetInstance(0)->shadow;
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(std::isfinite(box->box.max.x));
        EXPECT_NEAR(box->box.max.x, 5.0f + c.reach, 0.01f);
        EXPECT_EQ(box->box.min.y, 0.0f) << "down to the crate's foot";
    }
    // Without a sun nothing casts.
    ASSERT_TRUE(Read(MapBytes({{CRATE, "", VEGETATION_CAST_SHADOW}}, {{0, {0, 0, 0}}})));
    ASSERT_TRUE(vegetation.InitializeGrid(AREA, AREA, COUNT, nullptr, nullptr));
    EXPECT_EQ(vegetation.GetShadowBoxCount(), 0);
    EXPECT_EQ(vegetation.GetObject(0)->flags & VEGETATION_CAST_SHADOW, 0u);
}

TEST_F(VegetationGrid, ViewDistanceAndDetailStepKeepTheirBounds)
{
    Scatter(60);
    struct Case {
        float asked, kept;
    };
    // The distance is held between 50 and 3000; 300 passes unchanged.
    for (const Case c : {Case{10, 50}, Case{5000, 3000}, Case{300, 300}}) {
        vegetation.SetViewDistance(c.asked);
        EXPECT_EQ(vegetation.GetViewDistance(), c.kept);
        const VegetationFade& fade = vegetation.GetGlobalFade();
        // The global fade takes up the last 35 units: at 50 it runs from 15 x 15 = 225 to 2500.
        EXPECT_FLOAT_EQ(fade.startSq, (c.kept - 35) * (c.kept - 35));
        EXPECT_FLOAT_EQ(fade.endSq, c.kept * c.kept);
        // Whole cells needed to cover the distance, and one more: 300 / 16 = 18.75 becomes 19,
        // then 20.
        EXPECT_EQ(vegetation.GetColumnRadius(), static_cast<int32_t>(std::ceil(c.kept / 16.0f)) + 1);
    }
    // Every third alpha-sorted instance in map order is kept.
    vegetation.SetDetailStep(3);
    // Counts alpha-sorted instances alone, so the others between them do not shift the pattern: 0,
    // 3 and 6 are kept.
    int32_t k = 0;
    for (int32_t i = 0; i < vegetation.GetInstanceCount(); ++i) {
        const VegetationInstance* instance = vegetation.GetInstance(i);
        if (!(vegetation.GetObject(instance->object)->flags & VEGETATION_ALPHA_SORTED))
            continue;
        EXPECT_EQ(instance->kept, k % 3 == 0 ? 1 : 0) << k;
        ++k;
    }
    // At least seven must have been seen, or the pattern would hardly have repeated.
    ASSERT_GT(k, 6);
    // A step of 0 is raised to 1, which keeps everything and avoids a remainder by zero.
    vegetation.SetDetailStep(0);
    EXPECT_EQ(vegetation.GetDetailStep(), 1);
}

TEST(VegetationWind, FirstUpdateSetsTheTargetsAndLaterOnesMoveSmoothlyThroughTheWholeTable)
{
    LandscapeVegetation vegetation;
    // Seeded before the first update, which makes the table.
    SeedRandom(3);
    vegetation.UpdateWind(0.1f);
    const float* table = vegetation.GetWindTable();
    float largest = 0.0f;
    for (int32_t k = 0; k < VEGETATION_WIND_SAMPLES; ++k)
        largest = std::max(largest, std::fabs(table[k]));
    EXPECT_FLOAT_EQ(largest, 1.0f) << "the table is scaled to a largest sample of 1";

    // The first update: the targets themselves, the z part from the
    // table's far half (time 0.5 -> step 0: p + i - 512 wraps to 512 + i).
    const Vec3* wind = vegetation.GetWindVectors();
    // Neighbouring phases read neighbouring samples, so the plants do not sway in step.
    for (int32_t i = 0; i < VEGETATION_WIND_PHASES; ++i) {
        EXPECT_FLOAT_EQ(wind[i].x, 1.76f * table[i]);
        EXPECT_FLOAT_EQ(wind[i].z, 1.76f * table[512 + i]) << i;
    }
    // Later ones move a part of the way; a long frame counts as 0.3 s.
    const Vec3 before = wind[0];
    // The wind pointer shows the live vectors, which is why the old value was copied before this
    // call.
    vegetation.UpdateWind(5.0f);
    // Time runs at 5 a second: 0.1 s gave 0.5, and the 0.3 s counted here add 1.5, for 2.0 in all.
    EXPECT_FLOAT_EQ(vegetation.GetWindTime(), 0.5f + 1.5f);
    // Time 2.0 is step 2. For z, 2 - 512 is negative; adding 1024 brings it to sample 514.
    const Vec3 target{1.76f * table[2], 0.0f, 1.76f * table[(2 - 512 + 1024) % 1024]};
    EXPECT_NEAR(wind[0].x, before.x + (target.x - before.x) * 0.15f, 1e-5f);
    EXPECT_NEAR(wind[0].z, before.z + (target.z - before.z) * 0.15f, 1e-5f);
}

}  // namespace
