// The NPC body's record in a saved game: its snapshot, its requested and
// applied policies, its event queue and flags, its controller container
// with every stamp, and the records of its body, head and fire parts.
#include "AI/AIManager.h"
#include "AI/AnimationConfigurator.h"
#include "AI/Archive.h"
#include "AI/ArchiveRefs.h"
#include "AI/BaseNPC.h"
#include "AI/NPCBrain.h"
#include "AI/NPCCharacter.h"
#include "AI/NavArchive.h"
#include "AI/Path.h"
#include "AI/WaypointNetwork.h"
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/Stream.h"
#include "Game/BaseCombatActor.h"
#include "Game/BaseEntity.h"

#include <cstring>

namespace Vask {

namespace {

// The tags of the typed values.
int32_t TagOf(const char* text) { return static_cast<int32_t>(MakeFourCC(text)); }
// From this version the custom animation is kept by its name; before, by
// its index under the tag written the other way round.
constexpr uint16_t ANIMATION_BY_NAME_VERSION = 0x1006;
// These sizes are part of the saved format: the asserts below hold the records to them, and Save
// and Load pass them as buffer lengths.
constexpr int32_t DETECTOR_BYTES = 272;
constexpr int32_t GRENADE_BYTES = 36;
constexpr int32_t OWNER_BYTES = 8;
// A saved queue longer than any body keeps is damage.
constexpr int32_t MOST_SAVED_EVENTS = 256;

// The locked-movement detector as it is stored: 272 bytes.
struct DetectorRecord {
    // Load accepts 0 up to NPC_LOCK_SAMPLES here, the upper end meaning a full ring, while the
    // index after it must stay below NPC_LOCK_SAMPLES.
    int32_t sampleCount;
    int32_t ringIndex;
    Vec3 samples[NPC_LOCK_SAMPLES];
    Vec3 sum;
    Vec3 initialSum;
};
// The grenade record puts a Vec3 at 12 bytes. Two 4-byte integers and two sums take 32 bytes,
// which leaves 240 for the samples, so NPC_LOCK_SAMPLES must be 20. Changing it stops the build
// here instead of shifting the fields that follow in the save.
static_assert(sizeof(DetectorRecord) == DETECTOR_BYTES, "the detector is stored as 272 bytes");

// Written as one block of memory, so the order of the three vectors is part of the format and both
// initialiser lists below depend on it.
struct GrenadeRecord {
    Vec3 start;
    Vec3 velocity;
    Vec3 target;
};
static_assert(sizeof(GrenadeRecord) == GRENADE_BYTES, "the grenade throw is stored as 36 bytes");

// Owners are written straight from memory. This catches a change of size, but reordering fields of
// the same total size would compile and change the meaning of existing saves.
static_assert(sizeof(ActionOwner) == OWNER_BYTES, "an owner is stored as 8 bytes");

void WriteTagged(Archive& a, int32_t tag, int32_t value)
{
    // The tag goes before the value so that ReadTagged can check its place in the stream before it
    // takes the number.
    a.WriteInt(&tag);
    a.WriteInt(&value);
}

void ReadTagged(Archive& a, int32_t tag, int32_t* value)
{
    a.ExpectInt(tag);
    a.ReadInt(value);
}

// An older record's custom animation: its index, present or not.
void ReadPresentInt(Archive& a, int32_t tag, int32_t* value)
{
    a.ExpectInt(tag);
    bool present = false;
    a.ReadBool(&present);
    *value = -1;
    // The integer is in the stream only after a true presence byte. Reading it regardless would
    // take the bytes of the next field.
    if (present)
        a.ReadInt(value);
}

// An animation configuration entry by its name.
void WriteConfiguration(Archive& a, const AnimationConfigurator* configurator, int32_t index)
{
    // The tag is written even when there is no entry, because ReadConfiguration expects it before
    // it looks at the presence byte.
    const int32_t tag = TagOf("ICAS");
    a.WriteInt(&tag);
    // An index of -1 means no entry and is saved as absent. A set index that yields no name,
    // including one saved without a configurator, fails the save.
    const char* name = index != -1 && configurator ? configurator->GetAnimationName(index) : nullptr;
    if (index != -1 && !name)
        a.SetErrorIfNone("Custom save error");
    const bool present = name != nullptr;
    a.WriteBool(&present);
    if (present) {
        const String text(name);
        a.WriteString(&text);
    }
}

void ReadConfiguration(Archive& a, const AnimationConfigurator* configurator, int32_t* index)
{
    a.ExpectInt(TagOf("ICAS"));
    bool present = false;
    a.ReadBool(&present);
    *index = -1;
    // The index is already -1 here, so an absent entry, a failed archive and a skipped field all
    // come back as none, with no string taken from the stream.
    if (!present || a.IsFailed() || a.IsSkipped())
        return;
    String name;
    a.ReadString(&name);
    // The name is looked up in the configurator of this run, so the entry may sit at another index
    // than when it was saved. Without a configurator the result is -1, and the load goes on.
    if (!a.IsFailed())
        *index = configurator ? configurator->FindAnimation(name.c_str()) : -1;
}

// Checks that a policy code sits in the slot of its own kind. Zero is an empty slot and passes;
// slot 0 is not checked at all.
bool PoliciesOfTheirKinds(const uint32_t* codes)
{
    for (int32_t k = 1; k < POLICY_KINDS; ++k) {
        if (codes[k] != 0 && PolicyKindOf(codes[k]) != k)
            return false;
    }
    return true;
}

}  // namespace

// Counts the queue by its capacity, not by the events in it, so the figure stays the same while
// events come and go within the allocated room.
int32_t BaseNPC::GetStoreSize() const
{
    const NPCController& c = *m_pController;
    return 4 * m_aEvents.Capacity() + c.body.GetStoreSize() + c.head.GetStoreSize() + c.fire.GetStoreSize() + 1476;
}

// The order of the writes is the format: Load repeats it field by field, so a change here needs
// the same change there. The controller must exist. Errors gather in the archive and are reported
// at the end, by which time part of the record may already be on the stream.
bool BaseNPC::Save(StreamWriter& writer, AIManager* context) const
{
    const NPCController& c = *m_pController;
    Archive a(context);
    a.Open(nullptr, &writer, SAVE_VERSION, 0);
    const uint8_t attention = static_cast<uint8_t>(m_iAttention);
    a.WriteByte(&attention);
    a.WriteVector(&m_vPosition);
    a.WriteVector(&m_vFacing);
    // From here to the path, values owned by the body, head and fire parts are copied into the
    // snapshot. Load reads past them, as the parts restore their own.
    a.WriteAngle(&c.body.GetUpperYaw());
    a.WriteVector(&c.body.GetBodyDirection());
    a.WriteAngle(&c.body.GetBodyYaw());
    a.WriteVector(&c.head.GetHeadDirection());
    a.WriteVector(&c.head.GetHeadPosition());
    a.WriteAngle(&c.head.GetHeadAngle());
    a.WriteVector(&m_vTravel);
    // The aim is stored as two points, not as a point and a direction: origin (1, 2, 3) with
    // direction (0, 1, 0) gives the end (1, 3, 3).
    const Vec3 aimEnd = c.fire.GetFireOrigin() + c.fire.GetAimDirection();
    a.WriteVector(&c.fire.GetFireOrigin());
    a.WriteVector(&aimEnd);
    const char aimValid = c.fire.IsAimValid() ? 1 : 0;
    a.WriteChar(&aimValid);
    a.WriteAngle(&c.body.GetBodyYaw());
    // The start area is stored apart from the path because Load has to put it back after SetPath.
    WriteTagged(a, TagOf("TWVA"), m_iPathStartArea);
    a.WriteVector(&c.body.GetMoveDirection());
    a.WriteAngle(&c.body.GetMoveYaw());
    WritePathRef(a, m_pPath);
    const uint8_t requestedKind = static_cast<uint8_t>(m_iRequestedKind);
    a.WriteByte(&requestedKind);
    const char pending = m_bKindChangePending ? 1 : 0;
    a.WriteChar(&pending);
    // The numbered check points split the record; Load has the same numbers at the same places.
    a.CheckPoint(1);
    // The loop writes POLICY_KINDS codes with no count before them, so a new policy kind changes
    // the layout of the record.
    for (int32_t k = 0; k < POLICY_KINDS; ++k)
        a.WriteUInt(&m_aRequested[k]);
    const char dirty = m_bDirty ? 1 : 0;
    a.WriteChar(&dirty);
    const uint8_t appliedKind = static_cast<uint8_t>(m_iAppliedKind);
    a.WriteByte(&appliedKind);
    const uint8_t gait = static_cast<uint8_t>(m_iGait);
    a.WriteByte(&gait);
    a.CheckPoint(2);
    for (int32_t k = 0; k < POLICY_KINDS; ++k)
        a.WriteUInt(&m_aApplied[k]);
    // Load refuses a count above MOST_SAVED_EVENTS, so a queue longer than 256 would be written
    // here but could not be loaded.
    const int32_t events = m_aEvents.Count();
    a.WriteCount(&events);
    for (int32_t i = 0; i < events; ++i)
        a.WriteInt(&m_aEvents[i]);
    a.WriteInt(&m_iCheckMask);
    // The flags have to come before the override position: Load tests F_POSITION_OVERRIDE in them
    // to know whether that vector is in the stream.
    a.WriteUInt(&m_dwFlags);
    a.WriteInt(&m_iLungeSide);
    a.WriteInt(&m_iLungeStartedSide);
    WriteAnimationRef(a, m_pCharacter, m_iCustomAnimation);
    a.WriteInt(&m_iCustomAnimationFlags);
    a.WriteVector(&m_vLookPoint);
    a.WriteFloat(&m_fFireAccuracy);
    WriteWaypointRef(a, m_pMarkedWaypoint);
    WriteTagged(a, TagOf("TWVA"), m_pCharacter ? m_pCharacter->GetVisArea() : -1);
    // The container.
    a.WriteInt(&c.marks);
    a.WriteVector(&c.desiredFacing);
    a.WriteFloat(&c.pathProgress);
    // What is followed is a character, which has no identifier of its own in the save, so its game
    // actor is written in its place and Load finds the character again from that actor.
    const NPCCharacter* follow = static_cast<const NPCCharacter*>(c.followTarget);
    WriteEntityRef(a, follow ? follow->GetActor() : nullptr);
    a.WriteVector(&c.followOffset);
    a.WriteVector(&c.arrivalStart);
    a.WriteUInt(&c.rememberedMove);
    a.WriteVector(&c.arrivePoint);
    // Just the duration goes here; the stamp of the same pause is written with the other stamps
    // after the parts.
    a.WriteFloat(&c.movementPause.m_fDuration);
    a.WriteBuffer(&c.appliedOwner, OWNER_BYTES);
    a.WriteBuffer(&c.pendingOwner, OWNER_BYTES);
    // The parts, each its own record on the stream.
    if (!a.IsFailed() && !(c.body.Save(writer, context) && c.head.Save(writer, context) && c.fire.Save(writer, context)))
        a.SetErrorIfNone("Can't save body part");
    a.WriteAngle(&c.targetBodyYaw);
    a.WriteTimer(&c.kindStamp);
    a.CheckPoint(3);
    for (const AITimer& stamp : c.applyStamps)
        a.WriteTimer(&stamp);
    // The movement pause is stored as a plain stamp; its duration is above.
    AITimer pause;
    pause.Assign(c.movementPause);
    // The order in this table is the order on the stream and must match the table in Load.
    // Swapping two entries in one of them would exchange their timers without an error, as the
    // stamps carry no tags.
    const AITimer* const stamps[] = {&pause,          &c.runOffStamp, &c.checkStamp,
                                     &c.detectorSample, &c.lockedMark, &c.doorCheckStamp};
    for (const AITimer* stamp : stamps)
        a.WriteTimer(stamp);
    a.WriteDurationTimer(&c.eventWait);
    a.WriteTimer(&c.movementLock);
    a.WriteTimer(&c.detectorCheck);
    a.WriteTimer(&c.detectorLock);
    const char stuck = c.stuck ? 1 : 0;
    const char locked = c.locked ? 1 : 0;
    // A zero byte that Load expects to find as zero.
    const char reserved = 0;
    a.WriteChar(&stuck);
    a.WriteChar(&locked);
    a.WriteChar(&reserved);
    // The record is gathered field by field, as the controller keeps these values as separate
    // members; the braces zero it first.
    DetectorRecord detector{};
    detector.sampleCount = c.sampleCount;
    detector.ringIndex = c.ringIndex;
    std::memcpy(detector.samples, c.samples, sizeof(detector.samples));
    detector.sum = c.sampleSum;
    detector.initialSum = c.initialSum;
    a.WriteBuffer(&detector, DETECTOR_BYTES);
    a.WriteVector(&c.lastPosition);
    const GrenadeRecord grenade{c.grenadeStart, c.grenadeVelocity, c.grenadeTarget};
    a.WriteBuffer(&grenade, GRENADE_BYTES);
    // The vector is present only with the flag set, so the record is one vector longer for such a
    // body.
    if (m_dwFlags & F_POSITION_OVERRIDE)
        a.WriteVector(&c.overridePosition);
    const char oldStopMove = c.oldStopMoveVariant ? 1 : 0;
    a.WriteChar(&oldStopMove);
    // The pick-up item by its save id.
    const bool hasItem = m_pPickUpItem != nullptr;
    a.WriteBool(&hasItem);
    if (hasItem) {
        // An id of 0 means the item cannot be named in the save, and the whole save fails rather
        // than dropping the item.
        const uint32_t id = SaveIdOf(m_pPickUpItem);
        if (id == 0)
            a.SetErrorIfNone("Can't save baseitem");
        a.WriteUInt(&id);
    }
    // Fields after this call belong to data version 0x1001 and later. The numbers rise towards the
    // end of the record: one of version 0x1002 holds this wait and the angle error but no
    // configurations.
    a.SetFieldVersion(0x1001);
    a.WriteDurationTimer(&c.customAnimationWait);
    a.SetFieldVersion(0x1002);
    a.WriteFloat(&c.angleError);
    a.SetFieldVersion(0x1003);
    // Without a configurator there are no names to write, so both indices must be -1 for the save
    // to succeed.
    const auto* configurator = context ? context->GetComponentAs<AnimationConfigurator>(AI_ANIMATION_CONFIGURATOR) : nullptr;
    WriteConfiguration(a, configurator, m_iAnimationConfigIndex);
    WriteConfiguration(a, configurator, c.animationConfigIndex);
    a.SetFieldVersion(0x1004);
    const char hitDefend = c.hitDefendVariant ? 1 : 0;
    a.WriteChar(&hitDefend);
    // The character's action state: a smoke goes on after a load.
    a.SetFieldVersion(0x1005);
    const int32_t actionState = m_pCharacter ? m_pCharacter->GetActionState() : 0;
    a.WriteInt(&actionState);
    return !a.IsFailed();
}

// Reads in the order of Save. Some members, such as the position, path, events and flags, are
// overwritten as they are read, while values that need a check or a conversion wait in locals
// until the end. A false result therefore leaves the body partly loaded.
bool BaseNPC::Load(StreamReader& reader, AIManager* context)
{
    NPCController& c = *m_pController;
    Archive a(context);
    a.Open(&reader, nullptr, SAVE_VERSION, 0);
    uint8_t attention = 0;
    a.ReadByte(&attention);
    // The attention level is one of 0, 1 and 2; a higher byte fails the load.
    if (!a.IsFailed() && attention > 2)
        a.SetError("Loaded object is incorrect");
    a.ReadVector(&m_vPosition);
    a.ReadVector(&m_vFacing);
    // The snapshot's copies of the parts' values come back with the parts.
    Angle angle;
    Vec3 vector;
    a.ReadAngle(&angle);
    a.ReadVector(&vector);
    a.ReadAngle(&angle);
    a.ReadVector(&vector);
    a.ReadVector(&vector);
    a.ReadAngle(&angle);
    a.ReadVector(&m_vTravel);
    a.ReadVector(&vector);
    a.ReadVector(&vector);
    char aimValid = 0;
    a.ReadChar(&aimValid);
    a.ReadAngle(&angle);
    ReadTagged(a, TagOf("TWVA"), &m_iPathStartArea);
    a.ReadVector(&vector);
    a.ReadAngle(&angle);
    Path* path = nullptr;
    ReadPathRef(a, &path);
    // Taking the path starts its area afresh: the loaded area is put back.
    const int32_t pathStartArea = m_iPathStartArea;
    SetPath(path);
    m_iPathStartArea = pathStartArea;
    uint8_t requestedKind = 0;
    a.ReadByte(&requestedKind);
    char pending = 0;
    a.ReadChar(&pending);
    a.CheckPoint(1);
    // Both policy sets are read into zeroed locals first, so that they can be checked together
    // with the kinds and the gait before the body takes them.
    uint32_t requested[POLICY_KINDS] = {};
    for (uint32_t& code : requested)
        a.ReadUInt(&code);
    char dirty = 0;
    a.ReadChar(&dirty);
    uint8_t appliedKind = 0;
    a.ReadByte(&appliedKind);
    uint8_t gait = 0;
    a.ReadByte(&gait);
    a.CheckPoint(2);
    uint32_t applied[POLICY_KINDS] = {};
    for (uint32_t& code : applied)
        a.ReadUInt(&code);
    // The kinds and the gait were narrowed to bytes when saved, so an upper bound is enough: a -1
    // would come back as 255 and be refused.
    if (!a.IsFailed() && (gait > 3 || requestedKind > ACTION_KIND_MOVE || appliedKind > ACTION_KIND_MOVE ||
                          !PoliciesOfTheirKinds(requested) || !PoliciesOfTheirKinds(applied)))
        a.SetError("Loaded object is incorrect");
    int32_t events = 0;
    a.ReadCount(&events, 4);
    if (!a.IsFailed() && events > MOST_SAVED_EVENTS)
        a.SetError("Incorrect count");
    // Old events go before the saved ones are added. After a refused count the loop does not run
    // and the queue stays empty.
    m_aEvents.Clear();
    for (int32_t i = 0; i < events && !a.IsFailed(); ++i) {
        int32_t code = 0;
        a.ReadInt(&code);
        m_aEvents.Add(code);
    }
    a.ReadInt(&m_iCheckMask);
    // Taken into the member at once, because the override position further down is read or passed
    // over by these flags.
    a.ReadUInt(&m_dwFlags);
    a.ReadInt(&m_iLungeSide);
    a.ReadInt(&m_iLungeStartedSide);
    // The two forms differ in their tag and in what follows it, so the version of the data decides
    // which reader is used. The index of an older record is taken as it is.
    if (a.GetDataVersion() >= ANIMATION_BY_NAME_VERSION)
        ReadAnimationRef(a, m_pCharacter, &m_iCustomAnimation);
    else
        ReadPresentInt(a, TagOf("ANID"), &m_iCustomAnimation);
    a.ReadInt(&m_iCustomAnimationFlags);
    a.ReadVector(&m_vLookPoint);
    a.ReadFloat(&m_fFireAccuracy);
    // The current mark is undone before the reference is read, since the member is overwritten
    // below.
    UnmarkWaypoint();
    Waypoint* marked = nullptr;
    ReadWaypointRef(a, &marked);
    // Only a waypoint of the level is marked; a free point is not.
    if (marked && marked->IsFreePoint()) {
        // The reference may come back as a free point. The body would not keep it, so it is
        // deleted here.
        delete marked;
        marked = nullptr;
    }
    m_pMarkedWaypoint = marked;
    // Read to keep the place in the stream; the value is not used, as the character answers for
    // its own area.
    int32_t visArea = -1;
    ReadTagged(a, TagOf("TWVA"), &visArea);
    a.ReadInt(&c.marks);
    a.ReadVector(&c.desiredFacing);
    a.ReadFloat(&c.pathProgress);
    BaseEntity* follow = nullptr;
    ReadEntityRef(a, &follow);
    // A followed character is the player's or an NPC's, by its game actor.
    NPCCharacter* player = context ? context->GetPlayerCharacter() : nullptr;
    // The player's character is tried first, then the NPC brain of the found actor. An entity that
    // leads to neither leaves no follow target, and the load goes on.
    c.followTarget = follow && player && player->GetActor() == follow ? player : nullptr;
    if (!c.followTarget && follow)
        if (auto* actor = dynamic_cast<BaseActor*>(follow))
            if (auto* followed = dynamic_cast<NPCBrain*>(actor->GetAIActor()))
                c.followTarget = followed->GetCharacter();
    a.ReadVector(&c.followOffset);
    a.ReadVector(&c.arrivalStart);
    a.ReadUInt(&c.rememberedMove);
    a.ReadVector(&c.arrivePoint);
    // Held back until the pause stamp has been read, as the two are stored far apart.
    float pauseDuration = 0.0f;
    a.ReadFloat(&pauseDuration);
    a.ReadBufferExact(&c.appliedOwner, OWNER_BYTES);
    a.ReadBufferExact(&c.pendingOwner, OWNER_BYTES);
    if (!a.IsFailed() && !(c.body.Load(reader, context) && c.head.Load(reader, context) && c.fire.Load(reader, context)))
        a.SetErrorIfNone("Can't load body part");
    a.ReadAngle(&c.targetBodyYaw);
    a.ReadTimer(&c.kindStamp);
    a.CheckPoint(3);
    for (AITimer& stamp : c.applyStamps)
        a.ReadTimer(&stamp);
    // The movement pause is a plain stamp with its duration stored apart.
    AITimer pause;
    AITimer* const stamps[] = {&pause, &c.runOffStamp, &c.checkStamp, &c.detectorSample, &c.lockedMark, &c.doorCheckStamp};
    for (AITimer* stamp : stamps)
        a.ReadTimer(stamp);
    c.movementPause.Assign(pause);
    // Set after Assign, so that the saved duration is the one that remains whatever the plain
    // stamp brought with it.
    c.movementPause.m_fDuration = pauseDuration;
    a.ReadDurationTimer(&c.eventWait);
    a.ReadTimer(&c.movementLock);
    a.ReadTimer(&c.detectorCheck);
    a.ReadTimer(&c.detectorLock);
    char stuck = 0;
    char locked = 0;
    a.ReadChar(&stuck);
    a.ReadChar(&locked);
    a.ExpectChar(0);
    DetectorRecord detector{};
    a.ReadBufferExact(&detector, DETECTOR_BYTES);
    // The index addresses the sample ring, so it must lie in 0 to 19, while the count may also be
    // 20 for a full ring. A value outside would make the detector reach past its samples.
    if (!a.IsFailed() && (detector.sampleCount < 0 || detector.sampleCount > NPC_LOCK_SAMPLES ||
                          detector.ringIndex < 0 || detector.ringIndex >= NPC_LOCK_SAMPLES))
        a.SetError("Loaded object is incorrect");
    a.ReadVector(&c.lastPosition);
    GrenadeRecord grenade{c.grenadeStart, c.grenadeVelocity, c.grenadeTarget};
    a.ReadBufferExact(&grenade, GRENADE_BYTES);
    // Tests the flags loaded above, not those the body had before, so the read matches what Save
    // wrote.
    if (m_dwFlags & F_POSITION_OVERRIDE)
        a.ReadVector(&c.overridePosition);
    char oldStopMove = 0;
    a.ReadChar(&oldStopMove);
    bool hasItem = false;
    a.ReadBool(&hasItem);
    // Cleared first, so a body that held an item before the load does not keep it when the record
    // has none.
    m_pPickUpItem = nullptr;
    if (hasItem) {
        uint32_t id = 0;
        a.ReadUInt(&id);
        m_pPickUpItem = a.IsFailed() ? nullptr : FindByPointerID(id);
    }
    a.SetFieldVersion(0x1001);
    a.ReadDurationTimer(&c.customAnimationWait);
    a.SetFieldVersion(0x1002);
    a.ReadFloat(&c.angleError);
    a.SetFieldVersion(0x1003);
    const auto* configurator = context ? context->GetComponentAs<AnimationConfigurator>(AI_ANIMATION_CONFIGURATOR) : nullptr;
    // ReadConfiguration sets its index to -1 before it notices a skipped field. The test keeps the
    // current indices when the record is too old to have them.
    if (!a.IsSkipped()) {
        ReadConfiguration(a, configurator, &m_iAnimationConfigIndex);
        ReadConfiguration(a, configurator, &c.animationConfigIndex);
    }
    a.SetFieldVersion(0x1004);
    // Starts from the current value, so a record without this field leaves the variant as it was.
    char hitDefend = c.hitDefendVariant ? 1 : 0;
    a.ReadChar(&hitDefend);
    // A record from before the action state leaves the character's alone.
    a.SetFieldVersion(0x1005);
    // Noted now because a skipped read leaves 0 in the local, which would otherwise look like a
    // saved state of none.
    const bool hasActionState = !a.IsSkipped();
    int32_t actionState = 0;
    a.ReadInt(&actionState);
    // The last way out with a failure. The values held in locals are taken only below this point.
    if (a.IsFailed())
        return false;
    if (hasActionState && m_pCharacter) {
        // An unknown state is replaced by none with a warning, unlike the bad kinds and gaits
        // above, which fail the load.
        if (actionState != 0 && actionState != NPC_ACTION_STATE_SMOKING) {
            LogMessage("WARNING: Unknown action state %d of a loaded NPC body: none taken", actionState);
            actionState = 0;
        }
        m_pCharacter->SetActionState(actionState);
    }
    m_iAttention = attention;
    m_iRequestedKind = requestedKind;
    m_iAppliedKind = appliedKind;
    m_bKindChangePending = pending != 0;
    // A stand waiting over a move stops the body's gait (the update does so
    // on its first frame): a move asked for again after the load takes the
    // gait up as it would have without the save.
    m_bMoveHeld = m_iAppliedKind == ACTION_KIND_MOVE && m_iRequestedKind == ACTION_KIND_STAND;
    m_bDirty = dirty != 0;
    m_iGait = gait;
    // The sizes come from the members, so the local arrays must keep the same element type and
    // POLICY_KINDS length.
    std::memcpy(m_aRequested, requested, sizeof(m_aRequested));
    std::memcpy(m_aApplied, applied, sizeof(m_aApplied));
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
