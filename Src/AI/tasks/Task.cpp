/*
 * Builds tasks by type id, keeps their memory in per-type pools and supplies the base behaviour
 * that task classes inherit. CreateTask turns an id into an object, taken from that type's pool or
 * from plain new, and Task::Release undoes it by the same table, so creation and release must
 * agree on which types are pooled. The base handlers end the task through the brain's task
 * schedule and do not destroy it themselves. A task holds a counted reference to its path, changed
 * through SetPath. Live tasks are counted per type in the constructor and destructor, and
 * Serialize writes or reads the state through one shared field list.
 */
#include "AI/brain/Task.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/tasks/AlarmTasks.h"
#include "AI/framework/Archive.h"
#include "AI/tasks/DynamicObstacleTask.h"
#include "AI/tasks/FindPlayerTask.h"
#include "AI/tasks/FollowActorTask.h"
#include "AI/framework/LogicNames.h"
#include "AI/tasks/MovementTasks.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/NavigateService.h"
#include "AI/framework/NavigationFlags.h"
#include "AI/tasks/PatrolTask.h"
#include "AI/framework/NPCCharacter.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/tasks/ReactionTasks.h"
#include "AI/tasks/ScriptTask.h"
#include "AI/tasks/TaskIdle.h"
#include "AI/tasks/TaskFollowPlayer.h"
#include "AI/tasks/TaskProtectiveManouver.h"
#include "AI/tasks/TaskSmartFight.h"
#include "AI/framework/TaskTypeTable.h"
#include "Base/Log.h"
#include "Core/Stream.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace Vask {

namespace {

constexpr uint16_t TASK_SAVE_VERSION = 0x1000;
constexpr uint8_t TASK_COUNTER_MARK = TASK_TYPE_COUNT;
// Within this distance of the path's current point RejoinPath goes ahead without asking whether
// the way there is clear.
constexpr float REJOIN_NEAR = 2.5f;
constexpr int32_t REPLAN_FLAG = 0x10;

// Counted by the Task constructor and destructor, so tasks made with plain new are included as
// well as the pooled ones.
int32_t g_aiLiveTasks[TASK_TYPE_COUNT] = {};

// Objects per block of each type's pool; 0 for the types made with the
// general allocator.
constexpr int32_t POOL_BLOCK_OBJECTS[TASK_TYPE_COUNT] = {512, 16, 64, 64, 64, 64, 64, 32, 64, 64, 128, 16,
                                                         64,  0,  128, 16, 16, 256, 64, 0,  64, 16, 16};

// One type's pool: blocks of objects and a stack of the free ones. Blocks
// are freed only while none of their objects is in use; a pool that still
// has live tasks when the program ends keeps its blocks, so the tasks stay
// valid to the last.
struct TaskPool {
    // Rounded size of one slot. The first Take or Reserve fixes it and it holds until Clear; 0
    // means not fixed yet.
    std::size_t slotSize = 0;
    std::vector<std::unique_ptr<std::byte[]>> blocks;
    std::vector<void*> freeSlots;
    // Slots handed out and not given back. Clear and the destructor free the blocks only while
    // this is 0, since a live task sits inside them.
    int32_t inUse = 0;

    TaskPool() = default;
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    ~TaskPool()
    {
        // release() gives up ownership without freeing, which is how the blocks outlive the pool.
        if (inUse > 0)
            for (auto& block : blocks)
                static_cast<void>(block.release());
    }

