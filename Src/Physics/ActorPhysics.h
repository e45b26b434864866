#pragma once
// The physics controller of an actor (node attachment kind 1). It is not a
// rigid body: it holds what the world's actor movement needs to move the
// actor as an ellipsoid through the level (the requested move and turn, the
// ellipsoid and its collider parameters, falling, a timed impulse, a push
// target and a visual offset that recovers over time, the area triggers it
// is inside and the listener told about ground contact).
#include "Core/ConVar.h"
#include "Core/Math.h"
#include "World/Node.h"

#include <cstdint>

namespace Vask {

class EventListener;
class Trigger;
struct SurfaceMaterial;

// Flag bits of ActorPhysics::m_dwFlags.
constexpr uint32_t ACTOR_ACTIVE = 0x1;
constexpr uint32_t ACTOR_GRAVITY = 0x2;
constexpr uint32_t ACTOR_COLLIDE = 0x4;
constexpr uint32_t ACTOR_ON_GROUND = 0x8;
constexpr uint32_t ACTOR_IMPULSE = 0x10;
constexpr uint32_t ACTOR_GROUND_TOLD = 0x20;
constexpr uint32_t ACTOR_SEARCH_AREA = 0x40;
constexpr uint32_t ACTOR_TRIGGER_UPDATE = 0x80;
constexpr uint32_t ACTOR_PUSH_BODIES = 0x100;
constexpr uint32_t ACTOR_NODE_BLOCKERS = 0x200;
constexpr uint32_t ACTOR_FIND_BRUSH_BODIES = 0x400;
constexpr uint32_t ACTOR_VISUAL_OFFSET = 0x800;
constexpr uint32_t ACTOR_PUSHABLE = 0x1000;
constexpr uint32_t ACTOR_MOVE_TO_TARGET = 0x2000;
constexpr uint32_t ACTOR_SLIDE = 0x4000;
constexpr uint32_t ACTOR_NEIGHBOURS = 0x8000;
constexpr uint32_t ACTOR_ASK_BEFORE_PUSH = 0x10000;
constexpr uint32_t ACTOR_ENLARGED = 0x20000;

constexpr uint32_t ACTOR_DEFAULT_FLAGS = 0x5107;

// The key of the ground contact event.
constexpr uint32_t EVENT_ACTOR_GROUND = 0x50475244;  // 'PGRD'

constexpr int32_t ACTOR_MAX_TRIGGERS = 8;
constexpr int32_t ACTOR_NEIGHBOUR_NODES = 4;

extern ConVar ph_vs_rcoeff;
extern ConVar ph_vs_max;

class ActorPhysics : public NodeAttachment {
public:
    ActorPhysics();

    // This step's share of the timed impulse.
    Vec3 TakeImpulseStep(float dt);
    // How far the visual offset recovers in this step, without its part
    // along the normal.
    Vec3 GetOffsetRecovery(const Vec3& normal, float dt) const;
    // Adds the horizontal part of p to the visual offset; when the offset's
    // limit cuts it, p becomes the change actually made.
    void AddVisualOffset(Vec3& p);
    void ClearVisualOffset();
    // Sets a push target from the horizontal part of push.
    void Push(const Vec3& push);
    // False on a full list.
    bool AddTrigger(Trigger* trigger);
    // An index outside the list does nothing.
    void RemoveTrigger(int32_t index);
    void SetGroundFlag(bool on) { SetFlag(ACTOR_GROUND_TOLD, on); }
    void SetSearchArea(bool on) { SetFlag(ACTOR_SEARCH_AREA, on); }
    void SetPushStrength(float strength) { m_fPushStrength = strength; }
    void SetStepProbe(float lift, float radius)
    {
        m_fProbeLift = lift;
        m_fProbeRadius = radius;
    }
    // The ellipsoid as a scaled sphere; nothing without a node.
    void DebugDraw(uint32_t colour) const;

    Vec3 m_vMoveRequest = {0.0f, 0.0f, 0.0f};
    // The move the last movement step made (none when it did not move the
    // actor): the actor's velocity over that step.
    Vec3 m_vLastMove = {0.0f, 0.0f, 0.0f};
    Vec3 m_vTurnRequest = {0.0f, 0.0f, 0.0f};
    float m_fStepHeight = 4.0f;
    float m_fWallLimit = 0.8f;
    float m_fGroundLimit = 0.7f;
    int32_t m_iCollisionMask = 1;
    float m_fFallAcceleration = 2.0f;
    float m_fFallFactorLimit = 10.0f;
    float m_fLandingFallFactor = 1.0f;
    float m_fFallFactor = 1.0f;
    Vec3 m_vPushTarget = {0.0f, 0.0f, 0.0f};
    uint32_t m_dwFlags = ACTOR_DEFAULT_FLAGS;
    Vec3 m_vRadii = {0.0f, 0.0f, 0.0f};
    Vec3 m_vOffset = {0.0f, 0.0f, 0.0f};
    Vec3 m_vImpulse = {0.0f, 0.0f, 0.0f};
    float m_fImpulseDuration = 1.0f;
    float m_fImpulseElapsed = 0.0f;
    float m_fRecoveryDelay = 0.0f;
    // The surface the actor stands on as the movement found it; null when
    // not on ground or on something without a surface.
    SurfaceMaterial* m_pGroundSurface = nullptr;
    uint32_t m_dwTriggerMask = 0;
    Trigger* m_apTriggers[ACTOR_MAX_TRIGGERS] = {};
    int32_t m_nTriggers = 0;
    // The sum of the stored trigger addresses, pointer-sized: a cheap test
    // of whether the set changed.
    uintptr_t m_uTriggerSignature = 0;
    EventListener* m_pListener = nullptr;
    int32_t m_iListenerValue = 0;
    Vec3 m_vVisualOffset = {0.0f, 0.0f, 0.0f};
    int32_t m_nNeighbours = 0;
    Node* m_apNeighbours[ACTOR_NEIGHBOUR_NODES] = {};
    float m_fPushStrength = 0.25f;
    float m_fProbeLift = 0.0f;
    float m_fProbeRadius = 0.0f;

private:
    void SetFlag(uint32_t flag, bool on)
    {
        if (on)
            m_dwFlags |= flag;
        else
            m_dwFlags &= ~flag;
    }
};

// The node's actor physics (attachment 0 of kind 1), or null.
inline ActorPhysics* ActorPhysicsOf(const Node* node)
{
    NodeAttachment* attachment = node->m_apAttachments[0];
    return attachment && attachment->m_iKind == ATTACHMENT_ACTOR_PHYSICS ? static_cast<ActorPhysics*>(attachment)
                                                                          : nullptr;
}

}  // namespace Vask
