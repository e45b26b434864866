// The common parts of the vehicle's companions and the wheel/ground
// contact model.
#include "Physics/VehicleParts.h"

#include "Core/EventListener.h"
#include "Core/Random.h"
#include "Core/Stream.h"
#include "Physics/VehicleMath.h"
#include "Physics/VehiclePhysics.h"

#include <cmath>
#include <limits>

namespace Vask {

namespace {

// Written into each post-step record and compared when it is read, so that a record of another
// layout is noticed.
constexpr int8_t POST_STEP_MARK = 115;

}  // namespace

void VehicleController::Serialize(RecordArchive& archive)
{
    archive.ValueAs<int32_t>(m_dwInputFlags);
}

PostStepController::ExcitationSource PostStepController::s_DefaultSource;

// Controllers share the one default source, which has no state of its own. The pointer is not
// owned, so a source set later must outlive its use here.
PostStepController::PostStepController() : m_pExcitationSource(&s_DefaultSource) {}

void PostStepController::ExcitationSource::Excite(Vec3* out, float excitation, int32_t count)
{
    // The difference of two draws is centred on 0 and small values are the likeliest. With an
    // excitation of 2, draws of 0.75 and 0.25 give 2 * 0.5 = 1.
    const auto draw = [excitation] {
        const float u1 = static_cast<float>(Random()) / 32767.0f;
        const float u2 = static_cast<float>(Random()) / 32767.0f;
        return excitation * (u1 - u2);
    };
    for (int32_t i = 0; i < count; ++i) {
        out[i].x = draw();
        out[i].y = draw();
        out[i].z = draw();
    }
}

// A zero word, the mark 115, the body's rotation and matrix, the excitation
// and the body's position.
void PostStepController::Serialize(RecordArchive& archive)
{
    int16_t unused = 0;
    archive.Value(unused);
    int8_t mark = POST_STEP_MARK;
    archive.Value(mark);
    // When writing, the mark still has its own value and the check passes; it can only fail on a
    // read.
    archive.Check(mark == POST_STEP_MARK);
    archive.Values(&m_qBodyRotation.x, 4);
    archive.Values(m_BodyMatrix.m, 16);
    archive.Value(m_fExcitation);
    archive.Value(m_vBodyPosition);
}

// Stores pointers, not copies, so the frames follow the vehicle without further calls but must not
// be used after it or its post-step listener is gone. Update binds again in every frame and so
// picks up a listener that has changed.
void VehicleDriverBase::Bind(VehiclePhysics& vehicle)
{
    if (PostStepController* body = vehicle.m_pPostStepListener) {
        m_pBodyMatrix = &body->m_BodyMatrix;
        m_pBodyRotation = &body->m_qBodyRotation;
        m_pBodyPosition = &body->m_vBodyPosition;
    } else {
        m_pBodyMatrix = &vehicle.m_ChassisMatrix;
        m_pBodyRotation = &vehicle.m_qChassisRotation;
        m_pBodyPosition = &vehicle.m_vChassisPosition;
    }
    // The vehicle must not have more than VEHICLE_DRIVER_WHEELS wheels, the size of the frame
    // array.
    for (int32_t i = 0; i < vehicle.m_nWheels; ++i) {
        VehicleWheel& w = vehicle.m_aWheels[i];
        m_aWheels[i].matrix = &w.graphicMatrix;
        // Wheel frames carry no quaternion here; users have to take the rotation from the matrix.
        m_aWheels[i].rotation = nullptr;
        m_aWheels[i].position = &w.graphicPosition;
    }
    m_pGroundPoint = nullptr;
}

void VehicleContactModel::Serialize(RecordArchive& archive)
{
    if (!archive.IsReading() || !archive.Ok())
        return;
    // An impact time of 0 means that no impact has been seen yet, so the next contact is handled
    // without a pause.
    m_fWheelImpactTime = 0.0f;
    m_fBoxImpactTime = 0.0f;
    m_fClock = 0.0f;
}

void VehicleContactModel::OnContacts(VehiclePhysics& vehicle, const CollisionContact* contacts, int32_t count,
                                     float step, int32_t kind)
{
    // Other kinds are ignored. The clock is not moved here: the pauses in both handlers depend on
    // Advance being called.
    if (kind == CONTACT_KIND_BOXES)
        BoxImpacts(vehicle, contacts, count, step);
    else if (kind == CONTACT_KIND_WHEELS)
        WheelImpacts(vehicle, contacts, count);
}

void VehicleContactModel::BoxImpacts(VehiclePhysics& vehicle, const CollisionContact* contacts, int32_t count,
                                     float step)
{
    // At most one impact per quarter second. The test for 0 lets the first one through even when
    // the clock has only just started.
    if (m_fClock - m_fBoxImpactTime < 0.25f && m_fBoxImpactTime != 0.0f)
        return;
    const float m = vehicle.GetMass(VEHICLE_MASS_CHASSIS);
    // Stays at minus infinity when there are no contacts or the drive wheels hardly turn, which
    // rules out the impact branches below.
    float best = -std::numeric_limits<float>::infinity();
    Vec3 at{0.0f, 0.0f, 0.0f};
    Vec3 normal{0.0f, 1.0f, 0.0f};
    if (vehicle.GetDriveWheelSpinRate() > 1.0f) {
        for (int32_t i = 0; i < count; ++i) {
            const Vec3 v = vehicle.m_ChassisBody.GetPointVel(contacts[i].position);
            // Speed into the surface in km/h: 100 units per second against the normal give 100 *
            // 0.1 * 3.6 = 36. A contact moving apart gives a negative value.
            const float s = -v.Dot(contacts[i].normal) * 0.1f * 3.6f;
            if (s > best) {
                best = s;
                at = contacts[i].position;
                normal = contacts[i].normal;
            }
        }
    }
    // At 30 km/h f is 0.5 and the impulse 0.5 * 0.1825 * 30 = 2.7375 times the mass. Dividing by
    // the step gives the force that delivers it within one step, hence the test for a step above
    // 0.
    if (best > 10.0f && step > 0.0f) {
        const float f = Clamp01(best / 60.0f);
        const float impulse = std::max(0.0f, f * 0.1825f * best * m);
        vehicle.m_ChassisBody.AddForceAtPos(normal * (impulse / step), at);
        // Above 30 km/h the drive is told to stop; SimpleDriver::Update answers by zeroing the
        // motor demand.
        if (f > 0.5f && vehicle.m_pDriveListener)
            vehicle.m_pDriveListener->m_dwInputFlags |= VEHICLE_INPUT_STOP;
        if (vehicle.m_pPostStepListener) {
            const float k = vehicle.GetSpeed() * 3.6f;
            // The push depends on the vehicle's speed, not on the impact: none up to 10 km/h, 0.5
            // at 40, full from 70.
            vehicle.m_pPostStepListener->Push(at, Vec3{0.0f, 1.0f, 0.0f}, Clamp01((k - 10.0f) / 60.0f));
        }
    }
    VehicleCallbacks* callbacks = vehicle.m_pCallbacks;
    if (best > 0.0f && callbacks) {
        if (EventListener* listener = callbacks->m_pEventListener) {
            listener->OnEvent(EVENT_VEHICLE_HIT, static_cast<intptr_t>(best), 0);
            listener->OnEvent(EVENT_VEHICLE_BODY_DAMAGE, static_cast<intptr_t>(best), 0);
        }
        // The pause starts only when there are callbacks, though a listener is not required.
        m_fBoxImpactTime = m_fClock;
    }
    // Upside down with no wheel on the ground and no real impact. When best is not above 0 no
    // pause was started, so the event can repeat on later calls.
    if (best < 2.0f && callbacks && vehicle.GetUpAxis().y < -0.1f) {
        bool grounded = false;
        for (int32_t i = 0; i < vehicle.m_nWheels; ++i)
            grounded = grounded || (vehicle.m_aWheels[i].flags & WHEEL_ON_GROUND);
        if (!grounded && callbacks->m_pEventListener)
            callbacks->m_pEventListener->OnEvent(EVENT_VEHICLE_HIT, 10000, 0);
    }
}

void VehicleContactModel::WheelImpacts(VehiclePhysics& vehicle, const CollisionContact* contacts, int32_t count)
{
    if (m_fClock - m_fWheelImpactTime < 0.5f && m_fWheelImpactTime != 0.0f)
        return;
    const Vec3 up = vehicle.GetUpAxis();
    float h = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        // The body is taken from the first shape's spare pointer, so that must hold a PhysicsBody
        // or be null; null is skipped.
        const auto* body = contacts[i].shapeA ? static_cast<const PhysicsBody*>(contacts[i].shapeA->m_Spare) : nullptr;
        // Speed of the body against the vehicle's up axis, keeping the largest; upward motion
        // never counts.
        if (body)
            h = std::max(h, -up.Dot(body->GetLinearVel()));
    }
    VehicleCallbacks* callbacks = vehicle.m_pCallbacks;
    // A speed of 60 gives 0.5 * 255, sent as 127; from 110 on it is 255.
    if (h > 10.0f && callbacks && callbacks->m_pEventListener)
        callbacks->m_pEventListener->OnEvent(EVENT_VEHICLE_WHEEL_HIT,
                                             static_cast<intptr_t>(Clamp01((h - 10.0f) / 100.0f) * 255.0f), 0);
    // Set even when nothing hit hard, so the pause runs from the last look at the contacts and not
    // from the last event.
    m_fWheelImpactTime = m_fClock;
}

}  // namespace Vask
