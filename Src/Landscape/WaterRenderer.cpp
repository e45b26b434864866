// The water grids of a water script: reading the blocks, cutting each grid
// into patches with their vertices and indices, the tree of patches the
// camera walks, and the buffers the visible patches are drawn from.
#include "Landscape/WaterRenderer.h"

#include "Base/Log.h"
#include "Core/TextScript.h"
#include "RenderSystem/IndexPool.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/VertexFormat.h"
#include "RenderSystem/VertexPool.h"
#include "World/Camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <utility>

namespace Vask {

namespace {

// A vertex of format 1: position, a zero normal, texture coordinates.
struct WaterGridVertex {
    // Eight floats, 32 bytes. FillBuffer asserts that the stride of the buffer's format equals
    // this size, so a field added here needs a matching vertex format.
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

constexpr int32_t WATER_GRID_FORMAT = 1;
// Counted in triangles, not indices: 24 x 24 cells give 1152 triangles, and the shared list holds
// three times as many indices.
constexpr int32_t WATER_SHARED_TRIANGLES = WATER_PATCH_CELLS * WATER_PATCH_CELLS * 2;
constexpr uint32_t WATER_TOKEN_SIZE = 256;

// The cells of each patch along one side: 24 while more than 24 remain and
// more than 11 would remain after them; the last patch takes the rest.
int32_t WaterPatchSpans(int32_t cells, int32_t* spans, int32_t max)
{
    int32_t n = 0;
    int32_t left = cells;
    // The 11-cell rule avoids a thin last patch: 60 cells become 24, 24 and 12, while 35 stay
    // whole because only 11 would remain. The max - 1 bound keeps a slot free for the remainder
    // written after the loop.
    while (left > WATER_PATCH_CELLS && left - WATER_PATCH_CELLS > 11 && n < max - 1) {
        spans[n++] = WATER_PATCH_CELLS;
        left -= WATER_PATCH_CELLS;
    }
    spans[n++] = left;
    return n;
}

// The triangles of a patch of columns x rows cells, two a cell, row after
// row of vertices (columns + 1 a row).
void WriteWaterPatchIndices(uint16_t* out, int32_t columns, int32_t rows)
{
    // Indices count from the patch's own first vertex, so one list can serve every patch of the
    // same size. With two columns the stride is 3, and the first cell gives 3, 1, 0 and 3, 4, 1.
    const int32_t stride = columns + 1;
    for (int32_t j = 0; j < rows; ++j)
        for (int32_t i = 0; i < columns; ++i) {
            const auto g = static_cast<uint16_t>(j * stride + i);
            const auto s = static_cast<uint16_t>(stride);
            *out++ = static_cast<uint16_t>(g + s);
            *out++ = static_cast<uint16_t>(g + 1);
            *out++ = g;
            *out++ = static_cast<uint16_t>(g + s);
            *out++ = static_cast<uint16_t>(g + s + 1);
            *out++ = static_cast<uint16_t>(g + 1);
        }
}

BoundingBox UnionOf(const BoundingBox& a, const BoundingBox& b)
{
    return BoundingBox{{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y), std::min(a.min.z, b.min.z)},
                       {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y), std::max(a.max.z, b.max.z)}};
}

}  // namespace

// On success the script stands at the key, and the callers read its value with GetFloat, GetInt or
// GetWord straight away, before the next search moves it on. A missing key returns false, which
// lets the caller decide whether the key is optional.
bool WaterRenderer::FindSectorKey(TextScript* script, const LineRange& range, const char* key) const
{
    if (!script->FindKey(key, &range))
        return false;
    if (!script->IsAssignment())
        FatalError("WARNING: Syntax error in %s token, script <%s>", key, m_sScriptName.c_str());
    return true;
}

// Releases the first frameCount frames and skips empty slots.
WaterTextureAnimation::~WaterTextureAnimation()
{
    for (int32_t i = 0; i < frameCount; ++i)
        if (frames[static_cast<size_t>(i)])
            frames[static_cast<size_t>(i)]->Release();
}

