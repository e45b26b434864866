// The world's queries against the demo level as the data build lays it out:
// a house of four rooms (hall, kitchen, study, store) on open ground, with
// crates in the rooms and the yard and a door leaning in the store. Bullets
// meet the nearest prop, pass through doorways and windows to the yard and
// are stopped by walls without an opening; sounds travel through the doors
// and the window; bodies stop at a crate; a decal lies on a crate's face.
//
// The props (from the level text, in world units): crates of 10 x 10 x 10
// standing on their centre of the floor, the hall's at (-30, 0, -30), one in
// the kitchen at (50, 0, 32), the store's at (30, 0, 70), the yard's at
// (-120, 0, 0) and, 1.5 times the size, at (100, 0, -10); the door at
// (50, 0, 80) turned a quarter round, its frame and panel across z 74.5 to
// 85.5 within 0.5 of x = 50; the leaves of the hall's doors, the kitchen's
// swung open. The rooms are 30 high.
// There are no walls to hit: a room's openings say what a ray beyond it may
// meet.
#include "DemoLevelData.h"
#include "TestLogCapture.h"
#include "WorldBuilder.h"

#include "Collision/Collision.h"
#include "Core/Clock.h"
#include "TerrainWorld/TerrainWorld.h"
#include "World/Camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace Vask;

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

// A closed portal stops the sound; otherwise the distance walked comes off.
bool OpenOnlyHalvingPass(const Vec3* point, const Vec3* portal, bool closed, float* remaining)
{
    return !closed && TerrainTest::HalvingPass(point, portal, closed, remaining);
}

