/*
 * Checks the folder, working-directory and command-line calls against a scratch tree on the real
 * file system. The fixture builds that tree afresh before each test and deletes it afterwards.
 * Environment variables and the working directory belong to the whole process, so the tests put
 * both back when they are done.
 */
#include "Platform/Os/Folders.h"
#include "Platform/Os/Process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for the life of the object.
class EnvScope {
public:
    EnvScope(const char* name, const char* value) : m_name(name)
    {
        // The text is copied at once, since the pointer from getenv may go stale when the variable
        // is changed. An empty m_old means the variable was not set, which differs from being set
        // to "".
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvScope()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

class FoldersTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side out of each other's tree; the
        // removal clears leftovers of an earlier run with the same id.
        root = fs::temp_directory_path() / ("vask-folders-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "home");
        std::FILE* file = std::fopen((root / "plainfile").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

struct DocumentsCase {
    const char* name;
    const char* xdg;   // relative to root when it starts with "@", else literal
    const char* home;  // relative to root
    const char* expected;  // relative to root; null: no folder
};

TEST_F(FoldersTest, DocumentsFolderComesFromXdgElseHome)
{
    // The rows share one tree: the third creates home/Documents and the next three find it there.
    // The last uses a regular file as home, so no folder can be made below it.
    const DocumentsCase cases[] = {
        {"xdg wins", "@xdg/docs", "home", "xdg/docs"},
        {"xdg trailing slash", "@xdg/deep/docs/", "home", "xdg/deep/docs"},
        {"xdg relative is ignored", "docs", "home", "home/Documents"},
        {"xdg empty", "", "home", "home/Documents"},
        {"xdg unset", nullptr, "home", "home/Documents"},
        {"home trailing slash", nullptr, "home/", "home/Documents"},
        {"cannot be made", nullptr, "plainfile", nullptr},
    };
    for (const DocumentsCase& c : cases) {
        // "@xdg/docs" becomes root/xdg/docs, while "docs" is passed as it stands. A null turns
        // into "" here, but the scope below is given the null itself and unsets the variable.
        std::string xdg = c.xdg && c.xdg[0] == '@' ? (root / (c.xdg + 1)).string() : (c.xdg ? c.xdg : "");
        EnvScope xdgScope("XDG_DOCUMENTS_DIR", c.xdg ? xdg.c_str() : nullptr);
        std::string home = (root / c.home).string();
        EnvScope homeScope("HOME", home.c_str());
        std::string folder = "untouched";
        bool found = Vask::Os::GetDocumentsFolder(&folder);
        if (!c.expected) {
            EXPECT_FALSE(found) << c.name;
            EXPECT_EQ(folder, "untouched") << c.name;
            continue;
        }
        ASSERT_TRUE(found) << c.name;
        // Compares text, not paths, so a leftover trailing or doubled slash would fail.
        EXPECT_EQ(folder, (root / c.expected).string()) << c.name;
        EXPECT_TRUE(Vask::Os::IsDirectory(folder.c_str())) << c.name;  // created when missing
    }
}

TEST_F(FoldersTest, CreateDirectoryMakesOneLevel)
{
    std::string one = (root / "one").string();
    EXPECT_TRUE(Vask::Os::CreateDirectory(one.c_str()));
    EXPECT_FALSE(Vask::Os::CreateDirectory(one.c_str()));  // exists already
    EXPECT_TRUE(Vask::Os::IsDirectory(one.c_str()));
    std::string deep = (root / "a" / "b").string();
    EXPECT_FALSE(Vask::Os::CreateDirectory(deep.c_str()));  // parent missing
    EXPECT_FALSE(Vask::Os::IsDirectory((root / "plainfile").c_str()));
    EXPECT_FALSE(Vask::Os::CreateDirectory(""));
    EXPECT_FALSE(Vask::Os::IsDirectory(nullptr));
}

TEST_F(FoldersTest, WorkingDirectoryChangesAndReadsBack)
{
    std::string before;
    ASSERT_TRUE(Vask::Os::GetCurrentDirectory(&before));
    ASSERT_TRUE(Vask::Os::SetCurrentDirectory((root / "home").c_str()));
    std::string now;
    EXPECT_TRUE(Vask::Os::GetCurrentDirectory(&now));
    // The temporary directory may be reached through a link while the system reports the real
    // path, hence canonical.
    EXPECT_EQ(fs::path(now), fs::canonical(root / "home"));
    EXPECT_FALSE(Vask::Os::SetCurrentDirectory((root / "missing").c_str()));
    EXPECT_FALSE(Vask::Os::SetCurrentDirectory(""));
    // Leaves the tree before TearDown deletes it; later tests would otherwise start in a removed
    // directory.
    ASSERT_TRUE(Vask::Os::SetCurrentDirectory(before.c_str()));
}

TEST(CommandLine, KeepsTheArgumentVector)
{
    const char* argv[] = {"/bin/game", "-log", nullptr};
    // The count takes in the closing null: that entry reads as "", while indexes outside 0 to 2
    // give null.
    Vask::Os::SetCommandLine(3, argv);
    EXPECT_EQ(Vask::Os::GetArgumentCount(), 3);
    EXPECT_STREQ(Vask::Os::GetArgument(0), "/bin/game");
    EXPECT_STREQ(Vask::Os::GetArgument(2), "");
    EXPECT_EQ(Vask::Os::GetArgument(3), nullptr);
    EXPECT_EQ(Vask::Os::GetArgument(-1), nullptr);
}

}  // namespace
