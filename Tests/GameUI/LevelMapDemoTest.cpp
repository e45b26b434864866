// The level's map drawn over the real demo level with its AI: the vector
// view's fields of view stop at the house's walls, the filters of the
// picture view choose whose fields are shown and a click marks a guard, the
// symbols' circles, discs and group lines, the player's own field of view,
// and the orange rings that follow the items lying in the level.
#include "AI/level/AIGameLink.h"
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "Collision/Collision.h"
#include "Core/ConVar.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/items/BaseItem.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/level/Level.h"
#include "Game/level/LevelMap.h"
#include "Game/level/ObjectClassFactory.h"
#include "Game/templates/ObjectTemplate.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/MenuWindows.h"
#include "GameUITestSupport.h"
#include "Input/InputServer.h"
#include "UI/ControlSupport.h"
#include "UI/ReportList.h"
#include "MeshSystem/Model.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "World/WorldServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace GameUI = Vask::GameUI;
using GameUITest::SCREEN_H;
using GameUITest::SCREEN_W;

class LevelMapDemoTest : public GameUITest::GameUIFixture {
protected:
    void SetUp() override
    {
        GameUIFixture::SetUp();
        InitializeProjectInterface();
        Vask::RestoreObjectClassRegistry();
        Vask::Collision::Init();
        Vask::InstallTerrainWorldCreator();
        worldServer = std::make_unique<Vask::WorldServer>();
        root->SetPathAlias("scripts", "Scripts\\");
        ASSERT_TRUE(Vask::LoadTemplateFile(Vask::TEMPLATE_FILE_BASE, "Scripts\\Templates\\Actors.vaskvs"));
        Vask::MarkPlayerTemplates();
        Vask::GetGameAILink()->StartupAI();
        level = std::make_unique<Vask::Level>();
        ASSERT_TRUE(level->Load("Demo", true));
        manager = dynamic_cast<Vask::AIManager*>(level->GetAIManager());
        ASSERT_NE(manager, nullptr);
        level->CreatePlayer(nullptr, nullptr);
        ASSERT_NE(level->GetPlayer(), nullptr);
        manager->InitPlayer();
        ASSERT_NE(level->GetLevelMap(), nullptr);
        GameUI::SetLevelMap(level->GetLevelMap(), false);
        GameUI::SetScreenSize(SCREEN_W, SCREEN_H);
        Vask::SetConVarFloat("hud_mapzoom", 1.0f);
    }
    void TearDown() override
    {
        for (const char* name : {"hud_mapvector", "hud_mapvision"})
            Vask::SetConVarBool(name, true);
        for (const char* name : {"hud_mapgreyvision", "hud_mapplayervision", "hud_draw_ai_groups"})
            Vask::SetConVarBool(name, false);
        GameUI::SetMapFilter(GameUI::MAP_FILTER_SEEN_BY);
        GameUI::SetLevelMap(nullptr, false);
        level.reset();
        Vask::GetGameAILink()->ShutdownAI();
        Vask::ObjectTemplateManager::UnloadAllManagers();
        Vask::Model::ReleaseAll();
        worldServer.reset();
        Vask::g_WorldCreatorSource.Install(nullptr);
        GameUIFixture::TearDown();
    }

