// The camouflage analyzer's state and queries: the collection of the NPCs
// near the player, the methods the level script switches off, the officer
// radii, the answers the brains and the risk display ask for, the saves of
// the analyzer and of each NPC's camouflage state, and the player's actor
// as the methods read it.
#include "AI/disguise/CamouflageAnalyzer.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/Archive.h"
#include "AI/body/NPCEye.h"
#include "Base/Log.h"
#include "Core/Stream.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/BaseEntity.h"
#include "Game/templates/ItemTemplates.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/vehicles/Vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vask {

namespace {

// Equals the highest field version in CamouflageAnalyzer::Serialize; a field appended there needs
// a new number in both places.
constexpr uint16_t ANALYZER_VERSION = 0x1003;
constexpr uint16_t ACTOR_CAMOUFLAGE_VERSION = 0x1002;
// Bounds the array for one search and also the list rebuilt by a load.
constexpr int32_t COLLECT_MOST = 128;
// Widens the search box beyond the largest potential radius, so NPCs are listed before they come
// within it.
constexpr float COLLECT_MARGIN = 100.0f;
constexpr float COLLECT_RAISE = 3.0f;
constexpr float VISION_FACTOR_LIMIT = 2.0f;
constexpr uint32_t COLLECT_FLAGS = AI_FIND_SKIP_DISABLED | AI_FIND_SKIP_ASLEEP;

// The default of a result missing from an old save.
constexpr MethodResult OLD_SAVE_RESULT{CAMOUFLAGE_QUIET, 0.0f, 0, 0, {0, 0}, 0.0f, 0.0f};

// A method's result as it is stored: 20 bytes, two of them zero fill.
bool SerializeMethodResult(ArchiveStream& stream, MethodResult& r)
{
    uint8_t fill[2] = {0, 0};
    // The order of these calls is the stored layout, and the chain stops at the first failure. The
    // fill bytes of a load are read and dropped.
    return stream.Raw(r.colour) && stream.Raw(r.total) && stream.Raw(r.decamouflaged) && stream.Raw(r.watching) &&
           stream.Raw(fill[0]) && stream.Raw(fill[1]) && stream.Raw(r.threat) && stream.Raw(r.criticRadius);
}
using MethodResultFields = ArchiveFields<MethodResult, SerializeMethodResult>;

// A null weapon gives the default record with present unset. A weapon without a template is
// present, has code 0 and does not count as silent.
DisguiseWeapon ReadWeapon(const BaseCombatWeapon* weapon)
{
    DisguiseWeapon w;
    if (!weapon)
        return w;
    w.present = true;
    w.weaponClass = weapon->GetWeaponClass();
    const WeaponTemplate* t = weapon->GetItemTemplate();
    w.code = t ? static_cast<uint32_t>(t->m_iCode) : 0;
    w.silent = t && t->m_fLoudnessRadius < 0.000001f;
    return w;
}

}  // namespace

void ResetMethodResult(MethodResult& result)
{
    // The whole record is assigned first, since doing it later would overwrite the colour.
    result = MethodResult{};
    result.colour = CAMOUFLAGE_QUIET;
}

// ---- ActorCamouflage -----------------------------------------------------

void ActorCamouflage::ClearResults()
{
    // Leaves reactionTimers and updateStamp alone; CollectPotentialActors handles those two
    // itself.
    for (MethodResult& result : results)
        result = MethodResult{};
    decamouflaged = 0;
    needStopPlayer = 0;
    reservedFlag = 0;
    playerDistance = 0.0f;
    maxThreat = 0.0f;
    dangerRadius = 0.0f;
    reservedValue = 0.0f;
}

bool ActorCamouflage::Serialize(Archive& outer)
{
    // A section of its own inside the outer archive, with its own version. The manager comes from
    // the owner, or from the outer archive's context when there is no owner.
    Archive a(m_pOwner ? m_pOwner->GetManager() : outer.GetContext());
    if (!a.Open(outer.GetReader(), outer.GetWriter(), ACTOR_CAMOUFLAGE_VERSION, 0))
        return false;
    a.SetFieldVersion(ARCHIVE_FIRST_FIELD_VERSION);
    // Arrays stored shorter are filled up with the defaults; a longer one
    // is read through and fails the load.
    a.PaddedArray(reactionTimers, DECAMOUFLAGE_SLOTS, AIIntervalTimer{},
                  [&a](AIIntervalTimer& timer) { a.Value(timer); });
    a.PaddedArray(results, DECAMOUFLAGE_SLOTS, OLD_SAVE_RESULT,
                  [&a](MethodResult& result) { a.Custom(&result, MethodResultFields::Write, MethodResultFields::Read); });
    a.Value(decamouflaged);
    a.Value(playerDistance);
    a.Value(reservedValue);
    // Stored like the analyzer's own stamp, so after a load the next collection can still tell who
    // belonged to the previous one.
    a.Value(updateStamp);
    a.Value(reservedFlag);
    a.Value(maxThreat);
    a.SetFieldVersion(0x1001);
    a.Value(needStopPlayer);
    a.SetFieldVersion(0x1002);
    a.Value(dangerRadius);
    return !a.IsFailed();
}

