#pragma once
// The item classes: weapons ('WP'), equipment ('EQ'), containers ('CT') and
// weapon magazines ('MG'), each made from its family's template by its
// family's object factory. The node of each answers the world's queries
// under its category mask: weapons 0x4, magazines 0x8, containers 0x10,
// equipment 0x20 (a "TE" item 0x1000, a "CM" item with "Obstacle" 0x2000).
#include "Game/items/BaseItem.h"
#include "Game/entity/HudLink.h"
#include "Game/templates/ItemTemplates.h"
#include "Sound/SoundManager.h"

#include <cstdint>
#include <vector>

namespace Vask {

// Weapon flags.
constexpr uint32_t WEAPON_AUTOMATIC = 0x1;
constexpr uint32_t WEAPON_RELOADABLE = 0x2;
constexpr uint32_t WEAPON_FIRES_ON_TRIGGER = 0x4;
constexpr uint32_t WEAPON_TRIGGER_HELD = 0x10;
constexpr uint32_t WEAPON_NEEDS_BOLT = 0x20;
constexpr uint32_t WEAPON_ARMED = 0x80;

// Lock bits: a weapon locked against use (bit 6), a magazine (bit 0).
constexpr uint32_t WEAPON_LOCK = 0x40;
constexpr uint32_t MAGAZINE_LOCK = 0x1;

// Category masks of item nodes.
constexpr uint32_t CATEGORY_WEAPON = 0x4;
constexpr uint32_t CATEGORY_MAGAZINE = 0x8;
constexpr uint32_t CATEGORY_CONTAINER = 0x10;
constexpr uint32_t CATEGORY_EQUIPMENT = 0x20;
constexpr uint32_t CATEGORY_TE = 0x1000;
constexpr uint32_t CATEGORY_OBSTACLE = 0x2000;

// How long a dropped magazine lies in the world.
constexpr float DROPPED_MAGAZINE_LIFETIME = 60.0f;

// The bullet type of loaded rounds.
struct BulletType {
    float passDistance = 0.0f;
    float powerFactor = 1.0f;
};

class BaseCombatWeapon;

// One bullet: who fired it with what, from where and where to.
struct BulletShot {
    BaseEntity* shooter = nullptr;
    BaseCombatWeapon* weapon = nullptr;
    Vec3 origin{0.0f, 0.0f, 0.0f};     // the aim origin
    Vec3 direction{0.0f, 0.0f, -1.0f};  // unit
    Vec3 muzzle{0.0f, 0.0f, 0.0f};
    bool playerShot = false;
};

// The item of a template family, with the template's common settings.
template <class Template>
class TemplatedItem : public BaseItem {
public:
    using BaseItem::BaseItem;

    bool Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate) override
    {
        if (!BaseItem::Setup(level, params, objectTemplate))
            return false;
        m_pTemplate = static_cast<Template*>(objectTemplate);
        if (m_pTemplate)
            m_iClassId = *m_pTemplate->GetClassId();
        return m_pTemplate != nullptr;
    }
    ObjectTemplate* GetTemplate() const override { return m_pTemplate; }
    const Template* GetItemTemplate() const { return m_pTemplate; }
    const char* GetTemplateName() const { return m_pTemplate ? m_pTemplate->GetName() : ""; }
    const char* GetInventoryName() const override { return m_pTemplate ? m_pTemplate->m_sInventoryName.c_str() : nullptr; }
    const char* GetFullName() const override { return m_pTemplate ? m_pTemplate->m_sFullName.c_str() : ""; }
    float GetWeight() const override { return m_pTemplate ? m_pTemplate->m_fWeight : 0.0f; }
    int32_t GetCapacity() const override { return m_pTemplate ? m_pTemplate->m_iCapacity : 0; }
    const PhysicsDesc* GetPhysicsDesc() const override { return m_pTemplate ? &m_pTemplate->m_Physics : nullptr; }
    uint32_t GetContactFlags() const override { return ITEM_CONTACT_FLAGS; }

protected:
    const char* GetModelName() const override { return m_pTemplate ? m_pTemplate->m_sModel.c_str() : ""; }

    Template* m_pTemplate = nullptr;
    int32_t m_aiSoundCache[ITEM_SURFACE_NAME_COUNT] = {};
};

// A weapon; an armed charge is also what the HUD's list of charges shows.
class BaseCombatWeapon final : public TemplatedItem<WeaponTemplate>, public DynamiteCharge {
public:
    explicit BaseCombatWeapon(int32_t classId = FAMILY_WEAPON) : TemplatedItem(classId) {}
    ~BaseCombatWeapon() override;

