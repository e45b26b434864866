/*
 * Gives a game item its life in a level: model, world node, physics body, collision sounds, script
 * calls and saves. Each item owns its node, its collision shapes and its physics object, and a
 * shared list of items lets a raw pointer be tested before use. PlaceInWorld loads the model,
 * registers the node and attaches the physics; TakeOutOfWorld undoes the registration and the
 * attachment. Collisions come in through OnEvent and go on to OnCollision. Loading takes two
 * steps: Serialize reads flags, records and save ids, then PostLoad enters the world again and
 * turns the ids into pointers.
 */
#include "Game/items/BaseItem.h"

#include "Game/items/Items.h"
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/RecordArchive.h"
#include "Game/entity/LevelServices.h"
#include "Script/ScriptHost.h"
#include "Sound/SoundManager.h"
#include "World/World.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace Vask {

namespace {

// Indexed by a surface's surfaceType. PlayCollisionSound puts the names into the sound names as
// they are spelled here, so a changed order or spelling changes which sound is found.
const char* const SURFACE_NAMES[ITEM_SURFACE_NAME_COUNT] = {
    "generic", "metal",  "wood",  "dirt",   "grass",   "water", "marble", "concreate",
    "stone",   "drymud", "steel", "carpet", "glass",   "fabric", "asphalt", "sand",
    "gravel",  "snow",   "rabica", "car",   "invisible", "metalgrate",
};

constexpr float COLLISION_SOUND_INTERVAL = 0.5f;
constexpr float COLLISION_SOUND_REACH = 250.0f;
constexpr int32_t SOUND_NAME_SIZE = 80;

}  // namespace

const char* GetSurfaceName(int32_t index)
{
    // The range test doubles as the bounds check for the sound cache in PlayCollisionSound.
    return index >= 0 && index < ITEM_SURFACE_NAME_COUNT ? SURFACE_NAMES[index] : nullptr;
}

namespace {

// Every item that exists, for the handles scripts pass.
std::vector<BaseItem*>& LiveItems()
{
    // Built on first use, so an item constructed before main can still enter itself.
    static std::vector<BaseItem*> items;
    return items;
}

}  // namespace

BaseItem* FindLiveItem(const void* pointer)
{
    // Only addresses are compared and the pointer is never read through, so one to a deleted item
    // simply finds nothing.
    for (BaseItem* item : LiveItems())
        if (item == pointer)
            return item;
    return nullptr;
}

BaseItemContainer* FindLiveContainer(const void* pointer)
{
    BaseItem* item = FindLiveItem(pointer);
    // The family is checked before the cast, since the list holds items of every family.
    return item && ClassFamily(item->GetClassId()) == FAMILY_CONTAINER ? static_cast<BaseItemContainer*>(item)
                                                                        : nullptr;
}

BaseItem::BaseItem(int32_t classId) : BaseEntity(classId), m_Box(Vec3{1.0f, 1.0f, 1.0f}), m_Sphere(1.0f), m_Capsule()
{
    m_pNode = &m_Node;
    LiveItems().push_back(this);
}

BaseItem::~BaseItem()
{
    // Off the list first, so that a lookup made during the rest of the teardown no longer finds
    // this item.
    std::erase(LiveItems(), this);
    // The container that holds the item lets go of it: the level may
    // release the items inside before their container.
    if (IsLiveEntity(m_pOwner))
        if (auto* container = dynamic_cast<BaseItemContainer*>(m_pOwner))
            container->ForgetItem(this);
    if (m_Node.GetWorld()) {
        m_Node.SetAttachment(0, nullptr, true);
        m_Node.Detach();
        m_Node.GetWorld()->UnregisterNode(&m_Node);
    }
    // Done even when the node is in no world, as the body is a member and its memory goes with the
    // item.
    m_Physics.m_Body.Unregister();
}

World* BaseItem::LevelWorld() const
{
    return Services().GetWorld();
}

bool BaseItem::Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate)
{
    return BaseEntity::Setup(level, params, objectTemplate);
}

