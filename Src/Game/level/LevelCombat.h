#pragma once
// The records of the level's combat: the tracers and impacts its bullets
// leave, the explosions, and the mission's statistics.
#include "Core/Math.h"
#include "Core/String.h"

#include <cstdint>

namespace Vask {

class BaseEntity;

// A tracer line, drawn for its lifetime.
struct Tracer {
    Vec3 from{0.0f, 0.0f, 0.0f};
    Vec3 to{0.0f, 0.0f, 0.0f};
    uint32_t colour = 0;
    float age = 0.0f;
};

// What a bullet hit.
constexpr int32_t IMPACT_SURFACE = 0;
constexpr int32_t IMPACT_ITEM = 1;
constexpr int32_t IMPACT_ACTOR = 2;

struct BulletImpact {
    int32_t kind = IMPACT_SURFACE;
    Vec3 point{0.0f, 0.0f, 0.0f};
    int32_t surfaceType = 0;
    BaseEntity* object = nullptr;
};

struct Explosion {
    Vec3 point{0.0f, 0.0f, 0.0f};
    String weapon;
    float radius = 0.0f;
    int32_t actorsHit = 0;
};

// Weapon kinds of the kill counters.
constexpr int32_t KILL_SILENT = 0;
constexpr int32_t KILL_LOUD = 1;
constexpr int32_t KILL_SNIPER = 2;

struct LevelStatistics {
    int32_t shotsFired = 0;
    int32_t hits = 0;
    int32_t headHits = 0;
    int32_t kills[3] = {0, 0, 0};  // by weapon kind
    int32_t killsInForm = 0;       // with the player's wear form the level's
    int32_t killsOutOfForm = 0;
    int32_t closeKillsInForm = 0;  // the same choice for the close kills
    int32_t closeKillsOutOfForm = 0;
    int32_t knifeThrows = 0;
    int32_t explosions = 0;
    // The player's melee blows that landed, by the same choice of form.
    int32_t meleeHitsInForm = 0;
    int32_t meleeHitsOutOfForm = 0;

    int32_t CloseKills() const { return closeKillsInForm + closeKillsOutOfForm; }
};

}  // namespace Vask
