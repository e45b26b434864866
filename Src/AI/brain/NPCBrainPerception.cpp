// The NPC brain digests what its senses and the game wrote into its event
// list: the sound it reacts to, the player coming into view and being
// recognised, dangers, hits, bullets and thrown things; from what it knows
// it computes the condition word its decision graph reads and the alert
// it remembers.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIMath.h"
#include "AI/perception/AIMemory.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/ActorProperties.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/NavigateService.h"
#include "AI/tactics/TacticalService.h"
#include "AI/brain/Task.h"
#include "AI/framework/ZoneManager.h"
#include "Core/Random.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/BaseEntity.h"
#include "Game/items/Items.h"
#include "Game/vehicles/Vehicle.h"
#include "Script/ScriptHost.h"
#include "World/Node.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vask {

namespace {

constexpr uint32_t AI_FLAG_NOTIFY_SEE_CUSTOM_ACTOR = 0x400;  // "notify_see_custom_actor" on
constexpr float HEARING_HOLD_SECONDS = 2.0f;
constexpr float DYNAMIC_ALERT_SECONDS = 5.0f;
// Dangerous things: a knife flies above this flat speed and is seen this far
// ahead; a smoke grenade flies from this speed on; a knife this near, a
// grenade (from its throw) this near alarm; one this near the player and
// this near the NPC tells the NPC where the player is.
constexpr float KNIFE_FLIGHT_SPEED = 1.0f;
constexpr float KNIFE_FLIGHT_AHEAD = 5.0f;
constexpr float SMOKE_FLIGHT_SPEED = 2.0f;
constexpr float KNIFE_NEAR = 50.0f;
constexpr float GRENADE_NEAR = 250.0f;
constexpr float DANGER_BY_PLAYER = 30.0f;
constexpr float DANGER_BY_PLAYER_NPC = 50.0f;
constexpr float WATCH_CHECK_SECONDS = 2.0f;
constexpr float WATCH_CANDIDATE_AGE = 20.0f;
constexpr int32_t SEE_SOURCE_FLAGS = 14;
constexpr int32_t TACTICAL_EVENT_DANGER = 0;
constexpr int32_t VOICE_GRENADE = 0;
constexpr int32_t VOICE_HIT_BULLET = 23;
constexpr int32_t VOICE_ATTACKED = 30;
constexpr int32_t VOICE_STONE = 43;
// A vehicle endangers those ahead of it from this speed on; a horn counts
// as this speed at least; the danger box is this much wider each side.
constexpr float VEHICLE_DANGER_SPEED = 5.0f;
constexpr float VEHICLE_HORN_SPEED = 100.0f;
constexpr float VEHICLE_DANGER_SIDE = 5.0f;
// The top task takes the player's vehicle as it comes (the protective
// manoeuvre).
constexpr int32_t TASK_FLAG_VEHICLE_ALLOWED = 0x40;

const SoundAttentionCondition* HeardSoundSettings(int32_t type)
{
    return GetActorSettings().GetSound(type);
}

float SoundLoudness(const PerceptionEvent& event)
{
    float loudness = 0.0f;
    std::memcpy(&loudness, &event.word2, sizeof(loudness));
    return loudness;
}

bool IsLowHit(uint32_t part)
{
    static constexpr char LOW_PARTS[7][5] = {"PLVS", "LHIP", "RHIP", "LCLF", "RCLF", "LFOT", "RFOT"};
    for (const char* name : LOW_PARTS) {
        const uint32_t code = static_cast<uint32_t>(name[0]) << 24 | static_cast<uint32_t>(name[1]) << 16 |
                              static_cast<uint32_t>(name[2]) << 8 | static_cast<uint32_t>(name[3]);
        if (code == part)
            return true;
    }
    return false;
}

uint32_t MaskOfTemplate(const AIActorProperties* p)
{
    return p ? p->mask : 1u;
}

AIMemoryRecord MemoryRecordAt(int32_t type, const Vec3& position, float lifetime)
{
    AIMemoryRecord record(type);
    record.position = position;
    record.lifetime = lifetime;
    return record;
}

}  // namespace

float NPCBrain::DistanceTo(const Vec3& point) const
{
    return LevelDistance(point, BaseNPC::GetPosition());
}

void NPCBrain::QueueAIMessage(int32_t type, const AIMessage& message)
{
    PerceptionEvent event;
    event.position = message.position;
    switch (type) {
    case AI_MESSAGE_STRUCK_BY_WEAPON:
        event.kind = SENSE_DANGER_OBJECT;
        event.code = message.value;
        event.object = message.word2;
        break;
    case AI_MESSAGE_HIT:
        event.kind = SENSE_HIT;
        event.word3 = static_cast<uint32_t>(message.word4);
        break;
    case AI_MESSAGE_BULLET:
        event.kind = SENSE_BULLET;
        break;
    case AI_MESSAGE_ALERT:
        event.kind = SENSE_ALERT_STATUS;
        event.code = message.value;
        break;
    case AI_MESSAGE_ANCHOR_NEAR:
    case AI_MESSAGE_ANCHOR_GONE:
        event.kind = type == AI_MESSAGE_ANCHOR_NEAR ? SENSE_ANCHOR_NOTICE : SENSE_ANCHOR_RELEASED;
        event.word1 = reinterpret_cast<intptr_t>(message.word2);
        break;
    case AI_MESSAGE_AREA_NOTICE:
        event.kind = SENSE_AREA_NOTICE;
        event.code = message.value;
        break;
    case AI_MESSAGE_STRUCK_BY_ITEM:
        event.kind = SENSE_THROWN_THING;
        event.object = message.word2;
        break;
    case AI_MESSAGE_BLOW:
        event.kind = SENSE_ATTACKED;
        event.code = message.value;
        break;
    default:
        return;
    }
    AddPerception(event);
}

// ---- the processing ----------------------------------------------------------

