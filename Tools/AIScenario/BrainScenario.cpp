#include "BrainScenario.h"
#include "BrainSave.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/AITimer.h"
#include "AI/framework/ActorProperties.h"
#include "AI/body/NPCEye.h"
#include "AI/tasks/ReactionTasks.h"
#include "AI/tasks/PatrolTask.h"
#include "AI/tasks/ActionTask.h"
#include "AI/tasks/FollowActorTask.h"
#include "AI/tasks/FindPlayerTask.h"
#include "AI/navigation/NavigateService.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/navigation/WaypointNetwork.h"
#include "NetworkPicture.h"
#include "AI/brain/LogicManager.h"
#include "AI/framework/TaskTypeTable.h"
#include "AI/tasks/MovementTasks.h"
#include "AI/brain/NPCBrain.h"
#include "AI/brain/Task.h"
#include "Core/RootServer.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/templates/CustomParams.h"
#include "ScenarioCharacter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Vask {

namespace {

constexpr float BRAIN_FRAME_TIME = 1.0f / 30.0f;
constexpr int32_t SLEEP_ROW = 60;        // more NPCs than the manager lets think at once
constexpr float SLEEP_ROW_SPACING = 10.0f;
constexpr int BODY_HIT_FRAME = 20;
constexpr int BODY_FALL_FRAME = 25;

// One NPC of the run: its character and its brain (the manager owns the
// brain once it is added).
struct ScenarioNPC {
    std::unique_ptr<ScenarioCharacter> character;
    NPCBrain* brain = nullptr;
    // The game's actor of a character that others follow or command: the
    // saves name the leaders by it.
    std::unique_ptr<BaseCombatActor> gameActor;
};

// The job of the actions scenario: a queue of action strings, as a level
// script hands them to an NPC (the scripts' own tasks come with the script
// module); each action's end is written to the run.
class ScenarioStringsTask final : public ACTION_TASK {
public:
    ScenarioStringsTask(NPCBrain* brain, std::ostringstream& out, int32_t id = -1)
        : ACTION_TASK(brain, id, TASK_SCRIPT_DEFAULT), m_Out(out)
    {
    }
    void Release() override { delete this; }
    void OnAcceptPath(Path* path) override { SetActionPath(path, true); }
    void OnActionScheduleOver(int32_t kind, int32_t value, int32_t) override
    {
        char line[128];
        const Vec3& at = m_pBrain->BaseNPC::GetPosition();
        if (kind == ACTION_OVER)
            std::snprintf(line, sizeof(line), "  action %d over (%d) at %.2f %.2f\n", value, GetLastEndReason(),
                          static_cast<double>(at.x), static_cast<double>(at.z));
        else
            std::snprintf(line, sizeof(line), "  actions over, %s\n", value ? "all done" : "some failed");
        m_Out << line;
    }

private:
    std::ostringstream& m_Out;
};

// The brain of the actions scenario: a save loaded back makes its job task
// as the run made it.
class StringsBrain final : public NPCBrain {
public:
    StringsBrain(NPCCharacter* character, const char* name, std::ostringstream& out)
        : NPCBrain(character, nullptr, name), m_Out(out)
    {
    }
    Task* CreateTaskOfType(int32_t type, int32_t id) override
    {
        if (type == TASK_SCRIPT_DEFAULT)
            return new ScenarioStringsTask(this, m_Out, id);
        return NPCBrain::CreateTaskOfType(type, id);
    }

private:
    std::ostringstream& m_Out;
};

// The strings the actions scenario queues: a run to a point, a turn to the
// east, a stand of two seconds, a walk back, and a salute the guard cannot
// play after a walk that has no way.
const char* const ACTION_STRINGS[] = {
    "id{1} path{-100, 0, -60} p{MOVE_POLICY_RUN}",
    "id{2} s{STAND} p{BODY_POLICY_SIMPLE_ROTATION} ang{4.712389} f{F_STOP_ON_SET_DIRECTION}",
    "id{3} st{2}",
    "id{4} path{-105, 0, -20}",
    "id{5} path{500, 0, 500}",
    "id{6} a{'salute'} f{F_DEPENDS_PREVIOUS}",
};

// The world of the patrol scenario as the navigation sees it: flat ground at
// height 0 (a ray from above that reaches it hits it) and the run's walls;
// no actors, anchors or vehicles.
class ScenarioGround final : public NavigationWorld {
public:
    int32_t ActorsInBox(const BoundingBox&, NavActor*, int32_t) override { return 0; }
    const void* GetPlayerNode() override { return nullptr; }
    Vec3 GetNodePosition(const void*) override { return Vec3{0.0f, 0.0f, 0.0f}; }
    bool RayHits(const Vec3& from, const Vec3& to, Vec3* hit) override
    {
        if (from.y > 0.0f && to.y <= 0.0f) {
            const float t = from.y / (from.y - to.y);
            if (hit)
                *hit = from + (to - from) * t;
            return true;
        }
        return ScenarioWallBetween(from, to);
    }
    int32_t FreeAnchorsInBox(const BoundingBox&, Vec3*, int32_t) override { return 0; }
    bool GetVehicleBox(const void*, BoundingBox*, Matrix*) override { return false; }
};

// When the player of the find scenario steps out of hiding.
constexpr int32_t FIND_PLAYER_SHOWS = 600;

// The crate the patrol scenario drops on the route: a box 6 across.
constexpr int32_t CRATE_ID = 7;
constexpr int32_t CRATE_FRAME = 450;
const Vec3 CRATE_AT{-105.0f, 0.0f, 20.0f};

void DropCrate(AIManager& manager, std::ostringstream& out)
{
    NavigateService* navigation = manager.GetNavigateService();
    if (!navigation)
        return;
    BoundingBox local;
    local.min = Vec3{-3.0f, 0.0f, -3.0f};
    local.max = Vec3{3.0f, 6.0f, 3.0f};
    Matrix at;
    at.SetIdentity();
    at.m[12] = CRATE_AT.x;
    at.m[13] = CRATE_AT.y;
    at.m[14] = CRATE_AT.z;
    navigation->GetObstacles().AddOrUpdate(CRATE_ID, local, at);
    char line[96];
    std::snprintf(line, sizeof(line), "  a crate drops at %.1f %.1f\n", static_cast<double>(CRATE_AT.x),
                  static_cast<double>(CRATE_AT.z));
    out << line;
}

// Makes the brain as the manager makes one for an actor: initialised with
// its parameters, added, prepared once and put to sleep.
bool AddScenarioNPC(AIManager& manager, std::vector<ScenarioNPC>& npcs, const char* name, const Vec3& at,
                    const CustomParams* params, std::ostringstream* strings = nullptr)
{
    ScenarioNPC npc;
    npc.character = std::make_unique<ScenarioCharacter>();
    npc.character->position = at;
    npc.character->drawn = false;
    std::unique_ptr<NPCBrain> brain;
    if (strings)
        brain = std::make_unique<StringsBrain>(npc.character.get(), name, *strings);
    else
        brain = std::make_unique<NPCBrain>(npc.character.get(), nullptr, name);
    if (!brain->Init(&manager, params))
        return false;
    npc.brain = brain.release();
    manager.AddBrain(npc.brain);
    npc.brain->PreUpdate();
    npc.brain->Disable(true);
    npcs.push_back(std::move(npc));
    return true;
}

void DescribeNPC(std::ostringstream& out, const ScenarioNPC& npc, bool active)
{
    char what[320];
    npc.brain->DescribeFrame(what, sizeof(what));
    char line[400];
    std::snprintf(line, sizeof(line), "  %s %s %s move %s\n", npc.brain->GetName(), active ? "thinks" : "sleeps", what,
                  GetPolicyName(npc.brain->GetApplied(POLICY_KIND_MOVE)) + 12);
    out << line;
}

// The sleep states of the row, as letters: A awake, a asleep, s settling,
// d settled.
std::string SleepLetters(const std::vector<ScenarioNPC>& npcs)
{
    std::string letters;
    for (const ScenarioNPC& npc : npcs) {
        const uint32_t flags = npc.brain->GetBrainFlags();
        letters += (flags & BRAIN_ASLEEP)           ? 'a'
                   : (flags & BRAIN_GOING_TO_SLEEP) ? 's'
                   : (flags & BRAIN_SLEEP_DONE)     ? 'd'
                                                    : 'A';
    }
    return letters;
}

// The walls of the running scenario, as segments on the ground plane.
struct WallSegment {
    float x0, z0, x1, z1;
};
std::vector<WallSegment> g_aScenarioWalls;

float CrossOnGround(float ax, float az, float bx, float bz)
{
    return ax * bz - az * bx;
}

// The state of the NPC's top task as its debug text names it.
const char* TopTaskState(const NPCBrain& brain)
{
    const Task* top = brain.GetTopTask();
    if (const auto* guard = dynamic_cast<const TaskGuardPoint*>(top))
        return TaskGuardPoint::StateName(guard->GetState());
    if (const auto* look = dynamic_cast<const TaskLookAround*>(top))
        return TaskLookAround::StateName(look->GetState());
    if (const auto* investigate = dynamic_cast<const TaskInvestigatePoint*>(top))
        return TaskInvestigatePoint::StateName(investigate->GetState());
    if (const auto* patrol = dynamic_cast<const TaskPatrol*>(top))
        return TaskPatrol::StateName(patrol->GetState());
    if (const auto* follow = dynamic_cast<const TaskFollowActor*>(top))
        return TaskFollowActor::StateName(follow->GetState());
    if (const auto* find = dynamic_cast<const TaskFindPlayer*>(top))
        return TaskFindPlayer::StateName(find->GetState());
    return "-";
}

constexpr float STONE_REACH = 250.0f;
constexpr int32_t STONE_SOUND = 10;

// The ears of the runs: every brain within the stone's reach hears it at
// full loudness (the level's hearing asks the world, which the runs lack).
void StoneLands(const std::vector<ScenarioNPC>& npcs, const Vec3& at, std::ostringstream& out)
{
    char line[96];
    std::snprintf(line, sizeof(line), "  a stone lands at %.1f %.1f\n", static_cast<double>(at.x),
                  static_cast<double>(at.z));
    out << line;
    for (const ScenarioNPC& npc : npcs) {
        if (Distance(npc.character->position, at) > STONE_REACH)
            continue;
        PerceptionEvent sound;
        sound.kind = SENSE_SOUND;
        sound.position = at;
        sound.code = STONE_SOUND;
        const float loudness = 1.0f;
        std::memcpy(&sound.word2, &loudness, sizeof(loudness));
        npc.brain->AddPerception(sound);
    }
}

// The eyes of the runs: a brain whose eye has the player in its cone sees
// him (no geometry hides him).
void LookForPlayer(const std::vector<ScenarioNPC>& npcs, const ScenarioPlayer& player)
{
    for (const ScenarioNPC& npc : npcs) {
        const Vec3 eye = player.position + Vec3{0.0f, 18.0f, 0.0f};
        if (!npc.brain->GetEye()->CanSeePoint(eye, 0, nullptr, -1, 1.0f))
            continue;
        PerceptionEvent seen;
        seen.kind = SENSE_SEE_PLAYER;
        npc.brain->AddPerception(seen);
    }
}

// The body lying where its NPC fell, for each guard whose eye sees it and
// who has not taken note of it yet (as the level's sense machine does).
void LookForBody(const std::vector<ScenarioNPC>& npcs, BaseActor& body, const NPCBrain& dead)
{
    for (const ScenarioNPC& npc : npcs) {
        if (npc.brain == &dead || npc.brain->IsDisabled() || !npc.brain->BodyWatch().ShouldNoticeBody(&body))
            continue;
        if (!npc.brain->GetEye()->CanSeePoint(dead.Bodies().corpsePosition, 0, nullptr, -1, 1.0f))
            continue;
        PerceptionEvent seen;
        seen.kind = SENSE_SEE_BODY;
        seen.object = &body;
        npc.brain->AddPerception(seen);
    }
}

// The body conditions of a brain, as the names its decision graph reads.
std::string BodyConditions(const NPCBrain& brain)
{
    std::string names;
    const uint32_t c = brain.GetConditions();
    const std::pair<uint32_t, const char*> bits[] = {{SEE_BODY, "SEE_BODY"},
                                                     {BODY_IS_DANGEROUS, "BODY_IS_DANGEROUS"},
                                                     {HAS_UNINVESTIGATED_BODY, "HAS_UNINVESTIGATED_BODY"},
                                                     {ATTENTION_ALARMED, "ATTENTION_ALARM"}};
    for (const auto& [bit, name] : bits)
        if (c & bit)
            names += names.empty() ? name : std::string(" ") + name;
    return names.empty() ? "-" : names;
}

}  // namespace

