#include "AlarmScenario.h"

#include "AI/framework/AIManager.h"
#include "AI/perception/AIMemory.h"
#include "AI/framework/AISettings.h"
#include "AI/tasks/AlarmTasks.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/body/NPCEye.h"
#include "AI/perception/SenseMachine.h"
#include "AI/framework/TaskTypeTable.h"
#include "Core/FourCC.h"
#include "Core/RootServer.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/templates/CustomParams.h"
#include "ScenarioCharacter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Vask {

namespace {

constexpr float ALARM_FRAME_TIME = 1.0f / 30.0f;
constexpr float ALARM_PI = 3.14159265f;

// A task the run has an NPC's brain start at a frame.
struct AlarmOrder {
    int32_t frame;
    int32_t npc;
    int32_t type;
};

struct AlarmNPC {
    std::unique_ptr<ScenarioCharacter> character;
    std::unique_ptr<BaseCombatActor> actor;  // the game actor the level knows it by, when it has one
    NPCBrain* brain = nullptr;
};

// A brain on a character of the run, awake; with an actor, the level knows
// the NPC by it.
bool AddAlarmNPC(AIManager& manager, std::vector<AlarmNPC>& npcs, const char* name, const Vec3& at, float yaw,
                 bool withActor, const CustomParams* params)
{
    AlarmNPC npc;
    npc.character = std::make_unique<ScenarioCharacter>();
    npc.character->position = at;
    npc.character->yaw = yaw;
    npc.character->drawn = false;
    if (withActor)
        npc.actor = std::make_unique<BaseCombatActor>();
    auto brain = std::make_unique<NPCBrain>(npc.character.get(), npc.actor.get(), name);
    if (!brain->Init(&manager, params))
        return false;
    npc.brain = brain.release();
    manager.AddBrain(npc.brain);
    npc.brain->PreUpdate();
    npcs.push_back(std::move(npc));
    return true;
}

// The eyes of the runs: a brain whose eye has the player in its cone sees
// him (no geometry hides him).
void AlarmLookForPlayer(const std::vector<AlarmNPC>& npcs, const ScenarioPlayer& player)
{
    for (const AlarmNPC& npc : npcs) {
        const Vec3 eye = player.position + Vec3{0.0f, 18.0f, 0.0f};
        if (!npc.brain->GetEye()->CanSeePoint(eye, 0, nullptr, -1, 1.0f))
            continue;
        PerceptionEvent seen;
        seen.kind = SENSE_SEE_PLAYER;
        npc.brain->AddPerception(seen);
    }
}

// The state of the NPC's top task as its debug text names it.
const char* AlarmTaskState(const NPCBrain& brain)
{
    const Task* top = brain.GetTopTask();
    if (const auto* call = dynamic_cast<const TaskCallAlert*>(top))
        return TaskCallAlert::StateName(call->GetState());
    if (const auto* body = dynamic_cast<const TaskInvestigateBody*>(top))
        return TaskInvestigateBody::StateName(body->GetState());
    if (const auto* panic = dynamic_cast<const TaskPanic*>(top))
        return TaskPanic::StateName(panic->GetState());
    if (const auto* stop = dynamic_cast<const TaskShowStopMove*>(top))
        return TaskShowStopMove::StateName(stop->GetState());
    return "-";
}

// The body's requests that show: the events it starts, a custom animation,
// the raised hands.
std::string AlarmBodyText(const AlarmNPC& npc)
{
    std::string text;
    char item[48];
    for (int32_t i = 0; i < npc.brain->GetEventCount(); ++i) {
        std::snprintf(item, sizeof(item), " event 0x%x", npc.brain->GetEvent(i));
        text += item;
    }
    if (npc.character->customAnimation != -1) {
        std::snprintf(item, sizeof(item), " animation %d", npc.character->customAnimation);
        text += item;
    }
    if (npc.brain->HasSurrendered())
        text += " HANDS UP";
    return text;
}

}  // namespace

bool IsAlarmScenario(const std::string& name)
{
    return name == "call" || name == "body" || name == "panic" || name == "stopmove";
}

