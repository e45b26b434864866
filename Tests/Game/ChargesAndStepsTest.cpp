// Mines, dynamite and weapons lying in a real level, and the actors' step
// sounds by the ground they walk on: on the real terrain world, physics,
// sound manager and the built data's surfaces.
#include "Game/entity/ActorCombatLink.h"
#include "Game/level/ActorControl.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/HudLink.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Platform/Audio/DirectSound.h"
#include "Sound/SoundManager.h"
#include "WorldPhysics/PhysicsSurface.h"
#include "GameTestSupport.h"
#include "LevelFolderTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr float CHARGES_FRAME = 1.0f / 30.0f;
constexpr uint32_t CHARGES_TEMPLATES = 0x43485247;  // 'CHRG'

// The set-up events of mines and dynamite with the charge put down at
// their notification, the pickups of pistols, rifles and items with the
// weapon taken at theirs, and a short lying-down for the prone steps.
const char* const CHARGES_MACHINE = GAME_TEST_AGENT_ANIMATOR_START R"(            animation "Act" { startFrame = 110.0; endFrame = 135.0; }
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
            state { stateID = 1; defcondition { animation { blenderID = 0; animID = 1; } animation { blenderID = 1; animID = 1; } } }
        }
        stategroup "Crouch" {
            state { stateID = 0; defcondition { animation { blenderID = 0; animID = 0; } animation { blenderID = 1; animID = 0; } } }
            state { stateID = 1; defcondition { animation { blenderID = 0; animID = 1; } animation { blenderID = 1; animID = 1; } } }
        }
        events {
            event "Setup_Mine" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } }
                condition { stategroup { groupID = 2; fullGroup = true; }
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "Setup_Mine2" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "PickupPistolGround" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
            event "Pickup_Ground" { condition { stategroup { groupID = 0; fullGroup = true; }
                animation { blenderID = 1; animID = 2; fadeinTime = 0.0; fadeoutTime = 0.0; } } }
        }
        notifications {
            notification = "Show_Mine";
            notification = "PickupWeapon";
            numNotifys = 64;
            animation { AnimationID = 2; notify { NotificationID = 0; BlenderID = 1; Time = 120.0; }
                                         notify { NotificationID = 1; BlenderID = 1; Time = 121.0; } }
        }
    }
}
)";

