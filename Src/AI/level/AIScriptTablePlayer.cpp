// The level's table "AI", second part: the player model, zones, the
// perception volumes of the scripts, the disguise, sound and bodies.
#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/AIScript.h"
#include "AI/tasks/AIScriptArgs.h"
#include "AI/level/AIScriptTableParts.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/AnchorManager.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/tasks/FollowActorTask.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/NPCCharacter.h"
#include "AI/framework/ScriptHandles.h"
#include "AI/perception/SenseMachine.h"
#include "AI/framework/SoundSystem.h"
#include "AI/tactics/TacticalService.h"
#include "AI/perception/VisionAnalyzer.h"
#include "AI/framework/ZoneManager.h"
#include "Base/Log.h"
#include "Core/BoundingBox.h"
#include "Core/FourCC.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/BaseEntity.h"
#include "Game/templates/ItemTemplates.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Script/ScriptApi.h"
#include "World/World.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>
#include <variant>
#include <strings.h>

namespace Vask {

namespace {

// GetDeadBodyInfo tests this bit on the brain's flags for the second value of its result.
constexpr uint32_t GAME_FLAG_ACCIDENT_BODY = 0x4000;
// RegisterWearForm compares this with the item's class id, which it casts to unsigned first so
// that both sides have one type.
constexpr uint32_t WEAR_FORM_ITEM_CLASS = 0x57464551;

// Shared by SetSoundDecayFactor and SoundDecayStep: a factor once set stays in force for later
// sound queries until it is set again.
float g_fSoundDecay = 0.5f;

// Walks from the manager over its host and level to the world and stops with null at the first
// link that is null, so a caller needs one test.
World* WorldOf(AIManager* manager)
{
    AILevelHost* host = manager ? manager->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    return level ? level->GetWorld() : nullptr;
}

// The manager is dereferenced here and must not be null; the component may be missing, so callers
// test the result.
ZoneManager* Zones(AIManager* manager) { return manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER); }
CamouflageAnalyzer* Disguise(AIManager* manager)
{
    return manager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER);
}

BoundingBox Box(const Vec3& min, const Vec3& max)
{
    BoundingBox box;
    box.min = min;
    box.max = max;
    return box;
}

// An identifier text as its code; 0 for none.
int32_t IdCode(const char* text) { return *text ? static_cast<int32_t>(MakeFourCC(text)) : 0; }

// The bodies of the scripts are the combat actors'.
BaseEntity* CombatActorOnly(BaseEntity* entity)
{
    // The class id has to be equal, which a cast to a base type would not check. Null may be
    // passed in and comes back as null.
    return entity && entity->GetClassId() == ACTOR_CLASS_COMBAT ? entity : nullptr;
}

// The knowledge-state names of AI.HasPlayerInfo.
bool TestKnowledgeState(AIActor* brain, const char* name)
{
    // The names are compared without regard to case. A name that is not in the list gives false,
    // the same answer as a state that does not hold.
    const uint32_t flags = brain->GetKnowledgeFlags();
    if (strcasecmp(name, "see") == 0)
        return (flags & EI_SEE) != 0;
    if (strcasecmp(name, "seenow") == 0)
        return (flags & EI_IN_VIEW) != 0;
    if (strcasecmp(name, "knowposition") == 0)
        return (flags & EI_KNOW_POSITION) != 0;
    // This state is asked of the brain itself; the other names test a constant against the flags
    // read above.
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
    World* world = WorldOf(manager);
    // With no world or a negative id the answer is NoVisArea() and no lookup is made, so a caller
    // can pass the result straight on.
    if (!world || id < 0)
        return NoVisArea();
    return world->FindVisAreaById(id);
}

