/*
 * Answers whether a point lies in a room and keeps the room's lists of portals, brushes and
 * projectors. A room is filled first: AllocatePortalLists fixes the layout that AddPortal then
 * fills, and InsertIntoQuadTree comes after that because it reads the exit count. Portal and
 * member lists start in arrays inside the object and move to the heap when they outgrow them, with
 * one pointer naming the array in use. Objects placed in the room hang in chains through their own
 * links, which the collecting methods walk to fill a caller's array.
 */
#include "TerrainWorld/VisArea.h"

#include "RenderSystem/Texture.h"
#include "TerrainWorld/Brush.h"
#include "TerrainWorld/WorldRecords.h"

namespace Vask {

// The entry holds the address of this room and of its bounds, so a room must not move once it is
// made.
VisArea::VisArea()
{
    m_Entry.m_iKind = VISAREA_ENTRY_KIND;
    m_Entry.m_pOwner = this;
    m_Entry.m_pBounds = &m_Bounds;
}

VisArea::~VisArea()
{
    // Gives back this room's own reference; a neighbouring room may share the texture and hold
    // another.
    if (m_pVolumeTexture)
        m_pVolumeTexture->Release();
    // The tree points at the entry inside this object, so it must let go before the memory does.
    if (m_Entry.m_pTree)
        m_Entry.m_pTree->Remove(&m_Entry);
}

// Walks from node 0, taking the back child for points behind the plane and the front child
// otherwise, until a node settles inside or outside.
bool VisArea::Contains(const Vec3& p) const
{
    if (m_nNodes <= 0)
        return false;
    int32_t index = 0;
    // A tree that points back at a node it has passed would loop for ever:
    // no walk is longer than the node count.
    for (int32_t steps = 0; steps <= m_nNodes; ++steps) {
        const VisAreaBspNode& node = m_pNodes[index];
        if (!node.noBox && !BoxContains(node.box, p))
            return false;
        if (node.plane >= m_nPlanes)
            return false;
        const VisAreaPlane& plane = m_pPlanes[node.plane];
        // With normal (1, 0, 0) and d -5, a point at x 3 gives -2 and goes to the back, x 7 gives
        // 2 and goes to the front. A point on the plane counts as front.
        const float distance = plane.normal.x * p.x + plane.normal.y * p.y + plane.normal.z * p.z + plane.d;
        if (distance < 0.0f) {
            if (node.back == VISAREA_BSP_INSIDE)
                return true;
            index = node.back;
        } else {
            if (node.frontIsOutside)
                return false;
            index = node.front;
        }
        if (index >= m_nNodes)
            return false;
    }
    return false;
}

bool VisArea::InsertIntoQuadTree(QuadTree* tree)
{
    m_Entry.m_iKind = VISAREA_ENTRY_KIND;
    m_Entry.m_dwTypeMask = m_nExits > 0 ? VISAREA_ENTRY_HAS_EXITS : 0;
    m_Entry.m_dwCategoryMask = 0xFFFFFFFFu;
    m_Entry.m_pOwner = this;
    m_Entry.m_pBounds = &m_Bounds;
    return tree && tree->Insert(&m_Entry, 3);
}

// The exits start right after the room kept for inner portals: 5 inner and 2 exits use slots 0 to
// 4 and 5 to 6 of the eight inline ones, while 6 and 4 need a heap array of 10. Earlier lists are
// dropped.
void VisArea::AllocatePortalLists(int32_t inner, int32_t exits)
{
    m_pOwnedPortalIndices.reset();
    m_pPortalIndices = m_aInlinePortals;
    inner = inner > 0 ? inner : 0;
    exits = exits > 0 ? exits : 0;
    if (inner + exits > INLINE_PORTALS) {
        m_pOwnedPortalIndices = std::make_unique<uint16_t[]>(inner + exits);
        m_pPortalIndices = m_pOwnedPortalIndices.get();
    }
    m_nPortalRoom = inner;
    m_nExitRoom = exits;
    m_nPortals = 0;
    m_nExits = 0;
}

void VisArea::AddPortal(uint16_t index, bool exit)
{
    // Indices beyond the room set aside are dropped, so inner portals cannot run into the exits.
    if (exit) {
        if (m_nExits < m_nExitRoom)
            m_pPortalIndices[m_nPortalRoom + m_nExits++] = index;
    } else if (m_nPortals < m_nPortalRoom) {
        m_pPortalIndices[m_nPortals++] = index;
    }
}

void VisArea::ReserveMemberBrushes(int32_t count)
{
    if (count <= m_nMemberRoom)
        return;
    // The old array is copied before the new owner replaces it, which frees it if it was on the
    // heap.
    auto members = std::make_unique<Brush*[]>(count);
    for (int32_t i = 0; i < m_nMemberBrushes; ++i)
        members[i] = m_ppMemberBrushes[i];
    m_ppOwnedMemberBrushes = std::move(members);
    m_ppMemberBrushes = m_ppOwnedMemberBrushes.get();
    m_nMemberRoom = count;
}

void VisArea::AddMemberBrush(Brush* brush)
{
    if (m_nMemberBrushes == m_nMemberRoom)
        ReserveMemberBrushes(m_nMemberRoom * 2);
    m_ppMemberBrushes[m_nMemberBrushes++] = brush;
}

void VisArea::AddBrush(AreaLink* link)
{
    link->m_pArea = this;
    if (!m_bNoObjectLists)
        m_lBrushes.PushBack(link);
}

void VisArea::AddProjector(AreaLink* link)
{
    link->m_pArea = this;
    m_lProjectors.PushBack(link);
}

void VisArea::RemoveProjector(AreaLink* link)
{
    link->m_pArea = nullptr;
    m_lProjectors.Remove(link);
}

int32_t VisArea::CollectChainedBrushes(const BoundingBox& box, QuadTreeObject** out, int32_t max,
                                       const uint32_t* stamp) const
{
    if (m_bNoObjectLists)
        return 0;
    int32_t count = 0;
    for (AreaLink* link = m_lBrushes.Head(); link && count < max; link = link->m_pNext) {
        Brush* brush = static_cast<Brush*>(link->m_pObject);
        // With a stamp, walking several rooms under the same stamp reports a brush once. A brush
        // that misses the box is marked as well, so all calls of one stamp should ask for the same
        // box. Brushes after the array is full stay unmarked.
        if (stamp) {
            if (brush->m_dwQueryMark == *stamp)
                continue;
            brush->m_dwQueryMark = *stamp;
        }
        if (BoxesTouch(brush->m_WorldBox, box))
            out[count++] = &brush->m_Entry;
    }
    return count;
}

int32_t VisArea::CollectNodes(const BoundingBox& box, QuadTreeObject** out, int32_t max) const
{
    if (m_bNoObjectLists)
        return 0;
    int32_t count = 0;
    for (AreaLink* link = m_lNodes.Head(); link && count < max; link = link->m_pNext) {
        NodeData* record = static_cast<NodeData*>(link->m_pObject);
        if (record->m_Entry.m_pBounds && BoxesTouch(*record->m_Entry.m_pBounds, box))
            out[count++] = &record->m_Entry;
    }
    return count;
}

void Portal::SetVertexCount(int32_t count)
{
    // Vertices of an earlier call are not carried over; the caller fills in the new ones.
    m_pHeapVertices.reset();
    m_pVertices = m_aInlineVertices;
    m_nVertices = count > 0 ? count : 0;
    if (m_nVertices > INLINE_VERTICES) {
        m_pHeapVertices = std::make_unique<Vec3[]>(m_nVertices);
        m_pVertices = m_pHeapVertices.get();
    }
}

}  // namespace Vask
