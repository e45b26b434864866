// Armed actors in a real level on the real terrain world: the demo level's
// guards carrying their pack, equipment packs applied to actors, the
// weapon in hands raised and fired, and bullets through the world's ray
// tests into the hit boxes of real combat actors, which take each hit in
// the body part it met and fall as ragdolls, letting their weapon drop.
#include "Animation/Skeleton.h"
#include "Collision/Collision.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Random.h"
#include "Core/Stream.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/level/ActorControl.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/Door.h"
#include "Game/templates/EquipmentPack.h"
#include "Game/entity/HudLink.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "GameTestSupport.h"
#include "LevelFolderTest.h"
#include "MeshSystem/Model.h"
#include "Physics/Ragdoll.h"
#include "SwdLevelText.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "TestLogCapture.h"
#include "World/World.h"
#include "World/WorldServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Vask;
using GameTest::BoneInWorld;

constexpr float ARMED_FRAME = 1.0f / 30.0f;
// A weapon in hands rides this close to the right hand's bone.
constexpr float GRIP_REACH = 1.5f;
constexpr uint32_t ARMED_TEMPLATES = 0x41524D44;  // 'ARMD'

// A hall 400 x 400 on the ground model of the built data.
constexpr const char* ARMED_HALL = "area 512 512 -64 256\r\n"
                                   "room Hall -200 0 -200 200 200 200\r\n"
                                   "brush Models\\Props\\Ground.smf 0 0 0\r\n";

// The real actors' answers, with every hit they take written down.
class WatchedActors : public ActorCombatLink {
public:
    bool GetAim(BaseEntity* actor, Vec3* origin, Vec3* direction) override
    {
        return real->GetAim(actor, origin, direction);
    }
    bool IsFriend(BaseEntity* shooter, BaseEntity* target) override { return real->IsFriend(shooter, target); }
    bool IsDead(BaseEntity* actor) override { return real->IsDead(actor); }
    bool GetProneEye(BaseEntity* actor, Vec3* eye) override { return real->GetProneEye(actor, eye); }
    uint32_t GetBodyPart(BaseEntity* actor, const Vec3& point) override { return real->GetBodyPart(actor, point); }
    bool ReceiveHit(BaseEntity* actor, const ActorHit& hit) override
    {
        hits.push_back({actor, hit});
        return real->ReceiveHit(actor, hit);
    }

    struct Hit {
        BaseEntity* actor;
        ActorHit hit;
    };
    ActorCombatLink* real = GetCombatActorLink();
    std::vector<Hit> hits;
};

class ArmedActors : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LoadCombatTemplates(ARMED_TEMPLATES);
        ASSERT_FALSE(HasFatalFailure());
        g_ActorCombatLink.Install(&watched);
        SeedRandom(11);
    }
    void TearDown() override
    {
        UnloadCombatTemplates(ARMED_TEMPLATES);
        LevelFolderTest::TearDown();
    }

    void Load(const std::string& text) { LoadLevelText("armed", std::string(ARMED_HALL) + text); }
    // The demo level of the built data; with a pack, the player made at its
    // start carrying it.
    void LoadDemo(const char* pack = nullptr)
    {
        levels->SetString("Levels\\");
        level = std::make_unique<Level>();
        ASSERT_TRUE(level->Load("Demo", true));
        if (pack)
            level->CreatePlayer(nullptr, level->FindEquipmentPack(pack));
    }

    void Run(float seconds) { LevelFolderTest::Run(seconds, ARMED_FRAME); }
    // Runs the level four seconds, frame by frame; the lowest any body of
    // the ragdoll came, no higher than `from`.
    float LowestWhileItSettles(const Ragdoll& ragdoll, float from)
    {
        float lowest = from;
        for (int frame = 0; frame < 120; ++frame) {
            Run(ARMED_FRAME);
            for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body)
                lowest = std::min(lowest, ragdoll.GetBody(body).GetPosition().y);
        }
        return lowest;
    }

    // The shooter aims from its place at the point and pulls the trigger
    // once; the trigger is let go on the next frames.
    int32_t ShootAt(BaseCombatActor* shooter, const Vec3& from, const Vec3& at)
    {
        shooter->SetAimPoint(&from);
        shooter->SetAimDirection(at - from);
        const int32_t pulled = shooter->StartFiring();
        Run(0.6f);
        return pulled;
    }

    WatchedActors watched;
};

// ---------------------------------------------------------------------------
// Packs

TEST_F(ArmedActors, TheDemoGuardsCarryTheirPackWithTheRifleInHands)
{
    LoadDemo();
    ASSERT_FALSE(HasFatalFailure());
    Run(0.2f);
    for (const char* name : {"Guard1", "Guard2"}) {
        SCOPED_TRACE(name);
        BaseCombatActor* guard = Actor(name);
        ASSERT_NE(guard, nullptr);
        BaseCombatWeapon* rifle = guard->GetSlotWeapon(WEAPON_SLOT_SHOULDER);
        ASSERT_NE(rifle, nullptr);
        EXPECT_EQ(rifle->GetWeaponClass(), WEAPON_RIFLE);
        EXPECT_EQ(guard->GetWeaponInHands(), rifle);
        EXPECT_EQ(guard->GetCurrentWeaponSlot(), WEAPON_SLOT_SHOULDER);
        ASSERT_NE(guard->GetSlotWeapon(WEAPON_SLOT_PISTOL), nullptr);
        EXPECT_EQ(guard->GetSlotWeapon(WEAPON_SLOT_PISTOL)->GetWeaponClass(), WEAPON_PISTOL);
        ASSERT_NE(guard->GetSlotWeapon(WEAPON_SLOT_KNIFE), nullptr);
        EXPECT_EQ(guard->GetSlotWeapon(WEAPON_SLOT_FIBERWIRE), nullptr);
        // Carried: out of the world, owned by the guard, riding its model:
        // the rifle in its right hand, the pistol hidden in its holster.
        for (int32_t slot = 0; slot < 3; ++slot) {
            BaseCombatWeapon* weapon = guard->GetSlotWeapon(slot);
            EXPECT_FALSE(weapon->IsInWorld()) << slot;
            EXPECT_EQ(weapon->GetOwner(), guard) << slot;
            EXPECT_EQ(weapon->GetModelNode().GetParentModelNode(), &guard->GetModelNode()) << slot;
        }
        EXPECT_TRUE(guard->GetSlotWeapon(WEAPON_SLOT_PISTOL)->GetModelNode().IsHidden());
        EXPECT_FALSE(rifle->GetModelNode().IsHidden());
        // Held from the start, no raise played: the arms hold it.
        EXPECT_LT(Distance(rifle->GetModelNode().GetWorldPosition(), BoneInWorld(guard, "r_hand")), GRIP_REACH);
        EXPECT_EQ(guard->GetAnimator().GetEventLock(), -1);
        EXPECT_EQ(guard->GetAnimator().GetCurrentAnimation(1), guard->GetAnimator().FindAnimation("MachineGun_Hold"));
        // Magazines for both guns in the pouches, a grenade and a dressing in
        // the backpack.
        EXPECT_EQ(guard->Inventory().CountMagazines(2), 1);
        EXPECT_EQ(guard->Inventory().CountRounds(2), 5);
        EXPECT_EQ(guard->Inventory().FindMagazineFor(1), 1);
        ASSERT_NE(guard->GetBackPack(), nullptr);
        const BaseItemContainer* pack = guard->GetBackPack();
        EXPECT_EQ(pack->GetItemCount(), 2);
        // The pack weighs itself and what it holds, as the equipment screen
        // weighs it.
        EXPECT_NEAR(pack->GetWeight(), 2.0f + 0.6f + 0.5f, 1e-5f);
        EXPECT_NEAR(guard->Inventory().GetCarriedWeight(), 4.0f + 1.0f + 0.3f + 0.1f + 0.2f + 2.0f + 0.6f + 0.5f, 1e-4f);
    }
    // The officer and the villager carry nothing.
    for (const char* name : {"Officer", "Farmer"}) {
        BaseCombatActor* actor = Actor(name);
        ASSERT_NE(actor, nullptr) << name;
        EXPECT_EQ(actor->GetWeaponInHands(), nullptr) << name;
        EXPECT_EQ(actor->GetCurrentWeaponSlot(), -1) << name;
        EXPECT_EQ(actor->GetBackPack(), nullptr) << name;
    }
}

