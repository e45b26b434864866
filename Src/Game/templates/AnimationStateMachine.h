#pragma once
// The animation state machine of an actor kind: which animations run on which
// blender for each posture (state group), basic activity (state) and
// modifier (condition), what each named event plays and changes, the
// in-between animations played when one animation replaces another on a
// blender, and the named time marks (notifications) inside animations.
//
// Read once from a state machine file into the actor template; every actor
// runs its own Animator over it. Skins of a template share one definition
// with a configuration of their own (CopyShared).
//
// The file is a value tree:
//   animator { ... }                 the model's blenders and animations
//   statemachine {
//       statenames { name = "Idle"; name = "Walk"; ... }
//       conditions { name = "Pistol_Raise"; ... }        condition k is the k-th
//       numStates = 12; numStateConditions = 4; numEventConditions = 20; numTransitions = 2;
//       stategroup "Stand" {
//           state { stateID = 0; defcondition { animation { blenderID = 0; animID = 3; } }
//                   condition { conditionID = 0; animation { ... } } }
//       }
//       events { event "Jump" { condition { condition = 0; stategroup { groupID = 0; state = 1; }
//                                           condchangeID = 0; stChangeID = 1; stgpChangeID = 0;
//                                           animation { blenderID = 0; animID = 5; fadeinTime = 0.1; } } } }
//       transitions { transition { AnimationID = 1; minAnimationID = 0; maxAnimationID = 9;
//                                  dest { AnimationID = 2; TransitionID = 7; EnabledBlenders = 3; } } }
//       notifications { notification = "Jump"; numNotifys = 1;
//                       animation { AnimationID = 5; notify { NotificationID = 0; BlenderID = 0; Time = 97.0; } } }
//   }
// Numbers are taken as the raw 32-bit word of the attribute's first value;
// notification times are frames of the animation's keys, as the animation's
// start and end frames are.
#include "Core/String.h"
#include "MeshSystem/AnimationConfig.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class Animator;
class Model;

constexpr int32_t STATE_MACHINE_NAME_SIZE = 32;
constexpr int32_t STATE_MACHINE_MAX_ENTRIES = 4;
// What the 64-bit state and condition masks and the 32-bit blender masks hold.
constexpr int32_t STATE_MACHINE_MAX_STATES = 64;
constexpr int32_t STATE_MACHINE_MAX_CONDITIONS = 63;
constexpr int32_t STATE_MACHINE_MAX_BLENDERS = 32;
// The groups a byte of the actor templates names (255 is none); every event
// rule keeps a state mask per group.
constexpr int32_t STATE_MACHINE_MAX_GROUPS = 255;
constexpr float STATE_MACHINE_DEFAULT_FADE = 0.3f;

using AnimNotify = AnimationEvent;

struct AnimEntry {
    uint8_t blender = 255;
    int16_t animation = -1;
    float crossfade = STATE_MACHINE_DEFAULT_FADE;
    uint8_t reversed = 0;
};

// The animations of a state or of one of its conditions.
struct AnimEntryList {
    AnimEntry entries[STATE_MACHINE_MAX_ENTRIES];
    int32_t count = 0;

    // The entry on that blender, or null.
    const AnimEntry* OnBlender(int32_t blender) const;
};

struct StateCondition : AnimEntryList {};

struct AnimState : AnimEntryList {
    // conditionCount entries: entry k - 1 for condition k, null where the
    // state has no animations of its own for it.
    StateCondition** conditions = nullptr;
};

struct StateGroup {
    char name[STATE_MACHINE_NAME_SIZE] = {};
    // stateCount entries, null where the group lacks the state.
    AnimState** states = nullptr;
};

struct EventAnimEntry {
    int16_t animation = -1;
    uint8_t blender = 255;
    uint8_t reversed = 0;
    float fadeIn = STATE_MACHINE_DEFAULT_FADE;
    float fadeOut = STATE_MACHINE_DEFAULT_FADE;
};

// One rule of an event.
struct EventCondition {
    // groupCount masks: bit s of mask g, state s of group g matches.
    const uint64_t* stateMasks = nullptr;
    uint64_t conditionMask = 0;  // bit c: condition c matches
    int32_t restricted = 0;      // 0: any condition matches
    int32_t newCondition = -1;
    int16_t newState = -1;
    int16_t newStateGroup = -1;
    EventAnimEntry animations[STATE_MACHINE_MAX_ENTRIES];
    int32_t count = 0;
};

struct AnimEvent {
    char name[STATE_MACHINE_NAME_SIZE] = {};
    int32_t flag = 1;
    const EventCondition* conditions = nullptr;
    int32_t count = 0;
};

struct TransitionDest {
    int16_t newAnimation = -1;
    int16_t transitionAnimation = -1;
    int32_t reversed = 0;
    int32_t enabledBlenders = 0;  // bit b: applies on blender b
    float fadeIn = STATE_MACHINE_DEFAULT_FADE;
    float fadeOut = STATE_MACHINE_DEFAULT_FADE;
};

// The in-between animations for one animation being replaced, by new
// animation in ascending order.
struct Transition {
    const TransitionDest* dests = nullptr;
    int32_t count = 0;
    int32_t minAnimation = 0;
    int32_t maxAnimation = 0;
};

class AnimationStateMachine {
public:
    AnimationStateMachine() = default;
    ~AnimationStateMachine();
    AnimationStateMachine(const AnimationStateMachine&) = delete;
    AnimationStateMachine& operator=(const AnimationStateMachine&) = delete;

    // Replaces the definition by the file's. False when the file cannot be
    // read, its "animator" node does not load or it has no "statemachine";
    // records that break the machine's limits or its declared pools are
    // left out with a warning.
    bool Load(const char* path);
    // Makes target share this definition with a configuration of its own.
    void CopyShared(AnimationStateMachine& target) const;
    // Binds an animator to this definition and makes its controller part.
    void InitAnimator(Animator& animator, bool useHints) const;
    // The configuration's blenders to the model's nodes and bones.
    void BindModel(const Model& model) { m_Config.Bind(model); }

    // Lookups without regard to case; -1 when absent.
    int32_t FindStateGroup(const char* name) const;
    int32_t FindState(const char* name) const;
    int32_t FindEvent(const char* name) const;
    int32_t FindNotification(const char* name) const;
    // "default" is 0, the k-th listed name k.
    int32_t FindCondition(const char* name) const;
    const char* GetStateName(int32_t state) const;
    // 0 gives "default"; null outside the names.
    const char* GetConditionName(int32_t condition) const;
    const StateGroup* GetStateGroup(int32_t group) const;
    bool HasState(int32_t group, int32_t state) const;

    bool IsShared() const { return m_bShared; }
    bool IsLoaded() const { return m_pData != nullptr; }
    int32_t GetStateCount() const;
    int32_t GetConditionCount() const;  // named conditions, "default" not counted
    int32_t GetGroupCount() const;
    int32_t GetEventCount() const;
    int32_t GetNotificationCount() const;
    bool HasTransitions() const;
    const AnimEvent* GetEvent(int32_t event) const;
    // The transition of an animation being replaced, or null.
    const Transition* GetTransition(int32_t animation) const;
    const AnimState* GetState(int32_t group, int32_t state) const;
    AnimationConfig& GetConfig() { return m_Config; }
    const AnimationConfig& GetConfig() const { return m_Config; }

    struct Data;

private:
    void Clear();

    std::shared_ptr<const Data> m_pData;
    AnimationConfig m_Config;
    bool m_bShared = false;
};

}  // namespace Vask
