// The NPC brain's attention and reactions on a real AI manager without a
// level: how attention rises, falls and reaches the level script, which
// sound the brain reacts to and what it makes of it, the sight reaction,
// and the first reaction tasks: guard point, investigate point, look
// around, with their saved records.
#include "AI/framework/AIManager.h"
#include "AI/perception/AIMemory.h"
#include "AI/framework/AISettings.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/tasks/ReactionTasks.h"
#include "AI/framework/TaskTypeTable.h"
#include "AI/brain/VisionField.h"
#include "Core/FourCC.h"
#include "Game/actors/BaseActor.h"
#include "AITestSupport.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Game/templates/CustomParams.h"
#include "NPCBodyTestSupport.h"
#include "Script/ScriptHost.h"
#include "TestLogCapture.h"
#include "World/Node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Vask;

// A character standing where the test puts it, facing where it is turned.
class ReactingCharacter : public NPCCharacter {
public:
    Vec3 GetPosition() const override { return position; }
    float GetBodyYaw() const override { return yaw; }
    // The brain's body turns the character through this, and tests also write the yaw directly to
    // stand for a finished turn. The position is never changed from here: the character moves only
    // when a test moves it.
    void SetBodyAngles(float y, float, float) override { yaw = y; }
    bool WasDrawnThisFrame() const override { return true; }
    Vec3 position{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;
};

// The level that hears the brains' script calls; every room a brain names
// is one of its rooms.
struct ScriptCallLevel : AITest::RecordingLevel {
    bool HasVisArea(int32_t) const override { return true; }
    bool CallLevelFunction(const char* function, const ScriptCallValue* args, int32_t count) override
    {
        // Keeps the function's name, a blank and the second argument as a number, or nothing after
        // the blank when there are fewer than two arguments. The first argument is left out, so a
        // test cannot tell from the record who called.
        calls.push_back(std::string(function) + " " + (count > 1 ? std::to_string(args[1].value.i) : ""));
        return true;
    }
    std::vector<std::string> calls;
};

// Brains run here on a real manager with default settings that the tests adjust through actor. The
// settings and the task table are reached through globals, so both have to be in place before the
// manager and the first brain are made.
class BrainReactionTest : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        // The base sets up the AI clock first; the timers of the brains are measured against it.
        AITest::AIClockTest::SetUp();
        types.Init();
        g_opTaskTypeTable = &types;
        settings.UseDefaultsForMissing();
        g_opAISettings = &settings;
        actor = settings.GetActor();
        // The stone: a strange sound that raises the guard's attention
        // whatever the brain knows.
        SoundAttentionCondition& stone = actor->sounds[9];
        stone.attention = ATTENTION_GUARDER;
        stone.source = SOURCE_STRANGE_SOUND;
        stone.priority = 2;
        stone.conditionSetCount = 1;
        actor->sounds[0].priority = 2;  // the whistle ranks with the stone
        actor->sounds[2].priority = 3;  // a body's fall above both
        manager = std::make_unique<AIManager>(&level);
        // Gives the real navigation five waypoints along -z. The world it asks is a member of this
        // fixture, so it lives as long as the manager.
        NPCBodyTest::LoadWaypointCorridor(*manager, world);
    }
    void TearDown() override
    {
        // Brains go before the manager they were initialised with, and before their characters,
        // which are members and end later. The globals are cleared last, as a brain or the manager
        // may still read them while it is taken down.
        brains.clear();
        manager.reset();
        g_opAISettings = nullptr;
        g_opTaskTypeTable = nullptr;
        AITest::AIClockTest::TearDown();
    }
    // Makes a brain with a character of its own at the given place. Both sit behind unique_ptr, so
    // references from earlier calls stay valid when the vectors grow. characters.back() is the
    // newest brain's character, which the tests use to move or turn it.
    NPCBrain& MakeBrain(const Vec3& at = {0.0f, 0.0f, 0.0f})
    {
        characters.push_back(std::make_unique<ReactingCharacter>());
        characters.back()->position = at;
        brains.push_back(std::make_unique<NPCBrain>(characters.back().get(), nullptr, "npc"));
        // The cast names the overload that takes custom parameters, as a bare nullptr could match
        // more than one.
        EXPECT_TRUE(brains.back()->Init(manager.get(), static_cast<const CustomParams*>(nullptr)));
        // Lets the brain take in its character before a test sets attention or starts a task. The
        // clock does not move, so no timer has advanced.
        brains.back()->PreUpdate();
        return *brains.back();
    }
    // One tick in the order clock, PreUpdate, Tick, BodyUpdate. A long step is still a single
    // tick: Step(brain, 40) lets 40 s pass on the timers, but the brain thinks once and not 1200
    // times.
    void Step(NPCBrain& brain, float seconds = 1.0f / 30.0f)
    {
        g_fAITime += seconds;
        brain.PreUpdate();
        brain.Tick();
        brain.BodyUpdate();
    }
    // Hands the brain a sound as a perception; it is worked on in the next Step, so several can be
    // queued and weighed against each other.
    static void Hear(NPCBrain& brain, int32_t type, const Vec3& at, float loudness = 1.0f)
    {
        PerceptionEvent sound;
        sound.kind = SENSE_SOUND;
        sound.code = type;
        sound.position = at;
        // The event has only an integer word for the loudness, so the float's bits are copied. An
        // assignment would convert the number and give the reader a different value.
        std::memcpy(&sound.word2, &loudness, sizeof(loudness));
        brain.AddPerception(sound);
    }

    // A straight path of the length from the NPC along -z.
    Path* StraightPath(const NPCBrain& brain, float length)
    {
        auto* paths = manager->GetComponentAs<PathManager>(AI_PATH_MANAGER);
        const Vec3 from = brain.BaseNPC::GetPosition();
        const Vec3 line[2] = {from, from + Vec3{0.0f, 0.0f, -length}};
        // The path manager lives for the whole test, so each path gets a name of its own: line1,
        // line2 and so on. A repeated name could bring back an earlier path of another length.
        const std::string name = "line" + std::to_string(++m_iPaths);
        paths->AddStaticPath(name.c_str(), line, 2, false);
        // The path comes with a reference for the caller, who has to release it after handing it
        // on.
        return paths->MakeStaticPath(name.c_str());
    }

    ScriptCallLevel level;
    NavTest::World world;
    int m_iPaths = 0;
    TaskTypeTable types;
    LogicManager logic;
    AISettings settings;
    ActorSettings* actor = nullptr;
    std::unique_ptr<AIManager> manager;
    std::vector<std::unique_ptr<ReactingCharacter>> characters;
    std::vector<std::unique_ptr<NPCBrain>> brains;
};

