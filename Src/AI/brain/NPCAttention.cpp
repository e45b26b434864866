/*
 * Keeps one NPC's attention at relax, guarder or alarm, and derives its fire, head and body pitch
 * policies and its reaction time. The level itself is stored through BaseNPC; this code adds the
 * source, a timer for the level's age and another for the age of the news. Set raises the level
 * and Reduce takes one step off when the reduce time is over. For the exchange between neighbours,
 * GetValue turns level and age into a number from 0 to 1, Share fades it with distance, and
 * AttentionFromValue turns it back into a level and an age.
 */
#include "AI/brain/NPCAttention.h"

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

// The value a reduce time falls back to when the settings give none that
// can divide.
constexpr float BASE_REDUCE_TIME = 40.0f;
constexpr float MOOD_HOLD_SECONDS = 7.0f;

// A source packs two numbers: the high 16 bits rank it, and the low 16 bits are its bit number in
// a template's attentionSourceMask. 0x00030005 has priority 3 and bit 5.
int32_t SourcePriority(int32_t source)
{
    return source >> 16;
}

// How far an alarm passes between neighbours per second since it began.
constexpr float SHARE_REACH_OUTDOORS = 100.0f;
constexpr float SHARE_REACH_OTHER_ROOM = 50.0f;
constexpr float SHARE_REACH_FAR = 60.0f;
constexpr float SHARE_NEAR = 150.0f;
// Once the news is older than this, distance no longer holds it back in Share.
constexpr float SHARE_NEWS_SECONDS = 10.0f;
constexpr int32_t VOICE_ALARM_PASSED = 7;
constexpr float LOOK_SETTLE_SECONDS = 1.0f;
constexpr float QUICK_REACTION = 0.05f;
constexpr float QUICK_REACTION_DISTANCE = 25.0f;

const TaskTypeRecord* AttentionTaskRecord(int32_t type)
{
    return g_opTaskTypeTable ? g_opTaskTypeTable->Get(type) : nullptr;
}

// 1 - x^2 / 2 + x^4 / 24 of 2 pi x: how attention fades with distance.
float AttentionDecay(float x)
{
    // Share passes the sender's attention value as x, not the distance. The result falls from 1 at
    // x = 0 to about 0.92 at 0.5 and 0.73 at 1.
    const float x2 = x * x;
    return 1.0f - 0.05f * 6.2831855f * x2 + 0.0010416667f * 39.47842f * x2 * x2;
}


}  // namespace

// The result is above zero for any setting, which GetValue relies on when it divides by it.
float NPCAttention::GetReduceTime()
{
    const float t = GetActorSettings().attentionReduceTime;
    return t > 0.0f ? t : BASE_REDUCE_TIME;
}

void AttentionFromValue(float value, float reduceTime, int32_t* level, float* startedAgo)
{
    const float t = reduceTime > 0.0f ? reduceTime : BASE_REDUCE_TIME;
    if (value > 0.65f) {
        *level = ATTENTION_ALARM;
        *startedAgo = 2.0f * t * (1.0f - value);
    } else if (value > 0.25f) {
        *level = ATTENTION_GUARDER;
        *startedAgo = value >= 0.5f ? 0.0f : t * (1.0f - 2.0f * value);
    } else {
        *level = ATTENTION_RELAX;
        *startedAgo = -1.0f;
    }
}

// Alarm runs from 1 down to 0.5 over the reduce time and guarder from 0.5 down to 0. A level whose
// timer is stopped counts as fresh, and the floor of 0 covers a guarder overdue for Reduce.
float NPCAttention::GetValue() const
{
    const int32_t level = m_Brain.GetAttention();
    if (level == ATTENTION_RELAX)
        return 0.0f;
    const float t = GetReduceTime();
    const float age = m_Timer.IsRunning() ? m_Timer.Elapsed() : 0.0f;
    const float share = 0.5f * (t - age) / t;
    return std::max(0.0f, level == ATTENTION_ALARM ? 0.5f + share : share);
}

