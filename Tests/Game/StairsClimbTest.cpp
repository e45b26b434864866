// Stairs and ledges in a real level on the real terrain world and physics:
// a level script marks the stair areas from its triggers, the actor walks
// up a ladder through a floor 30 above the ground and down again off the
// floor's edge, and climbs crates.
#include "Game/level/ActorControl.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"
#include "GameTestSupport.h"
#include "LevelFolderTest.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr float STAIRS_FRAME = 1.0f / 30.0f;
constexpr uint32_t STAIRS_TEMPLATES = 0x53545253;  // 'STRS'

// The agent's skeleton halves; a stair loop, a short step at the stairs'
// head (its notification near its end) and one at their foot, and a climb
// with its two notifications and one for the level script near its end. The stair and climb events play standing and crouching.
const char* const STAIRS_MACHINE = GAME_TEST_AGENT_ANIMATOR_START R"(            animation "Stair_Loop" { startFrame = 235.0; endFrame = 259.0; loopStart = 235.0; loopEnd = 259.0; }
            animation "Step" { startFrame = 110.0; endFrame = 120.0; }
            animation "Climbing" { startFrame = 110.0; endFrame = 140.0; }
            animation "StepOff" { startFrame = 110.0; endFrame = 120.0; }
        }
    }
    statemachine {
        statenames { name = "Idle"; name = "Walk"; }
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
            state { stateID = 1; defcondition { animation { blenderID = 0; animID = 1; } animation { blenderID = 1; animID = 1; } } }
        }
        events {
            event "Stair_Bottom" {
                condition { stategroup { groupID = 0; fullGroup = true; }
                    animation { blenderID = 0; animID = 5; fadeinTime = 0.0; fadeoutTime = 0.0; }
                    animation { blenderID = 1; animID = 5; fadeinTime = 0.0; fadeoutTime = 0.0; } }
                condition { stategroup { groupID = 2; fullGroup = true; }
                    animation { blenderID = 0; animID = 5; fadeinTime = 0.0; fadeoutTime = 0.0; }
                    animation { blenderID = 1; animID = 5; fadeinTime = 0.0; fadeoutTime = 0.0; } }
            }
            event "Stair_Top" {
                condition { stategroup { groupID = 0; fullGroup = true; }
                    animation { blenderID = 0; animID = 3; fadeinTime = 0.0; fadeoutTime = 0.0; }
                    animation { blenderID = 1; animID = 3; fadeinTime = 0.0; fadeoutTime = 0.0; } }
                condition { stategroup { groupID = 2; fullGroup = true; }
                    animation { blenderID = 0; animID = 3; fadeinTime = 0.0; fadeoutTime = 0.0; }
                    animation { blenderID = 1; animID = 3; fadeinTime = 0.0; fadeoutTime = 0.0; } }
            }
            event "Climb" {
                condition { stategroup { groupID = 0; fullGroup = true; }
                    animation { blenderID = 0; animID = 4; fadeinTime = 0.0; fadeoutTime = 0.0; }
                    animation { blenderID = 1; animID = 4; fadeinTime = 0.0; fadeoutTime = 0.0; } }
            }
        }
        notifications {
            notification = "Stair_Top";
            notification = "ClimbStart";
            notification = "ClimbEnd";
            notification = "NotifyScript";
            numNotifys = 64;
            animation { AnimationID = 3; notify { NotificationID = 0; BlenderID = 0; Time = 118.0; } }
            animation { AnimationID = 4; notify { NotificationID = 1; BlenderID = 0; Time = 113.0; }
                                         notify { NotificationID = 2; BlenderID = 0; Time = 126.0; }
                                         notify { NotificationID = 3; BlenderID = 0; Time = 130.0; } }
        }
    }
}
)";

std::string StairsActorTemplate(const std::string& machine)
{
    return R"(root {
    templateClass = "Actor";
    Actor "Climber" {
        Class = "Combat";
        Render { model = "Models\\agent.smf"; }
        Tags { Torso = "spine01"; Head = "head"; Pistol = "pistol"; Shoulder = "shoulder"; Knife = "knife"; }
        Animation { StateMachine = ")" +
           machine + R"("; Stair { LoopBlenders = 0, 1; } Events { Weapon { } } }
        Properties { Type = "Soldier"; Nation = "British"; }
        Physics {
            Collision {
                default { offset = 0.0, 9.0, 0.0; radius = 4.0, 9.0, 4.0; }
                crouched { offset = 0.0, 6.0, 0.0; radius = 4.0, 6.0, 4.0; }
                sneak { offset = 0.0, 7.0, 0.0; radius = 4.0, 7.0, 4.0; }
                stair { offset = 0.0, 9.0, 0.0; radius = 3.0, 9.0, 3.0; }
                lay { offset = 0.0, 2.5, 0.0; radius = 4.0, 2.5, 9.0; }
            }
            gravity = 1.0;
        }
    }
}
)";
}

