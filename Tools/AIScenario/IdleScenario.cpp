/*
 * Stages one of four idle scenes without graphics and writes what the NPCs do as a transcript.
 * RunIdleScenario installs the global task table and settings, builds the scene's NPCs through
 * AddIdleNPC, starts their idle tasks and then loops over the frames. In each frame the clock
 * moves, the manager ticks the brains, the characters step, and Describe turns each NPC into text
 * that is compared with its previous line. The brains point at characters owned by the local NPC
 * list, and the globals point at local objects, so the brains are removed first and the globals
 * cleared before the function returns.
 */
#include "IdleScenario.h"
#include "BrainSave.h"

#include "AI/framework/AISettings.h"
#include "AI/framework/AITimer.h"
#include "AI/framework/ConferenceLogic.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tasks/TaskIdle.h"
#include "AI/framework/TaskTypeTable.h"
#include "Base/Log.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Random.h"
#include "Core/RootServer.h"
#include "Core/Stream.h"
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

// Game time per tick; the runner's level clock advances by the same step, so the two must be
// changed together.
constexpr float IDLE_FRAME_TIME = 1.0f / 30.0f;

// The demo soldier's animations the idle life names, with their lengths.
struct NamedAnimation {
    const char* name;
    float seconds;
};
// An entry's position plus 10 is its animation index, so an insertion shifts the index of every
// entry after it. The 21 entries take the indices 10 to 30.
constexpr NamedAnimation SOLDIER_ANIMATIONS[] = {
    {"Relaxed_Idle_GuardLook", 4.0f},   {"Relaxed_Idle_LookGround", 3.5f}, {"Relaxed_Smoke_Start", 2.5f},
    {"Relaxed_Smoke_End", 2.0f},        {"Relaxed_Talk_Scratch2", 2.33f},  {"Relaxed_Talk_Idle", 3.0f},
    {"Relaxed_Talk_Gesture", 2.0f},     {"Act_ProjectY_PressButton", 1.3f}, {"Relaxed_Talk_1", 3.0f},
    {"Relaxed_Talk_2", 2.33f},          {"Relaxed_Talk_3", 3.0f},           {"Relaxed_Talk_Don'tKnow", 1.2f},
    {"Relaxed_Talk_Don'tKnow2", 1.2f},  {"Relaxed_Talk_Express1", 1.2f},    {"Relaxed_Talk_Kivok1", 1.2f},
    {"Relaxed_Talk_Kivok2", 1.2f},      {"Relaxed_Talk_Laugh1", 1.2f},      {"Relaxed_Talk_Laugh2", 1.2f},
    {"Relaxed_Talk_Laugh3", 1.2f},      {"Relaxed_Talk_Rub", 2.33f},        {"Relaxed_Talk_Scratch1", 2.33f},
};

// A character of the runs that knows the demo soldier's animations.
class IdleCharacter final : public ScenarioCharacter {
public:
    // Exact, case-sensitive search: "Relaxed_Idle_LookGround" is entry 1 and gives 11, an unknown
    // name gives -1.
    int32_t FindAnimation(const char* name) const override
    {
        for (int32_t i = 0; i < static_cast<int32_t>(std::size(SOLDIER_ANIMATIONS)); ++i)
            if (std::strcmp(SOLDIER_ANIMATIONS[i].name, name) == 0)
                return 10 + i;
        return -1;
    }
    // Undoes the offset of FindAnimation: 12 gives entry 2, "Relaxed_Smoke_Start". An index below
    // 10 turns negative and one above 30 passes the end, and both give null, which Describe prints
    // as "?".
    const char* GetAnimationName(int32_t index) const override
    {
        const int32_t i = index - 10;
        return i >= 0 && i < static_cast<int32_t>(std::size(SOLDIER_ANIMATIONS)) ? SOLDIER_ANIMATIONS[i].name
                                                                                 : nullptr;
    }
    // The body's own animations: smoking starts and ends, idle gestures.
    bool PlayAnimation(const char* name, int32_t) override
    {
        // The smoking state begins and ends when the animation is requested, not when it has
        // played out. The end clears the whole action state.
        if (std::strcmp(name, "smoking_start") == 0)
            actionState = NPC_ACTION_STATE_SMOKING;
        else if (std::strcmp(name, "smoking_end") == 0)
            actionState = 0;
        // Kept until the next animation replaces it, so the transcript goes on showing the last
        // one played.
        lastAnimation = name;
        return true;
    }
    // The index is ignored and the text is fixed, so two gestures in a row leave the transcript
    // line unchanged.
    bool PlayIdleAnimation(int32_t) override
    {
        lastAnimation = "idle gesture";
        return true;
    }
    // Seconds for an index from FindAnimation, 0 for an index outside the table.
    float GetAnimationLength(int32_t index) const override
    {
        const int32_t i = index - 10;
        return i >= 0 && i < static_cast<int32_t>(std::size(SOLDIER_ANIMATIONS)) ? SOLDIER_ANIMATIONS[i].seconds
                                                                                 : 0.0f;
    }
    std::string lastAnimation;
};