TEST_F(ArmedActors, APackArmsTheActorAndSkipsWhatItCannotUse)
{
    VaskTest::LogCapture log;
    Load("pack Odd Pistol Rifle Knife pouch Weapon: pouch WeaponMagazine:RifleClip\r\n"
         "entity Actor GermanSoldier Odd ODD1 0 0 0 pack Odd weapon 2\r\n"
         "entity Actor GermanSoldier Lost LOST 20 0 0 pack Nowhere\r\n");
    Run(0.1f);
    BaseCombatActor* odd = Actor("Odd");
    ASSERT_NE(odd, nullptr);
    // A pistol is no shoulder weapon and a rifle no pistol: both stay in the
    // level unequipped, and the pistol slot asked for cannot be drawn.
    EXPECT_TRUE(log.Contains("WARNING: Invalid weapon for handgun slot in eqpack <Odd>"));
    EXPECT_TRUE(log.Contains("WARNING: Invalid weapon to pistol slot in eqpack <Odd>"));
    EXPECT_EQ(odd->GetSlotWeapon(WEAPON_SLOT_SHOULDER), nullptr);
    EXPECT_EQ(odd->GetSlotWeapon(WEAPON_SLOT_PISTOL), nullptr);
    ASSERT_NE(odd->GetSlotWeapon(WEAPON_SLOT_KNIFE), nullptr);
    EXPECT_EQ(odd->GetWeaponInHands(), nullptr);
    // An entry without a template makes nothing; the second pouch holds
    // its clip.
    EXPECT_EQ(odd->Inventory().GetInventoryItem(0), nullptr);
    ASSERT_NE(odd->Inventory().GetInventoryItem(1), nullptr);
    EXPECT_EQ(odd->Inventory().GetInventoryItem(1)->GetOwner(), odd);
    EXPECT_EQ(odd->Inventory().FindFreeItemSlot(), 0);
    EXPECT_TRUE(log.Contains("WARNING: Equipment pack <Nowhere> not found"));
    EXPECT_EQ(Actor("Lost")->GetSlotWeapon(WEAPON_SLOT_KNIFE), nullptr);

    // A full magazine is taken before one with more rounds listed earlier.
    BaseItem* big = level->CreateItem("DrumMagazine", "WeaponMagazine", nullptr);
    BaseItem* full = level->CreateItem("DrumMagazine", "WeaponMagazine", nullptr);
    ASSERT_TRUE(big && full);
    static_cast<WeaponMagazine*>(big)->m_wRounds = 60;
    static_cast<WeaponMagazine*>(full)->m_wRounds = 71;
    odd->Inventory().SetItemSlot(4, big);
    odd->Inventory().SetItemSlot(9, full);
    EXPECT_EQ(odd->Inventory().FindMagazineFor(3), 9);
    static_cast<WeaponMagazine*>(full)->m_wRounds = 20;
    EXPECT_EQ(odd->Inventory().FindMagazineFor(3), 4);
    EXPECT_EQ(odd->Inventory().FindMagazineFor(7), -1);
}

// ---------------------------------------------------------------------------
// The weapon in hands

// Drawn, each kind of weapon plays its group's raise and sets its group's
// condition, so that the arms hold it in every state; it rides the right
// hand until it is put away, which plays the raise backwards, gives the
// condition back and hangs it at its carrying point again. The rifle has
// no group of its own: it takes the machine gun's.
TEST_F(ArmedActors, ADrawnWeaponIsHeldInTheRightHandAndPutAwayAtItsCarryingPoint)
{
    Load("pack Kit Rifle Pistol Knife\r\n"
         "entity Actor GermanSoldier Armed ARMD 0 0 0 pack Kit\r\n");
    Run(0.3f);
    BaseCombatActor* actor = Actor("Armed");
    ASSERT_NE(actor, nullptr);
    ASSERT_EQ(actor->GetWeaponInHands(), nullptr);
    Animator& animator = actor->GetAnimator();
    const AnimationStateMachine& machine = actor->GetActorTemplate()->m_StateMachine;
    const int32_t idle = animator.FindAnimation("Idle");
    ASSERT_EQ(animator.GetCurrentAnimation(1), idle);

    struct Case {
        int32_t slot;
        const char* raise;      // the raise event
        const char* condition;  // the group's condition
        const char* hold;       // the arms' animation while it is held
    };
    const Case cases[] = {
        {WEAPON_SLOT_PISTOL, "Pistol_Raise", "Pistol_Raise", "Pistol_Hold"},
        {WEAPON_SLOT_SHOULDER, "MachineGun_Raise", "Ppsh_Raise", "MachineGun_Hold"},
        {WEAPON_SLOT_KNIFE, "Knife_Raise", "Knife_Raise", "Knife_Hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raise);
        BaseCombatWeapon* weapon = actor->GetSlotWeapon(c.slot);
        ASSERT_NE(weapon, nullptr);
        const Vec3 carried = weapon->GetModelNode().GetWorldPosition() - actor->GetModelNode().GetWorldPosition();
        EXPECT_GT(Distance(weapon->GetModelNode().GetWorldPosition(), BoneInWorld(actor, "r_hand")), 2.0f) << "carried away from the hand";

        ASSERT_TRUE(actor->SelectWeapon(c.slot, 0));
        EXPECT_EQ(actor->GetWeaponInHands(), weapon);
        EXPECT_EQ(animator.GetCondition(), machine.FindCondition(c.condition));
        EXPECT_EQ(animator.GetEventLock(), machine.FindEvent(c.raise)) << "the raise plays";
        EXPECT_EQ(animator.GetCurrentAnimation(1), animator.FindAnimation(c.raise));
        Run(0.6f);
        EXPECT_EQ(animator.GetEventLock(), -1) << "the raise ended";
        EXPECT_TRUE(actor->SetWeaponRaised(true));
        Run(0.2f);
        EXPECT_EQ(animator.GetCurrentAnimation(1), animator.FindAnimation(c.hold));
        EXPECT_EQ(weapon->GetModelNode().GetParentModelNode(), &actor->GetModelNode());
        EXPECT_FALSE(weapon->GetModelNode().IsHidden());
        EXPECT_LT(Distance(weapon->GetModelNode().GetWorldPosition(), BoneInWorld(actor, "r_hand")), GRIP_REACH)
            << "in the right hand";
        // Its barrel (down its -z) points ahead of the actor (down his
        // node's -z), its top up.
        const Matrix& held = weapon->GetModelNode().GetWorldMatrix();
        const Matrix& facing = actor->GetModelNode().GetWorldMatrix();
        Vec3 barrel = held.GetRow(2) * -1.0f;
        Vec3 top = held.GetRow(1);
        Vec3 ahead = facing.GetRow(2) * -1.0f;
        barrel.Normalize();
        top.Normalize();
        ahead.Normalize();
        EXPECT_GT(barrel.Dot(ahead), 0.8f) << "pointing ahead";
        EXPECT_GT(top.y, 0.8f) << "upright";
        // Walking, the arms still hold it.
        actor->SetRequestedMoveMode(MOVE_FORWARD);
        Run(0.4f);
        EXPECT_EQ(animator.GetCurrentAnimation(1), animator.FindAnimation(c.hold));
        EXPECT_LT(Distance(weapon->GetModelNode().GetWorldPosition(), BoneInWorld(actor, "r_hand")), GRIP_REACH);
        actor->SetRequestedMoveMode(MOVE_IDLE);
        Run(0.4f);

        ASSERT_TRUE(actor->HolsterWeapon());
        EXPECT_EQ(actor->GetWeaponInHands(), nullptr);
        EXPECT_EQ(animator.GetCondition(), 0) << "the put-away gives the condition back";
        Run(0.8f);
        EXPECT_EQ(animator.GetCurrentAnimation(1), idle);
        EXPECT_EQ(weapon->GetModelNode().GetParentModelNode(), &actor->GetModelNode());
        EXPECT_EQ(weapon->GetModelNode().GetAttachIndex(), actor->GetSlotAttachPoint(c.slot));
        // A holstered pistol or knife is hidden (and its place no longer
        // followed); the rifle is seen on the back.
        if (!weapon->GetModelNode().IsHidden()) {
            const Vec3 body = actor->GetModelNode().GetWorldPosition();
            EXPECT_LT(Distance(weapon->GetModelNode().GetWorldPosition() - body, carried), 1.0f)
                << "back at its carrying point";
        }
    }
}

// ---------------------------------------------------------------------------
// Firing

// The shots of a soldier scatter by his weapon, his movement and his
// posture: running most, crouched and still least; fired for real, the
// bullets' rays spread as the factor says.
TEST_F(ArmedActors, ShotsScatterMoreRunningAndLessCrouched)
{
    Load("pack Rifleman Rifle - -\r\n"
         "entity Actor GermanSoldier Rifleman RIFL 0 0 0 pack Rifleman weapon 1\r\n");
    Run(0.2f);
    BaseCombatActor* rifleman = Actor("Rifleman");
    ASSERT_TRUE(rifleman && rifleman->GetWeaponInHands());
    const struct {
        const char* what;
        int32_t posture;
        bool moving;
        bool running;
    } cases[] = {
        {"running", POSTURE_STAND, true, true},
        {"walking", POSTURE_STAND, true, false},
        {"standing still", POSTURE_STAND, false, false},
        {"crouched", POSTURE_CROUCH, false, false},
    };
    float previous = 1.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rifleman->Movement().SetStandType(c.posture);
        rifleman->Movement().SetRun(c.running);
        rifleman->SetRequestedMoveMode(c.moving ? MOVE_FORWARD : MOVE_IDLE);
        Run(1.5f);
        ASSERT_EQ(rifleman->GetPosture(), c.posture);
        ASSERT_EQ(rifleman->GetMoveMode() != MOVE_IDLE, c.moving);
        const float factor = rifleman->ShotSpreadFactor();
        EXPECT_GT(factor, 0.0f);
        EXPECT_LT(factor, previous) << "less than the case before";
        previous = factor;
        // The rays of shots fired now stay within the factor and use it.
        float widest = 0.0f;
        const Vec3 ahead{0.0f, 0.0f, -1.0f};
        rifleman->SetAimDirection(ahead);
        for (int32_t i = 0; i < 200; ++i) {
            Vec3 origin;
            Vec3 direction;
            rifleman->AimShot(&origin, &direction);
            widest = std::max(widest, std::sqrt(direction.x * direction.x + direction.y * direction.y));
        }
        EXPECT_GT(widest, factor * 0.4f);
        EXPECT_LE(widest, factor * 1.5f);
    }
    rifleman->SetRequestedMoveMode(MOVE_IDLE);
    EXPECT_TRUE(rifleman->HolsterWeapon());
    EXPECT_EQ(rifleman->ShotSpreadFactor(), 0.0f) << "unarmed";
}

