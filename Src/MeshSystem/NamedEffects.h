#pragma once
// The mesh system's registry of named effects and its global skin
// generation. A material finds its effect by name in the registry (the
// render server's default effect when none is registered) and looks it up
// again when the skin generation changes or the registry's content does;
// the world fills the registry and sets the generation when it installs its
// shader set. The generation a world sets is the same for every world of
// its kind, so a second world's set (or a set installed again after its
// names went) is told from the first by the registry's revision alone.
//
// Declared here for the world; defined with the mesh system's materials and
// models.
#include <cstdint>

namespace Vask {

class ShaderFX;

// The name is cut to 15 characters and compared without regard to case. An
// entry of that name takes the effect, or goes when effect is null; a new
// name is appended.
void RegisterNamedEffect(const char* name, ShaderFX* effect);
ShaderFX* FindNamedEffect(const char* name);
// Advances whenever a name comes, goes or takes another effect.
uint32_t GetNamedEffectsRevision();

void SetSkinGeneration(uintptr_t value);
uintptr_t GetSkinGeneration();

}  // namespace Vask