    // Hands out raw memory; the caller constructs the object in it. Null when the object is larger
    // than the pool's slots or when no new block can be had.
    void* Take(int32_t type, std::size_t size)
    {
        constexpr std::size_t ALIGN = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
        // Rounds up to the alignment of plain new, so that each slot in a block starts aligned.
        // With an alignment of 16, a size of 100 becomes 115 / 16 = 7 whole units, or 112.
        size = (size + ALIGN - 1) / ALIGN * ALIGN;
        if (slotSize == 0)
            slotSize = size;
        if (size > slotSize)
            return nullptr;
        if (freeSlots.empty() && !Grow(type))
            return nullptr;
        void* slot = freeSlots.back();
        freeSlots.pop_back();
        ++inUse;
        return slot;
    }
    // The first block of a pool whose objects are size bytes.
    void Reserve(int32_t type, std::size_t size)
    {
        constexpr std::size_t ALIGN = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
        size = (size + ALIGN - 1) / ALIGN * ALIGN;
        if (slotSize == 0)
            slotSize = size;
        if (blocks.empty() && size <= slotSize)
            Grow(type);
    }
    // Adds one block and rebuilds the free list around it. False when the block cannot be
    // allocated; the pool is then unchanged.
    bool Grow(int32_t type)
    {
        const int32_t perBlock = POOL_BLOCK_OBJECTS[type];
        std::unique_ptr<std::byte[]> block(new (std::nothrow) std::byte[slotSize * static_cast<std::size_t>(perBlock)]);
        if (!block)
            return false;
        std::vector<void*> slots;
        // Room for the slots of all blocks, the new one included: with 64 per block and one block
        // present, 128. Give can then push a slot back without the vector having to allocate.
        slots.reserve(static_cast<std::size_t>(perBlock) * (blocks.size() + 1));
        for (void* free : freeSlots)
            slots.push_back(free);
        // Pushed from last to first because Take pops from the back: the new block is used from
        // its lowest address upwards.
        for (int32_t i = perBlock - 1; i >= 0; --i)
            slots.push_back(block.get() + slotSize * static_cast<std::size_t>(i));
        freeSlots.swap(slots);
        blocks.push_back(std::move(block));
        return true;
    }
    // The object must already be destroyed, and the slot must have come from this same pool.
    void Give(void* slot)
    {
        freeSlots.push_back(slot);
        --inUse;
    }
    void Clear()
    {
        if (inUse > 0)
            return;
        blocks.clear();
        freeSlots.clear();
        freeSlots.shrink_to_fit();
        // Lets the next Take or Reserve fix the slot size anew.
        slotSize = 0;
    }
};

TaskPool g_aTaskPools[TASK_TYPE_COUNT];
// While set, the factory only gives each pool its first block.
bool g_bReservingPools = false;

// A zero in the block table, as at ids 13 and 19, means the type comes from plain new. CreateTask
// must use new for just those types, since Release asks here how to free a task.
bool IsPooledType(int32_t type)
{
    return type >= 0 && type < TASK_TYPE_COUNT && POOL_BLOCK_OBJECTS[type] > 0;
}

template <typename T>
Task* MakePooledTask(int32_t type, NPCBrain* brain, int32_t taskId)
{
    // In the reserving pass nothing is constructed, so the null brain that ReserveTaskPools passes
    // is not touched. The pass exists because sizeof(T) is known only here, where the class is.
    if (g_bReservingPools) {
        g_aTaskPools[type].Reserve(type, sizeof(T));
        return nullptr;
    }
    void* slot = g_aTaskPools[type].Take(type, sizeof(T));
    if (!slot)
        return nullptr;
    // Built in place in the pool's memory, so such a task must end through Release; a plain delete
    // would hand the slot to the wrong allocator.
    return new (slot) T(brain, taskId, type);
}

const TaskTypeRecord* RecordOf(int32_t type)
{
    return g_opTaskTypeTable ? g_opTaskTypeTable->Get(type) : nullptr;
}

}  // namespace

// ---- the factory -----------------------------------------------------------

