#pragma once
// Comparing two save games that may differ only in their save ids, and
// making a save game into one of an older game.
#include "Game/level/Level.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        // Ids are small (below 2^20, so that the middle bytes of a float
        // are not taken for one): the word begins at the first differing
        // byte or up to three bytes before it, where its low bytes were the
        // same.
        bool matched = false;
        for (size_t back = 0; back < 4 && back <= i && !matched; ++back) {
            const size_t at = i - back;
            if (at + 4 > a.size())
                continue;
            const uint32_t x = word(a, at);
            const uint32_t y = word(b, at);
            if (x == 0 || y == 0 || x >= 0x100000 || y >= 0x100000)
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

// A record with a custom animation reference made as records before the
// reference kept the name stored it: the first reference ("ANID", a
// presence byte, the name as a stream string) at or after the byte from
// becomes the tag written the other way round, the presence byte and, when
// present, the animation's index. False when there is no reference.
inline bool MakeAnimationReferenceOlder(std::vector<uint8_t>& bytes, size_t from = 0, int32_t index = -1)
{
    const uint8_t tag[] = {'A', 'N', 'I', 'D'};
    const auto at = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), std::begin(tag),
                                std::end(tag));
    if (at == bytes.end() || bytes.end() - at < 5)
        return false;
    std::reverse(at, at + 4);
    const auto presence = at + 4;
    if (*presence == 0)
        return true;
    int32_t length = 0;
    if (bytes.end() - presence < 5)
        return false;
    std::memcpy(&length, &*(presence + 1), 4);
    if (length < 1 || bytes.end() - (presence + 5) < length)
        return false;
    uint8_t stored[4];
    std::memcpy(stored, &index, 4);
    const auto name = bytes.erase(presence + 1, presence + 5 + length);
    bytes.insert(name, std::begin(stored), std::end(stored));
    return true;
}

// Walks the objects' chunk of a game save: for each object whose last
// part is a chunk of that tag, `cut` (data, the chunk's start, the
// object's end) answers how many bytes to take off the object's end (it
// may change the chunk's own bytes first); the bytes go and the sizes of
// the object's, the objects' and the level's chunks are made good. False
// when the objects' chunk is not found.
template <typename Cut>
bool CutClosingRecords(std::vector<uint8_t>& data, uint32_t tag, Cut cut)
{
    const auto u32 = [&data](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, &data[at], 4);
        return v;
    };
    const auto set = [&data](size_t at, uint32_t v) { std::memcpy(&data[at], &v, 4); };
    // The level's chunk opens the save; its parts are chunks one after
    // the other.
    size_t objects = 8;
    while (objects + 8 <= data.size() && u32(objects) != Vask::SAVE_CHUNK_OBJECTS)
        objects += 8 + u32(objects + 4);
    if (objects + 8 > data.size())
        return false;
    uint32_t removed = 0;
    for (size_t object = objects + 8 + 4; object < objects + 8 + u32(objects + 4);
         object += 8 + u32(object + 4)) {
        const size_t end = object + 8 + u32(object + 4);
        for (size_t q = object + 8; q + 8 <= end; ++q) {
            if (u32(q) != tag || q + 8 + u32(q + 4) != end)
                continue;
            const auto size = static_cast<uint32_t>(cut(data, q, end));
            data.erase(data.begin() + static_cast<std::ptrdiff_t>(end - size),
                       data.begin() + static_cast<std::ptrdiff_t>(end));
            set(object + 4, u32(object + 4) - size);
            set(objects + 4, u32(objects + 4) - size);
            removed += size;
            break;
        }
    }
    set(4, u32(4) - removed);
    return true;
}

// The game save without the chunk of that tag that closes each object's
// chunk, the sizes of the chunks round it (the object's, the objects',
// the level's) made good. Empty when the objects' chunk is not found.
inline std::vector<uint8_t> WithoutClosingRecords(std::vector<uint8_t> data, uint32_t tag)
{
    const bool found = CutClosingRecords(data, tag, [](const std::vector<uint8_t>&, size_t record, size_t end) {
        return static_cast<int64_t>(end - record);
    });
    return found ? data : std::vector<uint8_t>{};
}

}  // namespace AITest
