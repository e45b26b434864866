// The animation state machine and an actor's animator over it: a small
// machine on the demo agent's skeleton driven frame by frame through a table
// of requests (states, a locked jump, refused and queued events, a condition
// switch, tracked events, an in-between animation), and damaged machine files
// whose bad records are left out with their warning lines.
#include "Game/templates/AnimationStateMachine.h"
#include "Game/templates/Animator.h"
#include "GameTestSupport.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ModelInstance.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Vask;

// Animations (frames at 25 a second): 0 Idle, 1 Walk, 2 Run, 3 Jump (10
// frames), 4 Wave (5), 5 Nod (15), 6 WalkToRun (6), 7 Aim. Blenders: 0 Legs,
// 1 Tors. States: 0 Idle, 1 Walk, 2 Run; condition 1 Pistol_Raise; groups 0
// Stand, 1 Crouch.
const char* const MACHINE = R"(root {
    animator {
        blender "Legs" { skeleton "body" { bone = "pelvis"; bone = "l_thigh"; } }
        blender "Tors" { skeleton "body" { bone = "spine00"; } }
        animations {
            animation "Idle" { startFrame = 30.0; endFrame = 80.0; loopStart = 30.0; loopEnd = 80.0; }
            animation "Walk" { startFrame = 0.0; endFrame = 24.0; loopStart = 0.0; loopEnd = 24.0; }
            animation "Run" { startFrame = 90.0; endFrame = 106.0; loopStart = 90.0; loopEnd = 106.0; }
            animation "Jump" { startFrame = 110.0; endFrame = 120.0; }
            animation "Wave" { startFrame = 0.0; endFrame = 5.0; }
            animation "Nod" { startFrame = 0.0; endFrame = 15.0; }
            animation "WalkToRun" { startFrame = 0.0; endFrame = 6.0; }
            animation "Aim" { startFrame = 30.0; endFrame = 80.0; loopStart = 30.0; loopEnd = 80.0; }
        }
    }
    statemachine {
        statenames { name = "Idle"; name = "Walk"; name = "Run"; }
        conditions { name = "Pistol_Raise"; }
        numStates = 4; numStateConditions = 1; numEventConditions = 7; numTransitions = 1;
        stategroup "Stand" {
            state { stateID = 0;
                defcondition { animation { blenderID = 0; animID = 0; } animation { blenderID = 1; animID = 0; } }
                condition { conditionID = 0; animation { blenderID = 1; animID = 7; crossfadeTime = 0.0; } } }
            state { stateID = 1;
                defcondition { animation { blenderID = 0; animID = 1; } animation { blenderID = 1; animID = 1; } } }
            state { stateID = 2;
                defcondition { animation { blenderID = 0; animID = 2; } animation { blenderID = 1; animID = 2; } } }
        }
        stategroup "Crouch" {
            state { stateID = 0; defcondition { animation { blenderID = 0; animID = 0; reversedPlay = true; } } }
        }
        events {
            event "Jump" { condition {
                stategroup { groupID = 0; state = 0; state = 1; }
                animation { blenderID = 0; animID = 3; fadeinTime = 0.0; fadeoutTime = 0.08; }
                animation { blenderID = 1; animID = 3; fadeinTime = 0.0; fadeoutTime = 0.08; } } }
            event "Wave" { condition {
                stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 4; fadeinTime = 0.0; fadeoutTime = 0.0; }
                animation { blenderID = 0; animID = 5; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "Draw" { condition { stategroup { groupID = 0; fullGroup = true; } condchangeID = 0; } }
            event "Holster" { condition { condition = 0; stategroup { groupID = 0; fullGroup = true; } condchangeID = -1; } }
            event "Nod" { condition {
                stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 5; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "GoCrouch" { condition { stategroup { groupID = 0; state = 0; } stgpChangeID = 1; stChangeID = 0; } }
            event "Shrug" { condition { condition = 0; stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 4; } } }
        }
        transitions {
            transition { AnimationID = 1; minAnimationID = 0; maxAnimationID = 5;
                dest { AnimationID = 2; TransitionID = 6; EnabledBlenders = 1; fadeinTime = 0.0; fadeoutTime = 0.0; } }
        }
        notifications {
            notification = "Land";
            numNotifys = 1;
            animation { AnimationID = 3; notify { NotificationID = 0; BlenderID = 0; Time = 118.0; } }
        }
    }
})";

constexpr float ANIMATOR_FRAME = 0.04f;  // one frame at 25 a second

// What the three animator callbacks have reported so far: the events whose unlock was told, in
// order, how many tracked events finished, and the ids of the notifications passed. A test
// compares whole vectors, so an extra or repeated report fails it as surely as a missing one.
struct Counters {
    std::vector<int32_t> unlocked;
    int32_t finished = 0;
    std::vector<int32_t> notifications;
};

// Each test gets a fresh model, machine and animator, since gtest builds a new fixture object per
// test. The machine is declared before the animator and members are destroyed in reverse order, so
// the machine outlives the animator set up from it.
class AnimatorTest : public ::testing::Test {
protected:
    // The model has to be loaded first because BindModel takes it by reference, and the machine is
    // bound to it before the animator is set up. A failing ASSERT leaves SetUp at that line; gtest
    // then skips the test body but still runs TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(model.Load("Models\\agent.smf", MODEL_LOAD_NO_BUFFERS));
        ASSERT_TRUE(machine.Load(data.Put("machine.vaskvs", MACHINE).c_str()));
        machine.BindModel(*model.GetLoadedModel());
        machine.InitAnimator(animator, false);
        // The callbacks are plain lambdas without captures, so they reach the fixture only through
        // the user pointer, which must be the address of a Counters for the cast to hold.
        animator.SetUnlockCallback(
            [](Animator*, int32_t event, void* user) { static_cast<Counters*>(user)->unlocked.push_back(event); },
            &counters);
        animator.SetFinishedCallback([](Animator*, int32_t, void* user) { ++static_cast<Counters*>(user)->finished; },
                                     &counters);
        animator.SetEventCallback(
            [](AnimationController*, int32_t id, int32_t, float, void* user) {
                static_cast<Counters*>(user)->notifications.push_back(id);
            },
            &counters);
    }
    // Runs from the user inwards: the animator is cleared while the model is still loaded, the
    // instance then lets its model go, and the models as a whole are released last.
    void TearDown() override
    {
        animator.Clear();
        model.Unload();
        Model::ReleaseAll();
    }

    // Advances the animator by n separate updates of 0.04 s instead of one long one, so fades,
    // ends and notifications meet the same small steps as in play. Five calls take the five-frame
    // Wave through its length.
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i)
            animator.Update(ANIMATOR_FRAME);
    }
    // Name of the animation current on a blender (0 legs, 1 torso), or "-" when there is none, as
    // after a Reset. During a crossfade it already names the animation being faded to, so it can
    // be checked right after a request, with no update between.
    std::string Current(int32_t blender) const
    {
        const AnimationDef* a = animator.GetAnimation(animator.GetCurrentAnimation(blender));
        return a ? a->name : "-";
    }
    // Name of the event that holds the lock, or "-" when the lock index names no event.
    std::string Lock() const
    {
        const AnimEvent* e = machine.GetEvent(animator.GetEventLock());
        return e ? e->name : "-";
    }
    // Events are numbered in the order of the machine text: Jump 0, Wave 1, Draw 2, Holster 3, Nod
    // 4, GoCrouch 5, Shrug 6. A name not found gives -1, which SendEvent refuses.
    int32_t Event(const char* name) const { return machine.FindEvent(name); }

    GameTest::DataFolder data;
    ModelInstance model;
    AnimationStateMachine machine;
    Animator animator;
    Counters counters;
};

