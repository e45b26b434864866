#pragma once
// The AI of one level: its components, the brains of its characters and the
// level-wide AI state, ticked once per frame while the level has a player.
#include "AI/framework/AIComponent.h"
#include "AI/framework/AIDoorways.h"
#include "AI/framework/AINoiseBoard.h"
#include "AI/framework/AIRandomSamples.h"
#include "AI/framework/AIRiskGauge.h"
#include "AI/framework/AIStaticPaths.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/AITimer.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/ServiceSlot.h"
#include "Core/String.h"
#include "Core/VScript.h"
#include "Game/entity/AIManagerBase.h"
#include "World/WorldQuery.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class AIActor;
class Archive;
class AILevelHost;
class AIManager;
class AIPlayer;
class AIPlayerModel;
class DebugOverlay;
class AnchorManager;
class CombatActorCharacter;
class NPCBrain;
class NPCCharacter;
class BaseEntity;
class NavigateService;
class Node;
class SenseMachine;
class SoundSystem;
class StreamReader;
class VisArea;
class WaypointNetwork;
struct Waypoint;
struct BoundingBox;
struct GrassVisionLayer;

// Manager flags; the quoted names are the "AI" table's switches.
constexpr uint32_t AI_FLAG_GLOBAL_ALERT = 0x1;
constexpr uint32_t AI_FLAG_ALERTS_OFF = 0x2;              // "alert" off
constexpr uint32_t AI_FLAG_GRENADES_OFF = 0x10;            // "grenades" off
constexpr uint32_t AI_FLAG_COMBAT_SOUNDS_SUPPRESSED = 0x20;
constexpr uint32_t AI_FLAG_NOTIFY_VISITED_BODY = 0x100;   // "notify_visited_body" on
constexpr uint32_t AI_FLAG_NPC_FIRE_OFF = 0x2000;         // "npc_fire" off
constexpr uint32_t AI_FLAG_SUBORDINATE = 0x200;           // "subordinate" on
constexpr uint32_t AI_FLAG_NO_ACCIDENT_BODY_SYNC = 0x10000; // "synchronize_accident_body_attention" off
constexpr uint32_t AI_FLAG_JUST_LOADED = 0x800000;        // the first tick after a load has not run

// Debug flags of the AI as a whole (console and cheats).
constexpr int32_t AI_DEBUG_PAGE_NPC = 1;
constexpr int32_t AI_DEBUG_PAGE_MANAGER = 2;

constexpr uint32_t AI_DEBUG_INVISIBLE = 0x1;
constexpr uint32_t AI_DEBUG_CAMOUFLAGE = 0x2;
constexpr uint32_t AI_DEBUG_DISABLE_AI = 0x4;
constexpr uint32_t AI_DEBUG_SILENCE = 0x8;

constexpr int32_t AI_ALERT_GROUPS = 255;
constexpr int32_t AI_MOST_ACTIVE_BRAINS = 55;
constexpr int32_t AI_TASK_TYPES = 23;
constexpr int32_t AI_TASK_LIMIT_SLOTS = 32;
constexpr int32_t AI_EVENT_TIMERS = 5;
constexpr int32_t AI_STATISTICS = 16;
constexpr int32_t AI_TYPED_SOUND_TIMERS = 15;

// Statistics counters of the level's AI.
enum AIStatistic : int32_t {
    AI_STAT_ALERTS = 0,
    AI_STAT_INVESTIGATED_BODIES = 1,
    AI_STAT_DECAMOUFLAGE = 2,
    AI_STAT_DETECT_SABOTEUR = 3,
    AI_STAT_SEND_PLAYER_FORM = 4,
    AI_STAT_CHANGE_FORM = 5,
};

