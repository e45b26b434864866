/*
 * Keeps a character's whole state in public fields, which a run sets and reads directly while the
 * NPC body works on the same fields through the overridden methods. Movement calls only record a
 * request or a flag; Step turns them into a mode, a velocity and a new position, so the character
 * stays put between Steps. Weapon calls move a weapon between its slot and the hands and take
 * effect at once. The player model beside it is just a position and a camouflage flag, and
 * PathMoveAction builds an action for following a path.
 */
#pragma once
// A character for the NPC body's runs without a level: it stands where it
// is put, takes the requested movement state at once and moves at its walk
// or run speed along the heading of its upper body (its body yaw plus the
// torso twist, which the body's movement steps steer); its weapons, hand and animations are
// plain values that the body's calls change. The scenario runner, the AI
// tests and the body's benchmark drive it.
#include "AI/framework/AIHost.h"
#include "AI/framework/NPCCharacter.h"
#include "AI/body/NPCPolicy.h"
#include "Core/Math.h"

#include <cmath>
#include <cstring>
#include <cstdint>

namespace Vask {

class ScenarioCharacter : public NPCCharacter {
public:
    Vec3 GetPosition() const override { return position; }
    int32_t GetMoveMode() const override { return moveMode; }
    int32_t GetRequestedMoveMode() const override { return requestedMoveMode; }
    void SetRequestedMoveMode(int32_t mode) override { requestedMoveMode = mode; }
    int32_t GetPosture() const override { return posture; }
    void SetStandType(int32_t p) override { posture = p; }
    uint32_t GetStateFlags() const override { return flags; }
    // Only the given bits change: with flags 5, switching off bit 4 leaves 1.
    void SetStateFlags(uint32_t bits, bool on) override { flags = on ? (flags | bits) : (flags & ~bits); }
    void SetRun(bool on) override { SetStateFlags(NPC_CHAR_RUNNING, on); }
    void SetPatrolWalk(bool on) override { SetStateFlags(NPC_CHAR_PATROL_WALK, on); }
    // Changes the request alone; GetMoveMode reports the old mode until the next Step.
    void RequestStop() override { requestedMoveMode = NPC_MOVE_STAND; }
    int32_t GetActionState() const override { return actionState; }
    bool IsAnimationLocked() const override { return animationLocked; }
    bool WasDrawnThisFrame() const override { return drawn; }
    int32_t GetVisArea() const override { return visArea; }
    float GetWalkSpeed() const override { return walkSpeed; }
    float GetRunSpeed() const override { return runSpeed; }
    Vec3 GetVelocityDirection() const override { return velocity; }
    // The position is written even when there is no head, so the caller has to go by the return
    // value.
    bool GetHeadPosition(Vec3& out) const override
    {
        out = position + headOffset;
        return hasHead;
    }
    float GetBodyYaw() const override { return yaw; }
    float GetTorsoAngle() const override { return torso; }
    float GetPitch() const override { return pitch; }
    void SetBodyAngles(float y, float t, float p) override
    {
        yaw = y;
        torso = t;
        pitch = p;
    }
    // -1 stands for no animation, which leaves index 0 usable as a real one.
    bool IsCustomAnimPlaying() const override { return customAnimation != -1; }
    int32_t GetCustomAnimId() const override { return customAnimation; }
    bool StartCustomAnim(int32_t index, float, int32_t) override
    {
        customAnimation = index;
        return true;
    }
    // Also drops the movement request, so a caller that wants the character to move on must
    // request a mode again afterwards. StartCustomAnim leaves the request as it was.
    void StopCustomAnim() override
    {
        customAnimation = -1;
        requestedMoveMode = NPC_MOVE_STAND;
    }
    // This and the animation calls up to PlayLookAround report success without changing a field,
    // so they leave no trace in the character's state.
    bool PlayAnimation(const char*, int32_t) override { return true; }
    bool PlayIdleAnimation(int32_t) override { return true; }
    bool PlayPanicAnim() override { return true; }
    bool SetLunge(int32_t) override { return true; }
    bool PlayStopMoveGesture(int32_t) override { return true; }
    bool PlayHitDefend(int32_t) override { return true; }
    bool PlayLookAround(int32_t) override { return true; }
    bool StartTurnAnim(int32_t) override
    {
        ++turnAnimations;
        return true;
    }
    float GetTurnAnimDuration(int32_t) const override { return turnAnimDuration; }
    bool HasHeldItem() const override { return heldItem; }
    // True only while an equipment item is held that has none of the given bits. One shared bit is
    // enough for false: item flags 2 against flag 3 leave 2.
    bool HeldEquipmentLacks(uint32_t flag) const override { return heldItem && heldEquipment && !(heldItemFlags & flag); }
    bool DropHeldItem(bool) override
    {
        // The object pointer stays behind, but GetHeldItem returns null once this flag is off.
        heldItem = false;
        itemHolder = NPC_ITEM_FREE;
        return true;
    }
    bool HasWeaponInHands() const override { return weaponInHands != -1; }
    // The range test comes first and guards the array index, so -1 or 2 simply means no weapon.
    bool HasSlotWeapon(int32_t slot) const override { return slot >= 0 && slot < 2 && slotWeapon[slot]; }
    // The kind is looked up by the slot the weapon came from, which works because drawing a weapon
    // leaves slotKind untouched.
    int32_t GetWeaponInHandsKind() const override { return weaponInHands == -1 ? 0 : slotKind[weaponInHands]; }
    // A drawn weapon has left its slot, so its slot reports class 0 until it is holstered.
    int32_t GetSlotWeaponClass(int32_t slot) const override { return HasSlotWeapon(slot) ? slotKind[slot] : 0; }
    bool IsWeaponRaised() const override { return raised; }
    // Empty hands cannot raise a weapon; such a request lowers the flag instead.
    void SetWeaponRaised(bool on) override { raised = on && weaponInHands != -1; }
    bool IsWeaponLoaded() const override { return loaded; }
    void SelectWeapon(int32_t slot) override
    {
        // An empty or invalid slot changes nothing, so whatever is in the hands stays there.
        if (!HasSlotWeapon(slot))
            return;
        slotWeapon[slot] = false;
        weaponInHands = slot;
    }
    void HolsterWeapon() override
    {
        // Without this test, empty hands would index slotWeapon with -1.
        if (weaponInHands == -1)
            return;
        slotWeapon[weaponInHands] = true;
        weaponInHands = -1;
        // Keeps the rule of SetWeaponRaised that nothing is raised while the hands are empty.
        raised = false;
    }
    // Takes no time and uses up no magazine: the weapon is loaded at once if magazines is set, and
    // a loaded one stays loaded.
    void StartReload() override { loaded = loaded || magazines; }
    bool HasMagazineForWeapon() const override { return magazines; }
    bool IsFiring() const override { return firing; }
    void EndFiring() override { firing = false; }
    // A pull counts only with a raised weapon in hands. Whether it is loaded is not looked at, and
    // firing stays on until EndFiring.
    void StartFiring() override
    {
        if (weaponInHands != -1 && raised) {
            firing = true;
            ++triggerPulls;
        }
    }
    // The values are copied out even with empty hands; the result tells whether they belong to a
    // weapon in use.
    bool GetWeaponValues(NPCWeaponValues& out) const override
    {
        out = weaponValues;
        return weaponInHands != -1;
    }
    void SetAim(const Vec3& origin, const Vec3& direction) override
    {
        aimOrigin = origin;
        aimDirection = direction;
    }
    float GetStrength() const override { return strength; }
    bool HasHeadBone() const override { return hasHead; }
    void SetHeadFlags(bool, bool fullControl) override { headFullControl = fullControl; }
    bool IsHeadFullControl() const override { return headFullControl; }
    float GetAnimatedHeadYaw() const override { return animatedHeadYaw; }
    void SetHeadRotation(const Quaternion& rotation) override { headRotation = rotation; }
    float GetAnimationTime(int32_t) const override { return animationTime; }
    void* GetHeldItem() const override { return heldItem ? heldItemObject : nullptr; }
    bool PickUpItem(void* item) override
    {
        heldItem = true;
        heldItemObject = item;
        // One holder value serves whichever item is asked about, so after a pick-up GetItemHolder
        // answers "mine" for any pointer.
        itemHolder = NPC_ITEM_MINE;
        return true;
    }
    int32_t GetItemHolder(const void*) const override { return itemHolder; }
    int32_t FindAnimation(const char* name) const override
    {
        // The guard look is found only once a run has given it an index; until then its name falls
        // through to the -1 below.
        if (guardLookAnimation != -1 && std::strcmp(name, "Relaxed_Idle_GuardLook") == 0)
            return guardLookAnimation;
        return std::strcmp(name, "Wave") == 0 ? 3 : -1;
    }
    const char* GetAnimationName(int32_t index) const override { return index == 3 ? "Wave" : nullptr; }
    const char* GetGrenadeTemplate() const override { return grenadeTemplate; }
    bool ThrowGrenade(const char* name, const Vec3& start, const Vec3& velocity, const Vec3& target) override
    {
        // The throw is counted and recorded (start, velocity, target) before the result is known,
        // so a refused throw shows up in these fields too.
        ++throws;
        lastThrow[0] = start;
        lastThrow[1] = velocity;
        lastThrow[2] = target;
        return name && name[0] && grenadeMade;
    }

