// Custom animations on the demo level's guards, with the agent's state
// machine and the demo sound bank: an animation that plays once hands the
// blenders back to what they played, one that reaches far brings its own
// model box and gives the default back, and the template's attachment set
// hangs its props, plays its sound (in step with the animation) and takes
// both away again.
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Random.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/templates/AnimationAttachments.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/Level.h"
#include "LevelFolderTest.h"
#include "MeshSystem/Model.h"
#include "Platform/Audio/DirectSound.h"
#include "Sound/SoundManager.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Vask;

constexpr float CUSTOM_FRAME = 1.0f / 30.0f;
constexpr uint32_t CUSTOM_TEMPLATES = 0x43555354;  // 'CUST'

bool SameBox(const BoundingBox& a, const BoundingBox& b)
{
    return a.min.x == b.min.x && a.min.y == b.min.y && a.min.z == b.min.z && a.max.x == b.max.x &&
           a.max.y == b.max.y && a.max.z == b.max.z;
}

class ActorCustomAnimation : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NO_FATAL_FAILURE(StartSoundBank());
        LoadCombatTemplates(CUSTOM_TEMPLATES);
        ASSERT_FALSE(HasFatalFailure());
        g_ActorCombatLink.Install(GetCombatActorLink());
        SeedRandom(5);
        levels->SetString("Levels\\");
        level = std::make_unique<Level>();
        ASSERT_TRUE(level->Load("Demo", true));
        Run(0.3f);
        guard = Actor("Guard1");
        ASSERT_NE(guard, nullptr);
        config = &guard->GetActorTemplate()->m_StateMachine.GetConfig();
        // The custom animations need the ground under the feet, which this
        // level's physics does not report for the guard.
        guard->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    }
    void TearDown() override
    {
        level.reset();
        for (const auto& [animation, flags] : savedFlags)
            config->GetAnimation(animation).flags = flags;
        UnloadCombatTemplates(CUSTOM_TEMPLATES);
        LevelFolderTest::TearDown();
    }

    void Run(float seconds) { LevelFolderTest::Run(seconds, CUSTOM_FRAME); }

    int32_t Animation(const char* name) const
    {
        const int32_t index = guard->GetAnimator().FindAnimation(name);
        EXPECT_GE(index, 0) << name;
        return index;
    }
    // The animation measures its own box (the record's flag, put back
    // after the test).
    void MarkReachingFar(int32_t animation)
    {
        AnimationDef& record = config->GetAnimation(animation);
        savedFlags.emplace_back(animation, record.flags);
        record.flags |= ANIMATION_RECALC_BOX;
    }
    // The guards' template gets the attachment set of the text in place of
    // the demo's own (the smokers' cigarette), which it lets go of.
    void GiveAttachments(const std::string& text)
    {
        const std::string path = data.Put("attachments.vaskvs", text);
        ASSERT_FALSE(guard->CustomAnim().GetAttachHandle());
        if (AnimationAttachmentSet* own = guard->GetActorTemplate()->m_pAttachments) {
            guard->GetActorTemplate()->m_pAttachments = nullptr;
            own->RemoveUser();
            own->Release();
        }
        set = AnimationAttachmentSet::FindOrLoad(path.c_str());
        ASSERT_NE(set, nullptr);
        set->Bind(*config);
        set->AddUser();
        // The template lets go of it when it is unloaded.
        guard->GetActorTemplate()->m_pAttachments = set;
    }
    // The nodes hung on the guard's model.
    int32_t AttachedProps() const
    {
        int32_t count = 0;
        for (const ModelNode* child = guard->GetModelNode().GetFirstAttached(); child; child = child->GetNextAttached())
            ++count;
        return count;
    }
    static int32_t InstancesInUse()
    {
        return AnimationAttachmentSet::GetInstancePoolCapacity() - AnimationAttachmentSet::GetFreeInstanceCount();
    }
    bool SoundPlays(const AttachmentInstance* instance) const
    {
        return instance && instance->soundCount > 0 && sound->IsEffectPlaying(instance->sounds[0], instance->tag);
    }

    BaseCombatActor* guard = nullptr;
    AnimationConfig* config = nullptr;
    AnimationAttachmentSet* set = nullptr;
    std::vector<std::pair<int32_t, uint32_t>> savedFlags;
};

