// The actor's movement: run and patrol switches, the movement state of its
// animator, the movement step with its speeds, the postures with their
// collision shapes, jumping and landing, move-to targets and their queue,
// the turns of its facing; and the actor's own placing and freezing.
#include "Game/actors/ActorLocomotion.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/LayHelper.h"
#include "Game/entity/LevelServices.h"
#include "Sound/SoundManager.h"
#include "World/Camera.h"
#include "World/World.h"
#include "World/WorldQuery.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// Step turns the body by this angle, 45 degrees, when a strafe is combined with forward or
// backward.
constexpr float QUARTER_PI = 0.25f * MATH_PI;
// Step moves by no more than this many seconds at once: a frame of 1.0 s is walked as 0.4 s, which
// keeps a long hitch from becoming one huge move request. The step-sound timer gets the same
// capped time.
constexpr float MAX_MOVE_STEP = 0.4f;
constexpr float POSTURE_CHANGE_TIME = 1.0f;
constexpr float PLAYER_STAND_UP_TIME = 0.75f;
// Other actors' steps are heard within 70 units of the listener.
constexpr float STEP_SOUND_REACH_SQ = 4900.0f;

// Angle on the ground plane from 0 up to 2 pi: 0 looks along -z and it grows towards +x, so (1, 0,
// 0) gives pi/2 and (-1, 0, 0) gives 3/2 pi. Height is ignored and the vector need not be
// normalized.
float Heading(const Vec3& direction)
{
    const float a = std::atan2(direction.x, -direction.z);
    return a < 0.0f ? a + 2.0f * MATH_PI : a;
}

// Brings the difference of two angles to the shorter way round: 340 degrees becomes -20. Exactly
// pi or -pi is left as it is.
float WrapPi(float a)
{
    while (a > MATH_PI)
        a -= 2.0f * MATH_PI;
    while (a < -MATH_PI)
        a += 2.0f * MATH_PI;
    return a;
}

}  // namespace

// An event lock of -1 means that no animation event holds the animator. Standing on the ground is
// a flag of the physics, not of the actor's state, so both flag words are asked.
bool BaseActor::CanMove()
{
    return m_Animator.GetEventLock() == -1 && !(m_dwStateFlags & (ACTOR_DOWN | ACTOR_BUSY | ACTOR_AIRBORNE)) &&
           (m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND);
}

void ActorLocomotion::SetRun(bool on)
{
    if (m_actor.m_dwStateFlags & ACTOR_ON_STAIRS)
        return;
    if (on) {
        if ((m_actor.m_dwStateFlags & ACTOR_RUNNING) || (m_actor.m_dwStateFlags2 & ACTOR2_NO_RUN_NO_SHADOW))
            return;
        m_actor.m_dwStateFlags |= ACTOR_RUNNING;
        // Makes Step ramp the speed up from zero. It is reset only on a real change to running,
        // because the test above returns when the actor already runs; a repeated call would
        // otherwise hold him back.
        m_fRunBlend = 0.0f;
    } else {
        if (!(m_actor.m_dwStateFlags & ACTOR_RUNNING))
            return;
        m_actor.m_dwStateFlags &= ~ACTOR_RUNNING;
    }
    // In the air only the flag changes. Land puts the move mode to MOVE_NONE, so the next Step
    // with a real request picks the animation state anew and takes the flag into account.
    if ((m_actor.m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND) &&
        !(m_actor.m_dwStateFlags & (ACTOR_AIRBORNE | ACTOR_JUMP_ANIM)))
        SetMovementState(m_actor.m_iMoveMode);
}

void ActorLocomotion::SetPatrolWalk(bool on)
{
    // Both sides are compared as bool, so a call that changes nothing neither restarts the speed
    // ramp nor touches the animator.
    if (((m_actor.m_dwStateFlags & ACTOR_PATROL_WALK) != 0) == on)
        return;
    if (on) {
        m_actor.m_dwStateFlags |= ACTOR_PATROL_WALK;
        m_fRunBlend = 0.0f;
    } else {
        m_actor.m_dwStateFlags &= ~ACTOR_PATROL_WALK;
    }
    SetMovementState(m_actor.m_iMoveMode);
}

// Chooses the animation state for a move mode and sets it on the actor and on everyone down the
// chain of carried actors, each by his own template and flags. The mode is a set of bits tested in
// order: forward wins over backward, and both win over the strafes, so forward with right plays
// the forward state. It does not store the mode; m_iMoveMode is left to the callers.
void ActorLocomotion::SetMovementState(int32_t mode)
{
    for (BaseActor* actor = &m_actor; actor; actor = actor->m_pCarriedActor) {
        // The first airborne actor ends the walk, so whoever he carries keeps his state too.
        if (actor->m_dwStateFlags & ACTOR_AIRBORNE)
            break;
        const ActorTemplate& t = *actor->m_pTemplate;
        // Stays -1 for a mode without a matching bit or a state the template lacks; the animator
        // then goes on as it was.
        int32_t state = -1;
        if (mode == MOVE_IDLE) {
            state = t.m_iIdleState;
        } else if (mode & MOVE_FORWARD) {
            if ((actor->m_dwStateFlags & ACTOR_RUNNING) && !(actor->m_dwStateFlags & ACTOR_NO_RUN))
                state = t.m_iRunState;
            else if (actor->m_dwStateFlags & ACTOR_PATROL_WALK)
                state = t.m_iPatrolState;
            else
                state = t.m_iWalkState;
        } else if (mode & MOVE_BACKWARD) {
            state = t.m_iBackwalkState;
        } else if (mode & MOVE_STRAFE_RIGHT) {
            state = t.m_iStrafeRightState;
        } else if (mode & MOVE_STRAFE_LEFT) {
            state = t.m_iStrafeLeftState;
        }
        if (state != -1)
            actor->m_Animator.SetState(state);
    }
}

