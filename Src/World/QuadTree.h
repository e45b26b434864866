#pragma once
// The world's spatial index over the ground plane: a square grid of N x N
// cells over the level's area (x and z), each cell with one object list per
// size level, and a pyramid of nodes over the cells that the renderer walks
// with the camera. Every placeable record of the world embeds a
// QuadTreeObject. Queries report an object at most once even when it lies in
// many cells, through a per-query stamp kept in every object.
//
// Cell ix covers x from (ix - N/2) / scaleX up to, not including,
// (ix - N/2 + 1) / scaleX; z likewise. The y coordinate selects no cell.
#include "Base/Log.h"
#include "Core/BoundingBox.h"
#include "Core/Math.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Camera;
class QuadTree;

constexpr int32_t QUADTREE_LEVELS = 5;
constexpr int32_t QUADTREE_KINDS = 16;
// Cell lists grow by this many places.
constexpr int32_t QUADTREE_LIST_STEP = 32;
// The most a reserve of room may take over the grid; past it the lists grow
// as objects come.
constexpr int64_t QUADTREE_RESERVE_MAX_BYTES = 4 << 20;
// The largest grid: N x N cells must stay countable in 32 bits.
constexpr int32_t QUADTREE_MAX_SIZE = 32768;

struct QuadTreeObject {
    int32_t m_iKind = 0;          // the owner's kind, 0 to 15 (the bucket of CollectVisible)
    uint32_t m_dwTypeMask = 0;    // matched by CollectVisible
    int32_t m_iVisibleValue = 0;  // the caller's value, written when found visible
    void* m_pOwner = nullptr;
    const BoundingBox* m_pBounds = nullptr;  // the owner's world box
    QuadTreeObject* m_pLinked = nullptr;     // reported together with this one by CollectVisible
    QuadTree* m_pTree = nullptr;             // null while in no tree
    int32_t m_iLevel = 0;
    int32_t m_iXMin = 0;
    int32_t m_iXMax = -1;
    int32_t m_iZMin = 0;
    int32_t m_iZMax = -1;
    uint32_t m_dwQueryStamp = 0;
    uint32_t m_dwCategoryMask = 0;  // matched by the masked queries
};

struct QuadTreeList {
    std::unique_ptr<QuadTreeObject*[]> m_ppObjects;
    int32_t m_nCount = 0;
    int32_t m_nCapacity = 0;
};

struct QuadTreeCell {
    BoundingBox m_Bounds;
    uint32_t m_dwCullStamp = 0;  // stamp of the last cull that found the cell visible
    int32_t m_iReserved = 0;
    QuadTreeList m_aLists[QUADTREE_LEVELS];
};

struct QuadTreeNode {
    QuadTreeNode* m_pParent = nullptr;
    void* m_apChildren[4] = {nullptr, nullptr, nullptr, nullptr};  // nodes, or cells for the lowest nodes
    uint16_t m_wWalkPosition = 0xFFFF;                              // 0xFFFF while idle
    uint16_t m_wChildrenAreCells = 0;
    BoundingBox m_Bounds;
};

// The visible objects of a cull, one array per kind.
class KindBuckets {
public:
    KindBuckets() = default;
    KindBuckets(const KindBuckets&) = delete;
    KindBuckets& operator=(const KindBuckets&) = delete;

    // Every array with room for capacity objects (made again when the
    // capacity changes); the buckets are empty afterwards.
    void Reserve(int32_t capacity);
    void Free();
    void Clear();
    // False (nothing written) for a kind outside 0 to 15 or a full bucket.
    bool Add(int32_t kind, QuadTreeObject* object)
    {
        if (kind < 0 || kind >= QUADTREE_KINDS || m_anCounts[kind] >= m_nCapacity)
            return false;
        m_apObjects[kind][m_anCounts[kind]++] = object;
        return true;
    }

    std::unique_ptr<QuadTreeObject*[]> m_apObjects[QUADTREE_KINDS];
    int32_t m_anCounts[QUADTREE_KINDS] = {};
    int32_t m_nCapacity = 0;
};

class QuadTree {
public:
    QuadTree() = default;
    ~QuadTree() { Destroy(); }
    QuadTree(const QuadTree&) = delete;
    QuadTree& operator=(const QuadTree&) = delete;

    // Makes the grid of size x size cells over the area centred on the
    // origin. A size that is not a power of 2 of at least 2 (at most
    // QUADTREE_MAX_SIZE), or an area that is not wider and longer than 0, is
    // refused with a warning: false, and the tree stays as it was.
    bool CreateTree(float areaWidth, float areaLength, float minHeight, float maxHeight, int32_t size);
    // Frees the nodes, the cells and their lists (the stamp stays); the
    // objects that were in it are in no tree afterwards.
    void Destroy();

