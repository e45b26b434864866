// Placement: registered nodes, area triggers, effects and brushes lie either
// in the room that contains them, whose chains keep them, or in the quad
// tree at the size level of their kind; this file keeps them there as they
// move, gives them shadow records and takes them out again.
//
// A room's chain link knows the room it is in (null while in none), so no
// operation links a record twice or unlinks one that is not linked.
#include "TerrainWorld/TerrainWorld.h"

#include "Base/Log.h"
#include "EffectSystem/SceneObject.h"
#include "Physics/PhysicsObject.h"
#include "Physics/Ragdoll.h"
#include "World/Trigger.h"

#include <cmath>

namespace Vask {

namespace {

// Links into the room's chain unless the link is in a chain already.
void JoinChain(VisArea* area, AreaChain VisArea::*chain, AreaLink* link)
{
    // The link's room pointer doubles as the sign that it is in a chain, so a repeated join does
    // nothing. To change rooms a link must leave its old chain first, or the new join is ignored.
    if (link->m_pArea || !area)
        return;
    link->m_pArea = area;
    (area->*chain).PushBack(link);
}

// The room comes from the link itself, so the caller names just the kind of chain, which must be
// the one the link joined. Clearing the pointer afterwards makes a second call harmless and allows
// a new join.
void LeaveChain(AreaChain VisArea::*chain, AreaLink* link)
{
    if (!link->m_pArea)
        return;
    (link->m_pArea->*chain).Remove(link);
    link->m_pArea = nullptr;
}

void RemoveFromTree(QuadTreeObject& entry)
{
    // The entry's tree pointer is null while it is in no tree, so callers may use this without
    // knowing where the record lies.
    if (entry.m_pTree)
        entry.m_pTree->Remove(&entry);
}

// True for a model whose settings were read and whose mode is above 0. The settings are reset
// first, so out holds defaults for a plain node, for which the reader is not asked at all.
bool ReadNodeShadow(const Node* node, NodeShadowSettings& out)
{
    out = NodeShadowSettings{};
    return node->m_iKind == NODE_KIND_MODEL && g_NodeShadowReader->Read(node, &out) && out.mode > 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

void TerrainWorld::ExtendShadowBounds(const Vec3& d, const BoundingBox& box, BoundingBox& out, float length)
{
    // Stretches the box along the direction d to cover its shadow. The corner furthest along d
    // starts at the top and travels length plus the distance needed to descend the box's own
    // height. For a box from (0,0,0) to (2,4,2), d (0.6,-0.8,0) and length 10, that is 10 + 4 /
    // 0.8 = 15, so the corner lands at (11,-8,0) and the result spans (0,-8,0) to (11,4,2). A
    // horizontal d has no such descent, and the height itself is added to avoid dividing by zero.
    const float h = box.max.y - box.min.y;
    const float dy = std::fabs(d.y);
    const float u = dy > 0.0f ? length + h / dy : length + h;
    const Vec3 p{(d.x > 0.0f ? box.max.x : box.min.x) + d.x * u, box.max.y + d.y * u,
                 (d.z > 0.0f ? box.max.z : box.min.z) + d.z * u};
    out.min = Vec3{std::fmin(box.min.x, p.x), std::fmin(box.min.y, p.y), std::fmin(box.min.z, p.z)};
    out.max = Vec3{std::fmax(box.max.x, p.x), std::fmax(box.max.y, p.y), std::fmax(box.max.z, p.z)};
}

// The tree narrows the choice to rooms whose entries match the point, and Contains then decides.
// Where rooms overlap, the first match in the tree's order wins. A larger max is cut to the size
// of the local array.
VisArea* TerrainWorld::FindVisAreaAtPoint(const Vec3& p, int32_t max)
{
    if (!m_opQuadTree || m_nVisAreas == 0)
        return nullptr;
    QuadTreeObject* candidates[96];
    if (max > 96)
        max = 96;
    const int32_t n = m_opQuadTree->QueryPoint(p, candidates, max, TREE_LEVEL_AREAS, 0xFFFFFFFFu);
    for (int32_t i = 0; i < n; ++i) {
        VisArea* area = static_cast<VisArea*>(candidates[i]->m_pOwner);
        if (area->Contains(p))
            return area;
    }
    return nullptr;
}

// Prepares a record from the pool but neither places it nor ties it to its owner; both are left to
// the caller. The entry's bounds point at the record's own box, so that box must be filled in
// before the entry goes into the tree.
ShadowData* TerrainWorld::TakeShadowRecord(void* owner, uint32_t typeMask, int32_t shadowParam)
{
    ShadowData* record = m_shadowDataPool.Take();
    *record = ShadowData{};
    record->m_AreaLink.m_pObject = record;
    record->m_Entry.m_iKind = ENTRY_KIND_SHADOW;
    record->m_Entry.m_dwTypeMask = typeMask;
    record->m_Entry.m_pOwner = owner;
    record->m_Entry.m_pBounds = &record->m_Box;
    record->m_Entry.m_iLevel = TREE_LEVEL_SHADOWS;
    record->m_iShadowParam = shadowParam;
    return record;
}

// The record leaves the tree and its room's chain before it returns to the pool, since either
// would otherwise keep pointing at a record that may be handed out again. The owner's pointers to
// it are the caller's to clear.
void TerrainWorld::ReturnShadowRecord(ShadowData* record)
{
    RemoveFromTree(record->m_Entry);
    LeaveChain(&VisArea::m_lShadows, &record->m_AreaLink);
    ReleaseShadowCache(record);
    m_shadowDataPool.Return(record);
}

// ---------------------------------------------------------------------------
// Nodes

void TerrainWorld::RegisterNode(Node* node)
{
    // Gives the node a fresh record and places it. Plain nodes go into the tree at their own
    // level, models into a room or the tree together with their shadow, and nodes of another kind
    // get a record without a place.
    NodeData* r = m_nodeDataPool.Take();
    if (!r)
        FatalError("TerrainWorld::RegisterNode() -> Can't allocate node data pool");
    *r = NodeData{};
    node->m_pWorld = this;
    node->m_pWorldData = r;
    r->m_AreaLink.m_pObject = r;
    r->m_ListLink.m_pOwner = node;
    QuadTreeObject& entry = r->m_Entry;
    entry.m_pOwner = node;
    // The entry keeps a pointer to the node's bounds but a copy of its category mask. A later
    // change of the mask reaches the entry only through UpdateNode.
    entry.m_pBounds = node->GetBounds(node->m_pWorldMatrix);
    entry.m_dwCategoryMask = node->m_dwCategoryMask;

    if (node->m_iKind == NODE_KIND_PLAIN) {
        entry.m_iKind = ENTRY_KIND_NODE;
        entry.m_dwTypeMask = ENTRY_MASK_PLAIN_NODE;
        entry.m_iLevel = TREE_LEVEL_PLAIN;
        if (!m_opQuadTree || !m_opQuadTree->Insert(&entry, TREE_LEVEL_PLAIN))
            LogMessage("WARNING: Failed to place node <0x%X> in tree", node->GetSerialId());
        return;
    }
    if (node->m_iKind != NODE_KIND_MODEL)
        return;

    entry.m_iKind = ENTRY_KIND_NODE;
    entry.m_dwTypeMask = ENTRY_MASK_MODEL_NODE;
    entry.m_iLevel = TREE_LEVEL_OBJECTS;
    r->m_pVisSlot = m_visSlotPool.Take();
    *r->m_pVisSlot = VisibilitySlot{};
    r->m_dwFlags |= NODE_DATA_PLACED;
    VisArea* area = FindVisAreaAtPoint(BoxCentre(*entry.m_pBounds));

    NodeShadowSettings shadow;
    if (ReadNodeShadow(node, shadow)) {
        ShadowData* record = TakeShadowRecord(node, ENTRY_MASK_NODE_SHADOW, shadow.id);
        record->m_fLength = shadow.length;
        ExtendShadowBounds(m_sun.direction, *entry.m_pBounds, record->m_Box, shadow.length);
        // The shadow is tied to the record before the move below, because MoveNodeToVisArea finds
        // it there and puts both into the room in one step. Outside, the shadow enters the tree
        // here and the node follows at the end.
        r->m_pShadow = record;
        entry.m_pLinked = &record->m_Entry;
        if (area) {
            record->m_fAreaFactor = area->m_fValueB;
            MoveNodeToVisArea(area, node);
            return;
        }
        if (!m_opQuadTree || !m_opQuadTree->Insert(&record->m_Entry, TREE_LEVEL_SHADOWS))
            LogMessage("WARNING: Failed to place shadow data of node <%s> to tree", shadow.name);
    } else if (area) {
        MoveNodeToVisArea(area, node);
        return;
    }
    // A failed insertion is only reported. The node stays registered, and UnregisterNode can still
    // take it out, as removal from the tree is skipped for an entry that is in none.
    if (!m_opQuadTree || !m_opQuadTree->Insert(&entry, TREE_LEVEL_OBJECTS))
        LogMessage("WARNING: Failed to place node <%s> in tree", shadow.name);
}

namespace {

// What may move about the tree: the nodes of actors, vehicles and items
// (carried, dropped and thrown), and their shadows.
constexpr uint32_t MOVING_CATEGORIES = QUERY_MASK_ACTORS | QUERY_MASK_WEAPONS | QUERY_MASK_MAGAZINES |
                                       QUERY_MASK_CONTAINERS | QUERY_MASK_EQUIPMENT | QUERY_MASK_VEHICLES;

// A shadow counts as a mover when its node does. The type mask must be checked before the cast,
// because the owner of a brush's shadow entry is a Brush and not a Node.
bool MovesAbout(const QuadTreeObject& entry)
{
    const bool node = entry.m_iKind == ENTRY_KIND_NODE ||
                      (entry.m_iKind == ENTRY_KIND_SHADOW && (entry.m_dwTypeMask & ENTRY_MASK_NODE_SHADOW));
    return node && entry.m_pOwner && (static_cast<const Node*>(entry.m_pOwner)->m_dwCategoryMask & MOVING_CATEGORIES);
}

}  // namespace

// Asks each level of the tree to reserve room for the entries that MovesAbout picks out. A level
// that cannot do so is logged and the others are still tried. The flag is set even when there is
// no tree.
void TerrainWorld::MakeTreeRoom()
{
    m_bTreeRoomMade = true;
    if (!m_opQuadTree)
        return;
    for (int32_t level = 0; level < QUADTREE_LEVELS; ++level)
        if (!m_opQuadTree->ReserveRoom(level, MovesAbout))
            LogMessage("Quadtree: no room made ahead for the movers at level %d of a %d x %d grid", level,
                       m_opQuadTree->m_iSize, m_opQuadTree->m_iSize);
}

// Moves a node and its shadow together between rooms, or between a room and the tree; a null
// target means the open ground. Nothing happens if the node already reports the target, which is
// why RegisterNode inserts outdoor nodes itself: a new record has no room, so a null target would
// return here.
void TerrainWorld::MoveNodeToVisArea(VisArea* target, Node* node)
{
    NodeData* r = GetNodeData(node);
    if (!r || r->m_pArea == target)
        return;
    ShadowData* shadow = r->m_pShadow;
    if (r->m_pArea) {
        if (node->m_iKind == NODE_KIND_MODEL)
            LeaveChain(&VisArea::m_lNodes, &r->m_AreaLink);
        if (shadow)
            LeaveChain(&VisArea::m_lShadows, &shadow->m_AreaLink);
    } else {
        // With no room recorded, the node and its shadow can only be in the tree. They leave it
        // before the new room is set, so an entry is not in the tree and a chain at once.
        RemoveFromTree(r->m_Entry);
        if (shadow)
            RemoveFromTree(shadow->m_Entry);
    }
    r->m_pArea = target;
    if (!target) {
        if (node->m_iKind == NODE_KIND_MODEL && m_opQuadTree)
            m_opQuadTree->Insert(&r->m_Entry, TREE_LEVEL_OBJECTS);
        if (shadow && m_opQuadTree)
            m_opQuadTree->Insert(&shadow->m_Entry, TREE_LEVEL_SHADOWS);
        return;
    }
    // A room that keeps no objects of its own: the node is in no chain and
    // no tree, and reports the room.
    if (!target->KeepsObjects())
        return;
    if (node->m_iKind == NODE_KIND_MODEL)
        JoinChain(target, &VisArea::m_lNodes, &r->m_AreaLink);
    if (shadow)
        JoinChain(target, &VisArea::m_lShadows, &shadow->m_AreaLink);
}

// Brings the placement of a node up to date with its bounds. The moved flag is consumed even if
// the node has no record or is of a kind that is not placed.
void TerrainWorld::PlaceUpdatedNode(Node* node)
{
    NodeData* r = GetNodeData(node);
    const bool moved = (node->m_dwFlags & NODE_MOVED) != 0;
    node->m_dwFlags &= ~NODE_MOVED;
    if (!r || (node->m_iKind != NODE_KIND_PLAIN && node->m_iKind != NODE_KIND_MODEL))
        return;
    // A node in a room has no tree entry to update. When the node changes place, MoveNodeToVisArea
    // has already inserted it where needed, so the update is dropped. Plain nodes stay in the tree
    // even when a room contains them.
    bool update = !r->m_pArea;
    if (moved) {
        VisArea* found = FindVisAreaAtPoint(BoxCentre(*r->m_Entry.m_pBounds));
        if (found != r->m_pArea && node->m_iKind != NODE_KIND_PLAIN) {
            MoveNodeToVisArea(found, node);
            update = false;
        }
    }
    if (update && m_opQuadTree)
        m_opQuadTree->Update(&r->m_Entry);
    r->m_dwFlags |= NODE_DATA_PLACED;
    if (ShadowData* shadow = r->m_pShadow) {
        // The shadow's box is computed before its entry is updated, as the entry points at that
        // box. This also matters for a node that has just left a room: its shadow was inserted
        // with the old box and is put right here.
        ExtendShadowBounds(m_sun.direction, *r->m_Entry.m_pBounds, shadow->m_Box, shadow->m_fLength);
        shadow->m_byChanged = 1;
        if (!r->m_pArea && m_opQuadTree)
            m_opQuadTree->Update(&shadow->m_Entry);
    }
}

void TerrainWorld::UpdateNode(Node* node, int32_t what)
{
    NodeData* r = GetNodeData(node);
    if (!r)
        return;
    switch (what) {
    case WORLD_NODE_MASK_CHANGED:
        r->m_Entry.m_dwCategoryMask = node->m_dwCategoryMask;
        break;
    case WORLD_NODE_TRANSFORM_CHANGED:
        UpdateNodeNow(node);
        break;
    // Three cases: a shadow that is wanted and missing is created, an existing one gets its new
    // length and box, and one no longer wanted goes back to the pool.
    case WORLD_NODE_SHADOW_CHANGED: {
        NodeShadowSettings shadow;
        if (ReadNodeShadow(node, shadow)) {
            ShadowData* record = r->m_pShadow;
            if (!record) {
                record = TakeShadowRecord(node, ENTRY_MASK_NODE_SHADOW, shadow.id);
                r->m_pShadow = record;
            }
            record->m_fLength = shadow.length;
            ExtendShadowBounds(m_sun.direction, *r->m_Entry.m_pBounds, record->m_Box, shadow.length);
            record->m_byChanged = 1;
            r->m_Entry.m_pLinked = &record->m_Entry;
            // In a room the join does nothing if the shadow is already linked. Outside, a new
            // record has no tree pointer and is inserted, while an old one is updated in place.
            if (r->m_pArea) {
                record->m_fAreaFactor = r->m_pArea->m_fValueB;
                if (r->m_pArea->KeepsObjects())
                    JoinChain(r->m_pArea, &VisArea::m_lShadows, &record->m_AreaLink);
            } else if (!record->m_Entry.m_pTree) {
                if (!m_opQuadTree || !m_opQuadTree->Insert(&record->m_Entry, TREE_LEVEL_SHADOWS))
                    LogMessage("WARNING: Failed to place shadow data of node <%s> to tree", shadow.name);
            } else {
                m_opQuadTree->Update(&record->m_Entry);
            }
        } else if (ShadowData* record = r->m_pShadow) {
            // The node's pointers to the shadow are cleared so that they do not lead to a record
            // the pool may give to another owner. The comparison leaves a link to some other entry
            // alone.
            if (r->m_Entry.m_pLinked == &record->m_Entry)
                r->m_Entry.m_pLinked = nullptr;
            ReturnShadowRecord(record);
            r->m_pShadow = nullptr;
        }
        break;
    }
    default:
        break;
    }
}

// Undoes RegisterNode. The attachment in slot 0 goes first, while the node still has its world and
// record; the record returns to the pool after the tree, the chain, the shadow and the visibility
// slot have let go of it.
void TerrainWorld::UnregisterNode(Node* node)
{
    NodeData* r = GetNodeData(node);
    if (!r)
        return;
    if (node->m_apAttachments[0])
        node->SetAttachment(0, nullptr, true);
    ClearNodeDirty(node);
    for (Node* child = node->GetFirstChild(); child; child = child->GetNextSibling())
        child->m_dwFlags &= ~NODE_DIRTY_QUEUED;
    // At most one of the tree and the room holds the node, and both calls do nothing when the
    // entry or link is not in use, so no test for the place is needed.
    RemoveFromTree(r->m_Entry);
    LeaveChain(&VisArea::m_lNodes, &r->m_AreaLink);
    if (ShadowData* shadow = r->m_pShadow)
        ReturnShadowRecord(shadow);
    if (r->m_pVisSlot)
        m_visSlotPool.Return(r->m_pVisSlot);
    *r = NodeData{};
    m_nodeDataPool.Return(r);
    node->m_pWorld = nullptr;
    node->m_pWorldData = nullptr;
}

// A node without a record and a node on open ground both give the none handle and not null.
// VisAreasConnected accepts that handle as the open ground.
VisArea* TerrainWorld::GetNodeVisArea(Node* node)
{
    NodeData* r = GetNodeData(node);
    return r && r->m_pArea ? r->m_pArea : WorldHandle<VisArea>(WORLD_HANDLE_NONE);
}

// A main view's render stamps the records of the models it draws with its
// frame stamp and keeps that stamp as the last main frame's; the secondary
// views (camera objects) are drawn before it in a frame.
bool TerrainWorld::WasNodeDrawnInMainView(const Node* node) const
{
    const NodeData* r = node && node->GetWorld() == this ? GetNodeData(node) : nullptr;
    // A last stamp of 0 means there is no main frame to compare with, so the answer is false and
    // not a match between two zeros.
    return r && m_frame.lastMainFrameStamp != 0 && r->m_dwDrawnFrame == m_frame.lastMainFrameStamp;
}

// ---------------------------------------------------------------------------
// Area triggers

bool TerrainWorld::RegisterAreaTrigger(Trigger* trigger)
{
    // Triggers borrow records from the node pool but get no shadow or visibility slot and go into
    // the tree at the level of plain nodes. The result is false if that fails; the record stays
    // with the trigger all the same, and UnregisterAreaTrigger returns it.
    NodeData* r = m_nodeDataPool.Take();
    if (!r)
        FatalError("TerrainWorld::RegisterAreaTrigger() -> Can't allocate node data pool");
    *r = NodeData{};
    trigger->m_pWorldData = r;
    r->m_AreaLink.m_pObject = r;
    QuadTreeObject& entry = r->m_Entry;
    entry.m_iKind = ENTRY_KIND_TRIGGER;
    entry.m_dwTypeMask = ENTRY_MASK_TRIGGER;
    entry.m_dwCategoryMask = AREA_TRIGGER_CATEGORY;
    entry.m_pOwner = trigger;
    entry.m_pBounds = &trigger->m_AreaBox;
    entry.m_iLevel = TREE_LEVEL_PLAIN;
    m_dwRegisterFlags |= WORLD_TRIGGERS_CHANGED;
    return m_opQuadTree && m_opQuadTree->Insert(&entry, TREE_LEVEL_PLAIN);
}

// The record is taken from the trigger's own pointer, which is cleared at the end, so a second
// call returns early.
void TerrainWorld::UnregisterAreaTrigger(Trigger* trigger)
{
    NodeData* r = static_cast<NodeData*>(trigger->m_pWorldData);
    if (!r)
        return;
    RemoveFromTree(r->m_Entry);
    *r = NodeData{};
    m_nodeDataPool.Return(r);
    trigger->m_pWorldData = nullptr;
    m_dwRegisterFlags |= WORLD_TRIGGERS_CHANGED;
}

// ---------------------------------------------------------------------------
// Effects

void TerrainWorld::RegisterEffect(SceneObject* effect, int32_t mode)
{
    // An effect ends in one of three states: in the always list with no place, unplaced, or placed
    // in a room or the tree. One that is already registered is ignored, as a second record would
    // lose the first.
    if (!effect || !effect->GetEffect() || effect->m_pWorldEntry)
        return;
    EffectRecord* record = m_effectDataPool.Take();
    if (!record)
        return;
    *record = EffectRecord{};
    effect->m_pWorldEntry = record;
    record->m_AreaLink.m_pObject = record;
    record->m_Link.m_pOwner = effect;
    record->m_UnplacedLink.m_pOwner = effect;
    // The flags are copied because UnregisterEffect must use the ones that chose the lists here,
    // even if the effect's own flags have changed since.
    record->m_dwEffectFlags = effect->m_dwFlags;
    record->m_iMode = mode & ~EFFECT_MODE_KEEP_BIT;

    if (record->m_iMode == EFFECT_MODE_ALWAYS) {
        m_lAlwaysEffects.PushBack(&record->m_Link);
        ++m_nAlwaysEffects;
        return;
    }
    // The record's main link is in at most one of the always, updated and placed lists. The
    // unplaced list has a link of its own, because an effect without the always-update flag can be
    // in the updated and unplaced lists together.
    const bool updated = !(record->m_dwEffectFlags & SCENE_ALWAYS_UPDATE);
    if (updated)
        m_lUpdatedEffects.PushBack(&record->m_Link);
    // An effect without bounds, or one whose moves cannot be followed by the callback, gets no
    // place in the world. It returns before the entry's owner is set, and UnregisterEffect tells
    // the two cases apart by that owner.
    if (!(record->m_dwEffectFlags & SCENE_BOUNDED) || !effect->AddTransformCallback(OnEffectMoved, this)) {
        m_lUnplacedEffects.PushBack(&record->m_UnplacedLink);
        return;
    }
    QuadTreeObject& entry = record->m_Entry;
    entry.m_iKind = ENTRY_KIND_EFFECT;
    entry.m_dwTypeMask = ENTRY_MASK_EFFECT;
    entry.m_pOwner = effect;
    entry.m_pBounds = &effect->m_WorldBox;
    entry.m_iLevel = TREE_LEVEL_SHADOWS;
    const Vec3 at = (effect->m_dwFlags & SCENE_CLIP_AT_BOX_CENTRE) ? BoxCentre(effect->m_WorldBox)
                                                                    : effect->GetPosition();
    if (VisArea* area = FindVisAreaAtPoint(at)) {
        JoinChain(area, &VisArea::m_lEffects, &record->m_AreaLink);
        record->m_pArea = area;
    } else if (!m_opQuadTree || !m_opQuadTree->Insert(&entry, TREE_LEVEL_SHADOWS)) {
        LogMessage("WARNING: Failed to place effect <0x%X> in tree",
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(effect)));
    }
    if (!updated)
        m_lPlacedEffects.PushBack(&record->m_Link);
}

void TerrainWorld::UnregisterEffect(SceneObject* effect)
{
    EffectRecord* record = effect ? static_cast<EffectRecord*>(effect->m_pWorldEntry) : nullptr;
    if (!record)
        return;
    if (record->m_iMode == EFFECT_MODE_ALWAYS) {
        m_lAlwaysEffects.Remove(&record->m_Link);
        --m_nAlwaysEffects;
    } else {
        // The flags as registered decide which lists hold the record.
        const bool updated = !(record->m_dwEffectFlags & SCENE_ALWAYS_UPDATE);
        if (updated)
            m_lUpdatedEffects.Remove(&record->m_Link);
        // The owner is set in the entry of placed effects alone, so it decides whether there is a
        // callback, a tree entry or a room link to undo. Otherwise the unplaced list holds the
        // record.
        if (record->m_Entry.m_pOwner == effect) {
            effect->RemoveTransformCallback(OnEffectMoved, this);
            RemoveFromTree(record->m_Entry);
            if (!updated)
                m_lPlacedEffects.Remove(&record->m_Link);
            LeaveChain(&VisArea::m_lEffects, &record->m_AreaLink);
            record->m_pArea = nullptr;
        } else {
            m_lUnplacedEffects.Remove(&record->m_UnplacedLink);
        }
    }
    effect->m_pWorldEntry = nullptr;
    m_effectDataPool.Return(record);
}

void TerrainWorld::OnEffectMoved(SceneObject* effect, void* user)
{
    TerrainWorld* world = static_cast<TerrainWorld*>(user);
    EffectRecord* record = static_cast<EffectRecord*>(effect->m_pWorldEntry);
    if (!record)
        return;
    // Called when a placed effect moves. The usual case of an effect still inside its room ends
    // early without a lookup.
    const Vec3 at = effect->GetPosition();
    if (record->m_pArea && record->m_pArea->Contains(at))
        return;
    VisArea* area = world->FindVisAreaAtPoint(at);
    // The old link must be cut before the join below, which ignores a link that still names a
    // room. When the effect goes into a room its tree entry is removed, so it is found in one
    // place.
    LeaveChain(&VisArea::m_lEffects, &record->m_AreaLink);
    record->m_pArea = nullptr;
    if (area) {
        RemoveFromTree(record->m_Entry);
        JoinChain(area, &VisArea::m_lEffects, &record->m_AreaLink);
        record->m_pArea = area;
    } else if (world->m_opQuadTree) {
        world->m_opQuadTree->Update(&record->m_Entry);
    }
}

// ---------------------------------------------------------------------------
// Brushes

void TerrainWorld::AdvanceProjectorStamp()
{
    // Every placing, unplacing and body move of a brush advances this stamp. At 0xFFFFFFFF it
    // returns to 1 and the projectors' stored stamps go to 0, so none of them matches the new
    // value by chance.
    if (++m_dwProjectorStamp != 0xFFFFFFFFu)
        return;
    m_dwProjectorStamp = 1;
    for (ProjectorPlacement* projector = m_lProjectors.Head(); projector; projector = projector->m_pNext)
        projector->m_dwStamp = 0;
}

// Takes a brush and its shadow out of wherever they lie. In a room that keeps no objects the brush
// is in no chain and only its room pointer is cleared. A brush in a room has no tree entries, so
// that branch returns before the tree is touched.
void TerrainWorld::LeaveBrushPlacement(Brush* brush)
{
    if (VisArea* area = brush->GetArea()) {
        if (area->KeepsObjects())
            area->m_lBrushes.Remove(&brush->m_AreaLink);
        brush->m_AreaLink.m_pArea = nullptr;
        if (brush->m_pShadow)
            LeaveChain(&VisArea::m_lShadows, &brush->m_pShadow->m_AreaLink);
        // A brush spanning a portal is linked in a second room through a link of its own, which
        // must be undone too or that room would go on listing it.
        if (VisArea* second = brush->m_PortalAreaLink.m_pArea) {
            if (second->KeepsObjects())
                second->m_lBrushes.Remove(&brush->m_PortalAreaLink);
            brush->m_PortalAreaLink.m_pArea = nullptr;
        }
        return;
    }
    brush->RemoveFromTree();
    RemoveFromTree(brush->m_ShadowEntry);
    if (brush->m_pShadow)
        RemoveFromTree(brush->m_pShadow->m_Entry);
}

// Steps 4 and 5 of a placement: the room that contains the brush now, and the
// move into it (or into the quad tree); with portal, also the room beyond a
// portal the brush spans.
void TerrainWorld::RelocateBrush(Brush* brush, bool portal)
{
    // A brush flagged to have no room skips the lookup and so goes to the tree. The others are
    // looked up by their position or their centre, depending on a flag. If the brush is still in
    // the same room, neither branch below changes anything.
    VisArea* found = nullptr;
    if (!(brush->m_dwFlags & BRUSH_NO_AREA))
        found = FindVisAreaAtPoint((brush->m_wFlags2 & BRUSH2_AREA_BY_POSITION) ? brush->m_World.GetTranslation()
                                                                                 : brush->m_vCentre);
    VisArea* current = brush->GetArea();
    if (found != current) {
        LeaveBrushPlacement(brush);
        if (found) {
            found->AddBrush(&brush->m_AreaLink);
            if (brush->m_pShadow && found->KeepsObjects())
                JoinChain(found, &VisArea::m_lShadows, &brush->m_pShadow->m_AreaLink);
            // The first touching portal decides: its other room gets the brush as well, and
            // further portals are not tried. The brush's shadow stays in the first room alone.
            if (portal && (brush->m_dwFlags & BRUSH_SPANS_PORTAL)) {
                const uint16_t* indices = found->GetPortals();
                for (int32_t i = 0; i < found->GetPortalCount(); ++i) {
                    Portal* p = GetPortal(indices[i]);
                    if (p && BoxesTouch(p->m_Bounds, brush->m_WorldBox)) {
                        if (VisArea* beyond = p->GetOtherArea(found))
                            beyond->AddBrush(&brush->m_PortalAreaLink);
                        break;
                    }
                }
            }
        } else if (m_opQuadTree) {
            brush->InsertIntoTree(m_opQuadTree.get());
            if (brush->m_pShadow)
                m_opQuadTree->Insert(&brush->m_pShadow->m_Entry, TREE_LEVEL_SHADOWS);
            if (brush->m_dwFlags & BRUSH_BOUNDED_SHADOW)
                m_opQuadTree->Insert(&brush->m_ShadowEntry, TREE_LEVEL_SHADOWS);
        }
    } else if (!found && m_opQuadTree) {
        // A brush placed outside for the first time comes here too, since it had no room before
        // and has none now. It has no tree pointer yet and must be inserted, while later moves
        // only update the entry.
        if (!brush->m_Entry.m_pTree)
            brush->InsertIntoTree(m_opQuadTree.get());
        else
            m_opQuadTree->Update(&brush->m_Entry);
        if (brush->m_pShadow)
            m_opQuadTree->Update(&brush->m_pShadow->m_Entry);
        if (brush->m_dwFlags & BRUSH_BOUNDED_SHADOW)
            m_opQuadTree->Update(&brush->m_ShadowEntry);
    }
}

// Objects resting on or against a brush would stay as they are when it moves away, so those in its
// box are woken. At most 32 are found in one call.
void TerrainWorld::WakeBodiesNear(Brush* brush)
{
    constexpr int32_t MAX_WOKEN_RAGDOLLS = 4;
    Node* found[32];
    const int32_t n = m_worldQuery.ObjectsInBox(&brush->m_WorldBox, found, 32, -2, nullptr, false);
    int32_t ragdolls = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (PhysicsObject* object = PhysicsObjectOf(found[i])) {
            PhysicsBody& body = object->m_Body;
            if (body.IsDisabled())
                body.SetDisabled(false);
            // An awake body gets this as well: its rest timer goes to zero and its motion records
            // are emptied, so values from before the move cannot put it to sleep at once.
            body.m_fAutoDisableTime = 0.0f;
            body.m_LinearRing.Clear();
            body.m_AngularRing.Clear();
        } else if (RagdollBase* ragdoll = RagdollOf(found[i])) {
            // A ragdoll the actor or its rest test put to sleep stays asleep;
            // an active one gets its bodies back and its rest timer restarts.
            if (ragdoll->m_bActive && ragdolls < MAX_WOKEN_RAGDOLLS) {
                ragdoll->Wake();
                ++ragdolls;
            }
        }
    }
}

// Places a brush after it was created or moved. Its shadow boxes are computed before
// RelocateBrush, because the tree entries are inserted or updated there from those boxes. Bodies
// are woken once the brush lies in its new place. The result is 1 in every case.
int32_t TerrainWorld::PlaceBrush(Brush* brush, bool moved)
{
    // The bounded shadow's entry is only put in the tree, so a brush in a room does not need these
    // bounds.
    if ((brush->m_dwFlags & BRUSH_BOUNDED_SHADOW) && !brush->IsInArea())
        brush->UpdateShadowBounds(m_sun.direction);
    if ((brush->m_dwFlags & BRUSH_SHADOW_RECORD) && brush->m_pShadow) {
        ShadowData* record = brush->m_pShadow;
        ExtendShadowBounds(m_sun.direction, brush->m_WorldBox, record->m_Box, record->m_fLength);
        record->m_byChanged = 1;
    }
    brush->m_dwFlags |= BRUSH_RENDER_OUT_OF_DATE;
    brush->m_wFlags2 |= BRUSH2_MOVED;
    if (moved)
        brush->m_wFlags2 |= BRUSH2_REDRAW;
    RelocateBrush(brush, true);
    brush->NotifyMoved();
    WakeBodiesNear(brush);
    AdvanceProjectorStamp();
    return 1;
}

void TerrainWorld::UnplaceBrush(Brush* brush)
{
    // The brush leaves its room or the tree first. Its physics object is then removed from the
    // world before it is released, so the world does not keep a pointer to it.
    LeaveBrushPlacement(brush);
    if (BrushPhysicsObject* object = brush->m_pPhysics) {
        RemovePhysicsObject(object);
        ReleaseBrushPhysics(brush);
    }
    brush->m_wFlags2 |= BRUSH2_MOVED | BRUSH2_UNPLACED;
    AdvanceProjectorStamp();
}

void TerrainWorld::MakeBrushShadow(Brush* brush)
{
    // A brush has at most one shadow record, and a second call keeps the existing one with its
    // length.
    if (brush->m_pShadow)
        return;
    ShadowData* record = TakeShadowRecord(brush, ENTRY_MASK_BRUSH_SHADOW, -1);
    brush->m_pShadow = record;
    brush->m_dwFlags |= BRUSH_SHADOW_RECORD;
    BoundingBox first;
    // The shadow's length is measured from the ground below. A trial box with length 100 gives the
    // lower corner in x and z, and a ray goes straight down from there at the height of the
    // brush's centre. The length becomes twice the distance to the level, so ground 12 units below
    // gives 24; without a hit it stays 50.
    ExtendShadowBounds(m_sun.direction, brush->m_WorldBox, first, 100.0f);
    const Vec3 from{first.min.x, brush->m_vCentre.y, first.min.z};
    const Vec3 down{0.0f, -1.0f, 0.0f};
    WorldRayHit hit;
    float length = 50.0f;
    if (m_worldQuery.RayTest(&from, &down, 1000.0f, QUERY_MASK_LEVEL, &hit)) {
        Vec3 d = hit.position - from;
        length = 2.0f * d.Length();
    }
    ExtendShadowBounds(m_sun.direction, brush->m_WorldBox, record->m_Box, length);
    record->m_fLength = length;
    // A negative fade fraction counts as not set, and brushes with a radius below 10 then get one
    // from their size, but at least 0.4: a radius of 6 gives 0.6 and a radius of 3 gives 0.4.
    if (brush->m_fFadeFraction < 0.0f && brush->m_fRadius < 10.0f) {
        brush->m_dwFlags |= BRUSH_VIEW_FADE;
        brush->m_fFadeFraction = std::fmax(brush->m_fRadius / 10.0f, 0.4f);
    }
    brush->m_Entry.m_pLinked = &record->m_Entry;
    if (VisArea* area = brush->GetArea()) {
        if (area->KeepsObjects())
            JoinChain(area, &VisArea::m_lShadows, &record->m_AreaLink);
    } else if (m_opQuadTree) {
        m_opQuadTree->Insert(&record->m_Entry, TREE_LEVEL_SHADOWS);
    }
}

// Follows a brush whose physics body moved. A body marked as being in a new area gets a full
// relocation, without the search for a room beyond a portal, and the mark is then cleared.
// Otherwise an entry in the tree is updated, and a brush in a room keeps its place.
void TerrainWorld::OnBrushBodyMoved(BrushPhysicsObject* object)
{
    Brush* brush = object->m_pBrush;
    if (!brush)
        return;
    if (object->m_dwMarks & BRUSH_BODY_NEW_AREA) {
        RelocateBrush(brush, false);
        object->m_dwMarks &= ~BRUSH_BODY_NEW_AREA;
    } else if (brush->m_Entry.m_pTree) {
        brush->m_Entry.m_pTree->Update(&brush->m_Entry);
    }
    brush->NotifyMoved();
    brush->m_wFlags2 |= BRUSH2_MOVED;
    AdvanceProjectorStamp();
}

}  // namespace Vask
