// A fight on the demo level as the game runs it: the real Level on the real
// terrain world, the level's AI manager, the guards' real brains and actors,
// and the villager playing a British soldier with a rifle in his hands.
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "AI/tasks/ActionBuilder.h"
#include "AI/body/BodyControl.h"
#include "AI/perception/AIMemory.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/AISettings.h"
#include "AI/body/CombatActorCharacter.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/perception/GrenadeAnalyzer.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/TacticalWorld.h"
#include "AI/tasks/TaskProtectiveManouver.h"
#include "AI/tasks/TaskSmartFight.h"
#include "Animation/Skeleton.h"
#include "Core/DebugOverlay.h"
#include "Core/FourCC.h"
#include "Core/Random.h"
#include "DemoLevelFixture.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/level/ActorControl.h"
#include "Core/MemoryStreamWriter.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/Door.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/items/Items.h"
#include "Game/templates/ObjectTemplate.h"
#include "Physics/ActorPhysics.h"
#include "World/Node.h"

#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace Vask;

class DemoLevelFight : public AITest::DemoLevelFixture {
protected:
    void SetUp() override
    {
        DemoLevelFixture::SetUp();
        // The actors' combat rules: who is whose friend, and the rounds' hits.
        g_ActorCombatLink.Install(GetCombatActorLink());
    }
    void TearDown() override
    {
        GetGameAILink()->SetCheatFlag(AI_DEBUG_INVISIBLE, "");
        g_ActorCombatLink.Install(nullptr);
        DemoLevelFixture::TearDown();
    }
    // Both armed, the hall's guard with grenades to throw through the open
    // kitchen door, the yard's guard and the officer out of the way. The
    // soldiers' grenade ("GermanStick") has no weapon template in the demo's
    // data: the guard throws the game's F1.
    void ArmForAThrowThroughTheKitchenDoor()
    {
        ASSERT_NO_FATAL_FAILURE(ArmBoth());
        guardActor->GetActorTemplate()->m_Properties.grenadeName = "F1";
        Door* door = level->Doors().FindDoorById(MakeFourCC("DKIT"));
        ASSERT_NE(door, nullptr);
        ASSERT_TRUE(Door::Open(door, nullptr));
        const float north = 0.0f;
        static_cast<BaseActor*>(Object("Guard1"))->SetPosition({-150.0f, 0.0f, -60.0f}, &north);
        static_cast<BaseActor*>(Object("Officer"))->SetPosition({-40.0f, 0.0f, 70.0f}, &north);
    }

    // The villager as a British soldier with a rifle in his hands, and the
    // hall's guard with his rifle and a sure shot; both stand without
    // gravity on the floor's height. The guard's rifle is in his hands, or
    // else on his shoulder for the fight to draw.
    void ArmBoth(bool guardHoldsHisRifle = true)
    {
        ASSERT_NO_FATAL_FAILURE(LoadWeaponTemplates());
        player = dynamic_cast<BaseCombatActor*>(Object("Farmer"));
        ASSERT_NE(player, nullptr);
        level->SetPlayer(player);
        manager->InitPlayer();
        // A British soldier without disguise: the guards know him for an
        // enemy when they see him.
        player->SetActorKind(ACTOR_NATION_BRITISH | ACTOR_TYPE_SOLDIER);
        const uint8_t open = 0;
        manager->GetAIPlayer()->SetCamouflageState(&open);
        auto* rifle = dynamic_cast<BaseCombatWeapon*>(level->CreateItem("BritishRifle", "Weapon", nullptr));
        ASSERT_NE(rifle, nullptr);
        ASSERT_TRUE(player->PutWeaponIntoSlot(WEAPON_SLOT_SHOULDER, rifle));
        player->SelectWeapon(WEAPON_SLOT_SHOULDER, -1);
        Frames(3);
        guard = Brain("Guard2");
        ASSERT_NE(guard, nullptr);
        // The guard's rifle: the level was loaded before the weapons' templates.
        guardActor = dynamic_cast<BaseCombatActor*>(guard->GetGameEntity());
        ASSERT_NE(guardActor, nullptr);
        guardRifle = dynamic_cast<BaseCombatWeapon*>(level->CreateItem("Rifle", "Weapon", nullptr));
        ASSERT_NE(guardRifle, nullptr);
        if (BaseCombatWeapon* old = guardActor->TakeWeaponFromSlot(WEAPON_SLOT_SHOULDER))
            old->Destroy();
        ASSERT_TRUE(guardActor->PutWeaponIntoSlot(WEAPON_SLOT_SHOULDER, guardRifle));
        // In his hands, as the level's guards hold theirs from the start:
        // drawn now, its raise is over before the fight.
        if (guardHoldsHisRifle) {
            ASSERT_TRUE(guardActor->SelectWeapon(WEAPON_SLOT_SHOULDER, 0));
            Frames(15);
        }
        // A sure shot, as the officer's "AI_FireAccurancy" 1 makes him.
        guard->SetFireAccuracy(1.0f);
        guardActor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        player->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    }
    // The fight put in its throw, the body turned along the planned throw
    // and aimed for 0.6 s: the fight hands the throw to the body.
    void StepFightToTheThrow(TaskSmartFight* fight)
    {
        ASSERT_TRUE(fight->SetState(TaskCombat::STATE_THROW_GRENADE));
        auto* character = dynamic_cast<CombatActorCharacter*>(guard->GetCharacter());
        ASSERT_NE(character, nullptr);
        character->SetBodyAngles(YawOfDirection(fight->GetThrowDirection()), 0.0f, 0.0f);
        guard->UpdateSnapshot(true, false);
        g_fAITime += 0.6f;
        fight->UpdateState();
        ASSERT_TRUE(fight->GetThrowTimer().IsRunning()) << "the fight threw";
        EXPECT_EQ(guard->GetThrowOutcome(), NPC_THROW_WAITING);
    }
    // The player in the lit hall, the guard at his post turned to him;
    // answers the guard's post.
    Vec3 PutThePlayerInTheHallBeforeTheGuard()
    {
        player->SetPosition(HALL, nullptr);
        const Vec3 post = guard->GetPosition();
        const float yaw = std::atan2(-(HALL.x - post.x), -(HALL.z - post.z));
        guardActor->SetPosition(post, &yaw);
        return post;
    }

