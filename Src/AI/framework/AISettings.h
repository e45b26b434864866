#pragma once
// The AI's tuning values: seven named parameter sets read from value-tree
// files, once from "scripts:ai.vaskvs" at game start (the "anchors" and
// "navigation" blocks) and again from the difficulty's file whenever the
// difficulty is set up (the other five). Each set registers every key with
// its default; loading a block overwrites what the block holds.
//
// A set can be replaced by any load that names its kind and finds its
// block, so readers take the set afresh from AISettings after a change of
// difficulty instead of keeping pointers into it.
#include "AI/framework/CamouflageSettings.h"
#include "Core/AttributeSet.h"
#include "Core/String.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Vask {

// ---------------------------------------------------------------------------
// Attention conditions of noises

constexpr int32_t ATTENTION_CONDITION_SETS = 4;
constexpr int32_t ATTENTION_CONDITION_VALUES = 15;

// Positions of the sound conditions: the index into a set's values and the
// bit of its required and forbidden words.
enum SoundCondition : int32_t {
    SC_KNOW_PLAYER = 0,
    SC_KNOW_PLAYER_POSITION = 1,
    SC_MISSED_PLAYER = 2,
    SC_IN_ROOM = 3,
    SC_GUARD_ON_STRANGE_SOUND = 4,
    SC_DONT_GUARD_AT_INDOOR = 5,
    SC_SEE_SOUND_SOURCE = 6,
    SC_SOUND_RAYTRACED = 7,
    SC_CIVILIAN = 8,
    SC_SLIPPING = 9,
};
constexpr int32_t SOUND_CONDITION_COUNT = 10;

struct ConditionSet {
    uint32_t required = 0;
    uint32_t forbidden = 0;
    int32_t values[ATTENTION_CONDITION_VALUES] = {};  // -1, 0 or 1; 10 to 14 have no keys
};

class AttentionCondition {
public:
    // required := the positions whose value is 1, forbidden := those whose
    // value is -1, for the counted sets. A count outside 0 to 4 is logged
    // and clamped: the record holds four sets.
    void Compile();
    // Within maxDistance and some counted set agrees with the condition
    // word; no set matches nothing.
    bool Matches(uint32_t conditions, float distance) const;

    float maxDistance = 1000.0f;
    ConditionSet conditionSets[ATTENTION_CONDITION_SETS];
    int32_t conditionSetCount = 0;
    std::string keyPrefix;  // "Sounds/Whistle": names the record in messages
};

// Attention levels.
constexpr int32_t ATTENTION_RELAX = 0;
constexpr int32_t ATTENTION_GUARDER = 1;
constexpr int32_t ATTENTION_ALARM = 2;

class SoundAttentionCondition : public AttentionCondition {
public:
    // Binds the record's fields to keys under the prefix.
    void RegisterKeys(AttributeSet& set, const char* prefix);
    // Compile, then the attention and source names; a name outside its list
    // is logged and the previous value kept.
    void Resolve();

    int32_t attention = ATTENTION_RELAX;
    int32_t source = 0x20000;  // SOURCE_STRANGE_SOUND
    bool combat = false;
    bool outDoorOnly = false;
    bool useThreat = false;
    bool inDoorOnly = false;
    bool noWonderSound = false;
    bool ignoreBySlipping = false;
    int32_t priority = 0;
    String name;
    float portalDampFactor = 0.5f;
    float threatRadiusCoeff = 1.5f;
    bool canUseAlternativeThreat = false;
    bool alertTrigger = false;
    bool informPlayerPosition = false;
    float informPlayerPositionTime = 0.0f;
    bool hightPriority = false;
    String attentionName;
    String sourceName;
};

// ---------------------------------------------------------------------------
// The seven sets

enum AISettingsKind : int32_t {
    AI_SETTINGS_EYE = 0,
    AI_SETTINGS_TACTICAL = 1,
    AI_SETTINGS_ANCHORS = 2,
    AI_SETTINGS_CAMOUFLAGE = 3,
    AI_SETTINGS_BASENPC = 4,
    AI_SETTINGS_NAVIGATION = 5,
    AI_SETTINGS_ACTOR = 6,
};
constexpr int32_t AI_SETTINGS_KINDS = 7;
// The blocks of "scripts:ai.vaskvs" and of a difficulty file.
constexpr int32_t AI_SETTINGS_STARTUP_MASK = -92;
constexpr int32_t AI_SETTINGS_DIFFICULTY_MASK = 91;

