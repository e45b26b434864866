/*
 * Checks how the AI's settings are read from value-tree files, kept as one set per block,
 * converted, printed and saved again. Most tests write a small tree as text and either load it
 * from a scratch folder through AISettings, where a mask picks the blocks, or hand it straight to
 * ActorSettings. The first test reads the demo's own files instead and needs the file system
 * started before and shut down after. Captured log lines are part of the expected result, since
 * bad or missing values are replaced with a message and do not fail the load.
 */
#include "AI/framework/AISettings.h"
#include "AITestSupport.h"
#include "Core/DataTestSupport.h"
#include "Core/VScript.h"
#include "Platform/Vfs/Vfs.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

using namespace Vask;

namespace {

// A value-tree file in a scratch folder from its text form.
void PutTree(const VaskTest::VfsFolder& folder, const std::string& name, const std::string& text)
{
    // The ASSERT macros need a function that returns void, and on failure they leave this helper
    // only: the calling test is marked as failed but runs on.
    VScriptBuilderNode root;
    std::string error;
    ASSERT_TRUE(Tools::ParseValueTreeText(text.data(), text.size(), root, error)) << error;
    ASSERT_TRUE(root.Save(folder.Path(name).c_str()));
}

// A file that cannot be opened gives an empty string, which then fails the searches made in it.
std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The demo's settings: "scripts:ai.vaskvs" and the four difficulty files,
// as the start-up and the difficulty set-up read them, load without a
// message and print every key of every set.
TEST(AISettingsTest, TheDemoSettingsLoadWithoutAMessageAndPrintEveryKey)
{
    ASSERT_TRUE(VaskTest::StartBinVfs());
    // The order counts: the index of a file is the difficulty level its "actor" block is expected
    // to give.
    const char* const files[] = {"Scripts\\AI\\ai_easy.vaskvs", "Scripts\\AI\\ai_normal.vaskvs",
                                 "Scripts\\AI\\ai_hard.vaskvs", "Scripts\\AI\\ai_diversant.vaskvs"};
    for (int32_t difficulty = 0; difficulty < 4; ++difficulty) {
        VaskTest::LogCapture log;
        // A new object for each difficulty, so no set can be left over from the round before and
        // hide a block that is missing in this file.
        AISettings settings;
        ASSERT_TRUE(settings.Load("Scripts\\ai.vaskvs", AI_SETTINGS_STARTUP_MASK));
        ASSERT_TRUE(settings.Load(files[difficulty], AI_SETTINGS_DIFFICULTY_MASK));
        EXPECT_TRUE(log.lines.empty()) << files[difficulty] << ":\n" << log.Text();
        // The two masks together cover every kind, so after both loads no set may be null.
        for (int32_t kind = 0; kind < AI_SETTINGS_KINDS; ++kind)
            ASSERT_NE(settings.Get(kind), nullptr) << AI_SETTINGS_BLOCK_NAMES[kind];

        const ActorSettings& actor = *settings.GetActor();
        EXPECT_EQ(actor.GetDifficultyLevel(), difficulty);
        // Every sound type has conditions, or no NPC would react to it.
        for (int32_t type = 1; type <= AI_SOUND_TYPES; ++type) {
            // Sound types count from 1, the table of their names from 0.
            const SoundAttentionCondition& sound = *actor.GetSound(type);
            EXPECT_GT(sound.conditionSetCount, 0) << AI_SOUND_TYPE_NAMES[type - 1];
            EXPECT_GT(sound.attention, ATTENTION_RELAX) << AI_SOUND_TYPE_NAMES[type - 1];
        }
        EXPECT_EQ(actor.GetSound(5)->attention, ATTENTION_ALARM);
        // This is the code that the name SOURCE_COMBAT_ACTION stands for, and 0x30008 below is
        // SOURCE_GRENADE_EXPLOSION; the table of names further down uses the same pairs.
        EXPECT_EQ(actor.GetSound(5)->source, 0x30001);
        EXPECT_TRUE(actor.GetSound(5)->combat);
        EXPECT_EQ(actor.GetSound(6)->source, 0x30008);

        const std::string path = VaskTest::ScratchPath("settings.txt");
        ASSERT_TRUE(settings.Print(path.c_str()));
        const std::string text = ReadText(path);
        // The text is in memory by now, so the scratch file goes before any later check can end
        // the test.
        std::remove(path.c_str());
        std::set<std::string> printed;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string set, key;
            // A line reads set, key, value. Only the first two words are kept, so "actor
            // Sounds/Whistle/AttentionCondition0/KnowPlayer -1" is remembered without its -1.
            words >> set >> key;
            printed.insert(set + " " + key);
        }
        size_t keys = 0;
        for (int32_t kind = 0; kind < AI_SETTINGS_KINDS; ++kind) {
            for (const auto& [key, param] : settings.Get(kind)->GetParameters()) {
                ++keys;
                EXPECT_EQ(printed.count(std::string(AI_SETTINGS_BLOCK_NAMES[kind]) + " " + key), 1u) << key;
            }
        }
        // Every known key was found above, so equal totals mean that nothing beyond those keys was
        // printed.
        EXPECT_EQ(printed.size(), keys);
        EXPECT_NE(text.find("actor Sounds/Whistle/AttentionCondition0/KnowPlayer -1"), std::string::npos);
    }
    VFS_Shutdown();
}

