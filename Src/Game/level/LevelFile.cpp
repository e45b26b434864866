// The level's side of its level file: the object chunks the world hands
// back, the door and wire records of brushes, and the loading progress.
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/Stream.h"
#include "EffectSystem/EffectSystem.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/items/BaseItem.h"
#include "Game/fixtures/BaseTrigger.h"
#include "Game/templates/CustomParams.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "Game/vehicles/Vehicle.h"
#include "Platform/Vfs/Vfs.h"
#include "World/World.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace Vask {

namespace {

constexpr uint32_t CHUNK_VERSION = 1;

bool SupportedVersion(uint32_t version, uint32_t tag)
{
    if (version == CHUNK_VERSION)
        return true;
    char name[5];
    LogMessage("WARNING: Unsupported %s chunk version %d", FourCCToString(tag, name), static_cast<int32_t>(version));
    return false;
}

// Reads the fields of one chunk's payload and fails, rather than read on
// into the next chunk, when a field would end past the payload.
class ChunkIn {
public:
    ChunkIn(IFileStream* stream, uint32_t size) : m_pStream(stream), m_uEnd(stream->Tell() + size) {}

    bool Bytes(void* out, uint32_t n)
    {
        if (!m_bOk || m_uEnd - m_pStream->Tell() < n || m_pStream->Tell() > m_uEnd || !m_pStream->Read(out, n))
            m_bOk = false;
        return m_bOk;
    }
    uint32_t U32()
    {
        uint32_t v = 0;
        Bytes(&v, 4);
        return v;
    }
    uint8_t U8()
    {
        uint8_t v = 0;
        Bytes(&v, 1);
        return v;
    }
    // Reads the chunk's version word: true (logged) when it was read and is
    // not the one this reader knows, so the chunk is passed over.
    bool UnknownVersion(uint32_t tag)
    {
        const uint32_t version = U32();
        return m_bOk && !SupportedVersion(version, tag);
    }
    // Every number of the level's objects is a place, a rotation, a size,
    // an angle or a volume: one that is not finite damages its record.
    float F32()
    {
        float v = 0.0f;
        if (Bytes(&v, 4) && !std::isfinite(v)) {
            LogNonFiniteNumber();
            m_bOk = false;
            v = 0.0f;
        }
        return v;
    }
    Vec3 V3()
    {
        Vec3 v{0.0f, 0.0f, 0.0f};
        v.x = F32();
        v.y = F32();
        v.z = F32();
        return v;
    }
    String Str()
    {
        char buffer[COUNTED_STRING_SIZE];
        buffer[0] = '\0';
        uint8_t length[2] = {0, 0};
        if (Bytes(length, 2)) {
            const uint32_t n = static_cast<uint32_t>(length[0]) | static_cast<uint32_t>(length[1]) << 8;
            if (m_uEnd - m_pStream->Tell() < n) {
                m_bOk = false;
            } else {
                const uint32_t kept = n < sizeof(buffer) ? n : sizeof(buffer) - 1;
                if (Bytes(buffer, kept)) {
                    buffer[kept] = '\0';
                    if (n > kept)
                        m_pStream->Seek(n - kept, 1);
                }
            }
        }
        return String(m_bOk ? buffer : "");
    }
    // A record count that cannot fit in what is left of the payload (each
    // record at least minimumBytes long) fails.
    uint32_t Count(uint32_t minimumBytes)
    {
        const uint32_t n = U32();
        if (m_bOk && minimumBytes > 0 && n > (m_uEnd - m_pStream->Tell()) / minimumBytes)
            m_bOk = false;
        return m_bOk ? n : 0;
    }
    bool Ok() const { return m_bOk; }

private:
    IFileStream* m_pStream;
    uint32_t m_uEnd;
    bool m_bOk = true;
};

// The share of the loading progress, in percent, of the chunks that report
// it.
struct ChunkProgress {
    uint32_t tag;
    float start;
    float span;
};

constexpr ChunkProgress CHUNK_PROGRESS[] = {
    {0x50524F50, 0.0f, 5.0f},   // PROP
    {0x56495341, 5.0f, 5.0f},   // VISA
    {0x4C545053, 10.0f, 15.0f}, // LTPS
    {0x454E5653, 25.0f, 5.0f},  // ENVS
    {0x42525348, 30.0f, 45.0f}, // BRSH
    {LEVEL_CHUNK_ENTY, 75.0f, 15.0f},
    {LEVEL_CHUNK_WAYP, 90.0f, 5.0f},
    {LEVEL_CHUNK_PATH, 95.0f, 5.0f},
};

}  // namespace

