#pragma once
// What the render manager uses of the world renderer: its lights and the
// light lists it hands to a manager before submission.
#include <cstdint>

namespace Vask {

constexpr int32_t LIGHT_DIRECTIONAL = 0;
constexpr int32_t LIGHT_POINT = 1;
constexpr int32_t MAX_LIST_LIGHTS = 8;

struct RenderLight {
    int32_t kind = LIGHT_DIRECTIONAL;
    float color[3] = {};
    float vector[3] = {};  // direction of a directional light, position of a point light
};

// Kept alive by the world renderer until drawing is done.
struct LightList {
    const RenderLight* lights[MAX_LIST_LIGHTS] = {};
    int32_t count = 0;
    const float* colors = nullptr;  // one row of four floats per light
    const float* extra = nullptr;   // one row of four floats per light
};

}  // namespace Vask
