/*
 * Reads two kinds of data: physics descriptions (shape, mass, sweep and contact values) and
 * surface materials with the list that ties texture names to them. PhysicsDesc fills itself from a
 * script block, each missing key keeping its default. Surface tables and the texture list live in
 * one registry, which owns the records and hands out plain pointers. Load the tables before the
 * texture list, because its lines are resolved to records while it is read. Unloading a table
 * removes the texture entries that point into it, but pointers held elsewhere become invalid.
 */
#include "WorldPhysics/PhysicsSurface.h"

#include "Core/Containers.h"
#include "Core/FourCC.h"
#include "Base/Log.h"
#include "Core/TextScript.h"
#include "Core/VScript.h"
#include "EffectSystem/EffectSystem.h"
#include "Physics/PhysicsLibrary.h"
#include "Physics/ShapeChoice.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"
#include "Sound/SoundManager.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

namespace Vask {

// ---------------------------------------------------------------------------
// Physics descriptions
//
// Every key of a "Physics" block is taken as the 32-bit pattern of the type
// it should have, whatever type the file gives it; the data build checks the
// types (PHYSICS_*_KEYS).

namespace {

// In these tables "f" is a float, "i" an integer, "b" a boolean and "s" a text. A longer string
// lists several values in order, and "|" separates accepted alternatives.
constexpr ValueKeySpec DESC_KEYS[] = {
    {"weight", "f"},
    {"disableSteps", "i"},
    {"disableVelocity", "f"},
    {"disableAngularVelocity", "f"},
};

constexpr ValueKeySpec COLLISION_KEYS[] = {
    {"class", "s"}, {"offset", "fff"}, {"sides", "fff"},       {"radius", "f"},
    {"axis", "s"},  {"length", "f"},   {"collisionPlane", "i|b"},
};

constexpr ValueKeySpec SWEEP_KEYS[] = {
    {"enabled", "i|b"},
    {"radius", "f"},
    {"bounce", "f"},
    {"velocity", "f"},
};

// In setCylinder the second value is an integer axis among floats, so LoadMass has to read it word
// by word.
constexpr ValueKeySpec MASS_KEYS[] = {
    {"setBox", "ffff"}, {"setSphere", "ff"}, {"setCylinder", "fiff"}, {"rotate", "fff"}, {"Translate", "fff"},
};

constexpr ValueKeySpec CONTACT_KEYS[] = {
    {"friction", "f"},
    {"erp", "f"},
    {"bounce", "f"},
    {"bounceVelocity", "f"},
};

// The first n values' words of an attribute; false (out untouched) when the
// attribute is missing or holds fewer values.
bool RawWords(const VScriptNode& node, const char* key, uint32_t* out, int n)
{
    const VScriptAttribute* attribute = node.GetAttribute(key);
    if (!attribute || attribute->valueCount < n)
        return false;
    // The bits are passed on unconverted. An integer 1 read as a float gives about 1.4e-45, not
    // 1.0.
    for (int i = 0; i < n; ++i)
        out[i] = attribute->values[i].word;
    return true;
}

bool RawFloats(const VScriptNode& node, const char* key, float* out, int n)
{
    uint32_t words[4];
    // The limit is the size of the local buffer. On failure out is untouched, so callers can store
    // a default first and ignore the result.
    if (n > 4 || !RawWords(node, key, words, n))
        return false;
    std::memcpy(out, words, sizeof(float) * n);
    return true;
}

bool RawFloat(const VScriptNode& node, const char* key, float& out)
{
    return RawFloats(node, key, &out, 1);
}

bool RawInt(const VScriptNode& node, const char* key, int32_t& out)
{
    uint32_t word;
    if (!RawWords(node, key, &word, 1))
        return false;
    // A float 1.0 arrives here as 1065353216, its bit pattern; as an on/off value it still counts
    // as not zero.
    out = static_cast<int32_t>(word);
    return true;
}

// The text of the first value; null when the attribute is missing or empty.
const char* RawText(const VScriptNode& node, const char* key)
{
    const VScriptAttribute* attribute = node.GetAttribute(key);
    if (!attribute || attribute->valueCount < 1)
        return nullptr;
    // The pointer leads into the node's own text and must not outlive the node.
    return attribute->values[0].text.c_str();
}

float AsFloat(uint32_t word)
{
    float f;
    // Copying the bytes reinterprets the word without breaking the aliasing rules; a cast of the
    // value would convert it instead.
    std::memcpy(&f, &word, 4);
    return f;
}

}  // namespace

const ValueKeyTable PHYSICS_DESC_KEYS = MakeKeyTable("Physics", DESC_KEYS);
const ValueKeyTable PHYSICS_COLLISION_KEYS = MakeKeyTable("collision", COLLISION_KEYS);
const ValueKeyTable PHYSICS_SWEEP_KEYS = MakeKeyTable("sweep", SWEEP_KEYS);
const ValueKeyTable PHYSICS_MASS_KEYS = MakeKeyTable("mass", MASS_KEYS);
const ValueKeyTable PHYSICS_CONTACT_KEYS = MakeKeyTable("contactStatic", CONTACT_KEYS);

PhysicsDesc::PhysicsDesc()
{
    // These values hold for a description that is never loaded; Load replaces the friction with
    // 100 before it reads the contact block. Axis 2 is z.
    contact.friction = std::numeric_limits<float>::infinity();
    capsule.m_Axis = 2;
    MassSetZero(mass);
}

PhysicsDesc::PhysicsDesc(const PhysicsDesc& other) : PhysicsDescValues(other)
{
    // shape points at the box, sphere or capsule inside its own object. A plain copy would still
    // point into other, so the matching member of this object is chosen.
    shape = MatchingShape<PhysicsDescValues>(other, *this);
}

PhysicsDesc& PhysicsDesc::operator=(const PhysicsDesc& other)
{
    // Assigning the values also copies the foreign shape pointer, which the next line must put
    // right.
    if (this != &other) {
        PhysicsDescValues::operator=(other);
        shape = MatchingShape<PhysicsDescValues>(other, *this);
    }
    return *this;
}

int32_t ParseCollisionClass(const char* name)
{
    // 0 stands for both a missing and an unknown name. Case does not matter, and "cylinder"
    // selects the capsule shape.
    if (!name)
        return 0;
    if (strcasecmp(name, "box") == 0)
        return SHAPE_BOX;
    if (strcasecmp(name, "sphere") == 0)
        return SHAPE_SPHERE;
    if (strcasecmp(name, "cylinder") == 0)
        return SHAPE_CAPSULE;
    return 0;
}

void ReportMissingPhysics()
{
    AssertionFailed("0", "Src/WorldPhysics/PhysicsSurface.cpp", 181);
}

void PhysicsDesc::Load(const VScriptNode& node)
{
    // The shape has to be known first, since the default mass is computed from it. A mass block
    // then changes that mass, and the weight scales the result, so the order of these steps
    // decides the outcome.
    if (const VScriptNode* collision = node.FindChild("collision"))
        LoadCollision(*collision);

    // The mass of the shape at density 1, every dimension doubled.
    if (shape == &sphere)
        MassSetSphere(mass, 1.0f, 2.0f * sphere.m_Radius);
    else if (shape == &box)
        MassSetBox(mass, 1.0f, 2.0f * box.m_Sides.x, 2.0f * box.m_Sides.y, 2.0f * box.m_Sides.z);
    else if (shape == &capsule)
        MassSetCappedCylinder(mass, 1.0f, capsule.m_Axis + 1, 2.0f * capsule.m_Radius, 2.0f * capsule.m_Length);
    else
        MassSetBox(mass, 1.0f, 2.0f, 2.0f, 2.0f);

    if (const VScriptNode* massNode = node.FindChild("mass"))
        LoadMass(*massNode);
    float weight;
    // A weight of 50 asks for a mass of 5. A weight of 0 or less is ignored and the computed mass
    // stays.
    if (RawFloat(node, "weight", weight) && weight > 0.0f)
        MassAdjust(mass, weight / 10.0f);
    // Missing keys leave the three values as they were.
    RawInt(node, "disableSteps", disableSteps);
    RawFloat(node, "disableVelocity", disableVelocity);
    RawFloat(node, "disableAngularVelocity", disableAngularVelocity);

    // The contact defaults are set on every load, whatever the object held before.
    contact.friction = 100.0f;
    contact.softErp = 0.175f;
    contact.bounce = 0.1f;
    contact.bounceVelocity = 1.0f;
    if (const VScriptNode* contactNode = node.FindChild("contactStatic"))
        LoadContact(*contactNode, contact);
    // The mode is derived from the final values, so an erp or bounce of 0 in the file switches
    // that feature off. The defaults 0.175 and 0.1 switch both on.
    contact.mode = 0;
    if (contact.softErp != 0.0f)
        contact.mode |= CONTACT_SOFT_ERP;
    if (contact.bounce != 0.0f)
        contact.mode |= CONTACT_BOUNCE;

    // A box without sides, a zero density or a zero weight would give a body
    // the physics library refuses.
    if (!IsMassUsable(mass)) {
        LogMessage("WARNING: Physics description without a usable mass (%g), a unit mass is used instead",
                   static_cast<double>(mass.mass));
        MassSetUnit(mass);
    }
}

void PhysicsDesc::LoadCollision(const VScriptNode& node)
{
    // Cleared first, so that an unknown class leaves no shape; Load then takes the mass of a 2 x 2
    // x 2 box. The early return also skips the offset, the plane and the sweep.
    shape = nullptr;
    int32_t classId = SHAPE_BOX;
    // No class key means a box. A key without a value is an error, as RawText returns null and the
    // class becomes 0.
    if (node.GetAttribute("class")) {
        const char* name = RawText(node, "class");
        classId = ParseCollisionClass(name);
        if (classId == 0) {
            LogMessage("WARNING: Unknown collision classID <%s>", name ? name : "");
            return;
        }
    }
    RawFloats(node, "offset", &offset.x, 3);
    switch (classId) {
    case SHAPE_BOX:
        shape = &box;
        RawFloats(node, "sides", &box.m_Sides.x, 3);
        break;
    case SHAPE_SPHERE:
        shape = &sphere;
        // The default is stored before reading, because RawFloat writes nothing when the key is
        // missing.
        sphere.m_Radius = 1.0f;
        RawFloat(node, "radius", sphere.m_Radius);
        break;
    default: {
        shape = &capsule;
        // Only the first letter of the axis counts: X gives 0, Y gives 1, and a missing or
        // different text leaves 2, z. The mass functions count axes from 1, hence the + 1 in Load.
        capsule.m_Axis = 2;
        if (const char* axis = RawText(node, "axis")) {
            if (axis[0] == 'X' || axis[0] == 'x')
                capsule.m_Axis = 0;
            else if (axis[0] == 'Y' || axis[0] == 'y')
                capsule.m_Axis = 1;
        }
        capsule.m_Radius = 1.0f;
        RawFloat(node, "radius", capsule.m_Radius);
        capsule.m_Length = 1.0f;
        RawFloat(node, "length", capsule.m_Length);
        break;
    }
    }
    int32_t plane;
    // Any word other than zero counts as true, which serves the integer and the boolean form
    // alike.
    if (RawInt(node, "collisionPlane", plane))
        collisionPlane = plane != 0 ? 1u : 0u;
    // The sweep block sits inside the collision block, so a description without a collision block
    // has no sweep settings read.
    if (const VScriptNode* sweepNode = node.FindChild("sweep"))
        LoadSweep(*sweepNode);
}

void PhysicsDesc::LoadSweep(const VScriptNode& node)
{
    int32_t enabled;
    if (RawInt(node, "enabled", enabled))
        sweep.enabled = enabled != 0;
    sweep.radius = 1.0f;
    RawFloat(node, "radius", sweep.radius);
    sweep.bounce = 0.3f;
    RawFloat(node, "bounce", sweep.bounce);
    float velocity;
    // Stored squared so that the physics step can compare it with a squared distance and needs no
    // root: a velocity of 3 becomes 9.
    if (RawFloat(node, "velocity", velocity))
        sweep.velocitySquared = velocity * velocity;
}

void PhysicsDesc::LoadMass(const VScriptNode& node)
{
    float v[4];
    // The keys are applied in the order of this code, not of the file: box, sphere, cylinder, then
    // rotation and translation. If several shapes are given, the last one tested determines the
    // mass.
    if (RawFloats(node, "setBox", v, 4))
        MassSetBox(mass, v[0], v[1], v[2], v[3]);
    if (RawFloats(node, "setSphere", v, 2))
        MassSetSphere(mass, v[0], v[1]);
    uint32_t words[4];
    // The file counts axes from 0 and the mass function from 1, so 2 in the file becomes 3.
    if (RawWords(node, "setCylinder", words, 4))
        MassSetCylinder(mass, AsFloat(words[0]), static_cast<int32_t>(words[1]) + 1, AsFloat(words[2]),
                        AsFloat(words[3]));
    if (RawFloats(node, "rotate", v, 3)) {
        // The angles are in degrees: 90 becomes about 1.5708 radians. The three turns are combined
        // as qx * qy * qz, and changing that order changes the result for all but simple
        // rotations.
        constexpr float DEGREES = 0.017453292f;
        Quaternion qx, qy, qz, q;
        qx.FromAxisAngle(v[0] * DEGREES, 1.0f, 0.0f, 0.0f);
        qy.FromAxisAngle(v[1] * DEGREES, 0.0f, 1.0f, 0.0f);
        qz.FromAxisAngle(v[2] * DEGREES, 0.0f, 0.0f, 1.0f);
        Quaternion::Multiply(q, qx, qy);
        Quaternion::Multiply(q, q, qz);
        Matrix m;
        q.ToMatrix(m);
        // MassRotate takes three rows of four floats, the fourth unused. The indices are swapped
        // because the engine's matrix is stored the other way round: R[1], row 0 and column 1,
        // comes from m.m[4].
        float R[12];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                R[i * 4 + j] = m.m[j * 4 + i];
            R[i * 4 + 3] = 0.0f;
        }
        MassRotate(mass, R);
    }
    // Applied after the rotation, so the offset itself is not turned.
    if (RawFloats(node, "Translate", v, 3))
        MassTranslate(mass, v[0], v[1], v[2]);
}

