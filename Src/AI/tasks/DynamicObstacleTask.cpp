/*
 * Leads an NPC off a blocked path, round the obstruction and back to the first free sample beyond
 * it. CanStart does the planning: it samples the path, finds the blocked stretch and keeps a
 * detour in m_pDetour. Start relies on that detour, so CanStart has to succeed first; it hands the
 * path to the brain and derives a time limit. Update ends the task once that limit has passed,
 * while the movement callbacks can end it sooner.
 */
#include "AI/tasks/DynamicObstacleTask.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/Archive.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/NavigateService.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"

namespace Vask {

namespace {

constexpr uint16_t DYNAMIC_OBSTACLE_VERSION = 4097;
constexpr float DETOUR_PACE_FACTOR = 1.3f;
constexpr float DETOUR_EXTRA_SECONDS = 6.0f;

}  // namespace

TaskDynamicObstacle::~TaskDynamicObstacle()
{
    HoldPath(m_pDetour, nullptr);
}

bool TaskDynamicObstacle::CanStart()
{
    NPCBrain& npc = *m_pBrain;
    NPCAction action;
    npc.GetAction(action);
    Path* path = action.GetPath();
    if (action.m_iKind != ACTION_KIND_MOVE || action.m_aPolicies[POLICY_KIND_MOVETYPE] != MOVETYPE_POLICY_PATH || !path)
        return false;
    // Refused while a task of this type is on top, so one detour is not started over another.
    if (!npc.GetTasks().IsEmpty() && npc.GetTasks().GetTop().type == TASK_DYNAMIC_OBSTACLE)
        return false;
    AIManager* manager = npc.GetManager();
    NavigateService* navigation = manager ? manager->GetNavigateService() : nullptr;
    PathManager* paths = manager ? manager->GetComponentAs<PathManager>(AI_PATH_MANAGER) : nullptr;
    if (!navigation || !paths)
        return false;
    Vec3 points[LOOK_AHEAD];
    const int32_t count = path->SamplePoints(points, LOOK_AHEAD);
    int32_t blocked = -1;
    int32_t exit = -1;
    // Finds the first blocked sample, then the first free one after it. Samples free, free,
    // blocked, blocked, free give blocked = 2 and exit = 4. A path with no blocked sample, or one
    // blocked up to its last sample, leaves exit at -1 and no detour is planned.
    for (int32_t i = 0; i < count && exit == -1; ++i) {
        const bool free = navigation->CheckPoint(points[i], POINT_FLAGS, nullptr);
        if (blocked == -1 && !free)
            blocked = i;
        else if (blocked != -1 && free)
            exit = i;
    }
    if (exit == -1)
        return false;
    Path* detour = paths->FindPath(path->GetCurrentPoint(), points[exit], PATH_PRECISE);
    if (!detour)
        return false;
    // The path manager keeps the first reference; a detour it marks as
    // failed is left to it.
    paths->RegisterPath(detour);
    if (detour->IsBlocked())
        return false;
    HoldPath(m_pDetour, detour);
    return true;
}

void TaskDynamicObstacle::Start()
{
    if (!m_pDetour) {
        FinishWith(1);
        return;
    }
    NPCBrain& npc = *m_pBrain;
    SetPath(m_pDetour);
    const uint32_t body = npc.GetApplied(POLICY_KIND_BODY);
    const bool moving = body == BODY_POLICY_SIMPLE_MOVEMENT || body == BODY_POLICY_MOVEMENT_FIRING ||
                        body == BODY_POLICY_SCRIPT_MOVE;
    // A body policy that already suits movement is kept; any other gives way to simple movement.
    npc.SetPolicy(POLICY_KIND_BODY, moving ? body : BODY_POLICY_SIMPLE_MOVEMENT);
    const uint32_t move = npc.GetRequested(POLICY_KIND_MOVE);
    if (move == MOVE_POLICY_IDLE || move == MOVE_POLICY_WAIT)
        npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WALK);
    npc.SetActionKind(ACTION_KIND_MOVE);
    npc.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_PATH);
    npc.SetPath(m_pDetour);
    m_StateTimer.Start();
    const float speed = npc.GetCharacter() ? npc.GetCharacter()->GetWalkSpeed() : 0.0f;
    // A detour of length 12 at walk speed 1.5 takes 8 seconds, so the limit is 8 * 1.3 + 6 = 16.4.
    // Without a character, or with a speed near zero, the division is skipped and the default
    // applies.
    m_fTimeLimit = speed > 0.000001f ? m_pDetour->GetLength() / speed * DETOUR_PACE_FACTOR + DETOUR_EXTRA_SECONDS
                                     : DEFAULT_TIME_LIMIT;
}

void TaskDynamicObstacle::Update()
{
    if (!m_StateTimer.IsRunning()) {
        m_StateTimer.Start();
        return;
    }
    // Running out of time ends with 0, the same result as arriving.
    if (m_StateTimer.HasRunLongerThan(m_fTimeLimit))
        FinishWith(0);
}

void TaskDynamicObstacle::StandStill()
{
    NPCBrain& npc = *m_pBrain;
    npc.SetActionKind(ACTION_KIND_STAND);
    npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
}

void TaskDynamicObstacle::Pause()
{
    StandStill();
}

void TaskDynamicObstacle::Stop()
{
    StandStill();
}

int32_t TaskDynamicObstacle::GetSize() const
{
    return Task::GetSize() + static_cast<int32_t>(sizeof(TaskDynamicObstacle) - sizeof(Task));
}

bool TaskDynamicObstacle::Serialize(ArchiveStream& stream)
{
    // Saves written before the time limit give the default.
    if (!stream.IsWriting())
        m_fTimeLimit = DEFAULT_TIME_LIMIT;
    return Task::Serialize(stream) && stream.Section(DYNAMIC_OBSTACLE_VERSION, [this](Archive& a) {
        a.SetFieldVersion(DYNAMIC_OBSTACLE_VERSION);
        SerializeHeldPath(a, m_pDetour, [this](Path* path) { HoldPath(m_pDetour, path); });
        a.Value(m_fTimeLimit);
    });
}

}  // namespace Vask
