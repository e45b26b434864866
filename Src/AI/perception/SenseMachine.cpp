/*
 * Carries reported noises to the NPCs that hear them, decides whether boxes block a sight line or
 * hide a body, and queues pairs of observer and body in a ring. A noise goes from the manager's
 * lists to HearSound, which damps it by the faders, searches for hearers through the portals,
 * filters them and adds a perception event to the rest. The script's volumes sit in lists by name
 * that hearing and sight read. Ring, watch actor and custom objects hold bare pointers, so
 * ForgetActor must run while a leaving object can still be read.
 */
#include "AI/perception/SenseMachine.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/AIShared.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/navigation/NavArchive.h"
#include "AI/framework/TaskTypeTable.h"
#include "AI/framework/ZoneManager.h"
#include "Core/Random.h"
#include "Game/entity/BaseEntity.h"
#include "Game/level/Level.h"
#include "World/Node.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vask {

namespace {

constexpr uint16_t SENSE_MACHINE_VERSION = 0x1001;
constexpr uint16_t SENSE_MACHINE_SECTIONS = 1;
constexpr uint16_t SENSE_BOX_FLAGS_SECTION = 1;
constexpr float SENSE_CHECK_INTERVAL = 0.5f;
// One search gathers at most 64 NPCs in arrays on the stack, and at most the 25 nearest go on to
// the filters.
constexpr int32_t HEARING_FOUND = 64;
constexpr int32_t HEARING_HEARERS = 25;
constexpr uint32_t HEARING_SEARCH = AI_FIND_SKIP_DISABLED | AI_FIND_SKIP_ASLEEP | AI_FIND_THROUGH_PORTALS;
constexpr uint32_t SOUND_FOR_ATTENTION = 0x4;
constexpr uint32_t SOUND_REACHES_SLIPPING = 0x8;
// A flat box narrower than this gives no crossing length to weigh.
constexpr float BLOCK_VISION_FLAT = 1.0e-6f;

// The sound type whose noise the world's search carries now; -1 between.
int32_t g_iCurrentSoundType = -1;

// Null when there are no settings or no such type. HearSound then drops the sound, while the
// portal callback falls back to a factor of 0.5.
const SoundAttentionCondition* SoundSettingsOf(int32_t type)
{
    const ActorSettings* actor = g_opAISettings ? g_opAISettings->GetActor() : nullptr;
    return actor ? actor->GetSound(type) : nullptr;
}

float SenseRandomUnit()
{
    return static_cast<float>(Random()) / 32767.0f;
}

// The first record of that name, or a new one appended with its defaults.
template <typename T>
T& FindOrAddNamed(GrowArray<T>& list, int32_t name)
{
    for (T& held : list)
        if (held.name == name)
            return held;
    // The new record still carries its default name, so the caller must write the name itself, or
    // the next lookup would add another record.
    list.Add(T());
    return list[list.Count() - 1];
}

template <typename T>
void RemoveNamedVolumes(GrowArray<T>& list, int32_t name, bool firstOnly)
{
    for (int32_t i = 0; i < list.Count(); ++i) {
        if (list[i].name != name)
            continue;
        list.RemoveAt(i);
        if (firstOnly)
            return;
        // Slot i now holds a record not yet looked at, so i steps back before the loop raises it.
        // Otherwise one of two neighbours with the same name would stay.
        --i;
    }
}

// A record's room; a writer names a missing room as the world's none.
void SerializeSenseRoom(Archive& archive, VisArea*& room)
{
    if (archive.IsWriting())
        WriteVisAreaRef(archive, room ? room : NoVisArea());
    else
        ReadVisAreaRef(archive, &room);
}

}  // namespace

// The world's search calls it at each portal a sound crosses: the way to the
// portal comes off what is left, a damping portal scales the rest.
bool HearingPortalCallback(const Vec3* from, const Vec3* to, bool damping, float* remaining)
{
    // The callback gets no argument for the sound, so its type comes from g_iCurrentSoundType,
    // which HearSound sets for the length of the search.
    const SoundAttentionCondition* sound = SoundSettingsOf(g_iCurrentSoundType);
    return SpendPortalStep(*from, *to, damping, sound ? sound->portalDampFactor : 0.5f, remaining);
}