// Attention rises to a higher level, and at the same level a stronger source replaces a weaker
// one. It does not go down by an ordinary request. The level script hears of a change of level,
// not of a change of source.
TEST_F(BrainReactionTest, AttentionRisesByLevelAndPriorityAndTellsTheLevelOfChanges)
{
    struct Case {
        const char* name;
        int32_t fromLevel;
        int32_t fromSource;
        int32_t level;
        int32_t source;
        int32_t expectLevel;
        int32_t expectSource;
        bool told;
    };
    const Case cases[] = {
        {"a rise", ATTENTION_RELAX, SOURCE_UNKNOWN, ATTENTION_GUARDER, SOURCE_STRANGE_SOUND, ATTENTION_GUARDER,
         SOURCE_STRANGE_SOUND, true},
        {"a stronger reason at the level", ATTENTION_GUARDER, SOURCE_DEAD_BODY, ATTENTION_GUARDER,
         SOURCE_COMBAT_ACTION, ATTENTION_GUARDER, SOURCE_COMBAT_ACTION, false},
        {"a weaker reason at the level", ATTENTION_GUARDER, SOURCE_COMBAT_ACTION, ATTENTION_GUARDER,
         SOURCE_STRANGE_SOUND, ATTENTION_GUARDER, SOURCE_COMBAT_ACTION, false},
        {"a lower level", ATTENTION_ALARM, SOURCE_COMBAT_ACTION, ATTENTION_GUARDER, SOURCE_COMBAT_ACTION,
         ATTENTION_ALARM, SOURCE_COMBAT_ACTION, false},
        {"a script forces it down", ATTENTION_ALARM, SOURCE_COMBAT_ACTION, ATTENTION_RELAX, SOURCE_DIRTY,
         ATTENTION_RELAX, SOURCE_DIRTY, true},
    };
    for (const Case& c : cases) {
        NPCBrain& brain = MakeBrain();
        // SOURCE_DIRTY forces the starting level whatever was there before; the second call then
        // puts the case's source on it.
        brain.SetAttention(c.fromLevel, SOURCE_DIRTY);
        brain.SetAttention(c.fromLevel, c.fromSource);
        // Switched on only after the starting state is set. Together with the clear below this
        // leaves only the call under test in the record.
        brain.SetModeFlags(brain.GetModeFlags() | MODE_NOTIFY_ATTENTION_CHANGE);
        level.calls.clear();
        brain.SetAttention(c.level, c.source);
        EXPECT_EQ(brain.GetAttention(), c.expectLevel) << c.name;
        EXPECT_EQ(brain.Attention().GetSource(), c.expectSource) << c.name;
        EXPECT_EQ(level.calls.size(), c.told ? 1u : 0u) << c.name;
        if (c.told) {
            EXPECT_EQ(level.calls[0], "OnChangedAttention " + std::to_string(c.expectLevel)) << c.name;
        }
        // The timer that lets attention fall runs as long as there is something to fall from, so
        // it has to stop when the level is RELAX.
        EXPECT_EQ(brain.Attention().GetTimer().IsRunning(), c.expectLevel != ATTENTION_RELAX) << c.name;
    }
    // Without the switch the level is not told.
    NPCBrain& quiet = MakeBrain();
    level.calls.clear();
    quiet.SetAttention(ATTENTION_ALARM, SOURCE_COMBAT_ACTION);
    EXPECT_TRUE(level.calls.empty());
}

// A reduce time of 0 in the settings stands for the base value, which the second round shows to
// behave like 40 s. It must not be used as a divisor.
TEST_F(BrainReactionTest, AttentionFallsOneLevelPerReduceTimeAndAZeroTimeIsTheBaseValue)
{
    for (const float reduceTime : {40.0f, 0.0f}) {
        actor->attentionReduceTime = reduceTime;
        NPCBrain& brain = MakeBrain();
        brain.SetAttention(ATTENTION_ALARM, SOURCE_COMBAT_ACTION);
        EXPECT_FLOAT_EQ(brain.Attention().GetValue(), 1.0f) << reduceTime;
        // One second is far from the 40 s, so the level holds. With a zero time taken as it
        // stands, the value would be a division by 0, which the NaN check catches.
        Step(brain, 1.0f);
        EXPECT_EQ(brain.GetAttention(), ATTENTION_ALARM) << reduceTime;
        EXPECT_FALSE(std::isnan(brain.Attention().GetValue())) << reduceTime;
        // This makes 41 s since the alarm began and so passes the 40 s. The level drops by one
        // step only, and its timer starts again for the next.
        Step(brain, 40.0f);
        EXPECT_EQ(brain.GetAttention(), ATTENTION_GUARDER) << reduceTime;
        EXPECT_EQ(brain.Attention().GetSource(), SOURCE_REDUCE) << reduceTime;
        // GUARDER needs a whole reduce time of its own, hence another 41 s before RELAX is
        // reached.
        Step(brain, 41.0f);
        EXPECT_EQ(brain.GetAttention(), ATTENTION_RELAX) << reduceTime;
        EXPECT_FALSE(brain.Attention().GetTimer().IsRunning()) << reduceTime;
    }
    // The inverse of the value: the level and how long ago its timer began.
    int32_t to = -1;
    float ago = 0.0f;
    // ALARM covers the values from 1.0 down to 0.5 over the reduce time. For 0.9 that is 0.1 of
    // 0.5, a fifth of 40 s, so the timer began 8 s ago.
    AttentionFromValue(0.9f, 40.0f, &to, &ago);
    EXPECT_EQ(to, ATTENTION_ALARM);
    EXPECT_NEAR(ago, 8.0f, 1e-4f);
    // GUARDER starts at 0.5: a value of 0.3 lies 0.2 below it, two fifths of the way, which makes
    // 16 s.
    AttentionFromValue(0.3f, 40.0f, &to, &ago);
    EXPECT_EQ(to, ATTENTION_GUARDER);
    EXPECT_NEAR(ago, 16.0f, 1e-4f);
    // A low value gives RELAX, here with a reduce time of 0. The time is not checked, as no timer
    // runs at that level.
    AttentionFromValue(0.2f, 0.0f, &to, &ago);
    EXPECT_EQ(to, ATTENTION_RELAX);
}

