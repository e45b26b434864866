#pragma once
// The filter that an item or a vehicle gives its physics object, so that the
// contact gathering and the body's sweep leave out the owner's own node (an
// item's holder, for instance).
#include "Core/Math.h"

namespace Vask {

class Node;

class NodeFilter {
public:
    // Whether contacts with the node count.
    virtual bool Accept(Node* node) = 0;
    // Whether the node blocks a sphere of the radius swept from start to end;
    // false with *passes set when the sphere goes through it.
    virtual bool TestSweep(Node* node, float radius, const Vec3& start, const Vec3& end, bool* passes) = 0;
    virtual ~NodeFilter() = default;
};

}  // namespace Vask
