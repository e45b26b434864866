// The level's world as the brains, tasks and services of the AI reach it:
// rays, searches around a point, sound distances; the helper lists of the
// level's AI (destination claims, scheduled kills, the fire queue), brain
// searches and the "minefield" test.
#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/AIShared.h"
#include "AI/body/CombatActorCharacter.h"
#include "AI/framework/ActorProperties.h"
#include "AI/tasks/FollowActorTask.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/NavigateService.h"
#include "AI/navigation/WaypointNetwork.h"
#include "AI/framework/ZoneManager.h"
#include "Core/BoundingBox.h"
#include "Core/ConVar.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/Level.h"
#include "World/Node.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vask {

namespace {

// Answers the AI's questions about the level and keeps its shared helper lists. Rays, searches and
// rooms go from the owner to its level, world and world query; where a link is missing, a method
// gives a plain default instead of failing. Rooms are numbers outside and VisArea pointers inside,
// with -1 for outdoors or unknown. Search results are nodes, which are turned into entities and
// then into brains before they are filtered. Claims, kills and fire requests are only stored here,
// without being carried out. The last methods decide who may follow the player.
constexpr int32_t FIND_BUFFER = 128;
constexpr int32_t ROOM_WATCH_BUFFER = 64;
constexpr int32_t QUERY_ACTORS = 2;
constexpr int32_t RAY_MASK = 1;
// 2049 is 2048 + 1, so this mask still holds the bit of RAY_MASK: asking for actors adds to the
// level's walls and does not replace them.
constexpr int32_t RAY_MASK_WITH_ACTORS = 2049;
constexpr float CLAIM_SAME_POINT = 0.05f;

ConVar ai_minefield_scale("ai_minefield_scale", 0.4f);
ConVar ai_minefield_barier("ai_minefield_barier", 0.6f);


// The host, its level and the level's world may each be absent; callers test one pointer instead
// of three.
World* WorldOf(const AILevelHost* host)
{
    Level* level = host ? host->GetLevel() : nullptr;
    return level ? level->GetWorld() : nullptr;
}

// Null whenever any link up to the query is absent, which is the case each ray or search method
// tests first.
WorldQuery* QueryOf(const AILevelHost* host)
{
    World* world = WorldOf(host);
    return world ? world->GetWorldQuery() : nullptr;
}

}  // namespace

// Takes one step between portals from the distance a sound or search has left, and tells whether
// it may go on. The step is subtracted first and a closed portal then damps the rest: with 10
// left, a step of 4 and a damp of 0.5, 6 becomes 3.
bool SpendPortalStep(const Vec3& point, const Vec3& portalPoint, bool closed, float damp, float* remaining)
{
    *remaining -= Distance(portalPoint, point);
    if (closed)
        *remaining *= damp;
    // What is used up is set to exactly zero, so the caller never sees a negative rest.
    if (*remaining < 0.000001f) {
        *remaining = 0.0f;
        return false;
    }
    return true;
}

// Without navigation every point passes, so the AI is not held in place by a missing service.
// TestGroundWay keeps the same rule.
bool AIManager::TestGroundPoint(const Vec3& point, int32_t flags) const
{
    return !m_pNavigation || m_pNavigation->CheckPoint(point, flags, nullptr);
}

bool AIManager::TestGroundWay(const Vec3& from, const Vec3& to, int32_t flags) const
{
    return !m_pNavigation || m_pNavigation->IsSimpleWay(from, to, flags, nullptr);
}

// Unlike the two tests above this fails without navigation, because there is no point to give; out
// is then left as it was.
bool AIManager::FindReachablePoint(Vec3* out, const Vec3& wanted) const
{
    return m_pNavigation && m_pNavigation->GetReachablePoint(out, wanted, false);
}

// The pointer leads into the waypoint itself, so it is good only as long as the network keeps that
// waypoint. Null means an unknown guid or no network.
const Vec3* AIManager::FindWaypointPosition(int32_t guid) const
{
    const Waypoint* waypoint = m_pWaypoints ? m_pWaypoints->FindByGuid(guid) : nullptr;
    return waypoint ? &waypoint->position : nullptr;
}

