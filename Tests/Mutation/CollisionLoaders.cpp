// Collision-mesh records: a record that loads is queried with a box around
// the whole mesh, so that every triangle id the tree holds is followed.
#include "MutationRun.h"

#include "Collision/Collider.h"
#include "Collision/Collision.h"
#include "Collision/CollisionMesh.h"
#include "Collision/MeshFixtures.h"
#include "CollisionMeshWriter.h"

#include <string>

namespace MutationRun {

namespace {

using namespace Vask;

// Built on first use and kept until exit. CollisionSeeds and LoadCollisionRecord share it, so the
// arrays lent to a mesh are the ones its seed record was built from, and they outlive that mesh.
const TestMeshes::TriangleSoup& Soup()
{
    static const TestMeshes::TriangleSoup soup = TestMeshes::NoisyGrid(4, 3, 1.0f, 0.25f, 7);
    return soup;
}

std::vector<Bytes> CollisionSeeds()
{
    struct Kind {
        bool leafLists;
        bool noLeafTree;
        bool withArrays;
        Tools::CollisionMeshRecordOptions::Materials materials;
    };
    // The first two columns go through all four combinations of leafLists and noLeafTree. The
    // third kind is the one written without arrays, which leads LoadCollisionRecord to lend the
    // Soup arrays.
    const Kind kinds[] = {
        {false, false, true, Tools::CollisionMeshRecordOptions::Materials::Single},
        {false, true, true, Tools::CollisionMeshRecordOptions::Materials::PerTriangle},
        {true, false, false, Tools::CollisionMeshRecordOptions::Materials::None},
        {true, true, true, Tools::CollisionMeshRecordOptions::Materials::None},
    };
    std::vector<Bytes> seeds;
    for (const Kind& k : kinds) {
        Tools::CollisionMeshRecordOptions options;
        options.writeVertices = options.writeIndices = k.withArrays;
        options.materials = k.materials;
        options.material = 3;
        // The list needs one entry for each triangle, so its length comes from the same soup that
        // is written.
        options.triangleMaterials.assign(static_cast<size_t>(Soup().NbTris()), 5);
        Bytes record;
        std::string error;
        Tools::BuildCollisionMeshRecord(Soup().verts, Soup().indices, k.leafLists, k.noLeafTree, 0, options, record,
                                        error);
        seeds.push_back(record);
    }
    return seeds;
}

bool LoadCollisionRecord(const Bytes& file)
{
    // Collision::Init runs once, before the first mesh is loaded.
    static const bool initialized = (Collision::Init(), true);
    (void)initialized;
    CollisionMesh mesh;
    if (!mesh.Load(file.data(), static_cast<uint32_t>(file.size())))
        return false;
    // A record without arrays takes the owner's.
    if (!mesh.m_Verts)
        mesh.SetVertices(Soup().verts.data(), Soup().NbVerts());
    // Vertices are judged by their pointer but indices by the ownership flag. Both must be in
    // place before the queries below, which work on the triangles themselves.
    if (!(mesh.m_Flags & MESH_OWNS_INDICES))
        mesh.SetIndices(Soup().indices.data(), Soup().NbTris());
    BoundingBox box;
    box.min = Vec3{-1e6f, -1e6f, -1e6f};
    box.max = Vec3{1e6f, 1e6f, 1e6f};
    // The capacity passed to each query must match this array, since it is what bounds the ids
    // written.
    int32_t ids[256];
    CollideAABBMesh(box, &mesh, ids, 256);
    // The second box is one unit wide in x and z, against two million for the first, so this query
    // can reject parts of the tree that the first one has to enter.
    box.min = Vec3{0.5f, -1.0f, 0.5f};
    box.max = Vec3{1.5f, 1.0f, 1.5f};
    CollideAABBMesh(box, &mesh, ids, 256);
    return true;
}

const Registration collisionRecord{{"CollisionRecord", CollisionSeeds, LoadCollisionRecord, 20000}};

}  // namespace

}  // namespace MutationRun
