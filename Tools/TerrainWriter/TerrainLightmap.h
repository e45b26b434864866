#pragma once
// Bakes a terrain's lightmap: the ground lit by the sun, with the shadows
// the field casts on itself, over an ambient floor. The picture covers the
// terrain's square as the landscape's shader reads it: u runs along x from
// the least x, v against z from the greatest z (the level's
// "LightmapTexX"/"LightmapTexY" are the terrain's extent).
//
// The text form, one statement per line ("#" starts a comment):
//   terrain <file.sld.txt>   the terrain's text, relative to this file
//   size <texels>            texels per side (8 to 2048; 256)
//   sun <x> <y> <z>          the direction the sunlight travels (y up)
//   ambient <level>          the light of shadowed ground, 0 to 1 (0.4)
#include "../Common/DdsImage.h"
#include "TerrainWriter.h"

#include <istream>
#include <string>

namespace Vask::Tools {

struct TerrainLightmapDesc {
    std::string terrain;
    int32_t size = 256;
    float sun[3] = {0.0f, -1.0f, 0.0f};
    float ambient = 0.4f;
};

// False with "line <n>: <what>" for a statement it cannot take, or when the
// terrain is not named or the sun points up or nowhere.
bool ParseTerrainLightmapText(std::istream& in, TerrainLightmapDesc& desc, std::string& error);

// The lightmap of the field; grey texels, opaque.
Image BakeTerrainLightmap(const TerrainDesc& terrain, const TerrainLightmapDesc& desc);

}  // namespace Vask::Tools