void NPCBrain::ProcessPerception()
{
    m_EnemyInfo.ClearInView();
    m_Attention.Reduce();
    const PerceptionEvent* best = nullptr;
    float bestDistance = 0.0f;
    bool dangerEvent = false;
    m_Senses.soundThisTick = false;
    for (int32_t i = 0; i < m_Perception.Count(); ++i) {
        const PerceptionEvent& e = m_Perception[i];
        switch (e.kind) {
        case SENSE_SEE_BODY:
            OnSeeBody(static_cast<BaseEntity*>(e.object));
            break;
        case SENSE_SEE_PLAYER:
            OnSeePlayer();
            break;
        case SENSE_DANGER_OBJECT:
            dangerEvent = true;
            OnDangerObject(e.code, e.object, e.position);
            break;
        case SENSE_SOUND: {
            // Only the twelve sound types react; the nearer of two equals.
            const SoundAttentionCondition* sound = HeardSoundSettings(e.code);
            if (!sound)
                break;
            m_Senses.soundThisTick = true;
            const SoundAttentionCondition* held = best ? HeardSoundSettings(best->code) : nullptr;
            const float d = DistanceTo(e.position);
            if (!best || sound->priority > held->priority || (sound->priority == held->priority && d < bestDistance)) {
                best = &e;
                bestDistance = d;
            }
            break;
        }
        case SENSE_HIT:
            OnHit(e.position, e.word3);
            break;
        case SENSE_BULLET:
            OnBullet(e.position);
            break;
        case SENSE_ALERT_STATUS:
            if (!m_pMemory->Count(TYPE_ALERT))
                m_dwBrainFlags |= BRAIN_NOTIFY_TACTICS;
            if (e.code == 1 || e.code == -1) {
                m_dwBrainFlags |= BRAIN_ALERT_RAISED;
                if (Task* top = GetTopTask())
                    top->OnAlert();
                m_pMemory->SetAlert(0x80);
                m_AlertTimer.Stop();
            } else {
                m_dwBrainFlags &= ~BRAIN_ALERT_RAISED;
                m_pMemory->ClearAlert();
            }
            break;
        case SENSE_ANCHOR_NOTICE:
            if (Task* top = GetTopTask())
                top->OnNoticeAnchorPoint(reinterpret_cast<void*>(e.word1));
            break;
        case SENSE_ANCHOR_RELEASED:
            if (Task* top = GetTopTask())
                top->OnAnchorPointReleased(reinterpret_cast<void*>(e.word1));
            break;
        case SENSE_AREA_NOTICE:
            // Only a notice about the area where the present path move
            // started reaches the task; no path move, no notice.
            if (e.code != -1 && e.code == GetPathStartArea())
                if (Task* top = GetTopTask())
                    top->OnMoveNotice();
            break;
        case SENSE_THROWN_THING:
            OnThrownThing(e.object, e.position);
            break;
        case SENSE_CUSTOM_ACTOR:
            OnSeeCustomActor(e.object);
            break;
        case SENSE_SIGHT_POINT:
            if (AIEntity::m_pManager)
                AIEntity::m_pManager->NotifySeeCustomObject(e.object, e.code);
            break;
        case SENSE_ATTACKED: {
            const AIPlayerModel* player = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
            if (player) {
                const Vec3 at = player->GetPosition();
                Vec3 toward = at - BaseNPC::GetPosition();
                toward = NormalizedOr(toward, Vec3{0.0f, 0.0f, 0.0f}, 1e-6f);
                SetDanger(toward, at, 1);
                m_Bodies.danger.position = at;
            }
            SetAttention(e.code != 0 ? ATTENTION_ALARM : ATTENTION_GUARDER, SOURCE_COMBAT_ACTION);
            m_EnemyInfo.SetKnowPosition(false);
            PlayVoice(VOICE_ATTACKED);
            break;
        }
        default:
            // Unknown kinds are skipped.
            break;
        }
    }
    DangerPointFromRecent(dangerEvent);
    ReactToSight();
    if (best)
        ReactToSound(*best);
    const AIMemoryRecord* sound = m_pMemory->GetLast(TYPE_INFO_SOUND);
    if (m_Senses.hearingFlags & HEARD_SOUND) {
        const SoundAttentionCondition* held = HeardSoundSettings(m_Senses.hearingType);
        if (held && held->useThreat)
            m_pThreats->SetThreat(THREAT_SOUND, 1.0f, true);
    }
    if (!sound || sound->GetAge() > HEARING_HOLD_SECONDS)
        m_Senses.hearingFlags = 0;
    m_Perception.Clear();
}

void NPCBrain::DangerPointFromRecent(bool dangerEvent)
{
    if (!m_Senses.dangerObject && !dangerEvent)
        return;
    m_Senses.dangerObject = nullptr;
    // Grenade over knife over body over smoke.
    int32_t chosen = -1;
    if (m_Senses.recentMask & 0x4)
        chosen = 2;
    if (m_Senses.recentMask & 0x1)
        chosen = 0;
    if ((m_Senses.recentMask & 0x2) && !(m_Senses.recentMask & 0x1))
        chosen = 1;
    if ((m_Senses.recentMask & 0x8) && !(m_Senses.recentMask & 0x7))
        chosen = 3;
    if (chosen < 0 || !m_Senses.recentObjects[chosen])
        return;
    auto* entity = static_cast<BaseEntity*>(m_Senses.recentObjects[chosen]);
    if (entity->GetNode())
        m_Senses.dangerPoint = entity->GetNode()->GetWorldPosition();
    m_Senses.dangerObject = entity;
}

void NPCBrain::OnSeePlayer()
{
    if (!(AIManager::GetDebugFlags() & AI_DEBUG_INVISIBLE))
        m_EnemyInfo.SetInView();
    const AIPlayerModel* player = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
    const Task* top = GetTopTask();
    if (player && player->GetVehicle() && !(top && (top->GetTaskFlags() & TASK_FLAG_VEHICLE_ALLOWED)) &&
        !m_pMemory->Count(TYPE_DYNAMIC_ALERT) && IsInVehicleDanger(false)) {
        Tactics().QueueActorEvent(this, TACTICAL_EVENT_DANGER);
        m_pMemory->SetDynamicAlert(DYNAMIC_ALERT_SECONDS);
    }
}

bool NPCBrain::IsInVehicleDanger(bool horn) const
{
    if (GetRoomId() != -1)
        return false;
    const AIPlayerModel* player = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
    auto* vehicle = player ? dynamic_cast<Vehicle*>(player->GetVehicle()) : nullptr;
    if (!vehicle)
        return false;
    const ModelNode& node = vehicle->GetModelNode();
    const Matrix& frame = node.GetWorldMatrix();
    Vec3 velocity = vehicle->GetPhysics().GetLinearVelocity();
    float speed = velocity.Length();
    if (!horn && speed < VEHICLE_DANGER_SPEED)
        return false;
    if (horn && speed < VEHICLE_HORN_SPEED) {
        velocity = Normalized(frame.GetRow(2)) * VEHICLE_HORN_SPEED;
        speed = VEHICLE_HORN_SPEED;
    }
    if (speed <= 0.0f)
        return false;
    // The box ahead: the vehicle's box doubled, widened by 5 and lengthened
    // by three seconds of travel, turned like the vehicle; with the horn
    // the same box behind it counts too.
    const float reach = 3.0f * speed;
    const BoundingBox& local = node.m_LocalBounds;
    const Vec3 half = (local.max - local.min) * 0.5f;
    const Vec3 centre = frame.TransformPoint((local.min + local.max) * 0.5f);
    const Vec3 along = velocity * (1.0f / speed);
    const Vec3 axes[3] = {Normalized(frame.GetRow(0)), Normalized(frame.GetRow(1)), Normalized(frame.GetRow(2))};
    // The axis of travel is the vehicle's axis nearest to its velocity;
    // the box widens along the other ground axis.
    int travel = 0;
    for (int i = 1; i < 3; ++i)
        if (std::fabs(axes[i].Dot(along)) > std::fabs(axes[travel].Dot(along)))
            travel = i;
    float extent[3];
    for (int i = 0; i < 3; ++i)
        extent[i] = half[i] * 2.0f + (i == travel ? reach : (i == 1 ? 0.0f : VEHICLE_DANGER_SIDE));
    const Vec3 at = BaseNPC::GetPosition();
    auto inside = [&](const Vec3& boxCentre) {
        const Vec3 d = at - boxCentre;
        for (int i = 0; i < 3; ++i)
            if (std::fabs(d.Dot(axes[i])) > extent[i])
                return false;
        return true;
    };
    if (inside(centre + along * (reach * 0.5f)))
        return true;
    return horn && inside(centre - along * (reach * 0.5f));
}