class DemoLevelQuery : public TerrainTest::DemoLevelData {
protected:
    void SetUp() override
    {
        DemoLevelData::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        Collision::Init();
        ASSERT_TRUE(LoadDemoLevel(world)) << "the demo level is built with the data";
        ASSERT_EQ(world.m_nVisAreas, 4);
        query = static_cast<TerrainWorldQuery*>(world.GetWorldQuery());
        hallCrate = BrushAt({-30, 5, -30});
        kitchenCrate = BrushAt({50, 5, 32});
        storeCrate = BrushAt({30, 5, 70});
        yardCrate = BrushAt({-120, 5, 0});
        bigYardCrate = BrushAt({100, 7.5f, -10});
        door = BrushAt({50, 10.5f, 80});
        hallWalls = BrushOf("Models\\Props\\HallWalls.smf");
        // The kitchen door is an object of the game, which this world runs
        // without: its leaf stands shut in the doorway from the hall. It is
        // swung open as the game's open door stands, a quarter round about
        // its hinge into the kitchen.
        Brush* leaf = BrushAt({-0.5f, 11, 0});
        ASSERT_NE(leaf, nullptr);
        Quaternion open;
        open.FromAxisAngle(MATH_PI * 0.5f, VEC3_UP);
        const Vec3 hinge{-0.5f, 0, -10};
        world.SetBrushTransform(leaf, &hinge, nullptr, &open);
    }
    void TearDown() override
    {
        world.Clear();
        DemoLevelData::TearDown();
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
    // The brush of the model.
    Brush* BrushOf(const char* model)
    {
        for (int32_t i = 0; i < world.m_nBrushes; ++i)
            if (std::strcmp(world.m_aBrushes[i].GetLoadedModel()->GetName(), model) == 0)
                return &world.m_aBrushes[i];
        ADD_FAILURE() << "no brush of " << model;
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
    Brush* hallWalls = nullptr;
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
        {"the hall's crate", {-60, 5, -30}, EAST, 100, 0x3807, hallCrate, {-35, 5, -30}, {-1, 0, 0}},
        {"short of the crate", {-60, 5, -30}, EAST, 20, 0x3807, nullptr, none, none},
        {"props left out of the mask", {-60, 5, -30}, EAST, 100, QUERY_MASK_ACTORS | QUERY_MASK_VEHICLES, nullptr,
         none, none},
        // From the hall through its door to the kitchen's crate by the
        // store's wall; shut, the door hides the kitchen.
        {"through the hall's door to a crate", {-20, 5, 0}, Unit({70, 0, 32}), 100, 0x3807, kitchenCrate,
         {45, 5, 29.714286f}, {-1, 0, 0}},
        {"the shut door hides it", {-20, 5, 0}, Unit({70, 0, 32}), 100, 0x3807, nullptr, none, none, false},
        {"the door's panel in the store", {20, 10, 80}, EAST, 100, 0x3807, door, {49.75f, 10, 80}, {-1, 0, 0}},
        // Out through the front door, the yard's crate behind it.
        {"through the front door to the yard", {-40, 5, 0}, WEST, 200, 0x3807, yardCrate, {-115, 5, 0}, {1, 0, 0}},
        // The same crate seen across the wall beside the door: the ray
        // meets the hall's wall at z 15.4, off the opening, and never
        // reaches the yard.
        {"the wall beside the front door", {-40, 5, 30}, Unit({-80, 0, -30}), 120, 0x3807, hallWalls,
         {-79, 5, 15.375f}, {1, 0, 0}},
        // Out through the kitchen's window (z -20 to 0, 10 to 20 high) to
        // the big crate outside it.
        {"through the kitchen's window to the yard", {40, 12.5f, -10}, EAST, 100, 0x3807, bigYardCrate,
         {92.5f, 12.5f, -10}, {-1, 0, 0}},
        // Through the window between the kitchen and the store, 10 to 20
        // high, down onto the top of the store's crate.
        {"through the inner window onto a crate", {30, 15, 10}, Unit({0, -5, 60}), 100, 0x3807, storeCrate,
         {30, 10, 70}, {0, 1, 0}},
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
        ExpectNear(hit.position, c.position, 1e-2f, c.name);
        ExpectNear(normal, c.normal, 1e-4f, c.name);
    }
}

TEST_F(DemoLevelQuery, AVerticalRayOntoACrateFindsItsTop)
{
    // Straight down through the hall's crate: its top and bottom faces lie
    // at the same horizontal distance, 0; the top is the one met first.
    const Vec3 origin{-30, 25, -30};
    for (const bool horizontal : {true, false}) {
        query->m_dwOptions = horizontal ? 0xFFFFFFFFu : ~QUERY_OPTION_HORIZONTAL_RANKING;
        WorldRayHit hit;
        ASSERT_TRUE(query->RayTest(&origin, &DOWN, 50, QUERY_MASK_LEVEL, &hit)) << horizontal;
        EXPECT_EQ(hit.brush, hallCrate) << horizontal;
        EXPECT_NEAR(hit.position.y, 10.0f, 1e-3f) << horizontal;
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
        {"the hall's crate", {-60, 5, -30}, EAST, 100, NoVisArea(), true, {-35, 5, -30}},
        {"over the hall's crate", {-60, 15, -30}, EAST, 50, NoVisArea(), false, {}},
        {"the hall's east wall beyond it", {-60, 15, -30}, EAST, 70, NoVisArea(), true, {-1, 15, -30}},
        {"the yard's crate through the front door", {-40, 5, 0}, WEST, 200, NoVisArea(), true, {-115, 5, 0}},
        {"into the kitchen through the door", {-60, 15, 0}, EAST, 90, Room(TerrainTest::DEMO_KITCHEN), false, {}},
        // The store cannot be entered along this ray: blocked at once, a
        // hundredth of a unit along it.
        {"a room the ray cannot enter", {-60, 15, 0}, EAST, 90, Room(TerrainTest::DEMO_STORE), true, {-59.99f, 15, 0}},
        {"into the store onto its crate", {30, 15, 10}, Unit({0, -5, 60}), 70, Room(TerrainTest::DEMO_STORE), true, {30, 10, 70}},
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
            ExpectNear(point, c.point, 1e-2f, c.name);
    }
}

TEST_F(DemoLevelQuery, SoundTravelsThroughTheDoorsAndWindows)
{
    // The openings' middles, from the level text.
    const Vec3 hallKitchen{0, 11, 0}, hallStudy{-40, 11, 40}, kitchenStore{30, 15, 40};
    const Vec3 frontDoor{-80, 11, 0}, kitchenWindow{60, 15, -10};
    const Vec3 hall{-40, 11, 0}, kitchen{30, 11, -30}, study{-60, 11, 70}, store{50, 15, 70};
    const Vec3 yardWest{-120, 11, 30}, yardEast{80, 15, -10};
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
        {"hall to kitchen", hall, kitchen, 1000, TerrainTest::HalvingPass, true, via({hall, hallKitchen, kitchen})},
        {"kitchen to hall", kitchen, hall, 1000, TerrainTest::HalvingPass, true, via({kitchen, hallKitchen, hall})},
        {"hall to study", hall, study, 1000, TerrainTest::HalvingPass, true, via({hall, hallStudy, study})},
        {"kitchen to store through the window", {30, 15, 0}, store, 1000, TerrainTest::HalvingPass, true,
         40 + std::sqrt(1300.0f)},
        {"hall to store, two rooms on", hall, store, 1000, TerrainTest::HalvingPass, true,
         via({hall, hallKitchen, kitchenStore, store})},
        {"beyond the maximum", hall, store, 100, TerrainTest::HalvingPass, true, 100},
        // After the shut door half of 1000 - 40 is left.
        {"through the shut door, halved", hall, kitchen, 1000, TerrainTest::HalvingPass, false,
         Distance(hallKitchen, kitchen) + 520},
        {"a shut door that stops the sound", hall, kitchen, 1000, OpenOnlyHalvingPass, false, 1000},
        {"hall to the yard", hall, yardWest, 1000, TerrainTest::HalvingPass, true, 90},
        {"the yard to the hall", yardWest, hall, 1000, TerrainTest::HalvingPass, true, 90},
        // The store has no way out of its own: through the window and the
        // kitchen's window.
        {"store to the yard", store, yardEast, 1000, TerrainTest::HalvingPass, true,
         via({store, kitchenStore, kitchenWindow, yardEast})},
        {"both in the yard", yardWest, yardEast, 1000, TerrainTest::HalvingPass, true, Distance(yardWest, yardEast)},
    };
    EXPECT_NEAR(via({hall, hallKitchen, kitchen}), 40 + std::sqrt(1800.0f), 1e-4f);
    EXPECT_NEAR(via({store, kitchenStore, kitchenWindow, yardEast}), std::sqrt(1300.0f) + std::sqrt(3400.0f) + 20,
                1e-4f);
    EXPECT_NEAR(Distance(frontDoor, hall) + Distance(frontDoor, yardWest), 90, 1e-4f);
    for (const Case& c : cases) {
        world.SetPortalOpen(world.GetPortal(HALL_KITCHEN_DOOR), c.doorOpen);
        EXPECT_NEAR(query->PathDistance(&c.from, &c.to, c.max, c.pass, nullptr, nullptr), c.expected, 1e-2f)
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
        {"a sphere into the hall's crate", {2.5f, 2.5f, 2.5f}, {-60, 5, -30}, {-36, 5, -30}, {-37.5f, 5, -30}},
        {"a sphere aimed far past the crate", {2.5f, 2.5f, 2.5f}, {-60, 5, -30}, {0, 5, -30}, {-37.5f, 5, -30}},
        {"a sphere dropped onto the crate", {2.5f, 2.5f, 2.5f}, {-30, 25, -30}, {-30, 2.5f, -30}, {-30, 12.5f, -30}},
        {"a sphere beside the crate", {2.5f, 2.5f, 2.5f}, {-60, 5, -20}, {-10, 5, -20}, {-10, 5, -20}},
        {"a sphere at the yard's crate", {2.5f, 2.5f, 2.5f}, {-160, 5, 0}, {-80, 5, 0}, {-127.5f, 5, 0}},
        {"a body at the hall's crate", {3, 8, 3}, {-60, 9, -30}, {0, 9, -30}, {-38, 9, -30}},
    };
    for (const Case& c : cases) {
        Vec3 out{99, 99, 99};
        const bool moved = c.radii.x == c.radii.y
                               ? query->SweepSphere(c.radii.x, &c.start, &c.end, &out, QUERY_MASK_LEVEL, nullptr)
                               : query->SweepEllipsoid(&c.radii, &c.start, &c.end, &out, QUERY_MASK_LEVEL, 0);
        EXPECT_TRUE(moved) << c.name;
        ExpectNear(out, c.out, 0.1f, c.name);
    }