TEST_F(BrainReactionTest, TheBrainReactsToTheSoundOfHighestPriorityThenTheNearest)
{
    struct Case {
        const char* name;
        int32_t firstType;
        Vec3 first;
        int32_t secondType;
        Vec3 second;
        Vec3 heard;
    };
    // Types 10 and 1 share priority 2 after SetUp, so distance decides between them. Type 3 has
    // priority 3 and wins from 200 away over a sound at 20. Type 13 loses although it is nearest.
    const Case cases[] = {
        {"equal priority, the nearer", 10, {0.0f, 0.0f, -80.0f}, 1, {0.0f, 0.0f, -40.0f}, {0.0f, 0.0f, -40.0f}},
        {"equal priority, the first is nearer", 10, {0.0f, 0.0f, -20.0f}, 1, {0.0f, 0.0f, -40.0f},
         {0.0f, 0.0f, -20.0f}},
        {"a higher priority far off", 10, {0.0f, 0.0f, -20.0f}, 3, {0.0f, 0.0f, -200.0f}, {0.0f, 0.0f, -200.0f}},
        {"a type without settings is no sound", 10, {0.0f, 0.0f, -20.0f}, 13, {0.0f, 0.0f, -5.0f},
         {0.0f, 0.0f, -20.0f}},
    };
    for (const Case& c : cases) {
        NPCBrain& brain = MakeBrain();
        // Both sounds are queued before the one Step, so they compete within a single tick. With a
        // Step between them the first would already have been reacted to.
        Hear(brain, c.firstType, c.first);
        Hear(brain, c.secondType, c.second);
        Step(brain);
        // All the sounds lie on the z axis, so comparing z is enough to tell which of the two was
        // taken.
        EXPECT_EQ(brain.Senses().hearingPosition.z, c.heard.z) << c.name;
        EXPECT_EQ(brain.Senses().dangerPoint.z, c.heard.z) << c.name;
        EXPECT_TRUE(brain.Senses().hearingFlags & HEARD_SOUND) << c.name;
    }
}

TEST_F(BrainReactionTest, AStrangeSoundRaisesTheAttentionAndTheConditionsTillItFades)
{
    NPCBrain& brain = MakeBrain();
    ASSERT_TRUE(brain.RunGuardPointTask(nullptr));
    // One step starts the task and one lets it act. The attention it asks for comes from the task
    // itself, with SOURCE_TASK as the reason.
    Step(brain);
    Step(brain);
    // The guard point wants an attentive guard.
    EXPECT_EQ(brain.GetAttention(), ATTENTION_GUARDER);
    EXPECT_EQ(brain.Attention().GetSource(), SOURCE_TASK);
    // The stone is set up for GUARDER, the level already reached. The level therefore stays, and
    // the stronger source is what shows that the sound was taken in.
    Hear(brain, 10, {0.0f, 0.0f, -60.0f});
    Step(brain);
    EXPECT_EQ(brain.Attention().GetSource(), SOURCE_STRANGE_SOUND);
    // No world: nothing stops the ray, and the eye looks the sound's way.
    EXPECT_EQ(brain.Senses().hearingFlags, HEARD_SOUND | HEARD_RAY_FREE | HEARD_SOURCE_SEEN);
    // Conditions are gathered from the senses by this call, so it is repeated after the hearing
    // has faded. Read without it, the bits would still be the old ones.
    brain.UpdateState();
    EXPECT_TRUE(brain.GetConditions() & STRANGE_SOUND);
    EXPECT_TRUE(brain.GetConditions() & SOUND_SOURCE_RAYTRACED);
    EXPECT_FALSE(brain.GetConditions() & DANGEROUS_SOUND);
    AIMemoryRecord sound;
    ASSERT_TRUE(brain.GetMemory()->GetLastSound(&sound));
    // The record's data is the sound's type, not its index in the settings.
    EXPECT_EQ(sound.data, 10);
    // Two seconds on the hearing is let go; the memory keeps the sound.
    Step(brain, 2.5f);
    EXPECT_EQ(brain.Senses().hearingFlags, 0u);
    brain.UpdateState();
    EXPECT_FALSE(brain.GetConditions() & STRANGE_SOUND);
    EXPECT_TRUE(brain.GetMemory()->GetLastSound(&sound));
}

TEST_F(BrainReactionTest, ThePlayerInViewIsRecognisedAfterTheReactionTime)
{
    NPCBodyTest::Player player;
    player.position = Vec3{0.0f, 0.0f, -100.0f};
    // The player is a local object, so the manager's pointer is taken back at the end of the test,
    // before TearDown destroys the manager.
    manager->SetPlayerModel(&player);
    for (const float reactionTime : {0.2f, 0.0f}) {
        // Both times are set alike, which leaves no range to vary in, so the reaction takes
        // exactly the given time.
        actor->seeReactionTime = reactionTime;
        actor->seeMaximumReactionTime = reactionTime;
        NPCBrain& brain = MakeBrain();
        PerceptionEvent seen;
        seen.kind = SENSE_SEE_PLAYER;
        // The sighting is reported again before each step below, as the eyes would do it. A
        // reaction needs the player to stay in view.
        brain.AddPerception(seen);
        Step(brain);
        EXPECT_TRUE(brain.Senses().seeReacting) << reactionTime;
        // The vision threat climbs with the reaction; a reaction time of 0
        // is at once complete, never a division by it.
        EXPECT_FLOAT_EQ(brain.GetThreats().GetValue(THREAT_VISION), reactionTime > 0.0f ? 0.0f : 1.0f)
            << reactionTime;
        brain.AddPerception(seen);
        Step(brain);
        const float threat = brain.GetThreats().GetValue(THREAT_VISION);
        EXPECT_GT(threat, 0.0f) << reactionTime;
        // Ten more steps of 1/30 s make about 0.33 s on top of the earlier one, past the 0.2 s.
        // The reaction has then ended, and the player counts as seen.
        for (int i = 0; i < 10; ++i) {
            brain.AddPerception(seen);
            Step(brain);
        }
        EXPECT_FALSE(brain.Senses().seeReacting) << reactionTime;
        EXPECT_TRUE(brain.GetEnemyInformation().GetFlags() & EI_SEE) << reactionTime;
        EXPECT_FLOAT_EQ(brain.GetThreats().GetValue(THREAT_VISION), 1.0f) << reactionTime;
    }
    manager->SetPlayerModel(nullptr);
}