BaseEntity* CreateTagPointObject(int32_t classId)
{
    return classId == TagPoint::CLASS_ID ? new TagPoint() : nullptr;
}

bool Level::OnObjectChunk(IFileStream* stream, uint32_t tag, uint32_t size)
{
    switch (tag) {
    case LEVEL_CHUNK_TAGP:
        return ReadTagPoints(stream, size);
    case LEVEL_CHUNK_SNDS:
        return ReadSounds(stream, size);
    case LEVEL_CHUNK_MISS:
        return ReadMission(stream, size);
    case LEVEL_CHUNK_WAYP:
    case LEVEL_CHUNK_PATH: {
        // Without AI the level runs without waypoints and paths.
        if (!m_pAIManager)
            return true;
        OnChunkBegin(tag);
        const bool read = tag == LEVEL_CHUNK_WAYP ? m_pAIManager->LoadWaypoints(stream, size)
                                                  : m_pAIManager->LoadPaths(stream, this);
        OnChunkEnd();
        return read;
    }
    case LEVEL_CHUNK_ENTY: {
        OnChunkBegin(tag);
        const bool read = ReadEntities(stream, size);
        OnChunkEnd();
        return read;
    }
    case LEVEL_CHUNK_EQMP:
        return ReadEquipmentPacks(stream, size);
    case LEVEL_CHUNK_AIAN:
        return ReadAnchorPoints(stream, size);
    case LEVEL_CHUNK_FLAR:
        return ReadFlares(stream, size);
    case LEVEL_CHUNK_TRGR:
        return ReadTriggers(stream, size);
    case LEVEL_CHUNK_PTCL:
        return ReadParticles(stream, size);
    default:
        return false;
    }
}

// Sprite material, position, colour, size, flags and a second value each;
// a flare whose material cannot be had is logged and left out.
bool Level::ReadFlares(IFileStream* stream, uint32_t size)
{
    ChunkIn in(stream, size);
    if (in.UnknownVersion(LEVEL_CHUNK_FLAR))
        return true;
    const uint32_t count = in.Count(2 + 12 + 4 + 4 + 4 + 4);
    for (uint32_t i = 0; i < count && in.Ok(); ++i) {
        const String material = in.Str();
        const Vec3 position = in.V3();
        const uint32_t colour = in.U32();
        const float size = in.F32();
        const int32_t a = static_cast<int32_t>(in.U32());
        const int32_t b = static_cast<int32_t>(in.U32());
        if (!in.Ok())
            break;
        if (!m_pWorld)
            continue;
        if (m_pWorld->AddSprite(material.c_str(), &position, colour, size, a, b) ==
            WorldHandle<SpriteRecord>(WORLD_HANDLE_NONE))
            LogMessage("WARNING: Failed to create flare <%s>", material.c_str());
    }
    return in.Ok() || RefuseDamagedChunk(LEVEL_CHUNK_FLAR, size);
}

