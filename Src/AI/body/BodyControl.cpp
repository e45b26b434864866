/*
 * Turns an NPC towards the yaw, torso twist and pitch that its policies choose, by a bounded step
 * per frame. The calls go in the order Snapshot, target and turn velocity, Update,
 * ApplyToCharacter: Snapshot clears the target flag and puts the velocity back to normal, so
 * either one set earlier is lost. Update sets the speeds, lets the policy rules or, during a turn,
 * the turning rules pick targets, then lets Integrate move the state. Snapshot and Integrate both
 * keep the upper yaw equal to the body yaw plus the twist.
 */
#include "AI/body/BodyControl.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/Archive.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AISettings.h"
#include "AI/body/CurveTable.h"
#include "AI/framework/NPCCharacter.h"
#include "Core/Random.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

constexpr float TURN_IN_PLACE_ANGLE = 1.0471976f;   // 60 degrees
// Together with TURN_IN_PLACE_ANGLE this makes a hysteresis: a player-locked turn begins above 60
// degrees and ends below 6, so it does not flicker around one threshold.
constexpr float PLAYER_LOCK_RELEASE = 0.10471976f;  // 6 degrees
constexpr float PITCH_DEAD_ZONE = 0.17453292f;      // 10 degrees
constexpr float PITCH_MOST_UP = 0.7853982f;         // 45 degrees
constexpr float PITCH_MOST_DOWN = 0.5235988f;       // 30 degrees
constexpr float PITCH_SPEED = 0.75f;                // rad/s
// Stands in for the NPC's head when the character gives no head position; the player's head is
// placed with it in any case.
constexpr float HEAD_HEIGHT_WITHOUT_BONE = 16.0f;

// The blocked flag wins: a character with both flags set counts as not running.
bool CharacterRuns(const NPCCharacter& character)
{
    const uint32_t flags = character.GetStateFlags();
    return (flags & NPC_CHAR_RUNNING) != 0 && (flags & NPC_CHAR_RUN_BLOCKED) == 0;
}

// Policies whose target twist LimitTorso cuts back. For the others the target may pass a full
// twist, which is what makes Integrate start a turn.
bool LimitsTorso(uint32_t policy)
{
    return policy == BODY_POLICY_SIMPLE_MOVEMENT || policy == BODY_POLICY_MOVEMENT_FIRING ||
           policy == BODY_POLICY_POSITION_FIRING || policy == BODY_POLICY_SCRIPT_MOVE ||
           policy == BODY_POLICY_SCRIPT_STAND;
}

bool FollowsLookPoint(uint32_t policy)
{
    return policy == BODY_POLICY_SIMPLE_MOVEMENT || policy == BODY_POLICY_SIMPLE_FIRING ||
           policy == BODY_POLICY_MOVEMENT_FIRING || policy == BODY_POLICY_SIMPLE_STANDING ||
           policy == BODY_POLICY_POSITION_FIRING || policy == BODY_POLICY_SCRIPT_MOVE ||
           policy == BODY_POLICY_TORSO_PLAYER_LOCKED;
}

// Falls back to default-constructed settings when none are loaded, so the caller gets a
// coefficient either way. Attention outside 0 to 2 takes the nearest entry: 5 reads entry 2, -1
// reads entry 0.
float BodyVelocityCoefficient(int32_t attention)
{
    static const BaseNPCSettings defaults;
    const BaseNPCSettings* settings = g_opAISettings ? g_opAISettings->GetBaseNPC() : nullptr;
    if (!settings)
        settings = &defaults;
    return settings->bodyVelocityCoeff[std::clamp(attention, 0, 2)];
}

}  // namespace

float BodyTurnSpeed(int32_t velocity)
{
    // The speeds are 162, 540 and 288 degrees per second for slow, fast and normal; an unknown
    // velocity turns at the normal speed.
    switch (velocity) {
    case BODY_VELOCITY_SLOW:
        return 2.8274333f;
    case BODY_VELOCITY_FAST:
        return 9.424778f;
    default:
        return 5.0265484f;
    }
}

BodyControl::BodyControl() = default;