Task* CreateTask(int32_t typeId, NPCBrain* brain, int32_t taskId)
{
    // Null comes back for an unknown type and also when memory runs out, so callers have to test
    // the result.
    switch (typeId) {
    case TASK_GO_ASIDE:
        return MakePooledTask<TaskGoAside>(typeId, brain, taskId);
    case TASK_DISABLE:
        return MakePooledTask<TaskDisable>(typeId, brain, taskId);
    case TASK_MOVE_PATH:
        return new (std::nothrow) TaskMovePath(brain, taskId, typeId);
    case TASK_GUARD_POINT:
        return new (std::nothrow) TaskGuardPoint(brain, taskId, typeId);
    case TASK_LOOK_AROUND:
        return MakePooledTask<TaskLookAround>(typeId, brain, taskId);
    case TASK_INVESTIGATE_POINT:
        return MakePooledTask<TaskInvestigatePoint>(typeId, brain, taskId);
    case TASK_LOOK_PLAYER:
        return MakePooledTask<TaskLookPlayer>(typeId, brain, taskId);
    case TASK_HIT_DEFEND:
        return MakePooledTask<TaskHitDefend>(typeId, brain, taskId);
    case TASK_SCRIPT_NEUTRAL:
    // Both script types share one class but not a pool, since the pool is chosen by id: type 11
    // grows by 16 objects at a time, type 12 by 64.
    case TASK_SCRIPT_DEFAULT:
        return MakePooledTask<BaseTaskScript>(typeId, brain, taskId);
    case TASK_IDLE:
        return MakePooledTask<TaskIdle>(typeId, brain, taskId);
    case TASK_PATROL:
        return MakePooledTask<TaskPatrol>(typeId, brain, taskId);
    case TASK_DYNAMIC_OBSTACLE:
        return MakePooledTask<TaskDynamicObstacle>(typeId, brain, taskId);
    case TASK_FOLLOW_ACTOR:
        return MakePooledTask<TaskFollowActor>(typeId, brain, taskId);
    case TASK_FIND_PLAYER:
        return MakePooledTask<TaskFindPlayer>(typeId, brain, taskId);
    case TASK_CALL_ALERT:
        return MakePooledTask<TaskCallAlert>(typeId, brain, taskId);
    case TASK_INVESTIGATE_BODY:
        return MakePooledTask<TaskInvestigateBody>(typeId, brain, taskId);
    case TASK_INVESTIGATE_COMBAT:
        return MakePooledTask<TaskInvestigateCombat>(typeId, brain, taskId);
    case TASK_PANIC:
        return MakePooledTask<TaskPanic>(typeId, brain, taskId);
    case TASK_SHOW_STOP_MOVE:
        return MakePooledTask<TaskShowStopMove>(typeId, brain, taskId);
    case TASK_SMART_FIGHT:
        return MakePooledTask<TaskSmartFight>(typeId, brain, taskId);
    case TASK_FOLLOW_PLAYER:
        return MakePooledTask<TaskFollowPlayer>(typeId, brain, taskId);
    case TASK_PROTECTIVE_MANOEUVRE:
        return MakePooledTask<TaskProtectiveManouver>(typeId, brain, taskId);
    default:
        // Types outside 0 to 22, the script tasks without their module, and
        // the types whose classes are not built yet.
        return nullptr;
    }
}

int32_t GetLiveTaskCount(int32_t typeId)
{
    return typeId >= 0 && typeId < TASK_TYPE_COUNT ? g_aiLiveTasks[typeId] : 0;
}

int32_t GetTaskPoolBlocks(int32_t typeId)
{
    return IsPooledType(typeId) ? static_cast<int32_t>(g_aTaskPools[typeId].blocks.size()) : 0;
}

int32_t GetTaskPoolFree(int32_t typeId)
{
    return IsPooledType(typeId) ? static_cast<int32_t>(g_aTaskPools[typeId].freeSlots.size()) : 0;
}

void ReserveTaskPools()
{
    // Runs the factory for its sizes alone. The flag must be down again before a task is really
    // wanted, because while it is set each pooled type yields null.
    g_bReservingPools = true;
    for (int32_t type = 0; type < TASK_TYPE_COUNT; ++type)
        if (IsPooledType(type) && g_aTaskPools[type].blocks.empty())
            CreateTask(type, nullptr, -1);
    g_bReservingPools = false;
}

void ClearTaskPools()
{
    for (int32_t type = 0; type < TASK_TYPE_COUNT; ++type) {
        TaskPool& pool = g_aTaskPools[type];
        // Clear leaves a pool with live tasks untouched, so the warning is the only effect for
        // that type.
        if (pool.inUse > 0)
            LogMessage("WARNING: %d tasks of type %d are alive at the AI's end; their pool stays", pool.inUse, type);
        pool.Clear();
    }
}

// ---- the base --------------------------------------------------------------

Task::Task(NPCBrain* brain, int32_t taskId, int32_t typeId) : m_pBrain(brain), m_iTypeId(typeId), m_iTaskId(taskId)
{
    // Measures the age of the task; TaskCombat::MayOccupy reads it for its short grace at the
    // start.
    m_CreateTimer.Start();
    if (typeId >= 0 && typeId < TASK_TYPE_COUNT)
        ++g_aiLiveTasks[typeId];
}

Task::~Task()
{
    if (m_pPath)
        Path::Release(m_pPath);
    m_pPath = nullptr;
    // Same range test as in the constructor, so a task with an id outside the table neither raises
    // nor lowers a counter.
    if (m_iTypeId >= 0 && m_iTypeId < TASK_TYPE_COUNT)
        --g_aiLiveTasks[m_iTypeId];
}

void Task::Release()
{
    // Copied first, because the member may not be read once the destructor has run.
    const int32_t type = m_iTypeId;
    // A task of a pooled type goes back to its pool; the others came from new.
    if (!IsPooledType(type)) {
        delete this;
        return;
    }
    // Take handed out the start of the whole object, so a pooled class must have its Task part at
    // offset 0 for this address to be the slot.
    void* slot = this;
    // The destructor is virtual, so the derived class is torn down too, and only then is the slot
    // free for reuse.
    this->~Task();
    g_aTaskPools[type].Give(slot);
}

