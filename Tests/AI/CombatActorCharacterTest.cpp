// The NPC body over a real combat actor: a guard of the demo's kind in a
// written hall on the real level, terrain world and ODE, with a villager
// playing the player. The body's fire part fires the guard's real pistol,
// its head part turns the real head bone, and its grenade goes through the
// real throw.
#include "AI/level/AIGameLink.h"
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "AI/body/BaseNPC.h"
#include "AI/body/BodyControl.h"
#include "AI/body/CombatActorCharacter.h"
#include "AI/body/NPCPolicy.h"
#include "Core/Math.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/items/Items.h"
#include "Game/LevelFolderTest.h"
#include "StubBrain.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using namespace Vask;

constexpr uint32_t GUARD_BODY_TEMPLATES = 0x47524244;  // 'GRBD'
constexpr float GUARD_BODY_FRAME = 1.0f / 30.0f;

// A hall on a ground brush; the guard at its middle facing +z (yaw 180)
// with his pistol drawn, the villager 50 ahead of him; two waypoints behind
// the guard.
constexpr const char* GUARD_BODY_HALL = "area 512 512 -64 256\r\n"
                                        "room Hall -200 0 -200 200 200 200\r\n"
                                        "brush Models\\Props\\Ground.smf 0 0 0\r\n"
                                        "pack Guard Rifle Pistol Knife pouch WeaponMagazine:PistolMagazine "
                                        "pouch Weapon:F1\r\n"
                                        "entity Actor GermanSoldier Guard GRD1 0 0 0 yaw 180 pack Guard weapon 2 ai\r\n"
                                        "entity Actor Villager Farmer FARM 0 0 50\r\n"
                                        "waypoint G0 0 -60 0 -60 20 20\r\n"
                                        "waypoint G1 0 60 0 -60 20 20\r\n"
                                        "link G0 G1\r\n";

// The heading of a direction in the ground plane, as an actor's yaw, and
// the turn from one heading to another in (-pi, pi].
float GuardBodyHeadingOf(const Vec3& d) { return std::atan2(-d.x, -d.z); }

// The world axis of an actor's bone that lies most along the ground.
Vec3 GuardBodyGroundAxis(BaseActor* actor, int32_t bone)
{
    Matrix pose;
    actor->GetModelNode().m_Model.GetBoneMatrix(0, bone, pose);
    Matrix world;
    Matrix::MultiplyAffine(world, pose, actor->GetModelNode().GetWorldMatrix());
    Vec3 best = world.GetRow(0);
    for (int i = 1; i < 3; ++i)
        if (std::hypot(world.GetRow(i).x, world.GetRow(i).z) > std::hypot(best.x, best.z))
            best = world.GetRow(i);
    return best;
}
float GuardBodyTurn(float from, float to) { return std::remainder(to - from, 2.0f * MATH_PI); }

// The guard's brain, as far as the manager needs one: his actor.
class GuardBodyBrain : public AITest::StubBrain {
public:
    explicit GuardBodyBrain(BaseEntity* actor) : StubBrain(actor->GetName()), m_pActor(actor) {}
    BaseEntity* GetGameEntity() const override { return m_pActor; }

private:
    BaseEntity* m_pActor;
};

class GuardBodyBrains final : public AIBrainMaker {
public:
    AIActor* CreateBrain(AIManager*, BaseEntity* actor, const void*) override { return new GuardBodyBrain(actor); }
};

