// A fight on the demo level as the game runs it: the real Level on the real
// terrain world, the level's AI manager, the guards' real brains and actors,
// and the villager playing a British soldier with a rifle in his hands.
#include "AI/AIPlayer.h"
#include "AI/NPCBrain.h"
#include "AI/TaskSmartFight.h"
#include "Core/Random.h"
#include "DemoLevelFixture.h"
#include "Game/ActorCombatLink.h"
#include "Game/ActorTemplate.h"
#include "Game/BaseActor.h"
#include "Game/BaseCombatActor.h"
#include "Game/ItemTemplateFamilies.h"
#include "Game/Items.h"
#include "Game/ObjectTemplate.h"
#include "Physics/ActorPhysics.h"

#include <gtest/gtest.h>

#include <cmath>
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
        g_ActorCombatLink.Install(nullptr);
        DemoLevelFixture::TearDown();
    }
};

// The hall's guard sees the player step into the lit hall with a rifle in
// his hands: his brain starts the smart fight, and the rounds his rifle
// fires strike the player's actor.
TEST_F(DemoLevelFight, AGuardWhoSeesTheArmedPlayerFightsAndHisShotsHitHim)
{
    RegisterTemplateFamilies();
    // The magazines first: a weapon takes its rounds' kind from its magazine.
    ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Magazines.vaskvs"));
    ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Weapons.vaskvs"));
    auto* player = dynamic_cast<BaseCombatActor*>(Object("Farmer"));
    ASSERT_NE(player, nullptr);
    level->SetPlayer(player);
    manager->InitPlayer();
    // A British soldier without disguise: the guards know him for an enemy
    // when they see him.
    player->SetActorKind(ACTOR_NATION_BRITISH | ACTOR_TYPE_SOLDIER);
    const uint8_t open = 0;
    manager->GetAIPlayer()->SetCamouflageState(&open);
    auto* rifle = dynamic_cast<BaseCombatWeapon*>(level->CreateItem("BritishRifle", "Weapon", nullptr));
    ASSERT_NE(rifle, nullptr);
    ASSERT_TRUE(player->PutWeaponIntoSlot(WEAPON_SLOT_SHOULDER, rifle));
    player->SelectWeapon(WEAPON_SLOT_SHOULDER, -1);
    Frames(3);
    NPCBrain* guard = Brain("Guard2");
    ASSERT_NE(guard, nullptr);
    // The guard's rifle: the level was loaded before the weapons' templates.
    auto* guardActor = dynamic_cast<BaseCombatActor*>(guard->GetGameEntity());
    ASSERT_NE(guardActor, nullptr);
    auto* guardRifle = dynamic_cast<BaseCombatWeapon*>(level->CreateItem("Rifle", "Weapon", nullptr));
    ASSERT_NE(guardRifle, nullptr);
    if (BaseCombatWeapon* old = guardActor->TakeWeaponFromSlot(WEAPON_SLOT_SHOULDER))
        old->Destroy();
    ASSERT_TRUE(guardActor->PutWeaponIntoSlot(WEAPON_SLOT_SHOULDER, guardRifle));
    const int32_t rounds = guardRifle->GetAmmo();
    // A sure shot, as the officer's "AI_FireAccurancy" 1 makes him.
    guard->SetFireAccuracy(1.0f);
    guardActor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    player->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;

    // The player steps into the lit hall 36 in front of the guard, who
    // turns his way.
    const Vec3 hall{-20.0f, 0.0f, 0.0f};
    player->SetPosition(hall, nullptr);
    const Vec3 post = guard->GetPosition();
    const float yaw = std::atan2(-(hall.x - post.x), -(hall.z - post.z));
    guardActor->SetPosition(post, &yaw);
    const uint8_t health = player->GetHealth();
    bool fought = false;
    SeedRandom(7);
    for (int second = 0; second < 40 && !(fought && player->GetHealth() < health); ++second) {
        Frames(30);
        fought = fought || guard->GetCurrentTaskType() == TASK_SMART_FIGHT;
    }
    EXPECT_TRUE(guard->GetEnemyInformation().GetFlags() & EI_SEE) << "the guard sees the player";
    EXPECT_TRUE(fought) << "the guard's top task: " << guard->GetTaskName(guard->GetCurrentTaskType());
    EXPECT_LT(guardRifle->GetAmmo(), rounds) << "the guard's rifle fired";
    EXPECT_LT(player->GetHealth(), health) << "the guard's rounds strike the player";
}

}  // namespace
