/*
 * Keeps a small list of effects by name, plus two numbers that tell users of those effects when to
 * look them up again. Registering and finding both cut the name the same way before searching, so
 * an overlong name still meets its entry.
 */
#include "MeshSystem/NamedEffects.h"

#include "Core/Containers.h"
#include "Core/FourCC.h"

#include <strings.h>

namespace Vask {

namespace {

struct NamedEffect {
    char name[16] = {};
    ShaderFX* effect = nullptr;
};

GrowArray<NamedEffect>& Registry()
{
    // Being local to the function, the list is built on first use, so other static initialisers
    // can register effects.
    static GrowArray<NamedEffect> registry(8);
    return registry;
}

uintptr_t s_SkinGeneration = 0;
uint32_t s_NamedEffectsRevision = 0;

// Expects a name already cut to the entry size; a longer one would match nothing.
int32_t FindEntry(const char* name)
{
    GrowArray<NamedEffect>& registry = Registry();
    for (int32_t i = 0; i < registry.Count(); ++i)
        if (strcasecmp(registry[i].name, name) == 0)
            return i;
    return -1;
}

}  // namespace

void RegisterNamedEffect(const char* name, ShaderFX* effect)
{
    NamedEffect entry;
    StrCopy(entry.name, name ? name : "", sizeof(entry.name));
    const int32_t i = FindEntry(entry.name);
    GrowArray<NamedEffect>& registry = Registry();
    if (i >= 0) {
        // Registering the same effect again leaves the revision alone, which spares its users a
        // needless lookup. Removing an unknown name does likewise.
        if (registry[i].effect == effect)
            return;
        if (effect)
            registry[i].effect = effect;
        else
            registry.RemoveAt(i);
        ++s_NamedEffectsRevision;
        return;
    }
    if (effect) {
        entry.effect = effect;
        registry.Add(entry);
        ++s_NamedEffectsRevision;
    }
}

uint32_t GetNamedEffectsRevision()
{
    return s_NamedEffectsRevision;
}

ShaderFX* FindNamedEffect(const char* name)
{
    char cut[16];
    StrCopy(cut, name ? name : "", sizeof(cut));
    const int32_t i = FindEntry(cut);
    return i >= 0 ? Registry()[i].effect : nullptr;
}

void SetSkinGeneration(uintptr_t value)
{
    s_SkinGeneration = value;
}

uintptr_t GetSkinGeneration()
{
    return s_SkinGeneration;
}

}  // namespace Vask