TEST_F(ArmedActors, TheTriggerFiresSingleShotsAndAutomaticBursts)
{
    Load("pack Rifleman Rifle - -\r\n"
         "pack Gunner MachineGun - -\r\n"
         "entity Actor GermanSoldier Rifleman RIFL -50 0 0 pack Rifleman weapon 1\r\n"
         "entity Actor GermanSoldier Gunner GUNR 50 0 0 pack Gunner weapon 1\r\n");
    Run(0.2f);
    BaseCombatActor* rifleman = Actor("Rifleman");
    BaseCombatActor* gunner = Actor("Gunner");
    ASSERT_TRUE(rifleman && gunner);
    BaseCombatWeapon* rifle = rifleman->GetWeaponInHands();
    BaseCombatWeapon* gun = gunner->GetWeaponInHands();
    ASSERT_TRUE(rifle && gun);
    const Vec3 up{0.0f, 1.0f, 0.0f};

    // Not raised: no shot. Raised: one round a pull; the trigger goes the
    // next frame and holds off the next pull for its interval.
    rifleman->SetAimDirection(up);
    EXPECT_EQ(rifleman->StartFiring(), 0);
    EXPECT_TRUE(rifleman->SetWeaponRaised(true));
    EXPECT_EQ(rifleman->StartFiring(), 255);
    EXPECT_EQ(rifleman->IsFiring(), 255);
    EXPECT_EQ(rifle->GetAmmo(), 4);
    EXPECT_FALSE(rifleman->CanMove());
    Run(ARMED_FRAME);
    EXPECT_EQ(rifleman->IsFiring(), 0);
    EXPECT_EQ(rifleman->StartFiring(), 0) << "the trigger's interval";
    Run(0.6f);
    // The bolt was worked after the shot: the rifle fires again.
    EXPECT_FALSE(rifle->m_dwFlags & WEAPON_NEEDS_BOLT);
    EXPECT_EQ(rifleman->StartFiring(), 255);
    EXPECT_EQ(rifle->GetAmmo(), 3);
    Run(0.6f);
    // An empty weapon's pull answers but fires nothing.
    rifle->SetAmmo(0);
    EXPECT_EQ(rifleman->StartFiring(), 1);
    EXPECT_EQ(rifleman->IsFiring(), 0);

    // The machine gun fires on while the trigger is held, one round every
    // 0.07 s, and stops when it is let go.
    gunner->SetAimDirection(up);
    ASSERT_TRUE(gunner->SetWeaponRaised(true));
    ASSERT_EQ(gunner->StartFiring(), 255);
    Run(0.7f);
    EXPECT_EQ(gunner->IsFiring(), 255);
    EXPECT_NEAR(gun->GetAmmo(), 71 - 1 - 10, 1);
    gunner->EndFiring();
    EXPECT_EQ(gunner->IsFiring(), 0);
    const int32_t left = gun->GetAmmo();
    Run(0.3f);
    EXPECT_EQ(gun->GetAmmo(), left);

    // A spread of nothing keeps the aim; a spread scatters within it.
    Vec3 origin;
    Vec3 direction;
    const Vec3 ahead{0.0f, 0.0f, 1.0f};
    gunner->SetSpreadFactor(0.0f);
    gunner->SetAimDirection(ahead);
    gunner->GetShotRay(&origin, &direction);
    EXPECT_EQ(direction.x, 0.0f);
    EXPECT_EQ(direction.y, 0.0f);
    EXPECT_EQ(direction.z, 1.0f);
    gunner->SetSpreadFactor(0.05f);
    bool scattered = false;
    for (int32_t i = 0; i < 20; ++i) {
        gunner->GetShotRay(&origin, &direction);
        EXPECT_NEAR(direction.Length(), 1.0f, 1e-4f);
        EXPECT_GT(direction.z, 0.99f);
        scattered = scattered || direction.x != 0.0f;
    }
    EXPECT_TRUE(scattered);

    // Holstered, the weapon is no longer in hands and fires nothing.
    gunner->SetSpreadFactor(0.0f);
    EXPECT_TRUE(gunner->HolsterWeapon());
    EXPECT_EQ(gunner->GetWeaponInHands(), nullptr);
    EXPECT_EQ(gunner->StartFiring(), 0);
    Run(0.5f);  // it is put away
    EXPECT_TRUE(gunner->SelectWeapon(WEAPON_SLOT_SHOULDER, 0));
    EXPECT_EQ(gunner->GetWeaponInHands(), gun);
}

TEST_F(ArmedActors, BulletsThroughTheWorldHitTheRealActorsInThePartTheyMeet)
{
    // The agent with a rifle at the south end; in a row before it a soldier
    // of the enemy, another, a third and a villager; a German soldier with a
    // rifle beside the agent.
    Load("pack Agent Rifle Pistol -\r\n"
         "entity Actor Player Agent AGNT 0 0 -80 pack Agent weapon 1\r\n"
         "entity Actor GermanSoldier Head HEAD -60 0 0 pack Agent weapon 1\r\n"
         "entity Actor GermanSoldier Chest CHST -20 0 0\r\n"
         "entity Actor GermanSoldier Thigh THGH 20 0 0\r\n"
         "entity Actor Villager Farmer FARM 60 0 0\r\n"
         "entity Actor GermanSoldier Sentry SNTR 40 0 -80 pack Agent weapon 1\r\n");
    BaseCombatActor* agent = Actor("Agent");
    BaseCombatActor* sentry = Actor("Sentry");
    ASSERT_TRUE(agent && sentry);
    level->SetPlayer(agent);
    Run(0.5f);
    ASSERT_TRUE(agent->SetWeaponRaised(true));
    ASSERT_TRUE(sentry->SetWeaponRaised(true));

    struct Case {
        const char* target;
        BaseCombatActor* shooter;
        float x, y;  // where the shot is aimed at the target's row
        uint32_t part;  // the part hit; 0: no hit taken
        bool killed;
    };
    const Case cases[] = {
        {"Head", agent, -60.0f, 17.2f, TAG_HEAD, true},
        {"Chest", agent, -20.0f, 12.0f, TAG_TORSO, false},
        {"Thigh", agent, 21.0f, 6.5f, TAG_LEFT_THIGH, false},
        // A soldier's bullets spare his own side but hurt a civilian.
        {"Chest", sentry, -20.0f, 12.0f, 0, false},
        {"Farmer", sentry, 60.0f, 12.0f, TAG_TORSO, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shooter->GetName()) + " at " + c.target);
        BaseCombatActor* target = Actor(c.target);
        ASSERT_NE(target, nullptr);
        const uint8_t health = target->GetHealth();
        const size_t before = watched.hits.size();
        const Vec3 from = c.shooter->GetModelNode().GetWorldPosition() + Vec3{0.0f, 16.0f, 0.0f};
        ASSERT_EQ(ShootAt(c.shooter, from, Vec3{c.x, c.y, 0.0f}), 255);
        if (!c.part) {
            EXPECT_EQ(watched.hits.size(), before);
            EXPECT_EQ(target->GetHealth(), health);
            continue;
        }
        // One hit for one bullet, though the rifle's bullet goes on through.
        ASSERT_EQ(watched.hits.size(), before + 1);
        EXPECT_NEAR(watched.hits.back().hit.point.x, c.x, 2.5f);
        EXPECT_NEAR(watched.hits.back().hit.point.y, c.y, 1.0f);
        EXPECT_EQ(watched.hits.back().actor, target);
        EXPECT_EQ(watched.hits.back().hit.bodyPart, c.part);
        EXPECT_FLOAT_EQ(watched.hits.back().hit.damage, 80.0f);
        EXPECT_LT(target->GetHealth(), health);
        EXPECT_EQ((target->GetStateFlags() & ACTOR_KILLED) != 0, c.killed);
    }
    // The agent's three shots, its hits and the head shot are counted.
    EXPECT_EQ(level->GetStatistics().shotsFired, 3);
    EXPECT_EQ(level->GetStatistics().hits, 3);
    EXPECT_EQ(level->GetStatistics().headHits, 1);
    // The head shot killed, with the agent in his own clothes.
    EXPECT_EQ(level->GetStatistics().killsInForm, 1);
    EXPECT_EQ(level->GetStatistics().killsOutOfForm, 0);

    // The head-shot soldier fell as a ragdoll and dropped the rifle it held.
    BaseCombatActor* dead = Actor("Head");
    ASSERT_NE(dead->GetRagdollObject(), nullptr);
    EXPECT_EQ(dead->GetWeaponInHands(), nullptr);
    EXPECT_EQ(dead->GetSlotWeapon(WEAPON_SLOT_SHOULDER), nullptr);
    bool dropped = false;
    for (int32_t i = 0; i < level->Items().GetWeaponCount(); ++i) {
        const BaseItem* weapon = level->Items().GetWeapon(i);
        if (weapon->IsInWorld() && weapon->GetOwner() == nullptr &&
            std::abs(weapon->GetNode()->GetWorldPosition().x + 60.0f) < 10.0f)
            dropped = true;
    }
    EXPECT_TRUE(dropped);
}

