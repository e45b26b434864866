// Profiles, their opened levels, mission completion, and names that come
// from outside.
#include "AppFixture.h"

#include "Client/GameUIAppService.h"
#include "Core/FourCC.h"
#include "GameUI/GameUIAppLink.h"
#include "Input/InputServer.h"
#include "Script/ScriptHost.h"

#include <gtest/gtest.h>

namespace {

using FakeLinks::Count;

// Runs the profile functions against real folders and files, starting from three level
// descriptions of which just m1 is open by default. Each test calls StartWithLevels first, since
// the application and its level list must exist before a profile is selected. LevelFile builds the
// bytes of a level file, WriteFile puts them into a profile's folder, and Opened reads back the
// flags the game holds afterwards, in the order m1, m2, m3. The tests can thus compare the file,
// the memory and the effect of loading one into the other.
class ProfilesTest : public AppFixture {
protected:
    void StartWithLevels()
    {
        StartApp();
        // The last argument gives the state the tests expect when no file says otherwise: m1 open,
        // m2 and m3 closed. The four-letter code, not the name, identifies a level in the level
        // file.
        app->AddLevelDescription("m1", "LVL1", true, true);
        app->AddLevelDescription("m2", "LVL2", true, false);
        app->AddLevelDescription("m3", "LVL3", false, false);
    }

    std::filesystem::path ProfileFile(const char* profile, const char* file) const
    {
        return ProfilesFolder() / profile / file;
    }

    // Lays out an eight-byte header (magic, count) and six bytes for each record: a four-byte code
    // and a two-byte flag. The count is written as given and not taken from the records, so a test
    // can announce more than it stores: count 3 with two records makes 20 bytes where 26 are
    // announced.
    static std::string LevelFile(uint32_t magic, uint32_t count, std::vector<std::pair<const char*, int16_t>> records)
    {
        std::string bytes;
        // Writes the low byte first, so 0xDEAD0000 becomes 00 00 AD DE, the bytes the "cut header"
        // case begins with.
        auto put = [&](uint32_t value, int size) {
            for (int i = 0; i < size; ++i)
                bytes.push_back(static_cast<char>(value >> (8 * i)));
        };
        put(magic, 4);
        put(count, 4);
        for (const auto& [code, opened] : records) {
            put(Vask::MakeFourCC(code), 4);
            put(static_cast<uint16_t>(opened), 2);
        }
        return bytes;
    }

