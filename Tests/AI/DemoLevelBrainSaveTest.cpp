// The brains in the game's saves on the demo level: the real Level on the
// real terrain world, its real AI manager and the game's own brains. A
// save is taken while the guards are busy (one walks his round while the
// other stands his post, both talk, one goes to see a noise); the level is
// loaded from it and saved again, and the AI's archive must come back the
// same, and each brain's block.
#include "AI/framework/Archive.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/body/NPC.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/NPCCharacter.h"
#include "AI/brain/Task.h"
#include "AI/tasks/TaskIdle.h"
#include "AI/tasks/PatrolTask.h"
#include "AI/framework/TaskTypeTable.h"
#include "Core/ConVar.h"
#include "Core/Random.h"
#include "Core/MemoryStreamReader.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamWriter.h"
#include "DemoLevelFixture.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/actors/BaseActor.h"
#include "Game/templates/CustomParams.h"
#include "World/World.h"
#include "Physics/ActorPhysics.h"
#include "SaveCompare.h"
#include "AI/tactics/TacticalService.h"
#include "Core/DebugOverlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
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
        WithoutGravity(manager, true);
    }
    // The floors are the terrain's, which a level gets only with a render
    // server: the NPCs keep their height without gravity (a loaded level's
    // stand where they were saved).
    static void WithoutGravity(AIManager* in, bool toTheFloor)
    {
        for (int32_t i = 0; i < in->GetBrainCount(); ++i) {
            auto* actor = static_cast<BaseActor*>(in->GetBrain(i)->GetGameEntity());
            actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
            if (!toTheFloor)
                continue;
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
        EXPECT_TRUE(brain->SerializeState(outer)) << brain->GetName() << ": " << outer.GetErrorText();
        return writer.GetData();
    }
    // The stack's task types, bottom first.
    static std::string Stack(const NPCBrain* brain)
    {
        std::string text;
        for (int32_t i = 0; i < brain->GetTasks().GetStackCount(); ++i)
            text += (i ? "/" : "") + std::string(brain->GetTasks().GetTaskName(brain->GetTasks().GetStackEntry(i).type));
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
        saved = brains;

        auto loaded = LoadSavedLevel(game.GetData(), now);
        ASSERT_NE(loaded, nullptr) << log->Text();
        AIManager* again = RestartLoadedAI(*loaded);
        ASSERT_NE(again, nullptr);
        // The loaded level's save numbers its objects, as every game save
        // does before its AI's.
        MemoryStreamWriter gameAgain;
        ASSERT_TRUE(loaded->SaveState(&gameAgain)) << log->Text();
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
    // Loads one brain's block (with the 4-byte header of BrainBytes); the
    // manager's archive keeps the error.
    static bool LoadBrain(NPCBrain* brain, const std::vector<uint8_t>& bytes, std::string* error)
    {
        MemoryStreamReader reader(bytes);
        Archive outer(brain->GetManager());
        outer.Open(&reader, nullptr, 0x1000, 0);
        const bool loaded = brain->SerializeState(outer);
        *error = outer.GetErrorText();
        return loaded;
    }
    // The AI's chunk of a level's save; empty when there is none.
    static std::vector<uint8_t> AIChunk(const std::vector<uint8_t>& save)
    {
        for (size_t at = 8; at + 8 <= save.size();) {
            uint32_t size = 0;
            std::memcpy(&size, &save[at + 4], 4);
            const size_t end = std::min(save.size(), at + 8 + size);
            if (std::memcmp(&save[at], "RMIA", 4) == 0)
                return std::vector<uint8_t>(save.begin() + static_cast<long>(at), save.begin() + static_cast<long>(end));
            at = end;
        }
        return {};
    }
    static TaskIdle* Idle(NPCBrain* brain) { return dynamic_cast<TaskIdle*>(brain->GetTopTask()); }
    // The game save as one from before the actors' following records (and
    // the melee records after them): each object's 'ACFM' and 'ACXF' chunks
    // taken out.
    static std::vector<uint8_t> WithoutFollowingRecords(const std::vector<uint8_t>& data)
    {
        const std::vector<uint8_t> withoutMelee = AITest::WithoutClosingRecords(data, SAVE_CHUNK_ACTOR_MELEE);
        return withoutMelee.empty() ? withoutMelee
                                    : AITest::WithoutClosingRecords(withoutMelee, SAVE_CHUNK_ACTOR_FOLLOWING);
    }
    // The game save as one whose actors' following records are of version
    // 2 (before the work in progress was kept, and without melee records):
    // each record's version word made 2 and its last two bytes (no climb,
    // no change of clothes) taken out, the chunks' sizes made good. Empty
    // when a record keeps work in progress or the objects' chunk is not
    // found.
    static std::vector<uint8_t> WithFollowingRecordsOfVersion2(const std::vector<uint8_t>& present)
    {
        std::vector<uint8_t> data = AITest::WithoutClosingRecords(present, SAVE_CHUNK_ACTOR_MELEE);
        if (data.empty())
            return data;
        int records = 0;
        bool kept = true;
        const bool found = AITest::CutClosingRecords(
            data, SAVE_CHUNK_ACTOR_FOLLOWING, [&](std::vector<uint8_t>& bytes, size_t record, size_t end) -> int64_t {
                uint32_t version = 0;
                std::memcpy(&version, &bytes[record + 8], 4);
                if (version != 3 || bytes[end - 1] != 0 || bytes[end - 2] != 0) {
                    kept = false;
                    return 0;
                }
                version = 2;
                std::memcpy(&bytes[record + 8], &version, 4);
                uint32_t size = 0;
                std::memcpy(&size, &bytes[record + 4], 4);
                size -= 2;
                std::memcpy(&bytes[record + 4], &size, 4);
                ++records;
                return 2;
            });
        return found && kept && records > 0 ? data : std::vector<uint8_t>{};
    }
    // The brains' blocks of the last round trip, in the order Guard1,
    // Guard2, Officer.
    std::vector<std::vector<uint8_t>> saved;
    // One frame of the named actors as a line: place and heading, move mode
    // (and the one asked for), animation state, state flags, each blender's animation at its frame, and for an
    // NPC its task stack and what it makes of the player.
    std::string FrameLine(const std::vector<std::string>& names) const
    {
        std::string text;
        char part[256];
        for (const std::string& name : names) {
            auto* actor = dynamic_cast<BaseActor*>(Object(name.c_str()));
            if (!actor) {
                text += name + ": none; ";
                continue;
            }
            const Vec3 at = actor->GetModelNode().m_vPosition;
            const Animator& animator = actor->GetAnimator();
            std::snprintf(part, sizeof part, "%s: %.2f %.2f %.2f yaw %.3f mode %d/%d state %d/%d flags %x/%x",
                          name.c_str(), static_cast<double>(at.x), static_cast<double>(at.y),
                          static_cast<double>(at.z), static_cast<double>(actor->GetYaw()), actor->GetMoveMode(),
                          actor->GetRequestedMoveMode(), animator.GetStateGroupIndex(), animator.GetStateIndex(),
                          actor->GetStateFlags(), actor->GetStateFlags2());
            text += part;
            for (int32_t b = 0; b < animator.GetBlenderCount(); ++b) {
                const int32_t animation = animator.GetCurrentAnimation(b);
                if (animation < 0)
                    continue;
                const char* animationName = animator.GetAnimationName(animation);
                std::snprintf(part, sizeof part, " [%d %s %.1f]", b, animationName ? animationName : "?",
                              static_cast<double>(animator.GetAnimationFrame(b)));
                text += part;
            }
            if (NPCBrain* brain = Brain(name.c_str())) {
                std::snprintf(part, sizeof part, " attention %d see %x heard %x", brain->GetAttention(),
                              brain->GetEnemyInformation().GetFlags(), brain->Senses().hearingFlags);
                text += " " + Stack(brain) + part;
            }
            text += "; ";
        }
        return text;
    }
    // The game saved now goes on for that many frames; a level loaded from
    // the save goes on as many from the same time. Each frame's lines of the
    // two games; the loaded level stays. With an update without a time step
    // first, the loaded level has the game's first frame after a load (its
    // clock starts again).
    struct TwoRuns {
        std::vector<std::string> wentOn;
        std::vector<std::string> fromSave;
    };
    TwoRuns GoOnAndFromSave(const std::vector<std::string>& names, int frames, bool stillFrameFirst = false)
    {
        TwoRuns runs;
        MemoryStreamWriter game;
        EXPECT_TRUE(level->SaveState(&game)) << log->Text();
        const float savedAt = now;
        const uint32_t draw = GetRandomState();
        const auto run = [&](std::vector<std::string>& lines) {
            for (int frame = 0; frame < frames; ++frame) {
                Frames(1);
                lines.push_back(FrameLine(names));
            }
        };
        run(runs.wentOn);
        now = savedAt;
        // The draws of the game that went on are not the loaded game's: its
        // own come from the save.
        SeedRandom(draw + 1);
        auto loaded = LoadSavedLevel(game.GetData(), now);
        EXPECT_NE(loaded, nullptr) << log->Text();
        if (!loaded)
            return runs;
        // As in the game, the AI's first tick after the load brings its
        // timers back.
        auto* again = dynamic_cast<AIManager*>(loaded->GetAIManager());
        EXPECT_NE(again, nullptr);
        if (!again)
            return runs;
        level = std::move(loaded);
        manager = again;
        WithoutGravity(manager, false);
        if (auto* player = dynamic_cast<BaseActor*>(level->GetPlayer()))
            player->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        if (stillFrameFirst)
            level->Update(now, 0.0f);
        run(runs.fromSave);
        return runs;
    }
    // The player before the hall guard, 15 ahead of him (short of the
    // hall's south wall he faces), until the guard sees him, and a few
    // frames more.
    void PlayerSeenByTheHallGuard()
    {
        Frames(3);
        NPCBrain* guard = Brain("Guard2");
        auto* body = static_cast<BaseActor*>(guard->GetGameEntity());
        auto* player = static_cast<BaseActor*>(Object("Farmer"));
        ASSERT_NE(player, nullptr);
        player->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        player->SetRequestedMoveMode(MOVE_IDLE);
        const float* w = body->GetModelNode().GetWorldMatrix().m;
        const Vec3 at = body->GetModelNode().m_vPosition;
        player->SetPosition(Vec3{at.x - w[8] * 15.0f, 0.0f, at.z - w[10] * 15.0f}, nullptr);
        int frames = 0;
        for (; frames < 30 * 10 && !(guard->GetEnemyInformation().GetFlags() & EI_SEE); ++frames)
            Frames(1);
        ASSERT_TRUE(guard->GetEnemyInformation().GetFlags() & EI_SEE) << frames << " " << Stack(guard);
        Frames(5);
    }
    static ::testing::AssertionResult SameFrames(const TwoRuns& runs)
    {
        if (runs.wentOn.size() != runs.fromSave.size())
            return ::testing::AssertionFailure() << "frames " << runs.wentOn.size() << " and " << runs.fromSave.size();
        for (size_t f = 0; f < runs.wentOn.size(); ++f)
            if (runs.wentOn[f] != runs.fromSave[f])
                return ::testing::AssertionFailure() << "frame " << f << ":\n went on <" << runs.wentOn[f]
                                                     << ">\n loaded  <" << runs.fromSave[f] << ">";
        return ::testing::AssertionSuccess();
    }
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
        brain->GetTasks().RemoveAll(true);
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

// An idle guard by the yard's bench takes it through his idle task's action
// queue; saved while he sits, he is back on the bench in the loaded level,
// sits out the rest of its time and ends the visit with the bench as his
// last anchor.
TEST_F(DemoLevelBrainSave, AGuardOnTheBenchSitsOnAfterTheLoad)
{
    NPCBrain* guard = Brain("Guard2");
    StandAt(guard, Vec3{-90.0f, 0.0f, 40.0f});
    Frames(1);
    CustomParams job;
    const auto add = [&job](const char* key, CustomParamType type, float value) {
        CustomParam& p = job.Add();
        p.type = type;
        p.name = key;
        if (type == CUSTOM_PARAM_INT)
            p.value.i = static_cast<int32_t>(value);
        else
            p.value.f = value;
    };
    for (const char* key : {"Can Patrol Point", "Can Smoke", "Can idle animation", "Can Speak"})
        add(key, CUSTOM_PARAM_INT, 0.0f);
    add("Can use anchors", CUSTOM_PARAM_INT, 1.0f);
    add("Find anchor radius", CUSTOM_PARAM_FLOAT, 60.0f);
    add("Use anchor interval", CUSTOM_PARAM_FLOAT, 300.0f);
    guard->GetTasks().RemoveAll(true);
    ASSERT_TRUE(guard->RunIdleTask(&job));
    const auto sitting = [this](NPCBrain* brain) {
        TaskIdle* idle = Idle(brain);
        AIAnchorPoint* bench = level->Markers().FindAnchorPointById(MakeFourCC("BNC1"));
        return idle && bench && idle->GetState() == TaskIdle::STATE_USE_ANCHOR && idle->IsTarget(bench) &&
               manager->GetAnchorManager()->IsAnchorMarked(bench);
    };
    int frames = 0;
    for (; frames < 30 * 10 && !sitting(guard); ++frames)
        Frames(1);
    ASSERT_TRUE(sitting(guard)) << frames << " " << Stack(guard);
    Frames(30 * 5);
    ASSERT_TRUE(sitting(guard));
    RoundTrip();
    guard = Brain("Guard2");
    // The bench is marked his again with his first step.
    Frames(1);
    ASSERT_TRUE(sitting(guard)) << Stack(guard);
    AIAnchorPoint* bench = level->Markers().FindAnchorPointById(MakeFourCC("BNC1"));
    EXPECT_EQ(Idle(guard)->GetCurrentAnchor(), bench);
    bool over = false;
    for (frames = 0; frames < 30 * 30 && !over; ++frames) {
        Frames(1);
        over = Idle(guard) && Idle(guard)->GetState() == TaskIdle::STATE_IDLE;
    }
    ASSERT_TRUE(over);
    // The bench's 20 s: about 5 before the save and the rest after it.
    EXPECT_GT(frames, 30 * 10);
    EXPECT_EQ(Idle(guard)->GetLastAnchor(), bench);
    EXPECT_FALSE(manager->GetAnchorManager()->IsAnchorMarked(bench));
}

// The officer at his post goes to see a stone that fell in the hall, through
// the study's door, unlocked; saved on his way, he goes on to the place.
TEST_F(DemoLevelBrainSave, AnOfficerOnHisWayToANoiseGoesOn)
{
    UnlockTheStudyDoor();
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
    EXPECT_EQ(officer->Senses().dangerPoint.z, stone.z);
    EXPECT_TRUE(officer->Senses().hearingFlags & HEARD_SOUND);
    const float before = officer->DistanceTo(stone);
    Frames(30);
    EXPECT_LT(officer->DistanceTo(stone), before);
}

// A game saved while the guards are busy (the yard guard on his round, the
// officer on his way to a noise), as the game wrote it before and keeps in
// the tree (VASK_UPDATE_PICTURES=1 writes it again): it loads, and the
// loaded level saved again gives the AI's chunk of it, save ids aside:
// every record of the AI keeps its layout.
TEST_F(DemoLevelBrainSave, ASaveKeptInTheTreeLoadsAndSavesAgainToItsBytes)
{
    // The officer's way to the noise goes through the study's door.
    UnlockTheStudyDoor();
    Frames(3 + 30 * 6);
    NPCBrain* officer = Brain("Officer");
    ASSERT_TRUE(officer->RunGuardPointTask(nullptr));
    Frames(2);
    manager->AddTypedSound(Vec3{-40.0f, 1.0f, 20.0f}, 250.0f, 10, nullptr);
    Frames(25);
    ASSERT_EQ(officer->GetCurrentTaskType(), TASK_INVESTIGATE_POINT) << Stack(officer);
    const std::string file = std::string(VASK_SOURCE_DIR) + "/Tests/AI/Saves/BusyGuards.sav";
    if (std::getenv("VASK_UPDATE_PICTURES")) {
        MemoryStreamWriter game;
        ASSERT_TRUE(level->SaveState(&game)) << log->Text();
        const std::vector<uint8_t>& bytes = game.GetData();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "no save " << file;
    const std::vector<uint8_t> kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto loaded = LoadSavedLevel(kept, now);
    ASSERT_NE(loaded, nullptr) << log->Text();
    AIManager* again = RestartLoadedAI(*loaded);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(BrainIn(again, "Officer")->GetCurrentTaskType(), TASK_INVESTIGATE_POINT);
    EXPECT_NE(Stack(BrainIn(again, "Guard1")).find("TASK_PATROL"), std::string::npos);
    MemoryStreamWriter gameAgain;
    ASSERT_TRUE(loaded->SaveState(&gameAgain)) << log->Text();
    const std::vector<uint8_t> ai = AIChunk(kept);
    ASSERT_GT(ai.size(), 1000u);
    EXPECT_TRUE(AITest::SameSaveBesidesIds(ai, AIChunk(gameAgain.GetData())));
}

// The brain's block read back into the loaded level's brain, whole and
// with one thing wrong at a time: each wrong block is refused with its
// reason, and the whole one loads again afterwards.
TEST_F(DemoLevelBrainSave, TheBlockRefusesWhatItCannotHold)
{
    Frames(3 + 30 * 3);
    RoundTrip();
    const std::vector<uint8_t> block = saved[0];
    const auto tagAt = [&](const char* tag) {
        const auto found = std::search(block.begin(), block.end(), tag, tag + 4);
        EXPECT_NE(found, block.end()) << tag;
        return static_cast<size_t>(found - block.begin());
    };
    const auto put = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
        std::memcpy(bytes.data() + at, &value, 4);
    };
    const size_t acmm = tagAt("ACMM") + 4;
    ASSERT_EQ(block[acmm], 0u) << "no bodies visited in this scene";
    const size_t impl = tagAt("IMPL");
    const uint8_t twenty[4] = {20, 0, 0, 0};
    const size_t hearing = static_cast<size_t>(std::search(block.begin() + static_cast<std::ptrdiff_t>(impl), block.end(), twenty, twenty + 4) - block.begin());
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        const char* error;  // null: the block loads
    };
    const Case cases[] = {
        {"as saved", [](std::vector<uint8_t>&) {}, nullptr},
        {"a newer program's block", [&](std::vector<uint8_t>& b) { b[4] = 0x17; }, "Incorrect store version"},
        {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }, ""},
        {"101 path answers", [&](std::vector<uint8_t>& b) { put(b, tagAt("PATH") + 4, 101); },
         "Incorrect path results number"},
        {"more events than the stream holds", [&](std::vector<uint8_t>& b) { put(b, tagAt("ACEV") + 4, 0xFFFFFF); },
         "Incorrect events number"},
        {"more visited bodies than the stream holds", [&](std::vector<uint8_t>& b) { put(b, acmm, 0x7FFFFFF); },
         "Incorrect count 134217727"},
        {"five recent danger slots", [&](std::vector<uint8_t>& b) { b[acmm + 4] = 5; },
         "Incorrect recent dangers number"},
        {"a recent danger in slot 4", [&](std::vector<uint8_t>& b) { b[acmm + 5] |= 0x10; },
         "Incorrect recent dangers mask"},
        {"a held sound of 21 bytes", [&](std::vector<uint8_t>& b) { put(b, hearing, 21); }, "Can't load buffer"},
        {"a template past the list", [&](std::vector<uint8_t>& b) { put(b, tagAt("CTID") - 5, 99); },
         "Can't load actor properties"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = block;
        c.change(bytes);
        std::string error;
        const bool loaded = LoadBrain(Brain("Guard1"), bytes, &error);
        EXPECT_EQ(loaded, c.error == nullptr) << c.what << ": " << error;
        if (c.error && *c.error) {
            EXPECT_EQ(error, c.error) << c.what;
        }
    }
    std::string error;
    EXPECT_FALSE(LoadBrain(Brain("Guard2"), block, &error));
    EXPECT_EQ(error, "Loaded object is incorrect");
    AITimer::ClearLoadedTimers();
    EXPECT_TRUE(LoadBrain(Brain("Guard1"), block, &error)) << error;
    manager->RebaseLoadedTimers();
    EXPECT_TRUE(AITest::SameSaveBesidesIds(block, BrainBytes(Brain("Guard1"))));
}

// A block without a tactics record (a presence byte of 0 after "ACDT")
// loaded into a brain that has one takes the record away; the whole block
// brings it back.
TEST_F(DemoLevelBrainSave, ABlockWithoutTacticsTakesTheBrainsTacticsAway)
{
    Frames(3);
    RoundTrip();
    auto* tactics = manager->GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE);
    NPCBrain* guard = Brain("Guard1");
    ASSERT_NE(tactics->FindTactics(guard), nullptr);
    MemoryStreamWriter record;
    ASSERT_TRUE(tactics->FindTactics(guard)->Save(record, manager));
    std::vector<uint8_t> without = saved[0];
    const char tag[] = "ACDT";
    const size_t at = static_cast<size_t>(std::search(without.begin(), without.end(), tag, tag + 4) - without.begin()) + 4;
    ASSERT_EQ(without[at], 1u);
    without[at] = 0;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(at + 1),
                  without.begin() + static_cast<std::ptrdiff_t>(at + 1 + record.GetData().size()));
    std::string error;
    ASSERT_TRUE(LoadBrain(guard, without, &error)) << error;
    EXPECT_EQ(tactics->FindTactics(guard), nullptr);
    ASSERT_TRUE(LoadBrain(guard, saved[0], &error)) << error;
    EXPECT_NE(tactics->FindTactics(guard), nullptr);
}

