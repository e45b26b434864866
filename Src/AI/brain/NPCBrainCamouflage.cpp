// The NPC brain as the camouflage and risk analyzers read it: its facts for
// the decamouflage methods and whether it can see through the player's
// disguise now.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/ZoneManager.h"
#include "AI/framework/AISettings.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/brain/NPCBrain.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"

#include <algorithm>

namespace Vask {

namespace {

constexpr uint32_t KIND_OUTRIGHT = 1;
constexpr uint32_t KIND_BY_LEVEL = 2;
constexpr float STEP_UP_DISTANCE = 70.0f;
constexpr float DISGUISE_OWN_PLACE = 1.0f;

}  // namespace

bool NPCBrain::CanDecamouflagePlayer(uint32_t* kind) const
{
    if (kind)
        *kind = 0;
    if (!m_pProperties || !m_pProperties->Has(AP_DANGER_FOR_PLAYER))
        return false;
    AIManager* manager = AIEntity::m_pManager;
    const AIPlayerModel* model = manager ? manager->GetPlayerModel() : nullptr;
    const auto* analyzer = manager ? manager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER) : nullptr;
    const int32_t need = analyzer ? static_cast<int32_t>(analyzer->GetPlayerFacts().formCode & 0xFFFF) : 0;
    if ((m_pProperties->Has(AP_DECAMOUFLAGE_PLAYER) && model && !model->IsCamouflaged()) || KnowsPlayer() ||
        (m_dwModeFlags & MODE_THREAT_AS_KNOW_PLAYER)) {
        if (kind)
            *kind = KIND_OUTRIGHT;
        return true;
    }
    // The guard of a room sees through whoever he is to stop there.
    if ((m_dwBrainFlags & BRAIN_GUARD_ROOM) && m_bGuardStop && model) {
        int32_t place = model->GetRoomWaypoint();
        if (m_dwBrainFlags & BRAIN_GUARD_OUTDOOR_ZONE) {
            const auto* player = dynamic_cast<const AIPlayer*>(model);
            place = player ? player->GetZoneVisitor().GetPrimaryZone() : -1;
        }
        if (place == m_iGuardRoom) {
            if (kind)
                *kind = KIND_BY_LEVEL;
            return true;
        }
    }
    const bool alerted = (m_dwBrainFlags & BRAIN_ALERT_DECAMOUFLAGE) && manager &&
                         (manager->IsGlobalAlert() || manager->IsLocalAlert(m_iAlertGroup));
    const int32_t level = m_Decamouflage.GetLevelFor(GetActorSettings().GetDifficultyLevel(), alerted);
    if (level == -1 || level < need)
        return false;
    if (kind)
        *kind = KIND_BY_LEVEL;
    return true;
}

void NPCBrain::UpdateDecamouflage()
{
    if (!m_pProperties || !m_pProperties->Has(AP_DECAMOUFLAGE_PLAYER))
        return;
    if (!m_Decamouflage.TakeCheckTurn())
        return;
    AIManager* manager = AIEntity::m_pManager;
    const AIPlayerModel* model = manager ? manager->GetPlayerModel() : nullptr;
    const auto* analyzer = manager ? manager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER) : nullptr;
    if (analyzer && model && model->IsCamouflaged() && !KnowsPlayer()) {
        float progress = 0.0f;
        bool stop = false;
        if (analyzer->IsDecamouflagedBy(const_cast<NPCBrain*>(this), &progress, &stop)) {
            m_EnemyInfo.AddCurrentForm();
            UpdateAlert();
            manager->AddStatistic(AI_STAT_DECAMOUFLAGE, 1);
        }
        // One NPC of a group steps up to a player it is to stop, when near.
        bool near = false;
        if (stop) {
            bool taken = false;
            if (const ActorTactics* tactics = Tactics().FindTactics(this))
                for (void* item : tactics->GetNeighbours())
                    if (static_cast<AIActor*>(item)->GetBrainFlags() & BRAIN_NEAR_PLAYER)
                        taken = true;
            near = !taken && DistanceTo(model->GetPosition()) <= STEP_UP_DISTANCE;
        }
        SetBrainFlag(BRAIN_NEAR_PLAYER, near);
        m_pThreats->SetThreat(THREAT_DECAMOUFLAGE, progress, true);
    }
}

