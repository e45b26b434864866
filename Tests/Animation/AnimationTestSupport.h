#pragma once
// Helpers of the animation tests: tracks and skeletons owned through their Release, text
// scripts made of lines in memory, and key comparisons.
#include "Animation/AnimationTrack.h"
#include "Animation/Skeleton.h"
#include "Core/TextScript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace VaskTest {

struct TrackRelease {
    void operator()(Vask::AnimationTrack* track) const { track->Release(); }
};
using TrackPtr = std::unique_ptr<Vask::AnimationTrack, TrackRelease>;

struct SkeletonRelease {
    void operator()(Vask::Skeleton* skeleton) const { skeleton->Release(); }
};
using SkeletonPtr = std::unique_ptr<Vask::Skeleton, SkeletonRelease>;

// A text script over lines held here.
class ScriptLines {
public:
    explicit ScriptLines(const std::vector<const char*>& lines) : m_Lines(lines.begin(), lines.end())
    {
        for (const std::string& line : m_Lines)
            m_Pointers.push_back(line.c_str());
        script.SetLines(m_Pointers.data(), static_cast<uint32_t>(m_Pointers.size()));
    }
    Vask::TextScript script;

private:
    std::vector<std::string> m_Lines;
    std::vector<const char*> m_Pointers;
};

// Same curve: counts, kinds, and all 30 floats of every key within tolerance.
inline void ExpectSameKeys(const Vask::AnimationTrack& a, const Vask::AnimationTrack& b, float tolerance,
                           const char* what)
{
    ASSERT_EQ(a.GetKeyCount(), b.GetKeyCount()) << what;
    EXPECT_EQ(a.GetKeyType(), b.GetKeyType()) << what;
    EXPECT_EQ(a.GetInterpolation(), b.GetInterpolation()) << what;
    EXPECT_EQ(a.GetLastKeyTime(), b.GetLastKeyTime()) << what;
    for (int32_t i = 0; i < a.GetKeyCount(); ++i) {
        const float* x = &a.GetKey(i).time;
        const float* y = &b.GetKey(i).time;
        for (int32_t f = 0; f < 30; ++f)
            EXPECT_NEAR(x[f], y[f], tolerance) << what << ": key " << i << " field " << f;
    }
}

}  // namespace VaskTest
