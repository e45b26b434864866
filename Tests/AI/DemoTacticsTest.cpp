// The tactical analyses on the demo level: the rooms' capacities from the
// real waypoints and rooms, the firing position at the kitchen window, a
// grenade planned from the hall into the kitchen through the door, and the
// tactical search on the level's network.
#include "AI/framework/AIManager.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/tasks/FindPlayerTask.h"
#include "AI/framework/LogicNames.h"
#include "AI/perception/FiringPositionChecker.h"
#include "AI/perception/GrenadeAnalyzer.h"
#include "AI/navigation/NavigateService.h"
#include "AI/perception/RoomAnalyzer.h"
#include "AI/tactics/TacticalService.h"
#include "AI/framework/TacticalWorld.h"
#include "AI/navigation/WaypointNetwork.h"
#include "DemoLevelFixture.h"
#include "StubBrain.h"
#include "Core/BoundingBox.h"
#include "Core/ConVar.h"
#include "Core/DebugOverlay.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamReader.h"
#include "Core/Random.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/Door.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/items/Items.h"
#include "Game/templates/ObjectTemplate.h"
#include "World/Node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace Vask;

namespace {

// The brain of a demo actor for these tests: it stands where its actor
// stands, in the actor's room.
class PlacedBrain : public AITest::StubBrain {
public:
    PlacedBrain(BaseActor* actor, AIManager* manager) : StubBrain(actor->GetName()), m_pActor(actor), m_pManager(manager)
    {
    }
    BaseEntity* GetGameEntity() const override { return m_pActor; }
    Vec3 GetPosition() const override { return m_pActor->GetModelNode().m_vPosition; }
    AIManager* GetManager() const override { return m_pManager; }
    int32_t GetRoomId() const override
    {
        Vec3 at{0.0f, 0.0f, 0.0f};
        int32_t room = -1;
        m_pManager->GetEntityPlace(m_pActor, at, room);
        return room;
    }
    int32_t GetTargetRoom() const override { return targetRoom; }

    int32_t targetRoom = -1;

private:
    BaseActor* m_pActor;
    AIManager* m_pManager;
};

class PlacedBrains final : public AIBrainMaker {
public:
    AIActor* CreateBrain(AIManager* manager, BaseEntity* actor, const void*) override
    {
        auto* brain = new PlacedBrain(static_cast<BaseActor*>(actor), manager);
        made.push_back(brain);
        return brain;
    }
    std::vector<PlacedBrain*> made;
};

// The demo level with the weapons' templates, the generator seeded and the
// farmer as the player.
class DemoTacticsBase : public AITest::DemoLevelFixture {
protected:
    void LoadMoreTemplates() override
    {
        RegisterTemplateFamilies();
        ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Weapons.vaskvs"));
    }
    void SetUp() override
    {
        SeedRandom(1);
        DemoLevelFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        level->SetPlayer(Object("Farmer"));
        manager->InitPlayer();
    }
};

class DemoTactics : public DemoTacticsBase {
protected:
    AIBrainMaker* BrainMaker() override { return &brains; }
    void SetUp() override
    {
        DemoTacticsBase::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        for (const char* name : {"Guard1", "Guard2", "Officer", "Farmer"})
            if (auto* actor = dynamic_cast<BaseCombatActor*>(Object(name)))
                actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    }
    PlacedBrain* Brain(const char* name) const
    {
        for (PlacedBrain* brain : brains.made)
            if (std::string(brain->GetName()) == name)
                return brain;
        return nullptr;
    }
    void Place(const char* name, const Vec3& at)
    {
        const float yaw = 0.0f;
        static_cast<BaseActor*>(Object(name))->SetPosition(at, &yaw);
    }
    int32_t Room(const Vec3& at) const { return TacticalRoomAt(manager, at); }
    // The window's remembered shot forgotten, so that its rays run again.
    static void FireForget(const Waypoint* w)
    {
        auto* waypoint = const_cast<Waypoint*>(w);
        waypoint->stateTime.Stop();
        waypoint->target = Vec3{0.0f, 0.0f, 0.0f};
    }