TEST_F(BrainReactionTest, TheGuardWalksBackOnlyFromFarEnoughAndWaitsAfterAFailedReturn)
{
    struct Case {
        const char* name;
        float drift;
        int32_t state;
    };
    // The two cases enclose a distance whose square is 1000: 31.7 squared is 1004.89 and 31.6
    // squared is 998.56. The guard has to walk back from the first and stay put at the second.
    const Case cases[] = {
        {"31.7 units off", 31.7f, TaskGuardPoint::STATE_RESTORE_POSITION},
        {"31.6 units off", 31.6f, TaskGuardPoint::STATE_GUARD},
    };
    for (const Case& c : cases) {
        NPCBrain& brain = MakeBrain();
        ASSERT_TRUE(brain.RunGuardPointTask(nullptr));
        // The first step lets the task settle at its post. Only then is the character moved, so
        // that the drift is measured from the origin.
        Step(brain);
        auto* guard = dynamic_cast<TaskGuardPoint*>(brain.GetTopTask());
        ASSERT_NE(guard, nullptr);
        characters.back()->position = Vec3{c.drift, 0.0f, 0.0f};
        // A single tick more than two seconds later, long enough for the guard to look at its
        // distance from the post again.
        Step(brain, 2.1f);
        EXPECT_EQ(guard->GetState(), c.state) << c.name;
    }
    // No path answers the return: the guard stays and tries again only
    // after 10 s (no idle animation comes between).
    CustomParams still;
    AddIntParam(still, "Idle animation", 0);
    NPCBrain& brain = MakeBrain();
    ASSERT_TRUE(brain.RunGuardPointTask(&still));
    Step(brain);
    auto* guard = dynamic_cast<TaskGuardPoint*>(brain.GetTopTask());
    characters.back()->position = Vec3{50.0f, 0.0f, 0.0f};
    Step(brain, 2.1f);
    // Calling this with no path plays the failed search directly. The guard must go back to its
    // watch and start the return timer instead of asking anew each tick.
    guard->OnAcceptPath(nullptr);
    EXPECT_EQ(guard->GetState(), TaskGuardPoint::STATE_GUARD);
    EXPECT_TRUE(guard->GetReturnTimer().IsRunning());
    // 5 s after the refusal the timer still holds. The 6 s below make 11 s, past the 10 s, and the
    // return is tried again from the same 50 units.
    Step(brain, 5.0f);
    EXPECT_EQ(guard->GetState(), TaskGuardPoint::STATE_GUARD);
    Step(brain, 6.0f);
    EXPECT_EQ(guard->GetState(), TaskGuardPoint::STATE_RESTORE_POSITION);
}

TEST_F(BrainReactionTest, TheGuardsParametersSwitchItsIdleAnimationAndStance)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int32_t>> ints;
        // A negative value means that the parameter is not added at all. That keeps a missing
        // interval apart from an interval of 0, which has an effect of its own.
        float interval;  // < 0: not given
        uint32_t flags;
    };
    // Without parameters the idle animation is on. An interval of 0 takes it away even where "Idle
    // animation" is 1, so both parameters have to agree before the flag is set.
    const Case cases[] = {
        {"none", {}, -1.0f, TaskGuardPoint::IDLE_ANIMATION},
        {"kneeling without idle", {{"Idle animation", 0}, {"Kneel", 1}}, -1.0f, TaskGuardPoint::KNEEL},
        {"an interval of 0 switches idle off", {{"Idle animation", 1}}, 0.0f, 0},
        {"watching", {{"Head watch player", 1}, {"Body watch player", 1}, {"Script body", 0}}, 4.0f,
         TaskGuardPoint::IDLE_ANIMATION | TaskGuardPoint::HEAD_WATCH_PLAYER | TaskGuardPoint::BODY_WATCH_PLAYER},
    };
    for (const Case& c : cases) {
        CustomParams params;
        for (const auto& [name, value] : c.ints)
            AddIntParam(params, name, value);
        if (c.interval >= 0.0f)
            AddFloatParam(params, "Idle interval", c.interval);
        NPCBrain& brain = MakeBrain();
        ASSERT_TRUE(brain.RunGuardPointTask(&params));
        // The parameters are read out of the task's flags after one step, when it is running on
        // top.
        Step(brain);
        const auto* guard = dynamic_cast<const TaskGuardPoint*>(brain.GetTopTask());
        ASSERT_NE(guard, nullptr) << c.name;
        EXPECT_EQ(guard->GetGuardFlags(), c.flags) << c.name;
    }
}

TEST_F(BrainReactionTest, AnInvestigationLetsGoOfAGrenadeThatLeavesTheLevel)
{
    NPCBrain& brain = MakeBrain();
    ASSERT_TRUE(brain.RunGuardPointTask(nullptr));
    Step(brain);
    // A smoke grenade lies in view down the corridor.
    Node node;
    node.m_LocalMatrix = MATRIX_IDENTITY;
    // Element 14 is the z translation of the matrix, so the grenade lies at z = -60, which is also
    // where the danger point has to be.
    node.m_LocalMatrix.m[14] = -60.0f;
    BaseEntity grenade;
    grenade.SetNode(&node);
    PerceptionEvent smoke;
    smoke.kind = SENSE_DANGER_OBJECT;
    smoke.code = AI_OBJECT_SMOKE_GRENADE;
    // The event carries a plain pointer, and the brain and later the task keep it. That is why
    // ForgetObject has to reach both of them.
    smoke.object = &grenade;
    brain.AddPerception(smoke);
    Step(brain);
    EXPECT_EQ(brain.Senses().dangerObject, &grenade);
    EXPECT_EQ(brain.Senses().dangerPoint.z, -60.0f);
    // RunTask answers -1 when it could not start the task. The investigation is put on top of the
    // guard point, which waits below it.
    ASSERT_NE(brain.GetTasks().RunTask(TASK_INVESTIGATE_POINT), -1);
    Step(brain);
    Step(brain);
    auto* investigate = dynamic_cast<TaskInvestigatePoint*>(brain.GetTopTask());
    ASSERT_NE(investigate, nullptr);
    ASSERT_EQ(investigate->GetState(), TaskInvestigatePoint::STATE_INVESTIGATE_SMOKE);
    EXPECT_EQ(investigate->GetObject(), &grenade);
    EXPECT_TRUE(investigate->GetTaskFlags() & TaskInvestigatePoint::GOING_FOR_GRENADE);
    // The grenade leaves the level: the manager tells every brain, and the
    // brain every task, so that none reads it afterwards.
    brain.ForgetObject(&grenade, AI_OBJECT_SMOKE_GRENADE);
    EXPECT_EQ(brain.Senses().dangerObject, nullptr);
    EXPECT_EQ(investigate->GetObject(), nullptr);
    // The two long steps let the investigation run out without its object. The task pointer is not
    // used afterwards, as the finished task has left the stack and the guard point is on top
    // again.
    Step(brain, 2.5f);
    Step(brain, 4.5f);
    EXPECT_EQ(brain.GetCurrentTaskType(), TASK_GUARD_POINT);
}

