// The idle life on the demo level as the game runs it: the real Level on
// the real terrain world, the AI started through the application's link,
// the level's AI manager with its conference manager, and the actors'
// brains with their idle tasks: two guards talk, a guard visits the yard's
// bench on his own, and one plays a cascade of idle animations.
#include "AI/framework/AnchorManager.h"
#include "AI/framework/ConferenceLogic.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tasks/TaskIdle.h"
#include "Core/FourCC.h"
#include "DemoLevelFixture.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/actors/BaseActor.h"
#include "Game/templates/CustomParams.h"
#include "Physics/ActorPhysics.h"
#include "TranscriptFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>
#include <sstream>
#include <string>

using namespace Vask;

class DemoLevelIdle : public AITest::DemoLevelFixture {
protected:
    // The floors are the terrain's, which a level gets only with a render
    // server: an NPC stands on the floor's height without gravity, on the
    // ground as far as his animations know.
    static void StandAt(NPCBrain* brain, const Vec3& at)
    {
        auto* actor = static_cast<BaseActor*>(brain->GetGameEntity());
        actor->GetActorPhysics().m_dwFlags = (actor->GetActorPhysics().m_dwFlags & ~ACTOR_GRAVITY) | ACTOR_ON_GROUND;
        actor->SetPosition(at, nullptr);
    }
    // The hall guard, the farmer the player, sent to his smoking job; null
    // when the guard is missing or the job does not start.
    NPCBrain* HallGuardSentToSmoke()
    {
        level->SetPlayer(Object("Farmer"));
        manager->InitPlayer();
        NPCBrain* guard = Brain("Guard2");
        return guard && RunSmokersJob(guard) ? guard : nullptr;
    }
};

// The two soldiers of the demo, the yard's and the hall's guard, stand
// together in the yard with their hands free, on idle jobs that keep them
// there (no strolls, no smoking, no idle gestures), as a pair of guards
// posted to chat is given. The conference manager seats them and they take
// turns at the lines of the level's conversation logic: the listener
// answers, and every line's animation is one the soldier's model has (a
// line without it would be refused). No line starts over a running one.
TEST_F(DemoLevelIdle, TwoGuardsOfTheDemoTalk)
{
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    NPCBrain* guard = Brain("Guard2");
    NPCBrain* other = Brain("Guard1");
    ASSERT_TRUE(guard && other);
    StandAt(guard, Vec3{-110.0f, 0.0f, -30.0f});
    StandAt(other, Vec3{-104.0f, 0.0f, -30.0f});
    CustomParams job;
    for (const char* key : {"Can Patrol Point", "Can Smoke", "Can idle animation"})
        AddIntParam(job, key, 0);
    for (NPCBrain* brain : {guard, other}) {
        brain->GetTasks().RemoveAll(true);
        ASSERT_TRUE(brain->RunIdleTask(&job));
    }
    Frames(3);
    auto* conferences = manager->GetComponentAs<ConferenceManager>(AI_CONFERENCE_MANAGER);
    ASSERT_NE(conferences, nullptr);
    EXPECT_EQ(conferences->GetLogicCount(), 1);
    std::set<std::string> lines;
    // The speaker's game actor plays the line's talk animation.
    std::set<std::string> gestures;
    bool together = false;
    bool answered = false;
    for (int second = 0; second < 60 && (lines.size() < 2 || gestures.empty() || !answered); ++second) {
        Frames(30);
        for (NPCBrain* brain : {guard, other}) {
            auto* actor = static_cast<BaseActor*>(brain->GetGameEntity());
            if (actor->CustomAnim().IsPlaying())
                gestures.insert(actor->GetAnimator().GetAnimationName(actor->CustomAnim().GetAnimation()));
        }
        auto* a = dynamic_cast<TaskIdle*>(guard->GetTopTask());
        auto* b = dynamic_cast<TaskIdle*>(other->GetTopTask());
        ASSERT_TRUE(a && b) << second;
        if (a->GetState() == TaskIdle::STATE_CONFERENCE && b->GetState() == TaskIdle::STATE_CONFERENCE &&
            a->GetConferenceSlot() && a->GetConferenceSlot() == b->GetConferenceSlot())
            together = true;
        for (TaskIdle* task : {a, b}) {
            const ConferenceLogic* logic = task->GetConferenceLogic();
            if (logic && task->IsSpeakingLine() && task->GetReplicIndex() > 0) {
                lines.insert(std::string(task->GetBrain()->GetName()) + " " +
                             logic->GetNode(task->GetReplicIndex()).name.c_str());
                answered = answered || logic->GetNode(task->GetReplicIndex()).type == CONF_ANSWER;
            }
        }
    }
    EXPECT_TRUE(together);
    std::string said;
    for (const std::string& line : lines)
        said += line + "; ";
    EXPECT_GE(lines.size(), 2u) << said;
    std::string shown;
    for (const std::string& gesture : gestures)
        shown += gesture + "; ";
    EXPECT_FALSE(gestures.empty());
    for (const std::string& gesture : gestures)
        EXPECT_EQ(gesture.rfind("Relaxed_Talk_", 0), 0u) << shown;
    EXPECT_TRUE(answered) << said;
    EXPECT_FALSE(log->Contains("Can't find animation"));
    // Whoever speaks now is refused a second line over his running one.
    for (NPCBrain* brain : {guard, other}) {
        auto* task = dynamic_cast<TaskIdle*>(brain->GetTopTask());
        ASSERT_NE(task, nullptr);
        if (!task->IsSpeakingLine())
            continue;
        const int32_t running = task->GetReplicIndex();
        EXPECT_FALSE(task->PlayLine(1)) << brain->GetName();
        EXPECT_EQ(task->GetReplicIndex(), running);
    }
}

