#pragma once
// The base of every physical object an actor can pick up, carry, drop or
// throw: weapons, equipment, containers and magazines. An item joins its
// entity to a model node in the world, a rigid body, an owner, a collision
// filter (a node whose contacts the body ignores), script notifications and
// the collision sounds of the surfaces it strikes; it saves the record all
// items share.
//
// The virtual operations continue the entity's slots: 15 AdvanceTimer,
// 16 OnBulletHit, 18 WakeBody, 21 CreateModel, 22 PlaceInWorld,
// 23 TakeOutOfWorld, 24 GetInventoryName, 25 GetFullName, 26 GetWeight,
// 27 GetCapacity, 28 GetPhysicsDesc, 29 GetItemFlag, 31 OnCollision,
// 32 GetContactFlags, 33 SetClass.
#include "Collision/Collision.h"
#include "Game/entity/BaseEntity.h"
#include "Physics/NodeFilter.h"
#include "Physics/PhysicsObject.h"
#include "World/ModelNode.h"

#include <cstdint>

namespace Vask {

struct PhysicsDesc;
struct SurfaceMaterial;

// Item flags.
constexpr uint16_t ITEM_NOTIFY_PICKUP = 0x1;
constexpr uint16_t ITEM_UNAVAILABLE = 0x2;
constexpr uint16_t ITEM_TRANSIENT = 0x4;
constexpr uint16_t ITEM_NOTIFY_BULLET_HIT = 0x8;

// Store flags.
constexpr uint16_t ITEM_STORED_IN_WORLD = 0x1;
constexpr uint16_t ITEM_STORED_PHYSICS = 0x2;
constexpr uint16_t ITEM_STORED_SKIN = 0x4;

// Contact flags of an item's body.
constexpr uint32_t ITEM_CONTACT_FLAGS = 0x2801;

// The surface names of the collision sounds, by surface type.
constexpr int32_t ITEM_SURFACE_NAME_COUNT = 22;
constexpr int32_t ITEM_SURFACE_INVISIBLE = 20;

// What a bullet did to an item.
struct BulletHitInfo {
    Vec3 point{0.0f, 0.0f, 0.0f};
    Vec3 direction{0.0f, 0.0f, 0.0f};
    BaseEntity* shooter = nullptr;
    const void* weaponTemplate = nullptr;
};

class BaseItem : public BaseEntity, public NodeFilter {
public:
    explicit BaseItem(int32_t classId);
    // Out of the world and without its body.
    ~BaseItem() override;

    // ---- entity slots --------------------------------------------------------
    void MarkFilterNode() override;
    // Puts the node back into the world and the body on it, and resolves the
    // filter node and the owner.
    void PostLoad() override;
    // The entity ids, the store and item flags, the node (with the skin) when
    // in the world, the body (with the filter node's save id) when it has
    // one, and the owner's save id.
    void Serialize(RecordArchive& archive) override;
    bool Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate) override;
    void RemoveFromWorld() override;
    void Reset() override;
    // Physics reports: a collision of the body ('CLPH').
    void OnEvent(uint32_t key, intptr_t a, intptr_t b) override;

    // ---- item slots ----------------------------------------------------------
    virtual void AdvanceTimer(float /*dt*/) {}
    // With bullet-hit notification: "OnHitItemBullet" of the "Level" table.
    virtual void OnBulletHit(const BulletHitInfo& hit);
    virtual void WakeBody();
    // Loads the item's model with the skin; false without one.
    virtual bool CreateModel(int32_t skin);
    // Into the world at the position (turned by the rotation when given),
    // with its body moving at the velocity when given.
    virtual void PlaceInWorld(const Vec3& position, const Vec3* velocity, const Quaternion* rotation, uint32_t flags);
    virtual void TakeOutOfWorld();
    virtual const char* GetInventoryName() const { return nullptr; }
    virtual const char* GetFullName() const { return ""; }
    virtual float GetWeight() const { return 0.0f; }
    virtual int32_t GetCapacity() const { return 0; }
    virtual const PhysicsDesc* GetPhysicsDesc() const { return nullptr; }
    virtual bool GetItemFlag() const { return true; }
    // A collision of the body at the impulse (a speed).
    virtual void OnCollision(SurfaceMaterial* /*surface*/, float /*impulse*/) {}
    virtual uint32_t GetContactFlags() const { return 0; }
    // The class in the high half of the class id, the family kept.
    virtual void SetClass(int32_t classNumber);