// A hall on the ground model with a floor 40 a side 30 above the ground,
// its south edge at z 40. The ladder's foot stands 5 inside that edge under
// the floor; its head is the floor's height there. The trigger at the
// foot marks the ladder from below, the landing at its head leaves it, the
// one by the north edge marks the way down off the floor, 5 beyond the edge. Three crates to climb: 10, 15 and 2.5
// high.
constexpr const char* STAIRS_HALL = "area 512 512 -64 256\r\n"
                                    "room Hall -200 0 -200 200 200 200\r\n"
                                    "brush Models\\Props\\Ground.smf 0 0 0\r\n"
                                    "brush Models\\Props\\Floor.smf 0 30 60 scale 2\r\n"
                                    "brush Models\\crate.smf 100 0 0\r\n"
                                    "brush Models\\crate.smf 140 0 0 scale 1.5\r\n"
                                    "brush Models\\crate.smf 180 0 0 scale 0.25\r\n"
                                    "trigger Foot FOOT -10 0 20 10 20 30 enter OnFoot\r\n"
                                    "trigger Landing LAND -10 35 40 10 50 60 enter OnLanding\r\n"
                                    "trigger Head HEAD -10 25 70 10 45 78 enter OnHead\r\n";

// The level script: each trigger marks its stair area for whoever enters;
// the animations' script notifications are printed.
constexpr const char* STAIRS_SCRIPT =
    "function Level.OnFoot(trigger, entity)\n"
    "  Actor.EnterStairArea(entity, 0, 30, 45, 0, 0, 1, false)\n"
    "end\n"
    "function Level.OnLanding(trigger, entity)\n"
    "  Actor.LeaveStairArea(entity)\n"
    "end\n"
    "function Level.OnHead(trigger, entity)\n"
    "  Actor.EnterStairArea(entity, 0, 30, 85, 0, 0, -1, true)\n"
    "end\n"
    "function Level.OnAnimScriptNotify(id, animation, frame)\n"
    "  print('anim: ' .. id .. ' ' .. animation .. ' ' .. frame)\n"
    "end\n";

class StairsLevel : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LoadCombatTemplates(STAIRS_TEMPLATES);
        ASSERT_FALSE(HasFatalFailure());
        const std::string machine = data.Put("stairs.vaskvs", STAIRS_MACHINE);
        const std::string kinds = data.Put("Stairs.vaskvs", StairsActorTemplate(machine));
        ASSERT_TRUE(LoadTemplateFile(STAIRS_TEMPLATES, kinds.c_str()));
        // A suitcase with the second stair loop, a box without one, and one
        // naming a loop the actors do not have.
        const std::string carried = data.Put("StairsCarried.vaskvs", R"(root { templateClass = "Equipment";
            Equipment "StairCase" { class = "CM"; model = "Models\\Items\\backpack.smf"; PickupAnim = "Box"; StairLoop = 1;
                Physics { collision { class = "box"; sides = 5.0, 6.0, 3.0; } weight = 20.0; } }
            Equipment "StairBox" { class = "CM"; model = "Models\\Items\\backpack.smf"; PickupAnim = "Box";
                Physics { collision { class = "box"; sides = 5.0, 6.0, 3.0; } weight = 20.0; } }
            Equipment "StairOdd" { class = "CM"; model = "Models\\Items\\backpack.smf"; PickupAnim = "Box"; StairLoop = 7;
                Physics { collision { class = "box"; sides = 5.0, 6.0, 3.0; } weight = 20.0; } } })");
        ASSERT_TRUE(LoadTemplateFile(STAIRS_TEMPLATES, carried.c_str()));
        host = std::make_unique<ScriptHost>();
        host->SetOutput(&scriptErrors);
        RegisterScriptModules();
    }
    void TearDown() override
    {
        if (level) {
            host->SetTable(nullptr);
            level->UnregisterScriptAPI();
            level.reset();
        }
        UnregisterScriptModules();
        host.reset();
        UnloadCombatTemplates(STAIRS_TEMPLATES);
        LevelFolderTest::TearDown();
    }

    // The hall with the entities and the level script, loaded as the game
    // loads a level.
    void LoadHall(const std::string& entities)
    {
        WriteLevel("stairs", std::string(STAIRS_HALL) + entities);
        ASSERT_FALSE(HasFatalFailure());
        std::ofstream(data.Path("Levels/stairs/stairs.lua")) << STAIRS_SCRIPT;
        level = std::make_unique<Level>();
        level->RegisterScriptAPI();
        ASSERT_TRUE(level->Load("stairs", true));
        ASSERT_TRUE(scriptErrors.lines.empty()) << scriptErrors.lines.front();
        Run(0.3f);
    }
    void Run(float seconds) { LevelFolderTest::Run(seconds, STAIRS_FRAME); }
    template <class Test>
    bool RunUntil(Test test, float seconds)
    {
        for (float t = 0.0f; t < seconds; t += STAIRS_FRAME) {
            if (test())
                return true;
            Run(STAIRS_FRAME);
        }
        return test();
    }
    static Vec3 At(const BaseActor* actor) { return const_cast<BaseActor*>(actor)->GetModelNode().GetWorldPosition(); }

    std::unique_ptr<ScriptHost> host;
    VaskTest::RecordingSink scriptErrors;
};

// ---------------------------------------------------------------------------
// Stairs