// The brain's line of the AI function log and its debug page.
TEST_F(DemoLevelBrainSave, TheBrainTellsOfItselfInTheLogAndOnItsDebugPage)
{
    Frames(3 + 30 * 2);
    NPCBrain* guard = Brain("Guard1");
    char line[512];
    guard->Report().FormatFunctionLine(line, static_cast<int32_t>(sizeof line), "Tick", nullptr);
    char start[64];
    std::snprintf(start, sizeof start, "Guard1;%f;Tick;TASK_PATROL;attention: %d;", static_cast<double>(g_fAITime),
                  guard->GetAttention());
    EXPECT_EQ(std::string(line).rfind(start, 0), 0u) << line;
    EXPECT_NE(std::string(line).find(";;mt: 0.000000;kt: 0.000000;nm: 0.000000;"), std::string::npos) << line;
    guard->Report().FormatFunctionLine(line, static_cast<int32_t>(sizeof line), nullptr, "walks");
    EXPECT_NE(std::string(line).find(";walks;attention"), std::string::npos) << line;
    DebugOverlay overlay;
    guard->Report().DrawDebugInfo(overlay);
    std::string page;
    for (const DebugLine& l : overlay.GetLines())
        page += l.group + ": " + l.text + "\n";
    EXPECT_NE(page.find("Guard1: active task: TASK_PATROL, time = "), std::string::npos) << page;
    EXPECT_EQ(page.find("actor can't look player..."), std::string::npos) << page;
    EXPECT_EQ(page.find("D[sound]"), std::string::npos) << "the sound test is off at first";
    // The sound test, made with the first page: the way a sound carries
    // between the guard and the player through the rooms, and the guard
    // among those a sound of the player reaches within twice that.
    ConVar* soundTest = FindConVar("ai_draw_test_sound_distance");
    ASSERT_NE(soundTest, nullptr);
    soundTest->SetBool(true);
    overlay.Clear();
    guard->Report().DrawDebugInfo(overlay);
    soundTest->SetBool(false);
    page.clear();
    for (const DebugLine& l : overlay.GetLines())
        page += l.group + ": " + l.text + "\n";
    const Vec3 player = manager->GetPlayerModel()->GetPosition();
    const float straight = Distance(guard->BaseNPC::GetPosition(), player);
    const std::string said = page.substr(page.find("Guard1: D[sound]: ") + 18);
    ASSERT_NE(page.find("Guard1: D[sound]: "), std::string::npos) << page;
    char expectedStraight[48];
    std::snprintf(expectedStraight, sizeof expectedStraight, "(%f)", static_cast<double>(straight));
    EXPECT_NE(said.find(expectedStraight), std::string::npos) << page;
    const float sound = std::stof(said);
    EXPECT_GT(sound, 0.0f) << page;
    EXPECT_LE(sound, 350.0f) << page;
    EXPECT_NE(page.find("Guard1: D[near]: "), std::string::npos) << page;
    EXPECT_GT(guard->GetStoreSize(), 2600);
}

