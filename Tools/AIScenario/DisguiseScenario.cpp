/*
 * Stages a player in an enemy uniform among NPC brains and prints how the camouflage and risk
 * analyzers judge him. RunDisguiseScenario builds the settings and task table, hangs the player on
 * the manager and the camouflage analyzer, adds the NPCs and then loops over the frames. In a
 * frame the clock moves first, then the scripted player, then the eyes feed perceptions to the
 * brains, the manager updates, and the characters step. The text block comes last, so it shows the
 * result of that frame. The manager, the analyzer and two globals hold pointers to locals of the
 * run, so the teardown belongs to the run itself.
 */
#include "DisguiseScenario.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/AISettings.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/body/NPCEye.h"
#include "AI/disguise/RiskLevelAnalyzer.h"
#include "AI/perception/SenseMachine.h"
#include "AI/framework/TaskTypeTable.h"
#include "Core/RootServer.h"
#include "Game/templates/CustomParams.h"
#include "ScenarioCharacter.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Vask {

namespace {

// The scripted events count frames but print fixed times, such as frame 30 with "t=1.00", so a
// change here also needs new frame numbers or new texts.
constexpr float DISGUISE_FRAME_TIME = 1.0f / 30.0f;
constexpr uint32_t GERMAN_SOLDIER = 0x20001;
constexpr uint32_t GERMAN_OFFICER = 0x20002;
constexpr uint32_t BRITISH_RIFLE = 0x30001;

// The character sits behind a unique_ptr so that its address, which the brain was built with,
// stays the same when the vector grows or the struct is moved. The brain pointer does not own: the
// brain goes to the manager in AddNPC and is given up through RemoveBrain, which must happen while
// the character still exists.
struct DisguiseNPC {
    std::unique_ptr<ScenarioCharacter> character;
    NPCBrain* brain = nullptr;
};

// The disguised player of the runs: where he is, the uniform he wears and
// the weapons he holds.
class DisguisedPlayer final : public AIPlayerModel, public DisguisePlayerSource {
public:
    bool IsReady() const override { return true; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return position; }
    void Update() override {}
    bool IsCamouflaged() const override { return true; }
    // Hands out a copy of the facts, so a weapon the run puts into the player's hand shows up at
    // the next read.
    bool Read(DisguisePlayer& out) override
    {
        out = facts;
        return true;
    }
    Vec3 position{0.0f, 0.0f, 0.0f};
    DisguisePlayer facts;
};

// Builds a character and its brain, registers the brain and appends the pair to npcs. If Init
// fails, both are destroyed here, the brain before the character it points to, and nothing has
// been registered or appended. NPCs added by earlier calls stay in npcs for the caller to remove.
bool AddNPC(AIManager& manager, std::vector<DisguiseNPC>& npcs, const char* name, const Vec3& at, uint32_t uniform,
            const CustomParams* params)
{
    DisguiseNPC npc;
    npc.character = std::make_unique<ScenarioCharacter>();
    npc.character->position = at;
    npc.character->drawn = false;
    auto brain = std::make_unique<NPCBrain>(npc.character.get(), nullptr, name);
    if (!brain->Init(&manager, params))
        return false;
    // The uniform is set before the manager gets the brain, so no update sees this NPC without its
    // form code.
    brain->Decamouflage().SetFormCode(uniform);
    npc.brain = brain.release();
    manager.AddBrain(npc.brain);
    npc.brain->PreUpdate();
    npcs.push_back(std::move(npc));
    return true;
}

// The eyes of the runs: a brain whose eye has the player in its cone sees
// him, disguise and all.
void LookForPlayer(const std::vector<DisguiseNPC>& npcs, const DisguisedPlayer& player)
{
    // The point tested lies 18 units above the player's position, not at his feet. No walls are
    // tested here, only the eye. The perception is added anew in every frame in which the test
    // passes.
    for (const DisguiseNPC& npc : npcs) {
        const Vec3 eye = player.position + Vec3{0.0f, 18.0f, 0.0f};
        if (!npc.brain->GetEye()->CanSeePoint(eye, 0, nullptr, -1, 1.0f))
            continue;
        PerceptionEvent seen;
        seen.kind = SENSE_SEE_PLAYER;
        npc.brain->AddPerception(seen);
    }
}

// One NPC's line: what it knows, its camouflage state and the methods
// that count for it.
std::string DescribeNPC(const DisguiseNPC& npc)
{
    char line[400];
    const ActorCamouflage* c = npc.brain->GetCamouflage();
    std::snprintf(line, sizeof(line), "  %s %s dist %.1f threat %.2f%s", npc.brain->GetName(),
                  npc.brain->KnowsPlayer() ? "KNOWS the player" : "fooled", static_cast<double>(c->playerDistance),
                  static_cast<double>(c->maxThreat), c->decamouflaged ? " UNMASKS" : "");
    std::string text = line;
    // Slot 0 is left out; the results, the timers and the method names share the index m.
    for (int32_t m = 1; m < DECAMOUFLAGE_SLOTS; ++m) {
        const MethodResult& r = c->results[m];
        const AIIntervalTimer& timer = c->reactionTimers[m];
        const float elapsed = timer.IsRunning() ? ReactionElapsed(timer) : 0.0f;
        // A method with no total and no threat is still listed while its reaction timer runs. The
        // limit of 0.005 s matches the two decimals printed: 0.004 s would read as 0.00 and tell
        // nothing.
        if (r.total == 0.0f && r.threat == 0.0f && !(elapsed > 0.005f))
            continue;
        std::snprintf(line, sizeof(line), "\n    %s total %.2f threat %.2f%s%s timer %.2f",
                      DECAMOUFLAGE_METHOD_NAMES[m], static_cast<double>(r.total), static_cast<double>(r.threat),
                      r.watching ? " watching" : "", r.decamouflaged ? " unmasks" : "",
                      static_cast<double>(elapsed));
        // The method lines begin with a line break instead of ending with one, so the single break
        // added at the return closes the text whether or not a method was listed.
        text += line;
    }
    return text + "\n";
}

}  // namespace