extern const char* const AI_SETTINGS_BLOCK_NAMES[AI_SETTINGS_KINDS];

// "eye": the NPC's vision field. Angles are degrees in the files and
// radians in the set.
class EyeSettings : public AttributeSet {
public:
    static constexpr int32_t ACTIVITIES = 3;     // running, crouching, patroling
    static constexpr int32_t ATTENTIONS = 3;     // relax, guarded, alarm
    static constexpr int32_t PLAYER_STATES = 13;  // see the source for the order

    EyeSettings();
    bool OnLoaded() override;
    bool OnBeforeSave() override;

    float defaultDistance, defaultFov, defaultQuickCoeff, potentialDistancePersent, potentialFovPersent;
    float minDefaultDistance, maxDefaultDistance, minDefaultFov, maxDefaultFov;
    float transformBlendDistanceVelocity, transformBlendFovVelocity, yDifferentCoeff;
    float fovPlayerNearAddition, fovPlayerNearMinRadius, fovPlayerNearMaxRadius;
    float activityFovPersent[ACTIVITIES], activityDistancePersent[ACTIVITIES];
    float attentionFovPersent[ATTENTIONS], attentionDistancePersent[ATTENTIONS], attentionVisionLevelLimit[ATTENTIONS];
    float playerDistancePersent[PLAYER_STATES], playerFovPersent[PLAYER_STATES], playerVisionLevelLimit[PLAYER_STATES];

private:
    // The five angles of the set, between degrees and radians.
    void ScaleAngles(float factor);
};

// "tactical": the tactical service and the grenade analyser.
class TacticalSettings : public AttributeSet {
public:
    TacticalSettings();

    float portalClosedFactor, gatherActorsInterval, tacticalRadiusAddition;
    bool grenadeEnabled;
    float grenadeGlobalOutdoorInterval, grenadeGlobalIndoorInterval, grenadeMinimumVelocity, grenadeMaximumVelocity;
    float grenadePhysicsFps, grenadePhysicsGravity, grenadeOutdoorProbability, grenadeIndoorProbability;
    float grenadePhysicsNoise, grenadeOutdoorMinDistance, grenadeOutdoorMaxDistance;
    bool grenadeOutdoorOnlyAnimating;
    float grenadePlayerRelaxTime;
};

// "anchors": no keys.
class AnchorsSettings : public AttributeSet {
public:
    AnchorsSettings();
};

// "camouflage": CamouflageSettings (AI/framework/CamouflageSettings.h).

// "basenpc": head, body and fire control of the NPC body. Never saved.
class BaseNPCSettings : public AttributeSet {
public:
    BaseNPCSettings();
    bool OnBeforeSave() override { return false; }

    float headVelocity[3];  // relax, guarded, alarm
    float headTimeCriticalLimit;
    float headScriptRunSpeed, headScriptCrouchSpeed, headScriptNormalSpeed;
    float bodyVelocityCoeff[3];  // relax, guarded, alarm
    float fireTargetingDispersion, fireRadiusCoeff;
    bool fireGaussRandomMethod;
    float fireIncreaseBoxStartDistance, fireInProcessDistanceAddition, fireAimCoeff1, fireAimCoeff2;
};

// "navigation": the waypoint networks and the paths.
class NavigationSettings : public AttributeSet {
public:
    NavigationSettings();

    float linkHeight;           // LinksObb/Height
    float linkWidth;            // LinksObb/Weight
    float doorLinkWidth;        // LinksObb/DoorWeight
    float anchorFreeBoxRadius;  // Anchor/FreeBoxRadius
    float anchorFreeBoxHeight;  // Anchor/FreeBoxHeight
    float finishCriterion;      // Path/FinishCriterion
    float pathSetupDistance;    // Path/PathSetupDistance
};

// Sound types of the AI manager's noise events, 1 to 12.
constexpr int32_t AI_SOUND_TYPES = 12;

// "actor": the brain's reactions, knowledge, attention and tasks, and one
// attention condition per sound type.
class ActorSettings : public AttributeSet {
public:
    ActorSettings();
    // Resolves the twelve sound records.
    bool OnLoaded() override;

