// Render buffers of a node of 20,000 vertices in four material groups
// (position, normal, one texture channel): the shared static range written
// and one buffer per group made, then released, on a headless device.

#include "../RenderSystem/BenchDevice.h"
#include "MeshSystem/Mesh.h"

#include <benchmark/benchmark.h>

namespace {

using namespace Vask;

// The arrays are allocated without being initialised, so the loops must write every element. The
// groups should divide the vertices evenly, with at least three vertices each.
void BuildNode(Mesh& mesh, int32_t vertices, int32_t groups)
{
    mesh.m_Name = "bench";
    mesh.m_iVertexCount = vertices;
    mesh.m_pPositions = std::make_unique_for_overwrite<Vec3[]>(vertices);
    mesh.m_pNormals = std::make_unique_for_overwrite<Vec3[]>(vertices);
    mesh.m_iChannelCount = 1;
    mesh.m_apChannels[0] = std::make_unique_for_overwrite<float[]>(2 * static_cast<size_t>(vertices));
    for (int32_t v = 0; v < vertices; ++v) {
        // A grid 100 vertices wide: vertex 250 lands at x = 50, y = 2 and gets the texture
        // coordinates 0.5 and 0.02.
        mesh.m_pPositions[v] = Vec3{static_cast<float>(v % 100), static_cast<float>(v / 100), 0.0f};
        mesh.m_pNormals[v] = Vec3{0.0f, 0.0f, -1.0f};
        mesh.m_apChannels[0][2 * v] = mesh.m_pPositions[v].x / 100.0f;
        mesh.m_apChannels[0][2 * v + 1] = mesh.m_pPositions[v].y / 100.0f;
    }
    const int32_t perGroup = vertices / groups;
    // Each face takes three consecutive vertices, so n vertices give n - 2 faces: 5000 a group
    // make 4998, and 19992 over four groups.
    const int32_t facesPerGroup = perGroup - 2;
    mesh.m_iFaceCount = groups * facesPerGroup;
    mesh.m_pFaces = std::make_unique_for_overwrite<uint16_t[]>(3 * static_cast<size_t>(mesh.m_iFaceCount));
    mesh.ResizeGroups(groups);
    for (int32_t g = 0; g < groups; ++g) {
        MeshGroup& group = mesh.m_pGroups[g];
        group.material = g;
        group.firstVertex = g * perGroup;
        group.vertexCount = perGroup;
        group.firstFace = g * facesPerGroup;
        group.faceCount = facesPerGroup;
        for (int32_t f = 0; f < facesPerGroup; ++f) {
            uint16_t* face = mesh.m_pFaces.get() + 3 * (group.firstFace + f);
            // Indices count from the group's own first vertex, so they restart at 0 in each group.
            // The largest is 4999 here, well within 16 bits.
            face[0] = static_cast<uint16_t>(f);
            face[1] = static_cast<uint16_t>(f + 1);
            face[2] = static_cast<uint16_t>(f + 2);
        }
    }
}

void CreateBuffers(benchmark::State& state)
{
    RenderBench::Device device;
    if (!device.Open() || !device.server->CreatePools()) {
        state.SkipWithError("no device");
        device.Close();
        return;
    }
    {
        // The inner scope destroys the mesh before the device is closed, also after the loop
        // breaks off on an error.
        Mesh mesh;
        BuildNode(mesh, 20000, 4);
        for (auto _ : state) {
            if (!mesh.CreateBuffers()) {
                state.SkipWithError("buffers not made");
                break;
            }
            // Released inside the timed loop, so every pass creates its buffers from nothing and
            // the figure covers both halves.
            mesh.ReleaseBuffers();
        }
    }
    device.Close();
}
BENCHMARK(CreateBuffers)->Unit(benchmark::kMicrosecond);

}  // namespace
