#pragma once
// Tasks that hand the NPC a list of small steps instead of steering it state
// by state: walk to a point, turn, play an animation, stand for a while, use
// an anchor. A step is an Action; ACTION_TASK keeps a queue of them and
// plays one after another, each until its stop condition holds, then tells
// the derived task through OnActionScheduleOver.
#include "AI/framework/AITimer.h"
#include "AI/body/NPCPolicy.h"
#include "AI/brain/Task.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/String.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vask {

class AIAnchorPoint;
class Anchor;
class AnchorManager;
class DebugOverlay;

// Action flags.
constexpr uint32_t F_PLAY_CUSTOM_ANIMATION = 0x1;
constexpr uint32_t F_STOP_BY_TIME = 0x2;
constexpr uint32_t F_STOP_ON_PAUSE = 0x4;
constexpr uint32_t F_DEPENDS_PREVIOUS = 0x8;
constexpr uint32_t F_USE_ANCHOR = 0x10;
constexpr uint32_t F_DEFAULT_SETUP = 0x20;
constexpr uint32_t F_STOP_ON_SET_DIRECTION = 0x40;
constexpr uint32_t F_TELEPORT = 0x80;
constexpr uint32_t F_SETUP_BODY_PATH = 0x100;
constexpr uint32_t F_FIND_PATH = 0x20000;
constexpr uint32_t F_HAS_TARGET_POINT = 0x40000;
constexpr uint32_t F_USE_PATH = 0x80000;
constexpr uint32_t F_PATH_IS_FOUNDED = 0x2000000;
constexpr uint32_t F_PATH_IS_FINDING = 0x4000000;
constexpr uint32_t ACTION_PATH_FLAGS = F_FIND_PATH | F_HAS_TARGET_POINT | F_USE_PATH;

// Schedule flags of the action task.
constexpr uint32_t F_HAS_ACTIVE_ACTION = 0x1;
constexpr uint32_t F_BLOCK_ACTION_SCHEDULE = 0x2;
constexpr uint32_t F_ACTION_IS_SETUPED = 0x4;
constexpr uint32_t F_PREV_ACTION_FAILED = 0x8;
constexpr uint32_t F_HAS_WAIT_ACTION = 0x10;
constexpr uint32_t F_HAS_JUST_RECIEVED_PATH = 0x20;
constexpr uint32_t F_ACTION_IS_WAITING_FOR_PATH = 0x40;
constexpr uint32_t F_DIRTY_MOVE = 0x80;

// Why an action ended.
constexpr int32_t ACTION_END_NORMAL = 0;
constexpr int32_t ACTION_END_CLEARED = 32;
constexpr int32_t ACTION_END_SKIPPED = 33;
constexpr int32_t ACTION_END_NO_PATH = 34;
constexpr int32_t ACTION_END_NO_ANCHOR = 36;
constexpr int32_t ACTION_END_ANCHOR_REFUSED = 37;

// What SetupAction answers.
constexpr int32_t ACTION_SETUP_DONE = 0;
constexpr int32_t ACTION_SETUP_REFUSED = 48;
constexpr int32_t ACTION_SETUP_WAIT_PATH = 49;
constexpr int32_t ACTION_SETUP_NO_POINT = 50;

// The id of an action that names none.
constexpr int32_t ACTION_NO_ID = -1;

// Kinds of OnActionScheduleOver.
constexpr int32_t ACTION_SCHEDULE_OVER = 1;
constexpr int32_t ACTION_OVER = 2;

constexpr uint16_t ACTION_TASK_VERSION = 4096;

class Action {
public:
    explicit Action(uint32_t actionFlags = 0) : flags(actionFlags) {}
    virtual ~Action() = default;
    Action(const Action&) = default;
    Action& operator=(const Action&) = default;

    // The action's record in its task's archive.
    virtual bool Serialize(Archive& archive);

    // The short codes of the flags, each followed by a blank.
    String GetFlagsText() const;

    AITimer startTimer;
    AITimer notifyTimer;
    AITimer executeTimer;
    // The target: the animation name with F_PLAY_CUSTOM_ANIMATION, else the
    // anchor point with F_USE_ANCHOR, else the point.
    char animation[64] = {};
    AIAnchorPoint* anchorPoint = nullptr;
    Vec3 targetPoint{0.0f, 0.0f, 0.0f};
    float time = -1.0f;
    uint32_t flags = 0;
    NPCAction npcAction;
    int32_t id = ACTION_NO_ID;
    // The anchor's per-use value, made when the action is set up.
    bool hasAnchorData = false;
    int32_t anchorData = 0;
};

