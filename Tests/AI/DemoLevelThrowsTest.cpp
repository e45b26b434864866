// Things thrown on the demo level, through the real level and its real AI
// manager: a stone or a knife thrown at the yard guard strikes him (his
// brain hears of it, a knife wounds, a stone at the head knocks him out),
// and the agent's pistol in hand goes out of sight while he throws a
// grenade.
#include "AI/perception/AIMemory.h"
#include "AI/brain/NPCBrain.h"
#include "Core/MemoryStreamWriter.h"
#include "DemoLevelFixture.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/items/Items.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Vask;

// The demo's data has no stone, and its agent throws no knife: a stone of
// the equipment's throwable kind, and two throwers of the agent's body and
// hands, one who lets a stone go at the grenade throw's Throw_Bomb
// notification, one who throws his knife there.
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
        const char* const throwers[][2] = {{"Thrower", "ThrowStone = \"Throw_Bomb\";"},
                                           {"KnifeThrower", "KnifeThrow = \"Throw_Bomb\"; ThrowKnifeNotify = \"Throw_Bomb\";"}};
        for (const auto& [name, events] : throwers) {
            const std::string text = std::string(R"(root { templateClass = "Actor"; Actor ")") + name + R"(" {
                Class = "Combat";
                Render { model = "Models\\agent.smf"; }
                Tags { Torso = "spine01"; Head = "head"; Pistol = "pistol"; Knife = "knife"; Hand = "hand"; }
                Animation { StateMachine = "Models\\agent.statemachine.vaskvs"; Events { )" +
                                     events + R"( Weapon { } } }
                Properties { Type = "Soldier"; Nation = "British"; PlayerFriend = true; }
                Physics { Collision { default { offset = 0.0, 9.0, 0.0; radius = 4.0, 9.0, 4.0; } } gravity = 1.0; }
            } })";
            const std::string file = data.Put(std::string(name) + ".vaskvs", text);
            ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, file.c_str()));
        }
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

