/*
 * Decides whether an NPC sees the player through a disguise, and keeps a smoothed distance for it.
 * ReadParameters fills the levels and radii and returns brain flags, which CanSeeThrough and
 * GetFacts later test in the brain's own flag word. Check asks the camouflage analyzer at
 * intervals how far the player is found out and passes that on as a threat. UpdateValue turns
 * CanSeeThrough's answer into a target distance and glides towards it, while GetFacts copies the
 * brain's state into the record that describes this observer.
 */
#include "AI/brain/NPCDecamouflage.h"

#include "AI/brain/NPCBrain.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/ZoneManager.h"
#include "AI/perception/AIPlayer.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/templates/CustomParams.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

constexpr float DECAMOUFLAGE_CHECK_INTERVAL = 0.1f;
constexpr float DECAMOUFLAGE_VALUE_SPEED = 40.0f;
// The kind tells UpdateValue which distance to use: the quick view for an outright sighting, the
// analyzer's radius for one by level. Zero means the disguise holds.
constexpr uint32_t KIND_OUTRIGHT = 1;
constexpr uint32_t KIND_BY_LEVEL = 2;
constexpr float STEP_UP_DISTANCE = 70.0f;
constexpr float DISGUISE_OWN_PLACE = 1.0f;

}  // namespace

// The alert level overrides everything, even when it is -1 for none. Otherwise the difficulty's
// own entry counts unless it is 255, which falls back to the general level; a difficulty outside 0
// to 3 does the same without touching the table.
int32_t NPCDecamouflage::GetLevelFor(int32_t difficulty, bool alerted) const
{
    if (alerted)
        return m_iAlertLevel;
    const uint8_t easy = difficulty >= 0 && difficulty <= 3 ? m_auEasyLevel[difficulty] : 255;
    return easy == 255 ? m_iLevel : easy;
}

uint32_t NPCDecamouflage::ReadParameters(const CustomParams& p)
{
    uint32_t flags = 0;
    int32_t value = 0;
    // Each call overwrites the shared value, so it must be used before the next lookup.
    auto has = [&p, &value](const char* name) { return p.GetInt(name, &value) >= 0; };
    // Stored one lower than written: 0 becomes -1, no level, and 5 becomes level 4. The easy and
    // alert levels are shifted by two instead.
    m_iLevel = has("AI_DecamouflageLevel") ? value - 1 : -1;
    // Levels 0 to 254 (values 2 to 256) exist; any other value means none.
    m_auEasyLevel[0] =
        has("AI_EasyDecamouflageLevel") && value >= 2 && value <= 256 ? static_cast<uint8_t>(value - 2) : 255;
    float radius = 0.0f;
    float potential = 0.0f;
    if (p.GetFloat("AI_DecamouflageRadius", &radius) >= 0) {
        p.GetFloat("AI_DecamouflagePotentialRadius", &potential);
        // The radii count only as a pair: 10 with 25 is taken, 10 with 10 is not. A rejected pair
        // leaves the fields and the flag alone.
        if (radius >= 0.0f && potential > radius) {
            flags |= BRAIN_DECAMOUFLAGE_RADIUS;
            m_fRadius = radius;
            m_fPotentialRadius = potential;
        }
    }
    if (has("AI_AlertDecamouflageLevel")) {
        if (value == 0) {
            m_iAlertLevel = -1;
        } else if (value == 1) {
            flags |= BRAIN_ALERT_DECAMOUFLAGE;
            m_iLevel = -1;
        } else {
            flags |= BRAIN_ALERT_DECAMOUFLAGE;
            // A value of 2 gives level 0 and 7 gives level 5. The flag set with it is what lets
            // CanSeeThrough use this level during an alert.
            m_iAlertLevel = value - 2;
        }
    }
    return flags;
}

// A true answer restarts the timer and so uses up the turn; ask only when the check will follow. A
// timer that is not running counts as due, so the first call passes.
bool NPCDecamouflage::TakeCheckTurn()
{
    if (m_CheckTimer.IsRunning() && !m_CheckTimer.HasRunLongerThan(DECAMOUFLAGE_CHECK_INTERVAL))
        return false;
    m_CheckTimer.Start();
    return true;
}

