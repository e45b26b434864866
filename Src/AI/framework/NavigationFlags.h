#pragma once
// How the navigation tests a point or a straight way over the waypoint
// network's ground; the manager's ground tests (AIManager.h) take them too.
#include <cstdint>

namespace Vask {

// Test flags of IsSimpleWay and CheckPoint.
constexpr int32_t NAV_AREA = 0x1;
constexpr int32_t NAV_RAY = 0x2;
constexpr int32_t NAV_CORRIDOR = 0x4;
constexpr int32_t NAV_OBSTACLES = 0x8;
constexpr int32_t NAV_PATH_AREAS = 0x10;
constexpr int32_t NAV_ANCHOR_BOX = 0x20;
constexpr int32_t NAV_ACTORS = 0x40;
constexpr int32_t NAV_SKIP_PLAYER = 0x80;
constexpr int32_t NAV_SKIP_DOORS = 0x100;
constexpr int32_t NAV_INCLUDE_BLOCKED = 0x200;
constexpr int32_t NAV_STANDING_ACTORS = 0x400;

// A walk over the ground as the waypoint network has it: within its areas,
// corridors and path areas, clear of obstacles and anchor boxes, not tested
// against actors.
constexpr int32_t NAV_GROUND_WALK = NAV_AREA | NAV_CORRIDOR | NAV_OBSTACLES | NAV_PATH_AREAS | NAV_ANCHOR_BOX;

}  // namespace Vask