    // In steps of a quarter of its radius and in one long stride, a sphere
    // pushed east at the crate stays on the near side of its west face.
    Vec3 at{-60, 5, -30};
    for (int32_t step = 0; step < 40; ++step) {
        const Vec3 end{at.x + 0.625f, at.y, at.z};
        Vec3 out;
        query->SweepSphere(2.5f, &at, &end, &out, QUERY_MASK_LEVEL, nullptr);
        at = out;
        ASSERT_LE(at.x, -37.5f + 0.1f) << step;
    }
    EXPECT_NEAR(at.x, -37.5f, 0.1f);
    const Vec3 far{400, 5, -30};
    Vec3 out;
    query->SweepSphere(2.5f, &at, &far, &out, QUERY_MASK_LEVEL, nullptr);
    EXPECT_LE(out.x, -37.5f + 0.1f);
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
        {"the top", {-30, 10, -30}, DOWN, 1, 10.0f},
        {"the west side", {-35, 5, -30}, EAST, 0, -5.0f},
    };
    for (const Case& c : cases) {
        DecalDesc desc;
        desc.position = c.position;
        desc.direction = c.direction;
        desc.flags = DECAL_DIRECTIONAL;
        desc.width = desc.height = 5.0f;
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

    // Each lies flat on its face within the 5 x 5 square around its
    // centre: its whole area, in the crate's own space.
    for (Decal* d = manager->StartDecal; d; d = d->next) {
        const StaticDecal* decal = static_cast<StaticDecal*>(d);
        const DecalVertex* v = decal->buffer.vertices;
        ASSERT_GT(decal->vertexCount, 2);
        const bool top = std::fabs(v[0].y - 10.0f) < 1e-3f;
        const Case& c = cases[top ? 0 : 1];
        float area = 0.0f;
        for (int32_t f = 0; f < decal->faceCount; ++f) {
            const uint16_t* t = decal->buffer.indices + 3 * f;
            const Vec3 a{v[t[0]].x, v[t[0]].y, v[t[0]].z}, b{v[t[1]].x, v[t[1]].y, v[t[1]].z},
                e{v[t[2]].x, v[t[2]].y, v[t[2]].z};
            area += (b - a).Cross(e - a).Length() * 0.5f;
        }
        EXPECT_NEAR(area, 25.0f, 1e-2f) << c.name;
        for (int32_t i = 0; i < decal->vertexCount; ++i) {
            const float p[3] = {v[i].x, v[i].y, v[i].z};
            const float centre[3] = {0.0f, c.axis == 1 ? 10.0f : 5.0f, 0.0f};
            for (int32_t k = 0; k < 3; ++k)
                EXPECT_NEAR(p[k], k == c.axis ? c.face : centre[k], k == c.axis ? 1e-3f : 2.5f + 1e-3f)
                    << c.name << " vertex " << i << " axis " << k;
            EXPECT_NEAR(v[i].u, 0.5f, 0.5f + 1e-5f) << c.name;
            EXPECT_NEAR(v[i].v, 0.5f, 0.5f + 1e-5f) << c.name;
        }
    }
    ResumeTime();
}

