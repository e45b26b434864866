/*
 * Keeps an entity whose own member node stands for it in the world: the constructor attaches the
 * node, Place poses and registers it, the destructor takes it out.
 */
#include "Game/AIAnchorPoint.h"

#include "World/World.h"
#include "World/WorldQuery.h"

#include <cmath>

namespace Vask {

namespace {

// Half the edge of the box a point's node stands for in the world's searches.
constexpr float ANCHOR_POINT_HALF_SIZE = 0.5f;

}  // namespace

AIAnchorPoint::AIAnchorPoint() : BaseEntity(CLASS_ID)
{
    m_PointNode.m_vPosition = Vec3{0.0f, 0.0f, 0.0f};
    m_PointNode.m_vScale = Vec3{1.0f, 1.0f, 1.0f};
    m_PointNode.m_qRotation = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    SetNode(&m_PointNode);
}

AIAnchorPoint::~AIAnchorPoint()
{
    // Done here because the member node is destroyed before the base class destructor runs.
    RemoveFromWorld();
}

void AIAnchorPoint::Place(World* world, const Vec3& position, const Quaternion& rotation)
{
    m_PointNode.m_vPosition = position;
    m_PointNode.m_qRotation = rotation;
    m_PointNode.BuildLocalMatrix();
    const Vec3 facing = m_PointNode.m_LocalMatrix.TransformVector(Vec3{0.0f, 0.0f, -1.0f});
    m_vFacing = NormalizedDivOr(facing, m_vFacing);
    const Vec3 half{ANCHOR_POINT_HALF_SIZE, ANCHOR_POINT_HALF_SIZE, ANCHOR_POINT_HALF_SIZE};
    // A position x of 10 gives 9.5 to 10.5.
    m_PointNode.m_Bounds.min = Vec3{position.x - half.x, position.y - half.y, position.z - half.z};
    m_PointNode.m_Bounds.max = Vec3{position.x + half.x, position.y + half.y, position.z + half.z};
    m_PointNode.m_dwCategoryMask = QUERY_MASK_ANCHORS;
    // A repeated Place moves the node but leaves it in the world it already has.
    if (world && !m_PointNode.GetWorld())
        world->RegisterNode(&m_PointNode);
}

}  // namespace Vask
