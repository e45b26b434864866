#pragma once
// Writes terrain files: a square height field centred on the origin becomes
// the "SLND" terrain mesh (a quad tree of leaves, each with its levels of
// detail) and the "HTMP" height map, and a stand-alone height map file.
//
// The mesh's leaves cut the field into leaves x leaves squares. Level 0 of a
// leaf holds every cell of the field as two triangles; level k takes every
// 2^k-th sample inside the leaf and draws each coarse cell as a fan around
// its centre sample, while every level keeps all the samples of the leaf's
// edges: neighbouring leaves meet along the same edge at any pair of levels,
// so no crack opens between them. Triangles face up (the side a ray from
// above and the camera above see). Each triangle takes the material painted
// on the cell it lies in; a level's triangles are grouped by material.
//
// The engine's collision grid over the terrain has cells of 140.625 units
// that hold eight leaves each: leaves narrower than that let a cell meet
// nine, and the ninth is left out of the cell's queries.
#include <cstdint>
#include <string>
#include <vector>

namespace Vask::Tools {

struct TerrainMaterialDesc {
    int32_t textures[3] = {-1, -1, -1};  // diffuse, detail, lightmap: texture indices
    std::string surface = "default";
    int32_t flags = 0;
    float detail = 0.0f;
};

struct TerrainDesc {
    float extent = 1024.0f;  // side of the square
    int32_t cells = 64;      // cells per side; the field has cells + 1 samples per side
    int32_t leaves = 8;      // leaves per side, a power of two
    int32_t levels = 3;      // levels of detail, 1 to 5
    int32_t vertexType = 2;  // texture-coordinate sets, 1 to 3
    int32_t version = 0x206;
    // Repeats of each texture-coordinate set across the whole terrain.
    float tiling[3] = {16.0f, 64.0f, 1.0f};
    uint32_t colour = 0xFFFFFFFF;
    std::vector<std::string> textures;
    std::vector<TerrainMaterialDesc> materials;
    // (cells + 1)^2 heights, rows along z from its least value, columns
    // along x.
    std::vector<float> heights;
    // The material of each cell (cells^2, row after row); empty: material 0.
    std::vector<uint8_t> cellMaterials;

    int32_t Samples() const { return cells + 1; }
    float Spacing() const { return extent / static_cast<float>(cells); }
    float X(int32_t column) const { return -extent * 0.5f + static_cast<float>(column) * Spacing(); }
    float Z(int32_t row) const { return -extent * 0.5f + static_cast<float>(row) * Spacing(); }
};

// Why the description cannot be written; empty when it can.
std::string CheckTerrain(const TerrainDesc& desc);

// The height map payload (version, size, extent, heights).
std::vector<uint8_t> BuildHeightMapPayload(const TerrainDesc& desc);
// The "SLND" payload.
std::vector<uint8_t> BuildTerrainMeshPayload(const TerrainDesc& desc);
// A chunk: the four characters of the tag, the size, the payload.
std::vector<uint8_t> Chunk(const char tag[5], const std::vector<uint8_t>& payload);
// The terrain file: the "SLND" chunk, then the "HTMP" chunk.
std::vector<uint8_t> BuildTerrainFile(const TerrainDesc& desc);
// A stand-alone height map file.
std::vector<uint8_t> BuildHeightMapFile(const TerrainDesc& desc);

bool WriteFileBytes(const char* path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace Vask::Tools