// The static buffer is the one member that needs an explicit Release here; the index lists and
// patch arrays are held by smart pointers and go with the grid.
WaterGrid::~WaterGrid()
{
    if (staticBuffer)
        staticBuffer->Release();
}

WaterRenderer::~WaterRenderer()
{
    if (m_pFrameBuffer)
        m_pFrameBuffer->Release();
}

// The name is stored only once the script has loaded, and before parsing, because the messages of
// the parsing methods print it. A failed load leaves the present grids and name as they were.
bool WaterRenderer::LoadScript(const char* path)
{
    TextScript script;
    if (!path || !script.Load(path)) {
        LogMessage("WARNING: Failed to parser water script <%s>", path ? path : "");
        return false;
    }
    m_sScriptName = path;
    return ParseScript(&script, nullptr);
}

// Replaces all grids with those of the script. Without any block it returns false and keeps the
// old ones. A block that fails is logged and skipped, so true means that blocks were found, not
// that each became a grid.
bool WaterRenderer::ParseScript(TextScript* script, const LineRange* range)
{
    const int32_t blocks = script->CountBlocks("waterSector", range);
    if (blocks <= 0) {
        LogMessage("WARNING: No water sectors defined in script <%s>", m_sScriptName.c_str());
        return false;
    }
    m_aGrids.clear();
    // The visible list points into patches that the clear above has just destroyed, so it must be
    // emptied with them.
    m_nVisible = 0;
    // Blocks are numbered from 1. FindBlock has to come first in the condition below, since it
    // fills the range that LoadSector reads.
    for (int32_t n = 1; n <= blocks; ++n) {
        LineRange body;
        auto grid = std::make_unique<WaterGrid>();
        if (!script->FindBlock("waterSector", body, nullptr, range, n) || !LoadSector(grid.get(), script, body)) {
            LogMessage("WARNING: Failed to load water sector %d, <%s>", n, m_sScriptName.c_str());
            continue;
        }
        m_aGrids.push_back(std::move(grid));
    }
    return true;
}

// Reads one block into the grid and then builds it. The five keys of the table and Flags are
// optional, and a missing one keeps the value the grid already has; position and size are
// required.
bool WaterRenderer::LoadSector(WaterGrid* grid, TextScript* script, const LineRange& range)
{
    const char* name = m_sScriptName.c_str();
    const std::pair<const char*, float*> values[] = {{"UnitWidth", &grid->UnitWidth},
                                                     {"UnitHeight", &grid->UnitHeight},
                                                     {"TileWidth", &grid->TileWidth},
                                                     {"TileHeight", &grid->TileHeight},
                                                     {"SectorPosY", &grid->SectorPosY}};
    for (const auto& [key, value] : values)
        if (FindSectorKey(script, range, key))
            *value = script->GetFloat(1);
    if (FindSectorKey(script, range, "Flags")) {
        char word[WATER_TOKEN_SIZE];
        // Takes words 1, 3, 5 and so on, which skips the word between two flags, such as a
        // separator. Unknown words are ignored.
        for (int32_t i = 1; script->GetWord(i, word, sizeof(word)); i += 2) {
            const size_t length = std::strlen(word);
            // A semicolon may cling to the last flag: "STATIC;" has to become "STATIC" before the
            // comparison.
            if (length > 0 && word[length - 1] == ';')
                word[length - 1] = 0;
            if (strcasecmp(word, "STATIC") == 0)
                grid->flags |= WATER_GRID_STATIC;
            else if (strcasecmp(word, "OPTIMIZE") == 0)
                grid->flags |= WATER_GRID_OPTIMIZE;
        }
    }
    if (!FindSectorKey(script, range, "SectorPosX"))
        FatalError("WARNING: SectorPosX not defined for watersector, script <%s>", name);
    const float x = script->GetFloat(1);
    if (!FindSectorKey(script, range, "SectorPosZ"))
        FatalError("WARNING: SectorPosZ not defined for watersector, script <%s>", name);
    const float z = script->GetFloat(1);
    if (!FindSectorKey(script, range, "SectorWidth"))
        FatalError("WARNING: SectorWidth not defined for watersector, script <%s>", name);
    const int32_t width = script->GetInt(1);
    if (!FindSectorKey(script, range, "SectorLength"))
        FatalError("WARNING: SectorLength not defined for watersector, script <%s>", name);
    const int32_t length = script->GetInt(1);
    return BuildGrid(grid, x, z, width, length);
}

