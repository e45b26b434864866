// The follow-actor and find-player tasks on real brains of a real AI
// manager without waypoints: the follower's leash and gait, and the search's
// course from what the NPC knows of the player.
#include "AI/framework/AIManager.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/tasks/FindPlayerTask.h"
#include "AI/tasks/FollowActorTask.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/tactics/TacticalService.h"
#include "AI/framework/TaskTypeTable.h"
#include "AITestSupport.h"
#include "Game/templates/CustomParams.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

using namespace Vask;

namespace {

// Stands in for an NPC whose place and room a test writes straight into the fields. Ticking a
// brain doesn't change position, so distances stay exactly as the test set them.
class RoomCharacter : public NPCCharacter {
public:
    Vec3 GetPosition() const override { return position; }
    int32_t GetVisArea() const override { return room; }
    float GetWalkSpeed() const override { return 10.0f; }
    Vec3 position{0.0f, 0.0f, 0.0f};
    // Characters share room -1 until a test writes another number, so the leash for a leader in
    // the same room applies first.
    int32_t room = -1;
};

// The tactical service of these tests: a position 50 east of the centre.
class EastTactics final : public TacticalService {
public:
    using TacticalService::TacticalService;
    Vec3 FindPosition(const Vec3& centre, AIActor*, uint32_t flags, float, float, float, float, bool) override
    {
        lastFilter = flags;
        return centre + Vec3{50.0f, 0.0f, 0.0f};
    }
    // Holds the flags of the latest request alone, so a test has to read it before another search
    // asks for a position.
    uint32_t lastFilter = 0;
};

class EastFactory final : public AIComponentFactory {
public:
    using AIComponentFactory::AIComponentFactory;
    // The pointer is kept on the way out so that tests can read lastFilter. It stays null until
    // the service has been requested.
    AIComponent* CreateTacticalService() override { return tactics = new EastTactics(GetManager()); }
    EastTactics* tactics = nullptr;
};

// Builds a real manager around the test factory and drives its brains by hand. Tests add NPCs with
// Add, start a task, then move the clock and tick through Seconds or update the task directly.
class FollowFindTest : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AITest::AIClockTest::SetUp();
        types.Init();
        g_opTaskTypeTable = &types;
        // The components are made for the manager's address before it exists.
        place = ::operator new(sizeof(AIManager));
        // The cast address points at raw storage here, so it may be stored but not used as a
        // manager yet. The placement new below builds the manager at this same address, which
        // makes the factory's pointer good.
        factory = new EastFactory(static_cast<AIManager*>(place));
        manager = new (place) AIManager(&level, factory);
    }
    // Takes things down in reverse: brains leave while the manager still lives, then the manager's
    // destructor is called by hand because placement new built it, and only then is the raw
    // storage released. The characters are members and outlive all of this, as the brains point to
    // them.
    void TearDown() override
    {
        for (NPCBrain* brain : brains)
            manager->RemoveBrain(brain, nullptr);
        manager->~AIManager();
        ::operator delete(place);
        g_opTaskTypeTable = nullptr;
        AITest::AIClockTest::TearDown();
    }
    NPCBrain& Add(const Vec3& at)
    {
        characters.push_back(std::make_unique<RoomCharacter>());
        characters.back()->position = at;
        auto* brain = new NPCBrain(characters.back().get(), nullptr, "npc");
        EXPECT_TRUE(brain->Init(manager, static_cast<const CustomParams*>(nullptr)));
        manager->AddBrain(brain);
        brains.push_back(brain);
        return *brain;
    }
    // Moves the clock on in steps of 0.1 and ticks the brains after each step, in the order they
    // were added. Seconds(1.2f) makes twelve rounds.
    void Seconds(float seconds)
    {
        for (float t = 0.0f; t < seconds; t += 0.1f) {
            g_fAITime += 0.1f;
            for (NPCBrain* brain : brains)
                brain->Tick();
        }
    }
    // Creates the task, sets it up and only then pushes it, so the schedule never sees it without
    // a leader. The offset (0, 0, -20) has length 20, the number the leash cases are worked from.
    TaskFollowActor& Follow(NPCBrain& follower, NPCBrain& leader, CustomParams* params = nullptr)
    {
        auto* task = dynamic_cast<TaskFollowActor*>(follower.CreateTaskOfType(TASK_FOLLOW_ACTOR, -1));
        EXPECT_NE(task, nullptr);
        task->Setup(leader.GetCharacter(), 0.0f, 0.0f, -20.0f);
        if (params)
            task->ReadParams(params);
        follower.GetTasks().PushTask(TASK_FOLLOW_ACTOR, task);
        follower.GetTasks().UpdateSchedule();
        return *task;
    }

    AITest::RecordingLevel level;
    TaskTypeTable types;
    LogicManager logic;
    void* place = nullptr;
    EastFactory* factory = nullptr;
    AIManager* manager = nullptr;
    // Held by unique_ptr so that a character's address, which its brain received, stays the same
    // when the vector grows.
    std::vector<std::unique_ptr<RoomCharacter>> characters;
    std::vector<NPCBrain*> brains;
};

