// The AI's whole state in the game's saves, through the real Level of the
// demo on the real terrain world, with the level's script and the jobs it
// starts: what scripts set on a guard, a body, a job on its watch, a patrol
// and an alarm are saved, loaded into a new level and saved again to the
// same archive (its timers rebased to the new clock), and go on from there.
#include "AI/framework/AIManager.h"
#include "AI/framework/AIScript.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/Archive.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tasks/ScriptTask.h"
#include "AI/framework/SoundSystem.h"
#include "AI/brain/Task.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "DemoLevelScriptFixture.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Platform/Audio/DirectSound.h"
#include "SaveCompare.h"
#include "Sound/SoundManager.h"
#include "World/World.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Vask;

namespace {

class DemoLevelAISave : public AITest::DemoLevelScriptFixture {
protected:
    static constexpr const char* NAMES[] = {"Guard1", "Guard2", "Officer"};
    void SetUp() override
    {
        AITest::DemoLevelScriptFixture::SetUp();
        Names();
    }
    void Names()
    {
        Run("GUARD = AI.FindNPC('GRD1') HALL = AI.FindNPC('GRD2') OFFICER = AI.FindNPC('OFCR')");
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
    // Saves the level, loads a new level from the save, saves that level
    // (which numbers its objects, as every game save does before its AI)
    // and its AI once its clock is rebased: the AI's archives must be the
    // same, and so must each brain's block. The loaded level then replaces
    // the old one. The archive saved is kept in `archive`.
    void RoundTrip()
    {
        // The level's save gives its objects the save ids the blocks name.
        MemoryStreamWriter game;
        ASSERT_TRUE(level->SaveState(&game)) << log->Text();
        std::vector<std::vector<uint8_t>>& brains = blocks;
        brains.clear();
        for (const char* name : NAMES)
            brains.push_back(BrainBytes(Brain(name)));
        MemoryStreamWriter saved;
        ASSERT_TRUE(manager->Save(&saved)) << log->Text();
        archive = saved.GetData();

        auto loaded = LoadSavedLevel(game.GetData(), now);
        ASSERT_NE(loaded, nullptr) << log->Text();
        AIManager* again = RestartLoadedAI(*loaded);
        ASSERT_NE(again, nullptr);
        MemoryStreamWriter gameAgain;
        ASSERT_TRUE(loaded->SaveState(&gameAgain)) << log->Text();
        MemoryStreamWriter rebased;
        ASSERT_TRUE(again->Save(&rebased)) << log->Text();
        EXPECT_TRUE(AITest::SameSaveBesidesIds(archive, rebased.GetData()));
        for (size_t i = 0; i < std::size(NAMES); ++i) {
            NPCBrain* brain = nullptr;
            for (int32_t k = 0; k < again->GetBrainCount(); ++k)
                if (std::strcmp(again->GetBrain(k)->GetName(), NAMES[i]) == 0)
                    brain = dynamic_cast<NPCBrain*>(again->GetBrain(k));
            ASSERT_NE(brain, nullptr) << NAMES[i];
            EXPECT_TRUE(AITest::SameSaveBesidesIds(brains[i], BrainBytes(brain))) << NAMES[i];
        }
        level = std::move(loaded);
        manager = again;
        Names();
    }
    // The hall guard's job, wherever it is on his stack (a walk it asked
    // for lies on top of it).
    BaseTaskScript* Job() const
    {
        const NPCBrain* guard = Brain("Guard2");
        for (int32_t i = 0; i < guard->GetTasks().GetStackCount(); ++i)
            if (auto* job = dynamic_cast<BaseTaskScript*>(guard->GetTasks().GetStackEntry(i).task))
                return job;
        return nullptr;
    }
    std::string JobTable() const { return Job() ? Job()->GetTableName() : ""; }
    // The dead officer's body as the script names it.
    std::string BodyInfo(int index)
    {
        host->SetTable(nullptr);
        host->SetPointer("BODY", Brain("Officer")->GetGameEntity());
        return Eval("({AI.GetDeadBodyInfo(BODY)})[" + std::to_string(index) + "]");
    }

    // Loads one brain's block as BrainBytes wrote it; the error of the
    // manager's archive.
    static bool LoadBrain(NPCBrain* brain, const std::vector<uint8_t>& bytes, std::string* error)
    {
        MemoryStreamReader reader(bytes);
        Archive outer(brain->GetManager());
        outer.Open(&reader, nullptr, 0x1000, 0);
        const bool loaded = brain->SerializeState(outer);
        *error = outer.GetErrorText();
        return loaded;
    }

    std::vector<uint8_t> archive;
    // The brains' blocks of the last round trip, in the order of NAMES.
    std::vector<std::vector<uint8_t>> blocks;
};

// What the level's script sets on a guard (his guard area and box, his
// decamouflage time factor, his view distance), and a dead officer's body
// with its age, come back from a save.
TEST_F(DemoLevelAISave, WhatScriptsSetOnAGuardAndABodysAgeComeBack)
{
    Run("AI.SetCustomGuarderBox(GUARD, true, -120, 0, -40, -80, 10, -20) "
        "AI.SetDecamouflageTimeCoeff(GUARD, 2.5) AI.SetCustomViewDistanceAddition(GUARD, 12.5) "
        "AI.SetGuardState(GUARD, true, 30, -100, 0, -30, AI.GetRoom(HALL), false)");
    const int32_t room = Brain("Guard1")->Guard().GetRoom();
    ASSERT_TRUE(Brain("Guard1")->GetBrainFlags() & NPC_GAME_FLAG_GUARD_STATE);
    // A living guard is no body.
    EXPECT_EQ(BodyInfo(1), "nil");
    Run("AI.KillNPC(OFFICER, 0)");
    Frames(30 * 2);
    ASSERT_TRUE(Brain("Officer")->IsDisabled());
    const float age = std::strtof(BodyInfo(1).c_str(), nullptr);
    EXPECT_GT(age, 1.0f);
    EXPECT_LT(age, 2.5f);

    RoundTrip();
    NPCBrain* guard = Brain("Guard1");
    EXPECT_TRUE(guard->GetModeFlags() & MODE_CUSTOM_GUARD_BOX);
    EXPECT_FLOAT_EQ(guard->Guard().GetBox().min.x, -120.0f);
    EXPECT_FLOAT_EQ(guard->Guard().GetBox().max.y, 10.0f);
    EXPECT_FLOAT_EQ(guard->Decamouflage().GetTimeCoeff(), 2.5f);
    // The camouflage methods read the coefficient from the guard.
    DisguiseObserver facts;
    guard->GetDisguiseFacts(facts);
    EXPECT_FLOAT_EQ(facts.decamouflageTimeCoeff, 2.5f);
    EXPECT_FLOAT_EQ(guard->Sight().GetField().GetDistanceAddition(), 12.5f);
    EXPECT_TRUE(guard->GetBrainFlags() & NPC_GAME_FLAG_GUARD_STATE);
    EXPECT_EQ(guard->Guard().GetRoom(), room);
    EXPECT_FLOAT_EQ(guard->Guard().GetRadius(), 30.0f);
    EXPECT_FLOAT_EQ(guard->Guard().GetCentre().x, -100.0f);
    // The body keeps its age across the save and ages on.
    EXPECT_NEAR(std::strtof(BodyInfo(1).c_str(), nullptr), age, 0.01f);
    Frames(30);
    EXPECT_NEAR(std::strtof(BodyInfo(1).c_str(), nullptr), age + 1.0f, 0.05f);
    EXPECT_EQ(BodyInfo(2), "false");
}

// The demo's guards saved busy: the hall guard on his watch (a script job
// with its own table), the yard guard on his round, the officer alarmed and
// a group's alarm running. The loaded level's AI archive is the saved one,
// and each goes on: the watch walks its next rounds, the round goes on, the
// alarm keeps its time.
TEST_F(DemoLevelAISave, GuardsOnAWatchOnARoundAndAlarmedGoOnFromASave)
{
    StandWithoutGravity(Brain("Guard2"));
    ASSERT_EQ(Eval("Level.StartHallWatch()"), "1");
    ASSERT_EQ(Eval("AI.CallAlert(2)"), "true");
    Frames(30 * 6);
    Run("AI.SetAttention(AI.AI_TARGET_UID, 'OFCR', 2)");
    Frames(30);
    ASSERT_NE(Job(), nullptr);
    ASSERT_NE(Brain("Guard1")->GetTasks().GetStackCount(), 0);
    const std::string round = Brain("Guard1")->GetTasks().GetTaskName(Brain("Guard1")->GetTasks().GetStackEntry(0).type);
    ASSERT_EQ(Brain("Officer")->GetAttention(), ATTENTION_ALARM);
    const std::string table = JobTable();
    ASSERT_FALSE(table.empty());
    const std::string post = Eval(table + ".post");
    const int rounds = std::atoi(Eval(table + ".rounds").c_str());
    ASSERT_GE(rounds, 1) << "the watch has walked to a post";
    const Vec3 hall = Brain("Guard2")->GetPosition();
    const Vec3 yard = Brain("Guard1")->GetPosition();
    const float alarmed = manager->GetGroupAlertTimer(2)->Elapsed();

    RoundTrip();
    NPCBrain* watch = Brain("Guard2");
    ASSERT_NE(Job(), nullptr);
    const std::string loadedTable = JobTable();
    EXPECT_EQ(Eval(loadedTable + ".post"), post);
    EXPECT_EQ(Eval(loadedTable + ".rounds"), std::to_string(rounds));
    EXPECT_LT((watch->GetPosition() - hall).Length(), 0.01f);
    EXPECT_LT((Brain("Guard1")->GetPosition() - yard).Length(), 0.01f);
    EXPECT_EQ(Brain("Guard1")->GetTasks().GetTaskName(Brain("Guard1")->GetTasks().GetStackEntry(0).type), round);
    EXPECT_EQ(Brain("Officer")->GetAttention(), ATTENTION_ALARM);
    EXPECT_TRUE(manager->IsLocalAlert(2));
    EXPECT_NEAR(manager->GetGroupAlertTimer(2)->Elapsed(), alarmed, 1e-3f);

    // The watch walks on between its posts, two more rounds; the round
    // moves the yard guard; the officer stays alarmed.
    bool walked = false;
    for (int frame = 1; frame <= 30 * 60 && !walked; ++frame) {
        Frames(1);
        walked = Eval(loadedTable + ".rounds") == std::to_string(rounds + 2);
    }
    EXPECT_TRUE(walked) << Eval(loadedTable + ".rounds");
    EXPECT_NE(Job(), nullptr);
    EXPECT_GT((Brain("Guard1")->GetPosition() - yard).Length(), 1.0f);
    EXPECT_EQ(Brain("Officer")->GetAttention(), ATTENTION_ALARM);
}

// A loaded game's AI timers go on from the frame before its first step, as
// the saved game's went on from its save: its next tick counts the time
// between the two frames, not the step the frame is given (the clock's
// rounding can make them differ).
TEST_F(DemoLevelAISave, TheTimersGoOnFromTheFrameBeforeTheFirstStepAfterALoad)
{
    ASSERT_EQ(Eval("AI.CallAlert(2)"), "true");
    Frames(30);
    const float alarmed = manager->GetGroupAlertTimer(2)->Elapsed();
    ASSERT_GT(alarmed, 0.5f);
    MemoryStreamWriter game;
    ASSERT_TRUE(level->SaveState(&game)) << log->Text();

    auto loaded = LoadSavedLevel(game.GetData(), now);
    ASSERT_NE(loaded, nullptr) << log->Text();
    auto* again = dynamic_cast<AIManager*>(loaded->GetAIManager());
    ASSERT_NE(again, nullptr);
    loaded->Update(now, 0.0f);
    loaded->Update(now + 0.05f, 0.04f);
    ASSERT_NE(again->GetGroupAlertTimer(2), nullptr);
    EXPECT_NEAR(again->GetGroupAlertTimer(2)->Elapsed(), alarmed + 0.05f, 1e-4f);
}

// A job's record in the AI's archive, damaged one way at a time: each is
// refused with the reason in the log, and the whole archive loads after.
// The AI's debug switches go into every save; loading the game brings them
// back only with "ai_save_cheats" on, else the running game's stay.
TEST_F(DemoLevelAISave, ALoadBringsTheDebugSwitchesBackOnlyWithSaveCheats)
{
    const uint32_t saved = AI_DEBUG_SILENCE | AI_DEBUG_CAMOUFLAGE;
    const uint32_t running = AI_DEBUG_INVISIBLE;
    struct Case {
        bool cheats;
        uint32_t after;
    };
    for (const Case& c : {Case{false, running}, Case{true, saved}}) {
        SCOPED_TRACE(c.cheats);
        AIManager::SetDebugFlag(~0u, false);
        AIManager::SetDebugFlag(saved, true);
        MemoryStreamWriter game;
        const bool written = level->SaveState(&game);
        AIManager::SetDebugFlag(~0u, false);
        AIManager::SetDebugFlag(running, true);
        SetConVarBool("ai_save_cheats", c.cheats);
        auto loaded = written ? LoadSavedLevel(game.GetData(), now) : nullptr;
        SetConVarBool("ai_save_cheats", false);
        const uint32_t after = AIManager::GetDebugFlags();
        AIManager::SetDebugFlag(~0u, false);
        ASSERT_TRUE(written) << log->Text();
        ASSERT_NE(loaded, nullptr) << log->Text();
        EXPECT_EQ(after, c.after);
    }
}

TEST_F(DemoLevelAISave, AJobsDamagedRecordIsRefusedWithItsReason)
{
    ASSERT_EQ(Eval("Level.StartHallWatch()"), "1");
    Frames(30 * 3);
    ASSERT_NE(Job(), nullptr);
    RoundTrip();
    const std::vector<uint8_t> bytes = archive;
    const auto find = [&](const std::string& text) {
        const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
        EXPECT_NE(at, bytes.end()) << text;
        return static_cast<size_t>(at - bytes.begin());
    };
    // The registered value "rounds": its name, its presence byte, check
    // point 100, then its type letter.
    const size_t rounds = find("rounds") + 6;
    size_t letter = rounds;
    while (letter < bytes.size() && bytes[letter] != 'n')
        ++letter;
    ASSERT_LT(letter - rounds, 8u);
    const size_t file = find("sentry.lua");
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        const char* reason;
    };
    const Case cases[] = {
        {"a value of an unknown type", [&](std::vector<uint8_t>& b) { b[letter] = 'x'; },
         "Can't load script job state"},
        {"a value the job could not store", [&](std::vector<uint8_t>& b) { b[letter] = 'u'; },
         "Can't load script state value"},
        {"a job file the game lacks", [&](std::vector<uint8_t>& b) { b[file] = 'z'; }, "Can't load script job"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> damaged = bytes;
        c.change(damaged);
        log->lines.clear();
        MemoryStreamReader reader(damaged);
        EXPECT_FALSE(manager->Load(&reader)) << c.what;
        EXPECT_TRUE(log->Contains(std::string("did not load: ") + c.reason)) << c.what << "\n" << log->Text();
        EXPECT_TRUE(log->Contains("WARNING: Can't load the AI of the level")) << c.what;
    }
    MemoryStreamReader reader(bytes);
    EXPECT_TRUE(manager->Load(&reader)) << log->Text();
}

// The demo level with a sound manager on the loopback device and the
// recordings of the soldiers' greetings, made before the level as the game
// loads its sounds before a level: the soldiers' voice template, read as
// their brains start, takes the samples whose sounds exist then.
class DemoLevelVoiceSave : public DemoLevelAISave {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UseLoopbackAudio(44100));
        sounds = std::make_unique<SoundManager>();
        ASSERT_TRUE(sounds->Initialize(nullptr, 0, 255));
        const int32_t bank = sounds->AddBank("voices");
        SoundEffectSettings settings;
        for (const char* name : {"greeting", "greeting:1"}) {
            SoundEffectDesc* desc = sounds->GetEffectDesc(sounds->AddEffectDesc(name, settings, 3, bank));
            ASSERT_NE(desc, nullptr);
            desc->audio = "greeting";
            desc->audioCount = 1;
        }
        DemoLevelAISave::SetUp();
    }
    void TearDown() override
    {
        DemoLevelAISave::TearDown();
        sounds.reset();
        UseLoopbackAudio(0);
    }
    std::unique_ptr<SoundManager> sounds;
};