// Search flags of AIManager::FindObjectsNear.
constexpr uint32_t AI_FIND_SKIP_DISABLED = 0x1;
constexpr uint32_t AI_FIND_SOLDIERS_ONLY = 0x2;  // actor kinds 2 and 3: officers and majors
constexpr uint32_t AI_FIND_SKIP_ASLEEP = 0x4;
constexpr uint32_t AI_FIND_THROUGH_PORTALS = 0x8;
constexpr uint32_t AI_FIND_PROPERTY_MASK_4 = 0x10;

// Search flags of AIManager::CollectBrains.
constexpr uint32_t AI_COLLECT_SKIP_DISABLED = 0x1;
constexpr uint32_t AI_COLLECT_SKIP_ASLEEP = 0x2;
constexpr uint32_t AI_COLLECT_FORM = 0x4;

// Flags of a scheduled kill.
constexpr uint32_t AI_KILL_DIRECTION = 0x1;
constexpr uint32_t AI_KILL_POSITION = 0x2;
constexpr uint32_t AI_KILL_STUN = 0x4;

// Two brains that met (event 3) and since when.
struct MetPair {
    AIActor* a = nullptr;
    AIActor* b = nullptr;
    AITimer since;
};

// A hit the manager delivers later (a head shot, a stun).
struct ScheduledKill {
    uint32_t flags = 0;
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 direction{0.0f, 0.0f, 0.0f};
    float damage = 0.0f;
    AIActor* brain = nullptr;
    AITimer timer;
    float delay = 0.0f;
};

struct DestinationClaim {
    AIActor* brain = nullptr;
    Vec3 point{0.0f, 0.0f, 0.0f};
};

// An object the AI knows as an item, with its kind code.
struct AIKnownItem {
    void* object = nullptr;
    int32_t kind = 0;
};

// One step of a search through the rooms' portals: the step's length comes
// off what is left, a closed portal scales the rest by damp; false (nothing
// left) ends the search at that portal.
bool SpendPortalStep(const Vec3& point, const Vec3& portalPoint, bool closed, float damp, float* remaining);

// Options of AIManager::TraceRayRooms.
constexpr uint32_t AI_RAY_ACTORS = 0x1;
constexpr uint32_t AI_RAY_LEVEL_ONLY = 0x2;

// The nearest hit of a ray: where, and the game entity hit (null for the
// level's geometry).
struct AIRayHit {
    Vec3 point{0.0f, 0.0f, 0.0f};
    BaseEntity* entity = nullptr;
};

// Makes the brain of an actor the level adds (the NPC brain when it is
// built); null when the actor cannot have one. The default makes none.
class AIBrainMaker {
public:
    virtual ~AIBrainMaker() = default;
    // A new brain for the actor, initialised with the manager and the
    // actor's property argument; null when that fails.
    virtual AIActor* CreateBrain(AIManager* /*manager*/, BaseEntity* /*actor*/, const void* /*properties*/)
    {
        return nullptr;
    }
};

inline constinit ServiceSlot<AIBrainMaker> g_AIBrainMaker;

