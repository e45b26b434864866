/*
 * Turns named events and posture changes into animation plays on an actor's blenders, using the
 * rules of the shared definition. The group, state and condition held here pick the rule an event
 * runs and the list of animations the actor falls back to. SendEvent finds the rule, applies its
 * changes, plays its animations with the fallback ones queued behind them, and then refreshes the
 * blenders it left alone. End callbacks carried by the animations later release the event lock or
 * count down a tracked event. A definition must be bound and a group and state set before events
 * do anything.
 */
#include "Game/templates/Animator.h"
#include "MeshSystem/AnimationConfig.h"

#include "Base/Log.h"

#include <cmath>
#include <cstdint>

namespace Vask {

namespace {

int32_t ReversedFlag(uint8_t reversed)
{
    return reversed ? PLAY_REVERSED : 0;
}

// The event number travels inside the callback's pointer argument and is never dereferenced;
// widening through intptr_t keeps negative values intact on the way back through EventOf.
void* EventArgument(int32_t event)
{
    return reinterpret_cast<void*>(static_cast<intptr_t>(event));
}

int32_t EventOf(void* argument)
{
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(argument));
}

}  // namespace

bool Animator::IsValidEvent(int32_t event) const
{
    return m_pDefinition && m_pDefinition->GetEvent(event) != nullptr;
}

// The first rule that matches wins, so the order of an event's rules matters. Both tests are bit
// tests: in condition 2 a restricted rule with conditionMask 5 (bits 0 and 2) passes, while in
// condition 1 it fails. The state is then looked up in the mask of the current group.
const EventCondition* Animator::FindRule(int32_t event) const
{
    if (!IsValidEvent(event) || !m_pStateGroup || m_iState < 0)
        return nullptr;
    const AnimEvent& e = *m_pDefinition->GetEvent(event);
    for (int32_t i = 0; i < e.count; ++i) {
        const EventCondition& rule = e.conditions[i];
        const bool condition = !rule.restricted || ((rule.conditionMask >> m_iCondition) & 1) != 0;
        if (condition && ((rule.stateMasks[m_iStateGroup] >> m_iState) & 1) != 0)
            return &rule;
    }
    return nullptr;
}

// Condition 0 is the default and has no entry, so condition k sits at index k - 1. A condition
// without animations of its own falls back to those of the state. Null only when there is no state
// record.
const AnimEntryList* Animator::StateList() const
{
    if (!m_pState)
        return nullptr;
    if (m_iCondition > 0 && m_iCondition <= m_pDefinition->GetConditionCount())
        if (const StateCondition* special = m_pState->conditions[m_iCondition - 1])
            return special;
    return m_pState;
}

// Goes through an in-between animation when the definition has one for the pair. With animation 1
// current, entry 2 and a destination of 2 by way of 7 with enabledBlenders 3, blenders 0 and 1
// play 7 and then 2, while blender 2 (3 & 4 is 0) plays 2 directly. The flags reach only the
// direct play; the other path takes its direction from the records.
void Animator::PlayEntry(const AnimEntry& entry, int32_t flags)
{
    const int32_t blender = entry.blender;
    if (m_pDefinition->HasTransitions()) {
        const int32_t current = GetCurrentAnimation(blender);
        const Transition* transition = m_pDefinition->GetTransition(current);
        if (transition && entry.animation >= transition->minAnimation && entry.animation <= transition->maxAnimation)
            for (int32_t i = 0; i < transition->count; ++i) {
                const TransitionDest& dest = transition->dests[i];
                // Destinations are in ascending order of new animation, so a larger one means
                // there is no match further on.
                if (dest.newAnimation > entry.animation)
                    break;
                if (dest.newAnimation < entry.animation)
                    continue;
                if (dest.enabledBlenders & (1 << blender)) {
                    PlayWithNext(blender, dest.transitionAnimation, dest.fadeIn, dest.reversed ? PLAY_REVERSED : 0,
                                 entry.animation, dest.fadeOut, ReversedFlag(entry.reversed));
                    return;
                }
                // Only the first destination for this animation counts; if it is not enabled on
                // the blender, the entry is played directly.
                break;
            }
    }
    FadeOutBlender(blender, entry.crossfade, true);
    Play(blender, entry.animation, entry.crossfade, flags, 1.0f);
}

