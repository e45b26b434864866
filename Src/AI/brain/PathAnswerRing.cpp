/*
 * Keeps path answers in a circular array addressed by a head index and a count. Append takes one
 * reference for each path, and Deliver or Clear gives it back; Requeue only stores an answer and
 * leaves the reference alone.
 */
#include "AI/brain/PathAnswerRing.h"

#include "AI/brain/BrainTaskSchedule.h"
#include "AI/navigation/Path.h"
#include "AI/brain/Task.h"

namespace Vask {

void PathAnswerRing::Accept(BrainTaskSchedule& tasks, int32_t taskId, Path* path)
{
    const TaskEntry* entry = tasks.FindEntry(taskId);
    if (!entry || entry->type == -1)
        return;
    Append(taskId, path);
}

bool PathAnswerRing::Append(int32_t taskId, Path* path)
{
    if (m_iCount >= PATH_RESULT_RING)
        return false;
    if (path)
        path->AddRef();
    Requeue(PathResult{path, taskId});
    return true;
}

void PathAnswerRing::Requeue(const PathResult& result)
{
    // Needs a free slot, which Append checks and Deliver has just made. The index wraps: head 98
    // with 5 answers writes slot 3.
    m_aRing[(m_iHead + m_iCount) % PATH_RESULT_RING] = result;
    ++m_iCount;
}

void PathAnswerRing::Deliver(BrainTaskSchedule& tasks)
{
    if (m_iCount == 0 || tasks.IsEmpty())
        return;
    PathResult result = m_aRing[m_iHead];
    m_aRing[m_iHead] = PathResult();
    m_iHead = (m_iHead + 1) % PATH_RESULT_RING;
    --m_iCount;
    if (result.taskId == tasks.GetTopId()) {
        if (Task* top = tasks.GetTopTask())
            top->OnAcceptPath(result.path);
    } else if (const TaskEntry* e = tasks.FindEntry(result.taskId); e && e->type != -1) {
        Requeue(result);
        return;
    }
    // Released only after OnAcceptPath has returned, so the path lives through the call; a task
    // that keeps it needs its own reference.
    if (result.path)
        Path::Release(result.path);
}

void PathAnswerRing::Clear()
{
    while (m_iCount > 0) {
        PathResult& result = m_aRing[m_iHead];
        if (result.path)
            Path::Release(result.path);
        result = PathResult();
        m_iHead = (m_iHead + 1) % PATH_RESULT_RING;
        --m_iCount;
    }
    m_iHead = 0;
}

}  // namespace Vask
