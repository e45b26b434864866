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
//          passengers, a weapon's or a magazine's rounds and state);
//   'LOBJ' the objects of the level file that stay where they are (doors,
//          wires): the unique id, then the record, restored in place;
//   'LVST' the level's own state: tasks, handlers, timers, screen effects,
//          music, custom sounds, armed charges, dropped magazines, statistics,
//          the wear form, the body drop point, the projectors' videos,
//          the player's view;
//   'SCRP' what the level script's "OnSave" wrote through "Stream";
//   'AIMR' the AI manager's archive.
// Times are stored as ages or times left; RestartTimers turns them back
// into times of the clock the level runs on after the load.
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/Random.h"
#include "Core/Stream.h"
#include "Core/UserFolders.h"
#include "Game/AIAnchorPoint.h"
#include "Game/ActorControl.h"
#include "Game/AIManagerBase.h"
#include "Game/BaseActor.h"
#include "Game/BaseCombatActor.h"
#include "Game/BaseTrigger.h"
#include "Game/CutScene.h"
#include "Game/HudLink.h"
#include "Game/Items.h"
#include "Game/Level.h"
#include "Game/ObjectClassFactory.h"
#include "Game/ObjectTemplate.h"
#include "Game/Vehicle.h"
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
// look's pitch and the camera's yaw round a driven vehicle). Version 1 saves
// still load.
constexpr uint32_t SAVE_STATE_VERSION = 5;
constexpr uint32_t SAVE_STATE_FIRST_VERSION = 1;
// The random generator's record: its version and the generator's state.
constexpr uint32_t SAVE_RANDOM_VERSION = 1;
// More records than this in one list of a save is damage.
constexpr uint32_t SAVE_LIST_LIMIT = 65536;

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

// A count that the bytes left in the chunk (at least minimumBytes a record)
// cannot hold is damage.
bool ReadSaveCount(StreamReader* reader, uint32_t minimumBytes, uint32_t& count)
{
    if (!reader->ReadUInt32(count) || count > SAVE_LIST_LIMIT)
        return false;
    return minimumBytes == 0 || static_cast<int64_t>(count) * minimumBytes <= reader->BytesLeft();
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

}  // namespace

// ---------------------------------------------------------------------------
// Save

bool Level::SaveState(StreamWriter* writer)
{
    if (!writer || !m_pWorld)
        return false;
    ClearSaveIds();
    writer->BeginChunk(SAVE_CHUNK_LEVEL);
    bool ok = true;

    writer->BeginChunk(SAVE_CHUNK_HEADER);
    ok &= writer->WriteUInt32(SAVE_HEADER_VERSION);
    ok &= writer->WriteString(m_sName.c_str());
    ok &= writer->WriteInt32(m_bNewMission ? 0 : 1);
    ok &= writer->WriteFloat(m_fMissionTime);
    ok &= writer->WriteBool(m_bSavingEnabled);
    ok &= writer->WriteBool(m_bGameMenuEnabled);
    ok &= writer->WriteBool(m_bMissionFailed);
    ok &= writer->WriteUInt32(SaveIdOf(m_pPlayer));
    ok &= writer->EndChunk();

    writer->BeginChunk(SAVE_CHUNK_WORLD);
    ok &= m_pWorld->Save(writer);
    ok &= writer->EndChunk();

    ok &= StoreObjects(writer);

    writer->BeginChunk(SAVE_CHUNK_LEVEL_OBJECTS);
    std::vector<BaseEntity*> inPlace;
    for (BaseEntity* object : m_aObjects)
        if (IsLevelFileObject(object))
            inPlace.push_back(object);
    ok &= writer->WriteUInt32(static_cast<uint32_t>(inPlace.size()));
    for (BaseEntity* object : inPlace)
        ok = ok && writer->WriteUInt32(object->GetUniqueId()) && object->Store(writer);
    ok &= writer->EndChunk();

    writer->BeginChunk(SAVE_CHUNK_LEVEL_STATE);
    ok &= StoreLevelState(writer);
    ok &= writer->EndChunk();

    if (HasLevelFunction("OnSave")) {
        writer->BeginChunk(SAVE_CHUNK_SCRIPT);
        ok &= RunScriptSave(writer);
        ok &= writer->EndChunk();
    }
    if (m_pAIManager) {
        writer->BeginChunk(SAVE_CHUNK_AI);
        ok &= m_pAIManager->Save(writer);
        ok &= writer->EndChunk();
    }
    // The game's draws go on from where they were: a loaded game makes the
    // same ones as the one that was saved.
    writer->BeginChunk(SAVE_CHUNK_RANDOM);
    ok &= writer->WriteUInt32(SAVE_RANDOM_VERSION) && writer->WriteUInt32(GetRandomState());
    ok &= writer->EndChunk();
    ok &= writer->EndChunk();
    if (!ok)
        LogMessage("WARNING: Failed to save level %s", m_sName.c_str());
    return ok;
}

