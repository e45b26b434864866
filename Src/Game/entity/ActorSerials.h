#pragma once
// The serial counter of the level's world objects: each actor takes its
// serial from it when it is set up, and a clothing item its wear-form id the
// first time a form is registered for it, so both share one row of numbers.
// The level resets it when it makes its world; the numbers are saved with
// the objects, so the order they are taken in is part of a save.
#include <cstdint>

namespace Vask {

class ActorSerials {
public:
    static void Reset() { s_iNext = 0; }
    // The counter's next value, taken, and the last one taken.
    static int16_t Take() { return s_iNext++; }
    static int16_t Last() { return static_cast<int16_t>(s_iNext - 1); }

private:
    static inline int16_t s_iNext = 0;
};

}  // namespace Vask
