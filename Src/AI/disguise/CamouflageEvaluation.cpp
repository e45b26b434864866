// The camouflage evaluation, once per AI tick: which methods the player
// exposes, the judgement of every collected NPC with its reaction timers
// and threat groups, and the level-wide total and icon. Also the methods
// that raise client messages, and the debug printout.
#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/ActorProperties.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "Core/DebugOverlay.h"
#include "Game/level/Level.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

// Runs the whole disguise check for one AI tick. Update lifts expired script bans, asks the player
// conditions which methods are exposed, collects the NPCs, judges them one by one and takes the
// strongest result for the risk display. Judging reads the reaction timers as the last tick left
// them and only afterwards winds them on, so a threat builds up from tick to tick. The message and
// debug methods ask the player conditions again, which also refreshes the shared facts in
// m_Player.
constexpr float EVALUATION_EPSILON = 0.000001f;
// Below 1, so that a group's head start alone stops short of the full time: with threat 1,
// coefficient 1 and a reaction time of 4 the timer is set to 3.8.
constexpr float GROUP_HURRY = 0.95f;
constexpr const char* GROUP_TITLE = "CamouflageAnalyzer";
constexpr uint32_t TEXT_COLOUR = 0xFF000000u;

// Runs forward from the elapsed time e.
void RunForwardFrom(AIIntervalTimer& timer, float e)
{
    // Setting the stamp back by e makes the elapsed time read e now: at time 100 with e 3 the
    // stamp is 97.
    timer.SetStamp(g_fAITime - e);
    timer.m_fSecondStamp = 0.0f;
    timer.SetFlags(TIMER_RUNNING);
}

World* WorldOfManager(const AIManager* manager)
{
    const AILevelHost* host = manager->GetOwner();
    const Level* level = host ? host->GetLevel() : nullptr;
    return level ? level->GetWorld() : nullptr;
}

// Reads the byte as signed, so 0xFF becomes -1, which SameFloor takes as no second floor.
int32_t Floor(int32_t byte)
{
    return static_cast<int8_t>(static_cast<uint8_t>(byte));
}

}  // namespace

void CamouflageAnalyzer::Update()
{
    // Cleared before the tests, so that an early return leaves no risk and no applicable method
    // behind.
    m_dwApplicable = 0;
    m_fGlobalTotal = 0.0f;
    m_iGlobalIcon = 0;
    m_dwGlobalColour = CAMOUFLAGE_RED;
    AIPlayerModel* model = m_pManager ? Model() : nullptr;
    if (!model || !model->IsReady() || model->IsDisabled() || !model->IsCamouflaged())
        return;
    if (AIManager::GetDebugFlags() & AI_DEBUG_NO_DECAMOUFLAGE)
        return;
    for (int32_t m = 0; m < DECAMOUFLAGE_SLOTS; ++m) {
        AITimer& timer = m_aDisableTimers[m];
        // A ban whose timer does not run has no end here. Ticks that return early lift nothing,
        // but the test uses absolute time, so the next full tick catches up: stamp 100 and
        // duration 5 end on the first one after 105.
        if ((m_dwDisabledMethods & (1u << m)) && timer.IsRunning() &&
            g_fAITime - timer.GetStamp() > m_afDisableDurations[m]) {
            timer.SetStamp(0.0f);
            timer.SetFlags(0);
            m_dwDisabledMethods &= ~(1u << m);
        }
    }
    // Must precede PlayerConditions, which compares the player's weapons and backpack with this
    // mask.
    UpdateNationMask();
    m_dwApplicable = PlayerConditions() & ~m_dwDisabledMethods;
    if (m_dwApplicable & (1u << DM_STUPIED_ACTION))
        UpdateStupiedActionCoeff();
    CollectPotentialActors();
    if (m_aPotential.Count() == 0) {
        // FallbackIcon reads m_dwApplicable, so the mask may be cleared only after it.
        FallbackIcon();
        m_dwApplicable = 0;
        return;
    }
    for (void* item : m_aPotential)
        JudgeActor(*static_cast<ActorCamouflage*>(item));
    GlobalTotal();
}

