// What an NPC makes of what its senses and the game wrote into its event
// list: the sound it reacts to, the player coming into view and being
// recognised, dangers, hits, bullets and thrown things, the point it
// watches.
#include "AI/brain/NPCReactions.h"

#include "AI/brain/NPCBrain.h"
#include "AI/brain/Task.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/ZoneManager.h"
#include "AI/navigation/NavigateService.h"
#include "AI/perception/AIMemory.h"
#include "AI/tactics/TacticalService.h"
#include "Core/Random.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/AIManagerBase.h"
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
// Once the last remembered sound is older than this, ProcessPerception drops the hearing flags,
// and with them the hold on the sound threat.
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
// The age at which an event's score in UpdateWatchPoint reaches zero.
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

// The loudness travels as the raw bits of a float in word2, so it is copied rather than converted:
// the bits 0x3F800000 give 1.0, where a cast would give 1065353216.
float SoundLoudness(const PerceptionEvent& event)
{
    float loudness = 0.0f;
    std::memcpy(&loudness, &event.word2, sizeof(loudness));
    return loudness;
}

// Packs each name with its first letter in the top byte, so "PLVS" becomes 0x504C5653. The part
// code has to be packed in the same order to match.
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

// Fills only what its callers share; object, data and extra are left to the record's constructor
// or to the caller.
AIMemoryRecord MemoryRecordAt(int32_t type, const Vec3& position, float lifetime)
{
    AIMemoryRecord record(type);
    record.position = position;
    record.lifetime = lifetime;
    return record;
}

}  // namespace

