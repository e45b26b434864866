/*
 * Reads the AI's tuning values from script files and hands them to the rest of the AI. Each set's
 * constructor binds file keys to its fields together with their defaults, and AISettings owns at
 * most one set per kind, which Load builds from the blocks chosen by a mask. The OnLoaded steps
 * then turn what the file holds into what the game uses: degrees into radians, names into codes
 * and condition values into bit masks. The free getters at the end read the sets through the
 * global pointer and fall back to built-in defaults while a set is absent.
 */
#include "AI/framework/AISettings.h"

#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/Math.h"
#include "Core/RootServer.h"
#include "Core/VScript.h"
#include "Core/VScriptBuilder.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace Vask {

// The getters below test this pointer on each call, so settings can be asked for before it is set.
AISettings* g_opAISettings = nullptr;

// Indexed by kind, which is also the bit number in the mask of Load. The set constructors here
// pass the same names on as their class names, so a name changed here changes both what Load looks
// for and what SaveTo writes.
const char* const AI_SETTINGS_BLOCK_NAMES[AI_SETTINGS_KINDS] = {
    "eye", "tactical", "anchors", "camouflage", "basenpc", "navigation", "actor",
};

// The position in this list is the index into ActorSettings::sounds, and the text is part of the
// file keys, so both the order and the spelling matter.
const char* const AI_SOUND_TYPE_NAMES[AI_SOUND_TYPES] = {
    "Whistle", "PlayerMovement", "BodyFall", "Hit",   "PlayerShooting", "Explosion",
    "Vehicle", "Item",           "Default",  "Stone", "Glass",          "Horn",
};

namespace {

// The reciprocal of MATH_DEGREES_TO_RADIANS, so that a save undoes the conversion of a load.
constexpr float RADIANS_TO_DEGREES = 57.295776f;

const String SET_NAME("default");

// The keys of the sound conditions, in the order a record registers them.
const char* const SOUND_CONDITION_KEYS[] = {
    "KnowPlayer",     "KnowPlayerPosition", "MissedPlayer",
    "SeeSoundSource", "SoundRaytraced",     "Civilian",
    "GuardOnStrangeSound", "DontGuardOnStrangeSoundAtIndoor", "InRoom", "Slipping",
};
// Their positions in a set.
constexpr int32_t SOUND_CONDITION_POSITIONS[] = {
    SC_KNOW_PLAYER,          SC_KNOW_PLAYER_POSITION, SC_MISSED_PLAYER, SC_SEE_SOUND_SOURCE, SC_SOUND_RAYTRACED,
    SC_CIVILIAN,             SC_GUARD_ON_STRANGE_SOUND, SC_DONT_GUARD_AT_INDOOR, SC_IN_ROOM, SC_SLIPPING,
};

// The file of each difficulty is a console variable, so GetDifficultySettingsFile follows a change
// made at run time.
ConVar g_cvEasyFile("ai_easy_template_filename", "scripts:AI\\ai_easy.vaskvs");
ConVar g_cvNormalFile("ai_normal_template_filename", "scripts:AI\\ai_normal.vaskvs");
ConVar g_cvHardFile("ai_hard_template_filename", "scripts:AI\\ai_hard.vaskvs");
ConVar g_cvExpertFile("ai_expert_template_filename", "scripts:AI\\ai_diversant.vaskvs");

// The result is a temporary: its c_str() holds only until the end of the statement that calls Key,
// which is enough for the Add calls below.
std::string Key(const char* prefix, const char* key)
{
    return std::string(prefix) + key;
}

}  // namespace

// ---------------------------------------------------------------------------
// Attention conditions

void AttentionCondition::Compile()
{
    // The count comes from the file and bounds the loop over conditionSets, so it is brought into
    // range first: -2 becomes 0, and a count too large becomes ATTENTION_CONDITION_SETS. The
    // corrected count stays in the field for Matches.
    if (conditionSetCount < 0 || conditionSetCount > ATTENTION_CONDITION_SETS) {
        const int32_t clamped = conditionSetCount < 0 ? 0 : ATTENTION_CONDITION_SETS;
        LogMessage("WARNING: %s/Conditions %d is outside 0 to %d. Use %d", keyPrefix.c_str(), conditionSetCount,
                   ATTENTION_CONDITION_SETS, clamped);
        conditionSetCount = clamped;
    }
    for (int32_t k = 0; k < conditionSetCount; ++k) {
        ConditionSet& set = conditionSets[k];
        // The masks are built from zero, so that compiling again after a change of values leaves
        // no old bits.
        set.required = 0;
        set.forbidden = 0;
        for (int32_t i = 0; i < ATTENTION_CONDITION_VALUES; ++i) {
            // 1 demands the condition, -1 forbids it, and another value leaves it open. Values 1,
            // 0, -1 at positions 0 to 2 give required 0b001 and forbidden 0b100.
            if (set.values[i] == 1)
                set.required |= 1u << i;
            else if (set.values[i] == -1)
                set.forbidden |= 1u << i;
        }
    }
}