TEST(AISettingsTest, LoadingKeepsWhatABlockDoesNotReplace)
{
    VaskTest::VfsFolder folder;
    ASSERT_TRUE(folder.IsReady());
    PutTree(folder, "first.vaskvs", "ai { eye { DefaultFov = 90.0; } actor { DifficultLevel = 2; } }");
    PutTree(folder, "second.vaskvs", "ai { actor { DifficultLevel = 3; } }");
    const std::string first = folder.Path("first.vaskvs");
    const std::string second = folder.Path("second.vaskvs");

    AISettings settings;
    {
        VaskTest::LogCapture log;
        ASSERT_TRUE(settings.Load(first.c_str(), AI_SETTINGS_DIFFICULTY_MASK));
        // The missing blocks get their defaults, each with a warning.
        EXPECT_EQ(log.Count("Warning: no attribute block [attributes:"), 3) << log.Text();
        EXPECT_TRUE(log.Contains("Warning: no attribute block [attributes:tactical; file " + first + "]. Set default..."));
    }
    // The file gives degrees and the set holds radians: 90 * 0.017453292 = 1.5707964. The default
    // of 60 degrees for the value the file leaves out is converted in the same way.
    EXPECT_FLOAT_EQ(settings.GetEye()->defaultFov, 1.5707964f);
    EXPECT_FLOAT_EQ(settings.GetEye()->minDefaultFov, 60.0f * 0.017453292f);
    EXPECT_FLOAT_EQ(settings.GetTactical()->grenadePhysicsGravity, -90.0f);
    EXPECT_EQ(settings.Get(AI_SETTINGS_NAVIGATION), nullptr);  // not in the mask

    // The same file with the difficulty mask is not read again, even when it
    // is gone.
    std::filesystem::remove(first);
    {
        VaskTest::LogCapture log;
        EXPECT_TRUE(settings.Load(first.c_str(), AI_SETTINGS_DIFFICULTY_MASK));
        EXPECT_TRUE(log.lines.empty());
    }
    // A file without "eye" keeps the eye set of the one before.
    const EyeSettings* eye = settings.GetEye();
    ASSERT_TRUE(settings.Load(second.c_str(), AI_SETTINGS_DIFFICULTY_MASK));
    // Comparing addresses shows that the set was left alone and not rebuilt with the same values.
    // Only "actor" was in the second file, and its level changes from 2 to 3.
    EXPECT_EQ(settings.GetEye(), eye);
    EXPECT_FLOAT_EQ(settings.GetEye()->defaultFov, 1.5707964f);
    EXPECT_EQ(settings.GetActor()->difficultLevel, 3);

    // Saving turns the angles back into degrees; the set keeps radians.
    const std::string saved = folder.Path("saved.vaskvs");
    ASSERT_TRUE(settings.SaveTo(saved.c_str()));
    VScript tree;
    ASSERT_TRUE(tree.Load(saved.c_str()));
    float fov = 0.0f;
    // The loaded tree is the outer node itself, so the block is found as its direct child.
    ASSERT_NE(tree.FindChild("eye"), nullptr);
    ASSERT_TRUE(tree.FindChild("eye")->GetFloat("DefaultFov", fov));
    EXPECT_FLOAT_EQ(fov, 90.0f);
    EXPECT_FLOAT_EQ(settings.GetEye()->defaultFov, 1.5707964f);

    VaskTest::LogCapture log;
    const std::string missing = folder.Path("missing.vaskvs");
    EXPECT_FALSE(settings.Load(missing.c_str(), AI_SETTINGS_STARTUP_MASK));
    // The whole log is compared, so a missing file must give this one line and no warnings about
    // blocks.
    EXPECT_EQ(log.lines, std::vector<std::string>{"Can load file " + missing});
    // With an empty mask there is nothing to read, and the load succeeds although the file does
    // not exist.
    EXPECT_TRUE(settings.Load(missing.c_str(), 0));
}