// A block of data version 0x1005 ends after the decamouflage values: the
// later fields keep what the brain holds.
TEST_F(DemoLevelBrainSave, AnOlderBlockLeavesTheLaterFieldsAlone)
{
    Frames(3 + 30);
    RoundTrip();
    std::vector<uint8_t> block = saved[0];
    const char tag[] = "AAF~";
    size_t p = static_cast<size_t>(std::search(block.begin(), block.end(), tag, tag + 4) - block.begin()) + 4;
    ASSERT_LT(p, block.size());
    const auto timer = [&] { p += 1 + ((block[p] & 1) ? 4 : 0) + 1; };
    p += 4;  // the timed stop's task
    timer();
    p += 4;  // its duration
    // The voice template ("Soldier"): its marker, a presence byte and the
    // name's length and text.
    p += 1;
    if (block[p++]) {
        int32_t length = 0;
        std::memcpy(&length, &block[p], 4);
        p += 4 + static_cast<size_t>(length);
    }
    p += 1 + (block[p] ? 4 : 0);  // the owner, and a level line's id
    timer();                      // the voice's timer
    p += 1;                       // the random byte
    timer();                      // the casual pause
    p += 4 + 4;                   // the decamouflage value and target
    block.resize(p);
    block[4] = 0x05;
    block[5] = 0x10;
    NPCBrain* guard = Brain("Guard1");
    const uint32_t modes = guard->GetModeFlags() | MODE_SUBORDINATE;
    guard->SetModeFlags(modes);
    std::string error;
    ASSERT_TRUE(LoadBrain(guard, block, &error)) << error;
    EXPECT_EQ(guard->GetModeFlags(), modes);
    // The whole block takes them back.
    ASSERT_TRUE(LoadBrain(guard, saved[0], &error)) << error;
    EXPECT_EQ(guard->GetModeFlags(), modes & ~MODE_SUBORDINATE);
}