    Vask::BaseActor* Actor(const char* name) const
    {
        for (int32_t i = 0; i < level->GetObjectCount(); ++i)
            if (std::string(level->GetObject(i)->GetName()) == name)
                return dynamic_cast<Vask::BaseActor*>(level->GetObject(i));
        return nullptr;
    }
    // Stands the actor at (x, z) on the ground, facing along the yaw.
    static void Place(Vask::BaseActor* actor, float x, float z, float yaw)
    {
        actor->SetPosition(Vask::Vec3{x, 0.0f, z}, &yaw);
        actor->GetModelNode().Update(3);
    }
    // The characters the map would find around the player.
    std::vector<Vask::AIMapCharacter> Characters() const
    {
        std::vector<Vask::AIMapCharacter> found(64);
        const Vask::Vec3 at = level->GetPlayerNode()->GetWorldPosition();
        found.resize(static_cast<size_t>(manager->GetMapCharacters(at, 800.0f, 200.0f, found.data(), 64)));
        return found;
    }
    // One frame of the map alone, read back.
    std::vector<uint32_t> DrawMap(float dt = 0.0f)
    {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        dev->BeginScene();
        ui->BeginDraw();
        GameUI::DrawLevelMap(*ui, dt);
        ui->EndDraw();
        dev->EndScene();
        return ReadScreen();
    }
    // The pixels of a small square round a world point of the vector view
    // that pass the test.
    template <class Test>
    int AroundVector(const std::vector<uint32_t>& frame, const Vask::Vec3& world, int half, Test test)
    {
        float xy[2];
        if (!GameUI::ProjectVectorMapPoint(world, xy))
            return -1;
        return Count(frame, static_cast<int>(xy[0]) - half, static_cast<int>(xy[1]) - half,
                     static_cast<int>(xy[0]) + half + 1, static_cast<int>(xy[1]) + half + 1, test);
    }
    template <class Test>
    static int Count(const std::vector<uint32_t>& frame, int x0, int y0, int x1, int y1, Test test)
    {
        int count = 0;
        for (int y = std::max(0, y0); y < std::min(SCREEN_H, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(SCREEN_W, x1); ++x)
                count += test(At(frame, x, y)) ? 1 : 0;
        return count;
    }
    // The colours of the fields of view (green, yellow, red) over the grey
    // rooms and the black ground.
    static bool Tinted(uint32_t c) { return std::max(Red(c), Green(c)) > Blue(c) + 20; }
    // The other characters far off, out of the map's way.
    void SendAway(std::initializer_list<const char*> names)
    {
        float x = 600.0f;
        for (const char* name : names)
            if (Vask::BaseActor* actor = Actor(name)) {
                Place(actor, x, 600.0f, 0.0f);
                x += 40.0f;
            }
    }

    std::unique_ptr<Vask::WorldServer> worldServer;
    std::unique_ptr<Vask::Level> level;
    Vask::AIManager* manager = nullptr;
};

// The yaw that turns the actor to face along the direction (x, z), as the
// map reads the facing from its node.
float YawFacing(Vask::BaseActor* actor, float x, float z)
{
    const Vask::Vec3 at = actor->GetModelNode().m_vPosition;
    for (const float yaw : {0.0f, 1.5707964f, 3.1415927f, 4.712389f}) {
        actor->SetPosition(at, &yaw);
        actor->GetModelNode().Update(3);
        const float* w = actor->GetModelNode().GetWorldMatrix().m;
        if (-w[8] * x + -w[10] * z > 0.9f)
            return yaw;
    }
    ADD_FAILURE() << "no yaw faces " << x << ", " << z;
    return 0.0f;
}

// The mini map fills its bottom-right corner at the four screen sizes the
// game is played at, the level's grounds seen there round the agent and
// nothing of the map outside it; the map key takes it to the middle of the
// screen and back, the mini-map key from there to the corner and then off.
TEST_F(LevelMapDemoTest, TheMiniMapFillsItsCornerAndTheMapKeyTakesItToTheMiddle)
{
    Vask::SetConVarBool("hud_mapvision", false);
    const auto lit = [](uint32_t c) { return Red(c) > 20 || Green(c) > 20 || Blue(c) > 20; };
    for (const GameUITest::ScreenSize& size : GameUITest::PLAYED_SCREEN_SIZES) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        const int W = size.width, H = size.height;
        Resize(W, H);
        const auto count = [&](const std::vector<uint32_t>& frame, int x0, int y0, int x1, int y1) {
            int n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    n += lit(frame[static_cast<size_t>(y) * W + x]) ? 1 : 0;
            return n;
        };
        ASSERT_TRUE(GameUI::IsMiniMapMode());
        std::vector<uint32_t> frame = DrawMap();
        ASSERT_EQ(frame.size(), static_cast<size_t>(W * H));
        const int cornerX = static_cast<int>(W - 0.38f * W), cornerY = static_cast<int>(H - 0.43f * H);
        const int corner = (W - cornerX) * (H - cornerY);
        EXPECT_GT(count(frame, cornerX, cornerY, W, H), corner * 9 / 10) << "the corner is the map's";
        EXPECT_EQ(count(frame, 0, 0, W, cornerY), 0);
        EXPECT_EQ(count(frame, 0, cornerY, cornerX, H), 0);

        GameUI::GetHud().SwitchMapView();
        EXPECT_FALSE(GameUI::IsMiniMapMode());
        frame = DrawMap();
        const int middleX0 = static_cast<int>(0.2f * W), middleX1 = static_cast<int>(0.8f * W);
        const int middleY0 = static_cast<int>(0.2f * H - 20.0f * H / 600.0f);
        const int middleY1 = static_cast<int>(0.8f * H - 20.0f * H / 600.0f);
        EXPECT_GT(count(frame, middleX0, middleY0, middleX1, middleY1),
                  (middleX1 - middleX0) * (middleY1 - middleY0) * 9 / 10)
            << "the map in the middle";
        EXPECT_EQ(count(frame, middleX1 + 1, middleY1 + 1, W, H), 0) << "and not in the corner";
        GameUI::GetHud().SwitchMapView();
        EXPECT_TRUE(GameUI::IsMiniMapMode());
    }
    GameUI::GetHud().SwitchMapView();
    GameUI::GetHud().ToggleMap();
    EXPECT_TRUE(GameUI::IsMiniMapMode()) << "the mini-map key takes the middle map back to its corner";
    EXPECT_NE(GameUI::GetLevelMap(), nullptr);
    GameUI::GetHud().ToggleMap();
    EXPECT_EQ(GameUI::GetLevelMap(), nullptr);
}

