/*
 * Turns a driver's input flags into motor, steering and force values for one physics step and
 * hands them to the vehicle at the end of the update. With a gearbox, the derived update runs
 * first: it advances its clock, writes the current gear's speed limits and factor into the
 * inherited fields, may shift by itself, and then calls the base update, which works within those
 * limits. The gear count and speed tables are not part of the saved record, so Configure has to
 * run before a record is read.
 */
#include "Physics/VehicleControllers.h"

#include "Base/Log.h"
#include "Core/Stream.h"
#include "Physics/VehicleMath.h"
#include "Physics/VehiclePhysics.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// Moves x towards 0 by d; a value that crosses (or lands within 1e-6 of)
// 0 becomes 0.
void Decay(float& x, float d)
{
    const float s = x > 0.0f ? 1.0f : -1.0f;
    x -= s * d;
    // With s = 1 this tests x < 1e-6, with s = -1 it tests x > 1e-6. So 0.3 decayed by 0.5 reaches
    // -0.2 and is set to 0 instead of changing sign.
    if (s * x < s * 1e-6f)
        x = 0.0f;
}

// Spin demand of a speed in km/h, for wheels of the mean radius; 0 for a
// vehicle without wheels.
float SpinOf(float kmh, float radius)
{
    // 72 km/h is 20 m/s, and with a radius of 4 the demand is 200 / 4 = 50. The follow term in
    // SimpleDriver::Update uses the same factor of 10, so the two must change together.
    return radius > 0.0f ? kmh / 3.6f * 10.0f / radius : 0.0f;
}

}  // namespace