// The NPC's own casual-pause timer comes back from a save, so that a
// loaded fighter pauses no sooner than one who never left the game; the
// timer of an NPC who never paused stays unstarted.
TEST_F(DemoLevelBrainSave, TheCasualPauseTimerComesBackFromASave)
{
    Frames(3 + 30);
    Brain("Guard1")->GetCasualPauseTimer().Start();
    Frames(30 * 2);
    const float elapsed = Brain("Guard1")->GetCasualPauseTimer().Elapsed();
    ASSERT_GT(elapsed, 1.0f);
    RoundTrip();
    const AITimer& loaded = Brain("Guard1")->GetCasualPauseTimer();
    ASSERT_TRUE(loaded.IsRunning());
    EXPECT_NEAR(loaded.Elapsed(), elapsed, 0.05f);
    EXPECT_FALSE(Brain("Guard2")->GetCasualPauseTimer().IsRunning());
}

// A guard saved in the middle of a smoke smokes on after the load: his
// body's record keeps the character's smoking state, the actor's record the
// smoke's animation at its time and the smoker's condition, and the record
// that follows it the animation's hand-over to the smoker's pose when it
// ends. From the save, the loaded game and the game that went on play the
// same animations over the same frames, with his cigarette in hand, and the
// smoke ends in both.
TEST_F(DemoLevelBrainSave, AGuardSavedMidSmokeSmokesOnAfterTheLoad)
{
    NPCBrain* guard = Brain("Guard2");
    static_cast<BaseActor*>(guard->GetGameEntity())->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    ASSERT_TRUE(RunSmokersJob(guard));
    for (int frame = 0; frame < 30 * 40 && !guard->TestState(TEST_SMOKING); ++frame)
        Frames(1);
    ASSERT_TRUE(guard->TestState(TEST_SMOKING)) << now;
    Frames(15);
    ASSERT_TRUE(guard->TestState(TEST_SMOKING));

    // Each frame: smoking or not, what the arms (the torso's blender) play,
    // and the cigarette.
    const auto run = [this](int frames) {
        std::vector<std::string> lines;
        for (int frame = 0; frame < frames; ++frame) {
            Frames(1);
            NPCBrain* smoker = Brain("Guard2");
            auto* actor = static_cast<BaseActor*>(smoker->GetGameEntity());
            const Animator& animator = actor->GetAnimator();
            const int32_t arms = animator.GetCurrentAnimation(1);
            const Cigarette cigarette = CigaretteOf(actor);
            char line[160];
            std::snprintf(line, sizeof(line), "%s %s%s", smoker->TestState(TEST_SMOKING) ? "smoking" : "-",
                          arms >= 0 ? animator.GetAnimationName(arms) : "-",
                          cigarette == Cigarette::InHand   ? " cigarette"
                          : cigarette == Cigarette::Hidden ? " hidden cigarette"
                                                           : "");

            lines.push_back(line);
        }
        return lines;
    };
    MemoryStreamWriter game;
    ASSERT_TRUE(level->SaveState(&game)) << log->Text();
    const float savedAt = now;
    const std::vector<std::string> wentOn = run(30 * 30);

    now = savedAt;
    ASSERT_NO_FATAL_FAILURE(GoOnFromTheSave(game.GetData()));
    NPCBrain* smoker = Brain("Guard2");
    ASSERT_NE(smoker, nullptr);
    EXPECT_TRUE(smoker->TestState(TEST_SMOKING));
    const std::vector<std::string> fromSave = run(30 * 30);

    size_t first = 0;
    while (first < wentOn.size() && wentOn[first] == fromSave[first])
        ++first;
    EXPECT_EQ(first, wentOn.size()) << "frame " << first << ": went on <" << wentOn[std::min(first, wentOn.size() - 1)]
                                    << ">, loaded <" << fromSave[std::min(first, wentOn.size() - 1)] << ">";
    EXPECT_EQ(fromSave.front(), "smoking Relaxed_Smoke_Start cigarette");
    const auto ended = std::find(fromSave.begin(), fromSave.end(), "- Relaxed_Smoke_End cigarette");
    EXPECT_NE(ended, fromSave.end());
    EXPECT_NE(std::find(ended, fromSave.end(), "- Idle"), fromSave.end());

    // The same save without the actors' following records, as an older game
    // wrote it, loads: the guard smokes on, his smoke's start plays to its
    // end (without its hand-over back to the idle) and the smoke ends.
    const std::vector<uint8_t> older = WithoutFollowingRecords(game.GetData());
    ASSERT_FALSE(older.empty());
    ASSERT_LT(older.size(), game.GetData().size());
    now = savedAt;
    auto loadedOlder = LoadSavedLevel(older, now);
    ASSERT_NE(loadedOlder, nullptr) << log->Text();
    AIManager* olderAI = RestartLoadedAI(*loadedOlder);
    ASSERT_NE(olderAI, nullptr);
    level = std::move(loadedOlder);
    manager = olderAI;
    ASSERT_NE(Brain("Guard2"), nullptr);
    EXPECT_TRUE(Brain("Guard2")->TestState(TEST_SMOKING));
    const std::vector<std::string> fromOlder = run(30 * 30);
    EXPECT_EQ(fromOlder.front().rfind("smoking Relaxed_Smoke_Start", 0), 0u) << fromOlder.front();
    EXPECT_NE(std::find(fromOlder.begin(), fromOlder.end(), "smoking Relaxed_Smoke_Start cigarette"), fromOlder.end());
    EXPECT_NE(std::find(fromOlder.begin(), fromOlder.end(), "- Relaxed_Smoke_End cigarette"), fromOlder.end());
}