int32_t Task::GetSize() const
{
    // sizeof counts the Task part alone, whatever the real class is, so a derived class that wants
    // its own size reported overrides this. The history counts by capacity, not by entries in use.
    return static_cast<int32_t>(sizeof(*this)) + 12 * m_aBlockHistory.Capacity();
}

void Task::Stand()
{
    if (m_pBrain)
        m_pBrain->Stand();
}

void Task::FinishWith(int32_t mode)
{
    if (m_pBrain)
        m_pBrain->GetTasks().FinishTask(mode);
}

void Task::Start()
{
    Stand();
}

void Task::Pause()
{
    Stand();
}

void Task::Resume()
{
    // A task without a path simply goes on. When the held path cannot be rejoined the task ends as
    // done, not as failed.
    if (m_pPath && !RejoinPath())
        FinishWith(FINISH_DONE);
}

void Task::Stop()
{
    Stand();
}

void Task::OnFinishMovement(int32_t)
{
    FinishWith(FINISH_DONE);
}

void Task::OnPathBlocked()
{
    // Noted before the test, so the present block counts towards the repeated ones.
    NotePathBlocked();
    if (HasRepeatedBlocks())
        Fail();
}

void Task::OnPathDynamicObstacle()
{
    // RunTask answers -1 when the obstacle task could not be started; this task then fails.
    // Otherwise it stays on the schedule while the obstacle is dealt with.
    if (!m_pBrain || m_pBrain->GetTasks().RunTask(TASK_DYNAMIC_OBSTACLE) == -1)
        FinishWith(FINISH_FAILED);
}

bool Task::OnDoor(void* door)
{
    // The door is opened at once for the NPC's actor, through the doors the
    // NPC's body found it among.
    return m_pBrain && m_pBrain->GetDoorQuery()->OpenDoor(door, m_pBrain->GetCharacter());
}

void Task::OnMovementFailed()
{
    FinishWith(FINISH_FAILED);
}

void Task::Fail()
{
    FinishWith(FINISH_FAILED);
}

const Vec3* Task::GetWatchPoint() const
{
    // Points at the NPC's own position rather than a copy, so the watch point moves along with
    // him.
    return m_pBrain ? &m_pBrain->BaseNPC::GetPosition() : nullptr;
}

int32_t Task::GetDefaultAttention() const
{
    const TaskTypeRecord* record = RecordOf(m_iTypeId);
    return record ? record->defaultAttention : -1;
}

void Task::UpdateFirePolicy()
{
    if (m_pBrain)
        m_pBrain->Attention().UpdateFirePolicy();
}

void Task::SetPath(Path* path)
{
    // Needed for more than speed: releasing first could drop the last reference to the very path
    // that is about to be kept.
    if (path == m_pPath)
        return;
    if (m_pPath)
        Path::Release(m_pPath);
    m_pPath = path;
    if (m_pPath)
        m_pPath->AddRef();
}

bool Task::IsActive() const
{
    if (!m_pBrain || !m_pBrain->IsValid() || m_pBrain->GetTasks().IsEmpty())
        return false;
    // Compares the pointer as well as the type, since another task of the same type may be on top.
    const TaskEntry& top = m_pBrain->GetTasks().GetTop();
    return top.type == m_iTypeId && top.task == this;
}

void Task::RequestPath(const Vec3& target, int32_t flags)
{
    // Without a brain, manager or path manager no request is made and the caller is not told.
    AIManager* manager = m_pBrain ? m_pBrain->GetManager() : nullptr;
    auto* paths = manager ? manager->GetComponentAs<PathManager>(AI_PATH_MANAGER) : nullptr;
    if (paths)
        paths->RequestPath(m_iTaskId, m_pBrain, m_pBrain->BaseNPC::GetPosition(), target, flags, true);
}

void Task::Replan(Path* oldPath, int32_t flags)
{
    if (!oldPath)
        return;
    // Searches again from where the NPC stands now to the old path's end. The extra flag is added
    // to the caller's: 0x1 becomes 0x11.
    RequestPath(oldPath->GetEndPoint(), flags | REPLAN_FLAG);
}