// The level-wide AI state.
struct AILevelInfo {
    std::vector<AIKnownItem> items;
    std::vector<BaseEntity*> bodies;
    std::vector<MetPair> metPairs;
    std::vector<ScheduledKill> killQueue;
    std::vector<BaseEntity*> fireQueue;
    AITimer moodHoldTimer;
    int32_t frameMood = 0;
    AITimer eventTimers[AI_EVENT_TIMERS];
    AITimer groupAlertTimers[AI_ALERT_GROUPS];
    float groupAlertDurations[AI_ALERT_GROUPS] = {};
    AITimer alertReportTimer;
    AITimer bodyReportTimer;
    AITimer thirdReportTimer;
    AITimer alertCheckTimer;
    AITimer soundSuppressionTimer;
    AITimer typedSoundTimers[AI_TYPED_SOUND_TIMERS];
    AITimer anchorCheckTimer;
    AITimer alertCallTimer;
    int32_t alertCallGroup = -1;
    // The last casual pause of a fighting NPC in the level.
    AITimer casualPauseTimer;
    float previousAITime = 0.0f;
    float suppressionDuration = -1.0f;
    float riskLevelState = 0.0f;
    float spareFloat = 0.0f;
    int32_t statistics[AI_STATISTICS] = {};
    std::vector<BaseEntity*> visitedBodies;  // sorted by address
    std::vector<void*> closedDoors;          // sorted by address
    std::unique_ptr<VScript> jobsFile;
    String jobsFileName;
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
    // The level file's named paths (AIStaticPaths.h), kept and handed to
    // the navigation.
    bool LoadPaths(IFileStream* stream, LevelFileListener* progress) override;
    const AIStaticPaths& StaticPaths() const { return m_StaticPaths; }
    // The level file's waypoint chunk; false when it is damaged.
    bool LoadWaypoints(IFileStream* stream, uint32_t size) override;
    bool LoadWaypoints(StreamReader& stream);
    WaypointNetwork* GetWaypointNetwork() const { return m_pWaypoints.get(); }
    NavigateService* GetNavigateService() const { return m_pNavigation.get(); }
    // The ground as the anchors and the conferences test it, by the
    // navigation's test flags (NavigationFlags.h). Without a navigation
    // service a point and a way pass and no point is reachable.
    bool HasNavigation() const { return m_pNavigation != nullptr; }
    bool TestGroundPoint(const Vec3& point, int32_t flags) const;
    bool TestGroundWay(const Vec3& from, const Vec3& to, int32_t flags) const;
    bool FindReachablePoint(Vec3* out, const Vec3& wanted) const;
    // The position of the waypoint with the guid; null for none.
    const Vec3* FindWaypointPosition(int32_t guid) const;
    SenseMachine* GetSenseMachine() const { return m_pSenseMachine.get(); }
    // The level's grass vision layer ("LVGS", a byte of layers, each a box,
    // width, height and its cells); false for a missing or damaged file.
    bool LoadGrassVision(const char* path) override;
    // The layers the vision analyzer holds (none without one).
    const std::vector<GrassVisionLayer>& GetGrassLayers() const;
    // The room (vis area) of the level's world at the point; NoVisArea()
    // outside every room or without a world.
    VisArea* GetVisAreaAt(const Vec3& point) const;
    // The id of the room (the world's vis area) that holds the point; -1
    // outdoors or without a world.
    int32_t GetRoomIdAt(const Vec3& point) const;

    // ---- actors, the player and jobs ---------------------------------------
    // Makes the actor's brain (through g_AIBrainMaker), asleep until the
    // next activity selection chooses it.
    bool AddActor(BaseEntity* actor, const void* properties) override;
    void InitPlayer() override;
    bool AssignJob(BaseEntity* actor, const char* jobName, CustomParams* params) override;
    // The job of that id for the actor in the level's "jobs.vaskvs".
    bool LoadJobs(BaseEntity* actor, const char* jobId) override;

    // ---- noise and game events ---------------------------------------------
    void AddSound(const Vec3& position, float radius, int32_t type) override;
    void AddTypedSound(const Vec3& position, float radius, int32_t type, const TypedNoiseOptions* options) override;
    // The noises posted, until the sense machine delivers them.
    AINoiseBoard& Noise() { return m_Noise; }
    int32_t HandleEvent(int32_t type, intptr_t actor, intptr_t param) override;
    void OnClothesChangeBegin() override;
    void OnClothesChangeEnd() override;
    // A meeting of two NPCs: the second may step aside for the first.
    void OnActorsTouched(BaseEntity* first, BaseEntity* other) override;
    void OnCloseCombatBlow(BaseEntity* striker, bool landed, BaseEntity* struck) override;
    void OnObjectKnown(BaseEntity* object, int32_t kind) override;
    void OnObjectGone(BaseEntity* object, int32_t kind) override;
    void OnActorHit(BaseEntity* actor, const Vec3& direction, uint32_t bodyPart) override;
    void OnActorDown(BaseEntity* actor, int32_t kind) override;
    void BeginStimulus(const AISoundEvent& stimulus) override;
    void EndStimulus(int32_t kind) override;
    void OnPlayerDown() override;
    // Every active NPC near the bullet's point, or near its line from the
    // player, hears it.
    void OnBulletImpact(const Vec3& point) override;
    void OnObjectMoved(BaseEntity* object) override;
    void OnVehicleEntered(BaseEntity* vehicle) override;
    void OnVehicleLeft(BaseEntity* vehicle) override;
    void OnVehicleHitActor(BaseEntity* vehicle, BaseEntity* actor) override;
    void RegisterWearForm(const char* formName, int32_t formId) override;
    void OnDoorMoved(BaseEntity* door) override;
    void OnStruckByItem(BaseEntity* actor, BaseEntity* item) override;
    void OnStruckByWeapon(BaseEntity* actor, BaseEntity* weapon) override;

