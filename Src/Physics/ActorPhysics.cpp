/*
 * Turns an actor's stored impulse, push and visual offset into amounts for one step, and keeps its
 * list of triggers. The bits of m_dwFlags mark which effects run: TakeImpulseStep and
 * AddVisualOffset clear their own bit once the effect has run out, and Push raises
 * ACTOR_MOVE_TO_TARGET. Push and AddVisualOffset share ph_vs_max as their length limit.
 */
#include "Physics/ActorPhysics.h"

#include "RenderSystem/DebugDraw.h"

#include <algorithm>

namespace Vask {

ConVar ph_vs_rcoeff("ph_vs_rcoeff", 0.25f);
ConVar ph_vs_max("ph_vs_max", 4.0f);

ActorPhysics::ActorPhysics()
{
    m_iKind = ATTACHMENT_ACTOR_PHYSICS;
}

// Time is counted before the share is taken and the strength falls in a straight line: with a
// duration of 1 and a dt of 0.25 the steps use 0.75, 0.5, 0.25 and then 0 of the impulse. A
// duration of 0 means no fading, so the full impulse times dt comes back until the impulse itself
// is zero.
Vec3 ActorPhysics::TakeImpulseStep(float dt)
{
    m_fImpulseElapsed += dt;
    if (m_fImpulseDuration != 0.0f) {
        m_fImpulseElapsed = std::min(m_fImpulseElapsed, m_fImpulseDuration);
        const float r = 1.0f - m_fImpulseElapsed / m_fImpulseDuration;
        if (r == 0.0f) {
            m_dwFlags &= ~ACTOR_IMPULSE;
            return Vec3{0.0f, 0.0f, 0.0f};
        }
        return m_vImpulse.MulScalar(r * dt);
    }
    if (m_vImpulse.x == 0.0f && m_vImpulse.y == 0.0f && m_vImpulse.z == 0.0f)
        m_dwFlags &= ~ACTOR_IMPULSE;
    return m_vImpulse.MulScalar(dt);
}

Vec3 ActorPhysics::GetOffsetRecovery(const Vec3& normal, float dt) const
{
    if (!(m_dwFlags & ACTOR_VISUAL_OFFSET))
        return Vec3{0.0f, 0.0f, 0.0f};
    const float length = m_vVisualOffset.Length();
    if (length <= 0.0f)
        return Vec3{0.0f, 0.0f, 0.0f};
    // With the default coefficient and a dt of 1/30 at most 0.25 units recover; the cap by length
    // keeps a step from overshooting zero.
    const float m = std::min(length, ph_vs_rcoeff.GetFloat() * dt * 30.0f);
    Vec3 result = m_vVisualOffset.MulScalar(-m / length);
    if (normal.LengthSquared() > 1e-6f) {
        Vec3 n = normal;
        n.Normalize();
        result -= n.MulScalar(result.Dot(n));
    }
    return result;
}

void ActorPhysics::AddVisualOffset(Vec3& p)
{
    if (!(m_dwFlags & ACTOR_VISUAL_OFFSET)) {
        m_vVisualOffset = Vec3{p.x, 0.0f, p.z};
        m_dwFlags |= ACTOR_VISUAL_OFFSET;
    }
    const Vec3 before = m_vVisualOffset;
    m_vVisualOffset.x += p.x;
    m_vVisualOffset.z += p.z;
    const float length = m_vVisualOffset.Length();
    const float limit = ph_vs_max.GetFloat();
    // The cut lands just below the limit so that rounding cannot leave it above: a length of 5
    // against 4 becomes 3.996.
    if (length > limit) {
        // A limit that is not above 0 leaves no room for an offset.
        m_vVisualOffset = limit > 0.0f ? m_vVisualOffset.MulScalar(limit / length * 0.999f) : Vec3{0.0f, 0.0f, 0.0f};
        p = m_vVisualOffset - before;
    } else if (length < 0.01f) {
        m_vVisualOffset = Vec3{0.0f, 0.0f, 0.0f};
        m_dwFlags &= ~ACTOR_VISUAL_OFFSET;
    }
}

void ActorPhysics::ClearVisualOffset()
{
    // Adding the exact opposite brings the length to 0, which makes AddVisualOffset drop the flag
    // as well.
    Vec3 back = m_vVisualOffset.MulScalar(-1.0f);
    AddVisualOffset(back);
}

void ActorPhysics::Push(const Vec3& push)
{
    if (HorizontalLengthSq(push) < 1e-6f || !m_pNode)
        return;
    const Vec3 position = m_pNode->m_vPosition;
    Vec3 w = position - m_vPushTarget;
    w.x += push.x;
    w.z += push.z;
    const float length = w.Length();
    const float limit = ph_vs_max.GetFloat();
    if (length > limit)
        w = limit > 0.0f ? w.MulScalar(limit / length * 0.99f) : Vec3{0.0f, 0.0f, 0.0f};
    Vec3 target = position - m_vVisualOffset;
    target += w;
    m_vPushTarget = target;
    m_dwFlags |= ACTOR_MOVE_TO_TARGET;
    m_fRecoveryDelay = 0.15f;
}

bool ActorPhysics::AddTrigger(Trigger* trigger)
{
    if (m_nTriggers >= ACTOR_MAX_TRIGGERS)
        return false;
    m_apTriggers[m_nTriggers++] = trigger;
    // The sum does not depend on the order of the list; RemoveTrigger takes the same address off
    // again.
    m_uTriggerSignature += reinterpret_cast<uintptr_t>(trigger);
    return true;
}

void ActorPhysics::RemoveTrigger(int32_t index)
{
    if (index < 0 || index >= m_nTriggers)
        return;
    m_uTriggerSignature -= reinterpret_cast<uintptr_t>(m_apTriggers[index]);
    // Later entries move down one place, so a loop that removes must look at the same index again.
    for (int32_t i = index; i + 1 < m_nTriggers; ++i)
        m_apTriggers[i] = m_apTriggers[i + 1];
    m_apTriggers[--m_nTriggers] = nullptr;
}

void ActorPhysics::DebugDraw(uint32_t colour) const
{
    if (!m_pNode)
        return;
    // Radii of 20, 40 and 20 give a sphere of radius 40 scaled by 0.5, 1 and 0.5.
    const float e = std::max({m_vRadii.x, m_vRadii.y, m_vRadii.z});
    if (e <= 0.0f)
        return;
    Matrix m;
    m.SetScale(m_vRadii.x / e, m_vRadii.y / e, m_vRadii.z / e);
    const Vec3 at = m_pNode->GetWorldPosition();
    m.m[12] = at.x + m_vOffset.x;
    m.m[13] = at.y + m_vOffset.y;
    m.m[14] = at.z + m_vOffset.z;
    DebugDrawTransformedSphere(m, colour, e);
}

}  // namespace Vask