    static inline const Vec3 HALL{-20.0f, 0.0f, 0.0f};
    BaseCombatActor* player = nullptr;
    NPCBrain* guard = nullptr;
    BaseCombatActor* guardActor = nullptr;
    BaseCombatWeapon* guardRifle = nullptr;
};

// The hall's guard sees the player step into the lit hall with a rifle in
// his hands: his brain starts the smart fight, and the rounds his rifle
// fires strike the player's actor.
TEST_F(DemoLevelFight, AGuardWhoSeesTheArmedPlayerFightsAndHisShotsHitHim)
{
    ASSERT_NO_FATAL_FAILURE(ArmBoth());
    const int32_t rounds = guardRifle->GetAmmo();
    // The player steps into the lit hall 36 in front of the guard, who
    // turns his way.
    PutThePlayerInTheHallBeforeTheGuard();
    const uint8_t health = player->GetHealth();
    bool fought = false;
    SeedRandom(7);
    for (int second = 0; second < 40 && !(fought && player->GetHealth() < health); ++second) {
        Frames(30);
        fought = fought || guard->GetCurrentTaskType() == TASK_SMART_FIGHT;
    }
    EXPECT_TRUE(guard->GetEnemyInformation().GetFlags() & EI_SEE) << "the guard sees the player";
    EXPECT_TRUE(fought) << "the guard's top task: " << guard->GetTasks().GetTaskName(guard->GetCurrentTaskType());
    EXPECT_LT(guardRifle->GetAmmo(), rounds) << "the guard's rifle fired";
    EXPECT_LT(player->GetHealth(), health) << "the guard's rounds strike the player";
    // Fighting, he holds his rifle in his right hand, the arms holding it.
    {
        ModelInstance& model = guardActor->GetModelNode().m_Model;
        const int32_t hand = model.GetContext(0).m_pSkeleton->FindBone("r_hand");
        ASSERT_GE(hand, 0);
        Matrix pose;
        Matrix world;
        model.GetBoneMatrix(0, hand, pose);
        Matrix::MultiplyAffine(world, pose, guardActor->GetModelNode().GetWorldMatrix());
        EXPECT_EQ(guardActor->GetWeaponInHands(), guardRifle);
        EXPECT_LT(Distance(guardRifle->GetModelNode().GetWorldPosition(), world.GetTranslation()), 1.5f);
        EXPECT_EQ(guardActor->GetAnimator().GetCurrentAnimation(1),
                  guardActor->GetAnimator().FindAnimation("MachineGun_Hold"));
    }

    // The AI's debug page the game draws over the frame with "d_ai 1": the
    // NPC nearest the player, the guard, with his brain's and his top
    // task's lines; "d_ai 2" the manager's state.
    const auto page = [this](int32_t number) {
        DebugOverlay overlay;
        level->DrawAIDebugPage(overlay, number);
        std::string text;
        for (const DebugLine& l : overlay.GetLines())
            text += l.group + ": " + l.text + "\n";
        return text;
    };
    EXPECT_EQ(manager->GetDebugPageBrain(), guard);
    const std::string npc = page(AI_DEBUG_PAGE_NPC);
    const int32_t top = guard->GetCurrentTaskType();
    EXPECT_NE(npc.find(std::string("Guard2: active task: ") + guard->GetTasks().GetTaskName(top)), std::string::npos) << npc;
    if (top == TASK_SMART_FIGHT) {
        EXPECT_NE(npc.find("TaskSmartFight: STATE_"), std::string::npos) << npc;
    }
    EXPECT_NE(page(AI_DEBUG_PAGE_MANAGER).find("Manager information:: Risk level: "), std::string::npos);
    EXPECT_EQ(page(0), "");
}

