#pragma once
// How an actor moves and stands: the run and patrol switches, the movement
// state of its animator, the postures with their speeds, step sounds and
// collision shapes, the movement step of each frame, jumping and landing,
// move-to targets and their queue, and the turns of its facing.
//
// The posture, the move modes and the yaw stay the actor's own: its save
// record and its other parts read them.
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class BaseActor;

// A queued move-to target.
struct MoveWaypoint {
    Vec3 position{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;  // the turn over the move
    float speed = 1.0f;  // progress a second
};

// The sounds of an actor's steps: the seconds between them in each gait
// (run, walk, sneak, crouch; none while the steps are silent), the time
// since the last, the step set of the actor's kind (the surfaces' sounds for
// it) and the variant the sound manager picked, kept for the next step; the
// last step's sound and volume.
struct ActorStepSounds {
    const float* intervals = nullptr;
    float times[4] = {};
    float timer = 0.0f;
    uint8_t kind = 2;
    uint8_t variant = 255;
    int32_t lastSound = -1;
    float lastVolume = 0.0f;
};

class ActorLocomotion {
    // The actor's save record keeps the step set and the lean; a climb in progress keeps
    // the move-to record.
    friend class ActorSaving;
    friend class BaseActor;
    friend class ActorStairs;

public:
    explicit ActorLocomotion(BaseActor& actor) : m_actor(actor) {}
    ActorLocomotion(const ActorLocomotion&) = delete;
    ActorLocomotion& operator=(const ActorLocomotion&) = delete;

    // ---- gait and posture ----------------------------------------------------
    void SetRun(bool on);
    void SetPatrolWalk(bool on);
    // The animator's state for the move mode, for the actor and each body it
    // carries.
    void SetMovementState(int32_t mode);
    // The posture with its changes (the lay helper, the input held while
    // lying down or getting up); the actor's SetStandType comes here.
    void SetStandType(int32_t posture);
    // The stand posture without the checks of SetStandType.
    void ApplyStand();
    // The posture's speeds, step intervals, collision shape and state group.
    void ApplyPostureTables(int32_t posture);
    // The speeds (walk, walk back, run, strafe) and step intervals of a
    // gait the actor's posture does not give (carrying a body); with steps
    // false the steps are silent.
    void SetSpeeds(const float (&speeds)[4], const float (&times)[4], bool steps);
    // A run starts from standing still.
    void RestartRunBlend() { m_fRunBlend = 0.0f; }
    // Index 0 "default", 1 "crouched", 2 "sneak", 3 "stair", 4 "lay"; -1 none.
    void SetPhysicsShape(int32_t index);

    // ---- the movement step ---------------------------------------------------
    // The frame's move of the requested mode at the posture's speed, and its
    // step sounds.
    void Step(float dt);
    bool StartJump(bool falling);
    void Land();

    // ---- move-to -------------------------------------------------------------
    void MoveTo(const Vec3& target, float turn, float speed, bool absolute);
    // Where the last move-to goes.
    const Vec3& GetMoveTarget() const { return m_vMoveEnd; }
    void QueueWaypoint(const Vec3& position, float yaw, float speed);
    int32_t GetQueuedWaypoints() const { return m_aMoveQueue.Count(); }
    // Moves to the place and turns to the yaw; the move progresses by the
    // rate a second (1 a second: a second long).
    void BlendTransform(const Vec3& position, float yaw, float rate);
    // The move-to step of a frame; at its end the next waypoint, or the
    // pending move action.
    void UpdateMoveTo(float dt);

    // ---- facing --------------------------------------------------------------
    // The heading of the direction against the actor's, in [-pi, pi].
    float AngleToDirection(const Vec3& direction) const;
    // The same against the other actor's facing.
    float AngleToActor(const BaseActor& other) const;
    // A body yaw offset in progress ends: the node turns at once to the yaw.
    void ApplyTurnNow();
    // Without a body yaw offset the yaw becomes the node's heading.
    void SyncYawFromNode();
    // The yaw the node's facing shows, in [0, 2 pi).
    float NodeHeading() const;

    // Frozen: no update and no physics move, the torso untwisted.
    void SetFrozen(bool frozen);
    // The camouflage of the ground the actor stands on for its skin or
    // template; 255 off the ground or without a ground surface.
    int32_t GetSurfaceCamouflage() const;
    // The lean of a lying body along the ground (the lay helper's).
    float GetLayRoll() const { return m_fLayRoll; }
    float GetLayPitch() const { return m_fLayPitch; }
    void SetLayAngles(float roll, float pitch)
    {
        m_fLayRoll = roll;
        m_fLayPitch = pitch;
    }

    // ---- step sounds ---------------------------------------------------------
    uint8_t GetStepSoundKind() const { return m_steps.kind; }
    void SetStepSoundKind(uint8_t kind) { m_steps.kind = kind; }
    // The last step sound played and its volume factor (-1 before the first).
    int32_t GetLastStepSound() const { return m_steps.lastSound; }
    float GetLastStepVolume() const { return m_steps.lastVolume; }
    // Actors other than the player play at most 9 step sounds a frame; the
    // level starts each frame's count.
    static void ResetStepSoundCount() { s_iStepSoundsThisFrame = 0; }

private:
    // A step sound when the interval has passed (the ground's sound of the
    // actor's step-sound set).
    void StepSound(float interval, float dt);

    BaseActor& m_actor;
    // The move-to record.
    float m_fMoveTurn = 0.0f;
    Vec3 m_vMoveStart{0.0f, 0.0f, 0.0f};
    Vec3 m_vMoveEnd{0.0f, 0.0f, 0.0f};
    GrowArray<MoveWaypoint> m_aMoveQueue{32};
    float m_fRunBlend = 1.0f;
    const float* m_pSpeedTable = nullptr;
    float m_afSpeeds[4] = {};
    ActorStepSounds m_steps;
    float m_fLayRoll = 0.0f;
    float m_fLayPitch = 0.0f;

    static int32_t s_iStepSoundsThisFrame;
};

}  // namespace Vask
