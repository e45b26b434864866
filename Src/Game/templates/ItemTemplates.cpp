/*
 * Fills the templates of weapons, equipment, containers and magazines from script nodes. Each Load
 * first runs ItemTemplate::Load for the attributes common to all items, then reads those of its
 * own kind. Weapons and equipment also read a class and join it to their family in the class id,
 * whereas containers and magazines get a fixed id when constructed. Within the weapon's Load the
 * order matters, since the effective fire distance depends on the class and the greatest distance
 * read before it. One manager per family is handed out by the functions at the end.
 */
#include "Game/templates/ItemTemplates.h"

#include "Base/Log.h"
#include "Core/VScript.h"

#include <cstring>

namespace Vask {

namespace {

// The position is the class number that WeaponClassByName returns: "Pistol" is 1 and "Chloroform"
// 11. Inserting or moving a name changes the numbers after it, which templates may also give
// directly.
const char* const WEAPON_CLASS_NAMES[WEAPON_CLASS_COUNT] = {
    "",        "Pistol",    "Rifle", "MachineGun", "Knife",        "FiberWire",
    "SniperRifle", "Grenade", "Explosive", "Mine", "SmokeGrenade", "Chloroform",
};

// The position is also the index into a weapon template's m_asSounds: "Hide" fills entry 3.
const char* const WEAPON_SOUND_KEYS[WEAPON_SOUND_KINDS] = {"Fire", "Reload", "Raise", "Hide",
                                                          "Standby", "Down", "Load"};

// The AI's fire values a weapon template has unless it says otherwise.
constexpr float DEFAULT_MAX_FIRE_DISTANCE = 4000.0f;

// The first text of the first attribute of the names that exists.
void ReadFirstString(const VScriptNode& node, const char* a, const char* b, String* out)
{
    // When a template gives both spellings, the first one wins.
    if (GetTemplateText(node, a))
        ReadTemplateString(node, a, out);
    else
        ReadTemplateString(node, b, out);
}

// An absent attribute leaves the bit as it was and returns false, so a caller can tell an explicit
// "off" from silence. With flags 0x5, turning bit 0x2 on gives 0x7; turning 0x1 off then gives
// 0x6.
bool ReadFlag(const VScriptNode& node, const char* name, uint32_t bit, uint32_t* flags)
{
    bool on = false;
    if (!ReadTemplateBool(node, name, &on))
        return false;
    *flags = on ? *flags | bit : *flags & ~bit;
    return true;
}

}  // namespace

int32_t WeaponClassByName(const char* name)
{
    if (!name || !*name)
        return 0;
    const String text(name);
    // Starts at 1 because entry 0 is the empty name of "no class". The result 0 therefore covers a
    // missing name as well as an unknown one.
    for (int32_t i = 1; i < WEAPON_CLASS_COUNT; ++i)
        if (text.EqualsNoCase(WEAPON_CLASS_NAMES[i]))
            return i;
    return 0;
}

namespace {

// "Nation" and "Level" into a code (nation << 16) | level; kept when the
// template gives neither.
void ReadTemplateCode(const VScriptNode& node, int32_t* code)
{
    int32_t nation = 0;
    int32_t level = 0;
    const bool hasNation = ReadTemplateInt(node, "Nation", &nation);
    const bool hasLevel = ReadTemplateInt(node, "Level", &level);
    // Nation 2 with level 5 gives 0x20005. The mask keeps a negative or large level out of the
    // nation's half: level -1 with nation 2 gives 0x2FFFF.
    if (hasNation || hasLevel)
        *code = static_cast<int32_t>(static_cast<uint32_t>(nation) << 16 | (static_cast<uint32_t>(level) & 0xFFFF));
}

}  // namespace

// Returns true whatever the node lacks, which is why some of the derived Load methods do not look
// at the result.
bool ItemTemplate::Load(const VScriptNode& node)
{
    ReadFirstString(node, "Model", "model", &m_sModel);
    ReadFirstString(node, "name", "inventory", &m_sInventoryName);
    ReadTemplateString(node, "namefull", &m_sFullName);
    ReadFirstString(node, "icon", "iconinv", &m_sIcon);
    ReadFirstString(node, "iconsm", "iconsmall", &m_sIconSmall);
    ReadFirstString(node, "iconsminv", "iconsmallinv", &m_sIconSmallInv);
    ReadTemplateFloat(node, "Weight", &m_fWeight);
    ReadTemplateInt(node, "Capacity", &m_iCapacity);
    ReadTemplateString(node, "SoundBase", &m_sSoundBase);
    if (const VScriptNode* physics = node.FindChild("Physics")) {
        m_Physics.Load(*physics);
        m_bHasPhysics = true;
    } else {
        // The item still loads: it gets the default body of a description.
        LogMessage("WARNING: %s template <%s> has no Physics", GetFamilyName(), GetName());
    }
    return true;
}

// Classes not listed, such as the knife or the grenade, get the greatest distance itself. The
// result can exceed maxFireDistance; WeaponTemplate::Load limits it afterwards.
float DefaultEffectiveFireDistance(int32_t weaponClass, float maxFireDistance)
{
    switch (weaponClass) {
    case WEAPON_PISTOL:
        return 250.0f;
    case WEAPON_RIFLE:
        return 450.0f;
    case WEAPON_MACHINE_GUN:
        return 300.0f;
    case WEAPON_SNIPER_RIFLE:
        return 4000.0f;
    default:
        return maxFireDistance;
    }
}

// Until Load has read a class, the id is the bare family. Both distances start equal, so the
// effective one is within the greatest one from the start.
WeaponTemplate::WeaponTemplate()
{
    m_iClassId = FAMILY_WEAPON;
    m_fMaxFireDistance = DEFAULT_MAX_FIRE_DISTANCE;
    m_fEffectiveFireDist = DEFAULT_MAX_FIRE_DISTANCE;
}

bool WeaponTemplate::Load(const VScriptNode& node)
{
    ItemTemplate::Load(node);
    // "class" is a class name or its number.
    const char* className = GetTemplateText(node, "class");
    // A number such as "3" matches no class name, so it falls through to the integer read. So does
    // a misspelt name.
    if (className && WeaponClassByName(className))
        m_iWeaponClass = WeaponClassByName(className);
    else
        ReadTemplateInt(node, "class", &m_iWeaponClass);
    // From here on the class lies between 0 and 11. A template giving 12 is logged and loads as a
    // weapon without a class. The check must come before the class id is made from the number.
    if (m_iWeaponClass < 0 || m_iWeaponClass >= WEAPON_CLASS_COUNT) {
        LogMessage("WARNING: Weapon template <%s> has an unknown class %d", GetName(), m_iWeaponClass);
        m_iWeaponClass = 0;
    }
    m_iClassId = MakeClassId(FAMILY_WEAPON, m_iWeaponClass);

    ReadTemplateString(node, "ModelDetailed", &m_sModelDetailed);
    ReadTemplateString(node, "selectequip", &m_sSelectEquip);
    ReadTemplateString(node, "MagazineName", &m_sMagazineName);
    ReadTemplateInt(node, "ClipSize", &m_iClipSize);
    ReadTemplateInt(node, "MagazineKind", &m_iMagazineKind);
    ReadFlag(node, "Automatic", 0x1, &m_dwFlags);
    ReadFlag(node, "CanReload", 0x2, &m_dwFlags);
    ReadFlag(node, "FireOnTrigger", 0x4, &m_dwFlags);
    ReadTemplateBool(node, "BoltAction", &m_bBoltAction);

    ReadTemplateFloat(node, "Range", &m_fRange);
    ReadTemplateFloat(node, "Damage", &m_fDamage);
    ReadTemplateFloat(node, "PenetrationPower", &m_fPenetrationPower);
    ReadTemplateInt(node, "MaxHits", &m_iMaxHits);
    ReadTemplateFloat(node, "FalloffDistance", &m_fFalloffStart);
    ReadTemplateFloat(node, "LoudnessRadius", &m_fLoudnessRadius);
    ReadTemplateBool(node, "Tracer", &m_bTracer);
    ReadTemplateInt(node, "TracerInterval", &m_iTracerInterval);
    ReadTemplateVec3(node, "MuzzleOffset", &m_vMuzzleOffset);
    ReadTemplateFloat(node, "ImpactValue", &m_fImpactValue);
    ReadTemplateFloat(node, "TriggerInterval", &m_fTriggerInterval);
    ReadTemplateFloat(node, "FireInterval", &m_fFireInterval);

    ReadTemplateFloat(node, "AimCoeff", &m_fAimCoeff);
    ReadTemplateFloat(node, "FirePauseInterval", &m_fFirePauseInterval);
    ReadTemplateFloat(node, "FirePauseTime", &m_fFirePauseTime);
    ReadTemplateFloat(node, "TirednessFactor", &m_fTirednessFactor);
    ReadTemplateFloat(node, "TirednessValue", &m_fTirednessValue);
    ReadTemplateFloat(node, "MaxFireDistance", &m_fMaxFireDistance);
    // Without its own, a gun's effective distance is its class's.
    m_fEffectiveFireDist = m_fMaxFireDistance;
    // A pistol without its own value gets 250; if its MaxFireDistance is 200, the limit below
    // brings that down to 200. A value given by the template is limited in the same way.
    if (!ReadTemplateFloat(node, "EffectiveFireDist", &m_fEffectiveFireDist))
        m_fEffectiveFireDist = DefaultEffectiveFireDistance(m_iWeaponClass, m_fMaxFireDistance);
    // The effective distance lies within the greatest one.
    if (m_fEffectiveFireDist > m_fMaxFireDistance)
        m_fEffectiveFireDist = m_fMaxFireDistance;
    ReadTemplateCode(node, &m_iCode);

    ReadTemplateFloat(node, "Fuse", &m_fFuse);
    ReadTemplateFloat(node, "ExplosionRadius", &m_fExplosionRadius);
    ReadTemplateFloat(node, "ExplosionDamage", &m_fExplosionDamage);
    ReadTemplateFloat(node, "ExplosionImpulse", &m_fExplosionImpulse);
    ReadTemplateFloat(node, "ExplosionBrushDamage", &m_fExplosionBrushDamage);
    ReadTemplateBool(node, "SpinOnThrow", &m_bSpinOnThrow);
    // The sound names sit in a child node of their own; without it the entries are left alone.
    if (const VScriptNode* sounds = node.FindChild("Sounds"))
        for (int32_t i = 0; i < WEAPON_SOUND_KINDS; ++i)
            ReadTemplateString(*sounds, WEAPON_SOUND_KEYS[i], &m_asSounds[i]);
    ReadTemplateString(node, "MuzzleEffect", &m_sMuzzleEffect);
    ReadTemplateString(node, "ExplosionEffect", &m_sExplosionEffect);
    ReadTemplateString(node, "ExplosionSound", &m_sExplosionSound);
    return true;
}

bool EquipmentTemplate::Load(const VScriptNode& node)
{
    m_iClassId = FAMILY_EQUIPMENT;
    ItemTemplate::Load(node);
    // The class: its two letters ("CM").
    const char* name = GetTemplateText(node, "class");
    // The letters become the high and low byte: "CM" gives 0x434D. Case counts, so "cm" is another
    // class. The casts to uint8_t stop characters above 127 from spreading their sign into the
    // other byte. A text of another length is logged and the class stays as it was.
    if (name && std::strlen(name) == 2)
        m_iEquipmentClass = static_cast<int32_t>(static_cast<uint8_t>(name[0]) << 8 | static_cast<uint8_t>(name[1]));
    else if (name)
        LogMessage("WARNING: Equipment template <%s> has an unknown class <%s>", GetName(), name);
    m_iClassId = MakeClassId(FAMILY_EQUIPMENT, m_iEquipmentClass);

    ReadFlag(node, "ShowInHands", EQUIPMENT_SHOW_IN_HANDS, &m_dwFlags);
    // Tells that the template spoke about Angular at all, whether it said on or off.
    m_bAngularGiven = ReadFlag(node, "Angular", EQUIPMENT_ANGULAR, &m_dwFlags);
    // True only when the template turns Tessellate off itself; a missing attribute gives false
    // even if the bit is clear. ReadFlag has to stand first, because it updates the flags tested
    // after it.
    m_bNotTessellated =
        ReadFlag(node, "Tessellate", EQUIPMENT_TESSELLATE, &m_dwFlags) && !(m_dwFlags & EQUIPMENT_TESSELLATE);
    ReadFlag(node, "PackOnly", EQUIPMENT_PACK_ONLY, &m_dwFlags);
    ReadFlag(node, "Obstacle", EQUIPMENT_OBSTACLE, &m_dwFlags);
    ReadFlag(node, "PickupCanRun", EQUIPMENT_PICKUP_CAN_RUN, &m_dwFlags);
    ReadFlag(node, "CanJump", EQUIPMENT_CAN_JUMP, &m_dwFlags);
    ReadFlag(node, "CanSneak", EQUIPMENT_CAN_SNEAK, &m_dwFlags);
    ReadFlag(node, "CanLay", EQUIPMENT_CAN_LAY, &m_dwFlags);
    ReadFlag(node, "CanLunge", EQUIPMENT_CAN_LUNGE, &m_dwFlags);
    ReadTemplateString(node, "PickupAnim", &m_sPickupAnim);
    ReadTemplateFloat(node, "DropTestDist", &m_fDropTestDist);
    ReadTemplateFloat(node, "DropTestOverPos", &m_fDropTestOverPos);
    int32_t stairLoop = 255;
    // Only 0 and 1 are taken; 2 or -1 becomes 255. The range is tested before the cast, as 256
    // would otherwise turn into 0.
    if (ReadTemplateInt(node, "StairLoop", &stairLoop))
        m_byStairLoop = stairLoop >= 0 && stairLoop <= 1 ? static_cast<uint8_t>(stairLoop) : 255;
    ReadTemplateString(node, "AI_Form", &m_sAIForm);
    ReadTemplateString(node, "code", &m_sCode);
    return true;
}

ContainerTemplate::ContainerTemplate()
{
    // Containers have no class attribute, so the second part is fixed at 1 and Load leaves the id
    // alone.
    m_iClassId = MakeClassId(FAMILY_CONTAINER, 1);
}

bool ContainerTemplate::Load(const VScriptNode& node)
{
    if (!ItemTemplate::Load(node))
        return false;
    // The same packing of nation and level as for weapons, unlike the equipment's "code", which is
    // kept as text.
    ReadTemplateCode(node, &m_iCode);
    return true;
}

MagazineTemplate::MagazineTemplate()
{
    m_iClassId = MakeClassId(FAMILY_WEAPON_MAGAZINE, 1);
}

bool MagazineTemplate::Load(const VScriptNode& node)
{
    ItemTemplate::Load(node);
    // Read under the same attribute name as the weapon's clip size, but stored separately in the
    // magazine's template.
    ReadTemplateInt(node, "ClipSize", &m_iClipSize);
    ReadTemplateInt(node, "Kind", &m_iKind);
    ReadTemplateFloat(node, "PassDistance", &m_fPassDistance);
    ReadTemplateFloat(node, "PowerFactor", &m_fPowerFactor);
    return true;
}

// The manager is built on the first call and every later call returns the same one, so use during
// start-up does not depend on the order in which globals are constructed. The three functions
// below work alike.
ObjectTemplateManagerOf<WeaponTemplate>& GetWeaponTemplateManager()
{
    static ObjectTemplateManagerOf<WeaponTemplate> manager("Weapon", FAMILY_WEAPON);
    return manager;
}

ObjectTemplateManagerOf<EquipmentTemplate>& GetEquipmentTemplateManager()
{
    static ObjectTemplateManagerOf<EquipmentTemplate> manager("Equipment", FAMILY_EQUIPMENT);
    return manager;
}

ObjectTemplateManagerOf<ContainerTemplate>& GetContainerTemplateManager()
{
    static ObjectTemplateManagerOf<ContainerTemplate> manager("Container", FAMILY_CONTAINER);
    return manager;
}

ObjectTemplateManagerOf<MagazineTemplate>& GetMagazineTemplateManager()
{
    static ObjectTemplateManagerOf<MagazineTemplate> manager("WeaponMagazine", FAMILY_WEAPON_MAGAZINE);
    return manager;
}

}  // namespace Vask
