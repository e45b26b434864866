// The mission of a level from its script: tasks, timers, screen effects; the
// cut-scene's camera and its end; and the level's part of a save game on a
// small level of the scratch folder: the script's own data through
// "Stream", the reader left before the application's chunk, damaged saves
// refused while the old level runs on.
#include "Core/FourCC.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/RainEffect.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/fixtures/BaseTrigger.h"
#include "Game/level/CutScene.h"
#include "Game/entity/HudLink.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/level/LevelMap.h"
#include "Platform/Audio/DirectSound.h"
#include "LevelFolderTest.h"
#include "Script/ScriptHost.h"
#include "Sound/SoundManager.h"
#include "Sound/SoundServer.h"
#include "World/ModelNode.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Vask;

namespace {

constexpr uint32_t MISSION_TEMPLATE_KEY = 0x4D495354;
constexpr uint32_t TEST_HUD_CHUNK = 0x48554444;  // 'HUDD'

// The HUD calls the mission makes.
class MissionHud final : public HudLink {
public:
    void SetScreenEffect(int32_t kind, bool add) override
    {
        calls.push_back("effect " + std::to_string(kind) + (add ? " on" : " off"));
    }
    void CloseGameBriefing() override { calls.push_back("close briefing"); }
    void CloseInventory() override { calls.push_back("close inventory"); }
    void CloseLockPick() override { calls.push_back("close lock pick"); }
    bool ShowHelp(const char* page) override
    {
        calls.push_back(page ? std::string("help ") + page : "close help");
        return true;
    }
    void SetLargeFontMode(bool on) override { calls.push_back(on ? "large font" : "normal font"); }
    void ShowMissionScore(GameLevel*, int32_t a, int32_t b) override
    {
        calls.push_back("score " + std::to_string(a) + " " + std::to_string(b));
    }
    std::vector<std::string> calls;
};

// The application hears of the mission's end in the same list.
class MissionApp final : public LevelAppLink {
public:
    explicit MissionApp(std::vector<std::string>& into) : calls(into) {}
    void CompleteMission() override { calls.push_back("app complete"); }
    std::vector<std::string>& calls;
};

// What a cut-scene's start and end tell the HUD.
const std::vector<std::string> CUT_SCENE_START_CALLS = {"close lock pick", "close inventory", "close help",
                                                        "close briefing", "large font"};
const std::vector<std::string> CUT_SCENE_END_CALLS = {"close lock pick", "normal font"};

std::vector<std::string> JoinedCalls(std::initializer_list<const std::vector<std::string>*> parts)
{
    std::vector<std::string> joined;
    for (const std::vector<std::string>* part : parts)
        joined.insert(joined.end(), part->begin(), part->end());
    return joined;
}

// An AI manager whose archive is four bytes it checks on load.
class ArchiveAI final : public AIManagerBase {
public:
    bool Save(StreamWriter* writer) override { return writer->WriteUInt32(0xA1A1A1A1); }
    bool Load(StreamReader* reader) override
    {
        uint32_t value = 0;
        loaded = reader->ReadUInt32(value) && value == 0xA1A1A1A1;
        return loaded;
    }
    bool loaded = false;
};

class ArchiveAILink final : public AIManagerLink {
public:
    AIManagerBase* CreateAIManager(Level*) override { return new ArchiveAI(); }
};

const char* const MISSION_LEVEL_TEXT = "room Hall -40 0 -40 40 30 40\r\n"
                                       "room Store 40 0 -40 80 30 40\r\n"
                                       "door Doorway Hall Store -10 10 0 22\r\n"
                                       "brush Models\\Props\\DoorLeaf.smf 40 0 -10 door DOR1 Doorway 40 0 -10 "
                                       "90 90 locked 2\r\n"
                                       "trigger Gate GATE -10 0 -10 10 20 10\r\n"
                                       "tagpoint Start PSTA 0 0 0 start\r\n"
                                       "task Escape EXIT task_exit\r\n"
                                       "task Papers PAPR task_papers secondary listed\r\n"
                                       "task Up UP task_up\r\n"
                                       "sound Hum hum 5 25 5 volume 0.5\r\n"
                                       "music Sounds\\Music\\theme.ogg volume 0.8\r\n"
                                       "entity Weapon Dynamite Charge WDY1 10 0 10 world\r\n"
                                       "entity Weapon Pistol Gun WPI1 -10 0 10 world\r\n";

const char* const MISSION_SCRIPT = "function Level.OnPapers() t_papers = (t_papers or 0) + 1; "
                                   "Level.CompleteTask('PAPR') end\r\n"
                                   "function Level.OnSave(stream) t_stream = stream "
                                   "Stream.WriteInt(stream, t_counter) Stream.WriteFloat(2.5) "
                                   "Stream.WriteString(t_note) Stream.WriteBool(true) end\r\n"
                                   "function Level.OnRestore(stream) t_counter = Stream.ReadInt(stream) "
                                   "t_float = Stream.ReadFloat() t_note = Stream.ReadString() "
                                   "t_flag = Stream.ReadBool() end\r\n"
                                   "function Level.OnFinishCutScene(flag) t_finished = (t_finished or '') .. "
                                   "flag .. ';' end\r\n";

class Mission : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        LoadCombatTemplates(MISSION_TEMPLATE_KEY);
        ASSERT_FALSE(HasFatalFailure());
        g_HudLink.Install(&hud);
        g_LevelAppLink.Install(&app);
        host = new ScriptHost();
        WriteLevel("mission", MISSION_LEVEL_TEXT);
        data.PutBytes("Levels/mission/mission.lua", MISSION_SCRIPT);
        level = std::make_unique<Level>();
        level->RegisterScriptAPI();
        ASSERT_TRUE(level->Load("mission", true));
    }
    void TearDown() override
    {
        UnloadCombatTemplates(MISSION_TEMPLATE_KEY);
        delete host;
        g_HudLink.Install(nullptr);
        g_LevelAppLink.Install(nullptr);
        g_AIManagerLink.Install(nullptr);
        LevelFolderTest::TearDown();
    }

    void Script(const std::string& text) { host->DoString(text.c_str()); }
    std::string Text(const std::string& expression)
    {
        Script("function t_text() return tostring(" + expression + ") end");
        ScriptCallValue result = ScriptCallValue::String("");
        EXPECT_TRUE(host->CallFunction("t_text", nullptr, 0, &result, 1)) << expression;
        return result.value.s ? result.value.s : "";
    }
    // The level's chunks and the application's chunk after them.
    std::vector<uint8_t> Save(Level& saved)
    {
        MemoryStreamWriter writer;
        EXPECT_TRUE(saved.SaveState(&writer));
        writer.BeginChunk(TEST_HUD_CHUNK);
        writer.WriteUInt32(2);
        writer.EndChunk();
        return writer.GetData();
    }
    // A new level built from the bytes; the reader then stands where the
    // application's chunk should begin.
    bool LoadInto(std::unique_ptr<Level>& loaded, const std::vector<uint8_t>& bytes, bool* hudFollows = nullptr)
    {
        loaded = std::make_unique<Level>();
        loaded->RegisterScriptAPI();
        MemoryStreamReader reader(bytes);
        const bool ok = loaded->LoadState(&reader);
        if (hudFollows)
            *hudFollows = ok && reader.BeginChunk() && reader.ChunkTag() == TEST_HUD_CHUNK;
        return ok;
    }
    // The 'LVST' chunk of a save, empty when there is none.
    static std::string LevelState(const std::vector<uint8_t>& save)
    {
        const std::string text(save.begin(), save.end());
        const size_t at = text.find("TSVL");
        uint32_t size = 0;
        if (at != std::string::npos)
            std::memcpy(&size, save.data() + at + 4, 4);
        return at == std::string::npos ? std::string() : text.substr(at, 8 + size);
    }
    // Each script expression answers its text.
    struct ScriptAnswer {
        const char* script;
        const char* answer;
    };
    void ExpectAnswers(std::initializer_list<ScriptAnswer> answers)
    {
        for (const ScriptAnswer& a : answers)
            EXPECT_EQ(Text(a.script), a.answer) << a.script;
    }
    BaseCombatWeapon* Charge(Level& of) const
    {
        for (int32_t i = 0; i < of.Items().GetWeaponCount(); ++i)
            if (std::strcmp(of.Items().GetWeapon(i)->GetName(), "Charge") == 0)
                return static_cast<BaseCombatWeapon*>(of.Items().GetWeapon(i));
        return nullptr;
    }

    MissionHud hud;
    MissionApp app{hud.calls};
    ScriptHost* host = nullptr;
};