// The navigation reads the values of the loaded "navigation" set, or the
// defaults while none is loaded.
TEST(AISettingsTest, TheNavigationReadsTheLoadedSet)
{
    // No settings are set as the global ones yet, so this is the default. The last check expects
    // the same 2.0 again once the pointer is cleared.
    EXPECT_FLOAT_EQ(GetNavigationSettings().finishCriterion, 2.0f);
    AISettings settings;
    VaskTest::VfsFolder folder;
    ASSERT_TRUE(folder.IsReady());
    PutTree(folder, "ai.vaskvs", "ai { navigation { Path { FinishCriterion = 3.5; } LinksObb { Weight = 8.0; } } }");
    ASSERT_TRUE(settings.Load(folder.Path("ai.vaskvs").c_str(), AI_SETTINGS_STARTUP_MASK));
    // The global is a plain pointer to a local object, so it has to be cleared before this test
    // ends, or the navigation would read settings that no longer exist.
    g_opAISettings = &settings;
    EXPECT_FLOAT_EQ(GetNavigationSettings().finishCriterion, 3.5f);
    // The key LinksObb/Weight fills the field linkWidth. The path setup distance is not in the
    // file and keeps its default of 5.
    EXPECT_FLOAT_EQ(GetNavigationSettings().linkWidth, 8.0f);
    EXPECT_FLOAT_EQ(GetNavigationSettings().pathSetupDistance, 5.0f);
    g_opAISettings = nullptr;
    EXPECT_FLOAT_EQ(GetNavigationSettings().finishCriterion, 2.0f);
}

// One sound record, read as the "actor" set reads it.
std::unique_ptr<ActorSettings> ActorFrom(const std::string& whistle)
{
    // The text becomes the body of the "Whistle" block, which is sound type 1, the one the tests
    // ask for. The tree is gone when this returns, while the settings are still in use.
    auto actor = std::make_unique<ActorSettings>();
    auto tree = AITest::TreeFromText("ai { actor { Sounds { Whistle { " + whistle + " } } } }");
    actor->Load(*tree->FindChild("actor"));
    return actor;
}

TEST(AISettingsTest, SoundConditionsMatchByTheirSets)
{
    // A condition is passed as the bit at its SC_ index, so several can hold at once.
    constexpr uint32_t KNOW = 1u << SC_KNOW_PLAYER;
    constexpr uint32_t ROOM = 1u << SC_IN_ROOM;
    constexpr uint32_t CIVIL = 1u << SC_CIVILIAN;
    struct Row {
        const char* record;
        uint32_t conditions;
        float distance;
        bool matches;
    };
    // 1 asks for a condition to hold and -1 for it not to hold; a condition that is not named does
    // not matter. This is why a civilian in the room still matches here, and a player who is known
    // does not.
    const char* const IN_ROOM_NOT_KNOWING =
        "MaxDistance = 100.0; Conditions = 1; AttentionCondition0 { KnowPlayer = -1; InRoom = 1; }";
    // One set that names no condition matches everything within the distance. The limit itself is
    // inside: 100.0 matches and 100.001 does not.
    const char* const ANYONE = "MaxDistance = 100.0; Conditions = 1;";
    // The sets are alternatives, while the conditions within a set must all be met. With both bits
    // on, the second set fails on Civilian but the first one matches. No distance is given, and
    // 999 is still accepted.
    const char* const TWO_SETS = "Conditions = 2; AttentionCondition0 { Civilian = 1; } "
                                 "AttentionCondition1 { KnowPlayer = 1; Civilian = -1; }";
    // The first row has no set at all, so it matches nothing, unlike a set that is there but
    // empty.
    const Row rows[] = {
        {"Conditions = 0;", 0, 1.0f, false},
        {IN_ROOM_NOT_KNOWING, ROOM, 10.0f, true},
        {IN_ROOM_NOT_KNOWING, ROOM | KNOW, 10.0f, false},
        {IN_ROOM_NOT_KNOWING, 0, 10.0f, false},
        {IN_ROOM_NOT_KNOWING, ROOM | CIVIL, 10.0f, true},
        {ANYONE, KNOW | ROOM | CIVIL, 100.0f, true},
        {ANYONE, 0, 100.001f, false},
        {TWO_SETS, CIVIL, 999.0f, true},
        {TWO_SETS, KNOW, 999.0f, true},
        {TWO_SETS, KNOW | CIVIL, 999.0f, true},
        {TWO_SETS, ROOM, 999.0f, false},
    };
    for (const Row& row : rows) {
        const auto actor = ActorFrom(row.record);
        EXPECT_EQ(actor->GetSound(1)->Matches(row.conditions, row.distance), row.matches)
            << row.record << " with " << row.conditions << " at " << row.distance;
    }
    // The sound types run from 1 to 12, and a number on either side gives null.
    EXPECT_EQ(ActorFrom(ANYONE)->GetSound(0), nullptr);
    EXPECT_EQ(ActorFrom(ANYONE)->GetSound(13), nullptr);
}

