/*
 * Runs short scripted fights between NPC brains and a player, and writes what the fighters do.
 * RunFightScenario sets up the settings, the player, the walls and the fighters, then drives the
 * frames: clock, scripted events, sight, manager update, character steps, report. The walls are
 * shared state of the file: the run fills them, and FightWallBetween answers from them for the
 * sight test here and for callers outside. Describe is more than a printer, because it counts the
 * bursts and empties the magazine, which the brains can notice in the next frame. The manager and
 * two globals point at locals of the run until its teardown.
 */
#include "FightScenario.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/perception/AIMemory.h"
#include "AI/framework/AISettings.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/body/NPCEye.h"
#include "AI/tasks/TaskFollowPlayer.h"
#include "AI/tasks/TaskProtectiveManouver.h"
#include "AI/tasks/TaskSmartFight.h"
#include "AI/framework/TaskTypeTable.h"
#include "Core/RootServer.h"
#include "Game/entity/BaseEntity.h"
#include "Game/templates/CustomParams.h"
#include "ScenarioCharacter.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Vask {

namespace {

constexpr float FIGHT_FRAME_TIME = 1.0f / 30.0f;
// Bursts a magazine holds in the runs.
constexpr int32_t FIGHT_BURSTS_PER_MAGAZINE = 3;

// A wall is a segment on the ground plane from (x0, z0) to (x1, z1). It has no height, so it
// blocks a line at any level.
struct FightWall {
    float x0, z0, x1, z1;
};
// Cleared at the start and the end of a run, so a run does not inherit the walls of the one
// before, and outside a run nothing is blocked.
std::vector<FightWall> g_aFightWalls;

// Cross product of two ground vectors: zero when they are parallel or one has no length, otherwise
// its sign tells the side. (1, 0) with (0, 1) gives 1.
float FightCross(float ax, float az, float bx, float bz)
{
    return ax * bz - az * bx;
}

// The player of the fights: he looks along a direction, may sit in a
// vehicle, and stands outdoors.
class FightPlayer final : public ScenarioPlayer {
public:
    Vec3 GetLookDirection() const override { return look; }
    BaseEntity* GetVehicle() const override { return vehicle; }
    Vec3 look{0.0f, 0.0f, -1.0f};
    BaseEntity* vehicle = nullptr;
};

// The fields last, pulls, loaded and throws hold what Describe saw at its previous call, so that
// it can report changes only. bursts is the run's own count, which also decides when the magazine
// is empty. The brain is not owned here; the character is, and must outlive the brain's time with
// the manager.
struct Fighter {
    std::unique_ptr<ScenarioCharacter> character;
    NPCBrain* brain = nullptr;
    std::string last;
    int32_t pulls = 0;
    int32_t bursts = 0;
    bool loaded = true;
    int32_t throws = 0;
};

// Makes a fighter with its weapon in slot 0 and hands its brain to the manager. On a failed Init
// nothing is registered or appended, and both objects are freed here.
bool AddFighter(AIManager& manager, std::vector<Fighter>& fighters, const char* name, const Vec3& at, int32_t weapon)
{
    Fighter f;
    f.character = std::make_unique<ScenarioCharacter>();
    ScenarioCharacter& ch = *f.character;
    ch.position = at;
    ch.drawn = true;
    // A negative kind means no weapon, as for the guards of the "aside" run: the slot, the hands,
    // the fire pauses and the grenade keep the defaults of ScenarioCharacter.
    if (weapon >= 0) {
        ch.slotKind[0] = weapon;
        ch.weaponInHands = 0;
        ch.raised = true;
        ch.weaponValues.firePauseInterval = 1.0f;
        ch.weaponValues.firePauseTime = 0.8f;
        ch.grenadeTemplate = "Grenade";
    }
    CustomParams params;
    AddIntParam(params, "AI_EnableAlways", 1);
    auto brain = std::make_unique<NPCBrain>(f.character.get(), nullptr, name);
    if (!brain->Init(&manager, &params))
        return false;
    f.brain = brain.release();
    manager.AddBrain(f.brain);
    fighters.push_back(std::move(f));
    return true;
}

// The eyes of the runs: a brain whose eye has the player in its cone sees
// him unless a wall of the run stands between them.
void LookForPlayer(std::vector<Fighter>& fighters, const FightPlayer& player)
{
    // The wall test runs on ground positions, while the eye test uses a point 18 units above the
    // player. Both have to pass before the brain is told.
    for (Fighter& f : fighters) {
        const Vec3 eye = player.position + Vec3{0.0f, 18.0f, 0.0f};
        if (FightWallBetween(f.brain->BaseNPC::GetPosition(), player.position) ||
            !f.brain->GetEye()->CanSeePoint(eye, 0, nullptr, -1, 1.0f))
            continue;
        PerceptionEvent seen;
        seen.kind = SENSE_SEE_PLAYER;
        f.brain->AddPerception(seen);
    }
}

// The result is "-" for a task of another type and for a null task, since a dynamic_cast of null
// gives null.
const char* TaskStateName(const Task* task)
{
    if (const auto* fight = dynamic_cast<const TaskSmartFight*>(task))
        return TaskSmartFight::SmartStateName(fight->GetState());
    if (const auto* follow = dynamic_cast<const TaskFollowPlayer*>(task))
        return TaskFollowPlayer::FollowStateName(follow->GetState());
    if (const auto* aside = dynamic_cast<const TaskProtectiveManouver*>(task))
        return TaskProtectiveManouver::StateName(aside->GetState());
    return "-";
}

// Cuts a policy name down to what follows "_POLICY_", which is 8 characters long: a name ending in
// "_POLICY_RUN" gives "RUN". The result points into the name itself, so nothing is allocated. A
// code without a name, or a name without that part, gives "-".
const char* Short(uint32_t code)
{
    const char* name = GetPolicyName(code);
    const char* cut = name ? std::strstr(name, "_POLICY_") : nullptr;
    return cut ? cut + 8 : "-";
}

// Compares the fighter with what the previous call stored, and writes a line when the state text
// changed, something happened, or a full second (30 frames) has passed. It must run once a frame,
// even when nothing gets printed, or events would merge.
void Describe(std::ostringstream& out, int frame, Fighter& f, const FightPlayer& player)
{
    NPCBrain& b = *f.brain;
    const Task* top = b.GetTopTask();
    char state[200];
    std::snprintf(state, sizeof(state), "%s %s %s %s fire %s", b.GetTasks().GetTaskName(b.GetCurrentTaskType()),
                  TaskStateName(top), b.GetRequestedKind() == ACTION_KIND_MOVE ? Short(b.GetRequested(POLICY_KIND_MOVE))
                                                                               : Short(b.GetRequested(POLICY_KIND_STAND)),
                  b.GetRequestedKind() == ACTION_KIND_MOVE ? "moves" : "stands",
                  Short(b.GetApplied(POLICY_KIND_FIRE)));
    ScenarioCharacter& ch = *f.character;
    std::vector<std::string> notes;
    // Any rise of the counter since the last call counts as one burst, however many pulls it
    // covers.
    if (ch.triggerPulls != f.pulls) {
        f.pulls = ch.triggerPulls;
        ++f.bursts;
        notes.emplace_back("fires a burst");
        // The runs' magazine holds a few bursts.
        if (f.bursts % FIGHT_BURSTS_PER_MAGAZINE == 0) {
            // With three bursts to a magazine this happens at bursts 3, 6, 9 and so on.
            ch.loaded = false;
            notes.emplace_back("the magazine is empty");
        }
    }
    // The emptying above is recorded here in the same call without a note. Only because f.loaded
    // is then false does the later return to loaded show up as a reload.
    if (ch.loaded != f.loaded) {
        if (ch.loaded)
            notes.emplace_back("reloads");
        f.loaded = ch.loaded;
    }
    if (ch.throws != f.throws) {
        f.throws = ch.throws;
        char text[120];
        std::snprintf(text, sizeof(text), "throws a grenade at %.0f %.0f", static_cast<double>(ch.lastThrow[2].x),
                      static_cast<double>(ch.lastThrow[2].z));
        notes.emplace_back(text);
    }
    const bool changed = state != f.last;
    if (!changed && notes.empty() && frame % 30 != 0)
        return;
    f.last = state;
    const Vec3& at = b.BaseNPC::GetPosition();
    char line[400];
    std::snprintf(line, sizeof(line), "frame %d %s at %.1f %.1f, %.0f from the player: %s\n", frame, b.GetName(),
                  static_cast<double>(at.x), static_cast<double>(at.z),
                  static_cast<double>(LevelDistance(player.position, at)), state);
    out << line;
    for (const std::string& note : notes)
        out << "  " << b.GetName() << " " << note << "\n";
    if (const auto* aside = dynamic_cast<const TaskProtectiveManouver*>(top)) {
        if (changed) {
            const Vec3& e = aside->GetEscapePoint();
            std::snprintf(line, sizeof(line), "  danger 0x%x, escape point %.0f %.0f\n", aside->GetDangerInfo(),
                          static_cast<double>(e.x), static_cast<double>(e.z));
            out << line;
        }
    }
    // The firing position is printed only between these two states, so the test depends on the
    // order of the TaskCombat state values. A state inserted between them would be included.
    if (const auto* combat = dynamic_cast<const TaskCombat*>(top)) {
        if (changed && combat->GetState() >= TaskCombat::STATE_OCCUPY_FIRE_POSITION &&
            combat->GetState() <= TaskCombat::STATE_RELOAD_AT_FIRE_POSITION) {
            const Vec3& p = combat->GetFirePosition().position;
            std::snprintf(line, sizeof(line), "  firing position %.0f %.0f\n", static_cast<double>(p.x),
                          static_cast<double>(p.z));
            out << line;
        }
    }
}

}  // namespace

