// Drawing the terrain: drivers and techniques, the level-of-detail walk, the
// frame's lists and buffers, and the main, technique and light-pass draws.
#include "Base/Log.h"
#include "Landscape/LandscapeTerrain.h"
#include "RenderSystem/IndexPool.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "RenderSystem/ShaderGlobals.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/ShaderServerLink.h"
#include "RenderSystem/VertexFormat.h"
#include "RenderSystem/VertexPool.h"
#include "World/Camera.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Vask {

namespace {

// The driver's global texture slots, by name.
constexpr const char* SLOT_NAMES[5] = {"diffuse", "detail", "lightmap", "shadowMap1", "shadowMap2"};
constexpr int32_t SLOT_DIFFUSE = 0;
constexpr int32_t SLOT_SHADOW_MAP_1 = 3;
constexpr int32_t SLOT_SHADOW_MAP_2 = 4;
// The pixel register of the ambient colour ("AmbientColor").
constexpr int SHADER_PS_AMBIENT = 2;

// Uploads rows registers of four floats each, and only when the shader has a register for the slot
// and there is data. Callers can therefore offer each constant to each shader without knowing
// which ones it uses.
void SetVS(IDirect3DDevice9* device, VertexShader* vs, int slot, const float* data, UINT rows)
{
    const uint16_t reg = vs->GetRegister(slot);
    if (reg != SHADER_NO_REGISTER && data)
        device->SetVertexShaderConstantF(reg, data, rows);
}

// The vector of a range: start, end and 1 / (end - start) (1 for an empty
// range); the fourth value stays.
void SetRange(float* vector, float start, float end)
{
    vector[0] = start;
    vector[1] = end;
    // The shader can fade with a multiplication instead of a division: a range of 100 to 300
    // stores 100, 300 and 0.005, so a distance of 200 gives (200 - 100) * 0.005 = 0.5. The test
    // for equal ends keeps the division from hitting zero.
    vector[2] = end != start ? 1.0f / (end - start) : 1.0f;
}

}  // namespace

// Looks a key up in three steps: the exact pass, then the same key with its low four bits replaced
// by the fallback value, then the shader's default pass. A null result is still possible, for a
// null shader or when GetDefaultPass gives none, so callers test for it.
ShaderFXRenderPass* FindTerrainTechnique(ShaderFX* shader, uint32_t key)
{
    if (!shader)
        return nullptr;
    if (ShaderFXRenderPass* pass = shader->GetPass(key))
        return pass;
    // With the low four bits already clear this step is left out and the default pass is next. A
    // key of 0x23 is retried as 0x20 combined with TERRAIN_FALLBACK_KEY, so the higher bits of the
    // condition survive.
    if (key & 0xFu)
        if (ShaderFXRenderPass* pass = shader->GetPass((key & ~0xFu) | TERRAIN_FALLBACK_KEY))
            return pass;
    return shader->GetDefaultPass();
}

// ---------------------------------------------------------------------------
// Drivers, keys and inputs

ShaderFX* LandscapeTerrain::LookupShader() const
{
    if (!m_pDriver)
        return nullptr;
    return m_bLightmapped ? m_pDriver->lightmapped : m_pDriver->shader;
}

// The two techniques are cached from the driver, the lightmap choice and the condition key, so
// whatever changes one of the three has to come through here. Draw reads only the cached pointers.
// The entries hold technique pointers of their own from BuildLists, and a change reaches those at
// the next rebuild.
void LandscapeTerrain::PickTechniques()
{
    ShaderFX* shader = LookupShader();
    m_pMainTechnique = FindTerrainTechnique(shader, m_dwConditionKey);
    m_pDetailTechnique = FindTerrainTechnique(shader, m_dwConditionKey | TERRAIN_DETAIL_KEY);
}

void LandscapeTerrain::SelectDriver(int32_t driver)
{
    // An index other than 0 or 1 leaves the present driver and its techniques as they are.
    if (driver < 0 || driver > 1)
        return;
    m_iDriver = driver;
    m_pDriver = &m_aDrivers[driver];
    PickTechniques();
}

// Replaces one driver's shader in a fixed order: the driver is emptied and the cached techniques
// dropped before the old shader is released, so neither points into it afterwards. A null or empty
// name just unloads. In that case, and when loading fails, the driver stays without a shader and
// the draw methods return early on it.
void LandscapeTerrain::SetDriverShader(int32_t index, const char* shaderName)
{
    if (index < 0 || index > 1)
        return;
    TerrainDriver& driver = m_aDrivers[index];
    // Kept aside because the next line wipes the driver, and the reference still has to be
    // released.
    ShaderFX* previous = driver.shader;
    driver = TerrainDriver{};
    // The techniques are always the current driver's: they go with its
    // shader and come again from the new one.
    if (&driver == m_pDriver) {
        m_pMainTechnique = nullptr;
        m_pDetailTechnique = nullptr;
    }
    if (previous)
        previous->Release();
    if (!shaderName || !*shaderName)
        return;
    ShaderFX* shader = LoadShaderFX(shaderName, true);
    if (!shader) {
        LogMessage("WARNING: Failed to set landscape shader <%s>", shaderName);
        return;
    }
    driver.shader = shader;
    const auto& conditions = shader->GetConditions();
    const auto variant = conditions.find(RENDER_FLAG_LIGHTMAPED);
    // The lightmapped variant belongs to the shader's own condition table and is not released
    // separately. Without a variant both pointers name the same shader, so LookupShader gives a
    // usable one in either mode.
    driver.lightmapped = variant != conditions.end() && variant->second ? variant->second.Get() : shader;
    for (int32_t i = 0; i < 5; ++i) {
        const int32_t slot = GlobalShaderParams.FindTexture(SLOT_NAMES[i]);
        // A name the global parameters don't know, or a slot outside the texture table, becomes
        // -1. The code that fills the slots tests for a value of at least 0 and passes over such a
        // texture.
        driver.slots[i] = slot >= 0 && slot < ShaderServer::GLOBAL_TEXTURE_COUNT ? slot : -1;
    }
    // Loading into the driver that is not selected leaves the techniques alone; SelectDriver picks
    // them when it becomes current.
    if (&driver == m_pDriver)
        PickTechniques();
}