// The thrower, the player, on the boards east of the house throws at the
// yard guard 40 north of him, held where he stands and facing him: a stone
// at his chest he takes for a thing thrown at him (a collision record); a
// stone at his head knocks him out, and his brain hears of nothing; a
// knife in his calf wounds him without bringing him down, and stays in his
// mind as a danger (of a grenade's code).
TEST_F(DemoLevelThrows, AThrownStoneOrKnifeThatStrikesTheGuardReachesHisBrain)
{
    enum class Thing { Stone, Knife };
    enum class Outcome { Felt, KnockedOut, Wounded };
    const struct Case {
        const char* name;
        Thing thing;
        Vec3 aim;  // from the guard's feet
        Outcome outcome;
    } cases[] = {
        {"a stone at his chest", Thing::Stone, {0.0f, 12.0f, 0.0f}, Outcome::Felt},
        {"a stone at his head", Thing::Stone, {0.0f, 17.5f, 0.0f}, Outcome::KnockedOut},
        {"a knife in his calf", Thing::Knife, {-1.0f, 3.0f, 0.0f}, Outcome::Wounded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAgain();
        g_ActorCombatLink.Install(GetCombatActorLink());
        CreationParams params = level->GetDefaultParams();
        params.position = Vec3{232.0f, 0.02f, 25.0f};
        params.yaw = 0.0f;
        const bool stone = c.thing == Thing::Stone;
        auto* thrower =
            dynamic_cast<BaseCombatActor*>(level->CreateActor(stone ? "Thrower" : "KnifeThrower", &params, "Thrower"));
        ASSERT_NE(thrower, nullptr);
        level->SetPlayer(thrower);
        manager->InitPlayer();
        NPCBrain* guard = Brain("Guard1");
        ASSERT_NE(guard, nullptr);
        auto* guardBody = static_cast<BaseActor*>(guard->GetGameEntity());
        guardBody->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        const float south = 0.0f;
        const Vec3 guardAt{232.0f, 0.02f, 65.0f};
        const auto held = [&](int frames) {
            for (int i = 0; i < frames; ++i) {
                guardBody->SetPosition(guardAt, &south);
                Frames(1);
            }
        };

        BaseItem* thrown = nullptr;
        int32_t pouch = -1;
        if (stone) {
            thrown = level->CreateItem("Stone", "Equipment", &params);
            pouch = thrower->Inventory().FindFreeItemSlot();
            ASSERT_TRUE(thrown && thrower->Inventory().SetItemSlot(pouch, thrown));
        } else {
            BaseCombatWeapon* knife = Weapon("Knife");
            thrown = knife;
            ASSERT_TRUE(knife && thrower->PutWeaponIntoSlot(WEAPON_SLOT_KNIFE, knife));
            thrower->SelectWeapon(WEAPON_SLOT_KNIFE, 0);
            ASSERT_TRUE(FramesUntil([&] { return thrower->GetWeaponInHands() == knife; }, 3.0f));
        }
        held(30);
        ASSERT_FALSE(guard->IsAsleep());
        ASSERT_EQ(guard->GetMemory()->Count(TYPE_INFO_ITEM_COLLIDE), 0);

        const Vec3 eye = thrower->GetModelNode().GetWorldPosition() + Vec3{0.0f, 16.0f, 0.0f};
        Vec3 aim = guardAt + c.aim - eye;
        aim.Normalize();
        thrower->SetAimPoint(&eye);
        thrower->SetAimDirection(aim);
        ASSERT_TRUE(stone ? thrower->HandWork().ThrowEquipmentFromSlot(pouch, 1.0f) : thrower->HandWork().StartKnifeThrow(1.0f));
        bool released = false;
        Vec3 firstSeen;
        for (int i = 0; i < 60 && !(released && level->Items().GetFlyingItemCount() == 0); ++i) {
            held(1);
            if (!released && thrown->IsInWorld() && !thrown->GetOwner()) {
                released = true;
                firstSeen = thrown->GetModelNode().GetWorldPosition();
            }
        }
        ASSERT_TRUE(released) << "let go at the throw's notification";
        // From his hand (a frame's flight on), not from the world's origin.
        EXPECT_LT(Distance(firstSeen, params.position + Vec3{0.0f, 10.0f, 0.0f}), 16.0f);
        ASSERT_EQ(level->Items().GetFlyingItemCount(), 0) << "its flight over";
        held(1);

        const bool down = (guardBody->GetStateFlags() & ACTOR_DOWN) != 0;
        const bool felt = guard->GetMemory()->Count(TYPE_INFO_ITEM_COLLIDE) > 0;
        switch (c.outcome) {
        case Outcome::Felt:
            EXPECT_TRUE(felt) << "struck by a thrown thing";
            EXPECT_FALSE(down);
            break;
        case Outcome::KnockedOut:
            EXPECT_NE(guardBody->GetStateFlags() & ACTOR_KNOCKED_OUT, 0u) << "knocked out";
            EXPECT_TRUE(guardBody->GetStateFlags2() & ACTOR2_DOWNED_BY_PLAYER);
            EXPECT_FALSE(felt);
            break;
        case Outcome::Wounded:
            EXPECT_LT(guardBody->GetHealth(), 255) << "wounded";
            EXPECT_FALSE(down);
            EXPECT_TRUE(guard->GetMemory()->Contains(TYPE_INFO_GRENADE, thrown, false)) << "struck by a weapon";
            break;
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
    const int32_t pouch = agent->Inventory().FindFreeItemSlot();
    ASSERT_TRUE(agent->Inventory().SetItemSlot(pouch, grenade));
    const Vec3 from = agent->GetModelNode().GetWorldPosition() + Vec3{0.0f, 16.0f, 0.0f};
    const Vec3 south{0.0f, 0.3f, -1.0f};
    agent->SetAimPoint(&from);
    agent->SetAimDirection(south * (1.0f / south.Length()));
    ASSERT_TRUE(agent->HandWork().ThrowFromSlot(pouch, 0.5f));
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