TEST_F(StairsLevel, TheActorGoesUpTheLadderFromItsFootAndDownOffTheFloorsEdge)
{
    // South of the foot, facing north (+z). A box 18 a side stands on the
    // floor beside the ladder's head, over the way up (as the crown of the
    // tree that stands through the demo's look-out floor does).
    LoadHall("entity Actor Climber Climber CLMB 0 0 5 yaw 180\r\n"
             "brush Models\\crate.smf -10 30 60 scale 1.8\r\n");
    BaseCombatActor* actor = Actor("Climber");
    ASSERT_NE(actor, nullptr);
    ASSERT_NEAR(At(actor).y, 0.0f, 0.5f);

    // Walking north it passes the foot's trigger, which marks the ladder,
    // and near the foot it turns onto the ladder by itself.
    actor->SetRequestedMoveMode(MOVE_FORWARD);
    ASSERT_TRUE(RunUntil([&] { return (actor->GetStateFlags() & ACTOR_ON_STAIRS) != 0; }, 6.0f)) << At(actor).z;
    EXPECT_TRUE(actor->GetStateFlags() & ACTOR_IN_STAIR_AREA);
    EXPECT_FALSE(actor->GetStateFlags() & ACTOR_STAIR_FROM_TOP);
    EXPECT_NEAR(actor->GetStairPoint().y, 30.0f, 0.01f);
    EXPECT_NEAR(At(actor).x, 0.0f, 0.5f);
    EXPECT_NEAR(At(actor).z, 45.0f, 2.0f);
    EXPECT_EQ(actor->GetPosture(), POSTURE_CROUCH) << "the way on crouches";

    // Once on, the loop waits paused until the actor moves.
    ASSERT_TRUE(RunUntil([&] { return !(actor->GetStateFlags() & (ACTOR_MOVING_TO | ACTOR_INPUT_LOCKED)); }, 4.0f));
    EXPECT_TRUE(actor->IsAnimatorPaused());
    actor->SetRequestedMoveMode(MOVE_IDLE);
    Run(0.2f);
    EXPECT_TRUE(actor->IsAnimatorPaused());
    const float before = At(actor).y;

    // Up: off the ladder at the head onto the floor.
    actor->SetRequestedMoveMode(MOVE_FORWARD);
    Run(STAIRS_FRAME * 2.0f);
    EXPECT_FALSE(actor->IsAnimatorPaused());
    ASSERT_TRUE(RunUntil([&] { return (actor->GetStateFlags() & ACTOR_LEFT_STAIRS_TOP) != 0; }, 8.0f))
        << At(actor).y;
    EXPECT_GE(At(actor).y, before);
    EXPECT_FALSE(actor->GetStateFlags() & ACTOR_ON_STAIRS);
    actor->SetRequestedMoveMode(MOVE_IDLE);
    ASSERT_TRUE(RunUntil([&] { return !(actor->GetStateFlags() & ACTOR_MOVING_TO); }, 5.0f));
    Run(1.0f);
    EXPECT_NEAR(At(actor).y, 30.0f, 1.0f) << "standing on the floor";
    EXPECT_NEAR(At(actor).z, 45.0f, 2.0f);
    EXPECT_EQ(actor->GetPosture(), POSTURE_STAND);
    EXPECT_FALSE(actor->GetStateFlags() & (ACTOR_INPUT_LOCKED | ACTOR_IN_ACTION));
    EXPECT_TRUE(actor->GetActorPhysics().m_dwFlags & ACTOR_GRAVITY);
    EXPECT_TRUE(actor->GetActorPhysics().m_dwFlags & ACTOR_COLLIDE);

    // North over the floor: the head's trigger marks the way down; walking
    // on toward it for four frames steps onto it, turned back to the floor.
    actor->SetRequestedMoveMode(MOVE_FORWARD);
    ASSERT_TRUE(RunUntil([&] { return (actor->GetStateFlags() & ACTOR_ON_STAIRS) != 0; }, 6.0f)) << At(actor).z;
    EXPECT_TRUE(actor->GetStateFlags() & ACTOR_STAIR_FROM_TOP);
    EXPECT_NEAR(At(actor).y, 30.0f, 1.5f);
    actor->SetRequestedMoveMode(MOVE_IDLE);
    ASSERT_TRUE(RunUntil([&] { return !(actor->GetStateFlags() & (ACTOR_MOVING_TO | ACTOR_INPUT_LOCKED)); }, 4.0f));
    EXPECT_NEAR(At(actor).z, 85.0f, 1.0f);
    EXPECT_GT(actor->GetModelNode().GetWorldMatrix().m[10], 0.9f) << "facing the floor (south)";

    // Down until the ground holds the actor for four frames.
    actor->SetRequestedMoveMode(MOVE_BACKWARD);
    ASSERT_TRUE(RunUntil([&] { return !(actor->GetStateFlags() & ACTOR_ON_STAIRS); }, 10.0f)) << At(actor).y;
    actor->SetRequestedMoveMode(MOVE_IDLE);
    Run(1.0f);
    EXPECT_NEAR(At(actor).y, 0.0f, 1.0f);
    EXPECT_NEAR(At(actor).z, 86.0f, 1.0f) << "a step back off the ladder";
    EXPECT_EQ(actor->GetPosture(), POSTURE_STAND);
    EXPECT_FALSE(actor->GetStateFlags() & (ACTOR_INPUT_LOCKED | ACTOR_IN_ACTION));
    EXPECT_TRUE(actor->GetActorPhysics().m_dwFlags & ACTOR_GRAVITY);
}