// The length limit is 250 and includes the limit itself. A longer path ends the investigation, and
// the guard point below it takes over. The gait follows the attention: crouching when guarded,
// running when alarmed.
TEST_F(BrainReactionTest, AnInvestigationTakesPathsUpToItsLengthAndPacesByAttention)
{
    struct Case {
        const char* name;
        int32_t attention;
        float length;
        bool accepted;
        uint32_t move;
    };
    const Case cases[] = {
        {"guarded, 250 long", ATTENTION_GUARDER, 250.0f, true, MOVE_POLICY_CROUCH},
        {"alarmed", ATTENTION_ALARM, 100.0f, true, MOVE_POLICY_RUN},
        {"251 long", ATTENTION_GUARDER, 251.0f, false, 0},
    };
    for (const Case& c : cases) {
        NPCBrain& brain = MakeBrain();
        ASSERT_TRUE(brain.RunGuardPointTask(nullptr));
        Hear(brain, 10, {0.0f, 0.0f, -60.0f});
        Step(brain);
        // Set after the sound was heard, since the sound raises the attention by itself.
        // SOURCE_DIRTY puts it where the case wants it, in either direction.
        brain.SetAttention(c.attention, SOURCE_DIRTY);
        ASSERT_NE(brain.GetTasks().RunTask(TASK_INVESTIGATE_POINT), -1);
        Step(brain);
        Step(brain);
        auto* investigate = dynamic_cast<TaskInvestigatePoint*>(brain.GetTopTask());
        ASSERT_NE(investigate, nullptr) << c.name;
        ASSERT_EQ(investigate->GetState(), TaskInvestigatePoint::STATE_INVESTIGATE_SOUND) << c.name;
        Path* path = StraightPath(brain, c.length);
        ASSERT_NE(path, nullptr);
        // The path is handed over directly instead of waiting for the search, so its length is
        // exactly that of the case.
        investigate->OnAcceptPath(path);
        // The test gives back its own reference; a task that took the path has to hold one for
        // itself.
        Path::Release(path);
        Step(brain);
        if (c.accepted) {
            EXPECT_EQ(brain.GetCurrentTaskType(), TASK_INVESTIGATE_POINT) << c.name;
            // The requested policy is read and not the applied one, so the spacing of the body's
            // changes plays no part.
            EXPECT_EQ(brain.GetRequested(POLICY_KIND_MOVE), c.move) << c.name;
        } else {
            EXPECT_EQ(brain.GetCurrentTaskType(), TASK_GUARD_POINT) << c.name;
        }
    }
}

TEST_F(BrainReactionTest, LookingAroundTurnsToTheDangerLooksAndTurnsBack)
{
    // A danger point at the NPC's own place: it looks the place over at
    // once, without a turn.
    {
        NPCBrain& here = MakeBrain({10.0f, 0.0f, 10.0f});
        // The danger point is written straight into the senses, so no sound or sight is needed.
        // Being the NPC's own place, it gives no direction to turn to.
        here.Senses().dangerPoint = {10.0f, 0.0f, 10.0f};
        ASSERT_NE(here.GetTasks().RunTask(TASK_LOOK_AROUND), -1);
        Step(here);
        const auto* look = dynamic_cast<const TaskLookAround*>(here.GetTopTask());
        ASSERT_NE(look, nullptr);
        EXPECT_EQ(look->GetState(), TaskLookAround::INVESTIGATE_PLACE);
        // The offset varies, so the test can only hold it to its range of 3 to either side.
        EXPECT_GE(look->GetLookOffset(), -3.0f);
        EXPECT_LE(look->GetLookOffset(), 3.0f);
    }
    // Without a danger point it fails at once.
    {
        NPCBrain& none = MakeBrain();
        // A task below is needed to see the failure: when looking around gives up, the guard point
        // is on top again.
        ASSERT_TRUE(none.RunGuardPointTask(nullptr));
        Step(none);
        ASSERT_NE(none.GetTasks().RunTask(TASK_LOOK_AROUND), -1);
        Step(none);
        Step(none);
        EXPECT_EQ(none.GetCurrentTaskType(), TASK_GUARD_POINT);
    }
    // A danger to the right: the turn, then the look, then back.
    NPCBrain& brain = MakeBrain();
    brain.Senses().dangerPoint = {-50.0f, 0.0f, 0.0f};
    ASSERT_NE(brain.GetTasks().RunTask(TASK_LOOK_AROUND), -1);
    Step(brain);
    const auto* look = dynamic_cast<const TaskLookAround*>(brain.GetTopTask());
    ASSERT_NE(look, nullptr);
    EXPECT_EQ(look->GetState(), TaskLookAround::TURN_ON_POSITION);
    // The line is asked for although this NPC has no voice template. The last request is kept, so
    // it can be checked without any sound being played.
    EXPECT_EQ(brain.Voice().GetLastAsked(), 12);
    // The character is turned by hand to the heading of the danger, in place of the many frames a
    // real turn would take. The task sees that it faces the point and goes on to the look.
    characters.back()->yaw = HeadingOfDirection({-1.0f, 0.0f, 0.0f});
    Step(brain);
    EXPECT_EQ(look->GetState(), TaskLookAround::INVESTIGATE_PLACE);
    // One long step is enough to end the look. The task remembers the heading it started with, 0,
    // and wants to turn back to it.
    Step(brain, 11.5f);
    EXPECT_EQ(look->GetState(), TaskLookAround::TURN_OLD_PLACE);
    // Back at the first heading. Nothing was running below this task, so when it ends the brain
    // has none, which is reported as -1.
    characters.back()->yaw = 0.0f;
    Step(brain);
    Step(brain);
    EXPECT_EQ(brain.GetCurrentTaskType(), -1);
}

TEST_F(BrainReactionTest, ReactionTaskRecordsLoadBackAndRefuseStatesTheyDoNotHave)
{
    NPCBrain& brain = MakeBrain();
    ASSERT_TRUE(brain.RunGuardPointTask(nullptr));
    Step(brain);
    Task* guard = brain.GetTopTask();
    MemoryStreamWriter writer;
    ASSERT_TRUE(guard->Save(writer));
    // A copy of the intact record. The damaged ones below are each made from it, so they differ in
    // a single value.
    const std::vector<uint8_t> good = writer.GetData();
    // The copy is built with the same id and type as the saved task and starts out blank; what it
    // holds after Load comes from the record.
    TaskGuardPoint copy(&brain, guard->GetTaskId(), TASK_GUARD_POINT);
    MemoryStreamReader reader(good);
    EXPECT_TRUE(copy.Load(reader));
    EXPECT_EQ(copy.GetState(), TaskGuardPoint::STATE_GUARD);

    // The task's own section follows the base block: its first value is
    // the state, then the flags, and the body policy comes after the
    // timers and the interval.
    MemoryStreamWriter baseOnly;
    // Only the part that all tasks share is written here, by naming Task's own Serialize. Its
    // length tells where the guard's section can begin, so that the search does not match
    // something in the base block.
    ArchiveStream baseBlock = guard->StreamOf(&baseOnly, nullptr);
    ASSERT_TRUE(guard->Task::Serialize(baseBlock));
    const size_t own = baseOnly.GetData().size();
    struct Damage {
        const char* name;
        size_t at;  // from the start of the task's section, past its header
        int32_t value;
    };
    size_t header = 0;
    {
        // The section's header: the state follows it as a 32-bit value 0.
        for (size_t i = own; i + 4 <= good.size(); ++i) {
            int32_t v = -1;
            std::memcpy(&v, &good[i], 4);
            uint32_t flags = 0;
            std::memcpy(&flags, &good[i + 4], 4);
            // Two neighbouring values have to fit, the state 0 and the flags of a guard without
            // parameters. A single 0 would match in many places.
            if (v == 0 && flags == TaskGuardPoint::IDLE_ANIMATION) {
                header = i;
                break;
            }
        }
    }
    // The base block is not empty, so 0 cannot be a real place and means that the pair was not
    // found.
    ASSERT_NE(header, 0u);
    // One state above those the task has and one below them. Load has to refuse both, or the task
    // would go on in a state that no branch handles.
    for (const Damage& d : {Damage{"state 5", 0, 5}, Damage{"state -1", 0, -1}}) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(&bytes[header + d.at], &d.value, 4);
        MemoryStreamReader damaged(bytes);
        // A new task for each damaged record, so that nothing loaded before can influence the
        // answer.
        TaskGuardPoint other(&brain, guard->GetTaskId(), TASK_GUARD_POINT);
        EXPECT_FALSE(other.Load(damaged)) << d.name;
    }
}