// Actors first, then weapons, the other items and vehicles.
std::vector<BaseEntity*> Level::SavedObjects() const
{
    std::vector<BaseEntity*> saved;
    for (BaseEntity* object : m_aObjects)
        if (ClassFamily(object->GetClassId()) == FAMILY_ACTOR)
            saved.push_back(object);
    saved.insert(saved.end(), m_aWeapons.begin(), m_aWeapons.end());
    saved.insert(saved.end(), m_aItems.begin(), m_aItems.end());
    for (BaseEntity* object : m_aObjects)
        if (ClassFamily(object->GetClassId()) == FAMILY_VEHICLE)
            saved.push_back(object);
    return saved;
}

bool Level::StoreObjects(StreamWriter* writer)
{
    const std::vector<BaseEntity*> saved = SavedObjects();
    writer->BeginChunk(SAVE_CHUNK_OBJECTS);
    bool ok = writer->WriteUInt32(static_cast<uint32_t>(saved.size()));
    for (BaseEntity* object : saved) {
        auto* actor = ClassFamily(object->GetClassId()) == FAMILY_ACTOR ? dynamic_cast<BaseActor*>(object) : nullptr;
        writer->BeginChunk(SAVE_CHUNK_OBJECT);
        ok = ok && writer->WriteInt32(object->GetClassId()) && writer->WriteString(TemplateNameOf(object)) &&
             writer->WriteUInt32(object->GetUniqueId()) && object->Store(writer) &&
             writer->WriteBool(actor && actor->GetAIActor()) &&
             writer->WriteBool(object == m_pPlayer);
        // What the actor's own record leaves out follows it: a weapon's
        // draw or put-away, then the following and the melee records.
        if (auto* combat = actor ? dynamic_cast<BaseCombatActor*>(actor) : nullptr) {
            writer->BeginChunk(SAVE_CHUNK_ACTOR_WEAPON);
            ok = ok && combat->StoreWeaponWork(writer);
            ok &= writer->EndChunk();
        }
        if (actor) {
            writer->BeginChunk(SAVE_CHUNK_ACTOR_FOLLOWING);
            ok = ok && actor->StoreFollowing(writer);
            ok &= writer->EndChunk();
            writer->BeginChunk(SAVE_CHUNK_ACTOR_MELEE);
            ok = ok && actor->StoreMelee(writer);
            ok &= writer->EndChunk();
        }
        // A vehicle's passengers follow its record likewise.
        if (ClassFamily(object->GetClassId()) == FAMILY_VEHICLE) {
            writer->BeginChunk(SAVE_CHUNK_VEHICLE_PASSENGERS);
            ok = ok && static_cast<Vehicle*>(object)->StorePassengers(writer);
            ok &= writer->EndChunk();
        }
        // So do a weapon's and a magazine's rounds: the item's own record
        // stays as older saves hold it.
        if (ClassFamily(object->GetClassId()) == FAMILY_WEAPON) {
            writer->BeginChunk(SAVE_CHUNK_WEAPON_STATE);
            ok = ok && static_cast<BaseCombatWeapon*>(object)->StoreWeaponState(writer);
            ok &= writer->EndChunk();
        } else if (ClassFamily(object->GetClassId()) == FAMILY_WEAPON_MAGAZINE) {
            writer->BeginChunk(SAVE_CHUNK_MAGAZINE_STATE);
            ok = ok && static_cast<WeaponMagazine*>(object)->StoreMagazineState(writer);
            ok &= writer->EndChunk();
        }
        ok &= writer->EndChunk();
    }
    ok &= writer->EndChunk();
    return ok;
}

