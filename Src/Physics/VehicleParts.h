#pragma once
// The companions a VehiclePhysics calls: the drive listener (turns the
// driver's inputs into motor and steering before every step), the post-step
// listener (moves the visible body after every step), the driver (turns the
// state into graphic frames once per frame), and the wheel/ground contact
// model (turns hard impacts into forces and events). The vehicle embeds a
// default driver and a contact model; the owning Vehicle installs its own
// drive listener, post-step listener and driver.
#include "Collision/Collision.h"
#include "Core/Math.h"
#include "Core/RecordArchive.h"

#include <cstdint>

namespace Vask {

class StreamReader;
class StreamWriter;
class VehiclePhysics;

// Input flags of a drive listener.
constexpr uint32_t VEHICLE_INPUT_STEER_UP = 0x1;      // steer value grows
constexpr uint32_t VEHICLE_INPUT_STEER_DOWN = 0x2;    // steer value falls
constexpr uint32_t VEHICLE_INPUT_FORWARD = 0x4;
constexpr uint32_t VEHICLE_INPUT_BACKWARD = 0x8;
constexpr uint32_t VEHICLE_INPUT_HAND_BRAKE = 0x10;
constexpr uint32_t VEHICLE_INPUT_STOP = 0x20;         // set by the contact model after a hard impact

class VehicleController : public SavedFields<VehicleController> {
public:
    virtual void Reset() { m_dwInputFlags = 0; }
    virtual void Update(VehiclePhysics& vehicle, float step) = 0;
    // The input flags; a kind of driver adds its own fields.
    virtual void Serialize(RecordArchive& archive);
    virtual ~VehicleController() = default;

    uint32_t m_dwInputFlags = 0;
};

class PostStepController : public SavedFields<PostStepController> {
public:
    PostStepController();
    virtual void Update(float step, VehiclePhysics& vehicle) = 0;
    // An impact at a position, pushing along a direction.
    virtual void Push(const Vec3& position, const Vec3& direction, float strength) = 0;
    // The body's frame and the excitation; a kind of controller adds its
    // own fields.
    virtual void Serialize(RecordArchive& archive);
    virtual ~PostStepController() = default;

    void SetExcitation(float excitation) { m_fExcitation = excitation; }

    // Fills one vector per grounded suspension point, to be added to its
    // velocity while the excitation is above 0.
    class ExcitationSource {
    public:
        virtual void Excite(Vec3* out, float excitation, int32_t count);
        virtual ~ExcitationSource() = default;
    };
    void SetExcitationSource(ExcitationSource* source) { m_pExcitationSource = source; }

    Quaternion m_qBodyRotation = {0.0f, 0.0f, 0.0f, 1.0f};
    Matrix m_BodyMatrix = MATRIX_IDENTITY;
    float m_fExcitation = 0.0f;
    ExcitationSource* m_pExcitationSource;
    Vec3 m_vBodyPosition = {0.0f, 0.0f, 0.0f};

    // Every controller's default source: uniform random components.
    static ExcitationSource s_DefaultSource;
};

// The frames a driver hands out for drawing.
struct VehicleWheelFrame {
    const Matrix* matrix = nullptr;
    const Quaternion* rotation = nullptr;
    const Vec3* position = nullptr;
};

constexpr int32_t VEHICLE_DRIVER_WHEELS = 10;

class VehicleDriverBase : public SavedFields<VehicleDriverBase> {
public:
    // Per frame: points the frames at the vehicle's own.
    virtual void Update(VehiclePhysics& vehicle, float /*dt*/) { Bind(vehicle); }
    // For every steered wheel before its joint parameters are set.
    virtual void SteerWheel(VehiclePhysics& /*vehicle*/, float /*step*/, int32_t /*wheel*/) {}
    // How much the wheels skid, 0 to 1.
    virtual float GetSkid(VehiclePhysics& /*vehicle*/) { return 0.0f; }
    virtual ~VehicleDriverBase() = default;
    // The driver's record; this one has none.
    virtual void Serialize(RecordArchive& /*archive*/) {}

    // Body frame from the post-step listener when there is one, else the
    // chassis; wheel frames from the wheels' graphic matrices and positions.
    void Bind(VehiclePhysics& vehicle);

    const Matrix* m_pBodyMatrix = nullptr;
    const Quaternion* m_pBodyRotation = nullptr;
    const Vec3* m_pBodyPosition = nullptr;
    VehicleWheelFrame m_aWheels[VEHICLE_DRIVER_WHEELS];
    const Vec3* m_pGroundPoint = nullptr;
};

// Keys of the contact model's events (sent to the callbacks' listener).
constexpr uint32_t EVENT_VEHICLE_HIT = 0x50485643;         // 'PHVC' (impact km/h, 0); 10000 upside down
constexpr uint32_t EVENT_VEHICLE_BODY_DAMAGE = 0x43444244; // 'CDBD' (impact km/h, 0)
constexpr uint32_t EVENT_VEHICLE_WHEEL_HIT = 0x4344574C;   // 'CDWL' (strength 0..255, 0)

constexpr int32_t CONTACT_KIND_BOXES = 0;
constexpr int32_t CONTACT_KIND_WHEELS = 1;

class VehicleContactModel {
public:
    virtual void OnContacts(VehiclePhysics& vehicle, const CollisionContact* contacts, int32_t count, float step,
                            int32_t kind);
    // The model has no fields in the body record: a reader starts its clock
    // and impact times anew.
    virtual void Serialize(RecordArchive& archive);
    virtual ~VehicleContactModel() = default;

    void Advance(float step) { m_fClock += step; }

    float m_fWheelImpactTime = 0.0f;
    float m_fBoxImpactTime = 0.0f;
    float m_fClock = 0.0f;

private:
    void BoxImpacts(VehiclePhysics& vehicle, const CollisionContact* contacts, int32_t count, float step);
    void WheelImpacts(VehiclePhysics& vehicle, const CollisionContact* contacts, int32_t count);
};

}  // namespace Vask
