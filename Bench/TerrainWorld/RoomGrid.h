#pragma once
// The rooms of the terrain world benchmarks' level: an 8 x 8 grid of rooms
// (x and z 0 to 800, y 0 to 100) with portals between neighbours (one in
// three closed) and exits along z = 800 to the open ground beyond.
#include "Core/Random.h"
#include "TerrainWorld/WorldBuilder.h"

namespace TerrainTest {

constexpr int32_t ROOMS_PER_SIDE = 8;
constexpr float ROOM = 100.0f;

// A value from 0 to 1 of the engine's generator.
inline float Unit()
{
    return static_cast<float>(Random()) / 32767.0f;
}

inline void AddRoomGrid(WorldBuilder& builder)
{
    builder.size = 4096.0f;
    builder.grid = 64;
    auto index = [](int32_t x, int32_t z) { return z * ROOMS_PER_SIDE + x; };
    for (int32_t z = 0; z < ROOMS_PER_SIDE; ++z)
        for (int32_t x = 0; x < ROOMS_PER_SIDE; ++x)
            builder.AddRoom(Box(x * ROOM, 0, z * ROOM, (x + 1) * ROOM, 100, (z + 1) * ROOM));
    int32_t portal = 0;
    for (int32_t z = 0; z < ROOMS_PER_SIDE; ++z) {
        for (int32_t x = 0; x < ROOMS_PER_SIDE; ++x) {
            const float cx = x * ROOM + 50.0f, cz = z * ROOM + 50.0f;
            if (x + 1 < ROOMS_PER_SIDE)
                builder.AddPortal(index(x, z), index(x + 1, z),
                                  Box((x + 1) * ROOM - 1, 0, cz - 10, (x + 1) * ROOM + 1, 80, cz + 10),
                                  portal++ % 3 != 0);
            if (z + 1 < ROOMS_PER_SIDE)
                builder.AddPortal(index(x, z), index(x, z + 1),
                                  Box(cx - 10, 0, (z + 1) * ROOM - 1, cx + 10, 80, (z + 1) * ROOM + 1),
                                  portal++ % 3 != 0);
            else
                builder.AddPortal(index(x, z), -1, Box(cx - 10, 0, 799, cx + 10, 80, 801));
        }
    }
}

}  // namespace TerrainTest