void LandscapeTerrain::SetConditionKey(uint32_t key, bool lightmapped)
{
    // Setting the same pair again costs nothing, so a caller may set it each frame without
    // repeating the technique lookups.
    if (key == m_dwConditionKey && lightmapped == m_bLightmapped)
        return;
    m_dwConditionKey = key;
    m_bLightmapped = lightmapped;
    PickTechniques();
}

void LandscapeTerrain::SetFogRange(float start, float end)
{
    SetRange(m_afFog, start, end);
}

void LandscapeTerrain::SetDetailRange(float start, float end)
{
    SetRange(m_afDetail, start, end);
}

// Stores one input for the draws that follow; kind decides what value points to. Textures and
// constant arrays are kept as bare pointers and must stay alive until the draws are done. The
// counts and the ambient colour are copied. A matrix is both: its pointer is kept, but the
// transpose is taken now, so changing the matrix later has no effect until it is set again.
void LandscapeTerrain::SetShaderInput(int32_t kind, const void* value)
{
    switch (kind) {
    case TERRAIN_INPUT_SHADOW_MAP_1:
        m_pShadowMap1 = static_cast<Texture*>(const_cast<void*>(value));
        break;
    case TERRAIN_INPUT_SHADOW_MAP_2:
        m_pShadowMap2 = static_cast<Texture*>(const_cast<void*>(value));
        break;
    // The shaders take matrices a column a register: the texture
    // matrices are kept transposed for them.
    case TERRAIN_INPUT_PROJECTION:
        m_pProjection = static_cast<const Matrix*>(value);
        if (m_pProjection)
            m_pProjection->GetTranspose(m_ProjectionT);
        break;
    case TERRAIN_INPUT_PROJECTION_2:
        m_pProjection2 = static_cast<const Matrix*>(value);
        if (m_pProjection2)
            m_pProjection2->GetTranspose(m_Projection2T);
        break;
    case TERRAIN_INPUT_VS_COUNT:
        m_nVSConstants = value ? *static_cast<const int32_t*>(value) : 0;
        break;
    case TERRAIN_INPUT_PS_COUNT:
        m_nPSConstants = value ? *static_cast<const int32_t*>(value) : 0;
        break;
    case TERRAIN_INPUT_VS_CONSTANTS:
        m_pVSConstants = static_cast<const float*>(value);
        break;
    case TERRAIN_INPUT_PS_CONSTANTS:
        m_pPSConstants = static_cast<const float*>(value);
        break;
    case TERRAIN_INPUT_AMBIENT:
        // Null leaves the last ambient colour in place, unlike the counts, which null sets to
        // zero.
        if (value)
            std::memcpy(m_afAmbient, value, sizeof(m_afAmbient));
        break;
    case TERRAIN_INPUT_LIGHTMAP:
        // The lightmap goes straight into texture 2 of each mesh material, from where
        // SetMaterialTextures hands it to the "lightmap" slot. Materials that come into the mesh
        // afterwards don't get it until the input is set again.
        m_pLightmap = static_cast<Texture*>(const_cast<void*>(value));
        if (m_pMesh)
            for (int32_t i = 0; i < m_pMesh->GetMaterialCount(); ++i)
                m_pMesh->GetMaterial(i)->textures[2] = m_pLightmap;
        break;
    default:
        break;
    }
}

