// The portals of a level file, their places in the rooms' portal lists and
// the blockers (door brushes) bound to them after the whole file is read.
#include "Base/Log.h"
#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/TerrainWorld.h"
#include "TerrainWorld/VisArea.h"

#include <memory>
#include <new>
#include <vector>

namespace Vask {

namespace {

// The least a portal record takes: name length, the five words, normal, box
// and range.
constexpr uint64_t MIN_PORTAL_RECORD = 2 + 20 + 12 + 24 + 4;
// Rooms list their portals by 16-bit index.
constexpr uint32_t MAX_PORTALS = 0xFFFF;
// Applied to both sides, so the thick box of a flat portal is 8 units deep along its normal.
constexpr float THICK_HALF = 4.0f;

// Fills one portal and returns false when the stream ends inside it. The blocker comes back as an
// id, not a pointer, because it is looked up only in BindPortalBlockers.
bool ReadPortal(Portal& portal, uint32_t& blockerId, SwdReader& r, uint32_t version)
{
    // The name is read only to get past it; the portal doesn't keep it.
    String name;
    r.ShortString(name, 256);
    portal.m_iId = r.I32();
    portal.m_aiAreaIndex[0] = r.I32();
    portal.m_aiAreaIndex[1] = r.I32();
    portal.m_dwFlags = r.U32();
    const uint32_t vertices = r.U32();
    // Each vertex takes 12 bytes, and the count is held against the stream before room is made for
    // it.
    if (!r.Expect(vertices, 12))
        return false;
    portal.SetVertexCount(static_cast<int32_t>(vertices));
    for (uint32_t i = 0; i < vertices; ++i)
        portal.m_pVertices[i] = r.V3();
    portal.m_vNormal = r.V3();
    portal.m_Bounds = r.Box();
    const float range = r.F32();
    // The id is in the stream only with the flag; 0 stands for no blocker from here on.
    blockerId = (portal.m_dwFlags & PORTAL_HAS_BLOCKER) ? r.U32() : 0;
    if (version == PORTAL_VERSION_2) {
        portal.m_dwValueK = r.U32();
        portal.m_vPoint = r.V3();
    }
    if (!r.Ok())
        return false;

    // The polygon pushed four units along the normal to both sides.
    BoundingBox thick{{10000000.0f, 10000000.0f, 10000000.0f}, {-10000000.0f, -10000000.0f, -10000000.0f}};
    const Vec3 push{portal.m_vNormal.x * THICK_HALF, portal.m_vNormal.y * THICK_HALF,
                    portal.m_vNormal.z * THICK_HALF};
    // The box starts inside out, so the first point sets both corners. A polygon in the plane x =
    // 10 with normal (1, 0, 0) ends up spanning x from 6 to 14.
    for (uint32_t i = 0; i < vertices; ++i) {
        const Vec3& v = portal.m_pVertices[i];
        for (const Vec3& p : {Vec3{v.x + push.x, v.y + push.y, v.z + push.z},
                              Vec3{v.x - push.x, v.y - push.y, v.z - push.z}}) {
            thick.min.x = p.x < thick.min.x ? p.x : thick.min.x;
            thick.min.y = p.y < thick.min.y ? p.y : thick.min.y;
            thick.min.z = p.z < thick.min.z ? p.z : thick.min.z;
            thick.max.x = p.x > thick.max.x ? p.x : thick.max.x;
            thick.max.y = p.y > thick.max.y ? p.y : thick.max.y;
            thick.max.z = p.z > thick.max.z ? p.z : thick.max.z;
        }
    }
    portal.m_ThickBounds = thick;
    // Kept squared, 5 as 25, with a flag to say that there is a limit at all.
    if (range > 0.0f) {
        portal.m_dwFlags |= PORTAL_HAS_RANGE;
        portal.m_fRange = range * range;
    }
    portal.m_vCentre = BoxCentre(portal.m_Bounds);
    return true;
}

// Hooks every portal into the lists of the rooms on its two sides.
void LinkPortals(TerrainWorld& world)
{
    // Works in two passes: the first counts the portals of each room, so that lists of the right
    // size can be allocated, and the second fills them. The rooms must already be loaded.
    const int32_t rooms = world.m_nVisAreas;
    std::vector<int32_t> inner(static_cast<size_t>(rooms));
    std::vector<int32_t> outer(static_cast<size_t>(rooms));
    world.m_levelFile.portalBlockers = false;
    for (int32_t p = 0; p < world.m_nPortals; ++p) {
        Portal& portal = world.m_aPortals[p];
        // Only -1 on a side makes a portal outer. Another index outside the rooms just leaves that
        // side without a room.
        const bool isOuter = portal.m_aiAreaIndex[0] == -1 || portal.m_aiAreaIndex[1] == -1;
        for (int32_t side = 0; side < 2; ++side) {
            const int32_t index = portal.m_aiAreaIndex[side];
            if (index >= 0 && index < rooms) {
                portal.m_apAreas[side] = &world.m_aVisAreas[index];
                ++(isOuter ? outer : inner)[index];
            } else {
                portal.m_apAreas[side] = nullptr;
            }
        }
        if (world.m_levelFile.blockerIds[p] != 0)
            world.m_levelFile.portalBlockers = true;
    }
    int32_t busiest = 0;
    for (int32_t i = 0; i < rooms; ++i) {
        // Both passes must sort inner from outer by the same test, or the lists would be filled
        // past the sizes given here.
        world.m_aVisAreas[i].AllocatePortalLists(inner[i], outer[i]);
        busiest = inner[i] > busiest ? inner[i] : busiest;
    }
    for (int32_t p = 0; p < world.m_nPortals; ++p) {
        Portal& portal = world.m_aPortals[p];
        const bool isOuter = portal.m_aiAreaIndex[0] == -1 || portal.m_aiAreaIndex[1] == -1;
        for (VisArea* area : portal.m_apAreas)
            if (area)
                area->AddPortal(static_cast<uint16_t>(p), isOuter);
    }

    LevelFileState& state = world.m_levelFile;
    // Two words for each inner portal of the busiest room: 6 portals give 12 words, while the
    // count kept beside them stays 6.
    state.portalScratch = busiest > 0 ? std::make_unique<uint32_t[]>(2 * static_cast<size_t>(busiest)) : nullptr;
    state.portalScratchCount = busiest;
}

}  // namespace

// The portal limit keeps each index within the 16 bits that AddPortal is given.
void ReadPortals(TerrainWorld& world, SwdReader& r)
{
    const uint32_t count = r.U32();
    if (count == 0 || !r.Ok())
        return;
    const uint32_t version = r.U32();
    if (version != PORTAL_VERSION_1 && version != PORTAL_VERSION_2) {
        LogMessage("WARNING: Unsupported portal store version 0x%X", version);
        return;
    }
    if (world.m_aPortals) {
        LogMessage("WARNING: Second portal store ignored");
        return;
    }
    if (count > MAX_PORTALS || !r.Expect(count, MIN_PORTAL_RECORD)) {
        LogMessage("WARNING: Portal store holds %u portals, more than it can", count);
        return;
    }
    Portal* portals = new (std::nothrow) Portal[count];
    if (!portals) {
        LogMessage("WARNING: Failed to allocate %u portals", count);
        return;
    }
    world.m_aPortals.reset(portals);
    // Runs parallel to the portals, with one id, possibly 0, for each portal read whole.
    world.m_levelFile.blockerIds.Clear();
    world.m_levelFile.blockerIds.Reserve(static_cast<int32_t>(count));
    uint32_t read = 0;
    for (; read < count; ++read) {
        uint32_t blockerId = 0;
        if (!ReadPortal(portals[read], blockerId, r, version)) {
            // What follows a damaged record cannot be found again.
            LogMessage("WARNING: Failed to load portal %u of %u", read, count);
            // This portal isn't counted, so it gives up its vertices.
            portals[read].SetVertexCount(0);
            break;
        }
        world.m_levelFile.blockerIds.Add(blockerId);
    }
    world.m_nPortals = static_cast<int32_t>(read);
    // Linked even after damage, so the portals read before it still work.
    LinkPortals(world);
}

// Must run once brushes and occluders are in place, since it searches both for each portal's id. A
// brush is preferred, and occluders are tried only when no brush fits.
void BindPortalBlockers(TerrainWorld& world)
{
    LevelFileState& state = world.m_levelFile;
    for (int32_t p = 0; p < world.m_nPortals && p < state.blockerIds.Count(); ++p) {
        const uint32_t id = state.blockerIds[p];
        if (id == 0)
            continue;
        // Cleared whether or not a match is found, so a second call leaves this portal alone.
        state.blockerIds[p] = 0;
        Portal& portal = world.m_aPortals[p];
        portal.m_pBlocker = nullptr;
        for (int32_t b = 0; b < world.m_nBrushes; ++b) {
            Brush& brush = world.m_aBrushes[b];
            if (brush.m_iPortalLink == static_cast<int32_t>(id) && !(brush.m_dwFlags & BRUSH_NEVER_BLOCKS)) {
                // Points into the brush array, so the brushes must stay where they are while the
                // portal uses the word.
                portal.m_pBlocker = &brush.m_wStateWord;
                break;
            }
        }
        for (int32_t o = 0; o < world.m_nOccluders && !portal.m_pBlocker; ++o)
            if (world.m_aOccluders[o].m_dwId == id)
                portal.m_pBlocker = &world.m_aOccluders[o].m_wStateWord;
    }
    // Nothing is left to bind, even if some ids matched neither a brush nor an occluder.
    state.portalBlockers = false;
}

}  // namespace Vask