// Switches all that depends on the posture in one go: speeds, step intervals, collision shape,
// flags and the animator's state group. It checks nothing about the actor, so SetStandType does
// the refusing before it calls this, and Land calls ApplyStand under conditions of its own.
void ActorLocomotion::ApplyPostureTables(int32_t posture)
{
    const ActorTemplate& t = *m_actor.m_pTemplate;
    const ActorMovement& m = t.m_Movement;
    const ActorStepTimes& s = t.m_StepTimes;
    int32_t group = t.m_byStandGroup;
    // The posture's speeds and step-sound intervals: walk, walk back, run,
    // strafe.
    const auto orStand = [&t](uint8_t g) { return g != ACTOR_INDEX_NONE ? g : t.m_byStandGroup; };
    switch (posture) {
    case POSTURE_SNEAK:
        // Sneaking is silent unless the body walk's interval is negative:
        // then it steps as crouching does.
        group = orStand(t.m_bySneakGroup);
        // The run entry repeats the walk speed, so a sneaking actor gets no faster even in the run
        // state.
        SetSpeeds({m.sneakWalk, m.sneakWalkBack, m.sneakWalk, m.sneakStrafe},
               {s.crouchWalk, s.crouchWalkBack, s.crouchRun, s.crouchStrafe}, s.bodyWalk < 0.0f);
        break;
    case POSTURE_CROUCH:
        group = orStand(t.m_byCrouchGroup);
        SetSpeeds({m.crouchWalk, m.crouchWalkBack, m.crouchRun, m.crouchStrafe},
               {s.crouchWalk, s.crouchWalkBack, s.crouchRun, s.crouchStrafe}, true);
        break;
    case POSTURE_PRONE:
        group = orStand(t.m_byLayGroup);
        SetSpeeds({m.layWalk, m.layWalkBack, m.layRun, m.layStrafe}, {s.layWalk, s.layWalkBack, s.layRun, s.layStrafe},
               true);
        break;
    default:
        // Standing, the template's run value is a factor of the walk (2 by
        // default: a run twice as fast as the walk); the crouched and prone
        // runs are speeds of their own.
        SetSpeeds({m.walk, m.walkBack, m.walk * m.run, m.strafe},
               {s.standWalk, s.standWalkBack, s.standRun, s.standStrafe}, true);
        break;
    }
    m_actor.m_iPosture = posture;
    SetPhysicsShape(PostureShape(posture));
    // Sneaking is in neither branch and keeps the flag as it was: set when coming from a crouch,
    // clear when coming from standing.
    if (posture == POSTURE_CROUCH)
        m_actor.m_dwStateFlags |= ACTOR_CROUCHED;
    else if (posture == POSTURE_STAND || posture == POSTURE_PRONE)
        m_actor.m_dwStateFlags &= ~ACTOR_CROUCHED;

    // The group's run state decides whether running is possible.
    const bool groupRuns = group != ACTOR_INDEX_NONE && t.m_iRunState >= 0 &&
                           t.m_StateMachine.HasState(group, t.m_iRunState);
    // ACTOR_NO_RUN only masks running. ACTOR_RUNNING stays set, so an actor who ran, crouched in a
    // group without a run state and stood up again goes back to running without a new SetRun.
    if (!groupRuns)
        m_actor.m_dwStateFlags |= ACTOR_NO_RUN;
    else
        m_actor.m_dwStateFlags &= ~ACTOR_NO_RUN;
    // A running actor's state is exchanged when the new group differs in having a run: run becomes
    // walk where it is missing, and walk becomes run, with a fresh speed ramp, where it is back.
    // In other cases no state is named and -1 is passed on.
    int32_t state = -1;
    if (m_actor.m_dwStateFlags & ACTOR_RUNNING) {
        const int32_t current = m_actor.m_Animator.GetStateIndex();
        if (!groupRuns && current == t.m_iRunState) {
            state = t.m_iWalkState;
        } else if (groupRuns && current == t.m_iWalkState) {
            state = t.m_iRunState;
            m_fRunBlend = 0.0f;
        }
    }
    // With neither a posture group nor a standing group the animator is left alone; speeds, shape
    // and flags have changed all the same.
    if (group != ACTOR_INDEX_NONE)
        m_actor.m_Animator.SetStateGroup(group, state);
}

