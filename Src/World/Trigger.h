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

}  // namespace Vask
