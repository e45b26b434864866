// The level's table "AI", second part: the player model, zones, the
// perception volumes of the scripts, the disguise, sound and bodies.
#include "AI/AIActor.h"
#include "AI/AIHost.h"
#include "AI/AIManager.h"
#include "AI/AIPlayer.h"
#include "AI/AIScript.h"
#include "AI/AIScriptArgs.h"
#include "AI/AIScriptTableParts.h"
#include "AI/AISettings.h"
#include "AI/AnchorManager.h"
#include "AI/CamouflageAnalyzer.h"
#include "AI/EnemyInformation.h"
#include "AI/FollowActorTask.h"
#include "AI/LogicNames.h"
#include "AI/NPCBrain.h"
#include "AI/NPCCharacter.h"
#include "AI/ScriptHandles.h"
#include "AI/SenseMachine.h"
#include "AI/SoundSystem.h"
#include "AI/TacticalService.h"
#include "AI/VisionAnalyzer.h"
#include "AI/ZoneManager.h"
#include "Base/Log.h"
#include "Core/BoundingBox.h"
#include "Core/FourCC.h"
#include "Game/AIAnchorPoint.h"
#include "Game/BaseActor.h"
#include "Game/BaseCombatActor.h"
#include "Game/BaseEntity.h"
#include "Game/ItemTemplates.h"
#include "Game/Items.h"
#include "Game/Level.h"
#include "Script/ScriptApi.h"
#include "World/World.h"

#include <cmath>
#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// The second argument of HandleEvent depends on the event: StartDecamouflage passes the address of
// an AISoundEvent, StopDecamouflage the bare stimulus number and DisappearBody the actor's
// address.
constexpr int32_t EVENT_STIMULUS_BEGIN = 11;
constexpr int32_t EVENT_STIMULUS_END = 12;
constexpr int32_t EVENT_OBJECT_LEAVES = 6;
constexpr intptr_t BODY_KIND = 0x30002;
constexpr int32_t DECAMOUFLAGE_STIMULUS = 5;
constexpr uint32_t GAME_FLAG_ACCIDENT_BODY = 0x4000;
constexpr int32_t WEAPON_CLASS_SNIPER = 6;
constexpr uint32_t WEAR_FORM_ITEM_CLASS = 0x57464551;

// Shared by every call of SoundDecayStep: the value one AI.SoundDistance call sets stays in force
// until the next set.
float g_fSoundDecay = 0.5f;

// Follows manager, host, level and world, and gives null as soon as one link is missing.
World* WorldOf(AIManager* manager)
{
    AILevelHost* host = manager ? manager->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    return level ? level->GetWorld() : nullptr;
}

// The manager is dereferenced without a test, but the component may be absent, so callers check
// the result for null.
ZoneManager* Zones(AIManager* manager) { return manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER); }
CamouflageAnalyzer* Disguise(AIManager* manager)
{
    return manager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER);
}

// Takes six arguments in a row: the min corner at first to first + 2, the max corner right after
// it. The corners are stored as given, without sorting.
BoundingBox BoxFrom(lua_State* L, int first)
{
    BoundingBox box;
    box.min = ScriptPointArg(L, first);
    box.max = ScriptPointArg(L, first + 3);
    return box;
}

// An identifier text as its code; 0 for none.
int32_t IdArg(lua_State* L, int i)
{
    const char* text = ScriptTextArg(L, i);
    return *text ? static_cast<int32_t>(MakeFourCC(text)) : 0;
}

// The buffer holds four characters and the terminator; lua_pushstring copies the text, so a local
// buffer is enough.
int PushFourCC(lua_State* L, uint32_t code)
{
    char text[5];
    lua_pushstring(L, FourCCToString(code, text));
    return 1;
}