TEST_F(StairsLevel, StairEntriesThatDoNotHappen)
{
    LoadHall("entity Actor Climber Climber CLMB 0 30 60 yaw 180\r\n");
    BaseCombatActor* actor = Actor("Climber");
    ASSERT_NE(actor, nullptr);
    Run(0.5f);
    ASSERT_NEAR(At(actor).y, 30.0f, 1.0f);
    const Vec3 head{0.0f, 30.0f, 85.0f};
    const Vec3 down{0.0f, 0.0f, -1.0f};
    // A stair area is refused while moving to a point.
    actor->Movement().MoveTo(Vec3{0.0f, 30.0f, 80.0f}, 0.0f, 1.0f, false);
    EXPECT_FALSE(actor->Stairs().EnterArea(head, down, true));
    Run(1.5f);
    ASSERT_NEAR(At(actor).z, 80.0f, 1.0f);
    ASSERT_TRUE(actor->Stairs().EnterArea(head, down, true));

    // Standing at the edge facing the way down starts nothing: only
    // walking counts.
    Run(0.5f);
    EXPECT_FALSE(actor->GetStateFlags() & ACTOR_ON_STAIRS);
    // Walking in range but facing away (south) starts nothing either.
    actor->SetYaw(0.0f);
    Run(0.3f);
    actor->SetRequestedMoveMode(MOVE_FORWARD);
    Run(0.2f);
    actor->SetRequestedMoveMode(MOVE_IDLE);
    Run(0.2f);
    EXPECT_FALSE(actor->GetStateFlags() & ACTOR_ON_STAIRS);

    // Out of the area nothing starts or finishes.
    actor->Stairs().LeaveArea();
    EXPECT_FALSE(actor->GetStateFlags() & ACTOR_IN_STAIR_AREA);
    EXPECT_FALSE(actor->Stairs().Start(true));
    EXPECT_FALSE(actor->Stairs().Finish(true)) << "not on stairs";

    // Equipment is carried on stairs only when its template names a stair
    // loop; a weapon never is.
    struct Case {
        const char* name;
        const char* family;
        bool allowed;
    };
    const Case cases[] = {{"StairCase", "Equipment", true},
                          {"StairBox", "Equipment", false},
                          {"StairOdd", "Equipment", false},
                          {"Pistol", "Weapon", false}};
    for (const Case& c : cases) {
        BaseItem* item = level->CreateItem(c.name, c.family, nullptr);
        ASSERT_NE(item, nullptr) << c.name;
        EXPECT_EQ(ActorStairs::HandsItemAllowsStairs(item), c.allowed) << c.name;
    }
}

// The player at a ladder's head with no floor within 13 above it waits on
// the ladder, its animation paused.
TEST_F(StairsLevel, ThePlayerAtAHeadWithoutAFloorWaitsOnTheLadder)
{
    LoadHall("entity Actor Climber Climber CLMB -100 0 -110 yaw 180\r\n");
    BaseCombatActor* actor = Actor("Climber");
    ASSERT_NE(actor, nullptr);
    level->SetPlayer(actor);
    // A ladder to nowhere: its head at 30, no floor above it.
    ASSERT_TRUE(actor->Stairs().EnterArea(Vec3{-100.0f, 30.0f, -100.0f}, Vec3{0.0f, 0.0f, 1.0f}, false));
    actor->SetRequestedMoveMode(MOVE_FORWARD);
    ASSERT_TRUE(RunUntil([&] { return (actor->GetStateFlags() & ACTOR_ON_STAIRS) != 0; }, 6.0f)) << At(actor).z;
    ASSERT_TRUE(RunUntil([&] { return !(actor->GetStateFlags() & (ACTOR_MOVING_TO | ACTOR_INPUT_LOCKED)); }, 4.0f));
    actor->SetRequestedMoveMode(MOVE_FORWARD);
    Run(2.0f);
    EXPECT_TRUE(actor->GetStateFlags() & ACTOR_ON_STAIRS);
    EXPECT_TRUE(actor->IsAnimatorPaused());
    EXPECT_LT(std::fabs(At(actor).y - 30.0f), 21.2f);
    EXPECT_FALSE(actor->Stairs().Finish(false));
    level->SetPlayer(nullptr);
}

