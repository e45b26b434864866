#pragma once
// The NPC body's view of its character: what it reads of the combat actor
// and what it asks of it. CombatActorCharacter answers for a combat actor of
// the game; tests and the scenario runner give characters of their own.
// Every operation has a body that does nothing and answers "nothing"
// (false, 0, -1 for indices), so a character overrides what it has.
#include "Core/BoundingBox.h"
#include "Core/Math.h"
#include "Game/templates/WeaponClasses.h"

#include <cstdint>

namespace Vask {

class BaseCombatActor;

// Movement states (requested and current).
// Special acts of a character.
constexpr int32_t NPC_SPECIAL_CLIMB = 0;
constexpr int32_t NPC_SPECIAL_VEHICLE = 1;

constexpr int32_t NPC_MOVE_STAND = 1;
constexpr int32_t NPC_MOVE_FORWARD = 2;
constexpr int32_t NPC_MOVE_BACKWARD = 4;
constexpr int32_t NPC_MOVE_STRAFE_LEFT = 8;
constexpr int32_t NPC_MOVE_STRAFE_RIGHT = 16;

// State flags of the character.
constexpr uint32_t NPC_CHAR_RUNNING = 0x1;
constexpr uint32_t NPC_CHAR_RUN_BLOCKED = 0x2;
constexpr uint32_t NPC_CHAR_DRIVEN = 0x4;  // set by the NPC body
constexpr uint32_t NPC_CHAR_CROUCH_WALK = 0x40;
constexpr uint32_t NPC_CHAR_EXCLUDED = 0x20000;
constexpr uint32_t NPC_CHAR_PATROL_WALK = 0x800000;

constexpr int32_t NPC_ACTION_STATE_SMOKING = 8;

// Holders of an item.
constexpr int32_t NPC_ITEM_FREE = 0;
constexpr int32_t NPC_ITEM_MINE = 1;
constexpr int32_t NPC_ITEM_TAKEN = 2;

// The values of the weapon in hands that the fire part reads: its
// template's aim and pause values and its effective range.
struct NPCWeaponValues {
    float aimCoeff = 1.0f;
    float effectiveFireDist = 0.0f;
    float firePauseInterval = 0.0f;
    float firePauseTime = 0.0f;
    float tirednessFactor = 0.0f;
    float tirednessValue = 0.0f;
};

class NPCCharacter {
public:
    virtual ~NPCCharacter() = default;

    virtual BaseCombatActor* GetActor() const { return nullptr; }
    virtual Vec3 GetPosition() const { return Vec3{0.0f, 0.0f, 0.0f}; }
    virtual int32_t GetMoveMode() const { return NPC_MOVE_STAND; }
    virtual int32_t GetRequestedMoveMode() const { return NPC_MOVE_STAND; }
    virtual void SetRequestedMoveMode(int32_t) {}
    virtual int32_t GetPosture() const { return 0; }
    virtual void SetStandType(int32_t) {}
    virtual uint32_t GetStateFlags() const { return 0; }
    virtual void SetStateFlags(uint32_t, bool) {}
    virtual void SetRun(bool) {}
    virtual void SetPatrolWalk(bool) {}
    // Asks a moving character to stop (its stop request flag).
    virtual void RequestStop() {}
    virtual int32_t GetActionState() const { return 0; }
    // A loaded game puts back the state the save kept.
    virtual void SetActionState(int32_t) {}
    virtual bool IsAnimationLocked() const { return false; }
    // The special act the character is in (NPC_SPECIAL_*), -1 for none.
    virtual int32_t GetSpecialAction() const { return -1; }
    virtual bool WasDrawnThisFrame() const { return false; }
    virtual int32_t GetVisArea() const { return -1; }
    virtual float GetWalkSpeed() const { return 0.0f; }
    virtual float GetRunSpeed() const { return 0.0f; }
    virtual Vec3 GetVelocityDirection() const { return Vec3{0.0f, 0.0f, 0.0f}; }
    virtual bool GetHeadPosition(Vec3&) const { return false; }
    // The world box of the character's model; false without one.
    virtual bool GetWorldBounds(BoundingBox&) const { return false; }

    // Heading, torso twist and pitch (radians).
    virtual float GetBodyYaw() const { return 0.0f; }
    virtual float GetTorsoAngle() const { return 0.0f; }
    virtual float GetPitch() const { return 0.0f; }
    virtual void SetBodyAngles(float /*yaw*/, float /*torso*/, float /*pitch*/) {}

    // Animations.
    virtual bool IsCustomAnimPlaying() const { return false; }
    virtual int32_t GetCustomAnimId() const { return -1; }
    virtual bool StartCustomAnim(int32_t, float, int32_t) { return false; }
    virtual void StopCustomAnim() {}
    virtual bool PlayAnimation(const char*, int32_t) { return false; }
    virtual bool PlayIdleAnimation(int32_t) { return false; }
    virtual bool PlayPanicAnim() { return false; }
    virtual bool SetLunge(int32_t) { return false; }
    virtual bool PlayStopMoveGesture(int32_t) { return false; }
    virtual bool PlayHitDefend(int32_t) { return false; }
    virtual bool PlayLookAround(int32_t) { return false; }
    virtual bool StartTurnAnim(int32_t) { return false; }
    virtual float GetTurnAnimDuration(int32_t) const { return 0.0f; }