// Outdoors and a missing world are told by the NoVisArea() marker, which is not a null pointer;
// code that compares areas has to test for both.
VisArea* AIManager::GetVisAreaAt(const Vec3& point) const
{
    World* world = WorldOf(m_pOwner);
    return world ? world->GetVisAreaAtPoint(&point) : NoVisArea();
}

int32_t AIManager::GetRoomIdAt(const Vec3& point) const
{
    World* world = WorldOf(m_pOwner);
    VisArea* area = world ? world->GetVisAreaAtPoint(&point) : nullptr;
    return !area || area == NoVisArea() ? -1 : world->GetVisAreaId(area);
}

// True when something blocks the way. Without a world query the owner decides instead, and without
// an owner nothing blocks.
bool AIManager::TraceRay(const Vec3& from, const Vec3& to, uint32_t options, const int32_t* mask, Vec3* point) const
{
    WorldQuery* query = QueryOf(m_pOwner);
    if (!query)
        return m_pOwner && m_pOwner->BlocksRayWithoutWorld(from, to);
    Vec3 direction{to.x - from.x, to.y - from.y, to.z - from.z};
    const float length = direction.Length();
    // Two equal points have no direction; leaving here also avoids a division by zero below.
    if (length <= 0.0f)
        return false;
    direction = Vec3{direction.x / length, direction.y / length, direction.z / length};
    // A given mask replaces the choice made by options; bit 0 of options matters only without one.
    const int32_t categories = mask ? *mask : ((options & 1) ? RAY_MASK_WITH_ACTORS : RAY_MASK);
    return query->TraceRay(&from, &direction, length, categories, false, nullptr, point, nullptr);
}

bool AIManager::TraceRayEx(const Vec3& from, const Vec3& to, uint32_t options, VisArea* start, VisArea* target,
                           Vec3* point) const
{
    WorldQuery* query = QueryOf(m_pOwner);
    if (!query)
        return m_pOwner && m_pOwner->BlocksRayWithoutWorld(from, to);
    Vec3 direction = to - from;
    const float length = direction.Length();
    if (length <= 0.0f)
        return false;
    direction = direction * (1.0f / length);
    const int32_t categories = (options & 1) ? RAY_MASK_WITH_ACTORS : RAY_MASK;
    // Areas not given are the world's own at the two ends (outdoors: none).
    World* world = WorldOf(m_pOwner);
    // A start that was not given is passed on as the marker; only the target is looked up from its
    // position.
    if (!start)
        start = NoVisArea();
    if (!target)
        target = world ? world->GetVisAreaAtPoint(&to) : NoVisArea();
    return query->TraceRayToArea(&from, &direction, length, categories, false, nullptr, point, nullptr, start, target);
}

int32_t AIManager::QueryObjectsInBox(const BoundingBox& box, Node** out, int32_t max, int32_t mask, Node* ignore,
                                     bool plainNodes) const
{
    WorldQuery* query = QueryOf(m_pOwner);
    return query && max > 0 ? query->ObjectsInBox(&box, out, max, mask, ignore, plainNodes) : 0;
}

// Copies the room's box to out. For -1, an unknown room or no world it returns false and leaves
// out alone.
bool AIManager::GetRoomBounds(int32_t room, BoundingBox& out) const
{
    World* world = WorldOf(m_pOwner);
    VisArea* area = world && room != -1 ? world->FindVisAreaById(room) : nullptr;
    if (!area || area == NoVisArea())
        return false;
    world->GetVisAreaBox(area, &out);
    return true;
}

int32_t AIManager::FindActorAnimation(const AIActor* brain, const char* name)
{
    return brain && name ? brain->FindAnimation(name) : -1;
}

