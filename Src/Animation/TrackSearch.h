#pragma once
// The key search shared by both track kinds: the segment i (0 <= i <= n - 2)
// with key i's time <= time < key i+1's time, found from the caller's hint
// when it is usable, else by bisection down to three candidates.
#include "Base/Log.h"

#include <cstdint>

namespace Vask::TrackSearch {

// keys: n >= 2 records with a float member time. A hint is usable when it
// names a segment (0 <= hint < n - 1); -1, negatives and stale values are
// not. A time before the first key gives segment 0.
template <class Key>
int32_t FindSegment(const Key* keys, int32_t n, float time, int32_t hint)
{
    VASK_DEBUG_ASSERT(keys && n >= 2);
    if (hint >= 0 && hint < n - 1) {
        if (time >= keys[hint].time) {
            for (int32_t i = hint; i <= n - 2; ++i)
                if (keys[i + 1].time > time)
                    return i;
        } else {
            if (hint == 0)
                return 0;
            for (int32_t i = hint - 1; i >= 0; --i)
                if (time >= keys[i].time)
                    return i;
        }
    }
    int32_t lo = 0;
    int32_t hi = n;
    if (n > 3) {
        while (hi - lo > 3) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (time < keys[mid].time)
                hi = mid;
            else if (keys[mid + 1].time > time)
                return mid;
            else
                lo = mid;
        }
    }
    // The scan never names the last key: a time at or past it is the
    // callers' case, and a segment must have a key after it.
    if (hi > n - 1)
        hi = n - 1;
    for (int32_t i = hi - 1; i >= lo; --i)
        if (time >= keys[i].time)
            return i;
    return 0;
}

// The parameter of time in the segment from k0 to k1: negative before k0.
// Keys of one time give 0 (k0's value) instead of a division by zero.
inline float SegmentParameter(float time, float t0, float t1)
{
    const float span = t1 - t0;
    return span > 0.0f ? (time - t0) / span : 0.0f;
}

}  // namespace Vask::TrackSearch
