// vaskaiscenario: runs the AI of a level headless and prints what every
// character's brain does, one line per character per frame, for comparison
// with a transcript kept in the tree.
//
//   vaskaiscenario <data folder> <level> <frames> <seed> [--expect <transcript>]
//
// The data folder is the built game data (the virtual file system's root).
// The run starts the level's AI as the level does (its configuration, its
// zones), steps it at 30 frames a second of game time from a fixed seed,
// and prints a header, a line per frame and a line per character. With
// --expect the output is compared with the transcript instead, and the
// first line that differs is shown.
#include "AI/AIActor.h"
#include "AI/AIHost.h"
#include "AI/AIManager.h"
#include "Base/Log.h"
#include "Core/Random.h"
#include "Platform/Vfs/Vfs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr float FRAME_TIME = 1.0f / 30.0f;

// The level as the AI sees it: its clock, and its events written into the
// transcript.
class ScenarioLevel : public AILevelHost {
public:
    explicit ScenarioLevel(std::ostringstream& out) : m_Out(out) {}
    float GetGameTime() const override { return m_fTime; }
    void NotifyAI(uint32_t key, intptr_t a, intptr_t b) override
    {
        m_Out << "  level event 0x" << std::hex << key << std::dec << " " << a << " " << b << "\n";
    }
    void FireActionHandlers(int32_t kind, int32_t group) override
    {
        m_Out << "  level handlers " << kind << " group " << group << "\n";
    }
    bool HasVisArea(int32_t) const override { return false; }

    void Advance() { m_fTime += FRAME_TIME; }

private:
    std::ostringstream& m_Out;
    float m_fTime = 0.0f;
};

// Lines of the main log go to standard error, so the transcript holds only
// what the run prints.
class ErrorLog : public LogSink {
public:
    void Write(const char* text) override { std::fprintf(stderr, "%s\n", text); }
};

bool StartData(const char* folder)
{
    std::error_code ec;
    const auto previous = std::filesystem::current_path(ec);
    std::filesystem::current_path(folder, ec);
    if (ec)
        return false;
    const bool started = VFS_Init();
    std::filesystem::current_path(previous, ec);
    return started;
}

std::string Run(const std::string& level, int frames, uint32_t seed, bool& ok)
{
    std::ostringstream out;
    ScenarioLevel host(out);
    AIManager manager(&host);
    SeedRandom(seed);
    out << "# level " << level << ", " << frames << " frames, seed " << seed << "\n";
    if (!manager.Initialize("Scripts\\ai.vaskvs")) {
        LogMessage("Can't initialize ai");
        ok = false;
        return out.str();
    }
    const std::string zones = "Levels\\" + level + "\\zones.vaskvs";
    if (!manager.LoadZones(zones.c_str()))
        LogMessage("Can't load ai zones: %s", zones.c_str());
    out << "# characters " << manager.GetBrainCount() << "\n";
    char line[512];
    for (int frame = 1; frame <= frames; ++frame) {
        host.Advance();
        manager.Update(FRAME_TIME);
        std::snprintf(line, sizeof(line), "frame %d time %.4f active %d mood %d", frame,
                      static_cast<double>(host.GetGameTime()), manager.GetActiveCount(), manager.GetMood());
        out << line << "\n";
        for (int32_t i = 0; i < manager.GetBrainCount(); ++i) {
            AIActor* brain = manager.GetBrain(i);
            char what[400];
            brain->DescribeFrame(what, sizeof(what));
            std::snprintf(line, sizeof(line), "  %s %s %s", brain->GetName(),
                          manager.IsActive(brain) ? "thinks" : "sleeps", what);
            out << line << "\n";
        }
    }
    ok = true;
    return out.str();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && !(argc == 7 && std::string(argv[5]) == "--expect")) {
        std::fprintf(stderr, "usage: vaskaiscenario <data folder> <level> <frames> <seed> [--expect <transcript>]\n");
        return 2;
    }
    ErrorLog log;
    SetMainLogSink(&log);
    if (!StartData(argv[1])) {
        std::fprintf(stderr, "vaskaiscenario: can't open the data folder %s\n", argv[1]);
        return 2;
    }
    bool ok = false;
    const std::string transcript = Run(argv[2], std::atoi(argv[3]), static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)), ok);
    VFS_Shutdown();
    ResetMainLogSink();
    if (!ok)
        return 1;
    if (argc == 5) {
        std::fputs(transcript.c_str(), stdout);
        return 0;
    }
    std::ifstream expected(argv[6], std::ios::binary);
    if (!expected) {
        std::fprintf(stderr, "vaskaiscenario: can't read the transcript %s\n", argv[6]);
        return 2;
    }
    std::istringstream got(transcript);
    std::string want, have;
    for (int number = 1;; ++number) {
        const bool moreWanted = static_cast<bool>(std::getline(expected, want));
        const bool moreHad = static_cast<bool>(std::getline(got, have));
        if (!moreWanted && !moreHad)
            return 0;
        if (moreWanted != moreHad || want != have) {
            std::fprintf(stderr, "line %d differs:\n  transcript: %s\n  run:        %s\n", number,
                         moreWanted ? want.c_str() : "(end)", moreHad ? have.c_str() : "(end)");
            return 1;
        }
    }
}