// Gathers what the rules need of one NPC; false without an owner, and then the judge must not be
// used. Without a player model the distance is measured to the origin.
bool CamouflageAnalyzer::ReadJudge(ActorCamouflage& state, DisguiseJudge& judge) const
{
    AIActor* brain = state.GetOwner();
    if (!brain)
        return false;
    judge.brain = brain;
    judge.state = &state;
    brain->GetDisguiseFacts(judge.facts);
    judge.awareness = brain->GetKnowledgeFlags();
    // The factor stretches every radius it multiplies; the cap keeps a critic radius of 100 at 200
    // even for a factor of 3.
    judge.f = std::min(judge.facts.visionRangeFactor, 2.0f);
    const AIPlayerModel* model = Model();
    judge.distance = LevelDistance(brain->GetPosition(), model ? model->GetPosition() : Vec3{0.0f, 0.0f, 0.0f});
    return true;
}

// Works in three passes whose order matters: the rules fill the results from the old timers, the
// threat groups give unwatched methods a head start, and the last pass winds the timers and sums
// up the NPC.
void CamouflageAnalyzer::JudgeActor(ActorCamouflage& state)
{
    state.ClearResults();
    DisguiseJudge judge;
    if (!ReadJudge(state, judge))
        return;
    const AIActorProperties* properties = judge.brain->GetProperties();
    const uint32_t methods = properties ? properties->decamouflageMask : 0;
    // Rules run only for exposed methods, but the last pass covers all methods of the NPC, so the
    // timer of something the player has stopped doing runs back.
    const uint32_t judged = methods & m_dwApplicable;
    state.playerDistance = judge.distance;
    for (int32_t m = DECAMOUFLAGE_METHODS; m >= 1; --m) {
        if (judged & (1u << m))
            ApplyRule(m, judge);
    }
    ResetMethodResult(state.results[0]);
    state.maxThreat = 0.0f;
    state.needStopPlayer = 0;

    const CamouflageSettings& s = Settings();
    // Threat groups: one method watched closely hurries the NPC's reaction
    // to the other methods of its group.
    for (int32_t g = 0; g < s.ThreatGroupCount; ++g) {
        // The strongest watched threat of the group sets the head start of its unwatched members.
        // With threat 0.5, a reaction time of 4 and coefficient 1 that is 4 * 0.5 * 0.95 = 1.9,
        // whatever their timers showed before.
        float threat = 0.0f;
        bool any = false;
        for (int32_t m = 1; m < DECAMOUFLAGE_SLOTS; ++m) {
            if (s.Method(m).ThreatGroup != g)
                continue;
            any = true;
            if (state.results[m].watching)
                threat = std::max(threat, state.results[m].threat);
        }
        if (!any || !(threat > 0.0f))
            continue;
        for (int32_t m = 1; m < DECAMOUFLAGE_SLOTS; ++m) {
            if (s.Method(m).ThreatGroup != g || state.results[m].watching)
                continue;
            const ThreatDefinition& def = s.Method(m);
            RunForwardFrom(state.reactionTimers[m], def.ReactionTime * threat * GROUP_HURRY * def.ThGrReacCoeff);
        }
    }

    for (int32_t m = 1; m < DECAMOUFLAGE_SLOTS; ++m) {
        if (!(methods & (1u << m)))
            continue;
        const ThreatDefinition& def = s.Method(m);
        MethodResult& result = state.results[m];
        AIIntervalTimer& timer = state.reactionTimers[m];
        if (!result.watching) {
            // Unwatched, the timer is turned round at its present reading: with both stamps set
            // this way the elapsed time is e now and shrinks as time passes.
            const float e = timer.IsRunning() ? ReactionElapsed(timer) : 0.0f;
            timer.SetStamp(g_fAITime - e);
            timer.m_fSecondStamp = g_fAITime;
            timer.SetFlags(TIMER_RUNNING | TIMER_SECOND_STAMP);
        } else if (!timer.IsRunning()) {
            RunForwardFrom(timer, 0.0f);
        } else {
            const float e = ReactionElapsed(timer);
            if (e > def.ReactionTime) {
                // Frozen once, just past the reaction time. However long the NPC goes on watching,
                // the later run back starts from this value and not from the whole time watched.
                if (!(timer.GetFlags() & TIMER_VALUE)) {
                    timer.m_fValue = e;
                    timer.SetFlags(timer.GetFlags() | TIMER_VALUE);
                }
            } else {
                RunForwardFrom(timer, e);
            }
        }
        // A timer that has run back below zero stops, so the next watch starts from 0.
        if (timer.IsRunning() && ReactionElapsed(timer) < 0.0f)
            timer.SetFlags(0);
        // A negative reaction time means no reaction; this also wipes a threat that a rule set
        // without EvaluateReaction.
        if (def.ReactionTime < 0.0f) {
            timer.SetFlags(0);
            result.threat = 0.0f;
        }
        state.maxThreat = std::max(state.maxThreat, result.threat);
        if (def.DangerRadius)
            state.dangerRadius = std::max(state.dangerRadius, result.criticRadius);
        if (def.NeedStopPlayer && result.threat > def.NeedStopThreatLevel)
            state.needStopPlayer = 1;
        // One unmasking method settles it: the timers and threats of higher methods are left out
        // this tick.
        if (result.decamouflaged) {
            state.decamouflaged = 1;
            break;
        }
    }
}