// The particle effects that play where the level puts them: the effect's
// path, its place and turn, and the mode the world runs it in. An effect that
// cannot be had is logged and left out.
bool Level::ReadParticles(IFileStream* stream, uint32_t size)
{
    ChunkIn in(stream, size);
    if (in.UnknownVersion(LEVEL_CHUNK_PTCL))
        return true;
    const uint32_t count = in.Count(2 + 12 + 16 + 4);
    for (uint32_t i = 0; i < count && in.Ok(); ++i) {
        const String path = in.Str();
        const Vec3 position = in.V3();
        Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
        rotation.x = in.F32();
        rotation.y = in.F32();
        rotation.z = in.F32();
        rotation.w = in.F32();
        const int32_t mode = static_cast<int32_t>(in.U32());
        if (!in.Ok())
            break;
        EffectSystem* effects = GetEffectSystem();
        if (!m_pWorld || !effects)
            continue;
        Matrix transform;
        rotation.ToMatrix(transform);
        transform.m[12] = position.x;
        transform.m[13] = position.y;
        transform.m[14] = position.z;
        SceneObject* effect = effects->SpawnEffectByPath(path.c_str(), &transform, nullptr);
        if (!effect) {
            LogMessage("WARNING: Failed to create particle effect <%s>", path.c_str());
            continue;
        }
        m_pWorld->RegisterEffect(effect, mode);
    }
    return in.Ok() || RefuseDamagedChunk(LEVEL_CHUNK_PTCL, size);
}

// The entities: one sub-chunk 'ENT1' each, so that a record the level
// cannot use is skipped whole. A record whose fields run past its sub-chunk
// is logged and skipped; sub-chunks that run past the chunk refuse it.
bool Level::ReadEntities(IFileStream* stream, uint32_t size)
{
    const uint32_t end = stream->Tell() + size;
    ChunkIn in(stream, size);
    if (in.UnknownVersion(LEVEL_CHUNK_ENTY))
        return true;
    const uint32_t count = in.Count(8);
    for (uint32_t i = 0; i < count && in.Ok(); ++i) {
        const uint32_t tag = in.U32();
        const uint32_t recordSize = in.U32();
        if (!in.Ok() || end - stream->Tell() < recordSize)
            return RefuseDamagedChunk(LEVEL_CHUNK_ENTY, size);
        const uint32_t recordEnd = stream->Tell() + recordSize;
        if (tag == LEVEL_CHUNK_ENT1)
            ReadEntity(stream, recordSize);
        else
            LogMessage("WARNING: Unknown entity record in level %s", m_sName.c_str());
        stream->Seek(recordEnd, 0);
        OnChunkProgress(static_cast<float>(i + 1) / static_cast<float>(count));
    }
    if (!in.Ok())
        return RefuseDamagedChunk(LEVEL_CHUNK_ENTY, size);
    return true;
}

bool Level::ReadEntity(IFileStream* stream, uint32_t size)
{
    ChunkIn in(stream, size);
    const String family = in.Str();
    const String templateName = in.Str();
    const String name = in.Str();
    CreationParams params = m_DefaultParams;
    params.uniqueId = in.U32();
    params.flags = in.U32();
    params.position = in.V3();
    params.yaw = in.F32();
    params.rotation.x = in.F32();
    params.rotation.y = in.F32();
    params.rotation.z = in.F32();
    params.rotation.w = in.F32();
    params.scale = in.F32();
    params.skin = static_cast<int32_t>(in.U32());
    CustomParams custom;
    if (!in.Ok() || !custom.Load(stream)) {
        LogMessage("WARNING: Damaged entity <%s,%s> in level %s", family.c_str(), templateName.c_str(),
                   m_sName.c_str());
        return false;
    }
    params.customParams = &custom;
    // A level built from a save game takes its objects from the save; an
    // actor whose saved record does not set it up again is set up at its
    // place of the level file.
    if (m_restore.restoring) {
        LevelRestore::Placement placement;
        placement.templateName = templateName;
        placement.params = params;
        placement.params.customParams = nullptr;
        // The brain the save's AI chunk makes again reads them.
        if (custom.Count() > 0) {
            placement.customParams = std::make_shared<CustomParams>();
            for (int32_t i = 0; i < custom.Count(); ++i)
                placement.customParams->Add().Assign(custom.At(i));
        }
        m_restore.placements.push_back(std::move(placement));
        return true;
    }
    BaseEntity* object = nullptr;
    if (family.EqualsNoCase("Actor")) {
        object = CreateActor(templateName.c_str(), &params, name.c_str());
    } else if (family.EqualsNoCase("Vehicle")) {
        object = CreateVehicle(templateName.c_str(), &params, name.c_str());
    } else {
        object = CreateItem(templateName.c_str(), family.c_str(), &params);
        if (object && !name.IsEmpty())
            object->SetName(name.c_str());
    }
    if (!object)
        return false;
    if (!object->LoadCustomParams(stream)) {
        LogMessage("WARNING: Damaged custom parameters of entity <%s>", name.c_str());
        return false;
    }
    return true;
}