// Gives back the pointers as they were set, so a matrix comes back as the caller's own and not as
// the transposed copy. The two counts come back as addresses of the members, to be read as
// int32_t. The ambient colour has no case here and gives null.
const void* LandscapeTerrain::GetShaderInput(int32_t kind) const
{
    switch (kind) {
    case TERRAIN_INPUT_SHADOW_MAP_1:
        return m_pShadowMap1;
    case TERRAIN_INPUT_SHADOW_MAP_2:
        return m_pShadowMap2;
    case TERRAIN_INPUT_PROJECTION:
        return m_pProjection;
    case TERRAIN_INPUT_PROJECTION_2:
        return m_pProjection2;
    case TERRAIN_INPUT_VS_COUNT:
        return &m_nVSConstants;
    case TERRAIN_INPUT_PS_COUNT:
        return &m_nPSConstants;
    case TERRAIN_INPUT_VS_CONSTANTS:
        return m_pVSConstants;
    case TERRAIN_INPUT_PS_CONSTANTS:
        return m_pPSConstants;
    case TERRAIN_INPUT_LIGHTMAP:
        return m_pLightmap;
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// The level-of-detail walk and the frame's lists

void LandscapeTerrain::SelectLevels(Camera* camera)
{
    // Reset before the early return, so that without a mesh or a camera the list is empty and the
    // draws have nothing to do.
    m_nVisible = 0;
    m_nCulled = 0;
    if (!m_pMesh || !camera)
        return;
    const bool dynamic = m_pDynamicVertices != nullptr;
    // Level 0 is the finest. With land_maxlod at 5 and a mesh of 4 levels the coarsest level
    // allowed is 3; a negative setting ends up as 0 below.
    int32_t maxLevel = std::min(land_maxlod.GetInt(), m_pMesh->GetLevelCount() - 1);
    // Static buffers of the finest level alone draw that level.
    if (maxLevel < 0 || m_pMesh->GetLevelCount() == 1 || (m_apStaticVertices && !m_bStaticLevels))
        maxLevel = 0;
    const float unit = land_loddist.GetFloat();
    // A distance unit of zero or less gives 0 here, which turns the distance test off below and
    // draws each leaf at level 0.
    const float inverseUnitSq = unit > 0.0f ? 1.0f / (unit * unit) : 0.0f;
    const Vec3 eye = camera->m_vPosition;
    // The frame's vertices (dynamic mode) and indices must fit their pools,
    // and the vertices of the one dynamic buffer 16-bit indices.
    int32_t vertexRoom = TERRAIN_DYNAMIC_VERTICES;
    if (dynamic && m_pVertexFormat)
        vertexRoom = std::min(vertexRoom, m_pDynamicVertices->GetVertexPool()->GetSize() / m_pVertexFormat->GetStride());
    // Without an index range there is no pool to measure, so the index limit is put out of reach.
    const int32_t indexRoom = m_pIndexRange ? m_pIndexRange->GetIndexPool()->GetSize() : INT32_MAX;
    int32_t vertices = 0;
    int32_t indices = 0;
    m_pMesh->Walk([&](QuadTreeMeshNode* node) {
        // The box test comes first, for inner nodes as well as leaves, so m_nCulled counts
        // rejected nodes of both kinds and not just leaves.
        if (!camera->IsBoxVisible(node->box, nullptr)) {
            ++m_nCulled;
            return false;
        }
        if (!node->IsLeaf())
            return true;
        int32_t level = 0;
        if (maxLevel > 0 && inverseUnitSq > 0.0f) {
            const Vec3 d{(node->box.min.x + node->box.max.x) * 0.5f - eye.x,
                         (node->box.min.y + node->box.max.y) * 0.5f - eye.y,
                         (node->box.min.z + node->box.max.z) * 0.5f - eye.z};
            // The squared distance in units is used directly as the level, which saves a square
            // root and makes the steps uneven: level n begins at unit * sqrt(n). With a unit of
            // 100, a box centre 90 away gives 0.81 and level 0, 150 away gives 2.25 and level 2.
            const float q = (d.x * d.x + d.y * d.y + d.z * d.z) * inverseUnitSq;
            // The comparison is made as floats before the cast, because a very far leaf could give
            // a number that doesn't fit an int32_t.
            level = q < static_cast<float>(maxLevel) ? static_cast<int32_t>(q) : maxLevel;
        }
        // A leaf with fewer levels than the mesh takes its coarsest.
        while (level > 0 && !node->levels[level])
            --level;
        QuadTreeLeafMesh* record = node->levels[level];
        // The loop above stops at level 0 without testing it, so a leaf that has no record there
        // either is left out.
        if (!record)
            return false;
        if (m_nVisible == TERRAIN_MAX_VISIBLE) {
            LogOnce(m_bWarnedVisible, "WARNING: More than 512 terrain leaves visible, the rest are not drawn");
            return false;
        }
        if ((dynamic && vertices + record->vertexCount > vertexRoom) || indices + 3 * record->triangleCount > indexRoom) {
            if (!m_bWarnedVertices) {
                m_bWarnedVertices = true;
                LogMessage("WARNING: More terrain visible than a frame's buffers hold (%d vertices, %d indices), the "
                           "further leaves are not drawn",
                           vertexRoom, indexRoom);
            }
            return false;
        }
        vertices += record->vertexCount;
        indices += 3 * record->triangleCount;
        // DrawLeafPass reads the chosen record back from the node, so a light pass draws the same
        // level as the main draw.
        node->current = record;
        // Marks the record as not yet copied into the frame's indices; FillIndices tests for this
        // value.
        record->firstIndex = -1;
        m_aVisible[m_nVisible++] = TerrainVisibleLeaf{record, node, 0, -1, 0, nullptr};
        return true;
    });
}

// Sorts the leaves chosen by SelectLevels onto two paths. Plain leaves are linked into one batch
// per draw buffer and material, to be drawn in a single call each. Leaves with a key of their own,
// and special leaves while l_detailmap_optimize is on, become separate entries, one per group,
// each with its own technique. The entries keep the technique pointers found here until the next
// rebuild.
void LandscapeTerrain::BuildLists(Camera* camera)
{
    for (int32_t b = 0; b < m_nDrawBuffers; ++b) {
        // Only buffers that got groups last time have batches to clear; in the others nothing was
        // linked, so their batches are still as the last reset left them.
        TerrainDrawBuffer& buffer = m_aDrawBuffers[b];
        if (buffer.groups > 0)
            for (int32_t m = 0; m < m_nMaterials; ++m) {
                TerrainMaterialBatch& batch = buffer.batches[m];
                // A start above any 16-bit vertex number, so the first std::min below takes the
                // record's own start.
                batch.firstVertex = 1000000;
                batch.vertexSpan = 0;
                batch.triangleCount = 0;
                batch.firstIndex = 0;
                batch.head = nullptr;
                // The tail points at the place where the next link goes. Starting it at head lets
                // the first link be appended like all later ones, without a special case, and
                // keeps the links in the order they were added.
                batch.tail = &batch.head;
            }
        buffer.groups = 0;
        buffer.deferredCount = 0;
    }
    m_nEntries = 0;
    m_nLinks = 0;
    m_nVisibleVertices = 0;
    m_nVisibleTriangles = 0;

    const bool dynamic = m_pDynamicVertices != nullptr;
    const bool optimize = l_detailmap_optimize.GetBool();
    const float reach = m_afDetail[1];
    const Vec3 eye = camera ? camera->m_vPosition : Vec3{0.0f, 0.0f, 0.0f};
    ShaderFX* shader = LookupShader();
    for (int32_t i = 0; i < m_nVisible; ++i) {
        TerrainVisibleLeaf& visible = m_aVisible[i];
        QuadTreeLeafMesh* record = visible.record;
        if (dynamic) {
            // In dynamic mode the records lie one after the other in buffer 0, in the order of the
            // visible list: after leaves of 81 and 45 vertices the third starts at 126.
            // FillVertices writes to these places. In static mode the record keeps the place it
            // already has.
            record->firstVertexInBuffer = m_nVisibleVertices;
            record->drawBuffer = 0;
        }
        m_nVisibleVertices += record->vertexCount;
        m_nVisibleTriangles += record->triangleCount;
        TerrainDrawBuffer* buffer = &m_aDrawBuffers[record->drawBuffer < m_nDrawBuffers ? record->drawBuffer : 0];
        const bool ownKey = visible.ownKeyFlag > 0;

        // A special leaf goes into the batches too once the optimisation is off; its detail
        // materials are then drawn by the deferred round of DrawBatches instead of by distance.
        if (!ownKey && (!record->special || !optimize)) {
            for (int32_t g = 0; g < record->groupCount; ++g) {
                if (m_nLinks == TERRAIN_MAX_LINKS) {
                    LogOnce(m_bWarnedLinks, "WARNING: More than 1024 terrain groups batched, the rest are not drawn");
                    break;
                }
                LeafMeshGroup* group = &record->groups[g];
                TerrainMaterialBatch& batch = buffer->batches[group->materialIndex];
                TerrainBatchLink* link = &m_aLinks[m_nLinks++];
                *link = TerrainBatchLink{record, group, &visible, nullptr};
                *batch.tail = link;
                batch.tail = &link->next;
                // The end has to be worked out before firstVertex moves. A batch at 100 with span
                // 50 ends at 150; adding a record at 40 with 30 vertices keeps the end at 150,
                // moves the start to 40 and makes the span 110.
                const int32_t end = std::max(batch.vertexSpan > 0 ? batch.firstVertex + batch.vertexSpan : 0,
                                             record->firstVertexInBuffer + record->vertexCount);
                batch.firstVertex = std::min(batch.firstVertex, record->firstVertexInBuffer);
                batch.vertexSpan = end - batch.firstVertex;
                ++buffer->groups;
            }
            continue;
        }

        ShaderFXRenderPass* technique = ownKey ? FindTerrainTechnique(shader, visible.ownKey) : m_pMainTechnique;
        const uint32_t key = ownKey ? visible.ownKey : m_dwConditionKey;
        const BoundingBox& box = static_cast<QuadTreeMeshNode*>(visible.leaf)->box;
        // True when the leaf's box touches the cube of half size reach around the eye, reach being
        // the end of the detail range. With a reach of 50 and the eye at x = 0, a box from x = 60
        // to 80 is out and one from 40 to 80 may be in. Beyond it the leaf is drawn without the
        // detail technique.
        const bool near = record->special && box.min.x <= eye.x + reach && box.max.x >= eye.x - reach &&
                          box.min.y <= eye.y + reach && box.max.y >= eye.y - reach && box.min.z <= eye.z + reach &&
                          box.max.z >= eye.z - reach;
        ShaderFXRenderPass* detail = near ? FindTerrainTechnique(shader, key | TERRAIN_DETAIL_KEY) : nullptr;
        for (int32_t g = 0; g < record->groupCount; ++g) {
            if (m_nEntries == TERRAIN_MAX_ENTRIES) {
                LogOnce(m_bWarnedEntries, "WARNING: More than 1024 terrain draw entries, the rest are not drawn");
                break;
            }
            LeafMeshGroup* group = &record->groups[g];
            // Decided for each group: within a near leaf only the groups whose material has the
            // detail flag take the detail technique, the others stay with the plain one.
            const bool useDetail = detail && (group->material->flags & TERRAIN_MATERIAL_DETAIL);
            m_aEntries[m_nEntries] = TerrainDrawEntry{record, group, &visible, useDetail ? detail : technique, buffer};
            m_awEntryOrder[m_nEntries] = static_cast<uint16_t>(m_nEntries);
            ++m_nEntries;
        }
        // Leaves without a key of their own share the current vertex constants. A leaf with its
        // own key keeps the ones already stored with it, and DrawEntries switches between them.
        if (!ownKey) {
            visible.constantCount = m_nVSConstants;
            visible.constants = m_pVSConstants;
        }
    }
    // Entries of one technique next to each other, each technique's in the
    // order they were added (the order is the entries' indices, so the
    // index breaks ties: std::stable_sort would take a buffer every frame).
    std::sort(m_awEntryOrder, m_awEntryOrder + m_nEntries, [this](uint16_t a, uint16_t b) {
        const ShaderFXRenderPass* first = m_aEntries[a].technique;
        const ShaderFXRenderPass* second = m_aEntries[b].technique;
        // std::less gives a total order for pointers to unrelated objects, which the built-in
        // comparison doesn't promise and std::sort needs.
        return first != second ? std::less<const ShaderFXRenderPass*>()(first, second) : a < b;
    });
}

// Writes the visible records into the dynamic buffer at the places BuildLists gave them. Static
// mode and an empty frame have nothing to write and count as success. A failed lock returns false,
// which leaves the frame not ready, so nothing is drawn from it.
bool LandscapeTerrain::FillVertices()
{
    if (!m_pDynamicVertices || m_nVisibleVertices == 0)
        return true;
    const int32_t stride = m_pVertexFormat->GetStride();
    m_pDynamicVertices->m_iStride = stride;
    m_pDynamicVertices->m_iCount = m_nVisibleVertices;
    VertexPool* pool = m_pDynamicVertices->GetVertexPool();
    auto* data = static_cast<uint8_t*>(pool->Lock(m_pDynamicVertices));
    if (!data)
        return false;
    for (int32_t i = 0; i < m_nVisible; ++i) {
        QuadTreeLeafMesh* record = m_aVisible[i].record;
        FillTerrainVertices(*record, stride,
                            data + static_cast<size_t>(record->firstVertexInBuffer) * static_cast<size_t>(stride));
        // The record's absolute place in the pool, taken after the lock. DrawGroup uses it as base
        // vertex with the record's own indices, while batches use the buffer's first vertex and
        // carry the offset in their indices.
        record->firstVertexInPool = m_pDynamicVertices->m_iFirstVertex + record->firstVertexInBuffer;
    }
    pool->Unlock(m_pDynamicVertices);
    return true;
}

// Writes the batches' indices first and the entries' after them into one range. The order of the
// batches is buffer, then material, then link, so each batch is one unbroken run that a single
// call can draw. PrepareFrame may run this a second time on the same lists.
bool LandscapeTerrain::FillIndices()
{
    // Room for the triangles of all visible records. A record goes either into batches or into
    // entries, so it isn't counted twice.
    const int32_t count = 3 * m_nVisibleTriangles;
    if (count == 0) {
        m_bIndexDataStale = false;
        return true;
    }
    m_pIndexRange->m_iCount = count;
    IndexPool* pool = m_pIndexRange->GetIndexPool();
    uint16_t* data = pool->Lock(m_pIndexRange);
    if (!data)
        return false;
    int32_t running = 0;
    for (int32_t b = 0; b < m_nDrawBuffers; ++b) {
        TerrainDrawBuffer& buffer = m_aDrawBuffers[b];
        if (buffer.groups == 0)
            continue;
        for (int32_t m = 0; m < m_nMaterials; ++m) {
            TerrainMaterialBatch& batch = buffer.batches[m];
            if (!batch.head)
                continue;
            batch.firstIndex = running;
            for (TerrainBatchLink* link = batch.head; link; link = link->next) {
                const uint16_t* source = link->record->indices + 3 * link->group->firstTriangle;
                const int32_t n = 3 * link->group->triangleCount;
                const auto base = static_cast<uint16_t>(link->record->firstVertexInBuffer);
                for (int32_t k = 0; k < n; ++k)
                    data[running++] = static_cast<uint16_t>(source[k] + base);
                batch.triangleCount += link->group->triangleCount;
            }
        }
    }
    for (int32_t i = 0; i < m_nEntries; ++i) {
        QuadTreeLeafMesh* record = m_aEntries[i].record;
        // Several entries can belong to one record, one per group. The first copies the whole
        // record and the others find firstIndex set and share it.
        if (record->firstIndex != -1)
            continue;
        record->firstIndex = running;
        // Six bytes a triangle, three 16-bit indices, copied unchanged because DrawGroup puts the
        // record's place into the base vertex. A record of 128 triangles takes 768 bytes and moves
        // running by 384.
        std::memcpy(data + running, record->indices, static_cast<size_t>(record->triangleCount) * 6);
        running += 3 * record->triangleCount;
    }
    pool->Unlock(m_pIndexRange);
    m_bIndexDataStale = false;
    return true;
}

// With rebuild the lists, vertices and indices are made anew from the visible leaves; without it
// the last frame's are used again. Once a fill has failed the frame stays unready, and calls
// without rebuild return false until a rebuild succeeds.
bool LandscapeTerrain::PrepareFrame(Camera* camera, bool rebuild)
{
    if (rebuild) {
        BuildLists(camera);
        m_bFrameReady = FillVertices() && FillIndices();
    } else if (m_bFrameReady && m_bIndexDataStale) {
        // A light pass wrote over the frame's indices: write them again.
        for (int32_t i = 0; i < m_nEntries; ++i)
            m_aEntries[i].record->firstIndex = -1;
        // FillIndices adds to the batches' triangle counts, so without this reset a second fill
        // would double them. The links and the vertex ranges are still good and stay.
        for (int32_t b = 0; b < m_nDrawBuffers; ++b)
            for (int32_t m = 0; m < m_nMaterials; ++m)
                m_aDrawBuffers[b].batches[m].triangleCount = 0;
        m_bFrameReady = FillIndices();
    }
    return m_bFrameReady;
}

// ---------------------------------------------------------------------------
// Drawing

void LandscapeTerrain::BeginDraw(Camera* camera)
{
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server->GetDevice();
    m_pCamera = camera;
    server->SetVertexFormat(m_pVertexFormat);
    server->SetLighting(false);
    // The fixed-function driver's passes draw through the device transforms.
    server->SetTransform(D3DTS_WORLD, nullptr);
    server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(camera->m_View.m));
    server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera->m_Projection.m));
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    server->SetIndices(m_pIndexRange->GetIndexPool()->GetBuffer());
    Matrix viewProjection;
    camera->m_View.Multiply(viewProjection, camera->m_Projection);
    viewProjection.GetTranspose(m_TransformT);
    camera->m_View.GetTranspose(m_ViewT);
    m_afCamera[0] = camera->m_vPosition.x;
    m_afCamera[1] = camera->m_vPosition.y;
    m_afCamera[2] = camera->m_vPosition.z;
    m_afCamera[3] = 1.0f;
    // The shadow maps are the same for the whole draw, so they go into their slots once here; the
    // material textures change from draw to draw and are set in SetMaterialTextures.
    if (Texture** slots = ShaderServer::GlobalTextures()) {
        if (m_pDriver->slots[SLOT_SHADOW_MAP_1] >= 0)
            slots[m_pDriver->slots[SLOT_SHADOW_MAP_1]] = m_pShadowMap1;
        if (m_pDriver->slots[SLOT_SHADOW_MAP_2] >= 0)
            slots[m_pDriver->slots[SLOT_SHADOW_MAP_2]] = m_pShadowMap2;
    }
    // Forces the first BindBuffer to set the stream, whatever an earlier draw left on the device.
    m_pBoundBuffer = nullptr;
    m_bZeroProjection = false;
}

