#pragma once
// What an NPC's senses left behind between ticks: the danger point and the
// object it came from, the recent dangers (a grenade, a knife, a body,
// smoke) with their ages, the sound it holds, its reaction to a sighting of
// the player, the point it watches, the pause between its defensive
// reactions, the danger objects it has learnt to ignore and the custom
// actors of the level's script it has noticed. The brain's
// perception fills it and its reactions read it.
#include "AI/framework/AITimer.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class BaseEntity;

// The recent dangers: a grenade, a knife, a body, smoke.
constexpr int32_t RECENT_DANGERS = 4;

struct SenseMemory {
    // How long a recent danger is remembered, and the pause after a
    // defensive reaction before the next one.
    static constexpr float RECENT_DANGER_SECONDS = 5.0f;
    static constexpr float DEFEND_PAUSE = 3.0f;

    // Forgets the recent dangers older than RECENT_DANGER_SECONDS.
    void AgeRecentDangers();
    bool IsIgnored(const void* object) const;
    // Null and objects already ignored are left out.
    void AddIgnored(void* object);
    bool DefendPauseOver() const;
    // The pause starts again, lengthened by what was left of the last.
    void StartDefendPause();
    // Null and actors already noticed are left out.
    void AddCustomSeen(BaseEntity* object);

    Vec3 dangerPoint{0.0f, 0.0f, 0.0f};
    void* dangerObject = nullptr;
    uint32_t recentMask = 0;
    AITimer recentTimers[RECENT_DANGERS];
    void* recentObjects[RECENT_DANGERS] = {};
    Vec3 hearingPosition{0.0f, 0.0f, 0.0f};
    int32_t hearingType = -1;
    uint32_t hearingFlags = 0;
    AITimer hearingTimer;
    bool seeReacting = false;
    bool seeDone = false;
    bool missing = false;
    AITimer seeTimer;
    AITimer creditTimer;
    float seeCredit = 0.0f;
    bool soundThisTick = false;
    Vec3 watchPoint{0.0f, 0.0f, 0.0f};
    AITimer watchTimer;
    AITimer watchCheckTimer;
    AITimer defendTimer;
    float defendInterval = 0.0f;
    GrowArray<void*> ignored{8};
    // Forgotten when the NPC dies.
    GrowArray<BaseEntity*> customSeen{8};
};

}  // namespace Vask