// Solves from + t * (to - from) = wall start + u * (wall end - wall start) for each wall; the
// lines cross within both segments when t and u lie in 0..1. From (0, -20) to (130, 4) with the
// wall x = 65, z = -12..-4, the denominator is 1040 and both t and u are 520 / 1040 = 0.5, so the
// wall blocks. Ends count as hits.
bool FightWallBetween(const Vec3& from, const Vec3& to)
{
    for (const FightWall& w : g_aFightWalls) {
        const float dx = to.x - from.x, dz = to.z - from.z;
        const float wx = w.x1 - w.x0, wz = w.z1 - w.z0;
        const float denominator = FightCross(dx, dz, wx, wz);
        // Zero means that the line runs parallel to the wall or that one of them has no length. It
        // is passed over before the division, so a line running along a wall is not blocked by it.
        if (denominator == 0.0f)
            continue;
        const float t = FightCross(w.x0 - from.x, w.z0 - from.z, wx, wz) / denominator;
        const float u = FightCross(w.x0 - from.x, w.z0 - from.z, dx, dz) / denominator;
        if (t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f)
            return true;
    }
    return false;
}

// RunFightScenario does not check the name itself, so unknown names have to be turned away with
// this first.
bool IsFightScenario(const std::string& name)
{
    return name == "smart" || name == "follow" || name == "aside";
}