void PhysicsDesc::LoadContact(const VScriptNode& node, ContactParams& params)
{
    // A negative friction, such as -1, means unlimited. The sign is tested only after a successful
    // read, so a missing key keeps the caller's value.
    if (RawFloat(node, "friction", params.friction) && params.friction < 0.0f)
        params.friction = std::numeric_limits<float>::infinity();
    RawFloat(node, "erp", params.softErp);
    RawFloat(node, "bounce", params.bounce);
    RawFloat(node, "bounceVelocity", params.bounceVelocity);
}

// ---------------------------------------------------------------------------
// Surface materials

namespace {

constexpr ValueKeySpec SURFACE_KEYS[] = {
    {"SurfaceType", "s"},
    {"BulletHitEffect", "s"},
    {"BulletHitDecal", "s"},
    {"BulletHitDecalSize", "f"},
    {"camo", "iiiiii"},
    {"GrenadeDecal", "s"},
    {"PenetrationPower", "f"},
    {"PenetrationDistance", "f"},
    {"PenetrationScale", "f"},
    {"PlayerStepSound", "s"},
    {"Player2StepSound", "s"},
    {"Male1StepSound", "s"},
    {"Male2StepSound", "s"},
    {"Woman1StepSound", "s"},
    {"BodyFallSound", "s"},
    {"LayMoveSound", "s"},
    {"PhysicsWoodSound", "s"},
    {"PhysicsMetalSound", "s"},
    {"PhysicsPlasticSound", "s"},
    {"KnifeHitSound", "s"},
    {"PlayerJumpSound", "s"},
    {"ShootThrough", "b"},
    {"VisionThrough", "b"},
    {"VehicleSkip", "b"},
    {"Script", "b"},
    {"PhysicsFriction", "f"},
    {"PhysicsSlip", "f"},
    {"PhysicsNoise", "f"},
    {"VehicleSlippery", "i"},
    {"VehicleDrives", "i"},
    {"PhysicsSoundTag", "s"},
};

struct SurfaceTypeName {
    const char* name;
    int32_t type;
};

// The names are compared as spelled here, ignoring case. Ice and Snow share the number 17, so a
// number cannot be turned back into one name.
constexpr SurfaceTypeName SURFACE_TYPES[] = {
    {"Metal", 1},     {"Wood", 2},    {"Dirt", 3},     {"Grass", 4},     {"Water", 5},       {"Marble", 6},
    {"Concreate", 7}, {"Stone", 8},   {"Drymud", 9},   {"Steel", 10},    {"Carpet", 11},     {"Glass", 12},
    {"Fabric", 13},   {"Asphalt", 14}, {"Sand", 15},   {"Gravel", 16},   {"Ice", 17},        {"Rabica", 18},
    {"Car", 19},      {"Invisible", 20}, {"MetalGrate", 21}, {"Snow", 17},
};

// Both arrays are indexed by the step set, so their order must stay the same. Index 2, Male1, is
// also the fallback of GetStepSoundSet.
constexpr const char* STEP_SET_NAMES[SURFACE_STEP_SETS] = {"Player", "Player2", "Male1", "Male2", "Woman1"};
constexpr const char* STEP_SOUND_KEYS[SURFACE_STEP_SETS] = {"PlayerStepSound", "Player2StepSound",
                                                            "Male1StepSound", "Male2StepSound",
                                                            "Woman1StepSound"};

// A channel number above the last searches every channel.
constexpr int32_t ALL_CHANNELS = 7;
constexpr int32_t ALL_BANKS = -1;
// Must agree with the mask 31 in TextureBucket, or an index could miss the array or leave buckets
// unused.
constexpr int32_t TEXTURE_BUCKETS = 32;
constexpr size_t TEXTURE_NAME_MAX = 511;

// The records hold counted textures of the render server, so they go with
// UnloadSurfaceTable or ShutdownSurfaces, while the server is there, and are
// never freed by the registry's destructor at exit.
struct SurfaceTable {
    // Handles are counted up and not used again, so a stale handle matches no later table.
    int32_t handle;
    // An array from new[], owned by the registry. Copies of this struct share the pointer, so it
    // must be freed once, with delete[].
    SurfaceMaterial* records;
    int32_t count;
};

// One line of the texture list. The entries live in one array and are linked into a hash bucket
// through their own pointers, so they must not move in memory. The surface is borrowed from a
// table, and is null once that table has been unloaded.
struct TextureSurface {
    TextureSurface* m_pNext = nullptr;
    TextureSurface* m_pPrev = nullptr;
    String texture;
    SurfaceMaterial* surface = nullptr;
    int32_t raypixel = 0;
};

// Search order is the order in which tables were added. The array owns the texture entries, while
// the buckets merely link them.
struct SurfaceRegistry {
    GrowArray<SurfaceTable> tables{8};
    SurfaceMaterial* defaultSurface = nullptr;
    int32_t nextHandle = 0;
    std::unique_ptr<TextureSurface[]> textureEntries;
    int32_t textureCount = 0;
    IntrusiveList<TextureSurface> buckets[TEXTURE_BUCKETS];
};

SurfaceRegistry& Registry()
{
    // Created on the first call, so it is ready even if another static object's constructor asks
    // for it.
    static SurfaceRegistry registry;
    return registry;
}

int32_t SurfaceTypeOf(const char* name)
{
    if (!name)
        return SURFACE_NONE;
    for (const SurfaceTypeName& entry : SURFACE_TYPES)
        if (strcasecmp(entry.name, name) == 0)
            return entry.type;
    // An unknown type name ends as SURFACE_NONE too, which makes its record a candidate for the
    // default surface.
    return SURFACE_NONE;
}

int32_t TextureBucket(const char* name)
{
    // Adds the upper-case letters times their position, counted from 1, modulo 256, and keeps the
    // low five bits. "ab" gives 65 + 2 * 66 = 197, bucket 5. Folding the case is essential: the
    // names are compared without case, so two spellings must meet in one bucket.
    uint8_t sum = 0;
    int position = 1;
    for (const char* p = name; *p; ++p, ++position)
        sum = static_cast<uint8_t>(sum + std::toupper(static_cast<unsigned char>(*p)) * position);
    return sum & 31;
}

// The name cut to TEXTURE_NAME_MAX characters and at its last "<".
void BareTextureName(const char* name, char (&out)[TEXTURE_NAME_MAX + 1])
{
    // "wall<raypixel=2>" becomes "wall". Loading and look-up both cut names this way, so that
    // their keys agree.
    StrCopy(out, name, TEXTURE_NAME_MAX + 1);
    if (char* option = std::strrchr(out, '<'))
        *option = '\0';
}

int32_t FindSoundIn(const SoundManager& sounds, const char* name, int32_t channel)
{
    int32_t id = sounds.FindSound(name, channel, ALL_BANKS);
    // A sound missing from the wanted channel is looked for in all of them before -1 is returned.
    if (id == -1 && channel != ALL_CHANNELS)
        id = sounds.FindSound(name, ALL_CHANNELS, ALL_BANKS);
    return id;
}

void ReadSound(const VScriptNode& node, const SoundManager& sounds, const char* key, int32_t channel,
               int32_t& out)
{
    String name;
    // Without the key out keeps its value; with the key it takes the search result, even when that
    // is -1.
    if (node.GetString(key, name))
        out = FindSoundIn(sounds, name.c_str(), channel);
}

void ReadSurface(const VScriptNode& node, SurfaceMaterial& s)
{
    // Defaults are stored first and each key found replaces its own. The record's name must
    // already be set, because the effect warning prints it.
    s.surfaceType = SURFACE_NONE;
    if (const VScriptAttribute* type = node.GetAttribute("SurfaceType"))
        if (type->valueCount > 0)
            s.surfaceType = SurfaceTypeOf(type->values[0].text.c_str());
    s.penetrationPower = 100000000.0f;
    s.penetrationDistance = 0.0f;
    s.penetrationScale = 0.5f;
    s.physicsFriction = 0.8f;
    s.physicsSlip = 0.5f;
    s.physicsNoise = 0.0f;
    s.flags = 0;

    String effect;
    // The bullet-hit effect by the code of its name; without an effect
    // system (a tool, a test of the surfaces alone) the effects stay null.
    EffectSystem* effects = GetEffectSystem();
    if (effects && node.GetString("BulletHitEffect", effect)) {
        s.bulletHitEffect = effects->FindEffect(MakeFourCC(effect.c_str()));
        if (!s.bulletHitEffect)
            LogMessage("WARNING: Failed to initialize bullet hit effect <%s> for surface <%s>", effect.c_str(),
                       s.name);
    }

    for (uint8_t& c : s.camo)
        c = 0xFF;
    // At most six values are taken, each cut to its low byte, so 300 becomes 44. Values missing
    // from the file stay 255.
    if (const VScriptAttribute* camo = node.GetAttribute("camo"))
        for (int32_t i = 0; i < camo->valueCount && i < 6; ++i)
            s.camo[i] = static_cast<uint8_t>(camo->values[i].word & 0xFF);

    bool on = false;
    // ShootThrough sets both bits, and an explicit VisionThrough then has the last word.
    // ShootThrough true with VisionThrough false leaves a surface that can be shot through but not
    // seen through, so this order must be kept.
    if (node.GetBool("ShootThrough", on) && on)
        s.flags |= SURFACE_VISION_THROUGH | SURFACE_SHOOT_THROUGH;
    if (node.GetBool("VisionThrough", on)) {
        if (on)
            s.flags |= SURFACE_VISION_THROUGH;
        else
            s.flags &= ~SURFACE_VISION_THROUGH;
    }
    on = false;
    if (node.GetBool("VehicleSkip", on) && on)
        s.flags |= SURFACE_VEHICLE_SKIP;
    on = false;
    if (node.GetBool("Script", on) && on)
        s.flags |= SURFACE_SCRIPT;

    node.GetString("BulletHitDecal", s.bulletHitDecal);
    node.GetFloat("BulletHitDecalSize", s.bulletHitDecalSize);
    node.GetFloat("PenetrationDistance", s.penetrationDistance);
    node.GetFloat("PenetrationPower", s.penetrationPower);
    node.GetFloat("PenetrationScale", s.penetrationScale);
    node.GetString("GrenadeDecal", s.grenadeDecal);
    node.GetInt("VehicleSlippery", s.vehicleSlippery);
    node.GetInt("VehicleDrives", s.vehicleDrives);
    node.GetFloat("PhysicsFriction", s.physicsFriction);
    node.GetFloat("PhysicsSlip", s.physicsSlip);
    node.GetFloat("PhysicsNoise", s.physicsNoise);

    // Without a sound manager nothing below is read, and the step sounds stay at the -1 of the
    // constructor.
    const SoundManager* sounds = SoundManager::Get();
    if (!sounds)
        return;
    for (int32_t set = 0; set < SURFACE_STEP_SETS; ++set)
        ReadSound(node, *sounds, STEP_SOUND_KEYS[set], ALL_CHANNELS, s.stepSounds[set]);
    ReadSound(node, *sounds, "LayMoveSound", ALL_CHANNELS, s.layMoveSound);
    // The channel number is the first place to look; FindSoundIn widens the search when the sound
    // is not there.
    ReadSound(node, *sounds, "BodyFallSound", 5, s.bodyFallSound);
    ReadSound(node, *sounds, "KnifeHitSound", ALL_CHANNELS, s.knifeHitSound);
    ReadSound(node, *sounds, "PhysicsMetalSound", 4, s.physicsMetalSound);
    ReadSound(node, *sounds, "PhysicsWoodSound", 4, s.physicsWoodSound);
    ReadSound(node, *sounds, "PhysicsPlasticSound", 4, s.physicsPlasticSound);
    s.playerJumpSound = -1;
    ReadSound(node, *sounds, "PlayerJumpSound", 5, s.playerJumpSound);
    node.GetString("PhysicsSoundTag", s.physicsSoundTag);
}

void ChooseDefaultSurface()
{
    SurfaceRegistry& registry = Registry();
    // The first record without a surface type wins, in table order. The pointer is cleared
    // beforehand, so it is null when no record qualifies and never refers to a table that was just
    // freed.
    registry.defaultSurface = nullptr;
    for (const SurfaceTable& table : registry.tables) {
        for (int32_t i = 0; i < table.count; ++i) {
            if (table.records[i].surfaceType == SURFACE_NONE) {
                registry.defaultSurface = &table.records[i];
                return;
            }
        }
    }
}

void FreeTextureSurfaces()
{
    SurfaceRegistry& registry = Registry();
    // The buckets link into the entry array, so they are emptied before the array goes.
    for (auto& bucket : registry.buckets)
        bucket.Clear();
    registry.textureEntries.reset();
    registry.textureCount = 0;
}

// The tables as the collision kernel's surface look-up.
class SurfaceTables : public SurfaceLookup {
public:
    SurfaceMaterial* FindSurface(const char* name) override { return FindSurfaceMaterial(name); }
    SurfaceMaterial* FindTextureSurface(const char* textureName, int32_t* raypixel) override
    {
        // The qualifier is needed: inside this class the plain name means the member function,
        // which would call itself without end.
        return Vask::FindTextureSurface(textureName, raypixel);
    }
};

// InitSurfaces installs the address of this object, so it has static lifetime.
SurfaceTables s_SurfaceTables;

// Splits a line into blank-separated words; the rest after the third word is
// returned through rest (blanks skipped).
int32_t SplitWords(const char* line, const char* (&start)[3], size_t (&length)[3], const char*& rest)
{
    // The words are not copied or terminated: start points into the line, and length tells where
    // each ends. With fewer than three words the remaining array elements are unset, so check the
    // count before using them.
    int32_t count = 0;
    const char* p = line;
    while (count < 3) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        start[count] = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
        length[count] = static_cast<size_t>(p - start[count]);
        ++count;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    rest = p;
    return count;
}

void CopyWord(const char* start, size_t length, char (&out)[TEXTURE_NAME_MAX + 1])
{
    // The last byte is kept for the terminator; a word of 600 characters is cut to 511.
    if (length > TEXTURE_NAME_MAX)
        length = TEXTURE_NAME_MAX;
    std::memcpy(out, start, length);
    out[length] = '\0';
}

// "<key=value, ...>": the raypixel value, or 0.
int32_t ParseTextureOptions(const char* text)
{
    if (*text != '<')
        return 0;
    // The options end at the last ">" or, without one, at the end of the text.
    const char* close = std::strrchr(text, '>');
    const char* end = close ? close : text + std::strlen(text);
    int32_t raypixel = 0;
    const char* p = text + 1;
    while (p < end) {
        // For "<a=1, raypixel=4>" the first pass handles "a=1" and the second " raypixel=4", whose
        // leading blank is trimmed. The number stops at the ">", so the result is 4. If the key
        // appears twice, the later value wins.
        const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
        const char* pairEnd = comma ? comma : end;
        // Searched within the pair alone, so an option without "=" is skipped and does not borrow
        // the sign of the next one.
        const char* equals = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(pairEnd - p)));
        if (equals) {
            const char* keyStart = p;
            const char* keyEnd = equals;
            while (keyStart < keyEnd && (*keyStart == ' ' || *keyStart == '\t'))
                ++keyStart;
            while (keyEnd > keyStart && (keyEnd[-1] == ' ' || keyEnd[-1] == '\t'))
                --keyEnd;
            // The length is tested as well, since comparing eight characters would also accept a
            // longer key that begins with "raypixel".
            if (static_cast<size_t>(keyEnd - keyStart) == 8 && strncasecmp(keyStart, "raypixel", 8) == 0)
                raypixel = static_cast<int32_t>(std::strtol(equals + 1, nullptr, 10));
        }
        p = pairEnd + 1;
    }
    return raypixel;
}

}  // namespace

