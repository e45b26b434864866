// The world's queries against the demo level as the data build lays it out:
// a house of four rooms (hall, kitchen, study, store) on open ground, with
// crates in the rooms and the yard and a door leaning in the store. Bullets
// meet the nearest prop, pass through doorways and windows to the yard and
// are stopped by walls without an opening; sounds travel through the doors
// and the window; bodies stop at a crate; a decal lies on a crate's face.
//
// The props (from the level text): unit crates of 1 x 1 x 1 standing on
// their centre of the floor, the hall's at (-3, 0, -3), one in the kitchen
// at (5, 0, 3.2), the store's at (3, 0, 7), the yard's at (-12, 0, 0) and,
// 1.5 times the size, at (10, 0, -1); the door at (5, 0, 8) turned a quarter
// round, its frame and panel across z 7.45 to 8.55 within 0.05 of x = 5.
// There are no walls to hit: a room's openings say what a ray beyond it may
// meet.
#include "TestLogCapture.h"
#include "WorldBuilder.h"

#include "Collision/Collision.h"
#include "Core/Clock.h"
#include "MeshSystem/Model.h"
#include "Platform/Vfs/Vfs.h"
#include "TerrainWorld/TerrainWorld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

using namespace Vask;

constexpr int32_t KITCHEN = 1;
constexpr int32_t STORE = 3;
constexpr int32_t HALL_KITCHEN_DOOR = 0;

const Vec3 EAST{1, 0, 0};
const Vec3 WEST{-1, 0, 0};
const Vec3 DOWN{0, -1, 0};

Vec3 Unit(const Vec3& v)
{
    Vec3 u = v;
    u.Normalize();
    return u;
}

float Distance(const Vec3& a, const Vec3& b)
{
    Vec3 d;
    a.Subtract(d, b);
    return d.Length();
}

// A closed portal stops the sound; otherwise the distance walked comes off.
bool OpenOnlyPass(const Vec3* point, const Vec3* portal, bool closed, float* remaining)
{
    return !closed && TerrainTest::HalvingPass(point, portal, closed, remaining);
}

class DemoLevelQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The data folder is the loose-file root, as for the game.
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(VASK_TEST_BIN_DIR);
        ASSERT_TRUE(VFS_Init());
        std::filesystem::current_path(before);
        Collision::Init();
        ASSERT_TRUE(world.LoadLevelFile("Levels\\Demo\\demo.swd", nullptr)) << "the demo level is built with the data";
        ASSERT_EQ(world.m_nVisAreas, 4);
        query = static_cast<TerrainWorldQuery*>(world.GetWorldQuery());
        hallCrate = BrushAt({-3, 0.5f, -3});
        kitchenCrate = BrushAt({5, 0.5f, 3.2f});
        storeCrate = BrushAt({3, 0.5f, 7});
        yardCrate = BrushAt({-12, 0.5f, 0});
        bigYardCrate = BrushAt({10, 0.75f, -1});
        door = BrushAt({5, 1.05f, 8});
    }
    void TearDown() override
    {
        world.Clear();
        Model::ReleaseAll();
        VFS_Shutdown();
    }

    // The brush whose box holds the point.
    Brush* BrushAt(const Vec3& p)
    {
        for (int32_t i = 0; i < world.m_nBrushes; ++i) {
            const BoundingBox& b = world.m_aBrushes[i].m_WorldBox;
            if (p.x >= b.min.x && p.x <= b.max.x && p.y >= b.min.y && p.y <= b.max.y && p.z >= b.min.z &&
                p.z <= b.max.z)
                return &world.m_aBrushes[i];
        }
        ADD_FAILURE() << "no prop at " << p.x << " " << p.y << " " << p.z;
        return nullptr;
    }
    VisArea* Room(int32_t i) { return &world.m_aVisAreas[i]; }

    VaskTest::LogCapture log;
    TerrainWorld world;
    TerrainWorldQuery* query = nullptr;
    Brush* hallCrate = nullptr;
    Brush* kitchenCrate = nullptr;
    Brush* storeCrate = nullptr;
    Brush* yardCrate = nullptr;
    Brush* bigYardCrate = nullptr;
    Brush* door = nullptr;
};

