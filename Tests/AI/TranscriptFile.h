#pragma once
// The transcripts and pictures the demo-level AI tests keep in the tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace AITest {

// Compares what a test wrote with Tests/AI/Transcripts/<name>; with
// VASK_UPDATE_PICTURES set, writes it there instead.
inline void ExpectTranscript(const std::string& name, const std::string& text)
{
    const std::string file = std::string(VASK_SOURCE_DIR) + "/Tests/AI/Transcripts/" + name;
    if (std::getenv("VASK_UPDATE_PICTURES")) {
        std::ofstream(file, std::ios::binary) << text;
        return;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "no transcript " << file;
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, want);
}

}  // namespace AITest