const ValueKeyTable SURFACE_MATERIAL_KEYS = MakeKeyTable("SurfaceMaterial", SURFACE_KEYS);

// Records are created as an array before they are read, so -1 for sounds and 255 for camo are what
// remains where the data gives nothing.
SurfaceMaterial::SurfaceMaterial()
{
    name[0] = '\0';
    for (uint8_t& c : camo)
        c = 0xFF;
    for (int32_t& sound : stepSounds)
        sound = -1;
}

SurfaceMaterial::~SurfaceMaterial()
{
    // Gives back the references obtained by GetDecalTexture. Deleting the record array runs this
    // for each record, which is why it must happen while the render server exists.
    if (bulletHitDecalTexture)
        bulletHitDecalTexture->Release();
    if (grenadeDecalTexture)
        grenadeDecalTexture->Release();
}

Texture* SurfaceMaterial::GetDecalTexture(int32_t which)
{
    if (which != 0 && which != 1)
        return nullptr;
    // References, so that the code below updates the record itself: 0 selects the bullet-hit decal
    // and 1 the grenade decal.
    Texture*& texture = which == 0 ? bulletHitDecalTexture : grenadeDecalTexture;
    String& textureName = which == 0 ? bulletHitDecal : grenadeDecal;
    if (texture)
        return texture;
    // Without a render server the name is kept, so a later call can still load the texture.
    if (textureName.c_str()[0] == '\0' || !g_opRenderServer)
        return nullptr;
    texture = g_opRenderServer->LoadTexture(textureName.c_str());
    // Clearing the name after a failure stops further attempts, which would otherwise repeat on
    // each hit.
    if (!texture)
        textureName = "";
    // The record keeps the reference and releases it in its destructor; none is added for the
    // caller.
    return texture;
}

