// Actor physics: the timed impulse, the visual offset and its recovery,
// pushes and the trigger list.
#include "Physics/ActorPhysics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Vask;

// Checks actor physics through its public fields: each test builds an actor on the stack, sets a
// vector and often its flag by hand, makes one call and reads back the vector, the flags or the
// value returned. Offsets and pushes work in the horizontal plane and share the limit ph_vs_max,
// which the tests take to be 4. That setting is global, so the test that changes it has to put it
// back for the tests after it.
TEST(ActorPhysicsTest, ConstructedValues)
{
    ActorPhysics actor;
    EXPECT_EQ(actor.m_iKind, ATTACHMENT_ACTOR_PHYSICS);
    EXPECT_EQ(actor.m_dwFlags, 0x5107u);
    EXPECT_EQ(actor.m_iCollisionMask, 1);
    EXPECT_EQ(actor.m_fStepHeight, 4.0f);
    EXPECT_EQ(actor.m_fPushStrength, 0.25f);
}

// The time left is reduced before the step is scaled: 10 x 0.25 s x 0.75 = 1.875 for the first
// step, and the fourth, with no time left, gives 0 and clears the flag.
TEST(ActorPhysicsTest, ImpulseFadesOverItsDuration)
{
    ActorPhysics actor;
    actor.m_vImpulse = Vec3{10.0f, 0.0f, 0.0f};
    actor.m_dwFlags |= ACTOR_IMPULSE;
    const float expected[] = {1.875f, 1.25f, 0.625f, 0.0f};
    for (float x : expected)
        EXPECT_FLOAT_EQ(actor.TakeImpulseStep(0.25f).x, x);
    EXPECT_EQ(actor.m_dwFlags & ACTOR_IMPULSE, 0u);

    // A duration of 0 means no fading: each step is 4 x 0.5 = 2 and the flag stays until the
    // impulse itself is zero.
    ActorPhysics endless;
    endless.m_vImpulse = Vec3{0.0f, 4.0f, 0.0f};
    endless.m_fImpulseDuration = 0.0f;
    endless.m_dwFlags |= ACTOR_IMPULSE;
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(endless.TakeImpulseStep(0.5f).y, 2.0f);
    EXPECT_NE(endless.m_dwFlags & ACTOR_IMPULSE, 0u);
    endless.m_vImpulse = Vec3{0.0f, 0.0f, 0.0f};
    endless.TakeImpulseStep(0.5f);
    EXPECT_EQ(endless.m_dwFlags & ACTOR_IMPULSE, 0u);
}

// From an empty offset an x of 1 is stored as 2, and the y of 5 is dropped because the offset is
// horizontal.
TEST(ActorPhysicsTest, VisualOffset)
{
    ActorPhysics actor;
    Vec3 p{1.0f, 5.0f, 0.0f};
    actor.AddVisualOffset(p);
    EXPECT_EQ(actor.m_vVisualOffset.x, 2.0f);
    EXPECT_EQ(actor.m_vVisualOffset.y, 0.0f);
    EXPECT_NE(actor.m_dwFlags & ACTOR_VISUAL_OFFSET, 0u);
    actor.ClearVisualOffset();
    EXPECT_EQ(actor.m_vVisualOffset.x, 0.0f);
    EXPECT_EQ(actor.m_dwFlags & ACTOR_VISUAL_OFFSET, 0u);

    // Too small a change leaves both the offset and its flag untouched.
    Vec3 tiny{0.004f, 0.0f, 0.0f};
    actor.AddVisualOffset(tiny);
    EXPECT_EQ(actor.m_vVisualOffset.x, 0.0f);
    EXPECT_EQ(actor.m_dwFlags & ACTOR_VISUAL_OFFSET, 0u);

    // An offset of 3 that would reach 10 is cut to 3.996 (the limit 4), and
    // p tells the change made.
    actor.m_vVisualOffset = Vec3{3.0f, 0.0f, 0.0f};
    actor.m_dwFlags |= ACTOR_VISUAL_OFFSET;
    Vec3 more{7.0f, 0.0f, 0.0f};
    actor.AddVisualOffset(more);
    EXPECT_FLOAT_EQ(actor.m_vVisualOffset.x, 3.996f);
    EXPECT_FLOAT_EQ(more.x, 0.996f);
}

// In 0.01 s a short offset is recovered whole, while a length of 1 gives back just 0.075. The
// result points against the offset, hence the minus sign.
TEST(ActorPhysicsTest, OffsetRecovery)
{
    struct Case {
        float length;
        float recovered;
    };
    for (const Case& c : {Case{0.05f, 0.05f}, Case{1.0f, 0.075f}}) {
        ActorPhysics actor;
        actor.m_vVisualOffset = Vec3{0.0f, 0.0f, c.length};
        actor.m_dwFlags |= ACTOR_VISUAL_OFFSET;
        const Vec3 r = actor.GetOffsetRecovery(Vec3{0.0f, 0.0f, 0.0f}, 0.01f);
        EXPECT_FLOAT_EQ(r.z, -c.recovered);
        // Along a normal the recovery has nothing left.
        EXPECT_NEAR(actor.GetOffsetRecovery(Vec3{0.0f, 0.0f, 2.0f}, 0.01f).z, 0.0f, 1e-7f);
    }
    // The offset is set without its flag, and the flag decides: no recovery is given.
    ActorPhysics idle;
    idle.m_vVisualOffset = Vec3{1.0f, 0.0f, 0.0f};
    EXPECT_EQ(idle.GetOffsetRecovery(Vec3{0.0f, 0.0f, 0.0f}, 0.01f).x, 0.0f);
}