bool IsDisguiseScenario(const std::string& name)
{
    return name == "officer" || name == "weapon" || name == "disable";
}

// The name is not checked here: any name but "officer" gets the single soldier, so
// IsDisguiseScenario should be asked first. Returns false when an analyzer is absent or an NPC
// cannot be started, with the reason written to out.
bool RunDisguiseScenario(const std::string& name, AIManager& manager, int frames, void (*advance)(void*), void* level,
                         std::ostringstream& out)
{
    TaskTypeTable types;
    types.Init();
    g_opTaskTypeTable = &types;
    LogicManager logic;
    RootServer root;
    // The alias has to exist before the settings load, because their path begins with "scripts:".
    root.SetPathAlias("scripts", "Scripts\\");
    // The game's settings at the normal difficulty.
    AISettings settings;
    g_opAISettings = &settings;
    settings.Load("scripts:ai.vaskvs", AI_SETTINGS_STARTUP_MASK);
    settings.Load(GetDifficultySettingsFile(1), AI_SETTINGS_DIFFICULTY_MASK);

    DisguisedPlayer player;
    manager.SetPlayerModel(&player);
    auto* camouflage = manager.GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER);
    auto* risk = manager.GetComponentAs<RiskLevelAnalyzer>(AI_RISK_LEVEL_ANALYZER);
    // Both analyzers are used without further tests in the frame loop, so the run ends here if
    // either is absent. No brain has been added yet, so there is none to remove.
    if (!camouflage || !risk) {
        out << "  no camouflage or risk analyzer\n";
        manager.SetPlayerModel(nullptr);
        g_opAISettings = nullptr;
        g_opTaskTypeTable = nullptr;
        return false;
    }
    camouflage->SetPlayerSource(&player);
    // The player wears a German officer's uniform taken from a body.
    player.facts.formCode = GERMAN_OFFICER;

    std::vector<DisguiseNPC> npcs;
    CustomParams soldier;
    AddIntParam(soldier, "AI_EnableAlways", 1);
    bool made = true;
    if (name == "officer") {
        // Two soldiers and, further on, an officer, all facing -z; the
        // player walks past in front of them along z = -60.
        CustomParams officer;
        AddIntParam(officer, "AI_EnableAlways", 1);
        AddIntParam(officer, "AI_DecamouflageLevel", 3);
        // The chain stops at the first NPC that fails; those made before it are in npcs and are
        // removed below.
        made = AddNPC(manager, npcs, "Soldier1", {0.0f, 0.0f, 0.0f}, GERMAN_SOLDIER, &soldier) &&
               AddNPC(manager, npcs, "Soldier2", {40.0f, 0.0f, 0.0f}, GERMAN_SOLDIER, &soldier) &&
               AddNPC(manager, npcs, "Officer", {200.0f, 0.0f, 0.0f}, GERMAN_OFFICER, &officer);
        player.position = Vec3{-100.0f, 0.0f, -60.0f};
    } else {
        // One soldier; the player stands 90 units in front of him, for the
        // "disable" run with a British rifle on his shoulder.
        made = AddNPC(manager, npcs, "Soldier1", {0.0f, 0.0f, 0.0f}, GERMAN_SOLDIER, &soldier);
        player.position = Vec3{0.0f, 0.0f, -90.0f};
        if (name == "disable")
            player.facts.shoulder = DisguiseWeapon{true, WEAPON_RIFLE, BRITISH_RIFLE, false};
    }
    // After one failure the remaining NPCs are not given their guard task, and made stays false.
    for (DisguiseNPC& npc : npcs)
        made = made && npc.brain->RunGuardPointTask(nullptr);
    if (!made) {
        out << "  a brain failed to start\n";
        for (DisguiseNPC& npc : npcs)
            manager.RemoveBrain(npc.brain, nullptr);
        manager.SetPlayerModel(nullptr);
        g_opAISettings = nullptr;
        g_opTaskTypeTable = nullptr;
        return false;
    }
    out << "# disguise " << name << ": the player wears a German officer's uniform\n";

    std::string lastState;
    for (int frame = 1; frame <= frames; ++frame) {
        advance(level);
        const float t = static_cast<float>(frame) * DISGUISE_FRAME_TIME;
        char line[200];
        if (name == "officer") {
            // The walk covers 0.75 units a frame, 22.5 a second. He reaches x = 170 at frame 360,
            // is nearest to the officer's post at frame 400 (x = 200, z = -30, 30 units away) and
            // is back on z = -60 at frame 440. Shorter runs do not show the whole detour.
            player.position.x = -100.0f + static_cast<float>(frame) * 0.75f;
            // Past the soldiers he turns towards the officer for a moment and
            // goes on.
            if (player.position.x > 170.0f && player.position.x < 200.0f)
                player.position.z = -60.0f + (player.position.x - 170.0f);
            else if (player.position.x >= 200.0f && player.position.x < 230.0f)
                player.position.z = -30.0f - (player.position.x - 200.0f);
            else
                player.position.z = -60.0f;
        }
        if (name != "officer" && frame == 1) {
            // The uniform is on: the methods that give it away now, as the
            // level's messages.
            manager.HandleEvent(AI_EVENT_PLAYER_FORM_CHANGED, 0, 0);
        }
        if (name == "weapon" && frame == 30) {
            out << "  t=1.00 the player draws a British rifle\n";
            player.facts.hand = DisguiseWeapon{true, WEAPON_RIFLE, BRITISH_RIFLE, false};
        }
        // Five seconds are 150 frames, so a run has to go beyond frame 165 to cover the whole time
        // the method is off.
        if (name == "disable" && frame == 15) {
            out << "  t=0.50 the level script switches MoveWithOppositeWeapon off for 5 s\n";
            camouflage->DisableMethod(DM_MOVE_WITH_OPPOSITE_WEAPON, 5.0f);
        }
        // The perceptions must be in place before the manager updates, so that the brains can use
        // them in the same frame. The characters step after it, once the brains have had their
        // turn.
        LookForPlayer(npcs, player);
        manager.Update(DISGUISE_FRAME_TIME);
        for (DisguiseNPC& npc : npcs)
            npc.character->Step(DISGUISE_FRAME_TIME);

        // A block whenever what an NPC knows, the methods or the icons
        // change, and every half second.
        int32_t icon = 0;
        uint32_t colour = 0;
        const float total = camouflage->GetGlobalState(&icon, &colour);
        char key[160];
        // Only values that change in steps go into the key. The totals, distances and timers are
        // left out, since they can drift from frame to frame and would print a block nearly every
        // time.
        std::snprintf(key, sizeof(key), "%08x %08x %d %d", camouflage->GetApplicableMethods(),
                      camouflage->GetDisabledMethods(), icon, risk->GetIcon());
        std::string state = key;
        // Knowing the player outranks unmasking him: a brain that does both is marked K. Three
        // fooled NPCs add " - - -".
        for (const DisguiseNPC& npc : npcs)
            state += npc.brain->KnowsPlayer() ? " K" : npc.brain->GetCamouflage()->decamouflaged ? " U" : " -";
        // The first frame prints because lastState starts empty and the key is never empty. The
        // last frame prints too, so the output ends with the final state.
        if (state == lastState && frame % 15 != 0 && frame != frames)
            continue;
        lastState = state;
        std::snprintf(line, sizeof(line),
                      "t=%.2f player %.1f %.1f\n  methods 0x%08x disabled 0x%08x total %.2f icon %d | risk %.2f icon %d "
                      "colour 0x%08X\n",
                      static_cast<double>(t), static_cast<double>(player.position.x),
                      static_cast<double>(player.position.z), camouflage->GetApplicableMethods(),
                      camouflage->GetDisabledMethods(), static_cast<double>(total), icon,
                      static_cast<double>(risk->GetLevel()), risk->GetIcon(), risk->GetColour());
        out << line;
        for (const DisguiseNPC& npc : npcs)
            out << DescribeNPC(npc);
    }
    // The brains go first, while their characters, the settings and the task table still exist.
    // The player is a local of this function, so the analyzer and the manager must let go of him
    // before the return.
    for (DisguiseNPC& npc : npcs)
        manager.RemoveBrain(npc.brain, nullptr);
    camouflage->SetPlayerSource(nullptr);
    manager.SetPlayerModel(nullptr);
    g_opAISettings = nullptr;
    g_opTaskTypeTable = nullptr;
    return true;
}

}  // namespace Vask
