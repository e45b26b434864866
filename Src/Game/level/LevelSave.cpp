// The level's part of a save game and its load into a new level.
//
// Everything the level writes sits in one outer chunk 'LEVL', so that the
// application's own chunk follows it and the reader can find it:
//   'LHDR' the level's name and mode, the mission time and switches, the
//          player's save id;
//   'WRLD' the world's own chunks;
//   'OBJS' the objects made by the class factories: per object a chunk
//          'OBJ1' with the class id, the template name, the unique id, the
//          object's record, whether the AI has a brain for it and whether it
//          is the player, then the records that follow the object's own
//          (an actor's weapon work, following and melee, a vehicle's
//          passengers, a weapon's or a magazine's rounds and state, what a
//          container holds);
//   'LOBJ' the objects of the level file that stay where they are (doors,
//          wires): the unique id, then the record, restored in place;
//   'LVST' the level's own state: tasks, handlers, timers, screen effects,
//          music, custom sounds, armed charges, dropped magazines, statistics,
//          the wear form, the body drop point, the projectors' videos,
//          the player's view;
//   'SCRP' what the level script's "OnSave" wrote through "Stream";
//   'AIMR' the AI manager's archive.
// Times are stored as ages or times left; RestartTimers turns them back
// into times of the clock the level runs on after the load. Each record is
// listed once, in a Serialize function that the save runs with a writer and
// the load with a reader (Core/RecordArchive.h).
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/Random.h"
#include "Core/RecordArchive.h"
#include "Core/UserFolders.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/level/ActorControl.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/BaseTrigger.h"
#include "Game/level/CutScene.h"
#include "Game/entity/HudLink.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "Game/templates/ObjectTemplate.h"
#include "Game/vehicles/Vehicle.h"
#include "Sound/SoundManager.h"
#include "World/CameraDesc.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

constexpr uint32_t SAVE_HEADER_VERSION = 1;
// Version 2 adds the triggers, the doors' pins, the named cameras and a
// running cut-scene, the script's tables of custom parameters, the particle
// clip boxes and the default creation parameters; version 3 the wear form, the
// body drop point and the projectors' videos; version 4 counts the close kills
// in and out of the player's form apart; version 5 the player's view (the
// look's pitch and the camera's yaw round a driven vehicle); version 6 the
// pack the player began the mission with, which a restart of the loaded game
// gives him again. Version 1 saves still load.
constexpr uint32_t SAVE_STATE_VERSION = 6;
constexpr uint32_t SAVE_STATE_FIRST_VERSION = 1;
// The random generator's record: its version and the generator's state.
constexpr uint32_t SAVE_RANDOM_VERSION = 1;

bool IsFactoryFamily(int32_t family)
{
    return family == FAMILY_ACTOR || family == FAMILY_WEAPON || family == FAMILY_EQUIPMENT ||
           family == FAMILY_CONTAINER || family == FAMILY_VEHICLE || family == FAMILY_WEAPON_MAGAZINE;
}

bool IsItemFamily(int32_t family)
{
    return family == FAMILY_WEAPON || family == FAMILY_EQUIPMENT || family == FAMILY_CONTAINER ||
           family == FAMILY_WEAPON_MAGAZINE;
}

// Objects of the level file that have no factory and are restored in place;
// tag points and anchor points carry no state of their own.
bool IsLevelFileObject(const BaseEntity* object)
{
    const int32_t family = ClassFamily(object->GetClassId());
    return !IsFactoryFamily(family) && family != FAMILY_TAG_POINT && family != FAMILY_ANCHOR_POINT;
}

// The family's template of that name; null when there is none.
ObjectTemplate* FindSavedTemplate(int32_t family, const char* name)
{
    ObjectTemplateManager* manager = ObjectTemplateManager::FindByClassId(family);
    return manager ? manager->FindTemplate(family, name) : nullptr;
}

const char* TemplateNameOf(const BaseEntity* object)
{
    const ObjectTemplate* objectTemplate = object->GetTemplate();
    return objectTemplate ? objectTemplate->GetName() : "";
}