// A guard shot dead mid-smoke lets his cigarette go, and a save of the
// body brings it back no more: after the load he lies without one.
TEST_F(DemoLevelBrainSave, AGuardShotMidSmokeLiesWithoutACigaretteAfterTheLoad)
{
    NPCBrain* guard = Brain("Guard2");
    auto* actor = static_cast<BaseActor*>(guard->GetGameEntity());
    actor->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    ASSERT_TRUE(RunSmokersJob(guard));
    for (int frame = 0; frame < 30 * 40 && CigaretteOf(actor) != Cigarette::InHand; ++frame)
        Frames(1);
    ASSERT_EQ(CigaretteOf(actor), Cigarette::InHand);
    const Vec3 west{-1.0f, 0.0f, 0.0f};
    actor->ReceiveHit(TAG_HEAD, HIT_BULLET, 1000.0f, 0.0f, &west, nullptr, HIT_BY_PLAYER);
    Frames(30);
    ASSERT_EQ(CigaretteOf(actor), Cigarette::None);
    const std::string name = actor->GetName();

    MemoryStreamWriter game;
    ASSERT_TRUE(level->SaveState(&game)) << log->Text();
    ASSERT_NO_FATAL_FAILURE(GoOnFromTheSave(game.GetData()));
    auto* body = dynamic_cast<BaseActor*>(Object(name.c_str()));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(CigaretteOf(body), Cigarette::None);
    Frames(30);
    EXPECT_EQ(CigaretteOf(body), Cigarette::None);
}