// The zone's visit by the script: its id a number or an identifier text.
void VisitZone(AIManager* manager, const char* zone, ScriptAnyArg idArg, bool enter)
{
    ::Vask::ZoneVisit visit;
    // Entering and leaving fill in the visit the same way, so the same zone name and id from a
    // script describe the same visit both times.
    visit.kind = ZONE_VISIT_SCRIPT;
    // A number is taken as the id itself. Any other type is read as text and packed by IdCode, so
    // numbers and texts share one range of ids.
    visit.id = idArg.Type() == LUA_TNUMBER ? idArg.As<int32_t>() : IdCode(idArg.As<const char*>());
    AIPlayer* player = manager->GetAIPlayer();
    ZoneManager* zones = Zones(manager);
    // Without a player model or a zone manager, or with an empty zone name, the visit is dropped
    // before the visitor is touched.
    if (!player || !zones || !*zone)
        return;
    if (enter)
        player->GetZoneVisitor().Enter(zone, visit, zones);
    else
        player->GetZoneVisitor().Leave(zone, visit, zones);
}

}  // namespace

void SetSoundDecayFactor(float factor) { g_fSoundDecay = factor; }

// Takes one leg of a sound's way off the distance it can still travel, then shrinks the rest. With
// a factor of 0.5, 10 left and a leg of 4, 6 remain: a flagged leg leaves 3, any other 4.5. False
// means that the sound ends on this leg.
bool SoundDecayStep(const Vec3* from, const Vec3* to, bool flagged, float* remaining)
{
    float left = *remaining - Distance(*from, *to);
    // An unflagged leg loses half as much as a flagged one: a factor of 0.5 becomes 1 - 0.5 * 0.5
    // = 0.75. A factor of 1 takes nothing in either case.
    left *= flagged ? g_fSoundDecay : 1.0f - (1.0f - g_fSoundDecay) * 0.5f;
    // A leg longer than the remaining distance makes the value negative, so this test catches both
    // that and a rest too small to matter. The caller then finds exactly 0.
    if (left < 0.000001f) {
        *remaining = 0.0f;
        return false;
    }
    *remaining = left;
    return true;
}