    // ---- NodeFilter: the filter node's contacts do not count --------------
    bool Accept(Node* node) override { return node != m_pFilterNode; }
    bool TestSweep(Node* node, float radius, const Vec3& start, const Vec3& end, bool* passes) override;

    // ---- operations ----------------------------------------------------------
    // Through the item's level (which takes it off its lists), else Release.
    void Destroy();
    // The body from the description, attached to the node in the world.
    void AttachPhysics(const PhysicsDesc* desc, uint32_t contactFlags);
    void DetachPhysics();
    bool HasPhysics() const { return m_Node.m_apAttachments[0] == &m_Physics; }
    void EnableBody(bool enable);
    void EnableCollisionListener(bool enable, float threshold, bool always, bool keepPoint);
    void SetCollisionFilter(bool enable, Node* node);
    void SetNotifyPickup(bool on) { SetItemFlag(ITEM_NOTIFY_PICKUP, on); }
    void SetAvailable(bool on) { SetItemFlag(ITEM_UNAVAILABLE, !on); }
    void SetTransient(bool on) { SetItemFlag(ITEM_TRANSIENT, on); }
    void SetNotifyBulletHit(bool on) { SetItemFlag(ITEM_NOTIFY_BULLET_HIT, on); }
    uint16_t GetItemFlags() const { return m_wItemFlags; }
    // "OnNotifyPickupItem" of the "Level" table with (unique id, item, actor).
    void NotifyPickup(BaseEntity* actor);
    // The collision sound "<base>_col_<surface>" (else "<base>_col_generic")
    // of the surface at the node, at most every 0.5 s of level time and only
    // within 250 units of the level's player; cache holds the ids found by
    // surface type (0 not looked up, -1 none).
    void PlayCollisionSound(SurfaceMaterial* surface, const char* baseName, int32_t* cache, int32_t channel,
                            float volume);
    // The volume of a collision at the impulse: nothing below 10.
    static float CollisionVolume(float impulse) { return impulse < 10.0f ? -1.0f : (impulse - 10.0f) / 15.0f; }

    BaseEntity* GetOwner() const { return m_pOwner; }
    void SetOwner(BaseEntity* owner) { m_pOwner = owner; }
    Node* GetFilterNode() const { return m_pFilterNode; }
    bool IsInWorld() const { return m_Node.GetWorld() != nullptr; }
    // The item's model was loaded (a pouch item may have none yet).
    bool HasModel() const { return m_bModelLoaded; }
    ModelNode& GetModelNode() { return m_Node; }
    PhysicsObject& GetPhysics() { return m_Physics; }
    // The linear velocity of the item's physics body while it has one (in
    // flight or lying in the world), else zero.
    Vec3 GetPhysicsVelocity() const;
    float GetLastCollisionSound() const { return m_fLastCollisionSound; }

protected:
    void SetItemFlag(uint16_t flag, bool on) { m_wItemFlags = on ? m_wItemFlags | flag : m_wItemFlags & ~flag; }
    // The world of the item's level, or null.
    World* LevelWorld() const;
    // The model file of the item's template; empty without one.
    virtual const char* GetModelName() const { return ""; }
    // The node's category mask in the world's queries.
    virtual uint32_t GetCategoryMask() const { return 0; }

    ModelNode m_Node;
    PhysicsObject m_Physics;
    CollisionBox m_Box;
    CollisionSphere m_Sphere;
    CollisionCapsule m_Capsule;
    uint32_t m_dwContactFlags = 0;
    BaseEntity* m_pOwner = nullptr;
    Node* m_pFilterNode = nullptr;
    uint16_t m_wStoreFlags = 0;
    uint16_t m_wItemFlags = 0;
    float m_fLastCollisionSound = -1.0f;
    int32_t m_iSkin = 0;
    bool m_bModelLoaded = false;

    // Saved references, resolved by PostLoad.
    uint32_t m_dwSavedFilterId = 0;
    uint32_t m_dwSavedOwnerId = 0;
};

// The name of a surface type, or null beyond the 22 names.
const char* GetSurfaceName(int32_t index);

}  // namespace Vask