void BaseItem::Reset()
{
    SetLevel(nullptr);
    m_pNode = &m_Node;
    m_dwUniqueId = 0;
    m_szName[0] = '\0';
    m_pOwner = nullptr;
    m_pFilterNode = nullptr;
    m_wStoreFlags = 0;
    m_wItemFlags = 0;
    // Negative means no collision sound yet, so the first one is not held back by the interval.
    m_fLastCollisionSound = -1.0f;
}

// Turns the item into another class of the same family. Reset leaves m_iClassId alone, so the
// family can still be read from it afterwards; the level, name, id and owner are lost and must be
// set again.
void BaseItem::SetClass(int32_t classNumber)
{
    Reset();
    m_iClassId = MakeClassId(ClassFamily(m_iClassId), classNumber);
}

void BaseItem::MarkFilterNode()
{
    if (m_Physics.m_pFilter && m_pFilterNode)
        m_pFilterNode->m_dwFlags |= NODE_USER_FLAG;
}

// Only the filter node gets the special answer: false, with passes set to true where the caller
// gave a place for it. Any other node returns true and leaves passes untouched.
bool BaseItem::TestSweep(Node* node, float, const Vec3&, const Vec3&, bool* passes)
{
    if (node != m_pFilterNode)
        return true;
    if (passes)
        *passes = true;
    return false;
}

// Unregisters the node alone; the physics attachment stays, unlike in TakeOutOfWorld.
void BaseItem::RemoveFromWorld()
{
    if (World* world = m_Node.GetWorld())
        world->UnregisterNode(&m_Node);
}

void BaseItem::Destroy()
{
    // The level deletes its items after its update; one outside any level
    // goes at once.
    if (InLevel())
        Services().DestroyItem(this);
    else
        Release();
}

bool BaseItem::CreateModel(int32_t skin)
{
    const char* model = GetModelName();
    // An item without a model name is no error, so nothing is logged.
    if (!model || !*model)
        return false;
    if (!m_Node.SetModel(model, 0)) {
        LogMessage("WARNING: Can't load item model <%s>", model);
        return false;
    }
    // A freshly loaded model has no skin chosen and would draw nothing:
    // skin 0 is chosen like any other.
    m_Node.m_Model.RefreshSkins();
    m_Node.m_Model.SetSkin(skin, SKIN_APPLY_TEXTURES);
    // Skin and loaded mark change only after success, so a failed load can be tried again by the
    // next PlaceInWorld.
    m_iSkin = skin;
    m_bModelLoaded = true;
    return true;
}

// Puts the item into the level's world, or does nothing when there is none. A null rotation keeps
// the node's present one, and a velocity counts only for an item with a physics description. An
// item already in the world is moved without being registered twice.
void BaseItem::PlaceInWorld(const Vec3& position, const Vec3* velocity, const Quaternion* rotation, uint32_t)
{
    World* world = LevelWorld();
    if (!world)
        return;
    if (!m_bModelLoaded)
        CreateModel(0);
    m_Node.m_vPosition = position;
    if (rotation)
        m_Node.m_qRotation = *rotation;
    // The matrices must be current before AttachPhysics, which takes the body's pose from the
    // node's world matrix.
    m_Node.BuildLocalMatrix();
    m_Node.m_dwFlags |= NODE_CHANGED;
    m_Node.Update(3);
    m_Node.m_dwCategoryMask = GetCategoryMask();
    if (!m_Node.GetWorld())
        world->RegisterNode(&m_Node);
    if (const PhysicsDesc* desc = GetPhysicsDesc()) {
        AttachPhysics(desc, GetContactFlags());
        if (velocity)
            m_Physics.m_Body.SetLinearVel(*velocity);
        WakeBody();
    }
}

void BaseItem::TakeOutOfWorld()
{
    World* world = m_Node.GetWorld();
    if (!world)
        return;
    m_Node.SetAttachment(0, nullptr, true);
    m_Node.Detach();
    world->UnregisterNode(&m_Node);
}

