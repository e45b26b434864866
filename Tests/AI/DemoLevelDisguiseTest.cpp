// The player's disguise on the demo level as the game runs it: the real
// player actor in a German officer's uniform, the demo's weapons with their
// nation codes and the real guards' brains judged by the level's camouflage
// analyzer.
#include "AI/AIPlayer.h"
#include "AI/CamouflageAnalyzer.h"
#include "AI/RiskLevelAnalyzer.h"
#include "DemoLevelFixture.h"
#include "Game/BaseCombatActor.h"
#include "Game/ItemTemplateFamilies.h"
#include "Game/ObjectTemplate.h"
#include "Game/Items.h"

#include <gtest/gtest.h>

namespace {

using namespace Vask;

class DemoLevelDisguiseTest : public AITest::DemoLevelFixture {};

TEST_F(DemoLevelDisguiseTest, AGermanUniformHidesThePlayerUntilHeCarriesABritishRifle)
{
    RegisterTemplateFamilies();
    ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Weapons.vaskvs"));
    // The villager by the shed plays the player, so that the AI has one.
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    Frames(10);
    auto* player = dynamic_cast<BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(player, nullptr);
    auto* analyzer = manager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER);
    ASSERT_NE(analyzer, nullptr);
    ASSERT_NE(manager->GetComponentAs<RiskLevelAnalyzer>(AI_RISK_LEVEL_ANALYZER), nullptr);

    // The officer's uniform, as putting on clothes leaves the actor: its
    // kind German officer. The AI takes the new form after its delay.
    player->SetActorKind(ACTOR_NATION_GERMAN | ACTOR_TYPE_OFFICER);
    Frames(60);
    ASSERT_TRUE(manager->GetAIPlayer()->IsCamouflaged());
    EXPECT_EQ(manager->GetAIPlayer()->GetFormLevel(), ACTOR_TYPE_OFFICER);
    EXPECT_EQ(analyzer->GetPlayerFacts().formCode, static_cast<uint32_t>(ACTOR_NATION_GERMAN | ACTOR_TYPE_OFFICER));
    // The demo's guards are German soldiers: the German nation is the
    // level's.
    EXPECT_NE(analyzer->GetNationMask() & (1u << 2), 0u);
    const uint32_t weaponBit = 1u << DM_MOVE_WITH_OPPOSITE_WEAPON;

    // A German rifle on his shoulder gives nothing away; a British one does.
    const struct {
        const char* weapon;
        bool givesAway;
    } cases[] = {{"Rifle", false}, {"BritishRifle", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weapon);
        auto* rifle = dynamic_cast<BaseCombatWeapon*>(level->CreateItem(c.weapon, "Weapon", nullptr));
        ASSERT_NE(rifle, nullptr);
        if (BaseCombatWeapon* old = player->TakeWeaponFromSlot(WEAPON_SLOT_SHOULDER))
            old->Destroy();
        ASSERT_TRUE(player->PutWeaponIntoSlot(WEAPON_SLOT_SHOULDER, rifle));
        Frames(2);
        const DisguiseWeapon& shoulder = analyzer->GetPlayerFacts().shoulder;
        EXPECT_TRUE(shoulder.present);
        EXPECT_EQ(shoulder.weaponClass, WEAPON_CLASS_RIFLE);
        EXPECT_EQ((analyzer->GetApplicableMethods() & weaponBit) != 0, c.givesAway);
        uint32_t messages = 0;
        EXPECT_EQ(analyzer->GetMessageMethods(&messages) && (messages & weaponBit), c.givesAway);
    }
}

}  // namespace