// ---- the level's player actor ----------------------------------------------

bool LevelDisguisePlayerSource::Read(DisguisePlayer& out)
{
    // A missing manager, host, level or combat actor ends in false before anything is written to
    // out.
    AILevelHost* host = m_pManager ? m_pManager->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    const auto* actor = dynamic_cast<const BaseCombatActor*>(level ? level->GetPlayer() : nullptr);
    if (!actor)
        return false;
    // Without an AI player the form code keeps the value the caller passed in.
    if (const AIPlayer* player = m_pManager->GetAIPlayer())
        out.formCode = player->GetFormKind() | player->GetFormLevel();
    out.hand = ReadWeapon(actor->GetWeaponInHands());
    out.shoulder = ReadWeapon(actor->GetSlotWeapon(WEAPON_SLOT_SHOULDER));
    out.carriedBody = actor->GetCarriedActor();
    // The backpack's own nation, from its template's code.
    const BaseItemContainer* backpack = actor->GetBackPack();
    out.hasBackpack = backpack != nullptr;
    const ContainerTemplate* packTemplate = backpack ? backpack->GetItemTemplate() : nullptr;
    out.backpackCode = packTemplate ? static_cast<uint32_t>(packTemplate->m_iCode) : 0;
    // Changing clothes and using a medikit, as the actor's action flags say.
    out.stateFlags = actor->GetActionFlags() & (ACTION_FLAG_CLOTHES_STARTED | ACTION_FLAG_MEDIKIT);
    out.firing = actor->IsFiring() == 255;
    out.weaponRaised = actor->IsReadyToFire();
    out.movementFlags = actor->GetStateFlags();
    out.movementState = static_cast<uint32_t>(actor->GetMoveMode());
    // Kept within 0 to 3 because the action tables are indexed by stance.
    out.stance = std::clamp(actor->GetPosture(), 0, 3);
    const AIPlayerModel* model = m_pManager->GetPlayerModel();
    // Depends on the model having a vehicle at all. If that object is not a Vehicle, the cast
    // below gives null: still in a vehicle, but not closed and without passengers.
    out.inVehicle = model && model->GetVehicle() != nullptr;
    // The vehicle: closed as it says itself, and what rides in it.
    const auto* vehicle = dynamic_cast<const Vehicle*>(model ? model->GetVehicle() : nullptr);
    out.vehicleClosed = vehicle && vehicle->IsClosed();
    out.passengerCount = vehicle ? std::min(vehicle->GetPassengerCount(), DISGUISE_PASSENGERS) : 0;
    // Runs over all the places, not just the occupied ones, so passengers from an earlier read are
    // overwritten with null.
    for (int32_t i = 0; i < DISGUISE_PASSENGERS; ++i)
        out.passengers[i] = i < out.passengerCount ? vehicle->GetPassenger(i) : nullptr;
    return true;
}

// ---- the analyzer ----------------------------------------------------------

CamouflageAnalyzer::CamouflageAnalyzer(AIManager* manager)
    : m_pManager(manager), m_LevelSource(manager), m_pSource(&m_LevelSource)
{
    const CamouflageSettings& settings = Settings();
    // Starts at 1 because methods are numbered from 1. A method the settings switch off gets the
    // same bit as one disabled by DisableMethod, but no timer is started for it.
    for (int32_t m = 1; m < DECAMOUFLAGE_SLOTS; ++m) {
        if (!settings.Method(m).Enable)
            m_dwDisabledMethods |= 1u << m;
    }
}

CamouflageAnalyzer::~CamouflageAnalyzer() = default;

const CamouflageSettings& CamouflageAnalyzer::Settings() const
{
    return GetCamouflageSettings();
}

