// The silhouette and the fill of a closed 10,000-face volume for a light
// that moves a little every frame.

#include "MeshSystem/ShadowVolume.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace Vask;

// A closed sphere of rings x segments quads (two triangles each, fans at
// the poles): 2 x segments x (rings - 1) faces.
void MakeSphere(MeshGeometry& mesh, int rings, int segments)
{
    // Vertex 0 is the top pole, then come rings - 1 rings of segments vertices each, and the
    // bottom pole is last. With 51 rings and 100 segments that makes 50 x 100 + 2 = 5,002
    // vertices, well within 16-bit indices.
    std::vector<Vec3> positions;
    positions.push_back(Vec3{0, 1, 0});
    for (int r = 1; r < rings; ++r) {
        const float phi = MATH_PI * static_cast<float>(r) / static_cast<float>(rings);
        for (int s = 0; s < segments; ++s) {
            const float theta = 2.0f * MATH_PI * static_cast<float>(s) / static_cast<float>(segments);
            positions.push_back(Vec3{std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta)});
        }
    }
    positions.push_back(Vec3{0, -1, 0});
    // The modulo closes each ring on itself: with 100 segments ring(1, 100) is 1, the same vertex
    // as ring(1, 0). No seam of doubled vertices arises, so each edge is shared by two faces.
    const auto ring = [segments](int r, int s) { return static_cast<uint16_t>(1 + (r - 1) * segments + s % segments); };
    const auto bottom = static_cast<uint16_t>(positions.size() - 1);
    std::vector<uint16_t> faces;
    for (int s = 0; s < segments; ++s) {
        for (uint16_t i : {uint16_t(0), ring(1, s + 1), ring(1, s)})
            faces.push_back(i);
        // The two ring vertices come in the opposite order to the top fan, which keeps the winding
        // the same seen from outside.
        for (uint16_t i : {bottom, ring(rings - 1, s), ring(rings - 1, s + 1)})
            faces.push_back(i);
    }
    // The bands between neighbouring rings give 49 x 200 = 9,800 faces and the two fans 200 more.
    for (int r = 1; r < rings - 1; ++r)
        for (int s = 0; s < segments; ++s)
            for (uint16_t i : {ring(r, s), ring(r, s + 1), ring(r + 1, s + 1), ring(r, s), ring(r + 1, s + 1),
                               ring(r + 1, s)})
                faces.push_back(i);
    mesh.m_iVertexCount = static_cast<int32_t>(positions.size());
    mesh.m_pPositions = std::make_unique_for_overwrite<Vec3[]>(positions.size());
    std::copy(positions.begin(), positions.end(), mesh.m_pPositions.get());
    mesh.m_iFaceCount = static_cast<int32_t>(faces.size() / 3);
    mesh.m_pFaces = std::make_unique_for_overwrite<uint16_t[]>(faces.size());
    std::copy(faces.begin(), faces.end(), mesh.m_pFaces.get());
}

void SilhouetteAndFill(benchmark::State& state)
{
    MeshGeometry mesh;
    MakeSphere(mesh, 51, 100);  // 10,000 faces
    ShadowVolume volume;
    if (!volume.BuildFromMesh(mesh)) {
        state.SkipWithError("no volume");
        return;
    }
    const uint32_t parts = static_cast<uint32_t>(state.range(0));
    // Fill gets no sizes, so the room here must grow with the mesh.
    std::vector<float> vertices(3 * 40000);
    std::vector<uint16_t> indices(60000);
    float angle = 0.0f;
    int32_t side = 0, sideIndices = 0, dark = 0;
    for (auto _ : state) {
        // The light circles the sphere at radius 5 and height 2, one turn in about 628 iterations.
        angle += 0.01f;
        volume.ComputeSilhouette(Vec3{5.0f * std::cos(angle), 2.0f, 5.0f * std::sin(angle)}, 50.0f, &side,
                                 &sideIndices, &dark);
        benchmark::DoNotOptimize(volume.Fill(vertices.data(), indices.data(), parts));
    }
    state.counters["faces"] = static_cast<double>(mesh.m_iFaceCount);
    // Each silhouette overwrites side, so this is the count of the last light position.
    state.counters["sideVertices"] = static_cast<double>(side);
}

}  // namespace

// The silhouette call does not depend on the parts, so the difference between the two runs is the
// cost of filling the caps.
BENCHMARK(SilhouetteAndFill)->Arg(SHADOW_SIDES)->Arg(SHADOW_SIDES | SHADOW_BOTH_CAPS);