// Brings blenders in line with the list without restarting what already plays. Blenders in
// usedMask belong to the event just sent and are left alone.
void Animator::RefreshState(const AnimEntryList& list, uint32_t usedMask)
{
    for (int32_t i = 0; i < list.count; ++i) {
        const AnimEntry& entry = list.entries[i];
        if ((usedMask & (1u << entry.blender)) || entry.blender >= GetBlenderCount() ||
            IsPlaying(entry.blender, entry.animation))
            continue;
        // Something is already queued to follow here, so only the follower is exchanged and the
        // running animation may finish.
        if (GetBlender(entry.blender).nextAnimation >= 0)
            SetNextAnimation(entry.blender, entry.animation, ReversedFlag(entry.reversed));
        else
            PlayEntry(entry, entry.reversed ? PLAY_REVERSED : PLAY_SYNCHRONIZE);
    }
}

void Animator::FadeOutRule(const EventCondition* rule, float time)
{
    if (!rule)
        return;
    for (int32_t i = 0; i < rule->count; ++i)
        FadeOutAnimation(rule->animations[i].blender, rule->animations[i].animation, time);
}

// Clears only the pointer. The outstanding count stays, and a later end callback of this rule no
// longer matches m_pTrackedEvent in CountDownTracked.
void Animator::ForgetTrackedEvent(float fade)
{
    FadeOutRule(m_pTrackedEvent, fade);
    m_pTrackedEvent = nullptr;
}