TEST_F(BrainReactionTest, TheVisionFieldNarrowsAndWidensByAttentionActivityAndThePlayer)
{
    const EyeSettings& eye = *settings.GetEye();
    struct Case {
        const char* name;
        VisionInputs in;
        float distance;
        float angle;
    };
    // The common starting point: relaxed and the player 100 away. The two others are copies that
    // change only what their case is about.
    VisionInputs relaxedWalking;
    relaxedWalking.playerState = 4;  // walking upright
    relaxedWalking.playerDistance = 100.0f;
    VisionInputs running = relaxedWalking;
    running.activity = 0;
    running.attention = ATTENTION_ALARM;
    VisionInputs below = relaxedWalking;
    below.attention = ATTENTION_ALARM;
    // The player is 40 higher or lower than the NPC. The third case expects that this is added to
    // the distance as a whole.
    below.heightDifference = 40.0f;
    const float d = eye.defaultDistance;
    const float a = eye.defaultFov;
    // The distance is the default times the share of each entry that applies, and it is never less
    // than the least distance. The angle works in the same way with its own share, 80 % in the
    // first two cases.
    const Case cases[] = {
        // 300 x 50 % is 150, raised to the least distance.
        {"relaxed, the player walking", relaxedWalking, eye.minDefaultDistance, a * 0.8f},
        // The running entry is the only remaining one: its 80 % in full.
        {"alarmed and running", running, d * 0.8f, std::max(eye.minDefaultFov, a * 0.8f)},
        {"alarmed, the player 40 above", below, d + 40.0f, a},
    };
    for (const Case& c : cases) {
        VisionField field;
        field.Init(a, d, true, true, 0.5f);
        VisionBlock vision = field.GetDefaults();
        // The checks look at the target the field has set itself, not at the vision block, which
        // only moves a part of the way to it in one update.
        field.Update(vision, c.in, 0.5f);
        EXPECT_NEAR(field.GetTarget().viewDistance, c.distance, 1e-3f) << c.name;
        EXPECT_NEAR(field.GetTarget().viewAngle, c.angle, 1e-4f) << c.name;
        EXPECT_FALSE(field.IsApplied()) << c.name;
    }

    // The eye glides: 165 a second while 200 or more off, then slower.
    VisionField field;
    field.Init(a, d, true, true, 0.5f);
    VisionBlock vision = field.GetDefaults();
    // Starts the eye 300 beyond its target, in the range where it moves at full speed.
    vision.viewDistance = field.GetDefaults().viewDistance + 300.0f;
    VisionInputs alarmed = relaxedWalking;
    alarmed.attention = ATTENTION_ALARM;
    alarmed.playerState = 8;
    alarmed.step = 0.1f;
    field.Update(vision, alarmed, 0.5f);
    // 165 a second over a step of 0.1 s is 16.5, so 300 shrinks to 283.5 in one update.
    EXPECT_NEAR(vision.viewDistance, d + 300.0f - 16.5f, 1e-3f);
    // The half distance follows the gliding view distance in each update, by the factor 0.5 that
    // was passed in.
    EXPECT_NEAR(vision.halfDistance, vision.viewDistance * 0.5f, 1e-3f);
    // Leaving the player's 700 puts the NPC's own view into the eye once.
    alarmed.playerDistance = 800.0f;
    field.Update(vision, alarmed, 0.5f);
    EXPECT_TRUE(field.IsApplied());
    EXPECT_FLOAT_EQ(vision.viewDistance, d);

    // Its record: loaded back whole; a block of another length or five
    // modifiers fail.
    MemoryStreamWriter writer;
    ASSERT_TRUE(field.Save(writer, manager.get()));
    const std::vector<uint8_t> good = writer.GetData();
    VisionField copy;
    MemoryStreamReader reader(good);
    EXPECT_TRUE(copy.Load(reader, manager.get()));
    EXPECT_FLOAT_EQ(copy.GetDefaults().viewDistance, d);
    // Finds the first place where the record holds the given block length, going byte by byte as
    // the values need not be aligned. When there is none it gives the record's size, which the
    // ASSERT_LT after each call catches.
    auto find = [&good](int32_t length) {
        for (size_t i = 0; i + 4 <= good.size(); ++i) {
            int32_t v = 0;
            std::memcpy(&v, &good[i], 4);
            if (v == length)
                return i;
        }
        return good.size();
    };
    std::vector<uint8_t> longer = good;
    const size_t block = find(32);
    ASSERT_LT(block, good.size());
    const int32_t wrong = 33;
    // The length goes from 32 to 33 while the block itself stays. Load has to check the length it
    // reads against the one it expects before it trusts what follows.
    std::memcpy(&longer[block], &wrong, 4);
    MemoryStreamReader damaged(longer);
    EXPECT_FALSE(VisionField().Load(damaged, manager.get()));
    std::vector<uint8_t> five = good;
    const size_t modifiers = find(40);
    ASSERT_LT(modifiers, good.size());
    const int32_t count = 5;
    // Skips the 4 bytes of the length and then 36 bytes of the block, which leaves the last 4 of
    // its 40. They hold the count of modifiers, and 5 is more than the field has room for.
    std::memcpy(&five[modifiers + 4 + 36], &count, 4);
    MemoryStreamReader tooMany(five);
    EXPECT_FALSE(VisionField().Load(tooMany, manager.get()));
}