namespace AIScriptTable {

// ---- the disguise ------------------------------------------------------------

void StartDecamouflage(AIManager* manager, float nearDistance, float farDistance, float factor)
{
    AISoundEvent event;
    // The kind is what StopDecamouflage names to end the stimulus again, so both functions have to
    // use the same one.
    event.kind = AI_STIMULUS_SCRIPT;
    event.flags = 1;
    event.nearDistance = nearDistance;
    event.farDistance = farDistance;
    event.factor = factor;
    manager->BeginStimulus(event);
}

void StopDecamouflage(AIManager* manager)
{
    manager->EndStimulus(AI_STIMULUS_SCRIPT);
}

void DisableDecamouflageMethod(AIManager* manager, int32_t method, float duration)
{
    // A level without the analyzer ignores the call. The same holds for the two functions below.
    if (CamouflageAnalyzer* disguise = Disguise(manager))
        disguise->DisableMethod(method, duration);
}

void EnableDecamouflageMethod(AIManager* manager, int32_t method)
{
    if (CamouflageAnalyzer* disguise = Disguise(manager))
        disguise->EnableMethod(method);
}

void SetCustomNearOfficerRadius(AIManager* manager, float a, float b)
{
    if (CamouflageAnalyzer* disguise = Disguise(manager))
        disguise->SetCustomNearOfficerRadius(a, b);
}

// ---- the player model ------------------------------------------------------------

std::optional<int32_t> GetPlayerRoom(AIManager* manager)
{
    AIPlayer* player = manager->GetAIPlayer();
    // A missing player is given the same -1 as a player without a room, so both reach the script
    // as no value.
    const int32_t room = player ? player->GetRoomWaypoint() : -1;
    return room == -1 ? std::nullopt : std::optional<int32_t>(room);
}

int32_t GetPlayerPrevRoom(AIManager* manager)
{
    AIPlayer* player = manager->GetAIPlayer();
    // Unlike GetPlayerRoom, this hands the script the number -1 when there is no player, so a
    // script has to compare the result with -1 and not with nil.
    return player ? player->GetPrevRoomId() : -1;
}

void SetWatchActor(AIManager* manager, BaseEntity* actor)
{
    if (SenseMachine* senses = manager->GetSenseMachine())
        senses->SetWatchActor(actor);
}

// (on) at the player's position, or (on, x, y, z).
void EnableCustomGrenadePosition(AIManager* manager, bool on, ScriptArgCount given, Vec3 point)
{
    AIPlayer* player = manager->GetAIPlayer();
    if (!player)
        return;
    if (!on) {
        // Null stands for no custom position; switching on passes the address of a point instead.
        player->SetCustomGrenadePosition(nullptr);
        return;
    }
    // The count covers the script's arguments without the manager: on, x, y and z make 4. With any
    // other count the point is ignored and the player's position at this moment is used; it is
    // read once and does not follow the player.
    const Vec3 at = given.count == 4 ? point : player->GetPosition();
    player->SetCustomGrenadePosition(&at);
}

void RebuildPlayerForm(AIManager* manager)
{
    if (AIPlayer* player = manager->GetAIPlayer())
        player->RebuildForm();
}

void SetPlayerOutdoorZone(AIManager* manager, const char* id)
{
    if (AIPlayer* player = manager->GetAIPlayer())
        player->SetOutdoorZone(IdCode(id));
}

std::optional<ScriptFourCC> GetPlayerOutdoorZone(AIManager* manager)
{
    AIPlayer* player = manager->GetAIPlayer();
    const int32_t code = player ? player->GetOutdoorZone() : 0;
    // Both 0 and -1 count as no zone. A missing player gives 0 above, and 0 is also what
    // SetPlayerOutdoorZone stores for an empty id, so a script can clear the zone with an empty
    // text.
    if (code == 0 || code == -1)
        return std::nullopt;
    return ScriptFourCC{static_cast<uint32_t>(code)};
}

void SetPlayerCamouflageState(AIManager* manager, bool on)
{
    // The player takes the state through a pointer, so the bool is first put into a byte that has
    // an address.
    const uint8_t state = on ? 1 : 0;
    if (AIPlayer* player = manager->GetAIPlayer())
        player->SetCamouflageState(&state);
}

void SetPlayerForm(AIManager* manager, const char* name)
{
    // The player keeps its form as an index, so the name is resolved here; GetPlayerForm goes the
    // other way and turns the index back into a name.
    const int32_t form = FindFormIndex(manager, name);
    if (AIPlayer* player = manager->GetAIPlayer())
        player->SetForm(form);
}

void SetPlayerDefaultForm(AIManager* manager, const char* name)
{
    const int32_t form = FindFormIndex(manager, name);
    if (AIPlayer* player = manager->GetAIPlayer())
        player->SetDefaultForm(form);
}

const char* GetPlayerForm(AIManager* manager)
{
    AIPlayer* player = manager->GetAIPlayer();
    // No player gives null in place of a name, without asking for a form at all.
    return player ? FormName(manager, player->GetFormIndex()) : nullptr;
}

std::optional<ScriptFourCC> GetFormToolTipId(AIManager* manager, const char* name)
{
    const int32_t index = FindFormIndex(manager, name);
    ZoneManager* zones = Zones(manager);
    const FormInfo* form = zones ? zones->GetForm(index) : nullptr;
    // A form that is not found and a form whose tool tip is -1 give the same answer, no value.
    if (!form || form->toolTipId == -1)
        return std::nullopt;
    return ScriptFourCC{static_cast<uint32_t>(form->toolTipId)};
}

void RegisterWearForm(BaseEntity* item, const char* form)
{
    // The class id is checked before the cast below, so another kind of equipment is refused
    // although it would pass the cast. An empty form name is refused too.
    if (!item || !*form || static_cast<uint32_t>(item->GetClassId()) != WEAR_FORM_ITEM_CLASS)
        return;
    if (auto* equipment = dynamic_cast<Equipment*>(item))
        equipment->RegisterWearForm(form);
}

// A room id; nothing, nil or a handle is none.
void SetPlayerSoundRoomFriend(AIManager* manager, ScriptAnyArg roomArg)
{
    const int type = roomArg.Type();
    // In Lua a missing argument has type -1 and nil has type 0, so the first comparison covers
    // both. The resulting -1 makes RoomById answer NoVisArea(), which the player then receives as
    // its friend room.
    const int32_t room = type <= LUA_TNIL || type == LUA_TLIGHTUSERDATA ? -1 : roomArg.As<int32_t>();
    if (AIPlayer* player = manager->GetAIPlayer())
        player->SetSoundRoomFriend(RoomById(manager, room));
}

// ---- zones -------------------------------------------------------------------------

void OnPlayerEnterZone(AIManager* manager, const char* zone, ScriptAnyArg id) { VisitZone(manager, zone, id, true); }
void OnPlayerLeaveZone(AIManager* manager, const char* zone, ScriptAnyArg id) { VisitZone(manager, zone, id, false); }

void EnableZone(AIManager* manager, const char* zone, bool on)
{
    if (ZoneManager* zones = Zones(manager))
        zones->EnableZone(zone, on);
}

std::optional<bool> IsZoneEnabled(AIManager* manager, const char* zone)
{
    ZoneManager* zones = Zones(manager);
    // An unknown zone gives no value, so a script can tell it from a zone that exists and is
    // switched off.
    if (!zones || zones->FindZone(zone) < 0)
        return std::nullopt;
    return zones->IsZoneEnabled(zone);
}

// The zone of the player as one NPC (its form) sees it, or with no NPC
// the one zone the player stands in.
const char* GetPrimaryPlayerZone(AIManager* manager, ScriptAnyArg npc)
{
    // Whether an NPC was passed is kept apart from whether it has a brain: nil asks about the
    // player alone, while an argument that yields no brain ends below with null and does not fall
    // back to that question.
    const bool withNpc = npc.Type() > LUA_TNIL;
    AIActor* brain = withNpc ? npc.As<AIActor*>() : nullptr;
    AIPlayer* player = manager->GetAIPlayer();
    ZoneManager* zones = Zones(manager);
    if (!player || !zones || (withNpc && !brain))
        return nullptr;
    const ZoneVisitor& visitor = player->GetZoneVisitor();
    int32_t zone = -1;
    // With an NPC, the zone manager chooses among the visited zones by the NPC's form and the
    // player's. Without one, the visitor's own primary zone is used, but just when its flags say
    // that it is in a single zone; otherwise the index stays -1.
    if (brain)
        zone = zones->GetPrimaryZone(visitor, brain->GetCurrentForm(), player->GetFormIndex());
    else if (visitor.GetFlags() & VISITOR_SINGLE_ZONE)
        zone = visitor.GetPrimaryZone();
    // An index without a zone ends as null here. The name returned points into the zone's own
    // string, so it must not be kept longer than the zone.
    const ZoneInfo* info = zones->GetZone(zone);
    return info ? info->name.c_str() : nullptr;
}

// ---- the perception volumes ------------------------------------------------------

// (box) or (box, id).
void AddHideBodyBox(AIManager* manager, Vec3 min, Vec3 max, ScriptArgCount given, const char* id)
{
    // The two corners take 6 arguments, so a seventh is the id. A box added without one gets 0.
    if (SenseMachine* senses = manager->GetSenseMachine())
        senses->AddHideBodyBox(given.count == 7 ? IdCode(id) : 0, Box(min, max));
}

void RemoveHideBodyBox(AIManager* manager, const char* id)
{
    if (SenseMachine* senses = manager->GetSenseMachine())
        senses->RemoveHideBodyBox(IdCode(id));
}

// (box), (box, id) or (box, id, a, b).
void AddBlockVisionBox(AIManager* manager, Vec3 min, Vec3 max, ScriptArgCount given, const char* id, float a, float b)
{
    const int n = given.count;
    // The corners, the id and the two values make 9 arguments. With 8 the value given for the
    // first of the pair is replaced as well, so the two come from the script together or are both
    // 1.
    if (n != 9)
        a = b = 1.0f;
    // More than 6 arguments means that an id follows the corners, whether or not the pair comes
    // after it.
    if (SenseMachine* senses = manager->GetSenseMachine())
        senses->AddBlockVisionBox(n > 6 ? IdCode(id) : 0, Box(min, max), a, b);
}

void RemoveBlockVisionBox(AIManager* manager, const char* id)
{
    if (SenseMachine* senses = manager->GetSenseMachine())
        senses->RemoveBlockVisionBox(IdCode(id));
}

// (value, box) or (value, box, id).
void AddCustomVisionZone(AIManager* manager, float value, Vec3 min, Vec3 max, ScriptArgCount given, const char* id)
{
    // The value stands before the corners here, so the id is argument 8 and not 7 as for the boxes
    // above.
    if (auto* vision = manager->GetComponentAs<VisionAnalyzer>(AI_VISION_ANALYZER))
        vision->AddCustomVisionZone(given.count == 8 ? IdCode(id) : 0, Box(min, max), value);
}

void RemoveCustomVisionZone(AIManager* manager, const char* id)
{
    if (auto* vision = manager->GetComponentAs<VisionAnalyzer>(AI_VISION_ANALYZER))
        vision->RemoveCustomVisionZone(IdCode(id));
}

// (id, actor[, flag]) or (id, x, y, z[, flag]).
void AddCustomObject(AIManager* manager, const char* id, ScriptArgCount given, ScriptAnyArg second)
{
    const int n = given.count;
    // The flag is the last argument in both forms: the third after an actor, the fifth after a
    // point. With 2 or 4 arguments it is left out and counts as true.
    const bool flag = n == 3 || n == 5 ? given.Get<bool>(n) : true;
    SenseMachine* senses = manager->GetSenseMachine();
    // Fewer than 4 arguments cannot hold an id and a whole point, so the second one is read as an
    // actor. An argument that yields no actor adds nothing.
    if (n < 4) {
        BaseEntity* actor = second.As<BaseEntity*>();
        if (senses && actor)
            senses->AddCustomActor(actor, IdCode(id), flag);
        return;
    }
    // The point starts at the second argument, behind the id, and takes arguments 2 to 4.
    const Vec3 point = given.Get<Vec3>(2);
    if (senses)
        senses->AddCustomPoint(point, IdCode(id), flag);
}

void RemoveCustomObject(AIManager* manager, const char* id)
{
    if (SenseMachine* senses = manager->GetSenseMachine())
        senses->RemoveCustomObject(IdCode(id));
}

void AddMirror(AIManager* manager, const char* id, Vec3 point, Vec3 normal)
{
    // Scripts may pass a normal of any length; it is normalized before the mirror is stored.
    normal = NormalizedDivOr(normal, normal);
    if (SenseMachine* senses = manager->GetSenseMachine())
        senses->AddMirror(IdCode(id), point, normal);
}

void RemoveMirror(AIManager* manager, const char* id)
{
    if (SenseMachine* senses = manager->GetSenseMachine())
        senses->RemoveMirror(IdCode(id));
}

// A fader is named by a text of at most four characters; the second
// argument is the scripts' own and unused.
void AddSoundFader(AIManager* manager, ScriptAnyArg idArg, ScriptAnyArg, Vec3 point, float radius, float factor)
{
    const char* id = idArg.As<const char*>();
    // The type is tested first, so the length is measured for a real string alone. A number or a
    // longer text adds no fader.
    const bool named = idArg.Type() == LUA_TSTRING && std::strlen(id) <= 4;
    if (SenseMachine* senses = manager->GetSenseMachine(); senses && named)
        senses->AddSoundFader(IdCode(id), point, factor, radius, 0xffff);
}

void RemoveSoundFader(AIManager* manager, const char* id)
{
    if (SenseMachine* senses = manager->GetSenseMachine())
        senses->RemoveSoundFader(IdCode(id));
}

// ---- the rest ----------------------------------------------------------------------

bool DisappearBody(AIManager* manager, BaseEntity* entity)
{
    auto* actor = dynamic_cast<BaseActor*>(CombatActorOnly(entity));
    AIActor* brain = actor ? actor->GetAIActor() : nullptr;
    // An actor with a brain must be down before its body can go; one without a brain passes
    // without that test. Anything that is no combat actor fails.
    if (!actor || (brain && !(actor->GetStateFlags() & ACTOR_DOWN)))
        return false;
    // The manager is told that the actor is gone as a body; the actor itself is not deleted here.
    manager->OnObjectGone(actor, AI_OBJECT_BODY);
    return true;
}

// The result is linear in the coefficient of the actor settings: 10 seconds with a coefficient of
// 1.5 become 15.
float TransformAlertTime(float seconds) { return seconds * GetActorSettings().alertTimeCoeff; }

void SetState(AIManager* manager, const char* what, const char* value)
{
    // Both texts must match, without regard to case, for the call to act; every other pair is
    // accepted and ignored.
    const bool act = strcasecmp(what, "disable_cin_event") == 0 && strcasecmp(value, "EVENT_SHOW_STOP_MOVE") == 0;
    if (!act)
        return;
    if (auto* tactics = manager->GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE))
        tactics->SetState(4, 0.0f);
}

