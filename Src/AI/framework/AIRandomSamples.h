#pragma once
// The level script's random samples without repetition: each of the
// sixteen slots remembers which values it has drawn, so that a slot gives
// every value of its range once before any comes again.
#include <cstdint>
#include <optional>

namespace Vask {

constexpr int32_t AI_SAMPLE_SLOTS = 16;

class AIRandomSamples {
public:
    // A value 1 to count not yet drawn from the slot (1 to 16), drawn by
    // the game's random numbers. Once all are drawn: with reset the slot
    // starts over, without it there is none. None for count 0; none and a
    // log line for a count outside 1 to 32 or a slot outside 1 to 16.
    std::optional<int32_t> Draw(int32_t count, int32_t slot, bool reset);

    // The drawn values of a slot 1 to 16 (bit v: value v + 1 drawn); 0 and
    // ignored for other slots.
    uint32_t GetMask(int32_t slot) const
    {
        return slot >= 1 && slot <= AI_SAMPLE_SLOTS ? m_auMasks[slot - 1] : 0;
    }
    void SetMask(int32_t slot, uint32_t mask)
    {
        if (slot >= 1 && slot <= AI_SAMPLE_SLOTS)
            m_auMasks[slot - 1] = mask;
    }

private:
    // The manager's save record carries the masks in their place.
    friend class AIManager;

    uint32_t m_auMasks[AI_SAMPLE_SLOTS] = {};
};

}  // namespace Vask
