#pragma once
// The AI of one level: its components, the brains of its characters and the
// level-wide AI state, ticked once per frame while the level has a player.
#include "AI/AIComponent.h"
#include "AI/ActorProperties.h"
#include "AI/AITimer.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "Game/AIManagerBase.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class AIActor;
class AILevelHost;
class AIPlayerModel;
class NavigateService;
class StreamReader;
class WaypointNetwork;

// Manager flags; the quoted names are the "AI" table's switches.
constexpr uint32_t AI_FLAG_GLOBAL_ALERT = 0x1;
constexpr uint32_t AI_FLAG_ALERTS_OFF = 0x2;              // "alert" off
constexpr uint32_t AI_FLAG_COMBAT_SOUNDS_SUPPRESSED = 0x20;
constexpr uint32_t AI_FLAG_NPC_FIRE_OFF = 0x2000;         // "npc_fire" off
constexpr uint32_t AI_FLAG_SUBORDINATE = 0x200;           // "subordinate" on
constexpr uint32_t AI_FLAG_JUST_LOADED = 0x800000;        // the first tick after a load has not run

// Debug flags of the AI as a whole (console and cheats).
constexpr uint32_t AI_DEBUG_DISABLE_AI = 0x4;

constexpr int32_t AI_ALERT_GROUPS = 255;
constexpr int32_t AI_MOST_ACTIVE_BRAINS = 55;
constexpr int32_t AI_TASK_TYPES = 23;
constexpr int32_t AI_TASK_LIMIT_SLOTS = 32;
constexpr int32_t AI_EVENT_TIMERS = 5;
constexpr int32_t AI_STATISTICS = 16;

// The level-wide AI state.
struct AILevelInfo {
    AITimer moodHoldTimer;
    int32_t frameMood = 0;
    AITimer eventTimers[AI_EVENT_TIMERS];
    AITimer groupAlertTimers[AI_ALERT_GROUPS];
    float groupAlertDurations[AI_ALERT_GROUPS] = {};
    AITimer alertCheckTimer;
    AITimer soundSuppressionTimer;
    AITimer anchorCheckTimer;
    AITimer alertCallTimer;
    int32_t alertCallGroup = -1;
    float previousAITime = 0.0f;
    float suppressionDuration = -1.0f;
    int32_t statistics[AI_STATISTICS] = {};
};

// A named path of the level file's "PATH" chunk: its points and whether it
// closes on itself.
struct AIStaticPath {
    String name;
    GrowArray<Vec3> points{8};
    bool looped = false;
};

class AIManager : public AIManagerBase {
public:
    // The factory makes components 1 to 14 and the tactical service; null
    // takes the standard one. The manager owns it and what it makes.
    explicit AIManager(AILevelHost* owner, AIComponentFactory* factory = nullptr);
    ~AIManager() override;
    AIManager(const AIManager&) = delete;
    AIManager& operator=(const AIManager&) = delete;

    // Reads the AI configuration of the level (the actor property templates
    // of the "Logic" block, the "anchors" and "animations" blocks); false
    // without the file or its "Logic" block.
    bool Initialize(const char* configPath = "scripts\\ai.vaskvs") override;
    bool Shutdown() override;
    // The level's zones file: its root goes to the zone manager.
    bool LoadZones(const char* path) override;
    // The level file's named paths: int32 point count (0 refuses the chunk),
    // the points, int32 path count, then per path char[32] name, int32 first
    // point, int32 point count and uint8 looped. A path whose points lie
    // outside the chunk's points refuses the chunk. Progress 0.2 after the
    // read, 0.5 once the paths are kept.
    bool LoadPaths(IFileStream* stream, LevelFileListener* progress) override;
    int32_t GetStaticPathCount() const { return static_cast<int32_t>(m_aStaticPaths.size()); }
    const AIStaticPath& GetStaticPath(int32_t i) const { return *m_aStaticPaths[static_cast<size_t>(i)]; }
    const AIStaticPath* FindStaticPath(const char* name) const;
    // The level file's waypoint chunk; false when it is damaged.
    bool LoadWaypoints(IFileStream* stream, uint32_t size) override;
    bool LoadWaypoints(StreamReader& stream);
    WaypointNetwork* GetWaypointNetwork() const { return m_pWaypoints; }
    NavigateService* GetNavigateService() const { return m_pNavigation; }
    // The actor property templates, in file order.
    const ActorPropertiesList& GetActorPropertiesList() const { return m_ActorProperties; }
    // One tick: dt is the frame's game-time step.
    void Update(float dt) override;

