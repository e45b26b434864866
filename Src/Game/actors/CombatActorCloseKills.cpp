// The combat actor's quiet kills: a knife or a fibre wire from behind, with
// the victim's matching event, the killer taking its place behind the
// victim and the body put down in front of it when that move ends.
#include "Base/Log.h"
#include "Core/Random.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/LevelServices.h"
#include "Game/items/Items.h"
#include "World/DecalDesc.h"
#include "World/World.h"

#include <cmath>

namespace Vask {

namespace {

// The killer stands this far behind the victim, and moves there at this
// speed (progress a second).
constexpr float CLOSE_KILL_DISTANCE = 5.0f;
constexpr float CLOSE_KILL_BLEND_SPEED = 15.0f;
// A knife victim's blood: the decal's flags, lifetime and heights.
constexpr uint32_t CLOSE_KILL_DECAL_FLAGS = 0x100001;
constexpr float CLOSE_KILL_DECAL_LIFETIME = 60.0f;
// The controller hears when a drop's animation ends.
constexpr uint32_t CONTROLLER_BODY_DROP_ENDED = 0x1007;

// The horizontal part of the third row of a world matrix.
Vec3 HorizontalBackAxis(const Matrix& world)
{
    return Vec3{world.m[8], 0.0f, world.m[10]};
}

// Chloroform's reach: the height difference and the squared horizontal
// distance; the victim, its marks.
constexpr float CHLOROFORM_HEIGHT_REACH = 4.0f;
// Squared, so the reach is about 11.4 units horizontally.
constexpr float CHLOROFORM_REACH_SQ = 130.0f;
constexpr uint32_t CHLOROFORM_CLEARED = ACTOR_JUMP_ANIM | ACTOR_IN_ACTION;
constexpr uint32_t CLOSE_ACTION_MARKS = ACTOR_KEEP_IDLE_MODE | ACTOR_IN_ACTION | ACTOR_BUSY | ACTOR_REPORT_EVENT_END;

// Within the height and closer than the reach horizontally.
bool InChloroformReach(const Vec3& from, const Vec3& at)
{
    // The limits differ at the edge: a height difference of exactly 4 is within reach, a squared
    // distance of exactly 130 is not.
    return std::fabs(at.y - from.y) <= CHLOROFORM_HEIGHT_REACH && HorizontalDistanceSq(at, from) < CHLOROFORM_REACH_SQ;
}

}  // namespace

// True tells the caller to stop for now, because a prone actor has to rise first. The action is
// queued with its arguments when SetStandType has left a posture change running; otherwise nothing
// is queued. An actor that is not prone gets false and the caller goes straight on.
bool BaseCombatActor::DeferBehindPosture(int32_t kind, intptr_t a, intptr_t b, bool kill)
{
    if (m_iPosture != POSTURE_PRONE)
        return false;
    SetStandType(POSTURE_CROUCH);
    if (m_dwStateFlags2 & ACTOR2_POSTURE_CHANGE) {
        QueueAction(kind, a, b);
        m_dwActionFlags |= kill ? ACTION_FLAG_QUEUED_FOR_POSTURE | ACTION_FLAG_CLEAR_POSTURE_MARKS
                                : ACTION_FLAG_QUEUED_FOR_POSTURE;
        m_dwStateFlags |= kill ? ACTOR_BODY_LOCKED | ACTOR_IN_ACTION : ACTOR_BODY_LOCKED;
        m_fPostureTimer = 0.7f;
    }
    return true;
}

// Shared by the close kills and chloroform once the victim's own event has been accepted. With the
// victim at x 100, z 0 and its back axis along +z, the target is x 100, z 5.
void BaseCombatActor::TakePositionBehind(BaseActor& victim)
{
    m_dwStateFlags |= ACTOR_INPUT_LOCKED;
    m_iRequestedMoveMode = MOVE_IDLE;
    Movement().ApplyTurnNow();
    const Matrix& world = victim.GetModelNode().GetWorldMatrix();
    Vec3 back = HorizontalBackAxis(world);
    // Unit length makes the gap CLOSE_KILL_DISTANCE even if the victim's matrix is scaled or
    // tilted.
    back.Normalize();
    const Vec3 victimAt = victim.GetModelNode().GetWorldPosition();
    Vec3 target = victimAt + back * CLOSE_KILL_DISTANCE;
    // The killer keeps its own height, so a victim on a step or slope does not lift or sink it.
    target.y = m_ModelNode.m_vPosition.y;
    // Turned to the victim's facing (a heading grows as the yaw falls).
    Movement().MoveTo(target, -Movement().AngleToActor(victim), CLOSE_KILL_BLEND_SPEED, false);
}

// False does not always mean the kill is off: a prone killer gets false too, with the kill
// possibly queued until it has risen. The victim's event must be accepted before the killer moves,
// and its health is taken after both events have started.
bool BaseCombatActor::CloseKill(BaseActor* victim)
{
    BaseCombatWeapon* weapon = m_pWeaponInHands;
    // A lock of -1 means that no event holds the animator. A carried body is refused because the
    // victim takes over m_pCarriedActor below.
    if (!victim || !weapon || m_Animator.GetEventLock() != -1 || (m_dwStateFlags & (ACTOR_BODY_LOCKED | ACTOR_BUSY)) ||
        m_pCarriedActor)
        return false;
    const int32_t weaponClass = weapon->GetWeaponClass();
    if (weaponClass != WEAPON_KNIFE && weaponClass != WEAPON_FIBER_WIRE)
        return false;
    if (DeferBehindPosture(ACTION_KNIFE_KILL, reinterpret_cast<intptr_t>(victim), 0, true))
        return false;

    const bool knife = weaponClass == WEAPON_KNIFE;
    const ActorAnimationKey first = knife ? ANIM_EVENT_KNIFE_KILL_1 : ANIM_EVENT_FIBER_WIRE_1;
    const int32_t kinds = knife ? 3 : 2;
    int32_t count = 0;
    for (int32_t i = 0; i < kinds; ++i)
        count += m_pTemplate->GetAnimationId(static_cast<ActorAnimationKey>(first + i)) != ACTOR_INDEX_NONE ? 1 : 0;
    if (count == 0)
        return false;
    // The choice is an offset from the first key, which suits animations filled in without gaps:
    // with two knife kills, count is 2 and choice is 0 or 1. If the first and third alone exist,
    // choice 1 lands on the empty second key and the next test gives up.
    const int32_t choice = Random() % count;
    const uint8_t event = m_pTemplate->GetAnimationId(static_cast<ActorAnimationKey>(first + choice));
    if (event == ACTOR_INDEX_NONE)
        return false;
    ActorTemplate* victimTemplate = victim->GetActorTemplate();
    // The victim gets the same choice index, so that its event matches the killer's.
    if (!(knife ? victim->Hits().PlayKnifeKilledEvent(choice) : victim->Hits().PlayFiberWireKilledEvent(choice)))
        return false;
    TakePositionBehind(*victim);
    if (!m_Animator.SendEvent(event, true, false, 0, true)) {
        LogMessage(knife ? "WARNING: Failed to perform knife kill event"
                         : "WARNING: Failed to perform fiberwire kill event");
        return false;
    }

    // Leaves the body for PlaceKilledVictim to put down, which does nothing without this flag.
    m_dwActionFlags |= ACTION_FLAG_PLACE_VICTIM;
    m_dwStateFlags2 |= ACTOR2_CLOSE_ACTION;
    m_byPendingMoveAction = 6;
    victim->SetHealth(0);
    victim->SetDown(knife);
    victim->SetStateFlags2(ACTOR2_CARRIED, true);
    LevelServices& level = Services();
    if (IsPlayer()) {
        victim->SetStateFlags2(ACTOR2_DOWNED_BY_PLAYER, true);
        level.CountCloseKill();
    }
    level.FireActionHandlers(AH_ACTOR_KILLED, reinterpret_cast<intptr_t>(victim), 0);
    level.AI().OnObjectKnown(victim, AI_OBJECT_BODY);
    // From here the victim counts as carried, which blocks another close kill or chloroform until
    // PlaceKilledVictim lets it go.
    m_pCarriedActor = victim;
    World* world = level.GetWorld();
    if (knife && victimTemplate && victimTemplate->m_Blood.count > 0 && world) {
        const Vec3 victimAt = victim->GetModelNode().GetWorldPosition();
        const Vec3 killerAt = m_ModelNode.GetWorldPosition();
        DecalDesc decal;
        // The second knife kill throws its blood the other way and from lower down. With the
        // victim at z 0 and the killer at z 5 on level ground, choice 1 projects along -z, the
        // others along +z.
        decal.direction = choice == 1 ? victimAt - killerAt : killerAt - victimAt;
        decal.direction.Normalize();
        decal.position = victimAt + Vec3{0.0f, choice == 1 ? 13.0f : 16.0f, 0.0f};
        decal.flags = CLOSE_KILL_DECAL_FLAGS;
        decal.lifetime = CLOSE_KILL_DECAL_LIFETIME;
        decal.width = decal.height = 3.0f + static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
        decal.texture = victimTemplate->m_Blood.decals[0];
        world->ProjectDecal(&decal, nullptr);
    }
    // The class is the low 16 bits: a typeNation of 0x00010002 gives 2, so a knife plays sound 5
    // instead of 4. A victim without a template counts as class 0.
    const int32_t victimClass = victimTemplate ? victimTemplate->m_Properties.typeNation & 0xFFFF : 0;
    const bool officer = victimClass == 2 || victimClass == 3;
    weapon->PlaySound(knife ? (officer ? 5 : 4) : (officer ? 6 : 0));
    // Busy until the kill's event ends.
    m_dwStateFlags |= CLOSE_ACTION_MARKS;
    return true;
}

// Undoes the offset of TakePositionBehind: a killer now at z 5 with its back along +z puts the
// body at z 0. The height becomes the killer's, since the back axis has no vertical part.
void BaseCombatActor::PlaceKilledVictim()
{
    if (!(m_dwActionFlags & ACTION_FLAG_PLACE_VICTIM))
        return;
    // Cleared before the body is checked, so a request is spent even when nobody is carried.
    m_dwActionFlags &= ~ACTION_FLAG_PLACE_VICTIM;
    if (!m_pCarriedActor)
        return;
    ActorModelNode& body = m_pCarriedActor->GetModelNode();
    const Vec3 back = HorizontalBackAxis(m_ModelNode.GetWorldMatrix());
    body.m_vPosition = m_ModelNode.GetWorldPosition() - back * CLOSE_KILL_DISTANCE;
    // The position was written straight into the node, so its matrix has to be rebuilt and the
    // change made known.
    body.BuildLocalMatrix();
    body.m_dwFlags |= NODE_CHANGED;
    body.InvalidateTransform(true);
    // The body lies where it fell; it is no longer the killer's, and the
    // close action is over (a body lifted later is saved as carried).
    m_pCarriedActor = nullptr;
    m_dwStateFlags2 &= ~ACTOR2_CLOSE_ACTION;
}

// With a weapon in hands, true means that the lift was accepted, not that the body is up. Empty
// hands go straight to the base class.
bool BaseCombatActor::PickupBody(BaseActor* body)
{
    if (DeferBehindPosture(ACTION_PICKUP_BODY, reinterpret_cast<intptr_t>(body), 0, true))
        return false;
    if (!m_pWeaponInHands)
        return BaseActor::PickupBody(body);
    if ((!(m_dwStateFlags & ACTOR_BODY_LOCKED) && (m_dwStateFlags & ACTOR_CUSTOM_ANIM)) || m_pCarriedActor ||
        (m_dwStateFlags & ACTOR_BUSY) || m_pTemplate->GetAnimationId(ANIM_EVENT_PICKUP_BODY) == ACTOR_INDEX_NONE)
        return false;
    // The hands are freed first; the lift waits for the hide's end.
    m_dwStateFlags |= ACTOR_INPUT_LOCKED;
    HolsterWeapon();
    QueueAction(ACTION_PICKUP_BODY, reinterpret_cast<intptr_t>(body), 0);
    // No lock means that hiding the weapon started no event whose end could run the queue, so it
    // is run here.
    if (m_Animator.GetEventLock() == -1)
        RunActionQueue(-1);
    return true;
}

bool BaseCombatActor::DropActor(bool quick)
{
    // Read before the base call, which may let go of the body; the queued controller event still
    // has to name it.
    BaseActor* body = m_pCarriedActor;
    if (!BaseActor::DropActor(quick))
        return false;
    QueueAction(ACTION_CONTROLLER_EVENT_CODE, CONTROLLER_BODY_DROP_ENDED, reinterpret_cast<intptr_t>(body));
    return true;
}

bool BaseCombatActor::UseChloroform(BaseActor* victim)
{
    // A request left waiting below sets these marks. They come off before the checks, or the
    // ACTOR_JUMP_ANIM left by the first call would make the repeated one refuse itself.
    m_dwStateFlags &= ~CHLOROFORM_CLEARED;
    if (!victim || victim == this || m_Animator.GetEventLock() != -1 || m_pCarriedActor ||
        (m_dwStateFlags & (ACTOR_BODY_LOCKED | ACTOR_BUSY | ACTOR_AIRBORNE | ACTOR_JUMP_ANIM)))
        return false;
    const intptr_t a = reinterpret_cast<intptr_t>(victim);
    if (DeferBehindPosture(ACTION_CHLOROFORM, a, 0, false)) {
        m_dwStateFlags |= CHLOROFORM_CLEARED;
        return false;
    }
    // Another weapon is put away first and the request waits in the queue; the marks go on if the
    // queue took it.
    if (m_pWeaponInHands && m_pWeaponInHands->GetWeaponClass() != WEAPON_CHLOROFORM) {
        HolsterWeapon();
        if (QueueAction(ACTION_CHLOROFORM, a, 0))
            m_dwStateFlags |= CHLOROFORM_CLEARED;
        return false;
    }
    // Within reach of the body or the head, and in front.
    const Vec3 self = m_ModelNode.GetWorldPosition();
    Vec3 head;
    // The head counts separately: a victim whose body is 12 units off (144) is still in reach if
    // its head is 10 off (100) at a fitting height.
    const bool reach = InChloroformReach(self, victim->GetModelNode().GetWorldPosition()) ||
                       (victim->GetHeadPosition(head) && InChloroformReach(self, head));
    const float* w = m_ModelNode.GetWorldMatrix().m;
    // The front is the negated third row. Comparing projections on it accepts the whole half plane
    // ahead: facing +z from z 10, a body at z 12 passes and one at z 10 does not.
    const Vec3 facing{-w[8], 0.0f, -w[10]};
    if (!reach || facing.Dot(victim->GetModelNode().GetWorldPosition()) <= facing.Dot(self))
        return false;
    BaseCombatWeapon* bottle = nullptr;
    // The first pouch bottle with a dose left wins; the one in hands is tried after the pouches.
    // The family is checked before the cast, as pouches can hold other items.
    for (BaseItem* item : m_Inventory.m_apPouches)
        if (!bottle && item && ClassFamily(item->GetClassId()) == FAMILY_WEAPON &&
            static_cast<BaseCombatWeapon*>(item)->GetWeaponClass() == WEAPON_CHLOROFORM &&
            static_cast<BaseCombatWeapon*>(item)->m_iDoses >= 1)
            bottle = static_cast<BaseCombatWeapon*>(item);
    if (!bottle && m_pWeaponInHands && m_pWeaponInHands->GetWeaponClass() == WEAPON_CHLOROFORM &&
        m_pWeaponInHands->m_iDoses >= 1)
        bottle = m_pWeaponInHands;
    const uint8_t event = m_pTemplate->GetAnimationId(ANIM_EVENT_CHLOROFORM_1);
    if (!bottle || m_pTemplate->m_byChloroformKills == 0 || event == ACTOR_INDEX_NONE)
        return false;
    if (!victim->Hits().PlayChloroformKilledEvent(0))
        return false;
    // Spent after the victim's event was accepted, so a refusal costs nothing. The search asked
    // for at least one dose, so the count cannot fall below zero.
    --bottle->m_iDoses;
    TakePositionBehind(*victim);
    if (!m_Animator.SendEvent(event, true, false, 0, true)) {
        LogMessage("WARNING: Failed to perform chloroform use event");
        return false;
    }
    m_dwActionFlags |= ACTION_FLAG_PLACE_VICTIM;
    m_dwStateFlags2 |= ACTOR2_CLOSE_ACTION;
    m_byPendingMoveAction = 6;
    // Unconscious, not dead: its health stays as it was.
    victim->SetDown(false);
    victim->SetStateFlags2(ACTOR2_CARRIED, true);
    victim->SetStateFlags(ACTOR_KNOCKED_OUT, true);
    if (IsPlayer())
        victim->SetStateFlags2(ACTOR2_DOWNED_BY_PLAYER, true);
    // Reported as a hit rather than a kill, and without CountCloseKill, because the victim lives.
    // The AI still learns of it as a body.
    Services().FireActionHandlers(AH_ACTOR_HITTED, a, 0);
    Services().AI().OnObjectKnown(victim, AI_OBJECT_BODY);
    m_pCarriedActor = victim;
    m_dwStateFlags |= CLOSE_ACTION_MARKS;
    return true;
}

}  // namespace Vask
