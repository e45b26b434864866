// Whom a room guard stops may depend on what the player wears: on the demo
// level, when the player's new clothes are taken by the AI, every guard of a
// room asks the level script's "CheckNeedStop" again, and no other NPC is
// asked.
#include "AI/perception/AIPlayer.h"
#include "DemoLevelScriptFixture.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseCombatActor.h"

#include <gtest/gtest.h>

namespace {

using namespace Vask;

class DemoLevelGuardStop : public AITest::DemoLevelScriptFixture {};

TEST_F(DemoLevelGuardStop, AChangeOfClothesAsksTheRoomGuardsWhomToStopAgain)
{
    NPCBrain* guard = Brain("Guard2");
    ASSERT_NE(guard, nullptr);
    guard->SetBrainFlags(guard->GetBrainFlags() | BRAIN_GUARD_ROOM);
    Run("function Level.CheckNeedStop(actor)\n"
        "    Level.asked = (Level.asked or '') .. Entity.GetName(actor) .. ';'\n"
        "    return Level.stopOfficers == true\n"
        "end");
    auto* player = dynamic_cast<BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(player, nullptr);
    const int32_t ownKind = player->GetActorKind();
    const struct Case {
        int32_t kind;
        const char* script;
        bool stop;
    } cases[] = {
        {ACTOR_NATION_GERMAN | ACTOR_TYPE_OFFICER, "Level.stopOfficers = true", true},
        {ownKind, "Level.stopOfficers = false", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Run(c.script);
        Run("Level.asked = ''");
        player->SetActorKind(c.kind);
        Frames(60);
        EXPECT_EQ(Eval("Level.asked"), "Guard2;");
        EXPECT_EQ(guard->Guard().GetStop(), c.stop);
    }
}

}  // namespace
