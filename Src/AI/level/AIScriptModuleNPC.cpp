// The "AI" module's per-NPC functions beside the first list
// (AIScriptModules.cpp registers them in its order): knowledge and memory,
// the script-set state, voices and logic, the root jobs and the task
// queries.
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/perception/AIMemory.h"
#include "AI/framework/AIScript.h"
#include "AI/tasks/AIScriptArgs.h"
#include "AI/level/AIScriptModuleParts.h"
#include "AI/level/AIScriptTableParts.h"
#include "AI/framework/AIHost.h"
#include "AI/tasks/FollowActorTask.h"
#include "AI/brain/LogicManager.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/ScriptHandles.h"
#include "AI/framework/SoundSystem.h"
#include "AI/brain/Task.h"
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseActor.h"
#include "Game/entity/BaseEntity.h"
#include "Game/level/Level.h"
#include "Script/ScriptApi.h"
#include "World/Node.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vask {

namespace {

// Matched by IsDefault against the source of an attention of 1: a patrolling NPC counts as being
// in its default state only when the patrol itself raised that attention.
constexpr uint32_t ATTENTION_REASON_PATROL = 7;
constexpr int32_t VOICE_CUSTOM = 53;
// The limit SafeFind puts on another brain's miss timer: a timer still running and not past it
// counts as a fresh loss of the player.
constexpr float MISSED_RECENTLY = 10.0f;
constexpr int32_t MEMORY_ALERT_SCRIPT = 64;

// The -1 stands for an empty task stack, so callers can compare the result with a task type
// without testing for emptiness, and GetTop is never asked of an empty stack.
int32_t TopType(const NPCBrain& brain) { return brain.GetTasks().IsEmpty() ? -1 : brain.GetTasks().GetTop().type; }

// Looks at the top task only: a follow task lying deeper in the stack gives null, and the pause
// and target queries below then answer false. The cast is made only once the type matches.
TaskFollowActor* FollowTask(NPCBrain* brain)
{
    if (!brain || TopType(*brain) != TASK_FOLLOW_ACTOR)
        return nullptr;
    return dynamic_cast<TaskFollowActor*>(brain->GetTopTask());
}

// The character a follow task walks behind: an NPC's, or the player's.
NPCCharacter* CharacterOf(AIManager* manager, BaseEntity* entity)
{
    // A null entity is allowed, since the cast of a null pointer yields null; FollowActor and
    // IsFollowingActor rely on this after dropping a target of the wrong class.
    auto* actor = dynamic_cast<BaseActor*>(entity);
    if (!actor)
        return nullptr;
    if (auto* brain = dynamic_cast<NPCBrain*>(actor->GetAIActor()))
        return brain->GetCharacter();
    AILevelHost* host = manager ? manager->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    // An actor without an NPC brain has a character here only if it is the very player of the
    // manager's level; other brainless actors give null, and so does a missing manager, host or
    // level.
    return level && level->GetPlayer() == entity ? manager->GetPlayerCharacter() : nullptr;
}

// Entity records are tried before data records, so when both kinds hold the key the entity one
// wins. The type found is written out only if the caller passed a place for it, and is left
// untouched when nothing is found.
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

AIActor* FromNode(void* node)
{
    // A null must be turned away before the search: an actor that has no node would otherwise
    // compare equal to it and its brain would be returned.
    if (!node)
        return nullptr;
    // The brains' actors are compared by their nodes; the node itself is
    // never read.
    AIManager* manager = GetScriptAIManager();
    for (int32_t i = 0; manager && i < manager->GetBrainCount(); ++i) {
        AIActor* brain = manager->GetBrain(i);
        BaseEntity* actor = brain->GetGameEntity();
        if (actor && actor->GetNode() == node)
            return brain;
    }
    return nullptr;
}

const char* GetClass(AIActor* brain)
{
    auto* actor = brain ? dynamic_cast<BaseActor*>(brain->GetGameEntity()) : nullptr;
    const ActorTemplate* actorTemplate = actor ? actor->GetActorTemplate() : nullptr;
    static const char* const NAMES[] = {"enemy", "civilian_man", "civilian_woman", "enemy_woman"};
    // The -1 covers both a non-actor and an actor without a template, and fails the range test
    // like any class beyond the table: 2 gives "civilian_woman", while 4 and -1 give an empty
    // text.
    const int32_t kind = actorTemplate ? actorTemplate->m_Properties.npcClass : -1;
    return kind >= 0 && kind < 4 ? NAMES[kind] : "";
}

// An entity without a node has no world position to measure to, so the answer is no value rather
// than a 0 that would read as standing on the spot.
std::optional<float> GetDistanceToEntity(AIActor* brain, BaseEntity* entity)
{
    if (!brain || !entity || !entity->GetNode())
        return std::nullopt;
    return LevelDistance(brain->GetPosition(), entity->GetNode()->GetWorldPosition());
}

void DecamouflagePlayer(NPCBrain* brain, ScriptArgCount given, bool counted)
{
    // The count includes the NPC, so the flag is heeded only when exactly two arguments came:
    // (npc) counts, (npc, true) counts, (npc, false) does not. This keeps a left-out flag from
    // being taken for false.
    const bool count = !(given.count == 2 && !counted);
    // A brain that already knows the player leaves here, so repeated calls neither add the form
    // again nor raise the statistic twice.
    if (!brain || brain->KnowsPlayer())
        return;
    // The alert is updated after the form is added, so that it works from the new knowledge. The
    // statistic comes last and is skipped when the brain has no manager.
    brain->GetEnemyInformation().AddCurrentForm();
    brain->Alarm().UpdateAlert();
    if (count && brain->GetManager())
        brain->GetManager()->AddStatistic(AI_STAT_DECAMOUFLAGE, 1);
}

// (npc [, forced]) or (npc, x, y, z).
bool SafeFind(NPCBrain* brain, ScriptArgCount given, ScriptAnyArg second, float y, float z)
{
    // The second argument has two readings, told apart by the count: a flag with two arguments,
    // the x of a point with four. The point is built in either case but used only in the
    // four-argument form.
    const bool forced = given.count == 2 && second.As<bool>();
    const bool pointForm = given.count == 4;
    const Vec3 point{second.As<float>(), y, z};
    if (!brain)
        return false;
    EnemyInformation& info = brain->GetEnemyInformation();
    // Nothing to search for when the player is known along with his position; the call fails
    // before any knowledge is changed.
    if (info.KnowPlayer() && (info.GetFlags() & EI_KNOW_POSITION))
        return false;
    AIManager* manager = brain->GetManager();
    if (forced && manager) {
        // One active NPC that knows the position, or lost the player recently, is enough to cancel
        // the mark. With the limit of 10, a running miss timer at 4 cancels it; one at 12, or one
        // that is stopped, does not. Active brains that are not NPC brains are passed over.
        bool mark = true;
        for (int32_t i = 0; i < manager->GetActiveCount(); ++i) {
            auto* other = dynamic_cast<NPCBrain*>(manager->GetActiveBrain(i));
            if (!other)
                continue;
            const uint32_t flags = other->GetKnowledgeFlags();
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
    if (pointForm) {
        info.SetSee();
        Vec3 direction = point - brain->GetPosition();
        // A point at the NPC's own position has no direction, so the zero vector stands in for it.
        direction = NormalizedOr(direction, Vec3{0.0f, 0.0f, 0.0f});
        info.SetLastPosition(point, direction);
    }
    // The result is that of starting the task alone; the knowledge written above stays in place
    // even if the start fails.
    return brain->GetTasks().StartTaskOfType(TASK_FIND_PLAYER);
}

void SetupAlert(AIActor* brain)
{
    if (AIMemory* memory = brain ? brain->GetMemory() : nullptr)
        memory->SetAlert(MEMORY_ALERT_SCRIPT);
}

void ClearMemory(NPCBrain* brain)
{
    if (!brain)
        return;
    // A disabled brain keeps its memory records and skips the full clearing of enemy information;
    // the attention reset and the Forget below are done for it as well.
    if (!brain->IsDisabled()) {
        brain->GetEnemyInformation().Clear();
        if (AIMemory* memory = brain->GetMemory())
            memory->Clear();
    }
    brain->SetAttention(0, ATTENTION_REASON_FORCED);
    brain->GetEnemyInformation().Forget();
}

void StoreCustom(AIActor* brain, const char* keyText, BaseEntity* object, int32_t value, Vec3 point)
{
    const int32_t key = static_cast<int32_t>(MakeFourCC(keyText));
    AIMemory* memory = brain ? brain->GetMemory() : nullptr;
    if (!memory || key == 0)
        return;
    // The object alone decides the kind of record. Kind and key together address it in memory,
    // which is why the readers and removers of custom records must try both kinds.
    const int32_t type = object ? TYPE_INFO_CUSTOM_ENTITY : TYPE_INFO_CUSTOM_DATA;
    AIMemoryRecord record(type);
    record.data = key;
    record.extra = value;
    record.object = object;
    record.position = point;
    memory->Store(type, key, record);
}

std::optional<StoredCustom> GetStoredCustom(AIActor* brain, const char* keyText)
{
    const uint32_t key = MakeFourCC(keyText);
    AIMemory* memory = brain ? brain->GetMemory() : nullptr;
    const AIMemoryRecord* record = memory ? FindCustom(memory, static_cast<int32_t>(key), nullptr) : nullptr;
    if (!record)
        return std::nullopt;
    // The entity may have gone since the record was stored, so its pointer is handed on only while
    // it is still live. The rest of the record is returned even then, with nil for the object.
    const void* object = record->object && IsLiveEntity(record->object) ? record->object : nullptr;
    return StoredCustom{ScriptFourCC{key}, ScriptPointerOrNil{object}, record->GetAge(), record->extra,
                        record->IsExecuted(), record->position};
}

void ForgetCustom(AIActor* brain, const char* keyText)
{
    const int32_t key = static_cast<int32_t>(MakeFourCC(keyText));
    if (AIMemory* memory = brain ? brain->GetMemory() : nullptr) {
        // The key does not tell which kind it was stored under, so both are removed; taking away
        // only one could leave a record for FindCustom to find.
        memory->RemoveByData(TYPE_INFO_CUSTOM_ENTITY, key);
        memory->RemoveByData(TYPE_INFO_CUSTOM_DATA, key);
    }
}

void MarkCustomExecuted(AIActor* brain, const char* keyText, bool executed)
{
    const int32_t key = static_cast<int32_t>(MakeFourCC(keyText));
    AIMemory* memory = brain ? brain->GetMemory() : nullptr;
    if (!memory)
        return;
    // Same order as FindCustom, stopping at the first hit, so the record marked is the one
    // GetStoredCustom reports on.
    for (int32_t t : {TYPE_INFO_CUSTOM_ENTITY, TYPE_INFO_CUSTOM_DATA}) {
        if (AIMemoryRecord* record = memory->FindByData(t, key)) {
            record->SetExecuted(executed);
            break;
        }
    }
}

// (npc, value [, stamp [, decay rate]]).
void SetScriptThreat(NPCBrain* brain, float value, ScriptArgCount given, bool stampArg, float factor)
{
    // The count includes the NPC. The stamp argument is heeded in the three-argument form alone;
    // in the others the stamp is true.
    const bool stamp = !(given.count == 3 && !stampArg);
    if (!brain)
        return;
    brain->GetThreats().SetThreat(THREAT_SCRIPT, value, stamp);
    // The decay rate changes only when it was actually passed, so shorter calls leave the present
    // one alone.
    if (given.count == 4)
        brain->GetThreats().SetDecayRate(factor);
}

std::optional<float> GetScriptThreat(NPCBrain* brain)
{
    if (!brain)
        return std::nullopt;
    return brain->GetThreats().GetValue(THREAT_SCRIPT);
}

void ChangeDecamouflageLevel(NPCBrain* brain, int32_t level)
{
    if (brain)
        brain->Decamouflage().SetLevel(level);
}

void SetDecamouflageTimeCoeff(NPCBrain* brain, float coeff)
{
    if (!brain)
        return;
    // Takes 1 and above, or zero within a millionth to allow for rounding. So 0, 1 and 2.5 are
    // set, while 0.5 and -1 are logged and the old coefficient stays.
    if (coeff >= 1.0f || (coeff >= -0.000001f && coeff <= 0.000001f))
        brain->Decamouflage().SetTimeCoeff(coeff);
    else
        LogMessage("Error: Can't set decamouflage time coeff %f to actor <%s>", static_cast<double>(coeff),
                   brain->GetName());
}

void SetCustomViewDistanceAddition(NPCBrain* brain, float value)
{
    if (brain)
        brain->Sight().GetField().SetDistanceAddition(value);
}

// The corners are passed on as given, without sorting them, and they go along with the flag even
// when it is off.
void SetCustomGuarderBox(NPCBrain* brain, bool on, Vec3 min, Vec3 max)
{
    BoundingBox box;
    box.min = min;
    box.max = max;
    if (brain)
        brain->Guard().SetBox(on, box);
}

// (npc, on, radius, x, y, z, room, outdoor): the room by vis-area number,
// or a zone's code outdoors.
void SetGuardState(NPCBrain* brain, bool on, float radius, Vec3 centre, ScriptAnyArg roomArg, bool outdoor)
{
    // The world names its rooms by number: a room is its vis-area id.
    const bool roomNumber = roomArg.Type() == LUA_TNUMBER;
    // A number and a text are kept apart from the start: the number is a vis-area id, with -1
    // meaning that none was given, and the text is turned into a code further down.
    const int32_t roomId = roomNumber ? roomArg.As<int32_t>() : -1;
    const char* room = roomNumber ? "" : roomArg.As<const char*>();
    if (!brain)
        return;
    // Both guard bits are cleared first and the other brain flags kept, so switching off needs no
    // more work and switching on cannot inherit an old outdoor bit.
    uint32_t flags = brain->GetBrainFlags() & ~(NPC_GAME_FLAG_GUARD_STATE | NPC_GAME_FLAG_GUARD_OUTDOOR);
    if (on) {
        flags |= NPC_GAME_FLAG_GUARD_STATE;
        // The four values are the guarded area's radius and its centre; the
        // room is the zone's code outdoors, else the room's vis-area id.
        const uint32_t code = roomNumber ? static_cast<uint32_t>(roomId) : MakeFourCC(room);
        // Outdoors this place is final. Indoors it is provisional: a found area replaces its code
        // below, and if none is found the place remains stored but the guard bit is taken back.
        brain->Guard().SetPlace(static_cast<int32_t>(code), radius, centre);
        if (outdoor) {
            flags |= NPC_GAME_FLAG_GUARD_OUTDOOR;
        } else {
            AIManager* manager = brain->GetManager();
            AILevelHost* host = manager ? manager->GetOwner() : nullptr;
            Level* level = host ? host->GetLevel() : nullptr;
            World* world = level ? level->GetWorld() : nullptr;
            // Only a non-negative number is looked up, so indoors a room given as text ends in the
            // warning, as does a level without a world.
            VisArea* area = world && roomNumber && roomId >= 0 ? world->FindVisAreaById(roomId) : NoVisArea();
            if (area == NoVisArea()) {
                flags &= ~NPC_GAME_FLAG_GUARD_STATE;
                // Sixteen characters hold any 32-bit number: the longest, -2147483648, takes 11
                // and the closing zero makes 12.
                char text[16];
                std::snprintf(text, sizeof(text), "%d", roomId);
                LogMessage("WARNING!!! Room with uid: %s is not found in level", roomNumber ? text : room);
            } else {
                brain->Guard().SetPlace(world->GetVisAreaId(area), radius, centre);
            }
        }
    }
    // The flags are worked out in a local and written once, so the brain never holds a guard state
    // that is then withdrawn for want of a room.
    brain->SetBrainFlags(flags);
}

// A null point is ignored, so this call cannot be used to remove an anchor set earlier.
void SetAlertAnchor(NPCBrain* brain, AIAnchorPoint* point)
{
    if (brain && point)
        brain->Alarm().SetAlertAnchor(point);
}

void SetForm(NPCBrain* brain, const char* name)
{
    if (!brain)
        return;
    const int32_t form = FindFormIndex(brain->GetManager(), name);
    // A negative index means the name is unknown; the NPC then keeps the form it has.
    if (form < 0) {
        LogMessage("Can't find form: %s", name);
        return;
    }
    brain->SetForm(form);
}

// (npc, channel [, sample]) says a channel; (npc, text) a line; anything
// else stops the voice.
void HandleVoice(NPCBrain* brain, ScriptAnyArg what, ScriptArgCount given, const char* sample)
{
    const bool hasSample = given.count == 3;
    if (!brain)
        return;
    // The number test comes first, so whatever passes it is taken as a channel and never as a line
    // of text.
    if (what.IsNumber()) {
        // A channel, with the sample it says; a conversation line is said
        // whatever the spacing of lines.
        const int32_t channel = what.As<int32_t>();
        brain->Voice().Play(channel, nullptr, hasSample ? sample : nullptr, channel == VOICE_CUSTOM);
        return;
    }
    // An empty text is not a line: it falls through and stops the voice.
    if (what.Type() == LUA_TSTRING && *what.As<const char*>()) {
        brain->Voice().Handle(what.As<const char*>());
        return;
    }
    brain->Voice().Stop();
}

void SetVoiceTemplate(NPCBrain* brain, const char* name)
{
    if (!brain)
        return;
    SoundSystem* sounds = brain->GetManager() ? brain->GetManager()->GetSoundSystem() : nullptr;
    // An empty name, or a manager without a sound system, sets a null template instead of keeping
    // the old one. The name must not be null, as its first character is read.
    brain->Voice().SetTemplate(sounds && *name ? sounds->GetTemplate(name) : nullptr);
}

// Only a text names a logic; anything else clears it.
void SetConfLogic(NPCBrain* brain, ScriptAnyArg name)
{
    if (brain)
        brain->GetScriptState().conferenceLogic = name.Type() == LUA_TSTRING ? name.As<const char*>() : "";
}

bool ChangeLogic(NPCBrain* brain, const char* name)
{
    if (!brain || !*name || !brain->GetManager())
        return false;
    // The name is that of an entry in the actor properties list, not of a state machine; the
    // entry's logicFSM then names the machine to fetch.
    const AIActorProperties* properties = brain->GetManager()->GetActorPropertiesList().Find(name);
    if (!properties) {
        LogMessage("Warning. Can't find logic %s", name);
        return false;
    }
    // An entry that names no state machine counts as success, yet the brain keeps its current
    // logic and properties.
    if (properties->logicFSM.IsEmpty())
        return true;
    LogicFSM* logic = g_LogicManager ? g_LogicManager->GetLogic(properties->logicFSM.c_str()) : nullptr;
    if (!logic)
        return false;
    brain->ChangeLogic(properties, logic);
    return true;
}

void DoCustomAnimationEx(AIActor* brain, const char* text)
{
    if (brain)
        brain->DoCustomAnimationEx(text, 0);
}

int32_t Patrol(NPCBrain* brain, const char* path)
{
    return brain && *path && brain->RunPatrolTask(path, nullptr, false, -1, nullptr) ? 1 : 0;
}

bool PatrolFollow(NPCBrain* brain, const char* path, NPCBrain* leader, float dx, float dz)
{
    const Vec3 offset{dx, 0.0f, dz};
    return brain && leader && leader != brain && brain->RunPatrolFollow(path, leader, offset, nullptr);
}

bool FollowActor(NPCBrain* brain, BaseEntity* target, float dx, float dz)
{
    // Targets outside the combat class become null and fail the character lookup below, so they
    // share the refusal of a missing target.
    if (target && target->GetClassId() != ACTOR_CLASS_COMBAT)
        target = nullptr;
    NPCCharacter* character = brain ? CharacterOf(brain->GetManager(), target) : nullptr;
    // Comparing characters also catches an NPC told to follow itself.
    if (!brain || !character || character == brain->GetCharacter())
        return false;
    auto* task = dynamic_cast<TaskFollowActor*>(brain->CreateTaskOfType(TASK_FOLLOW_ACTOR, -1));
    if (!task)
        return false;
    if (!task->Setup(character, dx, 0.0f, dz)) {
        // The task has not reached the stack at this point, so it has to be released here or it
        // would leak.
        task->Release();
        return false;
    }
    return brain->GetTasks().PushTask(TASK_FOLLOW_ACTOR, task) != -1;
}

void ActivateFailTimer(NPCBrain* brain, float seconds)
{
    if (brain)
        brain->SetTimedStop(seconds);
}

bool IsDefault(NPCBrain* brain)
{
    if (!brain || brain->IsDisabled() || brain->GetTasks().IsEmpty())
        return false;
    const int32_t top = TopType(*brain);
    const int32_t attention = brain->GetAttention();
    // Two states pass: attention 0 with the idle task on top, or attention 1 raised by the patrol
    // with the patrol task on top. Attention 1 from another source fails even while patrolling.
    return (attention == 0 && top == TASK_IDLE) ||
           (attention == 1 && static_cast<uint32_t>(brain->Attention().GetSource()) == ATTENTION_REASON_PATROL &&
            top == TASK_PATROL);
}

bool IsImportantTask(NPCBrain* brain)
{
    if (!brain || brain->GetTasks().IsEmpty())
        return false;
    const int32_t top = TopType(*brain);
    if (top == TASK_INVESTIGATE_BODY || top == TASK_CALL_ALERT)
        return true;
    // These types count wherever they lie in the stack, so an NPC busy with a short task on top of
    // a fight is still reported. A disabled brain is not ruled out here, unlike in IsDefault and
    // IsUtilTask.
    for (int32_t type : {TASK_FOLLOW_PLAYER, TASK_SMART_FIGHT, TASK_INVESTIGATE_BODY, TASK_CALL_ALERT,
                         TASK_SHOW_STOP_MOVE})
        if (brain->GetTasks().HasTaskOfType(type))
            return true;
    return false;
}

bool IsUtilTask(NPCBrain* brain)
{
    if (!brain || brain->IsDisabled() || brain->GetTasks().IsEmpty())
        return false;
    const int32_t top = TopType(*brain);
    if ((top != TASK_LOOK_AROUND && top != TASK_GO_ASIDE) || brain->GetAttention() != 0)
        return false;
    // Looking around or stepping aside is no mere filler when a script or an investigation waits
    // beneath it, so any of these in the stack turns the answer to false.
    for (int32_t type : {TASK_SCRIPT_NEUTRAL, TASK_SCRIPT_DEFAULT, TASK_INVESTIGATE_COMBAT, TASK_INVESTIGATE_POINT})
        if (brain->GetTasks().HasTaskOfType(type))
            return false;
    return true;
}

bool IsUsingAnchor(NPCBrain* brain, AIAnchorPoint* point)
{
    Task* task = brain && !brain->GetTasks().IsEmpty() ? brain->GetTopTask() : nullptr;
    // Only the top task is asked; an anchor that a task further down is using gives false.
    return task && point && task->IsTarget(point);
}

bool EnableFollowActorPause(NPCBrain* brain, bool on)
{
    TaskFollowActor* follow = FollowTask(brain);
    if (!follow)
        return false;
    follow->EnablePause(on);
    return true;
}

bool IsFollowActorPause(NPCBrain* brain)
{
    TaskFollowActor* follow = FollowTask(brain);
    // False has two meanings here: the follow task is not paused, or no follow task is on top.
    return follow && follow->IsPaused();
}

bool IsFollowingActor(NPCBrain* brain, BaseEntity* target)
{
    if (target && target->GetClassId() != ACTOR_CLASS_COMBAT)
        target = nullptr;
    TaskFollowActor* follow = FollowTask(brain);
    // A follow task is found only for a non-null brain, so the brain can be used here without
    // another test.
    NPCCharacter* character = follow ? CharacterOf(brain->GetManager(), target) : nullptr;
    // Without a character the answer is false, so passing a null target does not ask whether the
    // NPC follows anyone at all.
    return character && follow->GetTarget() == character;
}

}  // namespace AIScriptModule

}  // namespace Vask
