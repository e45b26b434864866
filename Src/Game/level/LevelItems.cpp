// The level's items on their lists, and the ones it keeps an eye on: the
// magazines dropped, the charges armed, the things put down and in flight,
// and the ones destroyed in this update.
#include "Game/level/LevelItems.h"

#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "World/World.h"
#include "World/WorldQuery.h"

#include <algorithm>

namespace Vask {

namespace {

// The AI's kind code of an object it watches; 0 for other objects.
int32_t WatchedKind(const BaseEntity* object)
{
    if (ClassFamily(object->GetClassId()) != FAMILY_WEAPON)
        return 0;
    switch (static_cast<const BaseCombatWeapon*>(object)->GetWeaponClass()) {
    case WEAPON_GRENADE:
        return AI_OBJECT_GRENADE;
    case WEAPON_SMOKE_GRENADE:
        return AI_OBJECT_SMOKE_GRENADE;
    case WEAPON_KNIFE:
        return AI_OBJECT_KNIFE;
    default:
        return 0;
    }
}

// A thrown thing is in flight while it moves this fast; a step shorter
// than the least is not looked along.
constexpr float FLYING_LEAST_SPEED = 10.0f;
constexpr float FLYING_LEAST_STEP = 0.001f;

// Where a thing in flight is: its body's place (its node follows only
// after the frame's physics).
Vec3 FlyingPosition(BaseItem* item)
{
    return item->HasPhysics() ? item->GetPhysics().m_Body.GetPosition() : item->GetModelNode().GetWorldPosition();
}

}  // namespace

BaseItem* LevelItems::FindItemByUID(uint32_t uniqueId) const
{
    if (uniqueId == 0)
        return nullptr;
    for (BaseItem* item : m_aWeapons)
        if (item->GetUniqueId() == uniqueId)
            return item;
    for (BaseItem* item : m_aItems)
        if (item->GetUniqueId() == uniqueId)
            return item;
    return nullptr;
}

void LevelItems::AddDroppedMagazine(WeaponMagazine* magazine)
{
    if (magazine && std::find(m_aDroppedMagazines.begin(), m_aDroppedMagazines.end(), magazine) ==
                        m_aDroppedMagazines.end())
        m_aDroppedMagazines.push_back(magazine);
}

void LevelItems::ForgetDroppedMagazine(WeaponMagazine* magazine)
{
    std::erase(m_aDroppedMagazines, magazine);
}

void LevelItems::AddArmedCharge(BaseCombatWeapon* charge)
{
    if (charge && std::find(m_aArmedCharges.begin(), m_aArmedCharges.end(), charge) == m_aArmedCharges.end())
        m_aArmedCharges.push_back(charge);
}

void LevelItems::DisarmCharge(BaseCombatWeapon* charge)
{
    if (!charge)
        return;
    charge->m_dwFlags &= ~WEAPON_ARMED;
    charge->m_fFuseTimer = 0.0f;
    charge->TellChargeRemoved();
    std::erase(m_aArmedCharges, charge);
    if (const int32_t kind = WatchedKind(charge); kind && m_level.GetAIManager())
        m_level.GetAIManager()->OnObjectGone(charge, kind);
}

bool LevelItems::DropCarriedObject(BaseEntity* actor, float value)
{
    if (!actor || !IsLiveEntity(actor) || actor->GetClassId() != ACTOR_CLASS_COMBAT)
        return false;
    auto* carrier = static_cast<BaseCombatActor*>(actor);
    BaseEntity* held = carrier->GetHandsItem();
    if (!held || !IsLiveEntity(held))
        return false;
    auto* item = static_cast<BaseItem*>(held);
    ModelNode& node = item->GetModelNode();
    const Vec3 at = node.GetParentModelNode() ? node.GetWorldPosition() : carrier->GetModelNode().GetWorldPosition();
    const Quaternion none{0.0f, 0.0f, 0.0f, 1.0f};
    carrier->ReleaseHandsItem(nullptr, &at, &none);
    m_aLooseObjects.push_back(LooseObject{item, value});
    return true;
}

void LevelItems::AddFlyingItem(BaseItem* item)
{
    if (!item || !item->IsInWorld())
        return;
    const Vec3 at = FlyingPosition(item);
    for (FlyingItem& flying : m_aFlyingItems)
        if (flying.item == item) {
            flying.last = at;
            return;
        }
    m_aFlyingItems.push_back(FlyingItem{item, at});
}

void LevelItems::UpdateFlyingItems()
{
    World* world = m_level.GetWorld();
    WorldQuery* query = world ? world->GetWorldQuery() : nullptr;
    for (size_t i = 0; i < m_aFlyingItems.size();) {
        FlyingItem& flying = m_aFlyingItems[i];
        BaseItem* item = flying.item;
        const bool inFlight = item->IsInWorld() && !item->GetOwner() && query;
        const Vec3 at = inFlight ? FlyingPosition(item) : flying.last;
        Vec3 way = at - flying.last;
        const float length = way.Length();
        BaseActor* struck = nullptr;
        Vec3 point = at;
        if (inFlight && length > FLYING_LEAST_STEP) {
            way = way * (1.0f / length);
            // The thrower is out of the test: the thing leaves his hand.
            Node* thrower = item->GetFilterNode();
            const uint32_t throwerMask = thrower ? thrower->m_dwCategoryMask : 0;
            if (thrower)
                thrower->SetCollisionMask(0);
            Vec3 normal{0.0f, 1.0f, 0.0f};
            WorldRayHit hit;
            hit.normal = &normal;
            if (query->RayTest(&flying.last, &way, length, QUERY_MASK_ACTORS, &hit) && hit.node) {
                struck = dynamic_cast<BaseActor*>(m_level.FindEntityByNode(hit.node));
                point = hit.position;
            }
            if (thrower)
                thrower->SetCollisionMask(throwerMask);
        }
        flying.last = at;
        const bool slowed = item->GetPhysicsVelocity().Length() < FLYING_LEAST_SPEED;
        if (struck || !inFlight || slowed) {
            // One strike a throw: the thing's flight ends here.
            m_aFlyingItems.erase(m_aFlyingItems.begin() + static_cast<std::ptrdiff_t>(i));
            if (struck)
                StrikeWithFlyingItem(item, struck, point, way);
            continue;
        }
        ++i;
    }
}

void LevelItems::StrikeWithFlyingItem(BaseItem* item, BaseActor* actor, const Vec3& point, const Vec3& direction)
{
    const uint32_t part = g_ActorCombatLink->GetBodyPart(actor, point);
    const int32_t family = ClassFamily(item->GetClassId());
    if (family == FAMILY_WEAPON) {
        auto* weapon = static_cast<BaseCombatWeapon*>(item);
        // A knife wounds where it goes in, and falls.
        if (weapon->GetWeaponClass() == WEAPON_KNIFE) {
            actor->ReceiveHit(part, HIT_THROWN_KNIFE, 0.0f, 0.0f, &direction, &point,
                              weapon->m_bThrownByPlayer ? HIT_BY_PLAYER : 0);
            const Vec3 still{0.0f, 0.0f, 0.0f};
            weapon->GetPhysics().m_Body.SetLinearVel(still);
        }
        if (m_level.GetAIManager())
            m_level.GetAIManager()->OnStruckByWeapon(actor, weapon);
        return;
    }
    if (family != FAMILY_EQUIPMENT || (actor->GetStateFlags() & ACTOR_DOWN))
        return;
    // A thing thrown at the head knocks him out; anywhere else he only
    // feels it.
    if (part == TAG_HEAD) {
        actor->ReceiveHit(part, HIT_KNOCK_OUT, 0.0f, 0.0f, &direction, &point,
                          static_cast<Equipment*>(item)->m_bThrownByPlayer ? HIT_BY_PLAYER : 0);
        if (actor->GetStateFlags() & ACTOR_DOWN)
            return;
    }
    if (m_level.GetAIManager())
        m_level.GetAIManager()->OnStruckByItem(actor, item);
}

void LevelItems::DestroyItem(BaseItem* item)
{
    if (!item || std::find(m_aDestroyed.begin(), m_aDestroyed.end(), item) != m_aDestroyed.end())
        return;
    // A watched object that goes is reported once with its kind; any other
    // item without one, so that no NPC keeps it in mind once it is freed
    // (a thrown thing that struck him, say).
    const bool armed = ClassFamily(item->GetClassId()) == FAMILY_WEAPON &&
                       (static_cast<BaseCombatWeapon*>(item)->IsArmed() ||
                        (static_cast<BaseCombatWeapon*>(item)->m_dwState & 0x2));
    const int32_t kind = WatchedKind(item);
    if (m_level.GetAIManager())
        m_level.GetAIManager()->OnObjectGone(item, kind && armed ? kind : 0);
    ForgetItem(item);
    m_level.RemoveObject(item);
    item->TakeOutOfWorld();
    m_aDestroyed.push_back(item);
}

void LevelItems::ReleaseDestroyed()
{
    std::vector<BaseItem*> destroyed;
    destroyed.swap(m_aDestroyed);
    for (BaseItem* item : destroyed)
        item->Release();
}

void LevelItems::ForgetItem(BaseItem* item)
{
    std::erase(m_aWeapons, item);
    std::erase(m_aItems, item);
    std::erase(m_aDroppedMagazines, static_cast<WeaponMagazine*>(item));
    std::erase(m_aArmedCharges, static_cast<BaseCombatWeapon*>(item));
    std::erase_if(m_aLooseObjects, [item](const LooseObject& loose) { return loose.item == item; });
    std::erase_if(m_aFlyingItems, [item](const FlyingItem& flying) { return flying.item == item; });
}

void LevelItems::KeepRoom(size_t items, size_t flying)
{
    m_aItems.reserve(m_aItems.size() + items);
    m_aFlyingItems.reserve(flying);
}

void LevelItems::Clear()
{
    m_aWeapons.clear();
    m_aItems.clear();
    m_aDroppedMagazines.clear();
    m_aArmedCharges.clear();
    m_aFlyingItems.clear();
}

}  // namespace Vask
