#pragma once
// The template records of the item families: weapons ("Weapon", 'WP'),
// equipment ("Equipment", 'EQ'), containers ("Container", 'CT') and weapon
// magazines ("WeaponMagazine", 'MG'). Each record keeps the settings its
// items read and the physics description of the item's body ("Physics").
//
// A record's class id is its family in the low half and its class in the
// high half: the weapon class number (1 Pistol ... 11 Chloroform), the
// two-letter equipment class ("BN", "CM", ...), class 1 for containers and
// magazines. Names of sounds, models and icons are kept as written.
#include "Core/Math.h"
#include "Core/String.h"
#include "Game/templates/ObjectTemplate.h"
#include "Game/templates/WeaponClasses.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <cstdint>

namespace Vask {

// The weapon class of a name ("Pistol" ... "Chloroform", without regard to
// case); 0 for another name.
int32_t WeaponClassByName(const char* name);
// The effective fire distance of a weapon class whose template gives none:
// 250 pistol, 450 rifle, 300 machine gun, 4000 sniper rifle, else the
// greatest fire distance.
float DefaultEffectiveFireDistance(int32_t weaponClass, float maxFireDistance);

// Weapon sound kinds.
constexpr int32_t WEAPON_SOUND_FIRE = 0;
constexpr int32_t WEAPON_SOUND_RELOAD = 1;
constexpr int32_t WEAPON_SOUND_RAISE = 2;
constexpr int32_t WEAPON_SOUND_HIDE = 3;
constexpr int32_t WEAPON_SOUND_STANDBY = 4;
constexpr int32_t WEAPON_SOUND_DOWN = 5;
constexpr int32_t WEAPON_SOUND_LOAD = 6;
constexpr int32_t WEAPON_SOUND_KINDS = 7;

// Equipment classes (the two letters in the class id's high half).
constexpr int32_t EQUIPMENT_CLASS_BN = 0x424E;
constexpr int32_t EQUIPMENT_CLASS_CM = 0x434D;
constexpr int32_t EQUIPMENT_CLASS_FT = 0x4654;
constexpr int32_t EQUIPMENT_CLASS_LK = 0x4C4B;
constexpr int32_t EQUIPMENT_CLASS_MT = 0x4D54;
constexpr int32_t EQUIPMENT_CLASS_PT = 0x5054;
constexpr int32_t EQUIPMENT_CLASS_TE = 0x5445;
constexpr int32_t EQUIPMENT_CLASS_WC = 0x5743;
constexpr int32_t EQUIPMENT_CLASS_WF = 0x5746;

// Equipment template flags.
constexpr uint32_t EQUIPMENT_SHOW_IN_HANDS = 0x1;
constexpr uint32_t EQUIPMENT_ANGULAR = 0x2;
constexpr uint32_t EQUIPMENT_TESSELLATE = 0x4;
constexpr uint32_t EQUIPMENT_PACK_ONLY = 0x8;
constexpr uint32_t EQUIPMENT_OBSTACLE = 0x10;
constexpr uint32_t EQUIPMENT_PICKUP_CAN_RUN = 0x20;
constexpr uint32_t EQUIPMENT_CAN_JUMP = 0x40;
constexpr uint32_t EQUIPMENT_CAN_SNEAK = 0x80;
constexpr uint32_t EQUIPMENT_CAN_LAY = 0x100;
constexpr uint32_t EQUIPMENT_CAN_LUNGE = 0x200;
constexpr uint32_t EQUIPMENT_FLAG_400 = 0x400;

// What every item template has: the model, the texts and icons of the
// inventory, weight and capacity, the collision sounds' base name and the
// body.
class ItemTemplate : public ObjectTemplate {
public:
    bool Load(const VScriptNode& node) override;
    const int32_t* GetClassId() const override { return &m_iClassId; }

    int32_t m_iClassId = 0;
    String m_sModel;
    String m_sInventoryName;  // "name" or "inventory"
    String m_sFullName;
    String m_sIcon;
    String m_sIconSmall;
    String m_sIconSmallInv;
    float m_fWeight = 0.0f;
    int32_t m_iCapacity = 0;
    String m_sSoundBase;  // "<base>_col_<surface>"
    PhysicsDesc m_Physics;
    bool m_bHasPhysics = false;
};

class WeaponTemplate final : public ItemTemplate {
public:
    WeaponTemplate();
    bool Load(const VScriptNode& node) override;
    const char* GetFamilyName() const override { return "Weapon"; }

