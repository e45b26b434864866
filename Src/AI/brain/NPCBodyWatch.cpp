// What an NPC makes of dead and unconscious comrades (seeing a body,
// visiting it, whether it tells of a danger nearby) and what neighbours pass
// to each other when they meet.
#include "AI/brain/NPCBodyWatch.h"

#include "AI/brain/NPCBrain.h"
#include "AI/brain/Task.h"
#include "AI/brain/TaskKinds.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/LogicNames.h"
#include "AI/framework/SoundSystem.h"
#include "AI/framework/ZoneManager.h"
#include "AI/navigation/NavigateService.h"
#include "AI/perception/AIMemory.h"
#include "AI/perception/AIPlayer.h"
#include "AI/perception/VisionAnalyzer.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/BaseEntity.h"
#include "Game/level/Level.h"
#include "Game/templates/ActorTemplate.h"
#include "Script/ScriptHost.h"
#include "World/Node.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

// Index of the recent-sense slot for bodies, used both as a bit shift in the senses' recentMask
// and as the index of its timer and object. Slot 0 of the same arrays holds the grenade that
// ExchangeInformation passes on.
constexpr int32_t RECENT_BODY = 2;
constexpr float BODY_MEMORY_SECONDS = 60.0f;
// The two NEWS limits only decide whether the receiver speaks. Older bodies and dangers are still
// passed on, but silently.
constexpr float BODY_NEWS_SECONDS = 250.0f;
constexpr float DANGER_PASS_MOST_AGE = 200.0f;
constexpr float DANGER_NEWS_SECONDS = 60.0f;
constexpr float DANGER_SAME_AGE = 0.5f;
constexpr float BODY_VISION_INTERVAL = 10.0f;
constexpr int32_t VOICE_BODY_SEEN = 29;
constexpr int32_t VOICE_BODIES_TOLD = 8;
constexpr int32_t VOICE_DANGER_TOLD = 14;
constexpr uint32_t AI_FLAG_INVESTIGATED_BODY_ALERT_OFF = 0x80;
constexpr uint32_t AI_FLAG_NOTIFY_SEE_BODY = 0x800;
constexpr uint32_t AI_FLAG_ACCIDENT_BODY_OFF = 0x1000;
constexpr uint32_t MODE_BODY_ALERT_OFF = 0x8;
constexpr uint32_t CORPSE_UNNOTICED = 0x1000000;

// Null when the body has no brain or its brain is not an NPCBrain, so callers must test the result
// before asking about flags, form or corpse timer.
NPCBrain* BrainOfBody(const BaseEntity* body)
{
    return dynamic_cast<NPCBrain*>(AIManager::BrainOf(reinterpret_cast<intptr_t>(body)));
}

// An NPC without properties counts as group bit 1, so it can still match another NPC's synchronize
// or attention mask.
uint32_t MaskOf(const AIActorProperties* p)
{
    return p ? p->mask : 1u;
}

// Keeps the list in address order; false when the body is there already.
bool InsertSorted(GrowArray<BaseEntity*>& list, BaseEntity* body)
{
    // The list stays sorted by address because IsBodyVisited searches it by halves; a body added
    // in any other way would break that search.
    BaseEntity** at = std::lower_bound(list.begin(), list.end(), body);
    if (at != list.end() && *at == body)
        return false;
    // The index is taken before Add, since growing the list may move its storage and leave the
    // pointer stale.
    const int32_t index = static_cast<int32_t>(at - list.begin());
    list.Add(body);
    // Shifts the tail up by one to open the gap. Inserting B into [A, C] gives index 1: Add makes
    // [A, C, B], the shift [A, C, C], and the last write [A, B, C].
    for (int32_t i = list.Count() - 1; i > index; --i)
        list[i] = list[i - 1];
    list[index] = body;
    return true;
}

}  // namespace

void NPCBodyWatch::SetDanger(const Vec3& direction, const Vec3& source, int32_t flag)
{
    // The danger line starts where the NPC stands now, not where it will be when the line is read.
    m_Brain.m_Bodies.danger.position = m_Brain.BaseNPC::GetPosition();
    m_Brain.m_Bodies.danger.direction = direction;
    m_Brain.m_Bodies.danger.timer.Start();
    // GetDangerLine stops giving the line after these 5 s, but hasDanger stays set, so
    // ExchangeDangers can still pass the danger to a neighbour long after that.
    m_Brain.m_Bodies.danger.lifetime = 5.0f;
    m_Brain.m_Bodies.danger.source = source;
    m_Brain.m_Bodies.danger.flag = flag;
    m_Brain.m_Bodies.hasDanger = true;
}

