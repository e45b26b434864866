// Triangle gathering: the candidates of the latest gathering (terrain
// leaves, vegetation, brushes and registered nodes) turned into one soup of
// world-space triangles with their surfaces, in the ellipsoid collider's
// buffer. Registered nodes with collision shapes of their own go to the
// shape-node list instead.
#include "WorldPhysics/WorldPhysics.h"

#include "Collision/Collider.h"
#include "Collision/CollisionMesh.h"
#include "Collision/SphereCollider.h"
#include "World/QuadTree.h"

#include <algorithm>

namespace Vask {

namespace {

constexpr int32_t MAX_TRIANGLES = EllipsoidCollider::MAX_TRIANGLES;

// The touched triangles of one mesh cut to the room left, each appended at
// n with its vertices moved by m (none: already in world space) and its
// surface.
template <typename SurfaceOf>
void AppendTriangles(CollisionTriangle* out, int32_t& n, const CollisionMesh* mesh, const int32_t* ids,
                     int32_t count, const Matrix* m, SurfaceOf surfaceOf)
{
    // A mesh without index or vertex data adds nothing and leaves n as it was.
    if (!mesh->m_Indices || !mesh->m_Verts)
        return;
    // n stays within the buffer because the count is cut here, so triangles beyond the limit are
    // dropped. With room for 512 and 500 already held, 30 touched triangles give 12 copies; a full
    // buffer gives 0.
    count = std::min(count, MAX_TRIANGLES - n);
    for (int32_t i = 0; i < count; ++i) {
        // Three indices make a triangle and three floats a vertex: triangle 5 reads indices 15 to
        // 17, and an index of 4 reads floats 12 to 14.
        const uint16_t* t = mesh->m_Indices + 3 * ids[i];
        CollisionTriangle& r = out[n++];
        for (int k = 0; k < 3; ++k) {
            const float* v = mesh->m_Verts + 3 * t[k];
            const Vec3 p{v[0], v[1], v[2]};
            r.vertex[k] = m ? m->TransformPoint(p) : p;
        }
        // The surface is looked up by the triangle's number in its mesh, not by its place in the
        // buffer.
        r.surface = surfaceOf(ids[i]);
    }
}

}  // namespace

// One gathering's shape and its source choices.
struct WorldPhysics::TriangleQuery {
    // The kind decides which other fields count: SPHERE uses centre, radius and actorBlockers, BOX
    // uses box, and FILTERED uses box and flags. The rest are filled with placeholders that the
    // gathering does not act on.
    enum Kind { SPHERE, BOX, FILTERED } kind;
    Vec3 centre;
    float radius;
    BoundingBox box;
    bool actorBlockers;
    uint32_t flags;
};

// The radius is a parameter of its own, apart from the query's, because a scaled brush needs a
// different one; box queries ignore it. ids must have room for MAX_TRIANGLES entries.
int32_t WorldPhysics::QueryMeshTriangles(const TriangleQuery& query, const CollisionMesh* mesh, float radius,
                                         int32_t* ids) const
{
    if (query.kind == TriangleQuery::SPHERE)
        return CollideSphereMesh(query.centre, mesh, radius, ids, MAX_TRIANGLES);
    return CollideAABBMesh(query.box, mesh, ids, MAX_TRIANGLES);
}

// Instances of one type share a shape, so placing a second instance overwrites the matrices of the
// first. Finish the query of one instance before placing the next.
CollisionShape* WorldPhysics::PlaceVegetationShape(VegetationInstance* instance, VegetationPlacement& placement,
                                                   Matrix& inverse)
{
    if (!m_pHost->PlaceVegetation(instance, placement) || !placement.shape || !placement.world)
        return nullptr;
    CollisionShape* shape = placement.shape;
    shape->m_World = placement.world;
    if (placement.inverse) {
        shape->m_InverseWorld = placement.inverse;
    } else {
        // The computed inverse lives in the caller's matrix and the shape now points at it, so the
        // caller must replace that pointer before the matrix goes out of scope.
        placement.world->GetInverseAffine(inverse);
        shape->m_InverseWorld = &inverse;
    }
    return shape;
}

bool WorldPhysics::GatherTriangles(const TriangleQuery& query)
{
    EllipsoidCollider& collider = m_ellipsoidCollider;
    CollisionTriangle* out = collider.m_aTriangles;
    // New triangles go behind those the collider already holds, which lets several gatherings
    // build up one soup. The clamp keeps a count outside the buffer from becoming a write
    // position.
    int32_t n = std::clamp(collider.m_nTriangles, 0, MAX_TRIANGLES);
    int32_t ids[MAX_TRIANGLES];
    const bool sphere = query.kind == TriangleQuery::SPHERE;

    // Sphere and plain box queries take terrain in any case; the flags matter to filtered queries
    // alone.
    if (query.kind != TriangleQuery::FILTERED || (query.flags & TRIANGLES_TERRAIN)) {
        for (int32_t i = 0; i < m_nCollisionLeaves; ++i) {
            CollisionMesh* leaf = m_apCollisionLeaves[i];
            const int32_t count = QueryMeshTriangles(query, leaf, query.radius, ids);
            // Terrain leaves pass no matrix, as their vertices are already in world space.
            AppendTriangles(out, n, leaf, ids, count, nullptr,
                            [&](int32_t t) { return m_pHost->TerrainSurface(leaf, t); });
            if (n >= MAX_TRIANGLES)
                break;
        }
    }

    for (int32_t i = 0; i < m_nVegetationHits; ++i) {
        VegetationPlacement placement;
        Matrix inverse;
        CollisionShape* shape = PlaceVegetationShape(m_apVegetationHits[i], placement, inverse);
        // Shapes of other classes add no triangles, but they have been placed as well and so still
        // go through the reset below.
        if (shape && shape->m_ClassId == SHAPE_MESH) {
            const auto* mesh = static_cast<const CollisionMesh*>(shape);
            const int32_t count = QueryMeshTriangles(query, mesh, query.radius, ids);
            AppendTriangles(out, n, mesh, ids, count, placement.world,
                            [&](int32_t t) { return MeshSurface(mesh, t); });
        }
        // The shape keeps no reference to this call's inverse.
        if (shape)
            shape->m_InverseWorld = placement.inverse;
        if (n >= MAX_TRIANGLES)
            break;
    }

    if (query.kind != TriangleQuery::FILTERED || (query.flags & TRIANGLES_ENTRIES)) {
        const bool probe = (m_pHost->RegisterFlags() & WORLD_ACTOR_PROBE) != 0;
        BrushView view;
        for (int32_t e = 0; e < m_nQueryResults; ++e) {
            QuadTreeObject* entry = m_apQueryResults[e];
            if (entry->m_iKind != ENTRY_BRUSH) {
                Node* node = static_cast<Node*>(entry->m_pOwner);
                BoneShape meshes[MAX_NODE_BONE_SHAPES];
                // Bone shapes take precedence: a model node that has some is turned into triangles
                // here and stays off the shape-node list. With none, the node falls back to its
                // own shape, if it has one and the list has room.
                const int32_t meshCount =
                    node->m_iKind == NODE_KIND_MODEL ? m_pHost->NodeBoneShapes(node, meshes, MAX_NODE_BONE_SHAPES) : 0;
                if (meshCount > 0) {
                    AppendModelTriangles(node, meshes, meshCount, query, &n, ids, out);
                } else if (node->m_pShape && m_nShapeNodes < MAX_SHAPE_NODES) {
                    m_apShapeNodes[m_nShapeNodes++] = node;
                }
            } else {
                Brush* brush = static_cast<Brush*>(entry->m_pOwner);
                if (brush != m_opIgnoredBrush) {
                    m_pHost->GetBrushView(brush, view);
                    bool take = true;
                    if (sphere) {
                        // A brush without a static reference is always taken by a sphere. One with
                        // a reference needs both the caller's request for actor blockers and the
                        // template's actor-block bit.
                        if (view.staticRef)
                            take = query.actorBlockers && (view.templateWord & PHYSICS_TEMPLATE_ACTOR_BLOCK);
                    } else {
                        // The two box rules add up: a flagged brush needs
                        // TRIANGLES_FLAGGED_BRUSHES in a filtered query, and it is still dropped
                        // by the rule below if it also has BRUSH2_SKIP_IN_BOXES and no actor probe
                        // is running.
                        if (query.kind == TriangleQuery::FILTERED && (view.flags3 & BRUSH3_FILTERED) &&
                            !(query.flags & TRIANGLES_FLAGGED_BRUSHES))
                            take = false;
                        if ((view.flags2 & BRUSH2_SKIP_IN_BOXES) && !probe)
                            take = false;
                    }
                    for (int32_t p = 0; take && p < view.partCount && p < 3; ++p) {
                        CollisionShape* part = view.parts[p];
                        if (!part || part->m_ClassId != SHAPE_MESH)
                            continue;
                        auto* mesh = static_cast<CollisionMesh*>(part);
                        // The query receives no matrix, so the mesh has to carry this brush's
                        // placement before the call.
                        mesh->m_World = view.partWorld[p];
                        mesh->m_InverseWorld = view.partInverse[p];
                        float radius = query.radius;
                        // The radius is brought to the mesh's unscaled size using the x scale
                        // alone: radius 2 on a brush scaled by 4 becomes 0.5. A zero scale leaves
                        // it alone, which avoids the division.
                        if (sphere && (view.flags & BRUSH_SCALED) && view.scaleX != 0.0f)
                            radius /= view.scaleX;
                        const int32_t count = QueryMeshTriangles(query, mesh, radius, ids);
                        AppendTriangles(out, n, mesh, ids, count, view.partWorld[p],
                                        [&](int32_t t) { return m_pHost->BrushSurface(brush, p, t); });
                    }
                }
            }
            if (n >= MAX_TRIANGLES)
                break;
        }
    }

    // The result covers triangles from earlier gatherings too, so true does not mean that this
    // call added one. On false the collider's count is not written.
    if (n <= 0)
        return false;
    collider.m_nTriangles = n;
    return true;
}

bool WorldPhysics::GatherTrianglesInSphere(const Vec3& centre, float radius, bool withActorBlockers)
{
    TriangleQuery query{TriangleQuery::SPHERE, centre, radius, {centre, centre}, withActorBlockers, 0};
    return GatherTriangles(query);
}

bool WorldPhysics::GatherTrianglesInBox(const BoundingBox& box)
{
    TriangleQuery query{TriangleQuery::BOX, {0.0f, 0.0f, 0.0f}, 0.0f, box, false, 0};
    return GatherTriangles(query);
}

bool WorldPhysics::GatherTrianglesInBoxFiltered(const BoundingBox& box, uint32_t flags)
{
    // TRIANGLES_FLAGGED_BRUSHES has an effect only together with TRIANGLES_ENTRIES, since without
    // the latter the whole entry list is skipped.
    TriangleQuery query{TriangleQuery::FILTERED, {0.0f, 0.0f, 0.0f}, 0.0f, box, false, flags};
    return GatherTriangles(query);
}

void WorldPhysics::AppendModelTriangles(Node* node, const BoneShape* meshes, int32_t meshCount,
                                        const TriangleQuery& query, int32_t* count, int32_t* indices,
                                        CollisionTriangle* triangles)
{
    // The total is kept in the caller's count, so appending carries on across bones and across
    // calls until the buffer is full.
    for (int32_t i = 0; i < meshCount && *count < MAX_TRIANGLES; ++i) {
        const BoneShape& bone = meshes[i];
        if (!bone.shape || bone.shape->m_ClassId != SHAPE_MESH || !bone.world)
            continue;
        auto* mesh = static_cast<CollisionMesh*>(bone.shape);
        mesh->m_World = bone.world;
        mesh->m_InverseWorld = bone.inverse;
        const int32_t touched = QueryMeshTriangles(query, mesh, query.radius, indices);
        AppendTriangles(triangles, *count, mesh, indices, touched, bone.world,
                        [&](int32_t t) { return m_pHost->BoneSurface(node, bone, t); });
    }
}

// This works on the one node given and needs no gathering before it. The caller's count is used as
// it stands, without a clamp, so it must start between 0 and MAX_TRIANGLES.
void WorldPhysics::CollectModelTrianglesInSphere(Node* node, const Vec3& centre, float radius, int32_t* count,
                                                 int32_t* indices, CollisionTriangle* triangles)
{
    TriangleQuery query{TriangleQuery::SPHERE, centre, radius, {centre, centre}, false, 0};
    BoneShape meshes[MAX_NODE_BONE_SHAPES];
    const int32_t meshCount = m_pHost->NodeBoneShapes(node, meshes, MAX_NODE_BONE_SHAPES);
    AppendModelTriangles(node, meshes, meshCount, query, count, indices, triangles);
}

void WorldPhysics::CollectModelTrianglesInBox(Node* node, const BoundingBox& box, int32_t* count, int32_t* indices,
                                              CollisionTriangle* triangles)
{
    TriangleQuery query{TriangleQuery::BOX, {0.0f, 0.0f, 0.0f}, 0.0f, box, false, 0};
    BoneShape meshes[MAX_NODE_BONE_SHAPES];
    const int32_t meshCount = m_pHost->NodeBoneShapes(node, meshes, MAX_NODE_BONE_SHAPES);
    AppendModelTriangles(node, meshes, meshCount, query, count, indices, triangles);
}

void TriangleWorldNormal(const CollisionMesh* mesh, int32_t triangle, Vec3& out)
{
    if (mesh->m_FaceNormals) {
        out = mesh->m_FaceNormals[triangle];
        if (mesh->m_World)
            out = mesh->m_World->TransformVector(out);
        // A stored normal is returned without normalising, so a scale in the world matrix shows in
        // its length.
        return;
    }
    Vec3 p[3];
    FetchTriangle(mesh->m_Indices, mesh->m_Verts, static_cast<uint32_t>(triangle), p);
    // The vertex order sets the side: (0,0,0), (1,0,0), (0,0,1) give (0,-1,0).
    out = (p[1] - p[0]).Cross(p[2] - p[0]);
    if (mesh->m_World)
        out = mesh->m_World->TransformVector(out);
    // Normalising after the transform removes both the triangle's size and the matrix's scale from
    // the length.
    out.Normalize();
}

}  // namespace Vask