bool BodyControl::Init(AIManager* manager)
{
    m_pManager = manager;
    m_SetTargetYaw.Set(0.0f);
    return true;
}

// Setting the same policy again keeps a turn under way, but a script policy rolls a new sway and
// restarts its clock on each call.
void BodyControl::SetBodyPolicy(uint32_t code)
{
    if (code != m_dwBodyPolicy) {
        m_bTurning = 0;
        m_uTurnPhase = 0;
        m_bTorsoLimit = 0;
        m_bPlayerLockedTurn = 0;
    }
    if (code == BODY_POLICY_SCRIPT_MOVE || code == BODY_POLICY_SCRIPT_STAND) {
        // Named locals fix the order of the draws; C++ leaves the evaluation order of a
        // subtraction's operands open. The difference of two draws centres rate and phase on zero.
        const float r1 = RandomUnit();
        const float r2 = RandomUnit();
        const float r3 = RandomUnit();
        const float r4 = RandomUnit();
        m_fSwayRate = (r1 - r2) * 0.02f;
        m_fSwayPhase = r3 - r4;
        m_SwayStamp.Start();
    } else {
        m_SwayStamp.Stop();
    }
    m_dwBodyPolicy = code;
}

void BodyControl::SetTargetDirection(const Vec3& direction)
{
    m_SetTargetYaw.Set(YawOfDirection(direction));
    m_uFlags |= BODY_FLAG_TARGET_SET;
}

void BodyControl::SetTargetYaw(float yaw)
{
    m_SetTargetYaw.Set(yaw);
    m_uFlags |= BODY_FLAG_TARGET_SET;
}

// Reads the character's real angles into the state, so each frame steps on from what the character
// shows. Without a ready player the player yaw is the body yaw. The player position is renewed
// only when flag is set and a player is ready; otherwise the last one stays.
void BodyControl::Snapshot(const NPCCharacter& character, bool flag)
{
    const Vec3 position = character.GetPosition();
    const float bodyYaw = character.GetBodyYaw();
    const float torso = character.GetTorsoAngle();
    const AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    m_bHasPlayer = player && player->IsReady();
    if (m_bHasPlayer) {
        Vec3 toPlayer = player->GetPosition() - position;
        toPlayer.y = 0.0f;
        m_PlayerYaw.Set(YawOfDirection(toPlayer));
    } else {
        m_PlayerYaw.Set(bodyYaw);
    }
    m_BodyYaw.Set(bodyYaw);
    m_UpperYaw.Set(bodyYaw + torso);
    // Kept as a fraction of the largest twist: 35 degrees becomes 0.5.
    m_fTorso = torso / MAX_TORSO_TWIST;
    m_vBodyDirection = DirectionOfHeading(m_BodyYaw.m_fAngle);
    m_vUpperDirection = DirectionOfHeading(m_UpperYaw.m_fAngle);
    // The body's heading is the fallback for movement, replaced below only by a drawn character
    // with a usable velocity.
    m_vMoveDirection = m_vBodyDirection;
    m_MoveYaw = m_BodyYaw;
    if (character.WasDrawnThisFrame()) {
        Vec3 velocity = character.GetVelocityDirection();
        velocity.y = 0.0f;
        const float length = velocity.Length();
        // Too short to give a heading: the legs' direction stands.
        if (length >= 0.1f) {
            m_vMoveDirection = velocity * (1.0f / length);
            m_MoveYaw.Set(YawOfDirection(m_vMoveDirection));
        }
    }
    m_iTurnVelocity = BODY_VELOCITY_NORMAL;
    if (flag && m_bHasPlayer)
        m_vPlayerPosition = player->GetPosition();
    m_fPitch = character.GetPitch();
    m_uFlags &= ~BODY_FLAG_TARGET_SET;
}

