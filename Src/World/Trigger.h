#pragma once
// An area trigger as the world sees it: a box in the level that tells the
// trigger when an actor's node enters or leaves it. The game's trigger
// objects derive from it and run their script handlers in the two calls; the
// world registers the box (World::RegisterAreaTrigger) so that the actor
// movement finds it.
#include "Core/BoundingBox.h"

#include <cstdint>

namespace Vask {

class Node;

// The category of area-trigger entries in the world's quad tree.
constexpr uint32_t AREA_TRIGGER_CATEGORY = 0x40000000;

class Trigger {
public:
    Trigger() = default;
    Trigger(const Trigger&) = delete;
    Trigger& operator=(const Trigger&) = delete;

    virtual void OnEnterArea(Node* node) = 0;
    virtual void OnLeaveArea(Node* node) = 0;
    virtual ~Trigger() = default;

    BoundingBox m_AreaBox{};        // world box of the area
    void* m_pWorldData = nullptr;   // the world's record while registered, else null
    uint32_t m_dwKindBits = 0;      // tested against an actor's trigger mask
};

// The area triggers a physics body is inside, at most 8, with the sum of
// their addresses: a cheap test of whether the set changed.
struct AreaTriggerSet {
    static constexpr int32_t CAPACITY = 8;

    int32_t Count() const { return count; }
    Trigger* At(int32_t index) const { return triggers[index]; }
    uintptr_t Signature() const { return signature; }
    // False on a full set.
    bool Add(Trigger* trigger)
    {
        if (count >= CAPACITY)
            return false;
        triggers[count++] = trigger;
        signature += reinterpret_cast<uintptr_t>(trigger);
        return true;
    }
    // The later entries move down; an index outside the set does nothing.
    void Remove(int32_t index)
    {
        if (index < 0 || index >= count)
            return;
        signature -= reinterpret_cast<uintptr_t>(triggers[index]);
        for (int32_t i = index; i + 1 < count; ++i)
            triggers[i] = triggers[i + 1];
        triggers[--count] = nullptr;
    }
    void Clear() { *this = AreaTriggerSet{}; }

    Trigger* triggers[CAPACITY] = {};
    int32_t count = 0;
    uintptr_t signature = 0;
};

}  // namespace Vask