// Both tables are in the order walk, walk back, run, strafe, the order Step indexes them by. The
// values are copied because the callers pass temporary lists, while the pointers must stay valid
// afterwards. A null interval table silences the steps, and until m_pSpeedTable is set here Step
// does not move the actor.
void ActorLocomotion::SetSpeeds(const float (&speeds)[4], const float (&times)[4], bool steps)
{
    std::copy(speeds, speeds + 4, m_afSpeeds);
    std::copy(times, times + 4, m_steps.times);
    m_steps.intervals = steps ? m_steps.times : nullptr;
    m_pSpeedTable = m_afSpeeds;
}

void ActorLocomotion::ApplyStand()
{
    ApplyPostureTables(POSTURE_STAND);
}

// The checked way to change posture. The request is dropped without notice when the posture is the
// current one or out of range, or when the actor carries someone, is body-locked or is on stairs.
void ActorLocomotion::SetStandType(int32_t posture)
{
    if (posture == m_actor.m_iPosture || m_actor.m_pCarriedActor ||
        (m_actor.m_dwStateFlags & (ACTOR_BODY_LOCKED | ACTOR_ON_STAIRS)))
        return;
    if (posture < POSTURE_STAND || posture > POSTURE_PRONE)
        return;
    const int32_t previous = m_actor.m_iPosture;
    // Sets the requested and the current mode alike, so the next Step sees no change of mode and
    // starts no movement out of the old request.
    auto idle = [this]() {
        m_actor.m_iRequestedMoveMode = MOVE_IDLE;
        SetMovementState(MOVE_IDLE);
        m_actor.m_iMoveMode = MOVE_IDLE;
    };
    if (posture == POSTURE_PRONE) {
        // Tested before anything is written, so a refusal leaves posture, flags and timer as they
        // were.
        if (m_actor.m_Animator.GetEventLock() != -1)
            return;
        idle();
        m_actor.m_dwStateFlags2 |= ACTOR2_POSTURE_CHANGE;
        // Step returns at once while this flag is set, which keeps the actor in place during the
        // change.
        m_actor.m_dwStateFlags |= ACTOR_INPUT_LOCKED;
        m_actor.m_fPostureTimer = POSTURE_CHANGE_TIME;
        m_actor.m_ModelNode.m_dwShadowValue = 5;
        m_actor.m_ModelNode.m_fShadowLength = 30.0f;
        // A lay helper may still exist when an actor who was getting up lies down again, since
        // getting up does not remove it here. It is then kept and only the getting-up mark is
        // taken back.
        if (!m_actor.m_pLayHelper)
            CreateLayHelper(&m_actor, previous == POSTURE_CROUCH);
        else
            m_actor.m_dwStateFlags2 &= ~ACTOR2_GETTING_UP;
    } else if (previous == POSTURE_PRONE) {
        if (m_actor.m_Animator.GetEventLock() != -1)
            return;
        idle();
        m_actor.m_dwStateFlags |= ACTOR_INPUT_LOCKED;
        m_actor.m_dwStateFlags2 |= ACTOR2_POSTURE_CHANGE | ACTOR2_GETTING_UP;
        m_actor.m_fPostureTimer = POSTURE_CHANGE_TIME;
        m_actor.m_ModelNode.m_dwShadowValue = 0;
        m_actor.m_ModelNode.m_fShadowLength = 20.0f;
    } else if (m_actor.IsPlayer() && previous == POSTURE_CROUCH && posture == POSTURE_STAND &&
               m_actor.m_iMoveMode == MOVE_IDLE) {
        // Only a player who stands still while rising from a crouch is held for this time. A
        // moving player and other actors go straight to the new tables.
        m_actor.m_dwStateFlags2 |= ACTOR2_POSTURE_CHANGE;
        m_actor.m_dwStateFlags |= ACTOR_INPUT_LOCKED;
        m_actor.m_fPostureTimer = PLAYER_STAND_UP_TIME;
    }
    // The new speeds, shape and posture apply from the start of the change, not from the end of
    // the timer. This also overwrites m_iPosture, which is why the old posture was saved above.
    ApplyPostureTables(posture);
}

