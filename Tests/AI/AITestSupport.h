#pragma once
// Streams in memory and the AI clock for the AI tests.
#include "AI/framework/AIHost.h"
#include "AI/framework/AITimer.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/VScript.h"
#include "Core/VScriptBuilder.h"
#include "Core/VScriptMemoryStream.h"
#include "VaskvsText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace AITest {

using Bytes = std::vector<uint8_t>;

inline Bytes FloatBytes(float value)
{
    Bytes bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A built value tree, read as a file of it would be.
inline std::unique_ptr<Vask::VScript> TreeFromBuilder(const Vask::VScriptBuilderNode& root)
{
    Bytes bytes;
    if (FILE* file = std::tmpfile()) {
        if (root.Write(file)) {
            bytes.resize(static_cast<size_t>(std::ftell(file)));
            std::rewind(file);
            EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
        }
        std::fclose(file);
    }
    auto tree = std::make_unique<Vask::VScript>();
    Vask::VScriptMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_TRUE(tree->Read(&stream, "test"));
    return tree;
}

// A value tree from its text form, read as a file of it would be.
inline std::unique_ptr<Vask::VScript> TreeFromText(const std::string& text)
{
    Vask::VScriptBuilderNode root;
    std::string error;
    EXPECT_TRUE(Vask::Tools::ParseValueTreeText(text.data(), text.size(), root, error)) << error;
    return TreeFromBuilder(root);
}

// The level of an AI manager under test: its clock, and what the AI tells it.
struct RecordingLevel : Vask::AILevelHost {
    float GetGameTime() const override { return time; }
    void NotifyAI(uint32_t key, intptr_t a, intptr_t b) override { notes.push_back({key, a, b}); }
    void FireActionHandlers(int32_t kind, int32_t group) override { handlers.push_back({kind, group}); }
    bool HasVisArea(int32_t) const override { return false; }

    struct Note {
        uint32_t key;
        intptr_t a, b;
    };
    float time = 1.0f;
    std::vector<Note> notes;
    std::vector<std::pair<int32_t, int32_t>> handlers;
};

// Leaves the AI clock and the loaded-timer set as a test found them empty.
class AIClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vask::g_fAITime = 0.0f;
        Vask::g_fAIStep = 0.0f;
        Vask::AITimer::ClearLoadedTimers();
    }
    void TearDown() override
    {
        Vask::AITimer::ClearLoadedTimers();
        Vask::g_fAITime = 0.0f;
        Vask::g_fAIStep = 0.0f;
    }
};

}  // namespace AITest
