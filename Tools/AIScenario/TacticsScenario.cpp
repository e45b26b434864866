/*
 * Plays small set scenes against the tactical service and writes what it decides to a transcript.
 * RunTacticsScenario installs the task types, the player model and the walls, adds the NPCs and
 * runs one manager frame; the cover and grenade scenes then go to their own functions, while the
 * alarm scene loops over further frames in place. The wall list is shared state: the setup fills
 * it, TacticsWallBetween tests sight lines against it and the cover picture draws it. All of this
 * is undone before the function returns, whether or not the setup succeeded.
 */
#include "TacticsScenario.h"

#include "AI/framework/AIManager.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tactics/TacticalService.h"
#include "AI/framework/TaskTypeTable.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/BoundingBox.h"
#include "Game/templates/CustomParams.h"
#include "NetworkPicture.h"
#include "ScenarioCharacter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vask {

namespace {

constexpr float TACTICS_FRAME_TIME = 1.0f / 30.0f;

// Owns the character but not the brain, which is only pointed to. The brain was built on the
// character's raw pointer, so the character has to outlive the brain's time in the manager.
struct TacticsNPC {
    std::unique_ptr<ScenarioCharacter> character;
    NPCBrain* brain = nullptr;
};

// Each wall is a segment in the x-z plane, given by its two ends.
std::vector<std::pair<Vec3, Vec3>> g_aTacticsWalls;

// Zero when the two directions are parallel or one has no length, which TacticsWallBetween uses to
// skip a wall.
float CrossXZ(float ax, float az, float bx, float bz)
{
    return ax * bz - az * bx;
}

bool AddNPC(AIManager& manager, std::vector<TacticsNPC>& npcs, const char* name, const Vec3& at,
            const CustomParams* params)
{
    TacticsNPC npc;
    npc.character = std::make_unique<ScenarioCharacter>();
    npc.character->position = at;
    auto brain = std::make_unique<NPCBrain>(npc.character.get(), nullptr, name);
    // On failure both unique pointers free what was made, and neither the manager nor the list has
    // seen the NPC.
    if (!brain->Init(&manager, params))
        return false;
    // Released because the manager works with the plain pointer from here on; nothing in this code
    // deletes the brain.
    npc.brain = brain.release();
    manager.AddBrain(npc.brain);
    // Moving the entry does not move the character itself, so the pointer held by the brain stays
    // good when the list grows.
    npcs.push_back(std::move(npc));
    return true;
}

const char* PolicyName(int32_t policy)
{
    switch (policy) {
    case 0x20002:
        return "walk";
    case 0x20003:
        return "run";
    case 0x20005:
        return "walk backward";
    case 0x20006:
        return "strafe";
    default:
        return "none";
    }
}

// Every value passes as a double, so the format may use only floating conversions, four at most;
// whole numbers are printed with %.0f. Text beyond 159 characters is cut off.
void Line(std::ostringstream& out, const char* format, double a = 0, double b = 0, double c = 0, double d = 0)
{
    char text[160];
    std::snprintf(text, sizeof(text), format, a, b, c, d);
    out << text;
}

// The NPC under fire: the player shoots from the open west; a wall east of
// the NPC hides the yard behind it.
bool RunCover(AIManager& manager, TacticsNPC& npc, ScenarioPlayer& player, std::ostringstream& out)
{
    TacticalService* tactics = manager.GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE);
    const uint32_t flags = TACTIC_HIDE_FROM_PLAYER | TACTIC_DISTANCE;
    const Vec3 at = npc.brain->GetPosition();
    Line(out, "  under fire at %.1f %.1f from the player at %.1f %.1f\n", at.x, at.z, player.position.x,
         player.position.z);
    const Vec3 choice = tactics->FindPosition(at, npc.brain, flags, 0.0f, 100.0f, 0.0f, 100.0f, true);
    // The candidates in the order of collection, by name of network and index.
    out << "  candidates (waypoint, distance, cost):\n";
    for (const TacticalCandidate& c : tactics->GetCandidates()) {
        const Waypoint* w = c.waypoint;
        char text[120];
        std::snprintf(text, sizeof(text), "    %d:%d at %.0f %.0f  %.1f  %.3f\n", WaypointNetworkOf(w->id),
                      WaypointIndexOf(w->id), static_cast<double>(w->position.x), static_cast<double>(w->position.z),
                      static_cast<double>(c.distance), static_cast<double>(c.cost));
        out << text;
    }
    const bool seen = !TacticsWallBetween(choice, player.position);
    Line(out, "  goes to %.1f %.1f, ", choice.x, choice.z);
    out << (seen ? "seen by the player\n" : "hidden from the player\n");
    out << "# picture: cost 0 (hidden, near) to 9 (seen), '#' the wall, 'o' candidates, 'N' the NPC, "
           "'P' the player, 'X' the choice; 5 units a cell, north up\n";
    // At 5 units a cell this makes 45 columns and 27 rows, wide enough for the player at x = -180
    // and the wall at x = -80.
    BoundingBox box;
    box.min = Vec3{-200.0f, 0.0f, -110.0f};
    box.max = Vec3{20.0f, 0.0f, 20.0f};
    std::vector<std::pair<Vec3, char>> marks;
    for (const TacticalCandidate& c : tactics->GetCandidates())
        marks.emplace_back(c.waypoint->position, 'o');
    // The marks are drawn in list order: the NPC covers a candidate in the same cell, and the
    // choice goes last so that it always shows.
    marks.emplace_back(at, 'N');
    marks.emplace_back(player.position, 'P');
    marks.emplace_back(choice, 'X');
    // A range of 0 to 22 makes each digit span 2.2 of cost, so a cost of 12 shows as 5. The
    // function is the service's own evaluation with the flags used for the search.
    DrawCostPicture(
        out, box, 5.0f, [&](const Vec3& p) { return tactics->EvaluatePosition(npc.brain, p, flags, nullptr); }, 0.0f,
        22.0f, marks, g_aTacticsWalls);
    return true;
}

