#pragma once
// The danger an NPC last met, the bodies it has visited, and what it leaves
// behind when it dies: where and when it died, the danger it had met, how
// its body lies in the light. Its brain fills it as it meets dangers and
// bodies and at its death; other NPCs read it from the body they find.
#include "AI/framework/AITimer.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class BaseEntity;

// A danger met (a hit, a bullet, an attack): where the NPC stood, the way
// the danger went, how long it counts, where it came from, and a flag (1:
// the player carried this NPC as it was hit).
struct BrainDanger {
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 direction{0.0f, 0.0f, 0.0f};
    AITimer timer;
    float lifetime = 5.0f;
    Vec3 source{0.0f, 0.0f, 0.0f};
    int32_t flag = 0;
};

struct BodyMemory {
    BrainDanger danger;
    bool hasDanger = false;
    // The visited bodies in address order.
    GrowArray<BaseEntity*> visitedBodies{16};
    Vec3 corpsePosition{0.0f, 0.0f, 0.0f};
    AITimer corpseTimer;
    BrainDanger corpseDanger;
    bool hasCorpseDanger = false;
    uint32_t corpseFlags = 0;
    int32_t corpseRoom = -1;
    // How visible the body is where it lies (1 while alive), the point it
    // was taken at, and when to take it again.
    float visionLevel = 1.0f;
    Vec3 visionLevelPoint{0.0f, 0.0f, 0.0f};
    AITimer visionLevelTimer;
    float visionLevelInterval = 0.0f;
};

}  // namespace Vask