class GuardBody : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LoadCombatTemplates(GUARD_BODY_TEMPLATES);
        ASSERT_FALSE(HasFatalFailure());
        g_ActorCombatLink.Install(GetCombatActorLink());
        data.root.SetPathAlias("scripts", "Scripts\\");
        log = std::make_unique<VaskTest::LogCapture>();
        g_AIBrainMaker.Install(&brains);
        GetGameAILink()->StartupAI();
        LoadLevelText("guard", GUARD_BODY_HALL);
        ASSERT_FALSE(HasFatalFailure());
        manager = dynamic_cast<AIManager*>(level->GetAIManager());
        ASSERT_NE(manager, nullptr);
        guard = Actor("Guard");
        farmer = Actor("Farmer");
        ASSERT_NE(guard, nullptr);
        ASSERT_NE(farmer, nullptr);
        level->SetPlayer(farmer);
        manager->InitPlayer();
        Run(0.5f, GUARD_BODY_FRAME);  // standing on the ground, the pistol drawn
        character = std::make_unique<CombatActorCharacter>(guard);
        ASSERT_TRUE(npc.Init(manager, character.get()));
        npc.Stand();
    }
    void TearDown() override
    {
        level.reset();
        GetGameAILink()->ShutdownAI();
        g_AIBrainMaker.Install(nullptr);
        UnloadCombatTemplates(GUARD_BODY_TEMPLATES);
        LevelFolderTest::TearDown();
        g_fAITime = 0.0f;
    }

    // A level frame, then the body's frame as its brain runs it.
    void BodyFrame()
    {
        Run(GUARD_BODY_FRAME, GUARD_BODY_FRAME);
        npc.UpdateSnapshot(true, true);
        npc.Update(true, true, true);
        npc.ApplyBodyToCharacter();
    }

    GuardBodyBrains brains;
    std::unique_ptr<VaskTest::LogCapture> log;
    AIManager* manager = nullptr;
    BaseCombatActor* guard = nullptr;
    BaseCombatActor* farmer = nullptr;
    std::unique_ptr<CombatActorCharacter> character;
    BaseNPC npc;
};

// The fire part under the aggressive policy: the body raises the pistol,
// aims, asks the manager to fire, and the trigger pulled at the end of the
// AI frame spends a round whose ray meets the villager.
TEST_F(GuardBody, TheFirePartFiresTheRealPistolAtThePlayer)
{
    BaseCombatWeapon* pistol = guard->GetWeaponInHands();
    ASSERT_NE(pistol, nullptr);
    ASSERT_EQ(pistol->GetWeaponClass(), WEAPON_PISTOL);
    const int32_t rounds = pistol->GetAmmo();
    ASSERT_GT(rounds, 0);
    EXPECT_TRUE(character->IsWeaponLoaded());
    EXPECT_EQ(character->GetWeaponInHandsKind(), WEAPON_PISTOL);
    EXPECT_EQ(character->GetSlotWeaponClass(0), WEAPON_RIFLE);
    NPCWeaponValues values;
    ASSERT_TRUE(character->GetWeaponValues(values));
    EXPECT_EQ(values.effectiveFireDist, 250.0f) << "a pistol's own distance";
    // The demo's pistol gives no pauses and no tiredness of its own.
    EXPECT_EQ(values.firePauseInterval, 0.0f);
    EXPECT_EQ(values.firePauseTime, 0.0f);
    EXPECT_EQ(values.tirednessValue, 0.0f);

    npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_AGGRESIVE);
    int frames = 0;
    while (pistol->GetAmmo() == rounds && frames++ < 90)
        BodyFrame();
    EXPECT_TRUE(guard->IsReadyToFire()) << "raised by the body";
    EXPECT_EQ(pistol->GetAmmo(), rounds - 1) << "one round after " << frames << " frames";
    EXPECT_GT(guard->GetAimDirection().z, 0.9f) << "aimed at the villager";
    EXPECT_LT(farmer->GetHealth(), 255) << "the round's ray met the villager";
}

