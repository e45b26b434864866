#pragma once
// Process-wide inputs of the effects' state blocks that the drawing code
// writes for each item: the per-item constant tables and the light tables.
// The global texture slots themselves are the render server's. Main thread
// only; one queue is drawn at a time.
#include <cstdint>

namespace Vask {

// All 32 global texture slots become null (a level or a saved game is
// loaded). The slots are indexed like the texture parameters of
// GlobalShaderParams: "diffuse" 0, "lightmap" 1, "normalmap" 2, "atten1D" 3,
// "ldirectmap" 4, "reflectmap" 5, "refractmap" 6, "envmap" 7, "envmap2D" 8,
// "shadowbuffer" 9, then the effects' public texture parameters.
void ClearGlobalTextureSlots();

// The current item's constant rows (four floats each) and their number; null
// outside drawing.
struct ShaderConstantTable {
    const float* data = nullptr;
    int32_t count = 0;
};
extern ShaderConstantTable GlobalVSConstants;
extern ShaderConstantTable GlobalPSConstants;

// The light tables of the current item: four pointers to rows of four floats,
// one row per light, indexed by the kind of a light constant reference:
// 0 diffuse colours, 1 positions (light vectors), 2 attenuations (extra
// data), 3 specular colours. Null and 0 outside drawing.
enum LightDataKind : int32_t {
    LIGHT_DATA_DIFFUSE = 0,
    LIGHT_DATA_POSITION = 1,
    LIGHT_DATA_ATTENUATION = 2,
    LIGHT_DATA_SPECULAR = 3,
};
extern const float* const* CurrentLightData;
extern int32_t CurrentLightCount;

}  // namespace Vask
