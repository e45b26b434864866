#pragma once
// The functions of the level's table "AI" that live beside the main list
// (AIScriptTable.cpp registers them in its order): the player model,
// zones, the perception volumes, the disguise and the rest of the manager's
// services.
#include "AI/tasks/AIScriptArgs.h"

#include <cstdint>
#include <optional>
#include <tuple>
#include <variant>

namespace Vask {

class AIManager;

namespace AIScriptTable {

void StartDecamouflage(AIManager* manager, float nearDistance, float farDistance, float factor);
void StopDecamouflage(AIManager* manager);
std::optional<int32_t> GetPlayerRoom(AIManager* manager);
int32_t GetPlayerPrevRoom(AIManager* manager);
void SetWatchActor(AIManager* manager, BaseEntity* actor);
void EnableCustomGrenadePosition(AIManager* manager, bool on, ScriptArgCount given, Vec3 point);
void DisableDecamouflageMethod(AIManager* manager, int32_t method, float duration);
void EnableDecamouflageMethod(AIManager* manager, int32_t method);
void RebuildPlayerForm(AIManager* manager);
void SetPlayerOutdoorZone(AIManager* manager, const char* id);
std::optional<ScriptFourCC> GetPlayerOutdoorZone(AIManager* manager);
void SetCustomNearOfficerRadius(AIManager* manager, float a, float b);
void AddHideBodyBox(AIManager* manager, Vec3 min, Vec3 max, ScriptArgCount given, const char* id);
void RemoveHideBodyBox(AIManager* manager, const char* id);
void AddBlockVisionBox(AIManager* manager, Vec3 min, Vec3 max, ScriptArgCount given, const char* id, float a, float b);
void RemoveBlockVisionBox(AIManager* manager, const char* id);
void AddCustomVisionZone(AIManager* manager, float value, Vec3 min, Vec3 max, ScriptArgCount given, const char* id);
void RemoveCustomVisionZone(AIManager* manager, const char* id);
void SetPlayerCamouflageState(AIManager* manager, bool on);
bool DisappearBody(AIManager* manager, BaseEntity* entity);
float TransformAlertTime(float seconds);
void OnPlayerEnterZone(AIManager* manager, const char* zone, ScriptAnyArg id);
void OnPlayerLeaveZone(AIManager* manager, const char* zone, ScriptAnyArg id);
void SetPlayerForm(AIManager* manager, const char* name);
const char* GetPlayerForm(AIManager* manager);
std::optional<ScriptFourCC> GetFormToolTipId(AIManager* manager, const char* name);
void SetPlayerDefaultForm(AIManager* manager, const char* name);
void EnableZone(AIManager* manager, const char* zone, bool on);
const char* GetPrimaryPlayerZone(AIManager* manager, ScriptAnyArg npc);
void AddCustomObject(AIManager* manager, const char* id, ScriptArgCount given, ScriptAnyArg second);
void RemoveCustomObject(AIManager* manager, const char* id);
void SetState(AIManager* manager, const char* what, const char* value);
std::optional<bool> IsZoneEnabled(AIManager* manager, const char* zone);
void AddMirror(AIManager* manager, const char* id, Vec3 point, Vec3 normal);
void RemoveMirror(AIManager* manager, const char* id);
float SoundDistance(AIManager* manager, Vec3 from, Vec3 to, float decay, float range);
void AddSoundFader(AIManager* manager, ScriptAnyArg idArg, ScriptAnyArg, Vec3 point, float radius, float factor);
void RemoveSoundFader(AIManager* manager, const char* id);
std::variant<std::monostate, bool, int32_t> Asc(AIManager* manager, const char* query);
std::optional<std::tuple<float, bool, bool>> GetDeadBodyInfo(BaseEntity* entity);
std::optional<bool> HasPlayerInfo(AIManager* manager, ScriptAnyArg who, const char* state);
AIActor* GetFollowingPlayer(AIManager* manager);
void RegisterWearForm(BaseEntity* item, const char* form);
void SetPlayerSoundRoomFriend(AIManager* manager, ScriptAnyArg roomArg);
void EnableRandomIdleAnchor(AIManager* manager, AIAnchorPoint* point, bool on);
void SetSoundSystemFadeFactor(AIManager* manager, int32_t a, int32_t b, float factor);

}  // namespace AIScriptTable

// One hop of the sound-distance walk: the hop's length off the remaining
// value, then the decay (full on a flagged hop, half of it otherwise);
// false (remaining 0) once nothing is left.
bool SoundDecayStep(const Vec3* from, const Vec3* to, bool flagged, float* remaining);
// The decay factor the walk uses (AI.SoundDistance sets it).
void SetSoundDecayFactor(float factor);

}  // namespace Vask
