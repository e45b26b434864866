// The actors' turn, lunge, panic, look and reaction animations on the demo
// level's guards: each starts its event of the agent's state machine and
// the guard ends back in his idle; refusals leave him as he was. And the
// pose step's torso twist and head turn, read from the bones' world
// matrices.
#include "Animation/Skeleton.h"
#include "Core/Math.h"
#include "Core/Random.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/Level.h"
#include "LevelFolderTest.h"
#include "MeshSystem/Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using namespace Vask;

constexpr float GESTURE_FRAME = 1.0f / 30.0f;
constexpr uint32_t GESTURE_TEMPLATES = 0x47535452;  // 'GSTR'

class ActorGestures : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LoadCombatTemplates(GESTURE_TEMPLATES);
        ASSERT_FALSE(HasFatalFailure());
        g_ActorCombatLink.Install(GetCombatActorLink());
        SeedRandom(5);
        levels->SetString("Levels\\");
        level = std::make_unique<Level>();
        ASSERT_TRUE(level->Load("Demo", true));
        Run(0.3f);
        guard = Actor("Guard1");
        ASSERT_NE(guard, nullptr);
        ASSERT_TRUE(InIdle(*guard)) << "standing idle on the ground";
    }
    void TearDown() override
    {
        UnloadCombatTemplates(GESTURE_TEMPLATES);
        LevelFolderTest::TearDown();
    }

    void Run(float seconds) { LevelFolderTest::Run(seconds, GESTURE_FRAME); }

    int32_t Event(const char* name) const
    {
        return guard->GetActorTemplate()->m_StateMachine.FindEvent(name);
    }

    // Standing idle: the "Idle" state playing its animation on both
    // blenders, no event held or tracked, the input free.
    // What the torso plays standing idle: the idle, or with the guards'
    // rifle in hands the arms holding it.
    static int32_t TorsoIdle(BaseCombatActor& actor)
    {
        return actor.GetAnimator().FindAnimation(actor.GetWeaponInHands() ? "MachineGun_Hold" : "Idle");
    }

    static bool InIdle(BaseCombatActor& actor)
    {
        Animator& animator = actor.GetAnimator();
        const ActorTemplate& t = *actor.GetActorTemplate();
        const int32_t idle = animator.FindAnimation("Idle");
        return animator.GetStateIndex() == t.m_iIdleState && animator.GetEventLock() == -1 &&
               !animator.HasTrackedEvent() && animator.GetCurrentAnimation(0) == idle &&
               animator.GetCurrentAnimation(1) == TorsoIdle(actor) && !(actor.GetStateFlags() & ACTOR_INPUT_LOCKED);
    }

    // The heading of a bone's (or the node's) forward axis in the world
    // against the node's own.
    float BoneTurn(int32_t bone) const
    {
        Matrix pose;
        guard->GetModelNode().m_Model.GetBoneMatrix(0, bone, pose);
        Matrix world;
        Matrix::MultiplyAffine(world, pose, guard->GetModelNode().GetWorldMatrix());
        const Vec3 forward = world.GetRow(2);
        const Vec3 body = guard->GetModelNode().GetWorldMatrix().GetRow(2);
        return std::remainder(std::atan2(forward.x, forward.z) - std::atan2(body.x, body.z), 2.0f * MATH_PI);
    }
    // The rise of the bone's forward axis out of the ground plane.
    float BoneRise(int32_t bone) const
    {
        Matrix pose;
        guard->GetModelNode().m_Model.GetBoneMatrix(0, bone, pose);
        Matrix world;
        Matrix::MultiplyAffine(world, pose, guard->GetModelNode().GetWorldMatrix());
        const Vec3 forward = world.GetRow(2);
        return std::atan2(forward.y, std::hypot(forward.x, forward.z));
    }

    BaseCombatActor* guard = nullptr;
};

