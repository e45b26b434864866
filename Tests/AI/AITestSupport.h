#pragma once
// Streams in memory and the AI clock for the AI tests.
#include "AI/AITimer.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// Leaves the AI clock and the loaded-timer set as a test found them empty.
class AIClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vask::g_fAITime = 0.0f;
        Vask::AITimer::ClearLoadedTimers();
    }
    void TearDown() override
    {
        Vask::AITimer::ClearLoadedTimers();
        Vask::g_fAITime = 0.0f;
    }
};

}  // namespace AITest