    // ---- alerts and notifications ------------------------------------------
    // Fires the level's "OnAlert" for the group unless its alert is on or
    // alerts are off.
    void CallAlert(int32_t group, int32_t value);
    void DisableAlert(bool disable);
    bool IsLocalAlertExpired(int32_t group) const;
    bool IsGlobalAlert() const { return (m_dwFlags & AI_FLAG_GLOBAL_ALERT) != 0; }
    void NotifyStopMove(AIActor* brain);
    void NotifySeePlayer(BaseEntity* actor);
    void NotifyLevel(BaseEntity* actor, intptr_t value);
    void NotifyFollowWait(BaseEntity* actor);
    void NotifySeeCustomObject(void* entity, intptr_t identifier);
    // The level script's "OnNotifyVisitedBody" (the NPC, the body, whether
    // it is an accident's) while "notify_visited_body" is on.
    void NotifyVisitedBody(AIActor* brain, BaseEntity* body, bool accident);
    void AddVisitedBody(BaseEntity* body, bool accident);
    bool IsBodyVisited(BaseEntity* body) const;
    void RegisterClosedDoor(void* door, bool closed);
    bool IsDoorClosed(void* door) const;
    // Counters 1 to 6 of the level's statistics record: alerts, investigated
    // bodies, send player form, detect saboteur, decamouflage, change form.
    void GetStatistics(int32_t* out) const;

    // ---- anchors -----------------------------------------------------------
    void RegisterAnchorAction(BaseEntity* anchorPoint) override;
    void RemoveActor(BaseEntity* anchorPoint) override;
    bool ValidateAnchors() override;
    AnchorManager* GetAnchorManager() const;
    SoundSystem* GetSoundSystem() const;

