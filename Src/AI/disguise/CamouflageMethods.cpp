// The decamouflage methods: the three numeric steps that every method ends
// in, the player conditions (whether the player does the thing at all) and
// the NPC rules (what one NPC measures and how its result is filled).
#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/perception/AIMemory.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/ActorProperties.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/framework/LogicNames.h"
#include "AI/perception/SenseMachine.h"
#include "AI/framework/ZoneManager.h"
#include "Game/actors/BaseActor.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// Decides what the player exposes and what each NPC makes of it. PlayerConditions reads the
// player's facts into m_Player and builds the mask of exposed methods; ApplyRule then measures one
// method for one NPC and relies on those facts. Most rules end in EvaluateByDistance or
// EvaluateReaction, which turn a distance and the NPC's reaction timer into total, threat,
// watching and the unmasking. The timers are only read here; the caller winds them according to
// the watching flag, so a wrong flag shows up as a wrong threat on later ticks.
constexpr float METHOD_EPSILON = 0.000001f;
constexpr int32_t TASK_TYPE_INVESTIGATE_COMBAT = 7;
// Serves twice: the distance within which a led prisoner gives the player away, and the width of
// the fade beyond it, which ends at 140.
constexpr float PRISONER_NEAR = 70.0f;
constexpr float GUARDED_ROOM_GRACE = 5.0f;
constexpr float AWARENESS_FADE = 40.0f;
// Both bits must be set; the guarded room rule compares with the whole value.
constexpr uint32_t AI_GUARDS_PLACE = 0x1000 | 0x2000;
constexpr uint32_t AI_GUARDS_OUTDOOR_ZONE = 0x200000;
constexpr uint32_t AI_PRISONER_DECAMOUFLAGE = 0x80000;
constexpr uint32_t AI_ACCIDENT_BODY = 0x4000;

// Bits of DisguiseJudge::awareness. AW_SEE alone lets a threat show, but EvaluateReaction needs
// AW_IN_VIEW as well before it reports watching or unmasks the player.
constexpr uint32_t AW_SEE = 0x2;
constexpr uint32_t AW_MISSED = 0x4;
constexpr uint32_t AW_IN_VIEW = 0x8;
constexpr uint32_t AW_KNOW_POSITION = 0x10;
constexpr uint32_t AW_GUARD_TERRITORY = 0x80;

// Stricter than testing AW_SEE: both bits are required.
bool Sees(uint32_t aw)
{
    return (aw & (AW_SEE | AW_IN_VIEW)) == (AW_SEE | AW_IN_VIEW);
}

// 0 beyond hi, 1 inside lo, linear between.
float DistanceTotal(float d, float lo, float hi)
{
    if (d > hi)
        return 0.0f;
    if (d < lo)
        return 1.0f;
    // With lo 100 and hi 300 a distance of 250 gives 50 / 200 = 0.25.
    return (hi - d) / (hi - lo);
}

// On false the target keeps its value; the dead body rule counts on that and falls back on the
// remembered position.
bool EntityPosition(const BaseEntity* entity, Vec3* out)
{
    if (!entity || !entity->GetNode())
        return false;
    *out = entity->GetNode()->GetWorldPosition();
    return true;
}

// Null for a null entity, for one that is not an actor and for an actor without a brain, so
// callers need a single test.
AIActor* BrainOfEntity(const BaseEntity* entity)
{
    const auto* actor = dynamic_cast<const BaseActor*>(entity);
    return actor ? actor->GetAIActor() : nullptr;
}

}  // namespace

// ---- the numeric steps -----------------------------------------------------

float CamouflageRamp(float x, float lo, float hi)
{
    // The opposite slope to DistanceTotal: 0 up to lo and 1 from hi on. With lo 100 and hi 300,
    // 150 gives 0.25.
    float g = x > lo ? (x - lo) / (hi - lo) : 0.0f;
    if (g > 1.0f)
        g = 1.0f;
    return g;
}

// Means something only while the timer runs, so the callers here test IsRunning first. A frozen
// value takes precedence over both stamps.
float ReactionElapsed(const AIIntervalTimer& timer)
{
    const uint32_t flags = timer.GetFlags();
    if (flags & TIMER_VALUE)
        return timer.m_fValue;
    // Backward mode. Turned at time 100 with 3 elapsed, the stamp is 97 and the second stamp 100:
    // at time 101 this gives 200 - 97 - 101 = 2.
    if (flags & TIMER_SECOND_STAMP)
        return 2.0f * timer.m_fSecondStamp - timer.GetStamp() - g_fAITime;
    return g_fAITime - timer.GetStamp();
}

