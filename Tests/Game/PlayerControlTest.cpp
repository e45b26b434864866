// The player's control, the level's triggers and the script's stop check,
// through the real level on the real terrain world and its actor physics:
// triggers entered and left by the player and by an NPC, the player walked,
// crouched, sneaked, turned, armed, fired and reloaded from recorded input
// on the demo level with its camera behind it, the camera drawn in before a
// wall, and the action key using the nearest usable object within reach,
// which then takes the movement keys as its driving input.
#include "Game/entity/AIManagerBase.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/templates/Animator.h"
#include "Game/level/ActorControl.h"
#include "Game/fixtures/Door.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/BaseTrigger.h"
#include "Game/items/BaseItem.h"
#include "Game/entity/HudLink.h"
#include "Game/items/Items.h"
#include "Game/level/KeyholeLookAction.h"
#include "Game/level/Level.h"
#include "Game/level/PlayerControlLink.h"
#include "Game/entity/UsableObject.h"
#include "Game/vehicles/Vehicle.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "LevelFolderTest.h"
#include "Physics/ActorPhysics.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"
#include "TestLogCapture.h"
#include "Core/FourCC.h"
#include "World/Camera.h"
#include "World/Node.h"
#include "World/World.h"
#include "World/WorldQuery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr float CONTROL_FRAME = 1.0f / 30.0f;
constexpr uint32_t CONTROL_TEMPLATES = 0x4354524C;  // 'CTRL'

// A hall 400 x 400 on the ground model of the built data, a big crate at
// its south end, and three boxes across its middle: one for everybody, one
// for the NPCs, one switched off.
constexpr const char* CONTROL_HALL =
    "area 512 512 -64 256\r\n"
    "room Hall -200 0 -200 200 200 200\r\n"
    "brush Models\\Props\\Ground.smf 0 0 0\r\n"
    "brush Models\\crate.smf 0 0 -190 scale 3\r\n"
    "trigger Gate GATE -40 0 -10 40 30 10 enter OnEnter leave OnLeave\r\n"
    "trigger Guarded GRDD -40 0 -10 40 30 10 kinds 2 enter OnEnter leave OnLeave\r\n"
    "trigger Closed CLSD -40 0 -10 40 30 10 disabled enter OnEnter leave OnLeave\r\n"
    "tagpoint Start PSTA 0 0 60 start\r\n"
    "tagpoint Corner CRNR 0 0 -180\r\n"
    "entity Actor GermanSoldier Walker WALK 20 0 -60 yaw 180\r\n"
    "pack Player - Pistol - pouch WeaponMagazine:PistolMagazine\r\n";

// Counts each call of a trigger handler by "<trigger> <enter|leave> <entity>".
constexpr const char* CONTROL_SCRIPT =
    "t_n = {}\n"
    "function t_count(trigger, what, entity)\n"
    "  local key = Entity.GetName(trigger) .. ' ' .. what .. ' ' .. Entity.GetName(entity)\n"
    "  t_n[key] = (t_n[key] or 0) + 1\n"
    "end\n"
    "function Level.OnEnter(trigger, entity) t_count(trigger, 'enter', entity) end\n"
    "function Level.OnLeave(trigger, entity) t_count(trigger, 'leave', entity) end\n";

class ControlLevel : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LoadCombatTemplates(CONTROL_TEMPLATES);
        ASSERT_FALSE(HasFatalFailure());
        host = std::make_unique<ScriptHost>();
        // The "Entity" table, as the application registers it.
        RegisterScriptModules();
    }
    void TearDown() override
    {
        if (level)
            level->UnregisterScriptAPI();
        UnloadCombatTemplates(CONTROL_TEMPLATES);
        host.reset();
        LevelFolderTest::TearDown();
    }

    void LoadHall()
    {
        WriteLevel("control", CONTROL_HALL);
        ASSERT_FALSE(HasFatalFailure());
        level = std::make_unique<Level>();
        level->RegisterScriptAPI();
        ASSERT_TRUE(level->Load("control", true));
        host->DoString(CONTROL_SCRIPT);
    }
    // The demo level as the build lays it out. Its open ground, whose pad is
    // the floor of the yard and of the house, needs a device: here the
    // actors fall, slowly at first.
    void LoadDemo()
    {
        levels->SetString("Levels\\");
        level = std::make_unique<Level>();
        level->RegisterScriptAPI();
        ASSERT_TRUE(level->Load("Demo", true));
    }
    // The player at the level's start with the level's "Player" pack, its
    // control the level's.
    ActorControl& StartPlayer()
    {
        level->CreatePlayer(nullptr, nullptr);
        EXPECT_TRUE(level->HasPlayer());
        EXPECT_NE(level->GetActorControl(), nullptr);
        return *level->GetActorControl();
    }
    BaseCombatActor* Player() const { return static_cast<BaseCombatActor*>(level->GetPlayer()); }

    void Run(float seconds) { LevelFolderTest::Run(seconds, CONTROL_FRAME); }
    // Runs until the test holds or the seconds are over.
    template <class Test>
    bool RunUntil(Test test, float seconds)
    {
        for (float t = 0.0f; t < seconds; t += CONTROL_FRAME) {
            if (test())
                return true;
            Run(CONTROL_FRAME);
        }
        return test();
    }
    // A press of the action's key: down for one frame, then up.
    void Press(ActorControl& control, int32_t action)
    {
        control.OnAction(action, true);
        Run(CONTROL_FRAME);
        control.OnAction(action, false);
        Run(CONTROL_FRAME);
    }
    int32_t Count(const std::string& key)
    {
        host->DoString(("function t_eval() return t_n['" + key + "'] or 0 end").c_str());
        ScriptCallValue result = ScriptCallValue::Integer(-1);
        EXPECT_TRUE(host->CallFunction("t_eval", nullptr, 0, &result, 1)) << key;
        return result.value.i;
    }
    static Vec3 Position(BaseEntity* entity) { return entity->GetNode()->GetWorldPosition(); }

    VaskTest::LogCapture log;
    std::unique_ptr<ScriptHost> host;
};

// ---------------------------------------------------------------------------
// Triggers

TEST_F(ControlLevel, TriggersSeeTheNpcAndThePlayerOfTheirKindsWhileEnabled)
{
    LoadHall();
    ASSERT_EQ(level->Markers().GetTriggerCount(), 3);
    BaseTrigger* gate = level->Markers().FindTrigger("gate");
    ASSERT_NE(gate, nullptr);
    EXPECT_TRUE(gate->IsEnabled());
    EXPECT_FALSE(level->Markers().FindTrigger("Closed")->IsEnabled());
    EXPECT_EQ(level->Markers().FindTrigger("Guarded")->m_dwKindBits, TRIGGER_MASK_NPC);

    // The NPC walks north through the boxes, facing +z.
    BaseCombatActor* walker = GameTest::FindCombatActor(*level, "Walker");
    ASSERT_NE(walker, nullptr);
    EXPECT_EQ(walker->GetActorPhysics().m_dwTriggerMask, TRIGGER_MASK_NPC);
    walker->SetRequestedMoveMode(MOVE_FORWARD);
    ASSERT_TRUE(RunUntil([&] { return Position(walker).z > 30.0f; }, 12.0f)) << Position(walker).z;
    walker->SetRequestedMoveMode(MOVE_IDLE);
    Run(0.2f);
    EXPECT_EQ(Count("Gate enter Walker"), 1);
    EXPECT_EQ(Count("Gate leave Walker"), 1);
    EXPECT_EQ(Count("Guarded enter Walker"), 1);
    EXPECT_EQ(Count("Guarded leave Walker"), 1);
    EXPECT_EQ(Count("Closed enter Walker"), 0);

    // The player walks south from its start: the NPCs' box does not see it.
    ActorControl& control = StartPlayer();
    EXPECT_EQ(Player()->GetActorPhysics().m_dwTriggerMask, TRIGGER_MASK_PLAYER);
    control.OnAction(ACTOR_ACTION_MFRD, true);
    ASSERT_TRUE(RunUntil([&] { return Position(Player()).z < 0.0f; }, 8.0f)) << Position(Player()).z;
    EXPECT_EQ(Count("Gate enter Player"), 1);
    EXPECT_EQ(Count("Gate leave Player"), 0) << "still inside";

    // Switched off inside, the gate says nothing of the way out.
    gate->SetEnabled(false);
    ASSERT_TRUE(RunUntil([&] { return Position(Player()).z < -30.0f; }, 8.0f));
    control.OnAction(ACTOR_ACTION_MFRD, false);
    Run(0.2f);
    EXPECT_EQ(Count("Gate leave Player"), 0);
    EXPECT_EQ(Count("Guarded enter Player"), 0);
    EXPECT_EQ(Count("Closed enter Player"), 0);
}

TEST_F(ControlLevel, TheTriggerScriptTableAndTheStopCheck)
{
    LoadHall();
    BaseTrigger* closed = level->Markers().FindTrigger("Closed");
    ASSERT_NE(closed, nullptr);
    ScriptCallValue handle = ScriptCallValue::Pointer(static_cast<BaseEntity*>(closed));
    host->DoString("function t_enable(t, on) Trigger.Enable(t, on) return Trigger.IsEnabled(t) end");
    ScriptCallValue answer = ScriptCallValue::Boolean(false);
    const ScriptCallValue on[] = {handle, ScriptCallValue::Boolean(true)};
    ASSERT_TRUE(host->CallFunction("t_enable", on, 2, &answer, 1));
    EXPECT_TRUE(answer.value.b);
    EXPECT_TRUE(closed->IsEnabled());
    // What is no trigger is refused: an actor's handle, a made-up one.
    BaseEntity* walker = GameTest::FindCombatActor(*level, "Walker");
    int fake = 0;
    for (void* other : {static_cast<void*>(walker), static_cast<void*>(&fake)}) {
        const ScriptCallValue off[] = {ScriptCallValue::Pointer(other), ScriptCallValue::Boolean(false)};
        answer = ScriptCallValue::Boolean(true);
        ASSERT_TRUE(host->CallFunction("t_enable", off, 2, &answer, 1));
        EXPECT_FALSE(answer.value.b);
    }
    EXPECT_TRUE(closed->IsEnabled());

    // "CheckNeedStop": true without the function or an actor, else the
    // script's truth.
    struct StopCase {
        const char* script;
        bool expected;
    };
    const StopCase cases[] = {
        {"Level.CheckNeedStop = nil", true},
        {"function Level.CheckNeedStop(a) return false end", false},
        {"function Level.CheckNeedStop(a) return true end", true},
        {"function Level.CheckNeedStop(a) return Entity.GetName(a) == 'Walker' end", true},
        {"function Level.CheckNeedStop(a) end", false},
    };
    for (const StopCase& c : cases) {
        host->DoString(c.script);
        EXPECT_EQ(level->CallCheckNeedStop(walker), c.expected) << c.script;
    }
    EXPECT_TRUE(level->CallCheckNeedStop(nullptr));
}

