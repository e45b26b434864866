// Script files run through vaskrun (the script host with the game's
// libraries): every Scripts/<name>.lua that has a <name>.out file is a case.
// Its standard output must equal <name>.out; when <name>.err exists, the run
// must fail and its standard error equal that file, otherwise it must pass
// with nothing on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> ScriptCases()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(VASK_SCRIPT_FILES_DIR, ec)) {
        const fs::path& p = entry.path();
        if (p.extension() == ".lua" && fs::exists(fs::path(p).replace_extension(".out"))) names.push_back(p.stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch folder for a run's output.
std::string ScratchFolder()
{
    std::string pattern = (fs::temp_directory_path() / "vaskrun-XXXXXX").string();
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

class ScriptFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptFiles, OutputMatches)
{
    const fs::path dir(VASK_SCRIPT_FILES_DIR);
    const std::string name = GetParam();
    const std::string pattern = ScratchFolder();
    ASSERT_FALSE(pattern.empty());
    const fs::path out = fs::path(pattern) / "stdout";
    const fs::path err = fs::path(pattern) / "stderr";
    const std::string command = std::string("'") + VASK_TEST_BIN_DIR + "/vaskrun' '" + (dir / (name + ".lua")).string() + "' > '" +
                                out.string() + "' 2> '" + err.string() + "' < /dev/null";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    int code = WEXITSTATUS(status);
    EXPECT_EQ(ReadAll(out), ReadAll(dir / (name + ".out")));
    const fs::path expectedErr = dir / (name + ".err");
    if (fs::exists(expectedErr)) {
        EXPECT_NE(code, 0);
        EXPECT_EQ(ReadAll(err), ReadAll(expectedErr));
    } else {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(ReadAll(err), "");
    }
    fs::remove_all(pattern);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptFiles, ::testing::ValuesIn(ScriptCases()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(ScriptFilesRunner, FindsTheScripts)
{
    EXPECT_GE(ScriptCases().size(), 5u);
}

// The runner is a console program: it loads no windowing library (which would
// bring about 40 more to every start), so the message box the log may show is
// reached only weakly.
TEST(ScriptFilesRunner, LoadsNoWindowingLibrary)
{
    const std::string pattern = ScratchFolder();
    ASSERT_FALSE(pattern.empty());
    const fs::path out = fs::path(pattern) / "libraries";
    // The dynamic loader lists what it would load and stops.
    const std::string command = std::string("LD_TRACE_LOADED_OBJECTS=1 '") + VASK_TEST_BIN_DIR + "/vaskrun' > '" +
                                out.string() + "' 2>&1 < /dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    const std::string libraries = ReadAll(out);
    EXPECT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libSDL2"), std::string::npos) << libraries;
    fs::remove_all(pattern);
}

}  // namespace
