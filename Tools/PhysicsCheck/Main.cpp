// vaskphyscheck: checks the key types of a physics data file against the
// tables of the engine's readers, which keep their defaults silently when a
// key has another type (a float written as an integer).
//
//   vaskphyscheck <kind> <file.vaskvs> [<stamp file>]
//
// kinds: surfaces (Scripts\Surfaces.vaskvs), staticphysics
// (StaticPhysics.vaskvs), templates (the "Physics" blocks of a template
// file), vehicles (the "Physics" blocks of vehicle templates), explosion
// (an "ExplosionObject" definition). The stamp file is
// written when the file passes, for the build's dependency.
#include "../Common/StderrLog.h"

#include "Core/VScript.h"
#include "Core/VScriptMemoryStream.h"
#include "Physics/ExplosionObjectDef.h"
#include "Physics/PhysicsMaterials.h"
#include "Physics/VehiclePhysicsDesc.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Vask;

// Gathers the outcome of one run: every check adds to faults and carries on, so a single run lists
// all the bad keys of a file instead of stopping at the first. Check sets the node label that
// Report prints.
struct Checker {
    const char* path = nullptr;
    int faults = 0;

    // Static so that it can be handed over as a plain function pointer; context is the Checker
    // that Check passes along. It only prints: the count comes from the return value of
    // CheckValueKeys, so adding to faults here would count a key twice.
    static void Report(void* context, const char* key, const char* signatures)
    {
        auto* self = static_cast<Checker*>(context);
        std::fprintf(stderr, "%s: node <%s>: key \"%s\" does not hold %s\n", self->path, self->where.c_str(), key,
                     signatures);
    }

    // The label is the node's name, followed by its value if it has one: a "Material" node with
    // the value "steel" is reported as <Material steel>. It must be set before CheckValueKeys
    // runs, because Report reads it.
    void Check(const VScriptNode& node, const ValueKeyTable& table)
    {
        where = std::string(node.name.c_str()) + (node.value.IsEmpty() ? "" : std::string(" ") + node.value.c_str());
        faults += CheckValueKeys(node, table, Report, this);
    }

    // Checks every child of that name.
    void CheckChildren(const VScriptNode& parent, const char* name, const ValueKeyTable& table)
    {
        // No child of that name means no check and no fault; a caller that requires one has to
        // call Missing itself.
        VScriptIterator it;
        for (const VScriptNode* child = parent.FindFirstChild(name, it); child; child = parent.FindNextChild(it))
            Check(*child, table);
    }

    // Unlike Report, this counts its own fault, as no return value carries it.
    void Missing(const char* what)
    {
        std::fprintf(stderr, "%s: no %s\n", path, what);
        ++faults;
    }

    std::string where;
};

// The nested blocks are optional, and an absent one is no fault. The sweep is looked up inside the
// collision block, not beside it.
void CheckPhysicsBlock(Checker& checker, const VScriptNode& physics)
{
    checker.Check(physics, PHYSICS_DESC_KEYS);
    if (const VScriptNode* collision = physics.FindChild("collision")) {
        checker.Check(*collision, PHYSICS_COLLISION_KEYS);
        if (const VScriptNode* sweep = collision->FindChild("sweep"))
            checker.Check(*sweep, PHYSICS_SWEEP_KEYS);
    }
    if (const VScriptNode* mass = physics.FindChild("mass"))
        checker.Check(*mass, PHYSICS_MASS_KEYS);
    if (const VScriptNode* contact = physics.FindChild("contactStatic"))
        checker.Check(*contact, PHYSICS_CONTACT_KEYS);
}

