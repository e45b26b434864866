/*
 * Each physics step, a damped mass point above each wheel with suspension is moved along that
 * wheel's axis, and the points together give the visible body a position and a tilt apart from the
 * chassis. SuspensionEmulator::Update does this in a fixed order: match or rebuild the points,
 * disturb their velocities, integrate and clamp them, then build the body frame from the result.
 * VehicleDriver works on the graphic side: SteerWheel keeps an angle per wheel, and its Update
 * turns the mean of those angles into wheel frames and finds a ground point. NodeFollower carries
 * a scene node along with a body matrix. The points hold pointers into the vehicle's wheel array,
 * so saves store wheel indices and a load needs the vehicle set beforehand.
 */
#include "Physics/VehicleSuspension.h"

#include "Base/Log.h"
#include "Core/Stream.h"
#include "Physics/VehicleMath.h"
#include "Physics/VehiclePhysics.h"
#include "World/Node.h"
#include "World/WorldQuery.h"

#include <algorithm>
#include <cmath>

namespace Vask {

ConVar ph_SuspTest("ph_SuspTest", false);
// One character per suspension point, in point order: '0' drives it down at 100, '1' stops it, '2'
// drives it up at 100. Another character leaves the point alone, and a short string leaves the
// remaining points untouched.
ConVar ph_SuspTestValue("ph_SuspTestValue", "1111");
// The suspension's tuning, written by every emulator's Configure and read
// back while "ph_SuspTest" is on.
ConVar g_SuspensionDamping("d", 100.0f);
ConVar g_SuspensionElasticity("e", 2000.0f);
ConVar g_SuspensionHighLimit("hl", 3.0f);
ConVar g_SuspensionLowLimit("ll", 1.0f);

namespace {

constexpr int32_t DRIVER_TAG = 0x52504943;  // "CIPR" in the file

// The direction in which a point's spring acts: the wheel's steering axis in world space.
// Distances along it are plain dot products, so it has to be of unit length.
Vec3 WheelAxis(const SuspensionPoint& p)
{
    return p.wheel->steerAxisWorld;
}

}  // namespace

// The spring's rest length is the middle of its travel, so limits of 1 and 3 give 2. The tuning
// variables are global: with several emulators they hold the values of the one configured last,
// and each emulator updated while the test is on takes those.
void SuspensionEmulator::Configure(const SuspensionSettings& settings)
{
    m_fDamping = settings.damp;
    m_fElasticity = settings.elastic;
    m_fUpperLimit = settings.hiLimit;
    m_fLowerLimit = settings.loLimit;
    m_fAccelerationEffect = settings.aEffectCoeff;
    m_fBodyLimit = settings.bodyLimit;
    m_fRestLength = (m_fUpperLimit + m_fLowerLimit) * 0.5f;
    g_SuspensionDamping.SetFloat(m_fDamping);
    g_SuspensionElasticity.SetFloat(m_fElasticity);
    g_SuspensionHighLimit.SetFloat(m_fUpperLimit);
    g_SuspensionLowLimit.SetFloat(m_fLowerLimit);
}

// Walks the wheels and the points side by side, so the points must stand in the order of the
// suspended wheels. It fails on a different wheel, on a missing or surplus point, and on a point
// too far from its wheel, as after a sudden move of the vehicle. Update then builds the points
// anew.
bool SuspensionEmulator::MatchesWheels(const VehiclePhysics& vehicle) const
{
    // Compared with a squared distance: limits of 1 and 3 give 4 * 2 + 100 = 108, so a point may
    // be about 10.4 units from its wheel.
    const float reach = (m_fLowerLimit + m_fUpperLimit) * 2.0f + 100.0f;
    int32_t n = 0;
    for (int32_t i = 0; i < vehicle.m_nWheels; ++i) {
        const VehicleWheel& w = vehicle.m_aWheels[i];
        if (!(w.flags & WHEEL_SUSPENSION))
            continue;
        // The count is tested first so that m_aPoints[n] is not read past the points in use.
        if (n >= m_nPoints || m_aPoints[n].wheel != &w ||
            (m_aPoints[n].position - w.body.GetPosition()).LengthSquared() > reach)
            return false;
        ++n;
    }
    // Points left over, for instance after a wheel lost its suspension flag, count as a mismatch
    // too.
    return n == m_nPoints;
}

// Starts the points afresh at rest, dropping the sway they had. A vehicle without wheels ends with
// no points, and leaving early keeps the mass from being divided by zero.
void SuspensionEmulator::BuildPoints(VehiclePhysics& vehicle)
{
    m_bPointsBuilt = true;
    m_nPoints = 0;
    if (vehicle.m_nWheels == 0)
        return;
    // The chassis mass is shared among the whole set of wheels, sprung or not: 1200 on four wheels
    // gives 300 a point, even if only two of them have suspension.
    const float mass = vehicle.m_ChassisMass.mass / static_cast<float>(vehicle.m_nWheels);
    for (int32_t i = 0; i < vehicle.m_nWheels && m_nPoints < MAX_POINTS; ++i) {
        VehicleWheel& w = vehicle.m_aWheels[i];
        if (!(w.flags & WHEEL_SUSPENSION))
            continue;
        SuspensionPoint& p = m_aPoints[m_nPoints++];
        p.mass = mass;
        p.inverseMass = mass > 0.0f ? 1.0f / mass : 0.0f;
        p.wheel = &w;
        // At exactly the rest length the spring pulls neither way, so a rebuilt body does not jump
        // by itself.
        p.position = w.body.GetPosition() + w.steerAxisWorld * m_fRestLength;
        p.absoluteVelocity = w.body.GetLinearVel();
        p.velocity = Vec3{0.0f, 0.0f, 0.0f};
        p.force = Vec3{0.0f, 0.0f, 0.0f};
    }
}

// Kicks the points along the direction, less with distance: a point 5 units away gets 100 * (1 -
// 5/20) = 75, one 20 or more away gets nothing. The timer it starts also changes the spring and
// damping in Update.
void SuspensionEmulator::Push(const Vec3& position, const Vec3& direction, float strength)
{
    // Until the previous impact has run out, further pushes are dropped, so repeated hits do not
    // pile up speed.
    if (m_fImpactTimer > 0.0f)
        return;
    m_fImpactTimer = 8.0f * strength;
    for (int32_t i = 0; i < m_nPoints; ++i) {
        SuspensionPoint& p = m_aPoints[i];
        p.velocity = p.velocity + direction * (100.0f * Clamp01(1.0f - (p.position - position).Length() / 20.0f));
    }
}

// The source fills one push for each grounded point, packed from the front of the array. With
// points 0 and 2 on the ground, pushes[0] goes to point 0 and pushes[1] to point 2, which is why k
// advances only on grounded points.
void SuspensionEmulator::Excite(const VehiclePhysics& /*vehicle*/)
{
    if (!(m_fExcitation > 0.0f) || !m_pExcitationSource)
        return;
    Vec3 pushes[MAX_POINTS];
    int32_t grounded = 0;
    for (int32_t i = 0; i < m_nPoints; ++i)
        grounded += (m_aPoints[i].wheel->flags & WHEEL_ON_GROUND) ? 1 : 0;
    m_pExcitationSource->Excite(pushes, m_fExcitation, grounded);
    int32_t k = 0;
    for (int32_t i = 0; i < m_nPoints; ++i)
        if (m_aPoints[i].wheel->flags & WHEEL_ON_GROUND)
            m_aPoints[i].velocity = m_aPoints[i].velocity + pushes[k++];
}

void SuspensionEmulator::Update(float step, VehiclePhysics& vehicle)
{
    // Kept for Serialize, which has no vehicle parameter but must turn wheel pointers into indices
    // and back.
    m_pVehicle = &vehicle;
    if (!MatchesWheels(vehicle))
        BuildPoints(vehicle);
    // Besides saving work, this guards BodyFrame, which divides by the number of points.
    if (m_nPoints == 0)
        return;
    Excite(vehicle);

    const float chassisMass = vehicle.m_ChassisMass.mass;
    if (chassisMass > 0.0f) {
        for (int32_t i = 0; i < m_nPoints; ++i) {
            SuspensionPoint& p = m_aPoints[i];
            // The dot product is positive for points on the side the acceleration points to, so
            // with a positive effect they gain upward speed while those on the opposite side lose
            // it. The body thus tilts under acceleration; a heavier chassis tilts less.
            const float k = vehicle.m_vChassisAcceleration.Dot(p.position - vehicle.m_vChassisPosition) * 0.1f /
                            chassisMass * m_fAccelerationEffect;
            p.velocity = p.velocity + VEC3_UP * (k * step);
        }
    }
    if (ph_SuspTest.GetBool()) {
        const char* test = ph_SuspTestValue.GetString();
        for (int32_t i = 0; i < m_nPoints && test[i]; ++i) {
            if (test[i] == '0')
                m_aPoints[i].velocity = VEC3_UP * -100.0f;
            else if (test[i] == '1')
                m_aPoints[i].velocity = Vec3{0.0f, 0.0f, 0.0f};
            else if (test[i] == '2')
                m_aPoints[i].velocity = VEC3_UP * 100.0f;
        }
        // The rest length is derived from the limits, so it has to be worked out again whenever
        // they are read back.
        m_fUpperLimit = g_SuspensionHighLimit.GetFloat();
        m_fLowerLimit = g_SuspensionLowLimit.GetFloat();
        m_fElasticity = g_SuspensionElasticity.GetFloat();
        m_fDamping = g_SuspensionDamping.GetFloat();
        m_fRestLength = (m_fUpperLimit + m_fLowerLimit) * 0.5f;
    }

    // Scales for damping (r1) and spring (r2) after an impact. At timer 4, e is about 0.0003:
    // damping is nearly off and the spring nearly full, so the body swings freely. At about 1.18,
    // e is 0.5 and the spring drops out for a moment. At 0 both are back at 1, which equals the
    // default used without an impact.
    float r1 = 1.0f, r2 = 1.0f;
    if (m_fImpactTimer >= 1e-6f) {
        const float e = std::exp(-m_fImpactTimer * m_fImpactTimer / 2.0f);
        r1 = e;
        r2 = std::fabs(1.0f - 2.0f * e);
    }
    for (int32_t i = 0; i < m_nPoints; ++i) {
        SuspensionPoint& p = m_aPoints[i];
        const VehicleWheel& w = *p.wheel;
        const Vec3 A = WheelAxis(p);
        const Vec3 Pw = w.body.GetPosition();
        const Vec3 Vw = w.body.GetLinearVel();
        const bool axes = (w.flags & WHEEL_AXES_READ) != 0;
        Vec3 carried = Vw;
        // Only a tenth of the wheel's speed along the axis is passed on: a wheel thrown up at 10
        // carries its point at 1, and the spring makes up the rest. Sideways speed passes in full,
        // so the point travels with the vehicle.
        if (axes)
            carried = carried - A * (A.Dot(carried) * 0.9f);
        p.absoluteVelocity = p.velocity + carried;
        p.force = Vec3{0.0f, 0.0f, 0.0f};
        // Without axes there is no spring direction, and the force is divided by the rest length,
        // so a length near zero gives no force.
        if (axes && m_fRestLength > 1e-6f) {
            // x is the compression and v the closing speed, both positive when the point is nearer
            // or nearing the wheel, so both push outwards. With rest 2, distance 1.5 and
            // elasticity 2000 the spring term is 2000 * 0.5 / 2 = 500.
            const float x = m_fRestLength - A.Dot(p.position - Pw);
            const float v = -A.Dot(p.absoluteVelocity - Vw);
            p.force = A * (m_fElasticity * x * r2 / m_fRestLength) + A * (m_fDamping * v * r1 / m_fRestLength);
        }
        // The carried part is set aside so that the force changes only the point's own velocity;
        // the sum is then rebuilt. The position below uses this new velocity, not the old one,
        // which keeps a stiff spring steadier.
        const Vec3 keep = p.absoluteVelocity - p.velocity;
        p.velocity = p.velocity + p.force * (p.inverseMass * step);
        p.absoluteVelocity = p.velocity + keep;
        p.previousPosition = p.position;
        p.position = p.position + p.absoluteVelocity * step;
        // Puts the point back on the wheel's axis, within the travel. Sideways drift is lost here,
        // and std::clamp needs the lower limit not to exceed the upper.
        const float d = std::clamp(A.Dot(p.position - Pw), m_fLowerLimit, m_fUpperLimit);
        p.position = Pw + A * d;
        // Taken from the distance really moved, since the clamp may have shortened or bent the
        // step. A step near zero would divide by zero and gives no speed.
        p.absoluteVelocity = step > 1e-6f ? (p.position - p.previousPosition) * (1.0f / step) : Vec3{0.0f, 0.0f, 0.0f};
    }
    BodyFrame(vehicle);
    m_fImpactTimer = m_fImpactTimer > 0.0f ? m_fImpactTimer - step : 0.0f;
}

// Needs at least one point. The shift comes from how far the points' centre lies from where it
// would be at rest, the tilt from the planes through the points; the heading stays the chassis's.
void SuspensionEmulator::BodyFrame(const VehiclePhysics& vehicle)
{
    const float inv = 1.0f / static_cast<float>(m_nPoints);
    Vec3 centre{0.0f, 0.0f, 0.0f};
    Vec3 rest{0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < m_nPoints; ++i) {
        centre = centre + m_aPoints[i].position;
        rest = rest + m_aPoints[i].wheel->body.GetPosition() + WheelAxis(m_aPoints[i]) * m_fRestLength;
    }
    m_vCentre = centre * inv;
    rest = rest * inv;

    const Vec3 U = vehicle.GetUpAxis();
    if (m_nPoints >= 3) {
        Vec3 sum{0.0f, 0.0f, 0.0f};
        for (int32_t i = 0; i + 2 < m_nPoints; ++i) {
            const Vec3& a = m_aPoints[i].position;
            const Vec3& b = m_aPoints[i + 1].position;
            const Vec3& c = m_aPoints[i + 2].position;
            // The sign of the cross product depends on the order in which the wheels are listed,
            // so normals facing down are flipped before summing; otherwise opposite ones would
            // cancel out. Four points give two triangles: 0-1-2 and 1-2-3.
            Vec3 n = (a - b).Cross(c - b);
            if (n.Dot(U) < 0.0f)
                n = -n;
            sum = sum + Normalized(n);
        }
        m_vNormal = Normalized(sum * (1.0f / static_cast<float>(m_nPoints - 2)));
    } else {
        // Fewer than three points span no plane: the body keeps the chassis's.
        m_vNormal = U;
    }
    const Vec3 chassisX = vehicle.RotateByChassis(Vec3{1.0f, 0.0f, 0.0f});
    const Vec3 Y = m_vNormal;
    // The double cross product is the chassis's x axis with its part along the normal taken out.
    // The body therefore faces the way the chassis does while its up axis follows the springs.
    const Vec3 X = Normalized(Y.Cross(chassisX.Cross(Y)));
    const Vec3 Z = X.Cross(Y);

    Vec3 d = m_vCentre - rest;
    const float length = d.Length();
    // Shortens the shift without turning it: a length of 5 with a limit of 4 is scaled by 0.8. The
    // length test avoids dividing by zero when the body is at rest.
    if (length > 1e-6f)
        d = d * (std::min(length, m_fBodyLimit) / length);
    m_vBodyPosition = vehicle.m_vChassisPosition + d;
    m_BodyMatrix = MATRIX_IDENTITY;
    // Axes go into the matrix as rows and the position into elements 12 to 14; the identity
    // supplies the last column.
    const Vec3 rows[3] = {X, Y, Z};
    for (int r = 0; r < 3; ++r) {
        m_BodyMatrix.m[r * 4 + 0] = rows[r].x;
        m_BodyMatrix.m[r * 4 + 1] = rows[r].y;
        m_BodyMatrix.m[r * 4 + 2] = rows[r].z;
    }
    m_BodyMatrix.m[12] = m_vBodyPosition.x;
    m_BodyMatrix.m[13] = m_vBodyPosition.y;
    m_BodyMatrix.m[14] = m_vBodyPosition.z;
    m_qBodyRotation.FromMatrix(m_BodyMatrix);
}

// The order of the values is the record's layout, so it must stay the same for reading and
// writing, the unused word included.
void SuspensionEmulator::Serialize(RecordArchive& archive)
{
    PostStepController::Serialize(archive);
    int16_t unused = 0;
    archive.Value(unused);
    archive.Value(m_iReserved);
    archive.Raw(m_fReserved);
    archive.Raw(m_fImpactTimer);
    const bool reading = archive.IsReading();
    // Without a vehicle this is 0, so a load accepts only an empty list and the wheel array is not
    // touched through a null pointer.
    const int32_t wheels = m_pVehicle ? m_pVehicle->m_nWheels : 0;
    // Points that no longer match the wheels are saved as none, since their wheel pointers could
    // not be turned into good indices.
    uint32_t count = !reading && m_pVehicle && MatchesWheels(*m_pVehicle) ? static_cast<uint32_t>(m_nPoints) : 0;
    archive.Value(count);
    if (!archive.Ok())
        return;
    if (reading) {
        m_bPointsBuilt = true;
        if (!archive.Check(count <= static_cast<uint32_t>(wheels)))
            return;
        // Raised again one by one as points come in whole, so a record that breaks off leaves only
        // complete points in use.
        m_nPoints = 0;
    }
    for (uint32_t i = 0; i < count && archive.Ok(); ++i) {
        SuspensionPoint& p = m_aPoints[i];
        int8_t index = reading ? 0 : static_cast<int8_t>(p.wheel - m_pVehicle->m_aWheels);
        archive.Value(index);
        if (!archive.Check(index >= 0 && index < wheels))
            return;
        archive.Value(p.mass);
        archive.Value(p.inverseMass);
        archive.Value(p.previousPosition);
        archive.Value(p.velocity);
        archive.Value(p.absoluteVelocity);
        archive.Value(p.position);
        archive.Value(p.force);
        if (reading && archive.Ok()) {
            p.wheel = &m_pVehicle->m_aWheels[index];
            m_nPoints = static_cast<int32_t>(i) + 1;
        }
    }
}

// Wheels that Configure does not reach still have a usable axis to turn about.
VehicleDriver::VehicleDriver()
{
    for (Vec3& axis : m_avSteerAxes)
        axis = VEC3_UP;
}

void VehicleDriver::Configure(const VehicleTemplatePhysics& physics, VehiclePhysics* vehicle)
{
    m_pVehicle = vehicle;
    for (int32_t i = 0; i < physics.desc.wheelCount && i < VEHICLE_MAX_WHEELS; ++i)
        m_avSteerAxes[i] = physics.desc.wheels[i].steerGraphicAxis;
    m_fGraphicSteerLimit = physics.graphicSteerAngle * (MATH_PI / 180.0f);
}

// While decay is on, SteerWheel ignores the steering input and only unwinds the angles towards
// zero, by the rate times the step.
void VehicleDriver::SetInputDecay(bool on, float rate)
{
    m_bInputDecay = on;
    m_fInputDecayRate = rate;
}

// The wheels are walked twice, because the mean steering angle must be known before the first
// frame is turned.
void VehicleDriver::Update(VehiclePhysics& vehicle, float /*dt*/)
{
    m_pVehicle = &vehicle;
    Bind(vehicle);
    float sum = 0.0f;
    int32_t steered = 0;
    for (int32_t i = 0; i < vehicle.m_nWheels; ++i) {
        m_aGraphics[i].matrix = vehicle.m_aWheels[i].graphicMatrix;
        if (vehicle.m_aWheels[i].flags & WHEEL_STEER) {
            sum += m_afSteerAngles[i];
            ++steered;
        }
    }
    // Steered wheels with a joint share this mean, so angles of 0.2 and 0.4 show both at 0.3. No
    // steered wheel gives 0 rather than a division by zero.
    const float m = steered > 0 ? sum / static_cast<float>(steered) : 0.0f;
    const Vec3 side = vehicle.RotateByChassis(vehicle.m_vSide);
    for (int32_t i = 0; i < vehicle.m_nWheels; ++i) {
        const VehicleWheel& w = vehicle.m_aWheels[i];
        WheelGraphic& g = m_aGraphics[i];
        const bool steer = (w.flags & WHEEL_STEER) != 0;
        // A steered wheel without a joint keeps the graphic matrix it came with; the others get
        // their axes rebuilt from the vehicle's side direction, reversed for wheels on the far
        // side.
        if (!steer || w.joint) {
            Vec3 x = (w.flags & WHEEL_FAR_SIDE) ? -side : side;
            if (steer) {
                Quaternion turn;
                turn.FromAxisAngle(-m, Normalized(vehicle.RotateByChassis(m_avSteerAxes[i])));
                x = RotateVector(turn, x);
            }
            if (x.Length() > 1e-6f)
                FrameFromXAxis(g.matrix, Normalized(x));
        }
        g.position = g.matrix.GetTranslation();
        g.rotation.FromMatrix(g.matrix);
        // These point into this driver's own array, so they hold only as long as the driver stays
        // where it is.
        m_aWheels[i].matrix = &g.matrix;
        m_aWheels[i].rotation = &g.rotation;
        m_aWheels[i].position = &g.position;
    }
    m_fSteeringRatio = m_fGraphicSteerLimit > 1e-6f ? m / m_fGraphicSteerLimit : 0.0f;

    bool grounded = false;
    for (int32_t i = 0; i < vehicle.m_nWheels; ++i)
        grounded = grounded || (vehicle.m_aWheels[i].flags & WHEEL_ON_GROUND);
    // The visible body's position is preferred; the chassis stands in when none is bound.
    const Vec3 body = m_pBodyPosition ? *m_pBodyPosition : vehicle.m_vChassisPosition;
    if (!grounded) {
        m_vGroundPoint = body;
    } else if (WorldQuery* query = vehicle.GetWorldQuery()) {
        const Vec3 down{0.0f, -1.0f, 0.0f};
        WorldRayHit hit;
        // A miss within 40 units leaves the previous ground point in place. A hit at height 2 with
        // a ride height of 1.5 gives 3.5.
        if (query->RayTest(&body, &down, 40.0f, QUERY_MASK_LEVEL, &hit))
            m_vGroundPoint = hit.position + VEC3_UP * vehicle.m_fRideHeight;
    }
    m_pGroundPoint = &m_vGroundPoint;
}

void VehicleDriver::SteerWheel(VehiclePhysics& vehicle, float step, int32_t wheel)
{
    if (wheel < 0 || wheel >= VEHICLE_DRIVER_WHEELS)
        return;
    float& a = m_afSteerAngles[wheel];
    if (m_bInputDecay) {
        // Moves towards zero without passing it: 0.05 with d = 0.1 ends at 0, not at -0.05.
        const float d = m_fInputDecayRate * step;
        if (a > 0.0f)
            a = std::max(a - d, 0.0f);
        if (a < 0.0f)
            a = std::min(a + d, 0.0f);
        return;
    }
    const float S = vehicle.m_fSteerInput;
    const float L = vehicle.m_fSteerLimit;
    const float G = m_fGraphicSteerLimit;
    if (std::fabs(S - a) < 1e-6f) {
        a = S;
        return;
    }
    // Input and angle are compared as fractions of their own limits, so the graphic wheel may turn
    // further than the physical one. With S = 0.3, L = 0.6, a = 0, G = 0.8 and step 0.1, a gains
    // 0.5 * 2 * 0.1 = 0.1 and heads for 0.4.
    const float wanted = L > 1e-6f ? S / L : 0.0f;
    const float current = G > 1e-6f ? a / G : 0.0f;
    a = std::clamp(a + (wanted - current) * 2.0f * step, -G, G);
}

// The result is the worst wheel's value between 0 and 1, from sideways sliding or from rolling
// speed that the driven wheels' spin does not account for. Wheels in the air do not count, and
// with none on the ground it is 0.
float VehicleDriver::GetSkid(VehiclePhysics& vehicle)
{
    const float c = vehicle.m_fSnowdriftCoeff * 0.36f * vehicle.m_fMeanWheelRadius * vehicle.GetDriveWheelSpinRate();
    float skid = 0.0f;
    for (int32_t i = 0; i < vehicle.m_nWheels; ++i) {
        const VehicleWheel& w = vehicle.m_aWheels[i];
        if (!(w.flags & WHEEL_ON_GROUND))
            continue;
        Vec3 v = w.body.GetLinearVel();
        // Removes the speed into or out of the ground, so that a landing is not taken for a slide.
        v = v - w.groundNormal * v.Dot(w.groundNormal);
        const float along = v.Dot(w.rollingDirection);
        const Vec3 sideways = v - w.rollingDirection * along;
        // A sideways speed of 10 gives 10 * 1.44 / 20 = 0.72, and from about 13.9 on the result is
        // full.
        if (w.flags & WHEEL_FRAMES_DONE)
            skid = std::max(skid, Clamp01(sideways.Length() * 1.44f / 20.0f));
        // A speed of 50 along the roll gives 18; with c at 8, the remaining 10 makes 0.5. The
        // faster the driven wheels spin, the larger c is.
        skid = std::max(skid, Clamp01(std::max(0.0f, std::fabs(along) * 0.36f - c) / 20.0f));
    }
    return skid;
}

void VehicleDriver::Serialize(RecordArchive& archive)
{
    const bool reading = archive.IsReading();
    // A load needs the vehicle to know how many wheels to expect; a save without one writes a
    // count of 0.
    if (!archive.Check(!reading || m_pVehicle))
        return;
    int32_t tag = DRIVER_TAG;
    archive.Value(tag);
    archive.Check(tag == DRIVER_TAG);
    const int32_t wheels = m_pVehicle ? m_pVehicle->m_nWheels : 0;
    int8_t count = static_cast<int8_t>(wheels);
    archive.Value(count);
    if (!archive.Check(count == wheels))
        return;
    for (int32_t i = 0; i < wheels; ++i) {
        WheelGraphic& g = m_aGraphics[i];
        archive.Value(g.position);
        archive.Values(g.matrix.m, 16);
        archive.Values(&g.rotation.x, 4);
    }
    archive.Values(m_afSteerAngles, wheels);
    for (int32_t i = 0; i < wheels; ++i)
        archive.Value(m_avSteerAxes[i]);
    archive.Value(m_vGroundPoint);
    archive.Value(m_fSteeringRatio);
    archive.Value(m_fGraphicSteerLimit);
    archive.Value(m_fInputDecayRate);
    archive.Value(m_bInputDecay);
    if (reading && archive.Ok()) {
        // The record holds no pointers, so they are set again from this object once the values are
        // in.
        Bind(*m_pVehicle);
        m_pGroundPoint = &m_vGroundPoint;
    }
}

// The offset is the node's local matrix times the inverse of the body's, which Update undoes with
// the current body. Without rotation, a node at 12 and a body at 10 give 2; when the body reaches
// 15, the node goes to 17.
void NodeFollower::Attach(Node* node, const Matrix* body)
{
    m_pNode = node;
    m_pBody = body;
    if (!node || !body)
        return;
    Matrix inverse;
    body->GetInverseAffine(inverse);
    node->m_LocalMatrix.Multiply(m_Offset, inverse);
}

void NodeFollower::Update()
{
    if (!m_pNode || !m_pBody)
        return;
    m_Offset.Multiply(m_pNode->m_LocalMatrix, *m_pBody);
    // The local matrix was written directly, so the node has to be told that its transform is out
    // of date.
    m_pNode->m_dwFlags |= NODE_CHANGED;
    m_pNode->InvalidateTransform(true);
}

void NodeFollower::Serialize(RecordArchive& archive)
{
    archive.SaveId(m_pNode, m_dwSavedNode);
    archive.Values(m_Offset.m, 16);
    archive.Value(m_dwValue);
}

// Second stage of a load, for when the nodes exist again. An id of 0 means that no node was
// followed and gives no warning, though the result is still false.
bool NodeFollower::ResolvePointer()
{
    m_pNode = static_cast<Node*>(FindLoadedPointer(m_dwSavedNode));
    if (!m_pNode && m_dwSavedNode != 0)
        LogMessage("WARNING: Failed to find followed node pointer 0x%X", m_dwSavedNode);
    return m_pNode != nullptr;
}

SurfaceMaterial* GetMostCommonWheelSurface(const VehiclePhysics& vehicle)
{
    SurfaceMaterial* best = nullptr;
    int32_t bestCount = 0;
    for (int32_t i = 0; i < vehicle.m_nWheels; ++i) {
        const VehicleWheel& w = vehicle.m_aWheels[i];
        if (!(w.flags & WHEEL_ON_GROUND))
            continue;
        int32_t count = 0;
        // Counting only up to wheel i is enough, since the last wheel on a surface sees its full
        // count. For surfaces A, B, B, A the counts are 1, 1, 2, 2, and the strict comparison
        // below keeps B, which got to 2 first.
        for (int32_t j = 0; j <= i; ++j)
            if ((vehicle.m_aWheels[j].flags & WHEEL_ON_GROUND) && vehicle.m_aWheels[j].groundSurface == w.groundSurface)
                ++count;
        if (count > bestCount) {
            bestCount = count;
            best = w.groundSurface;
        }
    }
    return best;
}

}  // namespace Vask