bool Level::StoreLevelState(StreamWriter* writer)
{
    bool ok = writer->WriteUInt32(SAVE_STATE_VERSION);

    ok &= writer->WriteUInt32(static_cast<uint32_t>(m_aTasks.size()));
    for (const MissionTask& task : m_aTasks) {
        ok &= writer->WriteString(task.name.c_str());
        ok &= writer->WriteUInt32(task.code);
        ok &= writer->WriteBool(task.completed);
        ok &= writer->WriteBool(task.secondary);
        ok &= writer->WriteString(task.descriptionPage.c_str());
        ok &= writer->WriteInt32(task.floor);
        ok &= writer->WriteBool(task.listed);
    }
    ok &= writer->WriteBool(m_bTasksChanged);

    for (const String& handler : m_asActionHandlers)
        ok &= writer->WriteString(handler.c_str());

    ok &= writer->WriteUInt32(static_cast<uint32_t>(m_aTimers.size()));
    for (const MissionTimer& timer : m_aTimers) {
        ok &= writer->WriteString(timer.name.c_str());
        ok &= writer->WriteFloat(timer.endTime - m_fLevelTime);
        ok &= writer->WriteString(timer.function.c_str());
    }

    ok &= writer->WriteUInt32(static_cast<uint32_t>(m_aDisabledAnchors.size()));
    for (const uint32_t anchor : m_aDisabledAnchors)
        ok &= writer->WriteUInt32(anchor);

    ok &= writer->WriteUInt32(m_dwScreenEffects);

    ok &= writer->WriteBool(m_bMusicPlaying);
    ok &= writer->WriteInt32(m_iMusicTrack);
    ok &= writer->WriteFloat(GetMusicTime());

    ok &= writer->WriteUInt32(static_cast<uint32_t>(m_aActiveSounds.size()));
    for (const ActiveCustomSound& sound : m_aActiveSounds) {
        ok &= writer->WriteString(sound.name.c_str());
        ok &= writer->WriteFloat(sound.volume);
    }

    ok &= writer->WriteUInt32(static_cast<uint32_t>(m_aArmedCharges.size()));
    for (const BaseCombatWeapon* charge : m_aArmedCharges) {
        ok &= writer->WriteUInt32(SaveIdOf(charge));
        ok &= writer->WriteUInt32(charge->m_dwFlags);
        ok &= writer->WriteFloat(charge->m_fFuseTimer);
        ok &= writer->WriteBool(charge->m_bThrownByPlayer);
    }
    ok &= writer->WriteUInt32(static_cast<uint32_t>(m_aDroppedMagazines.size()));
    for (const WeaponMagazine* magazine : m_aDroppedMagazines) {
        ok &= writer->WriteUInt32(SaveIdOf(magazine));
        ok &= writer->WriteFloat(magazine->m_fLifetime);
    }

    const LevelStatistics& s = m_Statistics;
    for (const int32_t value : {s.shotsFired, s.hits, s.headHits, s.kills[0], s.kills[1], s.kills[2], s.killsInForm,
                                s.killsOutOfForm, s.closeKillsInForm, s.knifeThrows, s.explosions})
        ok &= writer->WriteInt32(value);
    ok = ok && StoreLevelStateExtras(writer) && StoreLevelStateAdditions(writer);
    ok = ok && writer->WriteInt32(s.closeKillsOutOfForm);
    // Version 5: the player's view, so that a loaded game looks where the
    // saved one looked.
    const ActorControl* control = m_pActorControl.get();
    ok = ok && writer->WriteFloat(control ? control->GetLookPitch() : 0.0f);
    return ok && writer->WriteFloat(control ? control->GetOrbitYaw() : 0.0f);
}

// Version 3: the wear form, the body drop point and the projectors' videos.
bool Level::StoreLevelStateAdditions(StreamWriter* writer)
{
    bool ok = writer->WriteInt32(m_iWearFormId);
    ok &= writer->WriteBool(m_bHasBodyDropPoint);
    if (m_bHasBodyDropPoint)
        for (const float value : {m_vBodyDropPoint.x, m_vBodyDropPoint.y, m_vBodyDropPoint.z})
            ok &= writer->WriteFloat(value);
    ok &= writer->WriteUInt32(static_cast<uint32_t>(m_aProjectorVideos.size()));
    for (const ProjectorVideo& video : m_aProjectorVideos) {
        ok &= writer->WriteString(video.projector.c_str());
        ok &= writer->WriteString(video.path.c_str());
        ok &= writer->WriteBool(video.loop);
    }
    return ok;
}

bool Level::StoreLevelStateExtras(StreamWriter* writer)
{
    bool ok = writer->WriteUInt32(static_cast<uint32_t>(m_aTriggers.size()));
    for (const BaseTrigger* trigger : m_aTriggers) {
        ok &= writer->WriteUInt32(trigger->GetUniqueId());
        ok &= writer->WriteBool(trigger->IsEnabled());
    }
    ok &= writer->WriteUInt32(static_cast<uint32_t>(m_aDoors.size()));
    for (const Door* door : m_aDoors) {
        ok &= writer->WriteUInt32(door->GetUniqueId());
        ok &= writer->WriteInt8(static_cast<int8_t>(door->GetPins()));
    }

    // The script's cameras, as it set them up, and the cut-scene that runs.
    ok &= writer->WriteUInt32(static_cast<uint32_t>(m_aCameras.size()));
    for (const NamedCamera& camera : m_aCameras) {
        const CameraDesc& desc = *camera.desc;
        ok &= writer->WriteString(camera.name.c_str());
        ok &= writer->WriteString(desc.m_sName.c_str());
        ok &= writer->WriteUInt32(desc.m_dwFlags);
        for (const float value : {desc.m_vPosition.x, desc.m_vPosition.y, desc.m_vPosition.z, desc.m_vTarget.x,
                                  desc.m_vTarget.y, desc.m_vTarget.z})
            ok &= writer->WriteFloat(value);
        for (const float value : desc.m_afDof)
            ok &= writer->WriteFloat(value);
    }
    const CutScene* cutScene = m_pCutScene && m_pCutScene->IsRunning() ? m_pCutScene.get() : nullptr;
    const NamedCamera* shown = nullptr;
    for (const NamedCamera& camera : m_aCameras)
        if (cutScene && camera.desc.get() == cutScene->GetCameraDesc())
            shown = &camera;
    ok &= writer->WriteBool(shown != nullptr);
    if (shown) {
        ok &= writer->WriteString(shown->name.c_str());
        ok &= writer->WriteFloat(cutScene->GetTime());
        ok &= writer->WriteString(cutScene->GetAudioName().c_str());
    }

    ok &= writer->WriteUInt32(static_cast<uint32_t>(m_aScriptParams.size()));
    for (const NamedCustomParams& table : m_aScriptParams) {
        ok &= writer->WriteString(table.name.c_str());
        ok &= writer->WriteUInt32(static_cast<uint32_t>(table.params->Count()));
        for (int32_t i = 0; i < table.params->Count(); ++i) {
            const CustomParam& record = table.params->At(i);
            ok &= writer->WriteInt32(record.type);
            ok &= writer->WriteString(record.name.c_str());
            ok &= writer->Write(record.value.bytes, sizeof record.value.bytes);
            ok &= writer->WriteString(record.text.c_str());
        }
    }

    ok &= writer->WriteUInt32(static_cast<uint32_t>(m_aParticleClips.size()));
    for (const LevelParticleClip& clip : m_aParticleClips) {
        ok &= writer->WriteUInt32(clip.id);
        for (const float value : {clip.box.min.x, clip.box.min.y, clip.box.min.z, clip.box.max.x, clip.box.max.y,
                                  clip.box.max.z})
            ok &= writer->WriteFloat(value);
    }

    const CreationParams& d = m_DefaultParams;
    ok &= writer->WriteUInt32(d.flags);
    for (const float value : {d.position.x, d.position.y, d.position.z, d.yaw, d.rotation.x, d.rotation.y,
                              d.rotation.z, d.rotation.w, d.scale})
        ok &= writer->WriteFloat(value);
    ok &= writer->WriteInt32(d.skin);
    ok &= writer->WriteUInt32(d.code);
    return ok;
}