    // ---- world queries and helper lists ----------------------------------
    // A ray between the points; option bit 0 takes actors in. mask, when
    // given, replaces the category mask; point, when given, gets where the
    // ray is stopped.
    bool TraceRay(const Vec3& from, const Vec3& to, uint32_t options, const int32_t* mask = nullptr,
                  Vec3* point = nullptr) const;
    // Whether something blocks the way between the points (AI_RAY_*
    // options). With a target room (not -1) the way must enter it through
    // its openings, starting in the first room when one is given. hit, when
    // given, gets the blocking point and the entity there (null for the
    // level).
    bool TraceRayRooms(const Vec3& from, const Vec3& to, uint32_t options, int32_t fromRoom, int32_t toRoom,
                       AIRayHit* hit) const;
    bool IsPointInRoom(int32_t room, const Vec3& point) const;
    // Whether the player's room (its id) holds a dead NPC whose body warns
    // whoever comes in; and the same for the player's room when it holds
    // the point.
    bool IsPlayerRoomWatched(int32_t room) const;
    bool IsPlayerRoomGuarded(const Vec3& point) const;
    // The world position of an entity's node and its room (-1 outdoors);
    // false for an entity outside any world.
    bool GetEntityPlace(const BaseEntity* entity, Vec3& position, int32_t& room) const;
    int32_t QueryObjectIdsInBox(const BoundingBox& box, void** out, int32_t max, int32_t mask) const;
    // The world's own box search (nodes of the mask, plain nodes too when
    // asked), its ray test from one room towards another (the areas may be
    // null; point, when given, gets the hit), a room's box, and the index of
    // an animation of a brain's actor (-1 none).
    int32_t QueryObjectsInBox(const BoundingBox& box, Node** out, int32_t max, int32_t mask, Node* ignore,
                              bool plainNodes) const;
    bool TraceRayEx(const Vec3& from, const Vec3& to, uint32_t options, VisArea* start, VisArea* target,
                    Vec3* point) const;
    bool GetRoomBounds(int32_t room, BoundingBox& out) const;
    static int32_t FindActorAnimation(const AIActor* brain, const char* name);
    // The brains around a point (AI_FIND_* flags); with
    // AI_FIND_THROUGH_PORTALS the search follows the rooms' portals through
    // pass. distances, when given, gets each brain's distance.
    int32_t FindObjectsNear(const Vec3& center, float radius, float height, AIActor** out, int32_t max,
                            uint32_t flags, Node* excluded, PortalPassFunc pass, float* distances) const;
    // How far a sound travels between the points through the rooms.
    float GetSoundDistance(const Vec3& from, const Vec3& to, float maxDistance, PortalPassFunc pass) const;
    void ClaimDestination(AIActor* brain, const Vec3& point);
    // Every brain that thinks and guards a room asks the level's script
    // again whether it is to stop whoever comes by.
    void CheckNeedStop();
    int32_t GetClaimCount() const { return static_cast<int32_t>(m_aClaims.size()); }
    void ScheduleKill(AIActor* brain, float damage, const Vec3* position, const Vec3* direction, float delay,
                      uint32_t flags);
    void QueueFire(BaseEntity* actor);
    // The NPC body's trigger: the character starts firing when the frame's
    // AI work ends.
    void RequestFire(NPCCharacter* character);
    // The player as the NPC bodies aim and look at it: the character set
    // here, else the level's player when it is a combat actor; null for
    // none.
    void SetPlayerCharacter(NPCCharacter* character) { m_pPlayerCharacter = character; }
    NPCCharacter* GetPlayerCharacter() const;
    int32_t CollectBrains(AIActor** out, int32_t max, uint32_t flags, int32_t team, int32_t group, uint32_t mask,
                          uint32_t uniqueId, int32_t form) const;
    // The named test function; only "minefield" exists, others give 0.
    float CalculateFunction(const char* name, const Vec3& point) const;

    // The actor property templates, in file order.
    const ActorPropertiesList& GetActorPropertiesList() const { return m_ActorProperties; }
    // A template's place in the list (-1 for one not in it), and the
    // template at a place (null outside the list): how saves name them.
    int32_t IndexOfActorProperties(const AIActorProperties* properties) const
    {
        for (int32_t i = 0; i < m_ActorProperties.Count(); ++i)
            if (m_ActorProperties.Get(i) == properties)
                return i;
        return -1;
    }
    const AIActorProperties* GetActorPropertiesAt(int32_t index) const { return m_ActorProperties.Get(index); }
    // One tick: dt is the frame's game-time step.
    void Update(float dt) override;

    // Room in the lists of the AI's parts and brains for what the level can
    // put in them (its NPCs, waypoints and zones), made in the level's first
    // tick and again after a load; a brain that comes later gets its own.
    void MakeRoom();
    AIRoomFigures GetRoomFigures() const;
    // The brains: the manager owns them; its lists keep them in the order they were made.
    void AddBrain(AIActor* brain);
    // Tells every component and every other brain that the brain's object
    // leaves, then deletes the brain.
    void RemoveBrain(AIActor* brain, void* object);
    // The brain of a game entity (an actor with one); null otherwise.
    static AIActor* BrainOf(BaseEntity* entity);
    static AIActor* BrainOf(intptr_t entity);
    // An object leaves the level: every table component forgets it in id
    // order, then every brain.
    void ForgetObject(void* object, uint32_t code);
    int32_t GetMapCharacters(const Vec3& centre, float radius, float height, AIMapCharacter* out,
                             int32_t capacity) const override;
    int32_t GetBrainCount() const { return m_aBrains.Count(); }
    AIActor* GetBrain(int32_t i) const { return static_cast<AIActor*>(m_aBrains[i]); }
    int32_t GetActiveCount() const { return m_aActiveBrains.Count(); }
    AIActor* GetActiveBrain(int32_t i) const { return static_cast<AIActor*>(m_aActiveBrains[i]); }
    bool IsActive(const AIActor* brain) const;