TEST_F(Mission, TasksTimersAndScreenEffectsFromTheLevelScript)
{
    ASSERT_EQ(level->GetTasks().size(), 3u);
    EXPECT_FALSE(level->GetTasks()[0].listed);

    // A timer completes the secondary task when it is due, once.
    Script("Level.StartTimer('papers', 2, 'OnPapers')");
    Run(1.5f, 0.25f);
    EXPECT_FALSE(level->IsTaskCompleted(0x50415052));
    Run(1.0f, 0.25f);
    EXPECT_TRUE(level->IsTaskCompleted(0x50415052));
    EXPECT_EQ(Text("t_papers"), "1");
    EXPECT_EQ(level->GetTimerCount(), 0);
    EXPECT_TRUE(level->HaveTasksChanged());
    level->ClearTasksChanged();

    // Seconds with a fraction count (they read as none before); a function
    // that starts its own timer again at once runs once a frame, and the
    // frame ends.
    Script("t_ticks = 0\r\nfunction Level.OnTick() t_ticks = t_ticks + 1 Level.StartTimer('tick', 0, 'OnTick') end\r\n"
           "Level.StartTimer('half', 0.75, 'OnTick')");
    Run(0.5f, 0.25f);
    EXPECT_EQ(Text("t_ticks"), "0");
    Run(0.5f, 0.25f);
    EXPECT_EQ(Text("t_ticks"), "2") << "at 0.75 s and in the next frame";
    Run(0.5f, 0.25f);
    EXPECT_EQ(Text("t_ticks"), "4");
    Script("Level.StopTimer('tick')");
    EXPECT_EQ(level->GetTimerCount(), 0);

    // Completing by code, a code the level lacks, and a task added late.
    EXPECT_EQ(Text("Level.CompleteTask('EXIT')"), "true");
    EXPECT_EQ(Text("Level.CompleteTask('NONE')"), "false");
    EXPECT_EQ(Text("Level.IsTaskCompleted('EXIT')"), "true");
    Script("Level.AddTask('Radio', 'RDIO', true, 'task_radio', 1)\r\nLevel.AddTask('Escape again', 'EXIT')");
    ASSERT_EQ(level->GetTasks().size(), 4u);
    const MissionTask& radio = level->GetTasks()[3];
    EXPECT_STREQ(radio.name.c_str(), "Radio");
    EXPECT_TRUE(radio.secondary && radio.listed);
    EXPECT_EQ(radio.floor, 1);
    EXPECT_TRUE(level->GetTasks()[0].listed);
    EXPECT_TRUE(level->HaveTasksChanged());

    // The screen effects the script leaves on, and the end of the mission.
    Script("Level.SetHudEffect('Lines')\r\nLevel.SetHudEffect('Noise_Small')\r\nLevel.SetHudEffect('Lines', false)\r\n"
           "Level.SetHudEffect('Snow')\r\nfunction Level.OnCompleteMission() t_done = 'done' end\r\n"
           "Level.CompleteMission()\r\nLevel.CompleteMission()");
    EXPECT_EQ(level->Hud().GetScreenEffects(), 0x4u);
    EXPECT_EQ(hud.calls, (std::vector<std::string>{"close briefing", "close briefing", "effect 1 on", "effect 2 on",
                                                   "effect 1 off", "app complete", "score 1 1"}));
    EXPECT_EQ(Text("t_done"), "done");
    EXPECT_TRUE(level->IsMissionCompleted());
    Script("Level.FailMission()");
    EXPECT_TRUE(level->IsMissionFailed());
}

