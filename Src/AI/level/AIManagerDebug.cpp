// The AI manager's debug printout: its risk, alerts, counters, clocks,
// actors and the live tasks of each type; and its debug action that kills
// the actor under the player's aim.
#include "AI/framework/AIManager.h"
#include "AI/framework/AIHost.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/TaskTypeTable.h"
#include "Core/DebugOverlay.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/Level.h"
#include "Game/templates/ObjectTemplate.h"
#include "Game/templates/RaySurfaces.h"
#include "World/Node.h"
#include "World/World.h"
#include "World/WorldQuery.h"

#include <cstdio>

namespace Vask {

namespace {

// DrawDebugPage chooses between two printouts: DebugDump formats the manager's own state into the
// overlay, and the NPC page passes the overlay to the report of the brain that GetDebugPageBrain
// selects. KillActorUnderAim stands apart from them: it follows the player's shot line and acts
// through ReceiveHit or PushBrush. Its searches depend on the player's node having collision mask
// 0, which holds from before the first ray until its last line.
constexpr uint32_t MANAGER_DUMP_BLACK = 0xFF000000u;
constexpr uint32_t MANAGER_DUMP_RED = 0xFFFF0000u;
constexpr int32_t MANAGER_INFO_PLAYER_IN_VIEW = 0x2;
constexpr uint32_t MANAGER_DECAMOUFLAGE_WATCH = 0x4;
constexpr uint32_t MANAGER_DECAMOUFLAGE_WEAPON = 0x40;

constexpr float AIM_KILL_RANGE = 1000.0f;
constexpr int32_t AIM_KILL_RAY_MASK = 0x2807;
constexpr float AIM_KILL_BEYOND_HIT = 0.01f;
constexpr uint32_t AIM_KILL_TRACER = 0x40FF0000u;
constexpr float AIM_KILL_DAMAGE = 10000.0f;
constexpr float AIM_KILL_FORCE = 100000.0f;
constexpr float AIM_KILL_PUSH = 200000.0f;
constexpr uint32_t AIM_KILL_PHYSICS_BRUSH = 0x2;  // the hit brush has a body of its own

}  // namespace

// One pass keeps the nearest brain so far, and a tie stays with the earlier one. Null comes back
// when no brain is an NPCBrain.
const NPCBrain* AIManager::GetDebugPageBrain() const
{
    const AIPlayerModel* player = GetPlayerModel();
    const NPCBrain* nearest = nullptr;
    float best = 0.0f;
    for (int32_t i = 0; i < GetBrainCount(); ++i) {
        const auto* brain = dynamic_cast<const NPCBrain*>(GetBrain(i));
        if (!brain)
            continue;
        // With no player model there is nothing to measure from, so the first NPC brain in list
        // order is taken.
        if (!player)
            return brain;
        const float d = Distance(brain->BaseNPC::GetPosition(), player->GetPosition());
        // The first candidate gets in whatever its distance, so the starting 0 in best is never
        // compared.
        if (!nearest || d < best) {
            nearest = brain;
            best = d;
        }
    }
    return nearest;
}

void AIManager::DrawDebugPage(DebugOverlay& overlay, int32_t page) const
{
    if (page == AI_DEBUG_PAGE_MANAGER) {
        DebugDump(overlay);
    } else if (page == AI_DEBUG_PAGE_NPC) {
        if (const NPCBrain* brain = GetDebugPageBrain())
            brain->Report().DrawDebugInfo(overlay);
    }
}

void AIManager::DebugDump(DebugOverlay& overlay) const
{
    const char* const group = "Manager information:";
    const char* const counters = "Manager counter:";
    // All formatted lines share this buffer and the lambda reads it when called, so each snprintf
    // needs its line() call before the next one overwrites the text. Longer text is cut at 159
    // characters.
    char text[160];
    const auto line = [&](const char* title, uint32_t colour) { overlay.AddText(title, text, colour); };
    std::snprintf(text, sizeof(text), "Risk level: %f", static_cast<double>(m_Risk.GetLevel()));
    line(group, MANAGER_DUMP_BLACK);
    std::snprintf(text, sizeof(text), "Global info: %s",
                  (m_iGlobalInfo & MANAGER_INFO_PLAYER_IN_VIEW) ? "player is at field of vision" : "");
    line(group, MANAGER_DUMP_BLACK);
    std::snprintf(text, sizeof(text), "mix mood: %d", m_iMood);
    line(group, MANAGER_DUMP_BLACK);
    if (m_dwFlags & AI_FLAG_GLOBAL_ALERT)
        overlay.AddText(group, "Global alert!!!", MANAGER_DUMP_RED);
    if (m_dwFlags & MANAGER_DECAMOUFLAGE_WATCH)
        overlay.AddText(group, "Decamouflage watch player", MANAGER_DUMP_BLACK);
    if (m_dwFlags & MANAGER_DECAMOUFLAGE_WEAPON)
        overlay.AddText(group, "Decamouflage weapon always", MANAGER_DUMP_BLACK);
    const int32_t* stats = m_LevelInfo.statistics;
    // These strings reach snprintf as run-time formats, so each row must hold exactly one %d to
    // match its int32_t.
    const std::pair<const char*, int32_t> counted[] = {
        {"alerts: %d", stats[AI_STAT_ALERTS]},
        {"investigated bodies: %d", stats[AI_STAT_INVESTIGATED_BODIES]},
        {"change form: %d", stats[AI_STAT_CHANGE_FORM]},
        {"decamouflage: %d", stats[AI_STAT_DECAMOUFLAGE]},
        {"detect saboteur: %d", stats[AI_STAT_DETECT_SABOTEUR]},
        {"send player form: %d", stats[AI_STAT_SEND_PLAYER_FORM]},
    };
    for (const auto& [format, value] : counted) {
        std::snprintf(text, sizeof(text), format, value);
        line(counters, MANAGER_DUMP_BLACK);
    }
    for (int32_t g = 0; g < AI_ALERT_GROUPS; ++g) {
        if (!m_abLocalAlert[g])
            continue;
        const AITimer& timer = m_LevelInfo.groupAlertTimers[g];
        // Elapsed time comes first and the duration in brackets: for group 3, a stamp of 100, an
        // AI time of 112.5 and a duration of 30 print "Local alert: 3. 12.500000[30.000000]". A
        // stopped timer has no elapsed time to show.
        if (timer.IsRunning())
            std::snprintf(text, sizeof(text), "Local alert: %d. %f[%f]", g,
                          static_cast<double>(g_fAITime - timer.GetStamp()),
                          static_cast<double>(m_LevelInfo.groupAlertDurations[g]));
        else
            std::snprintf(text, sizeof(text), "Local alert: %d. ", g);
        line(group, MANAGER_DUMP_BLACK);
    }
    const Level* level = m_pOwner ? m_pOwner->GetLevel() : nullptr;
    std::snprintf(text, sizeof(text), "ai time: %f; level time: %f", static_cast<double>(g_fAITime),
                  static_cast<double>(level ? level->GetLevelTime() : 0.0f));
    line(group, MANAGER_DUMP_BLACK);
    const std::pair<const char*, int32_t> actors[] = {
        {"All actors: %d", m_aBrains.Count()},
        {"Active actors: %d", m_aActiveBrains.Count()},
        {"Items: %d", static_cast<int32_t>(m_LevelInfo.items.size())},
        {"Bodies: %d", static_cast<int32_t>(m_LevelInfo.bodies.size())},
    };
    // The bound must match the number of rows above. The body coefficient is a float and cannot be
    // a row, so it is slipped in after row 1.
    for (int32_t i = 0; i < 4; ++i) {
        std::snprintf(text, sizeof(text), actors[i].first, actors[i].second);
        line(group, MANAGER_DUMP_BLACK);
        if (i == 1) {
            std::snprintf(text, sizeof(text), "Danger body coeff: %f", static_cast<double>(m_fDangerBodyCoefficient));
            line(group, MANAGER_DUMP_BLACK);
        }
    }
    // Without the table the whole dump ends here, so lines that do not need it belong above.
    if (!g_opTaskTypeTable)
        return;
    for (int32_t type = 0; type < TASK_TYPE_COUNT; ++type) {
        const int32_t live = g_opTaskTypeTable->GetCounter(type);
        if (live <= 0)
            continue;
        std::snprintf(text, sizeof(text), "active tasks[%s]: %d", g_opTaskTypeTable->Get(type)->name, live);
        line(group, MANAGER_DUMP_BLACK);
    }
}

void AIManager::KillActorUnderAim()
{
    Level* level = m_pOwner ? m_pOwner->GetLevel() : nullptr;
    World* world = level ? level->GetWorld() : nullptr;
    WorldQuery* query = world ? world->GetWorldQuery() : nullptr;
    auto* player = level ? dynamic_cast<BaseCombatActor*>(level->GetPlayer()) : nullptr;
    Node* playerNode = player ? player->GetNode() : nullptr;
    // Leaving here is harmless to the player's node, because its mask has not been touched yet.
    if (!query || !playerNode)
        return;
    Vec3 eye, aim;
    player->GetShotRay(&eye, &aim);
    const Vec3 playerPosition = playerNode->GetWorldPosition();

    // The player's own body is out of the rays; surfaces that let rays pass
    // are gone through.
    const uint32_t playerMask = playerNode->m_dwCategoryMask;
    playerNode->SetCollisionMask(0);
    BaseActor* victim = nullptr;
    Vec3 victimPoint{0.0f, 0.0f, 0.0f};
    Vec3 from = eye;
    float remaining = AIM_KILL_RANGE;
    // Each pass uses up the distance travelled plus 0.01, so the loop must end: a pass-through
    // surface 250 away leaves 749.99 of the 1000. The new start lies just past the surface, or the
    // next ray could meet it again.
    while (remaining > 0.0f) {
        WorldRayHit hit;
        if (!query->RayTest(&from, &aim, remaining, AIM_KILL_RAY_MASK, &hit))
            break;
        // A node ends the search even if it is no actor, so it shields whatever stands behind it.
        if (hit.node) {
            BaseEntity* object = level->FindEntityByNode(hit.node);
            // The family test is what makes the static_cast below valid.
            if (object && ClassFamily(object->GetClassId()) == FAMILY_ACTOR) {
                victim = static_cast<BaseActor*>(object);
                victimPoint = hit.position;
            }
            break;
        }
        // Anything else solid ends the search: the same ray would meet it
        // again on each of its tries.
        if (!SurfaceLetsRayPass(hit.surface))
            break;
        remaining -= Distance(from, hit.position) + AIM_KILL_BEYOND_HIT;
        from = hit.position + aim * AIM_KILL_BEYOND_HIT;
    }

    if (victim) {
        // The tracer starts 18 above the player's position, but the blow's direction is taken from
        // 12 above it. With the player at the origin and a hit at (0, 12, 100), the direction is
        // (0, 0, 1).
        level->Bullets().AddTracer(playerPosition + Vec3{0.0f, 18.0f, 0.0f}, victimPoint, AIM_KILL_TRACER);
        const Vec3 direction = Normalized(victimPoint - (playerPosition + Vec3{0.0f, 12.0f, 0.0f}));
        auto* combat = dynamic_cast<BaseCombatActor*>(victim);
        const uint32_t part = combat ? combat->GetBodyPartAt(victimPoint) : 0;
        victim->ReceiveHit(part, HIT_KILL_ORDER, AIM_KILL_DAMAGE, AIM_KILL_FORCE, &direction, &victimPoint, 0);
    } else {
        WorldRayHit hit;
        // This is one ray from the eye over the full range, not a continuation of the walk, so a
        // pass-through surface stops it too. It must run while the player's mask is still 0.
        if (query->RayTest(&eye, &aim, AIM_KILL_RANGE, AIM_KILL_RAY_MASK, &hit) && hit.brush &&
            (hit.brushFlags & AIM_KILL_PHYSICS_BRUSH))
            world->PushBrush(hit.brush, &hit.position, &aim, AIM_KILL_PUSH);
    }
    // No path returns between the clearing of the mask and this line; a return added there would
    // leave the player's node at 0.
    playerNode->SetCollisionMask(playerMask);
}

}  // namespace Vask