TEST_F(ControlLevel, ADamagedTriggerChunkRefusesTheLevel)
{
    WriteLevel("control", std::string(CONTROL_HALL));
    ASSERT_FALSE(HasFatalFailure());
    Level refused;
    // Cut the file inside the trigger chunk's records: its count says three.
    const std::string path = data.Path("Levels/control/control.swd");
    std::string bytes = VaskTest::ReadBytes(path);
    const size_t at = bytes.find("RGRT");
    ASSERT_NE(at, std::string::npos);
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    const uint32_t cut = size - 20;
    std::memcpy(bytes.data() + at + 4, &cut, 4);
    bytes.erase(at + 8 + cut, size - cut);
    VaskTest::WriteBytes(path, bytes);
    EXPECT_FALSE(refused.Load("control", true));
    EXPECT_TRUE(log.Contains("WARNING: Damaged swd chunk('TRGR'"));
    EXPECT_EQ(refused.Markers().GetTriggerCount(), 0);
}

// ---------------------------------------------------------------------------
// The player's control on the demo level

TEST_F(ControlLevel, ThePlayerWalksCrouchesSneaksAndLooksFromRecordedInput)
{
    LoadHall();
    ActorControl& control = StartPlayer();
    EXPECT_EQ(level->Control().GetController(), &control);
    EXPECT_EQ(level->Control().GetPlayerControl(), &control);
    EXPECT_EQ(level->GetControllerCamera(), control.GetCamera());
    EXPECT_EQ(Player()->GetController(), &control);
    Run(0.5f);
    const Vec3 start = Position(Player());

    // Forward from the start point (turned 0) goes along -z.
    control.OnAction(ACTOR_ACTION_MFRD, true);
    Run(1.5f);
    const Vec3 walked = Position(Player());
    EXPECT_GT(start.z - walked.z, 12.0f);
    EXPECT_LT(std::fabs(walked.x - start.x), 1.0f);
    EXPECT_EQ(Player()->GetMoveMode(), MOVE_FORWARD);

    // Crouched and then sneaking, it goes on more slowly; CRCH twice stands.
    Press(control, ACTOR_ACTION_CRCH);
    EXPECT_EQ(Player()->GetPosture(), POSTURE_CROUCH);
    Press(control, ACTOR_ACTION_SNEK);
    EXPECT_EQ(Player()->GetPosture(), POSTURE_SNEAK);
    Run(0.5f);
    const Vec3 sneakStart = Position(Player());
    Run(1.0f);
    const float sneaked = sneakStart.z - Position(Player()).z;
    EXPECT_GT(sneaked, 3.0f);
    EXPECT_LT(sneaked, 9.0f);
    Press(control, ACTOR_ACTION_SNEK);
    EXPECT_EQ(Player()->GetPosture(), POSTURE_STAND);
    Run(0.5f);

    // RUNS switches running on and off; JUMP jumps from the walk.
    Press(control, ACTOR_ACTION_RUNS);
    EXPECT_TRUE(Player()->GetStateFlags() & ACTOR_RUNNING);
    Press(control, ACTOR_ACTION_RUNS);
    EXPECT_FALSE(Player()->GetStateFlags() & ACTOR_RUNNING);
    Press(control, ACTOR_ACTION_JUMP);
    EXPECT_TRUE(Player()->GetStateFlags() & (ACTOR_JUMP_ANIM | ACTOR_AIRBORNE));
    Run(1.5f);

    // Let go, it stands; the camera looks along -z from 45 behind the pivot
    // over its right shoulder (its right is -x).
    control.OnAction(ACTOR_ACTION_MFRD, false);
    Run(0.5f);
    EXPECT_EQ(Player()->GetRequestedMoveMode(), MOVE_IDLE);
    const Vec3 stopped = Position(Player());
    Run(0.5f);
    EXPECT_LT(Distance(stopped, Position(Player())), 0.01f);
    const Camera& camera = *control.GetCamera();
    EXPECT_FLOAT_EQ(control.GetCameraDistance(), PlayerCameraDistance);
    const Vec3 pivot = stopped + Vec3{-PLAYER_CAMERA_SHOULDER_RIGHT,
                                      PLAYER_CAMERA_PIVOT_HEIGHT + PLAYER_CAMERA_SHOULDER_RAISE, 0.0f};
    EXPECT_NEAR(Distance(camera.m_vPosition, pivot), 45.0f, 0.01f);
    EXPECT_NEAR(camera.m_vPosition.z, pivot.z + 45.0f, 0.01f) << "behind it";
    EXPECT_LT(camera.m_vDirection.z, -0.99f);

    // The mouse to the right turns it right (towards -x); up looks up, and
    // inverted the other way; the look stops at its limit.
    control.AddLook(MATH_PI / 2.0f / PLAYER_LOOK_SCALE, 0.0f);
    Run(CONTROL_FRAME);
    EXPECT_NEAR(camera.m_vDirection.x, -1.0f, 0.01f);
    control.AddLook(0.0f, -100.0f);
    Run(CONTROL_FRAME);
    EXPECT_NEAR(control.GetLookPitch(), 0.4f, 1e-4f);
    PlayerInvertMouse = true;
    control.AddLook(0.0f, -100.0f);
    Run(CONTROL_FRAME);
    PlayerInvertMouse = false;
    EXPECT_NEAR(control.GetLookPitch(), 0.0f, 1e-4f);
    control.AddLook(0.0f, 100000.0f);
    Run(CONTROL_FRAME);
    EXPECT_FLOAT_EQ(control.GetLookPitch(), -PLAYER_CAMERA_PITCH_LIMIT);
}

// Item bodies enter the triggers whose kinds include items (0x4): a grenade
// thrown through the demo's yard gate and another dropped into it are
// named by the gate's script only then.
TEST_F(ControlLevel, OnTheDemoLevelAThrownOrDroppedItemFiresTheGateOnlyWhenItsKindsHaveItems)
{
    LoadDemo();
    BaseTrigger* gate = level->Markers().FindTrigger("YardGate");
    ASSERT_NE(gate, nullptr);
    auto item = [&](const char* name) -> BaseItem* {
        for (int32_t i = 0; i < level->GetObjectCount(); ++i)
            if (std::string(level->GetObject(i)->GetName()) == name)
                return dynamic_cast<BaseItem*>(level->GetObject(i));
        return nullptr;
    };
    struct Case {
        const char* item;
        Vec3 from;
        Vec3 velocity;
        uint32_t kinds;
        bool fires;
    };
    const Case cases[] = {
        {"StoreF1a", {-175.0f, 15.0f, 0.0f}, {90.0f, 10.0f, 0.0f}, TRIGGER_MASK_PLAYER | TRIGGER_MASK_NPC, false},
        {"StoreF1a", {-175.0f, 15.0f, 0.0f}, {90.0f, 10.0f, 0.0f}, TRIGGER_MASK_ITEM | TRIGGER_MASK_PLAYER, true},
        {"StoreF1b", {-132.0f, 45.0f, 0.0f}, {0.0f, -20.0f, 0.0f}, TRIGGER_MASK_PLAYER | TRIGGER_MASK_NPC, false},
        {"StoreF1b", {-132.0f, 45.0f, 0.0f}, {0.0f, -20.0f, 0.0f}, TRIGGER_MASK_ITEM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.item) + " kinds " + std::to_string(c.kinds));
        BaseItem* thing = item(c.item);
        ASSERT_NE(thing, nullptr);
        EXPECT_EQ(thing->GetPhysics().m_dwTriggerMask, TRIGGER_MASK_ITEM);
        gate->m_dwKindBits = c.kinds;
        log.lines.clear();
        thing->PlaceInWorld(c.from, &c.velocity, nullptr, 0);
        // Through the gate's box (x -140 to -125, y 0 to 30) and out of it.
        ASSERT_TRUE(RunUntil([&] { return Position(thing).x > -120.0f || Position(thing).y < -10.0f; }, 3.0f))
            << Position(thing).x << " " << Position(thing).y;
        const std::string line = std::string("Trigger YardGate entered by ") + c.item;
        EXPECT_EQ(log.Contains(line.c_str()), c.fires) << log.Text();
        EXPECT_EQ(thing->GetPhysics().m_Triggers.Count(), 0) << "out of the box again";
    }
}

TEST_F(ControlLevel, OnTheDemoLevelThePlayerPassesTheGateDrawsFiresAndReloads)
{
    LoadDemo();
    ActorControl& control = StartPlayer();
    BaseCombatActor* agent = Player();
    // The yard gate's script names whoever comes into it.
    agent->SetPosition(Vec3{-132.0f, 1.0f, 0.0f}, nullptr);
    Run(CONTROL_FRAME);
    EXPECT_TRUE(log.Contains("Trigger YardGate entered by Player")) << log.Text();
    ASSERT_NE(agent->GetSlotWeapon(WEAPON_SLOT_PISTOL), nullptr);
    EXPECT_EQ(agent->Inventory().CountMagazines(1), 2);
    Run(0.3f);

    Press(control, ACTOR_ACTION_PIST);
    ASSERT_TRUE(RunUntil([&] { return agent->GetWeaponInHands() != nullptr; }, 2.0f));
    BaseCombatWeapon* pistol = agent->GetWeaponInHands();
    EXPECT_EQ(pistol->GetWeaponClass(), WEAPON_PISTOL);
    Run(1.0f);
    const int32_t loaded = pistol->GetAmmo();
    ASSERT_GT(loaded, 1);

    // A click raises the pistol and fires one round; the next click another.
    const int32_t shots = level->GetStatistics().shotsFired;
    Press(control, ACTOR_ACTION_FIRE);
    ASSERT_TRUE(RunUntil([&] { return pistol->GetAmmo() == loaded - 1; }, 3.0f)) << pistol->GetAmmo();
    EXPECT_TRUE(agent->IsReadyToFire());
    Run(1.0f);
    EXPECT_EQ(pistol->GetAmmo(), loaded - 1) << "one round a click";
    Press(control, ACTOR_ACTION_FIRE);
    ASSERT_TRUE(RunUntil([&] { return pistol->GetAmmo() == loaded - 2; }, 3.0f)) << pistol->GetAmmo();
    EXPECT_EQ(level->GetStatistics().shotsFired, shots + 2);
    Run(1.0f);

    // RELD takes a pouch magazine.
    Press(control, ACTOR_ACTION_RELD);
    ASSERT_TRUE(RunUntil([&] { return pistol->GetAmmo() == 8; }, 3.0f)) << pistol->GetAmmo();
    EXPECT_EQ(agent->Inventory().CountMagazines(1), 1);

    // HIDE puts it away.
    Run(1.0f);
    Press(control, ACTOR_ACTION_HIDE);
    EXPECT_TRUE(RunUntil([&] { return agent->GetWeaponInHands() == nullptr; }, 3.0f));
}

