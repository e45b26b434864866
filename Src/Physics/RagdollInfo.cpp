// The ragdoll description: its defaults, the joint offsets computed from the
// parts, and the "Ragdoll" block of actor templates.
#include "Physics/Ragdoll.h"

#include "Base/Log.h"
#include "Core/VScript.h"

namespace Vask {

namespace {

// Sizes and masses below these would give the physics library degenerate
// shapes or masses.
constexpr float MIN_SIZE = 0.01f;
// ReadMass applies this after its scaling, so it bounds the stored mass and not the number written
// in the block.
constexpr float MIN_MASS = 0.001f;

void SetLimb(RagdollLimb& limb, float length, float radius)
{
    // Starting from a fresh limb also puts the bone back to -1, the offset to zero and the axis to
    // 0, so nothing of an earlier description survives.
    limb = RagdollLimb{};
    limb.length = length;
    limb.radius = radius;
}

// value, or the bound with a warning when it lies below.
float AtLeast(float value, float bound, const char* what)
{
    // A NaN fails this comparison as well and is replaced by the bound.
    if (value >= bound)
        return value;
    LogMessage("WARNING: Ragdoll %s %g below %g, %g taken", what, static_cast<double>(value),
               static_cast<double>(bound), static_cast<double>(bound));
    return bound;
}

// Writes out only when the array could be read, so the caller's default stays in place otherwise.
bool ReadVec3(const VScriptNode& node, const char* name, Vec3& out)
{
    float v[3];
    if (!node.GetFloatArray(name, v, 3))
        return false;
    out = Vec3{v[0], v[1], v[2]};
    return true;
}

// A missing key leaves out as it was; a value that is present but too small, such as 0 or -2,
// becomes 0.01.
void ReadSize(const VScriptNode& node, const char* name, float& out, const char* what)
{
    float value;
    if (node.GetFloat(name, value))
        out = AtLeast(value, MIN_SIZE, what);
}

// Each key is read on its own over the limb's present values, so a block may give just a radius
// and keep the default length, offset and axis.
void ReadLimb(const VScriptNode& shapes, const char* name, RagdollLimb& limb)
{
    const VScriptNode* node = shapes.FindChild(name);
    if (!node)
        return;
    ReadVec3(*node, "offset", limb.offset);
    ReadSize(*node, "length", limb.length, "length");
    ReadSize(*node, "radius", limb.radius, "radius");
    int32_t axis;
    // The range is tested before the cast, since -1 would turn into 65535 in the unsigned field.
    if (node->GetInt("axis", axis)) {
        if (axis >= 0 && axis <= 2)
            limb.axis = static_cast<uint16_t>(axis);
        else
            LogMessage("WARNING: Ragdoll axis %d of <%s> is not 0, 1 or 2", axis, name);
    }
}

void ReadMass(const VScriptNode& node, const char* name, float& out)
{
    float value;
    // The block's masses are ten times the stored ones: 50 becomes 5.0, the torso's default. The
    // bound comes after the scaling, so 0.005 becomes 0.0005 and is raised to 0.001.
    if (node.GetFloat(name, value))
        out = AtLeast(value * 0.1f, MIN_MASS, "mass");
}

}  // namespace

void RagdollInfo::SetDefaults()
{
    interpolatedCount = 0;
    for (Interpolated& i : interpolated)
        i = Interpolated{};
    baseFrame = 0.0f;
    // The fresh parts carry bone -1, and so do the limbs below. Bone indices resolved earlier are
    // lost here, so they have to be resolved after SetDefaults or Load, not before.
    torso = Torso{};
    head = Head{};
    SetLimb(upperLeftArm, 4.5f, 0.5f);
    SetLimb(upperRightArm, 4.5f, 0.5f);
    SetLimb(foreLeftArm, 5.0f, 0.6f);
    SetLimb(foreRightArm, 5.0f, 0.6f);
    upperArmMass = 0.9f;
    foreArmMass = 0.5f;
    SetLimb(hipLeft, 5.5f, 1.2f);
    SetLimb(hipRight, 5.5f, 1.2f);
    SetLimb(calfLeft, 6.0f, 1.1f);
    SetLimb(calfRight, 6.0f, 1.1f);
    thighMass = 0.9f;
    calfMass = 1.2f;
    // Has to follow the torso and the limbs, because the offsets are derived from their sizes.
    ComputeJointOffsets();
    restTime = 60.0f;
    restSteps = 10;
    restLinear = 0.5f;
    restAngular = 0.5f;
    bounds = BoundingBox{{-2.5f, -10.5f, -2.5f}, {2.5f, 7.5f, 2.5f}};
    pelvisLink = leftTwistLink = rightTwistLink = leftHandLink = rightHandLink = -1;
}

// Left joints lie toward +X and right ones toward -X. With the default sizes the neck is at (0,
// 3.5, 0), the left shoulder at (1.75, 3.0, 0), one arm radius below the torso's top, the left hip
// at (1.75, -3.5, 0), the left elbow 2.25 along X and the left knee 2.75 down. A change of the
// torso's sides or of an upper limb's size needs a new call.
void RagdollInfo::ComputeJointOffsets()
{
    const Vec3& S = torso.sides;
    neck = Vec3{0.0f, S.y / 2, 0.0f};
    shoulderLeft = Vec3{S.x / 2, S.y / 2 - upperLeftArm.radius, 0.0f};
    shoulderRight = Vec3{-S.x / 2, S.y / 2 - upperRightArm.radius, 0.0f};
    elbowLeft = Vec3{upperLeftArm.length / 2, 0.0f, 0.0f};
    elbowRight = Vec3{-upperRightArm.length / 2, 0.0f, 0.0f};
    hipLeftJoint = Vec3{S.x / 2, -S.y / 2, 0.0f};
    hipRightJoint = Vec3{-S.x / 2, -S.y / 2, 0.0f};
    kneeLeft = Vec3{0.0f, -hipLeft.length / 2, 0.0f};
    kneeRight = Vec3{0.0f, -hipRight.length / 2, 0.0f};
}

void RagdollInfo::Load(const VScriptNode& node)
{
    // Loading the same description twice does not mix the two blocks, because each load begins
    // from the defaults.
    SetDefaults();
    if (const VScriptNode* mass = node.FindChild("Mass")) {
        ReadMass(*mass, "Torso", torso.mass);
        ReadMass(*mass, "UpperArms", upperArmMass);
        ReadMass(*mass, "ForeArms", foreArmMass);
        ReadMass(*mass, "Head", head.mass);
        ReadMass(*mass, "Hips", thighMass);
        ReadMass(*mass, "Calfs", calfMass);
    }
    if (const VScriptNode* shapes = node.FindChild("Shapes")) {
        if (const VScriptNode* t = shapes->FindChild("Torso")) {
            ReadVec3(*t, "offset", torso.offset);
            Vec3 sides;
            if (ReadVec3(*t, "sides", sides))
                torso.sides = Vec3{AtLeast(sides.x, MIN_SIZE, "side"), AtLeast(sides.y, MIN_SIZE, "side"),
                                   AtLeast(sides.z, MIN_SIZE, "side")};
        }
        if (const VScriptNode* h = shapes->FindChild("Head")) {
            ReadVec3(*h, "offset", head.offset);
            ReadSize(*h, "radius", head.radius, "radius");
        }
        ReadLimb(*shapes, "UpperLeftArm", upperLeftArm);
        ReadLimb(*shapes, "UpperRightArm", upperRightArm);
        ReadLimb(*shapes, "ForeLeftArm", foreLeftArm);
        ReadLimb(*shapes, "ForeRightArm", foreRightArm);
        ReadLimb(*shapes, "HipLeft", hipLeft);
        ReadLimb(*shapes, "HipRight", hipRight);
        ReadLimb(*shapes, "CalfLeft", calfLeft);
        ReadLimb(*shapes, "CalfRight", calfRight);
        // Sizes may have changed, so the offsets are derived anew. This must stay ahead of the
        // joint block below, whose explicit offsets would otherwise be overwritten.
        ComputeJointOffsets();
    }
    if (const VScriptNode* joints = node.FindChild("Constaints")) {
        const struct {
            const char* name;
            Vec3* offset;
        } table[] = {{"Neck", &neck},          {"ShoulderLeft", &shoulderLeft}, {"ShoulderRight", &shoulderRight},
                     {"HipLeft", &hipLeftJoint}, {"HipRight", &hipRightJoint}, {"ElbowLeft", &elbowLeft},
                     {"ElbowRight", &elbowRight}, {"KneeLeft", &kneeLeft},      {"KneeRight", &kneeRight}};
        // A joint that is not listed, or has no offset, keeps the one computed from the sizes.
        for (const auto& joint : table)
            if (const VScriptNode* j = joints->FindChild(joint.name))
                ReadVec3(*j, "offset", *joint.offset);
    }
    if (const VScriptNode* box = node.FindChild("AABB")) {
        ReadVec3(*box, "min", bounds.min);
        ReadVec3(*box, "max", bounds.max);
    }
    if (const VScriptNode* rest = node.FindChild("AutoDisable")) {
        rest->GetFloat("time", restTime);
        rest->GetFloat("linearVelocity", restLinear);
        rest->GetFloat("angularVelocity", restAngular);
        int32_t steps;
        restSteps = rest->GetInt("steps", steps) ? static_cast<uint16_t>(steps) : 5;
    }
    node.GetFloat("BaseFrame", baseFrame);
}

const RagdollPart& RagdollInfo::Part(int32_t body) const
{
    if (body == RAGDOLL_TORSO)
        return torso;
    if (body == RAGDOLL_HEAD)
        return head;
    return Limb(body);
}

// The default case answers for the right calf and also for an index that is no limb, so callers
// must pass 2 to 9 to get a meaningful part.
const RagdollLimb& RagdollInfo::Limb(int32_t body) const
{
    switch (body) {
    case RAGDOLL_UPPER_LEFT_ARM:
        return upperLeftArm;
    case RAGDOLL_FORE_LEFT_ARM:
        return foreLeftArm;
    case RAGDOLL_UPPER_RIGHT_ARM:
        return upperRightArm;
    case RAGDOLL_FORE_RIGHT_ARM:
        return foreRightArm;
    case RAGDOLL_HIP_LEFT:
        return hipLeft;
    case RAGDOLL_CALF_LEFT:
        return calfLeft;
    case RAGDOLL_HIP_RIGHT:
        return hipRight;
    default:
        return calfRight;
    }
}

}  // namespace Vask
