#pragma once
// While a save is loaded, each actor keeps the animation layers, the
// paused flag and the state group and state of its record in an entry of
// the loading level's table, from its Restore to its PostLoad. The table
// belongs to the level being loaded: a load that fails leaves nothing
// behind in the level that goes on running.
#include "Core/Containers.h"

#include <cstdint>

namespace Vask {

constexpr int32_t ACTOR_RESTORE_LAYERS = 6;
constexpr int32_t ACTOR_RESTORE_TABLE_STEP = 256;

struct ActorRestoreLayer {
    int32_t blender = -1;
    int32_t animation = -1;
    float time = 0.0f;
    // What the blender hands over to when the animation ends: the next
    // animation, its flags and the transition's seconds (-1: none).
    int32_t nextAnimation = -1;
    int32_t nextFlags = 0;
    float transitionSeconds = -1.0f;
};

struct ActorRestoreEntry {
    ActorRestoreLayer layers[ACTOR_RESTORE_LAYERS];
    int32_t layerCount = 0;
    int32_t paused = 0;
    int32_t stateGroup = -1;
    int32_t state = -1;
};

class ActorRestoreTable {
public:
    // The new entry's index.
    int32_t Add()
    {
        m_aEntries.Add(ActorRestoreEntry());
        return m_aEntries.Count() - 1;
    }
    // Null outside the table.
    ActorRestoreEntry* Get(int32_t index)
    {
        return index >= 0 && index < m_aEntries.Count() ? &m_aEntries[index] : nullptr;
    }
    int32_t Count() const { return m_aEntries.Count(); }
    // Empties the table and frees its memory.
    void Clear() { m_aEntries = GrowArray<ActorRestoreEntry>(ACTOR_RESTORE_TABLE_STEP); }

private:
    GrowArray<ActorRestoreEntry> m_aEntries{ACTOR_RESTORE_TABLE_STEP};
};

}  // namespace Vask
