#pragma once
// The rules by which NPCs see through the player's disguise: one threat
// definition for each of the 28 decamouflage methods (the ways the player
// gives himself away) and the distances, times and coefficient tables they
// share. The set "camouflage" of the AI settings holds them; the
// camouflage analyzer reads it and never writes it.
#include "Core/AttributeSet.h"
#include "Core/String.h"

#include <cstdint>

namespace Vask {

enum DecamouflageMethod : int32_t {
    DM_NONE = 0,
    DM_MOVE_NEAR_OFFICER = 1,
    DM_MOVE_WITH_OPPOSITE_WEAPON = 2,
    DM_TRANSPORTATION_BODY = 3,
    DM_MOVE_WITH_KNIFE = 4,
    DM_CHANGING_COMBAT_SUIT = 5,
    DM_FIRING = 6,
    DM_HIT_ACTOR = 7,
    DM_CIVILIAN_WITH_WEAPON = 8,
    DM_PLAYER_COMBAT_SOUND = 9,
    DM_SNIPER_POSITION = 10,
    DM_CUSTOM_ACTION = 11,
    DM_VEHICLE = 12,
    DM_DEAD_BODY = 13,
    DM_STUPIED_ACTION = 14,
    DM_ITEM_COLLIDE = 15,
    DM_MOVE_FIBER_WIRE = 16,
    DM_USE_MEDKIT = 17,
    DM_GUARDED_ROOM = 18,
    DM_BACK_PACK = 19,
    DM_BODY_DRIVE = 20,
    DM_PRISONER = 21,
    DM_READY_TO_FIRE = 22,
    DM_SMALL_RADIUS = 23,
    DM_ZONES = 24,
    DM_RUNNING = 25,
    DM_ZONES_DECAMOUFLAGE = 26,
    DM_ZONES_ALERT = 27,
    DM_SILENCER = 28,
};
constexpr int32_t DECAMOUFLAGE_METHODS = 28;
// Per-method arrays: slot 0 belongs to no method.
constexpr int32_t DECAMOUFLAGE_SLOTS = 29;

// The names of the methods as their keys spell them ("Method/<name>/...");
// entry 0 is empty.
extern const char* const DECAMOUFLAGE_METHOD_NAMES[DECAMOUFLAGE_SLOTS];

// Icon numbers of a method.
enum CamouflageIcon : int32_t {
    CAMOUFLAGE_ICON_NONE = 0,
    CAMOUFLAGE_ICON_OFFICER = 1,
    CAMOUFLAGE_ICON_SIGHT = 2,
    CAMOUFLAGE_ICON_KNIFE = 3,
    CAMOUFLAGE_ICON_WEAPON = 4,
    CAMOUFLAGE_ICON_ALERT = 5,
    CAMOUFLAGE_ICON_DEFAULT = 6,
    CAMOUFLAGE_ICON_COMBAT = 7,
};

struct ThreatDefinition {
    String Icon;
    int32_t IconId = CAMOUFLAGE_ICON_DEFAULT;
    float CriticRadius = 0.0f;
    float PotentialRadius = 0.0f;
    float ReactionTime = 0.0f;
    int32_t MethodId = 0;
    String Description;
    bool ChangeIconAlways = false;
    bool NeedStopPlayer = false;
    float NeedStopThreatLevel = 0.0f;
    bool Enable = false;
    bool DangerRadius = false;
    int32_t ClientMessageId = 0;
    int32_t ThreatGroup = 0;
    float ThGrReacCoeff = 0.0f;
    bool ClosedVehicleDisable = false;
};

class CamouflageSettings : public AttributeSet {
public:
    // Every key bound with its default; slot 0 holds zeros and empty texts.
    CamouflageSettings();
    // Turns each record's icon name into its number and counts the threat
    // groups. A group outside -1 to 28 is logged and taken as -1 (none), so
    // that the count stays within the methods.
    bool OnLoaded() override;

    // The record of a method 0 to 28; slot 0 for any other number.
    const ThreatDefinition& Method(int32_t m) const
    {
        return methods[m >= 0 && m < DECAMOUFLAGE_SLOTS ? m : 0];
    }

    ThreatDefinition methods[DECAMOUFLAGE_SLOTS];
    float DangerPointMaxLiveTime;
    float NeutralCamouflageTime;
    float SniperPosMaxDistance;
    float SniperPosPotentialDistance;
    float DangerousSoundDistance;
    float DangerousSoundPotentialDistance;
    float DeadBodyTime;
    float DeadBodyDistance;
    float DeadBodyPotentialDistance;
    float RankCoeff[4];         // by the level of the player's form
    float StandActionTable[4];  // by stance: Normal, Sneak, Crouched, Lay
    float MoveActionTable[4];
    float RunActionTable[4];
    float BackwardCoeff[4];
    float StrafeCoeff[4];
    int32_t ThreatGroupCount = 0;
};

// The icon number of an icon name ("Combat", "Officer", ... any case);
// CAMOUFLAGE_ICON_DEFAULT for any other text.
int32_t CamouflageIconId(const char* name);

}  // namespace Vask