void LandscapeTerrain::BindBuffer(TerrainDrawBuffer* buffer)
{
    if (buffer == m_pBoundBuffer)
        return;
    m_pBoundBuffer = buffer;
    // The stream covers the whole pool from offset 0; where a buffer or record starts in it is
    // left to the base vertex of each draw call.
    GetRenderServer()->SetStreamSource(0, buffer->vertices->GetVertexPool()->GetBuffer(), 0,
                                       static_cast<uint32_t>(m_pVertexFormat->GetStride()));
}

// Puts the material's three textures into the driver's global slots and has the current block bind
// them. The block is the one SetPassConstants stored, so that has to run first in each pass.
void LandscapeTerrain::SetMaterialTextures(const TerrainMaterial* material)
{
    Texture** slots = ShaderServer::GlobalTextures();
    if (!slots)
        return;
    for (int32_t i = 0; i < 3; ++i)
        if (m_pDriver->slots[SLOT_DIFFUSE + i] >= 0)
            slots[m_pDriver->slots[SLOT_DIFFUSE + i]] = material->textures[i];
    m_pBlock->BindTextures(false);
}

void LandscapeTerrain::SetPassConstants(RenderStateBlock* block, bool main)
{
    IDirect3DDevice9* device = ShaderServer::Device();
    m_pBlock = block;
    // The projection register gets the real matrix below in the main draw, so the note of what it
    // holds goes back to "not zero" with each pass.
    m_bZeroProjection = false;
    if (VertexShader* vs = block->GetVertexShader()) {
        SetVS(device, vs, VSREG_FOG_PARAMETERS, m_afFog, 1);
        SetVS(device, vs, VSREG_CAMERA_VIEW_PROJ, m_TransformT.m, 4);
        SetVS(device, vs, VSREG_CAMERA_POSITION, m_afCamera, 1);
        // Three registers are enough: in the transpose of a view matrix the fourth row is 0, 0, 0,
        // 1.
        SetVS(device, vs, VSREG_CAMERA_VIEW, m_ViewT.m, 3);
        SetVS(device, vs, VSREG_DETAIL_PARAMETERS, m_afDetail, 1);
        if (m_pProjection2)
            SetVS(device, vs, VSREG_PROJECTION2, m_Projection2T.m, 4);
        // Only the main draw sets the first projection here. DrawLeafPass passes false for main
        // and uploads it itself.
        if (m_pProjection && main)
            SetVS(device, vs, VSREG_PROJECTION, m_ProjectionT.m, 4);
    }
    if (PixelShader* ps = block->GetPixelShader()) {
        const uint16_t reg = ps->GetRegister(SHADER_PS_AMBIENT);
        if (reg != SHADER_NO_REGISTER)
            device->SetPixelShaderConstantF(reg, m_afAmbient, 1);
    }
    if (block->GetFlags() & RSB_GLOBAL_VS_CONSTANTS) {
        GlobalVSConstants = ShaderConstantTable{m_pVSConstants, m_nVSConstants};
        block->SetGlobalVSConstants();
    }
    if (block->GetFlags() & RSB_GLOBAL_PS_CONSTANTS) {
        GlobalPSConstants = ShaderConstantTable{m_pPSConstants, m_nPSConstants};
        block->SetGlobalPSConstants();
    }
}

