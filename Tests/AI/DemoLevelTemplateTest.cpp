// What the property template of a demo NPC makes of him, as his brain tells
// the AI: his group ("Mask") picks him out of the searches and tells the
// voices with whom he shares what he knows; the template's flags make him a
// guard to the voices, leave him out of the level's mood or deaf to the
// noise of a fight.
#include "AI/framework/AIManager.h"
#include "AI/framework/ActorProperties.h"
#include "AI/brain/LogicManager.h"
#include "AI/tasks/MovementTasks.h"
#include "AI/navigation/PathManager.h"
#include "AI/perception/RoomAnalyzer.h"
#include "AI/framework/TacticalWorld.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/SoundSystem.h"
#include "DemoLevelFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace Vask;

// Situation bits of a voice, named as the keys of the samples.
constexpr uint32_t VOICE_TACTICAL_GROUP = 1u << 2;      // "TacticalGroup"
constexpr uint32_t VOICE_CAN_SYNCHRONIZE = 1u << 5;     // "CanSynchronize"
constexpr uint32_t VOICE_RECEIVER_ONE_MASK = 1u << 14;  // "ReceiverOneMask"
constexpr uint32_t VOICE_RECEIVER_GUARD = 1u << 15;     // "ReceiverGuard"

using Names = std::set<std::string>;

class DemoLevelTemplate : public AITest::DemoLevelFixture {
protected:
    void SetUp() override
    {
        AITest::DemoLevelFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        level->SetPlayer(Object("Farmer"));
        manager->InitPlayer();
    }
    const AIActorProperties* Template(const char* name) const
    {
        return manager->GetActorPropertiesList().Find(name);
    }
    uint32_t Group(const char* name) const { return manager->GetActorPropertiesList().GetGroupBits(name); }
    static Names NamesOf(AIActor* const* brains, int32_t n)
    {
        Names names;
        for (int32_t i = 0; i < n; ++i)
            names.insert(brains[i]->GetName());
        return names;
    }
    Names Collected(uint32_t mask) const
    {
        AIActor* out[32] = {};
        return NamesOf(out, manager->CollectBrains(out, 32, 0, -1, -1, mask, 0, -1));
    }
    Names FoundNear(uint32_t flags) const
    {
        AIActor* out[32] = {};
        return NamesOf(out, manager->FindObjectsNear(Vec3{0.0f, 0.0f, 0.0f}, 1000.0f, 200.0f, out, 32, flags,
                                                     nullptr, nullptr, nullptr));
    }
};

