// The broad phase of the physics passes: the candidate lists around a box or
// a shape, the shape measures they use, contact merging and the two sweeps
// of an actor's shape against the nodes that carry collision shapes.
#include "WorldPhysics/WorldPhysics.h"

#include "Collision/CollisionMesh.h"
#include "Core/EventListener.h"
#include "Physics/ActorPhysics.h"
#include "World/QuadTree.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// The axis-aligned box of an oriented box of half extents h under m.
void OrientedBounds(const Matrix& m, const Vec3& h, BoundingBox& out)
{
    // Rows 0, 1 and 2 of the matrix are the box's axes and elements 12 to 14 its centre. Along a
    // world axis the half size is the sum of each half extent times the absolute share of its
    // axis. Half extents (2, 1, 1) turned by 45 degrees in the xy plane give 0.707 * 2 + 0.707 *
    // 1, about 2.12, along x.
    const float* r = m.m;
    for (int j = 0; j < 3; ++j) {
        const float half = std::fabs(r[0 + j]) * h.x + std::fabs(r[4 + j]) * h.y + std::fabs(r[8 + j]) * h.z;
        out.min[j] = r[12 + j] - half;
        out.max[j] = r[12 + j] + half;
    }
}

// The moving shape's placement for a displacement: the translation moved by
// the displacement and by the offset in the shape's axes.
void PlaceMovingShape(const Matrix& shapeMatrix, const Vec3& offset, const Vec3& d, Matrix& placed)
{
    // The rotation is copied as it is and only the translation is rewritten. The result holds for
    // one value of d, so a caller that changes d must place the shape again.
    placed = shapeMatrix;
    const float* r = shapeMatrix.m;
    placed.m[12] = r[12] + d.x + offset.x * r[0] + offset.y * r[4] + offset.z * r[8];
    placed.m[13] = r[13] + d.y + offset.x * r[1] + offset.y * r[5] + offset.z * r[9];
    placed.m[14] = r[14] + d.z + offset.x * r[2] + offset.y * r[6] + offset.z * r[10];
}