// The head part turns the real head bone toward the villager to the
// guard's side, and gives it back to the animation once the policy is the
// default again.
TEST_F(GuardBody, TheHeadPartTurnsTheRealHeadBone)
{
    const float side = 40.0f * MATH_DEGREES_TO_RADIANS;
    const float back = 0.0f;
    farmer->SetPosition(Vec3{-std::sin(side) * 60.0f, 0.0f, std::cos(side) * 60.0f}, &back);
    const int32_t bone = guard->GetActorTemplate()->m_iHeadBone;
    ASSERT_GE(bone, 0);
    EXPECT_TRUE(character->HasHeadBone());
    // The heading of the head bone against the body's: of the head's axis
    // that lies most along the ground.
    const auto headTurn = [&]() {
        return GuardBodyTurn(guard->GetYaw(), GuardBodyHeadingOf(GuardBodyGroundAxis(guard, bone)));
    };
    for (int i = 0; i < 3; ++i)
        BodyFrame();
    const float animated = headTurn();
    EXPECT_FALSE(guard->GetStateFlags2() & ACTOR2_HEAD_CONTROL);

    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);
    for (int i = 0; i < 60; ++i)
        BodyFrame();
    EXPECT_TRUE(guard->GetStateFlags2() & ACTOR2_HEAD_CONTROL);
    EXPECT_TRUE(guard->GetStateFlags() & ACTOR_HEAD_LOOK);
    EXPECT_NEAR(GuardBodyTurn(animated, headTurn()), side, 0.1f) << "turned toward the villager";

    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
    for (int i = 0; i < 90; ++i)
        BodyFrame();
    EXPECT_FALSE(guard->GetStateFlags2() & ACTOR2_HEAD_CONTROL);
    EXPECT_NEAR(GuardBodyTurn(animated, headTurn()), 0.0f, 0.05f) << "back to the animation's head";
}

// The body's torso twist and pitch reach the real torso bone: a guard
// standing with his pistol raised twists his torso toward the villager 45
// degrees to his side, inside the twist's reach, while his legs keep their
// facing and the body's own yaw faces the villager; a villager high above
// him bends the torso up.
TEST_F(GuardBody, TheBodysTorsoTwistAndPitchTurnTheRealTorsoBone)
{
    const int32_t bone = guard->GetActorTemplate()->m_iTorsoBone;
    ASSERT_GE(bone, 0);
    // The heading and rise of the torso bone's axis that lies most along
    // the ground, in the world.
    const auto torsoFrame = [&](float& heading, float& rise) {
        const Vec3 best = GuardBodyGroundAxis(guard, bone);
        heading = GuardBodyHeadingOf(best);
        rise = std::atan2(best.y, std::hypot(best.x, best.z));
    };
    ASSERT_TRUE(guard->SetWeaponRaised(true));
    for (int i = 0; i < 30; ++i)
        BodyFrame();
    const float legs = guard->GetYaw();
    float ahead = 0.0f, level = 0.0f;
    torsoFrame(ahead, level);

    const float side = 45.0f * MATH_DEGREES_TO_RADIANS;
    const float back = 0.0f;
    const Vec3 aside{-std::sin(side) * 60.0f, 0.0f, std::cos(side) * 60.0f};
    farmer->SetPosition(aside, &back);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_FIRING);
    for (int i = 0; i < 60; ++i)
        BodyFrame();
    EXPECT_EQ(guard->GetTorsoTwistBlend(), 1.0f);
    EXPECT_NEAR(GuardBodyTurn(legs, guard->GetYaw()), 0.0f, 1e-4f) << "the legs keep their facing";
    EXPECT_NEAR(std::fabs(character->GetTorsoAngle()), side, 0.02f);
    EXPECT_LT(std::fabs(character->GetTorsoAngle()), 1.2217305f) << "inside the twist's reach";
    EXPECT_NEAR(GuardBodyTurn(character->GetBodyYaw(), GuardBodyHeadingOf(aside)), 0.0f, 0.02f)
        << "the body faces the villager";
    float heading = 0.0f, rise = 0.0f;
    torsoFrame(heading, rise);
    EXPECT_NEAR(GuardBodyTurn(ahead, heading), GuardBodyTurn(legs, GuardBodyHeadingOf(aside)), 0.05f)
        << "the torso bone turned toward the villager";

    npc.SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_WATCH_PLAYER);
    for (int i = 0; i < 90; ++i) {
        farmer->SetPosition(aside + Vec3{0.0f, 60.0f, 0.0f}, &back);  // held up there
        BodyFrame();
    }
    EXPECT_LT(character->GetPitch(), -0.3f) << "a negative pitch looks up";
    torsoFrame(heading, rise);
    EXPECT_NEAR(rise - level, -character->GetPitch(), 0.2f) << "the torso bone bends up";
    EXPECT_GT(rise - level, 0.25f);
    EXPECT_NEAR(GuardBodyTurn(legs, guard->GetYaw()), 0.0f, 1e-4f);
}