TEST_F(AnimatorTest, MachineNamesAndLookups)
{
    // The count comes from the three statenames. The numStates = 4 of the text is another number:
    // the room for state records over all groups, three in Stand and one in Crouch.
    EXPECT_EQ(machine.GetStateCount(), 3);
    // Names are found whatever their case; the spelling of the file is kept for what
    // GetConditionName returns.
    EXPECT_EQ(machine.FindState("walk"), 1);
    // Condition 0 is the built-in default, so each condition of the file sits one higher than its
    // number there: Pistol_Raise is conditionID 0 in the text and 1 here.
    EXPECT_EQ(machine.FindCondition("DEFAULT"), 0);
    EXPECT_EQ(machine.FindCondition("pistol_raise"), 1);
    EXPECT_EQ(machine.FindCondition("Ppsh_Raise"), -1);
    EXPECT_STREQ(machine.GetConditionName(0), "default");
    EXPECT_STREQ(machine.GetConditionName(1), "Pistol_Raise");
    EXPECT_EQ(machine.GetConditionName(2), nullptr);
    EXPECT_EQ(machine.FindStateGroup("crouch"), 1);
    EXPECT_EQ(machine.FindEvent("JUMP"), 0);
    EXPECT_EQ(machine.FindNotification("land"), 0);
    // The arguments are group, then state. Crouch has a record for state 0 alone, and group 2 does
    // not exist, which gives false as well.
    EXPECT_TRUE(machine.HasState(1, 0));
    EXPECT_FALSE(machine.HasState(1, 1));
    EXPECT_FALSE(machine.HasState(2, 0));
    EXPECT_TRUE(machine.HasTransitions());
    // Transitions are looked up by the animation they start from, not by their place in the file:
    // the single record has AnimationID = 1, so index 0 is empty and index 1 holds its one dest.
    EXPECT_EQ(machine.GetTransition(0), nullptr);
    ASSERT_NE(machine.GetTransition(1), nullptr);
    EXPECT_EQ(machine.GetTransition(1)->count, 1);

    // A skin's copy shares the definition with a configuration of its own.
    AnimationStateMachine copy;
    machine.CopyShared(copy);
    EXPECT_TRUE(copy.IsShared());
    EXPECT_EQ(copy.FindEvent("Nod"), machine.FindEvent("Nod"));
    // The same pointer shows that the events are shared and not copied, while the configuration
    // has its own address and still finds the same animations.
    EXPECT_EQ(copy.GetEvent(0), machine.GetEvent(0));
    EXPECT_NE(&copy.GetConfig(), &machine.GetConfig());
    EXPECT_EQ(copy.GetConfig().FindAnimation("Aim"), 7);
}

