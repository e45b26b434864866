// The mission of a level: its tasks, its end, the HUD's screen effects the
// script leaves on, the music and the level's custom sounds; the script's
// functions for them in the "Level" table, and the "Stream" table through
// which the level script's "OnSave" and "OnRestore" write and read their
// data in a save game.
#include "Base/Log.h"
#include "Core/Stream.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/HudLink.h"
#include "Game/level/Level.h"
#include "Game/level/LevelMission.h"
#include "Game/entity/LevelScriptArgs.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"
#include "Sound/SoundManager.h"
#include "Sound/SoundServer.h"
#include "Sound/SoundStream.h"
#include "World/Node.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

namespace Vask {

namespace {

// The screen effects "SetHudEffect" names.
struct ScreenEffectName {
    const char* name;
    int32_t kind;
};
constexpr ScreenEffectName SCREEN_EFFECTS[] = {{"Noise", 0}, {"Lines", 1}, {"Noise_Small", 2}};

}  // namespace

// ---------------------------------------------------------------------------
// Tasks and the mission's end

void Level::AddTask(const char* name, uint32_t code, bool secondary, const char* page, int32_t floor)
{
    m_mission.AddTask(name, code, secondary, page, floor);
    g_HudLink->CloseGameBriefing();
}

bool Level::CompleteTask(uint32_t code)
{
    return m_mission.CompleteTask(code);
}

bool Level::IsTaskCompleted(uint32_t code) const
{
    return m_mission.IsTaskCompleted(code);
}

void Level::FailMission()
{
    m_mission.failed = true;
}

void Level::CompleteMission()
{
    if (m_mission.completed || m_mission.failed)
        return;
    m_mission.completed = true;
    g_LevelAppLink->CompleteMission();
    CallLevelFunction("OnCompleteMission", nullptr, 0, nullptr);
    // The end screen: the mission's statistics.
    g_HudLink->ShowMissionScore(this, 1, 1);
}

// ---------------------------------------------------------------------------
// Music

void Level::StartMusic()
{
    StartMusicAt(0, 0.0f);
}

void Level::StartMusicAt(int32_t track, float seconds)
{
    m_music.Start(track, seconds, m_fLevelTime);
}

void Level::StopMusic(bool)
{
    m_music.Stop();
}

void Level::PauseMusic(bool pause, bool)
{
    m_music.Pause(pause, m_fLevelTime);
}

float Level::GetMusicTime() const
{
    return m_music.GetTime(m_fLevelTime);
}

// ---------------------------------------------------------------------------
// The level script's part of a save

namespace {

// "OnSave" and "OnRestore" get their stream as their argument; a call may
// give it first (Stream.WriteInt (stream, 5)) or leave it out. The handle
// given (null for none) and the call's value.
template <class T>
struct StreamCall {
    const void* given;
    T value;
};

template <class T>
StreamCall<T> ReadStreamCall(ScriptAnyArg first, ScriptAnyArg second)
{
    if (first.Type() == LUA_TLIGHTUSERDATA)
        return {first.As<void*>(), second.As<T>()};
    return {nullptr, first.As<T>()};
}

const void* StreamHandleOf(ScriptAnyArg first)
{
    return first.Type() == LUA_TLIGHTUSERDATA ? first.As<void*>() : nullptr;
}

// The level's stream, the upvalue of the "Stream" functions.
ScriptSaveStream& OpenScriptStream(ScriptUpvalue upvalue)
{
    return *static_cast<ScriptSaveStream*>(upvalue.pointer);
}

// A handle that is not the open stream (one kept from an earlier save) is
// refused.
bool StreamHandleRefused(ScriptSaveStream& stream, const void* given, const void* open, const char* function)
{
    if (!given || !open || given == open)
        return false;
    LogMessage("WARNING: Stream.%s on a stream that is not open", function);
    stream.failed = true;
    return true;
}

StreamWriter* ScriptWriter(ScriptSaveStream& stream, const char* function, const void* given = nullptr)
{
    if (!stream.writer)
        LogMessage("WARNING: Stream.%s outside OnSave", function);
    return StreamHandleRefused(stream, given, stream.writer, function) ? nullptr : stream.writer;
}

StreamReader* ScriptReader(ScriptSaveStream& stream, const char* function, const void* given = nullptr)
{
    if (!stream.reader)
        LogMessage("WARNING: Stream.%s outside OnRestore", function);
    return StreamHandleRefused(stream, given, stream.reader, function) ? nullptr : stream.reader;
}

// Write<Kind> (stream, value): the value written as its kind.
template <ScriptName NAME, class T, bool (StreamWriter::*WRITE)(T)>
void StreamWrite(ScriptUpvalue upvalue, ScriptAnyArg first, ScriptAnyArg second)
{
    ScriptSaveStream& stream = OpenScriptStream(upvalue);
    const StreamCall<T> call = ReadStreamCall<T>(first, second);
    if (StreamWriter* writer = ScriptWriter(stream, NAME.text, call.given))
        stream.failed |= !(writer->*WRITE)(call.value);
}

// The readers answer nil when the data is not there (and the restore fails).
template <class T>
std::variant<ScriptNils, T> StreamReadAnswer(ScriptSaveStream& stream, bool read, T value)
{
    if (!read) {
        stream.failed = true;
        return ScriptNils{1};
    }
    return value;
}

std::variant<ScriptNils, int32_t> StreamReadInt(ScriptUpvalue upvalue, ScriptAnyArg first)
{
    ScriptSaveStream& stream = OpenScriptStream(upvalue);
    int32_t value = 0;
    StreamReader* reader = ScriptReader(stream, "ReadInt", StreamHandleOf(first));
    const bool read = reader && reader->ReadInt32(value);
    return StreamReadAnswer(stream, read, value);
}

std::variant<ScriptNils, float> StreamReadFloat(ScriptUpvalue upvalue, ScriptAnyArg first)
{
    ScriptSaveStream& stream = OpenScriptStream(upvalue);
    float value = 0.0f;
    StreamReader* reader = ScriptReader(stream, "ReadFloat", StreamHandleOf(first));
    const bool read = reader && ReadStreamFinite(reader, value);
    return StreamReadAnswer(stream, read, value);
}

std::variant<ScriptNils, String> StreamReadString(ScriptUpvalue upvalue, ScriptAnyArg first)
{
    ScriptSaveStream& stream = OpenScriptStream(upvalue);
    String value;
    StreamReader* reader = ScriptReader(stream, "ReadString", StreamHandleOf(first));
    const bool read = reader && reader->ReadString(value);
    return StreamReadAnswer(stream, read, std::move(value));
}

std::variant<ScriptNils, bool> StreamReadBool(ScriptUpvalue upvalue, ScriptAnyArg first)
{
    ScriptSaveStream& stream = OpenScriptStream(upvalue);
    bool value = false;
    StreamReader* reader = ScriptReader(stream, "ReadBool", StreamHandleOf(first));
    const bool read = reader && reader->ReadBool(value);
    return StreamReadAnswer(stream, read, value);
}

const luaL_reg STREAM_FUNCTIONS[] = {
    ScriptSelfFunction<"Stream.WriteInt", StreamWrite<"WriteInt", int32_t, &StreamWriter::WriteInt32>>(),
    ScriptSelfFunction<"Stream.WriteFloat", StreamWrite<"WriteFloat", float, &StreamWriter::WriteFloat>>(),
    ScriptSelfFunction<"Stream.WriteString", StreamWrite<"WriteString", const char*, &StreamWriter::WriteString>>(),
    ScriptSelfFunction<"Stream.WriteBool", StreamWrite<"WriteBool", bool, &StreamWriter::WriteBool>>(),
    ScriptSelfFunction<"Stream.ReadInt", StreamReadInt>(),
    ScriptSelfFunction<"Stream.ReadFloat", StreamReadFloat>(),
    ScriptSelfFunction<"Stream.ReadString", StreamReadString>(),
    ScriptSelfFunction<"Stream.ReadBool", StreamReadBool>(),
    {nullptr, nullptr},
};

}  // namespace

void RegisterStreamScriptAPI(ScriptSaveStream* stream)
{
    ScriptHost* host = g_opScriptHost;
    if (!host)
        return;
    const char* previous = host->GetTable();
    host->SetTable("Stream");
    host->RegisterFunctions(STREAM_FUNCTIONS, stream);
    host->SetTable(previous);
}

void UnregisterStreamScriptAPI()
{
    ScriptHost* host = g_opScriptHost;
    if (!host)
        return;
    const char* previous = host->GetTable();
    host->SetTable("Stream");
    host->ClearNames(STREAM_FUNCTIONS);
    host->SetTable(previous);
}

bool Level::RunScriptSave(StreamWriter* writer)
{
    m_ScriptStream = ScriptSaveStream{writer, nullptr, false};
    const ScriptCallValue stream = ScriptCallValue::Pointer(writer);
    const bool called = CallLevelFunction("OnSave", &stream, 1, nullptr);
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
        return true;
    }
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
    if (!host || !function || !*function)
        return false;
    const char* previous = host->GetTable();
    host->SetTable("Level");
    const bool has = host->HasFunction(function);
    host->SetTable(previous);
    return has;
}