    PlacedBrains brains;
};

TEST_F(DemoTactics, RoomCapacitiesAndPlaceAsATable)
{
    auto* rooms = manager->GetComponentAs<RoomAnalyzer>(AI_ROOM_ANALYZER);
    ASSERT_NE(rooms, nullptr);
    // Everyone out in the yard first.
    Place("Guard1", {-150.0f, 0.0f, -60.0f});
    Place("Guard2", {-150.0f, 0.0f, -80.0f});
    Place("Officer", {-150.0f, 0.0f, -100.0f});
    Place("Farmer", {-160.0f, 0.0f, 120.0f});
    Frames(2);
    struct Case {
        const char* room;
        Vec3 at;
        int32_t capacity;
    };
    // The hall's five waypoints share one area of 76 x 76; the kitchen's four
    // cover about 1536 square units; the store's one 16 x 16.
    const Case cases[] = {{"Hall", {-40.0f, 1.0f, 0.0f}, 29},
                          {"Kitchen", {30.0f, 1.0f, 0.0f}, 8},
                          {"Study", {-40.0f, 1.0f, 70.0f}, 8},
                          {"Store", {30.0f, 1.0f, 70.0f}, 2},
                          {"the yard", {-150.0f, 1.0f, 0.0f}, ROOM_CAPACITY_OUTDOORS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        const int32_t room = Room(c.at);
        EXPECT_EQ(room == -1, c.capacity == ROOM_CAPACITY_OUTDOORS);
        EXPECT_EQ(rooms->GetRoomCapacity(room), c.capacity);
        EXPECT_TRUE(rooms->HasRoomFor(room));
    }
    // The store takes two: with two guards in it there is place, with a
    // third in it or heading for it there is none.
    const int32_t store = Room({30.0f, 1.0f, 70.0f});
    Place("Guard1", {25.0f, 0.0f, 50.0f});
    Place("Guard2", {35.0f, 0.0f, 50.0f});
    Frames(2);
    EXPECT_TRUE(rooms->HasRoomFor(store));
    // The officer on his way into the store takes the last place already.
    Brain("Officer")->targetRoom = store;
    EXPECT_FALSE(rooms->HasRoomFor(store));
    Brain("Officer")->targetRoom = -1;
    EXPECT_TRUE(rooms->HasRoomFor(store));
    Place("Officer", {30.0f, 0.0f, 80.0f});
    Frames(2);
    EXPECT_FALSE(rooms->HasRoomFor(store));
    // The capacity is kept until a load, and worked out again after it.
    EXPECT_EQ(rooms->GetCachedCount(), 4);
    std::vector<uint8_t> none;
    MemoryStreamReader reader(none);
    EXPECT_TRUE(rooms->Load(reader));
    EXPECT_EQ(rooms->GetCachedCount(), 0);
    EXPECT_EQ(rooms->GetRoomCapacity(store), 2);
}

TEST_F(DemoTactics, TheFiringPositionAtTheKitchenWindowIsFoundForThePlayerInTheKitchen)
{
    auto* checker = manager->GetComponentAs<FiringPositionChecker>(AI_FIRING_POSITION_CHECKER);
    ASSERT_NE(checker, nullptr);
    // The player in the kitchen. The shot's rays take actors in; the
    // player's own body, which they end in, does not stop them.
    const Vec3 player{30.0f, 0.0f, 25.0f};
    Place("Farmer", player);
    Frames(3);
    ASSERT_LT(Distance(manager->GetPlayerModel()->GetPosition(), player), 0.5f);
    GrowArray<FiringPosition> found;
    ASSERT_TRUE(checker->FindPositions(found, player, &player, FIRING_FIND, nullptr));
    ASSERT_EQ(found.Count(), 1);
    const Waypoint* w = found[0].waypoint;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->position.x, 75.0f);
    EXPECT_EQ(w->position.z, 8.0f);
    // Its side is fixed (+z): it steps out to the other side, toward the
    // window, and remembers the shot.
    EXPECT_GT(found[0].side.z, 0.5f);
    EXPECT_TRUE(w->runtimeFlags & WAYPOINT_FIRING_STATE);
    // Given as the player's actor, the same.
    ASSERT_TRUE(checker->FindPositions(found, player, Object("Farmer"), FIRING_FIND, nullptr));
    EXPECT_EQ(found.Count(), 1);
    // Options without bit 0 find nothing.
    EXPECT_TRUE(checker->FindPositions(found, player, &player, 2, nullptr));
    EXPECT_EQ(found.Count(), 0);
    // The debug picture draws the positions round the player's place with
    // his actor as the target: the window's (no render server here to draw
    // into); none without a player.
    EXPECT_EQ(checker->DrawPositions(), 1);
    level->SetPlayer(nullptr);
    EXPECT_EQ(checker->DrawPositions(), 0);
    level->SetPlayer(Object("Farmer"));
    // A body that is not the target's stops the shot: the officer stands
    // in the window's line, 3 from the player (further off, his narrow
    // figure lets some of the rays spread over the player's body by).
    FireForget(w);
    Place("Officer", {32.37f, 0.0f, 23.16f});
    Frames(2);
    ASSERT_TRUE(checker->FindPositions(found, player, &player, FIRING_FIND, nullptr));
    EXPECT_EQ(found.Count(), 0);
    Place("Officer", {-150.0f, 0.0f, -100.0f});
    Frames(2);

    // A position kept from machine guns: the officer with one in his second
    // slot (his hands empty) does not get it; with a rifle there he does.
    auto* guard = static_cast<BaseCombatActor*>(Object("Officer"));
    ASSERT_EQ(guard->GetWeaponInHands(), nullptr);
    auto* window = const_cast<Waypoint*>(w);
    window->firingFlags |= FIRE_NO_MACHINE_GUN;
    const struct {
        const char* weapon;
        int32_t found;
    } arms[] = {{"MachineGun", 0}, {"Rifle", 1}};
    for (const auto& arm : arms) {
        SCOPED_TRACE(arm.weapon);
        auto* weapon = dynamic_cast<BaseCombatWeapon*>(level->CreateItem(arm.weapon, "Weapon", nullptr));
        ASSERT_NE(weapon, nullptr);
        if (BaseCombatWeapon* old = guard->TakeWeaponFromSlot(WEAPON_SLOT_PISTOL))
            old->Destroy();
        ASSERT_TRUE(guard->PutWeaponIntoSlot(WEAPON_SLOT_PISTOL, weapon));
        ASSERT_TRUE(checker->FindPositions(found, player, &player, FIRING_FIND, Brain("Officer")));
        EXPECT_EQ(found.Count(), arm.found);
    }
    // Out in the yard east of the house the player stands at the window
    // position's back, and the kitchen's own position looks at him through
    // the open window, without cover: none.
    const Vec3 yard{120.0f, 0.0f, -10.0f};
    ASSERT_TRUE(checker->FindPositions(found, yard, &yard, FIRING_FIND, nullptr));
    EXPECT_EQ(found.Count(), 0);
}

TEST_F(DemoTactics, AGrenadeFromTheHallLandsInTheKitchenThroughTheDoorUnlessAFriendIsThere)
{
    auto* grenades = manager->GetComponentAs<GrenadeAnalyzer>(AI_GRENADE_ANALYZER);
    ASSERT_NE(grenades, nullptr);
    Door* door = level->Doors().FindDoorById(MakeFourCC("DKIT"));
    ASSERT_NE(door, nullptr);
    ASSERT_TRUE(Door::Open(door, nullptr));
    Place("Guard1", {-150.0f, 0.0f, -60.0f});
    Place("Officer", {-40.0f, 0.0f, 70.0f});
    Place("Guard2", {-35.0f, 0.0f, 0.0f});
    // The player comes into the kitchen and stays there.
    Place("Farmer", {-150.0f, 0.0f, 120.0f});
    Frames(5);
    Place("Farmer", {40.0f, 0.0f, 10.0f});
    Frames(75);
    PlacedBrain* thrower = Brain("Guard2");
    ASSERT_NE(thrower, nullptr);
    const int32_t hall = Room({-40.0f, 1.0f, 0.0f});
    const int32_t kitchen = Room({30.0f, 1.0f, 0.0f});
    ASSERT_EQ(thrower->GetRoomId(), hall);
    ASSERT_EQ(manager->GetPlayerModel()->GetRoomWaypoint(), kitchen);

    ThrowRoute route;
    ASSERT_TRUE(grenades->FindThrowRoute(thrower->GetPosition(), {40.0f, 0.0f, 10.0f}, hall, kitchen, &route));
    // Through the doorway's centre.
    EXPECT_NEAR(route.apex.x, 0.0f, 1.0f);
    EXPECT_NEAR(route.apex.z, 0.0f, 1.0f);

    GrenadeThrowPlan plan;
    ASSERT_TRUE(grenades->CanThrowGrenade(thrower, &plan, false, true))
        << ThrowRefusalName(grenades->GetLastRefusal());
    EXPECT_FLOAT_EQ(plan.launch.y, plan.from.y + 13.0f);
    Vec3 landing;
    grenades->SimulateFlight(plan.launch, plan.velocity, &landing, nullptr, nullptr);
    EXPECT_EQ(Room(landing + Vec3{0.0f, 5.0f, 0.0f}), kitchen);
    const float speed = plan.velocity.Length();
    EXPECT_GE(speed, 5.0f);
    EXPECT_LE(speed, 150.0f);

    // After the throw the next one waits for the indoor interval.
    grenades->StartThrowTimer();
    EXPECT_FALSE(grenades->CanThrowGrenade(thrower, &plan, false, true));
    EXPECT_EQ(grenades->GetLastRefusal(), ThrowRefusal::THROW_TIMER);
    Frames(80);

    // The analyzer's view names the throw each NPC near the player would
    // make once its switch asks for it; the switches are the console's.
    DebugOverlay view;
    grenades->DebugView(view);
    for (const char* name : {"ai_grenade_integrate_test", "ai_pg", "ai_grenade_near_info_test",
                             "ai_grenade_near_debug_point", "ai_grenade_complex_test", "ai_grenade_show_trajectory"})
        EXPECT_NE(FindConVar(name), nullptr) << name;
    SetConVarBool("ai_grenade_near_info_test", true);
    view.Clear();
    grenades->DebugView(view);
    SetConVarBool("ai_grenade_near_info_test", false);
    bool named = false;
    for (const DebugLine& line : view.GetLines())
        named = named || line.text.rfind("Guard2: arc ", 0) == 0;
    EXPECT_TRUE(named);
    EXPECT_EQ(view.GetLines().front().text.rfind("throw timer: ", 0), 0u);

    // The level script's "grenades" switch off: no grenade.
    manager->SetFlags(AI_FLAG_GRENADES_OFF, true);
    EXPECT_FALSE(grenades->CanThrowGrenade(thrower, &plan, false, true));
    EXPECT_EQ(grenades->GetLastRefusal(), ThrowRefusal::DISABLED);
    manager->SetFlags(AI_FLAG_GRENADES_OFF, false);

    // A friend in the kitchen: no grenade.
    Place("Guard1", {20.0f, 0.0f, -25.0f});
    Frames(2);
    EXPECT_FALSE(grenades->CanThrowGrenade(thrower, &plan, false, true));
    EXPECT_EQ(grenades->GetLastRefusal(), ThrowRefusal::FRIEND_TOO_CLOSE);
}

TEST_F(DemoTactics, AWaypointQueryNamesEachWaypointOnceAsAScanWould)
{
    // The waypoints on the border of two quarters of the quad tree (the
    // yard's at x -50, the hall's) are kept by both: each still comes back
    // once, and a query returns what a scan of every network finds.
    const WaypointNetwork* network = manager->GetWaypointNetwork();
    NavigateService* navigation = manager->GetNavigateService();
    const struct {
        const char* where;
        BoundingBox box;
    } cases[] = {
        {"the whole level", {{-1000.0f, -100.0f, -1000.0f}, {1000.0f, 400.0f, 1000.0f}}},
        {"the yard west of the house", {{-200.0f, -10.0f, -110.0f}, {20.0f, 30.0f, 20.0f}}},
        {"the house", {{-80.0f, -10.0f, -40.0f}, {80.0f, 30.0f, 100.0f}}},
        {"nothing", {{500.0f, -10.0f, 500.0f}, {600.0f, 30.0f, 600.0f}}},
    };
    Waypoint* found[256];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        std::vector<const Waypoint*> scan;
        for (int32_t n = 0; n < network->GetNetworkCount(); ++n)
            for (const Waypoint* w : network->GetNetwork(n)->waypoints)
                if (w && BoxContains(c.box, w->position) && (w->flags & WAYPOINT_WALKABLE) == WAYPOINT_WALKABLE)
                    scan.push_back(w);
        const int32_t count = navigation->QueryWaypoints(c.box, found, 256, WAYPOINT_WALKABLE, false, false);
        std::vector<const Waypoint*> got(found, found + count);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
        std::sort(scan.begin(), scan.end());
        EXPECT_EQ(got, scan);
    }
}

