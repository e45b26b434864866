#pragma once
// The fields of view on the level map, clipped by the map's walls. Each
// trace gathers the walls that lie within the field's reach and casts the
// rim's rays against them alone. Kept, the gathered walls serve the next
// characters of the same drawing as long as their reach lies within them
// (the walls round the first are gathered twice as far as it sees); not
// kept, they are gathered again for every field.
#include "Core/Math.h"

#include <cstdint>
#include <vector>

namespace Vask {

class LevelMap;

class MapVisionTrace {
public:
    // The fan as LevelMap::TraceVision draws it: out[0] the eye, then the
    // rim from one edge to the other, each ray ending at the first wall it
    // meets; the count of points written (none without a range or angle).
    int32_t Trace(const LevelMap& map, bool keep, const Vec3& eye, const Vec3& facing, float range, float angle,
                  float quality, Vec3* out, int32_t capacity);
    // Forgets the gathered walls (a new drawing); their room stays.
    void Reset();
    // How often walls were gathered since the trace was made.
    int32_t GetGatherCount() const { return m_iGathers; }

private:
    struct Wall {
        float ax, az, bx, bz;
    };
    void Gather(const LevelMap& map, float minX, float minZ, float maxX, float maxZ);
    bool Covers(const LevelMap& map, float minX, float minZ, float maxX, float maxZ) const;

    std::vector<Wall> m_aWalls;
    const LevelMap* m_pMap = nullptr;  // whose walls are gathered; null for none
    float m_fMinX = 0.0f;
    float m_fMinZ = 0.0f;
    float m_fMaxX = 0.0f;
    float m_fMaxZ = 0.0f;
    int32_t m_iGathers = 0;
};

}  // namespace Vask
