// The base actor's melee: a move played at a target, its blows landing at
// the animation's notifications when the target is within reach, heard by
// the AI and shown on the level map as noise.
#include "Core/Random.h"
#include "Game/actors/ActorFight.h"
#include "Game/actors/BaseActor.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/HudLink.h"
#include "Game/entity/LevelServices.h"
#include "Sound/SoundManager.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// A blow's noise, landed or missed, and its colour on the map.
constexpr float MELEE_NOISE_LANDED = 150.0f;
constexpr float MELEE_NOISE_MISSED = 30.0f;
constexpr uint32_t MELEE_MARKER_LANDED = 0x800000u;
// The height of the blows above the actor's feet, and how far ahead of him
// the impact sounds.
constexpr float MELEE_HEIGHT = 17.0f;
constexpr float MELEE_IMPACT_AHEAD = 5.0f;
// The plain reach: height difference and distance across.
constexpr float REACH_HEIGHT = 7.0f;
constexpr float REACH_ACROSS = 16.0f;
// A blow leans the struck torso by 20 degrees, up to 60.
constexpr float HIT_LEAN_STEP = 0.34906584f;
constexpr float HIT_LEAN_MOST = 1.0471976f;

// The actor's forward axis across (the node's facing is -z).
Vec3 ForwardAcross(const Matrix& world)
{
    return Vec3{-world.m[8], 0.0f, -world.m[10]};
}

}  // namespace

bool ActorFight::IsTargetInReach(const BaseActor* target) const
{
    if (!target)
        return false;
    const Vec3 at = m_actor.m_ModelNode.GetWorldPosition();
    const Vec3 other = target->m_ModelNode.GetWorldPosition();
    if (std::fabs(other.y - at.y) > REACH_HEIGHT)
        return false;
    return HorizontalDistanceSq(other, at) <= REACH_ACROSS * REACH_ACROSS;
}

bool ActorFight::Play(BaseActor* target, const FightMove* move)
{
    if (!move || !target || m_actor.m_Animator.GetEventLock() != -1 || (m_actor.m_dwStateFlags & ACTOR_BODY_LOCKED))
        return false;
    const ActorTemplate& t = *m_actor.m_pTemplate;
    uint8_t event = ACTOR_INDEX_NONE;
    if (move->kind == FIGHT_MOVE_HIT) {
        event = t.GetAnimationId(ANIM_EVENT_HIT1);
    } else if (move->kind <= FIGHT_MOVE_LAST) {
        if (t.GetAnimationId(ANIM_NOTIFY_FIGHT) == ACTOR_INDEX_NONE)
            return false;
        event = t.GetAnimationId(static_cast<ActorAnimationKey>(ANIM_EVENT_FIGHT + move->kind - 1));
    }
    if (event == ACTOR_INDEX_NONE)
        return false;
    if (move->kind != FIGHT_MOVE_HIT) {
        m_actor.Movement().SetStandType(POSTURE_STAND);
        if (move->kind <= 2) {
            m_actor.m_iRequestedMoveMode = MOVE_IDLE;
            m_actor.m_iMoveMode = MOVE_IDLE;
            m_actor.Movement().SetMovementState(MOVE_IDLE);
        }
    }
    if (!m_actor.m_Animator.SendEvent(event, true, false, 0, true))
        return false;

    const Vec3 raised = m_actor.m_ModelNode.GetWorldPosition() + Vec3{0.0f, MELEE_HEIGHT, 0.0f};
    if (move->sound < ACTOR_FIGHT_SOUNDS)
        PlaySound(t.m_Sounds.fight[move->sound], raised);
    if (t.GetAnimationId(ANIM_NOTIFY_HIT1) != ACTOR_INDEX_NONE || move->kind != FIGHT_MOVE_HIT) {
        m_actor.m_dwStateFlags |= ACTOR_BUSY | ACTOR_IN_ACTION;
        m_melee.Start(target, move, move->hitCount);
        return true;
    }
    // Without the notification the blow lands at once.
    if (IsTargetInReach(target)) {
        LandBlow(target, *move);
        TellAIOfBlow(target, true);
        Noise(raised, MELEE_NOISE_LANDED, true);
    }
    return true;
}

bool ActorFight::OnNotify(int32_t notify)
{
    const ActorTemplate& t = *m_actor.m_pTemplate;
    if (notify == ACTOR_INDEX_NONE)
        return false;
    if (notify == t.GetAnimationId(ANIM_NOTIFY_HIT1)) {
        OnHit1Notify();
        return true;
    }
    if (notify == t.GetAnimationId(ANIM_NOTIFY_FIGHT)) {
        Strike();
        return true;
    }
    return false;
}

void ActorFight::Clear()
{
    m_actor.m_dwStateFlags &= ~(ACTOR_BUSY | ACTOR_IN_ACTION);
    m_melee.target = nullptr;
}

