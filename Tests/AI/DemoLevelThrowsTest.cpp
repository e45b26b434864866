// Things thrown on the demo level, through the real level and its real AI
// manager: a thrown stone and a thrown grenade that strike the yard guard
// reach his brain, and the agent's pistol in hand goes out of sight while
// he throws a grenade.
#include "AI/perception/AIMemory.h"
#include "AI/brain/NPCBrain.h"
#include "Core/MemoryStreamWriter.h"
#include "DemoLevelFixture.h"
#include "Game/ActorCombatLink.h"
#include "Game/BaseActor.h"
#include "Game/BaseCombatActor.h"
#include "Game/ItemTemplateFamilies.h"
#include "Game/Items.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Vask;

// The demo's data has no stone: a stone of the equipment's throwable kind.
class DemoLevelThrows : public AITest::DemoLevelFixture {
protected:
    void LoadMoreTemplates() override
    {
        ASSERT_NO_FATAL_FAILURE(LoadWeaponTemplates());
        const std::string stone = data.Put("Stone.vaskvs", R"(root { templateClass = "Equipment";
            Equipment "Stone" { class = "TE"; model = "Models\\Items\\magazine.smf"; Weight = 0.5; Capacity = 1;
                Tessellate = false;
                Physics { collision { class = "box"; sides = 1.0, 1.0, 1.0; } weight = 2.0; } } })");
        ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, stone.c_str()));
    }
    void TearDown() override
    {
        g_ActorCombatLink.Install(nullptr);
        DemoLevelFixture::TearDown();
    }
    BaseCombatWeapon* Weapon(const char* name)
    {
        CreationParams params = level->GetDefaultParams();
        return dynamic_cast<BaseCombatWeapon*>(level->CreateItem(name, "Weapon", &params));
    }
};

// The farmer, the player, on the boards east of the house throws at the
// yard guard 40 north of him: the thing leaves his hand as a throw lets
// it go (in the world, flying at the guard's chest, his own node out of
// its way) and is watched in flight by the level. A stone that strikes
// the guard he takes for a thing thrown at him (a collision record); a
// grenade (not yet armed) that strikes him stays in his mind as a danger
// of its own.
TEST_F(DemoLevelThrows, AThrownStoneAndAThrownGrenadeThatStrikeTheGuardReachHisBrain)
{
    for (const char* what : {"a stone", "a grenade"}) {
        SCOPED_TRACE(what);
        const bool stone = std::string(what) == "a stone";
        if (!stone)
            StartAgain();
        g_ActorCombatLink.Install(GetCombatActorLink());
        BaseActor* farmer = FarmerAsPlayer();
        ASSERT_NE(farmer, nullptr);
        NPCBrain* guard = Brain("Guard1");
        ASSERT_NE(guard, nullptr);
        auto* guardBody = static_cast<BaseActor*>(guard->GetGameEntity());
        guardBody->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        const float south = 0.0f;
        const Vec3 guardAt{232.0f, 0.02f, 65.0f};
        const Vec3 farmerAt{232.0f, 0.02f, 25.0f};
        for (int i = 0; i < 30; ++i) {
            guardBody->SetPosition(guardAt, &south);
            farmer->SetPosition(farmerAt, nullptr);
            Frames(1);
        }
        ASSERT_FALSE(guard->IsAsleep());
        ASSERT_EQ(guard->GetMemory()->Count(TYPE_INFO_ITEM_COLLIDE), 0);

        CreationParams params = level->GetDefaultParams();
        BaseItem* thrown = stone ? static_cast<BaseItem*>(level->CreateItem("Stone", "Equipment", &params))
                                 : static_cast<BaseItem*>(Weapon("F1"));
        ASSERT_NE(thrown, nullptr);
        const Vec3 hand = farmerAt + Vec3{0.0f, 14.0f, 0.0f};
        Vec3 velocity = guardAt + Vec3{0.0f, 12.0f, 0.0f} - hand;
        velocity = velocity * (200.0f / velocity.Length());
        thrown->PlaceInWorld(hand, &velocity, nullptr, 0);
        thrown->SetCollisionFilter(true, &farmer->GetModelNode());
        if (stone)
            static_cast<Equipment*>(thrown)->m_bThrown = true;
        else
            static_cast<BaseCombatWeapon*>(thrown)->m_bThrownByPlayer = true;
        level->AddFlyingItem(thrown);
        ASSERT_EQ(level->GetFlyingItemCount(), 1);
        for (int i = 0; i < 30 && level->GetFlyingItemCount() > 0; ++i) {
            guardBody->SetPosition(guardAt, &south);
            Frames(1);
        }
        EXPECT_EQ(level->GetFlyingItemCount(), 0) << "its flight over";
        Frames(1);
        if (stone) {
            EXPECT_GT(guard->GetMemory()->Count(TYPE_INFO_ITEM_COLLIDE), 0) << "struck by a thrown thing";
        } else {
            EXPECT_TRUE(guard->GetMemory()->Contains(TYPE_INFO_GRENADE, thrown, false)) << "struck by a weapon";
        }
    }
}