// Without a settings file the field works from the set's own defaults, in
// radians like the eye: a minute of gliding leaves a 60 degree eye between
// 60 and 160 degrees.
TEST(VisionFieldDefaults, WithoutLoadedSettingsTheAnglesStayInRadians)
{
    // The test uses no fixture and depends on the others having put the global back to null in
    // their TearDown. With settings loaded it would check something else.
    ASSERT_EQ(g_opAISettings, nullptr);
    const float sixty = 60.0f * MATH_DEGREES_TO_RADIANS;
    VisionField field;
    field.Init(sixty, 300.0f, false, false, 0.5f);
    VisionBlock vision = field.GetDefaults();
    VisionInputs in;
    in.playerState = 4;
    in.playerDistance = 100.0f;
    in.step = 0.1f;
    // 600 updates of 0.1 s are the minute of gliding, long enough for the angle to arrive at its
    // target.
    for (int i = 0; i < 600; ++i)
        field.Update(vision, in, 0.5f);
    // 60 degrees are about 1.047 radians and 160 about 2.793. A default left in degrees would draw
    // the angle far out of this range within the minute.
    EXPECT_GE(vision.viewAngle, sixty - 1e-4f);
    EXPECT_LE(vision.viewAngle, 160.0f * MATH_DEGREES_TO_RADIANS + 1e-4f);
    EXPECT_NEAR(vision.viewAngle, field.GetTarget().viewAngle, 1e-5f);
}

TEST_F(BrainReactionTest, ATelepathicGuardRaisesItsGroupsAlarmAfterTheDelay)
{
    struct Case {
        const char* name;
        uint32_t flags;
        bool raises;
    };
    // Both flags are needed. Each of the last two cases leaves one out and expects neither the
    // call nor the handler.
    const Case cases[] = {
        {"telepathic and calling", F_TELEPATHIC_ALERT | F_CALL_GLOBAL_ALERT, true},
        {"only telepathic", F_TELEPATHIC_ALERT, false},
        {"only calling", F_CALL_GLOBAL_ALERT, false},
    };
    for (const Case& c : cases) {
        // The level's record is shared by the cases and is cleared here. The brains of earlier
        // cases are not stepped any more and add nothing to it.
        level.handlers.clear();
        NPCBrain& brain = MakeBrain();
        brain.SetBrainFlag(c.flags, true);
        brain.GetMemory()->SetAlert(16);
        Step(brain);
        EXPECT_EQ(brain.IsCallingAlert(), c.raises) << c.name;
        // Half a second before the delay is over nothing may have been raised. The next step goes
        // half a second beyond it.
        Step(brain, actor->telepaticAlertTime - 0.5f);
        EXPECT_TRUE(level.handlers.empty()) << c.name;
        Step(brain, 1.0f);
        EXPECT_EQ(level.handlers.size(), c.raises ? 1u : 0u) << c.name;
        EXPECT_FALSE(brain.IsCallingAlert()) << c.name;
        // Ten seconds more without a second handler: the alarm is raised once and not again each
        // time the delay has passed.
        Step(brain, 10.0f);
        EXPECT_EQ(level.handlers.size(), c.raises ? 1u : 0u) << c.name;
    }
}

// The share of the view that darkness and grass leave: each hides the player
// down to the larger vision level limit of the NPC's attention and the
// player's gait; the grass only a lying player, and one who crawls no better
// than 0.4.
TEST_F(BrainReactionTest, LightAndGrassHideThePlayerDownToTheLimitOfAttentionAndGait)
{
    const EyeSettings& eye = *settings.GetEye();
    // Player states as the settings number them. The two lying ones are the ones for which the
    // grass counts.
    constexpr int32_t STAND = 8, STAND_LAY = 11, WALK_LAY = 7;
    struct Case {
        const char* name;
        int32_t attention, playerState;
        float light, grass;
        bool still;
        float expected;
    };
    // Each result is limit + (1 - limit) * level. Standing in light 0.2 with limit 0.5 gives 0.5 +
    // 0.5 * 0.2 = 0.6. A grass level of -1 means no grass. With both, light gives 0.28 and grass
    // 0.92, and the smaller counts. Without a player entry the limit is 0, so darkness hides him
    // wholly.
    const Case cases[] = {
        {"full light, no grass", ATTENTION_RELAX, STAND, 1.0f, -1.0f, true, 1.0f},
        {"dark, standing (limit 50)", ATTENTION_RELAX, STAND, 0.2f, -1.0f, true, 0.5f + 0.5f * 0.2f},
        {"dark, alarmed (limit 80)", ATTENTION_ALARM, STAND, 0.2f, -1.0f, true, 0.8f + 0.2f * 0.2f},
        {"lying still in grass (limit 20)", ATTENTION_RELAX, STAND_LAY, 1.0f, 0.25f, true, 0.2f + 0.8f * 0.25f},
        {"crawling in grass (limit 30)", ATTENTION_RELAX, WALK_LAY, 1.0f, 0.25f, false, 0.3f + 0.7f * 0.25f},
        {"crawling before an alarmed NPC (0.4)", ATTENTION_ALARM, WALK_LAY, 1.0f, 0.25f, false, 0.4f + 0.6f * 0.25f},
        {"dark and grass: the smaller", ATTENTION_RELAX, STAND_LAY, 0.1f, 0.9f, true, 0.2f + 0.8f * 0.1f},
        {"no player entry", ATTENTION_RELAX, -1, 0.0f, -1.0f, true, 0.0f},
    };
    for (const Case& c : cases) {
        VisionInputs in;
        in.attention = c.attention;
        in.playerState = c.playerState;
        in.lightLevel = c.light;
        in.grassLevel = c.grass;
        in.playerStill = c.still;
        // A static function of settings and inputs: no field has to be set up, and no earlier
        // update can influence the result.
        EXPECT_NEAR(VisionField::Visibility(eye, in), c.expected, 1e-5f) << c.name;
    }
}

// A dead NPC's body tells of danger by the flags its onlooker asks with:
// near (100 units with no other bodies), fresh (10 s, or the age given),
// its own danger (none: the answer the flags give), never for an accident.
TEST_F(BrainReactionTest, ABodyIsDangerousByNearnessAgeAndItsOwnDanger)
{
    // The observers stand 50 and 150 away, one on each side of the 100 units that count as near.
    NPCBrain& dead = MakeBrain({0.0f, 0.0f, 0.0f});
    NPCBrain& near = MakeBrain({0.0f, 0.0f, -50.0f});
    NPCBrain& far = MakeBrain({0.0f, 0.0f, -150.0f});
    // The time of death is the clock's at this call; the ages in the table count from here.
    dead.OnDeath(0);
    const float twenty = 20.0f;
    struct Case {
        const char* name;
        const NPCBrain* observer;
        uint32_t flags;
        float age;
        const float* maxAge;
        bool dangerous;
    };
    // The flags 6 ask for nearness and freshness together: the far observer fails at 1 s, the near
    // one at 11 s. Flag 1 asks for the body's own danger, and 9 adds the bit that answers yes when
    // it has none. With no flags there is nothing to fail.
    const Case cases[] = {
        {"near and fresh", &near, 6, 1.0f, nullptr, true},
        {"far", &far, 6, 1.0f, nullptr, false},
        {"old", &near, 6, 11.0f, nullptr, false},
        {"old but within the age asked", &near, 6, 11.0f, &twenty, true},
        {"without its own danger, asked for it", &near, 1, 11.0f, nullptr, false},
        {"without its own danger, answer given", &near, 9, 11.0f, nullptr, true},
        {"anyone, no conditions", nullptr, 0, 11.0f, nullptr, true},
    };
    float now = 0.0f;
    for (const Case& c : cases) {
        // The clock moves by the difference between the ages: 1, 0, 10 and then 0 seconds. Rows
        // therefore have to be ordered by age, as a smaller one further down would turn the clock
        // back.
        g_fAITime += c.age - now;
        now = c.age;
        EXPECT_EQ(dead.IsBodyDangerous(c.observer, c.flags, c.maxAge), c.dangerous) << c.name;
    }
    // The same question was answered with yes in the table's last row, so the accident flag alone
    // makes the difference.
    dead.SetBrainFlag(F_ACCIDENT_BODY, true);
    EXPECT_FALSE(dead.IsBodyDangerous(nullptr, 0, nullptr));
}

