#pragma once
// How a breakable model comes apart: the force that makes it explode, its
// glass kind and the parts it breaks into, each with its model, collision
// shape, placement, physics values, effects and forces. Definitions come
// from value-tree files with an "ExplosionObject" node and live in one
// process-wide cache keyed by file name, which the worlds hold while they
// exist; a world also makes inline definitions without parts for brushes
// whose level record carries the values.
#include "Collision/Collision.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "Physics/PhysicsDataKeys.h"

#include <cstdint>
#include <memory>

namespace Vask {

struct VScriptNode;

// Part flags.
constexpr uint32_t EXPLOSION_PART_PHYSICS = 0x1;
constexpr uint32_t EXPLOSION_PART_OFFSET = 0x2;
constexpr uint32_t EXPLOSION_PART_SWEEP = 0x4;
constexpr uint32_t EXPLOSION_PART_CAN_BE_FORCED = 0x8;
constexpr uint32_t EXPLOSION_PART_CAST_SHADOW = 0x10;

// Definition flags.
constexpr uint32_t EXPLOSION_DEF_INLINE = 0x1;

// The values of a part; ExplosionPart adds the copy that keeps its shape.
struct ExplosionPartValues {
    String model;
    uint32_t flags = EXPLOSION_PART_PHYSICS;
    float forceStrength = 0.0f;
    Vec3 force = {0.0f, 0.0f, 0.0f};
    int32_t fireEffect = -1;
    int32_t explosionEffect = -1;
    CollisionShape* shape = &box;  // one of the three records below, or null
    CollisionBox box;
    CollisionSphere sphere;
    CollisionCapsule capsule;
    Vec3 offset = {0.0f, 0.0f, 0.0f};
    Vec3 position = {0.0f, 0.0f, 0.0f};
    Quaternion rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    float density = 1.0f;
    float mass = 1.0f;
    float erp = 0.15f;
    float bounce = 0.2f;
    float bounceVelocity = 1.0f;
    float friction = 300.0f;
    int32_t disableSteps = 15;
    float disableLinearVelocity = 0.02f;
    float disableAngularVelocity = 0.02f;
    float sweepRadius = 1.0f;
    float sweepBounce = 0.5f;
    float sweepVelocity = 1.0f;
    int32_t destroyForce = 65535;
    int32_t minPushForce = 10000;
    float pushForce = 2000.0f;
    int32_t removeForce = 0;
    bool planeCollider = false;
};

struct ExplosionPart : ExplosionPartValues {
    ExplosionPart();
    // A copy points at its own shape record.
    ExplosionPart(const ExplosionPart& other);
    ExplosionPart& operator=(const ExplosionPart& other);
};

class ExplosionObjectDef {
public:
    ExplosionObjectDef() = default;
    virtual ~ExplosionObjectDef() = default;
    ExplosionObjectDef(const ExplosionObjectDef&) = delete;
    ExplosionObjectDef& operator=(const ExplosionObjectDef&) = delete;

    // The cached definition of that file name (without regard to case), else
    // one loaded from the file, else null. A failed name is not remembered.
    static ExplosionObjectDef* FindOrLoad(const char* fileName);
    // One more user of the cache.
    static void AcquireCache();
    // One user fewer; the last one flushes the cache (every definition is
    // destroyed) and the generation grows.
    static void ReleaseCache();
    static int32_t GetGeneration();
    // Records the cache holds now (in use and free), for tests.
    static int32_t GetCachePoolSize();

    // Values of an inline definition; flag sets or clears EXPLOSION_DEF_INLINE.
    void SetInline(int32_t explodeForce, int32_t glass, uint32_t uniqueId, bool flag, int32_t extra);
    // Back to the constructor values; the parts are freed.
    void Clear();
    // Reads an "ExplosionObject" node; always succeeds.
    void Parse(const VScriptNode& node);

    ExplosionObjectDef* m_pNext = nullptr;
    ExplosionObjectDef* m_pPrev = nullptr;
    String m_sName;
    std::unique_ptr<ExplosionPart[]> m_pParts;
    int32_t m_nParts = 0;
    int32_t m_iExplodeForce = 16;
    int32_t m_iGlass = -1;
    int32_t m_iExtra = 0;
    uint32_t m_dwUniqueId = 0xFFFFFFFFu;
    uint32_t m_dwFlags = 0;
};

// The keys of the "ExplosionObject" node and of its "Part" nodes.
extern const ValueKeyTable EXPLOSION_OBJECT_KEYS;
extern const ValueKeyTable EXPLOSION_PART_KEYS;

}  // namespace Vask