// The map in the middle of the screen keeps the corner's scale, so it shows
// more of the level round the agent: from the yard south of the house, the
// house whole, which runs off the top of the corner's view (and ran off
// the middle's when that was the corner's view blown up).
TEST_F(LevelMapDemoTest, TheMapInTheMiddleShowsTheWholeHouseFromTheYard)
{
    auto* player = dynamic_cast<Vask::BaseActor*>(level->GetPlayer());
    ASSERT_NE(player, nullptr);
    Place(player, -10.0f, -110.0f, 0.0f);
    Vask::SetConVarBool("hud_mapvision", false);
    const Vask::Vec3 corners[4] = {{-80.0f, 0.0f, -40.0f}, {60.0f, 0.0f, -40.0f}, {60.0f, 0.0f, 100.0f},
                                   {-80.0f, 0.0f, 100.0f}};
    // The screen points of two spots 100 apart along the house's south wall.
    const auto span = [this] {
        DrawMap();
        float a[2], b[2];
        GameUI::ProjectVectorMapPoint(Vask::Vec3{-80.0f, 0.0f, -40.0f}, a);
        GameUI::ProjectVectorMapPoint(Vask::Vec3{20.0f, 0.0f, -40.0f}, b);
        return std::hypot(b[0] - a[0], b[1] - a[1]);
    };
    for (const GameUITest::ScreenSize& size : GameUITest::PLAYED_SCREEN_SIZES) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        Resize(size.width, size.height);
        ASSERT_TRUE(GameUI::IsMiniMapMode());
        const float cornerSpan = span();
        float xy[2];
        EXPECT_FALSE(GameUI::ProjectVectorMapPoint(corners[2], xy)) << "the corner shows the house in part";
        GameUI::GetHud().SwitchMapView();
        ASSERT_FALSE(GameUI::IsMiniMapMode());
        EXPECT_NEAR(span(), cornerSpan, 1.0f) << "the corner's scale";
        for (const Vask::Vec3& corner : corners)
            EXPECT_TRUE(GameUI::ProjectVectorMapPoint(corner, xy)) << corner.x << ", " << corner.z;
        GameUI::GetHud().SwitchMapView();
    }
}

// The hall guard looks west at the hall's wall, the agent behind him: his
// field of view lights the hall up to the wall and nothing of the yard
// behind it; without hud_mapvision there is none. The calm guard's field
// shows only with hud_mapgreyvision.
TEST_F(LevelMapDemoTest, TheVectorViewStopsAGuardsFieldOfViewAtTheHallsWall)
{
    auto* player = dynamic_cast<Vask::BaseActor*>(level->GetPlayer());
    Vask::BaseActor* guard = Actor("Guard2");
    ASSERT_NE(player, nullptr);
    ASSERT_NE(guard, nullptr);
    Place(player, -20.0f, -25.0f, 0.0f);
    Place(guard, -40.0f, -25.0f, 0.0f);
    Place(guard, -40.0f, -25.0f, YawFacing(guard, -1.0f, 0.0f));
    SendAway({"Guard1", "Officer", "Farmer"});
    float range = 0.0f;
    for (const Vask::AIMapCharacter& c : Characters())
        if (c.actor == guard)
            range = c.visionRange;
    ASSERT_GT(range, 65.0f) << "the guard sees beyond the wall";

    const Vask::Vec3 inHall{-65.0f, 0.0f, -25.0f};
    const Vask::Vec3 behindWall{-100.0f, 0.0f, -25.0f};
    Vask::SetConVarBool("hud_mapgreyvision", true);
    std::vector<uint32_t> frame = DrawMap();
    EXPECT_GT(AroundVector(frame, inHall, 3, Tinted), 20);
    EXPECT_EQ(AroundVector(frame, behindWall, 3, Tinted), 0);
    Vask::SetConVarBool("hud_mapvision", false);
    EXPECT_EQ(AroundVector(DrawMap(), inHall, 3, Tinted), 0);
}

