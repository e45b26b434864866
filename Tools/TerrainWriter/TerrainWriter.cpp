/*
 * Serializes a TerrainDesc to the bytes of a terrain or height map file. CheckTerrain states the
 * rules the builders rely on without testing them again, so it has to pass first. The mesh is
 * built over the height map payload after HeightMap has read it back, which puts the vertices at
 * the heights the engine will give. BuildNode then recurses over a quad tree of leaves, with
 * MeshBuilder making a leaf's levels of detail and WriteLevel storing them. Nested blocks are
 * built in memory before their parents, because a block's size is written ahead of its content.
 */
#include "TerrainWriter.h"

#include "Core/Math.h"
#include "Core/VScriptMemoryStream.h"
#include "Landscape/HeightMap.h"
#include "Landscape/QuadTreeMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Vask::Tools {

namespace {

// Grows a byte buffer by copying values as they lie in memory, so the file takes the byte order of
// the machine that runs the tool.
class Out {
public:
    std::vector<uint8_t> bytes;

    void Raw(const void* data, size_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
    void U32(uint32_t v) { Raw(&v, 4); }
    void I32(int32_t v) { Raw(&v, 4); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void F32(float v) { Raw(&v, 4); }
    // An i32 length counting the terminating zero, then the text and zero.
    void Name(const std::string& text)
    {
        I32(static_cast<int32_t>(text.size() + 1));
        Raw(text.c_str(), text.size() + 1);
    }
};

// v & (v - 1) clears the lowest set bit, which leaves 0 for a power of two: 8 & 7 is 0, while 6 &
// 5 is 4. The first test keeps 0 itself out.
bool IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// One level of one leaf.
struct LeafLevel {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    // Two floats per vertex, u then v. All three sets are filled here; WriteLevel stores as many
    // as the vertex type asks for.
    std::vector<float> uv[3];
    std::vector<uint16_t> triangles;  // in memory order (each faces up)
    std::vector<uint16_t> materials;  // per triangle
};

// Keeps references to the description and the height map, so both must outlive it.
class MeshBuilder {
public:
    MeshBuilder(const TerrainDesc& desc, const HeightMap& map) : m_desc(desc), m_map(map) {}

    // Level k of the leaf whose first sample is (c0, r0).
    LeafLevel BuildLevel(int32_t c0, int32_t r0, int32_t level) const
    {
        const int32_t m = m_desc.cells / m_desc.leaves;
        LeafLevel out;
        // Vertex number of each sample of the leaf, -1 until it is first used. Triangles thereby
        // share vertices, and a coarse level holds just the samples it touches.
        std::vector<int32_t> ids(static_cast<size_t>((m + 1) * (m + 1)), -1);
        auto vertex = [&](int32_t i, int32_t j) {
            int32_t& id = ids[static_cast<size_t>(j * (m + 1) + i)];
            if (id < 0) {
                id = static_cast<int32_t>(out.positions.size());
                AddVertex(out, c0 + i, r0 + j);
            }
            // Fits 16 bits because CheckTerrain limits a leaf to 65536 vertices.
            return static_cast<uint16_t>(id);
        };
        auto triangle = [&](uint16_t a, uint16_t b, uint16_t c) {
            out.triangles.insert(out.triangles.end(), {a, b, c});
            // The centre picks the painted cell. At level 0 it falls inside the triangle's own
            // cell; a coarser triangle spans several and takes the paint under its centre.
            const Vec3 centre = (out.positions[a] + out.positions[b] + out.positions[c]) * (1.0f / 3.0f);
            out.materials.push_back(MaterialAt(centre));
        };
        if (level == 0) {
            for (int32_t j = 0; j < m; ++j)
                for (int32_t i = 0; i < m; ++i) {
                    // The cell is split along the diagonal from b to c, and both triangles are
                    // wound to face up.
                    const uint16_t a = vertex(i, j), b = vertex(i, j + 1), c = vertex(i + 1, j), d = vertex(i + 1, j + 1);
                    triangle(a, b, c);
                    triangle(c, b, d);
                }
            return out;
        }
        // A coarse cell covers s samples a side. A leaf of 8 cells at level 2 has s = 4 and 2 by 2
        // coarse cells.
        const int32_t s = 1 << level;
        const int32_t coarse = m / s;
        std::vector<uint16_t> ring;
        for (int32_t cj = 0; cj < coarse; ++cj)
            for (int32_t ci = 0; ci < coarse; ++ci) {
                const int32_t x0 = ci * s, z0 = cj * s, x1 = x0 + s, z1 = z0 + s;
                // The cell's edge, counter-clockwise seen from above (x right,
                // z up), with every sample where it runs along the leaf's edge.
                const int32_t bottom = cj == 0 ? 1 : s, right = ci == coarse - 1 ? 1 : s;
                // Keeping the leaf's border at full detail on each level lets neighbours at
                // different levels meet at the same vertices, without cracks. In a leaf of 8 cells
                // at level 2, a corner cell's ring has 4 + 4 points on its outer sides and 1 + 1
                // on its inner ones, so 10 triangles.
                const int32_t top = cj == coarse - 1 ? 1 : s, left = ci == 0 ? 1 : s;
                ring.clear();
                // Each side leaves out its last corner, which the next side begins with, so no
                // corner enters the ring twice.
                for (int32_t x = x0; x < x1; x += bottom)
                    ring.push_back(vertex(x, z0));
                for (int32_t z = z0; z < z1; z += right)
                    ring.push_back(vertex(x1, z));
                for (int32_t x = x1; x > x0; x -= top)
                    ring.push_back(vertex(x, z1));
                for (int32_t z = z1; z > z0; z -= left)
                    ring.push_back(vertex(x0, z));
                // s is at least 2 here, so this is a real sample strictly inside the ring.
                const uint16_t centre = vertex(x0 + s / 2, z0 + s / 2);
                // A fan around the centre. The next point comes before the current one, because
                // the counter-clockwise ring would otherwise give triangles facing down; the
                // modulo joins the last point to the first.
                for (size_t k = 0; k < ring.size(); ++k)
                    triangle(centre, ring[(k + 1) % ring.size()], ring[k]);
            }
        return out;
    }

private:
    void AddVertex(LeafLevel& out, int32_t column, int32_t row) const
    {
        const TerrainDesc& d = m_desc;
        const float x = d.X(column);
        const float z = d.Z(row);
        // The position takes its height from the map, while the normal below uses the
        // description's own samples.
        out.positions.push_back(Vec3{x, m_map.GetHeight(x, z), z});
        // Central differences of the field (one-sided at its edges).
        const int32_t last = d.cells;
        // Neighbours come from the whole field, not the leaf, so leaves that share a border sample
        // give it the same normal.
        const int32_t cl = std::max(column - 1, 0), cr = std::min(column + 1, last);
        const int32_t rl = std::max(row - 1, 0), rr = std::min(row + 1, last);
        // Divides by the distance really spanned: two cells inside the field, one at an edge. With
        // at least one cell it cannot be 0.
        const float dx = (Height(cr, row) - Height(cl, row)) / (static_cast<float>(cr - cl) * d.Spacing());
        const float dz = (Height(column, rr) - Height(column, rl)) / (static_cast<float>(rr - rl) * d.Spacing());
        Vec3 n{-dx, 1.0f, -dz};
        n.Normalize();
        out.normals.push_back(n);
        for (int32_t s = 0; s < 3; ++s) {
            // Runs from 0 to the tiling across the whole terrain, so the texture continues over
            // leaf borders. With a tiling of 8, x = 0 gives 4.
            out.uv[s].push_back((x / d.extent + 0.5f) * d.tiling[s]);
            out.uv[s].push_back((z / d.extent + 0.5f) * d.tiling[s]);
        }
    }

    float Height(int32_t column, int32_t row) const
    {
        return m_desc.heights[static_cast<size_t>(row * m_desc.Samples() + column)];
    }

    uint16_t MaterialAt(const Vec3& p) const
    {
        if (m_desc.cellMaterials.empty())
            return 0;
        const int32_t last = m_desc.cells - 1;
        // With extent 100 and 10 cells, x = -33 gives 1.7 and so column 1. The clamp keeps a point
        // on or beyond the edge within the last cell.
        const auto column = std::clamp(static_cast<int32_t>((p.x / m_desc.extent + 0.5f) * m_desc.cells), 0, last);
        const auto row = std::clamp(static_cast<int32_t>((p.z / m_desc.extent + 0.5f) * m_desc.cells), 0, last);
        return m_desc.cellMaterials[static_cast<size_t>(row * m_desc.cells + column)];
    }

    const TerrainDesc& m_desc;
    const HeightMap& m_map;
};

// A level block: triangles grouped by material, stored in file order.
void WriteLevel(Out& out, const LeafLevel& level, int32_t sets)
{
    const size_t count = level.materials.size();
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = i;
    // Sorts triangle numbers rather than triangles. Being stable, it keeps the build order within
    // a material, so the same terrain gives the same bytes.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return level.materials[a] < level.materials[b]; });
    struct Group {
        int32_t first;
        int32_t count;
        uint16_t material;
    };
    std::vector<Group> groups;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t material = level.materials[order[i]];
        // A new group starts where the material changes. Materials 0, 2, 0 sort to triangles 0, 2,
        // 1 and give two groups: two triangles from 0, then one from 2.
        if (groups.empty() || groups.back().material != material)
            groups.push_back(Group{static_cast<int32_t>(i), 0, material});
        ++groups.back().count;
    }
    out.U32(0);
    out.I32(static_cast<int32_t>(count));
    out.I32(static_cast<int32_t>(level.positions.size()));
    out.I32(static_cast<int32_t>(groups.size()));
    // A group's first and count are in triangles, not indices, and refer to the sorted order, so
    // the indices below must be written in that order as well.
    for (const Group& g : groups) {
        out.I32(g.first);
        out.I32(g.count);
        out.U16(g.material);
    }
    // The file holds each triangle reversed.
    for (size_t i : order) {
        out.U16(level.triangles[3 * i + 2]);
        out.U16(level.triangles[3 * i + 1]);
        out.U16(level.triangles[3 * i]);
    }
    for (size_t v = 0; v < level.positions.size(); ++v) {
        // Copies 12 bytes straight from the Vec3, which therefore has to be three packed floats.
        out.Raw(&level.positions[v], 12);
        out.Raw(&level.normals[v], 12);
        out.U32(0xFFFFFFFF);
        for (int32_t s = 0; s < sets; ++s) {
            out.F32(level.uv[s][2 * v]);
            out.F32(level.uv[s][2 * v + 1]);
        }
    }
}

struct NodeBytes {
    std::vector<uint8_t> payload;
    // Least x, y, z, then greatest. It repeats the box inside the payload so that a parent can
    // merge its children without reading their bytes.
    float box[6];
};

// The node over leaves [lx, lx + span) x [lz, lz + span).
NodeBytes BuildNode(const TerrainDesc& desc, const MeshBuilder& builder, int32_t lx, int32_t lz, int32_t span)
{
    NodeBytes node;
    Out out;
    const int32_t m = desc.cells / desc.leaves;
    // A leaf. CheckTerrain requires a power of two, so halving the span arrives at exactly 1.
    if (span == 1) {
        std::vector<LeafLevel> levels;
        for (int32_t k = 0; k < desc.levels; ++k)
            levels.push_back(builder.BuildLevel(lx * m, lz * m, k));
        // Starts inside out, so the first point sets both ends.
        float box[6] = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
        // Level 0 uses all the leaf's samples and the coarser levels a subset of them, so its box
        // covers each level.
        for (const Vec3& p : levels[0].positions) {
            const float c[3] = {p.x, p.y, p.z};
            for (int32_t a = 0; a < 3; ++a) {
                box[a] = std::min(box[a], c[a]);
                box[a + 3] = std::max(box[a + 3], c[a]);
            }
        }
        std::memcpy(node.box, box, sizeof(box));
        out.I32(desc.levels);
        out.Raw(box, sizeof(box));
        for (const LeafLevel& level : levels)
            WriteLevel(out, level, desc.vertexType);
        node.payload = std::move(out.bytes);
        return node;
    }
    const int32_t half = span / 2;
    // Children go in x first, then z. A span of 4 gives offsets (0, 0), (2, 0), (0, 2), (2, 2).
    const int32_t offsets[4][2] = {{0, 0}, {half, 0}, {0, half}, {half, half}};
    NodeBytes children[4];
    float box[6] = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
    for (int32_t i = 0; i < 4; ++i) {
        children[i] = BuildNode(desc, builder, lx + offsets[i][0], lz + offsets[i][1], half);
        for (int32_t a = 0; a < 3; ++a) {
            box[a] = std::min(box[a], children[i].box[a]);
            box[a + 3] = std::max(box[a + 3], children[i].box[a + 3]);
        }
    }
    std::memcpy(node.box, box, sizeof(box));
    // Stands where a leaf writes its level count, which is at least 1, so the value tells an inner
    // node from a leaf.
    out.I32(0);
    out.Raw(box, sizeof(box));
    for (const NodeBytes& child : children) {
        out.U32(TERRAIN_NODE_TAG);
        // The size counts the child's payload without the 8 bytes of tag and size.
        out.U32(static_cast<uint32_t>(child.payload.size()));
        out.Raw(child.payload.data(), child.payload.size());
    }
    node.payload = std::move(out.bytes);
    return node;
}

}  // namespace

// Returns the first broken rule, or an empty text when the description can be written. The order
// matters: later tests divide by values and index by sizes that earlier ones have settled.
std::string CheckTerrain(const TerrainDesc& d)
{
    if (!(d.extent > 0.0f) || d.cells < 1)
        return "the terrain needs a size above 0";
    if (d.heights.size() != static_cast<size_t>(d.Samples()) * static_cast<size_t>(d.Samples()))
        return "the heights do not fill the field";
    if (!IsPowerOfTwo(d.leaves) || d.cells % d.leaves != 0)
        return "the leaves must be a power of two that divides the cells";
    if (d.levels < 1 || d.levels > TERRAIN_MAX_LEVELS)
        return "the levels must be 1 to 5";
    const int32_t m = d.cells / d.leaves;
    // The coarsest level needs whole cells. With 3 levels its cells are 4 samples wide, so a leaf
    // of 8 cells passes and one of 6 does not.
    if (d.levels > 1 && m % (1 << (d.levels - 1)) != 0)
        return "a leaf's cells must be divisible by 2 to the power of its coarsest level";
    // The largest leaf is 255 cells a side: 256 * 256 vertices, numbered 0 to 65535.
    if ((m + 1) * (m + 1) > 65536)
        return "a leaf holds more than 65536 vertices";
    if (d.vertexType < 1 || d.vertexType > 3)
        return "the vertex type must be 1 to 3";
    if (d.version != QUAD_TREE_MESH_VERSION && d.version != QUAD_TREE_MESH_VERSION_OLD)
        return "the version must be 0x205 or 0x206";
    if (d.materials.empty())
        return "the terrain needs a material";
    // -1 means no texture; other numbers must index the texture list.
    for (const TerrainMaterialDesc& material : d.materials)
        for (int32_t t : material.textures)
            if (t < -1 || t >= static_cast<int32_t>(d.textures.size()))
                return "a material names a texture that does not exist";
    if (!d.cellMaterials.empty() && d.cellMaterials.size() != static_cast<size_t>(d.cells) * d.cells)
        return "the painted materials do not fill the cells";
    for (uint8_t material : d.cellMaterials)
        if (material >= d.materials.size())
            return "a cell is painted with a material that does not exist";
    return {};
}

// Writes the version, the samples along both sides, the least and greatest corners, then the
// heights row by row from the least z. An extent of 100 gives corners at -50 and 50.
std::vector<uint8_t> BuildHeightMapPayload(const TerrainDesc& desc)
{
    Out out;
    out.U32(HEIGHT_MAP_VERSION);
    out.I32(desc.Samples());
    out.I32(desc.Samples());
    out.F32(-desc.extent * 0.5f);
    out.F32(-desc.extent * 0.5f);
    out.F32(desc.extent * 0.5f);
    out.F32(desc.extent * 0.5f);
    out.Raw(desc.heights.data(), desc.heights.size() * 4);
    return out.bytes;
}

std::vector<uint8_t> BuildTerrainMeshPayload(const TerrainDesc& desc)
{
    // The mesh stands on the field as the engine samples it.
    const std::vector<uint8_t> field = BuildHeightMapPayload(desc);
    // The stream is given a pointer into field, which is why field is a named local that outlives
    // it.
    VScriptMemoryStream stream(field.data(), static_cast<uint32_t>(field.size()));
    HeightMap map;
    map.Read(&stream);
    const MeshBuilder builder(desc, map);

    // Counts the nodes of the whole tree, from the root down to the leaves. With 8 leaves a side
    // that is 1 + 4 + 16 + 64 = 85.
    int32_t nodes = 0;
    for (int32_t span = desc.leaves; span >= 1; span /= 2)
        nodes += (desc.leaves / span) * (desc.leaves / span);
    Out out;
    out.I32(desc.version);
    out.I32(nodes);
    out.I32(desc.leaves * desc.leaves);
    out.I32(desc.levels);
    out.I32(0);
    out.I32(desc.vertexType);
    out.I32(static_cast<int32_t>(desc.textures.size()));
    for (const std::string& name : desc.textures)
        out.Name(name);
    out.I32(static_cast<int32_t>(desc.materials.size()));
    for (const TerrainMaterialDesc& material : desc.materials) {
        for (int32_t t : material.textures)
            out.I32(t);
        out.Name(material.surface);
        out.I32(material.flags);
        // The older version has no such field; writing it there would shift everything that
        // follows.
        if (desc.version == QUAD_TREE_MESH_VERSION)
            out.F32(material.detail);
    }
    const NodeBytes root = BuildNode(desc, builder, 0, 0, desc.leaves);
    out.U32(TERRAIN_NODE_TAG);
    out.U32(static_cast<uint32_t>(root.payload.size()));
    out.Raw(root.payload.data(), root.payload.size());
    return out.bytes;
}

// Prefixes a payload with its tag and size. The tag array has room for a terminating zero, but
// just its four letters are stored, and the size leaves out these 8 bytes.
std::vector<uint8_t> Chunk(const char tag[5], const std::vector<uint8_t>& payload)
{
    Out out;
    out.Raw(tag, 4);
    out.U32(static_cast<uint32_t>(payload.size()));
    out.Raw(payload.data(), payload.size());
    return out.bytes;
}

std::vector<uint8_t> BuildTerrainFile(const TerrainDesc& desc)
{
    std::vector<uint8_t> file = Chunk("SLND", BuildTerrainMeshPayload(desc));
    const std::vector<uint8_t> map = Chunk("HTMP", BuildHeightMapPayload(desc));
    file.insert(file.end(), map.begin(), map.end());
    return file;
}

std::vector<uint8_t> BuildHeightMapFile(const TerrainDesc& desc)
{
    return Chunk("HTMP", BuildHeightMapPayload(desc));
}

// False when the file cannot be opened or takes fewer bytes than given. The pointer closes the
// file on each return, and a partial file stays on disk for the caller to remove.
bool WriteFileBytes(const char* path, const std::vector<uint8_t>& bytes, std::string& error)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "wb"), std::fclose);
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        error = std::string("cannot write ") + path;
        return false;
    }
    return true;
}

}  // namespace Vask::Tools