bool RunFightScenario(const std::string& name, AIManager& manager, int frames, void (*advance)(void*), void* level,
                      std::ostringstream& out)
{
    TaskTypeTable types;
    types.Init();
    g_opTaskTypeTable = &types;
    LogicManager logic;
    RootServer root;
    root.SetPathAlias("scripts", "Scripts\\");
    AISettings settings;
    g_opAISettings = &settings;
    settings.Load("scripts:ai.vaskvs", AI_SETTINGS_STARTUP_MASK);
    settings.Load(GetDifficultySettingsFile(1), AI_SETTINGS_DIFFICULTY_MASK);
    // These changes must follow the loads above, which could overwrite them. Without tactical
    // settings the run goes on with what was loaded.
    if (TacticalSettings* tactical = settings.GetTactical()) {
        // The runs' player stands still at once, and the fighter throws
        // whenever his grenade analysis allows.
        tactical->grenadePlayerRelaxTime = 0.0f;
        tactical->grenadeOutdoorProbability = 1.0f;
        tactical->grenadeOutdoorOnlyAnimating = false;
    }
    FightPlayer player;
    manager.SetPlayerModel(&player);
    // The body the manager knows as the player's character. It does not move by itself: the loop
    // copies the player's position into it before each update.
    ScenarioCharacter playerBody;
    playerBody.weaponInHands = 1;
    playerBody.raised = true;
    manager.SetPlayerCharacter(&playerBody);
    g_aFightWalls.clear();
    BaseEntity car;

    std::vector<Fighter> fighters;
    bool made = true;
    if (name == "smart") {
        // A rifleman in the yard by the window's firing point; the player
        // stands west in the open, a wall screens the window from him.
        g_aFightWalls.push_back(FightWall{65.0f, -12.0f, 65.0f, -4.0f});
        player.position = Vec3{0.0f, 0.0f, -20.0f};
        player.look = Vec3{1.0f, 0.0f, 0.0f};
        // The wall does not cover him at the start: the line from the player to (85, -35) passes x
        // = 65 at about z = -31.5, beyond the wall's end at z = -12.
        made = AddFighter(manager, fighters, "Rifleman", {85.0f, 0.0f, -35.0f}, 2);
        out << "# a rifleman 85 east of the player, a wall at x 65 between the player and the window\n";
    } else if (name == "follow") {
        // A soldier who knows where the player is, far up the yard.
        player.position = Vec3{90.0f, 0.0f, -70.0f};
        player.look = Vec3{1.0f, 0.0f, 0.0f};
        made = AddFighter(manager, fighters, "Soldier", {-100.0f, 0.0f, 130.0f}, 1);
        if (made)
            fighters[0].brain->GetEnemyInformation().SetLastPosition(player.position, {0.0f, 0.0f, 0.0f});
        out << "# a soldier with a pistol across the yard from the player, who knows where he is; the player looks east\n";
    } else {
        // A guard in the yard; the player drives at him from the south, gets
        // out, and a shot hits the wall by a second guard.
        player.position = Vec3{-100.0f, 0.0f, -70.0f};
        player.look = Vec3{0.0f, 0.0f, 1.0f};
        player.vehicle = &car;
        // A wall east of the sentry hides the yard's east side from the player.
        g_aFightWalls.push_back(FightWall{70.0f, 60.0f, 70.0f, 150.0f});
        made = AddFighter(manager, fighters, "Guard", {-100.0f, 0.0f, 10.0f}, -1) &&
               AddFighter(manager, fighters, "Sentry", {40.0f, 0.0f, 130.0f}, -1);
        out << "# a guard 80 north of the player, who drives at him; a sentry far up the yard, a wall at x 70 east of him\n";
    }
    // The guards of the "aside" run get no task from here, so what they do comes from their brains
    // and the scripted dangers. RunTask reports failure as -1. fighters[0] exists, because made is
    // still true.
    if (made && name != "aside") {
        made = fighters[0].brain->GetTasks().RunTask(name == "smart" ? TASK_SMART_FIGHT : TASK_FOLLOW_PLAYER) != -1;
        fighters[0].brain->SetAttention(ATTENTION_ALARM, SOURCE_UNKNOWN);
    }
    // A failed start skips the frame loop but not the totals and the teardown, so fighters added
    // before the failure are removed as well.
    if (!made)
        out << "  a fighter failed to start\n";

    for (int frame = 1; made && frame <= frames; ++frame) {
        advance(level);
        if (name == "aside") {
            if (frame == 20) {
                // The guard sees the car coming at him.
                NPCBrain& guard = *fighters[0].brain;
                // The danger point is set before the car moves in this frame: after 19 steps it is
                // at z = -51, 61 units from the guard's post at z = 10.
                guard.Senses().dangerPoint = player.position;
                guard.GetMemory()->SetDynamicAlert(5.0f);
                out << "  the car comes at the guard\n";
            }
            // The car moves in frames 1 to 59 and stops at z = -11, 21 units short of the guard's
            // post. The player stays in it until frame 120.
            if (player.vehicle && frame < 60)
                player.position.z += 1.0f;  // 30 units a second
            if (frame == 120) {
                player.vehicle = nullptr;
                out << "  the player gets out of the car\n";
            }
            if (frame == 150) {
                // A shot strikes the wall by the sentry.
                NPCBrain& sentry = *fighters[1].brain;
                sentry.Reactions().OnBullet(sentry.BaseNPC::GetPosition() + Vec3{3.0f, 10.0f, 0.0f});
                sentry.Senses().dangerPoint = player.position;
                sentry.GetMemory()->SetDynamicAlert(5.0f);
                out << "  a shot strikes the wall by the sentry\n";
            }
        }
        // In the "aside" run the player is not reported as seen, so the guards answer to the
        // scripted dangers and not to a sighting.
        if (name != "aside")
            LookForPlayer(fighters, player);
        playerBody.position = player.position;
        manager.Update(FIGHT_FRAME_TIME);
        for (Fighter& f : fighters)
            f.character->Step(FIGHT_FRAME_TIME);
        // Runs after the characters have stepped, so it sees this frame's shots and throws. A
        // magazine emptied here is first met by the brains in the next update.
        for (Fighter& f : fighters)
            Describe(out, frame, f, player);
    }
    for (Fighter& f : fighters) {
        char line[160];
        std::snprintf(line, sizeof(line), "# %s: %d bursts, %d grenades\n", f.brain->GetName(), f.bursts, f.throws);
        out << line;
    }
    // The brains leave the manager while their characters, the player's body and the settings
    // still exist. Only then are the pointers to this function's locals taken back.
    for (Fighter& f : fighters)
        manager.RemoveBrain(f.brain, nullptr);
    manager.SetPlayerCharacter(nullptr);
    manager.SetPlayerModel(nullptr);
    g_opTaskTypeTable = nullptr;
    g_opAISettings = nullptr;
    g_aFightWalls.clear();
    return made;
}

}  // namespace Vask