// Must run before the rules in each Update, because ApplyTurningRules scales these speeds in place
// and the factors would otherwise pile up from frame to frame.
void BodyControl::SetSpeeds(const NPCCharacter& character)
{
    const float v = BodyTurnSpeed(m_iTurnVelocity);
    const bool running = CharacterRuns(character);
    switch (m_dwBodyPolicy) {
    case BODY_POLICY_NOTHING:
        m_fYawSpeed = 0.0f;
        m_fTorsoSpeed = 0.0f;
        break;
    case BODY_POLICY_MOVEMENT_FIRING:
        m_fYawSpeed = v;
        m_fTorsoSpeed = v * (running ? 0.4f : 0.7f);
        break;
    case BODY_POLICY_SIMPLE_STANDING:
        // With no yaw speed the upper yaw stays where it is, and only the changing twist moves the
        // body yaw in Integrate.
        m_fYawSpeed = 0.0f;
        m_fTorsoSpeed = v;
        break;
    case BODY_POLICY_POSITION_FIRING:
        m_fYawSpeed = v;
        m_fTorsoSpeed = 0.7f * v;
        break;
    case BODY_POLICY_SCRIPT_MOVE:
    case BODY_POLICY_SCRIPT_STAND: {
        // Running is tested first, so it outweighs crouch walking when both flags are set.
        const float f = running ? 0.4f : (character.GetStateFlags() & NPC_CHAR_CROUCH_WALK) ? 1.2f : 1.0f;
        m_fYawSpeed = v * f;
        m_fTorsoSpeed = v * f;
        break;
    }
    default:
        m_fYawSpeed = v;
        m_fTorsoSpeed = v;
        break;
    }
}

void BodyControl::StepPitch(const NPCCharacter& character)
{
    m_WatchStamp.Start();
    // Set before the early returns, so each of them sends the pitch back to level.
    m_fTargetPitch = 0.0f;
    const Vec3 position = character.GetPosition();
    // The vector to the player is not normalized, so 0.2 is a distance ahead along the body's
    // direction and not a cosine.
    if ((character.GetStateFlags() & NPC_CHAR_EXCLUDED) != 0 ||
        m_vBodyDirection.Dot(m_vPlayerPosition - position) < 0.2f)
        return;
    Vec3 eye;
    if (!character.GetHeadPosition(eye))
        eye = position + Vec3{0.0f, HEAD_HEIGHT_WITHOUT_BONE, 0.0f};
    const Vec3 playerHead = m_vPlayerPosition + Vec3{0.0f, HEAD_HEIGHT_WITHOUT_BONE, 0.0f};
    const float distance = Distance(eye, playerHead);
    // Eye to eye there is no slope to look along.
    if (!(distance > 1e-6f))
        return;
    // The sine of the slope, positive when the NPC's eye is above the player's head. The clamp
    // keeps rounding from pushing it outside the domain of asin, which would give NaN.
    float s = std::clamp((eye.y - playerHead.y) / distance, -1.0f, 1.0f);
    if (std::fabs(s) >= 0.01f)
        s = std::asin(s);
    if (std::fabs(s) < PITCH_DEAD_ZONE)
        return;
    // Taking off the dead zone lets the pitch grow from zero at its edge instead of jumping. A
    // slope of 40 degrees gives 30 when standing and 15 in another move mode; a slope of -50 gives
    // 40, capped to 30.
    const float u = std::min(std::fabs(s) - PITCH_DEAD_ZONE, s > 0.0f ? PITCH_MOST_UP : PITCH_MOST_DOWN);
    const float f = character.GetMoveMode() == NPC_MOVE_STAND ? 1.0f : 0.5f;
    m_fTargetPitch = u * f * (s > 0.0f ? 1.0f : -1.0f);
}

// Twist that would bring the player into line, or none without aim. It is not clamped here: a
// player 105 degrees off gives a size of 1.5.
float BodyControl::TowardsPlayer(bool aim) const
{
    return aim ? m_UpperYaw.SignedDistance(m_PlayerYaw) / MAX_TORSO_TWIST : 0.0f;
}

// The set target yaw when one was set in this frame, else the upper body's.
void BodyControl::SetOrKeepYaw(Angle& out) const
{
    out = (m_uFlags & BODY_FLAG_TARGET_SET) ? m_SetTargetYaw : m_UpperYaw;
}

