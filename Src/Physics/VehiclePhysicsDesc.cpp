/*
 * Fills the plain settings structs of a vehicle template from its script block.
 * LoadVehicleTemplatePhysics is the outer entry: it reads the rigid-body part through
 * LoadVehiclePhysicsDesc, which walks the repeated wheel and shape blocks, then the optional child
 * blocks for gearbox and suspension. Scalars are read straight into the caller's struct, so that
 * struct must already hold its defaults. The key tables at the end repeat the same keys with their
 * value types, so a key added to a reader belongs in its table too.
 */
#include "Physics/VehiclePhysicsDesc.h"

#include "Base/Log.h"
#include "Core/VScript.h"

#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

// Three floats into a zeroed vector (a missing key gives zero).
Vec3 ReadVector(const VScriptNode& node, const char* key)
{
    float v[3] = {0.0f, 0.0f, 0.0f};
    node.GetFloatArray(key, v, 3);
    return Vec3{v[0], v[1], v[2]};
}

void ReadWheel(VehicleWheelDesc& wheel, const VScriptNode& node)
{
    node.GetFloat("Radius", wheel.radius);
    node.GetFloat("Depth", wheel.depth);
    node.GetFloat("Mass", wheel.mass);
    node.GetFloat("Traction", wheel.traction);
    node.GetBool("Steer", wheel.steer);
    node.GetBool("Motor", wheel.motor);
    node.GetBool("Suspension", wheel.suspension);
    node.GetBool("Brake", wheel.brake);
    node.GetBool("Virtual", wheel.isVirtual);
    node.GetFloat("Stabilizer", wheel.stabilizer);
    // Vectors go through a zeroed temporary, unlike the scalars above: a block without "Offset"
    // replaces the struct's default offset with zero.
    wheel.offset = ReadVector(node, "Offset");
    // The graphic axis starts from the physics axis as written, so a block
    // without one takes the steering axis.
    float axis[3] = {0.0f, 0.0f, 0.0f};
    node.GetFloatArray("SteerPhysicsAxis", axis, 3);
    wheel.steerPhysicsAxis = Normalized(Vec3{axis[0], axis[1], axis[2]});
    node.GetFloatArray("SteerGraphicAxis", axis, 3);
    wheel.steerGraphicAxis = Normalized(Vec3{axis[0], axis[1], axis[2]});
}

void ReadShape(VehicleShapeDesc& shape, const VScriptNode& node)
{
    shape.offset = ReadVector(node, "Offset");
    shape.sides = ReadVector(node, "Sides");
}

// Walks the children of that name, at most the count key says and at most
// room; the number read.
template <typename Record, typename Reader>
int32_t ReadBlocks(const VScriptNode& physics, const char* countKey, const char* blockName, Record* out,
                   int32_t room, Reader read, const char* name)
{
    // The count key is required: without it no block is read and -1 tells the caller to keep its
    // old count, while a written 0 or a negative number gives 0.
    int32_t wanted = 0;
    if (!physics.GetInt(countKey, wanted))
        return -1;
    int32_t count = 0;
    VScriptIterator it;
    for (const VScriptNode* block = physics.FindFirstChild(blockName, it); block && count < wanted;
         block = physics.FindNextChild(it)) {
        // Tested only once another wanted block has turned up, so the warning means a block was
        // really dropped. With room for 5, a count of 6 and six blocks, five are read and the
        // sixth warns; with only five blocks the walk ends quietly. A count of 4 with six blocks
        // reads four and does not warn.
        if (count == room) {
            LogMessage("WARNING: Vehicle <%s> has more than %d \"%s\" blocks; the first %d are used",
                       name ? name : "", room, blockName, room);
            break;
        }
        read(out[count], *block);
        ++count;
    }
    return count;
}

}  // namespace

