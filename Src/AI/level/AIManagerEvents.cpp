// What the game feeds the AI of a level: its actors and player, the noises
// of the frame, the game events, the alerts, and the notifications the AI
// sends back to its level.
#include "AI/framework/AIMath.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/AIShared.h"
#include "AI/framework/LogicNames.h"
#include "AI/navigation/NavigateService.h"
#include "AI/navigation/PathManager.h"
#include "AI/framework/ScriptHandles.h"
#include "AI/framework/SoundSystem.h"
#include "AI/navigation/WaypointNetwork.h"
#include "AI/framework/WearFormManager.h"
#include "Base/Log.h"
#include "Game/actors/BaseActor.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/templates/ObjectTemplate.h"
#include "Script/ScriptHost.h"
#include "World/Node.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// Events enter either as typed calls or through HandleEvent, which unpacks its integer arguments
// and mostly forwards to those same calls. From there they change the player model, update the
// lists and timers in m_LevelInfo, queue messages on brains, or go out to the level through the
// owner's NotifyAI. BrainOf is the bridge from a game entity to its brain, and it finds nothing
// until AddActor has linked the two. Bodies, items and doors are held as raw pointers, so the
// calls that remove them matter as much as those that add them. Lists searched by bisection must
// stay sorted by address.
constexpr float REPORT_GATE = 20.0f;
constexpr float MEET_DISTANCE = 30.0f;
constexpr float DOOR_VOICE_DISTANCE = 100.0f;
constexpr float HEAD_RAISE = 18.0f;

// Distance from the point to the segment a..b.
float SegmentDistance(const Vec3& p, const Vec3& a, const Vec3& b)
{
    const Vec3 ab{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 ap{p.x - a.x, p.y - a.y, p.z - a.z};
    const float length2 = ab.LengthSquared();
    // This is the projection of p on the segment as a fraction of its length, and 0 for a segment
    // of no length, which avoids dividing by zero. With a at the origin, b at (10, 0, 0) and p at
    // (15, 5, 0) it gives 1.5, clamped to 1, so the distance is measured to b: about 7.07.
    float t = length2 > 0.0f ? (ap.x * ab.x + ap.y * ab.y + ap.z * ab.z) / length2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const Vec3 q{a.x + ab.x * t, a.y + ab.y * t, a.z + ab.z * t};
    return Distance(p, q);
}

BaseEntity* LevelPlayerOf(const AILevelHost* host)
{
    const Level* level = host ? host->GetLevel() : nullptr;
    return level ? level->GetPlayer() : nullptr;
}

// An object the AI learns of that tells of an attack of the player: one
// he downed (a close kill among them), a knife he threw.
bool IsPlayersHostileAct(BaseEntity* entity, int32_t kind)
{
    if (kind == AI_OBJECT_BODY) {
        const auto* actor = dynamic_cast<const BaseActor*>(entity);
        return actor && (actor->GetStateFlags2() & ACTOR2_DOWNED_BY_PLAYER);
    }
    // Any kind but a knife leaves this null, and the result is then false.
    const auto* knife = kind == AI_OBJECT_KNIFE ? dynamic_cast<const BaseCombatWeapon*>(entity) : nullptr;
    return knife && knife->m_bThrownByPlayer;
}

// Null and entities that are no actors count as not down.
bool IsDown(BaseEntity* entity)
{
    auto* actor = dynamic_cast<BaseActor*>(entity);
    return actor && (actor->GetStateFlags() & ACTOR_DOWN) != 0;
}

// Removes the first match only and keeps the order of the rest, which is enough for a list that
// holds no duplicates.
template <typename T>
bool EraseValue(std::vector<T>& list, const T& value)
{
    auto at = std::find(list.begin(), list.end(), value);
    if (at == list.end())
        return false;
    list.erase(at);
    return true;
}

}  // namespace

// Null, an entity that is no actor and an actor with no brain all give null, so callers need just
// one test.
AIActor* AIManager::BrainOf(BaseEntity* entity)
{
    auto* actor = dynamic_cast<BaseActor*>(entity);
    return actor ? actor->GetAIActor() : nullptr;
}

// The integer must have been made from a BaseEntity pointer, since the cast back adjusts nothing.
AIActor* AIManager::BrainOf(intptr_t entity)
{
    return BrainOf(reinterpret_cast<BaseEntity*>(entity));
}

