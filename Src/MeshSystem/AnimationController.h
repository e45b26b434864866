#pragma once
// The animations of one animated object. Made from the object's
// AnimationConfig, it holds one Blender per blender definition; each blender
// runs up to four animations at once in its slots, fading new ones in and old
// ones out. Once a frame Update advances the animations' times (in frames;
// fade and transition times are in seconds), wraps looping ones into their
// loop section, stops finished ones, fires the frame events of the
// configuration, starts queued follow-ups, retries an animation that waited
// for a slot and calls end callbacks. The pose blend (ApplyToSkeleton) then
// mixes the running animations by their weights into the bound model.
//
// Nothing is allocated after creation: slots are preallocated and kept on a
// free stack, the tables of one update live on its stack.
#include "Core/Containers.h"
#include "MeshSystem/AnimationConfig.h"

#include <cstdint>
#include <memory>

namespace Vask {

class AnimationController;

// Slot states.
constexpr uint32_t SLOT_FADE_IN = 0x1;
constexpr uint32_t SLOT_FADE_OUT = 0x2;
constexpr uint32_t SLOT_PLAYING = 0x4;
constexpr uint32_t SLOT_STOPPED = 0x8;
constexpr uint32_t SLOT_PAUSED = 0x10;

// Play flags.
constexpr int32_t PLAY_REVERSED = 0x1;
constexpr int32_t PLAY_SYNCHRONIZE = 0x2;

constexpr int32_t BLENDER_SLOTS = 4;
// What one update collects before it calls back.
constexpr int32_t UPDATE_END_RECORDS = 12;
constexpr int32_t UPDATE_FRAME_EVENTS = 12;
constexpr int32_t UPDATE_QUEUED_STARTS = 8;
// The debug record's room.
constexpr int32_t DEBUG_INFO_BLENDERS = 10;
constexpr int32_t DEBUG_INFO_LINES = 10;
constexpr int32_t DEBUG_INFO_LINE_SIZE = 256;

// Kinds of SetEndCallback.
constexpr int32_t END_CALLBACK_SLOTS = 1;

using AnimationEndFn = void (*)(AnimationController* controller, int32_t animation, void* data1, void* data2);
using AnimationEventFn = void (*)(AnimationController* controller, int32_t eventId, int32_t blender, float lateness,
                                  void* data);

struct AnimationSlot {
    float fadeTime = 0.0f;
    float fadeElapsed = 0.0f;
    float startWeight = 0.0f;
    float weight = 0.0f;
    bool inLoop = false;
    bool reversed = false;
    uint32_t state = 0;
    float time = 0.0f;
    const AnimationDef* animation = nullptr;
    int32_t animationIndex = -1;
    bool transitionMark = false;
    float transitionSeconds = 0.0f;
    bool startNext = false;
    float markFrame = 0.0f;
    AnimationEndFn endCallback = nullptr;
    void* endData1 = nullptr;
    void* endData2 = nullptr;
    const AnimationEvent* eventCursor = nullptr;
    AnimationSlot* next = nullptr;
    AnimationSlot* prev = nullptr;
    uint16_t* hints = nullptr;
    int32_t hintsValid = -1;

    bool IsFadingOutOrStopped() const { return (state & (SLOT_FADE_OUT | SLOT_STOPPED)) != 0; }
};

struct Blender {
    bool active = false;
    const BlenderDef* definition = nullptr;
    // The running slots, oldest first.
    IntrusiveList<AnimationSlot, &AnimationSlot::next, &AnimationSlot::prev> running;
    int32_t nextAnimation = -1;
    int32_t nextFlags = 0;
    int32_t pendingAnimation = -1;
    float pendingFadeTime = 0.0f;
    int32_t pendingFlags = 0;
    float pendingWeight = 0.0f;
    AnimationEndFn pendingCallback = nullptr;
    void* pendingData1 = nullptr;
    void* pendingData2 = nullptr;
    AnimationSlot slots[BLENDER_SLOTS];
    AnimationSlot* freeSlots[BLENDER_SLOTS] = {};
    int32_t freeCount = 0;
    Blender* synchronizer = nullptr;
};

// Filled by GetDebugInfo: a title and ten lines per blender, the blender
// count and, per blender, 4 when it has a free slot (else 0).
struct AnimationDebugInfo {
    char titles[DEBUG_INFO_BLENDERS][DEBUG_INFO_LINE_SIZE];
    char lines[DEBUG_INFO_BLENDERS][DEBUG_INFO_LINES][DEBUG_INFO_LINE_SIZE];
    int32_t blenderCount;
    int32_t free[DEBUG_INFO_BLENDERS];
};

class AnimationController {
public:
    AnimationController() = default;
    AnimationController(const AnimationController&) = delete;
    AnimationController& operator=(const AnimationController&) = delete;

    // Drops the blenders and hints and clears every field; the controller
    // can be made again (AnimationConfig::InitController).
    void Reset();