// The picture view: the guard that can see the agent shows his field of
// view; choosing the marked filter with its button clears the marks and
// hides it; a click on the guard's symbol marks him and shows it again; the
// seen-by button goes back.
TEST_F(LevelMapDemoTest, ThePictureViewsFiltersAndAClickMarkAGuard)
{
    auto* player = dynamic_cast<Vask::BaseActor*>(level->GetPlayer());
    Vask::BaseActor* guard = Actor("Guard2");
    ASSERT_NE(guard, nullptr);
    Place(player, -20.0f, -25.0f, 0.0f);
    Place(guard, -40.0f, -25.0f, 0.0f);
    Place(guard, -40.0f, -25.0f, YawFacing(guard, -1.0f, 0.0f));
    SendAway({"Guard1", "Officer", "Farmer"});
    guard->SetMapMark(true);
    Vask::SetConVarBool("hud_mapvector", false);
    // The picture's rectangle at the top right: the map's frame at half
    // the size of a 1280-wide screen.
    const int left = SCREEN_W / 2;
    const auto greenish = [&](const std::vector<uint32_t>& frame) {
        return Count(frame, left, 0, SCREEN_W, 240, Tinted);
    };
    // The fields of view: the green the picture gains over the picture
    // drawn without them.
    Vask::SetConVarBool("hud_mapvision", false);
    const int picture = greenish(DrawMap());
    Vask::SetConVarBool("hud_mapvision", true);
    const auto fields = [&](const std::vector<uint32_t>& frame) { return greenish(frame) - picture; };
    EXPECT_GT(fields(DrawMap()), 10) << "the seen-by filter";

    float button[4];
    ASSERT_TRUE(GameUI::GetMapFilterButton(GameUI::MAP_FILTER_MARKED, button));
    // A press of the pointer's button at (x, y): the frame of the press,
    // then one with the button up.
    const auto clickAt = [&](float x, float y) {
        input->cursorX = static_cast<int32_t>(x);
        input->cursorY = static_cast<int32_t>(y);
        input->keys[Vask::INPUT_MOUSE_BUTTON_FIRST] = 0x80;
        DrawMap();
        // The symbols the press could click.
        std::vector<Vask::MapCharacterRect> rects;
        const Vask::GrowArray<Vask::MapCharacterRect>& drawn = GameUI::GetMapCharacterRects();
        for (int32_t i = 0; i < drawn.Count(); ++i)
            rects.push_back(drawn[i]);
        input->keys[Vask::INPUT_MOUSE_BUTTON_FIRST] = 0;
        DrawMap();
        return rects;
    };
    // Out of UI mode the pointer does nothing.
    clickAt((button[0] + button[2]) / 2.0f, (button[1] + button[3]) / 2.0f);
    EXPECT_EQ(GameUI::GetMapFilter(), GameUI::MAP_FILTER_SEEN_BY);
    GameUI::SetUiMode(true, false);
    clickAt((button[0] + button[2]) / 2.0f, (button[1] + button[3]) / 2.0f);
    EXPECT_EQ(GameUI::GetMapFilter(), GameUI::MAP_FILTER_MARKED);
    EXPECT_FALSE(guard->IsMapMarked()) << "the marks cleared";
    EXPECT_EQ(fields(DrawMap()), 0);

    // The guard's symbol, as the frame of a press records it.
    float symbol[2] = {-1.0f, -1.0f};
    for (const Vask::MapCharacterRect& r : clickAt(1.0f, 1.0f))
        if (r.character == guard) {
            symbol[0] = (r.left + r.right) / 2.0f;
            symbol[1] = (r.top + r.bottom) / 2.0f;
        }
    ASSERT_GE(symbol[0], static_cast<float>(left)) << "the guard's symbol on the picture";
    clickAt(symbol[0], symbol[1]);
    EXPECT_TRUE(guard->IsMapMarked());
    EXPECT_GT(fields(DrawMap()), 10) << "the marked guard";
    clickAt(symbol[0], symbol[1]);
    EXPECT_FALSE(guard->IsMapMarked()) << "a second click takes the mark off";

    ASSERT_TRUE(GameUI::GetMapFilterButton(GameUI::MAP_FILTER_SEEN_BY, button));
    clickAt((button[0] + button[2]) / 2.0f, (button[1] + button[3]) / 2.0f);
    EXPECT_EQ(GameUI::GetMapFilter(), GameUI::MAP_FILTER_SEEN_BY);
    GameUI::SetUiMode(false, false);
}