TEST_F(FollowFindTest, TheFollowersLeashDependsOnTheOffsetTheRoomAndTheHeight)
{
    NPCBrain& leader = Add({0.0f, 0.0f, 0.0f});
    NPCBrain& follower = Add({0.0f, 0.0f, 10.0f});
    TaskFollowActor& follow = Follow(follower, leader);
    ASSERT_EQ(follow.GetState(), TaskFollowActor::STATE_IDLE);
    // The leader was added first, so index 0 is the leader; the follower stays at z = 10.
    RoomCharacter& target = *characters[0];
    // From idle, with the offset's length 20 (no straight way here).
    struct Case {
        float distance;
        int32_t state;
    };
    // Distance 10 is inside the offset, 30 lies between once and twice the offset, and 45 is
    // beyond twice. ChooseState is asked directly with no tick between, so each case is judged
    // from idle.
    for (const Case& c : {Case{10.0f, TaskFollowActor::STATE_IDLE}, Case{30.0f, TaskFollowActor::STATE_FOLLOW_ACTOR},
                          Case{45.0f, TaskFollowActor::STATE_ARRIVE_ACTOR}}) {
        target.position = Vec3{0.0f, 0.0f, 10.0f - c.distance};
        EXPECT_EQ(follow.ChooseState(), c.state) << c.distance;
    }
    // Following: the leash is twice the offset, 1.3 times when the leader
    // is in another room; a height of more than 15 needs a path.
    target.position = Vec3{0.0f, 0.0f, -20.0f};
    // At z = -20 the leader is 30 away, the distance that gave following above. The ticks let the
    // task enter that state itself, since the next cases are judged from it.
    Seconds(1.2f);
    ASSERT_EQ(follow.GetState(), TaskFollowActor::STATE_FOLLOW_ACTOR);
    struct Leash {
        float distance;
        float height;
        int32_t room;
        int32_t state;
    };
    // Pairs on either side of each limit: 2 * 20 = 40 lies between 39 and 41, 1.3 * 20 = 26
    // between 25 and 27, and 15 between heights 14 and 16. The height cases use distance 10, well
    // inside the leash, so that height alone decides.
    for (const Leash& c : {Leash{39.0f, 0.0f, -1, TaskFollowActor::STATE_FOLLOW_ACTOR},
                           Leash{41.0f, 0.0f, -1, TaskFollowActor::STATE_ARRIVE_ACTOR},
                           Leash{25.0f, 0.0f, 5, TaskFollowActor::STATE_FOLLOW_ACTOR},
                           Leash{27.0f, 0.0f, 5, TaskFollowActor::STATE_ARRIVE_ACTOR},
                           Leash{10.0f, 16.0f, -1, TaskFollowActor::STATE_ARRIVE_ACTOR},
                           Leash{10.0f, 14.0f, -1, TaskFollowActor::STATE_FOLLOW_ACTOR}}) {
        target.position = Vec3{0.0f, c.height, 10.0f - c.distance};
        target.room = c.room;
        EXPECT_EQ(follow.ChooseState(), c.state) << c.distance << " " << c.height << " " << c.room;
    }
    // Paused: it stands idle beside the leader.
    follow.EnablePause(true);
    // The leader still stands where the last case left it, 10 away and 14 up, which gave
    // following; only the pause changes the answer.
    EXPECT_EQ(follow.ChooseState(), TaskFollowActor::STATE_STAND_IDLE);
    Seconds(1.2f);
    EXPECT_TRUE(follow.IsPaused());
}