// The body's grenade goes through the guard's real throw: taken into the
// hand, let go from the throw's start with its velocity, it comes down
// where it was aimed.
TEST_F(GuardBody, TheGrenadeIsThrownByTheRealThrowAndLandsWhereAimed)
{
    ActorTemplate* actorTemplate = guard->GetActorTemplate();
    const String kept = actorTemplate->m_Properties.grenadeName;
    actorTemplate->m_Properties.grenadeName = "F1";
    const Vec3 at = guard->GetModelNode().m_vPosition;
    const Vec3 start = at + Vec3{0.0f, 15.0f, 0.0f};
    const Vec3 target = at + Vec3{30.0f, 0.0f, 60.0f};
    // One second of flight under the world's pull of 90.
    const Vec3 velocity{target.x - start.x, target.y - start.y + 45.0f, target.z - start.z};
    npc.SetGrenadeThrow(start, velocity, target);
    npc.StartEvent(EVENT_THROW_GRENADE);
    BodyFrame();
    actorTemplate->m_Properties.grenadeName = kept;
    auto* grenade = dynamic_cast<BaseCombatWeapon*>(character->GetLastGrenade());
    ASSERT_NE(grenade, nullptr);
    EXPECT_EQ(guard->GetPendingItem(), grenade) << "in the guard's throw";
    EXPECT_FALSE(grenade->IsInWorld());
    int frames = 0;
    while (guard->GetPendingItem() && frames++ < 60)
        BodyFrame();
    ASSERT_EQ(guard->GetPendingItem(), nullptr) << "let go";
    EXPECT_TRUE(grenade->IsInWorld());
    EXPECT_TRUE(grenade->IsArmed());
    EXPECT_LT(Distance(grenade->GetNode()->GetWorldPosition(), start), 4.0f) << "from the throw's start";
    // Where it first comes down to the ground.
    Vec3 down = grenade->GetNode()->GetWorldPosition();
    for (frames = 0; down.y > target.y + 1.0f && frames < 60; ++frames) {
        BodyFrame();
        down = grenade->GetNode()->GetWorldPosition();
    }
    EXPECT_LT(std::hypot(down.x - target.x, down.z - target.z), 3.0f)
        << "down at " << down.x << " " << down.y << " " << down.z;
    EXPECT_NEAR(static_cast<float>(frames) * GUARD_BODY_FRAME, 1.0f, 0.15f) << "after a second's flight";
}

// The manager's fire queue pulls the trigger of a queued actor at the end
// of its frame; a body lying on the ground is left out.
TEST_F(GuardBody, TheManagersFireQueueFiresTheQueuedActor)
{
    BaseCombatWeapon* pistol = guard->GetWeaponInHands();
    ASSERT_NE(pistol, nullptr);
    ASSERT_TRUE(guard->SetWeaponRaised(true));
    const int32_t rounds = pistol->GetAmmo();
    manager->QueueFire(guard);
    Run(GUARD_BODY_FRAME, GUARD_BODY_FRAME);
    EXPECT_EQ(pistol->GetAmmo(), rounds - 1);

    Run(0.5f, GUARD_BODY_FRAME);  // past the pistol's trigger interval
    guard->SetStateFlags(ACTOR_DOWN, true);
    manager->QueueFire(guard);
    Run(GUARD_BODY_FRAME, GUARD_BODY_FRAME);
    guard->SetStateFlags(ACTOR_DOWN, false);
    EXPECT_EQ(pistol->GetAmmo(), rounds - 1) << "a body does not fire";
    Run(GUARD_BODY_FRAME, GUARD_BODY_FRAME);
    EXPECT_EQ(pistol->GetAmmo(), rounds - 1) << "the queue was emptied";
}

