/*
 * Checks how the program's folder and the user's game folder are found, and which file names are
 * accepted as plain names. The folder lookups depend on process-wide state, the command line and
 * HOME, so the tests set these before the call. Results come back through a String pointer. When a
 * folder cannot be made, MakeUserFolder falls back to a path it could reach instead of reporting
 * an error.
 */
#include "Core/UserFolders.h"

#include "ScratchHome.h"

#include <cstdio>

namespace {

TEST(UserFolders, FolderOfPathCutsAtTheLastSlash)
{
    struct Case {
        const char* path;
        const char* folder;  // null: no folder
    };
    const Case cases[] = {
        {"/opt/korvex/bin/KorvexAddon", "/opt/korvex/bin"},
        {"build/bin/KorvexAddon", "build/bin"},
        {"./KorvexAddon", "."},
        {"/KorvexAddon", "/"},  // a program in the root keeps the root
        {"KorvexAddon", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // The starting text shows that a failed call leaves the output as it was.
        Vask::String out("untouched");
        bool found = Vask::GetFolderOfPath(c.path, &out);
        EXPECT_EQ(found, c.folder != nullptr) << (c.path ? c.path : "null");
        EXPECT_STREQ(out.c_str(), c.folder ? c.folder : "untouched") << (c.path ? c.path : "null");
    }
}

TEST(UserFolders, ProgramFolderWithoutAFolderInThePathIsTheWorkingDirectory)
{
    const char* bare[] = {"KorvexAddon"};
    Vask::Os::SetCommandLine(1, bare);
    Vask::String out;
    Vask::GetProgramFolder(&out);
    EXPECT_STREQ(out.c_str(), ".");
    const char* full[] = {"/games/korvex/KorvexAddon"};
    Vask::Os::SetCommandLine(1, full);
    Vask::GetProgramFolder(&out);
    EXPECT_STREQ(out.c_str(), "/games/korvex");
    // The command line is shared by the whole process, so it is cleared to keep this path out of
    // later tests.
    Vask::Os::SetCommandLine(0, nullptr);
}

TEST(UserFolders, NamesFromOutsideStayInTheirFolder)
{
    for (const char* name : {"Anna", "slot 1.demossv", "...", ".hidden"})
        EXPECT_TRUE(Vask::IsPlainFileName(name)) << name;
    // Backslash and colon are refused on every platform, not just where they separate paths. Dots
    // are refused only as the complete names "." and "..", so "..." and ".hidden" pass.
    for (const char* name : {"", ".", "..", "../up", "a/b", "a\\b", "/abs", "c:drive"})
        EXPECT_FALSE(Vask::IsPlainFileName(name)) << name;
    EXPECT_FALSE(Vask::IsPlainFileName(nullptr));
}

using MakeUserFolderTest = ScratchHome;

// The flag asks for the Profiles folder below the game folder. Without it, only the game folder is
// made.
TEST_F(MakeUserFolderTest, CreatesTheGameAndProfilesFolders)
{
    Vask::String game, profiles;
    Vask::MakeUserFolder(&game, false);
    EXPECT_EQ(std::string(game.c_str()), GameFolder().string());
    EXPECT_TRUE(std::filesystem::is_directory(GameFolder()));
    EXPECT_FALSE(std::filesystem::exists(GameFolder() / "Profiles"));
    Vask::MakeUserFolder(&profiles, true);
    EXPECT_EQ(std::string(profiles.c_str()), (GameFolder() / "Profiles").string());
    EXPECT_TRUE(std::filesystem::is_directory(GameFolder() / "Profiles"));
}

TEST_F(MakeUserFolderTest, StopsAtAFolderThatCannotBeMade)
{
    // The parent folders must exist, or the blocking file could not be created.
    std::filesystem::create_directories(root / "home" / "Documents" / "My Games");
    std::FILE* blocker = std::fopen((GameFolder()).c_str(), "w");  // a file where the folder belongs
    ASSERT_NE(blocker, nullptr);
    std::fclose(blocker);
    Vask::String profiles;
    Vask::MakeUserFolder(&profiles, true);
    // The result is the game folder path without "Profiles", even though a file stands there.
    EXPECT_EQ(std::string(profiles.c_str()), GameFolder().string());
    EXPECT_FALSE(std::filesystem::exists(GameFolder() / "Profiles"));
}

TEST_F(MakeUserFolderTest, WithoutDocumentsFolderUsesTheProgramFolder)
{
    std::FILE* file = std::fopen((root / "notafolder").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // HOME names a plain file, so no Documents folder can exist or be made below it.
    Keep("HOME", (root / "notafolder").c_str());
    CommandLine({});
    Vask::String profiles;
    Vask::MakeUserFolder(&profiles, true);
    // The fallback is the bare program folder; "Profiles" is not appended although it was asked
    // for.
    EXPECT_EQ(std::string(profiles.c_str()), (root / "bin").string());
}

}  // namespace
