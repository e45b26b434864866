#pragma once
// The rooms of a level (visibility areas) and the portals between them, as
// the level file describes them and the world keeps them: each room a convex
// volume (a box and a small tree of planes), its lists of portals into other
// rooms and out to the open ground, its row of the level's reach table, and
// the chains of the objects the world placed in it.
//
// The level reader fills these records; the world places objects in them and
// walks them in its gatherings and queries.
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "World/QuadTree.h"
#include "World/World.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Brush;
class SwdReader;
class Texture;
class VisArea;

// Flags of VisArea::m_dwFlags.
constexpr uint32_t VISAREA_CLOSED = 0x4;               // World::IsVisAreaOpen reports it
constexpr uint32_t VISAREA_VISITED = 0x1000000;        // set and cleared by the ray queries
constexpr uint32_t VISAREA_HAS_FOG = 0x2000000;
constexpr uint32_t VISAREA_HAS_VOLUME_TEXTURE = 0x4000000;

// Flags of Portal::m_dwFlags.
constexpr uint32_t PORTAL_OPEN = 0x1;
constexpr uint32_t PORTAL_BLOCKED_EXIT = 0x4;  // an exit that does not count as a way outside
constexpr uint32_t PORTAL_HAS_RANGE = 0x8;
constexpr uint32_t PORTAL_HAS_BLOCKER = 0x40000000;

// The quad-tree entry of a room.
constexpr int32_t VISAREA_ENTRY_KIND = 7;
constexpr uint32_t VISAREA_ENTRY_HAS_EXITS = 64;
// The rooms of the quad tree tried for the one that holds a point.
constexpr int32_t VISAREA_POINT_CANDIDATES = 16;

// The link of an object in one of a room's chains.
struct AreaLink {
    AreaLink* m_pNext = nullptr;
    AreaLink* m_pPrev = nullptr;
    void* m_pObject = nullptr;   // the brush, the world's node record, shadow, sprite, effect or projector
    VisArea* m_pArea = nullptr;  // the room whose chain holds it, null for none
};

using AreaChain = IntrusiveChain<AreaLink>;

struct VisAreaPlane {
    Vec3 normal;
    float d;  // the signed distance of p is normal . p + d
};

// One node of a room's plane tree, 32 bytes as stored.
struct VisAreaBspNode {
    uint16_t front;
    uint16_t back;  // 0xFFFF: inside
    uint16_t plane;
    uint8_t frontIsOutside;
    uint8_t noBox;
    BoundingBox box;
};

static_assert(sizeof(VisAreaBspNode) == 32);

constexpr uint16_t VISAREA_BSP_INSIDE = 0xFFFF;

// A named text and a value of a room (the level's custom room parameters).
struct VisAreaTextParam {
    String text;
    int32_t key = 0;
};

struct VisAreaValueParam {
    int32_t key = 0;
    int32_t value = 0;
};

class VisArea {
public:
    static constexpr int32_t INLINE_PORTALS = 8;
    static constexpr int32_t INLINE_MEMBERS = 4;

    VisArea();
    virtual ~VisArea();
    VisArea(const VisArea&) = delete;
    VisArea& operator=(const VisArea&) = delete;

    // Reads the room's geometry block of the level file; false on another
    // geometry version, a short block or a plane tree that does not hold
    // together (the room then has no nodes and contains nothing).
    bool Load(SwdReader& reader);
    // The walk of the plane tree, each node gated by its box.
    bool Contains(const Vec3& p) const;
    // Fills the room's quad-tree entry and inserts it at size level 3.
    bool InsertIntoQuadTree(QuadTree* tree);

    // Room for the two portal lists: inner portals first, then the exits;
    // both counts start at 0.
    void AllocatePortalLists(int32_t inner, int32_t exits);
    void AddPortal(uint16_t index, bool exit);
    const uint16_t* GetPortals() const { return m_pPortalIndices; }
    const uint16_t* GetExits() const { return m_pPortalIndices + m_nPortalRoom; }
    int32_t GetPortalCount() const { return m_nPortals; }
    int32_t GetExitCount() const { return m_nExits; }

    void ReserveMemberBrushes(int32_t count);
    void AddMemberBrush(Brush* brush);
    Brush* const* GetMemberBrushes() const { return m_ppMemberBrushes; }
    int32_t GetMemberBrushCount() const { return m_nMemberBrushes; }

    // Sets the link's room and appends it to the brush chain, unless the room
    // keeps no object lists (the link's room is set either way).
    void AddBrush(AreaLink* link);
    // Projector links always join (and leave) the projector chain.
    void AddProjector(AreaLink* link);
    void RemoveProjector(AreaLink* link);

    // The quad-tree entries of the chained brushes whose boxes overlap the
    // box, at most max; nothing when the room keeps no object lists.
    int32_t CollectBrushes(const BoundingBox& box, QuadTreeObject** out, int32_t max) const
    {
        return CollectChainedBrushes(box, out, max, nullptr);
    }
    // The same, skipping brushes whose query mark equals the stamp; every
    // brush looked at takes the stamp.
    int32_t CollectBrushesOnce(const BoundingBox& box, QuadTreeObject** out, int32_t max, uint32_t stamp)
    {
        return CollectChainedBrushes(box, out, max, &stamp);
    }
    // The entries of the chained node records whose boxes overlap the box.
    int32_t CollectNodes(const BoundingBox& box, QuadTreeObject** out, int32_t max) const;

    bool KeepsObjects() const { return !m_bNoObjectLists; }
    // Whether the reach table lets this room reach the room of that index.
    bool Reaches(int32_t index) const { return m_pReach && index >= 0 && m_pReach[index] != 0; }