// A guard saved while he says a line says it on after the load, on the
// same voice, as his own; saved again, his record is the same.
TEST_F(DemoLevelVoiceSave, AGuardSavedMidLineSaysItOnAfterTheLoad)
{
    NPCBrain* guard = Brain("Guard1");
    // The soldiers speak with the voice their template names.
    ASSERT_NE(guard->Voice().GetTemplate(), nullptr);
    EXPECT_STREQ(guard->Voice().GetTemplate()->name.c_str(), "Soldier");
    // He stands by the player, who hears him at full loudness.
    StandWithoutGravity(guard);
    Vec3 near = static_cast<BaseActor*>(level->GetPlayer())->GetModelNode().m_vPosition;
    near.x += 3.0f;
    static_cast<BaseActor*>(guard->GetGameEntity())->SetPosition(near, nullptr);
    Frames(1);
    const int32_t greeting = manager->GetSoundSystem()->FindVoice("Greeting");
    ASSERT_GE(greeting, 0);
    // A greeting is said by a relaxed guard.
    guard->SetAttention(ATTENTION_RELAX, ATTENTION_REASON_FORCED);
    const int32_t line = guard->Voice().Play(greeting, nullptr, nullptr, true);
    ASSERT_NE(line, -1);
    Frames(3);
    ASSERT_TRUE(manager->GetSoundSystem()->IsActorVoicePlaying(guard));

    RoundTrip();
    guard = Brain("Guard1");
    SoundSystem* voices = manager->GetSoundSystem();
    EXPECT_EQ(voices->GetPendingVoiceCount(), 0);
    ASSERT_NE(guard->GetVoiceHandle(), -1);
    EXPECT_EQ(guard->GetVoiceTag(), SpeakerVoiceTag(guard));
    EXPECT_TRUE(sounds->IsEffectPlaying(guard->GetVoiceHandle(), guard->GetVoiceTag()));
    EXPECT_TRUE(voices->IsActorVoicePlaying(guard));
    EXPECT_EQ(guard->Voice().GetChannel(), greeting);
    EXPECT_NE(guard->Voice().GetTemplate(), nullptr);
    // His line is his own: a stop silences it.
    const int32_t handle = guard->GetVoiceHandle();
    const int32_t tag = guard->GetVoiceTag();
    guard->Voice().Stop();
    EXPECT_FALSE(sounds->IsEffectPlaying(handle, tag));
}