// A material of flag bit 0 draws with a zero matrix in place of the
// projection input.
static void SwitchProjection(IDirect3DDevice9* device, RenderStateBlock* block, bool zero, bool& current,
                             const Matrix* projection, const Matrix& zeroMatrix)
{
    // The flag current follows what the register holds, so neighbouring materials of the same kind
    // upload nothing. Without a projection input the register is left alone.
    if (zero == current || !projection)
        return;
    current = zero;
    if (VertexShader* vs = block->GetVertexShader())
        SetVS(device, vs, VSREG_PROJECTION, zero ? zeroMatrix.m : projection->m, 4);
}

// Runs each pass of the technique over the batches, one draw call per batch. The main draw uses it
// twice: the first round puts materials with the detail flag aside in the buffer's deferred list,
// the second draws just those with the detail technique. With main false nothing is put aside and
// all materials are drawn. A null technique draws nothing.
void LandscapeTerrain::DrawBatches(ShaderFXRenderPass* technique, bool main, bool deferredOnly)
{
    ShaderFXTechnique* current = technique ? technique->GetCurrentTechnique() : nullptr;
    if (!current)
        return;
    IDirect3DDevice9* device = ShaderServer::Device();
    for (int32_t k = 0; k < current->GetPassCount(); ++k) {
        RenderStateBlock* block = current->GetPass(k);
        if (!block)
            continue;
        technique->SetCurrentPass(block);
        block->Apply();
        SetPassConstants(block, main);
        // Starts as the fourth value SetPassConstants has just uploaded, so a vector is sent only
        // when a material differs from it.
        float detail = m_afDetail[3];
        for (int32_t b = 0; b < m_nDrawBuffers; ++b) {
            TerrainDrawBuffer& buffer = m_aDrawBuffers[b];
            if (buffer.groups == 0)
                continue;
            BindBuffer(&buffer);
            const int32_t count = deferredOnly ? buffer.deferredCount : m_nMaterials;
            for (int32_t i = 0; i < count; ++i) {
                const int32_t m = deferredOnly ? buffer.deferred[i] : i;
                const TerrainMaterialBatch& batch = buffer.batches[m];
                if (batch.triangleCount == 0)
                    continue;
                const TerrainMaterial* material = batch.material;
                if (main && !deferredOnly && (material->flags & TERRAIN_MATERIAL_DETAIL)) {
                    // Noted in the first pass only; a technique of several passes would otherwise
                    // list the material once per pass and draw it repeatedly in the second round.
                    if (k == 0)
                        buffer.deferred[buffer.deferredCount++] = static_cast<uint16_t>(m);
                    continue;
                }
                SetMaterialTextures(material);
                if (main)
                    SwitchProjection(device, block, (material->flags & TERRAIN_MATERIAL_NO_PROJECTION) != 0,
                                     m_bZeroProjection, m_pProjection ? &m_ProjectionT : nullptr, m_ZeroMatrix);
                if (deferredOnly && material->detail != detail) {
                    detail = material->detail;
                    const float vector[4] = {m_afDetail[0], m_afDetail[1], m_afDetail[2], detail};
                    if (VertexShader* vs = block->GetVertexShader())
                        SetVS(device, vs, VSREG_DETAIL_PARAMETERS, vector, 1);
                }
                // The index values already contain the record offsets, so the base vertex is just
                // the buffer's start. firstVertex and vertexSpan tell Direct3D the range of
                // vertices the batch can touch, counted from that base.
                device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, buffer.vertices->m_iFirstVertex,
                                             static_cast<UINT>(batch.firstVertex), static_cast<UINT>(batch.vertexSpan),
                                             static_cast<UINT>(m_pIndexRange->m_iStart + batch.firstIndex),
                                             static_cast<UINT>(batch.triangleCount));
            }
        }
    }
    if (RenderStateBlock* restore = technique->GetRestorePass())
        restore->Apply();
}