std::string ChargesActorTemplate(const std::string& machine)
{
    return R"(root {
    templateClass = "Actor";
    Actor "Sapper" {
        Class = "Combat";
        Render { model = "Models\\agent.smf"; }
        Tags { Torso = "spine01"; Head = "head"; Pistol = "pistol"; Shoulder = "shoulder"; Knife = "knife"; BackPack = "backpack"; }
        Animation { StateMachine = ")" +
           machine + R"("; Events { Weapon { } } }
        Properties { Type = "Soldier"; Nation = "British"; WeightMax = 60.0; }
        Sounds { StepSound = "Player"; LaySound = "click"; }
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

// A hall: a wooden floor over its north half (z below 0), the plain ground
// south; a floor 20 a side 20 above the ground at its east side. The sapper's pack: a knife, and
// a mine and two charges in the backpack.
constexpr const char* CHARGES_HALL = "area 512 512 -64 256\r\n"
                                     "room Hall -200 0 -200 200 200 200\r\n"
                                     "brush Models\\Props\\Ground.smf 0 0 0\r\n"
                                     "brush Models\\Props\\Floor.smf 0 0.01 -100 scale 10\r\n"
                                     "brush Models\\Props\\Floor.smf 150 20 100\r\n"
                                     "pack Sapper - - Knife backpack Backpack item Weapon:Mine item Weapon:Dynamite "
                                     "item Weapon:Dynamite\r\n";

// Every controller event an actor sends.
class ChargesLog : public EventListener {
public:
    void OnEvent(uint32_t key, intptr_t, intptr_t) override { codes.push_back(key); }
    bool Heard(uint32_t key) const
    {
        for (uint32_t code : codes)
            if (code == key)
                return true;
        return false;
    }
    std::vector<uint32_t> codes;
};

class ActorCharges : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LoadCombatTemplates(CHARGES_TEMPLATES);
        ASSERT_FALSE(HasFatalFailure());
        const std::string machine = data.Put("charges.vaskvs", CHARGES_MACHINE);
        const std::string kinds = data.Put("Charges.vaskvs", ChargesActorTemplate(machine));
        ASSERT_TRUE(LoadTemplateFile(CHARGES_TEMPLATES, kinds.c_str()));
        const std::string mine = data.Put("ChargesMine.vaskvs", R"(root { templateClass = "Weapon";
            Weapon "Mine" { class = "Mine"; Model = "Models\\Items\\dynamite.smf"; Weight = 1.0; Capacity = 2;
                ExplosionRadius = 100.0; ExplosionDamage = 200.0; ExplosionImpulse = 1000.0;
                Physics { collision { class = "box"; sides = 1.2, 0.8, 2.0; } weight = 10.0; } } })");
        ASSERT_TRUE(LoadTemplateFile(CHARGES_TEMPLATES, mine.c_str()));
        g_ActorCombatLink.Install(GetCombatActorLink());
    }
    void TearDown() override
    {
        level.reset();
        if (surfaces >= 0)
            UnloadSurfaceTable(surfaces);
        UnloadCombatTemplates(CHARGES_TEMPLATES);
        LevelFolderTest::TearDown();
    }

    void Load(const std::string& entities)
    {
        LoadLevelText("charges", std::string(CHARGES_HALL) + entities);
        ASSERT_FALSE(HasFatalFailure());
        Run(0.3f);
    }
    void Run(float seconds) { LevelFolderTest::Run(seconds, CHARGES_FRAME); }
    // The sound manager with the game's bank, then the game's surfaces
    // (their step sounds are looked up in it).
    void StartSound()
    {
        ASSERT_NO_FATAL_FAILURE(StartSoundBank());
        surfaces = LoadSurfaceFile("Scripts\\Surfaces.vaskvs");
        ASSERT_GE(surfaces, 0);
    }
    static Vec3 At(BaseEntity* entity) { return entity->GetNode()->GetWorldPosition(); }
    static BaseCombatWeapon* BackPackWeapon(BaseCombatActor* actor, int32_t weaponClass)
    {
        BaseItemContainer* pack = actor->GetBackPack();
        for (int32_t i = 0; pack && i < pack->GetItemCount(); ++i) {
            BaseItem* item = pack->GetItem(i);
            if (item && ClassFamily(item->GetClassId()) == FAMILY_WEAPON &&
                static_cast<BaseCombatWeapon*>(item)->GetWeaponClass() == weaponClass)
                return static_cast<BaseCombatWeapon*>(item);
        }
        return nullptr;
    }
    const Explosion* FindExplosion(const char* weapon) const
    {
        for (const Explosion& e : level->Bullets().GetExplosions())
            if (e.weapon == weapon)
                return &e;
        return nullptr;
    }

    int32_t surfaces = -1;
};

// ---------------------------------------------------------------------------
// Mines and dynamite

TEST_F(ActorCharges, AMineLaidAheadIsArmedAndGoesOffWhenAGuardShootsIt)
{
    // The sapper faces north (-z); the guard stands north of the mine's
    // place with its rifle, facing south.
    Load("pack Kit Rifle - -\r\n"
         "entity Actor Sapper Sapper SAPR 0 0 50 pack Sapper\r\n"
         "entity Actor GermanSoldier Guard GURD 0 0 -10 yaw 180 pack Kit weapon 1\r\n");
    BaseCombatActor* sapper = Actor("Sapper");
    BaseCombatActor* guard = Actor("Guard");
    ASSERT_TRUE(sapper && guard);
    BaseCombatWeapon* mine = BackPackWeapon(sapper, WEAPON_MINE);
    ASSERT_NE(mine, nullptr);
    level->SetPlayer(sapper);

    // Laid: out of the backpack at once, put down at the notification 3
    // ahead flat on the ground, armed at the event's end.
    ASSERT_TRUE(sapper->HandWork().SetupMine(nullptr));
    EXPECT_TRUE(sapper->HandWork().IsSettingUpExplosive());
    EXPECT_EQ(BackPackWeapon(sapper, WEAPON_MINE), nullptr);
    EXPECT_FALSE(sapper->HandWork().SetupMine(nullptr)) << "busy";
    Run(0.4f);
    ASSERT_TRUE(mine->IsInWorld());
    const Vec3 laid = At(mine);
    EXPECT_NEAR(laid.x, 0.0f, 0.5f);
    EXPECT_NEAR(laid.z, 47.0f, 0.5f);
    EXPECT_NEAR(laid.y, 0.275f, 0.1f) << "its half height above the ground (its model stands 0.55 high)";
    Run(1.0f);
    EXPECT_FALSE(sapper->HandWork().IsSettingUpExplosive());
    EXPECT_TRUE(mine->IsArmed());
    EXPECT_TRUE(mine->m_bPlacedByPlayer);
    EXPECT_EQ(level->Items().GetArmedChargeCount(), 1);
    Run(5.0f);
    EXPECT_FALSE(mine->HasExploded()) << "a mine has no fuse";

    // The guard's shot at it sets it off.
    const Vec3 eye{0.0f, 14.0f, -10.0f};
    ASSERT_NE(guard->GetWeaponInHands(), nullptr);
    EXPECT_TRUE(guard->SetWeaponRaised(true));
    guard->SetAimPoint(&eye);
    guard->SetAimDirection(laid + Vec3{0.0f, 0.3f, 0.0f} - eye);
    EXPECT_EQ(guard->StartFiring(), 255);
    Run(0.5f);
    ASSERT_NE(FindExplosion("Mine"), nullptr);
    EXPECT_FALSE(IsLiveEntity(mine));
    EXPECT_EQ(level->Items().GetArmedChargeCount(), 0);
    level->SetPlayer(nullptr);
}