    // One frame of movement: the requested state is taken, then the
    // character moves along its legs' heading.
    void Step(float dt)
    {
        moveMode = requestedMoveMode;
        // A heading of 0 looks along -z, and a quarter turn (pi/2) looks along -x.
        const Vec3 ahead{-std::sin(yaw + torso), 0.0f, -std::cos(yaw + torso)};
        // Ahead turned a quarter: looking along -z (south), left comes out as +x (east).
        const Vec3 left{-ahead.z, 0.0f, ahead.x};
        const bool running = (flags & NPC_CHAR_RUNNING) && !(flags & NPC_CHAR_RUN_BLOCKED);
        // Running wins over posture. With the default speeds that gives 20 running, 5 walking in
        // posture 2 and 10 otherwise.
        const float speed = running ? runSpeed : posture == 2 ? walkSpeed * 0.5f : walkSpeed;
        Vec3 direction{0.0f, 0.0f, 0.0f};
        switch (moveMode) {
        case NPC_MOVE_FORWARD:
            direction = ahead;
            break;
        case NPC_MOVE_BACKWARD:
            direction = -ahead;
            break;
        case NPC_MOVE_STRAFE_LEFT:
            direction = left;
            break;
        case NPC_MOVE_STRAFE_RIGHT:
            direction = -left;
            break;
        // Standing and any mode not listed keep the zero direction, so the velocity falls to zero
        // in the same Step.
        default:
            break;
        }
        velocity = direction * speed;
        // At speed 20 and a frame of 1/30 s this adds about 0.67 units.
        position += velocity * dt;
    }

    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 velocity{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;
    float torso = 0.0f;
    float pitch = 0.0f;
    int32_t moveMode = NPC_MOVE_STAND;
    int32_t requestedMoveMode = NPC_MOVE_STAND;
    int32_t posture = 0;
    uint32_t flags = 0;
    int32_t actionState = 0;
    bool animationLocked = false;
    bool drawn = true;
    int32_t visArea = -1;
    float walkSpeed = 10.0f;
    float runSpeed = 20.0f;
    bool hasHead = true;
    Vec3 headOffset{0.0f, 16.0f, 0.0f};
    int32_t customAnimation = -1;
    int32_t turnAnimations = 0;
    float turnAnimDuration = 1.0f;
    bool heldItem = false;
    bool heldEquipment = false;
    uint32_t heldItemFlags = 0;
    int32_t weaponInHands = -1;  // the slot the weapon came from
    // True while the weapon lies in its slot; false when there is none or when it is in the hands.
    bool slotWeapon[2] = {false, false};
    int32_t slotKind[2] = {1, 2};
    bool raised = false;
    bool loaded = true;
    bool magazines = true;  // a magazine waits for the weapon in hands
    bool firing = false;
    int32_t triggerPulls = 0;
    NPCWeaponValues weaponValues;
    Vec3 aimOrigin{0.0f, 0.0f, 0.0f};
    Vec3 aimDirection{0.0f, 0.0f, -1.0f};
    float strength = 0.0f;
    bool headFullControl = false;
    float animatedHeadYaw = 0.0f;
    Quaternion headRotation{0.0f, 0.0f, 0.0f, 1.0f};
    float animationTime = 0.0f;
    int32_t guardLookAnimation = -1;
    void* heldItemObject = nullptr;
    int32_t itemHolder = NPC_ITEM_FREE;  // of every item
    const char* grenadeTemplate = "";
    bool grenadeMade = true;
    int32_t throws = 0;
    Vec3 lastThrow[3] = {};
    // The game's side of the character, where a run gives it one (saved
    // references name a character by its game actor).
    BaseCombatActor* gameActor = nullptr;
    BaseCombatActor* GetActor() const override { return gameActor; }
};

// The player of the runs: ready, where the run puts it.
class ScenarioPlayer : public AIPlayerModel {
public:
    // Update does nothing, so the player stays where the run last wrote its position.
    bool IsReady() const override { return true; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return position; }
    void Update() override {}
    bool IsCamouflaged() const override { return camouflaged; }
    Vec3 position{0.0f, 0.0f, 0.0f};
    bool camouflaged = false;
};

// A "MOVE" action along the path with the move and body codes.
inline NPCAction PathMoveAction(Path* path, uint32_t move, uint32_t body)
{
    NPCAction action;
    action.m_iKind = ACTION_KIND_MOVE;
    action.SetPolicy(POLICY_KIND_MOVE, move);
    // The move type is fixed to following the path; only the move and body codes differ between
    // callers.
    action.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_PATH);
    action.SetPolicy(POLICY_KIND_BODY, body);
    action.SetPath(path);
    return action;
}

}  // namespace Vask
