#pragma once
// The weapon classes as the item templates number them, and what the
// classes have in common.
#include <cstdint>

namespace Vask {

// Weapon classes.
constexpr int32_t WEAPON_PISTOL = 1;
constexpr int32_t WEAPON_RIFLE = 2;
constexpr int32_t WEAPON_MACHINE_GUN = 3;
constexpr int32_t WEAPON_KNIFE = 4;
constexpr int32_t WEAPON_FIBER_WIRE = 5;
constexpr int32_t WEAPON_SNIPER_RIFLE = 6;
constexpr int32_t WEAPON_GRENADE = 7;
constexpr int32_t WEAPON_EXPLOSIVE = 8;
constexpr int32_t WEAPON_MINE = 9;
constexpr int32_t WEAPON_SMOKE_GRENADE = 10;
constexpr int32_t WEAPON_CHLOROFORM = 11;
constexpr int32_t WEAPON_CLASS_COUNT = 12;

// Pistols, rifles, machine guns and sniper rifles fire bullets.
inline bool IsFirearmClass(int32_t weaponClass)
{
    return weaponClass == WEAPON_PISTOL || weaponClass == WEAPON_RIFLE || weaponClass == WEAPON_MACHINE_GUN ||
           weaponClass == WEAPON_SNIPER_RIFLE;
}
// Grenades, explosives and smoke grenades burn a fuse once armed.
inline bool HasFuseClass(int32_t weaponClass)
{
    return weaponClass == WEAPON_GRENADE || weaponClass == WEAPON_EXPLOSIVE || weaponClass == WEAPON_SMOKE_GRENADE;
}

}  // namespace Vask