// The sets are alternatives and one that fits is enough, while within a set every demand must
// hold. With required 0b001 and forbidden 0b100, conditions 0b011 match and 0b101 do not. A set
// with both masks 0 matches any conditions, but a count of 0 matches nothing. The masks must have
// been built by Compile.
bool AttentionCondition::Matches(uint32_t conditions, float distance) const
{
    // A distance of exactly maxDistance still counts as within range.
    if (distance > maxDistance)
        return false;
    // The second bound keeps the index inside the array for a record whose count has not yet
    // passed through Compile.
    for (int32_t k = 0; k < conditionSetCount && k < ATTENTION_CONDITION_SETS; ++k) {
        const ConditionSet& set = conditionSets[k];
        if ((conditions & set.required) == set.required && (conditions & set.forbidden) == 0)
            return true;
    }
    return false;
}

// Binds every field of the record to a key under the prefix. The value a field holds at this
// moment is passed as its default, in a copy of its own, so a record that needs other defaults
// must have them set before this call.
void SoundAttentionCondition::RegisterKeys(AttributeSet& set, const char* prefix)
{
    // Kept for the warning in Compile, which names the record by it.
    keyPrefix = prefix;
    set.AddString(Key(prefix, "/Name").c_str(), name, String(name));
    set.AddString(Key(prefix, "/Attention").c_str(), attentionName, String(attentionName));
    set.AddFloat(Key(prefix, "/MaxDistance").c_str(), maxDistance, float(maxDistance));
    set.AddString(Key(prefix, "/AttentionSourceType").c_str(), sourceName, String(sourceName));
    set.AddBool(Key(prefix, "/Combat").c_str(), combat, bool(combat));
    set.AddBool(Key(prefix, "/OutDoorOnly").c_str(), outDoorOnly, bool(outDoorOnly));
    set.AddBool(Key(prefix, "/InDoorOnly").c_str(), inDoorOnly, bool(inDoorOnly));
    set.AddBool(Key(prefix, "/NoWonderSound").c_str(), noWonderSound, bool(noWonderSound));
    set.AddInt(Key(prefix, "/Priority").c_str(), priority, int32_t(priority));
    set.AddInt(Key(prefix, "/Conditions").c_str(), conditionSetCount, int32_t(conditionSetCount));
    set.AddFloat(Key(prefix, "/PortalDampFactor").c_str(), portalDampFactor, float(portalDampFactor));
    set.AddBool(Key(prefix, "/IgnoreBySlipping").c_str(), ignoreBySlipping, bool(ignoreBySlipping));
    set.AddBool(Key(prefix, "/UseThreat").c_str(), useThreat, bool(useThreat));
    set.AddFloat(Key(prefix, "/ThreatRadiusCoeff").c_str(), threatRadiusCoeff, float(threatRadiusCoeff));
    set.AddBool(Key(prefix, "/AlertTrigger").c_str(), alertTrigger, bool(alertTrigger));
    set.AddBool(Key(prefix, "/CanUseAlternativeThreat").c_str(), canUseAlternativeThreat,
                bool(canUseAlternativeThreat));
    set.AddBool(Key(prefix, "/InformPlayerPosition").c_str(), informPlayerPosition, bool(informPlayerPosition));
    set.AddFloat(Key(prefix, "/InformPlayerPositionTime").c_str(), informPlayerPositionTime,
                 float(informPlayerPositionTime));
    set.AddBool(Key(prefix, "/HightPriority").c_str(), hightPriority, bool(hightPriority));
    // Longer keys would be cut off by snprintf.
    // "Sounds/PlayerShooting/AttentionCondition0/DontGuardOnStrangeSoundAtIndoor" takes 73
    // characters, so there is ample room.
    char key[256];
    // All sets are registered whatever conditionSetCount says, because the count itself is a key
    // and its value from the file is not known yet.
    for (int32_t k = 0; k < ATTENTION_CONDITION_SETS; ++k) {
        for (size_t c = 0; c < std::size(SOUND_CONDITION_KEYS); ++c) {
            std::snprintf(key, sizeof key, "%s/AttentionCondition%d/%s", prefix, k, SOUND_CONDITION_KEYS[c]);
            // The key list and the position list run in parallel: key 2, "MissedPlayer", fills
            // values[SC_MISSED_PLAYER]. An entry added to one needs its partner at the same place
            // in the other. The default 0 leaves a condition open.
            set.AddInt(key, conditionSets[k].values[SOUND_CONDITION_POSITIONS[c]], 0);
        }
    }
}

