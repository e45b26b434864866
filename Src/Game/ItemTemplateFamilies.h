#pragma once
// The template families of items and vehicles ("Weapon", "Equipment",
// "Container", "Vehicle", "WeaponMagazine"), registered beside "Actor" so
// that their template files load at start-up and their templates are found
// by family and name. The item families have records of their own
// (ItemTemplates.h); vehicles keep only the template's name and the family's
// class id until their family is built.
#include "Game/ObjectTemplate.h"

namespace Vask {

// A template record that keeps its name and reads nothing else.
class NamedTemplate : public ObjectTemplate {
public:
    bool Load(const VScriptNode&) override { return true; }
    const char* GetFamilyName() const override { return m_szFamily; }
    const int32_t* GetClassId() const override { return &m_iClassId; }

    const char* m_szFamily = "";
    int32_t m_iClassId = 0;
};

// The manager of an item family: its records named, with the family's name
// and id.
class ItemTemplateManager : public ObjectTemplateManager {
public:
    using ObjectTemplateManager::ObjectTemplateManager;

protected:
    std::unique_ptr<TemplateBlock> NewBlock(int32_t n) const override;
};

// Puts the manager of every family ("Actor" and the five above) on the list
// when it is not there. The program calls it before it loads templates: the
// managers are static objects of this library, which a program that never
// names them would be linked without.
void RegisterTemplateFamilies();
// Takes the item families' managers ("Actor" stays) off the list again.
void UnregisterItemTemplateFamilies();

}  // namespace Vask
