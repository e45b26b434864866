// The bindings file and the key-name table.
#include "Input/InputControl.h"
#include "Platform/Vfs/Vfs.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Vask::InputControl;

// Gives each test a temporary folder of its own and registers it with the VFS as a user folder, so
// the bindings files are written and read there.
class BindingsFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vask-bindings-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer; afterwards the
        // string holds the real folder name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ASSERT_TRUE(Vask::VFS_Init());
        Vask::VFS_AddUserFolder(folder.c_str());
    }
    void TearDown() override
    {
        Vask::VFS_Shutdown();
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        fs::remove_all(folder, ignored);
    }
    std::string Path(const char* name) const { return folder + "/" + name; }
    void WriteBytes(const char* name, const std::vector<uint8_t>& bytes) const
    {
        std::ofstream file(Path(name), std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::string folder;
};

TEST_F(BindingsFileTest, SavedBindingsComeBackInOrderWithoutUserValues)
{
    InputControl saved("default", nullptr, -1);
    // The arguments are action, key1, key2, flags and user value. The three bindings include a
    // negative action and key codes above 255, which would not survive being stored in a single
    // byte.
    saved.AddBinding(7, 31, 29, 0xE, 99);
    saved.AddBinding(-2, 257, 0, 0, 5);
    saved.AddBinding(300, 0, 211, 4, 0);
    ASSERT_TRUE(saved.Save(Path("keys.bin").c_str()));
    // The header takes 12 bytes: magic, version and count, 4 each. A record takes 10: 4 for the
    // flags and 2 each for action, key1 and key2. Three records make 42 bytes.
    EXPECT_EQ(fs::file_size(Path("keys.bin")), 12u + 3u * 10u);

    InputControl loaded("default", nullptr, -1);
    // Loading must replace this binding, not append to it: the count afterwards is 3, not 4.
    loaded.AddBinding(1, 1, 1, 1, 1);
    ASSERT_TRUE(loaded.Load(Path("keys.bin").c_str()));
    ASSERT_EQ(loaded.bindings.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded.bindings[i].action, saved.bindings[i].action);
        EXPECT_EQ(loaded.bindings[i].key1, saved.bindings[i].key1);
        EXPECT_EQ(loaded.bindings[i].key2, saved.bindings[i].key2);
        EXPECT_EQ(loaded.bindings[i].flags, saved.bindings[i].flags);
        // The user value is not part of the record, so the 99 and 5 given above come back as 0.
        EXPECT_EQ(loaded.bindings[i].userValue, 0);
        EXPECT_EQ(loaded.bindings[i].state, 0);
    }
}

// Fixes the byte layout independently of Save, which could otherwise agree with Load on a wrong
// one. Numbers are stored low byte first, so the bytes 0, 0, 1, 0 read as 0x10000.
TEST_F(BindingsFileTest, HandMadeFileReadsFieldByField)
{
    // "VSKC", version 0x10000, one record: flags 2, action 5, S, left Ctrl.
    WriteBytes("hand.bin", {'V', 'S', 'K', 'C', 0, 0, 1, 0, 1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 31, 0, 29, 0});
    InputControl control("c", nullptr, 0);
    ASSERT_TRUE(control.Load(Path("hand.bin").c_str()));
    ASSERT_EQ(control.bindings.Count(), 1);
    EXPECT_EQ(control.bindings[0].flags, 2);
    EXPECT_EQ(control.bindings[0].action, 5);
    EXPECT_EQ(control.bindings[0].key1, 31);
    EXPECT_EQ(control.bindings[0].key2, 29);

    // A count of zero is a valid file: loading succeeds and clears the binding left from the file
    // before.
    WriteBytes("empty.bin", {'V', 'S', 'K', 'C', 0, 0, 1, 0, 0, 0, 0, 0});
    ASSERT_TRUE(control.Load(Path("empty.bin").c_str()));
    EXPECT_EQ(control.bindings.Count(), 0);
}

