#pragma once
// What a vehicle's owner gives its physics, for the vehicle tests: a drive
// listener whose input flags the test sets, and callbacks with a driver
// always present, surfaces answered from a table and events recorded.
#include "Core/EventListener.h"
#include "Physics/VehicleParts.h"
#include "Physics/VehiclePhysics.h"

#include <map>
#include <utility>
#include <vector>

namespace VaskTest {

struct IdleDriveListener : Vask::VehicleController {
    void Update(Vask::VehiclePhysics& /*vehicle*/, float /*step*/) override {}
};

class VehicleOwner : public Vask::VehicleCallbacks, public Vask::EventListener {
public:
    VehicleOwner() { m_pEventListener = this; }

    bool Accept(Vask::Node* /*node*/) override { return true; }
    void UpdateNode(float /*dt*/) override {}
    bool QuerySurface(Vask::SurfaceMaterial* surface, Vask::VehicleSurfaceInfo& out) override
    {
        const auto it = surfaces.find(surface);
        if (it == surfaces.end())
            return false;
        out = it->second;
        return true;
    }
    bool HasDriver() override { return true; }
    bool TestActorContact(Vask::Node* /*node*/) override { return false; }
    void OnActorContact(Vask::Node* /*node*/, const Vask::CollisionContact* /*contacts*/, int32_t /*count*/) override {}
    void OnEvent(uint32_t key, intptr_t a, intptr_t /*b*/) override { events.emplace_back(key, a); }

    std::map<Vask::SurfaceMaterial*, Vask::VehicleSurfaceInfo> surfaces;
    std::vector<std::pair<uint32_t, intptr_t>> events;
};

}  // namespace VaskTest
