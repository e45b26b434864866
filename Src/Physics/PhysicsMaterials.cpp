/*
 * Reads materials, templates and model parameters from a value tree into one table and answers
 * lookups on it. Load parses the file and passes the tree to LoadFromTree, which turns each node
 * into a record through the Read functions. Templates and materials go into fixed arrays in file
 * order, because MakeRef addresses them by index, while models are sorted by name for the binary
 * search in FindModel. MakeRef hands out pointers into the fixed arrays, so the table must outlive
 * the references made from it.
 */
#include "Physics/PhysicsMaterials.h"

#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/VScript.h"

#include <algorithm>
#include <strings.h>

namespace Vask {

namespace {

// The position of a name is its bit number in the template word, so this order must agree with the
// PHYSICS_TEMPLATE constants.
constexpr const char* TEMPLATE_KEY_NAMES[8] = {
    "ActorDynamics", "VehicleDynamics", "BulletDynamics", "ExplosionDynamics",
    "VehicleSlip",   "ActorBlock",      "VehicleBlock",   "StdCollide",
};

constexpr ValueKeySpec TEMPLATE_KEYS[] = {
    {"ActorDynamics", "b"}, {"VehicleDynamics", "b"}, {"BulletDynamics", "b"}, {"ExplosionDynamics", "b"},
    {"VehicleSlip", "b"},   {"ActorBlock", "b"},      {"VehicleBlock", "b"},   {"StdCollide", "b"},
};

constexpr ValueKeySpec MATERIAL_KEYS[] = {
    {"Density", "f"},
    {"SoftErp", "f"},
    {"Bounce", "f"},
    {"Friction", "f"},
    {"BounceVelocity", "f"},
    {"AutoDisableSteps", "i"},
    {"AutoDisableTreshold", "f"},
    {"Aero", "f"},
    {"SurfaceId", "i"},
    {"SweepTest", "b"},
    {"SweepTestBounce", "f"},
    {"SweepTestVelocity", "f"},
};

// The type string has one letter per value: "fff" is the three floats that ReadModel takes with
// GetFloatArray.
constexpr ValueKeySpec MODEL_KEYS[] = {
    {"ChairGeometryPlane", "f"},
    {"ChairGeometryNormal", "fff"},
    {"ImpactTag", "s"},
    {"SweepTest", "b"},
};

PhysicsTemplate ReadTemplate(const VScriptNode& node)
{
    PhysicsTemplate word = 0;
    for (int bit = 0; bit < 8; ++bit) {
        // Starting from true means a bit is left out only when GetBool writes false. A node whose
        // only false key is VehicleSlip gives 0xEF.
        bool holder = true;
        node.GetBool(TEMPLATE_KEY_NAMES[bit], holder);
        if (holder)
            word |= 1u << bit;
    }
    return word;
}

PhysicsMaterial ReadMaterial(const VScriptNode& node)
{
    // The struct's defaults stand for each value that a getter does not write.
    PhysicsMaterial material;
    node.GetFloat("Density", material.density);
    node.GetFloat("SoftErp", material.softErp);
    node.GetFloat("Bounce", material.bounce);
    node.GetFloat("Friction", material.friction);
    node.GetFloat("BounceVelocity", material.bounceVelocity);
    node.GetInt("AutoDisableSteps", material.autoDisableSteps);
    node.GetFloat("AutoDisableTreshold", material.autoDisableThreshold);
    node.GetFloat("Aero", material.aero);
    node.GetInt("SurfaceId", material.surfaceId);
    bool sweep = false;
    node.GetBool("SweepTest", sweep);
    material.flags = sweep ? PHYSICS_MATERIAL_SWEEP_TEST : 0;
    node.GetFloat("SweepTestBounce", material.sweepTestBounce);
    node.GetFloat("SweepTestVelocity", material.sweepTestVelocity);
    return material;
}

void ReadModel(const VScriptNode& node, ModelExParameters& model)
{
    node.GetFloat("ChairGeometryPlane", model.chairGeometryPlane);
    // Whatever the type tags: the 32 bits of the first three values. A key
    // with fewer values is ignored.
    float normal[3] = {0.0f, 0.0f, -1.0f};
    node.GetFloatArray("ChairGeometryNormal", normal, 3);
    model.chairGeometryNormal = Vec3{normal[0], normal[1], normal[2]};
    // The file may give a normal of any non-zero length: (0, 3, 4) becomes (0, 0.6, 0.8).
    model.chairGeometryNormal.Normalize();
    // The flag records that the node supplied a tag, which the string alone would not tell if the
    // tag were empty.
    if (node.GetString("ImpactTag", model.impactTag))
        model.flags |= MODEL_EX_IMPACT_TAG;
    bool sweep = false;
    if (node.GetBool("SweepTest", sweep)) {
        if (sweep)
            model.flags |= MODEL_EX_SWEEP_TEST;
        else
            model.flags &= ~MODEL_EX_SWEEP_TEST;
    }
    model.name = node.value;
}

// The case-insensitive order of ASCII names.
bool NameLess(const char* a, const char* b)
{
    return strcasecmp(a, b) < 0;
}

}  // namespace

const ValueKeyTable PHYSICS_TEMPLATE_KEYS = MakeKeyTable("Template", TEMPLATE_KEYS);
const ValueKeyTable PHYSICS_MATERIAL_KEYS = MakeKeyTable("Material", MATERIAL_KEYS);
const ValueKeyTable PHYSICS_MODEL_KEYS = MakeKeyTable("Model", MODEL_KEYS);

void StaticPhysicsTable::Init()
{
    m_aModels = GrowArray<ModelExParameters>(32);
    m_nMaterials = 0;
    m_nTemplates = 0;
}

void StaticPhysicsTable::Release()
{
    // The material and template counts stay as they are; only Init sets them back to 0.
    m_aModels.Clear();
}

bool StaticPhysicsTable::Load(const char* path)
{
    VScript tree;
    if (!tree.Load(ResolvePath(path))) {
        tree.Free();
        return false;
    }
    // The tree is freed only after this call, which walks its nodes.
    LoadFromTree(tree);
    tree.Free();
    return true;
}

void StaticPhysicsTable::LoadFromTree(const VScriptNode& root)
{
    // One iterator serves the three sections in turn, as each FindFirstChild starts a new walk
    // with it. A section that is absent is skipped.
    VScriptIterator it;
    if (const VScriptNode* templates = root.FindChild("Templates")) {
        // Entries past the sixteenth are ignored without a message. The count carries over from an
        // earlier load, so after a file with 3 templates the next file's first one gets index 3.
        for (const VScriptNode* node = templates->FindFirstChild("Template", it);
             node && m_nTemplates < STATIC_PHYSICS_MAX_TEMPLATES; node = templates->FindNextChild(it))
            m_aTemplates[m_nTemplates++] = ReadTemplate(*node);
    }
    if (const VScriptNode* materials = root.FindChild("Materials")) {
        for (const VScriptNode* node = materials->FindFirstChild("Material", it);
             node && m_nMaterials < STATIC_PHYSICS_MAX_MATERIALS; node = materials->FindNextChild(it))
            m_aMaterials[m_nMaterials++] = ReadMaterial(*node);
    }
    if (const VScriptNode* models = root.FindChild("ExParameters")) {
        for (const VScriptNode* node = models->FindFirstChild("Model", it); node; node = models->FindNextChild(it)) {
            ModelExParameters model;
            ReadModel(*node, model);
            m_aModels.Add(model);
        }
    }
    // FindModel needs the whole array in this order, so the sort runs after every load and covers
    // older records too. It can move records, so a pointer from FindModel should not be kept
    // across a load. Records with equal names end up in no particular order.
    std::sort(m_aModels.begin(), m_aModels.end(),
              [](const ModelExParameters& a, const ModelExParameters& b) { return NameLess(a.name, b.name); });
}

const ModelExParameters* StaticPhysicsTable::FindModel(const char* name) const
{
    const char* key = name ? name : "";
    const ModelExParameters* end = m_aModels.end();
    const ModelExParameters* found = std::lower_bound(
        m_aModels.begin(), end, key, [](const ModelExParameters& m, const char* k) { return NameLess(m.name, k); });
    // The search stops at the first name not below the key, which need not be equal to it. With
    // "Barrel" and "Chair" stored, "Box" stops at "Chair" and gives null, while "chair" finds it.
    if (found == end || NameLess(key, found->name))
        return nullptr;
    return found;
}

bool StaticPhysicsTable::MakeRef(uint8_t materialIndex, uint8_t shapeKind, uint8_t templateIndex,
                                 StaticPhysicsRef& ref)
{
    // The shape kind is stored even when the indices are refused.
    ref.shapeKind = shapeKind;
    // With 3 materials loaded the valid indices are 0 to 2. One bad index clears both pointers, so
    // a reference never holds just one of them.
    if (materialIndex >= m_nMaterials || templateIndex >= m_nTemplates) {
        LogMessage("WARNING: Static physics reference out of range (material %d of %d, template %d of %d)",
                   materialIndex, m_nMaterials, templateIndex, m_nTemplates);
        ref.material = nullptr;
        ref.physicsTemplate = nullptr;
        return false;
    }
    ref.material = &m_aMaterials[materialIndex];
    ref.physicsTemplate = &m_aTemplates[templateIndex];
    return true;
}

}  // namespace Vask