// Target twist read from the body curve, with a speed and an amplitude chosen by gait. Crouch
// walking is tested before running, and running counts only in the script move policy.
float BodyControl::Sway(const NPCCharacter& character) const
{
    const uint32_t flags = character.GetStateFlags();
    float s = 0.5f, a = 0.85f;
    if (flags & NPC_CHAR_CROUCH_WALK) {
        s = 0.8f;
        a = 0.95f;
    } else if (CharacterRuns(character) && m_dwBodyPolicy == BODY_POLICY_SCRIPT_MOVE) {
        s = 0.25f;
        a = 0.5f;
    } else if (character.GetPosture() == 1) {
        a = 0.95f;
    }
    const float elapsed = m_SwayStamp.IsRunning() ? m_SwayStamp.Elapsed() : 0.0f;
    // The random phase shifts the start and the random rate changes the pace, so NPCs sway apart.
    // With 3.8 elapsed, phase 0.2, rate 0.01 and s 0.5 the curve is read at 4.0 x 0.51 = 2.04.
    const float phase = (elapsed + m_fSwayPhase) * (m_fSwayRate + s);
    return a * GetBodyCurve().Lookup(phase);
}

// Starts a turn animation for a standing, otherwise unanimated character when the yaws are at
// least 60 degrees apart. The rules can call it each frame; the stamp holds back another start
// until it has run longer than 1.0.
void BodyControl::TurnInPlace(NPCCharacter& character, const Angle& from, const Angle& to, int32_t attention)
{
    if (character.IsAnimationLocked() || character.IsCustomAnimPlaying() || character.GetMoveMode() != NPC_MOVE_STAND)
        return;
    if (m_TurnAnimStamp.IsRunning() && !m_TurnAnimStamp.HasRunLongerThan(1.0f))
        return;
    const float angle = AngleDistance(from.m_fAngle, to.m_fAngle);
    if (angle < TURN_IN_PLACE_ANGLE)
        return;
    const int32_t direction = from.GetTurnDirection(to);
    const float duration = character.GetTurnAnimDuration(direction);
    // A turn animation without length has no speed to turn at.
    if (!(duration > 0.0f))
        return;
    character.StartTurnAnim(direction);
    m_TurnAnimStamp.Start();
    // Spreads the angle over the animation's length. With coefficient 1, 90 degrees in 0.8 seconds
    // gives 1.96 rad/s, which Update uses for both speeds while the animation is locked.
    m_fTurnAnimSpeed = BodyVelocityCoefficient(attention) * angle / duration;
}