void NPCDecamouflage::Glide(float target, float seconds)
{
    m_fTarget = target;
    // With 0.1 seconds a step is at most 4 units: from 10 towards 20 the value goes to 14, while
    // from 18 it lands on 20 exactly instead of overshooting.
    const float most = DECAMOUFLAGE_VALUE_SPEED * seconds;
    const float difference = m_fTarget - m_fValue;
    if (std::fabs(difference) < 0.000001f || std::fabs(difference) <= most)
        m_fValue = m_fTarget;
    else
        m_fValue += difference > 0.0f ? most : -most;
}

// The tests run from strongest to weakest and the first that holds sets the kind: an outright
// sighting, then a room guard's duty, then the level comparison. A caller that needs no kind may
// pass null.
bool NPCDecamouflage::CanSeeThrough(uint32_t* kind) const
{
    if (kind)
        *kind = 0;
    if (!m_Brain.m_pProperties || !m_Brain.m_pProperties->Has(AP_DANGER_FOR_PLAYER))
        return false;
    AIManager* manager = m_Brain.GetManager();
    const AIPlayerModel* model = manager ? manager->GetPlayerModel() : nullptr;
    const auto* analyzer = manager ? manager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER) : nullptr;
    // The low 16 bits of the player's form code serve as the level needed. Without an analyzer
    // this is 0, so whatever level the NPC has is enough.
    const int32_t need = analyzer ? static_cast<int32_t>(analyzer->GetPlayerFacts().formCode & 0xFFFF) : 0;
    if ((m_Brain.m_pProperties->Has(AP_DECAMOUFLAGE_PLAYER) && model && !model->IsCamouflaged()) ||
        m_Brain.KnowsPlayer() || (m_Brain.m_dwModeFlags & MODE_THREAT_AS_KNOW_PLAYER)) {
        if (kind)
            *kind = KIND_OUTRIGHT;
        return true;
    }
    // The guard of a room sees through whoever he is to stop there.
    if ((m_Brain.m_dwBrainFlags & BRAIN_GUARD_ROOM) && m_Brain.m_Guard.GetStop() && model) {
        int32_t place = model->GetRoomWaypoint();
        // For an outdoor guard the guarded number is a zone, so it is compared with the player's
        // primary zone instead of his room waypoint.
        if (m_Brain.m_dwBrainFlags & BRAIN_GUARD_OUTDOOR_ZONE) {
            const auto* player = dynamic_cast<const AIPlayer*>(model);
            place = player ? player->GetZoneVisitor().GetPrimaryZone() : -1;
        }
        if (place == m_Brain.m_Guard.GetRoom()) {
            if (kind)
                *kind = KIND_BY_LEVEL;
            return true;
        }
    }
    // An alert counts only for a brain with the alert flag, and a local one only in the brain's
    // own alert group.
    const bool alerted = (m_Brain.m_dwBrainFlags & BRAIN_ALERT_DECAMOUFLAGE) && manager &&
                         (manager->IsGlobalAlert() || manager->IsLocalAlert(m_Brain.m_iAlertGroup));
    const int32_t level = GetLevelFor(GetActorSettings().GetDifficultyLevel(), alerted);
    // An equal level is enough: against a need of 3, level 3 sees through and level 2 does not.
    if (level == -1 || level < need)
        return false;
    if (kind)
        *kind = KIND_BY_LEVEL;
    return true;
}

