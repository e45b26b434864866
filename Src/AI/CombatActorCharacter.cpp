/*
 * Forwards an NPC body's questions and requests to the combat actor it was built on, so answers
 * follow the actor's present state; just the torso and pitch angles are stored here. Queries that
 * go through the template, the node or its world fall back to 0, false or -1 when that is absent.
 * The actor pointer is used without a test, so it must be valid for as long as this object is
 * used.
 */
#include "AI/CombatActorCharacter.h"

#include "Game/ActorTemplate.h"
#include "Game/BaseCombatActor.h"
#include "World/Node.h"
#include "World/World.h"
#include "World/WorldQuery.h"

namespace Vask {

Vec3 CombatActorCharacter::GetPosition() const { return m_pActor->GetModelNode().m_vPosition; }

int32_t CombatActorCharacter::GetMoveMode() const { return m_pActor->GetMoveMode(); }

int32_t CombatActorCharacter::GetRequestedMoveMode() const { return m_pActor->GetRequestedMoveMode(); }

void CombatActorCharacter::SetRequestedMoveMode(int32_t mode) { m_pActor->SetRequestedMoveMode(mode); }

int32_t CombatActorCharacter::GetPosture() const { return m_pActor->GetPosture(); }

void CombatActorCharacter::SetStandType(int32_t posture) { m_pActor->SetStandType(posture); }

uint32_t CombatActorCharacter::GetStateFlags() const { return m_pActor->GetStateFlags(); }

void CombatActorCharacter::SetRun(bool on) { m_pActor->SetRun(on); }

void CombatActorCharacter::SetPatrolWalk(bool on) { m_pActor->SetPatrolWalk(on); }

// Asks for the idle state through the same request as SetRequestedMoveMode, so a later request
// replaces it.
void CombatActorCharacter::RequestStop() { m_pActor->SetRequestedMoveMode(MOVE_IDLE); }

float CombatActorCharacter::GetWalkSpeed() const
{
    const ActorTemplate* t = m_pActor->GetActorTemplate();
    return t ? t->m_Movement.walk : 0.0f;
}

// The template's run value is a factor of the walk.
float CombatActorCharacter::GetRunSpeed() const
{
    // A walk of 2 with a run value of 1.5 gives a run speed of 3.
    const ActorTemplate* t = m_pActor->GetActorTemplate();
    return t ? t->m_Movement.walk * t->m_Movement.run : 0.0f;
}

bool CombatActorCharacter::GetHeadPosition(Vec3& out) const { return m_pActor->GetHeadPosition(out); }

bool CombatActorCharacter::GetWorldBounds(BoundingBox& out) const
{
    // Without a node the caller's box is left untouched.
    Node* node = m_pActor->GetNode();
    if (!node)
        return false;
    out = node->m_Bounds;
    return true;
}

int32_t CombatActorCharacter::GetVisArea() const
{
    Node* node = m_pActor->GetNode();
    World* world = node ? node->m_pWorld : nullptr;
    if (!world)
        return -1;
    // No area can come back as null or as the NoVisArea marker; both become -1.
    VisArea* area = world->GetNodeVisArea(node);
    return area == NoVisArea() || !area ? -1 : world->GetVisAreaId(area);
}

float CombatActorCharacter::GetBodyYaw() const { return m_pActor->GetYaw(); }

void CombatActorCharacter::SetBodyAngles(float yaw, float torso, float pitch)
{
    // Only the yaw reaches the actor.
    m_pActor->SetYaw(yaw);
    m_fTorso = torso;
    m_fPitch = pitch;
}

float CombatActorCharacter::GetTurnAnimDuration(int32_t direction) const
{
    return m_pActor->GetTurnAnimDuration(direction);
}

bool CombatActorCharacter::HasWeaponInHands() const { return m_pActor->GetWeaponInHands() != nullptr; }

bool CombatActorCharacter::HasSlotWeapon(int32_t slot) const
{
    // The slot is checked first, so the actor is asked about slots 0 and 1 alone.
    return (slot == 0 || slot == 1) && m_pActor->GetSlotWeapon(slot) != nullptr;
}

bool CombatActorCharacter::IsWeaponRaised() const
{
    return m_pActor->GetWeaponInHands() != nullptr && m_pActor->IsReadyToFire();
}

}  // namespace Vask