// What the voice system keeps of the level (what was said lately and by
// whom, the rooms' fade factors), the anchor manager's sets, and what a
// brain keeps for the level (a number on its body, the custom actors it has
// seen) come back from a save; the loaded AI saves to the same archive.
// An archive of the layout before the voice system and the anchor manager
// kept records still loads, and leaves them as they are.
TEST_F(DemoLevelVoiceSave, TheVoiceHistoryTheFadesTheAnchorSetsAndABrainsFactsComeBack)
{
    NPCBrain* guard = Brain("Guard1");
    guard->SetAttention(ATTENTION_RELAX, ATTENTION_REASON_FORCED);
    SoundSystem* voices = manager->GetSoundSystem();
    const int32_t greeting = voices->FindVoice("Greeting");
    ASSERT_NE(guard->Voice().Play(greeting, nullptr, nullptr, true), -1);
    Frames(1);
    ASSERT_EQ(voices->GetHistoryCount(greeting), 1);
    const int32_t hall = std::atoi(Eval("AI.GetRoom(HALL)").c_str());
    const int32_t office = std::atoi(Eval("AI.GetRoom(OFFICER)").c_str());
    ASSERT_NE(hall, office);
    Run("AI.SetSoundSystemFadeFactor(AI.GetRoom(HALL), AI.GetRoom(OFFICER), 0.25)");
    ASSERT_EQ(voices->GetFadeFactorCount(), 1);
    AnchorManager* anchors = manager->GetAnchorManager();
    anchors->MarkAnchor(anchors->FindAnchor(MakeFourCC("BNC1")), true);
    anchors->BindAnchor(anchors->FindAnchor(MakeFourCC("ALR1")), true);
    anchors->EnableRandomIdleAnchor(anchors->FindAnchor(MakeFourCC("BNC1")), false);
    guard->SetDeadBodyInfo(7);
    guard->Senses().AddCustomSeen(Brain("Officer")->GetGameEntity());

    // The two records as the save writes them (each component writes its
    // own), for an archive of the older layout below.
    MemoryStreamWriter game;
    ASSERT_TRUE(level->SaveState(&game));
    MemoryStreamWriter anchorRecord, voiceRecord;
    ASSERT_TRUE(anchors->Save(anchorRecord));
    ASSERT_TRUE(voices->Save(voiceRecord));

    RoundTrip();
    guard = Brain("Guard1");
    voices = manager->GetSoundSystem();
    ASSERT_EQ(voices->GetHistoryCount(greeting), 1);
    EXPECT_EQ(voices->GetHistoryNewest(greeting).speaker, static_cast<AIActor*>(guard));
    World* world = level->GetWorld();
    EXPECT_FLOAT_EQ(voices->GetFadeFactor(world->FindVisAreaById(hall), world->FindVisAreaById(office)), 0.25f);
    anchors = manager->GetAnchorManager();
    EXPECT_TRUE(anchors->IsAnchorMarked(anchors->FindAnchor(MakeFourCC("BNC1"))));
    EXPECT_TRUE(anchors->IsAnchorBound(anchors->FindAnchor(MakeFourCC("ALR1"))));
    EXPECT_TRUE(anchors->IsRandomIdleDisabled(anchors->FindAnchor(MakeFourCC("BNC1"))));
    EXPECT_EQ(guard->GetDeadBodyInfo(), 7);
    ASSERT_EQ(guard->Senses().customSeen.Count(), 1);
    EXPECT_EQ(guard->Senses().customSeen[0], Brain("Officer")->GetGameEntity());

    // The older layout: the archive without the two records (the voice
    // system's timers are numbered anew in each save: its record is found
    // as the same bytes besides ids).
    std::vector<uint8_t> older = archive;
    for (const std::vector<uint8_t>& record : {anchorRecord.GetData(), voiceRecord.GetData()}) {
        bool found = false;
        for (size_t at = 0; at + record.size() <= older.size() && !found; ++at) {
            if (!std::equal(record.begin(), record.begin() + 8, older.begin() + static_cast<std::ptrdiff_t>(at)))
                continue;
            const std::vector<uint8_t> slice(older.begin() + static_cast<std::ptrdiff_t>(at),
                                             older.begin() + static_cast<std::ptrdiff_t>(at + record.size()));
            if (!AITest::SameSaveBesidesIds(slice, record))
                continue;
            older.erase(older.begin() + static_cast<std::ptrdiff_t>(at),
                        older.begin() + static_cast<std::ptrdiff_t>(at + record.size()));
            found = true;
        }
        ASSERT_TRUE(found);
    }
    anchors->MarkAnchor(anchors->FindAnchor(MakeFourCC("ALR1")), true);
    MemoryStreamReader reader(older);
    const int32_t marked = anchors->GetMarkedCount();
    EXPECT_TRUE(manager->Load(&reader)) << log->Text();
    AITimer::ClearLoadedTimers();
    EXPECT_EQ(anchors->GetMarkedCount(), marked);
    EXPECT_TRUE(anchors->IsAnchorMarked(anchors->FindAnchor(MakeFourCC("ALR1"))));
    EXPECT_EQ(voices->GetFadeFactorCount(), 1);
    EXPECT_EQ(voices->GetHistoryCount(greeting), 1);
}

