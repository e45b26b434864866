/*
 * Passes the sound code's questions about nodes and regions on to Node and World, and answers a
 * missing world or node with no action, the outside region or an empty mask.
 */
#include "Sound/SoundScene.h"

#include "World/World.h"

namespace Vask {

namespace SoundScene {

void AddNodeListener(Node* node, SoundNodeListener* listener)
{
    if (node)
        node->AddListener(NODE_LISTENERS_DESTROY, listener);
}

void RemoveNodeListener(Node* node, SoundNodeListener* listener)
{
    if (node)
        node->RemoveListener(NODE_LISTENERS_DESTROY, listener);
}

SoundRegion GetRegionOfNode(World* world, Node* node)
{
    return (world && node) ? reinterpret_cast<SoundRegion>(world->GetNodeVisArea(node)) : SOUND_REGION_OUTSIDE;
}

SoundRegion GetRegionOfPoint(World* world, const Vec3& point)
{
    return world ? reinterpret_cast<SoundRegion>(world->GetVisAreaAtPoint(&point)) : SOUND_REGION_OUTSIDE;
}

uint32_t GetRegionMask(World* world, SoundRegion region)
{
    // Neither -1 nor 0 is a real area handle, so both must be stopped before the cast.
    if (!world || region == SOUND_REGION_OUTSIDE || region == 0)
        return 0;
    return static_cast<uint32_t>(world->GetVisAreaValue(reinterpret_cast<VisArea*>(region)));
}

}  // namespace SoundScene

}  // namespace Vask