// Index -1 takes the actor's collision away altogether; any other index outside the template's
// shapes is ignored and the present shape stays.
void ActorLocomotion::SetPhysicsShape(int32_t index)
{
    ActorPhysics& physics = m_actor.m_ActorPhysics;
    if (index == -1) {
        physics.m_dwFlags &= ~ACTOR_COLLIDE;
        m_actor.m_ModelNode.m_pShape = nullptr;
        m_actor.m_ModelNode.m_pShapeOffset = nullptr;
        m_actor.m_ModelNode.SetCollisionMask(0);
        physics.m_vRadii = Vec3{0.0f, 0.0f, 0.0f};
        physics.m_vOffset = Vec3{0.0f, 0.0f, 0.0f};
        return;
    }
    if (index < 0 || index >= ACTOR_POSTURE_COUNT)
        return;
    const CollisionShapeDesc& desc = m_actor.m_pTemplate->m_aShapes[index];
    physics.m_dwFlags |= ACTOR_COLLIDE;
    physics.m_vRadii = desc.radius;
    physics.m_vOffset = desc.offset;
    m_actor.m_CollisionShape.m_Radius = desc.boundingRadius;
    m_actor.m_CollisionShape.m_Length = desc.height;
    m_actor.m_CollisionShape.m_Axis = 1;
    m_actor.m_vShapeOffset = desc.offset;
    // The node receives pointers to members of the actor, not copies, so shape and offset must
    // live as long as the node uses them. The offset pointer stays null for a zero offset.
    m_actor.m_ModelNode.m_pShape = &m_actor.m_CollisionShape;
    m_actor.m_ModelNode.SetCollisionMask(QUERY_MASK_ACTORS);
    const bool offset = desc.offset.x != 0.0f || desc.offset.y != 0.0f || desc.offset.z != 0.0f;
    m_actor.m_ModelNode.m_pShapeOffset = offset ? &m_actor.m_vShapeOffset : nullptr;
    m_actor.m_ModelNode.m_iShapeStamp = -1;
    physics.SetStepProbe(desc.extraSphereOffset, desc.extraSphereRadius);
}

// Turns the requested move mode into a move request for the physics; the node itself is not moved
// here. A pending change of mode is settled first, because the speed is chosen by the animator's
// state and not by the mode.
void ActorLocomotion::Step(float dt)
{
    if (m_actor.m_dwStateFlags & (ACTOR_INPUT_LOCKED | ACTOR_JUMP_ANIM))
        return;
    if (m_actor.m_dwStateFlags & ACTOR_ON_STAIRS) {
        m_actor.m_stairs.Step(dt);
        return;
    }
    if (m_actor.m_iRequestedMoveMode != m_actor.m_iMoveMode) {
        SetMovementState(m_actor.m_iRequestedMoveMode);
        // m_iMoveMode still holds the old mode here, so this must come before the assignment
        // below. Only a start from standing ramps up; changing from forward to a strafe keeps the
        // speed.
        if (m_actor.m_iMoveMode == MOVE_IDLE)
            m_fRunBlend = 0.0f;
        m_actor.m_iMoveMode = m_actor.m_iRequestedMoveMode;
        m_actor.m_fBodyYawOffsetTarget = 0.0f;
        // The move below follows a single axis of the node, so a diagonal comes from turning the
        // body: forward with right aims at -45 degrees, backward with right at +45. Only a change
        // to a mode that is no diagonal restarts the step timer.
        const bool forward = (m_actor.m_iMoveMode & MOVE_FORWARD) != 0;
        const bool backward = (m_actor.m_iMoveMode & MOVE_BACKWARD) != 0;
        if ((m_actor.m_iMoveMode & MOVE_STRAFE_RIGHT) && (forward || backward))
            m_actor.m_fBodyYawOffsetTarget = forward ? -QUARTER_PI : QUARTER_PI;
        else if ((m_actor.m_iMoveMode & MOVE_STRAFE_LEFT) && (forward || backward))
            m_actor.m_fBodyYawOffsetTarget = forward ? QUARTER_PI : -QUARTER_PI;
        else
            m_steps.timer = 0.0f;
    }
    // MOVE_NONE is what Land leaves behind; the null table means that no posture has been applied
    // yet.
    if (m_actor.m_iMoveMode == MOVE_NONE || m_actor.m_iMoveMode == MOVE_IDLE || !m_pSpeedTable)
        return;
    const float x = std::min(dt, MAX_MOVE_STEP);
    const ActorTemplate& t = *m_actor.m_pTemplate;
    const int32_t state = m_actor.m_Animator.GetStateIndex();
    // Strafe speed is the fallback for every state not matched below. Run and patrol also ask for
    // a state of at least 0, so a template without them does not match an animator that has no
    // state.
    float speed = m_pSpeedTable[3];
    if (state == t.m_iRunState && state >= 0)
        speed = m_pSpeedTable[2];
    else if (state == t.m_iWalkState)
        speed = m_pSpeedTable[0];
    else if (state == t.m_iBackwalkState)
        speed = m_pSpeedTable[1];
    else if (state == t.m_iPatrolState && state >= 0)
        speed = t.m_Movement.patrol;
    float d = x * speed;
    // The ramp takes half a second: with x = 0.1 the blend goes from 0 to 0.2 and a fifth of the
    // distance is walked. The minimum ends it at exactly 1.0, which the comparison relies on.
    if (m_fRunBlend != 1.0f) {
        m_fRunBlend = std::min(m_fRunBlend + 2.0f * x, 1.0f);
        d *= m_fRunBlend;
    }
    // The node's x and z axes with the height dropped, so a tilted node asks for no climb. The
    // actor faces along -z, hence forward subtracts r2.
    const float* w = m_actor.m_ModelNode.GetWorldMatrix().m;
    const Vec3 r0{w[0], 0.0f, w[2]};
    const Vec3 r2{w[8], 0.0f, w[10]};
    Vec3 move{0.0f, 0.0f, 0.0f};
    if (m_actor.m_iMoveMode & MOVE_FORWARD)
        move = move - r2 * d;
    else if (m_actor.m_iMoveMode & MOVE_BACKWARD)
        move = move + r2 * d;
    else if (m_actor.m_iMoveMode & MOVE_STRAFE_RIGHT)
        move = move + r0 * d;
    else if (m_actor.m_iMoveMode & MOVE_STRAFE_LEFT)
        move = move - r0 * d;
    // Added to the request, not assigned, so that a move already asked for is kept. The lay helper
    // then gets the whole sum.
    m_actor.m_ActorPhysics.m_vMoveRequest = m_actor.m_ActorPhysics.m_vMoveRequest + move;
    if (m_actor.m_iPosture == POSTURE_PRONE && m_actor.m_pLayHelper)
        LayHelperFollow(&m_actor, m_actor.m_ActorPhysics.m_vMoveRequest);
    if (m_steps.intervals && !(m_actor.m_dwStateFlags & ACTOR_MUTE_STEPS)) {
        float interval = m_steps.intervals[3];
        if (state == t.m_iRunState && state >= 0)
            interval = m_steps.intervals[2];
        else if (state == t.m_iWalkState)
            interval = m_steps.intervals[0];
        else if (state == t.m_iBackwalkState)
            interval = m_steps.intervals[1];
        else if (state == t.m_iPatrolState && state >= 0)
            interval = t.m_StepTimes.patrolWalk;
        // An interval of zero or less in the template makes that gait silent.
        if (interval > 0.0f)
            StepSound(interval, x);
    }
}

