#pragma once
// Whether the player's disguise holds against each NPC near him. Once per AI
// tick the analyzer finds which of the 28 decamouflage methods the player
// exposes now, collects the NPCs that could see through the disguise and
// judges every method for each of them: how strongly it counts at the NPC's
// distance, how far the NPC's reaction to it has got, whether the NPC
// watches, and whether it unmasks the player. The strongest method of the
// most threatening hostile NPC gives the level-wide total and icon that the
// risk display shows.
//
// Each NPC keeps its own state (ActorCamouflage: one reaction timer and one
// result per method); the analyzer keeps the level's: the collected NPCs,
// the methods the level script switched off and for how long, a script
// override of the officer radii and the coefficient of StupiedAction.
#include "AI/framework/AIComponent.h"
#include "AI/framework/AIShared.h"
#include "AI/framework/AITimer.h"
#include "AI/framework/CamouflageSettings.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Game/templates/WeaponClasses.h"

#include <cstdint>

namespace Vask {

class AIActor;
class AIManager;
class AIMemory;
class AIPlayer;
class AIPlayerModel;
class Archive;
class BaseEntity;
class DebugOverlay;
class CamouflageAnalyzer;

// The AI manager's switches of the level script that the methods read.
constexpr uint32_t AI_FLAG_DECAMOUFLAGE_WATCH_ACTOR = 0x4;     // "EnableDecamouflageWatchActor"
constexpr uint32_t AI_FLAG_FLOOR_RISK_TEST = 0x8;              // "EnableFloorRiskTest"
constexpr uint32_t AI_FLAG_DECAMOUFLAGE_WEAPON_ALWAYS = 0x40;  // "DecamouflageWeaponAlways"

// Debug flags of the cheats that the analyzer reads.
constexpr uint32_t AI_DEBUG_GENERAL = 0x10;
constexpr uint32_t AI_DEBUG_NO_DECAMOUFLAGE = 0x20;

// Result colours: a reacting result and a quiet one.
constexpr uint32_t CAMOUFLAGE_RED = 0xFFFF0000u;
constexpr uint32_t CAMOUFLAGE_QUIET = 0x00FF0000u;

// What one method gives for one NPC (20 bytes, saved field by field).
struct MethodResult {
    uint32_t colour = 0;
    float total = 0.0f;
    uint8_t decamouflaged = 0;
    uint8_t watching = 0;
    uint8_t fill[2] = {};
    float threat = 0.0f;
    float criticRadius = 0.0f;
};
static_assert(sizeof(MethodResult) == 20);

// colour quiet, everything else 0.
void ResetMethodResult(MethodResult& result);

// One NPC's camouflage state, a part of its brain.
class ActorCamouflage : public AIActorPart {
public:
    ActorCamouflage() = default;
    // All results zeroed and the summaries cleared; the timers keep their
    // state.
    void ClearResults();
    // The owner's section of the AI save (the owner's manager resolves
    // references).
    bool Serialize(Archive& outer) override;