bool Level::ReadEquipmentPacks(IFileStream* stream, uint32_t size)
{
    ChunkIn in(stream, size);
    if (in.UnknownVersion(LEVEL_CHUNK_EQMP))
        return true;
    // Five names, the pouches and the entry count at the least.
    const uint32_t count = in.Count(2 * 5 + 2 * EQUIPMENT_POUCHES + 4);
    std::vector<std::unique_ptr<EquipmentPack>> packs;
    for (uint32_t i = 0; i < count && in.Ok(); ++i) {
        auto pack = std::make_unique<EquipmentPack>();
        pack->name = in.Str();
        pack->machineGun = in.Str();
        pack->pistol = in.Str();
        pack->knife = in.Str();
        for (String& pouch : pack->pouches)
            pouch = in.Str();
        pack->backpack = in.Str();
        const uint32_t entries = in.Count(2);
        for (uint32_t e = 0; e < entries && in.Ok(); ++e)
            pack->backpackEntries.push_back(in.Str());
        packs.push_back(std::move(pack));
    }
    if (!in.Ok())
        return RefuseDamagedChunk(LEVEL_CHUNK_EQMP, size);
    for (auto& pack : packs)
        m_aEquipmentPacks.push_back(std::move(pack));
    return true;
}

bool Level::ReadTagPoints(IFileStream* stream, uint32_t size)
{
    ChunkIn in(stream, size);
    if (in.UnknownVersion(LEVEL_CHUNK_TAGP))
        return true;
    // cc, counted name, position, yaw, flags.
    const uint32_t count = in.Count(4 + 2 + 12 + 4 + 4);
    std::vector<std::unique_ptr<TagPoint>> points;
    for (uint32_t i = 0; i < count && in.Ok(); ++i) {
        const uint32_t uniqueId = in.U32();
        const String name = in.Str();
        const Vec3 position = in.V3();
        const float yaw = in.F32();
        const uint32_t flags = in.U32();
        if (!in.Ok())
            break;
        const int32_t classId = TagPoint::CLASS_ID;
        std::unique_ptr<TagPoint> point(static_cast<TagPoint*>(ObjectClassFactory::CreateObject(&classId)));
        if (!point)
            continue;
        point->SetUniqueId(uniqueId);
        point->SetName(name.c_str());
        point->position = position;
        point->yaw = yaw;
        point->flags = flags;
        points.push_back(std::move(point));
    }
    if (!in.Ok())
        return RefuseDamagedChunk(LEVEL_CHUNK_TAGP, size);
    for (std::unique_ptr<TagPoint>& owned : points) {
        TagPoint* point = owned.release();
        AddObject(point);
        m_markers.AddTagPoint(point);
    }
    return true;
}