// On the demo level the agent shoots the hall's guard with a rifle until he
// dies: the bullets reach him through the world's rays and the actors'
// combat link, his body becomes a ragdoll from the pose he had, falls to the
// hall's floor where he stood and stays there.
TEST_F(ArmedActors, OnTheDemoLevelAShotGuardFallsAsARagdollAndStaysWhereHeFell)
{
    LoadDemo("Guard");
    ASSERT_FALSE(HasFatalFailure());
    auto* agent = static_cast<BaseCombatActor*>(level->GetPlayer());
    BaseCombatActor* guard = Actor("Guard2");
    ASSERT_TRUE(agent && guard);
    // The agent south of him by the hall's south wall, facing north: shot
    // from there he falls into the room.
    const float facingNorth = 3.14159265f;
    agent->SetPosition(Vec3{-50.0f, 0.5f, -36.0f}, &facingNorth);
    ASSERT_TRUE(agent->SelectWeapon(WEAPON_SLOT_SHOULDER, 0));
    Run(1.5f);
    ASSERT_NE(agent->GetWeaponInHands(), nullptr);
    ASSERT_TRUE(agent->SetWeaponRaised(true));
    Run(0.5f);
    const Vec3 stood = guard->GetModelNode().GetWorldPosition();
    ASSERT_NEAR(stood.y, 0.0f, 0.5f) << "he stands on the hall's floor";

    const Vec3 from = agent->GetModelNode().GetWorldPosition() + Vec3{0.0f, 16.0f, 0.0f};
    for (int shot = 0; shot < 4 && !(guard->GetStateFlags() & ACTOR_KILLED); ++shot)
        ASSERT_EQ(ShootAt(agent, from, stood + Vec3{0.0f, 12.0f, 0.0f}), 255) << shot;
    ASSERT_TRUE(guard->GetStateFlags() & ACTOR_KILLED);
    ASSERT_FALSE(watched.hits.empty());
    EXPECT_EQ(watched.hits.back().actor, guard);
    EXPECT_GE(level->GetStatistics().hits, 1);
    Ragdoll* ragdoll = guard->GetRagdollObject();
    ASSERT_NE(ragdoll, nullptr);
    EXPECT_EQ(guard->GetModelNode().m_apAttachments[0], ragdoll) << "the ragdoll took over the body";

    Run(3.0f);
    const Vec3 fallen = ragdoll->GetBody(RAGDOLL_TORSO).GetPosition();
    EXPECT_GT(fallen.y, stood.y) << "on the floor, not through it";
    EXPECT_LT(fallen.y, stood.y + 5.0f) << "he fell and lies on the floor";
    EXPECT_LT(std::hypot(fallen.x - stood.x, fallen.z - stood.z), 20.0f) << "where he stood";
    Run(2.0f);
    const Vec3 later = ragdoll->GetBody(RAGDOLL_TORSO).GetPosition();
    EXPECT_LT((later - fallen).Length(), 1.0f) << "and he stays there";
}