AIPlayerModel* CamouflageAnalyzer::Model() const
{
    return m_pManager ? m_pManager->GetPlayerModel() : nullptr;
}

// Gives the AI player only when the model in use is that very object. With another model it
// returns null, so the player's level is not mixed with a different model's state.
AIPlayer* CamouflageAnalyzer::Player() const
{
    AIPlayerModel* model = Model();
    if (!model)
        return nullptr;
    return model && model == static_cast<AIPlayerModel*>(m_pManager->GetAIPlayer()) ? m_pManager->GetAIPlayer()
                                                                                      : nullptr;
}

void CamouflageAnalyzer::UpdateNationMask()
{
    // Every uniformed NPC of the level adds its nation, never taken back.
    for (int32_t i = 0; i < m_pManager->GetBrainCount(); ++i) {
        DisguiseObserver facts;
        m_pManager->GetBrain(i)->GetDisguiseFacts(facts);
        // The upper half of a form code is the nation: 0x00030002 gives nation 3 and sets bit 0x8.
        // The test below 32 keeps the shift inside the mask.
        const uint32_t nation = facts.formCode >> 16;
        if ((facts.formCode & 0xFFFF) != 0 && facts.formCode >> 16 != NATION_SOVIET_CODE >> 16 && nation < 32)
            m_dwNationMask |= 1u << nation;
    }
}

void CamouflageAnalyzer::CollectPotentialActors()
{
    // A factory that was not given the manager makes an analyzer without
    // one: it judges nobody.
    AIPlayerModel* model = m_pManager ? Model() : nullptr;
    // Leaving here keeps the previous list and stamp as they were.
    if (!model || !model->IsReady() || model->IsDisabled())
        return;
    const CamouflageSettings& settings = Settings();
    // Ends as the largest potential radius among the applicable methods. With none it stays 0, and
    // the box reaches just the margin.
    float r = 0.0f;
    for (int32_t m = 0; m < DECAMOUFLAGE_SLOTS; ++m) {
        if ((m_dwApplicable & (1u << m)) && settings.Method(m).PotentialRadius > r)
            r = settings.Method(m).PotentialRadius;
    }
    // s is the stamp of the previous collection and s + 1 that of this one. If s is 7, NPCs listed
    // last time carry 7 and keep their results, and those found now are marked 8.
    const int32_t s = m_iUpdateStamp;
    m_iUpdateStamp = s + 1;
    Vec3 centre = model->GetPosition();
    centre.y += COLLECT_RAISE;
    const float half = r + COLLECT_MARGIN;
    AIActor* found[COLLECT_MOST];
    int32_t n = 0;
    const AILevelHost* host = m_pManager->GetOwner();
    if (host && host->GetLevel()) {
        n = m_pManager->FindObjectsNear(centre, half, half, found, COLLECT_MOST, COLLECT_FLAGS, nullptr, nullptr,
                                        nullptr);
    } else {
        // A run without a level's world: the manager's brains in the box.
        for (int32_t i = 0; i < m_pManager->GetBrainCount() && n < COLLECT_MOST; ++i) {
            AIActor* brain = m_pManager->GetBrain(i);
            const Vec3 at = brain->GetPosition();
            // Repeats by hand what COLLECT_FLAGS asks of the level search, with the same half size
            // on each axis.
            if (brain->IsDisabled() || brain->IsAsleep() || std::fabs(at.x - centre.x) > half ||
                std::fabs(at.y - centre.y) > half || std::fabs(at.z - centre.z) > half)
                continue;
            found[n++] = brain;
        }
    }
    // Empties just the list of pointers; the results live in each NPC's own ActorCamouflage and
    // survive.
    m_aPotential.Reset();
    for (int32_t i = 0; i < n; ++i) {
        AIActor* brain = found[i];
        const AIActorProperties* properties = brain->GetProperties();
        ActorCamouflage* c = brain->GetCamouflage();
        // An NPC that already knows the player has no disguise left to judge. Those skipped here
        // get no stamp, so they start afresh when they come back.
        if (!c || !properties || !properties->Has(AP_DECAMOUFLAGE_PLAYER) || brain->KnowsPlayer())
            continue;
        // Missing from the previous collection, so its results and reaction timers are out of date
        // and must not carry on.
        if (c->updateStamp != s) {
            c->ClearResults();
            for (AIIntervalTimer& timer : c->reactionTimers)
                timer.SetFlags(0);
        }
        c->updateStamp = s + 1;
        m_aPotential.Add(c);
    }
}

