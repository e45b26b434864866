// The NPC body's record in a saved game: its snapshot, its requested and
// applied policies, its event queue and flags, its controller container
// with every stamp, and the records of its body, head and fire parts.
#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AnimationConfigurator.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/body/BaseNPC.h"
#include "AI/framework/NPCCharacter.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/Stream.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/BaseEntity.h"

#include <cstring>
#include <memory>

namespace Vask {

namespace {

// The tags of the typed values.
int32_t TagOf(const char* text) { return static_cast<int32_t>(MakeFourCC(text)); }
// From this version the custom animation is kept by its name; before, by
// its index under the tag written the other way round.
constexpr uint16_t ANIMATION_BY_NAME_VERSION = 0x1006;
constexpr int32_t DETECTOR_BYTES = 272;
constexpr int32_t GRENADE_BYTES = 36;
constexpr int32_t OWNER_BYTES = 8;
// A saved queue longer than any body keeps is damage.
constexpr int32_t MOST_SAVED_EVENTS = 256;

// The locked-movement detector as it is stored: 272 bytes.
struct DetectorRecord {
    int32_t sampleCount;
    int32_t ringIndex;
    Vec3 samples[NPC_LOCK_SAMPLES];
    Vec3 sum;
    Vec3 initialSum;
};
static_assert(sizeof(DetectorRecord) == DETECTOR_BYTES, "the detector is stored as 272 bytes");

struct GrenadeRecord {
    Vec3 start;
    Vec3 velocity;
    Vec3 target;
};
static_assert(sizeof(GrenadeRecord) == GRENADE_BYTES, "the grenade throw is stored as 36 bytes");

static_assert(sizeof(ActionOwner) == OWNER_BYTES, "an owner is stored as 8 bytes");

// An older record's custom animation: its index, present or not.
void ReadPresentInt(Archive& a, int32_t tag, int32_t* value)
{
    a.ExpectInt(tag);
    bool present = false;
    a.ReadBool(&present);
    *value = -1;
    if (present)
        a.ReadInt(value);
}

// An animation configuration entry by its name: the tag, a presence flag
// and the name. A name the configurator does not know loads as none.
void SerializeConfiguration(Archive& a, const AnimationConfigurator* configurator, int32_t& index)
{
    a.ExpectInt(TagOf("ICAS"));
    const char* name = a.IsWriting() && index != -1 && configurator ? configurator->GetAnimationName(index) : nullptr;
    if (a.IsWriting() && index != -1 && !name)
        a.SetErrorIfNone("Custom save error");
    bool present = name != nullptr;
    a.Value(present);
    if (a.IsReading()) {
        index = -1;
        if (a.IsFailed() || a.IsSkipped())
            return;
    }
    if (!present)
        return;
    String text(name ? name : "");
    a.Value(text);
    if (a.IsReading() && !a.IsFailed())
        index = configurator ? configurator->FindAnimation(text.c_str()) : -1;
}

bool PoliciesOfTheirKinds(const uint32_t* codes)
{
    for (int32_t k = 1; k < POLICY_KINDS; ++k) {
        if (codes[k] != 0 && PolicyKindOf(codes[k]) != k)
            return false;
    }
    return true;
}

}  // namespace

int32_t BaseNPC::GetStoreSize() const
{
    const NPCController& c = *m_pController;
    return 4 * m_Events.queue.Capacity() + c.body.GetStoreSize() + c.head.GetStoreSize() + c.fire.GetStoreSize() + 1476;
}

bool BaseNPC::Serialize(ArchiveStream& stream)
{
    NPCController& c = *m_pController;
    const bool writing = stream.IsWriting();
    AIManager* context = stream.context;
    Archive a(context);
    stream.OpenSection(a, SAVE_VERSION);
    // What a load checks first is read into locals and taken at the end.
    uint8_t attention = static_cast<uint8_t>(m_Conduct.attention);
    a.Value(attention);
    a.Check(attention <= 2);
    a.Value(m_Motion.position);
    a.Value(m_Motion.facing);
    // The snapshot's copies of the parts' values: a load takes them back
    // with the parts' own records below.
    Angle upperYaw = c.body.GetUpperYaw();
    Vec3 bodyDirection = c.body.GetBodyDirection();
    Angle bodyYaw = c.body.GetBodyYaw();
    Vec3 headDirection = c.head.GetHeadDirection();
    Vec3 headPosition = c.head.GetHeadPosition();
    Angle headAngle = c.head.GetHeadAngle();
    a.Value(upperYaw);
    a.Value(bodyDirection);
    a.Value(bodyYaw);
    a.Value(headDirection);
    a.Value(headPosition);
    a.Value(headAngle);
    a.Value(m_Motion.travel);
    Vec3 fireOrigin = c.fire.GetFireOrigin();
    Vec3 aimEnd = fireOrigin + c.fire.GetAimDirection();
    a.Value(fireOrigin);
    a.Value(aimEnd);
    char aimValid = c.fire.IsAimValid() ? 1 : 0;
    a.Value(aimValid);
    a.Value(bodyYaw);
    a.ExpectInt(TagOf("TWVA"));
    a.Value(m_Motion.pathStartArea);
    Vec3 moveDirection = c.body.GetMoveDirection();
    Angle moveYaw = c.body.GetMoveYaw();
    a.Value(moveDirection);
    a.Value(moveYaw);
    SerializeHeldPath(a, m_Motion.path, [this](Path* path) {
        // Taking the path starts its area afresh: the loaded area is put back.
        const int32_t pathStartArea = m_Motion.pathStartArea;
        SetPath(path);
        m_Motion.pathStartArea = pathStartArea;
    });
    uint8_t requestedKind = static_cast<uint8_t>(m_Policies.requestedKind);
    a.Value(requestedKind);
    char pending = m_Policies.kindChangePending ? 1 : 0;
    a.Value(pending);
    a.CheckPoint(1);
    uint32_t requested[POLICY_KINDS] = {};
    std::memcpy(requested, m_Policies.requested, sizeof(requested));
    for (uint32_t& code : requested)
        a.Value(code);
    char dirty = m_Policies.dirty ? 1 : 0;
    a.Value(dirty);
    uint8_t appliedKind = static_cast<uint8_t>(m_Policies.appliedKind);
    a.Value(appliedKind);
    uint8_t gait = static_cast<uint8_t>(m_Policies.gait);
    a.Value(gait);
    a.CheckPoint(2);
    uint32_t applied[POLICY_KINDS] = {};
    std::memcpy(applied, m_Policies.applied, sizeof(applied));
    for (uint32_t& code : applied)
        a.Value(code);
    a.Check(gait <= 3 && requestedKind <= ACTION_KIND_MOVE && appliedKind <= ACTION_KIND_MOVE &&
            PoliciesOfTheirKinds(requested) && PoliciesOfTheirKinds(applied));
    int32_t events = m_Events.queue.Count();
    a.Count(events, 4);
    a.Check(events <= MOST_SAVED_EVENTS, "Incorrect count");
    if (!writing)
        m_Events.queue.Clear();
    for (int32_t i = 0; i < events && !a.IsFailed(); ++i) {
        int32_t code = writing ? m_Events.queue[i] : 0;
        a.Value(code);
        if (!writing)
            m_Events.queue.Add(code);
    }
    a.Value(m_Conduct.checkMask);
    a.Value(m_Conduct.flags);
    a.Value(m_Events.lungeSide);
    a.Value(m_Events.lungeStartedSide);
    if (a.GetDataVersion() >= ANIMATION_BY_NAME_VERSION)
        SerializeAnimationRef(a, m_pCharacter, m_Events.customAnimation);
    else
        ReadPresentInt(a, TagOf("ANID"), &m_Events.customAnimation);
    a.Value(m_Events.customAnimationFlags);
    a.Value(m_Conduct.lookPoint);
    a.Value(m_Conduct.fireAccuracy);
    if (writing) {
        WriteWaypointRef(a, m_Motion.markedWaypoint);
    } else {
        UnmarkWaypoint();
        Waypoint* marked = nullptr;
        ReadWaypointRef(a, &marked);
        // Only a waypoint of the level is marked; a free point, made by the
        // reader for this read alone, is not.
        if (marked && marked->IsFreePoint()) {
            const std::unique_ptr<Waypoint> freePoint(marked);
            marked = nullptr;
        }
        m_Motion.markedWaypoint = marked;
    }
    // The character's room as the last snapshot recorded it.
    int32_t visArea = writing ? GetRecordedVisArea() : -1;
    a.ExpectInt(TagOf("TWVA"));
    a.Value(visArea);
    if (!writing)
        m_iRecordedVisArea = visArea;
    // The container.
    a.Value(c.marks);
    a.Value(c.desiredFacing);
    a.Value(c.pathProgress);
    BaseEntity* follow = writing && c.followTarget ? static_cast<const NPCCharacter*>(c.followTarget)->GetActor() : nullptr;
    SerializeRef(a, follow, WriteEntityRef, ReadEntityRef);
    if (!writing) {
        // A followed character is the player's or an NPC's, by its game actor.
        NPCCharacter* player = context ? context->GetPlayerCharacter() : nullptr;
        c.followTarget = follow && player && player->GetActor() == follow ? player : nullptr;
        if (!c.followTarget && follow)
            if (auto* actor = dynamic_cast<BaseActor*>(follow))
                if (AIActor* followed = actor->GetAIActor())
                    c.followTarget = followed->GetNPCCharacter();
    }
    a.Value(c.followOffset);
    a.Value(c.arrivalStart);
    a.Value(c.rememberedMove);
    a.Value(c.arrivePoint);
    float pauseDuration = c.movementPause.m_fDuration;
    a.Value(pauseDuration);
    a.Buffer(&c.appliedOwner, OWNER_BYTES);
    a.Buffer(&c.pendingOwner, OWNER_BYTES);
    // The parts, each its own record on the stream.
    if (!a.IsFailed() && !(c.body.Serialize(stream) && c.head.Serialize(stream) && c.fire.Serialize(stream)))
        a.SetErrorIfNone(writing ? "Can't save body part" : "Can't load body part");
    a.Value(c.targetBodyYaw);
    a.Value(c.kindStamp);
    a.CheckPoint(3);
    for (AITimer& stamp : c.applyStamps)
        a.Value(stamp);
    // The movement pause is stored as a plain stamp; its duration is above.
    AITimer pause;
    if (writing)
        pause.Assign(c.movementPause);
    AITimer* const stamps[] = {&pause, &c.runOffStamp, &c.checkStamp, &c.detectorSample, &c.lockedMark, &c.doorCheckStamp};
    for (AITimer* stamp : stamps)
        a.Value(*stamp);
    if (!writing) {
        c.movementPause.Assign(pause);
        c.movementPause.m_fDuration = pauseDuration;
    }
    a.Value(c.eventWait);
    a.Value(c.movementLock);
    a.Value(c.detectorCheck);
    a.Value(c.detectorLock);
    char stuck = c.stuck ? 1 : 0;
    char locked = c.locked ? 1 : 0;
    a.Value(stuck);
    a.Value(locked);
    a.ExpectChar(0);
    DetectorRecord detector{};
    if (writing) {
        detector.sampleCount = c.sampleCount;
        detector.ringIndex = c.ringIndex;
        std::memcpy(detector.samples, c.samples, sizeof(detector.samples));
        detector.sum = c.sampleSum;
        detector.initialSum = c.initialSum;
    }
    a.Buffer(&detector, DETECTOR_BYTES);
    a.Check(detector.sampleCount >= 0 && detector.sampleCount <= NPC_LOCK_SAMPLES && detector.ringIndex >= 0 &&
            detector.ringIndex < NPC_LOCK_SAMPLES);
    a.Value(c.lastPosition);
    GrenadeRecord grenade{c.grenadeStart, c.grenadeVelocity, c.grenadeTarget};
    a.Buffer(&grenade, GRENADE_BYTES);
    if (m_Conduct.Has(F_POSITION_OVERRIDE))
        a.Value(c.overridePosition);
    char oldStopMove = c.oldStopMoveVariant ? 1 : 0;
    a.Value(oldStopMove);
    // The pick-up item by its save id.
    bool hasItem = m_Events.pickUpItem != nullptr;
    a.Value(hasItem);
    if (!writing)
        m_Events.pickUpItem = nullptr;
    if (hasItem) {
        uint32_t id = writing ? SaveIdOf(m_Events.pickUpItem) : 0;
        if (writing && id == 0)
            a.SetErrorIfNone("Can't save baseitem");
        a.Value(id);
        if (!writing)
            m_Events.pickUpItem = a.IsFailed() ? nullptr : FindByPointerID(id);
    }
    a.SetFieldVersion(0x1001);
    a.Value(c.customAnimationWait);
    a.SetFieldVersion(0x1002);
    a.Value(c.angleError);
    a.SetFieldVersion(0x1003);
    const auto* configurator = context ? context->GetComponentAs<AnimationConfigurator>(AI_ANIMATION_CONFIGURATOR) : nullptr;
    if (!a.IsSkipped()) {
        SerializeConfiguration(a, configurator, m_Events.animationConfigIndex);
        SerializeConfiguration(a, configurator, c.animationConfigIndex);
    }
    a.SetFieldVersion(0x1004);
    char hitDefend = c.hitDefendVariant ? 1 : 0;
    a.Value(hitDefend);
    // The character's action state: a smoke goes on after a load. A record
    // from before the action state leaves the character's alone.
    a.SetFieldVersion(0x1005);
    const bool hasActionState = !a.IsSkipped();
    int32_t actionState = writing && m_pCharacter ? m_pCharacter->GetActionState() : 0;
    a.Value(actionState);
    if (writing || a.IsFailed())
        return !a.IsFailed();
    if (hasActionState && m_pCharacter) {
        if (actionState != 0 && actionState != NPC_ACTION_STATE_SMOKING) {
            LogMessage("WARNING: Unknown action state %d of a loaded NPC body: none taken", actionState);
            actionState = 0;
        }
        m_pCharacter->SetActionState(actionState);
    }
    m_Conduct.attention = attention;
    m_Policies.requestedKind = requestedKind;
    m_Policies.appliedKind = appliedKind;
    m_Policies.kindChangePending = pending != 0;
    // A stand waiting over a move stops the body's gait (the update does so
    // on its first frame): a move asked for again after the load takes the
    // gait up as it would have without the save.
    m_Motion.moveHeld = m_Policies.appliedKind == ACTION_KIND_MOVE && m_Policies.requestedKind == ACTION_KIND_STAND;
    m_Policies.dirty = dirty != 0;
    m_Policies.gait = gait;
    std::memcpy(m_Policies.requested, requested, sizeof(m_Policies.requested));
    std::memcpy(m_Policies.applied, applied, sizeof(m_Policies.applied));
    c.stuck = stuck != 0;
    c.locked = locked != 0;
    c.sampleCount = detector.sampleCount;
    c.ringIndex = detector.ringIndex;
    std::memcpy(c.samples, detector.samples, sizeof(c.samples));
    c.sampleSum = detector.sum;
    c.initialSum = detector.initialSum;
    c.grenadeStart = grenade.start;
    c.grenadeVelocity = grenade.velocity;
    c.grenadeTarget = grenade.target;
    c.oldStopMoveVariant = oldStopMove != 0;
    c.hitDefendVariant = hitDefend != 0;
    return true;
}

}  // namespace Vask
