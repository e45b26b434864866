#include "Sound/SoundScene.h"

namespace Vask {

namespace {

const SoundSceneLink* g_pLink = nullptr;

}  // namespace

void SetSoundSceneLink(const SoundSceneLink* link) { g_pLink = link; }

namespace SoundScene {

Vec3 GetNodePosition(const Node* node)
{
    return (g_pLink && node) ? g_pLink->getNodePosition(node) : Vec3{0.0f, 0.0f, 0.0f};
}

void AddNodeListener(Node* node, SoundNodeListener* listener)
{
    if (g_pLink && node)
        g_pLink->addNodeListener(node, NODE_LISTENER_KIND, listener);
}

void RemoveNodeListener(Node* node, SoundNodeListener* listener)
{
    if (g_pLink && node)
        g_pLink->removeNodeListener(node, NODE_LISTENER_KIND, listener);
}

int32_t GetRegionOfNode(World* world, const Node* node)
{
    return (g_pLink && world && node) ? g_pLink->getRegionOfNode(world, node) : -1;
}

int32_t GetRegionOfPoint(World* world, const Vec3& point)
{
    return (g_pLink && world) ? g_pLink->getRegionOfPoint(world, point) : -1;
}

uint32_t GetRegionMask(World* world, int32_t region)
{
    return (g_pLink && world && region != -1) ? g_pLink->getRegionMask(world, region) : 0;
}

}  // namespace SoundScene

}  // namespace Vask
