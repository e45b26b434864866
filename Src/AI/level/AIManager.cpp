/*
 * Runs the AI of one level. The manager owns the brains, the components, the waypoints, navigation
 * and the sense machine, and Update drives them once per frame: it sets the clock, picks the
 * brains that think, updates the senses, ticks the brains, and then settles mood, risk, scheduled
 * kills and queued fire from what the ticks left behind. Brain lists stay sorted so that
 * membership is a binary search. Many places hold plain pointers to brains and entities, so
 * RemoveBrain and ForgetObject must clear them before an object is deleted.
 */
#include "AI/framework/AIManager.h"

#include "AI/framework/AIActor.h"
#include "AI/tasks/ActionBuilder.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIMath.h"
#include "AI/perception/AIPlayer.h"
#include "AI/tactics/TacticalService.h"
#include "AI/tasks/TaskSmartFight.h"
#include "AI/framework/AnchorManager.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/body/CombatActorCharacter.h"
#include "AI/framework/LogicNames.h"
#include "AI/navigation/NavigateService.h"
#include "AI/perception/SenseMachine.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Base/Log.h"
#include "AI/framework/SoundSystem.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamReader.h"
#include "Core/VScript.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/HudLink.h"
#include "Game/level/Level.h"
#include "Platform/Vfs/Vfs.h"
#include "World/Node.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace Vask {

namespace {

// A brain's knowledge flag that keeps its actor's queued fire back.
constexpr uint32_t AI_KNOWLEDGE_HOLD_FIRE = 0x400;
// Compared with a squared distance, which spares the square root: 150 * 150 = 22500.
constexpr float NEAR_DISTANCE_SQUARED = 22500.0f;  // 150 units
constexpr float ALERT_CHECK_INTERVAL = 0.5f;
constexpr float ALERT_CALL_RECHECK = 3.5f;
constexpr float EVENT_TIMER_WINDOW = 0.5f;
constexpr float MOOD_HOLD = 1.0f;
constexpr float DANGER_BODY_DECAY = 0.5f;
constexpr float MET_PAIR_AGE = 3.0f;
constexpr float ANCHOR_CHECK_INTERVAL = 3.0f;
constexpr float ANCHOR_CHECK_RADIUS = 10.0f;
// Both the size of the array on the stack in UpdatePatrolAnchors and the limit given to the
// search; the two must stay equal.
constexpr int32_t ANCHOR_CHECK_MOST = 64;
constexpr int32_t GLOBAL_INFO_EYE = 0x10;
constexpr uint32_t KILL_FORCE = 10000;
constexpr uint32_t HEAD_TAG = 0x48454144;  // 'HEAD'
constexpr uint32_t HIT_KIND_STUN = 1;
constexpr uint32_t HIT_KIND_KILL = 5;
// Units per second: MoveClaimedActors multiplies it by the frame's step, so a 0.02 s frame moves
// an actor 0.6 units at most.
constexpr float CLAIM_SPEED = 30.0f;
constexpr float CLAIM_REACHED = 0.1f;
constexpr uint32_t TASK_LIMIT = 100;
constexpr uint32_t TASK_LIMIT_FOLLOW = 8;  // task types 3 and 7

// These two belong to the whole program, not to one manager: debug flags outlive a level and apply
// to the next one.
uint32_t g_dwDebugFlags = 0;
int32_t g_iLiveManagers = 0;

// The brain lists are kept in the order the brains were made.
bool Contains(const PtrArray& sorted, void* item)
{
    // The binary search gives wrong answers on an unsorted list, so whatever is passed here must
    // be filled in BrainBefore order.
    VASK_DEBUG_ASSERT(std::is_sorted(sorted.begin(), sorted.end(), BrainBefore));
    return std::binary_search(sorted.begin(), sorted.end(), item, BrainBefore);
}

// Appends the item and then rotates it into place. With 1, 3, 5 and a new 4 the list becomes 1, 3,
// 5, 4; the search finds 5, and the rotation gives 1, 3, 4, 5. Duplicates are not looked for; that
// is the caller's part.
void InsertSorted(PtrArray& sorted, void* item)
{
    sorted.Add(item);
    // Taken after Add, which may move the storage. The search stops before the last element, since
    // the item just added is not in order yet.
    void** at = std::upper_bound(sorted.begin(), sorted.end() - 1, item, BrainBefore);
    std::rotate(at, sorted.end() - 1, sorted.end());
}

// Returns false and leaves the list alone when the item is not in it.
bool RemoveSorted(PtrArray& sorted, void* item)
{
    void** at = std::lower_bound(sorted.begin(), sorted.end(), item, BrainBefore);
    // The search stops at the first element that does not sort before the item, which can be a
    // neighbour, so the pointer itself is compared too.
    if (at == sorted.end() || *at != item)
        return false;
    sorted.RemoveAt(static_cast<int32_t>(at - sorted.begin()));
    return true;
}

}  // namespace

