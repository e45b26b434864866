/*
 * Turns an NPC's head by the current head policy and gives control back to the animation when the
 * policy returns to default. Begin takes the frame's body heading and head position, Update picks
 * target yaw and pitch for the policy and moves the current ones toward them at limited speed, and
 * Apply hands the rotation to the actor. Begin must run before Update, whose aiming helpers
 * measure from the head position it stores. All steps share m_State, where yaw is a share of
 * maxAngle and pitch is in radians. Two head curves, loaded on first use, add to the yaw read from
 * the animation.
 */
#include "AI/body/HeadControl.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/Archive.h"
#include "AI/body/BaseNPC.h"
#include "AI/body/BodyControl.h"
#include "AI/body/CurveTable.h"
#include "AI/framework/KeyCurve.h"
#include "AI/framework/NPCCharacter.h"
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/DebugOverlay.h"
#include "Core/Random.h"
#include "Core/Stream.h"
#include "AI/navigation/NavArchive.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/BaseEntity.h"
#include "RenderSystem/DebugDraw.h"
#include "World/Node.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

ConVar ai_report_basenpc_head("ai_report_basenpc_head", false);

constexpr float HEAD_HEIGHT_NO_BONE = 18.0f;
constexpr float HEAD_ENTITY_HEAD = 16.0f;
constexpr float HEAD_YAW_KEEP = 1.3f;       // beyond this share the point is out of reach
constexpr float HEAD_PLAYER_REACH = 450.0f;
constexpr float HEAD_PITCH_DEAD_ZONE = 0.17453292f;  // 10 degrees
constexpr float HEAD_PITCH_UP = 0.87266463f;         // 50 degrees
constexpr float HEAD_PITCH_DOWN = 0.5235988f;        // 30 degrees
constexpr float HEAD_PITCH_SPEED = 0.5235988f;       // per second
// Ends the blend to default; the same number is compared with the yaw share and with the pitch in
// radians.
constexpr float HEAD_BLEND_DONE = 0.01f;
constexpr int32_t HEAD_ANIMATION_LAYER = 2;
constexpr const char* GUARD_LOOK_ANIMATION = "Relaxed_Idle_GuardLook";

bool CharacterIsRunning(const NPCCharacter& c)
{
    return (c.GetStateFlags() & (NPC_CHAR_RUNNING | NPC_CHAR_RUN_BLOCKED)) == NPC_CHAR_RUNNING;
}

// The heading of the point seen from the position.
float HeadingToward(const Vec3& from, const Vec3& to) { return YawOfDirection(to - from); }

// A signed turn from the heading a to the heading b, in (-pi, pi].
float SignedTurn(float a, float b)
{
    // Both headings are wrapped first, so one correction by a full turn is enough. From 3.0 to
    // -3.0 the difference comes out as 0.283, the short way round, and not as -6.0. A half turn
    // gives +pi, because -pi itself is also corrected.
    float d = WrapAngle(b) - WrapAngle(a);
    if (d > MATH_PI)
        d -= MATH_TWO_PI;
    else if (d <= -MATH_PI)
        d += MATH_TWO_PI;
    return d;
}

// Where an entity is, and the point of it a head looks at.
bool EntityPoints(const BaseEntity* entity, Vec3& position, Vec3& lookPoint)
{
    // On false the outputs hold nothing useful, so the caller must test the result before it reads
    // them.
    if (!entity)
        return false;
    // The class check is what allows the cast to BaseActor below. An actor without a head position
    // is looked at 16 units above its position; other entities give one point for both outputs.
    if (entity->IsClass(ACTOR_CLASS_COMBAT)) {
        const auto* actor = static_cast<const BaseActor*>(entity);
        position = const_cast<BaseActor*>(actor)->GetModelNode().m_vPosition;
        if (!actor->GetHeadPosition(lookPoint))
            lookPoint = position + Vec3{0.0f, HEAD_ENTITY_HEAD, 0.0f};
        return true;
    }
    const Node* node = entity->GetNode();
    if (!node)
        return false;
    position = node->GetWorldPosition();
    lookPoint = position;
    return true;
}

}  // namespace

// ---- head-curve tables --------------------------------------------------------

bool HeadCurveTable::Load(const char* path)
{
    KeyCurve curve = KeyCurve::Load(path);
    return Build(curve);
}

