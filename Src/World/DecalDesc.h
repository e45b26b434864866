#pragma once
// What a caller (a weapon, an explosion, the level) asks the world to lay
// onto its geometry: a square texture around a point.
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class Texture;

// Flags of a decal description; the whole word is kept in every decal made.
constexpr uint32_t DECAL_TIMED = 0x1;               // the decal expires after its lifetime
constexpr uint32_t DECAL_DIRECTIONAL = 0x10000;     // project along the given direction
constexpr uint32_t DECAL_FACING_THRESHOLD = 0x40000;
constexpr uint32_t DECAL_BEND = 0x80000;            // the direction bends round corners
constexpr uint32_t DECAL_RECORDED = 0x100000;       // listed for saved games (static) / may be saved (skinned)
constexpr uint32_t DECAL_RESTORED = 0x200000;       // projected again from a saved game

struct DecalDesc {
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 direction{0.0f, 0.0f, 0.0f};  // unit
    float threshold = 0.0f;            // least facing value with DECAL_FACING_THRESHOLD
    uint32_t flags = 0;
    float lifetime = 0.0f;             // seconds
    float width = 0.0f;
    float height = 0.0f;
    Texture* texture = nullptr;        // decals of one texture and node share a manager
};

}  // namespace Vask
