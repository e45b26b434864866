#pragma once
// The noises the level made for the AI to hear: the plain noises of the
// current frame and one list per sound type. The game's objects post them
// through the AI manager; the sense machine reads them once a tick and
// clears the board.
#include "AI/framework/AITimer.h"
#include "Core/Math.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vask {

// Sound types 0 to 12 have a typed noise list; the hearing reads 1 to 12.
constexpr int32_t AI_NOISE_LISTS = 13;

// A noise of the current frame, and one of a sound type's list.
struct NoiseEvent {
    Vec3 position{0.0f, 0.0f, 0.0f};
    float value = 0.0f;  // the loudness radius
    int32_t type = 0;
};
struct TypedNoiseEvent {
    Vec3 position{0.0f, 0.0f, 0.0f};
    float value = 0.0f;
    int32_t type = 0;
    uint32_t flags = 0;
    float minimumInterval = 0.0f;
};

class AINoiseBoard {
public:
    void Add(const NoiseEvent& noise) { m_aNoise.push_back(noise); }
    // Into the list of its type (0 to AI_NOISE_LISTS - 1; the caller
    // checks): flag 1 empties the list first; flag 2 takes the noise only
    // when the type's timer has run longer than the minimum interval. The
    // timer starts again with every noise taken.
    void AddTyped(const TypedNoiseEvent& noise, AITimer& timer);

    const std::vector<NoiseEvent>& GetEvents() const { return m_aNoise; }
    const std::vector<TypedNoiseEvent>& GetTyped(int32_t type) const { return m_aTypedNoise[type]; }
    // Bit t: a noise of type t came since the last delivery.
    uint32_t GetTypedMask() const { return m_dwTypedMask; }
    // After the delivery: the plain list is emptied and the typed mask
    // cleared (a typed list keeps its entries until its next noise).
    void Clear()
    {
        m_aNoise.clear();
        m_dwTypedMask = 0;
    }
    // Room for a noise of each actor in every list.
    void MakeRoom(size_t actors);

private:
    // The manager's save record carries the board's fields in its places.
    friend class AIManager;

    std::vector<NoiseEvent> m_aNoise;
    std::vector<TypedNoiseEvent> m_aTypedNoise[AI_NOISE_LISTS];
    uint32_t m_dwTypedMask = 0;
};

}  // namespace Vask