bool HeadCurveTable::Build(KeyCurve& curve)
{
    // Emptied first, so a curve without keys leaves the table empty and not with the samples of an
    // earlier build.
    m_iSamples = 0;
    if (curve.GetKeyCount() == 0)
        return false;
    m_fFrom = curve.GetKey(0).time;
    m_fSpan = curve.GetKey(curve.GetKeyCount() - 1).time - m_fFrom;
    for (int32_t i = 0; i < HEAD_CURVE_SAMPLES; ++i) {
        // Dividing by the count less one puts the first sample on the first key and the last
        // sample on the last key.
        const float t = m_fFrom + m_fSpan * static_cast<float>(i) / static_cast<float>(HEAD_CURVE_SAMPLES - 1);
        m_aSamples[i] = curve.Evaluate(t);
    }
    m_iSamples = HEAD_CURVE_SAMPLES;
    return true;
}

float HeadCurveTable::Lookup(float t) const
{
    if (m_iSamples == 0)
        return 0.0f;
    // A curve of one key (or keys at one time) spans nothing: its value.
    if (!(m_fSpan > 1.0e-6f))
        return m_aSamples[0];
    // The time is brought into the curve's span, so the curve repeats for as long as the caller's
    // clock runs.
    const float x = WrapIntoRange(t, m_fFrom, m_fFrom + m_fSpan, 1.0f, m_fSpan);
    // The position in samples: its whole part picks the sample and its fraction blends toward the
    // next. A curve from 1 to 3 looked up at 2 gives half of the last index. At the very end both
    // indices are the last sample, so nothing past the array is read.
    const float e = (x - m_fFrom) / m_fSpan * static_cast<float>(HEAD_CURVE_SAMPLES - 1);
    const int32_t i = std::clamp(static_cast<int32_t>(std::floor(e)), 0, HEAD_CURVE_SAMPLES - 1);
    const int32_t j = std::min(i + 1, HEAD_CURVE_SAMPLES - 1);
    return m_aSamples[i] + (m_aSamples[j] - m_aSamples[i]) * (e - static_cast<float>(i));
}

namespace {

struct SharedHeadCurves {
    HeadCurveTable guardLook;
    HeadCurveTable patrol;
    bool read = false;
};

SharedHeadCurves& HeadCurves()
{
    // Built at the first call, so the curves do not depend on the order in which other static
    // objects are set up.
    static SharedHeadCurves curves;
    return curves;
}

}  // namespace

void LoadHeadCurves()
{
    SharedHeadCurves& curves = HeadCurves();
    curves.guardLook.Load("scripts:HeadAnim\\guardlook.head");
    curves.patrol.Load("scripts:HeadAnim\\patrol_mg.head");
    // Set even when a table stayed empty, so a curve without keys is not loaded again at each
    // lookup; CurveYaw then falls back to the animated yaw. Calling this function directly reloads
    // both tables in place, and references already handed out stay valid.
    curves.read = true;
}

const HeadCurveTable& GetGuardLookHeadCurve()
{
    if (!HeadCurves().read)
        LoadHeadCurves();
    return HeadCurves().guardLook;
}

const HeadCurveTable& GetPatrolHeadCurve()
{
    if (!HeadCurves().read)
        LoadHeadCurves();
    return HeadCurves().patrol;
}

// ---- the head part ----------------------------------------------------------------

HeadControl::HeadControl() { m_State.owner = this; }

bool HeadControl::SetOwner(AIManager* manager, BaseNPC* npc)
{
    m_pManager = manager;
    m_State.npc = npc;
    m_State.owner = this;
    return true;
}

// Taking control and giving it up are not symmetric. A policy other than default sets the actor's
// full control at once, while the default only raises blending and leaves control to Apply, which
// releases it when the head is back. Setting the policy already in force does nothing, so the
// script phase and timer are not restarted.
void HeadControl::SetPolicy(uint32_t code, NPCCharacter* actor)
{
    HeadState& s = m_State;
    if (code == s.policy)
        return;
    if (code == HEAD_POLICY_DEFAULT) {
        s.blending = true;
    } else {
        if (code == HEAD_POLICY_FROM_SCRIPT) {
            // Each draw has its own statement because C++ leaves the order of operands in one
            // expression open. The differences fall on either side of zero and give each NPC its
            // own phase and speed, so two of them on the same curve do not move in step.
            const float a = RandomUnit();
            const float b = RandomUnit();
            const float c = RandomUnit();
            const float d = RandomUnit();
            s.scriptPhase = a - b;
            s.scriptSpeed = c - d;
            s.scriptTimer.Start();
        }
        if (actor) {
            if (ai_report_basenpc_head.GetBool())
                LogMessage("HEAD; Full control true");
            actor->SetHeadFlags(actor->HasHeadBone(), true);
        }
    }
    s.policy = code;
}