bool AIManager::AddActor(BaseEntity* actor, const void* properties)
{
    auto* gameActor = dynamic_cast<BaseActor*>(actor);
    if (!gameActor)
        return false;
    // A failure here returns before the actor is linked or the brain is added to the manager.
    AIActor* brain = g_AIBrainMaker->CreateBrain(this, actor, properties);
    if (!brain) {
        LogMessage("Can't initialize ai actor %s", actor->GetName());
        return false;
    }
    // The link comes first, so that BrainOf already finds the brain during the steps that follow.
    gameActor->SetAIActor(brain);
    AddBrain(brain);
    brain->PreUpdate();
    // A new brain starts out disabled, and handlers that test IsDisabled pass it over until it is
    // enabled.
    brain->Disable(true);
    if (auto* forms = GetComponentAs<WearFormManager>(AI_WEAR_FORM_MANAGER))
        forms->RegisterActor(brain);
    return true;
}

// ---------------------------------------------------------------------------
// Noise

bool AIManager::IsCombatSoundDropped(int32_t type) const
{
    if (!(m_dwFlags & AI_FLAG_COMBAT_SOUNDS_SUPPRESSED))
        return false;
    // Types 1 to 12 have a settings record (type 0 and others none: they
    // are never combat sounds).
    const ActorSettings* actor = g_opAISettings ? g_opAISettings->GetActor() : nullptr;
    // Only the low 16 bits select the record, so 0x10003 is looked up as type 3. A sound without a
    // record, or with no settings loaded, is kept.
    const SoundAttentionCondition* sound = actor ? actor->GetSound(type & 0xFFFF) : nullptr;
    return sound && sound->combat;
}

void AIManager::AddSound(const Vec3& position, float radius, int32_t type)
{
    if (IsCombatSoundDropped(type))
        return;
    m_Noise.Add(NoiseEvent{position, radius, type});
}

void AIManager::AddTypedSound(const Vec3& position, float radius, int32_t type, const TypedNoiseOptions* options)
{
    // Only types 0 to 12 have a list.
    if (type < 0 || type >= AI_NOISE_LISTS || IsCombatSoundDropped(type))
        return;
    // Null options mean no flags and an interval of 0. The type also picks the timer passed below,
    // so the range check has to come before that.
    const uint32_t flags = options ? options->flags : 0;
    const float interval = options ? options->minimumInterval : 0.0f;
    m_Noise.AddTyped(TypedNoiseEvent{position, radius, type, flags, interval}, m_LevelInfo.typedSoundTimers[type]);
}

// ---------------------------------------------------------------------------
// Game events

void AIManager::OnClothesChangeBegin()
{
    if (m_pPlayerModel)
        m_pPlayerModel->OnFormChangeBegin();
}

void AIManager::OnClothesChangeEnd()
{
    if (m_pPlayerModel)
        m_pPlayerModel->OnFormChangeEnd();
}

void AIManager::OnActorsTouched(BaseEntity* first, BaseEntity* other)
{
    AIActor* firstBrain = BrainOf(first);
    AIActor* otherBrain = BrainOf(other);
    // A meeting needs two brains: the player's actor has none.
    if (!firstBrain || !otherBrain || firstBrain == otherBrain)
        return;
    // The touch alone is not enough: at 30 or more apart the two do not meet.
    if (LevelDistance(firstBrain->GetPosition(), otherBrain->GetPosition()) >= MEET_DISTANCE)
        return;
    // One listed pair blocks both of its members: while A and B are listed, a touch of A and C
    // starts nothing.
    for (const MetPair& pair : m_LevelInfo.metPairs) {
        if (pair.a == firstBrain || pair.b == firstBrain || pair.a == otherBrain || pair.b == otherBrain)
            return;
    }
    MetPair pair;
    pair.a = firstBrain;
    pair.b = otherBrain;
    pair.since.Start();
    m_LevelInfo.metPairs.push_back(pair);
    // Only the second actor is asked to step aside. The pair is recorded above even if he cannot,
    // so the same touch does not ask him again while the pair is listed.
    if (!otherBrain->IsAsleep() && !otherBrain->IsDisabled() && otherBrain->CanGoAside(firstBrain))
        otherBrain->RunGoAsideTask(firstBrain);
}