// The steps run in sequence on one animator, so each row starts from where the row before it
// ended, and moving or dropping a row changes what the later ones see.
TEST_F(AnimatorTest, RequestsDrivenFrameByFrame)
{
    // One request, the number of updates after it and what must then be current. A row without a
    // request does not look at accepted.
    struct Step {
        const char* what;
        std::function<bool()> request;  // null: only frames
        bool accepted;
        int frames;  // updates after the request
        const char* legs;
        const char* tors;
        const char* lock;
        const char* state;
    };
    const int32_t stand = machine.FindStateGroup("Stand");
    // The jump is 10 frames long (110 to 120). The two rows after its request bring the updates to
    // 1, then 6, where it still plays, and the landing row to 11, past its end. The nod is 15
    // frames long and gets 1 + 16 updates in the same way.
    const std::vector<Step> steps = {
        {"idle", [&] { animator.SetStateGroup(stand, 0); return true; }, true, 1, "Idle", "Idle", "-", "Idle"},
        {"walk", [&] { animator.SetState(1); return true; }, true, 10, "Walk", "Walk", "-", "Walk"},
        {"jump, locked", [&] { return animator.SendEvent(Event("Jump"), true, false, 0, true); }, true, 1, "Jump",
         "Jump", "Jump", "Walk"},
        // Every event is refused while the lock holds; nothing changes.
        {"nod while locked", [&] { return animator.SendEvent(Event("Nod"), false, false, 0, true); }, false, 5, "Jump",
         "Jump", "Jump", "Walk"},
        // The jump hands both blenders back to the walk by itself; its end
        // releases the lock.
        {"landing", nullptr, true, 5, "Walk", "Walk", "-", "Walk"},
        {"nod after the lock", [&] { return animator.SendEvent(Event("Nod"), false, false, 0, true); }, true, 1,
         "Walk", "Nod", "-", "Walk"},
        {"nod played out", nullptr, true, 16, "Walk", "Walk", "-", "Walk"},
        {"idle again", [&] { animator.SetState(0); return true; }, true, 10, "Idle", "Idle", "-", "Idle"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.request) {
            EXPECT_EQ(step.request(), step.accepted);
        }
        Frames(step.frames);
        EXPECT_EQ(Current(0), step.legs);
        EXPECT_EQ(Current(1), step.tors);
        EXPECT_EQ(Lock(), step.lock);
        // The state stays Walk through the jump and the nod: an event without a state change plays
        // over the state, which is what the blenders return to afterwards.
        EXPECT_STREQ(machine.GetStateName(animator.GetStateIndex()), step.state);
    }
    // One unlock, for the jump; the landing mark of the jump was reported.
    EXPECT_EQ(counters.unlocked, std::vector<int32_t>{Event("Jump")});
    // The mark stands at frame 118, inside the jump's 110 to 120. The jump runs on both blenders,
    // but the notification names BlenderID 0, so it is reported once and not twice.
    EXPECT_EQ(counters.notifications, std::vector<int32_t>{0});
}