// The three outputs are written only when the result is true; on false the caller's values are
// left as they were.
bool NPCBodyWatch::GetDangerLine(Vec3* origin, Vec3* direction, Vec3* source) const
{
    if (!m_Brain.m_Bodies.hasDanger || !m_Brain.m_Bodies.danger.timer.IsRunning() ||
        m_Brain.m_Bodies.danger.timer.Elapsed() > m_Brain.m_Bodies.danger.lifetime)
        return false;
    *origin = m_Brain.m_Bodies.danger.position;
    *direction = m_Brain.m_Bodies.danger.direction;
    *source = m_Brain.m_Bodies.danger.source;
    return true;
}

BaseCombatActor* NPCBodyWatch::GetPlayerActor() const
{
    // Each link from the manager to the player may be absent; the chain then ends in null, and
    // casting null gives null again.
    AILevelHost* host = m_Brain.GetManager() ? m_Brain.GetManager()->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    return dynamic_cast<BaseCombatActor*>(level ? level->GetPlayer() : nullptr);
}

BaseEntity* NPCBodyWatch::GetPlayerCarriedBody() const
{
    const BaseCombatActor* player = GetPlayerActor();
    return player ? player->GetCarriedActor() : nullptr;
}

// Takes in the sight of a body in a fixed order: memory and notifications first, then attention,
// and the visited mark last. The memory and visited state from before this sighting decide what
// counts as new, so both are read before they are changed.
void NPCBodyWatch::OnSeeBody(BaseEntity* body)
{
    if (!body)
        return;
    NPCBrain* dead = BrainOfBody(body);
    AIManager* manager = m_Brain.GetManager();
    m_Brain.m_Senses.recentMask |= 1u << RECENT_BODY;
    m_Brain.m_Senses.recentTimers[RECENT_BODY].Start();
    m_Brain.m_Senses.recentObjects[RECENT_BODY] = body;

    // Asked before the record is stored below; afterwards the body would count as known and the
    // level and its script would never hear of it.
    const bool known = m_Brain.m_pMemory->Contains(TYPE_INFO_BODY, body, false);
    // A new body concerns the tactics only while the enemy is out of view.
    if (!known && !(m_Brain.m_EnemyInfo.GetFlags() & EI_IN_VIEW))
        m_Brain.m_dwBrainFlags |= BRAIN_NOTIFY_TACTICS;
    AIMemoryRecord record(TYPE_INFO_BODY);
    record.object = body;
    record.position = body->GetNode() ? body->GetNode()->GetWorldPosition() : m_Brain.BaseNPC::GetPosition();
    record.lifetime = BODY_MEMORY_SECONDS;
    // With an alert already in memory the record is stored as dealt with, so the body does not
    // stand as a fresh matter beside it.
    record.SetExecuted(m_Brain.m_pMemory->Count(TYPE_ALERT) > 0);
    m_Brain.m_pMemory->StoreOrUpdate(record);
    if (!known && manager) {
        manager->NotifyLevel(m_Brain.m_pActor, reinterpret_cast<intptr_t>(body));
        if (manager->GetFlags() & AI_FLAG_NOTIFY_SEE_BODY)
            if (AILevelHost* host = manager->GetOwner()) {
                // The script gets the actor's pointer, or the brain's AIActor part when there is
                // no actor. The inner cast matters, because a base part may lie at another address
                // than the whole brain.
                void* self = m_Brain.m_pActor ? static_cast<void*>(m_Brain.m_pActor)
                                              : static_cast<void*>(static_cast<AIActor*>(&m_Brain));
                const ScriptCallValue args[2] = {ScriptCallValue::Pointer(self), ScriptCallValue::Pointer(body)};
                host->CallLevelFunction("OnSeeBody", args, 2);
            }
    }
    m_Brain.m_Alarm.UpdateAlert();

    // This age replaces the limit of 10 to 20 s that IsBodyDangerous would work out itself. An
    // alarmed NPC that finds so fresh a body gives up the enemy position it thought it knew. NPCs
    // with AP_DEAD_BODY_ALWAYS_DANGER are left out, as for them the answer is true for every body
    // and says nothing about its age.
    const float youngAge = 20.0f;
    if (m_Brain.GetAttention() == ATTENTION_ALARM && dead && dead->IsBodyDangerous(&m_Brain, 3, &youngAge) &&
        !(m_Brain.m_pProperties && m_Brain.m_pProperties->Has(AP_DEAD_BODY_ALWAYS_DANGER)))
        m_Brain.m_EnemyInfo.SetKnowPosition(false);

    const bool carried = GetPlayerCarriedBody() == body;
    const uint32_t attentionMask = m_Brain.m_pProperties ? m_Brain.m_pProperties->deadBodyAttentionMask : 1u;
    // A body without an NPC brain gets all bits, so any attention mask other than 0 matches it.
    const uint32_t bodyMask = dead ? MaskOf(dead->m_pProperties) : 0xFFFFFFFFu;
    const bool ignored = dead && (dead->GetBrainFlags() & F_IGNORE_BODY);
    if (!ignored && !carried && (bodyMask & attentionMask))
        m_Brain.PlayVoice(VOICE_BODY_SEEN);

    // Chooses between alarm, on guard and nothing. A dangerous body that the player is not
    // carrying alarms, and AP_SEE_BODY_ALERT_ALWAYS makes other bodies alarm too. What remains
    // puts the NPC on guard if it is unvisited, not carried and within the attention mask. An
    // accident body raises nothing on either path.
    if (dead && !ignored) {
        const bool accident = (dead->GetBrainFlags() & F_ACCIDENT_BODY) != 0;
        const bool accidentCounts = manager && (manager->GetFlags() & AI_FLAG_ACCIDENT_BODY_OFF) && accident;
        const bool alwaysAlert = m_Brain.m_pProperties && m_Brain.m_pProperties->Has(AP_SEE_BODY_ALERT_ALWAYS);
        if (accidentCounts || ((!dead->IsBodyDangerous(&m_Brain, 6, nullptr) || carried) && !alwaysAlert)) {
            if (!accidentCounts && !IsBodyVisited(body) && !carried && (bodyMask & attentionMask) && !accident)
                m_Brain.SetAttention(ATTENTION_GUARDER, SOURCE_DEAD_BODY);
        } else if (!accident) {
            m_Brain.SetAttention(ATTENTION_ALARM, SOURCE_DEAD_BODY);
        }
    }

    // Marking comes after the attention above, which asks IsBodyVisited; done earlier, a body
    // visited automatically could never put the NPC on guard.
    const int32_t top = m_Brain.m_Tasks.IsEmpty() ? -1 : m_Brain.m_Tasks.GetTop().type;
    if ((m_Brain.m_pProperties && m_Brain.m_pProperties->Has(AP_BODY_AUTOMATIC_VISITED)) || carried || ignored)
        MarkBodyVisited(body, 1);
    else if (top == TASK_FOLLOW_PLAYER || top == TASK_SMART_FIGHT)
        MarkBodyVisited(body, 1);
    else if (top == TASK_INVESTIGATE_BODY && GetInvestigatedBody() && GetInvestigatedBody() != body)
        MarkBodyVisited(body, 1);
    m_Brain.m_Reactions.UpdateWatchPoint(true);
}