// The built demo camera circles the yard in 150 frames: the cut-scene's
// camera follows its keys in order, the level is in cut-scene mode while
// it runs, and it ends at its last key or by Escape.
TEST_F(Mission, ACutSceneMovesItsCameraInOrderAndEndsByItselfOrByEscape)
{
    Script("t_started = Level.AddCamera('Intro', 'Cameras\\\\intro.cam') and CutScene.Start('Intro')");
    ASSERT_EQ(Text("t_started"), "true");
    ASSERT_TRUE(level->IsCutSceneMode());
    CutScene& cutScene = level->Cameras().GetCutScene();
    EXPECT_EQ(level->Control().GetController(), &cutScene);
    EXPECT_FLOAT_EQ(cutScene.GetLength(), 5.0f);
    EXPECT_EQ(hud.calls, CUT_SCENE_START_CALLS);
    const Camera* camera = level->GetControllerCamera();
    ASSERT_EQ(camera, cutScene.GetCamera());
    EXPECT_NEAR(camera->m_vPosition.z, -100.0f, 1e-3f);

    // The keys at frames 50 and 100, a third and two thirds of the way.
    struct Key {
        float seconds;
        Vec3 position;
    };
    const Key keys[] = {{5.0f / 3.0f, {86.6f, 20.0f, 50.0f}}, {10.0f / 3.0f, {-86.6f, 20.0f, 50.0f}}};
    float at = 0.0f;
    for (const Key& key : keys) {
        level->Update(now += key.seconds - at, key.seconds - at);
        at = key.seconds;
        EXPECT_NEAR(Distance(camera->m_vPosition, key.position), 0.0f, 0.05f) << key.seconds;
    }
    EXPECT_TRUE(cutScene.IsRunning());
    Run(2.0f, 0.5f);
    EXPECT_FALSE(cutScene.IsRunning());
    EXPECT_FALSE(level->IsCutSceneMode());
    EXPECT_EQ(Text("t_finished"), "1;");

    // Escape: the application finishes the cut-scene through the level.
    Script("CutScene.Start('Intro')");
    Run(1.0f, 0.5f);
    ASSERT_TRUE(level->IsCutSceneController());
    level->FinishCutScene();
    EXPECT_FALSE(level->IsCutSceneMode());
    EXPECT_EQ(level->Control().GetController(), level->Control().GetFreeCameraController());
    EXPECT_EQ(Text("t_finished"), "1;1;");
    EXPECT_EQ(hud.calls, JoinedCalls({&CUT_SCENE_START_CALLS, &CUT_SCENE_END_CALLS, &CUT_SCENE_START_CALLS,
                                      &CUT_SCENE_END_CALLS}));

    // A camera nobody added nor any file has starts nothing.
    VaskTest::LogCapture log;
    EXPECT_EQ(Text("CutScene.Start('Nowhere')"), "false");
    EXPECT_TRUE(log.Contains("WARNING: Can't load camera <Nowhere>"));
    EXPECT_FALSE(level->IsCutSceneMode());
}

// The level's part of a save, with and without the script's and the AI's
// chunks: each time the reader is left before the application's chunk, and
// what was saved comes back.
TEST_F(Mission, TheReaderStandsBeforeTheApplicationsChunkWithAndWithoutScriptAndAI)
{
    struct Case {
        bool scriptData;
        bool ai;
    };
    const Case cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    ArchiveAILink aiLink;
    for (const Case& c : cases) {
        g_AIManagerLink.Install(c.ai ? &aiLink : nullptr);
        level->UnregisterScriptAPI();
        level = std::make_unique<Level>();
        level->RegisterScriptAPI();
        ASSERT_TRUE(level->Load("mission", true));
        if (!c.scriptData)
            Script("Level.OnSave = nil");
        Script("t_counter = 7\r\nt_note = 'the key is under the mat'");
        // A charge burning, a task done and a timer running.
        BaseCombatWeapon* charge = Charge(*level);
        ASSERT_NE(charge, nullptr);
        charge->Arm(true);
        level->CompleteTask(0x45584954);
        Run(1.0f, 0.25f);
        Script("Level.StartTimer('papers', 3, 'OnPapers')\r\nLevel.SetCustomSoundActive('Hum', true, 0.5)\r\n"
               "Level.SetHudEffect('Noise')");
        level->StartMusic();
        Run(0.5f, 0.25f);
        const float fuse = charge->m_fFuseTimer;
        const std::vector<uint8_t> bytes = Save(*level);

        Script("t_counter = nil\r\nt_note = nil\r\nt_flag = nil");
        std::unique_ptr<Level> loaded;
        bool hudFollows = false;
        level->UnregisterScriptAPI();
        ASSERT_TRUE(LoadInto(loaded, bytes, &hudFollows)) << c.scriptData << c.ai;
        EXPECT_TRUE(hudFollows) << c.scriptData << c.ai;
        EXPECT_EQ(Text("t_counter"), c.scriptData ? "7" : "nil");
        EXPECT_EQ(Text("t_note"), c.scriptData ? "the key is under the mat" : "nil");
        EXPECT_EQ(Text("t_flag"), c.scriptData ? "true" : "nil");
        if (c.ai) {
            EXPECT_TRUE(static_cast<ArchiveAI*>(loaded->GetAIManager())->loaded);
        }

        // The charge is the loaded level's and burns on from where it was;
        // the timer goes off three seconds after the load's clock.
        ASSERT_EQ(loaded->Items().GetArmedChargeCount(), 1);
        BaseCombatWeapon* loadedCharge = Charge(*loaded);
        ASSERT_NE(loadedCharge, nullptr);
        EXPECT_NE(loadedCharge, charge);
        EXPECT_TRUE(loadedCharge->IsArmed());
        EXPECT_FLOAT_EQ(loadedCharge->m_fFuseTimer, fuse);
        EXPECT_TRUE(loaded->IsTaskCompleted(0x45584954));
        EXPECT_FALSE(loaded->IsTaskCompleted(0x50415052));
        // The music from where it was, the sound and the screen effect on
        // again once the application has the level finish its load.
        hud.calls.clear();
        loaded->AfterLoad();
        loaded->ReapplyScreenEffects();
        EXPECT_TRUE(loaded->IsMusicPlaying());
        EXPECT_TRUE(loaded->CustomSounds().IsCustomSoundActive("Hum"));
        EXPECT_EQ(hud.calls, (std::vector<std::string>{"effect 0 on"}));
        loaded->RestartTimers(100.0f);
        EXPECT_FLOAT_EQ(loaded->GetMusicTime(), 0.5f);
        loaded->Update(102.0f, 0.0f);
        EXPECT_FALSE(loaded->IsTaskCompleted(0x50415052));
        loaded->Update(103.0f, 0.0f);
        EXPECT_TRUE(loaded->IsTaskCompleted(0x50415052));
        loaded->UnregisterScriptAPI();
        loaded.reset();
        level->RegisterScriptAPI();
    }
}

