#pragma once
// A small drivable vehicle for the vehicle tests and benchmarks: the part
// that the game's Vehicle object plays for its physics. It reads the
// "Physics" block of a vehicle template, sets up its VehiclePhysics,
// installs its gearbox, suspension emulator and driver with itself as the
// callbacks and actor mask 2, and registers on a node of a level: any world
// that registers nodes (the test level, a terrain world).
#include "Core/VScript.h"
#include "Physics/VehicleControllers.h"
#include "Physics/VehiclePhysics.h"
#include "Physics/VehicleSuspension.h"
#include "World/Node.h"

#include <map>
#include <vector>

namespace PhysicsTest {

using namespace Vask;

// What a surface means to the test vehicle.
struct TestSurface {
    VehicleSurfaceInfo info;
};

template <class Level>
class VehicleOn : public VehicleCallbacks {
public:
    // Out of the world until Enter when enter is false (a vehicle being
    // restored).
    VehicleOn(Level& level, const VehicleTemplatePhysics& physics, const Vec3& at, float yaw = 0.0f,
              bool enter = true)
        : m_Level(level)
    {
        node.m_iKind = NODE_KIND_MODEL;
        node.m_dwCategoryMask = 0x800;
        node.m_vPosition = at;
        node.m_qRotation.FromAxisAngle(yaw, 0.0f, 1.0f, 0.0f);
        node.BuildLocalMatrix();
        vehicle.Setup(physics.desc);
        gearbox.Configure(physics.gearbox);
        suspension.Configure(physics.suspension);
        suspension.SetVehicle(&vehicle);
        driver.Configure(physics, &vehicle);
        vehicle.SetPostStepListener(&suspension);
        vehicle.SetDriveListener(&gearbox);
        vehicle.SetDriver(&driver);
        vehicle.SetCallbacks(this);
        vehicle.SetActorContactMask(VEHICLE_ACTOR_MASK);
        level.RegisterNode(&node);
        if (enter)
            Enter();
    }
    void Enter()
    {
        node.SetAttachment(0, &vehicle, true);
        vehicle.Refresh();
    }
    ~VehicleOn() override { m_Level.UnregisterNode(&node); }

    void SetDriver(bool on)
    {
        hasDriver = on;
        if (on)
            vehicle.Wake(VEHICLE_CHECK);
        else
            vehicle.Sleep(VEHICLE_CHECK);
    }
    void SetInput(uint32_t flags) { gearbox.m_dwInputFlags = flags; }
    float SpeedKmh() const { return vehicle.GetSpeed() * 3.6f; }
    int32_t WheelsOnGround() const
    {
        int32_t n = 0;
        for (int32_t i = 0; i < vehicle.m_nWheels; ++i)
            n += (vehicle.m_aWheels[i].flags & WHEEL_ON_GROUND) ? 1 : 0;
        return n;
    }

    // --- VehicleCallbacks
    bool Accept(Node* other) override { return other != &node; }
    void UpdateNode(float /*dt*/) override
    {
        node.m_LocalMatrix = vehicle.m_NodeMatrix;
        node.m_vPosition = vehicle.m_vNodePosition;
        node.m_qRotation = vehicle.m_qNodeRotation;
        node.m_dwFlags |= NODE_CHANGED;
        node.InvalidateTransform(true);
        ++nodeUpdates;
    }
    bool QuerySurface(SurfaceMaterial* surface, VehicleSurfaceInfo& out) override
    {
        auto it = surfaces.find(surface);
        if (it == surfaces.end())
            return false;
        out = it->second.info;
        return true;
    }
    bool HasDriver() override { return hasDriver; }
    bool TestActorContact(Node* /*node*/) override { return true; }
    void OnActorContact(Node* /*node*/, const CollisionContact* /*contacts*/, int32_t count) override
    {
        actorContacts.push_back(count);
    }

    Node node;
    VehiclePhysics vehicle;
    GearboxDriver gearbox;
    SuspensionEmulator suspension;
    VehicleDriver driver;
    bool hasDriver = false;
    int nodeUpdates = 0;
    std::map<SurfaceMaterial*, TestSurface> surfaces;
    std::vector<int32_t> actorContacts;

private:
    Level& m_Level;
};

// The physics of the demo's vehicle template "runabout" (the virtual file
// system on the built data); false when it does not load.
inline bool ReadDemoVehicle(VehicleTemplatePhysics& out)
{
    VScript tree;
    if (!tree.Load("Scripts\\Templates\\Vehicles.vaskvs"))
        return false;
    const VScriptNode* vehicle = tree.GetNode("Vehicle");
    const VScriptNode* block = vehicle ? vehicle->FindChild("Physics") : nullptr;
    if (!block)
        return false;
    LoadVehicleTemplatePhysics(out, *block, "runabout");
    return true;
}

}  // namespace PhysicsTest
