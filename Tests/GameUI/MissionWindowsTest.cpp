// The briefing before a mission and the level's map on the project's
// interface: a briefing whose window cannot be made gives the input back,
// level names that leave the levels' folder are refused, the shown floors
// are searched round the map, the map's projection refuses scales of 0, and
// the noise markers' rings spread and end.
#include "Core/FourCC.h"
#include "Game/level/Level.h"
#include "Game/level/LevelMap.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/MapVisionTrace.h"
#include "GameUITestSupport.h"
#include "TestLogCapture.h"
#include "UI/ReportList.h"
#include "World/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace GameUI = Vask::GameUI;

class MissionWindowsTest : public GameUITest::GameUIFixture {
protected:
    // A map of three floors (the given ones hidden), 320 x 320 in its frame,
    // half a pixel a world unit, the middle at (160, 160).
    Vask::LevelMap* LoadMap(const char* hidden)
    {
        std::string text = "map { Frame { Rect = 40.0, 40.0, 320.0, 320.0; } ";
        for (int i = 0; i < 3; ++i)
            text += std::string("Floor \"F") + std::to_string(i) +
                    "\" { XScale = 0.5; ZScale = -0.5; XOffset = 160.0; YOffset = 160.0; Hidden = " +
                    (std::strchr(hidden, '0' + i) ? "true" : "false") + "; } ";
        text += "}";
        auto* map = new Vask::LevelMap();
        EXPECT_TRUE(map->Load(WriteTree((std::string("map") + hidden + ".vaskvs").c_str(), text).c_str()));
        return map;
    }
};

// Without a window to clone the briefing and the equipment screen are
// refused and the game keeps its input: no UI mode is left on.
TEST_F(MissionWindowsTest, ABriefingOrEquipmentWhoseWindowCannotBeMadeLeavesNoUiMode)
{
    InitializeMenus();
    while (ui->GetTemplateCount() > 0)
        ui->RemoveTemplate(0);
    VaskTest::LogCapture log;
    EXPECT_FALSE(GameUI::ShowBriefing("Demo", true));
    EXPECT_FALSE(GameUI::IsUiMode());
    EXPECT_TRUE(log.Contains("Failed to create the briefing window")) << log.Text();
    EXPECT_STREQ(GameUI::GetBriefingVoiceSound(), nullptr);
    // The equipment screen likewise.
    EXPECT_FALSE(GameUI::ShowEquipment("Demo"));
    EXPECT_FALSE(GameUI::IsUiMode());
    EXPECT_TRUE(log.Contains("Failed to create the equipment windows")) << log.Text();
}