void NPCDecamouflage::Check()
{
    if (!m_Brain.m_pProperties || !m_Brain.m_pProperties->Has(AP_DECAMOUFLAGE_PLAYER))
        return;
    // Asked after the property test, so an NPC that never does this check leaves its timer alone.
    if (!TakeCheckTurn())
        return;
    AIManager* manager = m_Brain.GetManager();
    const AIPlayerModel* model = manager ? manager->GetPlayerModel() : nullptr;
    const auto* analyzer = manager ? manager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER) : nullptr;
    // A found analyzer also proves that the manager exists, which the statistic below relies on.
    if (analyzer && model && model->IsCamouflaged() && !m_Brain.KnowsPlayer()) {
        float progress = 0.0f;
        bool stop = false;
        // Progress and stop are used below even when the answer is false, so the threat can build
        // up before the disguise fails.
        if (analyzer->IsDecamouflagedBy(&m_Brain, &progress, &stop)) {
            m_Brain.m_EnemyInfo.AddCurrentForm();
            m_Brain.m_Alarm.UpdateAlert();
            manager->AddStatistic(AI_STAT_DECAMOUFLAGE, 1);
        }
        // One NPC of a group steps up to a player it is to stop, when near.
        bool near = false;
        // A neighbour already carrying the flag keeps this NPC back. Without a tactics record no
        // neighbour is known and distance alone decides.
        if (stop) {
            bool taken = false;
            if (const ActorTactics* tactics = m_Brain.Tactics().FindTactics(&m_Brain))
                for (void* item : tactics->GetNeighbours())
                    if (static_cast<AIActor*>(item)->GetBrainFlags() & BRAIN_NEAR_PLAYER)
                        taken = true;
            near = !taken && m_Brain.DistanceTo(model->GetPosition()) <= STEP_UP_DISTANCE;
        }
        // Written on each check that gets this far, so the flag also drops once the stop ends or
        // the player moves out of reach.
        m_Brain.SetBrainFlag(BRAIN_NEAR_PLAYER, near);
        m_Brain.m_pThreats->SetThreat(THREAT_DECAMOUFLAGE, progress, true);
    }
}

void NPCDecamouflage::UpdateValue()
{
    // How far the NPC sees through the disguise, smoothed at 40 units a
    // second: its quick view for an NPC that knows the player, else no
    // farther than the camouflage analyzer's radius for it.
    AIManager* manager = m_Brain.GetManager();
    const auto* analyzer = manager ? manager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER) : nullptr;
    const float quick = m_Brain.m_pEye->GetVision().halfDistance;
    // Capped by the quick view; without an analyzer the radius is 0.
    const float radius = analyzer ? std::min(analyzer->GetDangerRadius(&m_Brain), quick) : 0.0f;
    uint32_t kind = 0;
    const bool seesThrough = CanSeeThrough(&kind);
    float target = 0.0f;
    if (seesThrough)
        target = kind == KIND_OUTRIGHT ? quick : radius;
    else if (m_Brain.m_pProperties &&
             (m_Brain.m_pProperties->Has(AP_DECAMOUFLAGE_PLAYER) || m_Brain.m_pProperties->Has(AP_DANGER_FOR_PLAYER)))
        target = radius;
    // Where the zone has the player stopped the NPC looks at him at least a
    // little; where it alerts, no farther than its quick view.
    if (!seesThrough && !(m_Brain.m_dwBrainFlags & BRAIN_ASLEEP)) {
        // The small minimum keeps the target above zero even when the radius is 0. A sleeping NPC
        // gets no such minimum.
        if (m_Brain.m_Guard.GetZoneReaction() == REACTION_STOPMOVE ||
            m_Brain.m_Guard.GetZoneReaction() == REACTION_STOPMOVE_DYNAMIC)
            target = std::max(target, 0.1f);
        else if (m_Brain.m_Guard.GetZoneReaction() == REACTION_ALERT)
            target = std::min(target, quick);
    }
    // The glide covers one AI step of time, so a second call in the same step would double the
    // speed.
    Glide(target, g_fAIStep);
}

// Before the player is known the decamouflage threat is measured, afterwards the vision threat.
// Once the NPC sees him or knows his position there is nothing left to warn of, and the answer is
// false.
bool NPCDecamouflage::HasHudThreat(float threshold) const
{
    if (!m_Brain.m_pProperties || !m_Brain.m_pProperties->Has(AP_HUD_CHECK_THREAT))
        return false;
    uint32_t mask = 1u << THREAT_DECAMOUFLAGE;
    if (m_Brain.KnowsPlayer() || (m_Brain.m_dwModeFlags & MODE_THREAT_AS_KNOW_PLAYER)) {
        if (m_Brain.m_EnemyInfo.GetFlags() & (EI_SEE | EI_KNOW_POSITION))
            return false;
        mask = 1u << THREAT_VISION;
    }
    return m_Brain.m_pThreats->GetMixThreat(mask) > threshold;
}