TEST_F(ActorCharges, DynamiteSetByThePlayersKeyGoesOffOnItsOwnFuse)
{
    Load("entity Actor Sapper Sapper SAPR 0 0 50 pack Sapper\r\n");
    BaseCombatActor* sapper = Actor("Sapper");
    ASSERT_NE(sapper, nullptr);
    ActorControl control(level.get(), sapper);
    ChargesLog log;
    BaseCombatWeapon* charge = BackPackWeapon(sapper, WEAPON_EXPLOSIVE);
    ASSERT_NE(charge, nullptr);

    // The key asks the timer window; its answer of 3 seconds sets it up.
    control.OnAction(ACTOR_ACTION_SDYN, true);
    control.UpdateInput(CHARGES_FRAME);
    control.OnAction(ACTOR_ACTION_SDYN, false);
    EXPECT_FALSE(sapper->HandWork().IsSettingUpExplosive()) << "the window answers first";
    control.OnEvent(DYNAMITE_TIMER_SECONDS, 3, 0);
    ASSERT_TRUE(sapper->HandWork().IsSettingUpExplosive());
    sapper->SetController(&log);
    Run(1.3f);
    ASSERT_TRUE(charge->IsInWorld());
    EXPECT_TRUE(charge->IsArmed());
    EXPECT_FALSE(charge->HasPhysics()) << "it lies without a body";
    EXPECT_TRUE(log.Heard(0x1004));
    EXPECT_NEAR(At(charge).z, 47.0f, 0.5f);
    Run(1.5f);
    EXPECT_EQ(FindExplosion("Dynamite"), nullptr);
    Run(1.5f);
    ASSERT_NE(FindExplosion("Dynamite"), nullptr) << "three seconds, not the template's ten";
    EXPECT_FALSE(IsLiveEntity(charge));
    sapper->SetController(nullptr);
}

// The player's charge goes on the HUD's list when it is down and counts
// down from the time it was armed over its own fuse; a control started on
// the level again lists the armed charges the player laid; the list hears
// of the charge going off.
TEST_F(ActorCharges, ThePlayersChargeIsListedOnTheHudUntilItGoesOff)
{
    struct ChargeHud : HudLink, EventListener {
        void ResetDynamiteTimer() override { charges.clear(); }
        void AddDynamiteCharge(DynamiteCharge* charge) override
        {
            charge->SetEventListener(this);
            charges.push_back(charge);
        }
        void OnEvent(uint32_t key, intptr_t a, intptr_t) override
        {
            heard.push_back(key);
            std::erase(charges, reinterpret_cast<DynamiteCharge*>(a));
        }
        std::vector<DynamiteCharge*> charges;
        std::vector<uint32_t> heard;
    } hud;
    g_HudLink.Install(&hud);
    Load("entity Actor Sapper Sapper SAPR 0 0 50 pack Sapper\r\n");
    BaseCombatActor* sapper = Actor("Sapper");
    ASSERT_NE(sapper, nullptr);
    level->SetPlayer(sapper);
    auto control = std::make_unique<ActorControl>(level.get(), sapper);
    BaseCombatWeapon* charge = BackPackWeapon(sapper, WEAPON_EXPLOSIVE);
    ASSERT_NE(charge, nullptr);
    ASSERT_TRUE(sapper->HandWork().SetupDynamite(0, 3.0f) || sapper->HandWork().SetupDynamite(1, 3.0f));
    charge = static_cast<BaseCombatWeapon*>(sapper->GetPendingItem());
    ASSERT_NE(charge, nullptr);
    Run(1.3f);
    ASSERT_TRUE(charge->IsArmed());
    ASSERT_EQ(hud.charges.size(), 1u);
    DynamiteCharge* listed = hud.charges[0];
    EXPECT_EQ(listed, static_cast<DynamiteCharge*>(charge));
    EXPECT_FLOAT_EQ(listed->GetCountdown(), 3.0f);
    EXPECT_NEAR(listed->GetLevelTime() - listed->GetArmTime(), 0.0f, 0.5f);

    // A control started again (a level start) lists it once more.
    control.reset();
    control = std::make_unique<ActorControl>(level.get(), sapper);
    ASSERT_EQ(hud.charges.size(), 1u);
    EXPECT_EQ(hud.charges[0], listed);

    Run(3.5f);
    EXPECT_TRUE(hud.charges.empty());
    EXPECT_EQ(hud.heard, (std::vector<uint32_t>{0xAE000001u}));
    control.reset();
    level->SetPlayer(nullptr);
    g_HudLink.Install(nullptr);
}

