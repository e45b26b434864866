#pragma once
// An actor's own run of its kind's animation state machine: the skeleton
// animation player (AnimationController) with the current state group, state
// and condition, the event lock, and the tracked event whose end the owner
// waits for. Game code sends events and changes groups, states and
// conditions; the machine chooses what runs on which blender.
//
// A locked event refuses every further event until its first animation ends
// (or the lock is cleared). A tracked event calls the finished callback once
// all its animations have ended; events tracked while an earlier one is
// outstanding queue their animation counts behind it (at most 8).
#include "Game/templates/AnimationStateMachine.h"
#include "MeshSystem/AnimationController.h"

#include <cstdint>

namespace Vask {

class Animator;

// (animator, event or -1, user argument).
using AnimatorCallback = void (*)(Animator* animator, int32_t event, void* user);

constexpr int32_t ANIMATOR_COUNT_RING = 8;
// How fast a tracked event's animations fade when it is dropped.
constexpr float ANIMATOR_TRACKED_FADE = 0.2f;

class Animator : public AnimationController {
public:
    Animator() = default;

    // Refuses (false) while a lock is held, without a current group, state
    // and state record, for an event the machine does not have, and when no
    // rule of the event matches (with a warning). skipBlenderMask: blenders
    // whose animations of the event are not played.
    bool SendEvent(int32_t event, bool lock, bool track, uint32_t skipBlenderMask, bool fadeTracked);
    // Nothing when group is the current one; state -1 keeps the current
    // state.
    void SetStateGroup(int32_t group, int32_t state);
    // -1 leaves the group without a state.
    void SetState(int32_t state);
    void SetCondition(int32_t condition, bool clearState);
    // Applied by the next SendEvent or SetState.
    void SetPendingCondition(int32_t condition) { m_iPendingCondition = condition; }
    void ResetCondition() { m_iCondition = 0; }
    void RememberCondition() { m_iRememberedCondition = m_iCondition; }
    // Group < 0 clears group and state; state < 0 clears the state.
    void Reset(int32_t group, int32_t state, bool stopAll);
    // Every field back to its first value, the controller part emptied.
    void Clear();
    // Releases a held lock; with notify the unlock callback hears of it.
    void ClearEventLock(bool notify);
    // Puts back a lock value taken away for a moment (an event that must
    // start over a held lock); the lock's own end still releases it.
    void RestoreEventLock(int32_t lock) { m_iEventLock = lock; }
    // The animation whose end releases the held lock, by blender (false
    // without a lock or when no animation carries it); its frame, direction
    // and, when it fades out already (handing over to the next), the
    // seconds its fade has left (-1 while it plays on, 0 when it stopped and
    // ends with the next update).
    bool GetLockedAnimation(int32_t* blender, int32_t* animation, float* frame, bool* reversed,
                            float* fadeLeft) const;
    // A saved lock back on the animation that carried it: running again on
    // its blender in its saved direction, or brought back fading out for the
    // seconds left. Its end releases the lock as the event's own would.
    // False (nothing held) when that animation does not run there or cannot
    // start.
    bool RestoreLockOn(int32_t event, int32_t blender, int32_t animation, float frame, bool reversed,
                       float fadeLeft);
    void SetFinishedCallback(AnimatorCallback callback, void* user);
    void SetUnlockCallback(AnimatorCallback callback, void* user);
    void FadeOutTrackedEvent(float time);
    void FadeOutLastEvent(float time);

    // The name of the animation of that index, and its length in seconds
    // (from its first to its last frame); null and 0 for none.
    const char* GetAnimationName(int32_t index) const;
    float GetAnimationSeconds(int32_t index) const;

    // The first rule of the event that matches now has an animation running
    // on its blender.
    bool IsEventPlaying(int32_t event) const;
    // The new condition of the first matching rule, -1 when none.
    int32_t GetEventConditionChange(int32_t event) const;
    // The animation the first matching rule plays on the blender, or null.
    const AnimationDef* GetEventAnimation(int32_t event, int32_t blender) const;
    // Logs "StateGroup(..), State(..), Condition(..), EventLock(..)".
    void PrintState() const;

    const AnimationStateMachine* GetDefinition() const { return m_pDefinition; }
    int32_t GetStateGroupIndex() const { return m_iStateGroup; }
    int32_t GetStateIndex() const { return m_iState; }
    int32_t GetCondition() const { return m_iCondition; }
    int32_t GetPendingCondition() const { return m_iPendingCondition; }
    int32_t GetRememberedCondition() const { return m_iRememberedCondition; }
    int32_t GetEventLock() const { return m_iEventLock; }
    bool HasTrackedEvent() const { return m_pTrackedEvent != nullptr; }
    int32_t GetOutstandingAnimations() const { return m_iOutstanding; }
    int32_t GetQueuedCounts() const { return m_iRingCount; }

private:
    friend class AnimationStateMachine;

    // The first rule of the event that matches the current group, state and
    // condition; null without one (or without a state record).
    const EventCondition* FindRule(int32_t event) const;
    // The animations of the current state for the current condition.
    const AnimEntryList* StateList() const;
    // Starts the entry's animation on its blender, through an in-between
    // animation when the machine has one for what runs there now.
    void PlayEntry(const AnimEntry& entry, int32_t flags);
    // Plays L on the blenders outside usedMask that do not run its
    // animation already.
    void RefreshState(const AnimEntryList& list, uint32_t usedMask);
    void ForgetTrackedEvent(float fade);
    void FadeOutRule(const EventCondition* rule, float time);
    bool IsValidEvent(int32_t event) const;

    static void OnLockedAnimationEnd(AnimationController* controller, int32_t animation, void* event, void* unused);
    static void OnTrackedAnimationEnd(AnimationController* controller, int32_t animation, void* rule, void* serial);
    void CountDownTracked(const EventCondition* rule, int32_t serial);

    const AnimationStateMachine* m_pDefinition = nullptr;
    const EventCondition* m_pTrackedEvent = nullptr;
    int32_t m_iTrackedSerial = 0;
    int32_t m_iRememberedCondition = 0;
    int32_t m_iOutstanding = 0;
    bool m_bFadeTrackedEvent = true;
    uint8_t m_aCountRing[ANIMATOR_COUNT_RING] = {};
    int32_t m_iRingStart = 0;
    int32_t m_iRingCount = 0;
    int32_t m_iNextSerial = 1;
    const EventCondition* m_pLastEvent = nullptr;
    AnimatorCallback m_pFinishedCallback = nullptr;
    void* m_pFinishedUser = nullptr;
    int32_t m_iStateGroup = -1;
    int32_t m_iState = -1;
    int32_t m_iCondition = 0;
    int32_t m_iPendingCondition = -1;
    const StateGroup* m_pStateGroup = nullptr;
    const AnimState* m_pState = nullptr;
    int32_t m_iEventLock = -1;
    AnimatorCallback m_pUnlockCallback = nullptr;
    void* m_pUnlockUser = nullptr;
    // The last event that found no rule, and where: the same miss asked
    // again (a caller retrying every frame) is not logged again.
    struct Miss {
        int32_t event = -1, group = -1, state = -1, condition = -1;
        bool operator==(const Miss&) const = default;
    };
    Miss m_LastMiss;
};

}  // namespace Vask