// The demo's briefing opens on its task 'VCHS' with its three tasks; level
// names that would lead out of the levels' folder, and levels without a
// briefing, open nothing.
TEST_F(MissionWindowsTest, TheBriefingOpensOnItsVoiceTaskAndRefusesOtherFolders)
{
    InitializeMenus();
    VaskTest::LogCapture log;
    for (const char* name : {"..", "..\\Demo", "Demo/../Demo", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(GameUI::ShowBriefing(name, false));
        EXPECT_FALSE(GameUI::IsUiMode());
    }
    ASSERT_TRUE(GameUI::ShowBriefing("Demo", false));
    EXPECT_TRUE(GameUI::IsUiMode());
    EXPECT_EQ(GameUI::GetBriefingSelectedCode(), static_cast<int32_t>(Vask::MakeFourCC("VCHS")));
    auto* tasks = dynamic_cast<Vask::ReportList*>(ui->FindWindow(Vask::MakeCode("TBRF"))->FindChild(Vask::MakeCode("TRPT")));
    ASSERT_NE(tasks, nullptr);
    EXPECT_EQ(tasks->GetRowCount(), 3);
    DrawInterfaceFrame(0.02f);
    EXPECT_FALSE(GameUI::ShowBriefing("Demo", false));
    EXPECT_TRUE(GameUI::ShowBriefing(nullptr, false));
    EXPECT_FALSE(GameUI::IsUiMode());
}

TEST_F(MissionWindowsTest, TheFloorButtonsSkipHiddenFloorsGoingRound)
{
    const struct {
        const char* hidden;
        int32_t from;
        int32_t next;
        int32_t previous;
    } cases[] = {
        {"01", 1, 2, 2}, {"01", 2, 2, 2}, {"12", 1, 0, 0}, {"", 1, 1, 1}, {"1", 1, 2, 0}, {"012", 1, 1, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string("hidden ") + test.hidden + ", from " + std::to_string(test.from));
        Vask::LevelMap* map = LoadMap(test.hidden);
        EXPECT_EQ(GameUI::NextShownFloor(*map, test.from), test.next);
        EXPECT_EQ(GameUI::PreviousShownFloor(*map, test.from), test.previous);
        map->Release();
    }
}

// A world point on the map: half a pixel a unit from the middle, z up; a
// scale of 0 from the console, an area of no size or a floor the map lacks
// project nothing instead of putting everything on one point.
TEST_F(MissionWindowsTest, TheMapProjectsNothingWithAScaleOf0)
{
    Vask::LevelMap* map = LoadMap("");
    auto* empty = new Vask::LevelMap();
    ASSERT_TRUE(empty->Load(WriteTree("flat.vaskvs",
                                      "map { Frame { Rect = 40.0, 40.0, 0.0, 320.0; } Floor \"G\" { XScale = 0.5; } }")
                                .c_str()));
    const struct {
        const char* name;
        const Vask::LevelMap* map;
        int32_t floor;
        float mapLw;
        bool projects;
        float x;
        float y;
    } cases[] = {
        {"the middle", map, 0, -1.0f, true, 160.0f, 160.0f},
        {"ahead and left", map, 0, -1.0f, true, 150.0f, 140.0f},
        {"a console scale of 0", map, 0, 0.0f, false, 0.0f, 0.0f},
        {"an area of no width", empty, 0, -1.0f, false, 0.0f, 0.0f},
        {"a floor beyond the map's", map, 3, -1.0f, false, 0.0f, 0.0f},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Vask::map_lw.SetFloat(test.mapLw);
        const Vask::Vec3 world = test.x == 150.0f ? Vask::Vec3{-20.0f, 0.0f, 40.0f} : Vask::Vec3{0.0f, 0.0f, 0.0f};
        float out[2] = {-1.0f, -1.0f};
        EXPECT_EQ(GameUI::ProjectMapPoint(*test.map, test.floor, world, 1.0f, out), test.projects);
        if (test.projects) {
            EXPECT_FLOAT_EQ(out[0], test.x);
            EXPECT_FLOAT_EQ(out[1], test.y);
        }
    }
    Vask::map_lw.SetFloat(-1.0f);
    map->Release();
    empty->Release();
}

// A noise marker of 2 seconds: dropped without a map; with one, its first
// ring grows at once, the second starts 0.175 s later, and after a second
// it is gone.
TEST_F(MissionWindowsTest, ANoiseMarkerSpreadsTwoRingsForASecond)
{
    InitializeProjectInterface();
    GameUI::GetHud().AddMapMarker(Vask::Vec3{10.0f, 0.0f, 20.0f}, 0xFF787878u, 100.0f, 2.0f);
    EXPECT_EQ(GameUI::GetMapMarkerCount(), 0);
    Vask::LevelMap* map = LoadMap("");
    GameUI::SetLevelMap(map, false);
    map->Release();
    GameUI::GetHud().AddMapMarker(Vask::Vec3{10.0f, 0.0f, 20.0f}, 0xFF787878u, 100.0f, 2.0f);
    ASSERT_EQ(GameUI::GetMapMarkerCount(), 1);
    EXPECT_EQ(GameUI::GetMapMarkers()[0].colour, 0x787878u);
    EXPECT_FLOAT_EQ(GameUI::GetMapMarkers()[0].position.y, 1000.0f);

    struct Rings {
        std::vector<float> radii;
        static void Add(const Vask::MapMarker&, float radius, float, void* user)
        {
            static_cast<Rings*>(user)->radii.push_back(radius);
        }
    };
    const struct {
        float until;
        size_t rings;
    } steps[] = {{0.05f, 1}, {0.15f, 1}, {0.2f, 2}, {0.45f, 2}, {0.6f, 1}, {0.8f, 0}, {0.95f, 0}};
    float now = 0.0f;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.until);
        Rings rings;
        GameUI::AdvanceMapMarkers(step.until - now, &Rings::Add, &rings);
        now = step.until;
        EXPECT_EQ(rings.radii.size(), step.rings);
        for (float radius : rings.radii)
            EXPECT_TRUE(radius >= 0.0f && radius <= 100.0f) << radius;
    }
    GameUI::AdvanceMapMarkers(0.1f, nullptr, nullptr);
    GameUI::AdvanceMapMarkers(0.01f, nullptr, nullptr);
    EXPECT_EQ(GameUI::GetMapMarkerCount(), 0);

    GameUI::GetHud().AddMapMarker(Vask::Vec3{0.0f, 0.0f, 0.0f}, 0x787878u, 50.0f, 2.0f);
    GameUI::SetLevelMap(nullptr, false);
    EXPECT_EQ(GameUI::GetMapMarkerCount(), 0);
}