bool EvaluateReaction(const CamouflageSettings& settings, const DisguiseJudge& judge, int32_t method, float x,
                      float lo, float hi, MethodResult& result, const AIIntervalTimer& timer)
{
    const float g = CamouflageRamp(x, lo, hi);
    const float o = 1.0f - g;
    const float reactionTime = settings.Method(method).ReactionTime;
    // The nearer the player, the shorter the time the NPC needs. With lo 100, hi 300, x 200 and a
    // reaction time of 4 it is 2, so an elapsed time of 1 gives a threat of 0.5.
    const float h = g * reactionTime;
    // A negative reaction time switches the reaction off at every distance
    // (inside lo too, where the scaled time would be 0).
    if (h < 0.0f || reactionTime < 0.0f) {
        result.threat = 0.0f;
        result.watching = 0;
        return false;
    }
    float p = 0.0f;
    // Inside lo, or with a reaction time of 0, the reaction is complete at once; this branch also
    // keeps the division below from dividing by zero.
    if (h == 0.0f) {
        p = 1.0f;
    } else if (timer.IsRunning()) {
        const float r = ReactionElapsed(timer) / h;
        p = r > 0.0f ? r : 0.0f;
    }
    if (p > 1.0f)
        p = 1.0f;
    const uint32_t aw = judge.awareness;
    const bool inView = (aw & AW_IN_VIEW) != 0;
    if (aw & AW_SEE) {
        // Inside lo the threat is full even when the player is out of view, but unmasking still
        // needs the view.
        if (o >= 1.0f) {
            result.watching = inView;
            result.threat = 1.0f;
            return inView;
        }
        if (o > 0.0f && o < 1.0f) {
            result.watching = inView;
            result.threat = p;
            return p >= 1.0f && inView;
        }
        // From hi on the NPC does not watch, so the timer runs back and the threat shown is only
        // what is left of it.
        if (o <= 0.0f) {
            result.threat = p;
            result.watching = 0;
        }
        return false;
    }
    // Without AW_SEE nothing can be unmasked and the timer runs back. Inside lo the NPC's own
    // vision threat, or else its sound threat, stands in for the timer; with neither the threat is
    // 0.
    result.watching = 0;
    const float v = judge.facts.visionThreat;
    const float s = judge.facts.soundThreat;
    if (v > 0.0f)
        result.threat = o >= 1.0f ? v : p;
    else if (s > 0.0f)
        result.threat = o >= 1.0f ? s : p;
    else
        result.threat = 0.0f;
    return false;
}

// Fills total, colour and critic radius from the method's own radii, stretched by the vision
// factor. Threat and watching are written only with DISTANCE_REACTION; without it the caller must
// have reset the result or run the reaction itself.
void EvaluateByDistance(const CamouflageSettings& settings, const DisguiseJudge& judge, int32_t method, float d,
                        MethodResult& result, const AIIntervalTimer& timer, int32_t flags)
{
    const ThreatDefinition& def = settings.Method(method);
    result.colour = CAMOUFLAGE_RED;
    const float lo = def.CriticRadius * judge.f;
    const float hi = def.PotentialRadius * judge.f;
    result.criticRadius = lo;
    if (flags & DISTANCE_REACTION) {
        const bool dec = EvaluateReaction(settings, judge, method, d, lo, hi, result, timer);
        // The reaction unmasks only when the caller also asks for sight and total; otherwise it
        // gives threat and watching alone.
        result.decamouflaged = dec && (flags & DISTANCE_NEEDS_SIGHT) && (flags & DISTANCE_TOTAL);
    } else {
        result.decamouflaged = 0;
    }
    if ((flags & DISTANCE_NEEDS_SIGHT) && !Sees(judge.awareness)) {
        result.total = 0.0f;
        result.decamouflaged = 0;
        // Without sight the total stays 0, unless the quiet flag lets the code run on: then the
        // distance total counts, in the quiet colour.
        if (!(flags & DISTANCE_QUIET_WITHOUT_SIGHT))
            return;
        result.colour = CAMOUFLAGE_QUIET;
    }
    result.total = (flags & DISTANCE_TOTAL) ? DistanceTotal(d, lo, hi) : 0.0f;
}

// Multiplies two kinds of nearness, so being far in either one removes the risk. The caller passes
// the NPC's distance to the player first and the player's distance to the body second.
bool EvaluateDeadBody(const CamouflageSettings& settings, const DisguiseJudge& judge, float x1, float lo1, float hi1,
                      float x2, float lo2, float hi2, MethodResult& result, const AIIntervalTimer& timer)
{
    const float l = CamouflageRamp(x1, lo1, hi1);
    const float o = CamouflageRamp(x2, lo2, hi2);
    const float q = (1.0f - o) * (1.0f - l);
    // The product is turned round to serve as a distance between 0 and 1. Ramps of 0.5 and 0.2
    // give q = 0.8 * 0.5 = 0.4, so the NPC needs 0.6 of the reaction time.
    const bool dec = EvaluateReaction(settings, judge, DM_DEAD_BODY, 1.0f - q, 0.0f, 1.0f, result, timer);
    if (dec)
        result.decamouflaged = 1;
    result.total = q;
    result.colour = result.watching ? CAMOUFLAGE_RED : CAMOUFLAGE_QUIET;
    return dec;
}

// ---- the player conditions ---------------------------------------------------

bool CamouflageAnalyzer::ClosedVehicleBlocks(int32_t m) const
{
    return m_Player.inVehicle && m_Player.vehicleClosed && Settings().Method(m).ClosedVehicleDisable;
}

