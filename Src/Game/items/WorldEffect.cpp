/*
 * Plays an effect in a world: the overload taking a name packs it into a code, looks the effect up
 * and passes it to the pointer overload, which creates the instance and registers it.
 */
#include "Game/items/WorldEffect.h"

#include "Base/Log.h"
#include "Core/FourCC.h"
#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/SceneObject.h"
#include "World/World.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Vask {

void PlayWorldEffect(World* world, Effect* effect, const Matrix& placement)
{
    if (!world || !effect)
        return;
    // A null instance is dropped silently; nothing is registered.
    if (SceneObject* instance = effect->CreateInstance(&placement, nullptr))
        world->RegisterEffect(instance, EFFECT_MODE_ALWAYS);
}

void PlayWorldEffect(World* world, const char* name, const Matrix& placement)
{
    EffectSystem* effects = GetEffectSystem();
    if (!world || !effects || !name || !*name)
        return;
    const uint32_t code = MakeFourCC(name);
    Effect* effect = effects->FindEffect(code);
    if (!effect) {
        // Each missing name is reported once, not at every shot.
        static uint32_t reported[16] = {};
        static size_t reportedCount = 0;
        // Searches just the filled entries, so the zeros in unused ones cannot match a code.
        if (std::find(reported, reported + reportedCount, code) == reported + reportedCount) {
            // Keeps the count within the 16 entries; once they are full, a new code is logged
            // without being stored.
            if (reportedCount < std::size(reported))
                reported[reportedCount++] = code;
            LogMessage("WARNING: Effect <%s> not found", name);
        }
        return;
    }
    PlayWorldEffect(world, effect, placement);
}

}  // namespace Vask