void NPCAttention::Set(int32_t level, int32_t source)
{
    level = std::clamp(level, ATTENTION_RELAX, ATTENTION_ALARM);
    const int32_t current = m_Brain.GetAttention();
    // The two dirty sources impose the level as given, even downwards, and skip the template's
    // alarm ban. The source timer is left alone.
    if (source == SOURCE_DIRTY || source == SOURCE_DIRTY_ONCE) {
        m_Brain.BaseNPC::SetAttention(level);
        if (level != ATTENTION_RELAX)
            m_Timer.Start();
        else
            m_Timer.Stop();
        m_iSource = source;
        if (level != current)
            OnChanged();
        return;
    }
    const AIActorProperties* properties = m_Brain.GetProperties();
    // The request is dropped whole, not lowered to guarder.
    if (level == ATTENTION_ALARM && properties && properties->Has(AP_CANT_SETUP_ALARM_ATTENTION))
        return;
    // Ordinary sources cannot lower the level; that is left to Reduce, Forget and the dirty
    // sources.
    if (current > level)
        return;
    const bool change = current < level;
    // At an equal level only a source of higher priority takes over. Otherwise the old source and
    // its start time stay, so a repeated report does not make the news young again for Share.
    if (change || SourcePriority(source) > SourcePriority(m_iSource)) {
        m_iSource = source;
        m_SourceTimer.Start();
    }
    m_Brain.BaseNPC::SetAttention(level);
    // An equal level also restarts the reduce time, so a lasting cause holds the level up.
    m_Timer.Start();
    if (!change)
        return;
    // The mood set here makes UpdateForTask ask for guarder whenever the top task has no wish of
    // its own.
    if (level == ATTENTION_ALARM && !GetActorSettings().disableGuardAfterAlert &&
        (m_Brain.GetBrainFlags() & BRAIN_DONT_RELAX_AFTER_ALERT))
        m_Brain.SetBrainFlag(F_GUARDER_MOOD, true);
    OnChanged();
}

void NPCAttention::Reduce()
{
    if (!m_Timer.IsRunning() || !m_Timer.HasRunLongerThan(GetReduceTime()))
        return;
    // One level per reduce time: with 40 s, an alarm left alone is guarder after 40 s and relax
    // after 80 s. SOURCE_REDUCE also keeps Share from passing on the guarder that remains.
    const int32_t level = std::max(ATTENTION_RELAX, m_Brain.GetAttention() - 1);
    m_iSource = SOURCE_REDUCE;
    m_Brain.BaseNPC::SetAttention(level);
    if (level == ATTENTION_RELAX)
        m_Timer.Stop();
    else
        m_Timer.Start();
    // The level script hears of rises only.
    if (Task* top = m_Brain.GetTopTask())
        top->OnChangedAttention();
}

// Tells nobody of the change; Share calls OnChanged afterwards when the level differs.
void NPCAttention::TakePassed(int32_t level, float startedAgo)
{
    m_Brain.BaseNPC::SetAttention(level);
    m_iSource = SOURCE_TACTICAL_NETWORK;
    m_Timer.Start();
    // Start must come first, since it would overwrite the stamp. Moving the stamp back keeps the
    // alarm's age: begun 8 s ago with a reduce time of 40 leaves 32 s.
    m_Timer.SetStamp(g_fAITime - startedAgo);
}

void NPCAttention::Forget()
{
    m_Brain.BaseNPC::SetAttention(ATTENTION_RELAX);
    m_Timer.Stop();
    m_SourceTimer.Stop();
}

// A higher mood is taken at once, a lower one only when the held mood has stood for 7 s. The time
// counts from the last change, as an equal mood does not restart it: 2 held for 10 s drops to 0 on
// the first request.
int32_t NPCAttention::HoldMood(int32_t mood)
{
    if (mood > m_iHeldMood) {
        m_iHeldMood = mood;
        m_MoodTimer.Start();
    } else if (mood < m_iHeldMood && m_MoodTimer.HasRunLongerThan(MOOD_HOLD_SECONDS)) {
        m_iHeldMood = mood;
        if (mood != 0)
            m_MoodTimer.Start();
        else
            m_MoodTimer.Stop();
    }
    return m_iHeldMood;
}