// A body record from before the smoking state was kept loads; it leaves the
// character's state as it is.
TEST_F(DemoLevelBrainSave, AnOlderBodyRecordLeavesTheSmokingStateAlone)
{
    Frames(3 + 30);
    NPCBrain* guard = Brain("Guard1");
    ASSERT_NE(guard->GetCharacter(), nullptr);
    guard->GetCharacter()->SetActionState(NPC_ACTION_STATE_SMOKING);
    RoundTrip();
    guard = Brain("Guard1");
    ASSERT_EQ(guard->GetCharacter()->GetActionState(), NPC_ACTION_STATE_SMOKING);
    // The body's record within the brain's block: its version word and
    // section mask open it, the action state closes it just before the
    // NPC's own record opens (its version and mask).
    const std::vector<uint8_t> whole = saved[0];
    std::vector<uint8_t> block = whole;
    const uint8_t bodyHeader[] = {BaseNPC::SAVE_VERSION & 0xFF, BaseNPC::SAVE_VERSION >> 8, 0, 0};
    const uint8_t bodyEnd[] = {NPC_ACTION_STATE_SMOKING, 0, 0, 0, NPC::SAVE_VERSION & 0xFF, NPC::SAVE_VERSION >> 8, 0, 0};
    const auto start = std::search(block.begin(), block.end(), std::begin(bodyHeader), std::end(bodyHeader));
    ASSERT_NE(start, block.end());
    const auto end = std::search(start, block.end(), std::begin(bodyEnd), std::end(bodyEnd));
    ASSERT_NE(end, block.end());
    *start = 0x04;
    block.erase(end, end + 4);
    ASSERT_TRUE(AITest::MakeAnimationReferenceOlder(block, static_cast<size_t>(start - block.begin())));
    guard->GetCharacter()->SetActionState(0);
    std::string error;
    ASSERT_TRUE(LoadBrain(guard, block, &error)) << error;
    EXPECT_EQ(guard->GetCharacter()->GetActionState(), 0);
    ASSERT_TRUE(LoadBrain(guard, whole, &error)) << error;
    EXPECT_EQ(guard->GetCharacter()->GetActionState(), NPC_ACTION_STATE_SMOKING);
}