void NPCBrain::OnDangerObject(int32_t code, void* object, const Vec3& position)
{
    auto* item = dynamic_cast<BaseItem*>(static_cast<BaseEntity*>(object));
    // A smoke grenade still in flight is nothing yet.
    if (code == AI_OBJECT_SMOKE_GRENADE && item && item->HasPhysics() && !item->GetPhysics().m_Body.IsDisabled() &&
        item->GetPhysicsVelocity().Length() >= SMOKE_FLIGHT_SPEED)
        return;
    const int32_t slot = code & 0xFFFF;
    // Only the four slots exist; another code sets none.
    if (slot < RECENT_DANGERS && slot != 2) {
        m_Senses.recentMask |= 1u << slot;
        m_Senses.recentTimers[slot].Start();
        m_Senses.recentObjects[slot] = object;
    }
    int32_t type = TYPE_INFO_GRENADE;
    float lifetime = -1.0f;
    if (code == AI_OBJECT_GRENADE || code == AI_OBJECT_KNIFE) {
        type = code == AI_OBJECT_GRENADE ? TYPE_INFO_GRENADE : TYPE_INFO_KNIFE;
        lifetime = 25.0f;
    } else if (code == AI_OBJECT_SMOKE_GRENADE) {
        type = TYPE_INFO_SMOKE;
        lifetime = 10.0f;
    }
    if (IsIgnored(object))
        return;
    AIMemoryRecord record = MemoryRecordAt(type, position, lifetime);
    record.object = static_cast<BaseEntity*>(object);
    const AIMemoryRecord* newestGrenade = m_pMemory->GetLast(TYPE_INFO_GRENADE);
    const bool freshGrenade = newestGrenade && newestGrenade->GetAge() <= 1.0f;
    m_pMemory->StoreOrUpdate(record);
    const bool dynamicAlert = m_pMemory->Count(TYPE_DYNAMIC_ALERT) > 0;
    const Vec3 at = object && static_cast<BaseEntity*>(object)->GetNode()
                        ? static_cast<BaseEntity*>(object)->GetNode()->GetWorldPosition()
                        : position;
    // A knife or a grenade that comes down by the player gives his place
    // away to an NPC near it.
    const AIPlayerModel* player = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
    const bool byPlayer = player && player->IsReady() && LevelDistance(at, player->GetPosition()) < DANGER_BY_PLAYER;
    if (code == AI_OBJECT_SMOKE_GRENADE) {
        m_Senses.dangerPoint = at;
        m_Senses.dangerObject = object;
        return;
    }
    if (code == AI_OBJECT_KNIFE) {
        if (!dynamicAlert)
            m_dwBrainFlags |= BRAIN_NOTIFY_TACTICS;
        const float d = DistanceTo(at);
        const Vec3 velocity = item ? item->GetPhysicsVelocity() : Vec3{0.0f, 0.0f, 0.0f};
        const float speed = HorizontalLength(velocity);
        if (speed > KNIFE_FLIGHT_SPEED) {
            // The way the knife flies next: does it come at the NPC?
            const Vec3 ahead = at + Vec3{velocity.x / speed, 0.0f, velocity.z / speed} * KNIFE_FLIGHT_AHEAD;
            const BoundingBox flight{{std::min(at.x, ahead.x), std::min(at.y, ahead.y), std::min(at.z, ahead.z)},
                                     {std::max(at.x, ahead.x), std::max(at.y, ahead.y), std::max(at.z, ahead.z)}};
            BoundingBox body{};
            if (GetCharacter() && GetCharacter()->GetWorldBounds(body) && BoxesTouch(flight, body)) {
                SetAttention(ATTENTION_ALARM, SOURCE_COMBAT_ACTION);
                UpdateAlert();
                m_pMemory->SetDynamicAlert(DYNAMIC_ALERT_SECONDS);
            } else if (d < KNIFE_NEAR) {
                SetAttention(ATTENTION_ALARM, SOURCE_COMBAT_ACTION);
                UpdateAlert();
            }
        }
        if (byPlayer && d < DANGER_BY_PLAYER_NPC)
            m_EnemyInfo.SetKnowPosition(false);
        return;
    }
    SetAttention(ATTENTION_ALARM, SOURCE_UNKNOWN);
    if (!dynamicAlert && !freshGrenade)
        m_dwBrainFlags |= BRAIN_NOTIFY_TACTICS;
    // The danger is reckoned from where the grenade was thrown when that is
    // known.
    const auto* weapon = dynamic_cast<const BaseCombatWeapon*>(item);
    const float d = DistanceTo(weapon && weapon->m_bHasThrowPosition ? weapon->m_vThrowPosition : at);
    if (d < GRENADE_NEAR) {
        if (!dynamicAlert) {
            PlayVoice(VOICE_GRENADE);
            Tactics().QueueActorEvent(this, TACTICAL_EVENT_DANGER);
        }
        UpdateAlert();
        m_pMemory->SetDynamicAlert(DYNAMIC_ALERT_SECONDS);
        if (byPlayer && d < DANGER_BY_PLAYER_NPC)
            m_EnemyInfo.SetKnowPosition(false);
    }
}