TEST(ActorPhysicsTest, PushSetsATargetFromItsHorizontalPart)
{
    Node node;
    node.m_vPosition = Vec3{10.0f, 0.0f, 0.0f};
    ActorPhysics actor;
    // The node supplies the position that pushes are measured from; it is declared first so that
    // it outlives the actor pointing at it.
    actor.m_pNode = &node;
    actor.m_vPushTarget = Vec3{10.0f, 0.0f, 0.0f};
    // A purely vertical push has no horizontal part and must not start a move.
    actor.Push(Vec3{0.0f, 5.0f, 0.0f});
    EXPECT_EQ(actor.m_dwFlags & ACTOR_MOVE_TO_TARGET, 0u);
    actor.Push(Vec3{1.0f, 5.0f, 0.0f});
    EXPECT_NE(actor.m_dwFlags & ACTOR_MOVE_TO_TARGET, 0u);
    EXPECT_FLOAT_EQ(actor.m_vPushTarget.x, 11.0f);
    EXPECT_FLOAT_EQ(actor.m_fRecoveryDelay, 0.15f);
    // A long push is cut to the offset limit.
    actor.m_vPushTarget = Vec3{10.0f, 0.0f, 0.0f};
    actor.Push(Vec3{0.0f, 0.0f, 20.0f});
    EXPECT_FLOAT_EQ(actor.m_vPushTarget.z, 4.0f * 0.99f);
}

// A limit of 0 or below allows no offset and no push away from the actor;
// nothing divides by the zero length of an empty offset.
TEST(ActorPhysicsTest, OffsetLimitAtOrBelowZero)
{
    for (const float limit : {0.0f, -1.0f}) {
        SCOPED_TRACE(limit);
        // Expectations that fail do not leave the test, so the reset after the loop is still
        // reached.
        ph_vs_max.SetFloat(limit);
        for (const Vec3& add : {Vec3{0.0f, 0.0f, 0.0f}, Vec3{3.0f, 0.0f, 0.0f}}) {
            ActorPhysics actor;
            Vec3 p = add;
            actor.AddVisualOffset(p);
            EXPECT_EQ(actor.m_vVisualOffset.x, 0.0f);
            EXPECT_EQ(actor.m_vVisualOffset.z, 0.0f);
            EXPECT_FALSE(std::isnan(p.x));
        }
        Node node;
        node.m_vPosition = Vec3{10.0f, 0.0f, 0.0f};
        ActorPhysics pushed;
        pushed.m_pNode = &node;
        pushed.m_vPushTarget = node.m_vPosition;
        pushed.Push(Vec3{0.0f, 0.0f, 5.0f});
        EXPECT_EQ(pushed.m_vPushTarget.x, 10.0f);
        EXPECT_EQ(pushed.m_vPushTarget.z, 0.0f);
    }
    ph_vs_max.SetFloat(4.0f);
}

TEST(ActorPhysicsTest, TriggerListAndSignature)
{
    ActorPhysics actor;
    Trigger* triggers[9];
    // Made-up addresses, compared but not dereferenced here. Their low 32 bits are all 16, so a
    // signature cut to 32 bits could not tell them apart.
    for (int i = 0; i < 9; ++i)
        triggers[i] = reinterpret_cast<Trigger*>(static_cast<uintptr_t>(0x100000000ull * (i + 1) + 16));
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(actor.AddTrigger(triggers[i]));
    const uintptr_t full = actor.m_uTriggerSignature;
    EXPECT_FALSE(actor.AddTrigger(triggers[8]));
    EXPECT_EQ(actor.m_nTriggers, 8);
    EXPECT_EQ(actor.m_uTriggerSignature, full);
    // The signature tells sets apart that differ only above 32 bits.
    actor.RemoveTrigger(0);
    // The signature is a sum of addresses, so removal subtracts one. The later entries move down
    // and keep their order.
    EXPECT_EQ(actor.m_uTriggerSignature, full - reinterpret_cast<uintptr_t>(triggers[0]));
    EXPECT_EQ(actor.m_apTriggers[0], triggers[1]);
    // Seven triggers are left at indices 0 to 6, so 7 is just past the end; both bad indices are
    // ignored.
    actor.RemoveTrigger(7);
    actor.RemoveTrigger(-1);
    EXPECT_EQ(actor.m_nTriggers, 7);
}

}  // namespace