TEST_F(FollowFindTest, ASearchWithoutAKnownPlaceRoamsAndOneWithItRunsThereFirst)
{
    // Nothing known of the player: straight to roaming, with the filter for
    // an unknown place.
    NPCBrain& lost = Add({0.0f, 0.0f, 0.0f});
    ASSERT_NE(lost.GetTasks().RunTask(TASK_FIND_PLAYER), -1);
    lost.GetTasks().UpdateSchedule();
    auto* search = dynamic_cast<TaskFindPlayer*>(lost.GetTopTask());
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->GetState(), TaskFindPlayer::STATE_ELLIPSE_FINDING);
    EXPECT_EQ(factory->tactics->lastFilter, 0x3A0u);
    // The test service adds 50 east to the centre it is given, so this target shows that the
    // search was centred on the origin, where the NPC stands.
    EXPECT_TRUE(SamePoint(search->GetRoamTarget(), Vec3{50.0f, 0.0f, 0.0f}));
    // The limit may fall anywhere from 60 to 120 seconds, so tests that depend on it must ask the
    // task for it.
    EXPECT_GE(search->GetSearchTimeLimit(), 60.0f);
    EXPECT_LE(search->GetSearchTimeLimit(), 120.0f);

    // Missed at the zero vector: the same.
    NPCBrain& zero = Add({100.0f, 0.0f, 0.0f});
    // This NPC stands at x = 100, so the zero vector cannot be mistaken for its own position.
    zero.GetEnemyInformation().SetMissed(false);
    ASSERT_NE(zero.GetTasks().RunTask(TASK_FIND_PLAYER), -1);
    zero.GetTasks().UpdateSchedule();
    EXPECT_EQ(dynamic_cast<TaskFindPlayer*>(zero.GetTopTask())->GetState(), TaskFindPlayer::STATE_ELLIPSE_FINDING);

    // Missed at a place: the first try runs there (no waypoints here, so
    // no reachable point: the search fails).
    NPCBrain& known = Add({200.0f, 0.0f, 0.0f});
    known.GetEnemyInformation().SetLastPosition({230.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 5.0f});
    known.GetEnemyInformation().SetMissed(false);
    ASSERT_NE(known.GetTasks().RunTask(TASK_FIND_PLAYER), -1);
    // One update puts the search on top, as in the cases above; the second lets the schedule drop
    // it once it has failed.
    known.GetTasks().UpdateSchedule();
    known.GetTasks().UpdateSchedule();
    EXPECT_NE(known.GetCurrentTaskType(), TASK_FIND_PLAYER);
    // Asserted, because the entry at index 0 is read next. Its notFailed of 0 tells a failed
    // search from one that merely ended.
    ASSERT_EQ(known.GetTasks().GetHistory().Count(), 1);
    EXPECT_EQ(known.GetTasks().GetHistory().At(0).taskType, TASK_FIND_PLAYER);
    EXPECT_EQ(known.GetTasks().GetHistory().At(0).notFailed, 0);
}

// The search's own limit is at least 60 seconds, so an end after about four can only come from
// seeing the player.
TEST_F(FollowFindTest, SeeingThePlayerEndsTheSearchAfterFourSecondsOfThinking)
{
    NPCBrain& npc = Add({0.0f, 0.0f, 0.0f});
    ASSERT_NE(npc.GetTasks().RunTask(TASK_FIND_PLAYER), -1);
    npc.GetTasks().UpdateSchedule();
    auto* search = dynamic_cast<TaskFindPlayer*>(npc.GetTopTask());
    ASSERT_NE(search, nullptr);
    npc.GetEnemyInformation().SetSee();
    search->Update();
    EXPECT_EQ(search->GetState(), TaskFindPlayer::STATE_THINKING);
    EXPECT_EQ(npc.GetRequested(POLICY_KIND_HEAD), HEAD_POLICY_FROM_PLAYER);
    // 39 steps of 0.1 bring the thinking to 3.9 seconds, just short of four. The later step of 0.2
    // reaches 4.1, clear of rounding at the limit itself.
    for (int i = 0; i < 39; ++i) {
        g_fAITime += 0.1f;
        search->Update();
    }
    EXPECT_EQ(npc.GetCurrentTaskType(), TASK_FIND_PLAYER);
    g_fAITime += 0.2f;
    search->Update();
    npc.GetTasks().UpdateSchedule();
    EXPECT_NE(npc.GetCurrentTaskType(), TASK_FIND_PLAYER);
}

TEST_F(FollowFindTest, TheSearchEndsWhenItsTimeIsOver)
{
    NPCBrain& npc = Add({0.0f, 0.0f, 0.0f});
    ASSERT_NE(npc.GetTasks().RunTask(TASK_FIND_PLAYER), -1);
    npc.GetTasks().UpdateSchedule();
    auto* search = dynamic_cast<TaskFindPlayer*>(npc.GetTopTask());
    ASSERT_NE(search, nullptr);
    // One jump of the clock is enough, with no ticks between. For a limit of 90 the search is
    // updated at 89.5 and must go on, then at 90.5 and must end.
    g_fAITime += search->GetSearchTimeLimit() - 0.5f;
    search->Update();
    EXPECT_EQ(npc.GetCurrentTaskType(), TASK_FIND_PLAYER);
    g_fAITime += 1.0f;
    search->Update();
    npc.GetTasks().UpdateSchedule();
    EXPECT_NE(npc.GetCurrentTaskType(), TASK_FIND_PLAYER);
}

}  // namespace