void NPCBrain::OnHit(const Vec3& direction, uint32_t bodyPart)
{
    const AIPlayerModel* player = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
    const Vec3 position = BaseNPC::GetPosition();
    m_Senses.dangerPoint = player && DistanceTo(player->GetPosition()) < 150.0f ? player->GetPosition()
                                                                           : position - direction * 150.0f;
    // Flag 1: struck while the player carries this NPC.
    const bool carried = m_pActor && GetPlayerCarriedBody() == m_pActor;
    SetDanger(direction, m_Senses.dangerPoint, carried ? 1 : 0);
    SetAttention(ATTENTION_ALARM, SOURCE_COMBAT_ACTION);
    if (!m_pMemory->Count(TYPE_INFO_RECIEVE_DEMAGE))
        m_dwBrainFlags |= BRAIN_NOTIFY_TACTICS;
    const bool low = IsLowHit(bodyPart);
    AIMemoryRecord record = MemoryRecordAt(TYPE_INFO_RECIEVE_DEMAGE, position, 20.0f);
    record.data = low ? 0x3 : 0x1;
    m_pMemory->StoreOrUpdate(record);
    UpdateWatchPoint(true);
    UpdateAlert();
    const ActorSettings& settings = GetActorSettings();
    float p = (m_EnemyInfo.GetFlags() & EI_KNOW_POSITION) ? settings.hitDefendBulletProbabilityKnowPos
                                                         : settings.hitDefendBulletProbability;
    if (low)
        p *= 2.5f;
    if (p > RandomUnit() && !m_Tasks.IsEmpty() && m_Tasks.GetTop().type != TASK_HIT_DEFEND)
        RunHitDefendTask();
}

void NPCBrain::OnBullet(const Vec3& position)
{
    const bool quiet = !m_pMemory->HasUnexecuted(TYPE_INFO_BULLET_EFFECT) &&
                       !m_pMemory->HasUnexecuted(TYPE_INFO_RECIEVE_DEMAGE);
    if (!m_pMemory->HasUnexecuted(TYPE_INFO_BULLET_EFFECT))
        m_dwBrainFlags |= BRAIN_NOTIFY_TACTICS;
    SetAttention(ATTENTION_ALARM, SOURCE_COMBAT_ACTION);
    if (quiet) {
        const AIPlayerModel* player = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
        Vec3 toward = player ? player->GetPosition() - BaseNPC::GetPosition() : Vec3{0.0f, 0.0f, 0.0f};
        toward = NormalizedOr(toward, Vec3{0.0f, 0.0f, 0.0f}, 1e-6f);
        SetDanger(toward, BaseNPC::GetPosition(), 0);
        m_Senses.dangerPoint = BaseNPC::GetPosition();
        UpdateWatchPoint(true);
        PlayVoice(VOICE_HIT_BULLET);
    }
    m_pMemory->Replace(TYPE_INFO_BULLET_EFFECT, MemoryRecordAt(TYPE_INFO_BULLET_EFFECT, position, 4.0f));
}

void NPCBrain::OnSeeCustomActor(void* actor)
{
    AIManager* manager = AIEntity::m_pManager;
    auto* entity = static_cast<BaseEntity*>(actor);
    const bool known = m_pMemory->Contains(TYPE_INFO_WATCH_ACTOR, entity, false);
    AIMemoryRecord record(TYPE_INFO_WATCH_ACTOR);
    record.object = entity;
    record.lifetime = 1.0f;
    if (entity && entity->GetNode())
        record.position = entity->GetNode()->GetWorldPosition();
    m_pMemory->StoreOrUpdate(record);
    AddCustomSeen(entity);
    if (manager && (manager->GetFlags() & AI_FLAG_DECAMOUFLAGE_WATCH_ACTOR) && m_pProperties &&
        m_pProperties->Has(AP_PLAYER_IS_ENEMY))
        SetAttention(ATTENTION_ALARM, SOURCE_ENEMY_INFO);
    if (!known && manager && (manager->GetFlags() & AI_FLAG_NOTIFY_SEE_CUSTOM_ACTOR))
        if (AILevelHost* host = manager->GetOwner()) {
            void* self = m_pActor ? static_cast<void*>(m_pActor) : static_cast<void*>(static_cast<AIActor*>(this));
            const ScriptCallValue args[2] = {ScriptCallValue::Pointer(self), ScriptCallValue::Pointer(actor)};
            host->CallLevelFunction("OnSeeCustomActor", args, 2);
        }
}

void NPCBrain::OnThrownThing(void* thing, const Vec3& position)
{
    const uint32_t known = m_EnemyInfo.GetFlags() & EI_KNOW_POSITION;
    if (!(m_dwModeFlags & MODE_FORBID_STONE_ATTENTION) && !known && 0.1f > RandomUnit() &&
        GetAttention() <= ATTENTION_GUARDER)
        SetAttention(ATTENTION_GUARDER, SOURCE_STRANGE_SOUND);
    const AIMemoryRecord* newest = m_pMemory->GetLast(TYPE_INFO_ITEM_COLLIDE);
    AIMemoryRecord record = MemoryRecordAt(TYPE_INFO_ITEM_COLLIDE, position, 5.0f);
    record.data = newest ? newest->data + 1 : 0;
    m_pMemory->Replace(TYPE_INFO_ITEM_COLLIDE, record);
    if ((m_dwModeFlags & MODE_NO_STONE_REACTION) || (m_dwBrainFlags & F_IS_SLEEPING) || m_Tasks.IsEmpty())
        return;
    const int32_t top = m_Tasks.GetTop().type;
    if (top == TASK_SMART_FIGHT || top == TASK_SCRIPT_NEUTRAL || top == TASK_SCRIPT_DEFAULT || top == TASK_CALL_ALERT)
        return;
    auto* entity = static_cast<BaseEntity*>(thing);
    const Vec3 at = entity && entity->GetNode() ? entity->GetNode()->GetWorldPosition() : position;
    if (GetAttention() != ATTENTION_RELAX || Distance(at, GetEyePosition()) >= 4.0f || !m_Senses.DefendPauseOver())
        return;
    if (top != TASK_HIT_DEFEND) {
        RunHitDefendTask();
        m_Senses.StartDefendPause();
        PlayVoice(VOICE_STONE);
    }
}

// ---- the sight reaction ------------------------------------------------------