// ---------------------------------------------------------------------------
// The mission's functions of the "Level" table

namespace {

// AddTask (name, code, secondary, description page, floor).
void AddTask(Level* level, const char* name, ScriptLevelCode code, bool secondary, const char* page, int32_t floor)
{
    if (level && code.code != 0)
        level->AddTask(name, code.code, secondary, page, floor);
}

// CompleteTask (code): true when the level has the task.
bool CompleteTask(Level* level, ScriptLevelCode code)
{
    return level && level->CompleteTask(code.code);
}

bool IsTaskCompleted(Level* level, ScriptLevelCode code)
{
    return level && level->IsTaskCompleted(code.code);
}

void FailMission(Level* level)
{
    if (level)
        level->FailMission();
}

void CompleteMission(Level* level)
{
    if (level)
        level->CompleteMission();
}

// SetHudEffect (name, on): "Noise", "Lines" or "Noise_Small"; on when left
// out.
void SetHudEffect(Level* level, const char* name, ScriptOnByDefault on)
{
    for (const ScreenEffectName& effect : SCREEN_EFFECTS)
        if (level && std::strcmp(name, effect.name) == 0)
            level->Hud().SetScreenEffect(effect.kind, on.on);
}

// SetCustomSoundActive (name, on, volume): volume 1 when left out.
bool SetCustomSoundActive(Level* level, const char* name, bool on, std::optional<float> volume)
{
    return level && level->CustomSounds().SetCustomSoundActive(name, on, volume.value_or(1.0f));
}

// PlayMusic (track index from 0), StopMusic ().
void PlayMusic(Level* level, int32_t track)
{
    if (level)
        level->StartMusicAt(track, 0.0f);
}

void StopMusic(Level* level)
{
    if (level)
        level->StopMusic(true);
}

// AddCamera (name, camera file): true when it loaded.
bool AddCamera(Level* level, const char* name, const char* path)
{
    return level && level->Cameras().AddCamera(name, path);
}

// EnableAnchor (id, on): on when left out; true when the level has the
// anchor point.
bool EnableAnchor(Level* level, ScriptLevelCode id, ScriptOnByDefault on)
{
    return level && level->Markers().EnableAnchor(id.code, on.on);
}

// SetLargeMessage / AddLargeMessage (text, colour, seconds): colour
// 0xRRGGBB (white when left out), 5 seconds when left out.
template <bool ADD>
void LargeMessage(const char* text, std::optional<uint32_t> colour, std::optional<float> seconds)
{
    if (ADD)
        g_HudLink->AddLargeMessage(text, colour.value_or(0xFFFFFF), seconds.value_or(5.0f));
    else
        g_HudLink->SetLargeMessage(text, colour.value_or(0xFFFFFF), seconds.value_or(5.0f));
}

// ShowHelp (page): the help window on the page; nil or "" closes it.
bool ShowHelp(const char* page)
{
    return g_HudLink->ShowHelp(*page ? page : nullptr);
}

const luaL_reg MISSION_FUNCTIONS[] = {
    ScriptSelfFunction<"Level.ShowHelp", ShowHelp>(),
    ScriptSelfFunction<"Level.EnableAnchor", EnableAnchor>(),
    ScriptSelfFunction<"Level.SetLargeMessage", LargeMessage<false>>(),
    ScriptSelfFunction<"Level.AddLargeMessage", LargeMessage<true>>(),
    ScriptSelfFunction<"Level.AddCamera", AddCamera>(),
    ScriptSelfFunction<"Level.AddTask", AddTask>(),
    ScriptSelfFunction<"Level.CompleteTask", CompleteTask>(),
    ScriptSelfFunction<"Level.IsTaskCompleted", IsTaskCompleted>(),
    ScriptSelfFunction<"Level.FailMission", FailMission>(),
    ScriptSelfFunction<"Level.CompleteMission", CompleteMission>(),
    ScriptSelfFunction<"Level.SetHudEffect", SetHudEffect>(),
    ScriptSelfFunction<"Level.SetCustomSoundActive", SetCustomSoundActive>(),
    ScriptSelfFunction<"Level.PlayMusic", PlayMusic>(),
    ScriptSelfFunction<"Level.StopMusic", StopMusic>(),
    {nullptr, nullptr},
};

}  // namespace

const luaL_reg* GetLevelMissionFunctions()
{
    return MISSION_FUNCTIONS;
}

}  // namespace Vask