// Asks the mover's listener whether it may pass the other actor.
bool MoverMayPass(ActorPhysics* mover, Node* other)
{
    // Without a mover or a listener nobody can grant the passage, so the answer is no.
    if (!mover || !mover->m_pListener)
        return false;
    // The flag starts as blocking, so a listener that ignores the event leaves the way closed. It
    // has to write zero through the pointer during the call, because the flag lives on this stack
    // frame.
    uint8_t blocks = 1;
    mover->m_pListener->OnEvent(EVENT_ACTOR_MEETS, reinterpret_cast<intptr_t>(other),
                                reinterpret_cast<intptr_t>(&blocks));
    return blocks == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shape measures

float ShapeExtent(const CollisionShape* shape)
{
    // A single size for the whole shape, taken without its placement. A sphere gives its radius
    // but a box its longest full side, so results of different classes are not the same measure. A
    // class with no case here, such as a mesh, gives zero.
    switch (shape->m_ClassId) {
    case SHAPE_SPHERE:
        return static_cast<const CollisionSphere*>(shape)->m_Radius;
    case SHAPE_BOX: {
        const Vec3& s = static_cast<const CollisionBox*>(shape)->m_Sides;
        return std::max({s.x, s.y, s.z});
    }
    case SHAPE_CAPSULE: {
        const auto* capsule = static_cast<const CollisionCapsule*>(shape);
        return std::max(capsule->m_Radius, capsule->m_Length);
    }
    case SHAPE_COMPOUND: {
        const auto* compound = static_cast<const CollisionCompound*>(shape);
        // The largest child decides. Child offsets are not counted, so two small children far
        // apart still measure small, and a compound with no children gives zero.
        float extent = 0.0f;
        for (int32_t i = 0; i < compound->m_ChildCount && i < CollisionCompound::MAX_CHILDREN; ++i)
            if (compound->m_Child[i])
                extent = std::max(extent, ShapeExtent(compound->m_Child[i]));
        return extent;
    }
    default:
        return 0.0f;
    }
}

void ShapeWorldBounds(const CollisionShape* shape, BoundingBox& out)
{
    // Without a world matrix there is nothing to measure and out keeps what the caller put in it,
    // so callers fill it beforehand. A compound goes on, because it always writes out, if only as
    // an inverted box.
    if (!shape->m_World && shape->m_ClassId != SHAPE_COMPOUND)
        return;
    switch (shape->m_ClassId) {
    case SHAPE_SPHERE: {
        // The box is 0.1 larger than the sphere on each side, so near misses still become
        // candidates.
        const float r = static_cast<const CollisionSphere*>(shape)->m_Radius + 0.1f;
        const float* t = &shape->m_World->m[12];
        out.min = Vec3{t[0] - r, t[1] - r, t[2] - r};
        out.max = Vec3{t[0] + r, t[1] + r, t[2] + r};
        break;
    }
    case SHAPE_BOX: {
        const Vec3& s = static_cast<const CollisionBox*>(shape)->m_Sides;
        // OrientedBounds wants half extents, hence half of each side, plus a margin of 0.5 along
        // the box's own axes. Sides of (2, 1, 1) become (1.5, 1, 1).
        OrientedBounds(*shape->m_World, Vec3{s.x * 0.5f + 0.5f, s.y * 0.5f + 0.5f, s.z * 0.5f + 0.5f}, out);
        break;
    }
    case SHAPE_CAPSULE: {
        const auto* capsule = static_cast<const CollisionCapsule*>(shape);
        const float r = capsule->m_Radius;
        const float half = capsule->m_Length * 0.5f;
        // The radius fills the two cross axes and half the length replaces it on the capsule's own
        // axis. Radius 0.4 and length 1.8 along axis 1 give (0.4, 0.9, 0.4). An axis outside 0 to
        // 2 leaves the radius on all three.
        Vec3 h{r, r, r};
        if (capsule->m_Axis >= 0 && capsule->m_Axis <= 2)
            h[capsule->m_Axis] = half;
        OrientedBounds(*shape->m_World, h, out);
        break;
    }
    case SHAPE_COMPOUND: {
        const auto* compound = static_cast<const CollisionCompound*>(shape);
        // The box starts inverted, so the first child box taken in sets both corners. It stays
        // inverted when the compound has no matrix or no measurable child.
        out.min = Vec3{10000000.0f, 10000000.0f, 10000000.0f};
        out.max = Vec3{-10000000.0f, -10000000.0f, -10000000.0f};
        if (!shape->m_World)
            break;
        const Matrix& m = *shape->m_World;
        for (int32_t i = 0; i < compound->m_ChildCount && i < CollisionCompound::MAX_CHILDREN; ++i) {
            CollisionShape* child = compound->m_Child[i];
            if (!child)
                continue;
            const Vec3& o = compound->m_ChildOffset[i];
            // A child takes the compound's rotation, and its offset is measured along the
            // compound's axes, so the offset is rotated before it is added to the translation.
            Matrix placed = m;
            placed.m[12] += o.x * m.m[0] + o.y * m.m[4] + o.z * m.m[8];
            placed.m[13] += o.x * m.m[1] + o.y * m.m[5] + o.z * m.m[9];
            placed.m[14] += o.x * m.m[2] + o.y * m.m[6] + o.z * m.m[10];
            // The recursive call reads the placement from the child itself, so the child borrows
            // the local matrix for that call. The old pointer must go back before placed leaves
            // scope, or the child would keep a dangling one.
            const Matrix* saved = child->m_World;
            child->m_World = &placed;
            // Starting from the box so far means that a child whose class writes no bounds adds
            // nothing when it is taken in.
            BoundingBox childBox = out;
            ShapeWorldBounds(child, childBox);
            child->m_World = saved;
            BoxTakeIn(out, childBox);
        }
        break;
    }
    default:
        break;
    }
}

SurfaceMaterial* MeshSurface(const CollisionMesh* mesh, int32_t triangle)
{
    // A mesh without a material table and a triangle number outside the mesh, such as the -1 of no
    // hit, both give no surface.
    if (!mesh->m_MaterialTable || triangle < 0 || triangle >= mesh->m_NbTris)
        return nullptr;
    // Per-triangle materials win when the mesh has them, otherwise one material covers the whole
    // mesh. Either value is an index into the table and must lie inside it.
    const int32_t index = mesh->m_Materials ? mesh->m_Materials[triangle] : mesh->m_Material;
    return static_cast<SurfaceMaterial* const*>(mesh->m_MaterialTable)[index];
}

// ---------------------------------------------------------------------------
// Contact merging

namespace {

// Merges c into k: the mid-point; opposing normals keep the deeper one,
// others are averaged.
void MergeInto(CollisionContact& k, const CollisionContact& c)
{
    // The kept point moves halfway to each newcomer, so later contacts weigh more than earlier
    // ones: x values 0, 1 and 1 give 0.5 and then 0.75, not the mean.
    k.position = Vec3{(k.position.x + c.position.x) * 0.5f, (k.position.y + c.position.y) * 0.5f,
                      (k.position.z + c.position.z) * 0.5f};
    // Opposing normals could cancel to a zero vector, which has no direction to normalize, so one
    // of the two is chosen whole. Perpendicular normals take this path too. On equal depth the
    // kept contact stays as it is.
    if (c.normal.Dot(k.normal) <= 0.0f) {
        if (c.depth > k.depth) {
            k.normal = c.normal;
            k.depth = c.depth;
        }
    } else {
        // The sum of two normals less than a right angle apart cannot vanish, so it can be
        // normalized. Depths are averaged as well: 0.1 and 0.3 give 0.2.
        Vec3 n{k.normal.x + c.normal.x, k.normal.y + c.normal.y, k.normal.z + c.normal.z};
        n.Normalize();
        k.normal = n;
        k.depth = (k.depth + c.depth) * 0.5f;
    }
}

// Compacts the array in place and returns the new count. Each contact is compared with the kept
// ones and merges into the first that has the same two shapes in the same order and lies close.
// Kept positions move as they merge, so the result depends on the order of the input.
template <typename Close>
int32_t MergeWith(CollisionContact* contacts, int32_t count, Node** ids, Close close)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        const CollisionContact c = contacts[i];
        Node* const id = ids ? ids[i] : nullptr;
        int32_t k = 0;
        while (k < kept && !(contacts[k].shapeA == c.shapeA && contacts[k].shapeB == c.shapeB &&
                             close(contacts[k].position, c.position)))
            ++k;
        if (k < kept) {
            MergeInto(contacts[k], c);
            continue;
        }
        // The kept list grows in place: slot kept is at or before i.
        contacts[kept] = c;
        // The ids are compacted in step with the contacts. A contact that is merged away loses its
        // id, and the kept one retains its own.
        if (ids)
            ids[kept] = id;
        ++kept;
    }
    return kept;
}

}  // namespace