void HeadControl::SetTargetPoint(const Vec3& point)
{
    m_State.targetPoint = point;
    m_State.targetPointSet = true;
}

void HeadControl::ClearTargetEntity(const BaseEntity* entity)
{
    // The state holds a plain pointer, so it must be dropped before the entity goes away. An
    // entity that is not the target changes nothing.
    if (m_State.targetEntity == entity)
        m_State.targetEntity = nullptr;
}

void HeadControl::SetScriptYaw(float x)
{
    m_State.targetYaw = std::clamp(x, -1.0f, 1.0f);
    // Without a point, the from-target policy leaves targetYaw alone, so the yaw set here lasts.
    // With the point still set, the next Update would compute the yaw from it again.
    m_State.targetPointSet = false;
}

void HeadControl::SetScriptCurve(int32_t curve)
{
    // Keeps scriptCurve to one of the two values, which Serialize also checks in a record.
    if (curve == HEAD_SCRIPT_LOOKUP_1 || curve == HEAD_SCRIPT_LOOKUP_2)
        m_State.scriptCurve = curve;
    else
        LogWarning("HeadControl: script curve %d is none of the two; %d kept", curve, m_State.scriptCurve);
}

void HeadControl::RefreshAngle()
{
    // The yaw share becomes a heading relative to the body: 0.5 is half of maxAngle away from the
    // body's heading. Must be called after each change of yaw, maxAngle or bodyAngle, or the
    // stored angle and direction lag behind.
    m_HeadAngle.Set(m_State.maxAngle * m_State.yaw + m_State.bodyAngle.m_fAngle);
    m_vHeadDirection = DirectionOfHeading(m_HeadAngle.m_fAngle);
}

// Returns the yaw of a head curve, or the animated head yaw where no curve applies. The curve mode
// is updated before any return, so the start time stays right even in frames whose curve is not
// used.
float HeadControl::CurveYaw(NPCCharacter& actor)
{
    HeadCurveState& curves = m_State.curves;
    const float current = actor.GetAnimatedHeadYaw();
    const bool patrolling = (actor.GetStateFlags() & NPC_CHAR_PATROL_WALK) != 0;
    if (actor.IsCustomAnimPlaying()) {
        const int32_t playing = actor.GetCustomAnimId();
        // Starts the timing only when a custom animation begins or another one replaces it;
        // restarting each frame would hold the curve at its start.
        if (!(curves.mode & HEAD_CURVE_CUSTOM) || curves.animation != playing) {
            curves.animation = playing;
            curves.started.Start();
            // Looked up once per actor and kept. While it is -1 the search is repeated at the next
            // new animation, and the test below keeps an unknown id from matching an unknown
            // playing one.
            if (curves.guardLookAnimation == -1)
                curves.guardLookAnimation = actor.FindAnimation(GUARD_LOOK_ANIMATION);
            curves.mode = HEAD_CURVE_CUSTOM;
            if (playing != -1 && playing == curves.guardLookAnimation)
                curves.mode |= HEAD_CURVE_GUARD_LOOK;
        }
    } else if (!patrolling) {
        curves.mode = 0;
        curves.started.Stop();
    } else if (!(curves.mode & HEAD_CURVE_PATROL)) {
        // Entered once per patrol walk, and again after a custom animation, since that replaced
        // the mode bits. The weapon is judged only here: drawing or putting away one during the
        // walk does not change the curve.
        curves.mode = HEAD_CURVE_PATROL;
        curves.animation = -1;
        curves.started.Start();
        const bool longInHands = actor.HasWeaponInHands() && actor.GetWeaponInHandsKind() != 1;
        if (longInHands || actor.HasSlotWeapon(0))
            curves.mode |= HEAD_CURVE_LONG_WEAPON;
    }
    // With the head under full control, or the actor already drawn, a curve is not wanted and the
    // animated yaw is returned.
    if (actor.WasDrawnThisFrame() || actor.IsHeadFullControl())
        return current;
    const HeadCurveTable* table = nullptr;
    if (curves.mode & HEAD_CURVE_GUARD_LOOK)
        table = &GetGuardLookHeadCurve();
    else if ((curves.mode & HEAD_CURVE_PATROL) && (curves.mode & HEAD_CURVE_LONG_WEAPON))
        table = &GetPatrolHeadCurve();
    if (!table || table->IsEmpty())
        return current;
    // The curve runs on the time of the actor's head layer; an actor whose
    // animation has no such layer (the demo's agents play on two) runs it
    // on the time since the look or the walk began.
    if (!actor.HasAnimationLayer(HEAD_ANIMATION_LAYER))
        return table->Lookup(curves.started.Elapsed());
    return table->Lookup(actor.GetAnimationTime(HEAD_ANIMATION_LAYER));
}