bool LoadVehiclePhysicsDesc(VehiclePhysicsDesc& desc, const VScriptNode& physics, const char* name)
{
    physics.GetFloat("Mass", desc.mass);
    physics.GetFloatArray("Inertia", desc.inertia, 6);
    // Goes through a zeroed copy, so a block without "AABB" clears the box, while "Inertia" above
    // is read in place and keeps its defaults.
    float box[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    physics.GetFloatArray("AABB", box, 6);
    for (int i = 0; i < 6; ++i)
        desc.box[i] = box[i];

    // The reader fills the array in place and stops at its size, so the stored count never exceeds
    // the entries that were read.
    const int32_t wheels =
        ReadBlocks(physics, "Wheels", "Wheel", desc.wheels, VEHICLE_MAX_WHEELS, ReadWheel, name);
    if (wheels >= 0)
        desc.wheelCount = wheels;
    const int32_t shapes =
        ReadBlocks(physics, "Shapes", "Shape", desc.shapes, VEHICLE_MAX_SHAPES, ReadShape, name);
    if (shapes >= 0)
        desc.shapeCount = shapes;

    desc.forward = Normalized(ReadVector(physics, "Forward"));
    physics.GetFloat("SteerLimit", desc.steerLimit);
    physics.GetFloat("WheelTraceAngle", desc.wheelTraceAngle);
    physics.GetFloat("StopERP", desc.stopErp);
    physics.GetFloat("SurfaceERP", desc.surfaceErp);
    physics.GetFloat("SlipCoeff", desc.slipCoeff);
    physics.GetFloat("SurfaceMu", desc.surfaceMu);
    physics.GetFloat("NoiseCoeff", desc.noiseCoeff);
    physics.GetFloat("SnowdriftCoeff", desc.snowdriftCoeff);
    return true;
}

void ReadGearboxSettings(GearboxSettings& out, const VScriptNode& gearbox, const char* name)
{
    gearbox.GetBool("Automatic", out.automatic);
    gearbox.GetBool("HasBackGear", out.hasBackGear);
    gearbox.GetInt("Gears", out.gears);
    // The speed and acceleration arrays have five entries with 0 unused, so 4 is the highest valid
    // gear index. A value of 6 warns and becomes 4; -2 becomes 0 without a warning.
    if (out.gears > 4) {
        LogMessage("WARNING: Vehicle <%s> asks for %d gears; 4 are used", name ? name : "", out.gears);
        out.gears = 4;
    } else if (out.gears < 0) {
        out.gears = 0;
    }
    // All four gears are read whatever the gear count is, so entries above it may be filled as
    // well. The gear number is the index: "Speed(2)" goes to speeds[2].
    for (int32_t n = 1; n <= 4; ++n) {
        // The longest key, "Acceleration(4)", takes 16 bytes with its terminator.
        char key[32];
        std::snprintf(key, sizeof(key), "Speed(%d)", static_cast<int>(n));
        gearbox.GetFloat(key, out.speeds[n]);
        std::snprintf(key, sizeof(key), "Acceleration(%d)", static_cast<int>(n));
        gearbox.GetFloat(key, out.accelerations[n]);
    }
    gearbox.GetFloat("BackSpeed", out.backSpeed);
    gearbox.GetFloat("GearInterval", out.gearInterval);
    gearbox.GetFloat("SteerFactor", out.steerFactor);
    gearbox.GetFloat("SteerPower", out.steerPower);
    gearbox.GetFloat("MotorPower", out.motorPower);
    gearbox.GetFloat("RateRestoreCoeff", out.rateRestoreCoeff);
    gearbox.GetFloat("BackMotorFactor", out.backMotorFactor);
}

void ReadSuspensionSettings(SuspensionSettings& out, const VScriptNode& suspension)
{
    suspension.GetFloat("Elastic", out.elastic);
    suspension.GetFloat("Damp", out.damp);
    suspension.GetFloat("HiLimit", out.hiLimit);
    suspension.GetFloat("LoLimit", out.loLimit);
    suspension.GetFloat("AEffectCoeff", out.aEffectCoeff);
    suspension.GetFloat("BodyLimit", out.bodyLimit);
}

// A missing "GearBox" or "Suspension" child leaves that part of the struct as the caller passed
// it.
void LoadVehicleTemplatePhysics(VehicleTemplatePhysics& out, const VScriptNode& physics, const char* name)
{
    LoadVehiclePhysicsDesc(out.desc, physics, name);
    if (const VScriptNode* gearbox = physics.FindChild("GearBox"))
        ReadGearboxSettings(out.gearbox, *gearbox, name);
    if (const VScriptNode* suspension = physics.FindChild("Suspension"))
        ReadSuspensionSettings(out.suspension, *suspension);
    physics.GetFloat("GraphicSteerAngle", out.graphicSteerAngle);
    physics.GetFloat("HitActorsCoeff", out.hitActorsCoeff);
}

namespace {

// One letter stands for each value: f for a float, i for an integer, b for a flag, so "fff" is a
// vector. This table also covers the two keys that LoadVehicleTemplatePhysics reads itself.
const ValueKeySpec PHYSICS_KEYS[] = {
    {"Mass", "f"},           {"Inertia", "ffffff"},     {"AABB", "ffffff"},      {"Wheels", "i"},
    {"Shapes", "i"},         {"Forward", "fff"},        {"SteerLimit", "f"},     {"WheelTraceAngle", "f"},
    {"StopERP", "f"},        {"SurfaceERP", "f"},       {"SlipCoeff", "f"},      {"SurfaceMu", "f"},
    {"NoiseCoeff", "f"},     {"SnowdriftCoeff", "f"},   {"GraphicSteerAngle", "f"}, {"HitActorsCoeff", "f"},
};
const ValueKeySpec WHEEL_KEYS[] = {
    {"Radius", "f"},     {"Depth", "f"},         {"Mass", "f"},        {"Traction", "f"},
    {"Steer", "b"},      {"Motor", "b"},         {"Suspension", "b"},  {"Brake", "b"},
    {"Virtual", "b"},    {"Stabilizer", "f"},    {"Offset", "fff"},    {"SteerPhysicsAxis", "fff"},
    {"SteerGraphicAxis", "fff"},
};
const ValueKeySpec SHAPE_KEYS[] = {{"Offset", "fff"}, {"Sides", "fff"}};
// The numbered keys are spelled out here but built by a loop in ReadGearboxSettings; another gear
// would need changes in both, in the limit and in the array sizes.
const ValueKeySpec GEARBOX_KEYS[] = {
    {"Automatic", "b"},       {"HasBackGear", "b"},     {"Gears", "i"},           {"Speed(1)", "f"},
    {"Speed(2)", "f"},        {"Speed(3)", "f"},        {"Speed(4)", "f"},        {"Acceleration(1)", "f"},
    {"Acceleration(2)", "f"}, {"Acceleration(3)", "f"}, {"Acceleration(4)", "f"}, {"BackSpeed", "f"},
    {"GearInterval", "f"},    {"SteerFactor", "f"},     {"SteerPower", "f"},      {"MotorPower", "f"},
    {"RateRestoreCoeff", "f"}, {"BackMotorFactor", "f"},
};
const ValueKeySpec SUSPENSION_KEYS[] = {{"Elastic", "f"}, {"Damp", "f"},         {"HiLimit", "f"},
                                        {"LoLimit", "f"}, {"AEffectCoeff", "f"}, {"BodyLimit", "f"}};

}  // namespace

// Constants at namespace scope are private to their source file by default; the extern
// declarations in the header make these visible to other files.
const ValueKeyTable VEHICLE_PHYSICS_KEYS = MakeKeyTable("Physics", PHYSICS_KEYS);
const ValueKeyTable VEHICLE_WHEEL_KEYS = MakeKeyTable("Wheel", WHEEL_KEYS);
const ValueKeyTable VEHICLE_SHAPE_KEYS = MakeKeyTable("Shape", SHAPE_KEYS);
const ValueKeyTable VEHICLE_GEARBOX_KEYS = MakeKeyTable("GearBox", GEARBOX_KEYS);
const ValueKeyTable VEHICLE_SUSPENSION_KEYS = MakeKeyTable("Suspension", SUSPENSION_KEYS);

}  // namespace Vask
