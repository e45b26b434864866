// The combat actor lays mines and dynamite from its backpack on a flat spot
// in front of it: the set-up event plays, the charge is put down at the
// event's SetupMineNotify and the level arms it when the event ends.
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/LevelServices.h"
#include "Game/fixtures/Door.h"
#include "Game/items/Items.h"
#include "MeshSystem/Model.h"
#include "World/World.h"
#include "World/WorldQuery.h"

#include <cmath>
#include <utility>

namespace Vask {

namespace {

// Lays a charge in stages that hand over through the actor's own fields. StartSetup empties the
// hands, has FindPlacement test the ground, sends the animation event and stores the pose and the
// pending item; PlaceExplosive reads them back to put the item down, and FinishPlaceItem clears
// the state and arms the weapon. Work that must first wait for a crouch or a holster queues its
// own retry and returns false, so false does not always mean refused. A grenade trap shares the
// event and the finish, but is put in the world at once and remembered by its door or body until
// it is set off.
constexpr float PLACE_AHEAD = 3.0f;
constexpr float PLACE_RAY_LIFT = 20.0f;
constexpr float PLACE_RAY_LENGTH = 70.0f;
constexpr int32_t PLACE_RAY_MASK = 1;
constexpr float PLACE_LOWEST = -1.0f;
constexpr float PLACE_HIGHEST = 5.0f;
// The least upward part of a corner's ground normal: 0.6 allows a slope of about 53 degrees.
constexpr float PLACE_FLAT = 0.6f;
// Stricter than the corner limit, as it holds for the whole charge: an up axis of 0.8 is a tilt of
// about 37 degrees.
constexpr float PLACE_UPRIGHT = 0.8f;
constexpr float PLACE_SINK = 0.01f;
// Set and cleared as one group. FinishPlaceItem takes all three off, so a path that sets them
// needs a queued action that ends there or comes back to SetBoobyTrap.
constexpr uint32_t PLACE_MARKS = ACTOR_IN_ACTION | ACTOR_BUSY | ACTOR_INPUT_LOCKED;
constexpr float PLACE_POSTURE_TIME = 0.7f;
constexpr float SETUP_NOISE_NEAR = 150.0f;
constexpr float SETUP_NOISE_FAR = 160.0f;
// The noise of a grenade trap being set.
constexpr float TRAP_NOISE_NEAR = 80.0f;
constexpr float TRAP_NOISE_FAR = 90.0f;

// The cast is made only after the family test, so null and items of other families give null.
BaseCombatWeapon* AsWeaponOfClass(BaseItem* item, int32_t weaponClass)
{
    if (!item || ClassFamily(item->GetClassId()) != FAMILY_WEAPON)
        return nullptr;
    auto* weapon = static_cast<BaseCombatWeapon*>(item);
    return weapon->GetWeaponClass() == weaponClass ? weapon : nullptr;
}

// A ray straight down with the horizontal ranking switched off for it.
bool RayDown(WorldQuery* query, const Vec3& from, const Vec3& direction, WorldRayHit& hit, Vec3& normal)
{
    // The query belongs to the world and is shared, so its options are put back whatever the ray
    // finds.
    const uint32_t options = query->m_dwOptions;
    query->m_dwOptions &= ~QUERY_OPTION_HORIZONTAL_RANKING;
    hit = WorldRayHit{};
    normal = Vec3{0.0f, 1.0f, 0.0f};
    // The hit only points at the caller's normal; the two must live equally long.
    hit.normal = &normal;
    const bool found = query->RayTest(&from, &direction, PLACE_RAY_LENGTH, PLACE_RAY_MASK, &hit);
    query->m_dwOptions = options;
    return found;
}

}  // namespace

bool CombatHandWork::IsSettingUpExplosive() const
{
    return (m_Actor.m_dwActionFlags & ACTION_FLAG_EXPLOSIVE_SETUP) != 0;
}

// Probes the ground under the four corners of the item's box, tilts the box to match, then casts
// once more along the tilted axis for the resting point. The outputs are written only on success.
bool CombatHandWork::FindPlacement(BaseItem* item, Vec3& outPoint, Quaternion& outRotation)
{
    World* world = m_Actor.Services().GetWorld();
    WorldQuery* query = world ? world->GetWorldQuery() : nullptr;
    if (!item || !query)
        return false;
    ModelNode& node = item->GetModelNode();
    // The box comes from the loaded model, which an item still in the backpack may not have yet.
    if (!node.m_Model.GetLoadedModel())
        item->CreateModel(0);
    const Model* model = node.m_Model.GetLoadedModel();
    if (!model)
        return false;
    const BoundingBox& box = model->m_Box;
    const Vec3 full = box.max - box.min;
    const Vec3 half = full * 0.5f;
    const float* w = m_Actor.m_ModelNode.GetWorldMatrix().m;
    // The node faces along its negative z axis. Dropping the height keeps the spot level with the
    // actor however the node leans.
    const Vec3 forward{-w[8], 0.0f, -w[10]};
    const Vec3 at = m_Actor.m_ModelNode.GetWorldPosition();
    const Vec3 centre = at + forward * PLACE_AHEAD;

    // The four corners' ground: each found, within reach of the feet, and
    // not too steep.
    const Vec3 down{0.0f, -1.0f, 0.0f};
    float heights[4];
    const float signs[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {-1.0f, 1.0f}, {1.0f, 1.0f}};
    // The corners run (-x,-z), (+x,-z), (-x,+z), (+x,+z); the slope sums below depend on this
    // order.
    for (int32_t i = 0; i < 4; ++i) {
        const Vec3 from = centre + Vec3{signs[i][0] * half.x, PLACE_RAY_LIFT, signs[i][1] * half.z};
        WorldRayHit hit;
        Vec3 normal;
        if (!RayDown(query, from, down, hit, normal))
            return false;
        const float rise = hit.position.y - at.y;
        // With the actor at height 100 the ray runs from 120 down to 50, but only ground between
        // 99 and 105 is accepted.
        if (rise < PLACE_LOWEST || rise > PLACE_HIGHEST || normal.y < PLACE_FLAT)
            return false;
        heights[i] = hit.position.y;
    }

    // Tilted along the ground under it, never steeper than the upright
    // limit.
    const float alongZ = 0.5f * ((heights[2] + heights[3]) - (heights[0] + heights[1]));
    // The mean height of the two +x corners less that of the two -x corners; alongZ does the same
    // for z.
    const float alongX = 0.5f * ((heights[1] + heights[3]) - (heights[0] + heights[2]));
    Quaternion pitch, roll;
    // Corner heights 0, 0, 1, 1 give alongZ 1; over a box 10 deep that is a pitch of about 5.7
    // degrees.
    pitch.FromAxisAngle(std::atan2(alongZ, full.z), 1.0f, 0.0f, 0.0f);
    // Negated because equal turns about x and z move the +z and +x edges in opposite directions,
    // and both have to follow rising ground.
    roll.FromAxisAngle(-std::atan2(alongX, full.x), 0.0f, 0.0f, 1.0f);
    Quaternion tilt;
    Quaternion::Multiply(tilt, pitch, roll);
    Matrix tiltMatrix;
    tilt.ToMatrix(tiltMatrix);
    // The matrix's second row is the box's own up axis after the tilt.
    const Vec3 up{tiltMatrix.m[4], tiltMatrix.m[5], tiltMatrix.m[6]};
    if (up.y < PLACE_UPRIGHT)
        return false;

    WorldRayHit hit;
    Vec3 normal;
    // The last ray follows the tilted axis, starting one box height up it, so the hit lies under
    // the box along its own axis and not straight below.
    const Vec3 from = centre + up * full.y;
    const Vec3 along = up * -1.0f;
    if (!RayDown(query, from, along, hit, normal))
        return false;

    Quaternion turn;
    turn.FromAxisAngle(-m_Actor.Movement().NodeHeading(), 0.0f, 1.0f, 0.0f);
    Quaternion::Multiply(outRotation, turn, tilt);
    // The item's origin is taken as the middle of its box: a box 4 high has it 1.99 above the hit,
    // which leaves the underside 0.01 in the ground.
    outPoint = hit.position + up * (half.y - PLACE_SINK);
    return true;
}

// The conditions shared by mines and dynamite; the notify is required for both, as it is the
// moment the charge is put down. Callers rely on the backpack being there once this passes.
// AfterRestore sets ACTOR_ON_GROUND for a while just to get through this test.
bool CombatHandWork::CanStartSetup() const
{
    return m_Actor.m_pBackPack && m_Actor.m_pTemplate->GetAnimationId(ANIM_NOTIFY_SETUP_MINE) != ACTOR_INDEX_NONE &&
           !(m_Actor.m_dwStateFlags & (ACTOR_ON_STAIRS | ACTOR_BUSY | ACTOR_AIRBORNE | ACTOR_BODY_LOCKED)) &&
           m_Actor.m_Animator.GetEventLock() == -1 && (m_Actor.m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND);
}

// With null the first mine in the backpack is used. An item that is given but is not a mine in the
// backpack fails, and no other mine is taken instead.
bool CombatHandWork::SetupMine(BaseItem* item)
{
    const uint8_t event = m_Actor.m_pTemplate->GetAnimationId(ANIM_EVENT_SETUP_MINE);
    if (event == ACTOR_INDEX_NONE || !CanStartSetup())
        return false;
    BaseCombatWeapon* mine = nullptr;
    if (item && m_Actor.m_pBackPack->FindItem(item) >= 0)
        mine = AsWeaponOfClass(item, WEAPON_MINE);
    for (int32_t i = 0; !mine && !item && i < m_Actor.m_pBackPack->GetItemCount(); ++i)
        mine = AsWeaponOfClass(m_Actor.m_pBackPack->GetItem(i), WEAPON_MINE);
    if (!mine)
        return false;
    // The retry carries the chosen mine itself, so a wait for the hands or the posture cannot
    // switch to another one.
    return StartSetup(mine, event, ACTION_SETUP_MINE, reinterpret_cast<intptr_t>(mine), 0, false);
}

// The charge is named by its backpack index, and a queued retry carries that index again, with the
// fuse packed into the second argument.
bool CombatHandWork::SetupDynamite(int32_t backpackIndex, float fuse)
{
    const uint8_t event = m_Actor.m_pTemplate->GetAnimationId(ANIM_EVENT_SETUP_DYNAMITE);
    if (event == ACTOR_INDEX_NONE || !CanStartSetup() || backpackIndex < 0 ||
        backpackIndex >= m_Actor.m_pBackPack->GetItemCount())
        return false;
    BaseCombatWeapon* charge = AsWeaponOfClass(m_Actor.m_pBackPack->GetItem(backpackIndex), WEAPON_EXPLOSIVE);
    if (!charge)
        return false;
    if (!StartSetup(charge, event, ACTION_SETUP_DYNAMITE, backpackIndex, FloatToAction(fuse), true))
        return false;
    // Written only once the set-up runs; until then the fuse travels in the queued action.
    // AfterRestore reads it from the charge to restart an interrupted set-up.
    charge->m_fFuseTime = fuse;
    return true;
}

// True means the actor was prone and the work now waits in the queue, so callers must stop there.
// Other postures give false and the caller goes on.
bool CombatHandWork::QueueAfterCrouching(int32_t kind, intptr_t a, intptr_t b)
{
    if (m_Actor.m_iPosture != POSTURE_PRONE)
        return false;
    m_Actor.SetStandType(POSTURE_CROUCH);
    m_Actor.QueueAction(kind, a, b);
    m_Actor.m_dwActionFlags |= ACTION_FLAG_QUEUED_FOR_POSTURE;
    // The body lock also makes CanStartSetup and SetBoobyTrap refuse new work while the actor
    // rises.
    m_Actor.m_dwStateFlags |= ACTOR_BODY_LOCKED;
    m_Actor.m_fPostureTimer = PLACE_POSTURE_TIME;
    return true;
}

// The steps that can fail or wait come first, and the charge leaves the backpack only after the
// event has been accepted. A failure before that leaves the charge where it was.
bool CombatHandWork::StartSetup(BaseCombatWeapon* charge, uint8_t event, int32_t retryKind, intptr_t a, intptr_t b,
                                 bool dynamite)
{
    if (m_Actor.m_pHandsItem && !m_Actor.DropPickupItem(true, false, nullptr, nullptr, true))
        return false;
    if (QueueAfterCrouching(retryKind, a, b))
        return false;
    if (m_Actor.m_pWeaponInHands) {
        // The set-up waits for the holster's event; a weapon put away at
        // once leaves the hands free now.
        m_Actor.HolsterWeapon();
        if (m_Actor.m_pWeaponInHands || m_Actor.m_Animator.GetEventLock() != -1) {
            m_Actor.QueueAction(retryKind, a, b);
            return false;
        }
    }
    Vec3 point;
    Quaternion rotation;
    // Tested before the event is sent, so an unsuitable spot starts no animation.
    if (!FindPlacement(charge, point, rotation))
        return false;
    if (!m_Actor.m_Animator.SendEvent(event, true, false, 0, true))
        return false;
    // The charge is armed when the set-up event ends.
    m_Actor.QueueAction(ACTION_PLACE_ITEM, reinterpret_cast<intptr_t>(charge), 0);
    charge->PlaySound(WEAPON_SOUND_RAISE);
    m_Actor.m_dwStateFlags |= PLACE_MARKS;
    // The pose waits in borrowed fields: the point, then x, y and z of the rotation as a direction
    // and w as the saved value. PlaceExplosive joins them again, so nothing may overwrite them in
    // between.
    m_Actor.m_vStairPoint = point;
    m_Actor.m_vStairDirection = Vec3{rotation.x, rotation.y, rotation.z};
    m_Actor.m_fSavedValue = rotation.w;
    // The restart flag is kept by a load and tells AfterRestore to begin the set-up again.
    m_Actor.m_dwActionFlags |= ACTION_FLAG_EXPLOSIVE_SETUP | ACTION_FLAG_SETUP_RESTART;
    if (dynamite)
        m_Actor.m_dwActionFlags |= ACTION_FLAG_DYNAMITE;
    m_Actor.m_pPendingItem = charge;
    // The index must be looked up before the removal. It is saved too, and PostLoad checks it
    // before returning the charge to the backpack.
    m_Actor.m_iPendingSlot = m_Actor.m_pBackPack->FindItem(charge);
    BaseItem* taken = m_Actor.m_pBackPack->RemoveItemAt(m_Actor.m_iPendingSlot);
    if (taken)
        taken->SetOwner(&m_Actor);
    RaiseAIStimulus(m_Actor.Services().AI(), AI_STIMULUS_PLACING, 0, SETUP_NOISE_NEAR, SETUP_NOISE_FAR, 0.0f);
    return true;
}

// Only a grenade from a pouch is used, and a door or body holds one trap at a time. False covers
// both a refusal and a retry queued behind a crouch or a holster.
bool CombatHandWork::SetBoobyTrap(BaseEntity* target)
{
    // A queued retry arrives with these marks still set by the first call, and ACTOR_BUSY among
    // them would make the test below refuse it.
    m_Actor.m_dwStateFlags &= ~PLACE_MARKS;
    const uint8_t event = m_Actor.m_pTemplate->GetAnimationId(ANIM_EVENT_SETUP_DYNAMITE);
    const int32_t slot = m_Actor.m_Inventory.FindGrenadeSlot();
    auto* grenade = slot >= 0 ? static_cast<BaseCombatWeapon*>(m_Actor.m_Inventory.m_apPouches[slot]) : nullptr;
    if (!grenade || event == ACTOR_INDEX_NONE || m_Actor.m_pCarriedActor || m_Actor.m_pPendingItem || grenade->IsArmed() ||
        (m_Actor.m_dwStateFlags & (ACTOR_ON_STAIRS | ACTOR_AIRBORNE | ACTOR_BODY_LOCKED | ACTOR_BUSY)) ||
        m_Actor.m_Animator.GetEventLock() != -1 || !(m_Actor.m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND))
        return false;
    // A door not trapped yet, or a body not trapped yet; nothing else.
    Door* door = dynamic_cast<Door*>(target);
    BaseCombatActor* body = target && target != &m_Actor && target->GetClassId() == ACTOR_CLASS_COMBAT
                                ? static_cast<BaseCombatActor*>(target)
                                : nullptr;
    if ((!door && !body) || (door && door->GetTrap()) || (body && body->m_HandWork.m_pBoobyTrap))
        return false;
    if (m_Actor.m_pHandsItem && !m_Actor.DropPickupItem(true, false, nullptr, nullptr, true))
        return false;
    const intptr_t a = reinterpret_cast<intptr_t>(target);
    if (QueueAfterCrouching(ACTION_BOOBY_TRAP, a, 0))
        return false;
    if (m_Actor.m_pWeaponInHands) {
        m_Actor.HolsterWeapon();
        if (m_Actor.m_pWeaponInHands || m_Actor.m_Animator.GetEventLock() != -1) {
            // Marked only if the retry was really queued, since that retry is what takes the marks
            // off again.
            if (m_Actor.QueueAction(ACTION_BOOBY_TRAP, a, 0))
                m_Actor.m_dwStateFlags |= PLACE_MARKS;
            return false;
        }
    }
    if (!m_Actor.m_Animator.SendEvent(event, true, false, 0, true))
        return false;
    m_Actor.QueueAction(ACTION_PLACE_ITEM, reinterpret_cast<intptr_t>(grenade), 0);
    m_Actor.m_dwStateFlags |= PLACE_MARKS;
    // The grenade lies at the door's trap point or on the body, still.
    const Vec3 at = door ? door->GetTrapPoint() : body->GetModelNode().GetWorldPosition();
    // The pouch is emptied directly, past SetItemSlot, so the change is recorded by the flag
    // instead.
    m_Actor.m_Inventory.m_apPouches[slot] = nullptr;
    m_Actor.m_dwActionFlags |= ACTION_FLAG_INVENTORY_CHANGED;
    // SetOffBoobyTrap takes a grenade with an owner as picked up again, so a set trap must have
    // none.
    grenade->SetOwner(nullptr);
    const Vec3 still{0.0f, 0.0f, 0.0f};
    grenade->PlaceInWorld(at, &still, nullptr, 0);
    grenade->EnableBody(false);
    grenade->m_bTrap = true;
    // Kept on the grenade because the explosion may come much later, when it is passed on to the
    // level.
    grenade->m_bThrownByPlayer = m_Actor.IsPlayer();
    if (door)
        door->SetTrap(grenade);
    else
        body->m_HandWork.m_pBoobyTrap = grenade;
    grenade->PlaySound(WEAPON_SOUND_STANDBY);
    RaiseAIStimulus(m_Actor.Services().AI(), AI_STIMULUS_PLACING, 0, TRAP_NOISE_NEAR, TRAP_NOISE_FAR, 0.0f);
    return true;
}

void CombatHandWork::SetOffBoobyTrap()
{
    // The trap is forgotten before anything else happens, so it goes off at most once even if the
    // explosion leads back here.
    BaseEntity* trap = std::exchange(m_pBoobyTrap, nullptr);
    // The grenade may have been destroyed since it was set, so it is checked to be live before its
    // class is read.
    if (!trap || !IsLiveEntity(trap) || ClassFamily(trap->GetClassId()) != FAMILY_WEAPON)
        return;
    auto* grenade = static_cast<BaseCombatWeapon*>(trap);
    // A grenade taken off the body meanwhile sets nothing off.
    if (!grenade->m_bTrap || grenade->GetOwner() || !grenade->GetTemplate())
        return;
    const Vec3 at = grenade->GetModelNode().GetWorldPosition();
    LevelServices& level = m_Actor.Services();
    // The position and the template's name are needed here, so the grenade is destroyed only
    // afterwards.
    level.Explode(at, grenade->GetTemplate()->GetName(), 0.0f, 0.0f, 0.0f, 0.0f, grenade->m_bThrownByPlayer);
    level.DestroyItem(grenade);
}

// Does nothing without a pending set-up or when the actor is down. The pending item stays noted,
// as FinishPlaceItem is what clears it.
void CombatHandWork::PlaceExplosive()
{
    BaseItem* item = m_Actor.m_pPendingItem;
    if (!item || (m_Actor.m_dwStateFlags & ACTOR_DOWN) || !(m_Actor.m_dwActionFlags & ACTION_FLAG_EXPLOSIVE_SETUP))
        return;
    const Quaternion rotation{m_Actor.m_vStairDirection.x, m_Actor.m_vStairDirection.y, m_Actor.m_vStairDirection.z, m_Actor.m_fSavedValue};
    const Vec3 still{0.0f, 0.0f, 0.0f};
    item->SetOwner(nullptr);
    item->GetModelNode().SetHidden(false);
    item->PlaceInWorld(m_Actor.m_vStairPoint, &still, &rotation, 0);
    if (m_Actor.m_dwActionFlags & ACTION_FLAG_DYNAMITE)
        item->DetachPhysics();
    else
        item->EnableBody(false);
}

// The common end for mines, dynamite and trap grenades. The flags, the pending item and the noise
// are cleared before any return, so a downed actor or a null item leaves no set-up state behind.
void CombatHandWork::FinishPlaceItem(BaseItem* item)
{
    m_Actor.m_dwActionFlags &= ~(ACTION_FLAG_EXPLOSIVE_SETUP | ACTION_FLAG_SETUP_RESTART | ACTION_FLAG_DYNAMITE);
    m_Actor.m_dwStateFlags &= ~PLACE_MARKS;
    m_Actor.m_pPendingItem = nullptr;
    m_Actor.m_iPendingSlot = -1;
    auto* weapon = item && ClassFamily(item->GetClassId()) == FAMILY_WEAPON ? static_cast<BaseCombatWeapon*>(item)
                                                                           : nullptr;
    if (weapon && m_Actor.IsPlayer())
        weapon->m_bPlacedByPlayer = true;
    m_Actor.Services().AI().EndStimulus(AI_STIMULUS_PLACING);
    // A trap grenade is not armed here: it lies waiting until its trap is set off.
    if ((m_Actor.m_dwStateFlags & ACTOR_DOWN) || !weapon || weapon->GetWeaponClass() == WEAPON_GRENADE)
        return;
    if (weapon->GetWeaponClass() == WEAPON_EXPLOSIVE)
        m_Actor.TellController(CONTROLLER_DYNAMITE_PLACED, reinterpret_cast<intptr_t>(weapon));
    weapon->Arm(m_Actor.IsPlayer());
}

}  // namespace Vask