// Grows the list ahead of time for the expected number of brains and leaves a list that is already
// large enough alone.
void CamouflageAnalyzer::MakeRoom(const AIRoomFigures& figures)
{
    if (m_aPotential.Capacity() < figures.brains)
        m_aPotential.Reserve(figures.brains);
}

// Accepts either the AI actor or its game entity. The list holds bare pointers and the loop reads
// each entry's owner, so this has to be called while the listed characters still exist.
void CamouflageAnalyzer::ForgetActor(void* object)
{
    // Walks backwards so that a removal does not shift an unvisited entry past the index.
    for (int32_t i = m_aPotential.Count() - 1; i >= 0; --i) {
        const ActorCamouflage* c = GetPotential(i);
        const AIActor* owner = c->GetOwner();
        if (owner == object || (owner && owner->GetGameEntity() == object))
            m_aPotential.RemoveAt(i);
    }
}

void CamouflageAnalyzer::UpdateStupiedActionCoeff()
{
    // Cleared first, so each early return below means no conspicuous action. The result relies on
    // m_Player having been read beforehand.
    m_fStupiedActionCoeff = 0.0f;
    const AIPlayerModel* model = Model();
    const AIPlayer* player = Player();
    if (!model || !model->IsCamouflaged() || (AIManager::GetDebugFlags() & (AI_DEBUG_GENERAL | AI_DEBUG_NO_DECAMOUFLAGE)) ||
        m_Player.inVehicle)
        return;
    const CamouflageSettings& s = Settings();
    // Stance and form level outside the four columns take the nearest.
    const int32_t stance = std::clamp(m_Player.stance, 0, 3);
    // Without an AI player the first rank column applies.
    const int32_t level = std::clamp(player ? static_cast<int32_t>(player->GetFormLevel()) : 0, 0, 3);
    const uint32_t move = m_Player.movementFlags;
    const uint32_t state = m_Player.movementState;
    // This flag gives a flat value that ignores stance and rank and goes before the other cases.
    if (move & 0x4000) {
        m_fStupiedActionCoeff = 0.3f;
    } else if (state == 1) {
        m_fStupiedActionCoeff = s.StandActionTable[stance] * s.RankCoeff[level];
    } else {
        // The running bits are tested in the movement flags, the direction bits further down in
        // the movement state; the two words number their bits separately.
        const bool running = (move & 0x1) && !(move & 0x2);
        float k = (running ? s.RunActionTable[stance] : s.MoveActionTable[stance]) * s.RankCoeff[level];
        // Backward wins over sideways, so the two coefficients never multiply together. A table
        // value of 0.5 with rank 1.2 and backward 1.5 gives 0.9.
        if (state & 0x4)
            k *= s.BackwardCoeff[stance];
        else if ((state & 0x18) && !(state & 0x2))
            k *= s.StrafeCoeff[stance];
        m_fStupiedActionCoeff = k;
    }
}

// Either pointer may be null when the caller does not need that part; the total is returned
// regardless.
float CamouflageAnalyzer::GetGlobalState(int32_t* icon, uint32_t* colour) const
{
    if (icon)
        *icon = m_iGlobalIcon;
    if (colour)
        *colour = m_dwGlobalColour;
    return m_fGlobalTotal;
}

int32_t CamouflageAnalyzer::GetClientMessageId(int32_t method) const
{
    // The low byte alone carries the method, so 0x0103 means method 3. Zero or a number above the
    // last method gives -1.
    const int32_t m = method & 0xFF;
    return m >= 1 && m <= DECAMOUFLAGE_METHODS ? Settings().Method(m).ClientMessageId : -1;
}

// The text belongs to the settings, so the pointer must not be kept beyond them. An unknown method
// gives an empty string, never null.
const char* CamouflageAnalyzer::GetMethodDescription(int32_t method) const
{
    const int32_t m = method & 0xFF;
    return m >= 1 && m <= DECAMOUFLAGE_METHODS ? Settings().Method(m).Description.c_str() : "";
}

// Fills both outputs even when it returns false, so the caller must go by the return value. The
// strict comparison makes the pair 0 and 0 mean that no custom radii are set.
bool CamouflageAnalyzer::GetCustomNearOfficerRadius(float* critic, float* potential) const
{
    if (critic)
        *critic = m_fCustomCritic;
    if (potential)
        *potential = m_fCustomPotential;
    return m_fCustomCritic >= 0.0f && m_fCustomPotential >= 0.0f && m_fCustomPotential > m_fCustomCritic;
}

