/*
 * Runs a level's AI: it owns the brains, the components, the waypoint network and the navigation,
 * and advances them once per frame. Update sets the AI clock, lets SelectActiveActors choose which
 * brains think, then collects alert calls, ticks the chosen brains, moves their bodies and settles
 * moods and timers. The brain lists are kept sorted by address, which the binary searches and the
 * comparison of old and new active lists depend on. The level is reached only through the
 * AILevelHost pointer, which is not owned and may be null.
 */
#include "AI/AIManager.h"

#include "AI/AIActor.h"
#include "AI/AIHost.h"
#include "AI/NavigateService.h"
#include "AI/WaypointNetwork.h"
#include "Base/Log.h"
#include "Core/MemoryStreamReader.h"
#include "Platform/Vfs/Vfs.h"
#include "Core/VScript.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace Vask {

namespace {

// Compared with a squared length, which saves a square root per brain.
constexpr float NEAR_DISTANCE_SQUARED = 22500.0f;  // 150 units
constexpr float FLAT_HEIGHT = 30.0f;
constexpr float ALERT_CHECK_INTERVAL = 0.5f;
constexpr float ALERT_CALL_RECHECK = 3.5f;
constexpr float EVENT_TIMER_WINDOW = 0.5f;
constexpr float MOOD_HOLD = 1.0f;
constexpr float DANGER_BODY_DECAY = 0.5f;
constexpr uint32_t TASK_LIMIT = 100;
constexpr uint32_t TASK_LIMIT_FOLLOW = 8;  // task types 3 and 7

// Shared by all managers of the process, as is the live count below; neither belongs to one level.
uint32_t g_dwDebugFlags = 0;
int32_t g_iLiveManagers = 0;

// Horizontal when the heights differ by at most 30, else in three dimensions.
float FlatDistance(const Vec3& a, const Vec3& b)
{
    float dx = a.x - b.x;
    float dy = a.y - b.y;
    float dz = a.z - b.z;
    // The result jumps at the limit: with dx 40 and dz 0, a height difference of 30 gives 40,
    // while 31 gives about 50.6.
    if (std::fabs(dy) <= FLAT_HEIGHT)
        return std::sqrt(dx * dx + dz * dz);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The list must be sorted by std::less, which orders unrelated pointers reliably where a plain <
// need not.
bool Contains(const PtrArray& sorted, void* item)
{
    return std::binary_search(sorted.begin(), sorted.end(), item, std::less<void*>());
}

// Appends, then rotates the new last element into place: adding 20 to 10, 30, 40 finds 30 and ends
// as 10, 20, 30, 40. Duplicates are not refused, so callers make sure the item is absent.
void InsertSorted(PtrArray& sorted, void* item)
{
    sorted.Add(item);
    void** at = std::upper_bound(sorted.begin(), sorted.end() - 1, item, std::less<void*>());
    std::rotate(at, sorted.end() - 1, sorted.end());
}

bool RemoveSorted(PtrArray& sorted, void* item)
{
    void** at = std::lower_bound(sorted.begin(), sorted.end(), item, std::less<void*>());
    // The end test must come first, since the end position cannot be read.
    if (at == sorted.end() || *at != item)
        return false;
    sorted.RemoveAt(static_cast<int32_t>(at - sorted.begin()));
    return true;
}

}  // namespace

// Takes ownership of the factory, whether passed in or made here; the owner is only referenced and
// must outlive the manager's use of it. The waypoint network comes before the navigation service,
// which is handed a pointer to it.
AIManager::AIManager(AILevelHost* owner, AIComponentFactory* factory) : m_pOwner(owner)
{
    ++g_iLiveManagers;
    m_pWaypoints = new WaypointNetwork(this);
    m_pNavigation = new NavigateService(this, m_pWaypoints);
    m_pFactory = factory ? factory : new AIComponentFactory(this);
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

    m_apComponents[AI_TACTICAL_SERVICE] = tactics;
    m_apComponents[AI_PLAYER_SIGHT_FIELD] = sightField;
    m_apComponents[AI_GRENADE_ANALYZER] = grenadeAnalyzer;
    m_apComponents[AI_ROOM_ANALYZER] = rooms;
    m_apComponents[AI_CAMOUFLAGE_ANALYZER] = camouflage;
    m_apComponents[AI_ANCHOR_MANAGER] = anchors;
    m_apComponents[AI_CONFERENCE_MANAGER] = conferences;
    m_apComponents[AI_RISK_LEVEL_ANALYZER] = riskAnalyzer;
    m_apComponents[AI_FIRING_POSITION_CHECKER] = firingChecker;
    m_apComponents[AI_SOUND_SYSTEM] = sounds;
    m_apComponents[AI_PATH_MANAGER] = paths;
    m_apComponents[AI_ZONE_MANAGER] = zones;
    m_apComponents[AI_WEAR_FORM_MANAGER] = wearForms;
    m_apComponents[AI_VISION_ANALYZER] = vision;
    m_apComponents[AI_ANIMATION_CONFIGURATOR] = animations;

    // Fills the whole table first; the two exceptions after it would be overwritten otherwise.
    for (int32_t type = 0; type < AI_TASK_TYPES; ++type)
        m_auTaskLimits[type] = TASK_LIMIT;
    m_auTaskLimits[3] = TASK_LIMIT_FOLLOW;
    m_auTaskLimits[7] = TASK_LIMIT_FOLLOW;
    // Types 23 to 31 do not exist; they are saved with the rest, so they hold
    // a defined 0 instead of whatever the memory held.
}

// Brains go first, while the components, navigation and waypoints they may use still exist.
// Navigation goes before the waypoint network it was given. ORDER and the path manager together
// cover the ids the constructor fills, so a component added there must be added here too or it
// leaks.
AIManager::~AIManager()
{
    for (void* brain : m_aBrains)
        delete static_cast<AIActor*>(brain);
    m_aBrains.Clear();
    m_aActiveBrains.Clear();
    // The path manager goes first, then the factory, then the rest.
    static constexpr int32_t ORDER[] = {AI_TACTICAL_SERVICE,    AI_CAMOUFLAGE_ANALYZER,
                                        AI_ANCHOR_MANAGER,      AI_RISK_LEVEL_ANALYZER, AI_GRENADE_ANALYZER,
                                        AI_ROOM_ANALYZER,       AI_SOUND_SYSTEM,        AI_ZONE_MANAGER,
                                        AI_WEAR_FORM_MANAGER,   AI_VISION_ANALYZER,     AI_ANIMATION_CONFIGURATOR,
                                        AI_FIRING_POSITION_CHECKER, AI_PLAYER_SIGHT_FIELD, AI_CONFERENCE_MANAGER};
    delete m_apComponents[AI_PATH_MANAGER];
    // Cleared at once, so that components destroyed later find null in the table and not a
    // dangling pointer.
    m_apComponents[AI_PATH_MANAGER] = nullptr;
    delete m_pFactory;
    m_pFactory = nullptr;
    for (int32_t id : ORDER) {
        delete m_apComponents[id];
        m_apComponents[id] = nullptr;
    }
    delete m_pNavigation;
    m_pNavigation = nullptr;
    delete m_pWaypoints;
    m_pWaypoints = nullptr;
    --g_iLiveManagers;
}

// A missing file, a missing Logic block or unreadable actor properties end the call with false,
// before the clock, alerts and mood are reset. Trouble with the anchors or animations is only
// logged, and the call still returns true.
bool AIManager::Initialize(const char* configPath)
{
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

    g_fAITime = 0.0f;
    std::fill(std::begin(m_abLocalAlert), std::end(m_abLocalAlert), 0);
    std::fill(std::begin(m_abAlertCall), std::end(m_abAlertCall), 0);
    m_dwFlags |= AI_FLAG_SUBORDINATE;
    m_iMood = 0;
    return true;
}

// Releases nothing; the teardown is the destructor's, so brains and components stay until the
// manager is deleted.
bool AIManager::Shutdown()
{
    return true;
}

bool AIManager::LoadZones(const char* path)
{
    VScript zones;
    AIComponent* manager = GetComponent(AI_ZONE_MANAGER);
    // Without a zone manager the file is not even opened, and the result is false.
    return manager && zones.Load(path) && manager->LoadConfig(&zones);
}

bool AIManager::LoadWaypoints(IFileStream* stream, uint32_t size)
{
    // The whole chunk is copied to memory first, so a failed read returns before the waypoint
    // network is touched.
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

void AIManager::SetFlags(uint32_t bits, bool on)
{
    if (on)
        m_dwFlags |= bits;
    else
        m_dwFlags &= ~bits;
    // Switching alerts off also ends those in progress. This runs after the bits are set, so a
    // call that sets both the alerts-off and the global-alert bit leaves the global alert off.
    // Group timers may keep running, but ExpireLocalAlerts skips groups whose byte is 0.
    if (on && (bits & AI_FLAG_ALERTS_OFF)) {
        std::fill(std::begin(m_abLocalAlert), std::end(m_abLocalAlert), 0);
        m_dwFlags &= ~AI_FLAG_GLOBAL_ALERT;
    }
}

// Only an alert switched on with a positive duration gets a running timer. Switching off, or on
// with 0 or less, stops the timer and leaves the stored duration as it was. Numbers that are no
// group are ignored.
void AIManager::SetLocalAlert(int32_t group, bool on, float duration)
{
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
}

// Update lifts the suppression once the duration has passed, but only for a positive one; with 0
// or less the flag stays until something else clears it. A new call replaces the earlier duration
// and does not add to it.
void AIManager::SuppressCombatSounds(float duration)
{
    m_dwFlags |= AI_FLAG_COMBAT_SOUNDS_SUPPRESSED;
    m_LevelInfo.suppressionDuration = duration;
    m_LevelInfo.soundSuppressionTimer.Start();
}

void AIManager::AddStatistic(int32_t counter, int32_t amount)
{
    if (counter >= 0 && counter < AI_STATISTICS)
        m_LevelInfo.statistics[counter] += amount;
}

// Takes ownership: RemoveBrain or the destructor deletes the brain. A second entry for the same
// brain would be deleted twice, so repeats are ignored. The brain starts to think only when
// SelectActiveActors next picks it.
void AIManager::AddBrain(AIActor* brain)
{
    if (!brain || Contains(m_aBrains, brain))
        return;
    InsertSorted(m_aBrains, brain);
}

// Deletes the brain, but only after it has left both lists and the others have been told, so no
// list keeps its address and it is not asked to forget itself. An unknown brain is ignored by
// address alone, without being read.
void AIManager::RemoveBrain(AIActor* brain, void* object)
{
    if (!brain || !RemoveSorted(m_aBrains, brain))
        return;
    RemoveSorted(m_aActiveBrains, brain);
    // The others may know the character by another object than its brain; without one, the brain's
    // own address is announced.
    ForgetObject(object ? object : brain, 0);
    delete brain;
}

// Tells the components, then navigation, then all brains, asleep ones included. The object may be
// anything that leaves the level, and the code reaches only the brains.
void AIManager::ForgetObject(void* object, uint32_t code)
{
    for (int32_t id = 0; id < AI_COMPONENT_IDS; ++id) {
        if (m_apComponents[id])
            m_apComponents[id]->ForgetActor(object);
    }
    m_pNavigation->ForgetActor(object);
    for (void* brain : m_aBrains)
        static_cast<AIActor*>(brain)->ForgetObject(object, code);
}

// Answers from the last selection, so a brain added since then is not active yet.
bool AIManager::IsActive(const AIActor* brain) const
{
    return Contains(m_aActiveBrains, const_cast<AIActor*>(brain));
}

int32_t AIManager::GetMemorySize() const
{
    int32_t size = 0;
    for (const void* brain : m_aBrains)
        size += static_cast<const AIActor*>(brain)->GetStoreSize();
    for (const AIComponent* component : m_apComponents) {
        if (component)
            size += component->GetSize();
    }
    return size;
}

int32_t AIManager::GetFollowState(AIActor*, int32_t) const
{
    return -1;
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

// Splits the brains into near and far, promotes far ones while there is room under
// AI_MOST_ACTIVE_BRAINS, pulls in team mates, then sends the rest to sleep and wakes the near. The
// limit binds promotion only: drawn, close or sleepless brains and team mates can take the active
// list beyond it.
void AIManager::SelectActiveActors()
{
    const bool aiOff = (g_dwDebugFlags & AI_DEBUG_DISABLE_AI) != 0;
    const bool playerReady = m_pPlayerModel && m_pPlayerModel->IsReady();
    const Vec3 player = playerReady ? m_pPlayerModel->GetPosition() : Vec3{0.0f, 0.0f, 0.0f};

    for (void* brain : m_aBrains)
        static_cast<AIActor*>(brain)->NoteActivationPass();

    // Near and far, both in address order.
    m_aNear.Reset();
    m_aFar.Reset();
    for (void* item : m_aBrains) {
        AIActor* brain = static_cast<AIActor*>(item);
        // With the AI switched off every brain counts as far and none is promoted, so those awake
        // are sent to sleep and stay active only until that is done.
        if (aiOff) {
            m_aFar.Add(brain);
            continue;
        }
        // In neither list, so a disabled brain drops out of the active ones without being put to
        // sleep.
        if (brain->IsDisabled())
            continue;
        if (brain->WasDrawnThisFrame()) {
            m_aNear.Add(brain);
            continue;
        }
        if (playerReady) {
            Vec3 at = brain->GetPosition();
            float dx = at.x - player.x;
            float dy = at.y - player.y;
            float dz = at.z - player.z;
            // Strictly less: dx 90 and dz 120 give 8100 + 14400 = 22500, which is not near.
            if (dx * dx + dy * dy + dz * dz < NEAR_DISTANCE_SQUARED) {
                m_aNear.Add(brain);
                continue;
            }
        }
        // A sleeping brain stays far even if it could not be disabled now; otherwise it would be
        // woken again below.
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
    // the brain's weight; with few far brains, in address order.
    const int32_t farCount = m_aFar.Count();
    m_aOrder.Reset();
    for (int32_t i = 0; i < farCount; ++i)
        m_aOrder.Add(i);
    if (farCount > AI_MOST_ACTIVE_BRAINS && m_aNear.Count() < AI_MOST_ACTIVE_BRAINS && playerReady) {
        m_aKeys.Reset();
        for (void* item : m_aFar) {
            AIActor* brain = static_cast<AIActor*>(item);
            m_aKeys.Add(FlatDistance(player, brain->GetPosition()) * brain->GetDisableWeight());
        }
        // Between 1 and the limit here, and there are more far brains than the limit, so the
        // middle of the partial sort stays inside the list.
        const int32_t wanted = AI_MOST_ACTIVE_BRAINS - m_aNear.Count();
        const float* keys = m_aKeys.Data();
        // The smallest key wins: 200 units at weight 0.5 give 100 and beat 150 units at weight 1.
        // Equal keys fall back to the index, because partial_sort does not keep the order of
        // equals and the choice should not vary.
        std::partial_sort(m_aOrder.begin(), m_aOrder.begin() + wanted, m_aOrder.end(), [keys](int32_t a, int32_t b) {
            return keys[a] < keys[b] || (keys[a] == keys[b] && a < b);
        });
    }
    if (playerReady && !aiOff) {
        // Each insertion raises the near count, so after a sort the loop ends within the sorted
        // part of m_aOrder.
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
        if (team < 1)
            continue;
        // Backwards, so that removing an entry does not make the loop skip the next one.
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
        if (!(brain->GetBrainFlags() & BRAIN_GOING_TO_SLEEP))
            brain->Disable(false);
        // Asked again because Disable may have put the brain to sleep at once, in which case it
        // has no task left to run.
        if (brain->IsAsleep())
            continue;
        // Still going to sleep: its Disable task must run.
        m_aNewActive.Add(brain);
        m_aRest.RemoveAt(i);
    }
    for (void* item : m_aNear) {
        AIActor* brain = static_cast<AIActor*>(item);
        // Also calls back a brain that was still on its way to sleep when it became near again.
        if (brain->GetBrainFlags() & (BRAIN_ASLEEP | BRAIN_GOING_TO_SLEEP))
            brain->Wake();
        m_aNewActive.Add(brain);
    }
    // The two loops above leave the list out of order, while the comparison below and IsActive
    // need address order.
    std::sort(m_aNewActive.begin(), m_aNewActive.end(), std::less<void*>());

    // The counts are compared first, so std::equal does not run past the end of a shorter old
    // list.
    bool changed = m_aNewActive.Count() != m_aActiveBrains.Count() ||
                   !std::equal(m_aNewActive.begin(), m_aNewActive.end(), m_aActiveBrains.begin());
    if (!changed)
        return;
    m_aActiveBrains.Reset();
    for (void* brain : m_aNewActive)
        m_aActiveBrains.Add(brain);
    // The sense machine is told between the camouflage analyzer and the
    // player's sight field once it exists.
    static constexpr int32_t TOLD[] = {AI_TACTICAL_SERVICE,        AI_CAMOUFLAGE_ANALYZER, AI_PLAYER_SIGHT_FIELD,
                                       AI_CONFERENCE_MANAGER,      AI_FIRING_POSITION_CHECKER, AI_ANCHOR_MANAGER,
                                       AI_GRENADE_ANALYZER,        AI_RISK_LEVEL_ANALYZER};
    // Reached only when the set of active brains changed, and after the new list is in place, so a
    // component that calls IsActive gets the new answer.
    for (int32_t id : TOLD) {
        if (m_apComponents[id])
            m_apComponents[id]->UpdatePerception();
    }
}

// Rebuilds the alert-call bytes from nothing each frame, so a call lasts only while an active
// brain makes it. PreUpdate runs for every active brain, before its group is read, even if the
// group is already marked.
void AIManager::UpdateAlertCalls()
{
    std::fill(std::begin(m_abAlertCall), std::end(m_abAlertCall), 0);
    for (void* item : m_aActiveBrains) {
        AIActor* brain = static_cast<AIActor*>(item);
        brain->PreUpdate();
        int32_t group = brain->GetAlertGroup();
        // Groups from data outside 0 to 254 have no byte.
        if (IsGroup(group) && !m_abAlertCall[group] && brain->IsCallingAlert())
            m_abAlertCall[group] = 1;
    }
}

// Ends timed local alerts, except while the manager's mood is 2. That mood is the previous
// frame's, since UpdateMoodHold runs at the end of Update. A check timer that is not running does
// not hold the first check back.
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
        // Searches all brains, not just the active, so an alarmed sleeper also prolongs the alert.
        // The group's timer is left alone then, and the group is looked at again at the next
        // check.
        bool alarmed = false;
        for (void* item : m_aBrains) {
            AIActor* brain = static_cast<AIActor*>(item);
            if (brain->GetAlertGroup() == group && (brain->GetBrainFlags() & BRAIN_ALARMED)) {
                alarmed = true;
                break;
            }
        }
        // Only the level's handlers are told; the group's alert byte is not cleared here.
        if (!alarmed) {
            if (m_pOwner)
                m_pOwner->FireActionHandlers(AI_ACTION_FINISH_ALERT, group);
            timer.Stop();
        }
    }
    info.alertCheckTimer.Start();
}

// Passes an alert call on to the level if, after the delay, someone in the group is still calling
// and the group has no local alert yet. Otherwise the timer is left running and the test is
// repeated on later frames.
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

// The mood rises at once but falls only after the hold, and then to 0, not to the frame's mood.
// From 2 with a frame mood of 1 it stays 2 for the hold, drops to 0, and becomes 1 on the next
// frame. An equal mood renews the hold.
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

void AIManager::Update(float dt)
{
    AILevelInfo& info = m_LevelInfo;
    // Set before anything else, because the timers tested below measure against this clock.
    // Without an owner it stands still.
    g_fAITime = m_pOwner ? m_pOwner->GetGameTime() : g_fAITime;
    g_fAIStep = dt;
    // A previous time of 0 counts as no earlier frame. Time running backwards is only logged; the
    // frame goes on with the new time.
    if (info.previousAITime != 0.0f && g_fAITime - info.previousAITime < 0.0f) {
        LogMessage("FATAL ERROR!!!: Crashed time continuum prev time (%f). new time (%f). dt (%f)",
                   static_cast<double>(info.previousAITime), static_cast<double>(g_fAITime),
                   static_cast<double>(g_fAITime - info.previousAITime));
    }
    info.previousAITime = g_fAITime;

    // Once after a load, and before any brain is selected or ticked: the timers are rebased
    // against the clock just set, so that the restored brains work with usable times.
    if (m_dwFlags & AI_FLAG_JUST_LOADED) {
        AITimer::RebaseLoadedTimers();
        for (void* brain : m_aBrains) {
            if (!static_cast<AIActor*>(brain)->IsDisabled())
                static_cast<AIActor*>(brain)->RestoreAfterLoad();
        }
        m_dwFlags &= ~AI_FLAG_JUST_LOADED;
    }

    // Rebuilt each frame; the event bits are added only after the brains have ticked, so Tick does
    // not see this frame's.
    m_iGlobalInfo = 0;
    // Before the selection, which measures distances from the player's position.
    if (m_pPlayerModel && !m_pPlayerModel->IsDisabled())
        m_pPlayerModel->Update();

    SelectActiveActors();
    UpdateAlertCalls();
    if (AIComponent* conferences = m_apComponents[AI_CONFERENCE_MANAGER])
        conferences->Update();
    ExpireLocalAlerts();
    if (AIComponent* paths = m_apComponents[AI_PATH_MANAGER])
        paths->Update();
    if (AIComponent* camouflage = m_apComponents[AI_CAMOUFLAGE_ANALYZER])
        camouflage->Update();

    info.frameMood = 0;
    for (void* item : m_aActiveBrains) {
        AIActor* brain = static_cast<AIActor*>(item);
        // A brain must have a task before it ticks, so an idle one gets its default job first.
        if (!brain->HasTasks()) {
            LogMessage("Warning: actor %s have no job. Assign default", brain->GetName());
            brain->AssignDefaultJob();
        }
        brain->Tick();
        // 2 is treated as the top mood, so once it is reached the remaining brains are not asked.
        if (info.frameMood != 2)
            info.frameMood = std::max(info.frameMood, brain->GetMood());
    }
    // A loop of its own, so that no body moves until every active brain has ticked.
    for (void* brain : m_aActiveBrains)
        static_cast<AIActor*>(brain)->BodyUpdate();

    CheckAlertCall();
    for (int32_t i = 0; i < AI_EVENT_TIMERS; ++i) {
        const AITimer& timer = info.eventTimers[i];
        // Timer i owns bit i: timer 3, stamped at most 0.5 ago, sets 1 << 3 = 8.
        if (timer.IsRunning() && g_fAITime - timer.GetStamp() <= EVENT_TIMER_WINDOW)
            m_iGlobalInfo |= 1 << i;
    }
    if (AIComponent* tactics = m_apComponents[AI_TACTICAL_SERVICE])
        tactics->PostUpdate();
    // Covers all brains that are not disabled, including those asleep or not selected.
    for (void* brain : m_aBrains) {
        if (!static_cast<AIActor*>(brain)->IsDisabled())
            static_cast<AIActor*>(brain)->UpdateDecamouflageValue();
    }
    UpdateMoodHold();

    // Falls by 0.5 per second of dt, so 1.0 is gone after two seconds; the clamp keeps the last
    // step from going below 0.
    if (m_fDangerBodyCoefficient > 0.0f)
        m_fDangerBodyCoefficient = std::max(0.0f, m_fDangerBodyCoefficient - DANGER_BODY_DECAY * dt);
    if ((m_dwFlags & AI_FLAG_COMBAT_SOUNDS_SUPPRESSED) && info.suppressionDuration > 0.0f &&
        info.soundSuppressionTimer.HasRunLongerThan(info.suppressionDuration)) {
        m_dwFlags &= ~AI_FLAG_COMBAT_SOUNDS_SUPPRESSED;
        info.soundSuppressionTimer.Stop();
        // Marks that no duration is pending, so a suppression set later through SetFlags alone is
        // not ended by an old value.
        info.suppressionDuration = -1.0f;
    }
}

// The caller owns the manager and must keep the level host alive as long as it is updated.
AIManager* CreateAIManager(AILevelHost* level)
{
    return new AIManager(level);
}

// Null is allowed, since deleting a null pointer does nothing.
void DestroyAIManager(AIManager* manager)
{
    delete manager;
}

}  // namespace Vask
