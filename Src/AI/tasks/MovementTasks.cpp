/*
 * Runs three short tasks that steer the NPC brain and then end themselves through FinishWith.
 * Going aside chooses its point in CanStart, walks there from Start, and turns each later movement
 * callback into a done or failed result. Walking a path sets nothing moving until OnAcceptPath
 * delivers the route. Settling puts the NPC into a stand and polls from Update until the stance
 * has calmed down.
 */
#include "AI/tasks/MovementTasks.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/Archive.h"
#include "AI/navigation/NavigateService.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"

namespace Vask {

namespace {

constexpr uint16_t MOVEMENT_TASK_VERSION = 0x1000;
// Compared with a squared distance, so 0.01 means a tenth of a unit.
constexpr float ASIDE_SAME_PLACE_SQUARED = 0.01f;

}  // namespace

// ---- going aside -------------------------------------------------------------

bool TaskGoAside::FindAsidePoint(Vec3& out) const
{
    const Vec3 position = m_pBrain->BaseNPC::GetPosition();
    m_pBrain->Tactics().GetAroundAdvice(&out, m_pBrain, position, ASIDE_RADIUS, ASIDE_TACTICAL_FLAGS, 1);
    // Advice that lands on the NPC's own spot leaves nowhere to step, so it counts as no point
    // found.
    if (DistanceSq(out, position) < ASIDE_SAME_PLACE_SQUARED)
        return false;
    AIManager* manager = m_pBrain->GetManager();
    NavigateService* navigation = manager ? manager->GetNavigateService() : nullptr;
    // Without a navigation service the advised point is accepted unchecked.
    return !navigation || navigation->CheckPoint(out, ASIDE_POINT_FLAGS, nullptr);
}

bool TaskGoAside::CanStart()
{
    // Refuses to stack a second step aside on one already at the top.
    if (!m_pBrain->GetTasks().IsEmpty() && m_pBrain->GetTasks().GetTop().type == TASK_GO_ASIDE)
        return false;
    // Start walks to the point stored here, so this has to succeed first.
    m_bFound = FindAsidePoint(m_vAsidePoint);
    return m_bFound;
}

void TaskGoAside::Start()
{
    NPCBrain& npc = *m_pBrain;
    const uint32_t move = npc.ChooseMovePolicy(m_vAsidePoint);
    const uint32_t body = npc.GetApplied(POLICY_KIND_BODY);
    NPCAction action;
    action.m_iKind = ACTION_KIND_MOVE;
    action.SetPolicy(POLICY_KIND_MOVE, move);
    action.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_ARRIVE);
    action.m_vArrivePoint = m_vAsidePoint;
    // A body policy that already suits moving, such as firing on the move, is kept; another one
    // would leave the NPC in a standing pose.
    const bool keepBody = body == BODY_POLICY_SIMPLE_MOVEMENT || body == BODY_POLICY_MOVEMENT_FIRING ||
                          body == BODY_POLICY_SCRIPT_MOVE;
    action.SetPolicy(POLICY_KIND_BODY, keepBody ? body : BODY_POLICY_SIMPLE_MOVEMENT);
    action.m_dwSetMask = 0x10;
    npc.SetAction(action);
    if (move == MOVE_POLICY_STRAFE)
        npc.SetPolicy(POLICY_KIND_STRAFE, npc.ChooseStrafePolicy(m_vAsidePoint));
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
}

void TaskGoAside::Pause()
{
    // An interrupted step aside is not taken up again: both Pause and Resume end the task as done.
    Stand();
    FinishWith(FINISH_DONE);
}

void TaskGoAside::Resume()
{
    FinishWith(FINISH_DONE);
}

void TaskGoAside::OnFinishMovement(int32_t)
{
    Stand();
    FinishWith(FINISH_DONE);
}

void TaskGoAside::OnPathDynamicObstacle()
{
    Stand();
    FinishWith(FINISH_FAILED);
}

void TaskGoAside::OnMovementFailed()
{
    Stand();
    FinishWith(FINISH_FAILED);
}

bool TaskGoAside::Serialize(ArchiveStream& stream)
{
    return Task::Serialize(stream) && stream.Section(MOVEMENT_TASK_VERSION, [this](Archive& a) {
        a.Value(m_vAsidePoint);
        a.ValueAs<char>(m_bFound);
    });
}

// ---- walking a path ----------------------------------------------------------

void TaskMovePath::OnAcceptPath(Path* path)
{
    SetPath(path);
    // A null answer means no route, so the task fails before any action is set.
    if (!path) {
        FinishWith(FINISH_FAILED);
        return;
    }
    NPCAction action;
    action.m_iKind = ACTION_KIND_MOVE;
    action.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WALK);
    action.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_PATH);
    action.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
    action.SetPath(path);
    action.m_dwSetMask = 0x10;
    m_pBrain->SetAction(action);
    m_pBrain->SetActionOwner(m_iTaskId, m_iStateStamp);
}

bool TaskMovePath::Serialize(ArchiveStream& stream)
{
    return Task::Serialize(stream) && stream.Section(MOVEMENT_TASK_VERSION, [](Archive&) {});
}

// ---- settling before sleep ---------------------------------------------------

void TaskDisable::Start()
{
    Stand();
    m_StateTimer.Start();
}

void TaskDisable::Update()
{
    const NPCBrain& npc = *m_pBrain;
    // While the position is overridden the settling check is put off, however long the timer has
    // run.
    if (npc.GetFlags() & F_POSITION_OVERRIDE)
        return;
    // Time alone is not enough: after 1.5 the NPC must also be applied as standing, in the simple
    // stance and not firing aggressively.
    if (m_StateTimer.HasRunLongerThan(SETTLE_TIME) && npc.GetApplied(POLICY_KIND_FIRE) != FIRE_POLICY_AGGRESIVE &&
        npc.GetAppliedKind() == ACTION_KIND_STAND && npc.GetApplied(POLICY_KIND_BODY) == BODY_POLICY_SIMPLE_STANDING)
        FinishWith(FINISH_SETTLED);
}

bool TaskDisable::Serialize(ArchiveStream& stream)
{
    return Task::Serialize(stream) && stream.Section(MOVEMENT_TASK_VERSION, [](Archive&) {});
}

}  // namespace Vask