// Has to run after the keys have received their values, since it works from the count, the
// condition values and the two names; ActorSettings::OnLoaded calls it for each sound.
void SoundAttentionCondition::Resolve()
{
    Compile();
    // A record whose file names no attention or source keeps its values
    // without a message; a name outside the list is a fault of the file.
    if (attentionName == "ATTENTION_GUARDER")
        attention = ATTENTION_GUARDER;
    else if (attentionName == "ATTENTION_ALARM")
        attention = ATTENTION_ALARM;
    else if (attentionName == "ATTENTION_RELAX")
        attention = ATTENTION_RELAX;
    else if (!attentionName.IsEmpty())
        LogMessage("Incorrect attention name");
    // Independent of the attention above: a record with a bad attention name still gets its
    // source.
    if (sourceName == "SOURCE_STRANGE_SOUND")
        source = 0x20000;
    else if (sourceName == "SOURCE_COMBAT_ACTION")
        source = 0x30001;
    else if (sourceName == "SOURCE_GRENADE_EXPLOSION")
        source = 0x30008;
    else if (!sourceName.IsEmpty())
        LogMessage("Incorrect attention source name");
}

// ---------------------------------------------------------------------------
// The sets

EyeSettings::EyeSettings() : AttributeSet(String(AI_SETTINGS_BLOCK_NAMES[AI_SETTINGS_EYE]), SET_NAME)
{
    // Angles are written in degrees here and in the file; OnLoaded turns them into radians, so a
    // DefaultFov of 80 ends as about 1.396. Spellings such as "Persent" belong to the file's keys
    // and must stay as the files have them.
    AddFloat("DefaultDistance", defaultDistance, 300.0f);
    AddFloat("DefaultFov", defaultFov, 80.0f);
    AddFloat("DefaultQuickCoeff", defaultQuickCoeff, 0.5f);
    AddFloat("PotentialDistancePersent", potentialDistancePersent, 25.0f);
    AddFloat("PotentialFovPersent", potentialFovPersent, 25.0f);
    AddFloat("MinDefaultDistance", minDefaultDistance, 200.0f);
    AddFloat("MaxDefaultDistance", maxDefaultDistance, 1000.0f);
    AddFloat("MinDefaultFov", minDefaultFov, 60.0f);
    AddFloat("MaxDefaultFov", maxDefaultFov, 160.0f);
    AddFloat("TransformBlendDistanceVelocity", transformBlendDistanceVelocity, 15.0f);
    AddFloat("TransformBlendFovVelocity", transformBlendFovVelocity, 20.0f);
    AddFloat("Y_DifferentCoeff", yDifferentCoeff, 1.0f);
    AddFloat("FovPlayerNearAddition", fovPlayerNearAddition, 0.0f);
    AddFloat("FovPlayerNearMinRadius", fovPlayerNearMinRadius, 0.0f);
    AddFloat("FovPlayerNearMaxRadius", fovPlayerNearMaxRadius, 50.0f);

    static const char* const ACTIVITY[ACTIVITIES] = {"Running", "Crouching", "Patroling"};
    // One percentage serves as the default of both the view angle and the distance: 80 for
    // Running, 100 for the other two.
    static const float ACTIVITY_PERCENT[ACTIVITIES] = {80.0f, 100.0f, 100.0f};
    for (int32_t i = 0; i < ACTIVITIES; ++i) {
        const std::string path = std::string("Activity/") + ACTIVITY[i];
        AddFloat((path + "/FovPersent").c_str(), activityFovPersent[i], ACTIVITY_PERCENT[i]);
        AddFloat((path + "/DistancePersent").c_str(), activityDistancePersent[i], ACTIVITY_PERCENT[i]);
    }
    static const char* const ATTENTION[ATTENTIONS] = {"Relax", "Guarded", "Alarm"};
    // The columns are view angle percentage, distance percentage and vision level limit, so
    // Guarded defaults to 90, 75 and 30.
    static const float ATTENTION_VALUES[ATTENTIONS][3] = {{80.0f, 50.0f, 0.0f}, {90.0f, 75.0f, 30.0f},
                                                          {100.0f, 100.0f, 80.0f}};
    for (int32_t i = 0; i < ATTENTIONS; ++i) {
        const std::string path = std::string("Attention/") + ATTENTION[i];
        AddFloat((path + "/FovPersent").c_str(), attentionFovPersent[i], ATTENTION_VALUES[i][0]);
        AddFloat((path + "/DistancePersent").c_str(), attentionDistancePersent[i], ATTENTION_VALUES[i][1]);
        AddFloat((path + "/VisionLevelLimit").c_str(), attentionVisionLevelLimit[i], ATTENTION_VALUES[i][2]);
    }
    struct PlayerState {
        const char* path;
        float distance, fov, visionLimit;
    };
    // A row's place is its index in the three player arrays. The first twelve rows run in fours,
    // by Run, Walk and Stand, and within each by Normal, Sneak, Crouch and Lay: Walk/Crouch is 1 *
    // 4 + 2 = 6. Vehicle comes last. With fewer rows than PLAYER_STATES the loop below would build
    // a string from a null path.
    static const PlayerState PLAYER[PLAYER_STATES] = {
        {"Player/Move/Run/Normal", 100.0f, 100.0f, 70.0f}, {"Player/Move/Run/Sneak", 100.0f, 100.0f, 50.0f},
        {"Player/Move/Run/Crouch", 100.0f, 100.0f, 50.0f}, {"Player/Move/Run/Lay", 100.0f, 100.0f, 35.0f},
        {"Player/Move/Walk/Normal", 100.0f, 100.0f, 60.0f}, {"Player/Move/Walk/Sneak", 90.0f, 90.0f, 40.0f},
        {"Player/Move/Walk/Crouch", 80.0f, 85.0f, 40.0f}, {"Player/Move/Walk/Lay", 80.0f, 85.0f, 30.0f},
        {"Player/Stand/Normal", 100.0f, 100.0f, 50.0f},    {"Player/Stand/Sneak", 90.0f, 90.0f, 30.0f},
        {"Player/Stand/Crouch", 80.0f, 85.0f, 30.0f},      {"Player/Stand/Lay", 80.0f, 85.0f, 20.0f},
        {"Player/Vehicle", 120.0f, 110.0f, 80.0f},
    };
    for (int32_t i = 0; i < PLAYER_STATES; ++i) {
        const std::string path = PLAYER[i].path;
        AddFloat((path + "/DistancePersent").c_str(), playerDistancePersent[i], PLAYER[i].distance);
        AddFloat((path + "/FovPersent").c_str(), playerFovPersent[i], PLAYER[i].fov);
        AddFloat((path + "/VisionLevelLimit").c_str(), playerVisionLevelLimit[i], PLAYER[i].visionLimit);
    }
}