// Like TraceRay, but the ends may be tied to rooms and the caller can learn what was hit. The hit
// is written only when the way is blocked, so it must not be read after false.
bool AIManager::TraceRayRooms(const Vec3& from, const Vec3& to, uint32_t options, int32_t fromRoom, int32_t toRoom,
                              AIRayHit* hit) const
{
    WorldQuery* query = QueryOf(m_pOwner);
    World* world = WorldOf(m_pOwner);
    Level* level = m_pOwner ? m_pOwner->GetLevel() : nullptr;
    if (!query || !world)
        return false;
    Vec3 direction = to - from;
    float length = 0.0f;
    direction.NormalizeWithLength(length);
    if (length <= 0.0f)
        return false;
    int32_t categories = RAY_MASK;
    // AI_RAY_LEVEL_ONLY wins over AI_RAY_ACTORS when both are set.
    if ((options & AI_RAY_ACTORS) && !(options & AI_RAY_LEVEL_ONLY))
        categories = RAY_MASK_WITH_ACTORS | QUERY_MASK_ACTORS;
    // The rooms' walls count only on the way into a target room.
    // A blocker that reports no point blocks somewhere on the way.
    Vec3 point = to;
    // Without a target room the plain ray is used and fromRoom has no effect. The point starts as
    // the far end, so it holds a usable value even if the query writes none.
    const bool blocked =
        toRoom != -1 ? query->TraceRayToArea(&from, &direction, length, categories, false, nullptr, &point, nullptr,
                                             fromRoom != -1 ? world->FindVisAreaById(fromRoom) : NoVisArea(),
                                             world->FindVisAreaById(toRoom))
                     : query->TraceRay(&from, &direction, length, categories, false, nullptr, &point, nullptr);
    if (blocked && hit) {
        hit->point = point;
        hit->entity = nullptr;
        // An object hit no farther than the blocking point blocks there.
        WorldRayHit found;
        // The first trace gives no object, so a second test looks for one. Both hits are measured
        // along the ray, with 0.1 to spare: if the way is blocked at 5.0, an object at 5.05 is
        // named as the blocker, while one at 7.0 lies behind it and the entity stays null.
        if (level && query->RayTest(&from, &direction, length, categories, &found) && found.node &&
            (found.position - from).Dot(direction) <= (point - from).Dot(direction) + 0.1f) {
            hit->point = found.position;
            hit->entity = level->FindEntityByNode(found.node);
        }
    }
    return blocked;
}

// False outdoors as well, since room -1 has no area to test against.
bool AIManager::IsPointInRoom(int32_t room, const Vec3& point) const
{
    World* world = WorldOf(m_pOwner);
    if (!world || room == -1)
        return false;
    VisArea* area = world->FindVisAreaById(room);
    return area != NoVisArea() && area && world->IsPointInVisArea(area, &point);
}

// Uses the world of the entity's own node, not the owner's. An entity outdoors still succeeds,
// with room -1; only a missing entity, node or world gives false.
bool AIManager::GetEntityPlace(const BaseEntity* entity, Vec3& position, int32_t& room) const
{
    Node* node = entity ? entity->GetNode() : nullptr;
    if (!node || !node->m_pWorld)
        return false;
    position = node->GetWorldPosition();
    VisArea* area = node->m_pWorld->GetNodeVisArea(node);
    room = area == NoVisArea() || !area ? -1 : node->m_pWorld->GetVisAreaId(area);
    return true;
}

