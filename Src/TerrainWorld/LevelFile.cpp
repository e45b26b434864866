/*
 * Loads a level's geometry from a file of tagged chunks into a TerrainWorld, then draws the loaded
 * scene once ahead of use. LoadLevelFile opens the file and LoadLevelStream walks it: a table
 * picks the store for each known tag, and other tags go to the listener. Each store reads its
 * payload through an SwdReader, whose failure sticks. A small registry, shared by all worlds,
 * remembers who holds which file, so a later load of the same file can find the earlier world.
 * After a successful load DrawSceneAhead borrows the frame's lists and state for its draws and
 * puts them back.
 */
#include "TerrainWorld/LevelFile.h"

#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/VScript.h"
#include "Core/VScriptMemoryStream.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/Texture.h"
#include "TerrainWorld/Brush.h"
#include "TerrainWorld/RenderPassResources.h"
#include "TerrainWorld/TerrainWorld.h"
#include "World/Camera.h"
#include "World/LevelFileListener.h"
#include "World/ModelNode.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace Vask {

// ---------------------------------------------------------------------------
// SwdReader

bool SwdReader::Bytes(void* out, uint64_t n)
{
    // Failure is sticky: once one read overruns, later reads give zeros even if they would fit, so
    // a store can read a whole record and test Ok() once at the end.
    if (m_bFailed || !m_cursor.Read(out, n)) {
        m_bFailed = true;
        // The whole output is cleared, so callers such as U16 may leave their buffers
        // uninitialised and still get 0 on failure.
        std::memset(out, 0, static_cast<size_t>(n));
        return false;
    }
    return true;
}

uint8_t SwdReader::U8()
{
    uint8_t b = 0;
    Bytes(&b, 1);
    return b;
}

