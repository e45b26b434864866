// The level's items and actors made from templates, and the world's reports
// about them.
#include "Base/Log.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/BaseTrigger.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "Sound/SoundManager.h"
#include "World/World.h"
#include "WorldPhysics/PhysicsSurface.h"
#include "WorldPhysics/WorldPhysics.h"

#include <algorithm>

namespace Vask {

namespace {

// A brush is damaged by a thrown item that strikes it at this speed.
constexpr float EXPLOSIVE_HIT_SPEED = 30.0f;
// Impacts heard at all, and how far from the camera.
constexpr float IMPACT_SOUND_SPEED = 2.5f;
constexpr float IMPACT_SOUND_REACH = 300.0f;
constexpr int32_t THROWN_BRUSH_DAMAGE = 100;

// The class id a factory could not make, family and class apart.
void LogClassFailure(int32_t classId)
{
    // The low 16 bits are the family and the high 16 bits the class: 0x00030002 is logged as
    // <2,3>. The shift is made on the unsigned value, so a class with its top bit set does not
    // come out negative.
    LogMessage("WARNING: Failed to create item class <%d,%d>", classId & 0xFFFF,
               static_cast<int32_t>(static_cast<uint32_t>(classId) >> 16));
}

}  // namespace

// The template gives the class id, the class factory makes the object and Setup fills it. Null
// comes back for an unknown template, a class that is not made or is no item, and a failed Setup;
// an object made by then is released here.
BaseItem* Level::CreateItem(const char* templateName, const char* familyName, const CreationParams* params)
{
    int32_t family = -1;
    ObjectTemplateManager* manager = ObjectTemplateManager::FindByFamilyName(familyName, &family);
    ObjectTemplate* objectTemplate = manager ? manager->FindTemplate(family, templateName) : nullptr;
    if (!objectTemplate) {
        LogMessage("WARNING: Unknown item template <%s,%s>", familyName ? familyName : "",
                   templateName ? templateName : "");
        return nullptr;
    }
    const int32_t* classId = objectTemplate->GetClassId();
    BaseEntity* object = ObjectClassFactory::CreateObject(classId);
    // Only the item families make items; an actor's template is no item.
    const int32_t made = ClassFamily(*classId);
    const bool itemFamily = made == FAMILY_WEAPON || made == FAMILY_EQUIPMENT || made == FAMILY_CONTAINER ||
                            made == FAMILY_WEAPON_MAGAZINE;
    if (!object || !itemFamily) {
        if (object)
            object->Release();
        LogClassFailure(*classId);
        return nullptr;
    }
    auto* item = static_cast<BaseItem*>(object);
    const CreationParams& placement = params ? *params : m_DefaultParams;
    // Setup runs before AddObject, so an item that fails can be released without having to leave
    // the level's lists first.
    if (!item->Setup(this, &placement, objectTemplate)) {
        item->Release();
        return nullptr;
    }
    AddObject(item);
    (made == FAMILY_WEAPON ? m_items.Weapons() : m_items.Items()).push_back(item);
    if (placement.flags & CREATE_PLACE_IN_WORLD)
        item->PlaceInWorld(placement.position, nullptr, &placement.rotation, 0);
    return item;
}

bool Level::CreateItem(const char* templateName, const char* familyName, const ItemPlacement& placement)
{
    // Starts from the level's defaults, so rotation, scale and skin keep their default values;
    // only flags, position and code come from the placement.
    CreationParams params = m_DefaultParams;
    params.flags = placement.flags;
    params.position = placement.position;
    params.code = placement.code;
    return CreateItem(templateName, familyName, &params) != nullptr;
}

// Works as CreateItem does, but within the one template family "Actor", and the actor joins the
// level through AddObject alone, not through the item lists.
BaseEntity* Level::CreateActor(const char* templateName, const CreationParams* params, const char* name)
{
    ObjectTemplateManager* manager = ObjectTemplateManager::FindByName("Actor");
    ObjectTemplate* objectTemplate = manager ? manager->FindTemplate(manager->GetFamilyId(), templateName) : nullptr;
    if (!objectTemplate) {
        LogMessage("WARNING: Unknown item template <%s,%s>", "Actor", templateName ? templateName : "");
        return nullptr;
    }
    const int32_t* classId = objectTemplate->GetClassId();
    // The family is tested before anything is made, so a wrong class leaves no object to release.
    BaseEntity* actor = ClassFamily(*classId) == FAMILY_ACTOR ? ObjectClassFactory::CreateObject(classId) : nullptr;
    if (!actor) {
        LogClassFailure(*classId);
        return nullptr;
    }
    if (name && *name)
        actor->SetName(name);
    // An actor that cannot set itself up is deleted.
    if (!actor->Setup(this, params ? params : &m_DefaultParams, objectTemplate)) {
        actor->Release();
        return nullptr;
    }
    AddObject(actor);
    return actor;
}

BaseEntity* Level::FindEntityByNode(const Node* node) const
{
    if (!node)
        return nullptr;
    // The index may be past the end or at another node's entry when the node is not listed, so
    // both are tested before the object is taken.
    const size_t at = ObjectsByNodeIndex(node);
    BaseEntity* object =
        at < m_mObjectsByNode.size() && m_mObjectsByNode[at].first == node ? m_mObjectsByNode[at].second : nullptr;
    // An entry's key must be the node its object has now; code that changes an object's node has
    // to bring the list along.
    VASK_DEBUG_ASSERT(object == nullptr || object->GetNode() == node);
    return object;
}

void Level::DestroyItem(BaseItem* item)
{
    m_items.DestroyItem(item);
}

void Level::AddDroppedMagazine(WeaponMagazine* magazine)
{
    m_items.AddDroppedMagazine(magazine);
}

void Level::AddArmedCharge(BaseCombatWeapon* charge)
{
    m_items.AddArmedCharge(charge);
}

void Level::DisarmCharge(BaseCombatWeapon* charge)
{
    m_items.DisarmCharge(charge);
}

EquipmentPack* Level::FindEquipmentPack(const char* name) const
{
    for (const auto& pack : m_aEquipmentPacks)
        if (pack->name.EqualsNoCase(name ? name : ""))
            return pack.get();
    return nullptr;
}

// ---------------------------------------------------------------------------
// The world's reports

void Level::OnPhysicsSound(const void* record)
{
    const auto* impact = static_cast<const PhysicsImpactRecord*>(record);
    if (!impact)
        return;
    const uint32_t nodeAndSurface = IMPACT_FIRST_NODE | IMPACT_SECOND_SURFACE;
    // The flags say what the record's two pointers are, so neither is cast before its bit is seen.
    // An item's own sound needs both a node and a surface; otherwise the tests below decide.
    if ((impact->flags & nodeAndSurface) == nodeAndSurface) {
        BaseEntity* object = FindEntityByNode(reinterpret_cast<const Node*>(impact->first));
        const int32_t family = object ? ClassFamily(object->GetClassId()) : 0;
        if (family == FAMILY_WEAPON || family == FAMILY_EQUIPMENT) {
            static_cast<BaseItem*>(object)->OnCollision(reinterpret_cast<SurfaceMaterial*>(impact->second),
                                                        impact->speed);
            return;
        }
    }
    // Any other impact: the surface's own sound, near the camera only.
    if (impact->speed < IMPACT_SOUND_SPEED || !(impact->flags & IMPACT_SECOND_SURFACE))
        return;
    // Without a camera there is no distance to test and the sound plays. With one, an impact at
    // speed 3 is heard 300 away but not 301 away; at speed 2 it was dropped above.
    const Camera* camera = GetControllerCamera();
    if (camera && (impact->position - camera->m_vPosition).Length() > IMPACT_SOUND_REACH)
        return;
    const auto* surface = reinterpret_cast<const SurfaceMaterial*>(impact->second);
    SoundManager* sounds = SoundManager::Get();
    if (surface && sounds && surface->physicsWoodSound != SOUND_NO_ID)
        sounds->PlaySound(surface->physicsWoodSound, &impact->position);
}

void Level::OnExplosiveHit(Brush* brush, Node* node)
{
    BaseEntity* object = FindEntityByNode(node);
    const int32_t family = object ? ClassFamily(object->GetClassId()) : 0;
    if (!brush || !m_pWorld || (family != FAMILY_WEAPON && family != FAMILY_EQUIPMENT))
        return;
    auto* item = static_cast<BaseItem*>(object);
    // HasPhysics comes first because the speed is read from the physics body. The speed limit also
    // keeps the length that divides below from being zero.
    if (!item->HasPhysics() || item->GetPhysics().m_Body.GetLinearVel().Length() < EXPLOSIVE_HIT_SPEED)
        return;
    Vec3 direction = item->GetPhysics().m_Body.GetLinearVel();
    // Scaled to length 1 so that it carries the direction only: (0, 0, -40) becomes (0, 0, -1).
    // The damage is 100 at any speed from 30 up.
    direction = direction * (1.0f / direction.Length());
    m_pWorld->DamageBrush(brush, THROWN_BRUSH_DAMAGE, &direction);
}

void Level::OnImpulseNode(Node* node)
{
    BaseEntity* object = FindEntityByNode(node);
    if (!object || ClassFamily(object->GetClassId()) != FAMILY_EQUIPMENT)
        return;
    // The high half of the id is the class within the family; equipment of this one class gets no
    // OnImpulse.
    if (static_cast<uint32_t>(object->GetClassId()) >> 16 == static_cast<uint32_t>(EQUIPMENT_CLASS_WF))
        return;
    static_cast<Equipment*>(object)->OnImpulse();
}

}  // namespace Vask
