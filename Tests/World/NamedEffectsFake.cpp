// The mesh system's effect registry as the world tests see it: every call
// recorded.
#include "NamedEffectsFake.h"

namespace WorldTest {

NamedEffectCalls g_NamedEffects;

}  // namespace WorldTest

namespace Vask {

void RegisterNamedEffect(const char* name, ShaderFX* effect)
{
    WorldTest::g_NamedEffects.registered.emplace_back(name, effect);
}

ShaderFX* FindNamedEffect(const char* name)
{
    ShaderFX* found = nullptr;
    for (const auto& entry : WorldTest::g_NamedEffects.registered)
        if (entry.first == name)
            found = entry.second;
    return found;
}

void SetSkinGeneration(uintptr_t value)
{
    WorldTest::g_NamedEffects.generations.push_back(value);
}

uintptr_t GetSkinGeneration()
{
    const auto& all = WorldTest::g_NamedEffects.generations;
    return all.empty() ? 0 : all.back();
}

}  // namespace Vask