// On the demo level the agent, walked by its control, passes the yard
// ladder's foot (the level script marks the ladder), climbs to the look-out
// floor, walks to its north edge (marked the way down) and comes down.
TEST_F(StairsLevel, OnTheDemoLevelTheAgentClimbsTheYardLadderAndComesDown)
{
    levels->SetString("Levels\\");
    level = std::make_unique<Level>();
    level->RegisterScriptAPI();
    ASSERT_TRUE(level->Load("Demo", true));
    level->CreatePlayer(nullptr, nullptr);
    auto* agent = static_cast<BaseCombatActor*>(level->GetPlayer());
    ActorControl* control = level->GetActorControl();
    ASSERT_TRUE(agent && control);
    agent->StowWeaponNow();
    const float south = 3.14159265f;
    agent->SetPosition(Vec3{200.0f, 0.5f, 22.0f}, &south);
    Run(1.0f);
    ASSERT_NEAR(At(agent).y, 0.0f, 1.0f);

    control->OnAction(ACTOR_ACTION_MFRD, true);
    ASSERT_TRUE(RunUntil([&] { return (agent->GetStateFlags() & ACTOR_ON_STAIRS) != 0; }, 8.0f)) << At(agent).z;
    control->OnAction(ACTOR_ACTION_MFRD, false);
    ASSERT_TRUE(RunUntil([&] { return !(agent->GetStateFlags() & (ACTOR_MOVING_TO | ACTOR_INPUT_LOCKED)); }, 4.0f));
    control->OnAction(ACTOR_ACTION_MFRD, true);
    ASSERT_TRUE(RunUntil([&] { return (agent->GetStateFlags() & ACTOR_LEFT_STAIRS_TOP) != 0; }, 8.0f)) << At(agent).y;
    control->OnAction(ACTOR_ACTION_MFRD, false);
    ASSERT_TRUE(RunUntil([&] { return !(agent->GetStateFlags() & (ACTOR_MOVING_TO | ACTOR_INPUT_LOCKED)); }, 5.0f));
    Run(0.5f);
    EXPECT_NEAR(At(agent).y, 30.0f, 1.0f) << "on the look-out floor";

    control->OnAction(ACTOR_ACTION_MFRD, true);
    ASSERT_TRUE(RunUntil([&] { return (agent->GetStateFlags() & ACTOR_ON_STAIRS) != 0; }, 8.0f)) << At(agent).z;
    control->OnAction(ACTOR_ACTION_MFRD, false);
    ASSERT_TRUE(RunUntil([&] { return !(agent->GetStateFlags() & (ACTOR_MOVING_TO | ACTOR_INPUT_LOCKED)); }, 4.0f));
    control->OnAction(ACTOR_ACTION_MBRD, true);
    ASSERT_TRUE(RunUntil([&] { return !(agent->GetStateFlags() & ACTOR_ON_STAIRS); }, 10.0f)) << At(agent).y;
    control->OnAction(ACTOR_ACTION_MBRD, false);
    Run(1.0f);
    EXPECT_NEAR(At(agent).y, 0.0f, 1.0f) << "back on the ground";
    EXPECT_NEAR(At(agent).z, 86.0f, 1.5f);
    // The level script's transcript of the way, in its order.
    const std::vector<std::string> expected = {"Ladder: Player at the foot", "Ladder: Player on the look-out floor",
                                               "Ladder: Player at the floor's edge"};
    std::vector<std::string> said;
    for (const std::string& line : scriptErrors.lines)
        if (line.find("Ladder: ") != std::string::npos)
            said.push_back(line.substr(line.find("Ladder: "), line.find_last_not_of("\r\n") + 1 - line.find("Ladder: ")));
    EXPECT_EQ(said, expected);
}

// The demo level's script plays the agent's scene (Level.PlayAgentScene):
// its lines come in their order, and the level and the actors show each
// step afterwards: the impacts on the hall's crate, the guard killed and
// undressed, the agent in his uniform, the grenade gone off east of the
// look-out floor, the agent's control given back.
using DemoScene = StairsLevel;

TEST_F(DemoScene, TheLevelScriptPlaysTheAgentsScene)
{
    // Shots leave along the actors' aim, as in the game (not along the
    // barrel of the pistol in the agent's hand).
    g_ActorCombatLink.Install(GetCombatActorLink());
    levels->SetString("Levels\\");
    level = std::make_unique<Level>();
    level->RegisterScriptAPI();
    ASSERT_TRUE(level->Load("Demo", true));
    level->CreatePlayer(nullptr, nullptr);
    auto* agent = static_cast<BaseCombatActor*>(level->GetPlayer());
    BaseCombatActor* guard = Actor("Guard2");
    ASSERT_TRUE(agent && guard && level->GetActorControl());
    Run(0.5f);
    const int32_t skin = agent->GetSkinIndex();
    const size_t impacts = level->Bullets().GetImpacts().size();
    scriptErrors.lines.clear();

    int32_t started = 0;
    ASSERT_TRUE(level->CallLevelFunction("PlayAgentScene", nullptr, 0, &started));
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(level->GetActorControl()->IsScripted());
    ASSERT_TRUE(RunUntil([&] { return !level->GetActorControl()->IsScripted(); }, 90.0f));

    std::vector<std::string> said;
    for (const std::string& line : scriptErrors.lines)
        if (const size_t at = line.find("scene: "); at != std::string::npos)
            said.push_back(line.substr(at, line.find_last_not_of("\r\n") + 1 - at));
    const std::vector<std::string> expected = {
        "scene: begins",
        "scene: the agent draws its pistol in the hall",
        "scene: the agent fires at the hall's crate: 7 rounds left",
        "scene: the agent reloads its pistol: 8 rounds",
        "scene: the agent kills Guard2 with its knife",
        "scene: the agent shoulders the body",
        "scene: the agent puts the body down",
        "scene: the agent is on the ladder",
        "scene: the agent climbed up to the look-out floor",
        "scene: the agent throws a grenade eastward",
        "scene: the agent wears the dead guard's uniform",
        "scene: over",
    };
    EXPECT_EQ(said, expected);

    EXPECT_GT(level->Bullets().GetImpacts().size(), impacts) << "the shot hit the crate";
    ASSERT_FALSE(level->Bullets().GetExplosions().empty());
    EXPECT_STREQ(level->Bullets().GetExplosions().back().weapon.c_str(), "F1");
    EXPECT_GT(level->Bullets().GetExplosions().back().point.x, 205.0f) << "east of the look-out floor";
    EXPECT_TRUE(guard->GetStateFlags() & ACTOR_KILLED);
    EXPECT_TRUE(guard->Clothes().IsSkinNude());
    EXPECT_NE(agent->GetSkinIndex(), skin) << "the agent wears the uniform";
    EXPECT_EQ(agent->GetCarriedActor(), nullptr);
    EXPECT_FALSE(agent->GetStateFlags() & ACTOR_KILLED);
    EXPECT_EQ(level->GetStatistics().CloseKills(), 1);
    EXPECT_FALSE(level->GetActorControl()->IsScripted());
}