// The knowledge-state names of AI.HasPlayerInfo.
bool TestKnowledgeState(AIActor* brain, const char* name)
{
    // State names are compared without regard to case, and an unknown name answers false instead
    // of raising an error.
    const uint32_t flags = brain->GetKnowledgeFlags();
    if (strcasecmp(name, "see") == 0)
        return (flags & EI_SEE) != 0;
    if (strcasecmp(name, "seenow") == 0)
        return (flags & EI_IN_VIEW) != 0;
    if (strcasecmp(name, "knowposition") == 0)
        return (flags & EI_KNOW_POSITION) != 0;
    // The one state that is not a single bit tested here: the brain itself decides.
    if (strcasecmp(name, "know") == 0)
        return brain->KnowsPlayer();
    if (strcasecmp(name, "missed") == 0)
        return (flags & EI_MISSED) != 0;
    if (strcasecmp(name, "thinkknow") == 0)
        return (flags & EI_POSITION_VAGUE) != 0;
    return false;
}

// The rooms of the scripts are the world's vis-area ids; -1 none.
VisArea* RoomById(AIManager* manager, int32_t id)
{
    // A negative id or a missing world gives NoVisArea(), so callers can pass -1 on purpose to
    // mean no room.
    World* world = WorldOf(manager);
    if (!world || id < 0)
        return NoVisArea();
    return world->FindVisAreaById(id);
}

// Enter and leave share this code so that both build the visit, its kind and its id from the
// script's arguments in the same way.
int VisitZone(lua_State* L, bool enter)
{
    AIManager* manager = ScriptManagerOf(L);
    // Copied into a String because the lua_settop below drops the Lua value the text comes from.
    const String zone(ScriptTextArg(L, 1));
    ::Vask::ZoneVisit visit;
    visit.kind = ZONE_VISIT_SCRIPT;
    // The Lua type decides, not whether the text looks like a number: 12 is used as it stands,
    // while the string "12" goes through IdArg and becomes a character code.
    visit.id = lua_type(L, 2) == LUA_TNUMBER ? ScriptIntArg(L, 2) : IdArg(L, 2);
    lua_settop(L, 0);
    AIPlayer* player = manager->GetAIPlayer();
    ZoneManager* zones = Zones(manager);
    if (!player || !zones || zone.IsEmpty())
        return 0;
    if (enter)
        player->GetZoneVisitor().Enter(zone.c_str(), visit, zones);
    else
        player->GetZoneVisitor().Leave(zone.c_str(), visit, zones);
    return 0;
}

}  // namespace

void SetSoundDecayFactor(float factor) { g_fSoundDecay = factor; }

// The hop's length comes off before the decay is applied. With 10 remaining, a hop of 4 and a
// decay of 0.5, 6 is left; a flagged hop makes that 3, an unflagged one 4.5.
bool SoundDecayStep(const Vec3* from, const Vec3* to, bool flagged, float* remaining)
{
    float left = *remaining - Distance(*from, *to);
    // An unflagged hop suffers half the loss, not half the factor: a decay of 0.2 loses 0.8 on a
    // flagged hop, so an unflagged one loses 0.4 and multiplies by 0.6.
    left *= flagged ? g_fSoundDecay : 1.0f - (1.0f - g_fSoundDecay) * 0.5f;
    // Catches negative results as well as tiny positive ones, so a walk ends instead of going on
    // with almost nothing. The caller then sees exactly 0.
    if (left < 0.000001f) {
        *remaining = 0.0f;
        return false;
    }
    *remaining = left;
    return true;
}

