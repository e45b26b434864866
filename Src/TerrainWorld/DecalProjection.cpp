// Decal projection: a square texture laid onto the geometry around a point.
// The triangles of the collision meshes that overlap the decal's box and
// face the decal are cut to the square in a planar projection, and the cut
// polygons, fanned into triangles, go to the decal manager of the
// geometry's owner, one decal per owner node and texture.
#include "TerrainWorld/DecalPass.h"

#include "TerrainWorld/LandscapeServices.h"
#include "TerrainWorld/Brush.h"
#include "World/QuadTree.h"

#include "Base/Log.h"
#include "Collision/Collider.h"
#include "Collision/CollisionMesh.h"
#include "Core/Clock.h"
#include "MeshSystem/Model.h"
#include "World/ModelNode.h"

#include <algorithm>
#include <cstring>

namespace Vask {

// ---------------------------------------------------------------------------
// Projection frame and clipper

void DecalProjector::SetProjection(const Vec3& n, float su, float sv)
{
    const Vec3 x{1.0f, 0.0f, 0.0f};
    const Vec3 y{0.0f, 1.0f, 0.0f};
    // The helper axis is picked to stay well away from n, since a cross product with a nearly
    // parallel axis has almost no length to normalise. For n = (0,1,0), V is (0,0,1) and U is
    // (-1,0,0); for n = (0,0,1), U is (1,0,0) and V is (0,1,0).
    if (std::fabs(n.y) > 0.70710677f) {
        m_vV = x.Cross(n);
        m_vU = m_vV.Cross(n);
    } else {
        m_vU = y.Cross(n);
        m_vV = n.Cross(m_vU);
    }
    m_vU.Normalize();
    m_vV.Normalize();
    // The axes are scaled after normalising, so a dot product with them gives decal units: with a
    // width of 2, su is 0.5 and two world units along U span the whole square.
    m_vU = m_vU * su;
    m_vV = m_vV * sv;
    m_vNormal = n;
}

// Needs the axes from SetProjection, so it must follow each call of it. The offset puts p at (0.5,
// 0.5), the middle of the square: subtracting p.U - 0.5 from p.U leaves 0.5.
void DecalProjector::SetOrigin(const Vec3& p)
{
    m_fOffsetU = p.Dot(m_vU) - 0.5f;
    m_fOffsetV = p.Dot(m_vV) - 0.5f;
}

namespace {

// One clip stage: keeps the side of an edge of the unit square.
// axis 0 is u, 1 is v; keepBelow keeps values below the bound.
int32_t ClipStage(const DecalClipVertex* in, int32_t n, DecalClipVertex* out, int32_t axis, float bound,
                  bool keepBelow)
{
    auto coordinate = [axis](const DecalClipVertex& p) { return axis == 0 ? p.u : p.v; };
    auto inside = [&](const DecalClipVertex& p) {
        // Both tests are strict, so a corner exactly on the bound counts as outside; the crossing
        // computed on its edge puts a corner back at that place.
        return keepBelow ? coordinate(p) < bound : coordinate(p) > bound;
    };
    int32_t count = 0;
    auto emit = [&](const DecalClipVertex& p) {
        // Counting goes on past the end of the buffer while writing stops, so the result can
        // exceed what was stored and the caller must cap it.
        if (count < DECAL_CLIP_BUFFER)
            out[count] = p;
        ++count;
    };
    // Starting with the last corner as the previous one closes the polygon, so its final edge is
    // cut too. This needs n of at least 1.
    const DecalClipVertex* previous = &in[n - 1];
    bool previousInside = inside(*previous);
    for (int32_t i = 0; i < n; ++i) {
        const DecalClipVertex& current = in[i];
        const bool currentInside = inside(current);
        if (currentInside != previousInside) {
            const float a = coordinate(*previous);
            // The two ends lie on different sides of the bound, so the divisor is not zero. From u
            // = 0.5 to u = 1.5 with bound 1, t is 0.5.
            const float t = (bound - a) / (coordinate(current) - a);
            const float* p = &previous->x;
            const float* q = &current.x;
            DecalClipVertex crossing;
            float* r = &crossing.x;
            // All seven floats are interpolated through one pointer, so position, u, v and the two
            // attributes must stay seven consecutive floats, starting at x.
            for (int k = 0; k < 7; ++k)
                r[k] = p[k] + (q[k] - p[k]) * t;
            emit(crossing);
        }
        if (currentInside)
            emit(current);
        previous = &current;
        previousInside = currentInside;
    }
    return count;
}

}  // namespace

// The corners get their u and v, then pass the four edges of the unit square, each stage reading
// one of two buffers and writing the other. The polygon handed back lies in m_aaClip and is
// overwritten by the next call, so the caller must copy it first.
int32_t DecalProjector::ClipTriangle(const Vec3& a, const Vec3& b, const Vec3& c, const float* attributes,
                                     const DecalClipVertex** out)
{
    DecalClipVertex* source = m_aaClip[0];
    const Vec3* corners[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
        const Vec3& p = *corners[k];
        source[k] = DecalClipVertex{p.x,
                                    p.y,
                                    p.z,
                                    p.Dot(m_vU) - m_fOffsetU,
                                    p.Dot(m_vV) - m_fOffsetV,
                                    attributes ? attributes[2 * k] : 0.0f,
                                    attributes ? attributes[2 * k + 1] : 0.0f};
    }
    struct Edge {
        int32_t axis;
        float bound;
        bool keepBelow;
    };
    static constexpr Edge EDGES[4] = {{1, 1.0f, true}, {0, 0.0f, false}, {0, 1.0f, true}, {1, 0.0f, false}};
    int32_t n = 3;
    int32_t current = 0;
    for (const Edge& edge : EDGES) {
        DecalClipVertex* target = m_aaClip[current ^ 1];
        n = ClipStage(m_aaClip[current], n, target, edge.axis, edge.bound, edge.keepBelow);
        current ^= 1;
        if (n > DECAL_CLIP_MAX) {
            n = DECAL_CLIP_MAX;
            break;
        }
        // An empty polygon must stop here, since ClipStage reads in[n - 1].
        if (n == 0)
            break;
    }
    *out = m_aaClip[current];
    return n;
}

// ---------------------------------------------------------------------------
// Triangle gathering and the facing filter

namespace {

// A triangle at a shallow angle to the current normal: the normal bends
// half way towards it when the bend stays close enough to the reference.
bool BendAtShallowAngle(const Vec3& n, float d, float shallow, float least, DecalNormalState& state)
{
    // Only a triangle that is shallow to both the current normal and the reference bends it;
    // others pass without a change. The reference never moves here, which limits how far a row of
    // small bends can carry the normal.
    if (d < shallow && n.Dot(state.reference) < 0.2f) {
        const Vec3 m = (n + state.current) * 0.5f;
        if (!(m.Dot(state.reference) > least))
            return false;
        state.current = m;
    }
    return true;
}

}  // namespace

// Accepts or rejects one triangle and may change state, so the outcome depends on the order of the
// triangles. Directional decals measure against the normal the caller put in state; with
// DECAL_BEND set the threshold is not looked at. Other decals take their normal from the first
// triangle that gets past the threshold test.
bool FilterDecalFacing(const Vec3& n, const DecalDesc& desc, DecalNormalState& state)
{
    const uint32_t flags = desc.flags;
    if (flags & DECAL_DIRECTIONAL) {
        if (flags & DECAL_BEND) {
            const float d = n.Dot(state.current);
            return !(d < -0.05f) && BendAtShallowAngle(n, d, 0.2f, 0.3f, state);
        }
        if (flags & DECAL_FACING_THRESHOLD)
            return !(n.Dot(state.current) < desc.threshold);
        return true;
    }
    if ((flags & DECAL_FACING_THRESHOLD) && n.Dot(desc.direction) < desc.threshold)
        return false;
    if (!state.established) {
        state.current = state.reference = n;
        state.established = true;
        return true;
    }
    const float d = n.Dot(state.current);
    // With current and reference (0,1,0), a wall of normal (1,0,0) has d = 0 and is shallow; the
    // half-way normal (0.5,0.5,0) keeps 0.5 along the reference, above 0.2, so the wall is taken
    // and the normal bends.
    return !(d < -0.05f) && BendAtShallowAngle(n, d, 0.05f, 0.2f, state);
}

DecalTriangleGroup* DecalPass::NewDecalGroup()
{
    // Adding may move the whole array, so pointers to earlier groups do not outlast this call.
    // Entries left from earlier projections are reused and set back to their defaults.
    if (m_nDecalGroups == m_aDecalGroups.Count())
        m_aDecalGroups.Add(DecalTriangleGroup{});
    DecalTriangleGroup* group = &m_aDecalGroups[m_nDecalGroups++];
    *group = DecalTriangleGroup{};
    return group;
}

// Rejected triangles are marked -1 in place and count stays as it is, so EmitDecalGroups has to
// skip negative entries. The group's mesh must be set before this call.
void DecalPass::FilterDecalGroup(DecalTriangleGroup& group, const DecalDesc& desc, DecalNormalState& state)
{
    for (int32_t i = 0; i < group.count; ++i) {
        Vec3 n;
        TriangleWorldNormal(group.mesh, group.triangles[i], n);
        if (!FilterDecalFacing(n, desc, state))
            group.triangles[i] = -1;
    }
}

void DecalPass::CollectModelDecalTriangles(ModelInstance& instance, const Matrix* inverses, void* owner,
                                              uint16_t kind, const BoundingBox& box, const DecalDesc& desc,
                                              DecalNormalState& state)
{
    const Model* model = instance.GetLoadedModel();
    if (!model || model->GetCollisionSetCount() <= 0 || !instance.GetWorldMatrices())
        return;
    // Only the model's last collision set is used.
    const ModelCollisionSet& set = model->GetCollisionSet(model->GetCollisionSetCount() - 1);
    Matrix* world = instance.GetWorldMatrices();
    for (int32_t i = 0; i < set.count; ++i) {
        ModelCollisionMesh& mesh = set.meshes[i];
        const int32_t node = mesh.m_iNode;
        if (mesh.m_ClassId != SHAPE_MESH || node < 0 || node >= instance.GetNodeCount())
            continue;
        DecalTriangleGroup* group = NewDecalGroup();
        // The matrix's address matters as well as its value: EmitDecalGroups compares it to find
        // the manager of this node and stores it there as the manager's Transform.
        group->world = &world[node];
        if (inverses) {
            group->inverse = &inverses[node];
        } else {
            world[node].GetInverseRigid(group->ownInverse);
            group->ownsInverse = true;
        }
        // The mesh belongs to the model, not to the instance, so this instance's matrices are
        // written into it before the query.
        mesh.m_World = group->world;
        mesh.m_InverseWorld = group->Inverse();
        mesh.m_Spare = owner;
        group->count = CollideAABBMesh(box, &mesh, group->triangles, DECAL_GROUP_TRIANGLES);
        // The group's own inverse moves when the scratch grows.
        if (group->ownsInverse)
            mesh.m_InverseWorld = nullptr;
        if (group->count <= 0) {
            // Gives the empty group back, so the next NewDecalGroup reuses the slot; this works
            // only while it is the last one taken.
            --m_nDecalGroups;
            continue;
        }
        group->mesh = &mesh;
        group->kind = kind;
        group->node = static_cast<uint16_t>(node);
        group->owner = owner;
        group->managers = &instance.GetDecalManagers();
        FilterDecalGroup(*group, desc, state);
    }
}

// ---------------------------------------------------------------------------
// ProjectDecal

int32_t DecalPass::ProjectDecal(const DecalDesc* desc, Node* target)
{
    if (!desc)
        return -1;
    // The box is a cube around the position with the larger side as its edge: a decal of 2 by 4
    // gives e = 2 and a cube of 4.
    const float e = std::max(desc->width, desc->height) * 0.5f;
    const BoundingBox box{desc->position - Vec3{e, e, e}, desc->position + Vec3{e, e, e}};

    QuadTreeObject* entries[DECAL_MAX_ENTRIES];
    TerrainLeaf* leaves[DECAL_MAX_LEAVES];
    int32_t entryCount = 0;
    int32_t leafCount = 0;
    if (target && target->m_iKind == NODE_KIND_MODEL) {
        ModelInstance& instance = static_cast<ModelNode*>(target)->m_Model;
        if (!instance.GetLoadedModel())
            return -1;
        // An instance with skeleton contexts takes the skinned path, and none of the static groups
        // below are built for it.
        if (instance.GetContextCount() > 0)
            return ProjectSkinnedDecal(*desc, target, box);
        if (QuadTreeObject* entry = m_pHost->NodeEntry(target))
            entries[entryCount++] = entry;
    } else {
        entryCount = m_pHost->GatherDecalCandidates(box, entries, leaves, &leafCount);
    }
    if (entryCount + leafCount == 0)
        return -1;
    m_nDecalGroups = 0;

    DecalNormalState state;
    // A directional decal is filtered against this direction from the start; for others the first
    // accepted triangle replaces it.
    state.current = state.reference = desc->direction;
    Terrain* terrain = m_pHost->LevelTerrain();
    for (int32_t i = 0; i < leafCount; ++i) {
        CollisionMesh* mesh = terrain->GetLeafCollision(leaves[i]);
        if (!mesh)
            continue;
        DecalTriangleGroup* group = NewDecalGroup();
        // Terrain is queried without matrices, and its group keeps no world matrix, which makes
        // EmitDecalGroups project it in world space.
        mesh->m_World = nullptr;
        mesh->m_InverseWorld = nullptr;
        group->count = CollideAABBMesh(box, mesh, group->triangles, DECAL_GROUP_TRIANGLES);
        if (group->count <= 0) {
            --m_nDecalGroups;
            continue;
        }
        group->mesh = mesh;
        group->kind = DECAL_GROUP_TERRAIN;
        group->owner = leaves[i];
        group->managers = terrain->GetLeafDecals(leaves[i]);
        FilterDecalGroup(*group, *desc, state);
    }
    for (int32_t i = 0; i < entryCount; ++i) {
        QuadTreeObject* entry = entries[i];
        if (entry->m_iKind == ENTRY_BRUSH) {
            auto* brush = static_cast<Brush*>(entry->m_pOwner);
            if (brush->m_wFlags2 & BRUSH2_SIMPLE)
                continue;
            // Remembers where this brush's groups begin, so that the scale goes to them alone and
            // not to groups of earlier entries.
            const int32_t first = m_nDecalGroups;
            CollectModelDecalTriangles(*brush, brush->m_pInverseNodes, brush, DECAL_GROUP_BRUSH, box, *desc, state);
            if (brush->m_dwFlags & BRUSH_SCALED)
                for (int32_t g = first; g < m_nDecalGroups; ++g) {
                    m_aDecalGroups[g].scaled = true;
                    m_aDecalGroups[g].scale = brush->m_vScale;
                }
        } else if (entry->m_iKind == ENTRY_KIND_NODE) {
            auto* node = static_cast<Node*>(entry->m_pOwner);
            if (node->m_iKind != NODE_KIND_MODEL)
                continue;
            ModelInstance& instance = static_cast<ModelNode*>(node)->m_Model;
            CollectModelDecalTriangles(instance, instance.GetInverseMatrices(), node, DECAL_GROUP_NODE, box, *desc,
                                       state);
        }
    }
    if (m_nDecalGroups == 0)
        return -1;
    // Nothing established means that the filter turned down every triangle, so there is no surface
    // normal to project along.
    if (!(desc->flags & DECAL_DIRECTIONAL) && !state.established)
        return -1;
    const float now = GetTime();

    // A call that makes no decal takes nothing back with it: the timed
    // record is kept only for a decal that was made (the managers it took go
    // back in the emit).
    const bool recorded = (desc->flags & DECAL_RECORDED) != 0;
    // The budget spreads out the sweep of the timed list: it runs only when the count falls below
    // zero, and ExpireTimedDecals then sets the count back.
    if (recorded && --m_iDecalBudget < 0)
        ExpireTimedDecals();
    const int32_t made = EmitDecalGroups(*desc, state.current, now);
    if (made <= 0)
        return -1;
    if (recorded)
        m_aTimedDecals.Add(TimedDecal{*desc, now + desc->lifetime});
    return made;
}

// Turns the groups into decals, one at most per group, and returns how many were made. When a pool
// runs dry it stops, keeping the decals already made, and returns -1 only if there are none.
int32_t DecalPass::EmitDecalGroups(const DecalDesc& desc, const Vec3& normal, float now)
{
    DecalProjector& projector = m_decalProjector;
    const Matrix* previous = nullptr;
    bool first = true;
    int32_t made = 0;
    for (int32_t g = 0; g < m_nDecalGroups; ++g) {
        DecalTriangleGroup& group = m_aDecalGroups[g];
        // Neighbouring groups with the same matrix share one projection. The first flag is needed
        // because terrain groups have a null matrix, which equals the initial value of previous
        // and would skip the setup.
        if (first || group.world != previous) {
            first = false;
            previous = group.world;
            float su = 1.0f / desc.width;
            float sv = 1.0f / desc.height;
            if (group.scaled) {
                su *= group.scale.x;
                sv *= group.scale.y;
            }
            if (group.world) {
                // The decal is moved into the mesh's space instead of moving each triangle out of
                // it, so the cut vertices stay local and are placed by the manager's Transform.
                const Vec3 localPosition = group.Inverse()->TransformPoint(desc.position);
                const Vec3 localNormal = group.Inverse()->TransformVector(normal);
                projector.SetProjection(localNormal, su, sv);
                projector.SetOrigin(localPosition);
            } else {
                projector.SetProjection(normal, su, sv);
                projector.SetOrigin(desc.position);
            }
        }

        int32_t vertexCount = 0;
        int32_t indexCount = 0;
        const CollisionMesh* mesh = group.mesh;
        for (int32_t t = 0; t < group.count; ++t) {
            if (group.triangles[t] < 0)
                continue;
            Vec3 p[3];
            FetchTriangle(mesh->m_Indices, mesh->m_Verts, static_cast<uint32_t>(group.triangles[t]), p);
            const DecalClipVertex* clipped = nullptr;
            const int32_t n = projector.ClipTriangle(p[0], p[1], p[2], nullptr, &clipped);
            if (n <= 0)
                continue;
            const int32_t fan = n >= 3 ? 3 * (n - 2) : 0;
            // When a polygon no longer fits, the rest of the group is dropped and the decal keeps
            // the triangles gathered so far.
            if (vertexCount + n > DECAL_GROUP_VERTICES || indexCount + fan > DECAL_GROUP_INDICES)
                break;
            std::memcpy(&m_aDecalVertices[vertexCount], clipped, sizeof(DecalClipVertex) * n);
            // The convex polygon becomes a fan around its first corner: 5 corners give 9 indices,
            // (0,1,2), (0,2,3) and (0,3,4), shifted by the vertices already in the scratch.
            for (int32_t k = 0; k + 2 < n; ++k) {
                m_awDecalIndices[indexCount++] = static_cast<uint16_t>(vertexCount);
                m_awDecalIndices[indexCount++] = static_cast<uint16_t>(vertexCount + 1 + k);
                m_awDecalIndices[indexCount++] = static_cast<uint16_t>(vertexCount + 2 + k);
            }
            vertexCount += n;
        }
        if (vertexCount == 0 || !group.managers)
            continue;

        DecalManager* manager = nullptr;
        for (DecalManager* m = group.managers->GetFirst(); m; m = m->Next)
            if (m->texture == desc.texture && m->Transform == group.world && m->ownerKind != SKINNED_DECAL_TAG) {
                manager = m;
                break;
            }
        // Only a manager made in this round is released when a later step fails; one found in the
        // list may hold other decals.
        const bool fresh = manager == nullptr;
        if (fresh) {
            manager = TakeDecalManager();
            if (!manager)
                return made > 0 ? made : -1;
            manager->texture = desc.texture;
            manager->Transform = group.world;
            manager->ownerKind = group.kind;
            manager->ownerIndex = group.node;
            group.managers->Add(manager);
        }
        StaticDecal* decal = TakeStaticDecal();
        if (!decal) {
            if (fresh)
                manager->Release();
            return made > 0 ? made : -1;
        }
        decal->vertexCount = static_cast<uint16_t>(vertexCount);
        decal->faceCount = static_cast<uint16_t>(indexCount / 3);
        decal->flags = desc.flags;
        decal->lifetime = desc.lifetime;
        decal->start = now;
        decal->trailing = -1;
        decal->buffer.Reserve(vertexCount, indexCount / 3);
        decal->buffer.vertexCount = vertexCount;
        decal->buffer.faceCount = indexCount / 3;
        decal->buffer.flags = desc.flags;
        // The vertices are copied as raw bytes, so DecalClipVertex and DecalVertex must keep the
        // same size and layout.
        std::memcpy(decal->buffer.vertices, m_aDecalVertices, sizeof(DecalVertex) * vertexCount);
        std::memcpy(decal->buffer.indices, m_awDecalIndices, sizeof(uint16_t) * indexCount);
        if (!manager->AddDecal(decal)) {
            // The manager did not take the record, so it goes straight back to its block here;
            // otherwise it would stay marked in use.
            ReleaseStaticDecal(decal, this);
            if (fresh)
                manager->Release();
            continue;
        }
        ++made;
    }
    return made;
}

}  // namespace Vask