// True when the given room is the one the player is in and a disabled character lies there whose
// body still counts as dangerous under the room-watch rule. Another room is never watched.
bool AIManager::IsPlayerRoomWatched(int32_t room) const
{
    World* world = WorldOf(m_pOwner);
    WorldQuery* query = QueryOf(m_pOwner);
    Level* level = m_pOwner ? m_pOwner->GetLevel() : nullptr;
    Node* playerNode = level && level->GetPlayer() ? level->GetPlayer()->GetNode() : nullptr;
    if (!world || !query || !playerNode || room == -1)
        return false;
    VisArea* area = world->GetNodeVisArea(playerNode);
    if (!area || area == NoVisArea() || world->GetVisAreaId(area) != room)
        return false;
    BoundingBox box;
    world->GetVisAreaBox(area, &box);
    Node* nodes[ROOM_WATCH_BUFFER];
    // The search takes at most 64 nodes, and actors filtered out afterwards use up places too.
    const int32_t n = query->ObjectsInBox(&box, nodes, ROOM_WATCH_BUFFER, QUERY_ACTORS, playerNode, false);
    const float maxAge = BODY_DANGER_ROOM_WATCH_AGE;
    for (int32_t i = 0; i < n; ++i) {
        // The room's box can reach into neighbouring rooms, so each node's own area is compared as
        // well.
        if (nodes[i] == playerNode || world->GetNodeVisArea(nodes[i]) != area)
            continue;
        const AIActor* brain = BrainOf(reinterpret_cast<intptr_t>(level->FindEntityByNode(nodes[i])));
        if (brain && brain->IsDisabled() && brain->IsBodyDangerous(nullptr, BODY_DANGER_ROOM_WATCH, &maxAge))
            return true;
    }
    return false;
}

// Point form of the test above: it holds only while the point lies in the same room as the player.
bool AIManager::IsPlayerRoomGuarded(const Vec3& point) const
{
    World* world = WorldOf(m_pOwner);
    Level* level = m_pOwner ? m_pOwner->GetLevel() : nullptr;
    Node* playerNode = level && level->GetPlayer() ? level->GetPlayer()->GetNode() : nullptr;
    if (!world || !playerNode)
        return false;
    VisArea* area = world->GetNodeVisArea(playerNode);
    if (!area || area == NoVisArea() || !world->IsPointInVisArea(area, &point))
        return false;
    return IsPlayerRoomWatched(world->GetVisAreaId(area));
}

int32_t AIManager::QueryObjectIdsInBox(const BoundingBox& box, void** out, int32_t max, int32_t mask) const
{
    WorldQuery* query = QueryOf(m_pOwner);
    return query && max > 0 ? query->ObjectIdsInBox(&box, out, max, mask) : 0;
}

// Collects brains around a point, without the player and the excluded node, and returns how many
// were written. The distances, if wanted, share their index with out. The pass function is used
// only in the search through portals.
int32_t AIManager::FindObjectsNear(const Vec3& center, float radius, float height, AIActor** out, int32_t max,
                                   uint32_t flags, Node* excluded, PortalPassFunc pass, float* distances) const
{
    WorldQuery* query = QueryOf(m_pOwner);
    Level* level = m_pOwner ? m_pOwner->GetLevel() : nullptr;
    if (!query || !level || max <= 0)
        return 0;
    Node* playerNode = level->GetPlayer() ? level->GetPlayer()->GetNode() : nullptr;
    Node* nodes[FIND_BUFFER];
    float found[FIND_BUFFER];
    int32_t n = 0;
    if (flags & AI_FIND_THROUGH_PORTALS) {
        // Here the query follows the portals and fills in the distances itself.
        n = query->ObjectsInSphere(&center, radius, nodes, FIND_BUFFER, QUERY_ACTORS, pass, excluded, found);
    } else {
        BoundingBox box;
        // This search is a box, not a sphere: with a radius of 10, an actor 9 away on both x and z
        // is found, though it is about 12.7 away. The height is a separate half size.
        box.min = Vec3{center.x - radius, center.y - height, center.z - radius};
        box.max = Vec3{center.x + radius, center.y + height, center.z + radius};
        n = query->ObjectsInBox(&box, nodes, FIND_BUFFER, QUERY_ACTORS, playerNode, false);
        for (int32_t i = 0; i < n; ++i)
            found[i] = LevelDistance(center, nodes[i]->GetWorldPosition());
    }
    int32_t written = 0;
    for (int32_t i = 0; i < n && written < max; ++i) {
        // Each query was told to ignore only one of the two nodes, so both are tested again here.
        if (nodes[i] == playerNode || nodes[i] == excluded)
            continue;
        AIActor* brain = BrainOf(reinterpret_cast<intptr_t>(level->FindEntityByNode(nodes[i])));
        if (!brain || ((flags & AI_FIND_SKIP_ASLEEP) && brain->IsAsleep()) ||
            ((flags & AI_FIND_PROPERTY_MASK_4) && !(brain->GetMaskWord() & 4)) ||
            ((flags & AI_FIND_SKIP_DISABLED) && brain->IsDisabled()))
            continue;
        // Only the low 16 bits hold the kind compared here; kinds 2 and 3 pass the soldiers
        // filter.
        const int32_t kind = brain->GetActorKind() & 0xFFFF;
        if ((flags & AI_FIND_SOLDIERS_ONLY) && kind != 2 && kind != 3)
            continue;
        out[written] = brain;
        if (distances)
            distances[written] = found[i];
        ++written;
    }
    return written;
}