// A guard that fell through the world is put back one unit above the
// nearest usable waypoint under him.
TEST_F(GuardBody, AGuardBelowTheWorldIsPutBackOnAWaypoint)
{
    const float yaw = 0.0f;
    guard->SetPosition(Vec3{-50.0f, -20000.0f, -50.0f}, &yaw);
    Run(GUARD_BODY_FRAME, GUARD_BODY_FRAME);
    const Vec3 at = guard->GetModelNode().m_vPosition;
    EXPECT_NEAR(at.x, -60.0f, 0.5f);
    EXPECT_NEAR(at.z, -60.0f, 0.5f);
    EXPECT_NEAR(at.y, 1.0f, 1.0f);
}

// The body's gesture events, its lunge and its turn in place play the
// real actor's events and states; each gesture ends back in the idle.
TEST_F(GuardBody, TheBodysGesturesLungeAndTurnPlayTheRealActorsAnimations)
{
    const AnimationStateMachine& machine = guard->GetActorTemplate()->m_StateMachine;
    Animator& animator = guard->GetAnimator();
    for (int i = 0; i < 3; ++i)
        BodyFrame();
    for (const auto& [code, event] : {std::pair{EVENT_HIT_DEFEND, "Hit_Reaction"},
                                      std::pair{EVENT_SHOW_STOP_MOVE, "ShowStop"}}) {
        SCOPED_TRACE(event);
        npc.StartEvent(code);
        BodyFrame();
        EXPECT_TRUE(animator.IsEventPlaying(machine.FindEvent(event)));
        EXPECT_EQ(animator.GetEventLock(), machine.FindEvent(event)) << "the body waits for its end";
        for (int i = 0; i < 90; ++i)
            BodyFrame();
        EXPECT_EQ(animator.GetEventLock(), -1);
        EXPECT_EQ(animator.GetStateIndex(), guard->GetActorTemplate()->m_iIdleState);
        EXPECT_FALSE(guard->GetStateFlags() & ACTOR_INPUT_LOCKED);
    }

    npc.SetLunge(2);
    BodyFrame();
    EXPECT_EQ(animator.GetStateIndex(), machine.FindState("LungeRight"));
    EXPECT_TRUE(character->SetLunge(0));
    BodyFrame();
    EXPECT_EQ(animator.GetStateIndex(), guard->GetActorTemplate()->m_iIdleState);

    // While the turn plays the body is held to the turn's speed; once it
    // has played out, no longer.
    EXPECT_FALSE(character->IsAnimationLocked());
    EXPECT_TRUE(character->StartTurnAnim(0));
    BodyFrame();
    EXPECT_TRUE(animator.IsEventPlaying(machine.FindEvent("TurnLeft")));
    EXPECT_TRUE(character->IsAnimationLocked());
    EXPECT_FALSE(character->StartTurnAnim(0)) << "already turning";
    for (int i = 0; i < 45; ++i)
        BodyFrame();
    EXPECT_FALSE(animator.IsEventPlaying(machine.FindEvent("TurnLeft")));
    EXPECT_FALSE(character->IsAnimationLocked());
}