// Copies the description's shape and body settings into the item's own members. It can be called
// again on an item that has physics: the settings are renewed and the attachment is left as it is.
void BaseItem::AttachPhysics(const PhysicsDesc* desc, uint32_t contactFlags)
{
    if (!desc)
        return;
    CollisionShape* shape = nullptr;
    // No shape means a box, and so does any kind other than sphere or capsule.
    const int32_t kind = desc->shape ? desc->shape->m_ClassId : SHAPE_BOX;
    if (kind == SHAPE_SPHERE) {
        m_Sphere.m_Radius = desc->sphere.m_Radius;
        shape = &m_Sphere;
    } else if (kind == SHAPE_CAPSULE) {
        m_Capsule.m_Radius = desc->capsule.m_Radius;
        m_Capsule.m_Length = desc->capsule.m_Length;
        m_Capsule.m_Axis = desc->capsule.m_Axis;
        shape = &m_Capsule;
    } else {
        m_Box.m_Sides = desc->box.m_Sides;
        shape = &m_Box;
    }
    m_Node.m_pShape = shape;
    const bool offset = desc->offset.x != 0.0f || desc->offset.y != 0.0f || desc->offset.z != 0.0f;
    // The node keeps a pointer into the description, not a copy, so the description must outlive
    // its use by the node.
    m_Node.m_pShapeOffset = offset ? &desc->offset : nullptr;

    PhysicsBody& body = m_Physics.m_Body;
    body.SetMass(desc->mass);
    body.SetFromMatrix(m_Node.GetWorldMatrix());
    body.m_iAutoDisableSteps = desc->disableSteps;
    body.m_fLinearThreshold = desc->disableVelocity;
    body.m_fAngularThreshold = desc->disableAngularVelocity;
    m_Physics.m_Contact = desc->contact;
    m_Physics.m_Sweep = desc->sweep;
    m_Physics.m_iCollisionMask = static_cast<int32_t>(contactFlags);
    m_Physics.m_dwPhysicsFlags =
        desc->collisionPlane ? m_Physics.m_dwPhysicsFlags | PHYSICS_COLLISION_PLANE
                             : m_Physics.m_dwPhysicsFlags & ~PHYSICS_COLLISION_PLANE;
    m_dwContactFlags = contactFlags;
    if (!HasPhysics())
        m_Node.SetAttachment(0, &m_Physics, true);
}

Vec3 BaseItem::GetPhysicsVelocity() const
{
    // Asks for the object attached to the node, not m_Physics directly, so an item without
    // attached physics reports zero whatever its body last held.
    const PhysicsObject* physics = PhysicsObjectOf(&m_Node);
    return physics ? physics->m_Body.GetLinearVel() : Vec3{0.0f, 0.0f, 0.0f};
}

void BaseItem::DetachPhysics()
{
    if (HasPhysics())
        m_Node.SetAttachment(0, nullptr, true);
}

void BaseItem::EnableBody(bool enable)
{
    if (enable) {
        m_Physics.m_Body.SetDisabled(false);
    } else {
        m_Physics.m_Body.SetDisabled(true);
        m_Physics.m_Body.m_fAutoDisableTime = 0.0f;
    }
}

void BaseItem::WakeBody()
{
    m_Physics.m_Body.SetDisabled(false);
}

void BaseItem::EnableCollisionListener(bool enable, float threshold, bool always, bool keepPoint)
{
    if (!enable) {
        m_Physics.SetCollisionListener(nullptr, 0, 0.0f);
        return;
    }
    // The always flag wins over the threshold: always with 2.0 tells of each collision, 2.0 alone
    // only of those above it, and neither leaves the mode at 0 before the keep-point bit.
    uint32_t mode = always ? COLLISION_TELL_ALWAYS : threshold > 0.0f ? COLLISION_TELL_ABOVE_THRESHOLD : 0;
    if (keepPoint)
        mode |= COLLISION_KEEP_POINT;
    m_Physics.SetCollisionListener(this, mode, threshold);
}

void BaseItem::SetCollisionFilter(bool enable, Node* node)
{
    // The node is stored even when the filter is switched off; MarkFilterNode and Serialize
    // therefore test the filter as well as the node.
    m_pFilterNode = node;
    m_Physics.m_pFilter = enable ? this : nullptr;
}