// The object of the family as the class the records of its kind are of;
// null for an object of another family.
template <typename T>
T* FamilyObjectOf(BaseEntity& object, int32_t family)
{
    return ClassFamily(object.GetClassId()) == family ? dynamic_cast<T*>(&object) : nullptr;
}

// A record that follows an object's own in its 'OBJ1' chunk, in a chunk of
// its own: what the object's record leaves out. `of` says whether the
// object has the record.
struct TrailingRecord {
    uint32_t tag;
    bool (*of)(BaseEntity& object);
    void (*serialize)(BaseEntity& object, RecordArchive& archive);
};

// In the order a save writes them: an actor's weapon being drawn or put
// away, its following and its melee records, a vehicle's passengers, a
// weapon's and a magazine's rounds and state, a container's contents. A load takes them in any
// order and passes a chunk it does not know; an older save has fewer.
constexpr TrailingRecord TRAILING_RECORDS[] = {
    {SAVE_CHUNK_ACTOR_WEAPON,
     [](BaseEntity& object) { return FamilyObjectOf<BaseCombatActor>(object, FAMILY_ACTOR) != nullptr; },
     [](BaseEntity& object, RecordArchive& archive) { static_cast<BaseCombatActor&>(object).SerializeWeaponWork(archive); }},
    {SAVE_CHUNK_ACTOR_FOLLOWING, [](BaseEntity& object) { return FamilyObjectOf<BaseActor>(object, FAMILY_ACTOR) != nullptr; },
     [](BaseEntity& object, RecordArchive& archive) { static_cast<BaseActor&>(object).SerializeFollowing(archive); }},
    {SAVE_CHUNK_ACTOR_MELEE, [](BaseEntity& object) { return FamilyObjectOf<BaseActor>(object, FAMILY_ACTOR) != nullptr; },
     [](BaseEntity& object, RecordArchive& archive) { static_cast<BaseActor&>(object).Fighting().Serialize(archive); }},
    {SAVE_CHUNK_VEHICLE_PASSENGERS,
     [](BaseEntity& object) { return FamilyObjectOf<Vehicle>(object, FAMILY_VEHICLE) != nullptr; },
     [](BaseEntity& object, RecordArchive& archive) { static_cast<Vehicle&>(object).SerializePassengers(archive); }},
    {SAVE_CHUNK_WEAPON_STATE,
     [](BaseEntity& object) { return FamilyObjectOf<BaseCombatWeapon>(object, FAMILY_WEAPON) != nullptr; },
     [](BaseEntity& object, RecordArchive& archive) {
         static_cast<BaseCombatWeapon&>(object).SerializeWeaponState(archive);
     }},
    {SAVE_CHUNK_MAGAZINE_STATE,
     [](BaseEntity& object) { return FamilyObjectOf<WeaponMagazine>(object, FAMILY_WEAPON_MAGAZINE) != nullptr; },
     [](BaseEntity& object, RecordArchive& archive) {
         static_cast<WeaponMagazine&>(object).SerializeMagazineState(archive);
     }},
    {SAVE_CHUNK_CONTAINER_CONTENTS,
     [](BaseEntity& object) { return FamilyObjectOf<BaseItemContainer>(object, FAMILY_CONTAINER) != nullptr; },
     [](BaseEntity& object, RecordArchive& archive) {
         static_cast<BaseItemContainer&>(object).SerializeContents(archive);
     }},
};

// The object of the family that a record names by its save id; null, with
// a log line, when the save holds none.
BaseEntity* FindSavedObjectOf(uint32_t id, int32_t family, const char* what)
{
    BaseEntity* object = FindByPointerID(id);
    if (object && ClassFamily(object->GetClassId()) == family)
        return object;
    LogMessage("WARNING: %s (0x%X) of the save not found", what, id);
    return nullptr;
}