// Returns false, with nothing played, while another event holds the lock, without a group and
// state record, or when no rule matches. A lock takes precedence over tracking, and blenders in
// skipBlenderMask are not given the event's animations.
bool Animator::SendEvent(int32_t event, bool lock, bool track, uint32_t skipBlenderMask, bool fadeTracked)
{
    if (m_iEventLock != -1 || !IsValidEvent(event) || !m_pStateGroup || m_iState < 0 || !m_pState)
        return false;
    if (m_pTrackedEvent && m_bFadeTrackedEvent)
        ForgetTrackedEvent(ANIMATOR_TRACKED_FADE);
    // A pending condition takes effect before the rule is searched, so the rule is chosen under
    // it.
    if (m_iPendingCondition != -1) {
        m_iCondition = m_iPendingCondition;
        m_iPendingCondition = -1;
    }
    const EventCondition* rule = FindRule(event);
    if (!rule) {
        // An event that keeps missing in the same group, state and condition is logged once; a
        // changed situation or a successful event allows the warning again.
        const Miss miss{event, m_iStateGroup, m_iState, m_iCondition};
        if (miss == m_LastMiss)
            return false;
        m_LastMiss = miss;
        const char* condition = m_pDefinition->GetConditionName(m_iCondition);
        const char* state = m_pDefinition->GetStateName(m_iState);
        LogMessage("WARNING: Failed to find event (%d) condition (%s), states(%s,%s)", event,
                   condition ? condition : "", m_pStateGroup->name, state ? state : "");
        return false;
    }
    m_LastMiss = Miss{};

    if (rule->newCondition >= 0)
        m_iCondition = rule->newCondition;
    // The group changes before the state because HasState has to be asked about the new group.
    if (rule->newStateGroup != -1) {
        m_iStateGroup = rule->newStateGroup;
        m_pStateGroup = m_pDefinition->GetStateGroup(m_iStateGroup);
    }
    if (rule->newState != -1 && m_pDefinition->HasState(m_iStateGroup, rule->newState)) {
        m_iState = rule->newState;
        m_pState = m_pDefinition->GetState(m_iStateGroup, m_iState);
    }
    // Taken after the changes above, so the animations queued behind the event are those of the
    // new state and condition.
    const AnimEntryList* list = StateList();

    // A rule that only changes the condition has no animation whose end could report back, so the
    // lists are refreshed here and, if the event's flag is set, the unlock callback is called at
    // once.
    if (rule->count == 0 && rule->newCondition >= 0) {
        if (list)
            RefreshState(*list, 0);
        if (m_pDefinition->GetEvent(event)->flag) {
            m_iEventLock = -1;
            if (m_pUnlockCallback)
                m_pUnlockCallback(this, event, m_pUnlockUser);
        }
        return true;
    }

    const bool tracked = !lock && track;
    if (lock) {
        m_iEventLock = event;
        SetEndCallback(END_CALLBACK_SLOTS, OnLockedAnimationEnd, EventArgument(event), nullptr);
    } else if (tracked) {
        // The same rule can be sent twice in a row and its pointer would be identical, so the
        // serial tells the sendings apart. Serials start at 1 and 0 stands for none.
        m_iTrackedSerial = m_iNextSerial++;
        m_pTrackedEvent = rule;
        m_bFadeTrackedEvent = fadeTracked;
        SetEndCallback(END_CALLBACK_SLOTS, OnTrackedAnimationEnd, const_cast<EventCondition*>(rule),
                       EventArgument(m_iTrackedSerial));
    }
    m_pLastEvent = rule;

    // Collects the blenders this event takes, so that the refresh at the end does not replace its
    // animations.
    uint32_t used = 0;
    int32_t started = 0;
    for (int32_t i = 0; i < rule->count; ++i) {
        const EventAnimEntry& a = rule->animations[i];
        if ((skipBlenderMask & (1u << a.blender)) || a.blender >= GetBlenderCount())
            continue;
        used |= 1u << a.blender;
        const AnimEntry* back = list ? list->OnBlender(a.blender) : nullptr;
        if (back) {
            // The state's own animation on this blender is queued to return when the event's
            // animation is done; without one, the event's animation is simply played.
            PlayWithNext(a.blender, a.animation, a.fadeIn, ReversedFlag(a.reversed), back->animation, a.fadeOut,
                         ReversedFlag(back->reversed));
        } else {
            FadeOutBlender(a.blender, a.fadeIn, true);
            Play(a.blender, a.animation, a.fadeIn, ReversedFlag(a.reversed), 1.0f);
        }
        // A lock rides on the first animation only.
        if (++started == 1 && lock)
            SetEndCallback(END_CALLBACK_SLOTS, nullptr, nullptr, nullptr);
    }

    if (tracked) {
        // Ends are counted for one tracked event at a time and later events wait in the ring. If
        // the first started 2 animations and the second 1, the outstanding count is 2 and the ring
        // holds 1; after two ends the first is reported finished and the count becomes 1 for the
        // second.
        if (m_iOutstanding > 0) {
            if (m_iRingCount < ANIMATOR_COUNT_RING) {
                m_aCountRing[(m_iRingStart + m_iRingCount) % ANIMATOR_COUNT_RING] = static_cast<uint8_t>(started);
                ++m_iRingCount;
            }
        } else {
            m_iOutstanding = started;
            // No animation started, so no end will ever arrive and the event is reported finished
            // right away.
            if (started == 0) {
                m_pTrackedEvent = nullptr;
                m_iTrackedSerial = 0;
                if (m_pFinishedCallback)
                    m_pFinishedCallback(this, -1, m_pFinishedUser);
            }
        }
    }
    // Has to come before the refresh, or the state's animations would be started with the event's
    // callback and be counted as part of it.
    SetEndCallback(END_CALLBACK_SLOTS, nullptr, nullptr, nullptr);

    if (list)
        RefreshState(*list, used);
    return true;
}

