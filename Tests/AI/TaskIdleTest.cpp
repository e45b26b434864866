// The idle task and the conference manager on a real AI manager without a
// level: the job's parameters, the choice of activities and their
// proportions, the cascade's order of phases, the conference formation and
// its seats, and the saved records of both.
#include "AI/framework/AIManager.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/ConferenceLogic.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tasks/TaskIdle.h"
#include "AI/framework/TaskTypeTable.h"
#include "AITestSupport.h"
#include "Core/DataTestSupport.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Random.h"
#include "Core/Stream.h"
#include "Game/templates/CustomParams.h"
#include "Platform/Vfs/Vfs.h"
#include "NPCBodyTestSupport.h"
#include "SwdWaypoints.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Vask;

// A character standing where the test puts it, with the idle animations of
// the demo soldier.
class IdleTestCharacter : public NPCCharacter {
public:
    Vec3 GetPosition() const override { return position; }
    float GetBodyYaw() const override { return yaw; }
    // Only the first angle is kept, because yaw is the one angle GetBodyYaw hands back. The other
    // two are dropped.
    void SetBodyAngles(float y, float, float) override { yaw = y; }
    bool WasDrawnThisFrame() const override { return true; }
    // The name must match an entry of NAMES exactly, case included, and the result is its index
    // there. Any other name gives -1, which is how the row with "Wave" reaches its missing
    // animation warning.
    int32_t FindAnimation(const char* name) const override
    {
        for (int32_t i = 0; i < 4; ++i)
            if (std::strcmp(name, NAMES[i]) == 0)
                return i;
        return -1;
    }
    // The length follows from the index, so each animation has its own: GuardLook 1.5, LookGround
    // 2.5, Scratch 3.5, Talk 4.5. A phase time read back from a task therefore tells which
    // animation it was taken from.
    float GetAnimationLength(int32_t index) const override { return 1.5f + static_cast<float>(index); }
    // The order matters, since both the indices and the lengths derive from it. FindAnimation
    // loops to a literal 4, so a change in the number of names has to be made there too.
    static constexpr const char* NAMES[4] = {"GuardLook", "LookGround", "Scratch", "Talk"};
    Vec3 position{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;
};

// One key of a job as the test tables write it. Integers, floats and vectors all travel in value,
// while text is read only for string keys and is null in the other rows.
struct Param {
    const char* name;
    int32_t type;
    float value;
    const char* text;
};

// Holds one AI manager together with everything it refers to. Tasks from MakeTask are counted
// references that TearDown does not release, so a test calls ReleaseTasks itself while its brain
// still exists.
class TaskIdleTest : public AITest::AIClockTest {
protected:
    // The type table and the settings are filled and published through their globals before the
    // manager is built, so code that looks them up from then on finds them. The fixed seed makes
    // the random choices repeat from run to run, which the tests of proportions and shuffles lean
    // on.
    void SetUp() override
    {
        AITest::AIClockTest::SetUp();
        types.Init();
        g_opTaskTypeTable = &types;
        settings.UseDefaultsForMissing();
        g_opAISettings = &settings;
        manager = std::make_unique<AIManager>(&level);
        LoadOpenGround();
        SeedRandom(7);
    }
    // The brains go first because they were initialised with a pointer to the manager. The globals
    // are cleared only once the manager is gone, so its destructor still finds the table and the
    // settings.
    void TearDown() override
    {
        brains.clear();
        manager.reset();
        g_opAISettings = nullptr;
        g_opTaskTypeTable = nullptr;
        AITest::AIClockTest::TearDown();
    }
    // One open yard: a waypoint whose area holds the ground from 20 to -100
    // along z, with a neighbour beyond it.
    void LoadOpenGround()
    {
        // The ground is written as waypoint text, turned into a payload and loaded through the
        // manager's own reader. A failed ASSERT leaves only this function, but googletest then
        // skips the test body because SetUp recorded a fatal failure.
        Tools::SwdWaypoints text;
        std::string error;
        // The last number is the half length along z: -40 plus and minus 60 gives 20 and -100. The
        // gate, at -130 with 30, reaches from -100 to -160, so the two areas meet at z = -100.
        text.Add("yard", 0, Vec3{0.0f, 0.0f, -40.0f}, 30.0f, 60.0f);
        text.Add("gate", 0, Vec3{0.0f, 0.0f, -130.0f}, 15.0f, 30.0f);
        ASSERT_TRUE(text.Link("yard", "gate", error)) << error;
        MemoryStreamReader reader(text.Payload());
        ASSERT_TRUE(manager->LoadWaypoints(reader));
        manager->GetNavigateService()->SetWorld(&world);
    }
    // The character gets its position and yaw before Init, so whatever the brain reads from it
    // there is already final. The returned reference stays valid when more brains are made,
    // because the vector moves only the owning pointers. The default name is the <npc> that the
    // expected warnings contain.
    NPCBrain& MakeBrain(const Vec3& at = {0.0f, 0.0f, 0.0f}, float yaw = 0.0f, const char* name = "npc")
    {
        characters.push_back(std::make_unique<IdleTestCharacter>());
        characters.back()->position = at;
        characters.back()->yaw = yaw;
        brains.push_back(std::make_unique<NPCBrain>(characters.back().get(), nullptr, name));
        EXPECT_TRUE(brains.back()->Init(manager.get(), static_cast<const CustomParams*>(nullptr)));
        brains.back()->PreUpdate();
        return *brains.back();
    }
    // Copies the rows into the parameter block by type. Integers are cast back from float, which
    // is exact for the small numbers used here. A vector gets the same number in all three
    // components, so 0 stands for the origin or a direction without length. Any type other than
    // these three is taken as text.
    static void Fill(CustomParams& params, const std::vector<Param>& list)
    {
        for (const Param& p : list) {
            CustomParam& record = params.Add();
            record.type = p.type;
            record.name = p.name;
            if (p.type == CUSTOM_PARAM_INT)
                record.value.i = static_cast<int32_t>(p.value);
            else if (p.type == CUSTOM_PARAM_FLOAT)
                record.value.f = p.value;
            else if (p.type == CUSTOM_PARAM_VECTOR)
                record.value.v[0] = record.value.v[1] = record.value.v[2] = p.value;
            else
                record.text = p.text;
        }
    }
    // A task of the brain made by the factory and read from the parameters.
    TaskIdle* MakeTask(NPCBrain& brain, const std::vector<Param>& list)
    {
        // The parameter block lives only for this call. The task is read from it and then asked
        // CanStart before a test sees it, so warnings from either step appear during MakeTask. The
        // task is not put in the brain's schedule; the tests drive it directly.
        CustomParams params;
        Fill(params, list);
        auto* task = static_cast<TaskIdle*>(CreateTask(TASK_IDLE, &brain, -1));
        task->ReadParams(&params);
        task->CanStart();
        tasks.push_back(task);
        return task;
    }
    ConferenceManager& Conferences()
    {
        return *manager->GetComponentAs<ConferenceManager>(AI_CONFERENCE_MANAGER);
    }
    void ReleaseTasks()
    {
        // Gives back the reference held for each task. The list is emptied afterwards so that a
        // second call releases nothing twice, and pointers from MakeTask must not be used after
        // this.
        for (TaskIdle* task : tasks)
            task->Release();
        tasks.clear();
    }