// Checks the sizes, cuts the grid into patches, then builds the tree and, for a static grid, its
// buffer. The tree needs the finished patch boxes, and both it and the buffer need the complete
// patch array, so this order matters.
bool WaterRenderer::BuildGrid(WaterGrid* grid, float x, float z, int32_t width, int32_t length)
{
    const float values[] = {x, z, grid->SectorPosY, grid->UnitWidth, grid->UnitHeight, grid->TileWidth,
                            grid->TileHeight};
    // Tested apart from the sign checks because a NaN would pass them: NaN <= 0 is false.
    bool finite = true;
    for (float value : values)
        finite = finite && std::isfinite(value);
    if (width < 1 || length < 1 || width > WATER_SECTOR_MAX_CELLS || length > WATER_SECTOR_MAX_CELLS || !finite ||
        grid->UnitWidth <= 0.0f || grid->UnitHeight <= 0.0f) {
        LogMessage("WARNING: Water sector of %d x %d cells of %g x %g refused, script <%s>", width, length,
                   static_cast<double>(grid->UnitWidth), static_cast<double>(grid->UnitHeight),
                   m_sScriptName.c_str());
        return false;
    }
    VASK_ASSERT(!(grid->flags & WATER_GRID_OPTIMIZE) && "OPTIMIZE water sectors are not supported");
    // One entry per full span and one for the rest. The size limit checked above keeps the spans
    // within these arrays.
    int32_t columnSpans[WATER_SECTOR_MAX_CELLS / WATER_PATCH_CELLS + 1];
    int32_t rowSpans[WATER_SECTOR_MAX_CELLS / WATER_PATCH_CELLS + 1];
    grid->patchColumns = WaterPatchSpans(width, columnSpans, static_cast<int32_t>(std::size(columnSpans)));
    grid->patchRows = WaterPatchSpans(length, rowSpans, static_cast<int32_t>(std::size(rowSpans)));
    grid->patches.clear();
    // Sized once, before any patch is built. The tree nodes and the visible list keep pointers to
    // these elements, so the array must not be resized while they are in use.
    grid->patches.resize(static_cast<size_t>(grid->patchColumns) * static_cast<size_t>(grid->patchRows));
    float pz = z;
    float v = 0.0f;
    for (int32_t j = 0; j < grid->patchRows; ++j) {
        float px = x;
        float u = 0.0f;
        for (int32_t i = 0; i < grid->patchColumns; ++i) {
            WaterPatch* patch = &grid->patches[static_cast<size_t>(j * grid->patchColumns + i)];
            BuildPatch(grid, patch, px, pz, u, v, columnSpans[i], rowSpans[j]);
            // Advances by the cells of the patch just built, so the next one starts on its border.
            // With a unit width of 2, spans of 24, 24 and 12 start at x, x + 48 and x + 96. Each
            // patch keeps its own copy of the border vertices.
            px += grid->UnitWidth * static_cast<float>(columnSpans[i]);
            u += grid->TileWidth * static_cast<float>(columnSpans[i]);
        }
        pz += grid->UnitHeight * static_cast<float>(rowSpans[j]);
        v += grid->TileHeight * static_cast<float>(rowSpans[j]);
    }
    BuildTree(grid);
    if (grid->flags & WATER_GRID_STATIC)
        BuildStaticBuffer(grid);
    return true;
}