TEST_F(ActorCharges, SetUpsThatAreRefusedOrWait)
{
    Load("entity Actor Sapper Sapper SAPR 150 20 92 pack Sapper\r\n"
         "entity Actor Sapper Bare BARE -50 0 50\r\n");
    BaseCombatActor* sapper = Actor("Sapper");
    BaseCombatActor* bare = Actor("Bare");
    ASSERT_TRUE(sapper && bare);
    // Without a backpack, or at the raised floor's edge with the ground 20
    // below where it would lie: refused, the charges kept.
    EXPECT_FALSE(bare->HandWork().SetupMine(nullptr));
    Vec3 point;
    Quaternion rotation;
    EXPECT_FALSE(sapper->HandWork().FindPlacement(BackPackWeapon(sapper, WEAPON_MINE), point, rotation));
    EXPECT_FALSE(sapper->HandWork().SetupMine(nullptr));
    EXPECT_FALSE(sapper->HandWork().SetupDynamite(7, 5.0f)) << "no such backpack place";
    EXPECT_FALSE(sapper->HandWork().SetupDynamite(0, 5.0f)) << "the mine is not dynamite";
    EXPECT_NE(BackPackWeapon(sapper, WEAPON_MINE), nullptr);

    // Turned back onto the floor, lying down: it kneels first and lays the
    // mine when the posture has changed.
    sapper->SetYaw(3.14159265f);
    Run(0.3f);
    sapper->Movement().SetStandType(POSTURE_PRONE);
    Run(1.5f);
    ASSERT_EQ(sapper->GetPosture(), POSTURE_PRONE);
    EXPECT_FALSE(sapper->HandWork().SetupMine(nullptr));
    EXPECT_EQ(sapper->GetPosture(), POSTURE_CROUCH);
    Run(1.0f);
    EXPECT_EQ(BackPackWeapon(sapper, WEAPON_MINE), nullptr) << "laid after the posture change";
}

// ---------------------------------------------------------------------------
// Weapons lying in the level