// The hall's guard on the demo level, standing or crouched, shot in the
// chest from each side: whichever way he falls, no part of him goes below
// the hall's floor, and he comes to lie flat on it, still.
TEST_F(ArmedActors, OnTheDemoLevelAGuardShotFromAnySideInAnyPostureLiesFlatOnTheFloor)
{
    struct Case {
        const char* name;
        int32_t posture;
        Vec3 direction;  // of the bullet
    };
    const Case cases[] = {
        {"standing, from -z", POSTURE_STAND, {0.0f, 0.0f, 1.0f}},
        {"standing, from +z", POSTURE_STAND, {0.0f, 0.0f, -1.0f}},
        {"standing, from -x", POSTURE_STAND, {1.0f, 0.0f, 0.0f}},
        {"standing, from +x", POSTURE_STAND, {-1.0f, 0.0f, 0.0f}},
        {"crouched, from -z", POSTURE_CROUCH, {0.0f, 0.0f, 1.0f}},
        {"crouched, from +z", POSTURE_CROUCH, {0.0f, 0.0f, -1.0f}},
        {"crouched, from -x", POSTURE_CROUCH, {1.0f, 0.0f, 0.0f}},
        {"crouched, from +x", POSTURE_CROUCH, {-1.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadDemo("Guard");
        ASSERT_FALSE(HasFatalFailure());
        BaseCombatActor* guard = Actor("Guard2");
        ASSERT_NE(guard, nullptr);
        guard->Movement().SetStandType(c.posture);
        Run(1.0f);
        const Vec3 stood = guard->GetModelNode().GetWorldPosition();
        ASSERT_NEAR(stood.y, 0.0f, 0.5f) << "he stands on the hall's floor";
        Vec3 head;
        ASSERT_TRUE(guard->GetHeadPosition(head));
        if (c.posture == POSTURE_CROUCH) {
            ASSERT_LT(head.y, stood.y + 13.0f) << "he crouches";
        }

        const Vec3 chest = stood + Vec3{0.0f, 12.0f, 0.0f};
        guard->ReceiveHit(TAG_TORSO, HIT_BULLET, 80.0f, 2000.0f, &c.direction, &chest, HIT_SNIPER);
        ASSERT_TRUE(guard->GetStateFlags() & ACTOR_KILLED);
        const Ragdoll* ragdoll = guard->GetRagdollObject();
        ASSERT_NE(ragdoll, nullptr);
        const float lowest = LowestWhileItSettles(*ragdoll, stood.y);
        EXPECT_GT(lowest, stood.y - 0.5f) << "no part of him below the floor";
        const Vec3 torso = ragdoll->GetBody(RAGDOLL_TORSO).GetPosition();
        EXPECT_LT(torso.y, stood.y + 3.0f) << "he lies flat";
        EXPECT_LT(ragdoll->GetBody(RAGDOLL_HEAD).GetPosition().y, stood.y + 3.0f) << "he lies flat";
        EXPECT_LT(std::hypot(torso.x - stood.x, torso.z - stood.z), 20.0f) << "where he stood";
        EXPECT_FALSE(ragdoll->m_bActive) << "he lies still";
        level.reset();
    }
}

// The demo level with the agent, in the guards' pack, behind the officer in
// his study with the knife drawn. Without a device the level's open ground,
// which the actors' capsules stand on, is missing: neither of the two is let
// fall (the ragdolls lie on the house's floor all the same).
class QuietKillInTheStudy : public ArmedActors {
protected:
    void SetUp() override
    {
        ArmedActors::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LoadDemo("Guard");
        ASSERT_FALSE(HasFatalFailure());
        agent = static_cast<BaseCombatActor*>(level->GetPlayer());
        officer = Actor("Officer");
        ASSERT_TRUE(agent && officer);
        // Clear of the study's crate and its walls, facing +z.
        const float facingPlusZ = 3.14159265f;
        officer->SetPosition(Vec3{-60.0f, 0.0f, 55.0f}, &facingPlusZ);
        Run(1.0f);
        stood = officer->GetModelNode().GetWorldPosition();
        ASSERT_NEAR(stood.y, 0.0f, 0.5f) << "he stands on the study's floor";
        const float* w = officer->GetModelNode().GetWorldMatrix().m;
        Vec3 back{w[8], 0.0f, w[10]};
        back.Normalize();
        const float yaw = officer->GetYaw();
        agent->SetPosition(stood + back * 7.0f, &yaw);
        for (BaseCombatActor* actor : {agent, officer})
            actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        ASSERT_TRUE(agent->SelectWeapon(WEAPON_SLOT_KNIFE, 0));
        for (int frame = 0; frame < 90 && (!agent->GetWeaponInHands() || agent->GetAnimator().GetEventLock() != -1);
             ++frame)
            Run(ARMED_FRAME);
        ASSERT_NE(agent->GetWeaponInHands(), nullptr);
    }

    BaseCombatActor* agent = nullptr;
    BaseCombatActor* officer = nullptr;
    Vec3 stood{};
};

// The officer killed with the knife from behind falls in front of the
// agent and lies on the study's floor, his head down by the floor, and stays
// so; lying, he keeps his pose when the agent takes his uniform, and a game
// saved then loads with the body lying as it lay.
TEST_F(QuietKillInTheStudy, TheOfficerFallsAndLiesOnTheFloorUndressedAndThroughALoad)
{
    // A head this close above the floor lies (standing it is 16 up,
    // crouched 11, kneeling 9; the body lies with it about 1 up).
    constexpr float LYING_HEAD = 3.0f;
    Vec3 head;
    ASSERT_TRUE(officer->GetHeadPosition(head));
    ASSERT_GT(head.y, stood.y + 14.0f) << "standing";
    ASSERT_TRUE(agent->CloseKill(officer));
    EXPECT_TRUE(officer->GetStateFlags() & ACTOR_KILLED);

    // He falls: within the fall's second and a half his head comes down to
    // the floor, never below it, in front of the agent.
    float lowest = head.y;
    for (int frame = 0; frame < 60; ++frame) {
        Run(ARMED_FRAME);
        ASSERT_TRUE(officer->GetHeadPosition(head));
        lowest = std::min(lowest, head.y);
    }
    const Vec3 lay = officer->GetModelNode().GetWorldPosition();
    EXPECT_LT(head.y, stood.y + LYING_HEAD) << "he lies";
    EXPECT_GT(lowest, stood.y) << "his head never goes below the floor";
    EXPECT_NEAR(lay.y, stood.y, 0.5f) << "on the study's floor";
    const Vec3 killer = agent->GetModelNode().GetWorldPosition();
    const float* k = agent->GetModelNode().GetWorldMatrix().m;
    const Vec3 ahead{-k[8], 0.0f, -k[10]};
    EXPECT_GT((head - killer).Dot(ahead), 5.0f) << "in front of the agent";
    EXPECT_EQ(officer->GetRagdollObject(), nullptr) << "he lies as his fall left him";
    const Vec3 fallen = head;
    Run(3.0f);
    ASSERT_TRUE(officer->GetHeadPosition(head));
    EXPECT_LT(Distance(head, fallen), 0.5f) << "and stays so";
    EXPECT_LT(Distance(officer->GetModelNode().GetWorldPosition(), lay), 0.1f);

    // His uniform taken, in two calls, he lies on as before.
    ASSERT_TRUE(agent->Clothes().TakeClothes(officer));
    for (int frame = 0; frame < 90 && !(agent->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED); ++frame)
        Run(ARMED_FRAME);
    bool taken = false;
    for (int frame = 0; frame < 90 && !(taken = agent->Clothes().TakeClothes(officer)); ++frame)
        Run(ARMED_FRAME);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(officer->Clothes().IsSkinNude());
    Run(1.0f);
    ASSERT_TRUE(officer->GetHeadPosition(head));
    EXPECT_LT(Distance(head, fallen), 0.5f) << "undressed, he lies as he lay";

    // Saved and loaded: the body lies where it lay and stays on the floor.
    MemoryStreamWriter saved;
    ASSERT_TRUE(level->SaveState(&saved));
    level.reset();
    level = std::make_unique<Level>();
    MemoryStreamReader reader(saved.GetData());
    ASSERT_TRUE(level->LoadState(&reader));
    level->AfterLoad();
    level->RestartTimers(now);
    BaseCombatActor* body = Actor("Officer");
    ASSERT_NE(body, nullptr);
    ASSERT_TRUE(body->GetStateFlags() & ACTOR_KILLED);
    ASSERT_TRUE(body->GetHeadPosition(head));
    EXPECT_LT(Distance(head, fallen), 1.0f) << "loaded lying as it lay";
    EXPECT_LT(Distance(body->GetModelNode().GetWorldPosition(), lay), 0.01f) << "loaded where it lay";
    lowest = head.y;
    for (int frame = 0; frame < 90; ++frame) {
        Run(ARMED_FRAME);
        ASSERT_TRUE(body->GetHeadPosition(head));
        lowest = std::min(lowest, head.y);
    }
    EXPECT_LT(head.y, stood.y + LYING_HEAD) << "it lies on after the load";
    EXPECT_GT(lowest, stood.y) << "on the floor, not through it";
    EXPECT_LT(Distance(head, fallen), 0.5f) << "where it lay";
    // It lies on as it lay before the load, held in its pose, not fallen
    // again as a ragdoll.
    EXPECT_EQ(body->GetRagdollObject(), nullptr);
    EXPECT_LT(Distance(body->GetModelNode().GetWorldPosition(), lay), 0.01f) << "and stays there";
}

// The officer lying as he fell is lifted onto the agent's shoulder, carried
// a few steps and laid down: a ragdoll then, on the study's floor, never
// through it.
TEST_F(QuietKillInTheStudy, TheAgentCarriesTheOfficersBodyAndLaysItOnTheFloor)
{
    ASSERT_TRUE(agent->CloseKill(officer));
    Run(2.0f);
    ASSERT_EQ(agent->GetCarriedActor(), nullptr);
    ASSERT_TRUE(agent->PickupBody(officer));
    for (int frame = 0; frame < 150 && officer->GetModelNode().GetParentModelNode() != &agent->GetModelNode();
         ++frame)
        Run(ARMED_FRAME);
    ASSERT_EQ(agent->GetCarriedActor(), officer);
    ASSERT_EQ(officer->GetModelNode().GetParentModelNode(), &agent->GetModelNode()) << "on his shoulder";
    Run(1.5f);
    agent->SetRequestedMoveMode(MOVE_FORWARD);
    Run(0.5f);
    agent->SetRequestedMoveMode(MOVE_IDLE);
    Run(0.3f);

    ASSERT_TRUE(agent->DropActor(false));
    for (int frame = 0; frame < 90 && agent->GetCarriedActor(); ++frame)
        Run(ARMED_FRAME);
    ASSERT_EQ(agent->GetCarriedActor(), nullptr);
    const Ragdoll* ragdoll = officer->GetRagdollObject();
    ASSERT_NE(ragdoll, nullptr);
    const float lowest = LowestWhileItSettles(*ragdoll, stood.y);
    EXPECT_GT(lowest, stood.y - 0.5f) << "no part of him below the floor";
    EXPECT_LT(ragdoll->GetBody(RAGDOLL_TORSO).GetPosition().y, stood.y + 3.0f) << "he lies on it";
}

// The notifications an actor's animations give, with the frame they come
// in; each goes on to the actor as the game's own callback would send it.
struct HeardNotifications {
    static void Hear(AnimationController*, int32_t id, int32_t, float, void* user)
    {
        auto* heard = static_cast<HeardNotifications*>(user);
        heard->ids.push_back({heard->frame, id});
        heard->actor->OnAnimNotify(id);
    }
    void Listen(BaseActor* who)
    {
        actor = who;
        who->GetAnimator().SetEventCallback(Hear, this);
    }
    BaseActor* actor = nullptr;
    int frame = 0;
    std::vector<std::pair<int, int32_t>> ids;
};

// A game saved while an animation of the agent plays loads with what the
// animation told before the save told already: after the load only the
// notifications still to come arrive, each in the frame it arrives in the
// game that went on (a body put down is off the shoulder as there). Saved
// just after a notification (the put-down's, the first of a custom
// animation's two, the climb's start) and three frames before it.
TEST_F(QuietKillInTheStudy, ALoadedAnimationGivesOnlyTheNotificationsStillToCome)
{
    const float east = -3.14159265f / 2.0f;
    const AnimationStateMachine& machine = agent->GetActorTemplate()->m_StateMachine;
    const struct Case {
        const char* what;
        const char* notification;
        std::function<void()> start;
    } cases[] = {
        {"the put-down of a body", "DropBodyNotify",
         [&] {
             ASSERT_TRUE(agent->CloseKill(officer));
             Run(2.0f);
             ASSERT_TRUE(agent->PickupBody(officer));
             for (int frame = 0; frame < 150 && agent->GetCarriedActor() != officer; ++frame)
                 Run(ARMED_FRAME);
             ASSERT_EQ(agent->GetCarriedActor(), officer);
             Run(1.5f);
             ASSERT_TRUE(agent->DropActor(false));
         }},
        {"a custom animation of two blows", "Fight",
         [&] {
             agent->GetActorPhysics().m_dwFlags |= ACTOR_GRAVITY;
             Run(0.5f);
             ASSERT_TRUE(agent->CustomAnim().StartByName("Fight_Swing", 0.1f, -1));
         }},
        {"a climb onto the store room's crate", "ClimbStart",
         [&] {
             agent->GetActorPhysics().m_dwFlags |= ACTOR_GRAVITY;
             agent->SetPosition(Vec3{21.0f, 0.5f, 70.0f}, &east);
             Run(1.0f);
             ASSERT_TRUE(agent->StartClimb());
         }},
    };
    constexpr int AFTER = 45;
    constexpr int BEFORE = 3;
    MemoryStreamWriter start;
    ASSERT_TRUE(level->SaveState(&start));
    const float startedAt = now;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t wanted = machine.FindNotification(c.notification);
        ASSERT_GE(wanted, 0);
        // Each case from the same game.
        level.reset();
        level = std::make_unique<Level>();
        {
            MemoryStreamReader reader(start.GetData());
            ASSERT_TRUE(level->LoadState(&reader));
        }
        level->AfterLoad();
        now = startedAt;
        level->RestartTimers(now);
        agent = static_cast<BaseCombatActor*>(level->GetPlayer());
        officer = Actor("Officer");
        ASSERT_TRUE(agent && officer);
        c.start();
        ASSERT_FALSE(HasFatalFailure());

        // Frame by frame with a save before each, to the notification and
        // AFTER frames beyond it.
        HeardNotifications wentOn;
        wentOn.Listen(agent);
        std::map<int, std::pair<std::vector<uint8_t>, float>> saves;
        int heardAt = -1;
        for (int frame = 0; frame < 300 && (heardAt < 0 || frame <= heardAt + AFTER); ++frame) {
            if (heardAt < 0 || frame == heardAt + 1) {
                MemoryStreamWriter save;
                ASSERT_TRUE(level->SaveState(&save));
                saves[frame] = {save.GetData(), now};
                saves.erase(saves.begin(), saves.lower_bound(frame - BEFORE));
            }
            wentOn.frame = frame;
            Run(ARMED_FRAME);
            for (const auto& [at, id] : wentOn.ids)
                if (id == wanted && heardAt < 0)
                    heardAt = at;
        }
        ASSERT_GE(heardAt, BEFORE) << "the notification came";
        for (const int savedAt : {heardAt + 1, heardAt - BEFORE + 1}) {
            SCOPED_TRACE(savedAt > heardAt ? "saved just after it" : "saved before it");
            std::vector<std::pair<int, int32_t>> expected;
            for (const auto& heard : wentOn.ids)
                if (heard.first >= savedAt && heard.first <= heardAt + AFTER)
                    expected.push_back(heard);
            ASSERT_EQ(saves.count(savedAt), 1u);
            auto loaded = std::make_unique<Level>();
            MemoryStreamReader reader(saves[savedAt].first);
            ASSERT_TRUE(loaded->LoadState(&reader));
            loaded->AfterLoad();
            float later = saves[savedAt].second;
            loaded->RestartTimers(later);
            HeardNotifications back;
            back.Listen(static_cast<BaseActor*>(loaded->GetPlayer()));
            for (int frame = savedAt; frame <= heardAt + AFTER; ++frame) {
                back.frame = frame;
                later += ARMED_FRAME;
                loaded->Update(later, ARMED_FRAME);
            }
            EXPECT_EQ(back.ids, expected);
            EXPECT_EQ(back.actor->GetCarriedActor() == nullptr, agent->GetCarriedActor() == nullptr)
                << "carrying as in the game that went on";
            loaded.reset();
            ClearPointerRegistries();
        }
    }
}

// A game saved while the agent's blow with the knife's handle swings at
// the officer: the loaded blow lands on him in the frame the blow of the
// game that went on lands, and the agent is free again as there. Saved just
// after the swing began and in the frame before the blow meets. A save whose
// melee record is of a version this game does not know loads too, without
// the blow, and says so.
TEST_F(QuietKillInTheStudy, ABlowSavedMidSwingLandsAfterTheLoadAsInTheGame)
{
    ActorControl* control = level->GetActorControl();
    ASSERT_NE(control, nullptr);
    control->OnAction(ACTOR_ACTION_HITA, true);
    Run(ARMED_FRAME);
    control->OnAction(ACTOR_ACTION_HITA, false);
    ASSERT_EQ(agent->Fighting().GetTarget(), officer) << "the blow swings at him";
    const auto line = [](BaseActor* striker, BaseActor* struck) {
        std::ostringstream out;
        out << "health " << int(struck->GetHealth()) << " down " << ((struck->GetStateFlags() & ACTOR_DOWN) != 0)
            << " busy " << ((striker->GetStateFlags() & ACTOR_BUSY) != 0) << " lock "
            << striker->GetAnimator().GetEventLock() << " target " << (striker->Fighting().GetTarget() != nullptr);
        return out.str();
    };
    // The game goes on, saved at each frame until the blow has met.
    std::vector<std::pair<std::vector<uint8_t>, float>> saves;
    std::vector<std::string> wentOn;
    const uint8_t health = officer->GetHealth();
    int metAt = -1;
    for (int frame = 0; frame < 90 && (metAt < 0 || frame <= metAt + 30); ++frame) {
        if (metAt < 0) {
            MemoryStreamWriter save;
            ASSERT_TRUE(level->SaveState(&save));
            saves.push_back({save.GetData(), now});
        }
        Run(ARMED_FRAME);
        wentOn.push_back(line(agent, officer));
        if (metAt < 0 && (officer->GetHealth() != health || (officer->GetStateFlags() & ACTOR_DOWN)))
            metAt = frame;
    }
    ASSERT_GE(metAt, 2) << "the blow met the officer";
    ASSERT_FALSE(agent->GetStateFlags() & ACTOR_BUSY) << "the agent is free again";

    const auto loadAndRun = [&](const std::vector<uint8_t>& data, float at, int from) {
        std::vector<std::string> lines;
        auto loaded = std::make_unique<Level>();
        MemoryStreamReader reader(data);
        EXPECT_TRUE(loaded->LoadState(&reader));
        loaded->AfterLoad();
        loaded->RestartTimers(at);
        auto* striker = static_cast<BaseActor*>(loaded->GetPlayer());
        BaseEntity* struck = nullptr;
        for (int32_t i = 0; i < loaded->GetObjectCount(); ++i)
            if (std::string(loaded->GetObject(i)->GetName()) == "Officer")
                struck = loaded->GetObject(i);
        EXPECT_TRUE(striker && struck);
        if (striker && struck)
            for (int frame = from; frame < static_cast<int>(wentOn.size()); ++frame) {
                at += ARMED_FRAME;
                loaded->Update(at, ARMED_FRAME);
                lines.push_back(line(striker, static_cast<BaseActor*>(struck)));
            }
        loaded.reset();
        ClearPointerRegistries();
        return lines;
    };
    for (const int savedAt : {1, metAt}) {
        SCOPED_TRACE(savedAt == 1 ? "saved as the swing began" : "saved in the frame before the blow meets");
        const std::vector<std::string> expected(wentOn.begin() + savedAt, wentOn.end());
        EXPECT_EQ(loadAndRun(saves[static_cast<size_t>(savedAt)].first, saves[static_cast<size_t>(savedAt)].second,
                             savedAt),
                  expected);
    }

    // The agent's melee record (the only one that holds a move) made one
    // of a later version.
    std::vector<uint8_t> newer = saves[1].first;
    int records = 0;
    for (size_t at = 0; at + 13 <= newer.size(); ++at) {
        uint32_t size = 0;
        std::memcpy(&size, &newer[at + 4], 4);
        if (std::memcmp(&newer[at], "MFCA", 4) != 0 || size <= 5 || newer[at + 12] != 1)
            continue;
        newer[at + 8] = 2;
        ++records;
    }
    ASSERT_EQ(records, 1);
    VaskTest::LogCapture captured;
    const std::vector<std::string> lines = loadAndRun(newer, saves[1].second, 1);
    EXPECT_TRUE(captured.Contains("Melee record version 2 of actor")) << captured.Text();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back(), wentOn.back()) << "the blow is left out";
}

}  // namespace