void AIManager::OnCloseCombatBlow(BaseEntity* striker, bool landed, BaseEntity* struck)
{
    // The player model hears of every blow, whoever struck it; the test for a hostile act comes
    // after.
    if (m_pPlayerModel)
        m_pPlayerModel->OnHitActor(struck);
    // Only the player's own blows are his hostile acts: one NPC striking
    // another is none of his doing.
    BaseEntity* player = LevelPlayerOf(m_pOwner);
    // The player must be known before the comparison, or a null striker would equal a missing
    // player and count as him.
    if (m_pPlayerModel && struck && player && striker == player && struck != player)
        m_pPlayerModel->NoteHostileAct();
    // An actor who is already down gets no message. For the others, value is 1 for a blow that
    // landed and 0 for one that did not.
    if (AIActor* brain = BrainOf(struck); brain && !IsDown(struck)) {
        AIMessage message;
        message.value = landed ? 1 : 0;
        brain->QueueAIMessage(AI_MESSAGE_BLOW, message);
    }
}

void AIManager::OnObjectKnown(BaseEntity* object, int32_t kind)
{
    if (!object)
        return;
    // This runs before the duplicate checks below, so reporting the same body or knife again notes
    // the hostile act again.
    if (m_pPlayerModel && IsPlayersHostileAct(object, kind))
        m_pPlayerModel->NoteHostileAct();
    if (kind == AI_OBJECT_BODY) {
        // Bodies keep their order of arrival and are searched one by one, unlike the sorted list
        // of visited bodies.
        if (std::find(m_LevelInfo.bodies.begin(), m_LevelInfo.bodies.end(), object) == m_LevelInfo.bodies.end())
            m_LevelInfo.bodies.push_back(object);
        if (AIActor* brain = BrainOf(object))
            brain->UpdateVisionLevel(false);
        return;
    }
    // The object alone is the key: one that is already listed keeps the kind it was first reported
    // with.
    auto known = std::find_if(m_LevelInfo.items.begin(), m_LevelInfo.items.end(),
                              [object](const AIKnownItem& item) { return item.object == object; });
    if (known == m_LevelInfo.items.end())
        m_LevelInfo.items.push_back(AIKnownItem{object, kind});
}

void AIManager::OnObjectGone(BaseEntity* object, int32_t kind)
{
    if (!object)
        return;
    // The kind selects the list, so a body must be reported gone as a body or it stays in bodies.
    // Among items the kind is not compared.
    if (kind == AI_OBJECT_BODY)
        ForgetBody(object);
    else
        m_LevelInfo.items.erase(std::remove_if(m_LevelInfo.items.begin(), m_LevelInfo.items.end(),
                                               [object](const AIKnownItem& item) { return item.object == object; }),
                                m_LevelInfo.items.end());
    ForgetObject(object, static_cast<uint32_t>(kind));
}

void AIManager::OnActorHit(BaseEntity* actor, const Vec3& direction, uint32_t bodyPart)
{
    AIActor* brain = BrainOf(actor);
    // The class must be exactly ACTOR_CLASS_COMBAT. Disabled and sleeping brains take no hit
    // messages.
    if (!actor || actor->GetClassId() != ACTOR_CLASS_COMBAT || !brain || brain->IsDisabled() || brain->IsAsleep())
        return;
    AIMessage message;
    // For this message the position field carries the direction of the hit, not a place.
    message.position = direction;
    message.word4 = static_cast<intptr_t>(bodyPart);
    brain->QueueAIMessage(AI_MESSAGE_HIT, message);
}

void AIManager::OnActorDown(BaseEntity* actor, int32_t kind)
{
    AIActor* brain = BrainOf(actor);
    if (!brain)
        return;
    if (auto* paths = GetComponentAs<PathManager>(AI_PATH_MANAGER))
        paths->CancelRequests(dynamic_cast<PathReceiver*>(brain));
    PutBrainDown(brain, kind);
}

