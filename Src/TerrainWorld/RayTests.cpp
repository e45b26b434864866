// The ray tests of the world's query service: what a segment meets first
// among the terrain, the brushes, the vegetation and the registered nodes.
//
// Every query runs two phases on the service's scratch lists. The broad
// phase lists the rooms the segment passes through (through open portals),
// then up to 256 candidates whose boxes the segment crosses, each with the
// squared distance from the origin to its reference point, and sorts them by
// it. The narrow phase tests the candidates in that order against their
// triangles or shapes: the nearest hit for RayTest, the first blocking one
// for TraceRay.
#include "TerrainWorld/TerrainWorld.h"

#include "Base/Log.h"
#include "Collision/CollisionMesh.h"
#include "MeshSystem/Mesh.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/Skin.h"
#include "RenderSystem/Texture.h"
#include "World/ModelNode.h"
#include "World/SkeletonCollider.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vask {

namespace {

constexpr uint32_t RAY_SHAPE_FLAGS = 0x30000;
constexpr uint32_t BRUSH_SKIPPED_BY_RENDER_RAYS = 0x200000;
constexpr int32_t RAY_START_CANDIDATES = 16;
constexpr int32_t SKELETON_COLLIDER_SLOT = 2;

// Hit brush flags of a WorldRayHit.
constexpr uint32_t HIT_BRUSH_EXPLODES = 0x1;
constexpr uint32_t HIT_BRUSH_STATIC_PHYSICS = 0x2;

// The point of a hit on a mesh, in world space.
Vec3 HitPoint(const CollisionMesh* mesh, const RayHit& hit, const Matrix* world)
{
    Vec3 v[3];
    FetchTriangle(mesh->m_Indices, mesh->m_Verts, static_cast<uint32_t>(hit.m_FaceId), v);
    // The hit's U and V weigh corners 1 and 2, and corner 0 gets the rest. With U = V = 0.25, w is
    // 0.5, so the corners (0,0,0), (4,0,0) and (0,0,4) give the point (1,0,1).
    const float w = 1.0f - hit.m_U - hit.m_V;
    const Vec3 p{w * v[0].x + hit.m_U * v[1].x + hit.m_V * v[2].x, w * v[0].y + hit.m_U * v[1].y + hit.m_V * v[2].y,
                 w * v[0].z + hit.m_U * v[1].z + hit.m_V * v[2].z};
    // Without a matrix the vertices count as world space already; the terrain leaves are handled
    // that way.
    return world ? world->TransformPoint(p) : p;
}

// Points the mesh at its placement for a query.
void PlaceMesh(CollisionMesh* mesh, const Matrix* world, const Matrix* inverse)
{
    // Stores pointers, not copies, so both matrices must outlive the tests that read them. A mesh
    // can be shared by several instances and holds one placement at a time: the next call replaces
    // this one, which is why BestHit keeps the matrix of its hit separately.
    mesh->m_World = world;
    mesh->m_InverseWorld = inverse;
}

// The collision level a model is tested at, with its alpha-tested nodes: the
// second level with the alpha test when detailed and the model has one, the
// first otherwise (with the alpha test too when alphaOnFirst). Level -1: the
// model has no collision.
struct LevelChoice {
    int32_t level;
    uint32_t alphaNodes;
};

// With two collision sets, a detailed query gets level 1 and the alpha nodes; with one set it gets
// level 0, and the alpha nodes only if alphaOnFirst is set. A query that is not detailed gets
// level 0 with no alpha test. A model that is not loaded gives -1, and callers must stop there,
// because ForEachPlacedMesh uses the loaded model without a check.
LevelChoice ChooseLevel(const ModelInstance* instance, bool detailed, bool alphaOnFirst)
{
    const Model* model = instance->GetLoadedModel();
    const int32_t count = model ? model->GetCollisionSetCount() : 0;
    if (count <= 0)
        return LevelChoice{-1, 0};
    if (!detailed)
        return LevelChoice{0, 0};
    if (count >= 2)
        return LevelChoice{1, instance->GetRayPixelNodes()};
    return LevelChoice{0, alphaOnFirst ? instance->GetRayPixelNodes() : 0u};
}

// Null while the model is not loaded. Without a skin, GetTriangleSurface finds no surface for a
// mesh with a render mesh, and AlphaTestRayHit keeps every hit.
const Skin* CurrentSkin(const ModelInstance* instance)
{
    const Model* model = instance->GetLoadedModel();
    return model ? model->GetSkin(instance->GetSkin()) : nullptr;
}

bool NodeInMask(uint32_t mask, int32_t node)
{
    // The mask has 32 bits, so nodes 32 apart share one: nodes 1 and 33 both read bit 1.
    return node >= 0 && (mask & (1u << (node % 32))) != 0;
}

// Places each triangle mesh of the model's collision level on its node (the
// enabled nodes only, when asked) and hands it to visit (mesh, node, the
// node's world matrix, whether the node is alpha-tested) until visit says
// it is done.
template <typename Visit>
bool ForEachPlacedMesh(ModelInstance* instance, const Matrix* inverses, int32_t level, uint32_t alphaNodes,
                       bool enabledOnly, Visit&& visit)
{
    // The model must be loaded and the level must be one ChooseLevel returned; neither is checked
    // here.
    const ModelCollisionSet& set = instance->GetLoadedModel()->GetCollisionSet(level);
    const Matrix* worlds = instance->GetWorldMatrices();
    if (!worlds)
        return false;
    for (int32_t i = 0; i < set.count; ++i) {
        ModelCollisionMesh* mesh = &set.meshes[i];
        const int32_t node = mesh->m_iNode;
        // The node index is checked before it is used on the world and inverse matrices. Collision
        // shapes other than triangle meshes are passed over, since the visitors run mesh ray
        // tests.
        if (mesh->m_ClassId != SHAPE_MESH || node < 0 || node >= instance->GetNodeCount())
            continue;
        if (enabledOnly && !instance->IsNodeEnabled(node))
            continue;
        // Must come before visit, whose ray tests take the placement from the mesh itself.
        PlaceMesh(mesh, &worlds[node], inverses ? &inverses[node] : nullptr);
        if (visit(mesh, node, worlds[node], NodeInMask(alphaNodes, node)))
            return true;
    }
    return false;
}

// The horizontal squared distance from the origin to the box is above the
// best one and the best point lies outside the box: nothing in the box can
// come nearer.
bool RejectedEarly(const Vec3& origin, const BoundingBox& box, float best, const Vec3& bestPoint)
{
    // Each term is zero when the origin lies within the box's span on that axis. An origin at x =
    // 0 and a box from x = 3 to 5 give dx = 3; with dz = 0 the sum is 9, which rejects the box
    // against a best of 4 unless the best point is inside it.
    const float dx = std::max({box.min.x - origin.x, 0.0f, origin.x - box.max.x});
    const float dz = std::max({box.min.z - origin.z, 0.0f, origin.z - box.max.z});
    return dx * dx + dz * dz > best && !BoxContains(box, bestPoint);
}

// The ray shape of a query's shape tests, built on first need.
class RayShape {
public:
    // The segment is kept by reference and must outlive this object. Once built, m_Ray points at
    // this object's own m_Matrix, so a copy would still point at the matrix of the original; keep
    // it as a local of one query.
    explicit RayShape(const RaySegment& seg) : m_seg(seg) {}
    CollisionShape* Get()
    {
        if (!m_bBuilt) {
            m_Matrix.SetIdentity();
            // Only the third axis and the translation carry the ray. The other two axes stay those
            // of the identity, so the matrix is in general not a rotation and should not be used
            // as one.
            m_Matrix.m[2] = m_seg.direction.x;
            m_Matrix.m[6] = m_seg.direction.y;
            m_Matrix.m[10] = m_seg.direction.z;
            m_Matrix.m[12] = m_seg.origin.x;
            m_Matrix.m[13] = m_seg.origin.y;
            m_Matrix.m[14] = m_seg.origin.z;
            m_Ray.m_Length = m_seg.length;
            m_Ray.m_RayFlags = RAY_SHAPE_FLAGS;
            m_Ray.m_World = &m_Matrix;
            m_bBuilt = true;
        }
        return &m_Ray;
    }

private:
    const RaySegment& m_seg;
    Matrix m_Matrix;
    CollisionRay m_Ray;
    bool m_bBuilt = false;
};

// Tests the segment against a vegetation instance's mesh: the nearest hit,
// or the first the mesh's tree finds. The instance's stored inverse (or
// none) goes back into the shared shape afterwards. The mesh when it was
// hit, else null; world is the instance's matrix.
CollisionMesh* RayOnVegetation(Vegetation* vegetation, VegetationInstance* instance, const RaySegment& seg,
                               bool nearest, RayHit& hit, const Matrix*& world)
{
    // Filled by PlaceInstance with the shape and its matrices. An instance that can't be placed,
    // has no shape or matrix, or has a shape that is not a triangle mesh counts as missed.
    VegetationPlacement placement;
    if (!vegetation->PlaceInstance(instance, placement) || !placement.shape ||
        placement.shape->m_ClassId != SHAPE_MESH || !placement.world)
        return nullptr;
    CollisionMesh* mesh = static_cast<CollisionMesh*>(placement.shape);
    Matrix inverse;
    // Some instances carry no inverse; one is then worked out into a local for this test.
    if (!placement.inverse)
        placement.world->GetInverseAffine(inverse);
    PlaceMesh(mesh, placement.world, placement.inverse ? placement.inverse : &inverse);
    const bool found = nearest ? RayTestMesh(seg.origin, seg.direction, seg.length, mesh, &hit)
                               : RayCastMesh(seg.origin, seg.direction, seg.length, mesh, &hit, 1) != 0;
    // The mesh outlives this call but the local inverse does not: left in place, the pointer would
    // dangle. m_World is not put back and stays on this instance's matrix.
    mesh->m_InverseWorld = placement.inverse;
    world = placement.world;
    return found ? mesh : nullptr;
}

// The slot may hold another kind of attachment, so the kind is checked before the cast.
SkeletonCollider* SkeletonOf(Node* node)
{
    NodeAttachment* attachment = node->GetAttachment(SKELETON_COLLIDER_SLOT);
    return attachment && attachment->m_iKind == ATTACHMENT_SKELETON_COLLIDER ? static_cast<SkeletonCollider*>(attachment)
                                                                           : nullptr;
}

// Both narrow phases ask this first, then SkeletonOf, then the node's own shape. A node that
// passes here is tested by its triangles alone: if its model has no collision level, the skeleton
// and the shape are not tried instead.
ModelNode* TriangleTestedModel(Node* node)
{
    if (node->m_iKind != NODE_KIND_MODEL)
        return nullptr;
    ModelNode* model = static_cast<ModelNode*>(node);
    return (model->m_dwModelFlags & MODEL_NODE_STATE_400) ? model : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The segment

RaySegment::RaySegment(const Vec3& o, const Vec3& d, float l) : origin(o), direction(d), length(l)
{
    // The midpoint and the half vector are worked out once here because Crosses runs for every box
    // of the broad phase. From the origin (0,0,0) along (1,0,0) with length 10, the end is
    // (10,0,0), and mid and half are both (5,0,0). The direction is not normalised, so the length
    // counts in multiples of it.
    end = Vec3{o.x + d.x * l, o.y + d.y * l, o.z + d.z * l};
    mid = Vec3{(o.x + end.x) * 0.5f, (o.y + end.y) * 0.5f, (o.z + end.z) * 0.5f};
    half = Vec3{(end.x - o.x) * 0.5f, (end.y - o.y) * 0.5f, (end.z - o.z) * 0.5f};
    absHalf = Vec3{std::fabs(half.x), std::fabs(half.y), std::fabs(half.z)};
}

// A separating axis test: the segment misses the box if their projections are apart on one of six
// axes, the three of the box and the cross products of those with the segment. The comparisons are
// strict, so a segment that just touches the box counts as crossing it.
bool RaySegment::Crosses(const BoundingBox& box) const
{
    const Vec3 e{(box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f, (box.max.z - box.min.z) * 0.5f};
    const Vec3 d{mid.x - (box.min.x + box.max.x) * 0.5f, mid.y - (box.min.y + box.max.y) * 0.5f,
                 mid.z - (box.min.z + box.max.z) * 0.5f};
    const Vec3& h = half;
    const Vec3& a = absHalf;
    // The first three tests compare the bounds, the last three catch slanted segments. From
    // (0,0,0) to (4,4,0), against a box of x 3..4, y 0..1 and z -1..1, the bounds overlap; but h =
    // (2,2,0) and d = (-1.5,1.5,0) give |2*1.5 + 2*1.5| = 6 > 0.5*2 + 0.5*2 = 2, so it misses.
    return !(std::fabs(d.x) > e.x + a.x || std::fabs(d.y) > e.y + a.y || std::fabs(d.z) > e.z + a.z ||
             std::fabs(h.y * d.z - h.z * d.y) > e.y * a.z + e.z * a.y ||
             std::fabs(h.z * d.x - h.x * d.z) > e.x * a.z + e.z * a.x ||
             std::fabs(h.x * d.y - h.y * d.x) > e.x * a.y + e.y * a.x);
}

BoundingBox RaySegment::Bounds() const
{
    // Sorted per axis, because a negative direction puts the end below the origin.
    return BoundingBox{{std::min(origin.x, end.x), std::min(origin.y, end.y), std::min(origin.z, end.z)},
                       {std::max(origin.x, end.x), std::max(origin.y, end.y), std::max(origin.z, end.z)}};
}

// ---------------------------------------------------------------------------
// Surfaces and the alpha test

SurfaceMaterial* GetTriangleSurface(const CollisionMesh* mesh, int32_t triangle, const Skin* skin)
{
    // A mesh with a render mesh takes its surface from the skin's material for that triangle;
    // others take it from the collision mesh itself. The two don't mix: with a render mesh, a
    // missing skin, map or material gives null and not the collision mesh's own surface.
    if (mesh->m_RenderMesh) {
        Mesh* render = static_cast<Mesh*>(mesh->m_RenderMesh);
        // The material map is built on first use, so a query can change the render mesh. The build
        // may leave it null, hence the second check.
        if (!render->m_pMaterialMap)
            render->BuildMaterialMap();
        if (!render->m_pMaterialMap || triangle < 0 || triangle >= render->m_iFaceCount || !skin)
            return nullptr;
        const Material* material = skin->GetMaterial(render->m_pMaterialMap[triangle]);
        return material ? material->GetSurface() : nullptr;
    }
    return MeshSurface(mesh, triangle);
}

bool AlphaKeepsHit(const uint8_t* pixels, int32_t width, int32_t height, float s, float t)
{
    // Repeats the texture outside 0..1: 1.25 becomes 0.25, and -0.25 becomes 0.75, since fmod
    // keeps the sign. Exactly 1 is left alone, so it stays at the far edge, while 2 becomes 0.
    auto wrap = [](float x) {
        if (x >= 0.0f && x <= 1.0f)
            return x;
        x = std::fmod(x, 1.0f);
        return x < 0.0f ? x + 1.0f : x;
    };
    // A coordinate of exactly 1 lands on the last texel, not one past it.
    const int32_t column = std::min(static_cast<int32_t>(static_cast<float>(width) * wrap(s)), width - 1);
    const int32_t row = std::min(static_cast<int32_t>(static_cast<float>(height) * wrap(t)), height - 1);
    uint32_t texel;
    // Four bytes per texel, rows packed without padding. The copy avoids reading a 32-bit value
    // through a byte pointer that may not be aligned for it.
    std::memcpy(&texel, pixels + (static_cast<size_t>(row) * static_cast<size_t>(width) + column) * 4, 4);
    // Only the top byte counts, and the comparison is strict: 0x40 lets the ray through, 0x41
    // stops it.
    return (texel & 0xFF000000u) > 0x40000000u;
}

// The hit filter for alpha-tested meshes; user is the skin handed to SetRayHitFilter. False drops
// the hit, so the ray goes on through the transparent texel. Whenever something needed for the
// lookup is missing, the answer is true and the triangle counts as solid.
bool AlphaTestRayHit(const CollisionMesh* mesh, const RayHit* hit, void* user)
{
    const Skin* skin = static_cast<const Skin*>(user);
    Mesh* render = static_cast<Mesh*>(mesh->m_RenderMesh);
    if (!render || !skin)
        return true;
    if (!render->m_pMaterialMap)
        render->BuildMaterialMap();
    // The face number of the collision mesh indexes the render mesh's material map directly, so
    // both meshes must list their triangles in the same order.
    if (!render->m_pMaterialMap || hit->m_FaceId < 0 || hit->m_FaceId >= render->m_iFaceCount)
        return true;
    Material* material = skin->GetMaterial(render->m_pMaterialMap[hit->m_FaceId]);
    if (!material || material->GetDiffuseIndex() < 0)
        return true;
    Texture* texture = material->GetTextures().Get(material->GetDiffuseIndex());
    if (!texture || texture->GetKind() != TEXTURE_KIND_2D || texture->GetWidth() <= 0 || texture->GetHeight() <= 0)
        return true;
    const uint8_t* pixels = static_cast<Texture2D*>(texture)->GetPixels();
    const float* uv = render->m_apChannels[0].get();
    if (!pixels || !uv)
        return true;
    // The collision mesh's vertex indices are used to read the render mesh's texture coordinates.
    // They are checked against the render vertex count first, to keep the reads below inside the
    // channel.
    const uint16_t* index = mesh->m_Indices + 3 * hit->m_FaceId;
    for (int32_t k = 0; k < 3; ++k)
        if (index[k] >= render->m_iVertexCount)
            return true;
    // The same corner weights as in HitPoint, here applied to the texture coordinates.
    const float w = 1.0f - hit->m_U - hit->m_V;
    const float s = w * uv[2 * index[0]] + hit->m_U * uv[2 * index[1]] + hit->m_V * uv[2 * index[2]];
    const float t = w * uv[2 * index[0] + 1] + hit->m_U * uv[2 * index[1] + 1] + hit->m_V * uv[2 * index[2] + 1];
    return AlphaKeepsHit(pixels, texture->GetWidth(), texture->GetHeight(), s, t);
}

// ---------------------------------------------------------------------------
// Broad phase

bool TerrainWorldQuery::AppendCandidate(void* object, int32_t kind, float key)
{
    // A full list drops the newcomer, however near it is, because the sort comes later. The order
    // of gathering therefore decides what is kept: terrain, tree objects, vegetation, then the
    // contents of the rooms.
    if (m_nCandidates >= MAX_CANDIDATES)
        return false;
    m_aCandidates[m_nCandidates++] = RayCandidate{object, kind, key};
    return true;
}

// Walks from room to room, depth first, through open portals the segment crosses. The area is
// listed without a check for space, so the caller must make sure there is room. The visited flag
// ends cycles such as A to B and back to A, and stays set until ClearVisitedAreas. outdoors is
// only ever turned on here, so a caller may pass it in already set.
void TerrainWorldQuery::CollectAreasOnSegment(VisArea* area, const RaySegment& seg, bool& outdoors)
{
    area->m_dwFlags |= VISAREA_VISITED;
    m_apAreas[m_nAreas++] = area;
    TerrainWorld* world = m_opWorld;
    // One crossed exit is enough to bring in the outdoor world, so later rooms skip this search.
    // Unlike the portals below, exits are not asked whether they are open.
    if (!outdoors) {
        const uint16_t* exits = area->GetExits();
        for (int32_t i = 0; i < area->GetExitCount(); ++i) {
            const Portal* portal = world->GetPortal(exits[i]);
            if (portal && seg.Crosses(portal->m_Bounds)) {
                outdoors = true;
                break;
            }
        }
    }
    const uint16_t* portals = area->GetPortals();
    // The space is checked again on each turn, because the recursion inside the loop adds areas
    // too.
    for (int32_t i = 0; i < area->GetPortalCount() && m_nAreas < MAX_AREAS; ++i) {
        const Portal* portal = world->GetPortal(portals[i]);
        if (!portal || !portal->IsOpen())
            continue;
        VisArea* other = portal->GetOtherArea(area);
        if (other && !(other->m_dwFlags & VISAREA_VISITED) && seg.Crosses(portal->m_Bounds))
            CollectAreasOnSegment(other, seg, outdoors);
    }
}

void TerrainWorldQuery::AppendTerrainLeaves(const RaySegment& seg)
{
    Terrain* terrain = m_opWorld->m_opTerrain;
    const int32_t room = MAX_CANDIDATES - m_nCandidates;
    if (!terrain || room <= 0)
        return;
    const int32_t n = terrain->CollectLeavesOnSegment(seg.origin, seg.end, m_aLeaves, room);
    // Both limits are needed if the terrain reports more leaves than there was room for. The
    // distances come ready from the terrain.
    for (int32_t i = 0; i < n && i < room; ++i)
        AppendCandidate(m_aLeaves[i].leaf, RAY_CANDIDATE_TERRAIN, m_aLeaves[i].distanceSq);
}

void TerrainWorldQuery::AppendVegetation(const RaySegment& seg)
{
    Vegetation* vegetation = m_opWorld->m_opVegetation;
    const int32_t room = MAX_CANDIDATES - m_nCandidates;
    if (!vegetation || room <= 0)
        return;
    // The box lookup is only a first sieve: around a slanted segment the box holds many instances
    // far from the line, so each one is tested against the segment again below.
    const int32_t n = std::min(vegetation->CollectInBox(seg.Bounds(), m_apVegetation, room), room);
    for (int32_t i = 0; i < n; ++i) {
        VegetationInstance* instance = m_apVegetation[i];
        if (seg.Crosses(vegetation->GetInstanceBox(instance)))
            AppendCandidate(instance, RAY_CANDIDATE_VEGETATION,
                            DistanceSq(seg.origin, vegetation->GetInstancePosition(instance)));
    }
}

// Walks the quadtree for objects matching the mask, and for rooms the segment enters from outside,
// which it adds to the area list. AppendAreaContents must therefore run after it. Rooms found by
// the earlier walk carry the visited flag and are not listed twice.
void TerrainWorldQuery::CollectOutdoorCandidates(const RaySegment& seg, uint32_t mask)
{
    TerrainWorld* world = m_opWorld;
    QuadTree* tree = world->m_opQuadTree.get();
    // Advancing a stamp makes the marks of earlier queries stale without touching the objects. The
    // tree's stamp marks entries, the world's marks portals.
    const uint32_t treeStamp = tree->AdvanceStamp();
    const uint32_t stamp = world->AdvanceQueryStamp();

    auto readCell = [&](QuadTreeCell* cell) {
        const QuadTreeList& objects = cell->m_aLists[TREE_LEVEL_OBJECTS];
        for (int32_t i = 0; i < objects.m_nCount; ++i) {
            QuadTreeObject* entry = objects.m_ppObjects[i];
            if (!entry->m_pTree || !(entry->m_dwCategoryMask & mask) || entry->m_dwQueryStamp == treeStamp)
                continue;
            if (m_nCandidates >= MAX_CANDIDATES)
                break;
            // Set before the box test, so an object lying in several cells is tested once, even
            // when the segment misses it.
            entry->m_dwQueryStamp = treeStamp;
            if (seg.Crosses(*entry->m_pBounds))
                AppendCandidate(entry, RAY_CANDIDATE_ENTRY, DistanceSq(seg.origin, BoxCentre(*entry->m_pBounds)));
        }
        const QuadTreeList& areas = cell->m_aLists[TREE_LEVEL_AREAS];
        for (int32_t i = 0; i < areas.m_nCount; ++i) {
            QuadTreeObject* entry = areas.m_ppObjects[i];
            VisArea* area = static_cast<VisArea*>(entry->m_pOwner);
            // Crossing the room's box is not enough to list it. The search below also wants one of
            // its exits, or one of its open portals, to be crossed.
            if (entry->m_dwQueryStamp == treeStamp || (area->m_dwFlags & VISAREA_VISITED) ||
                !seg.Crosses(*entry->m_pBounds))
                continue;
            if (m_nAreas >= MAX_AREAS)
                break;
            entry->m_dwQueryStamp = treeStamp;
            bool entered = false;
            const uint16_t* exits = area->GetExits();
            for (int32_t k = 0; k < area->GetExitCount() && !entered; ++k) {
                const Portal* portal = world->GetPortal(exits[k]);
                entered = portal && seg.Crosses(portal->m_Bounds);
            }
            const uint16_t* portals = area->GetPortals();
            for (int32_t k = 0; k < area->GetPortalCount() && !entered; ++k) {
                Portal* portal = world->GetPortal(portals[k]);
                if (!portal || !portal->IsOpen())
                    continue;
                // Only crossed portals get this mark, so finding it means the room on the other
                // side has done the test already, and it need not be repeated.
                if (portal->m_dwQueryMark == stamp) {
                    entered = true;
                } else if (seg.Crosses(portal->m_Bounds)) {
                    portal->m_dwQueryMark = stamp;
                    entered = true;
                }
            }
            if (entered) {
                area->m_dwFlags |= VISAREA_VISITED;
                m_apAreas[m_nAreas++] = area;
            }
        }
    };

    // Depth first over the tree without recursion: each tree node's cursor
    // says which child comes next (idle: 0xFFFF).
    QuadTreeNode* root = tree->m_pRoot;
    if (root && m_nCandidates < MAX_CANDIDATES && seg.Crosses(root->m_Bounds)) {
        root->m_wWalkPosition = 0xFFFF;
        QuadTreeNode* node = root;
        while (node) {
            // The flag decides what the child pointers are, so it must be read before the casts.
            // Cells have no box test of their own here; readCell tests what they hold. Afterwards
            // the walk climbs back to the parent.
            if (node->m_wChildrenAreCells) {
                for (int32_t c = 0; c < 4 && m_nCandidates < MAX_CANDIDATES; ++c)
                    if (node->m_apChildren[c])
                        readCell(static_cast<QuadTreeCell*>(node->m_apChildren[c]));
                node = node == root ? nullptr : node->m_pParent;
                continue;
            }
            // The cast matters: 0xFFFF + 1 is 65536 as an int, and cutting it to 16 bits gives 0,
            // the first child. After child 3 the value is 4, which ends the node and sets its
            // cursor idle again.
            const uint16_t next = static_cast<uint16_t>(node->m_wWalkPosition + 1);
            if (next >= 4) {
                node->m_wWalkPosition = 0xFFFF;
                node = node == root ? nullptr : node->m_pParent;
                continue;
            }
            node->m_wWalkPosition = next;
            QuadTreeNode* child = static_cast<QuadTreeNode*>(node->m_apChildren[next]);
            // When the list is full nothing more is entered, but the loop still runs the cursors
            // out on its way up, so it ends at the root with every cursor it used idle.
            if (child && m_nCandidates < MAX_CANDIDATES && seg.Crosses(child->m_Bounds)) {
                child->m_wWalkPosition = 0xFFFF;
                node = child;
            }
        }
    }
    if (mask & QUERY_MASK_LEVEL)
        AppendVegetation(seg);
}

void TerrainWorldQuery::AppendAreaContents(const RaySegment& seg, uint32_t mask, bool outdoors)
{
    TerrainWorld* world = m_opWorld;
    const uint32_t stamp = world->AdvanceBrushStamp();
    // The physics world can name one brush that queries leave out. This check covers only the
    // brushes read from rooms.
    Brush* ignored = world->m_physics.m_opIgnoredBrush;
    // A brush met in two rooms (one spanning a portal) is taken once.
    auto takeBrush = [&](Brush* brush) {
        if (brush->m_dwBrushMark == stamp || brush == ignored)
            return;
        brush->m_dwBrushMark = stamp;
        if (seg.Crosses(brush->m_WorldBox))
            AppendCandidate(&brush->m_Entry, RAY_CANDIDATE_ENTRY, DistanceSq(seg.origin, brush->m_vCentre));
    };
    for (int32_t a = 0; a < m_nAreas && m_nCandidates < MAX_CANDIDATES; ++a) {
        VisArea* area = m_apAreas[a];
        // The member brushes are read only when the query stays indoors, that is, when
        // GatherRayCandidates has not walked the tree.
        if (!outdoors && (mask & QUERY_MASK_LEVEL)) {
            Brush* const* brushes = area->GetMemberBrushes();
            for (int32_t i = 0; i < area->GetMemberBrushCount() && m_nCandidates < MAX_CANDIDATES; ++i)
                takeBrush(brushes[i]);
        }
        if (!area->KeepsObjects())
            continue;
        if (mask & QUERY_MASK_LEVEL)
            for (AreaLink* link = area->m_lBrushes.Head(); link && m_nCandidates < MAX_CANDIDATES;
                 link = link->m_pNext)
                takeBrush(static_cast<Brush*>(link->m_pObject));
        // An exact comparison: with the level bit alone there are no nodes to look for. Any
        // further bit in the mask goes on to the node list, where each entry's category is
        // checked.
        if (mask == QUERY_MASK_LEVEL)
            continue;
        for (AreaLink* link = area->m_lNodes.Head(); link && m_nCandidates < MAX_CANDIDATES; link = link->m_pNext) {
            QuadTreeObject& entry = static_cast<NodeData*>(link->m_pObject)->m_Entry;
            if ((entry.m_dwCategoryMask & mask) && seg.Crosses(*entry.m_pBounds))
                AppendCandidate(&entry, RAY_CANDIDATE_ENTRY, DistanceSq(seg.origin, BoxCentre(*entry.m_pBounds)));
        }
    }
}

// The flags live in the world's areas and outlast the query. One left set would make the next walk
// pass over that room, so each path that lists areas must end here. The count is not reset; the
// next query does that.
void TerrainWorldQuery::ClearVisitedAreas()
{
    for (int32_t i = 0; i < m_nAreas; ++i)
        m_apAreas[i]->m_dwFlags &= ~VISAREA_VISITED;
}

void TerrainWorldQuery::GatherRayCandidates(const RaySegment& seg, const RayGather& gather, bool outdoors)
{
    if (outdoors) {
        if (gather.mask & QUERY_MASK_LEVEL)
            AppendTerrainLeaves(seg);
        if (gather.objects)
            CollectOutdoorCandidates(seg, gather.mask);
    }
    // Comes after the outdoor walk, which may have added rooms, and before the flags are cleared.
    // Since the area count stays, the list can still be read afterwards.
    if (m_nAreas > 0 && gather.objects)
        AppendAreaContents(seg, gather.mask, outdoors);
    ClearVisitedAreas();
    // The keys measure to a leaf, a box centre or a position, not to the hit, so this order is
    // only a guess at which hit is nearest. Candidates with equal keys may come out in either
    // order.
    if (m_nCandidates > 1)
        std::sort(m_aCandidates, m_aCandidates + m_nCandidates,
                  [](const RayCandidate& a, const RayCandidate& b) { return a.key < b.key; });
}

// ---------------------------------------------------------------------------
// Narrow phase: the nearest hit

struct TerrainWorldQuery::BestHit {
    bool found = false;
    // Squared, and with or without the height part, depending on how the hit's kind is ranked.
    float distance = 0.0f;
    Vec3 point{0.0f, 0.0f, 0.0f};
    CollisionMesh* mesh = nullptr;
    const Matrix* world = nullptr;
    int32_t triangle = -1;
    Brush* brush = nullptr;
    Node* node = nullptr;
    SurfaceMaterial* surface = nullptr;
    int32_t part = 0;
    bool hasPart = false;
    // Set for scaled brushes and vegetation, whose matrix may change the length of the normal.
    bool normalise = false;
    Vec3 shapeNormal{0.0f, 0.0f, 0.0f};

    // Whether a hit at squared distance d replaces the best one; a tie keeps
    // the earlier.
    bool Takes(float d) const { return !found || d < distance; }
    // Clears what the previous best hit left behind, so the caller must set the brush, node,
    // surface, part and normalise flag after this call, not before.
    void TakeMesh(float d, const Vec3& p, CollisionMesh* m, const Matrix* w, int32_t tri)
    {
        found = true;
        distance = d;
        point = p;
        mesh = m;
        world = w;
        triangle = tri;
        brush = nullptr;
        node = nullptr;
        hasPart = false;
        normalise = false;
        surface = nullptr;
    }
    // The null mesh tells the end of RankHits to report shapeNormal, which the caller fills in.
    void TakeShape(float d, const Vec3& p, Node* n)
    {
        TakeMesh(d, p, nullptr, nullptr, -1);
        node = n;
    }
};

// Takes both the query's own switch and the flag on the brush.
bool TerrainWorldQuery::SkipsBrush(const Brush* brush) const
{
    return m_bSkipFlaggedBrushes && (brush->m_dwFlags & BRUSH_SKIPPED_BY_RENDER_RAYS);
}

// The visitor returns false even on a hit, so all the meshes of the level are compared and the
// nearest stays. The result says whether this model became the best one; only then may the caller
// put its brush or node into best.
bool TerrainWorldQuery::TestModelMeshes(const RaySegment& seg, ModelInstance* instance, const Matrix* inverses,
                                        RayLevel level, bool enabledOnly, const Skin* skin, BestHit& best,
                                        float verticalWeight)
{
    bool taken = false;
    ForEachPlacedMesh(instance, inverses, level.level, level.alphaNodes, enabledOnly,
                      [&](ModelCollisionMesh* mesh, int32_t node, const Matrix& world, bool alpha) {
                          // The const_cast only serves the filter's untyped argument;
                          // AlphaTestRayHit turns it back into a const Skin.
                          if (alpha)
                              SetRayHitFilter(AlphaTestRayHit, const_cast<Skin*>(skin));
                          RayHit hit;
                          if (!RayTestMesh(seg.origin, seg.direction, seg.length, mesh, &hit))
                              return false;
                          const Vec3 p = HitPoint(mesh, hit, &world);
                          const float dy = seg.origin.y - p.y;
                          // The weight is 0 or 1 and decides whether height counts. From (0,10,0)
                          // to a hit at (3,6,0) the horizontal part is 9; with weight 1 it becomes
                          // 9 + 16 = 25.
                          const float d = HorizontalDistanceSq(seg.origin, p) + verticalWeight * dy * dy;
                          if (!best.Takes(d))
                              return false;
                          // Keeps the address of the node's matrix in the instance, not a copy. It
                          // is read again when the normal is worked out.
                          best.TakeMesh(d, p, mesh, &world, hit.m_FaceId);
                          best.surface = GetTriangleSurface(mesh, hit.m_FaceId, skin);
                          best.part = node;
                          taken = true;
                          return false;
                      });
    return taken;
}

bool TerrainWorldQuery::RankHits(const RaySegment& seg, WorldRayHit* hit, bool horizontalRanking)
{
    TerrainWorld* world = m_opWorld;
    // This option sends brushes to their second collision level. Model nodes ask for it
    // regardless.
    const bool detailedBrushes = (m_dwOptions & 0x10) != 0;
    // Applies to terrain leaves and brushes. Vegetation and nodes are ranked by the horizontal
    // distance in either case.
    const float levelVertical = horizontalRanking ? 0.0f : 1.0f;
    RayShape rayShape(seg);
    BestHit best;

    // No early end at the first hit: a large brush whose centre is far away may be hit closer to
    // the origin than a small object whose centre is near.
    for (int32_t c = 0; c < m_nCandidates; ++c) {
        const RayCandidate& candidate = m_aCandidates[c];
        if (candidate.kind == RAY_CANDIDATE_TERRAIN) {
            Terrain* terrain = world->m_opTerrain;
            TerrainLeaf* leaf = static_cast<TerrainLeaf*>(candidate.object);
            if (best.found && horizontalRanking &&
                RejectedEarly(seg.origin, terrain->GetLeafBox(leaf), best.distance, best.point))
                continue;
            CollisionMesh* mesh = terrain->GetLeafCollision(leaf);
            RayHit rh;
            if (!mesh || !RayTestMesh(seg.origin, seg.direction, seg.length, mesh, &rh))
                continue;
            const Vec3 p = HitPoint(mesh, rh, nullptr);
            const float dy = seg.origin.y - p.y;
            const float d = HorizontalDistanceSq(seg.origin, p) + levelVertical * dy * dy;
            if (best.Takes(d)) {
                // Terrain leaves are used where they stand, so the matrix already on the mesh is
                // the one to remember.
                best.TakeMesh(d, p, mesh, mesh->m_World, rh.m_FaceId);
                best.surface = mesh->m_Materials ? terrain->GetLeafSurface(mesh, rh.m_FaceId) : nullptr;
            }
        } else if (candidate.kind == RAY_CANDIDATE_VEGETATION) {
            Vegetation* vegetation = world->m_opVegetation;
            VegetationInstance* instance = static_cast<VegetationInstance*>(candidate.object);
            if (best.found && RejectedEarly(seg.origin, vegetation->GetInstanceBox(instance), best.distance, best.point))
                continue;
            RayHit rh;
            const Matrix* placed = nullptr;
            CollisionMesh* mesh = RayOnVegetation(vegetation, instance, seg, true, rh, placed);
            if (!mesh)
                continue;
            const Vec3 p = HitPoint(mesh, rh, placed);
            const float d = HorizontalDistanceSq(seg.origin, p);
            if (best.Takes(d)) {
                best.TakeMesh(d, p, mesh, placed, rh.m_FaceId);
                // After TakeMesh, which turns it off.
                best.normalise = true;
                best.surface = vegetation->GetInstanceSurface(instance, rh.m_FaceId);
            }
        } else {
            QuadTreeObject* entry = static_cast<QuadTreeObject*>(candidate.object);
            if (best.found && horizontalRanking &&
                RejectedEarly(seg.origin, *entry->m_pBounds, best.distance, best.point))
                continue;
            // The entry's kind tells what m_pOwner points to; anything that is not a brush is
            // treated as a node.
            if (entry->m_iKind == BRUSH_ENTRY_KIND) {
                Brush* brush = static_cast<Brush*>(entry->m_pOwner);
                if (SkipsBrush(brush))
                    continue;
                const LevelChoice choice = ChooseLevel(brush, detailedBrushes, true);
                if (choice.level < 0)
                    continue;
                if (TestModelMeshes(seg, brush, brush->m_pInverseNodes, RayLevel{choice.level, choice.alphaNodes}, false,
                                    CurrentSkin(brush), best, levelVertical)) {
                    best.brush = brush;
                    best.normalise = (brush->m_dwFlags & BRUSH_SCALED) != 0;
                }
                continue;
            }
            Node* node = static_cast<Node*>(entry->m_pOwner);
            if (ModelNode* model = TriangleTestedModel(node)) {
                const LevelChoice choice = ChooseLevel(&model->m_Model, true, false);
                if (choice.level < 0)
                    continue;
                if (TestModelMeshes(seg, &model->m_Model, model->m_Model.GetInverseMatrices(),
                                    RayLevel{choice.level, choice.alphaNodes}, true, CurrentSkin(&model->m_Model), best,
                                    0.0f)) {
                    best.node = node;
                    best.hasPart = true;
                }
            } else if (SkeletonCollider* skeleton = SkeletonOf(node)) {
                // Starts as the reversed ray direction, which serves as the normal if the collider
                // does not write one. The collider gets a place to write it only when the caller
                // wants a normal.
                Vec3 normal{-seg.direction.x, -seg.direction.y, -seg.direction.z};
                SkeletonColliderHit result;
                result.normal = hit->normal ? &normal : nullptr;
                if (!skeleton->RayCast(seg.origin, seg.direction, seg.length, &result))
                    continue;
                const float d = HorizontalDistanceSq(seg.origin, result.position);
                if (best.Takes(d)) {
                    best.TakeShape(d, result.position, node);
                    best.surface = result.surface;
                    best.part = result.part;
                    best.hasPart = true;
                    best.shapeNormal = normal;
                }
            } else if (node->m_pShape) {
                // Must precede the collision call, so the shape is tested at the node's current
                // place. The sub-step counter is passed along with it.
                node->UpdateShapeTransform(static_cast<int32_t>(world->m_physics.m_dwSubStep));
                CollisionShape* ray = rayShape.Get();
                CollisionContact contact;
                if (Collision::Collide(node->m_pShape, ray, 1, &contact) != 1)
                    continue;
                const float d = HorizontalDistanceSq(seg.origin, contact.position);
                if (best.Takes(d)) {
                    // The kernel's normal of a (shape, ray) contact points
                    // from the ray into the shape: the hit normal faces the
                    // other way.
                    best.TakeShape(d, contact.position, node);
                    best.shapeNormal = contact.shapeB == ray
                                           ? Vec3{-contact.normal.x, -contact.normal.y, -contact.normal.z}
                                           : contact.normal;
                }
            }
        }
    }

    if (!best.found)
        return false;
    if (hit->normal) {
        if (best.mesh) {
            // Later candidates may have placed the same shared mesh somewhere else. The winning
            // matrix goes in for the normal, and the later one comes back afterwards.
            const Matrix* placed = best.mesh->m_World;
            best.mesh->m_World = best.world;
            TriangleWorldNormal(best.mesh, best.triangle, *hit->normal);
            best.mesh->m_World = placed;
            if (best.normalise)
                hit->normal->Normalize();
        } else {
            *hit->normal = best.shapeNormal;
        }
    }
    hit->position = best.point;
    hit->surface = best.surface;
    hit->node = best.node;
    hit->brush = best.brush;
    // Left as the caller had it for brushes, terrain, vegetation and plain shapes, so the caller
    // can't take it as set after every hit.
    if (best.hasPart)
        hit->part = best.part;
    // Two flag bits below and the brush's state from bit 16 up: an exploding brush in state 3
    // without static physics gives 0x30001. Zero when no brush was hit.
    hit->brushFlags = 0;
    if (Brush* brush = best.brush)
        hit->brushFlags = (brush->m_pExplosion ? HIT_BRUSH_EXPLODES : 0u) |
                          ((brush->m_wFlags2 & BRUSH2_STATIC_PHYSICS) ? HIT_BRUSH_STATIC_PHYSICS : 0u) |
                          (static_cast<uint32_t>(brush->m_byState) << 16);
    return true;
}

// Empties both scratch lists, then walks from the room around the origin. An origin in no room is
// outdoors with no areas listed. From inside a room the result is true only if the walk meets a
// crossed exit. The areas stay flagged, so GatherRayCandidates must follow.
bool TerrainWorldQuery::ListAreasFromOrigin(const RaySegment& seg)
{
    m_nCandidates = 0;
    m_nAreas = 0;
    bool outdoors = true;
    if (VisArea* start = m_opWorld->FindVisAreaAtPoint(seg.origin, RAY_START_CANDIDATES)) {
        outdoors = false;
        CollectAreasOnSegment(start, seg, outdoors);
    }
    return outdoors;
}

bool TerrainWorldQuery::RayTest(const Vec3* origin, const Vec3* direction, float length, int32_t mask,
                                WorldRayHit* hit)
{
    // On a miss these two are all that is written to the result, so its other fields mean nothing
    // unless the call returns true.
    hit->surface = nullptr;
    hit->node = nullptr;
    if (!m_opWorld || !m_opWorld->m_opQuadTree)
        return false;
    const RaySegment seg(*origin, *direction, length);
    const bool outdoors = ListAreasFromOrigin(seg);
    const uint32_t umask = static_cast<uint32_t>(mask);
    // Without the objects option only terrain leaves are gathered, and those only when the segment
    // gets outdoors and the mask has the level bit.
    GatherRayCandidates(seg, RayGather{umask, (m_dwOptions & QUERY_OPTION_OBJECTS) != 0}, outdoors);
    return RankHits(seg, hit, (m_dwOptions & QUERY_OPTION_HORIZONTAL_RANKING) != 0);
}

bool TerrainWorldQuery::RayTestFromArea(const Vec3* origin, const Vec3* direction, float length, int32_t mask,
                                        WorldRayHit* hit, VisArea* start, VisArea* seed)
{
    hit->surface = nullptr;
    hit->node = nullptr;
    if (!m_opWorld || !m_opWorld->m_opQuadTree)
        return false;
    const RaySegment seg(*origin, *direction, length);
    m_nCandidates = 0;
    m_nAreas = 0;
    // NoVisArea() is a marker for no room and must not be used as an area, so it is turned into
    // null before the flags are touched.
    if (seed == NoVisArea())
        seed = nullptr;
    if (seed) {
        // Flagged before the walk from start, which then neither lists the seed again nor goes on
        // through its portals.
        seed->m_dwFlags |= VISAREA_VISITED;
        m_apAreas[m_nAreas++] = seed;
    }
    start = ResolveArea(seg.origin, start);
    bool outdoors = true;
    if (start) {
        outdoors = false;
        // If both are the same room it is listed already and no walk is made, so its neighbours
        // and exits are not looked at and the query stays indoors.
        if (start != seed)
            CollectAreasOnSegment(start, seg, outdoors);
    }
    GatherRayCandidates(seg, RayGather{static_cast<uint32_t>(mask), true}, outdoors);
    return RankHits(seg, hit, true);
}

// ---------------------------------------------------------------------------
// Narrow phase: the first blocker

bool TerrainWorldQuery::BlockedByModel(const RaySegment& seg, ModelInstance* instance, const Matrix* inverses,
                                       RayLevel level, bool enabledOnly, const Skin* skin,
                                       SurfaceMaterial** surfaceOut, Vec3* pointOut,
                                       bool (*passes)(SurfaceMaterial*))
{
    return ForEachPlacedMesh(
        instance, inverses, level.level, level.alphaNodes, enabledOnly,
        [&](ModelCollisionMesh* mesh, int32_t, const Matrix& world, bool alpha) {
            if (alpha)
                SetRayHitFilter(AlphaTestRayHit, const_cast<Skin*>(skin));
            // The first hit in the order of the mesh's tree, not the nearest one. That is enough
            // when any hit blocks.
            RayHit first;
            if (RayCastMesh(seg.origin, seg.direction, seg.length, mesh, &first, 1) == 0)
                return false;
            // May be null when the triangle has no surface, and passes is then called with null,
            // so it must accept that.
            SurfaceMaterial* surface = surfaceOut ? GetTriangleSurface(mesh, first.m_FaceId, skin) : nullptr;
            // passes is asked only if the caller also takes the surface; without surfaceOut the
            // first hit blocks.
            if (!surfaceOut || !passes || !passes(surface)) {
                if (surfaceOut)
                    *surfaceOut = surface;
                if (pointOut)
                    *pointOut = HitPoint(mesh, first, &world);
                return true;
            }
            // The first surface lets the ray through: the nearest one decides.
            if (alpha)
                SetRayHitFilter(AlphaTestRayHit, const_cast<Skin*>(skin));
            RayHit nearest;
            // If the nearest triangle is the one found first, passes has already let it through
            // and there is nothing more to ask. The filter is set again above, so that
            // alpha-tested texels are left out of this test too.
            if (RayTestMesh(seg.origin, seg.direction, seg.length, mesh, &nearest) &&
                nearest.m_FaceId != first.m_FaceId) {
                surface = GetTriangleSurface(mesh, nearest.m_FaceId, skin);
                if (!passes(surface)) {
                    *surfaceOut = surface;
                    if (pointOut)
                        *pointOut = HitPoint(mesh, nearest, &world);
                    return true;
                }
            }
            return false;
        });
}

// Stops at the first candidate that blocks, in the order of the sorted keys. The point and surface
// belong to that blocker, which is not necessarily the nearest. passes is asked for brushes only;
// terrain, vegetation and nodes block at any hit.
bool TerrainWorldQuery::FindBlocker(const RaySegment& seg, bool firstLevelOnly, SurfaceMaterial** surfaceOut,
                                    Vec3* pointOut, bool (*passes)(SurfaceMaterial*))
{
    TerrainWorld* world = m_opWorld;
    RayShape rayShape(seg);
    for (int32_t c = 0; c < m_nCandidates; ++c) {
        const RayCandidate& candidate = m_aCandidates[c];
        if (candidate.kind == RAY_CANDIDATE_TERRAIN) {
            Terrain* terrain = world->m_opTerrain;
            CollisionMesh* mesh = terrain->GetLeafCollision(static_cast<TerrainLeaf*>(candidate.object));
            RayHit rh;
            if (!mesh || RayCastMesh(seg.origin, seg.direction, seg.length, mesh, &rh, 1) == 0)
                continue;
            if (surfaceOut)
                *surfaceOut = mesh->m_Materials ? terrain->GetLeafSurface(mesh, rh.m_FaceId) : nullptr;
            if (pointOut)
                *pointOut = HitPoint(mesh, rh, nullptr);
            return true;
        }
        if (candidate.kind == RAY_CANDIDATE_VEGETATION) {
            Vegetation* vegetation = world->m_opVegetation;
            VegetationInstance* instance = static_cast<VegetationInstance*>(candidate.object);
            RayHit rh;
            const Matrix* placed = nullptr;
            CollisionMesh* mesh = RayOnVegetation(vegetation, instance, seg, false, rh, placed);
            if (!mesh)
                continue;
            if (surfaceOut)
                *surfaceOut = vegetation->GetInstanceSurface(instance, rh.m_FaceId);
            if (pointOut)
                *pointOut = HitPoint(mesh, rh, placed);
            return true;
        }
        QuadTreeObject* entry = static_cast<QuadTreeObject*>(candidate.object);
        if (entry->m_iKind == BRUSH_ENTRY_KIND) {
            Brush* brush = static_cast<Brush*>(entry->m_pOwner);
            // Brushes with a physics object are passed over unless the query's options ask for
            // them.
            if (SkipsBrush(brush) || (!(m_dwOptions & QUERY_OPTION_PHYSICS_BRUSHES) && brush->m_pPhysics))
                continue;
            // The flag is turned round: asking for the first level only means not detailed, which
            // also drops the alpha test.
            const LevelChoice choice = ChooseLevel(brush, !firstLevelOnly, true);
            if (choice.level < 0)
                continue;
            if (BlockedByModel(seg, brush, brush->m_pInverseNodes, RayLevel{choice.level, choice.alphaNodes}, false,
                               CurrentSkin(brush), surfaceOut, pointOut, passes))
                return true;
            continue;
        }
        Node* node = static_cast<Node*>(entry->m_pOwner);
        if (ModelNode* model = TriangleTestedModel(node)) {
            const LevelChoice choice = ChooseLevel(&model->m_Model, !firstLevelOnly, false);
            if (choice.level < 0)
                continue;
            if (BlockedByModel(seg, &model->m_Model, model->m_Model.GetInverseMatrices(),
                               RayLevel{choice.level, choice.alphaNodes}, true, CurrentSkin(&model->m_Model), surfaceOut,
                               pointOut, nullptr))
                return true;
        } else if (SkeletonCollider* skeleton = SkeletonOf(node)) {
            // Skeletons and plain shapes report only that they block: surfaceOut stays null from
            // the start of the trace, and pointOut keeps what the caller had in it.
            if (skeleton->RayTest(seg.origin, seg.direction, seg.length))
                return true;
        } else if (node->m_pShape) {
            node->UpdateShapeTransform(static_cast<int32_t>(world->m_physics.m_dwSubStep));
            if (Collision::Test(node->m_pShape, rayShape.Get()))
                return true;
        }
    }
    return false;
}

bool TerrainWorldQuery::TraceRay(const Vec3* origin, const Vec3* direction, float length, int32_t mask,
                                 bool firstLevelOnly, SurfaceMaterial** surfaceOut, Vec3* pointOut,
                                 bool (*passes)(SurfaceMaterial*))
{
    // Cleared before the early return, so the caller can read it after any result. pointOut is not
    // touched when nothing blocks.
    if (surfaceOut)
        *surfaceOut = nullptr;
    if (!m_opWorld || !m_opWorld->m_opQuadTree)
        return false;
    const RaySegment seg(*origin, *direction, length);
    const bool outdoors = ListAreasFromOrigin(seg);
    GatherRayCandidates(seg, RayGather{static_cast<uint32_t>(mask), true}, outdoors);
    return FindBlocker(seg, firstLevelOnly, surfaceOut, pointOut, passes);
}

bool TerrainWorldQuery::TraceRayToArea(const Vec3* origin, const Vec3* direction, float length, int32_t mask,
                                       bool firstLevelOnly, SurfaceMaterial** surfaceOut, Vec3* pointOut,
                                       bool (*passes)(SurfaceMaterial*), VisArea* start, VisArea* target)
{
    if (surfaceOut)
        *surfaceOut = nullptr;
    if (!target) {
        // There is no room to aim at: nothing is seen through it.
        LogMessage("WARNING: TraceRayToArea: no target area given, the ray counts as blocked");
        if (pointOut)
            *pointOut = *origin;
        return true;
    }
    if (!m_opWorld || !m_opWorld->m_opQuadTree)
        return false;
    TerrainWorld* world = m_opWorld;
    const RaySegment seg(*origin, *direction, length);
    m_nCandidates = 0;
    m_nAreas = 0;
    // Both null and NoVisArea() lead to a lookup at the origin, but only NoVisArea() counts as not
    // given, which matters for the early block below. The argument is kept as it came, for the
    // comparison before the walk.
    const bool startGiven = start != NoVisArea();
    VisArea* const startArgument = start;
    start = startGiven ? start : nullptr;
    if (!start)
        start = world->FindVisAreaAtPoint(seg.origin, RAY_START_CANDIDATES);
    // NoVisArea() as the target means a target outside the rooms: the reachability test is left
    // out and the trace runs without a listed target. A null target was answered above.
    if (target == NoVisArea())
        target = nullptr;

    auto crossesAny = [&](const uint16_t* indices, int32_t count, bool openOnly) {
        for (int32_t i = 0; i < count; ++i) {
            const Portal* portal = world->GetPortal(indices[i]);
            if (portal && (!openOnly || portal->IsOpen()) && seg.Crosses(portal->m_Bounds))
                return true;
        }
        return false;
    };
    auto blockedAt = [&](const Vec3& point) {
        if (pointOut)
            *pointOut = point;
        return true;
    };

    if (target) {
        // The target can be seen if the segment crosses one of its open portals or one of its
        // exits, or if the ray starts inside it.
        const bool reachable = crossesAny(target->GetPortals(), target->GetPortalCount(), true) ||
                               crossesAny(target->GetExits(), target->GetExitCount(), false) ||
                               target->Contains(seg.origin);
        // Returned before anything is flagged, so no clearing is needed. The reported point lies
        // just ahead of the origin: from x = 5 along (1,0,0) it is x = 5.01.
        if (!reachable)
            return blockedAt(Vec3{seg.origin.x + 0.01f * seg.direction.x, seg.origin.y + 0.01f * seg.direction.y,
                                  seg.origin.z + 0.01f * seg.direction.z});
        target->m_dwFlags |= VISAREA_VISITED;
        m_apAreas[m_nAreas++] = target;
        // No start was given or found, and the target has no portals and no crossed exit. The flag
        // set just above must be cleared here, because this return does not reach
        // GatherRayCandidates.
        if (!startGiven && !start && target->GetPortalCount() == 0 &&
            !crossesAny(target->GetExits(), target->GetExitCount(), false)) {
            ClearVisitedAreas();
            return blockedAt(seg.origin);
        }
    }

    bool outdoors = start == nullptr;
    if (start) {
        VisArea* holder = nullptr;
        // The given start need not hold the origin. The room that really does is then looked up as
        // holder; if there is none, the outdoor world is added when the target has exits or a
        // different area code.
        if (!start->Contains(seg.origin)) {
            holder = world->FindVisAreaAtPoint(seg.origin, RAY_START_CANDIDATES);
            if (!holder && target && (target->GetExitCount() > 0 || target->m_wAreaCode != start->m_wAreaCode))
                outdoors = true;
        }
        // When the given start is the target itself, it is listed already and no walk is made from
        // it.
        if (target != startArgument) {
            if (start == target) {
                // The target is listed already: the walk lists it again.
                target->m_dwFlags &= ~VISAREA_VISITED;
                // The target is the only area listed so far, so taking one off the count removes
                // just it.
                --m_nAreas;
            }
            CollectAreasOnSegment(start, seg, outdoors);
        }
        // Listed without a walk of its own, so its contents are tested but not its neighbours. The
        // space is checked because the walk may have filled the list.
        if (holder && !(holder->m_dwFlags & VISAREA_VISITED) && m_nAreas < MAX_AREAS) {
            holder->m_dwFlags |= VISAREA_VISITED;
            m_apAreas[m_nAreas++] = holder;
        }
    }
    GatherRayCandidates(seg, RayGather{static_cast<uint32_t>(mask), true}, outdoors);
    return FindBlocker(seg, firstLevelOnly, surfaceOut, pointOut, passes);
}

}  // namespace Vask