// One count for all actors. StepSound raises it for everyone but the player and falls silent once
// it is above 8, so nine such steps get through.
int32_t ActorLocomotion::s_iStepSoundsThisFrame = 0;

// Plays a step when the interval has run out. Off the ground the time goes on adding up, but the
// step waits for the ground.
void ActorLocomotion::StepSound(float interval, float dt)
{
    m_steps.timer += dt;
    if (m_steps.timer < interval || !(m_actor.m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND))
        return;
    // Set to zero rather than reduced by the interval, so the excess is dropped: 0.45 against an
    // interval of 0.4 does not shorten the next step. It is also reset when the sound is refused
    // further down.
    m_steps.timer = 0.0f;
    const ActorTemplate& t = *m_actor.m_pTemplate;
    int32_t sound = -1;
    if (m_actor.m_iPosture == POSTURE_PRONE) {
        sound = t.m_Sounds.lay;
    } else {
        // Without a known ground the default material is used. A step kind beyond the material's
        // sets leaves the sound at -1, which is silence.
        const SurfaceMaterial* surface = m_actor.m_ActorPhysics.m_pGroundSurface;
        const SurfaceMaterial* ground = surface ? surface : GetDefaultSurfaceMaterial();
        if (ground && m_steps.kind < SURFACE_STEP_SETS)
            sound = ground->stepSounds[m_steps.kind];
    }
    SoundManager* sounds = SoundManager::Get();
    if (sound < 0 || !sounds || !m_actor.InLevel())
        return;
    const bool player = m_actor.IsPlayer();
    const Vec3 at = m_actor.m_ModelNode.m_vPosition;
    if (!player) {
        if (s_iStepSoundsThisFrame > 8)
            return;
        const Camera* camera = m_actor.Services().GetControllerCamera();
        BaseEntity* listener = m_actor.Services().GetPlayer();
        // The ear is the camera, else the player's node. With neither it stays at the actor's own
        // position, so the distance is 0 and the step passes the test.
        Vec3 ear = at;
        if (camera)
            ear = camera->m_vPosition;
        else if (listener && listener->GetNode())
            ear = listener->GetNode()->m_vPosition;
        if ((at - ear).LengthSquared() > STEP_SOUND_REACH_SQ)
            return;
        ++s_iStepSoundsThisFrame;
    }
    // Where the volumes tell them apart, the player's own steps are 0.1 quieter than those of
    // others: a standing run is 0.9 for him and 1.0 for them. The last case and the prone 0.95
    // make no difference between them.
    const bool crouched = m_actor.m_iPosture == POSTURE_SNEAK || m_actor.m_iPosture == POSTURE_CROUCH;
    float volume;
    if (m_actor.m_Animator.GetStateIndex() == t.m_iRunState && t.m_iRunState >= 0)
        volume = crouched ? (player ? 0.8f : 0.9f) : (player ? 0.9f : 1.0f);
    else if (t.m_StepTimes.bodyWalk > 0.0f)
        volume = crouched ? (player ? 0.75f : 0.85f)
                          : m_actor.m_iPosture == POSTURE_PRONE ? 0.95f : (player ? 0.8f : 0.9f);
    else
        volume = crouched ? 0.7f : 0.8f;
    // Variant and options concern the next sound, so they have to be set before PlaySound. A
    // stored 255 stands for no variant and is passed as -1.
    sounds->SetNextVariant(m_steps.variant == 255 ? -1 : m_steps.variant);
    sounds->SetNextPlayOptions(false, volume);
    const Vec3 position = at + Vec3{0.0f, t.m_Sounds.stepSoundOffset, 0.0f};
    const SoundHandle played = sounds->PlaySound(sound, &position);
    m_steps.lastSound = sound;
    m_steps.lastVolume = volume;
    // Kept only if something played. The mask turns a variant of -1 into 255, the mark read above.
    if (played != SOUND_NO_EFFECT)
        m_steps.variant = static_cast<uint8_t>(sounds->GetVariant(played) & 0xFF);
}

