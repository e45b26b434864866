#pragma once
// The answers to an NPC brain's path requests, waiting for the tasks that
// asked: a ring of PATH_RESULT_RING answers, each holding one reference on
// its path (a null path: none was found). The brain's tick hands one answer
// on: to the top task when it asked, back to the end of the ring when a task
// further down the schedule asked, and lets it go when the task is gone.
#include <cstdint>

namespace Vask {

class BrainTaskSchedule;
class Path;

constexpr int32_t PATH_RESULT_RING = 100;

// A path answer waiting in the ring: the path (one reference) and the id of
// the task that asked.
struct PathResult {
    Path* path = nullptr;
    int32_t taskId = -1;
};

class PathAnswerRing {
public:
    PathAnswerRing() = default;
    PathAnswerRing(const PathAnswerRing&) = delete;
    PathAnswerRing& operator=(const PathAnswerRing&) = delete;
    ~PathAnswerRing() { Clear(); }

    // The answer for a task of the schedule (queued or on the stack): kept
    // with a reference on the path. An answer for a task the schedule does
    // not hold, or one that comes to a full ring, is dropped untouched.
    void Accept(BrainTaskSchedule& tasks, int32_t taskId, Path* path);
    // Hands the oldest answer on; nothing with an empty schedule.
    void Deliver(BrainTaskSchedule& tasks);
    // Appends the answer as it stands, with a reference on the path (a
    // loaded ring); false, nothing taken, when the ring is full.
    bool Append(int32_t taskId, Path* path);
    // Lets every answer go.
    void Clear();

    int32_t Count() const { return m_iCount; }
    // The i-th oldest answer (0 the oldest).
    const PathResult& At(int32_t i) const { return m_aRing[(m_iHead + i) % PATH_RESULT_RING]; }

private:
    void Requeue(const PathResult& result);

    PathResult m_aRing[PATH_RESULT_RING];
    int32_t m_iHead = 0;
    int32_t m_iCount = 0;
};

}  // namespace Vask