// Wave lists the torso's 5-frame animation first and the legs' 15-frame one second. The different
// lengths tell which of the two the lock waits for.
TEST_F(AnimatorTest, OnlyTheFirstAnimationOfALockedEventCarriesTheLock)
{
    animator.SetStateGroup(0, 1);
    Frames(2);
    ASSERT_TRUE(animator.SendEvent(Event("Wave"), true, false, 0, true));
    EXPECT_EQ(Current(1), "Wave");
    EXPECT_EQ(Current(0), "Nod");
    // Seven updates are past the 5 frames of the wave and short of the 15 of the nod. The further
    // twelve make 19, past both, and must not bring a second unlock.
    Frames(7);
    // The wave (5 frames) ended and released the lock; the nod (15) plays on.
    EXPECT_EQ(Lock(), "-");
    EXPECT_EQ(Current(0), "Nod");
    EXPECT_EQ(Current(1), "Walk");
    EXPECT_EQ(counters.unlocked, std::vector<int32_t>{Event("Wave")});
    Frames(12);
    EXPECT_EQ(Current(0), "Walk");
    EXPECT_EQ(counters.unlocked.size(), 1u);
}

// Follows the condition through Draw (to Pistol_Raise) and Holster (back to the default). It also
// covers how often a miss is logged, and a condition set as pending.
TEST_F(AnimatorTest, AConditionChangeWithoutAnimationsSwitchesTheStateAtOnce)
{
    animator.SetStateGroup(0, 0);
    Frames(3);
    // The text gives condchangeID = 0, which is condition 1 once the default is counted. The Idle
    // state's record for that condition lists the torso alone, so the torso goes to Aim and the
    // legs keep the Idle of the default record. The unlock is reported although no lock was asked
    // for.
    ASSERT_TRUE(animator.SendEvent(Event("Draw"), false, false, 0, true));
    EXPECT_EQ(animator.GetCondition(), 1);
    EXPECT_EQ(Current(1), "Aim");
    EXPECT_EQ(Current(0), "Idle");
    EXPECT_EQ(counters.unlocked, std::vector<int32_t>{Event("Draw")});

    // The rule of "Shrug" asks for the condition, so it matches only now;
    // "Holster" goes back to the default condition.
    ASSERT_TRUE(animator.SendEvent(Event("Shrug"), false, false, 0, true));
    // Eight updates let the 5-frame wave of Shrug run out before the condition is changed back.
    Frames(8);
    ASSERT_TRUE(animator.SendEvent(Event("Holster"), false, false, 0, true));
    EXPECT_EQ(animator.GetCondition(), 0);
    Frames(1);
    EXPECT_EQ(Current(1), "Idle");
    {
        // The capture covers this block alone, so the counts below start at zero with the first
        // miss.
        VaskTest::LogCapture log;
        EXPECT_FALSE(animator.SendEvent(Event("Shrug"), false, false, 0, true));
        EXPECT_TRUE(log.Contains("WARNING: Failed to find event (6) condition (default), states(Stand,Idle)"))
            << log.Text();
        // The same miss asked again (a caller retrying every frame) is told
        // once; a miss elsewhere, or after a match, is told again.
        for (int i = 0; i < 5; ++i)
            EXPECT_FALSE(animator.SendEvent(Event("Shrug"), false, false, 0, true));
        EXPECT_EQ(log.Count("Failed to find event"), 1) << log.Text();
        // Another state makes it another miss, so a line naming Walk is written even though the
        // event and the condition are the same.
        animator.SetState(1);
        EXPECT_FALSE(animator.SendEvent(Event("Shrug"), false, false, 0, true));
        EXPECT_EQ(log.Count("Failed to find event (6) condition (default), states(Stand,Walk)"), 1) << log.Text();
        animator.SetState(0);
        // Draw and Holster both match, and together they leave the condition at the default again.
        // The next Shrug therefore misses in the same place as the first one and is logged a
        // second time.
        ASSERT_TRUE(animator.SendEvent(Event("Draw"), false, false, 0, true));
        ASSERT_TRUE(animator.SendEvent(Event("Holster"), false, false, 0, true));
        EXPECT_FALSE(animator.SendEvent(Event("Shrug"), false, false, 0, true));
        EXPECT_EQ(log.Count("states(Stand,Idle)"), 2) << log.Text();
    }
    // A pending condition waits for the next request.
    animator.SetPendingCondition(1);
    EXPECT_EQ(animator.GetCondition(), 0);
    // Asking for the current state again normally changes nothing, but here it is the request that
    // takes up the pending condition, and the torso moves to Aim with it.
    animator.SetState(0);
    EXPECT_EQ(animator.GetCondition(), 1);
    Frames(1);
    EXPECT_EQ(Current(1), "Aim");
}