// Starts a fall or a jump and returns true only if it began. A fall needs its animation event and
// makes the actor airborne at once. A jump without an event gets its impulse here; with one, only
// the animation is started and ACTOR_JUMP_ANIM set.
bool ActorLocomotion::StartJump(bool falling)
{
    // These states refuse falls and jumps alike. ACTOR_JUMP_ANIM is among them so that a second
    // call cannot restart a jump under way.
    constexpr uint32_t REFUSING = ACTOR_AIRBORNE | ACTOR_BUSY | ACTOR_ON_STAIRS | ACTOR_MOVING_TO | ACTOR_DOWN |
                                  ACTOR_INPUT_LOCKED | ACTOR_JUMP_ANIM;
    if ((m_actor.m_dwStateFlags & REFUSING) || !(m_actor.m_ActorPhysics.m_dwFlags & ACTOR_GRAVITY) ||
        m_actor.m_iPosture == POSTURE_PRONE ||
        m_actor.m_pCarriedActor)
        return false;
    const ActorTemplate& t = *m_actor.m_pTemplate;
    if (falling) {
        if (t.m_byFallingEvent == ACTOR_INDEX_NONE || m_actor.m_Animator.GetEventLock() != -1)
            return false;
        if (!m_actor.m_Animator.SendEvent(t.m_byFallingEvent, true, false, 0, true))
            return false;
        m_actor.m_dwStateFlags |= ACTOR_AIRBORNE;
        return true;
    }
    const bool crouched = m_actor.m_iPosture == POSTURE_SNEAK || m_actor.m_iPosture == POSTURE_CROUCH;
    const int32_t mode = m_actor.m_iMoveMode;
    // Jumping backward is refused in every posture, sideways only when sneaking or crouched. An
    // impulse still acting also refuses, until Land clears it.
    if ((mode & MOVE_BACKWARD) || (crouched && (mode & (MOVE_STRAFE_LEFT | MOVE_STRAFE_RIGHT))) ||
        (m_actor.m_dwStateFlags & ACTOR_BODY_LOCKED) || t.m_Movement.jumpForce == 0.0f ||
        (m_actor.m_ActorPhysics.m_dwFlags & ACTOR_IMPULSE) || !(m_actor.m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND))
        return false;
    if (t.m_byJumpEvent == ACTOR_INDEX_NONE) {
        m_actor.m_ActorPhysics.m_dwFlags |= ACTOR_IMPULSE;
        m_actor.m_ActorPhysics.m_vImpulse = Vec3{0.0f, t.m_Movement.jumpForce, 0.0f};
        m_actor.m_ActorPhysics.m_fImpulseElapsed = 0.0f;
        m_actor.m_dwStateFlags |= ACTOR_AIRBORNE;
        return true;
    }
    if (m_actor.m_Animator.GetEventLock() != -1 || !m_actor.m_Animator.SendEvent(t.m_byJumpEvent, true, false, 0, true))
        return false;
    // Step does nothing while this flag is set, so the actor does not walk during the jump
    // animation.
    m_actor.m_dwStateFlags |= ACTOR_JUMP_ANIM;
    return true;
}

// Ends a jump or fall and brings the actor back to standing, even if he was crouched before. The
// event lock is cleared before the fall event is sent, so that the ended event no longer holds the
// animator.
void ActorLocomotion::Land()
{
    m_actor.m_dwStateFlags &= ~(ACTOR_AIRBORNE | ACTOR_JUMP_ANIM);
    m_actor.m_dwStateFlags |= ACTOR_LANDING;
    m_actor.m_Animator.ClearEventLock(false);
    m_actor.m_iMoveMode = MOVE_NONE;
    const uint8_t fall = m_actor.m_pTemplate->GetAnimationId(ANIM_EVENT_FALL);
    if (fall != ACTOR_INDEX_NONE)
        m_actor.m_Animator.SendEvent(fall, true, false, 0, true);
    // No posture equals -1, so if standing is not applied below, a later SetStandType cannot take
    // the wanted posture for the current one and skip it.
    m_actor.m_iPosture = -1;
    if (!m_actor.m_pCarriedActor && !(m_actor.m_dwStateFlags & (ACTOR_BODY_LOCKED | ACTOR_ON_STAIRS)))
        ApplyStand();
    m_actor.m_ActorPhysics.m_dwFlags &= ~ACTOR_IMPULSE;
}