    // Adds the object to every cell its box covers; false when the box lies
    // outside the area (the height range counts too).
    bool Insert(QuadTreeObject* object, int32_t level);
    void Remove(QuadTreeObject* object);
    // Moves the object after its box changed; an object whose box left the
    // grid drops out of the tree.
    void Update(QuadTreeObject* object);
    // Room in every cell's list of the level for what it can come to hold:
    // the objects it holds now and every object of the level that moves
    // (those the test picks) and is elsewhere now, so that movers find the
    // room made (a list that still fills grows as ever). Nothing is made
    // when the room would add more than QUADTREE_RESERVE_MAX_BYTES over the
    // whole grid: false.
    bool ReserveRoom(int32_t level, bool (*moves)(const QuadTreeObject& object));
    // The places all the lists of the level hold, filled or not.
    int64_t GetCapacity(int32_t level) const;

    // Every object and cell stamp to 0, the stamp back to 1.
    void ResetStamps();
    // Starts a new query stamp (with a reset when it would wrap).
    uint32_t AdvanceStamp();

    // Box queries at one size level: the objects whose boxes overlap box
    // (touching counts), each once, at most max of them.
    int32_t QueryBox(const BoundingBox& box, QuadTreeObject** out, int32_t max, int32_t level);
    // Only objects whose category mask shares a bit with mask.
    int32_t QueryBoxMasked(const BoundingBox& box, QuadTreeObject** out, int32_t max, int32_t level, uint32_t mask);
    int32_t QueryBoxByKind(const BoundingBox& box, QuadTreeObject** out, int32_t max, int32_t level, int32_t kind);
    int32_t QueryBoxMaskedTwoLevels(const BoundingBox& box, QuadTreeObject** out, int32_t max, int32_t levelA,
                                    int32_t levelB, uint32_t mask);
    // As QueryBox and QueryBoxMasked under the current stamp: what the last
    // query reported or looked at is skipped.
    int32_t QueryBoxContinue(const BoundingBox& box, QuadTreeObject** out, int32_t max, int32_t level);
    int32_t QueryBoxMaskedContinue(const BoundingBox& box, QuadTreeObject** out, int32_t max, int32_t level,
                                   uint32_t mask);
    bool AnyInBox(const BoundingBox& box, int32_t level);

    // The objects of the point's cell whose boxes contain the point (mask
    // 0xFFFFFFFF takes all). 0 when the point lies outside the grid.
    int32_t QueryPoint(const Vec3& p, QuadTreeObject** out, int32_t max, int32_t level, uint32_t mask);
    bool IsPointInAnyBox(const Vec3& p, int32_t level);

    // The renderer's cull: every object of the levels levelFrom up to, not
    // including, levelTo whose type mask meets typeMask and whose box the
    // camera sees goes into the bucket of its kind. The caller advances the
    // stamp and empties the buckets first. Returns the number appended
    // (linked entries not counted).
    int32_t CollectVisible(Camera& camera, KindBuckets& out, uint32_t typeMask, int32_t value, int32_t levelFrom,
                           int32_t levelTo);

    // The cell index of a coordinate (not clamped).
    int32_t CellX(float x) const { return CellIndex(m_fScaleX, x); }
    int32_t CellZ(float z) const { return CellIndex(m_fScaleZ, z); }
    QuadTreeCell* GetCell(int32_t ix, int32_t iz) const
    {
        VASK_DEBUG_ASSERT(ix >= 0 && ix < m_iSize && iz >= 0 && iz < m_iSize);
        return &m_pCells[iz * m_iSize + ix];
    }

    QuadTreeNode* m_pRoot = nullptr;
    std::unique_ptr<QuadTreeNode[]> m_pNodes;
    int32_t m_nNodes = 0;
    std::unique_ptr<QuadTreeCell[]> m_pCells;
    int32_t m_iSize = 0;
    int32_t m_iHalfSize = 0;
    float m_fScaleX = 0.0f;
    float m_fScaleZ = 0.0f;
    uint32_t m_dwStamp = 1;

private:
    struct CellRange {
        int32_t xMin, xMax, zMin, zMax;
    };

    int32_t CellIndex(float scale, float v) const;
    // The box's cells clamped to the grid; false when it lies outside.
    bool GetRange(const BoundingBox& box, CellRange& range) const;
    void AddToCells(QuadTreeObject* object, const CellRange& range);
    template <typename Filter>
    int32_t Query(const BoundingBox& box, QuadTreeObject** out, int32_t max, int32_t levelA, int32_t levelB,
                  bool newStamp, Filter filter);
    void CollectCell(QuadTreeCell* cell, Camera& camera, KindBuckets& out, uint32_t typeMask, int32_t value,
                     int32_t levelFrom, int32_t levelTo, int32_t& count);
};

}  // namespace Vask