    void WriteFile(const std::filesystem::path& path, const std::string& bytes)
    {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the game reads the file.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::vector<bool> Opened() const
    {
        std::vector<bool> out;
        for (int32_t i = 0; i < Vask::GetLevelCount(); ++i)
            out.push_back(Vask::IsLevelOpened(i));
        return out;
    }
};

TEST_F(ProfilesTest, ProfilesAreCreatedListedSelectedAndDeleted)
{
    StartWithLevels();
    // Boris is created before Anna, so the list below is seen to be in the order of names and not
    // of creation.
    ASSERT_TRUE(Vask::CreateProfile("Boris"));
    ASSERT_TRUE(Vask::CreateProfile("Anna"));
    EXPECT_FALSE(Vask::CreateProfile("Anna"));  // exists
    // Creating a profile does not select it.
    EXPECT_EQ(Vask::GetCurrentProfile(), nullptr);
    EXPECT_EQ(std::filesystem::file_size(ProfileFile("Anna", "settings.scg")), 160u);
    Vask::StringArray names;
    Vask::ListProfiles(names);
    ASSERT_EQ(names.Count(), 2);
    EXPECT_STREQ(names[0].c_str(), "Anna");
    EXPECT_STREQ(names[1].c_str(), "Boris");

    // Anna's options and opened levels come with her.
    {
        Vask::GameOptions options;
        options.SetDefaultKeys();
        // Unlike the default of 2.5, so the value can only have come from Anna's file.
        options.mouseSensitivity = 4.0f;
        ASSERT_TRUE(options.Save(ProfileFile("Anna", "settings.scg").c_str()));
    }
    Vask::g_opGameOptions = &app->GetOptions();
    // The unknown code stands first: it must be passed over without losing the LVL2 record behind
    // it. LVL1 has no record and keeps its default, which gives open, open, closed.
    WriteFile(ProfileFile("Anna", "profile.scg"), LevelFile(0xDEAD0000u, 2, {{"ZZZZ", 1}, {"LVL2", 1}}));
    ASSERT_TRUE(Vask::SetCurrentProfile("Anna"));
    EXPECT_STREQ(Vask::GetCurrentProfile(), "Anna");
    EXPECT_EQ(app->GetOptions().mouseSensitivity, 4.0f);
    EXPECT_EQ(Vask::GetInputServer()->sensitivity, 4.0f);
    EXPECT_EQ(Opened(), (std::vector<bool>{true, true, false}));

    // The same profile under another case reloads nothing.
    std::filesystem::remove(ProfileFile("Anna", "profile.scg"));
    // A mark in memory: reading Anna's file again would bring back 4.0.
    app->GetOptions().mouseSensitivity = 1.0f;
    EXPECT_TRUE(Vask::SetCurrentProfile("ANNA"));
    EXPECT_EQ(app->GetOptions().mouseSensitivity, 1.0f);

    // Another profile starts from the levels' defaults.
    ASSERT_TRUE(Vask::SetCurrentProfile("Boris"));
    // m2, which Anna's file had opened, is closed again, so nothing of one profile carries over to
    // the next.
    EXPECT_EQ(Opened(), (std::vector<bool>{true, false, false}));

    // Deleting the current profile selects the first one left; deleting the
    // only one leaves none.
    EXPECT_TRUE(Vask::DeleteProfile("Boris"));
    EXPECT_FALSE(std::filesystem::exists(ProfilesFolder() / "Boris"));
    EXPECT_STREQ(Vask::GetCurrentProfile(), "Anna");
    EXPECT_TRUE(Vask::DeleteProfile("Anna"));
    EXPECT_EQ(Vask::GetCurrentProfile(), nullptr);
    // Emptied first, so that the count cannot come from the earlier listing.
    names.Clear();
    Vask::ListProfiles(names);
    EXPECT_EQ(names.Count(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(ProfilesFolder()));
}

// What the menus change goes through the application's side of the game
// interface into the profile's settings file.
TEST_F(ProfilesTest, TheMenusValuesReachTheSettingsFile)
{
    StartWithLevels();
    Vask::g_opGameOptions = &app->GetOptions();
    app->GetOptions().SetDefaultKeys();
    Vask::GameUIAppLink* menus = Vask::GetAppGameUILink();
    ASSERT_TRUE(menus->CreateProfile("Anna"));
    EXPECT_FALSE(menus->CreateProfile(".."));
    ASSERT_TRUE(menus->SetCurrentProfile("Anna"));
    EXPECT_STREQ(menus->GetCurrentProfile(), "Anna");

    int32_t ids[40];
    uint16_t keys[40];
    // The two arrays run in parallel: ids[i] is the action and keys[i] its key. There is room for
    // 40 and 35 are filled, so only the first count entries may be used.
    const int32_t count = menus->GetKeyBindings(ids, keys, 40);
    ASSERT_EQ(count, 35);
    EXPECT_EQ(ids[0], static_cast<int32_t>(Vask::MakeFourCC("KKMF")));
    EXPECT_EQ(ids[4], static_cast<int32_t>(Vask::MakeFourCC("KKRN")));
    const uint16_t forward = keys[0];
    // With an unbound forward key, moving it to another action would show nothing.
    ASSERT_NE(forward, 0);
    // The run action takes the forward key.
    keys[4] = forward;
    // Zero means no key; the key then belongs to the run action alone.
    keys[0] = 0;
    EXPECT_TRUE(menus->CommitKeys(keys, count));
    menus->SetMouse(3.0f, true);
    menus->StoreGameplayOptions({2, 1.5f, true, true, 35.0f});
    ASSERT_TRUE(menus->SaveProfileSettings());

    Vask::GameOptions reread;
    // Read into a fresh object, so the checks see what is in the file and not what the application
    // still holds.
    ASSERT_TRUE(reread.Load(ProfileFile("Anna", "settings.scg").string().c_str()));
    EXPECT_EQ(reread.keys[0], 0);
    // A place in the menu's list is not an index into the options' keys: the run action is entry 4
    // there and key 32 here.
    EXPECT_EQ(reread.keys[32], forward);
    EXPECT_EQ(reread.mouseSensitivity, 3.0f);
    EXPECT_TRUE(reread.invertMouse);
    EXPECT_EQ(reread.gameplay.crosshairType, 2);
    EXPECT_EQ(reread.gameplay.crosshairScale, 1.5f);
    EXPECT_TRUE(reread.gameplay.forceThrow);
    EXPECT_TRUE(reread.gameplay.greyMapVision);
    EXPECT_EQ(reread.gameplay.cameraDistance, 35.0f);
}

TEST_F(ProfilesTest, NamesThatWouldLeaveTheirFolderAreRefused)
{
    StartWithLevels();
    // With a level running, the lack of one cannot be what makes SaveGame fail.
    app->LoadLevel("m1", Vask::LEVEL_MODE_MISSION);
    // The folder "../Keep" aims at; a DeleteProfile that followed the name would remove it.
    std::filesystem::create_directories(GameFolder() / "Keep");
    VaskTest::LogCapture log;
    for (const char* name : {"", ".", "..", "../Keep", "a/b", "a\\b", "/tmp", "c:x"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Vask::CreateProfile(name));
        EXPECT_FALSE(Vask::SetCurrentProfile(name));
        EXPECT_FALSE(Vask::DeleteProfile(name));
        EXPECT_FALSE(Vask::SaveGame(name));
        EXPECT_FALSE(Vask::RequestLoadGame(name));
    }
    EXPECT_FALSE(Vask::DeleteProfile(nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(GameFolder() / "Keep"));
    EXPECT_TRUE(std::filesystem::is_directory(ProfilesFolder()));
    EXPECT_EQ(Vask::GetCurrentProfile(), nullptr);
    // Where a save named "../Keep" would land once the extension is added.
    EXPECT_FALSE(std::filesystem::exists(GameFolder() / "Keep.demossv"));
}

TEST_F(ProfilesTest, TheLevelFileIsWrittenWholeAndReadOnlyWhenWhole)
{
    StartWithLevels();
    ASSERT_TRUE(Vask::CreateProfile("P"));
    ASSERT_TRUE(Vask::SetCurrentProfile("P"));
    // Opens m3 in memory only, so the file must show the current flags and not the defaults.
    // Closed levels are written too, with 0.
    app->GetLevelDescriptions()[2].opened = 1;
    Vask::SaveProfileLevels();
    EXPECT_EQ(ReadBytes(ProfileFile("P", "profile.scg")),
              LevelFile(0xDEAD0000u, 3, {{"LVL1", 1}, {"LVL2", 0}, {"LVL3", 1}}));

    struct Case {
        const char* name;
        std::string bytes;
        std::vector<bool> opened;
    };
    // The whole file also closes LVL1, which is open by default, so a record works both ways. The
    // damaged files must leave the defaults even where their first records are good. A count of
    // 0xFFFFFFFF tests the size sum: 8 + 6 * count wraps to 2 in 32 bits, which would seem to fit
    // the file's 14 bytes.
    const Case cases[] = {
        {"whole", LevelFile(0xDEAD0000u, 2, {{"LVL2", 1}, {"LVL1", 0}}), {false, true, false}},
        {"wrong magic", LevelFile(0xBEEF0000u, 1, {{"LVL2", 1}}), {true, false, false}},
        {"records missing", LevelFile(0xDEAD0000u, 3, {{"LVL2", 1}, {"LVL3", 1}}), {true, false, false}},
        {"count past the end", LevelFile(0xDEAD0000u, 0xFFFFFFFFu, {{"LVL2", 1}}), {true, false, false}},
        {"cut header", std::string("\0\0\xAD\xDE\x01", 5), {true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the defaults before each file, because a refused file leaves the flags as they
        // are and would otherwise show the previous case's.
        for (Vask::LevelDescription& level : app->GetLevelDescriptions())
            level.opened = level.defaultOpened;
        WriteFile(ProfileFile("P", "profile.scg"), c.bytes);
        Vask::LoadProfileLevels();
        EXPECT_EQ(Opened(), c.opened);
    }
}

TEST_F(ProfilesTest, CompletingAMissionOpensTheNextLevel)
{
    StartWithLevels();
    ASSERT_TRUE(Vask::CreateProfile("P"));
    ASSERT_TRUE(Vask::SetCurrentProfile("P"));
    // The script counts the calls of its completion handler, and Completed hands the count back to
    // the test.
    Vask::g_opScriptHost->DoString(
        "Level = {} completed = 0 function Level.OnCompleteMission() completed = completed + 1 end "
        "function Completed() return completed end");
    auto completed = [] {
        // Starts at -1, so a call that returns nothing is not taken for a count.
        Vask::ScriptCallValue result = Vask::ScriptCallValue::Integer(-1);
        Vask::g_opScriptHost->CallFunction("Completed", nullptr, 0, &result, 1);
        return result.value.i;
    };

    app->LoadLevel("M1", Vask::LEVEL_MODE_MISSION);  // names match without regard to case
    app->CompleteMission(true);
    EXPECT_EQ(Opened(), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(completed(), 1);
    // Closes every level in memory, so the flags after the load show that completing the mission
    // also wrote the file.
    for (Vask::LevelDescription& level : app->GetLevelDescriptions())
        level.opened = 0;
    Vask::LoadProfileLevels();
    EXPECT_EQ(Opened(), (std::vector<bool>{true, true, false}));

    // The last level opens nothing and writes nothing; the script hears of it.
    std::filesystem::remove(ProfileFile("P", "profile.scg"));
    // m3 is the last description, so there is no next level to open.
    app->LoadLevel("m3", Vask::LEVEL_MODE_MISSION);
    app->CompleteMission(true);
    EXPECT_FALSE(std::filesystem::exists(ProfileFile("P", "profile.scg")));
    EXPECT_EQ(completed(), 2);
    // During a cut-scene nothing happens.
    Level()->cutScene = true;
    app->CompleteMission(true);
    EXPECT_EQ(completed(), 2);
}

}  // namespace