bool ScenarioWallBetween(const Vec3& from, const Vec3& to)
{
    for (const WallSegment& w : g_aScenarioWalls) {
        const float dx = to.x - from.x, dz = to.z - from.z;
        const float wx = w.x1 - w.x0, wz = w.z1 - w.z0;
        const float denominator = CrossOnGround(dx, dz, wx, wz);
        if (denominator == 0.0f)
            continue;
        const float t = CrossOnGround(w.x0 - from.x, w.z0 - from.z, wx, wz) / denominator;
        const float u = CrossOnGround(w.x0 - from.x, w.z0 - from.z, dx, dz) / denominator;
        if (t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f)
            return true;
    }
    return false;
}

bool IsBrainScenario(const std::string& name)
{
    return name == "sleep" || name == "move" || name == "aside" || name == "noise" || name == "sight" ||
           name == "patrol" || name == "follow" || name == "actions" || name == "find" || name == "body";
}

bool RunBrainScenario(const std::string& name, bool save, bool dump, AIManager& manager, int frames,
                      void (*advance)(void*), void* level, std::ostringstream& out)
{
    // The AI's program-wide parts, as the game's start makes them: the task
    // types and the decision graphs.
    TaskTypeTable types;
    types.Init();
    g_opTaskTypeTable = &types;
    LogicManager logic;
    ScenarioPlayer player;
    manager.SetPlayerModel(&player);
    // The reactions' runs read the AI's settings as the game has them at
    // the normal difficulty.
    const bool reactions =
        name == "noise" || name == "sight" || name == "patrol" || name == "follow" || name == "find" || name == "body";
    AISettings settings;
    std::unique_ptr<RootServer> root;
    if (reactions) {
        // The templates name their logic files under "scripts:".
        root = std::make_unique<RootServer>();
        root->SetPathAlias("scripts", "Scripts\\");
        g_opAISettings = &settings;
        settings.Load("scripts:ai.vaskvs", AI_SETTINGS_STARTUP_MASK);
        settings.Load(GetDifficultySettingsFile(1), AI_SETTINGS_DIFFICULTY_MASK);
    }
    g_aScenarioWalls.clear();
    ScenarioGround ground;
    std::vector<ScenarioNPC> npcs;
    BaseActor corpse;  // the game's side of the NPC that falls in the body run
    bool made = true;
    if (name == "noise") {
        // Two soldiers on guard in the open, the officer on guard behind a
        // wall; the player, disguised, stands away.
        CustomParams soldier;
        AddIntParam(soldier, "AI_EnableAlways", 1);
        CustomParams officer;
        AddIntParam(officer, "AI_Logic", 4);
        AddIntParam(officer, "AI_EnableAlways", 1);
        made = AddScenarioNPC(manager, npcs, "Guard1", {-104.0f, 0.0f, -30.0f}, &soldier) &&
               AddScenarioNPC(manager, npcs, "Guard2", {-98.0f, 0.0f, -30.0f}, &soldier) &&
               AddScenarioNPC(manager, npcs, "Officer", {-85.0f, 0.0f, -88.0f}, &officer);
        g_aScenarioWalls.push_back(WallSegment{-90.0f, -90.0f, -90.0f, -82.0f});
        for (ScenarioNPC& npc : npcs)
            made = made && npc.brain->RunGuardPointTask(nullptr);
        player.position = Vec3{-60.0f, 0.0f, -60.0f};
        player.camouflaged = true;
    } else if (name == "sight") {
        // Two idle guards; the first tells the level script of every change
        // of its attention. The player walks past in front of them.
        CustomParams first;
        AddIntParam(first, "AI_EnableAlways", 1);
        made = AddScenarioNPC(manager, npcs, "Guard1", {-110.0f, 0.0f, -30.0f}, &first) &&
               AddScenarioNPC(manager, npcs, "Guard2", {-104.0f, 0.0f, -30.0f}, &first);
        if (made) {
            uint32_t mode = npcs[0].brain->GetModeFlags();
            uint32_t brainFlags = npcs[0].brain->GetBrainFlags();
            ApplyModeSwitch("notify_attention_change", true, mode, brainFlags);
            npcs[0].brain->SetModeFlags(mode);
        }
        player.position = Vec3{-200.0f, 0.0f, -90.0f};
    } else if (name == "body") {
        // Guard1 idles in the yard; Guard2, 40 units before him, is shot by
        // the player from the north and falls where Guard1 sees him.
        CustomParams params;
        AddIntParam(params, "AI_EnableAlways", 1);
        made = AddScenarioNPC(manager, npcs, "Guard1", {-110.0f, 0.0f, -30.0f}, &params) &&
               AddScenarioNPC(manager, npcs, "Guard2", {-110.0f, 0.0f, -70.0f}, &params);
        if (made) {
            corpse.SetAIActor(npcs[1].brain);
            // Guard1 carries a rifle on his back.
            npcs[0].character->slotWeapon[0] = true;
            npcs[0].character->slotKind[0] = 1;
        }
        player.position = Vec3{-110.0f, 0.0f, -150.0f};
    } else if (name == "patrol") {
        // A leader and a follower on the level's DemoRoute: the leader waits
        // 3 s every 12 s of walking, the follower keeps its place behind.
        CustomParams params;
        AddIntParam(params, "AI_EnableAlways", 1);
        made = AddScenarioNPC(manager, npcs, "Leader", {-105.0f, 0.0f, -50.0f}, &params) &&
               AddScenarioNPC(manager, npcs, "Follower", {-100.0f, 0.0f, -62.0f}, &params);
        CustomParams job;
        AddFloatParam(job, "Wait pause", 3.0f);
        AddFloatParam(job, "Wait interval", 12.0f);
        made = made && npcs[0].brain->RunPatrolTask("DemoRoute", nullptr, false, 0, &job) &&
               npcs[1].brain->RunPatrolTask("DemoRoute", npcs[0].brain, true, 0, &job);
        player.position = Vec3{-200.0f, 0.0f, -200.0f};
        if (NavigateService* navigation = manager.GetNavigateService())
            navigation->SetWorld(&ground);
    } else if (name == "follow") {
        // A guard patrols the DemoRoute alone; his escort, 45 away, follows
        // him 20 behind and runs while farther than 60.
        CustomParams params;
        AddIntParam(params, "AI_EnableAlways", 1);
        made = AddScenarioNPC(manager, npcs, "Guard", {-105.0f, 0.0f, -50.0f}, &params) &&
               AddScenarioNPC(manager, npcs, "Escort", {-95.0f, 0.0f, -95.0f}, &params) &&
               npcs[0].brain->RunPatrolTask("DemoRoute", nullptr, false, 0, nullptr);
        Task* task = made ? npcs[1].brain->CreateTaskOfType(TASK_FOLLOW_ACTOR, -1) : nullptr;
        if (auto* follow = dynamic_cast<TaskFollowActor*>(task)) {
            CustomParams job;
            AddIntParam(job, "DistanceRun", 1);
            follow->Setup(npcs[0].character.get(), 0.0f, 0.0f, -20.0f);
            follow->ReadParams(&job);
            made = npcs[1].brain->GetTasks().PushTask(TASK_FOLLOW_ACTOR, follow) != -1;
        } else {
            made = false;
        }
        player.position = Vec3{-200.0f, 0.0f, -200.0f};
    } else if (name == "actions") {
        // A guard in the yard takes a queue of action strings.
        CustomParams params;
        AddIntParam(params, "AI_EnableAlways", 1);
        made = AddScenarioNPC(manager, npcs, "Guard", {-105.0f, 0.0f, -20.0f}, &params, &out);
        if (made) {
            auto* task = new ScenarioStringsTask(npcs[0].brain, out);
            for (const char* text : ACTION_STRINGS) {
                out << "  queue " << text << "\n";
                made = made && task->AddActionString(text) == 0;
            }
            made = made && npcs[0].brain->GetTasks().PushTask(TASK_SCRIPT_DEFAULT, task) != -1;
        }
        player.position = Vec3{-200.0f, 0.0f, -200.0f};
    } else if (name == "find") {
        // A guard who lost the player as he ran north past the bench goes to
        // find him; the player hides until he steps out before the guard.
        CustomParams params;
        AddIntParam(params, "AI_EnableAlways", 1);
        made = AddScenarioNPC(manager, npcs, "Guard", {-105.0f, 0.0f, -20.0f}, &params);
        if (made) {
            EnemyInformation& knows = npcs[0].brain->GetEnemyInformation();
            knows.SetLastPosition({-100.0f, 0.0f, 40.0f}, {0.0f, 0.0f, 10.0f});
            knows.SetMissed(false);
            made = npcs[0].brain->GetTasks().RunTask(TASK_FIND_PLAYER) != -1;
        }
        player.position = Vec3{-300.0f, 0.0f, 300.0f};
    } else if (name == "sleep") {
        // A row of NPCs along +x; the player walks along it.
        for (int32_t i = 0; i < SLEEP_ROW && made; ++i) {
            char id[16];
            std::snprintf(id, sizeof(id), "row%02d", i);
            made = AddScenarioNPC(manager, npcs, id, {SLEEP_ROW_SPACING * static_cast<float>(i), 0.0f, 400.0f},
                                  nullptr);
        }
    } else {
        // Two guards in the yard, with the demo level's switches.
        CustomParams first;
        AddIntParam(first, "AI_CanLookPlayer", 1);
        AddIntParam(first, "AI_EnableAlways", 1);
        CustomParams second;
        AddIntParam(second, "AI_EnableAlways", 1);
        // For the bump Guard1 comes from afar: two idle guards standing
        // together start to talk, and a guard in a conversation keeps his
        // place when bumped.
        const float firstX = name == "aside" ? -190.0f : -110.0f;
        made = AddScenarioNPC(manager, npcs, "Guard1", {firstX, 0.0f, -30.0f}, &first) &&
               AddScenarioNPC(manager, npcs, "Guard2", {-104.0f, 0.0f, -30.0f}, &second);
        player.position = Vec3{-60.0f, 0.0f, -60.0f};
    }
    // The leaders of the patrol and the follow runs have their game actors.
    if (made && (name == "patrol" || name == "follow")) {
        ScenarioNPC& leader = npcs[0];
        leader.gameActor = std::make_unique<BaseCombatActor>();
        leader.gameActor->SetAIActor(leader.brain);
        leader.character->gameActor = leader.gameActor.get();
    }
    if (!made) {
        out << "  a brain failed to start\n";
        for (ScenarioNPC& npc : npcs)
            manager.RemoveBrain(npc.brain, nullptr);
        if (NavigateService* navigation = manager.GetNavigateService())
            navigation->SetWorld(nullptr);
        manager.SetPlayerModel(nullptr);
        g_opTaskTypeTable = nullptr;
        g_opAISettings = nullptr;
        return false;
    }
    out << "# brains " << manager.GetBrainCount() << "\n";

    std::vector<Vec3> trail;  // where the patrol walked, every fifth frame
    std::string lastLetters;
    std::vector<std::string> lastLines(npcs.size());
    // In the middle of the run the brains tell of themselves, and are saved
    // and loaded back; false when that fails.
    const auto MidRun = [&](int frame) {
        if (frame != frames / 2 || (!save && !dump))
            return true;
        std::vector<NPCBrain*> brains;
        for (ScenarioNPC& npc : npcs)
            brains.push_back(npc.brain);
        if (dump)
            DumpBrains(brains, out);
        // The body the guard knows of keeps its id, as a level's objects do.
        std::vector<BaseEntity*> objects;
        if (name == "body")
            objects.push_back(&corpse);
        return !save || SaveAndLoadBrains(manager, brains, out, objects);
    };
    for (int frame = 1; frame <= frames; ++frame) {
        advance(level);
        if (name == "sleep")
            player.position = Vec3{static_cast<float>(frame) * 0.5f, 0.0f, 400.0f};
        if (name == "move" && frame == 2)
            out << "  order move: " << (npcs[0].brain->RunMovePathTask({-100.0f, 0.0f, -70.0f}) ? "taken" : "refused")
                << "\n";
        if (name == "patrol" && frame == CRATE_FRAME)
            DropCrate(manager, out);
        if (name == "find" && frame >= FIND_PLAYER_SHOWS) {
            if (frame == FIND_PLAYER_SHOWS) {
                const NPCBrain& guard = *npcs[0].brain;
                player.position = guard.BaseNPC::GetPosition() + guard.BaseNPC::GetFacing() * 30.0f;
                out << "  the player steps out before the guard, who sees him\n";
                npcs[0].brain->GetEnemyInformation().SetSee();
            }
            LookForPlayer(npcs, player);
        }
        if (name == "noise" && frame == 30)
            StoneLands(npcs, Vec3{-100.0f, 0.0f, -80.0f}, out);
        if (name == "sight") {
            player.position.x = std::min(-60.0f, player.position.x + 0.75f);
            LookForPlayer(npcs, player);
        }
        if (name == "body") {
            if (frame == BODY_HIT_FRAME) {
                out << "  Guard2 is hit from the north\n";
                AIMessage hit;
                hit.position = Vec3{0.0f, 0.0f, -1.0f};
                npcs[1].brain->QueueAIMessage(AI_MESSAGE_HIT, hit);
            }
            if (frame == BODY_FALL_FRAME) {
                out << "  Guard2 falls\n";
                // As the game tells it: the actor is killed, its body is known.
                manager.OnActorDown(&corpse, 0);
                manager.OnObjectKnown(&corpse, AI_OBJECT_BODY);
                player.position = Vec3{-110.0f, 0.0f, -400.0f};
            }
            if (frame > BODY_FALL_FRAME)
                LookForBody(npcs, corpse, *npcs[1].brain);
        }
        if (name == "aside" && frame == 45) {
            // Guard1 walks into Guard2, whose brain is asked to step aside.
            npcs[0].character->position = Vec3{-110.0f, 0.0f, -30.0f};
            const bool can = npcs[1].brain->CanGoAside(npcs[0].brain);
            out << "  bump: Guard2 " << (can ? "may" : "may not") << " go aside\n";
            if (can)
                npcs[1].brain->RunGoAsideTask(npcs[0].brain);
        }
        manager.Update(BRAIN_FRAME_TIME);
        for (ScenarioNPC& npc : npcs)
            npc.character->Step(BRAIN_FRAME_TIME);
        if (name == "patrol" && frame % 5 == 0)
            for (ScenarioNPC& npc : npcs)
                trail.push_back(npc.character->position);

        if (name == "sleep") {
            const std::string letters = SleepLetters(npcs);
            if (letters != lastLetters || frame % 150 == 0 || frame == frames) {
                char line[96];
                std::snprintf(line, sizeof(line), "frame %d player %.1f active %d\n", frame,
                              static_cast<double>(player.position.x), manager.GetActiveCount());
                out << line << "  " << letters << "\n";
                lastLetters = letters;
            }
            if (!MidRun(frame))
                break;
            continue;
        }
        // A line per NPC whenever its state changes, and every second.
        bool header = false;
        for (size_t i = 0; i < npcs.size(); ++i) {
            const ScenarioNPC& npc = npcs[i];
            std::ostringstream line;
            const bool events = npc.brain->GetTasks().GetEvents()[0] != '\0';
            char state[160];
            std::snprintf(state, sizeof(state), "%d %s %d", npc.brain->GetCurrentTaskType(),
                          GetPolicyName(npc.brain->GetApplied(POLICY_KIND_MOVE)),
                          npc.character->moveMode);
            if (reactions) {
                const size_t used = std::strlen(state);
                std::snprintf(state + used, sizeof(state) - used, " att %d %s", npc.brain->GetAttention(),
                              TopTaskState(*npc.brain));
            }
            if (!events && state == lastLines[i] && frame % 30 != 0 && frame != frames)
                continue;
            lastLines[i] = state;
            if (!header) {
                char title[48];
                std::snprintf(title, sizeof(title), "frame %d\n", frame);
                out << title;
                header = true;
            }
            DescribeNPC(out, npc, manager.IsActive(npc.brain));
            if (reactions) {
                char mind[160];
                std::snprintf(mind, sizeof(mind), "    attention %d task state %s hearing 0x%x voice %d\n",
                              npc.brain->GetAttention(), TopTaskState(*npc.brain), npc.brain->Senses().hearingFlags,
                              npc.brain->Voice().GetLastAsked());
                out << mind;
                if (name == "body" && !npc.brain->IsDisabled()) {
                    std::snprintf(mind, sizeof(mind), "    body conditions %s\n", BodyConditions(*npc.brain).c_str());
                    out << mind;
                }
                const auto* investigate = dynamic_cast<const TaskInvestigatePoint*>(npc.brain->GetTopTask());
                // The target is chosen by the task's first step.
                if (investigate && investigate->GetState() != TaskInvestigatePoint::STATE_IDLE) {
                    const Vec3& to = investigate->GetTargetPoint();
                    std::snprintf(mind, sizeof(mind), "    goes to see %.2f %.2f\n", static_cast<double>(to.x),
                                  static_cast<double>(to.z));
                    out << mind;
                }
            }
        }
        if (!MidRun(frame))
            break;
    }
    if (name == "body") {
        // The body leaves with the run.
        manager.ForgetObject(&corpse, AI_OBJECT_BODY);
        corpse.SetAIActor(nullptr);
    }
    if (name == "patrol") {
        // A top view: the waypoints, the route and where the two walked.
        auto* paths = manager.GetComponentAs<PathManager>(AI_PATH_MANAGER);
        Path* route = paths ? paths->MakeStaticPath("DemoRoute") : nullptr;
        out << "# the yard from above: the route (#) and the patrol's steps (*)\n";
        DrawNetworkPicture(out, *manager.GetWaypointNetwork(), route, trail, 5.0f);
        if (route)
            Path::Release(route);
    }
    // The brains go before their characters and their game actors.
    for (ScenarioNPC& npc : npcs) {
        manager.RemoveBrain(npc.brain, nullptr);
        if (npc.gameActor)
            npc.gameActor->SetAIActor(nullptr);
    }
    if (NavigateService* navigation = manager.GetNavigateService(); navigation && navigation->GetWorld() == &ground)
        navigation->SetWorld(nullptr);
    manager.SetPlayerModel(nullptr);
    g_opTaskTypeTable = nullptr;
    g_opAISettings = nullptr;
    g_aScenarioWalls.clear();
    return true;
}

}  // namespace Vask

namespace Vask {

namespace {

class BrainScenarioFactory final : public AIComponentFactory {
public:
    using AIComponentFactory::AIComponentFactory;
};

}  // namespace

AIComponentFactory* MakeBrainScenarioFactory(AIManager* manager)
{
    return new BrainScenarioFactory(manager);
}

}  // namespace Vask