// Lists the fields that hold angles, including the blend velocity, which is an angle over time.
// The percentages are relative and stay out. A new angle key has to be added here, or its degrees
// would be used as radians.
void EyeSettings::ScaleAngles(float factor)
{
    for (float* angle : {&defaultFov, &minDefaultFov, &maxDefaultFov, &transformBlendFovVelocity,
                         &fovPlayerNearAddition})
        *angle *= factor;
}

bool EyeSettings::OnLoaded()
{
    // Scales in place, so it must happen once per load: a second pass would turn 80 degrees,
    // already 1.396, into about 0.024.
    ScaleAngles(MATH_DEGREES_TO_RADIANS);
    return true;
}

bool EyeSettings::OnBeforeSave()
{
    // The file holds degrees, so the radians are turned back before they are written: 1.39626
    // gives 80 again.
    ScaleAngles(RADIANS_TO_DEGREES);
    return true;
}

TacticalSettings::TacticalSettings()
    : AttributeSet(String(AI_SETTINGS_BLOCK_NAMES[AI_SETTINGS_TACTICAL]), SET_NAME)
{
    AddFloat("PortalClosedFactor", portalClosedFactor, 0.1f);
    AddFloat("GatherActorsInterval", gatherActorsInterval, 0.5f);
    AddFloat("TacticalRadiusAddition", tacticalRadiusAddition, 0.0f);
    AddBool("Grenade/Enabled", grenadeEnabled, true);
    AddFloat("Grenade/GlobalOutdoorInterval", grenadeGlobalOutdoorInterval, 10.0f);
    AddFloat("Grenade/GlobalIndoorInterval", grenadeGlobalIndoorInterval, 2.5f);
    AddFloat("Grenade/MinimumVelocity", grenadeMinimumVelocity, 5.0f);
    AddFloat("Grenade/MaximumVelocity", grenadeMaximumVelocity, 150.0f);
    AddFloat("Grenade/PhysicsFps", grenadePhysicsFps, 50.0f);
    AddFloat("Grenade/PhysicsGravity", grenadePhysicsGravity, -90.0f);
    // Probabilities are fractions of one, unlike the eye set's percentages: 0.5 is an even chance
    // and 1.0 is certain.
    AddFloat("Grenade/OutdoorProbability", grenadeOutdoorProbability, 0.5f);
    AddFloat("Grenade/IndoorProbability", grenadeIndoorProbability, 1.0f);
    AddFloat("Grenade/PhysicsNoise", grenadePhysicsNoise, 50.0f);
    AddFloat("Grenade/OutdoorMinDistance", grenadeOutdoorMinDistance, 70.0f);
    AddFloat("Grenade/OutdoorMaxDistance", grenadeOutdoorMaxDistance, 400.0f);
    AddBool("Grenade/OutdoorOnlyAnimating", grenadeOutdoorOnlyAnimating, true);
    AddFloat("Grenade/PlayerRelaxTime", grenadePlayerRelaxTime, 1.5f);
}

