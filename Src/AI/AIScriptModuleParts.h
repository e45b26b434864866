#pragma once
// The "AI" module's per-NPC functions beside the first list
// (AIScriptModules.cpp registers them in their order).
struct lua_State;

namespace Vask {

class AIManager;

// The manager whose level registered the table "AI" now; null between
// levels.
AIManager* GetScriptAIManager();

namespace AIScriptModule {

int FromNode(lua_State* L);
int GetClass(lua_State* L);
int GetDistanceToEntity(lua_State* L);
int DecamouflagePlayer(lua_State* L);
int SafeFind(lua_State* L);
int SetupAlert(lua_State* L);
int ClearMemory(lua_State* L);
int StoreCustom(lua_State* L);
int GetStoredCustom(lua_State* L);
int ForgetCustom(lua_State* L);
int MarkCustomExecuted(lua_State* L);
int SetScriptThreat(lua_State* L);
int GetScriptThreat(lua_State* L);
int ChangeDecamouflageLevel(lua_State* L);
int SetDecamouflageTimeCoeff(lua_State* L);
int SetCustomViewDistanceAddition(lua_State* L);
int SetCustomGuarderBox(lua_State* L);
int SetGuardState(lua_State* L);
int SetAlertAnchor(lua_State* L);
int SetForm(lua_State* L);
int HandleVoice(lua_State* L);
int SetVoiceTemplate(lua_State* L);
int SetConfLogic(lua_State* L);
int ChangeLogic(lua_State* L);
int DoCustomAnimationEx(lua_State* L);
int Patrol(lua_State* L);
int PatrolFollow(lua_State* L);
int FollowActor(lua_State* L);
int ActivateFailTimer(lua_State* L);
int IsDefault(lua_State* L);
int IsImportantTask(lua_State* L);
int IsUtilTask(lua_State* L);
int IsUsingAnchor(lua_State* L);
int EnableFollowActorPause(lua_State* L);
int IsFollowActorPause(lua_State* L);
int IsFollowingActor(lua_State* L);

}  // namespace AIScriptModule

}  // namespace Vask
