// The lightmap records with their shared textures, and the environment
// samples, of a level file.
#include "Base/Log.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"
#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/LevelLights.h"
#include "TerrainWorld/TerrainWorld.h"
#include "World/LevelFileListener.h"

#include <new>
#include <vector>

namespace Vask {

namespace {

// Serves the names of lightmap records and of environment samples.
constexpr int32_t LIGHTMAP_NAME_BUFFER = 512;
// Tag, size, three flag bytes, name length and the lightmap size.
constexpr uint64_t MIN_LIGHTMAP_RECORD = 4 + 4 + 3 + 2 + 4;
// Key 4, four single bytes, position 12 and name length 2: 22 bytes.
constexpr uint64_t MIN_ENV_SAMPLE = 4 + 4 + 12 + 2;
// The texture counts in the header can't be held against a record size, so this cap bounds the
// slot arrays made from them.
constexpr uint64_t MAX_TEXTURES = 0x100000;

// One texture of the chunk into the set's next slot. With a set shared from
// an earlier world the bytes are skipped and that world's texture is taken.
// False when the chunk must end.
bool ReadMap(SwdReader& r, Texture** slots, int32_t slotCount, int32_t& next, bool shared,
             std::vector<uint8_t>& scratch, const TextureOptionState& options, const String& name,
             const char* what, Texture*& out)
{
    // Cleared first, so that each way out leaves the record with either a texture or null. A size
    // of zero means no map: it takes no slot and isn't an error.
    out = nullptr;
    const uint32_t size = r.U32();
    if (size == 0 || !r.Ok())
        return r.Ok();
    if (!r.Expect(size, 1)) {
        LogMessage("WARNING: Failed to allocate memory <%d> for %s, broken stream?", static_cast<int32_t>(size),
                   what);
        return false;
    }
    // The header's counts bound the textures.
    const int32_t slot = next < slotCount ? next++ : -1;
    // The slot number moves on for each non-empty map, even one that is skipped or fails to load.
    // That keeps the third map on slot 2 in both the earlier world and this one, which sharing
    // relies on. Maps beyond the header's count get no slot and no texture.
    if (shared || slot < 0) {
        if (slot >= 0)
            out = slots[slot];
        return r.Skip(size);
    }
    // The buffer only grows and is reused for the next map, so it may hold the tail of a larger
    // one; size, not the buffer's length, gives the extent of the data.
    if (scratch.size() < size)
        scratch.resize(size);
    r.Bytes(scratch.data(), size);
    Texture2D* texture = new Texture2D();
    // A texture that can't be loaded doesn't end the chunk, because its bytes are already
    // consumed. The slot stays null, and worlds sharing the set get null for it as well.
    if (!texture->LoadFromMemory(scratch.data(), size, options.decompress, options.reduce16, options.sizeLimit,
                                 options.mipLevels)) {
        LogMessage("WARNING: Failed to load %s <%s>", what, name.c_str());
        texture->Release();
        return true;
    }
    // The slot keeps the reference that the set's destructor gives back; the record only borrows
    // the pointer.
    slots[slot] = texture;
    out = texture;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The shared texture set

LightmapTextureSet::LightmapTextureSet(int32_t lightmaps, int32_t directmaps)
    : m_nLightmaps(lightmaps), m_apLightmaps(std::make_unique<Texture*[]>(lightmaps > 0 ? lightmaps : 1)),
      m_nDirectmaps(directmaps), m_apDirectmaps(std::make_unique<Texture*[]>(directmaps > 0 ? directmaps : 1))
{
}

// Slots can be null where a map failed to load or the file held fewer maps than its header
// announced. Records borrow these textures, so a world must hold the set for as long as it uses
// its records.
LightmapTextureSet::~LightmapTextureSet()
{
    for (int32_t i = 0; i < m_nLightmaps; ++i)
        if (m_apLightmaps[i])
            m_apLightmaps[i]->Release();
    for (int32_t i = 0; i < m_nDirectmaps; ++i)
        if (m_apDirectmaps[i])
            m_apDirectmaps[i]->Release();
}

// The set may be gone when this returns, so the caller must not touch it afterwards. It has to
// come from new, as ReadLightmaps makes it.
void LightmapTextureSet::Release()
{
    // Shared by count: the last release frees the set.
    if (--m_iRefCount <= 0)
        delete this;
}

// ---------------------------------------------------------------------------
// Lightmaps

void ReadLightmaps(TerrainWorld& world, SwdReader& r, LevelFileListener* listener)
{
    // Here the version comes before the count, the reverse of the environment samples below.
    const uint32_t version = r.U32();
    if (version != LIGHTMAPS_VERSION || !r.Ok()) {
        LogMessage("WARNING: Unsupported lightmaps version");
        return;
    }
    const uint32_t count = r.U32();
    if (count == 0 || !r.Ok())
        return;
    const uint32_t lightmapCount = r.U32();
    const uint32_t directmapCount = r.U32();
    if (world.m_aLightmaps) {
        LogMessage("WARNING: Second lightmaps store ignored");
        return;
    }
    if (!r.Expect(count, MIN_LIGHTMAP_RECORD) || lightmapCount > MAX_TEXTURES || directmapCount > MAX_TEXTURES) {
        LogMessage("WARNING: Lightmaps store holds %u records, more than it can", count);
        return;
    }
    LightmapRecord* records = new (std::nothrow) LightmapRecord[count];
    if (!records) {
        LogMessage("WARNING: Failed to allocate %u lightmap records", count);
        return;
    }
    world.m_aLightmaps.reset(records);

    TerrainWorld* earlier = GetEarlierWorld();
    // An earlier world's set is taken over whole, with its own slot counts; the counts in this
    // file's header are then only checked against the cap. Records match textures purely by order,
    // so both files must list their maps in the same sequence.
    const bool shared = earlier && earlier != &world && earlier->m_pLightmapTextures;
    if (shared)
        world.m_pLightmapTextures = earlier->m_pLightmapTextures;
    else
        world.m_pLightmapTextures = SharedRef<LightmapTextureSet>::Adopt(
            new LightmapTextureSet(static_cast<int32_t>(lightmapCount), static_cast<int32_t>(directmapCount)));
    LightmapTextureSet* set = world.m_pLightmapTextures.Get();

    RenderServer* server = GetRenderServer();
    const TextureOptionState options = server ? server->GetTextureOptionState() : TextureOptionState{};
    // Small chunks report on each record: 3 records give a step of 1, 64 a step of 4, 65 a step of
    // 8.
    uint32_t step = count <= 64 ? 4 : 8;
    if (count < step)
        step = 1;
    std::vector<uint8_t> scratch;
    // Lightmaps and directmaps fill separate arrays, so each needs its own position.
    int32_t nextLightmap = 0;
    int32_t nextDirectmap = 0;
    String name;
    uint32_t read = 0;
    for (; read < count; ++read) {
        LightmapRecord& record = records[read];
        if (r.U32() != LIGHTMAP_TAG || !r.Ok()) {
            LogMessage("WARNING: Broken lightmap stream");
            break;
        }
        // The record's size word is read and dropped; the record is walked field by field instead.
        r.U32();
        const bool hasDirectmap = r.U8() != 0;
        const bool hasParams = r.U8() != 0;
        record.m_byHasLightRefs = r.U8();
        // This word and the light ids below are in the stream only when their flag bytes are set.
        // Fixed values stand in for them otherwise, so no field is left unset.
        record.m_dwDirectmap = hasDirectmap ? r.U32() : LIGHTMAP_NO_DIRECTMAP;
        for (uint32_t& id : record.m_adwLightIds)
            id = record.m_byHasLightRefs ? r.U32() : 0;
        r.ShortString(name, LIGHTMAP_NAME_BUFFER);
        // A false return means the stream can't be followed any further, so the loop ends and this
        // record isn't counted.
        if (!ReadMap(r, set->m_apLightmaps.get(), set->m_nLightmaps, nextLightmap, shared, scratch, options, name,
                     "lightmap", record.m_pLightmap))
            break;
        if (hasDirectmap && !ReadMap(r, set->m_apDirectmaps.get(), set->m_nDirectmaps, nextDirectmap, shared, scratch,
                                     options, name, "directmap", record.m_pDirectmap))
            break;

        record.m_iKind = LIGHT_KIND_POINT;
        record.m_afZero[0] = record.m_afZero[1] = 0.0f;
        if (hasParams) {
            const uint32_t kind = r.U32();
            record.m_vPosition = r.V3();
            // These 16 bytes aren't used but must be passed over to reach the two vectors.
            r.Skip(16);
            for (float& f : record.m_afVectorA)
                f = r.F32();
            for (float& f : record.m_afVectorB)
                f = r.F32();
            // The multiplier follows both vectors and scales only the first three parts of B, as
            // intensity does for a light.
            const float multiplier = r.F32();
            for (int32_t c = 0; c < 3; ++c)
                record.m_afVectorB[c] *= multiplier;
            // Only the point kind carries range and falloff in the stream; reading them for
            // another kind would eat into the next record.
            if (kind == static_cast<uint32_t>(LIGHT_KIND_POINT)) {
                const float range = r.F32();
                const float falloff = r.F32();
                // A range of 20 gives 0.05, while zero or less gives 1 and avoids the division.
                // Falloff gets the same added 0.2 as in ReadLights.
                record.m_fInvRange = range > 0.0f ? 1.0f / range : 1.0f;
                record.m_fFalloff = falloff + 0.2f;
            }
        } else {
            // Without parameters both vectors become (1, 0, 0, 1), and the inverse range of 0.001
            // amounts to a range of 1000.
            const float plain[4] = {1.0f, 0.0f, 0.0f, 1.0f};
            for (int32_t c = 0; c < 4; ++c)
                record.m_afVectorA[c] = record.m_afVectorB[c] = plain[c];
            record.m_vPosition = Vec3{0.0f, 0.0f, 0.0f};
            record.m_fInvRange = 0.001f;
            record.m_fFalloff = 1.0f;
        }
        // Must follow the parameter step, because it overwrites vector A. The upper half of the
        // directmap word becomes the first part: 0x00800000 gives 128 / 255, about 0.5.
        if (hasDirectmap) {
            record.m_afVectorA[0] = static_cast<float>(record.m_dwDirectmap >> 16) / 255.0f;
            record.m_afVectorA[1] = record.m_afVectorA[2] = record.m_afVectorA[3] = 1.0f;
        }
        if (!r.Ok()) {
            LogMessage("WARNING: Broken lightmap stream");
            // Clears the borrowed texture pointers along with the half-read values; the textures
            // themselves stay with the set.
            record = LightmapRecord{};
            break;
        }
        if (listener && read % step == 0)
            listener->OnChunkProgress(static_cast<float>(read) / static_cast<float>(count));
    }
    world.m_nLightmaps = static_cast<int32_t>(read);
}

// Turns the ids in the records into light pointers, so it must run after both the lights and the
// lightmaps are read. The first light in list order with the id wins. An id whose light was
// rejected on loading finds nothing and stays null. The pointers are borrowed: a light that goes
// back to the pool later leaves them stale until this runs again.
void ResolveLightmapLights(TerrainWorld& world)
{
    for (int32_t i = 0; i < world.m_nLightmaps; ++i) {
        LightmapRecord& record = world.m_aLightmaps[i];
        for (int32_t k = 0; k < LIGHTMAP_LIGHT_REFERENCES; ++k) {
            record.m_apLights[k] = nullptr;
            // Such records hold ids of 0, which could otherwise match a light whose own id is 0.
            if (!record.m_byHasLightRefs)
                continue;
            for (Light* light : world.m_apLights) {
                if (light->m_dwId == record.m_adwLightIds[k]) {
                    record.m_apLights[k] = light;
                    break;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Environment samples

void ReadEnvSamples(TerrainWorld& world, SwdReader& r, LevelFileListener* listener)
{
    const uint32_t count = r.U32();
    if (count == 0 || !r.Ok())
        return;
    const uint32_t version = r.U32();
    if (version != ENV_SAMPLES_VERSION) {
        LogMessage("WARNING: Unsupported envsamples store version 0x%X", version);
        return;
    }
    // A second store would replace the array under anything that already points at its samples.
    if (world.m_envSamples.m_aEnvSamples) {
        LogMessage("WARNING: Second envsamples store ignored");
        return;
    }
    if (!r.Expect(count, MIN_ENV_SAMPLE)) {
        LogMessage("WARNING: Envsamples store holds %u samples, more than it can", count);
        return;
    }
    EnvSample* samples = new (std::nothrow) EnvSample[count];
    if (!samples) {
        LogMessage("WARNING: Failed to allocate %u envsamples", count);
        return;
    }
    world.m_envSamples.m_aEnvSamples.reset(samples);
    const uint32_t step = count <= 16 ? 2 : count <= 64 ? 4 : 8;
    uint32_t read = 0;
    for (; read < count; ++read) {
        EnvSample& sample = samples[read];
        sample.m_iKey = r.I32();
        sample.m_byFormat = r.U8();
        sample.m_bySize = r.U8();
        sample.m_byFlags = r.U8();
        sample.m_byCubeByte = r.U8();
        sample.m_vPosition = r.V3();
        r.ShortString(sample.m_sName, LIGHTMAP_NAME_BUFFER);
        // One check per sample, after its name, the last field; a cut sample isn't counted.
        if (!r.Ok()) {
            LogMessage("WARNING: Failed to load envsample %u of %u", read, count);
            break;
        }
        if (listener && read % step == 0)
            listener->OnChunkProgress(static_cast<float>(read) / static_cast<float>(count));
    }
    // The array keeps its full length, but only samples read whole are counted: damage at index 5
    // leaves 5.
    world.m_envSamples.m_nEnvSamples = static_cast<int32_t>(read);
}

}  // namespace Vask