// A tracked event counts the animations it started and calls the finished callback when they are
// over. Nod has one animation, on the torso, so each count here is 0 or 1.
TEST_F(AnimatorTest, TrackedEventsQueueBehindTheOutstandingOne)
{
    animator.SetStateGroup(0, 0);
    Frames(1);
    ASSERT_TRUE(animator.SendEvent(Event("Nod"), false, true, 0, false));
    EXPECT_EQ(animator.GetOutstandingAnimations(), 1);
    Frames(4);
    // A second tracked nod while the first is outstanding: its count waits.
    ASSERT_TRUE(animator.SendEvent(Event("Nod"), false, true, 0, false));
    EXPECT_EQ(animator.GetQueuedCounts(), 1);
    Frames(2);
    // The first nod was replaced: its end counts down, the queued count
    // becomes the outstanding one.
    EXPECT_EQ(counters.finished, 1);
    // The queued count has moved up: nothing waits any more and one animation, that of the second
    // nod, is outstanding. Twenty more updates exceed its 15 frames and bring the second finish.
    EXPECT_EQ(animator.GetQueuedCounts(), 0);
    EXPECT_EQ(animator.GetOutstandingAnimations(), 1);
    Frames(20);
    EXPECT_EQ(counters.finished, 2);
    EXPECT_FALSE(animator.HasTrackedEvent());

    // Every animation skipped by the mask: finished at once.
    ASSERT_TRUE(animator.SendEvent(Event("Nod"), false, true, 0x2, true));
    // The mask 0x2 has the bit of blender 1, the only one Nod uses. The request is still accepted,
    // but nothing starts, so the finish is reported inside SendEvent and the torso stays on Idle.
    EXPECT_EQ(counters.finished, 3);
    EXPECT_FALSE(animator.HasTrackedEvent());
    EXPECT_EQ(Current(1), "Idle");
}

