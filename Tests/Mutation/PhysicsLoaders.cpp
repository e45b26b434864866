// Physics data: explosion definitions (how a prop breaks: the demo's crate
// and barrel), read and copied part by part as a breaking brush copies them,
// and the static physics of level models, with references made into it.
#include "MutationRun.h"

#include "Core/VScript.h"
#include "Physics/ExplosionObjectDef.h"
#include "Physics/PhysicsMaterials.h"

#include <string>

namespace MutationRun {

namespace {

using namespace Vask;

std::vector<Bytes> ExplosionSeeds()
{
    return {ValueTreeFile("Data/Models/Props/Crate.vaskvs.txt"), ValueTreeFile("Data/Models/Props/Barrel.vaskvs.txt")};
}

bool LoadExplosion(const Bytes& file)
{
    WriteFile("mutant-explosion.vaskvs", file);
    VScript tree;
    const VScriptNode* node = tree.Load(FilePath("mutant-explosion.vaskvs").c_str()) ? tree.FindChild("ExplosionObject")
                                                                                      : nullptr;
    if (!node)
        return false;
    ExplosionObjectDef def;
    def.Parse(*node);
    for (int32_t i = 0; i < def.m_nParts; ++i) {
        ExplosionPart copy = def.m_pParts[i];
        copy = def.m_pParts[0];
    }
    return true;
}

std::vector<Bytes> StaticPhysicsSeeds()
{
    return {ValueTreeFile("Data/Scripts/StaticPhysics.vaskvs.txt")};
}

bool LoadStaticPhysics(const Bytes& file)
{
    WriteFile("mutant-static.vaskvs", file);
    StaticPhysicsTable table;
    if (!table.Load(FilePath("mutant-static.vaskvs").c_str()))
        return false;
    table.FindModel("Models\\Props\\Crate.smf");
    table.FindModel(nullptr);
    StaticPhysicsRef ref;
    for (uint8_t material = 0; material < 4; ++material)
        table.MakeRef(material, 1, material, ref);
    return true;
}

const Registration explosion{{"ExplosionDefinition", ExplosionSeeds, LoadExplosion, 500}};
const Registration staticPhysics{{"StaticPhysics", StaticPhysicsSeeds, LoadStaticPhysics, 600}};

}  // namespace

}  // namespace MutationRun
