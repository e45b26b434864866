#pragma once
// Shared set-up of the effect tests: effect files written from effect texts
// into a fresh loose-file root (reached as "test:" and by plain data names),
// an effect system with a known random seed, and a log capture.
#include "Base/Log.h"
#include "Core/Random.h"
#include "Core/RootServer.h"
#include "EffectSystem/EffectSystem.h"
#include "EffectWriter.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace EffectTest {

using Bytes = std::vector<uint8_t>;

// A small valid effect: one disc emitter with every kind of track.
inline const char* const SMOKE_TEXT = R"(effect SMOK
box -1 0 -1 1 4 1
duration 2
cull 40
system puffs
    capacity 16
    rate 0.5
    blend 1
    texture smoke.dds test:
    lifetime 30 5
    size 0.5 0.25
    shape disc
    radius 0.5
    track size
        0 0.5
        1 2 spread 0.5
    end
    track colour
        0 200 200 200 255
        1 100 100 100 0
    end
    track velocity smooth
        0 0 0.1 0 spread 0.05 0 0.05
        1 0 0.2 0
    end
end
)";

inline Bytes Compile(const std::string& text)
{
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(Vask::Tools::CompileEffectText(text, bytes, error)) << error;
    return bytes;
}

inline void Put32(Bytes& bytes, size_t at, uint32_t value)
{
    std::memcpy(&bytes[at], &value, 4);
}

// A fresh loose-file root with a root server over it, and an effect system.
class EffectFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vask-effects-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        root = new Vask::RootServer();
        std::filesystem::current_path(previous);
        root->SetPathAlias("test", (folder + "/").c_str());
        effects = new Vask::EffectSystem(1234u);
    }

    void TearDown() override
    {
        delete effects;
        delete root;
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }

    // Writes the bytes under the root; returns the name "test:<name>".
    std::string Write(const std::string& name, const Bytes& bytes)
    {
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return "test:" + name;
    }

    VaskTest::LogCapture capture;
    std::string folder;
    Vask::RootServer* root = nullptr;
    Vask::EffectSystem* effects = nullptr;
};

}  // namespace EffectTest
