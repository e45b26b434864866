// Items carried in the hands: equipment of class 'CM' (a crate, a
// suitcase) picked up and put down with its own animations, hanging at the
// pistol's point while it is held.
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/LevelServices.h"
#include "Game/items/Items.h"
#include "Game/templates/ItemTemplates.h"
#include "Physics/Ragdoll.h"
#include "World/World.h"
#include "World/WorldQuery.h"

#include <string>

namespace Vask {

namespace {

constexpr int32_t HANDS_ITEM_CLASS = 0x434D4551;  // 'CM' equipment
constexpr uint32_t HANDS_STATE_MARKS = ACTOR_INPUT_LOCKED | ACTOR_BUSY;
// These marks stand while the pickup event plays and are cleared by FinishHandsPickup. The input
// lock is not among them, because it is set only when the queue has taken its ACTION_INPUT_LOCK
// entry.
constexpr uint32_t HANDS_EVENT_MARKS = ACTOR_BUSY | ACTOR_IN_ACTION;
constexpr float HANDS_DROP_SPEED = 20.0f;
constexpr float HANDS_HEIGHT = 6.0f;
// In the actor's space, and multiplied by HANDS_DROP_SPEED on release: -0.2 * 20 gives a speed of
// 4 backwards.
constexpr Vec3 HANDS_DROP_BEHIND{0.0f, 0.0f, -0.2f};
// What lies around a hands item picked up is woken: at most this many
// objects of these categories in its bounds grown by half.
constexpr int32_t WAKE_MOST = 32;
constexpr int32_t WAKE_CATEGORIES = 12534;
constexpr float WAKE_REACH = 1.5f;

Equipment* AsHandsItem(BaseItem* item)
{
    return item && item->GetClassId() == HANDS_ITEM_CLASS ? static_cast<Equipment*>(item) : nullptr;
}

// The cast assumes an item of equipment, so callers narrow the item down by class or family first.
const EquipmentTemplate* HandsItemTemplate(const BaseEntity* item)
{
    return item ? static_cast<const EquipmentTemplate*>(item->GetTemplate()) : nullptr;
}

}  // namespace

// Items lying this high above the actor's feet are taken from a table.
constexpr float PICKUP_TABLE_HEIGHT = 6.0f;

// Sorts the item by kind: hands items and weapons go to their own methods, while other carried
// things play a pickup event here. On that last path the item is merely remembered in
// m_pPickupItem, and FinishItemPickup moves it later.
bool BaseCombatActor::PickupItem(BaseItem* item, bool fromHands)
{
    if (!item)
        return false;
    const EquipmentTemplate* hands = HandsItemTemplate(AsHandsItem(item));
    if (fromHands || (hands && !hands->m_sPickupAnim.IsEmpty()))
        return PickupHandsItem(item);
    const int32_t family = ClassFamily(item->GetClassId());
    if (family == FAMILY_WEAPON)
        return PickupWeapon(static_cast<BaseCombatWeapon*>(item));
    // Items of other families yield true although nothing is picked up.
    if (family != FAMILY_EQUIPMENT && family != FAMILY_CONTAINER && family != FAMILY_WEAPON_MAGAZINE)
        return true;
    // An item at height 10 beside an actor at height 3 lies 7 above it and is taken with the table
    // event; at height 8 the difference is 5 and the ground event is used.
    const bool table = item->GetModelNode().GetWorldPosition().y - m_ModelNode.m_vPosition.y >= PICKUP_TABLE_HEIGHT;
    const uint8_t event =
        m_pTemplate->GetAnimationId(table ? ANIM_EVENT_PICKUP_ITEM_TABLE : ANIM_EVENT_PICKUP_ITEM_GROUND);
    // SendEvent stands last so that the animation starts only once the other conditions hold. One
    // pickup runs at a time, and an event lock is tolerated only while the body is locked.
    if (event == ACTOR_INDEX_NONE || m_pPickupItem ||
        (m_Animator.GetEventLock() != -1 && !(m_dwStateFlags & ACTOR_BODY_LOCKED)) ||
        !m_Animator.SendEvent(event, true, false, 0, true))
        return false;
    // A dropped magazine picked up stays.
    if (family == FAMILY_WEAPON_MAGAZINE && static_cast<WeaponMagazine*>(item)->m_bDropped) {
        static_cast<WeaponMagazine*>(item)->m_bDropped = false;
        Services().ForgetDroppedMagazine(static_cast<WeaponMagazine*>(item));
    }
    m_dwActionFlags |= ACTION_FLAG_ITEM_PICKUP;
    m_dwStateFlags |= HANDS_STATE_MARKS;
    m_pPickupItem = item;
    QueueAction(ACTION_INPUT_LOCK, 1, 0);
    return true;
}

// Second half of PickupItem. The marks and the remembered item are cleared before any test, so an
// actor that went down meanwhile does not stay busy, and the item is left where it is.
void BaseCombatActor::FinishItemPickup()
{
    BaseItem* item = m_pPickupItem;
    m_dwStateFlags &= ~ACTOR_BUSY;
    m_dwActionFlags &= ~ACTION_FLAG_ITEM_PICKUP;
    m_pPickupItem = nullptr;
    if (!item || (m_dwStateFlags & ACTOR_DOWN))
        return;
    bool taken = false;
    if (ClassFamily(item->GetClassId()) == FAMILY_CONTAINER) {
        // A container becomes the backpack, and only when the actor has none.
        taken = !m_pBackPack && PutBackPack(static_cast<BaseItemContainer*>(item));
    } else if (const int32_t pouch = m_Inventory.FindFreeItemSlot(); pouch >= 0) {
        // A free pouch comes first and the backpack second. With room in neither, the item stays
        // untouched and no pickup is reported.
        if (item->IsInWorld())
            item->TakeOutOfWorld();
        item->SetOwner(this);
        taken = m_Inventory.SetItemSlot(pouch, item);
    } else if (m_pBackPack) {
        taken = m_pBackPack->AddItem(item);
    }
    if (taken && (item->GetItemFlags() & ITEM_NOTIFY_PICKUP))
        item->NotifyPickup(this);
}

bool BaseCombatActor::PickupHandsItem(BaseItem* item)
{
    // Clears the marks that the holstering branch below sets, so a repeated call does not find the
    // actor still busy from its own first attempt.
    m_dwStateFlags &= ~(ACTOR_INPUT_LOCKED | ACTOR_BUSY);
    Equipment* equipment = AsHandsItem(item);
    const EquipmentTemplate* t = HandsItemTemplate(equipment);
    if (!equipment || !t || equipment->m_bUnpickable || m_pHandsItem || (m_dwStateFlags2 & ACTOR2_POSTURE_CHANGE) ||
        m_Animator.GetEventLock() != -1)
        return false;
    const AnimationStateMachine* machine = m_Animator.GetDefinition();
    // The event name is built from the template: a pickup animation named Case looks for
    // Pickup_Case. A missing machine or event ends in a refusal before posture or weapon is
    // touched.
    const int32_t event = machine ? machine->FindEvent(("Pickup_" + std::string(t->m_sPickupAnim.c_str())).c_str()) : -1;
    if (t->m_sPickupAnim.IsEmpty() || event < 0)
        return false;
    // The actor stands up unless the item's flags permit its posture: sneaking and crouching need
    // EQUIPMENT_CAN_SNEAK, lying needs EQUIPMENT_CAN_LAY.
    if (((m_iPosture == POSTURE_SNEAK || m_iPosture == POSTURE_CROUCH) && !(t->m_dwFlags & EQUIPMENT_CAN_SNEAK)) ||
        (m_iPosture == POSTURE_PRONE && !(t->m_dwFlags & EQUIPMENT_CAN_LAY)))
        SetStandType(POSTURE_STAND);
    // The hands must be empty first. The pickup is queued behind the holstering, and true here
    // means under way, not picked up.
    if (m_pWeaponInHands) {
        HolsterWeapon();
        QueueAction(ACTION_PICKUP_ITEM, reinterpret_cast<intptr_t>(item), 1);
        m_dwStateFlags |= HANDS_STATE_MARKS;
        return true;
    }
    if (!m_Animator.SendEvent(event, true, false, 0, true))
        return false;
    if (QueueAction(ACTION_INPUT_LOCK, 1, 0))
        m_dwStateFlags |= ACTOR_INPUT_LOCKED;
    if (!(t->m_dwFlags & EQUIPMENT_PICKUP_CAN_RUN))
        Movement().SetRun(false);
    // From here until FinishHandsPickup the item is claimed but not yet attached. m_bHeld covers
    // just this span; it is cleared when the item reaches the hand.
    m_pHandsItem = equipment;
    equipment->SetOwner(nullptr);
    equipment->m_bHeld = true;
    m_dwActionFlags |= ACTION_FLAG_HANDS_ITEM_HIDDEN;
    m_dwStateFlags |= HANDS_EVENT_MARKS;
    return true;
}

// Closes both the pickup and the animated putting down, which share one event.
// ACTION_FLAG_HANDS_DROP_PENDING tells which it was: set, the item is released with the stored
// direction; clear, it is attached to the hand.
void BaseCombatActor::FinishHandsPickup()
{
    m_dwActionFlags &= ~ACTION_FLAG_HANDS_ITEM_HIDDEN;
    m_dwStateFlags &= ~HANDS_EVENT_MARKS;
    auto* item = static_cast<BaseItem*>(m_pHandsItem);
    if (!item) {
        m_dwActionFlags &= ~(ACTION_FLAG_HANDS_ITEM_HIDDEN | ACTION_FLAG_HANDS_DROP_PENDING);
        return;
    }
    if (m_dwActionFlags & ACTION_FLAG_HANDS_DROP_PENDING) {
        m_dwActionFlags &= ~ACTION_FLAG_HANDS_DROP_PENDING;
        ReleaseHandsItem(&m_vHandsDropVector, nullptr);
        return;
    }
    if (Equipment* equipment = AsHandsItem(item))
        equipment->m_bHeld = false;
    const int32_t hand = GetSlotAttachPoint(WEAPON_SLOT_PISTOL);
    // An actor that is down, or a model without the pistol's point, gives up its claim, and the
    // item stays where it is.
    if ((m_dwStateFlags & ACTOR_DOWN) || hand < 0) {
        m_pHandsItem = nullptr;
        return;
    }
    if (item->IsInWorld()) {
        // What rests on it falls once it is gone.
        const BoundingBox bounds = item->GetModelNode().m_Bounds;
        item->WakeBody();
        item->TakeOutOfWorld();
        // The bounds were copied while the item was still in the world, and the actor's own node
        // is left out of the search.
        WakeObjectsAround(bounds, &m_ModelNode);
    }
    if (!item->GetModelNode().m_Model.GetLoadedModel())
        item->CreateModel(0);
    item->SetOwner(this);
    m_ModelNode.Attach(hand, &item->GetModelNode());
    if (item->GetItemFlags() & ITEM_NOTIFY_PICKUP)
        item->NotifyPickup(this);
}

// With drop set the item is let go during this call. Otherwise an event plays first and
// FinishHandsPickup releases the item. A busy or event-locked actor refuses unless drop or force
// is given.
bool BaseCombatActor::DropPickupItem(bool drop, bool force, const char* animation, const Vec3* direction,
                                     bool /*check*/)
{
    auto* item = static_cast<BaseItem*>(m_pHandsItem);
    const EquipmentTemplate* t = HandsItemTemplate(AsHandsItem(item));
    if (!t || (!drop && !force && ((m_dwStateFlags & ACTOR_BUSY) || m_Animator.GetEventLock() != -1)))
        return false;
    if (t->m_sPickupAnim.IsEmpty()) {
        if (!drop && !animation)
            drop = true;
        else if (!animation)
            return false;
    }
    std::string name = animation ? animation : "";
    // For an item whose animation is Case, an immediate drop looks for Drop_Case, while putting it
    // down uses Pickup_Case, the same event that picked it up.
    if (name.empty())
        name = std::string(drop ? "Drop_" : "Pickup_") + t->m_sPickupAnim.c_str();
    const AnimationStateMachine* machine = m_Animator.GetDefinition();
    const int32_t event = machine ? machine->FindEvent(name.c_str()) : -1;
    if (drop) {
        // An immediate drop lets go at once; its event plays when it has one.
        if (event >= 0)
            m_Animator.SendEvent(event, false, true, 0, true);
        ReleaseHandsItem(&HANDS_DROP_BEHIND, nullptr);
        return true;
    }
    if (event < 0)
        return false;
    m_iRequestedMoveMode = MOVE_IDLE;
    // Kept for the release at the end of the event. The zero default gives no push, so the item
    // just falls.
    m_vHandsDropVector = direction ? *direction : Vec3{0.0f, 0.0f, 0.0f};
    if (!m_Animator.SendEvent(event, true, false, 0, true))
        return false;
    if (QueueAction(ACTION_INPUT_LOCK, 1, 0))
        m_dwStateFlags |= ACTOR_INPUT_LOCKED;
    m_dwActionFlags |= ACTION_FLAG_HANDS_ITEM_HIDDEN | ACTION_FLAG_HANDS_DROP_PENDING;
    m_dwStateFlags |= ACTOR_IN_ACTION;
    return true;
}

// Does nothing if the hand's attach point is missing, and the item then stays claimed. A null
// direction means no velocity; a null position or rotation is taken from where the item hangs.
void BaseCombatActor::ReleaseHandsItem(const Vec3* direction, const Vec3* position, const Quaternion* turned)
{
    auto* item = static_cast<BaseItem*>(m_pHandsItem);
    const int32_t hand = GetSlotAttachPoint(WEAPON_SLOT_PISTOL);
    if (!item || hand < 0)
        return;
    // At the hand where the item hangs; else at the hands' height.
    ModelNode& node = item->GetModelNode();
    // The matrix is copied before the node is detached, because its world place depends on the
    // hand it hangs from.
    Matrix at = node.GetParentModelNode() ? node.GetWorldMatrix() : m_ModelNode.GetWorldMatrix();
    // Without a parent the matrix is the actor's own, and m[13], its height, is raised by 6.
    if (!node.GetParentModelNode())
        at.m[13] += HANDS_HEIGHT;
    const Vec3 from = position ? *position : at.GetTranslation();
    if (node.GetParentModelNode())
        node.Detach();
    node.SetHidden(false);
    // An item released before it was ever taken out of the world keeps its place and is not given
    // a velocity.
    if (!item->IsInWorld()) {
        const Vec3 velocity = direction ? m_ModelNode.GetWorldMatrix().TransformVector(*direction) * HANDS_DROP_SPEED
                                        : Vec3{0.0f, 0.0f, 0.0f};
        Quaternion rotation;
        rotation.FromMatrix(at);
        item->PlaceInWorld(from, &velocity, turned ? turned : &rotation, 0);
    }
    item->SetOwner(nullptr);
    if (Equipment* equipment = AsHandsItem(item))
        equipment->m_bHeld = false;
    m_pHandsItem = nullptr;
}

void BaseCombatActor::WakeObjectsAround(const BoundingBox& box, Node* ignore)
{
    World* world = Services().GetWorld();
    WorldQuery* query = world ? world->GetWorldQuery() : nullptr;
    if (!query)
        return;
    const Vec3 centre = (box.min + box.max) * 0.5f;
    // Half the size times 1.5: a box 40 wide reaches 30 from its centre instead of 20.
    const Vec3 half = (box.max - box.min) * (0.5f * WAKE_REACH);
    const BoundingBox reach{centre - half, centre + half};
    Node* nodes[WAKE_MOST];
    const int32_t count = query->ObjectsInBox(&reach, nodes, WAKE_MOST, WAKE_CATEGORIES, ignore, false);
    for (int32_t i = 0; i < count; ++i) {
        BaseEntity* object = Services().FindEntityByNode(nodes[i]);
        if (!object)
            continue;
        const int32_t family = ClassFamily(object->GetClassId());
        if (family == FAMILY_ACTOR) {
            auto* actor = static_cast<BaseActor*>(object);
            // An active ragdoll is woken directly; any other actor gets a slight downward force
            // instead.
            if (actor->GetRagdoll() && actor->GetRagdoll()->m_bActive)
                actor->GetRagdoll()->Wake();
            else
                actor->ApplyForce(Vec3{0.0f, -1.0f, 0.0f});
        } else if (family == FAMILY_CONTAINER || family == FAMILY_EQUIPMENT || family == FAMILY_WEAPON) {
            static_cast<BaseItem*>(object)->WakeBody();
        }
    }
}

// A null name asks whether any equipment is held. With a name, the template's pickup animation
// must match it, ignoring case.
bool BaseCombatActor::HoldsHandsItem(const char* pickupAnim) const
{
    const BaseEntity* item = m_pHandsItem;
    if (!item || ClassFamily(item->GetClassId()) != FAMILY_EQUIPMENT)
        return false;
    const EquipmentTemplate* t = HandsItemTemplate(item);
    return !pickupAnim || (t && t->m_sPickupAnim.EqualsNoCase(pickupAnim));
}

}  // namespace Vask
