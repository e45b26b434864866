#include "BrainScenario.h"

#include "AI/AIHost.h"
#include "AI/AIManager.h"
#include "AI/AISettings.h"
#include "AI/AITimer.h"
#include "AI/ActorProperties.h"
#include "AI/NPCEye.h"
#include "AI/ReactionTasks.h"
#include "AI/LogicManager.h"
#include "AI/TaskTypeTable.h"
#include "AI/MovementTasks.h"
#include "AI/NPCBrain.h"
#include "AI/Task.h"
#include "Core/RootServer.h"
#include "Game/CustomParams.h"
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

// One NPC of the run: its character and its brain (the manager owns the
// brain once it is added).
struct ScenarioNPC {
    std::unique_ptr<ScenarioCharacter> character;
    NPCBrain* brain = nullptr;
};

void AddIntParam(CustomParams& params, const char* name, int32_t value)
{
    CustomParam& p = params.Add();
    p.type = CUSTOM_PARAM_INT;
    p.name = name;
    p.value.i = value;
}

// Makes the brain as the manager makes one for an actor: initialised with
// its parameters, added, prepared once and put to sleep.
bool AddScenarioNPC(AIManager& manager, std::vector<ScenarioNPC>& npcs, const char* name, const Vec3& at,
                    const CustomParams* params)
{
    ScenarioNPC npc;
    npc.character = std::make_unique<ScenarioCharacter>();
    npc.character->position = at;
    npc.character->drawn = false;
    auto brain = std::make_unique<NPCBrain>(npc.character.get(), nullptr, name);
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
        const uint32_t flags = npc.brain->GetBrainFlagsValue();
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
    return name == "sleep" || name == "move" || name == "aside" || name == "noise" || name == "sight";
}

bool RunBrainScenario(const std::string& name, AIManager& manager, int frames, void (*advance)(void*), void* level,
                      std::ostringstream& out)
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
    const bool reactions = name == "noise" || name == "sight";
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
    std::vector<ScenarioNPC> npcs;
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
        made = AddScenarioNPC(manager, npcs, "Guard1", {-110.0f, 0.0f, -30.0f}, &first) &&
               AddScenarioNPC(manager, npcs, "Guard2", {-104.0f, 0.0f, -30.0f}, &second);
        player.position = Vec3{-60.0f, 0.0f, -60.0f};
    }
    if (!made) {
        out << "  a brain failed to start\n";
        for (ScenarioNPC& npc : npcs)
            manager.RemoveBrain(npc.brain, nullptr);
        manager.SetPlayerModel(nullptr);
        g_opTaskTypeTable = nullptr;
        g_opAISettings = nullptr;
        return false;
    }
    out << "# brains " << manager.GetBrainCount() << "\n";

    std::string lastLetters;
    std::vector<std::string> lastLines(npcs.size());
    for (int frame = 1; frame <= frames; ++frame) {
        advance(level);
        if (name == "sleep")
            player.position = Vec3{static_cast<float>(frame) * 0.5f, 0.0f, 400.0f};
        if (name == "move" && frame == 2)
            out << "  order move: " << (npcs[0].brain->RunMovePathTask({-100.0f, 0.0f, -70.0f}) ? "taken" : "refused")
                << "\n";
        if (name == "noise" && frame == 30)
            StoneLands(npcs, Vec3{-100.0f, 0.0f, -80.0f}, out);
        if (name == "sight") {
            player.position.x = std::min(-60.0f, player.position.x + 0.75f);
            LookForPlayer(npcs, player);
        }
        if (name == "aside" && frame == 45) {
            // Guard1 walks into Guard2, whose brain is asked to step aside.
            const bool can = npcs[1].brain->CanGoAside(npcs[0].brain);
            out << "  bump: Guard2 " << (can ? "may" : "may not") << " go aside\n";
            if (can)
                npcs[1].brain->RunGoAsideTask(npcs[0].brain);
        }
        manager.Update(BRAIN_FRAME_TIME);
        for (ScenarioNPC& npc : npcs)
            npc.character->Step(BRAIN_FRAME_TIME);

        if (name == "sleep") {
            const std::string letters = SleepLetters(npcs);
            if (letters != lastLetters || frame % 150 == 0 || frame == frames) {
                char line[96];
                std::snprintf(line, sizeof(line), "frame %d player %.1f active %d\n", frame,
                              static_cast<double>(player.position.x), manager.GetActiveCount());
                out << line << "  " << letters << "\n";
                lastLetters = letters;
            }
            continue;
        }
        // A line per NPC whenever its state changes, and every second.
        bool header = false;
        for (size_t i = 0; i < npcs.size(); ++i) {
            const ScenarioNPC& npc = npcs[i];
            std::ostringstream line;
            const bool events = npc.brain->GetScheduleEvents()[0] != '\0';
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
                              npc.brain->GetAttention(), TopTaskState(*npc.brain), npc.brain->GetHearingFlags(),
                              npc.brain->GetLastVoice());
                out << mind;
                if (const auto* investigate = dynamic_cast<const TaskInvestigatePoint*>(npc.brain->GetTopTask())) {
                    const Vec3& to = investigate->GetTargetPoint();
                    std::snprintf(mind, sizeof(mind), "    goes to see %.2f %.2f\n", static_cast<double>(to.x),
                                  static_cast<double>(to.z));
                    out << mind;
                }
            }
        }
    }
    // The brains go before their characters.
    for (ScenarioNPC& npc : npcs)
        manager.RemoveBrain(npc.brain, nullptr);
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