// With a query the sound takes its way through the world, and pass has a say in that; without one
// it is the plain level distance, and maxDistance is not applied.
float AIManager::GetSoundDistance(const Vec3& from, const Vec3& to, float maxDistance, PortalPassFunc pass) const
{
    WorldQuery* query = QueryOf(m_pOwner);
    if (!query)
        return LevelDistance(from, to);
    return query->PathDistance(&from, &to, maxDistance, pass, nullptr, nullptr);
}

void AIManager::CheckNeedStop()
{
    for (void* item : m_aBrains) {
        auto* brain = static_cast<AIActor*>(item);
        if (!brain->IsDisabled() && (brain->GetBrainFlags() & BRAIN_GUARD_ROOM))
            brain->UpdateGuardStop();
    }
}

// Records where a brain is heading. A point closer than 0.05 to where it already stands needs no
// claim, so the brain's claim is cleared instead.
void AIManager::ClaimDestination(AIActor* brain, const Vec3& point)
{
    if (!brain)
        return;
    const Vec3 at = brain->GetPosition();
    if (Distance(point, at) < CLAIM_SAME_POINT) {
        brain->SetClaim(nullptr);
        return;
    }
    // The brain's earlier claims are removed before the new one is added, so this brain ends with
    // just one in the list.
    m_aClaims.erase(std::remove_if(m_aClaims.begin(), m_aClaims.end(),
                                   [brain](const DestinationClaim& claim) { return claim.brain == brain; }),
                    m_aClaims.end());
    m_aClaims.push_back(DestinationClaim{brain, point});
    brain->SetClaim(&m_aClaims.back().point);
}

// Queues a kill and copies everything into the entry, so the position and direction need not
// outlive the call.
void AIManager::ScheduleKill(AIActor* brain, float damage, const Vec3* position, const Vec3* direction, float delay,
                             uint32_t flags)
{
    if (!brain)
        return;
    ScheduledKill kill;
    // The flags record which of the two optional vectors were given, as the entry has no pointers
    // to tell that by.
    kill.flags = flags | (direction ? AI_KILL_DIRECTION : 0) | (position ? AI_KILL_POSITION : 0);
    if (position)
        kill.position = *position;
    if (direction)
        kill.direction = *direction;
    kill.damage = damage;
    kill.brain = brain;
    // Without a positive delay the timer is not started and the entry keeps its default delay.
    if (delay > 0.0f) {
        kill.timer.Start();
        kill.delay = delay;
    }
    m_LevelInfo.killQueue.push_back(kill);
}

void AIManager::RequestFire(NPCCharacter* character)
{
    // A character already waiting is not added again, so repeated requests before the list is
    // emptied count once.
    if (character && std::find(m_aFireRequests.begin(), m_aFireRequests.end(), character) == m_aFireRequests.end())
        m_aFireRequests.push_back(character);
}

NPCCharacter* AIManager::GetPlayerCharacter() const
{
    // A character that was set for the player comes first; the wrapper below is built only when
    // there is none.
    if (m_pPlayerCharacter)
        return m_pPlayerCharacter;
    Level* level = m_pOwner ? m_pOwner->GetLevel() : nullptr;
    BaseEntity* player = level ? level->GetPlayer() : nullptr;
    // The class is tested here because the cast below does not check it.
    if (!player || !player->IsClass(ACTOR_CLASS_COMBAT))
        return nullptr;
    auto* actor = static_cast<BaseCombatActor*>(player);
    // The wrapper is built on first use and again when the level's player is another actor. It
    // belongs to the manager, so callers should ask again and not store the pointer.
    if (!m_pLevelPlayer || m_pLevelPlayer->GetActor() != actor)
        m_pLevelPlayer = std::make_unique<CombatActorCharacter>(actor);
    return m_pLevelPlayer.get();
}