// Rebuilds m_Player on every call, so the rules see the facts of the latest one. Bit 0 is set even
// without a manager or a player.
uint32_t CamouflageAnalyzer::PlayerConditions()
{
    m_bHasPlayer = false;
    m_Player = DisguisePlayer{};
    if (!m_pManager)
        return 1;
    // When the source finds no player, the empty facts still go through the conditions, and those
    // that ask nothing of the player hold.
    if (m_pSource)
        m_bHasPlayer = m_pSource->Read(m_Player);
    uint32_t mask = 1;
    for (int32_t m = 1; m < DECAMOUFLAGE_SLOTS; ++m) {
        if (ConditionHolds(m) && !ClosedVehicleBlocks(m))
            mask |= 1u << m;
    }
    return mask;
}

// Answers only whether the player does the thing at all. The methods that return true without a
// test leave the whole decision to their NPC rule. The manager must not be null; PlayerConditions
// checks that.
bool CamouflageAnalyzer::ConditionHolds(int32_t m) const
{
    const DisguisePlayer& p = m_Player;
    const AIPlayer* player = Player();
    const bool always = (m_pManager->GetFlags() & AI_FLAG_DECAMOUFLAGE_WEAPON_ALWAYS) != 0;
    const uint32_t nations = m_dwNationMask;
    // An item of the other side, or of a nation no uniformed NPC of the
    // level wears.
    const auto foreignToForm = [nations](uint32_t code) {
        const uint32_t nation = code >> 16;
        // The range test comes before the shift, which is undefined for 32 and more. Code 0x10003
        // has nation 1 and is always foreign; 0x20005 has nation 2 and is foreign only while bit 2
        // of the mask is clear.
        return nation == (NATION_SOVIET_CODE >> 16) || nation >= 32 || (nations & (1u << nation)) == 0;
    };
    // Knives and fiber wire have methods of their own and do not count as foreign weapons.
    const auto foreignWeapon = [&](const DisguiseWeapon& w) { return !w.IsBlade() && foreignToForm(w.code); };
    switch (m) {
    case DM_MOVE_NEAR_OFFICER:
        return true;
    case DM_MOVE_WITH_OPPOSITE_WEAPON:
        // A weapon on the shoulder counts whatever its class when the script switch is on, while
        // the one in hand must be a firearm.
        if (p.shoulder.present && (always || foreignWeapon(p.shoulder)))
            return true;
        return p.hand.IsFirearm() && (always || foreignWeapon(p.hand));
    case DM_TRANSPORTATION_BODY:
        return p.carriedBody != nullptr;
    case DM_MOVE_WITH_KNIFE:
        return p.hand.present && p.hand.weaponClass == WEAPON_KNIFE;
    case DM_CHANGING_COMBAT_SUIT:
        // Counts as changing also for a while after the change, until the uniform has been worn
        // for NeutralCamouflageTime.
        return (player && player->IsChangingForm()) || (p.stateFlags & 0x2) ||
               (player && player->GetTimeInForm() < Settings().NeutralCamouflageTime);
    case DM_FIRING:
        return p.firing;
    case DM_HIT_ACTOR:
        return player && player->IsHitting();
    case DM_CIVILIAN_WITH_WEAPON: {
        bool civilian = false;
        // With a form set, its flag alone decides, and a missing form or zone manager means not a
        // civilian. The form level is asked only when no form is set.
        if (player && player->GetFormIndex() != -1) {
            const auto* zones = m_pManager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER);
            const FormInfo* form = zones ? zones->GetForm(player->GetFormIndex()) : nullptr;
            civilian = form && (form->flags & FORM_DECAMOUFLAGE_AS_CIVILIAN);
        } else {
            civilian = player && player->GetFormLevel() == 0;
        }
        return civilian && (p.shoulder.present || p.hand.IsFirearm());
    }
    case DM_PLAYER_COMBAT_SOUND:
    case DM_SNIPER_POSITION:
        return true;
    case DM_CUSTOM_ACTION:
        return player && player->HasNoiseRecords();
    case DM_VEHICLE:
        // Sitting in a vehicle is not enough; the hit timer must be running.
        return p.inVehicle && player && player->GetVehicleHitTimer().IsRunning();
    case DM_DEAD_BODY:
    case DM_STUPIED_ACTION:
    case DM_ITEM_COLLIDE:
        return true;
    case DM_MOVE_FIBER_WIRE:
        return p.hand.present && p.hand.weaponClass == WEAPON_FIBER_WIRE;
    case DM_USE_MEDKIT:
        return (p.stateFlags & 0x2000) != 0;
    case DM_GUARDED_ROOM:
        return true;
    case DM_BACK_PACK:
        return p.hasBackpack && foreignToForm(p.backpackCode);
    case DM_BODY_DRIVE:
        return p.inVehicle && p.passengerCount > 0;
    case DM_PRISONER:
        return (m_pManager->GetFlags() & AI_FLAG_DECAMOUFLAGE_WATCH_ACTOR) &&
               m_pManager->GetSenseMachine()->GetWatchActor() != nullptr;
    case DM_READY_TO_FIRE:
        return p.hand.IsFirearm() && p.weaponRaised;
    // Never holds, so Update does not reach the rule of this method.
    case DM_SMALL_RADIUS:
        return false;
    case DM_ZONES:
        return true;
    case DM_RUNNING:
        // Bit 0x1 alone does not prove movement, so a standing player, state 1, is left out.
        return (p.movementFlags & 0x1) && !(p.movementFlags & 0x2) && p.movementState != 1;
    case DM_ZONES_DECAMOUFLAGE:
    case DM_ZONES_ALERT:
        return true;
    case DM_SILENCER:
        // The shoulder weapon decides alone when there is one, so a silenced gun in hand does not
        // count beside a plain one on the shoulder.
        if (p.shoulder.present)
            return p.shoulder.silent;
        return p.hand.IsFirearm() && p.hand.silent;
    default:
        return false;
    }
}

