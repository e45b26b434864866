#pragma once
// A terrain world as the world's own effects see it, for their tests: flat
// ground at a chosen height that rays hit from above, rooms given as boxes,
// and a weather list that destroys what leaves it. It notes the query
// options every ray saw.
#include "World/TerrainWorldServices.h"
#include "EffectSystem/WeatherEffect.h"

#include <vector>

namespace WorldTest {

class FlatGroundQuery : public Vask::WorldQuery {
public:
    bool RayTest(const Vask::Vec3* origin, const Vask::Vec3* direction, float length, int32_t,
                 Vask::WorldRayHit* hit) override
    {
        rayOptions.push_back(m_dwOptions);
        float t;
        if (!Hits(*origin, *direction, length, t))
            return false;
        hit->position = Vask::Vec3{origin->x + direction->x * t, groundY, origin->z + direction->z * t};
        if (hit->normal)
            *hit->normal = normal;
        return true;
    }
    bool TraceRay(const Vask::Vec3* origin, const Vask::Vec3* direction, float length, int32_t, bool,
                  Vask::SurfaceMaterial**, Vask::Vec3*, bool (*)(Vask::SurfaceMaterial*)) override
    {
        rayOptions.push_back(m_dwOptions);
        float t;
        return blockEverything || Hits(*origin, *direction, length, t);
    }

    // The effects use only the ray tests.
    bool SweepEllipsoid(const Vask::Vec3*, const Vask::Vec3*, const Vask::Vec3*, Vask::Vec3*, int32_t,
                        intptr_t) override
    {
        return false;
    }
    bool SweepSphere(float, const Vask::Vec3*, const Vask::Vec3*, Vask::Vec3*, int32_t, Vask::NodeFilter*) override
    {
        return false;
    }
    int32_t ObjectsInBox(const Vask::BoundingBox*, Vask::Node**, int32_t, int32_t, Vask::Node*, bool) override
    {
        return 0;
    }
    int32_t ObjectIdsInBox(const Vask::BoundingBox*, void**, int32_t, int32_t) override { return 0; }
    int32_t ObjectsInSphere(const Vask::Vec3*, float, Vask::Node**, int32_t, int32_t, Vask::PortalPassFunc,
                            Vask::Node*, float*) override
    {
        return 0;
    }
    float PathDistance(const Vask::Vec3*, const Vask::Vec3*, float maxDistance, Vask::PortalPassFunc, Vask::VisArea*,
                       Vask::VisArea*) override
    {
        return maxDistance;
    }
    bool RayTestFromArea(const Vask::Vec3*, const Vask::Vec3*, float, int32_t, Vask::WorldRayHit*, Vask::VisArea*,
                         Vask::VisArea*) override
    {
        return false;
    }
    bool TraceRayToArea(const Vask::Vec3*, const Vask::Vec3*, float, int32_t, bool, Vask::SurfaceMaterial**,
                        Vask::Vec3*, bool (*)(Vask::SurfaceMaterial*), Vask::VisArea*, Vask::VisArea*) override
    {
        return false;
    }

    float groundY = 0.0f;
    Vask::Vec3 normal{0.0f, 1.0f, 0.0f};
    bool blockEverything = false;
    std::vector<uint32_t> rayOptions;

private:
    bool Hits(const Vask::Vec3& origin, const Vask::Vec3& direction, float length, float& t) const
    {
        if (direction.y >= 0.0f || origin.y < groundY)
            return false;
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
            if (Vask::BoxesOverlap(room, *box))
                return true;
        return false;
    }
    void RemoveWeather(Vask::WeatherEffect* weather) override
    {
        for (size_t i = 0; i < weathers.size(); ++i) {
            if (weathers[i] == weather) {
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