void InitSurfaces()
{
    Registry().tables.Reserve(8);
    // From here on the collision kernel's look-ups reach the tables, including those loaded later.
    g_SurfaceLookup.Install(&s_SurfaceTables);
}

int32_t LoadSurfaceFile(const char* path)
{
    VScript tree;
    int32_t handle = -1;
    if (tree.Load(path))
        handle = LoadSurfaceTable(tree);
    // Reached after a failed load as well, in which case the handle is still -1.
    tree.Free();
    return handle;
}

int32_t LoadSurfaceTable(const VScriptNode& node)
{
    const int32_t count = node.CountChildren("SurfaceMaterial");
    // A tree without materials uses up no handle.
    if (count <= 0)
        return -1;
    SurfaceRegistry& registry = Registry();
    SurfaceTable table{registry.nextHandle++, new SurfaceMaterial[count], count};
    // The registry stores a copy of the struct with the same records pointer, so filling the
    // records afterwards through the local one is fine.
    registry.tables.Add(table);
    VScriptIterator it;
    int32_t i = 0;
    for (const VScriptNode* child = node.FindFirstChild("SurfaceMaterial", it); child && i < count;
         child = node.FindNextChild(it), ++i) {
        SurfaceMaterial& record = table.records[i];
        // The name comes first because ReadSurface may print it.
        StrCopy(record.name, child->value.c_str(), SURFACE_NAME_SIZE);
        ReadSurface(*child, record);
    }
    // An existing default is kept, so a later table does not displace it.
    if (!registry.defaultSurface)
        ChooseDefaultSurface();
    return table.handle;
}