// An NPC's own radii win over the custom pair, which wins over the settings. Both results are then
// scaled by its vision factor, at most 2: radii 4 and 10 with factor 3 become 8 and 20. Both
// output pointers are required.
void CamouflageAnalyzer::GetNearOfficerRadii(AIActor* brain, float* critic, float* potential) const
{
    float c = 0.0f;
    float p = 0.0f;
    if (!GetCustomNearOfficerRadius(&c, &p)) {
        c = Settings().Method(DM_MOVE_NEAR_OFFICER).CriticRadius;
        p = Settings().Method(DM_MOVE_NEAR_OFFICER).PotentialRadius;
    }
    float f = 1.0f;
    if (brain) {
        DisguiseObserver facts;
        brain->GetDisguiseFacts(facts);
        if (facts.ownOfficerRadii) {
            c = facts.officerCriticRadius;
            p = facts.officerPotentialRadius;
        }
        f = std::min(facts.visionRangeFactor, VISION_FACTOR_LIMIT);
    }
    *critic = c * f;
    *potential = p * f;
}

void CamouflageAnalyzer::DisableMethod(int32_t method, float duration)
{
    const int32_t m = method & 0xFF;
    if (m > DECAMOUFLAGE_METHODS)
        return;
    m_dwDisabledMethods |= 1u << m;
    AITimer& timer = m_aDisableTimers[m];
    // Clears what an earlier timed call left behind before the endless case returns; a set bit
    // with a stopped timer therefore has no end time.
    timer.Stop();
    timer.SetStamp(0.0f);
    // Exactly -1 means disabled until EnableMethod is called; other durations are stored next to a
    // started timer.
    if (duration == -1.0f)
        return;
    timer.Start();
    m_afDisableDurations[m] = duration;
}

// Works on the same mask the constructor fills, so it can also switch on a method that the
// settings disable. The old duration stays, but DisableMethod writes a new one whenever it starts
// the timer.
void CamouflageAnalyzer::EnableMethod(int32_t method)
{
    const int32_t m = method & 0xFF;
    if (m > DECAMOUFLAGE_METHODS)
        return;
    m_dwDisabledMethods &= ~(1u << m);
    m_aDisableTimers[m].Stop();
    m_aDisableTimers[m].SetStamp(0.0f);
}

// Returns the lowest slot that has seen through the disguise for this NPC. The time is -1 if that
// slot's reaction timer is not running; with no such slot the method is -1 and the time 0.
int32_t CamouflageAnalyzer::GetActiveMethod(AIActor* brain, float* time) const
{
    for (void* item : m_aPotential) {
        const auto* c = static_cast<const ActorCamouflage*>(item);
        if (c->GetOwner() != brain || !c->decamouflaged)
            continue;
        for (int32_t j = 0; j < DECAMOUFLAGE_SLOTS; ++j) {
            if (!c->results[j].decamouflaged)
                continue;
            const AIIntervalTimer& timer = c->reactionTimers[j];
            if (time)
                *time = timer.IsRunning() ? ReactionElapsed(timer) : -1.0f;
            return j;
        }
    }
    if (time)
        *time = 0.0f;
    return -1;
}

bool CamouflageAnalyzer::IsDecamouflagedBy(AIActor* brain, float* threat, bool* stop) const
{
    if (!brain)
        return false;
    // Checked before the model, so an NPC that knows the player answers true even while the model
    // is disabled.
    if (brain->KnowsPlayer())
        return true;
    const AIPlayerModel* model = Model();
    if (!model || model->IsDisabled() || !model->IsReady())
        return false;
    // Without a disguise there is nothing left to see through, so the answer is true for NPCs
    // outside the list as well.
    if (!model->IsCamouflaged())
        return true;
    for (void* item : m_aPotential) {
        const auto* c = static_cast<const ActorCamouflage*>(item);
        if (c->GetOwner() != brain)
            continue;
        // The outputs are written only for a listed NPC; on the other paths they keep the caller's
        // values, so preset them.
        if (threat)
            *threat = c->maxThreat;
        if (stop) {
            // Stopping the player takes both the NPC's property and the flag from its last
            // judgement.
            const AIActorProperties* properties = brain->GetProperties();
            *stop = properties && properties->Has(AP_DECAMOUFLAGE_STOP_PLAYER) && c->needStopPlayer;
        }
        return c->decamouflaged != 0;
    }
    return false;
}