void ActorFight::OnHit1Notify()
{
    BaseActor* target = m_melee.target;
    const FightMove* move = m_melee.move;
    Clear();
    // A target gone from the level meanwhile takes nothing.
    if (!move || !IsLiveEntity(target))
        return;
    const Vec3 raised = m_actor.m_ModelNode.GetWorldPosition() + Vec3{0.0f, MELEE_HEIGHT, 0.0f};
    const bool landed = IsTargetInReach(target);
    if (landed) {
        PlaySound(m_actor.GetMeleeHitSound(), raised);
        LandBlow(target, *move);
    }
    Noise(raised, landed ? MELEE_NOISE_LANDED : MELEE_NOISE_MISSED, landed);
    // A swing into the air is told as one that missed.
    TellAIOfBlow(target, landed);
}

void ActorFight::Strike()
{
    BaseActor* target = m_melee.target;
    const FightMove* move = m_melee.move;
    if (!target || !move)
        return;
    const bool first = m_melee.hitsLeft >= move->hitCount;
    if (move->hitCount == 0 || m_melee.hitsLeft <= 1)
        Clear();
    if (m_melee.hitsLeft > 0)
        --m_melee.hitsLeft;
    if (!IsLiveEntity(target) || target->m_pRagdoll)
        return;
    // The later blows of a move land by chance.
    if (!first && move->hitCount > 1 && move->chanceDivisor > 1 && Random() % move->chanceDivisor != 0)
        return;

    const Matrix& world = m_actor.m_ModelNode.GetWorldMatrix();
    const Vec3 at = m_actor.m_ModelNode.GetWorldPosition();
    bool landed;
    if (move->reach) {
        Vec3 forward = ForwardAcross(world);
        if (forward.LengthSquared() > 0.0f)
            forward.Normalize();
        const Vec3 strike = at + Vec3{0.0f, move->reach->y, 0.0f} + forward * move->reach->z;
        Vec3 head;
        if (!target->GetHeadPosition(head))
            head = target->m_ModelNode.GetWorldPosition();
        Vec3 apart = head - strike;
        if (move->reach->y < 0.001f)
            apart.y = 0.0f;
        landed = apart.LengthSquared() <= move->reach->x;
    } else {
        landed = IsTargetInReach(target);
    }
    const Vec3 noiseAt = move->position ? *move->position : at + Vec3{0.0f, MELEE_HEIGHT, 0.0f};
    if (!landed) {
        Noise(noiseAt, MELEE_NOISE_MISSED, false);
        TellAIOfBlow(target, false);
        return;
    }
    TellAIOfBlow(target, true);
    LandBlow(target, *move);
    Noise(noiseAt, move->noiseFactor * MELEE_NOISE_LANDED, true);

    // The struck torso leans away from the blow: forward when struck from
    // behind, back when struck from the front.
    const Matrix& targetWorld = target->m_ModelNode.GetWorldMatrix();
    const Vec3 facing = ForwardAcross(targetWorld);
    const Vec3 toUs = at - target->m_ModelNode.GetWorldPosition();
    const float side = facing.x * toUs.x + facing.z * toUs.z;
    const float lean = target->m_fHitLean + (side < 0.0f ? HIT_LEAN_STEP : -HIT_LEAN_STEP);
    target->m_fHitLean = std::clamp(lean, -HIT_LEAN_MOST, HIT_LEAN_MOST);
    target->m_dwStateFlags2 |= ACTOR2_HIT_LEAN;

    if (move->sound < ACTOR_FIGHT_SOUNDS) {
        Vec3 forward = ForwardAcross(world);
        if (forward.LengthSquared() > 0.0f)
            forward.Normalize();
        PlaySound(m_actor.m_pTemplate->m_Sounds.fightHit[move->sound],
                       at + forward * MELEE_IMPACT_AHEAD + Vec3{0.0f, MELEE_HEIGHT, 0.0f});
    }
}

void ActorFight::TellAIOfBlow(BaseActor* target, bool landed)
{
    m_actor.Services().AI().OnCloseCombatBlow(&m_actor, landed, target);
}

void ActorFight::LandBlow(BaseActor* target, const FightMove& move)
{
    target->ReceiveHit(move.tag, move.type, move.damage, move.impulse, move.direction, move.position, move.flags);
    if (m_actor.IsPlayer())
        m_actor.Services().CountMeleeHit();
}

void ActorFight::Noise(const Vec3& at, float radius, bool landed)
{
    LevelServices& level = m_actor.Services();
    level.AI().AddSound(at, radius, SOUND_TYPE_HIT);
    level.Hud().AddMapMarker(at, landed ? MELEE_MARKER_LANDED : MAP_NOISE_COLOUR, radius, MAP_NOISE_LIFETIME);
}

void ActorFight::PlaySound(int32_t sound, const Vec3& at)
{
    if (sound == SOUND_NO_ID || sound < 0)
        return;
    m_melee.lastSound = sound;
    if (SoundManager* sounds = SoundManager::Get())
        sounds->PlaySound(sound, &at);
}

}  // namespace Vask
