// The "camouflage" set: 14 keys for each of the 28 methods, then the 33
// values the methods share.
#include "AI/framework/CamouflageSettings.h"

#include "Base/Log.h"

#include <algorithm>
#include <strings.h>
#include <limits>
#include <string>

namespace Vask {

// Binds the tunable rules for seeing through the player's disguise to named keys with defaults,
// then derives a few numbers once the values are in. The array below gives a method its key name
// by its number, so its order must follow the DecamouflageMethod enum. The constructor walks these
// names and ties each key to a field of the matching record or to a shared field. OnLoaded later
// turns the icon texts into numbers and works out ThreatGroupCount; until then those hold the
// starting values.
const char* const DECAMOUFLAGE_METHOD_NAMES[DECAMOUFLAGE_SLOTS] = {
    "",
    "MoveNearOfficer",
    "MoveWithOppositeWeapon",
    "TransportationBody",
    "MoveWithKnife",
    "ChangingCombatSuit",
    "Firing",
    "HitActor",
    "CivilianWithWeapon",
    "PlayerCombatSound",
    "SniperPosition",
    "CustomAction",
    "Vehicle",
    "DeadBody",
    "StupiedAction",
    "ItemCollide",
    "MoveFiberWire",
    "UseMedkit",
    "GuardedRoom",
    "BackPack",
    "BodyDrive",
    "Prisoner",
    "ReadyToFire",
    "SmallRadius",
    "Zones",
    "Running",
    "ZonesDecamouflage",
    "ZonesAlert",
    "Silencer",
};

namespace {

// The names compared, in this order; the texts differ, so one matches at
// most.
struct IconName {
    const char* name;
    int32_t id;
};
// "Default" has no row on purpose of the lookup: the text falls through to
// CAMOUFLAGE_ICON_DEFAULT, just as an unknown name does.
constexpr IconName ICON_NAMES[] = {
    {"Combat", CAMOUFLAGE_ICON_COMBAT}, {"Officer", CAMOUFLAGE_ICON_OFFICER}, {"None", CAMOUFLAGE_ICON_NONE},
    {"Sight", CAMOUFLAGE_ICON_SIGHT},   {"Knife", CAMOUFLAGE_ICON_KNIFE},     {"Weapon", CAMOUFLAGE_ICON_WEAPON},
    {"Alert", CAMOUFLAGE_ICON_ALERT},
};

// The position in these two lists is the index into the coefficient arrays, so reordering a list
// would send a key's value to another slot.
constexpr const char* STANCE_COLUMNS[4] = {"Normal", "Sneak", "Crouched", "Lay"};
constexpr const char* RANK_COLUMNS[4] = {"Civilian", "Soldier", "Officer", "Major"};

}  // namespace

int32_t CamouflageIconId(const char* name)
{
    for (const IconName& icon : ICON_NAMES) {
        // The null test comes first because strcasecmp needs two valid strings.
        if (strcasecmp(name ? name : "", icon.name) == 0)
            return icon.id;
    }
    return CAMOUFLAGE_ICON_DEFAULT;
}

// Binds fields by reference to members of this object. The per-method keys are built as text from
// the method's name, while the shared ones are mostly plain literals.
CamouflageSettings::CamouflageSettings() : AttributeSet(String("camouflage"), String("default"))
{
    const float infinite = std::numeric_limits<float>::infinity();
    const float zero = 0.0f;
    const float reactionTime = 15.0f;
    const float stopLevel = 0.5f;
    const float one = 1.0f;
    const bool yes = true;
    const bool no = false;
    const int32_t none = -1;
    const String empty("");
    const String defaultIcon("Default");
    methods[0].IconId = CAMOUFLAGE_ICON_DEFAULT;
    // Starts at 1 because slot 0 belongs to no method and gets no keys. For m = 1 the first key is
    // "Method/MoveNearOfficer/CriticRadius".
    for (int32_t m = 1; m < DECAMOUFLAGE_SLOTS; ++m) {
        ThreatDefinition& d = methods[m];
        const std::string prefix = std::string("Method/") + DECAMOUFLAGE_METHOD_NAMES[m];
        // Returns a std::string by value; the temporary lives until the end of the full statement,
        // so the c_str() pointer stays valid during the Add call it is passed to.
        const auto key = [&prefix](const char* suffix) { return (prefix + suffix); };
        AddFloat(key("/CriticRadius").c_str(), d.CriticRadius, zero);
        AddFloat(key("/PotentialRadius").c_str(), d.PotentialRadius, infinite);
        AddString(key("/Description").c_str(), d.Description, empty);
        AddBool(key("/ChangeIconAlways").c_str(), d.ChangeIconAlways, yes);
        AddBool(key("/ClosedVehicleDisable").c_str(), d.ClosedVehicleDisable, no);
        AddFloat(key("/ReactionTime").c_str(), d.ReactionTime, reactionTime);
        AddString(key("/Icon").c_str(), d.Icon, defaultIcon);
        AddBool(key("/NeedStopPlayer").c_str(), d.NeedStopPlayer, no);
        AddFloat(key("/NeedStopThreatLevel").c_str(), d.NeedStopThreatLevel, stopLevel);
        AddBool(key("/Enable").c_str(), d.Enable, yes);
        AddBool(key("/DangerRadius").c_str(), d.DangerRadius, yes);
        AddInt(key("/ClientMessageId").c_str(), d.ClientMessageId, none);
        AddInt(key("/ThreatGroup").c_str(), d.ThreatGroup, none);
        AddFloat(key("/ThGrReacCoeff").c_str(), d.ThGrReacCoeff, one);
        d.IconId = CAMOUFLAGE_ICON_DEFAULT;
        d.MethodId = m;
    }

    AddFloat("DangerPointMaxLiveTime", DangerPointMaxLiveTime, 25.0f);
    AddFloat("NeutralCamouflageTime", NeutralCamouflageTime, 2.0f);
    AddFloat("SniperPosMaxDistance", SniperPosMaxDistance, 30.0f);
    AddFloat("SniperPosPotentialDistance", SniperPosPotentialDistance, 50.0f);
    AddFloat("DangerousSoundDistance", DangerousSoundDistance, 50.0f);
    AddFloat("DangerousSoundPotentialDistance", DangerousSoundPotentialDistance, 70.0f);
    AddFloat("DeadBodyTime", DeadBodyTime, 10.0f);
    AddFloat("DeadBodyDistance", DeadBodyDistance, 30.0f);
    AddFloat("DeadBodyPotentialDistance", DeadBodyPotentialDistance, 60.0f);
    // Binds four floats, one for each column. With i = 3, RankCoeff gets the key
    // "Method/StupiedAction/RankCoeff/Major" and the default 0.2. The keys sit under the name of
    // method 14, but the values live in this class and not in methods[14]. That name is spelled
    // here and in DECAMOUFLAGE_METHOD_NAMES, so both must change together.
    const auto table = [this](const char* name, const char* const* columns, float* values, const float (&defaults)[4]) {
        for (int32_t i = 0; i < 4; ++i) {
            const std::string key = std::string("Method/StupiedAction/") + name + "/" + columns[i];
            AddFloat(key.c_str(), values[i], defaults[i]);
        }
    };
    table("RankCoeff", RANK_COLUMNS, RankCoeff, {1.0f, 0.6f, 0.4f, 0.2f});
    table("StandActionTable", STANCE_COLUMNS, StandActionTable, {0.0f, 0.0f, 0.0f, 0.8f});
    table("MoveActionTable", STANCE_COLUMNS, MoveActionTable, {0.0f, 0.5f, 0.5f, 1.0f});
    table("RunActionTable", STANCE_COLUMNS, RunActionTable, {0.4f, 0.7f, 0.7f, 1.0f});
    table("BackwardCoeff", STANCE_COLUMNS, BackwardCoeff, {0.0f, 1.0f, 1.0f, 1.0f});
    table("StrafeCoeff", STANCE_COLUMNS, StrafeCoeff, {0.0f, 1.0f, 1.0f, 1.0f});
}

bool CamouflageSettings::OnLoaded()
{
    // Unlike the constructor's loop, this one includes slot 0, whose ThreatGroup keeps its initial
    // 0 because no key is bound to it.
    for (int32_t m = 0; m < DECAMOUFLAGE_SLOTS; ++m) {
        ThreatDefinition& d = methods[m];
        d.IconId = CamouflageIconId(d.Icon.c_str());
        // A group is a method number at most: a larger one (from a file)
        // would make the evaluation walk billions of empty groups.
        if (d.ThreatGroup < -1 || d.ThreatGroup > DECAMOUFLAGE_METHODS) {
            LogMessage("WARNING: camouflage Method/%s/ThreatGroup %d is outside -1 to %d. No group",
                       DECAMOUFLAGE_METHOD_NAMES[m], d.ThreatGroup, DECAMOUFLAGE_METHODS);
            d.ThreatGroup = -1;
        }
        // The count is the highest group number plus one, not the number of groups in use: if the
        // highest group is 5, the count is 6. A method without a group gives -1 + 1 = 0 and so
        // never raises it. The range check must come first, or a huge group would end up in the
        // count.
        ThreatGroupCount = std::max(ThreatGroupCount, d.ThreatGroup + 1);
    }
    return true;
}

}  // namespace Vask