// Registers no keys; the kind still has its block name, its mask bit and its place among the sets,
// so the loops over all kinds need no exception.
AnchorsSettings::AnchorsSettings() : AttributeSet(String(AI_SETTINGS_BLOCK_NAMES[AI_SETTINGS_ANCHORS]), SET_NAME) {}

BaseNPCSettings::BaseNPCSettings() : AttributeSet(String(AI_SETTINGS_BLOCK_NAMES[AI_SETTINGS_BASENPC]), SET_NAME)
{
    // Index 0 is Relax, 1 Guarded and 2 Alarm, here as in bodyVelocityCoeff and in the look-around
    // pauses of ActorSettings.
    AddFloat("Head/Velocity/Relax", headVelocity[0], 0.4f);
    AddFloat("Head/Velocity/Guarded", headVelocity[1], 1.0f);
    AddFloat("Head/Velocity/Alarm", headVelocity[2], 2.0f);
    AddFloat("Head/Tiredness/TimeCriticalLimit", headTimeCriticalLimit, 2.0f);
    AddFloat("Head/Script/RunSpeed", headScriptRunSpeed, 0.2f);
    AddFloat("Head/Script/CrouchSpeed", headScriptCrouchSpeed, 1.0f);
    AddFloat("Head/Script/NormalSpeed", headScriptNormalSpeed, 0.5f);
    AddFloat("Body/VelocityCoeff/Relax", bodyVelocityCoeff[0], 1.0f);
    AddFloat("Body/VelocityCoeff/Guarded", bodyVelocityCoeff[1], 1.0f);
    AddFloat("Body/VelocityCoeff/Alarm", bodyVelocityCoeff[2], 1.8f);
    AddFloat("Fire/TargetingDispersion", fireTargetingDispersion, 20.0f);
    AddFloat("Fire/RadiusCoeff", fireRadiusCoeff, 0.5f);
    AddBool("Fire/GaussRandomMethod", fireGaussRandomMethod, false);
    AddFloat("Fire/IncreaseBoxStartDistance", fireIncreaseBoxStartDistance, 50.0f);
    AddFloat("Fire/InProcessDistanceAddition", fireInProcessDistanceAddition, 20.0f);
    AddFloat("Fire/AimCoeff_1", fireAimCoeff1, 1.6f);
    AddFloat("Fire/AimCoeff_2", fireAimCoeff2, 1.0f);
}