bool LoadTextureSurfaces(const char* path)
{
    TextScript script;
    // A file that cannot be read, or has no lines, leaves the present list in use.
    if (!script.Load(path) || script.GetLineCount() == 0)
        return false;
    FreeTextureSurfaces();
    SurfaceRegistry& registry = Registry();
    // One entry per line is the upper limit. The array is sized once because the buckets hold
    // addresses of its elements and it must not grow.
    registry.textureEntries = std::make_unique<TextureSurface[]>(script.GetLineCount());
    int32_t parsed = 0;
    for (uint32_t line = 0; line < script.GetLineCount(); ++line) {
        const char* text = script.GetLine(line);
        if (!text || !*text)
            continue;
        const char* start[3];
        size_t length[3];
        const char* rest;
        // Texture, a second word that is not used here, and surface name are all required; shorter
        // lines are skipped.
        if (SplitWords(text, start, length, rest) < 3)
            continue;
        char word[TEXTURE_NAME_MAX + 1];
        CopyWord(start[2], length[2], word);
        SurfaceMaterial* surface = FindSurfaceMaterial(word);
        // An unknown surface falls back to the default, and without a default the line is dropped.
        // Hence the need to load the tables first.
        if (!surface)
            surface = registry.defaultSurface;
        if (!surface)
            continue;
        TextureSurface& entry = registry.textureEntries[parsed++];
        // The buffer is used again, which is possible because the surface has already been found.
        CopyWord(start[0], length[0], word);
        char bare[TEXTURE_NAME_MAX + 1];
        BareTextureName(word, bare);
        entry.texture = bare;
        entry.surface = surface;
        entry.raypixel = ParseTextureOptions(rest);
    }
    registry.textureCount = parsed;
    // Linked once the names are in place, since the name decides the bucket. Entries are added at
    // the back, so for a texture listed twice the earlier line wins.
    for (int32_t i = 0; i < parsed; ++i) {
        TextureSurface& entry = registry.textureEntries[i];
        registry.buckets[TextureBucket(entry.texture.c_str())].PushBack(&entry);
    }
    return true;
}