// Each request starts its event on the guard; when it ends he stands idle
// again with his input free.
TEST_F(ActorGestures, EachGestureStartsItsEventAndEndsBackInTheIdle)
{
    struct Case {
        const char* name;
        std::function<bool(BaseCombatActor&)> start;
        const char* event;
        bool locksInput;
    };
    const Case cases[] = {
        {"turn left", [](BaseCombatActor& a) { return a.StartTurnAnim(0); }, "TurnLeft", false},
        {"turn right", [](BaseCombatActor& a) { return a.StartTurnAnim(1); }, "TurnRight", false},
        {"panic", [](BaseCombatActor& a) { return a.PlayPanicAnim(); }, "Panic", false},
        {"look left", [](BaseCombatActor& a) { return a.PlayLookAnim(true); }, "Look_Left", true},
        {"look right", [](BaseCombatActor& a) { return a.PlayLookAnim(false); }, "Look_Right", true},
        {"look around", [](BaseCombatActor& a) { return a.PlayLookAround(false, 0); }, "LookAround", true},
        {"look around, staying", [](BaseCombatActor& a) { return a.PlayLookAround(true, 1); }, "LookAround2",
         false},
        {"hit reaction", [](BaseCombatActor& a) { return a.PlayHitReaction(false, 0); }, "Hit_Reaction", true},
        {"second hit reaction", [](BaseCombatActor& a) { return a.PlayHitReaction(false, 1); }, "Hit_Reaction2",
         true},
        {"show stop", [](BaseCombatActor& a) { return a.PlayShowStop(false, 0); }, "ShowStop", false},
        {"second show stop, staying", [](BaseCombatActor& a) { return a.PlayShowStop(true, 1); }, "ShowStop2",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t event = Event(c.event);
        ASSERT_GE(event, 0) << "the agent's machine has the event";
        ASSERT_TRUE(c.start(*guard));
        Run(GESTURE_FRAME);
        EXPECT_TRUE(guard->GetAnimator().IsEventPlaying(event));
        EXPECT_EQ((guard->GetStateFlags() & ACTOR_INPUT_LOCKED) != 0, c.locksInput);
        Run(3.0f);
        EXPECT_TRUE(InIdle(*guard)) << "state " << guard->GetAnimator().GetStateIndex() << ", lock "
                                    << guard->GetAnimator().GetEventLock() << ", animations "
                                    << guard->GetAnimator().GetCurrentAnimation(0) << "/"
                                    << guard->GetAnimator().GetCurrentAnimation(1);
    }
}

// A guard kneeling (to fire or reload) turns on the spot too, his rifle in
// hands or holstered: the legs shuffle round in a step of the crouched walk.
TEST_F(ActorGestures, ACrouchedGuardTurnsWithHisRifleInHandsAndHolstered)
{
    ASSERT_NE(guard->GetWeaponInHands(), nullptr) << "the guard holds his rifle";
    guard->SetStandType(POSTURE_CROUCH);
    Run(1.5f);
    ASSERT_EQ(guard->GetPosture(), POSTURE_CROUCH);
    for (const char* holding : {"in hands", "holstered"}) {
        for (int direction = 0; direction < 2; ++direction) {
            SCOPED_TRACE(std::string(holding) + (direction ? ", right" : ", left"));
            ASSERT_TRUE(guard->StartTurnAnim(direction));
            Run(GESTURE_FRAME);
            EXPECT_TRUE(guard->GetAnimator().IsEventPlaying(Event(direction ? "TurnRight" : "TurnLeft")));
            Run(1.5f);
        }
        guard->HolsterWeapon();
        Run(1.5f);
    }
}

// The turn's length comes from its animation; any other direction, and a
// turn without an animation on the torso, take the default 0.6 s.
TEST_F(ActorGestures, TheTurnsLengthAndTheRequestsRefused)
{
    EXPECT_FLOAT_EQ(guard->GetTurnAnimDuration(0), 0.6f);
    EXPECT_FLOAT_EQ(guard->GetTurnAnimDuration(2), 0.6f);
    EXPECT_FLOAT_EQ(guard->GetTurnAnimDuration(-1), 0.6f);
    EXPECT_FALSE(guard->StartTurnAnim(2));
    for (int32_t which : {-1, 2}) {
        EXPECT_FALSE(guard->PlayLookAround(false, which)) << which;
        EXPECT_FALSE(guard->PlayHitReaction(false, which)) << which;
        EXPECT_FALSE(guard->PlayShowStop(false, which)) << which;
    }
    EXPECT_TRUE(InIdle(*guard)) << "nothing started";

    // A locked gesture refuses the same pair and the panic; the look
    // around gives way to a hit reaction.
    ASSERT_TRUE(guard->PlayLookAround(false, 0));
    EXPECT_FALSE(guard->PlayLookAround(false, 1));
    EXPECT_FALSE(guard->PlayPanicAnim());
    EXPECT_FALSE(guard->PlayShowStop(false, 0));
    EXPECT_TRUE(guard->PlayHitReaction(false, 1));
    EXPECT_EQ(guard->GetAnimator().GetEventLock(), Event("Hit_Reaction2"));

    // A body that is down plays none of them.
    Run(3.0f);
    ASSERT_TRUE(InIdle(*guard));
    guard->SetDown(false);
    EXPECT_FALSE(guard->PlayPanicAnim());
    EXPECT_FALSE(guard->PlayHitReaction(false, 0));
    EXPECT_FALSE(guard->PlayShowStop(false, 0));
    EXPECT_FALSE(guard->SetLunge(1));
}

// The idle choice: the agent's one idle is always idle 0; with three, a
// random choice never repeats the last one; an index past the list plays
// nothing. A playing idle can be faded out.
TEST_F(ActorGestures, TheIdleChoiceNeverRepeatsTheLastOne)
{
    ASSERT_TRUE(guard->PlayIdleAnimation(-1));
    EXPECT_EQ(guard->GetIdleIndex(), 0);
    EXPECT_FALSE(guard->PlayIdleAnimation(-1)) << "one plays already";
    EXPECT_TRUE(guard->StopIdleAnim(false));
    Run(0.5f);
    EXPECT_TRUE(InIdle(*guard)) << "faded out";
    EXPECT_FALSE(guard->StopIdleAnim(false)) << "none plays: the value comes back";
    EXPECT_TRUE(guard->StopIdleAnim(true));
    EXPECT_FALSE(guard->PlayIdleAnimation(7));

    ActorTemplate& kind = *guard->GetActorTemplate();
    kind.m_aIdleEvents[1] = kind.m_aIdleEvents[2] = kind.m_aIdleEvents[0];
    kind.m_iIdleEventCount = 3;
    ASSERT_TRUE(guard->PlayIdleAnimation(1));
    int seen[3] = {};
    for (int i = 0; i < 12; ++i) {
        const int32_t last = guard->GetIdleIndex();
        Run(3.0f);
        ASSERT_TRUE(InIdle(*guard));
        ASSERT_TRUE(guard->PlayIdleAnimation(-1));
        ASSERT_NE(guard->GetIdleIndex(), last);
        ++seen[guard->GetIdleIndex()];
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[2], 0);
}

// Leaning out of cover: the lunge state to either side, and back to the
// idle state when it ends; the hit reaction stands a crouched guard up.
TEST_F(ActorGestures, TheLungeLeansOutAndEndsInTheIdle)
{
    const AnimationStateMachine& machine = guard->GetActorTemplate()->m_StateMachine;
    for (const auto& [kind, state] : {std::pair{1, "LungeLeft"}, std::pair{2, "LungeRight"}}) {
        SCOPED_TRACE(state);
        ASSERT_TRUE(guard->SetLunge(kind));
        Run(0.5f);
        EXPECT_EQ(guard->GetAnimator().GetStateIndex(), machine.FindState(state)) << "still leaning";
        EXPECT_EQ(guard->GetMoveMode(), MOVE_IDLE);
        ASSERT_TRUE(guard->SetLunge(0));
        Run(0.5f);
        EXPECT_TRUE(InIdle(*guard));
    }
    EXPECT_TRUE(guard->SetLunge(3)) << "another kind does nothing";
    EXPECT_TRUE(InIdle(*guard));

    guard->SetStandType(POSTURE_CROUCH);
    Run(1.5f);
    ASSERT_EQ(guard->GetPosture(), POSTURE_CROUCH);
    ASSERT_TRUE(guard->PlayHitReaction(false, 0));
    EXPECT_EQ(guard->GetPosture(), POSTURE_STAND);
}

// The torso twist turns the torso bone by the twist's yaw (as a larger
// heading turns the body) and bends it by the aim's pitch (down for a
// positive one) once its blend has come in, and gives the bone back to
// the animation when it goes; the head look turns the head bone.
TEST_F(ActorGestures, TheTorsoTwistAndTheHeadTurnTheirBones)
{
    const int32_t torso = guard->GetActorTemplate()->m_iTorsoBone;
    const int32_t head = guard->GetActorTemplate()->m_iHeadBone;
    ASSERT_GE(torso, 0);
    ASSERT_GE(head, 0);
    guard->SetStateFlags(ACTOR_TORSO_TWIST, false);
    Run(0.5f);
    const float animatedTurn = BoneTurn(torso);
    const float animatedRise = BoneRise(torso);

    // A twist switched off before it has fully come in goes out again,
    // rather than waiting half-way for the next one.
    guard->SetStateFlags(ACTOR_TORSO_TWIST, true);
    Run(0.2f);
    ASSERT_GT(guard->GetTorsoTwistBlend(), 0.3f);
    ASSERT_LT(guard->GetTorsoTwistBlend(), 1.0f);
    guard->SetStateFlags(ACTOR_TORSO_TWIST, false);
    Run(0.5f);
    EXPECT_EQ(guard->GetTorsoTwistBlend(), 0.0f);

    struct Case {
        float yaw;
        float pitch;
    };
    for (const Case& c : {Case{0.6f, 0.0f}, Case{-0.9f, 0.0f}, Case{0.0f, 0.3f}, Case{0.4f, -0.25f}}) {
        SCOPED_TRACE(::testing::Message() << "yaw " << c.yaw << ", pitch " << c.pitch);
        guard->SetTwistYaw(&c.yaw);
        guard->SetAimPitch(c.pitch);
        guard->SetStateFlags(ACTOR_TORSO_TWIST, true);
        Run(0.1f);
        EXPECT_GT(guard->GetTorsoTwistBlend(), 0.0f);
        EXPECT_LT(guard->GetTorsoTwistBlend(), 1.0f) << "coming in";
        Run(0.4f);
        EXPECT_EQ(guard->GetTorsoTwistBlend(), 1.0f);
        EXPECT_NEAR(std::remainder(BoneTurn(torso) - animatedTurn, 2.0f * MATH_PI), c.yaw, 0.05f);
        EXPECT_NEAR(BoneRise(torso) - animatedRise, -c.pitch, 0.05f) << "a positive pitch bends down";
        guard->SetStateFlags(ACTOR_TORSO_TWIST, false);
        Run(0.5f);
        EXPECT_EQ(guard->GetTorsoTwistBlend(), 0.0f);
        EXPECT_NEAR(std::remainder(BoneTurn(torso) - animatedTurn, 2.0f * MATH_PI), 0.0f, 0.02f) << "given back";
    }
    guard->SetTwistYaw(nullptr);

    // The head look. The look-around turns the animated head well to one
    // side; the look turns that head further, and under control the head
    // blends in, over a quarter of a second, to its rest pose turned by the
    // look, whatever the animation does with it.
    const float animatedHead = BoneTurn(head);
    guard->SetStateFlags(ACTOR_HEAD_LOOK, true);
    ASSERT_TRUE(guard->PlayLookAround(true, 0));
    Run(0.45f);
    const float aside = std::remainder(BoneTurn(head) - animatedHead, 2.0f * MATH_PI);
    ASSERT_GT(std::fabs(aside), 0.5f) << "the look-around turns the head";
    Quaternion look;
    look.FromAxisAngle(0.3f, 0.0f, 1.0f, 0.0f);
    guard->SetHeadRotation(look);
    Run(0.1f);
    EXPECT_NEAR(std::remainder(BoneTurn(head) - animatedHead, 2.0f * MATH_PI), aside + 0.3f, 0.05f)
        << "the animated head turned by the look";
    guard->SetStateFlags2(ACTOR2_HEAD_CONTROL, true);
    Run(0.1f);
    EXPECT_GT(guard->GetHeadLookBlend(), 0.2f);
    EXPECT_LT(guard->GetHeadLookBlend(), 0.6f) << "coming in";
    const float between = std::remainder(BoneTurn(head) - animatedHead, 2.0f * MATH_PI);
    EXPECT_GT(std::fabs(between - 0.3f), 0.1f);
    EXPECT_LT(std::fabs(between - 0.3f), std::fabs(aside)) << "on the way from the animation to the rest pose";
    Run(0.2f);
    EXPECT_EQ(guard->GetHeadLookBlend(), 1.0f);
    EXPECT_NEAR(std::remainder(BoneTurn(head) - animatedHead, 2.0f * MATH_PI), 0.3f, 0.05f)
        << "the rest pose turned by the look";
    EXPECT_NEAR(guard->GetHeadYaw(), 0.3f, 0.05f);
    guard->SetStateFlags2(ACTOR2_HEAD_CONTROL, false);
    guard->SetStateFlags(ACTOR_HEAD_LOOK, false);
    Run(2.0f);
    EXPECT_NEAR(std::remainder(BoneTurn(head) - animatedHead, 2.0f * MATH_PI), 0.0f, 0.05f) << "given back";
}

// The arms through the guard's bones in the world, against his chest (the
// chest bone's axes: x to his left, z to his front). Standing idle both
// hands hang at his sides below the shoulders; a blow brings the striking
// (right) hand up in front of the chest, out of the reach of the idle's.
TEST_F(ActorGestures, TheArmsHangInTheIdleAndTheBlowStrikesInFront)
{
    // His rifle put away first: held, his arms hold it in front.
    ASSERT_TRUE(guard->HolsterWeapon());
    Run(0.8f);
    ASSERT_TRUE(InIdle(*guard));
    const Skeleton* skeleton = guard->GetModelNode().m_Model.GetContext(0).m_pSkeleton;
    ASSERT_NE(skeleton, nullptr);
    const auto boneIndex = [&](const char* name) {
        const int32_t bone = skeleton->FindBone(name);
        EXPECT_GE(bone, 0) << name;
        return bone;
    };
    const int32_t chest = boneIndex("spine02");
    const int32_t shoulders[2] = {boneIndex("l_upperarm"), boneIndex("r_upperarm")};
    const int32_t hands[2] = {boneIndex("l_hand"), boneIndex("r_hand")};
    ASSERT_FALSE(HasFailure());
    const auto world = [&](int32_t bone) {
        Matrix pose;
        guard->GetModelNode().m_Model.GetBoneMatrix(0, bone, pose);
        Matrix out;
        Matrix::MultiplyAffine(out, pose, guard->GetModelNode().GetWorldMatrix());
        return out;
    };
    // A bone's place from the chest: across (to the left), up, to the front
    // (down the chest's -z, as the figure faces).
    const auto fromChest = [&](int32_t bone) {
        const Matrix frame = world(chest);
        const Vec3 d = world(bone).GetRow(3) - frame.GetRow(3);
        const auto along = [&](int32_t row) {
            const Vec3 axis = frame.GetRow(row);
            return (d.x * axis.x + d.y * axis.y + d.z * axis.z) / axis.Length();
        };
        return Vec3{along(0), along(1), -along(2)};
    };

    for (int32_t side = 0; side < 2; ++side) {
        SCOPED_TRACE(side == 0 ? "left" : "right");
        const Vec3 hand = fromChest(hands[side]);
        const Vec3 shoulder = fromChest(shoulders[side]);
        EXPECT_LT(hand.y, shoulder.y - 3.0f) << "hangs below the shoulder";
        EXPECT_LT(std::fabs(hand.x), 4.0f) << "at the side, not out at arm's length";
        EXPECT_GT(hand.x * shoulder.x, 0.0f) << "on its own side";
        EXPECT_LT(std::fabs(hand.z), 2.0f) << "neither far in front nor behind";
    }

    BaseCombatActor* other = Actor("Guard2");
    ASSERT_NE(other, nullptr);
    FightMove blow;
    ASSERT_TRUE(guard->Fight(other, &blow));
    float reach = -1e9f;
    Vec3 struck{};
    for (int32_t step = 0; step < 40 && guard->GetAnimator().GetEventLock() != -1; ++step) {
        Run(GESTURE_FRAME);
        const Vec3 hand = fromChest(hands[1]);
        if (hand.z > reach) {
            reach = hand.z;
            struck = hand;
        }
    }
    EXPECT_GT(reach, 4.0f) << "the right hand strikes out in front";
    EXPECT_LT(std::fabs(struck.x), 2.5f) << "in front of the chest, not at the side";
    EXPECT_GT(struck.y, fromChest(shoulders[1]).y - 4.0f) << "at the chest's height";
    Run(1.0f);
    EXPECT_TRUE(InIdle(*guard));
    EXPECT_LT(fromChest(hands[1]).z, 2.0f) << "back at the side";
}

// Changing the custom animation: without one it starts like a start; over
// one that still plays (which a start refuses) the new one takes every
// blender; a looped one runs until stopped, one that plays once stops near
// its end.
TEST_F(ActorGestures, AChangedCustomAnimationTakesOverTheRunningOne)
{
    Animator& animator = guard->GetAnimator();
    const int32_t once = animator.FindAnimation("Put_Down");
    const int32_t looped = animator.FindAnimation("Walk");
    ASSERT_GE(once, 0);
    ASSERT_GE(looped, 0);
    EXPECT_FALSE(guard->CustomAnim().Change(once, -1.0f, -1)) << "a negative blend time";
    // A start needs the ground under the feet, which this level's physics
    // does not report for the guard.
    guard->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    ASSERT_TRUE(guard->CustomAnim().Change(once, 0.1f, -1));
    EXPECT_TRUE(guard->GetStateFlags() & ACTOR_CUSTOM_ANIM);
    EXPECT_EQ(guard->CustomAnim().GetAnimation(), once);
    Run(0.3f);
    ASSERT_TRUE(guard->CustomAnim().IsPlaying());
    guard->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    EXPECT_FALSE(guard->CustomAnim().Start(looped, 0.1f, -1)) << "a start while one plays";

    // Refused while it runs: the running one stays.
    struct Refusal {
        const char* name;
        float blend;
        uint32_t flags;
    };
    for (const Refusal& r : {Refusal{"negative blend time", -1.0f, 0u}, Refusal{"busy", 0.1f, ACTOR_BUSY},
                             Refusal{"body locked", 0.1f, ACTOR_BODY_LOCKED}}) {
        SCOPED_TRACE(r.name);
        guard->SetStateFlags(r.flags, true);
        EXPECT_FALSE(guard->CustomAnim().Change(looped, r.blend, -1));
        guard->SetStateFlags(r.flags, false);
        EXPECT_EQ(guard->CustomAnim().GetAnimation(), once);
    }

    ASSERT_TRUE(guard->CustomAnim().Change(looped, 0.1f, -1));
    EXPECT_EQ(guard->CustomAnim().GetAnimation(), looped);
    Run(0.3f);
    EXPECT_EQ(animator.GetCurrentAnimation(0), looped);
    EXPECT_EQ(animator.GetCurrentAnimation(1), looped);
    Run(1.5f);
    EXPECT_TRUE(guard->GetStateFlags() & ACTOR_CUSTOM_ANIM) << "the looped one outlives the one it replaced";
    EXPECT_TRUE(guard->CustomAnim().IsPlaying());

    ASSERT_TRUE(guard->CustomAnim().Change(once, 0.1f, -1));
    Run(1.5f);
    EXPECT_FALSE(guard->GetStateFlags() & ACTOR_CUSTOM_ANIM) << "one that plays once stops near its end";
    EXPECT_EQ(guard->CustomAnim().GetAnimation(), -1);
    Run(0.5f);
    EXPECT_TRUE(InIdle(*guard));
}

}  // namespace
