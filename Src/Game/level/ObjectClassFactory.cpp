#include "Game/level/ObjectClassFactory.h"

#include "Game/entity/BaseEntity.h"
#include "Game/items/Items.h"

#include <algorithm>
#include <vector>

namespace Vask {

namespace {

std::vector<ObjectClassFactory*>& Registry()
{
    static std::vector<ObjectClassFactory*> factories;
    return factories;
}

}  // namespace

ObjectClassFactory::ObjectClassFactory(int32_t family, Creator creator) : m_iFamily(family), m_pCreator(creator)
{
    Register(this);
}

ObjectClassFactory::~ObjectClassFactory()
{
    std::vector<ObjectClassFactory*>& factories = Registry();
    std::erase(factories, this);
}

void ObjectClassFactory::Register(ObjectClassFactory* factory)
{
    std::vector<ObjectClassFactory*>& factories = Registry();
    if (std::find(factories.begin(), factories.end(), factory) == factories.end())
        factories.push_back(factory);
}

ObjectClassFactory* ObjectClassFactory::Find(int32_t family)
{
    for (ObjectClassFactory* factory : Registry())
        if (factory->GetFamily() == family)
            return factory;
    return nullptr;
}

BaseEntity* ObjectClassFactory::CreateObject(const int32_t* classId)
{
    if (!classId)
        return nullptr;
    const ObjectClassFactory* factory = Find(ClassFamily(*classId));
    return factory ? factory->Create(*classId) : nullptr;
}

int32_t ObjectClassFactory::GetCount()
{
    return static_cast<int32_t>(Registry().size());
}

ObjectClassFactory* ObjectClassFactory::Get(int32_t index)
{
    return index >= 0 && index < GetCount() ? Registry()[static_cast<size_t>(index)] : nullptr;
}

// The seven families.
BaseEntity* CreateActorObject(int32_t classId);
BaseEntity* CreateTagPointObject(int32_t classId);
BaseEntity* CreateVehicleObject(int32_t classId);

namespace {

ObjectClassFactory g_ActorFactory(FAMILY_ACTOR, CreateActorObject);
ObjectClassFactory g_WeaponFactory(FAMILY_WEAPON, CreateWeaponObject);
ObjectClassFactory g_EquipmentFactory(FAMILY_EQUIPMENT, CreateEquipmentObject);
ObjectClassFactory g_ContainerFactory(FAMILY_CONTAINER, CreateContainerObject);
ObjectClassFactory g_VehicleFactory(FAMILY_VEHICLE, CreateVehicleObject);
ObjectClassFactory g_MagazineFactory(FAMILY_WEAPON_MAGAZINE, CreateMagazineObject);
ObjectClassFactory g_TagPointFactory(FAMILY_TAG_POINT, CreateTagPointObject);

ObjectClassFactory* const STATIC_FACTORIES[] = {&g_ActorFactory,    &g_WeaponFactory,   &g_EquipmentFactory,
                                                &g_ContainerFactory, &g_VehicleFactory, &g_MagazineFactory,
                                                &g_TagPointFactory};

}  // namespace

void DestroyObjectClassRegistry()
{
    Registry().clear();
}

void RestoreObjectClassRegistry()
{
    if (!Registry().empty())
        return;
    for (ObjectClassFactory* factory : STATIC_FACTORIES)
        Registry().push_back(factory);
}

}  // namespace Vask
