// The mission of a level: its tasks, its end, the HUD's screen effects the
// script leaves on, the music and the level's custom sounds; the script's
// functions for them in the "Level" table, and the "Stream" table through
// which the level script's "OnSave" and "OnRestore" write and read their
// data in a save game.
#include "Base/Log.h"
#include "Core/Stream.h"
#include "Game/AIAnchorPoint.h"
#include "Game/AIManagerBase.h"
#include "Game/HudLink.h"
#include "Game/Level.h"
#include "Game/LevelMission.h"
#include "Game/LevelScriptArgs.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptHost.h"
#include "Sound/SoundManager.h"
#include "Sound/SoundServer.h"
#include "Sound/SoundStream.h"
#include "World/Node.h"

#include <algorithm>
#include <string>

namespace Vask {

namespace {

// The screen effects "SetHudEffect" names.
struct ScreenEffectName {
    // Compared with the script's text as it stands, upper and lower case included.
    const char* name;
    // The HUD's number for the effect and also its bit in m_dwScreenEffects.
    int32_t kind;
};
constexpr ScreenEffectName SCREEN_EFFECTS[] = {{"Noise", 0}, {"Lines", 1}, {"Noise_Small", 2}};
// One bit for each kind in the 32-bit mask.
constexpr int32_t SCREEN_EFFECT_KINDS = 32;

}  // namespace

// ---------------------------------------------------------------------------
// Tasks and the mission's end

void Level::AddTask(const char* name, uint32_t code, bool secondary, const char* page, int32_t floor)
{
    // The code identifies a task. Adding a known code only lists the task again: its name, page,
    // floor and completed mark stay as they were, and the new arguments are ignored.
    for (MissionTask& task : m_aTasks)
        if (task.code == code) {
            task.listed = true;
            m_bTasksChanged = true;
            g_HudLink->CloseGameBriefing();
            return;
        }
    MissionTask task;
    task.name = name ? name : "";
    task.code = code;
    task.secondary = secondary;
    task.descriptionPage = page ? page : "";
    task.floor = floor;
    task.listed = true;
    m_aTasks.push_back(task);
    m_bTasksChanged = true;
    g_HudLink->CloseGameBriefing();
}

bool Level::CompleteTask(uint32_t code)
{
    // True means that the level has the task, even if it was completed before. The change mark is
    // set only the first time.
    for (MissionTask& task : m_aTasks)
        if (task.code == code) {
            if (!task.completed) {
                task.completed = true;
                m_bTasksChanged = true;
            }
            return true;
        }
    return false;
}

bool Level::IsTaskCompleted(uint32_t code) const
{
    // An unknown code answers false, just like a task not yet done.
    for (const MissionTask& task : m_aTasks)
        if (task.code == code)
            return task.completed;
    return false;
}

void Level::FailMission()
{
    // From here on CompleteMission returns without doing anything.
    m_bMissionFailed = true;
}

void Level::CompleteMission()
{
    // The first outcome counts: a failed mission cannot be completed, and a completed one does not
    // run its ending twice.
    if (m_bMissionCompleted || m_bMissionFailed)
        return;
    // Set before the calls below, so that an "OnCompleteMission" which calls CompleteMission again
    // returns at the check above.
    m_bMissionCompleted = true;
    g_LevelAppLink->CompleteMission();
    CallLevelFunction("OnCompleteMission", nullptr, 0, nullptr);
    // The end screen: the mission's statistics.
    g_HudLink->ShowMissionScore(this, 1, 1);
}

void Level::SetScreenEffect(int32_t kind, bool on)
{
    // Keeps the shift below within the mask's 32 bits; a shift by 32 or more, or by a negative
    // count, is undefined.
    if (kind < 0 || kind >= SCREEN_EFFECT_KINDS)
        return;
    // The mask remembers what the HUD is told below. "Noise_Small", kind 2, sets or clears bit 0x4
    // and leaves the other effects as they are.
    if (on)
        m_dwScreenEffects |= 1u << kind;
    else
        m_dwScreenEffects &= ~(1u << kind);
    g_HudLink->SetScreenEffect(kind, on);
}

// ---------------------------------------------------------------------------
// Music

void Level::StartMusic()
{
    StartMusicAt(0, 0.0f);
}

void Level::StartMusicAt(int32_t track, float seconds)
{
    // The old stream goes before the track is checked, so an index outside the list stops the
    // music and starts nothing.
    StopMusic(true);
    if (track < 0 || track >= static_cast<int32_t>(m_aMusic.size()))
        return;
    m_iMusicTrack = track;
    // The music counts as playing from here on, even when there is no sound server or the file
    // does not open: GetMusicTime then runs on without a stream.
    m_bMusicPlaying = true;
    m_bMusicPaused = false;
    // The start is set back by the seconds skipped. At level time 100 with 30 seconds skipped it
    // is 70, so GetMusicTime gives 30 at once.
    m_fMusicStart = m_fLevelTime - seconds;
    SoundManager* sounds = SoundManager::Get();
    SoundServer* server = sounds ? sounds->GetServer() : nullptr;
    if (!server)
        return;
    const MusicTrack& music = m_aMusic[static_cast<size_t>(track)];
    m_pMusicStream = server->CreateStream(music.file.c_str(), 0);
    if (!m_pMusicStream) {
        LogMessage("WARNING: Can't open music <%s>", music.file.c_str());
        return;
    }
    // The volume is set before the stream plays, so that its first moment is not heard at another
    // one.
    m_pMusicStream->SetVolumeScale(music.volumeScale);
    m_pMusicStream->Play(true, seconds);
}

void Level::StopMusic(bool)
{
    // Cleared even when there is no stream, because music can count as playing without one.
    // GetMusicTime answers 0 from here on.
    m_bMusicPlaying = false;
    if (!m_pMusicStream)
        return;
    m_pMusicStream->Stop();
    SoundManager* sounds = SoundManager::Get();
    // The server created the stream and takes it back. If it is gone, the pointer is still cleared
    // below, so the stream is not stopped a second time.
    if (SoundServer* server = sounds ? sounds->GetServer() : nullptr)
        server->ReleaseStream(m_pMusicStream);
    m_pMusicStream = nullptr;
}

void Level::PauseMusic(bool pause, bool)
{
    // A repeated request must not reach the sums below: a second pause would add the time spent
    // paused, and a second resume would set the music back to the time of the last pause.
    if (pause == m_bMusicPaused)
        return;
    // With the start at 70, a pause at level time 110 stores 40. A resume at 150 moves the start
    // to 110, so the music time goes on from 40.
    m_bMusicPaused = pause;
    // The music time stands still while it is paused.
    if (pause)
        m_fMusicTime = m_fLevelTime - m_fMusicStart;
    else
        m_fMusicStart = m_fLevelTime - m_fMusicTime;
    if (m_pMusicStream) {
        if (pause)
            m_pMusicStream->Pause();
        else
            m_pMusicStream->Resume();
    }
}

float Level::GetMusicTime() const
{
    // Tested first, since the start and pause times of music that was stopped keep their old
    // values.
    if (!m_bMusicPlaying)
        return 0.0f;
    return m_bMusicPaused ? m_fMusicTime : m_fLevelTime - m_fMusicStart;
}

// ---------------------------------------------------------------------------
// Custom sounds

bool Level::SetCustomSoundActive(const char* name, bool on, float volume)
{
    const LevelSound* sound = FindSound(name);
    if (!sound) {
        LogMessage("WARNING: Unknown level sound <%s>", name ? name : "");
        return false;
    }
    // A sound has at most one entry in the list, found by name without regard to case. Switching
    // on an active sound therefore only changes its volume and does not start it again.
    for (auto it = m_aActiveSounds.begin(); it != m_aActiveSounds.end(); ++it)
        if (it->name.EqualsNoCase(sound->name.c_str())) {
            if (on) {
                it->volume = volume;
                // The entry may have no handle, for instance while a save is read; then only the
                // volume kept in it changes. The volume heard is the product of both: 0.5 asked
                // for on a sound of 0.8 gives 0.4.
                if (SoundManager* sounds = SoundManager::Get(); sounds && it->handle != SOUND_NO_EFFECT)
                    sounds->SetVolume(it->handle, volume * sound->volume);
                return true;
            }
            // The handle is used before the entry is erased. Erasing makes the iterator invalid,
            // so the function returns without going on with the loop.
            StopCustomSound(it->handle);
            m_aActiveSounds.erase(it);
            return true;
        }
    // Switching off a sound that is not active is no error; false is kept for names the level does
    // not know.
    if (!on)
        return true;
    ActiveCustomSound active;
    active.name = sound->name;
    active.volume = volume;
    // While a save is read the sound waits for the level's AfterLoad.
    if (!m_bRestoring)
        if (SoundManager* sounds = SoundManager::Get()) {
            const int32_t id = sounds->FindSound(sound->definition.c_str(), SOUND_CHANNEL_COUNT, -1);
            if (id != SOUND_NO_ID) {
                // The options apply to the next sound played, so nothing may be played between
                // this call and PlaySound.
                sounds->SetNextPlayOptions(true, volume * sound->volume);
                active.handle = sounds->PlaySound(id, &sound->position);
            }
        }
    // The entry is kept even when nothing could be played, so the list holds what the script asked
    // for and not what is heard.
    m_aActiveSounds.push_back(active);
    return true;
}

bool Level::IsCustomSoundActive(const char* name) const
{
    // Tells whether the sound was switched on; its handle is not looked at. A null name is
    // compared as an empty one.
    for (const ActiveCustomSound& active : m_aActiveSounds)
        if (active.name.EqualsNoCase(name ? name : ""))
            return true;
    return false;
}

int32_t Level::PlayCustomSound(const char* name, Node* node)
{
    // Plays the sound without an entry among the active ones: IsCustomSoundActive does not see it,
    // and the caller needs the handle returned here to stop it.
    const LevelSound* sound = FindSound(name);
    SoundManager* sounds = SoundManager::Get();
    if (!sound || !sounds)
        return SOUND_NO_EFFECT;
    const int32_t id = sounds->FindSound(sound->definition.c_str(), SOUND_CHANNEL_COUNT, -1);
    if (id == SOUND_NO_ID)
        return SOUND_NO_EFFECT;
    sounds->SetNextPlayOptions(false, sound->volume);
    // With a node the sound is played there, otherwise at the place the level gives it.
    return node ? sounds->PlaySoundAtNode(id, node, nullptr) : sounds->PlaySound(id, &sound->position);
}

void Level::StopCustomSound(int32_t handle)
{
    // A sound that never started has no handle, and there is nothing to stop.
    if (SoundManager* sounds = SoundManager::Get(); sounds && handle != SOUND_NO_EFFECT)
        sounds->StopSound(handle);
}

// ---------------------------------------------------------------------------
// Anchor points

bool Level::EnableAnchor(uint32_t id, bool on)
{
    AIAnchorPoint* point = FindAnchorPointById(id);
    if (!point)
        return false;
    // The list of disabled anchors holds the point's own unique id, not the id passed in;
    // IsAnchorEnabled looks it up the same way.
    const uint32_t uniqueId = point->GetUniqueId();
    const bool enabled = IsAnchorEnabled(id);
    // Returning here when nothing changes keeps an id from entering the list twice and the point
    // from being registered twice with the AI manager.
    if (on == enabled)
        return true;
    if (on)
        std::erase(m_aDisabledAnchors, uniqueId);
    else
        m_aDisabledAnchors.push_back(uniqueId);
    // The list above has changed already, so the anchor's state is kept even while the level has
    // no AI manager.
    if (m_pAIManager) {
        if (on)
            m_pAIManager->RegisterAnchorAction(point);
        else
            m_pAIManager->RemoveActor(point);
    }
    return true;
}

bool Level::IsAnchorEnabled(uint32_t id) const
{
    // An id without an anchor point counts as not enabled.
    const AIAnchorPoint* point = FindAnchorPointById(id);
    return point && std::find(m_aDisabledAnchors.begin(), m_aDisabledAnchors.end(), point->GetUniqueId()) ==
                        m_aDisabledAnchors.end();
}

// ---------------------------------------------------------------------------
// The level script's part of a save

namespace {

// "OnSave" and "OnRestore" get their stream as their argument; a call may
// give it first (Stream.WriteInt (stream, 5)) or leave it out. The index of
// the call's value; stream is set to the handle given, or null.
int StreamValueIndex(lua_State* L, const void*& stream)
{
    // With the stream given, the value of Stream.WriteInt (stream, 5) is at index 2; for
    // Stream.WriteInt (5) it is at index 1. Called with a colon, the table comes first and both
    // move up by one. A null pointer counts as no stream given.
    const int first = FirstScriptArgument(L);
    stream = lua_type(L, first) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, first) : nullptr;
    return stream ? first + 1 : first;
}

// The level's stream, the upvalue of the "Stream" functions.
ScriptSaveStream& OpenScriptStream(lua_State* L)
{
    // An upvalue is not on the stack, so it can still be read after lua_settop (L, 0). It is the
    // pointer passed to RegisterStreamScriptAPI and is used without a check, so that must not be
    // null.
    return *static_cast<ScriptSaveStream*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// A handle that is not the open stream (one kept from an earlier save) is
// refused.
bool StreamHandleRefused(ScriptSaveStream& stream, const void* given, const void* open, const char* function)
{
    // A call that leaves the handle out is accepted. With no stream open nothing is refused
    // either: the caller gets the null stream itself.
    if (!given || !open || given == open)
        return false;
    LogMessage("WARNING: Stream.%s on a stream that is not open", function);
    // The mark stays until the save or restore ends and makes it fail as a whole, even if later
    // calls succeed.
    stream.failed = true;
    return true;
}

StreamWriter* ScriptWriter(ScriptSaveStream& stream, const char* function, const void* given = nullptr)
{
    // Outside "OnSave" this warns and returns null, and the write functions then do nothing.
    if (!stream.writer)
        LogMessage("WARNING: Stream.%s outside OnSave", function);
    return StreamHandleRefused(stream, given, stream.writer, function) ? nullptr : stream.writer;
}

StreamReader* ScriptReader(ScriptSaveStream& stream, const char* function, const void* given = nullptr)
{
    // Outside "OnRestore" this warns and returns null; the read functions turn that into nil and a
    // failed restore.
    if (!stream.reader)
        LogMessage("WARNING: Stream.%s outside OnRestore", function);
    return StreamHandleRefused(stream, given, stream.reader, function) ? nullptr : stream.reader;
}

int StreamWriteInt(lua_State* L)
{
    const void* given = nullptr;
    const int first = StreamValueIndex(L, given);
    // A value that is no number is written as 0 and not left out, so that the values after it keep
    // their place for the reads. Fractions are cut off: 3.9 is written as 3.
    const int32_t value = lua_isnumber(L, first) ? static_cast<int32_t>(lua_tonumber(L, first)) : 0;
    lua_settop(L, 0);
    ScriptSaveStream& stream = OpenScriptStream(L);
    if (StreamWriter* writer = ScriptWriter(stream, "WriteInt", given))
        stream.failed |= !writer->WriteInt32(value);
    return 0;
}

int StreamWriteFloat(lua_State* L)
{
    const void* given = nullptr;
    const int first = StreamValueIndex(L, given);
    // Scripts may pass either of two kinds of number, a plain Lua number or a float, and both are
    // taken.
    const float value = lua_isnumber(L, first) || lua_isfloat(L, first) ? lua_tofloat(L, first) : 0.0f;
    lua_settop(L, 0);
    ScriptSaveStream& stream = OpenScriptStream(L);
    if (StreamWriter* writer = ScriptWriter(stream, "WriteFloat", given))
        stream.failed |= !writer->WriteFloat(value);
    return 0;
}

int StreamWriteString(lua_State* L)
{
    const void* given = nullptr;
    const int first = StreamValueIndex(L, given);
    // Copied, because Lua may free its own string once the stack is cleared.
    const std::string value = lua_isstring(L, first) ? lua_tostring(L, first) : "";
    lua_settop(L, 0);
    ScriptSaveStream& stream = OpenScriptStream(L);
    if (StreamWriter* writer = ScriptWriter(stream, "WriteString", given))
        stream.failed |= !writer->WriteString(value.c_str());
    return 0;
}

int StreamWriteBool(lua_State* L)
{
    const void* given = nullptr;
    const int first = StreamValueIndex(L, given);
    // By Lua's rule only nil and false are false, so the number 0 is written as true. A missing
    // value is written as false.
    const bool value = lua_toboolean(L, first) != 0;
    lua_settop(L, 0);
    ScriptSaveStream& stream = OpenScriptStream(L);
    if (StreamWriter* writer = ScriptWriter(stream, "WriteBool", given))
        stream.failed |= !writer->WriteBool(value);
    return 0;
}

// The readers answer nil when the data is not there (and the restore fails).
int StreamReadInt(lua_State* L)
{
    const void* given = nullptr;
    // Called only for the handle; a read takes no value, so the index is dropped. Nothing names
    // the value wanted, so a script must read in the order and with the types in which "OnSave"
    // wrote.
    StreamValueIndex(L, given);
    lua_settop(L, 0);
    int32_t value = 0;
    ScriptSaveStream& stream = OpenScriptStream(L);
    StreamReader* reader = ScriptReader(stream, "ReadInt", given);
    // A missing reader and a failed read end the same way, and the script can tell nil from a
    // stored 0.
    if (!reader || !reader->ReadInt32(value)) {
        stream.failed = true;
        lua_pushnil(L);
    } else {
        lua_pushnumber(L, value);
    }
    return 1;
}

int StreamReadFloat(lua_State* L)
{
    const void* given = nullptr;
    StreamValueIndex(L, given);
    lua_settop(L, 0);
    float value = 0.0f;
    ScriptSaveStream& stream = OpenScriptStream(L);
    StreamReader* reader = ScriptReader(stream, "ReadFloat", given);
    // A value that ReadStreamFinite does not accept fails the restore like missing data.
    if (!reader || !ReadStreamFinite(reader, value)) {
        stream.failed = true;
        lua_pushnil(L);
    } else {
        lua_pushfloat(L, value);
    }
    return 1;
}

int StreamReadString(lua_State* L)
{
    const void* given = nullptr;
    StreamValueIndex(L, given);
    lua_settop(L, 0);
    String value;
    ScriptSaveStream& stream = OpenScriptStream(L);
    StreamReader* reader = ScriptReader(stream, "ReadString", given);
    if (!reader || !reader->ReadString(value)) {
        stream.failed = true;
        lua_pushnil(L);
    } else {
        // Lua makes its own copy, so the local string may go when the function returns.
        lua_pushstring(L, value.c_str());
    }
    return 1;
}

int StreamReadBool(lua_State* L)
{
    const void* given = nullptr;
    StreamValueIndex(L, given);
    lua_settop(L, 0);
    bool value = false;
    ScriptSaveStream& stream = OpenScriptStream(L);
    StreamReader* reader = ScriptReader(stream, "ReadBool", given);
    // Here nil means missing data and false a stored value. A script that tests only "not value"
    // cannot tell them apart.
    if (!reader || !reader->ReadBool(value)) {
        stream.failed = true;
        lua_pushnil(L);
    } else {
        lua_pushboolean(L, value ? 1 : 0);
    }
    return 1;
}

// The pair of nulls ends the list, both for registering and for clearing the names.
const luaL_reg STREAM_FUNCTIONS[] = {
    {"WriteInt", StreamWriteInt},   {"WriteFloat", StreamWriteFloat}, {"WriteString", StreamWriteString},
    {"WriteBool", StreamWriteBool}, {"ReadInt", StreamReadInt},       {"ReadFloat", StreamReadFloat},
    {"ReadString", StreamReadString}, {"ReadBool", StreamReadBool},   {nullptr, nullptr},
};

}  // namespace

void RegisterStreamScriptAPI(ScriptSaveStream* stream)
{
    ScriptHost* host = g_opScriptHost;
    if (!host)
        return;
    const char* previous = host->GetTable();
    host->SetTable("Stream");
    // The pointer becomes the upvalue that OpenScriptStream reads. The object must therefore
    // outlive the functions, until UnregisterStreamScriptAPI takes their names away.
    host->RegisterFunctions(STREAM_FUNCTIONS, stream);
    host->SetTable(previous);
}

void UnregisterStreamScriptAPI()
{
    ScriptHost* host = g_opScriptHost;
    if (!host)
        return;
    // The table selected before is put back, so this can be called while another module has its
    // own table selected.
    const char* previous = host->GetTable();
    host->SetTable("Stream");
    host->ClearNames(STREAM_FUNCTIONS);
    host->SetTable(previous);
}

bool Level::RunScriptSave(StreamWriter* writer)
{
    // Opened before the call, with the failed mark of any earlier run cleared.
    m_ScriptStream = ScriptSaveStream{writer, nullptr, false};
    // The script gets the writer's own address as its handle, the one StreamHandleRefused compares
    // with.
    const ScriptCallValue stream = ScriptCallValue::Pointer(writer);
    const bool called = CallLevelFunction("OnSave", &stream, 1, nullptr);
    // Read before the reset below, which clears it. After the reset, a write from outside "OnSave"
    // finds no writer.
    const bool failed = m_ScriptStream.failed;
    m_ScriptStream = ScriptSaveStream();
    return called && !failed;
}

bool Level::RunScriptRestore(StreamReader* reader)
{
    // A level script that lost its "OnRestore" cannot take its data back;
    // the chunk is passed over.
    if (!HasLevelFunction("OnRestore")) {
        LogMessage("WARNING: Level script of %s has no OnRestore", m_sName.c_str());
        // Counts as success, so that a missing function does not make the restore fail.
        return true;
    }
    // Only the reader is set, so a write during "OnRestore" finds no writer and does nothing but
    // log a warning.
    m_ScriptStream = ScriptSaveStream{nullptr, reader, false};
    const ScriptCallValue stream = ScriptCallValue::Pointer(reader);
    const bool called = CallLevelFunction("OnRestore", &stream, 1, nullptr);
    const bool failed = m_ScriptStream.failed;
    m_ScriptStream = ScriptSaveStream();
    if (!called || failed)
        LogMessage("WARNING: Level script of %s failed to restore its data", m_sName.c_str());
    return called && !failed;
}

bool Level::HasLevelFunction(const char* function) const
{
    ScriptHost* host = g_opScriptHost;
    // Without a host or a name the answer is false, and the table selection is not touched.
    if (!host || !function || !*function)
        return false;
    const char* previous = host->GetTable();
    host->SetTable("Level");
    // The host looks in the table selected at the moment, which is why it is switched to "Level"
    // and back around this call.
    const bool has = host->HasFunction(function);
    host->SetTable(previous);
    return has;
}

// ---------------------------------------------------------------------------
// The mission's functions of the "Level" table

namespace {

// AddTask (name, code, secondary, description page, floor).
int LevelAddTask(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    const std::string name = ScriptTextArgument(L, first);
    const uint32_t code = ScriptCodeArgument(L, first + 1);
    const bool secondary = lua_toboolean(L, first + 2) != 0;
    const std::string page = ScriptTextArgument(L, first + 3);
    const int32_t floor = lua_isnumber(L, first + 4) ? static_cast<int32_t>(lua_tonumber(L, first + 4)) : 0;
    lua_settop(L, 0);
    // A code of 0 is refused, so a call without a usable code adds no task.
    if (Level* level = ScriptLevelOf(L); level && code != 0)
        level->AddTask(name.c_str(), code, secondary, page.c_str(), floor);
    return 0;
}

// CompleteTask (code): true when the level has the task.
int LevelCompleteTask(lua_State* L)
{
    const uint32_t code = ScriptCodeArgument(L, FirstScriptArgument(L));
    lua_settop(L, 0);
    Level* level = ScriptLevelOf(L);
    lua_pushboolean(L, level && level->CompleteTask(code) ? 1 : 0);
    return 1;
}

int LevelIsTaskCompleted(lua_State* L)
{
    const uint32_t code = ScriptCodeArgument(L, FirstScriptArgument(L));
    lua_settop(L, 0);
    Level* level = ScriptLevelOf(L);
    // False also stands for a code the level does not have, or for no level at all.
    lua_pushboolean(L, level && level->IsTaskCompleted(code) ? 1 : 0);
    return 1;
}

int LevelFailMission(lua_State* L)
{
    lua_settop(L, 0);
    if (Level* level = ScriptLevelOf(L))
        level->FailMission();
    return 0;
}

int LevelCompleteMission(lua_State* L)
{
    lua_settop(L, 0);
    if (Level* level = ScriptLevelOf(L))
        level->CompleteMission();
    return 0;
}

// SetHudEffect (name, on): "Noise", "Lines" or "Noise_Small"; on defaults
// to true.
int LevelSetHudEffect(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    const std::string name = ScriptTextArgument(L, first);
    // Only an argument left out counts as on. An explicit nil is an argument, reads as false and
    // switches the effect off.
    const bool on = lua_isnone(L, first + 1) || lua_toboolean(L, first + 1) != 0;
    lua_settop(L, 0);
    Level* level = ScriptLevelOf(L);
    // A name that is not in the table changes nothing and is not reported.
    for (const ScreenEffectName& effect : SCREEN_EFFECTS)
        if (level && name == effect.name)
            level->SetScreenEffect(effect.kind, on);
    return 0;
}

// SetCustomSoundActive (name, on, volume): volume defaults to 1.
int LevelSetCustomSoundActive(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    const std::string name = ScriptTextArgument(L, first);
    // Unlike SetHudEffect, leaving this argument out switches the sound off.
    const bool on = lua_toboolean(L, first + 1) != 0;
    const float volume =
        lua_isnumber(L, first + 2) || lua_isfloat(L, first + 2) ? lua_tofloat(L, first + 2) : 1.0f;
    lua_settop(L, 0);
    Level* level = ScriptLevelOf(L);
    lua_pushboolean(L, level && level->SetCustomSoundActive(name.c_str(), on, volume) ? 1 : 0);
    return 1;
}

// PlayMusic (track index from 0), StopMusic ().
int LevelPlayMusic(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    // Without a number the first track is played.
    const int32_t track = lua_isnumber(L, first) ? static_cast<int32_t>(lua_tonumber(L, first)) : 0;
    lua_settop(L, 0);
    if (Level* level = ScriptLevelOf(L))
        level->StartMusicAt(track, 0.0f);
    return 0;
}

int LevelStopMusic(lua_State* L)
{
    lua_settop(L, 0);
    if (Level* level = ScriptLevelOf(L))
        level->StopMusic(true);
    return 0;
}

// AddCamera (name, camera file): true when it loaded.
int LevelAddCamera(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    const std::string name = ScriptTextArgument(L, first);
    const std::string path = ScriptTextArgument(L, first + 1);
    lua_settop(L, 0);
    Level* level = ScriptLevelOf(L);
    lua_pushboolean(L, level && level->AddCamera(name.c_str(), path.c_str()) ? 1 : 0);
    return 1;
}

// EnableAnchor (id, on): on defaults to true; true when the level has the
// anchor point.
int LevelEnableAnchor(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    const uint32_t id = ScriptCodeArgument(L, first);
    // Left out means on, but an explicit nil disables the anchor.
    const bool on = lua_isnone(L, first + 1) || lua_toboolean(L, first + 1) != 0;
    lua_settop(L, 0);
    Level* level = ScriptLevelOf(L);
    // The result says that the anchor was found, not that its state changed.
    lua_pushboolean(L, level && level->EnableAnchor(id, on) ? 1 : 0);
    return 1;
}

// SetLargeMessage / AddLargeMessage (text, colour, seconds): colour
// 0xRRGGBB (white by default), 5 seconds by default.
int LevelLargeMessage(lua_State* L, bool add)
{
    // Both message functions read their arguments here; they differ only in the HUD call at the
    // end.
    const int first = FirstScriptArgument(L);
    const std::string text = ScriptTextArgument(L, first);
    // Red, 0xFF0000, may also be passed as the decimal number 16711680.
    const uint32_t colour = lua_isnumber(L, first + 1) ? static_cast<uint32_t>(lua_tonumber(L, first + 1)) : 0xFFFFFF;
    const float seconds =
        lua_isnumber(L, first + 2) || lua_isfloat(L, first + 2) ? lua_tofloat(L, first + 2) : 5.0f;
    lua_settop(L, 0);
    if (add)
        g_HudLink->AddLargeMessage(text.c_str(), colour, seconds);
    else
        g_HudLink->SetLargeMessage(text.c_str(), colour, seconds);
    return 0;
}

int LevelSetLargeMessage(lua_State* L)
{
    return LevelLargeMessage(L, false);
}

int LevelAddLargeMessage(lua_State* L)
{
    return LevelLargeMessage(L, true);
}

// ShowHelp (page): the help window on the page; nil or "" closes it.
int LevelShowHelp(lua_State* L)
{
    const std::string page = ScriptTextArgument(L, FirstScriptArgument(L));
    lua_settop(L, 0);
    // A missing page arrives as empty text and is passed on as null, the HUD's sign to close the
    // window.
    lua_pushboolean(L, g_HudLink->ShowHelp(page.empty() ? nullptr : page.c_str()) ? 1 : 0);
    return 1;
}

const luaL_reg MISSION_FUNCTIONS[] = {
    {"ShowHelp", LevelShowHelp},
    {"EnableAnchor", LevelEnableAnchor},
    {"SetLargeMessage", LevelSetLargeMessage},
    {"AddLargeMessage", LevelAddLargeMessage},
    {"AddCamera", LevelAddCamera},
    {"AddTask", LevelAddTask},
    {"CompleteTask", LevelCompleteTask},
    {"IsTaskCompleted", LevelIsTaskCompleted},
    {"FailMission", LevelFailMission},
    {"CompleteMission", LevelCompleteMission},
    {"SetHudEffect", LevelSetHudEffect},
    {"SetCustomSoundActive", LevelSetCustomSoundActive},
    {"PlayMusic", LevelPlayMusic},
    {"StopMusic", LevelStopMusic},
    {nullptr, nullptr},
};

}  // namespace

const luaL_reg* GetLevelMissionFunctions()
{
    // The list is static, so the pointer stays valid for as long as the program runs.
    return MISSION_FUNCTIONS;
}

}  // namespace Vask