void BaseItem::OnEvent(uint32_t key, intptr_t a, intptr_t b)
{
    if (key != EVENT_COLLISION_PHYSICS)
        return;
    const auto* physics = reinterpret_cast<const PhysicsObject*>(a);
    // What OnCollision gets as the impulse is the speed of the body in a; mass plays no part. A
    // null object counts as speed 0.
    const float impulse = physics ? physics->m_Body.GetLinearVel().Length() : 0.0f;
    OnCollision(reinterpret_cast<SurfaceMaterial*>(b), impulse);
}

void BaseItem::NotifyPickup(BaseEntity* actor)
{
    // Four characters and the terminator. The text lives on the stack, so the script's call must
    // be done with it before this returns.
    char id[5];
    FourCCToString(m_dwUniqueId, id);
    const ScriptCallValue args[] = {ScriptCallValue::String(id), ScriptCallValue::Pointer(this),
                                    ScriptCallValue::Pointer(actor)};
    Services().CallLevelFunction("OnNotifyPickupItem", args, 3, nullptr);
}

void BaseItem::OnBulletHit(const BulletHitInfo& hit)
{
    // Only items marked for it tell the script, which spares a script call for each bullet on the
    // others.
    if (!(m_wItemFlags & ITEM_NOTIFY_BULLET_HIT))
        return;
    char id[5];
    FourCCToString(m_dwUniqueId, id);
    // The item comes before its id here, the other way round from NotifyPickup; the script's
    // functions depend on the order.
    const ScriptCallValue args[] = {ScriptCallValue::Pointer(this), ScriptCallValue::String(id),
                                    ScriptCallValue::Float(hit.point.x), ScriptCallValue::Float(hit.point.y),
                                    ScriptCallValue::Float(hit.point.z)};
    Services().CallLevelFunction("OnHitItemBullet", args, 5, nullptr);
}

// Plays the sound of this item striking a surface. The cache belongs to the caller and needs an
// entry for each named surface: 0 is not looked up yet, -1 is known to have no sound, anything
// else is the sound's id. The cheap tests of time and distance come first, so an unheard collision
// costs no lookup.
void BaseItem::PlayCollisionSound(SurfaceMaterial* surface, const char* baseName, int32_t* cache, int32_t channel,
                                  float volume)
{
    if (!surface || !baseName || !*baseName || !cache)
        return;
    LevelServices& level = Services();
    const float now = level.GetLevelTime();
    // With the last sound at 10.0, a collision at 10.3 is silent and one at 10.5 sounds again.
    if (m_fLastCollisionSound >= 0.0f && now - m_fLastCollisionSound < COLLISION_SOUND_INTERVAL)
        return;
    // Heard near the player only: none outside any level.
    const BaseEntity* player = level.GetPlayer();
    const Node* playerNode = player ? player->GetNode() : nullptr;
    if (!playerNode)
        return;
    const Vec3 at = m_Node.GetWorldPosition();
    // Squared lengths are compared to save the square root: the reach of 250 becomes 62500.
    if ((at - playerNode->GetWorldPosition()).LengthSquared() > COLLISION_SOUND_REACH * COLLISION_SOUND_REACH)
        return;
    // A surface type beyond the named ones has no sound, and no cache entry.
    const int32_t index = surface->surfaceType;
    const char* name = GetSurfaceName(index);
    if (!name)
        return;
    ObjectSounds& sounds = level.Sound();
    if (cache[index] == 0) {
        char soundName[SOUND_NAME_SIZE];
        // Base name "box" on surface 1 asks for "box_col_metal", then falls back to
        // "box_col_generic".
        std::snprintf(soundName, sizeof(soundName), "%s_col_%s", baseName, name);
        int32_t id = sounds.FindSound(soundName, channel, -1);
        if (id == SOUND_NO_ID) {
            std::snprintf(soundName, sizeof(soundName), "%s_col_generic", baseName);
            id = sounds.FindSound(soundName, channel, -1);
        }
        // A miss is stored too, so the names are searched once and not at each collision.
        cache[index] = id == SOUND_NO_ID ? -1 : id;
    }
    if (cache[index] == -1)
        return;
    // The options apply to the next play, so they must be set right before it; full volume needs
    // none.
    if (volume < 1.0f)
        sounds.SetNextPlayOptions(false, volume);
    sounds.PlaySound(cache[index], &at);
    // Set only when a sound was played: a collision without one does not silence the next.
    m_fLastCollisionSound = now;
}