// Every path through here calls AddDangerBody exactly once, including the early return inside the
// loop.
void AIManager::PutBrainDown(AIActor* brain, int32_t kind)
{
    brain->Disable(true);
    brain->OnDeath(kind);
    SelectActiveActors();
    const int32_t group = brain->GetAlertGroup();
    // Group 0 is left out, and so is an alert whose duration is 0 or less. IsGroup must come
    // before the array is indexed.
    if (group != 0 && IsGroup(group) && m_abLocalAlert[group] && m_LevelInfo.groupAlertDurations[group] > 0.0f) {
        for (void* item : m_aBrains) {
            auto* other = static_cast<AIActor*>(item);
            // One other enabled member is enough to keep the group's alert running.
            if (other != brain && !other->IsDisabled() && other->GetAlertGroup() == group) {
                AddDangerBody();
                return;
            }
        }
        // The last of the group: its alert ends at the next check.
        AITimer& timer = m_LevelInfo.groupAlertTimers[group];
        // The stamp is moved back by a whole duration: at time 200 with a duration of 30 it
        // becomes 170, so the alert has run its 30 at once. A stopped timer needs no change, since
        // IsLocalAlertExpired already calls it expired.
        if (timer.IsRunning())
            timer.SetStamp(g_fAITime - m_LevelInfo.groupAlertDurations[group]);
    }
    AddDangerBody();
}

void AIManager::BeginStimulus(const AISoundEvent& stimulus)
{
    // Records are not added while the just-loaded flag is set, but EndStimulus removes them
    // regardless.
    if (!(m_dwFlags & AI_FLAG_JUST_LOADED) && m_pPlayerModel)
        m_pPlayerModel->AddNoiseRecord(stimulus);
}

void AIManager::EndStimulus(int32_t kind)
{
    if (m_pPlayerModel)
        m_pPlayerModel->RemoveNoiseRecords(kind);
}

void AIManager::OnPlayerDown()
{
    if (m_pPlayerModel)
        m_pPlayerModel->MarkDead();
}

// An active brain gets the message if any of three tests passes: the impact is within 5 of its
// head, it is within 30 and in sight, or the line from the player to the impact passes within 4 of
// the head. Each later test runs only if the earlier ones failed.
void AIManager::OnBulletImpact(const Vec3& bullet)
{
    Vec3 player{0.0f, 0.0f, 0.0f};
    const bool withPlayer = m_pPlayerModel != nullptr;
    if (withPlayer)
        player = m_pPlayerModel->GetPosition();
    AIMessage message;
    message.position = bullet;
    for (void* item : m_aActiveBrains) {
        auto* brain = static_cast<AIActor*>(item);
        Vec3 head = brain->GetPosition();
        head.y += HEAD_RAISE;
        const float d = LevelDistance(bullet, head);
        bool heard = d < 5.0f;
        if (!heard && d < 30.0f) {
            const float length = Distance(bullet, head);
            // The point is moved towards the head by a quarter of the way, at most 2, so that
            // sight is not tested at the impact itself. At a length of 20 it moves 2, at a length
            // of 6 it moves 1.5. A zero length moves nothing and avoids the division.
            const float step = length > 0.0f ? std::min(length / 4.0f, 2.0f) / length : 0.0f;
            const Vec3 moved{bullet.x + (head.x - bullet.x) * step, bullet.y + (head.y - bullet.y) * step,
                             bullet.z + (head.z - bullet.z) * step};
            heard = brain->CanSeePoint(moved, 30.0f);
        }
        if (!heard && withPlayer) {
            float nearest = 1.0e30f;
            // The event does not say from what height the shot came, so 17 lines are tried, from
            // 11 to 19 above the player's position. Steps of 0.5 are exact in floating point, so
            // 19 itself is included.
            for (float h = 11.0f; h <= 19.0f; h += 0.5f)
                nearest = std::min(nearest, SegmentDistance(head, Vec3{player.x, player.y + h, player.z}, bullet));
            heard = nearest < 4.0f;
        }
        if (heard)
            brain->QueueAIMessage(AI_MESSAGE_BULLET, message);
    }
}

void AIManager::OnObjectMoved(BaseEntity* object)
{
    // A vehicle's box blocks the waypoints under it where it stands now;
    // then the paths that cross the box are checked.
    if (object && object->IsClass(FAMILY_VEHICLE))
        m_pNavigation->UpdateVehicleObstacle(object);
    if (object && object->GetNode()) {
        if (auto* paths = GetComponentAs<PathManager>(AI_PATH_MANAGER)) {
            // The node's world matrix is passed so that the box is the one where the object stands
            // now. With no box the paths are left alone.
            BoundingBox* box = object->GetNode()->GetBounds(&object->GetNode()->GetWorldMatrix());
            if (box)
                paths->CheckPaths(box, nullptr);
        }
    }
}