// ---- the NPC rules -----------------------------------------------------------

bool CamouflageAnalyzer::Matters(const BaseEntity* object, uint32_t mask) const
{
    // An object that is missing or has no brain cannot be filtered and therefore matters.
    if (!object)
        return true;
    const AIActor* brain = BrainOfEntity(object);
    if (!brain)
        return true;
    const AIActorProperties* properties = brain->GetProperties();
    // An actor without properties counts as mask bit 0.
    const uint32_t own = properties ? properties->mask : 1;
    return (own & mask) != 0;
}

// Gives a factor of at most 1 that shortens the reaction time in a zone. When stop is set the zone
// must raise no suspicion, and the caller leaves the reset result as it is.
float CamouflageAnalyzer::ZoneFactor(const DisguiseJudge& judge, bool* stop) const
{
    *stop = false;
    const AIPlayer* player = Player();
    const int32_t playerForm = player ? player->GetFormIndex() : -1;
    // Without a form on either side, or without a matching zone below, the factor is neutral and
    // stop stays false.
    if (judge.facts.zoneFormIndex == -1 || playerForm == -1)
        return 1.0f;
    const auto* zones = m_pManager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER);
    if (!zones)
        return 1.0f;
    const int32_t r = zones->GetPrimaryZone(player->GetZoneVisitor(), judge.facts.zoneFormIndex, playerForm);
    if (r == -1)
        return 1.0f;
    const ZoneInfo* zone = zones->GetZone(r);
    // A coefficient of practically zero switches the zone's reaction off.
    if (!zone || zone->decamouflageTimeCoeff < METHOD_EPSILON) {
        *stop = true;
        return 1.0f;
    }
    const FormInfo* form = zones->GetForm(playerForm);
    const float v = zones->GetDecamouflageTimeCoeff(player->GetZoneVisitor(), judge.facts.zoneFormIndex, playerForm) *
                    (form ? form->decamouflageTimeCoeff : 1.0f) * judge.facts.decamouflageTimeCoeff;
    if (v <= METHOD_EPSILON) {
        *stop = true;
        return 1.0f;
    }
    // Zone 2, form 1 and NPC 1.5 multiply to 3 and cut the time to a third. A product below 1 does
    // not lengthen it.
    return v > 1.0f ? 1.0f / v : 1.0f;
}

