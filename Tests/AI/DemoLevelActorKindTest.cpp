// What kind of person an NPC of the demo level is, as its brain tells the
// AI: the actor's type (civilian, soldier, officer, major) picks the ranks
// out of a search around a point, and the class of the actor's template
// tells men from women in a conversation.
#include "AI/framework/AIManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tasks/TaskIdle.h"
#include "DemoLevelFixture.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseActor.h"
#include "Game/templates/CustomParams.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace Vask;

class DemoLevelActorKind : public AITest::DemoLevelFixture {
protected:
    // The names of the brains around the middle of the level that the
    // search with these flags keeps.
    std::set<std::string> Found(uint32_t flags) const
    {
        AIActor* out[32] = {};
        const int32_t n = manager->FindObjectsNear(Vec3{0.0f, 0.0f, 0.0f}, 1000.0f, 200.0f, out, 32, flags, nullptr,
                                                   nullptr, nullptr);
        std::set<std::string> names;
        for (int32_t i = 0; i < n; ++i)
            names.insert(out[i]->GetName());
        return names;
    }
};

// The search for the ranks keeps the officers and the majors: the demo's
// officer, not its two soldiers, whom a plain search finds as well. The
// guard's brain answers his actor's type as it is now, so the script or
// his clothes making him an officer or a civilian count at once.
TEST_F(DemoLevelActorKind, TheSearchForTheRanksKeepsOfficersAndMajors)
{
    NPCBrain* guard = Brain("Guard1");
    NPCBrain* officer = Brain("Officer");
    ASSERT_TRUE(guard && officer && Brain("Guard2"));
    EXPECT_EQ(guard->GetActorKind(), ACTOR_TYPE_SOLDIER);
    EXPECT_EQ(officer->GetActorKind(), ACTOR_TYPE_OFFICER);
    EXPECT_EQ(Found(0), (std::set<std::string>{"Guard1", "Guard2", "Officer"}));
    EXPECT_EQ(Found(AI_FIND_SOLDIERS_ONLY), (std::set<std::string>{"Officer"}));

    auto* actor = static_cast<BaseActor*>(guard->GetGameEntity());
    const struct Case {
        int32_t type;
        bool found;
    } cases[] = {
        {ACTOR_TYPE_CIVILIAN, false},
        {ACTOR_TYPE_SOLDIER, false},
        {ACTOR_TYPE_OFFICER, true},
        {ACTOR_TYPE_MAJOR, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        actor->SetActorKind(ACTOR_NATION_GERMAN | c.type);
        EXPECT_EQ(guard->GetActorKind(), c.type);
        EXPECT_EQ(Found(AI_FIND_SOLDIERS_ONLY).count("Guard1"), c.found ? 1u : 0u);
    }
}

// A conversation's topics for men only are open to every NPC but those
// whose template makes them a civilian or an enemy woman, whatever their
// type: the officer of the demo is a man as long as his template says
// nothing else.
TEST_F(DemoLevelActorKind, TheConversationTakesMenByTheClassOfTheTemplate)
{
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    NPCBrain* officer = Brain("Officer");
    ASSERT_NE(officer, nullptr);
    officer->GetTasks().RemoveAll(true);
    CustomParams job;
    ASSERT_TRUE(officer->RunIdleTask(&job));
    Frames(2);
    auto* idle = dynamic_cast<TaskIdle*>(officer->GetTopTask());
    ASSERT_NE(idle, nullptr);
    ActorTemplate* actorTemplate = static_cast<BaseActor*>(officer->GetGameEntity())->GetActorTemplate();
    ASSERT_NE(actorTemplate, nullptr);
    const int32_t ownClass = actorTemplate->m_Properties.npcClass;
    EXPECT_EQ(ownClass, 0);
    // Alone, every topic for groups and pairs alike is open (0x1, 0x2).
    const struct Case {
        const char* name;
        int32_t npcClass;
        uint32_t mask;
    } cases[] = {
        {"no class", 0, 0x7},
        {"CivMan", 1, 0x7},
        {"CivWoman", 2, 0x3},
        {"EnemyWoman", 3, 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        actorTemplate->m_Properties.npcClass = c.npcClass;
        EXPECT_EQ(idle->MemberMask(), c.mask);
    }
    actorTemplate->m_Properties.npcClass = ownClass;
}

}  // namespace
