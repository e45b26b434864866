// What the NPC brain does with its attention (NPCAttention.h keeps it):
// tells the tasks and the level script of a change, raises it for its task
// and its knowledge of the enemy, makes the fire, head and pitch policies of
// it, sums up the mood the level reads, takes the time the NPC needs to
// recognise the player, and passes it on between two NPCs.
#include "AI/framework/AIHost.h"
#include "AI/perception/AIMemory.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/ActorProperties.h"
#include "AI/brain/NPCBrain.h"
#include "AI/brain/Task.h"
#include "AI/framework/TaskTypeTable.h"
#include "Game/actors/BaseCombatActor.h"
#include "Script/ScriptHost.h"
#include "World/Node.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// How far an alarm passes between neighbours per second since it began.
constexpr float SHARE_REACH_OUTDOORS = 100.0f;
// Used only while the source NPC is in a room and the other has a different room id. With the one
// second head start that ShareAttention adds, news 2 seconds old reaches (2 + 1) * 50 = 150 units.
constexpr float SHARE_REACH_OTHER_ROOM = 50.0f;
constexpr float SHARE_REACH_FAR = 60.0f;
constexpr float SHARE_NEAR = 150.0f;
// Once the news is older than this, or its timer is not running, ShareAttention drops the reach
// limit altogether, and distance then only weakens what is passed.
constexpr float SHARE_NEWS_SECONDS = 10.0f;
constexpr int32_t VOICE_ALARM_PASSED = 7;
constexpr float LOOK_SETTLE_SECONDS = 1.0f;
// GetReactionTime also returns this for a top task that reports itself engaged, at a distance
// between the two vision limits.
constexpr float QUICK_REACTION = 0.05f;
constexpr float QUICK_REACTION_DISTANCE = 25.0f;

// Null both without a task type table and for a type that Get does not find, so callers test the
// record before reading it.
const TaskTypeRecord* AttentionTaskRecord(int32_t type)
{
    return g_opTaskTypeTable ? g_opTaskTypeTable->Get(type) : nullptr;
}

// 1 - x^2 / 2 + x^4 / 24 of 2 pi x: how attention fades with distance.
float AttentionDecay(float x)
{
    // ShareAttention passes the higher attention value as x, not the distance, and multiplies the
    // distance loss by the result. For x = 1 this gives 1 - 0.314 + 0.041, about 0.727.
    const float x2 = x * x;
    return 1.0f - 0.05f * 6.2831855f * x2 + 0.0010416667f * 39.47842f * x2 * x2;
}

}  // namespace

// The top task hears of the change first, whatever the mode flags say. The level script is called
// only when MODE_NOTIFY_ATTENTION_CHANGE is set and the manager has an owner. GetAttention is read
// after the task's handler has run, so the script gets the level as it stands then.
void NPCBrain::OnChangedAttention()
{
    if (Task* top = GetTopTask())
        top->OnChangedAttention();
    if (!(m_dwModeFlags & MODE_NOTIFY_ATTENTION_CHANGE))
        return;
    AILevelHost* host = AIEntity::m_pManager ? AIEntity::m_pManager->GetOwner() : nullptr;
    if (!host)
        return;
    // The script receives an untyped pointer, so the cast to AIActor must stay: it fixes which
    // base of the brain the address belongs to. The brain itself stands in only when it has no
    // actor.
    void* self = m_pActor ? static_cast<void*>(m_pActor) : static_cast<void*>(static_cast<AIActor*>(this));
    const ScriptCallValue args[2] = {ScriptCallValue::Pointer(self), ScriptCallValue::Integer(GetAttention())};
    host->CallLevelFunction("OnChangedAttention", args, 2);
}

