/*
 * Keeps the AI's picture of the player current and answers questions about it from that stored
 * state. Init binds the model to a manager and builds the first form, but Update does nothing
 * until the valid flag is set. Each Update then goes from clothes and hit timers through position,
 * headings, noises and room to the vision levels, and ends with the state word, so that the word
 * reflects a form rebuilt in the same step. Event methods between updates mostly set a flag or
 * start a timer, and Update closes most of those windows. Serialize stores the timers, noises,
 * rooms and references in a fixed, versioned order.
 */
#include "AI/perception/AIPlayer.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/Archive.h"
#include "AI/navigation/NavArchive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/framework/SoundSystem.h"
#include "AI/perception/VisionAnalyzer.h"
#include "AI/framework/WearFormManager.h"
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/Stream.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/Level.h"
#include "World/Node.h"
#include "World/World.h"

#include <cmath>
#include <cstring>

namespace Vask {

namespace {

// Equal to the highest field version marked in Serialize; a field added to the section needs a new
// mark at the end and this number raised with it.
constexpr uint16_t AI_PLAYER_VERSION = 0x1006;
constexpr float PLAYER_FORM_CHANGE_DELAY = 0.75f;
constexpr float PLAYER_HIT_WINDOW = 2.5f;
constexpr float HOSTILE_ACT_SECONDS = 5.0f;
constexpr uint32_t PLAYER_DEFAULT_SIDE = 1;
constexpr float PLAYER_VEHICLE_HIT_WINDOW = 2.0f;
constexpr float PLAYER_MOVED_DISTANCE = 20.0f;
constexpr float PLAYER_VISION_INTERVAL = 0.5f;
constexpr uint32_t NOISE_EXPIRES = 0x1;
const uint32_t ROOM_ZONE_KEY = MakeFourCC("Zone");

// The form the actor wears: its type word, the nation in the high half and
// the rank in the low half (clothes put on change it).
int32_t PlayerActorFormCode(const BaseEntity* entity)
{
    const auto* actor = dynamic_cast<const BaseActor*>(entity);
    return actor ? actor->GetActorKind() : 0;
}

// The clothes the actor wears by their wear-form id: its serial, which it
// takes over with the clothes of a body or a clothes item (all ones: none).
int32_t PlayerActorWearFormId(const BaseEntity* entity)
{
    const auto* actor = dynamic_cast<const BaseActor*>(entity);
    return actor ? static_cast<uint16_t>(actor->GetSerial()) : NO_WEAR_FORM_ID;
}

// Walks from manager to host to level to world and gives null as soon as one link is missing, so
// callers test only the result.
World* PlayerWorldOf(AIManager* manager)
{
    AILevelHost* host = manager ? manager->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    return level ? level->GetWorld() : nullptr;
}

// Clears the stamp as well as stopping, so a stopped timer does not carry an old start time into a
// save or a later comparison.
void StopPlayerTimer(AITimer& timer)
{
    timer.Stop();
    timer.SetStamp(0.0f);
}

}  // namespace

// NoVisArea() is the value for outdoors, and the room code compares against it rather than against
// null, so the room pointers must start with it.
AIPlayer::AIPlayer()
    : m_pRoom(NoVisArea()),
      m_pRoomAtLastUpdate(NoVisArea()),
      m_pPrevRoom(NoVisArea()),
      m_pZoneVisitor(std::make_unique<ZoneVisitor>()),
      m_pSoundRoomFriend(NoVisArea())
{
    // No noise is stored yet: m_iNoiseCount decides which entries are live, and the kind of -1
    // only marks the unused ones.
    for (PlayerNoiseRecord& record : m_aNoises)
        record.event.kind = -1;
}

AIPlayer::~AIPlayer() = default;

// Looked up afresh on every call instead of being kept, so a change of the level's player is seen
// at once. Callers must handle null, which comes back when the manager, host or level is missing.
BaseEntity* AIPlayer::PlayerActor() const
{
    AILevelHost* host = m_pManager ? m_pManager->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    return level ? level->GetPlayer() : nullptr;
}

// A missing world, actor or scene node gives the same answer as standing outdoors.
VisArea* AIPlayer::PlayerRoom() const
{
    World* world = PlayerWorldOf(m_pManager);
    BaseEntity* actor = PlayerActor();
    return world && actor && actor->GetNode() ? world->GetNodeVisArea(actor->GetNode()) : NoVisArea();
}

int32_t AIPlayer::RoomId(VisArea* room) const
{
    World* world = PlayerWorldOf(m_pManager);
    return world && room != NoVisArea() ? world->GetVisAreaId(room) : -1;
}

// Never returns null: outdoors, without a world or without a zone string the result is "", so
// callers may test the first character directly.
const char* AIPlayer::RoomZone(VisArea* room) const
{
    World* world = PlayerWorldOf(m_pManager);
    const char* zone = world && room != NoVisArea() ? world->GetVisAreaString(room, static_cast<int32_t>(ROOM_ZONE_KEY)) : "";
    return zone ? zone : "";
}

bool AIPlayer::Init(AIManager* manager)
{
    // Comes first because RebuildForm and the lookups below go through m_pManager, which this
    // class does not set itself.
    AIEntity::Init(manager, &m_vPosition, &m_vBodyDirection);
    m_pGameActor = dynamic_cast<BaseCombatActor*>(PlayerActor());
    m_bInitialized = true;
    RebuildForm();
    m_pRoom = m_pRoomAtLastUpdate = m_pPrevRoom = NoVisArea();
    m_pZoneVisitor->SetZoneManager(manager ? manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr);
    // Seeds the position from the actor's node, so that the first Update measures a real step and
    // not a jump from the origin, which would show up as a huge velocity.
    if (BaseEntity* actor = PlayerActor(); actor && actor->GetNode())
        m_vPosition = actor->GetNode()->GetWorldPosition();
    m_vVelocity = Vec3{0.0f, 0.0f, 0.0f};
    return true;
}

// Reads the actor's present clothes into the form record, restarts the time in form and looks up
// the matching form index. Called from Init and from Update once the change delay is over.
void AIPlayer::RebuildForm()
{
    BaseEntity* actor = PlayerActor();
    // The record is made once and filled again at every change of clothes.
    if (!m_pForm)
        m_pForm = std::make_unique<PlayerForm>();
    *m_pForm = PlayerForm{};
    m_pForm->code = PlayerActorFormCode(actor);
    m_pForm->since.Start();
    m_pForm->owner = m_pManager;
    // Cutting the id to 16 bits and adding 1 keeps the key above 0, which GetFormKey reserves for
    // "no form yet". Id 12 gives key 13, and 0xFFFF gives 65536.
    const int32_t wearForm = PlayerActorWearFormId(actor) & 0xFFFF;
    m_pForm->key = wearForm + 1;
    const WearFormManager* wearForms =
        m_pManager ? m_pManager->GetComponentAs<WearFormManager>(AI_WEAR_FORM_MANAGER) : nullptr;
    m_iFormIndex = wearForms ? wearForms->FindFormIndex(wearForm) : -1;
    // Clothes with no known form fall back to the default index; if no default is set either, the
    // index stays -1 and UpdateVisionLevels uses the default factors.
    if (m_iFormIndex == -1 && m_iDefaultFormIndex != -1)
        m_iFormIndex = m_iDefaultFormIndex;
}

// Runs once per AI step. The order matters: velocity needs the old position, the moved check and
// vision need the new one, and the state word comes last.
void AIPlayer::Update()
{
    if (!m_bValid)
        return;
    BaseEntity* actor = PlayerActor();
    // The actor's code differs from the recorded one as soon as the clothes change. The timer
    // starts only if it is idle; restarting it at every step would keep the delay from ever
    // running out.
    if (m_pForm && PlayerActorFormCode(actor) != m_pForm->code && !m_FormChangeTimer.IsRunning())
        m_FormChangeTimer.Start();
    if (m_VehicleHitTimer.HasRunLongerThan(PLAYER_VEHICLE_HIT_WINDOW))
        StopPlayerTimer(m_VehicleHitTimer);
    if (m_FormChangeTimer.HasRunLongerThan(PLAYER_FORM_CHANGE_DELAY)) {
        StopPlayerTimer(m_FormChangeTimer);
        // The form is rebuilt before the event goes out, so that handlers asking this model
        // already get the new clothes.
        RebuildForm();
        if (m_pManager)
            m_pManager->HandleEvent(AI_EVENT_PLAYER_FORM_CHANGED, 0, 0);
    }
    if (m_HitTimer.HasRunLongerThan(PLAYER_HIT_WINDOW)) {
        StopPlayerTimer(m_HitTimer);
        m_bHitting = false;
    }
    if (actor && actor->GetNode()) {
        const Vec3 at = actor->GetNode()->GetWorldPosition();
        // Must be worked out before m_vPosition is overwritten. A move of 0.5 in a step of 0.1
        // gives a speed of 5 per second; a step of zero gives no velocity instead of a division by
        // zero.
        m_vVelocity = g_fAIStep > 0.0f ? (at - m_vPosition) * (1.0f / g_fAIStep) : Vec3{0.0f, 0.0f, 0.0f};
        m_vPosition = at;
    }
    const auto* moving = dynamic_cast<const BaseActor*>(actor);
    // Without a BaseActor the last body heading is kept, so the directions do not snap to a
    // default.
    const float bodyYaw = moving ? moving->GetYaw() : m_BodyHeading.m_fAngle;
    m_vBodyDirection = DirectionOfHeading(bodyYaw);
    m_BodyHeading.Set(bodyYaw);
    // He looks where his head turns from his body.
    const float lookYaw = bodyYaw + (moving ? moving->GetHeadYaw() : 0.0f);
    m_vLookDirection = DirectionOfHeading(lookYaw);
    m_LookHeading.Set(lookYaw);

    for (int32_t i = 0; i < m_iNoiseCount; ++i) {
        const PlayerNoiseRecord& record = m_aNoises[i];
        // For an expiring noise the factor is its lifetime: one stamped at 10 with factor 3 goes
        // at the first update after 13. Noises without the flag stay until RemoveNoiseRecords is
        // called for their kind.
        if ((record.event.flags & NOISE_EXPIRES) &&
            g_fAITime - m_aNoiseTimers[record.timerSlot].GetStamp() > record.event.factor) {
            RemoveNoiseRecords(record.event.kind);
            // Removal shifts the array under both the index and the reference, so the loop must
            // end here. Another expired kind is picked up by a later update.
            break;
        }
    }
    // Measured from the last marked spot and not from the previous step, so slow walking adds up:
    // the timer restarts once the player is more than 20 units from that spot in a straight line.
    if (Distance(m_vLastMovedPosition, m_vPosition) > PLAYER_MOVED_DISTANCE) {
        m_vLastMovedPosition = m_vPosition;
        m_MovedTimer.Start();
    }
    EnterRoom(PlayerRoom());
    // The levels are worked out on the first update and then about every half second, not at every
    // step.
    if (!m_VisionTimer.IsRunning() || g_fAITime - m_VisionTimer.GetStamp() > m_VisionTimer.m_fDuration)
        UpdateVisionLevels();
    UpdateState();
}

// Called at every update, but only a change of room has effects. It records the previous room,
// restarts the room timer and reports the new zone and then the old one to the zone visitor.
void AIPlayer::EnterRoom(VisArea* room)
{
    m_pRoom = room;
    if (room != m_pRoomAtLastUpdate) {
        m_pPrevRoom = m_pRoomAtLastUpdate;
        m_RoomTimer.Start();
        const ZoneManager* zones = m_pManager ? m_pManager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
        // Zones know a room by its world id: 32 bits whatever a handle is.
        if (room != NoVisArea() && RoomZone(room)[0])
            m_pZoneVisitor->Enter(RoomZone(room), ZoneVisit{RoomId(room), ZONE_VISIT_VIS_AREA}, zones);
        if (m_pPrevRoom != NoVisArea() && RoomZone(m_pPrevRoom)[0])
            m_pZoneVisitor->Leave(RoomZone(m_pPrevRoom), ZoneVisit{RoomId(m_pPrevRoom), ZONE_VISIT_VIS_AREA}, zones);
        // The indoor mark changes only on a crossing between outdoors and a room; going from one
        // room to another leaves it alone.
        if (m_pPrevRoom == NoVisArea() && room != NoVisArea())
            m_pZoneVisitor->SetIndoor();
        else if (m_pPrevRoom != NoVisArea() && room == NoVisArea())
            m_pZoneVisitor->ClearIndoor();
        if (SoundSystem* sounds = m_pManager ? m_pManager->GetSoundSystem() : nullptr)
            sounds->UpdateVoiceVolumes();
    }
    // Set last, because the comparison and the previous room above still need the old value.
    m_pRoomAtLastUpdate = room;
}

// A posture outside the range from stand to prone is reported as standing, so callers can rely on
// the range.
int32_t AIPlayer::GetPosture() const
{
    const auto* actor = dynamic_cast<const BaseActor*>(PlayerActor());
    const int32_t posture = actor ? actor->GetPosture() : POSTURE_STAND;
    return posture >= POSTURE_STAND && posture <= POSTURE_PRONE ? posture : POSTURE_STAND;
}

int32_t AIPlayer::GetMovement() const
{
    const auto* actor = dynamic_cast<const BaseActor*>(PlayerActor());
    if (!actor)
        return AIPlayerModel::GetMovement();
    if (actor->GetMoveMode() == MOVE_IDLE)
        return PLAYER_STILL;
    const uint32_t flags = actor->GetStateFlags();
    // The run bit alone is not enough: with ACTOR_NO_RUN also set the player counts as walking.
    return (flags & ACTOR_RUNNING) && !(flags & ACTOR_NO_RUN) ? PLAYER_RUNS : PLAYER_WALKS;
}

// Asks the vision analyzer how visible the player is at his position, using the factors of the
// worn form or else the defaults.
void AIPlayer::UpdateVisionLevels()
{
    m_VisionTimer.Stop();
    VisionFactors factors;
    factors.light = m_fDefaultLightVisionFactor;
    factors.grass = m_fDefaultGrassVisionFactor;
    const ZoneManager* zones = m_pManager ? m_pManager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
    if (const FormInfo* form = m_iFormIndex != -1 && zones ? zones->GetForm(m_iFormIndex) : nullptr) {
        factors.light = form->visionLightFactor;
        factors.grass = form->visionGrassFactor;
    }
    const VisionAnalyzer* vision =
        m_pManager ? m_pManager->GetComponentAs<VisionAnalyzer>(AI_VISION_ANALYZER) : nullptr;
    // Without an analyzer the last levels stay, but the timer below still restarts, so the next
    // try waits for the full interval.
    if (vision) {
        m_fLightVisionLevel = vision->GetVisionLevel(m_vPosition, VISION_LIGHT, &factors);
        m_fGrassVisionLevel = vision->GetVisionLevel(m_vPosition, VISION_GRASS, &factors);
    }
    m_VisionTimer.m_fDuration = PLAYER_VISION_INTERVAL;
    m_VisionTimer.Start();
}

void AIPlayer::UpdateState()
{
    LogicConditions& state = m_Conditions;
    // The old word is kept so that a change can be told from a steady state. A second call in the
    // same step would overwrite it and lose the change.
    state.previous = state.current;
    BaseEntity* actor = PlayerActor();
    const auto* combat = dynamic_cast<const BaseCombatActor*>(actor);
    const auto* moving = dynamic_cast<const BaseActor*>(actor);
    // Sets or clears one bit and leaves the others: with current at 0x5, putting 0x4 off leaves
    // 0x1.
    auto put = [&state](uint32_t bit, bool on) { state.current = on ? (state.current | bit) : (state.current & ~bit); };
    put(PLAYER_STATE_FIRING, combat && combat->IsFiring() == 255);
    put(PLAYER_STATE_WEAPON_IN_HAND, combat && combat->GetWeaponInHands() != nullptr);
    // Follows the recorded form, so new clothes show here only after the form has been rebuilt.
    put(PLAYER_STATE_CAMOUFLAGED, IsCamouflaged());
    put(PLAYER_STATE_OUT_OF_ACTION, moving && (moving->GetStateFlags() & (ACTOR_KILLED | ACTOR_KNOCKED_OUT)) != 0);
    put(PLAYER_STATE_ACTOR_FLAG, moving && (moving->GetStateFlags() & 0x1) != 0);
    put(PLAYER_STATE_IN_VEHICLE, m_pVehicle != nullptr);
    const ActorSettings* settings = g_opAISettings ? g_opAISettings->GetActor() : nullptr;
    put(PLAYER_STATE_EASIEST, settings && settings->GetDifficultyLevel() == 0);
}

void AIPlayer::MarkDisabled()
{
    AIEntity::MarkDisabled();
    // Clears firing, weapon, camouflage and the actor flag but keeps the vehicle and difficulty
    // bits: 0x47 becomes 0x40, and with out of action added 0x48.
    m_Conditions.current = (m_Conditions.current & ~0x37u) | PLAYER_STATE_OUT_OF_ACTION;
    m_bHitting = false;
    StopPlayerTimer(m_FormChangeTimer);
    StopPlayerTimer(m_HitTimer);
    m_bChangingForm = false;
}

void AIPlayer::MarkDead()
{
    // With the valid flag off Update returns at once, so it no longer recomputes the state word
    // that MarkDisabled writes.
    m_bValid = false;
    MarkDisabled();
}

// The form itself is not rebuilt here: the timer lets Update do it after the delay. If Update has
// already seen the new code and started the timer, that earlier start counts.
void AIPlayer::OnFormChangeEnd()
{
    m_bChangingForm = false;
    if (!m_FormChangeTimer.IsRunning())
        m_FormChangeTimer.Start();
}

bool AIPlayer::StartFormChangeTimer()
{
    if (!m_FormChangeTimer.IsRunning())
        m_FormChangeTimer.Start();
    return true;
}

// Each new hit restarts the window, so IsHitting stays true until an update finds 2.5 seconds
// passed since the last one.
void AIPlayer::OnHitActor(BaseEntity* struck)
{
    m_bHitting = true;
    m_pLastHitActor = struck;
    m_HitTimer.Start();
}

bool AIPlayer::IsInHostileAct() const
{
    // The window is judged on reading and Update does not stop this timer. The running test keeps
    // the answer false before the first hostile act.
    return m_HostileActTimer.IsRunning() && !m_HostileActTimer.HasRunLongerThan(HOSTILE_ACT_SECONDS);
}

void AIPlayer::OnVehicleHitActor(BaseEntity* actor)
{
    m_VehicleHitTimer.Start();
    m_pLastHitActor = actor;
}

void AIPlayer::SetVehicle(BaseEntity* vehicle)
{
    m_pVehicle = vehicle;
    // Leaving the vehicle also ends the vehicle-hit window; entering or switching vehicles leaves
    // it running.
    if (!vehicle)
        StopPlayerTimer(m_VehicleHitTimer);
}

// The vehicle and the last struck actor are plain pointers that this class does not own, so this
// must be called before such an object goes away. The address passed must be that of its
// BaseEntity part, or the comparison will not match.
void AIPlayer::ForgetActor(void* object)
{
    // A null would equal an empty vehicle pointer and stop the vehicle-hit timer for nothing.
    if (!object)
        return;
    if (m_pVehicle == object)
        SetVehicle(nullptr);
    if (m_pLastHitActor == object)
        m_pLastHitActor = nullptr;
}

// The debug flag wins over the forced state, and the forced state wins over the clothes; a forced
// 0 makes him recognisable even in another side's clothes.
bool AIPlayer::IsCamouflaged() const
{
    if (AIManager::GetDebugFlags() & AI_DEBUG_CAMOUFLAGE)
        return true;
    if (m_dwPlayerFlags & PLAYER_CAMOUFLAGE_FORCED)
        return m_uForcedCamouflage != 0;
    // In clothes of his own side the player is himself, unless they are a
    // civilian's (rank 0); any other side's clothes disguise him.
    const uint32_t code = m_pForm ? static_cast<uint32_t>(m_pForm->code) : 0;
    const uint32_t kind = code >> 16;
    const uint32_t level = code & 0xFFFF;
    // With own side 1, code 0x10003 gives kind 1 and level 3, so no camouflage; 0x10000 and
    // 0x20003 both count as camouflage.
    return kind == OwnSide() ? level == 0 : true;
}

uint32_t AIPlayer::OwnSide() const
{
    // The side of the clothes the player's actor was made in, which
    // changing clothes leaves alone; the Soviet side without an actor.
    const auto* actor = dynamic_cast<const BaseActor*>(PlayerActor());
    const ActorTemplate* kind = actor ? actor->GetActorTemplate() : nullptr;
    const uint32_t nation = kind ? static_cast<uint32_t>(kind->m_Properties.typeNation) >> 16 : 0;
    // A nation of 0 also becomes the default side, so the result is never 0.
    return nation != 0 ? nation : PLAYER_DEFAULT_SIDE;
}

uint16_t AIPlayer::GetFormLevel() const
{
    if (AIManager::GetDebugFlags() & AI_DEBUG_CAMOUFLAGE)
        return 1;
    return static_cast<uint16_t>(m_pForm ? m_pForm->code & 0xFFFF : 0);
}

uint32_t AIPlayer::GetFormKind() const
{
    // Together with the level of 1 from GetFormLevel this makes the form code 0x20001 while the
    // debug flag is on.
    if (AIManager::GetDebugFlags() & AI_DEBUG_CAMOUFLAGE)
        return 0x20000;
    // The kind stays in the high half, 0x20000 for code 0x20003, whereas OwnSide returns it
    // shifted down; shift one of them before comparing the two.
    return m_pForm ? static_cast<uint32_t>(m_pForm->code) & 0xFFFF0000u : 0;
}

float AIPlayer::GetTimeInForm() const
{
    return m_pForm ? g_fAITime - m_pForm->since.GetStamp() : 0.0f;
}

// The pointer leads into the live table, where adding or removing a noise changes or moves
// entries, so use it before the next such call. Null may be passed when only the count is wanted.
int32_t AIPlayer::GetNoiseRecords(const PlayerNoiseRecord** first) const
{
    if (first)
        *first = m_aNoises;
    return m_iNoiseCount;
}

// There is one record per kind: a repeated noise overwrites its record and restarts its timer, and
// takes no second slot.
void AIPlayer::AddNoiseRecord(const AISoundEvent& record)
{
    int32_t slot = -1;
    for (int32_t i = 0; i < m_iNoiseCount && slot < 0; ++i)
        if (m_aNoises[i].event.kind == record.kind)
            slot = i;
    if (slot < 0) {
        // The table holds ten types: another one is refused, not written
        // past its end.
        if (m_iNoiseCount >= PLAYER_NOISE_SLOTS) {
            LogMessage("Warning: the player's noise table is full, noise type %d is not kept", record.kind);
            return;
        }
        slot = m_iNoiseCount++;
    }
    m_aNoises[slot].event = record;
    m_aNoises[slot].name[0] = '\0';
    m_aNoises[slot].timerSlot = slot;
    m_aNoiseTimers[slot].Start();
}

// Closes the gaps in place and keeps the order: with kinds 3, 5 and 7, removing 3 moves 5 to slot
// 0 and 7 to slot 1, and slot 2 is cleared.
void AIPlayer::RemoveNoiseRecords(int32_t type)
{
    // A kept record moves down with its timer, so that the slot it lands in
    // owns the timer it runs on: a later record in a freed slot cannot
    // restart a timer another record still reads.
    int32_t kept = 0;
    for (int32_t i = 0; i < m_iNoiseCount; ++i) {
        if (m_aNoises[i].event.kind == type)
            continue;
        if (kept != i) {
            const AITimer timer = m_aNoiseTimers[m_aNoises[i].timerSlot];
            m_aNoises[kept] = m_aNoises[i];
            m_aNoiseTimers[kept] = timer;
        }
        m_aNoises[kept].timerSlot = kept;
        ++kept;
    }
    for (int32_t i = kept; i < m_iNoiseCount; ++i)
        m_aNoises[i] = PlayerNoiseRecord{AISoundEvent{}, 0, {}};
    // Written last, because both loops above still run to the old count.
    m_iNoiseCount = kept;
}

void AIPlayer::SetCamouflageState(const uint8_t* state)
{
    if (state) {
        m_dwPlayerFlags |= PLAYER_CAMOUFLAGE_FORCED;
        m_uForcedCamouflage = *state;
    } else {
        // Only the flag is cleared; the byte keeps its old value, which IsCamouflaged ignores
        // without the flag.
        m_dwPlayerFlags &= ~PLAYER_CAMOUFLAGE_FORCED;
    }
}

void AIPlayer::SetInvisible(bool on)
{
    m_dwPlayerFlags = on ? (m_dwPlayerFlags | PLAYER_INVISIBLE) : (m_dwPlayerFlags & ~PLAYER_INVISIBLE);
}

void AIPlayer::SetForm(int32_t index)
{
    // An index of -1 means "back to the default", and stays -1 only when there is no default.
    m_iFormIndex = index == -1 && m_iDefaultFormIndex != -1 ? m_iDefaultFormIndex : index;
}

void AIPlayer::SetDefaultForm(int32_t index)
{
    m_iDefaultFormIndex = index;
    // The default fills in only where no form is set. After a default of 4 was taken, a new
    // default of 6 leaves 4 in use until SetForm(-1) or a rebuild that finds no form.
    if (m_iFormIndex == -1)
        m_iFormIndex = index;
}

void AIPlayer::SetOutdoorZone(int32_t tag)
{
    // Setting the same tag again must not restart the timer, which measures the time since the
    // last real change.
    if (tag == m_iOutdoorZone)
        return;
    m_iOutdoorZone = m_iOutdoorZoneAtChange = tag;
    m_OutdoorZoneTimer.Start();
}

void AIPlayer::SetSoundRoomFriend(VisArea* room)
{
    if (room == m_pSoundRoomFriend)
        return;
    m_pSoundRoomFriend = room;
    if (SoundSystem* sounds = m_pManager ? m_pManager->GetSoundSystem() : nullptr)
        sounds->UpdateVoiceVolumes();
}

void AIPlayer::SetCustomGrenadePosition(const Vec3* point)
{
    if (point) {
        m_dwPlayerFlags |= PLAYER_CUSTOM_GRENADE_POSITION;
        // The point is copied, so the caller's vector need not outlive the call.
        // GetCustomGrenadePosition hands it out only while the flag is set.
        m_vCustomGrenadePosition = *point;
    } else {
        m_dwPlayerFlags &= ~PLAYER_CUSTOM_GRENADE_POSITION;
    }
}

// ---- save and load ------------------------------------------------------------

bool AIPlayer::Serialize(Archive& archive)
{
    ArchiveStream stream = ArchiveStream::Of(archive);
    return Serialize(stream);
}

// Writes or reads the entity's flags byte first and the versioned section after it. One body
// serves both directions, so the order of the calls is the save format and must not change.
bool AIPlayer::Serialize(ArchiveStream& stream)
{
    int8_t entityFlags = static_cast<int8_t>(m_dwFlags & 0xFF);
    if (!stream.Raw(entityFlags))
        return false;
    if (stream.IsReading()) {
        // Going through uint8_t avoids sign extension: a stored 0x80 would otherwise fill all the
        // upper bits with ones. Only the low eight bits are saved, so the upper ones are zero
        // after a load.
        m_dwFlags = static_cast<uint8_t>(entityFlags);
        // The form must exist before the section is read, or its values would land in the local
        // record there and be lost. The owner pointer is not stored and is set again here.
        if (!m_pForm)
            m_pForm = std::make_unique<PlayerForm>();
        m_pForm->owner = m_pManager;
    }
    ArchiveStream own = stream.With(m_pManager);
    return own.Section(AI_PLAYER_VERSION, [&](Archive& archive) {
        // Lets a player without a form still write the form fields with default values, so the
        // layout stays the same.
        PlayerForm none;
        PlayerForm& form = m_pForm ? *m_pForm : none;
        archive.Value(form.key);
        archive.Value(form.since);
        archive.Value(form.code);
        archive.ValueAs<char>(m_bHitting);
        archive.Value(m_FormChangeTimer);
        archive.Value(m_HitTimer);
        uint8_t timers = PLAYER_NOISE_SLOTS;
        archive.Value(timers);
        // The timers are stored as a fixed run, so a save with another slot count would shift
        // every field after it.
        archive.Check(timers == PLAYER_NOISE_SLOTS);
        archive.CheckPoint(10);
        for (AITimer& timer : m_aNoiseTimers)
            archive.Value(timer);
        SerializeNoises(archive);
        archive.Value(m_VehicleHitTimer);
        // A form change under way is not saved: it is over after a load.
        archive.ValueAs<char>(m_bChangingForm);
        if (archive.IsReading())
            m_bChangingForm = false;
        archive.ValueAs<char>(m_bValid);
        archive.ValueAs<char>(m_bInitialized);
        void* vehicle = m_pVehicle;
        SerializeRef<void>(archive, vehicle, WriteVehicleRef, ReadVehicleRef);
        // The reference helpers work on void pointers, so what comes back must be the address of a
        // BaseEntity for this cast to hold.
        m_pVehicle = static_cast<BaseEntity*>(vehicle);
        SerializeRef<BaseEntity>(archive, m_pLastHitActor, WriteEntityRef, ReadEntityRef);
        archive.Value(m_vLastMovedPosition);
        archive.Value(m_MovedTimer);
        SerializeVisAreaRef(archive, m_pRoom);
        SerializeVisAreaRef(archive, m_pRoomAtLastUpdate);
        SerializeVisAreaRef(archive, m_pPrevRoom);
        archive.Value(m_RoomTimer);
        archive.Value(m_dwPlayerFlags);
        archive.Value(m_vCustomGrenadePosition);
        archive.SetFieldVersion(0x1001);
        archive.Value(m_iOutdoorZoneAtChange);
        archive.Value(m_iOutdoorZone);
        archive.Value(m_OutdoorZoneTimer);
        archive.SetFieldVersion(0x1002);
        archive.ValueAs<char>(m_uForcedCamouflage);
        if (archive.IsFailed())
            return;
        // The zone visitor's record of its own, then the form.
        if (!archive.IsSkipped() && !m_pZoneVisitor->Serialize(own)) {
            archive.SetErrorIfNone("");
            return;
        }
        archive.Custom(&m_iFormIndex, WriteFormRef, ReadFormRef);
        archive.SetFieldVersion(0x1003);
        archive.Value(m_fLightVisionLevel);
        archive.Value(m_VisionTimer);
        archive.SetFieldVersion(0x1004);
        archive.Value(m_fGrassVisionLevel);
        archive.Value(m_fDefaultGrassVisionFactor);
        archive.Value(m_fDefaultLightVisionFactor);
        archive.SetFieldVersion(0x1005);
        archive.Value(m_iDefaultFormIndex);
        archive.SetFieldVersion(0x1006);
        SerializeVisAreaRef(archive, m_pSoundRoomFriend);
        // Everything below cleans up after a load and must not touch the live state while saving.
        if (archive.IsWriting())
            return;
        // The script sets these again after a load; noises that do not
        // expire belong to actions a load ends.
        m_dwPlayerFlags &= ~(PLAYER_CUSTOM_GRENADE_POSITION | PLAYER_INVISIBLE);
        int32_t kept = 0;
        for (int32_t i = 0; i < m_iNoiseCount; ++i)
            if (m_aNoises[i].event.flags & NOISE_EXPIRES)
                m_aNoises[kept++] = m_aNoises[i];
        m_iNoiseCount = kept;
    });
}

// The player's noise records. A reader takes them as they come; beyond the
// table's ten they are read and dropped, and a timer slot outside the table
// binds the record to its own slot.
void AIPlayer::SerializeNoises(Archive& archive)
{
    // The count goes first so that a reader knows how many records follow. On reading, the live
    // count restarts at 0 and grows with each record taken.
    uint32_t count = static_cast<uint32_t>(m_iNoiseCount);
    archive.Value(count);
    if (archive.IsReading())
        m_iNoiseCount = 0;
    // Shared by writer and reader, so that both pass through the fields in the same order.
    auto recordFields = [&](PlayerNoiseRecord& record, uint32_t& slot, String& name) {
        archive.Value(record.event.kind);
        archive.Value(record.event.flags);
        archive.Value(record.event.nearDistance);
        archive.Value(record.event.farDistance);
        archive.Value(record.event.factor);
        archive.Value(slot);
        archive.Value(name);
    };
    if (archive.IsWriting()) {
        for (int32_t i = 0; i < m_iNoiseCount; ++i) {
            uint32_t slot = static_cast<uint32_t>(m_aNoises[i].timerSlot);
            String name(m_aNoises[i].name);
            recordFields(m_aNoises[i], slot, name);
        }
        return;
    }
    // Testing for failure at each turn keeps a damaged count from driving a very long loop over an
    // archive that has nothing left to read.
    for (uint32_t i = 0; i < count && !archive.IsFailed(); ++i) {
        PlayerNoiseRecord record;
        uint32_t slot = 0;
        String name;
        recordFields(record, slot, name);
        // The record has been read in full by now, so dropping it leaves the archive at the start
        // of the next one.
        if (archive.IsFailed() || m_iNoiseCount >= PLAYER_NOISE_SLOTS)
            continue;
        std::strncpy(record.name, name.c_str(), PLAYER_NOISE_NAME - 1);
        // strncpy adds no terminator when the name fills the limit, so the last byte is set by
        // hand; at most 79 characters are kept.
        record.name[PLAYER_NOISE_NAME - 1] = '\0';
        // A stored slot of 12 lies outside the ten timers, so a record landing at index 2 gets
        // slot 2 instead of reading past the timer array.
        record.timerSlot = slot < PLAYER_NOISE_SLOTS ? static_cast<int32_t>(slot) : m_iNoiseCount;
        m_aNoises[m_iNoiseCount++] = record;
    }
    if (count > PLAYER_NOISE_SLOTS)
        LogMessage("Warning: %u player noise records stored, %d kept", count, PLAYER_NOISE_SLOTS);
}

}  // namespace Vask
