#pragma once
// The visible body of a vehicle sways on its springs while the rigid
// chassis does not: the SuspensionEmulator (the vehicle's post-step
// listener) moves a spring-damped mass point above each wheel with
// suspension after every physics step and derives the visible body's frame
// from them. The VehicleDriver (the vehicle's driver) turns that frame and
// the wheels into graphic frames once per frame, turns the steered wheels
// visibly, reports a skid amount and keeps a ground point. A NodeFollower
// keeps a scene node at a fixed offset from the visible body.
#include "Core/ConVar.h"
#include "Physics/VehicleParts.h"
#include "Physics/VehiclePhysicsDesc.h"

#include <cstdint>

namespace Vask {

class Node;
struct SurfaceMaterial;
struct VehicleWheel;

// Live tuning of the suspension.
extern ConVar ph_SuspTest;
extern ConVar ph_SuspTestValue;

struct SuspensionPoint {
    float mass = 0.0f;
    float inverseMass = 0.0f;
    VehicleWheel* wheel = nullptr;
    Vec3 previousPosition = {0.0f, 0.0f, 0.0f};
    Vec3 velocity = {0.0f, 0.0f, 0.0f};          // its own, along the suspension
    Vec3 absoluteVelocity = {0.0f, 0.0f, 0.0f};
    Vec3 position = {0.0f, 0.0f, 0.0f};
    Vec3 force = {0.0f, 0.0f, 0.0f};
};

class SuspensionEmulator : public PostStepController {
public:
    static constexpr int32_t MAX_POINTS = 10;

    void Update(float step, VehiclePhysics& vehicle) override;
    void Push(const Vec3& position, const Vec3& direction, float strength) override;
    // The points are written only while they match the vehicle's wheels; a
    // load refuses more points than the vehicle has wheels, and a wheel
    // index beyond them.
    void Serialize(RecordArchive& archive) override;
    // Also writes the tuning variables "d", "e", "hl" and "ll".
    void Configure(const SuspensionSettings& settings);
    // The vehicle whose wheels the points follow (for saves and loads).
    void SetVehicle(VehiclePhysics* vehicle) { m_pVehicle = vehicle; }

    bool MatchesWheels(const VehiclePhysics& vehicle) const;
    void BuildPoints(VehiclePhysics& vehicle);

    SuspensionPoint m_aPoints[MAX_POINTS];
    int32_t m_nPoints = 0;
    float m_fRestLength = 2.0f;
    float m_fDamping = 100.0f;
    float m_fElasticity = 2000.0f;
    Vec3 m_vNormal = {0.0f, 1.0f, 0.0f};
    Vec3 m_vCentre = {0.0f, 0.0f, 0.0f};
    float m_fUpperLimit = 3.0f;
    float m_fLowerLimit = 1.0f;
    float m_fBodyLimit = 4.0f;
    int32_t m_iReserved = 0;
    float m_fReserved = 0.0f;
    float m_fImpactTimer = 0.0f;
    float m_fAccelerationEffect = 1.0f;
    bool m_bPointsBuilt = false;

private:
    void Excite(const VehiclePhysics& vehicle);
    void BodyFrame(const VehiclePhysics& vehicle);
    VehiclePhysics* m_pVehicle = nullptr;
};

struct WheelGraphic {
    Vec3 position;
    Matrix matrix;
    Quaternion rotation;
};

static_assert(sizeof(WheelGraphic) == 92);

class VehicleDriver : public VehicleDriverBase {
public:
    VehicleDriver();
    void Update(VehiclePhysics& vehicle, float dt) override;
    void SteerWheel(VehiclePhysics& vehicle, float step, int32_t wheel) override;
    float GetSkid(VehiclePhysics& vehicle) override;
    // A load refuses a record of another wheel count than the vehicle's.
    void Serialize(RecordArchive& archive) override;
    // The wheels' graphic steering axes and the graphic steering limit
    // ("GraphicSteerAngle", degrees).
    void Configure(const VehicleTemplatePhysics& physics, VehiclePhysics* vehicle);
    void SetInputDecay(bool on, float rate);

    WheelGraphic m_aGraphics[VEHICLE_DRIVER_WHEELS] = {};
    float m_afSteerAngles[VEHICLE_DRIVER_WHEELS] = {};
    Vec3 m_avSteerAxes[VEHICLE_DRIVER_WHEELS];
    Vec3 m_vGroundPoint = {0.0f, 0.0f, 0.0f};
    float m_fSteeringRatio = 0.0f;
    float m_fGraphicSteerLimit = 0.7853982f;
    float m_fInputDecayRate = 1.0f;
    bool m_bInputDecay = false;

private:
    VehiclePhysics* m_pVehicle = nullptr;
};

// Keeps a scene node at a fixed offset from a body frame (the vehicle
// driver's body matrix, or the owner's own matrix without one).
class NodeFollower : public SavedFields<NodeFollower> {
public:
    virtual void Update();
    virtual ~NodeFollower() = default;

    // Keeps the node at its current offset from the body; null detaches.
    void Attach(Node* node, const Matrix* body);
    // The node by its save id, the offset and the value word.
    void Serialize(RecordArchive& archive);
    // After a load: the node saved under its id; false when none is found.
    bool ResolvePointer();

    const Matrix* m_pBody = nullptr;
    Node* m_pNode = nullptr;
    Matrix m_Offset = MATRIX_IDENTITY;
    uint32_t m_dwValue = 0;

private:
    uint32_t m_dwSavedNode = 0;
};

// The ground surface that most grounded wheels share (the first to reach
// the top count on a tie), or null when no wheel is on the ground.
SurfaceMaterial* GetMostCommonWheelSurface(const VehiclePhysics& vehicle);

}  // namespace Vask