void AIManager::OnVehicleEntered(BaseEntity* vehicle)
{
    if (m_pPlayerModel)
        m_pPlayerModel->SetVehicle(vehicle);
}

void AIManager::OnVehicleLeft(BaseEntity*)
{
    // The vehicle being left is not compared with the stored one: any leaving clears it.
    if (m_pPlayerModel)
        m_pPlayerModel->SetVehicle(nullptr);
}

void AIManager::OnVehicleHitActor(BaseEntity*, BaseEntity* actor)
{
    if (m_pPlayerModel)
        m_pPlayerModel->OnVehicleHitActor(actor);
}

void AIManager::RegisterWearForm(const char* formName, int32_t formId)
{
    if (auto* forms = GetComponentAs<WearFormManager>(AI_WEAR_FORM_MANAGER))
        forms->RegisterWearForm(formId, formName);
}

void AIManager::OnDoorMoved(BaseEntity* door)
{
    // Volumes are worked out again only for a door less than 100 from the player.
    if (door && door->GetNode() && m_pPlayerModel &&
        Distance(m_pPlayerModel->GetPosition(), door->GetNode()->GetWorldPosition()) < DOOR_VOICE_DISTANCE) {
        if (SoundSystem* voices = GetSoundSystem())
            voices->UpdateVoiceVolumes();
    }
}

void AIManager::OnStruckByItem(BaseEntity* actor, BaseEntity* item)
{
    AIActor* brain = BrainOf(actor);
    if (!brain || brain->IsDisabled() || brain->IsAsleep())
        return;
    AIMessage message;
    message.value = 10;
    message.word2 = item;
    brain->QueueAIMessage(AI_MESSAGE_STRUCK_BY_ITEM, message);
}

void AIManager::OnStruckByWeapon(BaseEntity* actor, BaseEntity* weapon)
{
    AIActor* brain = BrainOf(actor);
    // Unlike OnStruckByItem, this passes the message to disabled and sleeping brains as well.
    if (!brain)
        return;
    // The brain takes a weapon that strikes it for a danger of the
    // grenade's code.
    AIMessage message;
    message.value = AI_OBJECT_GRENADE;
    message.word2 = weapon;
    brain->QueueAIMessage(AI_MESSAGE_STRUCK_BY_WEAPON, message);
}

void AIManager::ForgetBody(BaseEntity* body)
{
    EraseValue(m_LevelInfo.bodies, body);
    // Visited bodies are sorted by address, so the search must use the same std::less as the
    // insertion. An entry left behind would make a later entity at the same address count as
    // visited.
    auto visited = std::lower_bound(m_LevelInfo.visitedBodies.begin(), m_LevelInfo.visitedBodies.end(), body,
                                    std::less<BaseEntity*>());
    if (visited != m_LevelInfo.visitedBodies.end() && *visited == body)
        m_LevelInfo.visitedBodies.erase(visited);
}