// Builds the services first and the components last, since the components are handed this manager
// while it is still being constructed. A null factory means the standard one.
AIManager::AIManager(AILevelHost* owner, AIComponentFactory* factory) : m_pOwner(owner)
{
    ++g_iLiveManagers;
    m_pWaypoints = std::make_unique<WaypointNetwork>(this);
    // Navigation is given the network's plain pointer, so the network is made before it and
    // destroyed after it.
    m_pNavigation = std::make_unique<NavigateService>(this, m_pWaypoints.get());
    m_pSenseMachine = std::make_unique<SenseMachine>(this);
    m_pAIPlayer = std::make_unique<AIPlayer>();
    // The manager takes over a factory passed in; the caller must not delete it.
    m_pFactory.reset(factory ? factory : new AIComponentFactory(this));
    // The factory's order of creation; the table is filled by id after.
    AIComponent* sightField = m_pFactory->CreatePlayerSightField();
    AIComponent* firingChecker = m_pFactory->CreateFiringPositionChecker();
    AIComponent* conferences = m_pFactory->CreateConferenceManager();
    AIComponent* riskAnalyzer = m_pFactory->CreateRiskLevelAnalyzer();
    AIComponent* grenadeAnalyzer = m_pFactory->CreateGrenadeAnalyzer();
    AIComponent* anchors = m_pFactory->CreateAnchorManager();
    AIComponent* camouflage = m_pFactory->CreateCamouflageAnalyzer();
    AIComponent* rooms = m_pFactory->CreateRoomAnalyzer();
    AIComponent* sounds = m_pFactory->CreateSoundSystem();
    AIComponent* paths = m_pFactory->CreatePathManager();
    AIComponent* zones = m_pFactory->CreateZoneManager();
    AIComponent* wearForms = m_pFactory->CreateWearFormManager();
    AIComponent* vision = m_pFactory->CreateVisionAnalyzer();
    AIComponent* animations = m_pFactory->CreateAnimationConfigurator();
    AIComponent* tactics = m_pFactory->CreateTacticalService();

    // From here the table owns the components. A new component needs a line here and an entry in
    // the destructor's order.
    m_apComponents[AI_TACTICAL_SERVICE].reset(tactics);
    m_apComponents[AI_PLAYER_SIGHT_FIELD].reset(sightField);
    m_apComponents[AI_GRENADE_ANALYZER].reset(grenadeAnalyzer);
    m_apComponents[AI_ROOM_ANALYZER].reset(rooms);
    m_apComponents[AI_CAMOUFLAGE_ANALYZER].reset(camouflage);
    m_apComponents[AI_ANCHOR_MANAGER].reset(anchors);
    m_apComponents[AI_CONFERENCE_MANAGER].reset(conferences);
    m_apComponents[AI_RISK_LEVEL_ANALYZER].reset(riskAnalyzer);
    m_apComponents[AI_FIRING_POSITION_CHECKER].reset(firingChecker);
    m_apComponents[AI_SOUND_SYSTEM].reset(sounds);
    m_apComponents[AI_PATH_MANAGER].reset(paths);
    m_apComponents[AI_ZONE_MANAGER].reset(zones);
    m_apComponents[AI_WEAR_FORM_MANAGER].reset(wearForms);
    m_apComponents[AI_VISION_ANALYZER].reset(vision);
    m_apComponents[AI_ANIMATION_CONFIGURATOR].reset(animations);

    // The cast gives null when a factory supplies a risk analyzer that is not an AIRiskSource.
    m_Risk.SetSource(dynamic_cast<AIRiskSource*>(riskAnalyzer));
    for (int32_t type = 0; type < AI_TASK_TYPES; ++type)
        m_auTaskLimits[type] = TASK_LIMIT;
    m_auTaskLimits[3] = TASK_LIMIT_FOLLOW;
    m_auTaskLimits[7] = TASK_LIMIT_FOLLOW;
    // Types 23 to 31 do not exist; they are saved with the rest, so they hold
    // a defined 0 instead of whatever the memory held.
}

AIManager::~AIManager()
{
    // Shutdown calls this as well, so it has to stand being called twice.
    UnregisterScriptAPI();
    // The brains are the manager's, held as plain entries of its sorted lists.
    for (void* brain : m_aBrains)
        delete static_cast<AIActor*>(brain);
    // The lists now hold pointers to deleted brains, so they are emptied before any component's
    // destructor runs.
    m_aBrains.Clear();
    m_aActiveBrains.Clear();
    // The path manager goes first, then the factory, then the rest.
    static constexpr int32_t ORDER[] = {AI_TACTICAL_SERVICE,    AI_CAMOUFLAGE_ANALYZER,
                                        AI_ANCHOR_MANAGER,      AI_RISK_LEVEL_ANALYZER, AI_GRENADE_ANALYZER,
                                        AI_ROOM_ANALYZER,       AI_SOUND_SYSTEM,        AI_ZONE_MANAGER,
                                        AI_WEAR_FORM_MANAGER,   AI_VISION_ANALYZER,     AI_ANIMATION_CONFIGURATOR,
                                        AI_FIRING_POSITION_CHECKER, AI_PLAYER_SIGHT_FIELD, AI_CONFERENCE_MANAGER};
    // The path manager is missing from ORDER because it is released here. A component left out of
    // both would live on until the members are destroyed, after navigation and the waypoints are
    // gone.
    m_apComponents[AI_PATH_MANAGER].reset();
    m_pFactory.reset();
    for (int32_t id : ORDER)
        m_apComponents[id].reset();
    m_pNavigation.reset();
    m_pWaypoints.reset();
    --g_iLiveManagers;
}

// Names the first thing still to be connected, or returns null when all are there. It makes sense
// only after the navigation world has been set, which is why LevelAIManager asks at the end of its
// constructor.
const char* AIManager::GetUnsetService() const
{
    // The owner is tested first because the door query below is asked through it.
    if (!m_pOwner || !m_pOwner->GetLevel())
        return "level";
    if (!m_pOwner->GetDoorQuery())
        return "door query";
    if (!m_pNavigation || !m_pNavigation->GetWorld())
        return "navigation world";
    if (!g_AIBrainMaker.IsInstalled())
        return "brain maker";
    return nullptr;
}

// Loads the configuration and resets the alert state. Only the file itself and its Logic block are
// required: trouble with the anchors or animations is logged, and the result is still true.
bool AIManager::Initialize(const char* configPath)
{
    // The script is gone when this method returns, so the loaders given its nodes must copy what
    // they want to keep.
    VScript config;
    if (!config.Load(configPath)) {
        LogMessage("Can't load ai configuration");
        return false;
    }
    const VScriptNode* logic = config.FindChild("Logic");
    if (!logic) {
        LogMessage("Error: Can't load Logic block");
        return false;
    }
    // Emptied first, so that a second call does not mix two sets of properties.
    m_ActorProperties.Clear();
    if (!m_ActorProperties.Load(*logic)) {
        LogMessage("Can't load actors properties. Can't setup ai");
        return false;
    }
    const VScriptNode* anchors = config.FindChild("anchors");
    if (!anchors)
        LogMessage("Error: Can't load anchors block");
    else if (AIComponent* manager = GetComponent(AI_ANCHOR_MANAGER); manager && !manager->LoadConfig(anchors))
        LogMessage("Error: Can't load anchor manager");
    const VScriptNode* animations = config.FindChild("animations");
    if (!animations)
        LogMessage("Error: Can't load animations block");
    else if (AIComponent* configurator = GetComponent(AI_ANIMATION_CONFIGURATOR);
             configurator && !configurator->LoadConfig(animations))
        LogMessage("Error: Can't load animation configurator");

    // A starting value only; Update replaces it with the owner's game time.
    g_fAITime = 0.0f;
    std::fill(std::begin(m_abLocalAlert), std::end(m_abLocalAlert), 0);
    std::fill(std::begin(m_abAlertCall), std::end(m_abAlertCall), 0);
    m_dwFlags |= AI_FLAG_SUBORDINATE;
    m_iMood = 0;
    // The program's fight graphs and action parser are made with the level,
    // not in the frame of the first fight or of the first scripted step.
    FightTransitionGraph::Get(0);
    GetActionBuilder();
    RegisterScriptAPI();
    return true;
}

// Only takes the script functions away. The brains and components stay until the destructor.
bool AIManager::Shutdown()
{
    UnregisterScriptAPI();
    return true;
}

// False when there is no zone manager, when the file does not load or when the manager refuses it;
// the order of the tests keeps an unloaded script from reaching LoadConfig. The script is local,
// so the manager must not keep pointers into it.
bool AIManager::LoadZones(const char* path)
{
    VScript zones;
    AIComponent* manager = GetComponent(AI_ZONE_MANAGER);
    return manager && zones.Load(path) && manager->LoadConfig(&zones);
}

