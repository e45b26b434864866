/*
 * Plays animations on blenders, each of which has a fixed pool of slots, a stack of free ones and
 * a running list ordered from oldest to newest. Start moves a slot from the stack to the list, and
 * Update advances time and weight until a slot is stopped, then returns it to the stack one update
 * later. While walking the lists, Update only records ends, frame events and follow-ups in local
 * tables, and it starts animations and calls callbacks after the walk. When no slot can be had, a
 * blender remembers one pending request, which is started when a slot ends. Create must run before
 * anything is played, and the configuration it is given has to outlive that use.
 */
#include "MeshSystem/AnimationController.h"

#include "Base/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

namespace Vask {

namespace {

// A frame count in seconds at a frame rate; 0 where no rate is given.
inline float Seconds(float frames, float fps)
{
    // For example, 5 frames at 25 frames per second are 0.2 seconds.
    return fps > 0.0f ? frames / fps : 0.0f;
}

// Only takes the slot off the list and clears its state. The other fields survive, and callers
// still read the end callback from them afterwards.
void Unlink(Blender& blender, AnimationSlot* slot)
{
    blender.running.Remove(slot);
    slot->state = 0;
}

// Must be called once per slot taken off the running list: a slot pushed twice would be handed out
// to two animations.
void PushFree(Blender& blender, AnimationSlot* slot)
{
    blender.freeSlots[blender.freeCount++] = slot;
}

// The order of the tests matters because states are combined bits: a slot fading in also has the
// playing bit and would otherwise be reported as playing.
const char* StateName(uint32_t state)
{
    if (state & SLOT_STOPPED)
        return "stoped";
    if (state & SLOT_FADE_OUT)
        return "fadeout";
    if (state & SLOT_FADE_IN)
        return "fadein";
    if (state & SLOT_PLAYING)
        return "playing";
    return "unknown";
}

// Advances a playing slot's time by its rate and wraps or ends it.
void AdvanceTime(AnimationSlot& slot, float dt)
{
    const AnimationDef& a = *slot.animation;
    // Above 0 whenever the animation loops, since the looping flag is set only for loopEnd >
    // loopStart. It is used only in the looping branches.
    const float length = a.loopEnd - a.loopStart;
    if (!slot.reversed) {
        slot.time += a.fps * dt;
        if (!a.IsLooping()) {
            if (slot.time > a.endFrame) {
                // The time is held on the last frame, and the slot remains in the list until the
                // next update releases it.
                slot.time = a.endFrame;
                slot.state = SLOT_STOPPED;
            }
        } else if (!slot.inLoop) {
            // The first pass runs from the start frame to endFrame and then enters the loop,
            // carrying the surplus over. With endFrame 30 and a loop from 10 to 20, time 33
            // becomes 10 + 3 = 13.
            if (slot.time > a.endFrame) {
                slot.inLoop = true;
                slot.time = a.loopStart + std::fmod(slot.time - a.endFrame, length);
            }
        } else if (slot.time > a.loopEnd) {
            // fmod copes with a step longer than the loop: in a loop from 10 to 20, time 43 is 23
            // too far and becomes 13. The event cursor goes back so that events can fire again in
            // the new round.
            slot.time = a.loopStart + std::fmod(slot.time - a.loopEnd, length);
            slot.eventCursor = a.firstEvent;
        }
    } else {
        // The mirror of the forward case: it leaves the first pass at startFrame and re-enters
        // from loopEnd. With a start of 0 and a loop from 10 to 20, time -3 becomes 17, and inside
        // the loop time 8 becomes 18.
        slot.time -= a.fps * dt;
        if (!a.IsLooping()) {
            if (slot.time < a.startFrame) {
                slot.time = a.startFrame;
                slot.state = SLOT_STOPPED;
            }
        } else if (!slot.inLoop) {
            if (slot.time < a.startFrame) {
                slot.inLoop = true;
                slot.time = a.loopEnd - std::fmod(a.startFrame - slot.time, length);
            }
        } else if (slot.time < a.loopStart) {
            slot.time = a.loopEnd - std::fmod(a.loopStart - slot.time, length);
            slot.eventCursor = a.lastEvent;
        }
    }
}

// Holds copies of what the end callback needs, because the slot is already free, and possibly in
// use again, when the callback is made.
struct EndRecord {
    int32_t animation;
    AnimationEndFn callback;
    void* data1;
    void* data2;
    int32_t blender;
};

// The lateness is in frames, not seconds: how far the slot's time had gone past the event when it
// was noticed.
struct FrameEvent {
    int32_t id;
    int32_t blender;
    float lateness;
};

// The follow-up of a slot that reached its transition, with the fade the
// slot had left (kept here: an earlier start may steal the slot).
struct QueuedStart {
    int32_t blender;
    int32_t animation;
    float fadeTime;
};

}  // namespace

// ---------------------------------------------------------------------------
// Creation

void AnimationController::Create(const AnimationConfig& config, bool useHints)
{
    // Only the counts are zeroed, so the arrays remain for reuse below. The callbacks set earlier
    // also stay in force.
    Free();
    m_pConfig = &config;
    const int32_t n = config.GetBlenderCount();
    if (n < 1)
        return;
    // The blender array only ever grows. When it is large enough, each blender is destroyed and
    // built again in place, which gives it the same fresh state as a new array.
    if (n > m_iBlenderRoom) {
        m_pBlenders = std::make_unique<Blender[]>(n);
        m_iBlenderRoom = n;
    } else {
        for (int32_t j = 0; j < n; ++j) {
            std::destroy_at(&m_pBlenders[j]);
            std::construct_at(&m_pBlenders[j]);
        }
    }
    m_iBlenderCount = n;
    int32_t total = 0;
    // Each slot gets a hint area of its own. A blender with 2 bound nodes and 5 bound bones needs
    // 3 * 2 + 2 * 5 = 16 hints per slot. The configuration must be bound before this, or the
    // counts are 0.
    if (useHints) {
        for (int32_t j = 0; j < n; ++j)
            total += BLENDER_SLOTS * config.GetBlender(j).GetHintCount();
        if (total > m_iHintRoom) {
            m_pHints = std::make_unique<uint16_t[]>(static_cast<size_t>(total));
            m_iHintRoom = total;
        } else {
            // A new array comes zeroed from make_unique, while a reused one still holds old hints
            // and has to be cleared.
            std::fill_n(m_pHints.get(), total, uint16_t{0});
        }
        m_iHintCount = total;
    }
    int32_t start = 0;
    for (int32_t j = 0; j < n; ++j) {
        const BlenderDef& definition = config.GetBlender(j);
        Blender& blender = m_pBlenders[j];
        // Copied once, so binding the configuration later does not switch a blender on here.
        blender.active = definition.IsActive();
        blender.definition = &definition;
        // Filled backwards because slots are taken from the end of the stack, so slots[0] is
        // handed out first.
        for (int32_t k = 0; k < BLENDER_SLOTS; ++k)
            blender.freeSlots[k] = &blender.slots[BLENDER_SLOTS - 1 - k];
        blender.freeCount = BLENDER_SLOTS;
        const int32_t s = definition.GetSynchronizer();
        // An index of -1 or one out of range means that the blender has no one to synchronize
        // with.
        blender.synchronizer = s >= 0 && s < n ? &m_pBlenders[s] : nullptr;
        if (m_iHintCount > 0) {
            // Slot k starts k * c entries into the stretch of its blender, and start then skips
            // the whole stretch. With c = 16, slot 2 of the first blender begins at entry 32.
            const int32_t c = definition.GetHintCount();
            for (int32_t k = 0; k < BLENDER_SLOTS; ++k)
                blender.slots[k].hints = m_pHints.get() + start + k * c;
            start += BLENDER_SLOTS * c;
        }
    }
}

// Releases no memory and calls no end callbacks. With a count of 0 the blenders are simply out of
// reach until the next Create.
void AnimationController::Free()
{
    m_iBlenderCount = 0;
    m_iHintCount = 0;
}

// Goes further than Free, which Create uses: the configuration and the callbacks are forgotten as
// well.
void AnimationController::Reset()
{
    Free();
    m_pConfig = nullptr;
    m_pEndCallback = nullptr;
    m_pEndData1 = m_pEndData2 = nullptr;
    m_pEventCallback = nullptr;
    m_pEventData = nullptr;
    m_bFrozen = false;
    m_bUpdating = false;
}

// ---------------------------------------------------------------------------
// Lookups and queries

int32_t AnimationController::FindBlender(const char* name) const
{
    // Blender j is made from definition j.
    return m_iBlenderCount > 0 ? m_pConfig->FindBlender(name) : -1;
}

int32_t AnimationController::FindAnimation(const char* name) const
{
    return m_pConfig ? m_pConfig->FindAnimation(name) : -1;
}

// Acts as the range check for animation indices: Start relies on null for a bad index or a missing
// configuration.
const AnimationDef* AnimationController::GetAnimation(int32_t index) const
{
    if (!m_pConfig || index < 0 || index >= m_pConfig->GetAnimationCount())
        return nullptr;
    return &m_pConfig->GetAnimation(index);
}

bool AnimationController::IsAnimationLooping(int32_t index) const
{
    const AnimationDef* animation = GetAnimation(index);
    return animation && animation->IsLooping();
}

// Walks from the tail, where Start adds slots, and accepts slots that are fading out or stopped.
// The blender index is not checked here, so callers must pass a valid one.
const AnimationSlot* AnimationController::FindNewest(int32_t blender, int32_t animation) const
{
    for (const AnimationSlot* slot = m_pBlenders[blender].running.Tail(); slot; slot = slot->prev)
        if (slot->animationIndex == animation)
            return slot;
    return nullptr;
}

// Changes the callback of one running animation without touching the default that later starts
// receive. Only the newest slot of the animation is considered, and it is refused once it is on
// its way out.
bool AnimationController::SetRunningEndCallback(int32_t blender, int32_t animation, AnimationEndFn callback,
                                                void* data1, void* data2)
{
    if (blender < 0 || blender >= m_iBlenderCount)
        return false;
    auto* slot = const_cast<AnimationSlot*>(FindNewest(blender, animation));
    if (!slot || slot->IsFadingOutOrStopped())
        return false;
    slot->endCallback = callback;
    slot->endData1 = data1;
    slot->endData2 = data2;
    return true;
}

bool AnimationController::StartFadingOut(int32_t blender, int32_t animation, float frame, bool reversed,
                                         float seconds, AnimationEndFn callback, void* data1, void* data2)
{
    // Starting without a fade yields a slot at full weight. Its time, state and callback are then
    // overwritten to make it look like one that has been running.
    AnimationSlot* slot = Start(blender, animation, 0.0f, reversed ? PLAY_REVERSED : 0, 1.0f);
    if (!slot)
        return false;
    // The oldest of the blender, as it was.
    Blender& b = m_pBlenders[blender];
    b.running.Remove(slot);
    b.running.PushFront(slot);
    const AnimationDef& a = *slot->animation;
    // The frame is held inside the range: with a range from 0 to 24, frame 40 becomes 24.
    slot->time = std::fmax(a.startFrame, std::fmin(frame, a.endFrame));
    slot->startWeight = slot->weight;
    slot->fadeTime = seconds;
    slot->fadeElapsed = 0.0f;
    // Without a fade time the slot is stopped at once, and the next update releases it and makes
    // the callback.
    slot->state = seconds > 0.0f ? (slot->state & ~SLOT_FADE_IN) | SLOT_FADE_OUT : SLOT_STOPPED;
    slot->endCallback = callback;
    slot->endData1 = data1;
    slot->endData2 = data2;
    return true;
}

// The newest animation that is not on its way out, or -1. A slot still fading in counts.
int32_t AnimationController::GetCurrentAnimation(int32_t blender) const
{
    for (const AnimationSlot* slot = m_pBlenders[blender].running.Tail(); slot; slot = slot->prev)
        if (!slot->IsFadingOutOrStopped())
            return slot->animationIndex;
    return -1;
}

bool AnimationController::IsReversed(int32_t blender, int32_t animation) const
{
    const AnimationSlot* slot = FindNewest(blender, animation);
    return slot && slot->reversed;
}

bool AnimationController::IsPlaying(int32_t blender, int32_t animation) const
{
    for (const AnimationSlot* slot = m_pBlenders[blender].running.Tail(); slot; slot = slot->prev)
        if (slot->animationIndex == animation && !slot->IsFadingOutOrStopped())
            return true;
    return false;
}

// Compares the whole state rather than one bit, so a slot that is fading or paused does not count.
bool AnimationController::IsPlayingFully(int32_t blender, int32_t animation) const
{
    for (const AnimationSlot* slot = m_pBlenders[blender].running.Tail(); slot; slot = slot->prev)
        if (slot->animationIndex == animation && slot->state == SLOT_PLAYING)
            return true;
    return false;
}

// Wider than IsPlaying, because a slot that is fading out still counts until it is stopped.
bool AnimationController::IsActive(int32_t blender, int32_t animation) const
{
    for (const AnimationSlot* slot = m_pBlenders[blender].running.Tail(); slot; slot = slot->prev)
        if (slot->animationIndex == animation && !(slot->state & SLOT_STOPPED))
            return true;
    return false;
}

uint32_t AnimationController::GetAnimationState(int32_t blender, int32_t animation) const
{
    const AnimationSlot* slot = FindNewest(blender, animation);
    return slot ? slot->state : 0;
}

// A looping animation has no end and gets the fixed value 10000. Otherwise the distance to the end
// it runs to is given: at time 10 in a range from 0 to 24 that is 14 forwards and 10 reversed.
float AnimationController::GetFramesLeft(int32_t blender, int32_t animation) const
{
    const AnimationSlot* slot = FindNewest(blender, animation);
    if (!slot || (slot->state & SLOT_STOPPED))
        return 0.0f;
    const AnimationDef& a = *slot->animation;
    if (a.IsLooping())
        return 10000.0f;
    return slot->reversed ? slot->time - a.startFrame : a.endFrame - slot->time;
}

float AnimationController::GetProgress(int32_t blender, int32_t animation) const
{
    const AnimationSlot* slot = FindNewest(blender, animation);
    if (!slot)
        return 0.0f;
    // A stopped slot counts as complete, while an animation with no slot at all gives 0 above.
    if (slot->state & SLOT_STOPPED)
        return 1.0f;
    const AnimationDef& a = *slot->animation;
    const float t = slot->time;
    if (a.IsLooping()) {
        const float length = a.loopEnd - a.loopStart;
        // In a loop from 10 to 20, time 15 gives 0.5. Before the loop the distance still missing
        // is taken off: time 7 gives (10 - 3) / 10 = 0.7, and anything a full loop length or more
        // ahead gives 0.
        float progress = t >= a.loopStart ? (t - a.loopStart) / length
                                          : std::fmax(0.0f, length - (a.loopStart - t)) / length;
        return slot->reversed ? 1.0f - progress : progress;
    }
    if (t < a.startFrame || t > a.endFrame)
        return 0.0f;
    // A range of one frame is complete at that frame.
    if (a.endFrame == a.startFrame)
        return 1.0f;
    return (t - a.startFrame) / (a.endFrame - a.startFrame);
}

// Judged by the time alone and not by the slot's inLoop flag, so a first pass that has reached
// loopStart already counts.
bool AnimationController::IsInLoop(int32_t blender, int32_t animation) const
{
    const AnimationSlot* slot = FindNewest(blender, animation);
    return slot && !(slot->state & SLOT_STOPPED) && slot->animation->IsLooping() &&
           slot->time >= slot->animation->loopStart;
}

float AnimationController::GetAnimationFrame(int32_t blender) const
{
    for (const AnimationSlot* slot = m_pBlenders[blender].running.Tail(); slot; slot = slot->prev) {
        if (slot->IsFadingOutOrStopped())
            continue;
        // Relative to the loop start for looping animations, so the result is negative before the
        // loop is reached: time 4 with a loop start of 10 gives -6.
        const AnimationDef& a = *slot->animation;
        return slot->time - (a.IsLooping() ? a.loopStart : a.startFrame);
    }
    return 0.0f;
}

// Both this walk and the one in GetAnimationFrame pick the newest slot not on its way out, so the
// frame and the rate belong to the same slot. Frame 12 at 25 frames per second gives 0.48.
float AnimationController::GetAnimationTime(int32_t blender) const
{
    for (const AnimationSlot* slot = m_pBlenders[blender].running.Tail(); slot; slot = slot->prev)
        if (!slot->IsFadingOutOrStopped())
            return Seconds(GetAnimationFrame(blender), slot->animation->fps);
    return 0.0f;
}

// ---------------------------------------------------------------------------
// Control

AnimationSlot* AnimationController::Start(int32_t index, int32_t animation, float fadeTime, int32_t flags,
                                          float weight)
{
    // Nothing is changed for a bad blender or animation index. Otherwise the steps are: find a
    // slot or park the request, fill the slot, and append it to the running list.
    const AnimationDef* definition = GetAnimation(animation);
    if (index < 0 || index >= m_iBlenderCount || !definition)
        return nullptr;
    Blender& blender = m_pBlenders[index];
    if (blender.freeCount > 0) {
        // A start that finds a free slot cancels the request parked on the blender. Update depends
        // on this too when it starts the parked request itself.
        blender.pendingAnimation = -1;
    } else {
        // With no slot free, the one with the lowest weight among those fading out or stopped is
        // taken, as it shows least. On equal weights the newest wins, because the walk starts at
        // the tail and the comparison is strict.
        AnimationSlot* victim = nullptr;
        float lowest = 10000.0f;
        for (AnimationSlot* slot = blender.running.Tail(); slot; slot = slot->prev)
            if (slot->IsFadingOutOrStopped() && slot->weight < lowest) {
                lowest = slot->weight;
                victim = slot;
            }
        if (victim) {
            // The slot is back on the stack before its callback runs, so an animation started from
            // the callback can take it. That is why the free count is tested again below instead
            // of being assumed.
            const int32_t stolen = victim->animationIndex;
            Unlink(blender, victim);
            PushFree(blender, victim);
            if (victim->endCallback)
                victim->endCallback(this, stolen, victim->endData1, victim->endData2);
        }
    }
    if (blender.freeCount == 0) {
        LogMessage("WARNING: Not enough animation slots to run animation <%s>", definition->name);
        // A blender has room for a single parked request. The older one gives way, and its
        // callback is made as if it had ended, so that whoever waits for it is told.
        if (blender.pendingAnimation >= 0) {
            const AnimationDef* pending = GetAnimation(blender.pendingAnimation);
            LogMessage("WARNING: Animation skiped <%s> because not enought animation slots to run it",
                       pending ? pending->name : "");
            if (blender.pendingCallback)
                blender.pendingCallback(this, blender.pendingAnimation, blender.pendingData1, blender.pendingData2);
        }
        blender.pendingAnimation = animation;
        blender.pendingFadeTime = fadeTime;
        blender.pendingFlags = flags;
        blender.pendingWeight = weight;
        // The callback in force now is stored with the request, since another may have been set by
        // the time it starts.
        blender.pendingCallback = m_pEndCallback;
        blender.pendingData1 = m_pEndData1;
        blender.pendingData2 = m_pEndData2;
        return nullptr;
    }

    AnimationSlot* slot = blender.freeSlots[--blender.freeCount];
    // Slots are reused without being rebuilt, so what the last run left behind has to be reset
    // here.
    slot->hintsValid = -1;
    slot->next = slot->prev = nullptr;
    slot->fadeTime = fadeTime;
    slot->fadeElapsed = 0.0f;
    slot->startWeight = weight;
    slot->transitionMark = false;
    slot->startNext = false;
    slot->endCallback = m_pEndCallback;
    slot->endData1 = m_pEndData1;
    slot->endData2 = m_pEndData2;

    // Looks on the synchronizer blender, oldest slot first, for the same animation running in the
    // same direction and not on its way out.
    const AnimationSlot* joined = nullptr;
    if ((flags & PLAY_SYNCHRONIZE) && blender.synchronizer)
        for (const AnimationSlot* other = blender.synchronizer->running.Head(); other && !joined; other = other->next)
            if (other->animationIndex == animation && !other->IsFadingOutOrStopped() &&
                other->reversed == ((flags & PLAY_REVERSED) != 0))
                joined = other;
    if (joined) {
        // Time, loop state and event cursor are taken over, so both blenders advance the same
        // animation in step from here on. Only the fade and the weight are the slot's own.
        slot->time = joined->time;
        slot->inLoop = joined->inLoop;
        slot->animation = joined->animation;
        slot->animationIndex = joined->animationIndex;
        slot->reversed = joined->reversed;
        slot->eventCursor = joined->eventCursor;
        const bool instant = fadeTime <= 0.0f;
        slot->state = instant ? SLOT_PLAYING : SLOT_FADE_IN | SLOT_PLAYING;
        slot->weight = instant ? weight : 0.0f;
    } else {
        slot->animation = definition;
        slot->animationIndex = animation;
        slot->inLoop = false;
        // Fades this short count as none. A real fade starts at weight 0, and Update raises it
        // towards startWeight.
        const bool instant = fadeTime <= 0.0001f;
        slot->state = instant ? SLOT_PLAYING : SLOT_FADE_IN | SLOT_PLAYING;
        slot->weight = instant ? weight : 0.0f;
        slot->reversed = (flags & PLAY_REVERSED) != 0;
        // A reversed run begins at the last frame and walks the event list from its tail.
        slot->time = slot->reversed ? definition->endFrame : definition->startFrame;
        slot->eventCursor = slot->reversed ? definition->lastEvent : definition->firstEvent;
    }
    // Appended at the tail, which the lookups rely on to find the newest slot first.
    blender.running.PushBack(slot);
    return slot;
}

// False also covers a request that was parked for want of a slot and may still start in a later
// update.
bool AnimationController::Play(int32_t blender, int32_t animation, float fadeTime, int32_t flags, float weight)
{
    return Start(blender, animation, fadeTime, flags, weight) != nullptr;
}

bool AnimationController::PlayWithNext(int32_t blender, int32_t animation, float fadeTime, int32_t flags,
                                       int32_t nextAnimation, float transitionSeconds, int32_t nextFlags)
{
    if (blender < 0 || blender >= m_iBlenderCount)
        return false;
    // Must come before Start, or the new slot would be faded out with the rest. It also clears the
    // old follow-up, so the new one is stored only further down.
    FadeOutBlender(blender, fadeTime, true);
    AnimationSlot* slot = Start(blender, animation, fadeTime, flags, 1.0f);
    if (!slot)
        return false;
    if (!slot->transitionMark) {
        const AnimationDef& a = *slot->animation;
        slot->transitionMark = true;
        slot->transitionSeconds = transitionSeconds;
        slot->startNext = false;
        // The frame at which the hand-over begins. With 0.2 seconds at 25 frames per second and a
        // range from 0 to 24, it is 24 - 5 = 19 forwards and 0 + 5 = 5 reversed.
        slot->markFrame =
            slot->reversed ? a.startFrame + a.fps * transitionSeconds : a.endFrame - a.fps * transitionSeconds;
    }
    m_pBlenders[blender].nextAnimation = nextAnimation;
    m_pBlenders[blender].nextFlags = nextFlags;
    return true;
}

// Only names the follow-up. It starts when a slot with a transition mark reaches that mark, or
// when FadeOutAnimation ends such a slot early.
void AnimationController::SetNextAnimation(int32_t blender, int32_t animation, int32_t flags)
{
    if (blender < 0 || blender >= m_iBlenderCount)
        return;
    m_pBlenders[blender].nextAnimation = animation;
    m_pBlenders[blender].nextFlags = flags;
}

void AnimationController::FadeOutBlender(int32_t index, float fadeTime, bool dropNext)
{
    if (index < 0 || index >= m_iBlenderCount)
        return;
    Blender& blender = m_pBlenders[index];
    for (AnimationSlot* slot = blender.running.Head(); slot; slot = slot->next) {
        // Slots already on their way out keep the fade they have; a new one would draw out their
        // end.
        if (slot->IsFadingOutOrStopped())
            continue;
        // The fade begins at the present weight, so a slot that had only risen to 0.4 falls from
        // 0.4 without a jump.
        slot->startWeight = slot->weight;
        slot->fadeElapsed = 0.0f;
        slot->fadeTime = fadeTime;
        slot->state = (slot->state & ~SLOT_FADE_IN) | SLOT_FADE_OUT;
        if (dropNext) {
            slot->transitionMark = false;
            slot->startNext = false;
            blender.nextAnimation = -1;
        }
        // Marks the slot only; the next update takes it off the list and reports its end.
        if (fadeTime <= 0.0f)
            slot->state = SLOT_STOPPED;
    }
}

void AnimationController::FadeOutAnimation(int32_t index, int32_t animation, float fadeTime)
{
    if (index < 0 || index >= m_iBlenderCount)
        return;
    Blender& blender = m_pBlenders[index];
    AnimationSlot* slot = blender.running.Head();
    // Finds the oldest slot of the animation that is not stopped. One that is already fading out
    // is accepted and gets the new fade time.
    while (slot && (slot->animationIndex != animation || (slot->state & SLOT_STOPPED)))
        slot = slot->next;
    if (!slot)
        return;
    if (!(slot->state & SLOT_FADE_OUT))
        slot->fadeElapsed = 0.0f;
    slot->startWeight = slot->weight;
    slot->fadeTime = fadeTime;
    // The hand-over is brought forward: the follow-up fades in over the same time as this slot
    // fades out, instead of waiting for the marked frame.
    if (slot->transitionMark && blender.nextAnimation >= 0) {
        // Starting the follow-up may take this very slot when it was already
        // fading out; then the slot belongs to the follow-up.
        const AnimationSlot* started =
            Start(index, blender.nextAnimation, fadeTime, blender.nextFlags | PLAY_SYNCHRONIZE, 1.0f);
        if (started == slot)
            return;
        // Without this, Update would start the follow-up a second time when the slot passes its
        // mark.
        slot->transitionMark = false;
        slot->startNext = false;
        blender.nextAnimation = -1;
    }
    slot->state = (slot->state & ~SLOT_FADE_IN) | SLOT_FADE_OUT;
    if (fadeTime <= 0.0f)
        slot->state = SLOT_STOPPED;
}

// Empties the blender at once, with no fade and no end callbacks, unlike a fade-out of 0 seconds,
// which is reported by the next update. The head is read afresh each round because Unlink takes it
// off the list.
void AnimationController::StopBlender(int32_t index)
{
    if (index < 0 || index >= m_iBlenderCount)
        return;
    Blender& blender = m_pBlenders[index];
    while (AnimationSlot* slot = blender.running.Head()) {
        Unlink(blender, slot);
        PushFree(blender, slot);
    }
    blender.nextAnimation = -1;
}

// A blender with nothing running is passed over and so keeps the follow-up set on it.
void AnimationController::StopAll()
{
    for (int32_t j = 0; j < m_iBlenderCount; ++j)
        if (m_pBlenders[j].running.Head())
            StopBlender(j);
}

// The paused bit is added beside the others. Update then holds back the time and events of such a
// slot but still runs its fades. Slots started afterwards are not paused.
void AnimationController::PauseBlender(int32_t index, bool paused)
{
    if (index < 0 || index >= m_iBlenderCount)
        return;
    for (AnimationSlot* slot = m_pBlenders[index].running.Head(); slot; slot = slot->next)
        slot->state = paused ? (slot->state | SLOT_PAUSED) : (slot->state & ~SLOT_PAUSED);
}

// Turns every running slot of the animation that goes the other way. The time stays, so the motion
// runs back from where it is.
void AnimationController::SetReversed(int32_t blender, int32_t animation, bool reversed)
{
    for (AnimationSlot* slot = m_pBlenders[blender].running.Head(); slot; slot = slot->next) {
        if (slot->animationIndex != animation || slot->reversed == reversed)
            continue;
        slot->reversed = reversed;
        // The hand-over to the next animation comes as long before the end
        // the slot now runs to.
        if (slot->transitionMark) {
            const AnimationDef& a = *slot->animation;
            slot->markFrame = reversed ? a.startFrame + a.fps * slot->transitionSeconds
                                       : a.endFrame - a.fps * slot->transitionSeconds;
        }
    }
}

// Takes frames on the same scale as GetAnimationFrame, counted from the loop start or the first
// frame, and limits them at the upper end. In a loop from 10 to 20, 4 becomes time 14 and 15
// becomes 20. The event cursor is not moved; SkipPassedEvents does that.
void AnimationController::SetAnimationTime(int32_t blender, int32_t animation, float frames)
{
    for (AnimationSlot* slot = m_pBlenders[blender].running.Tail(); slot; slot = slot->prev) {
        if (slot->animationIndex != animation || slot->IsFadingOutOrStopped())
            continue;
        const AnimationDef& a = *slot->animation;
        slot->time = a.IsLooping() ? std::fmin(a.loopStart + frames, a.loopEnd)
                                   : std::fmin(a.startFrame + frames, a.endFrame);
        return;
    }
}

void AnimationController::SkipPassedEvents(int32_t blender)
{
    if (blender < 0 || blender >= m_iBlenderCount)
        return;
    // The cursor is found again from the animation's first event: a slot
    // set back in time (after a settling update) takes back the events
    // after its time. A slot at its very first frame has not been advanced
    // yet: the events on that frame are still to come.
    for (AnimationSlot* slot = m_pBlenders[blender].running.Tail(); slot; slot = slot->prev) {
        const AnimationDef* a = slot->animation;
        if (!a)
            continue;
        const float time = slot->time;
        if (!slot->reversed) {
            // An event exactly at the current time counts as passed only if the slot has moved. At
            // time 5 an event on frame 5 is skipped, but at time 0 in a range starting at 0 an
            // event on frame 0 is kept.
            const bool started = time > a->startFrame;
            slot->eventCursor = a->firstEvent;
            // Stops at the first event still to come, which works only if the list is in ascending
            // frame order.
            while (slot->eventCursor &&
                   (slot->eventCursor->frame < time || (started && slot->eventCursor->frame == time)))
                slot->eventCursor = slot->eventCursor->next;
        } else {
            const bool started = time < a->endFrame;
            slot->eventCursor = a->lastEvent;
            while (slot->eventCursor &&
                   (slot->eventCursor->frame > time || (started && slot->eventCursor->frame == time)))
                slot->eventCursor = slot->eventCursor->prev;
        }
    }
}

// Any other kind is ignored. The callback is copied into slots as they are started, so those
// already running keep theirs.
void AnimationController::SetEndCallback(int32_t kind, AnimationEndFn callback, void* data1, void* data2)
{
    if (kind != END_CALLBACK_SLOTS)
        return;
    m_pEndCallback = callback;
    m_pEndData1 = data1;
    m_pEndData2 = data2;
}

// While no callback is set, Update does not move the event cursors, so setting one later can
// deliver events passed in the meantime. SkipPassedEvents discards them.
void AnimationController::SetEventCallback(AnimationEventFn callback, void* data)
{
    m_pEventCallback = callback;
    m_pEventData = data;
}

// ---------------------------------------------------------------------------
// The frame update

void AnimationController::Update(float dt)
{
    if (m_bFrozen)
        return;
    m_bUpdating = true;
    // Fixed tables on the stack hold whatever could change the lists. Acting on it during the walk
    // would let a start or a callback release the very slot being visited.
    EndRecord ends[UPDATE_END_RECORDS];
    FrameEvent events[UPDATE_FRAME_EVENTS];
    QueuedStart starts[UPDATE_QUEUED_STARTS];
    int32_t endCount = 0;
    int32_t eventCount = 0;
    int32_t startCount = 0;

    for (int32_t j = 0; j < m_iBlenderCount; ++j) {
        Blender& blender = m_pBlenders[j];
        if (!blender.active)
            continue;
        AnimationSlot* next = nullptr;
        for (AnimationSlot* slot = blender.running.Head(); slot; slot = next) {
            // Read before the slot can be unlinked and put back on the stack, after which its link
            // can no longer be followed.
            next = slot->next;
            // These slots were stopped after their last step or by a call in between. Releasing
            // them only now keeps their last time and weight in the list for one whole update.
            if (slot->state & SLOT_STOPPED) {
                const int32_t animation = slot->animationIndex;
                Unlink(blender, slot);
                PushFree(blender, slot);
                // A record is also made without a callback when a request is parked, because
                // handling the record is what starts that request.
                if ((slot->endCallback || blender.pendingAnimation >= 0) && endCount < UPDATE_END_RECORDS)
                    ends[endCount++] = {animation, slot->endCallback, slot->endData1, slot->endData2, j};
                continue;
            }
            if (slot->state & SLOT_FADE_IN) {
                slot->fadeElapsed += dt;
                if (slot->fadeElapsed < slot->fadeTime) {
                    // After 0.05 of 0.2 seconds, a slot meant for weight 1 stands at 0.25.
                    slot->weight = slot->startWeight * slot->fadeElapsed / slot->fadeTime;
                } else {
                    slot->weight = slot->startWeight;
                    slot->state = SLOT_PLAYING;
                }
            }
            const AnimationDef& a = *slot->animation;
            // A slot that is fading out usually still has the playing bit, so it keeps moving
            // while it disappears.
            if ((slot->state & SLOT_PLAYING) && !(slot->state & SLOT_PAUSED)) {
                AdvanceTime(*slot, dt);
                // Events past the table's room stay under the cursor and
                // fire with the next update.
                if (m_pEventCallback) {
                    // The events of an animation are common to all blenders, so those meant for
                    // another one are stepped over without a record. Each slot has its own cursor.
                    if (!slot->reversed) {
                        while (slot->eventCursor && slot->eventCursor->frame <= slot->time) {
                            const AnimationEvent* e = slot->eventCursor;
                            if (e->blender == j) {
                                if (eventCount == UPDATE_FRAME_EVENTS)
                                    break;
                                events[eventCount++] = {e->id, j, slot->time - e->frame};
                            }
                            slot->eventCursor = e->next;
                        }
                    } else {
                        // A reversed slot walks the list from the end, and the lateness is turned
                        // round so that it stays positive or 0.
                        while (slot->eventCursor && slot->eventCursor->frame >= slot->time) {
                            const AnimationEvent* e = slot->eventCursor;
                            if (e->blender == j) {
                                if (eventCount == UPDATE_FRAME_EVENTS)
                                    break;
                                events[eventCount++] = {e->id, j, e->frame - slot->time};
                            }
                            slot->eventCursor = e->prev;
                        }
                    }
                }
            }
            if (slot->transitionMark &&
                (slot->reversed ? slot->time <= slot->markFrame : slot->time >= slot->markFrame)) {
                // The step rarely lands on the mark exactly, so the surplus is turned into
                // seconds. With the mark at frame 19 and the time at 20, at 25 frames per second,
                // it is 0.04.
                const float over = Seconds(std::fabs(slot->time - slot->markFrame), a.fps);
                slot->startWeight = slot->weight;
                slot->transitionMark = false;
                slot->startNext = true;
                slot->fadeTime = slot->transitionSeconds;
                // The fade should stand at the surplus after this update. The step below adds dt
                // again, so it is taken off beforehand.
                slot->fadeElapsed = over - dt;
                if (slot->transitionSeconds <= 0.0f)
                    slot->state = SLOT_STOPPED;
                else
                    slot->state = (slot->state & ~SLOT_FADE_IN) | SLOT_FADE_OUT;
                // What is left becomes the fade-in of the follow-up: 0.2 - 0.04 = 0.16 seconds, so
                // both fades finish together.
                slot->transitionSeconds -= over;
            }
            if (slot->state & SLOT_FADE_OUT) {
                slot->fadeElapsed += dt;
                slot->weight = slot->fadeElapsed < slot->fadeTime
                                 ? slot->startWeight * (1.0f - slot->fadeElapsed / slot->fadeTime)
                                 : 0.0f;
                // The exact comparison holds because the branch above writes a plain 0 when the
                // fade is over. A slot that began its fade at weight 0 also stops here.
                if (slot->weight == 0.0f)
                    slot->state = SLOT_STOPPED;
            }
            // A follow-up past the table's room stays queued on the blender
            // and starts with the next update.
            if (slot->startNext && blender.nextAnimation >= 0 && startCount < UPDATE_QUEUED_STARTS) {
                // Clearing the follow-up together with queueing it makes sure that it starts once,
                // even if several slots of the blender carry a mark.
                starts[startCount++] = {j, blender.nextAnimation, slot->transitionSeconds};
                slot->transitionMark = false;
                slot->startNext = false;
                blender.nextAnimation = -1;
            }
        }
    }
    // The walk is over, and from here on the running lists may change.
    m_bUpdating = false;

    for (int32_t i = 0; i < startCount; ++i) {
        const QueuedStart& start = starts[i];
        // Asking for synchronization lets the follow-up join the same animation on the
        // synchronizer blender, which may have been started by an earlier entry of this table.
        Play(start.blender, start.animation, start.fadeTime, m_pBlenders[start.blender].nextFlags | PLAY_SYNCHRONIZE,
             1.0f);
    }
    for (int32_t i = 0; i < endCount; ++i) {
        const EndRecord& end = ends[i];
        Blender& blender = m_pBlenders[end.blender];
        // The parked request goes first, so the end callback below already finds it running.
        if (blender.pendingAnimation >= 0) {
            const AnimationEndFn callback = m_pEndCallback;
            void* const data1 = m_pEndData1;
            void* const data2 = m_pEndData2;
            // Start copies the controller's default callback into the slot. The one stored with
            // the request is put in its place for this call, and the present default is restored
            // afterwards.
            m_pEndCallback = blender.pendingCallback;
            m_pEndData1 = blender.pendingData1;
            m_pEndData2 = blender.pendingData2;
            Play(end.blender, blender.pendingAnimation, blender.pendingFadeTime, blender.pendingFlags,
                 blender.pendingWeight);
            m_pEndCallback = callback;
            m_pEndData1 = data1;
            m_pEndData2 = data2;
            blender.pendingAnimation = -1;
        }
        // Works from the copied record, since the slot may belong to the animation just started.
        if (end.callback)
            end.callback(this, end.animation, end.data1, end.data2);
    }
    // Events come last, so their callbacks see the follow-ups and parked requests already started.
    for (int32_t i = 0; i < eventCount; ++i)
        m_pEventCallback(this, events[i].id, events[i].blender, events[i].lateness, m_pEventData);
}

// ---------------------------------------------------------------------------
// Debug output

void AnimationController::DumpToLog() const
{
    // Lists the newest animation first. The names are read through the definitions, so the
    // configuration must still exist.
    for (int32_t j = 0; j < m_iBlenderCount; ++j) {
        const Blender& blender = m_pBlenders[j];
        LogMessage("Blender: %s (%s)", blender.definition->GetName(),
                   blender.definition->IsActive() ? "active" : "not active");
        for (const AnimationSlot* slot = blender.running.Tail(); slot; slot = slot->prev)
            LogMessage(" Animation <%s>: time(%f) weight(%f) state(%s)", slot->animation->name, slot->time,
                       slot->weight, StateName(slot->state));
    }
}

void AnimationController::GetDebugInfo(AnimationDebugInfo& info) const
{
    // The output structure has a fixed size, so further blenders are left out, as are slots past
    // the last line of a blender. Long texts are cut by snprintf.
    const int32_t count = m_iBlenderCount < DEBUG_INFO_BLENDERS ? m_iBlenderCount : DEBUG_INFO_BLENDERS;
    info.blenderCount = count;
    for (int32_t j = 0; j < count; ++j) {
        const Blender& blender = m_pBlenders[j];
        std::snprintf(info.titles[j], DEBUG_INFO_LINE_SIZE, "%s (%s)", blender.definition->GetName(),
                      blender.definition->IsActive() ? "active" : "not active");
        int32_t line = 0;
        for (const AnimationSlot* slot = blender.running.Tail(); slot && line < DEBUG_INFO_LINES; slot = slot->prev)
            std::snprintf(info.lines[j][line++], DEBUG_INFO_LINE_SIZE, " <%s>: (%f) (%f) (%s)", slot->animation->name,
                          slot->time, slot->weight, StateName(slot->state));
        // Unused lines are emptied so that text from an earlier call does not linger in a reused
        // structure.
        for (; line < DEBUG_INFO_LINES; ++line)
            info.lines[j][line][0] = '\0';
        info.free[j] = blender.freeCount > 0 ? BLENDER_SLOTS : 0;
    }
}

}  // namespace Vask