// The hall's guard fights with an empty rifle and no magazine left for it:
// a reload could load nothing, so none waits in his queue to hold him
// still; he goes on as his fight decides, and moves.
TEST_F(DemoLevelFight, AGuardWithAnEmptyRifleAndNoMagazineLeftGoesOnFighting)
{
    ASSERT_NO_FATAL_FAILURE(ArmBoth());
    for (int32_t slot = 0; slot < INVENTORY_SLOTS; ++slot) {
        if (dynamic_cast<WeaponMagazine*>(guardActor->Inventory().GetInventoryItem(slot))) {
            ASSERT_TRUE(guardActor->Inventory().SetItemSlot(slot, nullptr));
        }
    }
    guardRifle->SetAmmo(0);
    PutThePlayerInTheHallBeforeTheGuard();
    SeedRandom(7);
    bool fought = false;
    int queuedFor = 0, longestQueued = 0;
    float still = 0.0f, longestStill = 0.0f, covered = 0.0f;
    Vec3 last = guard->GetPosition();
    for (int frame = 0; frame < 30 * 30; ++frame) {
        Frames(1);
        player->SetHealth(100);
        fought = fought || guard->GetCurrentTaskType() == TASK_SMART_FIGHT;
        bool reload = false;
        for (int32_t i = 0; i < guard->GetEventCount(); ++i)
            reload = reload || guard->GetEvent(i) == EVENT_RELOAD_WEAPON;
        queuedFor = reload ? queuedFor + 1 : 0;
        longestQueued = std::max(longestQueued, queuedFor);
        if (fought) {
            const Vec3 at = guard->GetPosition();
            still = Distance(at, last) < 0.01f ? still + 1.0f / 30.0f : 0.0f;
            covered += Distance(at, last);
            longestStill = std::max(longestStill, still);
            last = at;
        }
    }
    EXPECT_TRUE(fought) << guard->GetTasks().GetTaskName(guard->GetCurrentTaskType());
    EXPECT_EQ(guardRifle->GetAmmo(), 0);
    EXPECT_LE(longestQueued, 2) << "a reload waited in his queue";
    // He kneels through the fight's reloads, which load nothing, and moves
    // between them; held by a waiting reload he stood from his first step on
    // to the end. A reload lasts 4 s and the fight's shots lead into one at
    // once while the magazine is empty, so the shots it chooses in a row keep
    // him on his knees: four of them here, 16 s, from 14 s to the end.
    EXPECT_LT(longestStill, 20.0f) << "he stood still";
    EXPECT_GT(covered, 20.0f) << "he moved " << covered;
}