// The anchor points: ids, flags, three ints, five floats, seven texts and
// the placement of each; a point's node goes into the world for the AI's
// searches.
bool Level::ReadAnchorPoints(IFileStream* stream, uint32_t size)
{
    ChunkIn in(stream, size);
    if (in.UnknownVersion(LEVEL_CHUNK_AIAN))
        return true;
    const uint32_t count = in.Count(4 * 4 + ANCHOR_POINT_INTS * 4 + ANCHOR_POINT_FLOATS * 4 + ANCHOR_POINT_TEXTS * 2 +
                                    12 + 16);
    std::vector<std::unique_ptr<AIAnchorPoint>> points;
    for (uint32_t i = 0; i < count && in.Ok(); ++i) {
        auto point = std::make_unique<AIAnchorPoint>();
        point->SetUniqueId(in.U32());
        point->m_dwId = in.U32();
        point->m_dwActionId = in.U32();
        point->m_dwFlags = in.U32();
        for (int32_t& value : point->m_aiInts)
            value = static_cast<int32_t>(in.U32());
        for (float& value : point->m_afFloats)
            value = in.F32();
        for (String& text : point->m_asTexts)
            text = in.Str();
        const Vec3 position = in.V3();
        Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
        rotation.x = in.F32();
        rotation.y = in.F32();
        rotation.z = in.F32();
        rotation.w = in.F32();
        if (!in.Ok())
            break;
        point->SetLevel(this);
        point->Place(m_pWorld.get(), position, rotation);
        points.push_back(std::move(point));
    }
    if (!in.Ok())
        return RefuseDamagedChunk(LEVEL_CHUNK_AIAN, size);
    for (std::unique_ptr<AIAnchorPoint>& point : points) {
        m_markers.AddAnchorPoint(point.get());
        AddObject(point.release());
    }
    return true;
}

// The triggers: name, kind bits, the world box, whether it starts enabled
// and the names of its "Level" functions. A box whose corners are the wrong
// way round is logged and its trigger left out.
bool Level::ReadTriggers(IFileStream* stream, uint32_t size)
{
    ChunkIn in(stream, size);
    if (in.UnknownVersion(LEVEL_CHUNK_TRGR))
        return true;
    const uint32_t count = in.Count(4 + 2 + 4 + 12 + 12 + 1 + 2 + 2);
    std::vector<std::unique_ptr<BaseTrigger>> triggers;
    for (uint32_t i = 0; i < count && in.Ok(); ++i) {
        auto trigger = std::make_unique<BaseTrigger>();
        trigger->SetUniqueId(in.U32());
        const String name = in.Str();
        const uint32_t kindBits = in.U32();
        BoundingBox box;
        box.min = in.V3();
        box.max = in.V3();
        const bool enabled = in.U8() != 0;
        const String enter = in.Str();
        const String leave = in.Str();
        if (!in.Ok())
            break;
        if (!(box.min.x <= box.max.x && box.min.y <= box.max.y && box.min.z <= box.max.z)) {
            LogMessage("WARNING: Trigger <%s> of level %s has an empty box", name.c_str(), m_sName.c_str());
            continue;
        }
        trigger->SetName(name.c_str());
        trigger->SetEnabled(enabled);
        trigger->SetFunctions(enter.c_str(), leave.c_str());
        trigger->SetLevel(this);
        triggers.push_back(std::move(trigger));
        if (!triggers.back()->Place(m_pWorld.get(), box, kindBits))
            LogMessage("WARNING: Can't register trigger <%s>", name.c_str());
    }
    if (!in.Ok())
        return RefuseDamagedChunk(LEVEL_CHUNK_TRGR, size);
    for (std::unique_ptr<BaseTrigger>& trigger : triggers) {
        m_markers.AddTrigger(trigger.get());
        AddObject(trigger.release());
    }
    return true;
}

bool Level::ReadSounds(IFileStream* stream, uint32_t size)
{
    ChunkIn in(stream, size);
    if (in.UnknownVersion(LEVEL_CHUNK_SNDS))
        return true;
    // Two counted strings, position, volume, flags.
    const uint32_t count = in.Count(2 + 2 + 12 + 4 + 4);
    std::vector<LevelSound> sounds;
    for (uint32_t i = 0; i < count && in.Ok(); ++i) {
        LevelSound sound;
        sound.name = in.Str();
        sound.definition = in.Str();
        sound.position = in.V3();
        sound.volume = in.F32();
        sound.flags = in.U32();
        sounds.push_back(sound);
    }
    if (!in.Ok())
        return RefuseDamagedChunk(LEVEL_CHUNK_SNDS, size);
    m_customSounds.AddSounds(sounds);
    return true;
}