NavigationSettings::NavigationSettings()
    : AttributeSet(String(AI_SETTINGS_BLOCK_NAMES[AI_SETTINGS_NAVIGATION]), SET_NAME)
{
    AddFloat("LinksObb/Height", linkHeight, 20.0f);
    // The file's key says "Weight", but the field it fills is a width; the same holds for the
    // door's key below.
    AddFloat("LinksObb/Weight", linkWidth, 6.0f);
    AddFloat("LinksObb/DoorWeight", doorLinkWidth, 4.0f);
    AddFloat("Anchor/FreeBoxRadius", anchorFreeBoxRadius, 6.0f);
    AddFloat("Anchor/FreeBoxHeight", anchorFreeBoxHeight, 20.0f);
    AddFloat("Path/FinishCriterion", finishCriterion, 2.0f);
    AddFloat("Path/PathSetupDistance", pathSetupDistance, 5.0f);
}

ActorSettings::ActorSettings() : AttributeSet(String(AI_SETTINGS_BLOCK_NAMES[AI_SETTINGS_ACTOR]), SET_NAME)
{
    // Each sound gets its own branch of keys: index 3 is read from "Sounds/Hit/MaxDistance" and
    // its neighbours. RegisterKeys receives a temporary prefix that ends with this statement.
    for (int32_t t = 0; t < AI_SOUND_TYPES; ++t)
        sounds[t].RegisterKeys(*this, (std::string("Sounds/") + AI_SOUND_TYPE_NAMES[t]).c_str());
    AddFloat("EnemyInformation/KnowPositionTime", knowPositionTime, 3.0f);
    AddFloat("EnemyInformation/ForgetCamouflageTime", forgetCamouflageTime, 45.0f);
    AddFloat("EnemyInformation/ForgetKnowPlayerTime", forgetKnowPlayerTime, 45.0f);
    AddFloat("EnemyInformation/InformationSynchronizeSpeedOutdoor", synchronizeSpeedOutdoor, 100.0f);
    AddFloat("EnemyInformation/InformationSynchronizeSpeedIndoor", synchronizeSpeedIndoor, 50.0f);
    AddFloat("Reaction/SeeReactionTime", seeReactionTime, 0.2f);
    AddFloat("Reaction/SeeMaximumReactionTime", seeMaximumReactionTime, 18.0f);
    AddFloat("Reaction/MissedReactionTime", missedReactionTime, 2.0f);
    AddFloat("Reaction/GuarderReactionCoeff", guarderReactionCoeff, 0.35f);
    AddFloat("Reaction/InvestigateReactionCoeff", investigateReactionCoeff, 0.65f);
    AddFloat("Attention/ReduceTime", attentionReduceTime, 40.0f);
    AddFloat("Alert/TelepaticAlertTime", telepaticAlertTime, 5.0f);
    AddFloat("Task/TaskLookAround/CasualPause/Relax", lookAroundCasualPause[0], 0.0f);
    AddFloat("Task/TaskLookAround/CasualPause/Guarder", lookAroundCasualPause[1], 0.0f);
    AddFloat("Task/TaskLookAround/CasualPause/Alarm", lookAroundCasualPause[2], 0.0f);
    AddFloat("Task/TaskSmartFight/CasualPause/MachineGun_Time", smartFightMachineGunTime, 0.0f);
    AddFloat("Task/TaskSmartFight/CasualPause/Rifle_Time", smartFightRifleTime, 0.0f);
    AddFloat("Task/TaskSmartFight/CasualPause/Pistol_Time", smartFightPistolTime, 0.0f);
    AddFloat("Task/TaskSmartFight/CasualPause/LocalInterval", smartFightLocalInterval, 200.0f);
    AddFloat("Task/TaskSmartFight/CasualPause/GlobalInterval", smartFightGlobalInterval, 30.0f);
    AddBool("Task/TaskSmartFight/UseJustInit", smartFightUseJustInit, false);
    AddString("Task/TaskIdle/OpenDoor/AnimationName", openDoorAnimation, String("Act_ProjectY_PressButton"));
    AddString("Task/TaskFindPlayer/Think/AnimationName", findPlayerThinkAnimation, String("Relaxed_Talk_Scratch1"));
    AddString("Task/TaskPanic/Surrender/AnimationName", panicSurrenderAnimation, String("Relaxed_Surrender"));
    AddFloat("Task/HitDefendProbability", hitDefendProbability, 1.0f);
    AddFloat("Task/HitDefendBulletProbability", hitDefendBulletProbability, 0.15f);
    AddFloat("Task/HitDefendBulletProbabilityKnowPos", hitDefendBulletProbabilityKnowPos, 0.025f);
    AddBool("Attention/DisableGuardAfterAlert", disableGuardAfterAlert, false);
    // The same numbers as in GetDifficultySettingsFile, so the default 1 is the normal difficulty.
    AddInt("DifficultLevel", difficultLevel, 1);
    AddFloat("EnemyInformation/HeadShotInfoPlayerDistance", headShotInfoPlayerDistance, 30.0f);
    AddFloat("EnemyInformation/HeadShotInfoProbability", headShotInfoProbability, 0.25f);
    AddFloat("Alert/TimeCoeff", alertTimeCoeff, 1.0f);
    AddFloat("Condition/ClosedDistance", closedDistance, 13.0f);
    AddFloat("Task/TaskLookPlayer/StopDistance", lookPlayerStopDistance, 19.0f);
    AddFloat("Task/TaskProtectiveManouver/HitCasualPause", protectiveHitCasualPause, 0.0f);
    AddFloat("Reaction/HitDynamicAlertProbability", hitDynamicAlertProbability, 1.0f);
}

