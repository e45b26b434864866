#pragma once
// Everything the sound manager asks of the scene, in one place: where a node
// is, being told when a followed node is destroyed, and the world's regions
// (rooms) with their sound masks.
//
// The scene library connects itself with SetSoundSceneLink at start-up; it
// forwards a followed node's destruction to SoundNodeListener::OnNodeDestroyed.
// Without a link no node can be followed and there are no regions: region
// queries give -1 and masks 0.
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class Node;
class World;
struct SoundEffect;

// Registered on a followed node as a listener of kind 1.
class SoundNodeListener {
public:
    virtual ~SoundNodeListener() = default;
    // The node is going away: the effect stops following it.
    virtual void OnNodeDestroyed(Node* node);

    SoundEffect* owner = nullptr;
};

// The scene's side of the link; every function must be given.
struct SoundSceneLink {
    Vec3 (*getNodePosition)(const Node* node);
    // Listener kinds 0 and 1 as the node keeps them; sound uses kind 1.
    void (*addNodeListener)(Node* node, int kind, SoundNodeListener* listener);
    void (*removeNodeListener)(Node* node, int kind, SoundNodeListener* listener);
    int32_t (*getRegionOfNode)(World* world, const Node* node);
    int32_t (*getRegionOfPoint)(World* world, const Vec3& point);
    uint32_t (*getRegionMask)(World* world, int32_t region);
};

// Null disconnects the scene.
void SetSoundSceneLink(const SoundSceneLink* link);

namespace SoundScene {

constexpr int NODE_LISTENER_KIND = 1;

Vec3 GetNodePosition(const Node* node);
void AddNodeListener(Node* node, SoundNodeListener* listener);
void RemoveNodeListener(Node* node, SoundNodeListener* listener);
int32_t GetRegionOfNode(World* world, const Node* node);
int32_t GetRegionOfPoint(World* world, const Vec3& point);
uint32_t GetRegionMask(World* world, int32_t region);

}  // namespace SoundScene

}  // namespace Vask