bool Level::ReadMission(IFileStream* stream, uint32_t size)
{
    ChunkIn in(stream, size);
    if (in.UnknownVersion(LEVEL_CHUNK_MISS))
        return true;
    std::vector<MusicTrack> music;
    const uint32_t tracks = in.Count(2 + 4);
    for (uint32_t i = 0; i < tracks && in.Ok(); ++i) {
        MusicTrack track;
        track.file = in.Str();
        track.volumeScale = in.F32();
        music.push_back(track);
    }
    std::vector<MissionTask> tasks;
    const uint32_t taskCount = in.Count(2 + 4 + 1 + 2 + 4 + 1);
    for (uint32_t i = 0; i < taskCount && in.Ok(); ++i) {
        MissionTask task;
        task.name = in.Str();
        task.code = in.U32();
        task.secondary = in.U8() != 0;
        task.descriptionPage = in.Str();
        task.floor = static_cast<int32_t>(in.U32());
        task.listed = in.U8() != 0;
        tasks.push_back(task);
    }
    if (!in.Ok())
        return RefuseDamagedChunk(LEVEL_CHUNK_MISS, size);
    m_music.SetTracks(std::move(music));
    m_mission.tasks = std::move(tasks);
    return true;
}

// The records of a chunk run past its payload: the chunk is taken (the next
// one is found by its size) and the level's load fails.
bool Level::RefuseDamagedChunk(uint32_t tag, uint32_t size)
{
    char name[5];
    LogMessage("WARNING: Damaged swd chunk('%s',%u)", FourCCToString(tag, name), size);
    m_bFileFailed = true;
    return true;
}

bool Level::OnWorldObject(IFileStream* stream, Brush* brush, uint32_t tag)
{
    if (tag != LEVEL_CHUNK_DOOR && tag != LEVEL_CHUNK_WIRE)
        return false;
    ChunkIn in(stream, stream->Size() - stream->Tell());
    const uint32_t version = in.U32();
    BrushObjectRecord record;
    record.tag = tag;
    record.brush = brush;
    record.uniqueId = in.U32();
    record.brushId = m_pWorld ? m_pWorld->GetBrushId(brush) : 0;
    if (tag == LEVEL_CHUNK_DOOR) {
        DoorRecord& door = record.door;
        door.uniqueId = record.uniqueId;
        door.hingePoint = in.V3();
        door.hingeAxis = in.V3();
        door.openAngle = in.F32();
        door.speed = in.F32();
        door.flags = in.U32();
        door.pins = in.U8();
        door.trapPoint = in.V3();
        door.openSound = in.Str();
        door.closeSound = in.Str();
        door.portalId = static_cast<int32_t>(in.U32());
    } else {
        record.wire.uniqueId = record.uniqueId;
        record.wire.cutPoint = in.V3();
    }
    if (!in.Ok() || version != CHUNK_VERSION)
        return false;
    // Doors and wires are made once the file is read, for the brushes that
    // still carry their ids; until they exist the records are kept.
    m_doors.KeepBrushObject(record);
    return true;
}

void Level::OnChunkBegin(uint32_t tag)
{
    const ChunkProgress* known = nullptr;
    for (const ChunkProgress& chunk : CHUNK_PROGRESS)
        if (chunk.tag == tag)
            known = &chunk;
    // A chunk the table does not list takes no share: the progress stays.
    if (known)
        m_loadProgress.BeginChunk(known->start, known->span);
    else
        m_loadProgress.BeginChunk(m_loadProgress.Get(), 0.0f);
}

void Level::OnChunkProgress(float fraction)
{
    m_loadProgress.Advance(fraction);
}

void Level::OnChunkEnd()
{
    m_loadProgress.Advance(1.0f);
}

}  // namespace Vask