// The vector view's symbols: a blinking red circle round a guard marked as
// a target, magenta lines between the guards of one group with
// hud_draw_ai_groups, a guard hidden from the map left out, and the agent's
// own field of view with hud_mapplayervision.
TEST_F(LevelMapDemoTest, TheVectorViewsCirclesGroupLinesHiddenGuardsAndThePlayersView)
{
    auto* player = dynamic_cast<Vask::BaseActor*>(level->GetPlayer());
    Vask::BaseActor* guard = Actor("Guard2");
    Vask::BaseActor* other = Actor("Guard1");
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(other, nullptr);
    Place(player, -20.0f, -25.0f, 0.0f);
    Place(player, -20.0f, -25.0f, YawFacing(player, 1.0f, 0.0f));
    // The guards look away from where the agent looks.
    Place(guard, -40.0f, 0.0f, 0.0f);
    Place(guard, -40.0f, 0.0f, YawFacing(guard, 0.0f, 1.0f));
    Place(other, -40.0f, -50.0f, 0.0f);
    Place(other, -40.0f, -50.0f, YawFacing(other, 0.0f, -1.0f));
    SendAway({"Officer", "Farmer"});
    int32_t guardGroup = -2, otherGroup = -3;
    for (const Vask::AIMapCharacter& c : Characters()) {
        if (c.actor == guard)
            guardGroup = c.group;
        if (c.actor == other)
            otherGroup = c.group;
    }
    ASSERT_EQ(guardGroup, otherGroup) << "both guards of one group";
    GameUI::HoldMapBlink(true, 10.0f);
    const auto red = [](uint32_t c) { return Red(c) > 200 && Green(c) < 60 && Blue(c) < 60; };
    const auto magenta = [](uint32_t c) { return Red(c) > 200 && Blue(c) > 200 && Green(c) < 60; };
    const auto symbol = [](uint32_t c) {
        for (const uint32_t palette : {0x80C880u, 0x961414u, 0xC82828u, 0xFFC864u})
            if (std::abs(Red(c) - Red(palette)) < 12 && std::abs(Green(c) - Green(palette)) < 12 &&
                std::abs(Blue(c) - Blue(palette)) < 12)
                return true;
        return false;
    };
    const Vask::Vec3 guardAt{-40.0f, 0.0f, 0.0f};
    const Vask::Vec3 between{-40.0f, 0.0f, -25.0f};
    const Vask::Vec3 ahead{-5.0f, 0.0f, -25.0f};

    std::vector<uint32_t> frame = DrawMap();
    EXPECT_EQ(AroundVector(frame, guardAt, 14, red), 0);
    EXPECT_EQ(AroundVector(frame, between, 2, magenta), 0);
    EXPECT_GT(AroundVector(frame, guardAt, 2, symbol), 3) << "the guard";
    EXPECT_EQ(AroundVector(frame, ahead, 2, Tinted), 0);

    guard->SetStateFlags2(Vask::ACTOR2_TARGET_MARK, true);
    Vask::SetConVarBool("hud_draw_ai_groups", true);
    Vask::SetConVarBool("hud_mapplayervision", true);
    frame = DrawMap();
    EXPECT_GT(AroundVector(frame, guardAt, 14, red), 8) << "the target's circle";
    EXPECT_GT(AroundVector(frame, between, 2, magenta), 0) << "the group's line";
    EXPECT_GT(AroundVector(frame, ahead, 2, Tinted), 10) << "the agent's own field of view";

    guard->SetStateFlags2(Vask::ACTOR2_MAP_HIDDEN, true);
    frame = DrawMap();
    EXPECT_EQ(AroundVector(frame, guardAt, 2, symbol), 0) << "hidden from the map";
    EXPECT_EQ(AroundVector(frame, guardAt, 14, red), 0);
}

// An item lying in the level keeps an orange ring going on the map, which
// follows it where it moves; once it is taken out of the world no new ring
// starts and the last runs out.
TEST_F(LevelMapDemoTest, AnItemLyingInTheLevelKeepsAnOrangeRingFollowingIt)
{
    auto* player = dynamic_cast<Vask::BaseActor*>(level->GetPlayer());
    Place(player, -20.0f, -25.0f, 0.0f);
    // The study's lock pick lying in the hall.
    Vask::RegisterTemplateFamilies();
    ASSERT_TRUE(Vask::LoadTemplateFile(Vask::TEMPLATE_FILE_BASE, "Scripts\\Templates\\Equipment.vaskvs"));
    Vask::CreationParams at;
    at.position = Vask::Vec3{-30.0f, 1.0f, -30.0f};
    at.flags = Vask::CREATE_PLACE_IN_WORLD;
    Vask::BaseItem* item = level->CreateItem("LockPick", "Equipment", &at);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->IsInWorld());
    ASSERT_NE(item->GetNode(), nullptr);
    int lying = 0;
    for (int32_t i = 0; i < level->Items().GetItemCount(); ++i)
        lying += level->Items().GetItem(i)->IsInWorld() ? 1 : 0;
    DrawMap(0.01f);
    const Vask::GrowArray<Vask::MapMarker>& markers = GameUI::GetMapMarkers();
    ASSERT_EQ(markers.Count(), lying) << "a ring for every item lying";
    const Vask::MapMarker* ring = nullptr;
    for (int32_t k = 0; k < markers.Count(); ++k)
        if (markers[k].followedId == item->GetNode()->GetSerialId())
            ring = &markers[k];
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->colour, 0xFFC800u);
    EXPECT_EQ(ring->radius, 50.0f);
    EXPECT_EQ(ring->position.y, item->GetModelNode().GetWorldPosition().y) << "a follower is not raised";
    // It keeps one ring while the item lies there, for more than a ring's
    // second.
    for (int i = 0; i < 15; ++i)
        DrawMap(0.1f);
    EXPECT_EQ(markers.Count(), lying);
    item->TakeOutOfWorld();
    for (int i = 0; i < 12; ++i)
        DrawMap(0.1f);
    for (int32_t k = 0; k < markers.Count(); ++k)
        EXPECT_NE(markers[k].followedId, item->GetNode()->GetSerialId());
    EXPECT_EQ(markers.Count(), lying - 1);
}