// Update has already set the targets to the present upper yaw and no twist, so a policy writes
// only what it wants to differ.
void BodyControl::ApplyPolicyRules(NPCCharacter& character, bool aim, int32_t attention)
{
    switch (m_dwBodyPolicy) {
    case BODY_POLICY_NOTHING:
        m_bLockedTurn = 0;
        break;
    case BODY_POLICY_SIMPLE_MOVEMENT:
        m_bLockedTurn = 1;
        SetOrKeepYaw(m_TargetYaw);
        break;
    case BODY_POLICY_SIMPLE_FIRING:
        m_bLockedTurn = 0;
        m_fTargetTorso = TowardsPlayer(aim);
        break;
    case BODY_POLICY_MOVEMENT_FIRING:
        m_bLockedTurn = 1;
        // Takes the last yaw set, even from an earlier frame, where SetOrKeepYaw would hold the
        // present one.
        m_TargetYaw = m_SetTargetYaw;
        m_fTargetTorso = TowardsPlayer(aim);
        break;
    case BODY_POLICY_POSITION_FIRING:
        m_bLockedTurn = 1;
        SetOrKeepYaw(m_TargetYaw);
        m_fTargetTorso = TowardsPlayer(aim);
        break;
    case BODY_POLICY_SIMPLE_ROTATION:
        m_bLockedTurn = 0;
        SetOrKeepYaw(m_TargetYaw);
        if (!character.IsAnimationLocked() &&
            AngleDistance(m_SetTargetYaw.m_fAngle, m_UpperYaw.m_fAngle) > TURN_IN_PLACE_ANGLE)
            TurnInPlace(character, m_SetTargetYaw, m_UpperYaw, attention);
        break;
    case BODY_POLICY_SCRIPT_MOVE:
        m_bLockedTurn = 1;
        SetOrKeepYaw(m_TargetYaw);
        m_fTargetTorso = Sway(character);
        break;
    case BODY_POLICY_SCRIPT_STAND:
        m_bLockedTurn = 1;
        m_fTargetTorso = Sway(character);
        break;
    case BODY_POLICY_TORSO_PLAYER_LOCKED: {
        m_bLockedTurn = 1;
        const Angle y = aim ? m_PlayerYaw : m_UpperYaw;
        const float apart = AngleDistance(y.m_fAngle, m_UpperYaw.m_fAngle);
        // Once begun, the turn goes on below the starting angle: at 70 degrees it starts, at 30 it
        // still follows, and under 6 the flag is released. Without aim the distance is zero, so
        // the flag drops at once.
        if (apart > TURN_IN_PLACE_ANGLE || m_bPlayerLockedTurn) {
            TurnInPlace(character, y, m_UpperYaw, attention);
            m_TargetYaw = y;
            m_bPlayerLockedTurn = 1;
        }
        if (apart < PLAYER_LOCK_RELEASE)
            m_bPlayerLockedTurn = 0;
        break;
    }
    default:
        m_bLockedTurn = 0;
        break;
    }
    // A look point replaces the policy's twist, but only within reach of the torso: 35 degrees
    // gives 0.5, while 90 gives 1.29 and is ignored. The point is read through the caller's
    // pointer, which must stay valid while set.
    if (m_pLookPoint && FollowsLookPoint(m_dwBodyPolicy) && character.HasWeaponInHands()) {
        Vec3 toPoint = *m_pLookPoint - character.GetPosition();
        toPoint.y = 0.0f;
        const float torso = m_UpperYaw.SignedDistance(Angle(YawOfDirection(toPoint))) / MAX_TORSO_TWIST;
        if (std::fabs(torso) < 1.0f)
            m_fTargetTorso = torso;
    }
}

// Takes the place of the policy rules while m_bTurning is set. The target twist stays at the zero
// Update gave it, so the torso unwinds as the yaw turns.
void BodyControl::ApplyTurningRules(NPCCharacter& character, int32_t attention)
{
    switch (m_dwBodyPolicy) {
    case BODY_POLICY_SIMPLE_FIRING:
        if (m_uTurnPhase == 0) {
            // First phase: the upper yaw creeps towards the body yaw at a fifth of the speed until
            // they are less than 35 degrees apart. The second phase then turns to the player and
            // ends within 7 degrees.
            m_TargetYaw = m_BodyYaw;
            m_fYawSpeed *= 0.2f;
            if (std::fabs(m_UpperYaw.SignedDistance(m_BodyYaw)) < 0.5f * MAX_TORSO_TWIST)
                m_uTurnPhase = 1;
        } else {
            m_TargetYaw = m_PlayerYaw;
            TurnInPlace(character, m_PlayerYaw, m_UpperYaw, attention);
            if (AngleDistance(m_UpperYaw.m_fAngle, m_PlayerYaw.m_fAngle) < 0.1f * MAX_TORSO_TWIST)
                m_bTurning = 0;
        }
        break;
    case BODY_POLICY_POSITION_FIRING:
    case BODY_POLICY_TORSO_PLAYER_LOCKED:
        // These policies do not carry on a turn; clearing the flag hands the next frame back to
        // the policy rules.
        m_bTurning = 0;
        break;
    default:
        m_bLockedTurn = 1;
        m_TargetYaw = m_SetTargetYaw;
        if (m_dwBodyPolicy == BODY_POLICY_MOVEMENT_FIRING)
            m_fTorsoSpeed *= 1.1f;
        if (std::fabs(m_fTorso) < 0.1f)
            m_bTurning = 0;
        break;
    }
}

