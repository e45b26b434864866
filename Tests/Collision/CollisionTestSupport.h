#pragma once
// Helpers shared by the collision tests.

#include "Collision/CollisionMesh.h"
#include "Base/Log.h"
#include "MeshFixtures.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Vask::CollisionMeshTest {

using VaskTest::LogCapture;

// The four tree kinds a mesh can be built with.
struct MeshKind {
    const char* name;
    bool leafLists;
    bool noLeafTree;
};

inline constexpr MeshKind MESH_KINDS[] = {
    {"tree", false, false},
    {"no-leaf tree", false, true},
    {"list tree", true, false},
    {"list no-leaf tree", true, true},
};

inline bool BuildMesh(CollisionMesh& mesh, const TestMeshes::TriangleSoup& soup, const MeshKind& kind,
                      uint32_t rules = 0)
{
    return mesh.Build(soup.NbTris(), soup.indices.data(), soup.NbVerts(), soup.verts.data(), kind.leafLists,
                      kind.noLeafTree, rules);
}

// Runs check(mesh) on the soup built as each of the four tree kinds, under a
// trace that names the kind.
template <class Check>
void ForEachMeshKind(const TestMeshes::TriangleSoup& soup, const Check& check)
{
    for (const MeshKind& kind : MESH_KINDS) {
        SCOPED_TRACE(kind.name);
        CollisionMesh mesh;
        ASSERT_TRUE(BuildMesh(mesh, soup, kind));
        check(mesh);
    }
}

}  // namespace Vask::CollisionMeshTest
