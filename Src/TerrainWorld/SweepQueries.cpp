// The swept-sphere and swept-ellipsoid queries of the world's query service:
// the physics layer's candidate and triangle gatherings around the swept box,
// then one straight sweep of the world's ellipsoid collider. The sphere's
// sweep also asks a node filter about the registered nodes with collision
// shapes in the box, and can tell whether the segment crosses a portal of the
// rooms around it.
#include "TerrainWorld/TerrainWorld.h"

#include "Physics/NodeFilter.h"

#include <algorithm>

namespace Vask {

namespace {

// The room search at the start point takes at most this many quad-tree entries. It shares
// m_apEntries with the later box query, so the room must be picked before that query overwrites
// them.
constexpr int32_t SWEEP_START_CANDIDATES = 8;

// Grows the segment's box by the radii on each axis, whichever way the sweep runs: from x 10 to x
// 0 with radius 2 it spans -2 to 12.
BoundingBox SweptBox(const Vec3& start, const Vec3& end, const Vec3& radii)
{
    return BoundingBox{{std::min(start.x, end.x) - radii.x, std::min(start.y, end.y) - radii.y,
                        std::min(start.z, end.z) - radii.z},
                       {std::max(start.x, end.x) + radii.x, std::max(start.y, end.y) + radii.y,
                        std::max(start.z, end.z) + radii.z}};
}

}  // namespace

// Shared end of both sweeps. The caller must first set the collider's radii, zero its triangle
// count and fill m_apFloodAreas, since this only adds the rooms' candidates to those already
// gathered. With no triangles in the box it returns true with the end as the result.
bool TerrainWorldQuery::SweepTriangles(const BoundingBox& box, const Vec3& start, const Vec3& end, uint32_t mask,
                                       Vec3* out)
{
    WorldPhysics& physics = m_opWorld->m_physics;
    if (physics.m_nFloodAreas > 0) {
        physics.AppendAreaCandidates(box, mask, false);
        if (m_bPortalTest) {
            m_bCrossedPortal = false;
            // The straight path is tested, not the swept volume, so a sphere that only brushes a
            // portal with its side does not count as crossing.
            const RaySegment seg(start, end - start, 1.0f);
            for (int32_t a = 0; a < physics.m_nFloodAreas && !m_bCrossedPortal; ++a) {
                VisArea* area = physics.m_apFloodAreas[a];
                // Exits and portals are walked alike; the flag in each loop condition ends the
                // search at the first one crossed.
                const uint16_t* lists[2] = {area->GetExits(), area->GetPortals()};
                const int32_t counts[2] = {area->GetExitCount(), area->GetPortalCount()};
                for (int32_t l = 0; l < 2 && !m_bCrossedPortal; ++l)
                    for (int32_t i = 0; i < counts[l] && !m_bCrossedPortal; ++i) {
                        const Portal* portal = m_opWorld->GetPortal(lists[l][i]);
                        m_bCrossedPortal = portal && seg.Crosses(portal->m_Bounds);
                    }
            }
        }
    }
    *out = end;
    // Options of all ones mean no filtering, so the plain gathering is used.
    const bool gathered = m_dwOptions == 0xFFFFFFFFu ? physics.GatherTrianglesInBox(box)
                                                      : physics.GatherTrianglesInBoxFiltered(box, m_dwOptions);
    if (!gathered)
        return true;
    // Must follow the gathering, which supplies the triangles, and precede the sweep. The sweep is
    // given *out, which already holds the wanted end.
    physics.m_ellipsoidCollider.ToEllipsoidSpace();
    return physics.m_ellipsoidCollider.Sweep(start, *out);
}

// Returns true when neither the triangles nor the filter stop the sphere. The rooms are narrowed
// to those the box can reach through portals, so geometry behind a closed wall is left out.
bool TerrainWorldQuery::SweepSphere(float radius, const Vec3* start, const Vec3* end, Vec3* out, int32_t mask,
                                    NodeFilter* filter)
{
    TerrainWorld* world = m_opWorld;
    QuadTree* tree = world ? world->m_opQuadTree.get() : nullptr;
    // Without a quad tree there is no level to hit, and the sweep succeeds at its end.
    if (!tree) {
        *out = *end;
        return true;
    }
    WorldPhysics& physics = world->m_physics;
    const BoundingBox box = SweptBox(*start, *end, Vec3{radius, radius, radius});
    // The collider and the lists belong to the world's physics and are reused by each query, so
    // what the last one left is reset here.
    physics.m_ellipsoidCollider.SetRadius(radius);
    physics.m_ellipsoidCollider.m_nTriangles = 0;
    physics.m_nShapeNodes = 0;

    VisArea* startArea = nullptr;
    const int32_t atStart = tree->QueryPoint(*start, m_apEntries, SWEEP_START_CANDIDATES, TREE_LEVEL_AREAS,
                                             0xFFFFFFFFu);
    // The tree only offers candidates; Contains decides, and the first room that holds the start
    // wins.
    for (int32_t i = 0; i < atStart && !startArea; ++i) {
        VisArea* area = static_cast<VisArea*>(m_apEntries[i]->m_pOwner);
        if (area->Contains(*start))
            startArea = area;
    }

    // The rooms around the box: the start room, and each other room that the
    // box reaches through one of its portals. An exit in the box opens the
    // sweep to the open ground.
    const int32_t found = tree->QueryBox(box, m_apEntries, WorldPhysics::MAX_FLOOD_AREAS, TREE_LEVEL_AREAS);
    // A start outside the rooms found counts as open ground from the beginning.
    bool open = startArea == nullptr;
    auto touches = [&](const uint16_t* indices, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const Portal* portal = world->GetPortal(indices[i]);
            if (portal && BoxesTouch(portal->m_Bounds, box))
                return true;
        }
        return false;
    };
    // Cannot overflow: the query above returns no more than MAX_FLOOD_AREAS entries.
    VisArea* kept[WorldPhysics::MAX_FLOOD_AREAS];
    int32_t nKept = 0;
    for (int32_t i = 0; i < found; ++i) {
        VisArea* area = static_cast<VisArea*>(m_apEntries[i]->m_pOwner);
        const bool exitTouches = touches(area->GetExits(), area->GetExitCount());
        if (area != startArea && !touches(area->GetPortals(), area->GetPortalCount()) && !exitTouches)
            continue;
        open = open || exitTouches;
        kept[nKept++] = area;
    }
    // Moves the start room to the front and keeps the order of the others: {A, B, S, C} becomes
    // {S, A, B, C}.
    if (startArea && nKept > 1) {
        VisArea** at = std::find(kept, kept + nKept, startArea);
        if (at != kept + nKept)
            std::rotate(kept, at, at + 1);
    }