namespace AIScriptTable {

// ---- the disguise ------------------------------------------------------------

int StartDecamouflage(lua_State* L)
{
    AISoundEvent event;
    event.kind = DECAMOUFLAGE_STIMULUS;
    event.flags = 1;
    event.nearDistance = ScriptFloatArg(L, 1);
    event.farDistance = ScriptFloatArg(L, 2);
    event.factor = ScriptFloatArg(L, 3);
    // As in the other functions here, the arguments are read before the stack is cleared.
    // ScriptManagerOf still works afterwards because the manager is an upvalue, not a stack value.
    lua_settop(L, 0);
    // The event is a local, so its address holds only for the duration of this call.
    ScriptManagerOf(L)->HandleEvent(EVENT_STIMULUS_BEGIN, reinterpret_cast<intptr_t>(&event), 0);
    return 0;
}

int StopDecamouflage(lua_State* L)
{
    lua_settop(L, 0);
    // The end event names the stimulus by number alone, so the script has nothing to pass.
    ScriptManagerOf(L)->HandleEvent(EVENT_STIMULUS_END, DECAMOUFLAGE_STIMULUS, 0);
    return 0;
}

int DisableDecamouflageMethod(lua_State* L)
{
    const int32_t method = ScriptIntArg(L, 1);
    const float duration = ScriptFloatArg(L, 2);
    lua_settop(L, 0);
    if (CamouflageAnalyzer* disguise = Disguise(ScriptManagerOf(L)))
        disguise->DisableMethod(method, duration);
    return 0;
}

int EnableDecamouflageMethod(lua_State* L)
{
    const int32_t method = ScriptIntArg(L, 1);
    lua_settop(L, 0);
    if (CamouflageAnalyzer* disguise = Disguise(ScriptManagerOf(L)))
        disguise->EnableMethod(method);
    return 0;
}

int SetCustomNearOfficerRadius(lua_State* L)
{
    const float a = ScriptFloatArg(L, 1);
    const float b = ScriptFloatArg(L, 2);
    lua_settop(L, 0);
    if (CamouflageAnalyzer* disguise = Disguise(ScriptManagerOf(L)))
        disguise->SetCustomNearOfficerRadius(a, b);
    return 0;
}

// ---- the player model ------------------------------------------------------------

int GetPlayerRoom(lua_State* L)
{
    lua_settop(L, 0);
    AIPlayer* player = ScriptManagerOf(L)->GetAIPlayer();
    const int32_t room = player ? player->GetRoomWaypoint() : -1;
    // Returning 0 results gives the script nil when there is no room. GetPlayerPrevRoom differs:
    // it pushes -1 in that case.
    return room == -1 ? 0 : PushScriptInt(L, room);
}

int GetPlayerPrevRoom(lua_State* L)
{
    lua_settop(L, 0);
    AIPlayer* player = ScriptManagerOf(L)->GetAIPlayer();
    return PushScriptInt(L, player ? player->GetPrevRoomId() : -1);
}

// The entity is passed on as EntityArgument returns it, null included.
int SetWatchActor(lua_State* L)
{
    BaseEntity* actor = EntityArgument(L, 1);
    lua_settop(L, 0);
    if (SenseMachine* senses = ScriptManagerOf(L)->GetSenseMachine())
        senses->SetWatchActor(actor);
    return 0;
}

int EnableCustomGrenadePosition(lua_State* L)
{
    AIManager* manager = ScriptManagerOf(L);
    const bool on = ScriptBoolArg(L, 1);
    // Counted before the stack is cleared. Exactly four arguments, the switch and three
    // coordinates, mean that the script gave a point.
    const bool withPoint = lua_gettop(L) == 4;
    const Vec3 point = ScriptPointArg(L, 2);
    lua_settop(L, 0);
    AIPlayer* player = manager->GetAIPlayer();
    if (!player)
        return 0;
    if (!on) {
        // A null position switches the custom position off.
        player->SetCustomGrenadePosition(nullptr);
        return 0;
    }
    // Without a point the player's position at the time of this call is taken.
    const Vec3 at = withPoint ? point : player->GetPosition();
    player->SetCustomGrenadePosition(&at);
    return 0;
}

int RebuildPlayerForm(lua_State* L)
{
    lua_settop(L, 0);
    if (AIPlayer* player = ScriptManagerOf(L)->GetAIPlayer())
        player->RebuildForm();
    return 0;
}

int SetPlayerOutdoorZone(lua_State* L)
{
    const int32_t code = IdArg(L, 1);
    lua_settop(L, 0);
    if (AIPlayer* player = ScriptManagerOf(L)->GetAIPlayer())
        player->SetOutdoorZone(code);
    return 0;
}

int GetPlayerOutdoorZone(lua_State* L)
{
    lua_settop(L, 0);
    AIPlayer* player = ScriptManagerOf(L)->GetAIPlayer();
    const int32_t code = player ? player->GetOutdoorZone() : 0;
    // Both 0 and -1 count as no zone, and the script then gets nil instead of a text.
    if (code == 0 || code == -1)
        return 0;
    return PushFourCC(L, static_cast<uint32_t>(code));
}

int SetPlayerCamouflageState(lua_State* L)
{
    // SetCamouflageState takes the state by address, so the switch is first turned into a byte of
    // 1 or 0.
    const uint8_t state = ScriptBoolArg(L, 1) ? 1 : 0;
    lua_settop(L, 0);
    if (AIPlayer* player = ScriptManagerOf(L)->GetAIPlayer())
        player->SetCamouflageState(&state);
    return 0;
}

int SetPlayerForm(lua_State* L)
{
    AIManager* manager = ScriptManagerOf(L);
    // The name is resolved to an index before lua_settop, while the Lua string is still on the
    // stack; after that only the index is needed.
    const int32_t form = FindFormIndex(manager, ScriptTextArg(L, 1));
    lua_settop(L, 0);
    if (AIPlayer* player = manager->GetAIPlayer())
        player->SetForm(form);
    return 0;
}

int SetPlayerDefaultForm(lua_State* L)
{
    AIManager* manager = ScriptManagerOf(L);
    const int32_t form = FindFormIndex(manager, ScriptTextArg(L, 1));
    lua_settop(L, 0);
    if (AIPlayer* player = manager->GetAIPlayer())
        player->SetDefaultForm(form);
    return 0;
}

int GetPlayerForm(lua_State* L)
{
    AIManager* manager = ScriptManagerOf(L);
    lua_settop(L, 0);
    AIPlayer* player = manager->GetAIPlayer();
    // The name stays null without a player or without a name for the form, and both cases return
    // nil.
    const char* name = player ? FormName(manager, player->GetFormIndex()) : nullptr;
    if (!name)
        return 0;
    lua_pushstring(L, name);
    return 1;
}

int GetFormToolTipId(lua_State* L)
{
    AIManager* manager = ScriptManagerOf(L);
    const int32_t index = FindFormIndex(manager, ScriptTextArg(L, 1));
    lua_settop(L, 0);
    ZoneManager* zones = Zones(manager);
    const FormInfo* form = zones ? zones->GetForm(index) : nullptr;
    // A tooltip id of -1 marks a form without one; it must not reach PushFourCC, which would turn
    // it into text.
    if (!form || form->toolTipId == -1)
        return 0;
    return PushFourCC(L, static_cast<uint32_t>(form->toolTipId));
}

int RegisterWearForm(lua_State* L)
{
    BaseEntity* item = EntityArgument(L, 1);
    const String form(ScriptTextArg(L, 2));
    lua_settop(L, 0);
    // The class id is tested first and the cast below second: an item must pass both to be
    // registered. Anything else, or an empty form name, is ignored without a message.
    if (!item || form.IsEmpty() || static_cast<uint32_t>(item->GetClassId()) != WEAR_FORM_ITEM_CLASS)
        return 0;
    if (auto* equipment = dynamic_cast<Equipment*>(item))
        equipment->RegisterWearForm(form.c_str());
    return 0;
}

int SetPlayerSoundRoomFriend(lua_State* L)
{
    AIManager* manager = ScriptManagerOf(L);
    const int type = lua_type(L, 1);
    // A missing argument, nil and a light userdata all mean no room. They become -1, which
    // RoomById turns into NoVisArea(), so the call clears the friend room instead of being
    // skipped.
    const int32_t room = type == LUA_TNONE || type == LUA_TNIL || type == LUA_TLIGHTUSERDATA ? -1 : ScriptIntArg(L, 1);
    lua_settop(L, 0);
    if (AIPlayer* player = manager->GetAIPlayer())
        player->SetSoundRoomFriend(RoomById(manager, room));
    return 0;
}

// ---- zones -------------------------------------------------------------------------

int OnPlayerEnterZone(lua_State* L) { return VisitZone(L, true); }
int OnPlayerLeaveZone(lua_State* L) { return VisitZone(L, false); }

int EnableZone(lua_State* L)
{
    const String zone(ScriptTextArg(L, 1));
    const bool on = ScriptBoolArg(L, 2);
    lua_settop(L, 0);
    if (ZoneManager* zones = Zones(ScriptManagerOf(L)))
        zones->EnableZone(zone.c_str(), on);
    return 0;
}

// An unknown zone returns nil and a known one true or false, so a script can tell a wrong name
// from a disabled zone.
int IsZoneEnabled(lua_State* L)
{
    const String zone(ScriptTextArg(L, 1));
    lua_settop(L, 0);
    ZoneManager* zones = Zones(ScriptManagerOf(L));
    if (!zones || zones->FindZone(zone.c_str()) < 0)
        return 0;
    return PushScriptBool(L, zones->IsZoneEnabled(zone.c_str()));
}

// Has two modes. With an NPC the zone manager picks the zone from the visitor and the forms of
// both the NPC and the player; without one the visitor's own primary zone is used.
int GetPrimaryPlayerZone(lua_State* L)
{
    AIManager* manager = ScriptManagerOf(L);
    // A missing argument and an explicit nil both choose the mode without an NPC.
    const bool withNpc = lua_gettop(L) >= 1 && lua_type(L, 1) != LUA_TNIL;
    AIActor* brain = withNpc ? NPCArgument(L, 1) : nullptr;
    lua_settop(L, 0);
    AIPlayer* player = manager->GetAIPlayer();
    ZoneManager* zones = Zones(manager);
    // An NPC that was given but can't be resolved ends the call; it must not fall through to the
    // mode without an NPC, which answers a different question.
    if (!player || !zones || (withNpc && !brain))
        return 0;
    const ZoneVisitor& visitor = player->GetZoneVisitor();
    // Stays -1 when no NPC was given and the visitor is not flagged as being in a single zone,
    // hence the null test on the info below.
    int32_t zone = -1;
    if (brain)
        zone = zones->GetPrimaryZone(visitor, brain->GetCurrentForm(), player->GetFormIndex());
    else if (visitor.GetFlags() & VISITOR_SINGLE_ZONE)
        zone = visitor.GetPrimaryZone();
    const ZoneInfo* info = zones->GetZone(zone);
    if (!info)
        return 0;
    lua_pushstring(L, info->name.c_str());
    return 1;
}

// ---- the perception volumes ------------------------------------------------------

int AddHideBodyBox(lua_State* L)
{
    const BoundingBox box = BoxFrom(L, 1);
    // The id is read only with exactly seven arguments, six for the box and one for the id;
    // otherwise it is 0.
    const int32_t id = lua_gettop(L) == 7 ? IdArg(L, 7) : 0;
    lua_settop(L, 0);
    if (SenseMachine* senses = ScriptManagerOf(L)->GetSenseMachine())
        senses->AddHideBodyBox(id, box);
    return 0;
}

int RemoveHideBodyBox(lua_State* L)
{
    const int32_t id = IdArg(L, 1);
    lua_settop(L, 0);
    if (SenseMachine* senses = ScriptManagerOf(L)->GetSenseMachine())
        senses->RemoveHideBodyBox(id);
    return 0;
}

int AddBlockVisionBox(lua_State* L)
{
    const int n = lua_gettop(L);
    const BoundingBox box = BoxFrom(L, 1);
    const int32_t id = n > 6 ? IdArg(L, 7) : 0;
    // The two factors count only as a pair. With eight arguments the id is still read, but both
    // factors stay 1.0 and the eighth argument is ignored.
    const float a = n == 9 ? ScriptFloatArg(L, 8) : 1.0f;
    const float b = n == 9 ? ScriptFloatArg(L, 9) : 1.0f;
    lua_settop(L, 0);
    if (SenseMachine* senses = ScriptManagerOf(L)->GetSenseMachine())
        senses->AddBlockVisionBox(id, box, a, b);
    return 0;
}

int RemoveBlockVisionBox(lua_State* L)
{
    const int32_t id = IdArg(L, 1);
    lua_settop(L, 0);
    if (SenseMachine* senses = ScriptManagerOf(L)->GetSenseMachine())
        senses->RemoveBlockVisionBox(id);
    return 0;
}

int AddCustomVisionZone(lua_State* L)
{
    const float value = ScriptFloatArg(L, 1);
    // The value comes first in this call, so the box moves to arguments 2 to 7 and the id to 8.
    const BoundingBox box = BoxFrom(L, 2);
    const int32_t id = lua_gettop(L) == 8 ? IdArg(L, 8) : 0;
    lua_settop(L, 0);
    if (auto* vision = ScriptManagerOf(L)->GetComponentAs<VisionAnalyzer>(AI_VISION_ANALYZER))
        vision->AddCustomVisionZone(id, box, value);
    return 0;
}

int RemoveCustomVisionZone(lua_State* L)
{
    const int32_t id = IdArg(L, 1);
    lua_settop(L, 0);
    if (auto* vision = ScriptManagerOf(L)->GetComponentAs<VisionAnalyzer>(AI_VISION_ANALYZER))
        vision->RemoveCustomVisionZone(id);
    return 0;
}

// The argument count selects the form: id and actor (2) or id and three coordinates (4), each with
// an optional flag at the end (3 or 5).
int AddCustomObject(lua_State* L)
{
    const int n = lua_gettop(L);
    const int32_t id = IdArg(L, 1);
    // With 3 or 5 arguments the flag is the last one, so its index equals n. In the forms without
    // it the flag is true.
    const bool flag = n == 3 || n == 5 ? ScriptBoolArg(L, n) : true;
    SenseMachine* senses = ScriptManagerOf(L)->GetSenseMachine();
    if (n < 4) {
        BaseEntity* actor = EntityArgument(L, 2);
        lua_settop(L, 0);
        // An actor that can't be resolved adds nothing; the id is not registered with an empty
        // entry.
        if (senses && actor)
            senses->AddCustomActor(actor, id, flag);
        return 0;
    }
    const Vec3 point = ScriptPointArg(L, 2);
    lua_settop(L, 0);
    if (senses)
        senses->AddCustomPoint(point, id, flag);
    return 0;
}

int RemoveCustomObject(lua_State* L)
{
    const int32_t id = IdArg(L, 1);
    lua_settop(L, 0);
    if (SenseMachine* senses = ScriptManagerOf(L)->GetSenseMachine())
        senses->RemoveCustomObject(id);
    return 0;
}

int AddMirror(lua_State* L)
{
    const int32_t id = IdArg(L, 1);
    const Vec3 point = ScriptPointArg(L, 2);
    Vec3 normal = ScriptPointArg(L, 5);
    lua_settop(L, 0);
    // Scripts may give a direction of any length; it is normalized before the senses get it.
    normal = NormalizedDivOr(normal, normal);
    if (SenseMachine* senses = ScriptManagerOf(L)->GetSenseMachine())
        senses->AddMirror(id, point, normal);
    return 0;
}

int RemoveMirror(lua_State* L)
{
    const int32_t id = IdArg(L, 1);
    lua_settop(L, 0);
    if (SenseMachine* senses = ScriptManagerOf(L)->GetSenseMachine())
        senses->RemoveMirror(id);
    return 0;
}

int AddSoundFader(lua_State* L)
{
    const char* text = ScriptTextArg(L, 1);
    // Only a real string of up to four characters is accepted. A number is refused even though Lua
    // could convert it, and a longer text is refused rather than cut. An empty string passes and
    // gives the id 0.
    const bool named = lua_type(L, 1) == LUA_TSTRING && std::strlen(text) <= 4;
    const int32_t id = IdArg(L, 1);
    // Argument 2 is not read: the point is arguments 3 to 5, the radius 6 and the factor 7.
    const Vec3 point = ScriptPointArg(L, 3);
    const float radius = ScriptFloatArg(L, 6);
    const float factor = ScriptFloatArg(L, 7);
    lua_settop(L, 0);
    // The script passes the radius before the factor, while this method takes the factor first;
    // keep the swap when changing either side.
    if (SenseMachine* senses = ScriptManagerOf(L)->GetSenseMachine(); senses && named)
        senses->AddSoundFader(id, point, factor, radius, 0xffff);
    return 0;
}

int RemoveSoundFader(lua_State* L)
{
    const int32_t id = IdArg(L, 1);
    lua_settop(L, 0);
    if (SenseMachine* senses = ScriptManagerOf(L)->GetSenseMachine())
        senses->RemoveSoundFader(id);
    return 0;
}

// ---- the rest ----------------------------------------------------------------------

int DisappearBody(lua_State* L)
{
    AIManager* manager = ScriptManagerOf(L);
    BaseEntity* entity = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    auto* actor = dynamic_cast<BaseActor*>(entity);
    AIActor* brain = actor ? actor->GetAIActor() : nullptr;
    // An actor with a brain must be down before its body can go. An actor without a brain is
    // accepted in any state.
    if (!actor || (brain && !(actor->GetStateFlags() & ACTOR_DOWN)))
        return PushScriptBool(L, false);
    manager->HandleEvent(EVENT_OBJECT_LEAVES, reinterpret_cast<intptr_t>(actor), BODY_KIND);
    // True says that the event was sent, not what its handlers did with it.
    return PushScriptBool(L, true);
}

int TransformAlertTime(lua_State* L)
{
    const float seconds = ScriptFloatArg(L, 1);
    lua_settop(L, 0);
    // Plain scaling: with a coefficient of 1.5, 20 seconds come back as 30.
    lua_pushfloat(L, seconds * GetActorSettings().alertTimeCoeff);
    return 1;
}

int SetState(lua_State* L)
{
    // Both texts must match, in any case, or the call does nothing. They are compared before the
    // stack is cleared because they are not copied.
    const bool act = strcasecmp(ScriptTextArg(L, 1), "disable_cin_event") == 0 &&
                     strcasecmp(ScriptTextArg(L, 2), "EVENT_SHOW_STOP_MOVE") == 0;
    lua_settop(L, 0);
    if (!act)
        return 0;
    if (auto* tactics = ScriptManagerOf(L)->GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE))
        tactics->SetState(4, 0.0f);
    return 0;
}