// An unknown world, player or room counts as the same floor, so a missing fact does not hide an
// NPC's risk.
bool CamouflageAnalyzer::SameFloor(AIActor* brain) const
{
    World* world = WorldOfManager(m_pManager);
    const AIPlayer* player = Player();
    if (!world || !player)
        return true;
    VisArea* a = m_pManager->GetVisAreaAt(brain->GetPosition());
    VisArea* p = player->GetRoom();
    if (a == NoVisArea() || p == NoVisArea())
        return true;
    const int32_t a1 = Floor(world->GetVisAreaByte1(a));
    const int32_t a2 = Floor(world->GetVisAreaByte2(a));
    const int32_t p1 = Floor(world->GetVisAreaByte1(p));
    const int32_t p2 = Floor(world->GetVisAreaByte2(p));
    // An area may span two floors. Bytes (0, 1) for the NPC and (1, -1) for the player match
    // through the NPC's second byte; two second bytes are not compared with each other.
    return a1 == p1 || (a2 != -1 && a2 == p1) || (p2 != -1 && a1 == p2);
}

// Only NPCs that hold the player for an enemy feed the display, though the others are judged as
// well. With the script's floor test on, those on another floor drop out too.
void CamouflageAnalyzer::GlobalTotal()
{
    const CamouflageSettings& s = Settings();
    m_fGlobalTotal = 0.0f;
    const bool floors = (m_pManager->GetFlags() & AI_FLAG_FLOOR_RISK_TEST) != 0;
    for (void* item : m_aPotential) {
        const auto* state = static_cast<const ActorCamouflage*>(item);
        AIActor* brain = state->GetOwner();
        const AIActorProperties* properties = brain ? brain->GetProperties() : nullptr;
        if (!properties || !properties->Has(AP_PLAYER_IS_ENEMY))
            continue;
        if (floors && !SameFloor(brain))
            continue;
        for (int32_t j = 0; j < DECAMOUFLAGE_SLOTS; ++j) {
            // The strict comparison keeps the first NPC and the lowest method on a tie. Slot 0 was
            // reset by JudgeActor and cannot win.
            if (m_fGlobalTotal < state->results[j].total) {
                m_fGlobalTotal = state->results[j].total;
                m_iGlobalIcon = s.Method(j).IconId;
                m_dwGlobalColour = state->results[j].colour;
            }
        }
    }
    if (m_fGlobalTotal < EVALUATION_EPSILON)
        FallbackIcon();
}

// Shows an icon without any risk: the exposed method with the widest potential radius among those
// marked ChangeIconAlways. Total and colour stay as they are, and a radius of 0 is not chosen.
void CamouflageAnalyzer::FallbackIcon()
{
    const CamouflageSettings& s = Settings();
    float best = 0.0f;
    for (int32_t j = 0; j < DECAMOUFLAGE_SLOTS; ++j) {
        const ThreatDefinition& def = s.Method(j);
        if (def.ChangeIconAlways && (m_dwApplicable & (1u << j)) && def.PotentialRadius > best) {
            best = def.PotentialRadius;
            m_iGlobalIcon = def.IconId;
        }
    }
}