// The guards carry the soldiers' group, the officer the officers' (the
// third group of the file, bit 4): the searches by group find them so.
TEST_F(DemoLevelTemplate, TheSearchesFindTheBrainsByTheGroupOfTheirTemplate)
{
    NPCBrain* guard1 = Brain("Guard1");
    NPCBrain* guard2 = Brain("Guard2");
    NPCBrain* officer = Brain("Officer");
    ASSERT_TRUE(guard1 && guard2 && officer);
    ASSERT_EQ(Group("Soldier"), 1u);
    ASSERT_EQ(Group("Officer"), 4u);
    EXPECT_EQ(guard1->GetMaskWord(), Group("Soldier"));
    EXPECT_EQ(guard2->GetMaskWord(), Group("Soldier"));
    EXPECT_EQ(officer->GetMaskWord(), Group("Officer"));

    EXPECT_EQ(FoundNear(AI_FIND_PROPERTY_MASK_4), Names{"Officer"});
    const struct Case {
        const char* what;
        uint32_t mask;
        Names found;
    } cases[] = {
        {"every group", 0xFFFFFFFFu, {"Guard1", "Guard2", "Officer"}},
        {"soldiers", Group("Soldier"), {"Guard1", "Guard2"}},
        {"civilians", Group("Civilian"), {}},
        {"officers", Group("Officer"), {"Officer"}},
        {"soldiers and officers", Group("Soldier") | Group("Officer"), {"Guard1", "Guard2", "Officer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Collected(c.mask), c.found);
    }
}

// A voice to a receiver of the speaker's group may pass on what the
// speaker knows; soldiers and the officer are guards to the voices. Without
// a receiver the speaker's tactical neighbours count: with the three in the
// hall, the hall guard has the yard guard of his own group among them, the
// officer only soldiers.
TEST_F(DemoLevelTemplate, TheVoicesTellTheSpeakersGroupAndTheGuards)
{
    SoundSystem* voices = manager->GetSoundSystem();
    ASSERT_NE(voices, nullptr);
    const uint32_t told = VOICE_CAN_SYNCHRONIZE | VOICE_RECEIVER_ONE_MASK | VOICE_RECEIVER_GUARD;
    const struct Case {
        const char* speaker;
        const char* receiver;
        uint32_t situation;
    } cases[] = {
        {"Guard1", "Guard2", VOICE_CAN_SYNCHRONIZE | VOICE_RECEIVER_ONE_MASK | VOICE_RECEIVER_GUARD},
        {"Guard1", "Officer", VOICE_RECEIVER_GUARD},
        {"Officer", "Guard2", VOICE_RECEIVER_GUARD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.speaker) + " to " + c.receiver);
        EXPECT_EQ(voices->ComputeSituation(Brain(c.speaker), Brain(c.receiver)) & told, c.situation);
    }

    // The three together in the hall.
    NPCBrain* guard2 = Brain("Guard2");
    NPCBrain* officer = Brain("Officer");
    const struct Place {
        const char* name;
        Vec3 at;
    } places[] = {
        {"Guard1", {-60.0f, 0.0f, -20.0f}},
        {"Guard2", {-50.0f, 0.0f, -20.0f}},
        {"Officer", {-40.0f, 0.0f, -10.0f}},
    };
    for (const Place& p : places) {
        StandWithoutGravity(Brain(p.name));
        static_cast<BaseActor*>(Object(p.name))->SetPosition(p.at, nullptr);
    }
    Frames(30);
    AIActor* mates[8] = {};
    ASSERT_EQ(NamesOf(mates, guard2->GetTacticalMates(mates, 8)), (Names{"Guard1", "Officer"}));
    const uint32_t group = VOICE_TACTICAL_GROUP | VOICE_CAN_SYNCHRONIZE;
    EXPECT_EQ(voices->ComputeSituation(guard2, nullptr) & group, group);
    ASSERT_GT(officer->GetTacticalMates(mates, 8), 0);
    EXPECT_EQ(voices->ComputeSituation(officer, nullptr) & group, VOICE_TACTICAL_GROUP);
}

// A blow heard nearby alarms a soldier, and the level's mood with him. The
// sentry's template makes him deaf to the noise of a fight, not to a
// stone; the civilians' template leaves an alarmed NPC out of the mood.
TEST_F(DemoLevelTemplate, TheTemplatesFlagsDecideWhoHearsAFightAndWhoMakesTheMood)
{
    ASSERT_NE(g_LogicManager, nullptr);
    ASSERT_TRUE(Template("Sentry") && Template("Civilian"));
    const struct Case {
        const char* brain;
        const char* properties;
        int32_t graph;
        Vec3 at;  // within 30 of the brain and of no one else
        bool hears;
        bool moody;
    } cases[] = {
        {"Guard1", "Sentry", 1, {-90.0f, 5.0f, -25.0f}, false, false},
        {"Officer", "Civilian", 2, {-40.0f, 5.0f, 70.0f}, true, false},
        {"Guard2", "Soldier", 1, {-45.0f, 5.0f, -10.0f}, true, true},
    };
    for (const Case& c : cases) {
        NPCBrain* brain = Brain(c.brain);
        ASSERT_NE(brain, nullptr);
        brain->ChangeLogic(Template(c.properties), g_LogicManager->GetBuiltIn(c.graph));
    }
    Frames(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.brain) + " as " + c.properties);
        NPCBrain* brain = Brain(c.brain);
        ASSERT_FALSE(brain->IsAsleep());
        manager->AddSound(c.at, 30.0f, 4);
        Frames(3);
        EXPECT_EQ(brain->Senses().hearingType == 4, c.hears);
        EXPECT_EQ(brain->GetAttention() == ATTENTION_ALARM, c.hears);
        EXPECT_EQ(manager->GetLevelInfo().frameMood > 0, c.moody);
    }
    // The sentry still hears a stone thrown near him.
    NPCBrain* sentry = Brain("Guard1");
    manager->AddSound(cases[0].at, 30.0f, 10);
    Frames(3);
    EXPECT_EQ(sentry->Senses().hearingType, 10);
}