    bool Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate) override;
    void Update(float dt) override;
    // A fuse burns while the weapon is armed; other classes reset it.
    void AdvanceTimer(float dt) override;
    void OnCollision(SurfaceMaterial* surface, float impulse) override;
    uint32_t GetCategoryMask() const override { return CATEGORY_WEAPON; }

    // Mode 0 the first round when the trigger is pulled, 1 the trigger
    // released (value: the game time), 2 the trigger held (value: dt).
    // False when no round could be fired.
    bool Fire(int32_t mode, float value);
    // The sound of a kind (0 fire ... 6 load): its id, or -1.
    int32_t GetSoundId(int32_t kind) const;
    void PlaySound(int32_t kind);
    void StopSound();
    bool HasActiveEffect() const { return m_bLiveEffect; }
    void StopEffect() { m_bLiveEffect = false; }
    // Where an unheld weapon fires: mode 2 with a point set.
    void SetTarget(int32_t mode) { m_iTargetMode = mode; }
    void SetTargetPoint(const Vec3& point)
    {
        m_vTargetPoint = point;
        m_iTargetMode = 2;
    }
    int32_t GetTargetMode() const { return m_iTargetMode; }
    const Vec3& GetTargetPoint() const { return m_vTargetPoint; }
    // Rounds loaded, at most the clip.
    void SetAmmo(int32_t rounds);
    int32_t GetAmmo() const { return m_iRounds; }
    // Arms an explosive: its fuse starts burning.
    void Arm(bool thrownByPlayer);
    bool IsArmed() const { return (m_dwFlags & WEAPON_ARMED) != 0; }
    bool HasExploded() const { return m_bExploded; }
    // Sets it off now (a bullet on a mine, a fuse burnt down).
    void Detonate();
    // The HUD's listener hears 0xAE000002: the charge is off its list
    // (disarmed or gone).
    void TellChargeRemoved();

    // ---- DynamiteCharge: the charge on the HUD ----------------------------
    float GetLevelTime() override;
    // The fuse's length: the charge's own, else its template's.
    float GetCountdown() override;
    // The level time the charge was armed at.
    float GetArmTime() override { return m_fArmTime; }
    void SetEventListener(EventListener* listener) override { m_pChargeListener = listener; }

    // The weapon's own state that its template does not give (the rounds,
    // the doses, the bolt to work, a set-up charge's fuse, a trap, who laid
    // or threw it): the record that follows the item's own in a save. A
    // save without it keeps what Setup gave.
    void SerializeWeaponState(RecordArchive& archive);

    // The class of the class id (a template's, or the one SetClass gave).
    int32_t GetWeaponClass() const { return static_cast<int32_t>(static_cast<uint32_t>(m_iClassId) >> 16); }
    const BulletType* GetBulletType() const { return m_bHasBulletType ? &m_BulletType : nullptr; }
    void SetBulletType(const BulletType& type)
    {
        m_BulletType = type;
        m_bHasBulletType = true;
    }

    uint32_t m_dwFlags = 0;
    uint32_t m_dwLock = 0;
    float m_fTriggerReleaseTime = -1000.0f;
    int32_t m_iDoses = 0;
    bool m_bThrownByPlayer = false;
    // Where a thrown grenade left the thrower's hand (the AI reckons from
    // there who is in danger of it).
    bool m_bHasThrowPosition = false;
    Vec3 m_vThrowPosition{0.0f, 0.0f, 0.0f};
    bool m_bTrap = false;
    float m_fThrowStrength = 0.0f;
    float m_fFuseTimer = 0.0f;
    // A fuse of its own (a set-up charge's), else below 0: the template's.
    float m_fFuseTime = -1.0f;
    // Laid by the player (a mine or a charge).
    bool m_bPlacedByPlayer = false;
    uint8_t m_byAIFlags = 0;
    uint32_t m_dwState = 0;  // 0x2 in flight

private:
    // One round: its sound, its noise and its bullet.
    void FireRound();

    int32_t m_iRounds = 0;
    float m_fAutoTimer = 0.0f;
    int32_t m_iTargetMode = 0;
    Vec3 m_vTargetPoint{0.0f, 0.0f, 0.0f};
    BulletType m_BulletType;
    bool m_bHasBulletType = false;
    SoundHandle m_hSound = SOUND_NO_EFFECT;
    bool m_bLiveEffect = false;
    bool m_bExploded = false;
    float m_fArmTime = 0.0f;
    EventListener* m_pChargeListener = nullptr;
};

// A weapon of this class (WEAPON_RIFLE, ...); false for another item or none.
inline bool IsWeaponOfClass(const BaseItem* item, int32_t weaponClass)
{
    return item && ClassFamily(item->GetClassId()) == FAMILY_WEAPON &&
           static_cast<const BaseCombatWeapon*>(item)->GetWeaponClass() == weaponClass;
}

class Equipment final : public TemplatedItem<EquipmentTemplate> {
public:
    explicit Equipment(int32_t classId = FAMILY_EQUIPMENT) : TemplatedItem(classId) {}

    // Equipment is made in the room a level keeps for the clothes its frames
    // can leave lying, while it has a block free, else on the heap; a block
    // comes back to the room while the room is short of what was kept.
    static void* operator new(size_t size);
    static void operator delete(void* block) noexcept;
    // Room kept for that many items, made now; the room given back.
    static void KeepRoom(int32_t count);
    static void ReleaseRoom();