int SoundDistance(lua_State* L)
{
    const Vec3 from = ScriptPointArg(L, 1);
    const Vec3 to = ScriptPointArg(L, 4);
    const float decay = ScriptFloatArg(L, 7);
    const float range = ScriptFloatArg(L, 8);
    lua_settop(L, 0);
    // Must come before the walk: the callback captures nothing and reads the decay from the
    // global. The value is not put back afterwards.
    SetSoundDecayFactor(decay);
    lua_pushfloat(L, ScriptManagerOf(L)->GetSoundDistance(from, to, range, [](const Vec3* a, const Vec3* b, bool flagged,
                                                                               float* remaining) {
        return SoundDecayStep(a, b, flagged, remaining);
    }));
    return 1;
}

// Answers a fixed set of text queries; an unknown query returns nil.
int Asc(lua_State* L)
{
    AIManager* manager = ScriptManagerOf(L);
    const String query(ScriptTextArg(L, 1));
    lua_settop(L, 0);
    if (query == "player has sniperrifle") {
        AILevelHost* host = manager->GetOwner();
        Level* level = host ? host->GetLevel() : nullptr;
        // Without a level or a player the cast gets null and yields null, so the answer is false
        // rather than nil.
        auto* player = dynamic_cast<BaseCombatActor*>(level ? level->GetPlayer() : nullptr);
        return PushScriptBool(L, player && player->CountWeaponsOfClass(WEAPON_CLASS_SNIPER, false) > 0);
    }
    if (query == "num hitted npc at water") {
        int32_t count = 0;
        // Goes through all brains of the manager, not just the active ones that HasPlayerInfo
        // asks.
        for (int32_t i = 0; i < manager->GetBrainCount(); ++i) {
            auto* actor = dynamic_cast<BaseActor*>(manager->GetBrain(i)->GetGameEntity());
            const uint32_t flags = actor ? actor->GetStateFlags() : 0;
            // Counts actors that are down, knocked out and still have health, wherever they are.
            // The flags are 0 when the cast failed, so the actor is read only when it exists.
            if ((flags & ACTOR_DOWN) && (flags & ACTOR_KNOCKED_OUT) && actor->GetHealth() > 0)
                ++count;
        }
        return PushScriptInt(L, count);
    }
    return 0;
}

