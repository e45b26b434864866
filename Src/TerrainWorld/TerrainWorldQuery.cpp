// The object searches of the world's query service: the nodes in a box
// through the rooms the box reaches, the owners of plain nodes in a box, and
// the nodes within reach of a point through portals that a pass function
// lets through, with the distance travelled to each.
#include "TerrainWorld/TerrainWorldQuery.h"

#include "TerrainWorld/TerrainWorld.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// Fills the caller's array with what the world's quad tree and the rooms' own node lists hold near
// a box or a point, and returns the count. Each search first passes SearchTree, which limits the
// result size. ObjectsInSphere runs in stages: rooms reached through portals from the start, then
// the objects outside, then rooms entered from outside, with RunPortalSearch working off a queue
// that PassPortals refills. The searches share m_apEntries, which each tree query overwrites, and
// marks on rooms and portals that count only while they equal the current query stamp. The stamp
// must therefore be advanced before any mark is set or compared.
constexpr int32_t SPHERE_START_CANDIDATES = 64;
constexpr int32_t SPHERE_OUTSIDE_AREAS = 64;
constexpr int32_t BOX_AREA_CANDIDATES = 8;

// Zeroes the ignored node's category mask for the length of a search and puts
// it back however the search returns.
class IgnoredNode {
public:
    // A category mask of zero fails every test against a search mask, so the node drops out
    // without a separate comparison in the loops. A null node makes the object do nothing.
    IgnoredNode(TerrainWorld* world, Node* node) : m_pRecord(node ? world->GetNodeData(node) : nullptr)
    {
        if (m_pRecord) {
            m_dwMask = m_pRecord->m_Entry.m_dwCategoryMask;
            m_pRecord->m_Entry.m_dwCategoryMask = 0;
        }
    }
    ~IgnoredNode()
    {
        if (m_pRecord)
            m_pRecord->m_Entry.m_dwCategoryMask = m_dwMask;
    }
    // A copy would write the mask back when it was destroyed, perhaps while the search was still
    // running.
    IgnoredNode(const IgnoredNode&) = delete;
    IgnoredNode& operator=(const IgnoredNode&) = delete;

private:
    NodeData* m_pRecord;
    uint32_t m_dwMask = 0;
};

BoundingBox BoxAroundPoint(const Vec3& c, float r)
{
    return BoundingBox{{c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}};
}

}  // namespace

TerrainWorldQuery::TerrainWorldQuery()
{
    m_aExits.Reserve(32);
}

// Null means that there is nothing to search or no room for results, and the callers then return
// 0. Otherwise max is lowered in place to MAX_ENTRIES, the capacity the searches give for
// m_apEntries.
QuadTree* TerrainWorldQuery::SearchTree(int32_t& max) const
{
    QuadTree* tree = m_opWorld ? m_opWorld->m_opQuadTree.get() : nullptr;
    if (!tree || max <= 0)
        return nullptr;
    max = std::min(max, MAX_ENTRIES);
    return tree;
}

// The queue is a ring: with a size of 8, head 6 and 3 records waiting, the next goes in slot (6 +
// 3) % 8 = 1. A full queue stores nothing and returns false. Only the pointer to the point is
// kept, so the point must outlive the search.
bool TerrainWorldQuery::Enqueue(VisArea* area, float remaining, const Vec3* point)
{
    if (m_nQueueCount >= QUEUE_SIZE)
        return false;
    m_aQueue[(m_nQueueHead + m_nQueueCount) % QUEUE_SIZE] = QueueRecord{area, remaining, point};
    ++m_nQueueCount;
    return true;
}

// There is no test for an empty queue, so the caller must check m_nQueueCount first.
TerrainWorldQuery::QueueRecord TerrainWorldQuery::Dequeue()
{
    const QueueRecord record = m_aQueue[m_nQueueHead];
    m_nQueueHead = m_nQueueHead == QUEUE_SIZE - 1 ? 0 : m_nQueueHead + 1;
    --m_nQueueCount;
    return record;
}

