// The world's decal pools: the managers it hands to the geometry, the
// blocks of static decal records, the skinned decals and the list of timed
// decals; taking, expiring and the release callbacks that give records back.
#include "TerrainWorld/DecalPass.h"

#include "RenderSystem/IndexPool.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Shader.h"
#include "RenderSystem/Texture.h"
#include "RenderSystem/VertexPool.h"
#include "TerrainWorld/RenderPassResources.h"
#include "TerrainWorld/WorldFrame.h"

#include "Base/Log.h"
#include "Core/Clock.h"
#include "Core/Stream.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <new>

namespace Vask {

// ---------------------------------------------------------------------------
// Skinned decal records

void SkinnedDecal::Reset()
{
    // Reset clears the state of one use but leaves faces, vertices and their capacities alone, so
    // a record that went back to the pool can refill the arrays it already has. FreeArrays gives
    // that memory back.
    manager.Reset();
    m_pNext = m_pPrev = nullptr;
    handle = 0;
    check = -1;
    node = nullptr;
    savedNode = 0;
    meshIndex = 0;
    faceCount = vertexCount = 0;
    boneCount = 0;
    value = 0;
    start = lifetime = lastSeen = 0.0f;
    alpha = 1.0f;
    flags = 0;
    linked = false;
    counted = false;
    aged = false;
}

void SkinnedDecal::FreeArrays()
{
    std::free(faces);
    std::free(vertices);
    faces = nullptr;
    vertices = nullptr;
    // The capacities must fall to zero with the pointers: GrowArrayBy goes by the capacity alone
    // and would otherwise report room in a freed array.
    faceCount = faceCapacity = vertexCount = vertexCapacity = 0;
}

namespace {

// Grows a malloc'ed array to hold count + n elements; false, leaving it as
// it was, when that cannot be had.
template <typename T>
bool GrowArrayBy(T*& data, int32_t count, int32_t& capacity, int32_t n)
{
    // Room is tested by subtraction so that count + n cannot overflow; a negative n is refused
    // too.
    if (n < 0 || count > INT32_MAX - n)
        return false;
    const int32_t need = count + n;
    if (need <= capacity)
        return true;
    // Capacity doubles from 16: from an empty array, a need of 40 goes 16, 32, 64. Above half of
    // INT32_MAX it takes the need itself, since doubling would overflow.
    int32_t grown = capacity > 0 ? capacity : 16;
    while (grown < need)
        grown = grown > INT32_MAX / 2 ? need : grown * 2;
    // The result goes to a local first, because on failure realloc leaves the old block valid and
    // data must keep pointing at it.
    void* block = std::realloc(data, static_cast<size_t>(grown) * sizeof(T));
    if (!block)
        return false;
    data = static_cast<T*>(block);
    capacity = grown;
    return true;
}

}  // namespace

// faceCapacity counts indices, three to a face, while faceCount counts faces: with 2 faces held,
// the new ones start at faces + 6. The caller must fill the slots, which are already counted,
// before the next growth may move the array.
uint16_t* SkinnedDecal::AddFaces(int32_t n)
{
    if (!GrowArrayBy(faces, 3 * faceCount, faceCapacity, 3 * n))
        return nullptr;
    uint16_t* start = faces + 3 * faceCount;
    faceCount += n;
    return start;
}

SkinnedDecalVertex* SkinnedDecal::AddVertices(int32_t n)
{
    if (!GrowArrayBy(vertices, vertexCount, vertexCapacity, n))
        return nullptr;
    SkinnedDecalVertex* start = vertices + vertexCount;
    vertexCount += n;
    return start;
}

// ---------------------------------------------------------------------------
// The pass

DecalPass::DecalPass(DecalHost* host) : m_pHost(host)
{
    m_aDecalBlocks.reserve(DECAL_MAX_BLOCKS);
    // A group for each candidate a projection gathers: the first decal in
    // play (a shot, a kill) finds its scratch made.
    m_aDecalGroups.Reserve(DECAL_MAX_LEAVES + DECAL_MAX_ENTRIES);
}

DecalPass::~DecalPass()
{
    // Decals go back first, while the pools their callbacks push into still exist and the textures
    // their managers point to are still held.
    ReleaseAllDecals();
    for (Texture* texture : m_aDecalTextures)
        if (texture)
            texture->Release();
    ReleaseShader(m_opDecalPixelShader);
    ReleaseShader(m_opDecalVertexShader);
    ReleaseDrawRange(m_opDecalVertices);
    ReleaseDrawRange(m_opDecalIndices);
}

void DecalPass::MakeDrawRanges(RenderServer* server)
{
    MakeDrawRange(m_opDecalVertices, server, VertexRequest{2, 32, 4096},
                  "WARNING: Failed to initialize buffer for decal vertices");
    MakeDrawRange(m_opDecalIndices, server, IndexRequest{2, 12288},
                  "WARNING: Failed to initialize buffer for decal indicies");
}

// ---------------------------------------------------------------------------
// Taking records

DecalManager* DecalPass::TakeDecalManager()
{
    m_decalRecords.Make();
    // With no free manager left, all expired static decals are removed; each manager this empties
    // is released and comes back to the free stack, so the Pop below may succeed. It still yields
    // null when nothing had expired.
    if (m_decalRecords.freeCount == 0)
        ExpireStaticDecals(-1);
    DecalManager* manager = m_decalRecords.Pop();
    if (!manager)
        return nullptr;
    manager->Reset();
    manager->DeleteFunc = &DecalPass::ReleaseStaticDecal;
    manager->DeleteThis = &DecalPass::ReleaseDecalManager;
    manager->user = this;
    return manager;
}

StaticDecal* DecalPass::TakeStaticDecal()
{
    // Two rounds at most. If the blocks are used up, the first round either adds a block, which
    // the second scans first because it sits at the back, or, at DECAL_MAX_BLOCKS, expires up to
    // 16 decals and looks again. When nothing expires there is no point in a second round.
    for (int32_t attempt = 0; attempt < 2; ++attempt) {
        for (int32_t b = static_cast<int32_t>(m_aDecalBlocks.size()) - 1; b >= 0; --b) {
            DecalBlock* block = m_aDecalBlocks[static_cast<size_t>(b)].get();
            if (!block->items) {
                block->Make();
                // The link back to the block is what ReleaseStaticDecal uses to find the free
                // stack a record belongs to, so it is set before any record is handed out.
                for (int32_t i = 0; i < DECAL_BLOCK_RECORDS; ++i)
                    block->items[i].block = block;
            }
            if (StaticDecal* decal = block->Pop()) {
                decal->inUse = true;
                return decal;
            }
        }
        if (static_cast<int32_t>(m_aDecalBlocks.size()) < DECAL_MAX_BLOCKS) {
            m_aDecalBlocks.push_back(std::make_unique<DecalBlock>());
            continue;
        }
        if (attempt == 0 && ExpireStaticDecals(16) == 0)
            break;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Expiry

int32_t DecalPass::ExpireStaticDecals(int32_t count)
{
    const float now = GetTime();
    int32_t removed = 0;
    for (const std::unique_ptr<DecalBlock>& block : m_aDecalBlocks) {
        if (!block->items)
            continue;
        for (int32_t i = 0; i < DECAL_BLOCK_RECORDS; ++i) {
            if (count >= 0 && removed >= count)
                return removed;
            StaticDecal& decal = block->items[i];
            // Free records keep their old times: only decals in a manager
            // can expire.
            if (!decal.inUse || !decal.manager || !(decal.flags & DECAL_TIMED) ||
                !(decal.start + decal.lifetime < now))
                continue;
            // The manager is read before the removal, because ReleaseStaticDecal clears
            // decal.manager. It is needed afterwards to release the manager once its last decal is
            // gone.
            DecalManager* manager = decal.manager;
            manager->RemoveDecal(&decal);
            ++removed;
            if (manager->IsEmpty())
                manager->Release();
        }
    }
    return removed;
}

bool DecalPass::ReclaimSkinnedDecals(int32_t vertices, bool expiredOnly)
{
    const float now = GetTime();
    int32_t sum = 0;
    SkinnedDecal* decal = m_lSkinnedDecals.Head();
    while (decal) {
        // The next link and the vertex count are read before the release, since
        // ReleaseDecalManager resets the record and both become zero.
        SkinnedDecal* next = decal->m_pNext;
        if (!expiredOnly || decal->IsExpired(now)) {
            sum += decal->vertexCount;
            decal->manager.Release();
            if (vertices > 0 && sum >= vertices)
                return true;
        }
        decal = next;
    }
    // For vertices of 0 the walk never stops early and any released vertex counts as success. For
    // 500, releases of 300 and 250 return true above at 550; reaching this line means the list ran
    // out first.
    return vertices < 1 ? sum > 0 : sum >= vertices;
}

void DecalPass::ExpireTimedDecals()
{
    const float now = GetTime();
    // Walking from the end keeps RemoveAt from moving an entry not yet looked at into a place
    // already passed.
    for (int32_t i = m_aTimedDecals.Count() - 1; i >= 0; --i) {
        const TimedDecal& decal = m_aTimedDecals[i];
        if ((decal.desc.flags & DECAL_TIMED) && decal.endTime < now)
            m_aTimedDecals.RemoveAt(i);
    }
    m_iDecalBudget = DECAL_TIMED_BUDGET;
}

// ---------------------------------------------------------------------------
// Release callbacks

void* DecalPass::ReleaseStaticDecal(Decal* record, void* /*pass*/)
{
    auto* decal = static_cast<StaticDecal*>(record);
    DecalBlock* block = decal->block;
    VASK_ASSERT(block && block->Owns(decal));
    // A record given back twice would sit twice on the free stack and be
    // handed out to two managers.
    if (!decal->inUse) {
        LogMessage("WARNING: Decal record released twice");
        return nullptr;
    }
    // Clearing inUse and manager makes ExpireStaticDecals pass over the record while it is free,
    // although its flags and times still look expired.
    decal->inUse = false;
    decal->manager = nullptr;
    VASK_ASSERT(block->freeCount < DECAL_BLOCK_RECORDS);
    block->Push(decal);
    return nullptr;
}

void DecalPass::ReleaseDecalManager(DecalManager* manager, void* context)
{
    auto* world = static_cast<DecalPass*>(context);
    // The tag tells a manager embedded in a SkinnedDecal from one of m_decalRecords, and so which
    // pool it returns to. It must be read before any Reset.
    if (manager->ownerKind == SKINNED_DECAL_TAG) {
        // The manager is the first member of its skinned decal.
        auto* decal = reinterpret_cast<SkinnedDecal*>(reinterpret_cast<char*>(manager) -
                                                      offsetof(SkinnedDecal, manager));
        // Unlinking and the vertex total come before Reset, which clears linked, counted and
        // vertexCount. Either flag may be unset when a decal is given up before it was listed or
        // counted.
        if (decal->linked)
            world->m_lSkinnedDecals.Remove(decal);
        if (decal->counted)
            world->m_nSkinnedDecalVertices -= decal->vertexCount;
        decal->Reset();
        world->m_skinnedDecalPool.Return(decal);
        return;
    }
    VASK_ASSERT(world->m_decalRecords.Owns(manager));
    manager->Reset();
    VASK_ASSERT(world->m_decalRecords.freeCount < DECAL_MANAGER_RECORDS);
    world->m_decalRecords.Push(manager);
}

SkinnedDecal* DecalPass::TakeSkinnedDecal()
{
    SkinnedDecal* decal = m_skinnedDecalPool.Take();
    if (!decal)
        return nullptr;
    // The record comes out neither linked nor counted: whoever takes it must add it to
    // m_lSkinnedDecals and the vertex total and set those flags, or its release will leave both
    // untouched.
    decal->Reset();
    decal->handle = NewSerialId();
    decal->manager.ownerKind = SKINNED_DECAL_TAG;
    decal->manager.DeleteThis = &DecalPass::ReleaseDecalManager;
    decal->manager.user = this;
    return decal;
}

SkinnedDecal* DecalPass::FindSkinnedDecal(uint32_t handle)
{
    for (SkinnedDecal* decal = m_lSkinnedDecals.Head(); decal; decal = decal->m_pNext)
        if (decal->handle == handle)
            return decal;
    return nullptr;
}

void DecalPass::ReleaseAllDecals()
{
    // Managers of the geometry first (they give their records back), then
    // the skinned decals, so that no owner keeps a link into the pools.
    if (m_decalRecords.items)
        for (int32_t i = 0; i < DECAL_MANAGER_RECORDS; ++i)
            if (m_decalRecords.items[i].DeleteThis)
                m_decalRecords.items[i].Release();
    // The loop ends only because each release takes the head off the list, which
    // ReleaseDecalManager does just for decals with linked set.
    while (SkinnedDecal* decal = m_lSkinnedDecals.Head())
        decal->manager.Release();
    m_aTimedDecals.Clear();
    m_iDecalBudget = DECAL_TIMED_BUDGET;
}

Texture* DecalPass::FindDecalTexture(const char* name)
{
    if (!name || !*name)
        return nullptr;
    for (Texture* texture : m_aDecalTextures)
        if (texture && strcasecmp(texture->GetName().c_str(), name) == 0)
            return texture;
    // Only a successful load is kept, so a name that fails is tried again at each call. The
    // reference stays with m_aDecalTextures until the destructor; callers get a plain pointer.
    RenderServer* server = GetRenderServer();
    Texture* texture = server ? server->LoadTexture(name) : nullptr;
    if (texture)
        m_aDecalTextures.Add(texture);
    return texture;
}

bool DecalPass::MakeDecalShaders()
{
    if (!m_opDecalPixelShader && !(m_opDecalPixelShader = LoadPixelShader("ps:DecalProject.psh"))) {
        LogMessage("WARNING: Decal project pixel shader not found..");
        return false;
    }
    if (!m_opDecalVertexShader && !(m_opDecalVertexShader = LoadVertexShader("vs:DecalProjectSkinned2.vsh"))) {
        LogMessage("WARNING: Decal project vertex shader not found..");
        return false;
    }
    RenderServer* server = GetRenderServer();
    return server && server->FindVertexFormat(22) != nullptr;
}

bool DecalPass::EnsureDecalShaders()
{
    // One failure is final for this pass: the missing flag stops later calls from repeating the
    // loads and their warnings.
    if (m_bDecalShadersMissing)
        return false;
    if (!m_bDecalShadersReady && !(m_bDecalShadersReady = MakeDecalShaders()))
        m_bDecalShadersMissing = true;
    return m_bDecalShadersReady;
}

void DecalPass::RebaseDecalTimes(float now)
{
    for (SkinnedDecal* decal = m_lSkinnedDecals.Head(); decal; decal = decal->m_pNext)
        if (decal->aged) {
            // While aged is set, start holds an age: an age of 5 at time 100 becomes a start of
            // 95. Clearing the flag keeps a second call from turning it back.
            decal->start = now - decal->start;
            decal->aged = false;
        }
}

}  // namespace Vask