void NPCBrain::ReactToSight()
{
    const ActorSettings& settings = GetActorSettings();
    const float t = GetReactionTime();
    // A reaction time of 0 recognises at once.
    auto share = [t](float seconds) { return t > 0.0f ? std::min(1.0f, seconds / t) : 1.0f; };
    float credit = 0.0f;
    if (m_Senses.creditTimer.IsRunning()) {
        credit = m_Senses.seeCredit - m_Senses.creditTimer.Elapsed();
        if (credit < 0.0f) {
            m_Senses.creditTimer.Stop();
            credit = 0.0f;
        }
    }
    uint32_t flags = m_EnemyInfo.GetFlags();
    const bool inView = (flags & EI_IN_VIEW) != 0;
    if (!inView && !(flags & EI_MISSED) && !m_Senses.seeReacting && credit > 0.0f)
        m_pThreats->SetThreat(THREAT_VISION, share(credit), false);
    if (!m_Senses.seeDone && !m_Senses.seeReacting && inView && !(flags & EI_SEE)) {
        m_Senses.missing = false;
        m_Senses.seeReacting = true;
        m_Senses.seeDone = true;
        m_Senses.creditTimer.Stop();
        m_Senses.seeTimer.Start();
        m_Senses.seeTimer.SetStamp(g_fAITime - credit);
    }
    if (m_Senses.seeReacting && !inView) {
        m_Senses.seeReacting = false;
        m_Senses.seeDone = false;
        m_Senses.seeCredit = m_Senses.seeTimer.Elapsed();
        m_Senses.creditTimer.Start();
    }
    if ((flags & EI_SEE) && !inView && !m_Senses.missing) {
        m_Senses.missing = true;
        m_Senses.seeReacting = false;
        m_Senses.seeDone = false;
        m_Senses.seeTimer.Start();
    }
    if (m_Senses.missing && inView)
        m_Senses.missing = false;
    const bool enemy = m_pProperties && m_pProperties->Has(AP_PLAYER_IS_ENEMY);
    const AIPlayerModel* player = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
    if (m_Senses.seeReacting) {
        const float e = m_Senses.seeTimer.Elapsed();
        m_pThreats->SetThreat(THREAT_VISION, share(e), false);
        const bool known = enemy && m_EnemyInfo.KnowPlayer();
        if (e > settings.guarderReactionCoeff * t && e <= t && !(m_dwModeFlags & MODE_FORBID_PARTIAL_SEE_ATTENTION) &&
            known)
            SetAttention(ATTENTION_GUARDER, SOURCE_STRANGE_OBJECT);
        if (known && !m_Senses.soundThisTick && player) {
            m_Senses.dangerPoint = player->GetPosition();
            m_pMemory->Replace(TYPE_INFO_STRANGE_OBJECT,
                               MemoryRecordAt(TYPE_INFO_STRANGE_OBJECT, player->GetPosition(), 5.0f));
        }
        if (e > t) {
            m_Senses.seeReacting = false;
            m_Senses.seeDone = true;
            m_Senses.missing = false;
            m_pThreats->SetThreat(THREAT_VISION, 1.0f, false);
            m_dwBrainFlags |= BRAIN_NOTIFY_TACTICS;
            if (known) {
                if (!m_pProperties->Has(AP_CANT_SETUP_ALARM_ATTENTION))
                    SetAttention(ATTENTION_ALARM, SOURCE_ENEMY_INFO);
                if (!(flags & (EI_SEE | EI_MISSED | EI_KNOW_POSITION)) && AIEntity::m_pManager)
                    AIEntity::m_pManager->AddStatistic(3, 1);
            }
            m_EnemyInfo.SetSee();
            m_EnemyInfo.SetKnowPosition(false);
            NotifyParts(EVENT_READY_TO_FIRE);
            if (Task* top = GetTopTask())
                top->OnSeeEnemy();
            if (AIEntity::m_pManager)
                AIEntity::m_pManager->NotifySeePlayer(m_pActor);
            UpdateAlert();
            UpdateWatchPoint(false);
        }
        return;
    }
    if (!m_Senses.missing)
        return;
    const float d = player ? DistanceTo(player->GetPosition()) : 0.0f;
    const float f = std::clamp((d - 100.0f) / 300.0f, 0.0f, 1.0f);
    const float t2 = ((1.0f - f) * 0.5f + 0.5f) * settings.missedReactionTime;
    const float since = m_Senses.seeTimer.Elapsed();
    m_pThreats->SetThreat(THREAT_VISION, t2 > 0.0f ? std::clamp(1.0f - since / t2, 0.0f, 1.0f) : 0.0f, false);
    if (since > t2) {
        m_Senses.seeReacting = false;
        m_Senses.seeDone = false;
        m_Senses.missing = false;
        m_EnemyInfo.SetMissed(false);
        m_Senses.seeTimer.Start();
        if (Task* top = GetTopTask())
            top->OnMissedEnemy();
    }
}

// ---- the sound reaction ------------------------------------------------------