// ---------------------------------------------------------------------------
// Load

bool Level::LoadState(StreamReader* reader)
{
    // The ids of the save resolve against this level's objects only.
    ClearPointerRegistries();
    m_aRestoredBrains.clear();
    const bool loaded = reader && ReadSaveState(reader);
    m_bRestoring = false;
    m_aRestorePlacements.clear();
    if (!loaded)
        LogMessage("WARNING: Level state of %s can't be loaded", m_sName.IsEmpty() ? "a save" : m_sName.c_str());
    return loaded;
}

bool Level::ReadSaveState(StreamReader* reader)
{
    m_bRestoredRandom = false;
    if (!reader->BeginChunk() || reader->ChunkTag() != SAVE_CHUNK_LEVEL)
        return false;
    // The sub-chunks 'LHDR' to 'LVST' come in their order.
    if (!ExpectSaveChunk(reader, SAVE_CHUNK_HEADER) || !ReadSaveHeader(reader) || !reader->EndChunk())
        return false;
    if (!ExpectSaveChunk(reader, SAVE_CHUNK_WORLD) || !m_pWorld->Load(reader) || !reader->EndChunk())
        return false;
    if (!ExpectSaveChunk(reader, SAVE_CHUNK_OBJECTS) || !RestoreObjects(reader) || !reader->EndChunk())
        return false;
    if (!ExpectSaveChunk(reader, SAVE_CHUNK_LEVEL_OBJECTS) || !RestoreLevelFileObjects(reader) || !reader->EndChunk())
        return false;

    // References between objects resolve once every object exists.
    for (BaseEntity* object : m_aObjects)
        object->PostLoad();
    for (BaseEntity* object : m_aObjects)
        object->AfterRestore();
    m_pWorld->PostLoad();
    m_pWorld->OnLevelLoaded();
    m_pPlayer = m_dwSavedPlayerId ? FindByPointerID(m_dwSavedPlayerId) : nullptr;
    // The sounds of the custom animations that came back start again.
    for (BaseEntity* object : m_aObjects)
        if (auto* actor = dynamic_cast<BaseActor*>(object))
            actor->RestartCustomAttachment();

    if (!ExpectSaveChunk(reader, SAVE_CHUNK_LEVEL_STATE) || !RestoreLevelState(reader) || !reader->EndChunk())
        return false;
    // Then the level script's data and the AI, when they were saved; an
    // unknown chunk is passed over.
    while (!reader->AtChunkEnd()) {
        if (!reader->BeginChunk())
            return false;
        bool read = true;
        if (reader->ChunkTag() == SAVE_CHUNK_SCRIPT)
            read = RunScriptRestore(reader);
        else if (reader->ChunkTag() == SAVE_CHUNK_AI)
            read = RestoreAI(reader);
        else if (reader->ChunkTag() == SAVE_CHUNK_RANDOM)
            read = RestoreRandomState(reader);
        if (!read || !reader->EndChunk())
            return false;
    }
    return reader->EndChunk();
}

bool Level::RestoreRandomState(StreamReader* reader)
{
    uint32_t version = 0;
    uint32_t state = 0;
    if (!reader->ReadUInt32(version))
        return false;
    if (version != SAVE_RANDOM_VERSION) {
        LogMessage("WARNING: Random state record version %u not known: left out", version);
        return true;
    }
    if (!reader->ReadUInt32(state))
        return false;
    m_bRestoredRandom = true;
    m_dwRestoredRandom = state;
    return true;
}

bool Level::ExpectSaveChunk(StreamReader* reader, uint32_t tag)
{
    if (reader->BeginChunk() && reader->ChunkTag() == tag)
        return true;
    char name[5];
    LogMessage("WARNING: Save game lacks its %s chunk", FourCCToString(tag, name));
    return false;
}