// Handles the events in list order, but only compares the sounds, so that one of them is reacted
// to per call. Sight and that sound are judged after the loop, when all events have left their
// marks.
void NPCReactions::ProcessPerception()
{
    // Cleared before the loop and set again only by OnSeePlayer, so "in view" means that this list
    // held a sighting. ReactToSight depends on this to notice that the player has gone out of
    // view.
    m_Brain.m_EnemyInfo.ClearInView();
    m_Brain.m_Attention.Reduce();
    const PerceptionEvent* best = nullptr;
    float bestDistance = 0.0f;
    bool dangerEvent = false;
    // ReactToSight reads this to leave the danger point to a sound of the same tick.
    m_Brain.m_Senses.soundThisTick = false;
    for (int32_t i = 0; i < m_Brain.m_Perception.Count(); ++i) {
        const PerceptionEvent& e = m_Brain.m_Perception[i];
        switch (e.kind) {
            case SENSE_SEE_BODY:
                m_Brain.m_BodyWatch.OnSeeBody(static_cast<BaseEntity*>(e.object));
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
                const SoundAttentionCondition* sound = GetActorSettings().GetSound(e.code);
                if (!sound)
                    break;
                m_Brain.m_Senses.soundThisTick = true;
                // Cannot be null while best is set, because only events with sound settings become
                // best; the comparison below relies on that.
                const SoundAttentionCondition* held = best ? GetActorSettings().GetSound(best->code) : nullptr;
                const float d = m_Brain.DistanceTo(e.position);
                // Priority 3 at distance 80 beats priority 2 at distance 10; between equal
                // priorities the one at 10 wins. At equal distance too, the earlier event stays.
                if (!best || sound->priority > held->priority ||
                    (sound->priority == held->priority && d < bestDistance)) {
                    // This points into the event list, so the list must not be cleared or changed
                    // before ReactToSound has used it.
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
                // Asked before SetAlert below, so the tactics are notified for the first alert and
                // not for a repeated one.
                if (!m_Brain.m_pMemory->Count(TYPE_ALERT))
                    m_Brain.m_dwBrainFlags |= BRAIN_NOTIFY_TACTICS;
                // Codes 1 and -1 raise the alert; every other code takes it back.
                if (e.code == 1 || e.code == -1) {
                    m_Brain.m_dwBrainFlags |= BRAIN_ALERT_RAISED;
                    if (Task* top = m_Brain.GetTopTask())
                        top->OnAlert();
                    m_Brain.m_pMemory->SetAlert(0x80);
                    m_Brain.m_Alarm.StopCall();
                } else {
                    m_Brain.m_dwBrainFlags &= ~BRAIN_ALERT_RAISED;
                    m_Brain.m_pMemory->ClearAlert();
                }
                break;
            case SENSE_ANCHOR_NOTICE:
                // For the two anchor events word1 holds the anchor's address itself, not an index.
                if (Task* top = m_Brain.GetTopTask())
                    top->OnNoticeAnchorPoint(reinterpret_cast<void*>(e.word1));
                break;
            case SENSE_ANCHOR_RELEASED:
                if (Task* top = m_Brain.GetTopTask())
                    top->OnAnchorPointReleased(reinterpret_cast<void*>(e.word1));
                break;
            case SENSE_AREA_NOTICE:
                // Only a notice about the area where the present path move
                // started reaches the task; no path move, no notice.
                if (e.code != -1 && e.code == m_Brain.GetPathStartArea())
                    if (Task* top = m_Brain.GetTopTask())
                        top->OnMoveNotice();
                break;
            case SENSE_THROWN_THING:
                OnThrownThing(e.object, e.position);
                break;
            case SENSE_CUSTOM_ACTOR:
                OnSeeCustomActor(e.object);
                break;
            case SENSE_SIGHT_POINT:
                if (m_Brain.GetManager())
                    m_Brain.GetManager()->NotifySeeCustomObject(e.object, e.code);
                break;
            case SENSE_ATTACKED: {
                const AIPlayerModel* player = m_Brain.GetManager() ? m_Brain.GetManager()->GetPlayerModel() : nullptr;
                if (player) {
                    const Vec3 at = player->GetPosition();
                    Vec3 toward = at - m_Brain.BaseNPC::GetPosition();
                    // Gives a unit vector from the NPC to the player, or the zero vector when both
                    // stand practically on one spot.
                    toward = NormalizedOr(toward, Vec3{0.0f, 0.0f, 0.0f}, 1e-6f);
                    m_Brain.m_BodyWatch.SetDanger(toward, at, 1);
                    // Written after SetDanger, so the player's position stands here whatever that
                    // call stored.
                    m_Brain.m_Bodies.danger.position = at;
                }
                // A nonzero code means full alarm, zero only the guarder level.
                m_Brain.SetAttention(e.code != 0 ? ATTENTION_ALARM : ATTENTION_GUARDER, SOURCE_COMBAT_ACTION);
                m_Brain.m_EnemyInfo.SetKnowPosition(false);
                m_Brain.PlayVoice(VOICE_ATTACKED);
                break;
            }
            default:
                // Unknown kinds are skipped.
                break;
        }
    }
    // The order of these three steps ranks the writers of the danger point: the recent object
    // first, then the sighted player, and last the sound, which overwrites both.
    DangerPointFromRecent(dangerEvent);
    ReactToSight();
    if (best)
        ReactToSound(*best);
    // Fetched after ReactToSound, so a sound taken this tick is already in memory and its fresh
    // flags are not dropped below.
    const AIMemoryRecord* sound = m_Brain.m_pMemory->GetLast(TYPE_INFO_SOUND);
    // While a sound is held its threat is set back to full on each call, which keeps it from
    // fading.
    if (m_Brain.m_Senses.hearingFlags & HEARD_SOUND) {
        const SoundAttentionCondition* held = GetActorSettings().GetSound(m_Brain.m_Senses.hearingType);
        if (held && held->useThreat)
            m_Brain.m_pThreats->SetThreat(THREAT_SOUND, 1.0f, true);
    }
    // Tested after the threat was renewed: in the tick in which the sound passes 2 s the threat is
    // renewed one last time, and from the next tick on it is not.
    if (!sound || sound->GetAge() > HEARING_HOLD_SECONDS)
        m_Brain.m_Senses.hearingFlags = 0;
    // Cleared last, since best and the handlers work on the list's own elements.
    m_Brain.m_Perception.Clear();
}

// Picks the most pressing of the recently noticed objects and makes it the danger object. It runs
// only when there was such an object before or a danger event came in, so otherwise the point set
// by sight or sound is left alone.
void NPCReactions::DangerPointFromRecent(bool dangerEvent)
{
    if (!m_Brain.m_Senses.dangerObject && !dangerEvent)
        return;
    // Cleared first, so that a mask with no usable object leaves the NPC without a danger object.
    m_Brain.m_Senses.dangerObject = nullptr;
    // Grenade over knife over body over smoke.
    int32_t chosen = -1;
    // Later tests override earlier ones. Mask 0x6 first gives 2 and then 1; mask 0x3 gives 0; mask
    // 0xC stays at 2, because slot 3 counts only when the three lower bits are clear.
    if (m_Brain.m_Senses.recentMask & 0x4)
        chosen = 2;
    if (m_Brain.m_Senses.recentMask & 0x1)
        chosen = 0;
    if ((m_Brain.m_Senses.recentMask & 0x2) && !(m_Brain.m_Senses.recentMask & 0x1))
        chosen = 1;
    if ((m_Brain.m_Senses.recentMask & 0x8) && !(m_Brain.m_Senses.recentMask & 0x7))
        chosen = 3;
    if (chosen < 0 || !m_Brain.m_Senses.recentObjects[chosen])
        return;
    auto* entity = static_cast<BaseEntity*>(m_Brain.m_Senses.recentObjects[chosen]);
    // An object without a node still becomes the danger object, but the former danger point
    // stands.
    if (entity->GetNode())
        m_Brain.m_Senses.dangerPoint = entity->GetNode()->GetWorldPosition();
    m_Brain.m_Senses.dangerObject = entity;
}

// Only marks the player as in view; how long it takes to recognise him is reckoned in
// ReactToSight.
void NPCReactions::OnSeePlayer()
{
    // With the debug flag on, the mark is not set and ReactToSight finds nobody, though the
    // vehicle test below still runs.
    if (!(AIManager::GetDebugFlags() & AI_DEBUG_INVISIBLE))
        m_Brain.m_EnemyInfo.SetInView();
    const AIPlayerModel* player = m_Brain.GetManager() ? m_Brain.GetManager()->GetPlayerModel() : nullptr;
    const Task* top = m_Brain.GetTopTask();
    // The remembered dynamic alert blocks a second danger event, so a vehicle seen tick after tick
    // does not queue one each time.
    if (player && player->GetVehicle() && !(top && (top->GetTaskFlags() & TASK_FLAG_VEHICLE_ALLOWED)) &&
        !m_Brain.m_pMemory->Count(TYPE_DYNAMIC_ALERT) && IsInVehicleDanger(false)) {
        m_Brain.Tactics().QueueActorEvent(&m_Brain, TACTICAL_EVENT_DANGER);
        m_Brain.m_pMemory->SetDynamicAlert(DYNAMIC_ALERT_SECONDS);
    }
}

// Tests the NPC's position against a box turned like the player's vehicle and stretched along its
// travel. The horn lets a slow or standing vehicle count as well.
bool NPCReactions::IsInVehicleDanger(bool horn) const
{
    // An NPC inside a room is out of a vehicle's reach; -1 stands for no room.
    if (m_Brain.GetRoomId() != -1)
        return false;
    const AIPlayerModel* player = m_Brain.GetManager() ? m_Brain.GetManager()->GetPlayerModel() : nullptr;
    auto* vehicle = player ? dynamic_cast<Vehicle*>(player->GetVehicle()) : nullptr;
    if (!vehicle)
        return false;
    const ModelNode& node = vehicle->GetModelNode();
    const Matrix& frame = node.GetWorldMatrix();
    Vec3 velocity = vehicle->GetPhysics().GetLinearVelocity();
    float speed = velocity.Length();
    if (!horn && speed < VEHICLE_DANGER_SPEED)
        return false;
    // A standing vehicle has no direction of travel, so the frame's third axis stands in for it.
    // Even one that rolls backwards slowly is then treated as moving along that axis, with a reach
    // of 300.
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
    // The speed is above zero here, so the division is defined.
    const Vec3 along = velocity * (1.0f / speed);
    const Vec3 axes[3] = {Normalized(frame.GetRow(0)), Normalized(frame.GetRow(1)), Normalized(frame.GetRow(2))};
    // The axis of travel is the vehicle's axis nearest to its velocity;
    // the box widens along the other ground axis.
    int travel = 0;
    // Compares absolute values, so a vehicle in reverse finds the same axis as one going forward;
    // the sign stays in along, which shifts the box the right way.
    for (int i = 1; i < 3; ++i)
        if (std::fabs(axes[i].Dot(along)) > std::fabs(axes[travel].Dot(along)))
            travel = i;
    // These are half sizes, as the test below takes absolute distances. With a half length of 2
    // and a speed of 10 the reach is 30 and the extent 34; the centre lies 15 ahead, so the box
    // runs from 19 behind the vehicle's centre to 49 ahead of it.
    float extent[3];
    for (int i = 0; i < 3; ++i)
        extent[i] = half[i] * 2.0f + (i == travel ? reach : (i == 1 ? 0.0f : VEHICLE_DANGER_SIDE));
    const Vec3 at = m_Brain.BaseNPC::GetPosition();
    auto inside = [&](const Vec3& boxCentre) {
        // Projecting the offset on each axis tests the turned box without rotating the point; a
        // point exactly on the face counts as inside.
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

// Records the object as a recent danger, then in memory, and then reacts by kind: smoke only moves
// the danger point, a knife is judged by its flight, and whatever else is left is treated as a
// grenade.
void NPCReactions::OnDangerObject(int32_t code, void* object, const Vec3& position)
{
    // The object must be a BaseEntity or null, since the static cast cannot check it. An entity
    // that is no item gives null here and simply skips the item tests.
    auto* item = dynamic_cast<BaseItem*>(static_cast<BaseEntity*>(object));
    // A smoke grenade still in flight is nothing yet.
    if (code == AI_OBJECT_SMOKE_GRENADE && item && item->HasPhysics() && !item->GetPhysics().m_Body.IsDisabled() &&
        item->GetPhysicsVelocity().Length() >= SMOKE_FLIGHT_SPEED)
        return;
    // Only the low 16 bits name the slot, so 0x10003 would mean slot 3.
    const int32_t slot = code & 0xFFFF;
    // Only the four slots exist; another code sets none.
    if (slot < RECENT_DANGERS && slot != 2) {
        // Mask bit, timer and object belong together: DangerPointFromRecent chooses by the bit and
        // then takes the object of the same slot. Slot 2 is not written here.
        m_Brain.m_Senses.recentMask |= 1u << slot;
        m_Brain.m_Senses.recentTimers[slot].Start();
        m_Brain.m_Senses.recentObjects[slot] = object;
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
    // An ignored object has already been noted in its recent slot, but it leaves no memory,
    // attention or alarm.
    if (m_Brain.m_Senses.IsIgnored(object))
        return;
    AIMemoryRecord record = MemoryRecordAt(type, position, lifetime);
    record.object = static_cast<BaseEntity*>(object);
    // Read before the new record is stored; afterwards the newest grenade could be this one and
    // would look fresh at every call.
    const AIMemoryRecord* newestGrenade = m_Brain.m_pMemory->GetLast(TYPE_INFO_GRENADE);
    const bool freshGrenade = newestGrenade && newestGrenade->GetAge() <= 1.0f;
    m_Brain.m_pMemory->StoreOrUpdate(record);
    const bool dynamicAlert = m_Brain.m_pMemory->Count(TYPE_DYNAMIC_ALERT) > 0;
    // The object's present place is preferred to the event's, which serves when there is no object
    // or no node.
    const Vec3 at = object && static_cast<BaseEntity*>(object)->GetNode()
                        ? static_cast<BaseEntity*>(object)->GetNode()->GetWorldPosition()
                        : position;
    // A knife or a grenade that comes down by the player gives his place
    // away to an NPC near it.
    const AIPlayerModel* player = m_Brain.GetManager() ? m_Brain.GetManager()->GetPlayerModel() : nullptr;
    const bool byPlayer = player && player->IsReady() && LevelDistance(at, player->GetPosition()) < DANGER_BY_PLAYER;
    // Smoke stops here: it sets the danger point but raises neither attention nor alarm in this
    // method.
    if (code == AI_OBJECT_SMOKE_GRENADE) {
        m_Brain.m_Senses.dangerPoint = at;
        m_Brain.m_Senses.dangerObject = object;
        return;
    }
    if (code == AI_OBJECT_KNIFE) {
        if (!dynamicAlert)
            m_Brain.m_dwBrainFlags |= BRAIN_NOTIFY_TACTICS;
        const float d = m_Brain.DistanceTo(at);
        const Vec3 velocity = item ? item->GetPhysicsVelocity() : Vec3{0.0f, 0.0f, 0.0f};
        // Only the speed over the ground counts, so a knife dropping straight down is not in
        // flight. The threshold also keeps the division below away from zero.
        const float speed = HorizontalLength(velocity);
        if (speed > KNIFE_FLIGHT_SPEED) {
            // The way the knife flies next: does it come at the NPC?
            const Vec3 ahead = at + Vec3{velocity.x / speed, 0.0f, velocity.z / speed} * KNIFE_FLIGHT_AHEAD;
            // The box spans the next 5 units of flight at the knife's present height. From (0, 10,
            // 0) with velocity (3, -2, 4) the ground speed is 5, so it reaches to (3, 10, 4).
            const BoundingBox flight{{std::min(at.x, ahead.x), std::min(at.y, ahead.y), std::min(at.z, ahead.z)},
                                     {std::max(at.x, ahead.x), std::max(at.y, ahead.y), std::max(at.z, ahead.z)}};
            BoundingBox body{};
            if (m_Brain.GetCharacter() && m_Brain.GetCharacter()->GetWorldBounds(body) && BoxesTouch(flight, body)) {
                // A knife on course for the body also starts the dynamic alert; one that merely
                // passes within 50 raises attention and alarm without it.
                m_Brain.SetAttention(ATTENTION_ALARM, SOURCE_COMBAT_ACTION);
                m_Brain.m_Alarm.UpdateAlert();
                m_Brain.m_pMemory->SetDynamicAlert(DYNAMIC_ALERT_SECONDS);
            } else if (d < KNIFE_NEAR) {
                m_Brain.SetAttention(ATTENTION_ALARM, SOURCE_COMBAT_ACTION);
                m_Brain.m_Alarm.UpdateAlert();
            }
        }
        // Outside the flight test, so a knife already lying on the ground gives the player away
        // too.
        if (byPlayer && d < DANGER_BY_PLAYER_NPC)
            m_Brain.m_EnemyInfo.SetKnowPosition(false);
        return;
    }
    // From here on the object goes the grenade's way, and attention rises whatever the distance.
    m_Brain.SetAttention(ATTENTION_ALARM, SOURCE_UNKNOWN);
    // A grenade record no older than a second means the tactics were notified just now, so several
    // grenades thrown together notify them once.
    if (!dynamicAlert && !freshGrenade)
        m_Brain.m_dwBrainFlags |= BRAIN_NOTIFY_TACTICS;
    // The danger is reckoned from where the grenade was thrown when that is
    // known.
    const auto* weapon = dynamic_cast<const BaseCombatWeapon*>(item);
    // A grenade thrown from 300 away that lands 20 from the NPC is reckoned at 300, so it raises
    // attention but brings no voice, tactical event or dynamic alert.
    const float d = m_Brain.DistanceTo(weapon && weapon->m_bHasThrowPosition ? weapon->m_vThrowPosition : at);
    if (d < GRENADE_NEAR) {
        // Uses the state from before this grenade: voice and event come once per dynamic alert,
        // while the alert itself is renewed below for each grenade.
        if (!dynamicAlert) {
            m_Brain.PlayVoice(VOICE_GRENADE);
            m_Brain.Tactics().QueueActorEvent(&m_Brain, TACTICAL_EVENT_DANGER);
        }
        m_Brain.m_Alarm.UpdateAlert();
        m_Brain.m_pMemory->SetDynamicAlert(DYNAMIC_ALERT_SECONDS);
        if (byPlayer && d < DANGER_BY_PLAYER_NPC)
            m_Brain.m_EnemyInfo.SetKnowPosition(false);
    }
}

// Turns a hit into a danger point, attention, a memory of the damage and, by chance, the
// hit-defend task.
void NPCReactions::OnHit(const Vec3& direction, uint32_t bodyPart)
{
    const AIPlayerModel* player = m_Brain.GetManager() ? m_Brain.GetManager()->GetPlayerModel() : nullptr;
    const Vec3 position = m_Brain.BaseNPC::GetPosition();
    // A player within 150 is taken as the source. Otherwise the source is put 150 back along the
    // hit: for an NPC at the origin and direction (0, 0, 1) that is (0, 0, -150).
    m_Brain.m_Senses.dangerPoint = player && m_Brain.DistanceTo(player->GetPosition()) < 150.0f
                                       ? player->GetPosition()
                                       : position - direction * 150.0f;
    // Flag 1: struck while the player carries &m_Brain NPC.
    const bool carried = m_Brain.m_pActor && m_Brain.m_BodyWatch.GetPlayerCarriedBody() == m_Brain.m_pActor;
    m_Brain.m_BodyWatch.SetDanger(direction, m_Brain.m_Senses.dangerPoint, carried ? 1 : 0);
    m_Brain.SetAttention(ATTENTION_ALARM, SOURCE_COMBAT_ACTION);
    // Tested before the record is stored, so a run of hits notifies the tactics only while no
    // damage is remembered.
    if (!m_Brain.m_pMemory->Count(TYPE_INFO_RECIEVE_DEMAGE))
        m_Brain.m_dwBrainFlags |= BRAIN_NOTIFY_TACTICS;
    const bool low = IsLowHit(bodyPart);
    AIMemoryRecord record = MemoryRecordAt(TYPE_INFO_RECIEVE_DEMAGE, position, 20.0f);
    // Bit 0 is set for every hit, bit 1 only for one on the lower body.
    record.data = low ? 0x3 : 0x1;
    m_Brain.m_pMemory->StoreOrUpdate(record);
    // Called after the damage is stored, so that this hit is among the candidates; the force skips
    // the two-second limit.
    UpdateWatchPoint(true);
    m_Brain.m_Alarm.UpdateAlert();
    const ActorSettings& settings = GetActorSettings();
    float p = (m_Brain.m_EnemyInfo.GetFlags() & EI_KNOW_POSITION) ? settings.hitDefendBulletProbabilityKnowPos
                                                                  : settings.hitDefendBulletProbability;
    // A low hit makes the defence likelier: 0.3 becomes 0.75.
    if (low)
        p *= 2.5f;
    // The empty test has to precede GetTop, and an NPC already in the task does not start it
    // again.
    if (p > RandomUnit() && !m_Brain.m_Tasks.IsEmpty() && m_Brain.m_Tasks.GetTop().type != TASK_HIT_DEFEND)
        m_Brain.RunHitDefendTask();
}

// Reacts fully only to the first bullet of a burst; those after it renew the attention and the
// memory.
void NPCReactions::OnBullet(const Vec3& position)
{
    // Taken before anything is stored: neither a bullet nor a wound may still be waiting
    // unexecuted in memory.
    const bool quiet = !m_Brain.m_pMemory->HasUnexecuted(TYPE_INFO_BULLET_EFFECT) &&
                       !m_Brain.m_pMemory->HasUnexecuted(TYPE_INFO_RECIEVE_DEMAGE);
    if (!m_Brain.m_pMemory->HasUnexecuted(TYPE_INFO_BULLET_EFFECT))
        m_Brain.m_dwBrainFlags |= BRAIN_NOTIFY_TACTICS;
    m_Brain.SetAttention(ATTENTION_ALARM, SOURCE_COMBAT_ACTION);
    if (quiet) {
        const AIPlayerModel* player = m_Brain.GetManager() ? m_Brain.GetManager()->GetPlayerModel() : nullptr;
        Vec3 toward = player ? player->GetPosition() - m_Brain.BaseNPC::GetPosition() : Vec3{0.0f, 0.0f, 0.0f};
        // Without a player the vector is zero, and the fallback keeps it zero instead of dividing
        // by its length.
        toward = NormalizedOr(toward, Vec3{0.0f, 0.0f, 0.0f}, 1e-6f);
        m_Brain.m_BodyWatch.SetDanger(toward, m_Brain.BaseNPC::GetPosition(), 0);
        // The NPC's own position serves as the danger point, since the event tells where the
        // bullet struck and not where it came from.
        m_Brain.m_Senses.dangerPoint = m_Brain.BaseNPC::GetPosition();
        UpdateWatchPoint(true);
        m_Brain.PlayVoice(VOICE_HIT_BULLET);
    }
    // Replaces the old record, so each bullet starts the 4 seconds anew; while that record waits
    // unexecuted, further bullets are not quiet.
    m_Brain.m_pMemory->Replace(TYPE_INFO_BULLET_EFFECT, MemoryRecordAt(TYPE_INFO_BULLET_EFFECT, position, 4.0f));
}

// Remembers the sighted actor and tells the level's script about it when it was not in memory
// before.
void NPCReactions::OnSeeCustomActor(void* actor)
{
    AIManager* manager = m_Brain.GetManager();
    auto* entity = static_cast<BaseEntity*>(actor);
    // Asked before the record is stored, as afterwards the actor would be found every time and the
    // script would not hear of it.
    const bool known = m_Brain.m_pMemory->Contains(TYPE_INFO_WATCH_ACTOR, entity, false);
    AIMemoryRecord record(TYPE_INFO_WATCH_ACTOR);
    record.object = entity;
    // The short lifetime is renewed by each sighting.
    record.lifetime = 1.0f;
    if (entity && entity->GetNode())
        record.position = entity->GetNode()->GetWorldPosition();
    m_Brain.m_pMemory->StoreOrUpdate(record);
    m_Brain.m_Senses.AddCustomSeen(entity);
    // Not bound to the first sighting: with the manager's flag on, each one alarms an NPC that
    // holds the player for an enemy.
    if (manager && (manager->GetFlags() & AI_FLAG_DECAMOUFLAGE_WATCH_ACTOR) && m_Brain.m_pProperties &&
        m_Brain.m_pProperties->Has(AP_PLAYER_IS_ENEMY))
        m_Brain.SetAttention(ATTENTION_ALARM, SOURCE_ENEMY_INFO);
    if (!known && manager && (manager->GetFlags() & AI_FLAG_NOTIFY_SEE_CUSTOM_ACTOR))
        if (AILevelHost* host = manager->GetOwner()) {
            // The script gets the game actor, or else the brain as an AIActor. The cast to AIActor
            // comes before the one to void*, because a base class may lie at another address than
            // the whole object.
            void* self = m_Brain.m_pActor ? static_cast<void*>(m_Brain.m_pActor)
                                          : static_cast<void*>(static_cast<AIActor*>(&m_Brain));
            const ScriptCallValue args[2] = {ScriptCallValue::Pointer(self), ScriptCallValue::Pointer(actor)};
            host->CallLevelFunction("OnSeeCustomActor", args, 2);
        }
}

// Notes the thrown thing in memory first; then a relaxed NPC that has it close to its eyes may
// flinch.
void NPCReactions::OnThrownThing(void* thing, const Vec3& position)
{
    const uint32_t known = m_Brain.m_EnemyInfo.GetFlags() & EI_KNOW_POSITION;
    // About one throw in ten draws attention, and only while the player's position is unknown. The
    // test against the present attention keeps a higher level from being touched.
    if (!(m_Brain.m_dwModeFlags & MODE_FORBID_STONE_ATTENTION) && !known && 0.1f > RandomUnit() &&
        m_Brain.GetAttention() <= ATTENTION_GUARDER)
        m_Brain.SetAttention(ATTENTION_GUARDER, SOURCE_STRANGE_SOUND);
    const AIMemoryRecord* newest = m_Brain.m_pMemory->GetLast(TYPE_INFO_ITEM_COLLIDE);
    AIMemoryRecord record = MemoryRecordAt(TYPE_INFO_ITEM_COLLIDE, position, 5.0f);
    // Counts the throws while the last one is remembered: the first gets 0, the second 1, the
    // third 2. With no record left the count starts over.
    record.data = newest ? newest->data + 1 : 0;
    m_Brain.m_pMemory->Replace(TYPE_INFO_ITEM_COLLIDE, record);
    // Tested after the record is stored, so the count goes on for NPCs that do not react.
    if ((m_Brain.m_dwModeFlags & MODE_NO_STONE_REACTION) || (m_Brain.m_dwBrainFlags & F_IS_SLEEPING) ||
        m_Brain.m_Tasks.IsEmpty())
        return;
    // These tasks are not interrupted by a flinch.
    const int32_t top = m_Brain.m_Tasks.GetTop().type;
    if (top == TASK_SMART_FIGHT || top == TASK_SCRIPT_NEUTRAL || top == TASK_SCRIPT_DEFAULT || top == TASK_CALL_ALERT)
        return;
    auto* entity = static_cast<BaseEntity*>(thing);
    const Vec3 at = entity && entity->GetNode() ? entity->GetNode()->GetWorldPosition() : position;
    // An NPC that the chance above raised to guarder is no longer relaxed and stops here. The
    // pause keeps a series of stones from making it flinch each time.
    if (m_Brain.GetAttention() != ATTENTION_RELAX || Distance(at, m_Brain.GetEyePosition()) >= 4.0f ||
        !m_Brain.m_Senses.DefendPauseOver())
        return;
    if (top != TASK_HIT_DEFEND) {
        m_Brain.RunHitDefendTask();
        // The pause starts only when the task was really run, so refused throws do not prolong it.
        m_Brain.m_Senses.StartDefendPause();
        m_Brain.PlayVoice(VOICE_STONE);
    }
}

// Moves the sighting through its stages: reacting while the player is in view, recognised once the
// reaction time is over, missing when a seen player is gone, and missed after a second delay. One
// timer, seeTimer, serves both delays, so the reacting and missing stages must not overlap.
void NPCReactions::ReactToSight()
{
    const ActorSettings& settings = GetActorSettings();
    const float t = m_Brain.m_Attention.GetReactionTime();
    // A reaction time of 0 recognises at once.
    auto share = [t](float seconds) { return t > 0.0f ? std::min(1.0f, seconds / t) : 1.0f; };
    float credit = 0.0f;
    if (m_Brain.m_Senses.creditTimer.IsRunning()) {
        // Time already spent looking is kept as credit and shrinks second by second. After 0.6 s
        // of sight and 0.2 s without, 0.4 s are left.
        credit = m_Brain.m_Senses.seeCredit - m_Brain.m_Senses.creditTimer.Elapsed();
        if (credit < 0.0f) {
            m_Brain.m_Senses.creditTimer.Stop();
            credit = 0.0f;
        }
    }
    // A copy from before this method changes anything; the tests below, the statistic's among
    // them, judge by this earlier state.
    uint32_t flags = m_Brain.m_EnemyInfo.GetFlags();
    const bool inView = (flags & EI_IN_VIEW) != 0;
    // While the player is out of view the vision threat fades with the credit instead of dropping
    // at once.
    if (!inView && !(flags & EI_MISSED) && !m_Brain.m_Senses.seeReacting && credit > 0.0f)
        m_Brain.m_pThreats->SetThreat(THREAT_VISION, share(credit), false);
    // seeDone keeps a sighting that is running or finished from starting again while the player
    // stays in view.
    if (!m_Brain.m_Senses.seeDone && !m_Brain.m_Senses.seeReacting && inView && !(flags & EI_SEE)) {
        m_Brain.m_Senses.missing = false;
        m_Brain.m_Senses.seeReacting = true;
        m_Brain.m_Senses.seeDone = true;
        m_Brain.m_Senses.creditTimer.Stop();
        m_Brain.m_Senses.seeTimer.Start();
        // The start is set back by the credit, so with 0.4 s left a reaction time of 1 s needs
        // only 0.6 s more.
        m_Brain.m_Senses.seeTimer.SetStamp(g_fAITime - credit);
    }
    if (m_Brain.m_Senses.seeReacting && !inView) {
        m_Brain.m_Senses.seeReacting = false;
        m_Brain.m_Senses.seeDone = false;
        // The elapsed time includes any earlier credit, because the start was set back by it;
        // short glimpses therefore add up.
        m_Brain.m_Senses.seeCredit = m_Brain.m_Senses.seeTimer.Elapsed();
        m_Brain.m_Senses.creditTimer.Start();
    }
    if ((flags & EI_SEE) && !inView && !m_Brain.m_Senses.missing) {
        m_Brain.m_Senses.missing = true;
        m_Brain.m_Senses.seeReacting = false;
        m_Brain.m_Senses.seeDone = false;
        // The timer now measures how long a seen player has been gone.
        m_Brain.m_Senses.seeTimer.Start();
    }
    // Back in view before the delay is over, he counts as seen without a new reaction time.
    if (m_Brain.m_Senses.missing && inView)
        m_Brain.m_Senses.missing = false;
    const bool enemy = m_Brain.m_pProperties && m_Brain.m_pProperties->Has(AP_PLAYER_IS_ENEMY);
    const AIPlayerModel* player = m_Brain.GetManager() ? m_Brain.GetManager()->GetPlayerModel() : nullptr;
    if (m_Brain.m_Senses.seeReacting) {
        const float e = m_Brain.m_Senses.seeTimer.Elapsed();
        m_Brain.m_pThreats->SetThreat(THREAT_VISION, share(e), false);
        const bool known = enemy && m_Brain.m_EnemyInfo.KnowPlayer();
        // The attention comes in the later part of the reaction time: with a factor of 0.5 and 2
        // s, from 1 s to 2 s.
        if (e > settings.guarderReactionCoeff * t && e <= t &&
            !(m_Brain.m_dwModeFlags & MODE_FORBID_PARTIAL_SEE_ATTENTION) && known)
            m_Brain.SetAttention(ATTENTION_GUARDER, SOURCE_STRANGE_OBJECT);
        // When a sound came this tick, the danger point is left to it.
        if (known && !m_Brain.m_Senses.soundThisTick && player) {
            m_Brain.m_Senses.dangerPoint = player->GetPosition();
            m_Brain.m_pMemory->Replace(TYPE_INFO_STRANGE_OBJECT,
                                       MemoryRecordAt(TYPE_INFO_STRANGE_OBJECT, player->GetPosition(), 5.0f));
        }
        if (e > t) {
            m_Brain.m_Senses.seeReacting = false;
            // Stays true after recognition, so the same unbroken sighting does not start over.
            m_Brain.m_Senses.seeDone = true;
            m_Brain.m_Senses.missing = false;
            m_Brain.m_pThreats->SetThreat(THREAT_VISION, 1.0f, false);
            m_Brain.m_dwBrainFlags |= BRAIN_NOTIFY_TACTICS;
            if (known) {
                if (!m_Brain.m_pProperties->Has(AP_CANT_SETUP_ALARM_ATTENTION))
                    m_Brain.SetAttention(ATTENTION_ALARM, SOURCE_ENEMY_INFO);
                // Counts only a player of whom nothing was known before: not seen, not missed,
                // position unknown.
                if (!(flags & (EI_SEE | EI_MISSED | EI_KNOW_POSITION)) && m_Brain.GetManager())
                    m_Brain.GetManager()->AddStatistic(3, 1);
            }
            // This mark is what lets a later loss of view start the missing stage above.
            m_Brain.m_EnemyInfo.SetSee();
            m_Brain.m_EnemyInfo.SetKnowPosition(false);
            m_Brain.NotifyParts(EVENT_READY_TO_FIRE);
            if (Task* top = m_Brain.GetTopTask())
                top->OnSeeEnemy();
            if (m_Brain.GetManager())
                m_Brain.GetManager()->NotifySeePlayer(m_Brain.m_pActor);
            m_Brain.m_Alarm.UpdateAlert();
            // Not forced, so a watch point checked less than 2 s ago is kept.
            UpdateWatchPoint(false);
        }
        return;
    }
    if (!m_Brain.m_Senses.missing)
        return;
    const float d = player ? m_Brain.DistanceTo(player->GetPosition()) : 0.0f;
    // The nearer the player was, the longer he is held in mind: up to 100 away the full time, at
    // 250 three quarters, from 400 on half. With a setting of 4 s that makes 4, 3 and 2 s.
    const float f = std::clamp((d - 100.0f) / 300.0f, 0.0f, 1.0f);
    const float t2 = ((1.0f - f) * 0.5f + 0.5f) * settings.missedReactionTime;
    const float since = m_Brain.m_Senses.seeTimer.Elapsed();
    // Falls evenly from 1 to 0 over the delay; a delay of zero gives 0 and avoids the division.
    m_Brain.m_pThreats->SetThreat(THREAT_VISION, t2 > 0.0f ? std::clamp(1.0f - since / t2, 0.0f, 1.0f) : 0.0f, false);
    if (since > t2) {
        m_Brain.m_Senses.seeReacting = false;
        m_Brain.m_Senses.seeDone = false;
        m_Brain.m_Senses.missing = false;
        m_Brain.m_EnemyInfo.SetMissed(false);
        // Restarted so that the time counts from the moment the player became missed.
        m_Brain.m_Senses.seeTimer.Start();
        if (Task* top = m_Brain.GetTopTask())
            top->OnMissedEnemy();
    }
}

// Weighs the tick's chosen sound against the one still held, builds up the sound threat, and only
// for a sound that is taken writes the hearing state, the memory and the attention. Quiet or
// outranked sounds can still change the threat.
void NPCReactions::ReactToSound(const PerceptionEvent& s)
{
    const SoundAttentionCondition* e = GetActorSettings().GetSound(s.code);
    if (!e)
        return;
    // The earlier sound counts only while its flags stand; without them any sound is taken.
    const SoundAttentionCondition* held =
        (m_Brain.m_Senses.hearingFlags & HEARD_SOUND) ? GetActorSettings().GetSound(m_Brain.m_Senses.hearingType) : nullptr;
    // An equal priority replaces the held sound, so the latest of a series is the one held.
    bool taken = !held || held->priority <= e->priority;
    const float loudness = SoundLoudness(s);
    const float d = m_Brain.DistanceTo(s.position);
    if (e->useThreat) {
        if (!e->canUseAlternativeThreat) {
            // Here the loudness itself is the threat: below 1 it only shows as such, and the sound
            // is neither stored nor followed.
            if (loudness < 1.0f) {
                m_Brain.m_pThreats->SetThreat(THREAT_SOUND, loudness, true);
                return;
            }
            m_Brain.m_pThreats->SetThreat(THREAT_SOUND, 1.0f, true);
        } else {
            // Here sounds add up on the present threat. From 25 away on the base is 1, so loudness
            // 1 adds 0.6: a first sound gives 0.6 and is not taken, a second at once after it
            // gives 1.2 and fills the threat. Nearer sounds weigh up to about 1.67 times as much.
            const float c = m_Brain.m_pThreats->GetValue(THREAT_SOUND);
            const float r = std::clamp(d / 25.0f, 0.0f, 1.0f);
            const float base = 1.6666666f - r * 0.6666666f;
            const float k = std::min(1.0f, 1.0f / 0.2f);
            const float value = base * 0.6f * std::pow(loudness, 2.5f) * k + c;
            if (value < 1.0f) {
                m_Brain.m_pThreats->SetThreat(THREAT_SOUND, value, true);
                // A sum below 1 holds the sound back whatever its priority; at 1 or more the
                // priority decided above still applies.
                taken = false;
            } else {
                m_Brain.m_pThreats->SetThreat(THREAT_SOUND, 1.0f, true);
            }
        }
    }
    if (!taken)
        return;
    m_Brain.m_Senses.hearingPosition = s.position;
    m_Brain.m_Senses.hearingType = s.code;
    m_Brain.m_Senses.hearingTimer.Start();
    // Assigned rather than added, so nothing found out about the previous sound carries over; the
    // tests below then add to it.
    m_Brain.m_Senses.hearingFlags = HEARD_SOUND | (e->combat ? HEARD_COMBAT : 0u) |
                                    (e->noWonderSound ? HEARD_NO_WONDER : 0u) |
                                    (e->hightPriority ? HEARD_HIGH_PRIORITY : 0u);
    m_Brain.m_Senses.dangerPoint = s.position;
    // A sleeping NPC does not look for the source, even where its eye could see it.
    if (!(m_Brain.m_dwBrainFlags & F_IS_SLEEPING) &&
        m_Brain.m_pEye->CanSeePoint(s.position, SEE_SOURCE_FLAGS, nullptr, m_Brain.GetRoomId(), 1.0f))
        m_Brain.m_Senses.hearingFlags |= HEARD_SOURCE_SEEN;
    const AIPlayerModel* player = m_Brain.GetManager() ? m_Brain.GetManager()->GetPlayerModel() : nullptr;
    const uint32_t rayOptions = player && player->GetVehicle() ? 0u : 1u;
    // Set when the trace from the source to the eyes reports nothing; without a manager the way
    // does not count as free.
    if (m_Brain.GetManager() && !m_Brain.GetManager()->TraceRay(s.position, m_Brain.GetEyePosition(), rayOptions))
        m_Brain.m_Senses.hearingFlags |= HEARD_RAY_FREE;
    const uint32_t enemy = m_Brain.m_EnemyInfo.GetFlags();
    if (s.code == SOUND_TYPE_PLAYER_MOVEMENT) {
        // Steps within 50 of where a missed player was last known can give his position away
        // again, unless the NPC is already alarmed.
        if (player && (enemy & EI_MISSED) &&
            Distance(player->GetPosition(), m_Brain.m_EnemyInfo.GetLastPosition()) < 50.0f &&
            m_Brain.GetAttention() != ATTENTION_ALARM) {
            const AITimer& lost = m_Brain.m_EnemyInfo.GetMissTimer();
            // A timer that does not run counts as 1000 s, beyond all the limits below.
            const float missed = lost.IsRunning() ? lost.Elapsed() : 1000.0f;
            const bool told = (enemy & EI_MISSED_TOLD) != 0;
            // An NPC that knows the player links the steps to him for 30 s. One that does not has
            // 25 s, or 5 s when EI_MISSED_TOLD is set: at 10 s the flag decides.
            if ((m_Brain.m_EnemyInfo.KnowPlayer() && missed < 30.0f) ||
                (!m_Brain.m_EnemyInfo.KnowPlayer() && ((missed < 25.0f && !told) || missed < 5.0f)))
                m_Brain.m_EnemyInfo.SetKnowPosition(false);
        }
        m_Brain.m_Senses.hearingFlags |= HEARD_PLAYER_MOVEMENT;
    }
    if (s.code == SOUND_TYPE_VEHICLE || s.code == SOUND_TYPE_HORN)
        m_Brain.m_Senses.hearingFlags |= HEARD_VEHICLE;
    // Read before this sound is stored, so it is the previous one; the repeat test below needs
    // that.
    const AIMemoryRecord* newest = m_Brain.m_pMemory->GetLast(TYPE_INFO_SOUND);
    if (!newest)
        m_Brain.m_dwBrainFlags |= BRAIN_NOTIFY_TACTICS;
    // A second sound of the same type within the type's time tells where a missed player is; a
    // single one does not.
    if (e->informPlayerPosition && (enemy & EI_MISSED) && !(enemy & (EI_KNOW_POSITION | EI_MISSED_TOLD)) && newest &&
        newest->data == s.code && newest->GetAge() < e->informPlayerPositionTime)
        m_Brain.m_EnemyInfo.SetKnowPosition(true);
    AIMemoryRecord record = MemoryRecordAt(TYPE_INFO_SOUND, s.position, e->combat ? 20.0f : 15.0f);
    // The type is kept as data, which is what the repeat test compares at the next sound.
    record.data = s.code;
    record.extra = static_cast<int32_t>(s.word3);
    m_Brain.m_pMemory->StoreOrUpdate(record);

    // NPCs with this property heed only sounds that call for alarm; having no properties counts as
    // not having it.
    const bool strange = !m_Brain.m_pProperties || !m_Brain.m_pProperties->Has(AP_NO_STRANGE_SOUND_ATTENTION);
    if ((strange || e->attention == ATTENTION_ALARM) && e->attention != ATTENTION_RELAX &&
        m_Brain.GetAttention() <= e->attention) {
        // Packs the NPC's situation into one bit per condition, so that the settings of the sound
        // type can test them together with the distance.
        uint32_t facts = 0;
        facts |= m_Brain.m_EnemyInfo.KnowPlayer() ? 1u << SC_KNOW_PLAYER : 0u;
        facts |= (enemy & EI_KNOW_POSITION) ? 1u << SC_KNOW_PLAYER_POSITION : 0u;
        facts |= m_Brain.GetRoomId() != -1 ? 1u << SC_IN_ROOM : 0u;
        facts |= (m_Brain.m_dwBrainFlags & BRAIN_GUARD_ON_STRANGE_SOUND) ? 1u << SC_GUARD_ON_STRANGE_SOUND : 0u;
        facts |= (m_Brain.m_dwBrainFlags & BRAIN_DONT_GUARD_AT_INDOOR) ? 1u << SC_DONT_GUARD_AT_INDOOR : 0u;
        facts |= (m_Brain.m_Senses.hearingFlags & HEARD_SOURCE_SEEN) ? 1u << SC_SEE_SOUND_SOURCE : 0u;
        facts |= (m_Brain.m_Senses.hearingFlags & HEARD_RAY_FREE) ? 1u << SC_SOUND_RAYTRACED : 0u;
        facts |= m_Brain.m_pProperties && m_Brain.m_pProperties->Has(AP_SOUND_COND_CIVILIAN) ? 1u << SC_CIVILIAN : 0u;
        facts |= (m_Brain.m_dwBrainFlags & F_IS_SLEEPING) ? 1u << SC_SLIPPING : 0u;
        if (e->Matches(facts, d))
            m_Brain.SetAttention(e->attention, e->source);
    }
    // The danger is judged by the player's vehicle, whichever vehicle was heard. As with sight, a
    // running dynamic alert blocks a repeat.
    if ((s.code == SOUND_TYPE_VEHICLE || s.code == SOUND_TYPE_HORN) && IsInVehicleDanger(s.code == SOUND_TYPE_HORN) &&
        !m_Brain.m_pMemory->Count(TYPE_DYNAMIC_ALERT)) {
        m_Brain.Tactics().QueueActorEvent(&m_Brain, TACTICAL_EVENT_DANGER);
        m_Brain.m_pMemory->SetDynamicAlert(DYNAMIC_ALERT_SECONDS);
    }
    UpdateWatchPoint(true);
    m_Brain.m_Alarm.UpdateAlert();
}

// Scores recent events by age and weight and makes the best one the point to watch. Forced calls
// follow an event at once; the others run at most every two seconds.
void NPCReactions::UpdateWatchPoint(bool force)
{
    if (!force) {
        if (m_Brain.m_Senses.watchCheckTimer.IsRunning() &&
            !m_Brain.m_Senses.watchCheckTimer.HasRunLongerThan(WATCH_CHECK_SECONDS))
            return;
        m_Brain.m_Senses.watchCheckTimer.Start();
        // A running watchTimer means there is a point to watch. Out of alarm an unforced check
        // ends the watch and looks for no other point.
        if (m_Brain.GetAttention() != ATTENTION_ALARM && m_Brain.m_Senses.watchTimer.IsRunning()) {
            m_Brain.m_Senses.watchTimer.Stop();
            return;
        }
    }
    float bestScore = 0.0f;
    const Vec3* best = nullptr;
    Vec3 candidate;
    // The score falls evenly with age. A wound 2 s old with weight 0.5 scores 0.45 and loses to a
    // danger 8 s old with weight 0.8, which scores 0.48. The result tells whether the event was
    // young enough, not whether it won.
    auto consider = [&](const Vec3& point, float age, float weight) {
        if (age < 0.0f || age >= WATCH_CANDIDATE_AGE)
            return false;
        const float score = (WATCH_CANDIDATE_AGE - age) / WATCH_CANDIDATE_AGE * weight;
        if (!best || score > bestScore) {
            bestScore = score;
            // The point is copied, because the reference may be to a temporary that ends with the
            // call.
            candidate = point;
            best = &candidate;
        }
        return true;
    };
    const AITimer& know = m_Brain.m_EnemyInfo.GetKnowTimer();
    // A player position known for less than 20 s shuts out body, wound and bullet below; once it
    // is older they come in again. The dangers further down compete either way.
    const bool enemy = (m_Brain.m_EnemyInfo.GetFlags() & EI_KNOW_POSITION) && know.IsRunning() &&
                       consider(m_Brain.m_EnemyInfo.GetLastPosition(), know.Elapsed(), 1.0f);
    if (!enemy) {
        float age = 0.0f;
        if (const BaseEntity* body = m_Brain.m_pMemory->GetUninvestigatedBody(&age); body && body->GetNode())
            consider(body->GetNode()->GetWorldPosition(), age, 1.0f);
        if (const AIMemoryRecord* damage = m_Brain.m_pMemory->GetLast(TYPE_INFO_RECIEVE_DEMAGE))
            consider(damage->position, damage->GetAge(), 0.5f);
        if (const AIMemoryRecord* bullet = m_Brain.m_pMemory->GetLast(TYPE_INFO_BULLET_EFFECT))
            consider(bullet->position, bullet->GetAge(), 0.5f);
    }
    if (m_Brain.m_Bodies.hasDanger)
        consider(m_Brain.m_Bodies.danger.source, m_Brain.m_Bodies.danger.timer.Elapsed(), 0.8f);
    if (const AIMemoryRecord* seen = m_Brain.m_pMemory->GetLast(TYPE_INFO_BODY)) {
        // The remembered body's address leads to its brain, and another kind of brain or none
        // gives null. The dead NPC's own record of its danger then serves this one as a place to
        // watch.
        const auto* dead = dynamic_cast<const NPCBrain*>(AIManager::BrainOf(reinterpret_cast<intptr_t>(seen->object)));
        if (dead && dead->m_Bodies.hasCorpseDanger && dead->IsBodyDangerous(&m_Brain, 6, nullptr))
            consider(dead->m_Bodies.corpseDanger.source, dead->m_Bodies.corpseDanger.timer.Elapsed(), 1.0f);
    }
    if (best) {
        m_Brain.m_Senses.watchPoint = *best;
        m_Brain.m_Senses.watchTimer.Start();
    } else if (m_Brain.m_Senses.dangerObject && static_cast<BaseEntity*>(m_Brain.m_Senses.dangerObject)->GetNode()) {
        // Without a scored event the danger object's present place serves, and if there is none
        // either, the watch ends.
        m_Brain.m_Senses.watchPoint =
            static_cast<BaseEntity*>(m_Brain.m_Senses.dangerObject)->GetNode()->GetWorldPosition();
        m_Brain.m_Senses.watchTimer.Start();
    } else {
        m_Brain.m_Senses.watchTimer.Stop();
    }
}

}  // namespace Vask