    // Chooses the brains that think this tick and puts the others to sleep.
    void SelectActiveActors();

    AIComponent* GetComponent(int32_t id) const
    {
        return id >= 0 && id < AI_COMPONENT_TABLE ? m_apComponents[id].get() : nullptr;
    }
    template <typename T>
    T* GetComponentAs(int32_t id) const
    {
        return static_cast<T*>(GetComponent(id));
    }

    void SetPlayerModel(AIPlayerModel* player) { m_pPlayerModel = player; }
    AIPlayerModel* GetPlayerModel() const { return m_pPlayerModel; }
    // The manager's own model of the player (the one InitPlayer binds when
    // no other is set).
    AIPlayer* GetAIPlayer() const { return m_pAIPlayer.get(); }
    AILevelHost* GetOwner() const { return m_pOwner; }
    // The first of the game's services that the level's AI works with and
    // that nobody installed, by name: "level" (the game's level behind the
    // host), "door query", "navigation world", "brain maker"; null when
    // every one is there.
    const char* GetUnsetService() const;
    // The manager's state as lines of the debug overlay (group "Manager
    // information:").
    void DebugDump(DebugOverlay& overlay) const;
    // The pages of the console's "d_ai": AI_DEBUG_PAGE_NPC, the debug page
    // of the NPC nearest the player (its brain's lines, then its top
    // task's); AI_DEBUG_PAGE_MANAGER, the manager's state. Other numbers
    // draw nothing.
    void DrawDebugPage(DebugOverlay& overlay, int32_t page) const override;
    // The NPC the NPC page shows: the one nearest the player, or the first
    // without a player; null without NPCs.
    const NPCBrain* GetDebugPageBrain() const;
    // The debug action of the "brenk" switch: the actor under the player's
    // aim (through glass and what shots pass) takes a deadly hit; with none
    // there, a loose physics brush met by the aim is pushed.
    void KillActorUnderAim();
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
    void SuppressCombatSounds(bool on, const float* duration);
    void AddStatistic(int32_t counter, int32_t amount);
    // The level-wide stamp the fight tasks pace their combat actions by.
    AITimer& GetCombatActionTimer() { return m_CombatActionTimer; }
    // The limit of running tasks of a type 0 to 22; other types are ignored.
    void SetTaskLimit(int32_t type, uint32_t limit);

    // ---- saves ------------------------------------------------------------
    // The whole AI of the level as one archive; refused between a load and
    // the first tick after it.
    bool Save(StreamWriter* writer) override;
    // Into a manager whose level has just made the brains of the save's
    // actors and bound the player; the first tick afterwards rebases the
    // timers. False when the archive failed (the level drops the manager).
    bool Load(StreamReader* reader) override;
    void ClearLoadedTimers() override;
    // AI time = the level's game time, AI step 0, then every loaded timer
    // takes the new clock.
    void RebaseLoadedTimers() override;
    // Every component's OnLoaded, in id order.
    void NotifyLoaded() override;

