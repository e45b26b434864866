// The physics controller registry: the first attachment of a registered node
// (actor physics, physics object, ragdoll, vehicle physics) goes to the
// world physics' registry through the link of the node's record; brush
// bodies join the body list directly. Also the world's side of the physics
// passes: what they read of rooms, portals, node records, brushes and the
// landscape.
#include "TerrainWorld/TerrainWorld.h"

#include "Base/Log.h"
#include "Collision/CollisionMesh.h"
#include "Physics/PhysicsObject.h"
#include "World/Trigger.h"

namespace Vask {

namespace {

// Tells in constant time whether a link is in the list, without walking it. A link with a
// predecessor counts as listed; the first link has none, so it is compared with the head instead.
// The predecessor alone does not tell which list the link is in.
bool InList(const IntrusiveList<WorldBodyLink>& list, const WorldBodyLink* link)
{
    return link->m_pPrev || list.Head() == link;
}

}  // namespace

// Only slot 0 reaches the physics registry; other slots and nodes without a record are ignored. A
// controller is added, while null removes the one the node still holds in its first attachment
// slot. A null call therefore has to come before that slot is cleared, or nothing is found to
// remove.
void TerrainWorld::RegisterPhysicsController(int32_t slot, Node* node, NodeAttachment* controller)
{
    NodeData* r = GetNodeData(node);
    if (slot != 0 || !r)
        return;
    NodeLink* link = &r->m_ListLink;
    link->m_pOwner = node;
    if (controller) {
        m_physics.AddController(link, controller);
        return;
    }
    NodeAttachment* current = node->m_apAttachments[0];
    if (current && !m_physics.RemoveController(link, current))
        LogMessage("WARNING: Unknown physics node controller: 0x%X %d 0x%X", static_cast<uint32_t>(node->m_iKind),
                   current->m_iKind, node->m_dwFlags);
}

// The result is the body's registered state at the end, so an object that was already listed is
// not added twice and can still give true.
bool TerrainWorld::AddPhysicsObject(BrushPhysicsObject* object)
{
    if (!object)
        return false;
    if (!InList(m_physics.m_lWorldBodies, &object->m_Link)) {
        // Registering sets the rest test to its defaults: the brush's own
        // values (from its material or explosion part) are kept.
        PhysicsBody& body = object->m_Body;
        const int32_t steps = body.m_iAutoDisableSteps;
        const float linear = body.m_fLinearThreshold;
        const float angular = body.m_fAngularThreshold;
        m_physics.AddWorldBody(&object->m_Link);
        body.m_iAutoDisableSteps = steps;
        body.m_fLinearThreshold = linear;
        body.m_fAngularThreshold = angular;
    }
    return object->m_Body.IsRegistered();
}

// A body outside the world's list may still be registered by itself, so it is unregistered
// directly. The object must not be null.
void TerrainWorld::RemovePhysicsObject(BrushPhysicsObject* object)
{
    if (InList(m_physics.m_lWorldBodies, &object->m_Link))
        m_physics.RemoveWorldBody(&object->m_Link);
    else
        object->m_Body.Unregister();
}

// ---------------------------------------------------------------------------
// What the physics passes read

int32_t TerrainWorld::AreaPortals(VisArea* area, bool exterior, const uint16_t** indices)
{
    *indices = exterior ? area->GetExits() : area->GetPortals();
    return exterior ? area->GetExitCount() : area->GetPortalCount();
}

int32_t TerrainWorld::AreaStaticBrushes(VisArea* area, Brush* const** brushes)
{
    *brushes = area->GetMemberBrushes();
    return area->GetMemberBrushCount();
}

// Start with a null cursor and pass it back unchanged. The cursor is the link of the brush just
// returned, and the next call reads its successor, so that link must stay in the room's list
// between calls. At the end the cursor is null again, and one more call would start over from the
// head.
Brush* TerrainWorld::NextAreaDynamicBrush(VisArea* area, void*& cursor)
{
    AreaLink* link = cursor ? static_cast<AreaLink*>(cursor)->m_pNext : area->m_lBrushes.Head();
    cursor = link;
    return link ? static_cast<Brush*>(link->m_pObject) : nullptr;
}

Node* TerrainWorld::NextAreaNode(VisArea* area, void*& cursor)
{
    AreaLink* link = cursor ? static_cast<AreaLink*>(cursor)->m_pNext : area->m_lNodes.Head();
    cursor = link;
    // The links of this list carry node records rather than nodes, so the node is reached through
    // the owner of the record's quad-tree entry.
    return link ? static_cast<Node*>(static_cast<NodeData*>(link->m_pObject)->m_Entry.m_pOwner) : nullptr;
}

QuadTreeObject* TerrainWorld::NodeEntry(Node* node)
{
    NodeData* r = GetNodeData(node);
    return r ? &r->m_Entry : nullptr;
}

VisArea* TerrainWorld::NodeArea(Node* node)
{
    NodeData* r = GetNodeData(node);
    return r ? r->m_pArea : nullptr;
}

void TerrainWorld::MarkNodeForNewArea(Node* node)
{
    if (NodeData* r = GetNodeData(node))
        r->m_dwFlags |= NODE_DATA_NEW_AREA;
}

bool TerrainWorld::IsNodeMarkedForNewArea(Node* node)
{
    NodeData* r = GetNodeData(node);
    return r && (r->m_dwFlags & NODE_DATA_NEW_AREA);
}

// The second half of MarkNodeForNewArea: the room is looked up from the centre of the entry's
// bounds. The mark is cleared for every kind of node, but only model nodes are moved.
void TerrainWorld::RelocateMarkedNode(Node* node)
{
    NodeData* r = GetNodeData(node);
    if (!r || !(r->m_dwFlags & NODE_DATA_NEW_AREA))
        return;
    r->m_dwFlags &= ~NODE_DATA_NEW_AREA;
    if (node->m_iKind == NODE_KIND_MODEL)
        MoveNodeToVisArea(FindVisAreaAtPoint(BoxCentre(*r->m_Entry.m_pBounds)), node);
}

int32_t TerrainWorld::NodeBoneShapes(Node* /*node*/, BoneShape* /*out*/, int32_t /*max*/)
{
    // The bones' shapes come with the model nodes of the actors.
    return 0;
}

SurfaceMaterial* TerrainWorld::BoneSurface(Node* /*node*/, const BoneShape& /*bone*/, int32_t /*triangle*/)
{
    return nullptr;
}

void TerrainWorld::GetBrushView(Brush* brush, BrushView& out)
{
    // Starting from a fresh view leaves the part slots beyond partCount at their defaults.
    out = BrushView{};
    out.entry = &brush->m_Entry;
    out.box = &brush->m_WorldBox;
    out.world = &brush->m_World;
    out.area = brush->GetArea();
    out.flags = brush->m_dwFlags;
    out.flags2 = brush->m_wFlags2;
    out.flags3 = brush->m_dwFlags3;
    out.scaleX = brush->m_vScale.x;
    out.staticRef = (brush->m_wFlags2 & BRUSH2_STATIC_PHYSICS) != 0;
    out.hasTemplate = brush->m_StaticRef.physicsTemplate != nullptr;
    // A word of 0 may also come from a real template, so hasTemplate is what tells the two cases
    // apart.
    out.templateWord = out.hasTemplate ? *brush->m_StaticRef.physicsTemplate : 0;
    out.material = brush->m_StaticRef.material;
    out.model = brush->m_pModelParams;
    out.explosion = brush->m_pExplosion;
    // The count is clamped to the size of the shape array, which keeps the copy loop within
    // bounds.
    out.partCount = brush->m_nShapes < BRUSH_MAX_SHAPES ? brush->m_nShapes : BRUSH_MAX_SHAPES;
    for (int32_t i = 0; i < out.partCount; ++i) {
        out.parts[i] = brush->m_aShapes[i].mesh;
        out.partWorld[i] = brush->m_aShapes[i].world;
        out.partInverse[i] = brush->m_aShapes[i].inverse;
    }
    out.body = brush->m_pPhysics;
    out.bodyShape = brush->m_pPhysics ? brush->m_pPhysics->m_pShape : nullptr;
}

SurfaceMaterial* TerrainWorld::BrushSurface(Brush* brush, int32_t part, int32_t triangle)
{
    // The part index is checked against both the brush's count and the array size, the same limit
    // GetBrushView applies to partCount.
    if (part < 0 || part >= brush->m_nShapes || part >= BRUSH_MAX_SHAPES || !brush->m_aShapes[part].mesh)
        return nullptr;
    return MeshSurface(brush->m_aShapes[part].mesh, triangle);
}

// The cast is unchecked: the body must be a BrushPhysicsObject. The same holds for the other brush
// body functions here.
void TerrainWorld::UpdateBrushBodyTransform(PhysicsObject* body, int32_t stamp)
{
    static_cast<BrushPhysicsObject*>(body)->UpdateTransform(stamp);
}

bool TerrainWorld::CreateBrushBody(Brush* brush)
{
    if (!brush)
        return false;
    // A brush that has a body keeps it: it only joins the world again.
    if (!brush->m_pPhysics && !brush->CreatePhysics())
        return false;
    // The result is not passed on: true from this function means that the brush has a body.
    AddPhysicsObject(brush->m_pPhysics);
    return true;
}

bool TerrainWorld::CountBodySleep(PhysicsObject* body)
{
    return static_cast<BrushPhysicsObject*>(body)->CountDisabledSteps();
}

void TerrainWorld::ReleaseBrushPhysics(Brush* brush)
{
    if (!brush)
        return;
    // The link is a member of the body object, so it has to leave the world's list before the
    // brush lets go of that object.
    if (BrushPhysicsObject* object = brush->m_pPhysics)
        if (InList(m_physics.m_lWorldBodies, &object->m_Link))
            m_physics.RemoveWorldBody(&object->m_Link);
    brush->ReleasePhysics();
}

// Takes the position from the caller and the rotation from the body, and keeps the brush's scale.
// True means the brush has attachments or a shadow flag, the things FinishMovedBrush brings up to
// date.
bool TerrainWorld::MoveBrushToBody(PhysicsObject* body, const Vec3& position)
{
    BrushPhysicsObject* object = static_cast<BrushPhysicsObject*>(body);
    Brush* brush = object->m_pBrush;
    if (!brush)
        return false;
    brush->SetTransform(position, brush->m_vScale, body->m_Body.GetRotation());
    OnBrushBodyMoved(object);
    return object->m_nAttachments > 0 || (brush->m_dwFlags & (BRUSH_BOUNDED_SHADOW | BRUSH_SHADOW_RECORD));
}

void TerrainWorld::FinishMovedBrush(PhysicsObject* body)
{
    BrushPhysicsObject* object = static_cast<BrushPhysicsObject*>(body);
    Brush* brush = object->m_pBrush;
    if (!brush)
        return;
    if (object->m_nAttachments > 0)
        object->UpdateAttachments();
    if ((brush->m_dwFlags & BRUSH_BOUNDED_SHADOW) && !brush->IsInArea())
        brush->UpdateShadowBounds(m_sun.direction);
    if ((brush->m_dwFlags & BRUSH_SHADOW_RECORD) && brush->m_pShadow) {
        ShadowData* record = brush->m_pShadow;
        // The shadow box is built from the brush's world box, so the brush must already have been
        // moved. The quad-tree entry is updated only afterwards, and only for a brush outside the
        // rooms whose entry is in a tree.
        ExtendShadowBounds(m_sun.direction, brush->m_WorldBox, record->m_Box, record->m_fLength);
        if (!brush->IsInArea() && record->m_Entry.m_pTree)
            record->m_Entry.m_pTree->Update(&record->m_Entry);
        record->m_byChanged = 1;
    }
    brush->m_dwFlags |= BRUSH_RENDER_OUT_OF_DATE;
}

int32_t TerrainWorld::CollectTerrainLeaves(const BoundingBox& box, CollisionMesh** out, int32_t max)
{
    if (!m_opTerrain || max <= 0)
        return 0;
    TerrainLeaf* leaves[WorldPhysics::MAX_LEAVES];
    const int32_t n = m_opTerrain->CollectLeavesInBox(box, max < WorldPhysics::MAX_LEAVES ? max : WorldPhysics::MAX_LEAVES,
                                                      leaves);
    // Leaves without a collision mesh are skipped and the output stays packed: with 5 leaves found
    // and 2 lacking a mesh, out[0] to out[2] are filled and 3 is returned.
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i)
        if (CollisionMesh* mesh = m_opTerrain->GetLeafCollision(leaves[i]))
            out[count++] = mesh;
    return count;
}