// The guard of a room stops the player in its room as the level's script
// says (no script: always); outside the room only near its post, in its
// radius, and only while the guard is within 150 of the post.
TEST_F(BrainReactionTest, TheGuardRoomKeepsThePlayerOutAsTheScriptSays)
{
    // Adds a room to the test's player, so that he can be put inside the guarded room without any
    // level geometry.
    struct RoomPlayer : NPCBodyTest::Player {
        int32_t GetRoomWaypoint() const override { return room; }
        int32_t room = -1;
    } player;
    manager->SetPlayerModel(&player);
    CustomParams params;
    CustomParam& room = params.Add();
    room.type = CUSTOM_PARAM_STRING;
    room.name = "AI_GuardRoom";
    room.text = "STOR";
    // Built by hand and not with MakeBrain, because the room is read from the custom parameters
    // during Init.
    characters.push_back(std::make_unique<ReactingCharacter>());
    brains.push_back(std::make_unique<NPCBrain>(characters.back().get(), nullptr, "guard"));
    NPCBrain& guard = *brains.back();
    ASSERT_TRUE(guard.Init(manager.get(), &params));
    // The room's name is turned into its four-character code, the same kind of number the player's
    // room waypoint is compared with.
    ASSERT_EQ(guard.Guard().GetRoom(), static_cast<int32_t>(MakeFourCC("STOR")));
    guard.UpdateGuardStop();
    EXPECT_TRUE(guard.Guard().GetStop());
    struct Case {
        const char* name;
        int32_t room;
        Vec3 player;
        Vec3 guardAt;
        bool stops;
    };
    const int32_t store = guard.Guard().GetRoom();
    // Outside the room 40 is within the radius and 60 is not. The guard at 160 is past the 150
    // from his post, so the player at 40 no longer counts. Inside the room neither distance
    // matters, as the first and last rows show.
    const Case cases[] = {
        {"in the room, far", store, {0.0f, 0.0f, -500.0f}, {0.0f, 0.0f, 0.0f}, true},
        {"outside, in the radius", -1, {0.0f, 0.0f, -40.0f}, {0.0f, 0.0f, 0.0f}, true},
        {"outside, past the radius", -1, {0.0f, 0.0f, -60.0f}, {0.0f, 0.0f, 0.0f}, false},
        {"outside, the guard far from his post", -1, {0.0f, 0.0f, -40.0f}, {0.0f, 0.0f, 160.0f}, false},
        {"in the room, the guard far from his post", store, {0.0f, 0.0f, -40.0f}, {0.0f, 0.0f, 160.0f}, true},
    };
    for (const Case& c : cases) {
        player.room = c.room;
        player.position = c.player;
        characters.back()->position = c.guardAt;
        // Takes in the moved guard before the area is worked out. The clock stands still, so only
        // the positions and the room differ between the cases.
        guard.PreUpdate();
        guard.Guard().UpdateArea();
        EXPECT_EQ((guard.GetBrainFlags() & BRAIN_PLAYER_IN_GUARD_AREA) != 0, c.stops) << c.name;
    }
    manager->SetPlayerModel(nullptr);
}

// Without a voice template every request fails and says nothing; the last
// line asked is kept for the runs, and a stop with nothing playing is no
// change.
TEST_F(BrainReactionTest, AMuteNPCAsksForItsLinesButSaysNothing)
{
    NPCBrain& brain = MakeBrain();
    ASSERT_EQ(brain.Voice().GetTemplate(), nullptr);
    // The request fails with -1, but the number is noted before that. The look-around test depends
    // on this to see which line was asked for.
    EXPECT_EQ(brain.Voice().Play(29, nullptr, nullptr, true), -1);
    EXPECT_EQ(brain.Voice().GetLastAsked(), 29);
    // Two further forms of request given as text. Each has to fail in the same way when there is
    // no template to look it up in.
    EXPECT_EQ(brain.Voice().Handle("%greeting"), -1);
    EXPECT_EQ(brain.Voice().Handle("@Attack:3"), -1);
    brain.Voice().Stop();
    EXPECT_EQ(brain.GetVoiceHandle(), -1);
    EXPECT_EQ(brain.Voice().GetChannel(), -1);
    // An animation text without a voice answers the animation alone.
    EXPECT_EQ(brain.Voice().StartAnimationWithVoice("", 0), 0);
}

// A custom object of the level's script in view is remembered for a second;
// the level hears of it once while the NPC keeps it in mind, and only with
// "notify_see_custom_actor" on.
TEST_F(BrainReactionTest, ACustomObjectInViewIsRememberedAndToldToTheLevelOnce)
{
    NPCBrain& brain = MakeBrain();
    BaseActor object;
    PerceptionEvent seen;
    seen.kind = SENSE_CUSTOM_ACTOR;
    seen.object = &object;
    brain.AddPerception(seen);
    Step(brain);
    EXPECT_TRUE(brain.GetMemory()->Contains(TYPE_INFO_WATCH_ACTOR, &object, false));
    // Remembering the object does not depend on the switch; only the call to the level does.
    EXPECT_TRUE(level.calls.empty());
    manager->SetFlags(0x400, true);
    // Two seconds pass, more than the one for which the object is remembered. The next sighting
    // counts as new and may be told.
    g_fAITime += 2.0f;
    // The three sightings are 1/30 s apart and so fall within the remembered second. Only the
    // first finds the object unknown and calls the level.
    for (int i = 0; i < 3; ++i) {
        brain.AddPerception(seen);
        Step(brain);
    }
    int told = 0;
    // rfind with position 0 looks at the start of the string only. The record has the argument
    // after the name, so a comparison of the whole text would not fit.
    for (const std::string& call : level.calls)
        told += call.rfind("OnSeeCustomActor", 0) == 0 ? 1 : 0;
    EXPECT_EQ(told, 1);
}