// The protective manoeuvre after the player's hit and its break-off, on
// the hall's guard: the task on top of his stack, driven step by step
// (the brain's own choices left out), with the player 36 away in the hall.
TEST_F(DemoLevelFight, AHitGuardPausesAsSetAndAnArmedGuardWhoSeesThePlayerBreaksOff)
{
    ASSERT_NO_FATAL_FAILURE(ArmBoth());
    const Vec3 post = PutThePlayerInTheHallBeforeTheGuard();
    SeedRandom(7);
    for (int second = 0; second < 10 && !(guard->GetEnemyInformation().GetFlags() & EI_SEE); ++second)
        Frames(30);
    ASSERT_TRUE(guard->GetEnemyInformation().GetFlags() & EI_SEE);
    ActorSettings& settings = *g_opAISettings->GetActor();
    const float pause = settings.protectiveHitCasualPause;
    struct Case {
        const char* what;
        bool hit;
        float hitPause;         // "HitCasualPause"
        bool grenade;           // a grenade in the guard's memory
        float known;            // the player's last known position, this far
        bool firstPaused;       // the task begins with its casual pause
        bool stillPausedAt1;    // after 1 s
        bool brokeOff;          // ended at the first update out of the pause
    };
    const Case cases[] = {
        {"gunfire, the player seen", false, 0.0f, false, 36.0f, false, false, true},
        {"a grenade: the guard runs on", false, 0.0f, true, 36.0f, false, false, false},
        {"hit, no pause, the player 36 away", true, 0.0f, false, 36.0f, false, false, true},
        {"hit, no pause, the player 15 away", true, 0.0f, false, 15.0f, false, false, false},
        {"hit, a pause of 2 s", true, 2.0f, false, 36.0f, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.protectiveHitCasualPause = c.hitPause;
        AIMemoryRecord shot(TYPE_INFO_BULLET_EFFECT);
        guard->GetMemory()->Store(TYPE_INFO_BULLET_EFFECT, 1, shot);
        if (c.grenade) {
            AIMemoryRecord grenade(TYPE_INFO_GRENADE);
            guard->GetMemory()->Store(TYPE_INFO_GRENADE, 1, grenade);
        }
        if (c.hit)
            manager->GetAIPlayer()->OnHitActor(guardActor);
        const Vec3 toPlayer = Normalized(HALL - post);
        guard->GetEnemyInformation().SetLastPosition(post + toPlayer * c.known, Vec3{0.0f, 0.0f, 0.0f});
        guard->GetEnemyInformation().SetFlags(EI_KNOW_POSITION | EI_SEE | EI_IN_VIEW);
        ASSERT_NE(guard->GetTasks().RunTask(TASK_PROTECTIVE_MANOEUVRE), -1);
        guard->GetTasks().UpdateSchedule();
        auto* task = dynamic_cast<TaskProtectiveManouver*>(guard->GetTopTask());
        ASSERT_NE(task, nullptr);
        EXPECT_EQ((task->GetDangerInfo() & PROTECT_HIT_BY_PLAYER) != 0, c.hit);
        EXPECT_EQ(task->GetState() == TaskProtectiveManouver::STATE_CASUAL_PAUSE, c.firstPaused);
        g_fAITime += 1.0f;
        task->Update();
        guard->GetTasks().UpdateSchedule();
        if (c.firstPaused) {
            ASSERT_EQ(guard->GetTopTask(), task);
            EXPECT_EQ(task->GetState() == TaskProtectiveManouver::STATE_CASUAL_PAUSE, c.stillPausedAt1);
            // Past the pause the guard runs, or breaks off at once.
            g_fAITime += 1.5f;
            task->Update();
            guard->GetTasks().UpdateSchedule();
        }
        const bool ended = guard->GetTopTask() != task;
        EXPECT_EQ(ended, c.brokeOff);
        if (!ended)
            guard->GetTasks().FinishTask(0);
        guard->GetTasks().UpdateSchedule();
        guard->GetMemory()->Clear();
        manager->GetAIPlayer()->Update();
    }
    settings.protectiveHitCasualPause = pause;
}

// The hall's guard knows the player hides in the kitchen behind its open
// door: his fight plans a grenade through the doorway from where he stands,
// aims and throws, his body creates the game's "F1" grenade, and it flies
// through the door and comes down by the player. The fight is stepped up to
// the throw by hand: the guard does not see the player, so his brain's own
// choice leaves the fight for following the player within a few frames,
// before the half second of aiming is over, and which fight or follow
// throws later depends on the random draws of every frame. Once the body
// has the throw, the frames run the level: whatever the brain chooses next,
// the grenade leaves the hand and flies. The transcript (DemoGrenade.txt)
// follows the guard's task and the flight.
TEST_F(DemoLevelFight, TheHallGuardThrowsAGrenadeThroughTheKitchenDoorAtThePlayer)
{
    ASSERT_NO_FATAL_FAILURE(ArmForAThrowThroughTheKitchenDoor());
    const float north = 0.0f;
    guardActor->SetPosition({-35.0f, 0.0f, 0.0f}, &north);
    // The player comes into the kitchen, out of the guard's sight; until
    // he stands still there the AI does not see him, so that no one fights
    // or throws before the test asks.
    GetGameAILink()->SetCheatFlag(AI_DEBUG_INVISIBLE, "on");
    const Vec3 hiding{40.0f, 0.0f, 10.0f};
    player->SetPosition({-150.0f, 0.0f, 120.0f}, nullptr);
    Frames(5);
    player->SetPosition(hiding, nullptr);
    Frames(75);
    GetGameAILink()->SetCheatFlag(AI_DEBUG_INVISIBLE, "");
    guardActor->SetPosition({-35.0f, 0.0f, 0.0f}, &north);
    guard->UpdateSnapshot(true, false);
    SeedRandom(2);
    guard->GetEnemyInformation().SetLastPosition(hiding, Vec3{0.0f, 0.0f, 0.0f});
    guard->GetEnemyInformation().SetFlags(EI_KNOW_POSITION);
    ASSERT_NE(guard->GetTasks().RunTask(TASK_SMART_FIGHT), -1);
    guard->GetTasks().UpdateSchedule();
    auto* fight = dynamic_cast<TaskSmartFight*>(guard->GetTopTask());
    ASSERT_NE(fight, nullptr);
    auto* grenades = manager->GetComponentAs<GrenadeAnalyzer>(AI_GRENADE_ANALYZER);
    ASSERT_NE(grenades, nullptr);
    ASSERT_TRUE(fight->MayThrowGrenade()) << ThrowRefusalName(grenades->GetLastRefusal());
    ASSERT_TRUE(fight->IsNearThrowPoint()) << "he throws from where he stands";
    ASSERT_NO_FATAL_FAILURE(StepFightToTheThrow(fight));
    auto* character = dynamic_cast<CombatActorCharacter*>(guard->GetCharacter());

    std::ostringstream transcript;
    char line[160];
    const auto at = [&](const Vec3& p) {
        std::snprintf(line, sizeof line, "(%.0f, %.0f, %.0f)", static_cast<double>(p.x), static_cast<double>(p.y),
                      static_cast<double>(p.z));
        return std::string(line);
    };
    transcript << "player hides in the kitchen at " << at(hiding) << "\n";
    transcript << "throw point " << at(fight->GetThrowPoint()) << ", aimed at " << at(fight->GetGrenadeTarget())
               << "\n";
    fight = nullptr;  // the brain may finish it from the first frame on
    std::string doing;
    BaseEntity* grenade = nullptr;
    Vec3 flying{0.0f, 0.0f, 0.0f};
    float nearest = 1.0e30f;
    Vec3 down{0.0f, 0.0f, 0.0f};  // where it came nearest the player
    // The headless level has no terrain, whose floors the house stands on:
    // once past its target the grenade falls on; the run ends there.
    for (int frame = 0; frame < 30 * 4 && !(grenade && flying.y < -5.0f); ++frame) {
        Frames(1);
        std::string now = guard->GetTasks().GetTaskName(guard->GetCurrentTaskType());
        if (auto* smart = dynamic_cast<TaskSmartFight*>(guard->GetTopTask()))
            now += std::string(" ") + TaskSmartFight::SmartStateName(smart->GetState());
        else if (auto* combat = dynamic_cast<TaskCombat*>(guard->GetTopTask()))
            if (const char* state = TaskCombat::CombatStateName(combat->GetState()); state && state[0])
                now += std::string(" ") + state;
        if (now != doing) {
            doing = now;
            std::snprintf(line, sizeof line, "t=%.2f guard %s at ", frame / 30.0, doing.c_str());
            transcript << line << at(guard->GetPosition()) << "\n";
        }
        if (!grenade && character->GetLastGrenade()) {
            grenade = character->GetLastGrenade();
            std::snprintf(line, sizeof line, "t=%.2f the guard's hand holds the grenade at ", frame / 30.0);
            transcript << line << at(grenade->GetNode()->GetWorldPosition()) << "\n";
        }
        if (!grenade)
            continue;
        flying = grenade->GetNode()->GetWorldPosition();
        // By the player: the guard may plan his next throw while it flies.
        const float off = Distance(flying, hiding);
        if (off < nearest) {
            nearest = off;
            down = flying;
        }
        if (frame % 3 == 0) {
            std::snprintf(line, sizeof line, "t=%.2f grenade at ", frame / 30.0);
            transcript << line << at(flying) << "\n";
        }
    }
    std::snprintf(line, sizeof line, "nearest the player: %.1f away at ", static_cast<double>(nearest));
    transcript << line << at(down) << "\n";
    ASSERT_NE(grenade, nullptr) << transcript.str();
    EXPECT_STREQ(grenade->GetTemplate() ? grenade->GetTemplate()->GetName() : "", "F1");
    // It flew through the doorway and came down by the player in the
    // kitchen.
    EXPECT_LT(nearest, 8.0f) << transcript.str();
    EXPECT_LT(down.y, 3.0f) << transcript.str();
    EXPECT_EQ(TacticalRoomAt(manager, down + Vec3{0.0f, 5.0f, 0.0f}), TacticalRoomAt(manager, {30.0f, 1.0f, 0.0f}))
        << transcript.str();

    // The guard's own choices while the grenade flies (a follow, a
    // protective manoeuvre, the fight again) vary with the random draws:
    // the transcript is written for reading, not compared.
    if (std::getenv("VASK_UPDATE_PICTURES"))
        std::ofstream(std::string(VASK_SOURCE_DIR) + "/Tests/AI/Transcripts/DemoGrenade.txt", std::ios::binary)
            << transcript.str();
}

// The guard's fight asks for a throw while his hands are still busy with
// another grenade: his body refuses it, and the fight does not wait on a
// grenade that never left the hand. It drops out of the throw at once and,
// without the long wait after a real throw (15 s), may plan another once
// the grenades' shared pause (2.5 s indoors) is over. The fight and the
// body are driven step by step: the brain's own choices are left out.
TEST_F(DemoLevelFight, AThrowTheBodyRefusesSendsTheFightBackToPlanAndThrowAgain)
{
    ASSERT_NO_FATAL_FAILURE(ArmForAThrowThroughTheKitchenDoor());
    const float north = 0.0f;
    GetGameAILink()->SetCheatFlag(AI_DEBUG_INVISIBLE, "on");
    const Vec3 hiding{40.0f, 0.0f, 10.0f};
    player->SetPosition(hiding, nullptr);
    Frames(75);
    GetGameAILink()->SetCheatFlag(AI_DEBUG_INVISIBLE, "");
    const Vec3 post{-35.0f, 0.0f, 0.0f};
    guardActor->SetPosition(post, &north);
    guard->UpdateSnapshot(true, false);
    guard->GetEnemyInformation().SetLastPosition(hiding, Vec3{0.0f, 0.0f, 0.0f});
    guard->GetEnemyInformation().SetFlags(EI_KNOW_POSITION);
    auto* grenades = manager->GetComponentAs<GrenadeAnalyzer>(AI_GRENADE_ANALYZER);
    ASSERT_NE(grenades, nullptr);
    SeedRandom(3);
    ASSERT_NE(guard->GetTasks().RunTask(TASK_SMART_FIGHT), -1);
    guard->GetTasks().UpdateSchedule();
    auto* fight = dynamic_cast<TaskSmartFight*>(guard->GetTopTask());
    ASSERT_NE(fight, nullptr);
    ASSERT_TRUE(fight->MayThrowGrenade()) << ThrowRefusalName(grenades->GetLastRefusal());
    ASSERT_NO_FATAL_FAILURE(StepFightToTheThrow(fight));
    auto* character = dynamic_cast<CombatActorCharacter*>(guard->GetCharacter());
    // The hands hold a grenade of the test's own when the body takes the
    // throw.
    const Vec3 hand = post + Vec3{0.0f, 13.0f, 0.0f};
    ASSERT_TRUE(character->ThrowGrenade("F1", hand, Vec3{0.0f, 20.0f, -40.0f}, post + Vec3{0.0f, 0.0f, -40.0f}));
    BaseEntity* busy = character->GetLastGrenade();
    EXPECT_TRUE(guard->ExecuteEvent(EVENT_THROW_GRENADE)) << "the throw event is done with";
    EXPECT_EQ(guard->GetThrowOutcome(), NPC_THROW_REFUSED);
    EXPECT_EQ(character->GetLastGrenade(), busy) << "no second grenade";
    // The next step of the fight: out of the throw, its own wait not begun.
    fight->UpdateState();
    EXPECT_EQ(fight->GetState(), TaskCombat::STATE_COMBAT_NONE);
    EXPECT_FALSE(fight->GetThrowTimer().IsRunning());
    g_fAITime += 3.0f;
    EXPECT_TRUE(fight->MayThrowGrenade()) << ThrowRefusalName(grenades->GetLastRefusal());
}

// A second throw asked while the first is still in the guard's hand is
// refused, and its grenade goes again: none is left lying at his feet.
TEST_F(DemoLevelFight, AThrowTheBodyCannotStartLeavesNoGrenadeBehind)
{
    ASSERT_NO_FATAL_FAILURE(ArmBoth());
    auto* character = dynamic_cast<CombatActorCharacter*>(guard->GetCharacter());
    ASSERT_NE(character, nullptr);
    const auto grenades = [this] {
        int32_t count = 0;
        for (int32_t i = 0; i < level->GetObjectCount(); ++i)
            if (const BaseEntity* object = level->GetObject(i);
                object->GetTemplate() && std::string(object->GetTemplate()->GetName()) == "F1")
                ++count;
        return count;
    };
    const Vec3 hand = guard->GetPosition() + Vec3{0.0f, 13.0f, 0.0f};
    const Vec3 velocity{60.0f, 20.0f, 0.0f};
    const Vec3 target = guard->GetPosition() + Vec3{60.0f, 0.0f, 0.0f};
    ASSERT_TRUE(character->ThrowGrenade("F1", hand, velocity, target));
    BaseEntity* first = character->GetLastGrenade();
    const int32_t before = grenades();
    EXPECT_FALSE(character->ThrowGrenade("F1", hand, velocity, target));
    EXPECT_EQ(character->GetLastGrenade(), first);
    Frames(1);
    EXPECT_EQ(grenades(), before);
}

// The hall's guard fights the player he sees in the hall; then the player
// is lost to him (gone through a wall into the study, or unseen where he
// stands). The guard fights on while he still reckons to know where the
// player is: his manoeuvres and his follow keep that guess alive, and for a
// while after he lost sight the player's being in the same room does too.
// Once the guess has gone stale and nothing moves him from his ready
// stance, the fight ends and he goes to find the player. A guard whose
// rifle is still on his shoulder draws it as the fight begins, and its
// raise holds his animation for a moment; that costs him nothing: he
// fights on as long and then goes to find the player all the same. Each
// case runs on a fresh level.
TEST_F(DemoLevelFight, AGuardWhoLosesThePlayerFightsOnAWhileThenGoesToFindHim)
{
    struct Case {
        const char* what;
        bool throughAWall;  // else unseen where he stands, in the hall
        bool rifleInHands;  // else the fight draws it
    };
    const Case cases[] = {
        {"gone into the study, rifle in hands", true, true},
        {"gone into the study, rifle drawn by the fight", true, false},
        {"unseen in the hall, rifle in hands", false, true},
        {"unseen in the hall, rifle drawn by the fight", false, false},
    };
    for (int i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        if (i > 0)
            StartAgain();
        ASSERT_NO_FATAL_FAILURE(ArmBoth(c.rifleInHands));
        const Vec3 hall{-20.0f, 0.0f, 0.0f};
        player->SetPosition(hall, nullptr);
        const Vec3 post{-50.0f, 0.0f, -20.0f};
        const float yaw = std::atan2(-(hall.x - post.x), -(hall.z - post.z));
        guardActor->SetPosition(post, &yaw);
        SeedRandom(7);
        for (int second = 0; second < 20 && guard->GetCurrentTaskType() != TASK_SMART_FIGHT; ++second) {
            Frames(30);
            player->SetHealth(100);
        }
        ASSERT_EQ(guard->GetCurrentTaskType(), TASK_SMART_FIGHT) << guard->GetTasks().GetTaskName(guard->GetCurrentTaskType());
        // The starts reach the fight after different waits; from here on
        // they draw the same numbers.
        SeedRandom(7);

        // Into the study, the officer out of it first: he would see the
        // player there and keep the guard's guess alive.
        if (c.throughAWall) {
            const float north = 0.0f;
            static_cast<BaseActor*>(Object("Officer"))->SetPosition({300.0f, 0.0f, 300.0f}, &north);
            player->SetPosition({-40.0f, 0.0f, 80.0f}, nullptr);
        } else {
            GetGameAILink()->SetCheatFlag(AI_DEBUG_INVISIBLE, "1");
        }
        float foughtFor = 0.0f;
        int32_t next = TASK_SMART_FIGHT;
        for (int half = 0; half < 120 && next == TASK_SMART_FIGHT; ++half) {
            Frames(15);
            player->SetHealth(100);
            next = guard->GetCurrentTaskType();
            if (next == TASK_SMART_FIGHT)
                foughtFor += 0.5f;
        }
        // The fight over, his brain chooses again at its next decision.
        for (int frame = 0; frame < 15 && next == TASK_IDLE; ++frame) {
            Frames(1);
            next = guard->GetCurrentTaskType();
        }
        EXPECT_EQ(guardActor->GetWeaponInHands(), guardRifle) << "he fought with his rifle in his hands";
        EXPECT_EQ(guard->GetEnemyInformation().GetFlags() & EI_SEE, 0u);
        EXPECT_TRUE(guard->KnowsPlayer());
        // A follow alone lasts 15 s with his rifle; he gives up within 45.
        EXPECT_GE(foughtFor, 10.0f);
        EXPECT_LT(foughtFor, 45.0f);
        EXPECT_EQ(next, TASK_FIND_PLAYER) << guard->GetTasks().GetTaskName(next);
    }
}

// The player saved while the hall guard fights him walks at his keys after
// the load as far as in the game that went on: hit by the guard's rounds
// from across the hall, and in the middle of a blow he strikes at the guard
// (the blow itself is not saved).
TEST_F(DemoLevelFight, ThePlayerSavedInAFightWalksAtHisKeysAfterTheLoad)
{
    ASSERT_NO_FATAL_FAILURE(ArmBoth());
    level->Control().StartPlayerControl();
    ASSERT_NE(level->GetActorControl(), nullptr);
    PutThePlayerInTheHallBeforeTheGuard();
    const uint8_t health = player->GetHealth();
    bool fought = false;
    SeedRandom(7);
    for (int frame = 0; frame < 30 * 40 && !(fought && player->GetHealth() < health); ++frame) {
        Frames(1);
        fought = fought || guard->GetCurrentTaskType() == TASK_SMART_FIGHT;
    }
    ASSERT_TRUE(fought && player->GetHealth() < health);
    Frames(5);
    ASSERT_EQ(guard->GetCurrentTaskType(), TASK_SMART_FIGHT);

    // Saved now, a second at a walking key in the game that goes on and in
    // the game loaded from the save: the same way each.
    const auto saveAndWalk = [this](const char* what, int32_t key) {
        SCOPED_TRACE(what);
        MemoryStreamWriter game;
        ASSERT_TRUE(level->SaveState(&game)) << log->Text();
        const float savedAt = now;
        const auto walk = [this, key] {
            auto* walker = dynamic_cast<BaseActor*>(level->GetPlayer());
            const Vec3 from = walker->GetModelNode().m_vPosition;
            level->GetActorControl()->OnAction(key, true);
            Frames(30);
            level->GetActorControl()->OnAction(key, false);
            return walker->GetModelNode().m_vPosition - from;
        };
        const Vec3 wentOn = walk();
        EXPECT_GT(wentOn.Length(), 3.0f);
        now = savedAt;
        ASSERT_NO_FATAL_FAILURE(GoOnFromTheSave(game.GetData()));
        guard = Brain("Guard2");
        guardActor = dynamic_cast<BaseCombatActor*>(guard->GetGameEntity());
        player = dynamic_cast<BaseCombatActor*>(level->GetPlayer());
        ASSERT_TRUE(guardActor && player && level->GetActorControl());
        for (BaseActor* actor : {static_cast<BaseActor*>(player), static_cast<BaseActor*>(guardActor)})
            actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        const Vec3 fromSave = walk();
        EXPECT_LT(Distance(wentOn, fromSave), 0.5f)
            << wentOn.x << " " << wentOn.z << " / " << fromSave.x << " " << fromSave.z;
    };
    saveAndWalk("hit by the guard's rounds", ACTOR_ACTION_MFRD);

    // Face to face with the guard, a blow with the rifle butt. The guard,
    // a sure shot who sees him on every frame, has taken most of his health
    // by now: full again, he lives through the blow and the walks after it.
    player->SetHealth(255);
    const Vec3 at = guardActor->GetModelNode().m_vPosition;
    const float* w = guardActor->GetModelNode().GetWorldMatrix().m;
    const float facing = std::atan2(-w[8], -w[10]);
    player->SetPosition(Vec3{at.x - w[8] * 10.0f, 0.0f, at.z - w[10] * 10.0f}, &facing);
    Frames(1);
    level->GetActorControl()->OnAction(ACTOR_ACTION_HITA, true);
    level->GetActorControl()->OnAction(ACTOR_ACTION_HITA, false);
    Frames(4);
    ASSERT_TRUE(player->GetStateFlags() & ACTOR_BUSY) << "the blow is on";
    // Back, away from him: the blow lands in the game that went on, and is
    // lost with the load, which leaves the guard where a step forward would
    // run into him.
    saveAndWalk("in the middle of a blow", ACTOR_ACTION_MBRD);
}

// The hall's guard looking head-on at the agent, who stands in the lit hall
// 10 and then 20 in front of him: the rays aimed at the agent's chest end
// inside the agent's own body and start inside the guard's, and neither
// body hides the agent; the guard has him in view on every frame of a
// second. The villager standing between them, 3 before the guard, still
// hides him: the eye's rays spread over the agent's body, and further off
// the villager's narrow figure lets some of them by.
TEST_F(DemoLevelFight, AGuardSeesTheAgentHeadOnUnlessSomeoneStandsBetween)
{
    ASSERT_NO_FATAL_FAILURE(LoadWeaponTemplates());
    level->CreatePlayer(nullptr, nullptr);
    auto* agent = dynamic_cast<BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(agent, nullptr);
    manager->InitPlayer();
    guard = Brain("Guard2");
    ASSERT_NE(guard, nullptr);
    guardActor = dynamic_cast<BaseCombatActor*>(guard->GetGameEntity());
    auto* farmer = dynamic_cast<BaseActor*>(Object("Farmer"));
    ASSERT_TRUE(guardActor && farmer);
    for (BaseActor* actor : {static_cast<BaseActor*>(agent), static_cast<BaseActor*>(guardActor), farmer})
        actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    const Vec3 hall{-20.0f, 0.0f, 0.0f};
    const Vec3 towardPost = Normalized(Vec3{-30.0f, 0.0f, -20.0f});
    const Vec3 aside{-20.0f, 0.0f, 60.0f};
    struct Case {
        float distance;
        bool villagerBetween;
    };
    const Case cases[] = {{10.0f, false}, {20.0f, false}, {20.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.distance) + (c.villagerBetween ? " with the villager between" : ""));
        const Vec3 post = hall + towardPost * c.distance;
        const float yaw = std::atan2(-(hall.x - post.x), -(hall.z - post.z));
        const float back = yaw + 3.14159265f;
        const Vec3 villager = c.villagerBetween ? post - towardPost * 3.0f : aside;
        int32_t seenFrames = 0;
        int32_t frames = 0;
        SeedRandom(7);
        // A second to settle, then a second watched.
        for (int frame = 0; frame < 60; ++frame) {
            agent->SetPosition(hall, &back);
            guardActor->SetPosition(post, &yaw);
            farmer->SetPosition(villager, &yaw);
            Frames(1);
            if (frame < 30)
                continue;
            ++frames;
            if (guard->GetEnemyInformation().GetFlags() & EI_IN_VIEW)
                ++seenFrames;
        }
        EXPECT_EQ(seenFrames, c.villagerBetween ? 0 : frames);
    }
}