SurfaceMaterial* FindSurfaceMaterial(const char* name)
{
    if (!name)
        return nullptr;
    // With equal names the record of the earliest table is returned.
    for (const SurfaceTable& table : Registry().tables)
        for (int32_t i = 0; i < table.count; ++i)
            if (strcasecmp(table.records[i].name, name) == 0)
                return &table.records[i];
    return nullptr;
}

SurfaceMaterial* FindTextureSurface(const char* textureName, int32_t* raypixel)
{
    // This exit leaves raypixel unwritten; the two others set it. A texture that is not listed
    // gives null and 0, and using the default surface is left to the caller.
    if (!textureName)
        return nullptr;
    char bare[TEXTURE_NAME_MAX + 1];
    BareTextureName(textureName, bare);
    for (TextureSurface* entry = Registry().buckets[TextureBucket(bare)].Head(); entry; entry = entry->m_pNext) {
        if (strcasecmp(entry->texture.c_str(), bare) == 0) {
            if (raypixel)
                *raypixel = entry->raypixel;
            return entry->surface;
        }
    }
    if (raypixel)
        *raypixel = 0;
    return nullptr;
}

int32_t GetSurfaceMaterialCount()
{
    int32_t count = 0;
    for (const SurfaceTable& table : Registry().tables)
        count += table.count;
    return count;
}

