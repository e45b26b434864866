#pragma once
// Fixtures of the landscape tests: hand-made terrain records laid down field
// by field (so that a fault the writer and the reader share cannot pass),
// the terrain writer's fields, a camera, and loading from bytes.
#include "ByteFixture.h"
#include "Core/ChunkReader.h"
#include "Core/VScriptMemoryStream.h"
#include "Landscape/HeightMap.h"
#include "Landscape/QuadTreeMesh.h"
#include "Platform/Graphics/D3D9.h"
#include "TerrainWriter.h"
#include "World/Camera.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace LandscapeTest {

using VaskTest::Bytes;

// The device's viewport and scissor rectangle, read to compare what a pass
// leaves with what it found.
struct ViewportAndScissor {
    explicit ViewportAndScissor(IDirect3DDevice9* device)
    {
        device->GetViewport(&viewport);
        device->GetScissorRect(&scissor);
    }
    bool operator==(const ViewportAndScissor& other) const
    {
        return !std::memcmp(&viewport, &other.viewport, sizeof(viewport)) &&
               !std::memcmp(&scissor, &other.scissor, sizeof(scissor));
    }
    D3DVIEWPORT9 viewport{};
    RECT scissor{};
};

// A height map payload: version, size, extent, then the heights given (which
// may be fewer than the size asks).
inline Bytes HeightMapPayload(int32_t width, int32_t height, std::initializer_list<float> heights,
                              float extent = 2.0f, uint32_t version = 256)
{
    Bytes b;
    b.U32(version).I32(width).I32(height).Floats({-extent, -extent, extent, extent});
    b.Floats(heights);
    return b;
}

inline bool ReadHeightMap(Vask::HeightMap& map, const Bytes& payload)
{
    Vask::VScriptMemoryStream stream(payload.data.data(), static_cast<uint32_t>(payload.data.size()));
    return map.Read(&stream);
}

// One square leaf of four vertices at y (two triangles, upward), with one
// group per material given; the file stores each triangle reversed.
struct LeafShape {
    float x0, z0, size, y = 0.0f;
    int32_t levels = 1;
    std::vector<uint16_t> materials{0};  // one group per entry, one triangle each, two at most
    // Damage: the file's last index of the first triangle, and the first
    // group's triangle count (-1: as the groups say).
    uint16_t cornerIndex = 0;
    int32_t firstGroupTriangles = -1;
};

inline Bytes LevelBlock(const LeafShape& leaf, int32_t sets, int32_t level)
{
    const float x1 = leaf.x0 + leaf.size;
    const float z1 = leaf.z0 + leaf.size;
    Bytes b;
    b.U32(0).I32(2).I32(4).I32(static_cast<int32_t>(leaf.materials.size()));
    const bool one = leaf.materials.size() == 1;
    b.I32(0).I32(leaf.firstGroupTriangles >= 0 ? leaf.firstGroupTriangles : (one ? 2 : 1)).U16(leaf.materials[0]);
    if (!one)
        b.I32(1).I32(1).U16(leaf.materials[1]);
    // In memory (0, 1, 2) and (2, 1, 3): x0 z0, x0 z1, x1 z0, x1 z1.
    b.U16(2).U16(1).U16(leaf.cornerIndex);
    b.U16(3).U16(1).U16(2);
    const float corners[4][2] = {{leaf.x0, leaf.z0}, {leaf.x0, z1}, {x1, leaf.z0}, {x1, z1}};
    for (const auto& c : corners) {
        b.Floats({c[0], leaf.y + static_cast<float>(level), c[1], 0.0f, 1.0f, 0.0f}).U32(0xFFFFFFFF);
        for (int32_t s = 0; s < sets; ++s)
            b.Floats({c[0], c[1]});
    }
    return b;
}

inline Bytes LeafNode(const LeafShape& leaf, int32_t sets)
{
    Bytes b;
    b.I32(leaf.levels).Floats({leaf.x0, leaf.y, leaf.z0, leaf.x0 + leaf.size, leaf.y + 1.0f, leaf.z0 + leaf.size});
    for (int32_t l = 0; l < leaf.levels; ++l)
        b.Append(LevelBlock(leaf, sets, l));
    return b;
}

struct MeshShape {
    int32_t version = 0x206;
    int32_t nodes = 5;
    int32_t leaves = 4;
    int32_t levels = 2;
    int32_t vertexType = 1;
    std::vector<std::string> textures{"grass.dds"};
    // Per material: texture slots, surface, flags, detail value.
    struct Material {
        int32_t slots[3];
        const char* surface;
        int32_t flags;
        float detail;
    };
    std::vector<Material> materials{{{0, -1, -1}, "grass", 0, 0.5f}, {{-1, -1, -1}, "dirt", 1, 0.0f}};
    // The root's four leaves: a 2 x 2 square of side 2 centred on the origin.
    std::vector<LeafShape> leafShapes{{-2, -2, 2, 0, 2, {0}}, {0, -2, 2, 0, 2, {0, 1}}, {-2, 0, 2, 0, 2, {1}},
                                    {0, 0, 2, 0, 2, {0}}};
};