void NPCBrain::UpdateTaskAttention()
{
    const Task* top = GetTopTask();
    if (!top)
        return;
    // A wish of -1 or ATTENTION_RELAX never reaches SetAttention from here. It either ends the
    // method or, with F_GUARDER_MOOD set, becomes ATTENTION_GUARDER, so a task without a wish of
    // its own does not ask for the NPC to relax.
    int32_t wish = top->GetDefaultAttention();
    if (wish == -1 || wish == ATTENTION_RELAX) {
        if (!(m_dwBrainFlags & F_GUARDER_MOOD))
            return;
        wish = ATTENTION_GUARDER;
    }
    SetAttention(wish, SOURCE_TASK);
}

void NPCBrain::UpdateEnemyAttention()
{
    // The source mask holds one bit for each source number, and the low 16 bits of
    // SOURCE_ENEMY_INFO choose the bit. Without properties, or with either permission absent, the
    // alarm level is not even read.
    if (!m_pProperties || !m_pProperties->Has(AP_PLAYER_IS_ENEMY) ||
        !(m_pProperties->attentionSourceMask & (1u << (SOURCE_ENEMY_INFO & 0xFFFF))))
        return;
    const int32_t level = m_EnemyInfo.GetAlarmLevel();
    // Only a strictly higher level is passed on, so knowledge of the enemy can raise attention
    // here but not lower it, and an equal level does not replace the present source.
    if (level > GetAttention())
        SetAttention(level, SOURCE_ENEMY_INFO);
}

void NPCBrain::UpdateAttentionFirePolicy()
{
    const bool machineGun = GetCharacter() && GetCharacter()->HasWeaponInHands() &&
                            GetCharacter()->GetWeaponInHandsKind() == WEAPON_MACHINE_GUN;
    // This matters only at ATTENTION_ALARM: an NPC that neither knows the player nor holds a
    // machine gun stays at FIRE_POLICY_ATTENTIVE, the same code as at ATTENTION_GUARDER. Any other
    // level gives FIRE_POLICY_NEUTRAL.
    const bool tableA = machineGun || m_EnemyInfo.KnowPlayer();
    uint32_t code = FIRE_POLICY_NEUTRAL;
    if (GetAttention() == ATTENTION_GUARDER)
        code = FIRE_POLICY_ATTENTIVE;
    else if (GetAttention() == ATTENTION_ALARM)
        code = tableA ? FIRE_POLICY_READY_TO_FIRE : FIRE_POLICY_ATTENTIVE;
    // Compared with the applied policy, so a code already in force is not set again.
    if (GetApplied(POLICY_KIND_FIRE) != code)
        SetPolicy(POLICY_KIND_FIRE, code);
}

void NPCBrain::UpdateLookPolicies()
{
    if (m_Tasks.IsEmpty())
        return;
    const TaskEntry& top = m_Tasks.GetTop();
    // A new top task gets a second to set its own policies before these defaults are laid over
    // them. The timer is that of the task entry on top of the stack.
    if (!top.instanceTimer.HasRunLongerThan(LOOK_SETTLE_SECONDS))
        return;
    const TaskTypeRecord* record = AttentionTaskRecord(top.type);
    const uint32_t flags = m_EnemyInfo.GetFlags();
    // A task type marked manualHead keeps control of the head. Without a record neither head nor
    // pitch is touched.
    if (record && !record->manualHead) {
        const uint32_t head = (flags & (EI_SEE | EI_KNOW_POSITION)) ? HEAD_POLICY_FROM_PLAYER : HEAD_POLICY_DEFAULT;
        if (GetApplied(POLICY_KIND_HEAD) != head)
            SetPolicy(POLICY_KIND_HEAD, head);
    }
    if (record && !record->manualBodyPitch) {
        // Pitch follows the player only while the aggressive fire policy is both applied and still
        // requested, so it waits for a change to take effect and stops as soon as another policy
        // is asked for. UpdateAttentionFirePolicy does not choose that policy itself.
        const bool watch = m_EnemyInfo.KnowPlayer() && (flags & EI_SEE) && (flags & EI_KNOW_POSITION) &&
                           GetApplied(POLICY_KIND_FIRE) == FIRE_POLICY_AGGRESIVE &&
                           GetRequested(POLICY_KIND_FIRE) == FIRE_POLICY_AGGRESIVE;
        const uint32_t pitch = watch ? BODY_PITCH_POLICY_WATCH_PLAYER : BODY_PITCH_POLICY_IGNORE_PLAYER;
        if (GetApplied(POLICY_KIND_BODY_PITCH) != pitch)
            SetPolicy(POLICY_KIND_BODY_PITCH, pitch);
    }
}