// The numbered entry: the arguments of each type as the typed calls take
// them; the events that only the AI and the scripts raise are handled here.
int32_t AIManager::HandleEvent(int32_t type, intptr_t actor, intptr_t param)
{
    // The arguments are cast in every way beforehand, but only the reading that suits the event
    // type means anything. None of these casts touches memory, so the unused ones do no harm.
    auto* entity = reinterpret_cast<BaseEntity*>(actor);
    auto* other = reinterpret_cast<BaseEntity*>(param);
    const auto kind = static_cast<int32_t>(param);
    switch (type) {
    case AI_EVENT_CLOTHES_CHANGE_BEGIN:
        OnClothesChangeBegin();
        break;
    case AI_EVENT_CLOTHES_CHANGE_END:
        OnClothesChangeEnd();
        break;
    case AI_EVENT_ACTORS_TOUCHED:
        OnActorsTouched(entity, other);
        break;
    // Here actor is the landed flag and param the one struck. With no striker, this route never
    // notes a hostile act of the player.
    case AI_EVENT_CLOSE_COMBAT_BLOW:
        // The numbered event does not say who struck.
        OnCloseCombatBlow(nullptr, actor != 0, other);
        break;
    case AI_EVENT_OBJECT_KNOWN:
        OnObjectKnown(entity, kind);
        break;
    case AI_EVENT_OBJECT_GONE:
        OnObjectGone(entity, kind);
        break;
    case AI_EVENT_ACTOR_HIT:
        if (param) {
            const auto* hit = reinterpret_cast<const AIHitRecord*>(param);
            OnActorHit(entity, hit->direction, static_cast<uint32_t>(hit->bodyPart));
        }
        break;
    case AI_EVENT_ACTOR_DOWN:
        OnActorDown(entity, kind);
        break;
    case AI_EVENT_STIMULUS_BEGIN:
        if (actor)
            BeginStimulus(*reinterpret_cast<const AISoundEvent*>(actor));
        break;
    case AI_EVENT_STIMULUS_END:
        EndStimulus(static_cast<int32_t>(actor));
        break;
    case AI_EVENT_PLAYER_DOWN:
        OnPlayerDown();
        break;
    case AI_EVENT_GLOBAL_ALERT:
        SetFlags(AI_FLAG_GLOBAL_ALERT, actor != 0);
        break;
    case AI_EVENT_BULLET_IMPACT:
        if (param)
            OnBulletImpact(*reinterpret_cast<const Vec3*>(param));
        break;
    case AI_EVENT_ANCHOR_NEAR:
        if (AIActor* brain = BrainOf(entity); brain && !brain->IsDisabled() && !brain->IsAsleep()) {
            AIMessage message;
            message.word2 = reinterpret_cast<void*>(param);
            brain->QueueAIMessage(AI_MESSAGE_ANCHOR_NEAR, message);
        }
        break;
    case AI_EVENT_OBJECT_MOVED:
        OnObjectMoved(entity);
        break;
    case AI_EVENT_VEHICLE_ENTERED:
        OnVehicleEntered(entity);
        break;
    case AI_EVENT_VEHICLE_LEFT:
        OnVehicleLeft(entity);
        break;
    case AI_EVENT_VEHICLE_HIT_ACTOR:
        OnVehicleHitActor(entity, other);
        break;
    // Every enabled brain hears of the new form, not just the active ones, and this comes before
    // the stop check and the disguise notices.
    case AI_EVENT_PLAYER_FORM_CHANGED:
        for (void* item : m_aBrains) {
            if (!static_cast<AIActor*>(item)->IsDisabled())
                static_cast<AIActor*>(item)->OnPlayerFormChanged();
        }
        AddStatistic(AI_STAT_CHANGE_FORM, 1);
        // Whom a guard stops may depend on what the player wears.
        CheckNeedStop();
        // The methods that give the new disguise away, each as its message.
        if (auto* camouflage = GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER);
            camouflage && m_pPlayerModel && m_pPlayerModel->IsCamouflaged() && m_pOwner) {
            const uint32_t messages = camouflage->GetMessageSet();
            // Each set bit sends its own number: a set of 0x5 sends 0 and 2. The unsigned 1u keeps
            // the shift to bit 31 well defined.
            for (int32_t n = 0; n < 32; ++n) {
                if (messages & (1u << n))
                    m_pOwner->NotifyAI(AI_NOTIFY_DISGUISE_SEEN, n, 0);
            }
        }
        break;
    case AI_EVENT_STRUCK_BY_ITEM:
        OnStruckByItem(entity, other);
        break;
    case AI_EVENT_STRUCK_BY_WEAPON:
        OnStruckByWeapon(entity, other);
        break;
    case AI_EVENT_WEAR_FORM:
        RegisterWearForm(reinterpret_cast<const char*>(actor), kind);
        break;
    case AI_EVENT_DOOR_MOVED:
        OnDoorMoved(entity);
        break;
    case AI_EVENT_TASK_REPORT: {
        // For this event actor is the brain itself and not a game entity, so it must not go
        // through BrainOf.
        auto* brain = reinterpret_cast<AIActor*>(actor);
        if (!brain)
            break;
        if (param == TASK_CALL_ALERT) {
            // The first report passes because the timer is not running yet; after that, reports
            // within 20 are dropped. A dropped one does not restart the gate: of reports at 100,
            // 110 and 125 the first and last pass. AI_EVENT_ALERT_CALL_STARTED uses the same
            // timer, so either event can hold back the other.
            AITimer& gate = m_LevelInfo.alertReportTimer;
            if (gate.IsRunning() && !gate.HasRunLongerThan(REPORT_GATE))
                break;
            if (m_pOwner)
                m_pOwner->NotifyAI(AI_NOTIFY_ALERT_CALL, brain->GetAlertGroup(), 0);
            gate.Start();
        } else if (param == TASK_INVESTIGATE_BODY) {
            AITimer& gate = m_LevelInfo.bodyReportTimer;
            // Body reports have a gate of their own and do not hold back alert calls. A brain that
            // is not alarmed leaves without starting it, so the next report can still pass.
            if ((gate.IsRunning() && !gate.HasRunLongerThan(REPORT_GATE)) || !brain->IsAlarmed())
                break;
            if (m_pOwner)
                m_pOwner->NotifyAI(AI_NOTIFY_INVESTIGATE_BODY, actor, 0);
            gate.Start();
        }
        break;
    }
    case AI_EVENT_ALERT_CALL_STARTED: {
        auto* brain = reinterpret_cast<AIActor*>(actor);
        AITimer& gate = m_LevelInfo.alertReportTimer;
        if (!brain || (gate.IsRunning() && !gate.HasRunLongerThan(REPORT_GATE)))
            break;
        // The group and its timer are set only past the gate, so a dropped call leaves those of
        // the last accepted call in place.
        m_LevelInfo.alertCallGroup = brain->GetAlertGroup();
        m_LevelInfo.alertCallTimer.Start();
        if (m_pOwner)
            m_pOwner->NotifyAI(AI_NOTIFY_ALERT_CALL, m_LevelInfo.alertCallGroup, 0);
        gate.Start();
        break;
    }
    default:
        break;
    }
    // The result is 0 for every type, unknown ones included, so it tells the caller nothing.
    return 0;
}