namespace {

// What the level's player shows on the HUD.
class RecordedHud : public HudLink {
public:
    void SetHealthBar(float fraction) override { health = fraction; }
    void ShowWeaponPanel(bool shown) override
    {
        panel = shown;
        ++panelChanges;
    }
    void SetWeaponIcon(const char* spriteName, bool /*centred*/) override { icon = spriteName ? spriteName : ""; }
    void SetWeaponName(const char* text) override { name = text ? text : ""; }
    void SetAmmoCounter(int32_t inClip, int32_t clipSize, int32_t spare) override
    {
        ammo = {inClip, clipSize, spare};
    }

    float health = -1.0f;
    bool panel = false;
    int panelChanges = 0;
    std::string icon;
    std::string name;
    std::vector<int32_t> ammo;
};

// The player made at the level's start point carries the pack it is given.
// Its health, the pistol in its hands, its rounds and the rounds of its
// pouches reach the HUD every frame; the panel is set again only when the
// weapon in hands changes.
TEST_F(ArmedActors, ThePlayersPackHealthWeaponAndRoundsReachTheHud)
{
    Load("pack Agent - Pistol - pouch WeaponMagazine:PistolMagazine pouch WeaponMagazine:PistolMagazine "
         "pouch WeaponMagazine:PistolMagazine\r\n"
         "tagpoint Start PSTA 0 0 -60 start\r\n");
    RecordedHud hud;
    g_HudLink.Install(&hud);
    Run(0.1f);
    EXPECT_EQ(hud.panelChanges, 0) << "no player, nothing shown";

    level->CreatePlayer(nullptr, level->FindEquipmentPack("Agent"));
    ASSERT_TRUE(level->HasPlayer());
    auto* agent = static_cast<BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(agent->GetSlotWeapon(1), nullptr);
    EXPECT_EQ(agent->Inventory().CountMagazines(1), 3);
    Run(0.1f);
    EXPECT_FALSE(hud.panel) << "nothing in hands";
    EXPECT_FLOAT_EQ(hud.health, 1.0f);
    ASSERT_TRUE(agent->SelectWeapon(1, 0));
    Run(1.0f);
    ASSERT_NE(agent->GetWeaponInHands(), nullptr);
    agent->GetWeaponInHands()->SetAmmo(7);
    agent->SetHealth(51);
    Run(0.1f);
    EXPECT_FLOAT_EQ(hud.health, 0.2f);
    EXPECT_TRUE(hud.panel);
    EXPECT_EQ(hud.icon, "pistol");
    EXPECT_EQ(hud.name, "Pistol");
    EXPECT_EQ(hud.ammo, (std::vector<int32_t>{7, 8, 24}));
    agent->GetWeaponInHands()->SetAmmo(6);
    Run(0.1f);
    EXPECT_EQ(hud.ammo, (std::vector<int32_t>{6, 8, 24}));
    EXPECT_EQ(hud.panelChanges, 2);

    ASSERT_TRUE(agent->HolsterWeapon());
    Run(1.0f);
    EXPECT_EQ(agent->GetWeaponInHands(), nullptr);
    EXPECT_FALSE(hud.panel);
    g_HudLink.Install(nullptr);
}

// ---------------------------------------------------------------------------
// Rounds through a save

// A save of the agent's scene below (three shots fired, a magazine emptied
// and one half used), written by the game before weapons and magazines kept
// their rounds: their records hold only the item's own.
const char* const ROUNDS_SAVE_BEFORE_THEIR_RECORDS = VASK_TEST_DATA_DIR "/Saves/DemoRoundsSpent.sav";

// A chloroform bottle, which the demo's templates do not have.
constexpr const char* BOTTLE_TEMPLATE = R"(root { templateClass = "Weapon";
    Weapon "Bottle" { class = "Chloroform"; Model = "Models\\Items\\pistol.smf"; Weight = 0.5; } })";