BaseEntity* NPCBodyWatch::GetInvestigatedBody() const
{
    if (m_Brain.m_Tasks.IsEmpty() || m_Brain.m_Tasks.GetTop().type != TASK_INVESTIGATE_BODY)
        return nullptr;
    // The type alone is not enough: the task object must also offer the BodyInvestigation
    // interface, otherwise there is no body to name.
    const auto* task = dynamic_cast<const BodyInvestigation*>(m_Brain.m_Tasks.GetTop().task);
    return task ? task->GetBody() : nullptr;
}

bool NPCBodyWatch::IsBodyVisited(const BaseEntity* body) const
{
    return std::binary_search(m_Brain.m_Bodies.visitedBodies.begin(), m_Brain.m_Bodies.visitedBodies.end(), body);
}

// Mode 1 marks the body as visited, mode 0 takes the mark back, and any other mode drops only the
// investigated record and keeps the body in the list. The result does not tell whether the mark
// changed: it is true when the body has an NPC brain with a form of 0 or more.
bool NPCBodyWatch::MarkBodyVisited(BaseEntity* body, int32_t mode)
{
    if (!body)
        return false;
    AIManager* manager = m_Brain.GetManager();
    if (mode == 1) {
        // Only the first marking reaches the manager; marking the same body again merely renews
        // the memory record.
        if (InsertSorted(m_Brain.m_Bodies.visitedBodies, body)) {
            if (m_Brain.m_pProperties && m_Brain.m_pProperties->Has(AP_PLAYER_IS_ENEMY) && manager) {
                const NPCBrain* dead = BrainOfBody(body);
                const bool accident = dead && (dead->GetBrainFlags() & F_ACCIDENT_BODY);
                manager->NotifyVisitedBody(&m_Brain, body, accident);
                manager->AddVisitedBody(body, accident);
            }
        }
        if (manager && m_Brain.m_pMemory->Contains(TYPE_INFO_INVESTIGATED_BODY, body, false))
            manager->NotifyLevel(m_Brain.m_pActor, reinterpret_cast<intptr_t>(body));
        AIMemoryRecord record(TYPE_INFO_INVESTIGATED_BODY);
        record.object = body;
        record.position = body->GetNode() ? body->GetNode()->GetWorldPosition() : m_Brain.BaseNPC::GetPosition();
        record.SetExecuted(m_Brain.m_pMemory->Count(TYPE_ALERT) > 0);
        m_Brain.m_pMemory->StoreOrUpdate(record);
        m_Brain.m_Alarm.UpdateAlert();
    } else {
        if (mode == 0) {
            BaseEntity** at =
                std::lower_bound(m_Brain.m_Bodies.visitedBodies.begin(), m_Brain.m_Bodies.visitedBodies.end(), body);
            if (at != m_Brain.m_Bodies.visitedBodies.end() && *at == body)
                m_Brain.m_Bodies.visitedBodies.RemoveAt(
                    static_cast<int32_t>(at - m_Brain.m_Bodies.visitedBodies.begin()));
        }
        m_Brain.m_pMemory->RemoveByObject(TYPE_INFO_INVESTIGATED_BODY, body);
    }
    // The NPC learns the uniform the dead wore.
    const NPCBrain* dead = BrainOfBody(body);
    if (!dead || dead->m_iForm < 0)
        return false;
    // Known forms are numbered one above the brain's own form, so form 0 is learnt as 1 and a
    // negative form means there is none to learn.
    const uint32_t form = static_cast<uint32_t>(dead->m_iForm) + 1;
    if (!m_Brain.m_EnemyInfo.IsFormKnown(form))
        m_Brain.m_EnemyInfo.AddKnownForm(form);
    return true;
}