// Reports the event if a lock was held on entry, otherwise -1. Only the matching lock is released:
// if event 5 was cleared early and 8 has locked since, the end of 5's animation leaves the lock on
// 8 and the callback receives 5.
void Animator::OnLockedAnimationEnd(AnimationController* controller, int32_t /*animation*/, void* event,
                                    void* /*unused*/)
{
    Animator* animator = static_cast<Animator*>(controller);
    const int32_t e = EventOf(event);
    const bool held = animator->m_iEventLock != -1;
    if (held && animator->m_iEventLock == e)
        animator->m_iEventLock = -1;
    if (animator->m_pUnlockCallback)
        animator->m_pUnlockCallback(animator, held ? e : -1, animator->m_pUnlockUser);
}

void Animator::OnTrackedAnimationEnd(AnimationController* controller, int32_t /*animation*/, void* rule,
                                     void* serial)
{
    static_cast<Animator*>(controller)->CountDownTracked(static_cast<const EventCondition*>(rule), EventOf(serial));
}

// Called once per ended animation. The next count is taken from the ring before the finished
// callback runs, so the callback sees the bookkeeping already moved on.
void Animator::CountDownTracked(const EventCondition* rule, int32_t serial)
{
    if (--m_iOutstanding > 0)
        return;
    m_iOutstanding = 0;
    if (m_iRingCount > 0) {
        m_iOutstanding = m_aCountRing[m_iRingStart];
        m_iRingStart = (m_iRingStart + 1) % ANIMATOR_COUNT_RING;
        --m_iRingCount;
    }
    // A newer event may be tracked by now; it must not be forgotten because an older one ended.
    if (rule == m_pTrackedEvent && serial == m_iTrackedSerial)
        m_pTrackedEvent = nullptr;
    if (m_pFinishedCallback)
        m_pFinishedCallback(this, -1, m_pFinishedUser);
}

// Passing -1 keeps the current state number and looks it up in the new group. If there is no
// current state either, only the group changes and nothing is played.
void Animator::SetStateGroup(int32_t group, int32_t state)
{
    if (!m_pDefinition || group == m_iStateGroup)
        return;
    const StateGroup* record = m_pDefinition->GetStateGroup(group);
    if (!record)
        return;
    m_iStateGroup = group;
    m_pStateGroup = record;
    if (state == -1)
        state = m_iState;
    if (state == -1)
        return;
    SetState(state);
}

// Passing -1 leaves the actor without a state. A tracked event is faded out even when the state
// turns out to be the same, and a state whose record is unchanged is not played again unless a
// condition is pending.
void Animator::SetState(int32_t state)
{
    if (!m_pDefinition || !m_pStateGroup || state < -1 || state >= m_pDefinition->GetStateCount())
        return;
    const AnimState* record = state >= 0 ? m_pStateGroup->states[state] : nullptr;
    ForgetTrackedEvent(ANIMATOR_TRACKED_FADE);
    if (record == m_pState && m_iPendingCondition == -1)
        return;
    // Must precede StateList below, which picks the animations by the condition.
    if (m_iPendingCondition != -1)
        m_iCondition = m_iPendingCondition;
    m_iState = state;
    m_pState = record;
    if (!record)
        return;
    const AnimEntryList& list = *StateList();
    const bool transitions = m_pDefinition->HasTransitions();
    for (int32_t i = 0; i < list.count; ++i) {
        const AnimEntry& entry = list.entries[i];
        if (entry.blender >= GetBlenderCount())
            continue;
        if (GetBlender(entry.blender).nextAnimation >= 0) {
            SetNextAnimation(entry.blender, entry.animation, ReversedFlag(entry.reversed));
        } else if (transitions) {
            PlayEntry(entry, ReversedFlag(entry.reversed));
        } else {
            FadeOutBlender(entry.blender, entry.crossfade, true);
            Play(entry.blender, entry.animation, entry.crossfade, ReversedFlag(entry.reversed), 1.0f);
        }
    }
}

// Plays nothing by itself. Since SetState ignores an unchanged record, clearState drops the
// current state so that the next SetState plays its animations under the new condition; until then
// SendEvent refuses events.
void Animator::SetCondition(int32_t condition, bool clearState)
{
    if (condition == m_iCondition || !m_pDefinition || condition < 0 ||
        condition > m_pDefinition->GetConditionCount())
        return;
    m_iCondition = condition;
    if (clearState) {
        m_iState = -1;
        m_pState = nullptr;
    }
}