// Starts a blend from the present position to the target, replacing one under way but leaving the
// queue alone. The speed is the share of the way per second, so 0.5 takes two seconds whatever the
// distance. The turn is the whole angle to be added on the way, not a final yaw.
void ActorLocomotion::MoveTo(const Vec3& target, float turn, float speed, bool absolute)
{
    m_actor.m_fTransitionWeight = 0.0f;
    m_actor.m_fTransitionSpeed = speed;
    m_fMoveTurn = turn;
    m_vMoveStart = m_actor.m_ModelNode.m_vPosition;
    m_vMoveEnd = target;
    m_actor.m_dwStateFlags |= ACTOR_MOVING_TO;
    m_actor.SetStateFlags2(ACTOR2_MOVE_TO_ABSOLUTE, absolute);
}

// The yaw is handed to MoveTo as its turn, so it is relative to the yaw the actor has when this
// waypoint begins.
void ActorLocomotion::QueueWaypoint(const Vec3& position, float yaw, float speed)
{
    MoveWaypoint waypoint;
    waypoint.position = position;
    waypoint.yaw = yaw;
    waypoint.speed = speed;
    m_aMoveQueue.Add(waypoint);
    if (!(m_actor.m_dwStateFlags & ACTOR_MOVING_TO)) {
        // A weight of 1 reads as a finished move, which makes the next UpdateMoveTo fetch the
        // waypoint. A move already running is not disturbed.
        m_actor.m_fTransitionWeight = 1.0f;
        m_actor.m_dwStateFlags |= ACTOR_MOVING_TO;
    }
}

void ActorLocomotion::UpdateMoveTo(float dt)
{
    // The end is noticed one call after the target was requested. The flags are cleared before the
    // pending action runs, so a move started by that action keeps its ACTOR_MOVING_TO.
    if (m_actor.m_fTransitionWeight >= 1.0f) {
        if (m_aMoveQueue.Count() == 0) {
            m_actor.m_dwStateFlags &= ~ACTOR_MOVING_TO;
            m_actor.m_dwStateFlags2 &= ~ACTOR2_MOVE_TO_ABSOLUTE;
            m_actor.RunPendingMoveAction();
            return;
        }
        const MoveWaypoint next = m_aMoveQueue[0];
        m_aMoveQueue.RemoveAt(0);
        MoveTo(next.position, next.yaw, next.speed, false);
    }
    float step = m_actor.m_fTransitionSpeed * dt;
    m_actor.m_fTransitionWeight += step;
    if (m_actor.m_fTransitionWeight > 1.0f) {
        // Cuts the last step to what was left: weight 0.9 and step 0.3 give 1.2, so the step
        // becomes 0.1. The steps thus add up to 1 and the turn to m_fMoveTurn.
        step -= m_actor.m_fTransitionWeight - 1.0f;
        m_actor.m_fTransitionWeight = 1.0f;
    }
    // Computed from the start point and the weight, not from the last position, so whatever held
    // the actor back in one step is made up for in the next. The request is assigned and replaces
    // any other movement.
    const Vec3 at = m_vMoveStart + (m_vMoveEnd - m_vMoveStart) * m_actor.m_fTransitionWeight;
    m_actor.m_ActorPhysics.m_vMoveRequest = at - m_actor.m_ModelNode.m_vPosition;
    const float turn = step * m_fMoveTurn;
    // The only effect of an absolute move: its turn replaces the turn already requested instead of
    // adding to it.
    if (m_actor.m_dwStateFlags2 & ACTOR2_MOVE_TO_ABSOLUTE)
        m_actor.m_ActorPhysics.m_vTurnRequest.y = turn;
    else
        m_actor.m_ActorPhysics.m_vTurnRequest.y += turn;
    m_actor.m_fYaw += turn;
    m_actor.m_fAppliedYaw = m_actor.m_fYaw + m_actor.m_fBodyYawOffset;
}

// Places the actor at once, without a physics request. A null yaw keeps the facing; a given one
// also drops the body's offset, so yaw and applied yaw agree and no turn remains owed.
void BaseActor::SetPosition(const Vec3& position, const float* yaw)
{
    if (yaw) {
        m_fYaw = m_fAppliedYaw = *yaw;
        m_fBodyYawOffset = m_fBodyYawOffsetTarget = 0.0f;
        m_ModelNode.m_qRotation = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
        if (*yaw != 0.0f)
            m_ModelNode.m_qRotation.FromAxisAngle(*yaw, 0.0f, 1.0f, 0.0f);
    }
    m_ModelNode.m_vPosition = position;
    m_ModelNode.BuildLocalMatrix();
    m_ModelNode.m_dwFlags |= NODE_CHANGED;
    m_ModelNode.Update(3);
    m_ModelNode.InvalidateTransform(true);
    // Placed in the room he is put in at once: the next step of his
    // movement gathers the floor of that room (or the ground outside), not
    // the one of the room he left.
    if (World* world = m_ModelNode.GetWorld()) {
        m_ModelNode.m_dwFlags |= NODE_CHANGED | NODE_MOVED;
        world->UpdateNode(&m_ModelNode, WORLD_NODE_TRANSFORM_CHANGED);
    }
    if (IsPlayer())
        TellController(CONTROLLER_POSITION_SET, 0);
}

