#pragma once
// The "Stream" table of the level script's "OnSave" and "OnRestore", and the
// mission's functions of the "Level" table (LevelMission.cpp).
#include "Script/ScriptAux.h"

namespace Vask {

struct ScriptSaveStream;

// "Stream": WriteInt, WriteFloat, WriteString, WriteBool and the matching
// Read functions, which work only inside "OnSave" and "OnRestore"; the
// level's open stream is their upvalue.
void RegisterStreamScriptAPI(ScriptSaveStream* stream);
void UnregisterStreamScriptAPI();

// ShowHelp, EnableAnchor, SetLargeMessage, AddLargeMessage, AddCamera, AddTask,
// CompleteTask, IsTaskCompleted, FailMission, CompleteMission, SetHudEffect,
// SetCustomSoundActive, PlayMusic, StopMusic; the level is their upvalue.
const luaL_reg* GetLevelMissionFunctions();

// SetDoorLockPick, EnableNotifyPickup, EnableNotifyHitBullet,
// CreateCustomParams, SetValue, GetValue, CreateWeather, SetEffectParameter,
// AddParticleClip, RemoveParticleClip, SetProjectorVideo, FadeSound, FadeAllAmbient,
// ResetActiveRoom, SetActiveArea, GetActiveArea, PushActiveArea,
// PopActiveArea, SetStartArea (LevelScriptTools.cpp); the level is their
// upvalue.
const luaL_reg* GetLevelToolFunctions();

}  // namespace Vask