// Returns to the default condition in the given group and state without starting animations. The
// definition, the callbacks and the event lock are kept, unlike in Clear. An unknown group leaves
// both group and state unset.
void Animator::Reset(int32_t group, int32_t state, bool stopAll)
{
    m_iCondition = 0;
    const StateGroup* record = m_pDefinition && group >= 0 ? m_pDefinition->GetStateGroup(group) : nullptr;
    m_iStateGroup = record ? group : -1;
    m_pStateGroup = record;
    m_pState = record && state >= 0 ? m_pDefinition->GetState(group, state) : nullptr;
    m_iState = record && state >= 0 && state < m_pDefinition->GetStateCount() ? state : -1;
    m_pTrackedEvent = nullptr;
    m_iPendingCondition = -1;
    m_iNextSerial = 1;
    m_iTrackedSerial = 0;
    if (stopAll)
        StopAll();
}

void Animator::Clear()
{
    // The base class has to be named, because this class's own Reset hides it.
    AnimationController::Reset();
    m_pDefinition = nullptr;
    m_pTrackedEvent = nullptr;
    m_iTrackedSerial = 0;
    m_iRememberedCondition = 0;
    m_iOutstanding = 0;
    m_bFadeTrackedEvent = true;
    m_iRingStart = 0;
    m_iRingCount = 0;
    m_iNextSerial = 1;
    m_pLastEvent = nullptr;
    m_pFinishedCallback = nullptr;
    m_pFinishedUser = nullptr;
    m_iStateGroup = -1;
    m_iState = -1;
    m_iCondition = 0;
    m_iPendingCondition = -1;
    m_pStateGroup = nullptr;
    m_pState = nullptr;
    m_iEventLock = -1;
    m_pUnlockCallback = nullptr;
    m_pUnlockUser = nullptr;
    m_LastMiss = Miss{};
}

// The lock is released before the callback runs, so the callback can already send the next event.
void Animator::ClearEventLock(bool notify)
{
    if (m_iEventLock == -1)
        return;
    const int32_t event = m_iEventLock;
    m_iEventLock = -1;
    if (notify && m_pUnlockCallback)
        m_pUnlockCallback(this, event, m_pUnlockUser);
}

// Finds the running animation that carries the lock's end callback. The outputs are written only
// when it returns true. fadeLeft is -1 while it plays on, otherwise the fade time left: a fade of
// 0.3 with 0.1 elapsed gives 0.2. RestoreLockOn takes the same values.
bool Animator::GetLockedAnimation(int32_t* blender, int32_t* animation, float* frame, bool* reversed,
                                  float* fadeLeft) const
{
    if (m_iEventLock == -1)
        return false;
    for (int32_t b = 0; b < GetBlenderCount(); ++b)
        for (const AnimationSlot* slot = GetBlender(b).running.Tail(); slot; slot = slot->prev) {
            if (slot->endCallback != OnLockedAnimationEnd || EventOf(slot->endData1) != m_iEventLock)
                continue;
            *blender = b;
            *animation = slot->animationIndex;
            *frame = slot->time;
            *reversed = slot->reversed;
            // A stopped one ends with the next update.
            if (slot->state & SLOT_STOPPED)
                *fadeLeft = 0.0f;
            else if (slot->state & SLOT_FADE_OUT)
                *fadeLeft = std::fmax(slot->fadeTime - slot->fadeElapsed, 0.0f);
            else
                *fadeLeft = -1.0f;
            return true;
        }
    return false;
}

