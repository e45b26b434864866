#pragma once
// What the world registered in the mesh system's effect registry.
#include "MeshSystem/NamedEffects.h"

#include <string>
#include <utility>
#include <vector>

namespace WorldTest {

struct NamedEffectCalls {
    std::vector<std::pair<std::string, Vask::ShaderFX*>> registered;
    std::vector<uintptr_t> generations;
    void Clear()
    {
        registered.clear();
        generations.clear();
    }
};

extern NamedEffectCalls g_NamedEffects;

}  // namespace WorldTest