// Draws one group out of its record's copied indices, which count from the record's first vertex.
// With the index range at 600, the record at 384 and the group at triangle 10, the start index is
// 600 + 384 + 30 = 1014. The record's firstIndex must have been set by FillIndices or
// DrawLeafPass.
void LandscapeTerrain::DrawGroup(const QuadTreeLeafMesh* record, const LeafMeshGroup* group,
                                 TerrainDrawBuffer* buffer)
{
    BindBuffer(buffer);
    ShaderServer::Device()->DrawIndexedPrimitive(
        D3DPT_TRIANGLELIST, record->firstVertexInPool, 0, static_cast<UINT>(record->vertexCount),
        static_cast<UINT>(m_pIndexRange->m_iStart + record->firstIndex + 3 * group->firstTriangle),
        static_cast<UINT>(group->triangleCount));
}

// Draws the entries in runs of one technique, so that passes are applied once per run. That relies
// on the order made by BuildLists. When only is given, it replaces the entries' own techniques and
// the whole list is a single run.
void LandscapeTerrain::DrawEntries(bool main, ShaderFXRenderPass* only)
{
    IDirect3DDevice9* device = ShaderServer::Device();
    int32_t first = 0;
    while (first < m_nEntries) {
        ShaderFXRenderPass* technique = only ? only : GetEntry(first).technique;
        int32_t end = first + 1;
        while (end < m_nEntries && (only || GetEntry(end).technique == technique))
            ++end;
        // A run without a usable technique draws nothing, but first still moves past it, so the
        // loop ends.
        ShaderFXTechnique* current = technique ? technique->GetCurrentTechnique() : nullptr;
        for (int32_t k = 0; current && k < current->GetPassCount(); ++k) {
            RenderStateBlock* block = current->GetPass(k);
            if (!block)
                continue;
            technique->SetCurrentPass(block);
            block->Apply();
            SetPassConstants(block, main);
            VertexShader* vs = block->GetVertexShader();
            // The constants SetPassConstants has just put in place. The entry loop compares
            // pointers against it and switches the table only when a leaf brings a different
            // array.
            const float* constants = m_pVSConstants;
            float detail = m_afDetail[3];
            for (int32_t i = first; i < end; ++i) {
                const TerrainDrawEntry& entry = GetEntry(i);
                const TerrainMaterial* material = entry.group->material;
                SetMaterialTextures(material);
                if (entry.leaf->constants != constants) {
                    constants = entry.leaf->constants;
                    GlobalVSConstants = ShaderConstantTable{constants, entry.leaf->constantCount};
                    if (block->GetFlags() & RSB_GLOBAL_VS_CONSTANTS)
                        block->SetGlobalVSConstants();
                }
                if (vs && material->detail != detail) {
                    detail = material->detail;
                    const float vector[4] = {m_afDetail[0], m_afDetail[1], m_afDetail[2], detail};
                    SetVS(device, vs, VSREG_DETAIL_PARAMETERS, vector, 1);
                }
                if (main)
                    SwitchProjection(device, block, (material->flags & TERRAIN_MATERIAL_NO_PROJECTION) != 0,
                                     m_bZeroProjection, m_pProjection ? &m_ProjectionT : nullptr, m_ZeroMatrix);
                DrawGroup(entry.record, entry.group, entry.buffer);
            }
        }
        if (technique)
            if (RenderStateBlock* restore = technique->GetRestorePass())
                restore->Apply();
        first = end;
    }
}

