// Contact generation: one moving shape against everything the latest
// gathering found, with the surfaces hit, and the waking of what a moving
// body reaches.
#include "WorldPhysics/WorldPhysics.h"

#include "Collision/CollisionMesh.h"
#include "Core/EventListener.h"
#include "Base/Log.h"
#include "Physics/NodeFilter.h"
#include "Physics/PhysicsObject.h"
#include "Physics/Ragdoll.h"
#include "World/QuadTree.h"
#include "World/World.h"

#include <algorithm>
#include <cinttypes>

namespace Vask {

namespace {

// A squared distance, as MergeNearContacts expects, so contacts closer than about 0.316 are
// merged.
constexpr float NEAR_CONTACTS = 0.1f;

// Gives null for a node without a physics object, and that null is stored in the shape as well,
// replacing a body left from earlier.
PhysicsBody* BodyOfNode(Node* node)
{
    PhysicsObject* object = PhysicsObjectOf(node);
    return object ? &object->m_Body : nullptr;
}

// A point of a mesh triangle in world space.
Vec3 TrianglePoint(const CollisionShape* shape, int32_t triangle)
{
    // The point is the triangle's first corner. A shape that is not a mesh, missing buffers or a
    // triangle out of range give the origin instead. A mesh without a matrix is taken to be in
    // world space already.
    const auto* mesh = static_cast<const CollisionMesh*>(shape);
    if (shape->m_ClassId != SHAPE_MESH || !mesh->m_Indices || !mesh->m_Verts || triangle < 0 ||
        triangle >= mesh->m_NbTris)
        return Vec3{0.0f, 0.0f, 0.0f};
    const float* v = mesh->m_Verts + 3 * mesh->m_Indices[3 * triangle];
    const Matrix& m = mesh->m_World ? *mesh->m_World : MATRIX_IDENTITY;
    return Vec3{v[0] * m.m[0] + v[1] * m.m[4] + v[2] * m.m[8] + m.m[12],
                v[0] * m.m[1] + v[1] * m.m[5] + v[2] * m.m[9] + m.m[13],
                v[0] * m.m[2] + v[1] * m.m[6] + v[2] * m.m[10] + m.m[14]};
}

// The kernel's collision of a candidate (first) with the moving shape, with
// the hit-triangle list of this collision alone.
int32_t CollideCandidate(CollisionShape* candidate, CollisionShape* shape, int32_t room, CollisionContact* out)
{
    // The kernel's triangle list is global and is cleared first, so that SurfaceTriangle sees hits
    // of this collision alone. It must therefore be asked before the next collision starts.
    Collision::TouchedTriangles.Clear();
    return Collision::Collide(candidate, shape, room, out);
}

}  // namespace

int32_t WorldPhysics::SurfaceTriangle(int32_t count, int32_t maxSurfaces) const
{
    // One surface is recorded per collision, represented by the first triangle touched. The result
    // is -1 with no contacts, no touched triangle or no room left, and this check is what keeps
    // RecordSurface inside its arrays.
    if (count <= 0 || m_nContactSurfaces >= std::min(maxSurfaces, MAX_CONTACT_SURFACES) ||
        Collision::TouchedTriangles.m_Count <= 0)
        return -1;
    return Collision::TouchedTriangles.m_Ids[0];
}

void WorldPhysics::RecordSurface(SurfaceMaterial* surface, const CollisionShape* mesh, int32_t triangle,
                                 bool recordPoints)
{
    // Relies on a preceding SurfaceTriangle call for the room. A null surface is stored too, so
    // surfaces and points keep matching indices.
    m_apContactSurfaces[m_nContactSurfaces] = surface;
    if (recordPoints)
        m_avContactSurfacePoints[m_nContactSurfaces] = TrianglePoint(mesh, triangle);
    ++m_nContactSurfaces;
}

int32_t WorldPhysics::GenerateContacts(CollisionShape* shape, CollisionContact* out, int32_t maxContacts,
                                       int32_t maxSurfaces, bool recordPoints, NodeFilter* filter, Node** outNodes,
                                       uint32_t flags, const uint32_t* nodeMask)
{
    // n is the number of contacts kept so far and also the place where the next collision writes.
    // Terrain comes first, then vegetation, then the query results, so when room runs out the
    // later ones are left out. The lists must come from a gathering made beforehand.
    int32_t n = 0;
    m_nContactSurfaces = 0;
    // The array needs maxContacts entries. Entries stay null for contacts with terrain, plants and
    // brushes.
    if (outNodes)
        std::fill(outNodes, outNodes + maxContacts, nullptr);
    if (maxContacts <= 0)
        return 0;

    for (int32_t i = 0; i < m_nCollisionLeaves; ++i) {
        CollisionMesh* leaf = m_apCollisionLeaves[i];
        // Brushes and nodes store their body in this field before a collision. Terrain has none,
        // so it is cleared.
        leaf->m_Spare = nullptr;
        int32_t count = CollideCandidate(leaf, shape, maxContacts - n, out + n);
        // Merging covers only the contacts of this leaf and comes before n grows, so the slots it
        // frees are used by the next leaf.
        MergeNearContacts(out + n, &count, NEAR_CONTACTS);
        const int32_t triangle = SurfaceTriangle(count, maxSurfaces);
        if (triangle >= 0)
            RecordSurface(m_pHost->TerrainSurface(leaf, triangle), leaf, triangle, recordPoints);
        n += count;
        if (n >= maxContacts)
            return n;
    }

    for (int32_t i = 0; i < m_nVegetationHits; ++i) {
        VegetationPlacement placement;
        Matrix inverse;
        CollisionShape* plant = PlaceVegetationShape(m_apVegetationHits[i], placement, inverse);
        // No shape comes back when there is nothing to collide with for this hit.
        if (!plant)
            continue;
        plant->m_Spare = nullptr;
        const int32_t count = CollideCandidate(plant, shape, maxContacts - n, out + n);
        const int32_t triangle = SurfaceTriangle(count, maxSurfaces);
        if (triangle >= 0) {
            // A vegetation mesh has no model to resolve per-triangle
            // material bytes through: only its own surface array counts.
            SurfaceMaterial* surface =
                plant->m_ClassId == SHAPE_MESH ? MeshSurface(static_cast<CollisionMesh*>(plant), triangle) : nullptr;
            RecordSurface(surface, plant, triangle, recordPoints);
        }
        // Done before the limit is checked, so the return below leaves the plant in the same state
        // as a normal pass.
        plant->m_InverseWorld = placement.inverse;
        n += count;
        if (n >= maxContacts)
            return n;
    }

    const uint32_t templateBits = flags & CONTACTS_TEMPLATE_BITS;
    // Bodies and nodes are brought to the placement of the current sub-step, not merely of the
    // frame.
    const int32_t stamp = GetSubStepStamp();
    BrushView view;
    for (int32_t e = 0; e < m_nQueryResults; ++e) {
        QuadTreeObject* entry = m_apQueryResults[e];
        if (entry->m_iKind == ENTRY_BRUSH) {
            Brush* brush = static_cast<Brush*>(entry->m_pOwner);
            m_pHost->GetBrushView(brush, view);
            PhysicsBody* body = view.body ? &view.body->m_Body : nullptr;
            // A brush with a static reference is kept only when its template word has all the
            // requested bits. One without that reference is always kept.
            const bool keep = !view.staticRef || (view.templateWord & templateBits) == templateBits;
            // One collision of a brush shape: merged, recorded, kept or dropped.
            auto collide = [&](CollisionShape* part, int32_t partIndex) {
                // The body is null for a brush that has none, which also clears what an earlier
                // collision left in the shape.
                part->m_Spare = body;
                int32_t count = CollideCandidate(part, shape, maxContacts - n, out + n);
                MergeNearContacts(out + n, &count, NEAR_CONTACTS);
                if ((flags & CONTACTS_RECORD_BRUSHES) && view.staticRef) {
                    // The contacts are copied now because a dropped brush's slots are overwritten
                    // by the next collision. The count is not reset in this function, so several
                    // calls on one gathering add up until the list is full.
                    for (int32_t k = 0; k < count && m_nBrushContacts < MAX_BRUSH_CONTACTS; ++k)
                        m_aBrushContacts[m_nBrushContacts++] = {brush, out[n + k].position, out[n + k].normal};
                }
                const int32_t triangle = SurfaceTriangle(count, maxSurfaces);
                if (triangle >= 0)
                    RecordSurface(m_pHost->BrushSurface(brush, partIndex, triangle), part, triangle, recordPoints);
                // A brush that is not kept has still been recorded above. Since n does not move,
                // its contacts are simply written over.
                if (keep)
                    n += count;
            };
            // A brush without a body collides with its static parts. One with a body uses the
            // body's shape, unless the flag asks for the parts regardless.
            if (!view.body || (flags & CONTACTS_BRUSH_STATIC_SHAPES)) {
                for (int32_t p = 0; p < view.partCount && p < 3 && n < maxContacts; ++p) {
                    CollisionShape* part = view.parts[p];
                    if (!part)
                        continue;
                    // The part gets this brush's matrices before it collides, since the kernel
                    // places a shape by them.
                    part->m_World = view.partWorld[p];
                    part->m_InverseWorld = view.partInverse[p];
                    collide(part, p);
                }
            } else if (view.bodyShape) {
                m_pHost->UpdateBrushBodyTransform(view.body, stamp);
                // The part index -1 tells BrushSurface that the shape is the body's and not one of
                // the parts.
                collide(view.bodyShape, -1);
            }
        } else if (entry->m_iKind == ENTRY_NODE) {
            Node* node = static_cast<Node*>(entry->m_pOwner);
            // Without a mask pointer all nodes pass.
            if (nodeMask && !(node->m_dwCategoryMask & *nodeMask))
                continue;
            BoneShape bones[MAX_NODE_BONE_SHAPES];
            const int32_t boneCount =
                node->m_iKind == NODE_KIND_MODEL ? m_pHost->NodeBoneShapes(node, bones, MAX_NODE_BONE_SHAPES) : 0;
            // A model with bone shapes is hit bone by bone, and its own shape is then not used.
            // The filter is asked only on the other path.
            if (boneCount > 0) {
                for (int32_t b = 0; b < boneCount && n < maxContacts; ++b) {
                    CollisionShape* bone = bones[b].shape;
                    bone->m_World = bones[b].world;
                    bone->m_InverseWorld = bones[b].inverse;
                    bone->m_Spare = nullptr;
                    const int32_t count = CollideCandidate(bone, shape, maxContacts - n, out + n);
                    // Filled before n grows, so that each contact and its node share an index.
                    if (outNodes)
                        std::fill(outNodes + n, outNodes + n + count, node);
                    const int32_t triangle = SurfaceTriangle(count, maxSurfaces);
                    if (triangle >= 0)
                        RecordSurface(m_pHost->BoneSurface(node, bones[b], triangle), bone, triangle, recordPoints);
                    n += count;
                }
            } else {
                if (filter && !filter->Accept(node))
                    continue;
                if (!node->m_pShape)
                    continue;
                node->UpdateShapeTransform(stamp);
                // The body travels with the shape through the collision. No surface is recorded
                // for a node's own shape.
                node->m_pShape->m_Spare = BodyOfNode(node);
                const int32_t count = CollideCandidate(node->m_pShape, shape, maxContacts - n, out + n);
                if (outNodes)
                    std::fill(outNodes + n, outNodes + n + count, node);
                n += count;
            }
        } else {
            // An entry of an unknown kind is logged and passed over, and the walk goes on.
            LogMessage("Fatal error: 0x%X, 0x%X, 0x%" PRIXPTR, static_cast<uint32_t>(entry->m_iKind),
                       static_cast<uint32_t>(entry->m_iLevel), reinterpret_cast<uintptr_t>(entry->m_pOwner));
        }
        if (n >= maxContacts)
            return n;
    }
    return n;
}

void WorldPhysics::WakeCandidates(uint32_t templateMask)
{
    BrushView view;
    for (int32_t e = 0; e < m_nQueryResults; ++e) {
        QuadTreeObject* entry = m_apQueryResults[e];
        if (entry->m_iKind == ENTRY_BRUSH) {
            Brush* brush = static_cast<Brush*>(entry->m_pOwner);
            m_pHost->GetBrushView(brush, view);
            // A body is created only for a static brush that has all the mask's bits and no body
            // yet, so calling this again creates no second one.
            if (view.staticRef && (view.templateWord & templateMask) == templateMask && !view.body)
                m_pHost->CreateBrushBody(brush);
            continue;
        }
        if (entry->m_iKind != ENTRY_NODE)
            continue;
        Node* node = static_cast<Node*>(entry->m_pOwner);
        // With the first attachment slot empty, the node is not asked for a physics object or a
        // ragdoll.
        if (node->m_apAttachments[0]) {
            if (PhysicsObject* object = PhysicsObjectOf(node)) {
                // A body that is already awake is left alone, and so is an active ragdoll below.
                if (object->m_Body.IsDisabled())
                    object->m_Body.SetDisabled(false);
            } else if (RagdollBase* ragdoll = RagdollOf(node)) {
                if (!ragdoll->m_bActive)
                    ragdoll->Wake();
            }
        } else if (node->m_dwFlags & NODE_IMPULSE_AWARE) {
            // A node with nothing attached cannot be woken here, so the world's listener is told
            // about it instead. Without a world or a listener nothing happens.
            World* world = m_pHost->GetPhysicsWorldObject();
            if (EventListener* listener = world ? world->GetEventListener() : nullptr)
                listener->OnEvent(EVENT_IMPULSE_NODE, reinterpret_cast<intptr_t>(node), 0);
        }
    }
}

}  // namespace Vask