// ---------------------------------------------------------------------------
// Saves

void BaseItem::Serialize(RecordArchive& archive)
{
    SerializeEntityIds(archive);
    if (archive.IsWriting()) {
        // The flags are worked out afresh from the item's present state and written ahead of the
        // records, because the reader needs them to know which records follow.
        m_wStoreFlags = 0;
        if (m_Node.GetWorld())
            m_wStoreFlags |= ITEM_STORED_IN_WORLD;
        if (HasPhysics())
            m_wStoreFlags |= ITEM_STORED_PHYSICS;
        if (m_bModelLoaded && m_iSkin != 0)
            m_wStoreFlags |= ITEM_STORED_SKIN;
    } else {
        // A save leaves out skin 0 and an absent filter, so both must start at zero or an old
        // value would survive the load.
        m_iSkin = 0;
        m_dwSavedFilterId = 0;
    }
    archive.ValueAs<int16_t>(m_wStoreFlags);
    archive.ValueAs<int16_t>(m_wItemFlags);
    if (!archive.Ok())
        return;
    if (m_wStoreFlags & ITEM_STORED_IN_WORLD) {
        archive.Record(m_Node);
        if (m_wStoreFlags & ITEM_STORED_SKIN)
            archive.ValueAs<int8_t>(m_iSkin);
    }
    if (m_wStoreFlags & ITEM_STORED_PHYSICS) {
        archive.Record(m_Physics);
        const bool filtered = archive.Computed(m_Physics.m_pFilter && m_pFilterNode);
        // References are save ids, never addresses.
        if (filtered)
            archive.SaveId(m_pFilterNode, m_dwSavedFilterId);
    }
    // Reading yields only the id; PostLoad looks up the owner, which may not be loaded yet at this
    // point.
    archive.SaveId(m_pOwner, m_dwSavedOwnerId);
}

// The second step of loading, to be run once the objects the save ids refer to exist. The node
// comes before the physics, since AttachPhysics reads the node's world matrix.
void BaseItem::PostLoad()
{
    World* world = LevelWorld();
    if ((m_wStoreFlags & ITEM_STORED_IN_WORLD) && world) {
        // A named model that fails to load keeps the node out of the world; an item with an empty
        // model name goes in without one.
        if (m_bModelLoaded || CreateModel(m_iSkin) || !*GetModelName()) {
            m_Node.m_dwFlags |= NODE_CHANGED;
            m_Node.Update(3);
            m_Node.m_dwCategoryMask = GetCategoryMask();
            if (!m_Node.GetWorld())
                world->RegisterNode(&m_Node);
        }
    }
    if (m_wStoreFlags & ITEM_STORED_PHYSICS) {
        // Contact flags the item already holds win over those of its class.
        if (const PhysicsDesc* desc = GetPhysicsDesc())
            AttachPhysics(desc, m_dwContactFlags ? m_dwContactFlags : GetContactFlags());
        if (m_dwSavedFilterId != 0) {
            Node* filter = static_cast<Node*>(FindLoadedPointer(m_dwSavedFilterId));
            if (filter) {
                SetCollisionFilter(true, filter);
            } else {
                LogMessage("WARNING: Failed to load filter node (0x%X)", m_dwSavedFilterId);
                SetCollisionFilter(false, nullptr);
            }
        }
    }
    // Cleared first, so an id that is not found leaves the item without an owner instead of with
    // an old pointer.
    m_pOwner = nullptr;
    if (m_dwSavedOwnerId != 0) {
        m_pOwner = FindByPointerID(m_dwSavedOwnerId);
        if (!m_pOwner)
            LogMessage("WARNING: Failed to find object class (0x%X) for actor owner", m_dwSavedOwnerId);
    }
    // Transient marks describe a passing state and do not carry over a load.
    m_wItemFlags &= static_cast<uint16_t>(~ITEM_TRANSIENT);
    m_fLastCollisionSound = -1.0f;
}

}  // namespace Vask