// Draws a frame in three rounds: plain batches, deferred detail batches, then the separate
// entries. SelectLevels has to fill the visible list first, and a changed list needs rebuild set,
// since the lists, vertices and indices come from it.
void LandscapeTerrain::Draw(Camera* camera, bool rebuild)
{
    const bool able = m_pDriver && m_pDriver->shader && m_pMainTechnique && m_nVisible > 0 && m_nDrawBuffers > 0 &&
                      camera && ShaderServer::Device();
    if (able && PrepareFrame(camera, rebuild)) {
        BeginDraw(camera);
        // DrawBatches appends to the deferred lists, and without a rebuild BuildLists has not
        // emptied them. Left alone they would grow with each draw of the same frame.
        for (int32_t b = 0; b < m_nDrawBuffers; ++b)
            m_aDrawBuffers[b].deferredCount = 0;
        DrawBatches(m_pMainTechnique, true, false);
        bool deferred = false;
        for (int32_t b = 0; b < m_nDrawBuffers; ++b)
            deferred = deferred || m_aDrawBuffers[b].deferredCount > 0;
        if (deferred) {
            m_pBoundBuffer = nullptr;
            DrawBatches(m_pDetailTechnique, true, true);
        }
        m_pBoundBuffer = nullptr;
        DrawEntries(true, nullptr);
        // The global tables only point at arrays owned by the callers, so they are emptied once
        // the draw no longer needs them.
        GlobalVSConstants = ShaderConstantTable();
        GlobalPSConstants = ShaderConstantTable();
    }
    // The shadow maps and projections hold for one Draw and are dropped even when nothing was
    // drawn, so they have to be set again before the next. DrawWithTechnique and DrawLeafPass
    // leave them in place, so calls made ahead of Draw can share them.
    m_pShadowMap1 = nullptr;
    m_pShadowMap2 = nullptr;
    m_pProjection = nullptr;
    m_pProjection2 = nullptr;
}

// Draws all visible terrain with one special technique in place of the materials' and leaves' own.
// The technique comes from the driver's plain shader, not the lightmapped variant; if the index
// has none, the main technique stands in. Detail materials are not deferred, and the first
// projection input is not uploaded.
void LandscapeTerrain::DrawWithTechnique(Camera* camera, int32_t techniqueIndex, bool rebuild)
{
    if (!m_pDriver || !m_pDriver->shader || !m_pMainTechnique || m_nVisible == 0 || m_nDrawBuffers == 0 || !camera ||
        !ShaderServer::Device())
        return;
    ShaderFXRenderPass* technique = m_pDriver->shader->GetSpecialPass(techniqueIndex);
    if (!technique)
        technique = m_pMainTechnique;
    if (!PrepareFrame(camera, rebuild))
        return;
    BeginDraw(camera);
    DrawBatches(technique, false, false);
    m_pBoundBuffer = nullptr;
    DrawEntries(false, technique);
    GlobalVSConstants = ShaderConstantTable();
    GlobalPSConstants = ShaderConstantTable();
}

