// The NPC brain's events queued for its next tick, its distances, and from
// what it knows the condition word its decision graph reads.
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

// GetReactionTime, ShareAttention and UpdateState all measure with this, so a change to it shifts
// their distance limits together.
float NPCBrain::DistanceTo(const Vec3& point) const
{
    return LevelDistance(point, BaseNPC::GetPosition());
}

// Translates a message into a perception event and hands it to AddPerception. Each case fills only
// the fields its kind carries; the others keep what PerceptionEvent starts with.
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
        // For anchors the pointer travels as an integer in word1, not in object as it does for
        // weapons and thrown things, so a reader of the event must take it from there.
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
        // A type with no case here is dropped without an event.
        return;
    }
    AddPerception(event);
}

// ---- the condition word ------------------------------------------------------

void NPCBrain::UpdateState()
{
    // The old word is saved first, and the new one is built in a local and stored only at the end.
    // Whatever reads m_Conditions.current in between still sees the word of the last update.
    m_Conditions.previous = m_Conditions.current;
    const uint32_t flags = m_EnemyInfo.GetFlags();
    const AIPlayerModel* player = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
    const bool alive = player && player->IsReady() && !player->IsDisabled();
    // The huge distance stands for no player, so nothing counts as near.
    const float d = player ? DistanceTo(player->GetPosition()) : 1.0e30f;
    // The mask spares work only for the four conditions tested against it below: DANGEROUS_PLACE,
    // PLAYER_ISNT_INTERESTING, CAN_CALL_ALERT and AT_FIRE_POINT. The others are set whatever it
    // says. An NPC without properties has all four worked out.
    const uint32_t mask = m_pProperties ? m_pProperties->conditionsMask : 0xFFFFFFFFu;
    uint32_t c = 0;
    // Only adds bits. The word starts at 0, so a condition that is false or skipped ends up clear,
    // even if it was set last time.
    auto set = [&c](uint32_t bit, bool on) {
        if (on)
            c |= bit;
    };
    set(SEE_ENEMY, (flags & EI_SEE) && alive);
    // Slot 2 is read only when bit 2 of the mask vouches for it; otherwise there is no recent
    // body, and both body conditions that use it stay clear.
    BaseEntity* recentBody =
        (m_Senses.recentMask & (1u << 2)) ? static_cast<BaseEntity*>(m_Senses.recentObjects[2]) : nullptr;
    set(SEE_BODY, recentBody && !m_BodyWatch.IsBodyVisited(recentBody));
    set(MISSED_ENEMY, (flags & EI_MISSED) != 0);
    set(CAN_SHOOT, TestState(TEST_ARMED));
    set(STRANGE_SOUND, (m_Senses.hearingFlags & HEARD_SOUND) && !(m_Senses.hearingFlags & HEARD_COMBAT));
    set(ON_SHOOT_DISTANCE, alive && m_pFiringRange->shootDistance > d);
    set(ON_DESTRUCTIVE_DISTANCE, alive && d < m_pFiringRange->destructiveDistance);
    set(KNOW_ENEMY_POSITION, (flags & EI_KNOW_POSITION) && alive);
    set(PLAYER_DECAMOUFLAGE, m_EnemyInfo.KnowPlayer());
    if (mask & DANGEROUS_PLACE)
        set(DANGEROUS_PLACE, m_Alarm.IsDangerousPlace());
    if ((mask & PLAYER_ISNT_INTERESTING) && player) {
        // The manager needs no test here, since a player model can only have come from it. Without
        // a navigation service the condition stays clear.
        NavigateService* navigation = AIEntity::m_pManager->GetNavigateService();
        set(PLAYER_ISNT_INTERESTING,
            navigation && navigation->GetDistance(player->GetPosition(), BaseNPC::GetPosition(), 1) > 600.0f);
    }
    if (recentBody) {
        // Asked whether or not the body was visited, so BODY_IS_DANGEROUS can be set while
        // SEE_BODY is not. An object whose brain is not an NPCBrain leaves it clear.
        const auto* dead = dynamic_cast<const NPCBrain*>(AIManager::BrainOf(reinterpret_cast<intptr_t>(recentBody)));
        set(BODY_IS_DANGEROUS, dead && dead->IsBodyDangerous(this, 6, nullptr));
    }
    set(DANGEROUS_SOUND, (m_Senses.hearingFlags & HEARD_SOUND) && (m_Senses.hearingFlags & HEARD_COMBAT));
    if (mask & CAN_CALL_ALERT)
        set(CAN_CALL_ALERT, m_Alarm.CanCallAlert() && !(m_dwBrainFlags & F_TELEPATHIC_ALERT));
    set(DYNAMIC_ALERT, m_pMemory->Count(TYPE_DYNAMIC_ALERT) > 0);
    if (mask & AT_FIRE_POINT) {
        // The same question that lets GetReactionTime answer with its quick reaction.
        const Task* top = GetTopTask();
        set(AT_FIRE_POINT, top && top->IsEngagedWith(nullptr));
    }
    set(SOUND_SOURCE_RAYTRACED, (m_Senses.hearingFlags & HEARD_RAY_FREE) != 0);
    set(SEE_SOUND_SOURCE, (m_Senses.hearingFlags & HEARD_SOURCE_SEEN) != 0);
    set(PLAYER_MOVEMENT, (m_Senses.hearingFlags & (HEARD_PLAYER_MOVEMENT | HEARD_VEHICLE)) != 0);
    // Either flag is enough to take the interest away. The sound still sets STRANGE_SOUND, so
    // SOUND_ISNT_INTERESTING comes on top of that bit and does not replace it.
    const bool wonder = !(m_dwBrainFlags & BRAIN_NO_MOVE_ON_WHISTLE) && !(m_Senses.hearingFlags & HEARD_NO_WONDER);
    set(SOUND_ISNT_INTERESTING, (m_Senses.hearingFlags & HEARD_SOUND) && !(m_Senses.hearingFlags & HEARD_COMBAT) && !wonder);
    set(AT_INDOOR, GetRoomId() != -1);
    set(IN_PLAYERS_ROOM, GetRoomId() != -1 && player && player->IsReady() && player->GetRoomWaypoint() == GetRoomId());
    // Filled in by the memory lookup, which must stay on the left of the test so that the age is
    // compared only after a body was found. An age of 30 or more no longer counts.
    float bodyAge = 0.0f;
    set(HAS_UNINVESTIGATED_BODY, m_pMemory->GetUninvestigatedBody(&bodyAge) && bodyAge < 30.0f);
    set(ATTENTION_RELAXED, GetAttention() == ATTENTION_RELAX);
    // Smoke in memory is enough by itself. Otherwise the NPC must know the player but not his
    // position, with the threat strictly between its own coefficient and 1: with a coefficient of
    // 0.4, 0.6 counts, while 0.4 and 1.0 do not.
    const float vision = m_pThreats->GetValue(THREAT_VISION);
    set(SEE_SOMETHING_STRANGE,
        m_pMemory->Count(TYPE_INFO_SMOKE) > 0 ||
            (m_EnemyInfo.KnowPlayer() && !(flags & EI_KNOW_POSITION) &&
             vision > GetActorSettings().investigateReactionCoeff && vision < 1.0f));
    set(MUST_BLOCK_PATH, m_Guard.GetZoneReaction() == REACTION_STOPMOVE ||
                             m_Guard.GetZoneReaction() == REACTION_STOPMOVE_DYNAMIC ||
                             (m_dwBrainFlags & BRAIN_NEAR_PLAYER) ||
                             ((m_dwBrainFlags & BRAIN_GUARD_ROOM) && (m_dwBrainFlags & BRAIN_PLAYER_IN_GUARD_AREA)));
    set(ATTENTION_ALARMED, GetAttention() == ATTENTION_ALARM);
    set(MISSED_INFO, (flags & EI_MISSED) && (flags & EI_MISSED_TOLD));
    set(WAS_AT_GUARD_ZONE, (flags & EI_GUARD_TERRITORY) != 0);
    set(CLOSE_TO_PLAYER, alive && d < GetActorSettings().closedDistance);
    set(HIGH_PRIORITY_SOUND, (m_Senses.hearingFlags & HEARD_HIGH_PRIORITY) != 0);
    m_Conditions.current = c;
    // The first fuzzy input is the time since the top task's initTimer began, never below 0. With
    // no task the previous value is left in place.
    if (!m_Tasks.IsEmpty())
        m_afFuzzy[0] = std::max(0.0f, m_Tasks.GetTop().initTimer.Elapsed());
}

}  // namespace Vask