// Takes a final yaw, unlike MoveTo, and turns the shorter way: from 0.1 to 6.2 the difference of
// 6.1 becomes about -0.18.
void ActorLocomotion::BlendTransform(const Vec3& position, float yaw, float rate)
{
    MoveTo(position, WrapPi(yaw - m_actor.m_fYaw), rate, false);
}

// Signed angle from the actor's facing to the direction, within -pi to pi; positive is to his
// right. This is a difference of headings, which run against the yaw, so it cannot be added to
// m_fYaw as it is.
float ActorLocomotion::AngleToDirection(const Vec3& direction) const
{
    const float* w = m_actor.m_ModelNode.GetWorldMatrix().m;
    const Vec3 forward{-w[8], 0.0f, -w[10]};
    return WrapPi(Heading(direction) - Heading(forward));
}

// Compares the two facings, not the place of the other: 0 means that both look the same way, about
// pi that they look in opposite ways.
float ActorLocomotion::AngleToActor(const BaseActor& other) const
{
    const float* w = other.m_ModelNode.GetWorldMatrix().m;
    return AngleToDirection(Vec3{-w[8], 0.0f, -w[10]});
}

void ActorLocomotion::ApplyTurnNow()
{
    if (m_actor.m_fBodyYawOffset == 0.0f && m_actor.m_fBodyYawOffsetTarget == 0.0f)
        return;
    m_actor.m_fBodyYawOffset = m_actor.m_fBodyYawOffsetTarget = 0.0f;
    // Must be worked out before the applied yaw is overwritten: with yaw 1.0 and 1.785 applied the
    // request is -0.785, the offset taken back.
    m_actor.m_ActorPhysics.m_vTurnRequest.y = m_actor.m_fYaw - m_actor.m_fAppliedYaw;
    m_actor.m_fAppliedYaw = m_actor.m_fYaw;
    m_actor.m_ModelNode.m_qRotation.FromAxisAngle(m_actor.m_fYaw, 0.0f, 1.0f, 0.0f);
    m_actor.m_ModelNode.BuildLocalMatrixParts(NODE_MATRIX_ROTATION);
    m_actor.m_ModelNode.m_dwFlags |= NODE_CHANGED;
    m_actor.m_ModelNode.InvalidateTransform(false);
}

void ActorLocomotion::SyncYawFromNode()
{
    // While the body is turned off its yaw, the node's heading contains that offset and would
    // spoil m_fYaw.
    if (std::fabs(m_actor.m_fBodyYawOffset) > 0.01f)
        return;
    m_actor.m_fYaw = NodeHeading();
}

float ActorLocomotion::NodeHeading() const
{
    // The node turns by the yaw about the up axis, so its facing's heading
    // grows as the yaw falls.
    const float* w = m_actor.m_ModelNode.GetWorldMatrix().m;
    const float heading = Heading(Vec3{-w[8], 0.0f, -w[10]});
    // Heading pi/2 gives yaw 3/2 pi. Heading 0 would give a full turn and is returned as 0, so the
    // result stays below 2 pi.
    const float yaw = MATH_TWO_PI - heading;
    return yaw >= MATH_TWO_PI ? 0.0f : yaw;
}

// Freezing also ends the torso twist, and unfreezing does not bring it back.
void ActorLocomotion::SetFrozen(bool frozen)
{
    if (frozen) {
        m_actor.m_dwStateFlags2 |= ACTOR2_SUSPENDED;
        m_actor.m_ActorPhysics.m_dwFlags &= ~ACTOR_ACTIVE;
        m_actor.m_dwStateFlags &= ~ACTOR_TORSO_TWIST;
    } else {
        m_actor.m_dwStateFlags2 &= ~ACTOR2_SUSPENDED;
        m_actor.m_ActorPhysics.m_dwFlags |= ACTOR_ACTIVE;
    }
}

// The ground's camouflage value for what the actor wears: the skin's index if a valid skin is set,
// else the template's own. 255 is the answer when there is no value: off the ground, on an unknown
// surface, without a template or with an index outside 0 to 5.
int32_t ActorLocomotion::GetSurfaceCamouflage() const
{
    const SurfaceMaterial* ground = m_actor.m_ActorPhysics.m_pGroundSurface;
    if (!(m_actor.m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND) || !ground || !m_actor.m_pTemplate)
        return 255;
    const int32_t index = m_actor.m_iSkinIndex >= 0 && m_actor.m_iSkinIndex < m_actor.m_pTemplate->GetSkinCount()
                              ? m_actor.m_pTemplate->GetSkin(m_actor.m_iSkinIndex).surfaceCamo
                              : m_actor.m_pTemplate->m_Properties.surfaceCamo;
    return index >= 0 && index < 6 ? ground->camo[index] : 255;
}

}  // namespace Vask
