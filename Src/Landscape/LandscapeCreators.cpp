#include "Landscape/LandscapeCreators.h"

#include "Landscape/LandscapeTerrain.h"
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

}  // namespace

void InstallLandscapeCreators()
{
    SetLandscapeCreators(MakeTerrain, MakeSkyBox);
}

}  // namespace Vask