int GetDeadBodyInfo(lua_State* L)
{
    BaseEntity* entity = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    auto* actor = dynamic_cast<BaseActor*>(entity);
    AIActor* brain = actor ? actor->GetAIActor() : nullptr;
    // Needs a disabled brain; for a live NPC, or an actor without a brain, the script gets no
    // results at all.
    if (!brain || !brain->IsDisabled())
        return 0;
    lua_pushfloat(L, brain->GetBodySeconds());
    // The two booleans come from different words: this one from the brain flags, the next from the
    // lowest knowledge bit. Scripts receive the three results by position, so their order is
    // fixed.
    lua_pushboolean(L, (brain->GetBrainFlags() & GAME_FLAG_ACCIDENT_BODY) != 0);
    lua_pushboolean(L, (brain->GetKnowledgeFlags() & 1u) != 0);
    return 3;
}

int HasPlayerInfo(lua_State* L)
{
    AIManager* manager = ScriptManagerOf(L);
    const String state(ScriptTextArg(L, 2));
    // The first argument is either a string, meaning a form name or "all", or an NPC. The NPC
    // branch answers for that one brain and returns nil if it can't be resolved.
    if (lua_type(L, 1) != LUA_TSTRING) {
        AIActor* brain = NPCArgument(L, 1);
        lua_settop(L, 0);
        return brain ? PushScriptBool(L, TestKnowledgeState(brain, state.c_str())) : 0;
    }
    const String which(ScriptTextArg(L, 1));
    lua_settop(L, 0);
    // -2 stands for every form. It has to differ from real indices and is set apart from the
    // negative result of a failed search, which ends the call below.
    int32_t form = -2;
    if (which != "all") {
        form = FindFormIndex(manager, which.c_str());
        if (form < 0) {
            LogMessage("Warning: Can't find form: <%s>. HasPlayerInfo", which.c_str());
            return 0;
        }
    }
    for (int32_t i = 0; i < manager->GetActiveCount(); ++i) {
        AIActor* brain = manager->GetActiveBrain(i);
        if (form != -2 && brain->GetCurrentForm() != form)
            continue;
        // One matching brain is enough, so the search stops at the first.
        if (TestKnowledgeState(brain, state.c_str()))
            return PushScriptBool(L, true);
    }
    return PushScriptBool(L, false);
}