// A body is passed over while it is the one under investigation, during a smart fight or neutral
// script task, and as long as the memory holds a record of it. Once that record is gone, the same
// body can be noticed again.
bool NPCBodyWatch::ShouldNoticeBody(BaseEntity* body) const
{
    if (!m_Brain.m_Tasks.IsEmpty()) {
        const int32_t top = m_Brain.m_Tasks.GetTop().type;
        if (top == TASK_INVESTIGATE_BODY && GetInvestigatedBody() == body)
            return false;
        if (top == TASK_SMART_FIGHT || top == TASK_SCRIPT_NEUTRAL)
            return false;
    }
    return !m_Brain.m_pMemory->Contains(TYPE_INFO_BODY, body, false);
}

// Asked of the dead NPC's brain, with the living one as observer. Each flag adds a test that must
// pass, and without the corpse flag, passing the near and recent tests is enough. An observer with
// AP_DEAD_BODY_ALWAYS_DANGER gets true before any test, even for an accident.
bool NPCBodyWatch::IsBodyDangerous(const AIActor* observer, uint32_t flags, const float* maxAge) const
{
    const AIActorProperties* seer = observer ? observer->GetActorProperties() : nullptr;
    if (seer && seer->Has(AP_DEAD_BODY_ALWAYS_DANGER))
        return true;
    if ((m_Brain.m_dwBrainFlags & F_ACCIDENT_BODY) || (m_Brain.m_Bodies.corpseFlags & CORPSE_UNNOTICED))
        return false;
    AIManager* manager = m_Brain.GetManager();
    const float dead = manager ? static_cast<float>(manager->GetLevelInfo().bodies.size()) : 0.0f;
    // The more bodies the level has, the wider the limits, up to five bodies. With 2 bodies f is
    // 0.4, so the observer may be 140 units away and the corpse timer may show 14 s; from 5 bodies
    // on it is 200 units and 20 s.
    const float f = std::clamp(dead / 5.0f, 0.0f, 1.0f);
    if ((flags & BODY_DANGER_NEAR) && observer &&
        LevelDistance(observer->GetPosition(), m_Brain.m_Bodies.corpsePosition) > (f + 1.0f) * 100.0f)
        return false;
    if (flags & BODY_DANGER_RECENT) {
        const float most = maxAge ? *maxAge : (f + 1.0f) * 10.0f;
        if (!m_Brain.m_Bodies.corpseTimer.IsRunning() || m_Brain.m_Bodies.corpseTimer.Elapsed() > most)
            return false;
    }
    if (!(flags & BODY_DANGER_CORPSE))
        return true;
    // With no danger recorded for the corpse there is nothing to measure the player against, so
    // the caller's flag decides the answer.
    if (!m_Brain.m_Bodies.hasCorpseDanger)
        return (flags & BODY_DANGER_NO_CORPSE) != 0;
    const AIPlayerModel* player = manager ? manager->GetPlayerModel() : nullptr;
    if (!player)
        return false;
    const int32_t room = player->GetRoomWaypoint();
    // A player in the corpse's own room is enough without any distance test, provided both rooms
    // are real ones (not -1 or 0) and the level lists at least one body.
    if (room != -1 && room != 0 && room == m_Brain.m_Bodies.corpseRoom && dead > 0.5f)
        return true;
    // Otherwise the player must be near both the corpse and the source of its danger, the second
    // limit being half the first. With 2 bodies u is 0.9, giving 90 and 45 units; with 5 or more
    // it is 1.5, giving 150 and 75.
    const float u = f + 0.5f;
    if (Distance(player->GetPosition(), m_Brain.m_Bodies.corpsePosition) > u * 100.0f)
        return false;
    return Distance(player->GetPosition(), m_Brain.m_Bodies.corpseDanger.source) <= u * 50.0f;
}