// A looped animation takes both blenders for good; one that plays once
// runs with what each blender played queued after it, which comes back
// (the blend time before the end) while the custom animation finishes.
TEST_F(ActorCustomAnimation, AnAnimationThatPlaysOnceHandsTheBlendersBack)
{
    Animator& animator = guard->GetAnimator();
    const int32_t idle = Animation("Idle");
    const int32_t once = Animation("Put_Down");  // one second long
    const int32_t looped = Animation("Walk");
    ASSERT_EQ(animator.GetCurrentAnimation(0), idle);
    // The torso holds the guard's rifle.
    const int32_t held = Animation("MachineGun_Hold");
    ASSERT_EQ(animator.GetCurrentAnimation(1), held);
    const int32_t before[2] = {idle, held};

    ASSERT_TRUE(guard->CustomAnim().Start(once, 0.3f, -1));
    Run(0.4f);
    for (int32_t j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(animator.GetCurrentAnimation(j), once);
        EXPECT_EQ(animator.GetBlender(j).nextAnimation, before[j]) << "what played before waits behind it";
    }
    Run(0.45f);
    EXPECT_TRUE(guard->GetStateFlags() & ACTOR_CUSTOM_ANIM) << "still finishing";
    EXPECT_EQ(animator.GetCurrentAnimation(0), idle) << "the idle came back for the last 0.3 s";
    EXPECT_EQ(animator.GetCurrentAnimation(1), held);
    Run(0.3f);
    EXPECT_FALSE(guard->GetStateFlags() & ACTOR_CUSTOM_ANIM);
    EXPECT_EQ(animator.GetCurrentAnimation(0), idle);
    EXPECT_EQ(animator.GetCurrentAnimation(1), held) << "ended, the arms still hold the rifle";

    guard->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    ASSERT_TRUE(guard->CustomAnim().Start(looped, 0.2f, -1));
    Run(0.3f);
    EXPECT_EQ(animator.GetCurrentAnimation(0), looped);
    EXPECT_EQ(animator.GetBlender(0).nextAnimation, -1) << "nothing waits behind a looped one";
    Run(2.0f);
    EXPECT_EQ(animator.GetCurrentAnimation(1), looped);

    // A change queues nothing the custom animation took over: it ends in
    // the idle state.
    for (const char* next : {"Put_Down", "Look_Around"}) {
        SCOPED_TRACE(next);
        ASSERT_TRUE(guard->CustomAnim().Change(Animation(next), 0.2f, -1));
        EXPECT_EQ(animator.GetBlender(0).nextAnimation, -1);
        EXPECT_EQ(animator.GetBlender(1).nextAnimation, -1);
        Run(0.3f);
    }
    Run(2.0f);
    EXPECT_FALSE(guard->GetStateFlags() & ACTOR_CUSTOM_ANIM);
    EXPECT_EQ(animator.GetCurrentAnimation(0), idle);
}