    AIIntervalTimer reactionTimers[DECAMOUFLAGE_SLOTS];
    MethodResult results[DECAMOUFLAGE_SLOTS];
    uint8_t decamouflaged = 0;
    float playerDistance = 0.0f;
    float reservedValue = 0.0f;
    int32_t updateStamp = 0;
    uint8_t reservedFlag = 0;
    float maxThreat = 0.0f;
    float dangerRadius = 0.0f;
    uint8_t needStopPlayer = 0;
};

constexpr uint32_t NATION_SOVIET_CODE = 0x10000;

// One weapon as the methods see it.
struct DisguiseWeapon {
    bool present = false;
    int32_t weaponClass = 0;
    uint32_t code = 0;  // (nation << 16) | level
    bool silent = false;
    bool IsFirearm() const { return present && IsFirearmClass(weaponClass); }
    bool IsBlade() const { return weaponClass == WEAPON_KNIFE || weaponClass == WEAPON_FIBER_WIRE; }
};

constexpr int32_t DISGUISE_PASSENGERS = 8;

// What the methods read of the player's actor, once per update.
struct DisguisePlayer {
    uint32_t formCode = 0;    // the uniform: (nation << 16) | level
    DisguiseWeapon hand;      // the weapon in hand
    DisguiseWeapon shoulder;  // slot 0
    BaseEntity* carriedBody = nullptr;
    bool hasBackpack = false;
    uint32_t backpackCode = 0;
    uint32_t stateFlags = 0;     // 0x2 changing the suit, 0x2000 using a medkit
    bool firing = false;
    bool weaponRaised = false;
    uint32_t movementFlags = 0;  // 0x1 running (while 0x2 is clear), 0x4000 the weapon cannot be raised
    uint32_t movementState = 1;  // 1 standing; 0x4 backwards, 0x8 and 0x10 sideways
    int32_t stance = 0;
    bool inVehicle = false;
    bool vehicleClosed = false;
    int32_t passengerCount = 0;
    BaseEntity* passengers[DISGUISE_PASSENGERS] = {};
};

// The player's actor as the analyzer reads it: the level's player by
// default; a run without a level supplies its own.
class DisguisePlayerSource {
public:
    virtual ~DisguisePlayerSource() = default;
    // False when there is no player actor (the facts stay empty).
    virtual bool Read(DisguisePlayer& out) = 0;
};

// The level's player actor, through the game's actor and items.
class LevelDisguisePlayerSource final : public DisguisePlayerSource {
public:
    explicit LevelDisguisePlayerSource(AIManager* manager) : m_pManager(manager) {}
    bool Read(DisguisePlayer& out) override;

private:
    AIManager* m_pManager;
};

struct DisguiseDangerPoint {
    float stamp = 0.0f;
    Vec3 position{0.0f, 0.0f, 0.0f};
    uint32_t flags = 0;
};

// What the methods read of one NPC beyond the AIActor's own answers.
struct DisguiseObserver {
    float visionRangeFactor = 1.0f;
    float visionThreat = 0.0f;
    float soundThreat = 0.0f;
    uint32_t formCode = 0;  // (nation << 16) | level
    bool canDecamouflage = false;
    uint32_t decamouflageMode = 0;  // bit 2: by decamouflage level
    bool ownOfficerRadii = false;
    float officerCriticRadius = 0.0f;
    float officerPotentialRadius = 0.0f;
    int32_t zoneReaction = 0;
    int32_t zoneFormIndex = -1;
    float decamouflageTimeCoeff = 1.0f;
    int32_t guardedPlace = -1;
    const AITimer* awarenessTimer = nullptr;
    const DisguiseDangerPoint* dangerPoints = nullptr;
    int32_t dangerPointCount = 0;
    float deathStamp = 0.0f;
    // What the risk level reads: the mixed threat, whether the NPC sees
    // the player now and since when it has been in touch, the point of its
    // top task, the remaining telepathic alert (-1 none) and the top task's
    // flags; whether its threat counts as knowing the player.
    float mixThreat = 0.0f;
    bool seesPlayer = false;
    bool inContact = false;
    const AITimer* contactTimer = nullptr;
    Vec3 watchPoint{0.0f, 0.0f, 0.0f};
    float telepathicRemaining = -1.0f;
    uint32_t topTaskFlags = 0;
    bool threatAsKnowPlayer = false;
};

// The judge of one NPC for the method rules: its brain, state and facts.
struct DisguiseJudge {
    AIActor* brain = nullptr;
    ActorCamouflage* state = nullptr;
    DisguiseObserver facts;
    uint32_t awareness = 0;  // the brain's knowledge flags of the player
    float distance = 0.0f;
    float f = 1.0f;          // min(vision range factor, 2)
};

// The three numeric steps of every method.
float CamouflageRamp(float x, float lo, float hi);
// The reaction: threat and watching; true when the player is unmasked now.
bool EvaluateReaction(const CamouflageSettings& settings, const DisguiseJudge& judge, int32_t method, float x,
                      float lo, float hi, MethodResult& result, const AIIntervalTimer& timer);
// Flags of EvaluateByDistance.
constexpr int32_t DISTANCE_NEEDS_SIGHT = 0x1;
constexpr int32_t DISTANCE_TOTAL = 0x2;
constexpr int32_t DISTANCE_QUIET_WITHOUT_SIGHT = 0x4;
constexpr int32_t DISTANCE_REACTION = 0x8;
void EvaluateByDistance(const CamouflageSettings& settings, const DisguiseJudge& judge, int32_t method, float d,
                        MethodResult& result, const AIIntervalTimer& timer, int32_t flags);
bool EvaluateDeadBody(const CamouflageSettings& settings, const DisguiseJudge& judge, float x1, float lo1, float hi1,
                      float x2, float lo2, float hi2, MethodResult& result, const AIIntervalTimer& timer);
// The elapsed time of a reaction timer (value, reversed or forward).
float ReactionElapsed(const AIIntervalTimer& timer);

class CamouflageAnalyzer final : public AIComponent {
public:
    explicit CamouflageAnalyzer(AIManager* manager);
    ~CamouflageAnalyzer() override;

    int32_t GetSize() const override { return static_cast<int32_t>(sizeof(*this)); }
    void Update() override;
    void UpdatePerception() override { CollectPotentialActors(); }
    // A brain leaves: its state leaves the list.
    void ForgetActor(void* object) override;
    // Room for every brain among the potential watchers.
    void MakeRoom(const AIRoomFigures& figures) override;
    bool Serialize(ArchiveStream& stream) override;