    BoundingBox m_Bounds{};
    uint32_t m_dwFlags = 0;
    std::unique_ptr<VisAreaPlane[]> m_pPlanes;
    int32_t m_nPlanes = 0;
    std::unique_ptr<VisAreaBspNode[]> m_pNodes;
    int32_t m_nNodes = 0;
    std::unique_ptr<uint8_t[]> m_pExtraRecords;  // 28 bytes each
    int32_t m_nExtraRecords = 0;

    QuadTreeObject m_Entry;
    int32_t m_iFrameMark = 0;

    AreaChain m_lBrushes;
    AreaChain m_lNodes;        // links of the world's node records
    AreaChain m_lShadows;      // links of shadow records
    AreaChain m_lSprites;
    AreaChain m_lEffects;
    AreaChain m_lProjectors;
    AreaChain m_lLights;  // the shadow lights in it or reaching into it
    bool m_bNoObjectLists = false;

    uint32_t m_dwAmbient = 0;  // 0xAARRGGBB
    float m_afAmbient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    uint32_t m_dwSecondColour = 0xFF808080;
    const uint8_t* m_pReach = nullptr;  // this room's row of the level's reach table
    int32_t m_iIndex = 0;
    uint32_t m_dwIgnoredOccluder = 0;
    float m_fValueB = 1.0f;  // also the shadow factor of the node shadows in the room
    float m_fValueC = 0.0f;
    uint8_t m_byByte1 = 0;
    uint8_t m_byByte2 = 255;
    uint16_t m_wAreaCode = 0xFFFF;  // rooms of one code count as one region; 0xFFFF none
    uint32_t m_dwValue = 0;
    uint32_t m_dwId = 0;
    int32_t m_iGroup = -1;
    float m_afFog[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    float m_fVolumeTextureFactor = 1.0f;
    Texture* m_pVolumeTexture = nullptr;
    int32_t m_iDofMode = -1;
    float m_afDof[3] = {0.0f, 0.0f, 0.0f};
    const VisAreaTextParam* m_pTextParams = nullptr;
    int32_t m_nTextParams = 0;
    const VisAreaValueParam* m_pValueParams = nullptr;
    int32_t m_nValueParams = 0;
    uint32_t m_dwQueryMark = 0;  // the world's query stamp of the last search that marked it

private:
    // The brushes of the chain in the box; with a stamp, marked ones are
    // skipped and the others marked.
    int32_t CollectChainedBrushes(const BoundingBox& box, QuadTreeObject** out, int32_t max,
                                  const uint32_t* stamp) const;

    uint16_t m_aInlinePortals[INLINE_PORTALS] = {};
    std::unique_ptr<uint16_t[]> m_pOwnedPortalIndices;  // more than the inline room
    uint16_t* m_pPortalIndices = m_aInlinePortals;      // one of the two above
    int32_t m_nPortalRoom = 0;  // room for inner portals; the exits follow
    int32_t m_nExitRoom = 0;
    int32_t m_nPortals = 0;
    int32_t m_nExits = 0;
    Brush* m_apInlineMembers[INLINE_MEMBERS] = {};
    std::unique_ptr<Brush*[]> m_ppOwnedMemberBrushes;  // more than the inline room
    Brush** m_ppMemberBrushes = m_apInlineMembers;     // one of the two above
    int32_t m_nMemberBrushes = 0;
    int32_t m_nMemberRoom = INLINE_MEMBERS;
};

// A portal of the level: a flat polygon through which one room sees into
// another, or into the open ground when one side has no room.
class Portal {
public:
    static constexpr int32_t INLINE_VERTICES = 4;

    Portal() = default;
    Portal(const Portal&) = delete;
    Portal& operator=(const Portal&) = delete;

    bool IsOpen() const { return (m_dwFlags & PORTAL_OPEN) != 0; }
    // What the portal searches hand their pass function as closed: a portal
    // that is not open, or a blocked exit.
    bool IsClosedForSearch() const { return !IsOpen() || (m_dwFlags & PORTAL_BLOCKED_EXIT); }
    // The side that is not from (null for the open ground).
    VisArea* GetOtherArea(const VisArea* from) const { return m_apAreas[0] == from ? m_apAreas[1] : m_apAreas[0]; }
    // Vertex storage: inline for up to four, owned beyond.
    void SetVertexCount(int32_t count);

    uint32_t m_dwFlags = 0;
    int32_t m_iId = 0;
    int32_t m_aiAreaIndex[2] = {-1, -1};
    VisArea* m_apAreas[2] = {nullptr, nullptr};
    int32_t m_nVertices = 0;
    Vec3* m_pVertices = m_aInlineVertices;
    Vec3 m_aInlineVertices[INLINE_VERTICES] = {};
    std::unique_ptr<Vec3[]> m_pHeapVertices;
    Vec3 m_vNormal{0.0f, 0.0f, 0.0f};
    BoundingBox m_Bounds{};
    Vec3 m_vCentre{0.0f, 0.0f, 0.0f};
    BoundingBox m_ThickBounds{};
    uint32_t m_dwQueryMark = 0;  // the world's query stamp
    uint32_t m_adwWorldWords[2] = {0, 0};
    float m_fRange = 0.0f;  // squared
    uint32_t m_adwRenderWords[2] = {0, 0};
    uint16_t* m_pBlocker = nullptr;
    uint32_t m_dwValueK = 0;
    Vec3 m_vPoint{0.0f, 0.0f, 0.0f};
};

}  // namespace Vask