void NPCBodyWatch::UpdateVisionLevel(bool force)
{
    // Only a disabled NPC, lying as a body, has its visibility worked out here.
    if (!m_Brain.IsDisabled())
        return;
    const Vec3 at = m_Brain.BaseNPC::GetPosition();
    // The body of a model variant marked always visible is seen in any
    // light: its level goes to 1 at the next update, wherever it lies.
    const auto* actor = dynamic_cast<const BaseCombatActor*>(m_Brain.GetGameEntity());
    const bool alwaysVisible = actor && (actor->Clothes().GetModelVariantFlag() & ACTOR_SKIN_ALWAYS_VISIBLE);
    // Without force, a new level needs both a move of more than about 3.2 units (10 squared units)
    // and a timer that is stopped or past its interval. An always visible body skips this until
    // its level has reached 1, then obeys it like the others.
    if (!force && (!alwaysVisible || m_Brain.m_Bodies.visionLevel >= 1.0f)) {
        const Vec3 moved = at - m_Brain.m_Bodies.visionLevelPoint;
        if (moved.LengthSquared() < 10.0f)
            return;
        if (m_Brain.m_Bodies.visionLevelTimer.IsRunning() &&
            !m_Brain.m_Bodies.visionLevelTimer.HasRunLongerThan(m_Brain.m_Bodies.visionLevelInterval))
            return;
        // Stopping the timer makes the time left below 0, so an ordinary update starts a plain 10
        // s interval.
        m_Brain.m_Bodies.visionLevelTimer.Stop();
    }
    AIManager* manager = m_Brain.GetManager();
    const auto* vision = manager ? manager->GetComponentAs<VisionAnalyzer>(AI_VISION_ANALYZER) : nullptr;
    const ZoneManager* zones = manager ? manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
    VisionFactors factors;
    // Full light and no grass hold when the zone manager or the form is missing.
    factors.light = 1.0f;
    factors.grass = 0.0f;
    if (const FormInfo* form = zones ? zones->GetForm(m_Brain.m_iBodyForm) : nullptr) {
        factors.light = form->visionLightFactor;
        factors.grass = 0.5f * form->visionGrassFactor;
    }
    if (alwaysVisible)
        m_Brain.m_Bodies.visionLevel = 1.0f;
    else if (vision)
        m_Brain.m_Bodies.visionLevel = vision->GetVisionLevel(at, VISION_LIGHT | VISION_GRASS, &factors);
    m_Brain.m_Bodies.visionLevelPoint = at;
    // An update that comes before the interval is over adds the unused time to the next one.
    // Forced 4 s into a 10 s interval, 6 s are left and the next interval is 16 s.
    const float left =
        m_Brain.m_Bodies.visionLevelTimer.IsRunning()
            ? std::max(0.0f, m_Brain.m_Bodies.visionLevelInterval - m_Brain.m_Bodies.visionLevelTimer.Elapsed())
            : 0.0f;
    m_Brain.m_Bodies.visionLevelInterval = left + BODY_VISION_INTERVAL;
    m_Brain.m_Bodies.visionLevelTimer.Start();
}