// The player with his pistol drawn throws a grenade: the pistol goes out
// of sight as the throw begins and is back in his hand when it ends. A
// game saved in the middle of the throw comes back with the pistol in
// sight (a load does not go on with the throw).
TEST_F(DemoLevelThrows, APistolInHandIsOutOfSightThroughAGrenadeThrow)
{
    g_ActorCombatLink.Install(GetCombatActorLink());
    CreationParams params = level->GetDefaultParams();
    params.position = Vec3{232.0f, 0.02f, 25.0f};
    params.yaw = 0.0f;
    auto* agent = dynamic_cast<BaseCombatActor*>(level->CreateActor("Player", &params, "Agent"));
    ASSERT_NE(agent, nullptr);
    level->SetPlayer(agent);
    manager->InitPlayer();
    BaseCombatWeapon* pistol = Weapon("Pistol");
    BaseCombatWeapon* grenade = Weapon("F1");
    ASSERT_TRUE(pistol && grenade);
    ASSERT_TRUE(agent->PutWeaponIntoSlot(WEAPON_SLOT_PISTOL, pistol));
    agent->SelectWeapon(WEAPON_SLOT_PISTOL, 0);
    ASSERT_TRUE(FramesUntil([&] { return agent->GetWeaponInHands() == pistol; }, 3.0f));
    Frames(30);
    ASSERT_FALSE(pistol->GetModelNode().IsHidden());
    const int32_t pouch = agent->FindFreeItemSlot();
    ASSERT_TRUE(agent->SetItemSlot(pouch, grenade));
    const Vec3 from = agent->GetModelNode().GetWorldPosition() + Vec3{0.0f, 16.0f, 0.0f};
    const Vec3 south{0.0f, 0.3f, -1.0f};
    agent->SetAimPoint(&from);
    agent->SetAimDirection(south * (1.0f / south.Length()));
    ASSERT_TRUE(agent->ThrowFromSlot(pouch, 0.5f));
    ASSERT_FALSE(pistol->GetModelNode().IsHidden()) << "until the hand lets go of it";
    ASSERT_TRUE(FramesUntil([&] { return pistol->GetModelNode().IsHidden(); }, 1.0f)) << "hidden";
    EXPECT_EQ(agent->GetWeaponInHands(), pistol);
    MemoryStreamWriter game;
    ASSERT_TRUE(level->SaveState(&game));
    bool released = false;
    ASSERT_TRUE(FramesUntil(
        [&] {
            released |= !grenade->GetOwner() && grenade->IsInWorld();
            return released && !pistol->GetModelNode().IsHidden();
        },
        2.0f))
        << "the grenade let go, the pistol shown again";
    EXPECT_EQ(agent->GetWeaponInHands(), pistol);

    GoOnFromTheSave(game.GetData());
    ASSERT_FALSE(HasFatalFailure());
    auto* loaded = dynamic_cast<BaseCombatActor*>(Object("Agent"));
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->GetWeaponInHands(), nullptr);
    EXPECT_EQ(loaded->GetWeaponInHands()->GetWeaponClass(), WEAPON_PISTOL);
    Frames(60);
    EXPECT_FALSE(loaded->GetWeaponInHands()->GetModelNode().IsHidden());
}

}  // namespace
