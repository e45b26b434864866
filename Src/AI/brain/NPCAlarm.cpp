// Whether an NPC has a reason to hold the level alarmed, the alert its
// memory keeps, calling its group's alarm, and whether the place it stands
// in is dangerous.
#include "AI/brain/NPCAlarm.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIMath.h"
#include "AI/perception/AIMemory.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/ActorProperties.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/NavigateService.h"
#include "AI/tactics/TacticalService.h"
#include "AI/brain/Task.h"
#include "AI/framework/ZoneManager.h"
#include "Core/Random.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/BaseEntity.h"
#include "Game/items/Items.h"
#include "Game/vehicles/Vehicle.h"
#include "Script/ScriptHost.h"
#include "World/Node.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vask {

namespace {

// An NPC without a template counts as mask 1. The call mask in GetAlertReason falls back to 1 too,
// so two NPCs without templates still match.
uint32_t MaskOfTemplate(const AIActorProperties* p)
{
    return p ? p->mask : 1u;
}

}  // namespace

// The tests run in a fixed order and the first hit wins, so one call yields one bit and hides
// later reasons; reason stays unwritten when the result is false. The bits must stay distinct,
// because UpdateAlert tests them against the alert flags in memory.
bool NPCAlarm::GetAlertReason(int32_t* reason) const
{
    const AIManager* manager = m_Brain.GetManager();
    // Manager flag 0x80 switches off the investigated-body test and the "always" rule below; a
    // seen body can still count through IsBodyDangerous.
    const bool bodyAlert = !manager || !(manager->GetFlags() & 0x80);
    const uint32_t callMask = m_Brain.m_pProperties ? m_Brain.m_pProperties->deadBodyCallAlertMask : 1u;
    // The masks must share a bit: a dead NPC's mask 4 against a call mask of 6 gives 4 and passes,
    // while mask 1 gives 0 and does not.
    auto callsAlarm = [callMask](const NPCBrain* dead) {
        return !(dead->m_dwBrainFlags & F_ACCIDENT_BODY) && !(dead->m_dwModeFlags & 0x8) &&
               (MaskOfTemplate(dead->m_pProperties) & callMask);
    };
    if (bodyAlert && m_Brain.m_pMemory->HasUnexecuted(TYPE_INFO_INVESTIGATED_BODY)) {
        // An unhandled record opens this test, but the newest one is judged. An object that is no
        // NPCBrain counts as a reason here, whereas the loop over seen bodies skips it.
        const AIMemoryRecord* newest = m_Brain.m_pMemory->GetLast(TYPE_INFO_INVESTIGATED_BODY);
        const auto* dead = newest ? dynamic_cast<const NPCBrain*>(
                                        AIManager::BrainOf(reinterpret_cast<intptr_t>(newest->object)))
                                  : nullptr;
        if (newest && (!dead || callsAlarm(dead))) {
            *reason = 1;
            return true;
        }
    }
    if (m_Brain.m_pMemory->Count(TYPE_INFO_GRENADE)) {
        *reason = 2;
        return true;
    }
    const bool always = bodyAlert && m_Brain.m_pProperties && m_Brain.m_pProperties->Has(AP_SEE_BODY_ALERT_ALWAYS);
    for (int32_t i = 0; i < m_Brain.m_pMemory->Count(TYPE_INFO_BODY); ++i) {
        const AIMemoryRecord& seen = m_Brain.m_pMemory->At(TYPE_INFO_BODY, i);
        const auto* dead = dynamic_cast<const NPCBrain*>(AIManager::BrainOf(reinterpret_cast<intptr_t>(seen.object)));
        if (dead && callsAlarm(dead) && (always || dead->IsBodyDangerous(&m_Brain, 6, nullptr))) {
            *reason = 4;
            return true;
        }
    }
    if ((m_Brain.m_EnemyInfo.GetFlags() & EI_KNOW_POSITION) && m_Brain.m_EnemyInfo.KnowPlayer()) {
        *reason = 8;
        return true;
    }
    if (m_Brain.m_pMemory->HasUnexecuted(TYPE_INFO_RECIEVE_DEMAGE)) {
        *reason = 16;
        return true;
    }
    // Every match gives 32, so the direction only decides which record is found first. Sounds
    // without a settings entry, or with bit 0x10 in extra, are passed over.
    for (int32_t i = m_Brain.m_pMemory->Count(TYPE_INFO_SOUND) - 1; i >= 0; --i) {
        const AIMemoryRecord& sound = m_Brain.m_pMemory->At(TYPE_INFO_SOUND, i);
        const SoundAttentionCondition* e = GetActorSettings().GetSound(sound.data);
        if (e && e->alertTrigger && !(static_cast<uint32_t>(sound.extra) & 0x10)) {
            *reason = 32;
            return true;
        }
    }
    return false;
}