// A named animation plays an event of that name of the guard's machine
// through the actor, with the flags, and a refusal there is the answer;
// the body's gestures that the machine has no event for play as custom
// animations; a name of neither kind plays nothing.
TEST_F(GuardBody, ANamedAnimationPlaysTheActorsEventOfThatName)
{
    const AnimationStateMachine& machine = guard->GetActorTemplate()->m_StateMachine;
    Animator& animator = guard->GetAnimator();
    for (int i = 0; i < 3; ++i)
        BodyFrame();
    ASSERT_GE(machine.FindEvent("ShowStop"), 0);
    ASSERT_GE(machine.FindEvent("smoking_start"), 0);
    ASSERT_LT(machine.FindEvent("lookground"), 0);

    EXPECT_FALSE(character->PlayAnimation("Nowhere", 0));
    EXPECT_FALSE(guard->CustomAnim().IsPlaying());

    // The event, locked (flag 0x1): a second one is refused while it holds.
    ASSERT_TRUE(character->PlayAnimation("ShowStop", 0x1));
    EXPECT_TRUE(animator.IsEventPlaying(machine.FindEvent("ShowStop")));
    EXPECT_EQ(animator.GetEventLock(), machine.FindEvent("ShowStop"));
    EXPECT_FALSE(guard->CustomAnim().IsPlaying());
    EXPECT_FALSE(character->PlayAnimation("ShowStop", 0x1)) << "the actor holds its event lock";
    for (int i = 0; i < 90; ++i)
        Run(GUARD_BODY_FRAME, GUARD_BODY_FRAME);
    ASSERT_EQ(animator.GetEventLock(), -1);

    // The smoke, the machine's events: its start, tracked (flag 0x2), takes
    // the smoker's condition, with the one before it to come back (flag
    // 0x4), and the smoking state until its end, which clears what was to
    // come back (flag 0x20) and gives the plain condition.
    const int32_t smoke = machine.FindCondition("Smoke");
    ASSERT_GT(smoke, 0);
    const int32_t before = animator.GetCondition();
    ASSERT_NE(before, smoke);
    ASSERT_TRUE(character->PlayAnimation("smoking_start", 6));
    EXPECT_TRUE(animator.IsEventPlaying(machine.FindEvent("smoking_start")));
    EXPECT_TRUE(animator.HasTrackedEvent());
    EXPECT_EQ(animator.GetEventLock(), -1);
    EXPECT_EQ(animator.GetCondition(), smoke);
    EXPECT_EQ(animator.GetPendingCondition(), before);
    EXPECT_FALSE(guard->CustomAnim().IsPlaying());
    EXPECT_EQ(character->GetActionState(), NPC_ACTION_STATE_SMOKING);
    ASSERT_TRUE(character->PlayAnimation("smoking_end", 98));
    EXPECT_TRUE(animator.IsEventPlaying(machine.FindEvent("smoking_end")));
    EXPECT_EQ(animator.GetCondition(), 0);
    EXPECT_EQ(animator.GetPendingCondition(), -1);
    EXPECT_EQ(character->GetActionState(), 0);
    for (int i = 0; i < 90; ++i)
        Run(GUARD_BODY_FRAME, GUARD_BODY_FRAME);

    // A gesture the machine has no event for: its animation as a custom one.
    ASSERT_TRUE(character->PlayAnimation("lookground", 2));
    EXPECT_TRUE(guard->CustomAnim().IsPlaying());
    EXPECT_EQ(guard->CustomAnim().GetAnimation(), animator.FindAnimation("Relaxed_Idle_LookGround"));
}
}  // namespace

namespace {

// The body's hands go through the real actor's hands-item pickup and put
// down: what is not a live item, or not carried in the hands, is refused,
// and empty hands have nothing to put down.
TEST_F(GuardBody, TheBodysHandsItemCallsReachTheRealActor)
{
    EXPECT_FALSE(character->DropHeldItem(true));
    EXPECT_FALSE(character->PickUpItem(nullptr));
    EXPECT_FALSE(character->PickUpItem(farmer)) << "an actor is no item";
    CreationParams at;
    at.position = Vec3{5.0f, 1.0f, 5.0f};
    at.flags = CREATE_PLACE_IN_WORLD;
    BaseItem* kit = level->CreateItem("Medikit", "Equipment", &at);
    ASSERT_NE(kit, nullptr);
    EXPECT_FALSE(character->PickUpItem(kit)) << "a medikit is not carried in the hands";
    EXPECT_EQ(character->GetHeldItem(), nullptr);
    EXPECT_TRUE(kit->IsInWorld());
}

}  // namespace