// A sound heard only outdoors passes no portal.
bool HearingNoPortalCallback(const Vec3*, const Vec3*, bool, float* remaining)
{
    *remaining = 0.0f;
    return false;
}

float SoundFader::GetFade(const Vec3& point) const
{
    // Keeps the division below from a zero radius; written as a negation, the test turns away a
    // NaN radius too.
    if (!(radius > 0.0f))
        return 0.0f;
    // With intensity 10 and radius 4, a point 1 away gets 10 * (1 - 0.25) = 7.5. At 4 it gets 0,
    // and further out the negative result is cut to 0.
    const float fade = intensity * (1.0f - Distance(point, centre) / radius);
    return fade < 0.0f ? 0.0f : fade;
}

SenseMachine::SenseMachine(AIManager* manager) : m_pManager(manager) {}

// An entity without a node, or a manager without a level or world, gives NoVisArea(), so the
// callers take it as being outdoors.
VisArea* SenseMachine::RoomOfEntity(const BaseEntity* entity) const
{
    AILevelHost* host = m_pManager ? m_pManager->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    if (!level || !level->GetWorld() || !entity || !entity->GetNode())
        return NoVisArea();
    return level->GetWorld()->GetNodeVisArea(entity->GetNode());
}

VisArea* SenseMachine::RoomAt(const Vec3& point) const
{
    return m_pManager ? m_pManager->GetVisAreaAt(point) : NoVisArea();
}

int32_t SenseMachine::RoomIdOf(VisArea* room) const
{
    AILevelHost* host = m_pManager ? m_pManager->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    if (!level || !level->GetWorld() || !room || room == NoVisArea())
        return -1;
    return level->GetWorld()->GetVisAreaId(room);
}

void SenseMachine::Update()
{
    UpdateHearing();
    UpdateSight();
}

// ---- hearing ----------------------------------------------------------------

void SenseMachine::UpdateHearing()
{
    if (!m_pManager)
        return;
    for (const NoiseEvent& noise : m_pManager->Noise().GetEvents())
        HearSound(noise.position, noise.value, noise.type, nullptr);
    // Bit n of the mask stands for typed list n. The loop starts at 1, so bit 0 is not looked at.
    const uint32_t mask = m_pManager->Noise().GetTypedMask();
    for (int32_t type = 1; type < AI_NOISE_LISTS; ++type) {
        if (!(mask & (1u << type)))
            continue;
        for (const TypedNoiseEvent& noise : m_pManager->Noise().GetTyped(type))
            HearSound(noise.position, noise.value, noise.type, &noise.flags);
    }
    // Comes after both passes have read the lists; without it the same noises would be heard again
    // on the next tick.
    m_pManager->Noise().Clear();
}

