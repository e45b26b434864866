// How far a sound travels between two points through the rooms and portals
// of the level: a breadth-first walk over the rooms from the one room end,
// the pass function taking its toll at every portal, until the other end's
// room (or, for an outdoor end, a way out) is reached.
#include "TerrainWorld/TerrainWorld.h"

#include <algorithm>

namespace Vask {

namespace {

BoundingBox ReachBox(const Vec3& p, float r)
{
    return BoundingBox{{p.x - r, p.y - r, p.z - r}, {p.x + r, p.y + r, p.z + r}};
}

}  // namespace

VisArea* TerrainWorldQuery::ResolveArea(const Vec3& point, VisArea* area)
{
    if (area == NoVisArea())
        return nullptr;
    if (area)
        return area;
    QuadTree* tree = m_opWorld ? m_opWorld->m_opQuadTree.get() : nullptr;
    if (!tree)
        return nullptr;
    const int32_t n = tree->QueryPoint(point, m_apEntries, MAX_ENTRIES, TREE_LEVEL_AREAS, 0xFFFFFFFFu);
    for (int32_t i = 0; i < n; ++i) {
        VisArea* candidate = static_cast<VisArea*>(m_apEntries[i]->m_pOwner);
        if (candidate->Contains(point))
            return candidate;
    }
    return nullptr;
}

float TerrainWorldQuery::PathDistance(const Vec3* from, const Vec3* to, float maxDistance, PortalPassFunc pass,
                                      VisArea* fromArea, VisArea* toArea)
{
    const float straight = Distance(*from, *to);
    if (straight > maxDistance)
        return maxDistance;
    VisArea* a = ResolveArea(*from, fromArea);
    VisArea* b = ResolveArea(*to, toArea);
    if (a == b)
        return straight;

    TerrainWorld* world = m_opWorld;
    if (!world || !world->m_opQuadTree)
        return straight;
    const uint32_t stamp = world->AdvanceQueryStamp();
    const uint32_t treeStamp = world->m_opQuadTree->AdvanceStamp();
    m_nQueueHead = 0;
    m_nQueueCount = 0;
    m_aExits.Reset();

    // The search always starts inside a room; an outdoor start becomes the
    // search for a way out towards it.
    if (!a) {
        a = b;
        b = nullptr;
        std::swap(from, to);
    }
    a->m_dwQueryMark = stamp;
    Enqueue(a, maxDistance, from);

    while (m_nQueueCount > 0) {
        const QueueRecord record = Dequeue();
        VisArea* area = record.area;
        const float r = record.remaining;
        area->m_Entry.m_dwQueryStamp = treeStamp;
        const BoundingBox reach = ReachBox(*record.point, r);
        if (area == b && area->KeepsObjects()) {
            const float d = Distance(*record.point, *to);
            return d > r ? maxDistance : d + (maxDistance - r);
        }
        PassPortals(record, reach, pass, stamp, b == nullptr);
    }

    float result = maxDistance;
    for (const Exit& exit : m_aExits) {
        const float d = Distance(*exit.point, *to);
        if (d <= exit.remaining)
            result = std::min(result, d + (maxDistance - exit.remaining));
    }
    return result;
}

}  // namespace Vask