// Draws the listed leaves again for one pass, such as a light, with the pass's key and constants.
// It uses the records and vertices of the frame already prepared, so it does nothing until a draw
// has made the frame ready. Its indices overwrite the frame's in the same range.
void LandscapeTerrain::DrawLeafPass(const TerrainLeafPass& pass)
{
    if (m_nVisible == 0 || !m_pDriver || !m_pDriver->shader || !m_pMesh || !m_pIndexRange || !m_bFrameReady ||
        !pass.camera || !ShaderServer::Device())
        return;
    ShaderFXRenderPass* technique = FindTerrainTechnique(m_pDriver->shader, pass.key);
    ShaderFXTechnique* current = technique ? technique->GetCurrentTechnique() : nullptr;
    if (!current)
        return;

    int32_t groups = 0;
    int32_t triangles = 0;
    for (int32_t i = 0; i < pass.leafCount; ++i) {
        const auto* node = static_cast<const QuadTreeMeshNode*>(pass.leaves[i]);
        QuadTreeLeafMesh* record = node ? node->current : nullptr;
        // A leaf takes part only when it has a record and carries this pass's stamp; the others in
        // the list are passed over.
        if (!record || node->passStamp != pass.stamp)
            continue;
        // Too many groups drop the whole pass, not just the remainder. This happens before the
        // index range is touched, so the frame's own indices are still good.
        if (groups + record->groupCount > TERRAIN_MAX_LEAF_PASS) {
            LogMessage("WARNING: Max terrain leafs per pass exceeded");
            return;
        }
        // A record whose triangles are not yet in this pass's indices.
        if (std::find(m_apPassRecords, m_apPassRecords + groups, record) == m_apPassRecords + groups)
            triangles += record->triangleCount;
        for (int32_t g = 0; g < record->groupCount; ++g) {
            m_apPassRecords[groups] = record;
            m_apPassGroups[groups] = &record->groups[g];
            m_awPassOrder[groups] = static_cast<uint16_t>(groups);
            ++groups;
        }
    }
    if (groups == 0)
        return;

    m_pIndexRange->m_iCount = 3 * triangles;
    IndexPool* pool = m_pIndexRange->GetIndexPool();
    uint16_t* data = triangles > 0 ? pool->Lock(m_pIndexRange) : nullptr;
    if (!data)
        return;
    // Tells PrepareFrame that the frame's indices are gone, so a later draw without a rebuild
    // writes them again. It is set only after a successful lock, when the overwriting really takes
    // place.
    m_bIndexDataStale = true;
    int32_t running = 0;
    for (int32_t i = 0; i < groups; ++i) {
        QuadTreeLeafMesh* record = m_apPassRecords[i];
        // Copies a record at its first appearance only; its further groups share the same
        // firstIndex. The search covers the slots before i, in step with the count of triangles
        // made while gathering.
        if (i > 0 && std::find(m_apPassRecords, m_apPassRecords + i, record) != m_apPassRecords + i)
            continue;
        record->firstIndex = running;
        std::memcpy(data + running, record->indices, static_cast<size_t>(record->triangleCount) * 6);
        running += 3 * record->triangleCount;
    }
    pool->Unlock(m_pIndexRange);
    // By material, in gathering order within one (a stable order without
    // the stable sort's buffer: the frame allocates nothing).
    std::sort(m_awPassOrder, m_awPassOrder + groups, [this](uint16_t a, uint16_t b) {
        const int32_t ma = m_apPassGroups[a]->materialIndex;
        const int32_t mb = m_apPassGroups[b]->materialIndex;
        return ma != mb ? ma < mb : a < b;
    });

    BeginDraw(pass.camera);
    // Has to follow BeginDraw, which fills m_TransformT from the camera. Only the shader constant
    // is replaced; the device transforms keep the camera's matrices.
    if (pass.viewProjection)
        pass.viewProjection->GetTranspose(m_TransformT);
    for (int32_t k = 0; k < current->GetPassCount(); ++k) {
        RenderStateBlock* block = current->GetPass(k);
        if (!block)
            continue;
        technique->SetCurrentPass(block);
        block->Apply();
        // SetPassConstants reads its constants from the members, so the pass's arrays are put
        // there for that one call and the caller's inputs are put back straight after. Later draws
        // then still see the inputs they were given.
        const float* vsConstants = m_pVSConstants;
        const float* psConstants = m_pPSConstants;
        const int32_t vsCount = m_nVSConstants;
        const int32_t psCount = m_nPSConstants;
        m_pVSConstants = pass.vsConstants;
        m_nVSConstants = pass.vsCount;
        m_pPSConstants = pass.psConstants;
        m_nPSConstants = pass.psCount;
        SetPassConstants(block, false);
        m_pVSConstants = vsConstants;
        m_nVSConstants = vsCount;
        m_pPSConstants = psConstants;
        m_nPSConstants = psCount;
        // SetPassConstants was called with main false and left this register out, so the
        // projection is uploaded here for each pass. The material flag for a zero projection plays
        // no part in this draw.
        if (m_pProjection)
            if (VertexShader* vs = block->GetVertexShader())
                SetVS(ShaderServer::Device(), vs, VSREG_PROJECTION, m_ProjectionT.m, 4);
        for (int32_t i = 0; i < groups; ++i) {
            const uint16_t n = m_awPassOrder[i];
            QuadTreeLeafMesh* record = m_apPassRecords[n];
            SetMaterialTextures(m_apPassGroups[n]->material);
            DrawGroup(record, m_apPassGroups[n],
                      &m_aDrawBuffers[record->drawBuffer < m_nDrawBuffers ? record->drawBuffer : 0]);
        }
    }
    if (RenderStateBlock* restore = technique->GetRestorePass())
        restore->Apply();
    GlobalVSConstants = ShaderConstantTable();
    GlobalPSConstants = ShaderConstantTable();
}

}  // namespace Vask