// Reads the whole chunk into memory before parsing, so the parser works on exactly size bytes.
// After a failed read nothing is parsed and the waypoints stay as they were.
bool AIManager::LoadWaypoints(IFileStream* stream, uint32_t size)
{
    std::vector<uint8_t> payload(size);
    if (!stream->Read(payload.data(), size)) {
        LogMessage("WARNING: Damaged waypoint chunk");
        return false;
    }
    MemoryStreamReader reader(payload);
    return LoadWaypoints(reader);
}

bool AIManager::LoadWaypoints(StreamReader& stream)
{
    return m_pWaypoints->LoadLevel(stream);
}

// Sets or clears just the given bits: flags 0x5 with bits 0x4 turned off become 0x1.
void AIManager::SetFlags(uint32_t bits, bool on)
{
    if (on)
        m_dwFlags |= bits;
    else
        m_dwFlags &= ~bits;
    // Switching alerts off also drops those in force. The groups' timers are left as they are, but
    // ExpireLocalAlerts passes over a group whose byte is 0. The brains get no message, unlike in
    // SetLocalAlert.
    if (on && (bits & AI_FLAG_ALERTS_OFF)) {
        std::fill(std::begin(m_abLocalAlert), std::end(m_abLocalAlert), 0);
        m_dwFlags &= ~AI_FLAG_GLOBAL_ALERT;
    }
}

// Turns one group's alert on or off and tells its brains. Only an alert with a positive duration
// gets a timer; with 0 or less the timer is stopped and no end is scheduled.
void AIManager::SetLocalAlert(int32_t group, bool on, float duration)
{
    // The group indexes fixed arrays below, so a number out of range must be turned away first.
    if (!IsGroup(group))
        return;
    m_abLocalAlert[group] = on ? 1 : 0;
    AITimer& timer = m_LevelInfo.groupAlertTimers[group];
    if (on && duration > 0.0f) {
        m_LevelInfo.groupAlertDurations[group] = duration;
        timer.Start();
    } else {
        timer.Stop();
    }
    // The group's NPCs hear of it: on, they take the alarm as raised; off,
    // they let the alarm they remembered go.
    AIMessage message;
    message.value = on ? 1 : 0;
    // Goes through all the brains, not just the active ones, so that sleeping members of the group
    // get the message too.
    for (void* item : m_aBrains) {
        AIActor* brain = static_cast<AIActor*>(item);
        if (brain->GetAlertGroup() == group && !brain->IsDisabled())
            brain->QueueAIMessage(AI_MESSAGE_ALERT, message);
    }
}

// Update lifts the suppression when the time is over, but only for a duration above 0; otherwise
// the flag stays until something clears it.
void AIManager::SuppressCombatSounds(float duration)
{
    m_dwFlags |= AI_FLAG_COMBAT_SOUNDS_SUPPRESSED;
    m_LevelInfo.suppressionDuration = duration;
    m_LevelInfo.soundSuppressionTimer.Start();
}

// A counter out of range is ignored; a negative amount counts down.
void AIManager::AddStatistic(int32_t counter, int32_t amount)
{
    if (counter >= 0 && counter < AI_STATISTICS)
        m_LevelInfo.statistics[counter] += amount;
}

// The manager takes the brain over and deletes it in RemoveBrain or in its destructor. A null
// brain or one already listed changes nothing.
void AIManager::AddBrain(AIActor* brain)
{
    if (!brain || Contains(m_aBrains, brain))
        return;
    InsertSorted(m_aBrains, brain);
    // The activity selection's lists hold every brain at most: they grow
    // here, not in the frame.
    const int32_t n = m_aBrains.Count();
    // Doubling keeps these growths rare: with room for 8, the ninth brain asks for max(9, 16) =
    // 16, and the next seven cause none.
    for (PtrArray* list : {&m_aActiveBrains, &m_aNear, &m_aFar, &m_aRest, &m_aNewActive})
        if (list->Capacity() < n)
            list->Reserve(std::max(n, 2 * list->Capacity()));
    if (m_aOrder.Capacity() < n)
        m_aOrder.Reserve(std::max(n, 2 * m_aOrder.Capacity()));
    if (m_aKeys.Capacity() < n)
        m_aKeys.Reserve(std::max(n, 2 * m_aKeys.Capacity()));
    // One that comes after the level's room was made gets its own now.
    if (m_bRoomMade)
        MakeBrainRoom(brain, GetRoomFigures());
}

// Takes the brain off every list, has everyone forget it and deletes it last. The object is the
// entity the others know the brain by; it may be null. A brain that is not listed is neither
// touched nor deleted.
void AIManager::RemoveBrain(AIActor* brain, void* object)
{
    if (!brain || !RemoveSorted(m_aBrains, brain))
        return;
    // The result does not matter: a brain that is not active is simply not found.
    RemoveSorted(m_aActiveBrains, brain);
    // Nothing of the manager may keep the brain once it is gone.
    AILevelInfo& info = m_LevelInfo;
    info.metPairs.erase(std::remove_if(info.metPairs.begin(), info.metPairs.end(),
                                       [brain](const MetPair& pair) { return pair.a == brain || pair.b == brain; }),
                        info.metPairs.end());
    // RunKillQueue and MoveClaimedActors use their entries' brains without a check, so no entry
    // may outlive its brain.
    info.killQueue.erase(std::remove_if(info.killQueue.begin(), info.killQueue.end(),
                                        [brain](const ScheduledKill& kill) { return kill.brain == brain; }),
                         info.killQueue.end());
    m_aClaims.erase(std::remove_if(m_aClaims.begin(), m_aClaims.end(),
                                   [brain](const DestinationClaim& claim) { return claim.brain == brain; }),
                    m_aClaims.end());
    // Others may remember the entity or the brain, so both addresses are forgotten. With a null
    // object the brain is passed twice, and forgetting must therefore be repeatable.
    ForgetObject(object ? object : brain, 0);
    if (object != brain)
        ForgetObject(brain, 0);
    delete brain;
}