// Owns the character and the job. The brain is a plain pointer, since AddIdleNPC gives up its
// ownership when it registers the brain with the manager.
struct IdleNPC {
    std::unique_ptr<IdleCharacter> character;
    NPCBrain* brain = nullptr;
    std::unique_ptr<CustomParams> job;
};

// Builds the character and brain, registers the brain and appends the NPC. When Init fails nothing
// is registered or appended, and the brain is destroyed before the character it points at, because
// locals go in reverse order.
bool AddIdleNPC(AIManager& manager, std::vector<IdleNPC>& npcs, const char* name, const Vec3& at, float yaw,
                std::unique_ptr<CustomParams> job)
{
    IdleNPC npc;
    npc.character = std::make_unique<IdleCharacter>();
    npc.character->position = at;
    npc.character->yaw = yaw;
    npc.character->drawn = true;
    CustomParams params;
    AddIntParam(params, "AI_EnableAlways", 1);
    auto brain = std::make_unique<NPCBrain>(npc.character.get(), nullptr, name);
    if (!brain->Init(&manager, &params))
        return false;
    npc.brain = brain.release();
    manager.AddBrain(npc.brain);
    npc.job = std::move(job);
    // Only the owning pointers move; the character stays where it is on the heap, so the brain's
    // pointer to it survives the vector's growth.
    npcs.push_back(std::move(npc));
    return true;
}

// What the idle task of the NPC does, as one line of the transcript.
std::string Describe(const IdleNPC& npc, std::string* where)
{
    // The place goes out separately so that the caller can compare the rest of the line without
    // it.
    char place[64];
    std::snprintf(place, sizeof(place), " at %.1f %.1f", static_cast<double>(npc.character->position.x),
                  static_cast<double>(npc.character->position.z));
    *where = place;
    // Null when another task is on top of the stack or there is none; the line then shows the task
    // type's number instead of an idle state.
    const auto* idle = dynamic_cast<const TaskIdle*>(npc.brain->GetTopTask());
    char text[256];
    if (!idle) {
        std::snprintf(text, sizeof(text), "%s task %d", npc.brain->GetName(), npc.brain->GetCurrentTaskType());
        return text;
    }
    int used = std::snprintf(text, sizeof(text), "%s %s", npc.brain->GetName(), TaskIdle::StateName(idle->GetState()));
    // Adds to the line while there is room. snprintf returns the length it wanted, so with used at
    // 250, " smoking" writes 5 characters, used becomes 258 and later calls do nothing. Without
    // the check the remaining size would wrap to a huge unsigned number.
    auto append = [&](const char* format, auto... values) {
        if (used >= 0 && used < static_cast<int>(sizeof(text)))
            used += std::snprintf(text + used, sizeof(text) - static_cast<size_t>(used), format, values...);
    };
    const int32_t custom = npc.character->GetCustomAnimId();
    if (custom != -1) {
        const char* animation = npc.character->GetAnimationName(custom);
        append(" plays %s", animation ? animation : "?");
    }
    if (npc.brain->TestState(TEST_SMOKING))
        append(" smoking");
    if (!npc.character->lastAnimation.empty())
        append(" (%s)", npc.character->lastAnimation.c_str());
    if (idle->GetState() == TaskIdle::STATE_PLAY_CUSTOM_ANIMATION)
        append(" phase %d", idle->GetCurrentPhase());
    // Talk is shown only for an NPC that holds a conference slot. The line's name needs an index
    // above 0 and below the node count, so node 0 is not printed and GetNode gets no index past
    // the end.
    if (idle->GetConferenceSlot()) {
        append(" slot %s", (idle->GetRuntimeFlags() & IDLE_RT_SPEAKER) ? "speaker" : "listener");
        const ConferenceLogic* logic = idle->GetConferenceLogic();
        if (logic && idle->IsSpeakingLine() && idle->GetReplicIndex() > 0 &&
            idle->GetReplicIndex() < logic->GetNodeCount())
            append(" says %s", logic->GetNode(idle->GetReplicIndex()).name.c_str());
    }
    return text;
}

}  // namespace

