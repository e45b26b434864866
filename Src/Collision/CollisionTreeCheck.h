#pragma once
// Shape check of a loaded tree: children after their parent and inside the
// array, every node but the root reached exactly once, bounded depth.

#include <cstdint>
#include <vector>

namespace Vask {

class TreeShapeCheck {
public:
    bool Begin(uint32_t nbNodes);
    // Records that node child hangs below node parent; false when that
    // breaks the shape.
    bool AddChild(uint32_t parent, uint32_t child);
    // Whether every node but the root was reached.
    bool End() const;

private:
    std::vector<uint8_t> m_Parents;
    std::vector<int32_t> m_Depth;
};

}  // namespace Vask
