// The "AI" module's per-NPC functions beside the first list
// (AIScriptModules.cpp registers them in its order): knowledge and memory,
// the script-set state, voices and logic, the root jobs and the task
// queries.
#include "AI/AIManager.h"
#include "AI/AIMath.h"
#include "AI/AIMemory.h"
#include "AI/AIScript.h"
#include "AI/AIScriptArgs.h"
#include "AI/AIScriptModuleParts.h"
#include "AI/AIScriptTableParts.h"
#include "AI/AIHost.h"
#include "AI/FollowActorTask.h"
#include "AI/LogicManager.h"
#include "AI/LogicNames.h"
#include "AI/NPCBrain.h"
#include "AI/ScriptHandles.h"
#include "AI/SoundSystem.h"
#include "AI/Task.h"
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Game/AIAnchorPoint.h"
#include "Game/ActorTemplate.h"
#include "Game/BaseActor.h"
#include "Game/BaseEntity.h"
#include "Game/Level.h"
#include "Script/ScriptApi.h"
#include "World/Node.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vask {

namespace {

// Lets Lua scripts change and question one NPC's brain: what it knows and remembers, its guard
// place, form, voice and logic, and the jobs it runs. The functions share one pattern: read the
// arguments, clear the stack with lua_settop(L, 0), check, act, then push results and return how
// many there are. Arguments must be read before the clearing. No state is kept here; it lives in
// the brain, its memory and its tasks. The custom-memory functions meet on records found by key,
// and the follow functions meet on the task that FollowActor pushes, which they see while it is on
// top.
constexpr uint32_t ATTENTION_REASON_PATROL = 7;
// The same number goes to scripts as AI.VOICE_CUSTOM in the module's constant list, so the two
// must change together.
constexpr int32_t VOICE_CUSTOM = 53;
// The limit SafeFind gives to HasRunLongerThan: a miss timer that has run 4 still counts as
// recent, one that has run 12 does not.
constexpr float MISSED_RECENTLY = 10.0f;
constexpr int32_t MEMORY_ALERT_SCRIPT = 64;

// The cast turns an actor whose brain is not an NPCBrain into null, so callers treat it just like
// a handle that names no NPC.
NPCBrain* Brain(lua_State* L, int i) { return dynamic_cast<NPCBrain*>(NPCArgument(L, i)); }

// Looks through both the queued entries and the stack, so a task counts whether it is waiting,
// buried under others or on top.
bool HasType(const NPCBrain& brain, int32_t type)
{
    for (int32_t i = 0; i < brain.GetQueuedCount(); ++i)
        if (brain.GetQueuedEntry(i).type == type)
            return true;
    for (int32_t i = 0; i < brain.GetStackCount(); ++i)
        if (brain.GetStackEntry(i).type == type)
            return true;
    return false;
}

// An empty brain gives -1, which matches no task type, so callers can compare the result without
// asking IsEmpty first.
int32_t TopType(const NPCBrain& brain) { return brain.IsEmpty() ? -1 : brain.GetTop().type; }

// Finds the follow task when it is the top one; a follow task buried under another gives null. The
// type test comes first, so GetTopTask is not reached on an empty brain, and the cast still guards
// against a task object of another class.
TaskFollowActor* FollowTask(NPCBrain* brain)
{
    if (!brain || TopType(*brain) != TASK_FOLLOW_ACTOR)
        return nullptr;
    return dynamic_cast<TaskFollowActor*>(brain->GetTopTask());
}

// The character a follow task walks behind: an NPC's, or the player's.
NPCCharacter* CharacterOf(AIManager* manager, BaseEntity* entity)
{
    auto* actor = dynamic_cast<BaseActor*>(entity);
    if (!actor)
        return nullptr;
    if (auto* brain = dynamic_cast<NPCBrain*>(actor->GetAIActor()))
        return brain->GetCharacter();
    AILevelHost* host = manager ? manager->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    // A level that is not null implies a manager that is not null, since it was reached through
    // it; that is why the manager can be used here without another test.
    return level && level->GetPlayer() == entity ? manager->GetPlayerCharacter() : nullptr;
}

// Tries the entity records before the plain data records, so when both kinds hold the same key the
// entity one wins. The memory must not be null; type may be, when the caller does not need to know
// which kind matched.
const AIMemoryRecord* FindCustom(AIMemory* memory, int32_t key, int32_t* type)
{
    for (int32_t t : {TYPE_INFO_CUSTOM_ENTITY, TYPE_INFO_CUSTOM_DATA}) {
        if (AIMemoryRecord* record = memory->FindByData(t, key)) {
            if (type)
                *type = t;
            return record;
        }
    }
    return nullptr;
}

}  // namespace