// A save whose objects are damaged, whose level chunk is cut short, that
// lacks a chunk of the level or names a level outside the levels' folder is
// refused; the level that ran goes on.
TEST_F(Mission, ADamagedSaveIsRefusedAndTheRunningLevelGoesOn)
{
    const std::vector<uint8_t> good = Save(*level);
    // The first object's class id: after 'LEVL', 'LHDR' and 'WRLD' come
    // 'OBJS' and its count, then 'OBJ1'.
    const auto find = [&](const char* tag) {
        const std::string bytes(good.begin(), good.end());
        const std::string reversed{tag[3], tag[2], tag[1], tag[0]};
        return bytes.find(reversed);
    };
    const size_t objects = find("OBJ1");
    ASSERT_NE(objects, std::string::npos);
    std::vector<uint8_t> unknownClass = good;
    unknownClass[objects + 8] = 0x7F;
    unknownClass[objects + 9] = 0x7F;
    std::vector<uint8_t> tooManyObjects = good;
    tooManyObjects[find("OBJS") + 8] = 0xF0;
    std::vector<uint8_t> cutShort(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(find("LVST")));
    std::vector<uint8_t> noState = good;
    noState[find("LVST")] = 'X';
    // The level's name in the header leading out of the levels' folder.
    std::vector<uint8_t> outside = good;
    const size_t name = std::string(good.begin(), good.end()).find("mission");
    ASSERT_NE(name, std::string::npos);
    std::memcpy(outside.data() + name, "..\\miss", 7);

    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        const char* logged;
    };
    const Case cases[] = {
        {"unknown class", &unknownClass, "WARNING: Failed to create object class <32639,"},
        {"too many objects", &tooManyObjects, "WARNING: Level state of mission can't be loaded"},
        {"cut short", &cutShort, "can't be loaded"},
        {"no level state", &noState, "WARNING: Save game lacks its LVST chunk"},
        {"name outside", &outside, "WARNING: Invalid level name <..\\miss> in save game"},
    };
    level->UnregisterScriptAPI();
    for (const Case& c : cases) {
        VaskTest::LogCapture log;
        std::unique_ptr<Level> loaded;
        EXPECT_FALSE(LoadInto(loaded, *c.bytes)) << c.name;
        EXPECT_TRUE(log.Contains(c.logged)) << c.name << "\n" << log.Text();
        loaded->UnregisterScriptAPI();
        loaded.reset();
        // The old level still has its objects and still runs.
        level->RegisterScriptAPI();
        EXPECT_EQ(level->Items().GetWeaponCount(), 2) << c.name;
        Run(0.5f, 0.25f);
        level->RestoreWorld();
        level->UnregisterScriptAPI();
    }
    level->RegisterScriptAPI();
}

// The "Stream" table works only inside "OnSave" and "OnRestore"; a
// level whose script fails to write its data fails its save.
TEST_F(Mission, TheStreamTableRefusesOutsideTheSaveCalls)
{
    VaskTest::LogCapture log;
    EXPECT_EQ(Text("Stream.ReadInt()"), "nil");
    Script("Stream.WriteInt(3)");
    EXPECT_TRUE(log.Contains("WARNING: Stream.ReadInt outside OnRestore"));
    EXPECT_TRUE(log.Contains("WARNING: Stream.WriteInt outside OnSave"));

    // "OnSave" and "OnRestore" get their stream, which the level script's
    // calls name; a stream kept from an earlier save is refused.
    Script("t_counter = 41");
    MemoryStreamWriter first;
    ASSERT_TRUE(level->SaveState(&first));
    first.BeginChunk(TEST_HUD_CHUNK);
    first.EndChunk();
    const std::vector<uint8_t> bytes = first.GetData();
    Script("t_counter = nil");
    level->UnregisterScriptAPI();
    std::unique_ptr<Level> loaded;
    ASSERT_TRUE(LoadInto(loaded, bytes));
    EXPECT_EQ(Text("t_counter"), "41");
    Script("function Level.OnSave(stream) Stream.WriteInt(t_stream, 1) end");
    MemoryStreamWriter again;
    EXPECT_FALSE(loaded->SaveState(&again));
    EXPECT_TRUE(log.Contains("WARNING: Stream.WriteInt on a stream that is not open"));
    loaded->UnregisterScriptAPI();
    loaded.reset();
    EXPECT_EQ(Text("Stream.WriteInt"), "nil") << "the stream's functions went with their level";
    level->RegisterScriptAPI();

    // A script that reads while the level saves: the save fails (and the
    // application keeps the previous save file).
    Script("function Level.OnSave() Stream.WriteInt(1) Stream.ReadInt() end");
    MemoryStreamWriter writer;
    EXPECT_FALSE(level->SaveState(&writer));
    EXPECT_TRUE(log.Contains("WARNING: Failed to save level mission"));
}