// The hall guard, posted idle in the yard 15 from the bench, takes it on
// his own: his idle task walks him there through its action queue, he sits
// out the bench's time, and the visit ends back in STATE_IDLE with the
// bench as his last anchor and free again.
TEST_F(DemoLevelIdle, AnIdleGuardVisitsTheBenchThroughItsActionQueue)
{
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    NPCBrain* guard = Brain("Guard2");
    ASSERT_NE(guard, nullptr);
    AIAnchorPoint* bench = level->Markers().FindAnchorPointById(MakeFourCC("BNC1"));
    ASSERT_NE(bench, nullptr);
    StandAt(guard, Vec3{-90.0f, 0.0f, 40.0f});
    // The brain takes the body's new place with its next tick.
    Frames(1);
    // An idle job that only visits anchors: the nearest bench within 60 of
    // the spawn place, again after the interval.
    CustomParams job;
    for (const char* key : {"Can Patrol Point", "Can Smoke", "Can idle animation", "Can Speak"})
        AddIntParam(job, key, 0);
    AddIntParam(job, "Can use anchors", 1);
    AddFloatParam(job, "Find anchor radius", 60.0f);
    AddFloatParam(job, "Use anchor interval", 300.0f);
    guard->GetTasks().RemoveAll(true);
    ASSERT_TRUE(guard->RunIdleTask(&job));
    AnchorManager* anchors = manager->GetAnchorManager();

    std::ostringstream transcript;
    transcript << "# The hall guard idle by the yard's bench, every second:\n"
               << "# time, idle state, x and z of the guard, queued actions, bench in use, last anchor\n";
    bool used = false;
    bool over = false;
    for (int frame = 1; frame <= 30 * 45 && !over; ++frame) {
        Frames(1);
        auto* idle = dynamic_cast<TaskIdle*>(guard->GetTopTask());
        ASSERT_NE(idle, nullptr) << frame;
        const bool inUse = anchors->IsAnchorMarked(bench) && idle->IsTarget(bench);
        used = used || inUse;
        over = used && idle->GetState() == TaskIdle::STATE_IDLE;
        if (frame % 30 == 0 || over) {
            char line[200];
            char last[5] = "-";
            if (idle->GetLastAnchor())
                FourCCToString(idle->GetLastAnchor()->GetId(), last);
            std::snprintf(line, sizeof(line), "%5.1f  %-18s x %7.2f  z %7.2f  actions %d  bench %-3s  last %s\n", now,
                          TaskIdle::StateName(idle->GetState()) + 6, guard->GetPosition().x, guard->GetPosition().z,
                          idle->GetQueueLength(), inUse ? "yes" : "no", last);
            transcript << line;
        }
    }
    EXPECT_TRUE(used) << transcript.str();
    ASSERT_TRUE(over) << transcript.str();
    auto* idle = dynamic_cast<TaskIdle*>(guard->GetTopTask());
    EXPECT_EQ(idle->GetLastAnchor(), bench);
    EXPECT_FALSE(anchors->IsAnchorMarked(bench));
    EXPECT_FALSE(idle->IsScheduleRunning());
    // He sat where the bench is.
    EXPECT_TRUE(transcript.str().find("bench yes") != std::string::npos);

    AITest::ExpectTranscript("DemoIdleBench.txt", transcript.str());
}