SurfaceMaterial* GetSurfaceMaterialAt(int32_t index)
{
    for (const SurfaceTable& table : Registry().tables) {
        // The index runs on through the tables. With tables of 3 and 5 records, index 4 becomes 1
        // in the second one. A negative index fits no table and ends as null. Unloading a table
        // shifts the indices of those after it.
        if (index >= 0 && index < table.count)
            return &table.records[index];
        index -= table.count;
    }
    return nullptr;
}

SurfaceMaterial* GetDefaultSurfaceMaterial()
{
    return Registry().defaultSurface;
}

int32_t GetStepSoundSet(const char* name)
{
    if (name)
        for (int32_t set = 0; set < SURFACE_STEP_SETS; ++set)
            if (strcasecmp(STEP_SET_NAMES[set], name) == 0)
                return set;
    // A null or unknown name gets set 2, Male1.
    return 2;
}

void UnloadSurfaceTable(int32_t handle)
{
    // -1 is what the load functions return on failure, so their result can be passed in unchecked.
    if (handle == -1)
        return;
    SurfaceRegistry& registry = Registry();
    for (int32_t i = 0; i < registry.tables.Count(); ++i) {
        if (registry.tables[i].handle != handle)
            continue;
        const SurfaceTable& table = registry.tables[i];
        // The texture list must not keep pointers into the released records.
        for (int32_t e = 0; e < registry.textureCount; ++e) {
            TextureSurface& entry = registry.textureEntries[e];
            // The address range tells which entries borrow from this table. They leave their
            // bucket but stay in the array with a null surface, so unloading another table later
            // does not remove them a second time.
            if (entry.surface >= table.records && entry.surface < table.records + table.count) {
                registry.buckets[TextureBucket(entry.texture.c_str())].Remove(&entry);
                entry.surface = nullptr;
            }
        }
        delete[] table.records;
        // table refers to an element of this array, so it must not be used after this line.
        registry.tables.RemoveAt(i);
        // The default may have been one of the deleted records, so it is chosen again from the
        // tables left.
        ChooseDefaultSurface();
        return;
    }
}

void ShutdownSurfaces()
{
    SurfaceRegistry& registry = Registry();
    for (SurfaceTable& table : registry.tables)
        delete[] table.records;
    // nextHandle keeps counting, so handles from before the shutdown do not match tables loaded
    // after it.
    registry.tables.Reset();
    registry.defaultSurface = nullptr;
    // Until this call the entries still point at deleted records; freeing them does not follow
    // those pointers.
    FreeTextureSurfaces();
}

}  // namespace Vask