// A map of its own over the demo level: a task's marker on the agent's
// floor shows its number; one of the floor above that the agent's floor
// shows too has the floor-up sign beside it; a round opening between two
// walls is closed by lines traced from its rim.
TEST_F(LevelMapDemoTest, MarkersOfAnotherFloorHaveTheirSignAndRoundOpeningsAreClosed)
{
    auto* player = dynamic_cast<Vask::BaseActor*>(level->GetPlayer());
    Place(player, -20.0f, -25.0f, 0.0f);
    const std::string text =
        "map { Frame { Rect = 40.0, 40.0, 320.0, 320.0; } "
        "Floor \"Ground\" { XScale = 0.5; ZScale = -0.5; XOffset = 160.0; YOffset = 160.0; } "
        "Floor \"Upper\" { XScale = 0.5; ZScale = -0.5; XOffset = 160.0; YOffset = 160.0; } "
        "Marker \"HERE\" { Position = 0.0, 0.0, -60.0; Floor = 0; Colour = 0xFF404040; Flags = 5; Number = 3; } "
        "Marker \"UPST\" { Position = -70.0, 0.0, -60.0; Floor = 1; SecondFloor = 0; Colour = 0xFF404040; "
        "Flags = 5; Number = 4; } "
        "Vector { Area \"Room\" { Points = -40.0, -50.0, 0.0, -50.0, 0.0, 50.0, -40.0, 50.0; } "
        "Line { Points = -40.0, -50.0, -40.0, 50.0; } Line { Points = 0.0, -50.0, 0.0, 50.0; } "
        "Opening \"Hole\" { Flags = 256; Direction = 1.0, 0.0; "
        "Points = -12.0, 10.0, -14.3, 15.7, -20.0, 18.0, -25.7, 15.7, -28.0, 10.0, -25.7, 4.3, -20.0, 2.0, "
        "-14.3, 4.3; } } }";
    auto* map = new Vask::LevelMap();
    ASSERT_TRUE(map->Load(WriteTree("ownmap.vaskvs", text).c_str()));
    map->SetLevel(level.get());
    GameUI::SetLevelMap(map, false);
    map->Release();
    GameUI::HoldMapBlink(true, 10.0f);
    const std::vector<uint32_t> frame = DrawMap();
    const auto lit = [](uint32_t c) { return Red(c) > 90 || Green(c) > 90 || Blue(c) > 90; };
    const auto black = [](uint32_t c) { return (c & 0xFFFFFF) == 0; };
    // Beside each marker, two of its sizes to the right on the screen.
    const float size = 11.0f * std::exp(1.0f / 15.0f);
    float here[2], upstairs[2], beside[2];
    ASSERT_TRUE(GameUI::ProjectVectorMapPoint(Vask::Vec3{0.0f, 0.0f, -60.0f}, here));
    ASSERT_TRUE(GameUI::ProjectVectorMapPoint(Vask::Vec3{-70.0f, 0.0f, -60.0f}, upstairs));
    ASSERT_TRUE(GameUI::ProjectVectorMapPoint(Vask::Vec3{-70.0f + 2.0f * size, 0.0f, -60.0f}, beside));
    const int step = static_cast<int>(beside[0] - upstairs[0]);
    ASSERT_GT(step, 6);
    const auto box = [&](const float xy[2], int dx) {
        return Count(frame, static_cast<int>(xy[0]) + dx - 3, static_cast<int>(xy[1]) - 3,
                     static_cast<int>(xy[0]) + dx + 4, static_cast<int>(xy[1]) + 4, lit);
    };
    EXPECT_GT(box(here, 0), 5) << "the marker's number";
    EXPECT_EQ(box(here, step), 0) << "no sign on its own floor";
    EXPECT_GT(box(upstairs, 0), 5);
    EXPECT_GT(box(upstairs, step), 5) << "the floor-up sign";
    // Where the traces from the hole's rim reach both walls (at its top
    // and bottom: they are as long as its box is wide) they close it wall to
    // wall; nowhere else.
    EXPECT_GT(AroundVector(frame, Vask::Vec3{-5.0f, 0.0f, 18.0f}, 3, black), 0) << "a traced line";
    EXPECT_EQ(AroundVector(frame, Vask::Vec3{-5.0f, 0.0f, -30.0f}, 3, black), 0);
}