bool Level::ReadSaveHeader(StreamReader* reader)
{
    uint32_t version = 0;
    String name;
    int32_t mode = 0;
    float missionTime = 0.0f;
    bool saving = true;
    bool gameMenu = true;
    bool failed = false;
    if (!reader->ReadUInt32(version) || version != SAVE_HEADER_VERSION || !reader->ReadString(name) ||
        !reader->ReadInt32(mode) || !ReadStreamFinite(reader, missionTime) || !reader->ReadBool(saving) ||
        !reader->ReadBool(gameMenu) || !reader->ReadBool(failed) || !reader->ReadUInt32(m_dwSavedPlayerId))
        return false;
    // The name comes from a file: it must name a folder of the levels.
    if (!IsPlainFileName(name.c_str())) {
        LogMessage("WARNING: Invalid level name <%s> in save game", name.c_str());
        return false;
    }
    // The level file builds the level again; its objects come from the save.
    m_bRestoring = true;
    if (!Load(name.c_str(), mode == 0))
        return false;
    m_fMissionTime = missionTime;
    m_bSavingEnabled = saving;
    m_bGameMenuEnabled = gameMenu;
    m_bMissionFailed = failed;
    return true;
}

bool Level::RestoreObjects(StreamReader* reader)
{
    uint32_t count = 0;
    if (!ReadSaveCount(reader, 8, count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!reader->BeginChunk() || reader->ChunkTag() != SAVE_CHUNK_OBJECT || !RestoreObject(reader) ||
            !reader->EndChunk())
            return false;
    }
    return true;
}

bool Level::RestoreObject(StreamReader* reader)
{
    int32_t classId = 0;
    String templateName;
    uint32_t uniqueId = 0;
    if (!reader->ReadInt32(classId) || !reader->ReadString(templateName) || !reader->ReadUInt32(uniqueId))
        return false;
    const int32_t family = ClassFamily(classId);
    BaseEntity* object = IsFactoryFamily(family) ? ObjectClassFactory::CreateObject(&classId) : nullptr;
    if (!object) {
        LogMessage("WARNING: Failed to create object class <%d,%d> from save", family,
                   static_cast<int32_t>(static_cast<uint32_t>(classId) >> 16));
        return false;
    }
    // An item's record does not name its template: it is set up with it
    // first. An actor's record names its own.
    bool ok = true;
    if (IsItemFamily(family)) {
        ObjectTemplate* objectTemplate = FindSavedTemplate(family, templateName.c_str());
        CreationParams params = m_DefaultParams;
        params.flags = 0;
        ok = objectTemplate && object->Setup(this, &params, objectTemplate);
        if (!ok)
            LogMessage("WARNING: Unknown item template <%d,%s> in save", family, templateName.c_str());
    }
    object->SetLevel(this);
    bool hasBrain = false;
    bool isPlayer = false;
    ok = ok && object->Restore(reader) && reader->ReadBool(hasBrain) && reader->ReadBool(isPlayer);
    // The records that follow an actor's, a vehicle's, a weapon's or a
    // magazine's own: an older save has none or fewer (its weapons and
    // magazines keep what their template gave); one of another kind is
    // passed.
    auto* actor = ok && family == FAMILY_ACTOR ? dynamic_cast<BaseActor*>(object) : nullptr;
    auto* vehicle = ok && family == FAMILY_VEHICLE ? dynamic_cast<Vehicle*>(object) : nullptr;
    auto* weapon = ok && family == FAMILY_WEAPON ? dynamic_cast<BaseCombatWeapon*>(object) : nullptr;
    auto* magazine = ok && family == FAMILY_WEAPON_MAGAZINE ? dynamic_cast<WeaponMagazine*>(object) : nullptr;
    bool passengers = false;
    while (ok && (actor || vehicle || weapon || magazine) && reader->BytesLeft() > 0) {
        ok = reader->BeginChunk();
        const uint32_t tag = ok ? reader->ChunkTag() : 0;
        if (actor && tag == SAVE_CHUNK_ACTOR_FOLLOWING)
            ok = actor->RestoreFollowing(reader);
        else if (actor && tag == SAVE_CHUNK_ACTOR_MELEE)
            ok = actor->RestoreMelee(reader);
        else if (actor && tag == SAVE_CHUNK_ACTOR_WEAPON && dynamic_cast<BaseCombatActor*>(actor))
            ok = static_cast<BaseCombatActor*>(actor)->RestoreWeaponWork(reader);
        else if (vehicle && tag == SAVE_CHUNK_VEHICLE_PASSENGERS)
            ok = passengers = vehicle->RestorePassengers(reader);
        else if (weapon && tag == SAVE_CHUNK_WEAPON_STATE)
            ok = weapon->RestoreWeaponState(reader);
        else if (magazine && tag == SAVE_CHUNK_MAGAZINE_STATE)
            ok = magazine->RestoreMagazineState(reader);
        ok = ok && reader->EndChunk();
    }
    if (ok && vehicle && !passengers)
        vehicle->RestoreWithoutPassengers();
    if (ok && object->GetUniqueId() == 0)
        object->SetUniqueId(uniqueId);
    // An object whose record did not set it up (a record that holds only
    // the base) is set up from its template at its place of the level file.
    if (ok && !IsItemFamily(family) && !object->GetTemplate())
        ok = SetUpRestoredObject(object, templateName.c_str());
    if (!ok) {
        object->Release();
        return false;
    }
    AddObject(object);
    if (family == FAMILY_WEAPON)
        m_aWeapons.push_back(static_cast<BaseItem*>(object));
    else if (IsItemFamily(family))
        m_aItems.push_back(static_cast<BaseItem*>(object));
    else if (family == FAMILY_VEHICLE)
        m_aVehicles.push_back(static_cast<Vehicle*>(object));
    if (hasBrain && !isPlayer)
        m_aRestoredBrains.push_back(object);
    return true;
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
    for (const RestorePlacement& placement : m_aRestorePlacements)
        if (placement.params.uniqueId == params.uniqueId && placement.templateName.EqualsNoCase(templateName)) {
            params = placement.params;
            break;
        }
    // The AI's brains come with the save's AI chunk.
    params.flags &= ~CREATE_AI_PROPERTIES;
    const String name(object->GetName());
    if (!object->Setup(this, &params, objectTemplate))
        return false;
    object->SetName(name.c_str());
    return true;
}