    // The record of sound type 1 to 12; null for any other type.
    const SoundAttentionCondition* GetSound(int32_t type) const
    {
        return type >= 1 && type <= AI_SOUND_TYPES ? &sounds[type - 1] : nullptr;
    }
    // The difficulty 0 to 3 of "DifficultLevel"; 255 (none) for a value
    // outside, so that nothing indexes a table of four by it.
    int32_t GetDifficultyLevel() const { return difficultLevel >= 0 && difficultLevel <= 3 ? difficultLevel : 255; }

    SoundAttentionCondition sounds[AI_SOUND_TYPES];
    float knowPositionTime, forgetCamouflageTime, forgetKnowPlayerTime;
    float synchronizeSpeedOutdoor, synchronizeSpeedIndoor;
    float seeReactionTime, seeMaximumReactionTime, missedReactionTime, guarderReactionCoeff, investigateReactionCoeff;
    float attentionReduceTime, telepaticAlertTime;
    float lookAroundCasualPause[3];  // by attention: relax, guarder, alarm
    float smartFightMachineGunTime, smartFightRifleTime, smartFightPistolTime;
    float smartFightLocalInterval, smartFightGlobalInterval;
    bool smartFightUseJustInit;
    String openDoorAnimation, findPlayerThinkAnimation, panicSurrenderAnimation;
    float hitDefendProbability, hitDefendBulletProbability, hitDefendBulletProbabilityKnowPos;
    bool disableGuardAfterAlert;
    int32_t difficultLevel;
    float headShotInfoPlayerDistance, headShotInfoProbability;
    float alertTimeCoeff, closedDistance, lookPlayerStopDistance, protectiveHitCasualPause;
    float hitDynamicAlertProbability;
};

extern const char* const AI_SOUND_TYPE_NAMES[AI_SOUND_TYPES];

class AISettings {
public:
    AISettings() = default;
    ~AISettings() = default;
    AISettings(const AISettings&) = delete;
    AISettings& operator=(const AISettings&) = delete;

    // Reads the blocks of the kinds in the mask (bit 1 << kind) from the
    // file. A block that is missing keeps the set there is, or makes one
    // with its defaults (with a warning). With the difficulty mask, the file
    // loaded last is not read again. False when the file cannot be read.
    bool Load(const char* path, int32_t mask);
    // Every set that does not exist yet gets its defaults.
    void UseDefaultsForMissing();
    // Prints every parameter of every set, in kind order, into a text file.
    bool Print(const char* path) const;
    // Writes one block per set into a value-tree file.
    bool SaveTo(const char* path) const;
    void Clear();

    AttributeSet* Get(int32_t kind) const
    {
        return kind >= 0 && kind < AI_SETTINGS_KINDS ? m_apSets[kind].get() : nullptr;
    }
    EyeSettings* GetEye() const { return static_cast<EyeSettings*>(Get(AI_SETTINGS_EYE)); }
    TacticalSettings* GetTactical() const { return static_cast<TacticalSettings*>(Get(AI_SETTINGS_TACTICAL)); }
    BaseNPCSettings* GetBaseNPC() const { return static_cast<BaseNPCSettings*>(Get(AI_SETTINGS_BASENPC)); }
    NavigationSettings* GetNavigation() const { return static_cast<NavigationSettings*>(Get(AI_SETTINGS_NAVIGATION)); }
    ActorSettings* GetActor() const { return static_cast<ActorSettings*>(Get(AI_SETTINGS_ACTOR)); }
    CamouflageSettings* GetCamouflage() const { return static_cast<CamouflageSettings*>(Get(AI_SETTINGS_CAMOUFLAGE)); }
    const String& GetFileName() const { return m_sFileName; }

    static std::unique_ptr<AttributeSet> CreateSet(int32_t kind);

private:
    std::unique_ptr<AttributeSet> m_apSets[AI_SETTINGS_KINDS];
    String m_sFileName;
};

// The AI settings of the game, while the AI is started; null otherwise.
extern AISettings* g_opAISettings;

// The navigation values in force: those of the loaded settings, else the
// defaults.
const NavigationSettings& GetNavigationSettings();
const BaseNPCSettings& GetBaseNPCSettings();
const ActorSettings& GetActorSettings();
const CamouflageSettings& GetCamouflageSettings();

// The settings file of a difficulty 0 to 3 (the console variables
// "ai_easy_template_filename" ...), "scripts:ai.vaskvs" for any other, and
// the label that the set-up logs.
const char* GetDifficultySettingsFile(int32_t difficulty);
const char* GetDifficultyLabel(int32_t difficulty);

}  // namespace Vask
