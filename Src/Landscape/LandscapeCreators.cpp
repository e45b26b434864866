#include "Landscape/LandscapeCreators.h"

#include "Landscape/LandscapeTerrain.h"
#include "Landscape/LandscapeVegetation.h"
#include "Landscape/LevelWater.h"
#include "Landscape/SkyDome.h"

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

}  // namespace

void InstallLandscapeCreators()
{
    SetLandscapeCreators(MakeTerrain, MakeSkyBox);
    SetVegetationCreator(MakeVegetation);
    g_WaterSectorSource.Install(&g_WaterSource);
}

}  // namespace Vask