// Fills positions and texture coordinates row by row, in the order WriteWaterPatchIndices counts
// on. N cells need N + 1 vertices a side: a patch of 24 x 24 has 625 vertices and 1152 triangles.
void WaterRenderer::BuildPatch(WaterGrid* grid, WaterPatch* patch, float x, float z, float u, float v,
                               int32_t columns, int32_t rows)
{
    patch->columns = columns;
    patch->rows = rows;
    patch->vertexCount = (columns + 1) * (rows + 1);
    patch->positions = std::make_unique<Vec3[]>(static_cast<size_t>(patch->vertexCount));
    patch->texCoords = std::make_unique<float[]>(static_cast<size_t>(patch->vertexCount) * 2);
    int32_t k = 0;
    for (int32_t j = 0; j <= rows; ++j)
        for (int32_t i = 0; i <= columns; ++i, ++k) {
            patch->positions[static_cast<size_t>(k)] = Vec3{x + static_cast<float>(i) * grid->UnitWidth,
                                                            grid->SectorPosY,
                                                            z + static_cast<float>(j) * grid->UnitHeight};
            patch->texCoords[static_cast<size_t>(2 * k)] = u + static_cast<float>(i) * grid->TileWidth;
            patch->texCoords[static_cast<size_t>(2 * k + 1)] = v + static_cast<float>(j) * grid->TileHeight;
        }
    patch->triangleCount = columns * rows * 2;
    // Full-size patches point to one index list owned by the grid, written when the first of them
    // is built. An empty ownIndices marks such a patch, and AddVisible and both buffer builders
    // rely on that mark.
    if (columns == WATER_PATCH_CELLS && rows == WATER_PATCH_CELLS) {
        if (!grid->sharedIndices) {
            grid->sharedIndices = std::make_unique<uint16_t[]>(static_cast<size_t>(WATER_SHARED_TRIANGLES) * 3);
            WriteWaterPatchIndices(grid->sharedIndices.get(), WATER_PATCH_CELLS, WATER_PATCH_CELLS);
            grid->sharedTriangles = WATER_SHARED_TRIANGLES;
        }
        patch->ownIndices.reset();
        patch->indices = grid->sharedIndices.get();
    } else {
        patch->ownIndices = std::make_unique<uint16_t[]>(static_cast<size_t>(patch->triangleCount) * 3);
        WriteWaterPatchIndices(patch->ownIndices.get(), columns, rows);
        patch->indices = patch->ownIndices.get();
    }
    // The water is flat at SectorPosY, while the box reaches from the bottom to the top offset
    // around it. The offsets are read here, so changing them later does not affect patches already
    // built.
    patch->box = BoundingBox{{x, grid->SectorPosY + m_fPatchBottom, z},
                             {x + static_cast<float>(columns) * grid->UnitWidth, grid->SectorPosY + m_fPatchTop,
                              z + static_cast<float>(rows) * grid->UnitHeight}};
}