void HeadControl::Begin(NPCCharacter& actor, float headHeading, float bodyHeading)
{
    HeadState& s = m_State;
    const float c = CurveYaw(actor);
    // Only in the default policy does the yaw follow the animation: the head's turn from the body
    // plus the curve's yaw, as a share of maxAngle. Under other policies it must keep the value
    // Update reached, or the head could not turn gradually.
    if (s.policy == HEAD_POLICY_DEFAULT)
        s.yaw = (SignedTurn(bodyHeading, headHeading) + c) / s.maxAngle;
    s.maxAngle = HEAD_MAX_ANGLE;
    s.bodyAngle.Set(bodyHeading);
    RefreshAngle();
    if (!actor.GetHeadPosition(m_vHeadPosition))
        m_vHeadPosition = actor.GetPosition() + Vec3{0.0f, HEAD_HEIGHT_NO_BONE, 0.0f};
}

// The turn from the body's heading to the point as a share of maxAngle, with the sign reversed
// because the turn is measured from the point back to the body. It is not clamped: values beyond 1
// tell the from-target policy that the point is out of reach.
float HeadControl::YawToward(const Vec3& point) const
{
    const HeadState& s = m_State;
    return -SignedTurn(HeadingToward(m_vHeadPosition, point), s.bodyAngle.m_fAngle) / s.maxAngle;
}

float HeadControl::PitchToward(const NPCCharacter& actor, const Vec3& point) const
{
    const Vec3 d = point - m_vHeadPosition;
    const float length = d.Length();
    // A point at the head itself gives no pitch.
    if (!(length > 1.0e-6f))
        return 0.0f;
    const float s = (m_vHeadPosition.y - point.y) / length;
    // For small slopes the sine is used as the angle, the two being nearly equal; the clamp keeps
    // rounding from pushing the argument out of asin's range.
    const float angle = std::fabs(s) >= 0.01f ? std::asin(std::clamp(s, -1.0f, 1.0f)) : s;
    const float h = -angle + actor.GetPitch();
    if (std::fabs(h) < HEAD_PITCH_DEAD_ZONE)
        return 0.0f;
    // The further the head is turned aside, the less it may nod. A point 30 degrees up with a
    // level actor leaves 20 after the dead zone. At yaw 0.5 the limit is 25 degrees, so 20 is
    // returned; at yaw 0.8 the limit is 10, so 10 is returned.
    const float limit = (1.0f - std::fabs(m_State.yaw)) * (h > 0.0f ? HEAD_PITCH_UP : HEAD_PITCH_DOWN);
    const float t = std::min(std::fabs(h) - HEAD_PITCH_DEAD_ZONE, limit);
    return h > 0.0f ? t : -t;
}

void HeadControl::LookAtPlayer(NPCCharacter& actor, bool checkDistance)
{
    HeadState& s = m_State;
    const NPCCharacter* player = m_pManager ? m_pManager->GetPlayerCharacter() : nullptr;
    if (!player) {
        s.targetYaw = 0.0f;
        s.targetPitch = 0.0f;
        return;
    }
    const Vec3 d = player->GetPosition() - actor.GetPosition();
    const int32_t kind = actor.HasWeaponInHands() ? actor.GetWeaponInHandsKind() : 0;
    const bool rifle = kind == 2 || kind == 6;
    // The distance limits only the yaw, and not for an NPC with weapon kind 2 or 6 in its hands.
    // The pitch below follows the player's head at any distance.
    if (!checkDistance || rifle || d.Length() <= HEAD_PLAYER_REACH)
        s.targetYaw = std::clamp(YawToward(player->GetPosition()), -1.0f, 1.0f);
    else
        s.targetYaw = 0.0f;
    Vec3 head;
    s.targetPitch = player->GetHeadPosition(head) ? PitchToward(actor, head) : 0.0f;
}

