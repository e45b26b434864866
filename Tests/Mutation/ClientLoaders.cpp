// Files the game's client reads: the options file (keys, mouse, sound,
// video and gameplay settings), the physics surface tables and the list of
// textures' surfaces, looked up as the collision kernel does.
#include "MutationRun.h"

#include "Client/GameOptions.h"
#include "WorldPhysics/PhysicsSurface.h"
#include "Core/Containers.h"

#include <string>

namespace MutationRun {

namespace {

using namespace Vask;

// Save writes the seed, so mutations start from the layout the class itself produces rather than
// from a text kept by hand.
std::vector<Bytes> OptionsSeeds()
{
    GameOptions options;
    options.mouseSensitivity = 3.5f;
    options.invertMouse = true;
    options.Save(FilePath("seed.cfg").c_str());
    return {ReadFile(FilePath("seed.cfg"))};
}

bool LoadOptions(const Bytes& file)
{
    // Load takes a path, so the mutated bytes have to pass through a file first.
    WriteFile("mutant.cfg", file);
    GameOptions options;
    if (!options.Load(FilePath("mutant.cfg").c_str()))
        return false;
    // Both calls work on the same list, so GetDefaultKeys gets whatever BuildKeyList left in it.
    GrowArray<ActionKey> keys{16};
    options.BuildKeyList(keys);
    options.GetDefaultKeys(keys);
    // The index runs over the whole action table, whichever actions the mutated file mentioned.
    for (uint32_t i = 0; i < static_cast<uint32_t>(ACTION_TABLE_SIZE); ++i)
        options.GetActionKeyName(i);
    return true;
}

void SurfacesOnce()
{
    // The comma expression runs InitSurfaces and yields true, so the static's initializer makes
    // the call on the first pass only.
    static const bool initialized = (InitSurfaces(), true);
    (void)initialized;
}

std::vector<Bytes> SurfaceSeeds()
{
    return {ValueTreeFile("Data/Scripts/Surfaces.vaskvs.txt")};
}

bool LoadSurfaces(const Bytes& file)
{
    SurfacesOnce();
    WriteFile("mutant-surfaces.vaskvs", file);
    // A negative handle means the table was refused; from here on the handle must reach
    // UnloadSurfaceTable.
    const int32_t handle = LoadSurfaceFile(FilePath("mutant-surfaces.vaskvs").c_str());
    if (handle < 0)
        return false;
    for (const char* name : {"Wood", "Metal", "Stone", "", "Glass"}) {
        FindSurfaceMaterial(name);
        GetStepSoundSet(name);
    }
    GetDefaultSurfaceMaterial();
    // Unloading after the lookups keeps accepted tables from piling up over the runs.
    UnloadSurfaceTable(handle);
    return true;
}

std::vector<Bytes> TextureSurfaceSeeds()
{
    return {SourceFile("Data/Scripts/TextureSurfaces.vask")};
}

std::vector<std::string> TextureSurfaceWords()
{
    return {" ", "\t", "<", ">", "raypixel", "=", "\r\n", "Wood", "Metal", ".dds"};
}

bool LoadTextureSurfaceList(const Bytes& file)
{
    // The lambda runs once, on the first call, and loads the unmutated surface table. It is not
    // unloaded here, so later texture lists are read with the same table in place. SurfacesOnce
    // must come before LoadSurfaceFile.
    static const int32_t table = [] {
        SurfacesOnce();
        WriteFile("surfaces.vaskvs", ValueTreeFile("Data/Scripts/Surfaces.vaskvs.txt"));
        return LoadSurfaceFile(FilePath("surfaces.vaskvs").c_str());
    }();
    (void)table;
    WriteFile("mutant-textures.vask", file);
    if (!LoadTextureSurfaces(FilePath("mutant-textures.vask").c_str()))
        return false;
    int32_t raypixel = 0;
    // The first two names differ in letter case, and the second also carries a bracketed suffix.
    for (const char* name : {"Textures\\crate.dds", "textures\\CRATE.dds<mips=none>", "door", ""})
        FindTextureSurface(name, &raypixel);
    return true;
}

const Registration options{{"OptionsFile", OptionsSeeds, LoadOptions, 500}};
const Registration surfaces{{"SurfaceFile", SurfaceSeeds, LoadSurfaces, 500}};
const Registration textureSurfaces{
    {"TextureSurfaceList", TextureSurfaceSeeds, LoadTextureSurfaceList, 500, TextureSurfaceWords}};

}  // namespace

}  // namespace MutationRun