// Builds a quadtree over the patches in one array. The bottom nodes hold up to four patches, the
// nodes above up to four children, and the root is element 0, where CollectVisiblePatches starts.
void WaterRenderer::BuildTree(WaterGrid* grid)
{
    // The sizes of the levels from the bottom (patches two by two) up to
    // the one root node.
    std::vector<std::pair<int32_t, int32_t>> levels;
    // Halves are rounded up so that an odd row or column gets a node too: 5 x 3 patches give
    // levels of 3 x 2, 2 x 1 and 1 x 1, nine nodes in all.
    int32_t w = (grid->patchColumns + 1) / 2;
    int32_t h = (grid->patchRows + 1) / 2;
    levels.emplace_back(w, h);
    while (w > 1 || h > 1) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        levels.emplace_back(w, h);
    }
    size_t total = 0;
    for (const auto& level : levels)
        total += static_cast<size_t>(level.first) * static_cast<size_t>(level.second);
    // All nodes are allocated before any link is made, because parent and child pointers point
    // into this array and growing it would break them.
    grid->nodes.assign(total, WaterPatchNode{});
    // Stored root first: level k from the top starts after those above it.
    std::vector<size_t> starts(levels.size());
    size_t at = 0;
    // The levels list runs from the bottom up but storage from the root down, hence the backward
    // loop. For 5 x 3 patches the root is at 0, the middle level at 1 and the bottom level at 3.
    for (size_t k = levels.size(); k-- > 0;) {
        starts[k] = at;
        at += static_cast<size_t>(levels[k].first) * static_cast<size_t>(levels[k].second);
    }
    auto node = [&](size_t level, int32_t i, int32_t j) -> WaterPatchNode& {
        return grid->nodes[starts[level] + static_cast<size_t>(j * levels[level].first + i)];
    };
    // The bottom level holds the patches.
    for (int32_t j = 0; j < levels[0].second; ++j)
        for (int32_t i = 0; i < levels[0].first; ++i) {
            WaterPatchNode& n = node(0, i, j);
            for (int32_t dj = 0; dj < 2; ++dj)
                for (int32_t di = 0; di < 2; ++di) {
                    const int32_t pi = 2 * i + di;
                    const int32_t pj = 2 * j + dj;
                    // With an odd count the last node reaches past the edge and takes fewer
                    // patches. The rounding still leaves at least one in each node.
                    if (pi >= grid->patchColumns || pj >= grid->patchRows)
                        continue;
                    WaterPatch* patch = &grid->patches[static_cast<size_t>(pj * grid->patchColumns + pi)];
                    // The first patch sets the box; a union with the node's initial box would draw
                    // that box's own values into the result.
                    n.box = n.patchCount == 0 ? patch->box : UnionOf(n.box, patch->box);
                    n.patches[n.patchCount++] = patch;
                }
        }
    // Goes upwards one level at a time, since a node's box is the union of its children's boxes
    // and those must be final.
    for (size_t level = 1; level < levels.size(); ++level)
        for (int32_t j = 0; j < levels[level].second; ++j)
            for (int32_t i = 0; i < levels[level].first; ++i) {
                WaterPatchNode& n = node(level, i, j);
                for (int32_t dj = 0; dj < 2; ++dj)
                    for (int32_t di = 0; di < 2; ++di) {
                        const int32_t ci = 2 * i + di;
                        const int32_t cj = 2 * j + dj;
                        if (ci >= levels[level - 1].first || cj >= levels[level - 1].second)
                            continue;
                        WaterPatchNode& child = node(level - 1, ci, cj);
                        child.parent = &n;
                        n.box = n.childCount == 0 ? child.box : UnionOf(n.box, child.box);
                        n.children[n.childCount++] = &child;
                    }
            }
}

// Adds a patch to the visible list and its size to the totals. Patches beyond the limit are
// dropped, with a single log message.
void WaterRenderer::AddVisible(WaterGrid* grid, WaterPatch* patch)
{
    if (m_nVisible >= WATER_VISIBLE_PATCHES) {
        LogOnce(m_bPatchLimitLogged, "WARNING: More than 256 water patches in view; the others are left out");
        return;
    }
    m_apVisible[m_nVisible++] = patch;
    m_iVertexTotal += patch->vertexCount;
    // The index total counts triangles here; callers multiply it by 3 once the list is complete.
    // The shared list is counted once however many patches use it: two full patches and one of 24
    // x 12 cells give 1152 + 576 triangles.
    if (patch->ownIndices)
        m_iIndexTotal += patch->triangleCount;
    else if (!m_bSharedNeeded) {
        m_bSharedNeeded = true;
        m_iIndexTotal += grid->sharedTriangles;
    }
}

void WaterRenderer::ClearVisible()
{
    m_nVisible = 0;
    m_iVertexTotal = 0;
    m_iIndexTotal = 0;
    m_bSharedNeeded = false;
}

// Walks the tree without recursion, keeping its place in the nodes. A cursor of -1 means the node
// has not been entered; any other value is the child last visited. Leaving a node puts -1 back, so
// the tree is ready for the next walk. As the walk writes to the nodes, two walks of one grid must
// not overlap.
void WaterRenderer::CollectVisiblePatches(Camera* camera, WaterGrid* grid)
{
    ClearVisible();
    WaterPatchNode* node = grid->nodes.empty() ? nullptr : &grid->nodes[0];
    while (node) {
        if (node->cursor == -1) {
            // A hidden box cuts off the whole subtree. The cursor is still -1, so going to the
            // parent needs no reset.
            if (!camera->IsBoxVisible(node->box, nullptr)) {
                node = node->parent;
                continue;
            }
            if (node->patchCount > 0) {
                // A lone patch has the same box as its node, which has just passed the test, so it
                // is not tested again.
                for (int32_t i = 0; i < node->patchCount; ++i)
                    if (node->patchCount == 1 || camera->IsBoxVisible(node->patches[i]->box, nullptr))
                        AddVisible(grid, node->patches[i]);
                node = node->parent;
                continue;
            }
            node->cursor = 0;
            node = node->children[0];
            continue;
        }
        // Reached on the way back from a child: move on to the next one, or leave once all have
        // been visited. The root's parent ends the loop.
        if (++node->cursor < node->childCount) {
            node = node->children[node->cursor];
            continue;
        }
        node->cursor = -1;
        node = node->parent;
    }
    m_iIndexTotal *= 3;
}

