// Routes, paths and the navigation's references in saves, on small
// networks of the level writer.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/Archive.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/navigation/Route.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "NavTestSupport.h"
#include "SwdWaypoints.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vask;

using NavTest::Level;

// Three waypoints in a row 20 apart: a's area holds only itself, b's and
// c's reach 25 along x and hold their neighbours; c has a guid.
class RouteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tools::SwdWaypoints text;
        std::string error;
        text.Add("a", 0, Vec3{0.0f, 0.0f, 0.0f}, 15.0f, 15.0f);
        text.Add("b", 0, Vec3{20.0f, 0.0f, 0.0f}, 25.0f, 15.0f);
        text.Add("c", 0, Vec3{40.0f, 0.0f, 0.0f}, 25.0f, 15.0f).guid = 0x41424344;
        text.Points().back().hasGuid = true;
        ASSERT_TRUE(text.Link("a", "b", error));
        ASSERT_TRUE(text.Link("b", "c", error));
        MemoryStreamReader reader(text.Payload());
        ASSERT_TRUE(m_Manager.LoadWaypoints(reader));
        a = Network().GetById(0);
        b = Network().GetById(1);
        c = Network().GetById(2);
    }
    WaypointNetwork& Network() { return *m_Manager.GetWaypointNetwork(); }
    PathManager& Paths() { return *m_Manager.GetComponentAs<PathManager>(AI_PATH_MANAGER); }

    Level m_Level;
    AIManager m_Manager{&m_Level};
    Waypoint* a = nullptr;
    Waypoint* b = nullptr;
    Waypoint* c = nullptr;
};

std::vector<Waypoint*> Entries(const Route* route)
{
    std::vector<Waypoint*> out;
    for (int32_t i = 0; i < route->Count(); ++i)
        out.push_back(route->At(i));
    return out;
}

TEST_F(RouteTest, Operations)
{
    Route* first = Route::Create();
    first->Append(a);
    first->Append(b);
    Route* second = Route::Create();
    second->Append(b);
    second->Append(c);
    Route* const both[2] = {first, second};
    Route* joined = Route::Concatenate(both, 2);
    EXPECT_EQ(Entries(joined), (std::vector<Waypoint*>{a, b, c}));
    joined->Reverse();
    EXPECT_EQ(Entries(joined), (std::vector<Waypoint*>{c, b, a}));
    Route::Release(first);
    Route::Release(second);
    Route::Release(joined);

    // A free start point that the areas of b and c both hold: b is cut.
    Route* trimmed = Route::Create();
    Waypoint* start = MakeFreePoint(Vec3{20.0f, 0.0f, 1.0f});
    trimmed->Append(start);
    trimmed->Append(b);
    trimmed->Append(c);
    trimmed->TrimStart();
    EXPECT_EQ(Entries(trimmed), (std::vector<Waypoint*>{start, c}));
    Route::Release(trimmed);

    // A network waypoint first: nothing is trimmed.
    Route* kept = Route::Create();
    kept->Append(a);
    kept->Append(b);
    kept->Append(c);
    kept->TrimStart();
    EXPECT_EQ(kept->Count(), 3);
    // The smoothing cuts what lies between two waypoints when one's area
    // holds the other: b's holds c.
    kept->Smooth();
    EXPECT_EQ(Entries(kept), (std::vector<Waypoint*>{a, b, c}));
    Route::Release(kept);
    Route* detour = Route::Create();
    detour->Append(b);
    detour->Append(a);
    detour->Append(c);
    detour->Smooth();
    EXPECT_EQ(Entries(detour), (std::vector<Waypoint*>{b, c}));
    Route::Release(detour);
}

TEST_F(RouteTest, PathEnds)
{
    // One waypoint: finished at once, still of the route kind.
    Route* lone = Route::Create();
    lone->Append(a);
    Path* single = RoutePath::Make(lone);
    EXPECT_TRUE(single->IsFinished());
    EXPECT_EQ(single->GetKind(), PATH_KIND_ROUTE);
    Path::Release(single);

    // A short path: 1.9 from the end arrives, 2.0 does not.
    for (const float away : {1.9f, 2.0f}) {
        Route* route = Route::Create();
        route->Append(MakeFreePoint(Vec3{0.0f, 0.0f, 0.0f}));
        route->Append(MakeFreePoint(Vec3{1.5f, 0.0f, 0.0f}));
        Path* path = RoutePath::Make(route);
        path->Follow(Vec3{1.5f - away, 0.0f, 0.0f}, Vec3{1.0f, 0.0f, 0.0f});
        EXPECT_EQ(path->IsFinished(), away < 2.0f) << away;
        Path::Release(path);
    }

    // A looped path is never finished by arrival, and one follow call ends
    // even for a character that stands still at the end.
    Route* route = Route::Create();
    route->Append(a);
    route->Append(b);
    route->Append(c);
    Path* looped = RoutePath::Make(route);
    looped->SetLooped(true);
    for (int32_t frame = 0; frame < 50; ++frame)
        looped->Follow(c->position, Vec3{1.0f, 0.0f, 0.0f});
    EXPECT_FALSE(looped->IsFinished());
    Path::Release(looped);
}