void BodyControl::LimitTorso()
{
    if (!LimitsTorso(m_dwBodyPolicy))
        return;
    if (m_fTargetTorso >= 1.0f)
        m_fTargetTorso = 0.95f;
    else if (m_fTargetTorso <= -1.0f)
        m_fTargetTorso = -0.95f;
    // The angle between movement and body counts against the same limit as the twist; e is their
    // combined size in full twists.
    const float d = m_MoveYaw.SignedDistance(m_BodyYaw);
    const float e =
        AngleDifference(m_UpperYaw.m_fAngle, m_UpperYaw.m_fAngle - m_fTargetTorso * MAX_TORSO_TWIST + d) /
        MAX_TORSO_TWIST;
    if (e <= 1.0f)
        return;
    if (std::fabs(m_fTargetTorso) > e - 1.0f) {
        // Removes the excess plus a tenth. With e at 1.2 a target of 0.8 loses 0.22 and becomes
        // 0.58; a target of 0.21 would change sign and becomes zero instead.
        const float step = (e - 1.0f) * 1.1f;
        const float moved = m_fTargetTorso > 0.0f ? m_fTargetTorso - step : m_fTargetTorso + step;
        m_fTargetTorso = (moved > 0.0f) == (m_fTargetTorso > 0.0f) ? moved : 0.0f;
    } else {
        m_fTargetTorso = 0.0f;
    }
}

void BodyControl::Integrate(float dt)
{
    if (dt < 1e-6f)
        return;
    // The speed is in radians, the twist a fraction, hence the division: 0.04 seconds at normal
    // speed moves it by about 0.16.
    m_fTorso = Approach(m_fTorso, m_fTargetTorso, dt * m_fTorsoSpeed / MAX_TORSO_TWIST);
    m_UpperYaw.RotateTowards(m_TargetYaw, dt * m_fYawSpeed);
    // Derived last from the new upper yaw and twist, so the three values agree.
    m_BodyYaw.Set(m_UpperYaw.m_fAngle - m_fTorso * MAX_TORSO_TWIST);
    if (!m_bTurning && std::fabs(m_fTargetTorso) > 1.0f && std::fabs(m_fTargetTorso - m_fTorso) > 0.1f) {
        m_bTurning = 1;
        m_uTurnPhase = 0;
    }
    const uint32_t p = m_dwBodyPolicy;
    // These four policies had their target twist limited already, so they start no turn here.
    // Position firing is limited too, yet still takes this test.
    if (p != BODY_POLICY_SIMPLE_MOVEMENT && p != BODY_POLICY_MOVEMENT_FIRING && p != BODY_POLICY_SCRIPT_MOVE &&
        p != BODY_POLICY_SCRIPT_STAND) {
        const float d = m_MoveYaw.SignedDistance(m_BodyYaw);
        if (AngleDifference(m_UpperYaw.m_fAngle, m_UpperYaw.m_fAngle - m_fTorso * MAX_TORSO_TWIST + d) >
            MAX_TORSO_TWIST) {
            m_bTorsoLimit = 1;
            if (!m_bTurning) {
                m_bTurning = 1;
                m_uTurnPhase = 0;
            }
        }
    }
    m_fPitch = Approach(m_fPitch, m_fTargetPitch, dt * PITCH_SPEED);
}

// The order matters: speeds, default targets, rules, limit, then the step. The rules scale the
// speeds and overwrite the defaults, and LimitTorso needs the final target.
void BodyControl::Update(NPCCharacter& character, bool aim, bool pitch, int32_t attention)
{
    SetSpeeds(character);
    if (pitch && aim && m_dwPitchPolicy == BODY_PITCH_POLICY_WATCH_PLAYER)
        StepPitch(character);
    else
        m_fTargetPitch = 0.0f;
    if (CharacterRuns(character))
        m_fTargetPitch = 0.0f;
    m_TargetYaw = m_UpperYaw;
    m_fTargetTorso = 0.0f;
    if (m_bTurning)
        ApplyTurningRules(character, attention);
    else
        ApplyPolicyRules(character, aim, attention);
    LimitTorso();
    if (character.IsAnimationLocked()) {
        // Replaces the policy's speeds so that the body turns at the pace of the playing turn
        // animation.
        m_fYawSpeed = m_fTurnAnimSpeed;
        m_fTorsoSpeed = m_fTurnAnimSpeed;
    }
    Integrate(g_fAIStep);
}