void SenseMachine::HearSound(const Vec3& position, float radius, int32_t type, const uint32_t* flags)
{
    // Only the twelve sound types have settings; another type reaches no one.
    const SoundAttentionCondition* sound = SoundSettingsOf(type);
    if (!sound || !m_pManager)
        return;
    // The coefficient may lie on either side of 1, so the two radii are put in order: radius 20
    // with 1.5 gives inner 20 and outer 30, with 0.5 inner 10 and outer 20. Without useThreat both
    // equal the radius.
    const float coefficient = sound->useThreat ? sound->threatRadiusCoeff : 1.0f;
    const float inner = std::min(radius, radius * coefficient);
    const float outer = std::max(radius, radius * coefficient);
    if ((AIManager::GetDebugFlags() & AI_DEBUG_SILENCE) && (type == 2 || type == 7))
        return;
    // Overlapping faders do not add up, the strongest one counts. The bounds are a cheap first
    // test; in the corners of the box beyond the radius GetFade still gives 0.
    float fade = 0.0f;
    for (const SoundFader& fader : m_aFaders)
        if ((fader.mask & (1u << type)) && BoxContains(fader.bounds, position))
            fade = std::max(fade, fader.GetFade(position));
    // The fade is a length like the radius: outer 30 and fade 12 leave a reach of 18. A fade above
    // outer ends the sound here, which keeps reach from going below 0.
    if (fade > outer)
        return;
    const float reach = outer - fade;

    AIActor* found[HEARING_FOUND];
    float distances[HEARING_FOUND];
    // Must be set before the search, because the portal callback reads it, and reset before any
    // return, or a stale type would stay behind.
    g_iCurrentSoundType = type;
    int32_t n = m_pManager->FindObjectsNear(position, reach, reach, found, HEARING_FOUND, HEARING_SEARCH, nullptr,
                                            sound->outDoorOnly ? HearingNoPortalCallback : HearingPortalCallback,
                                            distances);
    g_iCurrentSoundType = -1;
    if (n <= 0)
        return;
    int32_t order[HEARING_FOUND];
    for (int32_t i = 0; i < n; ++i)
        order[i] = i;
    // Only the first 25 places are put in order, nearest first. Indices are sorted rather than the
    // NPCs, so that found and distances stay paired. With 25 or fewer the order of the search is
    // kept.
    if (n > HEARING_HEARERS) {
        std::partial_sort(order, order + HEARING_HEARERS, order + n,
                          [&distances](int32_t a, int32_t b) { return distances[a] < distances[b]; });
        n = HEARING_HEARERS;
    }
    const uint32_t word = flags ? *flags : 0;
    for (int32_t k = 0; k < n; ++k) {
        AIActor* hearer = found[order[k]];
        const float e = distances[order[k]] - fade;
        float volume = 1.0f;
        // The volume is 1 up to inner and falls in a straight line to 0 at outer: inner 10, outer
        // 20 and e = 15 give 0.5. Equal radii would divide by zero, so they give 0 past inner.
        if (sound->useThreat && e > inner)
            volume = outer > inner ? 1.0f - std::min(1.0f, (e - inner) / (outer - inner)) : 0.0f;
        if (sound->outDoorOnly || sound->inDoorOnly) {
            const bool inside = RoomOfEntity(hearer->GetGameEntity()) != NoVisArea();
            if ((sound->outDoorOnly && inside) || (sound->inDoorOnly && !inside))
                continue;
        }
        if (sound->combat && (hearer->GetPropertyFlags() & AP_IGNORE_COMBAT_SOUNDS))
            continue;
        // Such a sound reaches only NPCs whose attention state equals the default attention of
        // their current task, where -1 counts as 0. An NPC without a task, or with a task that has
        // no record, does not hear it.
        if (word & SOUND_FOR_ATTENTION) {
            const int32_t task = hearer->GetCurrentTaskType();
            const TaskTypeRecord* record = g_opTaskTypeTable && task >= 0 ? g_opTaskTypeTable->Get(task) : nullptr;
            if (task < 0 || !record)
                continue;
            const int32_t level = record->defaultAttention == -1 ? 0 : record->defaultAttention;
            if (level != hearer->GetAttentionState())
                continue;
        }
        // The noise's own word can overrule the deafness of a slipping NPC. Noises of the plain
        // list have word 0, so they cannot.
        if ((hearer->GetBrainFlags() & BRAIN_SLIPPING) && sound->ignoreBySlipping && !(word & SOUND_REACHES_SLIPPING))
            continue;
        PerceptionEvent event;
        event.kind = SENSE_SOUND;
        event.position = position;
        event.code = type;
        // word2 takes the bits of the float, not a rounded number, so a reader has to copy them
        // back into a float: 1.0 travels as 0x3F800000.
        std::memcpy(&event.word2, &volume, sizeof(volume));
        event.word3 = word;
        hearer->AddPerception(event);
    }
}

// ---- sight: the lines, the ring and the hidden bodies -----------------------

bool SenseMachine::IsCheckDue(AITimer& timer)
{
    // A timer that is not running is due at once. A running one needs more than 0.5 since its
    // stamp: started at 10.0, it is not yet due at 10.5.
    if (timer.IsRunning() && g_fAITime - timer.GetStamp() <= SENSE_CHECK_INTERVAL)
        return false;
    timer.Start();
    return true;
}

