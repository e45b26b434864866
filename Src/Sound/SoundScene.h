#pragma once
// What the sound manager asks of the scene, in one place: where a node is,
// being told when a followed node is destroyed, and the world's regions
// (visibility areas) with their sound masks.
//
// A region is the world's area handle carried as an integer: -1 (the world's
// "none") outside every area, 0 while no region was looked up yet.
#include "Core/Math.h"
#include "World/Node.h"

#include <cstdint>

namespace Vask {

class World;
struct SoundEffect;

using SoundRegion = intptr_t;

constexpr SoundRegion SOUND_REGION_OUTSIDE = -1;

// Registered in a followed node's destroy list.
class SoundNodeListener : public NodeListener {
public:
    void OnNode(Node* node) override { OnNodeDestroyed(node); }
    // The node is going away: the effect stops following it.
    void OnNodeDestroyed(Node* node);

    SoundEffect* owner = nullptr;
};

namespace SoundScene {

inline Vec3 GetNodePosition(const Node* node) { return node ? node->GetWorldPosition() : Vec3{0.0f, 0.0f, 0.0f}; }
void AddNodeListener(Node* node, SoundNodeListener* listener);
void RemoveNodeListener(Node* node, SoundNodeListener* listener);
SoundRegion GetRegionOfNode(World* world, Node* node);
SoundRegion GetRegionOfPoint(World* world, const Vec3& point);
uint32_t GetRegionMask(World* world, SoundRegion region);

}  // namespace SoundScene

}  // namespace Vask