// The hall guard's idle job names a cascade of the idle animations of the
// agent's animation set: the game actor plays each phase as its custom
// animation, in turn, and the next one after the phase's time.
TEST_F(DemoLevelIdle, AGuardPlaysTheIdleAnimationsOfHisCascade)
{
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    NPCBrain* guard = Brain("Guard2");
    ASSERT_NE(guard, nullptr);
    auto* actor = static_cast<BaseActor*>(guard->GetGameEntity());
    const int32_t guardLook = actor->GetAnimator().FindAnimation("Relaxed_Idle_GuardLook");
    const int32_t lookGround = actor->GetAnimator().FindAnimation("Relaxed_Idle_LookGround");
    ASSERT_GE(guardLook, 0);
    ASSERT_GE(lookGround, 0);
    CustomParams job;
    for (const char* key : {"Can Patrol Point", "Can Smoke", "Can Speak", "Can use anchors"})
        AddIntParam(job, key, 0);
    for (const auto& [key, name] : {std::pair{"Animation name", "Relaxed_Idle_GuardLook"},
                                    std::pair{"Animation name #2", "Relaxed_Idle_LookGround"}})
        AddTextParam(job, key, name);
    guard->GetTasks().RemoveAll(true);
    ASSERT_TRUE(guard->RunIdleTask(&job));
    EXPECT_FALSE(log->Contains("is not found in actor's"));
    std::string played;
    int32_t last = -1;
    for (int frame = 0; frame < 30 * 12; ++frame) {
        Frames(1);
        const int32_t now = actor->CustomAnim().IsPlaying() ? actor->CustomAnim().GetAnimation() : -1;
        if (now != -1 && now != last)
            played += now == guardLook ? "GuardLook " : now == lookGround ? "LookGround " : "other ";
        if (now != -1)
            last = now;
    }
    auto* idle = dynamic_cast<TaskIdle*>(guard->GetTopTask());
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->GetState(), TaskIdle::STATE_PLAY_CUSTOM_ANIMATION);
    EXPECT_EQ(played.rfind("GuardLook LookGround GuardLook", 0), 0u) << played;
}