// Works from the player's present state and not from the last Update, so it answers without any
// NPC near. The mask is written even when the result is false.
bool CamouflageAnalyzer::GetMessageMethods(uint32_t* mask)
{
    uint32_t methods = PlayerConditions() & ~m_dwDisabledMethods;
    for (int32_t j = 0; j < DECAMOUFLAGE_SLOTS; ++j) {
        // This also clears bit 0, which PlayerConditions always sets and which would otherwise
        // make the result true.
        if (GetClientMessageId(j) == -1)
            methods &= ~(1u << j);
    }
    if (mask)
        *mask = methods;
    return methods != 0;
}

// Methods that share a message id fall together into one bit.
uint32_t CamouflageAnalyzer::GetMessageSet()
{
    uint32_t methods = 0;
    if (!GetMessageMethods(&methods))
        return 0;
    uint32_t messages = 0;
    for (int32_t m = 1; m < DECAMOUFLAGE_SLOTS; ++m) {
        const int32_t id = GetClientMessageId(m);
        // A message number outside the 32 of the set names no message.
        if ((methods & (1u << m)) && id >= 0 && id < 32)
            messages |= 1u << id;
    }
    return messages;
}

void CamouflageAnalyzer::ListPossibleMethods(DebugOverlay& overlay)
{
    // Banned methods are listed too, since the ban mask is not applied here.
    const uint32_t conditions = PlayerConditions();
    for (int32_t m = DECAMOUFLAGE_METHODS; m >= 1; --m) {
        if (!(conditions & (1u << m)))
            continue;
        std::snprintf(m_szText, sizeof(m_szText), "CanBe: %s", Settings().Method(m).Description.c_str());
        overlay.AddText(GROUP_TITLE, m_szText, TEXT_COLOUR);
    }
}

void CamouflageAnalyzer::DebugPrint(DebugOverlay& overlay)
{
    AIPlayerModel* model = Model();
    const bool camouflaged = model && model->IsCamouflaged();
    overlay.AddText(GROUP_TITLE, camouflaged ? "player is camouflaged" : "", TEXT_COLOUR);
    char text[80];
    std::snprintf(text, sizeof(text), "num of pot. DC actors: %d", m_aPotential.Count());
    overlay.AddText(GROUP_TITLE, text, TEXT_COLOUR);
    std::snprintf(text, sizeof(text), "GlobalTotal: %f", static_cast<double>(m_fGlobalTotal));
    overlay.AddText(GROUP_TITLE, text, m_dwGlobalColour);
    std::snprintf(text, sizeof(text), "GlobalIcon: %d", m_iGlobalIcon);
    overlay.AddText(GROUP_TITLE, text, TEXT_COLOUR);
    if (model && model->IsReady() && !model->IsDisabled())
        ListPossibleMethods(overlay);
    char line[120];
    for (void* item : m_aPotential) {
        const auto* state = static_cast<const ActorCamouflage*>(item);
        const AIActor* brain = state->GetOwner();
        if (!brain || !brain->IsValid())
            continue;
        for (int32_t m = 1; m < DECAMOUFLAGE_SLOTS; ++m) {
            const MethodResult& result = state->results[m];
            const AIIntervalTimer& timer = state->reactionTimers[m];
            // A stopped timer has no meaningful elapsed time to print.
            if (result.threat < EVALUATION_EPSILON || !timer.IsRunning())
                continue;
            std::snprintf(line, sizeof(line), "%s: [%s]; Total: %f; Threat: %f; Time: %f", brain->GetName(),
                          Settings().Method(m).Description.c_str(), static_cast<double>(result.total),
                          static_cast<double>(result.threat), static_cast<double>(ReactionElapsed(timer)));
            // Every line of an NPC turns red once one method has unmasked the player.
            overlay.AddText(GROUP_TITLE, line, state->decamouflaged ? CAMOUFLAGE_RED : TEXT_COLOUR);
        }
    }
}

}  // namespace Vask