// Walks the boxes in list order and stops at the first that blocks. A solid box blocks whenever
// the line meets it, while a box with BLOCK_VISION_BY_CHANCE rolls for itself, so two calls for
// the same line can differ. Without a brain the outdoor-only boxes are passed over.
bool SenseMachine::IsSightLineFree(const AIActor* brain, const Vec3& eye, const Vec3& target, bool player) const
{
    const bool alert = brain && brain->GetAttentionState() == 2;
    // The NPC's room is asked for only by a box that blocks outdoors only.
    const auto outside = [&] { return brain && RoomOfEntity(brain->GetGameEntity()) == NoVisArea(); };
    const Vec3 delta = target - eye;
    for (const BlockVisionBox& box : m_aBlockVision) {
        if ((box.flags & BLOCK_VISION_OUTDOOR_ONLY) && !outside())
            continue;
        if (!SegmentMeetsBox(eye + delta * 0.5f, delta * 0.5f, BoxCentre(box.box), (box.box.max - box.box.min) * 0.5f))
            continue;
        if (!(box.flags & BLOCK_VISION_BY_CHANCE))
            return false;
        const float p = alert ? box.alertProbability : box.calmProbability;
        const float far = alert ? 1000.0f : 500.0f;
        const float distance = delta.Length();
        // Distance adds nothing up to 100 and the full 1 from 500 on when calm, or from 1000 when
        // alert. At 300 a calm NPC gets 200 / 400 = 0.5, an alert one 200 / 900, about 0.22.
        const float j = std::clamp((distance - 100.0f) / (far - 100.0f), 0.0f, 1.0f);
        // The player counts 1, or the factor of the current form if the box has the grass flag and
        // that form is found; a missing model, zone manager or form leaves 1. Other targets count
        // 0.5.
        float k0 = player ? 1.0f : 0.5f;
        if (player && (box.flags & BLOCK_VISION_GRASS_FACTOR)) {
            const AIPlayerModel* model = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
            const int32_t form = model ? model->GetFormIndex() : -1;
            const ZoneManager* zones = m_pManager ? m_pManager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
            if (const FormInfo* info = form != -1 && zones ? zones->GetForm(form) : nullptr)
                k0 = info->visionGrassFactor;
        }
        // Draws k0 towards 1, more weakly when alert: a k0 of 0.5 becomes 0.75 alert and 0.85
        // calm, while 1 stays 1 in both.
        const float k = alert ? 0.5f * k0 + 0.5f : 0.3f * k0 + 0.7f;
        float params[4];
        const int32_t crossings = IntersectSegmentRectXZ(eye, delta, box.box, params, 2);
        const float smaller = std::min(box.box.max.x - box.box.min.x, box.box.max.z - box.box.min.z);
        float b = (j + p) * k;
        // A box flat in x or z has no extent to measure the crossing by.
        if (crossings == 2 && smaller > BLOCK_VISION_FLAT) {
            const float crossing = std::fabs(params[1] - params[0]) * HorizontalLength(delta);
            const float ratio = crossing / smaller;
            // The longer the way through the box against its narrower side, the more p weighs,
            // from 0 towards 2p. A crossing as long as that side has ratio 1 and gives j + p, the
            // same as the plain case above; ratio 3 gives j + 1.5p.
            b = (j + 2.0f * p * (1.0f - 1.0f / (ratio + 1.0f))) * k;
        }
        if (b > SenseRandomUnit())
            return false;
    }
    return true;
}

bool SenseMachine::QueueSeeBody(AIActor* observer, BaseEntity* body)
{
    // Fullness is tested before the search for duplicates, so with 1000 pairs waiting even a pair
    // already queued gets false.
    if (m_iRingCount >= SEE_BODY_RING)
        return false;
    for (int32_t i = 0; i < m_iRingCount; ++i) {
        const SeeBodyRequest& queued = GetSeeBody(i);
        if (queued.observer == observer && queued.body == body)
            return true;
    }
    // The free slot follows the last pair and wraps round: head 990 and count 15 give (990 + 15) %
    // 1000 = 5.
    SeeBodyRequest& slot = m_aRing[(m_iRingHead + m_iRingCount) % SEE_BODY_RING];
    slot.observer = observer;
    slot.body = body;
    ++m_iRingCount;
    return true;
}