float SoundDistance(AIManager* manager, Vec3 from, Vec3 to, float decay, float range)
{
    // The decay goes through the shared factor because SoundDecayStep has no parameter for it. It
    // has to be set before the query starts, and it stays set afterwards.
    SetSoundDecayFactor(decay);
    return manager->GetSoundDistance(from, to, range, [](const Vec3* a, const Vec3* b, bool flagged, float* remaining) {
        return SoundDecayStep(a, b, flagged, remaining);
    });
}

std::variant<std::monostate, bool, int32_t> Asc(AIManager* manager, const char* query)
{
    // The queries are compared exactly, case included. An unknown one falls through to the empty
    // result, which differs from false and from 0.
    if (std::strcmp(query, "player has sniperrifle") == 0) {
        AILevelHost* host = manager->GetOwner();
        Level* level = host ? host->GetLevel() : nullptr;
        // A missing level gives a null player, which the cast passes on as null, so the answer is
        // then false.
        auto* player = dynamic_cast<BaseCombatActor*>(level ? level->GetPlayer() : nullptr);
        return player && player->Inventory().CountWeaponsOfClass(WEAPON_SNIPER_RIFLE, false) > 0;
    }
    if (std::strcmp(query, "num hitted npc at water") == 0) {
        int32_t count = 0;
        for (int32_t i = 0; i < manager->GetBrainCount(); ++i) {
            auto* actor = dynamic_cast<BaseActor*>(manager->GetBrain(i)->GetGameEntity());
            // Without an actor the flags are 0, so the test below fails before it reaches
            // GetHealth on a null pointer.
            const uint32_t flags = actor ? actor->GetStateFlags() : 0;
            // Both flags and some health left are required: an actor that is down with no health
            // is not counted.
            if ((flags & ACTOR_DOWN) && (flags & ACTOR_KNOCKED_OUT) && actor->GetHealth() > 0)
                ++count;
        }
        return count;
    }
    return std::monostate{};
}

