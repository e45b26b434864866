// The level's world as the navigate service asks it.
#include "AI/level/LevelNavigationWorld.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/Anchor.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/NPCCharacter.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/actors/BaseActor.h"
#include "Game/level/Level.h"
#include "Game/vehicles/Vehicle.h"
#include "World/Node.h"
#include "World/WorldQuery.h"

#include <algorithm>

namespace Vask {

namespace {

// Size of the node arrays on the stack: a caller that asks for 200 gets at most 64, one that asks
// for 10 at most 10.
constexpr int32_t NAV_QUERY_MOST = 64;

}  // namespace

// Gives the pointer under which the navigation knows an actor. GetNodePosition takes such a name
// back and looks through the same three kinds in the same order, so a change to one has to be made
// in both.
const void* LevelNavigationWorld::NameOf(BaseEntity* entity)
{
    if (!entity)
        return nullptr;
    // A brain that has no character yet does not end the search; the entity can still be the
    // player or stand for itself.
    if (const auto* brain = dynamic_cast<const NPCBrain*>(AIManager::BrainOf(reinterpret_cast<intptr_t>(entity))))
        if (brain->GetCharacter())
            return brain->GetCharacter();
    if (m_pLevel && entity == m_pLevel->GetPlayer())
        if (const NPCCharacter* player = m_Manager.GetPlayerCharacter())
            return player;
    return entity;
}

int32_t LevelNavigationWorld::ActorsInBox(const BoundingBox& box, NavActor* out, int32_t max)
{
    if (!m_pLevel || max <= 0)
        return 0;
    Node* nodes[NAV_QUERY_MOST];
    // The limit is the smaller of the caller's and the array's, so the query cannot write past
    // nodes.
    const int32_t found =
        m_Manager.QueryObjectsInBox(box, nodes, std::min(max, NAV_QUERY_MOST), QUERY_MASK_ACTORS, nullptr, false);
    int32_t n = 0;
    for (int32_t i = 0; i < found && n < max; ++i) {
        auto* actor = dynamic_cast<BaseActor*>(m_pLevel->FindEntityByNode(nodes[i]));
        // Only a body that is its upright capsule stands in the way: a body
        // on the ground has none.
        if (!actor || nodes[i]->m_pShape != &actor->GetCollisionShape())
            continue;
        NavActor& entry = out[n++];
        // The entry carries the name from NameOf and not the scene node, so that a walker can
        // recognize itself among the actors in its way.
        entry.node = NameOf(actor);
        entry.position = nodes[i]->GetWorldPosition();
        entry.radius = actor->GetCollisionShape().m_Radius;
        entry.height = actor->GetCollisionShape().m_Length;
        // Standing: no step in any direction.
        entry.standing = (actor->GetMoveMode() & ~MOVE_IDLE) == 0;
    }
    return n;
}

const void* LevelNavigationWorld::GetPlayerNode()
{
    return m_pLevel ? NameOf(m_pLevel->GetPlayer()) : nullptr;
}

Vec3 LevelNavigationWorld::GetNodePosition(const void* node)
{
    if (!node || !m_pLevel)
        return Vec3{0.0f, 0.0f, 0.0f};
    // The name is compared with pointers of objects that exist now and is not dereferenced itself,
    // so an old name is merely not found. The result is then the zero vector, which a caller
    // cannot tell from a real position at the origin.
    for (int32_t i = 0; i < m_Manager.GetBrainCount(); ++i) {
        const auto* brain = dynamic_cast<const NPCBrain*>(m_Manager.GetBrain(i));
        if (brain && brain->GetCharacter() == node)
            return brain->GetCharacter()->GetPosition();
    }
    // The name is known to be non-null here, so a match also proves that the player's character
    // exists.
    if (const NPCCharacter* player = m_Manager.GetPlayerCharacter(); player == node)
        return player->GetPosition();
    for (int32_t i = 0; i < m_pLevel->GetObjectCount(); ++i) {
        BaseEntity* entity = m_pLevel->GetObject(i);
        if (entity == node && entity->GetNode())
            return entity->GetNode()->GetWorldPosition();
    }
    return Vec3{0.0f, 0.0f, 0.0f};
}

bool LevelNavigationWorld::RayHits(const Vec3& from, const Vec3& to, Vec3* hit)
{
    // Actors do not stop this ray; RayHitsWithActors adds the option for them and asks for no hit
    // point.
    return Trace(from, to, 0, hit);
}

bool LevelNavigationWorld::RayHitsWithActors(const Vec3& from, const Vec3& to)
{
    return Trace(from, to, AI_RAY_ACTORS, nullptr);
}

// The world's ray test stops a ray at the walls of the room it enters; a
// wall stops it as well on its way out of a room, which the ray the other
// way round finds.
bool LevelNavigationWorld::Trace(const Vec3& from, const Vec3& to, uint32_t options, Vec3* hit)
{
    VisArea* start = m_Manager.GetVisAreaAt(from);
    VisArea* target = m_Manager.GetVisAreaAt(to);
    if (m_Manager.TraceRayEx(from, to, options, start, target, hit))
        return true;
    // The second ray is needed just when the rooms differ and the start lies in one. From room A
    // to room B both directions are tried; inside one room, or from outside into a room, the first
    // is enough. A hit found here comes from the ray that began at the target.
    return start != target && start != NoVisArea() && m_Manager.TraceRayEx(to, from, options, target, start, hit);
}

int32_t LevelNavigationWorld::FreeAnchorsInBox(const BoundingBox& box, Vec3* out, int32_t max)
{
    if (!m_pLevel || max <= 0)
        return 0;
    void* found[NAV_QUERY_MOST];
    const int32_t n = m_Manager.QueryObjectIdsInBox(box, found, std::min(max, NAV_QUERY_MOST), QUERY_MASK_ANCHORS);
    int32_t kept = 0;
    for (int32_t i = 0; i < n && kept < max; ++i) {
        auto* point = dynamic_cast<AIAnchorPoint*>(m_pLevel->FindEntityByNode(static_cast<Node*>(found[i])));
        Anchor* anchor = point ? point->GetAnchor() : nullptr;
        Vec3 waypoint{};
        // An anchor counts as free when GetWaypoint returns false for it; the waypoint it would
        // fill in is not used. Objects without an anchor are left out.
        if (anchor && !anchor->GetWaypoint(point, &m_Manager, &waypoint))
            out[kept++] = point->GetPosition();
    }
    return kept;
}

bool LevelNavigationWorld::GetVehicleBox(const void* vehicle, BoundingBox* local, Matrix* transform)
{
    if (!vehicle || !m_pLevel)
        return false;
    // The vehicle is searched by address among the level's objects before it is cast, so a pointer
    // to something no longer in the level gives false.
    for (int32_t i = 0; i < m_pLevel->GetObjectCount(); ++i) {
        BaseEntity* entity = m_pLevel->GetObject(i);
        if (entity != vehicle)
            continue;
        auto* found = dynamic_cast<Vehicle*>(entity);
        // Both outputs are written together after this check; on false they keep what the caller
        // had in them.
        if (!found || !found->GetNode())
            return false;
        *local = found->GetModelNode().m_LocalBounds;
        *transform = found->GetModelNode().GetWorldMatrix();
        return true;
    }
    return false;
}

}  // namespace Vask