void MergeContacts(CollisionContact* contacts, int32_t* count, Node** ids, float distance)
{
    // Here the distance is a plain length and is squared once for the comparison, while
    // MergeNearContacts takes a value that is already squared. Contacts beyond MAX_BODY_CONTACTS
    // are cut from the count before merging.
    const float limit = distance * distance;
    *count = MergeWith(contacts, std::min(*count, WorldPhysics::MAX_BODY_CONTACTS), ids,
                       [limit](const Vec3& a, const Vec3& b) { return DistanceSq(a, b) < limit; });
}

// The limit is a squared distance: 0.1 merges points closer than about 0.316. No ids are carried
// along, so a caller that keeps a parallel array must fill it after this call.
void MergeNearContacts(CollisionContact* contacts, int32_t* count, float squaredDistance)
{
    *count = MergeWith(contacts, *count, nullptr,
                       [squaredDistance](const Vec3& a, const Vec3& b) { return DistanceSq(a, b) < squaredDistance; });
}

// Sorts indices by object address so that contacts of one object lie side by side, then cuts the
// run into groups. The contacts themselves are not moved. Groups come out in address order, which
// can differ from run to run.
int32_t GroupContactsByObject(ContactGroup* out, int32_t maxGroups, const CollisionContact* contacts,
                              Node* const* objects, int32_t count)
{
    constexpr int32_t MAX = WorldPhysics::MAX_BODY_CONTACTS;
    int32_t order[MAX];
    // The index array has a fixed size, so contacts beyond it are left out.
    count = std::min(count, MAX);
    for (int32_t i = 0; i < count; ++i)
        order[i] = i;
    // A stable sort keeps the contacts of one object in their input order, which decides which of
    // them fill the group when there are more than it takes.
    std::stable_sort(order, order + count, [objects](int32_t a, int32_t b) {
        return reinterpret_cast<uintptr_t>(objects[a]) < reinterpret_cast<uintptr_t>(objects[b]);
    });
    int32_t groups = 0;
    for (int32_t i = 0; i < count; ++i) {
        Node* object = objects[order[i]];
        // Contacts without an object belong to no group.
        if (!object)
            continue;
        if (groups == 0 || out[groups - 1].object != object) {
            // A further object finds no group left. The groups already filled are complete by now,
            // because the sort has put their contacts first.
            if (groups == maxGroups)
                return maxGroups;
            out[groups].object = object;
            out[groups].count = 0;
            ++groups;
        }
        ContactGroup& group = out[groups - 1];
        // A group takes eight contacts, and later ones of the same object are dropped.
        if (group.count < 8)
            group.contacts[group.count++] = contacts[order[i]];
    }
    return groups;
}