// The hall guard's idle job lets him only smoke: the game actor plays the
// events of the agent's smoke: its start, after which he holds the smoker's
// pose (the arms of the condition "Smoke") while he stands, the gestures of
// a smoker (the guard's look about) and the smoker's pose again after them,
// and the smoke's end when it is over, which puts him back in his plain
// idle. The cigarette comes into his hand as the smoke starts, stays there
// through the gestures and the end without a frame's break, and is gone
// when the end is over; he has none before.
TEST_F(DemoLevelIdle, AGuardSmokesThroughTheAgentsSmokeAnimations)
{
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    NPCBrain* guard = Brain("Guard2");
    ASSERT_NE(guard, nullptr);
    auto* actor = static_cast<BaseActor*>(guard->GetGameEntity());
    const Animator& animator = actor->GetAnimator();
    const int32_t smoke = animator.GetDefinition()->FindCondition("Smoke");
    const int32_t end = animator.FindAnimation("Relaxed_Smoke_End");
    ASSERT_GT(smoke, 0);
    ASSERT_GE(end, 0);
    ASSERT_TRUE(RunSmokersJob(guard));
    // What the arms (the torso's blender) play, each change.
    std::string played;
    int32_t last = -1;
    int smokeFrom = -1;
    int smokeUntil = -1;
    int cigaretteFrom = -1;
    int cigaretteUntil = -1;
    int breaks = 0;
    int notSmoker = 0;
    bool ending = false;
    int endOver = -1;
    int frame = 0;
    // Until the smoke's end has played out (or a minute has gone).
    for (; frame < 30 * 60; ++frame) {
        Frames(1);
        const bool smoking = guard->TestState(TEST_SMOKING);
        if (smoking && smokeFrom < 0)
            smokeFrom = frame;
        if (!smoking && smokeFrom >= 0 && smokeUntil < 0)
            smokeUntil = frame;
        // The smoker's condition from his smoke's start to its end.
        if (smoking && smokeUntil < 0 && animator.GetCondition() != smoke)
            ++notSmoker;
        const bool inHand = CigaretteOf(actor) == Cigarette::InHand;
        if (inHand && cigaretteFrom < 0)
            cigaretteFrom = frame;
        if (inHand && cigaretteUntil >= 0 && cigaretteUntil != frame - 1)
            ++breaks;
        if (inHand)
            cigaretteUntil = frame;
        const int32_t arms = animator.GetCurrentAnimation(1);
        if (arms != -1 && arms != last)
            played += std::string(animator.GetAnimationName(arms)) + " ";
        last = arms;
        ending = ending || arms == end;
        if (smokeUntil >= 0 && ending && arms != end && endOver < 0)
            endOver = frame;
        // The cigarette goes as the end's animation fades out.
        if (endOver >= 0 && (!inHand || frame > endOver + 30))
            break;
    }
    ASSERT_GE(smokeFrom, 0);
    ASSERT_GE(smokeUntil, 0);
    EXPECT_EQ(notSmoker, 0);
    EXPECT_EQ(animator.GetCondition(), 0);
    // Held between the start and the gesture, and again after it.
    const size_t start = played.find("Relaxed_Smoke_Start Relaxed_Smoke_Hold ");
    const size_t gesture = played.find("Relaxed_Idle_GuardLook Relaxed_Smoke_Hold ");
    const size_t over = played.find("Relaxed_Smoke_End Idle ");
    EXPECT_NE(start, std::string::npos) << played;
    EXPECT_NE(gesture, std::string::npos) << played;
    EXPECT_NE(over, std::string::npos) << played;
    EXPECT_LT(start, gesture) << played;
    EXPECT_LT(gesture, over) << played;

    // In hand from the smoke's start to the end's last frames.
    EXPECT_EQ(cigaretteFrom, smokeFrom);
    EXPECT_EQ(breaks, 0);
    EXPECT_GT(cigaretteUntil, smokeUntil);
    ASSERT_GE(endOver, 0);
    EXPECT_GE(cigaretteUntil, endOver - 1);
    EXPECT_LE(cigaretteUntil, endOver + 10);
    EXPECT_EQ(CigaretteOf(actor), Cigarette::None);
}

// A smoke asked of the hall guard, and before it starts he crouches: the
// smoke has no crouched form. Still told to stand upright, he gets up and
// smokes; with a crouch ordered, he gives the smoke up. Either way the smoke
// leaves his queue, and his animations are never asked for a start they
// have no rule for (asked again in every frame, that filled the log).
struct CrouchedSmoker {
    const char* what;
    bool crouchOrdered;
};

class DemoLevelCrouchedSmoker : public DemoLevelIdle, public ::testing::WithParamInterface<CrouchedSmoker> {};