// A guard saved while he plays a custom animation keeps it by its name: his
// brain loads into the same animation of his actor, the name found without
// regard to case; a name his actor does not have fails the brain's load.
TEST_F(DemoLevelBrainSave, AGuardMidCustomAnimationLoadsIntoItByItsName)
{
    Frames(3 + 30);
    NPCBrain* guard = Brain("Guard1");
    ASSERT_EQ(guard->StartCustomAnimation("Look_Around", 0), 1);
    Frames(5);
    const int32_t playing = guard->GetCustomAnimationIndex();
    ASSERT_GT(playing, 0);
    RoundTrip();
    guard = Brain("Guard1");
    EXPECT_EQ(guard->GetCustomAnimationIndex(), playing);
    const std::vector<uint8_t> block = saved[0];
    const std::string saved = "Look_Around";
    const auto name = std::search(block.begin(), block.end(), saved.begin(), saved.end());
    ASSERT_NE(name, block.end()) << "the name is in the record";
    const struct Case {
        const char* what;
        const char* name;  // as long as the saved one
        bool loads;
    } cases[] = {
        {"as saved", "Look_Around", true},
        {"in other letters", "LOOK_around", true},
        {"a name the actor lacks", "Look_Abound", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = block;
        std::copy(c.name, c.name + saved.size(), bytes.begin() + (name - block.begin()));
        guard->StartCustomAnimationEvent(-1, 0);
        const char* refused = "WARNING: The AI of actor <Guard1> did not load: Can't load actor parts";
        const int refusals = log->Count(refused);
        std::string error;
        EXPECT_EQ(LoadBrain(guard, bytes, &error), c.loads) << error;
        EXPECT_EQ(log->Count(refused), refusals + (c.loads ? 0 : 1)) << log->Text();
        if (c.loads) {
            EXPECT_EQ(guard->GetCustomAnimationIndex(), playing);
        }
    }
}

// A save whose actors' following records are of version 2 loads: every
// actor stands where the same save of the present version puts it, in the
// same room.
TEST_F(DemoLevelBrainSave, ASaveWithFollowingRecordsOfVersion2Loads)
{
    Frames(3 + 30 * 3);
    MemoryStreamWriter game;
    ASSERT_TRUE(level->SaveState(&game)) << log->Text();
    const std::vector<uint8_t> older = WithFollowingRecordsOfVersion2(game.GetData());
    ASSERT_FALSE(older.empty());
    ASSERT_LT(older.size(), game.GetData().size());
    auto present = LoadSavedLevel(game.GetData(), now);
    ASSERT_NE(present, nullptr) << log->Text();
    ClearPointerRegistries();
    auto loaded = LoadSavedLevel(older, now);
    ASSERT_NE(loaded, nullptr) << log->Text();
    ClearPointerRegistries();
    int actors = 0;
    for (int32_t i = 0; i < loaded->GetObjectCount(); ++i) {
        auto* actor = dynamic_cast<BaseActor*>(loaded->GetObject(i));
        if (!actor)
            continue;
        BaseActor* same = nullptr;
        for (int32_t j = 0; j < present->GetObjectCount(); ++j)
            if (std::string(present->GetObject(j)->GetName()) == actor->GetName())
                same = dynamic_cast<BaseActor*>(present->GetObject(j));
        ASSERT_NE(same, nullptr) << actor->GetName();
        EXPECT_LT((actor->GetModelNode().m_vPosition - same->GetModelNode().m_vPosition).Length(), 0.001f)
            << actor->GetName();
        World* world = loaded->GetWorld();
        World* presentWorld = present->GetWorld();
        EXPECT_EQ(world->GetVisAreaId(world->GetNodeVisArea(&actor->GetModelNode())),
                  presentWorld->GetVisAreaId(presentWorld->GetNodeVisArea(&same->GetModelNode())))
            << actor->GetName();
        ++actors;
    }
    EXPECT_GE(actors, 4);
}

// The yard guard saved in the middle of his round walks on after the load
// as in the game that went on: the same steps, the same walk's frames.
TEST_F(DemoLevelBrainSave, AGuardSavedMidRoundWalksOnAsTheGameThatWentOn)
{
    Frames(3 + 30 * 6);
    ASSERT_NE(Stack(Brain("Guard1")).find("TASK_PATROL"), std::string::npos) << Stack(Brain("Guard1"));
    const TwoRuns runs = GoOnAndFromSave({"Guard1"}, 30 * 20);
    EXPECT_TRUE(SameFrames(runs));
}

// The patrols' look for anchors near them keeps its beat through a load:
// the yard guard saved on his round a second after a look, a few seconds
// before his round brings him by an anchor, takes it at the frame the game
// that went on took it (a look made afresh at the load found it early).
TEST_F(DemoLevelBrainSave, AGuardSavedOnHisRoundTakesTheAnchorOnItAsTheGameThatWentOn)
{
    const auto usesAnchor = [this] {
        const auto* patrol = dynamic_cast<const TaskPatrol*>(Brain("Guard1")->GetTopTask());
        return patrol && patrol->GetState() == TaskPatrol::STATE_USE_ANCHOR;
    };
    Frames(3300);
    ASSERT_FALSE(usesAnchor());
    ASSERT_GT(manager->GetLevelInfo().anchorCheckTimer.Elapsed(), 0.5f);
    const TwoRuns runs = GoOnAndFromSave({"Guard1"}, 30 * 4);
    EXPECT_TRUE(usesAnchor()) << "the loaded guard took the anchor";
    EXPECT_TRUE(SameFrames(runs));
}

// The yard guard saved as he stands by the anchor, about to walk on with a
// turn of about half a circle: the loaded guard turns the same way round at
// the same frames (his yaw, taken from his node's heading, lost its last
// bits, and the half turn went the other way).
TEST_F(DemoLevelBrainSave, AGuardSavedBeforeAHalfTurnTurnsTheSameWayRound)
{
    Frames(3690);
    const TwoRuns runs = GoOnAndFromSave({"Guard1"}, 30 * 3);
    EXPECT_TRUE(SameFrames(runs));
}

// The hall guard watching the player before him: saved while his sight
// of the player grows, the loaded game goes on as the saved one, his body
// and his brain's task, attention and sightings frame by frame.
TEST_F(DemoLevelBrainSave, AGuardWatchingThePlayerSeesHimAsTheGameThatWentOn)
{
    ASSERT_NO_FATAL_FAILURE(PlayerSeenByTheHallGuard());
    const TwoRuns runs = GoOnAndFromSave({"Guard2", "Farmer"}, 30 * 10);
    EXPECT_TRUE(SameFrames(runs));
}

// The hall guard watching the player: how far he sees through a disguise,
// on its way to his quick view, comes back from the save where it was, and
// so does where it is going.
TEST_F(DemoLevelBrainSave, HowFarAGuardSeesThroughADisguiseComesBackFromASave)
{
    ASSERT_NO_FATAL_FAILURE(PlayerSeenByTheHallGuard());
    const float value = Brain("Guard2")->Decamouflage().GetValue();
    const float target = Brain("Guard2")->Decamouflage().GetTarget();
    ASSERT_GT(value, 0.0f);
    ASSERT_GT(target, 0.0f);
    RoundTrip();
    EXPECT_FLOAT_EQ(Brain("Guard2")->Decamouflage().GetValue(), value);
    EXPECT_FLOAT_EQ(Brain("Guard2")->Decamouflage().GetTarget(), target);
}

// The game's first frame after a load has no time step (its clock starts
// again): it moves nothing on. The AI waits for the first step for its
// first tick after the load, and that step draws what the saved game drew
// next, whatever the frame without a step drew: the hall guard watching
// the player goes on as in the game that went on.
TEST_F(DemoLevelBrainSave, TheFrameWithoutAStepAfterALoadMovesNothingOn)
{
    ASSERT_NO_FATAL_FAILURE(PlayerSeenByTheHallGuard());
    const TwoRuns runs = GoOnAndFromSave({"Guard2", "Farmer"}, 30 * 10, true);
    EXPECT_TRUE(SameFrames(runs));
}

// The save keeps the random generator's state in a record of its own, the
// level's last: the load takes it back once its own draws are over. A save
// without the record (an older game's) loads with the draws as they are;
// one whose record is of a version this game does not know loads too,
// without it, and says so.
TEST_F(DemoLevelBrainSave, TheRandomDrawsGoOnFromTheSave)
{
    Frames(3 + 30);
    MemoryStreamWriter game;
    ASSERT_TRUE(level->SaveState(&game)) << log->Text();
    const uint32_t saved = GetRandomState();
    const std::vector<uint8_t>& whole = game.GetData();
    // The record closes the level's chunk: its tag, its size, the version
    // and the state.
    ASSERT_GT(whole.size(), 24u);
    const size_t record = whole.size() - 16;
    ASSERT_EQ(std::memcmp(&whole[record], "SDNR", 4), 0);
    uint32_t state = 0;
    std::memcpy(&state, &whole[record + 12], 4);
    EXPECT_EQ(state, saved);
    std::vector<uint8_t> older(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(record));
    uint32_t size = 0;
    std::memcpy(&size, &older[4], 4);
    size -= 16;
    std::memcpy(&older[4], &size, 4);
    std::vector<uint8_t> newer = whole;
    newer[record + 8] = 2;
    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;
        bool taken;
        bool warned;
    };
    const Case cases[] = {
        {"whole", &whole, true, false},
        {"without the record", &older, false, false},
        {"a newer record", &newer, false, true},
    };
    for (const Case& c : cases) {
        SeedRandom(saved + 1);
        log->lines.clear();
        auto loaded = LoadSavedLevel(*c.bytes, now);
        ASSERT_NE(loaded, nullptr) << c.what << "\n" << log->Text();
        EXPECT_EQ(GetRandomState() == saved, c.taken) << c.what;
        EXPECT_EQ(log->Contains("WARNING: Random state record version 2 not known: left out"), c.warned) << c.what;
    }
}

}  // namespace