// Writes all patches or only the visible ones into the buffer, and records in each patch where its
// vertices and indices begin, for DrawVisiblePatches. A failed lock returns false. Two full
// patches and one of 24 x 12 cells start at vertices 0, 625 and 1250 and at indices 0, 0 and 3456.
bool WaterRenderer::FillBuffer(RenderableBuffer* buffer, WaterGrid* grid, bool allPatches)
{
    VASK_ASSERT(buffer->m_pFormat && buffer->m_pFormat->GetStride() == static_cast<int32_t>(sizeof(WaterGridVertex)));
    int32_t count = allPatches ? static_cast<int32_t>(grid->patches.size()) : m_nVisible;
    auto patchAt = [&](int32_t i) { return allPatches ? &grid->patches[static_cast<size_t>(i)] : m_apVisible[i]; };
    // Sizes are added up first because each lock is asked for the whole amount.
    int32_t vertices = 0;
    int32_t indices = 0;
    bool shared = false;
    for (int32_t i = 0; i < count; ++i) {
        const WaterPatch* patch = patchAt(i);
        vertices += patch->vertexCount;
        if (patch->ownIndices)
            indices += patch->triangleCount * 3;
        else
            shared = true;
    }
    if (shared)
        indices += grid->sharedTriangles * 3;
    auto* out = static_cast<WaterGridVertex*>(buffer->LockVertices(vertices));
    if (!out)
        return false;
    int32_t first = 0;
    for (int32_t i = 0; i < count; ++i) {
        WaterPatch* patch = patchAt(i);
        patch->firstVertex = first;
        for (int32_t k = 0; k < patch->vertexCount; ++k) {
            const Vec3& p = patch->positions[static_cast<size_t>(k)];
            out[first + k] = WaterGridVertex{p.x, p.y, p.z, 0.0f, 0.0f, 0.0f,
                                             patch->texCoords[static_cast<size_t>(2 * k)],
                                             patch->texCoords[static_cast<size_t>(2 * k + 1)]};
        }
        first += patch->vertexCount;
    }
    buffer->UnlockVertices();
    uint16_t* list = buffer->LockIndices(indices);
    if (!list)
        return false;
    int32_t at = 0;
    // The shared list goes to the front once, which is why each patch using it gets firstIndex 0
    // below. Own lists follow it.
    if (shared) {
        std::memcpy(list, grid->sharedIndices.get(), static_cast<size_t>(grid->sharedTriangles) * 3 * sizeof(uint16_t));
        at = grid->sharedTriangles * 3;
    }
    for (int32_t i = 0; i < count; ++i) {
        WaterPatch* patch = patchAt(i);
        if (!patch->ownIndices) {
            patch->firstIndex = 0;
            continue;
        }
        patch->firstIndex = at;
        std::memcpy(list + at, patch->ownIndices.get(), static_cast<size_t>(patch->triangleCount) * 3 * sizeof(uint16_t));
        at += patch->triangleCount * 3;
    }
    buffer->UnlockIndices();
    buffer->m_iVertexCount = vertices;
    buffer->m_iIndexCount = indices;
    buffer->m_iPrimitiveCount = indices / 3;
    return true;
}

