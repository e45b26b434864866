#pragma once
// What an NPC attends to: the reason for its attention (a SOURCE_* code),
// when the attention and its reason last changed, and the mood it holds for
// the level. The level itself (relaxed, on guard, alarmed) is the body's;
// this part decides how it changes: a stronger reason at the same level
// takes the place of a weaker one, a lower level never replaces a higher
// one, and the attention falls back one level at a time when nothing renews
// it for the reduce time. Every change reaches the brain's tasks and, when
// asked, the level script. It raises the attention for the brain's task and
// its knowledge of the enemy, makes the fire, head and pitch policies of it,
// takes the time the NPC needs to recognise the player, and passes it on
// between two NPCs.
#include "AI/framework/AITimer.h"
#include "AI/framework/ActorProperties.h"

#include <cstdint>

namespace Vask {

class NPCBrain;

// The level of an attention value of two NPCs (0 to 1) and how long ago its
// timer started, for a reduce time.
void AttentionFromValue(float value, float reduceTime, int32_t* level, float* startedAgo);

class NPCAttention {
public:
    explicit NPCAttention(NPCBrain& brain) : m_Brain(brain) {}
    NPCAttention(const NPCAttention&) = delete;
    NPCAttention& operator=(const NPCAttention&) = delete;

    // The one way attention rises; SOURCE_DIRTY and SOURCE_DIRTY_ONCE (the
    // scripts') set the level whatever it was.
    void Set(int32_t level, int32_t source);
    // One step down once the reduce time has passed without renewal.
    void Reduce();
    // 0 relaxed, 0.5 - 1 alarmed, fading over the reduce time.
    float GetValue() const;
    // Attention a neighbour passed on: the level, its timer started so many
    // seconds ago.
    void TakePassed(int32_t level, float startedAgo);
    // At death: relaxed, both timers stopped.
    void Forget();
    // The mood held for the level: a higher mood at once, a lower one once
    // the held one has lasted 7 s.
    int32_t HoldMood(int32_t mood);

    // The top task and, with "notify_attention_change", the level script
    // ("OnChangedAttention" with the actor and the level).
    void OnChanged();
    // The attention the top task wishes (on guard for a guarder's mood), and
    // the enemy information's alarm level when the template lets it count.
    void UpdateForTask();
    void UpdateForEnemy();
    // The fire policy by attention; the head and body-pitch policies once
    // the top task has run a second (unless the task steers them itself).
    void UpdateFirePolicy();
    void UpdateLookPolicies();
    // Seconds the NPC takes to react to the sight of the player: quick up
    // close or while engaged, else growing with the distance between its
    // eye's half and full view, by its task's factor.
    float GetReactionTime() const;
    // Passes attention from the more alert of two NPCs to the other;
    // whether the exchange is over between them (passed or not to pass).
    static bool Share(NPCBrain& a, NPCBrain& b, bool knowledgePassed);

    int32_t GetSource() const { return m_iSource; }
    const AITimer& GetTimer() const { return m_Timer; }
    // Started when the reason last changed (not by a fall back).
    const AITimer& GetSourceTimer() const { return m_SourceTimer; }
    // "Attention/ReduceTime"; a time of 0 or less is the settings' default.
    static float GetReduceTime();

private:
    // The brain's record carries the attention's fields in their places.
    friend class NPCBrain;

    NPCBrain& m_Brain;
    int32_t m_iSource = SOURCE_UNKNOWN;
    AITimer m_Timer;
    AITimer m_SourceTimer;
    int32_t m_iHeldMood = 0;
    AITimer m_MoodTimer;
};

}  // namespace Vask
