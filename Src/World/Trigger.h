#pragma once
// An area trigger of a level: a world box that actors enter and leave. The
// level's trigger objects derive from it and run their script handlers for
// the actor's node; the world registers triggers (RegisterAreaTrigger), which
// puts them in its quad tree at size level 4 under the category 0x40000000
// with the trigger as the entry's owner, and the actor movement tells them
// who enters and leaves.
#include "Core/BoundingBox.h"

#include <cstdint>

namespace Vask {

class Node;

// The category of area-trigger entries in the world's quad tree.
constexpr uint32_t AREA_TRIGGER_CATEGORY = 0x40000000;

class Trigger {
public:
    virtual void OnEnterArea(Node* node) = 0;
    virtual void OnLeaveArea(Node* node) = 0;
    virtual ~Trigger() = default;

    BoundingBox m_Box = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    // The world's record while the trigger is registered, else null.
    void* m_pWorldData = nullptr;
    // Tested against an actor's trigger mask.
    uint32_t m_dwKindBits = 0;
};

}  // namespace Vask