// An animation that reaches beyond the usual box measures its own (the
// bones at its middle frame, or a looped one's fixed frame, with a margin)
// once: the record keeps it for every actor. The default comes back when
// it is stopped, when it ends by itself and when a change brings an
// animation without one.
TEST_F(ActorCustomAnimation, AnAnimationsOwnBoxBoundsTheModelAndTheDefaultComesBack)
{
    const int32_t once = Animation("Put_Down");
    const int32_t looped = Animation("Walk");
    const int32_t plain = Animation("Look_Around");
    ASSERT_TRUE(SameBox(guard->GetModelNode().m_LocalBounds, ACTOR_DEFAULT_BOUNDS));
    MarkReachingFar(once);
    MarkReachingFar(looped);
    ASSERT_EQ(config->GetAnimationBox(once), nullptr);

    ASSERT_TRUE(guard->CustomAnim().Start(once, 0.2f, -1));
    const BoundingBox* measured = config->GetAnimationBox(once);
    ASSERT_NE(measured, nullptr) << "kept in the record";
    EXPECT_TRUE(SameBox(guard->GetModelNode().m_LocalBounds, *measured));
    EXPECT_TRUE(guard->GetStateFlags2() & ACTOR2_CUSTOM_ANIM_BOUNDS);
    EXPECT_FALSE(SameBox(*measured, ACTOR_DEFAULT_BOUNDS));
    // The agent bends to put something down: his bones, and the margin of
    // 2.5 round them, from the ground to below his standing height.
    EXPECT_NEAR(measured->min.y, -2.5f, 1.5f);
    EXPECT_GT(measured->max.y, 8.0f);
    EXPECT_LT(measured->max.y, ACTOR_DEFAULT_BOUNDS.max.y + 2.5f);
    // The world box follows at once.
    const float foot = guard->GetModelNode().GetWorldPosition().y;
    EXPECT_NEAR(guard->GetModelNode().m_Bounds.max.y, foot + measured->max.y, 0.01f);

    // Another guard takes the kept box as it is.
    BaseCombatActor* other = Actor("Guard2");
    ASSERT_NE(other, nullptr);
    BoundingBox planted = *measured;
    planted.max.y = 30.0f;
    config->SetAnimationBox(once, planted);
    other->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    ASSERT_TRUE(other->CustomAnim().Start(once, 0.2f, -1));
    EXPECT_EQ(other->GetModelNode().m_LocalBounds.max.y, 30.0f);

    // The default comes back whichever way the animation goes.
    for (const char* end : {"stopped", "over by itself", "changed for one without a box"}) {
        SCOPED_TRACE(end);
        Run(0.5f);
        guard->CustomAnim().Stop();
        Run(0.3f);
        guard->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
        ASSERT_TRUE(guard->CustomAnim().Start(once, 0.1f, -1));
        ASSERT_FALSE(SameBox(guard->GetModelNode().m_LocalBounds, ACTOR_DEFAULT_BOUNDS));
        if (std::string(end) == "stopped")
            guard->CustomAnim().Stop();
        else if (std::string(end) == "over by itself")
            Run(1.3f);
        else
            ASSERT_TRUE(guard->CustomAnim().Change(plain, 0.1f, -1));
        EXPECT_TRUE(SameBox(guard->GetModelNode().m_LocalBounds, ACTOR_DEFAULT_BOUNDS));
        EXPECT_FALSE(guard->GetStateFlags2() & ACTOR2_CUSTOM_ANIM_BOUNDS);
    }
    guard->CustomAnim().Stop();
    Run(0.5f);

    // A looped animation is measured at its fixed frame (its loop's start
    // unless the record names another); a change between two with boxes
    // takes the second.
    guard->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    ASSERT_TRUE(guard->CustomAnim().Start(plain, 0.1f, -1));
    EXPECT_TRUE(SameBox(guard->GetModelNode().m_LocalBounds, ACTOR_DEFAULT_BOUNDS)) << "no box of its own";
    ASSERT_TRUE(guard->CustomAnim().Change(looped, 0.1f, -1));
    const BoundingBox* walking = config->GetAnimationBox(looped);
    ASSERT_NE(walking, nullptr);
    EXPECT_TRUE(SameBox(guard->GetModelNode().m_LocalBounds, *walking));
    ASSERT_TRUE(guard->CustomAnim().Change(once, 0.1f, -1));
    EXPECT_EQ(guard->GetModelNode().m_LocalBounds.max.y, 30.0f);
}

