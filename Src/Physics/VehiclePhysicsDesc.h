#pragma once
// What a vehicle template says about the vehicle's rigid-body model (its
// "Physics" block): chassis mass and inertia, up to five collision boxes, up
// to five wheels with their options, the steering limit and the contact
// coefficients. Filled once when the template is loaded; every vehicle made
// from the template hands it to VehiclePhysics::Setup.
//
// The same block holds what the vehicle's companions read: the "GearBox"
// child (GearboxSettings, for the GearboxDriver), the "Suspension" child
// (SuspensionSettings, for the SuspensionEmulator) and "GraphicSteerAngle"
// (for the VehicleDriver). VehicleTemplatePhysics gathers all of them for
// the vehicle template.
#include "Core/Math.h"
#include "Physics/PhysicsDataKeys.h"

#include <cstdint>

namespace Vask {

struct VScriptNode;

constexpr int32_t VEHICLE_MAX_WHEELS = 5;
constexpr int32_t VEHICLE_MAX_SHAPES = 5;

struct VehicleWheelDesc {
    float radius = 5.0f;
    float depth = 1.0f;
    float mass = 10.0f;
    float traction = 1.0f;
    bool steer = false;
    bool motor = false;
    float stabilizer = 0.0f;
    bool suspension = true;
    bool brake = true;
    bool isVirtual = false;
    Vec3 offset = {0.0f, -5.0f, 0.0f};
    Vec3 steerPhysicsAxis = {0.0f, 1.0f, 0.0f};
    Vec3 steerGraphicAxis = {0.0f, 1.0f, 0.0f};
};

struct VehicleShapeDesc {
    Vec3 sides = {1.0f, 1.0f, 1.0f};
    Vec3 offset = {0.0f, 0.0f, 0.0f};
};

struct VehiclePhysicsDesc {
    VehicleWheelDesc wheels[VEHICLE_MAX_WHEELS];
    int32_t wheelCount = 0;
    VehicleShapeDesc shapes[VEHICLE_MAX_SHAPES];
    int32_t shapeCount = 0;
    float mass = 100.0f;
    float inertia[6] = {1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};  // I11, I22, I33, I12, I13, I23
    Vec3 forward = {0.0f, 0.0f, 0.0f};
    float steerLimit = 0.7853982f;
    float wheelTraceAngle = 0.3926991f;
    float box[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};  // min x, y, z, max x, y, z
    float stopErp = 0.1f;
    float surfaceErp = 0.25f;
    float slipCoeff = 1.0f;
    float surfaceMu = 1.0f;
    float noiseCoeff = 1.0f;
    float snowdriftCoeff = 0.85f;
};

// Reads a "Physics" block into a description that holds its defaults.
// Missing keys and keys of another type keep their values. More than five
// "Wheel" or "Shape" blocks do not fit: the first five are read and a
// warning names the template. Always true.
bool LoadVehiclePhysicsDesc(VehiclePhysicsDesc& desc, const VScriptNode& physics, const char* name);

// The "GearBox" block.
struct GearboxSettings {
    bool automatic = true;
    bool hasBackGear = true;
    int32_t gears = 4;
    float speeds[5] = {0.0f, 20.0f, 40.0f, 60.0f, 80.0f};        // km/h; entry 0 unused
    float accelerations[5] = {1.0f, 1.0f, 0.8f, 0.6f, 0.5f};     // entry 0 unused
    float backSpeed = 10.0f;
    float gearInterval = 2.0f;
    float steerFactor = 6.0f;
    float steerPower = 50.0f;
    float motorPower = 1.0f;
    float rateRestoreCoeff = 0.2f;
    float backMotorFactor = 1.0f;
};

// The "Suspension" block.
struct SuspensionSettings {
    float elastic = 2000.0f;
    float damp = 100.0f;
    float hiLimit = 3.0f;
    float loLimit = 1.0f;
    float aEffectCoeff = 1.0f;
    float bodyLimit = 4.0f;
};

// "Gears" above 4 has no speed or factor entries: it is cut to 4 with a
// warning, and a count below 0 becomes 0.
void ReadGearboxSettings(GearboxSettings& out, const VScriptNode& gearbox, const char* name);
void ReadSuspensionSettings(SuspensionSettings& out, const VScriptNode& suspension);

// Everything of a vehicle template's "Physics" block.
struct VehicleTemplatePhysics {
    VehiclePhysicsDesc desc;
    GearboxSettings gearbox;
    SuspensionSettings suspension;
    float graphicSteerAngle = 45.0f;  // degrees
    float hitActorsCoeff = 1.0f;
};

void LoadVehicleTemplatePhysics(VehicleTemplatePhysics& out, const VScriptNode& physics, const char* name);

// Key tables of the blocks, for the data build's check.
extern const ValueKeyTable VEHICLE_PHYSICS_KEYS;
extern const ValueKeyTable VEHICLE_WHEEL_KEYS;
extern const ValueKeyTable VEHICLE_SHAPE_KEYS;
extern const ValueKeyTable VEHICLE_GEARBOX_KEYS;
extern const ValueKeyTable VEHICLE_SUSPENSION_KEYS;

}  // namespace Vask
