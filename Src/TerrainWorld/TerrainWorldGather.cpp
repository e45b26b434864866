// Gatherings over rooms and portals: which rooms a box reaches through open
// portals, what those rooms keep, and what the quad tree adds when the box
// reaches the open ground; the brush-blocking test of doors; the connection
// test of two rooms; and the world's stamps that make each room, portal and
// brush count once per gathering.
#include "TerrainWorld/TerrainWorld.h"

#include "Collision/CollisionMesh.h"
#include "Collision/LSSCollider.h"
#include "Physics/ActorPhysics.h"
#include "World/ModelNode.h"

#include <algorithm>

namespace Vask {

namespace {

// These limits size the local arrays or cap what goes into the shared result array, and candidates
// beyond them are dropped without a message. The outside limit of 64 counts tree entries before
// their flags are tested, so a gathering on open ground can return fewer brushes than its max even
// when more would match.
constexpr int32_t MAX_BREAKABLE = 96;
constexpr int32_t MAX_OUTSIDE_PHYSICS_BRUSHES = 64;
constexpr int32_t MAX_BLOCKING_NODES = 96;
constexpr int32_t MAX_VISIBLE_LEAVES = 8;

}  // namespace

// ---------------------------------------------------------------------------
// Stamps

void TerrainWorld::ResetQueryStamps()
{
    // Marks go back to 0 while the stamp restarts at 1, so no old mark can equal a stamp given out
    // afterwards. Rooms, portals and brushes share this counter and must be cleared together; a
    // kind left out could look already visited in a later search.
    for (int32_t i = 0; i < m_nVisAreas; ++i)
        m_aVisAreas[i].m_dwQueryMark = 0;
    for (int32_t i = 0; i < m_nPortals; ++i)
        m_aPortals[i].m_dwQueryMark = 0;
    ForEachBrush([](Brush* brush) { brush->m_dwQueryMark = 0; });
    m_dwQueryStamp = 1;
}

// Brush marks have a counter of their own, so a gathering can mark brushes across several rooms
// while the walk around it marks portals with query stamps, and neither disturbs the other.
void TerrainWorld::ResetBrushStamps()
{
    ForEachBrush([](Brush* brush) { brush->m_dwBrushMark = 0; });
    m_dwBrushStamp = 1;
}

// Sets aside two values for one walk: the returned one for accepted portals and the next for
// rejected ones. With the stamp at 10 the walk gets 11 and 12 and the counter moves to 13, so the
// following walk starts at 14 and matches neither old mark. The reset comes before the values are
// taken, well short of overflow, so a pair is never split by it.
uint32_t TerrainWorld::ReserveWalkStamps()
{
    if (m_dwQueryStamp > 0x0FFFFFFFu)
        ResetQueryStamps();
    const uint32_t accepted = m_dwQueryStamp + 1;
    m_dwQueryStamp += 3;
    return accepted;
}

// Gives a query stamp that no mark carries yet. On reaching 0xFFFFFFFF the marks are cleared and
// the caller gets 1, which is unused because the cleared marks are 0.
uint32_t TerrainWorld::AdvanceQueryStamp()
{
    if (++m_dwQueryStamp == 0xFFFFFFFFu)
        ResetQueryStamps();
    return m_dwQueryStamp;
}

// The old value is compared here, so a counter at 0xFFFFFFFE steps to 0xFFFFFFFF and resets, and
// the caller gets 1. Callers must take the returned value after the reset, not one they computed
// themselves.
uint32_t TerrainWorld::AdvanceBrushStamp()
{
    if (m_dwBrushStamp++ == 0xFFFFFFFEu)
        ResetBrushStamps();
    return m_dwBrushStamp;
}

uint32_t TerrainWorld::AdvanceConnectStamp()
{
    if (m_dwQueryStamp++ == 0xFFFFFFFEu)
        ResetQueryStamps();
    return m_dwQueryStamp;
}

// ---------------------------------------------------------------------------
// Connection of two rooms

bool TerrainWorld::ReachSearch(VisArea* area, VisArea* target, uint32_t stamp)
{
    // A depth-first search through open portals. The room is marked on entry, so rings of rooms
    // end the recursion, and its depth cannot exceed the number of rooms.
    area->m_dwQueryMark = stamp;
    const uint16_t* portals = area->GetPortals();
    for (int32_t i = 0; i < area->GetPortalCount(); ++i) {
        Portal* portal = GetPortal(portals[i]);
        if (!portal || !portal->IsOpen())
            continue;
        VisArea* other = portal->GetOtherArea(area);
        // The target is recognised before the mark and the Reaches test are looked at, so a direct
        // neighbour succeeds at once. Rooms whose Reaches test refuses the target are not entered,
        // which keeps the search out of branches that cannot lead there.
        if (other == target)
            return true;
        if (other && other->Reaches(target->m_iIndex) && other->m_dwQueryMark != stamp &&
            ReachSearch(other, target, stamp))
            return true;
    }
    return false;
}

// Looks for an open way from a room to the open ground. The room's own exits are tried first,
// leaving out those flagged as blocked, and then the neighbours behind open portals. There is no
// target room to prune by, so the marks alone keep the search from circling.
bool TerrainWorld::OutsideSearch(VisArea* area, uint32_t stamp)
{
    const uint16_t* exits = area->GetExits();
    for (int32_t i = 0; i < area->GetExitCount(); ++i) {
        Portal* portal = GetPortal(exits[i]);
        if (portal && portal->IsOpen() && !(portal->m_dwFlags & PORTAL_BLOCKED_EXIT))
            return true;
    }
    area->m_dwQueryMark = stamp;
    const uint16_t* portals = area->GetPortals();
    for (int32_t i = 0; i < area->GetPortalCount(); ++i) {
        Portal* portal = GetPortal(portals[i]);
        if (!portal || !portal->IsOpen())
            continue;
        VisArea* other = portal->GetOtherArea(area);
        if (other && other->m_dwQueryMark != stamp && OutsideSearch(other, stamp))
            return true;
    }
    return false;
}

// Null and the none handle both stand for the open ground. Null is turned into the handle first,
// and the second comparison then catches the pair of one null and one handle, which the first
// comparison misses.
bool TerrainWorld::VisAreasConnected(VisArea* a, VisArea* b)
{
    if (a == b)
        return true;
    VisArea* const none = WorldHandle<VisArea>(WORLD_HANDLE_NONE);
    if (a == nullptr)
        a = none;
    if (b == nullptr)
        b = none;
    if (a == b)
        return true;
    uint32_t stamp = AdvanceConnectStamp();
    if (a != none && b != none) {
        // The direct search is worth its cost only when the Reaches test allows a path; otherwise
        // the first stamp is still unused and goes straight to the outside searches.
        if (b->Reaches(a->m_iIndex)) {
            if (ReachSearch(a, b, stamp))
                return true;
            // The failed search left its marks: the outside searches start
            // under a stamp of their own.
            stamp = AdvanceConnectStamp();
        }
        // Two rooms with no path of rooms between them still count as connected when each has its
        // own open way outside, since the open ground joins them. If the first room has none, the
        // second is not searched.
        return OutsideSearch(a, stamp) && OutsideSearch(b, stamp);
    }
    // One side is the open ground here, so the question becomes whether the other side, whichever
    // argument it was, can get outside.
    return OutsideSearch(a == none ? b : a, stamp);
}

// ---------------------------------------------------------------------------
// The area walk

template <typename Contribute, typename Outside>
void TerrainWorld::WalkAreas(const BoundingBox& box, const Vec3& point, VisArea* ownArea, Camera* frustum,
                             Contribute contribute, Outside outside)
{
    // Rooms are found through the quad tree, so without one nothing is contributed, and the
    // outside callback does not run either.
    if (!m_opQuadTree)
        return;
    const uint32_t accepted = ReserveWalkStamps();
    const uint32_t rejected = accepted + 1;
    // A given own room settles that the walk starts indoors and saves the point lookup. Without
    // one, a point that lies in no room starts the walk on the open ground, and the outside
    // callback is then due whatever the portals say.
    const bool startOutside = !ownArea && !FindVisAreaAtPoint(point);
    bool reachedOutside = startOutside;

    // A portal lets the walk through when it is open, touches the box and, if a frustum was given,
    // is visible in it. A null frustum drops the last condition.
    auto passes = [&](const Portal* portal) {
        return portal->IsOpen() && BoxesTouch(portal->m_Bounds, box) &&
               (!frustum || frustum->IsBoxVisible(portal->m_Bounds, nullptr));
    };
    auto exitPasses = [&](VisArea* area) {
        const uint16_t* exits = area->GetExits();
        for (int32_t i = 0; i < area->GetExitCount(); ++i) {
            const Portal* portal = GetPortal(exits[i]);
            if (portal && passes(portal))
                return true;
        }
        return false;
    };
    // The verdict on a portal is kept in its mark, because a portal between two rooms turns up in
    // the lists of both. If the first room finds it shut, the second skips it by the rejected
    // mark; if it passed, the second room is let in without another box or frustum test.
    auto portalPasses = [&](VisArea* area) {
        const uint16_t* portals = area->GetPortals();
        for (int32_t i = 0; i < area->GetPortalCount(); ++i) {
            Portal* portal = GetPortal(portals[i]);
            if (!portal || portal->m_dwQueryMark == rejected)
                continue;
            if (portal->m_dwQueryMark == accepted)
                return true;
            const bool open = passes(portal);
            portal->m_dwQueryMark = open ? accepted : rejected;
            if (open)
                return true;
        }
        return false;
    };

    QuadTreeObject* found[AREA_CANDIDATES];
    VisArea* candidates[AREA_CANDIDATES];
    int32_t count = 0;
    // The own room goes first and takes one slot, so the tree is asked for one room fewer and both
    // arrays hold what they get. It is a candidate even if the box query does not return it, and
    // the loop below drops it when it does, so it contributes once.
    if (ownArea)
        candidates[count++] = ownArea;
    const int32_t n = m_opQuadTree->QueryBox(box, found, AREA_CANDIDATES - count, TREE_LEVEL_AREAS);
    for (int32_t i = 0; i < n; ++i) {
        VisArea* area = static_cast<VisArea*>(found[i]->m_pOwner);
        if (area != ownArea)
            candidates[count++] = area;
    }

    // This is a single pass over the candidates and not a flood from room to room. A room is taken
    // if it is the own room, if it holds the start point or, for a start outside, has a passing
    // exit, or else if one of its own portals passes. Whether the room behind that portal was
    // taken plays no part.
    for (int32_t i = 0; i < count; ++i) {
        VisArea* area = candidates[i];
        bool taken = area == ownArea;
        if (!taken)
            taken = startOutside ? exitPasses(area) : area->Contains(point);
        if (!taken)
            taken = portalPasses(area);
        if (!taken)
            continue;
        // A false from the callback means its result array is full. It ends the whole walk, so the
        // open ground is not visited either, and the callbacks rely on this to find space left
        // when they run.
        if (!contribute(area, accepted))
            return;
        // A taken room with a passing exit leads the walk outside. The exits are not tested again
        // once that is known, and the outside callback waits until the rooms are done, so it runs
        // at most once.
        if (!reachedOutside && exitPasses(area))
            reachedOutside = true;
    }
    if (reachedOutside)
        outside();
}

// ---------------------------------------------------------------------------
// Gatherings

int32_t TerrainWorld::GatherPhysicsBrushesInBox(const BoundingBox* box, Brush** out, int32_t max)
{
    bool outdoors = false;
    // The walk starts from the centre of the box, and the outdoors answer is dropped because this
    // caller has no use for it.
    return GatherBrushesInBox(*box, BoxCentre(*box), nullptr, out, max, &outdoors, BRUSH2_STATIC_PHYSICS);
}

// Fills out with the brushes that touch the box and carry every bit of flags2; a flags2 of 0
// admits any brush. The outdoors result becomes true when the walk comes to the open ground, which
// does not happen if the rooms have already filled the array.
int32_t TerrainWorld::GatherBrushesInBox(const BoundingBox& box, const Vec3& point, const Brush* exclude, Brush** out,
                                         int32_t max, bool* outdoors, uint16_t flags2)
{
    int32_t count = 0;
    *outdoors = false;
    // The max test has to come first, because take writes an entry before it compares the count
    // with max.
    if (max <= 0 || !m_opQuadTree)
        return 0;
    const uint32_t stamp = AdvanceBrushStamp();
    // Returns whether there is space for more. A brush that spans a portal is linked in two rooms,
    // and the mark keeps it from being written twice. The excluded brush is marked but not
    // written, and skipped brushes return true so that the walk goes on.
    auto take = [&](Brush* brush) {
        if ((brush->m_wFlags2 & flags2) != flags2 || brush->m_dwBrushMark == stamp)
            return true;
        brush->m_dwBrushMark = stamp;
        if (brush != exclude && BoxesTouch(brush->m_WorldBox, box))
            out[count++] = brush;
        return count < max;
    };
    WalkAreas(
        box, point, nullptr, nullptr,
        [&](VisArea* area, uint32_t) {
            if (!area->KeepsObjects())
                return true;
            for (AreaLink* link = area->m_lBrushes.Head(); link; link = link->m_pNext)
                if (!take(static_cast<Brush*>(link->m_pObject)))
                    return false;
            return true;
        },
        [&]() {
            *outdoors = true;
            QuadTreeObject* entries[MAX_OUTSIDE_PHYSICS_BRUSHES];
            const int32_t n = m_opQuadTree->QueryBoxByKind(box, entries, MAX_OUTSIDE_PHYSICS_BRUSHES,
                                                           TREE_LEVEL_OBJECTS, BRUSH_ENTRY_KIND);
            // The result of take is not looked at here, so the loop condition itself has to stop
            // before out overflows.
            for (int32_t i = 0; i < n && count < max; ++i)
                take(static_cast<Brush*>(entries[i]->m_pOwner));
        });
    return count;
}

// The result lies in the physics query array that the other gatherings into m_apQueryResults also
// overwrite, so a caller must use it before the next one starts. The count is a reference to the
// shared member and stays in step with every entry added.
int32_t TerrainWorld::GatherBreakableBrushesInBox(const BoundingBox* box, const Vec3* point)
{
    QuadTreeObject** results = m_physics.m_apQueryResults;
    int32_t& count = m_physics.m_nQueryResults;
    count = 0;
    if (!m_opQuadTree)
        return 0;
    const uint32_t stamp = AdvanceBrushStamp();
    WalkAreas(
        *box, *point, nullptr, nullptr,
        [&](VisArea* area, uint32_t) {
            if (!area->KeepsObjects())
                return true;
            for (AreaLink* link = area->m_lBrushes.Head(); link; link = link->m_pNext) {
                Brush* brush = static_cast<Brush*>(link->m_pObject);
                if (!brush->m_pExplosion || brush->m_dwBrushMark == stamp)
                    continue;
                brush->m_dwBrushMark = stamp;
                if (BoxesTouch(brush->m_WorldBox, *box)) {
                    results[count++] = &brush->m_Entry;
                    // Stopping exactly at the limit also skips the open ground, so the remaining
                    // capacity passed to the tree below is at least 1. With 90 brushes from the
                    // rooms, for example, the tree may add 6.
                    if (count == MAX_BREAKABLE)
                        return false;
                }
            }
            return true;
        },
        [&]() {
            count += m_opQuadTree->QueryBoxByKind(*box, results + count, MAX_BREAKABLE - count, TREE_LEVEL_OBJECTS,
                                                  BRUSH_ENTRY_KIND);
        });
    return count;
}

// Works in two stages: candidates are collected into the shared query array, then filtered into
// the owner's own lists. Those lists therefore outlast the next gathering, while the shared array
// does not.
void TerrainWorld::GatherVisibleBrushes(GatherOwner* owner)
{
    QuadTreeObject** results = m_physics.m_apQueryResults;
    int32_t& count = m_physics.m_nQueryResults;
    count = 0;
    TerrainLeaf* leaves[MAX_VISIBLE_LEAVES];
    int32_t nLeaves = 0;
    const BoundingBox& box = owner->box;
    // Terrain leaves are looked up together with the outside brushes, so an owner whose walk stays
    // within rooms gets no leaves, even with the leaf flag set.
    auto addOutside = [&]() {
        if (m_opQuadTree)
            count += m_opQuadTree->QueryBoxByKind(box, results + count, MAX_QUERY_RESULTS - count,
                                                  TREE_LEVEL_OBJECTS, BRUSH_ENTRY_KIND);
        if ((owner->flags & GatherOwner::TERRAIN_LEAVES) && m_opTerrain)
            nLeaves = m_opTerrain->CollectLeavesInBox(box, MAX_VISIBLE_LEAVES, leaves);
    };
    // Without a walk the owner sees its own room alone, or the open ground alone if it has no
    // room. Portals are not consulted in that case.
    if (owner->flags & GatherOwner::NO_WALK) {
        if (owner->area)
            count = owner->area->CollectBrushes(box, results, MAX_QUERY_RESULTS);
        else
            addOutside();
    } else {
        WalkAreas(
            box, BoxCentre(box), owner->area, owner->frustum,
            [&](VisArea* area, uint32_t walkStamp) {
                // The room gets the walk's accepted stamp, because a brush spanning a portal is
                // linked in two rooms and would otherwise be counted for both. Brushes in the quad
                // tree are in no room, so the outside step needs no such check.
                count += area->CollectBrushesOnce(box, results + count, MAX_QUERY_RESULTS - count, walkStamp);
                return count < MAX_QUERY_RESULTS;
            },
            addOutside);
    }

    owner->brushes.Reset();
    for (int32_t i = 0; i < count; ++i) {
        Brush* brush = static_cast<Brush*>(results[i]->m_pOwner);
        // Simple brushes, those flagged against decals, fog volumes and brushes with a water
        // sector are left out, whether they came from a room or from the tree.
        if ((brush->m_wFlags2 & (BRUSH2_SIMPLE | BRUSH2_NO_DECALS)) || (brush->m_dwFlags & BRUSH_FOG_VOLUME) ||
            brush->m_pWaterSector)
            continue;
        if (!owner->frustum || owner->frustum->IsBoxVisible(brush->m_WorldBox, nullptr))
            owner->brushes.Add(brush);
    }
    owner->leaves.Reset();
    // The terrain pointer needs no test in this loop: nLeaves stays 0 unless addOutside found a
    // terrain to ask.
    for (int32_t i = 0; i < nLeaves; ++i) {
        if ((m_opTerrain->GetLeafFlags(leaves[i]) & TERRAIN_LEAF_VISIBLE) &&
            (!owner->frustum || owner->frustum->IsBoxVisible(m_opTerrain->GetLeafBox(leaves[i]), nullptr)))
            owner->leaves.Add(leaves[i]);
    }
}

// Leaves the node entries in the shared query array and returns their number, so they must be read
// before the next gathering. No stamp is needed, since a node's record has a single room link and
// is either in one room or in the tree.
int32_t TerrainWorld::GatherLitObjects(GatherOwner* light)
{
    QuadTreeObject** results = m_physics.m_apQueryResults;
    int32_t& count = m_physics.m_nQueryResults;
    count = 0;
    const BoundingBox& box = light->box;
    auto addOutside = [&]() {
        if (m_opQuadTree)
            count += m_opQuadTree->QueryBoxByKind(box, results + count, MAX_QUERY_RESULTS - count,
                                                  TREE_LEVEL_OBJECTS, ENTRY_KIND_NODE);
    };
    if (light->flags & GatherOwner::NO_WALK) {
        if (light->area)
            count = light->area->CollectNodes(box, results, MAX_QUERY_RESULTS);
        else
            addOutside();
        return count;
    }
    WalkAreas(
        box, BoxCentre(box), light->area, light->frustum,
        [&](VisArea* area, uint32_t) {
            count += area->CollectNodes(box, results + count, MAX_QUERY_RESULTS - count);
            return count < MAX_QUERY_RESULTS;
        },
        addOutside);
    return count;
}

// A shadow light's gathering through rooms stops after the room that brings
// the total above this.
constexpr int32_t LIT_BRUSH_ROOM_GATHER_LIMIT = 95;

// Gathers brush entries into the shared query array. The walk starts at the light's position and
// not at the centre of its box, so the room the light stands in decides whether it begins
// outdoors.
int32_t TerrainWorld::GatherLitBrushes(Light* light)
{
    QuadTreeObject** results = m_physics.m_apQueryResults;
    int32_t& count = m_physics.m_nQueryResults;
    count = 0;
    const BoundingBox& box = light->m_Box;
    auto addOutside = [&]() {
        if (m_opQuadTree)
            count += m_opQuadTree->QueryBoxByKind(box, results + count, MAX_QUERY_RESULTS - count,
                                                  TREE_LEVEL_OBJECTS, BRUSH_ENTRY_KIND);
    };
    if (light->m_dwFlags & LIGHT_OWN_ROOM_ONLY) {
        if (light->m_pArea)
            count = light->m_pArea->CollectBrushes(box, results, MAX_QUERY_RESULTS);
        else
            addOutside();
        return count;
    }
    WalkAreas(
        box, light->m_vPosition, light->m_pArea, nullptr,
        [&](VisArea* area, uint32_t walkStamp) {
            // A room that shares no category bit with the light is passed over, but the walk goes
            // on. The light's own room is exempt from this test.
            if (!(area->m_Entry.m_dwCategoryMask & light->m_dwCategoryMask) && area != light->m_pArea)
                return true;
            count += area->CollectBrushesOnce(box, results + count, MAX_QUERY_RESULTS - count, walkStamp);
            // The limit is checked after a whole room is added, so the total can exceed it: 90
            // brushes plus 10 from the next room give 100 and end the walk, while exactly 95
            // continues. Ending here also leaves out the brushes on the open ground.
            return count <= LIT_BRUSH_ROOM_GATHER_LIMIT;
        },
        addOutside);
    return count;
}

// Gathers node entries as for brushes, then keeps in out the models that can be lit. The return
// value counts out, while the shared counter still holds the number before filtering.
int32_t TerrainWorld::GatherLitNodes(Light* light, GrowArray<ModelNode*>& out)
{
    QuadTreeObject** results = m_physics.m_apQueryResults;
    int32_t& count = m_physics.m_nQueryResults;
    count = 0;
    const BoundingBox& box = light->m_Box;
    auto addOutside = [&]() {
        if (m_opQuadTree)
            count += m_opQuadTree->QueryBoxByKind(box, results + count, MAX_QUERY_RESULTS - count,
                                                  TREE_LEVEL_OBJECTS, ENTRY_KIND_NODE);
    };
    if (light->m_dwFlags & LIGHT_OWN_ROOM_ONLY) {
        if (light->m_pArea)
            count = light->m_pArea->CollectNodes(box, results, MAX_QUERY_RESULTS);
        else
            addOutside();
    } else {
        WalkAreas(
            box, light->m_vPosition, light->m_pArea, nullptr,
            [&](VisArea* area, uint32_t) {
                if (!(area->m_Entry.m_dwCategoryMask & light->m_dwCategoryMask) && area != light->m_pArea)
                    return true;
                count += area->CollectNodes(box, results + count, MAX_QUERY_RESULTS - count);
                return count < MAX_QUERY_RESULTS;
            },
            addOutside);
    }
    out.Reset();
    for (int32_t i = 0; i < count; ++i) {
        Node* node = static_cast<Node*>(results[i]->m_pOwner);
        // The kind must be tested before the cast to ModelNode below. Hidden nodes, models that
        // are not loaded yet and nodes without a world record are dropped.
        if (!node || node->m_iKind != NODE_KIND_MODEL || node->IsHidden())
            continue;
        auto* model = static_cast<ModelNode*>(node);
        if (model->m_Model.GetLoadedModel() && model->m_pWorldData)
            out.Add(model);
    }
    return out.Count();
}

// Tells whether a node of the given categories stands in the way of the brush. Nodes are first
// gathered by their boxes, then each capsule is tested against the brush's meshes. A given box
// replaces the brush's own for the first step, so a caller can ask about another place, but the
// meshes are tested where the shapes' own transforms put them.
bool TerrainWorld::TestBrushBlocked(Brush* brush, uint32_t mask, const BoundingBox* given)
{
    if (!m_opQuadTree)
        return false;
    const BoundingBox box = given ? *given : brush->m_WorldBox;
    QuadTreeObject* nodes[MAX_BLOCKING_NODES];
    int32_t count = 0;
    WalkAreas(
        box, brush->m_vCentre, nullptr, nullptr,
        [&](VisArea* area, uint32_t) {
            if (!area->KeepsObjects())
                return true;
            for (AreaLink* link = area->m_lNodes.Head(); link && count < MAX_BLOCKING_NODES; link = link->m_pNext) {
                NodeData* record = static_cast<NodeData*>(link->m_pObject);
                if ((record->m_Entry.m_dwCategoryMask & mask) && BoxesTouch(*record->m_Entry.m_pBounds, box))
                    nodes[count++] = &record->m_Entry;
            }
            return count < MAX_BLOCKING_NODES;
        },
        [&]() {
            count += m_opQuadTree->QueryBoxMasked(box, nodes + count, MAX_BLOCKING_NODES - count, TREE_LEVEL_OBJECTS,
                                                  mask);
        });
    if (count == 0 || brush->m_nShapes <= 0)
        return false;

    const int32_t stamp = FrameStamp();
    int32_t ids[4];
    for (int32_t i = 0; i < count; ++i) {
        Node* node = static_cast<Node*>(nodes[i]->m_pOwner);
        CollisionShape* shape = node->m_pShape;
        // Nodes with no shape, or with one that is not a capsule, cannot block. The class test
        // also has to precede the cast to CollisionCapsule.
        if (!shape || shape->m_ClassId != SHAPE_CAPSULE)
            continue;
        node->UpdateShapeTransform(stamp);
        CollisionCapsule* capsule = static_cast<CollisionCapsule*>(shape);
        const float radius = capsule->m_Radius;
        NodeAttachment* attachment = node->m_apAttachments[0];
        if (capsule->m_Axis == 1 && attachment && attachment->m_iKind == ATTACHMENT_ACTOR_PHYSICS) {
            // An actor's capsule is widened for this test to its larger horizontal radius: 0.3
            // with radii of 0.4, 0.9 and 0.35 becomes 0.4, as y is ignored. The capsule is never
            // made narrower.
            const Vec3& radii = static_cast<ActorPhysics*>(attachment)->m_vRadii;
            capsule->m_Radius = std::max(radius, std::max(radii.x, radii.z));
        }
        bool hit = false;
        for (int32_t s = 0; s < brush->m_nShapes && s < BRUSH_MAX_SHAPES && !hit; ++s) {
            const BrushShape& part = brush->m_aShapes[s];
            if (!part.mesh || part.mesh->m_ClassId != SHAPE_MESH)
                continue;
            // The collision call reads the placement from the mesh itself, so this part's world
            // matrix and its inverse must both be written before each test.
            part.mesh->m_World = part.world;
            part.mesh->m_InverseWorld = part.inverse;
            hit = CollideCapsuleShapeMesh(capsule, part.mesh, ids, 4) > 0;
        }
        // The capsule belongs to the node, so its radius is put back before the early return;
        // otherwise the widened one would remain after a hit.
        capsule->m_Radius = radius;
        if (hit)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Projectors

void TerrainWorld::LeaveSeenRooms(ProjectorPlacement* projector)
{
    // The links of the seen rooms sit in a fixed array that the next placement fills again from
    // the start. They must be out of their rooms' chains first, or a chain would run through a
    // link that is being reused.
    for (int32_t i = 0; i < projector->m_nSeen; ++i) {
        AreaLink& link = projector->m_aSeenLinks[i];
        if (link.m_pArea)
            link.m_pArea->RemoveProjector(&link);
    }
    projector->m_nSeen = 0;
}

// Takes the projector out of the seen rooms, its own room and the tree, in whichever of these it
// is.
void TerrainWorld::UnplaceProjector(ProjectorPlacement* projector)
{
    LeaveSeenRooms(projector);
    if (VisArea* own = projector->GetArea())
        own->RemoveProjector(&projector->m_OwnLink);
    if (projector->m_Entry.m_pTree)
        projector->m_Entry.m_pTree->Remove(&projector->m_Entry);
}

void TerrainWorld::PlaceProjector(ProjectorPlacement* projector)
{
    const bool spans = !(projector->m_dwFlags & ProjectorPlacement::NOT_PORTAL_SPANNING);
    if (spans)
        LeaveSeenRooms(projector);

    // Its own room: looked up again only when the position left it.
    VisArea* own = projector->GetArea();
    // With no own room the lookup runs each time, so a projector on open ground has its tree entry
    // updated at every placement. On entering a room the entry leaves the tree before the room
    // takes the link.
    if (!own || !own->Contains(projector->m_vPosition)) {
        VisArea* found = FindVisAreaAtPoint(projector->m_vPosition);
        if (own)
            own->RemoveProjector(&projector->m_OwnLink);
        if (found) {
            if (projector->m_Entry.m_pTree)
                projector->m_Entry.m_pTree->Remove(&projector->m_Entry);
            found->AddProjector(&projector->m_OwnLink);
        } else if (m_opQuadTree) {
            m_opQuadTree->Update(&projector->m_Entry);
        }
        own = found;
    }
    // The rooms beyond portals are found again even when the projector kept
    // its own room, so that a re-placed projector keeps lighting them.
    if (!spans || !m_opQuadTree)
        return;

    Camera* frustum = projector->m_pFrustum;
    const BoundingBox& box = projector->m_Box;
    // Portals count here whether they are open or shut, unlike in WalkAreas, so a projector also
    // joins rooms behind closed doors.
    auto seesThrough = [&](const uint16_t* indices, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            const Portal* portal = GetPortal(indices[i]);
            if (portal && BoxesTouch(portal->m_Bounds, box) &&
                (!frustum || frustum->IsBoxVisible(portal->m_Bounds, nullptr)))
                return true;
        }
        return false;
    };
    auto seesAnyPortal = [&](VisArea* area) {
        return seesThrough(area->GetPortals(), area->GetPortalCount()) ||
               seesThrough(area->GetExits(), area->GetExitCount());
    };
    // The own room counts towards MAX_ROOMS, which leaves one seen link fewer when there is one.
    // The join helper returns false once the last permitted link is used, and the loops below then
    // stop.
    const int32_t limit = own ? ProjectorPlacement::MAX_ROOMS - 1 : ProjectorPlacement::MAX_ROOMS;
    auto join = [&](VisArea* area) {
        AreaLink& link = projector->m_aSeenLinks[projector->m_nSeen++];
        area->AddProjector(&link);
        return projector->m_nSeen < limit;
    };

    QuadTreeObject* found[AREA_CANDIDATES];
    const int32_t n = m_opQuadTree->QueryBox(box, found, AREA_CANDIDATES, TREE_LEVEL_AREAS);
    if (own) {
        for (int32_t i = 0; i < n; ++i) {
            VisArea* area = static_cast<VisArea*>(found[i]->m_pOwner);
            if (area != own && area->Reaches(own->m_iIndex) && seesAnyPortal(area) && !join(area))
                return;
        }
        return;
    }
    // On open ground rooms are joined in two passes. The first takes rooms with an exit the
    // projector sees. The second takes rooms without exits, if a portal of theirs is seen and a
    // room from the first pass reaches them; skipping rooms with exits there also keeps a room
    // from being joined twice.
    for (int32_t i = 0; i < n; ++i) {
        VisArea* area = static_cast<VisArea*>(found[i]->m_pOwner);
        if (seesThrough(area->GetExits(), area->GetExitCount()) && !join(area))
            return;
    }
    // The number is fixed before the second pass, so rooms joined there do not admit further ones.
    const int32_t joined = projector->m_nSeen;
    if (joined == 0)
        return;
    for (int32_t i = 0; i < n; ++i) {
        VisArea* area = static_cast<VisArea*>(found[i]->m_pOwner);
        if (area->GetExitCount() > 0 || !seesThrough(area->GetPortals(), area->GetPortalCount()))
            continue;
        bool admitted = false;
        for (int32_t j = 0; j < joined && !admitted; ++j)
            admitted = projector->m_aSeenLinks[j].m_pArea->Reaches(area->m_iIndex);
        if (admitted && !join(area))
            return;
    }
}

bool TerrainWorld::PointInAnyVisArea(const Vec3* point)
{
    return FindVisAreaAtPoint(*point) != nullptr;
}

// A coarse test against the rooms' tree entries without asking Contains, so it can be true for a
// box that lies in no room's exact volume.
bool TerrainWorld::BoxTouchesVisArea(const BoundingBox* box)
{
    return m_opQuadTree && m_opQuadTree->AnyInBox(*box, TREE_LEVEL_AREAS);
}

// The geometry a decal may lie on.
int32_t TerrainWorld::GatherDecalCandidates(const BoundingBox& box, QuadTreeObject** entries, TerrainLeaf** leaves,
                                            int32_t* leafCount)
{
    *leafCount = 0;
    if (!m_opQuadTree)
        return 0;
    QuadTreeObject* areas[DECAL_MAX_AREAS];
    const int32_t areaCount = m_opQuadTree->QueryBox(box, areas, DECAL_MAX_AREAS, TREE_LEVEL_AREAS);
    if (m_opTerrain)
        *leafCount = std::max(0, m_opTerrain->CollectLeavesInBox(box, DECAL_MAX_LEAVES, leaves));
    int32_t count = m_opQuadTree->QueryBoxMasked(box, entries, DECAL_MAX_ENTRIES, TREE_LEVEL_OBJECTS, 1);

    // Rooms are taken here by the box alone, without portals. The stamp is for brushes linked in
    // two rooms; brushes from the tree query above are in no room and need none.
    const uint32_t stamp = AdvanceBrushStamp();
    for (int32_t a = 0; a < areaCount; ++a) {
        auto* area = static_cast<VisArea*>(areas[a]->m_pOwner);
        if (!area || !area->KeepsObjects())
            continue;
        for (AreaLink* link = area->m_lBrushes.Head(); link; link = link->m_pNext) {
            auto* brush = static_cast<Brush*>(link->m_pObject);
            if (brush->m_dwBrushMark == stamp)
                continue;
            const bool overlaps = BoxesTouch(brush->m_WorldBox, box);
            // With the array full, the first brush that would need a slot ends this room's chain.
            // Brushes that do not overlap are still passed over, as they cost no space.
            if (overlaps && count >= DECAL_MAX_ENTRIES)
                break;
            brush->m_dwBrushMark = stamp;
            if (overlaps)
                entries[count++] = &brush->m_Entry;
        }
    }
    return count;
}

}  // namespace Vask