// The template's attachment set: the props of the animation hang hidden
// on the guard until it has faded in, its sound plays at the guard; a
// looped animation's sound waits for its loop unless its entry says now,
// and plays only with an argument. Stopping or changing the animation
// takes props and sound away.
TEST_F(ActorCustomAnimation, TheAttachmentSetHangsItsPropsAndPlaysItsSound)
{
    GiveAttachments("root {\n"
                    "  animation \"Put_Down\" { model = \"Models\\\\crate.smf\", \"body\";\n"
                    "                         sound = \"door_open\", 1; }\n"
                    "  animation \"Walk\" { model = \"Models\\\\crate.smf\", \"body\";\n"
                    "                     sound = \"door_open\", 1, 0.0, 0.0, 0.0, 0; }\n"
                    "  animation \"LockPick_Stand2\" { sound = \"door_open\", 1, 0.0, 0.0, 0.0, 1; }\n"
                    "}\n");
    ASSERT_FALSE(HasFatalFailure());
    const int32_t carried = AttachedProps();  // his weapons

    ASSERT_TRUE(guard->CustomAnim().Start(Animation("Put_Down"), 0.2f, 0));
    AttachmentInstance* handle = guard->CustomAnim().GetAttachHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(AttachedProps(), carried + 1);
    EXPECT_TRUE(set->HasHiddenProps(handle));
    EXPECT_TRUE(guard->GetStateFlags2() & ACTOR2_CUSTOM_PROPS_HIDDEN) << "shown once it has come in";
    ASSERT_TRUE(SoundPlays(handle));
    EXPECT_EQ(sound->GetEffectNode(handle->sounds[0]), &guard->GetModelNode());
    const SoundHandle played = handle->sounds[0];
    const int32_t tag = handle->tag;
    guard->CustomAnim().Stop();
    EXPECT_EQ(guard->CustomAnim().GetAttachHandle(), nullptr);
    EXPECT_EQ(AttachedProps(), carried);
    EXPECT_FALSE(sound->IsEffectPlaying(played, tag));
    EXPECT_FALSE(guard->GetStateFlags2() & ACTOR2_CUSTOM_PROPS_HIDDEN);
    EXPECT_EQ(InstancesInUse(), 0);
    Run(0.5f);

    struct Case {
        const char* animation;
        int32_t argument;
        bool playsNow;
        bool waits;
    };
    const Case looped[] = {
        {"Walk", 1, false, true},
        {"Walk", -1, false, false},
        {"LockPick_Stand2", 2, true, false},
    };
    for (const Case& c : looped) {
        SCOPED_TRACE(::testing::Message() << c.animation << ", argument " << c.argument);
        guard->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
        ASSERT_TRUE(guard->CustomAnim().Start(Animation(c.animation), 0.1f, c.argument));
        ASSERT_NE(guard->CustomAnim().GetAttachHandle(), nullptr);
        EXPECT_EQ(SoundPlays(guard->CustomAnim().GetAttachHandle()), c.playsNow);
        EXPECT_EQ((guard->GetStateFlags2() & ACTOR2_CUSTOM_SOUND_WAITS) != 0, c.waits);
        guard->CustomAnim().Stop();
        Run(0.5f);
    }

    // A change lets go of what the animation before it brought.
    guard->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    ASSERT_TRUE(guard->CustomAnim().Start(Animation("Walk"), 0.1f, 1));
    ASSERT_EQ(AttachedProps(), carried + 1);
    ASSERT_TRUE(guard->CustomAnim().Change(Animation("LockPick_Stand2"), 0.1f, 1));
    EXPECT_EQ(AttachedProps(), carried);
    EXPECT_TRUE(SoundPlays(guard->CustomAnim().GetAttachHandle()));
    EXPECT_FALSE(guard->GetStateFlags2() & ACTOR2_CUSTOM_SOUND_WAITS);
    EXPECT_FALSE(guard->GetStateFlags2() & ACTOR2_CUSTOM_PROPS_HIDDEN) << "none to show";
    // The props of a changed animation wait to be shown as a started one's.
    ASSERT_TRUE(guard->CustomAnim().Change(Animation("Put_Down"), 0.1f, 0));
    EXPECT_EQ(AttachedProps(), carried + 1);
    EXPECT_TRUE(set->HasHiddenProps(guard->CustomAnim().GetAttachHandle()));
    EXPECT_TRUE(guard->GetStateFlags2() & ACTOR2_CUSTOM_PROPS_HIDDEN);
    ASSERT_TRUE(guard->CustomAnim().Change(Animation("Look_Around"), 0.1f, 1));
    EXPECT_EQ(guard->CustomAnim().GetAttachHandle(), nullptr) << "no entry for it";
    guard->CustomAnim().Stop();
    EXPECT_EQ(InstancesInUse(), 0);
}

