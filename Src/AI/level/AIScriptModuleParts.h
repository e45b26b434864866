/*
 * Declares the calls a script makes on a single NPC, as plain functions that keep no state of
 * their own and work on the brain they are handed. FromNode turns a node into such a brain, and
 * the others take the brain as their first argument. A null brain is accepted throughout: the call
 * then does nothing, or returns false, zero, an empty text or no value.
 */
#pragma once
// The "AI" module's per-NPC functions beside the first list
// (AIScriptModules.cpp lists them in its table, in their order).
#include "AI/tasks/AIScriptArgs.h"

#include <optional>
#include <tuple>

namespace Vask {

// Only pointers to it are used here, so the declaration is enough and the manager's header is not
// pulled in.
class AIManager;

// The manager whose level registered the table "AI" now; null between
// levels.
AIManager* GetScriptAIManager();

namespace AIScriptModule {

// A custom memory record: key, object (or nil), age, value, executed, point.
using StoredCustom = std::tuple<ScriptFourCC, ScriptPointerOrNil, float, int32_t, bool, Vec3>;

AIActor* FromNode(void* node);
const char* GetClass(AIActor* brain);
std::optional<float> GetDistanceToEntity(AIActor* brain, BaseEntity* entity);
// ScriptArgCount tells an argument left out from one passed as false or zero; the count includes
// the NPC.
void DecamouflagePlayer(NPCBrain* brain, ScriptArgCount given, bool counted);
bool SafeFind(NPCBrain* brain, ScriptArgCount given, ScriptAnyArg second, float y, float z);
void SetupAlert(AIActor* brain);
void ClearMemory(NPCBrain* brain);
void StoreCustom(AIActor* brain, const char* keyText, BaseEntity* object, int32_t value, Vec3 point);
// No value means that neither kind of custom record holds the key; a record whose object is gone
// still comes back.
std::optional<StoredCustom> GetStoredCustom(AIActor* brain, const char* keyText);
void ForgetCustom(AIActor* brain, const char* keyText);
void MarkCustomExecuted(AIActor* brain, const char* keyText, bool executed);
void SetScriptThreat(NPCBrain* brain, float value, ScriptArgCount given, bool stampArg, float factor);
std::optional<float> GetScriptThreat(NPCBrain* brain);
void ChangeDecamouflageLevel(NPCBrain* brain, int32_t level);
void SetDecamouflageTimeCoeff(NPCBrain* brain, float coeff);
void SetCustomViewDistanceAddition(NPCBrain* brain, float value);
void SetCustomGuarderBox(NPCBrain* brain, bool on, Vec3 min, Vec3 max);
void SetGuardState(NPCBrain* brain, bool on, float radius, Vec3 centre, ScriptAnyArg roomArg, bool outdoor);
void SetAlertAnchor(NPCBrain* brain, AIAnchorPoint* point);
void SetForm(NPCBrain* brain, const char* name);
void HandleVoice(NPCBrain* brain, ScriptAnyArg what, ScriptArgCount given, const char* sample);
void SetVoiceTemplate(NPCBrain* brain, const char* name);
void SetConfLogic(NPCBrain* brain, ScriptAnyArg name);
bool ChangeLogic(NPCBrain* brain, const char* name);
void DoCustomAnimationEx(AIActor* brain, const char* text);
// Returns 1 or 0 as a number, where the other patrol and follow calls return a bool.
int32_t Patrol(NPCBrain* brain, const char* path);
bool PatrolFollow(NPCBrain* brain, const char* path, NPCBrain* leader, float dx, float dz);
bool FollowActor(NPCBrain* brain, BaseEntity* target, float dx, float dz);
void ActivateFailTimer(NPCBrain* brain, float seconds);
bool IsDefault(NPCBrain* brain);
bool IsImportantTask(NPCBrain* brain);
bool IsUtilTask(NPCBrain* brain);
bool IsUsingAnchor(NPCBrain* brain, AIAnchorPoint* point);
bool EnableFollowActorPause(NPCBrain* brain, bool on);
bool IsFollowActorPause(NPCBrain* brain);
bool IsFollowingActor(NPCBrain* brain, BaseEntity* target);

}  // namespace AIScriptModule

}  // namespace Vask
