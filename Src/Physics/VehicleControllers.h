#pragma once
// The drive controllers a vehicle installs as its physics' drive listener:
// SimpleDriver turns the input flags (steer, accelerate, hand brake, stop)
// into motor, steering and force values before every physics step within
// the speed limits of the current gear; GearboxDriver adds the gears, their
// limits and the automatic shifting.
#include "Physics/VehicleParts.h"
#include "Physics/VehiclePhysicsDesc.h"

#include <cstdint>
#include <limits>

namespace Vask {

class SimpleDriver : public VehicleController {
public:
    void Update(VehiclePhysics& vehicle, float step) override;
    void Serialize(RecordArchive& archive) override;
    virtual void SetBlocked(bool blocked) { m_bBlocked = blocked; }

    float m_fMotor = 0.0f;         // signed wheel spin demand
    float m_fSteer = 0.0f;         // radians
    float m_fSteerRate = 6.0f;     // radians per second
    float m_fSteerForce = 50.0f;
    float m_fMotorForce = 100.0f;
    float m_fMotorForceScale = 1.0f;
    float m_fTurnDrag = 0.5f;
    float m_fIdleDecay = 3.5f;
    float m_fUpperSpeed = std::numeric_limits<float>::infinity();   // km/h
    float m_fLowerSpeed = -std::numeric_limits<float>::infinity();  // km/h
    float m_fGearFactor = 1.0f;
    float m_fFollowRate = 0.2f;
    float m_fReverseFactor = 1.0f;
    bool m_bBlocked = false;
};

// Gearbox flags.
constexpr uint32_t GEARBOX_AUTOMATIC = 0x2;
constexpr uint32_t GEARBOX_HAS_REVERSE = 0x4;

constexpr int32_t GEAR_REVERSE = -1;
constexpr int32_t GEAR_NEUTRAL = 0;
constexpr int32_t GEARBOX_MAX_GEARS = 4;

class GearboxDriver : public SimpleDriver {
public:
    void Update(VehiclePhysics& vehicle, float step) override;
    // A stored gear outside reverse to the gear count is refused.
    void Serialize(RecordArchive& archive) override;
    void Configure(const GearboxSettings& settings);
    virtual void GearUp();
    virtual void GearDown();
    // A gear outside reverse to the gear count is refused with a warning.
    virtual void SetGear(int32_t gear);
    void SetAutomatic(bool on);
    bool IsValidGear(int32_t gear) const { return gear >= GEAR_REVERSE && gear <= m_iGearCount; }

    float m_fLastShiftTime = 0.0f;
    float m_fClock = 0.0f;
    uint32_t m_dwGearboxFlags = 0;
    int32_t m_iGearCount = 4;
    int32_t m_iGear = GEAR_NEUTRAL;
    float m_afGearSpeeds[GEARBOX_MAX_GEARS + 1] = {0.0f, 20.0f, 40.0f, 60.0f, 80.0f};
    float m_afGearFactors[GEARBOX_MAX_GEARS + 1] = {1.0f, 1.0f, 0.8f, 0.6f, 0.5f};
    float m_fReverseSpeed = -10.0f;
    float m_fShiftInterval = 2.0f;

private:
    bool MayShift() const;
};

}  // namespace Vask