TEST_F(DemoTactics, TheTacticalSearchFindsAPlaceHiddenFromThePlayerOnTheLevelsNetwork)
{
    TacticalService* tactics = manager->GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE);
    ASSERT_NE(tactics, nullptr);
    // The player in the hall; the guard in the yard beside the front door.
    // The house's walls hide the yard from the player but what he sees of
    // it through the front door.
    Place("Farmer", {-60.0f, 0.0f, 20.0f});
    Place("Guard1", {-100.0f, 0.0f, -30.0f});
    Frames(3);
    PlacedBrain* guard = Brain("Guard1");
    ASSERT_NE(guard, nullptr);
    const uint32_t flags = TACTIC_HIDE_FROM_PLAYER | TACTIC_DISTANCE;
    const Vec3 place = tactics->FindPosition(guard->GetPosition(), guard, flags, 0.0f, 150.0f, 0.0f, 150.0f, true);
    ASSERT_GT(tactics->GetCandidates().Count(), 3);
    const Vec3 eye{0.0f, 18.0f, 0.0f};
    const Vec3 player = manager->GetPlayerModel()->GetPosition();
    EXPECT_TRUE(TacticalRayBlocked(manager, place + eye, player + eye, 0)) << place.x << " " << place.z;
    EXPECT_GT(Distance(place, guard->GetPosition()), 10.0f);
    EXPECT_LT(tactics->EvaluatePosition(guard, place, flags, nullptr), 20.0f);
}