bool HasTrailingRecords(BaseEntity& object)
{
    for (const TrailingRecord& record : TRAILING_RECORDS)
        if (record.of(object))
            return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Save

bool Level::SaveState(StreamWriter* writer)
{
    if (!writer || !m_pWorld)
        return false;
    ClearSaveIds();
    RecordArchive archive(writer);
    archive.Chunk(SAVE_CHUNK_LEVEL, [&] {
        archive.Chunk(SAVE_CHUNK_HEADER, [&] { SerializeSaveHeader(archive); });
        archive.Chunk(SAVE_CHUNK_WORLD, [&] { archive.Record(*m_pWorld); });
        archive.Chunk(SAVE_CHUNK_OBJECTS, [&] { SerializeObjects(archive); });
        archive.Chunk(SAVE_CHUNK_LEVEL_OBJECTS, [&] { SerializeLevelFileObjects(archive); });
        archive.Chunk(SAVE_CHUNK_LEVEL_STATE, [&] { SerializeLevelState(archive); });
        if (HasLevelFunction("OnSave"))
            archive.Chunk(SAVE_CHUNK_SCRIPT, [&] { archive.Step(RunScriptSave(writer)); });
        if (m_pAIManager)
            archive.Chunk(SAVE_CHUNK_AI, [&] { archive.Record(*m_pAIManager); });
        // The game's draws go on from where they were: a loaded game makes
        // the same ones as the one that was saved.
        archive.Chunk(SAVE_CHUNK_RANDOM, [&] { SerializeRandomState(archive); });
    });
    if (!archive.Ok())
        LogMessage("WARNING: Failed to save level %s", m_sName.c_str());
    return archive.Ok();
}

// The level's name and mode, the mission time and switches and the
// player's save id. A reader builds the level again from the level file
// it names; its objects then come from the save.
void Level::SerializeSaveHeader(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    uint32_t version = SAVE_HEADER_VERSION;
    String name = m_sName;
    int32_t mode = m_mission.newMission ? 0 : 1;
    float missionTime = m_mission.time;
    bool saving = m_bSavingEnabled;
    bool gameMenu = m_bGameMenuEnabled;
    bool failed = m_mission.failed;
    archive.Value(version);
    archive.Check(version == SAVE_HEADER_VERSION);
    archive.Value(name);
    archive.Value(mode);
    archive.Value(missionTime);
    archive.Value(saving);
    archive.Value(gameMenu);
    archive.Value(failed);
    archive.SaveId(m_pPlayer, m_restore.savedPlayerId);
    if (writing || !archive.Ok())
        return;
    // The name comes from a file: it must name a folder of the levels.
    if (!IsPlainFileName(name.c_str())) {
        LogMessage("WARNING: Invalid level name <%s> in save game", name.c_str());
        archive.Fail();
        return;
    }
    m_restore.restoring = true;
    if (!archive.Step(Load(name.c_str(), mode == 0)))
        return;
    m_mission.time = missionTime;
    m_bSavingEnabled = saving;
    m_bGameMenuEnabled = gameMenu;
    m_mission.failed = failed;
}

// The random generator's record: its version and the generator's state.
void Level::SerializeRandomState(RecordArchive& archive)
{
    uint32_t version = SAVE_RANDOM_VERSION;
    archive.Value(version);
    if (archive.IsReading() && archive.Ok() && version != SAVE_RANDOM_VERSION) {
        LogMessage("WARNING: Random state record version %u not known: left out", version);
        return;
    }
    uint32_t state = archive.IsWriting() ? GetRandomState() : 0;
    archive.Value(state);
    if (archive.IsReading() && archive.Ok()) {
        m_restore.SetRandomState(state);
    }
}

// Actors first, then weapons, the other items and vehicles.
std::vector<BaseEntity*> Level::SavedObjects() const
{
    std::vector<BaseEntity*> saved;
    for (BaseEntity* object : m_aObjects)
        if (ClassFamily(object->GetClassId()) == FAMILY_ACTOR)
            saved.push_back(object);
    saved.insert(saved.end(), m_items.Weapons().begin(), m_items.Weapons().end());
    saved.insert(saved.end(), m_items.Items().begin(), m_items.Items().end());
    for (BaseEntity* object : m_aObjects)
        if (ClassFamily(object->GetClassId()) == FAMILY_VEHICLE)
            saved.push_back(object);
    return saved;
}

// The objects made by the class factories, a chunk 'OBJ1' each.
void Level::SerializeObjects(RecordArchive& archive)
{
    const std::vector<BaseEntity*> saved = archive.IsWriting() ? SavedObjects() : std::vector<BaseEntity*>();
    uint32_t count = static_cast<uint32_t>(saved.size());
    archive.Count(count, 8);
    for (uint32_t i = 0; i < count && archive.Ok(); ++i)
        archive.Chunk(SAVE_CHUNK_OBJECT, [&] { SerializeObject(archive, archive.IsWriting() ? saved[i] : nullptr); });
}

// The class id, the template name and the unique id; the object's record;
// whether the AI has a brain for it and whether it is the player; then the
// records that follow the object's own. A reader makes the object with its
// class's factory (an item set up with its template first: its record does
// not name it) and adds it to the level.
void Level::SerializeObject(RecordArchive& archive, BaseEntity* object)
{
    const bool writing = archive.IsWriting();
    int32_t classId = object ? object->GetClassId() : 0;
    String templateName(object ? TemplateNameOf(object) : "");
    uint32_t uniqueId = object ? object->GetUniqueId() : 0;
    archive.Value(classId);
    archive.Value(templateName);
    archive.Value(uniqueId);
    if (!archive.Ok())
        return;
    const int32_t family = ClassFamily(classId);
    if (!writing) {
        object = IsFactoryFamily(family) ? ObjectClassFactory::CreateObject(&classId) : nullptr;
        if (!object) {
            LogMessage("WARNING: Failed to create object class <%d,%d> from save", family,
                       static_cast<int32_t>(static_cast<uint32_t>(classId) >> 16));
            archive.Fail();
            return;
        }
        if (IsItemFamily(family)) {
            ObjectTemplate* objectTemplate = FindSavedTemplate(family, templateName.c_str());
            CreationParams params = m_DefaultParams;
            params.flags = 0;
            if (!objectTemplate || !object->Setup(this, &params, objectTemplate)) {
                LogMessage("WARNING: Unknown item template <%d,%s> in save", family, templateName.c_str());
                archive.Fail();
            }
        }
        object->SetLevel(this);
    }
    if (archive.Ok())
        object->Serialize(archive);
    auto* actor = family == FAMILY_ACTOR ? dynamic_cast<BaseActor*>(object) : nullptr;
    bool hasBrain = actor && actor->GetAIActor();
    bool isPlayer = object == m_pPlayer;
    archive.Value(hasBrain);
    archive.Value(isPlayer);
    // The records that follow the object's own: an older save has none or
    // fewer (its weapons and magazines keep what their template gave); one
    // of another kind is passed.
    if (writing) {
        for (const TrailingRecord& record : TRAILING_RECORDS)
            if (record.of(*object))
                archive.Chunk(record.tag, [&] { record.serialize(*object, archive); });
        return;
    }
    StreamReader* reader = archive.Reader();
    bool passengers = false;
    while (archive.Ok() && HasTrailingRecords(*object) && reader->BytesLeft() > 0) {
        if (!archive.Step(reader->BeginChunk()))
            break;
        const uint32_t tag = reader->ChunkTag();
        for (const TrailingRecord& record : TRAILING_RECORDS)
            if (archive.Ok() && record.tag == tag && record.of(*object)) {
                record.serialize(*object, archive);
                passengers |= tag == SAVE_CHUNK_VEHICLE_PASSENGERS;
            }
        archive.Step(archive.Ok() && reader->EndChunk());
    }
    if (archive.Ok() && family == FAMILY_VEHICLE && !passengers)
        if (auto* vehicle = dynamic_cast<Vehicle*>(object))
            vehicle->RestoreWithoutPassengers();
    if (archive.Ok() && object->GetUniqueId() == 0)
        object->SetUniqueId(uniqueId);
    // An object whose record did not set it up (a record that holds only
    // the base) is set up from its template at its place of the level file.
    if (archive.Ok() && !IsItemFamily(family) && !object->GetTemplate())
        archive.Step(SetUpRestoredObject(object, templateName.c_str()));
    if (!archive.Ok()) {
        object->Release();
        return;
    }
    AddObject(object);
    if (family == FAMILY_WEAPON)
        m_items.Weapons().push_back(static_cast<BaseItem*>(object));
    else if (IsItemFamily(family))
        m_items.Items().push_back(static_cast<BaseItem*>(object));
    else if (family == FAMILY_VEHICLE)
        m_aVehicles.push_back(static_cast<Vehicle*>(object));
    if (hasBrain && !isPlayer)
        m_restore.brains.push_back(object);
}

// The objects of the level file that stay where they are (doors, wires):
// the unique id, then the record, restored in place.
void Level::SerializeLevelFileObjects(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    std::vector<BaseEntity*> inPlace;
    if (writing)
        for (BaseEntity* object : m_aObjects)
            if (IsLevelFileObject(object))
                inPlace.push_back(object);
    uint32_t count = static_cast<uint32_t>(inPlace.size());
    archive.Count(count, 4);
    for (uint32_t i = 0; i < count && archive.Ok(); ++i) {
        BaseEntity* found = writing ? inPlace[i] : nullptr;
        uint32_t uniqueId = found ? found->GetUniqueId() : 0;
        archive.Value(uniqueId);
        if (!writing && archive.Ok()) {
            for (BaseEntity* object : m_aObjects)
                if (IsLevelFileObject(object) && object->GetUniqueId() == uniqueId)
                    found = object;
            if (!found) {
                char name[5];
                LogMessage("WARNING: Level object %s of the save is not in level %s", FourCCToString(uniqueId, name),
                           m_sName.c_str());
                archive.Fail();
            }
        }
        if (archive.Ok())
            found->Serialize(archive);
    }
}

void Level::SerializeLevelState(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    uint32_t version = SAVE_STATE_VERSION;
    archive.Value(version);
    if (!writing && (!archive.Ok() || version < SAVE_STATE_FIRST_VERSION || version > SAVE_STATE_VERSION)) {
        LogMessage("WARNING: Unsupported level state version %u in save", version);
        archive.Fail();
        return;
    }

    archive.List(m_mission.tasks, 4 + 4 + 1 + 1 + 4 + 4 + 1, [&archive](MissionTask& task) {
        archive.Value(task.name);
        archive.Value(task.code);
        archive.Value(task.completed);
        archive.Value(task.secondary);
        archive.Value(task.descriptionPage);
        archive.Value(task.floor);
        archive.Value(task.listed);
    });
    archive.Value(m_mission.tasksChanged);

    for (String& handler : m_asActionHandlers)
        archive.Value(handler);

    // A timer keeps the time it has left until RestartTimers makes it a
    // time again.
    archive.List(m_mission.timers, 4 + 4 + 4, [&archive, this](MissionTimer& timer) {
        archive.Value(timer.name);
        float left = timer.endTime - m_fLevelTime;
        archive.Value(left);
        if (archive.IsReading())
            timer.endTime = left;
        archive.Value(timer.function);
    });

    m_markers.SerializeDisabledAnchors(archive);

    m_hud.SerializeScreenEffects(archive);

    m_music.Serialize(archive, m_fLevelTime);

    m_customSounds.SerializeActive(archive);

    SerializeArmedCharges(archive);
    SerializeDroppedMagazines(archive);

    LevelStatistics& s = m_Statistics;
    for (int32_t* value : {&s.shotsFired, &s.hits, &s.headHits, &s.kills[0], &s.kills[1], &s.kills[2],
                           &s.killsInForm, &s.killsOutOfForm, &s.closeKillsInForm, &s.knifeThrows, &s.explosions})
        archive.Value(*value);
    // Saves before version 4 kept one close-kill count: it stays with the
    // player's own form.
    if (!writing)
        s.closeKillsOutOfForm = 0;
    if (version < 2 || !archive.Ok())
        return;
    SerializeLevelStateExtras(archive);
    if (version >= 3)
        SerializeLevelStateAdditions(archive);
    if (version >= 4)
        archive.Value(s.closeKillsOutOfForm);
    // Version 5: the player's view, so that a loaded game looks where the
    // saved one looked. Older saves look straight ahead.
    if (!writing)
        m_restore.lookPitch = m_restore.orbitYaw = 0.0f;
    if (version < 5)
        return;
    const ActorControl* control = m_control.GetActorControl();
    float pitch = writing && control ? control->GetLookPitch() : 0.0f;
    float yaw = writing && control ? control->GetOrbitYaw() : 0.0f;
    archive.Raw(pitch);
    archive.Raw(yaw);
    if (!writing && archive.Ok()) {
        if (!std::isfinite(pitch) || !std::isfinite(yaw)) {
            LogMessage("WARNING: The player's view in the save is damaged: it looks straight ahead");
            pitch = yaw = 0.0f;
        }
        m_restore.lookPitch = pitch;
        m_restore.orbitYaw = yaw;
    }
    if (version >= 6)
        SerializeMissionPack(archive);
}

// The pack the player began the mission with, when he had one: a restart of
// the loaded game starts it again with the same.
void Level::SerializeMissionPack(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    EquipmentPack read;
    EquipmentPack& pack = writing && m_pEquipmentPack ? *m_pEquipmentPack : read;
    bool kept = writing ? m_pEquipmentPack != nullptr : false;
    archive.Value(kept);
    if (!kept || !archive.Ok())
        return;
    archive.Value(pack.name);
    archive.Value(pack.machineGun);
    archive.Value(pack.pistol);
    archive.Value(pack.knife);
    for (String& pouch : pack.pouches)
        archive.Value(pouch);
    archive.Value(pack.backpack);
    archive.List(pack.backpackEntries, 4, [&archive](String& entry) { archive.Value(entry); });
    if (writing || !archive.Ok())
        return;
    m_pLoadedPack = std::make_unique<EquipmentPack>(std::move(read));
    m_pEquipmentPack = m_pLoadedPack.get();
}

// The charges set to go off: each one's save id, flags, fuse and thrower.
void Level::SerializeArmedCharges(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    uint32_t count = static_cast<uint32_t>(m_items.ArmedCharges().size());
    archive.Count(count, 4 + 4 + 4 + 1);
    if (!archive.Ok())
        return;
    if (!writing)
        m_items.ArmedCharges().clear();
    for (uint32_t i = 0; i < count && archive.Ok(); ++i) {
        const BaseCombatWeapon* charge = writing ? m_items.ArmedCharges()[i] : nullptr;
        const uint32_t id = archive.SaveId(charge);
        uint32_t flags = charge ? charge->m_dwFlags : 0;
        float fuse = charge ? charge->m_fFuseTimer : 0.0f;
        bool byPlayer = charge && charge->m_bThrownByPlayer;
        archive.Value(flags);
        archive.Value(fuse);
        archive.Value(byPlayer);
        if (writing || !archive.Ok())
            continue;
        auto* armed = static_cast<BaseCombatWeapon*>(FindSavedObjectOf(id, FAMILY_WEAPON, "Armed charge"));
        if (!archive.Step(armed != nullptr))
            return;
        armed->m_dwFlags = flags;
        armed->m_fFuseTimer = fuse;
        armed->m_bThrownByPlayer = byPlayer;
        AddArmedCharge(armed);
    }
}

// The magazines dropped on the ground: each one's save id and the seconds
// it has left.
void Level::SerializeDroppedMagazines(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    uint32_t count = static_cast<uint32_t>(m_items.DroppedMagazines().size());
    archive.Count(count, 4 + 4);
    if (!archive.Ok())
        return;
    if (!writing)
        m_items.DroppedMagazines().clear();
    for (uint32_t i = 0; i < count && archive.Ok(); ++i) {
        const WeaponMagazine* magazine = writing ? m_items.DroppedMagazines()[i] : nullptr;
        const uint32_t id = archive.SaveId(magazine);
        float lifetime = magazine ? magazine->m_fLifetime : 0.0f;
        archive.Value(lifetime);
        if (writing || !archive.Ok())
            continue;
        auto* dropped =
            static_cast<WeaponMagazine*>(FindSavedObjectOf(id, FAMILY_WEAPON_MAGAZINE, "Dropped magazine"));
        if (!archive.Step(dropped != nullptr))
            return;
        dropped->m_bDropped = true;
        dropped->m_fLifetime = lifetime;
        AddDroppedMagazine(dropped);
    }
}

// Version 3: the wear form, the body drop point and the projectors' videos.
// The videos are asked for again and play from the level's first frame; a
// projector the level no longer has is passed over with its warning.
void Level::SerializeLevelStateAdditions(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    archive.Value(m_iWearFormId);
    archive.Value(m_bHasBodyDropPoint);
    if (!writing)
        m_vBodyDropPoint = Vec3{};
    if (m_bHasBodyDropPoint)
        archive.Value(m_vBodyDropPoint);
    m_scriptState.SerializeProjectorVideos(archive);
}

// Version 2: the triggers' and the doors' state, the script's cameras and a
// running cut-scene, the script's tables of custom parameters, the particle
// clip boxes and the default creation parameters. A trigger or a door the
// level no longer has is passed over.
void Level::SerializeLevelStateExtras(RecordArchive& archive)
{
    m_markers.SerializeTriggers(archive);
    m_doors.SerializePins(archive);
    m_cameras.Serialize(archive, m_restore.cutScene);
    m_scriptState.SerializeScriptParams(archive);

    m_scriptState.SerializeParticleClips(archive);

    CreationParams& d = m_DefaultParams;
    archive.Value(d.flags);
    archive.Value(d.position);
    archive.Value(d.yaw);
    archive.Values(&d.rotation.x, 4);
    archive.Value(d.scale);
    archive.Value(d.skin);
    archive.Value(d.code);
}

// ---------------------------------------------------------------------------
// Load

bool Level::LoadState(StreamReader* reader)
{
    // The ids of the save resolve against this level's objects only.
    ClearPointerRegistries();
    m_restore.brains.clear();
    const bool loaded = reader && ReadSaveState(reader);
    m_restore.restoring = false;
    m_restore.placements.clear();
    if (!loaded)
        LogMessage("WARNING: Level state of %s can't be loaded", m_sName.IsEmpty() ? "a save" : m_sName.c_str());
    return loaded;
}

bool Level::ReadSaveState(StreamReader* reader)
{
    m_restore.randomRead = false;
    if (!reader->BeginChunk() || reader->ChunkTag() != SAVE_CHUNK_LEVEL)
        return false;
    RecordArchive archive(reader);
    // The sub-chunks 'LHDR' to 'LVST' come in their order.
    const auto read = [&](uint32_t tag, auto&& inside) {
        if (!archive.Ok() || !ExpectSaveChunk(reader, tag))
            return false;
        inside();
        return archive.Step(archive.Ok() && reader->EndChunk());
    };
    if (!read(SAVE_CHUNK_HEADER, [&] { SerializeSaveHeader(archive); }) ||
        !read(SAVE_CHUNK_WORLD, [&] { archive.Record(*m_pWorld); }) ||
        !read(SAVE_CHUNK_OBJECTS, [&] { SerializeObjects(archive); }) ||
        !read(SAVE_CHUNK_LEVEL_OBJECTS, [&] { SerializeLevelFileObjects(archive); }))
        return false;

    // References between objects resolve once every object exists.
    for (BaseEntity* object : m_aObjects)
        object->PostLoad();
    TakeBackContainedItems();
    for (BaseEntity* object : m_aObjects)
        object->AfterRestore();
    m_pWorld->PostLoad();
    m_pWorld->OnLevelLoaded();
    m_pPlayer = m_restore.savedPlayerId ? FindByPointerID(m_restore.savedPlayerId) : nullptr;
    // The sounds of the custom animations that came back start again.
    for (BaseEntity* object : m_aObjects)
        if (auto* actor = dynamic_cast<BaseActor*>(object))
            actor->CustomAnim().RestartAttachment();

    if (!read(SAVE_CHUNK_LEVEL_STATE, [&] { SerializeLevelState(archive); }))
        return false;
    // Then the level script's data, the AI and the random state, when they
    // were saved; an unknown chunk is passed over.
    while (!reader->AtChunkEnd()) {
        if (!reader->BeginChunk())
            return false;
        if (reader->ChunkTag() == SAVE_CHUNK_SCRIPT)
            archive.Step(RunScriptRestore(reader));
        else if (reader->ChunkTag() == SAVE_CHUNK_AI)
            archive.Step(RestoreAI(reader));
        else if (reader->ChunkTag() == SAVE_CHUNK_RANDOM)
            SerializeRandomState(archive);
        if (!archive.Ok() || !reader->EndChunk())
            return false;
    }
    return reader->EndChunk();
}

// A save without the record of a container's contents still names each
// item's holder: what lies out of the world in a container's keeping goes
// back into it.
void Level::TakeBackContainedItems()
{
    const auto takeBack = [](BaseItem* item) {
        BaseEntity* owner = item->GetOwner();
        auto* container = owner && ClassFamily(owner->GetClassId()) == FAMILY_CONTAINER
                              ? dynamic_cast<BaseItemContainer*>(owner)
                              : nullptr;
        if (container && !container->HadSavedContents() && !item->IsInWorld())
            container->TakeBackSavedItem(item);
    };
    for (BaseItem* item : m_items.Weapons())
        takeBack(item);
    for (BaseItem* item : m_items.Items())
        takeBack(item);
}

bool Level::ExpectSaveChunk(StreamReader* reader, uint32_t tag)
{
    if (reader->BeginChunk() && reader->ChunkTag() == tag)
        return true;
    char name[5];
    LogMessage("WARNING: Save game lacks its %s chunk", FourCCToString(tag, name));
    return false;
}

bool Level::SetUpRestoredObject(BaseEntity* object, const char* templateName)
{
    const int32_t family = ClassFamily(object->GetClassId());
    ObjectTemplate* objectTemplate = FindSavedTemplate(family, templateName);
    if (!objectTemplate) {
        LogMessage("WARNING: Unknown template <%s> of %s in save", templateName, object->GetName());
        return false;
    }
    CreationParams params = m_DefaultParams;
    params.uniqueId = object->GetUniqueId();
    if (const LevelRestore::Placement* placement = m_restore.FindPlacement(params.uniqueId, templateName))
        params = placement->params;
    // The AI's brains come with the save's AI chunk.
    params.flags &= ~CREATE_AI_PROPERTIES;
    const String name(object->GetName());
    if (!object->Setup(this, &params, objectTemplate))
        return false;
    object->SetName(name.c_str());
    return true;
}

bool Level::RestoreAI(StreamReader* reader)
{
    if (!m_pAIManager)
        return true;
    // Each brain starts from its actor's parameters of the level file.
    for (BaseEntity* actor : m_restore.brains)
        if (!m_pAIManager->AddActor(actor, m_restore.FindCustomParams(actor->GetUniqueId()))) {
            LogMessage("WARNING: Can't add %s to ai manager", actor->GetName());
            return false;
        }
    if (m_pPlayer)
        m_pAIManager->InitPlayer();
    if (!m_pAIManager->Load(reader))
        return false;
    m_pAIManager->NotifyLoaded();
    return true;
}

// ---------------------------------------------------------------------------
// After the load

void Level::AfterLoad()
{
    // The music picks up where the save left it; the custom sounds that were
    // on start again.
    m_music.ResumeRestored(m_fLevelTime);
    m_customSounds.ResumeRestored();
    // The player takes the control again; a cut-scene that ran goes on from
    // where it was, camera and sound, and gives the control back at its end.
    if (m_pPlayer && !m_control.GetActorControl()) {
        m_control.StartPlayerControl();
        if (ActorControl* control = m_control.GetActorControl())
            control->SetView(m_restore.lookPitch, m_restore.orbitYaw);
    }
    m_cameras.ResumeCutScene(m_restore.cutScene);
    // Last, as the load's own draws are over; the first update with a time
    // step takes it back once more.
    m_restore.TakeBackRandomAfterLoad();
}

void Level::ReapplyScreenEffects()
{
    m_hud.ReapplyScreenEffects();
}

void Level::RestartTimers(float now)
{
    m_fLevelTime = now;
    m_fPreviousLevelTime = now;
    for (MissionTimer& timer : m_mission.timers)
        timer.endTime += now;
    m_music.RebaseTime(now);
    if (m_pWorld)
        m_pWorld->RebaseDecalTimes(now);
}

void Level::RestoreWorld()
{
    if (SoundManager* sounds = SoundManager::Get()) {
        sounds->SetWorld(m_pWorld.get());
        m_soundListener.worldSet = true;
    }
}

}  // namespace Vask
