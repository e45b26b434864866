// The level's vehicles: made from the "Vehicle" templates of the level
// file's entity records.
#include "Base/Log.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "Game/vehicles/Vehicle.h"

namespace Vask {

Vehicle* Level::CreateVehicle(const char* templateName, const CreationParams* params, const char* name)
{
    ObjectTemplateManager& manager = GetVehicleTemplateManager();
    ObjectTemplate* objectTemplate = manager.FindTemplate(manager.GetFamilyId(), templateName);
    if (!objectTemplate) {
        LogMessage("WARNING: Unknown item template <%s,%s>", "Vehicle", templateName ? templateName : "");
        return nullptr;
    }
    BaseEntity* object = ObjectClassFactory::CreateObject(objectTemplate->GetClassId());
    if (!object || ClassFamily(object->GetClassId()) != FAMILY_VEHICLE) {
        if (object)
            object->Release();
        LogMessage("WARNING: Failed to create item class <%d,%d>", FAMILY_VEHICLE, 0);
        return nullptr;
    }
    auto* vehicle = static_cast<Vehicle*>(object);
    if (name && *name)
        vehicle->SetName(name);
    if (!vehicle->Setup(this, params ? params : &m_DefaultParams, objectTemplate)) {
        vehicle->Release();
        return nullptr;
    }
    AddObject(vehicle);
    m_aVehicles.push_back(vehicle);
    return vehicle;
}

}  // namespace Vask