bool Level::RestoreLevelFileObjects(StreamReader* reader)
{
    uint32_t count = 0;
    if (!ReadSaveCount(reader, 4, count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t uniqueId = 0;
        if (!reader->ReadUInt32(uniqueId))
            return false;
        BaseEntity* found = nullptr;
        for (BaseEntity* object : m_aObjects)
            if (IsLevelFileObject(object) && object->GetUniqueId() == uniqueId)
                found = object;
        if (!found) {
            char name[5];
            LogMessage("WARNING: Level object %s of the save is not in level %s", FourCCToString(uniqueId, name),
                       m_sName.c_str());
            return false;
        }
        if (!found->Restore(reader))
            return false;
    }
    return true;
}

bool Level::RestoreLevelState(StreamReader* reader)
{
    uint32_t version = 0;
    if (!reader->ReadUInt32(version) || version < SAVE_STATE_FIRST_VERSION || version > SAVE_STATE_VERSION) {
        LogMessage("WARNING: Unsupported level state version %u in save", version);
        return false;
    }

    uint32_t count = 0;
    if (!ReadSaveCount(reader, 4 + 4 + 1 + 1 + 4 + 4 + 1, count))
        return false;
    std::vector<MissionTask> tasks(count);
    for (MissionTask& task : tasks)
        if (!reader->ReadString(task.name) || !reader->ReadUInt32(task.code) || !reader->ReadBool(task.completed) ||
            !reader->ReadBool(task.secondary) || !reader->ReadString(task.descriptionPage) ||
            !reader->ReadInt32(task.floor) || !reader->ReadBool(task.listed))
            return false;
    if (!reader->ReadBool(m_bTasksChanged))
        return false;
    m_aTasks = std::move(tasks);

    for (String& handler : m_asActionHandlers)
        if (!reader->ReadString(handler))
            return false;

    if (!ReadSaveCount(reader, 4 + 4 + 4, count))
        return false;
    m_aTimers.assign(count, MissionTimer());
    for (MissionTimer& timer : m_aTimers)
        // The time left until RestartTimers makes it a time again.
        if (!reader->ReadString(timer.name) || !ReadStreamFinite(reader, timer.endTime) || !reader->ReadString(timer.function))
            return false;

    // Every anchor point starts enabled; those the save had off go off.
    if (!ReadSaveCount(reader, 4, count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t uniqueId = 0;
        if (!reader->ReadUInt32(uniqueId))
            return false;
        for (int32_t a = 0; a < GetAnchorPointCount(); ++a)
            if (GetAnchorPoint(a)->GetUniqueId() == uniqueId)
                EnableAnchor(GetAnchorPoint(a)->GetId(), false);
    }

    if (!reader->ReadUInt32(m_dwScreenEffects))
        return false;

    bool musicPlaying = false;
    if (!reader->ReadBool(musicPlaying) || !reader->ReadInt32(m_iMusicTrack) || !ReadStreamFinite(reader, m_fMusicTime))
        return false;
    m_bRestoredMusicPlaying = musicPlaying;

    if (!ReadSaveCount(reader, 4 + 4, count))
        return false;
    m_aActiveSounds.assign(count, ActiveCustomSound());
    for (ActiveCustomSound& sound : m_aActiveSounds)
        if (!reader->ReadString(sound.name) || !ReadStreamFinite(reader, sound.volume))
            return false;

    if (!ReadSaveCount(reader, 4 + 4 + 4 + 1, count))
        return false;
    m_aArmedCharges.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        uint32_t flags = 0;
        float fuse = 0.0f;
        bool byPlayer = false;
        if (!reader->ReadUInt32(id) || !reader->ReadUInt32(flags) || !ReadStreamFinite(reader, fuse) ||
            !reader->ReadBool(byPlayer))
            return false;
        BaseEntity* object = FindByPointerID(id);
        if (!object || ClassFamily(object->GetClassId()) != FAMILY_WEAPON) {
            LogMessage("WARNING: Armed charge (0x%X) of the save not found", id);
            return false;
        }
        auto* charge = static_cast<BaseCombatWeapon*>(object);
        charge->m_dwFlags = flags;
        charge->m_fFuseTimer = fuse;
        charge->m_bThrownByPlayer = byPlayer;
        AddArmedCharge(charge);
    }
    if (!ReadSaveCount(reader, 4 + 4, count))
        return false;
    m_aDroppedMagazines.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        float lifetime = 0.0f;
        if (!reader->ReadUInt32(id) || !ReadStreamFinite(reader, lifetime))
            return false;
        BaseEntity* object = FindByPointerID(id);
        if (!object || ClassFamily(object->GetClassId()) != FAMILY_WEAPON_MAGAZINE) {
            LogMessage("WARNING: Dropped magazine (0x%X) of the save not found", id);
            return false;
        }
        auto* magazine = static_cast<WeaponMagazine*>(object);
        magazine->m_bDropped = true;
        magazine->m_fLifetime = lifetime;
        AddDroppedMagazine(magazine);
    }

    LevelStatistics& s = m_Statistics;
    for (int32_t* value : {&s.shotsFired, &s.hits, &s.headHits, &s.kills[0], &s.kills[1], &s.kills[2],
                           &s.killsInForm, &s.killsOutOfForm, &s.closeKillsInForm, &s.knifeThrows, &s.explosions})
        if (!reader->ReadInt32(*value))
            return false;
    // Saves before version 4 kept one close-kill count: it stays with the
    // player's own form.
    s.closeKillsOutOfForm = 0;
    if (version < 2)
        return true;
    if (!RestoreLevelStateExtras(reader) || (version >= 3 && !RestoreLevelStateAdditions(reader)))
        return false;
    if (version >= 4 && !reader->ReadInt32(s.closeKillsOutOfForm))
        return false;
    // Older saves look straight ahead.
    m_fRestoredLookPitch = m_fRestoredOrbitYaw = 0.0f;
    if (version < 5)
        return true;
    if (!reader->ReadFloat(m_fRestoredLookPitch) || !reader->ReadFloat(m_fRestoredOrbitYaw))
        return false;
    if (!std::isfinite(m_fRestoredLookPitch) || !std::isfinite(m_fRestoredOrbitYaw)) {
        LogMessage("WARNING: The player's view in the save is damaged: it looks straight ahead");
        m_fRestoredLookPitch = m_fRestoredOrbitYaw = 0.0f;
    }
    return true;
}