void NPCBrain::ReactToSound(const PerceptionEvent& s)
{
    const SoundAttentionCondition* e = HeardSoundSettings(s.code);
    if (!e)
        return;
    const SoundAttentionCondition* held =
        (m_Senses.hearingFlags & HEARD_SOUND) ? HeardSoundSettings(m_Senses.hearingType) : nullptr;
    bool taken = !held || held->priority <= e->priority;
    const float loudness = SoundLoudness(s);
    const float d = DistanceTo(s.position);
    if (e->useThreat) {
        if (!e->canUseAlternativeThreat) {
            if (loudness < 1.0f) {
                m_pThreats->SetThreat(THREAT_SOUND, loudness, true);
                return;
            }
            m_pThreats->SetThreat(THREAT_SOUND, 1.0f, true);
        } else {
            const float c = m_pThreats->GetValue(THREAT_SOUND);
            const float r = std::clamp(d / 25.0f, 0.0f, 1.0f);
            const float base = 1.6666666f - r * 0.6666666f;
            const float k = std::min(1.0f, 1.0f / 0.2f);
            const float value = base * 0.6f * std::pow(loudness, 2.5f) * k + c;
            if (value < 1.0f) {
                m_pThreats->SetThreat(THREAT_SOUND, value, true);
                taken = false;
            } else {
                m_pThreats->SetThreat(THREAT_SOUND, 1.0f, true);
            }
        }
    }
    if (!taken)
        return;
    m_Senses.hearingPosition = s.position;
    m_Senses.hearingType = s.code;
    m_Senses.hearingTimer.Start();
    m_Senses.hearingFlags = HEARD_SOUND | (e->combat ? HEARD_COMBAT : 0u) | (e->noWonderSound ? HEARD_NO_WONDER : 0u) |
                       (e->hightPriority ? HEARD_HIGH_PRIORITY : 0u);
    m_Senses.dangerPoint = s.position;
    if (!(m_dwBrainFlags & F_IS_SLEEPING) &&
        m_pEye->CanSeePoint(s.position, SEE_SOURCE_FLAGS, nullptr, GetRoomId(), 1.0f))
        m_Senses.hearingFlags |= HEARD_SOURCE_SEEN;
    const AIPlayerModel* player = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
    const uint32_t rayOptions = player && player->GetVehicle() ? 0u : 1u;
    if (AIEntity::m_pManager && !AIEntity::m_pManager->TraceRay(s.position, GetEyePosition(), rayOptions))
        m_Senses.hearingFlags |= HEARD_RAY_FREE;
    const uint32_t enemy = m_EnemyInfo.GetFlags();
    if (s.code == SOUND_TYPE_PLAYER_MOVEMENT) {
        if (player && (enemy & EI_MISSED) && Distance(player->GetPosition(), m_EnemyInfo.GetLastPosition()) < 50.0f &&
            GetAttention() != ATTENTION_ALARM) {
            const AITimer& lost = m_EnemyInfo.GetMissTimer();
            const float missed = lost.IsRunning() ? lost.Elapsed() : 1000.0f;
            const bool told = (enemy & EI_MISSED_TOLD) != 0;
            if ((m_EnemyInfo.KnowPlayer() && missed < 30.0f) ||
                (!m_EnemyInfo.KnowPlayer() && ((missed < 25.0f && !told) || missed < 5.0f)))
                m_EnemyInfo.SetKnowPosition(false);
        }
        m_Senses.hearingFlags |= HEARD_PLAYER_MOVEMENT;
    }
    if (s.code == SOUND_TYPE_VEHICLE || s.code == SOUND_TYPE_HORN)
        m_Senses.hearingFlags |= HEARD_VEHICLE;
    const AIMemoryRecord* newest = m_pMemory->GetLast(TYPE_INFO_SOUND);
    if (!newest)
        m_dwBrainFlags |= BRAIN_NOTIFY_TACTICS;
    if (e->informPlayerPosition && (enemy & EI_MISSED) && !(enemy & (EI_KNOW_POSITION | EI_MISSED_TOLD)) && newest &&
        newest->data == s.code && newest->GetAge() < e->informPlayerPositionTime)
        m_EnemyInfo.SetKnowPosition(true);
    AIMemoryRecord record = MemoryRecordAt(TYPE_INFO_SOUND, s.position, e->combat ? 20.0f : 15.0f);
    record.data = s.code;
    record.extra = static_cast<int32_t>(s.word3);
    m_pMemory->StoreOrUpdate(record);

    const bool strange = !m_pProperties || !m_pProperties->Has(AP_NO_STRANGE_SOUND_ATTENTION);
    if ((strange || e->attention == ATTENTION_ALARM) && e->attention != ATTENTION_RELAX &&
        GetAttention() <= e->attention) {
        uint32_t facts = 0;
        facts |= m_EnemyInfo.KnowPlayer() ? 1u << SC_KNOW_PLAYER : 0u;
        facts |= (enemy & EI_KNOW_POSITION) ? 1u << SC_KNOW_PLAYER_POSITION : 0u;
        facts |= GetRoomId() != -1 ? 1u << SC_IN_ROOM : 0u;
        facts |= (m_dwBrainFlags & BRAIN_GUARD_ON_STRANGE_SOUND) ? 1u << SC_GUARD_ON_STRANGE_SOUND : 0u;
        facts |= (m_dwBrainFlags & BRAIN_DONT_GUARD_AT_INDOOR) ? 1u << SC_DONT_GUARD_AT_INDOOR : 0u;
        facts |= (m_Senses.hearingFlags & HEARD_SOURCE_SEEN) ? 1u << SC_SEE_SOUND_SOURCE : 0u;
        facts |= (m_Senses.hearingFlags & HEARD_RAY_FREE) ? 1u << SC_SOUND_RAYTRACED : 0u;
        facts |= m_pProperties && m_pProperties->Has(AP_SOUND_COND_CIVILIAN) ? 1u << SC_CIVILIAN : 0u;
        facts |= (m_dwBrainFlags & F_IS_SLEEPING) ? 1u << SC_SLIPPING : 0u;
        if (e->Matches(facts, d))
            SetAttention(e->attention, e->source);
    }
    if ((s.code == SOUND_TYPE_VEHICLE || s.code == SOUND_TYPE_HORN) && IsInVehicleDanger(s.code == SOUND_TYPE_HORN) &&
        !m_pMemory->Count(TYPE_DYNAMIC_ALERT)) {
        Tactics().QueueActorEvent(this, TACTICAL_EVENT_DANGER);
        m_pMemory->SetDynamicAlert(DYNAMIC_ALERT_SECONDS);
    }
    UpdateWatchPoint(true);
    UpdateAlert();
}

// ---- the watch point ---------------------------------------------------------

void NPCBrain::UpdateWatchPoint(bool force)
{
    if (!force) {
        if (m_Senses.watchCheckTimer.IsRunning() && !m_Senses.watchCheckTimer.HasRunLongerThan(WATCH_CHECK_SECONDS))
            return;
        m_Senses.watchCheckTimer.Start();
        if (GetAttention() != ATTENTION_ALARM && m_Senses.watchTimer.IsRunning()) {
            m_Senses.watchTimer.Stop();
            return;
        }
    }
    float bestScore = 0.0f;
    const Vec3* best = nullptr;
    Vec3 candidate;
    auto consider = [&](const Vec3& point, float age, float weight) {
        if (age < 0.0f || age >= WATCH_CANDIDATE_AGE)
            return false;
        const float score = (WATCH_CANDIDATE_AGE - age) / WATCH_CANDIDATE_AGE * weight;
        if (!best || score > bestScore) {
            bestScore = score;
            candidate = point;
            best = &candidate;
        }
        return true;
    };
    const AITimer& know = m_EnemyInfo.GetKnowTimer();
    const bool enemy = (m_EnemyInfo.GetFlags() & EI_KNOW_POSITION) && know.IsRunning() &&
                       consider(m_EnemyInfo.GetLastPosition(), know.Elapsed(), 1.0f);
    if (!enemy) {
        float age = 0.0f;
        if (const BaseEntity* body = m_pMemory->GetUninvestigatedBody(&age); body && body->GetNode())
            consider(body->GetNode()->GetWorldPosition(), age, 1.0f);
        if (const AIMemoryRecord* damage = m_pMemory->GetLast(TYPE_INFO_RECIEVE_DEMAGE))
            consider(damage->position, damage->GetAge(), 0.5f);
        if (const AIMemoryRecord* bullet = m_pMemory->GetLast(TYPE_INFO_BULLET_EFFECT))
            consider(bullet->position, bullet->GetAge(), 0.5f);
    }
    if (m_Bodies.hasDanger)
        consider(m_Bodies.danger.source, m_Bodies.danger.timer.Elapsed(), 0.8f);
    if (const AIMemoryRecord* seen = m_pMemory->GetLast(TYPE_INFO_BODY)) {
        const auto* dead = dynamic_cast<const NPCBrain*>(AIManager::BrainOf(reinterpret_cast<intptr_t>(seen->object)));
        if (dead && dead->m_Bodies.hasCorpseDanger && dead->IsBodyDangerous(this, 6, nullptr))
            consider(dead->m_Bodies.corpseDanger.source, dead->m_Bodies.corpseDanger.timer.Elapsed(), 1.0f);
    }
    if (best) {
        m_Senses.watchPoint = *best;
        m_Senses.watchTimer.Start();
    } else if (m_Senses.dangerObject && static_cast<BaseEntity*>(m_Senses.dangerObject)->GetNode()) {
        m_Senses.watchPoint = static_cast<BaseEntity*>(m_Senses.dangerObject)->GetNode()->GetWorldPosition();
        m_Senses.watchTimer.Start();
    } else {
        m_Senses.watchTimer.Stop();
    }
}