// A grenade comes down just north of the NPC, still rolling north: the NPC
// steps away from where it lands.
bool RunGrenade(AIManager& manager, TacticsNPC& npc, std::ostringstream& out)
{
    TacticalService* tactics = manager.GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE);
    const uint32_t flags = TACTIC_GRENADES;
    tactics->Prepare(npc.brain, flags);
    TacticalGrenade grenade;
    // Six units north of the NPC: from z = 10 the grenade comes down at z = 16.
    grenade.origin = npc.brain->GetPosition() + Vec3{0.0f, 0.0f, 6.0f};
    grenade.scale = 1.0f / 250.0f * 10.0f;
    grenade.direction = Vec3{0.0f, 0.0f, 1.0f};
    grenade.room = -1;
    grenade.speedFactor = 0.5f;
    tactics->AddPredictedGrenade(grenade);
    const Vec3 at = npc.brain->GetPosition();
    Line(out, "  a grenade lands at %.1f %.1f rolling north; the NPC stands at %.1f %.1f facing north\n",
         grenade.origin.x, grenade.origin.z, at.x, at.z);
    Line(out, "  cost where it stands: %.3f\n", tactics->EvaluatePosition(npc.brain, at, flags, nullptr));
    // Goes in as 15 and is printed after the call, which gets its address and may change it; point
    // and policy are filled the same way.
    float distance = 15.0f;
    Vec3 point;
    int32_t policy = 0;
    const Vec3 direction = tactics->ChooseStepDirection(npc.brain, &distance, &point, &policy, flags, 1, 0);
    Line(out, "  steps %.1f toward %.2f %.2f (", distance, direction.x, direction.z);
    out << PolicyName(policy) << ")\n";
    Line(out, "  to %.1f %.1f, cost %.3f\n", point.x, point.z, tactics->EvaluatePosition(npc.brain, point, flags, nullptr));
    out << "# picture: the grenade's cost 0 (none) to 9 (10 or more), 'G' the landing point, 'N' the NPC, "
           "'X' where it steps; 2 units a cell, north up\n";
    BoundingBox box;
    // Reaches 24 south and 36 north of the NPC, which centres the picture on the landing point 6
    // units north.
    box.min = Vec3{at.x - 30.0f, 0.0f, at.z - 24.0f};
    box.max = Vec3{at.x + 30.0f, 0.0f, at.z + 36.0f};
    DrawCostPicture(
        out, box, 2.0f, [&](const Vec3& p) { return tactics->EvaluatePosition(npc.brain, p, flags, nullptr); }, 0.0f,
        10.0f, {{grenade.origin, 'G'}, {at, 'N'}, {point, 'X'}}, {});
    return true;
}

}  // namespace

