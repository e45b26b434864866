#pragma once
// Grid meshes for the D3DX mesh tests and benchmarks: a plain description of
// a mesh, a grid of vertices with two faces per cell, the same grid skinned to
// a lattice of bones, and their D3DX objects.
#include "Platform/Graphics/D3DX/D3DX9Mesh.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace VaskTest {

// Position, normal and one texture coordinate (32 bytes).
inline const D3DVERTEXELEMENT9 FORMAT1[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END()};

struct Vertex {
    float position[3];
    float normal[3];
    float uv[2];
};

// A plain description of a mesh in FORMAT1.
struct MeshData {
    std::vector<Vertex> vertices;
    std::vector<std::array<uint32_t, 3>> faces;
    std::vector<DWORD> attributes;
};

// A grid of w x h vertices, two faces per cell; the vertex at (x, y) sits at
// (x, y, 0) with its index in the normal's z.
inline MeshData Grid(int w, int h)
{
    MeshData m;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float id = static_cast<float>(m.vertices.size());
            const float fx = static_cast<float>(x);
            const float fy = static_cast<float>(y);
            m.vertices.push_back({{fx, fy, 0}, {0, 0, id}, {fx * 0.5f, fy * 0.25f}});
        }
    }
    for (int y = 0; y + 1 < h; ++y) {
        for (int x = 0; x + 1 < w; ++x) {
            const uint32_t a = static_cast<uint32_t>(y * w + x);
            m.faces.push_back({a, a + 1, a + static_cast<uint32_t>(w) + 1});
            m.faces.push_back({a, a + static_cast<uint32_t>(w) + 1, a + static_cast<uint32_t>(w)});
        }
    }
    m.attributes.assign(m.faces.size(), 0);
    return m;
}

struct Influence {
    uint32_t bone;
    float weight;
};

// A skinned grid: bones on a tilesX x tilesY lattice over the grid; each
// vertex blends the four bones around it bilinearly (weights of 0 where it
// lies on a lattice line).
struct SkinnedMesh {
    MeshData mesh;
    DWORD bones = 0;
    std::vector<std::vector<Influence>> influences;  // per vertex
};

inline SkinnedMesh SkinnedGrid(int w, int h, int tilesX, int tilesY)
{
    SkinnedMesh s;
    s.mesh = Grid(w, h);
    s.bones = static_cast<DWORD>(tilesX * tilesY);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float fx = static_cast<float>(x) * static_cast<float>(tilesX - 1) / static_cast<float>(w - 1);
            const float fy = static_cast<float>(y) * static_cast<float>(tilesY - 1) / static_cast<float>(h - 1);
            const int bx = std::min(static_cast<int>(fx), std::max(tilesX - 2, 0));
            const int by = std::min(static_cast<int>(fy), std::max(tilesY - 2, 0));
            const float ax = tilesX > 1 ? fx - static_cast<float>(bx) : 0.0f;
            const float ay = tilesY > 1 ? fy - static_cast<float>(by) : 0.0f;
            std::vector<Influence> list;
            const int dxMax = tilesX > 1 ? 1 : 0;
            const int dyMax = tilesY > 1 ? 1 : 0;
            for (int dy = 0; dy <= dyMax; ++dy) {
                for (int dx = 0; dx <= dxMax; ++dx) {
                    const float weight = (dx ? ax : 1.0f - ax) * (dy ? ay : 1.0f - ay);
                    list.push_back({static_cast<uint32_t>((by + dy) * tilesX + bx + dx), weight});
                }
            }
            s.influences.push_back(list);
        }
    }
    return s;
}

// A D3DX mesh holding m (16- or 32-bit indices as the options say).
inline HRESULT CreateMesh(const MeshData& m, DWORD options, LPD3DXMESH* out)
{
    *out = nullptr;
    LPD3DXMESH mesh = nullptr;
    HRESULT hr = D3DXCreateMesh(static_cast<DWORD>(m.faces.size()), static_cast<DWORD>(m.vertices.size()), options,
                                FORMAT1, nullptr, &mesh);
    if (FAILED(hr))
        return hr;
    void* vertices = nullptr;
    void* indices = nullptr;
    DWORD* attributes = nullptr;
    if (FAILED(hr = mesh->LockVertexBuffer(0, &vertices)))
        return mesh->Release(), hr;
    std::memcpy(vertices, m.vertices.data(), m.vertices.size() * sizeof(Vertex));
    mesh->UnlockVertexBuffer();
    if (FAILED(hr = mesh->LockIndexBuffer(0, &indices)))
        return mesh->Release(), hr;
    for (size_t f = 0; f < m.faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            if (options & D3DXMESH_32BIT)
                static_cast<uint32_t*>(indices)[f * 3 + k] = m.faces[f][k];
            else
                static_cast<uint16_t*>(indices)[f * 3 + k] = static_cast<uint16_t>(m.faces[f][k]);
        }
    }
    mesh->UnlockIndexBuffer();
    if (FAILED(hr = mesh->LockAttributeBuffer(0, &attributes)))
        return mesh->Release(), hr;
    std::copy(m.attributes.begin(), m.attributes.end(), attributes);
    mesh->UnlockAttributeBuffer();
    *out = mesh;
    return D3D_OK;
}

// The skin information of s, bone by bone.
inline HRESULT CreateSkinInfo(const SkinnedMesh& s, LPD3DXSKININFO* out)
{
    *out = nullptr;
    LPD3DXSKININFO skin = nullptr;
    HRESULT hr = D3DXCreateSkinInfo(static_cast<DWORD>(s.mesh.vertices.size()), FORMAT1, s.bones, &skin);
    if (FAILED(hr))
        return hr;
    for (DWORD b = 0; b < s.bones; ++b) {
        std::vector<DWORD> vertices;
        std::vector<float> weights;
        for (size_t v = 0; v < s.influences.size(); ++v) {
            for (const Influence& i : s.influences[v]) {
                if (i.bone == b) {
                    vertices.push_back(static_cast<DWORD>(v));
                    weights.push_back(i.weight);
                }
            }
        }
        hr = skin->SetBoneInfluence(b, static_cast<DWORD>(vertices.size()), vertices.data(), weights.data());
        if (FAILED(hr))
            return skin->Release(), hr;
    }
    *out = skin;
    return D3D_OK;
}

}  // namespace VaskTest