bool ActorSettings::OnLoaded()
{
    // The sounds were only filled with raw values and names so far; their masks and codes are made
    // here.
    for (SoundAttentionCondition& sound : sounds)
        sound.Resolve();
    // GetDifficultyLevel answers 255 for a level outside 0 to 3. That is reported but does not
    // fail the load, and the field keeps its value for the message.
    if (GetDifficultyLevel() == 255)
        LogMessage("WARNING: DifficultLevel %d is outside 0 to 3. No difficulty level", difficultLevel);
    return true;
}

// ---------------------------------------------------------------------------
// AISettings

std::unique_ptr<AttributeSet> AISettings::CreateSet(int32_t kind)
{
    // The new set has its keys registered but is neither loaded nor applied; the caller does one
    // of the two. Load and UseDefaultsForMissing use the result without a null test, so each kind
    // below AI_SETTINGS_KINDS needs a case here.
    switch (kind) {
    case AI_SETTINGS_EYE:
        return std::make_unique<EyeSettings>();
    case AI_SETTINGS_TACTICAL:
        return std::make_unique<TacticalSettings>();
    case AI_SETTINGS_ANCHORS:
        return std::make_unique<AnchorsSettings>();
    case AI_SETTINGS_CAMOUFLAGE:
        return std::make_unique<CamouflageSettings>();
    case AI_SETTINGS_BASENPC:
        return std::make_unique<BaseNPCSettings>();
    case AI_SETTINGS_NAVIGATION:
        return std::make_unique<NavigationSettings>();
    case AI_SETTINGS_ACTOR:
        return std::make_unique<ActorSettings>();
    default:
        return nullptr;
    }
}

// Bit k of the mask selects the block with name k, so mask 65 (64 + 1) takes "eye" and "actor". An
// empty mask succeeds without touching the file or the sets.
bool AISettings::Load(const char* path, int32_t mask)
{
    if (mask == 0)
        return true;
    String resolved;
    ResolvePathString(path, &resolved);
    // Choosing the same difficulty file again costs no reading. The comparison uses the resolved
    // path, so two spellings that resolve alike count as one file; a load with another mask always
    // reads.
    if (mask == AI_SETTINGS_DIFFICULTY_MASK && resolved == m_sFileName)
        return true;
    VScript tree;
    // Up to here nothing has been changed, so after a failure the earlier sets and file name are
    // still in force.
    if (!tree.Load(resolved.c_str())) {
        LogMessage("Can load file %s", path);
        return false;
    }
    for (int32_t kind = 0; kind < AI_SETTINGS_KINDS; ++kind) {
        if ((mask & (1 << kind)) == 0)
            continue;
        if (const VScriptNode* block = tree.FindChild(AI_SETTINGS_BLOCK_NAMES[kind])) {
            // A fresh set replaces the old one, so keys missing from the block take their defaults
            // and not the values of an earlier file. The old set is destroyed here, which ends any
            // reference the getters below gave out to it.
            m_apSets[kind] = CreateSet(kind);
            m_apSets[kind]->Load(*block);
        } else if (!m_apSets[kind]) {
            // Reached only when the kind has no set yet. A set that is already there survives a
            // file without its block, so a difficulty file may carry just the blocks it changes.
            LogMessage("Warning: no attribute block [attributes:%s; file %s]. Set default...",
                       AI_SETTINGS_BLOCK_NAMES[kind], path);
            m_apSets[kind] = CreateSet(kind);
            m_apSets[kind]->Apply();
        }
    }
    // Stored only after the file was read, so that a failed load is tried again the next time
    // instead of being skipped.
    m_sFileName = resolved;
    return true;
}