void SimpleDriver::Update(VehiclePhysics& vehicle, float step)
{
    const auto kmh = [&vehicle] { return vehicle.GetSpeed() * 3.6f; };
    const float R = vehicle.m_fMeanWheelRadius;
    const uint32_t flags = m_dwInputFlags;
    // The demand restarts from the wheels' spin rate in every step; only its sign is carried over
    // from the step before.
    m_fMotor = vehicle.GetDriveWheelSpinRate() * (m_fMotor > 0.0f ? 1.0f : -1.0f);
    float steerForce = m_fSteerForce;

    // The hand brake wins over forward and backward: it takes 60 per second off the demand,
    // stopping at 0, and holds with a much larger force.
    if (flags & VEHICLE_INPUT_HAND_BRAKE) {
        m_fMotorForce = 520.0f;
        if (m_fMotor > 0.0f) {
            m_fMotor -= 60.0f * step;
            if (m_fMotor < 1e-6f)
                m_fMotor = 0.0f;
        }
        if (m_fMotor < 0.0f) {
            m_fMotor += 60.0f * step;
            if (m_fMotor > 1e-6f)
                m_fMotor = 0.0f;
        }
    } else if ((flags & VEHICLE_INPUT_FORWARD) && !m_bBlocked) {
        const float k = kmh();
        const float a = std::fabs(k) <= 5.0f ? 0.0f : k;
        // Steering weakens the throttle as speed grows: a steer of 0.5 at 40 km/h gives 1 - 0.5 *
        // 0.5 = 0.75. Up to 5 km/h, and in reverse, there is no reduction.
        const float u = Clamp01(1.0f - std::fabs(m_fSteer * Clamp01(a / 80.0f)));
        const float y = vehicle.GetUpAxis().y;
        // The cap lies 15 km/h above the gear's limit. An upright vehicle (y = 1) gets it as it
        // is, one lying on its side (y = 0) gets twice as much.
        const float cap = SpinOf(m_fUpperSpeed + 15.0f, R) * (2.0f - y);
        float g = 1.0f;
        if (std::isfinite(m_fUpperSpeed)) {
            // Thrust fades towards the limit: at 20 km/h in a gear up to 40, g is 0.45, and the
            // 0.1 added below leaves a little thrust at the limit itself. A limit of 0 is handled
            // apart to avoid dividing by it.
            if (std::fabs(m_fUpperSpeed) >= 1e-6f)
                g = k <= 0.0f ? 0.9f : 0.9f * Clamp01(1.0f - k / m_fUpperSpeed);
            else if (k >= 0.0f)
                g = 0.0f;
        }
        m_fMotor += (g + 0.1f) * m_fGearFactor * u * 12.0f * step;
        m_fMotor = std::min(m_fMotor, cap);
        m_fMotorForce = 90.0f;
    } else if ((flags & VEHICLE_INPUT_BACKWARD) && !m_bBlocked) {
        const float k = kmh();
        const float a = std::fabs(k) <= 5.0f ? 0.0f : k;
        const float u = Clamp01(1.0f - std::fabs(m_fSteer * Clamp01(a / 80.0f)));
        float e = 0.0f, h = 0.0f;
        // Still rolling forward, so backward acts as a brake that grows with speed: at 30 km/h r
        // is 0.5, the rate is multiplied by 3.5 and the force by 2.
        if (k > 0.0f) {
            const float r = Clamp01(k / 60.0f);
            e = 5.0f * r;
            h = 2.0f * r;
        }
        float g = 1.0f;
        if (m_fLowerSpeed > -std::numeric_limits<float>::infinity()) {
            if (std::fabs(m_fLowerSpeed) >= 1e-6f)
                g = k >= 0.0f ? 1.0f : Clamp01(1.0f - k / m_fLowerSpeed);
            else if (k <= 0.0f)
                g = 0.0f;
        }
        const float rate = m_fLowerSpeed <= -1.0f ? m_fReverseFactor * 12.0f : 12.0f;
        m_fMotor -= step * rate * g * u * (e + 1.0f);
        m_fMotorForce = (h + 1.0f) * 90.0f;
        // The floor lies 20 km/h below the gear's lower limit, so in a gear that starts at 40 km/h
        // braking cannot ask for less than the spin of 20 km/h.
        m_fMotor = std::max(m_fMotor, SpinOf(m_fLowerSpeed - 20.0f, R));
    } else {
        // Also reached with forward or backward held while the driver is blocked.
        Decay(m_fMotor, m_fIdleDecay * step);
        m_fMotorForce = 90.0f;
    }

    // Draws the demand towards the spin that matches the ground speed. A mean radius of 0 would
    // divide by zero.
    if (R > 0.0f)
        m_fMotor += step * m_fFollowRate * (vehicle.GetSpeed() * 10.0f / R - m_fMotor);
    Decay(m_fMotor, step * std::fabs(m_fSteer) * m_fTurnDrag);
    // Half the steering range when the demand is for reverse.
    const float L = m_fMotor < 0.0f ? vehicle.m_fSteerLimit * 0.5f : vehicle.m_fSteerLimit;
    if (flags & VEHICLE_INPUT_STEER_UP)
        m_fSteer = std::min(m_fSteer + m_fSteerRate * step, L);
    if (flags & VEHICLE_INPUT_STEER_DOWN)
        m_fSteer = std::max(m_fSteer - m_fSteerRate * step, -L);
    // Placed after the throttle branches so that it overrides whatever demand and force they
    // chose. The flag is not cleared here.
    if (flags & VEHICLE_INPUT_STOP) {
        m_fMotor = 0.0f;
        m_fMotorForce = 1000.0f;
    }
    // Without steering input the wheels return to the centre at the steering rate, stopping at 0,
    // with 70 percent of the force; m_fSteerForce itself is unchanged.
    if (!(flags & (VEHICLE_INPUT_STEER_UP | VEHICLE_INPUT_STEER_DOWN))) {
        const float d = m_fSteerRate * step;
        m_fSteer = m_fSteer > 0.0f ? std::max(m_fSteer - d, 0.0f) : std::min(m_fSteer + d, 0.0f);
        steerForce = 0.7f * m_fSteerForce;
    }
    if (flags & (VEHICLE_INPUT_FORWARD | VEHICLE_INPUT_BACKWARD)) {
        const float k = kmh();
        // Outside the limits the demand is pushed back in proportion to the excess, counted up to
        // 5 km/h: 43 km/h in a gear up to 40 loses 6 per second.
        if (k > m_fUpperSpeed)
            m_fMotor -= 2.0f * std::min(std::fabs(k - m_fUpperSpeed), 5.0f) * step;
        if (k < m_fLowerSpeed)
            m_fMotor += 2.0f * std::min(std::fabs(k - m_fLowerSpeed), 5.0f) * step;
    }
    vehicle.SetSteer(m_fSteer);
    vehicle.SetSteerForce(steerForce);
    vehicle.SetMotor(m_fMotor);
    vehicle.SetMotorForce(m_fMotorForce * 10.0f * m_fMotorForceScale);
}

// The speed limits are infinite without a gear: the numbers are stored and
// read back as they are.
void SimpleDriver::Serialize(RecordArchive& archive)
{
    VehicleController::Serialize(archive);
    archive.Raw(m_fMotor);
    archive.Raw(m_fSteer);
    archive.Raw(m_fMotorForce);
    // Keeps a float's place in the record; what is read into it is dropped.
    float placeHolder = 0.0f;
    archive.Raw(placeHolder);
    archive.Raw(m_fUpperSpeed);
    archive.Raw(m_fLowerSpeed);
    archive.Raw(m_fGearFactor);
    archive.Value(m_bBlocked);
}

void GearboxDriver::Configure(const GearboxSettings& settings)
{
    m_dwGearboxFlags = (settings.automatic ? GEARBOX_AUTOMATIC : 0u) | (settings.hasBackGear ? GEARBOX_HAS_REVERSE : 0u);
    m_iGearCount = std::clamp(settings.gears, 0, GEARBOX_MAX_GEARS);
    m_afGearSpeeds[0] = 0.0f;
    m_afGearFactors[0] = 1.0f;
    for (int32_t n = 1; n <= GEARBOX_MAX_GEARS; ++n) {
        m_afGearSpeeds[n] = settings.speeds[n];
        m_afGearFactors[n] = settings.accelerations[n];
    }
    // The setting is a magnitude, the field a signed speed: 10 becomes -10.
    m_fReverseSpeed = -settings.backSpeed;
    m_fShiftInterval = settings.gearInterval;
    m_fSteerRate = settings.steerFactor;
    m_fSteerForce = settings.steerPower;
    m_fMotorForceScale = settings.motorPower;
    m_fFollowRate = settings.rateRestoreCoeff;
    m_fReverseFactor = settings.backMotorFactor;
}