void AIManager::QueueFire(BaseEntity* actor)
{
    std::vector<BaseEntity*>& queue = m_LevelInfo.fireQueue;
    if (actor && std::find(queue.begin(), queue.end(), actor) == queue.end())
        queue.push_back(actor);
}

// Each filter has a value that turns it off: -1 for team and group, 0xFFFFFFFF for mask, 0 for
// uniqueId. The form counts only with AI_COLLECT_FORM. A mask of 0 matches no brain, since one
// shared bit is needed.
int32_t AIManager::CollectBrains(AIActor** out, int32_t max, uint32_t flags, int32_t team, int32_t group,
                                 uint32_t mask, uint32_t uniqueId, int32_t form) const
{
    int32_t written = 0;
    for (void* item : m_aBrains) {
        if (written >= max)
            break;
        auto* brain = static_cast<AIActor*>(item);
        if (((flags & AI_COLLECT_SKIP_DISABLED) && brain->IsDisabled()) ||
            ((flags & AI_COLLECT_SKIP_ASLEEP) && brain->IsAsleep()) ||
            ((flags & AI_COLLECT_FORM) && brain->GetCurrentForm() != form) ||
            (team != -1 && brain->GetTeamId() != team) || (group != -1 && brain->GetAlertGroup() != group) ||
            (mask != 0xFFFFFFFFu && !(brain->GetMaskWord() & mask)))
            continue;
        if (uniqueId != 0) {
            // A brain without a game entity has no id to compare, so it is left out once an id is
            // asked for.
            BaseEntity* actor = brain->GetGameEntity();
            if (!actor || actor->GetUniqueId() != uniqueId)
                continue;
        }
        out[written++] = brain;
    }
    return written;
}

// Gives 1 inside a mine patch and 0 elsewhere; an unknown name gives 0 too. The height is not
// used. At the default settings the point x 5, z 3.93 gives lz of about 1.57, lx of 2 and u of 0,
// so 1 is above 0.6 and the result is 1. At x 0, u is -2, its cosine is about -0.42, and the
// result is 0.
float AIManager::CalculateFunction(const char* name, const Vec3& point) const
{
    if (!name || std::strcmp(name, "minefield") != 0)
        return 0.0f;
    const float s = ai_minefield_scale.GetFloat();
    const float b = ai_minefield_barier.GetFloat();
    const float p = 20.0f * MATH_PI * s;
    const float q = 10.0f * MATH_PI * s;
    // Finds the tile the point is in, so the pattern repeats every p units, about 25.1 at a scale
    // of 0.4. Shifting by q, half a tile, centres a tile on the origin.
    const float iz = std::floor((point.z - q) / (2.0f * MATH_PI) / s * 0.1f);
    const float lz = s * ((point.z - p) - p * iz);
    const float ix = std::floor((point.x - q) / (2.0f * MATH_PI) / s * 0.1f);
    const float lx = s * ((point.x - p) - p * ix);
    // Shifts the rows against each other depending on lz. At a scale of 0.4, lz stays within about
    // 5.03 of zero, so the shift is -2 above zero and +2 below it.
    const float u = lx + std::floor(0.1f * lz) - 2.0f * std::ceil(0.05f * lz) - 3.0f * std::floor(0.025f * lz);
    return std::sin(lz) * std::cos(u) > b ? 1.0f : 0.0f;
}