// ---------------------------------------------------------------------------
// Alerts

void AIManager::CallAlert(int32_t group, int32_t value)
{
    // This only asks for an alert by firing action handlers and does not mark the group itself.
    // IsGroup comes first because it guards the array index.
    if (!IsGroup(group) || m_abLocalAlert[group] || (m_dwFlags & AI_FLAG_ALERTS_OFF) || !m_pOwner)
        return;
    if (Level* level = m_pOwner->GetLevel())
        level->FireActionHandlers(AI_ACTION_RAISE_ALERT, group, value);
    else
        m_pOwner->FireActionHandlers(AI_ACTION_RAISE_ALERT, group);
}

void AIManager::DisableAlert(bool disable)
{
    if (!disable) {
        m_dwFlags &= ~AI_FLAG_ALERTS_OFF;
        return;
    }
    // The flag is set before the alerts are ended, so CallAlert already refuses new ones
    // meanwhile. Clearing it later brings none of the ended alerts back.
    m_dwFlags |= AI_FLAG_ALERTS_OFF;
    for (int32_t group = 0; group < AI_ALERT_GROUPS; ++group) {
        if (m_abLocalAlert[group])
            SetLocalAlert(group, false, 0.0f);
    }
    if (IsGlobalAlert())
        HandleEvent(AI_EVENT_GLOBAL_ALERT, 0, 0);
}

bool AIManager::IsLocalAlertExpired(int32_t group) const
{
    if (!IsGroup(group))
        return true;
    // A timer that is not running counts as expired, as does a number that is no group.
    const AITimer& timer = m_LevelInfo.groupAlertTimers[group];
    return !timer.IsRunning() || timer.HasRunLongerThan(m_LevelInfo.groupAlertDurations[group]);
}

void AIManager::SuppressCombatSounds(bool on, const float* duration)
{
    if (on) {
        // A missing duration is passed on as -1, the same value that is stored when suppression is
        // switched off.
        SuppressCombatSounds(duration ? *duration : -1.0f);
        return;
    }
    m_dwFlags &= ~AI_FLAG_COMBAT_SOUNDS_SUPPRESSED;
    m_LevelInfo.soundSuppressionTimer.Stop();
    m_LevelInfo.suppressionDuration = -1.0f;
}

// ---------------------------------------------------------------------------
// Notifications