bool NPCBodyWatch::ExchangeDangers(NPCBrain& a, NPCBrain& b)
{
    // Giving is judged for each side by itself: the giver must share danger points and its
    // synchronize mask must include the other's group, so one may give while the other may not.
    const bool aGives = a.m_pProperties && (a.m_pProperties->synchInfoMask & F_SYNCH_DANGER_POINTS) &&
                        (MaskOf(b.m_pProperties) & a.m_pProperties->synchronizeMask);
    const bool bGives = b.m_pProperties && (b.m_pProperties->synchInfoMask & F_SYNCH_DANGER_POINTS) &&
                        (MaskOf(a.m_pProperties) & b.m_pProperties->synchronizeMask);
    if (!aGives && !bGives)
        return false;
    NPCBrain* giver = nullptr;
    if (a.m_Bodies.hasDanger && b.m_Bodies.hasDanger) {
        const float ageA = a.m_Bodies.danger.timer.Elapsed();
        const float ageB = b.m_Bodies.danger.timer.Elapsed();
        // Nearly equal ages are taken for the same danger, which keeps two NPCs from handing it
        // back and forth and speaking at every meeting.
        if (std::fabs(ageA - ageB) < DANGER_SAME_AGE)
            return false;
        // The fresher danger wins. With ages of 12 s and 30 s the first NPC is the giver; if it
        // may not give, nothing is passed, and the older danger does not go the other way instead.
        giver = ageA < ageB ? &a : &b;
    } else if (a.m_Bodies.hasDanger) {
        giver = &a;
    } else if (b.m_Bodies.hasDanger) {
        giver = &b;
    }
    if (!giver || (giver == &a && !aGives) || (giver == &b && !bGives))
        return false;
    NPCBrain& receiver = giver == &a ? b : a;
    const float age = giver->m_Bodies.danger.timer.Elapsed();
    if (age >= DANGER_PASS_MOST_AGE)
        return false;
    // The whole record goes over, timer included, so the age keeps counting from when the giver's
    // danger was set and not from this meeting.
    receiver.m_Bodies.danger = giver->m_Bodies.danger;
    receiver.m_Bodies.danger.flag |= 2;
    receiver.m_Bodies.hasDanger = true;
    if (age < DANGER_NEWS_SECONDS)
        receiver.PlayVoice(VOICE_DANGER_TOLD);
    return true;
}