void NPCAlarm::UpdateAlert()
{
    int32_t reason = 0;
    if (!GetAlertReason(&reason))
        return;
    // Separates a new alert from a further reason for a running one; a reason already in the flags
    // changes nothing.
    const bool had = m_Brain.m_pMemory->Count(TYPE_ALERT) > 0;
    if (had && (m_Brain.m_pMemory->GetAlertFlags() & reason))
        return;
    // The task is told before SetAlert writes the reason, so code in OnAlert must not count on
    // finding it in memory.
    if (!had)
        if (Task* top = m_Brain.GetTopTask())
            top->OnAlert();
    m_Brain.m_pMemory->SetAlert(reason);
    // A new alert may be called again: with this flag still set, UpdateGroupAlarm would stop its
    // timer and CanCallAlert would refuse.
    if (!had)
        m_Brain.m_dwBrainFlags &= ~BRAIN_ALERT_RAISED;
    if (reason == 1 || reason == 4) {
        m_Brain.m_pMemory->MarkAllExecuted(TYPE_INFO_INVESTIGATED_BODY);
        m_Brain.m_pMemory->MarkAllExecuted(TYPE_INFO_BODY);
    }
}

void NPCAlarm::UpdateGroupAlarm()
{
    AIManager* manager = m_Brain.GetManager();
    if (!manager || !m_Brain.m_pMemory->Count(TYPE_ALERT))
        return;
    if (!manager->IsGlobalAlert()) {
        // These conditions stop a new call from starting; a call whose timer already runs goes on
        // to the checks below.
        const bool blocked =
            manager->IsLocalAlert(m_Brain.m_iAlertGroup) || (manager->GetFlags() & AI_FLAG_ALERTS_OFF) ||
            !(m_Brain.m_dwBrainFlags & F_TELEPATHIC_ALERT) || !(m_Brain.m_dwBrainFlags & F_CALL_GLOBAL_ALERT) ||
            manager->IsGroupCallingAlert(m_Brain.m_iAlertGroup);
        if (!blocked && !m_CallTimer.IsRunning()) {
            // The cast to AIActor comes before the integer cast because the base's address can
            // differ from the brain's; a receiver must read the number back as an AIActor.
            manager->HandleEvent(AI_EVENT_ALERT_CALL_STARTED,
                                 reinterpret_cast<intptr_t>(static_cast<AIActor*>(&m_Brain)), 0);
            m_CallTimer.Start();
        }
    }
    if (!m_CallTimer.IsRunning())
        return;
    // The alarm was raised while this NPC was still counting, so its own call is dropped without
    // CallAlert.
    if (m_Brain.m_dwBrainFlags & BRAIN_ALERT_RAISED) {
        m_CallTimer.Stop();
    } else if (m_CallTimer.HasRunLongerThan(GetActorSettings().telepaticAlertTime)) {
        manager->CallAlert(m_Brain.m_iAlertGroup, 1);
        m_CallTimer.Stop();
        m_Brain.m_dwBrainFlags |= BRAIN_ALERT_RAISED;
    }
}

// Only answers and starts nothing. Unlike UpdateGroupAlarm it does not ask for F_TELEPATHIC_ALERT.
bool NPCAlarm::CanCallAlert() const
{
    const AIManager* manager = m_Brain.GetManager();
    if (!(m_Brain.m_dwBrainFlags & F_CALL_GLOBAL_ALERT) || !manager || (manager->GetFlags() & AI_FLAG_ALERTS_OFF) ||
        manager->IsGlobalAlert() || manager->IsLocalAlert(m_Brain.m_iAlertGroup) ||
        manager->IsGroupCallingAlert(m_Brain.m_iAlertGroup))
        return false;
    if (!m_Brain.m_pMemory->Count(TYPE_ALERT) || (m_Brain.m_dwBrainFlags & BRAIN_ALERT_RAISED))
        return false;
    // A marked anchor rules the call out; without an own anchor or an anchor manager there is
    // nothing to check. The void pointer must really be an AIAnchorPoint, as the cast cannot test
    // it.
    const AnchorManager* anchors = const_cast<AIManager*>(manager)->GetAnchorManager();
    return !m_pAlertAnchor || !anchors || !anchors->IsAnchorMarked(static_cast<AIAnchorPoint*>(m_pAlertAnchor));
}

bool NPCAlarm::IsDangerousPlace()
{
    constexpr float FELLOW_FIRE_SECONDS = 5.0f;
    if (m_Brain.m_pProperties && m_Brain.m_pProperties->Has(AP_NEAR_SHOOT_DANGER_PLACE)) {
        if (const ActorTactics* tactics = m_Brain.Tactics().FindTactics(&m_Brain))
            for (void* item : tactics->GetNeighbours()) {
                auto* fellow = dynamic_cast<const BaseCombatActor*>(static_cast<AIActor*>(item)->GetGameEntity());
                // Only the exact value 255 counts as firing, and one such neighbour is enough.
                if (fellow && fellow->IsFiring() == 255) {
                    m_FellowFireTimer.Start();
                    break;
                }
            }
        if (m_FellowFireTimer.IsRunning()) {
            // The call that finds the time over still returns true: at 5.2 s it stops the timer,
            // and the next call depends on memory unless a neighbour fires again.
            if (m_FellowFireTimer.Elapsed() > FELLOW_FIRE_SECONDS)
                m_FellowFireTimer.Stop();
            return true;
        }
    }
    return m_Brain.m_pMemory->HasUnexecuted(TYPE_INFO_RECIEVE_DEMAGE) ||
           m_Brain.m_pMemory->HasUnexecuted(TYPE_INFO_BULLET_EFFECT);
}

}  // namespace Vask
