#pragma once
// Records that hold a box, a sphere and a capsule and point at the one in
// use (physics descriptions, explosion parts): a copy must point into
// itself, never into the record it was copied from.
#include "Collision/Collision.h"

namespace Vask {

// The shape of to that matches the one from points at (null for none).
template <typename Record>
CollisionShape* MatchingShape(const Record& from, Record& to)
{
    if (from.shape == &from.box)
        return &to.box;
    if (from.shape == &from.sphere)
        return &to.sphere;
    if (from.shape == &from.capsule)
        return &to.capsule;
    return nullptr;
}

}  // namespace Vask
