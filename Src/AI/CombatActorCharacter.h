#pragma once
// The NPC body's view of a combat actor of the game. It answers with the
// actor's own state where the actor keeps it (position, movement state,
// posture, gait flags, heading, weapons in the slots and in hands, head
// position, turn animations, speeds) and passes the body's requests on
// (requested movement state, posture, run, patrol walk, heading). What the
// actor does not keep yet (the torso twist and pitch, animations by name,
// the hand's item, the weapon operations) keeps the do-nothing answers of
// NPCCharacter, the torso twist and pitch held here.
#include "AI/NPCCharacter.h"

namespace Vask {

class BaseCombatActor;

class CombatActorCharacter : public NPCCharacter {
public:
    explicit CombatActorCharacter(BaseCombatActor* actor) : m_pActor(actor) {}

    BaseCombatActor* GetActor() const override { return m_pActor; }
    Vec3 GetPosition() const override;
    int32_t GetMoveMode() const override;
    int32_t GetRequestedMoveMode() const override;
    void SetRequestedMoveMode(int32_t mode) override;
    int32_t GetPosture() const override;
    void SetStandType(int32_t posture) override;
    uint32_t GetStateFlags() const override;
    void SetRun(bool on) override;
    void SetPatrolWalk(bool on) override;
    void RequestStop() override;
    float GetWalkSpeed() const override;
    float GetRunSpeed() const override;
    bool GetHeadPosition(Vec3& out) const override;
    bool GetWorldBounds(BoundingBox& out) const override;
    int32_t GetVisArea() const override;
    float GetBodyYaw() const override;
    float GetTorsoAngle() const override { return m_fTorso; }
    float GetPitch() const override { return m_fPitch; }
    void SetBodyAngles(float yaw, float torso, float pitch) override;
    float GetTurnAnimDuration(int32_t direction) const override;
    bool HasWeaponInHands() const override;
    bool HasSlotWeapon(int32_t slot) const override;
    bool IsWeaponRaised() const override;

private:
    BaseCombatActor* m_pActor;
    float m_fTorso = 0.0f;
    float m_fPitch = 0.0f;
};

}  // namespace Vask