float CamouflageAnalyzer::GetDangerRadius(AIActor* brain) const
{
    if (!brain)
        return 0.0f;
    NPCEye* eye = brain->GetEye();
    // The eye's quick range, or 0 for an NPC without an eye.
    const auto nearRadius = [&]() { return eye ? eye->GetVision().halfDistance : 0.0f; };
    if (brain->KnowsPlayer())
        return nearRadius();
    // A listed NPC has a radius of its own already worked out; the facts below are consulted just
    // for those outside the list.
    for (void* item : m_aPotential) {
        const auto* c = static_cast<const ActorCamouflage*>(item);
        if (c->GetOwner() == brain)
            return c->dangerRadius;
    }
    DisguiseObserver facts;
    brain->GetDisguiseFacts(facts);
    if (!facts.canDecamouflage)
        return 0.0f;
    // With this mode bit set, the critical officer radius replaces the eye's quick range.
    if (facts.decamouflageMode & 0x2) {
        float critic = 0.0f;
        float potential = 0.0f;
        GetNearOfficerRadii(brain, &critic, &potential);
        return critic;
    }
    return nearRadius();
}

// ---- save and load ---------------------------------------------------------

bool CamouflageAnalyzer::Serialize(ArchiveStream& stream)
{
    return stream.With(m_pManager).Section(ANALYZER_VERSION, [&](Archive& a) {
        a.SetFieldVersion(ARCHIVE_FIRST_FIELD_VERSION);
        a.ValueAs<int32_t>(m_dwApplicable);
        // The characters of the potential list by their actors' save ids.
        int32_t count = m_aPotential.Count();
        a.Count(count, 4);
        if (a.IsWriting()) {
            for (void* item : m_aPotential) {
                const AIActor* owner = static_cast<const ActorCamouflage*>(item)->GetOwner();
                // An owner without a game entity still writes an id, 0, because the count is
                // already stored and must match the ids that follow. The reader passes over zeros.
                a.Unused<uint32_t>(owner && owner->GetGameEntity() ? SaveIdOf(owner->GetGameEntity()) : 0);
            }
        } else {
            m_aPotential.Reset();
            // Each id is read even when its character is not added, which keeps the fields after
            // the list in place. A failure ends the loop, so a wrong count does not run on.
            for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
                uint32_t id = 0;
                a.Value(id);
                // A character that is gone by now is passed over.
                AIActor* brain =
                    a.IsFailed() || !id ? nullptr : AIManager::BrainOf(reinterpret_cast<intptr_t>(FindByPointerID(id)));
                if (ActorCamouflage* c = brain ? brain->GetCamouflage() : nullptr; c && m_aPotential.Count() < COLLECT_MOST)
                    m_aPotential.Add(c);
            }
        }
        a.FloatArray(m_afReservedLevels, DECAMOUFLAGE_SLOTS, 0.0f);
        a.Value(m_fGlobalTotal);
        a.Value(m_iGlobalIcon);
        a.ValueAs<int32_t>(m_dwGlobalColour);
        a.Value(m_iUpdateStamp);
        a.SetFieldVersion(0x1001);
        a.ValueAs<int32_t>(m_dwDisabledMethods);
        // Bits above the last slot have no timer or duration to go with them, so a load drops
        // them.
        if (a.IsReading())
            m_dwDisabledMethods &= (1u << DECAMOUFLAGE_SLOTS) - 1;
        a.TimerArrayPadded(m_aDisableTimers, DECAMOUFLAGE_SLOTS, AITimer{});
        a.FloatArray(m_afDisableDurations, DECAMOUFLAGE_SLOTS, 0.0f);
        // An older save has no custom levels: none.
        if (a.IsReading()) {
            // Must precede the 0x1002 fields, whose values would otherwise be wiped. The zeros
            // fail the test in GetCustomNearOfficerRadius, so the settings' radii apply.
            m_fCustomCritic = 0.0f;
            m_fCustomPotential = 0.0f;
        }
        a.SetFieldVersion(0x1002);
        a.Value(m_fCustomCritic);
        a.Value(m_fCustomPotential);
        a.SetFieldVersion(0x1003);
        a.Value(m_fStupiedActionCoeff);
    });
}

}  // namespace Vask