// The "Level" table's tools, each through the level script: the door's
// pins, the items' notifications, the tables of custom parameters, the
// weather and its parameters, the particle clips.
TEST_F(Mission, TheLevelTablesToolsWorkFromTheLevelScript)
{
    VaskTest::LogCapture log;
    Door* door = level->Doors().FindDoorById(MakeFourCC("DOR1"));
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->GetPins(), 2);
    ExpectAnswers({
        {"Level.SetDoorLockPick('DOR1', 4)", "true"},
        {"Level.SetDoorLockPick('NONE', 4)", "false"},
        {"Level.SetDoorLockPick('DOR1', -1)", "false"},
        {"Level.SetDoorLockPick('DOR1')", "false"},
        // A code of the level file shorter than four letters.
        {"Level.CompleteTask('UP')", "true"},
    });
    EXPECT_EQ(door->GetPins(), 4);
    EXPECT_TRUE(log.Contains("WARNING: SetDoorLockPick: level mission has no door NONE"));

    // The items by their unique ids; a switch left out is on.
    BaseItem* charge = level->Items().FindItemByUID(MakeFourCC("WDY1"));
    BaseItem* gun = level->Items().FindItemByUID(MakeFourCC("WPI1"));
    ASSERT_TRUE(charge && gun);
    EXPECT_EQ(Text("Level.EnableNotifyPickup('WDY1')"), "true");
    EXPECT_EQ(Text("Level.EnableNotifyHitBullet('WPI1', true)"), "true");
    EXPECT_EQ(Text("Level.EnableNotifyPickup('WPI1', false)"), "true");
    EXPECT_EQ(Text("Level.EnableNotifyPickup('NONE')"), "false");
    EXPECT_TRUE(charge->GetItemFlags() & ITEM_NOTIFY_PICKUP);
    EXPECT_FALSE(gun->GetItemFlags() & ITEM_NOTIFY_PICKUP);
    EXPECT_TRUE(gun->GetItemFlags() & ITEM_NOTIFY_BULLET_HIT);
    EXPECT_TRUE(log.Contains("WARNING: EnableNotifyPickup: no such item"));

    // Values of every kind a script can set, read back by any case of
    // their names; a value set again takes the new kind.
    Script("Level.CreateCustomParams('Job')");
    ExpectAnswers({
        {"Level.SetValue('Job', 'Speed', 2.5) and Level.GetValue('Job', 'speed')", "2.5"},
        {"Level.SetValue('Job', 'Count', 7) and Level.GetValue('Job', 'COUNT')", "7"},
        {"Level.SetValue('Job', 'Armed', true) and Level.GetValue('Job', 'Armed')", "true"},
        {"Level.SetValue('Job', 'Path', 'north') and Level.GetValue('Job', 'Path')", "north"},
        {"Level.SetValue('Job', 'Speed', 3) and Level.GetValue('Job', 'Speed')", "3"},
        {"Level.GetValue('Job', 'Missing')", "nil"},
        {"Level.GetValue('Other', 'Speed')", "nil"},
        {"Level.SetValue('Other', 'Speed', 1)", "false"},
        {"Level.SetValue('Job', 'Speed')", "false"},
    });
    Script("Level.SetValue('Job', 'Place', 1.5, -2, 3) t_x, t_y, t_z = Level.GetValue('Job', 'Place')");
    EXPECT_EQ(Text("t_x .. ' ' .. t_y .. ' ' .. t_z"), "1.5 -2 3");
    const CustomParams* job = level->ScriptState().FindCustomParams("job");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->Count(), 5);
    int32_t count = 0;
    EXPECT_GE(job->GetInt("Count", &count), 0);
    EXPECT_EQ(count, 7);
    // Created again, the table starts empty.
    EXPECT_EQ(Text("Level.CreateCustomParams('Job')"), "true");
    EXPECT_EQ(Text("Level.GetValue('Job', 'Count')"), "nil");
    EXPECT_EQ(Text("Level.CreateCustomParams('')"), "false");

    // The weather needs the player to stand in it; its parameters go to it.
    EXPECT_EQ(Text("Level.CreateWeather('RAIN')"), "false");
    EXPECT_TRUE(log.Contains("WARNING: Can't create weather RAIN in level mission"));
    level->CreatePlayer(nullptr, nullptr);
    ASSERT_TRUE(level->HasPlayer());
    EXPECT_EQ(Text("Level.CreateWeather('RAIN')"), "true");
    EXPECT_EQ(Text("Level.CreateWeather('HAIL')"), "false");
    EXPECT_EQ(Text("Level.SetEffectParameter('RAIN', 'DropLimit', 5)"), "true");
    EXPECT_EQ(Text("Level.SetEffectParameter('SNOW', 'DropLimit', 5)"), "false");
    auto* rain = dynamic_cast<RainEffect*>(level->GetWorld()->FindWeather(WEATHER_RAIN));
    ASSERT_NE(rain, nullptr);
    EXPECT_EQ(rain->GetRings().m_iDropLimit, 5);
    // A value of another kind reads as 0, and the call's line says which.
    EXPECT_EQ(Text("Level.SetEffectParameter('RAIN', 'DropLimit', 'many')"), "true");
    EXPECT_TRUE(log.Contains("Script input error: Level.SetEffectParameter: argument 3: a number expected, got string"))
        << log.Text();
    EXPECT_EQ(rain->GetRings().m_iDropLimit, 0);
    // The integer parameters read as the interpreter reads integers: a text
    // of decimal digits is its integer; a float is none and reads as 0,
    // whatever it holds. The alpha byte holds the integer to 0 .. 255.
    struct WeatherInteger {
        const char* value;
        int32_t dropLimit;
        uint8_t alpha;
    };
    const WeatherInteger integers[] = {
        {"40", 40, 40},
        {"'12'", 12, 12},
        {"' 300 '", 300, 255},
        {"'-3'", -3, 0},
        {"'0x10'", 0, 0},
        {"7.9", 0, 0},
        {"200.0", 0, 0},
        {"0.0 / 0.0", 0, 0},
        {"3000000000.0", 0, 0},
        {"-3000000000000.0 * 3000000000000.0", 0, 0},
    };
    for (const WeatherInteger& c : integers) {
        rain->GetRings().m_iDropLimit = 1;
        rain->GetDrops().m_byAlpha = 1;
        EXPECT_EQ(Text(std::string("Level.SetEffectParameter('RAIN', 'DropLimit', ") + c.value + ")"), "true");
        EXPECT_EQ(Text(std::string("Level.SetEffectParameter('RAIN', 'Alpha', ") + c.value + ")"), "true");
        EXPECT_EQ(rain->GetRings().m_iDropLimit, c.dropLimit) << c.value;
        EXPECT_EQ(rain->GetDrops().m_byAlpha, c.alpha) << c.value;
    }

    // A projector's video: a projector the world does not have is refused
    // (the world's own call binds and plays the video of one it has).
    EXPECT_EQ(Text("Level.SetProjectorVideo('Nowhere', 'Videos\\\\none.avi')"), "false");
    EXPECT_EQ(level->ScriptState().GetProjectorVideoRequestCount(), 0);
    EXPECT_TRUE(log.Contains("WARNING: SetProjectorVideo: level mission has no projector <Nowhere>"));

    // Particle clips: the level's own, replaced by id, gone with the level.
    EffectSystem effects;
    EXPECT_EQ(Text("Level.AddParticleClip('ROOF', 10, 20, 10, -10, 0, -10)"), "true");
    EXPECT_EQ(Text("Level.AddParticleClip('ROOF', -5, 0, -5, 5, 20, 5)"), "true");
    EXPECT_EQ(Text("Level.AddParticleClip('WALL', 1, 2)"), "false");
    ASSERT_EQ(effects.GetParticleClips().Count(), 1);
    EXPECT_EQ(effects.GetParticleClips()[0].id, MakeFourCC("ROOF"));
    EXPECT_FLOAT_EQ(effects.GetParticleClips()[0].box.min.x, -5.0f);
    EXPECT_EQ(Text("Level.RemoveParticleClip('WALL')"), "false");
    Script("Level.AddParticleClip('WALL', 0, 0, 0, 1, 1, 1)");
    EXPECT_EQ(Text("Level.RemoveParticleClip('ROOF')"), "true");
    EXPECT_EQ(effects.GetParticleClips().Count(), 1);
    level->UnregisterScriptAPI();
    level.reset();
    EXPECT_EQ(effects.GetParticleClips().Count(), 0);
}