// ---- the alert ---------------------------------------------------------------

bool NPCBrain::GetAlertReason(int32_t* reason) const
{
    const AIManager* manager = AIEntity::m_pManager;
    const bool bodyAlert = !manager || !(manager->GetFlags() & 0x80);
    const uint32_t callMask = m_pProperties ? m_pProperties->deadBodyCallAlertMask : 1u;
    auto callsAlarm = [callMask](const NPCBrain* dead) {
        return !(dead->m_dwBrainFlags & F_ACCIDENT_BODY) && !(dead->m_dwModeFlags & 0x8) &&
               (MaskOfTemplate(dead->m_pProperties) & callMask);
    };
    if (bodyAlert && m_pMemory->HasUnexecuted(TYPE_INFO_INVESTIGATED_BODY)) {
        const AIMemoryRecord* newest = m_pMemory->GetLast(TYPE_INFO_INVESTIGATED_BODY);
        const auto* dead = newest ? dynamic_cast<const NPCBrain*>(
                                        AIManager::BrainOf(reinterpret_cast<intptr_t>(newest->object)))
                                  : nullptr;
        if (newest && (!dead || callsAlarm(dead))) {
            *reason = 1;
            return true;
        }
    }
    if (m_pMemory->Count(TYPE_INFO_GRENADE)) {
        *reason = 2;
        return true;
    }
    const bool always = bodyAlert && m_pProperties && m_pProperties->Has(AP_SEE_BODY_ALERT_ALWAYS);
    for (int32_t i = 0; i < m_pMemory->Count(TYPE_INFO_BODY); ++i) {
        const AIMemoryRecord& seen = m_pMemory->At(TYPE_INFO_BODY, i);
        const auto* dead = dynamic_cast<const NPCBrain*>(AIManager::BrainOf(reinterpret_cast<intptr_t>(seen.object)));
        if (dead && callsAlarm(dead) && (always || dead->IsBodyDangerous(this, 6, nullptr))) {
            *reason = 4;
            return true;
        }
    }
    if ((m_EnemyInfo.GetFlags() & EI_KNOW_POSITION) && m_EnemyInfo.KnowPlayer()) {
        *reason = 8;
        return true;
    }
    if (m_pMemory->HasUnexecuted(TYPE_INFO_RECIEVE_DEMAGE)) {
        *reason = 16;
        return true;
    }
    for (int32_t i = m_pMemory->Count(TYPE_INFO_SOUND) - 1; i >= 0; --i) {
        const AIMemoryRecord& sound = m_pMemory->At(TYPE_INFO_SOUND, i);
        const SoundAttentionCondition* e = HeardSoundSettings(sound.data);
        if (e && e->alertTrigger && !(static_cast<uint32_t>(sound.extra) & 0x10)) {
            *reason = 32;
            return true;
        }
    }
    return false;
}

void NPCBrain::UpdateAlert()
{
    int32_t reason = 0;
    if (!GetAlertReason(&reason))
        return;
    const bool had = m_pMemory->Count(TYPE_ALERT) > 0;
    if (had && (m_pMemory->GetAlertFlags() & reason))
        return;
    if (!had)
        if (Task* top = GetTopTask())
            top->OnAlert();
    m_pMemory->SetAlert(reason);
    if (!had)
        m_dwBrainFlags &= ~BRAIN_ALERT_RAISED;
    if (reason == 1 || reason == 4) {
        m_pMemory->MarkAllExecuted(TYPE_INFO_INVESTIGATED_BODY);
        m_pMemory->MarkAllExecuted(TYPE_INFO_BODY);
    }
}

void NPCBrain::UpdateGroupAlarm()
{
    AIManager* manager = AIEntity::m_pManager;
    if (!manager || !m_pMemory->Count(TYPE_ALERT))
        return;
    if (!manager->IsGlobalAlert()) {
        const bool blocked = manager->IsLocalAlert(m_iAlertGroup) || (manager->GetFlags() & AI_FLAG_ALERTS_OFF) ||
                             !(m_dwBrainFlags & F_TELEPATHIC_ALERT) || !(m_dwBrainFlags & F_CALL_GLOBAL_ALERT) ||
                             manager->IsGroupCallingAlert(m_iAlertGroup);
        if (!blocked && !m_AlertTimer.IsRunning()) {
            manager->HandleEvent(AI_EVENT_ALERT_CALL_STARTED,
                                 reinterpret_cast<intptr_t>(static_cast<AIActor*>(this)), 0);
            m_AlertTimer.Start();
        }
    }
    if (!m_AlertTimer.IsRunning())
        return;
    if (m_dwBrainFlags & BRAIN_ALERT_RAISED) {
        m_AlertTimer.Stop();
    } else if (m_AlertTimer.HasRunLongerThan(GetActorSettings().telepaticAlertTime)) {
        manager->CallAlert(m_iAlertGroup, 1);
        m_AlertTimer.Stop();
        m_dwBrainFlags |= BRAIN_ALERT_RAISED;
    }
}

bool NPCBrain::CanCallAlert() const
{
    const AIManager* manager = AIEntity::m_pManager;
    if (!(m_dwBrainFlags & F_CALL_GLOBAL_ALERT) || !manager || (manager->GetFlags() & AI_FLAG_ALERTS_OFF) ||
        manager->IsGlobalAlert() || manager->IsLocalAlert(m_iAlertGroup) || manager->IsGroupCallingAlert(m_iAlertGroup))
        return false;
    if (!m_pMemory->Count(TYPE_ALERT) || (m_dwBrainFlags & BRAIN_ALERT_RAISED))
        return false;
    const AnchorManager* anchors = const_cast<AIManager*>(manager)->GetAnchorManager();
    return !m_pAlertAnchor || !anchors || !anchors->IsAnchorMarked(static_cast<AIAnchorPoint*>(m_pAlertAnchor));
}

// ---- the condition word ------------------------------------------------------