    // Lookups.
    int32_t FindBlender(const char* name) const;
    int32_t FindAnimation(const char* name) const;
    const AnimationDef* GetAnimation(int32_t index) const;
    bool IsAnimationLooping(int32_t index) const;

    // Queries on one blender (a valid index), newest slot first.
    int32_t GetCurrentAnimation(int32_t blender) const;
    bool IsReversed(int32_t blender, int32_t animation) const;
    bool IsPlaying(int32_t blender, int32_t animation) const;
    bool IsPlayingFully(int32_t blender, int32_t animation) const;
    bool IsActive(int32_t blender, int32_t animation) const;
    uint32_t GetAnimationState(int32_t blender, int32_t animation) const;
    float GetFramesLeft(int32_t blender, int32_t animation) const;
    float GetProgress(int32_t blender, int32_t animation) const;
    bool IsInLoop(int32_t blender, int32_t animation) const;
    float GetAnimationFrame(int32_t blender) const;
    float GetAnimationTime(int32_t blender) const;

    // Control; blender -1 does nothing (false).
    bool Play(int32_t blender, int32_t animation, float fadeTime, int32_t flags, float weight);
    bool PlayWithNext(int32_t blender, int32_t animation, float fadeTime, int32_t flags, int32_t nextAnimation,
                      float transitionSeconds, int32_t nextFlags);
    void SetNextAnimation(int32_t blender, int32_t animation, int32_t flags);
    void FadeOutAnimation(int32_t blender, int32_t animation, float fadeTime);
    void FadeOutBlender(int32_t blender, float fadeTime, bool dropNext);
    void StopBlender(int32_t blender);
    void StopAll();
    void PauseBlender(int32_t blender, bool paused);
    // The animation's slots on the blender run the other way; a hand-over
    // to the next animation keeps its seconds before the new end. The
    // notifications' cursor is the caller's (SkipPassedEvents).
    void SetReversed(int32_t blender, int32_t animation, bool reversed);
    void SetAnimationTime(int32_t blender, int32_t animation, float frames);
    // The notifications of the blender's animations (fading ones too) up to
    // their times count as given, those after them as still to come: the
    // next update gives only those after them.
    void SkipPassedEvents(int32_t blender);
    // Kind 1: the callback slots started from now on take.
    void SetEndCallback(int32_t kind, AnimationEndFn callback, void* data1, void* data2);
    // Sets the end callback of the newest running (not fading) slot of the
    // animation on the blender; false without one.
    bool SetRunningEndCallback(int32_t blender, int32_t animation, AnimationEndFn callback, void* data1, void* data2);
    // An animation that was fading out, brought back: a slot at the frame
    // under the blender's others, fading from full weight to nothing over
    // the seconds (stopped, to end with the next update, for 0), its end
    // calling the callback. False when it cannot start.
    bool StartFadingOut(int32_t blender, int32_t animation, float frame, bool reversed, float seconds,
                        AnimationEndFn callback, void* data1, void* data2);
    void SetEventCallback(AnimationEventFn callback, void* data);

    // Per frame: Update, then the pose blend.
    void Update(float dt);
    void ApplyToSkeleton();
    // The same, leaving bones of a level above the given one.
    void ApplyToSkeletonLimited(int32_t level);

    void DumpToLog() const;
    void GetDebugInfo(AnimationDebugInfo& info) const;

    const AnimationConfig* GetConfig() const { return m_pConfig; }
    int32_t GetBlenderCount() const { return m_iBlenderCount; }
    const Blender& GetBlender(int32_t i) const { return m_pBlenders[i]; }
    bool HasHints() const { return m_iHintCount > 0; }

    // While set, Update does nothing; callers set and clear it.
    bool m_bFrozen = false;

private:
    friend class AnimationConfig;

    void Create(const AnimationConfig& config, bool useHints);
    void Free();
    // Starts a slot as Play does; the slot, or null.
    AnimationSlot* Start(int32_t blender, int32_t animation, float fadeTime, int32_t flags, float weight);
    const AnimationSlot* FindNewest(int32_t blender, int32_t animation) const;
    template <bool Limited>
    void Apply(int32_t level);

    const AnimationConfig* m_pConfig = nullptr;
    // The blenders and key hints keep their room when the controller is
    // made again (its object given another model), so that a configuration
    // of no more blenders and hints allocates nothing.
    std::unique_ptr<Blender[]> m_pBlenders;
    int32_t m_iBlenderCount = 0;
    int32_t m_iBlenderRoom = 0;
    std::unique_ptr<uint16_t[]> m_pHints;
    int32_t m_iHintCount = 0;
    int32_t m_iHintRoom = 0;
    AnimationEndFn m_pEndCallback = nullptr;
    void* m_pEndData1 = nullptr;
    void* m_pEndData2 = nullptr;
    AnimationEventFn m_pEventCallback = nullptr;
    void* m_pEventData = nullptr;
    bool m_bUpdating = false;
};

}  // namespace Vask
