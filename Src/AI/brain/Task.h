#pragma once
// What an NPC does beyond its reflexes: a task owns one goal and drives the
// NPC's body by policies and actions. Tasks sit on the brain's task stack;
// only the one on top runs. Task is the base of every task type: its
// operations have the defaults below, and it offers the derived tasks their
// path handling (requests, re-planning, re-joining, blocked notices).
//
// Task objects come from one block pool per type and go back with Release;
// CreateTask is the only way to make one.
#include "AI/framework/AITimer.h"
#include "AI/framework/Archive.h"
#include "AI/brain/TaskSchedule.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class AIManager;
class DebugOverlay;
struct FiringPosition;
class NPCBrain;
class NPCCharacter;
class Path;
class StreamReader;
class StreamWriter;

constexpr uint32_t TASK_CLASS_ID = 0xFA7B810C;
// Seconds within which a second path-blocked notice fails a task, and the
// pace of re-planning.
constexpr float TASK_BLOCK_WINDOW = 5.0f;
constexpr float TASK_REPATH_INTERVAL = 4.0f;
constexpr float TASK_HEAD_INTERVAL = 0.5f;

class Task : public TaskObject {
public:
    Task(NPCBrain* brain, int32_t taskId, int32_t typeId);
    ~Task() override;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    uint32_t GetClassId() const override { return TASK_CLASS_ID; }
    void Start() override;
    void Pause() override;
    void Resume() override;
    void Stop() override;
    void StopPaused() override {}
    void Release() override;
    int32_t GetSize() const override;
    // The task's record, one list of fields that the save writes and the load
    // reads: the base block, then each derived task's own section after its
    // base's (a derived task calls its base's Serialize first; called as
    // Task::Serialize it is the base block alone).
    virtual bool Serialize(ArchiveStream& stream);
    ArchiveStream StreamOf(StreamWriter* writer, StreamReader* reader) const;
    bool SerializeRecord(StreamWriter* writer, StreamReader* reader) override
    {
        ArchiveStream stream = StreamOf(writer, reader);
        return Serialize(stream);
    }
    bool Save(StreamWriter& writer) { return SerializeRecord(&writer, nullptr); }
    bool Load(StreamReader& reader) { return SerializeRecord(nullptr, &reader); }

    // Notices: the path answer (null: none found), the end of the movement
    // (its state stamp), the NPC's death and what the movement met.
    virtual void OnAcceptPath(Path* path) { SetPath(path); }
    virtual void OnFinishMovement(int32_t stamp);
    virtual void OnDie() {}
    virtual void OnPathBlocked();
    virtual void OnMoveNotice() {}
    virtual void OnSeeEnemy() {}
    virtual void OnMissedEnemy() {}
    virtual void OnPathDynamicObstacle();
    virtual void OnRepath() { MarkRepath(); }
    // A door on the way; whether it opens.
    virtual bool OnDoor(void* door);
    virtual void OnNoticeAnchorPoint(void* /*anchorPoint*/) {}
    virtual void OnAnchorPointReleased(void* /*anchorPoint*/) {}
    // The brain lets go of an object (any object, not only bodies).
    virtual void OnForgetActor(void* /*object*/) {}
    virtual void OnMovementFailed();
    virtual void OnAlert() {}
    virtual void Update() {}
    virtual bool AllowFire(bool /*seen*/, float /*secondsSinceSeen*/) { return false; }
    virtual const Vec3* GetWatchPoint() const;
    virtual bool CanGoAside(void* /*actor*/) { return true; }
    virtual bool CanBeCovered(int32_t /*newType*/) const { return true; }
    virtual void OnChangedAttention() {}
    virtual void OnActorMessage(int32_t /*a*/, int32_t /*b*/, int32_t /*c*/, int32_t /*d*/) {}
    virtual bool IsTarget(const void* /*object*/) const { return false; }
    virtual bool CanStart() { return true; }
    virtual int32_t GetDefaultAttention() const;
    virtual bool IsEngagedWith(const void* /*target*/) const { return false; }
    virtual bool IsStatic() const { return false; }
    virtual bool AllowsLookTasks() const { return true; }
    virtual bool ReadParams(const void* /*params*/) { return true; }
    virtual bool GetTaskValue(int32_t* /*out*/, int32_t /*key*/) { return false; }
    // Whether the task holds the firing position, or with none whether it
    // is firing from one; a task that fights from firing positions answers.
    virtual bool HoldsFiringPosition(const FiringPosition* /*position*/) const { return false; }
    // The points a search for the player has looked at, and the character a
    // follow task follows; none by default.
    virtual const GrowArray<Vec3>* GetSearchedPoints() const { return nullptr; }
    virtual const NPCCharacter* GetFollowedCharacter() const { return nullptr; }
    virtual bool TaskCommand(const char* /*name*/, const char* /*a*/, const char* /*b*/) { return false; }
    // The task's lines and shapes on its NPC's debug page; none by default.
    virtual void Dump(DebugOverlay& /*overlay*/) const {}
    virtual void UpdateFirePolicy();
    virtual void Fail();