// A walk to a point that counts the area notices that reach it; it is
// deleted, not pooled.
class NoticedWalk : public TaskMovePath {
public:
    NoticedWalk(NPCBrain* brain, const Vec3& to, int* notices)
        : TaskMovePath(brain, -1, TASK_MOVE_PATH), m_vTo(to), m_pNotices(notices)
    {
    }
    void Release() override { delete this; }
    void Start() override
    {
        TaskMovePath::Start();
        RequestPath(m_vTo, 0);
    }
    void OnMoveNotice() override { ++*m_pNotices; }

private:
    Vec3 m_vTo;
    int* m_pNotices;
};

// A guard walks across the store, which takes two. While he walks, the
// store is the room he is heading for; once the hall guard and the officer
// stand in it too, the store holds as many of his neighbours as it takes,
// and their notice reaches his walk. With the officer out in the kitchen
// there is a place left, and no notice.
TEST_F(DemoLevelTemplate, ANeighboursAreaNoticeReachesAWalkIntoAFullRoom)
{
    auto* rooms = manager->GetComponentAs<RoomAnalyzer>(AI_ROOM_ANALYZER);
    ASSERT_NE(rooms, nullptr);
    const int32_t store = TacticalRoomAt(manager, Vec3{30.0f, 1.0f, 70.0f});
    ASSERT_NE(store, -1);
    ASSERT_EQ(rooms->GetRoomCapacity(store), 2);
    NPCBrain* walker = Brain("Guard1");
    ASSERT_TRUE(walker && Brain("Guard2") && Brain("Officer"));
    const auto place = [&](const char* name, const Vec3& at) {
        StandWithoutGravity(Brain(name));
        static_cast<BaseActor*>(Object(name))->SetPosition(at, nullptr);
    };
    place("Guard1", {24.0f, 0.0f, 48.0f});
    place("Guard2", {20.0f, 0.0f, 80.0f});
    const struct Case {
        const char* what;
        Vec3 officer;
        Vec3 to;
        int notices;
    } cases[] = {
        {"a place left", {30.0f, 0.0f, 0.0f}, {36.0f, 0.0f, 56.0f}, 0},
        {"the store full", {45.0f, 0.0f, 85.0f}, {24.0f, 0.0f, 48.0f}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        place("Officer", c.officer);
        Frames(10);
        EXPECT_EQ(walker->GetTargetRoom(), -1);
        int notices = 0;
        walker->GetTasks().PushTask(TASK_MOVE_PATH, new NoticedWalk(walker, c.to, &notices));
        walker->GetTasks().UpdateSchedule();
        ASSERT_EQ(walker->GetCurrentTaskType(), TASK_MOVE_PATH);
        bool headingIn = false;
        for (int frame = 0; frame < 150 && walker->GetCurrentTaskType() == TASK_MOVE_PATH; ++frame) {
            Frames(1);
            headingIn = headingIn || walker->GetTargetRoom() == store;
        }
        EXPECT_NE(walker->GetCurrentTaskType(), TASK_MOVE_PATH);
        EXPECT_TRUE(headingIn);
        // Standing again, he heads nowhere.
        Frames(3);
        EXPECT_EQ(walker->GetTargetRoom(), -1);
        EXPECT_EQ(notices, c.notices);
    }
}

}  // namespace