// ---------------------------------------------------------------------------
// Gatherings

void WorldPhysics::FloodVisAreas(VisArea* area, const BoundingBox& box, bool* reachesOutside)
{
    // Walks depth first from area to area through open portals that touch the box, listing each
    // area it enters. The caller must have advanced the query stamp and emptied the list. With the
    // list full, the area is neither marked nor listed and the walk goes no deeper.
    if (m_nFloodAreas >= MAX_FLOOD_AREAS)
        return;
    const uint32_t stamp = m_pHost->QueryStamp();
    // The mark is set before any neighbour is visited. Two areas joined by a portal would
    // otherwise call each other until the list was full.
    m_pHost->AreaMark(area) = stamp;
    m_apFloodAreas[m_nFloodAreas++] = area;
    const uint16_t* indices;
    // One open way outside is enough for the whole flood, so areas visited later skip this search.
    if (!*reachesOutside) {
        const int32_t exits = m_pHost->AreaPortals(area, true, &indices);
        for (int32_t i = 0; i < exits; ++i) {
            Portal* portal = m_pHost->PortalAt(indices[i]);
            if (portal && m_pHost->PortalOpen(portal) && BoxesTouch(m_pHost->PortalBox(portal), box)) {
                *reachesOutside = true;
                break;
            }
        }
    }
    const int32_t links = m_pHost->AreaPortals(area, false, &indices);
    for (int32_t i = 0; i < links; ++i) {
        Portal* portal = m_pHost->PortalAt(indices[i]);
        if (!portal)
            continue;
        // A portal names two areas, and the far one is whichever is not the area being left.
        VisArea* far = m_pHost->PortalArea(portal, 0) == area ? m_pHost->PortalArea(portal, 1)
                                                              : m_pHost->PortalArea(portal, 0);
        if (!far || m_pHost->AreaMark(far) == stamp || !m_pHost->PortalOpen(portal) ||
            !BoxesTouch(m_pHost->PortalBox(portal), box))
            continue;
        // The caller clears this pointer first, so it ends up as the first portal crossed out of
        // the starting area: nothing deeper is visited before one is crossed there.
        if (!m_opFirstPortal)
            m_opFirstPortal = portal;
        FloodVisAreas(far, box, reachesOutside);
    }
}