int32_t TerrainWorldQuery::TakeAreaNodes(VisArea* area, const BoundingBox& box, uint32_t mask, Node** out,
                                         int32_t count, int32_t max, const Vec3* from, float extra, float* distances)
{
    if (!area->KeepsObjects())
        return count;
    // Appends after the count results already there and stops at max, so successive rooms can
    // share one output array.
    for (AreaLink* link = area->m_lNodes.Head(); link && count < max; link = link->m_pNext) {
        const NodeData* record = static_cast<const NodeData*>(link->m_pObject);
        const QuadTreeObject& entry = record->m_Entry;
        if (!(entry.m_dwCategoryMask & mask) || !BoxesTouch(*entry.m_pBounds, box))
            continue;
        Node* node = static_cast<Node*>(entry.m_pOwner);
        // Here extra is the distance already spent on reaching the point. With radius 10 and 6
        // left at a portal, extra is 4, and a node 3 from the portal's centre gets 7. The point
        // may be null when no distances are wanted.
        if (distances)
            distances[count] = std::max(0.0f, Distance(*from, node->GetWorldPosition()) + extra);
        out[count++] = node;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Nodes in a box

int32_t TerrainWorldQuery::ObjectsInBox(const BoundingBox* box, Node** out, int32_t max, int32_t mask, Node* ignore,
                                        bool plainNodes)
{
    TerrainWorld* world = m_opWorld;
    QuadTree* tree = SearchTree(max);
    if (!tree)
        return 0;
    const IgnoredNode ignored(world, ignore);

    const Vec3 c = BoxCentre(*box);
    // A fresh stamp makes portal marks left by earlier searches count as unset.
    const uint32_t stamp = world->AdvanceQueryStamp();
    const int32_t areas = tree->QueryBox(*box, m_apEntries, MAX_ENTRIES, TREE_LEVEL_AREAS);
    const uint32_t nodeMask = static_cast<uint32_t>(mask) & ~static_cast<uint32_t>(QUERY_MASK_LEVEL);
    // Becomes true once an exit of some room meets the box, which means that objects outside the
    // rooms must be searched too.
    bool outside = false;
    int32_t count = 0;

    auto exitTouches = [&](VisArea* area) {
        const uint16_t* exits = area->GetExits();
        for (int32_t i = 0; i < area->GetExitCount(); ++i) {
            const Portal* portal = world->GetPortal(exits[i]);
            if (portal && BoxesTouch(portal->m_Bounds, *box))
                return true;
        }
        return false;
    };
    for (int32_t a = 0; a < areas; ++a) {
        VisArea* area = static_cast<VisArea*>(m_apEntries[a]->m_pOwner);
        bool take;
        if (area->Contains(c)) {
            // The room holding the box's centre is taken whatever its portals say, so its exits
            // matter only while outside is still undecided.
            if (!outside && exitTouches(area))
                outside = true;
            take = true;
        } else {
            const bool reached = exitTouches(area);
            outside = outside || reached;
            // Without QUERY_OPTION_REACHED_ROOMS every room the tree returns is taken. With it, a
            // room needs an exit or an open portal that meets the box.
            take = reached || !(m_dwOptions & QUERY_OPTION_REACHED_ROOMS);
            if (!take) {
                const uint16_t* portals = area->GetPortals();
                for (int32_t i = 0; i < area->GetPortalCount() && !take; ++i) {
                    Portal* portal = world->GetPortal(portals[i]);
                    if (portal && portal->IsOpen() &&
                        (portal->m_dwQueryMark == stamp || BoxesTouch(portal->m_Bounds, *box))) {
                        // A portal is first marked after passing the box test, so the room on its
                        // other side can accept it without testing again.
                        portal->m_dwQueryMark = stamp;
                        take = true;
                    }
                }
            }
        }
        if (take)
            count = TakeAreaNodes(area, *box, nodeMask, out, count, max, nullptr, 0.0f, nullptr);
    }

    if (areas > 0 && !outside) {
        // This overwrites m_apEntries, which is possible only because the loop over the rooms has
        // finished with it.
        const int32_t n = tree->QueryPoint(c, m_apEntries, BOX_AREA_CANDIDATES, TREE_LEVEL_AREAS, 0xFFFFFFFFu);
        bool inside = false;
        for (int32_t i = 0; i < n && !inside; ++i)
            inside = static_cast<VisArea*>(m_apEntries[i]->m_pOwner)->Contains(c);
        if (inside) {
            // The centre is in a room and no exit meets the box, so the objects outside are left
            // out and only plain nodes are added.
            if (plainNodes && count < max) {
                const int32_t found = tree->QueryBoxMasked(*box, m_apEntries, max - count, TREE_LEVEL_PLAIN, nodeMask);
                for (int32_t i = 0; i < found; ++i)
                    // Only nodes go out: the trigger entries of the level have no node.
                    if (m_apEntries[i]->m_dwTypeMask != ENTRY_MASK_TRIGGER)
                        out[count++] = static_cast<Node*>(m_apEntries[i]->m_pOwner);
            }
            return count;
        }
    }
    // Reached when no room was found, an exit meets the box, or the centre lies in no room. Asking
    // for max - count entries keeps the results within the caller's array.
    if (count < max) {
        const int32_t found = plainNodes ? tree->QueryBoxMaskedTwoLevels(*box, m_apEntries, max - count,
                                                                         TREE_LEVEL_OBJECTS, TREE_LEVEL_PLAIN, nodeMask)
                                         : tree->QueryBoxMasked(*box, m_apEntries, max - count, TREE_LEVEL_OBJECTS,
                                                                nodeMask);
        for (int32_t i = 0; i < found; ++i)
            if (m_apEntries[i]->m_dwTypeMask != ENTRY_MASK_TRIGGER)
                out[count++] = static_cast<Node*>(m_apEntries[i]->m_pOwner);
    }
    return count;
}

// Owners go out untyped, and trigger entries are not filtered as in ObjectsInBox, so a caller must
// not assume that each one is a Node. The mask is used whole, including the QUERY_MASK_LEVEL bit.
int32_t TerrainWorldQuery::ObjectIdsInBox(const BoundingBox* box, void** out, int32_t max, int32_t mask)
{
    QuadTree* tree = SearchTree(max);
    if (!tree)
        return 0;
    const int32_t n = tree->QueryBoxMasked(*box, m_apEntries, max, TREE_LEVEL_PLAIN,
                                           static_cast<uint32_t>(mask));
    for (int32_t i = 0; i < n; ++i)
        out[i] = m_apEntries[i]->m_pOwner;
    return n;
}

// ---------------------------------------------------------------------------
// Nodes within reach through portals

int32_t TerrainWorldQuery::RunPortalSearch(uint32_t mask, PortalPassFunc pass, Node** out, int32_t count,
                                           int32_t max, float radius, float* distances, bool collectExits)
{
    TerrainWorld* world = m_opWorld;
    // Reads the stamp without advancing it, so the marks set by ObjectsInSphere and by an earlier
    // pass still hold.
    const uint32_t stamp = world->m_dwQueryStamp;
    const uint32_t treeStamp = world->m_opQuadTree->m_dwStamp;
    while (m_nQueueCount > 0) {
        const QueueRecord record = Dequeue();
        VisArea* area = record.area;
        // Puts the tree's current stamp on the searched room's entry, the stamp that the Continue
        // queries in ObjectsInSphere run under.
        area->m_Entry.m_dwQueryStamp = treeStamp;
        const BoundingBox reach = BoxAroundPoint(*record.point, record.remaining);
        // The box shrinks with the reach left, while radius minus that reach is passed on as the
        // distance already travelled.
        count = TakeAreaNodes(area, reach, mask, out, count, max, record.point, radius - record.remaining, distances);
        if (count >= max)
            return max;
        PassPortals(record, reach, pass, stamp, collectExits);
    }
    return count;
}

// Tries each portal of one room and queues the rooms beyond those that pass lets through. The pass
// function gets the point reached, the portal's centre, whether it is closed, and the remaining
// reach, which it may change.
void TerrainWorldQuery::PassPortals(const QueueRecord& record, const BoundingBox& reach, PortalPassFunc pass,
                                    uint32_t stamp, bool collectExits)
{
    TerrainWorld* world = m_opWorld;
    VisArea* area = record.area;
    const uint16_t* portals = area->GetPortals();
    for (int32_t i = 0; i < area->GetPortalCount(); ++i) {
        const Portal* portal = world->GetPortal(portals[i]);
        VisArea* other = portal ? portal->GetOtherArea(area) : nullptr;
        // A marked room is already queued or searched, so going back and circling are ruled out.
        // The first portal let through settles the reach for a room; later ones are not compared.
        if (!other || other->m_dwQueryMark == stamp || !BoxesTouch(portal->m_Bounds, reach))
            continue;
        float remaining = record.remaining;
        if (pass(record.point, &portal->m_vCentre, portal->IsClosedForSearch(), &remaining)) {
            // Marked only after pass agrees, so a room refused at one portal can still be entered
            // by another.
            other->m_dwQueryMark = stamp;
            Enqueue(other, remaining, &portal->m_vCentre);
        }
    }
    if (!collectExits)
        return;
    const uint16_t* exits = area->GetExits();
    for (int32_t i = 0; i < area->GetExitCount(); ++i) {
        const Portal* portal = world->GetPortal(exits[i]);
        if (!portal || !BoxesTouch(portal->m_Bounds, reach))
            continue;
        // Each portal starts from its own copy, or the reach spent at one would be missing at the
        // next.
        float remaining = record.remaining;
        if (pass(record.point, &portal->m_vCentre, portal->IsClosedForSearch(), &remaining))
            m_aExits.Add(Exit{remaining, &portal->m_vCentre});
    }
}

int32_t TerrainWorldQuery::ObjectsInSphere(const Vec3* centre, float radius, Node** out, int32_t max, int32_t mask,
                                           PortalPassFunc pass, Node* ignore, float* distances)
{
    TerrainWorld* world = m_opWorld;
    QuadTree* tree = SearchTree(max);
    if (!tree)
        return 0;
    const uint32_t nodeMask = static_cast<uint32_t>(mask) & ~static_cast<uint32_t>(QUERY_MASK_LEVEL);
    const IgnoredNode ignored(world, ignore);

    VisArea* start = nullptr;
    const int32_t n = tree->QueryPoint(*centre, m_apEntries, SPHERE_START_CANDIDATES, TREE_LEVEL_AREAS, 0xFFFFFFFFu);
    // The tree only offers candidates for the point; Contains decides which room really holds it.
    for (int32_t i = 0; i < n && !start; ++i) {
        VisArea* area = static_cast<VisArea*>(m_apEntries[i]->m_pOwner);
        if (area->Contains(*centre))
            start = area;
    }

    const uint32_t stamp = world->AdvanceQueryStamp();
    tree->AdvanceStamp();
    // A search that filled its output may have left records waiting, so the queue is emptied
    // before use.
    m_nQueueHead = 0;
    m_nQueueCount = 0;
    m_aExits.Reset();
    int32_t count = 0;

    BoundingBox boxes[3];
    int32_t nBoxes = 0;
    if (start) {
        start->m_dwQueryMark = stamp;
        Enqueue(start, radius, centre);
        count = RunPortalSearch(nodeMask, pass, out, count, max, radius, distances, true);
        if (count >= max)
            return max;
        // No exit was reached, so nothing outside can be reached either.
        if (m_aExits.Count() == 0)
            return count;
        // Up to three exits get a box each, which is what the array of three allows. From four on,
        // a single box around them all replaces them.
        if (m_aExits.Count() < 4) {
            for (const Exit& exit : m_aExits)
                boxes[nBoxes++] = BoxAroundPoint(*exit.point, exit.remaining);
        } else {
            BoundingBox all = BoxAroundPoint(*m_aExits[0].point, m_aExits[0].remaining);
            for (const Exit& exit : m_aExits) {
                BoxTakeIn(all, BoxAroundPoint(*exit.point, exit.remaining));
            }
            boxes[nBoxes++] = all;
        }
    } else {
        boxes[nBoxes++] = BoxAroundPoint(*centre, radius);
    }

    for (int32_t b = 0; b < nBoxes && count < max; ++b) {
        const BoundingBox& box = boxes[b];
        const Vec3 boxCentre = BoxCentre(box);
        // For a single exit, half equals the reach left there: with radius 10 and 6 left, the box
        // is 12 wide, half is 6, and 4 is added as distance travelled. A box around the centre
        // itself adds 0.
        const float half = std::max(box.max.x - box.min.x, box.max.z - box.min.z) * 0.5f;
        const int32_t found = tree->QueryBoxMaskedContinue(box, m_apEntries, max - count, TREE_LEVEL_OBJECTS, nodeMask);
        for (int32_t i = 0; i < found; ++i) {
            Node* node = static_cast<Node*>(m_apEntries[i]->m_pOwner);
            if (distances)
                distances[count] = std::max(0.0f, Distance(boxCentre, node->GetWorldPosition()) + radius - half);
            out[count++] = node;
        }
        if (count >= max)
            return max;
    }

    // One box around the whole outside reach is used to find rooms that can be entered from there.
    BoundingBox around = boxes[0];
    for (int32_t b = 1; b < nBoxes; ++b)
        BoxTakeIn(around, boxes[b]);
    const int32_t areas = tree->QueryBoxContinue(around, m_apEntries, SPHERE_OUTSIDE_AREAS, TREE_LEVEL_AREAS);
    for (int32_t a = 0; a < areas; ++a) {
        VisArea* area = static_cast<VisArea*>(m_apEntries[a]->m_pOwner);
        const Portal* best = nullptr;
        // Starting below zero lets an exit that leaves exactly 0 still be chosen.
        float bestRemaining = -1.0f;
        const uint16_t* exits = area->GetExits();
        for (int32_t i = 0; i < area->GetExitCount(); ++i) {
            const Portal* portal = world->GetPortal(exits[i]);
            if (!portal || !BoxesTouch(portal->m_Bounds, around))
                continue;
            // Exits are tried straight from the centre with the full radius, and the one leaving
            // the most reach wins: of 3 and 5 left, the room starts with 5.
            float remaining = radius;
            if (pass(centre, &portal->m_vCentre, portal->IsClosedForSearch(), &remaining) && remaining > bestRemaining) {
                best = portal;
                bestRemaining = remaining;
            }
        }
        if (best) {
            // The mark stops PassPortals from queuing this room again through a neighbour.
            area->m_dwQueryMark = stamp;
            Enqueue(area, bestRemaining, &best->m_vCentre);
        }
    }
    // Exits are not collected this time, so the search does not go outside again. With an empty
    // queue the count comes back unchanged.
    return RunPortalSearch(nodeMask, pass, out, count, max, radius, distances, false);
}

}  // namespace Vask