// Gives 0, 1 or 2. The top task is asked first and can only answer 2; when none of its cases fits,
// the attention level and its source decide.
int32_t NPCBrain::GetMood() const
{
    const uint32_t flags = m_EnemyInfo.GetFlags();
    const bool knows = m_EnemyInfo.KnowPlayer();
    if (!m_Tasks.IsEmpty()) {
        const int32_t type = m_Tasks.GetTop().type;
        if (type == TASK_FOLLOW_PLAYER || type == TASK_SMART_FIGHT || type == TASK_CALL_ALERT)
            return 2;
        if (type == TASK_INVESTIGATE_BODY && GetTopTask() && (GetTopTask()->GetTaskFlags() & 0x20))
            return 2;
        if (type == TASK_GUARD_POINT && knows && (flags & EI_KNOW_POSITION))
            return 2;
    }
    switch (GetAttention()) {
    case ATTENTION_ALARM: {
        const AIPlayerModel* player = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
        // Alarm gives at least 1. It rises to 2 only for an NPC that knows the player and either
        // has his position or has missed him, while the player model exists and is not disabled.
        return knows && (flags & (EI_MISSED | EI_KNOW_POSITION)) && player && !player->IsDisabled() ? 2 : 1;
    }
    case ATTENTION_GUARDER:
        if (m_Attention.GetSource() == SOURCE_COMBAT_ACTION || m_Attention.GetSource() == SOURCE_GRENADE_EXPLOSION)
            return 1;
        if (m_Attention.GetSource() == SOURCE_DEAD_BODY) {
            const AIMemoryRecord* body = m_pMemory->GetLast(TYPE_INFO_BODY);
            const AIMemoryRecord* visited = m_pMemory->GetLast(TYPE_INFO_INVESTIGATED_BODY);
            // A missing object or one without a brain does not count as an accident, so such a
            // record does not hold the mood at 0.
            auto accident = [](const AIMemoryRecord* r) {
                const AIActor* brain =
                    r && r->object ? AIManager::BrainOf(reinterpret_cast<intptr_t>(r->object)) : nullptr;
                return brain && (brain->GetBrainFlags() & F_ACCIDENT_BODY);
            };
            // Both a noticed and an investigated body must be on record, and neither may be an
            // accident. A body seen but not yet investigated therefore still gives 0.
            return body && visited && !accident(body) && !accident(visited) ? 1 : 0;
        }
        return 0;
    default:
        return 0;
    }
}

