// The AI's noise board.
#include "AI/framework/AINoiseBoard.h"

namespace Vask {

void AINoiseBoard::AddTyped(const TypedNoiseEvent& noise, AITimer& timer)
{
    std::vector<TypedNoiseEvent>& list = m_aTypedNoise[noise.type];
    if (noise.flags & 1)
        list.clear();
    // Without flag 2, or with the timer stopped, the noise is taken whatever its interval.
    if ((noise.flags & 2) && timer.IsRunning()) {
        if (!timer.HasRunLongerThan(noise.minimumInterval))
            return;
        timer.Stop();
    }
    timer.Start();
    list.push_back(noise);
    m_dwTypedMask |= 1u << noise.type;
}

void AINoiseBoard::MakeRoom(size_t actors)
{
    // Reserving ahead spares Add and AddTyped a reallocation while a list holds at most that many
    // noises; entries already listed stay.
    for (std::vector<TypedNoiseEvent>& list : m_aTypedNoise)
        if (list.capacity() < actors)
            list.reserve(actors);
    if (m_aNoise.capacity() < actors)
        m_aNoise.reserve(actors);
}

}  // namespace Vask