// The arrow keys zoom the map only while they steer nothing; '=' zooms
// whatever holds the arrows.
TEST_F(LevelMapDemoTest, TheArrowKeysZoomTheMapOnlyWhileTheySteerNothing)
{
    auto* player = dynamic_cast<Vask::BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(player, nullptr);
    ASSERT_GT(level->Doors().GetDoorCount(), 0);
    Vask::Door* door = level->Doors().GetDoor(0);
    Vask::HudChoiceList& choices = GameUI::GetChoiceList();
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<void()> undo;
        bool arrowsZoom;
    };
    const Case cases[] = {
        {"nothing steered", [] {}, [] {}, true},
        {"in a vehicle", [&] { player->SetInVehicle(true); }, [&] { player->SetInVehicle(false); }, false},
        {"picking a lock",
         [&] {
             ASSERT_TRUE(GameUI::GetHud().ShowLockPick(door, player));
             GameUI::SetUiMode(false, false);
         },
         [&] { GameUI::GetHud().ShowLockPick(nullptr, nullptr); }, false},
        {"the input holds them back", [&] { input->arrowSteeringBlocked = true; },
         [&] { input->arrowSteeringBlocked = false; }, false},
        {"walking forward on Up", [&] { app.walkKeys[0] = 200; }, [&] { app.walkKeys[0] = 17; }, false},
        {"walking back on Down", [&] { app.walkKeys[1] = 208; }, [&] { app.walkKeys[1] = 31; }, false},
        {"the choice list scrolls", [&] { choices.scrolling = true; }, [&] { choices.scrolling = false; }, false},
        {"an action offered",
         [] {
             GameUI::GetHud().AddAction("hud_slot", 1);
             ASSERT_EQ(GameUI::GetHud().GetActionCount(), 1);
         },
         [] { GameUI::GetHud().ClearActions(); }, false},
        {"in the UI mode", [] { GameUI::SetUiMode(true, false); }, [] { GameUI::SetUiMode(false, false); }, false},
    };
    const auto zoomAfter = [&](int key) {
        Vask::SetConVarFloat("hud_mapzoom", 2.0f);
        input->keys[key] = 1;
        DrawMap(0.05f);
        input->keys[key] = 0;
        return Vask::GetConVarFloat("hud_mapzoom", 0.0f);
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(zoomAfter(200) > 2.0f, c.arrowsZoom) << c.name;
        EXPECT_EQ(zoomAfter(208) < 2.0f, c.arrowsZoom) << c.name;
        EXPECT_GT(zoomAfter(13), 2.0f) << c.name;
        c.undo();
        EXPECT_GT(zoomAfter(200), 2.0f) << "after " << c.name;
    }
}

// The picture view's detail picture is multiplied onto the zoomed floor:
// not at zoom 1, darker than the floor alone above it, and more so as the
// zoom grows.
TEST_F(LevelMapDemoTest, ThePictureViewsDetailDarkensTheZoomedFloorMoreAsItZooms)
{
    auto* player = dynamic_cast<Vask::BaseActor*>(level->GetPlayer());
    Place(player, -20.0f, -25.0f, 0.0f);
    SendAway({"Guard1", "Guard2", "Officer", "Farmer"});
    Vask::SetConVarBool("hud_mapvector", false);
    Vask::SetConVarBool("hud_mapvision", false);
    const auto brightness = [&](bool detail, float zoom) {
        const std::string text = std::string("map { Frame { Sprite = \"map_frame\"; Rect = 40.0, 40.0, 320.0, 320.0; ") +
                                 (detail ? "ZoomSprite = \"map_demo\"; " : "") +
                                 "} Floor \"Ground\" { XScale = 0.5; ZScale = -0.5; XOffset = 160.0; "
                                 "YOffset = 160.0; Picture = \"map_demo\"; } }";
        auto* map = new Vask::LevelMap();
        EXPECT_TRUE(map->Load(WriteTree(detail ? "detailmap.vaskvs" : "plainmap.vaskvs", text).c_str()));
        map->SetLevel(level.get());
        GameUI::SetLevelMap(map, false);
        map->Release();
        Vask::SetConVarFloat("hud_mapzoom", zoom);
        const std::vector<uint32_t> frame = DrawMap();
        GameUI::SetLevelMap(nullptr, false);
        double sum = 0.0;
        for (int y = 0; y < SCREEN_H / 2; ++y)
            for (int x = SCREEN_W / 2; x < SCREEN_W; ++x)
                sum += Red(At(frame, x, y)) + Green(At(frame, x, y)) + Blue(At(frame, x, y));
        return sum;
    };
    EXPECT_EQ(brightness(true, 1.0f), brightness(false, 1.0f));
    const double atTwo = brightness(true, 2.0f) / brightness(false, 2.0f);
    const double atFour = brightness(true, 4.0f) / brightness(false, 4.0f);
    EXPECT_LT(atTwo, 0.99);
    EXPECT_LT(atFour, atTwo - 0.01);
}