bool RunAlarmScenario(const std::string& name, AIManager& manager, int frames, void (*advance)(void*), void* level,
                      std::ostringstream& out)
{
    // The AI's program-wide parts, as the game's start makes them, and its
    // settings at the normal difficulty.
    TaskTypeTable types;
    types.Init();
    g_opTaskTypeTable = &types;
    LogicManager logic;
    ScenarioPlayer player;
    manager.SetPlayerModel(&player);
    AISettings settings;
    RootServer root;
    root.SetPathAlias("scripts", "Scripts\\");
    g_opAISettings = &settings;
    settings.Load("scripts:ai.vaskvs", AI_SETTINGS_STARTUP_MASK);
    settings.Load(GetDifficultySettingsFile(1), AI_SETTINGS_DIFFICULTY_MASK);

    std::vector<AlarmNPC> npcs;
    AIAnchorPoint alarm;
    BaseCombatActor body;
    bool made = true;
    bool looks = true;  // whether the NPCs' eyes look for the player
    std::vector<AlarmOrder> orders;
    if (name == "call") {
        // A guard in the yard sees the player; the demo's alarm post stands
        // 60 away by the house, facing south.
        alarm.m_dwId = MakeFourCC("ALR1");
        alarm.m_dwActionId = MakeFourCC("ALRM");
        alarm.m_dwFlags = ANCHOR_POINT_ANIMATION;
        alarm.m_asTexts[0] = "Wave";
        const float half = 180.0f * ALARM_PI / 180.0f * 0.5f;
        alarm.Place(nullptr, {-60.0f, 0.0f, 30.0f}, Quaternion{0.0f, std::sin(half), 0.0f, std::cos(half)});
        manager.RegisterAnchorAction(&alarm);
        CustomParams guard;
        AddIntParam(guard, "AI_EnableAlways", 1);
        made = AddAlarmNPC(manager, npcs, "Guard", {-105.0f, 0.0f, -20.0f}, 0.0f, false, &guard);
        // The level's anchors are found through its world, which the run
        // lacks: the guard is given the post as the level's script gives one.
        if (made)
            npcs[0].brain->Alarm().SetAlertAnchor(&alarm);
        player.position = Vec3{-100.0f, 0.0f, -90.0f};
        orders.push_back(AlarmOrder{20, 0, TASK_CALL_ALERT});
    } else if (name == "body") {
        // A dead soldier lies in the yard; a guard 50 away noticed him.
        body.SetPosition({-100.0f, 0.0f, 30.0f}, nullptr);
        body.SetStateFlags(ACTOR_DOWN, true);
        body.SetHealth(0);
        CustomParams guard;
        AddIntParam(guard, "AI_EnableAlways", 1);
        made = AddAlarmNPC(manager, npcs, "Guard", {-105.0f, 0.0f, -20.0f}, 0.0f, false, &guard);
        player.position = Vec3{-300.0f, 0.0f, 300.0f};
        looks = false;
        orders.push_back(AlarmOrder{5, 0, TASK_INVESTIGATE_BODY});
    } else if (name == "panic") {
        // A civilian in the yard runs from the armed player 60 away. Later
        // the player corners an unarmed porter far out where no way leads:
        // the porter gives himself up, until a guard near him turns and sees
        // him.
        // (A civilian of the demo's template never knows the player, whom
        // it does not take for an enemy, so it cannot give itself up.)
        CustomParams civilian;
        AddIntParam(civilian, "AI_EnableAlways", 1);
        AddIntParam(civilian, "AI_Logic", 3);
        CustomParams soldier;
        AddIntParam(soldier, "AI_EnableAlways", 1);
        AddIntParam(soldier, "AI_Group", 1);
        AddFloatParam(soldier, "AI_GroupRadius", 250.0f);
        made = AddAlarmNPC(manager, npcs, "Civilian", {-100.0f, 0.0f, -20.0f}, ALARM_PI, false, &civilian) &&
               AddAlarmNPC(manager, npcs, "Porter", {400.0f, 0.0f, 400.0f}, ALARM_PI, false, &soldier) &&
               AddAlarmNPC(manager, npcs, "Guard", {400.0f, 0.0f, 520.0f}, ALARM_PI, false, &soldier);
        player.position = Vec3{-100.0f, 0.0f, 40.0f};
        orders.push_back(AlarmOrder{10, 0, TASK_PANIC});
        orders.push_back(AlarmOrder{310, 1, TASK_PANIC});
    } else if (name == "stopmove") {
        // A guard of the yard, which he keeps; the disguised player walks
        // in from 90 away, into his guarded area 60 before him, and stops
        // 35 before him. (The run tells the brain when the player is inside
        // the guarded area.)
        CustomParams guard;
        AddIntParam(guard, "AI_EnableAlways", 1);
        AddIntParam(guard, "AI_GuardOutdoorZone", 1);
        CustomParam& room = guard.Add();
        room.type = CUSTOM_PARAM_STRING;
        room.name = "AI_GuardRoom";
        room.text = "YARD";
        made = AddAlarmNPC(manager, npcs, "Guard", {-100.0f, 0.0f, -20.0f}, 0.0f, true, &guard);
        player.position = Vec3{-100.0f, 0.0f, -110.0f};
        player.camouflaged = true;
        orders.push_back(AlarmOrder{70, 0, TASK_SHOW_STOP_MOVE});
    }
    if (!made) {
        out << "  a brain failed to start\n";
        for (AlarmNPC& npc : npcs)
            manager.RemoveBrain(npc.brain, nullptr);
        manager.SetPlayerModel(nullptr);
        g_opTaskTypeTable = nullptr;
        g_opAISettings = nullptr;
        return false;
    }
    out << "# brains " << manager.GetBrainCount() << "\n";

    std::vector<std::string> lastLines(npcs.size());
    for (int frame = 1; frame <= frames; ++frame) {
        advance(level);
        for (const AlarmOrder& order : orders) {
            if (order.frame != frame)
                continue;
            if (name == "body") {
                // The guard's memory keeps the body as his eyes would leave it.
                out << "  the guard notices the body at -100 30\n";
                AIMemoryRecord seen(TYPE_INFO_BODY);
                seen.object = &body;
                seen.position = Vec3{-100.0f, 0.0f, 30.0f};
                seen.lifetime = 600.0f;
                npcs[0].brain->GetMemory()->StoreOrUpdate(seen);
            }
            // The brain's own task service starts the task, as its decision
            // would.
            NPCBrain& brain = *npcs[static_cast<size_t>(order.npc)].brain;
            const bool taken = brain.GetTasks().StartTaskOfType(order.type);
            out << "  " << brain.GetName() << " starts " << brain.GetTasks().GetTaskName(order.type) << (taken ? "" : ": refused")
                << "\n";
        }
        if (name == "panic" && frame == 300) {
            out << "  the player corners the porter\n";
            player.position = Vec3{400.0f, 0.0f, 430.0f};
        }
        if (name == "stopmove") {
            // The player walks up to 35 from the guard, inside his room.
            player.position.z = std::min(-55.0f, player.position.z + 0.5f);
            npcs[0].brain->SetBrainFlag(TaskShowStopMove::BRAIN_PLAYER_IN_GUARDED_AREA, player.position.z > -80.0f);
        }
        if (name == "panic" && frame == 420) {
            out << "  the guard turns round\n";
            npcs[2].character->yaw = 0.0f;
        }
        if (looks)
            AlarmLookForPlayer(npcs, player);
        manager.Update(ALARM_FRAME_TIME);
        for (AlarmNPC& npc : npcs)
            npc.character->Step(ALARM_FRAME_TIME);

        bool header = false;
        for (size_t i = 0; i < npcs.size(); ++i) {
            const AlarmNPC& npc = npcs[i];
            const bool events = npc.brain->GetTasks().GetEvents()[0] != '\0';
            char state[256];
            std::snprintf(state, sizeof(state), "%s %s att %d voice %d%s", AlarmTaskState(*npc.brain),
                          GetPolicyName(npc.brain->GetApplied(POLICY_KIND_MOVE)) + 12, npc.brain->GetAttention(),
                          npc.brain->Voice().GetLastAsked(), AlarmBodyText(npc).c_str());
            if (!events && state == lastLines[i] && frame % 30 != 0 && frame != frames)
                continue;
            lastLines[i] = state;
            if (!header) {
                char title[48];
                std::snprintf(title, sizeof(title), "frame %d\n", frame);
                out << title;
                header = true;
            }
            char what[320];
            npc.brain->DescribeFrame(what, sizeof(what));
            out << "  " << npc.brain->GetName() << " " << what << "\n    " << state << "\n";
        }
    }
    if (name == "call") {
        char line[96];
        std::snprintf(line, sizeof(line), "# global alert %s, local alert of group 0 %s\n",
                      manager.IsGlobalAlert() ? "on" : "off", manager.IsLocalAlert(0) ? "on" : "off");
        out << line;
    }
    if (name == "body")
        out << "# the body is " << (manager.IsBodyVisited(&body) ? "visited" : "not visited") << "\n";
    // The brains go before their characters and the anchor.
    for (AlarmNPC& npc : npcs)
        manager.RemoveBrain(npc.brain, nullptr);
    if (name == "call")
        manager.RemoveActor(&alarm);
    manager.SetPlayerModel(nullptr);
    g_opTaskTypeTable = nullptr;
    g_opAISettings = nullptr;
    return true;
}

}  // namespace Vask