// False means only that the kind is unknown. Faults in the data are left in the checker and still
// return true, which lets main tell a wrong argument (exit code 2) from a bad file (exit code 1).
bool CheckTree(const char* kind, const VScriptNode& root, Checker& checker)
{
    if (std::strcmp(kind, "surfaces") == 0) {
        if (root.CountChildren("SurfaceMaterial") == 0)
            checker.Missing("\"SurfaceMaterial\" node");
        checker.CheckChildren(root, "SurfaceMaterial", SURFACE_MATERIAL_KEYS);
    } else if (std::strcmp(kind, "staticphysics") == 0) {
        // Each of the three sections may be absent.
        if (const VScriptNode* templates = root.FindChild("Templates"))
            checker.CheckChildren(*templates, "Template", PHYSICS_TEMPLATE_KEYS);
        if (const VScriptNode* materials = root.FindChild("Materials"))
            checker.CheckChildren(*materials, "Material", PHYSICS_MATERIAL_KEYS);
        if (const VScriptNode* models = root.FindChild("ExParameters"))
            checker.CheckChildren(*models, "Model", PHYSICS_MODEL_KEYS);
    } else if (std::strcmp(kind, "templates") == 0) {
        // Goes through the children by index because their names don't matter here; those without
        // a "Physics" block are skipped.
        for (int32_t i = 0; i < root.childCount; ++i)
            if (const VScriptNode* physics = root.children[i].FindChild("Physics"))
                CheckPhysicsBlock(checker, *physics);
    } else if (std::strcmp(kind, "vehicles") == 0) {
        VScriptIterator it;
        for (const VScriptNode* vehicle = root.FindFirstChild("Vehicle", it); vehicle; vehicle = root.FindNextChild(it)) {
            const VScriptNode* physics = vehicle->FindChild("Physics");
            if (!physics) {
                // For a vehicle the block is required, so its absence is a fault; the loop then
                // moves on to the next vehicle.
                checker.Missing("\"Physics\" block of a vehicle");
                continue;
            }
            checker.Check(*physics, VEHICLE_PHYSICS_KEYS);
            checker.CheckChildren(*physics, "Wheel", VEHICLE_WHEEL_KEYS);
            checker.CheckChildren(*physics, "Shape", VEHICLE_SHAPE_KEYS);
            checker.CheckChildren(*physics, "GearBox", VEHICLE_GEARBOX_KEYS);
            checker.CheckChildren(*physics, "Suspension", VEHICLE_SUSPENSION_KEYS);
        }
    } else if (std::strcmp(kind, "explosion") == 0) {
        const VScriptNode* object = root.FindChild("ExplosionObject");
        if (!object) {
            checker.Missing("\"ExplosionObject\" node");
            // The kind is known and the fault already counted, hence true.
            return true;
        }
        checker.Check(*object, EXPLOSION_OBJECT_KEYS);
        checker.CheckChildren(*object, "Part", EXPLOSION_PART_KEYS);
    } else {
        return false;
    }
    return true;
}

// Appends to bytes. An empty file also succeeds, and is turned down by the size test in main.
bool ReadFile(const char* path, std::vector<char>& bytes)
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Vask::Tools::StderrLog log;
    if (argc != 3 && argc != 4) {
        std::fputs("usage: vaskphyscheck surfaces|staticphysics|templates|vehicles|explosion <file.vaskvs> [<stamp>]\n", stderr);
        return 2;
    }
    std::vector<char> bytes;
    // The size is tested before the comparison, which reads four bytes.
    if (!ReadFile(argv[2], bytes) || bytes.size() < 4 || std::memcmp(bytes.data(), "VKVS", 4) != 0) {
        std::fprintf(stderr, "vaskphyscheck: %s is not a value-tree file\n", argv[2]);
        return 1;
    }
    VScriptMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // The tag has been compared already, so the tree is read from the byte after it.
    stream.Seek(4, 0);
    VScript tree;
    if (!tree.Read(&stream, argv[2])) {
        std::fprintf(stderr, "vaskphyscheck: %s is damaged\n", argv[2]);
        return 1;
    }
    Checker checker;
    checker.path = argv[2];
    if (!CheckTree(argv[1], tree, checker)) {
        std::fprintf(stderr, "vaskphyscheck: unknown kind %s\n", argv[1]);
        return 2;
    }
    // Leaves before the stamp is touched, so a failed check never marks the file as passed.
    if (checker.faults > 0)
        return 1;
    if (argc == 4) {
        // Opening and closing is enough: the stamp has no content.
        FILE* stamp = std::fopen(argv[3], "wb");
        if (!stamp || std::fclose(stamp) != 0)
            return 1;
    }
    return 0;
}