// The action key picks up the item lying nearest within reach: the study's
// lock pick goes to a pouch, and the level's script, told of it, completes
// the mission's first task.
TEST_F(ControlLevel, OnTheDemoLevelTheActionKeyPicksUpTheLockPickAndCompletesItsTask)
{
    LoadDemo();
    ActorControl& control = StartPlayer();
    BaseCombatActor* agent = Player();
    BaseItem* pick = level->Items().FindItemByUID(MakeFourCC("ELK1"));
    ASSERT_NE(pick, nullptr);
    // What the game calls once a level is loaded (mode 1, a load: no
    // opening shot) asks to hear of the lock pick.
    const ScriptCallValue mode = ScriptCallValue::Integer(1);
    ASSERT_TRUE(level->CallLevelFunction("OnLoaded", &mode, 1, nullptr));
    agent->SetPosition(Vec3{-55.0f, 0.0f, 78.0f}, nullptr);
    Run(0.5f);
    ASSERT_TRUE(pick->IsInWorld());
    EXPECT_FALSE(level->IsTaskCompleted(MakeFourCC("PICK")));

    // Loaded to his limit, the agent leaves it lying and the HUD says it is
    // too heavy; with no pouch free and no backpack, that there is no room.
    struct MessageHud : HudLink {
        const char* GetUiText(const char* code) override { return code; }
        void AddSmallMessage(const char* text, uint32_t, float) override { messages.emplace_back(text); }
        std::vector<std::string> messages;
    } hud;
    g_HudLink.Install(&hud);
    auto& limit = const_cast<ActorTemplate*>(agent->GetActorTemplate())->m_Properties.weightMax;
    const float weightMax = limit;
    limit = agent->Inventory().GetCarriedWeight();
    Press(control, ACTOR_ACTION_ACTS);
    Run(1.0f);
    EXPECT_TRUE(pick->IsInWorld());
    limit = weightMax;
    std::vector<BaseItem*> filled;
    for (int32_t p = agent->Inventory().FindFreeItemSlot(); p >= 0; p = agent->Inventory().FindFreeItemSlot()) {
        filled.push_back(level->CreateItem("PistolMagazine", "WeaponMagazine", &level->GetDefaultParams()));
        ASSERT_NE(filled.back(), nullptr);
        agent->Inventory().SetItemSlot(p, filled.back());
    }
    Press(control, ACTOR_ACTION_ACTS);
    Run(1.0f);
    EXPECT_TRUE(pick->IsInWorld());
    for (BaseItem* item : filled)
        for (int32_t p = 0; p < INVENTORY_SLOTS; ++p)
            if (agent->Inventory().GetInventoryItem(p) == item)
                agent->Inventory().SetItemSlot(p, nullptr);
    g_HudLink.Install(nullptr);
    EXPECT_EQ(hud.messages, (std::vector<std::string>{"BWWT", "BWRC"}));

    Press(control, ACTOR_ACTION_ACTS);
    ASSERT_TRUE(RunUntil([&] { return !pick->IsInWorld(); }, 3.0f));
    bool inPouch = false;
    for (int32_t p = 0; p < INVENTORY_SLOTS; ++p)
        inPouch = inPouch || agent->Inventory().GetInventoryItem(p) == pick;
    EXPECT_TRUE(inPouch);
    EXPECT_TRUE(level->IsTaskCompleted(MakeFourCC("PICK")));
}

// The nearest item within reach, asked of the world's rooms round the
// agent, is the one the level's lists of weapons and items give: beside
// every pickup the level lays in the house's rooms (the study's lock pick
// and backpack among them), the agent standing on the floor. (The yard's
// ground is the landscape's, which this program does not load.)
TEST_F(ControlLevel, OnTheDemoLevelTheNearestItemIsFoundBesideEveryPickup)
{
    LoadDemo();
    ActorControl& control = StartPlayer();
    BaseCombatActor* agent = Player();
    Run(0.5f);
    std::vector<BaseItem*> lying;
    for (int32_t i = 0; i < level->Items().GetWeaponCount() + level->Items().GetItemCount(); ++i) {
        BaseItem* item = i < level->Items().GetWeaponCount() ? level->Items().GetWeapon(i) : level->Items().GetItem(i - level->Items().GetWeaponCount());
        if (item->IsInWorld() && item->GetModelNode().GetWorldPosition().y > -0.5f)
            lying.push_back(item);
    }
    ASSERT_EQ(lying.size(), 9u);
    for (BaseItem* beside : lying) {
        char code[5];
        FourCCToString(beside->GetUniqueId(), code);
        SCOPED_TRACE(code);
        const Vec3 at = beside->GetModelNode().GetWorldPosition();
        agent->SetPosition(Vec3{at.x + 3.0f, 0.0f, at.z}, nullptr);
        Run(CONTROL_FRAME);
        const Vec3 from = agent->GetNode()->GetWorldPosition();
        BaseItem* nearest = nullptr;
        float best = ACTOR_USE_REACH;
        for (BaseItem* item : lying) {
            const float distance = Distance(from, item->GetModelNode().GetWorldPosition());
            if (distance < best) {
                best = distance;
                nearest = item;
            }
        }
        ASSERT_NE(nearest, nullptr);
        EXPECT_EQ(control.FindNearestItem(ACTOR_USE_REACH), nearest);
    }
}

// The demo mission's end: the agent at the yard gate without the lock pick
// goes on; with it, the last task is done and the mission is over.
TEST_F(ControlLevel, OnTheDemoLevelTheGateEndsTheMissionOnceTheLockPickIsFound)
{
    LoadDemo();
    StartPlayer();
    BaseCombatActor* agent = Player();
    const uint32_t pick = MakeFourCC("PICK");
    const uint32_t exit = MakeFourCC("EXIT");
    agent->SetPosition(Vec3{-132.0f, 1.0f, 0.0f}, nullptr);
    Run(CONTROL_FRAME);
    EXPECT_FALSE(level->IsTaskCompleted(exit));
    EXPECT_FALSE(level->IsMissionCompleted());

    agent->SetPosition(Vec3{-110.0f, 1.0f, 0.0f}, nullptr);
    Run(CONTROL_FRAME);
    ASSERT_TRUE(level->CompleteTask(pick));
    agent->SetPosition(Vec3{-132.0f, 1.0f, 0.0f}, nullptr);
    Run(CONTROL_FRAME);
    EXPECT_TRUE(level->IsTaskCompleted(exit));
    EXPECT_TRUE(level->IsMissionCompleted());
    EXPECT_FALSE(level->IsMissionFailed());
}

// The pickups the level lays in the house lie on its floors for good: none
// falls through them out of the world. (The yard's ground is the landscape's,
// which this program does not load.)
TEST_F(ControlLevel, OnTheDemoLevelThePickupsInTheHouseStayOnItsFloors)
{
    LoadDemo();
    StartPlayer();
    Run(3.0f);
    int32_t lying = 0;
    for (int32_t i = 0; i < level->Items().GetWeaponCount() + level->Items().GetItemCount(); ++i) {
        BaseItem* item = i < level->Items().GetWeaponCount() ? level->Items().GetWeapon(i) : level->Items().GetItem(i - level->Items().GetWeaponCount());
        if (!item->IsInWorld())
            continue;
        const Vec3 at = item->GetModelNode().GetWorldPosition();
        if (at.x < -80.0f || at.x > 60.0f || at.z < -40.0f || at.z > 100.0f)
            continue;
        ++lying;
        char code[5];
        FourCCToString(item->GetUniqueId(), code);
        EXPECT_GT(at.y, -0.5f) << code;
        EXPECT_LT(at.y, 4.0f) << code;
    }
    EXPECT_EQ(lying, 9);
}

// The player's stimuli the AI hears of, written down: "begin <kind> <flags>
// <near> <far> <factor>" and "end <kind>"; and the blows it hears, "blow
// <1 landed, 0 missed>" and "noise <radius>".
class StimulusRecordingAI : public AIManagerBase {
public:
    explicit StimulusRecordingAI(std::vector<std::string>& lines) : m_Lines(lines) {}
    void BeginStimulus(const AISoundEvent& r) override
    {
        char line[96];
        std::snprintf(line, sizeof(line), "begin %d %d %g %g %g", r.kind, r.flags, static_cast<double>(r.nearDistance),
                      static_cast<double>(r.farDistance), static_cast<double>(r.factor));
        m_Lines.emplace_back(line);
    }
    void EndStimulus(int32_t kind) override { m_Lines.push_back("end " + std::to_string(kind)); }
    void OnCloseCombatBlow(BaseEntity*, bool landed, BaseEntity*) override
    {
        m_Lines.push_back("blow " + std::to_string(landed));
    }
    void AddSound(const Vec3&, float radius, int32_t kind) override
    {
        if (kind == SOUND_TYPE_HIT)
            m_Lines.push_back("noise " + std::to_string(static_cast<int>(radius)));
    }

private:
    std::vector<std::string>& m_Lines;
};

class StimulusRecordingAILink : public AIManagerLink {
public:
    AIManagerBase* CreateAIManager(Level*) override { return new StimulusRecordingAI(lines); }
    std::vector<std::string> lines;
};

// The demo level with the player at its start, its AI writing down the
// player's stimuli.
class DemoControlWithAI : public ControlLevel {
protected:
    void SetUp() override
    {
        ControlLevel::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        g_AIManagerLink.Install(&ai);
        LoadDemo();
        ASSERT_FALSE(HasFatalFailure());
        control = &StartPlayer();
        agent = Player();
    }
    void TearDown() override
    {
        level.reset();
        g_AIManagerLink.Install(nullptr);
        ControlLevel::TearDown();
    }

    StimulusRecordingAILink ai;
    ActorControl* control = nullptr;
    BaseCombatActor* agent = nullptr;
};