void HeadControl::Update(NPCCharacter& actor, bool lookAllowed, float bodyHeading, int32_t attention)
{
    HeadState& s = m_State;
    // Kept for Dump and Serialize, which have no actor passed to them.
    s.actor = &actor;
    actor.SetHeadFlags(actor.HasHeadBone(), actor.IsHeadFullControl());
    s.bodyAngle.Set(bodyHeading);
    s.lookAllowed = lookAllowed;
    const BaseNPCSettings& settings = GetBaseNPCSettings();
    // The attention level picks the turning speed; the clamp keeps the index within the three
    // levels.
    s.speed = settings.headVelocity[std::clamp(attention, 0, 2)];
    switch (s.policy) {
    case HEAD_POLICY_DEFAULT:
        s.targetYaw = -s.yaw;
        s.targetPitch = 0.0f;
        break;
    case HEAD_POLICY_FROM_BODY:
        s.targetYaw = 0.0f;
        s.targetPointSet = false;
        s.targetPitch = 0.0f;
        break;
    case HEAD_POLICY_FROM_TARGET:
        if (s.targetPointSet) {
            const float y = YawToward(s.targetPoint);
            // A point slightly out of reach, such as 1.2, turns the head to its limit of 1. Beyond
            // 1.3 the head stays where it is and does not strain toward something behind it.
            if (y > HEAD_YAW_KEEP || y < -HEAD_YAW_KEEP)
                s.targetYaw = s.yaw;
            else
                s.targetYaw = std::clamp(y, -1.0f, 1.0f);
            s.targetPitch = PitchToward(actor, s.targetPoint);
        } else {
            s.targetPitch = 0.0f;
        }
        break;
    case HEAD_POLICY_FROM_PLAYER:
        if (s.lookAllowed) {
            LookAtPlayer(actor, true);
        } else {
            s.targetYaw = 0.0f;
            s.targetPointSet = false;
        }
        break;
    case HEAD_POLICY_FROM_SCRIPT: {
        const uint32_t flags = actor.GetStateFlags();
        float amplitude = 0.75f;
        float rate = 0.4f;
        if (flags & NPC_CHAR_CROUCH_WALK) {
            amplitude = 0.95f;
            rate = 1.0f;
        } else if (!CharacterIsRunning(actor)) {
            amplitude = 0.85f;
            rate = 0.5f;
        }
        const CurveTable& curve = s.scriptCurve == HEAD_SCRIPT_LOOKUP_2 ? GetHeadCurve() : GetBodyCurve();
        const float age = s.scriptTimer.IsRunning() ? s.scriptTimer.Elapsed() : 0.0f;
        // The phase shifts the curve's start and the random speed changes its pace. With phase
        // 0.2, age 3, speed 0.1 and the rate 0.5 of an actor neither running nor crouch walking,
        // the curve is read at 3.2 * 0.6 = 1.92.
        s.targetYaw = std::clamp(amplitude * curve.Lookup((s.scriptPhase + age) * (s.scriptSpeed + rate)), -1.0f, 1.0f);
        s.targetPitch = 0.0f;
        break;
    }
    case HEAD_POLICY_FROM_PLAYER_ALWAYS:
        LookAtPlayer(actor, false);
        break;
    case HEAD_POLICY_FROM_ENTITY: {
        Vec3 position;
        Vec3 lookPoint;
        if (EntityPoints(s.targetEntity, position, lookPoint)) {
            // Nearly at the same spot, the heading to the entity means little and would jump
            // about, so the head looks ahead.
            if (Distance(position, actor.GetPosition()) < 1.0f)
                s.targetYaw = 0.0f;
            else
                s.targetYaw = std::clamp(YawToward(position), -1.0f, 1.0f);
            s.targetPitch = PitchToward(actor, lookPoint);
        } else {
            s.targetYaw = -s.yaw;
            s.targetPitch = 0.0f;
        }
        break;
    }
    default:
        break;
    }
    // Comes after the policy so that it overrides any target yaw. The head still returns at its
    // normal speed, and the pitch is left to the policy.
    if (s.npc && s.npc->IsHeadHeldByAnimation())
        s.targetYaw = 0.0f;
    if (s.policy == HEAD_POLICY_DEFAULT) {
        s.tiredness = 0.0f;
        s.critical = false;
    } else {
        const float y = std::fabs(s.yaw);
        // Tiredness grows only while the head is turned far: above about 0.84 of the maximum, or
        // 0.89 when running. Held at 1 it gains 0.15 per second and passes 1 after about 6.7
        // seconds; looking straight ahead without running it loses 0.35 per second.
        const float rate = CharacterIsRunning(actor) ? (y * y - 0.8f) * 3.0f : (y * y - 0.7f) * 2.0f;
        s.tiredness += 0.25f * g_fAIStep * rate;
        if (s.tiredness > 1.0f)
            s.critical = true;
        if (s.tiredness < 0.0f) {
            s.tiredness = 0.0f;
            s.critical = false;
        }
        // Once critical, the head is sent back to the middle until the tiredness has fallen below
        // zero, not merely below 1. Without that gap it would swing out again at once.
        if (s.critical)
            s.targetYaw = 0.0f;
    }
    s.pitch = Approach(s.pitch, s.targetPitch, HEAD_PITCH_SPEED * g_fAIStep);
    s.yaw = Approach(s.yaw, s.targetYaw, s.speed * g_fAIStep);
    RefreshAngle();
}