// The actions waiting their turn, first in first out. Taken from the front by
// moving a mark; the block is kept when the queue runs empty and the taken
// ones are dropped from its front only when it is full, so a task that queues
// and runs actions, anchor visit after anchor visit, allocates nothing once
// its queue has had room for the longest run.
class ActionQueue {
public:
    bool empty() const { return m_First == m_aActions.size(); }
    size_t size() const { return m_aActions.size() - m_First; }
    const Action& front() const { return m_aActions[m_First]; }
    void pop_front()
    {
        if (++m_First == m_aActions.size())
            clear();
    }
    void push_back(const Action& action)
    {
        if (m_First > 0 && m_aActions.size() == m_aActions.capacity()) {
            m_aActions.erase(m_aActions.begin(), m_aActions.begin() + static_cast<std::ptrdiff_t>(m_First));
            m_First = 0;
        }
        m_aActions.push_back(action);
    }
    void clear()
    {
        m_aActions.clear();
        m_First = 0;
    }
    void reserve(size_t count) { m_aActions.reserve(count); }
    std::vector<Action>::const_iterator begin() const { return m_aActions.begin() + static_cast<std::ptrdiff_t>(m_First); }
    std::vector<Action>::const_iterator end() const { return m_aActions.end(); }
    std::vector<Action>::iterator begin() { return m_aActions.begin() + static_cast<std::ptrdiff_t>(m_First); }
    std::vector<Action>::iterator end() { return m_aActions.end(); }

private:
    std::vector<Action> m_aActions;
    size_t m_First = 0;
};

class ACTION_TASK : public Task {
public:
    // The anchor points the task holds grow by this many.
    static constexpr int32_t RESERVED_POINTS_BLOCK = 32;

    ACTION_TASK(NPCBrain* brain, int32_t taskId, int32_t typeId);
    ~ACTION_TASK() override;

    // kind 1: the queue ran out (value 1 when the last action did not fail);
    // kind 2: one action ended (value = its id).
    virtual void OnActionScheduleOver(int32_t /*kind*/, int32_t /*value*/, int32_t /*reserved*/) {}

    int32_t AddAction(const Action& action);
    // 17 when the text does not parse.
    int32_t AddActionString(const char* text);
    // Queues the walk to the anchor point and its use; movePolicy a policy
    // code or -1.
    bool AddAnchorActions(AIAnchorPoint* point, int32_t movePolicy);
    bool AddAnchorActionsByName(uint32_t anchorId, int32_t movePolicy);
    void ClearActions();
    void SetActionPath(Path* path, bool alsoTaskPath);
    void SetBlockSchedule(bool on);
    void Dump(DebugOverlay& overlay) const override;

    void Start() override {}
    void Pause() override;
    void Resume() override;
    void Stop() override;
    void StopPaused() override;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override;
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t stamp) override;
    void OnDie() override;
    void OnRepath() override;
    void OnAnchorPointReleased(void* anchorPoint) override;
    void Update() override;
    bool IsTarget(const void* object) const override;

    // An active or waiting action and the schedule not frozen.
    bool IsScheduleRunning() const;
    uint32_t GetScheduleFlags() const { return m_dwScheduleFlags; }
    int32_t GetQueueLength() const { return static_cast<int32_t>(m_Queue.size()); }
    const Action& GetCurrentAction() const { return m_Current; }
    const GrowArray<AIAnchorPoint*>& GetReservedPoints() const { return m_aReservedPoints; }
    const GrowArray<AIAnchorPoint*>& GetReleasedPoints() const { return m_aReleasedPoints; }
    // The reason the last action ended with (-1 before any).
    int32_t GetLastEndReason() const { return m_iLastEndReason; }

protected:
    // The queue's own record after the task's block, in an archive
    // already open on it.
    void SerializeQueue(Archive& archive);
    void NextAction();
    int32_t SetupAction();
    void EndCurrentAction(int32_t reason);
    AnchorManager* Anchors() const;

private:
    void ApplyNPCAction();
    void Claim(const Vec3& point);
    void ReleaseReservedPoints();
    bool IsReleased(const AIAnchorPoint* point) const;
    void RemoveReserved(AIAnchorPoint* point);
    void FinishSchedule(bool failedBefore);
    void StandAfterAction();

    ActionQueue m_Queue;
    Action m_Current;
    uint32_t m_dwScheduleFlags = 0;
    GrowArray<AIAnchorPoint*> m_aReservedPoints{RESERVED_POINTS_BLOCK};
    Path* m_pActionPath = nullptr;
    GrowArray<AIAnchorPoint*> m_aReleasedPoints{32};
    NPCAction m_SavedNpcAction;
    Vec3 m_vClaimRelease{0.0f, 0.0f, 0.0f};
    Vec3 m_vClaimPoint{0.0f, 0.0f, 0.0f};
    int32_t m_iLastEndReason = -1;
    // Loaded with reserved points: the anchor manager keeps no marks of its
    // own in the save, so the queue marks its points again on its next step.
    bool m_bMarkReserved = false;
};

// The anchor's use position: the waypoint the point names, when it has one.
bool GetAnchorUsePosition(AIAnchorPoint* point, AIManager* manager, Vec3* out);

}  // namespace Vask