// On the demo level the action key opens the hall's kitchen door and shuts
// it again; crouched at a shut door, locked or not, it looks through the
// key hole from the player's side to the other, and the AI hears of the
// look while it lasts. Standing at the locked study door it does nothing.
TEST_F(DemoControlWithAI, TheActionKeyOpensTheKitchenDoorAndLooksThroughKeyHoles)
{
    Door* kitchen = level->Doors().FindDoorById(MakeFourCC("DKIT"));
    Door* study = level->Doors().FindDoorById(MakeFourCC("DSTU"));
    ASSERT_TRUE(kitchen && study);

    // Near the door, out of reach of the magazine on the hall's floor (the
    // nearest within reach is used).
    // Unarmed, the agent reaches for the door with the "OpenDoor" event on
    // his torso, busy meanwhile; the door turns at its notification.
    agent->StowWeaponNow();
    agent->SetPosition(Vec3{-6.0f, 0.0f, 4.0f}, nullptr);
    Run(0.3f);
    const int32_t openEvent = agent->GetActorTemplate()->GetAnimationId(ANIM_EVENT_OPEN_DOOR);
    ASSERT_NE(openEvent, ACTOR_INDEX_NONE);
    ASSERT_NE(agent->GetActorTemplate()->GetAnimationId(ANIM_NOTIFY_OPEN_DOOR), ACTOR_INDEX_NONE);
    Press(*control, ACTOR_ACTION_ACTS);
    EXPECT_EQ(kitchen->GetState(), DOOR_CLOSED) << "the hand is not on it yet";
    EXPECT_EQ(agent->DoorsVehicles().GetPendingDoor(), kitchen);
    EXPECT_TRUE(agent->GetStateFlags() & ACTOR_BUSY);
    EXPECT_TRUE(agent->GetAnimator().IsEventPlaying(openEvent));
    const AnimationDef* arm = agent->GetAnimator().GetEventAnimation(openEvent, 1);
    ASSERT_NE(arm, nullptr);
    EXPECT_STREQ(arm->name, "Open_Door");
    ASSERT_TRUE(RunUntil([&] { return kitchen->GetState() != DOOR_CLOSED; }, 1.0f));
    EXPECT_EQ(kitchen->GetState(), DOOR_OPENING);
    EXPECT_EQ(agent->DoorsVehicles().GetPendingDoor(), nullptr);
    EXPECT_FALSE(agent->GetStateFlags() & ACTOR_BUSY);
    ASSERT_TRUE(RunUntil([&] { return kitchen->GetState() == DOOR_OPEN; }, 3.0f));
    // Shut by hand at once; opened again with the pistol in his hand, at
    // once too.
    Press(*control, ACTOR_ACTION_ACTS);
    EXPECT_EQ(kitchen->GetState(), DOOR_CLOSING);
    ASSERT_TRUE(RunUntil([&] { return kitchen->GetState() == DOOR_CLOSED; }, 3.0f));
    Press(*control, ACTOR_ACTION_PIST);
    ASSERT_TRUE(RunUntil([&] { return agent->GetWeaponInHands() != nullptr; }, 3.0f));
    Run(1.0f);
    Press(*control, ACTOR_ACTION_ACTS);
    EXPECT_EQ(kitchen->GetState(), DOOR_OPENING);
    EXPECT_FALSE(agent->GetAnimator().IsEventPlaying(openEvent));
    ASSERT_TRUE(RunUntil([&] { return kitchen->GetState() == DOOR_OPEN; }, 3.0f));
    Press(*control, ACTOR_ACTION_ACTS);
    EXPECT_EQ(kitchen->GetState(), DOOR_CLOSING);
    ASSERT_TRUE(RunUntil([&] { return kitchen->GetState() == DOOR_CLOSED; }, 3.0f));
    EXPECT_TRUE(ai.lines.empty());

    struct Case {
        const char* name;
        Door* door;
        Vec3 at;
        Vec3 through;
    };
    const Case cases[] = {
        {"kitchen door from the hall", kitchen, {-8.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {"kitchen door from the kitchen", kitchen, {7.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}},
        {"locked study door from the hall", study, {-40.0f, 0.0f, 32.0f}, {0.0f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent->SetPosition(c.at, nullptr);
        Run(0.3f);
        ai.lines.clear();
        if (c.door->IsLocked()) {
            Press(*control, ACTOR_ACTION_ACTS);
            EXPECT_EQ(c.door->GetState(), DOOR_CLOSED);
            EXPECT_EQ(level->Control().GetKeyholeLook(), nullptr);
        }
        Press(*control, ACTOR_ACTION_CRCH);
        ASSERT_TRUE(RunUntil([&] { return agent->GetPosture() == POSTURE_CROUCH; }, 2.0f));
        Press(*control, ACTOR_ACTION_ACTS);
        ASSERT_NE(level->Control().GetKeyholeLook(), nullptr);
        EXPECT_EQ(c.door->GetState(), DOOR_CLOSED);
        const Camera* camera = level->GetControllerCamera();
        EXPECT_NEAR(Distance(camera->m_vPosition, c.door->GetCentre() + c.through * KEYHOLE_LOOK_DEPTH), 0.0f, 1e-3f);
        EXPECT_GT(camera->m_vDirection.Dot(c.through), 0.99f);
        EXPECT_EQ(ai.lines, (std::vector<std::string>{"begin 4 0 40 90 0"}));
        Press(*control, ACTOR_ACTION_ACTS);
        EXPECT_EQ(level->Control().GetKeyholeLook(), nullptr);
        EXPECT_EQ(ai.lines, (std::vector<std::string>{"begin 4 0 40 90 0", "end 4"}));
        Press(*control, ACTOR_ACTION_CRCH);
    }
}

// The player's knife attack is a stimulus the AI hears of; it has no end.
TEST_F(DemoControlWithAI, TheAIHearsOfTheKnifeAttack)
{
    agent->SetPosition(Vec3{-40.0f, 0.0f, 0.0f}, nullptr);
    Run(0.3f);
    Press(*control, ACTOR_ACTION_KNIF);
    ASSERT_TRUE(RunUntil([&] { return agent->GetWeaponInHands() != nullptr; }, 2.0f));
    EXPECT_EQ(agent->GetWeaponInHands()->GetWeaponClass(), WEAPON_KNIFE);
    Run(1.0f);
    ai.lines.clear();
    Press(*control, ACTOR_ACTION_FIRE);
    EXPECT_TRUE(RunUntil([&] { return !ai.lines.empty(); }, 3.0f));
    EXPECT_EQ(ai.lines, (std::vector<std::string>{"begin 3 1 150 160 1"}));
}

// HITA strikes the living actor within reach ahead of the agent: with a
// weapon in hands one blow that knocks him out, the AI hearing it; a guard
// stepping out of reach before it lands is missed, the AI hearing a faint
// swing. Bare-handed the agent swings his fists, the two fight moves in
// turn, until the guard goes down knocked out, not killed. The blow shares
// its key with the shoulder weapon: near someone to strike the key strikes,
// else it takes the rifle.
TEST_F(DemoControlWithAI, TheBlowKeyKnocksOutAGuardInReachAndTakesTheRifleOtherwise)
{
    BaseCombatActor* guard = Actor("Guard2");
    ASSERT_NE(guard, nullptr);
    ASSERT_TRUE(agent->ApplyEquipmentPack(*level->FindEquipmentPack("Guard")));
    for (BaseCombatActor* actor : {agent, guard})
        actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    // The guard stands at (-50, 0, -20) looking south (-z): the agent
    // comes from the north, looking south too.
    const float south = 0.0f;
    const Vec3 guardAt = Position(guard);
    const auto pressKey4 = [&] {
        control->OnAction(ACTOR_ACTION_HITA, true);
        control->OnAction(ACTOR_ACTION_MGUN, true);
        Run(CONTROL_FRAME);
        control->OnAction(ACTOR_ACTION_HITA, false);
        control->OnAction(ACTOR_ACTION_MGUN, false);
        Run(CONTROL_FRAME);
    };
    Press(*control, ACTOR_ACTION_PIST);
    ASSERT_TRUE(RunUntil([&] { return agent->GetCurrentWeaponSlot() == WEAPON_SLOT_PISTOL; }, 3.0f));
    Run(1.0f);

    // Out of reach: no one to strike, the key takes the rifle.
    agent->SetPosition(guardAt + Vec3{0.0f, 0.0f, 30.0f}, &south);
    Run(0.2f);
    EXPECT_EQ(control->FindBlowTarget(), nullptr);
    ai.lines.clear();
    pressKey4();
    ASSERT_TRUE(RunUntil([&] { return agent->GetCurrentWeaponSlot() == WEAPON_SLOT_SHOULDER; }, 3.0f));
    Run(1.0f);
    EXPECT_TRUE(ai.lines.empty());
    EXPECT_EQ(agent->Fighting().GetTarget(), nullptr);

    // In reach, but he steps away while the blow swings.
    agent->SetPosition(guardAt + Vec3{0.0f, 0.0f, 10.0f}, &south);
    Run(0.2f);
    EXPECT_EQ(control->FindBlowTarget(), guard);
    pressKey4();
    EXPECT_EQ(agent->Fighting().GetTarget(), guard);
    EXPECT_EQ(agent->GetCurrentWeaponSlot(), WEAPON_SLOT_SHOULDER);
    guard->SetPosition(guardAt + Vec3{0.0f, 0.0f, -30.0f}, nullptr);
    ASSERT_TRUE(RunUntil([&] { return agent->Fighting().GetTarget() == nullptr; }, 2.0f));
    EXPECT_EQ(ai.lines, (std::vector<std::string>{"noise 30", "blow 0"}));
    EXPECT_FALSE(guard->GetStateFlags() & ACTOR_DOWN);
    guard->SetPosition(guardAt, &south);
    Run(1.0f);

    // From behind with the rifle in hands the key knocks him out; it does
    // not change the weapon. The control made afresh meanwhile (as a load
    // or a new player makes it), the blow is the actor's to finish.
    ai.lines.clear();
    pressKey4();
    EXPECT_EQ(agent->Fighting().GetTarget(), guard);
    level->Control().StartPlayerControl();
    control = level->GetActorControl();
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(RunUntil([&] { return (guard->GetStateFlags() & ACTOR_DOWN) != 0; }, 2.0f));
    EXPECT_TRUE(guard->GetStateFlags() & ACTOR_KNOCKED_OUT);
    EXPECT_EQ(guard->GetHealth(), 255) << "a knock-out does no harm";
    EXPECT_NE(guard->GetRagdoll(), nullptr);
    EXPECT_EQ(ai.lines, (std::vector<std::string>{"noise 150", "blow 1"}));
    EXPECT_EQ(agent->GetCurrentWeaponSlot(), WEAPON_SLOT_SHOULDER);
    EXPECT_EQ(level->GetStatistics().meleeHitsInForm + level->GetStatistics().meleeHitsOutOfForm, 1);
    Run(1.0f);
    EXPECT_EQ(control->FindBlowTarget(), nullptr) << "the downed are not struck again";

    // Bare-handed at the other guard of the hall, from in front of him.
    BaseCombatActor* other = nullptr;
    for (const char* name : {"Guard1", "Guard3"})
        if (!other && Actor(name) && !(Actor(name)->GetStateFlags() & ACTOR_DOWN))
            other = Actor(name);
    ASSERT_NE(other, nullptr);
    other->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    const float north = 3.14159265f;
    other->SetPosition(guardAt + Vec3{0.0f, 0.0f, 40.0f}, &south);
    agent->StowWeaponNow();
    agent->SetPosition(guardAt + Vec3{0.0f, 0.0f, 30.0f}, &north);
    Run(1.0f);
    ASSERT_EQ(agent->GetWeaponInHands(), nullptr);
    ASSERT_EQ(control->FindBlowTarget(), other);
    const ActorTemplate& t = *agent->GetActorTemplate();
    const uint8_t swings[2] = {t.GetAnimationId(ANIM_EVENT_FIGHT), t.GetAnimationId(ANIM_EVENT_FIGHT2)};
    ASSERT_NE(swings[0], swings[1]);
    int32_t moves = 0;
    while (!(other->GetStateFlags() & ACTOR_DOWN) && moves < 8) {
        ai.lines.clear();
        Press(*control, ACTOR_ACTION_HITA);
        EXPECT_TRUE(agent->GetAnimator().IsEventPlaying(swings[moves % 2])) << moves;
        ASSERT_TRUE(RunUntil([&] { return agent->Fighting().GetTarget() == nullptr; }, 2.0f));
        ASSERT_FALSE(ai.lines.empty());
        EXPECT_EQ(ai.lines.front(), "blow 1") << moves;
        Run(0.5f);
        ++moves;
    }
    EXPECT_EQ(moves, 4) << "two blows a move, each an eighth of his health";
    EXPECT_TRUE(other->GetStateFlags() & ACTOR_KNOCKED_OUT);
    EXPECT_FALSE(other->GetStateFlags() & ACTOR_KILLED);
    EXPECT_EQ(other->GetHealth(), 1);
}

// The demo's officer in his study.
BaseCombatActor* Officer(Level& level)
{
    for (int32_t i = 0; i < level.GetObjectCount(); ++i)
        if (std::string(level.GetObject(i)->GetName()) == "Officer")
            return dynamic_cast<BaseCombatActor*>(level.GetObject(i));
    return nullptr;
}

// FIRE with the knife in hands kills quietly only from behind a living
// actor within reach: the officer dies without a shot, and the level counts
// a close kill. Standing, the action key on his body searches it; crouched,
// even by a shut door (whose key hole it would look through otherwise), it
// takes his uniform in two halves: the agent wears the officer's skin,
// kind and wear form, the body is left "nude", the agent's own uniform lies
// as a "WearAgent" item. Crouched again by the body now bare, the key
// searches it.
TEST_F(DemoControlWithAI, FromBehindTheKnifeKillsQuietlyAndTheActionKeyTakesTheBodysUniform)
{
    struct SearchHud : HudLink {
        void SearchBody(BaseCombatActor*, BaseCombatActor* body) override { searched = body; }
        BaseCombatActor* searched = nullptr;
    } hud;
    g_HudLink.Install(&hud);
    BaseCombatActor* officer = Officer(*level);
    ASSERT_NE(officer, nullptr);
    for (BaseCombatActor* actor : {agent, officer})
        actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    const float yaw = officer->GetYaw();
    const Vec3 at = Position(officer);
    const float* w = officer->GetModelNode().GetWorldMatrix().m;
    Vec3 back{w[8], 0.0f, w[10]};
    back.Normalize();
    const Vec3 side{back.z, 0.0f, -back.x};
    Press(*control, ACTOR_ACTION_KNIF);
    ASSERT_TRUE(RunUntil([&] { return agent->GetWeaponInHands() != nullptr; }, 2.0f));
    ASSERT_EQ(agent->GetWeaponInHands()->GetWeaponClass(), WEAPON_KNIFE);

    const struct {
        const char* where;
        Vec3 offset;
        bool victim;
    } places[] = {
        {"in front of him", back * -7.0f, false},
        {"beside him", side * 7.0f, false},
        {"behind him, out of reach", back * 20.0f, false},
        {"behind him, a little aside", back * 7.0f + side * 2.0f, true},
        {"right behind him", back * 7.0f, true},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.where);
        agent->SetPosition(at + place.offset, &yaw);
        Run(0.1f);
        EXPECT_EQ(control->FindCloseKillVictim(), place.victim ? officer : nullptr);
    }
    Run(1.0f);
    Press(*control, ACTOR_ACTION_FIRE);
    EXPECT_EQ(officer->GetHealth(), 0);
    EXPECT_NE(officer->GetStateFlags() & ACTOR_KILLED, 0u);
    EXPECT_EQ(level->GetStatistics().CloseKills(), 1);
    EXPECT_EQ(level->GetStatistics().shotsFired, 0);
    ASSERT_TRUE(RunUntil([&] { return !agent->GetCarriedActor() && !(agent->GetStateFlags() & ACTOR_BUSY); }, 5.0f));
    EXPECT_EQ(control->FindCloseKillVictim(), nullptr) << "the dead are not killed again";

    const int32_t officerSkin = agent->GetActorTemplate()->FindSkinIndex("GermanOfficer");
    ASSERT_GE(officerSkin, 0);
    const int32_t ownSkin = agent->GetSkinIndex();
    Press(*control, ACTOR_ACTION_ACTS);
    EXPECT_EQ(hud.searched, officer);
    EXPECT_EQ(agent->GetSkinIndex(), ownSkin);
    hud.searched = nullptr;
    Press(*control, ACTOR_ACTION_CRCH);
    ASSERT_TRUE(RunUntil([&] { return agent->GetPosture() == POSTURE_CROUCH; }, 2.0f));
    Press(*control, ACTOR_ACTION_ACTS);
    ASSERT_TRUE(RunUntil([&] { return agent->GetSkinIndex() == officerSkin; }, 8.0f));
    EXPECT_TRUE(officer->Clothes().IsSkinNude());
    EXPECT_EQ(agent->GetSerial(), officer->GetSerial());
    EXPECT_EQ(agent->GetActorKind(), officer->GetActorKind());
    EXPECT_EQ(hud.searched, nullptr);
    int wear = 0;
    for (int32_t i = 0; i < level->GetObjectCount(); ++i)
        wear += level->GetObject(i)->GetTemplate() &&
                std::string(level->GetObject(i)->GetTemplate()->GetName()) == "WearAgent";
    EXPECT_EQ(wear, 1);
    EXPECT_FALSE(log.Contains("Unknown item template <Equipment")) << log.Text();
    EXPECT_FALSE(log.Contains("has no <nude> skin")) << log.Text();

    Run(1.0f);
    Press(*control, ACTOR_ACTION_ACTS);
    EXPECT_EQ(hud.searched, officer);
    EXPECT_EQ(agent->GetSkinIndex(), officerSkin);
    g_HudLink.Install(nullptr);
}

// An item of the template in the actor's first free pouch.
BaseItem* GivePouchItem(Level& level, BaseCombatActor* actor, const char* name, const char* family)
{
    BaseItem* item = level.CreateItem(name, family, &level.GetDefaultParams());
    const int32_t pouch = actor->Inventory().FindFreeItemSlot();
    if (!item || pouch < 0)
        return nullptr;
    item->TakeOutOfWorld();
    item->SetOwner(actor);
    actor->Inventory().SetItemSlot(pouch, item);
    return item;
}

// The HUD's action list as a list: its entries' values and sprites, the
// selected index.
struct ActionListHud : HudLink {
    void ClearActions() override
    {
        values.clear();
        sprites.clear();
        selected = -1;
    }
    void AddAction(const char* sprite, intptr_t value) override
    {
        values.push_back(value);
        sprites.emplace_back(sprite ? sprite : "");
    }
    int32_t GetActionCount() override { return static_cast<int32_t>(values.size()); }
    intptr_t GetAction(int32_t index) override { return values.at(static_cast<size_t>(index)); }
    void SetSelectedAction(int32_t index) override { selected = index; }
    int32_t GetSelectedAction() override { return selected; }
    void SearchBody(BaseCombatActor*, BaseCombatActor*) override {}
    // The one entry of the use, selected, or nothing.
    bool Offers(ActorUse use) const
    {
        if (use == ACTOR_USE_NONE)
            return values.empty() && selected == -1;
        return Lists({use});
    }
    // The entries of the uses in their order, each with its sprite, the one
    // at the index selected (none for an empty list).
    bool Lists(const std::vector<ActorUse>& uses, int32_t chosen = 0) const
    {
        std::vector<std::string> icons;
        for (ActorUse use : uses)
            icons.emplace_back(ACTOR_USE_ICONS[use]);
        return values == std::vector<intptr_t>(uses.begin(), uses.end()) && sprites == icons &&
               selected == (uses.empty() ? -1 : chosen);
    }
    std::vector<intptr_t> values;
    std::vector<std::string> sprites;
    int32_t selected = -1;
};

// The HUD's action list holds what the action key would do with what is at
// hand, selected, and nothing away from it: the agent walks up to the locked
// study door with a lock pick (picking the lock), crouches there (the key
// hole); at the kitchen door it opens the door, then shuts it. Behind the
// officer with the knife the list offers the quiet kill; by his body the
// search, crouched the uniform, and below either the body's carrying. In UI
// mode the list stays empty.
TEST_F(DemoControlWithAI, TheActionListOffersWhatTheActionKeyWouldDoWithWhatIsAtHand)
{
    ActionListHud hud;
    g_HudLink.Install(&hud);
    Door* kitchen = level->Doors().FindDoorById(MakeFourCC("DKIT"));
    Door* study = level->Doors().FindDoorById(MakeFourCC("DSTU"));
    BaseCombatActor* officer = Officer(*level);
    ASSERT_TRUE(kitchen && study && officer);
    for (BaseCombatActor* actor : {agent, officer})
        actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    agent->StowWeaponNow();

    // In the hall, away from the doors and the pickups: nothing.
    const float north = 3.14159265f;
    agent->SetPosition(Vec3{-40.0f, 0.0f, 5.0f}, &north);
    Run(0.2f);
    EXPECT_TRUE(hud.Offers(ACTOR_USE_NONE));
    // At the locked study door without a lock pick the key does nothing.
    agent->SetPosition(Vec3{-40.0f, 0.0f, 30.0f}, &north);
    Run(0.2f);
    EXPECT_TRUE(hud.Offers(ACTOR_USE_NONE));

    // With one, walking up to the door, east of the hall's pillar.
    ASSERT_NE(GivePouchItem(*level, agent, "LockPick", "Equipment"), nullptr);
    const Vec3 start{-25.0f, 0.0f, 10.0f}, doorway{-32.0f, 0.0f, 40.0f};
    const float toTheDoor = std::atan2(-(doorway.x - start.x), -(doorway.z - start.z));
    agent->SetPosition(start, &toTheDoor);
    Run(0.2f);
    EXPECT_TRUE(hud.Offers(ACTOR_USE_NONE));
    control->OnAction(ACTOR_ACTION_MFRD, true);
    ASSERT_TRUE(RunUntil([&] { return !hud.values.empty(); }, 5.0f)) << Position(agent).z;
    control->OnAction(ACTOR_ACTION_MFRD, false);
    Run(0.2f);
    EXPECT_TRUE(hud.Offers(ACTOR_USE_PICK_LOCK));
    EXPECT_EQ(control->FindNearestShutDoor(), study);
    Press(*control, ACTOR_ACTION_CRCH);
    ASSERT_TRUE(RunUntil([&] { return agent->GetPosture() == POSTURE_CROUCH; }, 2.0f));
    Run(0.1f);
    EXPECT_TRUE(hud.Offers(ACTOR_USE_KEYHOLE));
    // Looking through it, nothing is at hand; the look over, the key hole
    // is again.
    Press(*control, ACTOR_ACTION_ACTS);
    ASSERT_NE(level->Control().GetKeyholeLook(), nullptr);
    EXPECT_TRUE(hud.Offers(ACTOR_USE_NONE));
    Press(*control, ACTOR_ACTION_ACTS);
    ASSERT_EQ(level->Control().GetKeyholeLook(), nullptr);
    Run(0.1f);
    EXPECT_TRUE(hud.Offers(ACTOR_USE_KEYHOLE));
    Press(*control, ACTOR_ACTION_CRCH);
    ASSERT_TRUE(RunUntil([&] { return agent->GetPosture() == POSTURE_STAND; }, 2.0f));

    // In UI mode the list is emptied and stays empty; back in play it
    // offers the door again.
    {
        InputServer input;
        InputControl* context = input.CreateControl(ACTOR_CONTROL_CONTEXT, ACTOR_CONTROL_GROUP);
        context->enabled = false;
        level->EnterPlayerControlUiMode();
        Run(0.2f);
        EXPECT_TRUE(hud.Offers(ACTOR_USE_NONE));
        context->enabled = true;
        Run(0.1f);
        EXPECT_TRUE(hud.Offers(ACTOR_USE_PICK_LOCK));
    }

    // The kitchen door: opened, then shut.
    agent->SetPosition(Vec3{-6.0f, 0.0f, 4.0f}, nullptr);
    Run(0.3f);
    EXPECT_TRUE(hud.Offers(ACTOR_USE_OPEN_DOOR));
    Press(*control, ACTOR_ACTION_ACTS);
    ASSERT_TRUE(RunUntil([&] { return kitchen->GetState() == DOOR_OPEN; }, 4.0f));
    Run(0.1f);
    EXPECT_TRUE(hud.Offers(ACTOR_USE_CLOSE_DOOR));

    // Behind the officer with the knife in hands: the quiet kill. (The
    // officer is moved back into his study, out of reach of its door, whose
    // lock the action key would pick before.)
    const float yaw = officer->GetYaw();
    officer->SetPosition(Vec3{-40.0f, 0.0f, 75.0f}, &yaw);
    const float* w = officer->GetModelNode().GetWorldMatrix().m;
    Vec3 back{w[8], 0.0f, w[10]};
    back.Normalize();
    Press(*control, ACTOR_ACTION_KNIF);
    ASSERT_TRUE(RunUntil([&] { return agent->GetWeaponInHands() != nullptr; }, 2.0f));
    agent->SetPosition(Position(officer) + back * 7.0f, &yaw);
    Run(1.0f);
    EXPECT_TRUE(hud.Offers(ACTOR_USE_CLOSE_KILL));
    Press(*control, ACTOR_ACTION_FIRE);
    ASSERT_TRUE(officer->GetStateFlags() & ACTOR_KILLED);
    ASSERT_TRUE(RunUntil([&] { return !agent->GetCarriedActor() && !(agent->GetStateFlags() & ACTOR_BUSY); }, 5.0f));
    // By his body: the search standing, the uniform crouched, each with the
    // body's carrying below it; nothing while the uniform is changed.
    Run(0.1f);
    EXPECT_TRUE(hud.Lists({ACTOR_USE_SEARCH_BODY, ACTOR_USE_PICK_UP_BODY}));
    Press(*control, ACTOR_ACTION_CRCH);
    ASSERT_TRUE(RunUntil([&] { return agent->GetPosture() == POSTURE_CROUCH; }, 2.0f));
    Run(0.1f);
    EXPECT_TRUE(hud.Lists({ACTOR_USE_TAKE_CLOTHES, ACTOR_USE_PICK_UP_BODY}));
    Press(*control, ACTOR_ACTION_ACTS);
    EXPECT_TRUE(hud.Offers(ACTOR_USE_NONE));
    ASSERT_TRUE(RunUntil([&] { return officer->Clothes().IsSkinNude(); }, 8.0f));
    Run(1.0f);
    EXPECT_TRUE(hud.Lists({ACTOR_USE_SEARCH_BODY, ACTOR_USE_PICK_UP_BODY}));
    g_HudLink.Install(nullptr);
}

// FOTC brings a carried photo camera to the eye: the view moves to the
// agent's eye, the AI hears of the raised camera, FIRE takes a picture (a
// blink, one shot less on the HUD's counter, a louder stimulus) at most
// every 1.6 s and fires no round; FOTC again lowers it. Without a camera
// FOTC does nothing.
TEST_F(DemoControlWithAI, ThePhotoCameraAtTheEyeTakesPicturesAtMostEveryInterval)
{
    struct PhotoHud : HudLink {
        void SetHudCounter(int32_t value) override { counter = value; }
        void StartBlink() override { ++blinks; }
        int32_t counter = -1;
        int blinks = 0;
    } hud;
    g_HudLink.Install(&hud);
    agent->SetPosition(Vec3{-40.0f, 0.0f, 0.0f}, nullptr);
    Run(0.3f);
    ai.lines.clear();
    Press(*control, ACTOR_ACTION_FOTC);
    EXPECT_FALSE(control->IsPhotoCameraRaised()) << "no camera carried";
    EXPECT_TRUE(ai.lines.empty());

    ASSERT_NE(GivePouchItem(*level, agent, "PhotoCamera", "Equipment"), nullptr);
    Press(*control, ACTOR_ACTION_FOTC);
    ASSERT_TRUE(control->IsPhotoCameraRaised());
    EXPECT_EQ(ai.lines, (std::vector<std::string>{"begin 4 0 100 150 1"}));
    EXPECT_EQ(hud.counter, PHOTO_FILM_PICTURES);
    Run(0.1f);
    EXPECT_EQ(control->GetCameraDistance(), 0.0f);
    const Vec3 eye = agent->GetNode()->GetWorldPosition() + Vec3{0.0f, PLAYER_CAMERA_PIVOT_HEIGHT, 0.0f};
    EXPECT_LT(Distance(level->GetControllerCamera()->m_vPosition, eye), 0.5f);

    const int32_t shots = level->GetStatistics().shotsFired;
    struct Shot {
        float after;
        int32_t pictures;
    };
    // Pressed at once, again 0.5 s later (too soon), then 1.7 s later.
    const Shot shotsTaken[] = {{0.0f, 1}, {0.5f, 1}, {1.7f, 2}};
    for (const Shot& shot : shotsTaken) {
        Run(shot.after);
        Press(*control, ACTOR_ACTION_FIRE);
        EXPECT_EQ(control->GetPicturesTaken(), shot.pictures) << shot.after;
    }
    EXPECT_EQ(hud.blinks, 2);
    EXPECT_EQ(hud.counter, PHOTO_FILM_PICTURES - 2);
    EXPECT_EQ(level->GetStatistics().shotsFired, shots) << "no round fired";
    EXPECT_EQ(ai.lines, (std::vector<std::string>{"begin 4 0 100 150 1", "begin 4 1 30 60 2", "begin 4 1 30 60 2"}));

    Press(*control, ACTOR_ACTION_FOTC);
    EXPECT_FALSE(control->IsPhotoCameraRaised());
    EXPECT_EQ(ai.lines.back(), "end 4");
    EXPECT_EQ(hud.counter, -1);
    Run(0.1f);
    EXPECT_GT(control->GetCameraDistance(), PLAYER_CAMERA_MIN_DISTANCE);
    g_HudLink.Install(nullptr);
}

// The action list's values and the selected entry, as text.
std::string Listed(const ActionListHud& hud)
{
    std::string text;
    for (intptr_t value : hud.values)
        text += std::to_string(value) + " ";
    return text + "selected " + std::to_string(hud.selected);
}

// The demo level with its runabout, whose kind is loaded before it.
class DemoControlWithRunabout : public DemoControlWithAI {
protected:
    void SetUp() override
    {
        ControlLevel::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(LoadTemplateFile(CONTROL_TEMPLATES, "Scripts\\Templates\\Vehicles.vaskvs"));
        g_AIManagerLink.Install(&ai);
        LoadDemo();
        ASSERT_FALSE(HasFatalFailure());
        control = &StartPlayer();
        agent = Player();
    }
};

// By a dead guard the action list offers his search and, below it, to
// carry him off; the wheel turned back a notch selects the carrying, which
// the action key does. With the body on his shoulder the agent is offered to
// put it down, which lays it ahead of him; by the runabout, first to hide it
// there, which lays it down and leaves it in the vehicle. Each entry shows
// its own sprite.
TEST_F(DemoControlWithRunabout, TheActionKeyCarriesABodyPutsItDownAndHidesItInTheRunabout)
{
    ActionListHud hud;
    g_HudLink.Install(&hud);
    InputServer input;
    input.CreateControl(ACTOR_CONTROL_CONTEXT, ACTOR_CONTROL_GROUP)->enabled = true;
    BaseCombatActor* guard = nullptr;
    for (int32_t i = 0; i < level->GetObjectCount() && !guard; ++i)
        if (std::string(level->GetObject(i)->GetName()) == "Guard2")
            guard = static_cast<BaseCombatActor*>(level->GetObject(i));
    ASSERT_NE(guard, nullptr);
    ASSERT_EQ(level->GetVehicleCount(), 1);
    Vehicle* runabout = level->GetVehicle(0);
    agent->StowWeaponNow();
    const Vec3 back{0.0f, 0.0f, 1.0f};
    guard->ReceiveHit(TAG_HEAD, HIT_BULLET, 500.0f, 0.0f, &back, nullptr, 0);
    ASSERT_TRUE(guard->GetStateFlags() & ACTOR_KILLED);
    Run(1.0f);
    // What fell from his hands is taken away: the action key would pick it
    // up first.
    for (int32_t i = 0; i < level->Items().GetWeaponCount(); ++i)
        if (BaseItem* weapon = level->Items().GetWeapon(i); weapon->IsInWorld() &&
            Distance(weapon->GetModelNode().GetWorldPosition(), guard->GetNode()->GetWorldPosition()) < 30.0f)
            weapon->TakeOutOfWorld();
    const auto wheel = [&](int32_t notches) {
        input.wheel = notches;
        Run(CONTROL_FRAME);
        input.wheel = 0;
        Run(CONTROL_FRAME);
    };

    agent->SetPosition(guard->GetNode()->GetWorldPosition() + Vec3{-8.0f, 0.0f, 0.0f}, nullptr);
    Run(0.3f);
    EXPECT_TRUE(hud.Lists({ACTOR_USE_SEARCH_BODY, ACTOR_USE_PICK_UP_BODY}, 0)) << Listed(hud);
    wheel(-1);
    EXPECT_TRUE(hud.Lists({ACTOR_USE_SEARCH_BODY, ACTOR_USE_PICK_UP_BODY}, 1));
    wheel(-1);
    EXPECT_TRUE(hud.Lists({ACTOR_USE_SEARCH_BODY, ACTOR_USE_PICK_UP_BODY}, 1)) << "held at the list's end";
    Press(*control, ACTOR_ACTION_ACTS);
    ASSERT_TRUE(RunUntil([&] { return agent->GetCarriedActor() == guard && !(agent->GetStateFlags() & ACTOR_BUSY); },
                         5.0f));
    // Nothing is offered while the body is lifted, up to the shoulder.
    EXPECT_TRUE(hud.Lists({})) << Listed(hud);
    ASSERT_TRUE(RunUntil([&] { return guard->GetRagdoll() == nullptr; }, 5.0f)) << "on the shoulder";
    Run(0.1f);
    EXPECT_TRUE(hud.Lists({ACTOR_USE_PUT_DOWN_BODY}, 0)) << Listed(hud);

    // Put down where he stands: the body lies in the world ahead of him.
    Press(*control, ACTOR_ACTION_ACTS);
    ASSERT_TRUE(RunUntil([&] { return !agent->GetCarriedActor() && !(agent->GetStateFlags() & ACTOR_BUSY); }, 5.0f));
    ASSERT_NE(guard->GetNode()->GetWorld(), nullptr);
    EXPECT_LT(Distance(guard->GetNode()->GetWorldPosition(), agent->GetNode()->GetWorldPosition()), ACTOR_USE_REACH);
    Run(1.0f);
    EXPECT_TRUE(hud.Lists({ACTOR_USE_SEARCH_BODY, ACTOR_USE_PICK_UP_BODY}, 0));

    // Lifted again and carried to the runabout: hidden in it.
    wheel(-1);
    Press(*control, ACTOR_ACTION_ACTS);
    ASSERT_TRUE(RunUntil([&] { return agent->GetCarriedActor() == guard && guard->GetRagdoll() == nullptr; }, 8.0f));
    const Vec3 door = runabout->UsePoint();
    agent->SetPosition(Vec3{door.x, agent->GetNode()->GetWorldPosition().y, door.z + 4.0f}, nullptr);
    Run(0.3f);
    EXPECT_TRUE(hud.Lists({ACTOR_USE_HIDE_BODY, ACTOR_USE_PUT_DOWN_BODY}, 0));
    Press(*control, ACTOR_ACTION_ACTS);
    ASSERT_TRUE(RunUntil([&] { return runabout->GetHiddenBodyCount() == 1; }, 5.0f));
    EXPECT_EQ(runabout->GetPassenger(0), guard);
    EXPECT_EQ(agent->GetCarriedActor(), nullptr);
    EXPECT_FALSE(runabout->IsDrivenBy(*agent)) << "he stays outside";
    EXPECT_FALSE(agent->IsInVehicle());
    EXPECT_EQ(guard->GetNode()->GetWorld(), nullptr) << "out of sight";
    g_HudLink.Install(nullptr);
}

// The agent fixes pouch grenades as traps: one to the shut kitchen door,
// which goes off when the door opens, one to a dead guard, which goes off
// when the body is lifted. The AI hears each trap being set; a second trap
// on the same door or body, a trap on the agent itself or on an item, and a
// trap without a grenade are refused.
TEST_F(DemoControlWithAI, GrenadeTrapsGoOffWhenTheDoorOpensOrTheBodyIsLifted)
{
    Door* kitchen = level->Doors().FindDoorById(MakeFourCC("DKIT"));
    BaseCombatActor* guard = nullptr;
    for (int32_t i = 0; i < level->GetObjectCount() && !guard; ++i)
        if (std::string(level->GetObject(i)->GetName()) == "Guard2")
            guard = static_cast<BaseCombatActor*>(level->GetObject(i));
    ASSERT_TRUE(kitchen && guard);
    agent->StowWeaponNow();
    agent->SetPosition(Vec3{-6.0f, 0.0f, 4.0f}, nullptr);
    Run(0.3f);
    EXPECT_FALSE(agent->HandWork().SetBoobyTrap(kitchen)) << "no grenade";
    auto* first = static_cast<BaseCombatWeapon*>(GivePouchItem(*level, agent, "F1", "Weapon"));
    auto* second = static_cast<BaseCombatWeapon*>(GivePouchItem(*level, agent, "F1", "Weapon"));
    ASSERT_TRUE(first && second);
    ai.lines.clear();

    ASSERT_TRUE(agent->HandWork().SetBoobyTrap(kitchen));
    EXPECT_EQ(kitchen->GetTrap(), first);
    EXPECT_TRUE(first->m_bTrap);
    EXPECT_TRUE(first->IsInWorld());
    const auto inPouch = [&](const BaseItem* item) {
        for (int32_t p = 0; p < INVENTORY_SLOTS; ++p)
            if (agent->Inventory().GetInventoryItem(p) == item)
                return true;
        return false;
    };
    EXPECT_FALSE(inPouch(first));
    EXPECT_TRUE(inPouch(second));
    EXPECT_EQ(ai.lines, (std::vector<std::string>{"begin 1 0 80 90 0"}));
    ASSERT_TRUE(RunUntil([&] { return !(agent->GetStateFlags() & ACTOR_BUSY); }, 3.0f));

    struct Refusal {
        const char* name;
        BaseEntity* target;
    };
    const Refusal refusals[] = {
        {"the door trapped already", kitchen}, {"the agent itself", agent}, {"an item", second}, {"nothing", nullptr}};
    for (const Refusal& r : refusals)
        EXPECT_FALSE(agent->HandWork().SetBoobyTrap(r.target)) << r.name;

    // The door opened by the action key: the grenade goes off at the door.
    const size_t before = level->Bullets().GetExplosions().size();
    Press(*control, ACTOR_ACTION_ACTS);
    ASSERT_TRUE(RunUntil([&] { return level->Bullets().GetExplosions().size() > before; }, 1.0f)) << "at the door's opening";
    ASSERT_EQ(level->Bullets().GetExplosions().size(), before + 1);
    EXPECT_STREQ(level->Bullets().GetExplosions().back().weapon.c_str(), "F1");
    EXPECT_LT(Distance(level->Bullets().GetExplosions().back().point, kitchen->GetTrapPoint()), 0.01f);
    EXPECT_EQ(kitchen->GetTrap(), nullptr);

    // The hall's guard, dead; the trap on his body; lifting it sets it off.
    const Vec3 back{0.0f, 0.0f, 1.0f};
    guard->ReceiveHit(TAG_HEAD, HIT_BULLET, 500.0f, 0.0f, &back, nullptr, 0);
    ASSERT_TRUE(guard->GetStateFlags() & ACTOR_KILLED);
    Run(1.0f);
    agent->SetPosition(guard->GetNode()->GetWorldPosition() + Vec3{-6.0f, 0.0f, 0.0f}, nullptr);
    Run(0.3f);
    ai.lines.clear();
    ASSERT_TRUE(agent->HandWork().SetBoobyTrap(guard));
    EXPECT_EQ(guard->HandWork().GetBoobyTrap(), second);
    EXPECT_EQ(ai.lines, (std::vector<std::string>{"begin 1 0 80 90 0"}));
    ASSERT_TRUE(RunUntil([&] { return !(agent->GetStateFlags() & ACTOR_BUSY); }, 3.0f));
    EXPECT_FALSE(agent->HandWork().SetBoobyTrap(guard)) << "no grenade left, and trapped already";
    const Vec3 body = second->GetModelNode().GetWorldPosition();
    agent->PickupBody(guard);
    ASSERT_EQ(level->Bullets().GetExplosions().size(), before + 2);
    EXPECT_LT(Distance(level->Bullets().GetExplosions().back().point, body), 0.01f);
    EXPECT_EQ(guard->HandWork().GetBoobyTrap(), nullptr);
}

TEST_F(ControlLevel, TheCameraIsDrawnInBeforeAWall)
{
    LoadHall();
    ActorControl& control = StartPlayer();
    // With its back to the big crate at the south end, facing north: the
    // crate's side stands 15 behind the actor (and behind the shoulder the
    // view looks over); the camera keeps its gap from it.
    const float north = MATH_PI;
    Player()->SetPosition(Vec3{0.0f, 0.0f, -160.0f}, &north);
    Run(0.2f);
    EXPECT_NEAR(control.GetCameraDistance(), 15.0f - PLAYER_CAMERA_WALL_GAP, 0.5f);
    const Camera& camera = *control.GetCamera();
    EXPECT_GT(camera.m_vPosition.z, -175.0f);
    EXPECT_GT(camera.m_vDirection.z, 0.99f);
    // Looking down, the camera rises over the crate and stands back again.
    control.AddLook(0.0f, 1.0f / PLAYER_LOOK_SCALE);
    Run(CONTROL_FRAME);
    EXPECT_FLOAT_EQ(control.GetCameraDistance(), PlayerCameraDistance);
    EXPECT_GT(camera.m_vPosition.y, 40.0f);
    // Level again and turned round to face the crate, it has its whole
    // distance too.
    control.AddLook(MATH_PI / PLAYER_LOOK_SCALE, -1.0f / PLAYER_LOOK_SCALE);
    Run(CONTROL_FRAME);
    EXPECT_FLOAT_EQ(control.GetCameraDistance(), PlayerCameraDistance);
    EXPECT_NEAR(camera.m_vPosition.z, -160.0f + 45.0f, 0.5f);
}

// In the demo's house and yard the player's camera looks over the agent's
// right shoulder and stays out of the walls and crates: nothing of the
// level lies within the wall gap of the camera, the camera stays on the
// agent's side of the wall (in his room, or outdoors with him) with
// nothing of the level between it and him, and the aim line from the
// camera through the middle of the screen passes the agent's body. The
// cases put his back, or his right shoulder, to a wall.
TEST_F(ControlLevel, OnTheDemoLevelTheCameraLooksOverTheShoulderAndStaysOutOfTheWalls)
{
    LoadDemo();
    ActorControl& control = StartPlayer();
    BaseCombatActor* agent = Player();
    World* world = level->GetWorld();
    WorldQuery* query = world->GetWorldQuery();
    ASSERT_NE(query, nullptr);
    constexpr float NORTH = MATH_PI;          // facing +z
    constexpr float SOUTH = 0.0f;             // facing -z
    constexpr float WEST = 0.5f * MATH_PI;    // facing -x
    constexpr float EAST = 1.5f * MATH_PI;    // facing +x
    struct Case {
        const char* name;
        Vec3 at;
        float yaw;
        float pitch;  // radians up
        float most;   // the farthest the camera may stand from the shoulder
    };
    const Case cases[] = {
        {"in the hall, his back to its south wall", {-40.0f, 0.0f, -33.0f}, NORTH, 0.0f, 6.0f},
        {"in the study, his back to its west wall", {-70.0f, 0.0f, 60.0f}, EAST, 0.0f, 9.0f},
        {"in the study, looking down at its north wall", {-20.0f, 0.0f, 80.0f}, SOUTH, -0.6f, 45.0f},
        {"in the hall, his right shoulder at its west wall", {-76.0f, 0.0f, 20.0f}, SOUTH, 0.0f, 45.0f},
        {"in the store, his back to its north wall", {30.0f, 0.0f, 92.0f}, SOUTH, 0.0f, 5.5f},
        {"in the yard, his back to the house's west wall", {-90.0f, 0.0f, -25.0f}, WEST, 0.0f, 8.0f},
        {"in the yard, his back to the north wall, looking up", {-20.0f, 0.0f, 110.0f}, NORTH, 0.5f, 45.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent->SetPosition(c.at, &c.yaw);
        control.SetView(c.pitch, control.GetOrbitYaw());
        Run(0.3f);
        const Camera& camera = *control.GetCamera();
        const Vec3 eye = camera.m_vPosition;
        const Vec3 feet = agent->GetNode()->GetWorldPosition();
        const Vec3 waist = feet + Vec3{0.0f, 10.0f, 0.0f};
        EXPECT_LE(control.GetCameraDistance(), c.most);
        // Nothing of the level within the gap, on any side of the eye.
        const Vec3 sides[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (const Vec3& side : sides) {
            WorldRayHit hit;
            EXPECT_FALSE(query->RayTest(&eye, &side, PLAYER_CAMERA_WALL_GAP - 0.25f, QUERY_MASK_LEVEL, &hit))
                << "geometry at " << Distance(eye, hit.position) << " along " << side.x << " " << side.y << " "
                << side.z << " of the eye " << eye.x << " " << eye.y << " " << eye.z;
        }
        // On the agent's side of every wall: the room he is in holds the eye.
        EXPECT_EQ(world->GetVisAreaAtPoint(&eye), world->GetVisAreaAtPoint(&waist))
            << "eye " << eye.x << " " << eye.y << " " << eye.z;
        // The aim line passes the agent; the line to his head meets him,
        // and nothing of the level stands before him.
        const Vec3 ahead = camera.m_vDirection;
        const float past = Distance(eye, feet) + 10.0f;
        WorldRayHit hit;
        EXPECT_FALSE(query->RayTest(&eye, &ahead, past, QUERY_MASK_ACTORS, &hit) && hit.node == agent->GetNode())
            << "the agent covers the crosshair";
        Vec3 head;
        ASSERT_TRUE(agent->GetHeadPosition(head));
        Vec3 toHead = head - eye;
        const float headDistance = toHead.Length();
        toHead.Normalize();
        EXPECT_TRUE(query->RayTest(&eye, &toHead, headDistance + 2.0f, QUERY_MASK_ACTORS, &hit))
            << "the agent's body is met by the ray that looks for it";
        EXPECT_FALSE(query->RayTest(&eye, &toHead, headDistance, QUERY_MASK_LEVEL, &hit)) << "the agent is hidden";
    }
}

// A respawned player stands 5 above the old one, turned as it was, with
// its weapons and pouches; the control follows it and the old one is gone.
TEST_F(ControlLevel, ARespawnedPlayerTakesOverThePackAndTheControl)
{
    LoadHall();
    StartPlayer();
    Run(0.5f);
    BaseCombatActor* old = Player();
    BaseCombatWeapon* pistol = old->GetSlotWeapon(WEAPON_SLOT_PISTOL);
    ASSERT_NE(pistol, nullptr);
    ASSERT_TRUE(old->SelectWeapon(WEAPON_SLOT_PISTOL, 0));
    Run(1.0f);
    ASSERT_EQ(old->GetWeaponInHands(), pistol);
    BaseItem* magazine = old->Inventory().GetInventoryItem(0);
    ASSERT_NE(magazine, nullptr);
    const Vec3 at = Position(old);
    const float yaw = old->GetYaw();
    const int32_t objects = level->GetObjectCount();

    level->RespawnPlayer();
    BaseCombatActor* fresh = Player();
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(fresh, old);
    EXPECT_FALSE(IsLiveEntity(old));
    EXPECT_EQ(level->GetObjectCount(), objects);
    EXPECT_EQ(fresh->GetUniqueId(), PLAYER_UNIQUE_ID);
    EXPECT_NEAR(Position(fresh).y, at.y + 5.0f, 0.01f);
    EXPECT_FLOAT_EQ(fresh->GetYaw(), yaw);
    EXPECT_EQ(fresh->GetSlotWeapon(WEAPON_SLOT_PISTOL), pistol);
    EXPECT_EQ(pistol->GetOwner(), fresh);
    EXPECT_EQ(fresh->GetWeaponInHands(), nullptr);
    EXPECT_EQ(fresh->Inventory().GetInventoryItem(0), magazine);
    EXPECT_EQ(magazine->GetOwner(), fresh);
    ASSERT_NE(level->GetActorControl(), nullptr);
    EXPECT_EQ(level->GetActorControl()->GetActor(), fresh);
    EXPECT_EQ(level->Control().GetController(), level->GetActorControl());
    EXPECT_EQ(fresh->GetActorPhysics().m_dwTriggerMask, TRIGGER_MASK_PLAYER);
    // It lands and walks.
    Run(1.0f);
    ActorControl& control = *level->GetActorControl();
    control.OnAction(ACTOR_ACTION_MFRD, true);
    Run(1.0f);
    EXPECT_GT(Distance(Position(fresh), at), 5.0f);
}

// ---------------------------------------------------------------------------
// The action key

// Something usable of the test's own: using it gets the actor in or out;
// while in, it keeps the driving input it is given.
class TestSeat final : public BaseEntity, public UsableObject {
public:
    explicit TestSeat(const Vec3& at) : m_vAt(at) {}
    bool CanUse(ObjectUser&) const override { return true; }
    void Use(ObjectUser& user) override
    {
        ++uses;
        driver = driver ? nullptr : &user;
    }
    Vec3 UsePoint() const override { return m_vAt; }
    bool IsDrivenBy(const ObjectUser& user) const override { return driver == &user; }
    void SetDriveInput(uint32_t bits) override { input.push_back(bits); }

    int uses = 0;
    const ObjectUser* driver = nullptr;
    std::vector<uint32_t> input;

private:
    Vec3 m_vAt;
};

TEST_F(ControlLevel, TheActionKeyUsesTheNearestWithinReachAndDrivesIt)
{
    LoadHall();
    ActorControl& control = StartPlayer();
    Run(0.3f);
    const Vec3 at = Position(Player());
    auto* far = new TestSeat(at + Vec3{17.0f, 0.0f, 0.0f});
    auto* near = new TestSeat(at + Vec3{0.0f, 0.0f, 10.0f});
    auto* nearer = new TestSeat(at + Vec3{-8.0f, 0.0f, 0.0f});
    for (TestSeat* seat : {far, near, nearer})
        level->AddObject(seat);

    Press(control, ACTOR_ACTION_ACTS);
    EXPECT_EQ(far->uses + near->uses, 0);
    ASSERT_EQ(nearer->uses, 1);
    EXPECT_EQ(control.GetDrivenObject(), nearer);

    // In the seat the move keys drive it (forward 1, back 2, left 4,
    // right 8) and the actor stays where it is.
    nearer->input.clear();
    control.OnAction(ACTOR_ACTION_MFRD, true);
    control.OnAction(ACTOR_ACTION_MLEF, true);
    Run(CONTROL_FRAME);
    control.OnAction(ACTOR_ACTION_MLEF, false);
    control.OnAction(ACTOR_ACTION_MRIT, true);
    Run(CONTROL_FRAME);
    control.OnAction(ACTOR_ACTION_MFRD, false);
    control.OnAction(ACTOR_ACTION_MRIT, false);
    control.OnAction(ACTOR_ACTION_MBRD, true);
    Run(CONTROL_FRAME);
    control.OnAction(ACTOR_ACTION_MBRD, false);
    Run(CONTROL_FRAME);
    EXPECT_EQ(nearer->input, (std::vector<uint32_t>{5, 9, 2, 0}));
    EXPECT_LT(Distance(Position(Player()), at), 0.5f);

    // The action key again gets out; the keys move the actor once more.
    Press(control, ACTOR_ACTION_ACTS);
    EXPECT_EQ(nearer->uses, 2);
    EXPECT_EQ(control.GetDrivenObject(), nullptr);
    control.OnAction(ACTOR_ACTION_MFRD, true);
    Run(1.0f);
    control.OnAction(ACTOR_ACTION_MFRD, false);
    EXPECT_GT(Distance(Position(Player()), at), 5.0f);
    EXPECT_EQ(nearer->input.size(), 4u);

    // Gone from the level while the actor sits in it, it is forgotten.
    Press(control, ACTOR_ACTION_ACTS);
    ASSERT_EQ(control.GetDrivenObject(), nearer);
    level->RemoveObject(nearer);
    delete nearer;
    EXPECT_EQ(control.GetDrivenObject(), nullptr);
    Run(0.2f);
}

// The key-hole look through a door: its camera 5 beyond the door's plane,
// looking on; Escape (through the escape handler) or the action key gives
// the view back to the player's control.
TEST_F(ControlLevel, TheKeyholeLookEndsByEscapeOrTheActionKey)
{
    LoadHall();
    ActorControl& control = StartPlayer();
    Run(0.2f);
    const Vec3 keyhole{0.0f, 12.0f, 20.0f};
    const Vec3 through{0.0f, 0.0f, -1.0f};
    for (const bool byEscape : {true, false}) {
        SCOPED_TRACE(byEscape ? "escape" : "action key");
        level->Control().StartKeyholeLook(keyhole, through);
        ASSERT_NE(level->Control().GetKeyholeLook(), nullptr);
        EXPECT_EQ(level->Control().GetController()->GetKind(), CONTROLLER_KEYHOLE);
        const Camera* camera = level->GetControllerCamera();
        EXPECT_NEAR(Distance(camera->m_vPosition, Vec3{0.0f, 12.0f, 15.0f}), 0.0f, 1e-4f);
        EXPECT_LT(camera->m_vDirection.z, -0.99f);
        ASSERT_NE(EscapeHandler, nullptr);
        Run(0.1f);
        if (byEscape) {
            EscapeHandler();
        } else {
            control.OnAction(ACTOR_ACTION_ACTS, true);
            control.OnAction(ACTOR_ACTION_ACTS, false);
        }
        EXPECT_EQ(level->Control().GetKeyholeLook(), nullptr);
        EXPECT_EQ(level->Control().GetController(), &control);
        EXPECT_EQ(EscapeHandler, nullptr);
        Run(0.1f);
    }
}

// Entering the UI mode empties the HUD's action list, ends the action in
// progress and lets go of what was held; the level tells its player control
// only while that control is the current one.
TEST_F(ControlLevel, EnteringTheUiModeEndsTheActionInProgress)
{
    struct ActionHud : HudLink {
        int32_t GetActionCount() override { return count; }
        void ClearActions() override
        {
            ++cleared;
            count = 0;
        }
        void SetActionProgress(bool shown, float progress) override
        {
            progressShown = shown;
            lastProgress = progress;
        }
        int32_t count = 2;
        int cleared = 0;
        bool progressShown = true;
        float lastProgress = 0.0f;
    } hud;
    LoadHall();
    ActorControl& control = StartPlayer();
    g_HudLink.Install(&hud);
    ASSERT_TRUE(level->IsPlayerControlActive());
    // The free camera on: the player control is not told.
    level->Control().SetController(level->Control().GetFreeCameraController());
    EXPECT_FALSE(level->IsPlayerControlActive());
    control.OnAction(ACTOR_ACTION_MFRD, true);
    level->EnterPlayerControlUiMode();
    EXPECT_EQ(hud.cleared, 0);
    EXPECT_TRUE(control.IsHeld(ACTOR_ACTION_MFRD));
    level->Control().SetController(&control);
    Run(0.2f);
    ASSERT_TRUE(level->IsPlayerControlActive());
    // Two entries on the list (nothing lies at hand in the hall: the
    // control's own update has emptied it meanwhile).
    hud.count = 2;
    hud.cleared = 0;
    level->EnterPlayerControlUiMode();
    Run(0.2f);
    g_HudLink.Install(nullptr);
    EXPECT_EQ(hud.cleared, 1);
    EXPECT_FALSE(hud.progressShown);
    EXPECT_FLOAT_EQ(hud.lastProgress, 1.0f);
    EXPECT_FALSE(control.IsHeld(ACTOR_ACTION_MFRD));
    EXPECT_EQ(Player()->GetRequestedMoveMode(), MOVE_IDLE);
}

}  // namespace

namespace {

// The system's lock keys are left alone: the first request of a lock key
// says so in the log, once; other keys are no lock keys.
TEST(PlayerControlLinkTest, TheSystemsLockKeysAreLeftAloneWithOneLogLine)
{
    using namespace Vask;
    VaskTest::LogCapture log;
    PlayerControlLink* link = GetGamePlayerControlLink();
    link->SetLockKeyState(true, 30);
    EXPECT_FALSE(log.Contains("lock keys")) << log.Text();
    link->SetLockKeyState(true, 58);
    link->SetLockKeyState(false, 70);
    EXPECT_EQ(log.Count("The lock keys of the system are left as they are"), 1) << log.Text();
}

}  // namespace
