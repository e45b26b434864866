/*
 * Gives the world this landscape's own terrain, sky dome, vegetation, water grids and grass
 * through plain function pointers. InstallLandscapeCreators registers the makers and the water
 * source, and each maker returns an object through a raw pointer when it is called. The landscape
 * object is optional and depends on the level's properties and on what loads.
 */
#include "Landscape/LandscapeCreators.h"

#include "Landscape/LandscapeTerrain.h"
#include "Landscape/LandscapeVegetation.h"
#include "Landscape/LevelGrass.h"
#include "Landscape/LevelWater.h"
#include "Landscape/SkyDome.h"
#include "Landscape/WaterRenderer.h"

#include "Core/VScript.h"

#include <memory>

namespace Vask {

namespace {

Terrain* MakeTerrain()
{
    return new LandscapeTerrain();
}

SkyObject* MakeSkyBox()
{
    return new SkyDome();
}

LevelWaterSource g_WaterSource;

Vegetation* MakeVegetation()
{
    return new LandscapeVegetation();
}

// The water grids of the level's water script and its grass field, when
// the properties name them.
LandscapeObject* MakeLandscapeObject(const VScriptNode* properties, Terrain* terrain)
{
    auto objects = std::make_unique<LevelLandscape>();
    if (const char* script = properties->GetText("WaterScript")) {
        auto grids = std::make_unique<LevelWaterGrids>();
        if (grids->Load(script))
            objects->water = std::move(grids);
    }
    if (const char* grass = properties->GetText("GrassField")) {
        auto field = std::make_unique<LevelGrass>();
        if (field->Load(grass, terrain))
            objects->grass = std::move(field);
    }
    // When neither water nor grass loaded, the unique_ptr keeps the empty holder and deletes it,
    // and the caller gets null.
    return objects->Empty() ? nullptr : objects.release();
}

}  // namespace

void InstallLandscapeCreators()
{
    SetLandscapeCreators(MakeTerrain, MakeSkyBox);
    SetVegetationCreator(MakeVegetation);
    SetLandscapeObjectCreator(MakeLandscapeObject);
    g_WaterSectorSource.Install(&g_WaterSource);
}

}  // namespace Vask