void ExpectNear(const Vec3& got, const Vec3& want, float tolerance, const char* name)
{
    EXPECT_NEAR(got.x, want.x, tolerance) << name;
    EXPECT_NEAR(got.y, want.y, tolerance) << name;
    EXPECT_NEAR(got.z, want.z, tolerance) << name;
}

TEST_F(DemoLevelQuery, BulletsMeetTheNearestPropThroughDoorwaysAndWindows)
{
    struct Case {
        const char* name;
        Vec3 origin, direction;
        float length;
        int32_t mask;
        Brush* brush;  // null: no hit
        Vec3 position, normal;
        bool doorOpen = true;  // the door between the hall and the kitchen
    };
    const Vec3 none{};
    const Case cases[] = {
        {"the hall's crate", {-6, 0.5f, -3}, EAST, 10, 0x3807, hallCrate, {-3.5f, 0.5f, -3}, {-1, 0, 0}},
        {"short of the crate", {-6, 0.5f, -3}, EAST, 2, 0x3807, nullptr, none, none},
        {"props left out of the mask", {-6, 0.5f, -3}, EAST, 10, QUERY_MASK_ACTORS | QUERY_MASK_VEHICLES, nullptr,
         none, none},
        // From the hall through its door to the kitchen's crate by the
        // store's wall; shut, the door hides the kitchen.
        {"through the hall's door to a crate", {-2, 0.5f, 0}, Unit({7, 0, 3.2f}), 10, 0x3807, kitchenCrate,
         {4.5f, 0.5f, 2.9714286f}, {-1, 0, 0}},
        {"the shut door hides it", {-2, 0.5f, 0}, Unit({7, 0, 3.2f}), 10, 0x3807, nullptr, none, none, false},
        {"the door's panel in the store", {2, 1, 8}, EAST, 10, 0x3807, door, {4.975f, 1, 8}, {-1, 0, 0}},
        // Out through the front door, the yard's crate behind it.
        {"through the front door to the yard", {-4, 0.5f, 0}, WEST, 20, 0x3807, yardCrate, {-11.5f, 0.5f, 0},
         {1, 0, 0}},
        // The same crate seen across the wall beside the door: the ray
        // leaves the hall at z 1.5, off the opening, and never reaches the
        // yard.
        {"the wall beside the front door", {-4, 0.5f, 3}, Unit({-8, 0, -3}), 12, 0x3807, nullptr, none, none},
        // Out through the kitchen's window (z -2 to 0, 1 to 2 high) to the
        // big crate outside it.
        {"through the kitchen's window to the yard", {4, 1.25f, -1}, EAST, 10, 0x3807, bigYardCrate,
         {9.25f, 1.25f, -1}, {-1, 0, 0}},
        // Through the window between the kitchen and the store, 1 to 2
        // high, down onto the top of the store's crate.
        {"through the inner window onto a crate", {3, 1.5f, 1}, Unit({0, -0.5f, 6}), 10, 0x3807, storeCrate,
         {3, 1, 7}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        world.SetPortalOpen(world.GetPortal(HALL_KITCHEN_DOOR), c.doorOpen);
        Vec3 normal{9, 9, 9};
        WorldRayHit hit;
        hit.normal = &normal;
        const bool found = query->RayTest(&c.origin, &c.direction, c.length, c.mask, &hit);
        ASSERT_EQ(found, c.brush != nullptr) << c.name;
        if (!found)
            continue;
        EXPECT_EQ(hit.brush, c.brush) << c.name;
        EXPECT_EQ(hit.node, nullptr) << c.name;
        ExpectNear(hit.position, c.position, 1e-3f, c.name);
        ExpectNear(normal, c.normal, 1e-4f, c.name);
    }
}

TEST_F(DemoLevelQuery, AVerticalRayOntoACrateFindsItsTop)
{
    // Straight down through the hall's crate: its top and bottom faces lie
    // at the same horizontal distance, 0; the top is the one met first.
    const Vec3 origin{-3, 2.5f, -3};
    for (const bool horizontal : {true, false}) {
        query->m_dwOptions = horizontal ? 0xFFFFFFFFu : ~QUERY_OPTION_HORIZONTAL_RANKING;
        WorldRayHit hit;
        ASSERT_TRUE(query->RayTest(&origin, &DOWN, 5, QUERY_MASK_LEVEL, &hit)) << horizontal;
        EXPECT_EQ(hit.brush, hallCrate) << horizontal;
        EXPECT_NEAR(hit.position.y, 1.0f, 1e-4f) << horizontal;
    }
    query->m_dwOptions = 0xFFFFFFFFu;
}

TEST_F(DemoLevelQuery, TracesAreBlockedByPropsAndMindTheTargetRoom)
{
    struct Case {
        const char* name;
        Vec3 origin, direction;
        float length;
        VisArea* target;  // NoVisArea(): the plain trace
        bool blocked;
        Vec3 point;
    };
    const Case cases[] = {
        {"the hall's crate", {-6, 0.5f, -3}, EAST, 10, NoVisArea(), true, {-3.5f, 0.5f, -3}},
        {"over the hall's crate", {-6, 1.5f, -3}, EAST, 6, NoVisArea(), false, {}},
        {"the yard's crate through the front door", {-4, 0.5f, 0}, WEST, 20, NoVisArea(), true, {-11.5f, 0.5f, 0}},
        {"into the kitchen through the door", {-6, 1.5f, 0}, EAST, 9, Room(KITCHEN), false, {}},
        // The store cannot be entered along this ray: blocked at once, a
        // hundredth along it.
        {"a room the ray cannot enter", {-6, 1.5f, 0}, EAST, 9, Room(STORE), true, {-5.99f, 1.5f, 0}},
        {"into the store onto its crate", {3, 1.5f, 1}, Unit({0, -0.5f, 6}), 10, Room(STORE), true, {3, 1, 7}},
    };
    for (const Case& c : cases) {
        Vec3 point{99, 99, 99};
        const bool blocked =
            c.target == NoVisArea()
                ? query->TraceRay(&c.origin, &c.direction, c.length, 0x3807, false, nullptr, &point, nullptr)
                : query->TraceRayToArea(&c.origin, &c.direction, c.length, 0x3807, false, nullptr, &point, nullptr,
                                        nullptr, c.target);
        ASSERT_EQ(blocked, c.blocked) << c.name;
        if (blocked)
            ExpectNear(point, c.point, 1e-3f, c.name);
    }
}

TEST_F(DemoLevelQuery, SoundTravelsThroughTheDoorsAndWindows)
{
    // The openings' middles, from the level text.
    const Vec3 hallKitchen{0, 1.1f, 0}, hallStudy{-4, 1.1f, 4}, kitchenStore{3, 1.5f, 4};
    const Vec3 frontDoor{-8, 1.1f, 0}, kitchenWindow{6, 1.5f, -1};
    const Vec3 hall{-4, 1.1f, 0}, kitchen{3, 1.1f, -3}, study{-6, 1.1f, 7}, store{5, 1.5f, 7};
    const Vec3 yardWest{-12, 1.1f, 3}, yardEast{8, 1.5f, -1};
    struct Case {
        const char* name;
        Vec3 from, to;
        float max;
        PortalPassFunc pass;
        bool doorOpen;
        float expected;
    };
    auto via = [](std::initializer_list<Vec3> points) {
        float d = 0.0f;
        for (auto p = points.begin(); p + 1 != points.end(); ++p)
            d += Distance(*p, *(p + 1));
        return d;
    };
    const Case cases[] = {
        {"hall to kitchen", hall, kitchen, 100, TerrainTest::HalvingPass, true, via({hall, hallKitchen, kitchen})},
        {"kitchen to hall", kitchen, hall, 100, TerrainTest::HalvingPass, true, via({kitchen, hallKitchen, hall})},
        {"hall to study", hall, study, 100, TerrainTest::HalvingPass, true, via({hall, hallStudy, study})},
        {"kitchen to store through the window", {3, 1.5f, 0}, store, 100, TerrainTest::HalvingPass, true,
         4 + std::sqrt(13.0f)},
        {"hall to store, two rooms on", hall, store, 100, TerrainTest::HalvingPass, true,
         via({hall, hallKitchen, kitchenStore, store})},
        {"beyond the maximum", hall, store, 10, TerrainTest::HalvingPass, true, 10},
        // After the shut door half of 100 - 4 is left.
        {"through the shut door, halved", hall, kitchen, 100, TerrainTest::HalvingPass, false,
         Distance(hallKitchen, kitchen) + 52},
        {"a shut door that stops the sound", hall, kitchen, 100, OpenOnlyPass, false, 100},
        {"hall to the yard", hall, yardWest, 100, TerrainTest::HalvingPass, true, 9},
        {"the yard to the hall", yardWest, hall, 100, TerrainTest::HalvingPass, true, 9},
        // The store has no way out of its own: through the window and the
        // kitchen's window.
        {"store to the yard", store, yardEast, 100, TerrainTest::HalvingPass, true,
         via({store, kitchenStore, kitchenWindow, yardEast})},
        {"both in the yard", yardWest, yardEast, 100, TerrainTest::HalvingPass, true, Distance(yardWest, yardEast)},
    };
    EXPECT_NEAR(via({hall, hallKitchen, kitchen}), 4 + std::sqrt(18.0f), 1e-5f);
    EXPECT_NEAR(via({store, kitchenStore, kitchenWindow, yardEast}), std::sqrt(13.0f) + std::sqrt(34.0f) + 2, 1e-5f);
    EXPECT_NEAR(Distance(frontDoor, hall) + Distance(frontDoor, yardWest), 9, 1e-5f);
    for (const Case& c : cases) {
        world.SetPortalOpen(world.GetPortal(HALL_KITCHEN_DOOR), c.doorOpen);
        EXPECT_NEAR(query->PathDistance(&c.from, &c.to, c.max, c.pass, nullptr, nullptr), c.expected, 1e-3f)
            << c.name;
    }
}

TEST_F(DemoLevelQuery, BodiesStopAtACrateAndNeverPassThrough)
{
    struct Case {
        const char* name;
        Vec3 radii;  // equal radii: a sphere
        Vec3 start, end;
        Vec3 out;
    };
    const Case cases[] = {
        {"a sphere into the hall's crate", {0.25f, 0.25f, 0.25f}, {-6, 0.5f, -3}, {-3.6f, 0.5f, -3},
         {-3.75f, 0.5f, -3}},
        {"a sphere aimed far past the crate", {0.25f, 0.25f, 0.25f}, {-6, 0.5f, -3}, {0, 0.5f, -3},
         {-3.75f, 0.5f, -3}},
        {"a sphere dropped onto the crate", {0.25f, 0.25f, 0.25f}, {-3, 2.5f, -3}, {-3, 0.25f, -3}, {-3, 1.25f, -3}},
        {"a sphere beside the crate", {0.25f, 0.25f, 0.25f}, {-6, 0.5f, -2}, {-1, 0.5f, -2}, {-1, 0.5f, -2}},
        {"a sphere at the yard's crate", {0.25f, 0.25f, 0.25f}, {-16, 0.5f, 0}, {-8, 0.5f, 0}, {-12.75f, 0.5f, 0}},
        {"a body at the hall's crate", {0.3f, 0.8f, 0.3f}, {-6, 0.9f, -3}, {0, 0.9f, -3}, {-3.8f, 0.9f, -3}},
    };
    for (const Case& c : cases) {
        Vec3 out{99, 99, 99};
        const bool moved = c.radii.x == c.radii.y
                               ? query->SweepSphere(c.radii.x, &c.start, &c.end, &out, QUERY_MASK_LEVEL, nullptr)
                               : query->SweepEllipsoid(&c.radii, &c.start, &c.end, &out, QUERY_MASK_LEVEL, 0);
        EXPECT_TRUE(moved) << c.name;
        ExpectNear(out, c.out, 0.01f, c.name);
    }

    // In steps of a quarter of its radius and in one long stride, a sphere
    // pushed east at the crate stays on the near side of its west face.
    Vec3 at{-6, 0.5f, -3};
    for (int32_t step = 0; step < 40; ++step) {
        const Vec3 end{at.x + 0.0625f, at.y, at.z};
        Vec3 out;
        query->SweepSphere(0.25f, &at, &end, &out, QUERY_MASK_LEVEL, nullptr);
        at = out;
        ASSERT_LE(at.x, -3.75f + 0.01f) << step;
    }
    EXPECT_NEAR(at.x, -3.75f, 0.01f);
    const Vec3 far{40, 0.5f, -3};
    Vec3 out;
    query->SweepSphere(0.25f, &at, &far, &out, QUERY_MASK_LEVEL, nullptr);
    EXPECT_LE(out.x, -3.75f + 0.01f);
}

TEST_F(DemoLevelQuery, ADecalLiesOnTheFaceOfACrate)
{
    PauseTime();
    static int texture = 0;
    struct Case {
        const char* name;
        Vec3 position, direction;
        int32_t axis;  // the face's axis in the crate's space
        float face;    // where the face lies on it
    };
    const Case cases[] = {
        {"the top", {-3, 1, -3}, DOWN, 1, 1.0f},
        {"the west side", {-3.5f, 0.5f, -3}, EAST, 0, -0.5f},
    };
    for (const Case& c : cases) {
        DecalDesc desc;
        desc.position = c.position;
        desc.direction = c.direction;
        desc.flags = DECAL_DIRECTIONAL;
        desc.width = desc.height = 0.5f;
        desc.texture = reinterpret_cast<Texture*>(&texture);
        ASSERT_EQ(world.ProjectDecal(&desc, nullptr), 1) << c.name;
    }
    // Both of one texture on one crate: one manager, two decals.
    DecalManager* manager = hallCrate->GetDecalManagers().GetFirst();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->Next, nullptr);
    int32_t decals = 0;
    for (Decal* d = manager->StartDecal; d; d = d->next)
        ++decals;
    EXPECT_EQ(decals, 2);

    // Each lies flat on its face within the 0.5 square around its centre:
    // its whole area, in the crate's own space.
    for (Decal* d = manager->StartDecal; d; d = d->next) {
        const StaticDecal* decal = static_cast<StaticDecal*>(d);
        const DecalVertex* v = decal->buffer.vertices;
        ASSERT_GT(decal->vertexCount, 2);
        const bool top = std::fabs(v[0].y - 1.0f) < 1e-4f;
        const Case& c = cases[top ? 0 : 1];
        float area = 0.0f;
        for (int32_t f = 0; f < decal->faceCount; ++f) {
            const uint16_t* t = decal->buffer.indices + 3 * f;
            const Vec3 a{v[t[0]].x, v[t[0]].y, v[t[0]].z}, b{v[t[1]].x, v[t[1]].y, v[t[1]].z},
                e{v[t[2]].x, v[t[2]].y, v[t[2]].z};
            area += (b - a).Cross(e - a).Length() * 0.5f;
        }
        EXPECT_NEAR(area, 0.25f, 1e-4f) << c.name;
        for (int32_t i = 0; i < decal->vertexCount; ++i) {
            const float p[3] = {v[i].x, v[i].y, v[i].z};
            const float centre[3] = {0.0f, c.axis == 1 ? 1.0f : 0.5f, 0.0f};
            for (int32_t k = 0; k < 3; ++k)
                EXPECT_NEAR(p[k], k == c.axis ? c.face : centre[k], k == c.axis ? 1e-4f : 0.25f + 1e-4f)
                    << c.name << " vertex " << i << " axis " << k;
            EXPECT_NEAR(v[i].u, 0.5f, 0.5f + 1e-5f) << c.name;
            EXPECT_NEAR(v[i].v, 0.5f, 0.5f + 1e-5f) << c.name;
        }
    }
    ResumeTime();
}

}  // namespace
