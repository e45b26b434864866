#include "AI/brain/NPCAttention.h"

#include "AI/framework/AISettings.h"
#include "AI/brain/NPCBrain.h"
#include "AI/brain/Task.h"

#include <algorithm>

namespace Vask {

namespace {

// The value a reduce time falls back to when the settings give none that
// can divide.
constexpr float BASE_REDUCE_TIME = 40.0f;
constexpr float MOOD_HOLD_SECONDS = 7.0f;

int32_t SourcePriority(int32_t source)
{
    return source >> 16;
}

}  // namespace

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
    if (source == SOURCE_DIRTY || source == SOURCE_DIRTY_ONCE) {
        m_Brain.BaseNPC::SetAttention(level);
        if (level != ATTENTION_RELAX)
            m_Timer.Start();
        else
            m_Timer.Stop();
        m_iSource = source;
        if (level != current)
            m_Brain.OnChangedAttention();
        return;
    }
    const AIActorProperties* properties = m_Brain.GetProperties();
    if (level == ATTENTION_ALARM && properties && properties->Has(AP_CANT_SETUP_ALARM_ATTENTION))
        return;
    if (current > level)
        return;
    const bool change = current < level;
    if (change || SourcePriority(source) > SourcePriority(m_iSource)) {
        m_iSource = source;
        m_SourceTimer.Start();
    }
    m_Brain.BaseNPC::SetAttention(level);
    m_Timer.Start();
    if (!change)
        return;
    if (level == ATTENTION_ALARM && !GetActorSettings().disableGuardAfterAlert &&
        (m_Brain.GetBrainFlagsValue() & BRAIN_DONT_RELAX_AFTER_ALERT))
        m_Brain.SetBrainFlag(F_GUARDER_MOOD, true);
    m_Brain.OnChangedAttention();
}

void NPCAttention::Reduce()
{
    if (!m_Timer.IsRunning() || !m_Timer.HasRunLongerThan(GetReduceTime()))
        return;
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

void NPCAttention::TakePassed(int32_t level, float startedAgo)
{
    m_Brain.BaseNPC::SetAttention(level);
    m_iSource = SOURCE_TACTICAL_NETWORK;
    m_Timer.Start();
    m_Timer.SetStamp(g_fAITime - startedAgo);
}

void NPCAttention::Forget()
{
    m_Brain.BaseNPC::SetAttention(ATTENTION_RELAX);
    m_Timer.Stop();
    m_SourceTimer.Stop();
}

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

}  // namespace Vask