SurfaceMaterial* TerrainWorld::TerrainSurface(CollisionMesh* leaf, int32_t triangle)
{
    return m_opTerrain ? m_opTerrain->GetLeafSurface(leaf, triangle) : nullptr;
}

int32_t TerrainWorld::CollectVegetation(const BoundingBox& box, VegetationInstance** out, int32_t max)
{
    return m_opVegetation ? m_opVegetation->CollectInBox(box, out, max) : 0;
}

bool TerrainWorld::PlaceVegetation(VegetationInstance* instance, VegetationPlacement& out)
{
    return m_opVegetation && m_opVegetation->PlaceInstance(instance, out);
}

bool TerrainWorld::IsAreaTriggerRegistered(Trigger* trigger)
{
    return trigger->m_pWorldData != nullptr;
}

// The portal test is switched through a member of the shared query object, not an argument. It
// runs only when the caller asks for crossedPortal, and is switched off again so that later sweeps
// made directly on the query do not inherit it.
bool TerrainWorld::SweepSphere(float radius, const Vec3& start, const Vec3& end, Vec3& out, uint32_t mask,
                               NodeFilter* filter, bool* crossedPortal)
{
    m_worldQuery.m_bPortalTest = crossedPortal != nullptr;
    const bool moved = m_worldQuery.SweepSphere(radius, &start, &end, &out, static_cast<int32_t>(mask), filter);
    if (crossedPortal)
        *crossedPortal = m_worldQuery.m_bCrossedPortal;
    m_worldQuery.m_bPortalTest = false;
    return moved;
}

bool TerrainWorld::RayTest(const Vec3& origin, const Vec3& direction, float length, uint32_t mask, WorldRayHit& hit)
{
    return m_worldQuery.RayTest(&origin, &direction, length, static_cast<int32_t>(mask), &hit);
}

}  // namespace Vask
