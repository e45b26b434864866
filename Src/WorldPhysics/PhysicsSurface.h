#pragma once
// Physics descriptions of item templates and the surface materials of the
// game.
//
// A PhysicsDesc is the "Physics" block of a weapon, equipment, container or
// magazine template: the body's collision shape, mass, rest thresholds,
// sweep and contact values. An item placed in the world builds its physics
// object from it.
//
// Surface materials tell what a surface is made of: its type, bullet-hit
// effect and decals, penetration, whether shots and sight pass, camouflage,
// what it means to vehicles and physics, and the sounds of steps, falls,
// knife hits and physics impacts. They are loaded at start-up from
// "Scripts\Surfaces.vaskvs"; "Scripts\TextureSurfaces.vask" gives the surface
// of a model material by its diffuse texture. The collision kernel reaches
// both lookups through the surface look-up InitSurfaces installs.
//
// Start-up and shutdown of the application, in this order:
//     InitSurfaces();                                   // with the collision kernel's set-up
//     ...                                               // effect system and sound manager made
//     LoadSurfaceFile("Scripts\\Surfaces.vaskvs");
//     LoadTextureSurfaces("Scripts\\TextureSurfaces.vask");
//     ...
//     ShutdownSurfaces();                               // after the world server and templates
#include "Collision/Collision.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "Physics/PhysicsDataKeys.h"
#include "Physics/PhysicsMass.h"
#include "Physics/PhysicsObject.h"

#include <cstdint>

namespace Vask {

class Effect;
class Texture;
struct VScriptNode;

// ---------------------------------------------------------------------------
// Physics descriptions

// The values of a description; PhysicsDesc adds the copy that keeps its shape.
struct PhysicsDescValues {
    CollisionShape* shape = nullptr;  // one of the three records below, or null
    Vec3 offset = {0.0f, 0.0f, 0.0f};
    int32_t disableSteps = 15;
    float disableVelocity = 0.02f;
    float disableAngularVelocity = 0.02f;
    SweepParams sweep;
    PhysicsMass mass;
    ContactParams contact;
    uint32_t collisionPlane = 0;
    CollisionBox box;
    CollisionSphere sphere;
    CollisionCapsule capsule;
};

struct PhysicsDesc : PhysicsDescValues {
    PhysicsDesc();
    // A copy points at its own shape record, never at the source's.
    PhysicsDesc(const PhysicsDesc& other);
    PhysicsDesc& operator=(const PhysicsDesc& other);

    // Reads the "Physics" block.
    void Load(const VScriptNode& node);
    void LoadCollision(const VScriptNode& node);
    void LoadSweep(const VScriptNode& node);
    void LoadMass(const VScriptNode& node);
    static void LoadContact(const VScriptNode& node, ContactParams& contact);
};

// The collision class of a name ("box" 2, "sphere" 1, "cylinder" 6, without
// regard to case); 0 for any other name.
int32_t ParseCollisionClass(const char* name);
// A weapon, equipment, container or magazine template without a "Physics"
// block ends the program.
[[noreturn]] void ReportMissingPhysics();

// The keys of a "Physics" block and of its nodes.
extern const ValueKeyTable PHYSICS_DESC_KEYS;
extern const ValueKeyTable PHYSICS_COLLISION_KEYS;
extern const ValueKeyTable PHYSICS_SWEEP_KEYS;
extern const ValueKeyTable PHYSICS_MASS_KEYS;
extern const ValueKeyTable PHYSICS_CONTACT_KEYS;

// ---------------------------------------------------------------------------
// Surface materials

// Surface types.
constexpr int32_t SURFACE_NONE = 0;
constexpr int32_t SURFACE_GLASS = 12;
constexpr int32_t SURFACE_CAR = 19;

// Surface flags.
constexpr uint32_t SURFACE_VISION_THROUGH = 0x1;
constexpr uint32_t SURFACE_SHOOT_THROUGH = 0x2;
constexpr uint32_t SURFACE_VEHICLE_SKIP = 0x4;
constexpr uint32_t SURFACE_SCRIPT = 0x8;

constexpr int32_t SURFACE_STEP_SETS = 5;
constexpr int32_t SURFACE_NAME_SIZE = 32;

struct SurfaceMaterial {
    SurfaceMaterial();
    ~SurfaceMaterial();
    SurfaceMaterial(const SurfaceMaterial&) = delete;
    SurfaceMaterial& operator=(const SurfaceMaterial&) = delete;

    // 0 the bullet-hit decal, 1 the grenade decal, anything else null. The
    // texture is loaded on first use; a texture that fails to load clears
    // the name, so it is not tried again.
    Texture* GetDecalTexture(int32_t which);

    char name[SURFACE_NAME_SIZE];
    int32_t surfaceType = SURFACE_NONE;
    Effect* bulletHitEffect = nullptr;
    String bulletHitDecal;
    Texture* bulletHitDecalTexture = nullptr;
    float bulletHitDecalSize = 1.0f;
    uint8_t camo[6];
    String grenadeDecal;
    Texture* grenadeDecalTexture = nullptr;
    float penetrationPower = 100000000.0f;
    float penetrationDistance = 0.0f;
    float penetrationScale = 0.5f;
    int32_t stepSounds[SURFACE_STEP_SETS];
    int32_t bodyFallSound = -1;
    int32_t layMoveSound = -1;
    int32_t physicsWoodSound = -1;
    int32_t physicsMetalSound = -1;
    int32_t physicsPlasticSound = -1;
    int32_t knifeHitSound = -1;
    int32_t playerJumpSound = -1;
    uint32_t flags = 0;
    float physicsFriction = 0.8f;
    float physicsSlip = 0.5f;
    float physicsNoise = 0.0f;
    int32_t vehicleSlippery = -1;
    int32_t vehicleDrives = -1;
    String physicsSoundTag;
};

// Reserves the table list and installs the tables as the collision kernel's
// surface look-up.
void InitSurfaces();
// Loads a surface file; the new table's handle, or -1 when the file does not
// load or holds no "SurfaceMaterial" node.
int32_t LoadSurfaceFile(const char* path);
// Adds a table of the "SurfaceMaterial" children of node; its handle or -1.
int32_t LoadSurfaceTable(const VScriptNode& node);
// Reads the texture-to-surface list; false for a missing or empty file.
bool LoadTextureSurfaces(const char* path);
// The first record of any table, in load order, with that name (without
// regard to case); null for a null name.
SurfaceMaterial* FindSurfaceMaterial(const char* name);
// The surface of a texture name (options after its last "<" are ignored, case
// too) and its raypixel value; null and 0 when the texture is not listed.
SurfaceMaterial* FindTextureSurface(const char* textureName, int32_t* raypixel);
// The surfaces of every table loaded, in the order of the tables: their
// number, and one by its place (null outside).
int32_t GetSurfaceMaterialCount();
SurfaceMaterial* GetSurfaceMaterialAt(int32_t index);
// The default surface: the first record of type 0 of the first table that
// has one; may be null.
SurfaceMaterial* GetDefaultSurfaceMaterial();
// The step-sound set of a name ("Player" 0 ... "Woman1" 4); any other 2.
int32_t GetStepSoundSet(const char* name);
// Releases a table by its handle (-1 or an unknown handle does nothing) and
// chooses the default again.
void UnloadSurfaceTable(int32_t handle);
// Releases every table and the texture list.
void ShutdownSurfaces();

// The keys of a "SurfaceMaterial" node.
extern const ValueKeyTable SURFACE_MATERIAL_KEYS;

}  // namespace Vask