TEST_F(ActorCharges, WeaponsArePickedUpIntoTheirSlotOrTheBackpack)
{
    Load("entity Actor Sapper Sapper SAPR 0 0 50 pack Sapper\r\n"
         "entity Weapon Pistol Loose LOOS 0 0 46 world\r\n");
    BaseCombatActor* sapper = Actor("Sapper");
    ASSERT_NE(sapper, nullptr);
    BaseCombatWeapon* pistol = nullptr;
    for (int32_t i = 0; i < level->Items().GetWeaponCount(); ++i)
        if (std::string(level->Items().GetWeapon(i)->GetName()) == "Loose")
            pistol = static_cast<BaseCombatWeapon*>(level->Items().GetWeapon(i));
    ASSERT_NE(pistol, nullptr);
    ASSERT_TRUE(pistol->IsInWorld());
    ASSERT_EQ(sapper->GetSlotWeapon(WEAPON_SLOT_PISTOL), nullptr);

    // The pistol goes into its slot and the hands at the notification.
    ASSERT_TRUE(sapper->PickupItem(pistol, false));
    EXPECT_TRUE(pistol->IsInWorld());
    Run(1.5f);
    EXPECT_FALSE(pistol->IsInWorld());
    EXPECT_EQ(pistol->GetOwner(), sapper);
    EXPECT_EQ(sapper->GetSlotWeapon(WEAPON_SLOT_PISTOL), pistol);
    EXPECT_EQ(sapper->GetWeaponInHands(), pistol);
    EXPECT_FALSE(sapper->GetStateFlags() & (ACTOR_BUSY | ACTOR_INPUT_LOCKED));

    // An armed charge lying in the level is disarmed into the backpack; the
    // pistol in hands is put away first.
    CreationParams at;
    at.position = Vec3{0.0f, 1.0f, 46.0f};
    at.flags = CREATE_PLACE_IN_WORLD;
    auto* charge = static_cast<BaseCombatWeapon*>(level->CreateItem("Dynamite", "Weapon", &at));
    ASSERT_NE(charge, nullptr);
    charge->Arm(false);
    ASSERT_EQ(level->Items().GetArmedChargeCount(), 1);
    Run(0.3f);
    ASSERT_TRUE(sapper->PickupItem(charge, false));
    Run(3.0f);
    EXPECT_EQ(sapper->GetWeaponInHands(), nullptr);
    EXPECT_FALSE(charge->IsArmed());
    EXPECT_EQ(level->Items().GetArmedChargeCount(), 0);
    EXPECT_GE(sapper->GetBackPack()->FindItem(charge), 0);
    EXPECT_EQ(charge->GetOwner(), sapper);
    Run(10.0f);
    EXPECT_FALSE(charge->HasExploded());
}

// ---------------------------------------------------------------------------
// Step sounds

TEST_F(ActorCharges, StepsSoundByTheGroundAndTheStepSoundSet)
{
    StartSound();
    ASSERT_FALSE(HasFatalFailure());
    Load("entity Actor Sapper OnWood WOOD 0 0 -50\r\n"
         "entity Actor Sapper OnGround GRND 50 0 50\r\n");
    const int32_t footstep = FindSurfaceMaterial("wood")->stepSounds[0];
    ASSERT_GE(footstep, 0);
    ASSERT_LT(FindSurfaceMaterial("wood")->stepSounds[2], 0) << "wood has no Male1 steps";
    struct Case {
        const char* actor;
        uint8_t set;
        int32_t posture;
        bool muted;
        bool sounds;
        float volume;
    };
    const Case cases[] = {
        // The player's set on the floor's wood, the Male1 set silent there.
        {"OnWood", 0, POSTURE_STAND, false, true, 0.9f},
        {"OnWood", 2, POSTURE_STAND, false, false, 0.0f},
        // The plain ground is the default surface: Male1 steps there, Male2
        // does not.
        {"OnGround", 2, POSTURE_STAND, false, true, 0.9f},
        {"OnGround", 3, POSTURE_STAND, false, false, 0.0f},
        // Crouched quieter; muted none.
        {"OnGround", 0, POSTURE_CROUCH, false, true, 0.85f},
        {"OnGround", 0, POSTURE_STAND, true, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.actor) + " set " + std::to_string(c.set));
        BaseCombatActor* actor = Actor(c.actor);
        ASSERT_NE(actor, nullptr);
        actor->Movement().SetStepSoundKind(c.set);
        actor->Movement().SetStandType(c.posture);
        actor->SetStateFlags(ACTOR_MUTE_STEPS, c.muted);
        Run(0.5f);
        const int32_t before = actor->Movement().GetLastStepSound();
        actor->SetRequestedMoveMode(MOVE_FORWARD);
        for (int32_t i = 0; i < 40 && actor->Movement().GetLastStepSound() == before; ++i)
            Run(CHARGES_FRAME);
        const bool played = actor->Movement().GetLastStepSound() != before || (before >= 0 && c.sounds);
        actor->SetRequestedMoveMode(MOVE_IDLE);
        actor->Movement().SetStandType(POSTURE_STAND);
        actor->SetStateFlags(ACTOR_MUTE_STEPS, false);
        Run(0.5f);
        EXPECT_EQ(played && actor->Movement().GetLastStepSound() >= 0, c.sounds);
        if (c.sounds) {
            EXPECT_EQ(actor->Movement().GetLastStepSound(), footstep);
            EXPECT_FLOAT_EQ(actor->Movement().GetLastStepVolume(), c.volume);
        }
        // Walk back to where it started.
        actor->SetRequestedMoveMode(MOVE_BACKWARD);
        Run(0.6f);
        actor->SetRequestedMoveMode(MOVE_IDLE);
        Run(0.3f);
    }
}