    int32_t m_iWeaponClass = 0;
    uint32_t m_dwFlags = 0;  // weapon flags 0x1 automatic, 0x2 reloadable, 0x4 fires on the trigger
    String m_sModelDetailed;
    String m_sSelectEquip;
    String m_sMagazineName;
    int32_t m_iClipSize = 0;
    int32_t m_iMagazineKind = 0;
    bool m_bBoltAction = false;
    // Bullets.
    float m_fRange = 1000.0f;
    float m_fDamage = 10.0f;
    float m_fPenetrationPower = 0.0f;
    int32_t m_iMaxHits = 1;
    float m_fFalloffStart = 0.0f;
    float m_fLoudnessRadius = 0.0f;
    bool m_bTracer = false;
    int32_t m_iTracerInterval = 0;
    Vec3 m_vMuzzleOffset{0.0f, 0.0f, 0.0f};
    float m_fImpactValue = 0.0f;
    float m_fTriggerInterval = 0.0f;  // the least time between trigger pulls
    float m_fFireInterval = 0.1f;     // between the rounds of an automatic weapon
    // AI fire values.
    float m_fAimCoeff = 1.0f;
    float m_fFirePauseInterval = 0.0f;
    float m_fFirePauseTime = 0.0f;
    float m_fTirednessFactor = 0.0f;
    float m_fTirednessValue = 0.0f;
    float m_fMaxFireDistance = 0.0f;
    float m_fEffectiveFireDist = 0.0f;
    int32_t m_iCode = 0;  // (nation << 16) | level
    // Explosives.
    float m_fFuse = 0.0f;
    float m_fExplosionRadius = 0.0f;
    float m_fExplosionDamage = 0.0f;
    float m_fExplosionImpulse = 0.0f;
    float m_fExplosionBrushDamage = 0.0f;
    bool m_bSpinOnThrow = false;
    String m_asSounds[WEAPON_SOUND_KINDS];
    String m_sMuzzleEffect;
    String m_sExplosionEffect;
    String m_sExplosionSound;
};

class EquipmentTemplate final : public ItemTemplate {
public:
    bool Load(const VScriptNode& node) override;
    const char* GetFamilyName() const override { return "Equipment"; }

    int32_t m_iEquipmentClass = 0;
    uint32_t m_dwFlags = 0;
    String m_sPickupAnim;
    float m_fDropTestDist = 0.0f;
    float m_fDropTestOverPos = 0.0f;
    uint8_t m_byStairLoop = 255;
    // "Angular" given: without it a thrown item spins.
    bool m_bAngularGiven = false;
    // "Tessellate" given as false.
    bool m_bNotTessellated = false;
    String m_sAIForm;
    // A stone: thrown with its own event, left unshown in the hand.
    bool IsStone() const { return (m_dwFlags & EQUIPMENT_FLAG_400) || m_bNotTessellated; }
    String m_sCode;  // the item code ('LKEQ' for lock picks)
};

class ContainerTemplate final : public ItemTemplate {
public:
    ContainerTemplate();
    bool Load(const VScriptNode& node) override;
    const char* GetFamilyName() const override { return "Container"; }

    int32_t m_iCode = 0;  // (nation << 16) | level, as a weapon's
};

class MagazineTemplate final : public ItemTemplate {
public:
    MagazineTemplate();
    bool Load(const VScriptNode& node) override;
    const char* GetFamilyName() const override { return "WeaponMagazine"; }

    int32_t m_iClipSize = 0;
    int32_t m_iKind = 0;
    // The bullet type of its rounds: how far a bullet goes on through an
    // actor it hit, and the factor on the weapon's penetration power.
    float m_fPassDistance = 0.0f;
    float m_fPowerFactor = 1.0f;
};

// The managers of the four families.
ObjectTemplateManagerOf<WeaponTemplate>& GetWeaponTemplateManager();
ObjectTemplateManagerOf<EquipmentTemplate>& GetEquipmentTemplateManager();
ObjectTemplateManagerOf<ContainerTemplate>& GetContainerTemplateManager();
ObjectTemplateManagerOf<MagazineTemplate>& GetMagazineTemplateManager();

}  // namespace Vask