    bool Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate) override;
    void OnCollision(SurfaceMaterial* surface, float impulse) override;
    uint32_t GetCategoryMask() const override;
    // Gives a clothing item the next wear-form id (once), from the counter
    // that gives the actors their serials, which are their wear-form ids,
    // and tells the AI of the form (RegisterWearForm); the id.
    int32_t RegisterWearForm(const char* formName);
    int32_t GetWearFormId() const { return m_iWearFormId; }
    // The impulse report of the world ('PHIP').
    void OnImpulse() { WakeBody(); }

    // A strike heard by the AI (a thrown stone's, once).
    void OnStrike(const Vec3& position);

    uint8_t m_byTakeable = 1;
    bool m_bUnpickable = false;
    bool m_bHeld = false;
    // Thrown and not yet struck anything; by the player; how hard.
    bool m_bThrown = false;
    bool m_bThrownByPlayer = false;
    float m_fThrowStrength = 0.0f;
    // Clothes left by an actor: the meshes it wore, its skin (-1 its
    // template's model), its type and nation word and its wear form id.
    uint32_t m_dwWearMeshMask = 0xFFFFFFFFu;
    int32_t m_iWearSkin = -1;
    int32_t m_iWearKind = -1;
    int32_t m_iWearerForm = 0;

private:
    int32_t m_iWearFormId = -1;  // -1: none given yet
};

class BaseItemContainer final : public TemplatedItem<ContainerTemplate> {
public:
    explicit BaseItemContainer(int32_t classId = FAMILY_CONTAINER) : TemplatedItem(classId) {}
    ~BaseItemContainer() override;

    uint32_t GetCategoryMask() const override { return CATEGORY_CONTAINER; }
    // Takes the item out of the world into the container; false when it
    // does not fit the capacity left or is there already.
    bool AddItem(BaseItem* item);
    // The item at the index, taken out (its owner cleared); null outside.
    BaseItem* RemoveItemAt(int32_t index);
    int32_t FindItem(const BaseItem* item) const;
    // An item inside that goes leaves the list (nothing of it is touched).
    void ForgetItem(const BaseItem* item);
    int32_t GetUsedCapacity() const;
    // A pack weighs itself and what it holds, as the equipment screen
    // weighs it before the mission.
    float GetWeight() const override;
    int32_t GetItemCount() const { return static_cast<int32_t>(m_aItems.size()); }
    BaseItem* GetItem(int32_t index) const
    {
        return index >= 0 && index < GetItemCount() ? m_aItems[static_cast<size_t>(index)] : nullptr;
    }

    // What it holds, in its order, by the items' save ids: the record that
    // follows the container's own in a save. The load fills the list once
    // every object exists.
    void SerializeContents(RecordArchive& archive);
    void PostLoad() override;
    // False when the save had no record of the contents (an older save).
    bool HadSavedContents() const { return m_bContentsRead; }
    // An item the save left in the container's keeping: taken in after the
    // rest, whatever room is left (it was inside when the game was saved).
    void TakeBackSavedItem(BaseItem* item);

private:
    std::vector<BaseItem*> m_aItems;
    std::vector<uint32_t> m_aSavedItemIds;
    bool m_bContentsRead = false;
};

class WeaponMagazine final : public TemplatedItem<MagazineTemplate> {
public:
    explicit WeaponMagazine(int32_t classId = FAMILY_WEAPON_MAGAZINE) : TemplatedItem(classId) {}

    bool Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate) override;
    // A dropped magazine counts down its lifetime and goes at its end.
    void Update(float dt) override;
    uint32_t GetCategoryMask() const override { return CATEGORY_MAGAZINE; }
    void OnCollision(SurfaceMaterial* surface, float impulse) override;

    // Drops it: it lies for DROPPED_MAGAZINE_LIFETIME seconds.
    void MarkDropped();
    int32_t GetKind() const { return m_pTemplate ? m_pTemplate->m_iKind : 0; }
    int32_t GetCapacity() const override { return m_pTemplate ? m_pTemplate->m_iClipSize : 0; }
    BulletType GetBulletType() const;

    // The rounds left and the empty flag: the record that follows the
    // item's own in a save. A save without it keeps the full clip.
    void SerializeMagazineState(RecordArchive& archive);

    uint16_t m_wRounds = 0;
    bool m_bDropped = false;
    bool m_bEmpty = false;
    uint32_t m_dwLock = 0;
    float m_fLifetime = DROPPED_MAGAZINE_LIFETIME;
};

// The object factories' creators of the four families: an object of the
// class id (restored from a save with it), or null for a class the family
// does not have.
BaseEntity* CreateWeaponObject(int32_t classId);
BaseEntity* CreateEquipmentObject(int32_t classId);
BaseEntity* CreateContainerObject(int32_t classId);
BaseEntity* CreateMagazineObject(int32_t classId);

// The wear-form id last given to an actor or a clothing item.
int32_t GetLastWearFormId();

// The item (container) that lives at the address; null when none does.
BaseItem* FindLiveItem(const void* pointer);
BaseItemContainer* FindLiveContainer(const void* pointer);

// The module "BaseItemContainer" with the "ItemPack" table.
class ScriptModule;
ScriptModule* GetItemPackScriptModule();

}  // namespace Vask