// Gives -1 in every other case, a null brain included, because the cast of a null pointer is null
// as well.
int32_t AIManager::GetFollowState(AIActor* brain, int32_t taskType) const
{
    // Only a follow-actor task on top answers: 1 while it waits, else 0.
    const auto* npc = dynamic_cast<const NPCBrain*>(brain);
    if (!npc || taskType != TASK_FOLLOW_ACTOR || npc->GetCurrentTaskType() != TASK_FOLLOW_ACTOR)
        return -1;
    const auto* follow = dynamic_cast<const TaskFollowActor*>(npc->GetTopTask());
    if (!follow)
        return -1;
    return follow->IsPaused() ? 1 : 0;
}

namespace {

// A follow-actor task on top of the NPC that follows the player.
const TaskFollowActor* PlayerFollowTaskOf(const NPCBrain* npc, const NPCCharacter* player)
{
    // All three tests come before the cast, so callers may pass a null brain or a null player and
    // simply get no task.
    if (!npc || !player || npc->GetCurrentTaskType() != TASK_FOLLOW_ACTOR)
        return nullptr;
    const auto* follow = dynamic_cast<const TaskFollowActor*>(npc->GetTopTask());
    return follow && follow->GetTarget() == player ? follow : nullptr;
}

}  // namespace

// Decides whether this brain may take the player's order to follow. The level, the brain and the
// form the player wears must all allow subordinates; then the brain's own state and task are
// tested, and last whether someone else already follows.
bool AIManager::CanFollowPlayer(const AIActor* brain) const
{
    constexpr int32_t NOT_A_FOLLOWER = 2;
    if (!(m_dwFlags & AI_FLAG_SUBORDINATE))
        return false;
    const auto* npc = dynamic_cast<const NPCBrain*>(brain);
    if (!npc || !(npc->GetModeFlags() & MODE_SUBORDINATE))
        return false;
    const AIPlayerModel* player = GetPlayerModel();
    const int32_t form = player ? player->GetFormIndex() : -1;
    const auto* zones = GetComponentAs<ZoneManager>(AI_ZONE_MANAGER);
    const FormInfo* info = zones && form != -1 ? zones->GetForm(form) : nullptr;
    if (!info || !(info->flags & FORM_ORDER_SUBORDINATE))
        return false;
    const auto* actor = dynamic_cast<const BaseCombatActor*>(npc->GetGameEntity());
    // An entity that is not a combat actor skips the kind test and is judged by the sleep flags
    // alone.
    if ((actor && (actor->GetActorKind() & 0xFFFF) == NOT_A_FOLLOWER) ||
        (npc->GetBrainFlags() & (BRAIN_ASLEEP | BRAIN_GOING_TO_SLEEP)))
        return false;
    const NPCCharacter* playerCharacter = GetPlayerCharacter();
    // The listed tasks must not be interrupted by the order, and the value -1 is refused with
    // them. Tasks not listed here may be.
    switch (npc->GetCurrentTaskType()) {
    case -1:
    case TASK_FOLLOW_PLAYER:
    case TASK_FIND_PLAYER:
    case TASK_PROTECTIVE_MANOEUVRE:
    case TASK_INVESTIGATE_COMBAT:
    case TASK_INVESTIGATE_BODY:
    case TASK_SMART_FIGHT:
    case TASK_SCRIPT_NEUTRAL:
    case TASK_SCRIPT_DEFAULT:
    case TASK_CALL_ALERT:
    case TASK_HIT_DEFEND:
        return false;
    case TASK_FOLLOW_ACTOR:
        // A brain that already follows the player still qualifies; one that follows somebody else
        // does not.
        if (!PlayerFollowTaskOf(npc, playerCharacter))
            return false;
        break;
    default:
        break;
    }
    if (npc->GetBrainFlags() & F_IS_SLEEPING)
        return false;
    for (int32_t i = 0; i < GetActiveCount(); ++i) {
        const auto* other = dynamic_cast<const NPCBrain*>(GetActiveBrain(i));
        if (other == npc)
            continue;
        const TaskFollowActor* follow = PlayerFollowTaskOf(other, playerCharacter);
        // Only one brain follows at a time, but a follower that is paused does not keep the place
        // from another.
        if (follow && !follow->IsPaused())
            return false;
    }
    return true;
}

}  // namespace Vask