bool SenseMachine::IsBodyHidden(const Vec3& body, const Vec3& eye) const
{
    // An eye in the same box does not end the search: another box that holds the body but not the
    // eye still hides it.
    for (const HideBodyBox& box : m_aHideBody)
        if (BoxContains(box.box, body) && !BoxContains(box.box, eye))
            return true;
    return false;
}

void SenseMachine::ProcessSeeBodyQueue()
{
    constexpr int32_t MOST_PER_PASS = 75;
    for (int32_t taken = 0; taken < MOST_PER_PASS && m_iRingCount > 0; ++taken) {
        // The pair is copied out and the ring moved on before SeeBody runs, so that call meets a
        // ring already in order.
        const SeeBodyRequest request = m_aRing[m_iRingHead];
        m_aRing[m_iRingHead] = SeeBodyRequest();
        m_iRingHead = (m_iRingHead + 1) % SEE_BODY_RING;
        --m_iRingCount;
        // Pairs that ForgetActor or DropRemovedActors emptied by half end here, though they still
        // count towards the 75.
        if (request.observer && request.body)
            SeeBody(request);
    }
}

// Compares the observers with the manager's brains by address and never follows the pointers, so a
// brain may already be gone. The slot keeps its place with a null observer, which spares shifting
// the ring.
void SenseMachine::DropRemovedActors()
{
    if (!m_pManager)
        return;
    for (int32_t i = 0; i < m_iRingCount; ++i) {
        SeeBodyRequest& request = m_aRing[(m_iRingHead + i) % SEE_BODY_RING];
        if (!request.observer)
            continue;
        bool present = false;
        for (int32_t b = 0; b < m_pManager->GetBrainCount() && !present; ++b)
            present = m_pManager->GetBrain(b) == request.observer;
        if (!present)
            request.observer = nullptr;
    }
}

// Reads the game entity of queued observers and the node of the leaving object, so both must still
// exist during the call.
void SenseMachine::ForgetActor(void* object)
{
    for (int32_t i = 0; i < m_iRingCount; ++i) {
        SeeBodyRequest& request = m_aRing[(m_iRingHead + i) % SEE_BODY_RING];
        if (request.body == object)
            request.body = nullptr;
        // A brain can leave with its actor: its queued looks go too.
        if (request.observer && request.observer->GetGameEntity() == object)
            request.observer = nullptr;
    }
    if (m_pWatchActor == object)
        m_pWatchActor = nullptr;
    // A custom object bound to the leaving object stays where it was last,
    // as a point.
    for (CustomSenseObject& custom : m_aCustom) {
        if (custom.object != object)
            continue;
        // Position and room have to be read before the pointer is dropped. Without a node the
        // position stored earlier remains.
        if (custom.object->GetNode())
            custom.position = custom.object->GetNode()->GetWorldPosition();
        custom.room = RoomOfEntity(custom.object);
        custom.object = nullptr;
        custom.flags &= ~CUSTOM_BOUND_TO_OBJECT;
    }
}

// ---- the script's volumes ---------------------------------------------------

void SenseMachine::AddHideBodyBox(int32_t name, const BoundingBox& box)
{
    // A named box replaces those of the same name. Name 0 stands for unnamed: such boxes pile up,
    // and removing name 0 takes out all of them.
    if (name != 0)
        RemoveNamedVolumes(m_aHideBody, name, false);
    HideBodyBox added;
    added.name = name;
    added.box = box;
    m_aHideBody.Add(added);
}

void SenseMachine::RemoveHideBodyBox(int32_t name)
{
    RemoveNamedVolumes(m_aHideBody, name, false);
}