bool Level::RestoreLevelStateAdditions(StreamReader* reader)
{
    if (!reader->ReadInt32(m_iWearFormId) || !reader->ReadBool(m_bHasBodyDropPoint))
        return false;
    m_vBodyDropPoint = Vec3{};
    if (m_bHasBodyDropPoint)
        for (float* value : {&m_vBodyDropPoint.x, &m_vBodyDropPoint.y, &m_vBodyDropPoint.z})
            if (!ReadStreamFinite(reader, *value))
                return false;
    // The videos are asked for again and play from the level's first frame;
    // a projector the level no longer has is passed over with its warning.
    uint32_t count = 0;
    if (!ReadSaveCount(reader, 4 + 4 + 1, count))
        return false;
    m_aProjectorVideos.clear();
    m_aVideoRequests.clear();
    for (uint32_t i = 0; i < count; ++i) {
        String projector;
        String path;
        bool loop = false;
        if (!reader->ReadString(projector) || !reader->ReadString(path) || !reader->ReadBool(loop))
            return false;
        SetProjectorVideo(projector.c_str(), path.c_str(), loop);
    }
    return true;
}

bool Level::RestoreLevelStateExtras(StreamReader* reader)
{
    uint32_t count = 0;
    // A trigger or a door the level no longer has is passed over.
    if (!ReadSaveCount(reader, 4 + 1, count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t uniqueId = 0;
        bool enabled = true;
        if (!reader->ReadUInt32(uniqueId) || !reader->ReadBool(enabled))
            return false;
        for (BaseTrigger* trigger : m_aTriggers)
            if (trigger->GetUniqueId() == uniqueId)
                trigger->SetEnabled(enabled);
    }
    if (!ReadSaveCount(reader, 4 + 1, count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t uniqueId = 0;
        int8_t pins = 0;
        if (!reader->ReadUInt32(uniqueId) || !reader->ReadInt8(pins))
            return false;
        if (Door* door = FindDoorById(uniqueId))
            door->SetPins(static_cast<uint8_t>(pins));
    }

    if (!ReadSaveCount(reader, 4 + 4 + 4 + 11 * 4, count))
        return false;
    m_aCameras.clear();
    for (uint32_t i = 0; i < count; ++i) {
        String name;
        String path;
        uint32_t flags = 0;
        float values[11];
        if (!reader->ReadString(name) || !reader->ReadString(path) || !reader->ReadUInt32(flags))
            return false;
        for (float& value : values)
            if (!ReadStreamFinite(reader, value))
                return false;
        // A camera whose file is gone is left out; a cut-scene that showed
        // it does not resume.
        if (!AddCamera(name.c_str(), path.c_str()))
            continue;
        CameraDesc& desc = *m_aCameras.back().desc;
        desc.m_dwFlags = flags;
        desc.m_vPosition = Vec3{values[0], values[1], values[2]};
        desc.m_vTarget = Vec3{values[3], values[4], values[5]};
        std::copy(values + 6, values + 11, desc.m_afDof);
    }
    if (!reader->ReadBool(m_bRestoredCutScene))
        return false;
    if (m_bRestoredCutScene && (!reader->ReadString(m_sRestoredCutSceneCamera) ||
                                !ReadStreamFinite(reader, m_fRestoredCutSceneTime) ||
                                !reader->ReadString(m_sRestoredCutSceneAudio)))
        return false;

    if (!ReadSaveCount(reader, 4 + 4, count))
        return false;
    m_aScriptParams.clear();
    for (uint32_t i = 0; i < count; ++i) {
        String name;
        uint32_t records = 0;
        if (!reader->ReadString(name) || !ReadSaveCount(reader, 4 + 4 + 16 + 4, records))
            return false;
        CustomParams* table = CreateCustomParams(name.c_str());
        if (!table)
            return false;
        for (uint32_t r = 0; r < records; ++r) {
            CustomParam& record = table->Add();
            if (!reader->ReadInt32(record.type) || !reader->ReadString(record.name) ||
                !reader->Read(record.value.bytes, sizeof record.value.bytes) || !reader->ReadString(record.text))
                return false;
        }
    }

    if (!ReadSaveCount(reader, 4 + 6 * 4, count))
        return false;
    RemoveParticleClips();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        float values[6];
        if (!reader->ReadUInt32(id))
            return false;
        for (float& value : values)
            if (!ReadStreamFinite(reader, value))
                return false;
        AddParticleClip(id, BoundingBox{{values[0], values[1], values[2]}, {values[3], values[4], values[5]}});
    }

    CreationParams& d = m_DefaultParams;
    if (!reader->ReadUInt32(d.flags))
        return false;
    for (float* value : {&d.position.x, &d.position.y, &d.position.z, &d.yaw, &d.rotation.x, &d.rotation.y,
                         &d.rotation.z, &d.rotation.w, &d.scale})
        if (!ReadStreamFinite(reader, *value))
            return false;
    return reader->ReadInt32(d.skin) && reader->ReadUInt32(d.code);
}

const CustomParams* Level::RestoredCustomParams(uint32_t uniqueId) const
{
    for (const RestorePlacement& placement : m_aRestorePlacements)
        if (uniqueId != 0 && placement.params.uniqueId == uniqueId)
            return placement.customParams.get();
    return nullptr;
}

bool Level::RestoreAI(StreamReader* reader)
{
    if (!m_pAIManager)
        return true;
    // Each brain starts from its actor's parameters of the level file.
    for (BaseEntity* actor : m_aRestoredBrains)
        if (!m_pAIManager->AddActor(actor, RestoredCustomParams(actor->GetUniqueId()))) {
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
    if (m_bRestoredMusicPlaying)
        StartMusicAt(m_iMusicTrack, m_fMusicTime);
    std::vector<ActiveCustomSound> sounds;
    sounds.swap(m_aActiveSounds);
    for (const ActiveCustomSound& sound : sounds)
        SetCustomSoundActive(sound.name.c_str(), true, sound.volume);
    // The player takes the control again; a cut-scene that ran goes on from
    // where it was, camera and sound, and gives the control back at its end.
    if (m_pPlayer && !m_pActorControl) {
        StartPlayerControl();
        if (m_pActorControl)
            m_pActorControl->SetView(m_fRestoredLookPitch, m_fRestoredOrbitYaw);
    }
    if (m_bRestoredCutScene) {
        m_bRestoredCutScene = false;
        CameraDesc* camera = FindCamera(m_sRestoredCutSceneCamera.c_str());
        if (camera)
            GetCutScene().Start(camera, m_sRestoredCutSceneAudio.c_str(), m_fRestoredCutSceneTime);
    }
    // Last, as the load's own draws are over; the first update with a time
    // step takes it back once more.
    if (m_bRestoredRandom)
        SeedRandom(m_dwRestoredRandom);
    m_bRandomAtFirstStep = m_bRestoredRandom;
    m_bWaitingForFirstStep = true;
    m_bRestoredRandom = false;
}

void Level::ReapplyScreenEffects()
{
    for (int32_t kind = 0; kind < 32; ++kind)
        if (m_dwScreenEffects & (1u << kind))
            g_HudLink->SetScreenEffect(kind, true);
}

void Level::RestartTimers(float now)
{
    m_fLevelTime = now;
    m_fPreviousLevelTime = now;
    for (MissionTimer& timer : m_aTimers)
        timer.endTime += now;
    m_fMusicStart = now - m_fMusicTime;
    if (m_pWorld)
        m_pWorld->RebaseDecalTimes(now);
}

void Level::RestoreWorld()
{
    if (SoundManager* sounds = SoundManager::Get()) {
        sounds->SetWorld(m_pWorld);
        m_bSoundWorld = true;
    }
}

}  // namespace Vask