void GearboxDriver::SetAutomatic(bool on)
{
    if (on)
        m_dwGearboxFlags |= GEARBOX_AUTOMATIC;
    else
        m_dwGearboxFlags &= ~GEARBOX_AUTOMATIC;
}

bool GearboxDriver::MayShift() const
{
    // Neutral can be left at once and the hand brake lifts the wait; otherwise the interval since
    // the last shift must have passed.
    return m_iGear == GEAR_NEUTRAL || (m_dwInputFlags & VEHICLE_INPUT_HAND_BRAKE) ||
           !(m_fClock - m_fLastShiftTime < m_fShiftInterval);
}

void GearboxDriver::GearUp()
{
    if (m_iGear < m_iGearCount && MayShift()) {
        m_fLastShiftTime = m_fClock;
        ++m_iGear;
    }
}

void GearboxDriver::GearDown()
{
    if (m_iGear >= GEAR_NEUTRAL && MayShift()) {
        m_fLastShiftTime = m_fClock;
        --m_iGear;
    }
}

void GearboxDriver::SetGear(int32_t gear)
{
    if (!IsValidGear(gear)) {
        LogMessage("WARNING: Gear %d does not exist (reverse to %d)", static_cast<int>(gear),
                   static_cast<int>(m_iGearCount));
        return;
    }
    // Takes effect without MayShift and without restarting the shift interval.
    m_iGear = gear;
}

void GearboxDriver::Update(VehiclePhysics& vehicle, float step)
{
    m_fClock += step;
    // The limits are taken before any automatic shift, so a shift made below changes them only in
    // the next step.
    if (m_iGear > 0) {
        m_fUpperSpeed = m_afGearSpeeds[m_iGear];
        m_fLowerSpeed = m_iGear == 1 ? 0.0f : m_afGearSpeeds[m_iGear - 1];
        m_fGearFactor = m_afGearFactors[m_iGear];
    } else if (m_iGear == GEAR_NEUTRAL) {
        m_fUpperSpeed = m_fLowerSpeed = 0.0f;
        m_fGearFactor = 1.0f;
    } else {
        m_fUpperSpeed = 0.0f;
        m_fLowerSpeed = m_fReverseSpeed;
        m_fGearFactor = 1.0f;
    }
    if (m_dwGearboxFlags & GEARBOX_AUTOMATIC) {
        const float k = vehicle.GetSpeed() * 3.6f;
        if (m_iGear == GEAR_NEUTRAL) {
            if (m_dwInputFlags & VEHICLE_INPUT_FORWARD)
                GearUp();
            else if (m_dwInputFlags & VEHICLE_INPUT_BACKWARD)
                GearDown();
        } else if (m_iGear == 1) {
            // A start from rest has one shift interval to reach 1 km/h before first gear drops
            // back to neutral.
            if (k < 1.0f)
                GearDown();
            else if (k > m_fUpperSpeed - 1.0f)
                GearUp();
        } else if (m_iGear == GEAR_REVERSE) {
            if (k > -1.0f)
                GearUp();
        } else {
            // With the default table second gear spans 20 to 40 km/h, so it shifts up above 39 and
            // down below 21. First gear shifts up above 19, so near 20 km/h it is the shift
            // interval that spaces the changes.
            if (k > m_fUpperSpeed - 1.0f)
                GearUp();
            if (k < m_fLowerSpeed + 1.0f)
                GearDown();
        }
    }
    SimpleDriver::Update(vehicle, step);
}

void GearboxDriver::Serialize(RecordArchive& archive)
{
    SimpleDriver::Serialize(archive);
    if (!archive.Ok())
        return;
    if (archive.IsReading()) {
        m_fLastShiftTime = 0.0f;
        m_fClock = 0.0f;
    }
    // Read into locals first, so that a refused gear leaves the current flags and gear as they
    // were.
    uint32_t flags = m_dwGearboxFlags;
    uint32_t gear = static_cast<uint32_t>(m_iGear);
    archive.ValueAs<int32_t>(flags);
    archive.Value(gear);
    if (archive.IsWriting() || !archive.Ok())
        return;
    const int32_t value = static_cast<int32_t>(gear);
    // Checked against the configured gear count because the gear later indexes the speed and
    // factor tables.
    if (!IsValidGear(value)) {
        LogMessage("WARNING: Saved gear %d does not exist (reverse to %d)", static_cast<int>(value),
                   static_cast<int>(m_iGearCount));
        archive.Fail();
        return;
    }
    m_dwGearboxFlags = flags;
    m_iGear = value;
}

}  // namespace Vask