// The actions a level script walks and lays down actors with refuse what
// they cannot do: no actor, a posture out of range, a speed of 0, a point
// that is no number, a dead actor, something that is no actor. (The
// farmer's walk itself is seen in the game: this program's level has no
// ground outside the house.)
TEST_F(DemoScene, TheWalkAndPostureActionsRefuseWhatTheyCannotDo)
{
    levels->SetString("Levels\\");
    level = std::make_unique<Level>();
    level->RegisterScriptAPI();
    ASSERT_TRUE(level->Load("Demo", true));
    BaseCombatActor* walker = Actor("Guard2");
    BaseCombatActor* dead = Actor("Guard1");
    ASSERT_TRUE(walker && dead);
    Run(0.5f);
    dead->SetHealth(0);
    dead->SetDown(true);
    Run(0.2f);
    ASSERT_TRUE(dead->GetStateFlags() & ACTOR_KILLED);
    host->SetTable("ActorAction");
    using V = ScriptCallValue;
    const V w = V::Pointer(walker);
    struct Case {
        const char* function;
        std::vector<V> args;
        bool taken;
    };
    const Case cases[] = {
        {"SetPosture", {V::Pointer(nullptr), V::Integer(0)}, false},
        {"SetPosture", {w, V::Integer(4)}, false},
        {"SetPosture", {w, V::Integer(-1)}, false},
        {"SetPosture", {w}, false},
        {"SetPosture", {V::Pointer(dead), V::Integer(2)}, false},
        {"Queue", {w, V::Integer(-60), V::Integer(0), V::Integer(-20), V::Float(0.0f)}, false},
        {"Queue", {w, V::Float(std::nanf("")), V::Integer(0), V::Integer(-20)}, false},
        {"Queue", {V::Pointer(dead), V::Integer(-60), V::Integer(0), V::Integer(-20)}, false},
        {"Queue", {V::Pointer(level.get()), V::Integer(-60), V::Integer(0), V::Integer(-20)}, false},
        // And what they take: a point in the hall, and crouching.
        {"Queue", {w, V::Integer(-60), V::Integer(0), V::Integer(-20)}, true},
        {"SetPosture", {w, V::Integer(2)}, true},
    };
    for (const Case& c : cases) {
        V out = V::Integer(-99);
        ASSERT_TRUE(host->CallFunction(c.function, c.args.data(), static_cast<int32_t>(c.args.size()), &out, 1))
            << c.function;
        EXPECT_EQ(out.value.i, c.taken ? 1 : 0) << c.function << " with " << c.args.size() << " arguments";
    }
    host->SetTable(nullptr);
    EXPECT_TRUE(walker->GetStateFlags() & ACTOR_MOVING_TO);
    ASSERT_TRUE(RunUntil([&] { return !(walker->GetStateFlags() & ACTOR_MOVING_TO); }, 5.0f));
    walker->SetRequestedMoveMode(MOVE_IDLE);
    EXPECT_NEAR(At(walker).x, -60.0f, 2.0f) << "walked to the point";
    EXPECT_NEAR(At(walker).z, -20.0f, 2.0f);
    EXPECT_EQ(walker->GetPosture(), POSTURE_CROUCH);
    EXPECT_EQ(dead->Movement().GetQueuedWaypoints(), 0);
}