// The briefing and the inventory opened in play, at the four screen sizes
// the game is played at: each window lies on the screen with what it shows
// and keeps its controls clear of the weapon panel's box, which the HUD
// draws over the windows at the bottom left (at 1280 x 720 a window made
// for 800 x 600 grows by 1.6 both ways).
TEST_F(LevelMapDemoTest, TheBriefingAndTheInventoryInPlayStandClearOfTheWeaponPanel)
{
    auto* player = dynamic_cast<Vask::BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(player, nullptr);
    GameUI::EnableWindowAnimation(false);
    struct Opened {
        const char* id;
        std::function<bool(bool)> show;
    };
    const Opened windows[] = {
        {"GBRF", [&](bool open) { return GameUI::ShowGameBriefing(open ? level.get() : nullptr, true); }},
        {"PINV", [&](bool open) { return GameUI::ShowPlayerInventory(open ? player : nullptr, true); }},
    };
    for (const GameUITest::ScreenSize& size : GameUITest::PLAYED_SCREEN_SIZES) {
        const int W = size.width, H = size.height;
        Resize(W, H);
        // The panel's grey box: 192 wide from x 26, its foot 10 above the
        // bottom edge, 67 high; the health tube left of it.
        const int panelRight = 26 + 192, panelTop = H - 10 - 67;
        for (const Opened& opened : windows) {
            SCOPED_TRACE(testing::Message() << opened.id << " at " << W << "x" << H);
            ASSERT_TRUE(opened.show(true));
            DrawInterfaceFrame(0.02f);
            const Vask::Window* window = ui->FindWindow(Vask::MenuWindowCode(opened.id));
            ASSERT_NE(window, nullptr);
            EXPECT_LE(window->GetAbsY() + window->GetHeight(), H);
            for (const Vask::Window* child = window->GetFirstChild(); child; child = child->GetNext()) {
                if (child->IsHidden())
                    continue;
                const int left = child->GetAbsX(), top = child->GetAbsY();
                const int right = left + child->GetWidth(), bottom = top + child->GetHeight();
                // The inventory stands a little above the top edge, its
                // captions' empty tops with it.
                EXPECT_TRUE(left >= 0 && right <= W && top >= window->GetAbsY() && bottom <= H)
                    << child->GetUniqueId() << " at " << left << "," << top << " - " << right << "," << bottom;
                EXPECT_FALSE(left < panelRight && bottom > panelTop)
                    << child->GetUniqueId() << " lies under the weapon panel, down to " << bottom;
            }
            EXPECT_TRUE(opened.show(false));
            DrawInterfaceFrame(0.02f);
        }
    }
    GameUI::EnableWindowAnimation(true);
}

// The briefing in play lists the mission's tasks with their states at the
// right: at every screen size the game is played at, each state, measured
// as it is drawn, lies within the list and stands clear of its task's name.
TEST_F(LevelMapDemoTest, TheBriefingsTaskStatesStandClearOfTheirNames)
{
    GameUI::EnableWindowAnimation(false);
    ASSERT_FALSE(level->GetTasks().empty());
    // The played sizes and larger ones, where the page and then the list take
    // the large font (a 16:10 screen among them).
    std::vector<GameUITest::ScreenSize> sizes(std::begin(GameUITest::PLAYED_SCREEN_SIZES),
                                              std::end(GameUITest::PLAYED_SCREEN_SIZES));
    sizes.insert(sizes.end(), {{1152, 864}, {1280, 1024}, {1680, 1050}});
    for (const GameUITest::ScreenSize& size : sizes) {
        Resize(size.width, size.height);
        ASSERT_TRUE(GameUI::ShowGameBriefing(level.get(), true));
        DrawInterfaceFrame(0.02f);
        const Vask::Window* window = ui->FindWindow(Vask::MenuWindowCode("GBRF"));
        ASSERT_NE(window, nullptr);
        auto* tasks = dynamic_cast<Vask::ReportList*>(window->FindChild(Vask::MenuWindowCode("TASK")));
        ASSERT_NE(tasks, nullptr);
        ASSERT_GT(tasks->GetRowCount(), 0);
        const Vask::Window* page = window->FindChild(Vask::MenuWindowCode("TINF"));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetFont(), size.width >= 1024 && size.height >= 700 ? 5 : 0) << size.width << "x" << size.height;
        EXPECT_EQ(tasks->GetFont(), size.width > 1024 && size.height > 768 ? 5 : 0) << size.width << "x" << size.height;
        for (int32_t row = 0; row < tasks->GetRowCount(); ++row) {
            const char* name = tasks->GetCellText(row, 0);
            const char* state = tasks->GetCellText(row, 1);
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << ": \"" << name << "\" \""
                                            << state << "\"");
            Vask::WindowRect nameCell, stateCell;
            ASSERT_TRUE(tasks->GetCellRect(row, 0, &nameCell));
            ASSERT_TRUE(tasks->GetCellRect(row, 1, &stateCell));
            int nameSize[2], stateSize[2];
            Vask::MeasureControlText(ui, tasks, tasks->textScale, name, nameSize);
            Vask::MeasureControlText(ui, tasks, tasks->textScale, state, stateSize);
            // The state is drawn right-aligned in its cell.
            const int stateLeft = stateCell.right - stateSize[0];
            EXPECT_LE(nameCell.left + nameSize[0], stateLeft) << "the state runs into the name";
            EXPECT_GE(stateLeft, tasks->GetAbsX());
            EXPECT_LE(stateCell.right, tasks->GetAbsX() + tasks->GetWidth());
        }
        EXPECT_TRUE(GameUI::ShowGameBriefing(nullptr, true));
        DrawInterfaceFrame(0.02f);
    }
    GameUI::EnableWindowAnimation(true);
}

}  // namespace
