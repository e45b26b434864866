/*
 * Lets the AI drive a combat actor: the calls are passed on to m_pActor, with the actor's data
 * turned into the plain values, indices and flags the AI works with. The methods use m_pActor
 * without testing it, so it must be set before they are called. The object itself keeps little:
 * the action state for smoking, the torso, twist and pitch last set, and the last grenade thrown.
 * SetBodyAngles and GetBodyYaw belong together, since the stored torso angle is what turns the
 * actor's heading back into the body's yaw.
 */
#include "AI/body/CombatActorCharacter.h"

#include "AI/framework/Angle.h"

#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "World/Node.h"
#include "World/World.h"
#include "World/WorldQuery.h"

#include <algorithm>
#include <cstring>

namespace Vask {

namespace {

// A grenade the body throws is made placed in the world and quiet.
constexpr uint32_t GRENADE_CREATION_FLAGS = 0x3000000;

}  // namespace

// A null name gives -1, the same negative range that the callers here treat as not found.
int32_t CombatActorCharacter::FindAnimation(const char* name) const
{
    return name ? m_pActor->GetAnimator().FindAnimation(name) : -1;
}

const char* CombatActorCharacter::GetAnimationName(int32_t index) const
{
    return m_pActor->GetAnimator().GetAnimationName(index);
}

float CombatActorCharacter::GetAnimationLength(int32_t index) const
{
    return m_pActor->GetAnimator().GetAnimationSeconds(index);
}

bool CombatActorCharacter::StartCustomAnim(int32_t index, float blendTime, int32_t attachArg)
{
    return m_pActor->CustomAnim().Start(index, blendTime, attachArg);
}

void CombatActorCharacter::StopCustomAnim() { m_pActor->CustomAnim().Stop(); }

bool CombatActorCharacter::IsCustomAnimPlaying() const { return m_pActor->CustomAnim().IsPlaying(); }

bool CombatActorCharacter::IsAnimationLocked() const { return (m_pActor->GetAnimFlags() & 0x2) != 0; }

int32_t CombatActorCharacter::GetCustomAnimId() const { return m_pActor->CustomAnim().GetAnimation(); }

bool CombatActorCharacter::HasAnimationLayer(int32_t layer) const
{
    return layer >= 0 && layer < m_pActor->GetAnimator().GetBlenderCount();
}

// A layer that does not exist gives 0, which also is the time of an animation at its start;
// HasAnimationLayer tells the two apart.
float CombatActorCharacter::GetAnimationTime(int32_t layer) const
{
    return HasAnimationLayer(layer) ? m_pActor->GetAnimator().GetAnimationTime(layer) : 0.0f;
}

namespace {

// The body's gesture names and the agent's animations that show them.
struct GestureAnimation {
    // Compared with strcmp, so the case must match exactly.
    const char* gesture;
    const char* animation;
};
constexpr GestureAnimation GESTURE_ANIMATIONS[] = {
    {"smoking_start", "Relaxed_Smoke_Start"},
    {"smoking_end", "Relaxed_Smoke_End"},
    {"lookground", "Relaxed_Idle_LookGround"},
};
constexpr const char* IDLE_GESTURE_ANIMATION = "Relaxed_Idle_GuardLook";
// The animation whose props a smoker holds from his smoke's start to its
// end (his cigarette).
constexpr const char* SMOKE_PROPS_ANIMATION = "Relaxed_Smoke_Hold";
constexpr float GESTURE_BLEND_SECONDS = 0.3f;

}  // namespace

// Looks the name up in three places: as an event of the state machine, as an animation, then as a
// gesture in the table. Smoking also changes the action state and the held props, but only once
// the animation has really started, so a failed start leaves both as they were.
bool CombatActorCharacter::PlayAnimation(const char* name, int32_t flags)
{
    if (!name)
        return false;
    const bool smokeEnd = std::strcmp(name, "smoking_end") == 0;
    bool played = false;
    // An event of the name in the actor's state machine plays through the
    // actor, with the flags; a refusal there is the answer.
    const AnimationStateMachine* machine = m_pActor->GetAnimator().GetDefinition();
    const bool event = machine && machine->FindEvent(name) >= 0;
    if (event) {
        played = m_pActor->PlayEventAnimByName(name, flags);
    } else {
        // Otherwise the animation of the name, or the one showing the
        // gesture, plays as a custom animation.
        int32_t index = FindAnimation(name);
        // The table is consulted only while no index is found, so an animation that itself bears
        // the gesture's name takes precedence.
        for (const GestureAnimation& entry : GESTURE_ANIMATIONS)
            if (index < 0 && std::strcmp(entry.gesture, name) == 0)
                index = FindAnimation(entry.animation);
        if (index < 0)
            return false;
        // The end of a smoke takes over from its start while that still plays.
        if (smokeEnd && m_iActionState == NPC_ACTION_STATE_SMOKING && m_pActor->CustomAnim().IsPlaying())
            m_pActor->CustomAnim().Stop();
        played = m_pActor->CustomAnim().Start(index, GESTURE_BLEND_SECONDS, 0);
    }
    if (!played)
        return false;
    if (std::strcmp(name, "smoking_start") == 0) {
        m_iActionState = NPC_ACTION_STATE_SMOKING;
        m_pActor->CustomAnim().HoldProps(SMOKE_PROPS_ANIMATION);
    } else if (smokeEnd) {
        // The state ends as the closing animation begins, while the props stay in hand until that
        // animation is over.
        m_iActionState = 0;
        // The cigarette goes with the smoke's last animation.
        if (event)
            m_pActor->CustomAnim().DropHeldPropsAfterEvent();
        else
            m_pActor->CustomAnim().DropHeldPropsAfterAnim();
    }
    return true;
}

// Stores the state whatever the actor's condition; only the props depend on it. Unlike the end of
// a smoke in PlayAnimation, any state other than smoking drops the props at once.
void CombatActorCharacter::SetActionState(int32_t state)
{
    m_iActionState = state;
    // A smoker loaded mid-smoke has his cigarette in hand again (a body
    // has none).
    if (state == NPC_ACTION_STATE_SMOKING && !(m_pActor->GetStateFlags() & ACTOR_DOWN)) {
        // Props already in hand are kept, so setting the smoking state twice does not fetch them
        // again.
        if (!m_pActor->CustomAnim().GetHeldProps())
            m_pActor->CustomAnim().HoldProps(SMOKE_PROPS_ANIMATION);
    } else {
        m_pActor->CustomAnim().DropHeldProps();
    }
}

// The argument is ignored: the same idle animation is used for each call, and the result is false
// when the actor does not have it.
bool CombatActorCharacter::PlayIdleAnimation(int32_t)
{
    const int32_t index = FindAnimation(IDLE_GESTURE_ANIMATION);
    return index >= 0 && m_pActor->CustomAnim().Start(index, GESTURE_BLEND_SECONDS, 0);
}

namespace {

// A step shorter than this is no movement: the physics' small corrections
// of a standing actor.
constexpr float MOVE_STEP_MIN = 0.01f;

}  // namespace

bool CombatActorCharacter::WasDrawnThisFrame() const { return m_pActor->WasDrawnThisFrame(); }

// Direction of the last step over the ground, as a unit vector, or zero for a step too short to
// count. The height is dropped first, so a step of (0.03, 0.5, 0.04) has length 0.05 and gives
// (0.6, 0, 0.8).
Vec3 CombatActorCharacter::GetVelocityDirection() const
{
    const Vec3& move = m_pActor->GetLastStep();
    const Vec3 ground{move.x, 0.0f, move.z};
    const float length = ground.Length();
    return length < MOVE_STEP_MIN ? Vec3{0.0f, 0.0f, 0.0f} : ground * (1.0f / length);
}

float CombatActorCharacter::GetAnimatedHeadYaw() const { return m_pActor->GetHeadYaw(); }

Vec3 CombatActorCharacter::GetPosition() const { return m_pActor->GetModelNode().m_vPosition; }

int32_t CombatActorCharacter::GetMoveMode() const { return m_pActor->GetMoveMode(); }

int32_t CombatActorCharacter::GetRequestedMoveMode() const { return m_pActor->GetRequestedMoveMode(); }

void CombatActorCharacter::SetRequestedMoveMode(int32_t mode) { m_pActor->SetRequestedMoveMode(mode); }

int32_t CombatActorCharacter::GetPosture() const { return m_pActor->GetPosture(); }

void CombatActorCharacter::SetStandType(int32_t posture) { m_pActor->SetStandType(posture); }

// The actor's bits go out unchanged, so a caller testing NPC_CHAR_ flags relies on them matching
// the actor's own.
uint32_t CombatActorCharacter::GetStateFlags() const { return m_pActor->GetStateFlags(); }

void CombatActorCharacter::SetRun(bool on) { m_pActor->Movement().SetRun(on); }

void CombatActorCharacter::SetPatrolWalk(bool on) { m_pActor->Movement().SetPatrolWalk(on); }

// Goes through the same request as SetRequestedMoveMode, so a later request replaces the stop.
void CombatActorCharacter::RequestStop() { m_pActor->SetRequestedMoveMode(MOVE_IDLE); }

// An actor without a template reports speed 0 here and in GetRunSpeed.
float CombatActorCharacter::GetWalkSpeed() const
{
    const ActorTemplate* t = m_pActor->GetActorTemplate();
    return t ? t->m_Movement.walk : 0.0f;
}

// The template's run value is a factor of the walk.
float CombatActorCharacter::GetRunSpeed() const
{
    // A walk of 1.5 with a run factor of 3 gives 4.5, so changing the walk value changes the run
    // speed as well.
    const ActorTemplate* t = m_pActor->GetActorTemplate();
    return t ? t->m_Movement.walk * t->m_Movement.run : 0.0f;
}

bool CombatActorCharacter::GetHeadPosition(Vec3& out) const { return m_pActor->GetHeadPosition(out); }

// On false the actor has no node and out is left untouched.
bool CombatActorCharacter::GetWorldBounds(BoundingBox& out) const
{
    Node* node = m_pActor->GetNode();
    if (!node)
        return false;
    out = node->m_Bounds;
    return true;
}

// Climbing is tested before the vehicle, and -1 means neither.
int32_t CombatActorCharacter::GetSpecialAction() const
{
    if (m_pActor->Stairs().IsClimbing())
        return NPC_SPECIAL_CLIMB;
    if (m_pActor->IsInVehicle())
        return NPC_SPECIAL_VEHICLE;
    return -1;
}

int32_t CombatActorCharacter::GetVisArea() const
{
    Node* node = m_pActor->GetNode();
    World* world = node ? node->m_pWorld : nullptr;
    if (!world)
        return -1;
    VisArea* area = world->GetNodeVisArea(node);
    // The conditional applies to the whole test before it: both the NoVisArea marker and a null
    // area give -1, as does an actor outside a world above.
    return area == NoVisArea() || !area ? -1 : world->GetVisAreaId(area);
}

// The actor's heading is that of its legs, the body's upper-body yaw; the
// body's own yaw, where it faces and aims, is the legs' heading less the
// torso angle, and the actor's torso twist turns the torso back to it.
float CombatActorCharacter::GetBodyYaw() const { return WrapAngle(m_pActor->GetYaw() - m_fTorso); }

// Splits the body's pose into what the actor understands: a heading for the legs and an opposite
// twist for the torso. With yaw 0.5 and torso 0.3 the heading becomes 0.8 and the twist -0.3, so
// the torso points to 0.5 again, and GetBodyYaw returns 0.8 - 0.3 = 0.5.
void CombatActorCharacter::SetBodyAngles(float yaw, float torso, float pitch)
{
    m_pActor->SetYaw(WrapAngle(yaw + torso));
    m_fTorso = torso;
    // The actor is handed this member's address below; a local would be gone after the return if
    // the actor reads it later.
    m_fTwist = -torso;
    m_fPitch = pitch;
    // Shown while the actor twists its torso (a raised weapon); a positive
    // pitch bends it down, toward a target below.
    m_pActor->SetTwistYaw(&m_fTwist);
    m_pActor->SetAimPitch(pitch);
}

float CombatActorCharacter::GetTurnAnimDuration(int32_t direction) const
{
    return m_pActor->GetTurnAnimDuration(direction);
}

bool CombatActorCharacter::StartTurnAnim(int32_t direction) { return m_pActor->StartTurnAnim(direction); }

bool CombatActorCharacter::SetLunge(int32_t side) { return m_pActor->SetLunge(side); }

bool CombatActorCharacter::PlayPanicAnim() { return m_pActor->PlayPanicAnim(); }

bool CombatActorCharacter::PlayStopMoveGesture(int32_t variant) { return m_pActor->PlayShowStop(false, variant); }

bool CombatActorCharacter::PlayHitDefend(int32_t variant) { return m_pActor->PlayHitReaction(false, variant); }

bool CombatActorCharacter::PlayLookAround(int32_t variant) { return m_pActor->PlayLookAround(false, variant); }

bool CombatActorCharacter::HasWeaponInHands() const { return m_pActor->GetWeaponInHands() != nullptr; }

// Only slots 0 and 1 exist for the AI; another number is answered with false without asking the
// actor.
bool CombatActorCharacter::HasSlotWeapon(int32_t slot) const
{
    return (slot == 0 || slot == 1) && m_pActor->GetSlotWeapon(slot) != nullptr;
}

// 0 stands for empty hands, as it does for an empty or unknown slot in GetSlotWeaponClass.
int32_t CombatActorCharacter::GetWeaponInHandsKind() const
{
    const BaseCombatWeapon* weapon = m_pActor->GetWeaponInHands();
    return weapon ? weapon->GetWeaponClass() : 0;
}

int32_t CombatActorCharacter::GetSlotWeaponClass(int32_t slot) const
{
    const BaseCombatWeapon* weapon = slot == 0 || slot == 1 ? m_pActor->GetSlotWeapon(slot) : nullptr;
    return weapon ? weapon->GetWeaponClass() : 0;
}

// Being ready to fire is not enough by itself: with empty hands the weapon does not count as
// raised.
bool CombatActorCharacter::IsWeaponRaised() const
{
    return m_pActor->GetWeaponInHands() != nullptr && m_pActor->IsReadyToFire();
}

void CombatActorCharacter::SetWeaponRaised(bool raised) { m_pActor->SetWeaponRaised(raised); }

// Looks only at the ammunition in the weapon held; spare magazines are the business of
// HasMagazineForWeapon.
bool CombatActorCharacter::IsWeaponLoaded() const
{
    const BaseCombatWeapon* weapon = m_pActor->GetWeaponInHands();
    return weapon && weapon->GetAmmo() > 0;
}

void CombatActorCharacter::SelectWeapon(int32_t slot) { m_pActor->SelectWeapon(slot, 0); }

void CombatActorCharacter::HolsterWeapon() { m_pActor->HolsterWeapon(); }

void CombatActorCharacter::StartReload() { m_pActor->ReloadFromPouch(true); }

// Searches the inventory by the magazine kind of the held weapon's template. Without a weapon or a
// template there is no kind to search for, and the answer is false. Index 0 is a valid find.
bool CombatActorCharacter::HasMagazineForWeapon() const
{
    const BaseCombatWeapon* weapon = m_pActor->GetWeaponInHands();
    const WeaponTemplate* t = weapon ? weapon->GetItemTemplate() : nullptr;
    return t && m_pActor->Inventory().FindMagazineFor(t->m_iMagazineKind) >= 0;
}

bool CombatActorCharacter::IsFiring() const { return m_pActor->IsFiring() != 0; }

void CombatActorCharacter::EndFiring() { m_pActor->EndFiring(); }

void CombatActorCharacter::StartFiring() { m_pActor->StartFiring(); }

// Fills the whole structure or nothing: on false, out keeps its old contents, so the caller must
// check the result before reading it.
bool CombatActorCharacter::GetWeaponValues(NPCWeaponValues& out) const
{
    const BaseCombatWeapon* weapon = m_pActor->GetWeaponInHands();
    const WeaponTemplate* t = weapon ? weapon->GetItemTemplate() : nullptr;
    if (!t)
        return false;
    out.aimCoeff = t->m_fAimCoeff;
    out.effectiveFireDist = t->m_fEffectiveFireDist;
    out.firePauseInterval = t->m_fFirePauseInterval;
    out.firePauseTime = t->m_fFirePauseTime;
    out.tirednessFactor = t->m_fTirednessFactor;
    out.tirednessValue = t->m_fTirednessValue;
    return true;
}

// Takes both values from the weapon model's world matrix, its translation as the position and its
// third row as the forward axis. With empty hands neither output is written.
bool CombatActorCharacter::GetWeaponFrame(Vec3& position, Vec3& forward) const
{
    BaseCombatWeapon* weapon = m_pActor->GetWeaponInHands();
    if (!weapon)
        return false;
    const Matrix& world = weapon->GetModelNode().GetWorldMatrix();
    position = world.GetTranslation();
    forward = world.GetRow(2);
    return true;
}

void CombatActorCharacter::SetAim(const Vec3& origin, const Vec3& direction)
{
    m_pActor->SetAimPoint(&origin);
    m_pActor->SetAimDirection(direction);
}

// Bone 0 is a valid head bone; a negative index means none.
bool CombatActorCharacter::HasHeadBone() const
{
    const ActorTemplate* t = m_pActor->GetActorTemplate();
    return t && t->m_iHeadBone >= 0;
}

// The two flags live in different flag words of the actor. Each call writes both, so a caller
// changing one must pass the present value of the other. IsHeadFullControl reads the second one
// back.
void CombatActorCharacter::SetHeadFlags(bool hasBone, bool fullControl)
{
    m_pActor->SetStateFlags(ACTOR_HEAD_LOOK, hasBone);
    m_pActor->SetStateFlags2(ACTOR2_HEAD_CONTROL, fullControl);
}

bool CombatActorCharacter::IsHeadFullControl() const
{
    return (m_pActor->GetStateFlags2() & ACTOR2_HEAD_CONTROL) != 0;
}

void CombatActorCharacter::SetHeadRotation(const Quaternion& rotation) { m_pActor->SetHeadRotation(rotation); }

void* CombatActorCharacter::GetHeldItem() const
{
    return m_pActor->GetHandsItem();
}

// Takes an item by untyped address. The cast from void cannot adjust a pointer, so the address
// must have been taken from a BaseEntity pointer.
bool CombatActorCharacter::PickUpItem(void* item)
{
    // Null and entities no longer alive are turned away before the class is read, since reading it
    // goes through the pointer.
    if (!item || !IsLiveEntity(item))
        return false;
    auto* entity = static_cast<BaseEntity*>(item);
    const int32_t family = ClassFamily(entity->GetClassId());
    // Just these four families may be cast to BaseItem below; an entity of another family is
    // refused first.
    if (family != FAMILY_WEAPON && family != FAMILY_EQUIPMENT && family != FAMILY_CONTAINER &&
        family != FAMILY_WEAPON_MAGAZINE)
        return false;
    return m_pActor->PickupItem(static_cast<BaseItem*>(entity), true);
}

bool CombatActorCharacter::DropHeldItem(bool drop)
{
    return m_pActor->DropPickupItem(drop, false, nullptr, nullptr, true);
}

// True only for held equipment whose template has none of the bits in flag. Empty hands, another
// kind of item or a missing template give false, so false does not mean that the flag is present.
bool CombatActorCharacter::HeldEquipmentLacks(uint32_t flag) const
{
    BaseEntity* item = m_pActor->GetHandsItem();
    if (!item || ClassFamily(item->GetClassId()) != FAMILY_EQUIPMENT)
        return false;
    const EquipmentTemplate* t = static_cast<Equipment*>(item)->GetItemTemplate();
    // With template flags 0x5, asking for 0x2 gives true and 0x4 gives false; a mask of 0x3 also
    // gives false, because one shared bit is enough.
    return t && !(t->m_dwFlags & flag);
}

// Answers who has an item. Taken also covers null and entities that cannot be picked up, so only a
// free or mine answer names a usable item.
int32_t CombatActorCharacter::GetItemHolder(const void* item) const
{
    if (!item)
        return NPC_ITEM_TAKEN;
    // Items are the game's entities, passed by address.
    auto* entity = static_cast<BaseEntity*>(const_cast<void*>(item));
    const int32_t family = ClassFamily(entity->GetClassId());
    if (family != FAMILY_WEAPON && family != FAMILY_EQUIPMENT && family != FAMILY_CONTAINER &&
        family != FAMILY_WEAPON_MAGAZINE)
        return NPC_ITEM_TAKEN;
    auto* held = static_cast<BaseItem*>(entity);
    // The owner decides first. An item without an owner still counts as taken while its model
    // hangs on another node, and is free only with neither.
    if (held->GetOwner())
        return held->GetOwner() == m_pActor ? NPC_ITEM_MINE : NPC_ITEM_TAKEN;
    return held->GetModelNode().GetParentModelNode() ? NPC_ITEM_TAKEN : NPC_ITEM_FREE;
}

// The text belongs to the actor's template, so the pointer is good only as long as the template's
// name is unchanged. Without a template the result is an empty text, not null.
const char* CombatActorCharacter::GetGrenadeTemplate() const
{
    const ActorTemplate* t = m_pActor->GetActorTemplate();
    return t ? t->m_Properties.grenadeName.c_str() : "";
}

// Creates the grenade at the start point, gives it its target and passes it to the actor's hands.
// It fails without a level, when the item cannot be created, or when the throw is refused; in the
// last case the new item is destroyed again.
bool CombatActorCharacter::ThrowGrenade(const char* templateName, const Vec3& start, const Vec3& velocity,
                                        const Vec3& target)
{
    Level* level = m_pActor->GetLevel();
    if (!level)
        return false;
    CreationParams params;
    params.flags = GRENADE_CREATION_FLAGS;
    params.position = start;
    params.scale = 1.0f;
    BaseItem* item = level->CreateItem(templateName, "weapon", &params);
    if (!item)
        return false;
    // A grenade the body cannot throw now (busy firing, another throw under
    // way) goes again: left where it was made, it would drop at his feet.
    auto* grenade = ClassFamily(item->GetClassId()) == FAMILY_WEAPON ? static_cast<BaseCombatWeapon*>(item) : nullptr;
    // The target is set before the throw, so the grenade has it when the hands take over. An item
    // of another family leaves the pointer null and is destroyed below.
    if (grenade) {
        grenade->SetTarget(2);
        grenade->SetTargetPoint(target);
    }
    if (!grenade || !m_pActor->HandWork().ThrowGrenade(grenade, start, velocity, false)) {
        level->DestroyItem(item);
        return false;
    }
    // Remembered only after a successful throw; a failed one leaves the previous grenade in place.
    m_pLastGrenade = item;
    return true;
}

}  // namespace Vask
