#pragma once
// The level and the world as the navigation tests give them to the AI: a
// clock the test moves, actors standing where the test puts them, an even
// ground at y 0 and, when asked for, a wall in the way of every ray.
#include "AI/framework/AIHost.h"
#include "AI/navigation/NavigateService.h"
#include "SwdWaypoints.h"

#include <cstdint>
#include <vector>

namespace NavTest {

class Level : public Vask::AILevelHost {
public:
    float GetGameTime() const override { return time; }
    void NotifyAI(uint32_t, intptr_t, intptr_t) override {}
    void FireActionHandlers(int32_t, int32_t) override {}
    bool HasVisArea(int32_t) const override { return false; }
    float time = 0.0f;
};

class World : public Vask::NavigationWorld {
public:
    int32_t ActorsInBox(const Vask::BoundingBox& box, Vask::NavActor* out, int32_t max) override
    {
        int32_t n = 0;
        for (const Vask::NavActor& actor : actors) {
            if (n < max && Vask::BoxContains(box, actor.position))
                out[n++] = actor;
        }
        return n;
    }
    const void* GetPlayerNode() override { return nullptr; }
    Vask::Vec3 GetNodePosition(const void* node) override
    {
        for (const Vask::NavActor& actor : actors) {
            if (actor.node == node)
                return actor.position;
        }
        return Vask::Vec3{0.0f, 0.0f, 0.0f};
    }
    // A ray asked for its hit finds the ground under its end.
    bool RayHits(const Vask::Vec3&, const Vask::Vec3& to, Vask::Vec3* hit) override
    {
        if (hit) {
            *hit = Vask::Vec3{to.x, 0.0f, to.z};
            return true;
        }
        return wall;
    }
    int32_t FreeAnchorsInBox(const Vask::BoundingBox&, Vask::Vec3*, int32_t) override { return 0; }
    bool GetVehicleBox(const void* vehicle, Vask::BoundingBox* local, Vask::Matrix* transform) override
    {
        for (const Vehicle& v : vehicles) {
            if (v.vehicle == vehicle) {
                *local = v.local;
                *transform = v.transform;
                return true;
            }
        }
        return false;
    }

    struct Vehicle {
        const void* vehicle;
        Vask::BoundingBox local;
        Vask::Matrix transform;
    };
    std::vector<Vask::NavActor> actors;
    std::vector<Vehicle> vehicles;
    bool wall = false;
};

}  // namespace NavTest