void NPCAttention::OnChanged()
{
    if (Task* top = m_Brain.GetTopTask())
        top->OnChangedAttention();
    if (!(m_Brain.m_dwModeFlags & MODE_NOTIFY_ATTENTION_CHANGE))
        return;
    AILevelHost* host = m_Brain.GetManager() ? m_Brain.GetManager()->GetOwner() : nullptr;
    if (!host)
        return;
    // The script gets the game actor when there is one, else the brain as an AIActor, so the
    // pointer's type depends on the NPC.
    void* self = m_Brain.m_pActor ? static_cast<void*>(m_Brain.m_pActor)
                                  : static_cast<void*>(static_cast<AIActor*>(&m_Brain));
    const ScriptCallValue args[2] = {ScriptCallValue::Pointer(self), ScriptCallValue::Integer(m_Brain.GetAttention())};
    host->CallLevelFunction("OnChangedAttention", args, 2);
}

void NPCAttention::UpdateForTask()
{
    const Task* top = m_Brain.GetTopTask();
    if (!top)
        return;
    int32_t wish = top->GetDefaultAttention();
    // A wish of -1 or relax counts as no wish, and then only the guarder mood asks for anything.
    if (wish == -1 || wish == ATTENTION_RELAX) {
        if (!(m_Brain.m_dwBrainFlags & F_GUARDER_MOOD))
            return;
        wish = ATTENTION_GUARDER;
    }
    m_Brain.SetAttention(wish, SOURCE_TASK);
}

void NPCAttention::UpdateForEnemy()
{
    if (!m_Brain.m_pProperties || !m_Brain.m_pProperties->Has(AP_PLAYER_IS_ENEMY) ||
        !(m_Brain.m_pProperties->attentionSourceMask & (1u << (SOURCE_ENEMY_INFO & 0xFFFF))))
        return;
    // An equal level is not sent again, so steady knowledge of the enemy does not restart the
    // reduce time from here.
    const int32_t level = m_Brain.m_EnemyInfo.GetAlarmLevel();
    if (level > m_Brain.GetAttention())
        m_Brain.SetAttention(level, SOURCE_ENEMY_INFO);
}

void NPCAttention::UpdateFirePolicy()
{
    const bool machineGun = m_Brain.GetCharacter() && m_Brain.GetCharacter()->HasWeaponInHands() &&
                            m_Brain.GetCharacter()->GetWeaponInHandsKind() == WEAPON_MACHINE_GUN;
    // In alarm, a machine gun in hand or knowledge of the player gives ready to fire; without
    // either the NPC stays attentive, as at guarder.
    const bool tableA = machineGun || m_Brain.m_EnemyInfo.KnowPlayer();
    uint32_t code = FIRE_POLICY_NEUTRAL;
    if (m_Brain.GetAttention() == ATTENTION_GUARDER)
        code = FIRE_POLICY_ATTENTIVE;
    else if (m_Brain.GetAttention() == ATTENTION_ALARM)
        code = tableA ? FIRE_POLICY_READY_TO_FIRE : FIRE_POLICY_ATTENTIVE;
    if (m_Brain.GetApplied(POLICY_KIND_FIRE) != code)
        m_Brain.SetPolicy(POLICY_KIND_FIRE, code);
}