void WorldPhysics::AppendAreaCandidates(const BoundingBox& box, uint32_t mask, bool withAreaBrushes)
{
    // This is a reference to the host's counter. Advancing it makes all earlier brush marks stale
    // at once without visiting the brushes. Just before the counter would wrap the marks are
    // reset, since old marks could match again, and the stamp is read only after that.
    uint32_t& brushStamp = m_pHost->BrushStamp();
    if (brushStamp++ == 0xFFFFFFFEu)
        m_pHost->ResetBrushStamps();
    const uint32_t stamp = brushStamp;
    BrushView view;
    // Appends a brush once per call; false once the list is full.
    auto takeBrush = [&](Brush* brush) {
        // A brush can be listed by several areas, and the mark keeps it from being appended twice
        // in this call. A brush that misses the box is marked as well and is not tested again.
        uint32_t& mark = m_pHost->BrushStampMark(brush);
        if (mark == stamp)
            return true;
        m_pHost->GetBrushView(brush, view);
        if (view.box && BoxesTouch(*view.box, box)) {
            if (m_nQueryResults >= MAX_GATHERED)
                return false;
            m_apQueryResults[m_nQueryResults++] = view.entry;
        }
        mark = stamp;
        return true;
    };
    for (int32_t a = 0; a < m_nFloodAreas; ++a) {
        VisArea* area = m_apFloodAreas[a];
        // Static brushes are taken from the areas only when the caller has not queried the quad
        // tree, as GatherAreaCandidates does when the flood stays inside.
        if (withAreaBrushes) {
            Brush* const* brushes;
            const int32_t count = m_pHost->AreaStaticBrushes(area, &brushes);
            // The loop condition does the work, and the loop ends early when the list is full.
            for (int32_t i = 0; i < count && takeBrush(brushes[i]); ++i) {
            }
        }
        if (!m_pHost->AreaKeepsObjects(area))
            continue;
        // Bit 0 of the mask asks for brushes, the same bit that makes GatherLandscape collect
        // terrain and vegetation.
        if (mask & 0x1) {
            void* cursor = nullptr;
            // The ignored brush is skipped before takeBrush, so it is neither marked nor counted
            // as a full list.
            while (Brush* brush = m_pHost->NextAreaDynamicBrush(area, cursor))
                if (brush != m_opIgnoredBrush && !takeBrush(brush))
                    break;
        }
        // A mask of exactly 1 wants brushes alone, so the node walk is spared. With 0x3 both walks
        // run.
        if (mask != 1) {
            void* cursor = nullptr;
            while (Node* node = m_pHost->NextAreaNode(area, cursor)) {
                // The entry's mask, as in the quad tree: a pass hides its
                // own node by clearing it.
                QuadTreeObject* entry = m_pHost->NodeEntry(node);
                if (!entry || !(entry->m_dwCategoryMask & mask) || !entry->m_pBounds ||
                    !BoxesTouch(*entry->m_pBounds, box))
                    continue;
                if (m_nQueryResults >= MAX_GATHERED)
                    break;
                m_apQueryResults[m_nQueryResults++] = entry;
            }
        }
    }
}

void WorldPhysics::GatherLandscape(const BoundingBox& box, uint32_t mask)
{
    // The counts are cleared when the bit is missing, because GenerateContacts walks these lists
    // up to their counts and would otherwise meet terrain and plants of an earlier gathering.
    if (mask & 0x1) {
        m_nCollisionLeaves = m_pHost->CollectTerrainLeaves(box, m_apCollisionLeaves, MAX_LEAVES);
        m_nVegetationHits = m_pHost->CollectVegetation(box, m_apVegetationHits, MAX_GATHERED);
    } else {
        m_nCollisionLeaves = 0;
        m_nVegetationHits = 0;
    }
}