int GetFollowingPlayer(lua_State* L)
{
    AIManager* manager = ScriptManagerOf(L);
    lua_settop(L, 0);
    AILevelHost* host = manager->GetOwner();
    Level* level = host ? host->GetLevel() : nullptr;
    BaseEntity* player = level ? level->GetPlayer() : nullptr;
    if (!player)
        return 0;
    for (int32_t i = 0; i < manager->GetActiveCount(); ++i) {
        auto* brain = dynamic_cast<NPCBrain*>(manager->GetActiveBrain(i));
        // The task type is checked before the cast, so brains busy with other tasks are passed
        // over early.
        if (!brain || brain->GetCurrentTaskType() != TASK_FOLLOW_ACTOR)
            continue;
        // The top task may still be of another class or have no target; each step is tested, and
        // such a brain is skipped.
        auto* follow = dynamic_cast<TaskFollowActor*>(brain->GetTopTask());
        NPCCharacter* target = follow ? follow->GetTarget() : nullptr;
        // Compared as BaseEntity pointers, the type in which the level hands out the player. The
        // first follower found is returned, even if there are more.
        if (target && static_cast<BaseEntity*>(target->GetActor()) == player) {
            PushNPC(L, brain);
            return 1;
        }
    }
    return 0;
}

int EnableRandomIdleAnchor(lua_State* L)
{
    AIAnchorPoint* point = AnchorPointArgument(L, 1);
    const bool on = ScriptBoolArg(L, 2);
    lua_settop(L, 0);
    if (AnchorManager* anchors = ScriptManagerOf(L)->GetAnchorManager(); anchors && point)
        anchors->EnableRandomIdleAnchor(point, on);
    return 0;
}

int SetSoundSystemFadeFactor(lua_State* L)
{
    AIManager* manager = ScriptManagerOf(L);
    const int32_t a = ScriptIntArg(L, 1);
    const int32_t b = ScriptIntArg(L, 2);
    const float factor = ScriptFloatArg(L, 3);
    lua_settop(L, 0);
    if (SoundSystem* sounds = manager->GetSoundSystem())
        sounds->SetFadeFactor(RoomById(manager, a), RoomById(manager, b), factor);
    return 0;
}

}  // namespace AIScriptTable

}  // namespace Vask