// The line in a guard's saved block, damaged one way at a time: a record
// that is not the voice system's is refused; a line of a sound the game no
// longer has leaves the guard silent; a loudness out of range is heard at
// full loudness.
TEST_F(DemoLevelVoiceSave, ADamagedLineInABrainsBlock)
{
    NPCBrain* guard = Brain("Guard1");
    StandWithoutGravity(guard);
    Vec3 near = static_cast<BaseActor*>(level->GetPlayer())->GetModelNode().m_vPosition;
    near.x += 3.0f;
    static_cast<BaseActor*>(guard->GetGameEntity())->SetPosition(near, nullptr);
    Frames(1);
    guard->SetAttention(ATTENTION_RELAX, ATTENTION_REASON_FORCED);
    ASSERT_NE(guard->Voice().Play(manager->GetSoundSystem()->FindVoice("Greeting"), nullptr, nullptr, true), -1);
    Frames(1);
    RoundTrip();
    guard = Brain("Guard1");
    SoundSystem* voices = manager->GetSoundSystem();
    const std::vector<uint8_t> block = blocks[0];
    const char tag[] = "SSSS";
    const size_t record = static_cast<size_t>(std::search(block.begin(), block.end(), tag, tag + 4) - block.begin());
    ASSERT_LT(record, block.size());
    const char name[] = "greeting";
    const size_t sample =
        static_cast<size_t>(std::search(block.begin() + static_cast<std::ptrdiff_t>(record), block.end(), name, name + 8) -
                            block.begin());
    ASSERT_LT(sample, block.size());
    const size_t loudness = sample + 9 + 1;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        bool loads;
        int32_t pending;
        const char* error;
    };
    const Case cases[] = {
        {"as saved", [](std::vector<uint8_t>&) {}, true, 1, ""},
        {"another record's tag", [&](std::vector<uint8_t>& b) { b[record + 3] = 'X'; }, false, 0,
         "Can't load actor voice"},
        {"a sound the game lacks", [&](std::vector<uint8_t>& b) { b[sample + 7] = 'x'; }, true, 0, ""},
        {"a loudness of 7", [&](std::vector<uint8_t>& b) {
             const float seven = 7.0f;
             std::memcpy(b.data() + loudness, &seven, 4);
         }, true, 1, ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = block;
        c.change(bytes);
        std::string error;
        EXPECT_EQ(LoadBrain(guard, bytes, &error), c.loads) << c.what << ": " << error;
        EXPECT_EQ(voices->GetPendingVoiceCount(), c.pending) << c.what;
        if (*c.error) {
            EXPECT_EQ(error, c.error) << c.what;
        }
        voices->ForgetActor(static_cast<AIActor*>(guard));
    }
    AITimer::ClearLoadedTimers();
}

}  // namespace