// The death stamp, danger points and telepathic time are written only when they apply, so the
// record must arrive with its defaults set.
void NPCDecamouflage::GetFacts(DisguiseObserver& out) const
{
    // The fallback of 300 keeps the division below from a zero base: a view distance of 150 then
    // gives a factor of 0.5.
    const float base = m_Brain.m_Sight.GetDistance() > 0.0f ? m_Brain.m_Sight.GetDistance() : 300.0f;
    out.visionRangeFactor = m_Brain.m_pEye && m_Brain.m_pEye->GetVision().viewDistance > 0.0f
                                ? m_Brain.m_pEye->GetVision().viewDistance / base
                                : 1.0f;
    out.visionThreat = m_Brain.m_pThreats->GetValue(THREAT_VISION);
    out.soundThreat = m_Brain.m_pThreats->GetValue(THREAT_SOUND);
    // One bit per threat number, as in HasHudThreat, so this mixes threats 0 to 3.
    out.mixThreat = m_Brain.m_pThreats->GetMixThreat(0xF);
    out.formCode = m_Brain.m_pActor ? static_cast<uint32_t>(m_Brain.m_pActor->GetActorKind()) : m_dwFormCode;
    uint32_t kind = 0;
    out.canDecamouflage = CanSeeThrough(&kind);
    out.decamouflageMode = kind;
    out.ownOfficerRadii = (m_Brain.m_dwBrainFlags & BRAIN_DECAMOUFLAGE_RADIUS) != 0;
    out.officerCriticRadius = GetRadius();
    out.officerPotentialRadius = GetPotentialRadius();
    out.zoneFormIndex = m_Brain.m_iForm;
    out.zoneReaction = m_Brain.m_Guard.GetZoneReaction();
    out.guardedPlace = m_Brain.m_Guard.GetRoom();
    out.decamouflageTimeCoeff = GetTimeCoeff();
    const uint32_t knowledge = m_Brain.m_EnemyInfo.GetFlags();
    out.seesPlayer = (knowledge & EI_SEE) != 0;
    out.inContact = (knowledge & EI_KNOW_POSITION) != 0;
    // Both timers are lent as pointers to the same know timer, so the record must not outlive the
    // brain.
    out.contactTimer = &m_Brain.m_EnemyInfo.GetKnowTimer();
    out.awarenessTimer = &m_Brain.m_EnemyInfo.GetKnowTimer();
    out.watchPoint = m_Brain.GetWatchPoint();
    out.threatAsKnowPlayer = (m_Brain.m_dwModeFlags & MODE_THREAT_AS_KNOW_PLAYER) != 0;
    out.topTaskFlags = m_Brain.m_Tasks.IsEmpty() ? 0 : m_Brain.m_Tasks.GetTop().flags;
    // A dead NPC's body: when it died, from the body's own clock.
    if (const float dead = m_Brain.GetBodySeconds(); dead >= 0.0f)
        out.deathStamp = g_fAITime - dead;
    // Where the danger the NPC met came from, when that is known apart
    // from where the NPC stood: the one danger point the sniper method
    // looks at.
    if (m_Brain.m_Bodies.hasDanger && m_Brain.m_Bodies.danger.timer.IsRunning() &&
        Distance(m_Brain.m_Bodies.danger.source, m_Brain.m_Bodies.danger.position) > DISGUISE_OWN_PLACE) {
        // Kept in a member because the record holds only a pointer to it; the next call that finds
        // a danger overwrites it.
        m_DisguiseDanger.stamp = m_Brain.m_Bodies.danger.timer.GetStamp();
        m_DisguiseDanger.position = m_Brain.m_Bodies.danger.source;
        m_DisguiseDanger.flags = 0;
        out.dangerPoints = &m_DisguiseDanger;
        out.dangerPointCount = 1;
    }
    if (m_Brain.m_Alarm.GetCallTimer().IsRunning()) {
        const float total = GetActorSettings().telepaticAlertTime;
        // With a total of 20 seconds, a call begun 5 seconds ago leaves 15; one older than the
        // total gives 0, not a negative time.
        out.telepathicRemaining = std::max(0.0f, total - (g_fAITime - m_Brain.m_Alarm.GetCallTimer().GetStamp()));
    }
}

}  // namespace Vask