// The record holds four sets: a count above is clamped with a warning and
// never reads past them, one below 0 counts as none.
TEST(AISettingsTest, ASetCountOutsideZeroToFourIsClamped)
{
    VaskTest::LogCapture log;
    const auto many =
        ActorFrom("Conditions = 6; AttentionCondition0 { KnowPlayer = 1; } AttentionCondition1 { KnowPlayer = 1; } "
                  "AttentionCondition2 { KnowPlayer = 1; } AttentionCondition3 { InRoom = 1; }");
    EXPECT_EQ(many->GetSound(1)->conditionSetCount, 4);
    EXPECT_TRUE(log.Contains("WARNING: Sounds/Whistle/Conditions 6 is outside 0 to 4. Use 4")) << log.Text();
    // Only the fourth set asks for the room, so this match shows that the clamped count still
    // reaches it. An empty fifth set would match anything, so the false result for 0 below shows
    // that no set is read after the fourth.
    EXPECT_TRUE(many->GetSound(1)->Matches(1u << SC_IN_ROOM, 1.0f));
    EXPECT_FALSE(many->GetSound(1)->Matches(0, 1.0f));

    const auto negative = ActorFrom("Conditions = -2;");
    EXPECT_EQ(negative->GetSound(1)->conditionSetCount, 0);
    EXPECT_FALSE(negative->GetSound(1)->Matches(0, 1.0f));
    EXPECT_TRUE(log.Contains("WARNING: Sounds/Whistle/Conditions -2 is outside 0 to 4. Use 0"));
}

TEST(AISettingsTest, NamesOutsideTheirListsKeepThePreviousValues)
{
    struct Row {
        const char* record;
        int32_t attention, source;
        const char* message;
    };
    // Names are compared with their case, so "attention_alarm" is refused. A refused name leaves
    // its own field as it was and does not stop the other: row two still reads its source, and row
    // three its attention.
    const Row rows[] = {
        {R"(Attention = "ATTENTION_ALARM"; AttentionSourceType = "SOURCE_GRENADE_EXPLOSION";)", ATTENTION_ALARM,
         0x30008, nullptr},
        {R"(Attention = "attention_alarm"; AttentionSourceType = "SOURCE_COMBAT_ACTION";)", ATTENTION_RELAX, 0x30001,
         "Incorrect attention name"},
        {R"(Attention = "ATTENTION_GUARDER"; AttentionSourceType = "SOURCE_TASK";)", ATTENTION_GUARDER, 0x20000,
         "Incorrect attention source name"},
    };
    for (const Row& row : rows) {
        VaskTest::LogCapture log;
        const auto actor = ActorFrom(row.record);
        EXPECT_EQ(actor->GetSound(1)->attention, row.attention) << row.record;
        EXPECT_EQ(actor->GetSound(1)->source, row.source) << row.record;
        if (row.message) {
            EXPECT_EQ(log.Count(row.message), 1) << log.Text();
        }
    }
}

// "DifficultLevel" indexes tables of the four difficulties: a value outside
// counts as no difficulty, with a warning.
TEST(AISettingsTest, ADifficultyOutsideZeroToThreeCountsAsNone)
{
    struct Row {
        int32_t stored, level;
        bool warned;
    };
    // 0 and 3 are the ends of the range. The first value past each end, 4 and -1, gives 255, which
    // stands for no difficulty.
    for (const Row& row : {Row{0, 0, false}, Row{3, 3, false}, Row{4, 255, true}, Row{-1, 255, true}}) {
        VaskTest::LogCapture log;
        ActorSettings actor;
        auto tree = AITest::TreeFromText("actor { DifficultLevel = " + std::to_string(row.stored) + "; }");
        // Here the outer node is "actor" itself and is passed on directly, with no "ai" node
        // around it.
        actor.Load(*tree);
        EXPECT_EQ(actor.GetDifficultyLevel(), row.level) << row.stored;
        EXPECT_EQ(log.Contains("WARNING: DifficultLevel"), row.warned) << row.stored;
    }
}

}  // namespace