bool NPCBodyWatch::ExchangeInformation(NPCBrain& a, NPCBrain& b)
{
    if ((a.GetBrainFlags() & F_IS_SLEEPING) || (b.GetBrainFlags() & F_IS_SLEEPING))
        return false;
    const AIActorProperties* pa = a.m_pProperties;
    const AIActorProperties* pb = b.m_pProperties;
    const bool aToB = pa && (MaskOf(pb) & pa->synchronizeMask);
    const bool bToA = pb && (MaskOf(pa) & pb->synchronizeMask);
    if (!aToB && !bToA)
        return false;
    // The enemy information goes first because its result is handed to NPCAttention::Share below.
    bool passed = a.m_EnemyInfo.Synchronize(b.m_EnemyInfo);
    const bool knowledge = passed;

    // A grenade one of them saw and the other did not.
    auto grenade = [](const NPCBrain& n) {
        return (n.m_Senses.recentMask & 0x1) ? static_cast<BaseEntity*>(n.m_Senses.recentObjects[0]) : nullptr;
    };
    auto tellGrenade = [&](NPCBrain& from, NPCBrain& to, bool may) {
        // Tells only of a grenade the receiver has no record of, and does so as a perception
        // event, so the receiver takes it in through its own senses.
        BaseEntity* thing = grenade(from);
        if (!may || !thing || grenade(to) || !from.m_pProperties ||
            !(from.m_pProperties->synchInfoMask & F_SYNCH_GRENADE_INFO))
            return false;
        PerceptionEvent event;
        event.kind = SENSE_DANGER_OBJECT;
        event.code = AI_OBJECT_GRENADE;
        event.object = thing;
        event.position = thing->GetNode() ? thing->GetNode()->GetWorldPosition() : from.GetPosition();
        to.AddPerception(event);
        return true;
    };
    // At most one direction succeeds; the second is tried only when the first told nothing.
    if (!tellGrenade(a, b, aToB))
        passed = tellGrenade(b, a, bToA) || passed;
    else
        passed = true;
    // The call stands left of the || here and below, so it runs even when something has already
    // passed; the other way round, the first success would skip all later exchanges.
    passed = ExchangeDangers(a, b) || passed;
    passed = NPCAttention::Share(a, b, knowledge) || passed;

    // Bodies one of them has visited and the other has not.
    auto tellBodies = [](NPCBrain& from, NPCBrain& to) {
        if (!from.m_pProperties || !(from.m_pProperties->synchInfoMask & F_SYNCH_BODIES))
            return false;
        bool any = false;
        bool news = false;
        int32_t kinds = 0;
        for (BaseEntity* body : from.m_Bodies.visitedBodies) {
            if (!InsertSorted(to.m_Bodies.visitedBodies, body))
                continue;
            any = true;
            const NPCBrain* dead = BrainOfBody(body);
            // One body whose corpse timer shows less than 250 s makes the whole exchange worth a
            // word. The line is spoken once after the loop, however many bodies were told.
            if (dead && dead->m_Bodies.corpseTimer.IsRunning() &&
                dead->m_Bodies.corpseTimer.Elapsed() < BODY_NEWS_SECONDS)
                news = true;
            kinds |= 2 | 4;
        }
        if (news && to.m_Voice.GetTemplate()) {
            // The body kinds choose the sample types of the voice.
            char types[16];
            std::snprintf(types, sizeof(types), "%d", kinds);
            to.Voice().Play(VOICE_BODIES_TOLD, nullptr, types, false);
        }
        return any;
    };
    if (aToB)
        passed = tellBodies(a, b) || passed;
    // The second direction runs on lists the first may have filled; bodies just told by a are
    // refused by InsertSorted, so only those a lacked come back.
    if (bToA)
        passed = tellBodies(b, a) || passed;

    AIManager* manager = a.GetManager();
    // The memories are exchanged only when both sides have properties, unlike the steps above,
    // where a receiver without them counts as group 1.
    if (manager && pa && pb) {
        const MemoryExchangeSide sideA{pa->mask, pa->synchronizeMask, pa->synchInfoMask, a.GetCurrentTaskType(),
                                       a.GetPosition()};
        const MemoryExchangeSide sideB{pb->mask, pb->synchronizeMask, pb->synchInfoMask, b.GetCurrentTaskType(),
                                       b.GetPosition()};
        passed = AIMemory::ExchangeInformation(*a.m_pMemory, *b.m_pMemory, sideA, sideB, &a, &b, manager) || passed;
    }
    // New knowledge can change what either NPC should be alert to, so both are brought up to date
    // once, after everything has been exchanged.
    if (passed) {
        a.Alarm().UpdateAlert();
        b.Alarm().UpdateAlert();
    }
    return passed;
}

}  // namespace Vask