// The agent on the demo level with its own pack (a pistol with two spare
// magazines): the pistol in hands, three rounds fired, one magazine
// emptied and the other half used.
class SavedRounds : public ArmedActors {
protected:
    void SetUp() override
    {
        ArmedActors::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LoadDemo("Player");
        ASSERT_FALSE(HasFatalFailure());
        // The agent where the level started him when the saves below were
        // written, west of the yard gate.
        ASSERT_NE(level->GetPlayer(), nullptr);
        static_cast<BaseActor*>(level->GetPlayer())->SetPosition(Vec3{-150.0f, 0.0f, 18.0f}, nullptr);
        // What any load of the level says is not said of the rounds (the
        // headless world has no terrain: what stands outside falls through
        // it and has no place in the world's tree). The scene goes on in a
        // level loaded after that fall.
        Run(5.0f);
        const std::string start = Load(Save());
        std::istringstream lines(start);
        for (std::string line; std::getline(lines, line);)
            levelWarnings.insert(line);
        ASSERT_NE(agent, nullptr);
        ASSERT_TRUE(agent->SelectWeapon(WEAPON_SLOT_PISTOL, 0));
        Run(1.0f);
        ASSERT_NE(agent->GetWeaponInHands(), nullptr);
        ASSERT_TRUE(agent->SetWeaponRaised(true));
        Run(0.5f);
        Vec3 eye;
        ASSERT_TRUE(agent->GetHeadPosition(eye));
        for (int shot = 0; shot < 3; ++shot)
            ASSERT_EQ(ShootAt(agent, eye, eye + Vec3{0.0f, 100.0f, 0.0f}), 255) << shot;
        ASSERT_EQ(agent->GetWeaponInHands()->GetAmmo(), 5);
        for (int32_t pouch : {0, 1})
            ASSERT_NE(Magazine(pouch), nullptr) << pouch;
        Magazine(0)->m_wRounds = 0;
        Magazine(0)->m_bEmpty = true;
        Magazine(1)->m_wRounds = 3;
    }