// Removes one address from the level's lists, the components, navigation, the senses, the player
// model and the remaining brains. The lists here only compare the pointer; the code is passed on
// to the brains alone.
void AIManager::ForgetObject(void* object, uint32_t code)
{
    AILevelInfo& info = m_LevelInfo;
    info.items.erase(std::remove_if(info.items.begin(), info.items.end(),
                                    [object](const AIKnownItem& item) { return item.object == object; }),
                     info.items.end());
    info.bodies.erase(std::remove(info.bodies.begin(), info.bodies.end(), object), info.bodies.end());
    info.visitedBodies.erase(std::remove(info.visitedBodies.begin(), info.visitedBodies.end(), object),
                             info.visitedBodies.end());
    info.fireQueue.erase(std::remove(info.fireQueue.begin(), info.fireQueue.end(), object), info.fireQueue.end());
    info.closedDoors.erase(std::remove(info.closedDoors.begin(), info.closedDoors.end(), object),
                           info.closedDoors.end());
    for (int32_t id = 0; id < AI_COMPONENT_IDS; ++id) {
        if (m_apComponents[id])
            m_apComponents[id]->ForgetActor(object);
    }
    m_pNavigation->ForgetActor(object);
    m_pSenseMachine->ForgetActor(object);
    // Null until InitPlayer has run or a model has been set.
    if (m_pPlayerModel)
        m_pPlayerModel->ForgetActor(object);
    for (void* brain : m_aBrains)
        static_cast<AIActor*>(brain)->ForgetObject(object, code);
}

bool AIManager::IsActive(const AIActor* brain) const
{
    // The cast is needed only because the list holds plain void pointers; the brain is not
    // changed.
    return Contains(m_aActiveBrains, const_cast<AIActor*>(brain));
}

// Adds up the brains' stores and the components. Navigation, the waypoints and the sense machine
// are not counted.
int32_t AIManager::GetMemorySize() const
{
    int32_t size = 0;
    for (const void* brain : m_aBrains)
        size += static_cast<const AIActor*>(brain)->GetStoreSize();
    for (const std::unique_ptr<AIComponent>& component : m_apComponents) {
        if (component)
            size += component->GetSize();
    }
    return size;
}

void AIManager::SetDebugFlag(uint32_t flag, bool on)
{
    if (on)
        g_dwDebugFlags |= flag;
    else
        g_dwDebugFlags &= ~flag;
}

uint32_t AIManager::GetDebugFlags()
{
    return g_dwDebugFlags;
}

int32_t AIManager::GetLiveCount()
{
    return g_iLiveManagers;
}

// Decides which brains think this frame. Each is sorted into near or far, by being drawn, by the
// player's room, by distance and by whether it may sleep. Free places then go to far brains, and
// teams are kept together. What remains is put to sleep, the near ones are woken, and the
// components are told only if the active list has changed.
void AIManager::SelectActiveActors()
{
    const bool aiOff = (g_dwDebugFlags & AI_DEBUG_DISABLE_AI) != 0;
    const bool playerReady = m_pPlayerModel && m_pPlayerModel->IsReady();
    const Vec3 player = playerReady ? m_pPlayerModel->GetPosition() : Vec3{0.0f, 0.0f, 0.0f};

    for (void* brain : m_aBrains)
        static_cast<AIActor*>(brain)->NoteActivationPass();

    // The player's room: an NPC in it, or in a room next to it, thinks.
    Level* level = m_pOwner ? m_pOwner->GetLevel() : nullptr;
    World* world = level ? level->GetWorld() : nullptr;
    // Stays at "none" when there is no world, no ready player or no room around the player; the
    // distance test then decides alone.
    VisArea* playerArea = WorldHandle<VisArea>(WORLD_HANDLE_NONE);
    if (world && playerReady && level->GetPlayer() && level->GetPlayer()->GetNode())
        playerArea = world->GetNodeVisArea(level->GetPlayer()->GetNode());

    // Near and far, both in the brains' order.
    m_aNear.Reset();
    m_aFar.Reset();
    for (void* item : m_aBrains) {
        AIActor* brain = static_cast<AIActor*>(item);
        // With the AI switched off every brain goes to the far list and the promotion below is
        // skipped, so the near list stays empty.
        if (aiOff) {
            m_aFar.Add(brain);
            continue;
        }
        if (brain->IsDisabled())
            continue;
        if (brain->WasDrawnThisFrame()) {
            m_aNear.Add(brain);
            continue;
        }
        if (playerReady) {
            // A player area was found only if there is a world, so the world can be used here
            // without another test.
            if (playerArea != WorldHandle<VisArea>(WORLD_HANDLE_NONE)) {
                BaseEntity* actor = brain->GetGameEntity();
                VisArea* area = actor && actor->GetNode() ? world->GetNodeVisArea(actor->GetNode())
                                                          : WorldHandle<VisArea>(WORLD_HANDLE_NONE);
                if (area != WorldHandle<VisArea>(WORLD_HANDLE_NONE) &&
                    (area == playerArea || world->VisAreasConnected(area, playerArea))) {
                    m_aNear.Add(brain);
                    continue;
                }
            }
            Vec3 at = brain->GetPosition();
            float dx = at.x - player.x;
            float dy = at.y - player.y;
            float dz = at.z - player.z;
            // Height counts here. An offset of (100, 0, 100) gives 20000 and is near; (120, 0,
            // 120) gives 28800 and is not.
            if (dx * dx + dy * dy + dz * dz < NEAR_DISTANCE_SQUARED) {
                m_aNear.Add(brain);
                continue;
            }
        }
        // Distance alone does not put a brain to sleep: one that is awake and may not be disabled
        // goes on thinking wherever it is.
        if (brain->IsAsleep() || brain->CanBeDisabled()) {
            if (brain->GetBrainFlags() & BRAIN_STAYS_NEAR)
                m_aNear.Add(brain);
            else
                m_aFar.Add(brain);
        } else {
            m_aNear.Add(brain);
        }
    }

    // Promotion of the far brains nearest to the player, by distance times
    // the brain's weight; with few far brains, in the brains' order.
    const int32_t farCount = m_aFar.Count();
    m_aOrder.Reset();
    for (int32_t i = 0; i < farCount; ++i)
        m_aOrder.Add(i);
    // These conditions also keep the partial sort in range: at least one brain is wanted, and
    // fewer are wanted than there are far ones.
    if (farCount > AI_MOST_ACTIVE_BRAINS && m_aNear.Count() < AI_MOST_ACTIVE_BRAINS && playerReady) {
        m_aKeys.Reset();
        for (void* item : m_aFar) {
            AIActor* brain = static_cast<AIActor*>(item);
            // The lowest key wins, so a larger weight makes a brain count as farther away: 200
            // units at weight 1 give 200 and go before 150 units at weight 2, which give 300.
            m_aKeys.Add(LevelDistance(player, brain->GetPosition()) * brain->GetDisableWeight());
        }
        const int32_t wanted = AI_MOST_ACTIVE_BRAINS - m_aNear.Count();
        const float* keys = m_aKeys.Data();
        // The sort does not keep equal keys in order, so the index breaks the tie and the choice
        // does not vary between frames.
        std::partial_sort(m_aOrder.begin(), m_aOrder.begin() + wanted, m_aOrder.end(), [keys](int32_t a, int32_t b) {
            return keys[a] < keys[b] || (keys[a] == keys[b] && a < b);
        });
    }
    if (playerReady && !aiOff) {
        // The near count grows with each insertion and is tested again each time. It may be above
        // the limit from the start, since near brains are never turned away; then nobody is
        // promoted.
        for (int32_t i = 0; i < farCount && i < AI_MOST_ACTIVE_BRAINS && m_aNear.Count() < AI_MOST_ACTIVE_BRAINS; ++i)
            InsertSorted(m_aNear, m_aFar[m_aOrder[i]]);
    }

    // The rest: far brains that stayed far.
    m_aRest.Reset();
    for (void* brain : m_aFar) {
        if (!Contains(m_aNear, brain))
            m_aRest.Add(brain);
    }

    // A team thinks as a whole: its far members join a near one. Brains
    // that join may land before the index; seeing a team twice moves nothing.
    for (int32_t i = 0; i < m_aNear.Count(); ++i) {
        int32_t team = static_cast<AIActor*>(m_aNear[i])->GetTeamId();
        // Team numbers below 1 mean no team.
        if (team < 1)
            continue;
        // Backwards, because RemoveAt shifts the entries behind j. The limit on active brains is
        // not applied here, so a large team can go beyond it.
        for (int32_t j = m_aRest.Count() - 1; j >= 0; --j) {
            if (static_cast<AIActor*>(m_aRest[j])->GetTeamId() == team) {
                InsertSorted(m_aNear, m_aRest[j]);
                m_aRest.RemoveAt(j);
            }
        }
    }

    m_aNewActive.Reset();
    for (int32_t i = m_aRest.Count() - 1; i >= 0; --i) {
        AIActor* brain = static_cast<AIActor*>(m_aRest[i]);
        if (brain->IsDisabled() || brain->IsAsleep())
            continue;
        // Disable may send the brain to sleep at once or only begin it, hence the second test for
        // sleep below.
        if (!(brain->GetBrainFlags() & BRAIN_GOING_TO_SLEEP))
            brain->Disable(false);
        if (brain->IsAsleep())
            continue;
        // Still going to sleep: its Disable task must run.
        m_aNewActive.Add(brain);
        m_aRest.RemoveAt(i);
    }
    for (void* item : m_aNear) {
        AIActor* brain = static_cast<AIActor*>(item);
        // A brain still on its way to sleep is called back as well, not just one that is asleep.
        if (brain->GetBrainFlags() & (BRAIN_ASLEEP | BRAIN_GOING_TO_SLEEP))
            brain->Wake();
        m_aNewActive.Add(brain);
    }
    // The list was filled with the rest backwards and then the near ones. Contains and the
    // comparison below both need it in the brains' order.
    std::sort(m_aNewActive.begin(), m_aNewActive.end(), BrainBefore);

    // The counts are compared first, because std::equal reads as many entries from the old list as
    // the new one has.
    bool changed = m_aNewActive.Count() != m_aActiveBrains.Count() ||
                   !std::equal(m_aNewActive.begin(), m_aNewActive.end(), m_aActiveBrains.begin());
    if (!changed)
        return;
    m_aActiveBrains.Reset();
    for (void* brain : m_aNewActive)
        m_aActiveBrains.Add(brain);
    // The sense machine is told between the camouflage analyzer and the
    // player's sight field.
    static constexpr int32_t TOLD[] = {AI_TACTICAL_SERVICE,        AI_CAMOUFLAGE_ANALYZER, AI_PLAYER_SIGHT_FIELD,
                                       AI_CONFERENCE_MANAGER,      AI_FIRING_POSITION_CHECKER, AI_ANCHOR_MANAGER,
                                       AI_GRENADE_ANALYZER,        AI_RISK_LEVEL_ANALYZER};
    for (int32_t id : TOLD) {
        // The sense machine is no component and has its turn tied to this id, so the id must stay
        // in the list even if its slot is empty.
        if (id == AI_PLAYER_SIGHT_FIELD)
            m_pSenseMachine->UpdatePerception();
        if (m_apComponents[id])
            m_apComponents[id]->UpdatePerception();
    }
}

