#include "Landscape/LandscapeCreators.h"

#include "Landscape/LandscapeTerrain.h"
#include "Landscape/LandscapeVegetation.h"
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

// The water grids of the level's water script, when it names one.
LandscapeObject* MakeLandscapeObject(const VScriptNode* properties)
{
    const char* script = properties->GetText("WaterScript");
    if (!script)
        return nullptr;
    auto grids = std::make_unique<LevelWaterGrids>();
    return grids->Load(script) ? grids.release() : nullptr;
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