void SenseMachine::AddBlockVisionBox(int32_t name, const BoundingBox& box, float calm, float alert)
{
    if (name != 0)
        RemoveNamedVolumes(m_aBlockVision, name, false);
    BlockVisionBox added;
    added.name = name;
    added.box = box;
    added.calmProbability = calm;
    added.alertProbability = alert;
    // Both probabilities at 0.99 or more make a solid box with no flags, which blocks indoors too.
    // One lower value is enough for the other kind: calm 0.5 and alert 1 set all three flags, so
    // the box rolls and counts only for NPCs outdoors.
    added.flags = calm < 0.99f || alert < 0.99f
                      ? BLOCK_VISION_BY_CHANCE | BLOCK_VISION_GRASS_FACTOR | BLOCK_VISION_OUTDOOR_ONLY
                      : 0;
    m_aBlockVision.Add(added);
}

void SenseMachine::RemoveBlockVisionBox(int32_t name)
{
    RemoveNamedVolumes(m_aBlockVision, name, false);
}

void SenseMachine::AddSoundFader(int32_t name, const Vec3& centre, float intensity, float radius, uint16_t mask)
{
    // A fader of that name is changed in place, so one name never has two faders here and removal
    // can stop at the first.
    SoundFader* fader = &FindOrAddNamed(m_aFaders, name);
    fader->name = name;
    fader->centre = centre;
    fader->intensity = intensity;
    fader->radius = radius;
    fader->mask = mask;
    // The bounds must follow centre and radius, because HearSound tests them before GetFade;
    // bounds too small would cut off part of the fade.
    fader->bounds.min = centre - Vec3{radius, radius, radius};
    fader->bounds.max = centre + Vec3{radius, radius, radius};
}

void SenseMachine::RemoveSoundFader(int32_t name)
{
    RemoveNamedVolumes(m_aFaders, name, true);
}

void SenseMachine::AddMirror(int32_t name, const Vec3& position, const Vec3& direction)
{
    RemoveNamedVolumes(m_aMirrors, name, true);
    SightMirror mirror;
    mirror.name = name;
    mirror.position = position;
    mirror.direction = direction;
    // The room is looked up once, when the mirror is added, and FindMirror compares only that.
    // With two mirrors in one room it returns the one earlier in the list.
    mirror.room = RoomAt(position);
    m_aMirrors.Add(mirror);
}

void SenseMachine::RemoveMirror(int32_t name)
{
    RemoveNamedVolumes(m_aMirrors, name, true);
}

const SightMirror* SenseMachine::FindMirror(VisArea* room) const
{
    for (const SightMirror& mirror : m_aMirrors)
        if (mirror.room == room)
            return &mirror;
    return nullptr;
}

void SenseMachine::AddCustomPoint(const Vec3& position, int32_t name, bool sameRoomOnly)
{
    CustomSenseObject* custom = &FindOrAddNamed(m_aCustom, name);
    // Every field is written anew, since a record of this name may have been bound to an object
    // before.
    custom->name = name;
    custom->position = position;
    custom->flags = sameRoomOnly ? CUSTOM_SAME_ROOM_ONLY : 0;
    custom->room = RoomAt(position);
    custom->object = nullptr;
}

void SenseMachine::AddCustomActor(BaseEntity* object, int32_t name, bool sameRoomOnly)
{
    if (!object)
        return;
    CustomSenseObject* custom = &FindOrAddNamed(m_aCustom, name);
    custom->name = name;
    custom->position = object->GetNode() ? object->GetNode()->GetWorldPosition() : Vec3{0.0f, 0.0f, 0.0f};
    custom->flags = CUSTOM_BOUND_TO_OBJECT | (sameRoomOnly ? CUSTOM_SAME_ROOM_ONLY : 0);
    // A bound object's room stays null until ForgetActor turns the record into a point and fills
    // it in.
    custom->room = nullptr;
    custom->object = object;
}

void SenseMachine::RemoveCustomObject(int32_t name)
{
    RemoveNamedVolumes(m_aCustom, name, true);
}

// ---- save and load ----------------------------------------------------------