TEST_P(DemoLevelCrouchedSmoker, StandsUpToSmokeOrGivesTheSmokeUp)
{
    NPCBrain* guard = HallGuardSentToSmoke();
    ASSERT_NE(guard, nullptr);
    auto* actor = static_cast<BaseActor*>(guard->GetGameEntity());
    const auto smokeQueued = [guard] {
        for (int32_t i = 0; i < guard->GetEventCount(); ++i)
            if (guard->GetEvent(i) == EVENT_SMOKE_START)
                return true;
        return false;
    };
    for (int frame = 0; frame < 30 * 30 && !smokeQueued(); ++frame)
        Frames(1);
    ASSERT_TRUE(smokeQueued());
    actor->SetStandType(POSTURE_CROUCH);
    if (GetParam().crouchOrdered)
        guard->SetPolicy(POLICY_KIND_STAND, STAND_POLICY_CROUCH);
    const int misses = log->Count("Failed to find event");
    for (int frame = 0; frame < 30 * 5 && smokeQueued(); ++frame)
        Frames(1);
    EXPECT_FALSE(smokeQueued()) << "the smoke stays asked for";
    Frames(30);
    const bool smokes = !GetParam().crouchOrdered;
    EXPECT_EQ(guard->TestState(TEST_SMOKING), smokes);
    EXPECT_EQ(actor->GetPosture() == POSTURE_CROUCH, !smokes);
    EXPECT_EQ(log->Count("Failed to find event"), misses) << log->Text();
}

INSTANTIATE_TEST_SUITE_P(DemoLevelIdle, DemoLevelCrouchedSmoker,
                         ::testing::Values(CrouchedSmoker{"ToldToStandUpright", false},
                                           CrouchedSmoker{"OrderedToCrouch", true}),
                         [](const ::testing::TestParamInfo<CrouchedSmoker>& info) {
                             return std::string(info.param.what);
                         });

// The hall guard, downed mid-smoke with the cigarette in his hand, lets it
// go: shot in the head or knocked out by a blow he falls as a ragdoll,
// killed quietly from behind he falls through his killed animation; in
// none of them does the cigarette stay in the body's hand, nor come back
// while the body lies.
struct DownedSmoker {
    const char* how;
    bool ragdoll;
    void (*down)(BaseActor*);
};

class DemoLevelDownedSmoker : public DemoLevelIdle, public ::testing::WithParamInterface<DownedSmoker> {};

TEST_P(DemoLevelDownedSmoker, HoldsNoCigarette)
{
    NPCBrain* guard = HallGuardSentToSmoke();
    ASSERT_NE(guard, nullptr);
    auto* actor = static_cast<BaseActor*>(guard->GetGameEntity());
    // Well into his smoke: past its start, the cigarette in hand.
    for (int frame = 0; frame < 30 * 30 && CigaretteOf(actor) != Cigarette::InHand; ++frame)
        Frames(1);
    ASSERT_EQ(CigaretteOf(actor), Cigarette::InHand);
    Frames(30);
    ASSERT_TRUE(guard->TestState(TEST_SMOKING));
    ASSERT_EQ(CigaretteOf(actor), Cigarette::InHand);

    GetParam().down(actor);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(actor->GetRagdoll() != nullptr, GetParam().ragdoll);
    for (int second = 0; second < 5; ++second) {
        Frames(30);
        EXPECT_EQ(CigaretteOf(actor), Cigarette::None) << second;
    }
    EXPECT_EQ(actor->CustomAnim().GetHeldProps(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    DemoLevelIdle, DemoLevelDownedSmoker,
    ::testing::Values(DownedSmoker{"ShotInTheHead", true,
                                   [](BaseActor* actor) {
                                       const Vec3 west{-1.0f, 0.0f, 0.0f};
                                       actor->ReceiveHit(TAG_HEAD, HIT_BULLET, 1000.0f, 0.0f, &west, nullptr,
                                                         HIT_BY_PLAYER);
                                   }},
                      DownedSmoker{"KnockedOutByABlow", true,
                                   [](BaseActor* actor) {
                                       const Vec3 west{-1.0f, 0.0f, 0.0f};
                                       actor->ReceiveHit(TAG_HEAD, HIT_KNOCK_OUT, 1000.0f, 100.0f, &west, nullptr,
                                                         HIT_BY_PLAYER);
                                   }},
                      DownedSmoker{"KilledQuietlyFromBehind", false,
                                   [](BaseActor* actor) {
                                       ASSERT_TRUE(actor->Hits().PlayKnifeKilledEvent(0));
                                       actor->SetDown(true);
                                   }}),
    [](const ::testing::TestParamInfo<DownedSmoker>& info) { return std::string(info.param.how); });
