#pragma once
// An equipment pack: the weapons and items an actor starts with, by
// template name. The level file's 'EQMP' chunk gives the level its packs;
// the player's pack is carried from one mission to the next. Each pouch and
// backpack entry reads "<family>:<template>".
#include "Core/String.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

constexpr int32_t EQUIPMENT_POUCHES = 18;

class EquipmentPack {
public:
    String name;
    String machineGun;  // the shoulder weapon
    String pistol;
    String knife;
    String pouches[EQUIPMENT_POUCHES];
    String backpack;  // the container's template
    std::vector<String> backpackEntries;
};

// Splits "<family>:<template>"; false (outputs emptied) without a colon or
// with an empty side.
bool SplitPackEntry(const char* entry, String* family, String* templateName);

// The pack the player takes into the next mission; null when none was set.
EquipmentPack* GetCurrentEquipmentPack();
// A copy of the pack becomes the current one (null clears it).
void SetCurrentEquipmentPack(const EquipmentPack* pack);
// The current pack handed over (the caller keeps it); none is current then.
std::unique_ptr<EquipmentPack> TakeCurrentEquipmentPack();
std::unique_ptr<EquipmentPack> CloneEquipmentPack(const EquipmentPack& pack);

}  // namespace Vask