// The hall's guard fires three rounds at the hall's crate from the level
// script (Level.GuardFiresAtCrate, from the console in the game): those
// that hit meet the crate's surface (this program's level has no ground
// to catch a miss), and the log counts the rounds left.
TEST_F(DemoScene, TheHallGuardFiresAtTheCrateFromTheLevelScript)
{
    // Shots leave along the actors' aim, as in the game.
    g_ActorCombatLink.Install(GetCombatActorLink());
    levels->SetString("Levels\\");
    level = std::make_unique<Level>();
    level->RegisterScriptAPI();
    ASSERT_TRUE(level->Load("Demo", true));
    // Impacts are kept where the player's camera is near enough to see
    // them: the agent stands in the hall (this program's level has no
    // ground outside the house).
    level->CreatePlayer(nullptr, nullptr);
    ASSERT_NE(level->GetPlayer(), nullptr);
    const float east = 3.0f * 3.14159265f / 2.0f;
    static_cast<BaseCombatActor*>(level->GetPlayer())->SetPosition(Vec3{-70.0f, 0.5f, 10.0f}, &east);
    BaseCombatActor* guard = Actor("Guard2");
    ASSERT_TRUE(guard && guard->GetWeaponInHands());
    Run(0.5f);
    const int32_t rounds = guard->GetWeaponInHands()->GetAmmo();
    const size_t impacts = level->Bullets().GetImpacts().size();
    scriptErrors.lines.clear();
    int32_t fired = 0;
    ASSERT_TRUE(level->CallLevelFunction("GuardFiresAtCrate", nullptr, 0, &fired));
    EXPECT_EQ(fired, 1);
    Run(3.5f);
    ASSERT_GT(level->Bullets().GetImpacts().size(), impacts) << testing::PrintToString(scriptErrors.lines);
    for (size_t i = impacts; i < level->Bullets().GetImpacts().size(); ++i) {
        const BulletImpact& hit = level->Bullets().GetImpacts()[i];
        EXPECT_EQ(hit.kind, IMPACT_SURFACE);
        EXPECT_NEAR(hit.point.x, -30.0f, 8.0f) << "on the crate";
        EXPECT_NEAR(hit.point.z, -30.0f, 8.0f) << "on the crate";
    }
    const int32_t left = guard->GetWeaponInHands()->GetAmmo();
    EXPECT_EQ(left, rounds - 3);
    bool said = false;
    for (const std::string& line : scriptErrors.lines)
        said = said || line.find("demo: Guard2 fired at the hall's crate: " + std::to_string(left) + " rounds left") !=
                           std::string::npos;
    EXPECT_TRUE(said) << testing::PrintToString(scriptErrors.lines);

    // A dead guard fires no more.
    guard->SetHealth(0);
    guard->SetDown(true);
    Run(0.2f);
    ASSERT_TRUE(level->CallLevelFunction("GuardFiresAtCrate", nullptr, 0, &fired));
    EXPECT_EQ(fired, 0);
}

// ---------------------------------------------------------------------------
// Climbing

TEST_F(StairsLevel, LedgesFromThreeToFifteenHighAreClimbed)
{
    // Facing east (+x) before each crate: 10 and 15 high are climbed, 2.5
    // high is too low.
    LoadHall("entity Actor Climber Low LOWC 174.75 0 0 yaw 270\r\n"
             "entity Actor Climber Mid MIDC 91 0 0 yaw 270\r\n"
             "entity Actor Climber High HIGH 128.5 0 0 yaw 270\r\n");
    struct Case {
        const char* name;
        float top;
        bool climbs;
    };
    const Case cases[] = {{"Low", 2.5f, false}, {"Mid", 10.0f, true}, {"High", 15.0f, true}};
    for (const Case& c : cases) {
        BaseCombatActor* actor = Actor(c.name);
        ASSERT_NE(actor, nullptr) << c.name;
        ASSERT_LT(actor->GetModelNode().GetWorldMatrix().m[8], -0.9f) << c.name << " faces +x";
        const Vec3 start = At(actor);
        EXPECT_EQ(actor->StartClimb(), c.climbs) << c.name;
        if (!c.climbs)
            continue;
        EXPECT_TRUE(actor->GetStateFlags() & ACTOR_BODY_LOCKED) << c.name;
        EXPECT_FALSE(actor->StartClimb()) << c.name << ": already climbing";
        ASSERT_TRUE(RunUntil([&] { return !(actor->GetStateFlags() & ACTOR_BUSY); }, 4.0f)) << c.name;
        Run(1.0f);
        const Vec3 at = At(actor);
        EXPECT_NEAR(at.y, c.top, 1.0f) << c.name;
        EXPECT_GT(at.x, start.x + 4.0f) << c.name << " went onto the crate";
        EXPECT_EQ(actor->GetPosture(), POSTURE_STAND) << c.name;
        EXPECT_FALSE(actor->GetStateFlags() & (ACTOR_INPUT_LOCKED | ACTOR_BODY_LOCKED | ACTOR_IN_ACTION)) << c.name;
        EXPECT_TRUE(actor->GetActorPhysics().m_dwFlags & ACTOR_COLLIDE) << c.name;
    }
    // Each climb's script notification reached the level script with the
    // climber's id, the climb's animation and the frame it was at.
    std::vector<std::string> notified;
    for (const std::string& line : scriptErrors.lines)
        if (const size_t at = line.find("anim: "); at != std::string::npos)
            notified.push_back(line.substr(at, line.find_last_not_of("\r\n") + 1 - at));
    ASSERT_EQ(notified.size(), 2u) << testing::PrintToString(notified);
    for (size_t i = 0; i < notified.size(); ++i) {
        const std::string id = i == 0 ? "MIDC" : "HIGH";
        EXPECT_EQ(notified[i].substr(0, 20), "anim: " + id + " Climbing ") << notified[i];
        const float frame = std::stof(notified[i].substr(20));
        EXPECT_GE(frame, 130.0f);
        EXPECT_LT(frame, 132.0f);
    }

    // Crouching refuses and stands up; with no ledge ahead nothing happens.
    BaseCombatActor* low = Actor("Low");
    low->Movement().SetStandType(POSTURE_CROUCH);
    EXPECT_FALSE(low->StartClimb());
    EXPECT_EQ(low->GetPosture(), POSTURE_STAND);
    Run(1.0f);
    low->SetYaw(3.14159265f / 2.0f);
    Run(0.2f);
    EXPECT_FALSE(low->StartClimb()) << "open ground ahead";
}