void AIManager::NotifyStopMove(AIActor* brain)
{
    BaseEntity* actor = brain ? brain->GetGameEntity() : nullptr;
    // The actor goes out as his unique id, with the brain as the second value, whereas
    // NotifySeePlayer sends the actor's pointer.
    if (m_pOwner && actor)
        m_pOwner->NotifyAI(AI_NOTIFY_STOP_MOVE, static_cast<intptr_t>(actor->GetUniqueId()),
                           reinterpret_cast<intptr_t>(brain));
}

void AIManager::NotifySeePlayer(BaseEntity* actor)
{
    if (m_pOwner)
        m_pOwner->NotifyAI(AI_NOTIFY_SEE_PLAYER, reinterpret_cast<intptr_t>(actor), 0);
}

void AIManager::NotifyLevel(BaseEntity* actor, intptr_t value)
{
    if (m_pOwner)
        m_pOwner->NotifyAI(AI_NOTIFY_BODY_INFO, reinterpret_cast<intptr_t>(actor), value);
}

void AIManager::NotifyFollowWait(BaseEntity* actor)
{
    if (m_pOwner)
        m_pOwner->NotifyAI(AI_NOTIFY_FOLLOW_WAIT, reinterpret_cast<intptr_t>(actor), 0);
}

void AIManager::NotifySeeCustomObject(void* entity, intptr_t identifier)
{
    if (m_pOwner)
        m_pOwner->NotifyAI(AI_NOTIFY_SEE_CUSTOM_OBJECT, reinterpret_cast<intptr_t>(entity), identifier);
}

void AIManager::NotifyVisitedBody(AIActor* brain, BaseEntity* body, bool accident)
{
    if (!(m_dwFlags & AI_FLAG_NOTIFY_VISITED_BODY) || !m_pOwner || !brain || !body)
        return;
    // The script gets the brain as a handle from ScriptHandles but the body as a plain pointer.
    const ScriptCallValue args[3] = {ScriptCallValue::Pointer(ScriptHandles::HandleOf(SCRIPT_HANDLE_NPC, brain)),
                                     ScriptCallValue::Pointer(body), ScriptCallValue::Boolean(accident)};
    m_pOwner->CallLevelFunction("OnNotifyVisitedBody", args, 3);
}

void AIManager::AddVisitedBody(BaseEntity* body, bool accident)
{
    std::vector<BaseEntity*>& visited = m_LevelInfo.visitedBodies;
    // The insertion point keeps the list sorted, which IsBodyVisited and ForgetBody rely on.
    auto at = std::lower_bound(visited.begin(), visited.end(), body, std::less<BaseEntity*>());
    if (at != visited.end() && *at == body)
        return;
    visited.insert(at, body);
    // Only the first visit can count. A body first added as an accident stays uncounted, even if
    // it is added again later without that flag.
    if (!accident)
        AddStatistic(AI_STAT_INVESTIGATED_BODIES, 1);
}

bool AIManager::IsBodyVisited(BaseEntity* body) const
{
    return std::binary_search(m_LevelInfo.visitedBodies.begin(), m_LevelInfo.visitedBodies.end(), body,
                              std::less<BaseEntity*>());
}

void AIManager::RegisterClosedDoor(void* door, bool closed)
{
    std::vector<void*>& doors = m_LevelInfo.closedDoors;
    auto at = std::lower_bound(doors.begin(), doors.end(), door, std::less<void*>());
    // Repeated calls with the same state change nothing, so a door is listed once at most.
    const bool listed = at != doors.end() && *at == door;
    if (closed && !listed)
        doors.insert(at, door);
    else if (!closed && listed)
        doors.erase(at);
}

bool AIManager::IsDoorClosed(void* door) const
{
    return std::binary_search(m_LevelInfo.closedDoors.begin(), m_LevelInfo.closedDoors.end(), door,
                              std::less<void*>());
}

void AIManager::GetStatistics(int32_t* out) const
{
    const int32_t* counters = m_LevelInfo.statistics;
    // The caller's array needs at least seven entries: 1 to 6 are written and entry 0 is left as
    // it was.
    out[1] = counters[AI_STAT_ALERTS];
    out[2] = counters[AI_STAT_INVESTIGATED_BODIES];
    out[3] = counters[AI_STAT_SEND_PLAYER_FORM];
    out[4] = counters[AI_STAT_DETECT_SABOTEUR];
    out[5] = counters[AI_STAT_DECAMOUFLAGE];
    out[6] = counters[AI_STAT_CHANGE_FORM];
}

}  // namespace Vask
