#pragma once
// What the world's own effects (broken glass, rain, snow) use of the terrain
// world, the level's one World: its spatial query service (the ray tests and
// the option word of WorldQuery) and the cover test and weather list of the
// terrain world. The terrain world implements TerrainWorldServices beside
// the World base and hands itself to the effects it makes.
#include "Core/BoundingBox.h"
#include "World/WorldQuery.h"

#include <cstdint>

namespace Vask {

class WeatherEffect;

class TerrainWorldServices {
public:
    virtual ~TerrainWorldServices() = default;
    // The world's spatial query service (World slot 68).
    virtual WorldQuery* GetWorldQuery() = 0;
    // Whether an object of size level 3 of the world's quad tree (a room)
    // overlaps the box.
    virtual bool IsBoxCovered(const BoundingBox* box) = 0;
    // Unlinks a weather effect from the world's weather list and destroys it.
    virtual void RemoveWeather(WeatherEffect* weather) = 0;
};

}  // namespace Vask