    if (open) {
        physics.GatherCandidatesInBox(box, static_cast<uint32_t>(mask), false);
    } else {
        // A sweep closed in by rooms skips the world gathering, so the counts are zeroed by hand;
        // otherwise the rooms' candidates would be added to those of an earlier query.
        physics.m_nCollisionLeaves = 0;
        physics.m_nVegetationHits = 0;
        physics.m_nQueryResults = 0;
    }
    std::copy(kept, kept + nKept, physics.m_apFloodAreas);
    physics.m_nFloodAreas = nKept;

    if (!SweepTriangles(box, *start, *end, static_cast<uint32_t>(mask), out))
        return false;
    if (filter) {
        // The value passes from node to node. It begins true only on open ground; inside closed
        // rooms the first node refuses the sweep unless TestSweep sets it.
        bool passes = open;
        for (int32_t i = 0; i < physics.m_nShapeNodes; ++i)
            if (filter->TestSweep(physics.m_apShapeNodes[i], radius, *start, *out, &passes) || !passes)
                return false;
    }
    return true;
}

// Simpler than SweepSphere: it takes the world's candidates and each room the box query finds,
// without looking at portals or asking a filter.
bool TerrainWorldQuery::SweepEllipsoid(const Vec3* radii, const Vec3* start, const Vec3* end, Vec3* out,
                                       int32_t mask, intptr_t /*unused*/)
{
    TerrainWorld* world = m_opWorld;
    QuadTree* tree = world ? world->m_opQuadTree.get() : nullptr;
    if (!tree) {
        *out = *end;
        return true;
    }
    WorldPhysics& physics = world->m_physics;
    const BoundingBox box = SweptBox(*start, *end, *radii);
    physics.GatherCandidatesInBox(box, static_cast<uint32_t>(mask), false);
    physics.m_ellipsoidCollider.SetRadii(*radii);
    physics.m_ellipsoidCollider.m_nTriangles = 0;
    physics.m_nShapeNodes = 0;
    const int32_t found = tree->QueryBox(box, m_apEntries, WorldPhysics::MAX_FLOOD_AREAS, TREE_LEVEL_AREAS);
    for (int32_t i = 0; i < found; ++i)
        physics.m_apFloodAreas[i] = static_cast<VisArea*>(m_apEntries[i]->m_pOwner);
    physics.m_nFloodAreas = found;
    return SweepTriangles(box, *start, *end, static_cast<uint32_t>(mask), out);
}

}  // namespace Vask
