// The level file's brushes: each record becomes one of the world's static
// brushes through the brush's own operations (model, skins, transform,
// collision shapes, occluders, shadow volumes); then every brush goes into
// its room, its rooms, or the quad tree.
//
// A record is read whole before its model is loaded, so a listener that
// takes a sub-chunk sees the brush as far as it has been read. A record
// whose model does not load is dropped with what its sub-chunks brought
// (water sector, room proxies, fog count), and the next record takes its
// slot. Every sub-chunk ends where its header says.
#include "TerrainWorld/TerrainWorld.h"

#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/VScriptMemoryStream.h"
#include "MeshSystem/Model.h"
#include "Physics/ExplosionObjectDef.h"
#include "World/LevelFileListener.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <string>

namespace Vask {

namespace {

// File flags that move into the second flag word and leave the flags.
struct StateBit {
    uint32_t fileFlag;
    uint16_t bit;
};
constexpr StateBit FILE_STATE_BITS[] = {
    {0x1000000, 0x2},   {0x40000000, 0x200}, {0x2000000, 0x4},
    {0x4000000, 0x8},   {0x80000000, 0x400}, {BRUSH_FILE_MATERIAL, BRUSH2_STATIC_PHYSICS},
};
// Bits 0x1, 0x2 and 0x4 of the extra state word.
constexpr uint16_t EXTRA_STATE_BITS[3] = {0x800, 0x1000, 0x2000};

// A simple brush keeps none of these: shadows, fading, shadow volumes, the
// explosion and the non-unit scale.
constexpr uint32_t SIMPLE_BRUSH_FLAGS = 0xF7F738FF;
// A fog volume casts no shadow and does not fade.
constexpr uint32_t FOG_VOLUME_DROPS = 0x8700;
// A portal-link value that binds no portal.
constexpr int32_t NO_PORTAL_LINK = -11;

constexpr int32_t ROOM_CANDIDATES = 16;
constexpr float UNIT_DETERMINANT_TOLERANCE = 0.001f;

// What a record holds beyond the brush's own fields, until the model loads.
struct BrushRecord {
    String model;
    uint32_t membership = 0;
    uint8_t skin = 0;
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 scale{1.0f, 1.0f, 1.0f};
    Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
    int32_t selected = -1;
    float visibleDistance = 0.0f;
    float detailDistance = 0.0f;
    uint8_t partial = 0;
    int32_t envSample = -1;
    bool fog = false;
    ExplosionObjectDef* explosion = nullptr;
    int32_t firstProxy = -1;
    int32_t proxies = 0;
    uint8_t material[3] = {0, 0, 0};
    float density = 0.0f;
    uint32_t extraState = 0;
};

// The fewest bytes a record of the version can take.
uint64_t MinimumRecordSize(uint32_t version)
{
    uint64_t size = 92;
    if (version >= BRUSH_STORE_VERSION_2)
        size += 4;
    if (version >= BRUSH_STORE_VERSION_3)
        size += 4;
    return size;
}

void TakeWater(TerrainWorld& world, Brush& brush, WaterSector* sector)
{
    for (int32_t i = 0; i < world.m_aWaterSectors.Count(); ++i) {
        if (world.m_aWaterSectors[i] == sector) {
            world.m_aWaterSectors.RemoveAt(i);
            break;
        }
    }
    if (brush.m_pWaterSector == sector)
        brush.m_pWaterSector = nullptr;
    g_WaterSectorSource->Return(sector);
}

// A water sub-chunk: a sector of the landscape's that reads the record;
// returns the bytes it read.
uint64_t ReadWater(TerrainWorld& world, Brush& brush, const uint8_t* payload, uint32_t size, bool& failed)
{
    WaterSector* sector = g_WaterSectorSource->Take();
    if (!sector) {
        failed = true;
        return size;
    }
    VScriptMemoryStream stream(payload, size);
    if (!sector->Load(&stream)) {
        g_WaterSectorSource->Return(sector);
        return size;
    }
    // A second water record replaces the first.
    if (brush.m_pWaterSector)
        TakeWater(world, brush, brush.m_pWaterSector);
    world.m_aWaterSectors.Add(sector);
    brush.m_pWaterSector = sector;
    return stream.Tell();
}

// One sub-chunk; the reader stands at its end afterwards. False when its
// size runs past the record's chunk.
bool ReadSubChunk(TerrainWorld& world, Brush& brush, BrushRecord& record, SwdReader& r, LevelFileListener* listener)
{
    const uint32_t tag = r.U32();
    const uint32_t size = r.U32();
    if (!r.Expect(size, 1))
        return false;
    const uint8_t* payload = r.Cursor().Position();
    SwdReader sub(payload, size);
    uint64_t used = size;
    bool failed = false;
    switch (tag) {
    case BRUSH_SUB_AFRM:
        break;
    case BRUSH_SUB_ENVS: {
        const int32_t id = sub.I32();
        if (sub.Ok())
            record.envSample = id;
        used = size - sub.Left();
        break;
    }
    case BRUSH_SUB_EXP1: {
        const uint32_t index = sub.U32();
        const uint32_t a = sub.U32();
        const uint32_t b = sub.U32();
        if (sub.Ok())
            record.explosion = world.FindInlineExplosionDef(static_cast<int32_t>(index - 1u), static_cast<int32_t>(a),
                                                            b, 0);
        used = size - sub.Left();
        break;
    }
    case BRUSH_SUB_VFOG: {
        const float v1 = sub.F32();
        const float v2 = sub.F32();
        if (sub.Ok()) {
            brush.m_afFade[0] = v1;
            brush.m_afFade[1] = v2;
            brush.m_dwFlags &= ~FOG_VOLUME_DROPS;
            record.fog = true;
        }
        used = size - sub.Left();
        break;
    }
    case BRUSH_SUB_VISA: {
        const int32_t index = sub.I32();
        if (sub.Ok() && index != -1) {
            BrushAreaProxy proxy;
            proxy.m_iAreaIndex = index;
            world.m_aAreaProxies.Add(proxy);
            if (record.proxies++ == 0)
                record.firstProxy = world.m_aAreaProxies.Count() - 1;
        }
        used = size - sub.Left();
        break;
    }
    case BRUSH_SUB_WATR:
        used = ReadWater(world, brush, payload, size, failed);
        break;
    default: {
        VScriptMemoryStream stream(payload, size);
        if (listener && listener->OnWorldObject(&stream, &brush, tag))
            used = stream.Tell();
        else
            failed = true;
        break;
    }
    }
    char name[5];
    if (failed)
        LogMessage("WARNING: Failed to load custom params <%s>", FourCCToString(tag, name));
    else if (!sub.Ok())
        LogMessage("WARNING: Brush <%s> sub-chunk '%s' of %u bytes is too short", record.model.c_str(),
                   FourCCToString(tag, name), size);
    else if (used != size)
        LogMessage("WARNING: Brush <%s> sub-chunk '%s' holds %u bytes but %llu were read", record.model.c_str(),
                   FourCCToString(tag, name), size, static_cast<unsigned long long>(used));
    r.Skip(size);
    return true;
}

// The record's fields in file order; false when it runs past the chunk.
bool ReadRecord(TerrainWorld& world, Brush& brush, BrushRecord& record, SwdReader& r, uint32_t version,
                LevelFileListener* listener)
{
    brush.m_iTag = version >= BRUSH_STORE_VERSION_2 ? r.I32() : -1;
    r.ShortString(record.model, 512);
    record.membership = r.U32();
    brush.m_iId = r.I32();
    brush.m_dwFlags = r.U32();
    if (brush.m_dwFlags & (BRUSH_DISTANCE_FADE | BRUSH_SHADOW_RECORD))
        brush.m_dwFlags &= ~BRUSH_BOUNDED_SHADOW;
    record.skin = r.U8();
    record.position = r.V3();
    record.scale = r.V3();
    record.rotation.x = r.F32();
    record.rotation.y = r.F32();
    record.rotation.z = r.F32();
    record.rotation.w = r.F32();

    // Pairs {lightmap, light value}, kept as {light value, lightmap}: the
    // light value is the key World::SelectLightmap picks a lightmap by.
    uint32_t pairs = r.U32();
    if (!r.Expect(pairs, 8))
        return false;
    for (uint32_t i = 0; i < pairs; ++i) {
        uint32_t* slot = brush.m_adwLightmaps[i % BRUSH_MAX_LIGHTMAPS];
        slot[1] = r.U32();
        slot[0] = r.U32();
    }
    if (pairs > BRUSH_MAX_LIGHTMAPS) {
        LogMessage("WARNING: Brush %s contains too many lightmaps", record.model.c_str());
        pairs = BRUSH_MAX_LIGHTMAPS;
    }
    brush.m_nLightmaps = static_cast<int32_t>(pairs);
    record.selected = r.I32();

    record.visibleDistance = r.F32();
    brush.m_fShadowDepth = r.F32();
    brush.m_dwColour = r.U32();
    record.partial = r.U8();
    if (brush.m_dwFlags & BRUSH_FILE_DETAIL_DISTANCE)
        record.detailDistance = r.F32();
    const int32_t link = r.I32();
    brush.m_iPortalLink = link == 0 || link == 255 ? NO_PORTAL_LINK : link;
    brush.m_iRenderGroup = brush.m_iPortalLink;
    brush.m_iForcedArea = r.I32();
    if (brush.m_dwFlags & BRUSH_FILE_PLANES)
        for (float* plane : brush.m_aafPlanes)
            for (int32_t i = 0; i < 4; ++i)
                plane[i] = r.F32();
    brush.m_fShadowExtrusion = r.F32();

    const uint32_t subChunks = r.U32();
    if (!r.Expect(subChunks, 8))
        return false;
    for (uint32_t i = 0; i < subChunks; ++i)
        if (!ReadSubChunk(world, brush, record, r, listener))
            return false;

    if (brush.m_dwFlags & BRUSH_FILE_ENV_SAMPLE)
        record.envSample = r.I32();
    if (brush.m_dwFlags & BRUSH_FILE_MATERIAL) {
        for (uint8_t& b : record.material)
            b = r.U8();
        record.density = r.F32();
    }
    if (version >= BRUSH_STORE_VERSION_3)
        record.extraState = r.U32();
    return r.Ok();
}

// A record's proxies are the last ones of the world's list.
void DropProxies(TerrainWorld& world, const BrushRecord& record)
{
    if (record.proxies == 0)
        return;
    while (world.m_aAreaProxies.Count() > record.firstProxy)
        world.m_aAreaProxies.RemoveAt(world.m_aAreaProxies.Count() - 1);
}

// Undoes what a dropped record's sub-chunks brought into the world.
void DropRecord(TerrainWorld& world, Brush& brush, const BrushRecord& record)
{
    if (brush.m_pWaterSector)
        TakeWater(world, brush, brush.m_pWaterSector);
    DropProxies(world, record);
}

// The second flag word from the file flags (which lose the bits that move).
void BuildStateWord(Brush& brush, const BrushRecord& record)
{
    uint16_t state = 0;
    for (const StateBit& s : FILE_STATE_BITS) {
        if (brush.m_dwFlags & s.fileFlag) {
            state |= s.bit;
            brush.m_dwFlags &= ~s.fileFlag;
        }
    }
    for (int32_t i = 0; i < 3; ++i)
        if (record.extraState & (1u << i))
            state |= EXTRA_STATE_BITS[i];
    if (brush.m_dwFlags & BRUSH_FILE_SIMPLE) {
        state |= BRUSH2_SIMPLE;
        brush.m_dwFlags &= SIMPLE_BRUSH_FLAGS;
    }
    brush.m_wFlags2 = state;
    if (record.fog)
        brush.m_dwFlags |= BRUSH_FOG_VOLUME;
}

// Two proxies of one brush naming one room would link the brush into the
// room twice.
void CheckProxies(const TerrainWorld& world, const Brush& brush, const char* model)
{
    for (int32_t i = 0; i < brush.m_nProxies; ++i)
        for (int32_t j = i + 1; j < brush.m_nProxies; ++j)
            if (world.m_aAreaProxies[brush.m_iFirstProxy + i].m_iAreaIndex ==
                world.m_aAreaProxies[brush.m_iFirstProxy + j].m_iAreaIndex)
                FatalError("Found equal visarea proxy for one brush. Brush <%s>, Pos(%f,%f,%f)", model,
                           static_cast<double>(brush.m_World.m[12]), static_cast<double>(brush.m_World.m[13]),
                           static_cast<double>(brush.m_World.m[14]));
}

// The record's brush once its model has loaded.
void SetUpBrush(TerrainWorld& world, Brush& brush, const BrushRecord& record)
{
    const char* model = record.model.c_str();
    BuildStateWord(brush, record);
    if (record.proxies > 0) {
        // The brush keeps its slice in 16 bits: a slice past them would
        // wrap onto other brushes' proxies.
        if (record.firstProxy > INT16_MAX || record.proxies > INT16_MAX) {
            LogMessage("WARNING: Brush <%s> has room proxies past the first %d; they are ignored", model,
                       INT16_MAX + 1);
            DropProxies(world, record);
        } else {
            brush.m_iFirstProxy = static_cast<int16_t>(record.firstProxy);
            brush.m_nProxies = static_cast<int16_t>(record.proxies);
        }
    }

    if ((brush.m_dwFlags & BRUSH_SHADOW_VOLUMES) && !brush.InitShadowVolumes(1)) {
        LogMessage("WARNING: Failed to initialize shadow volumes for brush <%s>", model);
        brush.m_dwFlags &= ~BRUSH_SHADOW_VOLUMES;
    }
    if (brush.m_dwFlags & BRUSH_EXPLODES) {
        if (record.explosion) {
            brush.m_pExplosion = record.explosion;
        } else {
            std::string name = model;
            const size_t dot = name.rfind('.');
            if (dot != std::string::npos)
                name.resize(dot);
            name += ".vaskvs";
            brush.m_pExplosion = world.LoadExplosionDef(name.c_str());
            if (!brush.m_pExplosion)
                LogMessage("WARNING: Failed to load explosion model <%s>", name.c_str());
        }
    }
    if (brush.m_wFlags2 & BRUSH2_STATIC_PHYSICS) {
        StaticPhysicsTable& table = world.m_physics.m_staticPhysics;
        table.MakeRef(record.material[0], record.material[1], record.material[2], brush.m_StaticRef);
        brush.m_fDensity = record.density;
        brush.m_pModelParams = table.FindModel(model);
    }

    brush.RefreshSkins();
    brush.SetSkin(record.skin, (brush.m_wFlags2 & BRUSH2_SIMPLE) ? 0 : SKIN_APPLY_TEXTURES);
    brush.SetTransform(record.position, record.scale, record.rotation);
    brush.BindCollisionShapes();
    brush.UpdateOccluders();
    CheckProxies(world, brush, model);
    if ((brush.m_wFlags2 & BRUSH2_STATIC_PHYSICS) &&
        std::fabs(brush.m_World.Determinant3() - 1.0f) > UNIT_DETERMINANT_TOLERANCE)
        LogMessage("WARNING: physics object <%s> has incorrect transform matrix", model);

    // The selected pair names one of the pairs just read, and its lightmap
    // one of the level's lightmap records.
    brush.m_iLightmap = -1;
    if (record.selected != -1 && world.m_nLightmaps > 0) {
        const int32_t pair = record.selected >= 0 ? record.selected % BRUSH_MAX_LIGHTMAPS : -1;
        const uint32_t lightmap = pair >= 0 && pair < brush.m_nLightmaps ? brush.m_adwLightmaps[pair][1] : ~0u;
        if (lightmap < static_cast<uint32_t>(world.m_nLightmaps))
            brush.m_iLightmap = static_cast<int32_t>(lightmap);
        else
            LogMessage("WARNING: Brush <%s> selects lightmap pair %d of %d, which names no lightmap", model,
                       record.selected, brush.m_nLightmaps);
    }
    brush.m_fFadeFraction = record.partial == 0     ? -1.0f
                            : record.partial > 99 ? 1.0f
                                                  : static_cast<float>(record.partial) / 100.0f;
    if (brush.m_dwFlags & BRUSH_CULL_DISTANCE)
        brush.m_fCullDistance = record.visibleDistance * record.visibleDistance;
    if (brush.m_dwFlags & BRUSH_FILE_DETAIL_DISTANCE)
        brush.m_fDistanceA = record.detailDistance * record.detailDistance;

    // Room membership: the first room that named the identifier.
    GrowArray<LevelFileState::Membership>& memberships = world.m_levelFile.memberships;
    for (int32_t i = 0; i < memberships.Count(); ++i) {
        if (memberships[i].id == record.membership) {
            memberships[i].area->AddMemberBrush(&brush);
            memberships.RemoveAt(i);
            break;
        }
    }

    brush.m_dwFlags |= BRUSH_RENDER_OUT_OF_DATE;
    if (brush.ModelInstance::GetFlags() & INSTANCE_SKIN_ENV_SAMPLES) {
        brush.m_pEnvironmentSample = world.m_envSamples.GetEnvSample(&brush.m_WorldBox, record.envSample);
        if (!brush.m_pEnvironmentSample)
            LogMessage("WARNING: No EnvSample found for brush <%s>", model);
    }
}

// Puts a loaded brush into its room (or rooms), else into the quad tree.
void PlaceLoadedBrush(TerrainWorld& world, Brush& brush)
{
    VisArea* area = nullptr;
    if (brush.m_nProxies == 0) {
        if (brush.m_iForcedArea != -1) {
            if (brush.m_iForcedArea >= 0 && brush.m_iForcedArea < world.m_nVisAreas)
                area = &world.m_aVisAreas[brush.m_iForcedArea];
            else
                LogMessage("WARNING: Invalid ForceVisAreaID(%d) for brush (%s)", brush.m_iForcedArea,
                           brush.GetLoadedModel()->GetName());
        } else if (!(brush.m_dwFlags & BRUSH_NO_AREA)) {
            const Vec3 point =
                (brush.m_wFlags2 & BRUSH2_AREA_BY_POSITION) ? brush.m_World.GetTranslation() : brush.m_vCentre;
            area = world.FindVisAreaAtPoint(point, ROOM_CANDIDATES);
        }
    }
    // From here on the field is the brush's query mark.
    brush.m_iForcedArea = 0;

    if (brush.m_nProxies > 0) {
        int32_t used = 0;
        for (int32_t i = 0; i < brush.m_nProxies; ++i) {
            BrushAreaProxy& proxy = world.m_aAreaProxies[brush.m_iFirstProxy + i];
            if (proxy.m_iAreaIndex < 0 || proxy.m_iAreaIndex >= world.m_nVisAreas)
                continue;
            AreaLink* link = used == 0 ? &brush.m_AreaLink : used == 1 ? &brush.m_PortalAreaLink : &proxy.m_Link;
            link->m_pObject = &brush;
            world.m_aVisAreas[proxy.m_iAreaIndex].AddBrush(link);
            ++used;
        }
        brush.m_dwFlags &= ~(BRUSH_BOUNDED_SHADOW | BRUSH_DISTANCE_FADE);
    } else if (area) {
        area->AddBrush(&brush.m_AreaLink);
        if (brush.m_dwFlags & BRUSH_SPANS_PORTAL) {
            const uint16_t* portals = area->GetPortals();
            for (int32_t i = 0; i < area->GetPortalCount(); ++i) {
                Portal* portal = world.GetPortal(portals[i]);
                if (portal && BoxesTouch(portal->m_Bounds, brush.m_WorldBox)) {
                    if (VisArea* beyond = portal->GetOtherArea(area))
                        beyond->AddBrush(&brush.m_PortalAreaLink);
                    break;
                }
            }
        }
        brush.m_dwFlags &= ~(BRUSH_BOUNDED_SHADOW | BRUSH_DISTANCE_FADE);
    } else {
        if (brush.m_wFlags2 & BRUSH2_SIMPLE)
            brush.m_Entry.m_dwCategoryMask = 0;
        if (!brush.InsertIntoTree(world.m_opQuadTree.get()))
            LogMessage("WARNING: Failed to place brush <%s> in tree", brush.GetLoadedModel()->GetName());
    }
}

// Shadows, fading and the frame list of the brushes that are not simple.
void FinishBrush(TerrainWorld& world, Brush& brush)
{
    if (brush.m_wFlags2 & BRUSH2_SIMPLE)
        return;
    if (brush.m_dwFlags & BRUSH_BOUNDED_SHADOW) {
        brush.UpdateShadowBounds(world.m_sun.direction);
        brush.SetShadowInTree(true);
    }
    if (brush.m_dwFlags & BRUSH_DISTANCE_FADE)
        Brush::ComputeDistanceFade(brush.m_fRadius, brush.m_afFade);
    if (brush.m_dwFlags & BRUSH_SHADOW_RECORD)
        world.MakeBrushShadow(&brush);
}

}  // namespace

void ReadBrushes(TerrainWorld& world, SwdReader& r, LevelFileListener* listener)
{
    const uint32_t count = r.U32();
    if (count == 0)
        return;
    const uint32_t version = r.U32();
    if (version < BRUSH_STORE_VERSION_1 || version > BRUSH_STORE_VERSION_3) {
        LogMessage("WARNING: Unsupported brush store version 0x%X", version);
        return;
    }
    if (world.m_aBrushes) {
        LogMessage("WARNING: A second brush store in <%s> is ignored", world.m_sLevelFile.c_str());
        return;
    }
    if (!r.Expect(count, MinimumRecordSize(version))) {
        LogMessage("WARNING: %u brushes cannot fit in a brush store of %llu bytes", count,
                   static_cast<unsigned long long>(r.Left()));
        return;
    }
    Brush* brushes = new (std::nothrow) Brush[count];
    if (!brushes) {
        LogMessage("WARNING: Failed to allocate %u brushes", count);
        return;
    }
    world.m_aBrushes.reset(brushes);
    world.m_nBrushes = 0;
    const uint32_t loadFlags = r_bumpenabled.GetBool() ? MODEL_LOAD_BUMP : 0;
    uint32_t step = count < 65 ? 4 : count < 1025 ? 16 : 32;
    if (count < step)
        step = 1;

    for (uint32_t i = 0; i < count; ++i) {
        Brush& brush = brushes[world.m_nBrushes];
        BrushRecord record;
        if (!ReadRecord(world, brush, record, r, version, listener)) {
            LogMessage("WARNING: Brush record %u runs past the brush store; the rest is skipped", i);
            DropRecord(world, brush, record);
            brush.~Brush();
            new (&brush) Brush();
            break;
        }
        const uint32_t flags = loadFlags | ((brush.m_dwFlags & BRUSH_FILE_SIMPLE) ? MODEL_LOAD_NO_BUFFERS : 0);
        if (!brush.Load(record.model.c_str(), flags)) {
            LogMessage("WARNING: Failed to initialize brush model <%s>", record.model.c_str());
            DropRecord(world, brush, record);
            brush.~Brush();
            new (&brush) Brush();
        } else {
            SetUpBrush(world, brush, record);
            ++world.m_nBrushes;
        }
        if (listener && i % step == 0)
            listener->OnChunkProgress(static_cast<float>(i) / static_cast<float>(count));
    }

    if (world.m_opQuadTree)
        for (int32_t i = 0; i < world.m_nBrushes; ++i)
            PlaceLoadedBrush(world, brushes[i]);
    for (int32_t i = 0; i < world.m_nBrushes; ++i)
        FinishBrush(world, brushes[i]);
}

void ReleaseBrushStore(TerrainWorld& world)
{
    for (BrushAreaProxy& proxy : world.m_aAreaProxies) {
        VisArea* area = proxy.m_Link.m_pArea;
        if (area && area->KeepsObjects())
            area->m_lBrushes.Remove(&proxy.m_Link);
        proxy.m_Link.m_pArea = nullptr;
    }
    world.m_aAreaProxies.Clear();
    for (int32_t i = 0; i < world.m_nBrushes; ++i)
        world.m_aBrushes[i].m_pWaterSector = nullptr;
    for (WaterSector* sector : world.m_aWaterSectors)
        g_WaterSectorSource->Return(sector);
    world.m_aWaterSectors.Clear();
}

}  // namespace Vask