    void CollectPotentialActors();
    void UpdateStupiedActionCoeff();
    // The level-wide total; icon and colour copied out when asked.
    float GetGlobalState(int32_t* icon, uint32_t* colour) const;
    // -1 for a method outside 1 to 28.
    int32_t GetClientMessageId(int32_t method) const;
    const char* GetMethodDescription(int32_t method) const;
    void SetCustomNearOfficerRadius(float critic, float potential)
    {
        m_fCustomCritic = critic;
        m_fCustomPotential = potential;
    }
    bool GetCustomNearOfficerRadius(float* critic, float* potential) const;
    void GetNearOfficerRadii(AIActor* brain, float* critic, float* potential) const;
    // Method numbers outside 1 to 28 change nothing. A duration of exactly
    // -1 holds the method off until EnableMethod.
    void DisableMethod(int32_t method, float duration);
    void EnableMethod(int32_t method);
    bool IsMethodDisabled(int32_t method) const
    {
        return method >= 0 && method < DECAMOUFLAGE_SLOTS && (m_dwDisabledMethods & (1u << method)) != 0;
    }
    int32_t GetActiveMethod(AIActor* brain, float* time) const;
    bool IsDecamouflagedBy(AIActor* brain, float* threat, bool* stop) const;
    float GetDangerRadius(AIActor* brain) const;
    // Which methods would give the player away now, with their message ids;
    // false with none.
    bool GetMessageMethods(uint32_t* mask);
    // The client messages of those methods as a set of bit numbers 0 to 31
    // (a message id outside 0 to 31 names none).
    uint32_t GetMessageSet();
    void ListPossibleMethods(DebugOverlay& overlay);
    void DebugPrint(DebugOverlay& overlay);

    // The player's actor for a run without a level; null: the level's.
    void SetPlayerSource(DisguisePlayerSource* source) { m_pSource = source ? source : &m_LevelSource; }

    uint32_t GetApplicableMethods() const { return m_dwApplicable; }
    uint32_t GetDisabledMethods() const { return m_dwDisabledMethods; }
    int32_t GetPotentialCount() const { return m_aPotential.Count(); }
    ActorCamouflage* GetPotential(int32_t i) const { return static_cast<ActorCamouflage*>(m_aPotential[i]); }
    float GetStupiedActionCoeff() const { return m_fStupiedActionCoeff; }
    const DisguisePlayer& GetPlayerFacts() const { return m_Player; }
    uint32_t GetNationMask() const { return m_dwNationMask; }

    // The player conditions of every method (bit m; bit 0 always set),
    // before the disabled methods are cleared.
    uint32_t PlayerConditions();
    // The NPC rule of method m for one judge.
    void ApplyRule(int32_t m, DisguiseJudge& judge);

private:
    void JudgeActor(ActorCamouflage& state);
    void GlobalTotal();
    void FallbackIcon();
    void UpdateNationMask();
    bool ReadJudge(ActorCamouflage& state, DisguiseJudge& judge) const;
    bool SameFloor(AIActor* brain) const;
    const CamouflageSettings& Settings() const;
    AIPlayer* Player() const;
    AIPlayerModel* Model() const;
    bool ConditionHolds(int32_t m) const;
    bool ClosedVehicleBlocks(int32_t m) const;
    bool Matters(const BaseEntity* object, uint32_t mask) const;
    float ZoneFactor(const DisguiseJudge& judge, bool* stop) const;

    AIManager* m_pManager;
    uint32_t m_dwApplicable = 0;
    PtrArray m_aPotential{32};
    float m_afReservedLevels[DECAMOUFLAGE_SLOTS] = {};
    float m_fGlobalTotal = 0.0f;
    int32_t m_iGlobalIcon = 0;
    uint32_t m_dwGlobalColour = CAMOUFLAGE_RED;
    int32_t m_iUpdateStamp = 0;
    uint32_t m_dwDisabledMethods = 0;
    AITimer m_aDisableTimers[DECAMOUFLAGE_SLOTS];
    float m_afDisableDurations[DECAMOUFLAGE_SLOTS] = {};
    float m_fCustomCritic = 0.0f;
    float m_fCustomPotential = 0.0f;
    float m_fStupiedActionCoeff = 0.0f;
    uint32_t m_dwNationMask = 0;
    LevelDisguisePlayerSource m_LevelSource;
    DisguisePlayerSource* m_pSource;
    DisguisePlayer m_Player;
    bool m_bHasPlayer = false;
    char m_szText[1024] = {};
};

}  // namespace Vask