// Rebuilds from nothing, every frame, which groups have an active brain calling the alert.
// CheckAlertCall reads the result later in the same Update.
void AIManager::UpdateAlertCalls()
{
    std::fill(std::begin(m_abAlertCall), std::end(m_abAlertCall), 0);
    for (void* item : m_aActiveBrains) {
        AIActor* brain = static_cast<AIActor*>(item);
        // Outside the group test on purpose of order: it runs for each active brain, even when its
        // group is already marked.
        brain->PreUpdate();
        int32_t group = brain->GetAlertGroup();
        // Groups from data outside 0 to 254 have no byte.
        if (IsGroup(group) && !m_abAlertCall[group] && brain->IsCallingAlert())
            m_abAlertCall[group] = 1;
    }
}

// Ends the groups' alerts whose time is over, looking every 0.5 s. While the mood is 2 nothing
// expires; as the check timer is not restarted meanwhile, the next look comes soon after the mood
// falls.
void AIManager::ExpireLocalAlerts()
{
    AILevelInfo& info = m_LevelInfo;
    if (m_iMood == 2)
        return;
    if (info.alertCheckTimer.IsRunning() && !info.alertCheckTimer.HasRunLongerThan(ALERT_CHECK_INTERVAL))
        return;
    for (int32_t group = 0; group < AI_ALERT_GROUPS; ++group) {
        AITimer& timer = info.groupAlertTimers[group];
        if (!m_abLocalAlert[group] || !timer.HasRunLongerThan(info.groupAlertDurations[group]))
            continue;
        // One alarmed brain is enough to keep the group's alert. Its timer then runs on, and the
        // question is asked again at the next check.
        bool alarmed = false;
        for (void* item : m_aBrains) {
            AIActor* brain = static_cast<AIActor*>(item);
            if (brain->GetAlertGroup() == group && (brain->GetBrainFlags() & BRAIN_ALARMED) && brain->IsAlarmed()) {
                alarmed = true;
                break;
            }
        }
        // The alert byte is not cleared here: the level's finish handlers are told, and the timer
        // is stopped.
        if (!alarmed) {
            if (m_pOwner)
                m_pOwner->FireActionHandlers(AI_ACTION_FINISH_ALERT, group);
            timer.Stop();
        }
    }
    info.alertCheckTimer.Start();
}

// Reports an alert call to the level once it has lasted beyond 3.5 s, provided that a brain of the
// group is calling this frame and the group has no alert yet. If not, the timer runs on and the
// test is repeated each frame.
void AIManager::CheckAlertCall()
{
    AILevelInfo& info = m_LevelInfo;
    if (!info.alertCallTimer.HasRunLongerThan(ALERT_CALL_RECHECK))
        return;
    int32_t group = info.alertCallGroup;
    if (IsGroup(group) && m_abAlertCall[group] && !m_abLocalAlert[group]) {
        if (m_pOwner)
            m_pOwner->NotifyAI(AI_NOTIFY_ALERT_CALL, group, 0);
        info.alertCallTimer.Stop();
    }
}