    // Non-virtual services.
    void SetId(int32_t id) { m_iTaskId = id; }
    // Holds the path (one reference), releasing the one held before.
    void SetPath(Path* path);
    bool IsActive() const;
    void RequestPath(const Vec3& target, int32_t flags);
    void Replan(Path* oldPath, int32_t flags);
    void ReplanOwnPath(int32_t flags) { Replan(m_pPath, flags); }
    bool RejoinPath();
    void NotePathBlocked();
    bool HasRepeatedBlocks() const { return m_aBlockHistory.Count() > 1; }
    bool CanRepath() const { return !m_RepathTimer.IsRunning() || m_RepathTimer.HasRunLongerThan(TASK_REPATH_INTERVAL); }
    void MarkRepath() { m_RepathTimer.Start(); }
    void UpdateHeadPolicy(uint32_t defaultCode);

    NPCBrain* GetBrain() const { return m_pBrain; }
    Path* GetPath() const { return m_pPath; }
    int32_t GetTaskId() const { return m_iTaskId; }
    int32_t GetTypeId() const { return m_iTypeId; }
    int32_t GetStateStamp() const { return m_iStateStamp; }
    int32_t GetTaskFlags() const { return m_iTaskFlags; }
    int32_t GetBlockCount() const { return m_aBlockHistory.Count(); }

protected:
    // Derived tasks: FinishTask(0) and (1) on the brain.
    void FinishWith(int32_t mode);
    void Stand();

    NPCBrain* m_pBrain;
    AITimer m_StateTimer;
    Path* m_pPath = nullptr;
    GrowArray<AITimer> m_aBlockHistory{32};
    int32_t m_iTaskFlags = 0;
    int32_t m_iTypeId;
    int32_t m_iStateStamp = 0;
    AITimer m_CreateTimer;
    AITimer m_HeadTimer;
    int32_t m_iTaskId;
    AITimer m_RepathTimer;
    int32_t m_iCallDepth = 0;
};

// ---- the factory -----------------------------------------------------------

// A task of the type 0 to 22 for the brain, with the id (-1 for a new
// task); null for any other type. Types whose behaviour is not built yet
// give a task with the base's behaviour.
Task* CreateTask(int32_t typeId, NPCBrain* brain, int32_t taskId);

// Live task objects of the type (0 outside 0 to 22).
int32_t GetLiveTaskCount(int32_t typeId);

// The pools of the task types: blocks held and free objects.
int32_t GetTaskPoolBlocks(int32_t typeId);
int32_t GetTaskPoolFree(int32_t typeId);
// Gives every pool its first block, so that a level's first task of a type
// does not allocate in the frame.
void ReserveTaskPools();
// Frees the blocks of every pool none of whose objects is in use; a pool
// with live tasks keeps its blocks (the tasks stay valid). The AI's end
// calls it after the last level.
void ClearTaskPools();

}  // namespace Vask