void NPCAttention::UpdateLookPolicies()
{
    if (m_Brain.m_Tasks.IsEmpty())
        return;
    const TaskEntry& top = m_Brain.m_Tasks.GetTop();
    // A task younger than a second keeps the policies it found, which spares the head and body a
    // change during short tasks.
    if (!top.instanceTimer.HasRunLongerThan(LOOK_SETTLE_SECONDS))
        return;
    const TaskTypeRecord* record = AttentionTaskRecord(top.type);
    const uint32_t flags = m_Brain.m_EnemyInfo.GetFlags();
    if (record && !record->manualHead) {
        // Seeing the player or knowing his position is enough for the head. The body pitch below
        // needs both, and an aggressive fire policy that is applied as well as requested.
        const uint32_t head = (flags & (EI_SEE | EI_KNOW_POSITION)) ? HEAD_POLICY_FROM_PLAYER : HEAD_POLICY_DEFAULT;
        if (m_Brain.GetApplied(POLICY_KIND_HEAD) != head)
            m_Brain.SetPolicy(POLICY_KIND_HEAD, head);
    }
    if (record && !record->manualBodyPitch) {
        const bool watch = m_Brain.m_EnemyInfo.KnowPlayer() && (flags & EI_SEE) && (flags & EI_KNOW_POSITION) &&
                           m_Brain.GetApplied(POLICY_KIND_FIRE) == FIRE_POLICY_AGGRESIVE &&
                           m_Brain.GetRequested(POLICY_KIND_FIRE) == FIRE_POLICY_AGGRESIVE;
        const uint32_t pitch = watch ? BODY_PITCH_POLICY_WATCH_PLAYER : BODY_PITCH_POLICY_IGNORE_PLAYER;
        if (m_Brain.GetApplied(POLICY_KIND_BODY_PITCH) != pitch)
            m_Brain.SetPolicy(POLICY_KIND_BODY_PITCH, pitch);
    }
}

// Without a player model the distance is 0, which gives the quick reaction. The brain must have
// its eye, as the vision ranges are read before any distance is tested.
float NPCAttention::GetReactionTime() const
{
    const ActorSettings& settings = GetActorSettings();
    const AIPlayerModel* player = m_Brain.GetManager() ? m_Brain.GetManager()->GetPlayerModel() : nullptr;
    const float d = player ? m_Brain.DistanceTo(player->GetPosition()) : 0.0f;
    const VisionBlock& vision = m_Brain.m_pEye->GetVision();
    const float far = vision.viewDistance;
    const float near = vision.halfDistance;
    if (d < QUICK_REACTION_DISTANCE)
        return QUICK_REACTION;
    if (d > far)
        return settings.seeMaximumReactionTime;
    if (d < near)
        return settings.seeReactionTime;
    const Task* top = m_Brain.GetTopTask();
    if (top && top->IsEngagedWith(nullptr))
        return QUICK_REACTION;
    // Keeps the division below from a zero or tiny range when both view distances are about equal.
    if (far - near < 0.000001f)
        return settings.seeReactionTime;
    const TaskTypeRecord* record =
        m_Brain.m_Tasks.IsEmpty() ? nullptr : AttentionTaskRecord(m_Brain.m_Tasks.GetTop().type);
    const float k = record ? record->reactionCoeff : 1.0f;
    // Grows in a straight line between the two view distances. With times 0.5 and 2, ranges 100
    // and 300 and a distance of 200, a coefficient of 1 gives 0.5 + 1.5 * 0.5 = 1.25 s. The
    // coefficient scales only the added part, and above 1 it can carry the result past the
    // maximum.
    return settings.seeReactionTime +
           (settings.seeMaximumReactionTime - settings.seeReactionTime) * k * (d - near) / (far - near);
}