// The mood rises at once but falls only after being lower for more than 1 s, and then to 0 first.
// From 2 with a frame mood of 1, it holds 2 for that second, drops to 0 and becomes 1 in the next
// frame.
void AIManager::UpdateMoodHold()
{
    AILevelInfo& info = m_LevelInfo;
    if (info.frameMood >= m_iMood) {
        m_iMood = info.frameMood;
        info.moodHoldTimer.Start();
    } else if (m_iMood != 0 && info.moodHoldTimer.HasRunLongerThan(MOOD_HOLD)) {
        m_iMood = 0;
        info.moodHoldTimer.Stop();
    }
}

// One tick of the level's AI. The order matters: the clock comes before every timer test, the
// selection before whatever walks the active list, and the brains' ticks before mood, risk and
// fire, which use their results.
void AIManager::Update(float dt)
{
    AILevelInfo& info = m_LevelInfo;
    g_fAITime = m_pOwner ? m_pOwner->GetGameTime() : g_fAITime;
    g_fAIStep = dt;
    // A clock that runs backwards is only logged and the tick goes on. A previous time of 0 means
    // there is nothing to compare with yet.
    if (info.previousAITime != 0.0f && g_fAITime - info.previousAITime < 0.0f) {
        LogMessage("FATAL ERROR!!!: Crashed time continuum prev time (%f). new time (%f). dt (%f)",
                   static_cast<double>(info.previousAITime), static_cast<double>(g_fAITime),
                   static_cast<double>(g_fAITime - info.previousAITime));
    }
    info.previousAITime = g_fAITime;

    if (m_dwFlags & AI_FLAG_JUST_LOADED) {
        // The loaded timers run on from the time of the save, which the
        // frame before this one ended: this first tick counts its step as
        // every tick does.
        const float now = g_fAITime;
        // The clock is set back just for the rebasing. With the last frame at 100.00 and this one
        // at 100.02, loaded timers are tied to 100.00 and have gained 0.02 s when the clock is
        // restored.
        g_fAITime = m_pOwner ? m_pOwner->GetPreviousGameTime(dt) : now - dt;
        AITimer::RebaseLoadedTimers();
        g_fAITime = now;
        g_fAIStep = dt;
        for (void* brain : m_aBrains) {
            if (!static_cast<AIActor*>(brain)->IsDisabled())
                static_cast<AIActor*>(brain)->RestoreAfterLoad();
        }
        m_dwFlags &= ~AI_FLAG_JUST_LOADED;
        // Makes MakeRoom run again just below, now for the loaded brains.
        m_bRoomMade = false;
    }
    if (!m_bRoomMade)
        MakeRoom();

    m_iGlobalInfo = 0;
    if (m_pPlayerModel && !m_pPlayerModel->IsDisabled())
        m_pPlayerModel->Update();

    SelectActiveActors();
    UpdateAlertCalls();
    UpdatePatrolAnchors();
    if (AIComponent* conferences = m_apComponents[AI_CONFERENCE_MANAGER].get())
        conferences->Update();
    ExpireLocalAlerts();
    // Tests a single doorway per frame, so with 30 doorways each is looked at again after 30
    // frames.
    m_Doorways.CheckNext(m_pOwner ? m_pOwner->GetLevel() : nullptr);
    if (AIComponent* paths = m_apComponents[AI_PATH_MANAGER].get())
        paths->Update();
    m_pSenseMachine->Update();
    if (AIComponent* camouflage = m_apComponents[AI_CAMOUFLAGE_ANALYZER].get())
        camouflage->Update();

    // Collects the highest mood of this frame's brains; UpdateMoodHold then compares it with the
    // mood in force.
    info.frameMood = 0;
    for (void* item : m_aActiveBrains) {
        AIActor* brain = static_cast<AIActor*>(item);
        // Done before Tick, so that a brain never ticks without a task unless the default job
        // gives it none.
        if (!brain->HasTasks()) {
            LogMessage("Warning: actor %s have no job. Assign default", brain->GetName());
            brain->AssignDefaultJob();
        }
        brain->Tick();
        const uint32_t perception = brain->GetPerceptionFlags();
        const bool knows = brain->KnowsPlayer();
        // The timers remember these events for a short while; further down, each timer's index
        // becomes a bit of m_iGlobalInfo.
        if (perception & 0x8)
            info.eventTimers[1].Start();
        if ((perception & 0x10) && knows)
            info.eventTimers[2].Start();
        if (knows && brain->GetFirstThreat() > 0.0f)
            info.eventTimers[4].Start();
        const uint32_t properties = brain->GetPropertyFlags();
        // A brain with this property does not add its own mood. It can raise the frame's mood to 1
        // at most, and only while it calls the alert.
        if (properties & 0x200) {
            if ((properties & 0x20000) && brain->IsCallingAlert())
                info.frameMood = std::max(info.frameMood, 1);
        } else if (info.frameMood != 2) {
            info.frameMood = std::max(info.frameMood, brain->GetMood());
        }
    }
    // A pass of its own, so that all the active brains have ticked before the first body is
    // updated.
    for (void* brain : m_aActiveBrains)
        static_cast<AIActor*>(brain)->BodyUpdate();

    // One pair of brains that met more than 3 s ago parts.
    for (auto pair = info.metPairs.begin(); pair != info.metPairs.end(); ++pair) {
        if (pair->since.HasRunLongerThan(MET_PAIR_AGE)) {
            // Erasing invalidates the iterator, so the loop has to end here; other old pairs go in
            // later frames.
            info.metPairs.erase(pair);
            break;
        }
    }
    CheckAlertCall();
    for (int32_t i = 0; i < AI_EVENT_TIMERS; ++i) {
        const AITimer& timer = info.eventTimers[i];
        // Timer 4, started within the last 0.5 s, sets 1 << 4 = 0x10, which is the GLOBAL_INFO_EYE
        // bit that UpdateRisk shows on the HUD.
        if (timer.IsRunning() && g_fAITime - timer.GetStamp() <= EVENT_TIMER_WINDOW)
            m_iGlobalInfo |= 1 << i;
    }
    MoveClaimedActors();
    if (AIComponent* tactics = m_apComponents[AI_TACTICAL_SERVICE].get()) {
        tactics->PostUpdate();
        // PeriodicUpdate is reached through the concrete class, so a component of another type in
        // this slot gets PostUpdate alone.
        if (auto* service = dynamic_cast<TacticalService*>(tactics))
            service->PeriodicUpdate();
    }
    // All enabled brains, including those that sleep and did not tick above.
    for (void* brain : m_aBrains) {
        if (!static_cast<AIActor*>(brain)->IsDisabled())
            static_cast<AIActor*>(brain)->UpdateDecamouflageValue();
    }
    UpdateMoodHold();
    UpdateRisk();
    RunKillQueue();

    // Falls by 0.5 per second and stops at 0: from 1.0 it takes 2 s.
    if (m_fDangerBodyCoefficient > 0.0f)
        m_fDangerBodyCoefficient = std::max(0.0f, m_fDangerBodyCoefficient - DANGER_BODY_DECAY * dt);
    if ((m_dwFlags & AI_FLAG_COMBAT_SOUNDS_SUPPRESSED) && info.suppressionDuration > 0.0f &&
        info.soundSuppressionTimer.HasRunLongerThan(info.suppressionDuration)) {
        m_dwFlags &= ~AI_FLAG_COMBAT_SOUNDS_SUPPRESSED;
        info.soundSuppressionTimer.Stop();
        info.suppressionDuration = -1.0f;
    }
    // Last, so that shots requested during this tick are fired in the same frame.
    StartQueuedFire();
}