// Props marked to be skipped in the open (state 0x800): with the level's
// interiors hidden, an eye out in the yard leaves them out; an eye in a room,
// or a level that does not hide its interiors, shows them.
TEST_F(DemoLevelQuery, PropsMarkedForTheOpenAreLeftOutOutsideWhileInteriorsAreHidden)
{
    ASSERT_TRUE(yardCrate && hallCrate);
    yardCrate->m_wStateWord |= BRUSH_STATE_SKIPPABLE;
    hallCrate->m_wStateWord |= BRUSH_STATE_SKIPPABLE;
    const struct Case {
        const char* what;
        Vec3 eye;
        Vec3 direction;
        bool hiding;
        bool occlusion;
        bool yard;  // which crate the eye looks at
        bool skip;
        bool shown;
    } cases[] = {
        {"in the yard, interiors shown", {-200, 10, 0}, EAST, false, true, true, false, true},
        {"in the yard, interiors hidden", {-200, 10, 0}, EAST, true, true, true, true, false},
        {"in the yard, interiors hidden, no occlusion", {-200, 10, 0}, EAST, true, false, true, true, false},
        {"in the hall, interiors hidden", {-70, 10, -30}, EAST, true, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world.SetInteriorHiding(c.hiding);
        r_occlusion.SetBool(c.occlusion);
        Camera camera;
        camera.m_iAxisMode = 0;
        camera.m_vPosition = c.eye;
        camera.m_vDirection = c.direction;
        camera.m_fNear = 1.0f;
        camera.m_fFar = 5000.0f;
        camera.m_bViewDirty = 1;
        camera.m_bProjectionDirty = 1;
        world.RunVisibilityPasses(&camera);
        EXPECT_EQ(world.m_vis.skip, c.skip);
        Brush* crate = c.yard ? yardCrate : hallCrate;
        const bool listed =
            std::count(world.m_vis.visible.brushes.begin(), world.m_vis.visible.brushes.end(), crate) == 1;
        EXPECT_EQ(listed && !(crate->m_dwFlags & BRUSH_CULLED), c.shown);
    }
    r_occlusion.SetBool(true);
    world.SetInteriorHiding(false);
}

}  // namespace