bool NPCBrain::IsDangerousPlace()
{
    constexpr float FELLOW_FIRE_SECONDS = 5.0f;
    if (m_pProperties && m_pProperties->Has(AP_NEAR_SHOOT_DANGER_PLACE)) {
        if (const ActorTactics* tactics = Tactics().FindTactics(this))
            for (void* item : tactics->GetNeighbours()) {
                auto* fellow = dynamic_cast<const BaseCombatActor*>(static_cast<AIActor*>(item)->GetGameEntity());
                if (fellow && fellow->IsFiring() == 255) {
                    m_FellowFireTimer.Start();
                    break;
                }
            }
        if (m_FellowFireTimer.IsRunning()) {
            if (m_FellowFireTimer.Elapsed() > FELLOW_FIRE_SECONDS)
                m_FellowFireTimer.Stop();
            return true;
        }
    }
    return m_pMemory->HasUnexecuted(TYPE_INFO_RECIEVE_DEMAGE) || m_pMemory->HasUnexecuted(TYPE_INFO_BULLET_EFFECT);
}

void NPCBrain::UpdateState()
{
    m_Conditions.previous = m_Conditions.current;
    const uint32_t flags = m_EnemyInfo.GetFlags();
    const AIPlayerModel* player = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
    const bool alive = player && player->IsReady() && !player->IsDisabled();
    const float d = player ? DistanceTo(player->GetPosition()) : 1.0e30f;
    const uint32_t mask = m_pProperties ? m_pProperties->conditionsMask : 0xFFFFFFFFu;
    uint32_t c = 0;
    auto set = [&c](uint32_t bit, bool on) {
        if (on)
            c |= bit;
    };
    set(SEE_ENEMY, (flags & EI_SEE) && alive);
    BaseEntity* recentBody =
        (m_Senses.recentMask & (1u << 2)) ? static_cast<BaseEntity*>(m_Senses.recentObjects[2]) : nullptr;
    set(SEE_BODY, recentBody && !IsBodyVisited(recentBody));
    set(MISSED_ENEMY, (flags & EI_MISSED) != 0);
    set(CAN_SHOOT, TestState(TEST_ARMED));
    set(STRANGE_SOUND, (m_Senses.hearingFlags & HEARD_SOUND) && !(m_Senses.hearingFlags & HEARD_COMBAT));
    set(ON_SHOOT_DISTANCE, alive && m_pFiringRange->shootDistance > d);
    set(ON_DESTRUCTIVE_DISTANCE, alive && d < m_pFiringRange->destructiveDistance);
    set(KNOW_ENEMY_POSITION, (flags & EI_KNOW_POSITION) && alive);
    set(PLAYER_DECAMOUFLAGE, m_EnemyInfo.KnowPlayer());
    if (mask & DANGEROUS_PLACE)
        set(DANGEROUS_PLACE, IsDangerousPlace());
    if ((mask & PLAYER_ISNT_INTERESTING) && player) {
        NavigateService* navigation = AIEntity::m_pManager->GetNavigateService();
        set(PLAYER_ISNT_INTERESTING,
            navigation && navigation->GetDistance(player->GetPosition(), BaseNPC::GetPosition(), 1) > 600.0f);
    }
    if (recentBody) {
        const auto* dead = dynamic_cast<const NPCBrain*>(AIManager::BrainOf(reinterpret_cast<intptr_t>(recentBody)));
        set(BODY_IS_DANGEROUS, dead && dead->IsBodyDangerous(this, 6, nullptr));
    }
    set(DANGEROUS_SOUND, (m_Senses.hearingFlags & HEARD_SOUND) && (m_Senses.hearingFlags & HEARD_COMBAT));
    if (mask & CAN_CALL_ALERT)
        set(CAN_CALL_ALERT, CanCallAlert() && !(m_dwBrainFlags & F_TELEPATHIC_ALERT));
    set(DYNAMIC_ALERT, m_pMemory->Count(TYPE_DYNAMIC_ALERT) > 0);
    if (mask & AT_FIRE_POINT) {
        const Task* top = GetTopTask();
        set(AT_FIRE_POINT, top && top->IsEngagedWith(nullptr));
    }
    set(SOUND_SOURCE_RAYTRACED, (m_Senses.hearingFlags & HEARD_RAY_FREE) != 0);
    set(SEE_SOUND_SOURCE, (m_Senses.hearingFlags & HEARD_SOURCE_SEEN) != 0);
    set(PLAYER_MOVEMENT, (m_Senses.hearingFlags & (HEARD_PLAYER_MOVEMENT | HEARD_VEHICLE)) != 0);
    const bool wonder = !(m_dwBrainFlags & BRAIN_NO_MOVE_ON_WHISTLE) && !(m_Senses.hearingFlags & HEARD_NO_WONDER);
    set(SOUND_ISNT_INTERESTING, (m_Senses.hearingFlags & HEARD_SOUND) && !(m_Senses.hearingFlags & HEARD_COMBAT) && !wonder);
    set(AT_INDOOR, GetRoomId() != -1);
    set(IN_PLAYERS_ROOM, GetRoomId() != -1 && player && player->IsReady() && player->GetRoomWaypoint() == GetRoomId());
    float bodyAge = 0.0f;
    set(HAS_UNINVESTIGATED_BODY, m_pMemory->GetUninvestigatedBody(&bodyAge) && bodyAge < 30.0f);
    set(ATTENTION_RELAXED, GetAttention() == ATTENTION_RELAX);
    const float vision = m_pThreats->GetValue(THREAT_VISION);
    set(SEE_SOMETHING_STRANGE,
        m_pMemory->Count(TYPE_INFO_SMOKE) > 0 ||
            (m_EnemyInfo.KnowPlayer() && !(flags & EI_KNOW_POSITION) &&
             vision > GetActorSettings().investigateReactionCoeff && vision < 1.0f));
    set(MUST_BLOCK_PATH, m_iZoneReaction == REACTION_STOPMOVE || m_iZoneReaction == REACTION_STOPMOVE_DYNAMIC ||
                             (m_dwBrainFlags & BRAIN_NEAR_PLAYER) ||
                             ((m_dwBrainFlags & BRAIN_GUARD_ROOM) && (m_dwBrainFlags & BRAIN_PLAYER_IN_GUARD_AREA)));
    set(ATTENTION_ALARMED, GetAttention() == ATTENTION_ALARM);
    set(MISSED_INFO, (flags & EI_MISSED) && (flags & EI_MISSED_TOLD));
    set(WAS_AT_GUARD_ZONE, (flags & EI_GUARD_TERRITORY) != 0);
    set(CLOSE_TO_PLAYER, alive && d < GetActorSettings().closedDistance);
    set(HIGH_PRIORITY_SOUND, (m_Senses.hearingFlags & HEARD_HIGH_PRIORITY) != 0);
    m_Conditions.current = c;
    if (!m_Tasks.IsEmpty())
        m_afFuzzy[0] = std::max(0.0f, m_Tasks.GetTop().initTimer.Elapsed());
}

}  // namespace Vask
