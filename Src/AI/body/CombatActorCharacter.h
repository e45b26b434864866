#pragma once
// The NPC body's view of a combat actor of the game. It answers with the
// actor's own state where the actor keeps it (position, movement state,
// posture, gait flags, heading, weapons in the slots and in hands, the
// weapon's rounds and values, the trigger, the head bone, turn animations,
// speeds) and passes the body's requests on (requested movement state,
// posture, run, patrol walk, heading, drawing, raising, firing, reloading
// and holstering, the aim, the head's turn, the grenade throw, the
// gestures by name). The actor's heading is the body's upper-body yaw
// (the legs); the torso angle and pitch are held here and handed to the
// actor's torso twist, which turns the torso to the body's own yaw.
#include "AI/framework/NPCCharacter.h"

namespace Vask {

class BaseCombatActor;
class BaseEntity;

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
    // The actor's own turn, lunge, panic and gestures; the body's gestures
    // are played without staying (input waits for their end).
    bool StartTurnAnim(int32_t direction) override;
    bool SetLunge(int32_t side) override;
    bool PlayPanicAnim() override;
    bool PlayStopMoveGesture(int32_t variant) override;
    bool PlayHitDefend(int32_t variant) override;
    bool PlayLookAround(int32_t variant) override;
    // The actor's own animations, by their index in its animation set.
    int32_t FindAnimation(const char* name) const override;
    const char* GetAnimationName(int32_t index) const override;
    float GetAnimationLength(int32_t index) const override;
    bool StartCustomAnim(int32_t index, float blendTime, int32_t attachArg) override;
    void StopCustomAnim() override;
    bool IsCustomAnimPlaying() const override;
    // While the actor turns on the spot the body turns at the turn's speed.
    bool IsAnimationLocked() const override;
    // A climb, then a seat in a vehicle: the actor's acts of its own that
    // leave no hand free for a weapon, a throw or a pick-up.
    int32_t GetSpecialAction() const override;
    int32_t GetCustomAnimId() const override;
    // The actor's blenders are the layers: the time into the animation of
    // the blender of that index; 0 for a blender the actor does not have.
    bool HasAnimationLayer(int32_t layer) const override;
    float GetAnimationTime(int32_t layer) const override;
    // A named animation: an event of the name in the actor's state machine
    // plays through the actor's own by-name play with the flags (refused
    // while the actor is locked, busy, down or off the ground). Without one,
    // the body's own gestures by the names it gives them ("smoking_start",
    // "smoking_end", "lookground") play as the actor's relaxed animations,
    // and a name the actor's set holds itself as it is, as custom
    // animations. A smoke that started holds the smoking action state until
    // its end; the smoker holds the props of his set's "Relaxed_Smoke_Hold"
    // (his cigarette) from the smoke's start until its end has played.
    bool PlayAnimation(const char* name, int32_t flags) override;
    // The guard's look about (the one idle gesture of the agent's set).
    bool PlayIdleAnimation(int32_t index) override;
    int32_t GetActionState() const override { return m_iActionState; }
    // A loaded smoking state hangs the smoker's props again; another lets
    // them go.
    void SetActionState(int32_t state) override;
    // The actor's model was drawn by the last render of the main view.
    bool WasDrawnThisFrame() const override;
    // The way the last movement step of the physics took the actor, on the
    // ground plane (a unit vector); none while it stands.
    Vec3 GetVelocityDirection() const override;
    // The heading of the head bone's own rotation in the last pose.
    float GetAnimatedHeadYaw() const override;
    bool HasWeaponInHands() const override;
    bool HasSlotWeapon(int32_t slot) const override;
    int32_t GetWeaponInHandsKind() const override;
    int32_t GetSlotWeaponClass(int32_t slot) const override;
    bool IsWeaponRaised() const override;
    void SetWeaponRaised(bool raised) override;
    bool IsWeaponLoaded() const override;
    void SelectWeapon(int32_t slot) override;
    void HolsterWeapon() override;
    // From the pouch magazines of the weapon's kind; the AI hears of it.
    void StartReload() override;
    bool HasMagazineForWeapon() const override;
    bool IsFiring() const override;
    void EndFiring() override;
    void StartFiring() override;
    bool GetWeaponValues(NPCWeaponValues& out) const override;
    bool GetWeaponFrame(Vec3& position, Vec3& forward) const override;
    void SetAim(const Vec3& origin, const Vec3& direction) override;

    bool HasHeadBone() const override;
    void SetHeadFlags(bool hasBone, bool fullControl) override;
    bool IsHeadFullControl() const override;
    void SetHeadRotation(const Quaternion& rotation) override;

    // The item in the actor's hands (not a weapon: those are its weapon in
    // hands), and whether that item is equipment whose template lacks the
    // flag.
    bool HasHeldItem() const override { return GetHeldItem() != nullptr; }
    void* GetHeldItem() const override;
    bool HeldEquipmentLacks(uint32_t flag) const override;
    // The actor takes the level's item into its hands (its hands-item
    // pickup), or puts down (drop) or away what it holds; false when
    // refused, and for anything that is not a live item.
    bool PickUpItem(void* item) override;
    bool DropHeldItem(bool drop) override;
    // Free, held by this character, or taken (another owner, or hung on a
    // node).
    int32_t GetItemHolder(const void* item) const override;
    const char* GetGrenadeTemplate() const override;
    // Creates the grenade in the actor's level at the start point, aimed at
    // the target point, and hands it to the actor's throw, which lets it go
    // from the start point with the velocity. A grenade the actor cannot
    // throw (no throw event, busy) stays where it was made.
    bool ThrowGrenade(const char* templateName, const Vec3& start, const Vec3& velocity, const Vec3& target) override;
    // The grenade made last (the level owns it).
    BaseEntity* GetLastGrenade() const { return m_pLastGrenade; }

private:
    BaseCombatActor* m_pActor;
    BaseEntity* m_pLastGrenade = nullptr;
    float m_fTorso = 0.0f;
    float m_fTwist = 0.0f;
    float m_fPitch = 0.0f;
    int32_t m_iActionState = 0;
};

}  // namespace Vask