TEST_F(AnimatorTest, GroupsStatesAndTransitions)
{
    animator.SetStateGroup(0, 1);
    Frames(5);
    // Kept to show that the next two requests do not restart the walk. No update runs before the
    // comparison, so the frame has to be exactly equal.
    const float frame = animator.GetAnimationFrame(0);
    // The current group with another state, or the current state again,
    // changes nothing.
    animator.SetStateGroup(0, 2);
    animator.SetState(1);
    EXPECT_EQ(animator.GetAnimationFrame(0), frame);
    EXPECT_EQ(Current(0), "Walk");

    // Walk to run: the legs go through their in-between animation, the
    // torso (not enabled for it) straight to the run.
    animator.SetState(2);
    // EnabledBlenders = 1 is a mask with bit 0 set, so the in-between animation is for the legs
    // alone. It has 6 frames, and the eight updates that follow are enough to reach the run.
    EXPECT_EQ(Current(0), "WalkToRun");
    EXPECT_EQ(Current(1), "Run");
    Frames(8);
    EXPECT_EQ(Current(0), "Run");

    // An event whose rule changes the group and state.
    animator.SetState(0);
    // The rule of GoCrouch accepts Stand with state 0 only, hence the SetState(0) before it. It
    // has no animations, so the group changes without any update.
    ASSERT_TRUE(animator.SendEvent(Event("GoCrouch"), false, false, 0, true));
    EXPECT_EQ(animator.GetStateGroupIndex(), 1);
    {
        VaskTest::LogCapture log;
        animator.PrintState();
        EXPECT_EQ(log.Text(), "StateGroup(Crouch), State(Idle), Condition(default), EventLock(none)\n");
    }
    EXPECT_TRUE(animator.GetDefinition()->HasState(1, 0));

    // Indices that name nothing are refused without effect.
    VaskTest::LogCapture log;
    // The machine has 7 events, 2 groups, 3 states and 2 conditions, so each index here is out of
    // range. Such a request is dropped in silence, unlike a valid event that finds no matching
    // rule, which writes a warning.
    EXPECT_FALSE(animator.SendEvent(-1, false, false, 0, true));
    EXPECT_FALSE(animator.SendEvent(255, false, false, 0, true));
    animator.SetStateGroup(9, 0);
    animator.SetState(70);
    animator.SetCondition(5, true);
    EXPECT_EQ(animator.GetStateGroupIndex(), 1);
    EXPECT_EQ(animator.GetCondition(), 0);
    EXPECT_TRUE(log.lines.empty()) << log.Text();

    // With -1 for both group and state nothing is current any more, and an event is refused
    // because there is no group or state for its rule to match.
    animator.Reset(-1, -1, true);
    EXPECT_EQ(Current(0), "-");
    EXPECT_FALSE(animator.SendEvent(Event("Nod"), false, false, 0, true));
    // Emptied so that the next comparison sees the PrintState line and nothing that came before
    // it.
    log.lines.clear();
    animator.PrintState();
    EXPECT_EQ(log.Text(), "StateGroup(Unknown), State(Unknown), Condition(default), EventLock(none)\n");
}

TEST_F(AnimatorTest, EventQueries)
{
    animator.SetStateGroup(0, 1);
    EXPECT_FALSE(animator.IsEventPlaying(Event("Jump")));
    // Sent without the lock: IsEventPlaying follows the animations of an event, not the lock.
    ASSERT_TRUE(animator.SendEvent(Event("Jump"), false, false, 0, true));
    EXPECT_TRUE(animator.IsEventPlaying(Event("Jump")));
    const AnimationDef* jump = animator.GetEventAnimation(Event("Jump"), 1);
    ASSERT_NE(jump, nullptr);
    EXPECT_STREQ(jump->name, "Jump");
    // Nod has an animation for blender 1 only, so blender 0 gives null.
    EXPECT_EQ(animator.GetEventAnimation(Event("Nod"), 0), nullptr);
    // The result counts the default as 0, so Draw's condchangeID = 0 comes back as 1. A rule
    // without a change, such as Jump's, gives -1.
    EXPECT_EQ(animator.GetEventConditionChange(Event("Draw")), 1);
    EXPECT_EQ(animator.GetEventConditionChange(Event("Jump")), -1);
    // A fade of zero length takes effect with the next update, long before the jump's own 10
    // frames are over.
    animator.FadeOutLastEvent(0.0f);
    Frames(1);
    EXPECT_FALSE(animator.IsEventPlaying(Event("Jump")));
}