// Fills the empty places without a log line and leaves loaded sets alone; afterwards every kind
// has a set.
void AISettings::UseDefaultsForMissing()
{
    for (int32_t kind = 0; kind < AI_SETTINGS_KINDS; ++kind) {
        if (m_apSets[kind])
            continue;
        m_apSets[kind] = CreateSet(kind);
        m_apSets[kind]->Apply();
    }
}

// Writes the sets that exist, in the order of their kinds, replacing an existing file. The path
// goes to fopen as it is, without the resolving that Load does. False means the file could not be
// opened.
bool AISettings::Print(const char* path) const
{
    FILE* file = std::fopen(path, "w");
    if (!file)
        return false;
    for (const auto& set : m_apSets)
        if (set)
            set->Print(file);
    std::fclose(file);
    return true;
}

// Each existing set becomes one child of the root, named by its class and set names; a kind
// without a set leaves no block. The result is that of writing the tree.
bool AISettings::SaveTo(const char* path) const
{
    VScriptBuilderNode root;
    for (const auto& set : m_apSets)
        if (set)
            set->Save(*root.AddChild(set->GetClassName().c_str(), set->GetSetName().c_str()));
    return root.Save(path);
}

void AISettings::Clear()
{
    for (auto& set : m_apSets)
        set.reset();
    // The name has to go with the sets: otherwise a difficulty load of the same file would be
    // skipped by the test in Load and leave the sets empty.
    m_sFileName.Clear();
}

// Falls back to the defaults both when there is no AISettings and when it has no set of this kind.
// The result may point into a loaded set, so ask again after a Load or Clear instead of keeping
// it; the two getters that follow work alike.
const NavigationSettings& GetNavigationSettings()
{
    static const NavigationSettings defaults;
    const NavigationSettings* loaded = g_opAISettings ? g_opAISettings->GetNavigation() : nullptr;
    return loaded ? *loaded : defaults;
}

const BaseNPCSettings& GetBaseNPCSettings()
{
    static const BaseNPCSettings defaults;
    const BaseNPCSettings* loaded = g_opAISettings ? g_opAISettings->GetBaseNPC() : nullptr;
    return loaded ? *loaded : defaults;
}

const ActorSettings& GetActorSettings()
{
    static const ActorSettings defaults;
    const ActorSettings* loaded = g_opAISettings ? g_opAISettings->GetActor() : nullptr;
    return loaded ? *loaded : defaults;
}

const CamouflageSettings& GetCamouflageSettings()
{
    // The defaults as a load of an empty block leaves them.
    struct Defaults : CamouflageSettings {
        // The base constructor has finished by now, so its keys are registered when OnLoaded runs;
        // construction alone does not take that step.
        Defaults() { OnLoaded(); }
    };
    static const Defaults defaults;
    const CamouflageSettings* loaded = g_opAISettings ? g_opAISettings->GetCamouflage() : nullptr;
    return loaded ? *loaded : defaults;
}

const char* GetDifficultySettingsFile(int32_t difficulty)
{
    switch (difficulty) {
    case 0:
        return g_cvEasyFile.GetString();
    case 1:
        return g_cvNormalFile.GetString();
    case 2:
        return g_cvHardFile.GetString();
    case 3:
        return g_cvExpertFile.GetString();
    default:
        // Any other number gets the common file, among them the 255 that stands for no difficulty
        // level.
        return "scripts:ai.vaskvs";
    }
}

const char* GetDifficultyLabel(int32_t difficulty)
{
    static const char* const LABELS[] = {"easy difficult level", "normal difficult level", "hard difficult level",
                                         "expert difficult level"};
    // The range test guards the index, and a number outside it gives an empty text rather than
    // null, so the result can go straight into a format string's %s.
    return difficulty >= 0 && difficulty <= 3 ? LABELS[difficulty] : "";
}

}  // namespace Vask