// Passes attention from the higher of the two to the lower. True means the pair came as far as
// comparing values, not that anything changed; false means the exchange was refused or held back.
bool NPCAttention::Share(NPCBrain& a, NPCBrain& b, bool knowledgePassed)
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
    // The levels differ here, so h is clearly the giver and l the taker. The first test let the
    // pair through if either shares attention; from here h itself must share it, and its mask must
    // meet l's synchronizeMask.
    NPCBrain& h = a.GetAttention() > b.GetAttention() ? a : b;
    NPCBrain& l = &h == &a ? b : a;
    const AIActorProperties* ph = h.m_pProperties;
    const AIActorProperties* pl = l.m_pProperties;
    if (!ph || !(ph->synchInfoMask & F_SYNCH_ATTENTION) || !pl || !(ph->mask & pl->synchronizeMask) ||
        h.HasSurrendered())
        return false;
    const int32_t source = h.m_Attention.GetSource();
    // An accident's body alarms no neighbour while the level keeps such
    // bodies out of the exchange.
    const AIManager* manager = h.GetManager();
    if (manager && (manager->GetFlags() & AI_FLAG_NO_ACCIDENT_BODY_SYNC) && source == SOURCE_DEAD_BODY) {
        const AIMemoryRecord* body = h.m_pMemory->GetLast(TYPE_INFO_BODY);
        const AIActor* dead = body ? AIManager::BrainOf(reinterpret_cast<intptr_t>(body->object)) : nullptr;
        if (dead && (dead->GetBrainFlags() & F_ACCIDENT_BODY))
            return false;
    }
    if (!h.GetTasks().IsEmpty()) {
        // Attention that comes from the giver's own task or from a strange object stays with him
        // while he has tasks.
        if (source == SOURCE_TASK || source == SOURCE_STRANGE_OBJECT)
            return false;
        if (knowledgePassed) {
            // A body the other has not looked at yet: he learns of it from
            // the bodies, not from the alarm.
            const BaseEntity* body =
                h.GetTasks().GetTop().type == TASK_INVESTIGATE_BODY ? h.GetInvestigatedBody() : nullptr;
            if ((body && !l.m_BodyWatch.IsBodyVisited(body)) || h.GetTasks().GetTop().type == TASK_PATROL)
                return false;
        } else if (source == SOURCE_TACTICAL_NETWORK || source == SOURCE_ENEMY_INFO ||
                   (source == SOURCE_STRANGE_SOUND && h.GetAttention() == ATTENTION_GUARDER)) {
            // With no knowledge passed along, an alarm taken from a neighbour is not handed on, so
            // it does not run from NPC to NPC through a group.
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
    // The added second is a head start: outdoors, news 2 s old reaches (2 + 1) * 100 = 300 units.
    // A stopped timer sets no limit.
    if (!reached && news.IsRunning() && !news.HasRunLongerThan(SHARE_NEWS_SECONDS) &&
        d > (news.Elapsed() + 1.0f) * reach)
        return false;
    const float vh = h.m_Attention.GetValue();
    const float vl = l.m_Attention.GetValue();
    if (vl > vh)
        return false;
    // With a value of 0.9 the decay is about 0.77, so 200 units away 0.9 * (1 - 0.154) = 0.76
    // arrives: still alarm, begun about 19 s ago at a reduce time of 40. At 500 units about 0.55
    // arrives, which is only guarder.
    const float v = d > 1000.0f ? 0.0f : vh * (1.0f - d * AttentionDecay(vh) / 1000.0f);
    if (v <= vl)
        return true;
    int32_t level = ATTENTION_RELAX;
    float ago = 0.0f;
    AttentionFromValue(v, GetReduceTime(), &level, &ago);
    if (level == ATTENTION_RELAX)
        return true;
    // A guarder level from these weak sources is not passed on, even when it is an alarm that
    // faded on the way.
    if (level == ATTENTION_GUARDER && (source == SOURCE_STRANGE_SOUND || source == SOURCE_TASK ||
                                       source == SOURCE_REDUCE || source == SOURCE_STRANGE_OBJECT))
        return true;
    if (source == SOURCE_DIRTY_ONCE)
        return true;
    // Must be read before TakePassed overwrites the level; the voice and the notice below both
    // depend on it.
    const int32_t before = l.GetAttention();
    if (level == ATTENTION_ALARM && before != ATTENTION_ALARM)
        h.Voice().Play(VOICE_ALARM_PASSED, &l, nullptr, false);
    l.m_Attention.TakePassed(level, ago);
    // A neighbour who knows the player but not his position takes the giver's place as the danger
    // point, unless a dynamic alert is in his memory.
    if (!(l.m_EnemyInfo.GetFlags() & EI_KNOW_POSITION) && l.m_EnemyInfo.KnowPlayer() &&
        !l.m_pMemory->Count(TYPE_DYNAMIC_ALERT))
        l.m_Senses.dangerPoint = hp;
    // A guarder raised from 0.3 to 0.4 only gets a younger age, so neither task nor script is
    // told.
    if (level != before)
        l.m_Attention.OnChanged();
    return true;
}

}  // namespace Vask