bool Task::RejoinPath()
{
    if (!m_pPath || !m_pBrain)
        return false;
    const Vec3 position = m_pBrain->BaseNPC::GetPosition();
    // Moves the path's progress to suit the NPC's present place and facing, so the current point
    // read below is the one to walk to next.
    m_pPath->Resume(position, m_pBrain->GetFacing());
    const Vec3 gap = m_pPath->GetCurrentPoint() - position;
    // A gap of up to 2.5 is accepted as it is; a larger one needs a simple walkable way to the
    // point. Without a navigation service the check is skipped and the path is taken.
    if (LevelLength(gap) > REJOIN_NEAR) {
        AIManager* manager = m_pBrain->GetManager();
        NavigateService* navigation = manager ? manager->GetNavigateService() : nullptr;
        if (navigation && !navigation->IsSimpleWay(position, m_pPath->GetCurrentPoint(), NAV_GROUND_WALK, nullptr))
            return false;
    }
    // Goes through the virtual handler, so a derived task starts its walk just as for a new path.
    // SetPath sees the path already held and leaves its references alone.
    OnAcceptPath(m_pPath);
    return true;
}

void Task::NotePathBlocked()
{
    // Drops at most one expired entry per call and leaves the loop at once, since RemoveAt changes
    // the list being walked. The new block is then added with its own timer.
    for (int32_t i = 0; i < m_aBlockHistory.Count(); ++i) {
        if (m_aBlockHistory[i].HasRunLongerThan(TASK_BLOCK_WINDOW)) {
            m_aBlockHistory.RemoveAt(i);
            break;
        }
    }
    AITimer now;
    now.Start();
    m_aBlockHistory.Add(now);
}

void Task::UpdateHeadPolicy(uint32_t defaultCode)
{
    if (!m_pBrain)
        return;
    // The policy is set again only after the interval has passed; a timer not yet running lets the
    // first call through.
    if (m_HeadTimer.IsRunning() && !m_HeadTimer.HasRunLongerThan(TASK_HEAD_INTERVAL))
        return;
    m_HeadTimer.Start();
    const uint32_t flags = m_pBrain->GetEnemyInformation().GetFlags();
    // The enemy is out of sight but his position is still known exactly: neither vague nor already
    // reported as missed. The head then turns to the player just as if he were seen.
    const bool knows = (flags & EI_KNOW_POSITION) && (flags & EI_MISSED) &&
                       !(flags & (EI_POSITION_VAGUE | EI_MISSED_TOLD));
    if ((flags & EI_SEE) || knows)
        m_pBrain->SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);
    else
        m_pBrain->SetPolicy(static_cast<int32_t>(defaultCode >> 16), defaultCode);
}

// ---- saving ----------------------------------------------------------------

ArchiveStream Task::StreamOf(StreamWriter* writer, StreamReader* reader) const
{
    return ArchiveStream{writer, reader, m_pBrain ? m_pBrain->GetManager() : nullptr};
}

bool Task::Serialize(ArchiveStream& stream)
{
    // One lambda serves both writing and reading, so the order of these calls is the save format.
    // Moving or inserting a field breaks existing saves.
    return stream.Section(TASK_SAVE_VERSION, [this](Archive& a) {
        // The brain's id belongs to the saving program; the schedule gives
        // the task to its own brain, so the id and the type are what is
        // checked.
        a.Unused(a.IsWriting() ? static_cast<int32_t>(SaveIdOf(m_pBrain)) : 0);
        a.ExpectInt(m_iTaskId);
        a.Value(m_StateTimer);
        // A path that is read goes in through SetPath, so the task takes its own reference and
        // lets go of the one it held.
        SerializeHeldPath(a, m_pPath, [this](Path* path) { SetPath(path); });
        a.List(m_aBlockHistory, 8, [](Archive& archive, AITimer& timer) { archive.Value(timer); });
        a.Value(m_iTaskFlags);
        // The live counters of the saving program: read and dropped, since
        // the counters count this program's tasks. A mark above the table's
        // size counts the rest as dropped too.
        uint8_t counters = TASK_COUNTER_MARK;
        a.Value(counters);
        // The number of counters comes from the archive, so the loop also stops at the first
        // failed read.
        for (int32_t type = 0; type < counters && !a.IsFailed(); ++type)
            a.Unused(a.IsWriting() ? g_aiLiveTasks[type] : 0);
        a.ExpectInt(m_iTypeId);
        a.Value(m_iStateStamp);
        a.Value(m_CreateTimer);
        a.Value(m_HeadTimer);
        a.Value(m_RepathTimer);
        a.CheckByteCount();
    });
}

}  // namespace Vask