// Props held apart from the custom animations (a smoker's cigarette) hang
// in sight at once and stay through custom animations that start and stop;
// let go of after the running animation, they go when it is over, or at
// once when none runs. An animation the set has no entry for holds
// nothing.
TEST_F(ActorCustomAnimation, HeldPropsStayUntilTheAnimationTheyWaitForIsOver)
{
    GiveAttachments("root {\n"
                    "  animation \"Put_Down\" { model = \"Models\\\\crate.smf\", \"body\"; }\n"
                    "}\n");
    ASSERT_FALSE(HasFatalFailure());
    const int32_t carried = AttachedProps();
    EXPECT_FALSE(guard->CustomAnim().HoldProps("Walk"));
    EXPECT_EQ(guard->CustomAnim().GetHeldProps(), nullptr);
    EXPECT_FALSE(guard->CustomAnim().HoldProps("No_Such_Animation"));

    ASSERT_TRUE(guard->CustomAnim().HoldProps("Put_Down"));
    ASSERT_NE(guard->CustomAnim().GetHeldProps(), nullptr);
    EXPECT_FALSE(set->HasHiddenProps(guard->CustomAnim().GetHeldProps()));
    EXPECT_EQ(AttachedProps(), carried + 1);
    // Holding again replaces them.
    ASSERT_TRUE(guard->CustomAnim().HoldProps("Put_Down"));
    EXPECT_EQ(AttachedProps(), carried + 1);
    // A custom animation coming and going leaves them.
    guard->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    ASSERT_TRUE(guard->CustomAnim().Start(Animation("Look_Around"), 0.1f, -1));
    guard->CustomAnim().Stop();
    EXPECT_EQ(AttachedProps(), carried + 1);

    // Let go of after an animation: they stay while it plays.
    guard->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    ASSERT_TRUE(guard->CustomAnim().Start(Animation("Look_Around"), 0.1f, -1));
    guard->CustomAnim().DropHeldPropsAfterAnim();
    Run(0.5f);
    EXPECT_NE(guard->CustomAnim().GetHeldProps(), nullptr);
    EXPECT_EQ(AttachedProps(), carried + 1);
    Run(2.5f);
    EXPECT_EQ(guard->CustomAnim().GetAnimation(), -1);
    EXPECT_EQ(guard->CustomAnim().GetHeldProps(), nullptr);
    EXPECT_EQ(AttachedProps(), carried);

    // Without a running animation they go at once.
    ASSERT_TRUE(guard->CustomAnim().HoldProps("Put_Down"));
    guard->CustomAnim().DropHeldPropsAfterAnim();
    EXPECT_EQ(guard->CustomAnim().GetHeldProps(), nullptr);
    EXPECT_EQ(AttachedProps(), carried);
    EXPECT_EQ(InstancesInUse(), 0);
}