// The cost field on the demo level with the game's own brains: the terms
// whose sources are the level's conferences, the dangers the guards met,
// the places a search has looked at, and grenades in flight.
class DemoTacticsField : public DemoTacticsBase {
protected:
    void SetUp() override
    {
        DemoTacticsBase::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        tactics = manager->GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE);
        ASSERT_NE(tactics, nullptr);
    }
    float Cost(uint32_t flag, const Vec3& at, AIActor* brain = nullptr)
    {
        tactics->Prepare(brain, flag | TACTIC_REFRESH);
        return tactics->EvaluatePosition(brain, at, flag, nullptr);
    }

    TacticalService* tactics = nullptr;
};

TEST_F(DemoTacticsField, ConferencesDangersSearchesAndGrenadesGiveTheirTerms)
{
    Frames(2);
    // A conference of the guards by the yard's well: its place and the
    // members' lines of talk cost, nothing does without it.
    auto* conferences = manager->GetComponentAs<ConferenceManager>(AI_CONFERENCE_MANAGER);
    ASSERT_NE(conferences, nullptr);
    const Vec3 well{-150.0f, 0.0f, -60.0f};
    const float before = Cost(TACTIC_CONFERENCES, well);
    ConferenceSlot* slot = conferences->GetSlot(69);
    ASSERT_NE(slot, nullptr);
    slot->inUse = 1;
    slot->centre = well;
    slot->radius = 20.0f;
    EXPECT_EQ(before, 0.0f);
    // The slot's shape at its centre: 0.5 x 1.3^4 - 0.2.
    EXPECT_NEAR(Cost(TACTIC_CONFERENCES, well), 1.22805f, 1e-3f);
    ConferenceMember member;
    member.brain = Brain("Guard1");
    member.place = well + Vec3{20.0f, 0.0f, 0.0f};
    member.direction = Vec3{-1.0f, 0.0f, 0.0f};
    const float withoutMember = Cost(TACTIC_CONFERENCES, member.place);
    slot->members.Add(member);
    // A member adds 0.7 where it stands.
    EXPECT_NEAR(Cost(TACTIC_CONFERENCES, member.place) - withoutMember, 0.7f, 1e-3f);
    // A slot without a radius keeps no place.
    slot->radius = 0.0f;
    EXPECT_TRUE(std::isfinite(Cost(TACTIC_CONFERENCES, well)));
    slot->members.Reset();
    slot->inUse = 0;

    // A guard hit from the west: the line of the danger costs where he
    // stood, for five seconds, for him and for everyone.
    NPCBrain* guard = Brain("Guard1");
    ASSERT_NE(guard, nullptr);
    StandWithoutGravity(guard);
    const Vec3 stood = guard->GetPosition();
    EXPECT_EQ(Cost(TACTIC_DANGER_LINES, stood), 0.0f);
    guard->Reactions().OnHit(Vec3{1.0f, 0.0f, 0.0f}, 0);
    EXPECT_NEAR(Cost(TACTIC_DANGER_LINES, stood), 5.0f, 0.01f);
    EXPECT_NEAR(Cost(TACTIC_DANGER_LINES, stood, guard), 5.0f, 0.01f);
    EXPECT_LT(Cost(TACTIC_DANGER_LINES, stood + Vec3{0.0f, 0.0f, 100.0f}), 0.01f);
    EXPECT_EQ(Cost(TACTIC_DANGER_LINES, stood, Brain("Guard2")), 0.0f);
    Frames(160);
    EXPECT_EQ(Cost(TACTIC_DANGER_LINES, stood), 0.0f);

    // The officer searches for the player: where he has looked costs.
    NPCBrain* officer = Brain("Officer");
    ASSERT_NE(officer, nullptr);
    StandWithoutGravity(officer);
    officer->SetCheckMask(30 & ~CHECK_SIMPLE_WAY & ~CHECK_WORLD_OBSTACLE);
    ASSERT_NE(officer->GetTasks().RunTask(TASK_FIND_PLAYER), -1);
    // The headless level's floors walk him slowly: each walk of the search
    // ends as soon as it has a path, as his body would report at its end.
    TaskFindPlayer* search = nullptr;
    for (int i = 0; i < 300 && !(search && search->GetVisitedCount() > 0); ++i) {
        Frames(1);
        search = officer->GetCurrentTaskType() == TASK_FIND_PLAYER
                     ? dynamic_cast<TaskFindPlayer*>(officer->GetTopTask())
                     : nullptr;
        if (search && search->GetPath())
            search->OnFinishMovement(0);
    }
    ASSERT_NE(search, nullptr);
    ASSERT_GT(search->GetVisitedCount(), 0);
    const Vec3 looked = search->GetVisited()[0];
    EXPECT_NEAR(Cost(TACTIC_SEARCH_POINTS, looked), 1.0f, 0.05f);
    EXPECT_LT(Cost(TACTIC_SEARCH_POINTS, looked + Vec3{200.0f, 0.0f, 0.0f}), 0.01f);

    // A grenade thrown east over the yard: it comes down where its flight
    // from its physics body says, moving east; lying still, it is only
    // something to keep away from.
    auto* grenade = dynamic_cast<BaseCombatWeapon*>(level->CreateItem("F1", "Weapon", nullptr));
    ASSERT_NE(grenade, nullptr);
    const Vec3 from{-200.0f, 20.0f, 100.0f};
    const Vec3 velocity{60.0f, 20.0f, 0.0f};
    grenade->PlaceInWorld(from, &velocity, nullptr, 0);
    EXPECT_TRUE(GrenadeAnalyzer::IsObjectMoving(grenade));
    auto* analyzer = manager->GetComponentAs<GrenadeAnalyzer>(AI_GRENADE_ANALYZER);
    Vec3 expected;
    analyzer->SimulateFlight(from, velocity, &expected, nullptr, nullptr);
    tactics->Prepare(guard, TACTIC_GRENADES | TACTIC_REFRESH);
    ASSERT_EQ(tactics->GetPredictedGrenades().Count(), 1);
    const TacticalGrenade& predicted = tactics->GetPredictedGrenades()[0];
    EXPECT_NEAR(predicted.origin.x, expected.x, 0.01f);
    EXPECT_NEAR(predicted.origin.z, expected.z, 0.01f);
    EXPECT_GT(predicted.origin.x, from.x + 20.0f);
    EXPECT_EQ(predicted.origin.y, guard->GetPosition().y);
    EXPECT_NEAR(predicted.direction.x, 1.0f, 1e-4f);
    EXPECT_NEAR(predicted.speedFactor, 0.4f, 1e-4f);
    EXPECT_EQ(grenade->GetTargetMode(), 2);
    const Vec3 still{0.0f, 0.0f, 0.0f};
    grenade->GetPhysics().m_Body.SetLinearVel(still);
    EXPECT_FALSE(GrenadeAnalyzer::IsObjectMoving(grenade));
    // (The store's two grenades lie far from both points.)
    EXPECT_LT(Cost(TACTIC_GRENADES, from + Vec3{-300.0f, 0.0f, 0.0f}), 0.01f);
    EXPECT_GT(Cost(TACTIC_GRENADES, from), 1.0f);
    EXPECT_EQ(tactics->GetPredictedGrenades().Count(), 0);
}