bool IsTacticsScenario(const std::string& name)
{
    return name == "cover" || name == "grenade" || name == "alarm";
}

// Solves from + t * (to - from) = a + u * (b - a) for each wall; the sight line is cut when both t
// and u lie in 0 to 1. From the player at (-180, -30) to (-60, -90), the cover scene's wall gives
// a denominator of 5400, t = 0.83 and u = 0.33: blocked at z = -80.
bool TacticsWallBetween(const Vec3& from, const Vec3& to)
{
    for (const auto& [a, b] : g_aTacticsWalls) {
        const float dx = to.x - from.x, dz = to.z - from.z;
        const float wx = b.x - a.x, wz = b.z - a.z;
        const float denominator = CrossXZ(dx, dz, wx, wz);
        // A sight line parallel to the wall, even one running along it, counts as open, and so
        // does one of no length. The test also keeps the divisions below from a zero divisor.
        if (denominator == 0.0f)
            continue;
        const float t = CrossXZ(a.x - from.x, a.z - from.z, wx, wz) / denominator;
        const float u = CrossXZ(a.x - from.x, a.z - from.z, dx, dz) / denominator;
        // The limits are inclusive, so just touching the end of a wall blocks the view.
        if (t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f)
            return true;
    }
    return false;
}

// Any name other than "cover" or "grenade" plays the alarm scene, so names are to be checked with
// IsTacticsScenario first. The frame count matters to the alarm scene alone.
bool RunTacticsScenario(const std::string& name, AIManager& manager, int frames, void (*advance)(void*), void* level,
                        std::ostringstream& out)
{
    TaskTypeTable types;
    types.Init();
    // The global points at a local object here, as the manager does with the player below; both
    // must be reset before this function returns.
    g_opTaskTypeTable = &types;
    LogicManager logic;
    ScenarioPlayer player;
    manager.SetPlayerModel(&player);
    g_aTacticsWalls.clear();
    std::vector<TacticsNPC> npcs;
    bool made = true;
    bool ok = true;
    CustomParams always;
    AddIntParam(always, "AI_EnableAlways", 1);
    if (name == "cover") {
        // The wall stands 20 units east of the NPC's x and spans z from -95 to -50, so the NPC at
        // z = -30 is in the open and the player has a clear line to it.
        g_aTacticsWalls.emplace_back(Vec3{-80.0f, 0.0f, -95.0f}, Vec3{-80.0f, 0.0f, -50.0f});
        player.position = Vec3{-180.0f, 0.0f, -30.0f};
        made = AddNPC(manager, npcs, "Rifleman", {-100.0f, 0.0f, -30.0f}, &always);
    } else if (name == "grenade") {
        player.position = Vec3{-180.0f, 0.0f, 10.0f};
        made = AddNPC(manager, npcs, "Rifleman", {-100.0f, 0.0f, 10.0f}, &always);
    } else {
        // Three of group 1 in the yard and one of group 2 beside them.
        CustomParams first;
        AddIntParam(first, "AI_EnableAlways", 1);
        AddIntParam(first, "AI_Group", 1);
        CustomParams second;
        AddIntParam(second, "AI_EnableAlways", 1);
        AddIntParam(second, "AI_Group", 2);
        player.position = Vec3{-200.0f, 0.0f, 0.0f};
        // The chain stops at the first brain that fails; those added before it are still removed
        // at the end.
        made = AddNPC(manager, npcs, "Anton", {-100.0f, 0.0f, -30.0f}, &first) &&
               AddNPC(manager, npcs, "Bruno", {-100.0f, 0.0f, 10.0f}, &first) &&
               AddNPC(manager, npcs, "Carl", {-100.0f, 0.0f, 50.0f}, &first) &&
               AddNPC(manager, npcs, "Dieter", {-50.0f, 0.0f, 130.0f}, &second);
    }
    if (made) {
        out << "# brains " << manager.GetBrainCount() << "\n";
        // The manager's first frame: the brains wake, and the tactical
        // service gathers their neighbours.
        advance(level);
        manager.Update(TACTICS_FRAME_TIME);
        if (name == "cover") {
            ok = RunCover(manager, npcs[0], player, out);
        } else if (name == "grenade") {
            ok = RunGrenade(manager, npcs[0], out);
        } else {
            TacticalService* tactics = manager.GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE);
            for (const TacticsNPC& npc : npcs) {
                std::vector<std::string> names;
                // An NPC without a tactics entry keeps an empty list and is reported as working
                // with nobody.
                if (const ActorTactics* t = tactics->FindTactics(npc.brain))
                    for (void* n : t->GetNeighbours())
                        names.emplace_back(static_cast<AIActor*>(n)->GetName());
                // Sorted so that the transcript does not depend on the order in which neighbours
                // were gathered.
                std::sort(names.begin(), names.end());
                out << "  " << npc.brain->GetName() << " works with";
                for (const std::string& n : names)
                    out << " " << n;
                out << (names.empty() ? " nobody\n" : "\n");
            }
            // The group hears the alarm twice a second; whoever may takes
            // it and holds the others off for 7 s.
            for (int frame = 2; frame <= frames; ++frame) {
                advance(level);
                manager.Update(TACTICS_FRAME_TIME);
                // 15 frames of 1/30 s make half a second, so the first alarm comes at frame 15,
                // time 0.50.
                if (frame % 15 != 0)
                    continue;
                std::string taken;
                std::string waiting;
                for (const TacticsNPC& npc : npcs) {
                    // The one NPC of group 2 does not hear this alarm.
                    if (std::string(npc.brain->GetName()) == "Dieter")
                        continue;
                    if (tactics->CanTakeSharedTask(npc.brain, 4)) {
                        // Set inside the loop, before the next NPC is asked, so the hold already
                        // counts for the rest of the group in the same frame. List order therefore
                        // decides who is asked first.
                        tactics->SetState(4, 7.0f);
                        taken = npc.brain->GetName();
                    } else {
                        waiting += std::string(" ") + npc.brain->GetName();
                    }
                }
                // Rounds in which nobody may take the alarm print nothing, and their waiting list
                // is dropped.
                if (taken.empty())
                    continue;
                Line(out, "frame %.0f time %.2f\n", frame, static_cast<double>(frame) * TACTICS_FRAME_TIME);
                out << "  " << taken << " takes the alarm; waiting 7 s:" << waiting << "\n";
            }
        }
    } else {
        out << "  a brain failed to start\n";
        ok = false;
    }
    // Runs after a failed setup too. The brains leave the manager while their characters still
    // exist, since the list frees the characters when the function ends.
    for (TacticsNPC& npc : npcs)
        manager.RemoveBrain(npc.brain, nullptr);
    manager.SetPlayerModel(nullptr);
    g_opTaskTypeTable = nullptr;
    g_aTacticsWalls.clear();
    return ok;
}

}  // namespace Vask