// The frame's update brings the waiting attachments out: the props once
// the animation has faded in on the torso, a looped animation's sound once
// the animation has reached its loop; a sound whose argument or animation
// has gone waits no longer.
TEST_F(ActorCustomAnimation, TheUpdateShowsThePropsOnceInAndStartsTheWaitingSoundAtTheLoop)
{
    GiveAttachments("root {\n"
                    "  animation \"Put_Down\" { model = \"Models\\\\crate.smf\", \"body\"; }\n"
                    "  animation \"Walk\" { model = \"Models\\\\crate.smf\", \"body\";\n"
                    "                     sound = \"door_open\", 1, 0.0, 0.0, 0.0, 0; }\n"
                    "}\n");
    ASSERT_FALSE(HasFatalFailure());

    // Faded in over half a second: hidden meanwhile, shown after.
    ASSERT_TRUE(guard->CustomAnim().Start(Animation("Put_Down"), 0.5f, 0));
    AttachmentInstance* handle = guard->CustomAnim().GetAttachHandle();
    ASSERT_NE(handle, nullptr);
    Run(0.2f);
    EXPECT_TRUE(set->HasHiddenProps(handle)) << "still fading in";
    EXPECT_TRUE(guard->GetStateFlags2() & ACTOR2_CUSTOM_PROPS_HIDDEN);
    Run(0.4f);
    EXPECT_FALSE(set->HasHiddenProps(handle));
    EXPECT_FALSE(guard->GetStateFlags2() & ACTOR2_CUSTOM_PROPS_HIDDEN);
    guard->CustomAnim().Stop();
    Run(0.5f);

    // The looped walk's sound waits for the loop, which it reaches within
    // a frame of its start.
    guard->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    ASSERT_TRUE(guard->CustomAnim().Start(Animation("Walk"), 0.1f, 1));
    handle = guard->CustomAnim().GetAttachHandle();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(guard->GetStateFlags2() & ACTOR2_CUSTOM_SOUND_WAITS);
    EXPECT_FALSE(SoundPlays(handle));
    Run(0.2f);
    EXPECT_TRUE(SoundPlays(handle));
    EXPECT_FALSE(guard->GetStateFlags2() & ACTOR2_CUSTOM_SOUND_WAITS);
    EXPECT_FALSE(guard->GetStateFlags2() & ACTOR2_CUSTOM_PROPS_HIDDEN);

    // Waiting without an argument to play it with: the wait ends, nothing
    // plays.
    guard->CustomAnim().Stop();
    Run(0.5f);
    guard->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    ASSERT_TRUE(guard->CustomAnim().Start(Animation("Walk"), 0.1f, -1));
    guard->SetStateFlags2(ACTOR2_CUSTOM_SOUND_WAITS, true);
    Run(0.1f);
    EXPECT_FALSE(guard->GetStateFlags2() & ACTOR2_CUSTOM_SOUND_WAITS);
    EXPECT_FALSE(SoundPlays(guard->CustomAnim().GetAttachHandle()));
    guard->CustomAnim().Stop();
    EXPECT_EQ(InstancesInUse(), 0);
}

