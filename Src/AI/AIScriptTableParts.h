#pragma once
// The functions of the level's table "AI" that live beside the main list
// (AIScriptTable.cpp registers them in its order): the player model,
// zones, the perception volumes, the disguise and the rest of the manager's
// services.
#include <cstdint>

struct lua_State;

namespace Vask {

class AIManager;
struct Vec3;

// The manager that owns the table's functions (the functions' upvalue).
AIManager* ScriptManagerOf(lua_State* L);

namespace AIScriptTable {

int SetDecamouflageLevel(lua_State* L);
int StartDecamouflage(lua_State* L);
int StopDecamouflage(lua_State* L);
int GetPlayerRoom(lua_State* L);
int GetPlayerPrevRoom(lua_State* L);
int SetWatchActor(lua_State* L);
int EnableCustomGrenadePosition(lua_State* L);
int DisableDecamouflageMethod(lua_State* L);
int EnableDecamouflageMethod(lua_State* L);
int RebuildPlayerForm(lua_State* L);
int SetPlayerOutdoorZone(lua_State* L);
int GetPlayerOutdoorZone(lua_State* L);
int SetCustomNearOfficerRadius(lua_State* L);
int AddHideBodyBox(lua_State* L);
int RemoveHideBodyBox(lua_State* L);
int AddBlockVisionBox(lua_State* L);
int RemoveBlockVisionBox(lua_State* L);
int AddCustomVisionZone(lua_State* L);
int RemoveCustomVisionZone(lua_State* L);
int SetPlayerCamouflageState(lua_State* L);
int DisappearBody(lua_State* L);
int TransformAlertTime(lua_State* L);
int OnPlayerEnterZone(lua_State* L);
int OnPlayerLeaveZone(lua_State* L);
int SetPlayerForm(lua_State* L);
int GetPlayerForm(lua_State* L);
int GetFormToolTipId(lua_State* L);
int SetPlayerDefaultForm(lua_State* L);
int EnableZone(lua_State* L);
int GetPrimaryPlayerZone(lua_State* L);
int AddCustomObject(lua_State* L);
int RemoveCustomObject(lua_State* L);
int SetState(lua_State* L);
int IsZoneEnabled(lua_State* L);
int AddMirror(lua_State* L);
int RemoveMirror(lua_State* L);
int SoundDistance(lua_State* L);
int AddSoundFader(lua_State* L);
int RemoveSoundFader(lua_State* L);
int Asc(lua_State* L);
int GetDeadBodyInfo(lua_State* L);
int HasPlayerInfo(lua_State* L);
int GetFollowingPlayer(lua_State* L);
int RegisterWearForm(lua_State* L);
int SetPlayerSoundRoomFriend(lua_State* L);
int EnableRandomIdleAnchor(lua_State* L);
int SetSoundSystemFadeFactor(lua_State* L);

}  // namespace AIScriptTable

// One hop of the sound-distance walk: the hop's length off the remaining
// value, then the decay (full on a flagged hop, half of it otherwise);
// false (remaining 0) once nothing is left.
bool SoundDecayStep(const Vec3* from, const Vec3* to, bool flagged, float* remaining);
// The decay factor the walk uses (AI.SoundDistance sets it).
void SetSoundDecayFactor(float factor);

}  // namespace Vask