// The player, his rifle raised, aims at the hall's guard, who is shooting
// at him. With room to give way the guard runs out of the aim; backed into
// the kitchen's corner, where the search finds nowhere better to go, he
// goes on shooting. Sent to his ready stance by the escape that found
// nowhere, he chose to shoot again at once, and the next frame the aim sent
// him back: he stood ready and shot by turns each frame, his rifle silent.
TEST_F(DemoLevelFight, AGuardAimedAtGivesWayWhereHeHasRoomAndShootsOnInACorner)
{
    ASSERT_NO_FATAL_FAILURE(ArmBoth());
    ASSERT_TRUE(player->SetWeaponRaised(true));
    struct Case {
        const char* what;
        Vec3 post;
        Vec3 aimedFrom;
        bool givesWay;
    };
    const Case cases[] = {
        {"in the hall, with room", {-50.0f, 0.0f, -20.0f}, HALL, true},
        {"in the kitchen's corner", {4.0f, 0.0f, -36.0f}, {30.0f, 0.0f, 0.0f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const float yaw = std::atan2(-(c.aimedFrom.x - c.post.x), -(c.aimedFrom.z - c.post.z));
        const float back = std::atan2(-(c.post.x - c.aimedFrom.x), -(c.post.z - c.aimedFrom.z));
        guardActor->SetPosition(c.post, &yaw);
        player->SetPosition(c.aimedFrom, &back);
        guard->GetEnemyInformation().SetLastPosition(c.aimedFrom, Vec3{0.0f, 0.0f, 0.0f});
        guard->GetEnemyInformation().SetFlags(EI_KNOW_POSITION | EI_SEE | EI_IN_VIEW);
        SeedRandom(7);
        Frames(2);
        if (guard->GetCurrentTaskType() != TASK_SMART_FIGHT) {
            ASSERT_NE(guard->GetTasks().RunTask(TASK_SMART_FIGHT), -1);
            guard->GetTasks().UpdateSchedule();
        }
        auto* fight = dynamic_cast<TaskSmartFight*>(guard->GetTopTask());
        ASSERT_NE(fight, nullptr);
        ASSERT_TRUE(fight->SetState(TaskSmartFight::STATE_SHOOT));
        ASSERT_TRUE(fight->GetSituationFlags() & SITUATION_PLAYER_AIMING);
        std::string states;
        int32_t shown = -1;
        bool gaveWay = false;
        bool onlyShot = true;
        for (int frame = 0; frame < 45; ++frame) {  // 1.5 s of the rifle's 5 s of shooting
            player->SetPosition(c.aimedFrom, &back);
            Frames(1);
            player->SetHealth(100);
            ASSERT_EQ(guard->GetTopTask(), fight) << states;
            const int32_t state = fight->GetState();
            gaveWay = gaveWay || state == TaskSmartFight::STATE_ESCAPE_MANEUVER;
            onlyShot = onlyShot && state == TaskSmartFight::STATE_SHOOT;
            if (state != shown)
                states += std::string(TaskSmartFight::SmartStateName(state)) + " ";
            shown = state;
        }
        EXPECT_EQ(gaveWay, c.givesWay) << states;
        if (!c.givesWay) {
            EXPECT_TRUE(onlyShot) << states;
        }
        if (guard->GetCurrentTaskType() == TASK_SMART_FIGHT)
            guard->GetTasks().FinishTask(0);
        guard->GetTasks().UpdateSchedule();
    }
}

// The level's load makes what the first fight and the first scripted step
// of an NPC use: neither builds anything in a frame of play.
class DemoLevelStart : public AITest::DemoLevelFixture {};

TEST_F(DemoLevelStart, TheFightGraphsAndTheStepParserAreMadeWithTheLevel)
{
    const size_t before = mallinfo2().uordblks;
    for (int32_t difficulty = 0; difficulty < FightTransitionGraph::LEVELS; ++difficulty)
        FightTransitionGraph::Get(difficulty);
    GetActionBuilder();
    EXPECT_EQ(mallinfo2().uordblks, before);
}

}  // namespace