void BodyControl::ApplyToCharacter(NPCCharacter& character) const
{
    character.SetStateFlags(NPC_CHAR_DRIVEN, true);
    // With an idle pitch policy and no running, the character gets its own pitch back, so this
    // part leaves it unchanged.
    const float pitch =
        (m_dwPitchPolicy != BODY_PITCH_POLICY_IDLE || CharacterRuns(character)) ? m_fPitch : character.GetPitch();
    const float torso = m_fTorso * MAX_TORSO_TWIST;
    character.SetBodyAngles(WrapAngle(m_UpperYaw.m_fAngle - torso), torso, pitch);
}

bool BodyControl::Serialize(ArchiveStream& stream)
{
    // A load reads into a copy: a damaged record leaves the body as it was,
    // and a record without the player lock keeps the body's.
    BodyControl loaded;
    loaded.m_bPlayerLockedTurn = m_bPlayerLockedTurn;
    BodyControl& b = stream.IsWriting() ? *this : loaded;
    Archive a(stream.context);
    // The order of the calls below is the record's layout, shared by saving and loading; moving
    // one breaks existing records.
    stream.OpenSection(a, SAVE_VERSION);
    for (Vec3* v : {&b.m_vUpperDirection, &b.m_vBodyDirection, &b.m_vSpareDirection, &b.m_vMoveDirection})
        a.Value(*v);
    for (Angle* angle : {&b.m_UpperYaw, &b.m_BodyYaw, &b.m_PlayerYaw, &b.m_MoveYaw})
        a.Value(*angle);
    a.Value(b.m_dwPitchPolicy);
    a.Value(b.m_dwBodyPolicy);
    // The velocity travels as one byte and is copied into the loaded body only after the range
    // check below.
    uint8_t velocity = static_cast<uint8_t>(b.m_iTurnVelocity);
    a.Value(velocity);
    a.Value(b.m_uScript);
    a.Value(b.m_uFlags);
    a.Value(b.m_fTargetTorso);
    a.Value(b.m_TargetYaw);
    a.Value(b.m_bLockedTurn);
    a.Value(b.m_WatchStamp);
    a.Value(b.m_fTorso);
    a.Value(b.m_SetTargetYaw);
    a.Value(b.m_fTorsoSpeed);
    a.Value(b.m_fYawSpeed);
    a.Value(b.m_fTargetPitch);
    a.Value(b.m_fPitch);
    a.Value(b.m_iTiredness);
    a.Value(b.m_bCriticalTiredness);
    a.Value(b.m_bTorsoLimit);
    a.Value(b.m_bTurning);
    a.Value(b.m_uTurnPhase);
    a.Value(b.m_vPlayerPosition);
    a.Value(b.m_fPitchTiredness);
    a.Value(b.m_bPitchCriticalTiredness);
    a.Value(b.m_SwayStamp);
    a.Value(b.m_fSwayPhase);
    a.Value(b.m_fSwayRate);
    a.Value(b.m_fTurnAnimSpeed);
    a.Value(b.m_TurnAnimStamp);
    a.SetFieldVersion(0x1001);
    a.Value(b.m_bPlayerLockedTurn);
    if (a.IsWriting())
        return !a.IsFailed();
    // A turn velocity the body has no speed for, or policies of other kinds,
    // are damage.
    a.Check(velocity <= BODY_VELOCITY_FAST && PolicyKindOf(loaded.m_dwBodyPolicy) == POLICY_KIND_BODY &&
            PolicyKindOf(loaded.m_dwPitchPolicy) == POLICY_KIND_BODY_PITCH);
    if (a.IsFailed())
        return false;
    loaded.m_iTurnVelocity = velocity;
    // The manager and the player flag are not in the record, so they come from the live body
    // before it is overwritten.
    loaded.m_pManager = m_pManager;
    loaded.m_bHasPlayer = m_bHasPlayer;
    loaded.m_pLookPoint = nullptr;
    *this = loaded;
    return true;
}

}  // namespace Vask
