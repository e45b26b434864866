// Loading the terrain: the "Terrain" block, the terrain file's chunks, the
// draw buffers and the collision data.
#include "Base/Log.h"
#include "Collision/Collision.h"
#include "Core/ChunkReader.h"
#include "Core/VScript.h"
#include "Landscape/LandscapeTerrain.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/IndexPool.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/VertexFormat.h"
#include "RenderSystem/VertexPool.h"

#include <cstring>

namespace Vask {

namespace {

// The collision grid over the terrain: cells of 140.625 units.
constexpr int32_t GRID_CELLS = 64;
constexpr float GRID_SIZE = 9000.0f;

}  // namespace

// Writes one record's vertices interleaved at the given stride: position at byte 0, normal at 12,
// colour at 24, then texture coordinate sets of 8 bytes from 28 on. The stride must be at least
// 28, since those first 28 bytes are written whatever it is, and out must have room for
// vertexCount times stride bytes.
void FillTerrainVertices(const QuadTreeLeafMesh& record, int32_t stride, uint8_t* out)
{
    // A stride of 44 gives (44 - 28) / 8 = 2 coordinate sets.
    const int32_t sets = (stride - 28) / 8;
    for (int32_t v = 0; v < record.vertexCount; ++v) {
        uint8_t* p = out + static_cast<size_t>(v) * static_cast<size_t>(stride);
        std::memcpy(p, &record.positions[v], 12);
        std::memcpy(p + 12, &record.normals[v], 12);
        std::memcpy(p + 24, &record.colours[v], 4);
        for (int32_t s = 0; s < sets; ++s) {
            // A record has at most three sets, and a null one is absent. Sets the format asks for
            // beyond that are zeroed, so the locked memory's old content never reaches the shader.
            if (s < 3 && record.texCoords[s])
                std::memcpy(p + 28 + 8 * s, &record.texCoords[s][2 * v], 8);
            else
                std::memset(p + 28 + 8 * s, 0, 8);
        }
    }
}

// Sets the texture folder before calling LoadFile, because LoadFile hands that folder to the mesh
// while parsing it. A missing block, a missing path and a failed load all end in a warning and
// false.
bool LandscapeTerrain::Load(const VScriptNode* block, int32_t flags, int32_t formatOverride)
{
    m_sTextureFolder = "";
    if (const char* folder = block ? block->GetText("Textures") : nullptr) {
        m_sTextureFolder = folder;
        const size_t n = std::strlen(folder);
        // The folder is later used as a prefix, so it gets a closing backslash: "a\b" becomes
        // "a\b\". An empty name stays empty, as a lone backslash would name a root instead.
        if (n > 0 && folder[n - 1] != '\\')
            m_sTextureFolder += "\\";
    }
    const char* path = block ? block->GetText("TerrainSLD") : nullptr;
    if (!path) {
        LogMessage("WARNING: No terrain sld defined");
        return false;
    }
    if (!LoadFile(path, flags, formatOverride)) {
        LogMessage("WARNING: Failed to load terrain sld <%s>", path);
        return false;
    }
    return true;
}

// Walks the file's chunks, builds the mesh in a local pointer and moves it into the member once
// the file is closed. Without a usable mesh chunk it returns false and the previous mesh and draw
// buffers stay as they were.
bool LandscapeTerrain::LoadFile(const char* path, int32_t flags, int32_t formatOverride)
{
    int32_t levelLimit = TERRAIN_MAX_LEVELS;
    // Static buffers hold the finest level's records alone, so the limit of one level and the flag
    // are set together.
    if (land_static.GetBool()) {
        levelLimit = 1;
        flags |= TERRAIN_STATIC_BUFFERS;
    }
    IFileStream* stream = path ? VFS_OpenFile(path, VFS_MODE_READ) : nullptr;
    if (!stream)
        return false;
    const uint32_t size = stream->Size();
    uint8_t* content = const_cast<uint8_t*>(stream->GetContent());
    std::unique_ptr<QuadTreeMesh> mesh;
    uint64_t consumed = 0;
    // A chunk is an 8 byte header, tag then length, followed by its data. With a length of 100 at
    // offset 0 the data starts at 8 and the next header is read at 108. The offset is 64 bits wide
    // so that adding a large length cannot wrap round and loop forever.
    while (consumed + 8 <= size) {
        uint32_t header[2];
        if (!stream->Seek(static_cast<int64_t>(consumed), 0) || !stream->Read(header, 8))
            break;
        const uint32_t position = stream->Tell();
        // Compared by subtraction because position + length could overflow 32 bits. Chunks read
        // before a bad one are kept.
        if (header[1] > size - position) {
            char tag[5] = {};
            std::memcpy(tag, &header[0], 4);  // stored as text
            LogMessage("WARNING: Terrain file chunk <%s> reaches beyond the end of <%s>", tag, path);
            break;
        }
        // The mesh is parsed from the stream's memory, starting 8 bytes back so that the chunk
        // reader sees the header too. If the file has several mesh chunks, the last one decides,
        // even when it fails to load.
        if (header[0] == TERRAIN_MESH_TAG && content) {
            mesh = std::make_unique<QuadTreeMesh>();
            MemoryChunk chunk;
            if (!chunk.Attach(content + position - 8) ||
                !mesh->Load(&chunk, m_sTextureFolder.c_str(), levelLimit) || !mesh->GetRoot()) {
                mesh.reset();
            }
        } else if (header[0] == HEIGHT_MAP_TAG) {
            m_HeightMap.Read(stream);
        }
        // The next offset comes from the header, not from where a reader left the stream, so a
        // reader that takes too little or too much does not shift the chunks after it.
        consumed = static_cast<uint64_t>(position) + header[1];
    }
    VFS_CloseFile(stream);
    if (!mesh)
        return false;

    // The mesh and the vertex format must both be in place before BuildDrawBuffers, which reads
    // them to lay out the buffers.
    m_pMesh = std::move(mesh);
    m_iVertexFormat = formatOverride != TERRAIN_NO_FORMAT_OVERRIDE ? formatOverride : m_pMesh->GetVertexFormat();
    BuildDrawBuffers(flags);
    if (Collision::IsLevelCollisionEnabled()) {
        m_pMesh->BuildGrid(GRID_CELLS, GRID_CELLS, GRID_SIZE, GRID_SIZE);
        // The collision tree is built by the call inside this log line's arguments, so the line
        // cannot be dropped or made conditional on its own.
        LogMessage("Terrain collision tree created on %d bytes...", m_pMesh->BuildCollision());
    }
    return true;
}

// Packs the records of the first levels into static vertex ranges and notes in each record where
// its vertices went. If fatal is false, a failure releases the ranges made so far and returns
// false, which lets the caller fall back to a dynamic range.
bool LandscapeTerrain::FillStaticBuffers(int32_t levels, bool fatal)
{
    RenderServer* server = GetRenderServer();
    const int32_t stride = m_pVertexFormat->GetStride();
    int32_t total = 0;
    for (int32_t level = 0; level < levels; ++level)
        total += m_pMesh->GetLevelRecordCount(level);
    // Each range takes at least one record, so the record count bounds the number of ranges.
    m_apStaticVertices = std::make_unique<VertexBuffer*[]>(static_cast<size_t>(total) + 1);
    m_nDrawBuffers = 0;
    const auto refuse = [&](const char* message) {
        if (fatal)
            FatalError("%s", message);
        for (int32_t i = 0; i < m_nDrawBuffers; ++i)
            m_apStaticVertices[i]->Release();
        m_apStaticVertices.reset();
        m_nDrawBuffers = 0;
        return false;
    };
    // The records one after the other, level by level, as many to a buffer
    // as 16-bit indices reach.
    const auto record = [&](int32_t n) -> QuadTreeLeafMesh& {
        // Turns a running number into a level and an index within it. With 10 and 4 records in the
        // first two levels, number 12 is record 2 of level 1. The number must be below the total,
        // or the search runs past the last level.
        int32_t level = 0;
        while (n >= m_pMesh->GetLevelRecordCount(level))
            n -= m_pMesh->GetLevelRecordCount(level++);
        return m_pMesh->GetLevelRecords(level)[n];
    };
    int32_t first = 0;
    while (first < total) {
        int32_t last = first;
        int32_t vertices = 0;
        // Takes records while they still fit. If this loop takes none, the first record alone is
        // over the limit and no split of the list could place it.
        while (last < total && vertices + record(last).vertexCount <= TERRAIN_STATIC_BUFFER_VERTICES) {
            vertices += record(last).vertexCount;
            ++last;
        }
        if (last == first)
            return refuse("Can't generate static buffer for terrain, leaf has too many verts");
        VertexBuffer* range = server->AllocVertices(VertexRequest{POOL_STATIC, stride, vertices});
        uint8_t* data = range ? static_cast<uint8_t*>(range->GetVertexPool()->Lock(range)) : nullptr;
        if (!data) {
            if (range)
                range->Release();
            return refuse("Failed to initialize static vertex bubble for terrain");
        }
        int32_t offset = 0;
        for (int32_t r = first; r < last; ++r) {
            QuadTreeLeafMesh& written = record(r);
            FillTerrainVertices(written, stride, data + static_cast<size_t>(offset) * static_cast<size_t>(stride));
            // The same start counted from two origins: for a range starting at vertex 1000 of its
            // pool and a record behind 300 others, these are 1300 and 300.
            written.firstVertexInPool = range->m_iFirstVertex + offset;
            written.firstVertexInBuffer = offset;
            written.drawBuffer = static_cast<uint16_t>(m_nDrawBuffers);
            offset += written.vertexCount;
        }
        range->GetVertexPool()->Unlock(range);
        // Counted only once filled, so the failure path releases exactly the finished ranges.
        m_apStaticVertices[m_nDrawBuffers++] = range;
        first = last;
    }
    // Stays false when a single level was stored, even though its vertices are static.
    m_bStaticLevels = levels > 1;
    return true;
}

void LandscapeTerrain::BuildDrawBuffers(int32_t flags)
{
    if (flags & TERRAIN_STATIC_INDICES)
        LogMessage("WARNING: LAND_STATIC_IB Unsupported");
    RenderServer* server = GetRenderServer();
    m_pIndexRange = server ? server->AllocIndices(IndexRequest{POOL_DYNAMIC, 0}) : nullptr;
    if (!m_pIndexRange)
        FatalError("Failed to initialize dynamic index bubble for terrain");
    m_pVertexFormat = server->FindVertexFormat(m_iVertexFormat);
    if (!m_pVertexFormat)
        FatalError("Failed to find vertex decl for terrain");
    const int32_t stride = m_pVertexFormat->GetStride();

    if (flags & TERRAIN_STATIC_BUFFERS) {
        // The finest level's records alone.
        FillStaticBuffers(1, true);
    } else if (!FillStaticBuffers(m_pMesh->GetLevelCount(), false)) {
        // The visible leaves' vertices are written each frame into one
        // dynamic range. Only when the records of every level do not fit
        // static ranges: there they are written once and each frame writes
        // only its indices.
        m_pDynamicVertices = server->AllocVertices(VertexRequest{POOL_DYNAMIC, stride, 0});
        if (!m_pDynamicVertices)
            FatalError("Failed to initialize dynamic vertex bubble for terrain");
        // Per-buffer arrays below are sized by this count, so the dynamic range counts as one
        // buffer. The failed static attempt has reset its array, which is how the loop below tells
        // the two cases apart.
        m_nDrawBuffers = 1;
    }

    m_nMaterials = m_pMesh->GetMaterialCount();
    const size_t buffers = static_cast<size_t>(m_nDrawBuffers);
    const size_t materials = static_cast<size_t>(m_nMaterials);
    m_aDrawBuffers = std::make_unique<TerrainDrawBuffer[]>(buffers);
    // One flat array with a row of materials for each buffer: with 3 materials, buffer 2 starts at
    // element 6. The extra element keeps the allocation from being empty.
    m_aBatches = std::make_unique<TerrainMaterialBatch[]>(buffers * materials + 1);
    // Left uninitialised, so an entry must be written before it is read.
    m_pDeferredStorage = std::make_unique_for_overwrite<uint16_t[]>(buffers * materials + 1);
    for (size_t b = 0; b < buffers; ++b) {
        TerrainDrawBuffer& buffer = m_aDrawBuffers[b];
        buffer.vertices = m_apStaticVertices ? m_apStaticVertices[b] : m_pDynamicVertices;
        buffer.batches = m_aBatches.get() + b * materials;
        buffer.deferred = m_pDeferredStorage.get() + b * materials;
        for (size_t m = 0; m < materials; ++m)
            buffer.batches[m].material = m_pMesh->GetMaterial(static_cast<int32_t>(m));
    }
}

}  // namespace Vask