// Where a guard believes the player is, as his brain keeps it: the enemy
// track of the cost field runs from it the way the player went, and a
// grenade waits while the belief is far from the player.
TEST_F(DemoTacticsField, TheEnemyTrackAndAGrenadeGoByWhereTheBrainBelievesThePlayerIs)
{
    Frames(2);
    NPCBrain* guard = Brain("Guard2");
    ASSERT_NE(guard, nullptr);
    EnemyInformation& info = guard->GetEnemyInformation();
    ASSERT_FALSE(info.GetKnowTimer().IsRunning());
    // Last placed at the well going east, no time ago: the track's scale is
    // 1/201 and its deepest cost, -2.5, lies 0.3 of its reach ahead.
    const Vec3 seen{-150.0f, 0.0f, -60.0f};
    info.SetLastPosition(seen, Vec3{10.0f, 0.0f, 0.0f});
    const Vec3 ahead = seen + Vec3{0.3f * 201.0f, 0.0f, 0.0f};
    EXPECT_NEAR(Cost(TACTIC_ENEMY_TRACK, ahead, guard), -2.5f, 1e-3f);
    EXPECT_GT(Cost(TACTIC_ENEMY_TRACK, seen, guard), -2.0f);
    // Without a brain there is no belief and no track: the term is the same
    // at every point.
    EXPECT_FLOAT_EQ(Cost(TACTIC_ENEMY_TRACK, ahead), Cost(TACTIC_ENEMY_TRACK, seen + Vec3{0.0f, 0.0f, 100.0f}));

    auto* grenades = manager->GetComponentAs<GrenadeAnalyzer>(AI_GRENADE_ANALYZER);
    ASSERT_NE(grenades, nullptr);
    const Vec3 player = manager->GetPlayerModel()->GetPosition();
    GrenadeThrowPlan plan;
    info.SetLastPosition(player + Vec3{300.0f, 0.0f, 0.0f}, Vec3{0.0f, 0.0f, 0.0f});
    EXPECT_FALSE(grenades->CanThrowGrenade(guard, &plan, false, true));
    EXPECT_EQ(grenades->GetLastRefusal(), ThrowRefusal::PLAYER_UNKNOWN);
    info.SetLastPosition(player, Vec3{0.0f, 0.0f, 0.0f});
    grenades->CanThrowGrenade(guard, &plan, false, true);
    EXPECT_NE(grenades->GetLastRefusal(), ThrowRefusal::PLAYER_UNKNOWN);
}

}  // namespace
