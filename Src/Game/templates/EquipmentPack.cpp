/*
 * Splits pack entries into their two names and holds the one current pack, which is cloned on the
 * way in and handed over on the way out.
 */
#include "Game/templates/EquipmentPack.h"

#include <cstring>

namespace Vask {

namespace {

std::unique_ptr<EquipmentPack>& CurrentPack()
{
    static std::unique_ptr<EquipmentPack> pack;
    return pack;
}

}  // namespace

bool SplitPackEntry(const char* entry, String* family, String* templateName)
{
    *family = "";
    *templateName = "";
    const char* colon = entry ? std::strchr(entry, ':') : nullptr;
    // Only the first colon splits: "A:B:C" gives "A" and "B:C", while ":B" and "A:" fail.
    if (!colon || colon == entry || colon[1] == '\0')
        return false;
    const std::string text(entry);
    const size_t at = static_cast<size_t>(colon - entry);
    *family = text.substr(0, at).c_str();
    *templateName = text.substr(at + 1).c_str();
    return true;
}

EquipmentPack* GetCurrentEquipmentPack()
{
    return CurrentPack().get();
}

void SetCurrentEquipmentPack(const EquipmentPack* pack)
{
    // The clone is made before the old pack is destroyed, so the current pack itself may be
    // passed. Pointers from GetCurrentEquipmentPack end here.
    CurrentPack() = pack ? CloneEquipmentPack(*pack) : nullptr;
}

std::unique_ptr<EquipmentPack> TakeCurrentEquipmentPack()
{
    return std::move(CurrentPack());
}

std::unique_ptr<EquipmentPack> CloneEquipmentPack(const EquipmentPack& pack)
{
    return std::make_unique<EquipmentPack>(pack);
}

}  // namespace Vask
