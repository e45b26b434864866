// The brains in the game's saves on the demo level: the real Level on the
// real terrain world, its real AI manager and the game's own brains. A
// save is taken while the guards are busy (one walks his round while the
// other stands his post, both talk, one goes to see a noise); the level is
// loaded from it and saved again, and the AI's archive must come back the
// same, brain by brain.
#include "AI/Archive.h"
#include "AI/ArchiveRefs.h"
#include "AI/ConferenceManager.h"
#include "AI/NPCBrain.h"
#include "AI/Task.h"
#include "AI/TaskIdle.h"
#include "AI/TaskTypeTable.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "DemoLevelFixture.h"
#include "Game/BaseActor.h"
#include "Game/CustomParams.h"
#include "World/World.h"
#include "Physics/ActorPhysics.h"
#include "SaveCompare.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vask;

namespace {

class DemoLevelBrainSave : public AITest::DemoLevelFixture {
protected:
    void SetUp() override
    {
        AITest::DemoLevelFixture::SetUp();
        level->SetPlayer(Object("Farmer"));
        manager->InitPlayer();
        // The floors are the terrain's, which a level gets only with a
        // render server: the NPCs keep their height without gravity.
        for (int32_t i = 0; i < manager->GetBrainCount(); ++i) {
            auto* actor = static_cast<BaseActor*>(manager->GetBrain(i)->GetGameEntity());
            actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
            Vec3 at = actor->GetModelNode().m_vPosition;
            at.y = 0.0f;
            actor->SetPosition(at, nullptr);
        }
    }
    NPCBrain* Brain(const char* name) const { return BrainIn(manager, name); }
    static NPCBrain* BrainIn(AIManager* in, const char* name)
    {
        for (int32_t i = 0; i < in->GetBrainCount(); ++i)
            if (std::string(in->GetBrain(i)->GetName()) == name)
                return dynamic_cast<NPCBrain*>(in->GetBrain(i));
        return nullptr;
    }
    static void StandAt(NPCBrain* brain, const Vec3& at)
    {
        static_cast<BaseActor*>(brain->GetGameEntity())->SetPosition(at, nullptr);
    }
    // One brain's block alone, as the manager writes it.
    static std::vector<uint8_t> BrainBytes(NPCBrain* brain)
    {
        MemoryStreamWriter writer;
        Archive outer(brain->GetManager());
        outer.Open(nullptr, &writer, 0x1000, 0);
        EXPECT_TRUE(brain->SaveState(outer)) << brain->GetName() << ": " << outer.GetErrorText();
        return writer.GetData();
    }
    // The stack's task types, bottom first.
    static std::string Stack(const NPCBrain* brain)
    {
        std::string text;
        for (int32_t i = 0; i < brain->GetStackCount(); ++i)
            text += (i ? "/" : "") + std::string(brain->GetTaskName(brain->GetStackEntry(i).type));
        return text;
    }
    // Saves the level and its AI, loads a new level from the save and saves
    // its AI again once its clock is rebased: the archives must be the same
    // and each brain must have its stack back. The loaded level then
    // replaces the old one.
    void RoundTrip()
    {
        MemoryStreamWriter game;
        ASSERT_TRUE(level->SaveState(&game)) << log->Text();
        MemoryStreamWriter archive;
        ASSERT_TRUE(manager->Save(&archive)) << log->Text();
        const char* const names[] = {"Guard1", "Guard2", "Officer"};
        std::vector<std::vector<uint8_t>> brains;
        std::vector<std::string> stacks;
        for (const char* name : names) {
            brains.push_back(BrainBytes(Brain(name)));
            stacks.push_back(Stack(Brain(name)));
        }

        auto loaded = std::make_unique<Level>();
        {
            MemoryStreamReader reader(game.GetData());
            ASSERT_TRUE(loaded->LoadState(&reader)) << log->Text();
        }
        loaded->AfterLoad();
        loaded->RestartTimers(now);
        auto* again = dynamic_cast<AIManager*>(loaded->GetAIManager());
        ASSERT_NE(again, nullptr);
        again->RebaseLoadedTimers();
        again->SetFlags(AI_FLAG_JUST_LOADED, false);
        for (size_t i = 0; i < std::size(names); ++i) {
            NPCBrain* brain = BrainIn(again, names[i]);
            ASSERT_NE(brain, nullptr) << names[i];
            EXPECT_EQ(Stack(brain), stacks[i]) << names[i];
            EXPECT_TRUE(AITest::SameSaveBesidesIds(brains[i], BrainBytes(brain))) << names[i];
        }
        MemoryStreamWriter rebased;
        ASSERT_TRUE(again->Save(&rebased)) << log->Text();
        EXPECT_TRUE(AITest::SameSaveBesidesIds(archive.GetData(), rebased.GetData()));
        level = std::move(loaded);
        manager = again;
    }
    static TaskIdle* Idle(NPCBrain* brain) { return dynamic_cast<TaskIdle*>(brain->GetTopTask()); }
    static bool Talking(NPCBrain* a, NPCBrain* b)
    {
        TaskIdle* x = Idle(a);
        TaskIdle* y = Idle(b);
        return x && y && x->GetState() == TaskIdle::STATE_CONFERENCE && y->GetState() == TaskIdle::STATE_CONFERENCE &&
               x->GetConferenceSlot() && x->GetConferenceSlot() == y->GetConferenceSlot();
    }
};

// The level's own jobs: the yard guard walks his round, the hall guard
// stands his post. After the load the round goes on.
TEST_F(DemoLevelBrainSave, APatrolAndAPostComeBackFromASave)
{
    Frames(3 + 30 * 6);
    ASSERT_NE(Stack(Brain("Guard1")).find("TASK_PATROL"), std::string::npos) << Stack(Brain("Guard1"));
    RoundTrip();
    const Vec3 before = Brain("Guard1")->GetPosition();
    Frames(30 * 2);
    EXPECT_GT((Brain("Guard1")->GetPosition() - before).Length(), 1.0f);
    EXPECT_NE(Stack(Brain("Guard1")).find("TASK_PATROL"), std::string::npos) << Stack(Brain("Guard1"));
}

// Two guards posted together talk; saved mid-talk, they talk on in the
// same conversation slot.
TEST_F(DemoLevelBrainSave, TwoGuardsTalkingComeBackTalking)
{
    NPCBrain* guard = Brain("Guard2");
    NPCBrain* other = Brain("Guard1");
    StandAt(guard, Vec3{-110.0f, 0.0f, -30.0f});
    StandAt(other, Vec3{-104.0f, 0.0f, -30.0f});
    CustomParams job;
    for (const char* key : {"Can Patrol Point", "Can Smoke", "Can idle animation"}) {
        CustomParam& p = job.Add();
        p.type = CUSTOM_PARAM_INT;
        p.name = key;
        p.value.i = 0;
    }
    for (NPCBrain* brain : {guard, other}) {
        brain->RemoveAll(true);
        ASSERT_TRUE(brain->RunIdleTask(&job));
    }
    int frames = 0;
    for (; frames < 30 * 60 && !Talking(guard, other); ++frames)
        Frames(1);
    ASSERT_TRUE(Talking(guard, other)) << frames << " " << Stack(guard) << " " << Stack(other) << " "
                                       << (Idle(guard) ? Idle(guard)->GetState() : -1) << " "
                                       << (Idle(other) ? Idle(other)->GetState() : -1);
    Frames(30);
    auto* conferences = manager->GetComponentAs<ConferenceManager>(AI_CONFERENCE_MANAGER);
    const int32_t slot = conferences->GetSlotIndex(Idle(guard)->GetConferenceSlot());
    RoundTrip();
    guard = Brain("Guard2");
    other = Brain("Guard1");
    conferences = manager->GetComponentAs<ConferenceManager>(AI_CONFERENCE_MANAGER);
    ASSERT_TRUE(Talking(guard, other)) << Stack(guard) << " " << Stack(other) << " "
                                       << (Idle(guard) ? Idle(guard)->GetState() : -1) << " "
                                       << (Idle(other) ? Idle(other)->GetState() : -1) << " "
                                       << (Idle(guard) ? (void*)Idle(guard)->GetConferenceSlot() : nullptr) << " "
                                       << (Idle(other) ? (void*)Idle(other)->GetConferenceSlot() : nullptr);
    EXPECT_EQ(conferences->GetSlotIndex(Idle(guard)->GetConferenceSlot()), slot);
    Frames(30);
    EXPECT_TRUE(Talking(guard, other));
}

// The officer at his post goes to see a stone that fell in the hall; saved
// on his way, he goes on to the place.
TEST_F(DemoLevelBrainSave, AnOfficerOnHisWayToANoiseGoesOn)
{
    Frames(3);
    NPCBrain* officer = Brain("Officer");
    ASSERT_TRUE(officer->RunGuardPointTask(nullptr));
    Frames(2);
    const Vec3 stone{-40.0f, 1.0f, 20.0f};
    manager->AddTypedSound(stone, 250.0f, 10, nullptr);
    Frames(10);
    ASSERT_EQ(officer->GetCurrentTaskType(), TASK_INVESTIGATE_POINT) << Stack(officer);
    Frames(15);
    RoundTrip();
    officer = Brain("Officer");
    EXPECT_EQ(officer->GetCurrentTaskType(), TASK_INVESTIGATE_POINT) << Stack(officer);
    EXPECT_EQ(officer->GetDangerPoint().z, stone.z);
    EXPECT_TRUE(officer->GetHearingFlags() & HEARD_SOUND);
    const float before = officer->DistanceTo(stone);
    Frames(30);
    EXPECT_LT(officer->DistanceTo(stone), before);
}

}  // namespace
