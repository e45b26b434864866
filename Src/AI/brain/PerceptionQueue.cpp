#include "AI/brain/PerceptionQueue.h"

namespace Vask {

namespace {

// Whether two events are the same sighting or sound again: for what the
// tick reads of a kind (a body, the player, a danger, a custom actor or a
// sight point seen anew; a sound heard again just as before). Other kinds
// are things that happen (a hit, a bullet, an alarm, a notice) and each
// counts.
bool IsSameSensing(const PerceptionEvent& a, const PerceptionEvent& b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case SENSE_SEE_PLAYER:
        return true;
    case SENSE_SEE_BODY:
    case SENSE_CUSTOM_ACTOR:
        return a.object == b.object;
    case SENSE_DANGER_OBJECT:
    case SENSE_SIGHT_POINT:
        return a.object == b.object && a.code == b.code;
    case SENSE_SOUND:
        return a.code == b.code && a.position.x == b.position.x && a.position.y == b.position.y &&
               a.position.z == b.position.z && a.word2 == b.word2 && a.word3 == b.word3;
    default:
        return false;
    }
}

}  // namespace

PerceptionQueue::PerceptionQueue()
{
    m_aEvents.Reserve(PERCEPTION_QUEUE_MOST);
}

void PerceptionQueue::Add(const PerceptionEvent& event)
{
    for (int32_t i = m_aEvents.Count() - 1; i >= 0; --i) {
        if (IsSameSensing(m_aEvents[i], event)) {
            m_aEvents.RemoveAt(i);
            break;
        }
    }
    if (m_aEvents.Count() >= PERCEPTION_QUEUE_MOST)
        m_aEvents.RemoveAt(0);
    m_aEvents.Add(event);
}

void PerceptionQueue::Forget(const void* object)
{
    // A thing thrown, a custom actor and an anchor noticed are read as
    // surely as a body or a danger: none may name what has left.
    for (int32_t i = m_aEvents.Count() - 1; i >= 0; --i) {
        const PerceptionEvent& e = m_aEvents[i];
        if (e.object == object ||
            (e.kind == SENSE_ANCHOR_NOTICE && e.word1 == reinterpret_cast<intptr_t>(object)))
            m_aEvents.RemoveAt(i);
    }
}

const PerceptionEvent* PerceptionQueue::FindFirst(int32_t kind) const
{
    for (const PerceptionEvent& e : m_aEvents)
        if (e.kind == kind)
            return &e;
    return nullptr;
}

}  // namespace Vask