// The sound asks the actor where to play: at the custom animation's time.
// A sound that starts again (after a load, when the sounds resume) picks
// up where the animation is, not at its own start.
TEST_F(ActorCustomAnimation, TheSoundKeepsInStepWithTheAnimation)
{
    GiveAttachments("root {\n"
                    "  animation \"Look_Around\" { sound = \"door_open\", 1; }\n"
                    "  animation \"Walk\" { sound = \"door_open\", 1, 0.0, 0.0, 0.0, 0; }\n"
                    "}\n");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(guard->CustomAnim().GetTime(), 0.0f) << "none plays";

    ASSERT_TRUE(guard->CustomAnim().Start(Animation("Look_Around"), 0.0f, 0));  // two seconds long
    AttachmentInstance* handle = guard->CustomAnim().GetAttachHandle();
    ASSERT_TRUE(SoundPlays(handle));
    EXPECT_NEAR(sound->GetPlayPosition(handle->sounds[0]), 0.0f, 0.02f) << "from the start";
    Run(0.4f);
    EXPECT_NEAR(guard->CustomAnim().GetTime(), 0.4f, 0.05f);

    sound->ResyncPlayPositions();
    EXPECT_NEAR(sound->GetPlayPosition(handle->sounds[0]), guard->CustomAnim().GetTime(), 0.02f);

    // A load's sounds are gone; the restart plays the sound again where
    // the animation has got to.
    sound->StopAllEffects();
    ASSERT_FALSE(SoundPlays(handle));
    Run(0.2f);
    guard->CustomAnim().RestartAttachment();
    ASSERT_TRUE(SoundPlays(handle));
    EXPECT_NEAR(sound->GetPlayPosition(handle->sounds[0]), 0.6f, 0.05f);
    guard->CustomAnim().Stop();
    Run(0.5f);

    // A looped animation's sound waits for the loop instead; without an
    // argument nothing starts again.
    guard->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    ASSERT_TRUE(guard->CustomAnim().Start(Animation("Walk"), 0.1f, 1));
    guard->SetStateFlags2(ACTOR2_CUSTOM_SOUND_WAITS, false);
    guard->CustomAnim().RestartAttachment();
    EXPECT_TRUE(guard->GetStateFlags2() & ACTOR2_CUSTOM_SOUND_WAITS);
    EXPECT_FALSE(SoundPlays(guard->CustomAnim().GetAttachHandle()));
    guard->CustomAnim().Stop();
    Run(0.5f);
    guard->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    ASSERT_TRUE(guard->CustomAnim().Start(Animation("Look_Around"), 0.0f, -1));
    ASSERT_FALSE(SoundPlays(guard->CustomAnim().GetAttachHandle()));
    guard->CustomAnim().RestartAttachment();
    EXPECT_FALSE(SoundPlays(guard->CustomAnim().GetAttachHandle()));
}

// A custom animation is saved with the level: the load plays it on at the
// time it had, hangs its props again (hidden until it has come in) and
// starts its sound where the animation is; when it ends, both go.
TEST_F(ActorCustomAnimation, ASavedCustomAnimationComesBackWithItsAttachments)
{
    GiveAttachments("root {\n"
                    "  animation \"Look_Around\" { model = \"Models\\\\crate.smf\", \"body\";\n"
                    "                            sound = \"door_open\", 1; }\n"
                    "}\n");
    ASSERT_FALSE(HasFatalFailure());
    const int32_t carried = AttachedProps();
    const int32_t look = Animation("Look_Around");  // two seconds long
    ASSERT_TRUE(guard->CustomAnim().Start(look, 0.0f, 0));
    Run(0.5f);
    MemoryStreamWriter writer;
    ASSERT_TRUE(level->SaveState(&writer));
    const std::vector<uint8_t> saved = writer.GetData();
    level.reset();
    EXPECT_EQ(InstancesInUse(), 0) << "the old level's guard let go of his";

    level = std::make_unique<Level>();
    MemoryStreamReader reader(saved);
    ASSERT_TRUE(level->LoadState(&reader));
    guard = Actor("Guard1");
    ASSERT_NE(guard, nullptr);
    EXPECT_TRUE(guard->GetStateFlags() & ACTOR_CUSTOM_ANIM);
    EXPECT_EQ(guard->CustomAnim().GetAnimation(), look);
    EXPECT_NEAR(guard->CustomAnim().GetTime(), 0.5f, 0.05f);
    EXPECT_EQ(guard->CustomAnim().GetAttachArg(), 0);
    AttachmentInstance* handle = guard->CustomAnim().GetAttachHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(AttachedProps(), carried + 1);
    EXPECT_TRUE(guard->GetStateFlags2() & ACTOR2_CUSTOM_PROPS_HIDDEN);
    ASSERT_TRUE(SoundPlays(handle)) << "started again by the level";
    EXPECT_NEAR(sound->GetPlayPosition(handle->sounds[0]), 0.5f, 0.05f);

    Run(2.0f);
    EXPECT_FALSE(guard->GetStateFlags() & ACTOR_CUSTOM_ANIM) << "it ended near its end";
    EXPECT_EQ(guard->CustomAnim().GetAttachHandle(), nullptr);
    EXPECT_EQ(AttachedProps(), carried);
    EXPECT_EQ(InstancesInUse(), 0);
}

}  // namespace
