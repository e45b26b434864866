// The combat actor's actions in a real level on the real terrain world and
// physics, with a kind of actor whose state machine has the events the demo
// agent lacks: reloads told to the controller, a weapon dropped at its
// notification, a hide that cannot start (and leaves nothing queued), knife
// kills, bodies carried and dropped.
#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "Core/Clock.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/RecordArchive.h"
#include "Core/Stream.h"
#include "Core/EventListener.h"
#include "Core/FourCC.h"
#include "Core/Random.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "Physics/Ragdoll.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"
#include "TerrainWorld/Brush.h"
#include "World/World.h"
#include "GameTestSupport.h"
#include "LevelFolderTest.h"
#include "TestLogCapture.h"
#include "../../Tools/CombatDemo/AgentScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Vask;

constexpr float HANDS_FRAME = 1.0f / 30.0f;
constexpr uint32_t HANDS_TEMPLATES = 0x48414E44;  // 'HAND'

// The agent's skeleton halves, and animations of its keys: "Act" one second
// long, "Throw" with the weapon's release, "Drop" with the body's, a short
// "Raise" of the rifle, "Lob" showing and letting go a grenade and "Fling"
// letting go the knife.
// "Lift" lifts or puts down a hands item and lets a cut wire fall; "Wave"
// is a short custom animation; a lock is picked standing, a medikit used
// crouching.
// "Pistol_Hide" only starts crouching, so a standing actor's hide fails.
// "Cut" shows the wire cutter, lets the wire fall and hides the cutter
// again; "Reload" lets the emptied magazine fall; a stone is thrown with
// the grenade's "Lob".
const char* const HANDS_MACHINE = GAME_TEST_AGENT_ANIMATOR_START R"(            animation "Act" { startFrame = 110.0; endFrame = 135.0; }
            animation "Throw" { startFrame = 110.0; endFrame = 135.0; }
            animation "Drop" { startFrame = 295.0; endFrame = 320.0; }
            animation "Raise" { startFrame = 110.0; endFrame = 115.0; }
            animation "Lob" { startFrame = 110.0; endFrame = 135.0; }
            animation "Fling" { startFrame = 110.0; endFrame = 135.0; }
            animation "Lift" { startFrame = 110.0; endFrame = 135.0; }
            animation "Wave" { startFrame = 110.0; endFrame = 120.0; }
            animation "LockPick_Stand2" { startFrame = 30.0; endFrame = 80.0; loopStart = 30.0; loopEnd = 80.0; }
            animation "Cut" { startFrame = 110.0; endFrame = 135.0; }
            animation "Reload" { startFrame = 110.0; endFrame = 135.0; }
        }
    }
    statemachine {
        statenames { name = "Idle"; name = "Walk"; }
        conditions { name = "Pistol_Raise"; }
        numStates = 64; numStateConditions = 64; numEventConditions = 64; numTransitions = 64;
        stategroup "Stand" {
            state { stateID = 0; defcondition { animation { blenderID = 0; animID = 0; } animation { blenderID = 1; animID = 0; } } }
            state { stateID = 1; defcondition { animation { blenderID = 0; animID = 1; } animation { blenderID = 1; animID = 1; } } }
        }
        stategroup "Sneak" {
            state { stateID = 0; defcondition { animation { blenderID = 0; animID = 0; } animation { blenderID = 1; animID = 0; } } }
        }
        stategroup "Crouch" {
            state { stateID = 0; defcondition { animation { blenderID = 0; animID = 0; } animation { blenderID = 1; animID = 0; } } }
        }
        events {
            event "Pistol_Hide" { condition { stategroup { groupID = 2; fullGroup = true; }
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "Rifle_Raise" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 5; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "Throw_Bomb" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 6; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "Throw_Knife" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 7; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "Dressing_Start" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "Rifle_Reload" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 12; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "ThrowWeapon" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 3; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "KnifeKill_1" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "KilledKnife_1" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "PickupBody" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "BodyUpEvent" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "DropBody" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 4; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "DropBodyQuick" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 4; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "BodyDownEvent" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "BodyDownQuickEvent" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "Pickup_Box" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 8; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "Drop_Box" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 8; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "WireCut" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 11; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "Throw_Stone" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 6; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "Hlorophorm" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "UseMedikit" { condition { stategroup { groupID = 2; fullGroup = true; }
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "Cond_Draw" { condition { stategroup { groupID = 0; fullGroup = true; } condchangeID = 0;
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "Cond_Holster" { condition { stategroup { groupID = 0; fullGroup = true; } condchangeID = -1;
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
        }
        notifications {
            notification = "DropWeapon";
            notification = "DropBodyNotify";
            notification = "Show_Bomb";
            notification = "Throw_Bomb";
            notification = "Throw_Knife";
            notification = "Pickup_HandsItem";
            notification = "WireFall";
            notification = "ShowWirecuts";
            notification = "HideWirecuts";
            notification = "DropMagazine";
            numNotifys = 64;
            animation { AnimationID = 3; notify { NotificationID = 0; BlenderID = 1; Time = 120.0; } }
            animation { AnimationID = 4; notify { NotificationID = 1; BlenderID = 1; Time = 305.0; } }
            animation { AnimationID = 6; notify { NotificationID = 2; BlenderID = 1; Time = 113.0; }
                                         notify { NotificationID = 3; BlenderID = 1; Time = 125.0; } }
            animation { AnimationID = 7; notify { NotificationID = 4; BlenderID = 1; Time = 122.0; } }
            animation { AnimationID = 8; notify { NotificationID = 5; BlenderID = 1; Time = 118.0; }
                                         notify { NotificationID = 6; BlenderID = 1; Time = 120.0; } }
            animation { AnimationID = 11; notify { NotificationID = 7; BlenderID = 1; Time = 112.0; }
                                          notify { NotificationID = 6; BlenderID = 1; Time = 120.0; }
                                          notify { NotificationID = 8; BlenderID = 1; Time = 128.0; } }
            animation { AnimationID = 12; notify { NotificationID = 9; BlenderID = 1; Time = 120.0; } }
        }
    }
}
)";

// The demo soldiers' bones that ease into the ragdoll's pose.
constexpr const char* DEMO_INTERPOLATED_BONES =
    "Interpolated { bone { name = \"spine00\"; speed = 0.5; } bone { name = \"neck\"; } }";

// One actor kind of a nation on that machine, with the agent's shapes and
// ragdoll (and its bones that ease into its pose, when given).
std::string HandsActorTemplate(const char* name, const char* nation, const std::string& machine,
                               const char* events = "", const char* skins = "", const char* interpolated = "")
{
    return std::string("    Actor \"") + name + R"(" {
        Class = "Combat";
        Render { model = "Models\\agent.smf"; }
        Tags { Torso = "spine01"; Head = "head"; Pistol = "pistol"; Shoulder = "shoulder"; Knife = "knife"; BackPack = "backpack"; }
        Animation { StateMachine = ")" +
           machine + R"("; Events { Weapon { } )" + events + R"( } }
        Properties { Type = "Soldier"; Nation = ")" +
           nation + R"("; WeightMax = 30.0; DropMags = true; }
        Physics {
            Collision {
                default { offset = 0.0, 9.0, 0.0; radius = 4.0, 9.0, 4.0; }
                crouched { offset = 0.0, 6.0, 0.0; radius = 4.0, 6.0, 4.0; }
                sneak { offset = 0.0, 7.0, 0.0; radius = 4.0, 7.0, 4.0; }
                stair { offset = 0.0, 9.0, 0.0; radius = 3.0, 9.0, 3.0; }
                lay { offset = 0.0, 2.5, 0.0; radius = 4.0, 2.5, 9.0; }
            }
            gravity = 1.0;
            Ragdoll {
                Mass { Torso = 50.0; Head = 7.0; UpperArms = 9.0; ForeArms = 5.0; Hips = 9.0; Calfs = 12.0; }
                Shapes { Torso { sides = 3.6, 6.0, 2.2; } Head { radius = 1.2; } }
                Bones { Torso = "spine01"; Head = "head"; UpperLeftArm = "l_upperarm"; UpperRightArm = "r_upperarm";
                        ForeLeftArm = "l_forearm"; ForeRightArm = "r_forearm"; HipLeft = "l_thigh"; HipRight = "r_thigh";
                        CalfLeft = "l_calf"; CalfRight = "r_calf"; PelvisLink = "pelvis"; LeftHandLink = "l_hand";
                        RightHandLink = "r_hand"; }
                Constaints { ElbowLeft { offset = 1.0725, -0.9, 0.0; } ElbowRight { offset = -1.0725, -0.9, 0.0; } }
                BaseFrame = 350.0;
                )" + interpolated + R"(
            }
        }
        )" + skins + R"(
    }
)";
}

constexpr const char* HANDS_HALL = "area 512 512 -64 256\r\n"
                                   "room Hall -200 0 -200 200 200 200\r\n"
                                   "brush Models\\Props\\Ground.smf 0 0 0\r\n"
                                   "pack Kit Rifle Pistol Knife pouch WeaponMagazine:RifleClip "
                                   "pouch WeaponMagazine:PistolMagazine pouch WeaponMagazine:RifleClip "
                                   "pouch Weapon:F1\r\n";

// Every controller event an actor sends.
class ControllerLog : public EventListener {
public:
    void OnEvent(uint32_t key, intptr_t, intptr_t b) override { events.emplace_back(key, b); }
    bool Heard(uint32_t key) const
    {
        for (const auto& e : events)
            if (e.first == key)
                return true;
        return false;
    }
    std::vector<std::pair<uint32_t, intptr_t>> events;
};

// The meshes of the sentry's uniform on the handler: each shown as the
// named mesh(es) of the body's model show; one the model lacks.
constexpr const char* SENTRY_MESHES =
    "MeshEnable \"knife\" { isenabled = \"knife\"; } "
    "MeshEnable \"pistol\" { isenabled = \"shoulder\", \"hand\"; } "
    "MeshEnable \"backpack\" { isenabled = \"backpack\"; CheckBackPack = true; } "
    "MeshEnable \"hand\" { isenabled = \"hand\"; SkipOnKilled = true; } "
    "MeshEnable \"cap\" { isenabled = \"knife\"; }";

class CombatActions : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LoadCombatTemplates(HANDS_TEMPLATES);
        ASSERT_FALSE(HasFatalFailure());
        const std::string machine = data.Put("hands.vaskvs", HANDS_MACHINE);
        const std::string handlerSkins =
            std::string("ActorSkins { skin \"Sentry\" { Model = \"Models\\\\agent.smf\"; ") + SENTRY_MESHES +
            " } skin \"FieldGrey\" { Model = \"Models\\\\soldier.smf\"; } }";
        const std::string kinds =
            data.Put("Hands.vaskvs", std::string("root {\n    templateClass = \"Actor\";\n") +
                                         HandsActorTemplate("Handler", "British", machine, "",
                                                            handlerSkins.c_str()) +
                                         HandsActorTemplate("Sentry", "German", machine, "",
                                                            "ActorSkins { skin \"nude\" { Model = "
                                                            "\"Models\\\\agent.smf\"; IsNude = true; } }",
                                                            DEMO_INTERPOLATED_BONES) +
                                         HandsActorTemplate("Porter", "British", machine,
                                                            "DropBodyNotify = \"Nowhere\";") +
                                         "}\n");
        ASSERT_TRUE(LoadTemplateFile(HANDS_TEMPLATES, kinds.c_str()));
        const std::string wear = data.Put("HandsWear.vaskvs", R"(root { templateClass = "Equipment";
            Equipment "WearHandler" { class = "WF"; model = "Models\\Items\\backpack.smf"; Weight = 2.0;
                Physics { collision { class = "box"; sides = 5.0, 6.0, 3.0; } weight = 20.0; } }
            Equipment "Box" { class = "CM"; model = "Models\\Items\\backpack.smf"; PickupAnim = "Box";
                Physics { collision { class = "box"; sides = 5.0, 6.0, 3.0; } weight = 20.0; } }
            Equipment "Camera" { class = "FT"; model = "Models\\Items\\backpack.smf"; Weight = 1.0;
                Physics { collision { class = "box"; sides = 1.0, 1.0, 1.0; } weight = 2.0; } }
            Equipment "Stone" { class = "TE"; model = "Models\\Items\\magazine.smf"; Weight = 0.5; Capacity = 1;
                Tessellate = false;
                Physics { collision { class = "box"; sides = 1.0, 1.0, 1.0; } weight = 2.0; } }
            Equipment "Cutters" { class = "WC"; model = "Models\\Items\\knife.smf"; Weight = 0.5; Capacity = 1;
                Physics { collision { class = "box"; sides = 0.4, 0.4, 2.0; } weight = 1.0; } }
            Equipment "Anvil" { class = "MT"; model = "Models\\Items\\magazine.smf"; Weight = 40.0; Capacity = 1;
                Physics { collision { class = "box"; sides = 1.0, 1.0, 1.0; } weight = 2.0; } }
            Equipment "Crate" { class = "MT"; model = "Models\\Items\\magazine.smf"; Weight = 3.0; Capacity = 1;
                Physics { collision { class = "box"; sides = 2.0, 2.0, 2.0; } weight = 5.0; } }
            Equipment "WearSentry" { class = "WF"; model = "Models\\Items\\backpack.smf"; Weight = 2.0;
                Physics { collision { class = "box"; sides = 5.0, 6.0, 3.0; } weight = 20.0; } } })");
        ASSERT_TRUE(LoadTemplateFile(HANDS_TEMPLATES, wear.c_str()));
        const std::string bottle = data.Put("HandsBottle.vaskvs", R"(root { templateClass = "Weapon";
            Weapon "Bottle" { class = "Chloroform"; Model = "Models\\Items\\pistol.smf"; Weight = 0.5; }
            Weapon "Wire" { class = "FiberWire"; Model = "Models\\Items\\knife.smf"; Weight = 0.2; } })");
        ASSERT_TRUE(LoadTemplateFile(HANDS_TEMPLATES, bottle.c_str()));
        g_ActorCombatLink.Install(GetCombatActorLink());
        SeedRandom(5);
    }
    void TearDown() override
    {
        EndScripted();
        UnloadCombatTemplates(HANDS_TEMPLATES);
        LevelFolderTest::TearDown();
    }

    void Load(const std::string& text)
    {
        LoadLevelText("hands", std::string(HANDS_HALL) + text);
        Run(0.3f);
    }

    void Run(float seconds) { LevelFolderTest::Run(seconds, HANDS_FRAME); }

    // A new level of the hall without its entities, as a save loads into;
    // null (a failure recorded) when it cannot be loaded.
    std::unique_ptr<Level> LoadEmptyHall()
    {
        WriteLevel("hall", std::string(HANDS_HALL));
        auto hall = std::make_unique<Level>();
        if (HasFatalFailure() || !hall->Load("hall", true)) {
            ADD_FAILURE() << "the empty hall does not load";
            return nullptr;
        }
        return hall;
    }
    // Runs a level other than the fixture's.
    void RunLevel(Level& other, float seconds)
    {
        for (float t = 0.0f; t < seconds; t += HANDS_FRAME) {
            now += HANDS_FRAME;
            other.Update(now, HANDS_FRAME);
        }
    }

    // Writes the hall with the entities and its level script and loads it
    // with the script host and the script modules, as the game does.
    void LoadScripted(const std::string& name, const std::string& entities, const std::string& script)
    {
        WriteLevel(name, std::string(HANDS_HALL) + entities);
        ASSERT_FALSE(HasFatalFailure());
        std::ofstream(data.Path("Levels/" + name + "/" + name + ".lua")) << script;
        scriptHost = std::make_unique<ScriptHost>();
        scriptHost->SetOutput(&scriptErrors);
        RegisterScriptModules();
        level = std::make_unique<Level>();
        level->RegisterScriptAPI();
        VaskTest::LogCapture scriptLog;
        ASSERT_TRUE(level->Load(name.c_str(), true));
        EXPECT_FALSE(scriptLog.Contains("level script")) << scriptLog.Text();
        ASSERT_TRUE(scriptErrors.lines.empty()) << scriptErrors.lines.front();
        scriptHost->SetTable("Level");
    }
    // A function of the "Level" table; -99 when it answers nothing.
    ScriptCallValue CallLevel(const char* function, std::vector<ScriptCallValue> args)
    {
        ScriptCallValue out = ScriptCallValue::Integer(-99);
        EXPECT_TRUE(scriptHost->CallFunction(function, args.data(), static_cast<int32_t>(args.size()), &out, 1))
            << function << (scriptErrors.lines.empty() ? "" : scriptErrors.lines.back());
        return out;
    }
    int32_t CallLevelNumber(const char* function, std::vector<ScriptCallValue> args)
    {
        return CallLevel(function, std::move(args)).value.i;
    }
    void EndScripted()
    {
        if (!scriptHost)
            return;
        scriptHost->SetTable(nullptr);
        level->UnregisterScriptAPI();
        level.reset();
        UnregisterScriptModules();
        scriptHost.reset();
    }

    // How many weapons lie loose in the level.
    int32_t LooseWeapons() const
    {
        int32_t count = 0;
        for (int32_t i = 0; i < level->Items().GetWeaponCount(); ++i)
            count += level->Items().GetWeapon(i)->IsInWorld() && !level->Items().GetWeapon(i)->GetOwner() ? 1 : 0;
        return count;
    }

    std::unique_ptr<ScriptHost> scriptHost;
    VaskTest::RecordingSink scriptErrors;
};

// ---------------------------------------------------------------------------
// Reloading

TEST_F(CombatActions, ReloadsFillTheWeaponInHandsFromWhatTheyAreGiven)
{
    Load("entity Actor Handler Handler HNDL 0 0 0 pack Kit weapon 1\r\n");
    BaseCombatActor* actor = Actor("Handler");
    ASSERT_NE(actor, nullptr);
    ControllerLog controller;
    actor->SetController(&controller);
    BaseCombatWeapon* rifle = actor->GetWeaponInHands();
    ASSERT_NE(rifle, nullptr);
    ASSERT_EQ(rifle->GetWeaponClass(), WEAPON_RIFLE);

    // The fullest clip of the rifle's kind is taken from its pouch and is
    // gone; the controller hears of the reload and of its end.
    rifle->SetAmmo(1);
    auto* first = static_cast<WeaponMagazine*>(actor->Inventory().GetInventoryItem(0));
    ASSERT_NE(first, nullptr);
    first->m_wRounds = 3;
    EXPECT_EQ(actor->ReloadFromPouch(true), 255);
    EXPECT_EQ(rifle->GetAmmo(), 5);
    EXPECT_EQ(actor->Inventory().GetInventoryItem(2), nullptr);
    EXPECT_EQ(actor->Inventory().GetInventoryItem(0), first);
    EXPECT_TRUE(controller.Heard(0x1002));
    EXPECT_FALSE(controller.Heard(0x1003));
    // The reload's event holds the hands: no second reload meanwhile.
    EXPECT_EQ(actor->ReloadFromPouch(false), 0);
    Run(1.2f);
    EXPECT_TRUE(controller.Heard(0x1003));
    // The last clip of the kind, then none: nothing done, but no refusal.
    rifle->SetAmmo(0);
    EXPECT_EQ(actor->ReloadFromPouch(false), 255);
    EXPECT_EQ(rifle->GetAmmo(), 3);
    EXPECT_EQ(actor->Inventory().GetInventoryItem(0), nullptr);
    Run(1.2f);
    EXPECT_EQ(actor->ReloadFromPouch(false), 1);
    EXPECT_EQ(rifle->GetAmmo(), 3);

    // Filled to its clip, or loaded with a given magazine's rounds.
    EXPECT_TRUE(actor->ReloadFull(0, false));
    EXPECT_EQ(rifle->GetAmmo(), 5);
    Run(1.2f);
    auto* given = static_cast<WeaponMagazine*>(level->CreateItem("RifleClip", "WeaponMagazine", nullptr));
    ASSERT_NE(given, nullptr);
    given->m_wRounds = 2;
    EXPECT_TRUE(actor->ReloadWithMagazine(given, true, false));
    EXPECT_EQ(rifle->GetAmmo(), 2);
    Run(1.2f);

    // Refused while firing, with a knife, and with empty hands.
    ASSERT_TRUE(actor->SetWeaponRaised(true));
    actor->SetAimDirection(Vec3{0.0f, 1.0f, 0.0f});
    ASSERT_EQ(actor->StartFiring(), 255);
    EXPECT_FALSE(actor->ReloadFull(0, false));
    Run(1.0f);
    ASSERT_TRUE(actor->HolsterWeapon());
    EXPECT_FALSE(actor->ReloadFull(0, false));
    ASSERT_TRUE(actor->SelectWeapon(WEAPON_SLOT_KNIFE, 0));
    EXPECT_FALSE(actor->ReloadFull(0, false));
}

// ---------------------------------------------------------------------------
// Putting the weapon away and dropping it

TEST_F(CombatActions, AHideThatCannotStartLeavesTheWeaponInHandsAndNothingQueued)
{
    Load("entity Actor Handler Handler HNDL 0 0 0 pack Kit weapon 2\r\n");
    BaseCombatActor* actor = Actor("Handler");
    ASSERT_NE(actor, nullptr);
    BaseCombatWeapon* pistol = actor->GetWeaponInHands();
    ASSERT_NE(pistol, nullptr);
    ASSERT_EQ(pistol->GetWeaponClass(), WEAPON_PISTOL);
    // Standing, the pistol's hide has no animation to start.
    EXPECT_FALSE(actor->SelectWeapon(WEAPON_SLOT_KNIFE, 0));
    EXPECT_EQ(actor->GetWeaponInHands(), pistol);
    EXPECT_EQ(actor->GetQueuedActionCount(), 0);
    // A later event's end draws nothing behind the actor's back.
    ASSERT_TRUE(actor->BeginDropWeapon());
    Run(1.2f);
    EXPECT_EQ(actor->GetWeaponInHands(), nullptr);
    EXPECT_EQ(actor->GetSlotWeapon(WEAPON_SLOT_PISTOL), nullptr);
    ASSERT_NE(actor->GetSlotWeapon(WEAPON_SLOT_KNIFE), nullptr);
    EXPECT_NE(actor->GetSlotWeapon(WEAPON_SLOT_KNIFE), actor->GetWeaponInHands());
}

TEST_F(CombatActions, WeaponsLeaveTheHandsAtTheThrowsNotificationOrAtOnce)
{
    Load("entity Actor Handler Handler HNDL 0 0 0 pack Kit weapon 1\r\n"
         "entity Actor GermanSoldier Plain PLAN 60 0 0 pack Kit weapon 1\r\n");
    BaseCombatActor* actor = Actor("Handler");
    BaseCombatActor* plain = Actor("Plain");
    ASSERT_TRUE(actor && plain);
    BaseCombatWeapon* rifle = actor->GetWeaponInHands();
    ASSERT_NE(rifle, nullptr);
    const int32_t loose = LooseWeapons();

    // With a "ThrowWeapon" event the rifle stays in hands until the
    // event's notification, and lands in the world near the actor.
    ASSERT_TRUE(actor->BeginDropWeapon());
    EXPECT_EQ(actor->GetWeaponInHands(), rifle);
    EXPECT_NE(actor->GetPendingSlot(), -1);
    Run(0.15f);
    EXPECT_EQ(actor->GetWeaponInHands(), rifle);
    Run(0.5f);
    EXPECT_EQ(actor->GetWeaponInHands(), nullptr);
    EXPECT_EQ(actor->GetSlotWeapon(WEAPON_SLOT_SHOULDER), nullptr);
    EXPECT_EQ(actor->GetPendingSlot(), -1);
    EXPECT_EQ(rifle->GetOwner(), nullptr);
    EXPECT_TRUE(rifle->IsInWorld());
    EXPECT_EQ(LooseWeapons(), loose + 1);
    Run(1.0f);
    EXPECT_LT(Distance(rifle->GetNode()->GetWorldPosition(), actor->GetModelNode().GetWorldPosition()), 30.0f);

    // Without one it goes at once; a slot's weapon is thrown out of its
    // slot, and an empty slot has nothing to throw.
    ASSERT_TRUE(plain->BeginDropWeapon());
    EXPECT_EQ(plain->GetWeaponInHands(), nullptr);
    EXPECT_EQ(LooseWeapons(), loose + 2);
    BaseCombatWeapon* pistol = plain->GetSlotWeapon(WEAPON_SLOT_PISTOL);
    ASSERT_NE(pistol, nullptr);
    EXPECT_TRUE(plain->DropSlotWeapon(WEAPON_SLOT_PISTOL, nullptr));
    EXPECT_EQ(plain->GetSlotWeapon(WEAPON_SLOT_PISTOL), nullptr);
    EXPECT_TRUE(pistol->IsInWorld());
    EXPECT_FALSE(pistol->GetModelNode().IsHidden());
    EXPECT_TRUE(plain->DropSlotWeapon(WEAPON_SLOT_PISTOL, nullptr));
    EXPECT_EQ(LooseWeapons(), loose + 3);
    Run(1.0f);
    const Vec3 at = pistol->GetNode()->GetWorldPosition();
    EXPECT_GT(at.z - plain->GetModelNode().GetWorldPosition().z, -30.0f);
    EXPECT_LT(at.y, 5.0f) << "it fell to the floor";
}

TEST_F(CombatActions, StowingAndFreeingTheHands)
{
    Load("entity Actor GermanSoldier Plain PLAN 0 0 0 pack Kit weapon 1\r\n");
    BaseCombatActor* actor = Actor("Plain");
    ASSERT_NE(actor, nullptr);
    BaseCombatWeapon* rifle = actor->GetWeaponInHands();
    ASSERT_NE(rifle, nullptr);
    ASSERT_TRUE(actor->SetWeaponRaised(true));
    // Stowed at once: still in its slot, no longer in hands or raised.
    actor->StowWeaponNow();
    EXPECT_EQ(actor->GetWeaponInHands(), nullptr);
    EXPECT_FALSE(actor->IsReadyToFire());
    EXPECT_EQ(actor->GetSlotWeapon(WEAPON_SLOT_SHOULDER), rifle);
    EXPECT_TRUE(actor->FreeHands());
    // Armed, freeing the hands holsters and asks to be called again.
    ASSERT_TRUE(actor->SelectWeapon(WEAPON_SLOT_PISTOL, 0));
    Run(0.5f);  // the pistol's raise
    EXPECT_FALSE(actor->FreeHands());
    EXPECT_EQ(actor->GetWeaponInHands(), nullptr);
    EXPECT_TRUE(actor->GetStateFlags2() & ACTOR2_STAIRS_WAIT_HANDS);

    // Why a pull would be refused is logged.
    VaskTest::LogCapture log;
    EXPECT_FALSE(actor->FirePrimaryStatus());
    EXPECT_TRUE(log.Contains("FirePrimaryStatus: CurrentWeapon (0x0), ReadyToFire(0)"));
}

// ---------------------------------------------------------------------------
// Knife kills and carried bodies

TEST_F(CombatActions, AKnifeKillFromBehindLeavesTheBodyToCarryAndDrop)
{
    Load("entity Actor Handler Agent AGNT 0 0 -20 pack Kit weapon 3\r\n"
         "entity Actor Sentry Sentry SNTR 0 0 0\r\n"
         "entity Actor Porter Porter PRTR 60 0 0\r\n");
    BaseCombatActor* agent = Actor("Agent");
    BaseCombatActor* sentry = Actor("Sentry");
    ASSERT_TRUE(agent && sentry);
    level->SetPlayer(agent);
    ControllerLog controller;
    agent->SetController(&controller);
    ASSERT_NE(agent->GetWeaponInHands(), nullptr);
    ASSERT_EQ(agent->GetWeaponInHands()->GetWeaponClass(), WEAPON_KNIFE);

    // Unarmed hands and a rifle kill nobody.
    BaseCombatActor* porter = Actor("Porter");
    EXPECT_FALSE(porter->CloseKill(sentry));
    EXPECT_FALSE(agent->CloseKill(nullptr));

    // The kill: the victim is dead and down at once, the agent steps
    // behind it and puts the body down in front of itself.
    ASSERT_TRUE(agent->CloseKill(sentry));
    EXPECT_EQ(sentry->GetHealth(), 0);
    EXPECT_TRUE(sentry->GetStateFlags() & ACTOR_KILLED);
    EXPECT_TRUE(sentry->GetStateFlags() & ACTOR_DOWN);
    EXPECT_TRUE(sentry->GetStateFlags2() & ACTOR2_DOWNED_BY_PLAYER);
    EXPECT_EQ(level->GetStatistics().closeKillsInForm, 1) << "in the agent's own clothes";
    EXPECT_EQ(agent->GetCarriedActor(), sentry);
    EXPECT_FALSE(agent->CloseKill(sentry)) << "its event holds the hands";
    Run(1.2f);
    EXPECT_EQ(agent->GetCarriedActor(), nullptr);
    // The agent faced the sentry's way (its back) and laid the body ahead.
    const Vec3 killer = agent->GetModelNode().GetWorldPosition();
    const Vec3 body = sentry->GetModelNode().GetWorldPosition();
    EXPECT_NEAR(Distance(Vec3{killer.x, 0.0f, killer.z}, Vec3{body.x, 0.0f, body.z}), 5.0f, 0.5f);
    EXPECT_LT(body.z, killer.z - 4.0f) << "the sentry faces -z";

    // Picked up with the knife in hands: the knife is put away, the agent
    // walks to the body and lifts it off the world onto its own node.
    ASSERT_TRUE(agent->PickupBody(sentry));
    EXPECT_EQ(agent->GetWeaponInHands(), nullptr);
    EXPECT_EQ(agent->GetCarriedActor(), sentry);
    EXPECT_FALSE(agent->PickupBody(sentry));
    Run(0.5f);
    EXPECT_TRUE(controller.Heard(0x3004));
    EXPECT_EQ(sentry->GetModelNode().GetWorld(), nullptr);
    EXPECT_EQ(sentry->GetModelNode().GetParentModelNode(), &agent->GetModelNode());
    Run(1.0f);
    // The lift's event over, the controller hears the body is on the
    // shoulder, and the agent's input is free.
    ASSERT_TRUE(controller.Heard(0x3002));
    for (const auto& e : controller.events)
        if (e.first == 0x3002) {
            EXPECT_EQ(e.second, reinterpret_cast<intptr_t>(sentry));
        }
    EXPECT_FALSE(agent->GetStateFlags() & ACTOR_INPUT_LOCKED);
    // It walks with the body's gait.
    agent->SetRequestedMoveMode(MOVE_FORWARD);
    const Vec3 before = agent->GetModelNode().GetWorldPosition();
    Run(1.0f);
    agent->SetRequestedMoveMode(MOVE_IDLE);
    const float walked = Distance(agent->GetModelNode().GetWorldPosition(), before);
    EXPECT_GT(walked, 2.0f);
    EXPECT_LT(walked, 7.0f);
    Run(0.3f);

    // Put down at the drop's notification: back in the world as a ragdoll.
    ASSERT_TRUE(agent->DropActor(false));
    EXPECT_EQ(agent->GetCarriedActor(), sentry);
    Run(1.5f);
    EXPECT_EQ(agent->GetCarriedActor(), nullptr);
    EXPECT_TRUE(controller.Heard(0x3003));
    EXPECT_TRUE(controller.Heard(0x1007));
    EXPECT_NE(sentry->GetModelNode().GetWorld(), nullptr);
    EXPECT_EQ(sentry->GetModelNode().GetParentModelNode(), nullptr);
    EXPECT_NE(sentry->GetRagdollObject(), nullptr);
    Run(3.0f);
    EXPECT_LT(sentry->GetModelNode().GetWorldPosition().y, 6.0f) << "it lies on the floor";
    EXPECT_FALSE(agent->DropActor(false)) << "nothing is carried";

    // A kind without the drop's notification cannot put a body down: the
    // three events are logged and the body stays on the shoulder.
    // Lying as a ragdoll, the body blends into its carried pose first.
    ASSERT_TRUE(porter->PickupBody(sentry));
    Run(2.0f);
    ASSERT_EQ(porter->GetCarriedActor(), sentry);
    VaskTest::LogCapture log;
    EXPECT_FALSE(porter->DropActor(false));
    EXPECT_TRUE(log.Contains("notifyEvent: -1"));
    EXPECT_TRUE(log.Contains("dropEvent  : "));
    EXPECT_TRUE(log.Contains("bodyEvent  : "));
    EXPECT_EQ(porter->GetCarriedActor(), sentry);

    // A carrier that is killed lets the body fall.
    const Vec3 back{0.0f, 0.0f, 1.0f};
    porter->ReceiveHit(TAG_HEAD, HIT_BULLET, 500.0f, 6000.0f, &back, nullptr, 0);
    ASSERT_TRUE(porter->GetStateFlags() & ACTOR_KILLED);
    EXPECT_EQ(porter->GetCarriedActor(), nullptr);
    EXPECT_NE(sentry->GetModelNode().GetWorld(), nullptr);
    EXPECT_EQ(sentry->GetModelNode().GetParentModelNode(), nullptr);
    Run(2.0f);
    EXPECT_LT(sentry->GetModelNode().GetWorldPosition().y, 6.0f);
}

// The level script names the place where the player lays bodies down; a
// careful drop puts the body there when it lies ahead in the open, and
// anywhere else (behind him, thrown off, or with no place named) the body
// lies where he stands. A point given in part is refused.
TEST_F(CombatActions, ThePlayerLaysABodyAtTheLevelsDropPointWhenItLiesAhead)
{
    LoadScripted("droppoint",
                 "entity Actor Handler Agent AGNT 0 0 -20 pack Kit weapon 3\r\n"
                 "entity Actor Sentry Sentry SNTR 0 0 0\r\n",
                 "function Level.t_drop(x, y, z) return Level.SetBodyDropPoint(x, y, z) and 1 or 0 end\n"
                 "function Level.t_dropxz(x, z) return Level.SetBodyDropPoint(x, z) and 1 or 0 end\n"
                 "function Level.t_nodrop() return Level.SetBodyDropPoint() and 1 or 0 end\n");
    ASSERT_FALSE(HasFatalFailure());
    Run(0.3f);
    BaseCombatActor* agent = Actor("Agent");
    BaseCombatActor* sentry = Actor("Sentry");
    ASSERT_TRUE(agent && sentry);
    level->SetPlayer(agent);
    ASSERT_TRUE(agent->CloseKill(sentry));
    Run(1.2f);
    ASSERT_EQ(agent->GetCarriedActor(), nullptr);

    const auto number = [](float v) { return ScriptCallValue::Float(v); };
    EXPECT_EQ(CallLevelNumber("t_dropxz", {number(1.0f), number(2.0f)}), 0);
    EXPECT_EQ(level->GetBodyDropPoint(), nullptr);

    struct Case {
        const char* what;
        float ahead, aside;  // the drop point from the agent along his facing
        bool named;
        bool quick;
        bool atPoint;
    };
    const Case cases[] = {
        {"ahead, a little aside", 30.0f, 10.0f, true, false, true},
        {"behind", -30.0f, 0.0f, true, false, false},
        {"thrown off", 30.0f, 10.0f, true, true, false},
        {"no point named", 30.0f, 10.0f, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(agent->PickupBody(sentry));
        Run(2.0f);
        ASSERT_EQ(agent->GetCarriedActor(), sentry);
        const Vec3 at = agent->GetModelNode().GetWorldPosition();
        const float* w = agent->GetModelNode().GetWorldMatrix().m;
        Vec3 forward{-w[8], 0.0f, -w[10]};
        forward.Normalize();
        const Vec3 side{forward.z, 0.0f, -forward.x};
        const Vec3 point = Vec3{at.x, 3.0f, at.z} + forward * c.ahead + side * c.aside;
        if (c.named) {
            EXPECT_EQ(CallLevelNumber("t_drop", {number(point.x), number(point.y), number(point.z)}), 1);
            ASSERT_NE(level->GetBodyDropPoint(), nullptr);
        } else {
            EXPECT_EQ(CallLevelNumber("t_nodrop", {}), 1);
            EXPECT_EQ(level->GetBodyDropPoint(), nullptr);
        }
        ASSERT_TRUE(agent->DropActor(c.quick));
        Run(3.0f);
        ASSERT_EQ(agent->GetCarriedActor(), nullptr);
        const Vec3 body = sentry->GetModelNode().GetWorldPosition();
        const float fromPoint = Distance(Vec3{body.x, 0.0f, body.z}, Vec3{point.x, 0.0f, point.z});
        // Its pelvis lies within a body's length of the place it was laid
        // at; without the point it lies far short of it.
        if (c.atPoint)
            EXPECT_LT(fromPoint, 10.0f);
        else
            EXPECT_GT(fromPoint, 14.0f);
    }
}

// Before laying a body down the carrier makes room: a crate close ahead
// sends it back (further when there is no moving at all), one close to its
// right sends it to the left; in the open, or throwing the body off, it
// stays where it stands.
TEST_F(CombatActions, ACarefulDropStepsAwayFromWhatStandsClose)
{
    // The carrier faces -z; the crates' sides are 10 long.
    Load("brush Models\\crate.smf 100 0 89\r\n"
         "brush Models\\crate.smf 150 0 93\r\n"
         "brush Models\\crate.smf 60 0 100\r\n"
         "entity Actor Handler Agent AGNT 0 0 -20 pack Kit weapon 3\r\n"
         "entity Actor Sentry Sentry SNTR 0 0 0\r\n");
    BaseCombatActor* agent = Actor("Agent");
    BaseCombatActor* sentry = Actor("Sentry");
    ASSERT_TRUE(agent && sentry);
    ASSERT_TRUE(agent->CloseKill(sentry));
    Run(1.2f);
    ASSERT_EQ(agent->GetCarriedActor(), nullptr);

    struct Case {
        const char* what;
        Vec3 at;
        bool quick;
        Vec3 step;
    };
    const Case cases[] = {
        {"in the open", {-100.0f, 0.0f, 100.0f}, false, {0.0f, 0.0f, 0.0f}},
        {"a crate a unit ahead", {100.0f, 0.0f, 100.0f}, false, {0.0f, 0.0f, 5.5f}},
        {"a crate in the way", {150.0f, 0.0f, 100.0f}, false, {0.0f, 0.0f, 6.0f}},
        {"a crate a unit to the right", {50.0f, 0.0f, 100.0f}, false, {-3.0f, 0.0f, 0.0f}},
        {"thrown off by a crate", {100.0f, 0.0f, 100.0f}, true, {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(agent->PickupBody(sentry));
        Run(2.0f);
        ASSERT_EQ(agent->GetCarriedActor(), sentry);
        const float yaw = 0.0f;
        agent->SetPosition(c.at, &yaw);
        Run(0.3f);
        const Vec3 at = agent->GetModelNode().GetWorldPosition();
        ASSERT_TRUE(agent->DropActor(c.quick));
        const bool steps = c.step.x != 0.0f || c.step.z != 0.0f;
        ASSERT_EQ((agent->GetStateFlags() & ACTOR_MOVING_TO) != 0, steps);
        if (steps) {
            const Vec3 to = agent->Movement().GetMoveTarget() - at;
            EXPECT_NEAR(to.x, c.step.x, 0.01f);
            EXPECT_NEAR(to.z, c.step.z, 0.01f);
        }
        Run(3.0f);
        ASSERT_EQ(agent->GetCarriedActor(), nullptr);
        // It went the step's way for the drop's length, never the other.
        const Vec3 moved = agent->GetModelNode().GetWorldPosition() - at;
        if (steps)
            EXPECT_GT(moved.x * c.step.x + moved.z * c.step.z, 0.5f);
        else
            EXPECT_LT(std::fabs(moved.x) + std::fabs(moved.z), 0.5f);
    }
}

// The level puts what a body holds back into the world at its hand, not
// turned, among its loose objects with the value given; a body holding
// nothing drops nothing, and an item that goes leaves the list.
TEST_F(CombatActions, TheLevelDropsWhatAnActorCarriesAmongItsLooseObjects)
{
    Load("entity Actor Handler Agent AGNT 0 0 0 pack Kit\r\n"
         "entity Equipment Box Parcel CRT2 0 0 -6 world\r\n");
    BaseCombatActor* agent = Actor("Agent");
    ASSERT_NE(agent, nullptr);
    BaseItem* parcel = nullptr;
    for (int32_t i = 0; i < level->GetObjectCount(); ++i)
        if (level->GetObject(i)->GetUniqueId() == MakeFourCC("CRT2"))
            parcel = static_cast<BaseItem*>(level->GetObject(i));
    ASSERT_NE(parcel, nullptr);
    EXPECT_FALSE(level->Items().DropCarriedObject(agent, 2.0f)) << "nothing held";
    EXPECT_FALSE(level->Items().DropCarriedObject(nullptr, 2.0f));
    ASSERT_TRUE(agent->PickupHandsItem(parcel));
    Run(1.2f);
    ASSERT_EQ(agent->GetHandsItem(), parcel);
    ASSERT_FALSE(parcel->IsInWorld());

    ASSERT_TRUE(level->Items().DropCarriedObject(agent, 2.0f));
    EXPECT_EQ(agent->GetHandsItem(), nullptr);
    EXPECT_EQ(parcel->GetOwner(), nullptr);
    ASSERT_TRUE(parcel->IsInWorld());
    const Quaternion& turn = parcel->GetModelNode().m_qRotation;
    EXPECT_NEAR(std::fabs(turn.w), 1.0f, 1e-4f) << "not turned";
    EXPECT_LT(Distance(parcel->GetModelNode().GetWorldPosition(), agent->GetModelNode().GetWorldPosition()), 20.0f);
    ASSERT_EQ(level->Items().GetLooseObjects().size(), 1u);
    EXPECT_EQ(level->Items().GetLooseObjects()[0].item, parcel);
    EXPECT_EQ(level->Items().GetLooseObjects()[0].value, 2.0f);
    EXPECT_FALSE(level->Items().DropCarriedObject(agent, 2.0f));
    level->DestroyItem(parcel);
    EXPECT_TRUE(level->Items().GetLooseObjects().empty());
}

// ---------------------------------------------------------------------------
// Throws

// A chloroform bottle with a dose drugs a victim in reach ahead: down but
// alive, the body to carry.
TEST_F(CombatActions, ChloroformLeavesTheVictimUnconsciousNotDead)
{
    Load("entity Actor Handler Agent AGNT 0 0 8 pack Kit\r\n"
         "entity Actor Sentry Sentry SNTR 0 0 0\r\n"
         "entity Actor Porter Porter PRTR 60 0 0\r\n");
    BaseCombatActor* agent = Actor("Agent");
    BaseCombatActor* sentry = Actor("Sentry");
    BaseCombatActor* porter = Actor("Porter");
    ASSERT_TRUE(agent && sentry && porter);
    ASSERT_EQ(agent->GetWeaponInHands(), nullptr);
    EXPECT_FALSE(agent->UseChloroform(sentry)) << "no bottle";
    auto* bottle = static_cast<BaseCombatWeapon*>(level->CreateItem("Bottle", "Weapon", &level->GetDefaultParams()));
    ASSERT_NE(bottle, nullptr);
    ASSERT_EQ(bottle->GetWeaponClass(), WEAPON_CHLOROFORM);
    ASSERT_TRUE(agent->Inventory().SetItemSlot(agent->Inventory().FindFreeItemSlot(), bottle));
    EXPECT_FALSE(agent->UseChloroform(sentry)) << "the bottle is empty";
    bottle->m_iDoses = 1;
    EXPECT_FALSE(agent->UseChloroform(porter)) << "out of reach";

    ASSERT_TRUE(agent->UseChloroform(sentry));
    EXPECT_EQ(bottle->m_iDoses, 0);
    EXPECT_TRUE(sentry->GetStateFlags() & ACTOR_DOWN);
    EXPECT_TRUE(sentry->GetStateFlags() & ACTOR_KNOCKED_OUT);
    EXPECT_FALSE(sentry->GetStateFlags() & ACTOR_KILLED);
    EXPECT_EQ(sentry->GetHealth(), 255) << "alive";
    EXPECT_EQ(agent->GetCarriedActor(), sentry);
    Run(1.2f);
    EXPECT_EQ(agent->GetCarriedActor(), nullptr) << "laid down in front";
    EXPECT_FALSE(agent->GetStateFlags() & ACTOR_BUSY);
}

TEST_F(CombatActions, AGrenadeIsTakenIntoTheHandThrownAlongTheAimAndGoesOff)
{
    Load("entity Actor Handler Agent AGNT 0 0 0 pack Kit\r\n");
    BaseCombatActor* agent = Actor("Agent");
    ASSERT_NE(agent, nullptr);
    level->SetPlayer(agent);
    auto* grenade = static_cast<BaseCombatWeapon*>(agent->Inventory().GetInventoryItem(3));
    ASSERT_NE(grenade, nullptr);
    ASSERT_EQ(grenade->GetWeaponClass(), WEAPON_GRENADE);
    const Vec3 eye{0.0f, 16.0f, 0.0f};
    agent->SetAimPoint(&eye);
    agent->SetAimDirection(Vec3{0.0f, 0.0f, 1.0f});

    // Too weak a throw, a pouch without a grenade.
    EXPECT_FALSE(agent->HandWork().ThrowFromSlot(3, 0.09f));
    EXPECT_FALSE(agent->HandWork().ThrowFromSlot(0, 1.0f));
    EXPECT_FALSE(agent->HandWork().ThrowFromSlot(17, 1.0f));

    ASSERT_TRUE(agent->HandWork().ThrowFromSlot(3, 0.5f));
    EXPECT_EQ(agent->Inventory().GetInventoryItem(3), nullptr);
    EXPECT_EQ(agent->GetPendingItem(), grenade);
    Run(0.2f);
    EXPECT_EQ(grenade->GetModelNode().GetParentModelNode(), &agent->GetModelNode()) << "in the hand";
    Run(0.4f);
    EXPECT_EQ(agent->GetPendingItem(), nullptr);
    EXPECT_TRUE(grenade->IsInWorld());
    EXPECT_EQ(grenade->GetOwner(), nullptr);
    EXPECT_TRUE(grenade->IsArmed());
    EXPECT_TRUE(grenade->m_bThrownByPlayer);
    Run(1.0f);
    const Vec3 flown = grenade->GetNode()->GetWorldPosition();
    EXPECT_GT(flown.z, 20.0f) << "it flew along the aim";
    EXPECT_LT(std::fabs(flown.x), 10.0f);
    Run(3.5f);
    // Gone off, and gone from the level.
    EXPECT_EQ(level->GetStatistics().explosions, 1);
    ASSERT_EQ(level->Bullets().GetExplosions().size(), 1u);
    EXPECT_STREQ(level->Bullets().GetExplosions()[0].weapon.c_str(), "F1");
    EXPECT_FALSE(IsLiveEntity(grenade));
}

TEST_F(CombatActions, TheKnifeInHandsIsThrownAtItsNotification)
{
    Load("entity Actor Handler Agent AGNT 0 0 0 pack Kit weapon 3\r\n");
    BaseCombatActor* agent = Actor("Agent");
    ASSERT_NE(agent, nullptr);
    level->SetPlayer(agent);
    ControllerLog controller;
    agent->SetController(&controller);
    BaseCombatWeapon* knife = agent->GetWeaponInHands();
    ASSERT_NE(knife, nullptr);
    const Vec3 eye{0.0f, 16.0f, 0.0f};
    agent->SetAimPoint(&eye);
    agent->SetAimDirection(Vec3{1.0f, 0.0f, 0.0f});
    ASSERT_TRUE(agent->HandWork().StartKnifeThrow(1.0f));
    EXPECT_EQ(level->GetStatistics().knifeThrows, 1);
    EXPECT_EQ(agent->GetWeaponInHands(), knife);
    Run(0.6f);
    EXPECT_EQ(agent->GetWeaponInHands(), nullptr);
    EXPECT_EQ(agent->GetSlotWeapon(WEAPON_SLOT_KNIFE), nullptr);
    EXPECT_TRUE(knife->IsInWorld());
    EXPECT_TRUE(controller.Heard(0x1008));
    EXPECT_GT(knife->GetNode()->GetWorldPosition().x, 10.0f);
    // Nothing left to throw.
    Run(1.0f);
    EXPECT_FALSE(agent->HandWork().StartKnifeThrow(1.0f));
}

// ---------------------------------------------------------------------------
// Clothes

TEST_F(CombatActions, TakingABodysUniformChangesTheSkinInTwoCalls)
{
    Load("entity Actor Handler Agent AGNT 0 0 0 pack Kit\r\n"
         "entity Actor Sentry Sentry SNTR 10 0 0\r\n"
         "entity Actor Porter Porter PRTR -10 0 0\r\n");
    BaseCombatActor* agent = Actor("Agent");
    BaseCombatActor* sentry = Actor("Sentry");
    BaseCombatActor* porter = Actor("Porter");
    ASSERT_TRUE(agent && sentry && porter);
    // As the player, the agent's own clothes are the level's wear form.
    level->SetPlayer(agent);
    const int32_t ownForm = agent->GetSerial();
    ASSERT_EQ(level->GetWearFormId(), ownForm);
    ASSERT_NE(sentry->GetSerial(), ownForm);
    ControllerLog controller;
    agent->SetController(&controller);
    const auto wornItems = [this] {
        int32_t count = 0;
        for (int32_t i = 0; i < level->GetObjectCount(); ++i) {
            const ObjectTemplate* t = level->GetObject(i)->GetTemplate();
            count += t && std::string(t->GetName()) == "WearHandler" ? 1 : 0;
        }
        return count;
    };

    // A kind that is none of the agent's skins: the change starts, but the
    // second call refuses and nothing changes.
    ASSERT_TRUE(agent->Clothes().TakeClothes(porter));
    Run(1.2f);
    EXPECT_FALSE(agent->Clothes().TakeClothes(porter));
    EXPECT_EQ(agent->GetSkinIndex(), -1);
    EXPECT_EQ(wornItems(), 0);

    ASSERT_TRUE(agent->Clothes().TakeClothes(sentry));
    EXPECT_TRUE(controller.Heard(0x1000));
    Run(1.2f);
    EXPECT_TRUE(controller.Heard(0x2000));
    EXPECT_TRUE(agent->Clothes().TakeClothes(sentry));
    EXPECT_TRUE(controller.Heard(0x1001));
    EXPECT_EQ(agent->GetSkinIndex(), agent->GetActorTemplate()->FindSkinIndex("Sentry"));
    EXPECT_EQ(agent->GetActorKind(), sentry->GetActorKind());
    EXPECT_FALSE(agent->Clothes().IsSkinNude());
    EXPECT_TRUE(sentry->Clothes().IsSkinNude());
    EXPECT_EQ(wornItems(), 1) << "the agent's own clothes lie beside it";
    EXPECT_EQ(agent->GetSerial(), sentry->GetSerial()) << "the sentry's wear form, not the level's";
    EXPECT_FALSE(IsTimePaused()) << "the clock goes on after the change";
    // The weapons stay on the new model.
    for (int32_t slot = 0; slot < 3; ++slot)
        EXPECT_EQ(agent->GetSlotWeapon(slot)->GetModelNode().GetParentModelNode(), &agent->GetModelNode()) << slot;

    // Its own clothes put on again from the item they lie as, in two calls
    // too: the item goes, the kind comes back.
    Equipment* own = nullptr;
    for (int32_t i = 0; i < level->GetObjectCount() && !own; ++i)
        if (const ObjectTemplate* t = level->GetObject(i)->GetTemplate(); t && std::string(t->GetName()) == "WearHandler")
            own = static_cast<Equipment*>(level->GetObject(i));
    ASSERT_NE(own, nullptr);
    Run(0.5f);
    ASSERT_TRUE(agent->Clothes().PutOnClothes(own));
    Run(1.2f);
    EXPECT_TRUE(agent->Clothes().PutOnClothes(own));
    EXPECT_EQ(agent->GetSkinIndex(), -1);
    EXPECT_EQ(agent->GetActorKind(), 0x30001) << "a British soldier again";
    EXPECT_EQ(agent->GetSerial(), ownForm) << "in the level's wear form again";
    EXPECT_EQ(wornItems(), 0) << "the item is gone";
    EXPECT_FALSE(IsTimePaused());

    // A pistol whose hide cannot start (standing) keeps the change waiting:
    // the call comes back (it ran itself again without end).
    EXPECT_TRUE(agent->SelectWeapon(WEAPON_SLOT_PISTOL, 0));
    Run(0.5f);
    ASSERT_EQ(agent->GetWeaponInHands(), agent->GetSlotWeapon(WEAPON_SLOT_PISTOL));
    EXPECT_TRUE(agent->Clothes().TakeClothes(porter));
    EXPECT_EQ(agent->GetWeaponInHands(), agent->GetSlotWeapon(WEAPON_SLOT_PISTOL));

    // A clock stopped before a change stays stopped.
    PauseTime();
    EXPECT_TRUE(agent->Clothes().ChangeSkin(-1, nullptr, ~0u, 0));
    EXPECT_TRUE(IsTimePaused());
    ResumeTime();
    EXPECT_EQ(agent->GetSkinIndex(), -1);
    EXPECT_FALSE(agent->Clothes().ChangeActorModel("Nobody"));
}

// A uniform taken from a body looks as it did there: each of its meshes is
// shown as its named mesh of the body's model shows (or one of a list), the
// meshes under the wearer's backpack are hidden, and those a dead body's
// uniform does not show too. The clothes keep what was put on. Without a
// body the mask gives each mesh.
TEST_F(CombatActions, AUniformTakenLooksAsItDidOnTheBody)
{
    Load("pack Sack Rifle Pistol Knife backpack Backpack\r\n"
         "entity Actor Handler Agent AGNT 0 0 0 pack Sack\r\n"
         "entity Actor Sentry First SNT1 12 0 0\r\n"
         "entity Actor Sentry Second SNT2 -12 0 0\r\n"
         "entity Actor Sentry Third SNT3 0 0 12\r\n");
    BaseCombatActor* agent = Actor("Agent");
    ASSERT_NE(agent, nullptr);
    ASSERT_NE(agent->GetBackPack(), nullptr);
    const ModelInstance& worn = agent->GetModelNode().m_Model;
    const Model* model = worn.GetLoadedModel();
    ASSERT_NE(model, nullptr);
    const auto shown = [&](const char* mesh) { return worn.IsNodeEnabled(model->FindNode(mesh)); };
    const auto bit = [&](const char* mesh) { return 1u << model->FindNode(mesh); };

    struct Case {
        const char* body;
        const char* hidden[2];  // hidden on the body's model
        bool killed;
        bool knife, pistol, hand;  // shown on the agent
    };
    // The first change loads the uniform's model; the others keep it.
    const Case cases[] = {
        {"First", {"knife", "hand"}, false, false, true, false},
        {"Second", {"shoulder", "hand"}, false, true, false, false},
        {"Third", {nullptr, nullptr}, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        BaseCombatActor* body = Actor(c.body);
        ASSERT_NE(body, nullptr);
        for (const char* mesh : c.hidden)
            if (mesh)
                body->GetModelNode().m_Model.EnableNodeByName(mesh, false);
        if (c.killed) {
            const Vec3 back{0.0f, 0.0f, 1.0f};
            body->ReceiveHit(TAG_HEAD, HIT_BULLET, 500.0f, 6000.0f, &back, nullptr, 0);
            ASSERT_TRUE(body->GetStateFlags() & ACTOR_KILLED);
        }
        Run(0.5f);
        ASSERT_TRUE(agent->Clothes().TakeClothes(body));
        Run(1.2f);
        ASSERT_TRUE(agent->Clothes().TakeClothes(body));
        ASSERT_EQ(agent->GetSkinIndex(), agent->GetActorTemplate()->FindSkinIndex("Sentry"));
        EXPECT_EQ(shown("knife"), c.knife);
        EXPECT_EQ(shown("pistol"), c.pistol);
        EXPECT_EQ(shown("hand"), c.hand);
        EXPECT_FALSE(shown("backpack")) << "under the backpack";
        EXPECT_TRUE(shown("body")) << "no mesh of the uniform's";
        // The clothes as put on: the backpack's mesh, and a dead body's
        // hidden one, shown.
        EXPECT_TRUE(agent->Clothes().GetSavedMeshMask() & bit("backpack"));
        EXPECT_EQ((agent->Clothes().GetSavedMeshMask() & bit("hand")) != 0, c.killed);
    }

    // Without a body: each mesh of the uniform by its bit; the others as
    // they are.
    ASSERT_TRUE(agent->Clothes().ChangeSkin(agent->GetSkinIndex(), nullptr, bit("knife") | bit("hand"), 0));
    EXPECT_TRUE(shown("knife"));
    EXPECT_TRUE(shown("hand"));
    EXPECT_FALSE(shown("pistol"));
    EXPECT_FALSE(shown("backpack"));
    EXPECT_TRUE(shown("body"));
}

// ---------------------------------------------------------------------------
// Lock picking and the medikit

TEST_F(CombatActions, ALockIsPickedStandingAndAMedikitUsedCrouching)
{
    Load("entity Actor Handler Agent AGNT 0 0 0 pack Kit\r\n");
    BaseCombatActor* agent = Actor("Agent");
    ASSERT_NE(agent, nullptr);
    ControllerLog controller;
    agent->SetController(&controller);
    Animator& animator = agent->GetAnimator();
    const int32_t pick = animator.FindAnimation("LockPick_Stand2");
    ASSERT_GE(pick, 0);

    // The pick loops on the blenders until the level stops it.
    ASSERT_TRUE(agent->HandWork().StartLockPick());
    EXPECT_TRUE(agent->HandWork().IsPickingLock());
    EXPECT_TRUE(agent->GetStateFlags() & ACTOR_BUSY);
    Run(1.0f);
    EXPECT_TRUE(animator.IsPlaying(1, pick)) << "it loops";
    EXPECT_FALSE(agent->HandWork().StartLockPick()) << "busy with the lock";
    agent->HandWork().StopLockPick();
    EXPECT_FALSE(agent->HandWork().IsPickingLock());
    EXPECT_FALSE(agent->GetStateFlags() & ACTOR_BUSY);
    EXPECT_EQ(animator.GetStateIndex(), agent->GetActorTemplate()->m_iIdleState);
    Run(0.5f);

    // Standing, the medikit waits for the crouch; crouched, it runs its
    // event, the controller hearing its start and end.
    EXPECT_FALSE(agent->HandWork().UseMedikit());
    EXPECT_EQ(agent->GetPosture(), POSTURE_CROUCH);
    EXPECT_FALSE(controller.Heard(0x1005));
    Run(1.0f);
    EXPECT_TRUE(controller.Heard(0x1005));
    EXPECT_TRUE(agent->GetActionFlags() & ACTION_FLAG_MEDIKIT);
    Run(1.5f);
    EXPECT_TRUE(controller.Heard(0x1006));
    EXPECT_FALSE(agent->GetActionFlags() & ACTION_FLAG_MEDIKIT);
    EXPECT_FALSE(agent->GetStateFlags() & ACTOR_BUSY);

    // One interrupted while it waits does not run.
    agent->Movement().SetStandType(POSTURE_STAND);
    Run(1.0f);
    controller.events.clear();
    EXPECT_FALSE(agent->HandWork().UseMedikit());
    agent->HandWork().InterruptMedikit();
    Run(2.0f);
    EXPECT_FALSE(controller.Heard(0x1005));
}

// ---------------------------------------------------------------------------
// The agent's scene

// The demo's kinds, packs and state machine on a yard of the level writer's
// ground, with the demo level's yard crate and yard guard where the demo
// level has them.
TEST_F(CombatActions, TheAgentsSceneOnTheDemoKinds)
{
    LoadLevelText("yard", "area 512 512 -64 256\r\n"
                          "room Yard -200 0 -200 200 200 200\r\n"
                          "brush Models\\Props\\Ground.smf 0 0 0\r\n"
                          "brush Models\\crate.smf -120 0 0\r\n"
                          "pack Guard Rifle Pistol Knife pouch WeaponMagazine:RifleClip "
                          "pouch WeaponMagazine:PistolMagazine backpack Backpack item Weapon:F1\r\n"
                          "entity Actor GermanSoldier Guard1 GRD1 -100 0 -30 yaw 90 pack Guard weapon 1\r\n");
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> lines;
    EXPECT_TRUE(Tools::RunAgentScene(*level, now, [&lines](const std::string& line) { lines.push_back(line); }));
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
    EXPECT_EQ(lines.size(), 7u);
    EXPECT_EQ(level->GetStatistics().CloseKills(), 1);
    EXPECT_EQ(level->Bullets().GetExplosions().size(), 1u);
}

// ---------------------------------------------------------------------------
// Saves

// One object's record of a save, with the ids the save gave the object, its
// event-listener part and its node.
struct SavedObjectRecord {
    int32_t classId = 0;
    std::string templateName;
    std::vector<uint8_t> bytes;
    uint32_t ids[3] = {};
};

// Every actor and item of the level, actors first, each in a record of its
// own; the save ids start afresh.
std::vector<SavedObjectRecord> SaveLevelObjects(const std::vector<BaseEntity*>& objects)
{
    ClearSaveIds();
    std::vector<SavedObjectRecord> records;
    for (BaseEntity* object : objects) {
        SavedObjectRecord record;
        record.classId = object->GetClassId();
        if (const ObjectTemplate* t = object->GetTemplate())
            record.templateName = t->GetName();
        MemoryStreamWriter writer;
        EXPECT_TRUE(object->Store(&writer)) << object->GetName();
        record.bytes = writer.GetData();
        records.push_back(std::move(record));
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        records[i].ids[0] = SaveIdOf(objects[i]);
        records[i].ids[1] = SaveIdOf(static_cast<EventListener*>(objects[i]));
        records[i].ids[2] = objects[i]->GetNode() ? objects[i]->GetNode()->GetSerialId() : 0;
    }
    return records;
}

// The actors, then the items that actors hold or that lie in the level.
std::vector<BaseEntity*> SavedObjectsOf(const Level& level)
{
    std::vector<BaseEntity*> objects;
    for (int32_t i = 0; i < level.GetObjectCount(); ++i)
        if (ClassFamily(level.GetObject(i)->GetClassId()) == FAMILY_ACTOR)
            objects.push_back(level.GetObject(i));
    for (int32_t i = 0; i < level.GetObjectCount(); ++i)
        if (ClassFamily(level.GetObject(i)->GetClassId()) != FAMILY_ACTOR &&
            ClassFamily(level.GetObject(i)->GetClassId()) != FAMILY_TAG_POINT)
            objects.push_back(level.GetObject(i));
    return objects;
}

// Loads the records into the level as its load does: actors made by the
// 'AC' factory, items of their templates, each restored; then every
// PostLoad, then every AfterRestore. The objects in record order.
std::vector<BaseEntity*> LoadLevelObjects(Level& level, const std::vector<SavedObjectRecord>& records)
{
    ClearPointerRegistries();
    std::vector<BaseEntity*> objects;
    for (const SavedObjectRecord& record : records) {
        BaseEntity* object = nullptr;
        if (ClassFamily(record.classId) == FAMILY_ACTOR) {
            object = ObjectClassFactory::CreateObject(&record.classId);
            level.AddObject(object);
        } else {
            ObjectTemplateManager* manager = ObjectTemplateManager::FindByClassId(ClassFamily(record.classId));
            CreationParams held;
            object = manager ? level.CreateItem(record.templateName.c_str(), manager->GetName(), &held) : nullptr;
        }
        EXPECT_NE(object, nullptr) << record.templateName;
        if (!object)
            return objects;
        MemoryStreamReader reader(record.bytes);
        EXPECT_TRUE(object->Restore(&reader)) << record.templateName;
        objects.push_back(object);
    }
    for (BaseEntity* object : objects)
        object->PostLoad();
    for (BaseEntity* object : objects)
        object->AfterRestore();
    return objects;
}

// The first place where the two records differ other than by ids that
// stand for the same objects (a save id of the first save and the one of
// the second); -1 when there is none.
int64_t FirstRecordDifference(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second,
                              const std::map<uint32_t, uint32_t>& sameObject)
{
    if (first.size() != second.size())
        return static_cast<int64_t>(std::min(first.size(), second.size()));
    for (size_t i = 0; i < first.size(); ++i) {
        if (first[i] == second[i])
            continue;
        bool mapped = false;
        for (size_t start = i >= 3 ? i - 3 : 0; start <= i && start + 4 <= first.size() && !mapped; ++start) {
            uint32_t a = 0;
            uint32_t b = 0;
            std::memcpy(&a, &first[start], 4);
            std::memcpy(&b, &second[start], 4);
            const auto found = sameObject.find(a);
            if (found != sameObject.end() && found->second == b) {
                mapped = true;
                i = start + 3;
            }
        }
        if (!mapped)
            return static_cast<int64_t>(i);
    }
    return -1;
}

// The ids that name the same object in the two saves.
std::map<uint32_t, uint32_t> SameObjectIds(const std::vector<SavedObjectRecord>& first,
                                           const std::vector<SavedObjectRecord>& second)
{
    std::map<uint32_t, uint32_t> ids;
    for (size_t i = 0; i < first.size() && i < second.size(); ++i)
        for (int32_t k = 0; k < 3; ++k)
            ids[first[i].ids[k]] = second[i].ids[k];
    return ids;
}

constexpr const char* SAVER_PACK = "pack Saver Rifle Pistol Knife pouch WeaponMagazine:RifleClip "
                                   "pouch WeaponMagazine:PistolMagazine pouch Weapon:F1 pouch Weapon:F1 "
                                   "backpack Backpack item Weapon:F1\r\n";

// An agent carrying the sentry it killed, a rifleman with its rifle raised,
// a porter lying dead as a ragdoll: saved, loaded into a new level of the
// same hall and saved again, every record is the same but for the ids,
// which name the same objects; the references come back.
TEST_F(CombatActions, EveryActorRecordSavedLoadedIntoANewLevelAndSavedAgainIsTheSame)
{
    Load(std::string(SAVER_PACK) + "entity Actor Handler Agent AGNT 0 0 -20 pack Saver weapon 3\r\n"
                                   "entity Actor Sentry Sentry SNTR 0 0 0\r\n"
                                   "entity Actor Handler Rifleman RFLM -60 0 0 yaw 90 pack Saver weapon 1\r\n"
                                   "entity Actor Porter Porter PRTR 60 0 0\r\n");
    BaseCombatActor* agent = Actor("Agent");
    BaseCombatActor* sentry = Actor("Sentry");
    BaseCombatActor* rifleman = Actor("Rifleman");
    BaseCombatActor* porter = Actor("Porter");
    ASSERT_TRUE(agent && sentry && rifleman && porter);
    level->SetPlayer(agent);
    ASSERT_NE(agent->GetBackPack(), nullptr);
    ASSERT_TRUE(agent->CloseKill(sentry));
    Run(1.2f);
    ASSERT_TRUE(agent->PickupBody(sentry));
    const Vec3 back{0.0f, 0.0f, 1.0f};
    porter->ReceiveHit(TAG_HEAD, HIT_BULLET, 500.0f, 6000.0f, &back, nullptr, 0);
    ASSERT_TRUE(rifleman->SetWeaponRaised(true));
    Run(2.0f);
    ASSERT_EQ(agent->GetCarriedActor(), sentry);
    ASSERT_NE(porter->GetRagdollObject(), nullptr);
    ASSERT_TRUE(rifleman->IsReadyToFire());

    const std::vector<BaseEntity*> saved = SavedObjectsOf(*level);
    const std::vector<SavedObjectRecord> first = SaveLevelObjects(saved);

    // The new level of the same hall, without its entities; both levels
    // live meanwhile, as while a save is loaded.
    std::unique_ptr<Level> loading = LoadEmptyHall();
    ASSERT_NE(loading, nullptr);
    VaskTest::LogCapture log;
    const std::vector<BaseEntity*> loaded = LoadLevelObjects(*loading, first);
    ASSERT_EQ(loaded.size(), saved.size());
    EXPECT_EQ(loading->GetActorRestoreTable().Count(), 0) << "the last actor emptied the table";

    // Saved again and loaded into a third level, each record comes out as it
    // went in: what a load drops (transient flags, the queue) is gone from
    // the second save on.
    const std::vector<SavedObjectRecord> second = SaveLevelObjects(loaded);
    std::unique_ptr<Level> again = LoadEmptyHall();
    ASSERT_NE(again, nullptr);
    const std::vector<BaseEntity*> reloaded = LoadLevelObjects(*again, second);
    ASSERT_EQ(reloaded.size(), saved.size());
    const std::vector<SavedObjectRecord> third = SaveLevelObjects(reloaded);
    const std::map<uint32_t, uint32_t> same = SameObjectIds(second, third);
    ASSERT_EQ(third.size(), second.size());
    for (size_t i = 0; i < second.size(); ++i) {
        std::vector<uint8_t> secondBytes = second[i].bytes;
        std::vector<uint8_t> thirdBytes = third[i].bytes;
        // A ragdoll's own state is the physics layer's record: its bodies
        // start again from the saved matrices. The rest of the actor's
        // record holds.
        auto* actor = dynamic_cast<BaseActor*>(reloaded[i]);
        if (actor && actor->GetRagdoll()) {
            MemoryStreamWriter ragdoll;
            ASSERT_TRUE(actor->GetRagdoll()->Save(&ragdoll));
            const auto found = std::search(thirdBytes.begin(), thirdBytes.end(), ragdoll.GetData().begin(),
                                           ragdoll.GetData().end());
            ASSERT_NE(found, thirdBytes.end());
            const auto at = found - thirdBytes.begin();
            std::fill(found, found + static_cast<std::ptrdiff_t>(ragdoll.GetData().size()), 0);
            ASSERT_LE(at + ragdoll.GetData().size(), secondBytes.size());
            std::fill(secondBytes.begin() + at, secondBytes.begin() + at + static_cast<std::ptrdiff_t>(ragdoll.GetData().size()), 0);
        }
        EXPECT_EQ(FirstRecordDifference(secondBytes, thirdBytes, same), -1)
            << saved[i]->GetName() << " (" << second[i].templateName << ")";
    }
    EXPECT_FALSE(log.Contains("pointerID")) << log.Text();
    EXPECT_FALSE(log.Contains("for actor <")) << log.Text();
    again.reset();

    // What the first load kept: places, facings, health and flags but those
    // a load drops.
    for (size_t i = 0; i < 4; ++i) {
        auto* before = static_cast<BaseCombatActor*>(saved[i]);
        auto* after = static_cast<BaseCombatActor*>(loaded[i]);
        EXPECT_STREQ(after->GetName(), before->GetName());
        EXPECT_LT(Distance(after->GetModelNode().GetWorldPosition(), before->GetModelNode().GetWorldPosition()), 1e-3f)
            << before->GetName();
        if (!before->GetRagdoll()) {
            EXPECT_NEAR(after->GetYaw(), before->GetYaw(), 1e-4f) << before->GetName();
        }
        EXPECT_EQ(after->GetHealth(), before->GetHealth());
        EXPECT_EQ(after->GetStateFlags() & ~(ACTOR_KEEP_IDLE_MODE | ACTOR_BUSY | ACTOR_IN_ACTION | ACTOR_BODY_LOCKED |
                                             ACTOR_INPUT_LOCKED | ACTOR_REPORT_EVENT_END),
                  before->GetStateFlags() & ~(ACTOR_KEEP_IDLE_MODE | ACTOR_BUSY | ACTOR_IN_ACTION |
                                              ACTOR_BODY_LOCKED | ACTOR_INPUT_LOCKED | ACTOR_REPORT_EVENT_END))
            << before->GetName();
        EXPECT_EQ(after->GetPosture(), before->GetPosture());
        EXPECT_EQ(after->GetSerial(), before->GetSerial());
    }

    // The references: the carried body on its carrier, out of the world;
    // the weapons in their slots, the pouches and the backpack.
    auto* agent2 = static_cast<BaseCombatActor*>(loaded[0]);
    auto* sentry2 = static_cast<BaseCombatActor*>(loaded[1]);
    auto* rifleman2 = static_cast<BaseCombatActor*>(loaded[2]);
    auto* porter2 = static_cast<BaseCombatActor*>(loaded[3]);
    ASSERT_STREQ(agent2->GetName(), "Agent");
    EXPECT_EQ(agent2->GetCarriedActor(), sentry2);
    EXPECT_EQ(sentry2->GetModelNode().GetParentModelNode(), &agent2->GetModelNode());
    EXPECT_EQ(sentry2->GetModelNode().GetWorld(), nullptr);
    EXPECT_NE(agent2->GetModelNode().GetWorld(), nullptr);
    EXPECT_EQ(agent2->GetLevel(), loading.get());
    for (int32_t slot = 0; slot < 3; ++slot) {
        ASSERT_NE(agent2->GetSlotWeapon(slot), nullptr) << slot;
        EXPECT_EQ(agent2->GetSlotWeapon(slot)->GetOwner(), agent2);
        EXPECT_EQ(agent2->GetSlotWeapon(slot)->GetModelNode().GetParentModelNode(), &agent2->GetModelNode());
        EXPECT_STREQ(agent2->GetSlotWeapon(slot)->GetTemplate()->GetName(),
                     agent->GetSlotWeapon(slot)->GetTemplate()->GetName());
    }
    ASSERT_NE(agent2->GetBackPack(), nullptr);
    EXPECT_EQ(agent2->GetBackPack()->GetOwner(), agent2);
    ASSERT_NE(rifleman2->GetWeaponInHands(), nullptr);
    EXPECT_EQ(rifleman2->GetWeaponInHands(), rifleman2->GetSlotWeapon(WEAPON_SLOT_SHOULDER));
    EXPECT_TRUE(rifleman2->IsReadyToFire());
    for (int32_t pouch = 0; pouch < INVENTORY_SLOTS; ++pouch)
        EXPECT_EQ(rifleman2->Inventory().GetInventoryItem(pouch) != nullptr, rifleman->Inventory().GetInventoryItem(pouch) != nullptr)
            << pouch;
    ASSERT_NE(porter2->GetRagdollObject(), nullptr);
    EXPECT_TRUE(porter2->GetStateFlags() & ACTOR_KILLED);

    // The loaded scene goes on: the agent puts the body down.
    RunLevel(*loading, 0.5f);
    EXPECT_TRUE(agent2->DropActor(false));
    RunLevel(*loading, 1.5f);
    EXPECT_EQ(agent2->GetCarriedActor(), nullptr);
    EXPECT_NE(sentry2->GetModelNode().GetWorld(), nullptr);
    loading.reset();
    ClearPointerRegistries();
}

// What each actor wears comes back with a load: the agent in a skin drawn
// with a model of its own, the sentry stripped of his uniform, a rifleman
// in his own clothes (no skin at all), each on the model he wore with its
// skin and meshes, his weapons on it.
TEST_F(CombatActions, WhatEachActorWearsComesBackWithALoad)
{
    Load(std::string(SAVER_PACK) + "entity Actor Handler Agent AGNT 0 0 -20 pack Saver\r\n"
                                   "entity Actor Sentry Sentry SNTR 40 0 0\r\n"
                                   "entity Actor Handler Rifleman RFLM -60 0 0 pack Saver\r\n");
    BaseCombatActor* agent = Actor("Agent");
    BaseCombatActor* sentry = Actor("Sentry");
    ASSERT_TRUE(agent && sentry && Actor("Rifleman"));
    level->SetPlayer(agent);
    ASSERT_TRUE(agent->Clothes().ChangeActorModel("FieldGrey"));
    ASSERT_TRUE(sentry->Clothes().ChangeActorModel("nude"));
    agent->GetModelNode().m_Model.EnableNodeByName("knife", false);
    Run(0.5f);
    ASSERT_STREQ(agent->GetModelNode().m_Model.GetLoadedModel()->GetName(), "Models\\soldier.smf");
    ASSERT_TRUE(sentry->Clothes().IsSkinNude());

    const std::vector<BaseEntity*> saved = SavedObjectsOf(*level);
    const std::vector<SavedObjectRecord> records = SaveLevelObjects(saved);
    std::unique_ptr<Level> loading = LoadEmptyHall();
    ASSERT_NE(loading, nullptr);
    VaskTest::LogCapture log;
    const std::vector<BaseEntity*> loaded = LoadLevelObjects(*loading, records);
    ASSERT_EQ(loaded.size(), saved.size());
    for (size_t i = 0; i < 3; ++i) {
        auto* before = static_cast<BaseCombatActor*>(saved[i]);
        auto* after = static_cast<BaseCombatActor*>(loaded[i]);
        SCOPED_TRACE(before->GetName());
        ASSERT_STREQ(after->GetName(), before->GetName());
        const ModelInstance& was = before->GetModelNode().m_Model;
        const ModelInstance& is = after->GetModelNode().m_Model;
        EXPECT_EQ(after->GetSkinIndex(), before->GetSkinIndex());
        ASSERT_NE(is.GetLoadedModel(), nullptr);
        EXPECT_STREQ(is.GetLoadedModel()->GetName(), was.GetLoadedModel()->GetName());
        EXPECT_EQ(is.GetSkin(), was.GetSkin());
        EXPECT_EQ(is.GetEnabledNodes(), was.GetEnabledNodes());
        EXPECT_EQ(after->Clothes().IsSkinNude(), before->Clothes().IsSkinNude());
        for (int32_t slot = 0; slot < 3; ++slot)
            if (after->GetSlotWeapon(slot)) {
                EXPECT_EQ(after->GetSlotWeapon(slot)->GetModelNode().GetParentModelNode(), &after->GetModelNode())
                    << slot;
            }
    }
    EXPECT_FALSE(log.Contains("WARNING")) << log.Text();
    loading.reset();
    ClearPointerRegistries();
}

// A one-shot event that changes the condition (here "Cond_Draw", into
// "Pistol_Raise") and asks for the old one back keeps the old condition in
// both halves of the saved condition word, or -1 in the half its flag 0x8
// (high) or 0x10 (low) gives up; an event that does not ask keeps -1 in
// both. The word comes back with the actor from the level's save.
TEST_F(CombatActions, TheSavedConditionsHalvesComeBackWithTheLevelsSave)
{
    Load("entity Actor Handler Agent AGNT 0 0 0\r\n");
    BaseCombatActor* agent = Actor("Agent");
    ASSERT_NE(agent, nullptr);
    const AnimationStateMachine* machine = agent->GetAnimator().GetDefinition();
    ASSERT_NE(machine, nullptr);
    const int32_t raised = machine->FindCondition("Pistol_Raise");
    ASSERT_GT(raised, 0);
    struct Case {
        const char* what;
        int32_t flags;
        int32_t high, low;
    };
    const Case cases[] = {
        {"both halves kept", 0x4, 0, 0},
        {"the high half given up", 0x4 | 0x8, -1, 0},
        {"the low half given up", 0x4 | 0x10, 0, -1},
        {"no return asked", 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(agent->PlayEventAnimByName("Cond_Holster", 0));
        Run(0.2f);
        ASSERT_EQ(agent->GetAnimator().GetCondition(), 0);
        ASSERT_TRUE(agent->PlayEventAnimByName("Cond_Draw", c.flags));
        EXPECT_EQ(agent->GetAnimator().GetCondition(), raised);
        EXPECT_EQ(agent->GetAnimator().GetPendingCondition(), c.flags ? 0 : -1) << "the old condition waits";
        EXPECT_EQ(agent->GetSavedConditionHigh(), c.high);
        EXPECT_EQ(agent->GetSavedConditionLow(), c.low);

        MemoryStreamWriter writer;
        ASSERT_TRUE(level->SaveState(&writer));
        auto loaded = std::make_unique<Level>();
        MemoryStreamReader reader(writer.GetData());
        ASSERT_TRUE(loaded->LoadState(&reader));
        loaded->AfterLoad();
        BaseCombatActor* back = GameTest::FindCombatActor(*loaded, "Agent");
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetSavedConditionHigh(), c.high);
        EXPECT_EQ(back->GetSavedConditionLow(), c.low);
        loaded.reset();
        ClearPointerRegistries();
        Run(0.3f);
    }
}

// A throw saved half-way loads with the grenade back in its pouch and no
// throw running; a raise saved while its animation runs loads ready.
TEST_F(CombatActions, SavesMidThrowAndMidRaiseLoadSettled)
{
    Load(std::string(SAVER_PACK) + "entity Actor Handler Agent AGNT 0 0 0 pack Saver\r\n");
    BaseCombatActor* agent = Actor("Agent");
    ASSERT_NE(agent, nullptr);
    const int32_t pouch = agent->Inventory().FindGrenadeSlot();
    ASSERT_GE(pouch, 0);
    BaseItem* grenade = agent->Inventory().GetInventoryItem(pouch);
    const Vec3 eye{0.0f, 16.0f, 0.0f};
    agent->SetAimPoint(&eye);
    agent->SetAimDirection(Vec3{0.0f, 0.0f, 1.0f});
    ASSERT_TRUE(agent->HandWork().ThrowFromSlot(pouch, 0.5f));
    Run(0.2f);
    ASSERT_EQ(agent->GetPendingItem(), grenade);
    ASSERT_EQ(agent->Inventory().GetInventoryItem(pouch), nullptr);

    const std::vector<BaseEntity*> saved = SavedObjectsOf(*level);
    const std::vector<SavedObjectRecord> midThrow = SaveLevelObjects(saved);
    // The throw goes on where it was saved.
    EXPECT_EQ(agent->Inventory().GetInventoryItem(pouch), nullptr);
    EXPECT_EQ(agent->GetPendingItem(), grenade);
    {
        std::unique_ptr<Level> loading = LoadEmptyHall();
        ASSERT_NE(loading, nullptr);
        const std::vector<BaseEntity*> loaded = LoadLevelObjects(*loading, midThrow);
        ASSERT_EQ(loaded.size(), saved.size());
        auto* agent2 = static_cast<BaseCombatActor*>(loaded[0]);
        BaseItem* back = agent2->Inventory().GetInventoryItem(pouch);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back->GetTemplate()->GetName(), "F1");
        EXPECT_EQ(back->GetOwner(), agent2);
        EXPECT_EQ(agent2->GetPendingItem(), nullptr);
        EXPECT_EQ(agent2->GetPendingSlot(), -1);
        EXPECT_FALSE(agent2->GetActionFlags() & ACTION_FLAG_THROW_PENDING);
        EXPECT_FALSE(back->IsInWorld());
    }
    ClearPointerRegistries();

    Run(3.0f);
    ASSERT_TRUE(agent->SelectWeapon(WEAPON_SLOT_SHOULDER, 0));
    Run(1.0f);
    ASSERT_TRUE(agent->SetWeaponRaised(true));
    const std::vector<SavedObjectRecord> midRaise = SaveLevelObjects(SavedObjectsOf(*level));
    std::unique_ptr<Level> loading = LoadEmptyHall();
    ASSERT_NE(loading, nullptr);
    const std::vector<BaseEntity*> loaded = LoadLevelObjects(*loading, midRaise);
    ASSERT_FALSE(loaded.empty());
    auto* agent2 = static_cast<BaseCombatActor*>(loaded[0]);
    EXPECT_TRUE(agent2->IsReadyToFire());
    ASSERT_NE(agent2->GetWeaponInHands(), nullptr);
    EXPECT_EQ(agent2->GetWeaponInHands()->GetWeaponClass(), WEAPON_RIFLE);
    loading.reset();
    ClearPointerRegistries();
}

// Records of other versions and shapes, each made from a real record of the
// agent: what each reads, refuses or drops.
TEST_F(CombatActions, ActorRecordsOfOtherVersionsAndShapes)
{
    Load(std::string(SAVER_PACK) + "entity Actor Handler Agent AGNT 0 0 0 pack Saver weapon 2\r\n");
    BaseCombatActor* agent = Actor("Agent");
    ASSERT_NE(agent, nullptr);
    ClearSaveIds();
    MemoryStreamWriter baseWriter;
    RecordArchive baseRecord(&baseWriter);
    agent->BaseActor::Serialize(baseRecord);
    ASSERT_TRUE(baseRecord.Ok());
    MemoryStreamWriter writer;
    ASSERT_TRUE(agent->Store(&writer));
    const std::vector<uint8_t> record = writer.GetData();
    const size_t baseSize = baseWriter.GetData().size();
    ASSERT_GT(record.size(), baseSize);
    // The version byte follows the entity part (class id, save id, name,
    // unique id, listener id).
    constexpr size_t VERSION_AT = 4 + 4 + ENTITY_NAME_SIZE + 4 + 4;
    ASSERT_EQ(record[VERSION_AT], 3);

    auto restoreInto = [&](const std::vector<uint8_t>& bytes, Level& into) -> std::unique_ptr<BaseCombatActor> {
        auto actor = std::make_unique<BaseCombatActor>();
        actor->SetLevel(&into);
        MemoryStreamReader reader(bytes);
        if (!actor->Restore(&reader))
            return nullptr;
        return actor;
    };
    auto withVersion = [&](int8_t version, size_t cut) {
        std::vector<uint8_t> bytes(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(baseSize - cut));
        bytes.insert(bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(baseSize), record.end());
        bytes[VERSION_AT] = static_cast<uint8_t>(version);
        return bytes;
    };
    std::unique_ptr<Level> loading = LoadEmptyHall();
    ASSERT_NE(loading, nullptr);

    // The step-sound kind is the last byte of a version 3 base record, the
    // hands item the four before it (version 2 and later).
    std::vector<uint8_t> quiet = record;
    quiet[baseSize - 1] = 0;
    struct VersionCase {
        const char* what;
        std::vector<uint8_t> bytes;
        bool restores;
        uint8_t stepSoundKind;
    };
    const uint8_t defaultKind = BaseCombatActor().Movement().GetStepSoundKind();
    const VersionCase cases[] = {
        {"version 3", quiet, true, 0},
        {"version 2: no step-sound kind", withVersion(2, 1), true, defaultKind},
        {"version 1: no hands item either", withVersion(1, 5), true, defaultKind},
        {"version 4", withVersion(4, 0), false, 0},
        {"version 0", withVersion(0, 0), false, 0},
        {"cut short", std::vector<uint8_t>(record.begin(), record.begin() + 300), false, 0},
    };
    for (const VersionCase& c : cases) {
        VaskTest::LogCapture log;
        std::unique_ptr<BaseCombatActor> actor = restoreInto(c.bytes, *loading);
        ASSERT_EQ(actor != nullptr, c.restores) << c.what;
        if (actor) {
            EXPECT_EQ(actor->Movement().GetStepSoundKind(), c.stepSoundKind) << c.what;
            EXPECT_EQ(actor->GetHealth(), agent->GetHealth()) << c.what;
            EXPECT_EQ(actor->GetPosture(), agent->GetPosture()) << c.what;
        }
        if (c.bytes[VERSION_AT] == 4) {
            EXPECT_TRUE(log.Contains("WARNING: Invalid store version for BaseActor <4>")) << c.what;
        }
    }

    // A slot count of five reads five ids and keeps four; a count beyond
    // the data fails.
    std::vector<uint8_t> fiveSlots = record;
    fiveSlots[baseSize] = 5;
    const uint32_t extraId = 0x7777;
    const auto* extra = reinterpret_cast<const uint8_t*>(&extraId);
    fiveSlots.insert(fiveSlots.begin() + static_cast<std::ptrdiff_t>(baseSize + 4 + 16), extra, extra + 4);
    EXPECT_NE(restoreInto(fiveSlots, *loading), nullptr);
    std::vector<uint8_t> manySlots = record;
    manySlots[baseSize + 3] = 0x40;
    EXPECT_EQ(restoreInto(manySlots, *loading), nullptr);

    // A template nobody loaded: refused, named in the log.
    std::vector<uint8_t> unknown = record;
    const size_t nameAt = VERSION_AT + 1 + 4;
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(&unknown[nameAt])), "Handler");
    unknown[nameAt] = 'X';
    {
        VaskTest::LogCapture log;
        EXPECT_EQ(restoreInto(unknown, *loading), nullptr);
        EXPECT_TRUE(log.Contains("WARNING: Failed to find template for object class <Xandler>"));
    }
    // The entries of a load belong to the level that loads: the running
    // level's table stays empty whatever the loading one holds.
    EXPECT_GT(loading->GetActorRestoreTable().Count(), 0);
    EXPECT_EQ(level->GetActorRestoreTable().Count(), 0);
    loading.reset();
    ClearPointerRegistries();
}

// ---------------------------------------------------------------------------
// The "Actor" table

// The game folder under another home while it lives (the documents folder
// of the environment put aside).
class RagdollHomeFolder {
public:
    explicit RagdollHomeFolder(const std::string& home)
    {
        Keep("HOME", m_Home);
        Keep("XDG_DOCUMENTS_DIR", m_Documents);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DOCUMENTS_DIR");
    }
    ~RagdollHomeFolder()
    {
        Restore("HOME", m_Home);
        Restore("XDG_DOCUMENTS_DIR", m_Documents);
    }
    RagdollHomeFolder(const RagdollHomeFolder&) = delete;
    RagdollHomeFolder& operator=(const RagdollHomeFolder&) = delete;

private:
    static void Keep(const char* name, std::pair<bool, std::string>& kept)
    {
        const char* value = getenv(name);
        kept = {value != nullptr, value ? value : ""};
    }
    static void Restore(const char* name, const std::pair<bool, std::string>& kept)
    {
        if (kept.first)
            setenv(name, kept.second.c_str(), 1);
        else
            unsetenv(name);
    }
    std::pair<bool, std::string> m_Home;
    std::pair<bool, std::string> m_Documents;
};

TEST_F(CombatActions, TheActorTableFromALevelScript)
{
    LoadScripted("scripted",
                 "entity Actor Handler Agent AGNT 0 0 0 pack Kit weapon 2\r\n"
                 "entity Actor Sentry Sentry SNTR 60 0 0\r\n",
                 "function Level.t_type(a) return Actor.GetActorType(a) end\n"
           "function Level.t_nation(a) return Actor.GetActorNation(a) end\n"
           "function Level.t_settype(a) Actor.SetActorTypeId(a, Actor.ACTOR_TYPE_OFFICER, Actor.ACTOR_NATION_GERMAN)\n"
           "  return Actor.GetActorNation(a) + Actor.GetActorType(a) end\n"
           "function Level.t_raise(a, slot) local r = Actor.RaiseWeapon(a, slot)\n"
           "  if r == nil then return -1 end return r and 1 or 0 end\n"
           "function Level.t_fill(a) local n = 0\n"
           "  while Actor.PutWeaponAmmo(a, 'RifleClip') do n = n + 1 end\n"
           "  return n * 100 + Actor.GetEmptyPouch(a) end\n"
           "function Level.t_isactor(x) return Actor.IsActor(x) and 1 or 0 end\n"
           "function Level.t_skin(a) return Actor.ChangeActorSkin(a) == nil and 1 or 0 end\n"
           "function Level.t_weapon(a, slot, w) return Actor.GetWeapon(a, slot) == w and 1 or 0 end\n"
           "function Level.t_noweapon(a, slot) return Actor.GetWeapon(a, slot) == nil and 1 or 0 end\n"
           "function Level.t_kill(a) Actor.RecieveDamage(a, 1000) return Actor.IsDead(a) and 1 or 0 end\n"
           "function Level.t_nothing() local r = Actor.GetActorType(nil) return r == nil and 1 or 0 end\n"
                 "function Level.t_ragdoll(a, name, load) return Actor.SerializeRagdoll(a, name, load) and 1 or 0 end\n");
    ASSERT_FALSE(HasFatalFailure());
    Run(0.3f);
    BaseCombatActor* agent = Actor("Agent");
    BaseCombatActor* sentry = Actor("Sentry");
    ASSERT_TRUE(agent && sentry);
    const int32_t freePouches = [&] {
        int32_t n = 0;
        for (int32_t i = 0; i < INVENTORY_SLOTS; ++i)
            n += agent->Inventory().GetInventoryItem(i) ? 0 : 1;
        return n;
    }();

    const auto call = [&](const char* function, std::vector<ScriptCallValue> args) {
        return CallLevel(function, std::move(args));
    };
    const ScriptCallValue a = ScriptCallValue::Pointer(agent);
    int stray = 0;
    struct NumberCase {
        const char* function;
        std::vector<ScriptCallValue> args;
        int32_t expected;
    };
    const NumberCase cases[] = {
        {"t_type", {a}, 1},
        {"t_nation", {a}, 0x30000},
        {"t_raise", {a, ScriptCallValue::Integer(WEAPON_SLOT_FIBERWIRE)}, 0},
        {"t_raise", {a, ScriptCallValue::Integer(7)}, 0},
        {"t_isactor", {a}, 1},
        {"t_isactor", {ScriptCallValue::Pointer(agent->GetSlotWeapon(WEAPON_SLOT_PISTOL))}, 0},
        {"t_isactor", {ScriptCallValue::Pointer(&stray)}, 0},
        {"t_skin", {a}, 1},
        {"t_noweapon", {a, ScriptCallValue::Integer(5)}, 1},
        {"t_nothing", {}, 1},
        {"t_fill", {a}, freePouches * 100 - 1},
        {"t_settype", {a}, 0x20002},
    };
    for (const NumberCase& c : cases)
        EXPECT_EQ(call(c.function, c.args).value.i, c.expected) << c.function;
    EXPECT_EQ(agent->GetActorKind(), 0x20002);
    EXPECT_EQ(call("t_weapon", {a, ScriptCallValue::Integer(WEAPON_SLOT_PISTOL),
                                ScriptCallValue::Pointer(agent->GetSlotWeapon(WEAPON_SLOT_PISTOL))})
                  .value.i,
              1);
    EXPECT_EQ(call("t_kill", {ScriptCallValue::Pointer(sentry)}).value.i, 1);
    EXPECT_TRUE(sentry->GetStateFlags() & ACTOR_DOWN);

    // The ragdoll's state in a file of the game folder, and back; a name
    // that would leave the folder writes nothing.
    const std::string home = data.Path("home");
    std::filesystem::create_directories(home + "/Documents");
    const RagdollHomeFolder homeFolder(home);
    const ScriptCallValue s = ScriptCallValue::Pointer(sentry);
    const ScriptCallValue yes = ScriptCallValue::Boolean(true);
    const ScriptCallValue no = ScriptCallValue::Boolean(false);
    struct RagdollCase {
        const char* name;
        const ScriptCallValue* actor;
        ScriptCallValue load;
        int32_t expected;
    };
    const RagdollCase ragdollCases[] = {
        {"fall.rag", &s, no, 1},      {"fall.rag", &s, yes, 1},    {"missing.rag", &s, yes, 0},
        {"../fall.rag", &s, no, 0},   {"/tmp/fall.rag", &s, no, 0}, {"fall.rag", &a, no, 0},
    };
    for (const RagdollCase& c : ragdollCases) {
        VaskTest::LogCapture log;
        EXPECT_EQ(call("t_ragdoll", {*c.actor, ScriptCallValue::String(c.name), c.load}).value.i, c.expected) << c.name;
        if (std::string(c.name).find('/') != std::string::npos) {
            EXPECT_TRUE(log.Contains("leaves the game folder")) << c.name;
        }
    }
    const std::string saved = home + "/Documents/My Games/Korvex_HV/fall.rag";
    ASSERT_TRUE(std::filesystem::exists(saved));
    EXPECT_FALSE(std::filesystem::exists(home + "/Documents/My Games/fall.rag"));
    const std::string bytes = [&] {
        std::ifstream in(saved, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("GGAR"));
    EXPECT_EQ(static_cast<uint8_t>(bytes[5]), 1) << "version 256";

    // A file that does not fit the sentry is refused and he keeps the
    // ragdoll he has: one of a skeleton with a bone fewer (its count and
    // one matrix less after the node keys' speed, 1.0), one cut off
    // halfway, and ones whose numbers no ragdoll can take. A whole file of
    // his own is taken over by a new ragdoll, which the world steps.
    auto* ragdoll = static_cast<Ragdoll*>(sentry->GetRagdoll());
    ASSERT_NE(ragdoll, nullptr);
    const int32_t matrices = ragdoll->GetBoneMatrixCount();
    std::string count(8, '\0');
    const float speed = 1.0f;
    std::memcpy(&count[0], &speed, 4);
    std::memcpy(&count[4], &matrices, 4);
    const size_t at = bytes.find(count);
    ASSERT_NE(at, std::string::npos);
    std::string fewer = bytes;
    const int32_t less = matrices - 1;
    std::memcpy(&fewer[at + 4], &less, 4);
    fewer.erase(at + 8, 64);
    const auto write = [&](const char* name, const std::string& content) {
        std::ofstream(home + "/Documents/My Games/Korvex_HV/" + name, std::ios::binary) << content;
    };
    write("fewer.rag", fewer);
    write("half.rag", bytes.substr(0, bytes.size() / 2));
    // Numbers no ragdoll can take: a NaN in the first bone key's progress
    // (after the file's tag and version, the ragdoll's root record of 129
    // bytes, its record version and its key count, 28 bytes into the key),
    // and the torso's matrix (the first after the bone matrices) with an
    // axis of 3e23.
    const auto patched = [&](size_t offset, float value) {
        std::string damaged = bytes;
        std::memcpy(&damaged[offset], &value, 4);
        return damaged;
    };
    constexpr size_t KEYS_AT = 8 + 129 + 1;
    ASSERT_EQ(static_cast<int8_t>(bytes[KEYS_AT - 1]), RAGDOLL_RECORD_VERSION);
    ASSERT_GT(ragdoll->m_nKeys, 0) << "the sentry's ragdoll has interpolated bones";
    int32_t keys = 0;
    std::memcpy(&keys, &bytes[KEYS_AT], 4);
    ASSERT_EQ(keys, ragdoll->m_nKeys);
    write("nan.rag", patched(KEYS_AT + 4 + 28, std::numeric_limits<float>::quiet_NaN()));
    write("far.rag", patched(at + 8 + static_cast<size_t>(matrices) * 64, 3e23f));
    struct DamagedRagdoll {
        const char* name;
        const char* message;
    };
    const DamagedRagdoll damagedCases[] = {
        {"fewer.rag", "Restored ragdoll does not fit its skeleton"},
        {"half.rag", "Failed to load ragdoll state"},
        {"nan.rag", "WARNING: Damaged record: a number that is not finite is refused"},
        {"far.rag", "WARNING: Damaged ragdoll record: a body's place or motion lies out of reach"},
    };
    for (const DamagedRagdoll& c : damagedCases) {
        SCOPED_TRACE(c.name);
        VaskTest::LogCapture log;
        EXPECT_EQ(call("t_ragdoll", {s, ScriptCallValue::String(c.name), yes}).value.i, 0);
        EXPECT_TRUE(log.Contains("Failed to load ragdoll state")) << log.Text();
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_EQ(sentry->GetRagdoll(), ragdoll) << "he keeps his ragdoll";
        EXPECT_EQ(ragdoll->GetBoneMatrixCount(), matrices);
        EXPECT_EQ(sentry->GetModelNode().m_apAttachments[0], ragdoll);
        // The world steps him on, his bones in place.
        Run(0.2f);
        const Skeleton* skeleton = sentry->GetModelNode().m_Model.GetContext(0).m_pSkeleton;
        ASSERT_NE(skeleton, nullptr);
        for (int32_t b = 0; b < skeleton->GetBoneCount(); ++b)
            ASSERT_TRUE(IsFinite(skeleton->GetBone(b).m_Current)) << "bone " << b;
    }
    EXPECT_EQ(call("t_ragdoll", {s, ScriptCallValue::String("fall.rag"), yes}).value.i, 1);
    ASSERT_NE(sentry->GetRagdoll(), nullptr);
    EXPECT_EQ(sentry->GetModelNode().m_apAttachments[0], sentry->GetRagdoll());
    EXPECT_EQ(static_cast<Ragdoll*>(sentry->GetRagdoll())->GetBoneMatrixCount(), matrices);
    Run(1.0f);
}

// The switches, places, stairs, animations, inventory, backpack, hands
// items and wire cutting of the "Actor" table, each through the level
// script on the real level.
TEST_F(CombatActions, TheActorTablesActionsFromALevelScript)
{
    LoadScripted("actions",
                 "brush Models\\Props\\Fence.smf 0 0 150\r\n"
                 "entity Actor Handler Agent AGNT 0 0 0 pack Kit\r\n"
                 "entity Actor Sentry Sentry SNTR 60 0 0\r\n"
                 "entity Equipment Box Crate CRT1 -20 0 -20 world\r\n"
                 "entity Equipment Box Parcel CRT2 0 0 -6 world\r\n"
                 "entity Equipment Camera Cam CAM1 -40 0 0 world\r\n"
                 "entity Weapon Pistol Spare WPI2 -40 0 20 world\r\n"
                 "entity Container Backpack Pack CBP1 -30 0 30 world\r\n",
                 "function Level.on(a, f, ...) Actor[f](a, unpack(arg)) return 0 end\n"
                 "function Level.flag(a, f, ...) local r = Actor[f](a, unpack(arg))\n"
                 "  if r == nil then return -1 end return r and 1 or 0 end\n"
                 "function Level.num(a, f, ...) local r = Actor[f](a, unpack(arg))\n"
                 "  if r == nil then return -99 end return r end\n"
                 "function Level.obj(a, f, ...) return Actor[f](a, unpack(arg)) end\n"
                 "function Level.same(a, f, b, ...) return Actor[f](a, unpack(arg)) == b and 1 or 0 end\n"
                 "function Level.fromnode(a) return Actor.FromNode(Actor.GetNode(a)) == a and 1 or 0 end\n"
                 "function Level.dir(a) local x, y, z = Actor.GetDirection(a)\n"
                 "  if not (type(x) == 'float') then return -1 end\n"
                 "  return (x * x + z * z > 0.99 and x * x < 0.9) and 1 or 0 end\n");
    ASSERT_FALSE(HasFatalFailure());
    Run(0.3f);
    BaseCombatActor* agent = Actor("Agent");
    BaseCombatActor* sentry = Actor("Sentry");
    ASSERT_TRUE(agent && sentry);
    ASSERT_EQ(agent->GetWeaponInHands(), nullptr);
    const auto entity = [&](uint32_t id) {
        for (int32_t i = 0; i < level->GetObjectCount(); ++i)
            if (level->GetObject(i)->GetUniqueId() == id)
                return level->GetObject(i);
        return static_cast<BaseEntity*>(nullptr);
    };
    using V = ScriptCallValue;
    const V a = V::Pointer(agent);
    const V nil = V::Pointer(nullptr);
    const auto text = [](const char* s) { return V::String(s); };
    const auto number = [](int32_t n) { return V::Integer(n); };
    const auto real = [](float f) { return V::Float(f); };
    const V yes = V::Boolean(true);
    const V no = V::Boolean(false);

    // The switches of the second flag word, on and off; "EnablePickBody"
    // and "EnableFallDeath" switch the bit off when on.
    struct SwitchCase {
        const char* function;
        uint32_t bit;
        bool inverted;
    };
    const SwitchCase switches[] = {
        {"MarkAsTarget", ACTOR2_TARGET_MARK, false},    {"EnableHitFace", ACTOR2_HIT_FACE, false},
        {"SetMapHidden", ACTOR2_MAP_HIDDEN, false},     {"SetMarkAsFriend", ACTOR2_FRIEND_MARK, false},
        {"EnablePickBody", ACTOR2_NO_BODY_PICKUP, true}, {"EnableFallDeath", ACTOR2_KILLED_BY_FALL, true},
    };
    for (const SwitchCase& c : switches)
        for (bool on : {true, false}) {
            CallLevel("on", {a, text(c.function), V::Boolean(on)});
            EXPECT_EQ((agent->GetStateFlags2() & c.bit) != 0, on != c.inverted) << c.function << " " << on;
            CallLevel("on", {nil, text(c.function), V::Boolean(on)});
        }
    CallLevel("on", {a, text("MarkAsTarget"), yes});
    EXPECT_EQ(CallLevelNumber("flag", {a, text("IsMarkTarget")}), 1);
    EXPECT_EQ(CallLevelNumber("flag", {nil, text("IsMarkTarget")}), 0);

    // A negative floor is none (255); the model's skin variants.
    CallLevel("on", {a, text("SetCustomFloor"), number(3)});
    EXPECT_EQ(agent->GetCustomFloor(), 3);
    CallLevel("on", {a, text("SetCustomFloor"), number(-1)});
    EXPECT_EQ(agent->GetCustomFloor(), 255);
    EXPECT_EQ(CallLevelNumber("flag", {a, text("SetSkin"), number(0)}), 1);
    EXPECT_EQ(CallLevelNumber("flag", {a, text("SetSkin"), number(99)}), 0);
    EXPECT_EQ(CallLevelNumber("flag", {a, text("SetSkin"), number(-1)}), 0);

    // The node and back; a node of no actor gives nothing.
    EXPECT_EQ(CallLevelNumber("fromnode", {a}), 1);
    EXPECT_EQ(CallLevelNumber("num", {V::Pointer(entity(MakeFourCC("CRT1"))->GetNode()), text("FromNode")}),
              -99);

    // Stairs: the area marked and left.
    EXPECT_EQ(CallLevelNumber("flag", {a, text("EnterStairArea"), real(10), real(0), real(20), real(0), real(0),
                                       real(-1), yes}),
              1);
    EXPECT_TRUE(agent->GetStateFlags() & ACTOR_IN_STAIR_AREA);
    EXPECT_TRUE(agent->GetStateFlags() & ACTOR_STAIR_FROM_TOP);
    EXPECT_NEAR(agent->GetStairPoint().z, 20.0f, 1e-6f);
    EXPECT_NEAR(agent->GetStairDirection().z, -1.0f, 1e-6f);
    CallLevel("on", {a, text("LeaveStairArea")});
    EXPECT_FALSE(agent->GetStateFlags() & ACTOR_IN_STAIR_AREA);

    // Placed at once, turned by degrees; blended to a place facing a way.
    CallLevel("on", {a, text("SetTransform"), real(5), real(0), real(5), real(90)});
    EXPECT_NEAR(agent->GetModelNode().m_vPosition.x, 5.0f, 1e-4f);
    EXPECT_NEAR(agent->GetYaw(), 1.5707963f, 1e-5f);
    CallLevel("on", {a, text("BlendTransform"), real(15), real(0), real(5), real(1), real(0), real(0), real(4)});
    EXPECT_TRUE(agent->GetStateFlags() & ACTOR_MOVING_TO);
    Run(0.5f);
    EXPECT_FALSE(agent->GetStateFlags() & ACTOR_MOVING_TO);
    EXPECT_NEAR(agent->GetModelNode().m_vPosition.x, 15.0f, 0.5f);
    EXPECT_NEAR(agent->Movement().AngleToDirection(Vec3{1.0f, 0.0f, 0.0f}), 0.0f, 0.02f);
    CallLevel("on", {a, text("SetTransform"), real(0), real(0), real(0), real(0)});
    Run(0.2f);

    // A force waits for the ragdoll; a second one does not replace it.
    CallLevel("on", {a, text("ApplyForce"), real(0), real(100), real(0)});
    CallLevel("on", {a, text("ApplyForce"), real(7), real(0), real(0)});
    ASSERT_TRUE(agent->HasPendingForce());
    EXPECT_NEAR(agent->GetPendingForce().y, 100.0f, 1e-6f);
    EXPECT_NEAR(agent->GetPendingForce().x, 0.0f, 1e-6f);

    // A custom animation plays over the body and stops near its end; one
    // of a name the animations lack, or while one plays, is refused.
    EXPECT_EQ(CallLevelNumber("flag", {a, text("StartCustomAnim"), text("Nowhere"), real(0.1f)}), 0);
    EXPECT_EQ(CallLevelNumber("flag", {a, text("StartCustomAnim"), text("Wave"), real(0.1f)}), 1);
    EXPECT_TRUE(agent->GetStateFlags() & ACTOR_CUSTOM_ANIM);
    EXPECT_TRUE(agent->CustomAnim().IsPlaying());
    EXPECT_EQ(CallLevelNumber("flag", {a, text("StartCustomAnim"), text("Walk"), real(0.1f)}), 0);
    Run(1.0f);
    EXPECT_FALSE(agent->GetStateFlags() & ACTOR_CUSTOM_ANIM);
    EXPECT_EQ(CallLevelNumber("flag", {a, text("StartCustomAnim"), text("Walk"), real(0.1f)}), 1);
    Run(0.5f);
    EXPECT_TRUE(agent->CustomAnim().IsPlaying()) << "a looped one plays on";
    CallLevel("on", {a, text("StopCustomAnim")});
    EXPECT_FALSE(agent->GetStateFlags() & ACTOR_CUSTOM_ANIM);
    EXPECT_EQ(agent->GetAnimator().GetStateIndex(), agent->GetActorTemplate()->m_iIdleState);
    Run(0.3f);

    // An event by its name with its lock; a name the machine lacks.
    EXPECT_EQ(CallLevelNumber("flag", {a, text("StartEvent"), text("Nowhere"), yes}), 0);
    EXPECT_EQ(CallLevelNumber("flag", {a, text("StartEvent"), text("Rifle_Raise"), yes}), 1);
    EXPECT_NE(agent->GetAnimator().GetEventLock(), -1);
    Run(0.5f);
    EXPECT_EQ(agent->GetAnimator().GetEventLock(), -1);

    // A mesh switched off, kept in the saved mask unless asked not to.
    ModelInstance& model = agent->GetModelNode().m_Model;
    CallLevel("on", {a, text("EnableMesh"), text("body"), no});
    EXPECT_FALSE(model.IsNodeEnabled(0));
    EXPECT_EQ(agent->Clothes().GetSavedMeshMask() & 1u, 0u);
    CallLevel("on", {a, text("EnableMesh"), text("body"), yes, no});
    EXPECT_TRUE(model.IsNodeEnabled(0));
    EXPECT_EQ(agent->Clothes().GetSavedMeshMask() & 1u, 0u);

    // Pouch items by their ids: the camera, the spare pistol and a box.
    BaseEntity* camera = entity(MakeFourCC("CAM1"));
    BaseEntity* spare = entity(MakeFourCC("WPI2"));
    BaseEntity* crate = entity(MakeFourCC("CRT1"));
    ASSERT_TRUE(camera && spare && crate);
    int32_t pouch = 10;
    for (BaseEntity* item : {camera, spare, crate})
        EXPECT_EQ(CallLevelNumber("flag", {a, text("PutPouch"), number(pouch++), V::Pointer(item)}), 1);
    struct CarriedCase {
        const char* has;
        const char* remove;
        const char* id;
        const char* otherId;
    };
    const CarriedCase carried[] = {
        {"HasEquipment", "RemoveEquipment", "CAM1", "WPI2"},
        {"HasWeapon", "RemoveWeapon", "WPI2", "CAM1"},
        {"HasCustomEquipment", "RemoveCustomEquipment", "CRT1", "CAM1"},
    };
    EXPECT_EQ(CallLevelNumber("flag", {a, text("HasFotoCamera")}), 1);
    for (const CarriedCase& c : carried) {
        SCOPED_TRACE(c.has);
        EXPECT_EQ(CallLevelNumber("flag", {a, text(c.has), text(c.id)}), 1);
        EXPECT_EQ(CallLevelNumber("flag", {a, text(c.has), text(c.otherId)}), 0);
        EXPECT_EQ(CallLevelNumber("flag", {nil, text(c.has), text(c.id)}), 0);
        CallLevel("on", {a, text(c.remove), text(c.otherId)});
        EXPECT_EQ(CallLevelNumber("flag", {a, text(c.has), text(c.id)}), 1) << "another family stays";
        CallLevel("on", {a, text(c.remove), text(c.id)});
        EXPECT_EQ(CallLevelNumber("flag", {a, text(c.has), text(c.id)}), 0);
    }
    EXPECT_EQ(CallLevelNumber("flag", {a, text("HasFotoCamera")}), 0);
    EXPECT_EQ(entity(MakeFourCC("CAM1")), nullptr) << "a removed item is destroyed";

    // Weapons by class: the kit's pistol (1) and grenade (7); the
    // inventory cleared of them.
    EXPECT_EQ(CallLevelNumber("num", {a, text("GetNumWeaponOfClass"), number(1), no}), 1);
    EXPECT_EQ(CallLevelNumber("num", {a, text("GetNumWeaponOfClass"), number(7), no}), 1);
    EXPECT_EQ(CallLevelNumber("num", {nil, text("GetNumWeaponOfClass"), number(1), no}), 0);
    CallLevel("on", {a, text("ClearInventory"), no});
    EXPECT_EQ(CallLevelNumber("num", {a, text("GetNumWeaponOfClass"), number(1), no}), 0);
    EXPECT_EQ(CallLevelNumber("num", {a, text("GetNumWeaponOfClass"), number(7), no}), 0);
    EXPECT_EQ(agent->GetSlotWeapon(WEAPON_SLOT_SHOULDER), nullptr);
    EXPECT_EQ(agent->Inventory().FindFreeItemSlot(), 0);

    // The backpack put on and dropped where it hangs.
    BaseEntity* backpack = entity(MakeFourCC("CBP1"));
    ASSERT_NE(backpack, nullptr);
    EXPECT_EQ(CallLevelNumber("flag", {a, text("PutBackPack"), V::Pointer(backpack)}), 1);
    EXPECT_EQ(CallLevelNumber("same", {a, text("GetBackPack"), V::Pointer(backpack)}), 1);
    Run(0.1f);
    CallLevel("on", {a, text("DropBackPack")});
    EXPECT_EQ(agent->GetBackPack(), nullptr);
    auto* dropped = static_cast<BaseItem*>(backpack);
    EXPECT_TRUE(dropped->IsInWorld());
    EXPECT_EQ(dropped->GetOwner(), nullptr);
    EXPECT_LT(Distance(dropped->GetModelNode().GetWorldPosition(), agent->GetModelNode().GetWorldPosition()), 20.0f);

    // A box lifted into the hands at the lift's notification, then set
    // down at once.
    BaseEntity* parcel = entity(MakeFourCC("CRT2"));
    ASSERT_NE(parcel, nullptr);
    EXPECT_EQ(CallLevelNumber("flag", {a, text("HasPickupItem")}), 0);
    EXPECT_EQ(CallLevelNumber("flag", {a, text("PickupItem"), V::Pointer(parcel)}), 1);
    Run(1.2f);
    EXPECT_EQ(CallLevelNumber("same", {a, text("GetPickupItem"), V::Pointer(parcel)}), 1);
    EXPECT_EQ(static_cast<BaseItem*>(parcel)->GetOwner(), agent);
    EXPECT_FALSE(static_cast<BaseItem*>(parcel)->IsInWorld());
    EXPECT_EQ(CallLevelNumber("flag", {a, text("HasPickupItem")}), 1);
    EXPECT_EQ(CallLevelNumber("flag", {a, text("HasPickupItem"), text("BOX")}), 1);
    EXPECT_EQ(CallLevelNumber("flag", {a, text("HasPickupItem"), text("Suitcase")}), 0);
    CallLevel("on", {a, text("DropPickupItem"), yes});
    EXPECT_EQ(agent->GetHandsItem(), nullptr);
    EXPECT_TRUE(static_cast<BaseItem*>(parcel)->IsInWorld());
    EXPECT_EQ(static_cast<BaseItem*>(parcel)->GetOwner(), nullptr);
    Run(1.0f);

    // The fence (brush 2) cut at the "WireCut" event's notification; a
    // brush the world lacks refuses.
    Brush* fence = level->GetWorld()->FindBrushById(2);
    ASSERT_NE(fence, nullptr);
    EXPECT_EQ(CallLevelNumber("flag", {a, text("UseWirecut"), number(99)}), 0);
    EXPECT_EQ(CallLevelNumber("flag", {a, text("UseWirecut"), number(2)}), 1);
    EXPECT_EQ(fence->m_wFlags2 & BRUSH2_MOVED, 0) << "not before the wire falls";
    Run(1.2f);
    EXPECT_NE(fence->m_wFlags2 & BRUSH2_MOVED, 0);

    // A body's uniform: given unless the script forbids it.
    const V s = V::Pointer(sentry);
    EXPECT_EQ(CallLevelNumber("flag", {s, text("CanGetClothes")}), 1);
    CallLevel("on", {s, text("EnableUseCloth"), no});
    EXPECT_EQ(CallLevelNumber("flag", {s, text("CanGetClothes")}), 0);
    EXPECT_EQ(CallLevelNumber("flag", {nil, text("CanGetClothes")}), -1);

    // Damage given as a float hurts as much as it says (it was read as 0).
    CallLevel("on", {s, text("RecieveDamage"), real(20.5f)});
    EXPECT_LT(sentry->GetHealth(), 255);

    // The way the actor faces, turned half way between two axes: three
    // floats (they were cut to whole numbers).
    CallLevel("on", {a, text("SetTransform"), real(0), real(0), real(0), real(45)});
    Run(0.1f);
    EXPECT_EQ(CallLevelNumber("dir", {a}), 1);

    // Wrong calls are reported and read as nothing of their kind; the call
    // still answers.
    struct WrongCase {
        const char* function;
        std::vector<V> args;
        int32_t expected;
        const char* report;
    };
    int stray = 0;
    const WrongCase wrong[] = {
        {"IsDead", {a, number(7)}, 0, "Actor.IsDead: 2 arguments given, it takes 1"},
        {"IsDead", {number(5)}, -1, "Actor.IsDead: argument 1: an actor expected, got number"},
        {"IsDead", {V::Pointer(&stray)}, -1, "names no live entity"},
        {"RaiseWeapon", {a, text("one")}, 0, "Actor.RaiseWeapon: argument 2: a number expected, got string"},
        {"HasWeapon", {a, yes}, 0, "Actor.HasWeapon: argument 2: an id expected, got boolean"},
    };
    for (const WrongCase& c : wrong) {
        VaskTest::LogCapture log;
        std::vector<V> args = {c.args[0], text(c.function)};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        EXPECT_EQ(CallLevelNumber("flag", args), c.expected) << c.function;
        EXPECT_TRUE(log.Contains(c.report)) << c.function << ": " << log.Text();
    }
}


// ---------------------------------------------------------------------------
// Slots changed from outside the hands' animations

// One slot's weapons change actors (as the inventory windows swap them): a
// weapon held in hands is given from the hands and the one got back is
// held; a giver who gets nothing back is unarmed. A slot's weapon replaced,
// the weapon in hands taken away, a knife taken from the pouches, and the
// quiet-kill tools the actor carries.
TEST_F(CombatActions, WeaponsOfOneSlotChangeActorsAndHands)
{
    Load("entity Actor Handler One ONE1 0 0 0 pack Kit weapon 1\r\n"
         "entity Actor Handler Two TWO2 40 0 0 pack Kit\r\n");
    BaseCombatActor* one = Actor("One");
    BaseCombatActor* two = Actor("Two");
    ASSERT_TRUE(one && two);
    BaseCombatWeapon* rifleOne = one->GetSlotWeapon(WEAPON_SLOT_SHOULDER);
    BaseCombatWeapon* rifleTwo = two->GetSlotWeapon(WEAPON_SLOT_SHOULDER);
    BaseCombatWeapon* pistolOne = one->GetSlotWeapon(WEAPON_SLOT_PISTOL);
    BaseCombatWeapon* pistolTwo = two->GetSlotWeapon(WEAPON_SLOT_PISTOL);
    ASSERT_TRUE(rifleOne && rifleTwo && pistolOne && pistolTwo);
    ASSERT_EQ(one->GetWeaponInHands(), rifleOne);
    ASSERT_EQ(two->GetWeaponInHands(), nullptr);

    // Neither holds his pistol: they change slots.
    EXPECT_TRUE(one->SwapWeaponSlot(two, WEAPON_SLOT_PISTOL));
    EXPECT_EQ(one->GetSlotWeapon(WEAPON_SLOT_PISTOL), pistolTwo);
    EXPECT_EQ(two->GetSlotWeapon(WEAPON_SLOT_PISTOL), pistolOne);
    EXPECT_EQ(pistolOne->GetOwner(), two);
    EXPECT_EQ(one->GetWeaponInHands(), rifleOne);

    // One holds his rifle: he holds the other's now, shown, and the other
    // keeps the one he got in his slot.
    EXPECT_TRUE(two->SwapWeaponSlot(one, WEAPON_SLOT_SHOULDER));
    EXPECT_EQ(one->GetWeaponInHands(), rifleTwo);
    EXPECT_EQ(one->GetSlotWeapon(WEAPON_SLOT_SHOULDER), rifleTwo);
    EXPECT_FALSE(rifleTwo->GetModelNode().IsHidden());
    EXPECT_EQ(rifleTwo->GetOwner(), one);
    EXPECT_EQ(two->GetSlotWeapon(WEAPON_SLOT_SHOULDER), rifleOne);
    EXPECT_EQ(two->GetWeaponInHands(), nullptr);
    Run(0.5f);

    // Nothing comes back: the giver is unarmed.
    EXPECT_EQ(two->TakeWeaponFromSlot(WEAPON_SLOT_SHOULDER), rifleOne);
    EXPECT_TRUE(one->SwapWeaponSlot(two, WEAPON_SLOT_SHOULDER));
    EXPECT_EQ(one->GetWeaponInHands(), nullptr);
    EXPECT_FALSE(one->IsReadyToFire());
    EXPECT_EQ(one->GetSlotWeapon(WEAPON_SLOT_SHOULDER), nullptr);
    EXPECT_EQ(two->GetSlotWeapon(WEAPON_SLOT_SHOULDER), rifleTwo);
    Run(1.0f);

    // The weapon in hands replaced: the new one is held at once, the old
    // one handed back; replaced in a slot not in hands, only the slot.
    ASSERT_TRUE(two->SelectWeapon(WEAPON_SLOT_SHOULDER, 0));
    Run(0.5f);
    ASSERT_EQ(two->GetWeaponInHands(), rifleTwo);
    EXPECT_EQ(two->ReplaceSlotWeapon(WEAPON_SLOT_SHOULDER, rifleOne), rifleTwo);
    EXPECT_EQ(two->GetWeaponInHands(), rifleOne);
    EXPECT_EQ(rifleTwo->GetOwner(), nullptr);
    EXPECT_EQ(two->ReplaceSlotWeapon(WEAPON_SLOT_PISTOL, nullptr), pistolOne);
    EXPECT_EQ(two->GetSlotWeapon(WEAPON_SLOT_PISTOL), nullptr);
    EXPECT_EQ(two->GetWeaponInHands(), rifleOne);

    // Taken out of the hands (a vehicle takes it): out of its slot, no
    // owner, the actor unarmed; nothing more to take.
    EXPECT_EQ(two->RemoveWeaponInHands(), rifleOne);
    EXPECT_EQ(two->GetWeaponInHands(), nullptr);
    EXPECT_EQ(two->GetSlotWeapon(WEAPON_SLOT_SHOULDER), nullptr);
    EXPECT_EQ(rifleOne->GetOwner(), nullptr);
    EXPECT_EQ(two->RemoveWeaponInHands(), nullptr);

    // A knife from the pouches into the empty knife slot; none with it taken.
    BaseCombatWeapon* knife = two->TakeWeaponFromSlot(WEAPON_SLOT_KNIFE);
    ASSERT_NE(knife, nullptr);
    EXPECT_FALSE(two->TakeKnifeFromInventory());
    const int32_t pouch = two->Inventory().FindFreeItemSlot();
    ASSERT_TRUE(two->Inventory().SetItemSlot(pouch, knife));
    EXPECT_TRUE(two->TakeKnifeFromInventory());
    EXPECT_EQ(two->GetSlotWeapon(WEAPON_SLOT_KNIFE), knife);
    EXPECT_EQ(two->Inventory().GetInventoryItem(pouch), nullptr);
    EXPECT_FALSE(two->TakeKnifeFromInventory()) << "the slot is taken";

    // A wire and a bottle in a pouch; the bottle counts for a dose only
    // while it has one.
    EXPECT_FALSE(two->Inventory().HasFiberWire());
    EXPECT_FALSE(two->Inventory().HasChloroform(false));
    auto* wire = static_cast<BaseCombatWeapon*>(level->CreateItem("Wire", "Weapon", &level->GetDefaultParams()));
    auto* bottle = static_cast<BaseCombatWeapon*>(level->CreateItem("Bottle", "Weapon", &level->GetDefaultParams()));
    ASSERT_TRUE(wire && bottle);
    ASSERT_TRUE(two->Inventory().SetItemSlot(two->Inventory().FindFreeItemSlot(), wire));
    ASSERT_TRUE(two->Inventory().SetItemSlot(two->Inventory().FindFreeItemSlot(), bottle));
    bottle->m_iDoses = 0;
    EXPECT_TRUE(two->Inventory().HasFiberWire());
    EXPECT_TRUE(two->Inventory().HasChloroform(false));
    EXPECT_FALSE(two->Inventory().HasChloroform(true));
    bottle->m_iDoses = 1;
    EXPECT_TRUE(two->Inventory().HasChloroform(true));
}

// What fits what an actor carries: the template's weight limit (30), a free
// pouch, the backpack's room, one backpack, a hands item's event.
TEST_F(CombatActions, AnItemFitsOnlyWithinTheWeightAndTheRoomLeft)
{
    Load("pack Sack Rifle Pistol Knife backpack Backpack\r\n"
         "entity Actor Handler Agent AGNT 0 0 0 pack Kit\r\n"
         "entity Actor Handler Packer PACK 40 0 0 pack Sack\r\n");
    BaseCombatActor* agent = Actor("Agent");
    BaseCombatActor* packer = Actor("Packer");
    ASSERT_TRUE(agent && packer && packer->GetBackPack());
    const auto make = [&](const char* name, const char* family) {
        return level->CreateItem(name, family, &level->GetDefaultParams());
    };
    BaseItem* anvil = make("Anvil", "Equipment");
    BaseItem* camera = make("Camera", "Equipment");
    BaseItem* clip = make("RifleClip", "WeaponMagazine");
    BaseItem* backpack = make("Backpack", "Container");
    BaseItem* box = make("Box", "Equipment");
    BaseItem* f1 = make("F1", "Weapon");
    ASSERT_TRUE(anvil && camera && clip && backpack && box && f1);
    EXPECT_FALSE(agent->Inventory().CanPickupItem(anvil));
    EXPECT_TRUE(agent->Inventory().IsTooHeavy(anvil));
    EXPECT_TRUE(agent->Inventory().CanPickupItem(camera));
    EXPECT_TRUE(agent->Inventory().CanPickupItem(backpack));
    EXPECT_FALSE(packer->Inventory().CanPickupItem(backpack)) << "one backpack";
    EXPECT_TRUE(agent->Inventory().CanPickupItem(box)) << "its pickup event is there";
    // Pouches full: the camera, the clip and a grenade only fit a backpack.
    for (int32_t i = agent->Inventory().FindFreeItemSlot(); i >= 0; i = agent->Inventory().FindFreeItemSlot())
        ASSERT_TRUE(agent->Inventory().SetItemSlot(i, make("Wire", "Weapon")));
    for (int32_t i = packer->Inventory().FindFreeItemSlot(); i >= 0; i = packer->Inventory().FindFreeItemSlot())
        ASSERT_TRUE(packer->Inventory().SetItemSlot(i, make("Wire", "Weapon")));
    EXPECT_FALSE(agent->Inventory().CanPickupItem(camera));
    EXPECT_FALSE(agent->Inventory().CanPickupItem(clip));
    EXPECT_FALSE(agent->Inventory().CanPickupItem(f1));
    EXPECT_FALSE(agent->Inventory().IsTooHeavy(camera));
    EXPECT_TRUE(packer->Inventory().CanPickupItem(camera));
    EXPECT_TRUE(packer->Inventory().CanPickupItem(clip));
    EXPECT_FALSE(packer->Inventory().CanPickupItem(f1)) << "grenades go into pouches";
}

// What the AI hears where a thrown stone strikes.
// Every change of what an actor carries marks his inventory changed; the
// player's inventory handler hears of it with the player, or with nothing
// when the backpack comes off. What changes nothing, and another actor's
// changes, it does not hear.
TEST_F(CombatActions, ThePlayersInventoryHandlerHearsEachChangeOfWhatHeCarries)
{
    LoadScripted("heard",
                 "pack Sack Rifle Pistol Knife pouch WeaponMagazine:RifleClip backpack Backpack\r\n"
                 "entity Actor Handler Agent AGNT 0 0 0 pack Sack\r\n"
                 "entity Actor Sentry Sentry SNTR 60 0 0 pack Kit\r\n",
                 "t_player = 0 t_nobody = 0\n"
                 "function Level.t_inventory(event, actor, value)\n"
                 "  if actor == 0 then t_nobody = t_nobody + 1 else t_player = t_player + 1 end end\n"
                 "function Level.t_heard() local n = t_player * 100 + t_nobody\n"
                 "  t_player = 0 t_nobody = 0 return n end\n");
    ASSERT_FALSE(HasFatalFailure());
    Run(0.3f);
    BaseCombatActor* agent = Actor("Agent");
    BaseCombatActor* sentry = Actor("Sentry");
    ASSERT_TRUE(agent && sentry && agent->GetBackPack());
    BaseItem* clip = agent->Inventory().GetInventoryItem(0);
    ASSERT_NE(clip, nullptr);
    level->SetPlayer(agent);
    level->SetActionHandler(AH_PLAYER_INVENTORY, "t_inventory");

    struct Change {
        const char* what;
        BaseCombatActor* actor;
        std::function<void(CombatInventory&)> change;
        bool marked;
        // The handler's calls with the player (x 100) and with nothing.
        int32_t heard;
    };
    const Change changes[] = {
        {"a pouch emptied", agent, [](CombatInventory& c) { c.SetItemSlot(0, nullptr); }, true, 100},
        {"a pouch filled", agent, [&](CombatInventory& c) { c.SetItemSlot(INVENTORY_SLOTS - 1, clip); }, true, 100},
        {"no such pouch", agent, [&](CombatInventory& c) { c.SetItemSlot(INVENTORY_SLOTS, clip); }, false, 0},
        {"a carried item destroyed", agent,
         [&](CombatInventory& c) { c.DestroyCarriedItem(FAMILY_WEAPON_MAGAZINE, 0, clip->GetUniqueId()); }, true, 100},
        {"the backpack taken off", agent, [](CombatInventory& c) { c.TakeOffBackPack(); }, true, 1},
        {"no backpack to take off", agent, [](CombatInventory& c) { c.TakeOffBackPack(); }, false, 0},
        {"the inventory cleared", agent, [](CombatInventory& c) { c.ClearInventory(true); }, true, 100},
        {"an empty inventory cleared", agent, [](CombatInventory& c) { c.ClearInventory(true); }, false, 0},
        {"another actor's inventory cleared", sentry, [](CombatInventory& c) { c.ClearInventory(false); }, true, 0},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.actor->SetActionFlag(ACTION_FLAG_INVENTORY_CHANGED, false);
        c.change(c.actor->Inventory());
        EXPECT_EQ((c.actor->GetActionFlags() & ACTION_FLAG_INVENTORY_CHANGED) != 0, c.marked);
        EXPECT_EQ(CallLevelNumber("t_heard", {}), c.heard);
    }
    EXPECT_EQ(agent->GetSlotWeapon(WEAPON_SLOT_SHOULDER), nullptr);
    EXPECT_EQ(agent->Inventory().FindFreeItemSlot(), 0);
}

class StoneEarAI : public AIManagerBase {
public:
    void AddTypedSound(const Vec3& position, float radius, int32_t type, const TypedNoiseOptions*) override
    {
        if (type == SOUND_TYPE_STONE)
            heard.push_back({position, radius});
    }
    std::vector<std::pair<Vec3, float>> heard;
};

class StoneEarAILink : public AIManagerLink {
public:
    AIManagerBase* CreateAIManager(Level*) override { return ai = new StoneEarAI(); }
    StoneEarAI* ai = nullptr;
};

// A stone from a pouch: the throw event takes it into the hand, unshown,
// and lets it go from the hand along the aim; it flies, strikes the floor
// ahead and slides on along it, and the AI hears it where it struck, once. A throw too weak, or of a pouch with
// no stone, is refused.
TEST_F(CombatActions, AStoneThrownFromAPouchLandsAheadAndIsHeardWhereItStrikes)
{
    StoneEarAILink ears;
    g_AIManagerLink.Install(&ears);
    Load("entity Actor Handler Agent AGNT 0 0 0 pack Kit\r\n");
    BaseCombatActor* agent = Actor("Agent");
    ASSERT_TRUE(agent && ears.ai);
    auto* stone = static_cast<Equipment*>(level->CreateItem("Stone", "Equipment", &level->GetDefaultParams()));
    ASSERT_NE(stone, nullptr);
    const int32_t pouch = agent->Inventory().FindFreeItemSlot();
    ASSERT_TRUE(agent->Inventory().SetItemSlot(pouch, stone));
    EXPECT_FALSE(agent->HandWork().ThrowEquipmentFromSlot(pouch, 0.09f));
    EXPECT_FALSE(agent->HandWork().ThrowEquipmentFromSlot(pouch == 0 ? 1 : 0, 0.5f));
    const Vec3 from = agent->GetModelNode().GetWorldPosition();
    const Vec3 aim = Normalized(Vec3{0.0f, -0.3f, -1.0f});
    const Vec3 eye = from + Vec3{0.0f, 16.0f, 0.0f};
    agent->SetAimPoint(&eye);
    agent->SetAimDirection(aim);
    ASSERT_TRUE(agent->HandWork().ThrowEquipmentFromSlot(pouch, 0.5f));
    EXPECT_EQ(agent->Inventory().GetInventoryItem(pouch), nullptr);
    EXPECT_EQ(agent->GetPendingItem(), stone);
    Run(0.15f);
    EXPECT_FALSE(stone->IsInWorld()) << "in the hand";
    EXPECT_TRUE(stone->GetModelNode().IsHidden()) << "a stone is not shown in the hand";
    // Let go from the hand, above the floor; it strikes the floor first
    // some way ahead.
    const auto runUntil = [&](auto done, float seconds) {
        for (float t = 0.0f; t < seconds && !done(); t += HANDS_FRAME)
            Run(HANDS_FRAME);
        return done();
    };
    ASSERT_TRUE(runUntil([&] { return stone->IsInWorld(); }, 0.5f));
    const Vec3 letGo = stone->GetModelNode().GetWorldPosition();
    EXPECT_GT(letGo.y, from.y + 4.0f) << "from the hand";
    EXPECT_EQ(agent->GetPendingItem(), nullptr);
    EXPECT_EQ(stone->GetOwner(), nullptr);
    ASSERT_TRUE(runUntil([&] { return !stone->m_bThrown; }, 1.0f)) << "struck";
    const Vec3 struck = stone->GetModelNode().GetWorldPosition();
    Run(3.0f);
    const Vec3 lies = stone->GetModelNode().GetWorldPosition();
    EXPECT_LT(struck.z, from.z - 15.0f) << "ahead";
    EXPECT_LT(lies.z, struck.z + 1.0f) << "on along its way";
    EXPECT_LT(std::fabs(lies.y - from.y), 3.0f) << "on the floor";
    ASSERT_EQ(ears.ai->heard.size(), 1u);
    EXPECT_LT(Distance(ears.ai->heard[0].first, struck), 5.0f);
    EXPECT_GT(ears.ai->heard[0].second, 0.0f);
    EndScripted();
    level.reset();
    g_AIManagerLink.Install(nullptr);
}

// A reload's emptied magazine falls from the rifle at the notification
// with the rounds it still had, lies on the floor and goes after its time;
// picked up before, it stays.
TEST_F(CombatActions, AReloadLeavesItsEmptiedMagazineLyingOnTheFloor)
{
    Load("entity Actor Handler Agent AGNT 0 0 0 pack Kit weapon 1\r\n");
    BaseCombatActor* agent = Actor("Agent");
    ASSERT_NE(agent, nullptr);
    BaseCombatWeapon* rifle = agent->GetWeaponInHands();
    ASSERT_NE(rifle, nullptr);
    const struct {
        const char* what;
        int32_t rounds;
    } cases[] = {{"emptied", 0}, {"with rounds left", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rifle->SetAmmo(c.rounds);
        const int32_t before = level->Items().GetDroppedMagazineCount();
        ASSERT_TRUE(agent->ReloadFull(0, false));
        EXPECT_EQ(level->Items().GetDroppedMagazineCount(), before) << "not before the notification";
        Run(2.5f);
        ASSERT_EQ(level->Items().GetDroppedMagazineCount(), before + 1);
        WeaponMagazine* dropped = nullptr;
        for (int32_t i = 0; i < level->GetObjectCount(); ++i)
            if (auto* m = dynamic_cast<WeaponMagazine*>(level->GetObject(i)); m && m->m_bDropped && m->IsInWorld())
                dropped = m;
        ASSERT_NE(dropped, nullptr);
        EXPECT_EQ(dropped->m_wRounds, c.rounds);
        EXPECT_EQ(dropped->m_bEmpty, c.rounds == 0);
        EXPECT_LT(dropped->GetModelNode().GetWorldPosition().y, 2.0f) << "on the floor";
    }
    Run(61.0f);
    EXPECT_EQ(level->Items().GetDroppedMagazineCount(), 0) << "they go after their time";
}

// A crate gone to sleep on a parcel falls when the parcel is lifted into
// the hands: what rested on it is woken; one farther off sleeps on.
TEST_F(CombatActions, ACrateOnAParcelFallsWhenTheParcelIsLifted)
{
    Load("entity Actor Handler Agent AGNT 0 0 0 pack Kit\r\n"
         "entity Equipment Box Parcel CRT2 0 0 -6 world\r\n"
         "entity Equipment Crate Crate CRT3 20 0 -6 world\r\n"
         "entity Equipment Crate Far CRT4 60 0 -6 world\r\n");
    BaseCombatActor* agent = Actor("Agent");
    BaseItem* parcel = level->Items().FindItemByUID(MakeFourCC("CRT2"));
    BaseItem* crate = level->Items().FindItemByUID(MakeFourCC("CRT3"));
    BaseItem* far = level->Items().FindItemByUID(MakeFourCC("CRT4"));
    ASSERT_TRUE(agent && parcel && crate && far);
    Run(1.0f);
    // Asleep where it lay on the parcel's top, and one in the air far off.
    const Vec3 still{0.0f, 0.0f, 0.0f};
    const Vec3 top = parcel->GetModelNode().GetWorldPosition() + Vec3{0.0f, 5.0f, 0.0f};
    const struct {
        BaseItem* item;
        Vec3 at;
    } sleepers[] = {{crate, top}, {far, Vec3{60.0f, 5.0f, -6.0f}}};
    for (const auto& s : sleepers) {
        s.item->TakeOutOfWorld();
        s.item->PlaceInWorld(s.at, &still, nullptr, 0);
        s.item->EnableBody(false);
    }
    Run(1.0f);
    ASSERT_GT(crate->GetModelNode().GetWorldPosition().y, 4.0f) << "asleep in place";
    ASSERT_TRUE(agent->PickupItem(parcel, true));
    Run(3.0f);
    ASSERT_EQ(agent->GetHandsItem(), parcel);
    EXPECT_LT(crate->GetModelNode().GetWorldPosition().y, 2.0f) << "it fell";
    EXPECT_GT(far->GetModelNode().GetWorldPosition().y, 4.0f) << "out of reach, it sleeps on";
}

// The wire cutter from the backpack is in the hand from the cut's show
// notification to its hide notification; without one in the backpack the
// hand stays empty and the wire falls all the same.
TEST_F(CombatActions, TheWireCutterIsInTheHandWhileTheWireIsCut)
{
    Load("pack Sack Rifle Pistol Knife backpack Backpack item Equipment:Cutters\r\n"
         "entity Actor Handler Agent AGNT 0 0 0 pack Sack\r\n"
         "entity Actor Handler Other OTHR 40 0 0 pack Kit\r\n"
         "brush Models\\Props\\Fence.smf 0 0 -60\r\n"
         "brush Models\\Props\\Fence.smf 40 0 -60\r\n");
    const struct {
        const char* who;
        int32_t fence;
        bool tool;
    } cases[] = {{"Agent", 2, true}, {"Other", 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        BaseCombatActor* cutter = Actor(c.who);
        ASSERT_NE(cutter, nullptr);
        ASSERT_TRUE(cutter->HandWork().UseWirecut(c.fence));
        Run(0.15f);
        EXPECT_EQ(cutter->HandWork().GetHandTool() != nullptr, c.tool);
        if (c.tool) {
            EXPECT_EQ(cutter->HandWork().GetHandTool()->GetModelNode().GetParentModelNode(), &cutter->GetModelNode());
            EXPECT_FALSE(cutter->HandWork().GetHandTool()->GetModelNode().IsHidden());
        }
        Run(1.2f);
        EXPECT_EQ(cutter->HandWork().GetHandTool(), nullptr);
        Brush* fence = level->GetWorld()->FindBrushById(c.fence);
        ASSERT_NE(fence, nullptr);
        EXPECT_NE(fence->m_wFlags2 & BRUSH2_MOVED, 0);
    }
}

// Clothes that would change nothing: the sentry's uniform on the handler
// looks as on the body until a mesh differs; a Wear item compares by its
// mask; clothes of no skin of the template are no other clothes.
TEST_F(CombatActions, ClothesAreOtherOnlyWhenTheyWouldChangeSomething)
{
    Load("entity Actor Handler Agent AGNT 0 0 0 pack Kit\r\n"
         "entity Actor Sentry Sentry SNTR 10 0 0\r\n"
         "entity Actor Porter Porter PRTR -10 0 0\r\n");
    BaseCombatActor* agent = Actor("Agent");
    BaseCombatActor* sentry = Actor("Sentry");
    BaseCombatActor* porter = Actor("Porter");
    ASSERT_TRUE(agent && sentry && porter);
    EXPECT_TRUE(agent->Clothes().IsWearingOtherClothes(sentry)) << "another skin";
    EXPECT_FALSE(agent->Clothes().IsWearingOtherClothes(porter)) << "no skin of the handler";
    const int32_t skin = agent->GetActorTemplate()->FindSkinIndex("Sentry");
    ASSERT_GE(skin, 0);
    ASSERT_TRUE(agent->Clothes().ChangeSkin(skin, &sentry->GetModelNode().m_Model, 0, sentry->GetModelNode().m_Model.GetSkin()));
    EXPECT_TRUE(agent->Clothes().SameMeshes(agent->GetModelNode().m_Model, sentry->GetModelNode().m_Model));
    // Of the same variant too (the body's variant may be one the new
    // model lacks).
    sentry->GetModelNode().m_Model.SetSkin(agent->GetModelNode().m_Model.GetSkin(), 1);
    EXPECT_FALSE(agent->Clothes().IsWearingOtherClothes(sentry)) << "the same uniform, as it looks";
    sentry->GetModelNode().m_Model.EnableNodeByName("knife", false);
    EXPECT_TRUE(agent->Clothes().IsWearingOtherClothes(sentry)) << "a mesh differs";
    // A Wear item: the mask of what the agent shows now, and another.
    const uint32_t shown = agent->GetModelNode().m_Model.GetEnabledNodes();
    EXPECT_TRUE(agent->Clothes().MeshesMatchMask(shown));
    Equipment* wear = agent->Clothes().DropOwnClothes(agent->GetModelNode().GetWorldPosition());
    ASSERT_NE(wear, nullptr);
    wear->m_dwWearMeshMask = shown;
    EXPECT_FALSE(agent->Clothes().IsWearItemDifferent(wear));
    const Model* model = agent->GetModelNode().m_Model.GetLoadedModel();
    const int32_t knife = model ? model->FindNode("knife") : -1;
    ASSERT_GE(knife, 0);
    wear->m_dwWearMeshMask = shown ^ (1u << knife);
    EXPECT_FALSE(agent->Clothes().MeshesMatchMask(wear->m_dwWearMeshMask));
    EXPECT_TRUE(agent->Clothes().IsWearItemDifferent(wear));
}

}  // namespace