uint16_t SwdReader::U16()
{
    uint8_t b[2];
    Bytes(b, 2);
    // Built from single bytes, so the result does not depend on the host's byte order: 34 12 in
    // the file gives 0x1234.
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t SwdReader::U32()
{
    uint8_t b[4];
    Bytes(b, 4);
    // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a top byte of
    // 0x80 or more would be shifted into the sign bit.
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

float SwdReader::F32()
{
    const uint32_t bits = U32();
    float f;
    // The bits are copied rather than converted: 0x3F800000 becomes 1.0f. Going through memcpy
    // also avoids reading an integer through a float pointer.
    std::memcpy(&f, &bits, 4);
    return f;
}

Vec3 SwdReader::V3()
{
    // Separate statements keep the reads in file order. If the chunk ends after x, then y and z
    // are 0 and the reader is failed.
    const float x = F32();
    const float y = F32();
    const float z = F32();
    return Vec3{x, y, z};
}

BoundingBox SwdReader::Box()
{
    const Vec3 min = V3();
    const Vec3 max = V3();
    return BoundingBox{min, max};
}

bool SwdReader::Skip(uint64_t n)
{
    if (m_bFailed || !m_cursor.Skip(n))
        m_bFailed = true;
    return !m_bFailed;
}

bool SwdReader::SkipRecords(uint32_t count, uint64_t size)
{
    // Expect goes first, so a count the chunk cannot hold fails before the product is formed. The
    // product is 64 bits wide because size is.
    return Expect(count, size) && Skip(count * size);
}

bool SwdReader::Expect(uint64_t count, uint64_t size)
{
    if (m_bFailed || !m_cursor.Fits(count, size))
        m_bFailed = true;
    return !m_bFailed;
}

// The cut to bufferSize shortens only what is kept, never what is consumed. With bufferSize 32 and
// a length of 40, 31 characters are kept and all 40 bytes skipped; a zero at index 5 cuts the text
// to 5. bufferSize must be at least 1, since bufferSize - 1 becomes an unsigned size.
void SwdReader::ShortString(String& out, int32_t bufferSize)
{
    out = "";
    const uint16_t length = U16();
    if (!Expect(length, 1))
        return;
    const char* text = reinterpret_cast<const char*>(m_cursor.Position());
    size_t kept = length < bufferSize ? length : static_cast<size_t>(bufferSize - 1);
    const void* nul = std::memchr(text, 0, kept);
    if (nul)
        kept = static_cast<size_t>(static_cast<const char*>(nul) - text);
    // The text lies inside the payload and need not end in a zero, so a terminated copy is made
    // before c_str() is used.
    out = std::string(text, kept).c_str();
    Skip(length);
}

// The caller receives the reference and must release it. A texture that loads but is of another
// kind is released here, so null is the only failure a caller has to handle.
Texture* LoadVolumeTexture(const char* name)
{
    constexpr int32_t TEXTURE_KIND_VOLUME = 5;
    String full = name;
    full += "<volume=true,mips=none>";
    RenderServer* server = GetRenderServer();
    Texture* texture = server ? server->LoadTexture(full.c_str()) : nullptr;
    if (texture && texture->GetKind() != TEXTURE_KIND_VOLUME) {
        texture->Release();
        texture = nullptr;
    }
    return texture;
}

// ---------------------------------------------------------------------------
// What the loader keeps

void LevelFileState::Clear()
{
    // Both references go before env is overwritten, since the assignment below drops the pointers.
    // As it leaves them null, Clear can run again, as it does from the destructor, without a
    // second release.
    for (Texture* texture : {env.tableTexture, env.terrainLightmap})
        if (texture)
            texture->Release();
    env = LevelEnvironment{};
    memberships.Clear();
    blockerIds.Clear();
    portalBlockers = false;
    portalScratch.reset();
    portalScratchCount = 0;
    colourFilterWanted = false;
    tableFilterWanted = false;
}

// ---------------------------------------------------------------------------
// The registry of loaded worlds

namespace {

// The first g_nLoadedWorlds slots are filled without gaps and the rest are null. The registry does
// not own the worlds, so a world has to be unregistered before it goes.
TerrainWorld* g_apLoadedWorlds[LOADED_WORLDS_MAX] = {};
int32_t g_nLoadedWorlds = 0;
TerrainWorld* g_pEarlierWorld = nullptr;

// Finds the earlier world of the same file (names compared without case).
void FindEarlierWorld(const char* path)
{
    // Cleared first, so a load that finds no match does not keep the answer of the load before it.
    g_pEarlierWorld = nullptr;
    for (int32_t i = 0; i < g_nLoadedWorlds; ++i) {
        if (g_apLoadedWorlds[i]->m_sLevelFile.EqualsNoCase(path)) {
            g_pEarlierWorld = g_apLoadedWorlds[i];
            return;
        }
    }
}

}  // namespace

// Registering twice is harmless: the world keeps its slot, and its file name is read from the
// world itself at search time. When the table is full the world still loads, but later loads
// cannot find it.
void RegisterLoadedWorld(TerrainWorld* world)
{
    for (int32_t i = 0; i < g_nLoadedWorlds; ++i)
        if (g_apLoadedWorlds[i] == world)
            return;
    if (g_nLoadedWorlds == LOADED_WORLDS_MAX) {
        LogMessage("WARNING: More than %d worlds hold level files; <%s> shares nothing", LOADED_WORLDS_MAX,
                   world->m_sLevelFile.c_str());
        return;
    }
    g_apLoadedWorlds[g_nLoadedWorlds++] = world;
}

void UnregisterLoadedWorld(TerrainWorld* world)
{
    // The last search may have found this very world; the pointer is dropped so that
    // GetEarlierWorld does not hand out one that is going away.
    if (g_pEarlierWorld == world)
        g_pEarlierWorld = nullptr;
    for (int32_t i = 0; i < g_nLoadedWorlds; ++i) {
        if (g_apLoadedWorlds[i] == world) {
            // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves
            // C, B. If the world is itself the last entry, it is copied onto itself and then
            // nulled.
            g_apLoadedWorlds[i] = g_apLoadedWorlds[--g_nLoadedWorlds];
            g_apLoadedWorlds[g_nLoadedWorlds] = nullptr;
            return;
        }
    }
}

TerrainWorld* GetEarlierWorld()
{
    return g_pEarlierWorld;
}

int32_t GetLoadedWorldCount()
{
    return g_nLoadedWorlds;
}

// ---------------------------------------------------------------------------
// The walk

namespace {

enum : uint8_t {
    CHUNK_PROGRESS = 0x1,   // OnChunkBegin and OnChunkEnd around the reader
    CHUNK_QUAD_AREAS = 0x2, // the rooms enter the quad tree first
};

using ChunkReader = void (*)(TerrainWorld& world, SwdReader& reader, LevelFileListener* listener);

// Unlike the other stores, this one takes its whole payload in a single read and parses it as a
// value tree; the level's file name is passed along to the parser.
void ReadProperties(TerrainWorld& world, SwdReader& reader, LevelFileListener* listener)
{
    // A value tree without the file's magic; a damaged one reads as empty.
    std::vector<uint8_t> payload(static_cast<size_t>(reader.Left()));
    reader.Bytes(payload.data(), payload.size());
    VScriptMemoryStream stream(payload.data(), static_cast<uint32_t>(payload.size()));
    VScript tree;
    if (!tree.Read(&stream, world.m_sLevelFile.c_str()))
        tree.Free();
    ReadWorldProperties(world, tree.GetNode(), listener);
}

// This and the following small functions only fit the stores to the ChunkReader signature; those
// without a listener parameter are stores that report nothing.
void ReadParams(TerrainWorld& world, SwdReader& reader, LevelFileListener*)
{
    ReadVisAreaParams(world, reader);
}

void ReadRooms(TerrainWorld& world, SwdReader& reader, LevelFileListener* listener)
{
    ReadVisAreas(world, reader, listener);
}

void ReadPortalChunk(TerrainWorld& world, SwdReader& reader, LevelFileListener*)
{
    ReadPortals(world, reader);
}

void ReadBrushChunk(TerrainWorld& world, SwdReader& reader, LevelFileListener* listener)
{
    ReadBrushes(world, reader, listener);
}

void ReadLightChunk(TerrainWorld& world, SwdReader& reader, LevelFileListener*)
{
    ReadLights(world, reader);
}

void ReadProjectorChunk(TerrainWorld& world, SwdReader& reader, LevelFileListener*)
{
    ReadProjectorLights(world, reader);
}

void ReadOccluderChunk(TerrainWorld& world, SwdReader& reader, LevelFileListener*)
{
    // The occluder chunk has no CHUNK_PROGRESS flag, so the walk would hand over a null listener
    // here anyway.
    ReadOccluders(world, reader, nullptr);
}

struct GeometryChunk {
    uint32_t tag;
    ChunkReader reader;  // null: a store this world does not read yet
    uint8_t flags;
};

// The order of this table does not order the reading: the walk takes chunks as they come in the
// file, so a store that relies on another needs its chunk to come later there.
constexpr GeometryChunk GEOMETRY_CHUNKS[] = {
    {SWD_PROP, ReadProperties, CHUNK_PROGRESS},
    {SWD_VACP, ReadParams, 0},
    {SWD_VISA, ReadRooms, CHUNK_PROGRESS},
    {SWD_PRTL, ReadPortalChunk, 0},
    {SWD_BRSH, ReadBrushChunk, CHUNK_PROGRESS | CHUNK_QUAD_AREAS},
    {SWD_LITS, ReadLightChunk, 0},
    {SWD_PRJL, ReadProjectorChunk, 0},
    {SWD_OCCL, ReadOccluderChunk, 0},
    {SWD_LTPS, ReadLightmaps, CHUNK_PROGRESS},
    {SWD_ENVS, ReadEnvSamples, CHUNK_PROGRESS},
};

const GeometryChunk* FindGeometryChunk(uint32_t tag)
{
    for (const GeometryChunk& chunk : GEOMETRY_CHUNKS)
        if (chunk.tag == tag)
            return &chunk;
    return nullptr;
}

}  // namespace

// The draws ahead wait until the whole file is read and closed, because they go over the finished
// stores. If the file cannot be opened, nothing in the world changes.
bool TerrainWorld::LoadLevelFile(const char* path, LevelFileListener* listener)
{
    IFileStream* file = VFS_OpenFile(path, VFS_MODE_READ);
    if (!file)
        return false;
    const bool loaded = LoadLevelStream(file, path, listener);
    VFS_CloseFile(file);
    m_bTreeRoomMade = !loaded;
    if (loaded) {
        DrawSceneAhead();
        DrawOutdoorsAhead();
        m_post.DrawQuadsAhead(GetRenderServer());
        m_shadowLights.DrawVolumeCountingAhead();
    }
    return loaded;
}

// Returns false only when the magic is missing. A damaged chunk header ends the walk with a
// warning, but the chunks read before it stay, the closing steps still run and the load counts as
// successful.
bool TerrainWorld::LoadLevelStream(IFileStream* file, const char* path, LevelFileListener* listener)
{
    const uint64_t fileSize = file->Size();
    file->Seek(0, 0);
    if (fileSize < 4 || file->ReadU32() != SWD_MAGIC) {
        LogMessage("WARNING: Unrecognized file identifier <%s>", path);
        return false;
    }
    // The search comes before this world takes the name and registers, so a world not yet in the
    // registry cannot find itself.
    FindEarlierWorld(path);
    m_sLevelFile = path;
    RegisterLoadedWorld(this);
    file->ReadU32();

    // A stream that holds its bytes in memory is read in place. When this is null, each payload is
    // copied into one buffer reused from chunk to chunk.
    const uint8_t* content = file->GetContent();
    std::vector<uint8_t> copy;
    // Past the magic and the word after it. A file of 4 to 7 bytes starts at its own end, so the
    // loop does not run and the level loads empty.
    uint64_t position = fileSize < 8 ? fileSize : 8;
    char name[5];
    while (position < fileSize) {
        // Positions are 64-bit and a chunk never reaches past the end of the
        // file, so the walk always moves forward.
        if (fileSize - position < 8) {
            LogMessage("WARNING: Truncated swd chunk header at %llu <%s>",
                       static_cast<unsigned long long>(position), path);
            break;
        }
        // Sought afresh for each chunk, since a store's copy or the listener may have left the
        // file anywhere.
        file->Seek(static_cast<int64_t>(position), 0);
        const uint32_t tag = file->ReadU32();
        const uint32_t size = file->ReadU32();
        const uint64_t payload = position + 8;
        // Compared with what is left rather than by adding, which cannot wrap because at least 8
        // bytes were there for the header. In a 100-byte file with a chunk at 80, the payload
        // starts at 88: a size of 12 ends exactly at 100, and 13 stops the walk.
        if (size > fileSize - payload) {
            LogMessage("WARNING: swd chunk('%s',%u) runs past the end of <%s>", FourCCToString(tag, name), size, path);
            break;
        }
        const GeometryChunk* chunk = FindGeometryChunk(tag);
        if (!chunk) {
            // The file stands at the start of the payload when the listener gets it. A refusal
            // only costs a warning; the walk goes on with the next chunk.
            if (!listener || !listener->OnObjectChunk(file, tag, size))
                LogMessage("WARNING: Unrecognized swd chunk('%s',%d)", FourCCToString(tag, name),
                           static_cast<int32_t>(size));
        } else {
            // Only rooms already read by now enter the tree, so the room chunk has to come before
            // the brushes.
            if ((chunk->flags & CHUNK_QUAD_AREAS) && m_opQuadTree)
                for (int32_t i = 0; i < m_nVisAreas; ++i)
                    m_aVisAreas[i].InsertIntoQuadTree(m_opQuadTree.get());
            const bool progress = (chunk->flags & CHUNK_PROGRESS) && listener;
            if (progress)
                listener->OnChunkBegin(tag);
            if (chunk->reader) {
                const uint8_t* bytes = content ? content + payload : nullptr;
                if (!bytes) {
                    copy.resize(size);
                    file->Seek(static_cast<int64_t>(payload), 0);
                    // After a failed read the store gets zeros instead of whatever an earlier
                    // chunk left in the shared buffer.
                    if (!file->Read(copy.data(), size))
                        copy.assign(size, 0);
                    bytes = copy.data();
                }
                SwdReader reader(bytes, size);
                // The store sees the listener only if its chunk reports progress; otherwise it
                // gets null and has to cope with that.
                chunk->reader(*this, reader, progress ? listener : nullptr);
            }
            if (progress)
                listener->OnChunkEnd();
        }
        position = payload + size;
    }

    // After the last chunk: the portals that name a blocker are bound to
    // it, and the lightmap records find their lights.
    if (m_levelFile.portalBlockers)
        BindPortalBlockers(*this);
    ResolveLightmapLights(*this);
    m_shadowLights.RefreshShadowLights();
    return true;
}

namespace {

// A list a frame fills, back as it was kept.
template <typename T>
void PutListBack(GrowArray<T>& list, const GrowArray<T>& kept)
{
    // The list is emptied before kept is read, so kept must be a separate copy and not the list
    // itself.
    list.Reset();
    for (const T& item : kept)
        list.Add(item);
}

// What a render manager draws a view through (the camera's matrices and
// its eye), kept while a draw aims it at a camera of its own and put back
// when that camera goes: passes that set only the matrices read the eye
// left there.
class ManagerViewKept {
public:
    explicit ManagerViewKept(RenderManager& manager)
        : m_manager(manager),
          m_pView(manager.view),
          m_pProjection(manager.projection),
          m_pViewProjection(manager.viewProjection),
          m_pEyePosition(manager.eyePosition)
    {
    }
    ~ManagerViewKept()
    {
        // Only the pointers are kept, not the matrices behind them, so what they point at must
        // outlive this object.
        m_manager.view = m_pView;
        m_manager.projection = m_pProjection;
        m_manager.viewProjection = m_pViewProjection;
        m_manager.eyePosition = m_pEyePosition;
    }
    // A copy would put the same view back a second time, at a moment of its own.
    ManagerViewKept(const ManagerViewKept&) = delete;
    ManagerViewKept& operator=(const ManagerViewKept&) = delete;

private:
    RenderManager& m_manager;
    const Matrix* m_pView;
    const Matrix* m_pProjection;
    const Matrix* m_pViewProjection;
    const Vec3* m_pEyePosition;
};

}  // namespace

// Fills the visible lists with every brush and model node, draws them from one camera without and
// then with the sun's shadow, follows with lights, projectors, water and flares, and restores what
// it borrowed. With no server, quad tree or render manager it returns before touching anything.
void TerrainWorld::DrawSceneAhead()
{
    RenderServer* server = GetRenderServer();
    if (!server || !m_opQuadTree || !m_opRenderManager)
        return;
    WorldFrame& f = m_frame;
    VisibleLists& seen = m_vis.visible;
    // Every brush and model node as if in view; what the last view saw and
    // gathered, and the drawn marks, come back after.
    const GrowArray<Brush*> seenBrushes(seen.brushes);
    const GrowArray<NodeData*> seenNodes(seen.nodes);
    const GrowArray<Brush*> reflecting(f.reflectingSurfaces);
    const GrowArray<Brush*> fogVolumes(f.fogVolumes);
    const GrowArray<DecalManager*> staticDecals(f.staticDecals);
    const GrowArray<DecalManager*> skinnedDecals(f.skinnedDecals);
    seen.brushes.Reset();
    seen.nodes.Reset();
    // Brush marks come first, then node marks, in list order. With 3 brushes and 2 nodes, entries
    // 0 to 2 belong to the brushes and 3 to 4 to the nodes, while nearAndFar has entries 0 to 1.
    // The restoring loops count on this, so both lists must keep their contents until then.
    std::vector<uint32_t> marks;
    // The submission marks which model nodes are near the camera and which
    // far; those come back too.
    std::vector<std::pair<uint32_t, uint8_t>> nearAndFar;
    BoundingBox level{};
    // The first brush sets the box and later ones widen it; starting from the default box would
    // mix in an extent that no brush has.
    bool any = false;
    ForEachBrush([&](Brush* brush) {
        seen.brushes.Add(brush);
        marks.push_back(brush->m_dwDrawnFrame);
        if (any)
            BoxTakeIn(level, brush->m_WorldBox);
        else
            level = brush->m_WorldBox;
        any = true;
    });
    for (int32_t i = 0; i < m_nodeDataPool.Capacity(); ++i) {
        NodeData* record = m_nodeDataPool.At(i);
        const auto* node = static_cast<const Node*>(record->m_Entry.m_pOwner);
        // Slots without an owner are passed over. Because only model nodes get into the list, the
        // casts to ModelNode further down are valid.
        if (!node || node->m_iKind != NODE_KIND_MODEL)
            continue;
        seen.nodes.Add(record);
        marks.push_back(record->m_dwDrawnFrame);
        const auto* model = static_cast<const ModelNode*>(node);
        nearAndFar.emplace_back(model->m_dwModelFlags, model->m_byFar);
    }
    // The scene's and the shadow lights' managers are aimed at the camera
    // below; they are aimed back when it goes.
    const ManagerViewKept sceneView(*m_opRenderManager);
    // Both keepers act when the function returns, so the draws below may leave the managers aimed
    // at the local camera.
    const ManagerViewKept lightView(m_shadowLights.LightRenderManager());
    // From the middle of the level, everything within its far plane.
    Camera camera;
    camera.m_vPosition = BoxCentre(level);
    camera.m_fNear = 1.0f;
    // The full diagonal is twice what the box needs from its centre: sides of 300, 400 and 0 give
    // a far plane at 500, with the corners 250 away.
    camera.m_fFar = std::max(1.0f, (level.max - level.min).Length());
    camera.m_bProjectionDirty = 1;
    camera.SetViewAxes(Vec3{1.0f, 0.0f, 0.0f}, Vec3{0.0f, 1.0f, 0.0f});
    IDirect3DDevice9* device = server->GetDevice();
    RenderManager& manager = *m_opRenderManager;
    Camera* const frameCamera = f.currentCamera;
    const bool sunShadowDrawn = f.sunShadowDrawn;
    const BoundingBox sunShadowBox = f.sunShadowBox;
    const Matrix viewProjection = f.viewProjection;
    const int32_t submitted[2] = {f.submittedBrushes, f.submittedNodes};
    const int32_t viewMask = f.viewMask;
    const float fogDistances[2] = {f.fogStartDistance, f.fogEndDistance};
    RenderTarget* sunShadow = m_sunShadow.m_opShadowBlendTarget.Get();
    f.currentCamera = &camera;
    // Without a single brush there is no level box to aim at, and nothing is drawn. The restoring
    // code below runs either way, while EndScene is called only after a BeginScene that succeeded.
    if (any && SUCCEEDED(server->BeginScene())) {
        // Every model node's shadow into the projected shadows' atlas: that
        // pass binds its own target and clips its draws itself.
        if (m_sunShadow.m_bEnabled)
            m_projectedShadows.DrawCastersAhead(seen.nodes);
        // Stands after the casters' pass and lasts to the end of this block, so it covers all the
        // draws that follow.
        DrawsClippedToNothing clipped(device);
        // Direct3D keeps render states from draw to draw, so fog and the write mask are set here
        // rather than inherited from an earlier pass.
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                                                           D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA);
        // The pass without shadow goes first because the other one marks every model node as a
        // receiver, and those marks stay until the end. Without a shadow target the second pass is
        // left out.
        for (const bool shadowed : {false, true}) {
            if (shadowed && !sunShadow)
                break;
            f.sunShadowDrawn = shadowed;
            // The shadow's box is stretched over the whole level, not just the part the last frame
            // covered.
            f.sunShadowBox = level;
            // Any model node can come to receive the sun's shadow (the
            // player's takes it as the level chooses): with the shadow, all
            // do; their own marks come back after.
            if (shadowed)
                for (NodeData* record : seen.nodes)
                    static_cast<ModelNode*>(record->m_Entry.m_pOwner)->SetStateFlag01(true);
            BeginManagerFrame(&camera, camera.m_fNear, camera.m_fFar);
            manager.SetShadowMap(0, shadowed ? sunShadow->GetColourTexture() : nullptr);
            SubmitBrushes();
            SubmitModelNodes(0.0f, 0.0f);
            manager.SortQueues(QUEUE_OPAQUE | QUEUE_ALPHA_TEST, SORT_STATE);
            manager.Render(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
            DrawModelNodesUnderEveryLighting(&camera, shadowed ? sunShadow->GetColourTexture() : nullptr);
        }
        m_shadowLights.DrawReceiversAhead(&camera);
        {
            // Any model node can walk into a projector's light.
            GrowArray<ProjectorLight*> projectors(m_nProjectors > 0 ? m_nProjectors : 1);
            for (ProjectorPlacement* p = m_lProjectors.Head(); p; p = p->m_pNext)
                projectors.Add(static_cast<ProjectorLight*>(p));
            GrowArray<ModelNode*> models(seen.nodes.Count() > 0 ? seen.nodes.Count() : 1);
            for (NodeData* record : seen.nodes) {
                auto* model = static_cast<ModelNode*>(record->m_Entry.m_pOwner);
                // Hidden nodes, nodes without world data and nodes whose model is not loaded are
                // left out of the projector draws.
                if (!model->IsHidden() && model->m_pWorldData && model->m_Model.GetLoadedModel())
                    models.Add(model);
            }
            m_projectorLights.DrawReceiversAhead(&camera, projectors, models);
        }
        manager.Reset();
        // The shadowed pass may have left the sun's shadow texture in slot 0; it is taken out
        // before the water is drawn.
        manager.SetShadowMap(0, nullptr);
        // The water: the mirrored view of its lead surface and every
        // surface over it.
        f.reflectingSurfaces.Reset();
        for (Brush* brush : seen.brushes)
            if (brush->m_pWaterSector && !(brush->m_dwFlags & BRUSH_FOG_VOLUME))
                f.reflectingSurfaces.Add(brush);
        m_reflections.DrawAhead(f);
        // Put back here rather than with the other values at the end, so that the flares are drawn
        // under the frame's own mask and not one the water pass may have left.
        f.viewMask = viewMask;
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        DrawFlaresAhead(&camera);
        server->EndScene();
    }
    // The camera is a local, so the frame must not keep pointing at it after the return.
    f.currentCamera = frameCamera;
    f.sunShadowDrawn = sunShadowDrawn;
    f.sunShadowBox = sunShadowBox;
    f.viewProjection = viewProjection;
    f.submittedBrushes = submitted[0];
    f.submittedNodes = submitted[1];
    f.fogStartDistance = fogDistances[0];
    f.fogEndDistance = fogDistances[1];
    PutListBack(f.reflectingSurfaces, reflecting);
    PutListBack(f.fogVolumes, fogVolumes);
    PutListBack(f.staticDecals, staticDecals);
    PutListBack(f.skinnedDecals, skinnedDecals);
    // One running index goes through the brushes and on into the nodes, matching the order in
    // which the marks were gathered.
    size_t k = 0;
    for (Brush* brush : seen.brushes)
        brush->m_dwDrawnFrame = marks[k++];
    size_t n = 0;
    for (NodeData* record : seen.nodes) {
        record->m_dwDrawnFrame = marks[k++];
        auto* model = static_cast<ModelNode*>(record->m_Entry.m_pOwner);
        model->m_dwModelFlags = nearAndFar[n].first;
        model->m_byFar = nearAndFar[n++].second;
    }
    // These two lists go back last, because the loops above still walk the full set to return each
    // mark to its owner.
    PutListBack(seen.brushes, seenBrushes);
    PutListBack(seen.nodes, seenNodes);
}

}  // namespace Vask