int32_t WorldPhysics::GatherCandidatesInBox(const BoundingBox& box, uint32_t mask, bool withAreas)
{
    // Brush contacts add up over several GenerateContacts calls on one gathering, so a new
    // gathering is where they start again.
    m_nBrushContacts = 0;
    GatherLandscape(box, mask);
    m_nFloodAreas = 0;
    QuadTree* tree = m_pHost->GetPhysicsQuadTree();
    if (withAreas && tree) {
        // The area query borrows the result array as scratch space. It has to be finished before
        // the object query below overwrites the same array.
        const int32_t found = tree->QueryBox(box, m_apQueryResults, MAX_CANDIDATE_AREAS, LEVEL_AREAS);
        for (int32_t i = 0; i < found && m_nFloodAreas < MAX_FLOOD_AREAS; ++i) {
            VisArea* area = static_cast<VisArea*>(m_apQueryResults[i]->m_pOwner);
            const uint16_t* indices;
            const int32_t exits = m_pHost->AreaPortals(area, true, &indices);
            // An area counts only when one of its exits touches the box. The first such exit is
            // enough, which also keeps the area from being listed twice. The areas are only listed
            // here: their contents are left to AppendAreaCandidates.
            for (int32_t e = 0; e < exits; ++e) {
                Portal* portal = m_pHost->PortalAt(indices[e]);
                if (portal && BoxesTouch(m_pHost->PortalBox(portal), box)) {
                    m_apFloodAreas[m_nFloodAreas++] = area;
                    break;
                }
            }
        }
    }
    m_nQueryResults = tree ? tree->QueryBoxMasked(box, m_apQueryResults, MAX_GATHERED, LEVEL_OBJECTS, mask) : 0;
    return m_nQueryResults;
}