void HeadControl::Apply(NPCCharacter& actor)
{
    HeadState& s = m_State;
    if (s.policy != HEAD_POLICY_DEFAULT) {
        // Remembers the last yaw applied. Begin rewrites yaw from the animation once the policy is
        // default, so the way back needs its own value to start from. A new policy during the
        // blend also cancels it here.
        s.blendYaw = s.yaw;
        s.blending = false;
    } else if (s.blending) {
        s.blendYaw = Approach(s.blendYaw, 0.0f, s.speed * g_fAIStep);
        s.pitch = Approach(s.pitch, 0.0f, s.speed * g_fAIStep);
        if (std::fabs(s.blendYaw) < HEAD_BLEND_DONE && std::fabs(s.pitch) < HEAD_BLEND_DONE) {
            if (ai_report_basenpc_head.GetBool())
                LogMessage("HEAD; Full control false");
            // Full control is released only now, with both angles near zero, so the animation
            // takes over without a visible jump.
            actor.SetHeadFlags(actor.HasHeadBone(), false);
            s.blending = false;
            return;
        }
    } else {
        return;
    }
    Quaternion turn;
    turn.FromAxisAngle(-s.blendYaw * s.maxAngle, 0.0f, 1.0f, 0.0f);
    Quaternion nod;
    nod.FromAxisAngle(s.pitch, 1.0f, 0.0f, 0.0f);
    Quaternion rotation;
    Quaternion::Multiply(rotation, turn, nod);
    actor.SetHeadRotation(rotation);
}

// Brings the actor's flag in line with the state where nothing else has, such as after SetPolicy
// was called without an actor or after a load. Control is kept while the blend to default still
// runs.
void HeadControl::PrepareActor(NPCCharacter& actor)
{
    actor.SetHeadFlags(actor.HasHeadBone(), m_State.policy != HEAD_POLICY_DEFAULT || m_State.blending);
}

// ---- save and load ------------------------------------------------------------------