TEST(WaypointHashTest, Values)
{
    struct Case {
        Vec3 position;
        int32_t flags;
        uint32_t hash;
    };
    const Case cases[] = {
        {{-0.5f, 10.7f, 3.9f}, 2, 0x1000Du},
        // Bit 0 of the flags lands in bit 15; bits from 17 up are lost.
        {{1.0f, 0.0f, 0.0f}, 0x1, 0x8001u},
        {{0.0f, 0.0f, 0.0f}, 0x20000, 0x0u},
        // Coordinates beyond the 32-bit range are held at its ends.
        {{3e10f, 0.0f, 0.0f}, 0, 0xFFFFu},
    };
    for (const Case& c : cases) {
        Waypoint w;
        w.Init(c.position, c.flags, 0);
        EXPECT_EQ(static_cast<uint32_t>(WaypointHash(w)), c.hash);
    }
}

TEST_F(RouteTest, References)
{
    MemoryStreamWriter writer;
    Waypoint* free = MakeFreePoint(Vec3{1.0f, 2.0f, 3.0f});
    {
        Archive archive(&m_Manager);
        ASSERT_TRUE(archive.Open(nullptr, &writer, 0x1000, 0));
        WriteWaypointRef(archive, a);
        WriteWaypointRef(archive, c);
        WriteWaypointRef(archive, free);
        WriteWaypointRef(archive, nullptr);
        GrowArray<Vec3> noPoints;
        std::vector<int32_t> noIds;
        SerializeVec3List(archive, noPoints);
        SerializeIdList(archive, noIds);
        ASSERT_FALSE(archive.IsFailed());
    }
    ReleaseFreePoint(free);
    MemoryStreamReader reader(writer.GetData());
    Archive archive(&m_Manager);
    ASSERT_TRUE(archive.Open(&reader, nullptr, 0x1000, 0));
    Waypoint* read[4] = {nullptr, nullptr, nullptr, b};
    for (Waypoint*& place : read)
        ReadWaypointRef(archive, &place);
    EXPECT_EQ(read[0], a);
    // By its guid.
    EXPECT_EQ(read[1], c);
    // A new free point at the same place.
    ASSERT_NE(read[2], nullptr);
    EXPECT_TRUE(read[2]->IsFreePoint());
    EXPECT_FLOAT_EQ(read[2]->position.z, 3.0f);
    ReleaseFreePoint(read[2]);
    EXPECT_EQ(read[3], nullptr);
    GrowArray<Vec3> points;
    points.Add(Vec3{});
    std::vector<int32_t> ids{5};
    SerializeVec3List(archive, points);
    SerializeIdList(archive, ids);
    EXPECT_EQ(points.Count(), 0);
    EXPECT_TRUE(ids.empty());
    EXPECT_FALSE(archive.IsFailed());

    // A path that the manager does not hold cannot be saved.
    Route* route = Route::Create();
    route->Append(a);
    route->Append(b);
    Path* path = RoutePath::Make(route);
    MemoryStreamWriter out;
    Archive failing(&m_Manager);
    ASSERT_TRUE(failing.Open(nullptr, &out, 0x1000, 0));
    WritePathRef(failing, path);
    EXPECT_TRUE(failing.IsFailed());
    char expected[80];
    std::snprintf(expected, sizeof(expected), "Can't find path <0x%X> at path manager", static_cast<uint32_t>(path->GetId()));
    EXPECT_STREQ(failing.GetErrorText(), expected);
    Path::Release(path);
}

TEST_F(RouteTest, WaypointThatIsGoneFailsTheLoad)
{
    MemoryStreamWriter writer;
    {
        Archive archive(&m_Manager);
        ASSERT_TRUE(archive.Open(nullptr, &writer, 0x1000, 0));
        Waypoint gone;
        gone.Init(Vec3{}, 2, 0);
        gone.id = MakeWaypointId(3, 9);
        WriteWaypointRef(archive, &gone);
    }
    MemoryStreamReader reader(writer.GetData());
    Archive archive(&m_Manager);
    ASSERT_TRUE(archive.Open(&reader, nullptr, 0x1000, 0));
    Waypoint* place = nullptr;
    ReadWaypointRef(archive, &place);
    EXPECT_TRUE(archive.IsFailed());
    EXPECT_STREQ(archive.GetErrorText(), "Can't load waypoint id: 0x3000009 guid: 0xFFFFFFFF");
}

TEST_F(RouteTest, PathManagerSaveChecks)
{
    Path* path = Paths().FindPath(a->position + Vec3{0.0f, 0.0f, 1.0f}, c->position + Vec3{0.0f, 0.0f, 1.0f}, 0);
    ASSERT_NE(path, nullptr);
    Paths().RegisterPath(path);
    MemoryStreamWriter writer;
    ASSERT_TRUE(Paths().Save(writer));
    // The id list after the paths: changed, the load fails.
    std::vector<uint8_t> bytes = writer.GetData();
    bool changed = false;
    const int32_t id = path->GetId();
    for (size_t at = bytes.size() - 4; at-- > 0 && !changed;) {
        int32_t value;
        std::memcpy(&value, &bytes[at], 4);
        if (value == id && bytes[at - 5] == 126) {
            value = id + 1;
            std::memcpy(&bytes[at], &value, 4);
            changed = true;
        }
    }
    ASSERT_TRUE(changed);
    MemoryStreamReader reader(bytes);
    EXPECT_FALSE(Paths().Load(reader));
    MemoryStreamReader good(writer.GetData());
    EXPECT_TRUE(Paths().Load(good));
    EXPECT_NE(Paths().FindPathById(id), nullptr);
}

}  // namespace
