#pragma once
// Comparing two save games that may differ only in their save ids.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace AITest {

// Two saves are the same when they differ only in their save ids: where
// the bytes differ, a 32-bit word of each that starts at or before the
// first differing byte is an id, and each id of the first save stands for
// one id of the second, always the same, and the other way round.
inline ::testing::AssertionResult SameSaveBesidesIds(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    std::map<uint32_t, uint32_t> forward;
    std::map<uint32_t, uint32_t> backward;
    const auto word = [](const std::vector<uint8_t>& bytes, size_t at) {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    for (size_t i = 0; i < a.size();) {
        if (a[i] == b[i]) {
            ++i;
            continue;
        }
        // Ids are small: the word begins at the first differing byte or up
        // to three bytes before it, where its low bytes were the same.
        bool matched = false;
        for (size_t back = 0; back < 4 && back <= i && !matched; ++back) {
            const size_t at = i - back;
            if (at + 4 > a.size())
                continue;
            const uint32_t x = word(a, at);
            const uint32_t y = word(b, at);
            if (x == 0 || y == 0 || x >= 0x1000000 || y >= 0x1000000)
                continue;
            // An id that stands for another than before is a difference, not
            // a word of another alignment.
            const auto f = forward.find(x);
            const auto g = backward.find(y);
            if ((f != forward.end() && f->second != y) || (g != backward.end() && g->second != x))
                break;
            forward[x] = y;
            backward[y] = x;
            i = at + 4;
            matched = true;
        }
        if (!matched)
            return ::testing::AssertionFailure() << "byte " << i << " differs: " << static_cast<int>(a[i]) << " and "
                                                 << static_cast<int>(b[i]);
    }
    return ::testing::AssertionSuccess() << forward.size() << " ids";
}

}  // namespace AITest