// The order of the tests matters. Closeness wins over everything, then the two vision limits, and
// only between those limits does an engaged task shorten the time.
float NPCBrain::GetReactionTime() const
{
    const ActorSettings& settings = GetActorSettings();
    const AIPlayerModel* player = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
    // Without a player model the distance is 0, which falls under QUICK_REACTION_DISTANCE and
    // returns 0.05.
    const float d = player ? DistanceTo(player->GetPosition()) : 0.0f;
    const VisionBlock& vision = m_pEye->GetVision();
    const float far = vision.viewDistance;
    const float near = vision.halfDistance;
    if (d < QUICK_REACTION_DISTANCE)
        return QUICK_REACTION;
    if (d > far)
        return settings.seeMaximumReactionTime;
    if (d < near)
        return settings.seeReactionTime;
    const Task* top = GetTopTask();
    if (top && top->IsEngagedWith(nullptr))
        return QUICK_REACTION;
    // Keeps the division below from a zero span when the two vision distances coincide.
    if (far - near < 0.000001f)
        return settings.seeReactionTime;
    const TaskTypeRecord* record = m_Tasks.IsEmpty() ? nullptr : AttentionTaskRecord(m_Tasks.GetTop().type);
    const float k = record ? record->reactionCoeff : 1.0f;
    // A straight line between the two times, its slope scaled by the task type. With near 100, far
    // 300, d 200, times 0.2 and 1.0 and k = 1 it gives 0.2 + 0.8 * 0.5 = 0.6; with k = 0.5 it
    // gives 0.4.
    return settings.seeReactionTime +
           (settings.seeMaximumReactionTime - settings.seeReactionTime) * k * (d - near) / (far - near);
}