// Puts all patches of the grid into one lasting buffer. It is kept only if both ranges lie in
// static pools and the fill succeeds; otherwise it is released, and BufferOfVisible uses the frame
// buffer for this grid instead.
void WaterRenderer::BuildStaticBuffer(WaterGrid* grid)
{
    int32_t vertices = 0;
    int32_t indices = grid->sharedTriangles * 3;
    for (const WaterPatch& patch : grid->patches) {
        vertices += patch.vertexCount;
        if (patch.ownIndices)
            indices += patch.triangleCount * 3;
    }
    RenderableBuffer* buffer = NewRenderBuffer(0x1 | 0x2, WATER_GRID_FORMAT, vertices, indices);
    if (!buffer)
        return;
    const bool pooled = buffer->m_pVertexRange && buffer->m_pVertexRange->GetVertexPool()->IsStatic() &&
                        buffer->m_pIndexRange && buffer->m_pIndexRange->GetIndexPool()->IsStatic();
    if (!pooled || !FillBuffer(buffer, grid, true)) {
        buffer->Release();
        return;
    }
    grid->staticBuffer = buffer;
}

// The result fits the visible list of this call only. Draw it before asking for another grid,
// which replaces the list and may refill the same frame buffer.
RenderableBuffer* WaterRenderer::GetVisibleBuffer(Camera* camera, WaterGrid* grid)
{
    CollectVisiblePatches(camera, grid);
    return BufferOfVisible(grid);
}

// Selects patch 0 without a camera test, using the same totals and buffer path as a camera walk.
RenderableBuffer* WaterRenderer::GetFirstPatchBuffer(WaterGrid* grid)
{
    ClearVisible();
    if (!grid->patches.empty()) {
        AddVisible(grid, &grid->patches[0]);
        m_iIndexTotal *= 3;
    }
    return BufferOfVisible(grid);
}

// Returns null when nothing is visible or the fill fails. No reference is added for the caller:
// the grid or the renderer releases the buffer.
RenderableBuffer* WaterRenderer::BufferOfVisible(WaterGrid* grid)
{
    if (m_nVisible == 0)
        return nullptr;
    // The static buffer already holds every patch with its offsets, so nothing is copied; the
    // visible list alone decides what is drawn.
    if (grid->staticBuffer)
        return grid->staticBuffer;
    if (!m_pFrameBuffer) {
        // Created with room for one vertex and one index; FillBuffer passes the real counts to the
        // locks each time.
        m_pFrameBuffer = NewRenderBuffer(0, WATER_GRID_FORMAT, 1, 1);
        if (!m_pFrameBuffer)
            return nullptr;
    }
    return FillBuffer(m_pFrameBuffer, grid, false) ? m_pFrameBuffer : nullptr;
}

// Issues one draw per visible patch, using the offsets FillBuffer left in it. The buffer must
// therefore be the one returned for the current visible list.
void WaterRenderer::DrawVisiblePatches(RenderableBuffer* buffer)
{
    RenderServer* server = GetRenderServer();
    if (!server || !buffer->m_pVertexRange || !buffer->m_pIndexRange)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    VertexBuffer* vertices = buffer->m_pVertexRange;
    const bool staticPool = vertices->GetVertexPool()->IsStatic();
    // The place of the data within the pool is read from the range for a static pool and from the
    // buffer otherwise, separately for vertices and indices.
    const int32_t base = staticPool ? vertices->m_iFirstVertex : buffer->m_iVertexStart;
    const int32_t start = buffer->m_pIndexRange->GetIndexPool()->IsStatic() ? buffer->m_pIndexRange->m_iStart
                                                                             : buffer->m_iIndexStart;
    server->SetVertexFormat(buffer->m_pFormat);
    server->SetStreamSource(0, vertices->GetVertexPool()->GetBuffer(), 0, static_cast<uint32_t>(vertices->m_iStride));
    server->SetIndices(buffer->m_pIndexRange->GetIndexPool()->GetBuffer());
    for (int32_t i = 0; i < m_nVisible; ++i) {
        const WaterPatch* patch = m_apVisible[i];
        // The base vertex shifts the patch's own indices, which start at 0, to its vertices. This
        // is how full patches draw different places from the same shared list.
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, base + patch->firstVertex, 0,
                                     static_cast<UINT>(patch->vertexCount),
                                     static_cast<UINT>(start + patch->firstIndex),
                                     static_cast<UINT>(patch->triangleCount));
    }
}

}  // namespace Vask