// Seconds since the death, an accident's body, and whether it had seen
// the player.
std::optional<std::tuple<float, bool, bool>> GetDeadBodyInfo(BaseEntity* entity)
{
    auto* actor = dynamic_cast<BaseActor*>(CombatActorOnly(entity));
    AIActor* brain = actor ? actor->GetAIActor() : nullptr;
    // A combat actor without a brain, or one whose brain is still enabled, gives no value instead
    // of a tuple of zeros.
    if (!brain || !brain->IsDisabled())
        return std::nullopt;
    return std::tuple<float, bool, bool>{brain->GetBodySeconds(), (brain->GetBrainFlags() & GAME_FLAG_ACCIDENT_BODY) != 0,
                                         (brain->GetKnowledgeFlags() & 1u) != 0};
}

// (npc, state), or (form name or "all", state): any NPC of the form.
std::optional<bool> HasPlayerInfo(AIManager* manager, ScriptAnyArg who, const char* state)
{
    // Anything but a string is taken as an NPC. One that yields no brain gives no value, which a
    // script can tell from false.
    if (who.Type() != LUA_TSTRING) {
        AIActor* brain = who.As<AIActor*>();
        return brain ? std::optional<bool>(TestKnowledgeState(brain, state)) : std::nullopt;
    }
    const char* which = who.As<const char*>();
    // Stands for every form. It is kept apart from the negative results of FindFormIndex, which
    // mean an unknown name and end the call with a warning.
    int32_t form = -2;
    if (std::strcmp(which, "all") != 0) {
        form = FindFormIndex(manager, which);
        if (form < 0) {
            LogMessage("Warning: Can't find form: <%s>. HasPlayerInfo", which);
            return std::nullopt;
        }
    }
    for (int32_t i = 0; i < manager->GetActiveCount(); ++i) {
        AIActor* brain = manager->GetActiveBrain(i);
        // The form compared is the one the NPC has now, so the same name can select other NPCs
        // after a change of form.
        if (form != -2 && brain->GetCurrentForm() != form)
            continue;
        // The first match settles the answer. With no active NPC of the form the loop finds none
        // and the result is false, not nil.
        if (TestKnowledgeState(brain, state))
            return true;
    }
    return false;
}

