// The visibility passes of a frame: the walk through open portals from the
// camera's room, the planes through the outer portals that bound what is
// seen of the open ground, the look into rooms from outside through their
// outer portals, the culling of outdoor objects to those portals, distance
// culling, and occlusion culling with the occluders in view.
//
// Each object counts once per frame: the room lists stamp brushes and node
// records with the frame counter, the member lists and projectors with the
// object key (the quad tree's stamp at the frame's start). The walk marks the
// rooms on its path, so a ring of rooms never leads it round in circles.
#include "TerrainWorld/TerrainWorld.h"

#include "MeshSystem/Model.h"
#include "MeshSystem/Occluder.h"

#include <cmath>

namespace Vask {

// Scales squared distances, so it acts by its square root: a range of 10000 reaches 100 units at a
// factor of 1 and 50 units at a factor of 4. Larger values cull sooner. The ranges it is compared
// with are therefore squared lengths too.
ConVar r_lodfactor("r_lodfactor", 1.0f);
ConVar r_occlusion("r_occlusion", true);
ConVar r_terrain("r_terrain", true);

namespace {

// Half the edge of the cube around the eye. A portal whose bounds touch this cube counts as one
// the camera stands in, where eye planes through its edges would be no use as bounds.
constexpr float CAMERA_BOX_HALF = 2.5f;
constexpr uint32_t OUTDOOR_TYPE_MASK = 1 | ENTRY_MASK_MODEL_NODE | ENTRY_MASK_OCCLUDER | VISAREA_ENTRY_HAS_EXITS |
                                       ENTRY_MASK_PROJECTOR | ENTRY_MASK_SPRITE;
constexpr int32_t OUTDOOR_LEVELS_END = TREE_LEVEL_AREAS + 1;
// The value AddOccluder may hand back in place of a volume index. CullOccluded then can't judge
// the brush by its volumes and falls back to the ordinary tests.
constexpr int32_t VOLUME_NOT_ADDED = -1;
// Value of a room's m_iFrameMark while WalkOn is working on it; WalkOn sets it back to 0 when it
// leaves the room.
constexpr int32_t ON_PATH = 1;

using Frame = VisibilityFrame;

// Compares the whole view value, not a bit, so a view that differs from VIEW_MAIN in any bit
// counts as secondary.
bool IsSecondaryView(const Frame& f)
{
    return f.view != VIEW_MAIN;
}

// The camera that decides which outer portals of the camera room are looked
// through: the second camera in secondary views that have one.
Camera* OuterPortalCamera(const Frame& f)
{
    return IsSecondaryView(f) && f.secondCamera ? f.secondCamera : f.camera;
}

// Whether the portal's polygon lies in view: in secondary views it is out
// only when both cameras reject it.
bool PortalInFrustum(const Frame& f, const Portal* portal)
{
    if (f.camera->ArePointsVisible(portal->m_pVertices, portal->m_nVertices, nullptr))
        return true;
    return IsSecondaryView(f) && f.secondCamera &&
           f.secondCamera->ArePointsVisible(portal->m_pVertices, portal->m_nVertices, nullptr);
}

// The brush's per-frame flags belong to this frame from now on.
void TouchBrush(Brush* brush, uint32_t frame)
{
    // Flags are reset lazily, at the first touch in a frame, which saves a pass over the whole
    // world. Whoever reads or sets these flags must touch the brush first, or a BRUSH_CULLED from
    // an earlier frame would still hold. Later touches in the same frame keep what the passes have
    // set since.
    BrushVisMarks& marks = brush->m_VisMarks;
    if (marks.frame == frame)
        return;
    marks.frame = frame;
    marks.inFrustum = false;
    brush->m_dwFlags &= ~(BRUSH_FRUSTUM_TESTED | BRUSH_CULLED | BRUSH_SHADOW_CULLED);
}

// The frustum test of a brush, made once per frame.
bool BrushInFrustum(Frame& f, Brush* brush)
{
    // The answer is kept in m_VisMarks.inFrustum, so a brush met through several portals costs one
    // box test. The outdoor query fills in the same flag and answer by hand.
    TouchBrush(brush, f.frame);
    if (!(brush->m_dwFlags & BRUSH_FRUSTUM_TESTED)) {
        brush->m_dwFlags |= BRUSH_FRUSTUM_TESTED;
        brush->m_VisMarks.inFrustum = f.camera->IsBoxVisible(brush->m_WorldBox, nullptr);
    }
    return brush->m_VisMarks.inFrustum;
}

void AddVisibleBrush(Frame& f, Brush* brush)
{
    // A brush can turn up as a room's member, in a room's object list and in the outdoor query.
    // The first one to add it fixes its place in the list, and one added by the rooms lies before
    // firstOutdoorBrush, where CullToOuterPortals doesn't look.
    if (brush->m_VisMarks.added == f.frame)
        return;
    brush->m_VisMarks.added = f.frame;
    f.visible.brushes.Add(brush);
}

void TouchNode(NodeData* record, uint32_t frame)
{
    // Works like TouchBrush. m_dwVisFrame says whose frame the flags belong to, while m_dwVisKey
    // says in which frame the record was taken into the visible list; the two must not be mixed
    // up.
    if (record->m_dwVisFrame == frame)
        return;
    record->m_dwVisFrame = frame;
    record->m_dwFlags &= ~(NODE_DATA_FRUSTUM_TESTED | NODE_DATA_CULLED);
}

void TouchProjector(ProjectorPlacement* projector, uint32_t frame)
{
    if (projector->m_dwVisFrame == frame)
        return;
    projector->m_dwVisFrame = frame;
    projector->m_dwFlags &= ~(PROJECTOR_FRUSTUM_TESTED | PROJECTOR_CULLED);
}

void BoxCorners(const BoundingBox& box, Vec3 out[8])
{
    // The bits of c pick the side: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 (binary 101) is
    // max.x, min.y, max.z.
    for (int32_t c = 0; c < 8; ++c)
        out[c] = Vec3{(c & 1) ? box.max.x : box.min.x, (c & 2) ? box.max.y : box.min.y,
                      (c & 4) ? box.max.z : box.min.z};
}

// Whether one of the k outer-portal plane sets lets the box through (true
// when there are none to respect).
bool PassesOuterSets(const Frame& f, const BoundingBox& box, int32_t k)
{
    // The sets are alternatives: a box has to satisfy the planes of one portal, not of them all.
    // Callers pass 0 when the sets are incomplete, which turns the test off instead of hiding what
    // an unlisted portal would show.
    if (k <= 0)
        return true;
    for (int32_t i = 0; i < k && i < f.outerCount; ++i)
        if (IsBoxInsidePlanes(f.outer[i].planes, box, f.outer[i].planeCount))
            return true;
    return false;
}

bool PolygonPassesOuterSets(const Frame& f, const Portal* portal, int32_t k)
{
    // The same rule as for boxes, but on the portal's own vertices, which bound it more tightly
    // than its box.
    if (k <= 0)
        return true;
    for (int32_t i = 0; i < k && i < f.outerCount; ++i)
        if (ArePointsInsidePlanes(f.outer[i].planes, f.outer[i].planeCount, portal->m_pVertices,
                                  portal->m_nVertices))
            return true;
    return false;
}

// A brush blocking the portal learns that a walk passed it this frame.
void MarkBlockerPassed(const Portal* portal)
{
    // m_pBlocker points straight at a state word. BuildOcclusion reads the bit and leaves a brush
    // that has it out of the occluders, since what lies behind the portal was just found to be in
    // view; CullOccluded clears it after use.
    if (portal->m_pBlocker)
        *portal->m_pBlocker |= BRUSH_STATE_PORTAL_PASSED;
}

// The portal tests shared by the walks. roomIsFront: the room being left
// (or, from outside, entered) is the portal's front room.
bool PortalPasses(Frame& f, Portal* portal, bool roomIsFront, bool fromOutside)
{
    // Render word 1 holds the frame in which the portal was culled, word 0 the frame in which it
    // was tested. A portal culled once this frame is refused at once on later paths.
    if (!portal->IsOpen() || portal->m_adwRenderWords[1] == f.frame || portal->m_nVertices <= 0)
        return false;
    // One vertex is enough, as the points of a flat polygon give the same dot product with its
    // normal. Example: eye at the origin, portal at x = 10, normal along +x gives w = 10, so a
    // walk may leave the front room through it. The look from outside turns the sign round. An eye
    // exactly in the plane (w = 0) passes both ways.
    Vec3 toPortal = portal->m_pVertices[0] - f.eye;
    const float w = portal->m_vNormal.Dot(toPortal);
    const bool farSide = (roomIsFront != fromOutside) ? w >= 0.0f : w <= 0.0f;
    if (!farSide)
        return false;
    // The range and frustum tests depend on the eye and the cameras alone, so they are made once
    // and remembered. The side test above depends on the direction of the walk and is made on each
    // call.
    if (portal->m_adwRenderWords[0] != f.frame) {
        portal->m_adwRenderWords[0] = f.frame;
        bool culled = false;
        // m_fRange is compared with a squared length: with a factor of 1, a range of 2500 culls
        // the portal once its centre is more than 50 units away.
        if (portal->m_dwFlags & PORTAL_HAS_RANGE) {
            Vec3 d = portal->m_vCentre - f.eye;
            culled = r_lodfactor.GetFloat() * d.LengthSquared() > portal->m_fRange;
        }
        if (!culled)
            culled = !PortalInFrustum(f, portal);
        if (culled) {
            portal->m_adwRenderWords[1] = f.frame;
            return false;
        }
    }
    MarkBlockerPassed(portal);
    return true;
}

// A room reached along two paths offers its outer portals twice: each is
// listed once.
void AddOuterPortal(Frame& f, Portal* portal)
{
    // The search comes before the check for a full list, so a portal already listed doesn't make
    // the list count as incomplete.
    for (int32_t i = 0; i < f.outerCount; ++i)
        if (f.outer[i].portal == portal)
            return;
    // One portal too many makes the whole set unusable as a bound: with outerComplete false,
    // RunVisibilityPasses builds no planes and culls nothing to the portals, so the open ground is
    // shown unrestricted.
    if (f.outerCount == VIS_MAX_OUTER_PORTALS) {
        f.outerComplete = false;
        return;
    }
    f.outer[f.outerCount++] = OuterPortal{portal, nullptr, 0};
}

// Room objects of one room: with planes (count above 0) an object must also
// lie in front of them; accept decides whether an object's box is taken
// besides (the look from outside).
template <typename Accept>
void CollectObjects(TerrainWorld& world, VisArea* room, const Plane* planes, int32_t count, Accept accept)
{
    // The common collector of room contents. An object passes, in turn, the stamp, the planes,
    // accept and the camera's frustum. Misses that depend on the path leave no stamp, so another
    // portal can still bring the object in.
    Frame& f = world.m_vis;
    if (!room->KeepsObjects())
        return;
    const uint32_t view = static_cast<uint32_t>(f.view);
    if (view & VIEW_BRUSHES) {
        for (AreaLink* link = room->m_lBrushes.Head(); link; link = link->m_pNext) {
            Brush* brush = static_cast<Brush*>(link->m_pObject);
            if ((brush->m_wStateWord & BRUSH_STATE_SKIP_ALWAYS) || brush->m_VisMarks.roomKey == f.frame)
                continue;
            // f.skip doesn't change within a frame, so a skippable brush can be stamped for good
            // here: no other portal could let it in.
            if (f.skip && (brush->m_wStateWord & BRUSH_STATE_SKIPPABLE)) {
                brush->m_VisMarks.roomKey = f.frame;
                continue;
            }
            // A brush that misses these planes may still be seen through
            // another portal of the room: only a brush taken is stamped.
            if (!IsBoxInsidePlanes(planes, brush->m_WorldBox, count) || !accept(brush->m_WorldBox))
                continue;
            brush->m_VisMarks.roomKey = f.frame;
            if (BrushInFrustum(f, brush))
                AddVisibleBrush(f, brush);
        }
    }
    if (view & VIEW_NODES) {
        for (AreaLink* link = room->m_lNodes.Head(); link; link = link->m_pNext) {
            NodeData* record = static_cast<NodeData*>(link->m_pObject);
            if (record->m_dwVisKey == f.frame)
                continue;
            // Touched before its flags are read, or a tested flag from an earlier frame would make
            // the record look as if it had already failed.
            TouchNode(record, f.frame);
            const BoundingBox& box = *record->m_Entry.m_pBounds;
            // This test stands before the frustum flag is set. If the order were reversed, a
            // record missing the planes of one portal would be turned away at the next one as
            // already tested.
            if (!IsBoxInsidePlanes(planes, box, count) || !accept(box))
                continue;
            if (record->m_dwFlags & NODE_DATA_FRUSTUM_TESTED)
                continue;  // tested this frame and outside
            record->m_dwFlags |= NODE_DATA_FRUSTUM_TESTED;
            if (!f.camera->IsBoxVisible(box, nullptr))
                continue;
            record->m_dwVisKey = f.frame;
            f.visible.nodes.Add(record);
            // The shadow goes in together with its record, so the stamp on the record also keeps
            // the shadow from being listed twice by this loop.
            if (record->m_pShadow)
                f.visible.shadows.Add(record->m_pShadow);
        }
    }
    // Projectors are collected whatever bits the view has, unlike brushes, nodes and flares. They
    // are stamped with the object key, not with the frame counter.
    for (AreaLink* link = room->m_lProjectors.Head(); link; link = link->m_pNext) {
        ProjectorPlacement* projector = static_cast<ProjectorPlacement*>(link->m_pObject);
        if (projector->m_dwVisKey == f.objectKey)
            continue;
        if (f.skip && (projector->m_dwFlags & PROJECTOR_SKIPPABLE))
            continue;
        TouchProjector(projector, f.frame);
        // Projectors are tested by their eight corners as points, against the planes and against
        // the camera alike, so the corners are worked out once for both.
        Vec3 corners[8];
        BoxCorners(projector->m_Box, corners);
        if (!ArePointsInsidePlanes(planes, count, corners, 8) || !accept(projector->m_Box))
            continue;
        if (projector->m_dwFlags & PROJECTOR_FRUSTUM_TESTED)
            continue;
        projector->m_dwFlags |= PROJECTOR_FRUSTUM_TESTED;
        if (!f.camera->ArePointsVisible(corners, 8, nullptr))
            continue;
        projector->m_dwVisKey = f.objectKey;
        f.visible.projectors.Add(projector);
    }
    if (view & VIEW_FLARES) {
        for (AreaLink* link = room->m_lSprites.Head(); link; link = link->m_pNext) {
            auto* sprite = static_cast<SpriteRecord*>(link->m_pObject);
            // The stamp is looked at first because it is the cheapest test. No frustum result is
            // kept for sprites, so one outside the view is tested again whenever its room is
            // reached again.
            if (sprite->m_dwVisKey == f.frame || !IsBoxInsidePlanes(planes, sprite->m_Box, count) ||
                !accept(sprite->m_Box) || !f.camera->IsBoxVisible(sprite->m_Box, nullptr))
                continue;
            sprite->m_dwVisKey = f.frame;
            f.visible.flares.Add(sprite);
        }
    }
}

// How a portal of a walk is taken.
enum class Way { SKIP, WITHOUT_PLANES, CLIPPED };

// Marks the room as on the walk's path and, for each inner portal that leads
// to a room off the path and that which() takes: the polygon clipped by the
// planes (when count is above 0; nothing left skips it), eye planes pushed
// for what is left (wound by the side the walk leaves), go (next room,
// planes, count), and the stack set back. A portal taken without planes goes
// on with none.
template <typename Which, typename Go>
void WalkOn(TerrainWorld& world, VisArea* room, const Plane* clip, int32_t count, Which which, Go go)
{
    Frame& f = world.m_vis;
    // The mark covers the current path, not the frame. In a ring A, B, C the step from C back to A
    // is refused, yet a room reached by both A-B and A-C-B is walked twice, each time with the
    // planes of that path.
    room->m_iFrameMark = ON_PATH;
    const uint16_t* portals = room->GetPortals();
    for (int32_t i = 0; i < room->GetPortalCount(); ++i) {
        Portal* portal = world.GetPortal(portals[i]);
        // A portal with no room on its other side leads to the open ground; it isn't walked here.
        VisArea* next = portal ? portal->GetOtherArea(room) : nullptr;
        if (!next || next->m_iFrameMark == ON_PATH)
            continue;
        const bool leavingFront = portal->m_apAreas[0] == room;
        const Way way = which(portal, next, leavingFront);
        if (way == Way::SKIP)
            continue;
        // The planes pushed below must stay in place while go recurses, as deeper rooms clip
        // against them. Setting the count back afterwards frees them together with whatever the
        // recursion pushed.
        const int32_t saved = f.stack.GetCount();
        if (way == Way::WITHOUT_PLANES) {
            go(next, nullptr, 0);
        } else {
            int32_t n = portal->m_nVertices;
            const Vec3* polygon = portal->m_pVertices;
            // Clipping can change the number of corners: a quad with one corner cut off comes back
            // with five, and five planes are then pushed. With a count of 0 the portal's full
            // polygon is used.
            if (count > 0)
                polygon = ClipPolygonToPlanes(n, polygon, clip, &n, count);
            // Nothing has been pushed yet at this point, so leaving early needs no reset of the
            // stack.
            if (n == 0)
                continue;
            // The winding of the polygon as seen from the eye depends on the side it is seen from;
            // with the wrong side the planes would face outwards and reject what is in view.
            const Plane* planes =
                leavingFront ? f.stack.PushFromFront(polygon, n, f.eye) : f.stack.PushFromBack(polygon, n, f.eye);
            go(next, planes, n);
        }
        f.stack.SetCount(saved);
    }
    // Taken off the path again, so that a sibling branch of the walk can enter this room through
    // another opening.
    room->m_iFrameMark = 0;
}

bool AcceptAll(const BoundingBox&)
{
    return true;
}

// The squared distance test of a visible brush; true when it culls.
bool DistanceCulls(const Frame& f, Brush* brush)
{
    // The first two reasons return before the distance is worked out, so m_VisMarks.distance is
    // not refreshed for brushes dropped by them.
    if ((brush->m_wStateWord & BRUSH_STATE_MAIN_VIEW_ONLY) && f.view != VIEW_MAIN)
        return true;
    if ((brush->m_wStateWord & BRUSH_STATE_SKIPPABLE) && f.skip)
        return true;
    if (brush->m_dwFlags & BRUSH_CULL_DISTANCE) {
        Vec3 d = brush->m_vCentre - f.eye;
        // Stored squared and already scaled by r_lodfactor; m_fCullDistance is measured in the
        // same way. At a factor of 1, a brush 30 units away has 900 here and is culled when its
        // limit is below that.
        brush->m_VisMarks.distance = r_lodfactor.GetFloat() * d.LengthSquared();
        return brush->m_VisMarks.distance > brush->m_fCullDistance;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The frame

void TerrainWorld::BeginVisibilityFrame(Camera* camera, int32_t view)
{
    // Puts the shared frame state back to its start before a pass reads it. secondCamera,
    // secondaryRoom, reflection and viewClipPlane are left as they stand: the passes read them but
    // don't set them.
    Frame& f = m_vis;
    f.visible.Reset();
    f.volumeFirst.Reset();
    f.volumes.Reset();
    f.stack.Reset();
    f.portalPlanes.Reset();
    f.portalVolumeEnds.Reset();
    f.portalUnbounded = false;
    f.planeCounter = 0;
    f.outerCount = 0;
    f.outerComplete = true;
    f.view = view;
    f.camera = camera;
    camera->Update();
    f.eye = camera->m_vPosition;
    const Vec3 half{CAMERA_BOX_HALF, CAMERA_BOX_HALF, CAMERA_BOX_HALF};
    f.cameraBox = BoundingBox{{f.eye.x - half.x, f.eye.y - half.y, f.eye.z - half.z},
                              {f.eye.x + half.x, f.eye.y + half.y, f.eye.z + half.z}};
    // Raising the counter makes the frame stamps on brushes, nodes, portals and sprites out of
    // date in one step, without visiting them.
    ++f.frame;
    // Taken once and kept for the frame, although the tree's stamp moves on again before the
    // outdoor query. Without a tree the frame counter serves in its place.
    f.objectKey = m_opQuadTree ? m_opQuadTree->AdvanceStamp() : f.frame;
    f.lightKey = f.objectKey + 1;
    f.cameraRoom = FindVisAreaAtPoint(f.eye, VIS_ROOM_CANDIDATES);
    // The fallback has all bits set and becomes -1 when CullOccluded casts it to a signed id, the
    // same value the culler is left with when that pass ends.
    f.ignoredOccluder = f.cameraRoom ? f.cameraRoom->m_dwIgnoredOccluder : 0xFFFFFFFFu;
    // Out in the open, with the interiors hidden, what is marked to be
    // skipped there is left out.
    f.skip = !f.cameraRoom && m_frame.interiorHidingEnabled;
    f.firstOutdoorBrush = 0;
    f.firstOutdoorNode = 0;
}

void TerrainWorld::RunVisibilityPasses(Camera* camera, int32_t view)
{
    Frame& f = m_vis;
    // The order of the passes matters: the walk finds the outer portals, these decide whether and
    // how the open ground is looked at, and culling by distance and occlusion comes last because
    // it works on the finished lists.
    BeginVisibilityFrame(camera, view);
    if (f.cameraRoom)
        TraverseFromCameraRoom();
    // From inside, the open ground is looked at only if the walk found an outer portal; a camera
    // in a closed set of rooms skips the whole query.
    if (!f.cameraRoom || f.outerCount > 0) {
        // What lies before these two indices came in through rooms and was already bounded by
        // their portals. What follows comes from the outdoor query and is what CullToOuterPortals
        // goes through.
        f.firstOutdoorBrush = f.visible.brushes.Count();
        f.firstOutdoorNode = f.visible.nodes.Count();
        if (m_opQuadTree) {
            // The query gets a stamp of its own; f.objectKey still holds the one from the start of
            // the frame, which the room walk has put on its objects.
            m_opQuadTree->AdvanceStamp();
            m_queryLists.Clear();
            m_opQuadTree->CollectVisible(*camera, m_queryLists, OUTDOOR_TYPE_MASK, 0, TREE_LEVEL_OBJECTS,
                                         OUTDOOR_LEVELS_END);
            const uint32_t viewBits = static_cast<uint32_t>(f.view);
            for (int32_t i = 0; i < m_queryLists.m_anCounts[BRUSH_ENTRY_KIND] && (viewBits & VIEW_BRUSHES); ++i) {
                Brush* brush = static_cast<Brush*>(m_queryLists.m_apObjects[BRUSH_ENTRY_KIND][i]->m_pOwner);
                if (brush->m_wStateWord & BRUSH_STATE_SKIP_ALWAYS)
                    continue;
                TouchBrush(brush, f.frame);
                // The query was made with the camera, so its brushes are noted as tested and
                // inside; a later room walk then won't test them again.
                brush->m_dwFlags |= BRUSH_FRUSTUM_TESTED;
                brush->m_VisMarks.inFrustum = true;
                AddVisibleBrush(f, brush);
            }
            for (int32_t i = 0; i < m_queryLists.m_anCounts[ENTRY_KIND_NODE] && (viewBits & VIEW_NODES); ++i) {
                QuadTreeObject* entry = m_queryLists.m_apObjects[ENTRY_KIND_NODE][i];
                // A node may have no record, and one already taken through a room is left alone so
                // that neither it nor its shadow is listed twice.
                NodeData* record = GetNodeData(static_cast<Node*>(entry->m_pOwner));
                if (!record || record->m_dwVisKey == f.frame)
                    continue;
                TouchNode(record, f.frame);
                record->m_dwFlags |= NODE_DATA_FRUSTUM_TESTED;
                record->m_dwVisKey = f.frame;
                f.visible.nodes.Add(record);
                if (record->m_pShadow)
                    f.visible.shadows.Add(record->m_pShadow);
            }
            for (int32_t i = 0; i < m_queryLists.m_anCounts[ENTRY_KIND_OCCLUDER]; ++i)
                f.visible.occluders.Add(
                    static_cast<LevelOccluder*>(m_queryLists.m_apObjects[ENTRY_KIND_OCCLUDER][i]->m_pOwner));
            // These rooms are the candidates for the look in from outside, so the look can't run
            // before the query.
            for (int32_t i = 0; i < m_queryLists.m_anCounts[VISAREA_ENTRY_KIND]; ++i)
                f.visible.rooms.Add(static_cast<VisArea*>(m_queryLists.m_apObjects[VISAREA_ENTRY_KIND][i]->m_pOwner));
            for (int32_t i = 0; i < m_queryLists.m_anCounts[ENTRY_KIND_PROJECTOR]; ++i) {
                auto* projector =
                    static_cast<ProjectorPlacement*>(m_queryLists.m_apObjects[ENTRY_KIND_PROJECTOR][i]->m_pOwner);
                if (f.skip && (projector->m_dwFlags & PROJECTOR_SKIPPABLE))
                    continue;
                TouchProjector(projector, f.frame);
                projector->m_dwVisKey = f.objectKey;
                f.visible.projectors.Add(projector);
            }
            for (int32_t i = 0; i < m_queryLists.m_anCounts[ENTRY_KIND_SPRITE] && (viewBits & VIEW_FLARES); ++i) {
                auto* sprite = static_cast<SpriteRecord*>(m_queryLists.m_apObjects[ENTRY_KIND_SPRITE][i]->m_pOwner);
                if (sprite->m_dwVisKey == f.frame)
                    continue;
                sprite->m_dwVisKey = f.frame;
                f.visible.flares.Add(sprite);
            }
        }
        // No outer portals at this point means that the camera is outside: the ground is seen
        // directly, and 0 says that there are no outer sets to respect.
        if (f.outerCount == 0) {
            CollectRoomsSeenFromOutside(0);
        } else {
            // Building the planes may itself clear outerComplete or shorten the list, so both are
            // read anew in the steps below. If the flag is cleared, rooms are still looked into,
            // but without the outer sets.
            if (f.outerComplete)
                BuildOuterPortalPlanes();
            if (f.visible.rooms.Count() > 0)
                CollectRoomsSeenFromOutside(f.outerComplete ? f.outerCount : 0);
            if (f.outerComplete)
                CullToOuterPortals();
        }
    }
    if (r_occlusion.GetBool()) {
        // BuildOcclusion makes the distance test as well, so that distant brushes don't become
        // occluders; that is why CullByDistance stands only in the other branch.
        BuildOcclusion(camera);
        CullOccluded(camera);
    } else {
        CullByDistance(camera);
    }
}

// ---------------------------------------------------------------------------
// The walk through portals

void TerrainWorld::TraverseFromCameraRoom()
{
    Frame& f = m_vis;
    VisArea* room = f.cameraRoom;
    Camera* camera = f.camera;

    // Outer portals of the camera room.
    Portal* remembered = nullptr;
    bool joined = false;
    Camera* outerCamera = OuterPortalCamera(f);
    const uint16_t* exits = room->GetExits();
    for (int32_t i = 0; i < room->GetExitCount(); ++i) {
        // With a full list the remaining exits aren't even tested; the list counts as incomplete
        // whether or not they would have been in view.
        if (f.outerCount == VIS_MAX_OUTER_PORTALS) {
            f.outerComplete = false;
            break;
        }
        Portal* portal = GetPortal(exits[i]);
        if (!portal)
            continue;
        // Keeps the first exit that the camera box touches. When the eye is right in an opening,
        // its polygon may fall outside the frustum though the ground beyond is in view.
        if (!remembered && BoxesTouch(portal->m_Bounds, f.cameraBox))
            remembered = portal;
        if (portal->IsOpen() && portal->m_nVertices > 0 &&
            outerCamera->ArePointsVisible(portal->m_pVertices, portal->m_nVertices, nullptr)) {
            AddOuterPortal(f, portal);
            joined = true;
        }
    }
    // Used only when no exit passed the camera test, so that the open ground doesn't drop out
    // while the camera stands in a doorway.
    if (!joined && remembered)
        AddOuterPortal(f, remembered);

    const uint32_t view = static_cast<uint32_t>(f.view);
    if (view & VIEW_BRUSHES) {
        Brush* const* members = room->GetMemberBrushes();
        for (int32_t i = 0; i < room->GetMemberBrushCount(); ++i) {
            Brush* brush = members[i];
            // The camera room's members need no portal planes. The stamp is set even for those out
            // of view, which is right here: no other path could show more than the whole frustum
            // does.
            brush->m_VisMarks.objectKey = f.objectKey;
            if (BrushInFrustum(f, brush))
                AddVisibleBrush(f, brush);
        }
    }
    CollectRoomObjects(room);

    // The walk may set VIEW_IN_PORTAL_PLANES in f.view. The value is put back at the end, as the
    // outdoor passes read the same field.
    const int32_t view0 = f.view;
    const bool secondary = IsSecondaryView(f);
    if (secondary && room == f.secondaryRoom)
        f.view |= static_cast<int32_t>(VIEW_IN_PORTAL_PLANES);
    f.stack.SetCount(0);
    // A secondary view is rendered for its secondary room: the walk still has
    // to pass through it, and the side test leaves from it.
    f.secondaryPending = secondary && f.secondaryRoom && f.secondaryRoom != room;
    const VisArea* leaving = secondary && f.secondaryRoom ? f.secondaryRoom : room;
    Plane sides[4];
    // Relies on the four side planes lying one after another from CAMERA_PLANE_LEFT. They bound
    // the first portals in the main view; secondary views start with no clip planes.
    for (int32_t i = 0; i < 4; ++i) {
        const float* q = camera->m_afPlanes[CAMERA_PLANE_LEFT + i];
        sides[i].normal = Vec3{q[0], q[1], q[2]};
        sides[i].d = q[3];
    }
    WalkOn(
        *this, room, secondary ? nullptr : sides, secondary ? 0 : 4,
        [&](Portal* portal, VisArea*, bool) {
            if (!portal->IsOpen())
                return Way::SKIP;
            // Standing in the opening: passed untested, without planes.
            if (BoxesTouch(f.cameraBox, portal->m_Bounds)) {
                MarkBlockerPassed(portal);
                return Way::WITHOUT_PLANES;
            }
            if (!PortalPasses(f, portal, portal->m_apAreas[0] == leaving, false))
                return Way::SKIP;
            if (secondary && (portal->m_dwFlags & PORTAL_NO_SECONDARY_PLANES))
                return Way::WITHOUT_PLANES;
            return Way::CLIPPED;
        },
        [&](VisArea* next, const Plane* planes, int32_t n) {
            // A portal entered without planes leaves the rooms behind it without a volume to
            // describe them, and this is noted for the whole frame.
            if (n <= 0) {
                f.portalUnbounded = true;
            } else {
                // Volumes of differing size are kept in one flat list with their end offsets.
                // Portals with 4 and then 5 planes give ends 4 and 9, so the second volume is
                // planes 4 to 8.
                for (int32_t i = 0; i < n; ++i)
                    f.portalPlanes.Add(planes[i]);
                f.portalVolumeEnds.Add(f.portalPlanes.Count());
            }
            TraversePortal(room, next, room, planes, n, f.eye, true);
        });
    // Reached when no path led to the secondary room. It is then entered directly and without
    // planes, as the view is drawn for its sake.
    if (f.secondaryPending)
        TraversePortal(room, f.secondaryRoom, room, nullptr, 0, f.eye, true);
    f.view = view0;
}

void TerrainWorld::TraversePortal(VisArea* cameraRoom, VisArea* room, VisArea* previous, const Plane* planes,
                                  int32_t count, const Vec3& eye, bool collectOuter)
{
    Frame& f = m_vis;
    const bool secondary = IsSecondaryView(f) && f.secondaryRoom;
    // At the secondary room the bounds gathered on the way are dropped, since they belong to the
    // path from the camera room. Other rooms that the secondary room doesn't reach end the path
    // here.
    if (secondary) {
        if (room == f.secondaryRoom) {
            f.secondaryPending = false;
            planes = nullptr;
            count = 0;
        } else if (!f.secondaryRoom->Reaches(room->m_iIndex)) {
            return;
        }
    }

    if (collectOuter && f.outerCount < VIS_MAX_OUTER_PORTALS) {
        const uint16_t* exits = room->GetExits();
        for (int32_t i = 0; i < room->GetExitCount(); ++i) {
            Portal* portal = GetPortal(exits[i]);
            if (!portal || !portal->IsOpen() || portal->m_adwRenderWords[1] == f.frame || portal->m_nVertices <= 0)
                continue;
            // Shares the render words with PortalPasses, so either of them can use the other's
            // result. The plane test below is not remembered, because it holds for this path
            // alone.
            if (portal->m_adwRenderWords[0] != f.frame) {
                portal->m_adwRenderWords[0] = f.frame;
                if (!PortalInFrustum(f, portal)) {
                    portal->m_adwRenderWords[1] = f.frame;
                    continue;
                }
            }
            if (!IsBoxInsidePlanes(planes, portal->m_Bounds, count))
                continue;
            AddOuterPortal(f, portal);
            if (!f.outerComplete)
                break;
        }
    }

    if (static_cast<uint32_t>(f.view) & VIEW_BRUSHES) {
        Brush* const* members = room->GetMemberBrushes();
        for (int32_t i = 0; i < room->GetMemberBrushCount(); ++i) {
            Brush* brush = members[i];
            // The stamp is set after the planes have been passed. A member brush that misses this
            // opening stays open for another path, while one already taken is skipped before the
            // box test.
            if (brush->m_VisMarks.objectKey == f.objectKey || !IsBoxInsidePlanes(planes, brush->m_WorldBox, count))
                continue;
            brush->m_VisMarks.objectKey = f.objectKey;
            if (BrushInFrustum(f, brush))
                AddVisibleBrush(f, brush);
        }
    }
    CollectRoomObjectsClipped(room, planes, count);

    // Inside portal planes (always in the main view) each portal is clipped
    // by the planes so far; leaving the secondary room the walk starts
    // bounding by planes; elsewhere a secondary view goes on unbounded.
    const bool inPlanes = (static_cast<uint32_t>(f.view) & VIEW_IN_PORTAL_PLANES) != 0;
    const bool entersPlanes = !inPlanes && room == f.secondaryRoom;
    WalkOn(
        *this, room, planes, count,
        [&](Portal* portal, VisArea* next, bool leavingFront) {
            // The main view follows the reach stored with the room the walk began in. When looking
            // in from outside that is the room being looked into, not the camera's. Secondary
            // views go by a flag on the portal instead.
            const bool follows = IsSecondaryView(f) ? (portal->m_dwFlags & PORTAL_SECONDARY_FOLLOW) != 0
                                                    : cameraRoom->Reaches(next->m_iIndex);
            if (next == previous || !follows || !PortalPasses(f, portal, leavingFront, false))
                return Way::SKIP;
            if (inPlanes)
                return IsBoxInsidePlanes(planes, portal->m_Bounds, count) ? Way::CLIPPED : Way::SKIP;
            // Reached outside portal planes only. A portal whose bounds pass the view's clip plane
            // is not followed.
            if (f.viewClipPlane && IsBoxInsidePlanes(f.viewClipPlane, portal->m_Bounds, 1))
                return Way::SKIP;
            return entersPlanes ? Way::CLIPPED : Way::WITHOUT_PLANES;
        },
        [&](VisArea* next, const Plane* nextPlanes, int32_t n) {
            // The bit is set just around this recursion, so rooms beyond the secondary room are
            // bounded by planes while branches that don't go through it keep their own mode.
            if (entersPlanes)
                f.view |= static_cast<int32_t>(VIEW_IN_PORTAL_PLANES);
            TraversePortal(cameraRoom, next, room, nextPlanes, n, eye, collectOuter);
            if (entersPlanes)
                f.view &= ~static_cast<int32_t>(VIEW_IN_PORTAL_PLANES);
        });
}

void TerrainWorld::CollectRoomObjects(VisArea* room)
{
    CollectObjects(*this, room, nullptr, 0, AcceptAll);
}

void TerrainWorld::CollectRoomObjectsClipped(VisArea* room, const Plane* planes, int32_t count)
{
    CollectObjects(*this, room, planes, count, AcceptAll);
}

// ---------------------------------------------------------------------------
// The open ground seen through outer portals

void TerrainWorld::BuildOuterPortalPlanes()
{
    Frame& f = m_vis;
    Plane frustum[6];
    for (int32_t i = 0; i < 6; ++i) {
        const float* q = f.camera->m_afPlanes[i];
        frustum[i].normal = Vec3{q[0], q[1], q[2]};
        frustum[i].d = q[3];
    }
    const Portal* mirror = f.reflection;
    bool horizontalMirror = false;
    if (mirror) {
        // The mirror's own opening and the portals in its plane are not
        // looked through; parallel ones beyond it are marked.
        const Vec3& n = mirror->m_vNormal;
        // The mirror's normal must point up to within about 8 degrees (cosine 0.99). The upper
        // limit leaves a little room for a normal slightly longer than 1.
        horizontalMirror = n.y > 0.99f && n.y < 1.001f;
        // An entry is removed by moving the last one into its place, so i advances only when the
        // entry stays; otherwise the moved one would go unexamined.
        for (int32_t i = 0; i < f.outerCount;) {
            Portal* portal = f.outer[i].portal;
            portal->m_dwFlags &= ~PORTAL_FAR_PARALLEL;
            // Parallel is meant loosely: the normals may differ by up to about 45 degrees, in
            // either direction. Such a portal is dropped when its centre is within 1 unit of the
            // mirror's plane; at 3 units it stays and gets the far mark.
            const bool parallel = std::fabs(n.Dot(portal->m_vNormal)) > 0.7f;
            Vec3 offset = portal->m_vCentre - mirror->m_vCentre;
            if (portal == mirror || (parallel && std::fabs(n.Dot(offset)) <= 1.0f)) {
                f.outer[i] = f.outer[--f.outerCount];
                continue;
            }
            if (parallel)
                portal->m_dwFlags |= PORTAL_FAR_PARALLEL;
            ++i;
        }
    }
    int32_t seen = 0;
    for (int32_t i = 0; i < f.outerCount; ++i) {
        OuterPortal& outer = f.outer[i];
        outer.planes = nullptr;
        outer.planeCount = 0;
        Portal* portal = outer.portal;
        // Standing in the opening, the whole open ground may be in view.
        if (BoxesTouch(f.cameraBox, portal->m_Bounds)) {
            f.outerComplete = false;
            return;
        }
        int32_t n = 0;
        // Clipping to the six frustum planes narrows the set to the visible part of the opening. A
        // portal with nothing left keeps a plane count of 0 and is dropped at the end.
        const Vec3* clipped = ClipPolygonToPlanes(portal->m_nVertices, portal->m_pVertices, frustum, &n, 6);
        if (n == 0)
            continue;
        // Out of planes: the portals left over would hide what they show.
        if (f.planeCounter + n > VIS_MAX_OUTER_PLANES) {
            f.outerComplete = false;
            return;
        }
        Plane* planes = f.outerPlanes + f.planeCounter;
        // The last argument is true when the room lies on the portal's front side, which is the
        // side the eye looks from here.
        BuildEyePlanes(planes, clipped, n, f.eye, portal->m_apAreas[0] != nullptr);
        if (horizontalMirror && !(portal->m_dwFlags & PORTAL_FAR_PARALLEL)) {
            // Under a level mirror only the planes that lean towards it bound
            // the reflected view.
            int32_t kept = 0;
            // Kept planes are moved up in place. Leaving planes out widens the set, so it lets
            // through more than the opening alone would.
            for (int32_t p = 0; p < n; ++p) {
                const float c = mirror->m_vNormal.Dot(planes[p].normal);
                if (c > 0.0f && c <= 0.8f)
                    planes[kept++] = planes[p];
            }
            n = kept;
        }
        if (n == 0)
            continue;
        // The counter moves on by the planes kept, so space written for dropped planes is used
        // again by the next portal.
        f.planeCounter += n;
        outer.planes = planes;
        outer.planeCount = n;
        ++seen;
    }
    // With the mirror itself in view the reflection may show any of the open
    // ground.
    if (mirror && mirror->m_nVertices > 0 &&
        f.camera->ArePointsVisible(mirror->m_pVertices, mirror->m_nVertices, nullptr))
        seen = 0;
    // With nothing to bound by, the sets are declared incomplete rather than empty: an empty list
    // would let PassesOuterSets through anyway, but the caller must also skip its culling.
    if (seen == 0) {
        f.outerComplete = false;
        return;
    }
    int32_t kept = 0;
    // Closes the gaps left by portals without planes, so the loops over the first k sets meet real
    // plane sets only.
    for (int32_t i = 0; i < f.outerCount; ++i)
        if (f.outer[i].planeCount > 0)
            f.outer[kept++] = f.outer[i];
    f.outerCount = kept;
}

// k is the number of outer sets that a sight line from inside must first pass; 0 is for a camera
// in the open or for incomplete sets.
void TerrainWorld::CollectRoomsSeenFromOutside(int32_t k)
{
    Frame& f = m_vis;
    struct Seen {
        Portal* portal;
        const Plane* planes;
        int32_t count;  // -1: lets everything through
    };
    for (int32_t r = 0; r < f.visible.rooms.Count(); ++r) {
        VisArea* room = f.visible.rooms[r];
        // The walk from the camera room has collected its contents already.
        if (room == f.cameraRoom)
            continue;
        const bool inside = BoxContains(room->m_Bounds, f.eye);
        Seen seen[VIS_MAX_ROOM_EXITS];
        int32_t nSeen = 0;
        int32_t used = 0;
        const uint16_t* exits = room->GetExits();
        for (int32_t i = 0; i < room->GetExitCount() && nSeen < VIS_MAX_ROOM_EXITS; ++i) {
            Portal* portal = GetPortal(exits[i]);
            if (!portal || !portal->IsOpen() || (portal->m_dwFlags & PORTAL_BLOCKED_EXIT))
                continue;
            // The eye can lie within the box of a room that isn't the camera room. A portal right
            // at the eye then gives no usable planes, so it lets everything through.
            if (inside && BoxesTouch(f.cameraBox, portal->m_Bounds)) {
                MarkBlockerPassed(portal);
                seen[nSeen++] = Seen{portal, nullptr, -1};
                continue;
            }
            if (!PortalPasses(f, portal, portal->m_apAreas[0] == room, true) || !PolygonPassesOuterSets(f, portal, k))
                continue;
            const int32_t n = portal->m_nVertices;
            if (used + n > VIS_MAX_OUTER_PLANES) {
                // No room for its planes: it lets everything through rather
                // than hide what it shows.
                seen[nSeen++] = Seen{portal, nullptr, -1};
                continue;
            }
            if (IsSecondaryView(f) && (portal->m_dwFlags & PORTAL_NO_SECONDARY_PLANES)) {
                seen[nSeen++] = Seen{portal, nullptr, -1};
                continue;
            }
            Plane* planes = f.outsidePlanes + used;
            // The last argument is turned round compared with the walk: with the room behind the
            // portal, the eye outside is on the front side. The planes stay valid until the next
            // room, which writes over f.outsidePlanes from the start.
            BuildEyePlanes(planes, portal->m_pVertices, n, f.eye, portal->m_apAreas[1] == room);
            used += n;
            seen[nSeen++] = Seen{portal, planes, n};
        }
        if (nSeen == 0)
            continue;

        // A box has to pass one outer set and also one of this room's portals. The two are tested
        // apart, so a box may be kept though no single line of sight joins them; that errs on the
        // side of showing it.
        auto throughPortals = [&](const BoundingBox& box) {
            if (!PassesOuterSets(f, box, k))
                return false;
            for (int32_t i = 0; i < nSeen; ++i)
                if (seen[i].count < 0 || IsBoxInsidePlanes(seen[i].planes, box, seen[i].count))
                    return true;
            return false;
        };
        CollectObjects(*this, room, nullptr, 0, throughPortals);

        // The walk can clip against one set of planes. With two openings the visible part is a
        // union, which no single set describes, so the walk then starts without clip planes and
        // each inner portal makes its own.
        const bool clip = nSeen == 1 && seen[0].count > 0;
        f.stack.SetCount(0);
        WalkOn(
            *this, room, clip ? seen[0].planes : nullptr, clip ? seen[0].count : 0,
            [&](Portal* portal, VisArea*, bool leavingFront) {
                const bool taken =
                    PortalPasses(f, portal, leavingFront, false) && PolygonPassesOuterSets(f, portal, k);
                return taken ? Way::CLIPPED : Way::SKIP;
            },
            [&](VisArea* next, const Plane* planes, int32_t n) {
                // Outer portals aren't collected on this walk; the list of outer sets is in use by
                // the tests above and must not grow meanwhile.
                TraversePortal(room, next, room, planes, n, f.eye, false);
            });
    }
}

void TerrainWorld::CullToOuterPortals()
{
    Frame& f = m_vis;
    for (int32_t i = f.firstOutdoorBrush; i < f.visible.brushes.Count(); ++i) {
        Brush* brush = f.visible.brushes[i];
        // The exemption holds for one pass: it is cleared as it is used, so it has to be set again
        // for the brush to be spared another time.
        if (brush->m_dwFlags & BRUSH_KEEP_OUTSIDE_PORTALS) {
            brush->m_dwFlags &= ~BRUSH_KEEP_OUTSIDE_PORTALS;
            continue;
        }
        // Brushes are flagged, not removed, so that the list keeps its order for the passes that
        // follow.
        if (!PassesOuterSets(f, brush->m_WorldBox, f.outerCount))
            brush->m_dwFlags |= BRUSH_CULLED;
    }
    for (int32_t i = f.firstOutdoorNode; i < f.visible.nodes.Count(); ++i) {
        NodeData* record = f.visible.nodes[i];
        if (!PassesOuterSets(f, *record->m_Entry.m_pBounds, f.outerCount))
            record->m_dwFlags |= NODE_DATA_CULLED;
    }
}

// ---------------------------------------------------------------------------
// Distance and occlusion

void TerrainWorld::CullByDistance(Camera* /*camera*/)
{
    Frame& f = m_vis;
    for (Brush* brush : f.visible.brushes)
        if (DistanceCulls(f, brush))
            brush->m_dwFlags |= BRUSH_CULLED;
}

void TerrainWorld::BuildOcclusion(Camera* camera)
{
    Frame& f = m_vis;
    OcclusionCuller& culler = f.culler;
    culler.m_fMinSize = r_occl_reject.GetFloat();
    culler.BeginFrame(camera);
    for (Brush* brush : f.visible.brushes) {
        if (DistanceCulls(f, brush))
            brush->m_dwFlags |= BRUSH_CULLED;
        // Entered before the checks that may skip the brush, so the list keeps step with the
        // visible brushes. Brushes with 0, 2 and 1 volumes give 0, 0, 2 and the closing 3: the
        // second brush owns volumes 0 and 1.
        f.volumeFirst.Add(f.volumes.Count());
        if (!(brush->m_dwFlags & BRUSH_CARRIES_OCCLUDERS) || (brush->m_dwFlags & BRUSH_CULLED) ||
            (brush->m_wStateWord & BRUSH_STATE_PORTAL_PASSED))
            continue;
        const Model* model = brush->GetLoadedModel();
        const int32_t n = brush->GetOccluderCount();
        // The result is stored even when no volume was made, so CullOccluded can tell a refused
        // occluder from a hidden one.
        for (int32_t i = 0; i < n; ++i)
            f.volumes.Add(culler.AddOccluder(&model->GetOccluders()[i], &brush->m_World,
                                             &brush->m_pOccluderBoxes[i], nullptr, brush->m_iPortalLink));
    }
    // The closing entry gives the last brush its end; CullOccluded reads entry b + 1.
    f.volumeFirst.Add(f.volumes.Count());
    for (LevelOccluder* occluder : f.visible.occluders) {
        // The mark is used up here, as level occluders aren't looked at again. The one on brushes
        // has to last until CullOccluded.
        if (occluder->m_wStateWord & OCCLUDER_STATE_PORTAL_PASSED) {
            occluder->m_wStateWord &= ~OCCLUDER_STATE_PORTAL_PASSED;
            continue;
        }
        culler.AddOccluder(&occluder->m_Shape, nullptr, &occluder->m_Box, nullptr,
                           static_cast<int32_t>(occluder->m_dwId));
    }
    culler.Build();
    if (r_occl_planes.GetBool())
        culler.BakeTransforms();
}

void TerrainWorld::CullOccluded(Camera* /*camera*/)
{
    Frame& f = m_vis;
    OcclusionCuller& culler = f.culler;
    // With no volumes nothing can be hidden, and the distance results from BuildOcclusion stand.
    if (culler.GetVolumeCount() == 0)
        return;
    const int32_t cameraIgnored = static_cast<int32_t>(f.ignoredOccluder);
    for (int32_t b = 0; b < f.visible.brushes.Count(); ++b) {
        Brush* brush = f.visible.brushes[b];
        if (brush->m_dwFlags & BRUSH_CULLED)
            continue;
        if (brush->m_dwFlags & BRUSH_CARRIES_OCCLUDERS) {
            // These carriers go through the ordinary tests below. One that a portal walk passed
            // added no volumes this frame, so it can't be judged by them.
            if (brush->m_wStateWord & (BRUSH_STATE_PORTAL_PASSED | BRUSH_STATE_TEST_ALWAYS)) {
                brush->m_wStateWord &= ~BRUSH_STATE_PORTAL_PASSED;
            } else if (b + 1 < f.volumeFirst.Count()) {
                const int32_t first = f.volumeFirst[b];
                const int32_t end = f.volumeFirst[b + 1];
                // A carrier counts as hidden when it has volumes and all of them are hidden; one
                // without volumes is not hidden, and one visible volume is enough to keep it.
                bool hidden = end > first;
                bool test = false;
                for (int32_t i = first; i < end; ++i) {
                    const int32_t index = f.volumes[i];
                    if (index == VOLUME_NOT_ADDED) {
                        test = true;
                        hidden = false;
                        break;
                    }
                    if (index < 0 || !culler.GetVolume(index).hidden) {
                        hidden = false;
                        break;
                    }
                }
                if (hidden)
                    brush->m_dwFlags |= BRUSH_CULLED;
                // The verdict from its own volumes is final for a carrier, and the sphere and
                // shadow tests are passed over. Only a refused volume sends it on to them.
                if (!test)
                    continue;
            }
        }
        // The culler leaves out the occluder with this id, so it must be set anew for each brush:
        // the one of its room first, then the brush's own link, which its occluders were added
        // with, and otherwise the camera room's.
        VisArea* area = brush->GetArea();
        if (area)
            culler.m_iIgnoredId = static_cast<int32_t>(area->m_dwIgnoredOccluder);
        else if (brush->m_dwFlags & BRUSH_NEVER_BLOCKS)
            culler.m_iIgnoredId = brush->m_iPortalLink;
        else
            culler.m_iIgnoredId = cameraIgnored;
        if (culler.IsSphereOccluded(brush->m_vCentre, brush->m_fRadius, brush->m_WorldBox, false))
            brush->m_dwFlags |= BRUSH_CULLED;
        // The shadow is judged by its own box, apart from the brush: either can be in view while
        // the other is hidden.
        if (culler.IsBoxOccluded(brush->m_ShadowBox))
            brush->m_dwFlags |= BRUSH_SHADOW_CULLED;
    }
    for (NodeData* record : f.visible.nodes) {
        if (record->m_dwFlags & NODE_DATA_CULLED)
            continue;
        // Chosen per record for the same reason as for brushes; an id left over from the previous
        // record would leave out the wrong occluder.
        culler.m_iIgnoredId = record->m_pArea ? static_cast<int32_t>(record->m_pArea->m_dwIgnoredOccluder)
                                              : cameraIgnored;
        if (culler.IsBoxOccluded(*record->m_Entry.m_pBounds))
            record->m_dwFlags |= NODE_DATA_CULLED;
    }
    culler.m_iIgnoredId = cameraIgnored;
    for (ProjectorPlacement* projector : f.visible.projectors)
        if (!(projector->m_dwFlags & PROJECTOR_NOT_OCCLUDED) && culler.IsBoxOccluded(projector->m_Box))
            projector->m_dwFlags |= PROJECTOR_CULLED;
    // Put back so that an id from this pass doesn't carry over into later queries of the same
    // culler.
    culler.m_iIgnoredId = -1;
}

}  // namespace Vask