    // The brains: the manager owns them; lists are kept sorted by address.
    void AddBrain(AIActor* brain);
    // Tells every component and every other brain that the brain's object
    // leaves, then deletes the brain.
    void RemoveBrain(AIActor* brain, void* object);
    // An object leaves the level: every table component forgets it in id
    // order, then every brain.
    void ForgetObject(void* object, uint32_t code);
    int32_t GetBrainCount() const { return m_aBrains.Count(); }
    AIActor* GetBrain(int32_t i) const { return static_cast<AIActor*>(m_aBrains[i]); }
    int32_t GetActiveCount() const { return m_aActiveBrains.Count(); }
    AIActor* GetActiveBrain(int32_t i) const { return static_cast<AIActor*>(m_aActiveBrains[i]); }
    bool IsActive(const AIActor* brain) const;

    // Chooses the brains that think this tick and puts the others to sleep.
    void SelectActiveActors();

    AIComponent* GetComponent(int32_t id) const
    {
        return id >= 0 && id < AI_COMPONENT_TABLE ? m_apComponents[id] : nullptr;
    }
    template <typename T>
    T* GetComponentAs(int32_t id) const
    {
        return static_cast<T*>(GetComponent(id));
    }

    void SetPlayerModel(AIPlayerModel* player) { m_pPlayerModel = player; }
    AIPlayerModel* GetPlayerModel() const { return m_pPlayerModel; }
    AILevelHost* GetOwner() const { return m_pOwner; }
    AILevelInfo& GetLevelInfo() { return m_LevelInfo; }

    uint32_t GetFlags() const { return m_dwFlags; }
    void SetFlags(uint32_t bits, bool on);
    // The group's local alert and whether a brain of it calls one this tick;
    // groups outside 0 to 254 have neither.
    bool IsLocalAlert(int32_t group) const { return IsGroup(group) && m_abLocalAlert[group] != 0; }
    void SetLocalAlert(int32_t group, bool on, float duration);
    bool IsGroupCallingAlert(int32_t group) const { return IsGroup(group) && m_abAlertCall[group] != 0; }
    AITimer* GetGroupAlertTimer(int32_t group) { return IsGroup(group) ? &m_LevelInfo.groupAlertTimers[group] : nullptr; }
    int32_t GetGlobalInfo() const { return m_iGlobalInfo; }
    int32_t GetMood() const { return m_iMood; }
    uint32_t GetTaskLimit(int32_t type) const { return type >= 0 && type < AI_TASK_LIMIT_SLOTS ? m_auTaskLimits[type] : 0; }
    float GetDangerBodyCoefficient() const { return m_fDangerBodyCoefficient; }
    void AddDangerBody() { m_fDangerBodyCoefficient += 1.0f; }
    // Suppresses combat sounds for the seconds given (-1: until switched on).
    void SuppressCombatSounds(float duration);
    void AddStatistic(int32_t counter, int32_t amount);
    // The level-wide stamp the fight tasks pace their combat actions by.
    AITimer& GetCombatActionTimer() { return m_CombatActionTimer; }

    // Bytes of the saved state of the components and the brains.
    int32_t GetMemorySize() const;

    // The base answers of the queries that the follow tasks refine.
    int32_t GetFollowState(AIActor* brain, int32_t taskType) const;

    static void SetDebugFlag(uint32_t flag, bool on);
    static uint32_t GetDebugFlags();
    // Live managers in the process.
    static int32_t GetLiveCount();

private:
    static bool IsGroup(int32_t group) { return group >= 0 && group < AI_ALERT_GROUPS; }
    void UpdateAlertCalls();
    void ExpireLocalAlerts();
    void CheckAlertCall();
    void UpdateMoodHold();

    AILevelHost* m_pOwner;
    AIComponentFactory* m_pFactory = nullptr;
    WaypointNetwork* m_pWaypoints = nullptr;
    NavigateService* m_pNavigation = nullptr;
    AIComponent* m_apComponents[AI_COMPONENT_TABLE] = {};
    AIPlayerModel* m_pPlayerModel = nullptr;
    PtrArray m_aBrains{32};
    PtrArray m_aActiveBrains{32};
    // The activity selection's work lists, kept between ticks.
    PtrArray m_aNear{32};
    PtrArray m_aFar{32};
    PtrArray m_aRest{32};
    PtrArray m_aNewActive{32};
    GrowArray<int32_t> m_aOrder{32};
    GrowArray<float> m_aKeys{32};

    AILevelInfo m_LevelInfo;
    uint32_t m_dwFlags = 0;
    int32_t m_iGlobalInfo = 0;
    int32_t m_iMood = 0;
    uint8_t m_abLocalAlert[AI_ALERT_GROUPS] = {};
    uint8_t m_abAlertCall[AI_ALERT_GROUPS] = {};
    float m_fDangerBodyCoefficient = 0.0f;
    uint32_t m_auTaskLimits[AI_TASK_LIMIT_SLOTS] = {};
    AITimer m_CombatActionTimer;
    std::vector<std::unique_ptr<AIStaticPath>> m_aStaticPaths;
    ActorPropertiesList m_ActorProperties;
};

// The manager of a level, as the level makes and drops it.
AIManager* CreateAIManager(AILevelHost* level);
void DestroyAIManager(AIManager* manager);

}  // namespace Vask