// The ground the map camera's view covers: from straight above, the
// camera's spot widened by the view's half size at a distance of 1, and the
// height span of the distance; looking along x, the span along x.
TEST_F(MissionWindowsTest, TheViewBoundsOfTheMapCamera)
{
    const struct {
        const char* name;
        Vask::Vec3 position;
        Vask::Vec3 forward;
        Vask::Vec3 up;
        float distance;
        float box[6];
    } cases[] = {
        {"from above", {100.0f, 500.0f, 200.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 1000.0f,
         {99.0f, -500.0f, 199.0f, 101.0f, 500.0f, 201.0f}},
        {"along x", {0.0f, 10.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 100.0f,
         {-49.0f, 0.0f, -1.0f, 49.0f, 0.0f, 1.0f}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Vask::Camera camera;
        camera.m_vPosition = test.position;
        camera.m_vDirection = test.forward;
        camera.m_fFov = Vask::MATH_PI / 2.0f;
        camera.m_fAspect = 1.0f;
        camera.m_fNear = 1.0f;
        camera.m_fFar = 2000.0f;
        camera.m_bProjectionDirty = 1;
        camera.SetViewAxes(test.forward, test.up);
        float box[6];
        GameUI::ComputeViewBounds(box, &camera, test.distance);
        for (int32_t i = 0; i < 6; ++i)
            EXPECT_NEAR(box[i], test.box[i], 1e-3f) << i;
    }
    float none[6];
    GameUI::ComputeViewBounds(none, nullptr, 10.0f);
    EXPECT_EQ(none[0], 1e7f);
    EXPECT_EQ(none[3], -1e7f);
}

// The map's task markers take the order of the level's tasks, the open
// ones first, whenever the level's task list changed; a task with two
// markers numbers both, and a marker of no task keeps its number.
TEST_F(MissionWindowsTest, TheTaskMarkersAreNumberedOpenTasksFirst)
{
    auto* map = new Vask::LevelMap();
    ASSERT_TRUE(map->Load(WriteTree("tasks.vaskvs",
                                    "map { Frame { Rect = 40.0, 40.0, 320.0, 320.0; } "
                                    "Floor \"G\" { XScale = 0.5; ZScale = -0.5; } "
                                    "Marker \"AAAA\" { Flags = 5; Number = 7; } "
                                    "Marker \"BBBB\" { Flags = 5; Number = 7; } "
                                    "Marker \"CCCC\" { Flags = 5; Number = 7; } "
                                    "Marker \"BBBB\" { Flags = 5; Number = 7; } "
                                    "Marker \"NONE\" { Flags = 5; Number = 7; } }")
                              .c_str()));
    Vask::Level level;
    map->SetLevel(&level);
    const uint32_t a = Vask::MakeFourCC("AAAA");
    const uint32_t b = Vask::MakeFourCC("BBBB");
    const uint32_t c = Vask::MakeFourCC("CCCC");
    EXPECT_FALSE(GameUI::RenumberTaskMarkers(*map)) << "no change yet";
    const struct {
        const char* step;
        void (*change)(Vask::Level& level, uint32_t a, uint32_t b, uint32_t c);
        bool renumbered;
        int32_t numbers[5];  // AAAA, BBBB, CCCC, BBBB, NONE
    } steps[] = {
        {"three tasks", [](Vask::Level& l, uint32_t a, uint32_t b, uint32_t c) {
             l.AddTask("A", a, false, "", 0);
             l.AddTask("B", b, true, "", 0);
             l.AddTask("C", c, false, "", 0);
         }, true, {0, 1, 2, 1, 7}},
        {"the first done", [](Vask::Level& l, uint32_t a, uint32_t, uint32_t) { l.CompleteTask(a); }, true,
         {2, 0, 1, 0, 7}},
        {"nothing changed", [](Vask::Level&, uint32_t, uint32_t, uint32_t) {}, false, {2, 0, 1, 0, 7}},
        {"the last done", [](Vask::Level& l, uint32_t, uint32_t, uint32_t c) { l.CompleteTask(c); }, true,
         {1, 0, 2, 0, 7}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.change(level, a, b, c);
        EXPECT_EQ(GameUI::RenumberTaskMarkers(*map), step.renumbered);
        EXPECT_FALSE(level.HaveTasksChanged());
        for (int32_t i = 0; i < 5; ++i)
            EXPECT_EQ(map->GetMarker(i).number, step.numbers[i]) << i;
    }
    map->SetLevel(nullptr);
    map->Release();
}

// Traces against the demo house's walls, as the vector view closes its
// doors: both ways from a door's middle along the gap reach its frame
// lines; a trace that leaves the house on either way finds nothing; one
// way only needs one hit. No map shown, no trace.
TEST_F(MissionWindowsTest, MapLinesAreTracedToTheDemoHousesWalls)
{
    auto* map = new Vask::LevelMap();
    ASSERT_TRUE(map->Load("Levels\\Demo\\map.vaskvs"));
    const Vask::LevelMapShape* door = nullptr;
    for (int32_t i = 0; i < map->GetAreaCount(); ++i)
        if (map->GetArea(i).name == "HallKitchen")
            door = &map->GetArea(i);
    ASSERT_NE(door, nullptr);
    float out[6] = {};
    EXPECT_FALSE(GameUI::TraceMapLine(door->direction, *door, Vask::Vec3{0.0f, 0.0f, 0.0f}, out, false));
    GameUI::SetLevelMap(map, false);

    const struct {
        const char* what;
        Vask::Vec3 point;
        Vask::Vec3 direction;
        bool oneSided;
        bool hit;
        float first[3];
        float second[3];
    } cases[] = {
        {"the kitchen door, frame to frame", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, false, true,
         {0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, -10.0f}},
        {"across the hall, both walls", {-40.0f, 0.0f, -25.0f}, {1.0f, 0.0f, 0.0f}, false, false, {}, {}},
        {"in the hall eastwards only", {-10.0f, 0.0f, -25.0f}, {1.0f, 0.0f, 0.0f}, true, true,
         {0.0f, 0.0f, -25.0f}, {}},
        {"from the hall's wall out of the house", {-79.0f, 0.0f, -30.0f}, {-1.0f, 0.0f, 0.0f}, true, true,
         {-80.0f, 0.0f, -30.0f}, {}},
        {"out in the yard", {-150.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, false, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(GameUI::TraceMapLine(c.direction, *door, c.point, out, c.oneSided), c.hit);
        if (!c.hit)
            continue;
        for (int32_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(out[k], c.first[k], 1e-4f) << k;
            if (!c.oneSided) {
                EXPECT_NEAR(out[3 + k], c.second[k], 1e-4f) << k;
            }
        }
    }
    GameUI::SetLevelMap(nullptr, false);
    map->Release();
}

// What a guard sees on the demo house's map: a field of view stops at the
// first wall each way, passes a door's gap into the next room, and runs its
// whole range in the open; the quality sets the rays; a field without range
// or angle is nothing.
TEST_F(MissionWindowsTest, AFieldOfViewStopsAtTheDemoHousesWalls)
{
    Vask::LevelMap map;
    ASSERT_TRUE(map.Load("Levels\\Demo\\map.vaskvs"));
    const float nan = std::nanf("");
    const struct {
        const char* what;
        Vask::Vec3 eye;
        Vask::Vec3 facing;
        float range;
        float angle;
        float quality;
        int32_t points;
        float nearestX;  // every rim point's x at least this
        float farthestX;  // and at most this
        bool wholeRange;
    } cases[] = {
        {"in the hall towards its west wall", {-40.0f, 0.0f, -25.0f}, {-1.0f, 0.0f, 0.0f}, 100.0f, 0.5f, 0.5f, 20,
         -80.001f, -40.0f, false},
        {"through the kitchen door to the kitchen's far wall", {-40.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 200.0f, 0.2f,
         0.0f, 6, 59.999f, 60.001f, false},
        {"out in the yard, the whole range", {-150.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, 50.0f, 1.0f, 1.0f, 34,
         -200.001f, -150.0f, true},
        {"a quality that is no number counts as the middle", {-150.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, 50.0f, 1.0f,
         nan, 20, -200.001f, -150.0f, true},
        {"no range", {-40.0f, 0.0f, -25.0f}, {-1.0f, 0.0f, 0.0f}, 0.0f, 1.0f, 0.5f, 0, 0.0f, 0.0f, false},
        {"no angle", {-40.0f, 0.0f, -25.0f}, {-1.0f, 0.0f, 0.0f}, 100.0f, 0.0f, 0.5f, 0, 0.0f, 0.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Vask::Vec3 out[Vask::LEVEL_MAP_VISION_POINTS];
        const int32_t n = map.TraceVision(c.eye, c.facing, c.range, c.angle, c.quality, out,
                                          Vask::LEVEL_MAP_VISION_POINTS);
        ASSERT_EQ(n, c.points);
        if (n == 0)
            continue;
        EXPECT_EQ(out[0].x, c.eye.x);
        EXPECT_EQ(out[0].z, c.eye.z);
        for (int32_t i = 1; i < n; ++i) {
            EXPECT_GE(out[i].x, c.nearestX) << i;
            EXPECT_LE(out[i].x, c.farthestX) << i;
            const float reach = std::hypot(out[i].x - c.eye.x, out[i].z - c.eye.z);
            EXPECT_LE(reach, c.range + 1e-3f) << i;
            if (c.wholeRange) {
                EXPECT_NEAR(reach, c.range, 1e-3f) << i;
            }
        }
    }
}

// The map's fields of view drawn one character after another: they see the
// same walls as the map's own trace whether the gathered walls are kept or
// not. Not kept, the walls are gathered for every field; kept, the walls
// round the first serve the fields within them, and a field beyond them
// gathers its own.
TEST_F(MissionWindowsTest, TheMapsVisionKeepsItsWallsBetweenCharactersOnlyWhenAsked)
{
    Vask::LevelMap map;
    ASSERT_TRUE(map.Load("Levels\\Demo\\map.vaskvs"));
    const struct {
        const char* what;
        Vask::Vec3 eye;
        Vask::Vec3 facing;
        float range;
    } fields[] = {
        {"in the hall towards its west wall", {-40.0f, 0.0f, -25.0f}, {-1.0f, 0.0f, 0.0f}, 100.0f},
        {"at the kitchen door, into the kitchen", {-40.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 100.0f},
        {"in the hall, northwards", {-20.0f, 0.0f, 10.0f}, {0.0f, 0.0f, 1.0f}, 50.0f},
        {"far out in the yard", {-400.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 50.0f},
    };
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        Vask::MapVisionTrace trace;
        int32_t clipped = 0;
        for (const auto& f : fields) {
            SCOPED_TRACE(f.what);
            Vask::Vec3 expected[Vask::LEVEL_MAP_VISION_POINTS];
            Vask::Vec3 out[Vask::LEVEL_MAP_VISION_POINTS];
            const int32_t n =
                map.TraceVision(f.eye, f.facing, f.range, 1.0f, 0.5f, expected, Vask::LEVEL_MAP_VISION_POINTS);
            ASSERT_EQ(trace.Trace(map, keep, f.eye, f.facing, f.range, 1.0f, 0.5f, out, Vask::LEVEL_MAP_VISION_POINTS),
                      n);
            for (int32_t i = 0; i < n; ++i) {
                EXPECT_NEAR(out[i].x, expected[i].x, 1e-3f) << i;
                EXPECT_NEAR(out[i].z, expected[i].z, 1e-3f) << i;
                if (i > 0 && std::hypot(out[i].x - f.eye.x, out[i].z - f.eye.z) < f.range - 1e-3f)
                    ++clipped;
            }
        }
        EXPECT_GT(clipped, 0) << "the house's walls stop some rays";
        EXPECT_EQ(trace.GetGatherCount(), keep ? 2 : 4);
    }
}

}  // namespace
