// The build-time shader check: the shipped shaders pass, and a copy of them
// with one fault fails with the file named.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs the vaskshadercheck program through a shell and judges each run by its exit code, its
// printed text and the stamp file. RunCheck removes the stamp before it starts the program, so a
// stamp found afterwards comes from that run and not an earlier one. The test first checks the
// shipped shaders, then a fresh copy of them for each fault, so faults never add up.
struct CheckRun {
    int exitCode = -1;
    std::string output;
};

fs::path Stamp()
{
    return fs::path(testing::TempDir()) / ("shadercheck_" + std::to_string(getpid()) + ".stamp");
}

CheckRun RunCheck(const fs::path& folder)
{
    fs::remove(Stamp());
    // Single quotes keep a folder with spaces as one argument, and 2>&1 brings error text into the
    // pipe, where the test searches it.
    const std::string command = std::string(VASK_TOOLS_DIR) + "/vaskshadercheck '" + folder.string() + "' '" +
                                Stamp().string() + "' 2>&1";
    CheckRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        run.output.append(buffer, n);
    // The output is read to its end first: pclose waits for the program, which could otherwise
    // block on a full pipe.
    const int status = pclose(pipe);
    // A program ended by a signal has no exit code; -1 then matches neither the expected 0 nor 1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ShaderCheck, ShippedShadersPassAndAFaultFailsTheCheck)
{
    const fs::path shipped = fs::path(VASK_SOURCE_DIR) / "Data" / "Shaders";
    const CheckRun clean = RunCheck(shipped);
    EXPECT_EQ(clean.exitCode, 0) << clean.output;
    EXPECT_TRUE(fs::exists(Stamp()));

    struct Fault {
        const char* file;
        const char* text;
        const char* reported;
    };
    const Fault faults[] = {
        {"PS/Lit.psh", "// <version: ps_2_0>\r\nfloat4 PS() : COLOR { return float4(1, 1, 1 +; }\r\n",
         "FX/LitTextured.sha(30): error: shader ps:Lit.psh does not compile"},
        {"FX/AlphaBlended.sha", "include_common \"shaders:FX\\Missing.sha\"\r\n",
         "FX/AlphaBlended.sha(1): error: missing file"},
        {"VS/Extra.vsa", "vs_2_0\r\nmov oPos, v9\r\n", "VS/Extra.vsa: error: shader"},
        // Only the 3-weight member of a skinning shader is broken: meshes
        // draw every member, so every one is compiled.
        {"VS/Lit.vsh",
         "// <version: vs_2_0>\r\nfloat4 VS(float4 p : POSITION) : POSITION\r\n{\r\n#ifdef SKINNED_3\r\n"
         "    return p +;\r\n#endif\r\n    return p;\r\n}\r\n",
         "FX/LitTexturedSkinned.sha(17): error: shader vs:Lit.vsh does not compile"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.file);
        const fs::path copy = fs::path(testing::TempDir()) / ("shadercheck_" + std::to_string(getpid()));
        fs::remove_all(copy);
        fs::copy(shipped, copy, fs::copy_options::recursive);
        // Opening for output replaces the file or creates it, and binary mode keeps the \r\n line
        // ends.
        std::ofstream(copy / f.file, std::ios::binary) << f.text;
        const CheckRun run = RunCheck(copy);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find(f.reported), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(Stamp()));
        fs::remove_all(copy);
    }
    fs::remove(Stamp());
}

}  // namespace