bool SenseMachine::Serialize(ArchiveStream& stream)
{
    // The same calls write and read, so their order is the save format; moving one would put
    // existing saves out of step.
    return stream.With(m_pManager).Section(SENSE_MACHINE_VERSION, [&](Archive& archive) {
        archive.Value(m_BodySearchTimer);
        uint32_t count = static_cast<uint32_t>(m_iRingCount);
        if (archive.IsReading()) {
            for (SeeBodyRequest& request : m_aRing)
                request = SeeBodyRequest();
            m_iRingHead = 0;
            m_iRingCount = 0;
        }
        archive.Value(count);
        // Every record is read as it comes: a stored count never sizes memory,
        // and reading stops at the first failure.
        for (uint32_t i = 0; i < count && !archive.IsFailed(); ++i) {
            BaseEntity* observer = nullptr;
            BaseEntity* body = nullptr;
            if (archive.IsWriting()) {
                const SeeBodyRequest& request = GetSeeBody(static_cast<int32_t>(i));
                // An observer is saved as its game object and looked up again through BrainOf on
                // load. A cleared one is written as null, so the number of pairs still matches the
                // count.
                observer = request.observer ? request.observer->GetGameEntity() : nullptr;
                body = request.body;
            }
            SerializeRef(archive, observer, WriteEntityRef, ReadEntityRef);
            SerializeRef(archive, body, WriteEntityRef, ReadEntityRef);
            // Pairs beyond the ring's 1000 are still read, to keep the stream in step, but not
            // kept.
            if (archive.IsReading() && !archive.IsFailed() && m_iRingCount < SEE_BODY_RING) {
                SeeBodyRequest& slot = m_aRing[m_iRingCount++];
                slot.observer = observer ? AIManager::BrainOf(reinterpret_cast<intptr_t>(observer)) : nullptr;
                slot.body = body;
            }
        }
        archive.CheckPoint(115);
        archive.Value(m_WatchTimer);
        SerializeRef(archive, m_pWatchActor, WriteEntityRef, ReadEntityRef);
        archive.Value(m_CustomTimer);
        archive.Records(m_aCustom, [&archive](CustomSenseObject& custom) {
            archive.ValueAs<int32_t>(custom.flags);
            archive.Value(custom.name);
            archive.Value(custom.position);
            SerializeRef(archive, custom.object, WriteEntityRef, ReadEntityRef);
            // The null room of a bound object is written as none, so after a load it is
            // NoVisArea() instead.
            SerializeSenseRoom(archive, custom.room);
            // Without its object a loaded record becomes a plain point at the stored position.
            if (archive.IsReading() && !custom.object)
                custom.flags &= ~CUSTOM_BOUND_TO_OBJECT;
        });
        archive.CheckPoint(115);
        archive.Records(m_aMirrors, [&archive](SightMirror& mirror) {
            archive.Value(mirror.name);
            archive.Value(mirror.direction);
            archive.Value(mirror.position);
            SerializeSenseRoom(archive, mirror.room);
        });
        archive.CheckPoint(102);
        archive.Records(m_aFaders, [&archive](SoundFader& fader) {
            archive.Value(fader.name);
            // The bounds are read back as stored, not worked out again from centre and radius.
            archive.Value(fader.bounds);
            archive.Value(fader.intensity);
            archive.Value(fader.radius);
            archive.ValueAs<int16_t>(fader.mask);
            archive.Value(fader.centre);
        });
        archive.SetFieldVersion(0x1001);
        // A box stored without its flags section is solid.
        archive.Records(m_aBlockVision, [&archive](BlockVisionBox& box) {
            archive.Value(box.name);
            archive.Value(box.box);
            // The section covers the flags and both probabilities. It must be closed before the
            // next box, whose name and bounds lie outside it.
            archive.SetSectionMask(SENSE_BOX_FLAGS_SECTION, true);
            archive.ValueAs<int32_t>(box.flags);
            archive.Value(box.calmProbability);
            archive.Value(box.alertProbability);
            archive.SetSectionMask(SENSE_BOX_FLAGS_SECTION, false);
        });
        archive.Records(m_aHideBody, [&archive](HideBodyBox& box) {
            archive.Value(box.name);
            archive.Value(box.box);
        });
    }, SENSE_MACHINE_SECTIONS);
}

}  // namespace Vask