// The cut-scene's camera hands its depth of field to the world's post
// effect while it runs; the world has its own back at the end. A camera
// without one leaves the world's alone.
// The receive-shadow option reaches the player's model node: a new mission's
// player takes it with the volumes and near-camera flags set and near
// tracking off; changed later, it changes his flag alone. Without a player
// nothing happens.
TEST_F(Mission, ThePlayersModelTakesTheReceiveShadowOption)
{
    level->PreparePlayerModel(true);
    level->SetPlayerReceiveShadows(true);
    level->CreatePlayer(nullptr, nullptr);
    ASSERT_TRUE(level->HasPlayer());
    Node* node = level->GetPlayerNode();
    ASSERT_TRUE(node && node->m_iKind == NODE_KIND_MODEL);
    auto* model = static_cast<ModelNode*>(node);
    model->SetNearTracking(true);
    const auto has = [&](uint32_t bit) { return (model->m_dwModelFlags & bit) != 0; };
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        level->PreparePlayerModel(on);
        EXPECT_EQ(has(MODEL_NODE_STATE_01), on);
        EXPECT_TRUE(has(MODEL_NODE_CASTS_VOLUMES));
        EXPECT_TRUE(has(MODEL_NODE_NEAR_CAMERA));
        EXPECT_FALSE(has(MODEL_NODE_NEAR_TRACKING));
    }
    const uint32_t others = model->m_dwModelFlags & ~MODEL_NODE_STATE_01;
    for (const bool on : {true, false, true}) {
        level->SetPlayerReceiveShadows(on);
        EXPECT_EQ(has(MODEL_NODE_STATE_01), on);
        EXPECT_EQ(model->m_dwModelFlags & ~MODEL_NODE_STATE_01, others);
    }
}

TEST_F(Mission, ACutScenesDepthOfFieldGoesToTheWorldAndBack)
{
    World* world = level->GetWorld();
    const float own[4] = {0.0f, 30.0f, 60.0f, 1.0f};
    world->SetPostEffect(9, own);
    Script("Level.AddCamera('Intro', 'Cameras\\\\intro.cam')\r\n"
           "CutScene.SetDofParams('Intro', 1, 120, 80, 1, 255)\r\nCutScene.Start('Intro')");
    ASSERT_TRUE(level->IsCutSceneMode());
    const auto dof = [&](uint32_t kind) {
        std::vector<float> values(4);
        world->GetPostEffect(kind, values.data());
        return values;
    };
    EXPECT_EQ(dof(9), (std::vector<float>{1.0f, 120.0f, 80.0f, 1.0f}));
    // A change while it runs: the world moves to it.
    Script("CutScene.SetDofParams('Intro', 2, 150, 80, 1, 255)");
    Run(0.25f, 0.25f);
    EXPECT_EQ(dof(10), (std::vector<float>{2.0f, 150.0f, 80.0f, 1.0f}));
    level->FinishCutScene();
    EXPECT_FALSE(level->Cameras().GetCutScene().IsDepthOfFieldApplied());
    EXPECT_EQ(dof(9), (std::vector<float>{0.0f, 30.0f, 60.0f, 1.0f}));

    Script("CutScene.SetDofParams('Intro', -1, 0, 0, 1, 255)\r\nCutScene.Start('Intro')");
    EXPECT_FALSE(level->Cameras().GetCutScene().IsDepthOfFieldApplied());
    EXPECT_EQ(dof(10), (std::vector<float>{0.0f, 30.0f, 60.0f, 1.0f}));
}

// The cut-scene's sound plays through the sound device and stops with it.
TEST_F(Mission, ACutScenesSoundIsHeardUntilItEnds)
{
    ASSERT_TRUE(UseLoopbackAudio(22050));
    {
        SoundManager sounds;
        ASSERT_TRUE(sounds.Initialize(nullptr, 0, 255));
        std::vector<float> mix(2 * 2205);
        // The loudest sample of a tenth of a second; the stream's thread
        // fills the device's queue a little ahead, so a silent mix is
        // rendered again a few times.
        const auto loudest = [&](int tries) {
            float peak = 0.0f;
            for (int i = 0; i < tries && peak == 0.0f; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                sounds.GetServer()->GetDevice()->RenderLoopback(mix.data(), 2205);
                for (const float sample : mix)
                    peak = std::max(peak, std::fabs(sample));
            }
            return peak;
        };
        EXPECT_EQ(loudest(1), 0.0f);
        Script("Level.AddCamera('Intro', 'Cameras\\\\intro.cam')\r\nCutScene.Start('Intro', 'Sounds\\\\intro.ogg')");
        ASSERT_TRUE(level->Cameras().GetCutScene().IsAudioPlaying());
        EXPECT_GT(loudest(50), 0.01f);
        level->FinishCutScene();
        EXPECT_FALSE(level->Cameras().GetCutScene().IsAudioPlaying());
        EXPECT_EQ(loudest(1), 0.0f);

        // The sound manager's areas and fades from the level script: a level
        // sound faded in is on and plays, whichever channel of the banks its
        // effect is in; faded out it is off.
        const String humAudio("Sounds\\hum.ogg");
        SoundEffectSettings humSettings;
        humSettings.audio = &humAudio;
        humSettings.audioCount = 1;
        ASSERT_NE(sounds.AddEffectDesc("hum", humSettings, 2, sounds.AddBank("mission")), -1);
        const int32_t playing = sounds.GetActiveEffectCount();
        ExpectAnswers({
            {"Level.SetActiveArea(3) or Level.GetActiveArea()", "3"},
            {"Level.PushActiveArea(5) or Level.GetActiveArea()", "5"},
            {"Level.PopActiveArea()", "3"},
            {"Level.FadeSound('Hum', 0.5, true)", "true"},
            {"Level.FadeSound('Nothing', 0.5, true)", "false"},
        });
        EXPECT_TRUE(level->CustomSounds().IsCustomSoundActive("Hum"));
        EXPECT_EQ(sounds.GetActiveEffectCount(), playing + 1);
        Script("Level.FadeSound('Hum', 0.5)\r\nLevel.FadeAllAmbient(1)\r\nLevel.ResetActiveRoom()\r\n"
               "Level.SetStartArea(2)");
        EXPECT_FALSE(level->CustomSounds().IsCustomSoundActive("Hum"));
    }
    UseLoopbackAudio(0);
}