    WeaponMagazine* Magazine(int32_t pouch) const
    {
        return dynamic_cast<WeaponMagazine*>(agent->Inventory().GetInventoryItem(pouch));
    }
    // Every weapon and magazine of the level with the rounds and the state
    // a save must keep, a line each, sorted.
    std::vector<std::string> Rounds() const
    {
        std::vector<std::string> lines;
        for (int32_t i = 0; i < level->GetObjectCount(); ++i) {
            char line[256];
            BaseEntity* object = level->GetObject(i);
            if (auto* weapon = dynamic_cast<BaseCombatWeapon*>(object)) {
                std::snprintf(line, sizeof(line), "%s rounds %d doses %d bolt %d fuse %.2f trap %d laid %d thrown %d",
                              weapon->GetName(), weapon->GetAmmo(), weapon->m_iDoses,
                              (weapon->m_dwFlags & WEAPON_NEEDS_BOLT) != 0, static_cast<double>(weapon->GetCountdown()),
                              weapon->m_bTrap, weapon->m_bPlacedByPlayer, weapon->m_bThrownByPlayer);
                lines.push_back(line);
            } else if (auto* magazine = dynamic_cast<WeaponMagazine*>(object)) {
                std::snprintf(line, sizeof(line), "%s rounds %d empty %d", magazine->GetName(), magazine->m_wRounds,
                              magazine->m_bEmpty);
                lines.push_back(line);
            }
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // The level's part of a save.
    std::vector<uint8_t> Save() const
    {
        MemoryStreamWriter saved;
        EXPECT_TRUE(level->SaveState(&saved));
        return saved.GetData();
    }
    // The save loaded into a new level that then runs; the warnings of the
    // load that the level's own load does not give, a line each.
    std::string Load(const std::vector<uint8_t>& bytes)
    {
        level.reset();
        ClearPointerRegistries();
        level = std::make_unique<Level>();
        VaskTest::LogCapture log;
        MemoryStreamReader reader(bytes);
        EXPECT_TRUE(level->LoadState(&reader));
        level->AfterLoad();
        level->RestartTimers(now);
        agent = static_cast<BaseCombatActor*>(level->GetPlayer());
        EXPECT_NE(agent, nullptr);
        std::set<std::string> said;
        for (const std::string& line : log.lines)
            if (line.rfind("WARNING: ", 0) == 0 && !levelWarnings.contains(line))
                said.insert(line);
        std::string warnings;
        for (const std::string& line : said)
            warnings += line + "\n";
        return warnings;
    }

    void TearDown() override
    {
        g_HudLink.Install(nullptr);
        ArmedActors::TearDown();
    }

    BaseCombatActor* agent = nullptr;
    std::set<std::string> levelWarnings;
    RecordedHud hud;
};

// Loaded, the pistol holds the rounds it held and the magazines theirs: the
// HUD counts five in the clip of eight and three to spare.
TEST_F(SavedRounds, AGameSavedWithRoundsFiredAndAMagazineEmptiedLoadsWithThem)
{
    g_HudLink.Install(&hud);
    EXPECT_EQ(Load(Save()), "");
    ASSERT_NE(agent, nullptr);
    Run(0.1f);
    ASSERT_NE(agent->GetWeaponInHands(), nullptr);
    EXPECT_EQ(agent->GetWeaponInHands()->GetAmmo(), 5);
    ASSERT_TRUE(Magazine(0) && Magazine(1));
    EXPECT_EQ(Magazine(0)->m_wRounds, 0);
    EXPECT_TRUE(Magazine(0)->m_bEmpty);
    EXPECT_EQ(Magazine(1)->m_wRounds, 3);
    EXPECT_FALSE(Magazine(1)->m_bEmpty);
    EXPECT_EQ(hud.ammo, (std::vector<int32_t>{5, 8, 3}));
}

// What else of a weapon its template does not give comes back too: a
// charge's fuse of its own, a grenade the agent laid as a trap, a mine he
// laid, a rifle whose bolt is still to be worked, a bottle's doses left.
TEST_F(SavedRounds, AWeaponsOwnStateComesBackWithALoad)
{
    ASSERT_TRUE(LoadTemplateFile(ARMED_TEMPLATES, data.Put("Bottle.vaskvs", BOTTLE_TEMPLATE).c_str()));
    BaseItem* bottle = level->CreateItem("Bottle", "Weapon", nullptr);
    ASSERT_NE(bottle, nullptr);
    bottle->SetName("Bottle");
    static_cast<BaseCombatWeapon*>(bottle)->m_iDoses = 2;
    std::map<std::string, BaseCombatWeapon*> weapons;
    for (int32_t i = 0; i < level->Items().GetWeaponCount(); ++i)
        weapons[level->Items().GetWeapon(i)->GetName()] = static_cast<BaseCombatWeapon*>(level->Items().GetWeapon(i));
    for (const char* name : {"StoreTNT", "StoreF1a", "StoreMine", "KitchRifle"})
        ASSERT_NE(weapons[name], nullptr) << name;
    weapons["StoreTNT"]->m_fFuseTime = 6.0f;
    weapons["StoreF1a"]->m_bTrap = true;
    weapons["StoreF1a"]->m_bThrownByPlayer = true;
    weapons["StoreMine"]->m_bPlacedByPlayer = true;
    weapons["KitchRifle"]->SetAmmo(2);
    weapons["KitchRifle"]->m_dwFlags |= WEAPON_NEEDS_BOLT;
    const std::vector<std::string> saved = Rounds();

    EXPECT_EQ(Load(Save()), "");
    EXPECT_EQ(Rounds(), saved);
}

// A save written before weapons and magazines kept their rounds loads as it
// did: each with its template's full clip, and nothing said of it. A record
// the game cannot take is left out or held to the clip, and said.
TEST_F(SavedRounds, OlderAndDamagedRecordsLoadWithFullClips)
{
    std::ifstream file(ROUNDS_SAVE_BEFORE_THEIR_RECORDS, std::ios::binary);
    const std::vector<uint8_t> older{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(older.empty()) << ROUNDS_SAVE_BEFORE_THEIR_RECORDS;

    // Every record of the tag (as the file holds it) with the value written
    // at the offset into its payload: 0 the version word, 4 the first field.
    auto withEveryRecord = [](std::vector<uint8_t> bytes, const char* tag, size_t at, uint32_t value, size_t size) {
        const std::string text(bytes.begin(), bytes.end());
        for (size_t found = text.find(tag); found != std::string::npos; found = text.find(tag, found + 4))
            std::memcpy(bytes.data() + found + 8 + at, &value, size);
        return bytes;
    };
    const std::vector<uint8_t> current = Save();
    // Only the records that were changed lose what they kept.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* warning;
        int32_t pistolRounds;
        bool fullMagazines;
    };
    const Case cases[] = {
        {"saved before the records", older, nullptr, 8, true},
        {"a weapon's record of a newer version", withEveryRecord(current, "TSPW", 0, 2, 4),
         "WARNING: State record version 2 of weapon <", 8, false},
        {"a magazine's record of a newer version", withEveryRecord(current, "TSGM", 0, 2, 4),
         "WARNING: State record version 2 of magazine <", 5, true},
        {"magazines holding more than their clip", withEveryRecord(current, "TSGM", 4, 0xFFFF, 2),
         "of the save holds 65535 rounds: loaded with ", 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string warnings = Load(c.bytes);
        ASSERT_NE(agent, nullptr);
        if (c.warning) {
            ASSERT_FALSE(warnings.empty());
            std::istringstream lines(warnings);
            for (std::string line; std::getline(lines, line);)
                EXPECT_NE(line.find(c.warning), std::string::npos) << line;
        } else {
            EXPECT_EQ(warnings, "");
        }
        const BaseCombatWeapon* pistol = agent->GetSlotWeapon(WEAPON_SLOT_PISTOL);
        ASSERT_NE(pistol, nullptr);
        EXPECT_EQ(pistol->GetAmmo(), c.pistolRounds);
        ASSERT_TRUE(Magazine(0) && Magazine(1));
        for (int32_t pouch : {0, 1}) {
            EXPECT_EQ(Magazine(pouch)->m_wRounds, c.fullMagazines ? 8 : pouch == 0 ? 0 : 3) << pouch;
            EXPECT_EQ(Magazine(pouch)->m_bEmpty, !c.fullMagazines && pouch == 0) << pouch;
        }
    }
}

// A save of the agent's scene, the kitchen door half open and the fence cut,
// written by the game before each of its records was listed once for the
// save and the load; and what that game saved again at once after loading
// it. VASK_UPDATE_PICTURES writes both anew.
const char* const DEMO_SAVE_BEFORE_ONE_LIST = VASK_TEST_DATA_DIR "/Saves/DemoScene.sav";
const char* const DEMO_SAVE_LOADED_AND_SAVED = VASK_TEST_DATA_DIR "/Saves/DemoSceneSavedAgain.sav";

// The serial ids (of the scene's nodes, of the references a save holds)
// count from here in the scene below, so that a save tells them from its
// other values: the scene makes far fewer than SAVE_LAYOUT_SERIALS.
constexpr uint32_t SAVE_LAYOUT_FIRST_SERIAL = 1u << 24;
constexpr uint32_t SAVE_LAYOUT_SERIALS = 1u << 16;

// The save with its serial ids numbered in the order they first come in
// it: two saves of one scene are then the same bytes, however far the
// serial count had come when their objects were made (a process that loaded
// the demo's models before makes fewer nodes).
std::vector<uint8_t> WithSerialsInOrder(std::vector<uint8_t> bytes)
{
    std::map<uint32_t, uint32_t> order;
    for (size_t at = 0; at + 4 <= bytes.size();) {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, 4);
        if (value < SAVE_LAYOUT_FIRST_SERIAL || value >= SAVE_LAYOUT_FIRST_SERIAL + SAVE_LAYOUT_SERIALS) {
            ++at;
            continue;
        }
        const uint32_t number =
            SAVE_LAYOUT_FIRST_SERIAL + order.emplace(value, static_cast<uint32_t>(order.size())).first->second;
        std::memcpy(bytes.data() + at, &number, 4);
        at += 4;
    }
    return bytes;
}

class SaveLayout : public SavedRounds {
protected:
    void SetUp() override
    {
        uint32_t serial = NewSerialId();
        ASSERT_LT(serial, SAVE_LAYOUT_FIRST_SERIAL);
        while (serial < SAVE_LAYOUT_FIRST_SERIAL)
            serial = NewSerialId();
        SavedRounds::SetUp();
    }
    static std::vector<uint8_t> ReadSaveFile(const char* path)
    {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    static void WriteSaveFile(const char* path, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

// Every record a save holds (the level's, the world's, every actor's,
// item's, door's and wire's, the AI's) is read where it was written and
// written as it was: the older game's save loads, and saved again it is the
// bytes that game wrote.
TEST_F(SaveLayout, AnEarlierGamesSaveLoadsAndSavesAgainToTheBytesThatGameWrote)
{
    Door* door = level->Doors().FindDoorById(MakeFourCC("DKIT"));
    WireCutPoint* wire = level->Doors().FindWireCutPointById(MakeFourCC("FNC1"));
    ASSERT_TRUE(door && wire);
    ASSERT_TRUE(Door::Open(door, nullptr));
    ASSERT_TRUE(wire->Cut(nullptr));
    Run(0.5f);
    // The same scene, saved by this game: the bytes the earlier one wrote.
    const std::vector<uint8_t> scene = Save();
    if (std::getenv("VASK_UPDATE_PICTURES")) {
        WriteSaveFile(DEMO_SAVE_BEFORE_ONE_LIST, scene);
        EXPECT_EQ(Load(scene), "");
        WriteSaveFile(DEMO_SAVE_LOADED_AND_SAVED, Save());
        return;
    }
    const std::vector<uint8_t> older = ReadSaveFile(DEMO_SAVE_BEFORE_ONE_LIST);
    const std::vector<uint8_t> again = ReadSaveFile(DEMO_SAVE_LOADED_AND_SAVED);
    ASSERT_FALSE(older.empty()) << DEMO_SAVE_BEFORE_ONE_LIST;
    ASSERT_FALSE(again.empty()) << DEMO_SAVE_LOADED_AND_SAVED;
    EXPECT_EQ(WithSerialsInOrder(scene), WithSerialsInOrder(older));
    EXPECT_EQ(Load(older), "");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(WithSerialsInOrder(Save()), WithSerialsInOrder(again));
}

TEST_F(ArmedActors, TheAgentTakesTheLevelsDamageAndItsDeathFailsTheMission)
{
    Load("pack Sentry Rifle - -\r\n"
         "entity Actor Player Agent AGNT 0 0 -60\r\n"
         "entity Actor GermanSoldier Sentry SNTR 0 0 0 pack Sentry weapon 1\r\n");
    BaseCombatActor* agent = Actor("Agent");
    BaseCombatActor* sentry = Actor("Sentry");
    ASSERT_TRUE(agent && sentry);
    level->SetPlayer(agent);
    Run(0.5f);
    ASSERT_TRUE(sentry->SetWeaponRaised(true));
    const Vec3 from{0.0f, 16.0f, 0.0f};
    // Each rifle bullet in the legs costs the agent the level's damage, 80,
    // not the table of body parts; the fourth kills it and fails the
    // mission.
    const uint8_t expected[] = {175, 95, 15, 0};
    for (uint8_t health : expected) {
        ASSERT_EQ(ShootAt(sentry, from, Vec3{1.0f, 2.0f, -60.0f}), 255);
        EXPECT_EQ(agent->GetHealth(), health);
        EXPECT_EQ(level->IsMissionFailed(), health == 0);
    }
    EXPECT_TRUE(agent->GetStateFlags() & ACTOR_KILLED);
    EXPECT_NE(agent->GetRagdollObject(), nullptr);
    EXPECT_NEAR(level->GetGameMenuTime(), level->GetLevelTime() - 0.6f + 3.0f, 0.1f);
}

// On the demo level the agent aims over the hall's crate at the guard
// beyond it. Standing, or lying where his eyes see the guard, he hits him;
// lying behind the crate, his eyes meet its side on the way, and the shot
// ends there.
TEST_F(ArmedActors, OnTheDemoLevelAProneAgentsShotEndsAtWhatHisEyesMeetOnTheWay)
{
    struct Case {
        const char* name;
        int32_t posture;
        Vec3 place;
        bool guardHit;
    };
    const Case cases[] = {
        {"standing behind the crate", POSTURE_STAND, {-12.0f, 0.5f, -34.0f}, true},
        {"lying behind the crate", POSTURE_PRONE, {-12.0f, 0.5f, -34.0f}, false},
        {"lying with nothing between", POSTURE_PRONE, {-50.0f, 0.5f, -36.0f}, true},
    };
    // The crate in the hall's south-east, a box 10 high.
    const Vec3 crateLow{-35.5f, -0.5f, -35.5f};
    const Vec3 crateHigh{-24.5f, 10.5f, -24.5f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadDemo("Guard");
        ASSERT_FALSE(HasFatalFailure());
        auto* agent = static_cast<BaseCombatActor*>(level->GetPlayer());
        BaseCombatActor* guard = Actor("Guard2");
        ASSERT_TRUE(agent && guard);
        const Vec3 stood = guard->GetModelNode().GetWorldPosition();
        const float facing = std::atan2(c.place.x - stood.x, c.place.z - stood.z);
        agent->SetPosition(c.place, &facing);
        ASSERT_TRUE(agent->SelectWeapon(WEAPON_SLOT_SHOULDER, 0));
        Run(1.5f);
        ASSERT_TRUE(agent->SetWeaponRaised(true));
        Run(0.5f);
        agent->Movement().SetStandType(c.posture);
        Run(1.5f);
        ASSERT_EQ(agent->GetPosture(), c.posture);

        // The aim as a standing agent's, over the crate.
        const Vec3 chest = guard->GetModelNode().GetWorldPosition() + Vec3{0.0f, 12.0f, 0.0f};
        const Vec3 from = agent->GetModelNode().GetWorldPosition() + Vec3{0.0f, 16.0f, 0.0f};
        const size_t before = watched.hits.size();
        const size_t impacts = level->Bullets().GetImpacts().size();
        ASSERT_EQ(ShootAt(agent, from, chest), 255);
        bool guardHit = false;
        for (size_t i = before; i < watched.hits.size(); ++i)
            guardHit = guardHit || watched.hits[i].actor == guard;
        EXPECT_EQ(guardHit, c.guardHit);
        if (!c.guardHit) {
            ASSERT_GT(level->Bullets().GetImpacts().size(), impacts);
            const BulletImpact& impact = level->Bullets().GetImpacts().back();
            EXPECT_EQ(impact.kind, IMPACT_SURFACE);
            const Vec3& p = impact.point;
            EXPECT_TRUE(p.x >= crateLow.x && p.y >= crateLow.y && p.z >= crateLow.z && p.x <= crateHigh.x &&
                        p.y <= crateHigh.y && p.z <= crateHigh.z)
                << "the bullet ends on the crate, at " << p.x << " " << p.y << " " << p.z;
        }
        level.reset();
    }
}

}  // namespace
