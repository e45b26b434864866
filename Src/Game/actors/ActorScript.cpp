/*
 * Gives level scripts the functions of their "Actor" table, which ask about and drive combat
 * actors. Most are thin adapters: they test the actor, fill in arguments left out, and hand the
 * work to the actor or to one of its parts, such as its inventory, clothes or movement. An empty
 * optional answers the script with nothing, which it can tell from false. One list of names and
 * functions serves both registering and unregistering, so the two stay in step. No state is kept
 * here between calls; it lives in the actor, the level's services and, for ragdolls, a file.
 */
#include "Game/actors/ActorScript.h"

#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/Stream.h"
#include "Core/UserFolders.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/LevelScriptArgs.h"
#include "Game/entity/LevelServices.h"
#include "Game/items/Items.h"
#include "Physics/Ragdoll.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"
#include "World/World.h"

#include <optional>

namespace Vask {

namespace {

// The valid slots run from 0 to WEAPON_SLOTS - 1. The callers turn a slot left out into -1, so it
// fails this same test and needs no case of its own.
bool IsWeaponSlot(int32_t slot)
{
    return slot >= 0 && slot < WEAPON_SLOTS;
}

// 'FT' equipment: the photo camera.
constexpr int32_t PHOTO_CAMERA_CLASS = 0x46544551;
// 'CM' equipment: custom equipment carried in the hands.
constexpr int32_t CUSTOM_EQUIPMENT_CLASS = 0x434D4551;

// The functions answer nothing for what is no live combat actor, but those
// that say otherwise. A slot or a pouch left out is none (-1).

std::optional<bool> PutWeapon(BaseCombatActor* actor, std::optional<int32_t> slot, BaseCombatWeapon* weapon)
{
    // A missing actor or weapon answers nothing, while a bad slot answers false further down, so a
    // script can tell a wrong object from a refused slot.
    if (!actor || !weapon)
        return std::nullopt;
    // The range test must stay on the left: a slot left out becomes -1 and fails there, so the
    // optional is dereferenced only when it holds a value.
    return IsWeaponSlot(slot.value_or(-1)) && actor->PutWeaponIntoSlot(*slot, weapon);
}

void DropCurrentWeapon(BaseCombatActor* actor)
{
    if (actor)
        actor->BeginDropWeapon();
}

std::optional<bool> RaiseWeapon(BaseCombatActor* actor, std::optional<int32_t> slot)
{
    if (!actor)
        return std::nullopt;
    // As in PutWeapon, the range test guards the dereference. The answer is false both for a bad
    // slot and for a weapon the actor would not select.
    return IsWeaponSlot(slot.value_or(-1)) && actor->SelectWeapon(*slot, 0);
}

// PutWeaponAmmo (actor, magazine template): the pouch the new magazine went
// into; nothing when the pouches are full or there is no such magazine.
std::optional<int32_t> PutWeaponAmmo(BaseCombatActor* actor, std::optional<const char*> magazine)
{
    if (!actor || !magazine)
        return std::nullopt;
    // The pouch is looked for before the magazine is created. The other way round, full pouches
    // would leave a new item that nobody holds.
    const int32_t pouch = actor->Inventory().FindFreeItemSlot();
    if (pouch < 0)
        return std::nullopt;
    LevelServices& level = actor->Services();
    BaseItem* item = level.CreateItem(*magazine, "WeaponMagazine", &level.GetDefaultParams());
    if (!item)
        return std::nullopt;
    actor->Inventory().SetItemSlot(pouch, item);
    // The script gets the index of the pouch, and 0 is a valid one; in Lua 0 counts as true, so a
    // plain truth test on the answer works.
    return pouch;
}

// Replaces what the pouch holds: the item there before is destroyed, not dropped or moved to
// another pouch. Unlike PutWeapon, an index out of range answers nothing and not false.
std::optional<bool> PutPouch(BaseCombatActor* actor, std::optional<int32_t> pouch, BaseItem* item)
{
    const int32_t index = pouch.value_or(-1);
    if (!actor || index < 0 || index >= INVENTORY_SLOTS)
        return std::nullopt;
    // Putting an item into the pouch it already lies in must not destroy it, hence the comparison.
    // Without it SetItemSlot would be handed an item that has just been destroyed.
    if (BaseItem* old = actor->Inventory().GetInventoryItem(index); old && old != item)
        actor->Services().DestroyItem(old);
    return actor->Inventory().SetItemSlot(index, item);
}

// Creates an item of the given template and family in the first free pouch. The pouch is found
// first, so nothing is created when there is no room; the item is returned, or null when a step
// fails.
BaseItem* PutEmptyPouch(BaseCombatActor* actor, std::optional<const char*> name, std::optional<const char*> family)
{
    if (!actor || !name || !family)
        return nullptr;
    const int32_t pouch = actor->Inventory().FindFreeItemSlot();
    if (pouch < 0)
        return nullptr;
    LevelServices& level = actor->Services();
    BaseItem* item = level.CreateItem(*name, *family, &level.GetDefaultParams());
    if (item)
        actor->Inventory().SetItemSlot(pouch, item);
    return item;
}

// With an actor but no free pouch the script still gets a number, the negative one
// FindFreeItemSlot answers. Nothing is answered only when there is no actor.
std::optional<int32_t> GetEmptyPouch(BaseCombatActor* actor)
{
    return actor ? std::optional(actor->Inventory().FindFreeItemSlot()) : std::nullopt;
}

// True, or nothing.
std::optional<bool> PutBackPack(BaseCombatActor* actor, BaseItemContainer* container)
{
    return actor && container && actor->PutBackPack(container) ? std::optional(true) : std::nullopt;
}

// Two kinds of absence are kept apart here: the outer optional is empty for no actor, while an
// actor without a backpack gives a wrapped null pointer. GetActorNode, GetCurrentWeapon and
// GetWeapon answer in the same way.
std::optional<ScriptPointerOrNil> GetBackPack(BaseCombatActor* actor)
{
    return actor ? std::optional(ScriptPointerOrNil{actor->GetBackPack()}) : std::nullopt;
}

std::optional<ScriptPointerOrNil> GetActorNode(BaseCombatActor* actor)
{
    return actor ? std::optional(ScriptPointerOrNil{actor->GetNode()}) : std::nullopt;
}

// GetDirection (actor): the way it faces, three floats.
std::optional<Vec3> GetDirection(BaseCombatActor* actor)
{
    if (!actor)
        return std::nullopt;
    const float* w = actor->GetModelNode().GetWorldMatrix().m;
    // Elements 8 to 10 are the third axis of the world matrix. They are handed on as stored,
    // without normalising, so any scale in the matrix shows in the length.
    return Vec3{w[8], w[9], w[10]};
}

// Down but with health left. Together with IsDead it splits the actors that are down by their
// health: a down actor with 20 health is hit, one with 0 is dead, and one that is not down is
// neither, whatever its health.
std::optional<bool> IsHitted(BaseCombatActor* actor)
{
    if (!actor)
        return std::nullopt;
    return (actor->GetStateFlags() & ACTOR_DOWN) && actor->GetHealth() != 0;
}

std::optional<bool> IsDead(BaseCombatActor* actor)
{
    if (!actor)
        return std::nullopt;
    return (actor->GetStateFlags() & ACTOR_DOWN) && actor->GetHealth() == 0;
}

void PlayIdleAnimation(BaseCombatActor* actor)
{
    if (actor)
        actor->PlayIdleAnimation(-1);
}

// HasPickupedActor (actor, id): carries a body, of that unique id when one
// is given.
std::optional<bool> HasPickupedActor(BaseCombatActor* actor, std::optional<const char*> id)
{
    if (!actor)
        return std::nullopt;
    // The top bit of the second flag word makes the answer false even while a body is carried. The
    // id is compared last, so without one any carried body will do; a given id is text, packed by
    // MakeFourCC to match the number the actor keeps.
    const BaseActor* body = actor->GetCarriedActor();
    return body && !(actor->GetStateFlags2() & 0x80000000u) && (!id || body->GetUniqueId() == MakeFourCC(*id));
}

// ChangeActorSkin (actor, skin name): true when the actor now wears another
// skin; nothing otherwise. Without a name, the template's model.
std::optional<bool> ChangeActorSkin(BaseCombatActor* actor, std::optional<const char*> name)
{
    if (!actor || !actor->GetActorTemplate())
        return std::nullopt;
    // An index of -1 stands for the template's own model, but a failed search also gives a
    // negative index. The next test therefore looks at the name too: a negative index is refused
    // when a name was given and accepted when none was.
    const int32_t skin = name ? actor->GetActorTemplate()->FindSkinIndex(*name) : -1;
    // ChangeSkin comes last because it is the step that changes the actor; an unknown name or the
    // skin already worn stops before it.
    if ((name && skin < 0) || skin == actor->GetSkinIndex() || !actor->Clothes().ChangeSkin(skin, nullptr, ~0u, 0))
        return std::nullopt;
    return true;
}

std::optional<int32_t> GetActorType(BaseCombatActor* actor)
{
    // The kind is one number with the type in its low 16 bits and the nation in its high 16. A
    // kind of 0x20002 gives type 2 here and nation 0x20000 from GetActorNation.
    return actor ? std::optional(actor->GetActorKind() & 0xFFFF) : std::nullopt;
}

std::optional<int32_t> GetActorNation(BaseCombatActor* actor)
{
    if (!actor)
        return std::nullopt;
    // The nation keeps its place in the high half and is not shifted down, so it compares directly
    // with the ACTOR_NATION constants.
    return static_cast<int32_t>(static_cast<uint32_t>(actor->GetActorKind()) & 0xFFFF0000u);
}

std::optional<int32_t> GetWearFormId(BaseCombatActor* actor)
{
    return actor ? std::optional<int32_t>(actor->GetSerial()) : std::nullopt;
}

void SetActorTypeId(BaseCombatActor* actor, int32_t type, int32_t nation)
{
    // The halves are joined as they come, without masking: type 2 with nation 0x20000 makes
    // 0x20002. The type must keep to the low 16 bits and the nation to the high 16, or one spills
    // into the other.
    if (actor)
        actor->SetActorKind(type | nation);
}

void FirePrimary(BaseCombatActor* actor, bool on)
{
    if (!actor)
        return;
    if (on)
        actor->StartFiring();
    else
        actor->EndFiring();
}

void RecieveDamage(BaseCombatActor* actor, float damage)
{
    // Script damage takes the ordinary path of a hit, as an impact on the head, and does not
    // subtract health directly. Whatever ReceiveHit does for such a hit happens here too.
    if (actor)
        actor->ReceiveHit(TAG_HEAD, HIT_IMPACT, damage, 10000.0f, nullptr, nullptr, 0);
}

std::optional<ScriptPointerOrNil> GetCurrentWeapon(BaseCombatActor* actor)
{
    return actor ? std::optional(ScriptPointerOrNil{actor->GetWeaponInHands()}) : std::nullopt;
}

std::optional<ScriptPointerOrNil> GetWeapon(BaseCombatActor* actor, std::optional<int32_t> slot)
{
    return actor ? std::optional(ScriptPointerOrNil{actor->GetSlotWeapon(slot.value_or(-1))}) : std::nullopt;
}

void DropActor(BaseCombatActor* actor, bool quick)
{
    // The test for a carried body comes first, so a script may call this at any time; with nobody
    // carried it does nothing.
    if (actor && actor->GetCarriedActor())
        actor->DropActor(quick);
}

std::optional<int32_t> GetStandType(BaseCombatActor* actor)
{
    return actor ? std::optional(actor->GetPosture()) : std::nullopt;
}

// Has*(actor, id): a pouch or backpack item of the family (and class) with
// the unique id, false for no actor; Remove*(actor, id): the first such item
// destroyed.
template <int32_t FAMILY, int32_t CLASS>
bool HasCarried(BaseCombatActor* actor, ScriptUniqueId id)
{
    // Family and class are template arguments, so each pair in the function table becomes a script
    // function of its own and the script passes just the id. Actor.HasWeapon, for instance, is
    // HasCarried<FAMILY_WEAPON, 0>.
    return actor && actor->Inventory().FindCarriedItem(FAMILY, CLASS, id.id);
}

template <int32_t FAMILY, int32_t CLASS>
void RemoveCarried(BaseCombatActor* actor, ScriptUniqueId id)
{
    if (actor)
        actor->Inventory().DestroyCarriedItem(FAMILY, CLASS, id.id);
}

bool HasFotoCamera(BaseCombatActor* actor)
{
    return actor && actor->Inventory().CarriesItemOfClass(PHOTO_CAMERA_CLASS);
}

void ClearInventory(BaseCombatActor* actor, bool withBackPack)
{
    if (actor)
        actor->Inventory().ClearInventory(withBackPack);
}

// GetNumWeaponOfClass (actor, class, with backpack): 0 for no actor.
int32_t GetNumWeaponOfClass(BaseCombatActor* actor, int32_t weaponClass, bool withBackPack)
{
    return actor ? actor->Inventory().CountWeaponsOfClass(weaponClass, withBackPack) : 0;
}

void DropBackPack(BaseCombatActor* actor)
{
    if (actor && actor->GetBackPack())
        actor->Inventory().DropBackPack(nullptr);
}

// SetSkin (actor, variant): a variant left out is none.
std::optional<bool> SetActorSkin(BaseCombatActor* actor, std::optional<int32_t> variant)
{
    return actor ? std::optional(actor->SetModelSkin(variant.value_or(-1))) : std::nullopt;
}

void ApplyForce(BaseCombatActor* actor, Vec3 force)
{
    if (actor)
        actor->ApplyForce(force);
}

// FromNode (node): the combat actor the node shows.
BaseEntity* FromNode(void* node)
{
    BaseEntity* owner = FindLiveEntityByNode(node);
    // The node may belong to an entity of another class, so the class id is tested before the
    // entity is given out as an actor. Otherwise the script gets null.
    return owner && owner->GetClassId() == ACTOR_CLASS_COMBAT ? owner : nullptr;
}

std::optional<bool> EnterStairArea(BaseCombatActor* actor, Vec3 point, Vec3 direction, bool fromTop)
{
    return actor ? std::optional(actor->Stairs().EnterArea(point, direction, fromTop)) : std::nullopt;
}

void LeaveStairArea(BaseCombatActor* actor)
{
    if (actor)
        actor->Stairs().LeaveArea();
}

std::optional<bool> UseWirecut(BaseCombatActor* actor, ScriptUniqueId brush)
{
    return actor ? std::optional(actor->HandWork().UseWirecut(static_cast<int32_t>(brush.id))) : std::nullopt;
}

std::optional<bool> StartCustomAnim(BaseCombatActor* actor, std::optional<const char*> name, float blend)
{
    if (!actor)
        return std::nullopt;
    // Without a name the answer is false and no animation is started; nothing is the answer only
    // for a missing actor.
    return name && actor->CustomAnim().StartByName(*name, blend, -1);
}

void StopCustomAnim(BaseCombatActor* actor)
{
    if (actor)
        actor->CustomAnim().Stop();
}

// StartEvent (actor, name, f1, f2, f3, f4, f5): the flags lock, track,
// restore, 0x10 and 0x8, in that order of the arguments.
std::optional<bool> StartEvent(BaseCombatActor* actor, std::optional<const char*> name, bool f1, bool f2, bool f3,
                               bool f4, bool f5)
{
    if (!actor)
        return std::nullopt;
    // The last two arguments do not follow the order of the bits: f4 sets 0x10 and f5 sets 0x8.
    // With f1 and f5 true the flags are 0x1 | 0x8 = 0x9; with f4 alone they are 0x10.
    const int32_t flags = (f1 ? 0x1 : 0) | (f2 ? 0x2 : 0) | (f3 ? 0x4 : 0) | (f4 ? 0x10 : 0) | (f5 ? 0x8 : 0);
    return name && actor->PlayEventAnimByName(*name, flags);
}

// EnableMesh (actor, mesh, on, keep): unless keep is given as false, the
// actor keeps the meshes it shows now.
void EnableActorMesh(BaseCombatActor* actor, std::optional<const char*> mesh, bool on, ScriptOnByDefault keep)
{
    if (!actor || !mesh)
        return;
    ModelInstance& model = actor->GetModelNode().m_Model;
    // A negative result ends the call before the saved mask is touched, so a mesh name that fails
    // changes nothing the actor keeps.
    if (model.EnableNodeByName(*mesh, on) < 0)
        return;
    // The mask is read after the switch, so it includes the change just made. It covers the whole
    // model, so a mesh switched earlier with keep false is saved as well if it is still in that
    // state.
    if (keep.on)
        actor->Clothes().SetSavedMeshMask(model.GetEnabledNodes());
}

// The functions (actor, on) that flip a switch of the actor's second flag
// word; false for the inverted ones means the bit is set.
template <uint32_t BIT, bool INVERTED>
void SetActorSwitch(BaseCombatActor* actor, bool on)
{
    if (actor)
        actor->SetStateFlags2(BIT, on != INVERTED);
}

void EnableFallDeath(BaseCombatActor* actor, bool on)
{
    // The bit is written inverted, so switching on clears it. An actor already flagged as killed
    // is left alone, so a late call cannot alter the bit on him.
    if (actor && !(actor->GetStateFlags() & ACTOR_KILLED))
        actor->SetStateFlags2(ACTOR2_KILLED_BY_FALL, !on);
}

bool IsMarkTarget(BaseCombatActor* actor)
{
    return actor && (actor->GetStateFlags2() & ACTOR2_TARGET_MARK);
}

std::optional<bool> CanGetClothes(BaseCombatActor* actor)
{
    if (!actor)
        return std::nullopt;
    return actor->Clothes().CanGiveClothes() && !(actor->GetStateFlags() & ACTOR_KILLED);
}

// SetCustomFloor (actor, floor): a negative floor (or none) is none.
void SetCustomFloor(BaseCombatActor* actor, std::optional<int32_t> floor)
{
    // The actor keeps the floor in one byte, where 255 stands for none. A floor left out becomes
    // -1 and is stored as 255; floor 3 is stored as 3.
    const int32_t value = floor.value_or(-1);
    if (actor)
        actor->SetCustomFloor(value < 0 ? 255 : static_cast<uint8_t>(value));
}

std::optional<bool> PickupItem(BaseCombatActor* actor, BaseItem* item)
{
    if (!actor || !item)
        return std::nullopt;
    World* world = actor->GetModelNode().GetWorld();
    // The item must lie in a visibility area connected to the actor's, so a script cannot have him
    // take something from a closed-off part of the level. An actor outside a world or an item
    // without a node counts as out of reach and answers false.
    const bool reachable = world && item->GetNode() &&
                           world->VisAreasConnected(world->GetNodeVisArea(item->GetNode()),
                                                    world->GetNodeVisArea(&actor->GetModelNode()));
    return reachable && actor->PickupItem(item, false);
}

// GetPickupItem (actor): the item in its hands, a null light userdata for
// none.
std::optional<ScriptLightUserdata> GetPickupItem(BaseCombatActor* actor)
{
    return actor ? std::optional(ScriptLightUserdata{actor->GetHandsItem()}) : std::nullopt;
}

void DropPickupItem(BaseCombatActor* actor, bool drop)
{
    // Asks for something in the hands first, so the call does nothing for an actor with empty
    // hands.
    if (actor && actor->GetHandsItem())
        actor->DropPickupItem(drop, false, nullptr, nullptr, true);
}

std::optional<bool> HasPickupItem(BaseCombatActor* actor, std::optional<const char*> name)
{
    return actor ? std::optional(actor->HoldsHandsItem(name.value_or(nullptr))) : std::nullopt;
}

// BlendTransform (actor, x, y, z, rate) to the place with yaw 0, or (actor,
// x, y, z, dx, dy, dz, rate) turned to face the direction.
void BlendTransform(ScriptArgCount given, BaseCombatActor* actor)
{
    if (!actor)
        return;
    // The count includes the actor: 1 + 3 for the place + 3 for the direction + 1 for the rate =
    // 8. The longer form is known by that count alone, so its rate cannot be left out; with fewer
    // arguments the fifth is read as the rate.
    const bool withDirection = given.count >= 8;
    const Vec3 point{given.Get<float>(2), given.Get<float>(3), given.Get<float>(4)};
    // Read in both forms, but used only when the count says that a direction was given.
    const Vec3 direction{given.Get<float>(5), given.Get<float>(6), given.Get<float>(7)};
    const float rate = given.Get<std::optional<float>>(withDirection ? 8 : 5).value_or(1.0f);
    // AngleToDirection gives the turn relative to the way the actor faces now, so it is taken from
    // his current yaw to get an absolute one. With a yaw of 1.0 and an angle of 0.25 the target is
    // 0.75 radians.
    const float yaw = withDirection ? actor->GetYaw() - actor->Movement().AngleToDirection(direction) : 0.0f;
    actor->Movement().BlendTransform(point, yaw, rate);
}

// SetTransform (actor, x, y, z, yaw in degrees): without a yaw the actor
// keeps the way it faces.
void SetTransform(BaseCombatActor* actor, Vec3 point, std::optional<float> degrees)
{
    // Degrees to radians: 90 * 0.017453292 is about 1.5708. The fallback of 0 only fills the
    // variable, since a yaw left out is passed on as a null pointer; an explicit 0 does turn the
    // actor.
    const float yaw = degrees.value_or(0.0f) * 0.017453292f;
    if (actor)
        actor->SetTransform(point, degrees ? &yaw : nullptr);
}

// IsActor (anything): whether it is a live combat actor; asking about
// something else is no wrong call.
bool IsActor(ScriptAnyArg object)
{
    // Anything but a light userdata becomes null. The pointer comes from a script and may be
    // stale, so IsLiveEntity has to accept it before GetClassId is called through it.
    void* pointer = object.Type() == LUA_TLIGHTUSERDATA ? object.As<void*>() : nullptr;
    return IsLiveEntity(pointer) && static_cast<BaseEntity*>(pointer)->GetClassId() == ACTOR_CLASS_COMBAT;
}

bool IsSetupingDynamite(BaseCombatActor* actor)
{
    return actor && (actor->GetActionFlags() & ACTION_FLAG_DYNAMITE);
}

void EnableUseCloth(BaseCombatActor* actor, bool on)
{
    // The flag forbids, while the argument allows, so it is inverted: on clears
    // ACTION_FLAG_NO_CLOTHES and off sets it.
    if (actor)
        actor->SetActionFlag(ACTION_FLAG_NO_CLOTHES, !on);
}

// The ragdoll state file: the tag, the version, then the ragdoll's record.
constexpr uint32_t RAGDOLL_FILE_TAG = 0x52414747;  // 'RAGG'
// A load accepts exactly this number and converts nothing, so a change to the layout of the
// ragdoll's record needs a new value here, and files written before it are then refused.
constexpr int32_t RAGDOLL_FILE_VERSION = 256;

// SerializeRagdoll (actor, file name, load): the state of the actor's
// ragdoll written to, or read from, a file of the game folder. The name is
// a plain file name: a script cannot reach beyond that folder.
std::optional<bool> SerializeRagdoll(BaseCombatActor* actor, std::optional<const char*> file, bool load)
{
    if (!actor)
        return std::nullopt;
    RagdollBase* ragdoll = actor->GetRagdoll();
    // Loading needs a ragdoll as much as saving does: an actor that has none answers false in both
    // directions, and no file is opened.
    if (!ragdoll || !file)
        return false;
    const char* name = *file;
    // The name is joined to the folder's path as it stands, so it has to be tested before the path
    // is built.
    if (!IsPlainFileName(name)) {
        LogMessage("WARNING: Ragdoll state name <%s> leaves the game folder", name);
        return false;
    }
    String path;
    MakeUserFolder(&path, false);
    path += "/";
    path += name;
    if (load) {
        FileStreamReader reader;
        // The checks below run from left to right and stop at the first failure. LoadRagdollState
        // gets the stream only when both header words match, placed just behind them, 8 bytes into
        // the file.
        int32_t tag = 0;
        int32_t version = 0;
        // The actor keeps the ragdoll he has unless the whole file fits him.
        if (!reader.Open(path.c_str()) || !reader.ReadInt32(tag) || static_cast<uint32_t>(tag) != RAGDOLL_FILE_TAG ||
            !reader.ReadInt32(version) || version != RAGDOLL_FILE_VERSION || !actor->LoadRagdollState(&reader)) {
            LogMessage("WARNING: Failed to load ragdoll state <%s>", name);
            return false;
        }
        return true;
    }
    FileStreamWriter writer;
    if (!writer.Open(path.c_str()))
        return false;
    // Saving also changes the live actor, since his ragdoll blend is cleared before the record is
    // written. This waits until the file is open, so a failed open leaves the blend as it was.
    actor->ClearRagdollBlend();
    const bool written = writer.WriteInt32(static_cast<int32_t>(RAGDOLL_FILE_TAG)) &&
                         writer.WriteInt32(RAGDOLL_FILE_VERSION) && ragdoll->Save(&writer);
    // Close stands on the left so that it runs even when a write has failed. The answer is true
    // only if every write and the closing succeeded.
    return writer.Close() && written;
}

// The table in its registration order.
const luaL_reg ACTOR_FUNCTIONS[] = {
    ScriptFunction<"Actor.PutWeapon", PutWeapon>(),
    ScriptFunction<"Actor.DropCurrentWeapon", DropCurrentWeapon>(),
    ScriptFunction<"Actor.RaiseWeapon", RaiseWeapon>(),
    ScriptFunction<"Actor.SetSkin", SetActorSkin>(),
    ScriptFunction<"Actor.PutWeaponAmmo", PutWeaponAmmo>(),
    ScriptFunction<"Actor.PutPouch", PutPouch>(),
    ScriptFunction<"Actor.PutEmptyPouch", PutEmptyPouch>(),
    ScriptFunction<"Actor.GetEmptyPouch", GetEmptyPouch>(),
    ScriptFunction<"Actor.PutBackPack", PutBackPack>(),
    ScriptFunction<"Actor.GetBackPack", GetBackPack>(),
    ScriptFunction<"Actor.ApplyForce", ApplyForce>(),
    ScriptFunction<"Actor.FromNode", FromNode>(),
    ScriptFunction<"Actor.GetNode", GetActorNode>(),
    ScriptFunction<"Actor.GetDirection", GetDirection>(),
    ScriptFunction<"Actor.EnterStairArea", EnterStairArea>(),
    ScriptFunction<"Actor.LeaveStairArea", LeaveStairArea>(),
    ScriptFunction<"Actor.IsHitted", IsHitted>(),
    ScriptFunction<"Actor.IsDead", IsDead>(),
    ScriptFunction<"Actor.PlayIdleAnimation", PlayIdleAnimation>(),
    ScriptFunction<"Actor.UseWirecut", UseWirecut>(),
    ScriptFunction<"Actor.StartCustomAnim", StartCustomAnim>(),
    ScriptFunction<"Actor.StopCustomAnim", StopCustomAnim>(),
    ScriptFunction<"Actor.StartEvent", StartEvent>(),
    ScriptFunction<"Actor.HasPickupedActor", HasPickupedActor>(),
    ScriptFunction<"Actor.ChangeActorSkin", ChangeActorSkin>(),
    ScriptFunction<"Actor.EnableMesh", EnableActorMesh>(),
    ScriptFunction<"Actor.MarkAsTarget", SetActorSwitch<ACTOR2_TARGET_MARK, false>>(),
    ScriptFunction<"Actor.IsMarkTarget", IsMarkTarget>(),
    ScriptFunction<"Actor.GetActorType", GetActorType>(),
    ScriptFunction<"Actor.GetActorNation", GetActorNation>(),
    ScriptFunction<"Actor.GetWearFormId", GetWearFormId>(),
    ScriptFunction<"Actor.EnableHitFace", SetActorSwitch<ACTOR2_HIT_FACE, false>>(),
    ScriptFunction<"Actor.CanGetClothes", CanGetClothes>(),
    ScriptFunction<"Actor.HasCustomEquipment", HasCarried<FAMILY_EQUIPMENT, CUSTOM_EQUIPMENT_CLASS>>(),
    ScriptFunction<"Actor.RemoveCustomEquipment", RemoveCarried<FAMILY_EQUIPMENT, CUSTOM_EQUIPMENT_CLASS>>(),
    ScriptFunction<"Actor.HasFotoCamera", HasFotoCamera>(),
    ScriptFunction<"Actor.SetMapHidden", SetActorSwitch<ACTOR2_MAP_HIDDEN, false>>(),
    ScriptFunction<"Actor.SetActorTypeId", SetActorTypeId>(),
    ScriptFunction<"Actor.FirePrimary", FirePrimary>(),
    ScriptFunction<"Actor.RecieveDamage", RecieveDamage>(),
    ScriptFunction<"Actor.SetCustomFloor", SetCustomFloor>(),
    ScriptFunction<"Actor.SetMarkAsFriend", SetActorSwitch<ACTOR2_FRIEND_MARK, false>>(),
    ScriptFunction<"Actor.PickupItem", PickupItem>(),
    ScriptFunction<"Actor.GetPickupItem", GetPickupItem>(),
    ScriptFunction<"Actor.DropPickupItem", DropPickupItem>(),
    ScriptFunction<"Actor.HasEquipment", HasCarried<FAMILY_EQUIPMENT, 0>>(),
    ScriptFunction<"Actor.RemoveEquipment", RemoveCarried<FAMILY_EQUIPMENT, 0>>(),
    ScriptFunction<"Actor.HasWeapon", HasCarried<FAMILY_WEAPON, 0>>(),
    ScriptFunction<"Actor.RemoveWeapon", RemoveCarried<FAMILY_WEAPON, 0>>(),
    ScriptFunction<"Actor.ClearInventory", ClearInventory>(),
    ScriptFunction<"Actor.GetCurrentWeapon", GetCurrentWeapon>(),
    ScriptFunction<"Actor.GetWeapon", GetWeapon>(),
    ScriptFunction<"Actor.DropActor", DropActor>(),
    ScriptFunction<"Actor.GetNumWeaponOfClass", GetNumWeaponOfClass>(),
    ScriptFunction<"Actor.GetStandType", GetStandType>(),
    ScriptFunction<"Actor.DropBackPack", DropBackPack>(),
    ScriptFunction<"Actor.EnableFallDeath", EnableFallDeath>(),
    ScriptFunction<"Actor.BlendTransform", BlendTransform>(),
    ScriptFunction<"Actor.HasPickupItem", HasPickupItem>(),
    ScriptFunction<"Actor.EnablePickBody", SetActorSwitch<ACTOR2_NO_BODY_PICKUP, true>>(),
    ScriptFunction<"Actor.SetTransform", SetTransform>(),
    ScriptFunction<"Actor.SerializeRagdoll", SerializeRagdoll>(),
    ScriptFunction<"Actor.IsActor", IsActor>(),
    ScriptFunction<"Actor.IsSetupingDynamite", IsSetupingDynamite>(),
    ScriptFunction<"Actor.EnableUseCloth", EnableUseCloth>(),
    {nullptr, nullptr},
};

// Numbers scripts read from the same table. The nations differ only above the low 16 bits and the
// types stay below them, so one of each combines into a kind without overlap: German officer is
// 0x20000 | 2 = 0x20002.
constexpr ScriptConstant ACTOR_CONSTANTS[] = {
    {"WEAPON_SLOT_PISTOL", WEAPON_SLOT_PISTOL},
    {"WEAPON_SLOT_SHOULDER", WEAPON_SLOT_SHOULDER},
    {"WEAPON_SLOT_KNIFE", WEAPON_SLOT_KNIFE},
    {"WEAPON_SLOT_FIBERWIRE", WEAPON_SLOT_FIBERWIRE},
    {"ACTOR_NATION_SOVIET", 0x10000},
    {"ACTOR_NATION_GERMAN", 0x20000},
    {"ACTOR_NATION_BRITISH", 0x30000},
    {"ACTOR_NATION_AMERICAN", 0x40000},
    {"ACTOR_NATION_NEUTRAL", 0x50000},
    {"ACTOR_TYPE_CIVILIAN", 0},
    {"ACTOR_TYPE_SOLDIER", 1},
    {"ACTOR_TYPE_OFFICER", 2},
    {"ACTOR_TYPE_MAJOR", 3},
};

}  // namespace

// SetTable chooses the table that the following calls fill, so it must come first. The last call,
// with null, ends that choice so that later registrations do not land in "Actor".
void BaseCombatActorModule::Register(ScriptHost* host)
{
    host->SetTable("Actor");
    host->RegisterFunctions(ACTOR_FUNCTIONS, nullptr);
    host->SetNumbers(ACTOR_CONSTANTS);
    host->SetTable(nullptr);
}

// Clears the names from the list that Register used, so a function added to ACTOR_FUNCTIONS is
// covered here without a further change. The table is chosen and let go in the same way.
void BaseCombatActorModule::Unregister(ScriptHost* host)
{
    host->SetTable("Actor");
    host->ClearNames(ACTOR_FUNCTIONS);
    host->SetTable(nullptr);
}

}  // namespace Vask