// The demo mission opens with its shot over the yard, heard and with its
// depth of field; a save made during the shot loads and shows the rest.
TEST_F(Mission, TheDemoMissionsOpeningShotPlaysAndASaveDuringItLoads)
{
    ASSERT_TRUE(UseLoopbackAudio(22050));
    {
        SoundManager sounds;
        ASSERT_TRUE(sounds.Initialize(nullptr, 0, 255));
        level->UnregisterScriptAPI();
        levels->SetString("Levels\\");
        level = std::make_unique<Level>();
        level->RegisterScriptAPI();
        ASSERT_TRUE(level->Load("Demo", true));
        // As the application starts a new mission.
        Script("Level.OnLoaded(0)");
        ASSERT_TRUE(level->IsCutSceneMode());
        const auto shows = [&](const Level& shown, float seconds) {
            const CutScene& cutScene = const_cast<Level&>(shown).Cameras().GetCutScene();
            std::vector<float> dof(4);
            shown.GetWorld()->GetPostEffect(9, dof.data());
            EXPECT_TRUE(cutScene.IsRunning());
            EXPECT_NEAR(cutScene.GetTime(), seconds, 1e-4f);
            EXPECT_STREQ(cutScene.GetAudioName().c_str(), "Sounds\\intro.ogg");
            EXPECT_TRUE(cutScene.IsAudioPlaying());
            EXPECT_TRUE(cutScene.IsDepthOfFieldApplied());
            EXPECT_EQ(dof, (std::vector<float>{1.0f, 180.0f, 120.0f, 1.0f}));
        };
        shows(*level, 0.0f);
        Run(0.5f, 0.25f);
        const std::vector<uint8_t> bytes = Save(*level);
        level->UnregisterScriptAPI();
        level.reset();

        ASSERT_TRUE(LoadInto(level, bytes));
        level->AfterLoad();
        level->RestartTimers(now);
        shows(*level, 0.5f);
        Run(2.0f, 0.25f);
        EXPECT_FALSE(level->IsCutSceneMode());
        level->UnregisterScriptAPI();
        level.reset();
    }
    UseLoopbackAudio(0);
}

// A save made while a cut-scene runs: the new level shows it on from the
// same time with the camera as the script set it up, and gives the control
// to the player at its end. The door's pins, the trigger switched off, the
// script's tables and the particle clips come back too.
TEST_F(Mission, ASaveDuringACutSceneResumesItWithTheLevelsScriptState)
{
    level->CreatePlayer(nullptr, nullptr);
    ASSERT_TRUE(level->HasPlayer());
    EffectSystem effects;
    Script("Level.AddCamera('Intro', 'Cameras\\\\intro.cam')\r\n"
           "CutScene.SetDofParams('Intro', 1, 120, 80, 1, 255)\r\nCutScene.Start('Intro')\r\n"
           "Level.SetDoorLockPick('DOR1', 5)\r\nLevel.CreateCustomParams('Job')\r\n"
           "Level.SetValue('Job', 'Path', 'north')\r\nLevel.SetValue('Job', 'Place', 1, 2, 3)\r\n"
           "Level.AddParticleClip('ROOF', -5, 0, -5, 5, 20, 5)");
    level->Markers().FindTrigger("Gate")->SetEnabled(false);
    Run(1.0f, 0.25f);
    ASSERT_TRUE(level->IsCutSceneMode());
    const std::vector<uint8_t> bytes = Save(*level);
    level->UnregisterScriptAPI();
    level.reset();
    ASSERT_EQ(effects.GetParticleClips().Count(), 0);

    ASSERT_TRUE(LoadInto(level, bytes));
    hud.calls.clear();
    level->AfterLoad();
    level->RestartTimers(now);
    ASSERT_TRUE(level->IsCutSceneMode());
    const CutScene& cutScene = level->Cameras().GetCutScene();
    EXPECT_FLOAT_EQ(cutScene.GetTime(), 1.0f);
    EXPECT_TRUE(cutScene.IsDepthOfFieldApplied());
    EXPECT_EQ(hud.calls, CUT_SCENE_START_CALLS);
    EXPECT_EQ(level->Doors().FindDoorById(MakeFourCC("DOR1"))->GetPins(), 5);
    EXPECT_FALSE(level->Markers().FindTrigger("Gate")->IsEnabled());
    EXPECT_EQ(Text("Level.GetValue('Job', 'Path')"), "north");
    Script("t_x, t_y, t_z = Level.GetValue('Job', 'Place')");
    EXPECT_EQ(Text("t_z"), "3");
    EXPECT_EQ(effects.GetParticleClips().Count(), 1);

    // Saved again at once, the level's own state is the same bytes.
    const std::string state = LevelState(bytes);
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(LevelState(Save(*level)), state);
    Run(4.5f, 0.25f);
    EXPECT_FALSE(level->IsCutSceneMode());
    EXPECT_EQ(Text("t_finished"), "1;");
    EXPECT_EQ(level->Control().GetController(), level->Control().GetPlayerControl());
    EXPECT_NE(level->Control().GetPlayerControl(), nullptr);
    // The level goes before the effect system its clips are in.
    level->UnregisterScriptAPI();
    level.reset();
}

// The wear form the level compares the player's with and the place a body
// is put down with care come back from a save; no drop point comes back as
// none. (The projectors' videos, which need a projector with its texture,
// are saved and loaded in the played game's quick save test.)
TEST_F(Mission, TheWearFormTheBodyDropPointAndTheCloseKillsComeBackFromASave)
{
    level->SetWearFormId(7);
    const Vec3 drop{12.0f, 0.5f, -6.0f};
    level->SetBodyDropPoint(&drop);
    // No player wears the level's form: both close kills count out of it.
    level->CountCloseKill();
    level->CountCloseKill();
    ASSERT_EQ(level->GetStatistics().closeKillsOutOfForm, 2);
    const std::vector<uint8_t> bytes = Save(*level);
    level->UnregisterScriptAPI();
    level.reset();

    ASSERT_TRUE(LoadInto(level, bytes));
    EXPECT_EQ(level->GetWearFormId(), 7);
    EXPECT_EQ(level->GetStatistics().closeKillsInForm, 0);
    EXPECT_EQ(level->GetStatistics().closeKillsOutOfForm, 2);
    ASSERT_NE(level->GetBodyDropPoint(), nullptr);
    EXPECT_EQ(level->GetBodyDropPoint()->x, 12.0f);
    EXPECT_EQ(level->GetBodyDropPoint()->y, 0.5f);
    EXPECT_EQ(level->GetBodyDropPoint()->z, -6.0f);
    ASSERT_FALSE(LevelState(bytes).empty());
    EXPECT_EQ(LevelState(Save(*level)), LevelState(bytes));

    level->SetBodyDropPoint(nullptr);
    const std::vector<uint8_t> cleared = Save(*level);
    level->UnregisterScriptAPI();
    level.reset();
    ASSERT_TRUE(LoadInto(level, cleared));
    EXPECT_EQ(level->GetBodyDropPoint(), nullptr);
    EXPECT_EQ(level->GetWearFormId(), 7);
    EXPECT_EQ(level->ScriptState().GetProjectorVideoCount(), 0);
    level->UnregisterScriptAPI();
    level.reset();
}