int32_t WorldPhysics::GatherShapeCandidates(CollisionShape* shape, uint32_t mask, bool withAreas,
                                            const BoundingBox* box)
{
    // The box starts as a point at the origin, because ShapeWorldBounds leaves it alone for a
    // shape with no matrix or an unmeasured class. A box given by the caller replaces the shape's
    // bounds altogether, and the shape is then not looked at.
    BoundingBox bounds{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    if (box)
        bounds = *box;
    else
        ShapeWorldBounds(shape, bounds);
    GatherCandidatesInBox(bounds, mask, withAreas);
    if (withAreas && m_nFloodAreas > 0)
        AppendAreaCandidates(bounds, mask, false);
    // The count is read from the member because AppendAreaCandidates may have added to it since
    // the first gathering returned.
    return m_nQueryResults;
}

bool WorldPhysics::GatherAreaCandidates(VisArea* area, const BoundingBox& box, uint32_t mask)
{
    // Advancing the query stamp clears the area marks for the flood, which reads the same stamp.
    // The marks are reset before the counter can wrap.
    uint32_t& queryStamp = m_pHost->QueryStamp();
    if (queryStamp++ == 0xFFFFFFFEu)
        m_pHost->ResetQueryStamps();
    m_nFloodAreas = 0;
    m_opFirstPortal = nullptr;
    m_nBrushContacts = 0;
    bool outside = false;
    FloodVisAreas(area, box, &outside);
    QuadTree* tree = m_pHost->GetPhysicsQuadTree();
    // When an open exit touches the box, things outside can be hit too, so the landscape and the
    // quad tree are searched before the areas are appended. The tree query must come first, as it
    // fills the list from the start.
    if (outside) {
        GatherLandscape(box, mask);
        m_nQueryResults =
            tree ? tree->QueryBoxMasked(box, m_apQueryResults, MAX_GATHERED, LEVEL_OBJECTS, mask) : 0;
        AppendAreaCandidates(box, mask, false);
    } else {
        // A flood that stays inside sees no terrain or vegetation, and the lists of an earlier
        // gathering have to be emptied explicitly.
        m_nCollisionLeaves = 0;
        m_nVegetationHits = 0;
        m_nQueryResults = 0;
        AppendAreaCandidates(box, mask, true);
    }
    return outside;
}

bool WorldPhysics::GatherAreaShapeCandidates(VisArea* area, CollisionShape* shape, uint32_t mask)
{
    BoundingBox box{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    ShapeWorldBounds(shape, box);
    return GatherAreaCandidates(area, box, mask);
}

int32_t WorldPhysics::CollectPhysicsBrushes(Brush** out, int32_t max, uint32_t mask)
{
    int32_t taken = 0;
    BrushView view;
    for (int32_t i = 0; i < m_nQueryResults && taken < max; ++i) {
        QuadTreeObject* entry = m_apQueryResults[i];
        if (entry->m_iKind != ENTRY_BRUSH)
            continue;
        Brush* brush = static_cast<Brush*>(entry->m_pOwner);
        m_pHost->GetBrushView(brush, view);
        // All bits of the mask must be set in the template word, not just one: mask 0x3 refuses a
        // word of 0x1. A mask of zero accepts any brush that has a static reference.
        if (view.staticRef && (view.templateWord & mask) == mask)
            out[taken++] = brush;
    }
    return taken;
}

bool WorldPhysics::NeedsNewArea(bool nodeInArea, bool reachedOutside) const
{
    // A node inside an area finds that area in the list itself, so only a second one or a way
    // outside means it may have moved on. For a node outside, a single area in reach is enough.
    return nodeInArea ? (reachedOutside || m_nFloodAreas > 1) : m_nFloodAreas >= 1;
}

void WorldPhysics::GatherAroundNode(Node* node, const BoundingBox& box, uint32_t mask, bool reevaluate)
{
    VisArea* area = m_pHost->NodeArea(node);
    // For a node in no area the comma expression runs the box gathering and then yields false.
    // NeedsNewArea ignores that value in this case and goes by the number of areas found.
    const bool outside = area ? GatherAreaCandidates(area, box, mask) : (GatherCandidatesInBox(box, mask, true), false);
    if (reevaluate && NeedsNewArea(area != nullptr, outside))
        m_pHost->MarkNodeForNewArea(node);
}

// ---------------------------------------------------------------------------
// Node sweeps

bool WorldPhysics::SweepShapeAgainstNodes(ActorPhysics* mover, const Matrix& shapeMatrix, const Vec3& offset,
                                          Vec3& displacement, CollisionShape* movingShape, EventListener* listener,
                                          uint32_t eventMask, int32_t passes, uint32_t mode)
{
    Vec3& d = displacement;
    // A displacement shorter than about 0.003 counts as no movement and is left unchanged.
    if (d.LengthSquared() < 0.00001f)
        return false;
    const Matrix* saved = movingShape->m_World;
    Matrix placed;
    // The kernel reads the placement through the shape, so the shape points at the local matrix
    // during the sweep. It must get its old pointer back before this function returns.
    movingShape->m_World = &placed;
    const int32_t stamp = m_pHost->FrameStamp();
    // Correcting the displacement for one node can drive the shape into a node already handled, so
    // the list is gone through again for each pass.
    for (int32_t pass = 0; pass < passes; ++pass) {
        for (int32_t i = 0; i < m_nShapeNodes; ++i) {
            Node* node = m_apShapeNodes[i];
            if (!node->m_pShape)
                continue;
            node->UpdateShapeTransform(stamp);
            // Placed anew for each node, because the previous response may have changed d.
            PlaceMovingShape(shapeMatrix, offset, d, placed);
            CollisionContact contact;
            if (Collision::Collide(node->m_pShape, movingShape, 1, &contact) < 1)
                continue;
            // The node's shape goes first into the collision. The negated normal is treated as
            // pointing from the node towards the mover, so a negative d.Dot(n) means moving into
            // the node.
            const Vec3 n = -contact.normal;
            const float p = contact.depth;
            if (listener && (node->m_dwCategoryMask & eventMask)) {
                CollisionShape* shape = node->m_pShape;
                listener->OnEvent(EVENT_SHAPE_CONTACT, reinterpret_cast<intptr_t>(node),
                                  reinterpret_cast<intptr_t>(&shape));
            }
            if ((mode & 0x8) && ActorPhysicsOf(node) && MoverMayPass(mover, node))
                mode = 1;
            // Removes the part of the movement that runs into the surface and leaves the slide.
            // With d = (1, -1, 0) and n = (0, 1, 0), s is -1 and d becomes (1, 0, 0). Movement
            // away from the surface is untouched. This bit wins over the two below when several
            // are set.
            if (mode & 0x2) {
                const float s = d.Dot(n);
                if (s <= 0.0f)
                    d -= n * s;
            } else if (mode & 0x1) {
                // Pushes out by the contact depth first and then removes what still runs inward.
                // With the same d and n and a depth of 1.5, d becomes (1, 0.5, 0) and keeps its
                // outward part.
                d += n * p;
                const float s = d.Dot(n);
                if (s <= 0.0f)
                    d -= n * s;
            } else if (mode & 0x4) {
                // Takes away only half of the inward part, so (1, -1, 0) becomes (1, -0.5, 0) and
                // a further pass can halve it again.
                const float s = d.Dot(n);
                if (s <= 0.0f)
                    d -= (n * 0.5f) * s;
            }
        }
    }
    movingShape->m_World = saved;
    // Tells whether any movement worth making is left, by the same threshold as at the start.
    return d.LengthSquared() > 0.00001f;
}

bool WorldPhysics::PushActorsAside(ActorPhysics* mover, const Matrix& shapeMatrix, const Vec3& offset,
                                   const Vec3& displacement, CollisionShape* movingShape)
{
    const Vec3& d = displacement;
    if (d.LengthSquared() < 0.00001f)
        return false;
    const Matrix* saved = movingShape->m_World;
    Matrix placed;
    // One placement serves all nodes, since the displacement does not change here.
    PlaceMovingShape(shapeMatrix, offset, d, placed);
    movingShape->m_World = &placed;
    const int32_t stamp = m_pHost->FrameStamp();
    for (int32_t i = 0; i < m_nShapeNodes; ++i) {
        Node* node = m_apShapeNodes[i];
        if (!node->m_pShape)
            continue;
        ActorPhysics* other = ActorPhysicsOf(node);
        // The listener is asked before the collision test, so it hears of nodes that the shape may
        // turn out not to touch.
        if (mover && (mover->m_dwFlags & ACTOR_ASK_BEFORE_PUSH) && other && MoverMayPass(mover, node))
            continue;
        node->UpdateShapeTransform(stamp);
        CollisionContact contact;
        if (Collision::Collide(node->m_pShape, movingShape, 1, &contact) < 1)
            continue;
        if (!other || !(other->m_dwFlags & ACTOR_PUSHABLE))
            continue;
        const Vec3 n = -contact.normal;
        const Vec3 h{d.x, 0.0f, d.z};
        const float s = h.Dot(n);
        const float hLength = h.Length();
        // The share of the horizontal movement that runs into the node: 1 head on, 0 when it only
        // grazes, leaves or moves straight up or down.
        const float k = s < 0.0f && hLength > 0.0f ? -s / hLength : 0.0f;
        Vec3 f = h.Cross(n);
        f = -f;
        // A head-on hit makes the cross product vanish, and straight up is used so that there is
        // still a sideways direction. For h = (1, 0, 0) and n = (-1, 0, 0), side is (0, 0, -1) and
        // k is 1, so the push points along (1, 0, -1).
        if (f.LengthSquared() < 0.000001f)
            f = Vec3{0.0f, 1.0f, 0.0f};
        else
            f.Normalize();
        Vec3 side = n.Cross(f);
        const float q = mover ? mover->m_fPushStrength : 0.25f;
        // Away from the mover plus a sideways part that grows with k, so the other actor yields to
        // the side rather than being driven ahead. The length grows with the depth: at strength
        // 0.25 and depth 0.2 the vector is scaled by 0.05.
        const Vec3 push = Vec3{-n.x + k * side.x, -n.y + k * side.y, -n.z + k * side.z} * (q * contact.depth);
        other->Push(push);
    }
    movingShape->m_World = saved;
    // True means that the displacement was long enough to test, not that an actor was pushed.
    return true;
}

}  // namespace Vask