    // The hand and the weapons.
    virtual bool HasHeldItem() const { return false; }
    // The held item is equipment ('EQ') whose template lacks the flag.
    virtual bool HeldEquipmentLacks(uint32_t) const { return false; }
    virtual bool DropHeldItem(bool) { return false; }
    virtual bool HasWeaponInHands() const { return false; }
    // Weapon slot 0 (long weapon) or 1 (pistol) holds a weapon.
    virtual bool HasSlotWeapon(int32_t) const { return false; }
    virtual int32_t GetWeaponInHandsKind() const { return 0; }
    // The class of the weapon in slot 0 or 1; 0 for none.
    virtual int32_t GetSlotWeaponClass(int32_t) const { return 0; }
    virtual bool IsWeaponRaised() const { return false; }
    virtual void SetWeaponRaised(bool) {}
    virtual bool IsWeaponLoaded() const { return false; }
    virtual void SelectWeapon(int32_t) {}
    virtual void HolsterWeapon() {}
    virtual void StartReload() {}
    // A magazine for the weapon in hands waits in the pouches: a reload
    // would load it. A character without pouches reloads from nowhere.
    virtual bool HasMagazineForWeapon() const { return true; }
    virtual bool IsFiring() const { return false; }
    virtual void EndFiring() {}
    // Pulls the trigger of the raised weapon in hands.
    virtual void StartFiring() {}
    virtual bool GetWeaponValues(NPCWeaponValues&) const { return false; }
    // The weapon node's position and its forward (third) axis; false
    // without a weapon in hands.
    virtual bool GetWeaponFrame(Vec3& /*position*/, Vec3& /*forward*/) const { return false; }
    // Where shots leave from and the way they go.
    virtual void SetAim(const Vec3& /*origin*/, const Vec3& /*direction*/) {}
    virtual float GetStrength() const { return 0.0f; }

    // The head: whether the template names a head bone, the flags the
    // animation reads (a head bone, a head under full control), the yaw the
    // animation gives the head now, and the rotation written into the bone.
    virtual bool HasHeadBone() const { return false; }
    virtual void SetHeadFlags(bool /*hasBone*/, bool /*fullControl*/) {}
    virtual bool IsHeadFullControl() const { return false; }
    virtual float GetAnimatedHeadYaw() const { return 0.0f; }
    virtual void SetHeadRotation(const Quaternion&) {}
    // Whether the animation controller has the layer, and its time (seconds).
    virtual bool HasAnimationLayer(int32_t /*layer*/) const { return false; }
    virtual float GetAnimationTime(int32_t /*layer*/) const { return 0.0f; }
    virtual int32_t FindAnimation(const char*) const { return -1; }
    // Seconds of the character's animation of that index; 0 for none.
    virtual float GetAnimationLength(int32_t /*index*/) const { return 0.0f; }

    // Items: the held one and the game's item operations. Items are the
    // game's entities, passed by address.
    virtual void* GetHeldItem() const { return nullptr; }
    virtual bool PickUpItem(void* /*item*/) { return false; }
    // Who has the item: free, this character, or another owner (or it is
    // attached to another node).
    virtual int32_t GetItemHolder(const void* /*item*/) const { return NPC_ITEM_TAKEN; }
    // The name of the character's animation of that index; null for none.
    virtual const char* GetAnimationName(int32_t /*index*/) const { return nullptr; }
    // The grenade the character throws: its template name (empty for none).
    virtual const char* GetGrenadeTemplate() const { return ""; }
    // Creates the grenade at the start point and throws it; false when the
    // item could not be created or the character cannot start a throw now
    // (nothing is thrown).
    virtual bool ThrowGrenade(const char* /*templateName*/, const Vec3& /*start*/, const Vec3& /*velocity*/,
                              const Vec3& /*target*/)
    {
        return false;
    }
};

// Switches off a patrol walk, else a run; true when one was on (the caller
// then waits for a later frame).
inline bool SwitchOffGait(NPCCharacter& character)
{
    const uint32_t flags = character.GetStateFlags();
    if (flags & NPC_CHAR_PATROL_WALK) {
        character.SetPatrolWalk(false);
        return true;
    }
    if (flags & NPC_CHAR_RUNNING) {
        character.SetRun(false);
        return true;
    }
    return false;
}

// A door as the body's door check sees it.
constexpr int32_t NPC_DOOR_OPEN = 0;
constexpr int32_t NPC_DOOR_CLOSED = 1;
constexpr int32_t NPC_DOOR_OPENING = 2;
constexpr int32_t NPC_DOOR_CLOSING = 3;
constexpr int32_t NPC_DOOR_STATE_4 = 4;
constexpr uint32_t NPC_DOOR_LOCKED = 0x8;

struct NPCDoor {
    void* door = nullptr;
    BoundingBox box{};
    Vec3 centre{0.0f, 0.0f, 0.0f};
    Vec3 planeNormal{0.0f, 0.0f, 1.0f};  // the door's plane passes through the centre
    int32_t state = NPC_DOOR_OPEN;
    int32_t state4Value = 0;
    uint32_t flags = 0;
};

// The doors of the level around an NPC, and which of them other NPCs have
// claimed. The level's doors answer through it once they exist; until then
// there are none.
class NPCDoorQuery {
public:
    virtual ~NPCDoorQuery() = default;
    // The doors in the box, at most max, none of them the excluded
    // character's own.
    virtual int32_t DoorsInBox(const BoundingBox&, const NPCCharacter*, NPCDoor*, int32_t) { return 0; }
    virtual bool IsDoorClaimed(const void*) const { return false; }
    // Opens a shut door this query found, for the character; true when it
    // starts to open.
    virtual bool OpenDoor(void*, const NPCCharacter*) { return false; }
};

}  // namespace Vask