    // ---- the level scripts' "AI" table ---------------------------------------
    // Puts the manager's functions and constants into the table "AI" and the
    // global helpers beside it; the functions reach the manager through
    // their upvalue. Unregistering clears the functions' names.
    void RegisterScriptAPI();
    void UnregisterScriptAPI();
    // AI.RandomSample's slots.
    AIRandomSamples& Samples() { return m_Samples; }
    // The anchor points the level's script marked.
    void MarkAnchorPoint(BaseEntity* point, bool on);
    bool IsAnchorPointMarked(const BaseEntity* point) const;
    const std::vector<BaseEntity*>& GetMarkedAnchorPoints() const { return m_aMarkedAnchors; }

    // Bytes of the saved state of the components and the brains.
    int32_t GetMemorySize() const;

    // The base answers of the queries that the follow tasks refine.
    int32_t GetFollowState(AIActor* brain, int32_t taskType) const;
    // Whether the NPC may take up following the player: the level lets
    // subordinates follow, the NPC is one (its "AI_Subordinate"), the
    // player's form orders subordinates, the NPC is no officer (its actor's
    // kind 2), is awake and not sleeping, its top task is none of the alarm,
    // fight, script and follow tasks (a follow-actor task only when it
    // follows the player already), and no other active NPC already follows
    // the player unpaused.
    bool CanFollowPlayer(const AIActor* brain) const;

    static void SetDebugFlag(uint32_t flag, bool on);
    static uint32_t GetDebugFlags();
    // Live managers in the process.
    static int32_t GetLiveCount();

private:
    // The save's record, one list of fields for the save and the load.
    bool Serialize(ArchiveStream& stream);
    bool SerializeBase(ArchiveStream& stream);
    void SerializeState(Archive& a, ArchiveStream& stream, uint32_t& flags);
    bool SerializeComponents(Archive& a, ArchiveStream& stream);
    bool SerializeBrains(Archive& a);
    static bool IsGroup(int32_t group) { return group >= 0 && group < AI_ALERT_GROUPS; }
    void UpdateAlertCalls();
    void ExpireLocalAlerts();
    void CheckAlertCall();
    void UpdateMoodHold();
    void UpdateRisk();
    void UpdatePatrolAnchors();
    void RunKillQueue();
    void MoveClaimedActors();
    // NPCs that fell through the world back on a usable waypoint under them.
    void RescueFallenActors();
    void StartQueuedFire();
    bool IsCombatSoundDropped(int32_t type) const;
    void PutBrainDown(AIActor* brain, int32_t kind);
    void ForgetBody(BaseEntity* body);
    void MakeBrainRoom(AIActor* brain, const AIRoomFigures& figures);

    AILevelHost* m_pOwner;
    // The destructor lets these go in an order of its own.
    std::unique_ptr<AIComponentFactory> m_pFactory;
    std::unique_ptr<WaypointNetwork> m_pWaypoints;
    std::unique_ptr<NavigateService> m_pNavigation;
    std::unique_ptr<SenseMachine> m_pSenseMachine;
    std::unique_ptr<AIComponent> m_apComponents[AI_COMPONENT_TABLE];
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
    AIRandomSamples m_Samples;
    std::vector<BaseEntity*> m_aMarkedAnchors;
    bool m_bScriptRegistered = false;
    bool m_bRoomMade = false;
    // The doorway waypoints, all checked when the list is made; afterwards
    // one a tick is shut or opened again as its door's lock has it.
    AIDoorways m_Doorways;
    int32_t m_iActorKinds = 0;
    AIStaticPaths m_StaticPaths;
    ActorPropertiesList m_ActorProperties;
    AINoiseBoard m_Noise;
    std::vector<DestinationClaim> m_aClaims;
    std::unique_ptr<AIPlayer> m_pAIPlayer;
    AIRiskGauge m_Risk;
    NPCCharacter* m_pPlayerCharacter = nullptr;
    mutable std::unique_ptr<CombatActorCharacter> m_pLevelPlayer;
    std::vector<NPCCharacter*> m_aFireRequests;
};

// The manager of a level, as the level makes it.
std::unique_ptr<AIManager> CreateAIManager(AILevelHost* level);

}  // namespace Vask