// A level loaded over another, as a saved game loads (the new level is
// read while the old one still runs, then the old one goes): the step
// sounds the old level read ahead go with it, once idle for their cache
// lifetime, even those the new level could not take over because a step
// of the old level was playing them as it loaded; the new level's stay.
TEST_F(ActorCharges, ALevelLoadedOverAnotherLetsTheOldLevelsKeptSoundsGo)
{
    StartSound();
    ASSERT_FALSE(HasFatalFailure());
    const std::string walker = "entity Actor Sapper Walker WALK 0 0 -50\r\n";
    Load(walker);
    // The level's frames (while there is one), with the sound manager's as
    // the game has them, the device mixing each frame's sound.
    std::vector<float> mix(2 * 735);
    const auto play = [&](float seconds) {
        for (float t = 0.0f; t < seconds; t += CHARGES_FRAME) {
            if (level)
                Run(CHARGES_FRAME);
            sound->GetServer()->GetDevice()->RenderLoopback(mix.data(), 735);
            sound->Update(CHARGES_FRAME);
        }
    };
    const auto cachedSounds = [&] {
        int32_t count = 0;
        for (CachedSound* head = sound->FirstCachedSound(); head; head = head->m_pNextHead)
            for (CachedSound* s = head; s; s = s->m_pNextMember)
                ++count;
        return count;
    };
    // Idle for longer than any play's lifetime: what is left is what the
    // level keeps.
    play(8.0f);
    const int32_t kept = cachedSounds();
    ASSERT_GT(kept, 0) << "the level keeps its step sounds";

    // A step sounds as the next level loads.
    BaseCombatActor* actor = Actor("Walker");
    ASSERT_NE(actor, nullptr);
    actor->SetRequestedMoveMode(MOVE_FORWARD);
    const int32_t before = actor->Movement().GetLastStepSound();
    for (int32_t i = 0; i < 60 && actor->Movement().GetLastStepSound() == before; ++i)
        Run(CHARGES_FRAME);
    ASSERT_NE(actor->Movement().GetLastStepSound(), before) << "the walker stepped";
    auto next = std::make_unique<Level>();
    ASSERT_TRUE(next->Load("charges", true));
    EXPECT_GT(cachedSounds(), kept) << "the new level reads again the sound the step plays";
    level = std::move(next);

    play(8.0f);
    EXPECT_EQ(cachedSounds(), kept) << "only what the new level keeps is left";
    // Its own go with it in turn.
    level.reset();
    play(8.0f);
    EXPECT_EQ(cachedSounds(), 0);
}

TEST_F(ActorCharges, AtMostNineOtherActorsStepInAFrameAndOnlyNearThePlayer)
{
    StartSound();
    ASSERT_FALSE(HasFatalFailure());
    std::string entities;
    for (int32_t i = 0; i < 12; ++i)
        entities += "entity Actor Sapper Walker" + std::to_string(i) + " WK" + std::to_string(10 + i) + " " +
                    std::to_string(-55 + 10 * i) + " 0 50\r\n";
    entities += "entity Actor Sapper Far FARR 0 0 150\r\nentity Actor Sapper Agent AGNT 0 0 60\r\n";
    Load(entities);
    BaseCombatActor* agent = Actor("Agent");
    ASSERT_NE(agent, nullptr);
    level->SetPlayer(agent);
    std::vector<BaseCombatActor*> walkers;
    for (int32_t i = 0; i < 12; ++i)
        walkers.push_back(Actor(("Walker" + std::to_string(i)).c_str()));
    walkers.push_back(Actor("Far"));
    for (BaseCombatActor* walker : walkers) {
        ASSERT_NE(walker, nullptr);
        walker->SetRequestedMoveMode(MOVE_FORWARD);
    }
    // All start together: their first steps fall in one frame.
    int32_t stepped = 0;
    for (int32_t frame = 0; frame < 40 && stepped == 0; ++frame) {
        Run(CHARGES_FRAME);
        stepped = 0;
        for (int32_t i = 0; i < 12; ++i)
            stepped += walkers[static_cast<size_t>(i)]->Movement().GetLastStepSound() >= 0 ? 1 : 0;
    }
    EXPECT_EQ(stepped, 9);
    EXPECT_LT(walkers.back()->Movement().GetLastStepSound(), 0) << "100 from the player";
    level->SetPlayer(nullptr);
}

}  // namespace