// False means that a rule stopped the exchange. True means only that it got as far as weighing the
// values: the lower NPC may still have taken nothing.
bool NPCBrain::ShareAttention(NPCBrain& a, NPCBrain& b, bool knowledgePassed)
{
    const AIActorProperties* pa = a.m_pProperties;
    const AIActorProperties* pb = b.m_pProperties;
    const bool synchA = pa && (pa->synchInfoMask & F_SYNCH_ATTENTION);
    const bool synchB = pb && (pb->synchInfoMask & F_SYNCH_ATTENTION);
    // Attention passes within one room, as the bodies last recorded them
    // (outdoors is a room of its own).
    if ((!synchA && !synchB) || a.GetRecordedVisArea() != b.GetRecordedVisArea())
        return false;
    if (a.GetAttention() == b.GetAttention())
        return false;
    // From here h is the NPC with the higher level and l the other, whichever way they were passed
    // in, and attention goes only from h to l.
    NPCBrain& h = a.GetAttention() > b.GetAttention() ? a : b;
    NPCBrain& l = &h == &a ? b : a;
    const AIActorProperties* ph = h.m_pProperties;
    const AIActorProperties* pl = l.m_pProperties;
    // The permission is one-sided: h must have F_SYNCH_ATTENTION, while l needs only a
    // synchronizeMask that shares a bit with the mask of h. One that has surrendered passes
    // nothing on.
    if (!ph || !(ph->synchInfoMask & F_SYNCH_ATTENTION) || !pl || !(ph->mask & pl->synchronizeMask) ||
        h.HasSurrendered())
        return false;
    const int32_t source = h.m_Attention.GetSource();
    // An accident's body alarms no neighbour while the level keeps such
    // bodies out of the exchange.
    const AIManager* manager = h.AIEntity::m_pManager;
    if (manager && (manager->GetFlags() & AI_FLAG_NO_ACCIDENT_BODY_SYNC) && source == SOURCE_DEAD_BODY) {
        const AIMemoryRecord* body = h.m_pMemory->GetLast(TYPE_INFO_BODY);
        const AIActor* dead = body ? AIManager::BrainOf(reinterpret_cast<intptr_t>(body->object)) : nullptr;
        if (dead && (dead->GetBrainFlags() & F_ACCIDENT_BODY))
            return false;
    }
    if (!h.GetTasks().IsEmpty()) {
        // Attention that comes from his own task or from a strange object stays with him as long
        // as he has a task.
        if (source == SOURCE_TASK || source == SOURCE_STRANGE_OBJECT)
            return false;
        if (knowledgePassed) {
            // A body the other has not looked at yet: he learns of it from
            // the bodies, not from the alarm.
            const BaseEntity* body = h.GetTasks().GetTop().type == TASK_INVESTIGATE_BODY ? h.GetInvestigatedBody() : nullptr;
            if ((body && !l.IsBodyVisited(body)) || h.GetTasks().GetTop().type == TASK_PATROL)
                return false;
        } else if (source == SOURCE_TACTICAL_NETWORK || source == SOURCE_ENEMY_INFO ||
                   (source == SOURCE_STRANGE_SOUND && h.GetAttention() == ATTENTION_GUARDER)) {
            // Without knowledge passed along, attention from these sources is held back, though a
            // strange sound is held back only at ATTENTION_GUARDER and still passes as an alarm.
            return false;
        }
    }
    const Vec3 hp = h.BaseNPC::GetPosition();
    const Vec3 lp = l.BaseNPC::GetPosition();
    const float d = h.DistanceTo(lp);
    // How far the news has come since it began: in a room, 50 a second
    // into another room (one of them has just gone through a door), 60
    // beyond 150 units, and at once within them; outdoors 100 a second.
    // Where they stand now is the world's answer, not the recorded rooms.
    float reach = SHARE_REACH_OUTDOORS;
    bool reached = false;
    if (h.GetRoomId() != -1) {
        if (l.GetRoomId() != h.GetRoomId())
            reach = SHARE_REACH_OTHER_ROOM;
        else if (DistanceSq(hp, lp) > SHARE_NEAR * SHARE_NEAR)
            reach = SHARE_REACH_FAR;
        else
            reached = true;
    }
    const AITimer& news = h.m_Attention.GetSourceTimer();
    // The extra second gives fresh news some reach at once. Outdoors, news 2 seconds old reaches
    // (2 + 1) * 100 = 300 units, so a neighbour at 350 is refused now and may be let through on a
    // later call.
    if (!reached && news.IsRunning() && !news.HasRunLongerThan(SHARE_NEWS_SECONDS) &&
        d > (news.Elapsed() + 1.0f) * reach)
        return false;
    const float vh = h.GetAttentionValue();
    const float vl = l.GetAttentionValue();
    // h was chosen by level, but the finer values can order the two differently; then nothing is
    // passed.
    if (vl > vh)
        return false;
    // The value fades with distance and is nothing beyond 1000 units. With vh = 1 and d = 500 it
    // is 1 - 500 * 0.727 / 1000, about 0.64.
    const float v = d > 1000.0f ? 0.0f : vh * (1.0f - d * AttentionDecay(vh) / 1000.0f);
    if (v <= vl)
        return true;
    int32_t level = ATTENTION_RELAX;
    float ago = 0.0f;
    AttentionFromValue(v, GetReduceTime(), &level, &ago);
    if (level == ATTENTION_RELAX)
        return true;
    // The faded level is tested, not the level of h: an alarm from one of these sources that has
    // weakened to ATTENTION_GUARDER on the way is dropped as well.
    if (level == ATTENTION_GUARDER && (source == SOURCE_STRANGE_SOUND || source == SOURCE_TASK ||
                                       source == SOURCE_REDUCE || source == SOURCE_STRANGE_OBJECT))
        return true;
    if (source == SOURCE_DIRTY_ONCE)
        return true;
    // Must be read before TakePassed, since both the voice and the notice at the end depend on the
    // level l had before.
    const int32_t before = l.GetAttention();
    if (level == ATTENTION_ALARM && before != ATTENTION_ALARM)
        h.PlayVoice(VOICE_ALARM_PASSED, &l, nullptr, false);
    l.m_Attention.TakePassed(level, ago);
    // An NPC that knows the player but not where he is, and has no dynamic alert in memory, takes
    // the place of the one who alarmed him as its danger point.
    if (!(l.m_EnemyInfo.GetFlags() & EI_KNOW_POSITION) && l.m_EnemyInfo.KnowPlayer() &&
        !l.m_pMemory->Count(TYPE_DYNAMIC_ALERT))
        l.m_Senses.dangerPoint = hp;
    // The attention was handed straight to m_Attention, so the task and the script are told here,
    // and only when the level differs.
    if (level != before)
        l.OnChangedAttention();
    return true;
}

}  // namespace Vask