// The "SLND" payload of a mesh shape: a root with four leaf children.
inline Bytes MeshPayload(const MeshShape& shape)
{
    Bytes b;
    b.I32(shape.version).I32(shape.nodes).I32(shape.leaves).I32(shape.levels).I32(0).I32(shape.vertexType);
    b.I32(static_cast<int32_t>(shape.textures.size()));
    for (const std::string& name : shape.textures)
        b.I32(static_cast<int32_t>(name.size() + 1)).Text(name.c_str());
    b.I32(static_cast<int32_t>(shape.materials.size()));
    for (const MeshShape::Material& m : shape.materials) {
        b.I32(m.slots[0]).I32(m.slots[1]).I32(m.slots[2]);
        b.I32(static_cast<int32_t>(std::char_traits<char>::length(m.surface) + 1)).Text(m.surface).I32(m.flags);
        if (shape.version == 0x206)
            b.F32(m.detail);
    }
    Bytes root;
    root.I32(0).Floats({-2, 0, -2, 2, 1, 2});
    for (const LeafShape& leaf : shape.leafShapes)
        root.Append(Bytes::Chunk("QNOD", LeafNode(leaf, shape.vertexType)));
    b.Append(Bytes::Chunk("QNOD", root));
    return b;
}

// Loads a mesh from an "SLND" payload.
inline bool LoadMesh(Vask::QuadTreeMesh& mesh, const Bytes& payload, int32_t levelLimit = 5)
{
    Bytes chunk = Bytes::Chunk("SLND", payload);
    Vask::MemoryChunk memory;
    if (!memory.Attach(chunk.data.data()))
        return false;
    return mesh.Load(&memory, "Textures\\", levelLimit);
}

// A field of the terrain writer: y = a x + b z + c over a square of the
// extent, cells per side, leaves and levels.
inline Vask::Tools::TerrainDesc PlaneTerrain(float extent, int32_t cells, int32_t leaves, int32_t levels, float a,
                                             float b, float c)
{
    Vask::Tools::TerrainDesc desc;
    desc.extent = extent;
    desc.cells = cells;
    desc.leaves = leaves;
    desc.levels = levels;
    desc.materials.resize(1);
    desc.heights.resize(static_cast<size_t>(desc.Samples()) * desc.Samples());
    for (int32_t r = 0; r < desc.Samples(); ++r)
        for (int32_t col = 0; col < desc.Samples(); ++col)
            desc.heights[static_cast<size_t>(r * desc.Samples() + col)] = a * desc.X(col) + b * desc.Z(r) + c;
    return desc;
}

inline bool LoadWriterMesh(Vask::QuadTreeMesh& mesh, const Vask::Tools::TerrainDesc& desc, int32_t levelLimit = 5)
{
    Bytes payload;
    payload.data = Vask::Tools::BuildTerrainMeshPayload(desc);
    return LoadMesh(mesh, payload, levelLimit);
}

// A camera at the position looking along forward, with a wide view that
// reaches far.
inline void Aim(Vask::Camera& camera, const Vask::Vec3& position, const Vask::Vec3& forward,
                const Vask::Vec3& up = Vask::Vec3{0.0f, 1.0f, 0.0f}, float far = 100000.0f)
{
    camera.m_vPosition = position;
    camera.m_fNear = 1.0f;
    camera.m_fFar = far;
    camera.m_fAspect = 1.0f;
    camera.m_fFov = 1.5f;
    camera.m_bProjectionDirty = 1;
    Vask::Vec3 f = forward;
    f.Normalize();
    camera.SetViewAxes(f, up);
}

// The pixel of a width x height view under a point of the world, by the
// view's view x projection (row vectors), clamped to the view.
inline int ScreenPixelIndex(const Vask::Matrix& m, const Vask::Vec3& p, int width, int height)
{
    const float x = p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12];
    const float y = p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13];
    const float w = p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15];
    const int px = std::clamp(static_cast<int>((x / w * 0.5f + 0.5f) * width), 0, width - 1);
    const int py = std::clamp(static_cast<int>((0.5f - y / w * 0.5f) * height), 0, height - 1);
    return py * width + px;
}

// The screen rectangle (inclusive) of a box's eight corners in a width x
// height view, widened by margin pixels all round.
struct ScreenRect {
    int x0, y0, x1, y1;
};
inline ScreenRect ScreenBoxOf(const Vask::Matrix& m, const Vask::BoundingBox& box, int width, int height,
                              int margin = 0)
{
    ScreenRect r{width, height, 0, 0};
    for (int corner = 0; corner < 8; ++corner) {
        const Vask::Vec3 p{corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                           corner & 4 ? box.max.z : box.min.z};
        const int i = ScreenPixelIndex(m, p, width, height);
        r.x0 = std::min(r.x0, i % width - margin);
        r.x1 = std::max(r.x1, i % width + margin);
        r.y0 = std::min(r.y0, i / width - margin);
        r.y1 = std::max(r.y1, i / width + margin);
    }
    return r;
}

}  // namespace LandscapeTest