// A machine text with one piece replaced.
std::string Damaged(const std::string& from, const std::string& to)
{
    // Only the first place where the piece occurs is replaced, so it must be long enough to hit
    // the intended record first. A piece that is not found fails the expectation but returns the
    // whole text, and the case goes on to fail on its missing warning too.
    std::string text = MACHINE;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// A bad record costs only itself: the load still succeeds, one warning names the record, and the
// check looks at what was left out or kept. The last part covers files that do not load at all.
TEST_F(AnimatorTest, DamagedMachinesLeaveTheirBadRecordsOut)
{
    // The warning is a piece of the expected log text, not the full line, and check receives the
    // machine after its load.
    struct Case {
        const char* name;
        std::string text;
        const char* warning;
        std::function<void(const AnimationStateMachine&)> check;
    };
    std::string manyStates = "statenames {";
    // The 66 names go in front of the three of the machine, 69 in all, and the first 64 are kept.
    for (int i = 0; i < 66; ++i)
        manyStates += " name = \"S" + std::to_string(i) + "\";";
    // Groups after the two of the machine, up to one more than a byte names.
    std::string manyGroups;
    // Adds G2 to G255, 254 groups, which with Stand and Crouch makes 256. The first 255 are kept,
    // so G254 is the last, at index 254, and G255 is dropped.
    for (int i = 2; i < 256; ++i)
        manyGroups += "stategroup \"G" + std::to_string(i) + "\" { } ";
    const std::vector<Case> cases = {
        {"too many groups", Damaged("events {", manyGroups + "events {"), "has more than 255 state groups",
         [](const AnimationStateMachine& m) {
             EXPECT_EQ(m.GetGroupCount(), 255);
             EXPECT_EQ(m.FindStateGroup("G254"), 254);
             EXPECT_EQ(m.FindStateGroup("G255"), -1);
         }},
        {"state out of range", Damaged("state { stateID = 2;", "state { stateID = 7;"), "state 7 in <Stand>",
         [](const AnimationStateMachine& m) { EXPECT_FALSE(m.HasState(0, 2)); }},
        {"more states than declared", Damaged("numStates = 4;", "numStates = 2;"), "more records than its numStates",
         [](const AnimationStateMachine& m) {
             // Records are taken in file order: Idle and Walk use up the two places, and Run is
             // the first left out.
             EXPECT_TRUE(m.HasState(0, 1));
             EXPECT_FALSE(m.HasState(0, 2));
         }},
        {"animation out of range", Damaged("blenderID = 0; animID = 2; }", "blenderID = 0; animID = 40; }"),
         "animation 40 in <Run>",
         [](const AnimationStateMachine& m) { EXPECT_EQ(m.GetState(0, 2)->count, 1); }},
        {"blender out of range", Damaged("blenderID = 1; animID = 2; }", "blenderID = 40; animID = 2; }"),
         "blender 40 in <Run>", [](const AnimationStateMachine& m) { EXPECT_EQ(m.GetState(0, 2)->count, 1); }},
        {"condition out of range", Damaged("conditionID = 0;", "conditionID = 3;"), "condition 3 in <Idle>",
         [](const AnimationStateMachine& m) { EXPECT_EQ(m.GetState(0, 0)->conditions[0], nullptr); }},
        {"condition without animations", Damaged("animation { blenderID = 1; animID = 7; crossfadeTime = 0.0; }", ""),
         "Condition Pistol_Raise has zero animations in State <Idle>",
         [](const AnimationStateMachine& m) { EXPECT_EQ(m.GetState(0, 0)->conditions[0], nullptr); }},
        {"event group out of range", Damaged("stategroup { groupID = 0; state = 0; state = 1; }",
                                             "stategroup { groupID = 3; state = 0; state = 1; }"),
         "group 3 in <Jump>", [](const AnimationStateMachine& m) { EXPECT_EQ(m.GetEvent(0)->count, 1); }},
        {"event state out of range", Damaged("state = 0; state = 1; }", "state = 0; state = 64; }"),
         "state 64 in <Jump>", [](const AnimationStateMachine& m) {
             // The mask has one bit per state. Undamaged it would be 3, for states 0 and 1; state
             // 64 has no bit among the 64, so only state 0 remains.
             EXPECT_EQ(m.GetEvent(0)->conditions[0].stateMasks[0], 1u);
         }},
        // The largest index read is one below the new condition it names.
        {"new condition beyond the integers", Damaged("condchangeID = 0;", "condchangeID = 2147483647;"),
         "new condition 2147483648 in <Draw> is out of range (0-1)",
         [](const AnimationStateMachine& m) { EXPECT_EQ(m.GetEvent(m.FindEvent("Draw"))->conditions[0].newCondition, -1); }},
        {"new state out of range", Damaged("stChangeID = 0;", "stChangeID = 9;"), "new state 9 in <GoCrouch>",
         [](const AnimationStateMachine& m) { EXPECT_EQ(m.GetEvent(m.FindEvent("GoCrouch"))->conditions[0].newState, -1); }},
        {"rules beyond the pool", Damaged("numEventConditions = 7;", "numEventConditions = 2;"),
         "more records than its numEventConditions",
         [](const AnimationStateMachine& m) { EXPECT_EQ(m.GetEvent(m.FindEvent("Nod"))->count, 0); }},
        {"too many states", Damaged("statenames {", manyStates), "more than 64 states",
         [](const AnimationStateMachine& m) { EXPECT_EQ(m.GetStateCount(), 64); }},
        {"transition out of range", Damaged("TransitionID = 6;", "TransitionID = 60;"), "animation 60 in <transitions>",
         [](const AnimationStateMachine& m) { EXPECT_EQ(m.GetTransition(1)->count, 0); }},
        {"notification beyond the pool", Damaged("numNotifys = 1;", "numNotifys = 0;"),
         "more records than its numNotifys",
         [](const AnimationStateMachine& m) { EXPECT_EQ(m.GetConfig().GetAnimation(3).firstEvent, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VaskTest::LogCapture log;
        // A new machine for each case, so nothing kept from the case before can hide a record that
        // was left out.
        AnimationStateMachine damaged;
        ASSERT_TRUE(damaged.Load(data.Put("damaged.vaskvs", c.text).c_str()));
        EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
        c.check(damaged);
    }

    // What makes the whole file fail.
    VaskTest::LogCapture log;
    AnimationStateMachine refused;
    // A file without a statemachine block and a file that does not exist are both refused without
    // a log line; text that is no value tree is refused with a warning.
    EXPECT_FALSE(refused.Load(data.Put("nomachine.vaskvs", "root { animator { } }").c_str()));
    EXPECT_FALSE(refused.Load(data.Path("missing.vaskvs").c_str()));
    EXPECT_TRUE(log.lines.empty()) << log.Text();
    EXPECT_FALSE(refused.Load(data.PutBytes("garbage.vaskvs", "not a value tree").c_str()));
    EXPECT_TRUE(log.Contains("WARNING: Not a vscript file")) << log.Text();
    EXPECT_FALSE(refused.IsLoaded());
    // A machine without state names loads and stays empty.
    log.lines.clear();
    // The object that refused three files can still load a good one. Its numStates = 5 only makes
    // room: with no names there are no states, and lookups give -1.
    EXPECT_TRUE(refused.Load(data.Put("empty.vaskvs", "root { statemachine { numStates = 5; } }").c_str()));
    EXPECT_EQ(refused.GetStateCount(), 0);
    EXPECT_EQ(refused.FindEvent("Jump"), -1);
    EXPECT_TRUE(log.lines.empty()) << log.Text();
}

}  // namespace