bool Animator::RestoreLockOn(int32_t event, int32_t blender, int32_t animation, float frame, bool reversed,
                             float fadeLeft)
{
    if (!IsValidEvent(event))
        return false;
    // One that plays on runs in its saved direction (a put-away plays its
    // raise backwards).
    if (fadeLeft < 0.0f && blender >= 0 && blender < GetBlenderCount() && IsPlaying(blender, animation) &&
        IsReversed(blender, animation) != reversed)
        SetReversed(blender, animation, reversed);
    // With a negative fadeLeft the animation must already be running, and the callback is attached
    // to it; otherwise it is started in its fade from the saved frame.
    const bool held = fadeLeft >= 0.0f
                          ? StartFadingOut(blender, animation, frame, reversed, fadeLeft, OnLockedAnimationEnd,
                                           EventArgument(event), nullptr)
                          : SetRunningEndCallback(blender, animation, OnLockedAnimationEnd, EventArgument(event),
                                                  nullptr);
    // The lock is taken only once an animation carries the callback, since that callback is what
    // releases it when the animation ends.
    if (held)
        m_iEventLock = event;
    return held;
}

void Animator::SetFinishedCallback(AnimatorCallback callback, void* user)
{
    m_pFinishedCallback = callback;
    m_pFinishedUser = user;
}

void Animator::SetUnlockCallback(AnimatorCallback callback, void* user)
{
    m_pUnlockCallback = callback;
    m_pUnlockUser = user;
}

void Animator::FadeOutTrackedEvent(float time)
{
    ForgetTrackedEvent(time);
}

// Covers locked and untracked events too, as SendEvent remembers each rule that gets as far as
// playing. A second call does nothing until another such event is sent.
void Animator::FadeOutLastEvent(float time)
{
    FadeOutRule(m_pLastEvent, time);
    m_pLastEvent = nullptr;
}

// Looks at the rule the event would use now. If the event itself changed the state or condition,
// this can be a different rule from the one that was played.
bool Animator::IsEventPlaying(int32_t event) const
{
    const EventCondition* rule = FindRule(event);
    if (!rule)
        return false;
    for (int32_t i = 0; i < rule->count; ++i) {
        const EventAnimEntry& a = rule->animations[i];
        if (a.blender < GetBlenderCount() && IsPlaying(a.blender, a.animation))
            return true;
    }
    return false;
}

// Asks for a state record first, as SendEvent does, so no change is announced for an event that
// would be refused for lack of one.
int32_t Animator::GetEventConditionChange(int32_t event) const
{
    const EventCondition* rule = m_pState ? FindRule(event) : nullptr;
    return rule ? rule->newCondition : -1;
}

const AnimationDef* Animator::GetEventAnimation(int32_t event, int32_t blender) const
{
    const EventCondition* rule = FindRule(event);
    if (!rule)
        return nullptr;
    for (int32_t i = 0; i < rule->count; ++i)
        if (rule->animations[i].blender == blender)
            return GetAnimation(rule->animations[i].animation);
    return nullptr;
}

void Animator::PrintState() const
{
    const char* state = m_pDefinition ? m_pDefinition->GetStateName(m_iState) : nullptr;
    const char* condition = m_pDefinition ? m_pDefinition->GetConditionName(m_iCondition) : nullptr;
    const AnimEvent* lock = m_pDefinition ? m_pDefinition->GetEvent(m_iEventLock) : nullptr;
    LogMessage("StateGroup(%s), State(%s), Condition(%s), EventLock(%s)", m_pStateGroup ? m_pStateGroup->name : "Unknown",
               state ? state : "Unknown", condition ? condition : "default", lock ? lock->name : "none");
}

const char* Animator::GetAnimationName(int32_t index) const
{
    const AnimationDef* animation = GetAnimation(index);
    return animation ? animation->name : nullptr;
}

// The length at normal speed: frames 0 to 60 at 30 frames per second give 2 seconds. The negated
// comparison also turns away a NaN rate, and such animations count as 0 seconds.
float Animator::GetAnimationSeconds(int32_t index) const
{
    const AnimationDef* animation = GetAnimation(index);
    if (!animation || !(animation->fps > 0.0f))
        return 0.0f;
    return (animation->endFrame - animation->startFrame) / animation->fps;
}

}  // namespace Vask