void NPCBrain::UpdateDecamouflageValue()
{
    // How far the NPC sees through the disguise, smoothed at 40 units a
    // second: its quick view for an NPC that knows the player, else no
    // farther than the camouflage analyzer's radius for it.
    AIManager* manager = AIEntity::m_pManager;
    const auto* analyzer = manager ? manager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER) : nullptr;
    const float quick = m_pEye->GetVision().halfDistance;
    const float radius = analyzer ? std::min(analyzer->GetDangerRadius(this), quick) : 0.0f;
    uint32_t kind = 0;
    const bool seesThrough = CanDecamouflagePlayer(&kind);
    float target = 0.0f;
    if (seesThrough)
        target = kind == KIND_OUTRIGHT ? quick : radius;
    else if (m_pProperties &&
             (m_pProperties->Has(AP_DECAMOUFLAGE_PLAYER) || m_pProperties->Has(AP_DANGER_FOR_PLAYER)))
        target = radius;
    // Where the zone has the player stopped the NPC looks at him at least a
    // little; where it alerts, no farther than its quick view.
    if (!seesThrough && !(m_dwBrainFlags & BRAIN_ASLEEP)) {
        if (m_iZoneReaction == REACTION_STOPMOVE || m_iZoneReaction == REACTION_STOPMOVE_DYNAMIC)
            target = std::max(target, 0.1f);
        else if (m_iZoneReaction == REACTION_ALERT)
            target = std::min(target, quick);
    }
    m_Decamouflage.Glide(target, g_fAIStep);
}

bool NPCBrain::HasHudThreat(float threshold) const
{
    if (!m_pProperties || !m_pProperties->Has(AP_HUD_CHECK_THREAT))
        return false;
    uint32_t mask = 1u << THREAT_DECAMOUFLAGE;
    if (KnowsPlayer() || (m_dwModeFlags & MODE_THREAT_AS_KNOW_PLAYER)) {
        if (m_EnemyInfo.GetFlags() & (EI_SEE | EI_KNOW_POSITION))
            return false;
        mask = 1u << THREAT_VISION;
    }
    return m_pThreats->GetMixThreat(mask) > threshold;
}

void NPCBrain::SetPeacefulFight(bool on)
{
    constexpr uint32_t PEACEFUL = 0x400 | 0x800 | 0x1000;
    m_dwModeFlags = on ? (m_dwModeFlags | PEACEFUL) : (m_dwModeFlags & ~PEACEFUL);
}

void NPCBrain::GetDisguiseFacts(DisguiseObserver& out) const
{
    const float base = m_fVisionDistance > 0.0f ? m_fVisionDistance : 300.0f;
    out.visionRangeFactor = m_pEye && m_pEye->GetVision().viewDistance > 0.0f ? m_pEye->GetVision().viewDistance / base
                                                                              : 1.0f;
    out.visionThreat = m_pThreats->GetValue(THREAT_VISION);
    out.soundThreat = m_pThreats->GetValue(THREAT_SOUND);
    out.mixThreat = m_pThreats->GetMixThreat(0xF);
    out.formCode = m_pActor ? static_cast<uint32_t>(m_pActor->GetActorKind()) : m_dwDisguiseFormCode;
    uint32_t kind = 0;
    out.canDecamouflage = CanDecamouflagePlayer(&kind);
    out.decamouflageMode = kind;
    out.ownOfficerRadii = (m_dwBrainFlags & BRAIN_DECAMOUFLAGE_RADIUS) != 0;
    out.officerCriticRadius = m_Decamouflage.GetRadius();
    out.officerPotentialRadius = m_Decamouflage.GetPotentialRadius();
    out.zoneFormIndex = m_iForm;
    out.zoneReaction = m_iZoneReaction;
    out.guardedPlace = m_iGuardRoom;
    out.decamouflageTimeCoeff = m_Decamouflage.GetTimeCoeff();
    const uint32_t knowledge = m_EnemyInfo.GetFlags();
    out.seesPlayer = (knowledge & EI_SEE) != 0;
    out.inContact = (knowledge & EI_KNOW_POSITION) != 0;
    out.contactTimer = &m_EnemyInfo.GetKnowTimer();
    out.awarenessTimer = &m_EnemyInfo.GetKnowTimer();
    out.watchPoint = GetWatchPoint();
    out.threatAsKnowPlayer = (m_dwModeFlags & MODE_THREAT_AS_KNOW_PLAYER) != 0;
    out.topTaskFlags = m_Tasks.IsEmpty() ? 0 : m_Tasks.GetTop().flags;
    // A dead NPC's body: when it died, from the body's own clock.
    if (const float dead = GetBodySeconds(); dead >= 0.0f)
        out.deathStamp = g_fAITime - dead;
    // Where the danger the NPC met came from, when that is known apart
    // from where the NPC stood: the one danger point the sniper method
    // looks at.
    if (m_Bodies.hasDanger && m_Bodies.danger.timer.IsRunning() &&
        Distance(m_Bodies.danger.source, m_Bodies.danger.position) > DISGUISE_OWN_PLACE) {
        m_DisguiseDanger.stamp = m_Bodies.danger.timer.GetStamp();
        m_DisguiseDanger.position = m_Bodies.danger.source;
        m_DisguiseDanger.flags = 0;
        out.dangerPoints = &m_DisguiseDanger;
        out.dangerPointCount = 1;
    }
    if (m_AlertTimer.IsRunning()) {
        const float total = GetActorSettings().telepaticAlertTime;
        out.telepathicRemaining = std::max(0.0f, total - (g_fAITime - m_AlertTimer.GetStamp()));
    }
}

}  // namespace Vask