// A loaded game looks where the saved one looked: the player's view comes
// back with the level's state (the actor's own aim is set level by its
// restore, the control's view is not). A damaged view looks straight ahead.
TEST_F(Mission, ALoadedGameLooksWhereTheSavedOneLooked)
{
    level->CreatePlayer(nullptr, nullptr);
    ASSERT_NE(level->GetActorControl(), nullptr);
    level->GetActorControl()->AddLook(0.0f, -100.0f);
    Run(0.25f, 0.25f);
    const float pitch = level->GetActorControl()->GetLookPitch();
    ASSERT_GT(pitch, 0.3f);
    const std::vector<uint8_t> bytes = Save(*level);

    struct Case {
        const char* what;
        bool damaged;
        float pitch;
    };
    for (const Case& c : {Case{"as saved", false, pitch}, Case{"damaged", true, 0.0f}}) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> save = bytes;
        if (c.damaged) {
            // The view's pitch, the last of its value in the level's state.
            const std::string state = LevelState(save);
            const std::string text(save.begin(), save.end());
            const size_t at = state.rfind(std::string(reinterpret_cast<const char*>(&pitch), sizeof(pitch)));
            ASSERT_NE(at, std::string::npos);
            const uint32_t nan = 0x7FC00000u;
            std::memcpy(save.data() + text.find(state) + at, &nan, 4);
        }
        level->UnregisterScriptAPI();
        level.reset();
        ASSERT_TRUE(LoadInto(level, save));
        level->AfterLoad();
        level->RestartTimers(now);
        Run(0.25f, 0.25f);
        ASSERT_NE(level->GetActorControl(), nullptr);
        EXPECT_NEAR(level->GetActorControl()->GetLookPitch(), c.pitch, 1e-5f);
        const Camera* camera = level->GetActorControl()->GetCamera();
        ASSERT_NE(camera, nullptr);
        EXPECT_NEAR(camera->m_vDirection.y, std::sin(c.pitch), 1e-3f);
    }
    level->UnregisterScriptAPI();
    level.reset();
}

}  // namespace

namespace {

// The demo's map loads with no level at all; a floor without a scale or a
// missing file leaves a map as it was.
TEST(LevelMapFile, TheDemoMapLoadsWithoutALevelAndABadOneChangesNothing)
{
    GameTest::DataFolder data;
    auto* map = new LevelMap();
    ASSERT_TRUE(map->Load("Levels\\Demo\\map.vaskvs"));
    EXPECT_EQ(map->GetLevel(), nullptr);
    ASSERT_EQ(map->GetFloorCount(), 1);
    EXPECT_STREQ(map->GetFloor(0).name.c_str(), "Ground");
    // The house's middle at the picture's middle, the study north of it.
    const Vec3 study = map->ToMap(0, Vec3{-55.0f, 0.0f, 82.0f});
    EXPECT_FLOAT_EQ(study.x, 132.5f);
    EXPECT_FLOAT_EQ(study.y, 119.0f);
    ASSERT_EQ(map->GetMarkerCount(), 2);
    EXPECT_EQ(map->GetMarker(0).code, 0x5049434Bu);  // PICK
    map->SetMarkerNumber(0x5049434B, 7);
    map->SetMarkerNumber(0x5049434B, 12);
    EXPECT_EQ(map->GetMarker(0).number, 7);
    EXPECT_EQ(map->GetMarker(1).number, 2);
    EXPECT_EQ(map->GetKindColour(1), 0xFFE04040u);
    EXPECT_EQ(map->GetKindColour(9), 0xFFFFFFFFu);
    // The house from above on its grounds: the grounds, four rooms and four
    // doors, the walls.
    ASSERT_TRUE(map->HasVectorData());
    ASSERT_EQ(map->GetAreaCount(), 9);
    int32_t doors = 0;
    for (int32_t i = 0; i < map->GetAreaCount(); ++i)
        doors += (map->GetArea(i).flags & LEVEL_MAP_OPENING) ? 1 : 0;
    EXPECT_EQ(doors, 4);
    EXPECT_STREQ(map->GetArea(0).name.c_str(), "Grounds");
    EXPECT_STREQ(map->GetArea(1).name.c_str(), "Hall");
    EXPECT_EQ(map->GetArea(1).points.size(), 4u);
    EXPECT_GT(map->GetLineCount(), 6);
    // From the hall's middle eastwards the kitchen wall is met at x 0, and
    // through the kitchen door's gap (z -10 to 10) the east wall at x 60.
    Vec3 hit;
    ASSERT_TRUE(map->TraceSegment(Vec3{-40.0f, 0.0f, -20.0f}, Vec3{200.0f, 0.0f, -20.0f}, &hit));
    EXPECT_FLOAT_EQ(hit.x, 0.0f);
    ASSERT_TRUE(map->TraceSegment(Vec3{-40.0f, 0.0f, 0.0f}, Vec3{200.0f, 0.0f, 0.0f}, &hit));
    EXPECT_FLOAT_EQ(hit.x, 60.0f);
    EXPECT_FALSE(map->TraceSegment(Vec3{-200.0f, 0.0f, -60.0f}, Vec3{200.0f, 0.0f, -60.0f}, &hit)) << "south of it";

    // A line of one point and a point that is no number are left out; the
    // rest of such a map loads.
    const std::string shapes = data.Put("shapes.vaskvs", "map { Floor \"F\" { } Vector {"
                                                         " Line { Points = 1.0, 2.0; }"
                                                         " Area \"Odd\" { Points = 0.0, 0.0, 1.0, 0.0, \"x\", 1.0; }"
                                                         " Line { Points = 0, 0, 10, 0; } } }\n");
    {
        auto* other = new LevelMap();
        VaskTest::LogCapture shapeLog;
        ASSERT_TRUE(other->Load(shapes.c_str()));
        EXPECT_TRUE(shapeLog.Contains("Line <> needs 2 to 64 points, has 1"));
        EXPECT_TRUE(shapeLog.Contains("Area <Odd> has a point that is not a number"));
        EXPECT_EQ(other->GetAreaCount(), 0);
        ASSERT_EQ(other->GetLineCount(), 1);
        EXPECT_FLOAT_EQ(other->GetLine(0).points[1].x, 10.0f) << "whole numbers too";
        other->Release();
    }

    const std::string flat = data.Put("flat.vaskvs", "map { Floor \"Flat\" { XScale = 0.0; } }\n");
    VaskTest::LogCapture log;
    EXPECT_FALSE(map->Load(flat.c_str()));
    EXPECT_TRUE(log.Contains("floor <Flat> refused"));
    EXPECT_FALSE(map->Load(data.Path("nothing.vaskvs").c_str()));
    EXPECT_EQ(map->GetFloorCount(), 1);
    EXPECT_EQ(map->GetMarker(0).number, 7);
    map->Release();
}

}  // namespace