// Keep in step with the branches of RunIdleScenario: its last branch takes whatever is left, so a
// name added only here would run as "return".
bool IsIdleScenario(const std::string& name)
{
    return name == "life" || name == "talk" || name == "cascade" || name == "return";
}

// Returns false when a brain, an idle task or the save fails. The caller's advance moves the level
// clock by one frame.
bool RunIdleScenario(const std::string& name, bool save, AIManager& manager, int frames, void (*advance)(void*),
                     void* level, std::ostringstream& out)
{
    TaskTypeTable types;
    types.Init();
    g_opTaskTypeTable = &types;
    LogicManager logic;
    RootServer root;
    // The alias must exist before the settings below are loaded through "scripts:".
    root.SetPathAlias("scripts", "Scripts\\");
    AISettings settings;
    g_opAISettings = &settings;
    settings.Load("scripts:ai.vaskvs", AI_SETTINGS_STARTUP_MASK);
    settings.Load(GetDifficultySettingsFile(1), AI_SETTINGS_DIFFICULTY_MASK);

    std::vector<IdleNPC> npcs;
    bool made = true;
    if (name == "life") {
        // One soldier alone in the yard: the idle life's own choices.
        auto job = std::make_unique<CustomParams>();
        AddFloatParam(*job, "Patrol point radius", 40.0f);
        AddFloatParam(*job, "Patrol point best step", 30.0f);
        AddFloatParam(*job, "Smoke interval", 30.0f);
        AddFloatParam(*job, "Idle animation interval", 8.0f);
        made = AddIdleNPC(manager, npcs, "Smoker", {-110.0f, 0.0f, -30.0f}, 0.0f, std::move(job));
    } else if (name == "talk") {
        // Two guards in the yard, six units apart, facing each other; they
        // neither stroll nor smoke, so the talk is what they do.
        for (int i = 0; i < 2 && made; ++i) {
            // Each guard needs a job of his own, because AddIdleNPC takes ownership of it.
            auto job = std::make_unique<CustomParams>();
            AddIntParam(*job, "Can Patrol Point", 0);
            AddIntParam(*job, "Can Smoke", 0);
            AddIntParam(*job, "Can idle animation", 0);
            // Guard1 stands at x -110 and Guard2 at x -104, with yaws a quarter turn to either
            // side of zero.
            made = AddIdleNPC(manager, npcs, i == 0 ? "Guard1" : "Guard2",
                              {-110.0f + 6.0f * static_cast<float>(i), 0.0f, -30.0f},
                              i == 0 ? -1.5707964f : 1.5707964f, std::move(job));
        }
    } else if (name == "cascade") {
        // A guard at his post plays three phases in turn; the level script
        // hears of every phase.
        auto job = std::make_unique<CustomParams>();
        AddTextParam(*job, "Animation name", "Relaxed_Idle_GuardLook");
        AddTextParam(*job, "Animation name #2", "Relaxed_Idle_LookGround");
        AddTextParam(*job, "Animation name #3", "Relaxed_Talk_Idle");
        AddFloatParam(*job, "Time #2", 2.0f);
        AddIntParam(*job, "Script anim notify", 1);
        made = AddIdleNPC(manager, npcs, "Watcher", {-104.0f, 0.0f, -30.0f}, 0.0f, std::move(job));
    } else {
        // A guard who keeps to his spawn place and facing; he is pushed away
        // and turned after a second.
        auto job = std::make_unique<CustomParams>();
        AddIntParam(*job, "Return spawn place", 1);
        AddIntParam(*job, "Restore spawn direction", 1);
        // The push in frame 30 takes him from z -30 to z 5, 35 units, which is beyond this limit.
        AddFloatParam(*job, "Spawn place return limit", 20.0f);
        AddFloatParam(*job, "Return place noise", 0.0f);
        AddIntParam(*job, "Can Patrol Point", 0);
        AddIntParam(*job, "Can Smoke", 0);
        AddIntParam(*job, "Can Speak", 0);
        made = AddIdleNPC(manager, npcs, "Keeper", {-110.0f, 0.0f, -30.0f}, 0.0f, std::move(job));
    }
    // Tasks start only after all brains are registered, so both guards exist before either begins.
    // After one failure the rest are not started.
    for (IdleNPC& npc : npcs)
        made = made && npc.brain->RunIdleTask(npc.job.get());
    if (!made) {
        out << "  a brain failed to start\n";
    } else {
        out << "# idle brains " << manager.GetBrainCount() << "\n";
        // Starts out empty, so frame 1 prints a line for every NPC.
        std::vector<std::string> last(npcs.size());
        // 600 frames give 300. A run of one frame gives 0, which the loop never reaches, so it has
        // neither save nor reseed.
        const int savePoint = frames / 2;
        for (int frame = 1; frame <= frames; ++frame) {
            advance(level);
            // Happens before the tick, so the brain meets the new place in this same frame. Runs
            // shorter than 30 frames have no push.
            if (name == "return" && frame == 30) {
                npcs[0].character->position = Vec3{-110.0f, 0.0f, 5.0f};
                npcs[0].character->yaw = 2.0f;
                out << "  Keeper is pushed away\n";
            }
            manager.Update(IDLE_FRAME_TIME);
            for (IdleNPC& npc : npcs)
                npc.character->Step(IDLE_FRAME_TIME);
            bool header = false;
            for (size_t i = 0; i < npcs.size(); ++i) {
                // Positions change every frame of a walk: a line is written
                // when the rest changes, and every two seconds.
                std::string where;
                const std::string what = Describe(npcs[i], &where);
                // The last frame is written too, so the transcript ends with each NPC's final
                // place.
                if (what == last[i] && frame % 60 != 0 && frame != frames)
                    continue;
                last[i] = what;
                if (!header) {
                    out << "frame " << frame << "\n";
                    header = true;
                }
                out << "  " << what << where << "\n";
            }
            // Comes after the frame's lines are written, so a save can affect only the frames that
            // follow.
            if (frame == savePoint) {
                std::vector<NPCBrain*> brains;
                for (IdleNPC& npc : npcs)
                    brains.push_back(npc.brain);
                if (save && !SaveAndLoadBrains(manager, brains, out))
                    made = false;
                // The game's random state is not part of a save: the runs
                // with and without the save start a new sequence here.
                SeedRandom(static_cast<uint32_t>(frame));
            }
            if (!made)
                break;
        }
    }
    // Also reached after a failure, for the brains that were added. It must come before the NPC
    // list is destroyed, since that frees the characters the brains point at.
    for (IdleNPC& npc : npcs)
        manager.RemoveBrain(npc.brain, nullptr);
    g_opTaskTypeTable = nullptr;
    g_opAISettings = nullptr;
    return made;
}

}  // namespace Vask