// Every 3 s, tells the active brains on patrol which anchors lie within 10 units. The first call
// does not wait, because the timer is not running yet.
void AIManager::UpdatePatrolAnchors()
{
    AITimer& timer = m_LevelInfo.anchorCheckTimer;
    if (timer.IsRunning() && !timer.HasRunLongerThan(ANCHOR_CHECK_INTERVAL))
        return;
    timer.Start();
    AnchorManager* anchors = GetAnchorManager();
    if (!anchors)
        return;
    AIAnchorPoint* found[ANCHOR_CHECK_MOST];
    for (void* item : m_aActiveBrains) {
        AIActor* brain = static_cast<AIActor*>(item);
        if (brain->GetCurrentTaskType() != TASK_PATROL || brain->IsDisabled() || brain->IsAsleep())
            continue;
        // The limit passed in is the array's size, and only the n entries reported are read
        // afterwards.
        const int32_t n = anchors->FindAnchorsNear(brain->GetPosition(), 0, found, ANCHOR_CHECK_MOST,
                                                   ANCHOR_CHECK_RADIUS, true);
        for (int32_t i = 0; i < n; ++i) {
            AIMessage message;
            // The message carries a plain pointer to the anchor point; when the point is removed,
            // RemoveActor sends the brains AI_MESSAGE_ANCHOR_GONE.
            message.word2 = found[i];
            brain->QueueAIMessage(AI_MESSAGE_ANCHOR_NEAR, message);
        }
    }
}

// Runs even without a usable player, passing false, so that the HUD is still brought up to date.
// It has to follow the event timers in Update, as it reads m_iGlobalInfo.
void AIManager::UpdateRisk()
{
    const bool ready = m_pPlayerModel && m_pPlayerModel->IsReady() && !m_pPlayerModel->IsDisabled();
    m_Risk.Update(ready, m_LevelInfo.riskLevelState);
    g_fRiskValue = m_Risk.GetValue();
    g_HudLink->SetEyeIndicator((m_iGlobalInfo & GLOBAL_INFO_EYE) != 0, m_Risk.GetEyeLevel());
    g_HudLink->SetAlertIcon(m_Risk.GetIcon(), m_Risk.GetLevel());
    g_HudLink->SetAlertExtra(static_cast<int32_t>(m_Risk.GetExtra()));
}

// Fills the caller's array with the characters around a point and returns how many were written.
// Brains are taken in list order, not by distance, so a full array may leave out closer ones.
int32_t AIManager::GetMapCharacters(const Vec3& centre, float radius, float height, AIMapCharacter* out,
                                    int32_t capacity) const
{
    const bool disguised = m_pPlayerModel && m_pPlayerModel->IsCamouflaged();
    int32_t count = 0;
    for (int32_t i = 0; i < m_aBrains.Count() && count < capacity; ++i) {
        const AIActor* brain = GetBrain(i);
        auto* actor = brain ? dynamic_cast<BaseActor*>(brain->GetGameEntity()) : nullptr;
        if (!actor)
            continue;
        const Node& node = actor->GetModelNode();
        const Vec3 at = node.GetWorldPosition();
        // The area is a box, not a circle: with radius 10, an offset of 9 along both x and z is
        // inside, although it is about 12.7 away.
        if (std::fabs(at.x - centre.x) > radius || std::fabs(at.z - centre.z) > radius ||
            std::fabs(at.y - centre.y) > height)
            continue;
        AIMapCharacter& c = out[count++];
        // Clears what the caller's array held, since the flags below are only added to.
        c = AIMapCharacter{};
        c.actor = actor;
        c.position = at;
        c.eye = brain->GetEyePosition();
        const float* w = node.GetWorldMatrix().m;
        Vec3 facing{-w[8], 0.0f, -w[10]};
        // A character facing straight up or down has no direction left once the height is dropped.
        // It keeps the default facing, as so short a vector cannot be normalized sensibly.
        if (facing.Length() > 1e-4f) {
            facing.Normalize();
            c.facing = facing;
        }
        if (brain->GetVisionSector(c.nearRange, c.visionRange, c.visionAngle))
            c.flags |= AI_MAP_SHOWN;
        // The first match wins: 2 for alarmed, 1 for knowing the player or paying attention, 0 for
        // neither.
        c.alertState = brain->IsAlarmed() ? 2 : (brain->KnowsPlayer() || brain->GetAttentionState() > 0) ? 1 : 0;
        c.suspicion = brain->GetFirstThreat();
        DisguiseObserver facts;
        brain->GetDisguiseFacts(facts);
        // The flag needs both sides: a player in disguise now and an observer able to see through
        // it.
        if (disguised && facts.canDecamouflage)
            c.flags |= AI_MAP_SEES_DISGUISE;
        if (brain->IsAsleep())
            c.flags |= AI_MAP_ASLEEP;
        if (brain->IsDisabled())
            c.flags |= AI_MAP_DISABLED;
        if (!brain->WasDrawnThisFrame())
            c.flags |= AI_MAP_UNSEEN;
        c.group = brain->GetAlertGroup();
        const uint32_t state = actor->GetStateFlags();
        // Killed is tested before down, so a dead body lying on the ground is marked dead and not
        // quiet.
        if (state & ACTOR_KILLED)
            c.flags |= AI_MAP_DEAD;
        else if (state & ACTOR_DOWN)
            c.flags |= AI_MAP_QUIET;
    }
    return count;
}

