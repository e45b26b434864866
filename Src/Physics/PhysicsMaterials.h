#pragma once
// The static physics configuration of a level world: physics materials,
// dynamics templates and the extra parameters of level models, read once per
// world from "scripts:StaticPhysics.vaskvs". Level files name a material and
// a template by their position in the file and the model parameters by model
// name; brushes keep pointers into the table for the life of the world.
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "Physics/PhysicsDataKeys.h"

#include <cstdint>

namespace Vask {

struct VScriptNode;

constexpr int32_t STATIC_PHYSICS_MAX_MATERIALS = 16;
constexpr int32_t STATIC_PHYSICS_MAX_TEMPLATES = 16;

// Material flags.
constexpr uint32_t PHYSICS_MATERIAL_SWEEP_TEST = 0x1;

struct PhysicsMaterial {
    float density = 0.1f;
    float softErp = 1.0f;
    float bounce = 0.3f;
    float friction = 0.5f;
    float bounceVelocity = 0.3f;
    int32_t autoDisableSteps = 10;
    float autoDisableThreshold = 10.0f;
    float aero = 0.0f;
    int32_t surfaceId = 0;
    uint32_t flags = 0;
    float sweepTestBounce = 0.3f;
    float sweepTestVelocity = 1.0f;
};

// Bits of a dynamics template word.
constexpr uint32_t PHYSICS_TEMPLATE_ACTOR_DYNAMICS = 0x01;
constexpr uint32_t PHYSICS_TEMPLATE_VEHICLE_DYNAMICS = 0x02;
constexpr uint32_t PHYSICS_TEMPLATE_BULLET_DYNAMICS = 0x04;
constexpr uint32_t PHYSICS_TEMPLATE_EXPLOSION_DYNAMICS = 0x08;
constexpr uint32_t PHYSICS_TEMPLATE_VEHICLE_SLIP = 0x10;
constexpr uint32_t PHYSICS_TEMPLATE_ACTOR_BLOCK = 0x20;
constexpr uint32_t PHYSICS_TEMPLATE_VEHICLE_BLOCK = 0x40;
constexpr uint32_t PHYSICS_TEMPLATE_STD_COLLIDE = 0x80;

using PhysicsTemplate = uint32_t;

// ModelExParameters flags.
constexpr uint32_t MODEL_EX_IMPACT_TAG = 0x1;
constexpr uint32_t MODEL_EX_SWEEP_TEST = 0x2;

struct ModelExParameters {
    String name;
    float chairGeometryPlane = 0.5f;
    Vec3 chairGeometryNormal = {0.0f, 0.0f, -1.0f};
    String impactTag;
    uint32_t flags = 0;
};

// What a brush keeps of the table.
struct StaticPhysicsRef {
    PhysicsMaterial* material = nullptr;
    PhysicsTemplate* physicsTemplate = nullptr;  // null: the brush has no physics
    uint8_t shapeKind = 0;
};

class StaticPhysicsTable {
public:
    StaticPhysicsTable() { Init(); }
    ~StaticPhysicsTable() { Release(); }
    StaticPhysicsTable(const StaticPhysicsTable&) = delete;
    StaticPhysicsTable& operator=(const StaticPhysicsTable&) = delete;

    // Empty: model array with grow step 32 and no block, both counts 0.
    void Init();
    // Adds what the file holds (the counts are not reset first). False only
    // when the file cannot be loaded as a value tree.
    bool Load(const char* path);
    // Fills the table from a loaded tree's root.
    void LoadFromTree(const VScriptNode& root);
    // The model record whose name equals name without regard to case; a null
    // name searches for the empty name.
    const ModelExParameters* FindModel(const char* name) const;
    // Points the reference at the material and the template of these
    // indices. An index that names no loaded entry leaves that pointer null
    // (the brush then has no physics) with a warning; the result is false
    // then.
    bool MakeRef(uint8_t materialIndex, uint8_t shapeKind, uint8_t templateIndex, StaticPhysicsRef& ref);
    // Frees the model records.
    void Release();

    int32_t GetMaterialCount() const { return m_nMaterials; }
    int32_t GetTemplateCount() const { return m_nTemplates; }
    int32_t GetModelCount() const { return m_aModels.Count(); }
    const PhysicsMaterial& GetMaterial(int32_t i) const { return m_aMaterials[i]; }
    PhysicsTemplate GetTemplate(int32_t i) const { return m_aTemplates[i]; }
    const ModelExParameters& GetModel(int32_t i) const { return m_aModels[i]; }

private:
    PhysicsMaterial m_aMaterials[STATIC_PHYSICS_MAX_MATERIALS];
    PhysicsTemplate m_aTemplates[STATIC_PHYSICS_MAX_TEMPLATES] = {};
    GrowArray<ModelExParameters> m_aModels{32};
    int32_t m_nMaterials = 0;
    int32_t m_nTemplates = 0;
};

// The keys of the file's "Template", "Material" and "Model" nodes.
extern const ValueKeyTable PHYSICS_TEMPLATE_KEYS;
extern const ValueKeyTable PHYSICS_MATERIAL_KEYS;
extern const ValueKeyTable PHYSICS_MODEL_KEYS;

}  // namespace Vask