AIActor* GetFollowingPlayer(AIManager* manager)
{
    AILevelHost* host = manager->GetOwner();
    Level* level = host ? host->GetLevel() : nullptr;
    BaseEntity* player = level ? level->GetPlayer() : nullptr;
    if (!player)
        return nullptr;
    for (int32_t i = 0; i < manager->GetActiveCount(); ++i) {
        auto* brain = dynamic_cast<NPCBrain*>(manager->GetActiveBrain(i));
        // The type of the current task is checked before its class, which skips most brains
        // without a cast of their task.
        if (!brain || brain->GetCurrentTaskType() != TASK_FOLLOW_ACTOR)
            continue;
        auto* follow = dynamic_cast<TaskFollowActor*>(brain->GetTopTask());
        NPCCharacter* target = follow ? follow->GetTarget() : nullptr;
        // The task's target is a character, so its actor is compared with the player as a
        // BaseEntity pointer. The first follower in the manager's order is returned, even if there
        // are several.
        if (target && static_cast<BaseEntity*>(target->GetActor()) == player)
            return brain;
    }
    return nullptr;
}

void EnableRandomIdleAnchor(AIManager* manager, AIAnchorPoint* point, bool on)
{
    // Both the anchor manager and the point must exist; otherwise nothing is switched.
    if (AnchorManager* anchors = manager->GetAnchorManager(); anchors && point)
        anchors->EnableRandomIdleAnchor(point, on);
}

void SetSoundSystemFadeFactor(AIManager* manager, int32_t a, int32_t b, float factor)
{
    // The two rooms are looked up as for the sound friend: a negative id becomes NoVisArea() and
    // is still handed on.
    if (SoundSystem* sounds = manager->GetSoundSystem())
        sounds->SetFadeFactor(RoomById(manager, a), RoomById(manager, b), factor);
}

}  // namespace AIScriptTable

}  // namespace Vask