// Carries out the scheduled kills and stuns that are due. An entry leaves the queue only when the
// actor accepts the hit; otherwise it is tried again in the next tick.
void AIManager::RunKillQueue()
{
    std::vector<ScheduledKill>& queue = m_LevelInfo.killQueue;
    // Counts down so that an erased entry does not make the loop skip another; with an empty queue
    // the body does not run.
    for (size_t i = queue.size(); i-- > 0;) {
        ScheduledKill& kill = queue[i];
        // An entry whose timer is not running has nothing to wait for and is due at once.
        if (kill.timer.IsRunning() && !kill.timer.HasRunLongerThan(kill.delay))
            continue;
        auto* actor = dynamic_cast<BaseActor*>(kill.brain->GetGameEntity());
        if (!actor)
            continue;
        const bool down = (actor->GetStateFlags() & ACTOR_DOWN) != 0;
        // An actor on the ground is left alone unless it is knocked out, so a kill can still reach
        // an unconscious one. A stun also waits while the brain is disabled.
        if ((down && !(actor->GetStateFlags() & ACTOR_KNOCKED_OUT)) ||
            ((kill.flags & AI_KILL_STUN) && kill.brain->IsDisabled()))
            continue;
        const bool stun = (kill.flags & AI_KILL_STUN) != 0;
        // Direction and position are passed only if their flags are set, and null otherwise. The
        // pointers lead into the queue's entry, so it is erased only after the call.
        if (actor->ReceiveHit(HEAD_TAG, stun ? HIT_KIND_STUN : HIT_KIND_KILL, kill.damage,
                              static_cast<float>(KILL_FORCE), (kill.flags & AI_KILL_DIRECTION) ? &kill.direction : nullptr,
                              (kill.flags & AI_KILL_POSITION) ? &kill.position : nullptr, 0))
            queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Moves the actors with a claimed destination straight towards it and drops the claims that are
// fulfilled or whose brain is disabled.
void AIManager::MoveClaimedActors()
{
    for (size_t i = m_aClaims.size(); i-- > 0;) {
        DestinationClaim& claim = m_aClaims[i];
        AIActor* brain = claim.brain;
        if (brain->IsDisabled()) {
            // The brain holds a pointer to the point inside this entry, so it is taken back before
            // the entry goes.
            brain->SetClaim(nullptr);
            m_aClaims.erase(m_aClaims.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        brain->SetClaim(&claim.point);
        auto* actor = dynamic_cast<BaseActor*>(brain->GetGameEntity());
        if (!actor)
            continue;
        Vec3 at = actor->GetModelNode().m_vPosition;
        const Vec3 to{claim.point.x - at.x, claim.point.y - at.y, claim.point.z - at.z};
        const float length = to.Length();
        if (length > 0.0f) {
            // The share of the way covered this frame. At 0.02 s the step is 0.6 units, so 3 units
            // away gives 0.2; at 0.3 units away the minimum gives 1, and the actor lands on the
            // point without overshooting.
            const float step = std::min(CLAIM_SPEED * g_fAIStep, length) / length;
            at = Vec3{at.x + to.x * step, at.y + to.y * step, at.z + to.z * step};
            actor->SetPosition(at, nullptr);
        }
        // Measured from the new position. Arriving is not enough: the claim stays until the
        // actor's move mode is 1 as well.
        if (LevelDistance(at, claim.point) <= CLAIM_REACHED && actor->GetMoveMode() == 1) {
            brain->SetClaim(nullptr);
            m_aClaims.erase(m_aClaims.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    RescueFallenActors();
}

void AIManager::StartQueuedFire()
{
    // The queued combat actors and the NPC bodies' requests pull their
    // triggers, unless "npc_fire" is off; a body lying as a ragdoll and one
    // whose brain holds fire back do not.
    if (!(m_dwFlags & AI_FLAG_NPC_FIRE_OFF)) {
        for (BaseEntity* entity : m_LevelInfo.fireQueue) {
            // The class test is what makes the static_cast below valid.
            if (!entity || !entity->IsClass(ACTOR_CLASS_COMBAT))
                continue;
            auto* actor = static_cast<BaseCombatActor*>(entity);
            const AIActor* brain = actor->GetAIActor();
            if ((actor->GetStateFlags() & ACTOR_DOWN) || (brain && (brain->GetKnowledgeFlags() & AI_KNOWLEDGE_HOLD_FIRE)))
                continue;
            actor->StartFiring();
        }
        for (NPCCharacter* character : m_aFireRequests)
            character->StartFiring();
    }
    // Both lists are emptied even when NPC fire is off, so requests held back are dropped and not
    // fired later.
    m_LevelInfo.fireQueue.clear();
    m_aFireRequests.clear();
}

// Uses the manager's own player model unless another has been set before; a foreign model is not
// initialized here.
void AIManager::InitPlayer()
{
    if (!m_pPlayerModel)
        m_pPlayerModel = m_pAIPlayer.get();
    if (m_pPlayerModel == m_pAIPlayer.get()) {
        m_pAIPlayer->Init(this);
        m_pAIPlayer->SetValid(true);
    }
}

// Null when the slot is empty or holds another type, so callers test the result.
AnchorManager* AIManager::GetAnchorManager() const
{
    return dynamic_cast<AnchorManager*>(m_apComponents[AI_ANCHOR_MANAGER].get());
}

SoundSystem* AIManager::GetSoundSystem() const
{
    return dynamic_cast<SoundSystem*>(m_apComponents[AI_SOUND_SYSTEM].get());
}

// Connects an anchor point with the anchor class for its action id. Entities that are not anchor
// points are ignored.
void AIManager::RegisterAnchorAction(BaseEntity* entity)
{
    auto* point = dynamic_cast<AIAnchorPoint*>(entity);
    AnchorManager* anchors = GetAnchorManager();
    if (!point || !anchors)
        return;
    Anchor* anchor = anchors->FindAnchorClass(point->GetActionId());
    // Set even when nothing was found, so that the point does not keep an earlier anchor; such a
    // point is not registered.
    point->SetAnchor(anchor);
    if (!anchor) {
        char id[80];
        FourCCToString(point->GetActionId(), id);
        LogMessage("Error: cant identify anchor with action identifier <%s>", id);
        return;
    }
    anchors->RegisterPoint(point);
}

// Despite the general parameter only anchor points are handled. All the brains are told, active or
// not, since any of them may have been given the point.
void AIManager::RemoveActor(BaseEntity* entity)
{
    auto* point = dynamic_cast<AIAnchorPoint*>(entity);
    if (!point)
        return;
    AIMessage message;
    message.value = 0;
    message.word2 = point;
    for (void* brain : m_aBrains)
        static_cast<AIActor*>(brain)->QueueAIMessage(AI_MESSAGE_ANCHOR_GONE, message);
    if (AnchorManager* anchors = GetAnchorManager())
        anchors->ForgetAnchorPoint(point);
    MarkAnchorPoint(point, false);
}

// Returns true in every case, even without an anchor manager.
bool AIManager::ValidateAnchors()
{
    if (AnchorManager* anchors = GetAnchorManager())
        anchors->Validate();
    return true;
}

// A manager with the standard components, owned by the caller; connecting a navigation world is
// left to the caller.
std::unique_ptr<AIManager> CreateAIManager(AILevelHost* level)
{
    return std::make_unique<AIManager>(level);
}

}  // namespace Vask
