#pragma once
// The level's items: the weapons and the other items on its lists, and what
// it keeps an eye on among them: the magazines dropped, the charges armed,
// the things carried and put down, the things thrown and still in flight,
// and the items destroyed in this update, released at its end.
#include "Core/Math.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vask {

class BaseActor;
class BaseCombatWeapon;
class BaseEntity;
class BaseItem;
class Level;
class WeaponMagazine;

class LevelItems {
public:
    explicit LevelItems(Level& level) : m_level(level) {}
    LevelItems(const LevelItems&) = delete;
    LevelItems& operator=(const LevelItems&) = delete;

    // The weapons and the other items, in the order they came.
    std::vector<BaseItem*>& Weapons() { return m_aWeapons; }
    std::vector<BaseItem*>& Items() { return m_aItems; }
    const std::vector<BaseItem*>& Weapons() const { return m_aWeapons; }
    const std::vector<BaseItem*>& Items() const { return m_aItems; }
    int32_t GetWeaponCount() const { return static_cast<int32_t>(m_aWeapons.size()); }
    BaseItem* GetWeapon(int32_t i) const { return m_aWeapons[static_cast<size_t>(i)]; }
    int32_t GetItemCount() const { return static_cast<int32_t>(m_aItems.size()); }
    BaseItem* GetItem(int32_t i) const { return m_aItems[static_cast<size_t>(i)]; }
    // The weapon or item of that unique id; null for none.
    BaseItem* FindItemByUID(uint32_t uniqueId) const;

    // A dropped magazine lies 60 s, then goes.
    void AddDroppedMagazine(WeaponMagazine* magazine);
    // A dropped magazine that was picked up again.
    void ForgetDroppedMagazine(WeaponMagazine* magazine);
    int32_t GetDroppedMagazineCount() const { return static_cast<int32_t>(m_aDroppedMagazines.size()); }
    std::vector<WeaponMagazine*>& DroppedMagazines() { return m_aDroppedMagazines; }
    // Armed charges burn their fuses; a picked-up one is disarmed.
    void AddArmedCharge(BaseCombatWeapon* charge);
    void DisarmCharge(BaseCombatWeapon* charge);
    int32_t GetArmedChargeCount() const { return static_cast<int32_t>(m_aArmedCharges.size()); }
    const std::vector<BaseCombatWeapon*>& GetArmedCharges() const { return m_aArmedCharges; }
    std::vector<BaseCombatWeapon*>& ArmedCharges() { return m_aArmedCharges; }

    // The item the actor holds goes back into the world at its hand (or
    // the actor's node) with no rotation, given the value, and joins the
    // loose objects; false when the actor holds nothing.
    bool DropCarriedObject(BaseEntity* actor, float value);
    struct LooseObject {
        BaseItem* item = nullptr;
        float value = 0.0f;
    };
    const std::vector<LooseObject>& GetLooseObjects() const { return m_aLooseObjects; }

    // A thrown thing in flight (an equipment item, a knife or a grenade):
    // the first actor in its way, other than its thrower, is struck by it
    // (a knife wounds, an equipment item at the head knocks out, and the
    // AI hears of the rest). Its flight ends there, or when it has slowed
    // down, been picked up or left the world.
    void AddFlyingItem(BaseItem* item);
    int32_t GetFlyingItemCount() const { return static_cast<int32_t>(m_aFlyingItems.size()); }
    // Each thrown thing in flight: its way since the last look, against the
    // actors.
    void UpdateFlyingItems();

    // Takes the item off every list and out of the world; it is deleted at
    // the end of the update (or with the level).
    void DestroyItem(BaseItem* item);
    void ReleaseDestroyed();

    // Room for that many more items, and for the things thrown at once,
    // that neither takes any in play.
    void KeepRoom(size_t items, size_t flying);
    // The lists are emptied (the objects are the level's to release).
    void Clear();

private:
    // The item leaves every list.
    void ForgetItem(BaseItem* item);
    void StrikeWithFlyingItem(BaseItem* item, BaseActor* actor, const Vec3& point, const Vec3& direction);

    Level& m_level;
    std::vector<BaseItem*> m_aWeapons;
    std::vector<BaseItem*> m_aItems;
    std::vector<WeaponMagazine*> m_aDroppedMagazines;
    std::vector<LooseObject> m_aLooseObjects;
    std::vector<BaseCombatWeapon*> m_aArmedCharges;
    std::vector<BaseItem*> m_aDestroyed;
    // The thrown things in flight, each with where it stood at the last
    // look.
    struct FlyingItem {
        BaseItem* item;
        Vec3 last;
    };
    std::vector<FlyingItem> m_aFlyingItems;
};

}  // namespace Vask
