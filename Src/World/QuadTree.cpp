/*
 * Files objects under the grid cells their boxes cover, answers box and point queries from those
 * cells, and culls for a camera by walking a pyramid of nodes down to them. Until CreateTree has
 * succeeded, Insert, the queries and the cull find nothing. Insert, Update and Remove rely on the
 * cell range stored in each object, so lists and range must change together. Queries, ReserveRoom
 * and the cull share one stamp counter: an object carrying the current stamp has been dealt with
 * already.
 */
#include "World/QuadTree.h"

#include "Base/Log.h"
#include "World/Camera.h"

#include <algorithm>

namespace Vask {

namespace {

void Resize(QuadTreeList& list, int32_t capacity)
{
    auto objects = std::make_unique_for_overwrite<QuadTreeObject*[]>(capacity);
    for (int32_t i = 0; i < list.m_nCount; ++i)
        objects[i] = list.m_ppObjects[i];
    list.m_ppObjects = std::move(objects);
    list.m_nCapacity = capacity;
}

// The first object makes 32 places and the 33rd makes 64; after ReserveRoom the step is added to
// whatever was reserved, so 40 becomes 72.
void Append(QuadTreeList& list, QuadTreeObject* object)
{
    if (list.m_nCount == list.m_nCapacity)
        Resize(list, list.m_nCapacity + QUADTREE_LIST_STEP);
    list.m_ppObjects[list.m_nCount++] = object;
}

}  // namespace

// ---------------------------------------------------------------------------
// KindBuckets

void KindBuckets::Reserve(int32_t capacity)
{
    if (capacity != m_nCapacity) {
        Free();
        if (capacity > 0) {
            for (std::unique_ptr<QuadTreeObject*[]>& bucket : m_apObjects)
                bucket = std::make_unique_for_overwrite<QuadTreeObject*[]>(capacity);
            // Set only once all the arrays exist: Free has left it at 0, and Add refuses
            // everything while it is 0.
            m_nCapacity = capacity;
        }
    }
    Clear();
}

void KindBuckets::Free()
{
    for (std::unique_ptr<QuadTreeObject*[]>& bucket : m_apObjects)
        bucket.reset();
    m_nCapacity = 0;
    Clear();
}

void KindBuckets::Clear()
{
    for (int32_t& count : m_anCounts)
        count = 0;
}

// ---------------------------------------------------------------------------
// Grid

bool QuadTree::CreateTree(float areaWidth, float areaLength, float minHeight, float maxHeight, int32_t size)
{
    // A power of 2 has a single bit set: 64 & 63 is 0, while 48 & 47 leaves 32. The halving below
    // relies on this to end in exactly one root.
    if (size < 2 || size > QUADTREE_MAX_SIZE || (size & (size - 1)) != 0) {
        LogMessage("WARNING: QuadTree::CreateTree() -> Grid must be power of 2 (%d)", size);
        return false;
    }
    // The negated comparisons refuse a NaN extent as well.
    if (!(areaWidth > 0.0f) || !(areaLength > 0.0f)) {
        LogMessage("WARNING: QuadTree::CreateTree() -> Area must not be empty (%f x %f)", areaWidth, areaLength);
        return false;
    }
    Destroy();

    m_iSize = size;
    m_iHalfSize = size / 2;
    const float stepX = areaWidth / static_cast<float>(size);
    const float stepZ = areaLength / static_cast<float>(size);
    m_fScaleX = 1.0f / stepX;
    m_fScaleZ = 1.0f / stepZ;

    // One level per halving: a grid of 8 has 16 + 4 + 1 = 21 nodes. The array must not move
    // afterwards, as parents and children hold raw pointers into it.
    m_nNodes = 0;
    for (int32_t d = size / 2; d >= 1; d /= 2)
        m_nNodes += d * d;
    m_pNodes = std::make_unique<QuadTreeNode[]>(m_nNodes);

    m_pCells = std::make_unique<QuadTreeCell[]>(static_cast<size_t>(size) * size);
    float z = -areaLength * 0.5f;
    for (int32_t iz = 0; iz < size; ++iz) {
        float x = -areaWidth * 0.5f;
        for (int32_t ix = 0; ix < size; ++ix) {
            QuadTreeCell* cell = GetCell(ix, iz);
            cell->m_Bounds.min = Vec3{x, minHeight, z};
            x += stepX;
            cell->m_Bounds.max = Vec3{x, maxHeight, z + stepZ};
        }
        z += stepZ;
    }

    // Bottom-up: the lowest nodes over 2 x 2 cells, each higher level over
    // 2 x 2 nodes of the level below, children in the order (x, z),
    // (x + 1, z), (x + 1, z + 1), (x, z + 1). The last node made is the root.
    QuadTreeNode* below = nullptr;
    QuadTreeNode* next = m_pNodes.get();
    for (int32_t d = size / 2; d >= 1; d /= 2) {
        QuadTreeNode* level = next;
        for (int32_t jz = 0; jz < d; ++jz) {
            for (int32_t jx = 0; jx < d; ++jx) {
                QuadTreeNode* node = next++;
                const int32_t cx[4] = {2 * jx, 2 * jx + 1, 2 * jx + 1, 2 * jx};
                const int32_t cz[4] = {2 * jz, 2 * jz, 2 * jz + 1, 2 * jz + 1};
                for (int c = 0; c < 4; ++c) {
                    if (below) {
                        // The level below has 2 * d nodes a side, hence the row length. For d = 2,
                        // jx = 1, jz = 0 the children are at 2, 3, 7 and 6.
                        QuadTreeNode* child = &below[cz[c] * (2 * d) + cx[c]];
                        child->m_pParent = node;
                        node->m_apChildren[c] = child;
                    } else {
                        node->m_apChildren[c] = GetCell(cx[c], cz[c]);
                    }
                }
                node->m_wChildrenAreCells = below ? 0 : 1;
                const BoundingBox& first = below ? static_cast<QuadTreeNode*>(node->m_apChildren[0])->m_Bounds
                                                 : static_cast<QuadTreeCell*>(node->m_apChildren[0])->m_Bounds;
                const BoundingBox& last = below ? static_cast<QuadTreeNode*>(node->m_apChildren[2])->m_Bounds
                                                : static_cast<QuadTreeCell*>(node->m_apChildren[2])->m_Bounds;
                node->m_Bounds.min = first.min;
                node->m_Bounds.max = last.max;
            }
        }
        below = level;
    }
    m_pRoot = next - 1;
    m_pRoot->m_pParent = nullptr;

    LogMessage("QuadTreeSize: %d", static_cast<int32_t>(static_cast<int64_t>(size) * size * sizeof(QuadTreeCell) +
                                                         m_nNodes * sizeof(QuadTreeNode)));
    return true;
}

// Writes to every object still listed, so an object must be removed from the tree before its own
// memory goes.
void QuadTree::Destroy()
{
    // The objects learn that they are in no tree: a later Remove or Update
    // must not reach for the freed cells.
    if (m_pCells) {
        for (int32_t i = 0; i < m_iSize * m_iSize; ++i) {
            for (QuadTreeList& list : m_pCells[i].m_aLists) {
                for (int32_t j = 0; j < list.m_nCount; ++j)
                    list.m_ppObjects[j]->m_pTree = nullptr;
            }
        }
    }
    m_pCells.reset();
    m_pNodes.reset();
    m_pRoot = nullptr;
    m_nNodes = 0;
    m_iSize = 0;
    m_iHalfSize = 0;
}

// In an area 1000 wide with 4 cells the scale is 0.004 and the half size 2. Then v = -300 gives
// -1.2, shifted to 99998.8 and cut to 99998, which ends as cell 0; cutting -1.2 directly would end
// as cell 1.
int32_t QuadTree::CellIndex(float scale, float v) const
{
    // The offset makes the truncation a floor for coordinates above
    // -100000 / scale. The value is held inside the int range first, so a
    // huge or undefined coordinate lands outside the grid.
    double t = static_cast<double>(scale * v) + 100000.0;
    // The negated test also catches NaN, which then counts as far below the grid.
    if (!(t > -1.0e9))
        t = -1.0e9;
    else if (t > 1.0e9)
        t = 1.0e9;
    return static_cast<int32_t>(t) + m_iHalfSize - 100000;
}

// Looks at x and z only. Cells -2 to 1 are clamped to 0 to 1. After false the range may be partly
// unset and must not be used.
bool QuadTree::GetRange(const BoundingBox& box, CellRange& range) const
{
    range.xMax = CellX(box.max.x);
    range.zMax = CellZ(box.max.z);
    if (range.xMax < 0 || range.zMax < 0)
        return false;
    range.xMin = CellX(box.min.x);
    range.zMin = CellZ(box.min.z);
    if (range.xMin >= m_iSize || range.zMin >= m_iSize)
        return false;
    if (range.xMin < 0)
        range.xMin = 0;
    if (range.zMin < 0)
        range.zMin = 0;
    if (range.xMax >= m_iSize)
        range.xMax = m_iSize - 1;
    if (range.zMax >= m_iSize)
        range.zMax = m_iSize - 1;
    return true;
}

// Files under m_iLevel, which must be set before. The range is kept because Remove needs the old
// cells when the box has already moved.
void QuadTree::AddToCells(QuadTreeObject* object, const CellRange& range)
{
    for (int32_t iz = range.zMin; iz <= range.zMax; ++iz)
        for (int32_t ix = range.xMin; ix <= range.xMax; ++ix)
            Append(GetCell(ix, iz)->m_aLists[object->m_iLevel], object);
    object->m_iXMin = range.xMin;
    object->m_iXMax = range.xMax;
    object->m_iZMin = range.zMin;
    object->m_iZMax = range.zMax;
    object->m_pTree = this;
    // No stamp of an earlier round may match a stamp still to come.
    object->m_dwQueryStamp = 0;
}

// The object must be in no tree yet. The level is stored even when the box is refused, so a later
// Update tries again at that level.
bool QuadTree::Insert(QuadTreeObject* object, int32_t level)
{
    VASK_ASSERT(level >= 0 && level < QUADTREE_LEVELS);
    object->m_iLevel = level;
    CellRange range;
    // The test against the root's box brings in the height range, which GetRange does not look at.
    if (!m_pRoot || !BoxesTouch(*object->m_pBounds, m_pRoot->m_Bounds) || !GetRange(*object->m_pBounds, range))
        return false;
    AddToCells(object, range);
    return true;
}

// Counts the movers, sums the growth and only then resizes, so a refusal leaves every list as it
// was. The movers are marked with a new stamp, so a continued query cannot carry on across this
// call.
bool QuadTree::ReserveRoom(int32_t level, bool (*moves)(const QuadTreeObject& object))
{
    if (!m_pCells || level < 0 || level >= QUADTREE_LEVELS || !moves)
        return false;
    const int64_t cells = int64_t{m_iSize} * m_iSize;
    // The movers of the level, each counted once however many cells it
    // covers, and in each cell those it holds.
    const uint32_t stamp = AdvanceStamp();
    int64_t movers = 0;
    for (int64_t i = 0; i < cells; ++i) {
        const QuadTreeList& list = m_pCells[i].m_aLists[level];
        for (int32_t j = 0; j < list.m_nCount; ++j) {
            QuadTreeObject* object = list.m_ppObjects[j];
            // An object the test turns down is asked about again in each further cell it covers,
            // so moves must keep giving the same answer.
            if (object->m_dwQueryStamp != stamp && moves(*object)) {
                object->m_dwQueryStamp = stamp;
                ++movers;
            }
        }
    }
    if (movers == 0)
        return true;
    // Valid only while the stamp is not advanced again. A list of 30 holding 3 of 8 movers needs
    // 30 + 8 - 3 = 35 places, 3 more than a capacity of 32.
    auto room = [&](const QuadTreeList& list) {
        int64_t here = 0;
        for (int32_t j = 0; j < list.m_nCount; ++j)
            here += list.m_ppObjects[j]->m_dwQueryStamp == stamp ? 1 : 0;
        return list.m_nCount + movers - here;
    };
    int64_t added = 0;
    for (int64_t i = 0; i < cells; ++i) {
        const QuadTreeList& list = m_pCells[i].m_aLists[level];
        added += std::max<int64_t>(0, room(list) - list.m_nCapacity);
    }
    if (added * static_cast<int64_t>(sizeof(QuadTreeObject*)) > QUADTREE_RESERVE_MAX_BYTES)
        return false;
    for (int64_t i = 0; i < cells; ++i) {
        QuadTreeList& list = m_pCells[i].m_aLists[level];
        const int64_t needed = room(list);
        if (list.m_nCapacity < needed)
            Resize(list, static_cast<int32_t>(needed));
    }
    return true;
}

int64_t QuadTree::GetCapacity(int32_t level) const
{
    int64_t places = 0;
    if (m_pCells && level >= 0 && level < QUADTREE_LEVELS)
        for (int64_t i = 0, cells = int64_t{m_iSize} * m_iSize; i < cells; ++i)
            places += m_pCells[i].m_aLists[level].m_nCapacity;
    return places;
}

void QuadTree::Remove(QuadTreeObject* object)
{
    if (object->m_pTree != this)
        return;
    for (int32_t iz = object->m_iZMin; iz <= object->m_iZMax; ++iz) {
        for (int32_t ix = object->m_iXMin; ix <= object->m_iXMax; ++ix) {
            QuadTreeList& list = GetCell(ix, iz)->m_aLists[object->m_iLevel];
            for (int32_t i = 0; i < list.m_nCount; ++i) {
                if (list.m_ppObjects[i] == object) {
                    // Shifting keeps the order of the rest: A B C D without B is A C D. The break
                    // relies on a list holding an object at most once.
                    for (int32_t j = i + 1; j < list.m_nCount; ++j)
                        list.m_ppObjects[j - 1] = list.m_ppObjects[j];
                    --list.m_nCount;
                    break;
                }
            }
        }
    }
    object->m_pTree = nullptr;
}

void QuadTree::Update(QuadTreeObject* object)
{
    if (!object->m_pTree) {
        Insert(object, object->m_iLevel);
        return;
    }
    CellRange range;
    if (!GetRange(*object->m_pBounds, range)) {
        // The box left the grid: the object is in no tree now.
        Remove(object);
        return;
    }
    // The same cells need no refiling: queries read the box through m_pBounds, so they see the new
    // one anyway.
    if (range.xMin == object->m_iXMin && range.xMax == object->m_iXMax && range.zMin == object->m_iZMin &&
        range.zMax == object->m_iZMax)
        return;
    Remove(object);
    // AddToCells zeroes the stamp. Putting the old one back lets a continued query still skip an
    // object that it reported and that has moved since.
    const uint32_t stamp = object->m_dwQueryStamp;
    AddToCells(object, range);
    object->m_dwQueryStamp = stamp;
}

// ---------------------------------------------------------------------------
// Stamps and queries

void QuadTree::ResetStamps()
{
    if (m_pCells) {
        for (int32_t i = 0; i < m_iSize * m_iSize; ++i) {
            QuadTreeCell& cell = m_pCells[i];
            cell.m_dwCullStamp = 0;
            for (QuadTreeList& list : cell.m_aLists)
                for (int32_t j = 0; j < list.m_nCount; ++j)
                    list.m_ppObjects[j]->m_dwQueryStamp = 0;
        }
    }
    m_dwStamp = 1;
}

uint32_t QuadTree::AdvanceStamp()
{
    // 0xFFFFFFFF is never handed out: the step from 0xFFFFFFFE resets everything and returns 1.
    // Without the reset, old stamps could match new ones after the wrap.
    if (++m_dwStamp == 0xFFFFFFFFu)
        ResetStamps();
    return m_dwStamp;
}

// All the box queries run through here. The levels index the lists directly, so they must be below
// QUADTREE_LEVELS.
template <typename Filter>
int32_t QuadTree::Query(const BoundingBox& box, QuadTreeObject** out, int32_t max, int32_t levelA, int32_t levelB,
                        bool newStamp, Filter filter)
{
    CellRange range;
    if (max <= 0 || !m_pCells || !GetRange(box, range))
        return 0;
    const uint32_t stamp = newStamp ? AdvanceStamp() : m_dwStamp;
    int32_t count = 0;
    for (int32_t iz = range.zMin; iz <= range.zMax; ++iz) {
        for (int32_t ix = range.xMin; ix <= range.xMax; ++ix) {
            QuadTreeCell* cell = GetCell(ix, iz);
            // Takes levelA, then levelB if it differs, then stops: 1 and 3 run as 1, 3, -1, while
            // 2 and 2 run as 2, -1.
            for (int32_t level = levelA; level >= 0; level = (level == levelA && levelB != levelA) ? levelB : -1) {
                const QuadTreeList& list = cell->m_aLists[level];
                for (int32_t i = 0; i < list.m_nCount; ++i) {
                    QuadTreeObject* object = list.m_ppObjects[i];
                    // An object the filter refuses stays unstamped, so a continued query with
                    // another mask can still report it.
                    if (object->m_dwQueryStamp == stamp || !filter(object))
                        continue;
                    // Stamped before it is written: a continued query never
                    // reports the object that filled the array again.
                    object->m_dwQueryStamp = stamp;
                    // An object that misses the box stays stamped, which saves testing it in its
                    // other cells. A continuation needs the same box, as it skips this object in
                    // any case.
                    if (BoxesTouch(*object->m_pBounds, box)) {
                        out[count++] = object;
                        if (count == max)
                            return count;
                    }
                }
            }
        }
    }
    return count;
}

namespace {

struct AnyObject {
    bool operator()(const QuadTreeObject*) const { return true; }
};

struct MaskedObject {
    uint32_t mask;
    bool operator()(const QuadTreeObject* o) const { return (o->m_dwCategoryMask & mask) != 0; }
};

struct KindObject {
    int32_t kind;
    bool operator()(const QuadTreeObject* o) const { return o->m_iKind == kind; }
};

}  // namespace

int32_t QuadTree::QueryBox(const BoundingBox& box, QuadTreeObject** out, int32_t max, int32_t level)
{
    return Query(box, out, max, level, level, true, AnyObject{});
}

int32_t QuadTree::QueryBoxMasked(const BoundingBox& box, QuadTreeObject** out, int32_t max, int32_t level,
                                 uint32_t mask)
{
    return Query(box, out, max, level, level, true, MaskedObject{mask});
}

int32_t QuadTree::QueryBoxByKind(const BoundingBox& box, QuadTreeObject** out, int32_t max, int32_t level,
                                 int32_t kind)
{
    return Query(box, out, max, level, level, true, KindObject{kind});
}

int32_t QuadTree::QueryBoxMaskedTwoLevels(const BoundingBox& box, QuadTreeObject** out, int32_t max, int32_t levelA,
                                          int32_t levelB, uint32_t mask)
{
    return Query(box, out, max, levelA, levelB, true, MaskedObject{mask});
}

// Starts again at the first cell and passes over what is stamped. To read everything through a
// small array, call QueryBox, then this with the same box for as long as max objects come back.
int32_t QuadTree::QueryBoxContinue(const BoundingBox& box, QuadTreeObject** out, int32_t max, int32_t level)
{
    return Query(box, out, max, level, level, false, AnyObject{});
}

int32_t QuadTree::QueryBoxMaskedContinue(const BoundingBox& box, QuadTreeObject** out, int32_t max, int32_t level,
                                         uint32_t mask)
{
    return Query(box, out, max, level, level, false, MaskedObject{mask});
}

// Stops at the first hit. It takes a new stamp, so it must not come between a query and its
// continuation.
bool QuadTree::AnyInBox(const BoundingBox& box, int32_t level)
{
    QuadTreeObject* found = nullptr;
    return Query(box, &found, 1, level, level, true, AnyObject{}) > 0;
}

// One list holds no duplicates, so nothing is stamped here. The counter still moves on, and a
// continuation after this call would report earlier objects again.
int32_t QuadTree::QueryPoint(const Vec3& p, QuadTreeObject** out, int32_t max, int32_t level, uint32_t mask)
{
    const int32_t ix = CellX(p.x);
    const int32_t iz = CellZ(p.z);
    if (max <= 0 || !m_pCells || ix < 0 || iz < 0 || ix >= m_iSize || iz >= m_iSize)
        return 0;
    AdvanceStamp();
    const QuadTreeList& list = GetCell(ix, iz)->m_aLists[level];
    int32_t count = 0;
    for (int32_t i = 0; i < list.m_nCount && count < max; ++i) {
        QuadTreeObject* object = list.m_ppObjects[i];
        if (mask != 0xFFFFFFFFu && !(object->m_dwCategoryMask & mask))
            continue;
        if (BoxContains(*object->m_pBounds, p))
            out[count++] = object;
    }
    return count;
}

bool QuadTree::IsPointInAnyBox(const Vec3& p, int32_t level)
{
    const int32_t ix = CellX(p.x);
    const int32_t iz = CellZ(p.z);
    if (!m_pCells || ix < 0 || iz < 0 || ix >= m_iSize || iz >= m_iSize)
        return false;
    const QuadTreeList& list = GetCell(ix, iz)->m_aLists[level];
    for (int32_t i = 0; i < list.m_nCount; ++i)
        if (BoxContains(*list.m_ppObjects[i]->m_pBounds, p))
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Cull

void QuadTree::CollectCell(QuadTreeCell* cell, Camera& camera, KindBuckets& out, uint32_t typeMask, int32_t value,
                           int32_t levelFrom, int32_t levelTo, int32_t& count)
{
    // A cell out of sight leaves its objects unstamped, so they can still be found through another
    // cell.
    if (!camera.IsBoxVisible(cell->m_Bounds, nullptr))
        return;
    const uint32_t stamp = m_dwStamp;
    cell->m_dwCullStamp = stamp;
    for (int32_t level = levelFrom; level < levelTo; ++level) {
        const QuadTreeList& list = cell->m_aLists[level];
        for (int32_t i = 0; i < list.m_nCount; ++i) {
            QuadTreeObject* object = list.m_ppObjects[i];
            if (object->m_dwQueryStamp == stamp)
                continue;
            // Stamped before the tests, since their outcome would be the same in each further
            // cell.
            object->m_dwQueryStamp = stamp;
            // Add comes last because it writes. An object that meets a full bucket gets no value
            // and is not counted.
            if ((object->m_dwTypeMask & typeMask) && camera.IsBoxVisible(*object->m_pBounds, nullptr) &&
                out.Add(object->m_iKind, object)) {
                object->m_iVisibleValue = value;
                ++count;
            }
            // The linked object is judged by its type mask and stamp alone, with no camera test.
            // The stamp keeps it from going in twice when several objects link to it or it is
            // filed in the tree itself.
            QuadTreeObject* linked = object->m_pLinked;
            if (linked && (linked->m_dwTypeMask & typeMask) && linked->m_dwQueryStamp != stamp) {
                linked->m_dwQueryStamp = stamp;
                if (out.Add(linked->m_iKind, linked))
                    linked->m_iVisibleValue = value;
            }
        }
    }
}

// The walk keeps its place in the nodes, so two walks over one tree must not overlap. With a stamp
// that is not new, objects marked by the last query would be left out.
int32_t QuadTree::CollectVisible(Camera& camera, KindBuckets& out, uint32_t typeMask, int32_t value, int32_t levelFrom,
                                 int32_t levelTo)
{
    if (levelFrom < 0)
        levelFrom = 0;
    if (levelTo > QUADTREE_LEVELS)
        levelTo = QUADTREE_LEVELS;
    int32_t count = 0;
    // Without recursion: each node keeps the child it is in.
    QuadTreeNode* node = m_pRoot;
    while (node) {
        // 0xFFFF means the node is entered from above, so its box is tested just this once. Back
        // from child 0 the position is 0 and the next step is child 1; after child 3 it becomes 4,
        // is set back to 0xFFFF, and the walk climbs. Hidden nodes and those over cells never
        // change it, so every node is idle again when the loop ends.
        if (node->m_wWalkPosition == 0xFFFF) {
            if (!camera.IsBoxVisible(node->m_Bounds, nullptr)) {
                node = node->m_pParent;
                continue;
            }
            if (node->m_wChildrenAreCells) {
                for (void* child : node->m_apChildren)
                    CollectCell(static_cast<QuadTreeCell*>(child), camera, out, typeMask, value, levelFrom, levelTo,
                                count);
                node = node->m_pParent;
                continue;
            }
        }
        ++node->m_wWalkPosition;  // 0xFFFF wraps to 0
        if (node->m_wWalkPosition > 3 || !node->m_apChildren[node->m_wWalkPosition]) {
            node->m_wWalkPosition = 0xFFFF;
            node = node->m_pParent;
            continue;
        }
        node = static_cast<QuadTreeNode*>(node->m_apChildren[node->m_wWalkPosition]);
    }
    return count;
}

}  // namespace Vask
