/*
 * Answers the ray, room and weather calls of effects without a real terrain. Both ray calls log
 * the current m_dwOptions and then share one test of a downward ray against the plane y = groundY;
 * TraceRay can also be told to report every ray as blocked. Tests steer the answers through the
 * public fields and read rayOptions afterwards. The weather effects put in the list belong to the
 * fake world, which deletes them on removal or at its own end.
 */
#pragma once
// A terrain world as the world's own effects see it, for their tests: flat
// ground at a chosen height that rays hit from above, rooms given as boxes,
// and a weather list that destroys what leaves it. It notes the query
// options every ray saw.
#include "World/TerrainWorldServices.h"
#include "../../Tools/Common/EmptyWorldQuery.h"
#include "EffectSystem/WeatherEffect.h"

#include <vector>

namespace WorldTest {

class FlatGroundQuery : public VaskDemo::EmptyWorldQuery {
public:
    bool RayTest(const Vask::Vec3* origin, const Vask::Vec3* direction, float length, int32_t,
                 Vask::WorldRayHit* hit) override
    {
        // Logged before the hit test, so rays that miss are counted too.
        rayOptions.push_back(m_dwOptions);
        float t;
        if (!Hits(*origin, *direction, length, t))
            return false;
        hit->position = Vask::Vec3{origin->x + direction->x * t, groundY, origin->z + direction->z * t};
        if (hit->normal)
            *hit->normal = normal;
        return true;
    }
    // The material, vector and filter arguments stay untouched: a caller gets a yes or no only.
    bool TraceRay(const Vask::Vec3* origin, const Vask::Vec3* direction, float length, int32_t, bool,
                  Vask::SurfaceMaterial**, Vask::Vec3*, bool (*)(Vask::SurfaceMaterial*)) override
    {
        rayOptions.push_back(m_dwOptions);
        float t;
        return blockEverything || Hits(*origin, *direction, length, t);
    }

    float groundY = 0.0f;
    Vask::Vec3 normal{0.0f, 1.0f, 0.0f};
    bool blockEverything = false;
    std::vector<uint32_t> rayOptions;

private:
    bool Hits(const Vask::Vec3& origin, const Vask::Vec3& direction, float length, float& t) const
    {
        // Level and rising rays miss, which also keeps the division below away from zero.
        if (direction.y >= 0.0f || origin.y < groundY)
            return false;
        // A distance only if direction has unit length. From y = 5 over ground at 1 with
        // direction.y = -0.5, t = 4 / 0.5 = 8.
        t = (origin.y - groundY) / -direction.y;
        return t <= length;
    }
};

class FakeTerrainWorld : public Vask::TerrainWorldServices {
public:
    ~FakeTerrainWorld() override
    {
        for (Vask::WeatherEffect* weather : weathers)
            delete weather;
    }
    Vask::WorldQuery* GetWorldQuery() override { return &query; }
    bool IsBoxCovered(const Vask::BoundingBox* box) override
    {
        for (const Vask::BoundingBox& room : rooms)
            if (Vask::BoxesTouch(room, *box))
                return true;
        return false;
    }
    void RemoveWeather(Vask::WeatherEffect* weather) override
    {
        for (size_t i = 0; i < weathers.size(); ++i) {
            if (weathers[i] == weather) {
                // Taken off the list before the delete, or the destructor would delete it a second
                // time.
                weathers.erase(weathers.begin() + static_cast<ptrdiff_t>(i));
                break;
            }
        }
        delete weather;
    }

    FlatGroundQuery query;
    std::vector<Vask::BoundingBox> rooms;
    std::vector<Vask::WeatherEffect*> weathers;
};

}  // namespace WorldTest