    // The level, the world, the table and the settings are declared ahead of the manager that uses
    // them. Members are destroyed in reverse order, so they outlive it even without TearDown.
    AITest::RecordingLevel level;
    NavTest::World world;
    TaskTypeTable types;
    LogicManager logic;
    AISettings settings;
    std::unique_ptr<AIManager> manager;
    std::vector<std::unique_ptr<IdleTestCharacter>> characters;
    std::vector<std::unique_ptr<NPCBrain>> brains;
    std::vector<TaskIdle*> tasks;
};

namespace {

constexpr int32_t I = CUSTOM_PARAM_INT;
constexpr int32_t F = CUSTOM_PARAM_FLOAT;
constexpr int32_t S = CUSTOM_PARAM_STRING;
constexpr int32_t V = CUSTOM_PARAM_VECTOR;

}  // namespace

// ---- the job's parameters ---------------------------------------------------------

TEST_F(TaskIdleTest, ParametersGiveFlagsNumbersAndWarnings)
{
    // A row passes when every bit of setBits is on and every bit of clearBits is off. Bits in
    // neither mask are not looked at, and message needs to be only a part of the captured log.
    struct Case {
        const char* what;
        std::vector<Param> params;
        uint32_t setBits;
        uint32_t clearBits;
        const char* message;  // null: no warning expected
    };
    // Most rows with a bad value expect the feature's bit to be cleared and a warning. The return
    // limit differs: -4 warns yet leaves 0x40 set, while a noise of 30 over a limit of 10 expects
    // 0x40 to be clear.
    const std::vector<Case> cases = {
        {"none of the keys", {}, 0x1 | 0x2 | 0x4 | 0x4000 | 0x8000 | 0x4000000, 0x8 | 0x100 | 0x10, nullptr},
        {"switches off", {{"Can Speak", I, 0, nullptr}, {"Can Smoke", I, 0, nullptr}, {"Idle sounds", I, 0, nullptr}},
         0, 0x1 | 0x2 | 0x4000000, nullptr},
        {"randomize order without random animations", {{"Randomize order", I, 1, nullptr}}, 0, 0x400000,
         "Strange cascade animation job for actor <npc>. Turn on [Random animations] flag"},
        {"don't repeat without random animations", {{"Don't repeat animation", I, 1, nullptr}}, 0, 0x200000,
         "Strange cascade animation job for actor <npc>. Turn on [Random animations] flag"},
        {"anchor radius 0", {{"Can use anchors", I, 1, nullptr}, {"Find anchor radius", F, 0.0f, nullptr}}, 0, 0x100,
         "WARNING! Use anchor radius must be positive. Actor <npc>"},
        {"negative return limit", {{"Spawn place return limit", F, -4.0f, nullptr}}, 0x40, 0,
         "WARNING! Spawn limit can't be negative. Actor <npc>"},
        {"noise above the limit", {{"Spawn place return limit", F, 10.0f, nullptr}, {"Return place noise", F, 30.0f, nullptr}},
         0, 0x40, "WARNING: Random noise is greater then spawn limit in task idle <npc>. Random noise is changed to 0.0f"},
        {"patrol radius 0", {{"Patrol point radius", F, 0.0f, nullptr}}, 0, 0x4,
         "WARNING: Actor <npc> has incorrect patrol point radius"},
        {"cascade animation missing", {{"Animation name", S, 0, "Wave"}}, 0, 0x10,
         "WARNING: Animation name <Wave> is not found in actor's <npc> animation list"},
        {"cascade of one", {{"Animation name", S, 0, "GuardLook"}}, 0x10, 0, nullptr},
        {"empty animation name", {{"Animation name", S, 0, ""}}, 0, 0x10, "WARNING: Has no animation name. Actor: <npc>"},
        {"unknown logic", {{"ConfLogic", S, 0, "scripts:ConfLogic\\nothing.vaskvs"}}, 0, 0x1,
         "Warning: Can't load conference logic file:"},
        {"unknown partner", {{"Connected actor", S, 0, "    "}}, 0, 0, nullptr},
        {"talk sounds without idle sounds", {{"Idle sounds", I, 0, nullptr}, {"Idle talk sounds", I, 1, nullptr}},
         0x4000000, 0, nullptr},
    };
    NPCBrain& brain = MakeBrain();
    for (const Case& c : cases) {
        // The capture has to exist before MakeTask, because the warnings are written while the
        // parameters are read and checked there.
        VaskTest::LogCapture log;
        TaskIdle* task = MakeTask(brain, c.params);
        // Comparing with the whole mask demands all of its bits. A test for a nonzero result would
        // pass with just one of them.
        EXPECT_EQ(task->GetJobFlags() & c.setBits, c.setBits) << c.what;
        EXPECT_EQ(task->GetJobFlags() & c.clearBits, 0u) << c.what;
        if (c.message) {
            EXPECT_TRUE(log.Contains(c.message)) << c.what << "\n" << log.Text();
        }
        ReleaseTasks();
    }
}

TEST_F(TaskIdleTest, ParametersGiveTheNumbersAndTheCascade)
{
    // The NPC stands away from the origin so that its own place, x = 5, can be told apart from the
    // zero "Position" given below.
    NPCBrain& brain = MakeBrain({5.0f, 0.0f, 5.0f});
    {
        TaskIdle* task = MakeTask(brain, {{"Patrol point interval", F, 8.0f, nullptr},
                                          {"Direction", V, 0.0f, nullptr},
                                          {"Position", V, 0.0f, nullptr}});
        // One key fills three intervals, at 1, 0.75 and 0.5 of the given number: 8, 6 and 4.
        EXPECT_FLOAT_EQ(task->GetPatrolPointInterval(0), 8.0f);
        EXPECT_FLOAT_EQ(task->GetPatrolPointInterval(1), 6.0f);
        EXPECT_FLOAT_EQ(task->GetPatrolPointInterval(2), 4.0f);
        // A zero direction and the origin as position are ignored.
        EXPECT_EQ(task->GetJobFlags() & (0x800 | 0x1000), 0u);
        EXPECT_FLOAT_EQ(task->GetSpawnPosition().x, 5.0f);
        ReleaseTasks();
    }
    {
        VaskTest::LogCapture log;
        TaskIdle* task = MakeTask(brain, {{"Patrol point interval", F, -1.0f, nullptr}});
        // The last interval is half the first, so an unchecked -1 would show here as -0.5. Zero
        // means the negative number was replaced before the three were derived.
        EXPECT_FLOAT_EQ(task->GetPatrolPointInterval(2), 0.0f);
        EXPECT_TRUE(log.Contains("WARNING! Patrol point interval can't be negative. Actor <npc>"));
        ReleaseTasks();
    }
    {
        // Three phases: the lengths of their animations, or their "Time";
        // a cascade sets the return limit to 1.5 times the path's finish
        // criterion (2 by default) and a phase with a colon goes unchecked.
        TaskIdle* task = MakeTask(brain, {{"Animation name", S, 0, "GuardLook"},
                                          {"Animation name #2", S, 0, "Scratch:voice"},
                                          {"Animation name #3", S, 0, ":only voice"},
                                          {"Time #3", F, 4.0f, nullptr},
                                          {"Animation sound #2", I, 7, nullptr}});
        EXPECT_TRUE(task->GetJobFlags() & IDLE_CASCADE);
        EXPECT_EQ(task->GetPhaseCount(), 3);
        // GuardLook is entry 0 of NAMES and gives 1.5. "Scratch:voice" takes the part before the
        // colon, entry 2, so 1.5 + 2 = 3.5. The third phase has no animation before its colon, and
        // its 4.0 comes from "Time #3".
        EXPECT_FLOAT_EQ(task->GetPhaseTime(0), 1.5f);
        EXPECT_FLOAT_EQ(task->GetPhaseTime(1), 3.5f);
        EXPECT_FLOAT_EQ(task->GetPhaseTime(2), 4.0f);
        EXPECT_EQ(task->GetPhaseSound(1), 7);
        EXPECT_FLOAT_EQ(task->GetReturnLimit(), 3.0f);
        ReleaseTasks();
    }
    {
        TaskIdle* task = MakeTask(brain, {{"VoiceCommand", S, 0, "hello"},
                                          {"VoiceCommand #2", S, 0, "there"},
                                          {"VoiceCommand #3", S, 0, ""},
                                          {"VoiceCommand #4", S, 0, "never"}});
        // The list ends at the first empty command. "VoiceCommand #3" is empty, so the fourth is
        // not counted although it has text.
        EXPECT_EQ(task->GetVoiceCommandCount(), 2);
        EXPECT_TRUE(task->GetVoiceFlags() & IDLE_VOICE_COMMANDS);
        ReleaseTasks();
    }
}

// ---- the choice of activities --------------------------------------------------------

TEST_F(TaskIdleTest, ARelaxedNPCAlternatesItsActivitiesInProportion)
{
    NPCBrain& brain = MakeBrain();
    CustomParams none;
    // Here the idle task goes through the brain's own schedule instead of MakeTask, and
    // UpdateSchedule is what makes it the top task. The brain owns it, so the test does not
    // release it.
    brain.RunIdleTask(&none);
    brain.GetTasks().UpdateSchedule();
    auto* task = dynamic_cast<TaskIdle*>(brain.GetTopTask());
    ASSERT_NE(task, nullptr);
    // Standing, as the body has applied it after a frame.
    g_fAITime += 1.0f / 30.0f;
    brain.PreUpdate();
    brain.Tick();
    brain.BodyUpdate();
    ASSERT_EQ(brain.GetAppliedKind(), ACTION_KIND_STAND);
    std::map<int32_t, int32_t> counts;
    std::string seen;
    // Every round enters the idle state anew and asks for one choice a second later. The result is
    // only counted, not entered, so one round's activity does not carry into the next.
    for (int i = 0; i < 3000; ++i) {
        g_fAITime += 1.0f;
        task->SetState(TaskIdle::STATE_IDLE);
        g_fAITime += 1.0f;
        const int32_t next = task->ChooseNextState();
        ++counts[next];
    }
    // Reading a missing key of the map adds it with zero. An activity that was never chosen thus
    // still shows up in the message built below.
    const double idle = counts[TaskIdle::STATE_IDLE_ANIMATION];
    const double walk = counts[TaskIdle::STATE_CHANGE_POSITION];
    const double smoke = counts[TaskIdle::STATE_SMOKING];
    // Other answers are left out of the sum, so the shares compare the three activities among
    // themselves. The check for more than 2500 keeps the sample large enough for the tolerance.
    const double all = idle + walk + smoke;
    for (const auto& [state, count] : counts)
        seen += std::string(TaskIdle::StateName(state)) + " " + std::to_string(count) + "; ";
    ASSERT_GT(all, 2500.0) << seen;
    // The weights 0.2, 0.25 and 0.15 add up to 0.6, so the expected shares are about 0.333, 0.417
    // and 0.25. With 2500 draws the standard deviation of a share is at most 0.01, and 0.04 leaves
    // four of them.
    EXPECT_NEAR(idle / all, 0.2 / 0.6, 0.04);
    EXPECT_NEAR(walk / all, 0.25 / 0.6, 0.04);
    EXPECT_NEAR(smoke / all, 0.15 / 0.6, 0.04);
}

TEST_F(TaskIdleTest, WithoutPatrolAndIgnoringAttentionTheNPCNeverWalks)
{
    NPCBrain& brain = MakeBrain();
    TaskIdle* still = MakeTask(brain, {{"Can Patrol Point", I, 0, nullptr}, {"Ignore attention", I, 1, nullptr}});
    TaskIdle* guard = MakeTask(brain, {{"Can Patrol Point", I, 0, nullptr}});
    for (int32_t attention : {ATTENTION_RELAX, ATTENTION_GUARDER, ATTENTION_ALARM}) {
        // The qualified call runs the BaseNPC version itself, without virtual dispatch to an
        // override in NPCBrain.
        brain.BaseNPC::SetAttention(attention);
        // The clock jumps 30 seconds before and after the idle state is entered, so that elapsed
        // time does not hold back a walk and only the flags and the attention decide.
        g_fAITime += 30.0f;
        still->SetState(TaskIdle::STATE_IDLE);
        guard->SetState(TaskIdle::STATE_IDLE);
        g_fAITime += 30.0f;
        EXPECT_FALSE(still->CanChangePosition()) << attention;
        // Without patrol points the guard may still change position once its attention is above
        // relaxed. The other task differs only in "Ignore attention", which takes that reason away
        // as well.
        EXPECT_EQ(guard->CanChangePosition(), attention != ATTENTION_RELAX) << attention;
    }
    brain.BaseNPC::SetAttention(ATTENTION_RELAX);
    ReleaseTasks();
}

TEST_F(TaskIdleTest, AConversationStateWithoutASlotEndsIdle)
{
    NPCBrain& brain = MakeBrain();
    TaskIdle* task = MakeTask(brain, {});
    task->SetState(TaskIdle::STATE_CONFERENCE);
    EXPECT_EQ(task->GetState(), TaskIdle::STATE_IDLE);
    task->SetState(TaskIdle::STATE_PREPARE_CONFERENCE);
    EXPECT_EQ(task->GetState(), TaskIdle::STATE_IDLE);
    ReleaseTasks();
}

// ---- the cascade -------------------------------------------------------------------------

TEST_F(TaskIdleTest, TheCascadePlaysItsPhasesInTheOrderItsFlagsGive)
{
    NPCBrain& brain = MakeBrain();
    const std::vector<Param> four = {{"Animation name", S, 0, "GuardLook"},
                                     {"Animation name #2", S, 0, "LookGround"},
                                     {"Animation name #3", S, 0, "Scratch"},
                                     {"Animation name #4", S, 0, "Talk"}};
    // Plays a fresh task and writes the current phase after each step as one digit, which works
    // because there are fewer than ten phases. The starting phase is included, so 8 steps give 9
    // digits.
    auto sequence = [&](std::vector<Param> params, int steps) {
        TaskIdle* task = MakeTask(brain, params);
        std::string order = std::to_string(task->GetCurrentPhase());
        for (int i = 0; i < steps; ++i) {
            task->NextPhase();
            order += std::to_string(task->GetCurrentPhase());
        }
        ReleaseTasks();
        return order;
    };
    EXPECT_EQ(sequence(four, 8), "012301230");
    std::vector<Param> transition = four;
    // With the transition flag the first phase is an entry played once. After phase 3 the cascade
    // returns to 1, not to 0.
    transition.push_back({"Transition cascade anim", I, 1, nullptr});
    EXPECT_EQ(sequence(transition, 8), "012312312");

    std::vector<Param> noRepeat = four;
    noRepeat.push_back({"Random animations", I, 1, nullptr});
    noRepeat.push_back({"Don't repeat animation", I, 1, nullptr});
    const std::string random = sequence(noRepeat, 200);
    for (size_t i = 1; i < random.size(); ++i)
        EXPECT_NE(random[i], random[i - 1]) << random;

    std::vector<Param> shuffled = four;
    shuffled.push_back({"Random animations", I, 1, nullptr});
    shuffled.push_back({"Randomize order", I, 1, nullptr});
    const std::string passes = sequence(shuffled, 40);
    // Each pass of four plays every phase once; the last phase of a pass
    // may open the next.
    for (size_t start = 0; start + 3 < passes.size(); start += 4) {
        // Sorting removes the order and leaves the contents: "2031" becomes "0123", while a pass
        // with a repeat, such as "0012", does not match. The 41 digits hold ten full passes, and
        // the single digit left over is not checked.
        std::string pass = passes.substr(start, 4);
        std::sort(pass.begin(), pass.end());
        EXPECT_EQ(pass, "0123") << passes;
    }
}

// ---- conferences ---------------------------------------------------------------------------

TEST_F(TaskIdleTest, TwoFreeNPCsWithinReachFormASlotAndTakeTheirSeats)
{
    // Along the waypoints' corridor, the first facing the second (-z); the
    // manager owns both once added.
    for (float apart : {69.0f, 71.0f}) {
        // These brains are not put in the fixture's list, since the manager takes them over in
        // AddBrain. Their characters stay with the fixture and so outlive them.
        auto make = [&](float z, const char* name) {
            characters.push_back(std::make_unique<IdleTestCharacter>());
            characters.back()->position = Vec3{0.0f, 0.0f, z};
            characters.back()->yaw = 0.0f;
            auto* brain = new NPCBrain(characters.back().get(), nullptr, name);
            EXPECT_TRUE(brain->Init(manager.get(), static_cast<const CustomParams*>(nullptr)));
            manager->AddBrain(brain);
            brain->RunIdleTask(nullptr);
            brain->GetTasks().UpdateSchedule();
            return brain;
        };
        // The distances 69 and 71 lie on either side of a reach of 70. Both places of b are inside
        // the yard, which ends at -100, so distance is what separates the two rounds.
        NPCBrain* a = make(0.0f, "a");
        NPCBrain* b = make(-apart, "b");
        manager->Update(1.0f / 30.0f);
        ASSERT_TRUE(manager->IsActive(a) && manager->IsActive(b));
        ConferenceManager& conferences = Conferences();
        // The update above may already have formed groups. Marking every slot inactive first makes
        // the result come from the direct FormGroups call alone.
        for (int32_t i = 0; i < ConferenceManager::SLOT_COUNT; ++i)
            conferences.GetSlot(i)->active = 0;
        conferences.FormGroups(nullptr);
        ConferenceSlot* slots[4];
        const int32_t found = conferences.CollectSlots(a, slots, 4);
        if (apart < 70.0f) {
            ASSERT_EQ(found, 1) << apart;
            EXPECT_FLOAT_EQ(slots[0]->radius, 7.0f);
            EXPECT_EQ(slots[0]->members.Count(), 2);
            // Joining twice counts twice; the slot stays active until both
            // have left; one who is no member neither joins nor leaves.
            NPCBrain& stranger = MakeBrain({300.0f, 0.0f, 0.0f}, 0.0f, "c");
            conferences.JoinSlot(a, slots[0]);
            conferences.JoinSlot(b, slots[0]);
            conferences.JoinSlot(&stranger, slots[0]);
            EXPECT_EQ(slots[0]->references, 2);
            conferences.LeaveSlot(&stranger, slots[0]);
            conferences.LeaveSlot(a, slots[0]);
            EXPECT_TRUE(slots[0]->active);
            conferences.LeaveSlot(b, slots[0]);
            EXPECT_FALSE(slots[0]->active);
            // Nobody is in it now: the next pass releases it and forms the
            // group afresh in the first free slot.
            conferences.FormGroups(nullptr);
            EXPECT_EQ(conferences.CollectSlots(nullptr, slots, 4), 1);
            EXPECT_EQ(conferences.GetSlotIndex(slots[0]), 0);
        } else {
            EXPECT_EQ(found, 0) << apart;
        }
        // Both leave before the next distance is tried. Otherwise b from the first round, at -69,
        // would still be within reach of the new a, and the second round expects no slot.
        manager->RemoveBrain(a, nullptr);
        manager->RemoveBrain(b, nullptr);
    }
}

TEST_F(TaskIdleTest, TheConferenceRecordKeepsLogicsAndSeats)
{
    ASSERT_TRUE(VaskTest::StartBinVfs());
    ConferenceManager& conferences = Conferences();
    // This logic is expected at index 1 of 2 after loading, so the manager already holds one ahead
    // of it. A record that kept only one logic, or swapped them, would fail.
    ConferenceLogic* second = conferences.GetLogic("Scripts\\ConfLogic\\default.vaskvs");
    ASSERT_NE(second, nullptr);
    NPCBrain& a = MakeBrain({0.0f, 0.0f, 0.0f}, 0.0f, "a");
    // The slot is filled by hand instead of by FormGroups, and its index is not 0, so the record
    // must keep the slot's position too. The member has to be added before JoinSlot, which ignores
    // an NPC that is not in the slot.
    ConferenceSlot* slot = conferences.GetSlot(4);
    ConferenceMember member;
    member.brain = &a;
    member.place = Vec3{1.0f, 2.0f, 3.0f};
    slot->members.Add(member);
    slot->inUse = 1;
    slot->potential = 1;
    slot->radius = 8.0f;
    conferences.JoinSlot(&a, slot);

    // The ids are cleared before saving so that the record starts its own numbering. The id of the
    // NPC is asked for afterwards and is the one under which the record refers to it.
    ClearSaveIds();
    MemoryStreamWriter writer;
    ASSERT_TRUE(conferences.Save(writer));
    const uint32_t id = SaveIdOf(static_cast<AIActor*>(&a));

    AITest::RecordingLevel otherLevel;
    // Loading into a second manager makes sure that what is checked came from the bytes and was
    // not left over from the first.
    AIManager other(&otherLevel);
    auto& loaded = *other.GetComponentAs<ConferenceManager>(AI_CONFERENCE_MANAGER);
    ClearLoadedPointers();
    // The id must be tied to the living NPC before Load, which turns the saved ids back into
    // pointers. The same AIActor pointer is used here as when the id was asked for.
    RegisterLoadedPointer(static_cast<AIActor*>(&a), id);
    MemoryStreamReader reader(writer.GetData());
    ASSERT_TRUE(loaded.Load(reader));
    EXPECT_EQ(loaded.GetLogicCount(), 2);
    EXPECT_EQ(loaded.FindLogicIndex(loaded.GetLogic(second->GetName())), 1);
    ConferenceSlot* back = loaded.GetSlot(4);
    ASSERT_EQ(back->members.Count(), 1);
    EXPECT_EQ(back->members[0].brain, &a);
    EXPECT_EQ(back->references, 1);
    EXPECT_FLOAT_EQ(back->radius, 8.0f);
    EXPECT_FLOAT_EQ(back->members[0].place.z, 3.0f);

    // A member whose NPC is gone is dropped.
    ClearLoadedPointers();
    MemoryStreamReader again(writer.GetData());
    ASSERT_TRUE(loaded.Load(again));
    EXPECT_EQ(loaded.GetSlot(4)->members.Count(), 0);
    // TearDown destroys the brains before the manager, so the slot filled by hand drops its
    // pointer to the NPC first.
    slot->members.Reset();
    VFS_Shutdown();
}

// ---- the saved record -------------------------------------------------------------------

TEST_F(TaskIdleTest, ABusyTaskComesBackWithEveryEntryInItsPlace)
{
    NPCBrain& brain = MakeBrain({3.0f, 0.0f, 4.0f});
    TaskIdle* task = MakeTask(brain, {{"Animation name", S, 0, "GuardLook"},
                                      {"Animation name #2", S, 0, ":x"},
                                      {"Animation name #3", S, 0, "Talk"},
                                      {"Time #2", F, 0.0f, nullptr},
                                      {"VoiceCommand", S, 0, "a"},
                                      {"Sound name", S, 0, "radio"},
                                      {"Random animations", I, 1, nullptr},
                                      {"Randomize order", I, 1, nullptr}});
    task->SetState(TaskIdle::STATE_SMOKING);
    task->NextPhase();
    task->SetConferenceHistory(0x5);
    // The address is made up and is not followed by this test. A door and a voice handle mean
    // something only in the running session, so the copy is expected to come back with null and
    // -1.
    task->SetDoor(reinterpret_cast<void*>(0x1234));
    task->SetVoiceHandle(77);
    g_fAITime += 2.0f;

    MemoryStreamWriter writer;
    ASSERT_TRUE(task->Save(writer));
    auto* copy = static_cast<TaskIdle*>(CreateTask(TASK_IDLE, &brain, task->GetTaskId()));
    MemoryStreamReader reader(writer.GetData());
    ASSERT_TRUE(copy->Load(reader));
    // Timers just loaded are matched to the current clock here, so this comes before the state's
    // duration is compared with the original's.
    AITimer::RebaseLoadedTimers();
    EXPECT_EQ(copy->GetState(), TaskIdle::STATE_SMOKING);
    EXPECT_EQ(copy->GetJobFlags(), task->GetJobFlags());
    EXPECT_EQ(copy->GetPhaseCount(), 3);
    EXPECT_EQ(std::string(copy->GetPhaseName(0).c_str()), "GuardLook");
    EXPECT_EQ(std::string(copy->GetPhaseName(1).c_str()), ":x");
    EXPECT_EQ(std::string(copy->GetPhaseName(2).c_str()), "Talk");
    // The zero time in the middle must keep its place. If it were skipped, the time of the third
    // phase, Talk with 4.5, would move up to index 1.
    EXPECT_FLOAT_EQ(copy->GetPhaseTime(1), 0.0f);
    EXPECT_FLOAT_EQ(copy->GetPhaseTime(2), task->GetPhaseTime(2));
    // The order was shuffled, so the phase is compared with the original's instead of a fixed
    // number.
    EXPECT_EQ(copy->GetCurrentPhase(), task->GetCurrentPhase());
    EXPECT_EQ(copy->GetHistoryCount(), task->GetHistoryCount());
    EXPECT_EQ(copy->GetVoiceCommandCount(), 1);
    EXPECT_EQ(std::string(copy->GetSoundName().c_str()), "radio");
    EXPECT_EQ(copy->GetConferenceHistory(), 0x5u);
    EXPECT_FLOAT_EQ(copy->GetSpawnPosition().z, 4.0f);
    EXPECT_EQ(copy->GetConferenceLogic(), task->GetConferenceLogic());
    EXPECT_EQ(copy->GetDoor(), nullptr);
    EXPECT_EQ(copy->GetVoiceHandle(), -1);
    EXPECT_FLOAT_EQ(copy->GetStateDuration(), task->GetStateDuration());
    copy->Release();
    ReleaseTasks();
}

// The idle record follows the action task's record (the task's base block
// and the action queue): its archive header (the version, the section mask),
// the three vectors, then the state. Saves made before the idle task had a
// queue hold the idle record right after the base block.
TEST_F(TaskIdleTest, OlderAndDamagedRecords)
{
    NPCBrain& brain = MakeBrain();
    TaskIdle* task = MakeTask(brain, {{"Sound name", S, 0, "radio"}, {"Idle talk sounds", I, 0, nullptr}});
    task->SetState(TaskIdle::STATE_THINKING);
    // The offsets inside the record are measured, not written down. Serializing only the task's
    // base block gives the place where the queue begins, and serializing the action task's part
    // gives the place where the idle record begins. The qualified calls stop at those levels and
    // do not reach the idle task's own Serialize.
    MemoryStreamWriter taskBlock;
    ArchiveStream baseBlock = task->StreamOf(&taskBlock, nullptr);
    ASSERT_TRUE(task->Task::Serialize(baseBlock));
    const size_t queue = taskBlock.GetData().size();
    MemoryStreamWriter base;
    ArchiveStream actionRecord = task->StreamOf(&base, nullptr);
    ASSERT_TRUE(task->ACTION_TASK::Serialize(actionRecord));
    const size_t idle = base.GetData().size();
    ASSERT_GT(idle, queue);
    MemoryStreamWriter writer;
    ASSERT_TRUE(task->Save(writer));
    const std::vector<uint8_t> good(writer.GetData().begin(), writer.GetData().end());
    // The header takes 4 bytes, two for the version and two for the section mask. Three vectors of
    // three 4-byte floats take 36 more. The check of the byte at this place confirms the sum
    // before any row patches it.
    const size_t state = idle + 4 + 36;
    ASSERT_GT(good.size(), state + 4);
    ASSERT_EQ(good[state], TaskIdle::STATE_THINKING);
    // Joins the bytes up to the queue with those from the idle record on, which gives the layout
    // without a queue.
    std::vector<uint8_t> withoutQueue(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(queue));
    withoutQueue.insert(withoutQueue.end(), good.begin() + static_cast<std::ptrdiff_t>(idle), good.end());

    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;  // empty: the record cut there
        bool loads;
    };
    // The bytes are little endian: FE FF FF FF is -2, and 00 10 is version 0x1000. "As saved" cuts
    // at the full size and so removes nothing, while "cut short" loses the last six bytes.
    const std::vector<Case> cases = {
        {"as saved", good.size(), {}, true},
        {"a state the task does not have", state, {13, 0, 0, 0}, false},
        {"a state below none", state, {0xFE, 0xFF, 0xFF, 0xFF}, false},
        {"cut short", good.size() - 6, {}, false},
        // Written by the first version: what later sections hold keeps its
        // construction value.
        {"version 0x1000", idle, {0x00, 0x10}, true},
        {"an idle record of a newer version", idle, {0x09, 0x10}, false},
        {"saved before the idle task had a queue", 0, {}, true},
    };
    for (const Case& c : cases) {
        // The offset and the bytes choose the damage. Offset 0 selects the record without a queue,
        // a row with bytes overwrites them in a full copy, and a row without bytes keeps only what
        // lies before the offset.
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.at));
        if (c.at == 0)
            bytes = withoutQueue;
        if (!c.bytes.empty()) {
            bytes = good;
            std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        }
        VaskTest::LogCapture log;
        // Each row loads into a new task, so a load that stopped halfway cannot affect the next
        // one.
        auto* copy = static_cast<TaskIdle*>(CreateTask(TASK_IDLE, &brain, task->GetTaskId()));
        MemoryStreamReader reader(bytes);
        EXPECT_EQ(copy->Load(reader), c.loads) << c.what << "\n" << log.Text();
        // Only the row with version 0x1000 gets here. The bytes still contain "radio" and the
        // switched-off talk sounds, but the older version does not read that far, so the name
        // stays empty and both voice flags keep their starting values. The state lies in the part
        // it does read.
        if (c.loads && c.at == idle) {
            EXPECT_TRUE(copy->GetSoundName().IsEmpty());
            EXPECT_EQ(copy->GetVoiceFlags(), IDLE_VOICE_COMMON | IDLE_VOICE_TALK);
            EXPECT_EQ(copy->GetState(), TaskIdle::STATE_THINKING);
        }
        if (c.loads && c.at == 0) {
            EXPECT_EQ(std::string(copy->GetSoundName().c_str()), "radio");
            EXPECT_EQ(copy->GetState(), TaskIdle::STATE_THINKING);
            // The queue must be empty, not filled from the idle record's bytes that now follow the
            // base block directly. The sound name and the state show that reading went on at the
            // right place.
            EXPECT_EQ(copy->GetQueueLength(), 0);
        }
        copy->Release();
    }
    ReleaseTasks();
}