// A game saved during the agent's climb onto the store room's crate of the demo
// level and loaded goes on with the climb: frame for frame the loaded agent
// goes where the saved one goes, and ends the climb as it does, standing on
// the crate with its input free and its physics back. Saved before the
// climb's start notification, between it and the end one, and on the move
// onto the top that follows (the lock then rides on the climb's animation
// fading out into the idle, or stopped and ending with the next frame).
TEST_F(StairsLevel, OnTheDemoLevelAClimbSavedOnTheWayEndsAfterTheLoadAsInTheGame)
{
    levels->SetString("Levels\\");
    level = std::make_unique<Level>();
    level->RegisterScriptAPI();
    ASSERT_TRUE(level->Load("Demo", true));
    level->CreatePlayer(nullptr, nullptr);
    auto* agent = static_cast<BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(agent, nullptr);
    agent->StowWeaponNow();
    Run(1.0f);
    const float east = -3.14159265f / 2.0f;
    const struct Case {
        const char* when;
        float after;
    } cases[] = {{"before the way up", 0.05f},
                 {"at the foot of the way up", 0.4f},
                 {"on the way onto the top, the climb's animation handing over", 0.9f},
                 {"on the way onto the top, the climb's animation over", 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        // Before the store room's crate (10 high, its west side at x 25),
        // facing it.
        agent->SetPosition(Vec3{21.0f, 0.5f, 70.0f}, &east);
        Run(1.0f);
        ASSERT_LT(agent->GetModelNode().GetWorldMatrix().m[8], -0.9f) << "faces +x";
        ASSERT_TRUE(agent->StartClimb());
        Run(c.after);
        ASSERT_TRUE(agent->GetStateFlags() & ACTOR_BUSY) << "still climbing";

        MemoryStreamWriter writer;
        ASSERT_TRUE(level->SaveState(&writer));
        auto loaded = std::make_unique<Level>();
        MemoryStreamReader reader(writer.GetData());
        ASSERT_TRUE(loaded->LoadState(&reader));
        loaded->AfterLoad();
        ClearPointerRegistries();
        auto* back = static_cast<BaseCombatActor*>(loaded->GetPlayer());
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(back->GetStateFlags() & ACTOR_BUSY);
        EXPECT_EQ(back->GetAnimator().GetEventLock(), agent->GetAnimator().GetEventLock());
        // Frame for frame to the climb's end and a second beyond it.
        float later = now;
        int after = -1;
        const uint32_t marks = ACTOR_BUSY | ACTOR_IN_ACTION | ACTOR_INPUT_LOCKED | ACTOR_BODY_LOCKED;
        for (int frame = 0; frame < 150 && after < 30 && !HasFailure(); ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            EXPECT_LT(Distance(At(back), At(agent)), 0.01f) << At(back).y << " " << At(agent).y;
            EXPECT_EQ(back->GetPosture(), agent->GetPosture());
            EXPECT_EQ(back->GetStateFlags() & marks, agent->GetStateFlags() & marks);
            EXPECT_EQ(back->GetAnimator().GetEventLock(), agent->GetAnimator().GetEventLock());
            EXPECT_EQ(back->GetActorPhysics().m_dwFlags & (ACTOR_GRAVITY | ACTOR_COLLIDE),
                      agent->GetActorPhysics().m_dwFlags & (ACTOR_GRAVITY | ACTOR_COLLIDE));
            if (after >= 0 || !(agent->GetStateFlags() & ACTOR_BUSY))
                ++after;
            later += STAIRS_FRAME;
            now = later;
            level->Update(later, STAIRS_FRAME);
            loaded->Update(later, STAIRS_FRAME);
        }
        EXPECT_EQ(after, 30) << "the climb ended";
        EXPECT_NEAR(At(back).y, 10.0f, 1.0f) << "on the crate";
        EXPECT_EQ(back->GetPosture(), POSTURE_STAND);
        EXPECT_FALSE(back->GetStateFlags() & marks) << std::hex << back->GetStateFlags();
        EXPECT_EQ(back->GetActorPhysics().m_dwFlags & (ACTOR_GRAVITY | ACTOR_COLLIDE), ACTOR_GRAVITY | ACTOR_COLLIDE);
        loaded.reset();
        ClearPointerRegistries();
        if (HasFailure())
            return;
    }
}

}  // namespace