TEST_F(BindingsFileTest, DamagedFilesAreRefusedAndTheBindingsStay)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // The cut record file announces two records but holds one whole record and 2 bytes of the
    // next. The good first record must not reach the control either. The huge count has no data
    // behind it and has to fail as damage.
    const Case cases[] = {
        {"wrong magic", {'X', 'S', 'K', 'C', 0, 0, 1, 0, 0, 0, 0, 0}, "Incompatiable file version."},
        {"wrong version", {'V', 'S', 'K', 'C', 0, 0, 2, 0, 0, 0, 0, 0}, "Incompatiable file version."},
        {"cut header", {'V', 'S', 'K', 'C', 0, 0}, "Incompatiable file version."},
        {"cut record", {'V', 'S', 'K', 'C', 0, 0, 1, 0, 2, 0, 0, 0, 2, 0, 0, 0, 5, 0, 31, 0, 29, 0, 1, 0},
         "File is damaged"},
        {"huge count", {'V', 'S', 'K', 'C', 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "File is damaged"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so a message logged by an earlier file cannot satisfy the
        // check.
        VaskTest::LogCapture capture;
        WriteBytes("bad.bin", c.bytes);
        InputControl control("c", nullptr, 0);
        control.AddBinding(3, 30, 0, 8, 0);
        EXPECT_FALSE(control.Load(Path("bad.bin").c_str())) << c.what;
        ASSERT_EQ(control.bindings.Count(), 1) << c.what;
        EXPECT_EQ(control.bindings[0].key1, 30) << c.what;
        EXPECT_TRUE(capture.Contains(c.message)) << c.what;
    }
    InputControl control("c", nullptr, 0);
    EXPECT_FALSE(control.Load(Path("missing.bin").c_str()));
    EXPECT_FALSE(control.Load(nullptr));
    EXPECT_FALSE(control.Save(nullptr));
    // Save does not create missing folders; it reports failure.
    EXPECT_FALSE(control.Save((folder + "/no/such/folder/keys.bin").c_str()));
}

TEST(KeyNameTableTest, FindsTheFirstMatchEitherWay)
{
    struct Case {
        const char* name;
        int code;
    };
    // Names match regardless of case, and an unknown or empty name gives 0. Some names belong to
    // two keys: "-" is both 12 and 74, and a search by name returns 12, the first in the table,
    // while searching by code still names both.
    const Case names[] = {
        {"Caps Lock", 58}, {"CAPS LOCK", 58}, {"caps lock", 58}, {"Num 1", 79}, {"-", 12}, {"\\", 43},
        {"`", 41}, {"right ctrl", 157}, {"Page Down", 209}, {"Hyper", 0}, {"", 0},
    };
    for (const Case& c : names)
        EXPECT_EQ(Vask::FindKeyCode(c.name), c.code) << c.name;
    EXPECT_EQ(Vask::FindKeyCode(nullptr), 0);
    EXPECT_STREQ(Vask::FindKeyName(74), "-");
    EXPECT_STREQ(Vask::FindKeyName(86), "\\");
    EXPECT_STREQ(Vask::FindKeyName(1), "Esc");
    EXPECT_EQ(Vask::FindKeyName(255), nullptr);
}

TEST(InputControlTest, BindingsAreFoundAndRemovedByAction)
{
    InputControl control("a name longer than thirty-one characters", nullptr, 2);
    // The 40-character name is cut to 31 characters instead of being refused.
    EXPECT_EQ(std::string(control.name).size(), 31u);
    control.AddBinding(1, 30, 0, 0, 0);
    control.AddBinding(2, 31, 0, 0, 0);
    control.AddBinding(1, 32, 0, 0, 0);
    EXPECT_EQ(control.FindBinding(1), 0);
    // Removes just the first binding of the action. Actions 1, 2, 1 become 2, 1, so the remaining
    // binding for action 1 is found at index 1.
    control.RemoveBinding(1);
    EXPECT_EQ(control.FindBinding(1), 1);
    EXPECT_EQ(control.bindings[0].action, 2);
    // Takes an index, not an action: this drops the binding for action 2.
    control.RemoveBindingAt(0);
    EXPECT_EQ(control.bindings.Count(), 1);
    EXPECT_EQ(control.FindBinding(9), -1);
}

}  // namespace