namespace AIScriptModule {

// Goes through all the manager's brains to find the one whose actor has this node, so the cost
// grows with their number. An argument that is not a light userdata, a null node or a time between
// levels gives no result.
int FromNode(lua_State* L)
{
    const void* node = lua_type(L, 1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, 1) : nullptr;
    lua_settop(L, 0);
    if (!node)
        return 0;
    // The brains' actors are compared by their nodes; the node itself is
    // never read.
    AIManager* manager = GetScriptAIManager();
    for (int32_t i = 0; manager && i < manager->GetBrainCount(); ++i) {
        AIActor* brain = manager->GetBrain(i);
        BaseEntity* actor = brain->GetGameEntity();
        if (actor && actor->GetNode() == node) {
            PushNPC(L, brain);
            return 1;
        }
    }
    return 0;
}

// Turns the template's class number into a word: 0 gives "enemy", 2 gives "civilian_woman". A
// number outside 0 to 3, a dead handle or an actor without a template gives an empty string, so
// the script gets a string in each case.
int GetClass(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    lua_settop(L, 0);
    auto* actor = brain ? dynamic_cast<BaseActor*>(brain->GetGameEntity()) : nullptr;
    const ActorTemplate* actorTemplate = actor ? actor->GetActorTemplate() : nullptr;
    static const char* const NAMES[] = {"enemy", "civilian_man", "civilian_woman", "enemy_woman"};
    const int32_t kind = actorTemplate ? actorTemplate->m_Properties.npcClass : -1;
    lua_pushstring(L, kind >= 0 && kind < 4 ? NAMES[kind] : "");
    return 1;
}

// Measures from the brain's position to the world position of the entity's node. Without a node
// there is nothing to measure to, and the script gets no value instead of a distance of 0, which
// would read as touching.
int GetDistanceToEntity(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    BaseEntity* entity = EntityArgument(L, 2);
    lua_settop(L, 0);
    if (!brain || !entity || !entity->GetNode())
        return 0;
    lua_pushfloat(L, LevelDistance(brain->GetPosition(), entity->GetNode()->GetWorldPosition()));
    return 1;
}

// Does nothing when the NPC knows the player already, so repeated calls do not raise the statistic
// again while that lasts. Otherwise the player's current form is added to what the brain knows,
// and UpdateAlert runs after it so that it works with the new knowledge.
int DecamouflagePlayer(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    // The count is on by default. It is turned off by exactly two arguments with the second one
    // false.
    const bool count = !(lua_gettop(L) == 2 && !ScriptBoolArg(L, 2));
    lua_settop(L, 0);
    if (!brain || brain->KnowsPlayer())
        return 0;
    brain->GetEnemyInformation().AddCurrentForm();
    brain->UpdateAlert();
    if (count && brain->GetManager())
        brain->GetManager()->AddStatistic(AI_STAT_DECAMOUFLAGE, 1);
    return 0;
}

// Sends an NPC to look for the player, unless it knows the player and the position already. The
// number of arguments picks the form: two for the forced flag, four for a point. The two cannot
// meet in one call, and the result tells whether the find task started.
int SafeFind(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    // The count is taken before the stack is cleared, since afterwards it would be 0 and neither
    // form could be told apart.
    const int n = lua_gettop(L);
    const bool forced = n == 2 && ScriptBoolArg(L, 2);
    // The point form: the NPC and x, y, z.
    const bool pointForm = n == 4;
    const Vec3 point = ScriptPointArg(L, 2);
    lua_settop(L, 0);
    if (!brain)
        return PushScriptBool(L, false);
    EnemyInformation& info = brain->GetEnemyInformation();
    if (info.KnowPlayer() && (info.GetFlags() & EI_KNOW_POSITION))
        return PushScriptBool(L, false);
    AIManager* manager = brain->GetManager();
    if (forced && manager) {
        // The position flag of this NPC is changed when no active NPC knows where the player is or
        // has missed him recently. One such NPC is enough to stop the search and leave the flag
        // alone.
        bool mark = true;
        for (int32_t i = 0; i < manager->GetActiveCount(); ++i) {
            auto* other = dynamic_cast<NPCBrain*>(manager->GetActiveBrain(i));
            if (!other)
                continue;
            const uint32_t flags = other->GetKnowledgeFlags();
            // A miss counts as recent when the flag is set, the timer is running and it has not
            // passed the limit. A stopped timer does not count, whatever the flag says.
            const AITimer& missed = other->GetEnemyInformation().GetMissTimer();
            if ((flags & EI_KNOW_POSITION) ||
                ((flags & EI_MISSED) && missed.IsRunning() && !missed.HasRunLongerThan(MISSED_RECENTLY))) {
                mark = false;
                break;
            }
        }
        if (mark)
            info.SetKnowPosition(false);
    }
    // The given point is stored as the player's last position before the find task starts, so the
    // task can already work from it.
    if (pointForm) {
        info.SetSee();
        Vec3 direction = point - brain->GetPosition();
        // A point equal to the NPC's own position has no direction; the zero vector stands in,
        // where a plain normalisation would divide by zero.
        direction = NormalizedOr(direction, Vec3{0.0f, 0.0f, 0.0f});
        info.SetLastPosition(point, direction);
    }
    return PushScriptBool(L, brain->StartTaskOfType(TASK_FIND_PLAYER));
}

// Raises the alert in the NPC's memory under the script's own code; the attention level is not set
// here.
int SetupAlert(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    lua_settop(L, 0);
    if (AIMemory* memory = brain ? brain->GetMemory() : nullptr)
        memory->SetAlert(MEMORY_ALERT_SCRIPT);
    return 0;
}

// A disabled brain keeps its enemy information and memory records from the full clearing, but the
// attention reset and the Forget call below run for it too.
int ClearMemory(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    lua_settop(L, 0);
    if (!brain)
        return 0;
    if (!brain->IsDisabled()) {
        brain->GetEnemyInformation().Clear();
        if (AIMemory* memory = brain->GetMemory())
            memory->Clear();
    }
    brain->SetAttention(0, ATTENTION_REASON_FORCED);
    brain->GetEnemyInformation().Forget();
    return 0;
}

// Arguments are the NPC, a key text, an object, a number and an optional point. The key text is
// packed into an integer, and a key of 0 is refused. With an object the record is stored under the
// entity type, otherwise under the data type.
int StoreCustom(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    const int32_t key = static_cast<int32_t>(MakeFourCC(ScriptTextArg(L, 2)));
    BaseEntity* object = EntityArgument(L, 3);
    const int32_t value = ScriptIntArg(L, 4);
    // With four arguments or fewer the position is the origin, which GetStoredCustom hands back
    // like a real point.
    const Vec3 point = lua_gettop(L) > 4 ? ScriptPointArg(L, 5) : Vec3{0.0f, 0.0f, 0.0f};
    lua_settop(L, 0);
    AIMemory* memory = brain ? brain->GetMemory() : nullptr;
    if (!memory || key == 0)
        return 0;
    const int32_t type = object ? TYPE_INFO_CUSTOM_ENTITY : TYPE_INFO_CUSTOM_DATA;
    AIMemoryRecord record(type);
    record.data = key;
    record.extra = value;
    record.object = object;
    record.position = point;
    memory->Store(type, key, record);
    return 0;
}

// Gives eight values: the key as text, the object or nil, the age, the number, the executed mark
// and the three coordinates. Without a record the script gets nothing at all, so testing the first
// value tells the two cases apart.
int GetStoredCustom(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    const uint32_t key = MakeFourCC(ScriptTextArg(L, 2));
    lua_settop(L, 0);
    AIMemory* memory = brain ? brain->GetMemory() : nullptr;
    const AIMemoryRecord* record = memory ? FindCustom(memory, static_cast<int32_t>(key), nullptr) : nullptr;
    if (!record)
        return 0;
    // Four characters of the key and the closing zero.
    char text[5];
    lua_pushstring(L, FourCCToString(key, text));
    // The record holds a bare pointer, and the entity may have gone since it was stored, so it is
    // checked before a script gets it. The nil keeps the later values in their places.
    if (record->object && IsLiveEntity(record->object))
        lua_pushlightuserdata(L, record->object);
    else
        lua_pushnil(L);
    lua_pushfloat(L, record->GetAge());
    lua_pushnumber(L, record->extra);
    lua_pushboolean(L, record->IsExecuted() ? 1 : 0);
    PushScriptPoint(L, record->position);
    return 8;
}

// The key may stand under either type, so both are removed; taking away just one could let
// FindCustom bring up the other.
int ForgetCustom(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    const int32_t key = static_cast<int32_t>(MakeFourCC(ScriptTextArg(L, 2)));
    lua_settop(L, 0);
    if (AIMemory* memory = brain ? brain->GetMemory() : nullptr) {
        memory->RemoveByData(TYPE_INFO_CUSTOM_ENTITY, key);
        memory->RemoveByData(TYPE_INFO_CUSTOM_DATA, key);
    }
    return 0;
}

// Marks the first record found, entity type before data type. This is the order of FindCustom, so
// the mark lands on the record GetStoredCustom reports.
int MarkCustomExecuted(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    const int32_t key = static_cast<int32_t>(MakeFourCC(ScriptTextArg(L, 2)));
    const bool executed = ScriptBoolArg(L, 3);
    lua_settop(L, 0);
    AIMemory* memory = brain ? brain->GetMemory() : nullptr;
    if (!memory)
        return 0;
    for (int32_t t : {TYPE_INFO_CUSTOM_ENTITY, TYPE_INFO_CUSTOM_DATA}) {
        if (AIMemoryRecord* record = memory->FindByData(t, key)) {
            record->SetExecuted(executed);
            break;
        }
    }
    return 0;
}

// Takes the NPC, the value, a stamp flag and a decay rate. The stamp can be turned off in the
// three-argument form; with four arguments it stays on. The decay rate is touched when there are
// exactly four arguments.
int SetScriptThreat(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    const int n = lua_gettop(L);
    const float value = ScriptFloatArg(L, 2);
    const bool stamp = !(n == 3 && !ScriptBoolArg(L, 3));
    const float factor = n == 4 ? ScriptFloatArg(L, 4) : 0.0f;
    lua_settop(L, 0);
    if (!brain)
        return 0;
    brain->GetThreats().SetThreat(THREAT_SCRIPT, value, stamp);
    if (n == 4)
        brain->GetThreats().SetDecayRate(factor);
    return 0;
}

int GetScriptThreat(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    lua_settop(L, 0);
    if (!brain)
        return 0;
    lua_pushfloat(L, brain->GetThreats().GetValue(THREAT_SCRIPT));
    return 1;
}

int ChangeDecamouflageLevel(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    const int32_t level = ScriptIntArg(L, 2);
    lua_settop(L, 0);
    if (brain)
        brain->SetDecamouflageLevel(level);
    return 0;
}

// Accepts 1 and above, or a value within a millionth of 0. So 1.5 and 0 are set, while 0.5 and -2
// are logged and leave the old coefficient in place.
int SetDecamouflageTimeCoeff(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    const float coeff = ScriptFloatArg(L, 2);
    lua_settop(L, 0);
    if (!brain)
        return 0;
    if (coeff >= 1.0f || (coeff >= -0.000001f && coeff <= 0.000001f))
        brain->SetDecamouflageTimeCoeff(coeff);
    else
        LogMessage("Error: Can't set decamouflage time coeff %f to actor <%s>", static_cast<double>(coeff),
                   brain->GetName());
    return 0;
}

int SetCustomViewDistanceAddition(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    const float value = ScriptFloatArg(L, 2);
    lua_settop(L, 0);
    if (brain)
        brain->GetVisionField().SetDistanceAddition(value);
    return 0;
}

// The box arrives as two corners: arguments 3 to 5 are the minimum and 6 to 8 the maximum. They
// are passed on as given, with no sorting here, so the script must order them.
int SetCustomGuarderBox(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    const bool on = ScriptBoolArg(L, 2);
    BoundingBox box;
    box.min = ScriptPointArg(L, 3);
    box.max = ScriptPointArg(L, 6);
    lua_settop(L, 0);
    if (brain)
        brain->SetGuardBox(on, box);
    return 0;
}

// Both guard flags are cleared in a local copy first and set again as the arguments ask; the copy
// is written back once at the end. Switching the state off therefore also drops the outdoor flag,
// while the stored guard place is not touched.
int SetGuardState(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    const bool on = ScriptBoolArg(L, 2);
    float values[4];
    for (int i = 0; i < 4; ++i)
        values[i] = ScriptFloatArg(L, 3 + i);
    // The world names its rooms by number: a room is its vis-area id.
    const bool roomNumber = lua_type(L, 7) == LUA_TNUMBER;
    const int32_t roomId = roomNumber ? ScriptIntArg(L, 7) : -1;
    const String room(roomNumber ? "" : ScriptTextArg(L, 7));
    const bool outdoor = ScriptBoolArg(L, 8);
    lua_settop(L, 0);
    if (!brain)
        return 0;
    uint32_t flags = brain->GetBrainFlags() & ~(NPC_GAME_FLAG_GUARD_STATE | NPC_GAME_FLAG_GUARD_OUTDOOR);
    if (on) {
        flags |= NPC_GAME_FLAG_GUARD_STATE;
        // The four values are the guarded area's radius and its centre; the
        // room is the zone's code outdoors, else the room's vis-area id.
        const uint32_t code = roomNumber ? static_cast<uint32_t>(roomId) : MakeFourCC(room.c_str());
        const Vec3 centre{values[1], values[2], values[3]};
        brain->SetGuardPlace(static_cast<int32_t>(code), values[0], centre);
        if (outdoor) {
            flags |= NPC_GAME_FLAG_GUARD_OUTDOOR;
        } else {
            AIManager* manager = brain->GetManager();
            AILevelHost* host = manager ? manager->GetOwner() : nullptr;
            Level* level = host ? host->GetLevel() : nullptr;
            World* world = level ? level->GetWorld() : nullptr;
            // Indoors the room must be a number of 0 or more that the world knows. The chain ends
            // in NoVisArea when any link is missing, so past the test below the world is known to
            // exist.
            VisArea* area = world && roomNumber && roomId >= 0 ? world->FindVisAreaById(roomId) : NoVisArea();
            if (area == NoVisArea()) {
                // An unknown room must not leave the NPC guarding it, so the state flag set above
                // is taken back before the flags are written.
                flags &= ~NPC_GAME_FLAG_GUARD_STATE;
                // Room for the longest 32-bit number, 11 characters with its sign, and the closing
                // zero.
                char text[16];
                std::snprintf(text, sizeof(text), "%d", roomId);
                LogMessage("WARNING!!! Room with uid: %s is not found in level", roomNumber ? text : room.c_str());
            } else {
                brain->SetGuardPlace(world->GetVisAreaId(area), values[0], centre);
            }
        }
    }
    brain->SetBrainFlags(flags);
    return 0;
}

// An argument that names no anchor point leaves the present alert anchor as it is; it does not
// clear it.
int SetAlertAnchor(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    AIAnchorPoint* point = AnchorPointArgument(L, 2);
    lua_settop(L, 0);
    if (brain && point)
        brain->SetAlertAnchor(point);
    return 0;
}

// The name is looked up as an index through the zone manager. An unknown name, or no zone manager,
// gives -1, which is logged and leaves the form unchanged.
int SetForm(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    const String name(ScriptTextArg(L, 2));
    lua_settop(L, 0);
    if (!brain)
        return 0;
    const int32_t form = FindFormIndex(brain->GetManager(), name.c_str());
    if (form < 0) {
        LogMessage("Can't find form: %s", name.c_str());
        return 0;
    }
    brain->SetForm(form);
    return 0;
}

// The type of the second argument picks the action: a number plays a channel, a text that is not
// empty goes to the brain's own HandleVoice, and anything else, such as nil or an empty text,
// stops the voice.
int HandleVoice(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    // Read before the text conversion, which in Lua can change a number on the stack into a string
    // and would hide the channel form.
    const int type = lua_type(L, 2);
    const int32_t channel = ScriptIntArg(L, 2);
    const String text(ScriptTextArg(L, 2));
    const bool hasSample = lua_gettop(L) == 3;
    const String sample(hasSample ? ScriptTextArg(L, 3) : "");
    lua_settop(L, 0);
    if (!brain)
        return 0;
    if (type == LUA_TNUMBER || type == LUA_TFLOAT) {
        // A channel, with the sample it says; a conversation line is said
        // whatever the spacing of lines.
        brain->PlayVoice(channel, nullptr, hasSample ? sample.c_str() : nullptr, channel == VOICE_CUSTOM);
        return 0;
    }
    if (type == LUA_TSTRING && !text.IsEmpty()) {
        brain->HandleVoice(text.c_str());
        return 0;
    }
    brain->StopVoice();
    return 0;
}

// An empty name, a missing manager or a missing sound system passes null as the template.
int SetVoiceTemplate(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    const String name(ScriptTextArg(L, 2));
    lua_settop(L, 0);
    if (!brain)
        return 0;
    SoundSystem* sounds = brain->GetManager() ? brain->GetManager()->GetSoundSystem() : nullptr;
    brain->SetVoiceTemplate(sounds && !name.IsEmpty() ? sounds->GetTemplate(name.c_str()) : nullptr);
    return 0;
}

// Anything but a real string, nil for example, stores an empty name, so a script can take the
// conference logic away again.
int SetConfLogic(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    const String name(lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "");
    lua_settop(L, 0);
    if (brain)
        brain->GetScriptState().conferenceLogic = name;
    return 0;
}

// Finds the named properties, then the state machine they name, and switches the brain when both
// exist. False means the name, the properties or the machine was missing, and the old logic then
// stays.
int ChangeLogic(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    const String name(ScriptTextArg(L, 2));
    lua_settop(L, 0);
    if (!brain || name.IsEmpty() || !brain->GetManager())
        return PushScriptBool(L, false);
    const AIActorProperties* properties = brain->GetManager()->GetActorPropertiesList().Find(name.c_str());
    if (!properties) {
        LogMessage("Warning. Can't find logic %s", name.c_str());
        return PushScriptBool(L, false);
    }
    // Properties that name no state machine count as success, though nothing is switched.
    if (properties->logicFSM.IsEmpty())
        return PushScriptBool(L, true);
    LogicFSM* logic = g_LogicManager ? g_LogicManager->GetLogic(properties->logicFSM.c_str()) : nullptr;
    if (!logic)
        return PushScriptBool(L, false);
    brain->ChangeLogic(properties, logic);
    return PushScriptBool(L, true);
}

int DoCustomAnimationEx(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    const String text(ScriptTextArg(L, 2));
    lua_settop(L, 0);
    if (brain)
        brain->DoCustomAnimationEx(text.c_str(), 0);
    return 0;
}

// Gives the number 1 or 0, not a boolean. In Lua 0 counts as true, so scripts have to compare the
// result.
int Patrol(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    const String path(ScriptTextArg(L, 2));
    lua_settop(L, 0);
    return PushScriptInt(L, brain && !path.IsEmpty() && brain->RunPatrolTask(path.c_str(), nullptr, false, -1, nullptr) ? 1 : 0);
}

// Arguments 4 and 5 are the sideways parts of the offset, x and z; the height part is fixed at 0.
// An NPC cannot be its own leader.
int PatrolFollow(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    const String path(ScriptTextArg(L, 2));
    NPCBrain* leader = Brain(L, 3);
    const Vec3 offset{ScriptFloatArg(L, 4), 0.0f, ScriptFloatArg(L, 5)};
    lua_settop(L, 0);
    return PushScriptBool(L, brain && leader && leader != brain && brain->RunPatrolFollow(path.c_str(), leader, offset, nullptr));
}

// Resolves the target to a character, creates a follow task, sets it up and pushes it. A target
// without a character, or the NPC itself, is refused before a task is created.
int FollowActor(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    BaseEntity* target = CombatActorArgument(L, 2);
    const float dx = ScriptFloatArg(L, 3);
    const float dz = ScriptFloatArg(L, 4);
    lua_settop(L, 0);
    NPCCharacter* character = brain ? CharacterOf(brain->GetManager(), target) : nullptr;
    if (!brain || !character || character == brain->GetCharacter())
        return PushScriptBool(L, false);
    auto* task = dynamic_cast<TaskFollowActor*>(brain->CreateTaskOfType(TASK_FOLLOW_ACTOR, -1));
    if (!task)
        return PushScriptBool(L, false);
    if (!task->Setup(character, dx, 0.0f, dz)) {
        // The task has not been handed to the brain yet, so nothing else would release it when its
        // setup fails.
        task->Release();
        return PushScriptBool(L, false);
    }
    return PushScriptBool(L, brain->PushTask(TASK_FOLLOW_ACTOR, task) != -1);
}

int ActivateFailTimer(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    const float seconds = ScriptFloatArg(L, 2);
    lua_settop(L, 0);
    if (brain)
        brain->SetTimedStop(seconds);
    return 0;
}

// True in two cases: attention 0 with the idle task on top, or attention 1 that came from reason 7
// with the patrol task on top. Attention 1 from another source gives false even on patrol, and so
// does attention 0 with a patrol task.
int IsDefault(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    lua_settop(L, 0);
    if (!brain || brain->IsDisabled() || brain->IsEmpty())
        return PushScriptBool(L, false);
    const int32_t top = TopType(*brain);
    const int32_t attention = brain->GetAttention();
    return PushScriptBool(L, (attention == 0 && top == TASK_IDLE) ||
                                 (attention == 1 && static_cast<uint32_t>(brain->GetAttentionSource()) ==
                                                        ATTENTION_REASON_PATROL &&
                                  top == TASK_PATROL));
}

// The top task answers the two commonest questions at once; the loop then looks for the five types
// anywhere in the queue or stack. So a fight buried under another task still makes the NPC
// important. Unlike IsDefault, a disabled brain is not ruled out.
int IsImportantTask(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    lua_settop(L, 0);
    if (!brain || brain->IsEmpty())
        return PushScriptBool(L, false);
    const int32_t top = TopType(*brain);
    if (top == TASK_INVESTIGATE_BODY || top == TASK_CALL_ALERT)
        return PushScriptBool(L, true);
    for (int32_t type : {TASK_FOLLOW_PLAYER, TASK_SMART_FIGHT, TASK_INVESTIGATE_BODY, TASK_CALL_ALERT,
                         TASK_SHOW_STOP_MOVE})
        if (HasType(*brain, type))
            return PushScriptBool(L, true);
    return PushScriptBool(L, false);
}

// The top task must be looking around or going aside, with attention 0. Even then one of the four
// types below, waiting or buried, gives false, as the small task is then just a pause in a larger
// job.
int IsUtilTask(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    lua_settop(L, 0);
    if (!brain || brain->IsDisabled() || brain->IsEmpty())
        return PushScriptBool(L, false);
    const int32_t top = TopType(*brain);
    if ((top != TASK_LOOK_AROUND && top != TASK_GO_ASIDE) || brain->GetAttention() != 0)
        return PushScriptBool(L, false);
    for (int32_t type : {TASK_SCRIPT_NEUTRAL, TASK_SCRIPT_DEFAULT, TASK_INVESTIGATE_COMBAT, TASK_INVESTIGATE_POINT})
        if (HasType(*brain, type))
            return PushScriptBool(L, false);
    return PushScriptBool(L, true);
}

// Asks the top task alone; an anchor aimed at by a task further down gives false.
int IsUsingAnchor(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    AIAnchorPoint* point = AnchorPointArgument(L, 2);
    lua_settop(L, 0);
    Task* task = brain && !brain->IsEmpty() ? brain->GetTopTask() : nullptr;
    return PushScriptBool(L, task && point && task->IsTarget(point));
}

// The result tells whether there was a follow task on top to take the setting, not whether the
// pause is on; IsFollowActorPause answers that.
int EnableFollowActorPause(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    const bool on = ScriptBoolArg(L, 2);
    lua_settop(L, 0);
    TaskFollowActor* follow = FollowTask(brain);
    if (!follow)
        return PushScriptBool(L, false);
    follow->EnablePause(on);
    return PushScriptBool(L, true);
}

int IsFollowActorPause(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    lua_settop(L, 0);
    TaskFollowActor* follow = FollowTask(brain);
    return PushScriptBool(L, follow && follow->IsPaused());
}

// Compares characters, not entities, because the task keeps the character it was set up with. A
// follow task that was found implies a brain, so the manager can be read without another test.
int IsFollowingActor(lua_State* L)
{
    NPCBrain* brain = Brain(L, 1);
    BaseEntity* target = CombatActorArgument(L, 2);
    lua_settop(L, 0);
    TaskFollowActor* follow = FollowTask(brain);
    NPCCharacter* character = follow ? CharacterOf(brain->GetManager(), target) : nullptr;
    return PushScriptBool(L, character && follow->GetTarget() == character);
}

}  // namespace AIScriptModule

}  // namespace Vask