bool HeadControl::Serialize(ArchiveStream& stream)
{
    HeadState& s = m_State;
    // A load reads into copies: a damaged record leaves the head as it was.
    HeadState loaded;
    // One list of fields serves both directions: writing goes through the live state, reading
    // through the copy. The order of the calls below is the record's layout.
    HeadState& h = stream.IsWriting() ? s : loaded;
    Angle headAngle = m_HeadAngle;
    Vec3 headDirection = m_vHeadDirection;
    Vec3 headPosition = m_vHeadPosition;
    Archive a(stream.context);
    stream.OpenSection(a, SAVE_VERSION);
    a.Value(headDirection);
    a.Value(headAngle);
    a.Value(headPosition);
    a.Value(h.yaw);
    a.Value(h.speed);
    a.Value(h.targetYaw);
    a.Value(h.maxAngle);
    a.Value(h.tiredness);
    a.Value(h.scriptPhase);
    a.Value(h.scriptSpeed);
    a.Value(h.blendYaw);
    // The head's actor: a load binds the head to its NPC's character again,
    // so the reference is read and dropped.
    BaseEntity* actorEntity = h.actor ? h.actor->GetActor() : nullptr;
    SerializeRef(a, actorEntity, WriteEntityRef, ReadEntityRef);
    a.Value(h.lookAllowed);
    BaseEntity* target = const_cast<BaseEntity*>(h.targetEntity);
    SerializeRef(a, target, WriteEntityRef, ReadEntityRef);
    a.Value(h.bodyAngle);
    a.Value(h.policy);
    a.Value(h.critical);
    a.Value(h.targetPointSet);
    a.Value(h.targetPoint);
    a.Value(h.blending);
    a.Value(h.scriptCurve);
    a.Value(h.scriptTimer);
    a.Value(h.pitch);
    a.Value(h.targetPitch);
    // Stops a record whose policy is not a head policy or whose script curve is neither of the
    // two, before it can reach the live state.
    a.Check(PolicyKindOf(h.policy) == POLICY_KIND_HEAD &&
            (h.scriptCurve == HEAD_SCRIPT_LOOKUP_1 || h.scriptCurve == HEAD_SCRIPT_LOOKUP_2));
    a.SetFieldVersion(0x1001);
    bool bound = h.actor != nullptr;
    a.Value(bound);
    // The curve section exists only for a head with an actor, so reading must follow the flag just
    // read to stay in step with the record.
    if (bound && !a.IsFailed() && !a.IsSkipped()) {
        Archive curves(stream.context);
        stream.OpenSection(curves, CURVE_SAVE_VERSION);
        curves.Value(h.curves.mode);
        curves.Value(h.curves.started);
        curves.Value(h.curves.animation);
        // The inner section has its own error state; passed on, it makes the test below reject the
        // whole record.
        curves.PassErrorTo(a);
    }
    if (a.IsWriting() || a.IsFailed())
        return !a.IsFailed();
    // The head belongs to its NPC's character again.
    loaded.actor = bound ? (s.npc ? s.npc->GetCharacter() : s.actor) : nullptr;
    // The assignment further down replaces the whole state, so the links to this object and its
    // NPC are carried over first.
    loaded.owner = this;
    loaded.npc = s.npc;
    loaded.targetEntity = target;
    // The guard-look animation is looked up again on the loaded actor; a
    // patrol's curve goes on as it was.
    loaded.curves.guardLookAnimation = -1;
    // The live head is first changed here, after the checks, so a failed load returns above with
    // nothing altered.
    s = loaded;
    m_HeadAngle = headAngle;
    m_vHeadDirection = headDirection;
    m_vHeadPosition = headPosition;
    return true;
}

void HeadControl::Dump(DebugOverlay& overlay) const
{
    const HeadState& s = m_State;
    char text[128];
    // The lines show the current value with its target in brackets where there is one; snprintf
    // cuts a longer text to the buffer.
    const auto line = [&](const char* format, auto... values) {
        std::snprintf(text, sizeof(text), format, values...);
        overlay.AddText("Head info:", text, 0xff000000u);
    };
    line("rel angle: %f(%f)", static_cast<double>(s.yaw), static_cast<double>(s.targetYaw));
    line("pitch angle: %f(%f)", static_cast<double>(s.pitch), static_cast<double>(s.targetPitch));
    line("velocity: %f", static_cast<double>(s.speed));
    line("max angle: %f", static_cast<double>(s.maxAngle));
    line("body angle: %f", static_cast<double>(s.bodyAngle.m_fAngle));
    line("policy: %X", s.policy);
    line("tiredness: %f", static_cast<double>(s.tiredness));
    if (s.critical)
        overlay.AddText("Head info:", "critical tiredness", 0xff000000u);
    if (s.blending)
        overlay.AddText("Head info:", "blending head to default", 0xff000000u);
    Vec3 head;
    if (s.actor && s.actor->GetHeadPosition(head)) {
        // The same sum as in RefreshAngle, so the line drawn from the head shows where the yaw
        // points, without the pitch.
        const float heading = s.bodyAngle.m_fAngle + s.yaw * s.maxAngle;
        const Vec3 along = DirectionOfHeading(heading);
        DebugDrawSphere(head, 0xffff0000u, 1.0f);
        DebugDrawLine(head, head + along * 20.0f, 0xffff0000u);
    }
}

}  // namespace Vask