// Needs a judge filled by ReadJudge, since brain and state are used without a test. A rule that
// returns early after its reset leaves a quiet zero result, for which the caller lets the timer
// run back.
void CamouflageAnalyzer::ApplyRule(int32_t m, DisguiseJudge& judge)
{
    const CamouflageSettings& s = Settings();
    ActorCamouflage& state = *judge.state;
    MethodResult& result = state.results[m];
    const AIIntervalTimer& timer = state.reactionTimers[m];
    AIActor& brain = *judge.brain;
    const AIActorProperties* properties = brain.GetProperties();
    const AIPlayerModel* model = Model();
    const AIPlayer* player = Player();
    const Vec3 playerAt = model ? model->GetPosition() : Vec3{0.0f, 0.0f, 0.0f};
    const float d = judge.distance;
    const float f = judge.f;
    const uint32_t aw = judge.awareness;
    const auto reaction = [&](float x, float lo, float hi) {
        return EvaluateReaction(s, judge, m, x, lo, hi, result, timer);
    };
    const auto byDistance = [&](int32_t flags) { EvaluateByDistance(s, judge, m, d, result, timer, flags); };
    // Also stores the critic radius, from which the caller may take the NPC's danger radius.
    const auto radii = [&](float* lo, float* hi) {
        *lo = s.Method(m).CriticRadius * f;
        *hi = s.Method(m).PotentialRadius * f;
        result.criticRadius = *lo;
    };

    switch (m) {
    case DM_MOVE_NEAR_OFFICER: {
        ResetMethodResult(result);
        if ((AIManager::GetDebugFlags() & AI_DEBUG_GENERAL) || !judge.facts.canDecamouflage)
            return;
        // Only the total comes from the method's own radii. The reaction runs on the officer
        // radii, which may differ for this NPC, and they replace the critic radius as well.
        byDistance(DISTANCE_TOTAL);
        float lo = 0.0f;
        float hi = 0.0f;
        GetNearOfficerRadii(&brain, &lo, &hi);
        result.criticRadius = lo;
        result.decamouflaged = reaction(d, lo, hi);
        if (result.total != 0.0f) {
            result.colour = CAMOUFLAGE_QUIET;
            // An NPC that does not fully see the player adds nothing to the risk, though its
            // threat stays.
            if (Sees(aw))
                result.colour = CAMOUFLAGE_RED;
            else
                result.total = 0.0f;
        }
        return;
    }
    case DM_MOVE_WITH_OPPOSITE_WEAPON: {
        ResetMethodResult(result);
        byDistance(DISTANCE_NEEDS_SIGHT | DISTANCE_TOTAL | DISTANCE_REACTION);
        // Unseen or out of range, there is nothing to compare.
        if (result.total == 0.0f)
            return;
        const bool always = (m_pManager->GetFlags() & AI_FLAG_DECAMOUFLAGE_WEAPON_ALWAYS) != 0;
        const uint32_t own = judge.facts.formCode & 0xFFFF0000u;
        const auto foreignToNPC = [own](const DisguiseWeapon& w) {
            // The player condition knew only the nations of the level; here this NPC's own nation
            // counts. For an NPC with 0x20003 a weapon with 0x20001 passes and one with 0x30001 is
            // foreign.
            return !w.IsBlade() && ((w.code & 0xFFFF0000u) == NATION_SOVIET_CODE || (w.code & 0xFFFF0000u) != own);
        };
        bool stands = false;
        // The weapon in hand hides the one on the shoulder: the latter is looked at only with
        // empty hands.
        if (m_Player.hand.present)
            stands = always || foreignToNPC(m_Player.hand);
        else if (m_Player.shoulder.present)
            stands = always || foreignToNPC(m_Player.shoulder);
        if (!stands) {
            result.total = 0.0f;
            result.decamouflaged = 0;
        }
        return;
    }
    case DM_TRANSPORTATION_BODY:
        ResetMethodResult(result);
        // An NPC whose mask does not cover the carried actor ignores it. The reset above keeps the
        // result at zero in that case.
        if (properties && !Matters(m_Player.carriedBody, properties->decamouflagePickBodyMask))
            return;
        byDistance(0xF);
        return;
    case DM_MOVE_WITH_KNIFE:
    case DM_CHANGING_COMBAT_SUIT:
    case DM_FIRING:
    case DM_CIVILIAN_WITH_WEAPON:
    case DM_MOVE_FIBER_WIRE:
    case DM_USE_MEDKIT:
    case DM_BACK_PACK:
    case DM_READY_TO_FIRE:
    case DM_RUNNING:
        // No reset is needed: with all four flags EvaluateByDistance writes every field that is
        // read later. Unseen, the total still follows the distance, in the quiet colour.
        byDistance(0xF);
        return;
    case DM_HIT_ACTOR:
    case DM_VEHICLE:
        ResetMethodResult(result);
        // Without a known last hit actor the test passes and the distance decides.
        if (properties && !Matters(player ? player->GetLastHitActor() : nullptr, properties->deadBodyAttentionMask))
            return;
        byDistance(0xF);
        return;
    case DM_PLAYER_COMBAT_SOUND: {
        ResetMethodResult(result);
        // An NPC without a current task does not judge sounds.
        const int32_t top = brain.GetCurrentTaskType();
        if (top < 0)
            return;
        AIMemory* memory = brain.GetMemory();
        AIMemoryRecord any;
        if (!memory || !memory->GetCombatSound(&any)) {
            result.decamouflaged = 0;
            return;
        }
        const ActorSettings& actor = GetActorSettings();
        // The start value stands for no sound found: it lies beyond any smaller potential distance
        // and then gives a total of 0.
        float nearest = 10000.0f;
        for (int32_t i = 0; i < memory->Count(TYPE_INFO_SOUND); ++i) {
            const AIMemoryRecord& record = memory->At(TYPE_INFO_SOUND, i);
            const SoundAttentionCondition* sound = actor.GetSound(record.data & 0xFFFF);
            if (sound && sound->combat)
                nearest = std::min(nearest, LevelDistance(playerAt, record.position));
        }
        const float lo = s.DangerousSoundDistance * f;
        const float hi = s.DangerousSoundPotentialDistance * f;
        result.criticRadius = lo;
        // The total measures the player against the nearest remembered combat sound; the reaction
        // below measures the NPC against the player with the same two radii.
        result.total = DistanceTotal(nearest, lo, hi);
        const bool dec = reaction(d, lo, hi);
        result.colour = top == TASK_TYPE_INVESTIGATE_COMBAT && Sees(aw) ? CAMOUFLAGE_RED : CAMOUFLAGE_QUIET;
        // Only an NPC that is investigating combat may unmask the player by sound; the others keep
        // just the threat.
        result.decamouflaged = top == TASK_TYPE_INVESTIGATE_COMBAT ? dec : 0;
        return;
    }
    case DM_SNIPER_POSITION: {
        result.colour = Sees(aw) ? CAMOUFLAGE_RED : CAMOUFLAGE_QUIET;
        result.decamouflaged = 0;
        result.total = 0.0f;
        result.threat = 0.0f;
        result.watching = 0;
        const DisguiseDangerPoint* point = nullptr;
        for (int32_t i = 0; i < judge.facts.dangerPointCount; ++i) {
            const DisguiseDangerPoint& candidate = judge.facts.dangerPoints[i];
            // Takes the first point that is young enough and does not have both low flag bits set;
            // later ones are not compared.
            if ((candidate.flags & 0x3) != 0x3 && g_fAITime - candidate.stamp < s.DangerPointMaxLiveTime) {
                point = &candidate;
                break;
            }
        }
        if (!point)
            return;
        const float p = LevelDistance(point->position, playerAt);
        const float lo = s.SniperPosMaxDistance * f;
        const float hi = s.SniperPosPotentialDistance * f;
        result.criticRadius = lo;
        // The reaction uses the NPC's distance to the player, while the total below uses the
        // player's distance to the danger point.
        result.decamouflaged = reaction(d, lo, hi);
        const float q = 1.0f - CamouflageRamp(p, lo, hi);
        if (q >= 1.0f) {
            result.total = 1.0f;
        } else if (q > 0.0f) {
            const float a = g_fAITime - point->stamp;
            const float L = s.DangerPointMaxLiveTime;
            const float q3 = q * q * q;
            // Fades with the age of the point, and less the nearer the player is to it. With q 0.5
            // at half the live time: 0.5 * (0.125 + 0.875 * 0.75), about 0.39. At q 1 the age does
            // not count at all.
            result.total = q * (q3 + (1.0f - q3) * std::max(0.0f, 1.0f - a * q / L));
        }
        return;
    }
    case DM_CUSTOM_ACTION: {
        ResetMethodResult(result);
        if (!(aw & AW_IN_VIEW) || !player)
            return;
        const PlayerNoiseRecord* records = nullptr;
        const int32_t count = std::min(player->GetNoiseRecords(&records), PLAYER_NOISE_SLOTS);
        float lo = 0.0f;
        float hi = 0.0f;
        for (int32_t i = 0; i < count && records; ++i) {
            // The widest near and far distances win, each on its own, so they may come from
            // different records.
            lo = std::max(lo, records[i].event.nearDistance);
            hi = std::max(hi, records[i].event.farDistance);
        }
        lo *= f;
        hi *= f;
        result.criticRadius = lo;
        result.total = DistanceTotal(d, lo, hi);
        result.decamouflaged = reaction(d, lo, hi);
        return;
    }
    case DM_DEAD_BODY: {
        ResetMethodResult(result);
        AIMemory* memory = brain.GetMemory();
        const AIMemoryRecord* body = memory ? memory->GetLast(TYPE_INFO_BODY) : nullptr;
        if (!body)
            return;
        const float a = g_fAITime - body->stored.GetStamp();
        const BaseEntity* b = body->object;
        // Danger on the level lengthens the memory of a body: a coefficient of 4 gives a scale of
        // 3. The lower bound keeps the root off negative numbers.
        const float scale = 1.0f + std::sqrt(std::max(0.0f, m_pManager->GetDangerBodyCoefficient()));
        // Only a body with a brain can be tested for accident, attention mask and time of death;
        // anything else goes straight to the age of the memory.
        if (const AIActor* dead = BrainOfEntity(b)) {
            if (dead->GetBrainFlags() & AI_ACCIDENT_BODY)
                return;
            if (properties && !Matters(b, properties->deadBodyAttentionMask))
                return;
            DisguiseObserver deadFacts;
            dead->GetDisguiseFacts(deadFacts);
            // Limits the time since the death itself, however recently this NPC noticed the body:
            // a DeadBodyTime of 60 and a scale of 3 give 360.
            if (g_fAITime - deadFacts.deathStamp > 2.0f * s.DeadBodyTime * scale)
                return;
        }
        if (a >= s.DeadBodyTime)
            return;
        const float u = std::min(a > 0.0f ? a / (s.DeadBodyTime * scale) : 0.0f, 1.0f);
        // The radii around the body shrink with the age of the memory, to half at most. Age 30
        // with a DeadBodyTime of 60 and scale 1 gives u 0.5 and v 0.75.
        const float v = 1.0f - 0.5f * u;
        Vec3 bodyAt = body->position;
        // The body may have been moved since it was seen; the remembered position stays only when
        // the entity has none.
        EntityPosition(b, &bodyAt);
        const float p = LevelDistance(playerAt, bodyAt);
        const float lo2 = s.DeadBodyDistance * v * f;
        const float hi2 = s.DeadBodyPotentialDistance * v * f;
        // The critic radius reported here is the one around the body, not the one around the NPC.
        result.criticRadius = lo2;
        const float lo1 = s.Method(m).CriticRadius * f;
        const float hi1 = s.Method(m).PotentialRadius * f;
        EvaluateDeadBody(s, judge, d, lo1, hi1, p, lo2, hi2, result, timer);
        return;
    }
    case DM_STUPIED_ACTION: {
        ResetMethodResult(result);
        if (!properties || !properties->Has(AP_DECAMOUFLAGE_STUPID_ACTION))
            return;
        const float k = m_fStupiedActionCoeff;
        float lo = 0.0f;
        float hi = 0.0f;
        radii(&lo, &hi);
        const float r = CamouflageRamp(d, lo, hi);
        // Even the strongest case needs time: coefficient 1 inside lo gives 0.5, half the reaction
        // time. Coefficient 0 gives 1, where the NPC does not watch.
        result.decamouflaged = reaction(1.0f - 0.5f * k * (1.0f - r), 0.0f, 1.0f);
        if (aw & AW_SEE) {
            result.colour = CAMOUFLAGE_RED;
            result.total = (1.0f - r) * k;
        } else {
            result.colour = CAMOUFLAGE_QUIET;
            result.total = 0.0f;
        }
        return;
    }
    case DM_ITEM_COLLIDE: {
        ResetMethodResult(result);
        AIMemory* memory = brain.GetMemory();
        const AIMemoryRecord* record = memory ? memory->GetLast(TYPE_INFO_ITEM_COLLIDE) : nullptr;
        // Values 0 and 1 are ignored. The cast makes a negative value large, so it passes.
        if (record && static_cast<uint32_t>(record->data) >= 2)
            byDistance(0xB);
        return;
    }
    case DM_GUARDED_ROOM: {
        ResetMethodResult(result);
        // Only an NPC with both guard bits that sees the player judges his whereabouts.
        if ((brain.GetBrainFlags() & AI_GUARDS_PLACE) != AI_GUARDS_PLACE || !(aw & AW_SEE) || !player)
            return;
        const bool outdoor = (brain.GetBrainFlags() & AI_GUARDS_OUTDOOR_ZONE) != 0;
        const int32_t place = outdoor ? player->GetOutdoorZone() : player->GetRoomWaypoint();
        const int32_t previous = outdoor ? player->GetOutdoorZoneAtChange() : player->GetPrevRoomId();
        const AITimer& since = outdoor ? player->GetOutdoorZoneTimer() : player->GetRoomTimer();
        const int32_t guarded = judge.facts.guardedPlace;
        // Leaving does not help at once: for 5 units of AI time after the change the place just
        // left still counts.
        const bool recent = since.IsRunning() && g_fAITime - since.GetStamp() <= GUARDED_ROOM_GRACE && previous == guarded;
        if (place == guarded || recent) {
            // Inside the guarded place the player is unmasked without any reaction time.
            result.decamouflaged = 1;
            result.total = 1.0f;
            result.threat = 1.0f;
            result.colour = CAMOUFLAGE_RED;
            result.watching = 1;
        } else {
            result.colour = CAMOUFLAGE_RED;
            // Elsewhere the guard grows suspicious at a fixed half of the reaction time, whatever
            // the distance.
            result.decamouflaged = reaction(0.5f, 0.0f, 1.0f);
            result.total = 0.5f;
            // Set after the reaction, so the timer runs on even while the player is out of the
            // guard's view.
            result.watching = 1;
        }
        return;
    }
    case DM_BODY_DRIVE:
        ResetMethodResult(result);
        for (int32_t i = 0; i < m_Player.passengerCount; ++i) {
            const BaseEntity* passenger = m_Player.passengers[i];
            // One passenger that matters is enough. The brain is tested first because Matters
            // accepts anything without one. The passenger count must not exceed the array.
            if (BrainOfEntity(passenger) && properties && Matters(passenger, properties->deadBodyAttentionMask)) {
                byDistance(0xF);
                return;
            }
        }
        return;
    case DM_PRISONER: {
        ResetMethodResult(result);
        // NPCs with this flag take no notice of a led prisoner.
        if (brain.GetBrainFlags() & AI_PRISONER_DECAMOUFLAGE)
            return;
        float lo = 0.0f;
        float hi = 0.0f;
        radii(&lo, &hi);
        BaseEntity* watched = m_pManager->GetSenseMachine()->GetWatchActor();
        AIActor* prisoner = BrainOfEntity(watched);
        if (!prisoner)
            return;
        Vec3 watchedAt{0.0f, 0.0f, 0.0f};
        EntityPosition(watched, &watchedAt);
        const float p = LevelDistance(watchedAt, playerAt);
        // Led: the prisoner's top task follows the player.
        bool led = false;
        const NPCCharacter* followed = prisoner->GetFollowedCharacter();
        led = followed && followed == m_pManager->GetPlayerCharacter();
        AIMemory* memory = brain.GetMemory();
        const AIMemoryRecord* seen = memory ? memory->GetLast(TYPE_INFO_WATCH_ACTOR) : nullptr;
        if (led) {
            const float t = DistanceTotal(d, lo, hi);
            // The total fades as the prisoner falls behind: full up to 70, half at 105 and nothing
            // from 140 on.
            const float u = std::min(p > PRISONER_NEAR ? (p - PRISONER_NEAR) / PRISONER_NEAR : 0.0f, 1.0f);
            result.total = (1.0f - u) * t;
        }
        // Unmasking takes more than the total does: the NPC's latest memory of this kind must be
        // this very prisoner, and he must be near the player.
        if (seen && seen->object == watched && led && p < PRISONER_NEAR) {
            result.decamouflaged = reaction(d, lo, hi);
            if (Sees(aw))
                result.colour = CAMOUFLAGE_RED;
        }
        return;
    }
    case DM_SMALL_RADIUS: {
        // No player condition makes it applicable; kept for its settings.
        ResetMethodResult(result);
        result.colour = CAMOUFLAGE_RED;
        // Runs from 0.5 beside the NPC to 1 at the potential radius, where watching ends.
        const float x = 0.5f * d / s.Method(m).PotentialRadius + 0.5f;
        result.decamouflaged = reaction(x, 0.0f, 1.0f);
        result.total = result.watching ? 0.5f : 0.0f;
        return;
    }
    case DM_ZONES: {
        ResetMethodResult(result);
        // The three zone methods share one reaction number, so at most one of them works for an
        // NPC at a time.
        if (judge.facts.zoneReaction != 3 && judge.facts.zoneReaction != 4)
            return;
        bool stop = false;
        const float z = ZoneFactor(judge, &stop);
        if (stop)
            return;
        if (aw & AW_SEE) {
            result.colour = CAMOUFLAGE_RED;
            // Just below 1 on purpose in effect: at exactly 1 EvaluateReaction treats the player
            // as out of reach and would never unmask him. A zone factor of a third gives 0.33 of
            // the reaction time.
            result.decamouflaged = reaction(0.99f * z, 0.0f, 1.0f);
            result.total = 0.5f;
            result.watching = 1;
            return;
        }
        // A guard that has lost sight of the player goes on suspecting him as long as it missed
        // him or knows where he is.
        if ((aw & (AW_MISSED | AW_KNOW_POSITION)) && (aw & AW_GUARD_TERRITORY)) {
            const AITimer* awareness = judge.facts.awarenessTimer;
            // Certainty falls from 1 to 0 over 40 units: 0.75 after 10 and 0.5 after 20, where the
            // total drops from 0.5 to 0.25.
            const float c = !awareness || !awareness->IsRunning()
                                ? 1.0f
                                : 1.0f - std::min(std::max(g_fAITime - awareness->GetStamp(), 0.0f) / AWARENESS_FADE,
                                                  1.0f);
            const float h = s.Method(m).ReactionTime * z;
            if (h <= 0.0f) {
                result.threat = 0.0f;
                result.watching = 0;
                return;
            }
            const float p = timer.IsRunning() ? std::clamp(ReactionElapsed(timer) / h, 0.0f, 1.0f) : 0.0f;
            result.decamouflaged = 0;
            // The timer grows only until it reaches the falling certainty and then runs back. The
            // cap at 0.9 keeps an unseen player from being fully recognised.
            result.watching = std::min(c, 0.9f) > p;
            result.threat = p < 0.9f ? p : 0.9f;
            result.total = c > 0.5f ? 0.5f : 0.25f;
        }
        return;
    }
    case DM_ZONES_DECAMOUFLAGE: {
        ResetMethodResult(result);
        if (judge.facts.zoneReaction != 2)
            return;
        bool stop = false;
        const float z = ZoneFactor(judge, &stop);
        if (stop)
            return;
        const float potential = s.Method(m).PotentialRadius;
        // With potential 400, distance 200 and factor 1 this is 0.75 of the reaction time. A
        // factor below 1 also lets the reaction work beyond the potential radius, which is not
        // stretched by the vision factor here.
        const float x = (0.5f * d / potential + 0.5f) * z;
        result.colour = CAMOUFLAGE_RED;
        result.decamouflaged = reaction(x, 0.0f, 1.0f);
        // Shown only within the radius and once the reaction has passed a tenth, so a brief glance
        // raises no risk.
        result.total = potential > d && result.threat > 0.1f ? 0.5f : 0.0f;
        return;
    }
    case DM_ZONES_ALERT: {
        ResetMethodResult(result);
        if (judge.facts.zoneReaction != 5)
            return;
        float lo = 0.0f;
        float hi = 0.0f;
        radii(&lo, &hi);
        result.decamouflaged = reaction(d, lo, hi);
        // The full risk shows at any distance and without sight; the radii govern only the
        // reaction.
        result.total = 1.0f;
        result.colour = CAMOUFLAGE_RED;
        return;
    }
    case DM_SILENCER:
        ResetMethodResult(result);
        // No quiet flag: an NPC that does not see the player adds no total.
        byDistance(0xB);
        return;
    default:
        return;
    }
}

}  // namespace Vask
