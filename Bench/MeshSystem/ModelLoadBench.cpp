// Loading a model of 50 nodes (boxes of 24 vertices, one helper each 10th
// node, a collision shape and skins): cold (the file read and parsed each
// time, no render buffers) and cached (another holder keeps it).

#include "MeshSystem/Model.h"
#include "ModelWriter.h"
#include "Platform/Vfs/Vfs.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace Vask;

// The model file in a scratch folder that is the file system's root while
// the benchmarks run.
class Fixture {
public:
    Fixture()
    {
        char pattern[] = "/tmp/vask-modelbench-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        m_Folder = pattern;
        VFS_Init();
        VFS_AddUserFolder(m_Folder.c_str());
        std::string text = "version 202\nskins skins.txt\n";
        for (int n = 0; n < 50; ++n) {
            // Parts 9, 19, 29, 39 and 49 become helpers, which get neither material nor box below.
            // That leaves 45 boxes.
            text += "node part" + std::to_string(n) + (n % 10 == 9 ? " helper\n" : "\n");
            // A flat hierarchy: part0 is the root and the other 49 nodes are its direct children.
            if (n > 0)
                text += "parent part0\n";
            text += "position " + std::to_string(n) + " 0 0\n";
            // Cycles through the materials 0, 1 and 2, so part 4 gets 1. The skin written below
            // has three materials, a, b and c, to match.
            if (n % 10 != 9)
                text += "material " + std::to_string(n % 3) + "\nbox 1 1 1\n";
            if (n == 0)
                text += "collision\n";
        }
        // Written ahead of ParseModelText, because the text names skins.txt and the parser is
        // given this folder to work from.
        std::FILE* skins = std::fopen((m_Folder + "/skins.txt").c_str(), "wb");
        if (skins) {
            std::fputs(
                "root { skin { material \"a\" { } material \"b\" { Blendmode = \"AlphaTest\"; } "
                "material \"c\" { SpecularGloss = 4.0; } } }\n",
                skins);
            std::fclose(skins);
        }
        Tools::ModelSource model;
        std::vector<uint8_t> bytes;
        std::string error;
        m_Path = m_Folder + "/fifty.smf";
        // Each step runs only if the one before it succeeded, so m_bReady means that the whole
        // model file is on disk.
        m_bReady = Tools::ParseModelText(text, m_Folder, model, error) && Tools::WriteModelFile(model, bytes, error) &&
                   WriteAll(m_Path, bytes);
        if (!m_bReady)
            std::fprintf(stderr, "model bench: %s\n", error.c_str());
    }
    ~Fixture()
    {
        VFS_Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(m_Folder, ec);
    }
    bool IsReady() const { return m_bReady; }
    const char* Path() const { return m_Path.c_str(); }

private:
    static bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // The close comes first in the condition so that the file is closed even after a short
        // write, and a failed flush at closing counts as a failure too.
        if (file)
            ok = std::fclose(file) == 0 && ok;
        return ok;
    }

    std::string m_Folder;
    std::string m_Path;
    bool m_bReady = false;
};

// Built on the first call, which both benchmarks make before their timed loops, so writing the
// file is never measured. It lives until the program exits.
Fixture& Files()
{
    static Fixture fixture;
    return fixture;
}

void ColdLoad(benchmark::State& state)
{
    if (!Files().IsReady()) {
        state.SkipWithError("no model file");
        return;
    }
    for (auto _ : state) {
        Model* model = Model::Load(Files().Path(), MODEL_LOAD_NO_BUFFERS);
        benchmark::DoNotOptimize(model);
        if (!model) {
            state.SkipWithError("model did not load");
            return;
        }
        // Drops the only reference, so the next pass finds no loaded model and has to read and
        // parse the file again. A reference held elsewhere would turn this into the cached case.
        model->Release();
    }
}
BENCHMARK(ColdLoad);

void CachedLoad(benchmark::State& state)
{
    if (!Files().IsReady()) {
        state.SkipWithError("no model file");
        return;
    }
    // Held across the whole loop: the releases inside it never drop the last reference, so each
    // Load there finds the model already loaded.
    Model* holder = Model::Load(Files().Path(), MODEL_LOAD_NO_BUFFERS);
    if (!holder) {
        state.SkipWithError("model did not load");
        return;
    }
    for (auto _ : state) {
        Model* model = Model::Load(Files().Path(), MODEL_LOAD_NO_BUFFERS);
        benchmark::DoNotOptimize(model);
        model->Release();
    }
    // Without this the model would stay loaded after the benchmark, and a ColdLoad run later in
    // the same process would no longer be cold.
    holder->Release();
}
BENCHMARK(CachedLoad);

}  // namespace
